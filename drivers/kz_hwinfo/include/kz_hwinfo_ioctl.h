/*
 * The hardware information driver's ADC device "/dev/kelzo_adc": its
 * requests and the sample record (C and C++, kernel and user space).
 */
#ifndef KZ_HWINFO_IOCTL_H
#define KZ_HWINFO_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/ioctl.h>
typedef __u32 kz_adc_u32;
#else
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
typedef uint32_t kz_adc_u32;
#endif

/* One ADC sample record, as the platform's ADC driver fills it; the driver
 * passes it through unchanged. */
typedef struct kz_adc_record {
    kz_adc_u32 word[5];
} kz_adc_record_t;

/* Select the channel of the next read (a 32-bit channel number). */
#define KZ_ADC_IOC_SELECT _IOW('A', 0x80, kz_adc_u32)
/* Read one sample record of the selected channel; the selection returns
 * to channel 0. */
#define KZ_ADC_IOC_READ _IOR('A', 0x81, kz_adc_record_t)

#ifdef __cplusplus
static_assert(sizeof(kz_adc_record_t) == 20, "ADC record");
static_assert(offsetof(kz_adc_record_t, word) == 0, "ADC record");
static_assert(KZ_ADC_IOC_SELECT == 0x40044180u, "select request");
static_assert(KZ_ADC_IOC_READ == 0x80144181u, "read request");
#else
_Static_assert(sizeof(kz_adc_record_t) == 20, "ADC record");
_Static_assert(KZ_ADC_IOC_SELECT == 0x40044180u, "select request");
_Static_assert(KZ_ADC_IOC_READ == 0x80144181u, "read request");
#endif

#endif /* KZ_HWINFO_IOCTL_H */
