/* The system module's logic (links, time stamps, the system and memory-map
 * devices), as its kernel glue, the other kernel modules and the user-space
 * board reach it. */
#ifndef KZ_SYS_DRV_H
#define KZ_SYS_DRV_H

#include "kz_kapi.h"
#include "kz_sys_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_SYS_NAME "kz_sys"
#define KZ_SYS_COMPATIBLE "kelzo,sys"
#define TIMER64_REG_BASE 0x049BD000u
#define KZ_SYS_DDR_CFG_REG 0x00102068u

/* A destination module's frame callback: 0, 1 or 2. */
typedef s32 (*kz_link_callback_t)(u32 mod_id, s32 grp, s32 chn, void *data);
/* A destination module's input queue state: 0..3. */
typedef u32 (*kz_fifo_status_callback_t)(u32 mod_id, s32 grp, s32 chn);

/* Exported to other kernel modules. */
int kz_link_register_callback(u32 mod_id, kz_link_callback_t fn);
int kz_link_unregister_callback(u32 mod_id);
int kz_sys_register_fifo_status_callback(u32 mod_id, kz_fifo_status_callback_t fn);
int kz_sys_unregister_fifo_status_callback(u32 mod_id);
u32 kz_link_get_dst_by_src(mod_info src, link_dest_list *pDest);
u32 kz_link_get_src_by_dst(mod_info dst, mod_info *pSrc);
void kz_link_dispatch(mod_info src, void *data, dispatch_result *result);
u32 kz_sys_query_fifo_status(mod_info src, fifo_status_result *pResult);
u64 kz_sys_get_pts(void);
u64 kz_tmr64_get_pts_offset(void);
u64 kz_sys_convert_pts_to_us(u64 ticks);
u64 kz_sys_get_current_us(void);
u32 kz_ddr_bits_read(void);

/* The system device's link operations. */
u32 kz_link_table_add(mod_info src, mod_info dst);
u32 kz_link_table_remove(mod_info src, mod_info dst);
/* The name of a module id ("Unknown" for others) copied into buf (10 bytes). */
char *kz_modid2str(u32 mod_id, char *buf);

/* The module's state as at load, the platform driver's probe and remove. */
void kz_sys_load(void);
void kz_sys_unload(void);
int kz_sys_probe(struct platform_device *pdev);
int kz_sys_remove(struct platform_device *pdev);

/* The file operations of "/dev/sys" (the fuzz target drives them). */
long sys_ioctl(struct file *file, unsigned int cmd, unsigned long arg);

/* The table's consistency: entries descending, within the limits, unused
 * entries zero, the count right. 0, or the line of the failed check. */
int kz_link_check_table(void);
/* The number of links in the table. */
u32 kz_link_count(void);

extern const struct kz_kapi_driver kz_sys_driver_logic;

#ifdef __cplusplus
}
#endif

#endif /* KZ_SYS_DRV_H */
