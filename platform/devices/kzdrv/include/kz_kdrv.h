/*
 * The user-space simulated board of the kernel drivers: loads the
 * user-space build of a driver (its module state and probe against the
 * board's platform devices) the first time one of its nodes is opened
 * through the device seam, or when asked, and unloads everything at exit.
 * Board facts come from the board state (kz_board.h):
 *   efuse.uid=<16 hex digits>  the chip identifier in the efuse controllers
 *   chip.bond=<number>         the bond-option register
 *   board.id=<character>       the board-id register's low byte
 *   adc.<channel>=<number>     an ADC channel's sample
 *   tmr64.hz=<number>          the 64-bit timer's clock (default 24000000)
 *   ddr.bits=<0 or 1>          the DDR configuration bit (default 1)
 * read at every load. Host only.
 *
 * Modules: kz_hwinfo ("/dev/kelzo_adc"), kz_sys ("/dev/sys",
 * "/dev/kz_devmap"), kz_mipi ("/dev/kz_mipi", the node the ISP library
 * opens) and kz_ives ("/dev/kz_ives").
 */
#ifndef KZ_KDRV_H
#define KZ_KDRV_H

#include "kz_root.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads driver module `name` (e.g. "kz_hwinfo"): 0 (also when loaded
 * already), or -1 for a module the board does not know. */
KZ_API int kz_kdrv_load(const char *name);
/* Unloads one module (0, or -1 when it is not loaded) or all of them. */
KZ_API int kz_kdrv_unload(const char *name);
KZ_API void kz_kdrv_unload_all(void);

/* The board's interrupt line numbers start here (a line of the board is
 * KZ_KDRV_IRQ_BASE + its number, as kz_osal_user_fire_irq takes it). */
#define KZ_KDRV_IRQ_BASE 100u
/* Fires MIPI line `line` (0..3 the receivers, 4 and 5 the transmitters)
 * with `status` in its interrupt status register; kz_mipi must be loaded
 * ("/dev/kz_mipi" opened once, or kz_kdrv_load).
 * A transmitter's interrupt reaches kz_isp_mipi_int_handler with source 12
 * or 14. 0, or -1 when no handler ran. */
KZ_API int kz_mipi_sim_raise(unsigned line, uint32_t status);
/* The interrupt mask register of transmitter source `src` (12 or 13), as
 * kz_mipi last wrote it: 0 with the value in *mask, or -1 for another
 * source. */
KZ_API int kz_mipi_sim_tx_mask(unsigned src, uint32_t *mask);

#ifdef __cplusplus
}
#endif

#endif /* KZ_KDRV_H */
