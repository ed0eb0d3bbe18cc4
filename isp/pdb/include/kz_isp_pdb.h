/*
 * The ISP parameter database: per pipe (0 to 7) the image-quality record of
 * every ISP module as the image-quality interface and the IQ file store it,
 * each in a region that begins with the module's two flags (see
 * kz_isp_pdb_entries.h), the default 3A statistics configuration of a new
 * pipe, and the pipe's black-level and IFE offsets.
 *
 * Each pipe has one recursive lock, kept for the process beside its table.
 * Every set and get copy below holds it for the copy; the image-quality Set
 * operations hold it from their validator to the store (so an interlock
 * reads a stable partner record), the IQ bin load holds it per block, and
 * KZ_ISP_Run holds it while the pipe's module list runs, so a module that
 * reads its record in place through kz_isp_pdb_get_<module>_inner (or writes
 * back into it during the step) never sees half of one. A Set therefore
 * waits at most one frame step.
 * Lock order: the NPU tasks' locks and the IQ bin registry's lock come
 * before this one, the camera parameter database's and the statistics
 * context's locks after it. Code holding this lock never calls into the NPU
 * tasks (the NPU, EIS and WNR records do not come here and their Sets do not
 * take it), and code holding the statistics context's lock does not call the
 * functions below.
 *
 * Results are 0, 0x8001010A (pipe out of range), 0x8001010B (no store, a
 * null record or output; "Error: handle is invalid") and 4108 (the store
 * cannot be allocated, "isp pdb malloc failed").
 */
#ifndef KZ_ISP_PDB_H
#define KZ_ISP_PDB_H

#include <stdint.h>

#include "kz_root.h"
#include "kz_isp_pdb_entries.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ISP_PDB_PIPES 8
#define KZ_ISP_PDB_ERR_MALLOC 4108u

/* The store of one pipe: the module regions in their order, then the two
 * offsets (two u16 each, no flags). */
typedef struct {
    DpcStoredParam dpc;
    BlcStoredParam blc;
    DsStoredParam ds;
    FpnStoredParam fpn;
    GblStoredParam gbl;
    LscStoredParam lsc;
    RltmStoredParam rltm;
    DehazeStoredParam dehaze;
    CacStoredParam cac;
    DemStoredParam dem;
    Csc0StoredParam csc0;
    Csc1StoredParam csc1;
    GammaStoredParam gamma;
    WbGainStoredParam wb_gain;
    AeStatStoredParam ae_stat;
    AwbStatStoredParam awb_stat;
    AfStatStoredParam af_stat;
    ClcStoredParam clc;
    LceShpStoredParam lce_shp;
    LceCsetStoredParam lce_cset;
    LceLumaNrStoredParam lce_luma_nr;
    LceYcprocStoredParam lce_ycproc;
    LceChromaNrStoredParam lce_chroma_nr;
    LceYcrtStoredParam lce_ycrt;
    uint16_t nOffset[2];
    uint16_t nIfeOffset[2];
} IspPdbStore;

/* The statistics grid of kz_isp_calc_3a_grid. */
typedef struct {
    uint16_t nOffsetH;
    uint16_t nOffsetV;
    uint16_t nRegionNumH;
    uint16_t nRegionNumV;
    uint16_t nRegionW; /* out */
    uint16_t nRegionH; /* out */
} IspPdbGrid;

KZ_API uint32_t kz_isp_pdb_create(uint32_t pipe);
KZ_API uint32_t kz_isp_pdb_destory(uint32_t pipe);
KZ_API uint32_t kz_isp_pdb_reset(uint32_t pipe);
KZ_API uint32_t kz_isp_pdb_default(uint32_t pipe);

#define KZ_ISP_PDB_MODULE(mod, rec, entry)                                                               \
    KZ_API uint32_t kz_isp_pdb_set_##mod(uint32_t pipe, const rec *param);                                 \
    KZ_API uint32_t kz_isp_pdb_get_##mod(uint32_t pipe, rec *param);                                       \
    KZ_API uint32_t kz_isp_pdb_get_##mod##_inner(uint32_t pipe, entry **out);
KZ_ISP_PDB_MODULE(dpc, KZ_ISP_IQ_DPC_PARAM_T, DpcStoredParam)
KZ_ISP_PDB_MODULE(blc, KZ_ISP_IQ_BLC_PARAM_T, BlcStoredParam)
KZ_ISP_PDB_MODULE(ds, KZ_ISP_IQ_DARKSHADING_PARAM_T, DsStoredParam)
KZ_ISP_PDB_MODULE(fpn, KZ_ISP_IQ_FPN_PARAM_T, FpnStoredParam)
KZ_ISP_PDB_MODULE(gbl, KZ_ISP_IQ_GBL_PARAM_T, GblStoredParam)
KZ_ISP_PDB_MODULE(lsc, KZ_ISP_IQ_LSC_PARAM_T, LscStoredParam)
KZ_ISP_PDB_MODULE(rltm, KZ_ISP_IQ_RLTM_PARAM_T, RltmStoredParam)
KZ_ISP_PDB_MODULE(dehaze, KZ_ISP_IQ_DEHAZE_PARAM_T, DehazeStoredParam)
KZ_ISP_PDB_MODULE(cac, KZ_ISP_IQ_CAC_PARAM_T, CacStoredParam)
KZ_ISP_PDB_MODULE(dem, KZ_ISP_IQ_DEMOSAIC_PARAM_T, DemStoredParam)
KZ_ISP_PDB_MODULE(csc0, KZ_ISP_IQ_CSC0_PARAM_T, Csc0StoredParam)
KZ_ISP_PDB_MODULE(csc1, KZ_ISP_IQ_CSC1_PARAM_T, Csc1StoredParam)
KZ_ISP_PDB_MODULE(gamma, KZ_ISP_IQ_GAMMA_PARAM_T, GammaStoredParam)
KZ_ISP_PDB_MODULE(wb_gain, KZ_ISP_IQ_WB_GAIN_PARAM_T, WbGainStoredParam)
KZ_ISP_PDB_MODULE(ae_stat, KZ_ISP_IQ_AE_STAT_PARAM_T, AeStatStoredParam)
KZ_ISP_PDB_MODULE(awb_stat, KZ_ISP_IQ_AWB_STAT_PARAM_T, AwbStatStoredParam)
KZ_ISP_PDB_MODULE(af_stat, KZ_ISP_IQ_AF_STAT_PARAM_T, AfStatStoredParam)
KZ_ISP_PDB_MODULE(pfr, KZ_ISP_IQ_PFR_PARAM_T, PfrStoredParam)
KZ_ISP_PDB_MODULE(clc, KZ_ISP_IQ_CLC_PARAM_T, ClcStoredParam)
KZ_ISP_PDB_MODULE(lce_shp, KZ_ISP_IQ_SHP_PARAM_T, LceShpStoredParam)
KZ_ISP_PDB_MODULE(lce_cset, KZ_ISP_IQ_CSET_PARAM_T, LceCsetStoredParam)
KZ_ISP_PDB_MODULE(lce_luma_nr, KZ_ISP_IQ_LUMA_NR_PARAM_T, LceLumaNrStoredParam)
KZ_ISP_PDB_MODULE(lce_ycproc, KZ_ISP_IQ_YCPROC_PARAM_T, LceYcprocStoredParam)
KZ_ISP_PDB_MODULE(lce_chroma_nr, KZ_ISP_IQ_CHROMA_NR_PARAM_T, LceChromaNrStoredParam)
KZ_ISP_PDB_MODULE(lce_ycrt, KZ_ISP_IQ_YCRT_PARAM_T, LceYcrtStoredParam)
#undef KZ_ISP_PDB_MODULE

/* The AF IIR reference lists live in the AF region (counts bounded by 32). */
KZ_API uint32_t kz_isp_pdb_set_af_iir_ref_list(uint32_t pipe, const KZ_ISP_IQ_AF_IIR_REF_LIST_T *param);
KZ_API uint32_t kz_isp_pdb_get_af_iir_ref_list(uint32_t pipe, KZ_ISP_IQ_AF_IIR_REF_LIST_T *param);

/* Whole-entry copies, flags included (then both flags raised). */
KZ_API uint32_t kz_isp_pdb_set_clc_inner(uint32_t pipe, const ClcStoredParam *entry);
KZ_API uint32_t kz_isp_pdb_set_rltm_inner(uint32_t pipe, const RltmStoredParam *entry);

/* The pipe's lock (recursive; pipes above 7 lock nothing). */
KZ_API void kz_isp_pdb_lock(uint32_t pipe);
KZ_API void kz_isp_pdb_unlock(uint32_t pipe);

KZ_API uint32_t kz_isp_pdb_set_offset(uint32_t pipe, uint16_t value);
KZ_API uint32_t kz_isp_pdb_get_offset(uint32_t pipe, uint16_t *first, uint16_t *second);
KZ_API uint32_t kz_isp_pdb_set_ife_offset(uint32_t pipe, uint16_t value);
KZ_API uint32_t kz_isp_pdb_get_ife_offset(uint32_t pipe, uint16_t *first, uint16_t *second);

KZ_API uint32_t kz_isp_calc_3a_grid(uint32_t pipe, IspPdbGrid *grid);
KZ_API uint32_t kz_isp_af_stat_default(uint32_t pipe, AfStatStoredParam *af);
/* 0 when the AF configuration suits the pipe's image, else -1. */
KZ_API int32_t af_check_param_valid(uint32_t pipe, const AfStatStoredParam *af);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_PDB_H */
