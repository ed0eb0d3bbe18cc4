// A sensor library loaded by name as the recorder loads it ("libsns_imx415.so",
// "gSnsimx415Obj"): its init programs the simulated sensor's mode, frames
// come, its exposure slots reach the sensor through the register sync
// record at the frame start of their delay.
#include <dlfcn.h>

#include <string>

#include "kz_npu_models.h"
#include "kz_test.h"
#include "kz_velarn_iq.h"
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
    sh.nIntTime[0] = 321u << 10; // microseconds, 10 fraction bits: 321 lines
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
    // A step two frames behind the sensor: its record counts its delay from
    // the frame whose statistics it read, so the write meets the next frame
    // start (the frame it is for has begun), not two frames later still.
    sh.nIntTime[0] = 654u << 10;
    EXPECT_EQ(static_cast<uint32_t>(obj.pfn_sensor_set_shutter(0, &sh)), 0u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    }
    ASSERT_EQ(KZ_ISP_Run(0), 0);
    ASSERT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, 1000), 0);
    EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &v);
    EXPECT_EQ(v, 654u);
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

const KZ_SNS_OBJ_T *loadSensor(const char *part) {
    void *h = dlopen((std::string(KZ_BINARY_DIR) + "/lib/libsns_" + part + ".so").c_str(), RTLD_NOW);
    EXPECT_NE(h, nullptr) << dlerror();
    return h ? static_cast<const KZ_SNS_OBJ_T *>(dlsym(h, (std::string("gSns") + part + "Obj").c_str())) : nullptr;
}

// The default table each library gives through the pipe's sensor object:
// the image sensors fill the black level at their pedestal (at the depth of
// the pipe's sensor attribute), unity white-balance gains, a rising gamma
// curve and a BT.601 matrix, the six enhancement stages switched off, each
// within what its validator accepts, the AE and AWB records of the 3A
// library, and nothing else; the decoders fill
// nothing.
TEST_F(Vin, SensorLibraryDefaultTable) {
    kztest::TempRoot root; // the board's model files go under it
    const struct {
        const char *part;
        bool image;
    } kLibs[] = {{"os04a10", true}, {"imx334", true}, {"gc4653", true}, {"os08a20", true}, {"imx415", true},
                 {"tp9950", false}};
    for (const auto &lib : kLibs) {
        SCOPED_TRACE(lib.part);
        const KZ_SNS_OBJ_T *o = loadSensor(lib.part);
        ASSERT_NE(o, nullptr);
        obj = *o;
        ASSERT_EQ(configure(0), 0);
        ASSERT_EQ(configure(1), 0);
        KZ_VIN_SNS_ATTR_T deep = snsAttr();
        deep.eRawType = 12;
        ASSERT_EQ(KZ_VIN_SetSnsAttr(1, &deep), 0);
        ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_PEDESTAL, 80), 0);
        SnsDefaultParams *t0 = nullptr, *t1 = nullptr;
        ASSERT_EQ(kz_isp_sns_get_default_param(0, &t0), 0);
        ASSERT_EQ(kz_isp_sns_get_default_param(1, &t1), 0);
        for (int s = 0; s < 27; ++s) {
            const void *p = s < 25 ? t0->pIspParam[s] : s == 25 ? t0->pAeParam : t0->pAwbParam;
            const bool filled =
                lib.image && (s == 1 || s == 5 || s == 10 || s == 16 || s == 17 || (s >= 19 && s <= 26));
            EXPECT_EQ(p != nullptr, filled) << "slot " << s;
        }
        // The noise-reduction table (slot 5) names the board's raw model of
        // each pipe's geometry and depth (two entries, LCG and HCG, over
        // every ISO), which the library put into the root.
        if (lib.image && t0->pIspParam[5] && t1->pIspParam[5]) {
            const auto *n0 = static_cast<const KZ_ISP_IQ_NPU_PARAM_T *>(t0->pIspParam[5]);
            const auto *n1 = static_cast<const KZ_ISP_IQ_NPU_PARAM_T *>(t1->pIspParam[5]);
            const KZ_VIN_SNS_ATTR_T a = snsAttr();
            const std::string p0 = kz_npu_models::nrModelPath(a.nWidth, kz_npu_models::pipeHeight(a.nHeight), 10);
            const std::string p1 = kz_npu_models::nrModelPath(a.nWidth, kz_npu_models::pipeHeight(a.nHeight), 12);
            EXPECT_EQ(n0->bNrEnable, 1);
            EXPECT_EQ(n0->bAutoMode, 1);
            ASSERT_EQ(n0->nAutoModelNum, 2);
            for (int e = 0; e < 2; ++e) {
                const KZ_ISP_IQ_NPU_MODEL_T &m = n0->tAutoParam.tAutoModelTable[e];
                EXPECT_STREQ(m.szModelName, p0.c_str());
                EXPECT_EQ(m.nModelByte, e) << "LCG, then HCG";
                EXPECT_EQ(m.nIsoThresholdMin, 0u);
                EXPECT_EQ(m.nIsoThresholdMax, UINT32_MAX);
            }
            EXPECT_STREQ(n1->tAutoParam.tAutoModelTable[0].szModelName, p1.c_str()) << "a record per pipe";
            const kz_npu_models::Bytes want = kz_npu_models::rawNrModel(
                "nr_" + std::to_string(a.nWidth) + "x" + std::to_string(kz_npu_models::pipeHeight(a.nHeight)) + "_10bit",
                static_cast<int32_t>(a.nWidth), static_cast<int32_t>(kz_npu_models::pipeHeight(a.nHeight)), 10);
            EXPECT_TRUE(root.read(p0) == std::string(want.begin(), want.end())) << p0;
            EXPECT_TRUE(root.exists(p1)) << p1;
        }
        // The AE record (slot 25) switches automatic exposure on.
        if (lib.image && t0->pAeParam) {
            EXPECT_EQ(*static_cast<const uint8_t *>(t0->pAeParam), 1);
        }
        if (lib.image) {
            // Unsigned 8.12 in 20 bits: 80 codes at 10 bits, the default 64 at 12.
            const auto *b0 = static_cast<const KZ_ISP_IQ_BLC_PARAM_T *>(t0->pIspParam[1]);
            const auto *b1 = static_cast<const KZ_ISP_IQ_BLC_PARAM_T *>(t1->pIspParam[1]);
            EXPECT_EQ(b0->nBlcEnable, 1);
            EXPECT_EQ(b0->nAutoMode, 0);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(b0->tManualParam.nSblRValue[k], 80u << 10);
                EXPECT_EQ(b0->tManualParam.nSblGrValue[k], 80u << 10);
                EXPECT_EQ(b0->tManualParam.nSblGbValue[k], 80u << 10);
                EXPECT_EQ(b0->tManualParam.nSblBValue[k], 80u << 10);
                EXPECT_EQ(b1->tManualParam.nSblBValue[k], 64u << 8) << "a record per pipe";
            }
            for (const KZ_ISP_IQ_BLC_AUTO_TABLE_T *a : {&b0->tHcgAutoTable, &b0->tLcgAutoTable}) {
                EXPECT_EQ(a->nGainGrpNum, 1);
                EXPECT_EQ(a->nExposeTimeGrpNum, 1);
                EXPECT_GE(a->nGain[0], 1024u);
                EXPECT_EQ(a->nAutoSblRValue[0][0], 80u << 10);
            }
            const auto *wb = static_cast<const KZ_ISP_IQ_WB_GAIN_PARAM_T *>(t0->pIspParam[10]);
            EXPECT_EQ(wb->nRGain, 256);
            EXPECT_EQ(wb->nGrGain, 256);
            EXPECT_EQ(wb->nGbGain, 256);
            EXPECT_EQ(wb->nBGain, 256);
            const auto *g = static_cast<const KZ_ISP_IQ_GAMMA_PARAM_T *>(t0->pIspParam[16]);
            EXPECT_EQ(g->nGammaEn, 1);
            EXPECT_EQ(g->nAutoMode, 0);
            EXPECT_EQ(g->nLutMode, 0);
            EXPECT_EQ(g->tAutoParam.nParamGrpNum, 0);
            EXPECT_EQ(g->tGammaLut.nGammaLut[0], 0);
            EXPECT_EQ(g->tGammaLut.nGammaLut[64], 16383);
            EXPECT_GT(g->tGammaLut.nGammaLut[16], 3 * 16383 / 8) << "a curve that lifts the darks";
            for (int i = 1; i < 65; ++i)
                EXPECT_GT(g->tGammaLut.nGammaLut[i], g->tGammaLut.nGammaLut[i - 1]) << i;
            const auto *c = static_cast<const KZ_ISP_IQ_CSC0_PARAM_T *>(t0->pIspParam[17]);
            const int16_t bt601[3][3] = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_EQ(c->nMatrix[i][j], bt601[i][j]);
            int taps = 0;
            for (int8_t d : c->nDeciH)
                taps += d;
            EXPECT_EQ(taps, 32);
            EXPECT_LE(c->nUvSeqSel, 1);
        }
        down(0);
        down(1);
        KZ_VIN_UnRegisterSensor(0);
        KZ_VIN_UnRegisterSensor(1);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
        kz_isp_sim_sensor_reset();
    }
}

// A camera may configure its pipe smaller than the sensor's mode (the
// recorder's IMX415 crops 3840 x 2160 out of 3864 x 2164): on a pipe the
// library drives (the host gave it the sensor's bus) the noise-reduction
// table names the model of the pipe's width, height rounded up to 16 and
// depth, and puts it into the root; without a bus (a caller asking for a
// mode's defaults, as the IQ file writer does) the mode's model.
TEST_F(Vin, SensorLibraryNoiseReductionModelOfThePipe) {
    kztest::TempRoot root;
    const KZ_SNS_OBJ_T *o = loadSensor("imx415");
    ASSERT_NE(o, nullptr);
    obj = *o;
    width = 3840;
    height = 2160;
    KZ_SNS_COMMBUS_T bus{};
    ASSERT_EQ(obj.pfn_sensor_set_bus_info(0, bus), 0);
    KZ_VIN_SNS_ATTR_T mode = snsAttr();
    mode.nWidth = 3864;
    mode.nHeight = 2164;
    for (uint8_t pipe : {0, 1}) {
        ASSERT_EQ(configure(pipe), 0);
        ASSERT_EQ(KZ_VIN_SetSnsAttr(pipe, &mode), 0);
    }
    const std::string ofPipe = kz_npu_models::nrModelPath(3840, 2160, 10);
    const std::string ofMode = kz_npu_models::nrModelPath(3864, 2176, 10);
    const struct {
        uint8_t pipe;
        const std::string &path;
    } cases[] = {{0, ofPipe}, {1, ofMode}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipe);
        SnsDefaultParams *t = nullptr;
        ASSERT_EQ(kz_isp_sns_get_default_param(c.pipe, &t), 0);
        const auto *n = static_cast<const KZ_ISP_IQ_NPU_PARAM_T *>(t->pIspParam[5]);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->nAutoModelNum, 2);
        for (int e = 0; e < 2; ++e)
            EXPECT_STREQ(n->tAutoParam.tAutoModelTable[e].szModelName, c.path.c_str());
        EXPECT_TRUE(root.exists(c.path)) << c.path;
    }
    const kz_npu_models::Bytes want = kz_npu_models::rawNrModel("nr_3840x2160_10bit", 3840, 2160, 10);
    EXPECT_TRUE(root.read(ofPipe) == std::string(want.begin(), want.end()));
}

} // namespace
} // namespace vintest
