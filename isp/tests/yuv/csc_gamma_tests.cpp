// Colour space converters 0 and 1 and gamma: the encodings of negative
// matrix and tap values, the converters' init and update paths and their
// refusals, the gamma re-sampling of both LUT modes and the band blend
// against the reference script, the automatic curve following a moving
// reference into the stored LUT, auto mode without groups, the gamma
// refusals, and the simulated back end's gamma stage on the grey patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "yuv_expected.h"
#include "yuv_fixture.h"

namespace yuvtest {
namespace {

// The module calls are compared as signed values, so the shared null code is cast once here.
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);

// A converter 0 record with negative entries in both the matrix and the taps, so a test that
// stores it passes through both signed encodings. The taps sum to 64: 1 - 2 + 3 + 60 + 3 - 2 + 1.
KZ_ISP_IQ_CSC0_PARAM_T csc0Record() {
    KZ_ISP_IQ_CSC0_PARAM_T p{};
    const int16_t m[3][3] = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
    memcpy(p.nMatrix, m, sizeof m);
    const int8_t d[7] = {1, -2, 3, 60, 3, -2, 1};
    memcpy(p.nDeciH, d, sizeof d);
    p.nUvSeqSel = 1;
    return p;
}

TEST(CscEncoding, NegativeMatrixAndTapValuesAsTwosComplementFields) {
    // The expected fields are two's complement in 10 bits for the matrix and 7 bits for a tap. For
    // -38 that is 1024 - 38 = 986 = 0x3DA and 128 - 38 = 90 = 0x5A.
    struct Case {
        int v;
        uint16_t matrix, tap;
    } const cases[] = {{0, 0, 0},         {1, 1, 1},         {63, 63, 63},    {-1, 0x3FF, 0x7F}, {-2, 0x3FE, 0x7E},
                       {-38, 0x3DA, 0x5A}, {-63, 0x3C1, 0x41}, {-256, 0x300, 0}, {-511, 0x201, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        Csc0StoredParam rec{};
        // Row 1, column 2 lands at flat index 1 x 3 + 2 = 5, the entry read back below.
        rec.nMatrix[1][2] = static_cast<int16_t>(c.v);
        // A 7-bit signed field reaches down to -64, so -256 and -511 are tried on the matrix alone
        // and their tap column is a filler.
        if (c.v >= -64)
            rec.nDeciH[4] = static_cast<int8_t>(c.v);
        csc0_config out;
        __csc0_param_convert(7, &rec, &out); // no stored offsets on pipe 7: zero
        EXPECT_EQ(out.matrix[5], c.matrix);
        if (c.v >= -64) {
            EXPECT_EQ(out.clip[4], c.tap);
        }
    }
}

class Csc : public Yuv {};

// The offsets in 8.2 from the black level (U8.6), the matrix and the taps
// as stored, to the driver at init and at an update, the flag cleared.
TEST_F(Csc, Converter0InitAndUpdateWriteTheConvertedRecord) {
    yspy::offsets() = {true, 1024 + 8, 1024 + 8}; // 16.125
    KZ_ISP_IQ_CSC0_PARAM_T p = csc0Record();
    ASSERT_EQ(kz_isp_pdb_set_csc0(0, &p), 0u);
    ASSERT_EQ(isp_mod_csc0_init(&arg), 0);
    ASSERT_EQ(yspy::of("csc0_setup").size(), 1u);
    const csc0_config c = yspy::of("csc0_setup")[0].as<csc0_config>();
    // 16.125 x 4 is 64.5, exactly between two codes, so a conversion that truncated would give 64
    // and fail here.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.offset[i], 65) << "round(16.125 x 4)";
    EXPECT_EQ(c.offset[4], 0);
    EXPECT_EQ(c.offset[5], 0);
    // The negative entries appear as 10-bit fields: -74 is 1024 - 74 = 950 = 0x3B6, and -18 is
    // 1006 = 0x3EE.
    const uint16_t m[9] = {66, 129, 25, 0x3DA, 0x3B6, 112, 112, 0x3A2, 0x3EE};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(c.matrix[i], m[i]) << i;
    const uint8_t d[7] = {1, 0x7E, 3, 60, 3, 0x7E, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(c.clip[i], d[i]) << i;
    EXPECT_EQ(c.ctrl, 1);
    Csc0StoredParam *e = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_csc0_inner(0, &e), 0u);
    EXPECT_EQ(e->updated, 0u);
    // Init has already consumed the update flag, so this frame has nothing to write and must still
    // report success.
    EXPECT_EQ(isp_mod_csc0_process(&arg, &result), 0);
    EXPECT_EQ(yspy::of("csc0_setup").size(), 1u) << "no update, no write";
    // Storing the record again raises the flag, and the next process call sends the whole
    // converted record. -3 becomes 1024 - 3 = 0x3FD.
    p.nMatrix[0][0] = -3;
    ASSERT_EQ(kz_isp_pdb_set_csc0(0, &p), 0u);
    EXPECT_EQ(isp_mod_csc0_process(&arg, &result), 0);
    ASSERT_EQ(yspy::of("csc0_setup").size(), 2u);
    EXPECT_EQ(yspy::of("csc0_setup")[1].as<csc0_config>().matrix[0], 0x3FD);
    EXPECT_EQ(e->updated, 0u);
}

// Unlike converter 0, which uses one driver call for both paths, this one programs through
// csc1_setup at init and csc1_update afterwards, so the two are counted separately.
TEST_F(Csc, Converter1InitAndUpdate) {
    KZ_ISP_IQ_CSC1_PARAM_T p{2, 1};
    ASSERT_EQ(kz_isp_pdb_set_csc1(0, &p), 0u);
    ASSERT_EQ(isp_mod_csc1_init(&arg), 0);
    ASSERT_EQ(yspy::of("csc1_setup").size(), 1u);
    EXPECT_EQ(yspy::of("csc1_setup")[0].as<csc1_config>().mode_a, 2);
    EXPECT_EQ(yspy::of("csc1_setup")[0].as<csc1_config>().mode_b, 1);
    EXPECT_EQ(isp_mod_csc1_process(&arg, &result), 0);
    EXPECT_TRUE(yspy::of("csc1_update").empty());
    p = {3, 0};
    ASSERT_EQ(kz_isp_pdb_set_csc1(0, &p), 0u);
    EXPECT_EQ(isp_mod_csc1_process(&arg, &result), 0);
    ASSERT_EQ(yspy::of("csc1_update").size(), 1u);
    EXPECT_EQ(yspy::of("csc1_update")[0].as<csc1_config>().mode_a, 3);
    Csc1StoredParam *e = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_csc1_inner(0, &e), 0u);
    EXPECT_EQ(e->updated, 0u);
    EXPECT_EQ(isp_mod_csc1_deinit(&arg), 0);
    EXPECT_EQ(isp_mod_csc0_deinit(&arg), 0);
}

// The codes of both converters: a missing argument, a pipe without stored
// parameters, a record never stored, a failing driver.
TEST_F(Csc, ConverterRefusals) {
    // Contexts and driver are the same as in the working argument; only the pipe differs, so the
    // refusals below come from the absent store.
    IspModArg none{3, ctx.get(), stat.get(), nullptr, drv}; // pipe 3 has no store
    // A null argument gives each converter's own code, whereas a pipe without a store gives the
    // shared null code.
    EXPECT_EQ(isp_mod_csc0_init(nullptr), 24577);
    EXPECT_EQ(isp_mod_csc0_process(nullptr, nullptr), 24577);
    EXPECT_EQ(isp_mod_csc0_deinit(nullptr), 24577);
    EXPECT_EQ(isp_mod_csc1_init(nullptr), 28673);
    EXPECT_EQ(isp_mod_csc1_process(nullptr, nullptr), 28673);
    EXPECT_EQ(isp_mod_csc1_deinit(nullptr), 28673);
    EXPECT_EQ(isp_mod_csc0_init(&none), kNull);
    EXPECT_EQ(isp_mod_csc0_process(&none, nullptr), kNull);
    EXPECT_EQ(isp_mod_csc1_init(&none), kNull);
    EXPECT_EQ(isp_mod_csc1_process(&none, nullptr), kNull);
    Csc0StoredParam *c0 = nullptr;
    Csc1StoredParam *c1 = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_csc0_inner(0, &c0), 0u);
    ASSERT_EQ(kz_isp_pdb_get_csc1_inner(0, &c1), 0u);
    // The inner getters hand out the live records, so clearing the flag here is seen by the
    // modules. For the same invalid record init answers -1, but process answers the module's
    // argument code.
    c0->valid = c1->valid = 0;
    EXPECT_EQ(isp_mod_csc0_init(&arg), -1);
    EXPECT_EQ(isp_mod_csc1_init(&arg), -1);
    EXPECT_EQ(isp_mod_csc0_process(&arg, nullptr), 24577);
    EXPECT_EQ(isp_mod_csc1_process(&arg, nullptr), 28673);
    EXPECT_TRUE(yspy::of("csc0_setup").empty());
    KZ_ISP_IQ_CSC0_PARAM_T p0 = csc0Record();
    KZ_ISP_IQ_CSC1_PARAM_T p1{1, 1};
    // Storing through the setters makes the records valid again. Otherwise the inits would still
    // stop at -1 and never get as far as the failing driver.
    ASSERT_EQ(kz_isp_pdb_set_csc0(0, &p0), 0u);
    ASSERT_EQ(kz_isp_pdb_set_csc1(0, &p1), 0u);
    yspy::fail() = {"csc0_setup", "csc1_setup", "csc1_update"};
    EXPECT_EQ(isp_mod_csc0_init(&arg), 24579);
    EXPECT_EQ(isp_mod_csc1_init(&arg), 28675);
    // Only converter 1's flag is raised by hand. Converter 0 still has the one from its setter, so
    // its process call also shows that a failed init leaves the update pending. Both process calls
    // get a null result and still reach the driver: the converters do not need the 3A output.
    c1->updated = 1;
    EXPECT_EQ(isp_mod_csc0_process(&arg, nullptr), 24579);
    EXPECT_EQ(isp_mod_csc1_process(&arg, nullptr), 28675);
    EXPECT_EQ(c0->updated, 1u) << "a failed write keeps the update pending";
    EXPECT_EQ(c1->updated, 1u);
}

TEST(GammaMath, ResamplingOfBothLutModesAgainstTheReference) {
    for (const yuvref::GammaCase &c : yuvref::kGamma) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " offset " << c.offset);
        uint16_t out[65] = {};
        // The offset is kept with 6 fraction bits and the function takes plain codes, so 1024 is
        // passed as 16.0.
        __gammma_lut_convert(c.mode, yuvref::kGammaIn, out, static_cast<float>(c.offset) / 64.0f);
        for (int i = 0; i < 65; ++i)
            EXPECT_EQ(out[i], c.out[i]) << "point " << i;
    }
    // Offset 0 reproduces the curve and tops it at 16383.
    EXPECT_EQ(yuvref::kGamma[0].out[64], 16383);
    // This checks the reference table itself; the loop above ties the function to it. The last
    // point is left out because it is the capped one.
    EXPECT_TRUE(std::equal(yuvref::kGamma[0].out, yuvref::kGamma[0].out + 64, yuvref::kGammaIn));
}

TEST(GammaMath, BandBlendInABandInAGapBelowAndAbove) {
    GammaAutoStored a{};
    a.nParamGrpNum = 3;
    for (int j = 0; j < 3; ++j) {
        a.nRefValStart[j] = yuvref::kBandStart[j];
        a.nRefValEnd[j] = yuvref::kBandEnd[j];
        memcpy(a.tGammaLut[j].nGammaLut, yuvref::kBandLut[j], sizeof a.tGammaLut[j].nGammaLut);
    }
    ASSERT_EQ(__gamma_check_para(&a), 0);
    for (const yuvref::BandCase &c : yuvref::kBand) {
        SCOPED_TRACE(c.x);
        uint16_t out[65] = {};
        ASSERT_EQ(__gamma_curve_interpo(&a, c.x, out), 0);
        for (int i = 0; i < 65; ++i)
            EXPECT_EQ(out[i], c.out[i]) << "point " << i;
    }
    // Unordered ranges are refused group by group.
    struct Bad {
        // Each row breaks one rule. In the first, group 0 ends at 300, past group 1's start at
        // 200; in the second, group 1 ends at 450, past 400; in the third, group 0 starts at 150,
        // after its own end at 100.
        uint32_t s[3], e[3];
    } const bad[] = {{{0, 200, 400}, {300, 250, 500}}, {{0, 200, 400}, {100, 450, 500}}, {{150, 200, 400}, {100, 300, 500}}};
    for (const Bad &b : bad) {
        // Only the ranges are replaced. The group count and the curves stay as accepted above, so
        // the refusal can come from nothing else.
        memcpy(a.nRefValStart, b.s, sizeof b.s);
        memcpy(a.nRefValEnd, b.e, sizeof b.e);
        EXPECT_EQ(__gamma_check_para(&a), -1);
    }
    // No groups: nothing to take, nothing written.
    a.nParamGrpNum = 0;
    uint16_t out[65];
    // The fill pattern makes an untouched point read 0xABAB, which tells "not written" from
    // "written as zero".
    memset(out, 0xAB, sizeof out);
    EXPECT_EQ(__gamma_curve_interpo(&a, 150, out), -1);
    EXPECT_EQ(out[0], 0xABAB);
}

// Expected driver LUTs are built with the module's own re-sampling function, which the GammaMath
// tests hold against the reference. The tests here therefore check which curve is chosen, stored
// and sent, not the arithmetic again.
class Gamma : public Yuv {
protected:
    // Reference mode 0 follows the lux and 1 the total gain. The manual LUT is filled as well, so
    // a test can switch auto mode off or drop the groups and still have a known curve to expect.
    KZ_ISP_IQ_GAMMA_PARAM_T autoRecord(uint8_t refMode) {
        KZ_ISP_IQ_GAMMA_PARAM_T p{};
        p.nGammaEn = 1;
        p.nAutoMode = 1;
        p.nRefMode = refMode;
        p.nLutMode = 0;
        memcpy(p.tGammaLut.nGammaLut, yuvref::kGammaIn, sizeof p.tGammaLut.nGammaLut);
        p.tAutoParam.nParamGrpNum = 3;
        for (int j = 0; j < 3; ++j) {
            p.tAutoParam.nRefValStart[j] = yuvref::kBandStart[j];
            p.tAutoParam.nRefValEnd[j] = yuvref::kBandEnd[j];
            memcpy(p.tAutoParam.tGammaLut[j].nGammaLut, yuvref::kBandLut[j], sizeof(yuvref::kBandLut[j]));
        }
        return p;
    }
    // An unknown reference value records a failure but still returns a full 65-point curve, so
    // callers can copy from the pointer without a check.
    const uint16_t *band(uint32_t x) {
        for (const yuvref::BandCase &c : yuvref::kBand)
            if (c.x == x)
                return c.out;
        ADD_FAILURE() << "no reference for " << x;
        return yuvref::kBand[0].out;
    }
    // Uses LUT mode 0, matching autoRecord; a record switched to mode 1 needs another expectation.
    std::vector<uint16_t> resampled(const uint16_t *lut, float off) {
        std::vector<uint16_t> v(65);
        __gammma_lut_convert(0, lut, v.data(), off);
        return v;
    }
    // The LUT of the latest driver write. At least one write must have been recorded, so call it
    // after a successful init.
    std::vector<uint16_t> lastLut() {
        const gamma_config c = yspy::of("kz_gamma_config_setup").back().as<gamma_config>();
        return std::vector<uint16_t>(c.lut, c.lut + 65);
    }
    std::vector<uint16_t> storedLut() {
        GammaStoredParam *g = nullptr;
        EXPECT_EQ(kz_isp_pdb_get_gamma_inner(0, &g), 0u);
        return std::vector<uint16_t>(g->tGammaLut.nGammaLut, g->tGammaLut.nGammaLut + 65);
    }
};

// Init: the manual LUT re-sampled for the black level, the offsets in the
// driver's units, the first-configuration flag, the ITP enable.
TEST_F(Gamma, InitProgramsTheManualLutForTheBlackLevel) {
    yspy::offsets() = {true, 1024, 1024};
    KZ_ISP_IQ_GAMMA_PARAM_T p = autoRecord(0);
    p.nAutoMode = 0;
    p.nLutMode = 1;
    ASSERT_EQ(kz_isp_pdb_set_gamma(0, &p), 0u);
    ASSERT_EQ(isp_mod_gamma_init(&arg), 0);
    const gamma_config c = yspy::of("kz_gamma_config_setup").at(0).as<gamma_config>();
    EXPECT_EQ(c.unused, 1) << "enable";
    EXPECT_EQ(c.seed_enable, 1) << "first configuration";
    EXPECT_EQ(c.flag, 1) << "LUT mode";
    // One black level in three units: 1024 with 6 fraction bits is 16 codes, which is 64 with 2
    // fraction bits and 16.0 in the context.
    EXPECT_EQ(c.value14, 1024);
    EXPECT_EQ(c.value10, 64);
    const yuvref::GammaCase &ref = yuvref::kGamma[4]; // mode 1, offset 1024
    // These guard the fixed index above: if the reference table is reordered, the test stops here
    // instead of comparing with the wrong curve.
    ASSERT_EQ(ref.mode, 1u);
    ASSERT_EQ(ref.offset, 1024);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(c.lut[i], ref.out[i]) << i;
    ASSERT_EQ(yspy::of("isp_itp_gamma_bypass_set").size(), 1u);
    // Despite the call's name, 1 is passed here with gamma enabled.
    EXPECT_EQ(yspy::of("isp_itp_gamma_bypass_set")[0].value, 1u);
    EXPECT_EQ(ctx->tGamma.fOffset[0], 16.0f);
    // Manual mode: each frame programs the stored LUT, first flag 0.
    ASSERT_EQ(isp_mod_gamma_process(&arg, &result), 0);
    EXPECT_EQ(yspy::of("kz_gamma_config_setup").back().as<gamma_config>().seed_enable, 0);
    EXPECT_EQ(lastLut(), std::vector<uint16_t>(ref.out, ref.out + 65));
}

// Auto by lux, then by gain: the curve of the reference, remembered, and
// written over the stored manual LUT; a reference that stays keeps it.
TEST_F(Gamma, AutoFollowsAMovingReferenceAndWritesTheStoredLut) {
    for (uint8_t refMode : {0, 1}) {
        SCOPED_TRACE(refMode ? "total gain" : "lux");
        KZ_ISP_IQ_GAMMA_PARAM_T p = autoRecord(refMode);
        ASSERT_EQ(kz_isp_pdb_set_gamma(0, &p), 0u);
        ASSERT_EQ(isp_mod_gamma_init(&arg), 0);
        // Bound to the field that process reads in this mode, so assigning to it moves the
        // reference for the next frame.
        uint32_t &ref = refMode ? result.tAe.nTotalGain[0] : result.tAe.nLux;
        GammaStoredParam *g = nullptr;
        ASSERT_EQ(kz_isp_pdb_get_gamma_inner(0, &g), 0u);
        // Raised by hand so the first frame must take the record up, whatever reference was
        // remembered before; process has to clear it.
        g->updated = 1;
        const float off = ctx->tGamma.fOffset[0];
        // The second 150 is the frame whose reference stays, and 120 after 250 moves it back down.
        for (uint32_t x : {50u, 150u, 150u, 250u, 120u, 500u}) {
            SCOPED_TRACE(x);
            ref = x;
            ASSERT_EQ(isp_mod_gamma_process(&arg, &result), 0);
            EXPECT_EQ(g->updated, 0u);
            const std::vector<uint16_t> want(band(x), band(x) + 65);
            // The store and the context hold the blended curve before re-sampling, and only the
            // driver gets the re-sampled one. If the re-sampled LUT were stored, a later frame
            // starting from it would apply the black level twice.
            EXPECT_EQ(storedLut(), want);
            EXPECT_EQ(std::vector<uint16_t>(ctx->tGamma.nLut, ctx->tGamma.nLut + 65), want);
            EXPECT_EQ(lastLut(), resampled(band(x), off));
            EXPECT_EQ(refMode ? ctx->tGamma.nLastGain : ctx->tGamma.nLastLux, x);
        }
    }
}

// Auto mode without groups: the manual LUT, nothing read before the table.
TEST_F(Gamma, AutoWithoutGroupsUsesTheManualLut) {
    KZ_ISP_IQ_GAMMA_PARAM_T p = autoRecord(0);
    p.tAutoParam.nParamGrpNum = 0;
    ASSERT_EQ(kz_isp_pdb_set_gamma(0, &p), 0u);
    ASSERT_EQ(isp_mod_gamma_init(&arg), 0);
    GammaStoredParam *g = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_gamma_inner(0, &g), 0u);
    for (uint32_t lux : {500u, 600u}) {
        // The first frame comes with a pending update, the second with none but a moved lux.
        // Either could prompt a new curve, and neither may replace the manual LUT when there are
        // no groups.
        g->updated = lux == 500;
        result.tAe.nLux = lux;
        ASSERT_EQ(isp_mod_gamma_process(&arg, &result), 0);
        EXPECT_EQ(storedLut(), std::vector<uint16_t>(yuvref::kGammaIn, yuvref::kGammaIn + 65));
        EXPECT_EQ(lastLut(), resampled(yuvref::kGammaIn, ctx->tGamma.fOffset[0]));
    }
}

TEST_F(Gamma, Refusals) {
    IspModArg none{3, ctx.get(), stat.get(), nullptr, drv};
    EXPECT_EQ(isp_mod_gamma_init(nullptr), 49153);
    EXPECT_EQ(isp_mod_gamma_process(nullptr, &result), 49153);
    EXPECT_EQ(isp_mod_gamma_deinit(nullptr), 49153);
    EXPECT_EQ(isp_mod_gamma_init(&none), kNull);
    // Gamma takes its reference from the 3A result, so unlike the converters it refuses to run
    // without one.
    EXPECT_EQ(isp_mod_gamma_process(&arg, nullptr), kNull) << "no 3A result";
    IspModArg noStat = arg;
    noStat.pStatCtx = nullptr;
    EXPECT_EQ(isp_mod_gamma_process(&noStat, &result), kNull);
    EXPECT_EQ(isp_mod_gamma_process(&none, &result), kNull);
    KZ_ISP_IQ_GAMMA_PARAM_T p = autoRecord(0);
    ASSERT_EQ(kz_isp_pdb_set_gamma(0, &p), 0u);
    GammaStoredParam *g = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_gamma_inner(0, &g), 0u);
    g->valid = 0;
    EXPECT_EQ(isp_mod_gamma_init(&arg), -1);
    // The same invalid record gives -1 at init but the module's argument code at process.
    EXPECT_EQ(isp_mod_gamma_process(&arg, &result), 49153);
    g->valid = 1;
    // Written straight into the live record, past the setter. Init still succeeds with the
    // overlapping ranges; it is the frame path that refuses them.
    g->tAutoParam.nRefValEnd[0] = 300; // past the next group's start
    g->updated = 1;
    EXPECT_EQ(isp_mod_gamma_init(&arg), 0);
    // Raised again so that process looks at the table afresh, whatever init did with the flag.
    g->updated = 1;
    EXPECT_EQ(isp_mod_gamma_process(&arg, &result), -1);
    yspy::fail() = {"kz_gamma_config_setup"};
    // A driver failure is a plain -1 here, not a code of the module's own as in the converters.
    EXPECT_EQ(isp_mod_gamma_init(&arg), -1);
    EXPECT_EQ(isp_mod_gamma_deinit(&arg), 0);
}

// The back end's gamma stage (65 knots 256 apart over 14 bits, linear
// between them) maps the scene's grey patches through the LUT the module
// programmed; the default BT.601 conversion follows.
TEST_F(Gamma, TheBackEndMapsTheGreyPatchesThroughTheProgrammedLut) {
    backEnd();
    // With no black level the re-sampling leaves the curve as it is, and the model below needs no
    // offset term.
    yspy::offsets() = {true, 0, 0};
    KZ_ISP_IQ_GAMMA_PARAM_T p = autoRecord(0);
    p.nAutoMode = 0;
    // A steep curve that lifts the dark patches well above the linear path.
    for (int i = 0; i < 65; ++i)
        p.tGammaLut.nGammaLut[i] = static_cast<uint16_t>(std::min(16383, int(16383.0 * std::sqrt(i / 64.0) + 0.5)));
    ASSERT_EQ(kz_isp_pdb_set_gamma(0, &p), 0u);
    // Init has to come before the frame, since the frame is rendered with the LUT programmed by
    // then.
    ASSERT_EQ(isp_mod_gamma_init(&arg), 0);
    start();
    sensorFrame();
    const std::vector<uint16_t> px = raw;
    const std::vector<uint8_t> out = yuv();
    ASSERT_EQ(out.size(), size_t(isptest::kAlgW * isptest::kAlgH * 3 / 2));
    const std::vector<uint16_t> lut = lastLut();
    // Models the stage for one 14-bit value. Division truncates toward zero, so the 128 takes the
    // sign of the slope to round to nearest both ways. For v = 4224, i is 16 and f is 128; between
    // knots 8192 and 8444, d is 252 x 128 = 32256, and the result is 8192 + 126 = 8318.
    auto gam = [&](uint32_t v) {
        const uint32_t i = v / 256, f = v % 256;
        const int a = lut[i], b = lut[std::min(i + 1, 64u)];
        const int d = (b - a) * int(f);
        return uint32_t(a + (d + (b >= a ? 128 : -128)) / 256);
    };
    const uint32_t W = isptest::kAlgW;
    uint32_t checked = 0, lifted = 0;
    // The patches are read from the third quarter of the rows. Steps of two keep x and y on the
    // red sample of each 2 x 2 cell, with green to its right and below it and blue on the
    // diagonal.
    for (uint32_t y = isptest::kAlgH / 2; y < isptest::kAlgH * 3 / 4; y += 2)
        for (uint32_t x = 0; x < W; x += 2) {
            // The shift by 4 brings a raw sample to the LUT's 14 bits. The two greens are
            // averaged, rounding up, before the curve is applied, because the curve is not linear
            // and the order changes the result.
            const uint32_t r = gam(uint32_t(px[y * W + x]) << 4);
            const uint32_t g = gam(((uint32_t(px[y * W + x + 1]) << 4) + (uint32_t(px[(y + 1) * W + x]) << 4) + 1) / 2);
            const uint32_t b = gam(uint32_t(px[(y + 1) * W + x + 1]) << 4);
            // Rounds 14 bits to 8. The cap is needed at the top: (16383 + 32) >> 6 is 256.
            const int r8 = int(std::min(255u, (r + 32) >> 6)), g8 = int(std::min(255u, (g + 32) >> 6)),
                      b8 = int(std::min(255u, (b + 32) >> 6));
            // The weights sum to 220, so full white gives (220 x 255 + 128) >> 8 = 219, plus 16 =
            // 235.
            const int Y = std::min(255, ((66 * r8 + 129 * g8 + 25 * b8 + 128) >> 8) + 16);
            ASSERT_EQ(out[y * W + x], Y) << "pixel " << x << ", " << y;
            // The luma the cell would have without the curve. One green sample stands for all
            // three colours, which works because the patches are grey.
            const int linear = ((66 + 129 + 25) * int(std::min(255u, ((uint32_t(px[y * W + x + 1]) << 4) + 32) >> 6)) + 128) / 256 + 16;
            lifted += Y > linear + 8;
            ++checked;
        }
    // Without this, an empty loop would pass with nothing compared.
    EXPECT_GT(checked, 0u);
    EXPECT_GT(lifted, checked / 2) << "the curve shows in the patches";
}

} // namespace
} // namespace yuvtest
