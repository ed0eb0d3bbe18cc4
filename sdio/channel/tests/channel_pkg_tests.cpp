// Channel packages: heads, checksums, sequence numbers and transfer lengths,
// against a checksum computed here independently.
#include "channel_test_util.h"

#include <algorithm>
#include <set>

using namespace chtest;

namespace {

// The package checksum as the wire defines it: the ones' complement of the
// sum of little-endian 16-bit words over length + 8 bytes from offset 8
// (an odd last byte counted alone), the carries folded twice.
uint16_t reference_checksum(const uint8_t *pkg, uint32_t len)
{
    uint64_t sum = 0;
    std::vector<uint8_t> covered(pkg + 8, pkg + 16 + len);
    covered[6] = covered[7] = 0; // the checksum field counts as zero
    const uint8_t *p = covered.data();
    uint32_t n = len + 8;
    for (uint32_t i = 0; i < n / 2; i++)
        sum += uint64_t(p[2 * i]) + 256u * p[2 * i + 1];
    if (n & 1)
        sum += p[n - 1];
    uint32_t s = uint32_t(sum);
    s = (s & 0xFFFF) + (s >> 16);
    s += s >> 16;
    return uint16_t(~s & 0xFFFF);
}

struct CountedPkg : CProtoPkg {
    void setCounter(uint32_t v) { m_sequence = v; }
};

TEST(ChannelPackage, HeadsAndChecksumsAgainstTheReference)
{
    struct Case {
        uint8_t cmd, sub;
        uint32_t seq;
        Bytes payload;
        const char *head; // expected head bytes, when the wire's examples give them
    } cases[] = {
        {0, 2, 5, {}, "9F8E6D5C05000000000000000002FFFD"},
        {0, 0xA0, 0, {}, "9F8E6D5C0000000000000000 00A0FF5F"},
        {1, 5, 7, {'a', 'b', 'c'}, "9F8E6D5C07000000030000000105 3798"},
        {3, 4, 0x01020304, {0xFF}, nullptr},
        {3, 4, 9, {0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
        {0x7F, 0xEE, 0xFFFFFFFE, Generated(1009), nullptr},
        {9, 1, 1, Generated(65520, 3), nullptr},
    };
    CProtoPkg pkg;
    ASSERT_TRUE(pkg.Init());
    for (auto &c : cases) {
        SCOPED_TRACE(c.payload.size());
        Bytes out(16 + c.payload.size() + 3, 0xAB);
        ASSERT_TRUE(pkg.MakePackage(c.cmd, c.sub, c.payload.data(), uint32_t(c.payload.size()), out.data(), c.seq));
        uint32_t len = uint32_t(c.payload.size());
        EXPECT_EQ(kzch::GetU32(out.data()), 0x5C6D8E9Fu);
        EXPECT_EQ(kzch::GetU32(out.data() + 4), c.seq);
        EXPECT_EQ(kzch::GetU32(out.data() + 8), len);
        EXPECT_EQ(out[12], c.cmd);
        EXPECT_EQ(out[13], c.sub);
        EXPECT_EQ(kzch::GetU16(out.data() + 14), reference_checksum(out.data(), len));
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), out.begin() + 16));
        EXPECT_EQ(out[16 + len], 0xAB); // nothing written past the package
        if (c.head) {
            std::string want;
            for (const char *h = c.head; *h; h++)
                if (*h != ' ')
                    want += *h;
            char got[40] = {};
            for (int i = 0; i < 16; i++)
                snprintf(got + 2 * i, 3, "%02X", out[i]);
            EXPECT_EQ(std::string(got), want);
        }
        EXPECT_TRUE(CProtoPkg::CheckPackage(nullptr, out.data()));
        EXPECT_TRUE(CProtoPkg::CheckPackage(out.data(), out.data()));
    }
}

TEST(ChannelPackage, LengthLimitAndNullData)
{
    CProtoPkg pkg;
    pkg.Init();
    Bytes big = Generated(65521);
    Bytes out(65536 + 16, 0x5A);
    // Refused: the buffer is untouched and no sequence number is used.
    EXPECT_FALSE(pkg.MakePackage(1, 1, big.data(), 65521, out.data(), kzch::kNextSequence));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), long(out.size()));
    ASSERT_TRUE(pkg.MakePackage(1, 1, big.data(), 65520, out.data(), kzch::kNextSequence));
    EXPECT_EQ(kzch::GetU32(out.data() + 4), 0u);
    EXPECT_TRUE(CProtoPkg::CheckPackage(nullptr, out.data()));
    // A head that says 65,521 is refused by the check too, its checksum
    // right or not.
    kzch::PutU32(out.data() + 8, 65521);
    kzch::PutU16(out.data() + 14, reference_checksum(out.data(), 65521));
    EXPECT_FALSE(CProtoPkg::CheckPackage(nullptr, out.data()));
    // Null data: an empty payload whatever the length says.
    ASSERT_TRUE(pkg.MakePackage(2, 3, nullptr, 100, out.data(), 7));
    EXPECT_EQ(kzch::GetU32(out.data() + 8), 0u);
    EXPECT_EQ(kzch::GetU16(out.data() + 14), reference_checksum(out.data(), 0));
    EXPECT_TRUE(CProtoPkg::CheckPackage(nullptr, out.data()));
    EXPECT_FALSE(CProtoPkg::CheckPackage(nullptr, nullptr));
}

TEST(ChannelPackage, SequencesFromZeroAndAcrossTheWrap)
{
    CountedPkg pkg;
    pkg.Init();
    uint8_t out[16];
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; i++) {
        pkg.MakePackage(0, 0, nullptr, 0, out, kzch::kNextSequence);
        got.push_back(kzch::GetU32(out + 4));
    }
    // A given sequence (a reply's) is written as passed and leaves the counter.
    pkg.MakePackage(0, 0, nullptr, 0, out, 1000);
    EXPECT_EQ(kzch::GetU32(out + 4), 1000u);
    pkg.MakePackage(0, 0, nullptr, 0, out, kzch::kNextSequence);
    got.push_back(kzch::GetU32(out + 4));
    pkg.setCounter(0xFFFFFFFEu);
    for (int i = 0; i < 3; i++) {
        pkg.MakePackage(0, 0, nullptr, 0, out, kzch::kNextSequence);
        got.push_back(kzch::GetU32(out + 4));
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 0xFFFFFFFEu, 0xFFFFFFFFu, 0}));
    EXPECT_TRUE(pkg.Init());
    pkg.MakePackage(0, 0, nullptr, 0, out, kzch::kNextSequence);
    EXPECT_EQ(kzch::GetU32(out + 4), 0u);
}

TEST(ChannelPackage, CheckCoversLengthCommandsAndPayloadOnly)
{
    Bytes payload = {1, 2, 3, 4, 5};
    Bytes pkg = Package(4, 9, payload, 77);
    pkg.resize(8192, 0); // room for a length made larger by a flipped bit
    ASSERT_TRUE(CProtoPkg::CheckPackage(nullptr, pkg.data()));
    Bytes reference = Package(4, 9, {}, 77), other = Package(4, 9, {}, 78);
    EXPECT_TRUE(CProtoPkg::CheckPackage(reference.data(), pkg.data()));
    // A correct reply that carries another sequence.
    EXPECT_FALSE(CProtoPkg::CheckPackage(other.data(), pkg.data()));
    for (size_t i = 0; i < 16 + payload.size() + 8; i++) {
        Bytes b = pkg;
        b[i] ^= 0x01;
        bool covered = i >= 8 && i < 16 + payload.size();
        bool magic = i < 4;
        SCOPED_TRACE(i);
        // The sequence is checked only against a reference; bytes after the
        // payload carry no meaning.
        EXPECT_EQ(CProtoPkg::CheckPackage(nullptr, b.data()), !covered && !magic);
        if (i >= 4 && i < 8) {
            EXPECT_FALSE(CProtoPkg::CheckPackage(reference.data(), b.data()));
        }
    }
}

TEST(ChannelPackage, EightThreadsTakeDistinctSequences)
{
    CProtoPkg pkg;
    pkg.Init();
    const int kThreads = 8, kEach = 500;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            uint8_t out[16 + 8];
            uint8_t data[8] = {uint8_t(t)};
            for (int i = 0; i < kEach; i++) {
                pkg.MakePackage(1, 2, data, sizeof data, out, kzch::kNextSequence);
                got[t].push_back(kzch::GetU32(out + 4));
                if (!CProtoPkg::CheckPackage(nullptr, out))
                    got[t].push_back(0xDEAD0000u);
            }
        });
    for (auto &th : threads)
        th.join();
    std::set<uint32_t> all;
    for (auto &v : got)
        all.insert(v.begin(), v.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 0u);
    EXPECT_EQ(*all.rbegin(), uint32_t(kThreads * kEach - 1));
}

TEST(ChannelPackage, TransferLengthsAndUnalignedHeads)
{
    struct {
        uint32_t payload, slave, master;
    } rows[] = {{0, 16, 1024},      {496, 512, 1024},       {497, 1024, 1024},    {1008, 1024, 1024},
                {1009, 1536, 1536}, {65008, 65024, 65024}, {65520, 65536, 65536}, {70000, 65536, 65536}};
    for (auto &r : rows) {
        EXPECT_EQ(kzch::TransferLength(r.payload), r.slave) << r.payload;
        EXPECT_EQ(kzch::MasterTransferLength(r.payload), r.master) << r.payload;
    }
    // Heads at odd addresses, byte by byte, little-endian.
    uint8_t buf[40] = {};
    _PROTO_PACKAGE_T h = {0x5C6D8E9Fu, 0x11223344u, 0x00010203u, 0xA5, 0x5A, 0xBEEF};
    kzch::WriteHead(buf + 3, h);
    const uint8_t want[16] = {0x9F, 0x8E, 0x6D, 0x5C, 0x44, 0x33, 0x22, 0x11,
                              0x03, 0x02, 0x01, 0x00, 0xA5, 0x5A, 0xEF, 0xBE};
    EXPECT_EQ(memcmp(buf + 3, want, 16), 0);
    _PROTO_PACKAGE_T back = kzch::ReadHead(buf + 3);
    EXPECT_EQ(back.sequence, h.sequence);
    EXPECT_EQ(back.length, h.length);
    EXPECT_EQ(back.checksum, h.checksum);
}

} // namespace
