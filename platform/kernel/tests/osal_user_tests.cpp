// The user-space kz_osal, kz_cmm and kz_velarn: nodes and file operations
// over the device seam, user copies and their faults, proc files under the
// root, mappings of contiguous blocks.
#include "kz_cmm.h"
#include "kz_osal_user.h"
#include "kz_test.h"
#include "kz_velarn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace {

// A small driver: ioctl answers the long it is handed; read gives "abc";
// mmap maps the contiguous block `g_block`; the proc file shows the count
// of ioctl calls.
long g_ioctls;
// Returned by fake_release, so a test can make the driver's release fail on close. SetUp puts it
// back to 0.
int g_release_rc;

// Treats `arg` as the address of a long in the caller and returns that long, so a test picks the
// driver's result. The call is counted before the copy, so one that fails with -14 (EFAULT) still
// shows in the proc file.
long fake_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
    g_ioctls++;
    long v;
    if (KZ_OSAL_DEV_copy_from_user(&v, reinterpret_cast<const void *>(arg), sizeof v))
        return -14;
    return v;
}

// Ignores `pos`, so a second read gives "abc" again and not an end of file. A buffer of 2 gets
// "ab", one of 8 gets 3 bytes, with no terminator written.
ssize_t fake_read(struct file *f, char *buf, size_t n, long long *pos)
{
    static const char text[] = "abc";
    size_t len = n < 3 ? n : 3;
    if (KZ_OSAL_DEV_copy_to_user(buf, text, len))
        return -14;
    return ssize_t(len);
}

// Refuses with -19 (ENODEV) a device whose name starts with 'x'. It reads the name through
// `private_data`, which must already point at the device when open is called.
int fake_open(struct inode *, struct file *f)
{
    return static_cast<kz_osal_dev_t *>(f->private_data)->name[0] == 'x' ? -19 : 0;
}

int fake_release(struct inode *, struct file *)
{
    return g_release_rc;
}

// The page offset of the mapping is passed on as the page frame number, so a caller maps a block
// by giving its physical address as the mmap offset.
int fake_mmap(struct file *f, struct vm_area_struct *vma)
{
    KZ_OSAL_DEV_pgprot_cached(vma);
    return KZ_OSAL_DEV_remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, vma->vm_end - vma->vm_start);
}

// Filled by position, so the entries must stay in the field order of file_operations. A nullptr
// leaves that operation out.
const struct file_operations kFakeFops = {nullptr, fake_open, fake_release, fake_read,
                                          nullptr, fake_ioctl,  nullptr,      fake_mmap};

// `priv` is the entry's private_data, used here as a text label in front of the count.
int show_count(struct seq_file *s, void *priv)
{
    KZ_OSAL_DBG_seq_printf(s, "%s ioctls %ld\n", static_cast<const char *>(priv), g_ioctls);
    return 0;
}

class OsalUser : public ::testing::Test {
protected:
    // The counters, log, fault list and injections outlive a single test, so they are reset here.
    // The folder switch goes back to 1 because the proc test turns it off.
    void SetUp() override
    {
        g_ioctls = 0;
        g_release_rc = 0;
        kz_osal_user_log_clear();
        kz_osal_user_faults_clear();
        kz_osal_user_inject_clear();
        kz_osal_user_set_proc_dir(1);
        dev = KZ_OSAL_DEV_createdev("kz_fake");
        ASSERT_NE(dev, nullptr);
        // The operations are attached before registration, so the node never appears without them.
        dev->fops = &kFakeFops;
        ASSERT_EQ(KZ_OSAL_DEV_device_register(dev), 0);
    }
    // The device is unregistered before it is destroyed. The fault list is emptied again because
    // it holds addresses of the test's stack buffers.
    void TearDown() override
    {
        KZ_OSAL_DEV_device_unregister(dev);
        EXPECT_EQ(KZ_OSAL_DEV_destroydev(dev), 0);
        kz_osal_user_faults_clear();
    }
    kztest::TempRoot root;
    kz_osal_dev_t *dev = nullptr;
};

TEST_F(OsalUser, FileOperationResultsReachTheCallerAsTheSystemCallGivesThem)
{
    int fd = kz_dev_open("/dev/kz_fake", O_RDWR);
    ASSERT_GE(fd, 0);
    // Results from -4095 to -1 are errors: the caller gets -1 and the positive code in errno.
    // -4096 lies just outside that range and comes back as it is, and so does 0x800B0101, which as
    // a signed 32-bit value is -2146762495.
    struct Case {
        long driver;
        int result;
        int err;
    } cases[] = {
        {0, 0, 0},
        {7, 7, 0},
        {-22, -1, EINVAL},
        {-4095, -1, 4095},
        {-4096, -4096, 0},
        {long(int32_t(0x800B0101u)), int32_t(0x800B0101u), 0},
    };
    for (const Case &c : cases) {
        long arg = c.driver;
        // A successful call need not reset errno, so it is cleared to let the cases with `err` 0
        // show that nothing set it.
        errno = 0;
        EXPECT_EQ(kz_dev_ioctl(fd, 1, &arg), c.result) << c.driver;
        EXPECT_EQ(errno, c.err) << c.driver;
    }
    char buf[8] = {0};
    EXPECT_EQ(kz_dev_read(fd, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    // A bad user pointer: the driver's -14 is EFAULT.
    kz_osal_user_fault(buf, sizeof buf, KZ_OSAL_USER_UNWRITABLE);
    EXPECT_EQ(kz_dev_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EFAULT);
    // -5 is EIO: the release result goes through the same conversion as the other operations.
    g_release_rc = -5;
    EXPECT_EQ(kz_dev_close(fd), -1);
    EXPECT_EQ(errno, EIO);

    // A driver open that refuses: no descriptor, its error.
    kz_osal_dev_t *x = KZ_OSAL_DEV_createdev("xdev");
    x->fops = &kFakeFops;
    ASSERT_EQ(KZ_OSAL_DEV_device_register(x), 0);
    EXPECT_EQ(kz_dev_open("/dev/xdev", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
    // A second device of the same name is refused; after unregistering, the
    // node is gone.
    kz_osal_dev_t *dup = KZ_OSAL_DEV_createdev("xdev");
    dup->fops = &kFakeFops;
    EXPECT_NE(KZ_OSAL_DEV_device_register(dup), 0);
    KZ_OSAL_DEV_destroydev(dup);
    KZ_OSAL_DEV_device_unregister(x);
    KZ_OSAL_DEV_destroydev(x);
    // ENOENT now, where the same open gave ENODEV before: the node itself is missing, and the
    // driver's open is no longer reached.
    EXPECT_EQ(kz_dev_open("/dev/xdev", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OsalUser, UserCopiesFailOnTheFaultListAndLowAddresses)
{
    char user[16];
    char kbuf[16];
    memset(user, 'u', sizeof user);
    // Bytes 8 to 11 of `user` become unreadable; the cases below probe both edges of that range.
    kz_osal_user_fault(user + 8, 4, KZ_OSAL_USER_UNREADABLE);
    struct Case {
        const void *from;
        size_t n;
        // Reading 0-7 stops just short of the bad range and 0-8 touches its first byte. 11-15
        // starts on its last byte and 12-15 starts just past it. Null and 4095 fail as low
        // addresses, without an entry in the fault list.
        bool ok;
    } reads[] = {{user, 8, true}, {user, 9, false}, {user + 11, 5, false}, {user + 12, 4, true},
                 {nullptr, 4, false}, {reinterpret_cast<void *>(4095), 1, false}};
    for (const Case &c : reads)
        EXPECT_EQ(KZ_OSAL_DEV_copy_from_user(kbuf, c.from, c.n) == 0, c.ok) << c.n;
    // Readable but unwritable, and the other way round.
    EXPECT_EQ(KZ_OSAL_DEV_copy_to_user(user + 8, "k", 1), 0u);
    EXPECT_EQ(user[8], 'k');
    kz_osal_user_fault(user, 4, KZ_OSAL_USER_UNWRITABLE);
    EXPECT_NE(KZ_OSAL_DEV_copy_to_user(user + 2, "zz", 2), 0u);
    // The refused copy left the first target byte as memset wrote it.
    EXPECT_EQ(user[2], 'u');
    EXPECT_EQ(KZ_OSAL_DEV_copy_from_user(kbuf, user, 4), 0u);
    // The check reports -1 for a range that meets the unreadable bytes and 0 for the four bytes
    // after them.
    EXPECT_EQ(KZ_OSAL_MEM_VirtAddrIsValid(reinterpret_cast<unsigned long>(user + 8),
                                          reinterpret_cast<unsigned long>(user + 10)), -1);
    EXPECT_EQ(KZ_OSAL_MEM_VirtAddrIsValid(reinterpret_cast<unsigned long>(user + 12),
                                          reinterpret_cast<unsigned long>(user + 16)), 0);
}

TEST_F(OsalUser, ProcFilesAreWrittenUnderTheRootAfterEveryFileOperation)
{
    static char tag[] = "fake";
    kz_osal_proc_entry_t *e = KZ_OSAL_DBG_create_proc_entry("kz_proc/fake");
    ASSERT_NE(e, nullptr);
    e->read = show_count;
    e->private_data = tag;
    EXPECT_EQ(KZ_OSAL_DBG_create_proc_entry("kz_proc/fake"), nullptr); // taken
    int fd = kz_dev_open("/dev/kz_fake", O_RDWR);
    ASSERT_GE(fd, 0);
    // Opening the device was enough to bring the file up to date. The count is 0 because only
    // ioctl raises it.
    EXPECT_EQ(root.read("/proc/kz_proc/fake"), "fake ioctls 0\n");
    long arg = 0;
    kz_dev_ioctl(fd, 1, &arg);
    kz_dev_ioctl(fd, 1, &arg);
    EXPECT_EQ(root.read("/proc/kz_proc/fake"), "fake ioctls 2\n");
    char buf[64];
    size_t len = 0;
    // Reads the entry by name without going through the file under the root. The text is rebuilt
    // from `len`, so the check doesn't depend on a terminator.
    ASSERT_EQ(kz_osal_user_proc_read("kz_proc/fake", buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "fake ioctls 2\n");
    kz_dev_close(fd);
    KZ_OSAL_DBG_remove_proc_entry("kz_proc/fake");
    EXPECT_FALSE(root.exists("/proc/kz_proc/fake"));
    EXPECT_EQ(kz_osal_user_proc_read("kz_proc/fake", buf, sizeof buf, &len), -1);
    // Without the folder no file can be made in it.
    kz_osal_user_set_proc_dir(0);
    EXPECT_EQ(KZ_OSAL_DBG_create_proc_entry("kz_proc/fake"), nullptr);
}

TEST_F(OsalUser, ContiguousBlocksMapIntoTheCallerBelowTwoGiB)
{
    // Blocks are counted relative to this value, so any that are already out don't disturb the
    // checks.
    unsigned before = kz_cmm_blocks_out();
    // 5000 bytes is not a whole number of pages: the block has to cover two, 8192 bytes, for the
    // mappings below to work.
    kz_block_t *b = kz_block_alloc("comm_pool_0", 5000, 4096, 0, "anonymous");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->phys_addr % 4096, 0u);
    EXPECT_EQ(kz_cmm_blocks_out(), before + 1);
    // Written through the kernel address and read back through the user mapping, which shows that
    // both reach the same memory.
    memcpy(kz_cmm_block_kva(b), "pool", 4);

    int fd = kz_dev_open("/dev/kz_fake", O_RDWR);
    ASSERT_GE(fd, 0);
    // Through the seam, as a user program maps it ...
    void *p = kz_dev_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(b->phys_addr));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(memcmp(p, "pool", 4), 0);
    // ... and from the kernel for the calling process.
    struct file f = {};
    // Only the operations table is filled in: this mapping needs no descriptor opened beforehand.
    f.f_op = &kFakeFops;
    unsigned long ua = KZ_OSAL_MEM_AddrMmap(&f, 0, 4096, 3, 1, b->phys_addr + 4096);
    // A mapping past the end of the block is refused.
    EXPECT_GE(KZ_OSAL_MEM_AddrMmap(&f, 0, 8192, 3, 1, b->phys_addr + 4096), 0xFFFFF001ul);
    // 0xFFFFF001 is -4095 as an unsigned 32-bit value, so a result at or above it is an error code
    // and one below it is an address.
    ASSERT_LT(ua, 0xFFFFF001ul);
    // Offset 4096 of the first mapping and the start of the second are the same page of the block,
    // so a write through one shows in the other.
    static_cast<char *>(p)[4096] = 'x';
    EXPECT_EQ(*reinterpret_cast<char *>(ua), 'x');
#if defined(__x86_64__)
    // Below 2^31 an address still fits a signed 32-bit integer without turning negative.
    EXPECT_LT(reinterpret_cast<uintptr_t>(p), uintptr_t(1) << 31);
    EXPECT_LT(ua, 1ul << 31);
#endif
    // An address the board has no memory at (between its on-chip RAM and the
    // DDR controller) fails as the kernel reports it.
    EXPECT_GE(KZ_OSAL_MEM_AddrMmap(&f, 0, 4096, 3, 1, 0x20000), 0xFFFFF001ul);
    kz_dev_close(fd);

    EXPECT_EQ(kz_block_free(b), 0);
    // A second free of the same block is refused with -22 (EINVAL), and the count below shows that
    // it was not taken off twice.
    EXPECT_EQ(kz_block_free(b), -22);
    EXPECT_EQ(kz_cmm_blocks_out(), before);
    // Just the next allocation fails; the one after it, with the same arguments, succeeds.
    kz_cmm_fail_next(1);
    EXPECT_EQ(kz_block_alloc("comm_pool_1", 4096, 4096, 0, "anonymous"), nullptr);
    kz_block_t *again = kz_block_alloc("comm_pool_1", 4096, 4096, 0, "anonymous");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(kz_block_free(again), 0);
}

TEST_F(OsalUser, KernelLogLosesItsLevelAndMipiHandlerCallsAreRecorded)
{
    // KERN_ERR is a string literal joined to the front of the format, so the log has to strip it
    // from the text.
    kz_printk(KERN_ERR "remap %s failed\n", "X");
    kz_printk("plain\n");
    EXPECT_STREQ(kz_osal_user_log(), "remap X failed\nplain\n");

    kz_velarn_user_clear();
    kz_isp_mipi_int_handler(12, 0x5);
    kz_isp_mipi_int_handler(14, 0x3);
    int src[4];
    u32 status[4];
    // Returns the number of recorded calls and fills the arrays in call order, so index 1 is the
    // call for source 14.
    ASSERT_EQ(kz_velarn_user_calls(src, status, 4), 2u);
    EXPECT_EQ(src[1], 14);
    EXPECT_EQ(status[1], 0x3u);
    // Static, so the lambda can set it without a capture; a lambda with captures would not convert
    // to a plain function pointer.
    static int seen;
    kz_isp_sim_set_mipi_handler([](int s, u32) { seen = s; });
    kz_isp_mipi_int_handler(12, 1);
    kz_isp_sim_set_mipi_handler(nullptr);
    EXPECT_EQ(seen, 12);
    // Still 2: a call that goes to an installed handler is not recorded.
    EXPECT_EQ(kz_velarn_user_calls(src, status, 4), 2u);

    u64 n = 0x123456789ull;
    // do_div returns the remainder and leaves the quotient in `n`: 4886718345 gives 345 and
    // 4886718. The dividend needs more than 32 bits, so a division cut to 32 bits would show.
    EXPECT_EQ(do_div(n, 1000u), 0x123456789ull % 1000);
    EXPECT_EQ(n, 0x123456789ull / 1000);
    EXPECT_EQ(div_u64(0x100000000ull, 16), 0x10000000ull);
}

} // namespace
