/*
 * The 3A statistics of a pipe: the per-pipe statistics context with its
 * two driver pools ("3A-stats" and "rltm-hist"), the per-frame step that
 * turns the frame's statistics buffers into the snapshots the AE, AWB and
 * AF modules and the statistics getters read (separate exposures, or two
 * exposures merged side by side in one buffer), the RLTM histogram
 * reader, the write-done wait, and the programming of the statistics
 * engines from the stored statistics parameter records.
 *
 * Everything read from a statistics buffer is outside input: grid counts
 * are checked against the snapshot arrays before any copy and the
 * buffer's address must lie inside the pool memory with everything read
 * from it; a frame whose buffer fails a check is given back to the driver
 * and signals nothing.
 *
 * Threads: the per-frame step, the RLTM reader and the engine programming
 * run on the pipe's ISP run thread; the write-done wait and the statistics
 * getters may run on another thread. The count of written frames, the
 * condition and the 3A snapshots are under the write-done mutex: the
 * per-frame step writes a frame's snapshots and signals holding it, a
 * getter copies holding it, so a copy is one frame's statistics. A getter
 * takes no other lock while it holds it; the per-frame step may read
 * stored parameter records under it (lock order: parameter database, then
 * this mutex).
 */
#ifndef KZ_ISP_FW_STAT_H
#define KZ_ISP_FW_STAT_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_3a.h"
#include "kz_isp_drv.h"
#include "kz_isp_pdb.h"
#include "kz_isp_stat_buf.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_FW_ERR_NULL 0x8001010Bu
#define ISP_FW_ERR_NOMEM 0x80010118u
#define ISP_FW_ERR_FAILED 0x80010180u
#define ISP_FW_ERR_STAT_TIMEOUT 0x80010127u
#define ISP_FW_ERR_STAT_QUERY 0x80010189u
#define ISP_FW_ERR_PDB 0x80110113u

/* Statistics work modes. */
#define ISP_STAT_MODE_NON_MERGE 0u
#define ISP_STAT_MODE_MERGE 1u
#define ISP_STAT_MODE_SWITCH 2u

/* Pool types of the driver's statistics pools. */
#define ISP_STAT_POOL_3A 2u
#define ISP_STAT_POOL_RLTM 3u
#define ISP_STAT_GET_TIMEOUT_MS 1100u

/* The RLTM histogram area: u32 bins of up to 881 windows of 68. */
#define ISP_STAT_RLTM_AREA 239616u
#define ISP_STAT_RLTM_WORDS (ISP_STAT_RLTM_AREA / 4u)

/* A pool's memory: physical address and mapping (zero when none), and
 * the bytes allocated. */
typedef struct {
    uint64_t nPhyAddr;
    void *pVirAddr;
    uint32_t nSize;
} IspStatBufDesc;

/* The AWB snapshot of one engine: AwbAlgInput without nLux and nLuma. */
typedef struct {
    uint32_t nSeqNum;
    uint32_t nReserved0;
    uint32_t nHeader[2];
    uint32_t nSkipNum;
    AwbGridBlock tGrid[4];
    uint32_t nReserved1;
} AwbStatSnapshot;

/* One AF cell unpacked from the engine's 16 bytes w0..w3: [0] bits 7 to 29
 * of w1, [1] 0, [2] w0, [3] bits 0 to 4 of w1, [4] w2, [5] bits 0 to 13
 * of w3. */
typedef struct {
    uint32_t nVal[6];
} AfGridCell;

typedef struct {
    uint8_t nFrame;              /* 1 when the block received cells of a merged frame */
    uint8_t nRows;               /* at most 64 */
    uint8_t nCols;               /* at most 21, rows x columns at most 180 */
    uint8_t nReserved0;
    uint16_t nOffsetH;
    uint16_t nOffsetV;
    uint16_t nWidth;
    uint16_t nHeight;
    uint8_t nReserved1[4];
    AfGridCell tV[ISP_STAT_AF_CELLS];
    AfGridCell tH1[ISP_STAT_AF_CELLS];
    AfGridCell tH2[ISP_STAT_AF_CELLS];
} AfGridBlock;

typedef struct {
    uint32_t nSeqNum;
    uint32_t nReserved;
    AfGridBlock tGrid[4];
} AfStatSnapshot;

/* The per-pipe statistics context (inside the pipe context, zeroed with
 * it). */
typedef struct {
    uint32_t nRltmHist[ISP_STAT_RLTM_WORDS];
    IspStatBufDesc t3aBuf;
    IspStatBufDesc tRltmBuf;
    AeAlgInput tAeStat;          /* the AE part of AeAlgInput: grids, raw histograms, pass-through */
    AwbStatSnapshot tAwbStat[2]; /* engines 0 and 1 */
    AfStatSnapshot tAfStat;
    uint32_t nRltmHistCopy[ISP_STAT_RLTM_WORDS];
    pthread_cond_t tWriteDone;   /* on the monotonic clock */
    pthread_mutex_t tWriteLock;  /* priority inheritance */
    pthread_condattr_t tWriteDoneAttr;
    pthread_mutexattr_t tWriteLockAttr;
    uint32_t nWaitReady;         /* the condition and mutex exist */
    uint64_t nWritten;           /* frames whose snapshots were written (under the mutex) */
    uint32_t nAwbCompensated;    /* engine 1's snapshot carries the AWB module's compensation */
} IspFwStatCtx;

KZ_API int32_t isp_fw_stat_create(uint32_t pipe, IspFwStatCtx *ctx);
KZ_API int32_t isp_fw_stat_destory(uint32_t pipe, IspFwStatCtx *ctx);
/* The pipe's statistics frame count F and work mode. */
KZ_API uint32_t isp_fw_stat_frame_count(const isp_pipe_pdb_t *rec);
KZ_API int32_t isp_fw_stat_get_work_mode(uint32_t pipe, uint32_t *mode);
/* The per-frame step: 0, or 0x8001010B without a pipe attribute. */
KZ_API int32_t isp_fw_alg_3a_run(uint32_t pipe, IspFwStatCtx *ctx);
/* The separate-exposure (and switch long/short) step: 0 or a code. */
KZ_API int32_t isp_fw_stat_non_merge_run(uint32_t pipe, IspFwStatCtx *ctx);
KZ_API int32_t isp_itp_get_rltm_hist_data(uint32_t pipe, uint32_t unused, uint32_t addr_lo, uint32_t addr_hi,
                                          IspFwStatCtx *ctx);
/* 0 when a frame's statistics were written during the wait, else the
 * non-zero result of the timed wait (ETIMEDOUT). */
KZ_API int32_t isp_af_get_3a_write_done(IspFwStatCtx *ctx, uint32_t timeout_ms);

/* ---- merged HDR statistics -------------------------------------------- */

KZ_API int32_t process_merge_3a_stat(uint32_t pipe, IspFwStatCtx *ctx);
KZ_API int32_t process_merge_fixed_3a_stat(uint32_t pipe, IspFwStatCtx *ctx);
/* The splits of one engine from a located buffer of `size` readable
 * bytes (engine 1 or 2 for AWB engines 0 and 1). */
KZ_API int32_t process_merge_ae_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size);
KZ_API int32_t process_merge_awb_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size,
                                      uint32_t engine);
KZ_API int32_t process_merge_af_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size);
KZ_API int32_t process_merge_fixed_ae_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size);
KZ_API int32_t process_merge_fixed_awb_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size,
                                            uint32_t engine);
KZ_API int32_t process_merge_fixed_af_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size);
/* Cell classifiers: 0 with valid (0 or 1) and type (0 long, 1 short). */
KZ_API int32_t check_ae_roi_valid(uint32_t row, uint32_t col, const IspStatBufHeader *hdr, uint8_t *valid,
                                  uint8_t *type);
KZ_API int32_t check_awb_roi_valid(uint32_t row, uint32_t col, uint32_t engine, const IspStatBufHeader *hdr,
                                   uint8_t *valid, uint8_t *type);
KZ_API int32_t check_af_roi_valid(uint32_t row, uint32_t col, const IspStatBufHeader *hdr, uint8_t *valid,
                                  uint8_t *type);
KZ_API int32_t check_fixed_ae_roi_valid(uint32_t pipe, uint32_t row, uint32_t col, const IspStatBufHeader *hdr,
                                        uint8_t *valid, uint8_t *type);
KZ_API int32_t check_fixed_awb_roi_valid(uint32_t pipe, uint32_t row, uint32_t col, uint32_t engine,
                                         const IspStatBufHeader *hdr, uint8_t *valid, uint8_t *type);
KZ_API int32_t check_fixed_af_roi_valid(uint32_t pipe, uint32_t row, uint32_t col, const IspStatBufHeader *hdr,
                                        uint8_t *valid, uint8_t *type);

/* ---- shared by the per-frame procedures -------------------------------- */

/* The statistics buffer of entry `f` of a get answer inside the 3A pool,
 * with the bytes readable from it (up to one entry, within the pool), or
 * null when the address lies outside the pool memory. */
KZ_API const uint8_t *isp_fw_stat_locate(const IspFwStatCtx *ctx, uint64_t addr, uint32_t *size);
/* One AF cell of the engine's 16 bytes. */
KZ_API void isp_fw_stat_af_unpack(const uint8_t *src, AfGridCell *cell);
/* Counts one written frame and wakes the write-done waiters. */
KZ_API void isp_fw_stat_signal(IspFwStatCtx *ctx);
/* The write-done mutex around a frame's snapshots (nothing before the
 * context's creation); the signal of a holder. */
KZ_API void isp_fw_stat_lock(IspFwStatCtx *ctx);
KZ_API void isp_fw_stat_unlock(IspFwStatCtx *ctx);
KZ_API void isp_fw_stat_signal_held(IspFwStatCtx *ctx);

/* ---- engine programming (the 3A modules at init and on updates) ------- */

/* The first IFE black offset of the pipe (0 when none is stored). */
KZ_API uint16_t isp_fw_stat_black_offset(uint32_t pipe);
KZ_API int32_t isp_fw_ae_stat_init(IspDrvHandle *h, uint32_t pipe, const IspFwStatCtx *ctx, uint32_t chn);
KZ_API int32_t isp_fw_ae_stat_config(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const AeStatStoredParam *p);
/* engine 0 or 1 */
KZ_API int32_t isp_fw_awb_stat_init(IspDrvHandle *h, uint32_t pipe, const IspFwStatCtx *ctx, uint32_t chn,
                                    uint32_t engine);
KZ_API int32_t isp_fw_awb_stat_config(IspDrvHandle *h, uint32_t pipe, uint32_t chn, uint32_t engine,
                                      const AwbStatStoredParam *p);
KZ_API int32_t isp_fw_wbc_init(uint32_t pipe, const WbGainStoredParam *gains);
KZ_API int32_t isp_fw_af_stat_init(IspDrvHandle *h, uint32_t pipe, const IspFwStatCtx *ctx, uint32_t chn);
KZ_API int32_t af_stat_param_convert(uint32_t pipe, const AfStatStoredParam *p, af_stat_config *out);
KZ_API int32_t isp_fw_af_stat_config(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const af_stat_config *cfg);

#ifdef __cplusplus
}

static_assert(sizeof(AwbStatSnapshot) == 746568 && offsetof(AwbStatSnapshot, tGrid) == 20, "AWB snapshot");
static_assert(sizeof(AwbAlgInput) == 8 + sizeof(AwbStatSnapshot), "AwbAlgInput is nLux, nLuma and the snapshot");
static_assert(sizeof(AfGridCell) == 24 && sizeof(AfGridBlock) == 12976 && offsetof(AfGridBlock, tV) == 16 &&
                  offsetof(AfGridBlock, tH1) == 16 + 180 * 24 && offsetof(AfGridBlock, tH2) == 16 + 360 * 24,
              "AF grid block");
static_assert(sizeof(AfStatSnapshot) == 51912 && offsetof(AfStatSnapshot, tGrid) == 8, "AF snapshot");
static_assert(offsetof(IspFwStatCtx, t3aBuf) == ISP_STAT_RLTM_AREA, "the RLTM area opens the context");
#endif

#endif /* KZ_ISP_FW_STAT_H */
