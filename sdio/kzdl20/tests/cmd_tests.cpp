// The boot-download commands over the SDIO simulator, the chip's side a
// scripted thread of the test.
#include "bm_config.h"
#include "bm_drv.h"
#include "dl_test_util.h"

#include "kz_clock_testing.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace dltest;

namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        chip = kz_sdio_chip_listen();
        ASSERT_NE(chip, nullptr);
        CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO, const_cast<char *>(KZ_SDIO_HOST_NODE)};
        ASSERT_TRUE(drv.Init(attr));
        ASSERT_TRUE(kztest::waitUntil([&] { return kz_sdio_chip_connected(chip) == 1; }, 20000));
        ASSERT_EQ(kz_sdio_sim_bound(), 1);
        // The device's listener ends at once (no observer): its line is in.
        ASSERT_TRUE(kztest::waitUntil([&] { return log.has("no observer, quit listener thread!"); }, 20000));
        BM_CONFIG()->SetDataSum(1);
        // The platform clock stands from here on: a read that waits for the
        // chip thread's answer waits however late the scheduler lets that
        // thread run, and a bus time-out passes only when a case advances
        // the clock past it.
        kz_clock_set_manual(0);
    }
    void TearDown() override
    {
        script.reset();
        kz_clock_set_speed(1.0);
        drv.DeInit();
        kz_sdio_sim_unload();
        kz_sdio_chip_close(chip);
        BM_CONFIG()->SetDataSum(1);
    }
    void run(ChipThread::Handler h, int lagMs = 0) { script.reset(new ChipThread(chip, std::move(h), lagMs)); }
    Traffic traffic() const { return Traffic(script->blocks()); }

    kztest::TempRoot root;
    LogFile log{root.path("/dl.log"), 5};
    kz_sdio_chip *chip = nullptr;
    CBMDrv drv;
    std::unique_ptr<ChipThread> script;
};

TEST_F(Commands, HandshakeOnBadFramesPollsWithoutSleepingUntilItsTimeOut)
{
    // The chip presents a frame whose checksum is wrong and nothing else.
    ASSERT_EQ(kz_sdio_chip_reply(chip, frame(5, {}, 1).data(), 64, 0), 0);
    uint64_t sleeps = kz_clock_sleeps();
    std::atomic<int> done{-1};
    std::thread host([&] { done = drv.Handshake(5000) ? 1 : 0; });
    ASSERT_TRUE(kztest::waitUntil([&] { return log.count("checksum verify fail") >= 20; }, 60000));
    EXPECT_EQ(done.load(), -1);
    kz_clock_advance_us(5000000); // not more than the time-out yet
    ASSERT_TRUE(kztest::waitUntil([&] { return log.count("checksum verify fail") >= 40; }, 60000));
    EXPECT_EQ(done.load(), -1);
    kz_clock_advance_us(1000);
    host.join();
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(drv.GetResult(), 0x101u);
    EXPECT_EQ(kz_clock_sleeps(), sleeps);
}

TEST_F(Commands, HandshakeSleepsTenMillisecondsAfterAShortRead)
{
    run([&](ChipThread &c, const Bytes &b) {
        if (b == frame(0x80))
            c.reply(frame(0x80));
    });
    std::atomic<int> done{-1};
    std::thread host([&] { done = drv.Handshake(5000) ? 1 : 0; });
    // Nothing presented: each read waits out the bus (100 ms), then the
    // host sleeps 10 ms before it reads again.
    for (int k = 0; k < 3; k++) {
        while (kz_clock_sleepers() == 0) {
            kz_clock_advance_us(2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        uint64_t left = kz_clock_next_wake_us() - kz_clock_us();
        EXPECT_GE(left, 10000u);
        EXPECT_LE(left, 10001u); // the next wake is rounded up to a microsecond
        kz_clock_advance_us(left);
        ASSERT_TRUE(kztest::waitUntil([] { return kz_clock_sleepers() == 0; }, 20000));
    }
    EXPECT_EQ(done.load(), -1);
    // The greeting is presented: the host takes it after its sleep and
    // waits for the chip thread's answer to its own acknowledge, so the
    // clock moves only to end the host's sleeps.
    ASSERT_EQ(kz_sdio_chip_reply(chip, frame(5).data(), 64, 0), 0);
    while (done.load() == -1) {
        const uint64_t wake = kz_clock_next_wake_us(), now = kz_clock_us();
        if (wake > now)
            kz_clock_advance_us(wake - now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.join();
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(drv.GetResult(), 0u);
    EXPECT_EQ(traffic().frames, std::vector<Bytes>{frame(0x80)}); // the host's answer to the greeting
}

TEST_F(Commands, AChipSlowerThanTheBusTimeOutIsWaitedForWhileTheClockStands)
{
    // Each answer comes half as late again as the bus's time-out, in real
    // time: the clock does not move, so every read waits for its answer.
    const int lagMs = KZ_SDIO_SIM_BUS_TIMEOUT_MS * 3 / 2;
    run(AckingChip(), lagMs);
    const uint64_t t0 = kz_clock_us();
    EXPECT_TRUE(drv.StartData(0x80000000, 1024, 0, 3000, KZ_FALSE));
    Bytes piece = pattern(1024, 5);
    EXPECT_TRUE(drv.MidstData(piece.data(), 1024, 3000, 0));
    EXPECT_TRUE(drv.EndData(3000));
    EXPECT_EQ(drv.GetResult(), 0u);
    EXPECT_EQ(kz_clock_us(), t0);
    Traffic t = traffic();
    EXPECT_EQ(t.commands(), (std::vector<uint16_t>{1, 2, 3}));
    ASSERT_EQ(t.raws.size(), 1u);
    EXPECT_EQ(t.raws[0], piece);
}

TEST_F(Commands, AnAnswerLaterThanTheBusTimeOutFailsTheCommand)
{
    // The chip holds its answer until the host has given up.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    run([&](ChipThread &c, const Bytes &) {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return release; });
        c.reply(frame(0x80));
    });
    const uint64_t t0 = kz_clock_us();
    std::atomic<int> done{-1};
    std::atomic<uint64_t> ended{0};
    std::thread host([&] {
        done = drv.Connect(3000) ? 1 : 0;
        ended = kz_clock_us();
    });
    ASSERT_TRUE(script->waitBlocks(1));
    // Short of the time-out the read still waits.
    const uint64_t shortOf = uint64_t(KZ_SDIO_SIM_BUS_TIMEOUT_MS) * 1000 - 10000;
    for (uint64_t moved = 0; moved < shortOf; moved += 2000) {
        kz_clock_advance_us(2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(done.load(), -1);
    while (done.load() == -1) {
        kz_clock_advance_us(2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.join();
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(drv.GetResult(), 0x101u);
    EXPECT_GE(ended.load() - t0, uint64_t(KZ_SDIO_SIM_BUS_TIMEOUT_MS) * 1000);
    EXPECT_EQ(traffic().commands(), std::vector<uint16_t>{0x0A});
    {
        std::lock_guard<std::mutex> g(mu);
        release = true;
    }
    cv.notify_all();
    script.reset(); // the late answer is given before the handler's state goes
}

TEST_F(Commands, StartDataPayloadInBothForms)
{
    run(AckingChip());
    const uint64_t addr = 0x1122334455667788ull, size = 0x99AABBCCDDull;
    struct {
        KZ_BOOL wide;
        uint32_t extra;
        Bytes payload;
    } rows[] = {
        {KZ_FALSE, 0, {0x88, 0x77, 0x66, 0x55, 0xDD, 0xCC, 0xBB, 0xAA}},
        {KZ_FALSE, 0x01020304, {0x88, 0x77, 0x66, 0x55, 0xDD, 0xCC, 0xBB, 0xAA, 4, 3, 2, 1}},
        {KZ_TRUE, 0, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0, 0, 0}},
        {KZ_TRUE, 0x01020304, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0, 0, 0,
                               4, 3, 2, 1}},
    };
    std::vector<Bytes> want;
    for (const auto &r : rows) {
        EXPECT_TRUE(drv.StartData(addr, size, r.extra, 3000, r.wide));
        want.push_back(frame(1, r.payload));
    }
    // Size 0 sends nothing.
    EXPECT_FALSE(drv.StartData(0x8000, 0, 0, 3000, KZ_TRUE));
    EXPECT_EQ(drv.GetResult(), 0x108u);
    EXPECT_TRUE(log.has("StartData: base: 0x8000, size is 0\r\n"));
    EXPECT_EQ(traffic().frames, want);
}

TEST_F(Commands, PiecesTravelAsPaddedBlocksBehindTheirHeader)
{
    run(AckingChip());
    // A 1-byte piece: the header says 1, the block is 1024 bytes, zero
    // behind the byte whatever the buffer held.
    Bytes buf(1024, 0xCC);
    buf[0] = 0xAB;
    ASSERT_TRUE(drv.MidstData(buf.data(), 1, 3000, 0));
    // 7 bytes: one word and three single bytes in the sum.
    Bytes seven = {1, 0, 0, 0x10, 2, 3, 4};
    seven.resize(1024, 0xCC);
    ASSERT_TRUE(drv.MidstData(seven.data(), 7, 3000, 1));
    // With the data-sum switch off, flag and sum are 0.
    BM_CONFIG()->SetDataSum(0);
    Bytes piece = pattern(2048, 9);
    ASSERT_TRUE(drv.MidstData(piece.data(), 2048, 3000, 8));
    Traffic t = traffic();
    ASSERT_EQ(t.headers.size(), 3u);
    ASSERT_EQ(t.raws.size(), 3u);
    auto header = [](uint32_t len, uint32_t flag, uint32_t sum) {
        Bytes h = le32Bytes(len), f = le32Bytes(flag), s = le32Bytes(sum);
        h.insert(h.end(), f.begin(), f.end());
        h.insert(h.end(), s.begin(), s.end());
        return h;
    };
    EXPECT_EQ(t.headers[0], header(1, 1, 0xAB));
    Bytes one(1024, 0);
    one[0] = 0xAB;
    EXPECT_EQ(t.raws[0], one);
    EXPECT_EQ(t.headers[1], header(7, 1, 0x10000001u + 2 + 3 + 4));
    EXPECT_EQ(t.raws[1].size(), 1024u);
    EXPECT_EQ(t.headers[2], header(2048, 0, 0));
    EXPECT_EQ(t.raws[2], piece);
}

TEST_F(Commands, APieceIsRepeatedOnceAfterABadDataAnswer)
{
    struct {
        int corruptData, corruptHeaders;
        bool ok;
        size_t headers, raws;
    } rows[] = {
        {1, 0, true, 2, 2},  // repeated once, then good
        {2, 0, false, 2, 2}, // the repeat fails too: no third try
        {0, 1, false, 1, 0}, // a bad header answer is not repeated
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.corruptData * 10 + r.corruptHeaders);
        AckingChip acking;
        acking.corruptData = r.corruptData;
        acking.corruptHeaders = r.corruptHeaders;
        run(acking);
        int retries = log.count("MidstData: retry to download (0x10000)");
        Bytes piece = pattern(4096, 1);
        EXPECT_EQ(drv.MidstData(piece.data(), 4096, 3000, 0x10000), r.ok);
        EXPECT_EQ(drv.GetResult(), r.ok ? 0u : 0x8Bu);
        size_t headers = 0, raws = 0;
        for (const Bytes &b : script->blocks())
            (b.size() == 64 ? headers : raws)++;
        EXPECT_EQ(headers, r.headers);
        EXPECT_EQ(raws, r.raws);
        EXPECT_EQ(log.count("MidstData: retry to download (0x10000)") - retries, r.raws > 1 ? 1 : 0);
    }
}

TEST_F(Commands, AWatchdogAnswerFailsAnyCommandWithoutALine)
{
    run([](ChipThread &c, const Bytes &) { c.reply(frame(0x90)); });
    KZ_LOG()->SetLevel(3); // below the control operations' success lines
    const std::string before = log.text();
    uint32_t size = 0;
    Bytes piece(1024, 1);
    const std::vector<std::function<bool()>> calls = {
        [&] { return drv.UpgradeFreq(1000); },
        [&] { return drv.Connect(1000); },
        [&] { return drv.Execute(1000); },
        [&] { return drv.EndData(1000); },
        [&] { return drv.EndDump(1000); },
        [&] { return drv.Reset(0x40000000, 1000); },
        [&] { return drv.StartData(1, 2, 0, 1000, KZ_TRUE); },
        [&] { return drv.StartDump(1, size, 1000); },
        [&] { return drv.MidstData(piece.data(), 1024, 1000, 0); },
    };
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_FALSE(calls[i]()) << i;
        EXPECT_EQ(drv.GetResult(), 0x90u) << i;
    }
    EXPECT_EQ(log.text().substr(before.size()), "");
    EXPECT_EQ(script->count(), calls.size());
}

} // namespace
