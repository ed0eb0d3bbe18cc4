/*
 * The SDIO simulator: the companion chip on the SDIO bus of the host.
 *
 * Two halves meet over one Unix sequenced-packet socket under the root,
 * "<root>/.host/sdio.sock":
 *  - the host half runs in the host process behind the user-space build of
 *    kz_sdio_host: the driver's SDIO, GPIO and character-device calls land
 *    in a bus model here, "/dev/sdio_host" is served on the device seam (the
 *    driver loads at its first open) with the MMC host's rescan node
 *    "/sys/class/mmc_host/mmc1/device/kelzo_rescan" and the wake node
 *    "/sys/kernel/debug/kelzo_wakeup";
 *  - the chip half (kz_sdio_chip_*) runs in the companion-chip process (or
 *    a thread of a test), which listens; the host half connects when the
 *    driver loads and at every rescan while not connected. One host at a
 *    time.
 *
 * Bus rules: a host write of n bytes is one block delivered to the chip,
 * which holds one unread block (a further write while it is held fails with
 * -EIO); the chip presents a reply block, which stays presented until the
 * next host write; a host read of n bytes returns the first n bytes of it
 * (zeros past its end) and waits for a reply after the last write up to
 * 100 ms of platform time (-110). With the board state key sdio.rate (bytes
 * per second) each transfer takes bytes / rate seconds of platform time.
 * The rescan node takes raw bytes: 1 rescans (binds the function when a chip
 * is connected, the reset line is high and the 19.2 MHz clock is on, unbinds
 * it otherwise), 2 to 5 are recorded ("board: sdio rescan 3"), 4 and 5 set
 * the SDIO clock. The wake node hands its byte to the chip.
 */
#ifndef KZ_SDIO_SIM_H
#define KZ_SDIO_SIM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lines of the companion chip on the board's GPIO chip (the numbers in
 * the sdio_host device's properties). */
#define KZ_SDIO_SIM_GPIO_NOTIFY 40u
#define KZ_SDIO_SIM_GPIO_RESET 41u
#define KZ_SDIO_SIM_GPIO_RESET_OUT 42u
/* The clock gate register of the chip (0x130 on, 0x30 off). */
#define KZ_SDIO_SIM_CLK_REG 0x022202A4u
/* The bus time-out of a read that waits for a reply, in ms. */
#define KZ_SDIO_SIM_BUS_TIMEOUT_MS 100

/* ---- chip half --------------------------------------------------------- */

typedef struct kz_sdio_chip kz_sdio_chip;

/* Reply flags: ask for the function interrupt when the reply is presented,
 * and after each host read of it. */
#define KZ_SDIO_CHIP_IRQ_ON_REPLY 1u
#define KZ_SDIO_CHIP_IRQ_ON_READ 2u

/* Listens on "<root>/.host/sdio.sock" (an older socket file is replaced);
 * null with a message on standard error when the path would not fit a
 * socket address or the socket cannot be made. */
KZ_API kz_sdio_chip *kz_sdio_chip_listen(void);
KZ_API void kz_sdio_chip_close(kz_sdio_chip *chip);
/* 1 while a host is connected. */
KZ_API int kz_sdio_chip_connected(kz_sdio_chip *chip);
/* Waits up to timeout_ms (real time; -1 for ever) for the next block from
 * the host and takes it (the host may write the next one): its length
 * (copied up to n bytes), or -1 on time-out or when the chip is closed. A
 * chip held in reset (its reset line low) takes nothing. */
KZ_API ssize_t kz_sdio_chip_read(kz_sdio_chip *chip, void *buf, size_t n, int timeout_ms);
/* Presents a reply block (flags above): 0, or -1 with no host. */
KZ_API int kz_sdio_chip_reply(kz_sdio_chip *chip, const void *buf, size_t n, unsigned flags);
/* Raises the function interrupt (register 0x08 then reads `value`). */
KZ_API int kz_sdio_chip_irq(kz_sdio_chip *chip, uint8_t value);
/* A rising edge of the notify line and of the reset-out line. */
KZ_API int kz_sdio_chip_notify(kz_sdio_chip *chip);
KZ_API int kz_sdio_chip_panic(kz_sdio_chip *chip);
/* What the host last sent: the reset line level (1 before any), the clock
 * register, the wake bytes received so far. */
KZ_API int kz_sdio_chip_reset_level(kz_sdio_chip *chip);
/* How often the host has pulled the reset line low, and how many host
 * connections were taken, so far: a chip program that polls misses no short
 * reset and no new host (whose connection drops what was presented). */
KZ_API unsigned kz_sdio_chip_resets(kz_sdio_chip *chip);
KZ_API unsigned kz_sdio_chip_hosts(kz_sdio_chip *chip);
KZ_API uint32_t kz_sdio_chip_clock(kz_sdio_chip *chip);
KZ_API unsigned kz_sdio_chip_wakes(kz_sdio_chip *chip);
/* The chip's own SDIO device at `path` on the device seam of this process:
 * a blocking read returns one block from the host, a write presents one
 * reply (asking for both interrupts), request 0xc0047710 raises notify,
 * anything else fails with -22. 0, or -1. */
KZ_API int kz_sdio_chip_slave_node(kz_sdio_chip *chip, const char *path);

/* ---- host half: controls for tests and tools (host only) ------------------ */

/* Loads the user-space kz_sdio_host against the board's sdio_host device
 * (as the first open of "/dev/sdio_host" does) and unloads it: 0, or the
 * probe's failure. */
KZ_API int kz_sdio_sim_load(void);
KZ_API void kz_sdio_sim_unload(void);
/* Leaves a property of the sdio_host device out at the next load
 * ("zurozo_notify", "reset_out_zurozo", "reset_zurozo"); null restores all. */
KZ_API void kz_sdio_sim_drop_property(const char *name);
/* Makes a call fail until cleared (null clears all): "gpio_request:<n>",
 * "gpio_dir:<n>", "irq:<n>", "class", "region", "cdev", "device",
 * "sdio_driver", "enable_func". */
KZ_API void kz_sdio_sim_inject(const char *point);
/* What the driver holds now: requested lines and interrupts, classes,
 * regions, character devices, nodes and SDIO drivers, added up. */
KZ_API int kz_sdio_sim_held(void);
/* The level of a line of the board's GPIO chip. */
KZ_API int kz_sdio_sim_gpio_level(unsigned gpio);
/* A rising edge of an input line (the line reads 1 while its handler runs). */
KZ_API void kz_sdio_sim_gpio_edge(unsigned gpio);
/* 1 while the SDIO function is bound to the driver. */
KZ_API int kz_sdio_sim_bound(void);
/* The byte and register accesses of the bus since the last clear, one
 * "w <fn> <addr> <value>" or "r <fn> <addr> <value>" line each (hex). */
KZ_API size_t kz_sdio_sim_reg_log(char *buf, size_t size);
KZ_API void kz_sdio_sim_reg_log_clear(void);
/* The SDIO function device's attributes (read_write_block,
 * read_write_byte), as reading and writing their files would: the show's
 * count with its text in page (4096 bytes), the store's result; -2 while the
 * attribute does not exist. */
KZ_API ssize_t kz_sdio_sim_attr_show(const char *name, char *page);
KZ_API ssize_t kz_sdio_sim_attr_store(const char *name, const char *text, size_t len);
/* Threads of the driver in a timed wait now (their deadline taken). */
KZ_API int kz_sdio_sim_waiters(void);
/* Raises the function interrupt as the chip would (tests without a chip). */
KZ_API void kz_sdio_sim_raise_irq(uint8_t value);
/* Interrupts the bus's interrupt thread has finished with (the handler
 * returned, or none was claimed). */
KZ_API unsigned kz_sdio_sim_irqs_handled(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_SDIO_SIM_H */
