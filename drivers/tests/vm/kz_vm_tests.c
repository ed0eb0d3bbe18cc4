/*
 * The cases of the kernel modules, run inside the virtual machine of
 * `make test-kernel` after the init script loaded the modules. Prints TAP
 * lines ("ok N - ..."); the simulated board is driven through
 * "/dev/kz_board_regs", and kz_hwinfo is reloaded (from /lib/kz) where a
 * case needs a board change seen at probe.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kz_board_regs.h"
#include "kz_hwinfo_ioctl.h"
#include "kz_pool_ioctl.h"
#include "kz_sys_ioctl.h"
#include "kz_mipi_ioctl.h"
#include "kz_ives_ioctl.h"
#include "kz_sdio_host_ioctl.h"
#include <poll.h>
#include <time.h>
#include <sys/klog.h>
#include <sys/mman.h>

/* Incremented before it is printed, so the first case is 1 and the last value is the total that
   main prints as the plan. A group that returns early therefore still leaves the plan equal to the
   cases printed. */
static int g_case;
/* main turns this into exit status 0 or 1 rather than returning the count, since an exit status
   keeps eight bits and 256 failures would read as success. */
static int g_failed;

/* `ok` is usually the tested call itself, written as the argument. C does not fix the order in
   which arguments are evaluated, so a case that also prints a result of the call must make the
   call in an earlier statement, as the callers do with `ok` or `rc`. */
static void tap(int ok, const char *fmt, ...)
{
    va_list ap;
    printf("%sok %d - ", ok ? "" : "not ", ++g_case);
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    /* Flushed per case: if the next case brings the kernel down, the results so far have already
       left the buffer. */
    fflush(stdout);
    if (!ok)
        g_failed++;
}

/* Takes the text with a single read and keeps one byte for the terminator, so a longer file is cut
   at size - 1. An empty file gives 0 and an empty string; -1 means `buf` was not filled and must
   not be looked at. */
static int read_file(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY);
    ssize_t n;
    if (fd < 0)
        return -1;
    n = read(fd, buf, size - 1);
    close(fd);
    if (n < 0)
        return -1;
    buf[n] = 0;
    return (int)n;
}

static int expect_file(const char *path, const char *want, const char *what)
{
    char buf[256];
    int n = read_file(path, buf, sizeof buf);
    /* The length is tested first because `buf` is uninitialised after a failed read. The
       comparison covers the whole text, its newline included. */
    int ok = n >= 0 && strcmp(buf, want) == 0;
    tap(ok, "%s: %s", what, path);
    if (!ok)
        printf("# got %s\n", n < 0 ? "(no file)" : buf);
    return ok;
}

/* Opened by main before any group runs and shared by the board helpers, which use it without
   checking it. */
static int board_fd = -1;

/* What `index` selects depends on `input`: a channel for the ADC, a word for the efuse. Most
   callers ignore the result, as an input that was not set shows up in the next expectation. */
static int board_input(unsigned int input, unsigned int index, unsigned int value)
{
    struct kz_board_input in = { input, index, value };
    return ioctl(board_fd, KZ_BOARD_SET_INPUT, &in);
}

static int board_write(unsigned int phys, unsigned int value)
{
    struct kz_board_reg r = { phys, value };
    return ioctl(board_fd, KZ_BOARD_REG_WRITE, &r);
}

/* With O_NONBLOCK the kernel refuses at once if the module is still referenced, instead of
   waiting, so descriptors on its device have to be closed first. */
static int hwinfo_unload(void)
{
    return (int)syscall(SYS_delete_module, "kz_hwinfo", O_NONBLOCK);
}

static int hwinfo_load(void)
{
    int fd = open("/lib/kz/kz_hwinfo.ko", O_RDONLY | O_CLOEXEC);
    int rc;
    if (fd < 0)
        return -1;
    rc = (int)syscall(SYS_finit_module, fd, "", 0);
    close(fd);
    return rc;
}

/* The load is not tried when the unload failed. Board inputs that the probe reads must be set
   before this call. */
static int hwinfo_reload(void)
{
    return hwinfo_unload() == 0 && hwinfo_load() == 0 ? 0 : -1;
}

/* Board changes made here build on one another: efuse words and the bond option stay changed after
   the group, and only the hang input is put back. The module ends up loaded again. */
static void hwinfo_cases(void)
{
    kz_adc_record_t rec;
    unsigned int ch;
    int fd, rc;

    /* The board's defaults: the identifier in controller 1. */
    expect_file("/proc/kz_proc/uid", "kz_uid: 0x0123456789abcdef\n", "uid from efuse controller 1");
    expect_file("/proc/kz_proc/chip_type", "kz_chip_type: KZ580D\n", "chip type KZ580D");
    expect_file("/sys/devices/platform/hwinfo/board_id", "3\n", "board id");
    board_write(KZ_BOARD_BOARD_ID, 'F');
    expect_file("/sys/devices/platform/hwinfo/board_id", "F\n", "board id read at each read");

    fd = open("/dev/kelzo_adc", O_RDWR);
    tap(fd >= 0, "/dev/kelzo_adc opens");
    /* Channels 2 and 0 get different values, 222 and 7, so the value read tells which channel was
       sampled. */
    board_input(KZ_BOARD_IN_ADC, 2, 222);
    board_input(KZ_BOARD_IN_ADC, 0, 7);
    ch = 2;
    rc = ioctl(fd, KZ_ADC_IOC_SELECT, &ch);
    /* Filled with 0xEE so that the test for word[4] == 0 passes only if the driver wrote that
       word. */
    memset(&rec, 0xEE, sizeof rec);
    rc = rc || ioctl(fd, KZ_ADC_IOC_READ, &rec);
    tap(rc == 0 && rec.word[0] == 2 && rec.word[1] == 222 && rec.word[4] == 0, "ADC select 2 and read");
    /* No select precedes this read: a selection holds for one read, after which channel 0 answers
       with its 7. */
    rc = ioctl(fd, KZ_ADC_IOC_READ, &rec);
    tap(rc == 0 && rec.word[0] == 0 && rec.word[1] == 7, "ADC read goes back to channel 0");
    errno = 0;
    rc = ioctl(fd, 0x40044182u, &ch);
    tap(rc == -1 && errno == EINVAL, "unknown ADC request is -22");
    errno = 0;
    /* Address 8 lies in the unmapped first page, so the driver's copy from user space fails. */
    rc = ioctl(fd, KZ_ADC_IOC_SELECT, (void *)8);
    tap(rc == -1 && errno == EFAULT, "ADC select from a bad pointer is -14");
    close(fd);

    /* Controller 0's words 2 and 3 with a bit of 16 to 19 set: the
     * identifier is controller 0's; and the other chip variant. */
    board_input(KZ_BOARD_IN_EFUSE0_WORD, 3, 0x00040000u);
    /* Word 0 is the low half of the identifier and word 1 the high half: 0x76543210 and 0xfedcba98
       are expected as 0xfedcba9876543210. */
    board_input(KZ_BOARD_IN_EFUSE0_WORD, 0, 0x76543210u);
    board_input(KZ_BOARD_IN_EFUSE0_WORD, 1, 0xfedcba98u);
    /* Only bit 16 differs from the default bond value, and that alone turns the chip type from
       KZ580D into KZ580A at the next probe. */
    board_write(KZ_BOARD_BOND_OPT, KZ_BOARD_DEFAULT_BOND & ~(1u << 16));
    tap(hwinfo_reload() == 0, "kz_hwinfo reloads");
    expect_file("/proc/kz_proc/uid", "kz_uid: 0xfedcba9876543210\n", "uid from efuse controller 0");
    expect_file("/proc/kz_proc/chip_type", "kz_chip_type: KZ580A\n", "chip type KZ580A");

    /* A controller that never completes: zeros, the probe still succeeds. */
    board_input(KZ_BOARD_IN_EFUSE_HANG, 0, 1);
    tap(hwinfo_reload() == 0, "kz_hwinfo reloads with a silent controller");
    expect_file("/proc/kz_proc/uid", "kz_uid: 0x0000000000000000\n", "uid of a silent controller");
    /* Cleared before the module is loaded for the last time, or that probe would meet the silent
       controller too. */
    board_input(KZ_BOARD_IN_EFUSE_HANG, 0, 0);

    tap(hwinfo_unload() == 0, "rmmod kz_hwinfo");
    tap(access("/proc/kz_proc/uid", F_OK) != 0 && access("/dev/kelzo_adc", F_OK) != 0 &&
            access("/sys/devices/platform/hwinfo/board_id", F_OK) != 0,
        "kz_hwinfo removed its files and device");
    tap(hwinfo_load() == 0, "kz_hwinfo loads again");
}

/* The pool driver hands its own error codes back as the ioctl result, not through errno; the cast
   lets them be compared with the unsigned KZ_POOL_ERR_ constants. */
static unsigned int pool_cmd(int fd, unsigned int cmd, pool_ioctl_arg *a)
{
    return (unsigned int)ioctl(fd, cmd, a);
}

/* Clears the entry first, so fields not named here reach the driver as zero. The partition name is
   the one the block requests use later. */
static void pool_entry(pool_config *c, unsigned long long blk, unsigned int cnt, unsigned long long meta)
{
    memset(c, 0, sizeof *c);
    c->BlkSize = blk;
    c->BlkCnt = cnt;
    c->MetaSize = meta;
    c->CacheMode = 1;
    strcpy(c->PartitionName, "anonymous");
}

/* The block at `phys` (its bytes at `virt`) read through "/dev/kz_devmap". */
static void devmap_case(unsigned long long phys, unsigned int virt)
{
    int fd = open("/dev/kz_devmap", O_RDWR);
    /* Starting from MAP_FAILED makes a failed open fail the case below and skips the munmap, with
       no separate path. */
    unsigned char *p = MAP_FAILED;
    if (fd >= 0)
        p = mmap(NULL, 16384, PROT_READ, MAP_SHARED, fd, (off_t)phys);
    /* `virt` must still be mapped and hold the test pattern, so this runs after the fill and the
       cache flush and before the pool is unmapped. */
    tap(p != MAP_FAILED && memcmp(p, (const void *)(unsigned long)virt, 16384) == 0,
        "/dev/kz_devmap maps the block's bytes at its physical address");
    if (p != MAP_FAILED)
        munmap(p, 16384);
    if (fd >= 0)
        close(fd);
}

/* One record is reused for nearly all requests, so a field set or returned by one request is often
   the input of the next. The order matters: configure, init, get a block, map, take references,
   drop them, release, unmap, exit. */
static void pool_cases(void)
{
    static pool_ioctl_arg a;
    char buf[4096];
    unsigned int id, user_pool, v1, v2, i, ok;
    unsigned long long phys;
    int fd = open("/dev/kz_pool", O_RDWR), fd2 = open("/dev/kz_pool", O_RDWR);

    tap(fd >= 0 && fd2 >= 0, "/dev/kz_pool opens twice");
    if (fd < 0 || fd2 < 0)
        return;
    memset(&a, 0, sizeof a);
    /* Given with the larger blocks first. The driver sorts by block size, so the 4096-byte blocks
       become pool 0 and these 16384-byte ones pool 1, the id used from here on. */
    pool_entry(&a.CommPool[0], 16384, 4, 4096);
    pool_entry(&a.CommPool[1], 4096, 8, 0);
    tap(pool_cmd(fd, KZ_POOL_IOC_SETCONFIG, &a) == 0, "pool configuration stored");
    tap(pool_cmd(fd, KZ_POOL_IOC_INIT, &a) == 0, "common pools made");
    {
        static char klog[1 << 17];
        /* Action 3 reads the log without clearing it. On failure the text becomes empty, and the
           search for the metadata line then fails the case. */
        int n = klogctl(3, klog, sizeof klog - 1); /* read the whole ring */
        klog[n > 0 ? n : 0] = 0;
        /* Sorted: pool 1 holds the 16 KiB blocks with their metadata. */
        tap(strstr(klog, "pool[1] metadata kernel base virtual address=0x") &&
                !strstr(klog, "remap metadata kernel virtual address failed"),
            "the metadata has a kernel address");
    }
    memset(&a, 0, sizeof a);
    a.PoolId = KZ_POOL_NO_POOL;
    /* 5000 bytes do not fit a 4096-byte block, so the request has to be met from the 16384-byte
       pool. */
    a.BlkSize = 5000;
    strcpy(a.PartitionName, "anonymous");
    ok = pool_cmd(fd, KZ_POOL_IOC_GETBLOCK, &a) == 0;
    tap(ok && a.BlockId == 0x5E000100u, "block by size from the 16 KiB pool (0x%x)", a.BlockId);
    id = a.BlockId;
    tap(pool_cmd(fd, KZ_POOL_IOC_HANDLE2PHYSADDR, &a) == 0 && a.PhysAddr != 0, "block's physical address");
    /* Kept aside because the mapping requests use the same record; it is put back before the
       virtual addresses are asked for. */
    phys = a.PhysAddr;
    a.PoolId = 1;
    ok = pool_cmd(fd, KZ_POOL_IOC_MMAP_POOL, &a) == 0 && pool_cmd(fd2, KZ_POOL_IOC_MMAP_POOL, &a) == 0;
    tap(ok, "pool mapped through two open files");
    a.PhysAddr = phys;
    /* The same physical address is resolved through each open file. The two answers must differ,
       otherwise reading the pattern back through the second would prove nothing about shared
       memory. */
    ok = pool_cmd(fd, KZ_POOL_IOC_GETBLOCKVIRADDR, &a) == 0;
    v1 = a.VirAddr;
    ok = ok && pool_cmd(fd2, KZ_POOL_IOC_GETBLOCKVIRADDR, &a) == 0;
    v2 = a.VirAddr;
    tap(ok && v1 && v2 && v1 != v2, "two mappings (0x%x, 0x%x)", v1, v2);
    if (ok && v1 && v2) {
        /* 13 is odd, so the byte values repeat only every 256 bytes: offset 0 holds 1, offset 1
           holds 14, offset 20 holds 261 - 256 = 5. */
        for (i = 0; i < 16384; i++)
            ((volatile unsigned char *)(unsigned long)v1)[i] = (unsigned char)(i * 13 + 1);
        a.VirAddr = v1;
        a.BlkSize = 16384;
        tap(pool_cmd(fd, KZ_POOL_IOC_FLUSH_CACHE, &a) == 0, "cache flushed over the block");
        for (ok = 1, i = 0; i < 16384; i++)
            ok &= ((volatile unsigned char *)(unsigned long)v2)[i] == (unsigned char)(i * 13 + 1);
        tap(ok, "pattern reads back through the second file's mapping");
        devmap_case(phys, v1);
    }
    a.BlockId = id;
    /* One reference is taken for each of two modules; CHECKREF returns their sum, hence 2. */
    a.ModId = KZ_POOL_MOD_VENC;
    ok = pool_cmd(fd, KZ_POOL_IOC_INCREF, &a) == 0;
    a.ModId = KZ_POOL_MOD_VIN;
    ok = ok && pool_cmd(fd, KZ_POOL_IOC_INCREF, &a) == 0 && pool_cmd(fd, KZ_POOL_IOC_CHECKREF, &a) == 0;
    tap(ok && a.RefCnt == 2, "two references taken (sum %d)", a.RefCnt);
    a.ModId = 5;
    tap(pool_cmd(fd, KZ_POOL_IOC_INCREF, &a) == KZ_POOL_ERR_UNSUPPORTED, "module id 5 unsupported");
    a.PoolId = 1;
    tap(pool_cmd(fd, KZ_POOL_IOC_MUNMAP_POOL, &a) == KZ_POOL_ERR_BUSY, "unmap refused while referenced");
    ok = read_file("/proc/kz_proc/pool", buf, sizeof buf) > 0;
    /* In the row of block 0 the VENC reference shows under VENC and the VIN reference under ISP;
       the other columns stay 0. */
    tap(ok && strstr(buf, "----SDK VERSION") && strstr(buf, "----COMMON POOL CONFIG") &&
            strstr(buf, "\nBlockId\tISP\tIVPS\tVO\tVENC\tJENC\tVDEC\tJDEC\tUSER\n0\t1\t0\t0\t1\t0\t0\t0\t0\n"),
        "/proc/kz_proc/pool shows the configuration and the references");
    /* Each reference is dropped under the module id it was taken with, and only then is the block
       released. */
    a.ModId = KZ_POOL_MOD_VENC;
    ok = pool_cmd(fd, KZ_POOL_IOC_DECREF, &a) == 0;
    a.ModId = KZ_POOL_MOD_VIN;
    ok = ok && pool_cmd(fd, KZ_POOL_IOC_DECREF, &a) == 0 && pool_cmd(fd, KZ_POOL_IOC_RELEASEBLOCK, &a) == 0;
    tap(ok, "references dropped, block released");
    a.PoolId = 1;
    tap(pool_cmd(fd2, KZ_POOL_IOC_MUNMAP_POOL, &a) == 0, "second file unmaps");
    /* The device maps pool memory only. */
    tap(mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED, "mmap of page 0 refused");

    memset(&a, 0, sizeof a);
    pool_entry(&a.PoolConfig, 8192, 2, 0);
    /* The common pools hold ids 0 and 1, so the first user pool must get 2. The id stays in the
       record for the map and destroy requests that follow. */
    ok = pool_cmd(fd, KZ_POOL_IOC_CREATE_POOL, &a) == 0 && a.PoolId == 2;
    user_pool = a.PoolId;
    tap(ok, "user pool created above the common pools (%u)", user_pool);
    tap(pool_cmd(fd, KZ_POOL_IOC_MMAP_POOL, &a) == 0 && pool_cmd(fd, KZ_POOL_IOC_MARK_DESTROY_POOL, &a) == 0,
        "user pool mapped and destroyed");
    a.PoolId = KZ_POOL_NO_POOL;
    a.BlkSize = 8192;
    strcpy(a.PartitionName, "anonymous");
    /* The handle equals that of the first block taken, which shows that the released block went
       back to its pool. */
    tap(pool_cmd(fd, KZ_POOL_IOC_GETBLOCK, &a) == 0 && a.BlockId == 0x5E000100u, "next block from pool 1");
    a.BlockId = 0x5E000100u;
    pool_cmd(fd, KZ_POOL_IOC_RELEASEBLOCK, &a);
    tap(pool_cmd(fd, KZ_POOL_IOC_EXIT, &a) == 0, "pools exit");
    tap(pool_cmd(fd, 0xC0047026u, &a) == KZ_POOL_ERR_UNSUPPORTED, "unknown pool command");
    tap(ioctl(fd, KZ_POOL_IOC_CHECKREF, (void *)8) == (int)KZ_POOL_ERR_COPY, "bad record pointer");
    close(fd2);
    close(fd);
}

/* `*value` is written even when the request fails, so the return value must be tested before it is
   used. */
static int board_read_to(unsigned int phys, unsigned int *value)
{
    struct kz_board_reg r = { phys, 0 };
    int rc = ioctl(board_fd, KZ_BOARD_REG_READ, &r);
    *value = r.value;
    return rc;
}

static sys_ioctl_arg link_rec(int sm, int sg, int sc, int dm, int dg, int dc)
{
    sys_ioctl_arg r;
    memset(&r, 0, sizeof r);
    r.src.enModId = sm;
    r.src.s32GrpId = sg;
    r.src.s32ChnId = sc;
    r.dst.enModId = dm;
    r.dst.s32GrpId = dg;
    r.dst.s32ChnId = dc;
    return r;
}

static long long mono_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    /* Widened before the multiplication, which would overflow a 32-bit type after about 2147
       seconds of uptime. */
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* The board's 64-bit timer (the PTS) through two word reads, the high word
 * read again so a carry out of the low word between the reads is not taken
 * for 2^32 ticks. `before` and `after` bracket the read that counted. */
static int tmr64_read(unsigned long long *count, long long *before, long long *after)
{
    unsigned int hi, lo, hi2, tries;
    for (tries = 0; tries < 8; tries++) {
        *before = mono_us();
        if (board_read_to(KZ_BOARD_TMR64_BASE + 4, &hi) || board_read_to(KZ_BOARD_TMR64_BASE, &lo) ||
            board_read_to(KZ_BOARD_TMR64_BASE + 4, &hi2))
            return -1;
        *after = mono_us();
        /* Example: the counter stands at 0x1FFFFFFFF when the high word is read as 1 and carries
           before the low word is read as 0. Joined, they would give 0x100000000, far too small;
           the second high word reads 2, so the try is repeated. */
        if (hi == hi2) {
            *count = (unsigned long long)hi << 32 | lo;
            return 0;
        }
    }
    return -1;
}

/* The PTS grows at the clock "/dev/sys" reports. The board counts from the
 * kernel's monotonic clock, the one this program reads, so the ticks of a
 * 300 ms sleep, turned into microseconds, lie between the shortest and the
 * longest interval the two reads can span: however slowly the emulation
 * runs, only a counter at another rate (or not counting) falls outside.
 * 1 ms each side covers the microsecond steps of the counter and the clock. */
static void pts_rate_case(unsigned int hz)
{
    unsigned long long c0 = 0, c1 = 0, us = 0;
    long long a0 = 0, b0 = 0, a1 = 0, b1 = 0;
    struct timespec d = { 0, 300000000 };
    int ok = hz != 0 && tmr64_read(&c0, &a0, &b0) == 0;
    /* clock_nanosleep returns the error itself, not through errno, and stores the time left in
       `d`, so an interrupted sleep goes on with the remainder. */
    while (ok && clock_nanosleep(CLOCK_MONOTONIC, 0, &d, &d) == EINTR)
        ;
    ok = ok && tmr64_read(&c1, &a1, &b1) == 0 && c1 > c0;
    if (ok)
        us = (c1 - c0) * 1000000ull / hz;
    /* The shortest span runs from the end of the first read to the start of the second, the
       longest from the start of the first to the end of the second. At 24 MHz, 7200000 ticks
       become 300000 us, which must lie between them. */
    ok = ok && (long long)us >= a1 - b0 - 1000 && (long long)us <= b1 - a0 + 1000;
    tap(ok, "PTS advanced %llu ticks at %u Hz: %llu us within [%lld, %lld] us", c1 - c0, hz, us, a1 - b0, b1 - a0);
}

static void sys_cases(void)
{
    char buf[1024];
    /* Module 17 is listed as VIN, 13 as IVPS and 7 as VENC. `b` has the larger source channel, so
       it is expected first although it is added second. */
    sys_ioctl_arg a = link_rec(17, 0, 0, 13, 0, 0), b = link_rec(17, 0, 1, 7, 0, 0);
    /* Wider than 32 bits, so an offset cut to one word on the way would not compare equal. */
    unsigned long long off = 0x123456789ull, back = 0;
    unsigned int hz = 0;
    int fd = open("/dev/sys", O_RDWR), ok;
    tap(fd >= 0, "/dev/sys opens");
    ok = ioctl(fd, KZ_SYS_CMD_LINK, &a) == 0 && ioctl(fd, KZ_SYS_CMD_LINK, &b) == 0;
    tap(ok, "two links added through /dev/sys");
    tap((unsigned int)ioctl(fd, KZ_SYS_CMD_LINK, &a) == KZ_LINK_ERR_TAKEN, "the same link again is refused");
    ok = read_file("/proc/kz_proc/link_table", buf, sizeof buf) > 0;
    /* The ruler is part of the searched text, which pins the two rows to the top of the table and
       not just to their relative order. */
    tap(ok && strstr(buf, "--------------------------------------------------\n"
                          "(VIN\t    0\t    1) -> (VENC\t    0\t    0)\n"
                          "(VIN\t    0\t    0) -> (IVPS\t    0\t    0)\n"),
        "/proc/kz_proc/link_table lists them, the larger source first");
    tap(ioctl(fd, KZ_SYS_CMD_UNLINK, &b) == 0 && ioctl(fd, KZ_SYS_CMD_UNLINK, &a) == 0, "both removed");
    tap((unsigned int)ioctl(fd, KZ_SYS_CMD_UNLINK, &a) == KZ_LINK_ERR_EMPTY, "removal from the empty table");
    ok = ioctl(fd, KZ_SYS_CMD_SET_PTS_OFFSET, &off) == 0 && ioctl(fd, KZ_SYS_CMD_GET_PTS_OFFSET, &back) == 0;
    tap(ok && back == off, "time stamp offset set and read back");
    ok = ioctl(fd, KZ_SYS_CMD_GET_TMR64_CLK, &hz) == 0;
    tap(ok && hz == 24000000u, "timer clock %u Hz", hz);
    /* If the clock request failed, `hz` is still 0, and the rate case fails without dividing by
       it. */
    pts_rate_case(hz);
    tap(ioctl(fd, 0xC0047037u, &a) == 0, "unknown system command returns 0");
    expect_file("/proc/kz_proc/ddr_bits", "1\n", "DDR bit");
    close(fd);
}

static void mipi_cases(void)
{
    unsigned int tx1 = KZ_BOARD_MIPI_BASE + 0x1E70000u, v = 99;
    unsigned int line = KZ_BOARD_MIPI_LINE0 + 5;
    struct mipi_irq_arg m = { 13, 2 };
    char buf[2048];
    int fd = open("/dev/kz_mipi", O_RDWR), ok;
    tap(fd >= 0, "/dev/kz_mipi opens");
    ok = ioctl(fd, MIPI_IRQ_CMD_MASK_IRQ, &m) == 0 && board_read_to(tx1 + 0x0c, &v) == 0;
    tap(ok && v == 2, "source 13 masked with 2: its mask register reads 2");
    ok = ioctl(fd, MIPI_IRQ_CMD_UNMASK_IRQ, &m) == 0 && board_read_to(tx1 + 0x0c, &v) == 0;
    tap(ok && v == 0, "source 13 unmasked");
    m.src = 7;
    errno = 0;
    tap(ioctl(fd, MIPI_IRQ_CMD_MASK_IRQ, &m) == -1 && errno == EINVAL, "source 7 refused with EINVAL");
    /* The status is set before the interrupt is fired because the handler reads it. It passes on
       the full 0x1234 but writes back only the low four bits, 0x1234 & 0xf = 4. */
    board_write(tx1 + 0x08, 0x1234u);
    tap(ioctl(board_fd, KZ_BOARD_IRQ_FIRE, &line) == 0, "transmitter 1's interrupt fired");
    ok = read_file("/proc/kz_isp_sim", buf, sizeof buf) > 0;
    tap(ok && strstr(buf, "source 14 status 0x1234"), "kz_velarn got source 14 and the status");
    ok = board_read_to(tx1 + 0x08, &v) == 0;
    tap(ok && v == 4, "status's low four bits written back (0x%x)", v);
    tap(access("/proc/kz_proc/mipi", F_OK) == 0, "/proc/kz_proc/mipi while open");
    close(fd);
    tap(access("/proc/kz_proc/mipi", F_OK) != 0, "/proc/kz_proc/mipi gone at release");
}

static void ives_cases(void)
{
    /* The positional values come back in the same order in the proc row: 2, 1, 16x16, the 320 by
       240 area at 0,0 and 20. */
    ives_md_chn_attr md = { 2, 1, 16, 16, 0, 0, 320, 240, 20, { 0, 0, 0 } };
    char buf[1024];
    int fd = open("/dev/kz_ives", O_RDWR), ok;
    tap(fd >= 0, "/dev/kz_ives opens");
    tap(ioctl(fd, KZ_IVES_MD_CREATE_CHN, &md) == 0, "motion channel created");
    ok = read_file("/proc/kz_proc/ives", buf, sizeof buf) > 0;
    tap(ok && strstr(buf, " 2\t 1\t16x16\t[x:   0,y:   0,w: 320,h: 240]\t 20\n"), "channel in /proc/kz_proc/ives");
    tap(ioctl(fd, KZ_IVES_MD_DESTROY_CHN, &md) == 0, "motion channel destroyed");
    errno = 0;
    tap(ioctl(fd, KZ_IVES_MD_DESTROY_CHN, &md) == -1 && errno == EINVAL, "destroyed twice: EINVAL");
    close(fd);
}
#include "kz_vm_periph.c"

/* kz_sdio_host against the board's sdio_host device: no SDIO card exists
 * here, so only the platform half is tried (lines, interrupts, the clock
 * gate, the device and its requests). */
static int sdio_req(int fd, unsigned long req, unsigned int *word)
{
    /* Turns a failure into the negative error number the driver returned, so cases compare with
       -EIO or -EINVAL directly. Any non-negative result becomes 0. */
    return ioctl(fd, req, word) < 0 ? -errno : 0;
}

static unsigned int board_gpio(unsigned int line)
{
    /* Preset to 0xff, so a failed request matches neither the low nor the high level. */
    struct kz_board_gpio g = {line, 0xff};
    ioctl(board_fd, KZ_BOARD_GPIO_GET, &g);
    return g.value;
}

static void sdio_cases(void)
{
    int fd = open("/dev/sdio_host", O_RDWR);
    unsigned int w = 0, line;
    int rc;
    char buf[64] = {0};
    struct pollfd p;
    struct timespec t0, t1;
    long ms;
    tap(fd >= 0, "sdio: /dev/sdio_host opens");
    if (fd < 0)
        return;
    tap(read(fd, buf, sizeof buf) < 0 && errno == EIO, "sdio: read without a function is -5");
    tap(write(fd, buf, sizeof buf) < 0 && errno == EIO, "sdio: write without a function is -5");
    tap(sdio_req(fd, ZUROZO_SDIO_INIT, NULL) == -EIO && sdio_req(fd, ZUROZO_ENABLE_SDIO_IO, NULL) == -EIO,
        "sdio: requests 0x02 and 0x0e without a function are -5");
    w = 1;
    tap(sdio_req(fd, ZUROZO_CLK19M2, &w) == 0 && board_read(KZ_BOARD_SDIO_CLK) == 0x130, "sdio: clock on writes 0x130");
    w = 0;
    tap(sdio_req(fd, ZUROZO_CLK19M2, &w) == 0 && board_read(KZ_BOARD_SDIO_CLK) == 0x30, "sdio: clock off writes 0x30");
    /* Checked before the reset requests below, which would hide the level the probe left. */
    tap(board_gpio(KZ_BOARD_GPIO_RESET) == 1, "sdio: the probe drives reset high");
    w = 0;
    tap(sdio_req(fd, ZUROZO_RESET_ISP, &w) == 0 && board_gpio(KZ_BOARD_GPIO_RESET) == 0, "sdio: reset low");
    w = 1;
    tap(sdio_req(fd, ZUROZO_RESET_ISP, &w) == 0 && board_gpio(KZ_BOARD_GPIO_RESET) == 1, "sdio: reset high");
    p.fd = fd;
    p.events = POLLIN;
    tap(poll(&p, 1, 0) == 0, "sdio: not readable without an event");
    line = KZ_BOARD_GPIO_NOTIFY;
    /* The edge comes before the poll starts, so the driver has to remember the event; the 1000 ms
       only bounds a failure. */
    ioctl(board_fd, KZ_BOARD_GPIO_EDGE, &line);
    p.revents = 0;
    tap(poll(&p, 1, 1000) == 1 && (p.revents & POLLIN), "sdio: a notify edge makes poll readable");
    w = 0xff;
    rc = sdio_req(fd, ZUROZO_REPORT_STAT, &w);
    tap(rc == 0 && w == 1, "sdio: the status reports notify (%u)", w);
    line = KZ_BOARD_GPIO_RESET_OUT;
    ioctl(board_fd, KZ_BOARD_GPIO_EDGE, &line);
    w = 0xff;
    rc = sdio_req(fd, ZUROZO_REPORT_STAT, &w);
    /* Exactly 2 and not 3: reading the status before took the notify bit away. */
    tap(rc == 0 && w == 2, "sdio: a reset-out edge reports 2 (%u)", w);
    tap(sdio_req(fd, ZUROZO_POWER_EN, &w) == -EINVAL && sdio_req(fd, ZUROZO_WAKEUP_ISP, &w) == -EINVAL &&
            sdio_req(fd, ZUROZO_SLEEP_STATUS, &w) == -EINVAL,
        "sdio: requests 0x04, 0x07 and 0x0a are -22");
    w = 0;
    tap(sdio_req(fd, ZUROZO_TIMEOUT_SET, &w) == 0 && w == 5000, "sdio: the read-wait time-out is 5000");
    /* Preset to a nonzero value, so that the 0 has to come from the driver. */
    w = 7;
    tap(sdio_req(fd, ZUROZO_SDIO_CHECK, &w) == 0 && w == 0, "sdio: no function present");
    clock_gettime(CLOCK_MONOTONIC, &t0);
    tap(sdio_req(fd, ZUROZO_SYNC_DL, NULL) == -ETIMEDOUT, "sdio: request 0x03 times out");
    clock_gettime(CLOCK_MONOTONIC, &t1);
    /* The nanosecond difference may be negative and still adds up: from 10.9 s to 12.8 s gives
       2000 - 100 = 1900 ms. Only a lower bound is tested, so slow emulation cannot fail the case. */
    ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    tap(ms >= 1900, "sdio: after about 2 s (%ld ms)", ms);
    close(fd);
}

int main(void)
{
    board_fd = open("/dev/kz_board_regs", O_RDWR);
    tap(board_fd >= 0, "/dev/kz_board_regs opens");
    /* Every group depends on the simulated board, so the run ends here with status 1 and without a
       plan line. */
    if (board_fd < 0)
        return 1;
    tap(access("/proc/kz_proc", F_OK) == 0, "kz_osal made /proc/kz_proc");
    tap(access("/proc/kz_isp_sim", F_OK) == 0, "kz_velarn made /proc/kz_isp_sim");
    hwinfo_cases();
    pool_cases();
    sys_cases();
    mipi_cases();
    ives_cases();
    periph_cases();
    sdio_cases();
    close(board_fd);
    printf("1..%d\n", g_case);
    return g_failed ? 1 : 0;
}
