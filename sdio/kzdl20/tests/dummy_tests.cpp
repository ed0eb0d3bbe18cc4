// The dummy boot-side device of type 0.
#include "dl_test_util.h"
#include "kz_link_dummy.h"

#include "kz_test.h"

#include <gtest/gtest.h>

using namespace dltest;

namespace {

// Drives the boot-side dummy channel through the plain device interface, open, write, read,
// control and close, with no hardware behind it. In mode 1 a greeting is read first, then a
// written frame decides what the next read returns. The fixture creates the device and tears it
// down, and the tests check buffers, return values and log lines. The observer here turns device
// events into numbers so that a test can compare them as a list.
struct Events : IDrvObserver {
    std::vector<unsigned> got;
    void OnDrvEvent(unsigned event, unsigned arg) override { got.push_back(event * 100 + arg); }
    int OnDataProc(uint8_t *, unsigned, uint32_t *) override { return 0; }
};

class Dummy : public ::testing::Test {
protected:
    void SetUp() override
    {
        drv = CDrvFactory::CreateObject(CHANNEL_DUMMY);
        ASSERT_NE(drv, nullptr);
    }
    // Runs even when the assertion in SetUp fails, hence the null check before Close. Close has to
    // come before the object is destroyed.
    void TearDown() override
    {
        if (drv)
            drv->Close();
        CDrvFactory::DestoryObject(drv);
    }
    // The mode is a plain number carried in the pointer field of the channel attribute; it is not
    // an address.
    int open(uintptr_t mode)
    {
        CHANNEL_ATTRIBUTE_T a = {CHANNEL_DUMMY, reinterpret_cast<void *>(mode)};
        return drv->Open(a);
    }
    int write(const Bytes &b) { return drv->Write(const_cast<uint8_t *>(b.data()), unsigned(b.size()), 0); }
    kztest::TempRoot root;
    // Declared after root, so the log's directory exists before the log and outlives it.
    LogFile log{root.path("/dl.log"), 6};
    IDrv *drv = nullptr;
};

TEST_F(Dummy, PlaysTheBootSide)
{
    CHANNEL_ATTRIBUTE_T sdio = {CHANNEL_SDIO, nullptr};
    EXPECT_EQ(drv->Open(sdio), -1);
    EXPECT_TRUE(log.has("current device is not DUMMY\r\n"));
    ASSERT_EQ(open(1), 0);
    EXPECT_TRUE(log.has("Open device: dummy\r\n"));
    // Filled with 0xEE so that a byte the read left alone would show up.
    Bytes buf(64, 0xEE);
    ASSERT_EQ(drv->Read(buf.data(), 64, 0), 64);
    EXPECT_EQ(buf, frame(5)); // the greeting, once
    struct {
        uint16_t cmd;
        int result;
        bool ack; // else the buffer is left as it was
    } rows[] = {
        {1, 64, true}, {2, 64, true}, {3, 64, true},   {4, 64, true},   {6, 64, true},  {8, 64, true},
        {10, 64, true}, {13, 64, true}, {0x80, 64, true}, {11, 64, false}, {12, 0, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.cmd);
        ASSERT_EQ(write(frame(r.cmd, le32Bytes(7))), 64);
        Bytes got(64, 0xEE);
        EXPECT_EQ(drv->Read(got.data(), 64, 0), r.result);
        EXPECT_EQ(got, r.ack ? frame(0x80) : Bytes(64, 0xEE));
    }
    // Only the first 64 bytes of a longer write count: a raw block whose
    // bytes 6 and 7 read 12 is answered like a dump block.
    Bytes raw(1024, 0);
    raw[6] = 12;
    ASSERT_EQ(write(raw), 1024);
    Bytes got(64);
    EXPECT_EQ(drv->Read(got.data(), 64, 0), 0);
    // A short buffer gets the first bytes of the answer.
    ASSERT_EQ(write(frame(3)), 64);
    Bytes shortBuf(16, 0xEE);
    EXPECT_EQ(drv->Read(shortBuf.data(), 16, 0), 16);
    const Bytes ack = frame(0x80);
    EXPECT_EQ(shortBuf, Bytes(ack.begin(), ack.begin() + 16));
    // A null buffer and a zero size both give 0 bytes instead of an error; the size(0) line below
    // comes from the read.
    EXPECT_EQ(drv->Write(nullptr, 64, 0), 0);
    EXPECT_EQ(drv->Read(got.data(), 0, 0), 0);
    EXPECT_TRUE(log.has("buf is nil or size(0) is 0\r\n"));
    EXPECT_TRUE(log.has("--> 64(0x00000040) Bytes\r\n"));
    EXPECT_TRUE(log.has("<-- 64(0x00000040) Bytes\r\n"));
    EXPECT_EQ(drv->Close(), 0);
    EXPECT_TRUE(log.has("Close device\r\n"));
}

TEST_F(Dummy, AnyOtherModeIsInert)
{
    // Open accepts these modes too, but reads and writes then move 0 bytes and the buffer keeps
    // its filler.
    for (uintptr_t mode : {uintptr_t(0), uintptr_t(2)}) {
        ASSERT_EQ(open(mode), 0);
        Bytes buf(64, 0xEE);
        EXPECT_EQ(drv->Read(buf.data(), 64, 0), 0);
        EXPECT_EQ(write(frame(1)), 0);
        EXPECT_EQ(buf, Bytes(64, 0xEE));
    }
}

TEST_F(Dummy, ControlOperationsSucceed)
{
    Events events;
    drv->SetObserver(&events);
    ASSERT_EQ(open(1), 0);
    struct {
        unsigned op;
        unsigned stored; // 0xDEAD: left alone
    } rows[] = {{6, 0}, {8, 1}, {10, 7}, {4, 0xDEAD}, {12, 0xDEAD}, {1, 0xDEAD}, {99, 0xDEAD}};
    for (const auto &r : rows) {
        unsigned word = 0xDEAD;
        EXPECT_EQ(drv->IoCtl(r.op, &word), 0) << r.op;
        EXPECT_EQ(word, r.stored) << r.op;
        EXPECT_TRUE(log.has("IoCtl (cmd " + std::to_string(r.op) + ") success\r\n"));
        EXPECT_EQ(drv->IoCtl(r.op, nullptr), 0) << r.op; // no word to store into
    }
    // Operation 4 tells the observer of a notify, on the caller's thread.
    EXPECT_EQ(events.got, (std::vector<unsigned>{DRV_EVENT_NOTIFY * 100, DRV_EVENT_NOTIFY * 100}));
}

} // namespace
