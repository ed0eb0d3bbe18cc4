// The AE and AWB closing their loops through video input on the simulated
// sensor and ISP: a pipe brought up as the recorder brings it up (the
// IMX415 sensor library loaded by name, its object registered with video
// input and the AE, the AE and AWB operations registered with the ISP, the
// part's IQ bin file loaded by the ISP core and the 3A library), then one
// KZ_ISP_Run per manual frame with the scene set through the simulated
// sensor's host controls.
#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <string>

#include "kz_3a.h"
#include "kz_cam_pdb.h"
#include "kz_iqbin_writer.h"
#include "kz_isp_pdb.h"
#include "kz_velarn_iq.h"
#include "kzae_internal.h"
#include "vin_fixture.h"

extern "C" int32_t KZ_ISP_LoadBinParams(uint8_t pipe, const char *path);

namespace {

using vintest::kH;
using vintest::kW;

// The file's setpoint (the part's default is 50). An exposure reaches the
// picture three frames after the AE wrote it (the sensor library hands it
// over with the next frame, the simulated sensor applies it two frames
// later), the delay the part's default record states.
constexpr float kTunedSetpoint = 60.0f;
constexpr int kBound = 120; // frames to convergence from either start

class AeVinLoop : public vintest::Vin {
protected:
    void SetUp() override
    {
        Vin::SetUp();
        lib_ = dlopen((std::string(KZ_BINARY_DIR) + "/lib/libsns_imx415.so").c_str(), RTLD_NOW);
        ASSERT_NE(lib_, nullptr) << dlerror();
        const KZ_SNS_OBJ_T *o = static_cast<const KZ_SNS_OBJ_T *>(dlsym(lib_, "gSnsimx415Obj"));
        ASSERT_NE(o, nullptr);
        obj = *o;
        KZ_SNS_COMMBUS_T bus{};
        ASSERT_EQ(obj.pfn_sensor_set_bus_info(0, bus), 0);
        kz_isp_sim_itp_sync(1);
    }
    void TearDown() override
    {
        down(0);
        KZ_ISP_UnRegisterAeLibCallback(0);
        KZ_ISP_UnRegisterAwbLibCallback(0);
        KZ_ISP_ALG_AeUnRegisterSensor(0);
        Vin::TearDown();
        // The library stays loaded: video input may still hold its object.
    }
    // The recorder's order: sensor object to the AE, the AE and AWB
    // operations to the ISP, the ISP core's IQ bin load, start, the 3A load.
    void bringUp()
    {
        ASSERT_EQ(up(4), 0);
        ASSERT_EQ(KZ_ISP_ALG_AeRegisterSensor(0, &obj), 0);
        const KZ_ISP_ALG_LIB_FUNCS_T ae{KZ_ISP_ALG_AeInit, KZ_ISP_ALG_AeRun, KZ_ISP_ALG_AeDeInit};
        const KZ_ISP_ALG_LIB_FUNCS_T awb{KZ_ISP_ALG_AwbInit, KZ_ISP_ALG_AwbRun, KZ_ISP_ALG_AwbDeInit};
        ASSERT_EQ(KZ_ISP_RegisterAeLibCallback(0, &ae), 0);
        ASSERT_EQ(KZ_ISP_RegisterAwbLibCallback(0, &awb), 0);
        kziqbin::StandardOptions opts;
        opts.aeSetpoint = kTunedSetpoint;
        root_.mkdirs("/iq");
        ASSERT_EQ(kz_iqbin_write_standard(root_.path("/iq/front.bin").c_str(), "imx415", &opts), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(KZ_ISP_LoadBinParams(0, "/iq/front.bin"), 0);
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        EXPECT_EQ(KZ_ISP_3A_LoadBinParams(0, "/iq/front.bin"), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(KZ_VIN_EnableDev(0), 0);
        ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
        // No tone-mapping module programs the histogram windows here: the
        // step does not wait for a histogram.
        uint8_t key[4];
        ASSERT_EQ(KZ_ISP_GetModuleControl(0, key), 0);
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u);
        ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(0, key), 0u);
    }
    // One frame: the sensor's frame, the ISP run, the frame start; the
    // mean luma of channel 0's frame.
    double frame(std::vector<uint8_t> *nv12 = nullptr)
    {
        double mean = -1;
        EXPECT_GE(kz_isp_sim_frame(0), 1);
        EXPECT_EQ(KZ_ISP_Run(0), 0);
        EXPECT_EQ(kz_isp_sim_frame_start(0), 0);
        KZ_VIDEO_FRAME_T f{};
        if (KZ_VIN_GetYuvFrame(0, 0, &f, 1000) != 0) {
            ADD_FAILURE() << "no frame";
            return mean;
        }
        const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
        double sum = 0;
        for (uint32_t r = 0; r < kH; ++r)
            for (uint32_t c = 0; c < kW; ++c)
                sum += y[r * f.u32PicStride[0] + c];
        mean = sum / (kW * kH);
        if (nv12)
            nv12->assign(y, y + f.u32PicStride[0] * kH * 3 / 2);
        for (uint8_t c = 1; c < 3; ++c) {
            KZ_VIDEO_FRAME_T o{};
            if (KZ_VIN_GetYuvFrame(0, c, &o, 0) == 0)
                KZ_VIN_ReleaseYuvFrame(0, c, &o);
        }
        EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
        return mean;
    }
    IqAeStatus status()
    {
        IqAeStatus s{};
        EXPECT_EQ(KZ_ISP_IQ_GetAeStatus(0, &s), 0);
        return s;
    }
    static bool converged() { return kzae::g_ctx[0].st.state == kzae::CONVERGED; }

    kztest::TempRoot root_;
    void *lib_ = nullptr;
};

TEST_F(AeVinLoop, ConvergesToTheLoadedSetpointFromDarkAndBrightScenes)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    std::unique_ptr<IqAeParam> p(new IqAeParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAeParam(0, p.get()), 0);
    ASSERT_EQ(p->setpoint, static_cast<int32_t>(kTunedSetpoint * 1024)) << "the file's setpoint took effect";
    const double tol = kTunedSetpoint * p->tolerance / (100.0 * 1048576.0);
    double settled[2] = {0, 0};
    const uint32_t luxes[2] = {10, 2000};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "lux " << luxes[i]);
        kz_isp_sim_sensor_set(0, luxes[i], SNS_SIM_DEF_CCT, 0);
        int at = -1;
        std::vector<double> out;
        for (int f = 0; f < kBound + 20; ++f) {
            out.push_back(frame());
            if (at < 0 && converged() && std::fabs(status().weightedMeanLuma / 1024.0 - kTunedSetpoint) <= tol)
                at = f;
        }
        ASSERT_GE(at, 0) << "never converged; weighted mean " << status().weightedMeanLuma / 1024.0;
        EXPECT_LE(at, kBound);
        EXPECT_TRUE(converged());
        EXPECT_NEAR(status().weightedMeanLuma / 1024.0, kTunedSetpoint, tol);
        // The output is steady over the last frames.
        for (size_t k = out.size() - 10; k < out.size(); ++k)
            EXPECT_NEAR(out[k], out.back(), 1.5);
        settled[i] = out.back();
        // The split the sensor received: shutter priority spends the time
        // first (the dark scene at the longest time with gain on top), and
        // gives up gain first (the bright scene at unity gain, short time).
        uint32_t integ = 0, again = 0;
        kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &integ);
        kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_AGAIN, &again);
        if (i == 0) {
            EXPECT_EQ(integ, 1000u);
            EXPECT_GT(again, 16u * 2);
        } else {
            EXPECT_LT(integ, 100u);
            EXPECT_LE(again, 16u * 11 / 10);
        }
    }
    EXPECT_NEAR(settled[0], settled[1], 4.0) << "the same picture from both starts";
}

TEST_F(AeVinLoop, DisabledAeHoldsTheExposureAndConvergesWhenOnAgain)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    kz_isp_sim_sensor_set(0, 200, SNS_SIM_DEF_CCT, 0);
    for (int f = 0; f < kBound; ++f)
        frame();
    ASSERT_TRUE(converged());
    std::unique_ptr<IqAeParam> p(new IqAeParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAeParam(0, p.get()), 0);
    p->nEnable = 0;
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, p.get()), 0);
    const IqAeStatus held = status();
    kz_isp_sim_sensor_set(0, 2000, SNS_SIM_DEF_CCT, 0);
    for (int f = 0; f < 20; ++f)
        frame();
    EXPECT_EQ(status().shutter, held.shutter);
    EXPECT_EQ(status().again, held.again);
    EXPECT_GT(status().weightedMeanLuma, held.weightedMeanLuma * 2) << "the brighter scene shows";
    p->nEnable = 1;
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, p.get()), 0);
    bool ok = false;
    for (int f = 0; f < kBound && !ok; ++f) {
        frame();
        ok = converged() && std::fabs(status().weightedMeanLuma / 1024.0 - kTunedSetpoint) < kTunedSetpoint * 0.1;
    }
    EXPECT_TRUE(ok) << "weighted mean " << status().weightedMeanLuma / 1024.0;
}

// The mean U and V of grey patch p (of six) in an NV12 picture of the
// scene (the patch row: rows [H/2, 3H/4)).
void patchUv(const std::vector<uint8_t> &nv12, uint32_t stride, int p, double &u, double &v)
{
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

TEST_F(AeVinLoop, AwbFollowsTheIlluminantAndGreyComesOutNeutral)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    bool changed = false;
    for (uint32_t cct : {2800u, 4200u, 6500u}) {
        SCOPED_TRACE(testing::Message() << "cct " << cct);
        kz_isp_sim_sensor_set(0, 200, cct, 0);
        std::vector<uint8_t> first, nv12;
        for (int f = 0; f < kBound; ++f)
            frame(f == 0 ? &first : f == kBound - 1 ? &nv12 : nullptr);
        if (changed) {
            // The frame right after the light changed still carries the
            // old gains: grey is tinted until the AWB follows.
            double u = 0, v = 0;
            patchUv(first, kW, 1, u, v);
            EXPECT_GT(std::fabs(u - 128.0) + std::fabs(v - 128.0), 12.0) << u << " " << v;
        }
        changed = true;
        std::unique_ptr<IqAwbStatus> st(new IqAwbStatus);
        ASSERT_EQ(KZ_ISP_IQ_GetAwbStatus(0, st.get()), 0);
        EXPECT_NEAR(st->cct, cct, cct * 0.05);
        for (int p : {1, 3}) {
            double u = 0, v = 0;
            patchUv(nv12, kW, p, u, v);
            EXPECT_NEAR(u, 128.0, 4.0);
            EXPECT_NEAR(v, 128.0, 4.0);
        }
    }
}

} // namespace
