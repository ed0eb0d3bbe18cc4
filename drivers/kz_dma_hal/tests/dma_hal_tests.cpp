// kz_dma_hal over the board's simulated DMA engine and simulated physical
// memory: slots, lists copying bytes, the refused uses that leave the
// transfer lock free, poll, the statistics with their borrow and carry,
// closes while a list is in flight, and failed probes undone.
#include "kz_clock_set.h"
#include "kz_dma_hal.h"
#include "kz_osal_user.h"
#include "kz_test.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bus address at which the simulated memory appears. The items carry addresses in this range,
// while the test reads and writes the same bytes through `ram`. Sources start at offset 0 and
// destinations at 0x8000 or 0x9000, so both stay inside the 64 KiB.
constexpr uint32_t kRam = 0x10000000u;
constexpr size_t kRamLen = 64 * 1024;

// Each test gets a driver bound with two statistics slots, patterned memory, and one item array
// and list record that make_list refills. The driver's state is global, so files, engine settings
// and injected failures must not outlive the test that made them.
class DmaHal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Time then moves only when a test advances it, which lets the statistics be compared as
        // exact text.
        kz_clock_set_manual(kz_clock_us());
        kz_osal_user_log_clear();
        kz_osal_user_inject_clear();
        kz_osal_user_faults_clear();
        kz_osal_user_set_proc_dir(1);
        kz_osal_user_dma_hold(0);
        kz_osal_user_dma_refuse_submit(0);
        ram = static_cast<uint8_t *>(kz_osal_user_alloc_low(kRamLen));
        ASSERT_NE(ram, nullptr);
        ASSERT_EQ(kz_osal_user_add_phys(kRam, ram, kRamLen), 0);
        // The shifted term keeps the pattern from repeating every 256 bytes. Offset 0 holds 0x01
        // and offset 0x8000 holds 0x81; without it both would hold 0x01 and a copy that never ran
        // would look done.
        for (size_t i = 0; i < kRamLen; i++)
            ram[i] = uint8_t((i * 7 + 1) ^ (i >> 8));
        // The array must lie at a low address because the driver keeps just the low 32 bits of the
        // list's item pointer.
        items = static_cast<dma_hal_xfer_item *>(kz_osal_user_alloc_low(kItemsLen));
        list_rec = static_cast<dma_hal_xfer_list *>(kz_osal_user_alloc_low(sizeof(dma_hal_xfer_list)));
        pdev.name = "dma";
        pdev.id = -1;
        pdev.dev.init_name = "dma";
        kz_osal_user_add_device(&pdev, KZ_DMA_HAL_NAME);
        kz_osal_user_set_property(&pdev.dev, "dma-channels", 2);
        ASSERT_EQ(kz_osal_user_bind(&kz_dma_hal_driver), 1);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test at once, so the engine may still be held and files may
        // still be open here.
        kz_osal_user_dma_hold(0);
        // Files close before the device goes: axi_dma_hal_release still takes the driver's
        // spinlock and updates its slot table, and axi_dma_hal_remove destroys both.
        for (int fd : fds)
            kz_dev_close(fd);
        kz_osal_user_remove_device(&pdev);
        // The physical range is unmapped before the memory behind it is freed.
        kz_osal_user_remove_phys(kRam);
        kz_osal_user_free_low(ram, kRamLen);
        kz_osal_user_free_low(items, kItemsLen);
        kz_osal_user_free_low(list_rec, sizeof(dma_hal_xfer_list));
        kz_osal_user_inject_clear();
        kz_osal_user_faults_clear();
        kz_osal_user_dma_refuse_submit(0);
        kz_clock_set_speed(1.0);
    }
    // Opening takes no slot, so more files can be open than there are slots. The descriptor is
    // remembered for TearDown.
    int open_dev()
    {
        int fd = kz_dev_open("/dev/axi_dma_hal", O_RDWR);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
    // The entry becomes -1 so that TearDown does not close the number again; a later open_dev may
    // have received the same one.
    void close_dev(int fd)
    {
        kz_dev_close(fd);
        for (auto &f : fds)
            if (f == fd)
                f = -1;
    }
    // -errno of a failed call, else its result.
    static int cmd(int fd, unsigned long req, void *arg = nullptr)
    {
        int r = kz_dev_ioctl(fd, req, arg);
        // The driver's plain -14 arrives here as -EFAULT.
        return r < 0 ? -errno : r;
    }
    // A list of copies of `len` bytes from offset src + i * len to
    // dst + i * len.
    dma_hal_xfer_list *make_list(unsigned n, uint32_t src, uint32_t dst, uint32_t len)
    {
        // The pieces adjoin, so a list copies one unbroken block: with n 3, dst 0x8000 and len 512
        // the last item writes 0x8400 to 0x85FF. At most 64 items fit. The driver takes its own
        // copy of the array during the submit, so the array may be refilled once that call
        // returns.
        for (unsigned i = 0; i < n; i++)
            items[i] = {kRam + src + i * len, kRam + dst + i * len, len};
        list_rec->items = uint64_t(uintptr_t(items));
        list_rec->count = n;
        list_rec->reserved = 0;
        return list_rec;
    }
    static bool readable(int fd)
    {
        struct pollfd p = {fd, POLLIN, 0};
        // A zero timeout asks for the present state without waiting; the answer follows the file's
        // done flag.
        return kz_dev_poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }
    static std::string proc()
    {
        char buf[4096];
        size_t len = 0;
        // AFailedProbeUndoesItsSteps relies on this marker to see that the entry is gone.
        if (kz_osal_user_proc_read(KZ_DMA_HAL_PROC, buf, sizeof buf, &len) != 0)
            return "<none>";
        return std::string(buf, len);
    }
    static std::string slot_text(int i, bool busy, const char *max, const char *min, const char *total,
                                 unsigned cycles)
    {
        // Must match dma_proc_show byte for byte, spelling included. The blank line that ends the
        // whole listing is not part of a slot, so callers append one "\n" after the last slot.
        return "\n----DMA CHN " + std::to_string(i) + " INFO----------------------------------------\n" +
               (busy ? "status: busy\n" : "status: idle\n") + "max time: " + max + "\nmin time: " + min +
               "\ntotal time: " + total + "\ntransefer cycles: " + std::to_string(cycles) +
               "\n-----------------------------------------------------------\n";
    }
    // Runs a list to its end on a file holding a slot.
    void run_list(int fd, dma_hal_xfer_list *l)
    {
        // The engine's count runs on over lists, so it is read before the start and the wait is
        // for that value plus this list's items.
        unsigned long before = kz_osal_user_dma_completed();
        ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, l), 0);
        ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
        EXPECT_EQ(kz_osal_user_dma_wait_completed(before + l->count), before + l->count);
    }

    // Room for 64 items, the upper limit for make_list's n.
    static constexpr size_t kItemsLen = 64 * sizeof(dma_hal_xfer_item);
    kztest::TempRoot root;
    struct platform_device pdev = {};
    uint8_t *ram = nullptr;
    dma_hal_xfer_item *items = nullptr;
    dma_hal_xfer_list *list_rec = nullptr;
    std::vector<int> fds;
};

TEST_F(DmaHal, TwoSlotsForThreeFiles)
{
    int a = open_dev(), b = open_dev(), c = open_dev();
    EXPECT_EQ(cmd(a, DMA_HAL_CMD_GET_CHN), 0);
    EXPECT_EQ(cmd(a, DMA_HAL_CMD_GET_CHN), -EFAULT); // one slot a file
    EXPECT_EQ(cmd(b, DMA_HAL_CMD_GET_CHN), 0);
    // Both slots are counted as used, so the third file is refused although its open succeeded.
    EXPECT_EQ(cmd(c, DMA_HAL_CMD_GET_CHN), -EFAULT);
    EXPECT_EQ(cmd(c, 0xC0048899u), 0); // unknown: nothing
    // A slot without samples holds DMA_STAT_NO_SAMPLE as its shortest seconds, which the listing
    // prints as zero.
    std::string busy = slot_text(0, true, "0 sec 0 usec", "0 sec 0 usec", "0 sec 0 usec", 0) +
                       slot_text(1, true, "0 sec 0 usec", "0 sec 0 usec", "0 sec 0 usec", 0) + "\n";
    EXPECT_EQ(proc(), busy);
    close_dev(a);
    EXPECT_EQ(proc(), slot_text(0, false, "0 sec 0 usec", "0 sec 0 usec", "0 sec 0 usec", 0) +
                          slot_text(1, true, "0 sec 0 usec", "0 sec 0 usec", "0 sec 0 usec", 0) + "\n");
    EXPECT_EQ(cmd(c, DMA_HAL_CMD_GET_CHN), 0); // takes slot 0
    EXPECT_EQ(proc(), busy);
}

TEST_F(DmaHal, AListCopiesItsBytesAndPollsReadableFromItsLastCompletion)
{
    int fd = open_dev();
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_GET_CHN), 0);
    EXPECT_EQ(cmd(fd, DMA_HAL_CMD_START), -EFAULT); // nothing submitted
    std::vector<uint8_t> want(ram, ram + 3 * 512);
    // Holding the engine keeps the list unfinished, so the checks before and after the start do
    // not race with its completions.
    kz_osal_user_dma_hold(1);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(3, 0, 0x8000, 512)), 0);
    // The submit itself takes the transfer lock, and it stays taken until the last completion.
    EXPECT_FALSE(kz_dma_hal_lock_free());
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
    EXPECT_EQ(cmd(fd, DMA_HAL_CMD_START), -EFAULT); // started once
    EXPECT_FALSE(readable(fd));
    EXPECT_NE(memcmp(ram + 0x8000, want.data(), want.size()), 0);
    kz_osal_user_dma_hold(0);
    kz_osal_user_dma_wait_completed(3);
    struct pollfd p = {fd, POLLIN, 0};
    // Waits without a timeout. The callback sets done before it wakes the file's waiters, so a
    // woken poll finds the file readable.
    EXPECT_EQ(kz_dev_poll(&p, 1, -1), 1);
    EXPECT_TRUE(kz_dma_hal_lock_free());
    EXPECT_EQ(memcmp(ram + 0x8000, want.data(), want.size()), 0);
    EXPECT_TRUE(readable(fd)); // until the next submit
    kz_osal_user_dma_hold(1);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(1, 0, 0x9000, 16)), 0);
    EXPECT_FALSE(readable(fd));
    // This list is never started. Closing the file in TearDown terminates it and gives the lock
    // back.
    kz_osal_user_dma_hold(0);
}

TEST_F(DmaHal, StatisticsBorrowAndCarry)
{
    int fd = open_dev(), other = open_dev();
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_GET_CHN), 0);
    ASSERT_EQ(cmd(other, DMA_HAL_CMD_GET_CHN), 0);
    // Started at .700000, completed at 1.300000 later: 0.6 s each, with a
    // borrow; three of them carry into the total's seconds.
    ASSERT_EQ(kz_clock_set_wall_s(1700000000), 0);
    // The list starts at second 1700000000, 700000 usec, and ends at second 1700000001, 300000
    // usec. The raw difference is 1 sec and -400000 usec, which the borrow turns into 0 sec 600000
    // usec.
    kz_clock_advance_us(700000);
    kz_osal_user_dma_hold(1);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(3, 0, 0x8000, 256)), 0);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
    // Time moves while the engine is held, so all three completions read the same clock. The total
    // goes 0.6, then 1.2, where the microseconds carry, then 1.8 seconds.
    kz_clock_advance_us(600000);
    kz_osal_user_dma_hold(0);
    kz_osal_user_dma_wait_completed(3);
    std::string idle1 = slot_text(1, true, "0 sec 0 usec", "0 sec 0 usec", "0 sec 0 usec", 0);
    EXPECT_EQ(proc(), slot_text(0, true, "0 sec 600000 usec", "0 sec 600000 usec", "1 sec 800000 usec", 3) + idle1 +
                          "\n");
    // A shorter list: the shortest changes, the longest stays.
    kz_osal_user_dma_hold(1);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(2, 0, 0x8000, 256)), 0);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
    kz_clock_advance_us(250000);
    kz_osal_user_dma_hold(0);
    // Five is the running count, 3 + 2. Two samples of 0.25 s take the total from 1.8 through
    // 2.05, with another carry, to 2.3 seconds.
    kz_osal_user_dma_wait_completed(5);
    EXPECT_EQ(proc(), slot_text(0, true, "0 sec 600000 usec", "0 sec 250000 usec", "2 sec 300000 usec", 5) + idle1 +
                          "\n");
    // Kept over files: the slot's next holder sees them.
    close_dev(fd);
    // The other file still holds slot 1, so the new one gets slot 0 with its old figures.
    int again = open_dev();
    ASSERT_EQ(cmd(again, DMA_HAL_CMD_GET_CHN), 0);
    EXPECT_NE(proc().find("transefer cycles: 5"), std::string::npos);
}

TEST_F(DmaHal, RefusedUsesChangeNothingAndLeaveTheLockFree)
{
    int fd = open_dev(), plain = open_dev();
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_GET_CHN), 0);
    struct Case {
        const char *what;
        int file;         // 0: the file with a slot, 1: one without
        // 0x0AAAAAAB items of 24 bytes make 4294967304 bytes, 8 more than 32 bits can count; cut
        // to 32 bits the size would be just 8.
        unsigned count;   // items
        int fault;        // 1: list record unreadable, 2: item array unreadable
        uint32_t dst_off; // a destination outside memory: the prepare refuses
        unsigned refuse;  // the n-th submit refused
    } cases[] = {
        {"no slot", 1, 2, 0, 0x8000, 0},
        {"no items", 0, 0, 0, 0x8000, 0},
        {"byte size beyond 32 bits", 0, 0x0AAAAAABu, 0, 0x8000, 0},
        {"list record unreadable", 0, 2, 1, 0x8000, 0},
        {"item array unreadable", 0, 2, 2, 0x8000, 0},
        {"a prepare refused", 0, 4, 0, 0x00F00000, 0},
        {"the third submit refused", 0, 4, 0, 0x8000, 3},
    };
    std::vector<uint8_t> before(ram, ram + kRamLen);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dma_hal_xfer_list *l = make_list(4, 0, c.dst_off, 64);
        // Overrides the count after four valid items were written, so the count alone decides the
        // "no items" and oversize cases.
        l->count = c.count;
        if (c.fault == 1)
            kz_osal_user_fault(l, sizeof *l, KZ_OSAL_USER_UNREADABLE);
        if (c.fault == 2)
            kz_osal_user_fault(items, sizeof(dma_hal_xfer_item), KZ_OSAL_USER_UNREADABLE);
        // With 3, two descriptors are already on the channel when the refusal comes, so the driver
        // must terminate them before it frees the lock. Zero refuses none.
        kz_osal_user_dma_refuse_submit(c.refuse);
        EXPECT_EQ(cmd(c.file ? plain : fd, DMA_HAL_CMD_SUBMIT_LIST, l), -EFAULT);
        kz_osal_user_faults_clear();
        kz_osal_user_dma_refuse_submit(0);
        EXPECT_TRUE(kz_dma_hal_lock_free());
        EXPECT_EQ(kz_osal_user_dma_outstanding(), 0u);
        // The file's state moves to submitted only after the whole list was accepted, so a failed
        // submit leaves nothing to start.
        EXPECT_EQ(cmd(fd, DMA_HAL_CMD_START), -EFAULT); // nothing submitted
    }
    EXPECT_EQ(kz_osal_user_dma_completed(), 0u);
    EXPECT_EQ(memcmp(ram, before.data(), kRamLen), 0);

    // A second submit while the first waits for its start.
    kz_osal_user_dma_hold(1);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(1, 0, 0x8000, 64)), 0);
    // Refused before the lock is waited for: only this file's own start could free it, so waiting
    // would never end.
    EXPECT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(1, 0, 0x8000, 64)), -EFAULT);
    EXPECT_EQ(kz_osal_user_dma_outstanding(), 1u);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
    kz_osal_user_dma_hold(0);
    EXPECT_EQ(kz_osal_user_dma_wait_completed(1), 1u);
    EXPECT_TRUE(kz_dma_hal_lock_free());
}

TEST_F(DmaHal, ASubmitWhileItsListRunsReturnsAfterTheLastCompletion)
{
    int fd = open_dev();
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_GET_CHN), 0);
    std::vector<uint8_t> want(ram + 2 * 128, ram + 3 * 128);
    kz_osal_user_dma_hold(1);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(3, 0, 0x8000, 128)), 0);
    ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
    int r = -1;
    bool last_copied = false;
    // The file is started and not done, so this submit is let through to the transfer lock and
    // sleeps there until the last completion. The third piece is compared right after the call
    // returns, before the new list is started.
    std::thread t([&] {
        static dma_hal_xfer_list next;
        next = *list_rec;
        next.count = 1;
        r = cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, &next);
        last_copied = memcmp(ram + 0x8000 + 2 * 128, want.data(), want.size()) == 0;
    });
    // The order against the thread does not matter: if the list finishes first, the submit finds
    // the lock free and the same checks hold.
    kz_osal_user_dma_hold(0);
    t.join();
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(last_copied);
    EXPECT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
    kz_osal_user_dma_wait_completed(4);
}

TEST_F(DmaHal, ClosingAFileWithItsListInFlightFreesTheLock)
{
    struct Case {
        const char *what;
        bool start;
        bool run; // let the engine run while the file closes
    } cases[] = {
        {"submitted", false, false},
        {"started, nothing copied yet", true, false},
        {"started and running", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open_dev();
        // Three rounds share two slots, so a close that failed to return its slot would make a
        // later round fail here.
        ASSERT_EQ(cmd(fd, DMA_HAL_CMD_GET_CHN), 0);
        kz_osal_user_dma_hold(1);
        ASSERT_EQ(cmd(fd, DMA_HAL_CMD_SUBMIT_LIST, make_list(8, 0, 0x8000, 1024)), 0);
        if (c.start) {
            ASSERT_EQ(cmd(fd, DMA_HAL_CMD_START), 0);
        }
        // The close now races with the completions. Release gives the lock back itself only if
        // copies are still pending after the terminate; otherwise the last completion has done so.
        if (c.run)
            kz_osal_user_dma_hold(0);
        close_dev(fd); // a completion after this would touch a freed record
        // Any descriptor left behind could run from here on.
        kz_osal_user_dma_hold(0);
        EXPECT_EQ(kz_osal_user_dma_outstanding(), 0u);
        EXPECT_TRUE(kz_dma_hal_lock_free());
    }
    // The slots are back and a new list runs.
    int a = open_dev(), b = open_dev();
    ASSERT_EQ(cmd(a, DMA_HAL_CMD_GET_CHN), 0);
    ASSERT_EQ(cmd(b, DMA_HAL_CMD_GET_CHN), 0);
    run_list(a, make_list(2, 0, 0x8000, 64));
}

TEST_F(DmaHal, AFailedProbeUndoesItsSteps)
{
    // Unbinds the driver that SetUp bound and adds the device afresh, without its slot count, for
    // the first case.
    kz_osal_user_remove_device(&pdev);
    kz_osal_user_add_device(&pdev, KZ_DMA_HAL_NAME);
    // The cases follow the order of the probe's steps, so each later one has more to undo.
    const struct {
        const char *inject;
        bool property;
        int ret;
        const char *line;
    } cases[] = {
        {nullptr, false, -22, nullptr},
        {"dma_chan", true, -12, "dma: axi_dma_hal_probe dma_request_channel failed!"},
        {"misc:axi_dma_hal", true, -16, "dma: axi_dma_hal_probe misc_register failed!"},
        {"proc:kz_proc/sys_dma", true, -12, "dma: axi_dma_hal_probe proc_create failed!"},
        {"kzalloc", true, -12, "dma: axi_dma_hal_probe alloc chn stat mem space failed!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inject ? c.inject : "no dma-channels");
        kz_osal_user_log_clear();
        // The probe is called directly for its return value, so the global record is cleared by
        // hand first.
        kz_dma_hal_load();
        if (c.property)
            kz_osal_user_set_property(&pdev.dev, "dma-channels", 2);
        if (c.inject)
            kz_osal_user_inject(c.inject);
        int r = axi_dma_hal_probe(&pdev);
        kz_osal_user_inject_clear();
        EXPECT_NE(r, 0);
        // For the missing property any error will do, as the probe passes on what the property
        // read returned.
        if (c.ret != -22) {
            EXPECT_EQ(r, c.ret);
        }
        if (c.line) {
            EXPECT_NE(std::string(kz_osal_user_log()).find(c.line), std::string::npos) << kz_osal_user_log();
        }
        EXPECT_EQ(proc(), "<none>");
        EXPECT_LT(kz_dev_open("/dev/axi_dma_hal", O_RDWR), 0);
        // Nothing held: the probe succeeds now.
        kz_osal_user_set_property(&pdev.dev, "dma-channels", 2);
        // A full probe and remove after each failure shows that the channel, device name and proc
        // entry can be taken again.
        ASSERT_EQ(axi_dma_hal_probe(&pdev), 0);
        axi_dma_hal_remove(&pdev);
        kz_osal_user_remove_device(&pdev);
        kz_osal_user_add_device(&pdev, KZ_DMA_HAL_NAME);
    }
    kz_osal_user_set_property(&pdev.dev, "dma-channels", 2);
    // Binds the driver again so that TearDown finds the device as SetUp left it.
    ASSERT_EQ(kz_osal_user_bind(&kz_dma_hal_driver), 1);
}

} // namespace
