/* The DMA copy driver's logic, as its kernel glue and the user-space board
 * reach it. */
#ifndef KZ_DMA_HAL_H
#define KZ_DMA_HAL_H

#include "kz_kapi.h"
#include "kz_dma_hal_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_DMA_HAL_NAME "kz_dma_hal"
#define KZ_DMA_HAL_COMPATIBLE "kelzo,axi-dma-hal-1.01a"
#define KZ_DMA_HAL_PROC "kz_proc/sys_dma"
/* Shortest seconds of a slot that has no sample yet. */
#define DMA_STAT_NO_SAMPLE 2147483647

/* A statistics slot. */
struct dma_chn_stat {
    s32 max_sec;
    s32 max_usec;
    s32 total_sec;
    s32 total_usec;
    s32 min_sec;
    s32 min_usec;
    u64 count;
    u32 busy;
};

/* The device-wide record. */
struct glb_dma_info {
    struct dma_chan *chan;
    kz_kapi_sema_t mutex; /* the transfer lock */
    struct dma_chn_stat *stat;
    u32 chn_num;
    u32 user_cnt;
    kz_kapi_spinlock_t lock;
    int proc_made;
};

/* Per-open states. */
#define DMA_DEV_OPENED 0
#define DMA_DEV_SLOT 1
#define DMA_DEV_SUBMITTED 2
#define DMA_DEV_STARTED 3

/* The per-open record. */
struct dma_dev {
    struct dma_chan *chan;
    s32 start_sec;
    s32 start_usec;
    kz_kapi_wait_t event_wait;
    int state;
    int done;
    u32 pending;
    u32 slot;
    u32 submitted; /* descriptors of the current submission */
};

extern struct glb_dma_info glb_dma_info;

void kz_dma_hal_load(void);
int axi_dma_hal_probe(struct platform_device *pdev);
int axi_dma_hal_remove(struct platform_device *pdev);
void dma_callback_func(void *param);
/* Whether the transfer lock is free now (taken and given back at once). */
int kz_dma_hal_lock_free(void);

int axi_dma_hal_open(struct inode *inode, struct file *file);
int axi_dma_hal_release(struct inode *inode, struct file *file);
long axi_dma_hal_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
__poll_t axi_dma_hal_poll(struct file *file, poll_table *wait);

extern const struct kz_kapi_driver kz_dma_hal_driver;

#ifdef __cplusplus
}
#endif

#endif /* KZ_DMA_HAL_H */
