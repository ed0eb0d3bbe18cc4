/*
 * Image-quality parameters inside the library: the validators every record
 * passes on its way to a pipe (Set operations, IQ bin files, the sensor
 * driver's defaults), the IQ bin module registry and the IQ bin reader.
 *
 * The registry is shared by every pipe and by libkz_3a, which resolves
 * kz_isp_iq_bin_register, kz_isp_iq_bin_unregister,
 * kz_isp_iq_bin_get_module_name and kz_isp_iq_bin_load_binfile in the
 * process. Each of those calls holds one registry lock, so no call is seen
 * half done; a register-load-unregister sequence of one library must still
 * not overlap one of the other (the recorder runs the ISP load and the 3A
 * load one after the other on its sensor thread).
 */
#ifndef KZ_ISP_IQ_H
#define KZ_ISP_IQ_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"
#include "kz_velarn_iq.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the IQ bin file ------------------------------------------------- */
#define IQ_BIN_HEADER_SIZE 768u
#define IQ_BIN_MAX_MODULES 78u
#define IQ_BIN_SYNC 0xA5A5A5A5u
#define IQ_BIN_BLOCK_SIZE 32u
#define IQ_BIN_REG_NUM 32u

typedef struct {
    uint8_t nRsv0[128];
    uint32_t nHeaderSize; /* 768 */
    uint32_t nModuleNum;
    uint32_t nRsv136[2];
    struct {
        uint32_t nOffset; /* of the module block, from the file's start */
        uint32_t nRsv;
    } tModule[IQ_BIN_MAX_MODULES];
} IqBinHeader;

typedef struct {
    uint32_t nSync; /* 0xA5A5A5A5 */
    uint32_t nModuleId;
    uint32_t nSize; /* payload bytes after the block header */
    uint32_t nRsv[5];
} IqBinModuleBlock;

typedef enum {
    IQ_SBL = 0x1001,
    IQ_FPN = 0x1002,
    IQ_DARK_SHADING = 0x1003,
    IQ_GBL = 0x1004,
    IQ_DPC = 0x1005,
    IQ_RLTM = 0x1006,
    IQ_CAC = 0x1007,
    IQ_DEHAZE = 0x1008,
    IQ_LSC = 0x1009,
    IQ_DEMOSAIC = 0x100A,
    IQ_CSC0 = 0x100B,
    IQ_CSC1 = 0x100C,
    IQ_CLC = 0x100D,
    IQ_GAMMA = 0x100E,
    IQ_LUMA_NR = 0x100F,
    IQ_CHROMA_NR = 0x1010,
    IQ_YCRT = 0x1011,
    IQ_CSET = 0x1012,
    IQ_SHARPEN = 0x1013,
    IQ_YCPROC = 0x1014,
    IQ_NPU = 0x1015,
    IQ_WNR = 0x1016,
    IQ_WBC = 0x1017,
    IQ_AE = 0x1018,
    IQ_AF = 0x1019,
    IQ_AWB = 0x101A,
    IQ_AE_STAT = 0x101B,
    IQ_AWB_STAT = 0x101C,
    IQ_AF_STAT = 0x101D,
    AF_IIR_REF_LIST = 0x101E,
    IQ_EIS = 0x101F,
    IQ_INVALID = 0x1020,
    IQ_CAF = 0x1021,
    IQ_PFR = 0x1022,
} IqBinModuleId;

/* Results of the registry and the reader. */
#define IQ_BIN_ERR_HANDLE 240    /* no path; no validator */
#define IQ_BIN_ERR_RANGE 241     /* id outside 0x1000 .. 0x1023 */
#define IQ_BIN_ERR_NO_MODULE 242 /* id without an entry; unknown id in a file */
#define IQ_BIN_ERR_NOT_EXIST 244
#define IQ_BIN_ERR_NO_READ 245
#define IQ_BIN_ERR_READ 247
#define IQ_BIN_ERR_MALLOC 248
#define IQ_BIN_ERR_BEYOND 249
#define IQ_BIN_ERR_HEADER 252 /* header size word, short file, count above 78 */

typedef uint32_t (*IqBinCfgFn)(uint32_t pipe, void *param);

typedef struct {
    uint32_t nModuleId;
    uint32_t nSize;     /* 0 while unregistered */
    IqBinCfgFn pFuncCb; /* null while unregistered */
} IqBinRegEntry;

KZ_API int32_t kz_isp_iq_bin_register(uint32_t id, uint32_t size, IqBinCfgFn fn);
KZ_API int32_t kz_isp_iq_bin_unregister(uint32_t id);
KZ_API const char *kz_isp_iq_bin_get_module_name(uint32_t id);
KZ_API int32_t kz_isp_iq_bin_load_binfile(uint32_t pipe, const char *path);
/* The header and table walk over a file read whole (the load's step). */
int32_t kz_isp_iq_bin_parse_bindata(uint32_t pipe, const uint8_t *data, size_t len);
/* A copy of the registry (test and tool use). */
void kz_isp_iq_bin_registry(IqBinRegEntry out[IQ_BIN_REG_NUM]);

/* The 29 ISP modules. */
void kz_isp_iq_bin_register_all(void);
void kz_isp_iq_bin_unregister_all(void);

typedef struct {
    uint32_t nModuleId;
    const char *szName;
    uint32_t nSize;
    IqBinCfgFn pFuncCb;
    int32_t nSlot; /* position in SnsDefaultParams, -1 none */
} IqModuleBinding;
const IqModuleBinding *kz_isp_iq_bindings(size_t *count);

/* The sensor driver's defaults of a pipe through their validators. */
KZ_API int32_t kz_isp_iq_load_dft_params_by_snsdrv(uint32_t pipe);

/* ---- validators ---------------------------------------------------------- */
#define KZ_ISP_IQ_CFG(mod) uint32_t kz_isp_iq_cfg_param_##mod(uint32_t pipe, void *param)
KZ_ISP_IQ_CFG(dpc);
KZ_ISP_IQ_CFG(blc);
KZ_ISP_IQ_CFG(darkshading);
KZ_ISP_IQ_CFG(fpn);
KZ_ISP_IQ_CFG(gbl);
KZ_ISP_IQ_CFG(lsc);
KZ_ISP_IQ_CFG(cac);
KZ_ISP_IQ_CFG(demosaic);
KZ_ISP_IQ_CFG(wb_gain);
KZ_ISP_IQ_CFG(rltm);
KZ_ISP_IQ_CFG(dehaze);
KZ_ISP_IQ_CFG(gamma);
KZ_ISP_IQ_CFG(clc);
KZ_ISP_IQ_CFG(csc0);
KZ_ISP_IQ_CFG(csc1);
KZ_ISP_IQ_CFG(lce_shp);
KZ_ISP_IQ_CFG(lce_cset);
KZ_ISP_IQ_CFG(lce_luma_nr);
KZ_ISP_IQ_CFG(lce_ycproc);
KZ_ISP_IQ_CFG(lce_chroma_nr);
KZ_ISP_IQ_CFG(lce_ycrt);
KZ_ISP_IQ_CFG(ae_stat);
KZ_ISP_IQ_CFG(awb_stat);
KZ_ISP_IQ_CFG(af_stat);
KZ_ISP_IQ_CFG(af_iir_ref_list);
KZ_ISP_IQ_CFG(pfr);
KZ_ISP_IQ_CFG(eis);
KZ_ISP_IQ_CFG(npu);
KZ_ISP_IQ_CFG(wnr);
#undef KZ_ISP_IQ_CFG

/* 1 when the window size fits the sensor: 1 <= (W-1)/win <= 15 and
 * 1 <= (H-1)/win <= 11. */
int rltm_check_window_size(uint32_t width, uint32_t height, uint32_t win);

/* What the PFR, EIS and NPU validators keep for a pipe (the pipe context's
 * image-quality state, read by the NPU tasks). */
typedef struct {
    uint8_t nPfrEnable;
    uint8_t bPfrLoaded;
    uint8_t bEisLoaded;
    uint8_t nEis[4]; /* enable, delay number, crop ratios H and W */
    uint8_t nPad;
    char szPfrWbtModel[256];
    char szPfrModel[256];
    char szEisWbtModel[256];
    char szEisModel[256];
    KZ_ISP_IQ_NPU_PARAM_T tNpu; /* the clamped copy */
} IqPipeState;
/* The pipe's state, or null without the library's context or the pipe's. */
IqPipeState *kz_isp_iq_pipe_state(uint32_t pipe);

/* The pipe's stored PFR model names into `names` (bytes 236 onward of a PFR
 * record: the weight-table name, then the model name, 256 bytes each). An
 * empty stored name is not copied and makes the result -1. */
uint32_t kz_isp_iq_cfg_get_npu_pfr_param(uint32_t pipe, void *names);
/* The pipe's stored stabilisation settings into an EIS record. */
uint32_t kz_isp_iq_get_param_eis(uint32_t pipe, KZ_ISP_IQ_EIS_PARAM_T *param);
/* 1 when the module's record lives in the ISP parameter database (its IQ bin
 * block and default are stored under the pipe's database lock). */
int kz_isp_iq_module_in_pdb(uint32_t id);

#ifdef __cplusplus
}
static_assert(sizeof(IqBinHeader) == 768, "IQ bin header");
static_assert(offsetof(IqBinHeader, nHeaderSize) == 128 && offsetof(IqBinHeader, nModuleNum) == 132 &&
                  offsetof(IqBinHeader, tModule) == 144,
              "IQ bin header fields");
static_assert(sizeof(IqBinModuleBlock) == 32 && offsetof(IqBinModuleBlock, nSize) == 8, "IQ bin module block");
#endif

#endif /* KZ_ISP_IQ_H */
