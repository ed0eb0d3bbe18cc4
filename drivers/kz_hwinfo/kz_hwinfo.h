/* The hardware information driver's logic, as its kernel glue and the
 * user-space board reach it. */
#ifndef KZ_HWINFO_H
#define KZ_HWINFO_H

#include "kz_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_HWINFO_NAME "kz_hwinfo"
#define KZ_HWINFO_COMPATIBLE "kz,hwinfo"

/* Efuse results. */
#define KZ_EFUSE_BUSY 0x80050002u
#define KZ_EFUSE_TIMEOUT 0x80050004u

/* The module's state as at load (the kernel's module init). */
void kz_hwinfo_load(void);
int hwinfo_probe(struct platform_device *pdev);
int hwinfo_remove(struct platform_device *pdev);

u32 KZ_EFUSE_Init(void __iomem *base);
u32 KZ_EFUSE_Deinit(void __iomem *base);
u32 KZ_EFUSE_Read(void __iomem *base, u32 index, u32 *data);
u32 KZ_EFUSE_Write(void __iomem *base, u32 index, u32 value);

extern const struct kz_kapi_driver kz_hwinfo_driver;

#ifdef __cplusplus
}
#endif

#endif /* KZ_HWINFO_H */
