// HAAR parameters from the WNR record: WNR off, the manual modes, the auto
// sub-group choice, the interpolation between two tables, and nothing
// touched for an unchanged ISO value.
#include <cmath>
#include <memory>

#include "ai_isp_test_util.h"

using ait::AiIspTest;

namespace {

using Haar = AiIspTest;

// The task refers to the record and the frames, so all three are held in one object and stay valid
// together. The zeroed record has WNR on, in manual mode.
struct Wnr {
    Wnr() : w(new NpuWnrParam)
    {
        std::memset(w.get(), 0, sizeof *w);
        w->wnr.nWnrEn = 1;
        t = ait::hdrTask(f, nullptr, w.get());
    }
    std::unique_ptr<NpuWnrParam> w;
    ait::Frames f;
    IspNpuHdrnrTask t;
};

// Fills a table from a seed so that tables with different seeds differ in each scalar. The ratios
// are multiples of 256 and convert to whole numbers: seed 1 gives 2, 3, 4 and 5.
void table(KZ_ISP_IQ_WNR_SUB_GRP_T &s, uint32_t seed)
{
    for (int i = 0; i < 4; ++i)
        s.nRatio[i] = static_cast<uint16_t>(256 * (seed + i + 1));
    s.nShrinkageStrength = static_cast<uint16_t>(64 * seed + 3);
    s.nBlendStrength = static_cast<uint16_t>(32 * seed + 5);
    s.nDeghostStrength = static_cast<uint16_t>(16 * seed + 7);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            // The remainder keeps weights in 0 to 128, so they convert to 0.0 to 1.0. For seed 2,
            // element [1][1] is 74 + 16 + 1 = 91.
            s.nShrinkageWeight[r][c] = static_cast<uint8_t>((seed * 37 + r * 16 + c) % 129);
            s.nBlendWeight[r][c] = static_cast<uint8_t>((seed * 53 + r * 7 + c * 3) % 129);
        }
    // The largest seed used, 5, ends at 5000 + 127 * 11 = 6397, well within 16 bits.
    for (int i = 0; i < 128; ++i)
        s.nStrengthLut[i] = static_cast<uint16_t>(seed * 1000 + i * 11);
}

// The record a table converts to in mode 3 (every part kept).
void expectTable(const KZ_AI_KIT_HAAR_Params &h, const KZ_ISP_IQ_WNR_SUB_GRP_T &s, int mode = 3)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(h.band_weight[i], s.nRatio[i] / 256.0f);
    EXPECT_FLOAT_EQ(h.shrinkage_scale, s.nShrinkageStrength / 256.0f);
    EXPECT_FLOAT_EQ(h.strength_scale, s.nBlendStrength / 256.0f);
    EXPECT_FLOAT_EQ(h.blend_scale, s.nDeghostStrength / 256.0f);
    for (int k = 0; k < 256; ++k) {
        // Ratios, strengths and the lookup table are in units of 1/256, weights in units of 1/128,
        // and the flat index runs row by row. Mode 2 zeroes the shrinkage weights; mode 1 zeroes
        // the blend weights and the lookup table.
        ASSERT_FLOAT_EQ(h.shrinkage_weight[k], mode == 2 ? 0.0f : s.nShrinkageWeight[k / 16][k % 16] / 128.0f) << k;
        ASSERT_FLOAT_EQ(h.blend_weight[k], mode == 1 ? 0.0f : s.nBlendWeight[k / 16][k % 16] / 128.0f) << k;
    }
    for (int i = 0; i < 128; ++i) {
        ASSERT_FLOAT_EQ(h.strength_lut[i], mode == 1 ? 0.0f : s.nStrengthLut[i] / 256.0f) << i;
    }
}

TEST_F(Haar, WnrOffClearsTheRecord)
{
    Wnr x;
    x.w->wnr.nWnrEn = 0;
    x.w->changed = 1;
    std::unique_ptr<KZ_AI_KIT_HAAR_Params> h(new KZ_AI_KIT_HAAR_Params);
    // A non-zero fill, so any byte the loader leaves unwritten fails the comparison with the zero
    // record.
    std::memset(h.get(), 0x5A, sizeof *h);
    EXPECT_EQ(load_haar_params(h.get(), 0, &x.t), 0);
    EXPECT_EQ(h->mode, 3);
    KZ_AI_KIT_HAAR_Params zero;
    std::memset(&zero, 0, sizeof zero);
    zero.mode = 3;
    EXPECT_EQ(std::memcmp(h.get(), &zero, sizeof zero), 0);
    // With WNR off the change flag is not consumed, so the change is still pending for a later
    // call.
    EXPECT_EQ(x.w->changed, 1u);
}

TEST_F(Haar, ManualModes)
{
    struct Case {
        uint8_t mode;
        uint16_t hcg;
    } cases[] = {{1, 0}, {2, 1}, {3, 0}};
    // Each manual mode runs once, with the HCG table chosen for mode 2 and the LCG table for the
    // others.
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Wnr x;
        x.w->changed = 1;
        x.w->hcg = c.hcg;
        x.w->again = 12;
        x.w->wnr.tManualParam.nWnrMode = c.mode;
        table(x.w->wnr.tManualParam.tSubGrp, 2);
        for (int i = 0; i < 4; ++i) {
            // The coefficients are signed fractions of 2^31: 0x40000000 is 0.5 and 0x08000000 is
            // 0.0625. The two tables differ in each coefficient checked, except B at index 0, so
            // reading the wrong one shows.
            x.w->wnr.tHcgTable.nShotNoiseCoeffsA[i] = 0x40000000;  // 0.5
            x.w->wnr.tLcgTable.nShotNoiseCoeffsA[i] = -0x40000000; // -0.5
            x.w->wnr.tHcgTable.nReadNoiseCoeffsC[i] = 0x20000000;  // 0.25
            x.w->wnr.tLcgTable.nReadNoiseCoeffsC[i] = 0x10000000;  // 0.125
            x.w->wnr.tLcgTable.nShotNoiseCoeffsB[i] = 0x08000000 * i;
        }
        // Of the two offsets set for pipe 2, the 300 is the one used: the record is expected to
        // hold four times it, 1200.
        kitd::setOffsets(2, 10, 300);
        std::unique_ptr<KZ_AI_KIT_HAAR_Params> h(new KZ_AI_KIT_HAAR_Params);
        std::memset(h.get(), 0, sizeof *h);
        // Starts at 1 to show that the loader clears it.
        h->interpolate = 1;
        ASSERT_EQ(load_haar_params(h.get(), 2, &x.t), 0);
        EXPECT_EQ(h->mode, 3);
        EXPECT_EQ(h->interpolate, 0);
        EXPECT_EQ(x.w->changed, 0u);
        EXPECT_FLOAT_EQ(h->gain, 12.0f);
        EXPECT_FLOAT_EQ(h->offset, 1200.0f);
        for (int i = 0; i < 4; ++i) {
            // The linear coefficients are stored in pairs, A at 2 * i and B at 2 * i + 1, and the
            // quadratic ones in threes with C last.
            EXPECT_FLOAT_EQ(h->lin_coeff[2 * i], c.hcg ? 0.5f : -0.5f);
            EXPECT_FLOAT_EQ(h->lin_coeff[2 * i + 1], c.hcg ? 0.0f : 0.0625f * i);
            EXPECT_FLOAT_EQ(h->quad_coeff[3 * i + 2], c.hcg ? 0.25f : 0.125f);
        }
        const KZ_ISP_IQ_WNR_SUB_GRP_T &s = x.w->wnr.tManualParam.tSubGrp;
        EXPECT_FLOAT_EQ(h->band_weight[1], s.nRatio[1] / 256.0f);
        // Index 17 is row 1, column 1. For seed 2 the blend weight there is 106 + 7 + 3 = 116, or
        // 0.90625 after division by 128.
        EXPECT_FLOAT_EQ(h->blend_weight[17], c.mode == 1 ? 0.0f : s.nBlendWeight[1][1] / 128.0f);
        EXPECT_FLOAT_EQ(h->shrinkage_weight[17], c.mode == 2 ? 0.0f : s.nShrinkageWeight[1][1] / 128.0f);
        EXPECT_FLOAT_EQ(h->strength_lut[5], c.mode == 1 ? 0.0f : s.nStrengthLut[5] / 256.0f);
        EXPECT_TRUE(kitd::logged("offset_out:300, haar_params->offset:1200.000000"));
    }
}

TEST_F(Haar, AutoSubGroupChoice)
{
    Wnr x;
    KZ_ISP_IQ_WNR_AUTO_T &a = x.w->wnr.tAutoParam;
    x.w->wnr.nAutoMode = 1;
    a.nGrpNum = 3;
    // Each group starts with its table count and its mode, and its thresholds cover a range open
    // below and closed above: (100, 200] here and (300, 1600] for group 2.
    a.tGrp[0] = {2, 3, {}, {100, 200}, {}, {}};
    a.tGrp[1] = {0, 1, {}, {}, {}, {}}; // no thresholds: passed over
    a.tGrp[2] = {2, 2, {}, {300, 1600}, {}, {}};
    table(a.tGrp[0].tSubGrp[0], 1);
    table(a.tGrp[0].tSubGrp[1], 2);
    table(a.tGrp[2].tSubGrp[0], 3);
    table(a.tGrp[2].tSubGrp[1], 4);
    struct Case {
        uint32_t iso;
        const KZ_ISP_IQ_WNR_SUB_GRP_T *want; // null: interpolated
        int mode;
        bool byDefault;
    } cases[] = {
        {2000, &a.tGrp[0].tSubGrp[1], 3, true},  // in no group: group 0, its last table
        {1600, &a.tGrp[2].tSubGrp[1], 2, false}, // the last threshold is inside
        {300, &a.tGrp[0].tSubGrp[1], 3, true},   // the first threshold is not
        {150, nullptr, 3, false},                // between group 0's thresholds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iso);
        // Lines logged by an earlier case would otherwise satisfy the checks below.
        kitd::lines().clear();
        x.w->iso = c.iso;
        x.w->changed = 1;
        std::unique_ptr<KZ_AI_KIT_HAAR_Params> h(new KZ_AI_KIT_HAAR_Params);
        std::memset(h.get(), 0, sizeof *h);
        ASSERT_EQ(load_haar_params(h.get(), 1, &x.t), 0);
        // The loader stores the ISO value per pipe; a later call compares against it to detect a
        // change.
        EXPECT_EQ(*kz_isp_wnr_getCtxHandle(1), c.iso);
        EXPECT_EQ(kitd::logged("use default group 0"), c.byDefault);
        // The group's mode shows only in the log, while the record's own mode stays 3 whatever was
        // chosen.
        EXPECT_TRUE(kitd::logged("haar_params->mode:" + std::to_string(c.mode))) << kitd::dump();
        EXPECT_EQ(h->mode, 3);
        if (c.want) {
            expectTable(*h, *c.want, c.mode);
        } else { // half of table 0 and half of table 1
            // ISO 150 lies halfway between 100 and 200, so ratios 512 and 768 mix to 640, which is
            // 2.5.
            EXPECT_FLOAT_EQ(h->band_weight[0], (0.5f * 512 + 0.5f * 768) / 256.0f);
        }
    }
}

TEST_F(Haar, InterpolationBetweenTwoTables)
{
    Wnr x;
    KZ_ISP_IQ_WNR_GRP_T &g = x.w->wnr.tAutoParam.tGrp[0];
    x.w->wnr.nAutoMode = 1;
    x.w->wnr.tAutoParam.nGrpNum = 1;
    g.nSubGrpNum = 3;
    g.nWnrMode = 3;
    g.nIsoThresholdValue[0] = 100;
    g.nIsoThresholdValue[1] = 400;
    g.nIsoThresholdValue[2] = 1600;
    for (int k = 0; k < 3; ++k)
        table(g.tSubGrp[k], static_cast<uint32_t>(k + 1));
    // Round values for the ISO 1000 case: its weights are 600 / 1200 = 0.5 each, so 256 and 512
    // give 384, which converts to 1.5.
    g.tSubGrp[1].nRatio[0] = 256;
    g.tSubGrp[2].nRatio[0] = 512;
    struct Case {
        uint32_t iso;
        int lo; // tables interpolated (lo, lo + 1); -1: one table converted
        // Below the first threshold the first table is used as it is, and from the last threshold
        // up the last one; only values strictly between two thresholds are mixed.
        int only;
    } cases[] = {{1000, 1, -1}, {700, 1, -1}, {250, 0, -1}, {50, -1, 0}, {1600, -1, 2}, {9000, -1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iso);
        x.w->iso = c.iso;
        x.w->changed = 1;
        std::unique_ptr<KZ_AI_KIT_HAAR_Params> h(new KZ_AI_KIT_HAAR_Params);
        std::memset(h.get(), 0, sizeof *h);
        ASSERT_EQ(load_haar_params(h.get(), 3, &x.t), 0);
        if (c.only >= 0) {
            expectTable(*h, g.tSubGrp[c.only]);
            continue;
        }
        // The reference: each element rounded from the weighted sum.
        double lo = g.nIsoThresholdValue[c.lo], up = g.nIsoThresholdValue[c.lo + 1];
        double wa = (up - c.iso) / (up - lo), wb = (c.iso - lo) / (up - lo);
        const KZ_ISP_IQ_WNR_SUB_GRP_T &A = g.tSubGrp[c.lo], &B = g.tSubGrp[c.lo + 1];
        // Rounding to an integer comes before the division by 256 or 128. At ISO 250 the first
        // shrinkage weights, 37 and 74, mix to 55.5, which becomes 56 and then 0.4375.
        auto mix = [&](double a, double b) { return std::floor(wa * a + wb * b + 0.5); };
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(h->band_weight[i], static_cast<float>(mix(A.nRatio[i], B.nRatio[i]) / 256.0));
        EXPECT_FLOAT_EQ(h->strength_scale, static_cast<float>(mix(A.nBlendStrength, B.nBlendStrength) / 256.0));
        for (int k = 0; k < 256; ++k) {
            int r = k / 16, q = k % 16;
            ASSERT_FLOAT_EQ(h->shrinkage_weight[k],
                            static_cast<float>(mix(A.nShrinkageWeight[r][q], B.nShrinkageWeight[r][q]) / 128.0));
            ASSERT_FLOAT_EQ(h->blend_weight[k],
                            static_cast<float>(mix(A.nBlendWeight[r][q], B.nBlendWeight[r][q]) / 128.0));
        }
        for (int i = 0; i < 128; ++i) {
            ASSERT_FLOAT_EQ(h->strength_lut[i], static_cast<float>(mix(A.nStrengthLut[i], B.nStrengthLut[i]) / 256.0));
        }
        if (c.iso == 1000) {
            EXPECT_FLOAT_EQ(h->band_weight[0], 1.5f);
        }
    }
    // Out of its range the interpolation writes nothing.
    KZ_ISP_IQ_WNR_SUB_GRP_T out;
    std::memset(&out, 0x33, sizeof out);
    // The call returns 0 although nothing is interpolated, so only the 0x33 fill shows whether out
    // was written.
    EXPECT_EQ(__interpo_param(100, 400, 400, &g.tSubGrp[0], &g.tSubGrp[1], &out), 0);
    // With all three values equal there is no span to divide by.
    EXPECT_EQ(__interpo_param(100, 100, 100, &g.tSubGrp[0], &g.tSubGrp[1], &out), 0);
    EXPECT_EQ(out.nRatio[0], 0x3333);
}

TEST_F(Haar, UnchangedIsoTouchesNothing)
{
    Wnr x;
    KZ_ISP_IQ_WNR_GRP_T &g = x.w->wnr.tAutoParam.tGrp[0];
    x.w->wnr.nAutoMode = 1;
    x.w->wnr.tAutoParam.nGrpNum = 1;
    g.nSubGrpNum = 1;
    g.nWnrMode = 3;
    g.nIsoThresholdValue[0] = 100;
    table(g.tSubGrp[0], 1);
    // The pipe's stored ISO starts at zero, so 800 counts as new and the table is converted even
    // though changed is 0.
    x.w->iso = 800;
    x.w->changed = 0;
    x.w->again = 4;
    std::unique_ptr<KZ_AI_KIT_HAAR_Params> h(new KZ_AI_KIT_HAAR_Params);
    std::memset(h.get(), 0, sizeof *h);
    ASSERT_EQ(load_haar_params(h.get(), 4, &x.t), 0);
    expectTable(*h, g.tSubGrp[0]);
    // The same ISO again: the tables are not read (a changed table stays
    // unseen), only the gain is taken.
    table(g.tSubGrp[0], 5);
    x.w->again = 9;
    std::unique_ptr<KZ_AI_KIT_HAAR_Params> before(new KZ_AI_KIT_HAAR_Params);
    std::memcpy(before.get(), h.get(), sizeof *h);
    ASSERT_EQ(load_haar_params(h.get(), 4, &x.t), 0);
    EXPECT_FLOAT_EQ(h->gain, 9.0f);
    // The gain is the one field allowed to differ, so it is patched in the copy and the rest is
    // compared byte for byte.
    before->gain = 9.0f;
    EXPECT_EQ(std::memcmp(before.get(), h.get(), sizeof *h), 0);
}

} // namespace
