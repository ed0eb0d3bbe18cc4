/*
 * libkzdl20: downloads the companion chip's firmware from a package (PAC)
 * file over the SDIO device and restarts the chip.
 *
 * Results of KZ_DL20 and Download (and the exit status of the kzdl20 tool):
 *   0                   the chip was downloaded and restarted
 *   1, 3, 5, 6, 7, 8, 9 the package was refused (1 no path, 3 no memory for
 *                       its table, 5 cannot be opened, 6 header or table cut
 *                       short, 7 empty, 8 digest or CRC mismatch, 9 not a
 *                       package, wrong size, empty table or bad table offset)
 *   10                  the records or the device cannot be set up, or the
 *                       download job failed (the log names step and reason)
 *   4, 12 to 17         the device control step failed with that code
 */
#ifndef KZDL20_H
#define KZDL20_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KZDL20_API __attribute__((visibility("default")))
#else
#define KZDL20_API
#endif

#ifndef KZ_TRUE
#define KZ_TRUE 1
#define KZ_FALSE 0
#endif
typedef int32_t KZ_BOOL;

#ifdef __cplusplus
extern "C" {
#endif

/* Downloads the package at `pac` (NUL-terminated) over the device `dev`
 * (null: "/dev/sdio_host"; "dummy": the built-in boot-side stand-in), no
 * dump, no power cycle. The low-power flag is accepted and not acted on.
 * The library opens no log file of its own. */
KZDL20_API int32_t KZ_DL20(const char *pac, const char *dev, KZ_BOOL lowPower);

/* CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final xor)
 * continued from `crc` (0 to begin) over `len` bytes; len 0 gives crc back. */
KZDL20_API uint32_t crc16(uint32_t crc, const uint8_t *buf, size_t len);
/* Its table: entry i is the CRC of the single byte i. */
KZDL20_API extern const uint16_t crc16_table[256];

#ifdef __cplusplus
}

#include <string>

/* The download behind KZ_DL20: with `dump` the chip's memory is dumped into
 * `dumpDir` when the first-stage loader reports a watchdog; `powerCycle`
 * powers the chip off and on instead of resetting it. */
KZDL20_API int32_t Download(const std::string &pac, const std::string &dev, KZ_BOOL dump, const std::string &dumpDir,
                            KZ_BOOL powerCycle, KZ_BOOL lowPower);
#endif

#endif /* KZDL20_H */
