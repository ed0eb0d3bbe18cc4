// Boot-download frames and their checks, the command layer's exchanges over
// a fake device, and the exported CRC-16.
#include "bm_drv.h"
#include "dl_test_util.h"
#include "kzdl20.h"

#include "kz_test.h"

#include <gtest/gtest.h>

#include <random>

using namespace dltest;

namespace {

// Pins down the 64-byte boot frame from three sides: how it is built, how its checksum is computed
// and how a received one is judged. The command layer is then run over a fake device that records
// writes and plays back queued answers, so its result codes can be compared with the exact bytes
// sent. Expected frames come from a separate test helper, which the first test compares with the
// real packer. The CRC-16 tests at the end stand apart and share nothing with the frames.
class Frames : public ::testing::Test {
protected:
    kztest::TempRoot root;
    LogFile log{root.path("/dl.log"), 6};
};

TEST_F(Frames, PackageLaysOutEveryField)
{
    // 54 is the largest payload that fits: 4 bytes of magic, 2 of length, 2 of command, 54 of
    // payload and 2 of checksum make 64.
    for (uint32_t len : {0u, 1u, 2u, 3u, 12u, 53u, 54u}) {
        SCOPED_TRACE(len);
        Bytes payload(len);
        for (uint32_t i = 0; i < len; i++)
            payload[i] = uint8_t(0xA0 + i);
        uint8_t f[64];
        // The filler proves that Package writes the whole frame, zero padding included, and does
        // not rely on a cleared buffer.
        memset(f, 0xEE, sizeof f);
        ASSERT_TRUE(CBMPkg::Package(0x0102, payload.data(), len, f));
        EXPECT_EQ(Bytes(f, f + 4), (Bytes{0x9F, 0x8E, 0x6D, 0x5C}));
        EXPECT_EQ(f[4] | f[5] << 8, int(len));
        EXPECT_EQ(f[6], 0x02);
        EXPECT_EQ(f[7], 0x01);
        EXPECT_EQ(Bytes(f + 8, f + 8 + len), payload);
        // The sum starts at the length field and skips the magic, so it covers len + 4 bytes; it
        // sits right behind the payload and not at a fixed place.
        EXPECT_EQ(f[8 + len] | f[9 + len] << 8, refChecksum(f + 4, len + 4));
        EXPECT_EQ(Bytes(f + 10 + len, f + 64), Bytes(54 - len, 0));
        // Ties the helper frame() to the real packer, so the other tests can use it for expected
        // bytes.
        EXPECT_EQ(Bytes(f, f + 64), frame(0x0102, payload));
    }
    // A payload of 55 bytes cannot keep its checksum inside the frame.
    uint8_t f[64];
    memset(f, 0xEE, sizeof f);
    Bytes big(55, 1);
    // 8 + 55 + 2 would be 65 bytes. The refusal comes before the first byte is written, as the
    // untouched filler shows.
    EXPECT_FALSE(CBMPkg::Package(1, big.data(), 55, f));
    EXPECT_EQ(Bytes(f, f + 64), Bytes(64, 0xEE));
}

TEST_F(Frames, ChecksumFoldsLittleEndianWords)
{
    // The result is the complement of the folded sum. For 01 02 03 the words are 0x0201 and
    // 0x0003, the sum is 0x0204 and the result 0xFDFB. For FF FF 01 00 01 the sum 0x10001 folds to
    // 2, which gives 0xFFFD.
    struct {
        Bytes data;
        uint16_t sum;
    } rows[] = {
        {{}, 0xFFFF},
        {{0x01}, 0xFFFE},                      // a last odd byte is the low byte of a word
        {{0x01, 0x02}, 0xFDFE},                // words are little-endian
        {{0x01, 0x02, 0x03}, 0xFDFB},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},    // the carry folded back in
        {{0xFF, 0xFF, 0x01, 0x00, 0x01}, 0xFFFD},
        {{0x00, 0x00, 0x05, 0x00}, 0xFFFA},    // the empty greeting frame's range
    };
    for (const auto &r : rows) {
        EXPECT_EQ(CBMPkg::CheckSum16(r.data.data(), int32_t(r.data.size())), r.sum);
        EXPECT_EQ(refChecksum(r.data.data(), r.data.size()), r.sum);
    }
    // A zero-length frame carries the sum of its length and command.
    Bytes ack = frame(0x80);
    // Length 0 plus command 0x80 sums to 0x0080, whose complement is 0xFF7F.
    EXPECT_EQ(ack[8] | ack[9] << 8, 0xFF7F);
    std::mt19937 rng(7);
    // 58 is the longest range a frame can have: 54 payload bytes plus the length and command
    // fields.
    for (int n = 1; n <= 58; n++) {
        Bytes d(static_cast<size_t>(n));
        for (auto &b : d)
            b = uint8_t(rng());
        EXPECT_EQ(CBMPkg::CheckSum16(d.data(), n), refChecksum(d.data(), d.size())) << n;
    }
}

TEST_F(Frames, CheckPackageFirstFailureWins)
{
    Bytes ack = frame(0x80);
    // Patches bytes in a copy and leaves the checksum as it was, so a patched frame is also wrong
    // in its sum unless an earlier check stops it.
    auto with = [](Bytes f, size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
        return f;
    };
    Bytes full(54);
    for (size_t i = 0; i < full.size(); i++)
        full[i] = uint8_t(i * 3);
    // The length field claims 55 while the frame was built for 54, so the length must be refused
    // before a checksum is looked for beyond the frame.
    Bytes len55 = with(frame(0x80, Bytes(54, 7)), 4, {55, 0});
    // The rows fix the order of the checks: magic, length, checksum, command. Rows with two
    // defects must report the earlier one. The last argument of frame() shifts the stored sum by
    // one, hence 0xff80 against 0xff7f. Command 0x90 becomes the result itself without a log line,
    // while other unexpected commands give 0x82.
    struct {
        const char *what;
        Bytes f;
        bool ok;
        uint32_t result;
        const char *line; // null: no line at all
    } rows[] = {
        {"good", ack, true, 0, nullptr},
        {"54-byte payload", frame(0x80, full), true, 0, nullptr},
        {"magic", with(ack, 0, {0x9E}), false, 0x104, "invalid package magic 0x5c6d8e9e"},
        {"magic before checksum", with(frame(0x80, {}, 1), 3, {0x00}), false, 0x104, "invalid package magic 0x6d8e9f"},
        {"length 55", len55, false, 0x104, "invalid package length 55"},
        {"length 65535", with(ack, 4, {0xFF, 0xFF}), false, 0x104, "invalid package length 65535"},
        {"checksum", frame(0x80, {}, 1), false, 0x8B, "checksum verify fail, 0xff7f != 0xff80"},
        {"checksum before command", frame(0x05, {}, 1), false, 0x8B, "checksum verify fail"},
        {"watchdog", frame(0x90), false, 0x90, nullptr},
        {"another command", frame(0x05), false, 0x82, "invalid package, type: 0x5 != 0x80"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CBMDrv drv;
        drv.m_result = 0;
        // The log grows from row to row, so just the text added by this call is compared.
        std::string before = log.text();
        EXPECT_EQ(drv.CheckPackage(r.f.data(), 0x80), r.ok);
        EXPECT_EQ(drv.GetResult(), r.result);
        std::string added = log.text().substr(before.size());
        if (r.line) {
            EXPECT_NE(added.find(r.line), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
    }
}

TEST_F(Frames, ExchangesOverAFakeDevice)
{
    // A short write, a short read, a frame that checks: each exchange starts
    // from result 0.
    CBMDrv drv; // owns the fake
    FakeDrv &fake = *new FakeDrv;
    drv.m_pDrv = &fake;
    // The fake takes 10 of the 64 bytes, which gives 0x103; -1 below lets whole writes through
    // again.
    fake.writeTake = 10;
    EXPECT_FALSE(drv.UpgradeFreq(1000));
    EXPECT_EQ(drv.GetResult(), 0x103u);
    fake.writeTake = -1;
    // One byte short of a frame: the exchange fails with 0x101 before the contents matter.
    fake.answers = {Bytes(63, 0)};
    EXPECT_FALSE(drv.Execute(1000));
    EXPECT_EQ(drv.GetResult(), 0x101u);
    fake.answers = {frame(0x80)};
    EXPECT_TRUE(drv.EndData(1000));
    EXPECT_EQ(drv.GetResult(), 0u);
    // The short write was recorded as well, so the EndData frame is the third.
    ASSERT_EQ(fake.written.size(), 3u);
    EXPECT_EQ(fake.written[2], frame(3));
    // The reset clears the line events first, its outcome not looked at.
    fake.answers = {frame(0x80)};
    EXPECT_TRUE(drv.Reset(0x12345678, 1000));
    EXPECT_EQ(fake.ioctls, std::vector<unsigned>{12});
    EXPECT_EQ(fake.written.back(), frame(6, le32Bytes(0x12345678)));
    // A start of a dump: the size from an answer of exactly 4 bytes.
    uint32_t size = 99;
    fake.answers = {frame(0x91, le32Bytes(0x30000))};
    EXPECT_TRUE(drv.StartDump(3, size, 1000));
    EXPECT_EQ(size, 0x30000u);
    EXPECT_EQ(fake.written.back(), frame(11, le32Bytes(3)));
    Bytes eight = le32Bytes(0x30000);
    eight.resize(8);
    fake.answers = {frame(0x91, eight)};
    // The frame itself is valid, so the result stays 0 and the false return tells the failure. The
    // size is cleared and does not keep the value of the earlier dump.
    EXPECT_FALSE(drv.StartDump(1, size, 1000));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(drv.GetResult(), 0u);
    EXPECT_TRUE(log.has("StartDump: invalid start dump package, len: 8\r\n"));
    // A dump block: the request frame, then exactly that many raw bytes.
    Bytes block = pattern(2048, 5);
    fake.answers = {block};
    Bytes got(2048);
    EXPECT_TRUE(drv.MidstDump(got.data(), 2048, 1000));
    EXPECT_EQ(got, block);
    EXPECT_EQ(fake.written.back(), frame(12, le32Bytes(2048)));
    fake.answers = {Bytes(100, 1)};
    // The raw block has no magic or checksum; its length is what can be checked, and 100 of 2048
    // bytes give the same 0x101 as a short frame.
    EXPECT_FALSE(drv.MidstDump(got.data(), 2048, 1000));
    EXPECT_EQ(drv.GetResult(), 0x101u);
    // A command whose payload does not fit.
    Bytes big(55, 0);
    EXPECT_FALSE(drv.SendAndRecv(uint16_t(4), big.data(), 55, 1000, uint16_t(0x80)));
    EXPECT_TRUE(log.has("make bm package (cmd: 4) fail\r\n"));
}

// CRC-16/ARC bit by bit.
uint32_t crcBits(uint32_t crc, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return crc;
}

TEST(Crc16, MatchesTheBitwiseCrcInOnePassAndInPieces)
{
    const uint8_t check[] = "123456789";
    // 0xBB3D is the standard check value of CRC-16/ARC for the digits 1 to 9.
    EXPECT_EQ(crc16(0, check, 9), 0xBB3Du);
    EXPECT_EQ(crc16_table[1], 0xC0C1);
    for (unsigned i = 0; i < 256; i++) {
        uint8_t b = uint8_t(i);
        // Table entry i must be the CRC of the single byte i started from 0.
        ASSERT_EQ(crc16_table[i], crcBits(0, &b, 1)) << i;
    }
    // With no input the seed comes back as it was, which the random pieces below need, since a
    // piece may be empty.
    EXPECT_EQ(crc16(0x1234, check, 0), 0x1234u);
    std::mt19937 rng(11);
    Bytes data(200000);
    for (auto &b : data)
        b = uint8_t(rng());
    uint32_t whole = crc16(0, data.data(), data.size());
    EXPECT_EQ(whole, crcBits(0, data.data(), data.size()));
    // Cuts the same data at different random places; feeding each result in as the next seed has
    // to give the CRC of one pass.
    for (int round = 0; round < 20; round++) {
        uint32_t crc = 0;
        size_t at = 0;
        while (at < data.size()) {
            size_t n = std::min(data.size() - at, size_t(rng() % 20000));
            crc = crc16(crc, data.data() + at, n);
            at += n;
        }
        ASSERT_EQ(crc, whole);
    }
}

} // namespace
