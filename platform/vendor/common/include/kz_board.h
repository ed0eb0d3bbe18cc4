/*
 * The simulated board behind the board helpers of kz_common.h (host only).
 *
 * The board state is a small key=value file, "<root>/.host/board_state",
 * read on every query so that a test in another process can change it while
 * the recorder runs. Keys and defaults:
 *   acc=1            ACC power present (kz_gpio_ChkACCPower answers 0)
 *   vbus=1           power cord present (kz_gpio_ChkVBusPower answers 0)
 *   acc_uboot=1      ACC state recorded by the boot loader (-1: not recorded)
 *   rtc_year=126     RTC year counted from 1900
 *   boot_reason=0    1: woken by the G-sensor
 *   debug=0          debug mode
 *   screen=1         screen power (written by ScreenPower_On/Off)
 *   gpio<N>=<v>      value of GPIO N
 *   cfg.<name>=<v>   settings store value of <name> (getSqlConfigValue ...)
 *   wifi.ssid=, wifi.password=
 *   ddr.bits=1       the DDR configuration register (KZ_DDR_BitsRead)
 *   sys.init_fail=0  a code KZ_SYS_Init fails with (0: it succeeds)
 * Every board call that acts (screen, power, reboot, PMU, GPIO writes, the
 * database move, the clock) is appended to the command log of kz_root.h as
 * "board: <call> <args>".
 */
#ifndef KZ_BOARD_H
#define KZ_BOARD_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets one key of the board state file (creating it). Returns 0 or -1. */
KZ_API int kz_board_set(const char *key, const char *value);
KZ_API int kz_board_set_int(const char *key, long value);
/* Reads one key; returns `def` when absent. */
KZ_API long kz_board_get_int(const char *key, long def);
/* Copies a text value into `out`; returns 0, -1 when absent. */
KZ_API int kz_board_get(const char *key, char *out, size_t size);
/* Path of the board state file. */
KZ_API const char *kz_board_state_path(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_BOARD_H */
