/*
 * The hardware layer: the three devices ("/dev/mem", "/dev/kz_velarn",
 * "/dev/kz_mipi"), the five register windows with their accessors, the ISP
 * reset and sensor clocks, the interrupt commands, the real-time interrupt
 * dispatch thread "EventTask" with its fourteen callback lists, and the
 * ISP_SYS_* wrappers of the ISP device's commands. Every name has C linkage.
 */
#ifndef KZ_ISP_HAL_H
#define KZ_ISP_HAL_H

#include <pthread.h>
#include <stdint.h>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_vreg.h"
#include "kz_mipi_ioctl.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- register windows ------------------------------------------------- */

#define ISP_REG_BASE        0x02400000u
#define ISP_REG_LEN         0x230000u
#define CHIP_TOP_REG_BASE   0x02220000u
#define CHIP_TOP_REG_LEN    0xFFFFu
#define GPIO_REG_BASE       0x10010000u
#define GPIO_REG_LEN        0x1FFFu
#define PINCTL_REG_BASE     0x049BA000u
#define PINCTL_REG_LEN      0x1FFFu
#define ISP_GLB_REG_BASE    0x02500000u
#define ISP_GLB_REG_LEN     0x7FFFFu

#define ISP_SNS_CLK_GATE_REG 0x100004u /* ISP window: bits 4..7 */
#define CHIP_TOP_ISP_RST_A   0x174u
#define CHIP_TOP_ISP_RST_B   0x170u
#define IFE_TOP_AXI_STOP_REG 0x70u
#define IFE_TOP_AXI_IDLE_REG 0x74u
#define IFE_TOP_DBG_BUS_REG  0xBCu
#define PINCTL_I2C_SEL_REG   0x140u

/* Interrupt callback: (pipe, event kind, status word, context). */
typedef int32_t (*isp_irq_cb)(uint32_t pipe, uint32_t kind, uint32_t status, void *ctx);

typedef struct irq_proc {
    struct irq_proc *next;
    struct irq_proc *prev;
    uint8_t pipe;
    uint32_t mask;
    void *ctx;
    isp_irq_cb cb;
} irq_proc;

typedef struct {
    int mem_fd;
    int isp_fd;
    int mipi_fd;
    volatile uint32_t *isp_base;
    volatile uint32_t *top_base;
    volatile uint32_t *gpio_base;
    volatile uint32_t *pinctl_base;
    volatile uint32_t *glb_base;
    pthread_t thread;
    int thread_valid;
    volatile uint32_t stop;
    irq_proc *lists[ISP_IRQ_LIST_NUM];
    pthread_mutex_t lock;
} hal_io_ctx;

/* The process's hardware-access state. */
hal_io_ctx *kz_hal_io_ctx(void);

/* One word of a register window. The device changes its registers while
 * the library runs, so a window word is read and written whole, as one
 * access the compiler neither splits, merges nor drops (a relaxed atomic
 * word: a plain load or store on the device). */
static inline uint32_t kz_reg_load(const volatile uint32_t *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
static inline void kz_reg_store(volatile uint32_t *w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_RELAXED); }

/* ---- firmware context ------------------------------------------------- */

/* The firmware context of the public interface begins with its state
 * machine "isp_fw_fsm"; the interrupt thread reads only that. */
typedef struct IspFwCtx IspFwCtx;
typedef struct {
    IspFsm *isp_fw_fsm;
} IspFwCtxHead;

KZ_API IspFwCtx *kz_isp_fw_ctx_get(void);
KZ_API void kz_isp_fw_ctx_set(IspFwCtx *ctx);

/* ---- life cycle ------------------------------------------------------- */

KZ_API int32_t __io_open(void);
KZ_API void __drv_deinit(void);
KZ_API int32_t HAL_init(void);
KZ_API int32_t HAL_deinit(void);
KZ_API int32_t HAL_wakeup_init(void);

/* ---- interrupts ------------------------------------------------------- */

KZ_API int32_t sys_isp_irq_init(int fd);
KZ_API int32_t sys_isp_irq_enable(int fd);
KZ_API int32_t sys_isp_irq_disable(int fd);
KZ_API int32_t sys_isp_irq_unregister(int fd);
KZ_API int32_t sys_isp_irq_mask(int fd, const isp_irq_mask_arg *rec, uint32_t count);
KZ_API int32_t sys_isp_irq_unmask(int fd, const isp_irq_mask_arg *rec, uint32_t count);
KZ_API int32_t sys_mipi_irq_mask(int fd, const isp_irq_mask_arg *rec, uint32_t count);
KZ_API int32_t sys_mipi_irq_unmask(int fd, const isp_irq_mask_arg *rec, uint32_t count);
/* 1 and the record when readable, -2 on time-out, -1 on failure. */
KZ_API int32_t sys_isp_irq_wait(int fd, uirq_event *rec, int32_t timeout_ms);
/* One event through the callback lists (what the event thread does with
 * each record it reads). */
KZ_API void __INT_query(hal_io_ctx *ctx, uirq_event *ev);

KZ_API int32_t HAL_register_ISP_INT_callback(uint32_t pipe, uint32_t src, uint32_t mask, isp_irq_cb cb, void *ctx);
KZ_API int32_t HAL_unregister_ISP_INT_callback(uint32_t pipe, uint32_t src, uint32_t mask);

/* ---- clocks and reset ------------------------------------------------- */

KZ_API int32_t HAL_isp_sns_clk_enable(uint32_t clk, uint32_t enable);
KZ_API int32_t HAL_isp_sns_clk_switch(uint32_t clk, uint32_t freq);
KZ_API int32_t HAL_isp_reset_pulse(void);
KZ_API int32_t isp_fw_sys_reset(void);
/* 0 once the IFE top reads idle; 0x80010127 after 25 polls 200 us apart. */
KZ_API int32_t isp_sys_wait_axi_idle(void);
KZ_API uint32_t isp_sys_get_axi_status(void);
/* True when the DDR configuration reports a value other than 1. */
KZ_API int32_t kz_isp_ddr_bits_check(void);

/* ---- registers -------------------------------------------------------- */

KZ_API void *REG_IO_MMAP(uint64_t phys, uint32_t len);
KZ_API void REG_IO_UNMAP(void *addr, uint32_t len);
KZ_API int32_t REG_IO_WRITE32(uint32_t off, uint32_t value);
KZ_API int32_t REG_IO_WRITE32_BY_CPU(uint32_t off, uint32_t value);
KZ_API int32_t IFE_REG_IO_WRITE32(uint32_t off, uint32_t value);
KZ_API uint32_t REG_IO_READ32(uint32_t off);
KZ_API int32_t REG_GBL_WRITE32(uint32_t off, uint32_t value);
KZ_API uint32_t REG_GBL_READ32(uint32_t off);
/* A read-modify-write of a window word: the bits of `mask` take those of
 * `value`, the others keep theirs. The pipes and capture devices start on
 * threads of their own and share words (the sensor clock gates, the sensor
 * interface's port and capture bits, the DVP and BT enables): the updates
 * of every thread go one at a time, so none writes back a word it read
 * before another's update. 0, or -1 as the writes refuse. */
KZ_API int32_t REG_IO_UPDATE32(uint32_t off, uint32_t mask, uint32_t value);
KZ_API int32_t REG_GBL_UPDATE32(uint32_t off, uint32_t mask, uint32_t value);
/* A tile of the back end: {partition, slice}. */
typedef struct {
    uint16_t partition;
    uint16_t slice;
} IspTileIdx;

/* The virtual register front doors: the alignment (and, for the writes,
 * the descriptor) check, then the virtual register layer below; they
 * return its result. */
KZ_API int32_t IFE_VREG_IO_WRITE32(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t value);
KZ_API int32_t ITP_VREG_IO_WRITE32(uint32_t pipe, IspTileIdx tile, uint32_t off, uint32_t value);
KZ_API uint32_t IFE_VREG_IO_READ32(uint32_t pipe, uint32_t chn, uint32_t off);
KZ_API uint32_t ITP_VREG_IO_READ32(uint32_t pipe, IspTileIdx tile, uint32_t off);

/* ---- virtual register command buffers --------------------------------- */

/* The module table (command 0x07) and the eight pipe contexts. */
KZ_API int32_t VREG_IO_INIT(void);
KZ_API int32_t VREG_IO_DEINIT(void);
KZ_API const VregModTable *VREG_IO_MOD_TABLE(void);
/* Creates and maps the pipe's context (its instruction record must
 * exist): 0, 5 for a pipe above 7, 0x80010181 for a pipe that has one. */
KZ_API int32_t VREG_IO_CREATE(uint32_t pipe, uint32_t chn_num);
KZ_API int32_t VREG_IO_DESTORY(uint32_t pipe, uint32_t chn_num);
/* The mapped context of a pipe, or null. */
KZ_API uint32_t *VREG_IO_PIPE_CTX(uint32_t pipe);
KZ_API int32_t VREG_IO_PIPE_IFE_INIT_FINISH(uint32_t pipe, uint32_t chn_num);
KZ_API int32_t _IFE_VREG_IO_PIPE_INIT(uint32_t pipe, uint32_t chn);
KZ_API int32_t _IFE_VREG_IO_PIPE_INIT_CHNS(uint32_t pipe, uint32_t chn_num);
KZ_API int32_t VREG_IO_PIPE_ITP_INIT_FINISH(uint32_t pipe);
KZ_API int32_t VREG_IO_PIPE_IFE_DEINIT(uint32_t pipe, uint32_t chn_num);
KZ_API int32_t VREG_IO_PIPE_ITP_DEINIT(uint32_t pipe);
/* One initial write {offset, value} into a command sequence and its map. */
KZ_API int32_t VREG_IO_WRITE32_CMD_BUF_INIT(void *cmd_seq, void *addr_map, const VregModDesc *mod,
                                            const VregIncEntry *reg);
KZ_API int32_t ISP_IFE_VREG_IO_WRITE32(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t value);
KZ_API uint32_t ISP_IFE_VREG_IO_READ32(uint32_t pipe, uint32_t chn, uint32_t off);
KZ_API int32_t ISP_ITP_VREG_IO_WRITE32(uint32_t pipe, const IspTileIdx *tile, uint32_t off, uint32_t value);
KZ_API uint32_t ISP_ITP_VREG_IO_READ32(uint32_t pipe, const IspTileIdx *tile, uint32_t off);
/* Hand the filled increment tables of a channel (of the ITP) over. */
KZ_API int32_t IFE_VREG_IO_INC_REG_USER_CFG(uint32_t pipe, uint32_t chn);
KZ_API int32_t ITP_VREG_IO_INC_REG_USER_CFG(uint32_t pipe);

/* ---- ISP device commands ---------------------------------------------- */

KZ_API int32_t ISP_SYS_SIF_DISPATCHER_CREATE(uint32_t id);
KZ_API int32_t ISP_SYS_SIF_DISPATCHER_DESTORY(uint32_t id);
KZ_API int32_t ISP_SYS_IFE2NPU_DISPATCHER_CREATE(uint32_t pipe);
KZ_API int32_t ISP_SYS_IFE2NPU_DISPATCHER_DESTORY(uint32_t pipe);
KZ_API int32_t ISP_SYS_NPU2ITP_DISPATCHER_CREATE(uint32_t pipe);
KZ_API int32_t ISP_SYS_NPU2ITP_DISPATCHER_DESTORY(uint32_t pipe);
KZ_API int32_t ISP_SYS_ITP_DISPATCHER_CREATE(uint32_t pipe);
KZ_API int32_t ISP_SYS_ITP_DISPATCHER_DESTORY(uint32_t pipe);
/* The frame node (metadata area) of a free block, or null. */
KZ_API void *ISP_SYS_BUF_GET(uint32_t pipe, uint32_t src);
KZ_API int32_t ISP_SYS_BUF_RELEASE(uint32_t pipe, uint32_t src, const void *node);
/* (pipe or queue, source, frame node out, time-out in ms, flag) */
KZ_API int32_t ISP_SYS_FRAME_GET(uint32_t queue, uint32_t src, void **node, uint32_t timeout_ms, uint32_t flag);
KZ_API int32_t ISP_SYS_FRAME_RELEASE(uint32_t queue, uint32_t src, const void *node);
KZ_API int32_t ISP_SYS_FRAME_SEND(uint32_t pipe, uint32_t src, const void *node);
KZ_API int32_t ISP_SYS_SEND_FRAME(uint32_t pipe, uint32_t src, const void *node);
KZ_API int32_t ISP_SYS_SEND_FRAME_TX(uint32_t pipe, const void *node, uint32_t value);
KZ_API int32_t ISP_SYS_NPU_FRAME_DISPATCH(uint32_t pipe, const void *node);
KZ_API int32_t ISP_SYS_ADD_ITP_TASK(const isp_itp_task_arg *task);
KZ_API int32_t ISP_SYS_3A_STATS_CREATE(uint32_t pipe, const isp_stat_create_arg *rec);
KZ_API int32_t ISP_SYS_RLTM_HIST_BUF_CREAT(const isp_stat_create_arg *rec);
KZ_API int32_t ISP_SYS_3A_STATS_DESTORY(uint32_t pipe, uint32_t kind, uint32_t addr_lo, uint32_t addr_hi);
KZ_API int32_t ISP_SYS_RLTM_HIST_BUF_DESTROY(const isp_stat_create_arg *rec);
/* 0 a block handed over, 1 time-out, -1 failure. */
KZ_API int32_t ISP_SYS_3A_STATS_GET(uint32_t unused, isp_stat_get_arg *rec);
KZ_API int32_t ISP_SYS_3A_STATS_RELEASE(uint32_t unused, const isp_stat_get_arg *rec);
KZ_API int32_t ISP_SYS_RLTM_HIST_BUF_GET(uint32_t pipe, isp_stat_get_arg *rec);
KZ_API int32_t ISP_SYS_RLTM_HIST_BUF_RELEASE(uint32_t pipe, const isp_stat_get_arg *rec);
/* cfg: {pipe, two configuration words} */
KZ_API int32_t ISP_SYS_3A_STATS_CONFIG(uint32_t pipe, const uint32_t cfg[3]);
/* Wait for the pipe's own IFE or ITP frame-done (the record carries the pipe
 * beside the time-out): 0 frame done, 1 time-out, -1 failure. */
KZ_API int32_t ISP_SYS_WAIT_IFE_DONE(uint32_t pipe, uint32_t timeout_ms);
KZ_API int32_t ISP_SYS_WAIT_ITP_DONE(uint32_t pipe, uint32_t timeout_ms);
KZ_API int32_t ISP_SYS_DEV_STATUE_QUEUE(uint32_t dev, isp_dev_state_arg *rec);
/* The device goes into byte 1 of the capture record. */
KZ_API int32_t ISP_IO_SIF_IMG_WDMA_CAP(uint32_t dev, isp_wdma_cap_arg *rec);
KZ_API int32_t ISP_IO_SIF_NON_IMG_WDMA_CAP(uint32_t dev, isp_wdma_cap_arg *rec);
KZ_API int32_t ISP_SYS_PIPE_ATTR_SET(uint32_t pipe, const isp_pipe_pdb_t *rec);
KZ_API int32_t ISP_SYS_DEV_ATTR_SET(uint32_t pipe, const isp_dev_pdb_t *rec);
/* The channel attribute commands carry the record of either sender whole:
 * the camera database's channel record (isp_chn_pdb_t) or the YUV scaler's
 * (IspSclChnRecord); `size` is the record's, 1 to ISP_CHN_ATTR_RECORD_SIZE
 * (another size: 0x8001010A and nothing sent). */
KZ_API int32_t ISP_SYS_CHN_ATTR_SET(uint32_t pipe, const void *rec, uint32_t size);
KZ_API int32_t ISP_SYS_CHN_ATTR_UPDATE(uint32_t pipe, const void *rec, uint32_t size);
KZ_API int32_t ISP_SYS_VOUT_DEV_ATTR_SET(uint32_t pipe, const isp_vout_pdb_t *rec);
/* Sends valid = 1 and the pipe whatever the caller's first two words. */
KZ_API int32_t ISP_SYS_SYNC_CFG_BUF_SET(uint32_t pipe, const isp_sync_cfg_arg *rec);
KZ_API int32_t ISP_SYS_LOG_LEVEL_SET(uint32_t level);
KZ_API int32_t ISP_SYS_LOG_TARGET_SET(uint32_t target);
KZ_API int32_t ISP_SYS_RUN_MODE_SET(uint32_t pipe, uint32_t mode);
KZ_API int32_t ISP_SYS_PIPE_SOURCE_SET(uint32_t pipe, uint32_t sel, uint32_t src);
KZ_API int32_t ISP_SYS_VIN_PROC_BUF_SET(uint32_t pipe, const isp_proc_buf_arg *rec);
KZ_API int32_t ISP_SYS_DAYNIGHT_MODE_SET(uint32_t pipe, uint32_t chn, uint32_t mode);
KZ_API int32_t ISP_SYS_SNS_MCLK_SET(uint32_t clk, uint32_t freq);
KZ_API int32_t ISP_SYS_DEV_BIND_PIPE_SET(const isp_dev_bind_pdb_t *rec);
KZ_API int32_t ISP_SYS_DUMP_ATTR_SET(const isp_fifo_depth_arg *rec);
KZ_API int32_t ISP_SYS_ENTER_SLEEP(uint8_t value);
KZ_API int32_t ISP_SYS_EXIT_SLEEP(uint8_t pipe);
KZ_API int32_t ISP_SYS_PRIV_POOL_SET(uint32_t pipe, uint32_t pool);
KZ_API int32_t ISP_SYS_I2C_PAD_SEL_SET(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_HAL_H */
