// A sensor library loaded by name as the recorder loads it ("libsns_imx415.so",
// "gSnsimx415Obj"): its init programs the simulated sensor's mode, frames
// come, its exposure slots reach the sensor through the register sync
// record at the frame start of their delay.
#include <dlfcn.h>

#include <string>

#include "vin_fixture.h"

namespace vintest {
namespace {

TEST_F(Vin, SensorLibraryDrivesTheSimulatedSensor) {
    void *h = dlopen((std::string(KZ_BINARY_DIR) + "/lib/libsns_imx415.so").c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    const KZ_SNS_OBJ_T *lib = static_cast<const KZ_SNS_OBJ_T *>(dlsym(h, "gSnsimx415Obj"));
    ASSERT_NE(lib, nullptr);
    obj = *lib;
    KZ_SNS_COMMBUS_T bus{};
    bus.I2cDev = 0;
    ASSERT_EQ(obj.pfn_sensor_set_bus_info(0, bus), 0);
    kz_isp_sim_itp_sync(1);
    ASSERT_EQ(up(6), 0);
    uint32_t v = 0;
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_WIDTH, &v);
    EXPECT_EQ(v, kW) << "the init programmed the mode";
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, &v);
    EXPECT_EQ(v, 1u);
    SnsAeParam p{};
    ASSERT_EQ(obj.pfn_sensor_get_param(0, &p), 0);
    EXPECT_EQ(p.nFrameRate, 30u);
    EXPECT_FLOAT_EQ(p.fMaxAgain[0], 16.0f);
    SnsGainTable t{};
    ASSERT_EQ(obj.pfn_sensor_get_gain_table(0, &t), 0);
    EXPECT_GT(t.nAgainCnt, 0);
    // An exposure through the slots: handed over by the next step, written
    // at the second frame start after it.
    SnsShutterRecord sh{};
    sh.nIntTime[0] = 321;
    EXPECT_EQ(static_cast<uint32_t>(obj.pfn_sensor_set_shutter(0, &sh)), 0u);
    SnsGainRecord g{};
    g.fGain[0] = 3.0f;
    EXPECT_EQ(obj.pfn_sensor_set_again(0, &g), 0);
    ASSERT_GE(kz_isp_sim_frame(0), 1);
    ASSERT_EQ(KZ_ISP_Run(0), 0);
    KZ_VIDEO_FRAME_T f{};
    ASSERT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, 1000), 0);
    EXPECT_EQ(f.u32Width, kW);
    EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &v);
    EXPECT_NE(v, 321u) << "one frame start of delay";
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &v);
    EXPECT_EQ(v, 321u);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_AGAIN, &v);
    EXPECT_EQ(v, 48u);
    SnsRegSyncRecord *rec = nullptr;
    ASSERT_EQ(kz_isp_sns_get_sns_reg(0, &rec), 0);
    EXPECT_EQ(rec->nHandOver, 1u);
    uint32_t black = 0;
    ASSERT_EQ(kz_isp_sns_get_black_level(0, &black), 0);
    EXPECT_EQ(black, 64u << 4) << "the pedestal";
    down(0);
    KZ_VIN_UnRegisterSensor(0);
    ASSERT_EQ(KZ_VIN_Deinit(), 0);
    // The library stays loaded (the process's other users may hold it).
}

} // namespace
} // namespace vintest
