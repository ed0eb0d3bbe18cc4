/*
 * The cases of the peripheral drivers (log control, RTC, I/O expander, DMA
 * copies, DDR retention) in the virtual machine; included by kz_vm_tests.c.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <dirent.h>
#include <time.h>
#include <linux/rtc.h>
#include "kz_dma_hal_ioctl.h"
#include <linux/gpio.h>

/* A line written to /proc/kz_proc/logctl reaches the daemon's socket. */
static void logctl_cases(void)
{
    struct sockaddr_un a;
    char buf[128];
    ssize_t n = -1;
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    int fd;
    struct pollfd p;

    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/dev/kzlog");
    /* A socket file left by an earlier run would make bind fail, so the name is removed first. */
    unlink(a.sun_path);
    tap(s >= 0 && bind(s, (struct sockaddr *)&a, sizeof a) == 0, "logctl: /dev/kzlog bound");
    fd = open("/proc/kz_proc/logctl", O_WRONLY);
    tap(fd >= 0 && write(fd, "2 6\n", 4) == 4, "logctl: \"2 6\" written");
    if (fd >= 0)
        close(fd);
    p.fd = s;
    p.events = POLLIN;
    /* Waits up to 10 seconds for the datagram. On a timeout n stays -1 and the check below fails
       on its length without looking at buf. */
    if (poll(&p, 1, 10000) == 1)
        n = recv(s, buf, sizeof buf - 1, 0);
    if (n >= 0)
        buf[n] = 0;
    /* The prefix with its colon and space is 14 characters and "2 6" adds 3, which makes 17; the
       newline that was written is not passed on. */
    tap(n == 17 && memcmp(buf, "{KZ_LOG_CTL}: 2 6", 17) == 0, "logctl: datagram \"{KZ_LOG_CTL}: 2 6\" received");
    fd = open("/proc/kz_proc/logctl", O_WRONLY);
    tap(fd >= 0 && write(fd, "3 8\n", 4) == 4, "logctl: a level out of range still takes the bytes");
    if (fd >= 0)
        close(fd);
    /* MSG_DONTWAIT turns an empty queue into an immediate error; a plain recv would block here for
       good. */
    tap(recv(s, buf, sizeof buf, MSG_DONTWAIT) < 0, "logctl: and sends nothing");
    close(s);
    unlink(a.sun_path);
}

/* The "/dev/rtcN" whose device is the board's "rtc" platform device, found
 * by its name in sysfs; "" when none. */
static void rtc_node(char *node, size_t size)
{
    DIR *d = opendir("/sys/class/rtc");
    struct dirent *e;
    node[0] = 0;
    while (d && (e = readdir(d))) {
        char path[600], link[300];
        ssize_t n;
        if (strncmp(e->d_name, "rtc", 3) != 0)
            continue;
        snprintf(path, sizeof path, "/sys/class/rtc/%s/device", e->d_name);
        /* readlink does not terminate its result, so one byte of the buffer is kept free for the 0
           stored below. */
        n = readlink(path, link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = 0;
        /* Only the last path component counts: a link ending in "/rtc" matches, one ending in
           "/rtc_cmos" does not. The loop has no early exit, so with several matches the last one
           read stays in node. */
        if (strcmp(strrchr(link, '/') ? strrchr(link, '/') + 1 : link, "rtc") == 0)
            snprintf(node, size, "/dev/%s", e->d_name);
    }
    if (d)
        closedir(d);
}

/* Both structures count years from 1900 and months from 0, so the fields copy over unchanged.
   timegm takes them as UTC, which keeps differences free of any time zone. */
static long tm_secs(const struct rtc_time *t)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = t->tm_year;
    tm.tm_mon = t->tm_mon;
    tm.tm_mday = t->tm_mday;
    tm.tm_hour = t->tm_hour;
    tm.tm_min = t->tm_min;
    tm.tm_sec = t->tm_sec;
    return (long)timegm(&tm);
}

static void rtc_cases(void)
{
    char node[300];
    struct rtc_time set, got, now;
    struct rtc_wkalrm alm;
    struct pollfd p;
    unsigned long data = 0;
    int fd, ok;
    struct timespec t0, t1;

    rtc_node(node, sizeof node);
    tap(node[0] != 0, "rtc: the board's clock is %s", node[0] ? node : "(none)");
    fd = node[0] ? open(node, O_RDONLY) : -1;
    tap(fd >= 0, "rtc: %s opens", node);
    if (fd < 0)
        return;
    memset(&set, 0, sizeof set);
    /* Sets 28 February 2024, 23:59:50, months counting from 0. The read-back 3 to 6 seconds on is
       thus expected between 23:59:53 and 23:59:56. */
    set.tm_year = 2024 - 1900;
    set.tm_mon = 1;
    set.tm_mday = 28;
    set.tm_hour = 23;
    set.tm_min = 59;
    set.tm_sec = 50;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ok = ioctl(fd, RTC_SET_TIME, &set) == 0;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    /* Whole seconds are compared, so a wait of nearly 2 s may show as 1; the lower limit allows
       for that. */
    tap(ok && t1.tv_sec - t0.tv_sec >= 1, "rtc: time set (took about 2 s)");
    memset(&got, 0, sizeof got);
    ok = ioctl(fd, RTC_RD_TIME, &got) == 0;
    /* Two seconds on at the load, then 1.2 s more. */
    tap(ok && tm_secs(&got) - tm_secs(&set) >= 3 && tm_secs(&got) - tm_secs(&set) <= 6,
        "rtc: read back %04d-%02d-%02d %02d:%02d:%02d", got.tm_year + 1900, got.tm_mon + 1, got.tm_mday,
        got.tm_hour, got.tm_min, got.tm_sec);

    /* An alarm three seconds ahead (setting it takes about a second). */
    ok = ioctl(fd, RTC_RD_TIME, &now) == 0;
    {
        time_t at = (time_t)tm_secs(&now) + 3;
        /* Going through seconds and back lets gmtime carry into the next minute, hour or day,
           which matters this close to midnight. */
        struct tm *a = gmtime(&at);
        memset(&alm, 0, sizeof alm);
        alm.enabled = 1;
        alm.time.tm_year = a->tm_year;
        alm.time.tm_mon = a->tm_mon;
        alm.time.tm_mday = a->tm_mday;
        alm.time.tm_hour = a->tm_hour;
        alm.time.tm_min = a->tm_min;
        alm.time.tm_sec = a->tm_sec;
    }
    tap(ok && ioctl(fd, RTC_WKALM_SET, &alm) == 0, "rtc: alarm set 3 s ahead");
    p.fd = fd;
    p.events = POLLIN;
    ok = poll(&p, 1, 15000) == 1 && read(fd, &data, sizeof data) == (ssize_t)sizeof data;
    /* The low byte of the word read holds the event flags and the bits above it the number of
       events since the last read. Requiring 0x100 under the mask 0xFF00 therefore asks for exactly
       one alarm. */
    tap(ok && (data & RTC_AF) && (data & 0xFF00) == 0x100, "rtc: alarm event read (0x%lx)", data);
    memset(&alm, 0, sizeof alm);
    tap(ioctl(fd, RTC_WKALM_RD, &alm) == 0, "rtc: alarm read back");
    close(fd);
}

/* A DMA list copying between two pool blocks, read back through the pool
 * mappings; two slots for three files; the statistics after the list. */
static void dma_cases(void)
{
    static pool_ioctl_arg a;
    static struct dma_hal_xfer_item items[4]; /* low addresses: a static program */
    static struct dma_hal_xfer_list list;
    static char buf[4096];
    unsigned long long phys[2] = { 0, 0 };
    unsigned int virt[2] = { 0, 0 }, ids[2] = { 0, 0 }, i;
    int pool = open("/dev/kz_pool", O_RDWR);
    int f1 = open("/dev/axi_dma_hal", O_RDWR), f2 = open("/dev/axi_dma_hal", O_RDWR);
    int f3 = open("/dev/axi_dma_hal", O_RDWR);
    int ok, n;
    struct pollfd p;

    tap(pool >= 0 && f1 >= 0 && f2 >= 0 && f3 >= 0, "dma: /dev/axi_dma_hal opens three times");
    if (pool < 0 || f1 < 0 || f2 < 0 || f3 < 0)
        return;
    /* The order matters: the first two files take both slots, and only then must the third get
       EFAULT. Closing f2 afterwards frees the slot that f3 takes and keeps to the end. */
    tap(ioctl(f1, DMA_HAL_CMD_GET_CHN, 0) == 0 && ioctl(f2, DMA_HAL_CMD_GET_CHN, 0) == 0 &&
            ioctl(f3, DMA_HAL_CMD_GET_CHN, 0) == -1 && errno == EFAULT,
        "dma: two slots, the third file refused");
    close(f2);
    tap(ioctl(f3, DMA_HAL_CMD_GET_CHN, 0) == 0, "dma: a closed file's slot is taken again");

    memset(&a, 0, sizeof a);
    pool_entry(&a.CommPool[0], 16384, 2, 0);
    ok = pool_cmd(pool, KZ_POOL_IOC_SETCONFIG, &a) == 0 && pool_cmd(pool, KZ_POOL_IOC_INIT, &a) == 0;
    for (i = 0; ok && i < 2; i++) {
        memset(&a, 0, sizeof a);
        a.PoolId = KZ_POOL_NO_POOL;
        a.BlkSize = 16384;
        strcpy(a.PartitionName, "anonymous");
        ok = pool_cmd(pool, KZ_POOL_IOC_GETBLOCK, &a) == 0;
        ids[i] = a.BlockId;
        ok = ok && pool_cmd(pool, KZ_POOL_IOC_HANDLE2PHYSADDR, &a) == 0;
        phys[i] = a.PhysAddr;
    }
    /* Bits 8 to 15 of a block's id are its pool number, so an id of 0x0301 would mean pool 3. Only
       the first block's pool is mapped, which relies on both blocks coming from the same one. */
    a.PoolId = (ids[0] >> 8) & 0xFFu;
    ok = ok && pool_cmd(pool, KZ_POOL_IOC_MMAP_POOL, &a) == 0;
    for (i = 0; ok && i < 2; i++) {
        a.PhysAddr = phys[i];
        ok = pool_cmd(pool, KZ_POOL_IOC_GETBLOCKVIRADDR, &a) == 0 && a.VirAddr;
        virt[i] = a.VirAddr;
    }
    tap(ok, "dma: two pool blocks (0x%llx, 0x%llx) mapped (0x%x, 0x%x)", phys[0], phys[1], virt[0], virt[1]);
    if (ok) {
        /* volatile makes the compiler read the memory again after the transfer, since the device
           changes these bytes behind its back. */
        volatile unsigned char *src = (volatile unsigned char *)(unsigned long)virt[0];
        volatile unsigned char *dst = (volatile unsigned char *)(unsigned long)virt[1];
        for (i = 0; i < 16384; i++) {
            src[i] = (unsigned char)(i * 31 + 7);
            /* Zeroing the destination keeps old contents from passing as a finished copy. */
            dst[i] = 0;
        }
        for (i = 0; i < 4; i++) {
            /* Four pieces of 4096 bytes cover the 16384-byte block without a gap; the last one
               starts at offset 12288. */
            items[i].src = phys[0] + i * 4096;
            items[i].dst = phys[1] + i * 4096;
            items[i].len = 4096;
        }
        list.items = (unsigned long)items;
        list.count = 4;
        ok = ioctl(f1, DMA_HAL_CMD_SUBMIT_LIST, &list) == 0 && ioctl(f1, DMA_HAL_CMD_START, 0) == 0;
        p.fd = f1;
        p.events = POLLIN;
        /* The file becomes readable when the list is done, so the bytes may be compared only after
           this wait. */
        ok = ok && poll(&p, 1, 10000) == 1 && (p.revents & POLLIN);
        tap(ok, "dma: a list of four copies submitted, started and completed");
        for (ok = 1, i = 0; i < 16384; i++)
            ok &= dst[i] == (unsigned char)(i * 31 + 7);
        tap(ok, "dma: the destination block reads back the source's bytes");
        /* The finished list is used up: another start is refused until a new list has been
           submitted. */
        tap(ioctl(f1, DMA_HAL_CMD_START, 0) == -1 && errno == EFAULT, "dma: a second start refused");
        items[0].src = 0xFFFFF000u; /* not RAM: the prepare refuses */
        tap(ioctl(f1, DMA_HAL_CMD_SUBMIT_LIST, &list) == -1 && errno == EFAULT, "dma: a copy from outside RAM refused");
        items[0].src = phys[0];
        tap(ioctl(f1, DMA_HAL_CMD_SUBMIT_LIST, &list) == 0, "dma: and the lock is free again");
        close(f1); /* cancels the submitted list */
        /* Marks f1 as closed, so the cleanup at the end does not close the same number again. */
        f1 = -1;
    }
    n = read_file("/proc/kz_proc/sys_dma", buf, sizeof buf);
    ok = n > 0;
    /* The strings match the driver's own spelling. The count stays at 4 because the list submitted
       last was never started, and the newline keeps 40 or 41 from matching. f3 still holds its
       slot, which gives the busy line. */
    tap(ok && strstr(buf, "----DMA CHN 0 INFO----") && strstr(buf, "transefer cycles: 4\n") &&
            strstr(buf, "----DMA CHN 1 INFO----") && strstr(buf, "status: busy\n"),
        "dma: /proc/kz_proc/sys_dma shows both slots and four transfers");
    if (!ok || !strstr(buf, "transefer cycles: 4"))
        printf("# %d: %s\n", n, buf);
    /* The blocks go back first, then the pool is unmapped, then the pools are shut down. This also
       runs when an earlier step failed, so a later group does not find the pools still set up. */
    for (i = 0; i < 2; i++) {
        memset(&a, 0, sizeof a);
        a.BlockId = ids[i];
        pool_cmd(pool, KZ_POOL_IOC_RELEASEBLOCK, &a);
    }
    a.PoolId = (ids[0] >> 8) & 0xFFu;
    pool_cmd(pool, KZ_POOL_IOC_MUNMAP_POOL, &a);
    pool_cmd(pool, KZ_POOL_IOC_EXIT, &a);
    if (f1 >= 0)
        close(f1);
    close(f3);
    close(pool);
}

/* The expander's GPIO chip through the GPIO character device, its register
 * file through the board, its "reg" attribute through sysfs. */
static int pcal_reg(unsigned int r)
{
    /* Each expander register takes four bytes on the board, so register 6 sits at offset 0x18. A
       failed read returns -1, which has every bit set; checks that want a bit clear then fail. */
    struct kz_board_reg q = { KZ_BOARD_PCAL_BASE + 4 * r, 0 };
    return ioctl(board_fd, KZ_BOARD_REG_READ, &q) == 0 ? (int)q.value : -1;
}

static void pcal_cases(void)
{
    struct gpiochip_info info;
    struct gpiohandle_request req;
    struct gpiohandle_data data;
    char path[300], buf[512];
    int fd = -1, i, ok, n;
    DIR *d;
    struct dirent *e;

    for (i = 0; i < 16 && fd < 0; i++) {
        snprintf(path, sizeof path, "/dev/gpiochip%d", i);
        fd = open(path, O_RDWR);
        if (fd < 0)
            continue;
        memset(&info, 0, sizeof info);
        /* The label ends in the chip's I2C address, as in "1-0020", whatever the bus number is.
           The length test comes first because the comparison starts five characters before the
           end. */
        if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0 || strlen(info.label) < 5 ||
            strcmp(info.label + strlen(info.label) - 5, "-0020") != 0) {
            close(fd);
            fd = -1;
        }
    }
    tap(fd >= 0 && info.lines == 16, "pcal6416a: GPIO chip %s with 16 lines", fd >= 0 ? info.label : "(none)");
    if (fd < 0)
        return;
    memset(&req, 0, sizeof req);
    req.lineoffsets[0] = 5;
    req.lines = 1;
    req.flags = GPIOHANDLE_REQUEST_OUTPUT;
    req.default_values[0] = 1;
    strcpy(req.consumer_label, "kz_vm_tests");
    ok = ioctl(fd, GPIO_GET_LINEHANDLE_IOCTL, &req) == 0;
    tap(ok && (pcal_reg(2) & 0x20) && !(pcal_reg(6) & 0x20), "pcal6416a: line 5 an output driving high (out 0x%x, cfg 0x%x)",
        pcal_reg(2), pcal_reg(6));
    memset(&data, 0, sizeof data);
    ok = ok && ioctl(req.fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data) == 0;
    /* 9 is no possible line level, so the 0 expected below can only have been written by the read. */
    data.values[0] = 9;
    ok = ok && ioctl(req.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) == 0 && data.values[0] == 0;
    tap(ok && !(pcal_reg(2) & 0x20) && pcal_reg(3) == 0xFF, "pcal6416a: line 5 set low and read back, port 1 kept");
    /* req was zeroed, so its fd is 0 when the request failed; only a real handle is closed, which
       also releases the line. */
    if (req.fd > 0)
        close(req.fd);
    board_input(KZ_BOARD_IN_PCAL_INPUT, 0, 0x1000);
    memset(&req, 0, sizeof req);
    req.lineoffsets[0] = 12;
    req.lines = 1;
    req.flags = GPIOHANDLE_REQUEST_INPUT;
    strcpy(req.consumer_label, "kz_vm_tests");
    ok = ioctl(fd, GPIO_GET_LINEHANDLE_IOCTL, &req) == 0;
    memset(&data, 0, sizeof data);
    ok = ok && ioctl(req.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) == 0 && data.values[0] == 1;
    tap(ok && (pcal_reg(7) & 0x10), "pcal6416a: input line 12 reads the board's level");
    if (req.fd > 0)
        close(req.fd);
    board_input(KZ_BOARD_IN_PCAL_INPUT, 0, 0);
    close(fd);

    n = -1;
    d = opendir("/sys/bus/i2c/devices");
    while (d && (e = readdir(d))) {
        size_t l = strlen(e->d_name);
        if (l > 5 && strcmp(e->d_name + l - 5, "-0020") == 0) {
            snprintf(path, sizeof path, "/sys/bus/i2c/devices/%s/reg", e->d_name);
            n = read_file(path, buf, sizeof buf);
        }
    }
    if (d)
        closedir(d);
    /* The length is tested first, so buf is not looked at when no device was found and n is still
       -1. Register numbers are two characters wide, padded with a space, as in "reg 0" and
       "reg4f". */
    tap(n == 135 && strncmp(buf, "reg 0 = 0x", 10) == 0 && strstr(buf, "reg4f = 0x"), "pcal6416a: \"reg\" reads 135 characters");
    if (n != 135)
        printf("# %d: %s\n", n, n > 0 ? buf : "");
}

/* DDR retention's save area and routine slot, written at its load. */
static unsigned int board_read(unsigned int phys)
{
    /* The ioctl's result is not looked at: a failed read that leaves the record alone shows up as
       all ones, a value the routine check below rejects. */
    struct kz_board_reg q = { phys, 0xFFFFFFFFu };
    ioctl(board_fd, KZ_BOARD_REG_READ, &q);
    return q.value;
}

static void ddr_cases(void)
{
    unsigned int i, ok = 1, zero = 1;
    tap(board_read(0x5000) == 377 && board_read(0x6000) == 1369 && board_read(0x9000) == 685,
        "ddr_retention: the three counts in the save area");
    /* Each area is a count followed by its words, so word i stands at base + 4 + 4 * i. With 685
       words in the third area, index 684 is the last one, at 0x9AB4. */
    tap(board_read(0x5004) == 0xB00 && board_read(0x5008) == (KZ_BOARD_DDR_PATTERN | 4) &&
            board_read(0x6004) == (KZ_BOARD_DDR_PATTERN | 0x2000) &&
            board_read(0x9004 + 4 * 684) == (KZ_BOARD_DDR_PATTERN | 0x555C),
        "ddr_retention: 0xB00 first, then the controller's snapshot");
    /* The saved words are compared with the live registers, which holds as long as nothing has
       changed those since the load. */
    tap(board_read(0xAFF0) == board_read(0x022100C8) && board_read(0xAFF4) == board_read(0x0021000C),
        "ddr_retention: the two saved words in the slot");
    /* Looks at the first 64 words, 0xB000 to 0xB0FF. None may read as all ones and not all may be
       zero; single zero words are allowed. */
    for (i = 0; i < 64; i++) {
        ok &= board_read(0xB000 + 4 * i) != 0xFFFFFFFFu;
        zero &= board_read(0xB000 + 4 * i) == 0;
    }
    tap(ok && !zero, "ddr_retention: the routine's code at 0xB000 (first word 0x%08x)", board_read(0xB000));
}

/* Called from the including program, which supplies tap, board_fd and the pool and board helpers
   used above. The RTC, DMA and expander groups return early when their device does not open, so
   such a run reports fewer results, but the groups after it still run. */
static void periph_cases(void)
{
    logctl_cases();
    rtc_cases();
    dma_cases();
    pcal_cases();
    ddr_cases();
}
