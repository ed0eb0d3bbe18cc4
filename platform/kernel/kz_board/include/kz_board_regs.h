/*
 * "/dev/kz_board_regs" of the simulated board, for test programs only: read
 * and write a simulated SoC register, fire a simulated interrupt line, set a
 * register model's input. Shared by the board module, the user-space board
 * and the virtual machine's test program (C and C++).
 */
#ifndef KZ_BOARD_REGS_H
#define KZ_BOARD_REGS_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/ioctl.h>
typedef __u32 kz_board_u32;
#else
#include <stdint.h>
#include <sys/ioctl.h>
typedef uint32_t kz_board_u32;
#endif

/* Fixed SoC addresses the board simulates. */
#define KZ_BOARD_EFUSE0_BASE 0x02200000u
#define KZ_BOARD_EFUSE1_BASE 0x02200800u
#define KZ_BOARD_EFUSE_WINDOW 0x4000u
#define KZ_BOARD_BOND_OPT 0x0222001Cu
#define KZ_BOARD_BOARD_ID 0x02220114u
/* The 64-bit timer's counter (low word at 0, high word at 4) and the DDR
 * configuration register (bit 24: the DDR bit). */
#define KZ_BOARD_TMR64_BASE 0x049BD000u
#define KZ_BOARD_DDR_CFG 0x00102068u
/* The MIPI controllers' register window (plain registers). */
#define KZ_BOARD_MIPI_BASE 0x02600000u
#define KZ_BOARD_MIPI_SIZE 0x2210001u
/* Its six interrupt lines (receivers 0 to 3, transmitters 0 and 1) are the
 * board's lines 20 to 25. */
#define KZ_BOARD_MIPI_LINE0 20u
/* The always-on real-time clock: block 0 (the clock) and block 1 (the
 * always-on domain's control block), and its interrupt line. */
#define KZ_BOARD_RTC_BASE 0x02300000u
#define KZ_BOARD_RTC_SIZE 0x200u
#define KZ_BOARD_RTC_AON_BASE 0x02301000u
#define KZ_BOARD_RTC_AON_SIZE 0x100u
#define KZ_BOARD_RTC_IRQ 5u
/* The PCAL6416A I/O expander's register file at I2C address 0x20 of the
 * board's adapter: register r is the byte at KZ_BOARD_PCAL_BASE + 4 * r. */
#define KZ_BOARD_PCAL_BASE 0x02310000u
#define KZ_BOARD_PCAL_SIZE 0x200u
#define KZ_BOARD_PCAL_ADDR 0x20u
/* DDR retention's windows: on-chip RAM, the DDR controller (its registers
 * hold KZ_BOARD_DDR_PATTERN | offset at reset) and the blocks its routine
 * touches (0x1000 bytes each). */
#define KZ_BOARD_OCM_BASE 0x00000000u
#define KZ_BOARD_OCM_SIZE 0x10000u
#define KZ_BOARD_DDRC_BASE 0x00100000u
#define KZ_BOARD_DDRC_SIZE 0x6000u
#define KZ_BOARD_DDR_PATTERN 0xD0000000u
#define KZ_BOARD_DDR_BLOCKS { 0x00210000u, 0x00240000u, 0x01900000u, 0x01920000u, 0x02100000u, 0x02210000u }
/* The efuse controllers' unlock word, as the hardware fixes it. */
#define KZ_BOARD_EFUSE_UNLOCK 0x4B5A4546u
/* Data words an efuse controller holds. */
#define KZ_BOARD_EFUSE_WORDS 16u

/* Model inputs (`input` of struct kz_board_input). */
#define KZ_BOARD_IN_EFUSE0_WORD 1u /* index: word, value: its content */
#define KZ_BOARD_IN_EFUSE1_WORD 2u
#define KZ_BOARD_IN_EFUSE_BUSY 3u  /* index: controller, value: 1 busy */
#define KZ_BOARD_IN_EFUSE_HANG 4u  /* index: controller, value: 1 never completes */
#define KZ_BOARD_IN_ADC 5u         /* index: channel, value: its sample */
#define KZ_BOARD_IN_TMR64_HZ 6u    /* value: the 64-bit timer's clock in Hz */
/* The clock moves on by `value` seconds right after the index-th read of a
 * current-time register from now (1: after the next read). */
#define KZ_BOARD_IN_RTC_TICK 7u
/* The expander's pins (bit n: line n): index 0 the levels the board drives
 * on input lines, index 1 the lines it holds low whatever they drive. */
#define KZ_BOARD_IN_PCAL_INPUT 8u

/* The board's defaults. */
#define KZ_BOARD_DEFAULT_UID 0x0123456789ABCDEFull /* words 1 (high) and 0 (low) */
#define KZ_BOARD_DEFAULT_BOND 0x00191800u
#define KZ_BOARD_DEFAULT_BOARD_ID '3'
#define KZ_BOARD_DEFAULT_TMR64_HZ 24000000u
#define KZ_BOARD_DEFAULT_DDR_CFG 0x01000000u /* the DDR bit set */

struct kz_board_reg {
    kz_board_u32 phys;
    kz_board_u32 value;
};
struct kz_board_input {
    kz_board_u32 input;
    kz_board_u32 index;
    kz_board_u32 value;
};

#define KZ_BOARD_REG_READ _IOWR('B', 1, struct kz_board_reg)
#define KZ_BOARD_REG_WRITE _IOW('B', 2, struct kz_board_reg)
#define KZ_BOARD_IRQ_FIRE _IOW('B', 3, kz_board_u32)   /* line 0 to 31 */
#define KZ_BOARD_SET_INPUT _IOW('B', 4, struct kz_board_input)

/* The companion chip's lines on the board's GPIO chip (its lines 0 to 2,
 * numbered from the chip's dynamic base in the sdio_host device's
 * properties), and its 19.2 MHz clock gate. */
#define KZ_BOARD_GPIO_NOTIFY 0u
#define KZ_BOARD_GPIO_RESET 1u
#define KZ_BOARD_GPIO_RESET_OUT 2u
#define KZ_BOARD_SDIO_CLK 0x022202A4u
struct kz_board_gpio {
    kz_board_u32 line;
    kz_board_u32 value;
};
#define KZ_BOARD_GPIO_GET _IOWR('B', 5, struct kz_board_gpio) /* the line's level */
#define KZ_BOARD_GPIO_EDGE _IOW('B', 6, kz_board_u32)          /* a rising edge of an input */

#ifdef __cplusplus
static_assert(sizeof(struct kz_board_reg) == 8, "kz_board_reg");
static_assert(sizeof(struct kz_board_input) == 12, "kz_board_input");
static_assert(sizeof(struct kz_board_gpio) == 8, "kz_board_gpio");
#else
_Static_assert(sizeof(struct kz_board_reg) == 8, "kz_board_reg");
_Static_assert(sizeof(struct kz_board_input) == 12, "kz_board_input");
_Static_assert(sizeof(struct kz_board_gpio) == 8, "kz_board_gpio");
#endif

#endif /* KZ_BOARD_REGS_H */
