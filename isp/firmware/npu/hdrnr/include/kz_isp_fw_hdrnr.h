/*
 * HDR noise reduction of raw frames on the NPU: the task context with its
 * node queue "NpuHdrNrTask", state machine "npu_hdrnr_fsm" and thread
 * "NN_HDRNR_Task"; the per-pipe reference buffers; the main procedure that
 * writes the exposure block of each frame, runs the pipe's model through the
 * NPU ISP manager and routes the outputs (reference, back end, stabilisation
 * input); the firmware glue of the model set (model table, mode switches,
 * current member) and the per-pipe WNR area.
 *
 * The HDR-NR slot of the firmware context is two words: the task context,
 * then the NPU ISP manager of the HDR-NR model set. The task-level calls
 * that video input makes (npu_hdrnr_add_task, npu_task_status_check) take
 * the slot's first word; the task keeps its firmware context.
 */
#ifndef KZ_ISP_FW_HDRNR_H
#define KZ_ISP_FW_HDRNR_H

#include <pthread.h>
#include <stdint.h>

#include "kz_isp_comm.h"
#include "kz_isp_list.h"
#include "kz_root.h"
#include "kz_sys.h" /* KZ_VIDEO_FRAME_T */

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KZ_NPU_PIPE_RECORD_DEFINED
#define KZ_NPU_PIPE_RECORD_DEFINED
/* What a pipe's NPU contexts are created from. */
typedef struct {
    uint32_t nWidth;
    uint32_t nHeight;   /* rounded up to 16 for the noise reduction */
    uint32_t nRawType;
    uint32_t nHdrMode;  /* exposures */
    uint32_t nBayer;
    uint32_t nWord7;    /* the pipe attribute's word after eSnsMode (the device word) */
    void *pVinCtx;
} NpuPipeRecord;
#endif

/* A capture handed to the noise-reduction task: the pipe, the exposure
 * count, the device's size, one further word (nReserved[0]) and the
 * exposures' frame nodes, long first. */
typedef struct {
    uint32_t nPipe;
    uint32_t nFrameNum;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nReserved[4];
    void *pFrame[3];
} HdrNrTaskNode;

#define NPU_HDRNR_PIPE_MAX        8
#define NPU_HDRNR_TASK_NAME_LEN   32
#define NPU_HDRNR_PRIORITY        99
#define NPU_HDRNR_QUEUE_ID        255
#define NPU_HDRNR_QUEUE_DEPTH     3
#define NPU_HDRNR_POP_MS          2000
#define NPU_HDRNR_ERR_CREATED     4149
#define NPU_HDRNR_SRC_FRAME       3   /* driver source of the IFE frames */
#define NPU_HDRNR_SRC_NPU_BUF     5   /* driver source of the NPU buffers */
#define NPU_HDRNR_MOD_ID          17
#define NPU_HDRNR_NO_PIPE         0xFFu
/* How long a pipe's destruction waits for the nodes of that pipe that the
 * task is running or still holds in its queue. */
#define NPU_HDRNR_DESTROY_WAIT_MS 5000

/* Task states of "npu_hdrnr_fsm". */
#define NPU_HDRNR_ST_NONE     0u
#define NPU_HDRNR_ST_CREATING 1u
#define NPU_HDRNR_ST_CREATED  2u
#define NPU_HDRNR_ST_RUNNING  3u
#define NPU_HDRNR_ST_BUSY     4u

typedef struct {
    pthread_t thread;
    uint32_t stop;                   /* 1 asks the thread to end */
    void *pre_buf[NPU_HDRNR_PIPE_MAX]; /* each pipe's reference frame node */
    LlQueue *queue;                  /* "NpuHdrNrTask" */
    pthread_condattr_t cond_attr;    /* monotonic clock */
    pthread_mutexattr_t mutex_attr;  /* priority inheritance */
    pthread_mutex_t mutex;           /* guards finish, cond, run_pipe and closing */
    pthread_cond_t cond;             /* the completion signal */
    uint8_t finish;                  /* 1 when the last node is finished */
    uint8_t run_pipe;                /* pipe of the node being run, NPU_HDRNR_NO_PIPE none */
    uint8_t thread_started;
    uint8_t closing;                 /* a bit per pipe being destroyed: its nodes are dropped */
    char task_name[NPU_HDRNR_PIPE_MAX][NPU_HDRNR_TASK_NAME_LEN];
    IspFsm *fsm;                     /* "npu_hdrnr_fsm", type 2 */
    void *fw;                        /* the VinGlobalCtx */
    KZ_ISP_FPS_STATS_T in_stats[NPU_HDRNR_PIPE_MAX];  /* nodes offered per pipe */
    KZ_ISP_FPS_STATS_T out_stats[NPU_HDRNR_PIPE_MAX]; /* nodes run per pipe */
    uint64_t out_seq[NPU_HDRNR_PIPE_MAX]; /* first frame's sequence number of the last node */
    uint64_t finished;               /* nodes finished or dropped by the thread (under mutex) */
    uint32_t pending;                /* nodes queued or running (under mutex) */
    uint16_t queued[NPU_HDRNR_PIPE_MAX]; /* of them, each pipe's (under mutex) */
} HdrNrTask;

/* The exposure block of a frame node that the main procedure writes (frame
 * node offsets; the gains are floats). */
#define NPU_NODE_EXP_BL_OFF        2640 /* u32 x 4: black levels R, Gr, Gb, B (x 4) */
#define NPU_NODE_EXP_TIME_OFF      2656 /* float: integration time */
#define NPU_NODE_EXP_WL_OFF        2660 /* u32: white level, 8 bits in U8.8 */
#define NPU_NODE_EXP_HCG_OFF       2664 /* u8: hcg/lcg mode */
#define NPU_NODE_EXP_HCG_RATIO_OFF 2668 /* float */
#define NPU_NODE_EXP_AGAIN_OFF     2672 /* float */
#define NPU_NODE_EXP_DGAIN_OFF     2676 /* float */
#define NPU_NODE_EXP_ISPGAIN_OFF   2680 /* float */
#define NPU_NODE_EXP_TGAIN_OFF     2684 /* float */
#define NPU_NODE_EXP_LUX_OFF       2688 /* float */
#define NPU_NODE_EXP_WB_OFF        2692 /* float x 4: R, Gr, Gb, B */
#define NPU_NODE_EXP_END           2708 /* the block ends here */
/* The DRC hand-over of an NPU output buffer (written by the HDR-NR run of
 * the NPU ISP manager): the DRC-valid byte, then the IDRC block of the run's
 * ratio (IdrcHwParam, 2,092 bytes), in the free bytes between the frame
 * record and the exposure block. The frame record's size word is its
 * u32FrameSize. */
#define NPU_NODE_DRC_VALID_OFF     528  /* u8: 1 when the DRC area is new */
#define NPU_NODE_DRC_OFF           532  /* IdrcHwParam */
#define NPU_NODE_DRC_SIZE          2092
#ifdef __cplusplus
static_assert(NPU_NODE_DRC_VALID_OFF >= sizeof(KZ_VIDEO_FRAME_T), "DRC byte after the frame record");
static_assert(NPU_NODE_DRC_OFF % 4 == 0 && NPU_NODE_DRC_OFF > NPU_NODE_DRC_VALID_OFF, "DRC area after its byte");
static_assert(NPU_NODE_DRC_OFF + NPU_NODE_DRC_SIZE <= NPU_NODE_EXP_BL_OFF, "DRC area before the exposure block");
static_assert(NPU_NODE_EXP_END <= 2725, "exposure block before the node's raw-bits byte");
#endif

/* Slots of the pipe attribute record (isp_pipe_pdb_t.nReserved1) that the
 * task writes: the ITP sync address, the word after it and the beat count of
 * the handshake, and the block last sent to the back end. */
#define NPU_PIPE_ATTR_ITP_SYNC   0
#define NPU_PIPE_ATTR_ITP_SYNC2  1
#define NPU_PIPE_ATTR_BEAT       2
#define NPU_PIPE_ATTR_LAST_ITP   3
/* The 64-bit count of NPU output-buffer shortages (words 4 and 5), which the
 * HDR-NR run of the NPU ISP manager increments. */
#define NPU_PIPE_ATTR_BUF_SHORTAGE 4

/* ---- task ------------------------------------------------------------- */
/* fw: the VinGlobalCtx. 0; -1 (null context or a failure); 4149 when the
 * task exists. */
KZ_API int32_t npu_hdrnr_task_create(void *fw);
KZ_API int32_t npu_hdrnr_task_destroy(void *fw);
/* task: the HDR-NR slot's first word. Queues a copy of the node; time-out
 * in ms: > 0 waits at most that long for a finished node (0x80010127), -1
 * without limit, others not at all. A node the task cannot take gives its
 * frames back (0, or -1 when a release failed). */
KZ_API int32_t npu_hdrnr_add_task(void *task, const HdrNrTaskNode *node, int32_t timeout);
/* 1 idle (the last node finished), 0 busy; 0x8001010A for null. */
KZ_API int32_t npu_task_status_check(void *task);
KZ_API int32_t npu_hdrnr_task_prepare_buf(void *fw, uint32_t pipe);
KZ_API int32_t npu_hdrnr_task_release_prepare_buf(void *fw, uint32_t pipe);
/* Gives the node's frames back and frees it. */
KZ_API int32_t npu_hdrnr_del_task(void *fw, HdrNrTaskNode *node);

/* ---- firmware glue ------------------------------------------------------ */
KZ_API int32_t isp_fw_npu_hdrnr_init(void **slot);
KZ_API int32_t isp_fw_npu_hdrnr_deinit(void **slot);
KZ_API int32_t isp_fw_npu_hdrnr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec);
KZ_API int32_t isp_fw_npu_hdrnr_destory(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_hdrnr_prepare_buf(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_hdrnr_release_prepare_buf(void **slot, uint32_t pipe);
/* 1 when the pipe's NPU models were created (slot: the task context). */
KZ_API int32_t isp_fw_npu_hdrnr_created(void *slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_hdrnr_model_table_param_set(void **slot, uint32_t pipe, const void *iq_npu);
KZ_API int32_t isp_fw_npu_hdrnr_model_table_affine_param_update(void **slot, uint32_t pipe, const void *iq_npu);
KZ_API int32_t isp_fw_npu_hdrnr_model_table_param_get(void **slot, uint32_t pipe, void *iq_npu);
KZ_API int32_t isp_fw_npu_hdrnr_auto_mode_set(void **slot, uint32_t pipe, uint32_t on);
KZ_API int32_t isp_fw_npu_hdrnr_ref_mode_set(void **slot, uint32_t pipe, uint32_t mode);
KZ_API int32_t isp_fw_npu_hdrnr_bypass_set(void **slot, uint32_t pipe, uint32_t bypass);
KZ_API int32_t isp_fw_npu_hdrnr_cur_member_set(void **slot, uint32_t pipe, const char *model, uint32_t level2d,
                                               uint32_t level3d, uint32_t spatial_mr, uint32_t spatial_br,
                                               uint32_t temporal_mr, uint32_t temporal_br, int32_t bias_in,
                                               int32_t bias_out);
KZ_API int32_t isp_fw_npu_hdrnr_cur_member_get(void **slot, uint32_t pipe, char *wbt_model, char *model,
                                               uint32_t *level2d, uint32_t *level3d, uint32_t *spatial_mr,
                                               uint32_t *spatial_br, uint32_t *temporal_mr, uint32_t *temporal_br,
                                               int32_t *bias_in, int32_t *bias_out);
/* Builds the model table (IspNpuTableParam) of a pipe from an IQ NPU record
 * (KZ_ISP_IQ_NPU_PARAM_T); the pipe fields of the table stay as given. */
KZ_API int32_t __isp_fw_npu_hdrnr_model_tbl_cfg(uint32_t pipe, const void *iq_npu, void *table);
/* Runs one node (task thread). */
KZ_API int32_t isp_fw_npu_hdrnr_main_proc(void **slot, uint32_t pipe, HdrNrTaskNode *node);
/* Routing of a version-3 run (run input: IspNpuRunInput). */
KZ_API int32_t isp_fw_npu_hdrnr_dispatch_kit_node(void **slot, uint32_t pipe, HdrNrTaskNode *node, void *run_input);
/* The early wake-up of the back end under the IFE-NPU handshake. */
KZ_API void __isp_fw_wakeup_itp_callback(uint32_t pipe, KZ_VIDEO_FRAME_T *frame);

/* ---- WNR area of a pipe ------------------------------------------------ */
/* Copies a WNR record (KZ_ISP_IQ_WNR_PARAM_T, `size` bytes at most its
 * size) into the pipe's WNR area and marks it changed; the get copies it
 * back. */
KZ_API int32_t isp_fw_wnr_param_set(uint32_t pipe, const void *param, uint32_t size);
KZ_API int32_t isp_fw_wnr_param_get(uint32_t pipe, void *param, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_FW_HDRNR_H */
