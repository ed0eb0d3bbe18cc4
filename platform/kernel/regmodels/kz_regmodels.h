/*
 * The simulated board's SoC register windows and the models of the
 * registers that do work, in plain C: built into the board module of the
 * virtual machine (kz_board) and into the user-space board (kz_osal_user),
 * so both see the same board.
 */
#ifndef KZ_REGMODELS_H
#define KZ_REGMODELS_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
typedef uint32_t kz_rm_u32;
typedef uint64_t kz_rm_u64;
#endif
#ifdef __KERNEL__
typedef u32 kz_rm_u32;
typedef u64 kz_rm_u64;
#endif

#include "kz_board_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The windows: fixed physical ranges backed by memory. */
struct kz_regwin {
    kz_rm_u32 phys;
    kz_rm_u32 size;
    void (*write)(struct kz_regwin *w, kz_rm_u32 off, kz_rm_u32 value);
    kz_rm_u32 (*read)(struct kz_regwin *w, kz_rm_u32 off);
    kz_rm_u32 *mem; /* size bytes, set by kz_regmodels_init */
};

/* The windows' memory is `mem` of `bytes` bytes (kz_regmodels_bytes()),
 * zeroed by the caller; sets the board's defaults. */
unsigned long kz_regmodels_bytes(void);
void kz_regmodels_init(void *mem);
/* The window holding [phys, phys + size), or null. */
struct kz_regwin *kz_regmodels_window(unsigned long phys, unsigned long size);
/* The window whose memory holds `addr`, and the offset there; null if none. */
struct kz_regwin *kz_regmodels_window_of(const volatile void *addr, kz_rm_u32 *off);
/* A mapping of [phys, phys + size): the window's memory, or null. */
void *kz_regmodels_map(unsigned long phys, unsigned long size);

kz_rm_u32 kz_regmodels_readl(const volatile void *addr);
void kz_regmodels_writel(kz_rm_u32 value, volatile void *addr);
/* The same by physical address (the test program's register access):
 * 0, or -1 when no window holds it. */
int kz_regmodels_read_phys(kz_rm_u32 phys, kz_rm_u32 *value);
int kz_regmodels_write_phys(kz_rm_u32 phys, kz_rm_u32 value);

/* A model's input (KZ_BOARD_IN_*): 0, or -1 for an unknown input or index. */
int kz_regmodels_set_input(kz_rm_u32 input, kz_rm_u32 index, kz_rm_u32 value);
/* The ADC sample of a channel. */
kz_rm_u32 kz_regmodels_adc(kz_rm_u32 channel);

/* The time the clock models run on: microseconds of a monotonic clock (the
 * platform clock in user space, the kernel's in the virtual machine). */
void kz_regmodels_set_clock(kz_rm_u64 (*now_us)(void));
/* Whether the RTC's alarm interrupt is raised now (the status looked at
 * against the current time): the board fires KZ_BOARD_RTC_IRQ on a rise. */
int kz_regmodels_rtc_irq(void);

/* The I/O expander's register file: a byte register read or written (the
 * input ports follow the output ports for output lines and the board's
 * levels for input lines). 0, or -1 for a register it does not have. */
int kz_regmodels_pcal_read(unsigned int reg, unsigned char *value);
int kz_regmodels_pcal_write(unsigned int reg, unsigned char value);
/* The expander's side of an I2C message to it: a write sets the register
 * pointer from its first byte and writes the rest from there on; a read
 * reads from the pointer on (the pointer moving on in both). */
void kz_regmodels_pcal_msg_write(const unsigned char *buf, unsigned int len);
void kz_regmodels_pcal_msg_read(unsigned char *buf, unsigned int len);
/* The 64-bit timer counts at kz_regmodels_tmr64_hz() from the time the
 * board's clock gives; without a clock it reads 0. */
kz_rm_u32 kz_regmodels_tmr64_hz(void);
kz_rm_u64 kz_regmodels_tmr64_count(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_REGMODELS_H */
