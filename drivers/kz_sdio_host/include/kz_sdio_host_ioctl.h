/*
 * Requests of the SDIO host driver's device "/dev/sdio_host" (kz_sdio_host)
 * and of the companion chip's own SDIO device, shared by the driver and the
 * companion-link libraries. C and C++; the numbers are the same on every
 * target (read-write requests with a 4-byte size field).
 *
 * The argument is a user pointer to one 32-bit word (kz_sdio_word_t) for the
 * requests marked in or out; the others ignore it (pass null).
 */
#ifndef KZ_SDIO_HOST_IOCTL_H
#define KZ_SDIO_HOST_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
typedef __u32 kz_sdio_word_t;
#else
#include <stdint.h>
typedef uint32_t kz_sdio_word_t;
#endif

#define KZ_SDIO_HOST_NODE "/dev/sdio_host"

/* Type letter 'x', 4-byte argument, read-write: 0xc00478NN. */
#define KZ_SDIO_REQ(nr) (0xc0047800u | (unsigned)(nr))

#define ZUROZO_SDIO_INIT KZ_SDIO_REQ(0x02)      /* function initialisation */
#define ZUROZO_SYNC_DL KZ_SDIO_REQ(0x03)        /* wait up to 2000 ms for the function interrupt */
#define ZUROZO_POWER_EN KZ_SDIO_REQ(0x04)       /* no case: -22 */
#define ZUROZO_CLK19M2 KZ_SDIO_REQ(0x05)        /* in: 0 clock off, 1 on */
#define ZUROZO_RESET_ISP KZ_SDIO_REQ(0x06)      /* in: reset line level, 1 chip running */
#define ZUROZO_WAKEUP_ISP KZ_SDIO_REQ(0x07)     /* no case: -22 */
#define ZUROZO_REPORT_STAT KZ_SDIO_REQ(0x08)    /* out: bit 0 notify, bit 1 reset event */
#define ZUROZO_READ_WAIT KZ_SDIO_REQ(0x09)      /* wait up to the read-wait time-out */
#define ZUROZO_SLEEP_STATUS KZ_SDIO_REQ(0x0a)   /* no case: -22 */
#define ZUROZO_SDIO_CHECK KZ_SDIO_REQ(0x0b)     /* out: 1 while the function is bound */
#define ZUROZO_TIMEOUT_SET KZ_SDIO_REQ(0x0c)    /* out: the read-wait time-out (ms) */
#define ZUROZO_TURN_DEBUG KZ_SDIO_REQ(0x0d)     /* out: the debug word */
#define ZUROZO_ENABLE_SDIO_IO KZ_SDIO_REQ(0x0e) /* as ZUROZO_SDIO_INIT */
#define ZUROZO_CLEAR_GPIO_IRQ KZ_SDIO_REQ(0x0f) /* clears the notify and reset events */

/* Status bits of ZUROZO_REPORT_STAT. */
#define ZUROZO_STAT_NOTIFY 0x1u
#define ZUROZO_STAT_RESET 0x2u

/* The companion chip's SDIO device: raise the notify line (type letter 'w',
 * number 0x10, no argument). */
#define KZ_SDIO_SLAVE_GPIO_SET 0xc0047710u

/* Read-wait time-out of the driver, in ms (1000 ticks a second). */
#define ZUROZO_READ_WAIT_TIMEOUT 5000
/* The largest read or write count (the transfer buffer). */
#define ZUROZO_XFER_MAX 1048576

#ifdef __cplusplus
static_assert(sizeof(kz_sdio_word_t) == 4, "one 32-bit word");
static_assert(ZUROZO_READ_WAIT == 0xc0047809u && ZUROZO_CLEAR_GPIO_IRQ == 0xc004780fu, "request numbers");
#elif !defined(__KERNEL__)
_Static_assert(sizeof(kz_sdio_word_t) == 4, "one 32-bit word");
#endif

#endif /* KZ_SDIO_HOST_IOCTL_H */
