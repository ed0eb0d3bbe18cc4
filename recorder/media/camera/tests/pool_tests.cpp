// The image buffer pools: the size formula, the plan helpers, each sensor's
// plan and the configuration of the system library's pools.
#include "camera_fixture.h"

using camtest::Bench;
using camtest::CamCfg;

namespace {

// Builds one pool entry where just size and count vary; the metadata size and partition name match
// what the sensor plans are checked for further down. The memset zeroes the fields not set here,
// so entries made from equal arguments hold equal values.
KZ_POOL_CONFIG_T entry(uint64_t size, uint32_t count)
{
    KZ_POOL_CONFIG_T e;
    memset(&e, 0, sizeof e);
    e.u64MetaSize = 4096;
    e.u64BlkSize = size;
    e.u32BlkCnt = count;
    snprintf(e.szPartitionName, sizeof e.szPartitionName, "anonymous");
    return e;
}

TEST(PoolSize, FormulaPerFormat)
{
    // The order of a and b matters, because the extra is added per unit of a: 1080 x 1920 in
    // format 1 gives 3,110,400 + 1080 * 96 = 3,214,080. Formats 16 to 20 store b in groups of 16
    // bytes, holding 16, 12, 10, 9 and 8 pixels, and a partial group counts whole: 1080 / 16 =
    // 67.5 becomes 68. Their extra is 32 bytes per unit of a.
    struct Case {
        uint32_t a, b;
        int32_t fmt, extra;
        uint64_t bytes;
    } table[] = {
        {2160, 3840, 1, 1, 2160ull * 3840 * 3 / 2 + 2160 * 96},  // 12,648,960
        {1080, 1920, 1, 1, 3214080},
        {1080, 1920, 2, 1, 3214080},
        {1080, 1920, 0, 1, 1080ull * 1920 * 3 / 2},               // planar: no extra
        {1080, 1920, 1, 0, 1080ull * 1920 * 3 / 2},
        {3840, 2160, 17, 1, 11182080},                            // 3840 x 180 x 16 + 3840 x 32
        {1921, 1080, 16, 0, 1936ull * 68 * 16},                    // width rounded to 16
        {1921, 1080, 1, 0, 1921ull * 1080 * 3 / 2},
        {1920, 1080, 18, 0, 1920ull * 108 * 16},
        {1920, 1080, 19, 0, 1920ull * 120 * 16},
        {1920, 1080, 20, 1, 1920ull * 135 * 16 + 1920 * 32},
        {1920, 1080, 4, 1, 1920ull * 1080 * 2},                   // other codes: two bytes, no extra
    };
    for (const Case &c : table)
        EXPECT_EQ(CalcImgBufSize(c.a, c.b, c.fmt, c.extra), c.bytes) << c.a << "x" << c.b << " fmt " << c.fmt;
}

TEST(PoolPlan, AddMergesEqualSizesAndRefusesASeventeenthEntry)
{
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    uint8_t n = 0;
    // Equal sizes with different counts: the second add must raise the first entry to 2 + 3 = 5
    // blocks and leave the returned count at 1. The caller has to pass that count into the next
    // add.
    KZ_POOL_CONFIG_T a = entry(1000, 2), b = entry(1000, 3);
    n = AddPool2Plan(&plan, n, &a);
    n = AddPool2Plan(&plan, n, &b);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(plan.CommPool[0].u32BlkCnt, 5u);
    // Sizes 1001 to 1015 are all new, so each lands at the index equal to i and the plan reaches
    // 16 entries.
    for (uint32_t i = 1; i < 16; ++i) {
        KZ_POOL_CONFIG_T e = entry(1000 + i, 1);
        n = AddPool2Plan(&plan, n, &e);
    }
    ASSERT_EQ(n, 16);
    // A copy to compare with, showing that the refused add changes nothing in the plan.
    KZ_POOL_FLOORPLAN_T before = plan;
    kztest::LogCapture log;
    KZ_POOL_CONFIG_T extra = entry(99999, 1);
    EXPECT_EQ(AddPool2Plan(&plan, n, &extra), 16);
    EXPECT_EQ(memcmp(&before, &plan, sizeof plan), 0);
    EXPECT_TRUE(log.contains("Pool plan is full"));
    // Size 1005 sits at index 5 with one block, so merging four more gives 5 without needing a
    // free entry.
    KZ_POOL_CONFIG_T same = entry(1005, 4);
    EXPECT_EQ(AddPool2Plan(&plan, n, &same), 16) << "a full plan still merges";
    EXPECT_EQ(plan.CommPool[5].u32BlkCnt, 5u);

    // The first two descriptors agree in size and format and share one entry of 2 + 3 blocks; the
    // third gets its own, hence a result of 2.
    SnsImgDesc desc[] = {{0, 1920, 1080, 1, 2}, {0, 1920, 1080, 1, 3}, {0, 640, 360, 1, 1}};
    memset(&plan, 0, sizeof plan);
    EXPECT_EQ(CalcISPPool(desc, 3, &plan), 2);
    EXPECT_EQ(plan.CommPool[0].u64BlkSize, CalcImgBufSize(1920, 1080, 1, 1));
    EXPECT_EQ(plan.CommPool[0].u32BlkCnt, 5u);
}

class Pools : public Bench {};

TEST_F(Pools, SortAndMergeBeforeTheSystemLibraryTakesThePlan)
{
    // Pairs of block size and block count, as given and as expected after sorting by ascending
    // size. In the first row the two 4000 entries are not neighbours, yet must end as one entry of
    // 1 + 3 blocks.
    struct Case {
        std::vector<std::pair<uint64_t, uint32_t>> in, out;
    } table[] = {
        {{{4000, 1}, {1000, 2}, {4000, 3}, {2000, 4}}, {{1000, 2}, {2000, 4}, {4000, 4}}},
        {{{8192, 1}, {8192, 1}, {8192, 1}}, {{8192, 3}}},
        {{{3000, 1}, {2000, 2}, {1000, 3}}, {{1000, 3}, {2000, 2}, {3000, 1}}},
        {{{5000, 7}}, {{5000, 7}}},
    };
    for (const Case &c : table) {
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        for (size_t i = 0; i < c.in.size(); ++i)
            plan.CommPool[i] = entry(c.in[i].first, c.in[i].second);
        ASSERT_EQ(BuffPoolInit(&plan, static_cast<uint8_t>(c.in.size())), 1);
        // BuffPoolInit rewrites the caller's plan in place. Checking the full 16 entries also
        // shows that those freed by merging are zeroed: three entries of 8192 leave indexes 1 and
        // 2 empty.
        for (size_t i = 0; i < 16; ++i) {
            uint64_t size = i < c.out.size() ? c.out[i].first : 0;
            uint32_t count = i < c.out.size() ? c.out[i].second : 0;
            EXPECT_EQ(plan.CommPool[i].u64BlkSize, size) << i;
            EXPECT_EQ(plan.CommPool[i].u32BlkCnt, count) << i;
        }
        uint32_t total = 0;
        for (const auto &o : c.out)
            total += o.second;
        // Pool -1 counts free blocks over the pools together, so the first row must give 2 + 4 + 4
        // = 10: merging loses no blocks.
        EXPECT_EQ(KZ_POOL_GetFreeBlockCount(-1), total);
        ASSERT_EQ(BuffPoolExit(), 1);
    }
}

TEST_F(Pools, EachSensorPlansRawSixteenBitAndEnabledChannelPools)
{
    // Expected entry count, then size and block count of the raw pool at index 0. Two entries go
    // to the raw and 16-bit pools, so 5 leaves three for channels and 3 leaves one.
    struct Case {
        int type, mode, runMode;
        uint8_t entries;
        uint64_t raw;
        uint32_t rawCnt;
    } table[] = {
        {0, 1, 0, 5, CalcImgBufSize(2688, 1520, 17, 1), 8},
        {1, 2, 0, 5, CalcImgBufSize(3840, 2160, 17, 1), 11},
        {2, 1, 0, 5, CalcImgBufSize(2560, 1440, 17, 1), 8},
        {3, 1, 0, 5, CalcImgBufSize(3840, 2160, 18, 1), 8},
        {4, 1, 0, 5, 11182080, 8},
        {4, 1, 1, 5, CalcImgBufSize(3840, 2160, 19, 1), 8}, // no NPU: 14-bit raw
        {5, 1, 0, 3, CalcImgBufSize(1920, 1080, 4, 1), 8},
        {6, 1, 0, 3, CalcImgBufSize(1920, 1080, 4, 1), 8},
        {7, 1, 0, 3, CalcImgBufSize(1920, 1080, 4, 1), 8},
    };
    for (const Case &c : table) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        CamCfg cfg;
        cfg.type = c.type;
        cfg.mode = c.mode;
        cfg.runMode = c.runMode;
        configure(cfg);
        SnsHandle *s = CreateSns(0);
        ASSERT_NE(s, nullptr);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        SnsInitReq req{0, 0, 0, 0, &plan, 0};
        ASSERT_EQ(InitSns(s, &req), 1);
        EXPECT_EQ(req.nPoolCnt, c.entries);
        EXPECT_EQ(plan.CommPool[0].u64BlkSize, c.raw);
        EXPECT_EQ(plan.CommPool[0].u32BlkCnt, c.rawCnt);
        // The size comes from the pipe attributes that InitSns has left in the handle, so this
        // must run after it. The plan is still in the order it was filled here; sorting waits for
        // BuffPoolInit.
        EXPECT_EQ(plan.CommPool[1].u64BlkSize, CalcImgBufSize(s->tPipeAttr.nWidth, s->tPipeAttr.nHeight, 20, 1));
        EXPECT_EQ(plan.CommPool[1].u32BlkCnt, 6u);
        // Channel entries follow the two fixed ones without gaps, so the index moves on only for
        // an enabled channel. This walk expects one entry per enabled channel; two of them sharing
        // an entry would put it out of step.
        uint8_t at = 2;
        for (int k = 0; k < 3; ++k) {
            const KZ_VIN_CHN_ENTRY_T &ch = s->tChnAttr.tChnAttr[k];
            if (!ch.bEnable)
                continue;
            EXPECT_EQ(plan.CommPool[at].u64BlkSize, CalcImgBufSize(ch.nHeight, ch.nWidthStride, 1, 1)) << k;
            // Channel 0 gets four blocks more than the others: a depth of 3 would mean 11 blocks
            // there and 7 on another channel.
            EXPECT_EQ(plan.CommPool[at].u32BlkCnt, ch.nDepth + 4 + (k == 0 ? 4 : 0)) << k;
            ++at;
        }
        for (uint8_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(plan.CommPool[i].u64MetaSize, 4096u);
            EXPECT_STREQ(plan.CommPool[i].szPartitionName, "anonymous");
        }
        DestroySns(s);
    }
}

TEST_F(Pools, BlocksRunOutAndComeBack)
{
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    // Each block holds 345,600 + 360 * 96 = 380,160 bytes, so the plain 345,600-byte picture
    // requested below fits, and two requests use up the pool.
    plan.CommPool[0] = entry(CalcImgBufSize(360, 640, 1, 1), 2);
    ASSERT_EQ(BuffPoolInit(&plan, 1), 1);
    KZ_BLK a = KZ_POOL_GetBlock(-1, 640 * 360 * 3 / 2, nullptr);
    KZ_BLK b = KZ_POOL_GetBlock(-1, 640 * 360 * 3 / 2, nullptr);
    EXPECT_NE(a, KZ_INVALID_BLOCKID);
    EXPECT_NE(b, KZ_INVALID_BLOCKID);
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 640 * 360 * 3 / 2, nullptr), KZ_INVALID_BLOCKID);
    KZ_POOL_ReleaseBlock(a);
    EXPECT_NE(KZ_POOL_GetBlock(-1, 640 * 360 * 3 / 2, nullptr), KZ_INVALID_BLOCKID) << "a block back is a block free";
    kztest::LogCapture log;
    // Two blocks are still held at this point, b and the one just taken, and the exit must report
    // success all the same.
    EXPECT_EQ(BuffPoolExit(), 1);
    EXPECT_TRUE(log.contains("KZ_POOL_Exit success!"));
    // Configuring again first releases the pools there are.
    log.clear();
    // The captured log was just emptied, so the exit message must come from this call, which runs
    // the release step even though the pools are already gone.
    EXPECT_EQ(BuffPoolInit(&plan, 1), 1);
    EXPECT_TRUE(log.contains("KZ_POOL_Exit success!"));
    EXPECT_TRUE(log.contains("KZ_POOL_Init success!"));
}

} // namespace
