/*
 * The DMA copy device "/dev/axi_dma_hal": its commands and records (C and
 * C++, kernel and user space; the same layout on ARMv7 and x86-64).
 */
#ifndef KZ_DMA_HAL_IOCTL_H
#define KZ_DMA_HAL_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/ioctl.h>
typedef __u32 kz_dma_u32;
typedef __u64 kz_dma_u64;
#else
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
typedef uint32_t kz_dma_u32;
typedef uint64_t kz_dma_u64;
#endif

/* The list of a submit: the user address of its item array (the low 32
 * bits are used) and the item count. */
struct dma_hal_xfer_list {
    kz_dma_u64 items;
    kz_dma_u32 count;
    kz_dma_u32 reserved;
};

/* One copy: bus addresses and length (the low 32 bits of each are used). */
struct dma_hal_xfer_item {
    kz_dma_u64 src;
    kz_dma_u64 dst;
    kz_dma_u64 len;
};

/* Take a statistics slot and the shared channel (argument not used). */
#define DMA_HAL_CMD_GET_CHN 0xC0048801u
/* Prepare and submit a list (struct dma_hal_xfer_list). */
#define DMA_HAL_CMD_SUBMIT_LIST 0xC0108802u
/* Run the submitted list (argument not used). */
#define DMA_HAL_CMD_START 0xC0048803u

#ifdef __cplusplus
#define KZ_DMA_ASSERT static_assert
#else
#define KZ_DMA_ASSERT _Static_assert
#endif
KZ_DMA_ASSERT(sizeof(struct dma_hal_xfer_list) == 16, "list record");
KZ_DMA_ASSERT(offsetof(struct dma_hal_xfer_list, items) == 0, "list record");
KZ_DMA_ASSERT(offsetof(struct dma_hal_xfer_list, count) == 8, "list record");
KZ_DMA_ASSERT(offsetof(struct dma_hal_xfer_list, reserved) == 12, "list record");
KZ_DMA_ASSERT(sizeof(struct dma_hal_xfer_item) == 24, "item record");
KZ_DMA_ASSERT(offsetof(struct dma_hal_xfer_item, src) == 0, "item record");
KZ_DMA_ASSERT(offsetof(struct dma_hal_xfer_item, dst) == 8, "item record");
KZ_DMA_ASSERT(offsetof(struct dma_hal_xfer_item, len) == 16, "item record");
KZ_DMA_ASSERT(_IOWR(0x88, 1, kz_dma_u32) == DMA_HAL_CMD_GET_CHN, "get channel");
KZ_DMA_ASSERT(_IOWR(0x88, 2, struct dma_hal_xfer_list) == DMA_HAL_CMD_SUBMIT_LIST, "submit");
KZ_DMA_ASSERT(_IOWR(0x88, 3, kz_dma_u32) == DMA_HAL_CMD_START, "start");
#undef KZ_DMA_ASSERT

#endif /* KZ_DMA_HAL_IOCTL_H */
