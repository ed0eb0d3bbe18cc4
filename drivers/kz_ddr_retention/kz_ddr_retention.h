/* DDR retention's logic, as its kernel glue and the user-space tests reach
 * it: the register lists, the snapshot, the on-chip RAM layout and the
 * routine that runs from there. */
#ifndef KZ_DDR_RETENTION_H
#define KZ_DDR_RETENTION_H

#include "kz_kapi.h"
#include "kz_ddr_routine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The DDR controller's register window. */
#define DDR_CTL_BASE 0x00100000u
#define DDR_CTL_SIZE 0x6000u
#define DDR_PI_OFF 0x2000u
#define DDR_CTL_NUM 377
#define DDR_PI_NUM 1369
#define DDR_PHY_NUM 685
/* Entry 0 of the control snapshot, not read from the controller. */
#define DDR_CTL_ENTRY0 0xB00u

/* On-chip RAM: the save area and the routine slot. */
#define DDR_SAVE_BASE 0x5000u
#define DDR_SAVE_SIZE 0x6000u
#define DDR_SAVE_PHY 0x9000u
#define DDR_SLOT_BASE 0xAFF0u
#define DDR_SLOT_SIZE 0x5010u
#define DDR_SLOT_CODE 0xB000u
#define DDR_SLOT_CODE_MAX 20480u
/* The registers whose values the slot keeps. */
#define DDR_WORD_A_REG 0x022100C8u
#define DDR_WORD_B_REG 0x0021000Cu

extern u32 ddr_ctl_cfg_reg[DDR_CTL_NUM];
extern u32 ddr_phy_cfg_reg[DDR_PHY_NUM];
extern u32 ddr_ctl_cfg_val[DDR_CTL_NUM];
extern u32 ddr_pi_cfg_val[DDR_PI_NUM];
extern u32 ddr_phy_cfg_val[DDR_PHY_NUM];
extern int phy_bk_flag;

/* The module's state as at load (the register lists made, the flag set). */
void kz_ddr_retention_load(void);
int ddr_power_prepare(void);
void ddr_power_exit(void);

/* The routine's code: its address and length in bytes. */
const void *ddr_power_handle_code(unsigned long *len);

#ifdef __cplusplus
}
#endif

#endif /* KZ_DDR_RETENTION_H */
