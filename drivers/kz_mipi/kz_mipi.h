/* The MIPI interrupt driver's logic, as its kernel glue and the user-space
 * board reach it. */
#ifndef KZ_MIPI_DRV_H
#define KZ_MIPI_DRV_H

#include "kz_kapi.h"
#include "kz_mipi_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_MIPI_NAME "kz_mipi"
#define KZ_MIPI_COMPATIBLE "kelzo,mipi"
#define KZ_MIPI_VERSION "V1.2.24"
#define KZ_MIPI_REG_BASE 0x2600000u
#define KZ_MIPI_REG_SIZE 0x2210001u
#define KZ_MIPI_IRQS 6 /* resources 0..3: RX 0..3, 4 and 5: TX 0 and 1 */

/* Register blocks and registers, offsets from the window. */
#define KZ_MIPI_RX_BLOCK(n) ((n) * 0x2000u)
#define KZ_MIPI_TX_BLOCK(i) (0x1E60000u + (i) * 0x10000u)
#define KZ_MIPI_RX_MONITOR_STATE 0x18u
#define KZ_MIPI_RX_MONITOR_MASK 0x1cu
#define KZ_MIPI_RX_INFO_STATE 0x20u
#define KZ_MIPI_RX_INFO_MASK 0x24u
#define KZ_MIPI_RX_INT_STATUS 0x28u
#define KZ_MIPI_RX_STATUS_MASK 0x2cu
#define KZ_MIPI_RX_DPHY_STATE 0x4cu
#define KZ_MIPI_RX_DPHY_MASK 0x50u
#define KZ_MIPI_TX_INT_STATUS 0x08u
#define KZ_MIPI_TX_INT_MASK 0x0cu
/* Repeats of one receive status are logged once in this many interrupts. */
#define KZ_MIPI_RX_LOG_EVERY 40000u

void kz_mipi_load(void);
int kz_mipi_device_init(struct platform_device *pdev);
int kz_mipi_device_exit(struct platform_device *pdev);

/* The file operations' ioctl (the fuzz target drives it). */
long kz_mipi_ioctl(struct file *file, unsigned int cmd, unsigned long arg);

extern const struct kz_kapi_driver kz_mipi_driver_logic;

#ifdef __cplusplus
}
#endif

#endif /* KZ_MIPI_DRV_H */
