// Closed loops through the sensor object: the proportional AE library of
// the module tests, with its exposure and gain written through the sensor
// library's shutter and gain slots into the register sync record, brings a
// dark and a bright scene to its target; the grey-world AWB library
// neutralises grey under two illuminants; a stream switched off and on in
// the middle resumes the frames.
#include <cmath>

#include "../alg/alg_libs.h"
#include "kz_isp_pdb.h"
#include "vin_fixture.h"

namespace vintest {
namespace {

using isptest::gridMean;
using isptest::lib;
using isptest::LibState;

// The sensor library's exposure slots: each write queued for the register
// sync with the library's frame delay of 1.
uint64_t snsShutter(uint8_t, SnsShutterRecord *r) {
    g_sns.pending.push_back({SNS_SIM_REG_INTEG, r->nIntTime[0], 1, 0});
    return 0; // the status in the low word
}
int32_t snsAgain(uint8_t, SnsGainRecord *g) {
    g_sns.pending.push_back({SNS_SIM_REG_AGAIN, static_cast<uint32_t>(g->fGain[0] * 16.0f + 0.5f), 1, 0});
    return 0;
}

KZ_SNS_OBJ_T g_loopObj;

// The module tests' AE step, writing through the slots above.
int32_t aeRun(uint32_t, void *input, void *result) {
    LibState &s = lib();
    const AeAlgInput *in = static_cast<const AeAlgInput *>(input);
    AeAlgResult *r = static_cast<AeAlgResult *>(result);
    s.runs++;
    r->nIspGain = 1024;
    const double mean = gridMean(in->tGrid[0]);
    s.means.push_back(mean);
    if (int64_t(in->nSeqNum) < s.lastWrite + int64_t(s.delay) + 1 || mean <= 0)
        return 0;
    if (mean > s.target * 0.95 && mean < s.target * 1.05)
        return 0;
    double factor = s.target / mean;
    factor = factor > 16 ? 16 : factor < 1.0 / 16 ? 1.0 / 16 : factor;
    const double e = double(s.lines) * s.again * factor;
    const uint32_t lines = uint32_t(e / 16 > 1000 ? 1000 : e / 16 < 1 ? 1 : e / 16);
    uint32_t again = uint32_t(e / lines + 0.5);
    again = again < 16 ? 16 : again > 0xFFFF ? 0xFFFF : again;
    s.lines = lines;
    s.again = again;
    SnsShutterRecord sh{};
    sh.nIntTime[0] = lines;
    SnsGainRecord g{};
    g.fGain[0] = again / 16.0f;
    g_loopObj.pfn_sensor_set_shutter(0, &sh);
    g_loopObj.pfn_sensor_set_again(0, &g);
    s.lastWrite = int64_t(in->nSeqNum);
    r->nIntTime[0] = lines;
    r->nAgain[0] = again * 64;
    return 0;
}

class VinLoop : public Vin {
protected:
    void SetUp() override {
        Vin::SetUp();
        lib() = LibState{};
        g_sns.black = 64 << 4;
        obj.pfn_sensor_set_shutter = snsShutter;
        obj.pfn_sensor_set_again = snsAgain;
        g_loopObj = obj;
        kz_isp_sim_sensor_delay(0, 0);
        kz_isp_sim_itp_sync(1);
    }
    // One frame: the sensor's frame, the frame step, the frame start, the
    // YUV frame of channel 0 (its bytes when asked).
    void frame(std::vector<uint8_t> *nv12 = nullptr) {
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(KZ_ISP_Run(0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
        KZ_VIDEO_FRAME_T f{};
        ASSERT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, 1000), 0);
        if (nv12) {
            const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
            nv12->assign(y, y + f.u32PicStride[0] * kH * 3 / 2);
        }
        for (uint8_t c = 1; c < 3; ++c) {
            KZ_VIDEO_FRAME_T o{};
            if (KZ_VIN_GetYuvFrame(0, c, &o, 0) == 0)
                KZ_VIN_ReleaseYuvFrame(0, c, &o);
        }
        ASSERT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
    }
    void upWith(const KZ_ISP_ALG_LIB_FUNCS_T &ae, const KZ_ISP_ALG_LIB_FUNCS_T *awb) {
        ASSERT_EQ(up(4), 0);
        ASSERT_EQ(KZ_ISP_RegisterAeLibCallback(0, &ae), 0);
        if (awb) {
            ASSERT_EQ(KZ_ISP_RegisterAwbLibCallback(0, awb), 0);
            // The AWB statistics look at the grey chart (the patch row).
            AwbStatStoredParam *st = nullptr;
            ASSERT_EQ(kz_isp_pdb_get_awb_stat_inner(0, &st), 0u);
            st->nAwbStatGridRoiOffsetH = 0;
            st->nAwbStatGridRoiOffsetV = kH / 2;
            st->nAwbStatGridRoiRegionNumH = 32;
            st->nAwbStatGridRoiRegionW = kW / 32;
            st->nAwbStatGridRoiRegionNumV = 8;
            st->nAwbStatGridRoiRegionH = kH / 4 / 8;
        }
        KZ_ISP_IQ_WB_GAIN_PARAM_T wb{256, 256, 256, 256};
        ASSERT_EQ(kz_isp_pdb_set_wb_gain(0, &wb), 0u);
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        ASSERT_EQ(KZ_VIN_EnableDev(0), 0);
        ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
        // No local tone mapping module programs the histogram windows yet:
        // without the histogram request a step does not wait for one.
        uint8_t key[4];
        ASSERT_EQ(KZ_ISP_GetModuleControl(0, key), 0);
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u);
        ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(0, key), 0u);
    }
};

TEST_F(VinLoop, AeThroughTheSensorSlotsConverges) {
    const uint32_t delay = 1, bound = 6 * (delay + 2);
    upWith(KZ_ISP_ALG_LIB_FUNCS_T{isptest::aeInit, aeRun, isptest::testExit}, nullptr);
    for (uint32_t lux : {2u, 6000u}) {
        SCOPED_TRACE(::testing::Message() << "lux " << lux);
        LibState &s = lib();
        s.delay = delay;
        s.target = 40.0;
        s.means.clear();
        s.lastWrite = -100;
        kz_isp_sim_sensor_set(0, lux, SNS_SIM_DEF_CCT, 0);
        int converged = -1;
        for (uint32_t f = 0; f < bound + 4; ++f) {
            frame();
            if (lux == 6000 && f == bound / 2) {
                // Off and on again in the middle: the frames resume.
                ASSERT_EQ(KZ_VIN_StreamOff(0), 0);
                EXPECT_EQ(kz_isp_sim_frame(0), -1);
                ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
            }
            const double m = s.means.empty() ? 0 : s.means.back();
            if (std::fabs(m - s.target) <= 0.1 * s.target && converged < 0)
                converged = int(f);
        }
        ASSERT_FALSE(s.means.empty());
        const double first = s.means.front();
        EXPECT_TRUE(first < s.target / 4 || first > s.target * 2) << "the scene starts far off: " << first;
        ASSERT_GE(converged, 0) << "never reached the target, last mean " << s.means.back();
        EXPECT_NEAR(s.means.back(), s.target, 0.1 * s.target);
        uint32_t integ = 0;
        kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &integ);
        EXPECT_EQ(integ, s.lines) << "the exposure reached the sensor through the sync record";
    }
}

// The mean U and V of grey patch p (of six) of channel 0's frame.
void patchUv(const std::vector<uint8_t> &nv12, uint32_t stride, int p, double &u, double &v) {
    const uint32_t pw = kW / 6, y0 = kH / 2 + 4, y1 = 3 * kH / 4 - 4;
    double su = 0, sv = 0, n = 0;
    for (uint32_t y = y0; y < y1; y += 2)
        for (uint32_t x = pw * p + 4; x < pw * (p + 1) - 4; x += 2) {
            const uint8_t *uv = nv12.data() + stride * kH + (y / 2) * stride + (x & ~1u);
            su += uv[0];
            sv += uv[1];
            n++;
        }
    u = su / n;
    v = sv / n;
}

TEST_F(VinLoop, GreyWorldAwbNeutralisesGreyUnderTwoIlluminants) {
    upWith(KZ_ISP_ALG_LIB_FUNCS_T{isptest::aeInit, isptest::aeRun, isptest::testExit}, &isptest::kAwbLib);
    lib().greyWorld = true;
    for (uint32_t cct : {3000u, 7500u}) {
        SCOPED_TRACE(::testing::Message() << "cct " << cct);
        kz_isp_sim_sensor_set(0, 100, cct, 0);
        std::vector<uint8_t> nv12;
        for (int f = 0; f < 8; ++f)
            frame(f == 7 ? &nv12 : nullptr);
        double u = 0, v = 0;
        patchUv(nv12, kW, 1, u, v);
        EXPECT_NEAR(u, 128.0, 6.0);
        EXPECT_NEAR(v, 128.0, 6.0);
    }
}

} // namespace
} // namespace vintest

namespace vintest {
namespace {

// The statistics step runs only when the key's byte 1 bit 1 asks for it.
TEST_F(VinLoop, StatisticsStepOnlyWhenTheKeyAsks) {
    upWith(KZ_ISP_ALG_LIB_FUNCS_T{isptest::aeInit, isptest::aeRun, isptest::testExit}, nullptr);
    int before = kz_isp_sim_count(ISP_IRQ_CMD_STAT_GET);
    frame();
    frame();
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_STAT_GET) - before, 2) << "one statistics get a frame";
    uint8_t key[4];
    ASSERT_EQ(KZ_ISP_GetModuleControl(0, key), 0);
    key[1] = static_cast<uint8_t>(key[1] & ~0x02u);
    ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(0, key), 0u);
    before = kz_isp_sim_count(ISP_IRQ_CMD_STAT_GET);
    frame();
    frame();
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_STAT_GET), before);
}

} // namespace
} // namespace vintest
