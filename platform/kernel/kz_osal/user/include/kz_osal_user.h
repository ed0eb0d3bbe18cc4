/*
 * The user-space build of kz_osal and of the simulated board under it: a
 * driver's logic runs in a test program, its nodes served on the device
 * seam, its proc files and attributes written under the root. These are the
 * board's and the tests' controls (host only).
 */
#ifndef KZ_OSAL_USER_H
#define KZ_OSAL_USER_H

#include <stddef.h>
#include <stdint.h>

#include "kz_kapi.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel log: every kz_printk line since the last clear, the level
 * prefix removed. Lines at the level KZ_KDRV_LOG names (0 to 7) or more
 * urgent are also printed on standard error. The returned text stays valid
 * until the next kz_printk or clear. */
KZ_API const char *kz_osal_user_log(void);
KZ_API void kz_osal_user_log_clear(void);

/* The user-memory fault list: copies from (KZ_OSAL_USER_UNREADABLE) or to
 * (KZ_OSAL_USER_UNWRITABLE) any byte of [addr, addr + len) fail as a bad
 * user pointer would. Addresses below 4096 always fail. */
#define KZ_OSAL_USER_UNREADABLE 1
#define KZ_OSAL_USER_UNWRITABLE 2
KZ_API void kz_osal_user_fault(const void *addr, size_t len, int kinds);
KZ_API void kz_osal_user_faults_clear(void);

/* Failure injection: the named kernel call fails until cleared.
 * "ioremap:<phys in hex>" (e.g. "ioremap:0x02200800"), "misc:<name>",
 * "attr:<name>", "proc:<name>", "kzalloc", "createdev:<name>". */
KZ_API void kz_osal_user_inject(const char *point);
KZ_API void kz_osal_user_inject_clear(void);

/* Whether the proc folder "kz_proc" exists (kz_osal makes it at load). */
KZ_API void kz_osal_user_set_proc_dir(int present);

/* The text of proc file "/proc/<name>" (name such as "kz_proc/uid"), as its
 * show routine gives it now; 0 and the length in *len, or -1 when there is
 * no such file. Also written to "<root>/proc/<name>" when the file is made
 * and after every file operation on a node. */
KZ_API int kz_osal_user_proc_read(const char *name, char *buf, size_t size, size_t *len);
/* Writes `len` bytes at `buf` (a user buffer: the fault list applies) to
 * proc file "/proc/<name>" through its write handler: the handler's result,
 * -5 when the file has none, -2 when there is no such file. */
KZ_API long kz_osal_user_proc_write(const char *name, const void *buf, size_t len);
/* The same for attribute `attr` of platform device `device` (written to
 * "<root>/sys/devices/platform/<device>/<attr>"). */
KZ_API int kz_osal_user_attr_read(const char *device, const char *attr, char *buf, size_t size,
                                  size_t *len);

/* A node loaded on demand: the first open of `path` on the seam calls
 * load(arg) (which loads the driver that registers it), then opens it. */
KZ_API int kz_osal_user_lazy_node(const char *path, void (*load)(void *arg), void *arg);
/* Forgets every node, lazy ones included. */
KZ_API void kz_osal_user_nodes_clear(void);

/* Platform devices of the board: drivers bind to a device whose override
 * names them. The device record stays the caller's. */
KZ_API void kz_osal_user_add_device(struct platform_device *pdev, const char *driver_override);
KZ_API void kz_osal_user_remove_device(struct platform_device *pdev);
KZ_API void kz_osal_user_set_property(struct device *dev, const char *name, uint32_t value);
/* Binds `drv` to the board's devices (the kernel's driver registration);
 * the number of devices probed successfully, or -1. */
KZ_API int kz_osal_user_bind(const struct kz_kapi_driver *drv);
/* Removes `drv` from every device it is bound to. */
KZ_API void kz_osal_user_unbind(const struct kz_kapi_driver *drv);

/* The RTC-class device registered last: its operations (null when none)
 * and the device they take; the events reported so far and the flags of
 * the last report. Failure injection "rtc_register" makes the registration
 * return an error pointer (-19). */
KZ_API const struct rtc_class_ops *kz_osal_user_rtc(struct device **dev, unsigned long *events,
                                                   unsigned long *flags);

/* The simulated DMA engine. While held, issued copies wait (none starts);
 * releasing the hold lets them run in order. The n-th descriptor submitted
 * from now is refused with a negative cookie (0: none refused). Failure
 * injection "dma_prep" refuses every prepare, "dma_chan" the channel. */
KZ_API void kz_osal_user_dma_hold(int on);
KZ_API void kz_osal_user_dma_refuse_submit(unsigned int n);
/* Descriptors prepared and neither completed nor freed; completions so far. */
KZ_API unsigned int kz_osal_user_dma_outstanding(void);
KZ_API unsigned long kz_osal_user_dma_completed(void);
/* Waits until `n` completions have happened (or the engine has nothing
 * left to run): the completions so far. */
KZ_API unsigned long kz_osal_user_dma_wait_completed(unsigned long n);

/* The board's I2C adapter: plain I2C transfers to the expander's register
 * file at KZ_BOARD_PCAL_ADDR (with `plain` 0 an adapter that offers SMBus
 * only). Every register written, as "w<reg>=<value>" words in hexadecimal
 * ("w02=ff w03=fd"), since the last clear. */
KZ_API struct i2c_adapter *kz_osal_user_i2c_adapter(int plain);
KZ_API const char *kz_osal_user_i2c_writes(void);
KZ_API void kz_osal_user_i2c_writes_clear(void);
/* The GPIO chip registered now (null when none) and its pin range (0, or
 * -1 when none); the pin controller registered under `name` (null when
 * none). */
KZ_API struct gpio_chip *kz_osal_user_gpiochip(void);
KZ_API int kz_osal_user_gpio_range(const char **pctl, unsigned int *gpio, unsigned int *pin, unsigned int *n);
KZ_API const struct pinctrl_desc *kz_osal_user_pinctrl(const char *name);
/* Writes `len` bytes to attribute `attr` of device `device` through its
 * store: its result, or -2 when there is no such attribute. */
KZ_API long kz_osal_user_attr_write(const char *device, const char *attr, const char *buf, size_t len);

/* Fires simulated interrupt line `irq`: its handler runs (when requested and
 * enabled). 1 when a handler ran. */
KZ_API int kz_osal_user_fire_irq(unsigned int irq);

/* The board's register windows (the register models' memory): read and
 * write a register by physical address, set a model input. 0 or -1. */
KZ_API int kz_osal_user_reg_read(uint32_t phys, uint32_t *value);
KZ_API int kz_osal_user_reg_write(uint32_t phys, uint32_t value);
KZ_API int kz_osal_user_set_input(uint32_t input, uint32_t index, uint32_t value);
/* Resets the register models to the board's defaults. */
KZ_API void kz_osal_user_board_reset(void);

/* Simulated physical memory (contiguous blocks): a range the board backs
 * with host memory below 2 GiB on x86-64. The host address of [phys,
 * phys + len), or null. */
KZ_API int kz_osal_user_add_phys(uint32_t phys, void *host, size_t len);
KZ_API void kz_osal_user_remove_phys(uint32_t phys);
KZ_API void *kz_osal_user_phys(uint32_t phys, size_t len);
/* Host memory for simulated physical memory: below 2 GiB on x86-64. */
KZ_API void *kz_osal_user_alloc_low(size_t len);
KZ_API void kz_osal_user_free_low(void *p, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* KZ_OSAL_USER_H */
