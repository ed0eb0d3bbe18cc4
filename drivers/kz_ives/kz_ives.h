/* The detection channel module's logic, as its kernel glue and the
 * user-space board reach it. */
#ifndef KZ_IVES_DRV_H
#define KZ_IVES_DRV_H

#include "kz_kapi.h"
#include "kz_ives_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_IVES_NAME "kz_ives"
#define KZ_IVES_COMPATIBLE "kelzo,ives"

void kz_ives_load(void);
int kz_ives_dev_init(struct platform_device *pdev);
int kz_ives_dev_deinit(struct platform_device *pdev);

/* The file operations' ioctl (the fuzz target drives it). */
long kz_ives_ioctl(struct file *file, unsigned int cmd, unsigned long arg);

/* The channels of a list (0 MD, 1 OD) in list order, at most max numbers:
 * the count; -1 without the device. */
int kz_ives_channels(int od, s32 *chn, int max);

extern const struct kz_kapi_driver kz_ives_driver_logic;

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVES_DRV_H */
