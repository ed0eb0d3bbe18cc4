// The black level module on the kinds of pipe: the blocks and channels it
// programs with which levels, the frames that program nothing, the
// conversion-gain switch, the write-back, the frame levels, and a failing
// driver.
#include <gtest/gtest.h>

#include "bayer_fixture.h"
#include "kz_isp_pdb.h"

namespace bayertest {
namespace {

using Names = std::vector<std::string>;

// A record in manual or auto mode; auto tables of one point, the HCG table's
// levels `hcg` and the LCG table's `lcg` (U8.12), manual levels `man`.
std::unique_ptr<KZ_ISP_IQ_BLC_PARAM_T> blcRecord(bool autoMode, uint32_t man, uint32_t hcg, uint32_t lcg) {
    std::unique_ptr<KZ_ISP_IQ_BLC_PARAM_T> p(new KZ_ISP_IQ_BLC_PARAM_T{});
    p->nBlcEnable = 1;
    p->nAutoMode = autoMode;
    // Colours lie 10 apart and indexes 1 apart, so a level read back tells which entry it came
    // from: Gb at index 2 is man + 22.
    for (uint32_t k = 0; k < 4; ++k) {
        p->tManualParam.nSblRValue[k] = man + k;
        p->tManualParam.nSblGrValue[k] = man + 10 + k;
        p->tManualParam.nSblGbValue[k] = man + 20 + k;
        p->tManualParam.nSblBValue[k] = man + 30 + k;
    }
    for (auto *t : {&p->tHcgAutoTable, &p->tLcgAutoTable}) {
        const uint32_t v = t == &p->tHcgAutoTable ? hcg : lcg;
        // One gain and one exposure point make the table flat: the cases expect its levels
        // unchanged at 29999 us and at a gain of 2048, away from the point itself.
        t->nGainGrpNum = 1;
        t->nExposeTimeGrpNum = 1;
        t->nGain[0] = 1024;
        t->nExposeTime[0] = 10000;
        // The colours step by 4096, which is 1.0 in U8.12, so the steps survive the rounding to
        // U8.6 that swallows the manual steps of 10.
        t->nAutoSblRValue[0][0] = v;
        t->nAutoSblGrValue[0][0] = v + 4096;
        t->nAutoSblGbValue[0][0] = v + 8192;
        t->nAutoSblBValue[0][0] = v + 12288;
    }
    return p;
}

// Dark shading, FPN and GBL are enabled too, since their set-up calls belong to the expected
// sequence of the offline kinds. The three default levels differ, so a level found later tells
// whether it came from the manual, HCG or LCG values. A failed ASSERT leaves only this function;
// the calling case runs on.
void storeAll(bool autoMode, uint32_t man = 64 << 12, uint32_t hcg = 16 << 12, uint32_t lcg = 32 << 12) {
    ASSERT_EQ(kz_isp_pdb_set_blc(0, blcRecord(autoMode, man, hcg, lcg).get()), 0u);
    std::unique_ptr<KZ_ISP_IQ_DARKSHADING_PARAM_T> ds(new KZ_ISP_IQ_DARKSHADING_PARAM_T{});
    ds->nDsEnable = 1;
    for (auto &row : ds->nMeshLut)
        for (uint16_t &v : row)
            v = 256;
    ASSERT_EQ(kz_isp_pdb_set_ds(0, ds.get()), 0u);
    KZ_ISP_IQ_FPN_PARAM_T fpn{};
    fpn.nFpnEnable = 1;
    // A negative bound lets the init case check how the sign is packed for the driver.
    fpn.nRangeMin = -256;
    fpn.nRangeMax = 256;
    fpn.nIirRate = 100;
    ASSERT_EQ(kz_isp_pdb_set_fpn(0, &fpn), 0u);
    KZ_ISP_IQ_GBL_PARAM_T gbl{};
    gbl.nGblEnable = 1;
    ASSERT_EQ(kz_isp_pdb_set_gbl(0, &gbl), 0u);
}

// The init list doubles as the path selector: a kind whose first call is kz_blc_init:0 is checked
// against the black level block, the others against the levels handed to the defect pixel block.
struct Kind {
    const char *name;
    uint8_t src;        // 0 online
    uint32_t frames;
    uint32_t preout;    // 1 lite
    uint8_t merge;
    Names init;         // the calls of init
    uint32_t dpcEnable; // the DPC black level enable (DPC path)
};

// The calls are compared in order: block by block, and within a block frame by frame. The last
// three kinds make the same two calls whatever their frame count, and the two online ones differ
// only in the enable value.
const Kind kKinds[] = {
    {"OfflineLinear", 1, 1, 0, 0,
     {"kz_blc_init:0", "kz_blc_config:0", "kz_blc_sbl_setup:0", "kz_blc_ds_setup:0", "kz_blc_fpn_setup:0",
      "kz_blc_gbl_setup:0"},
     0},
    {"OfflineTwoFrames", 1, 2, 0, 0,
     {"kz_blc_init:0", "kz_blc_init:1", "kz_blc_config:0", "kz_blc_config:1", "kz_blc_sbl_setup:0",
      "kz_blc_sbl_setup:1", "kz_blc_ds_setup:0", "kz_blc_ds_setup:1", "kz_blc_fpn_setup:0", "kz_blc_fpn_setup:1",
      "kz_blc_gbl_setup:0", "kz_blc_gbl_setup:1"},
     0},
    {"OnlineTwoSeparate", 0, 2, 0, 0, {"isp_dpc_set_blc_enable:0", "dpc_set_blc_level:0"}, 1},
    {"OnlineTwoMerged", 0, 2, 0, 1, {"isp_dpc_set_blc_enable:0", "dpc_set_blc_level:0"}, 0},
    {"Lite", 1, 1, 1, 0, {"isp_dpc_set_blc_enable:0", "dpc_set_blc_level:0"}, 1},
};

class BlcKinds : public Bayer, public testing::WithParamInterface<std::tuple<Kind, bool>> {
protected:
    BlcKinds() {
        // gtest runs the constructor before SetUp, so the frame count and source are in place
        // before the base class sets up the pipe.
        frames = std::get<0>(GetParam()).frames;
        dataSrc = std::get<0>(GetParam()).src;
    }
};

// U8.12 to the defect pixel block's U8.6, rounded half up.
uint16_t dpcLevel(uint32_t v) { return static_cast<uint16_t>(std::min(16383u, (v * 64 + 2048) / 4096)); }

TEST_P(BlcKinds, InitProgramsTheBlocksAndChannelsOfThePipeKindWithItsLevels) {
    const Kind &k = std::get<0>(GetParam());
    const bool autoMode = std::get<1>(GetParam());
    pipeRec->ePreOutput = k.preout;
    pipeRec->nMerge = k.merge;
    // The levels have to be stored before init, which returns -1 without them.
    storeAll(autoMode);
    ASSERT_EQ(isp_mod_blc_init(&arg), 0);
    EXPECT_EQ(spy::names(), k.init);
    BlcStoredParam *st = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_blc_inner(0, &st), 0u);
    // A cleared flag means init has consumed the stored record, so the next frame does not take it
    // for a new one.
    EXPECT_EQ(st->updated, 0u);
    // The levels each channel gets: manual index 0 for every group and
    // channel; auto: the LCG table (gain 1.0, 29999 us after init), group 0
    // per channel, or one group per frame on an online pipe.
    const uint32_t man = 64 << 12, lcg = 32 << 12;
    const bool online = k.src == 0;
    // Checks R, Gr, Gb and B in that order. For the auto LCG levels that is 131072, 135168, 139264
    // and 143360.
    auto expectGroup = [&](const uint32_t g[4], uint32_t base, uint32_t step, const char *where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(g[0], base);
        EXPECT_EQ(g[1], base + step);
        EXPECT_EQ(g[2], base + 2 * step);
        EXPECT_EQ(g[3], base + 3 * step);
    };
    if (k.init[0] == "kz_blc_init:0") {
        const auto setups = spy::of("kz_blc_sbl_setup");
        ASSERT_EQ(setups.size(), k.frames);
        for (const spy::Call &c : setups) {
            const BlcSblCfg cfg = c.as<BlcSblCfg>();
            EXPECT_EQ(cfg.enable, 1u);
            EXPECT_EQ(cfg.offset_enable, 1u);
            if (autoMode) {
                expectGroup(cfg.sbl[0], lcg, 4096, "auto group 0");
                EXPECT_EQ(cfg.sbl[1][0], 0u);
            } else {
                // Indexes 1 to 3 of the record hold man + 1 to man + 3, so finding man itself in
                // group g shows that index 0 was spread over the groups.
                for (uint32_t g = 0; g < 4; ++g)
                    expectGroup(cfg.sbl[g], man, 10, "manual group");
            }
        }
        const auto fpn = spy::of("kz_blc_fpn_setup")[0].as<BlcFpnCfg>();
        // The lower bound is expected as 17-bit two's complement: -256 is 0xFF00 in 16 bits, and
        // with the sign bit on top 0x1FF00. The positive bound goes through as it is.
        EXPECT_EQ(fpn.range_min, 0x10000u | (static_cast<uint32_t>(-256) & 0xFFFFu));
        EXPECT_EQ(fpn.range_max, 256u);
    } else {
        const auto en = spy::of("isp_dpc_set_blc_enable");
        ASSERT_EQ(en.size(), 1u);
        EXPECT_EQ(en[0].value, k.dpcEnable);
        // The Lite kind has ePreOutput 1 and must address instance 1, the online kinds instance 0.
        EXPECT_EQ(en[0].inst, k.preout);
        const DpcBlcLevel lv = spy::of("dpc_set_blc_level")[0].as<DpcBlcLevel>();
        // Auto fills two groups on the two-frame online pipes and one on the lite pipe, manual
        // fills all three. Groups past that count must be zero.
        const uint32_t groups = autoMode && online ? k.frames : (autoMode ? 1 : 3);
        for (uint32_t g = 0; g < 3; ++g) {
            const uint32_t base = g < groups ? (autoMode ? lcg : man) : 0;
            const uint32_t step = autoMode ? 4096 : 10;
            // Worked values: the manual 64 << 12 becomes 4096, and man + 30 gives 4096 as well,
            // since 30 is less than half a U8.6 step. The auto levels stay apart: 131072 becomes
            // 2048 and 143360 becomes 2240.
            EXPECT_EQ(lv.level[g][0], dpcLevel(base)) << g;
            EXPECT_EQ(lv.level[g][3], base ? dpcLevel(base + 3 * step) : 0) << g;
        }
    }
    // Auto levels are written back per frame; a manual set-up copies index 0
    // into index 1.
    KZ_ISP_IQ_BLC_PARAM_T back;
    ASSERT_EQ(KZ_ISP_IQ_GetBlcParam(0, &back), 0u);
    if (autoMode) {
        EXPECT_EQ(back.tManualParam.nSblRValue[0], lcg);
        // The last frame's index is checked: 0 on a one-frame pipe, 1 with two frames.
        EXPECT_EQ(back.tManualParam.nSblBValue[k.frames - 1], lcg + 12288);
    } else {
        // Index 1 was stored as man + 1, so reading man here proves the copy from index 0.
        EXPECT_EQ(back.tManualParam.nSblRValue[1], man);
        EXPECT_EQ(back.tManualParam.nSblBValue[1], man + 30);
    }
    spy::clear();
    EXPECT_EQ(isp_mod_blc_deinit(&arg), 0);
    // The black level block is closed once per frame it was opened for; on the defect pixel path
    // it was never opened, so no deinit may show up.
    EXPECT_EQ(spy::of("kz_blc_deinit").size(), k.init[0] == "kz_blc_init:0" ? k.frames : 0u);
    for (void *h : ctx->tBlc.handle)
        EXPECT_EQ(h, nullptr);
}

// Five kinds in both modes give ten cases. gtest needs unique names of letters, digits and
// underscores, hence joins such as LiteAuto.
INSTANTIATE_TEST_SUITE_P(Pipes, BlcKinds, testing::Combine(testing::ValuesIn(kKinds), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Kind, bool>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "Auto" : "Manual");
                         });

using BlcFrames = Bayer;

TEST_F(BlcFrames, UnchangedFramesProgramNothingAndAConversionGainSwitchRebuildsFromTheOtherTable) {
    storeAll(true);
    ASSERT_EQ(isp_mod_blc_init(&arg), 0);
    // First frame: the ISP gain differs from the none remembered.
    spy::clear();
    ASSERT_EQ(isp_mod_blc_process(&arg, &result), 0);
    EXPECT_EQ(spy::names(), (Names{"kz_blc_sbl_update:0"}));
    spy::clear();
    // The same result again: the module compares it with what the previous frame left and finds
    // nothing to program.
    ASSERT_EQ(isp_mod_blc_process(&arg, &result), 0);
    EXPECT_TRUE(spy::calls().empty());
    // HCG now: the HCG table's levels, written back.
    result.tAe.nHcgLcgMode = 0;
    // The gain moves along with the mode, yet the frame must produce a single update call.
    result.tAe.nAgain[0] = 2048;
    ASSERT_EQ(isp_mod_blc_process(&arg, &result), 0);
    const auto upd = spy::of("kz_blc_sbl_update");
    ASSERT_EQ(upd.size(), 1u);
    // 16 << 12 is the HCG level; the LCG table that init used would give 32 << 12.
    EXPECT_EQ(upd[0].as<BlcSblUpdate>().sbl[0][0], 16u << 12);
    EXPECT_EQ(spy::of("kz_blc_ds_update").size(), 0u); // manual dark shading
    KZ_ISP_IQ_BLC_PARAM_T back;
    ASSERT_EQ(KZ_ISP_IQ_GetBlcParam(0, &back), 0u);
    EXPECT_EQ(back.tManualParam.nSblRValue[0], 16u << 12);
    // The frame's levels: white 1023, black the offset everywhere.
    ASSERT_EQ(kz_isp_pdb_set_offset(0, 240), 0u);
    ASSERT_EQ(isp_mod_blc_process(&arg, &result), 0);
    EXPECT_EQ(result.white_level, 1023u);
    for (auto &c : result.black_level)
        for (uint32_t v : c)
            EXPECT_EQ(v, 240u);
    EXPECT_EQ(isp_mod_blc_deinit(&arg), 0);
}

TEST_F(BlcFrames, AFailingSetupKeepsTheRecordNewAndTheNextFrameProgramsFully) {
    storeAll(false);
    ASSERT_EQ(isp_mod_blc_init(&arg), 0);
    // Storing a record raises its updated flag, which makes the next frame a full set-up instead
    // of an update.
    ASSERT_EQ(kz_isp_pdb_set_blc(0, blcRecord(false, 5 << 12, 0, 0).get()), 0u);
    spy::clear();
    spy::fail().insert("kz_blc_sbl_setup");
    EXPECT_EQ(isp_mod_blc_process(&arg, &result), 8195);
    BlcStoredParam *st = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_blc_inner(0, &st), 0u);
    // st points at the live record, so the same pointer shows the flag still set here and cleared
    // after the frame that succeeds.
    EXPECT_EQ(st->updated, 1u);
    // The clear also lifts the forced failure, as the next call has to succeed.
    spy::clear();
    ASSERT_EQ(isp_mod_blc_process(&arg, &result), 0);
    const auto s = spy::of("kz_blc_sbl_setup");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].as<BlcSblCfg>().sbl[3][0], 5u << 12);
    EXPECT_EQ(st->updated, 0u);
    // A failing block deinit is reported, and the logic objects go all the
    // same.
    spy::fail().insert("kz_blc_deinit");
    EXPECT_EQ(isp_mod_blc_deinit(&arg), 8201);
    for (void *h : ctx->tBlc.handle)
        EXPECT_EQ(h, nullptr);
}

class BlcMerged : public Bayer {
protected:
    // Two frames from an online source; the case adds the merge flag itself.
    BlcMerged() {
        frames = 2;
        dataSrc = 0;
    }
};

TEST_F(BlcMerged, FrameLevelsComeFromTheStoredLevelsAndSetTheIfeOffset) {
    pipeRec->nMerge = 1;
    storeAll(false, 64 << 12);
    ASSERT_EQ(isp_mod_blc_init(&arg), 0);
    ASSERT_EQ(isp_mod_blc_process(&arg, &result), 0);
    // Stored levels (index 1 a copy of index 0 after the manual set-up) >> 6.
    const uint32_t man = 64 << 12;
    // The shift by 6 turns U8.12 into U8.6, so 64 << 12 reads 4096. The small steps fall below one
    // unit: (man + 30) >> 6 is 4096 too.
    EXPECT_EQ(result.black_level[0][0], man >> 6);
    EXPECT_EQ(result.black_level[3][0], (man + 30) >> 6);
    EXPECT_EQ(result.black_level[1][1], (man + 10) >> 6);
    // Index 2 is outside the copy, so Gb keeps its own man + 20 + 2.
    EXPECT_EQ(result.black_level[2][2], (man + 22) >> 6);
    uint16_t first = 0, second = 0;
    ASSERT_EQ(kz_isp_pdb_get_ife_offset(0, &first, &second), 0u);
    // The IFE offset is the mean of the four colours' shifted levels for the first frame: 4 * 4096
    // >> 2 is 4096.
    const uint32_t sum = (man >> 6) + ((man + 10) >> 6) + ((man + 20) >> 6) + ((man + 30) >> 6);
    EXPECT_EQ(first, sum >> 2);
    EXPECT_EQ(isp_mod_blc_deinit(&arg), 0);
}

TEST_F(BlcFrames, InitWithoutStoredLevelsFailsOnEitherPath) {
    EXPECT_EQ(isp_mod_blc_init(&arg), -1);
    // With this flag init goes to the defect pixel block, which must refuse missing levels just
    // the same.
    pipeRec->ePreOutput = 1;
    EXPECT_EQ(isp_mod_blc_init(&arg), -1);
    EXPECT_EQ(isp_mod_blc_process(&arg, nullptr), 40965);
    EXPECT_EQ(isp_mod_blc_init(nullptr), 8193);
    // A deinit after failed inits has nothing to release and still returns 0.
    EXPECT_EQ(isp_mod_blc_deinit(&arg), 0);
}

TEST_F(BlcFrames, TheIfeWritesEachSampleLessItsColoursLevelPlusTheOffset) {
    storeAll(false);
    auto p = blcRecord(false, 0, 0, 0);
    const uint32_t codes[4] = {40, 50, 60, 70}; // R, Gr, Gb, B in 10-bit codes
    // A 10-bit code is four times finer than the 8-bit unit of U8.12, so the shift is 12 - 2: code
    // 40 is 10.0, stored as 40960.
    p->tManualParam.nSblRValue[0] = codes[0] << 10;
    p->tManualParam.nSblGrValue[0] = codes[1] << 10;
    p->tManualParam.nSblGbValue[0] = codes[2] << 10;
    p->tManualParam.nSblBValue[0] = codes[3] << 10;
    ASSERT_EQ(kz_isp_pdb_set_blc(0, p.get()), 0u);
    ASSERT_EQ(kz_isp_pdb_set_offset(0, 20 << 4), 0u); // U8.6 at 14 bits: 20 codes
    pipeRec->eBayerPattern = 0;
    ASSERT_EQ(isp_mod_blc_init(&arg), 0);
    start();
    sensorFrame();
    // The first call, without a buffer, only returns the size; the second fills the buffer.
    std::vector<uint8_t> bytes(static_cast<size_t>(kz_isp_sim_last_raw(0, nullptr, 0, nullptr)));
    kz_isp_sim_last_raw(0, bytes.data(), bytes.size(), nullptr);
    std::vector<uint16_t> in(isptest::kAlgW * isptest::kAlgH);
    kz_isp_sim_unpack_raw(bytes.data(), isptest::kAlgW, isptest::kAlgH, 10, in.data());
    ASSERT_EQ(raw.size(), in.size());
    // R G / G B: each sample less its colour's level, plus the offset,
    // clipped to the 10-bit range.
    const uint32_t at[2][2] = {{0, 1}, {2, 3}};
    uint32_t checked = 0;
    for (uint32_t y = 0; y < isptest::kAlgH; ++y)
        for (uint32_t x = 0; x < isptest::kAlgW; ++x) {
            // Signed arithmetic lets a sample below its level go negative before it is clipped to
            // 0. At x 1, y 0 the level is Gr's 50, so an input of 100 comes out as 70.
            const int32_t v = static_cast<int32_t>(in[y * isptest::kAlgW + x]) -
                              static_cast<int32_t>(codes[at[y & 1][x & 1]]) + 20;
            ASSERT_EQ(raw[y * isptest::kAlgW + x], std::min(1023, std::max(0, v))) << x << "," << y;
            checked += v > 0;
        }
    // Guards against a frame so dark that nearly everything clips to 0, which would pass the
    // comparison without testing the subtraction.
    EXPECT_GT(checked, in.size() / 2);
    EXPECT_EQ(isp_mod_blc_deinit(&arg), 0);
}

} // namespace
} // namespace bayertest
