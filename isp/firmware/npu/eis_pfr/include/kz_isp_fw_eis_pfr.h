/*
 * The stabilisation (EIS) and purple-fringe removal (PFR) tasks of the ISP
 * firmware on the NPU. Each runs on a worker thread of its own
 * ("FW_EIS_TASK", "FW_PFR_TASK", kz_isp_fw_task.h) fed by an input queue of
 * frames:
 *
 *  - EIS: the NPU compares a frame with the pipe's previous one and writes
 *    a motion grid, the stabilisation geometry (kz_eis.h) turns it into one
 *    perspective matrix per output channel; the matrices (x 1,000,000) wait
 *    in the output queue under the frame number sequence - delay until the
 *    video-input frame path fetches them.
 *  - PFR: the NPU writes a mask of the frame into a block of the pipe's mask
 *    pool; the masks wait in the output queue until the HDR-NR output
 *    routing fetches the mask of the frame it sends to the back end; a pipe
 *    keeps its last mask for frames whose own mask is not ready.
 *
 * An input's frame belongs to the task from the queue call on: every path
 * gives it back to the driver (ISP_SYS_FRAME_RELEASE; EIS source 5, id =
 * pipe; PFR source 3, id = pipe x 4 + the frame's exposure index, + 2 for
 * the raw-scaler copy). A mask block carries one pool reference (module 17)
 * per holder: the output record, the pipe's last mask, each receiver.
 *
 * Included by kz_isp_fw_npu.h after NpuPipeRecord (video input's header of
 * the NPU tasks); internal to libkz_velarn, C linkage.
 */
#ifndef KZ_ISP_FW_EIS_PFR_H
#define KZ_ISP_FW_EIS_PFR_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_eis.h"
#include "kz_isp_comm.h" /* IspFsm */
#include "kz_isp_fw_hdrnr.h" /* NpuPipeRecord */
#include "kz_isp_fw_task.h"
#include "kz_isp_list.h" /* LlQueue */
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_FW_PIPE_MAX 8
#define NPU_EIS_CHN_NUM 3
#define NPU_EIS_INPUT_DEPTH 2
#define NPU_EIS_OUTPUT_DEPTH 192
#define NPU_PFR_INPUT_DEPTH 1
#define NPU_PFR_OUTPUT_DEPTH 4
#define NPU_PFR_OUTPUT_DEPTH_DDR 1
#define NPU_EIS_POP_MS 200
#define NPU_PFR_POP_MS 2000
#define NPU_EIS_FRAME_SRC 5
#define NPU_PFR_FRAME_SRC 3
#define NPU_PFR_MASK_MODULE 17
#define NPU_PFR_MASK_BITS 8
/* The frame node word that holds a mask block's pool id (beside its block
 * id, ISP_NODE_BLK_OFF). */
#define NPU_NODE_POOL_OFF 212

/* One queued frame (the EIS and PFR inputs): the queue call copies the
 * record; the frame node is the driver frame's metadata block (the block
 * stays alive through the reference the producer handed on). */
typedef struct {
    uint16_t nPipe;
    uint16_t nWidth;
    uint16_t nHeight;
    uint16_t nPad;
    uint32_t nSize;     /* bytes of the frame */
    uint64_t nSeqNum;
    void *pFrame;       /* the frame node */
} NpuFrameInput;

/* A matrix request of the video-input frame path: pipe, channel 0..2 and
 * the frame's sequence number in, the nine matrix values out. */
typedef struct {
    uint32_t nPipe;
    uint32_t nChn;
    uint64_t nSeqNum;
    int64_t nMatrix[9];
} NpuEisOutput;

/* One queued matrix. */
typedef struct {
    uint16_t nPipe;
    uint8_t nChn;
    uint8_t nPad[5];
    uint64_t nFrameNum;    /* sequence number - delay (0 when smaller) */
    int64_t nMatrix[9];    /* row by row, element x 1,000,000 truncated */
} EisOutput;               /* 88 */

/* The stabilisation state of a pipe. */
typedef struct {
    uint32_t nEnable;
    uint32_t nDelayNum;
    uint32_t nChnWidth[NPU_EIS_CHN_NUM];  /* cached channel sizes (0: recompute) */
    uint32_t nChnHeight[NPU_EIS_CHN_NUM];
    KZ_EIS_HANDLE_T tState;               /* the geometry's state */
    KZ_EIS_SET_PARAM_T tParam;            /* what KZ_EISSetParam gets */
} EisAlgoRecord;

/* The motion grid the NPU writes: outW x outH cells of 8 bytes,
 * "eis_mask_buf", 128-byte aligned contiguous memory. */
typedef struct {
    void *pVirAddr;
    uint64_t nPhyAddr;
    uint32_t nSize;
} EisMaskBuffer;

typedef struct {
    LlQueue *pInputQueue;  /* "NpuEisInput", depth 2 */
    LlQueue *pOutputQueue; /* "NpuEisOutput", depth 192 */
    IspFwTask *pTask;    /* "FW_EIS_TASK" */
    void *pMgr;          /* the EIS NPU manager record (IspNpuManager, kind 1) */
    IspFsm *pFsm;        /* "npu_eis_fsm", type 2 */
    EisAlgoRecord *pAlgo[NPU_FW_PIPE_MAX];
    EisMaskBuffer *pMask[NPU_FW_PIPE_MAX];
    int64_t *pLastMatrix[NPU_FW_PIPE_MAX]; /* 3 x 9 values per pipe */
    NpuFrameInput *pPrev[NPU_FW_PIPE_MAX];
    /* The lock of the per-pipe pointers; the worker marks the pipe of its
     * pass under it and a destroy waits until that pass has ended. */
    pthread_mutex_t tLock;
    pthread_cond_t tPassEnd;
    int32_t nPassPipe;   /* -1 when the worker is between passes */
} NpuEisCtx;

/* A pipe's mask geometry. */
typedef struct {
    uint32_t nPipeWidth;
    uint32_t nPipeHeight;
    uint32_t nMaskWidth;
    uint32_t nMaskHeight;
    uint32_t nMaskSize;
    uint32_t nMaskBits;  /* 8 */
} PfrMaskGeometry;

/* One mask result (also a pipe's last mask). */
typedef struct {
    uint32_t nPipe;
    uint64_t nFrameNum;
    PfrMaskGeometry tGeo;
    void *pMaskNode;     /* the block's frame node, null without a mask */
    int32_t nMaskBlk;    /* -1 without a mask */
} PfrOutput;

/* A mask request of the HDR-NR routing: pipe and sequence number in; the
 * frame number, geometry and mask out, with one pool reference (module 17)
 * that the receiver gives back; pMaskNode null when the pipe has none. */
typedef struct {
    uint16_t nPipe;
    uint64_t nSeqNum;
    uint64_t nFrameNum;
    PfrMaskGeometry tGeo;
    void *pMaskNode;
    int32_t nMaskBlk;
} NpuPfrMaskRequest;

typedef struct {
    uint32_t nMode[NPU_FW_PIPE_MAX];       /* the model word of the pipe's model */
    uint32_t nInputSrc[NPU_FW_PIPE_MAX];   /* 1: the pipe's width is not the model's (raw-scaler copy) */
    uint32_t nMaskPool[NPU_FW_PIPE_MAX];   /* the mask pool (-1 none), set by the pool set-up */
    uint32_t nMaskBlkSize[NPU_FW_PIPE_MAX];
    LlQueue *pInputQueue;  /* "NpuPfrInput", depth 1 */
    LlQueue *pOutputQueue; /* "NpuPfrOutput", depth 4 (1 with the DDR flag) */
    IspFwTask *pTask;    /* "FW_PFR_TASK" */
    void *pMgr;          /* the PFR NPU manager record (IspNpuManager, kind 2) */
    PfrMaskGeometry tGeo[NPU_FW_PIPE_MAX];
    uint8_t nCreated[NPU_FW_PIPE_MAX];     /* the pipe's model exists */
    PfrOutput *pLastOut[NPU_FW_PIPE_MAX];
    /* Covers the output queue's contents, the last outputs and the per-pipe
     * words against the mask fetch (HDR-NR thread) and pipe destruction. */
    pthread_mutex_t tLock;
    pthread_cond_t tPassEnd;
    int32_t nPassPipe;
} NpuPfrCtx;

/* ---- stabilisation ----------------------------------------------------- */
/* slot: the context word of VinGlobalCtx (pEisCtx). 0; -1; 0x80010118;
 * 4150 (a context exists); the manager's code. */
KZ_API int32_t isp_fw_npu_eis_init(void **slot);
KZ_API int32_t isp_fw_npu_eis_deinit(void **slot);
KZ_API int32_t isp_fw_npu_eis_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec);
KZ_API int32_t isp_fw_npu_eis_destory(void **slot, uint32_t pipe);
/* The worker's busy word (polled by the video input's stop): 1 busy. */
KZ_API int32_t isp_fw_npu_eis_busy(void *slot);
/* *status: the enable of the pipe's stabilisation record (0 without). */
KZ_API int32_t isp_fw_npu_eis_get_status(uint32_t pipe, uint32_t *status);
KZ_API int32_t isp_fw_npu_eis_add_input(const NpuFrameInput *input);
/* 0 with a fresh matrix, -1 with the last one of that pipe and channel. */
KZ_API int32_t isp_fw_npu_eis_get_output(NpuEisOutput *req);

/* ---- purple fringe ----------------------------------------------------- */
/* slot: pPfrCtx of VinGlobalCtx. */
KZ_API int32_t isp_fw_npu_pfr_init(void **slot);
KZ_API int32_t isp_fw_npu_pfr_deinit(void **slot);
KZ_API int32_t isp_fw_npu_pfr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec);
KZ_API int32_t isp_fw_npu_pfr_destory(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_pfr_add_input(const NpuFrameInput *input);
KZ_API int32_t isp_fw_pfr_mask_prepare_buf(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_pfr_mask_release_prepare_buf(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_pfr_get_output_mask(NpuPfrMaskRequest *req);

#ifdef __cplusplus
}

static_assert(sizeof(EisOutput) == 88 && offsetof(EisOutput, nChn) == 2 && offsetof(EisOutput, nFrameNum) == 8 &&
                  offsetof(EisOutput, nMatrix) == 16,
              "matrix record, the same on both targets");
#endif

#endif /* KZ_ISP_FW_EIS_PFR_H */
