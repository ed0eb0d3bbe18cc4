// Chromatic aberration, demosaic and colour correction on pipes of the
// simulated sensor and ISP brought up through the exported interface, one
// KZ_ISP_Run per frame; checked by the records their block drivers
// received (the entry points are wrapped at link time, recorded per pipe,
// and otherwise passed on).
#include <string.h>

#include <future>
#include <map>
#include <vector>

#include "../vin/vin_fixture.h"
#include "clc/logic.h"
#include "clc/ops.h"
#include "kz_isp_alg.h"
#include "kz_isp_drv_dem_clc.h"
#include "kz_isp_drv_lsc_cac.h"
#include "kz_isp_pdb.h"

namespace {

// Lists of records by pipe, in call order. Two pipes may run on separate threads, and a map can
// gain a key or a vector can move while growing, so writers hold m.
struct Calls {
    std::mutex m;
    std::map<uint32_t, std::vector<ClcHwConfig>> clc;
    std::map<uint32_t, std::vector<uint32_t>> clcInit; // the mask scale of each init
    std::map<uint32_t, std::vector<CacCfg>> cacSetup;
    std::map<uint32_t, std::vector<CacParamCfg>> cacUpdate;
    std::map<uint32_t, std::vector<DemCfg>> demSetup;
    std::map<uint32_t, std::vector<DemUpdateCfg>> demUpdate;
    void clear() {
        std::lock_guard<std::mutex> l(m);
        clc.clear();
        clcInit.clear();
        cacSetup.clear();
        cacUpdate.clear();
        demSetup.clear();
        demUpdate.clear();
    }
};
Calls g_calls;

// The map passed in belongs to g_calls and is first touched under the lock, as operator[] may
// insert the pipe.
template <class T> void keep(std::map<uint32_t, std::vector<T>> &to, uint32_t pipe, const T *rec) {
    std::lock_guard<std::mutex> l(g_calls.m);
    to[pipe].push_back(*rec);
}

} // namespace

extern "C" {
uint32_t __real_kz_clc_config_setup(uint32_t, const ClcHwConfig *);
uint32_t __real_kz_clc_config_init(uint32_t, uint32_t);
uint32_t __real_kz_cac_setup(void *, uint32_t, const CacCfg *);
uint32_t __real_kz_cac_update(void *, uint32_t, const CacParamCfg *);
uint32_t __real_kz_demosaic_setup(void *, uint32_t, const DemCfg *);
uint32_t __real_kz_demosaic_update(void *, uint32_t, const DemUpdateCfg *);

// These wrappers file the record before handing it on and pass the driver's result through
// unchanged; nothing is refused here.
uint32_t __wrap_kz_clc_config_setup(uint32_t pipe, const ClcHwConfig *c) {
    keep(g_calls.clc, pipe, c);
    return __real_kz_clc_config_setup(pipe, c);
}
uint32_t __wrap_kz_clc_config_init(uint32_t pipe, uint32_t scale) {
    keep(g_calls.clcInit, pipe, &scale);
    return __real_kz_clc_config_init(pipe, scale);
}
uint32_t __wrap_kz_cac_setup(void *h, uint32_t pipe, const CacCfg *c) {
    keep(g_calls.cacSetup, pipe, c);
    return __real_kz_cac_setup(h, pipe, c);
}
uint32_t __wrap_kz_cac_update(void *h, uint32_t pipe, const CacParamCfg *c) {
    keep(g_calls.cacUpdate, pipe, c);
    return __real_kz_cac_update(h, pipe, c);
}
uint32_t __wrap_kz_demosaic_setup(void *h, uint32_t pipe, const DemCfg *c) {
    keep(g_calls.demSetup, pipe, c);
    return __real_kz_demosaic_setup(h, pipe, c);
}
uint32_t __wrap_kz_demosaic_update(void *h, uint32_t pipe, const DemUpdateCfg *c) {
    keep(g_calls.demUpdate, pipe, c);
    return __real_kz_demosaic_update(h, pipe, c);
}
}

namespace vintest {
namespace {

bool same(const ClcHwConfig &a, const ClcHwConfig &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Frames are driven by hand: scene() writes a pipe's exposure and white balance results, frame()
// raises one simulated frame and runs the ISP, and g_calls then holds what the drivers were given.
class Colour : public Vin {
protected:
    void SetUp() override {
        Vin::SetUp();
        g_calls.clear();
    }
    // Cleared after the base teardown, so driver calls made while the pipes shut down do not reach
    // the next test.
    void TearDown() override {
        Vin::TearDown();
        g_calls.clear();
    }
    // The pipe streaming; its frames step with frame().
    void start(uint8_t pipe = 0) { ASSERT_EQ(up(6, pipe), 0); }
    IspAlgResultArea &result(uint8_t pipe = 0) { return isp_fw_vin_pipe(pipe)->tResult; }
    // The simulated frame is raised before KZ_ISP_Run, which handles it. A failed assert leaves
    // just this helper, not the test that calls it.
    void frame(uint8_t pipe = 0) {
        ASSERT_GE(kz_isp_sim_frame(pipe), 1);
        ASSERT_EQ(KZ_ISP_Run(pipe), 0);
    }
    void scene(uint32_t gain, uint32_t lux, uint32_t ct, uint8_t pipe = 0) {
        for (auto &g : result(pipe).tAe.nTotalGain)
            g = gain;
        result(pipe).tAe.nLux = lux;
        result(pipe).tAwb.nColorTemp = ct;
    }
    // Asking for a pipe with no calls yet inserts an empty list and gives 0, which is why even
    // this read takes the lock.
    size_t clcSetups(uint32_t pipe = 0) {
        std::lock_guard<std::mutex> l(g_calls.m);
        return g_calls.clc[pipe].size();
    }
    ClcStoredParam *clc(uint32_t pipe = 0) {
        ClcStoredParam *e = nullptr;
        EXPECT_EQ(kz_isp_pdb_get_clc_inner(pipe, &e), 0u);
        return e;
    }
};

// A colour record: manual or auto (one colour temperature group), its
// manual matrix scaled by `k`.
KZ_ISP_IQ_CLC_PARAM_T clcRecord(uint8_t autoMode, int16_t k = 1) {
    // The manual and automatic halves hold different values (control level 128 against 192,
    // saturation 8 against 16), so a result shows which half it came from.
    KZ_ISP_IQ_CLC_PARAM_T p{};
    p.nClcEn = 1;
    p.nClcMode = 1;
    p.nAutoMode = autoMode;
    p.nRefMode = 1;
    p.nSatHueCtrlLuma[0] = 38;
    p.nSatHueCtrlLuma[1] = 75;
    p.nSatHueCtrlLuma[2] = 15;
    KZ_ISP_IQ_CLC_MANUAL_T &m = p.tManualParam;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            m.tClcCcm.nMatrix[i][j] = static_cast<int16_t>(k * (10 * i - 13 * j + 5));
    m.tClcHs.tHsCcm.nSat = 8;
    m.tClcHs.tHsCcm.nHue = static_cast<int16_t>(64 * k);
    m.tClcCtrlLevel.nCtrlLevelCcm = 128;
    for (int z = 0; z < 16; ++z) {
        m.tClcHs.tHsXcm.nSat[z] = static_cast<int8_t>(z - 8);
        m.tClcHs.tHsXcm.nHue[z] = static_cast<int16_t>(20 * z - 100);
        m.tClcCtrlLevel.nCtrlLevelXcm[z] = static_cast<uint16_t>(16 * z);
    }
    // One colour temperature with one saturation point leaves nothing to blend, so these values
    // come out the same whatever the scene.
    p.tAutoParam.nNumCt = 1;
    KZ_ISP_IQ_CLC_CT_PARAM_T &t = p.tAutoParam.tColTempParam[0];
    t.nColorTemp = 5000;
    t.nSaturationNum = 1;
    t.nRefVal[0] = 1024;
    t.tClcHsList[0].tHsCcm.nSat = 16;
    t.tClcHsList[0].tHsCcm.nHue = -128;
    t.tClcCtrlLevelList[0].nCtrlLevelCcm = 192;
    for (int z = 0; z < 16; ++z) {
        t.tClcHsList[0].tHsXcm.nSat[z] = 4;
        t.tClcHsList[0].tHsXcm.nHue[z] = 32;
        t.tClcCtrlLevelList[0].nCtrlLevelXcm[z] = 64;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            t.tClcCcmList[0].nMatrix[i][j] = static_cast<int16_t>(-20 + 7 * i + 3 * j);
    return p;
}

// The register record the driver got, field by field against the holder's
// refreshed outputs at their offsets.
TEST_F(Colour, GatherRecordFollowsTheHolderOutputs) {
    start();
    // Without a purple-fringe model the mask scale is 8.
    EXPECT_EQ(g_calls.clcInit[0], std::vector<uint32_t>{8});
    const KZ_ISP_IQ_CLC_PARAM_T p = clcRecord(0);
    ASSERT_EQ(KZ_ISP_IQ_SetClcParam(0, &p), 0u);
    frame();
    ASSERT_EQ(clcSetups(), 1u);
    const ClcHwConfig got = g_calls.clc[0].back();
    auto h = kzisp::ColorSingleton::get_instance();
    // The holder is a single object shared by the pipes, so its values are read under its mutex.
    std::lock_guard<std::mutex> l(kzisp::ColorSingleton::holder_mutex());
    const kzisp::ClcRegisterValues &r = h->reg_values;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&got);
    EXPECT_EQ(b[0], r.xcm_enable_flag);
    EXPECT_EQ(b[1], r.ccm_enable_flag);
    EXPECT_EQ(b[2], 1u); // the switch flag is always set
    // Low byte first: the bytes 0x00 0x04 read as 1024.
    auto u16 = [&](size_t off) { return static_cast<uint32_t>(b[off] | b[off + 1] << 8); };
    // The matrix lies row by row in bytes 4 to 21. The mask brings a negative value to its 16-bit
    // form, -3 to 0xFFFD.
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(u16(4 + 2 * i), r.ccm_matrix[i / 3][i % 3] & 0xFFFFu) << i;
    // The order is turned round: the holder goes by zone and then entry, the record by entry and
    // then zone. Entry 1 of zone 2 sits at 22 + 32 + 4 = 58, and the block ends at 213.
    for (size_t j = 0; j < 6; ++j)
        for (size_t z = 0; z < 16; ++z)
            EXPECT_EQ(u16(22 + 32 * j + 2 * z), r.sector_matrices[z][j] & 0xFFFFu) << j << " " << z;
    // From here the fields follow one another: five words up to byte 223, eight bytes to 231,
    // sixteen to 247, three to 250. Byte 251 is not checked, and the two gains start at 252.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(u16(214 + 2 * i), r.filter_taps[i]);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(b[224 + i], r.ctrl_list8[i]);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(b[232 + i], r.ctrl_list16[i]);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(b[248 + i], r.luma_row[i]);
    EXPECT_EQ(u16(252), r.pair_gain[0]);
    EXPECT_EQ(u16(254), r.pair_gain[1]);
    EXPECT_EQ(u16(252), 1024u); // 16.0 in 8.6
    EXPECT_EQ(u16(214), 16u);   // 0.125 in 1.7
}

// Init programs the block once and leaves the record marked, the first
// frame programs it again; in manual mode later frames program nothing
// until a store; in auto mode every moved scene programs it, and the values
// in use read back through the image-quality interface.
TEST_F(Colour, SequencesAndWriteBack) {
    // configure() is used in place of start() because the record has to be stored before
    // KZ_ISP_Open for the init to program it.
    ASSERT_EQ(configure(), 0);
    const KZ_ISP_IQ_CLC_PARAM_T manual = clcRecord(0);
    ASSERT_EQ(KZ_ISP_IQ_SetClcParam(0, &manual), 0u);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    ASSERT_EQ(KZ_VIN_EnableDev(0), 0);
    ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
    ASSERT_EQ(clcSetups(), 1u);
    EXPECT_EQ(clc()->updated, 1u);
    scene(1024, 5000, 5000);
    frame();
    EXPECT_EQ(clcSetups(), 2u);
    EXPECT_EQ(clc()->updated, 0u);
    // The scene moves twice without a setup call, since a manual record does not depend on it. The
    // comma keeps scene and frame in one loop body.
    for (uint32_t ct : {3000u, 6500u})
        scene(2048, 9000, ct), frame();
    EXPECT_EQ(clcSetups(), 2u);
    KZ_ISP_IQ_CLC_PARAM_T back{};
    ASSERT_EQ(KZ_ISP_IQ_GetClcParam(0, &back), 0u);
    EXPECT_EQ(memcmp(&back.tManualParam, &manual.tManualParam, sizeof back.tManualParam), 0) << "manual values stay";

    const KZ_ISP_IQ_CLC_PARAM_T automatic = clcRecord(1);
    ASSERT_EQ(KZ_ISP_IQ_SetClcParam(0, &automatic), 0u);
    frame();
    EXPECT_EQ(clcSetups(), 3u);
    frame(); // the same scene
    EXPECT_EQ(clcSetups(), 3u);
    scene(4096, 9000, 5200);
    frame();
    EXPECT_EQ(clcSetups(), 4u);
    ASSERT_EQ(KZ_ISP_IQ_GetClcParam(0, &back), 0u);
    // In auto mode the values in use are written over the manual part of the record, so the level
    // reads 192 where the stored manual part said 128.
    const KZ_ISP_IQ_CLC_MANUAL_T &m = back.tManualParam;
    EXPECT_EQ(m.tClcCtrlLevel.nCtrlLevelCcm, 192);
    EXPECT_EQ(m.tClcHs.tHsCcm.nHue, -128);
    EXPECT_EQ(m.tClcHs.tHsXcm.nSat[5], 4);
    EXPECT_EQ(m.tClcHs.tHsXcm.nHue[15], 32);
    EXPECT_EQ(m.tClcCtrlLevel.nCtrlLevelXcm[0], 64);
    EXPECT_EQ(m.tClcCcm.nMatrix[2][1], -20 + 14 + 3);
}

// The frame-skip rule of nAlgMode over six moving frames in auto mode.
TEST_F(Colour, SkipRule) {
    start();
    // Mode 1 processes every second frame and mode 2 every third; 5 behaves as 0, with no
    // skipping.
    const struct {
        uint8_t mode;
        std::vector<size_t> programmed;
    } cases[] = {{0, {1, 2, 3, 4, 5, 6}}, {1, {2, 4, 6}}, {2, {3, 6}}, {5, {1, 2, 3, 4, 5, 6}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        KZ_ISP_IQ_CLC_PARAM_T p = clcRecord(1);
        p.nAlgMode = c.mode;
        ASSERT_EQ(kz_isp_pdb_set_clc(0, &p), 0u);
        scene(1024, 100, 4000);
        frame(); // the store is taken with the first processed frame
        // The frame above and the previous case may have moved the skip counter; starting from 0
        // makes frame k of each case comparable.
        isp_fw_vin_pipe(0)->pModCtx->tClc.nSkip = 0;
        std::vector<size_t> got;
        for (size_t k = 1; k <= 6; ++k) {
            const size_t n = clcSetups();
            // A new gain per frame, 1088, 1152 and so on, makes a frame without a setup call a
            // skipped one and not an unchanged scene.
            scene(1024 + 64 * static_cast<uint32_t>(k), 100, 4000);
            frame();
            if (clcSetups() > n)
                got.push_back(k);
        }
        EXPECT_EQ(got, c.programmed);
    }
}

// Two pipes with different records running at once: each block gets the
// record that pipe alone gives.
TEST_F(Colour, TwoPipesKeepTheirOwnValues) {
    start(0);
    start(1);
    kz_isp_sim_itp_sync(1);
    const KZ_ISP_IQ_CLC_PARAM_T a = clcRecord(0, 1), b = clcRecord(0, 3);
    // What the pipe's stored entry with a record gives on its own.
    auto alone = [&](uint32_t pipe) {
        // A copy is used, so the stored entry keeps its updated flag for the frame that follows.
        // The arguments match the scene set further down, 5000 and 1024.
        ClcStoredParam e = *clc(pipe);
        clc_logic_update(&e, 5000, 1024);
        ClcHwConfig c{};
        // This call names no pipe, so it has to follow its update directly. The two expected
        // records are therefore worked out one after the other before the threads start.
        clc_logic_get_config(&c);
        return c;
    };
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(KZ_ISP_IQ_SetClcParam(0, &a), 0u);
        ASSERT_EQ(KZ_ISP_IQ_SetClcParam(1, &b), 0u);
        const ClcHwConfig wantA = alone(0), wantB = alone(1);
        ASSERT_FALSE(same(wantA, wantB));
        scene(1024, 100, 5000, 0);
        scene(1024, 100, 5000, 1);
        // Both frames are raised before either run, so the two runs can overlap;
        // std::launch::async puts each on its own thread.
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_GE(kz_isp_sim_frame(1), 1);
        auto r0 = std::async(std::launch::async, [] { return KZ_ISP_Run(0); });
        auto r1 = std::async(std::launch::async, [] { return KZ_ISP_Run(1); });
        ASSERT_EQ(r0.get(), 0);
        ASSERT_EQ(r1.get(), 0);
        std::lock_guard<std::mutex> l(g_calls.m);
        EXPECT_TRUE(same(g_calls.clc[0].back(), wantA)) << round;
        EXPECT_TRUE(same(g_calls.clc[1].back(), wantB)) << round;
    }
}

// Chromatic aberration: the 23-bit coefficients of a manual record, and in
// auto mode zero coefficients at setup and a zero update per colour
// temperature change.
TEST_F(Colour, AberrationEncodingsAndAutoPath) {
    start();
    KZ_ISP_IQ_CAC_PARAM_T p{};
    p.nCacEnable = 1;
    KZ_ISP_IQ_CAC_MANUAL_T &m = p.tManualParam;
    m.nRXCoord = 160;
    m.nBYCoord = 120;
    m.nRAParam = -1;
    m.nRBParam = 4194303;
    m.nRCParam = -4194303;
    m.nBAParam = 0;
    m.nBBParam = -2;
    m.nBCParam = 100;
    m.nAParamLeftShift = 16;
    m.nCParamLeftShift = 24;
    m.tRScaler.nScaler[31] = 77;
    ASSERT_EQ(kz_isp_pdb_set_cac(0, &p), 0u);
    scene(1024, 100, 5000);
    frame();
    ASSERT_FALSE(g_calls.cacSetup[0].empty());
    // Refers into the recorded list, so it must not be used after the next frame(), which may make
    // the list grow and move.
    const CacParamCfg &c = g_calls.cacSetup[0].back().param;
    // Negative coefficients are kept in 23 bits: -1 becomes 0x7FFFFF, and -4194303 becomes 8388608
    // - 4194303 = 4194305, or 0x400001.
    const uint32_t want[6] = {0x7FFFFF, 0x3FFFFF, 0x400001, 0, 0x7FFFFE, 100};
    const uint32_t got[6] = {c.r_a, c.r_b, c.r_c, c.b_a, c.b_b, c.b_c};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(c.r_x, 160u);
    EXPECT_EQ(c.b_y, 120u);
    EXPECT_EQ(c.a_shift, 16);
    EXPECT_EQ(c.c_shift, 24);
    EXPECT_EQ(c.r_scaler[31], 77u);

    p.nAutoMode = 1;
    ASSERT_EQ(kz_isp_pdb_set_cac(0, &p), 0u);
    const size_t setups = g_calls.cacSetup[0].size();
    frame();
    ASSERT_EQ(g_calls.cacSetup[0].size(), setups + 1);
    const CacParamCfg zero{};
    EXPECT_EQ(memcmp(&g_calls.cacSetup[0].back().param, &zero, sizeof zero), 0);
    // 5000 is the temperature already in use and the second 6000 is a repeat, so the first 6000
    // and the 4000 give the two updates.
    for (uint32_t ct : {5000u, 6000u, 6000u, 4000u})
        scene(1024, 100, ct), frame();
    ASSERT_EQ(g_calls.cacUpdate[0].size(), 2u);
    EXPECT_EQ(memcmp(&g_calls.cacUpdate[0][1], &zero, sizeof zero), 0);
}

// Demosaic: the inverse noise table of a strength, the auto interpolation
// over the light level with its write-back, and no programming while the
// reference stays.
TEST_F(Colour, DemosaicTablesAndAutoInterpolation) {
    // Entry i is strength * 0.8 * (i + 1), rounded: for 64 that is 51.2, 102.4, 153.6, which give
    // 51, 102 and 154.
    const struct {
        uint32_t strength;
        uint16_t lut[8];
    } luts[] = {{64, {51, 102, 154, 205, 256, 307, 358, 410}},
                {0, {0, 0, 0, 0, 0, 0, 0, 0}},
                {255, {204, 408, 612, 816, 1020, 1224, 1428, 1632}}};
    for (const auto &l : luts) {
        uint16_t got[8];
        dem_set_inv_noise_lut(l.strength, got);
        EXPECT_EQ(memcmp(got, l.lut, sizeof got), 0) << l.strength;
    }

    start();
    KZ_ISP_IQ_DEMOSAIC_PARAM_T p{};
    p.nDemosaicEn = 1;
    p.nAutoMode = 1;
    p.nRefMode = 0;
    p.tAutoParam.nParamGrpNum = 2;
    p.tAutoParam.nRefVal[0] = 1000;
    p.tAutoParam.nRefVal[1] = 3000;
    p.tAutoParam.nGradfRatio[0] = 4;
    p.tAutoParam.nGradfRatio[1] = 8;
    p.tAutoParam.nStrength[0] = 64;
    p.tAutoParam.nStrength[1] = 128;
    ASSERT_EQ(kz_isp_pdb_set_dem(0, &p), 0u);
    scene(1024, 2000, 5000);
    frame(); // the store: a full setup at lux 2000
    ASSERT_FALSE(g_calls.demSetup[0].empty());
    // 2000 lies half way from 1000 to 3000, so the ratio is (4 + 8) / 2 = 6 and the strength (64 +
    // 128) / 2 = 96.
    EXPECT_EQ(g_calls.demSetup[0].back().gradf_ratio, 6);
    uint16_t lut96[8];
    dem_set_inv_noise_lut(96, lut96);
    EXPECT_EQ(memcmp(g_calls.demSetup[0].back().inv_noise_lut, lut96, sizeof lut96), 0);
    // Programming follows the light level and not the result: 9000 gives the same values as 3000
    // yet programs once more, while its repeat does not. At 1500, a quarter of the way, the ratio
    // is 4 + 1 = 5 and the strength 64 + 16 = 80.
    const struct {
        uint32_t lux;
        uint8_t ratio, strength;
        bool programmed;
    } steps[] = {{2000, 6, 96, false}, {500, 4, 64, true}, {3000, 8, 128, true}, {9000, 8, 128, true},
                 {9000, 8, 128, false}, {1500, 5, 80, true}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.lux);
        const size_t n = g_calls.demUpdate[0].size();
        scene(1024, s.lux, 5000);
        frame();
        ASSERT_EQ(g_calls.demUpdate[0].size(), n + (s.programmed ? 1 : 0));
        if (s.programmed) {
            const DemUpdateCfg &u = g_calls.demUpdate[0].back();
            EXPECT_EQ(u.gradf_ratio, s.ratio);
            EXPECT_EQ(u.gradf_update, 1);
            EXPECT_EQ(u.lut_update, 1);
        }
        KZ_ISP_IQ_DEMOSAIC_PARAM_T back{};
        ASSERT_EQ(KZ_ISP_IQ_GetDemosaicParam(0, &back), 0u);
        EXPECT_EQ(back.nGradfRatio, s.ratio);
        EXPECT_EQ(back.nStrength, s.strength);
    }
    // Auto mode without points: the manual ratio and strength.
    p.tAutoParam.nParamGrpNum = 0;
    // Strength 64 gives 51.2 * 5 = 256 at entry 4 of the noise table, the value checked below.
    p.nGradfRatio = 3;
    p.nStrength = 64;
    ASSERT_EQ(kz_isp_pdb_set_dem(0, &p), 0u);
    frame();
    EXPECT_EQ(g_calls.demSetup[0].back().gradf_ratio, 3);
    EXPECT_EQ(g_calls.demSetup[0].back().inv_noise_lut[4], 256);
}

// A lens shading library registered through the exported call: its init
// and run get the pipe, and its meshes are what the status reads.
uint32_t g_libPipe = ~0u;
// Fills four planes of 15 x 19 = 285 points; the last, gain[3][14][18], is word 3 * 285 + 14 * 19
// + 18 = 1139.
int32_t lscInit(uint32_t pipe, uint32_t *mesh) {
    g_libPipe = pipe;
    for (uint32_t i = 0; i < 4 * 285; ++i)
        mesh[i] = 3000 + i;
    return 0;
}
// Derives the mesh from the colour temperature, so the status read shows that the scene reached
// the library: 4321 gives 4322 at word 1.
int32_t lscRun(uint32_t pipe, LscAlgInput in, uint32_t *updated, uint32_t *mesh) {
    g_libPipe = pipe;
    for (uint32_t i = 0; i < 4 * 285; ++i)
        mesh[i] = in.nColorTemp + i;
    *updated = 1;
    return 0;
}
int32_t lscExit(uint32_t, uint32_t) { return 0; }
// Going through void (*)() lets the pointer become G whatever its declared arguments, so the
// compiler no longer compares them; the functions above have to match the real call by hand.
template <class G, class F> G generic(F f) { return reinterpret_cast<G>(reinterpret_cast<void (*)()>(f)); }

TEST_F(Colour, LensShadingLibraryThroughTheExportedCall) {
    // The pipe is brought up part of the way, so that the library is registered before the start
    // and stream calls below, by the end of which its init has run.
    ASSERT_EQ(up(4, 1), 0);
    KZ_ISP_ALG_LIB_FUNCS_T f{};
    f.pfnAlg_Init = generic<decltype(f.pfnAlg_Init)>(lscInit);
    f.pfnAlg_Run = generic<decltype(f.pfnAlg_Run)>(lscRun);
    f.pfnAlg_Exit = generic<decltype(f.pfnAlg_Exit)>(lscExit);
    ASSERT_EQ(KZ_ISP_RegisterLscLibCallback(1, &f), 0);
    ASSERT_EQ(KZ_VIN_Start(1), 0);
    ASSERT_EQ(KZ_VIN_EnableDev(1), 0);
    ASSERT_EQ(KZ_VIN_StreamOn(1), 0);
    EXPECT_EQ(g_libPipe, 1u);
    lsc_gain_tables t{};
    ASSERT_EQ(KZ_ISP_IQ_GetLscStatus(1, &t), 0u);
    EXPECT_EQ(t.gain[0][0][0], 3000u);
    EXPECT_EQ(t.gain[3][14][18], 3000u + 1139);
    // Reset so that the pipe checked after frame() comes from the run callback and not from the
    // earlier init.
    g_libPipe = ~0u;
    scene(1024, 100, 4321, 1);
    frame(1);
    EXPECT_EQ(g_libPipe, 1u);
    ASSERT_EQ(KZ_ISP_IQ_GetLscStatus(1, &t), 0u);
    EXPECT_EQ(t.gain[0][0][1], 4322u);
}

} // namespace
} // namespace vintest
