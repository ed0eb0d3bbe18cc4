// The interim exposure and white balance write neutral results: unit gains
// and ratios, 100 lux and 10 ms for the first frame; unit white-balance
// gains at 5,000 K with the saturation whole. Runs before init write
// nothing and fail.
#include <gtest/gtest.h>

#include <cstring>

#include "kz_3a.h"

namespace {

TEST(Interim3a, NeutralExposureAndWhiteBalance) {
    AeAlgResult ae;
    memset(&ae, 0xEE, sizeof ae);
    EXPECT_EQ(KZ_ISP_ALG_AeRun(2, nullptr, &ae), -1) << "before init";
    EXPECT_EQ(ae.nIspGain, 0xEEEEEEEEu);
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step ? "run" : "init");
        memset(&ae, 0xEE, sizeof ae);
        ASSERT_EQ(step ? KZ_ISP_ALG_AeRun(2, nullptr, &ae) : KZ_ISP_ALG_AeInit(2, nullptr, &ae), 0);
        EXPECT_EQ(ae.nIntTime[0], 10000u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ae.nAgain[i], 1024u);
            EXPECT_EQ(ae.nDgain[i], 1024u);
            EXPECT_EQ(ae.nTotalGain[i], 1024u);
        }
        EXPECT_EQ(ae.nIspGain, 1024u);
        EXPECT_EQ(ae.nHcgRatio, 1024u);
        for (uint32_t r : ae.nHdrRatio)
            EXPECT_EQ(r, 1024u);
        EXPECT_EQ(ae.nLux, 100u * 1024u);
    }
    EXPECT_EQ(KZ_ISP_ALG_AeDeInit(2), 0);

    AwbAlgResult awb;
    memset(&awb, 0xEE, sizeof awb);
    EXPECT_EQ(KZ_ISP_ALG_AwbRun(2, nullptr, &awb), -1) << "before init";
    ASSERT_EQ(KZ_ISP_ALG_AwbInit(2, nullptr, nullptr), 0);
    ASSERT_EQ(KZ_ISP_ALG_AwbRun(2, nullptr, &awb), 0);
    EXPECT_EQ(awb.nRGain, 256u);
    EXPECT_EQ(awb.nGrGain, 256u);
    EXPECT_EQ(awb.nGbGain, 256u);
    EXPECT_EQ(awb.nBGain, 256u);
    EXPECT_EQ(awb.nColorTemp, 5000u);
    EXPECT_EQ(awb.nSatDiscount, 100u);
    EXPECT_EQ(KZ_ISP_ALG_AwbDeInit(2), 0);
}

} // namespace
