// The master's requests over the SDIO simulator against a scripted chip in
// this process: the exchanges of long sends and long answers, the
// free-pending rule, a request that timed out while the worker still
// exchanges it, notifications fetched from the chip, wake-up and the power
// operations.
#include "channel_test_util.h"

using namespace chtest;

namespace {

class MasterOverSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = OpenMaster();
        ASSERT_NE(m->m_pDrv, nullptr);
        // The chip's half takes the connection on its own thread: what it
        // raises before that is lost.
        ASSERT_TRUE(kztest::waitUntil([&] { return kz_sdio_chip_connected(chip.raw()) == 1; }, 60000));
        ASSERT_TRUE(log.has("check device elapsed: "));
        chip.clearRequests();
    }
    void TearDown() override
    {
        chip.setHandler(nullptr);
        m->DeInit();
        delete m;
        kz_sdio_sim_unload();
        KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_READY);
    }
    // The answer-data sizes the (0, 8) requests asked for.
    std::vector<uint32_t> pieceRequests()
    {
        std::vector<uint32_t> out;
        for (auto &r : chip.requests())
            if (r.cmd == 0 && r.sub == 8)
                out.push_back(kzch::GetU32(r.payload.data()));
        return out;
    }

    kztest::TempRoot root;
    Log log{root, 5};
    ScriptedChip chip;
    CChannelCmd *m = nullptr;
};

TEST_F(MasterOverSim, LongSendWithAShortAnswer)
{
    Bytes data = Generated(70000);
    chip.setAnswer([](const Request &r) { return Generated(16, 9); });
    uint8_t recv[16] = {};
    uint32_t len = 0;
    ASSERT_EQ(m->SendAndRecv(7, 3, data.data(), 70000, recv, sizeof recv, &len), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"0/5/4", "0/6/65520", "0/6/4480", "7/3/0", "0/7/0"}));
    EXPECT_EQ(kzch::GetU32(chip.requests()[0].payload.data()), 70000u);
    EXPECT_EQ(chip.received(), data);
    // The command's reply goes straight into the buffer: the length of the
    // answer data the slave keeps.
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(kzch::GetU32(recv), 16u);
    EXPECT_EQ(m->m_bFreePending, 0u);
}

TEST_F(MasterOverSim, LongAnswerInPieces)
{
    Bytes answer = Generated(100000, 5);
    chip.setAnswer([&](const Request &r) { return r.payload == Bytes{1, 2, 3} ? answer : Bytes(); });
    Bytes recv(131072);
    uint32_t len = 5; // grown by each piece
    const uint8_t send[3] = {1, 2, 3};
    ASSERT_EQ(m->SendAndRecv(7, 1, send, 3, recv.data(), uint32_t(recv.size()), &len), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"7/1/3", "0/8/4", "0/8/4"}));
    EXPECT_EQ(pieceRequests(), (std::vector<uint32_t>{65520, 34480}));
    EXPECT_EQ(len, 100005u);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), recv.begin()));

    // A long send and a long answer: the command without payload, the
    // clean-up, then the pieces.
    chip.clearRequests();
    Bytes data = Generated(70000, 1);
    chip.setAnswer([&](const Request &r) { return r.payload == data ? answer : Bytes(); });
    len = 0;
    ASSERT_EQ(m->SendAndRecv(7, 2, data.data(), 70000, recv.data(), uint32_t(recv.size()), &len), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"0/5/4", "0/6/65520", "0/6/4480", "7/2/0", "0/7/0", "0/8/4",
                                                      "0/8/4"}));
    EXPECT_EQ(len, 100000u);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), recv.begin()));
}

TEST_F(MasterOverSim, AnswerSizesAgainstTheBuffer)
{
    Bytes answer = Generated(100000, 5);
    chip.setAnswer([&](const Request &) { return answer; });
    Bytes recv(131072);
    uint32_t len = 0;
    // Too large for the buffer: refused before any piece is asked for.
    EXPECT_EQ(m->SendAndRecv(7, 1, nullptr, 0, recv.data(), 70000, &len), KZ_CHANNEL_ERR_BUF_SMALL);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"7/1/0"}));
    EXPECT_TRUE(log.has("SendAndRecv: master input buf not enough, expected: 100000, given: 70000\r\n"));
    EXPECT_EQ(len, 0u);

    // The short form into a smaller buffer: the first bytes, and the code.
    chip.clearRequests();
    answer = Generated(100, 2);
    len = 0;
    EXPECT_EQ(m->SendAndRecv(7, 1, nullptr, 0, recv.data(), 50, &len), KZ_CHANNEL_ERR_BUF_SMALL);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"7/1/0", "0/8/4"}));
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 50, recv.begin()));
    EXPECT_EQ(len, 100u);
    EXPECT_TRUE(log.has("receive buffer is too small 50 < 100\r\n"));

    // An empty answer: one exchange, the length word untouched.
    chip.clearRequests();
    answer.clear();
    len = 77;
    EXPECT_EQ(m->SendAndRecv(7, 1, recv.data(), 9, recv.data(), 64, &len), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"7/1/9"}));
    EXPECT_EQ(len, 77u);
}

TEST_F(MasterOverSim, FailedCleanUpIsRepeatedFirst)
{
    // The chip cannot read the first clean-up request (ten tries).
    int frees = 0;
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        if (r.cmd == 0 && r.sub == 7 && frees++ < 10) {
            c.reply({0});
            return true;
        }
        return false;
    });
    Bytes data = Generated(70000);
    uint8_t recv[16];
    EXPECT_EQ(m->SendAndRecv(7, 3, data.data(), 70000, recv, sizeof recv, nullptr), KZ_CHANNEL_ERR_BAD_REPLY);
    EXPECT_EQ(m->m_bFreePending, 1u);
    chip.clearRequests();
    EXPECT_EQ(m->SendAndRecv(8, 1, recv, 4, recv, sizeof recv, nullptr), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"0/7/0", "8/1/4"}));
    EXPECT_EQ(m->m_bFreePending, 0u);
    chip.clearRequests();
    EXPECT_EQ(m->SendAndRecv(8, 1, recv, 4, recv, sizeof recv, nullptr), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"8/1/4"}));

    // A slave that refuses the long buffer or a piece: the transfer stops.
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        if (r.cmd == 0 && (r.sub == 5 || r.sub == 6)) {
            c.replyPkg(0, r.sub, r.seq, Word(r.sub == 5 ? 1 : 3));
            return true;
        }
        return false;
    });
    EXPECT_EQ(m->SendAndRecv(7, 3, data.data(), 70000, recv, sizeof recv, nullptr), KZ_CHANNEL_ERR_SLAVE_STATUS);
    EXPECT_TRUE(log.has("SendAndRecv: slave create buf failed, opr code: 1\r\n"));
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        if (r.cmd == 0 && r.sub == 6) {
            c.replyPkg(0, 6, r.seq, Word(3));
            return true;
        }
        return false;
    });
    EXPECT_EQ(m->SendAndRecv(7, 3, data.data(), 70000, recv, sizeof recv, nullptr), KZ_CHANNEL_ERR_SLAVE_STATUS);
    EXPECT_TRUE(log.has("SendAndRecv: master send packet data failed, opr code: 3\r\n"));
    EXPECT_EQ(m->m_bFreePending, 0u);
}

TEST_F(MasterOverSim, ReplyToAnotherCommandIsRefused)
{
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        c.replyPkg(uint8_t(r.cmd + 1), r.sub, r.seq, Word(0));
        return true;
    });
    uint8_t recv[4];
    EXPECT_EQ(m->SendAndRecvInternal(7, 2, nullptr, 0, recv, 4, nullptr), KZ_CHANNEL_ERR_BAD_REPLY);
    EXPECT_TRUE(log.has("received package is not expected. cmd(0x08 - 0x02) <> (0x07 - 0x02)\r\n"));
    // Without a receive buffer the reply is not looked at.
    EXPECT_EQ(m->SendAndRecvInternal(7, 2, nullptr, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(m->SendAndRecvInternal(7, 2, Generated(65521).data(), 65521, nullptr, 0, nullptr),
              KZ_CHANNEL_ERR_MAKE_PKG);
    EXPECT_TRUE(log.has("make package (cmd: 0x07 - 0x02) fail\r\n"));
}

// A request whose caller gave up (the chip answered after the 10-second
// wait) still holds the request area: the next request is made there only
// once the worker has let it go, and gets its own reply.
TEST_F(MasterOverSim, TimedOutRequestKeepsItsAreaUntilItsExchangeEnds)
{
    std::mutex mu;
    std::vector<Request> held;
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        if (r.cmd == 2 && r.sub == 1) {
            std::lock_guard<std::mutex> g(mu);
            held.push_back(r); // answered by the test
            return true;
        }
        c.replyPkg(r.cmd, r.sub, r.seq, {'n', 'e', 'w'});
        return true;
    });
    ClockPump pump;
    const uint64_t t0 = kz_clock_us();
    uint32_t resultA = 0xFFFFFFFFu;
    uint8_t bufA[16] = {};
    std::thread a([&] { resultA = m->SendAndRecvInternal(2, 1, "A", 1, bufA, sizeof bufA, nullptr); });
    // Each try the chip answers with a byte it could not read, 4 s later:
    // within each try's read-wait, the exchange outlives the caller's wait.
    for (size_t n = 1; n <= 2; n++) {
        ASSERT_TRUE(chip.waitRequests(n));
        kz_clock_advance_us(4000000);
        chip.reply({0});
    }
    ASSERT_TRUE(chip.waitRequests(3));
    kz_clock_advance_us(2500000); // past the caller's 10 s
    a.join();
    EXPECT_EQ(resultA, KZ_CHANNEL_ERR_TIMEOUT);
    EXPECT_GE(kz_clock_us() - t0, kzch::kReplyWaitUs);
    EXPECT_TRUE(log.has("SendAndRecvInternal: cmd 0x02 - 0x01 timeout!\r\n"));

    uint32_t resultB = 0xFFFFFFFFu, lenB = 0;
    uint8_t bufB[16] = {};
    std::atomic<bool> started{false};
    std::thread b([&] {
        started = true;
        resultB = m->SendAndRecvInternal(2, 2, "B", 1, bufB, sizeof bufB, &lenB);
    });
    ASSERT_TRUE(kztest::waitUntil([&] { return started.load(); }, 60000));
    // The late answer to the first request's third try.
    Request third;
    {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(held.size(), 3u);
        third = held[2];
    }
    chip.replyPkg(2, 1, third.seq, {'o', 'l', 'd'});
    b.join();
    EXPECT_EQ(resultB, 0u);
    EXPECT_EQ(lenB, 3u);
    EXPECT_EQ(memcmp(bufB, "new", 3), 0);
    // The first exchange ended with the reply that was its own (no fourth
    // try), and the second request was written once, after it.
    EXPECT_FALSE(log.has("host retry send, cur times: 3"));
    auto reqs = chip.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].seq, reqs[2].seq);
    EXPECT_EQ(reqs[3].cmd, 2);
    EXPECT_EQ(reqs[3].sub, 2);
    EXPECT_NE(reqs[3].seq, reqs[2].seq);
}

TEST_F(MasterOverSim, NotificationsFetchedFromTheChip)
{
    struct Got {
        std::mutex mu;
        std::vector<std::pair<uint32_t, Bytes>> events;
    } got;
    auto cb = [](uint32_t id, void *data, uint32_t len, void *user) {
        Got *g = static_cast<Got *>(user);
        const uint8_t *p = static_cast<const uint8_t *>(data);
        std::lock_guard<std::mutex> l(g->mu);
        g->events.emplace_back(id, Bytes(p, p + len));
        return 0;
    };
    ASSERT_EQ(m->RegNotifyCallback(cb, &got), 0u);
    EXPECT_EQ(m->RegNotifyCallback(cb, nullptr), KZ_CHANNEL_ERR_CB_EXISTS);
    EXPECT_TRUE(log.has("RegNotifyCallback:516 add callback addr: "));
    auto count = [&] {
        std::lock_guard<std::mutex> l(got.mu);
        return got.events.size();
    };
    auto fetches = [&] {
        size_t n = 0;
        for (auto &r : chip.requests())
            n += r.cmd == 0 && r.sub == 2;
        return n;
    };
    chip.queueEvent(0x42, Generated(10));
    kz_sdio_chip_notify(chip.raw());
    ASSERT_TRUE(kztest::waitUntil([&] { return count() == 1; }, 60000));
    {
        std::lock_guard<std::mutex> l(got.mu);
        EXPECT_EQ(got.events[0].first, 0x42u);
        EXPECT_EQ(got.events[0].second, Generated(10));
    }
    // The ready notification sets the ready flag and reaches no callback.
    Bytes ready = Word(0xFFFFFFFFu);
    for (uint8_t b : Word(2))
        ready.push_back(b);
    chip.queueRawEvent(ready);
    kz_sdio_chip_notify(chip.raw());
    EXPECT_EQ(m->WaitReadyEvent(60000), 0u);
    EXPECT_TRUE(log.waitFor("channel is wakeuped.\r\n")); // logged after the flag
    EXPECT_EQ(m->WaitReadyEvent(0), KZ_CHANNEL_ERR_NOT_READY); // consumed
    // Nothing queued, then an id without data: dropped with their sizes.
    size_t before = fetches();
    kz_sdio_chip_notify(chip.raw());
    ASSERT_TRUE(log.waitFor("invalid notify payload data, payload size: 0\r\n"));
    chip.queueRawEvent(Word(7));
    kz_sdio_chip_notify(chip.raw());
    ASSERT_TRUE(log.waitFor("invalid notify payload data, payload size: 4\r\n"));
    // A reply that is no notification.
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        c.replyPkg(0, 3, r.seq, Word(9));
        return true;
    });
    kz_sdio_chip_notify(chip.raw());
    ASSERT_TRUE(log.waitFor("received package is not slave notify package, cmd: 0, subcmd: 3\r\n"));
    chip.setHandler(nullptr);
    EXPECT_GE(fetches(), before + 3);
    EXPECT_EQ(count(), 1u);
    // Every fetch's package went back to the pool.
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            for (auto *p : m->m_pkgPool)
                if (p->inUse.load() != 0)
                    return false;
            return true;
        },
        60000));
}

TEST_F(MasterOverSim, PowerOperationsAsBuilt)
{
    char text[64];
    ASSERT_EQ(m->GetVersion(text, sizeof text), 0u);
    EXPECT_STREQ(text, "KZ580_SDK_V0.1.0");
    EXPECT_TRUE(log.has("ZUROZO VERSION: KZ580_SDK_V0.1.0\r\n"));
    // No ready notification: the version answer makes it ready.
    EXPECT_EQ(m->WaitReady(0), 0u);
    EXPECT_TRUE(log.has("Waiting ZurOZO ready in 0 ms\r\n"));
    // The simulated driver has no sleep-status request: a slave that refuses
    // low power, and a chip that never reports it.
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        if (r.cmd == 0 && r.sub == 1) {
            c.replyPkg(0, 1, r.seq, Word(1));
            return true;
        }
        return false;
    });
    EXPECT_EQ(m->EnterLowPowerMode(), KZ_CHANNEL_ERR_LOW_POWER);
    EXPECT_TRUE(log.has("enter low power mode fail, error: 1\r\n"));
    EXPECT_EQ(chip.trail().back(), "0/1/0");
    chip.setHandler(nullptr);
    kz_clock_set_speed(500.0);
    uint64_t t0 = kz_clock_ms();
    EXPECT_EQ(m->WaitLowPower(5000), KZ_CHANNEL_ERR_LOW_POWER);
    EXPECT_GT(kz_clock_ms() - t0, 5000u);
    kz_clock_set_speed(1.0);
    EXPECT_EQ(KZ_CHANNEL_STATE()->GetState(), uint32_t(CHANNEL_STATE_READY));
    // A panic makes every exchange but the version's refused.
    EXPECT_EQ(m->OnPanic(), 0u);
    EXPECT_EQ(KZ_CHANNEL_STATE()->GetState(), uint32_t(CHANNEL_STATE_PANIC));
    EXPECT_EQ(m->SendAndRecvInternal(3, 3, nullptr, 0, nullptr, 0, nullptr), KZ_CHANNEL_ERR_STATE);
    EXPECT_EQ(m->GetVersion(text, sizeof text), 0u);
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_READY);
    // The listener's panic event only marks the watcher, which nothing runs.
    m->OnDrvEvent(DRV_EVENT_PANIC, 0);
    EXPECT_TRUE(m->m_bWatcherPending);
    EXPECT_FALSE(m->m_watcher.joinable());
    EXPECT_EQ(KZ_CHANNEL_STATE()->GetState(), uint32_t(CHANNEL_STATE_READY));
}

TEST(ChannelMaster, WakeupAgainstAnAbsentChip)
{
    kztest::TempRoot root;
    Log log(root, 3);
    IDrv *drv = CDrvFactory::CreateObject(CHANNEL_SDIO_MASTER);
    CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO_MASTER, const_cast<char *>(KZ_SDIO_HOST_NODE)};
    ASSERT_EQ(drv->Open(attr), 0);
    std::unique_ptr<CChannelCmd> m(new CChannelCmd());
    EXPECT_EQ(m->Wakeup(), KZ_CHANNEL_ERR_NOT_OPEN);
    EXPECT_TRUE(log.has("Wakeup: device is not open\r\n"));
    m->m_pDrv = drv;
    kz_clock_set_speed(500.0);
    uint64_t t0 = kz_clock_ms();
    EXPECT_EQ(m->Wakeup(), KZ_CHANNEL_ERR_PRESENCE);
    // Ten presence waits of 2 s, each followed by 1 s.
    EXPECT_GE(kz_clock_ms() - t0, 30000u);
    kz_clock_set_speed(1.0);
    EXPECT_EQ(log.count("Check device plugin timeout.\r\n"), 10);
    EXPECT_FALSE(log.has("check device elapsed"));
    m->m_pDrv = nullptr;
    drv->Close();
    CDrvFactory::DestoryObject(drv);

    // Init runs it and fails after its exit request failed too.
    std::unique_ptr<CChannelCmd> m2(new CChannelCmd());
    kz_clock_set_speed(20.0);
    EXPECT_EQ(m2->Init(attr), KZ_CHANNEL_ERR_INIT);
    kz_clock_set_speed(1.0);
    EXPECT_EQ(log.count("Check device plugin timeout.\r\n"), 20);
    EXPECT_TRUE(log.has("master send exit msg to slave failed, ret=0x800e01"));
    EXPECT_EQ(m2->m_pDrv, nullptr);
    EXPECT_FALSE(m2->m_dispatch.m_worker.joinable());
    kz_sdio_sim_unload();
}

} // namespace
