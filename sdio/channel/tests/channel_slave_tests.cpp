// The slave's handling of packages from the master, built with the packager
// and fed to the slave object over a fake driver that records its replies;
// its notification queue; and, over the SDIO simulator, the slave driver's
// listener ended by the master's exit request.
#include "channel_test_util.h"

#include <fcntl.h>

using namespace chtest;

namespace {

struct Delivered {
    uint8_t cmd, sub;
    Bytes data;
};

class SlaveObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.reset(new CBaseCmd());
        s->m_pDrv = &drv;
        s->m_bDevOpen = 1;
        s->m_role = CHANNEL_SDIO_SLAVE;
        s->InitEventPool();
        ASSERT_EQ(s->RegMsgCallback(&SlaveObject::onCommand, this), 0u);
    }
    void TearDown() override
    {
        s->FreeEventPool();
        s->m_pDrv = nullptr;
        kzch::SetAllocLimitForTest(~uint64_t(0));
    }
    static int onCommand(uint8_t cmd, uint8_t sub, void *data, uint32_t len, void *user)
    {
        SlaveObject *t = static_cast<SlaveObject *>(user);
        const uint8_t *p = static_cast<const uint8_t *>(data);
        t->delivered.push_back({cmd, sub, Bytes(p, p + len)});
        if (t->answer)
            t->answerResult = t->s->Send(cmd, sub, t->answerData.data(), uint32_t(t->answerData.size()), 0);
        return 0;
    }
    // Feeds one transfer as the listener does (its receive buffer holds
    // 65,536 bytes); the replies written for it.
    std::vector<Bytes> feed(const Bytes &transfer, int *result = nullptr)
    {
        std::vector<uint8_t> buf(65536, 0xCC);
        memcpy(buf.data(), transfer.data(), transfer.size());
        uint32_t allowed = 1;
        int r = s->OnDataProc(buf.data(), unsigned(transfer.size()), &allowed);
        if (result)
            *result = r;
        return drv.takeWrites();
    }
    // One request and its one reply, checked as a package with the
    // request's sequence in a transfer of its rounded length.
    Bytes ask(uint8_t cmd, uint8_t sub, const Bytes &payload, uint32_t seq)
    {
        auto w = feed(Package(cmd, sub, payload, seq));
        EXPECT_EQ(w.size(), 1u);
        if (w.size() != 1)
            return {};
        EXPECT_TRUE(CProtoPkg::CheckPackage(nullptr, w[0].data()));
        _PROTO_PACKAGE_T h = kzch::ReadHead(w[0].data());
        EXPECT_EQ(h.sequence, seq);
        EXPECT_EQ(h.cmd, cmd);
        EXPECT_EQ(h.sub, sub);
        EXPECT_EQ(w[0].size(), kzch::TransferLength(h.length));
        return Payload(w[0]);
    }
    uint32_t status(uint8_t sub, const Bytes &payload, uint32_t seq)
    {
        Bytes p = ask(0, sub, payload, seq);
        EXPECT_EQ(p.size(), 4u);
        return p.size() == 4 ? kzch::GetU32(p.data()) : 0xFFFFFFFFu;
    }

    kztest::TempRoot root;
    Log log{root, 5};
    FakeDrv drv;
    std::unique_ptr<CBaseCmd> s;
    std::vector<Delivered> delivered;
    bool answer = false;
    Bytes answerData;
    uint32_t answerResult = 0;
};

TEST_F(SlaveObject, VersionAndPackagesItCannotRead)
{
    Bytes v = ask(0, 0, {}, 5);
    EXPECT_EQ(v, Bytes(kzch::kVersionText, kzch::kVersionText + 17));
    EXPECT_EQ(v.back(), 0);
    EXPECT_TRUE(log.has("OnDataProc:720 slave recv cmd: 0x00, sub: 0x00\r\n"));
    // The request numbered all ones gets its own number back too.
    EXPECT_EQ(ask(0, 0, {}, 0xFFFFFFFFu), v);
    answer = true;
    answerData = {1};
    auto reply = feed(Package(4, 1, {}, 0xFFFFFFFFu));
    answer = false;
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(kzch::ReadHead(reply[0].data()).sequence, 0xFFFFFFFFu);
    EXPECT_TRUE(CProtoPkg::CheckPackage(nullptr, reply[0].data()));
    delivered.clear();
    EXPECT_TRUE(log.has("Send:667  cmd: 0x00, sub: 0x00\r\n"));
    // Trailing bytes after a package in its transfer carry no meaning.
    Bytes padded = Package(0, 0, {}, 6);
    padded.resize(1024, 0x77);
    EXPECT_EQ(feed(padded).size(), 1u);

    Bytes good = Package(3, 3, Generated(100), 9);
    Bytes badSum = good;
    badSum[20] ^= 1;
    Bytes cut(good.begin(), good.begin() + 16 + 50); // the head says 100
    Bytes shortHead(good.begin(), good.begin() + 10);
    Bytes badMagic = good;
    badMagic[0] = 0;
    for (const Bytes *t : {&badSum, &cut, &shortHead, &badMagic}) {
        SCOPED_TRACE(t->size());
        auto w = feed(*t);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0], Bytes{0}); // one zero byte, no head
    }
    EXPECT_EQ(log.count("slave received package is not a valid package\r\n"), 4);
    EXPECT_TRUE(delivered.empty());
    // A null transfer is ignored.
    uint32_t allowed = 1;
    EXPECT_EQ(s->OnDataProc(nullptr, 0, &allowed), 0);
    EXPECT_TRUE(drv.takeWrites().empty());
}

TEST_F(SlaveObject, LongTransferPiecesAndTheirRepeats)
{
    EXPECT_EQ(status(5, {8, 0, 0}, 1), 1u); // a 3-byte announcement
    EXPECT_TRUE(log.has("OnDataProc: slave recv param len: 3\r\n"));
    EXPECT_EQ(status(5, Word(8), 2), 0u);
    EXPECT_EQ(status(6, {1, 2, 3, 4}, 3), 0u);
    // The same piece again (same sequence): answered, not stored twice.
    EXPECT_EQ(status(6, {1, 2, 3, 4}, 3), 0u);
    EXPECT_EQ(s->m_recvBuf.position, 4u);
    EXPECT_EQ(status(6, {5, 6, 7, 8}, 4), 0u);
    EXPECT_TRUE(log.has("slave package long buf data succ, payload size: 8\r\n"));
    // A piece that does not fit, and an empty one.
    EXPECT_EQ(status(6, {9}, 5), 1u);
    EXPECT_TRUE(log.has("OnDataProc: slave recv param len: 1, left: 0\r\n"));
    EXPECT_EQ(status(6, {}, 6), 1u);
    EXPECT_EQ(Bytes(s->m_recvBuf.data, s->m_recvBuf.data + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // A size that cannot be had: status 1 and no buffer.
    kzch::SetAllocLimitForTest(1000);
    EXPECT_EQ(status(5, Word(5000), 7), 1u);
    EXPECT_EQ(s->m_recvBuf.size, 0u);
    EXPECT_EQ(status(6, {1}, 8), 1u); // nothing to store it in
    kzch::SetAllocLimitForTest(~uint64_t(0));
    EXPECT_EQ(status(7, {}, 9), 0u);
    EXPECT_EQ(s->m_recvBuf.data, nullptr);
}

TEST_F(SlaveObject, UserCommandsAfterCompleteAndIncompleteTransfers)
{
    // A complete transfer reaches the callback whole, and stays for the
    // next command until it is freed.
    EXPECT_EQ(status(5, Word(10), 1), 0u);
    EXPECT_EQ(status(6, Generated(10), 2), 0u);
    EXPECT_TRUE(feed(Package(3, 4, {'x', 'y'}, 3)).empty()); // no reply of its own
    EXPECT_TRUE(feed(Package(3, 5, {'z'}, 4)).empty());
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].data, Generated(10));
    EXPECT_EQ(delivered[1].data, Generated(10));
    EXPECT_EQ(status(7, {}, 5), 0u);
    EXPECT_TRUE(feed(Package(3, 6, {'z'}, 6)).empty());
    EXPECT_EQ(delivered.back().data, Bytes{'z'});
    // An incomplete one: the command's own payload, and the partial buffer
    // is freed.
    EXPECT_EQ(status(5, Word(10), 7), 0u);
    EXPECT_EQ(status(6, Generated(4), 8), 0u);
    EXPECT_TRUE(feed(Package(3, 7, {'x', 'y'}, 9)).empty());
    EXPECT_EQ(delivered.back().data, (Bytes{'x', 'y'}));
    EXPECT_EQ(s->m_recvBuf.size, 0u);
    EXPECT_EQ(s->m_recvBuf.data, nullptr);
    // (0, 1) and other unknown sub-commands of command 0 are user commands.
    EXPECT_TRUE(feed(Package(0, 1, {}, 10)).empty());
    EXPECT_EQ(delivered.back().cmd, 0);
    EXPECT_EQ(delivered.back().sub, 1);
    EXPECT_EQ(delivered.size(), 5u);
}

TEST_F(SlaveObject, AnswerDataInPiecesNeverPastItsEnd)
{
    // No answer data yet: an empty piece.
    EXPECT_TRUE(ask(0, 8, Word(4), 1).empty());
    answer = true;
    answerData = Generated(10, 3);
    // The callback's answer, written from inside it: kept, and announced by
    // its length.
    auto w = feed(Package(5, 5, {1}, 2));
    ASSERT_EQ(answerResult, 0u);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(Payload(w[0]), Word(10));
    EXPECT_EQ(kzch::ReadHead(w[0].data()).sequence, 2u);
    answer = false;
    const Bytes a = answerData;
    EXPECT_EQ(ask(0, 8, Word(4), 3), Bytes(a.begin(), a.begin() + 4));
    EXPECT_EQ(ask(0, 8, Word(4), 3), Bytes(a.begin(), a.begin() + 4)); // repeated: the same bytes
    EXPECT_EQ(ask(0, 8, Word(4), 4), Bytes(a.begin() + 4, a.begin() + 8));
    // Past the end: what remains, the position unchanged.
    EXPECT_EQ(ask(0, 8, Word(4), 5), Bytes(a.begin() + 8, a.end()));
    EXPECT_EQ(s->m_answer.position, 8u);
    EXPECT_EQ(ask(0, 8, Word(2), 6), Bytes(a.begin() + 8, a.end()));
    EXPECT_EQ(s->m_answer.position, 10u);
    EXPECT_TRUE(ask(0, 8, Word(1), 7).empty());
    EXPECT_TRUE(ask(0, 8, Word(0xFFFFFFFFu), 8).empty());
    EXPECT_TRUE(ask(0, 8, {1}, 9).empty()); // a size word cut short
    // A new answer replaces the old; a repeat of an older piece request
    // then gets nothing from the freed data.
    EXPECT_EQ(s->Send(5, 6, "abc", 3, 0), 0u);
    drv.takeWrites();
    EXPECT_TRUE(ask(0, 8, Word(4), 9).empty());
    EXPECT_EQ(ask(0, 8, Word(3), 10), (Bytes{'a', 'b', 'c'}));
}

TEST_F(SlaveObject, RepliesTheSendChooses)
{
    // A user command's data becomes answer data; without data the reply
    // is empty; raw bytes go out as they are.
    EXPECT_EQ(s->Send(5, 1, "hello", 5, 0), 0u);
    EXPECT_EQ(s->Send(5, 2, nullptr, 9, 0), 0u);
    EXPECT_EQ(s->Send(5, 3, "x", 0, 0), 0u);
    EXPECT_EQ(s->Send(1, 0xA1, "\0", 1, 1), 0u);
    auto w = drv.takeWrites();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(Payload(w[0]), Word(5));
    EXPECT_TRUE(Payload(w[1]).empty());
    EXPECT_TRUE(Payload(w[2]).empty());
    EXPECT_EQ(w[3], Bytes{0});
    EXPECT_EQ(Bytes(s->m_answer.data, s->m_answer.data + 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // A long answer: kept in a buffer rounded up to 512 bytes.
    Bytes big = Generated(70000);
    EXPECT_EQ(s->Send(5, 4, big.data(), 70000, 0), 0u);
    EXPECT_EQ(Payload(drv.takeWrites().at(0)), Word(70000));
    EXPECT_EQ(Bytes(s->m_answer.data, s->m_answer.data + 70000), big);
    // An internal reply too long for a package.
    EXPECT_EQ(s->Send(0, 8, big.data(), 65521, 0), KZ_CHANNEL_ERR_MAKE_PKG);
    EXPECT_TRUE(log.has("make package (cmd: 0x00 - 0x08) fail\r\n"));
    // The answer buffer cannot be had: nothing is written, the old answer
    // stays.
    kzch::SetAllocLimitForTest(100);
    EXPECT_EQ(s->Send(5, 5, big.data(), 200, 0), KZ_CHANNEL_ERR_MAKE_PKG);
    EXPECT_TRUE(log.has("alloc answer buffer (size: 200) fail\r\n"));
    EXPECT_TRUE(drv.takeWrites().empty());
    EXPECT_EQ(s->m_answer.size, 70000u);
    kzch::SetAllocLimitForTest(~uint64_t(0));
    s->m_pDrv = nullptr;
    EXPECT_EQ(s->Send(5, 5, "x", 1, 0), KZ_CHANNEL_ERR_NOT_OPEN);
    EXPECT_TRUE(log.has("device is not open\r\n"));
    s->m_pDrv = &drv;
}

TEST_F(SlaveObject, WriteFailures)
{
    // EIO for a while, then the write goes through.
    drv.writeFailures = {EIO, EIO, 0};
    EXPECT_EQ(s->Send(0, 0, kzch::kVersionText, 17, 0), 0u);
    EXPECT_EQ(log.count("device is not ready, try again\r\n"), 2);
    EXPECT_EQ(drv.takeWrites().size(), 1u);
    // Another error: at once.
    drv.writeFailures = {EPIPE};
    EXPECT_EQ(s->Send(0, 0, kzch::kVersionText, 17, 0), KZ_CHANNEL_ERR_IO);
    EXPECT_TRUE(log.has("unexpected write error: 32\r\n"));
    EXPECT_TRUE(log.has("to write 33 bytes, but -1 bytes written, Broken pipe\r\n"));
    // EIO for longer than the window (retries 10 ms apart).
    drv.writeFailures.assign(1000, EIO);
    {
        ClockPump pump;
        EXPECT_EQ(s->Send(0, 0, kzch::kVersionText, 17, 0), KZ_CHANNEL_ERR_IO);
    }
    EXPECT_EQ(log.count("device is not ready, try again\r\n"), 2 + 200);
    EXPECT_TRUE(log.has("wait EIO timeout\r\n"));
    EXPECT_TRUE(log.has("to write 33 bytes, but -1 bytes written, Input/output error\r\n"));
}

TEST_F(SlaveObject, NotificationsQueuedAndFetched)
{
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(s->ProcNotify(1, data, 0), 0u);
    EXPECT_EQ(s->ProcNotify(1, nullptr, 3), 0u);
    EXPECT_EQ(log.count("ProcNotify: invalid user notify data\r\n"), 2);
    EXPECT_EQ(drv.notifies, 0u);
    EXPECT_TRUE(ask(0, 2, {}, 1).empty()); // nothing queued

    // 41 events: the 41st pushes out the oldest, whose slot is free again.
    for (uint32_t id = 100; id < 141; id++)
        EXPECT_EQ(s->ProcNotify(id, data, 3), 0u);
    EXPECT_EQ(drv.notifies, 41u);
    size_t idle = 0;
    for (auto &e : s->m_eventPool)
        idle += e.idle;
    EXPECT_EQ(idle, 60u - 40u);
    Bytes first = ask(0, 2, {}, 2);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(kzch::GetU32(first.data()), 101u);
    EXPECT_EQ(Bytes(first.begin() + 4, first.end()), (Bytes{7, 8, 9}));
    // The same fetch again: the same event; the next fetch: the next one.
    EXPECT_EQ(ask(0, 2, {}, 2), first);
    EXPECT_EQ(kzch::GetU32(ask(0, 2, {}, 3).data()), 102u);
    for (uint32_t seq = 4; seq < 4 + 38; seq++)
        EXPECT_EQ(kzch::GetU32(ask(0, 2, {}, seq).data()), 99u + seq);
    EXPECT_TRUE(ask(0, 2, {}, 50).empty());

    // Every slot taken: the next event is dropped.
    std::vector<_NOTIFY_EVENT *> taken;
    for (int i = 0; i < 60; i++) {
        taken.push_back(s->GetIdleEvent(8));
        ASSERT_NE(taken.back(), nullptr);
    }
    unsigned raised = drv.notifies;
    EXPECT_EQ(s->ProcNotify(200, data, 3), 0u);
    EXPECT_TRUE(log.has("ProcNotify: no idle event buffer in pool, drop incoming data\r\n"));
    EXPECT_EQ(drv.notifies, raised);
    EXPECT_EQ(s->m_notifyQ.Size(), 0u);
    // Data that does not fit one package with its id.
    taken[0]->idle = 1;
    Bytes big(65517, 1);
    EXPECT_EQ(s->ProcNotify(201, big.data(), 65517), 0u);
    EXPECT_TRUE(log.has("ProcNotify: notify data too long (65517 > 65516), drop it\r\n"));
    EXPECT_EQ(s->m_notifyQ.Size(), 0u);
    EXPECT_EQ(s->ProcNotify(202, big.data(), 65516), 0u);
    Bytes most = ask(0, 2, {}, 60);
    EXPECT_EQ(most.size(), 65520u);
}

TEST_F(SlaveObject, ExitRequestEndsTheHandling)
{
    int r = 0;
    auto w = feed(Package(0, 0xA0, {}, 3), &r);
    EXPECT_EQ(r, -1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(Payload(w[0]).empty());
    EXPECT_EQ(kzch::ReadHead(w[0].data()).sub, 0xA0);
}

// The slave object on the chip's own SDIO device of the simulator, the
// host's driver writing packages to it: the answers come back through the
// bus, and the exit request ends the slave driver's listener.
TEST(ChannelSlave, ListenerOverTheSimulatorEndsOnTheExitRequest)
{
    kztest::TempRoot root;
    Log log(root, 5);
    kz_sdio_chip *chip = kz_sdio_chip_listen();
    ASSERT_NE(chip, nullptr);
    ASSERT_EQ(kz_sdio_chip_slave_node(chip, "/dev/kz_chip_sdio"), 0);
    std::unique_ptr<CBaseCmd> s(new CBaseCmd());
    CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO_SLAVE, const_cast<char *>("/dev/kz_chip_sdio")};
    ASSERT_EQ(s->Init(attr), 0u);
    EXPECT_EQ(s->m_role, uint32_t(CHANNEL_SDIO_SLAVE));
    EXPECT_TRUE(s->m_pkgPool.empty());
    EXPECT_FALSE(s->m_dispatch.m_worker.joinable());
    EXPECT_EQ(s->m_eventPool.size(), 60u);
    int fd = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(kztest::waitUntil([&] { return kz_sdio_sim_bound() == 1; }, 60000));
    auto exchange = [&](const Bytes &pkg) {
        Bytes out = pkg;
        out.resize(1024, 0);
        EXPECT_EQ(kz_dev_write(fd, out.data(), out.size()), 1024);
        EXPECT_EQ(kz_dev_ioctl(fd, ZUROZO_READ_WAIT, nullptr), 0);
        Bytes back(1024);
        EXPECT_EQ(kz_dev_read(fd, back.data(), back.size()), 1024);
        EXPECT_EQ(kz_dev_ioctl(fd, ZUROZO_READ_WAIT, nullptr), 0);
        return back;
    };
    Bytes v = exchange(Package(0, 0, {}, 1));
    EXPECT_TRUE(CProtoPkg::CheckPackage(nullptr, v.data()));
    EXPECT_EQ(Payload(v), Bytes(kzch::kVersionText, kzch::kVersionText + 17));
    Bytes bye = exchange(Package(0, 0xA0, {}, 2));
    EXPECT_EQ(kzch::ReadHead(bye.data()).sub, 0xA0);
    ASSERT_TRUE(log.waitFor("recv exit msg from master, quit listener thread\r\n"));
    // Torn down without a block more from the host; no exit request of its own.
    s->DeInit();
    EXPECT_TRUE(log.has("deinit channel success\r\n"));
    EXPECT_FALSE(log.has("master send exit msg"));
    EXPECT_TRUE(s->m_eventPool.empty());
    kz_dev_close(fd);
    kz_sdio_sim_unload();
    kz_sdio_chip_close(chip);
}

TEST(ChannelSlave, FailedInitsLeaveNothing)
{
    kztest::TempRoot root;
    Log log(root, 5);
    std::unique_ptr<CBaseCmd> s(new CBaseCmd());
    CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO_SLAVE, const_cast<char *>("/dev/no_such_chip")};
    EXPECT_EQ(s->Init(attr), KZ_CHANNEL_ERR_INIT);
    // The tear-down runs with role 0: its exit request fails at once.
    EXPECT_TRUE(log.has("master send exit msg to slave failed, ret=0x800e010d\r\n"));
    EXPECT_EQ(s->m_pDrv, nullptr);
}

} // namespace
