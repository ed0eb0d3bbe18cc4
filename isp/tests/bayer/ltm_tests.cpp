// The local tone mapping and dehaze module: the curve buffers after init
// and their alternation, frame skipping, the auto tables, the regions
// switched off, flat and lifted curves, a new record, the debug files, the
// histogram average of pipes 0 and 2, the window check, refused auto tables
// and the debug read of the vertex classes.
#include <gtest/gtest.h>

#include "bayer_fixture.h"
#include "kz_isp_pdb.h"
#include "kz_velarn_iq.h"

namespace bayertest {
namespace {

constexpr int32_t kParamErr = 0x5001;

// A valid manual record: fields not set below stay zero, among them nAutoMode and nAlgMode, so
// tests switch those on themselves before store().
std::unique_ptr<KZ_ISP_IQ_RLTM_PARAM_T> rltmRecord() {
    std::unique_ptr<KZ_ISP_IQ_RLTM_PARAM_T> p(new KZ_ISP_IQ_RLTM_PARAM_T{});
    p->nRltmEn = 1;
    p->nMode = 1;
    p->nRegionNum = 1;
    p->nHWNum = 1;
    p->nHigh[0] = 66;
    p->nThreshold[0] = 64;
    p->nBottom = isptest::kAlgH;
    p->nRight = isptest::kAlgW;
    for (uint16_t &w : p->nHistogramWeight)
        w = 1;
    p->nLocalFactor = 64;
    p->nHighlightSup = 8;
    p->nKMax = 1024;
    p->nPreGamma = 32;
    p->nPostGamma = 32;
    p->nDynamicRangeUpper = 128;
    p->nDynamicRangeLower = 0;
    p->nExtraDgain = 16;
    p->nWinSize = 64;
    p->nRltmStrength = 128;
    p->nLog10Offset = 32;
    p->nContrastStrength = 64;
    p->nBaseGain = 64;
    p->nDitherScaler = 64;
    p->nGtmSwDgain = 256;
    // A straight line from 0 to 1024 * 32 = 32768, which still fits the 16-bit entries.
    for (int i = 0; i < 1025; ++i)
        p->nSCurveList[i] = static_cast<uint16_t>(i * 32);
    for (auto &h : p->tHWeight)
        for (uint16_t &w : h.nHistogramWeight)
            w = 1;
    return p;
}

// Tests write a record with store(), run init or process, then read the curve buffers directly and
// the driver records through the spy. A buffer holds one slot per vertex, then a closing word.
class Ltm : public Bayer {
protected:
    // Also stores a zeroed dehaze record, so a test that needs dehaze has to set it after this
    // call.
    void store(const KZ_ISP_IQ_RLTM_PARAM_T &p) {
        ASSERT_EQ(kz_isp_pdb_set_rltm(0, &p), 0u);
        KZ_ISP_IQ_DEHAZE_PARAM_T d{};
        ASSERT_EQ(kz_isp_pdb_set_dehaze(0, &d), 0u);
    }
    RltmStoredParam *entry() {
        RltmStoredParam *e = nullptr;
        EXPECT_EQ(kz_isp_pdb_get_rltm_inner(0, &e), 0u);
        return e;
    }
    // Slot i of curve buffer b.
    const uint32_t *slot(int b, uint32_t i) {
        return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(ctx->tLtm.buf[b].viraddr) +
                                                  i * RLTM_SLOT_BYTES);
    }
    std::vector<uint32_t> curve(int b, uint32_t i) { return std::vector<uint32_t>(slot(b, i), slot(b, i) + 513); }
    uint32_t closing(int b, uint32_t n) { return *slot(b, n); }
    // Histograms of every window with all counts in bin `bin`.
    void histograms(uint32_t bin, uint32_t count) {
        // Word 0 comes before the windows and stays zero here; window w starts at word 1 + w *
        // RLTM_HIST_BINS. Clearing first removes the counts of an earlier call.
        memset(stat->nRltmHist, 0, sizeof stat->nRltmHist);
        for (uint32_t w = 0; w < RLTM_MAX_WINDOWS; ++w)
            stat->nRltmHist[1 + w * RLTM_HIST_BINS + bin] = count;
    }
    // 192 x 96 at window 64: 3 x 2 windows, 4 x 3 vertices.
    static constexpr uint32_t kVertices = 12;
};

// Init leaves the block reading buffer 0 and buf_index at 1, so the first processed frame writes
// buffer 1, the next buffer 0, and so on.
TEST_F(Ltm, InitLeavesFlatCurvesInBothBuffersAndFramesAlternateThem) {
    store(*rltmRecord());
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    EXPECT_EQ(heldBlocks(), 2u);
    const auto flat = curve(0, 0);
    for (int b = 0; b < 2; ++b) {
        for (uint32_t i = 0; i < kVertices; ++i)
            EXPECT_EQ(curve(b, i), flat) << b << " " << i;
        EXPECT_EQ(closing(b, kVertices), 0u);
    }
    const auto setup = spy::of("kz_isp_itp_rltm_setup_params");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0].as<RltmSetupParam>().lut.read_base, ctx->tLtm.buf[0].phyaddr);
    EXPECT_EQ(setup[0].as<RltmSetupParam>().common.window_size, 64u);
    EXPECT_EQ(ctx->tLtm.buf_index, 1);
    // Each processed frame hands the block the buffer it has just written.
    for (int f = 0; f < 4; ++f) {
        spy::clear();
        ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
        const auto u = spy::of("kz_isp_itp_rltm_update_params");
        ASSERT_EQ(u.size(), 1u);
        const RltmUpdateParam up = u[0].as<RltmUpdateParam>();
        // For f = 0 the index is (0 + 1) % 2 = 1, for f = 1 it is 0, then 1 and 0 again.
        EXPECT_EQ(up.read_base, ctx->tLtm.buf[(f + 1) % 2].phyaddr) << f;
        // The window fields carry vertex counts: 192 / 64 + 1 = 4 across, and 96 / 64 rounded up
        // to 2, plus 1, gives 3 down.
        EXPECT_EQ(up.h_windows, 4);
        EXPECT_EQ(up.v_windows, 3);
        EXPECT_EQ(closing((f + 1) % 2, kVertices), 0u);
    }
    // The debug read: one class per vertex of the last computation.
    uint32_t list[KZ_ISP_RLTM_HIST_FLAG_MAX], n = 0;
    EXPECT_EQ(rltm_get_hist_flag(ctx.get(), list, &n), 0u);
    EXPECT_EQ(n, kVertices);
    EXPECT_EQ(rltm_get_hist_flag(nullptr, list, &n), ISP_ALG_ERR_NULL);
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
    EXPECT_EQ(heldBlocks(), 0u);
}

// Skipped frames still return 0, so they are told apart by the empty spy list, which is why it is
// cleared before each frame.
TEST_F(Ltm, AlgorithmModeTwoProcessesEveryThirdFrame) {
    auto p = rltmRecord();
    p->nAlgMode = 2;
    store(*p);
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    std::vector<int> processed;
    for (int f = 1; f <= 9; ++f) {
        spy::clear();
        ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
        if (!spy::calls().empty())
            processed.push_back(f);
    }
    EXPECT_EQ(processed, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
}

// The first processed frame writes buffer 1 and the second buffer 0, hence the buffers read below.
// With two regions in use, the values put at index 3 lie outside and must be replaced.
TEST_F(Ltm, DisabledGivesFlatCurvesAStrongCurveLiftsADarkFrameAndANewRecordIsTakenAtOnce) {
    auto p = rltmRecord();
    p->nRltmEn = 0;
    p->nRegionNum = 2;
    p->nLow[3] = 5;
    p->nHigh[3] = 9;
    p->nThreshold[3] = 3;
    store(*p);
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    const auto flat = curve(0, 0);
    // A dark picture, which the enabled module lifts further down; flat curves here show that
    // nRltmEn = 0 wins over the histograms.
    histograms(2, 4000);
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    for (uint32_t i = 0; i < kVertices; ++i)
        EXPECT_EQ(curve(1, i), flat) << i;
    // Regions from nRegionNum on read back switched off.
    KZ_ISP_IQ_RLTM_PARAM_T *back = new KZ_ISP_IQ_RLTM_PARAM_T;
    ASSERT_EQ(KZ_ISP_IQ_GetRltmParam(0, back), 0u);
    EXPECT_EQ(back->nLow[3], 0);
    EXPECT_EQ(back->nHigh[3], 0);
    EXPECT_EQ(back->nThreshold[2], 129);
    EXPECT_EQ(back->nThreshold[3], 129);
    EXPECT_EQ(back->nThreshold[0], 64);
    delete back;
    // A strong curve over the dark frame: taken on the next frame, above
    // the flat curve.
    p->nRltmEn = 1;
    p->nExtraDgain = 64;
    store(*p);
    // Storing sets the flag and the next processed frame clears it when it takes the record.
    EXPECT_EQ(entry()->updated, 1u);
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    EXPECT_EQ(entry()->updated, 0u);
    // Every vertex curve lies above the flat one over the dark part of the
    // range, where the frame's pixels are.
    for (uint32_t i = 0; i < kVertices; ++i) {
        const auto c = curve(0, i);
        uint64_t lifted = 0, flatSum = 0;
        // The first 128 of the 513 points are compared by their sum, so single points may still
        // equal the flat curve.
        for (int j = 0; j < 128; ++j) {
            lifted += c[j];
            flatSum += flat[j];
        }
        EXPECT_GT(lifted, flatSum) << i;
    }
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
}

// The files are rewritten between frames and are looked at in the next isp_alg_ltm_process call,
// with no new init or store.
TEST_F(Ltm, DebugFilesUnderTheRootSteerTheSmoothing) {
    store(*rltmRecord());
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    float w0 = 0;
    uint8_t reset = 0, stop = 0;
    rltm_logic_get_smooth(ctx->tLtm.handle, &w0, &reset, &stop);
    // A weight outside 0..1 is refused: the settings stay, and the change
    // is seen (and said) again on every frame.
    log.clear();
    kz_isp_set_log_level(4);
    root.write("/tmp/rltm_curve_alpha_0", "1.5\n");
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    kz_isp_set_log_level(0);
    EXPECT_EQ(log.count("smooth alpha blending changed"), 2);
    float w = 0;
    rltm_logic_get_smooth(ctx->tLtm.handle, &w, &reset, &stop);
    EXPECT_EQ(w, w0);
    root.write("/tmp/rltm_curve_alpha_0", "1\n");
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    rltm_logic_get_smooth(ctx->tLtm.handle, &w, &reset, &stop);
    EXPECT_EQ(w, 1.0f);
    // Stop: the curves freeze whatever the histograms do.
    root.write("/tmp/rltm_stop_updating_flag_0", "1\n");
    histograms(2, 4000);
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    // Three frames ran before the stop flag, writing buffers 1, 0 and 1; the fourth wrote buffer 0
    // and the fifth goes to buffer 1.
    const auto frozen = curve(0, 5);
    histograms(60, 4000);
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    EXPECT_EQ(curve(1, 5), frozen);
    // Empty and missing files change nothing.
    root.write("/tmp/rltm_stop_updating_flag_0", "");
    root.write("/tmp/rltm_reset_flag_0", "x\n");
    ASSERT_EQ(isp_alg_ltm_process(&arg, &result), 0);
    rltm_logic_get_smooth(ctx->tLtm.handle, &w, &reset, &stop);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
}

// Window 8 would need 25 x 13 = 325 vertex slots. The refused init must leave no held blocks and
// no logic handle, so that a later init can start afresh.
TEST_F(Ltm, AWindowTheCurveSlotsCannotTakeIsRefusedBeforeTheLogicOrTheBlock) {
    auto p = rltmRecord();
    p->nWinSize = 8; // 24 x 12 windows
    store(*p);
    EXPECT_EQ(isp_alg_ltm_init(&arg), kParamErr);
    EXPECT_EQ(heldBlocks(), 0u);
    EXPECT_EQ(ctx->tLtm.handle, nullptr);
    store(*rltmRecord());
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    // After a refusal the module stays initialised, and deinit below still releases its blocks.
    for (uint16_t win : {0, 8}) {
        p->nWinSize = win;
        store(*p);
        spy::clear();
        EXPECT_EQ(isp_alg_ltm_process(&arg, &result), kParamErr) << win;
        EXPECT_TRUE(spy::calls().empty());
        EXPECT_EQ(entry()->nWinSize, win); // the record is not taken
    }
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
    EXPECT_EQ(heldBlocks(), 0u);
}

// Init and process treat the same failure differently: init goes on with the manual values and
// returns 0, process returns the error and calls no driver. Read as a signed number 0x80000000 is
// negative, which fails the search.
TEST_F(Ltm, AnAutoTableFailingTheBoundSearchAtInitLeavesTheManualValues) {
    auto p = rltmRecord();
    p->nAutoMode = 1;
    p->nRefMode = 1;
    p->tAutoParam.nParamGrpNum = 2;
    p->tAutoParam.nRefVal[0] = 0x80000000u;
    p->tAutoParam.nRefVal[1] = 2048;
    store(*p);
    KZ_ISP_IQ_DEHAZE_PARAM_T d{};
    d.nDehazeEn = 1;
    d.nAutoMode = 1;
    d.tManualParam.nEffectStrength = 64;
    // Set after store(), which would overwrite it with a zeroed record.
    ASSERT_EQ(kz_isp_pdb_set_dehaze(0, &d), 0u);
    ASSERT_EQ(isp_alg_ltm_init(&arg), 0);
    EXPECT_EQ(entry()->nWinSize, 64);
    EXPECT_EQ(entry()->nLocalFactor, 64);
    EXPECT_EQ(spy::of("kz_isp_itp_rltm_setup_params")[0].as<RltmSetupParam>().common.window_size, 64u);
    // A dehaze table without groups: the manual strength.
    EXPECT_EQ(ctx->tLtm.dehaze.fDehazeStrength, 64.0f / 1024.0f);
    // Process fails the same search: nothing handed on.
    spy::clear();
    EXPECT_EQ(isp_alg_ltm_process(&arg, &result), kParamErr);
    EXPECT_TRUE(spy::calls().empty());
    EXPECT_EQ(isp_alg_ltm_deinit(&arg), 0);
}

// The n groups with reference values ref are searched for x; local, win and curve0 are the
// expected results, not looked at when rc is an error.
struct AutoCase {
    const char *name;
    uint32_t n;
    uint32_t ref[3];
    uint32_t x;
    int32_t rc;
    uint8_t local;
    uint16_t win;
    uint16_t curve0;
};

TEST(LtmTables, RltmAutoInterpolation) {
    // Half way, local is (10 + 20) / 2 = 15 and the curve point 1.5 is cut to 1, but the window
    // comes out as 128, not the mean 96. A negative reference fails the search in first place, or
    // in second place when x lies above the first point; in third place the value of the second
    // point is held.
    const AutoCase cases[] = {
        {"on a point", 2, {1024, 2048}, 2048, 0, 20, 128, 2},
        {"below", 2, {1024, 2048}, 500, 0, 10, 64, 1},
        {"half way", 2, {1024, 2048}, 1536, 0, 15, 128, 1},
        {"above", 2, {1024, 2048}, 4096, 0, 20, 128, 2},
        {"negative after one", 2, {1024, 0x80000000u}, 4096, kParamErr, 0, 0, 0},
        {"negative after one, below", 2, {1024, 0x80000000u}, 500, 0, 10, 64, 1},
        {"negative after two", 3, {1024, 2048, 0x80000000u}, 4096, 0, 20, 128, 2},
        {"negative first", 2, {0x80000000u, 2048}, 4096, kParamErr, 0, 0, 0},
        {"too many groups", 17, {1024, 2048}, 1024, kParamErr, 0, 0, 0},
    };
    std::unique_ptr<RltmAutoStored> t(new RltmAutoStored{});
    for (uint32_t g = 0; g < 3; ++g) {
        t->nLocalFactor[g] = static_cast<uint8_t>(10 * (g + 1));
        t->nWinSize[g] = static_cast<uint16_t>(64 << g);
        t->nSCurveList[g][0] = static_cast<uint16_t>(g + 1);
    }
    for (const AutoCase &c : cases) {
        SCOPED_TRACE(c.name);
        t->nParamGrpNum = static_cast<uint8_t>(c.n);
        memcpy(t->nRefVal, c.ref, sizeof c.ref);
        RltmWorkParam w{};
        EXPECT_EQ(rltm_interpolation_by_auto_table(c.x, t.get(), &w), c.rc);
        if (c.rc != 0)
            continue;
        EXPECT_EQ(w.nLocalFactor, c.local);
        EXPECT_EQ(w.nWinSize, c.win);
        EXPECT_EQ(w.nSCurveList[0], c.curve0);
    }
}

// Below 1024 and above 2048 the end values hold. At 1280 the result is 10 + 10 * 256 / 1024 =
// 12.5, rounded up to 13, whereas the curve points of the tone mapping table are cut.
TEST(LtmTables, DehazeAutoInterpolation) {
    const struct {
        uint32_t x;
        uint8_t s;
    } cases[] = {{500, 10}, {1024, 10}, {1280, 13}, {1536, 15}, {2048, 20}, {4096, 20}};
    DehazeAutoStored t{};
    t.nParamGrpNum = 2;
    t.nRefVal[0] = 1024;
    t.nRefVal[1] = 2048;
    t.nEffectStrength[0] = 10;
    t.nEffectStrength[1] = 20;
    for (const auto &c : cases) {
        uint8_t s = 255;
        EXPECT_EQ(dehaze_interpolation_by_auto_table(c.x, &t, &s), 0);
        EXPECT_EQ(s, c.s) << c.x;
    }
}

// Pipe 2 is created here with pipe 0's attributes and the same tone mapping record, so the two
// have equal window layouts.
TEST_F(Ltm, PipesZeroAndTwoInSyncModeAverageTheirHistograms) {
    auto p = rltmRecord();
    p->nMultiCamSyncMode = 1;
    store(*p);
    ASSERT_EQ(kz_cam_pdb_pipe_create(2), 0u);
    isp_pipe_pdb_t *r2 = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(2, &r2), 0u);
    *r2 = *pipeRec;
    ASSERT_EQ(kz_isp_pdb_create(2), 0u);
    ASSERT_EQ(kz_isp_pdb_set_rltm(2, p.get()), 0u);
    std::unique_ptr<IspFwStatCtx, isptest::StatCtxFree> s2(static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx))));
    RltmHistStore *hs = rltm_hist_store();
    hs->active[0] = hs->active[2] = 1;
    RltmFloatParam *fp = new RltmFloatParam{};
    fp->u16WinSize = 64;
    const uint32_t words = 6 * RLTM_HIST_BINS;
    for (uint32_t i = 0; i < words; ++i) {
        stat->nRltmHist[1 + i] = 100 + i;
        s2->nRltmHist[1 + i] = 301 + i;
    }
    EXPECT_EQ(rltm_calc_glb_hist_sync(0, stat.get(), fp), 0);
    EXPECT_EQ(rltm_calc_glb_hist_sync(2, s2.get(), fp), 0);
    // Pipe 0 goes first, when pipe 2 has delivered nothing yet, so it is run a second time to take
    // the average of both.
    EXPECT_EQ(rltm_calc_glb_hist_sync(0, stat.get(), fp), 0);
    for (uint32_t i = 0; i < words; ++i) {
        EXPECT_EQ(hs->sync[0][i], 200 + i) << i; // (100 + i + 301 + i) / 2, truncated
        EXPECT_EQ(hs->sync[2][i], 200 + i) << i;
    }
    // Without sync mode each pipe keeps its own.
    RltmStoredParam *e2 = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_rltm_inner(2, &e2), 0u);
    e2->nMultiCamSyncMode = 0;
    EXPECT_EQ(rltm_calc_glb_hist_sync(2, s2.get(), fp), 0);
    // Its own count back, 301 + 5 = 306, with no share of pipe 0.
    EXPECT_EQ(hs->sync[2][5], 306u);
    // The histogram store outlives this test, so the flags are reset lest a later test average
    // with a pipe that no longer exists.
    hs->active[0] = hs->active[2] = 0;
    delete fp;
    kz_isp_pdb_destory(2);
    kz_cam_pdb_pipe_destory(2);
}

} // namespace
} // namespace bayertest
