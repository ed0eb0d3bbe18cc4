/* The DDR retention routine and its end marker, with only the types they
 * need (the routine's file is compiled freestanding). */
#ifndef KZ_DDR_ROUTINE_H
#define KZ_DDR_ROUTINE_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
typedef uint32_t u32;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* On-chip RAM words the routine reads and writes. */
#define DDR_SAVE_PI 0x6000u
#define DDR_SAVE_CTL 0x5000u
#define DDR_SLOT_WORD_A 0xAFF0u
#define DDR_SLOT_WORD_B 0xAFF4u

/* The routine, in its own section; the marker after it bounds its code. */
void ddr_power_handle(u32 enter);
void ddr_power_handle_end(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_DDR_ROUTINE_H */
