/*
 * Every difference between the kernels the drivers build for: the device's
 * Linux 4.19 on ARMv7 and the 6.1 kernel of the x86-64 virtual machine that
 * tries the modules on a simulated board. No driver file tests a kernel
 * version or an architecture itself; kz_kapi.h is written over these.
 * Kernel builds only.
 */
#ifndef KZ_COMPAT_H
#define KZ_COMPAT_H

#ifdef __KERNEL__
#include <linux/version.h>
#include <linux/types.h>
#include <linux/io.h>
#include <linux/uaccess.h>
#include <linux/proc_fs.h>
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/dmaengine.h>
#include <linux/math64.h>
#include <linux/rtc.h>

/* The simulated board: x86-64 has no device tree, and the fixed SoC
 * register windows are memory of the board module (kz_board). */
#if defined(CONFIG_X86_64)
#define KZ_COMPAT_SIM_BOARD 1
#else
#define KZ_COMPAT_SIM_BOARD 0
#endif

/* A kernel virtual address kept in 32 bits by the device's records: u32 on
 * 32-bit kernels, pointer-wide where pointers are 64 bits. */
#if BITS_PER_LONG == 32
typedef u32 kz_kva_t;
#else
typedef unsigned long kz_kva_t;
#endif

/* Printing a kernel address: the device prints "0x%x" of a 32-bit address;
 * 64-bit kernels print it whole. Use as "0x" KZ_COMPAT_KVA_FMT. */
#if BITS_PER_LONG == 32
#define KZ_COMPAT_KVA_FMT "%x"
#else
#define KZ_COMPAT_KVA_FMT "%lx"
#endif

/* Proc files made from file operations. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
#define KZ_COMPAT_HAVE_PROC_OPS 1
typedef struct proc_ops kz_compat_proc_ops_t;
#define KZ_COMPAT_PROC_OPS(name, open_fn, read_fn, write_fn, release_fn) \
    static const struct proc_ops name = {                                 \
        .proc_open = open_fn, .proc_read = read_fn, .proc_write = write_fn, \
        .proc_release = release_fn, .proc_lseek = seq_lseek,             \
    }
#else
#define KZ_COMPAT_HAVE_PROC_OPS 0
typedef struct file_operations kz_compat_proc_ops_t;
#define KZ_COMPAT_PROC_OPS(name, open_fn, read_fn, write_fn, release_fn) \
    static const struct file_operations name = {                          \
        .owner = THIS_MODULE, .open = open_fn, .read = read_fn,           \
        .write = write_fn, .release = release_fn, .llseek = seq_lseek,    \
    }
#endif

/* The private data of a proc file's inode (renamed in 5.17). */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 17, 0)
#define kz_compat_pde_data(inode) pde_data(inode)
#else
#define kz_compat_pde_data(inode) PDE_DATA(inode)
#endif

/* The lock of a process's mappings (mmap_sem before 5.8). */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 8, 0)
#define kz_compat_mmap_read_lock(mm) mmap_read_lock(mm)
#define kz_compat_mmap_read_unlock(mm) mmap_read_unlock(mm)
#else
#define kz_compat_mmap_read_lock(mm) down_read(&(mm)->mmap_sem)
#define kz_compat_mmap_read_unlock(mm) up_read(&(mm)->mmap_sem)
#endif

/* Cache maintenance and page protections of the architectures. */
#if defined(CONFIG_ARM)
#include <asm/cacheflush.h>
#define kz_compat_flush_dcache_area(addr, len) __cpuc_flush_dcache_area(addr, len)
#define kz_compat_pgprot_cached(prot) __pgprot_modify(prot, L_PTE_MT_MASK, L_PTE_MT_WRITEBACK)
#else
#include <asm/cacheflush.h>
#define kz_compat_flush_dcache_area(addr, len) clflush_cache_range(addr, len)
#define kz_compat_pgprot_cached(prot) (prot)
#endif

/* User mappings made for the caller land below 2 GiB on x86-64, so their
 * addresses fit the 32-bit address fields of the records as on the device. */
#if defined(CONFIG_X86_64)
#define KZ_COMPAT_MMAP_LOW MAP_32BIT
#else
#define KZ_COMPAT_MMAP_LOW 0
#endif

/* access_ok lost its first argument (the access type) in 5.0. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 0, 0)
#define kz_compat_access_ok(addr, size) access_ok(addr, size)
#else
#define kz_compat_access_ok(addr, size) access_ok(VERIFY_WRITE, addr, size)
#endif

/* ioremap_nocache is gone from 5.6 on (ioremap is uncached there). */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
#define kz_compat_ioremap_nocache_raw(phys, size) ioremap(phys, size)
#else
#define kz_compat_ioremap_nocache_raw(phys, size) ioremap_nocache(phys, size)
#endif

/* I2C client creation: i2c_new_device went in 5.8 (an error pointer there). */
static inline struct i2c_client *kz_compat_i2c_new_client(struct i2c_adapter *adap,
                                                          const struct i2c_board_info *info)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 5, 0)
    struct i2c_client *c = i2c_new_client_device(adap, info);
    return IS_ERR(c) ? NULL : c;
#else
    return i2c_new_device(adap, info);
#endif
}

/* An I2C driver's remove returns nothing from 6.1 on. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0)
#define KZ_COMPAT_I2C_REMOVE_T void
#define KZ_COMPAT_I2C_REMOVE_RETURN(call) ((void)(call))
#else
#define KZ_COMPAT_I2C_REMOVE_T int
#define KZ_COMPAT_I2C_REMOVE_RETURN(call) return (call)
#endif

/* DMA channels: __dma_request_channel took a fourth argument (a device-tree
 * node) in 5.3; the drivers call the dma_request_channel macro, which both
 * kernels offer with the same arguments. */

/* class_create lost its owner argument in 6.4. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define kz_compat_class_create(name) class_create(name)
#else
#define kz_compat_class_create(name) class_create(THIS_MODULE, name)
#endif

/* The RTC class: devm_rtc_device_register is kept in both kernels. */
#define kz_compat_devm_rtc_device_register(dev, name, ops) \
    devm_rtc_device_register(dev, name, ops, THIS_MODULE)

/* Device-tree-only interfaces: the guard is the configuration, not the
 * version (the x86-64 kernel is built without device-tree support, its
 * headers declare functions it neither builds nor exports). */
#if defined(CONFIG_OF)
#define KZ_COMPAT_HAVE_OF 1
#else
#define KZ_COMPAT_HAVE_OF 0
#endif
#if defined(CONFIG_OF_GPIO)
#define KZ_COMPAT_HAVE_OF_GPIO 1
#define kz_compat_gpiochip_set_of(chip, node, cells) \
    do { (chip)->of_node = (node); (chip)->of_gpio_n_cells = (cells); } while (0)
#else
#define KZ_COMPAT_HAVE_OF_GPIO 0
#define kz_compat_gpiochip_set_of(chip, node, cells) do { (void)(node); } while (0)
#endif
#if KZ_COMPAT_HAVE_OF
#define kz_compat_pinconf_dt_node_to_map pinconf_generic_dt_node_to_map_all
#define kz_compat_pinconf_dt_free_map pinconf_generic_dt_free_map
#else
#define kz_compat_pinconf_dt_node_to_map NULL
#define kz_compat_pinconf_dt_free_map NULL
#endif

/* 64-bit division: the ARMv7 kernel exports no __aeabi_uldivmod, so every
 * 64-bit quotient or remainder goes through div_u64 or do_div. */
#define kz_compat_div_u64(n, d) div_u64(n, d)

/* The fixed SoC register windows: on the simulated board they are memory of
 * the board module, reached through its register models. */
#if KZ_COMPAT_SIM_BOARD
void __iomem *kz_board_ioremap(phys_addr_t phys, size_t size);
int kz_board_iounmap(volatile void __iomem *addr);
u32 kz_board_readl(const volatile void __iomem *addr);
void kz_board_writel(u32 value, volatile void __iomem *addr);
#define kz_compat_ioremap(phys, size) kz_board_ioremap(phys, size)
#define kz_compat_ioremap_nocache(phys, size) kz_board_ioremap(phys, size)
#define kz_compat_ioremap_cache(phys, size) kz_board_ioremap(phys, size)
#define kz_compat_iounmap(addr) ((void)kz_board_iounmap(addr))
#define kz_compat_readl(addr) kz_board_readl(addr)
#define kz_compat_writel(v, addr) kz_board_writel(v, addr)
u64 kz_board_readq(const volatile void __iomem *addr);
#define kz_compat_readq(addr) kz_board_readq(addr)
#else
#define kz_compat_ioremap(phys, size) ioremap(phys, size)
#define kz_compat_ioremap_nocache(phys, size) kz_compat_ioremap_nocache_raw(phys, size)
#define kz_compat_ioremap_cache(phys, size) ioremap_cache(phys, size)
#define kz_compat_iounmap(addr) iounmap(addr)
#define kz_compat_readl(addr) readl(addr)
#define kz_compat_writel(v, addr) writel(v, addr)
#define kz_compat_readq(addr) (*(const volatile u64 __force *)(addr))
#endif

/* A fixed register a driver maps without calling the board module (so that
 * it depends on no module of the system): on the simulated board the board
 * hands the register's window to the device as its platform data (a
 * pointer); on the SoC it is mapped. Accessed with writel/readl. */
#if KZ_COMPAT_SIM_BOARD
#define kz_compat_fixed_ioremap(dev, phys, size) \
    (dev_get_platdata(dev) ? *(void __iomem **)dev_get_platdata(dev) : NULL)
#define kz_compat_fixed_iounmap(addr) ((void)(addr))
#else
#define kz_compat_fixed_ioremap(dev, phys, size) ioremap(phys, size)
#define kz_compat_fixed_iounmap(addr) iounmap(addr)
#endif

#endif /* __KERNEL__ */
#endif /* KZ_COMPAT_H */
