// The master's dispatch engine over the SDIO simulator, against a scripted
// chip in this process: the order of requests and fetches, the channel
// state, the retry rules of one exchange, the write's EIO window, and the
// fetch queue and the package pool at their limits.
#include "channel_test_util.h"

#include <fcntl.h>

using namespace chtest;

namespace {

struct Completion {
    uint32_t kind, result, sequence;
    Bytes reply;
};

// Records what the engine hands back.
struct Recorder : IDispatchObserver {
    std::mutex mu;
    std::vector<Completion> done;
    void OnDispatch(uint32_t kind, _DISPATCH_PACKAGE_T *p, uint32_t result, uint32_t sequence) override
    {
        uint32_t len = kzch::GetU32(p->reply + 8);
        Bytes reply(p->reply, p->reply + 16 + (len <= 65520 ? len : 0));
        if (kind == DISPATCH_REQUEST)
            p->inUse.store(0);
        std::lock_guard<std::mutex> g(mu);
        done.push_back({kind, result, sequence, reply});
    }
    bool waitDone(size_t n)
    {
        return kztest::waitUntil(
            [&] {
                std::lock_guard<std::mutex> g(mu);
                return done.size() >= n;
            },
            60000);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return done.size();
    }
    Completion at(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return done.at(i);
    }
};

// A package for the engine, made as the channel makes requests.
struct Pkg {
    std::unique_ptr<_DISPATCH_PACKAGE_T> p{new _DISPATCH_PACKAGE_T()};
    Pkg(uint8_t cmd, uint8_t sub, const Bytes &payload, uint32_t seq)
    {
        CProtoPkg pkg;
        pkg.MakePackage(cmd, sub, payload.empty() ? nullptr : payload.data(), uint32_t(payload.size()), p->request,
                        seq);
        p->inUse.store(1);
    }
    _DISPATCH_PACKAGE_T *get() { return p.get(); }
};

class DispatchOverSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        drv = CDrvFactory::CreateObject(CHANNEL_SDIO_MASTER);
        ASSERT_NE(drv, nullptr);
        CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO_MASTER, const_cast<char *>(KZ_SDIO_HOST_NODE)};
        ASSERT_EQ(drv->Open(attr), 0);
        ASSERT_TRUE(kztest::waitUntil([&] { return kz_sdio_chip_connected(chip.raw()) == 1; }, 60000));
        d.SetObserver(&rec);
        ASSERT_TRUE(d.SetDrvObj(drv, CHANNEL_SDIO_MASTER));
        ASSERT_TRUE(d.Start());
    }
    void TearDown() override
    {
        d.Stop();
        drv->Close();
        CDrvFactory::DestoryObject(drv);
        kz_sdio_sim_unload();
        KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_READY);
    }
    // One request through the engine: its result.
    uint32_t exchange(uint8_t cmd, uint8_t sub, const Bytes &payload, uint32_t seq)
    {
        size_t before = rec.size();
        Pkg pkg(cmd, sub, payload, seq);
        d.Push(DISPATCH_REQUEST, pkg.get());
        EXPECT_TRUE(rec.waitDone(before + 1));
        Completion c = rec.at(before);
        EXPECT_EQ(c.sequence, seq);
        last = c.reply;
        return c.result;
    }

    kztest::TempRoot root;
    Log log{root, 6};
    ScriptedChip chip;
    IDrv *drv = nullptr;
    Recorder rec;
    CDispatch d;
    Bytes last;
};

TEST_F(DispatchOverSim, RequestsGoFirstAndFetchesOnlyWhenReady)
{
    SCOPED_TRACE("requests before fetches");
    std::atomic<bool> holdFirst{true};
    std::mutex mu;
    Request first;
    chip.setHandler([&](ScriptedChip &, const Request &r) {
        if (r.cmd == 4 && holdFirst.exchange(false)) {
            std::lock_guard<std::mutex> g(mu);
            first = r; // answered below
            return true;
        }
        return false;
    });
    Pkg r1(4, 1, {1}, 10), r2(4, 2, {2}, 11), f1(0, 2, {}, 12), f2(0, 2, {}, 13);
    d.Push(DISPATCH_REQUEST, r1.get());
    ASSERT_TRUE(chip.waitRequests(1));
    // While the first exchange waits for the chip, two fetches and a
    // request queue up: the request is exchanged before both fetches.
    d.Push(DISPATCH_FETCH, f1.get());
    d.Push(DISPATCH_FETCH, f2.get());
    d.Push(DISPATCH_REQUEST, r2.get());
    {
        std::lock_guard<std::mutex> g(mu);
        chip.replyPkg(4, 1, first.seq, {9});
    }
    ASSERT_TRUE(rec.waitDone(4));
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"4/1/1", "4/2/1", "0/2/0", "0/2/0"}));
    EXPECT_EQ(rec.at(0).kind, 0u);
    EXPECT_EQ(rec.at(1).kind, 0u);
    EXPECT_EQ(rec.at(1).sequence, 11u);
    EXPECT_EQ(rec.at(2).kind, 1u);
    EXPECT_EQ(rec.at(3).kind, 1u);
    // Answered fetches were handed on and given back.
    ASSERT_TRUE(kztest::waitUntil([&] { return f1.p->inUse.load() == 0 && f2.p->inUse.load() == 0; }, 60000));

    SCOPED_TRACE("no fetch while the chip is not ready");
    chip.clearRequests();
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_LOW_POWER);
    Pkg f3(0, 2, {}, 20);
    d.Push(DISPATCH_FETCH, f3.get());
    // A version request passes in any state; the fetch stays queued.
    EXPECT_EQ(exchange(0, 0, {}, 21), 0u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"0/0/0"}));
    EXPECT_EQ(Payload(last), Bytes(kzch::kVersionText, kzch::kVersionText + 17));
    EXPECT_EQ(d.m_fetchQ.Size(), 1u);
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_READY);
    ASSERT_TRUE(rec.waitDone(6));
    EXPECT_EQ(rec.at(5).kind, 1u);
    EXPECT_EQ(chip.trail(), (std::vector<std::string>{"0/0/0", "0/2/0"}));
    // The engine gives the fetch back after its observer saw it: the
    // package outlives that.
    ASSERT_TRUE(kztest::waitUntil([&] { return f3.p->inUse.load() == 0; }, 60000));
}

TEST_F(DispatchOverSim, StateForbidsTheExchangeButForTheVersion)
{
    struct {
        uint32_t state;
        const char *text;
    } rows[] = {
        {CHANNEL_STATE_LOW_POWER, "cmd: 0x05, sub: 0x06, ZurOZO is in low power mode"},
        {CHANNEL_STATE_PANIC, "cmd: 0x05, sub: 0x06, ZurOZO is panic"},
        {CHANNEL_STATE_POWER_OFF, "cmd: 0x05, sub: 0x06, ZurOZO is power off"},
        {3, "cmd: 0x05, sub: 0x06, ZurOZO state is not ready, state = 3"},
    };
    uint32_t seq = 1;
    for (auto &r : rows) {
        SCOPED_TRACE(r.state);
        KZ_CHANNEL_STATE()->SetState(r.state);
        EXPECT_EQ(exchange(5, 6, {1, 2}, seq++), KZ_CHANNEL_ERR_STATE);
        EXPECT_TRUE(log.has(r.text));
        EXPECT_EQ(exchange(0, 0, {}, seq++), 0u);
    }
    // Nothing but the version requests reached the device.
    EXPECT_EQ(chip.trail(), std::vector<std::string>(4, "0/0/0"));
}

TEST_F(DispatchOverSim, RetryRulesOfOneExchange)
{
    // Per try, the chip's answer: a head whose length is above 65,520, a
    // valid reply with another sequence, one zero byte (its answer to a
    // package it could not read), then the valid reply.
    int tries = 0;
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        switch (tries++) {
        case 0: {
            Bytes bad = Package(r.cmd, r.sub, {}, r.seq);
            kzch::PutU32(bad.data() + 8, 65521);
            c.reply(bad);
            break;
        }
        case 1:
            c.replyPkg(r.cmd, r.sub, r.seq + 1, {1});
            break;
        case 2:
            c.reply({0});
            break;
        default:
            c.replyPkg(r.cmd, r.sub, r.seq, {7, 7});
        }
        return true;
    });
    EXPECT_EQ(exchange(6, 1, {}, 40), 0u);
    EXPECT_EQ(Payload(last), (Bytes{7, 7}));
    ASSERT_EQ(chip.requests().size(), 4u);
    for (auto &r : chip.requests()) {
        EXPECT_EQ(r.seq, 40u); // every retry sends the same request again
        EXPECT_EQ(r.block.size(), 1024u);
    }
    for (int i = 1; i <= 3; i++)
        EXPECT_TRUE(log.has("host retry send, cur times: " + std::to_string(i) + "\r\n"));
    EXPECT_FALSE(log.has("host retry send, cur times: 4"));
    EXPECT_TRUE(log.has("SendAndRecv:154  cmd: 0x06, sub: 0x01\r\n"));
}

TEST_F(DispatchOverSim, SecondReadOnlyForRepliesLongerThanTheFirst)
{
    // 1,000 bytes of payload fit the first 1,024-byte read; 1,009 are
    // padded to 1,536 and read again whole.
    for (uint32_t n : {1000u, 1009u, 65520u}) {
        SCOPED_TRACE(n);
        Bytes want = Generated(n, n);
        chip.setHandler([&](ScriptedChip &c, const Request &r) {
            c.replyPkg(r.cmd, r.sub, r.seq, want);
            return true;
        });
        int before1024 = log.count("<-- 1024(0x00000400) Bytes"), beforeAll = log.count("<-- ");
        EXPECT_EQ(exchange(6, 2, {}, n), 0u);
        EXPECT_EQ(Payload(last), want);
        EXPECT_EQ(log.count("<-- 1024(0x00000400) Bytes"), before1024 + 1);
        EXPECT_EQ(log.count("<-- "), beforeAll + (n == 1000 ? 1 : 2));
    }
    EXPECT_TRUE(log.has("<-- 1536(0x00000600) Bytes"));
    EXPECT_TRUE(log.has("<-- 65536(0x00010000) Bytes"));
}

TEST_F(DispatchOverSim, TenInvalidRepliesGiveUp)
{
    chip.setHandler([&](ScriptedChip &c, const Request &) {
        c.reply({0});
        return true;
    });
    EXPECT_EQ(exchange(6, 3, {1, 2, 3}, 50), KZ_CHANNEL_ERR_BAD_REPLY);
    EXPECT_EQ(chip.requests().size(), 10u);
    // Each of the ten, the tenth included, is followed by the retry line.
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(log.count("host retry send, cur times: " + std::to_string(i) + "\r\n"), 1);
    EXPECT_EQ(log.count("received package is not a valid package\r\n"), 1);
}

// A block the chip holds (left unread) makes the next write fail with EIO.
void occupy_chip(ScriptedChip &chip)
{
    chip.hold(true);
    int fd = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t junk[64] = {0x11};
    ASSERT_EQ(kz_dev_write(fd, junk, sizeof junk), ssize_t(sizeof junk));
    errno = 0;
    ASSERT_EQ(kz_dev_write(fd, junk, sizeof junk), -1);
    ASSERT_EQ(errno, EIO);
    kz_dev_close(fd);
}

TEST_F(DispatchOverSim, WriteRetriesWhileTheChipIsBusy)
{
    occupy_chip(chip);
    chip.setHandler([&](ScriptedChip &c, const Request &r) {
        if (r.block.size() == 64)
            return true; // the block that kept it busy
        return false;
    });
    size_t before = rec.size();
    Pkg pkg(0, 0, {}, 60);
    d.Push(DISPATCH_REQUEST, pkg.get());
    ASSERT_TRUE(log.waitFor("device is not ready, try again\r\n"));
    chip.hold(false);
    ASSERT_TRUE(rec.waitDone(before + 1));
    EXPECT_EQ(rec.at(before).result, 0u);
    EXPECT_EQ(chip.trail().back(), "0/0/0");
}

TEST_F(DispatchOverSim, WriteGivesUpAfterTheEioWindow)
{
    occupy_chip(chip);
    ClockPump pump;
    uint64_t t0 = kz_clock_us();
    EXPECT_EQ(exchange(0, 0, {}, 61), KZ_CHANNEL_ERR_IO);
    // Retries 10 ms apart while no more than 1,999,999,999 ns have passed.
    EXPECT_GE(kz_clock_us() - t0, 2000000u);
    EXPECT_EQ(log.count("device is not ready, try again\r\n"), 200);
    EXPECT_TRUE(log.has("to write 1024 bytes, but -1 bytes written, Input/output error\r\n"));
}

TEST(ChannelDispatch, FetchQueueAndPackagePoolLimits)
{
    kztest::TempRoot root;
    Log log(root, 5);
    std::unique_ptr<CBaseCmd> obj(new CBaseCmd());
    // The pool: 10 at first, up to 100 on demand.
    EXPECT_FALSE(obj->InitPkgPool(101));
    EXPECT_TRUE(log.has("max. capacity of package pool is 100\r\n"));
    ASSERT_TRUE(obj->InitPkgPool(10));
    std::vector<_DISPATCH_PACKAGE_T *> taken;
    for (int i = 0; i < 100; i++) {
        taken.push_back(obj->GetIdlePkg());
        ASSERT_NE(taken.back(), nullptr);
    }
    EXPECT_EQ(log.count("alloc a new dispatch package!\r\n"), 90);
    EXPECT_EQ(obj->GetIdlePkg(), nullptr);
    EXPECT_TRUE(log.has("reach the max. capacity of package pool, 100\r\n"));
    ReleaseDispatchPkg(taken[42]);
    EXPECT_EQ(obj->GetIdlePkg(), taken[42]);

    // The fetch queue keeps 20: the 21st fetch pushes out the oldest, whose
    // package is free again. (Not ready: the worker takes none.)
    FakeDrv drv;
    Recorder rec;
    CDispatch d;
    d.SetObserver(&rec);
    d.SetDrvObj(&drv, CHANNEL_SDIO_MASTER);
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_LOW_POWER);
    ASSERT_TRUE(d.Start());
    for (int i = 0; i < 21; i++)
        d.Push(DISPATCH_FETCH, taken[i]);
    EXPECT_EQ(d.m_fetchQ.Size(), 20u);
    EXPECT_EQ(taken[0]->inUse.load(), 0u);
    EXPECT_EQ(taken[1]->inUse.load(), 1u);
    d.Push(7, taken[30]); // another kind: ignored
    EXPECT_EQ(d.m_fetchQ.Size(), 20u);
    d.Stop();
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_READY);
    EXPECT_TRUE(drv.writes.empty());
    EXPECT_EQ(rec.size(), 0u);
    // Start refuses without a driver or an observer.
    CDispatch bare;
    EXPECT_FALSE(bare.SetDrvObj(nullptr, 0));
    EXPECT_TRUE(log.has("dispatch driver is nil\r\n"));
    EXPECT_FALSE(bare.Start());
    EXPECT_TRUE(log.has("no dispatch driver\r\n"));
    bare.SetDrvObj(&drv, 1);
    EXPECT_EQ(bare.m_bSdio, 0u);
    EXPECT_FALSE(bare.Start());
    EXPECT_TRUE(log.has("no dispatch observer\r\n"));
    EXPECT_TRUE(log.has("SetDrvObj: SDIO = 1\r\n"));
}

TEST(ChannelDispatch, ShortReadsAndFailedReadWaits)
{
    kztest::TempRoot root;
    Log log(root, 5);
    struct {
        const char *name;
        std::function<void(FakeDrv &)> setup;
        uint32_t result;
        const char *text;
    } rows[] = {
        {"first read-wait", [](FakeDrv &f) { f.waitResults = {-1}; }, KZ_CHANNEL_ERR_READ_WAIT,
         "SendAndRecv:204 IOCTL_READ_WAIT fail"},
        {"second read-wait", [](FakeDrv &f) { f.waitResults = {0, -1}; }, KZ_CHANNEL_ERR_READ_WAIT,
         "SendAndRecv:217 IOCTL_READ_WAIT fail"},
        {"read-wait after the whole read",
         [](FakeDrv &f) {
             f.waitResults = {0, 0, -1};
             f.present(Package(1, 1, Generated(2000), 0));
         },
         KZ_CHANNEL_ERR_READ_WAIT, "SendAndRecv:247 IOCTL_READ_WAIT fail"},
        {"short first read", [](FakeDrv &f) { f.readCounts = {1000}; }, KZ_CHANNEL_ERR_IO,
         "to read 1024 bytes, but 1000 bytes read"},
        {"short whole read",
         [](FakeDrv &f) {
             f.readCounts = {1024, -1};
             f.present(Package(1, 1, Generated(2000), 0));
         },
         KZ_CHANNEL_ERR_IO, "to read 2048 bytes, but -1 bytes read"},
        {"another write error", [](FakeDrv &f) { f.writeFailures = {EPIPE}; }, KZ_CHANNEL_ERR_IO,
         "to write 1024 bytes, but -1 bytes written, Broken pipe"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeDrv drv;
        Recorder rec;
        CDispatch d;
        d.SetDrvObj(&drv, CHANNEL_SDIO_MASTER);
        r.setup(drv);
        Pkg pkg(1, 1, {}, 0);
        EXPECT_EQ(d.SendAndRecv(pkg.get()), r.result);
        EXPECT_TRUE(log.has(r.text));
    }
}

} // namespace
