// Closed loops on the simulated sensor and back end, the proof that the 3A
// libraries can rely on the binding: a proportional AE library brings a
// scene far too dark and one far too bright to its target within a bound
// set by the sensor's delay, and a grey-world AWB library makes the grey
// patches of the back end's output neutral under warm and cool light.
#include <stdio.h>

#include <cmath>

#include "alg_fixture.h"
#include "alg_libs.h"

namespace isptest {
namespace {

class Loop : public AlgPipe {
protected:
    void SetUp() override {
        AlgPipe::SetUp();
        lib() = LibState{};
        // The sensor's black level (64 of 10 bits) is the black offset.
        ASSERT_EQ(kz_isp_pdb_set_ife_offset(0, 64 << 4), 0u);
        storeGains();
        modules();
    }
};

TEST_F(Loop, AeBringsDarkAndBrightScenesToTheTarget) {
    const uint32_t delay = 2;
    // Each update waits delay + 1 frames for its effect and moves the
    // exposure by a factor of at most 16, and a saturated frame
    // understates how bright the scene is: within 6 updates from a scene
    // a few thousand times off.
    const uint32_t bound = 6 * (delay + 1);
    kz_isp_sim_sensor_delay(0, delay);
    ASSERT_EQ(kz_isp_alg_ae_regLib(0, mod, &kAeLib), 0);
    ASSERT_EQ(modInit(), 0u);
    start();
    struct Scene {
        const char *name;
        uint32_t lux;
    } scenes[] = {{"dark", 2}, {"bright", 6000}};
    for (const Scene &sc : scenes) {
        SCOPED_TRACE(sc.name);
        LibState &s = lib();
        s.loop = true;
        s.delay = delay;
        s.target = 40.0;
        s.means.clear();
        s.lastWrite = -100;
        kz_isp_sim_sensor_set(0, sc.lux, SNS_SIM_DEF_CCT, 0);
        int converged = -1;
        for (uint32_t f = 0; f < bound + 4; ++f) {
            step();
            const double m = s.means.empty() ? 0 : s.means.back();
            const bool near = std::fabs(m - s.target) <= 0.1 * s.target;
            if (near && converged < 0)
                converged = int(f);
            if (converged >= 0) {
                EXPECT_TRUE(near) << "frame " << f << " left the target: " << m;
            }
        }
        ASSERT_FALSE(s.means.empty());
        const double first = s.means.front();
        EXPECT_TRUE(first < s.target / 4 || first > s.target * 2) << "the scene starts far off: " << first;
        ASSERT_GE(converged, 0) << "never reached the target";
        EXPECT_LE(uint32_t(converged), bound);
        printf("AE loop, %s scene (lux %u): mean %.2f at frame 0, within 10%% of %.1f from frame %d (bound %u), "
               "%.2f at the end; exposure %u lines x gain %.2f\n",
               sc.name, sc.lux, first, s.target, converged, bound, s.means.back(), s.lines, s.again / 16.0);
    }
}

// The mean U and V of grey patch p (of six) at mid height of the patch row.
void patchUv(const std::vector<uint8_t> &nv12, int p, double &u, double &v) {
    const uint32_t pw = kAlgW / 6, y0 = kAlgH / 2 + 4, y1 = 3 * kAlgH / 4 - 4;
    double su = 0, sv = 0, n = 0;
    for (uint32_t y = y0; y < y1; y += 2)
        for (uint32_t x = pw * p + 4; x < pw * (p + 1) - 4; x += 2) {
            const uint8_t *uv = nv12.data() + kAlgW * kAlgH + (y / 2) * kAlgW + (x & ~1u);
            su += uv[0];
            sv += uv[1];
            n++;
        }
    u = su / n;
    v = sv / n;
}

TEST_F(Loop, GreyWorldAwbMakesTheGreyPatchesNeutral) {
    backEnd();
    // The AWB statistics look at the grey chart (the patch row, 32 x 8
    // cells of 6 x 3), as a calibration does.
    AwbStatStoredParam *awb = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_awb_stat_inner(0, &awb), 0u);
    awb->nAwbStatGridRoiOffsetH = 0;
    awb->nAwbStatGridRoiOffsetV = kAlgH / 2;
    awb->nAwbStatGridRoiRegionNumH = 32;
    awb->nAwbStatGridRoiRegionW = kAlgW / 32;
    awb->nAwbStatGridRoiRegionNumV = 8;
    awb->nAwbStatGridRoiRegionH = kAlgH / 4 / 8;
    ASSERT_EQ(isp_alg_awb_regLib(0, mod, &kAwbLib), 0);
    lib().greyWorld = true;
    result.tAe.nIspGain = 1024; // no AE library: a unit digital gain
    ASSERT_EQ(modInit(), 0u);
    start();
    kz_isp_sim_sensor_set(0, 100, SNS_SIM_DEF_CCT, 0);
    step();
    yuv();
    for (uint32_t cct : {3000u, 6500u}) {
        SCOPED_TRACE(cct);
        kz_isp_sim_sensor_set(0, 100, cct, 0);
        // The light changes: a frame with the gains of the last light, then
        // frames with the loop closed.
        auto offNeutral = [](const std::vector<uint8_t> &out) {
            double w = 0;
            for (int p = 1; p <= 4; ++p) {
                double u, v;
                patchUv(out, p, u, v);
                w = std::max(w, std::max(std::fabs(u - 128), std::fabs(v - 128)));
            }
            return w;
        };
        sensorFrame();
        isp_fw_alg_3a_run(0, stat.get());
        const double worst0 = offNeutral(yuv());
        double worst = 0;
        for (int f = 0; f < 3; ++f) {
            step();
            const std::vector<uint8_t> out = yuv();
            ASSERT_EQ(out.size(), size_t(kAlgW * kAlgH * 3 / 2));
            worst = offNeutral(out);
        }
        EXPECT_GT(worst0, 6.0) << "the new light shows before the loop follows it";
        EXPECT_LE(worst, 2.0) << "grey patches off neutral after the loop";
        printf("AWB loop, %u K: gains R %u B %u (x256); grey patches off neutral by %.2f before, %.2f after\n", cct,
               result.tAwb.nRGain, result.tAwb.nBGain, worst0, worst);
    }
    // The gains follow the light: warm light lowers the red gain below the
    // blue one, cool light the other way round (checked on the last).
    EXPECT_GT(result.tAwb.nRGain, result.tAwb.nBGain) << "6,500 K: more red gain than blue";
}

} // namespace
} // namespace isptest
