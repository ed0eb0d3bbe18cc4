/*
 * Commands and records of the ISP device "/dev/kz_velarn" as the library
 * sends them: every record is a little-endian C struct of fixed-width
 * fields with each padding byte named, the same on every target. The MIPI
 * device's commands are in kz_mipi_ioctl.h.
 */
#ifndef KZ_ISP_IOCTL_H
#define KZ_ISP_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type 'q', read-write, size field 4: 0xC0047100 + number. */
#define ISP_IOC(nr) (0xC0047100u + (uint32_t)(nr))
#define ISP_IOC_NR(cmd) ((uint32_t)(cmd) & 0xFFu)
#define ISP_IOC_FIRST 0x01
#define ISP_IOC_LAST  0x3A

enum {
    ISP_IRQ_CMD_UNREGISTER_IRQ = 0x01,
    ISP_IRQ_CMD_DISABLE_IRQ = 0x03,
    ISP_IRQ_CMD_ENABLE_IRQ = 0x04,
    ISP_IRQ_CMD_MASK_IRQ = 0x05,
    ISP_IRQ_CMD_UNMASK_IRQ = 0x06,
    ISP_VREG_CMD_INIT = 0x07,
    ISP_VREG_CMD_DEINIT = 0x08,
    ISP_VREG_CMD_CREATE = 0x09,
    ISP_VREG_CMD_DESTROY = 0x0A,
    ISP_VREG_CMD_IFE_INC_CFG = 0x0B,
    ISP_VREG_CMD_ITP_INC_CFG = 0x0C,
    ISP_VREG_CMD_IFE_PIPE_INIT = 0x0D,
    ISP_VREG_CMD_IFE_PIPE_DEINIT = 0x0E,
    ISP_VREG_CMD_ITP_PIPE_INIT = 0x0F,
    ISP_VREG_CMD_ITP_PIPE_DEINIT = 0x10,
    ISP_IRQ_CMD_FRAME_PPL_CREATE = 0x11,
    ISP_IRQ_CMD_FRAME_PPL_DESTORY = 0x12,
    ISP_CMD_BUF_GET = 0x13,
    ISP_CMD_BUF_RELEASE = 0x14,
    ISP_CMD_FRAME_GET = 0x15,
    ISP_CMD_FRAME_RELEASE = 0x16,
    ISP_CMD_FRAME_SEND = 0x17,
    ISP_CMD_NPU_FRAME_DISPATCH = 0x18,
    ISP_CMD_ADD_ITP_TASK = 0x19,
    ISP_IRQ_CMD_STAT_CREATE = 0x1A,
    ISP_IRQ_CMD_STAT_DESTROY = 0x1B,
    ISP_IRQ_CMD_STAT_GET = 0x1C,
    ISP_IRQ_CMD_STAT_RELEASE = 0x1D,
    ISP_CMD_3A_STATS_CONFIG = 0x1E,
    ISP_CMD_WAIT_IFE_DONE = 0x1F,
    ISP_CMD_DEV_STATUE_QUEUE = 0x20,
    ISP_CMD_WAIT_ITP_DONE = 0x21,
    ISP_CMD_SIF_IMG_WDMA_CAP = 0x22,
    ISP_CMD_SIF_NON_IMG_WDMA_CAP = 0x23,
    ISP_CMD_SEND_FRAME = 0x24,
    ISP_CMD_SEND_FRAME_TX = 0x25,
    ISP_CMD_PIPE_ATTR_SET = 0x26,
    ISP_CMD_PIPE_ATTR_GET = 0x27,
    ISP_CMD_DEV_ATTR_SET = 0x28,
    ISP_CMD_DEV_ATTR_GET = 0x29,
    ISP_CMD_CHN_ATTR_SET = 0x2A,
    ISP_CMD_CHN_ATTR_UPDATE = 0x2B,
    ISP_CMD_VOUT_DEV_ATTR_SET = 0x2C,
    ISP_CMD_SYNC_CFG_BUF_SET = 0x2D,
    ISP_CMD_LOG_LEVEL_SET = 0x2E,
    ISP_CMD_LOG_TARGET_SET = 0x2F,
    ISP_CMD_RUN_MODE_SET = 0x30,
    ISP_CMD_PIPE_SOURCE_SET = 0x31,
    ISP_CMD_VIN_PROC_BUF_SET = 0x32,
    ISP_CMD_DAYNIGHT_MODE_SET = 0x33,
    ISP_CMD_SNS_MCLK_SET = 0x34,
    ISP_CMD_DEV_BIND_PIPE_SET = 0x35,
    ISP_CMD_FIFO_DEPTH_SET = 0x36,
    ISP_CMD_FIFO_DEPTH_GET = 0x37,
    ISP_CMD_ENTER_SLEEP = 0x38,
    ISP_CMD_EXIT_SLEEP = 0x39,
    ISP_CMD_PRIV_POOL_SET = 0x3A,
};

#define ISP_IRQ_SRC_NUM 8      /* sources of the ISP device */
#define ISP_IRQ_LIST_NUM 14    /* callback lists: 8 ISP and 6 MIPI sources */

/* An interrupt event as read(2) hands it out: slot i carries source i. */
typedef struct {
    uint32_t timestamp;
    uint32_t pipe[ISP_IRQ_SRC_NUM];
    uint32_t chn[ISP_IRQ_SRC_NUM];
    uint32_t status[ISP_IRQ_SRC_NUM];
} uirq_event;                      /* 100 */

/* 0x05 and 0x06: the bits of a source the driver reports (mask) or no
 * longer reports (unmask). */
typedef struct {
    uint32_t src;
    uint32_t mask;
} isp_irq_mask_arg;                /* 8 */

/* 0x1F and 0x21: a wait for a pipe's IFE or ITP frame-done interrupt. The
 * pipe is part of the record: with two pipes running, each pipe's wait takes
 * only its own frame-done. */
typedef struct {
    uint32_t timeout_ms;
    uint32_t pipe;
} isp_wait_done_arg;               /* 8 */

/* 0x11 and 0x12: a frame pipeline, ten words and zeros. */
typedef struct {
    uint32_t w[10];
    uint32_t reserved[42];
} isp_frame_ppl_arg;               /* 208 */

/* 0x13 to 0x18 and 0x24: buffer and frame requests. */
typedef struct {
    uint32_t w0;   /* pipe or queue */
    uint32_t w1;   /* node kind (0x17, 0x24), else 0 */
    uint32_t w2;   /* flag (0x15), else 0 */
    uint32_t w3;   /* time-out in ms (0x15), else 0 */
    uint32_t src;  /* pipeline source; 0 for 0x18 */
    uint32_t blk;  /* block id (out for 0x13 and 0x15) */
} isp_buf_arg;                     /* 24 */

/* 0x1A: a statistics pool over the caller's contiguous buffer. */
typedef struct {
    uint32_t pipe;
    uint32_t kind;     /* 2 3A statistics, 3 RLTM histogram */
    uint64_t addr;     /* physical */
    uint32_t blk_size;
    uint32_t blk_cnt;
    uint32_t per_blk;  /* 3A: the pipe's channel count; RLTM: 1 */
    uint32_t pad;
} isp_stat_create_arg;             /* 32 */

/* 0x1B */
typedef struct {
    uint32_t pipe;
    uint32_t kind;
    uint64_t addr;
    uint32_t blk_size;
    uint32_t blk_cnt;
} isp_stat_destroy_arg;            /* 24 */

#define ISP_STAT_MAX_FRAMES 3
typedef struct {
    uint64_t addr;     /* out: the filled block */
    uint32_t w[6];
} isp_stat_entry;                  /* 32 */

/* 0x1C and 0x1D: one entry per HDR frame. */
typedef struct {
    uint32_t pipe;
    uint32_t timeout_ms;
    uint32_t kind;
    uint32_t w3, w4, w5;
    isp_stat_entry entry[ISP_STAT_MAX_FRAMES];
} isp_stat_get_arg;                /* 120 */

/* 0x19: an ITP work item. */
typedef struct {
    uint32_t zero;
    uint32_t pipe;
    uint32_t width;
    uint32_t height;
    uint32_t data_src;     /* 0: NPU output */
    uint32_t blk;
    uint32_t pipe2;
    uint32_t mask_rect[6]; /* PFR mask geometry */
    uint32_t mask_blk;
    uint32_t mask_present;
    uint32_t handshake;
    uint32_t reserved[4];
} isp_itp_task_arg;                /* 80 */

/* 0x1E */
typedef struct {
    uint32_t pipe;         /* low byte */
    uint32_t cfg[2];
} isp_3a_cfg_arg;                  /* 12 */

/* 0x20: device-state query (byte 3 the device, byte 1 zero). */
typedef struct {
    uint8_t status;
    uint8_t zero;
    uint8_t reserved;
    uint8_t dev;
    uint32_t state[3];
} isp_dev_state_arg;               /* 16 */

/* 0x22, 0x23: the SIF write-DMA capture record (raw dump and info dump);
 * the call writes the device into byte 1. */
typedef struct {
    uint8_t pipe;       /* the pipe bound to the device */
    uint8_t dev;
    uint8_t enable;     /* 1 start, 0 stop */
    uint8_t pad;
    uint32_t raw_bits;
    uint32_t sns_type;
    uint32_t width;
    uint32_t height;
    uint32_t dol_split;
    uint32_t pair;      /* two devices capture one HDR sensor */
    uint32_t sns_mode;  /* exposures */
} isp_wdma_cap_arg;                /* 32 */

/* 0x25 */
typedef struct {
    uint32_t pipe;
    uint32_t value;
    uint32_t blk;
} isp_send_tx_arg;                 /* 12 */

#define ISP_SNS_SYNC_LEN 848
/* 0x2D: sensor registers for the next frame boundary. */
typedef struct {
    uint32_t valid;
    uint32_t pipe;
    uint8_t regs[ISP_SNS_SYNC_LEN];
} isp_sync_cfg_arg;                /* 856 */

/* 0x30 */
typedef struct {
    uint16_t pipe;
    uint16_t zero;
    uint32_t mode;
} isp_run_mode_arg;                /* 8 */

/* 0x31 */
typedef struct {
    uint16_t pipe;
    uint16_t zero;
    uint32_t sel;
    uint32_t src;
} isp_pipe_source_arg;             /* 12 */

/* 0x32: the pipe's proc buffers. */
typedef struct {
    uint32_t pipe;
    uint32_t pad;
    uint64_t pdb_addr;
    uint64_t pipe_addr;
    uint64_t chn_addr;
} isp_proc_buf_arg;                /* 32 */

/* 0x2A, 0x2B: a channel attribute record as its sender built it: the
 * camera database's channel record (88 bytes, video input's channel
 * attributes) or the YUV scaler's channel record with its scaler and
 * write-DMA tables of every partition (2,200 bytes). The driver takes the
 * larger size; a shorter record is sent with zeros behind it. */
#define ISP_CHN_ATTR_RECORD_SIZE 2200u
typedef struct {
    uint8_t bytes[ISP_CHN_ATTR_RECORD_SIZE];
} isp_chn_attr_arg;                /* 2200 */

/* 0x33 */
typedef struct {
    uint16_t pipe;
    uint16_t chn;
    uint32_t mode;
} isp_daynight_arg;                /* 8 */

/* 0x34 */
typedef struct {
    uint32_t clk;
    uint32_t zero;
    uint32_t freq;     /* Hz */
} isp_mclk_arg;                    /* 12 */

/* 0x36, 0x37 */
typedef struct {
    uint32_t queue;
    uint32_t depth;    /* out for 0x37 */
    uint32_t flag;
} isp_fifo_depth_arg;              /* 12 */

/* 0x3A */
typedef struct {
    uint32_t pipe;     /* low byte */
    uint32_t pool;
} isp_priv_pool_arg;               /* 8 */

/* 0x0A, 0x0D, 0x0E */
typedef struct {
    uint32_t pipe;
    uint32_t chn;
} isp_pipe_chn_arg;                /* 8 */

/* 0x0B, 0x0C */
typedef struct {
    uint32_t pipe;
    uint32_t chn;
    uint32_t table;
} isp_vreg_inc_arg;                /* 12 */

/* Frame node: the metadata area of a frame's pool block. */
#define ISP_NODE_WIDTH_OFF 0
#define ISP_NODE_HEIGHT_OFF 4
#define ISP_NODE_STRIDE_OFF 8    /* YUV frames: u32 strides of the Y and UV planes */
#define ISP_NODE_FRAME_SIZE_OFF 16 /* YUV frames: u32 bytes of the frame */
#define ISP_NODE_PHYS_OFF 112
#define ISP_NODE_UV_PHYS_OFF 120 /* YUV frames: u64 address of the UV plane */
#define ISP_NODE_BLK_OFF 208
#define ISP_NODE_TIME_OFF 232   /* u64 time stamp, us */
#define ISP_NODE_SEQ_OFF 240    /* u64 sequence number */
#define ISP_NODE_RAW_OFF 2725   /* raw bits */
#define ISP_NODE_EXPO_OFF 2726  /* exposure index */
#define ISP_NODE_KIND_OFF 2727
#define ISP_NODE_SIZE 2728

/* The record size of each command number (0 where the caller's record is
 * passed through unread): what a driver copies in and out. */
static inline uint32_t isp_ioc_record_size(uint32_t nr)
{
    switch (nr) {
    case 0x01: case 0x03: case 0x04: case 0x0F: case 0x10: case 0x2E: case 0x2F: return 4;
    case 0x05: case 0x06: case 0x0A: case 0x0D: case 0x0E: case 0x1F: case 0x21: case 0x30: case 0x33: case 0x3A: return 8;
    case 0x07: case 0x08: return 3024;
    case 0x0B: case 0x0C: case 0x1E: case 0x25: case 0x31: case 0x34: case 0x36: case 0x37: return 12;
    case 0x11: case 0x12: return 208;
    case 0x13: case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x24: case 0x1B: return 24;
    case 0x19: return 80;
    case 0x1A: case 0x32: return 32;
    case 0x1C: case 0x1D: return 120;
    case 0x20: return 16;
    case 0x22: case 0x23: return 32;
    case 0x26: return 424;
    case 0x27: return 72;
    case 0x28: return 668;
    case 0x29: return 60;
    case 0x2A: case 0x2B: return ISP_CHN_ATTR_RECORD_SIZE;
    case 0x2C: return 36;
    case 0x2D: return 856;
    case 0x35: return 40;
    case 0x38: case 0x39: return 1;
    default: return 0; /* 0x09: the create request of the virtual registers */
    }
}

#ifdef __cplusplus
}

static_assert(sizeof(uirq_event) == 100 && offsetof(uirq_event, chn) == 36 && offsetof(uirq_event, status) == 68,
              "event record");
static_assert(sizeof(isp_irq_mask_arg) == 8, "mask record");
static_assert(sizeof(isp_frame_ppl_arg) == 208, "frame-pipeline record");
static_assert(sizeof(isp_buf_arg) == 24 && offsetof(isp_buf_arg, blk) == 20, "buffer record");
static_assert(sizeof(isp_stat_create_arg) == 32 && offsetof(isp_stat_create_arg, addr) == 8 &&
                  offsetof(isp_stat_create_arg, blk_size) == 16 && offsetof(isp_stat_create_arg, per_blk) == 24,
              "statistics create record");
static_assert(sizeof(isp_stat_destroy_arg) == 24, "statistics destroy record");
static_assert(sizeof(isp_stat_entry) == 32, "statistics entry");
static_assert(sizeof(isp_stat_get_arg) == 120 && offsetof(isp_stat_get_arg, entry) == 24,
              "statistics get record");
static_assert(sizeof(isp_itp_task_arg) == 80 && offsetof(isp_itp_task_arg, data_src) == 16, "ITP task record");
static_assert(sizeof(isp_3a_cfg_arg) == 12, "3A configuration record");
static_assert(sizeof(isp_dev_state_arg) == 16, "device state");
static_assert(sizeof(isp_wdma_cap_arg) == 32 && offsetof(isp_wdma_cap_arg, raw_bits) == 4 &&
                  offsetof(isp_wdma_cap_arg, width) == 12 && offsetof(isp_wdma_cap_arg, sns_mode) == 28,
              "capture record");
static_assert(sizeof(isp_send_tx_arg) == 12, "transmit record");
static_assert(sizeof(isp_sync_cfg_arg) == 856 && offsetof(isp_sync_cfg_arg, regs) == 8, "sync record");
static_assert(sizeof(isp_run_mode_arg) == 8 && sizeof(isp_pipe_source_arg) == 12, "run mode and source");
static_assert(sizeof(isp_proc_buf_arg) == 32 && offsetof(isp_proc_buf_arg, pdb_addr) == 8, "proc buffer record");
static_assert(sizeof(isp_chn_attr_arg) == 2200, "channel attribute record");
static_assert(sizeof(isp_daynight_arg) == 8 && sizeof(isp_mclk_arg) == 12, "day/night and clock");
static_assert(sizeof(isp_fifo_depth_arg) == 12 && sizeof(isp_priv_pool_arg) == 8, "FIFO and pool");
static_assert(sizeof(isp_pipe_chn_arg) == 8 && sizeof(isp_vreg_inc_arg) == 12, "virtual register records");
#endif

#endif /* KZ_ISP_IOCTL_H */
