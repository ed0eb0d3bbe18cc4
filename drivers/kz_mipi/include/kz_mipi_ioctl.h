/*
 * Commands of the MIPI receiver device "/dev/kz_mipi" shared by the kernel
 * driver and the ISP library: masking and unmasking the interrupt sources
 * of the receivers and transmitters. Plain C with fixed-width types, the
 * same on every target.
 *
 * Sources 8 to 13: the receivers 8 to 11, transmitter 0 source 12 and
 * transmitter 1 source 13. A non-zero result of either command is an error.
 */
#ifndef KZ_MIPI_IOCTL_H
#define KZ_MIPI_IOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIPI_IRQ_SRC_FIRST 8
#define MIPI_IRQ_SRC_LAST  13
#define MIPI_IRQ_SRC_TX0   12
#define MIPI_IRQ_SRC_TX1   13

/* Type 'o', read-write, size field 4. */
#define MIPI_IRQ_CMD_MASK_IRQ   0xC0046F00u
#define MIPI_IRQ_CMD_UNMASK_IRQ 0xC0046F01u

struct mipi_irq_arg {
    uint32_t src;  /* 8 to 13 */
    uint32_t mask;
};

#ifdef __cplusplus
}
static_assert(sizeof(mipi_irq_arg) == 8, "MIPI mask record");
#else
_Static_assert(sizeof(struct mipi_irq_arg) == 8, "MIPI mask record");
#endif

#endif /* KZ_MIPI_IOCTL_H */
