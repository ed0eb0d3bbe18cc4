// The common pool plan: block sizes and counts of each stage, the plan's
// bytes, refusals, the pools made from it, and the dump tool's plan file.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "kz_sys_host.h"
#include "kz_test.h"
#include "kz_tuning_params.h"
#include "tuner_test_util.h"

namespace {

// Checks the memory block plan worked out from sensor settings, from single block sizes to the
// pools made of them. CommPoolRange turns one sensor's settings into sizes and counts, and its
// table adds up the counts of equal sizes over several calls. CommPoolPlan lays the table out as a
// 1024-byte record, which CommPoolInit hands to the system library. The tests follow that path and
// compare the record byte for byte with one built by hand. Sizes or counts that do not fit must be
// refused before a pool call is made.
KZ_ISP_PARAM counts(int vi, int npu, int ivps, int venc)
{
    KZ_ISP_PARAM p;
    p.nViBlkCnt = vi;
    p.nNpuBlkCnt = npu;
    p.nIvpsBlkCnt = ivps;
    p.nVencBlkCnt = venc;
    return p;
}

// Fills the raw stage only. CommPoolRange then gives such a sensor two table entries, its raw size
// and size 0 for the pipe without dimensions, and several tests below count on that second entry.
TuningParams rawSensor(uint32_t fmt, uint32_t w, uint32_t h)
{
    TuningParams p;
    p.tDevAttr.ePixelFmt = fmt;
    p.tDevAttr.tDevImgRgn.nWidth = w;
    p.tDevAttr.tDevImgRgn.nHeight = h;
    return p;
}

// CommPoolRange's table with its standard output.
int range(TuningParams &p, CommPoolTable *t, int dump, uint8_t mode, const KZ_ISP_PARAM &isp, std::string *out)
{
    // GoogleTest allows one stdout capture at a time, so range must not be called while a test is
    // capturing.
    testing::internal::CaptureStdout();
    int ret = p.CommPoolRange(t, dump, mode, isp);
    *out = testing::internal::GetCapturedStdout();
    return ret;
}

// One 64-byte plan entry as the pool device reads it.
void putEntry(std::vector<uint8_t> &bytes, int i, uint64_t meta, uint64_t size, uint32_t count)
{
    // Entry i needs 64 * (i + 1) bytes in the buffer; the callers pass 1024 and keep i below 16.
    uint8_t *e = bytes.data() + 64 * i;
    // Low byte first, by shifts, so the expected bytes do not come from the struct under test.
    // Size 5120 (0x1400) becomes 00 14 at bytes 8 and 9, then zeros up to 15.
    for (int b = 0; b < 8; b++) {
        e[b] = static_cast<uint8_t>(meta >> (8 * b));
        e[8 + b] = static_cast<uint8_t>(size >> (8 * b));
    }
    for (int b = 0; b < 4; b++)
        e[16 + b] = static_cast<uint8_t>(count >> (8 * b));
    // Nine characters without a terminator. The rest of the name, the reserved words and the pad
    // keep the zeros of the caller's buffer, so a stray byte there in a real plan makes the
    // comparison fail.
    memcpy(e + 28, "anonymous", 9);
}

std::vector<uint8_t> planBytes(const KZ_POOL_FLOORPLAN_T &plan)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&plan);
    return std::vector<uint8_t>(p, p + sizeof plan);
}

} // namespace

static_assert(sizeof(KZ_POOL_FLOORPLAN_T) == 1024, "16 entries of 64 bytes");
// putEntry writes offsets 0, 8, 16 and 28 by number, so a moved field stops the build here. The
// name runs from 28 to the pad at 60, so an entry has no holes and memcmp on whole plans is
// meaningful.
static_assert(offsetof(KZ_POOL_CONFIG_T, u64MetaSize) == 0 && offsetof(KZ_POOL_CONFIG_T, u64BlkSize) == 8 &&
                  offsetof(KZ_POOL_CONFIG_T, u32BlkCnt) == 16 && offsetof(KZ_POOL_CONFIG_T, u32Reserved0) == 20 &&
                  offsetof(KZ_POOL_CONFIG_T, u32Reserved1) == 24 && offsetof(KZ_POOL_CONFIG_T, szPartitionName) == 28 &&
                  offsetof(KZ_POOL_CONFIG_T, u32Pad) == 60 && sizeof(KZ_POOL_CONFIG_T) == 64,
              "plan entry layout");

// In the packed raw cases the height goes up to a multiple of 16 (1080 to 1088, 7 to 16) and is
// multiplied by a line length. Formats 1 and 2 in mode 1 take width x height x 3 / 2 plus 96 bytes
// a row: 1921 x 3 gives 8644, the half byte dropped, + 288. Formats 0 and 3 take two bytes a
// pixel, so 7 x 5 gives 70. In mode 2 format 16 gets 3456 bytes a line instead of 1952.
TEST(PoolRange, RawBlockByModeAndPixelFormat)
{
    const struct {
        uint32_t fmt;
        uint8_t mode;
        uint32_t w, h;
        int32_t size;
    } cases[] = {
        {16, 1, 1920, 1080, 1088 * 1952},     {17, 1, 1920, 1080, 2820096},      {18, 1, 1920, 1080, 1088 * 3104},
        {19, 1, 1920, 1080, 1088 * 3456},     {20, 1, 1920, 1080, 1088 * 3872},  {17, 0, 100, 7, 16 * 176},
        {19, 1, 10, 17, 32 * 64},             {1, 1, 1920, 1080, 3214080},       {2, 1, 1921, 3, 8644 + 288},
        {3, 1, 1920, 1080, 1920 * 1080 * 2},  {0, 1, 7, 5, 70},                  {16, 2, 1920, 1080, 1088 * 3456},
        {1, 2, 10, 17, 32 * 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.fmt << " mode " << int(c.mode) << " " << c.w << "x" << c.h);
        TuningParams p = rawSensor(c.fmt, c.w, c.h);
        CommPoolTable t;
        std::string out;
        ASSERT_EQ(range(p, &t, 0, c.mode, counts(17, 5, 5, 2), &out), 0) << out;
        // The raw block and the (empty) pipe block.
        ASSERT_EQ(t.blocks().size(), 2u);
        EXPECT_EQ(t.blocks().at(c.size), 17);
        EXPECT_EQ(t.blocks().at(0), 5);
    }
}

// Dump 3 is added to the raw, sensor YUV and channel counts but not to the pipe's: raw 17 + 3 =
// 20, pipe 6, sensor YUV 4 + 4 + 3 = 11 (depth, IVPS count, dump), channel 0 3 + 4 + 3 = 10 and
// channel 2 1 + 4 + 3 = 8. The VENC count of 2 enters none of these sums.
TEST(PoolRange, StagesCountsAndTheirLines)
{
    TuningParams p = rawSensor(17, 1920, 1080);
    p.tPipeAttr.nWidth = 1920;
    p.tPipeAttr.nHeight = 1080;
    p.tSnsYuvAttr.bEnable = 1;
    p.tSnsYuvAttr.nHeight = 720;
    p.tSnsYuvAttr.nWidthStride = 1280;
    p.tSnsYuvAttr.nDepth = 4;
    KZ_VIN_CHN_ENTRY_T *c = p.tChnAttr.tChnAttr;
    c[0] = {1, 1920, 1080, 1920, 1, 3, 0};
    c[1] = {0, 1280, 720, 1280, 1, 2, 0}; // disabled: no block
    c[2] = {1, 640, 360, 640, 1, 1, 0};
    CommPoolTable t;
    std::string out;
    ASSERT_EQ(range(p, &t, 3, 1, counts(17, 6, 4, 2), &out), 0);
    // The lines come in stage order, while the table below holds the same five pairs sorted by
    // size, as std::map orders its keys.
    EXPECT_EQ(out, "nBlkSize 0x2b0800, 2820096, 20\n"
                   "nBlkSize 0x404800, 4212736, 6\n"
                   "nBlkSize 0x162600, 1451520, 11\n"
                   "alloc sns yuv block\n"
                   "nBlkSize 0x310b00, 3214080, 10\n"
                   "nBlkSize 0x5cd00, 380160, 8\n");
    const std::map<int32_t, int32_t> expected = {
        {380160, 8}, {1451520, 11}, {2820096, 20}, {3214080, 10}, {4212736, 6}};
    EXPECT_EQ(t.blocks(), expected);
    EXPECT_FALSE(t.overflowed());
}

TEST(PoolPlan, SensorsShareSizesAndTheExternalSetAddsSizeZero)
{
    TuningParams a = rawSensor(17, 1920, 1080);
    TuningParams b = rawSensor(17, 1920, 1080);
    b.tPipeAttr.nWidth = 640;
    b.tPipeAttr.nHeight = 480;
    TuningParams ext;
    CommPoolTable t;
    std::string out;
    ASSERT_EQ(range(a, &t, 0, 1, counts(17, 5, 5, 2), &out), 0);
    ASSERT_EQ(range(ext, &t, 0, 1, counts(17, 5, 5, 2), &out), 0);
    ASSERT_EQ(range(b, &t, 2, 1, counts(8, 4, 5, 2), &out), 0);
    ASSERT_EQ(range(ext, &t, 2, 1, counts(8, 4, 5, 2), &out), 0);
    // Size 0 collects 5 from a's pipe, 17 and 5 from the first external pass, then 10 (8 + dump 2)
    // and 4 from the second. The raw size is shared by a and b: 17 + (8 + 2) = 27.
    const std::map<int32_t, int32_t> expected = {{0, 5 + 17 + 5 + 10 + 4}, {480 * 1312, 4}, {2820096, 27}};
    EXPECT_EQ(t.blocks(), expected);

    KZ_POOL_FLOORPLAN_T plan;
    // The 0xEE fill shows that CommPoolPlan writes the whole record: unused entries must come back
    // as zeros. Size 0 takes no entry, so three table sizes give two entries, smallest first.
    memset(&plan, 0xEE, sizeof plan);
    ASSERT_EQ(TuningParams::CommPoolPlan(t, &plan), 0);
    std::vector<uint8_t> want(1024, 0);
    putEntry(want, 0, 4096, 480 * 1312, 4);
    putEntry(want, 1, 4096, 2820096, 27);
    EXPECT_EQ(planBytes(plan), want);
    EXPECT_EQ(KZ_SYS_HOST_PoolPlanCheck(&plan), 0u);
}

TEST(PoolPlan, SixteenSizesFitSeventeenAreRefused)
{
    CommPoolTable t;
    testing::internal::CaptureStdout();
    for (int i = 16; i >= 1; i--)
        ASSERT_EQ(TuningParams::CommPoolInsert(&t, i * 4096, i), 0);
    // Size 0 is a seventeenth key in the table, yet the plan still fits because that size is left
    // out of it.
    TuningParams::CommPoolInsert(&t, 0, 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nBlkSize 0x10000, 65536, 16\n"), std::string::npos);
    KZ_POOL_FLOORPLAN_T plan;
    ASSERT_EQ(TuningParams::CommPoolPlan(t, &plan), 0);
    std::vector<uint8_t> want(1024, 0);
    for (int i = 0; i < 16; i++)
        putEntry(want, i, 4096, (i + 1) * 4096u, i + 1);
    EXPECT_EQ(planBytes(plan), want);
    EXPECT_EQ(KZ_SYS_HOST_PoolPlanCheck(&plan), 0u);

    testing::internal::CaptureStdout();
    TuningParams::CommPoolInsert(&t, 17 * 4096, 1);
    KZ_POOL_FLOORPLAN_T untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    // A refusal must leave the caller's record as it was, for both calls. The message says 17
    // although the table now has 18 keys, size 0 included.
    KZ_POOL_FLOORPLAN_T copy = untouched;
    EXPECT_EQ(TuningParams::CommPoolPlan(t, &untouched), -1);
    EXPECT_EQ(TuningParams::CommPoolInit(&t, &untouched), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("pool plan has more than 16 block sizes (17)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("KZ_POOL_"), std::string::npos) << out;
    EXPECT_EQ(memcmp(&copy, &untouched, sizeof copy), 0);
}

// Sizes are worked out in 64 bits: one that would wrap in 32 bits is
// refused with its stage, not taken as its small remainder.
TEST(PoolPlan, OverflowingSizesAndCountsAreRefused)
{
    // The printed numbers are the full values. 65536 x 32768 x 2 = 4294967296, whose low 32 bits
    // are 0; 65536 x 65536 x 3 / 2 + 96 x 65536 = 6448742400; INT_MAX plus the dump of 1 passed
    // below is 2147483648.
    const struct {
        const char *what;
        uint32_t fmt, w, h;
        int vi;
        const char *line;
    } cases[] = {
        {"2^32 bytes (0 in 32 bits)", 3, 65536, 32768, 1, "block size of raw overflows: 4294967296\n"},
        {"every field at its top", 20, UINT32_MAX, UINT32_MAX, 1, "block size of raw overflows: "},
        {"YUV 4:2:0 past 32 bits", 1, 65536, 65536, 1, "block size of raw overflows: 6448742400\n"},
        {"a count past 32 bits", 17, 1920, 1080, INT_MAX, "block count of 2820096 bytes overflows: 2147483648\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TuningParams p = rawSensor(c.fmt, c.w, c.h);
        CommPoolTable t;
        std::string out;
        EXPECT_EQ(range(p, &t, 1, 1, counts(c.vi, 5, 5, 2), &out), -1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // The mark stays with the table, and CommPoolInit, given just that table later, refuses it
        // with a single line.
        EXPECT_TRUE(t.overflowed());
        EXPECT_EQ(t.blocks().count(0), 1u); // the pipe stage still went in
        testing::internal::CaptureStdout();
        KZ_POOL_FLOORPLAN_T plan;
        EXPECT_EQ(TuningParams::CommPoolInit(&t, &plan), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "pool plan refused: a block size or count overflowed\n");
    }
    // The largest size a table holds is taken exactly.
    TuningParams p = rawSensor(3, 32768, 32767);
    // The raw size 32768 x 32767 x 2 = 2147418112 is below 2^31 and keeps its place in the table,
    // although this channel makes the whole call return -1. The channel's width is 0, so its size
    // must come from the stride.
    p.tChnAttr.tChnAttr[2] = {1, 0, 65536, 65536, 0, 0, 0}; // 96 x 65536 + 2^33 x 3 / 2
    CommPoolTable t;
    std::string out;
    EXPECT_EQ(range(p, &t, 0, 1, counts(1, 1, 1, 1), &out), -1);
    EXPECT_EQ(t.blocks().at(2147418112), 1);
    EXPECT_NE(out.find("block size of chn2 overflows: 6448742400\n"), std::string::npos) << out;
}

// Unlike the table plan, the sample plan keeps its entries in stage order (raw, pipe, channels 0
// to 2), uses a meta size of 10240 and takes each channel's depth alone as its count, here 3, 2
// and 4.
TEST(PoolPlan, SamplePlanOfFiveEntries)
{
    KZ_VIN_PIPE_ATTR_T pipe = {};
    pipe.nWidth = 1920;
    pipe.nHeight = 1080;
    KZ_VIN_DEV_ATTR_T dev = {};
    dev.ePixelFmt = 18;
    dev.tDevImgRgn.nWidth = 1920;
    dev.tDevImgRgn.nHeight = 1080;
    KZ_VIN_CHN_ENTRY_T chn[3] = {{1, 1920, 1080, 1920, 1, 3, 0}, {0, 1280, 720, 1280, 1, 2, 0}, {1, 640, 360, 640, 1, 4, 0}};
    KZ_POOL_FLOORPLAN_T plan;
    ASSERT_EQ(TuningParams::SampleCommPoolPlan(&pipe, &dev, chn, &plan, 3), 0);
    std::vector<uint8_t> want(1024, 0);
    putEntry(want, 0, 10240, 1088 * 3104, 28);
    putEntry(want, 1, 10240, 4212736, 5);
    putEntry(want, 2, 10240, 3214080, 3);
    putEntry(want, 3, 10240, 69120 + 1382400, 2); // disabled, planned all the same
    putEntry(want, 4, 10240, 380160, 4);
    EXPECT_EQ(planBytes(plan), want);
    EXPECT_EQ(KZ_SYS_HOST_PoolPlanCheck(&plan), 0u);

    dev.tDevImgRgn.nWidth = UINT32_MAX;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TuningParams::SampleCommPoolInit(&pipe, &dev, chn, &plan, 3), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("block size of raw overflows: "), 0u) << out;
    EXPECT_EQ(out.find("KZ_POOL_"), std::string::npos) << out;
}

// The plan reaches the system library, which makes pools of it.
TEST(PoolPlan, InitStoresThePlanAndMakesThePools)
{
    kztest::TempRoot root;
    TuningParams p = rawSensor(17, 96, 32); // 32 x 160 = 5120
    p.tPipeAttr.nWidth = 64;
    p.tPipeAttr.nHeight = 16; // 16 x 160 = 2560
    CommPoolTable t;
    std::string out;
    ASSERT_EQ(range(p, &t, 0, 1, counts(3, 2, 0, 0), &out), 0);
    KZ_POOL_FLOORPLAN_T plan;

    // Without the system library the plan is not stored.
    testing::internal::CaptureStdout();
    EXPECT_EQ(TuningParams::CommPoolInit(&t, &plan), -1);
    out = testing::internal::GetCapturedStdout();
    // The plan itself was worked out; the failure comes from the library, because KZ_SYS_Init has
    // not run yet.
    EXPECT_EQ(out.find("KZ_POOL_SetConfig fail!Error Code:0x8"), 0u) << out;

    ASSERT_EQ(KZ_SYS_Init(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TuningParams::CommPoolInit(&t, &plan), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "KZ_POOL_SetConfig success!\nKZ_POOL_Init success!\n");
    std::vector<uint8_t> want(1024, 0);
    putEntry(want, 0, 4096, 2560, 2);
    putEntry(want, 1, 4096, 5120, 3);
    EXPECT_EQ(planBytes(plan), want);
    // A request for 5000 bytes fits the three 5120-byte blocks but not the 2560-byte ones. Three
    // requests succeed and the fourth fails, which shows that both size and count reached the
    // pools.
    KZ_BLK blocks[3];
    for (KZ_BLK &b : blocks) {
        b = KZ_POOL_GetBlock(KZ_INVALID_POOLID, 5000, nullptr);
        EXPECT_NE(b, KZ_INVALID_BLOCKID);
    }
    EXPECT_EQ(KZ_POOL_GetBlock(KZ_INVALID_POOLID, 5000, nullptr), KZ_INVALID_BLOCKID);
    for (KZ_BLK b : blocks)
        KZ_POOL_ReleaseBlock(b);
    // A second start exits the pools first.
    testing::internal::CaptureStdout();
    EXPECT_EQ(TuningParams::CommPoolInit(&t, &plan), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "KZ_POOL_SetConfig success!\nKZ_POOL_Init success!\n");
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
}

// The tool loads the fixture's files as the server does and writes the
// plan it would start the pools with.
TEST(PoolPlan, DumpToolWritesTheFixturePlan)
{
    kztest::TempRoot root;
    std::string planPath = root.dir() + "/plan.bin";
    int status = -1;
    // The ini path, and the bin path it names, are relative to the source directory, so the tool
    // has to start there.
    std::string out = kztest::run("cd " + std::string(KZ_SOURCE_DIR) + " && " +
                                      kztest::programCommand(KZ_TUNER_CFG_DUMP, {"tuner/tests/data/iq_tuner.ini", "-o", planPath}),
                                  &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("  nSensorObjName = \"gSnsimx334Obj\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  szTuningBinFile = \"tuner/tests/data/os04a10_sdr.bin\"\n"), std::string::npos);
    EXPECT_NE(out.find("  nLensAfFocusObjName = \"gLensAfFocusObj\"\n"), std::string::npos);
    EXPECT_NE(out.find("  nCenterYOffset = -4\n"), std::string::npos);
    std::string bytes = kztest::readFile(planPath);
    // Asserted before the memcpy further down, which reads sizeof plan, 1024 bytes, from this
    // buffer.
    ASSERT_EQ(bytes.size(), 1024u);

    // Sizes of the two sensors (mode 1, no dump frames), ascending; both
    // sensors' 1280 x 720 channel share one entry.
    const struct {
        uint64_t size;
        uint32_t count;
    } entries[] = {{1451520, 10 + 8}, {3214080, 9},  {5496320, 17}, {6274560, 11},
                   {8220160, 5},      {13340160, 8}, {16657920, 4}};
    // The shared entry is 1280 x 720 x 3 / 2 + 96 x 720 = 1451520 bytes with 10 + 8 = 18 blocks.
    // Seven entries are filled and the other nine must be zero.
    std::vector<uint8_t> want(1024, 0);
    int i = 0;
    for (const auto &e : entries)
        putEntry(want, i++, 4096, e.size, e.count);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);
    KZ_POOL_FLOORPLAN_T plan;
    memcpy(&plan, bytes.data(), sizeof plan);
    EXPECT_EQ(KZ_SYS_HOST_PoolPlanCheck(&plan), 0u);
}
