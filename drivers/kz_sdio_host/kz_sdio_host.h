/* The SDIO host driver's logic, as its kernel glue and the user-space board
 * reach it. */
#ifndef KZ_SDIO_HOST_H
#define KZ_SDIO_HOST_H

#include "kz_kapi_sdio.h"
#include "kz_sdio_host_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_SDIO_HOST_NAME "sdio_host"
#define KZ_SDIO_HOST_COMPATIBLE "kelzo,sdio_host"

#define ZUROZO_TEST_BUF_SIZE 261120
#define ZUROZO_TEST_BLOCK 65536
#define ZUROZO_TEST_BYTES 64
/* The 19.2 MHz clock gate of the companion chip. */
#define ZUROZO_CLK_PHYS 0x022202A4ul
#define ZUROZO_CLK_MAP_SIZE 32
#define ZUROZO_CLK_ON 0x130u
#define ZUROZO_CLK_OFF 0x30u

/* The one device state, in this order. */
struct kelzo_sdio {
    u8 *test_buf;                  /* 261,120 bytes: the sysfs tests */
    u8 *xfer_buf;                  /* 1 MiB: read and write */
    struct sdio_func *func;        /* null until the SDIO probe */
    u32 presence;                  /* copy of sdio_zurozo_ready for the presence request */
    kz_kapi_atomic_t sdio_irq_event;   /* function interrupts not yet consumed */
    kz_kapi_atomic_t notify_irq_event; /* notify events not yet reported */
    kz_kapi_atomic_t reset_irq_event;  /* reset events not yet reported */
    kz_kapi_waitq_t wait;          /* woken by each function interrupt */
    kz_kapi_waitq_t irq_wait;      /* woken by each line interrupt; poll waits here */
    u32 gpio_notify;
    u32 gpio_reset;
    u32 gpio_reset_out;
    struct kz_kapi_chrdev chr;     /* class "zurozo", zurozo_devno, the device */
    kz_kapi_atomic_t sdio_zurozo_ready; /* 1 while the function is bound */
    u32 debug;                     /* 0; nothing changes it */
    u32 read_wait_timeout;         /* 5000 ticks */
    kz_kapi_mutex_t mutex;         /* read, write, SDIO probe and remove */
    kz_kapi_spinlock_t lock;       /* line interrupts and the status report */
    int irq_notify;
    int irq_reset_out;             /* the second slot: reset events */
};

extern struct kelzo_sdio *kelzo_zurozo_prt;
extern void __iomem *zurozo_clk_ptr1;

/* The module's state as at load (the kernel's module init). */
void kz_sdio_host_load(void);
int zurozo_probe(struct platform_device *pdev);
int zurozo_remove(struct platform_device *pdev);

extern const struct file_operations zurozo_sdio_fops;
extern kz_kapi_sdio_driver_t sdio_host_driver;
extern const struct device_attribute dev_attr_read_write_block;
extern const struct device_attribute dev_attr_read_write_byte;
extern const struct kz_kapi_driver kz_sdio_host_driver;

#ifdef __cplusplus
}
#endif

#endif /* KZ_SDIO_HOST_H */
