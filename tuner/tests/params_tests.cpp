// The parameter sets: the entry file, lens files, external files and the
// sensor file, read into the records field by field.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "kz_test.h"
#include "kz_tuning_params.h"
#include "tuner_test_util.h"

using tunertest::drop;
using tunertest::with;

namespace {

class Params : public testing::Test {
protected:
    // Writes `text` as a file of the scratch folder and returns its path.
    std::string file(const std::string &text, const std::string &name = "f.ini")
    {
        std::string path = root_.dir() + "/" + name;
        tunertest::writeFile(path, text);
        return path;
    }
    // The result of `load` with its standard output.
    template <typename F>
    int captured(F load, std::string *out)
    {
        testing::internal::CaptureStdout();
        int ret = load();
        *out = testing::internal::GetCapturedStdout();
        return ret;
    }
    kztest::TempRoot root_;
};

const char *const kEntryRequired[][2] = {
    {"cascade", "nCasMode"},       {"path", "tuning_bin_path"},  {"path", "sns_ini_path"},
    {"path", "ext_ipt_ini_path"},  {"path", "sns_drv_path"},     {"path", "raw_data_path"},
    {"port", "nNtStreamPort"},     {"port", "nNtCtrlPort"},      {"isp1", "sensorTuningBinName"},
    {"isp1", "sensorIniFileName"}, {"isp1", "extIptIniFileName"}, {"isp1", "nRxDev"},
    {"isp1", "nDevId"},            {"isp1", "nPipeId"},          {"isp1", "nBusType"},
    {"isp1", "nDevNode"},          {"isp1", "ePhySel"},          {"isp1", "nSnsClkIdx"},
    {"isp1", "eSnsClkRate"},       {"npu", "nNpuMode"},
};

} // namespace

TEST_F(Params, EntryFileFillsTheSetsInOrder)
{
    TuningParams p;
    std::string out;
    ASSERT_EQ(captured([&] { return p.LoadCfg(file(tunertest::fixture("iq_tuner.ini"))); }, &out), 0) << out;
    const KZ_TUNING_PARAM &t = p.tTuningParam;
    EXPECT_EQ(t.tuning_bin_path, "tuner/tests/data/");
    EXPECT_EQ(t.sns_ini_path, "tuner/tests/data/");
    EXPECT_EQ(t.ext_ipt_ini_path, "tuner/tests/data/");
    EXPECT_EQ(t.sns_drv_path, "/opt/lib/");
    EXPECT_EQ(t.raw_data_path, "/opt/data/");
    EXPECT_EQ(t.lens_ini_path, "tuner/tests/data/");
    EXPECT_EQ(t.lens_drv_path, "/opt/lib/lens/");
    EXPECT_EQ(t.reserved0 + t.reserved1, "");
    EXPECT_EQ(t.nNtStreamPort, 6000);
    EXPECT_EQ(t.nNtCtrlPort, 6001);
    EXPECT_EQ(t.nNpuMode, 1);
    EXPECT_EQ(t.nCasMode, 0);
    EXPECT_EQ(p.nSnsNum, 2);

    const KZ_ISP_PARAM &a = p.tIspParam[0];
    EXPECT_EQ(a.sensorTuningBinName, "os04a10_sdr.bin");
    EXPECT_EQ(a.sensorIniFileName, "sns_os04a10.ini");
    EXPECT_EQ(a.extIptIniFileName, "ext_ipt.ini");
    EXPECT_EQ(a.lensAfIniFileName, "lens_af.ini");
    EXPECT_EQ(a.lensIrisIniFileName + a.lensDcIrisIniFileName, "");
    EXPECT_EQ(a.nDevNode, -1);
    EXPECT_EQ(a.eSnsClkRate, 24000000);
    // Missing counts take their defaults.
    EXPECT_EQ(a.nViBlkCnt, 17);
    EXPECT_EQ(a.nNpuBlkCnt, 5);
    EXPECT_EQ(a.nIvpsBlkCnt, 5);
    EXPECT_EQ(a.nVencBlkCnt, 2);
    EXPECT_EQ(a.bIvpsEnable, 1);

    const KZ_ISP_PARAM &b = p.tIspParam[1];
    EXPECT_EQ(b.sensorIniFileName, "sns_imx334.ini");
    EXPECT_EQ(b.lensIrisIniFileName, "lens_iris.ini");
    EXPECT_EQ(b.nRxDev, 1);
    EXPECT_EQ(b.nDevId, 1);
    EXPECT_EQ(b.nPipeId, 1);
    EXPECT_EQ(b.nBusType, 1);
    EXPECT_EQ(b.nDevNode, 2);
    EXPECT_EQ(b.ePhySel, 1);
    EXPECT_EQ(b.nSnsClkIdx, 1);
    EXPECT_EQ(b.eSnsClkRate, 37125000);
    EXPECT_EQ(b.nViBlkCnt, 8);
    EXPECT_EQ(b.nNpuBlkCnt, 4);
    EXPECT_EQ(b.nIvpsBlkCnt, 3);
    EXPECT_EQ(b.nVencBlkCnt, 3);
    EXPECT_EQ(b.bIvpsEnable, 0);
    EXPECT_EQ(p.tIspParam[2].sensorIniFileName, "");

    // A second load, after one of other values, gives the same set.
    const std::string fixture = tunertest::fixture("iq_tuner.ini");
    size_t isp1 = fixture.find("[isp1]") + 6;
    std::string other = with(fixture, "isp1", "lensAfIniFileName", "x.ini") + "[isp2]" +
                        fixture.substr(isp1, fixture.find("[npu]") - isp1);
    other = with(with(drop(other, "cascade"), "cascade", "nCasMode", "3"), "path", "lens_drv_path", "/else/");
    TuningParams q;
    ASSERT_EQ(captured([&] { return q.LoadCfg(file(other, "other.ini")); }, &out), 0) << out;
    ASSERT_EQ(q.nSnsNum, 3);
    ASSERT_EQ(q.tIspParam[1].lensAfIniFileName, "x.ini");
    ASSERT_EQ(captured([&] { return q.LoadCfg(file(tunertest::fixture("iq_tuner.ini"))); }, &out), 0) << out;
    EXPECT_EQ(q.nSnsNum, 2);
    EXPECT_EQ(q.tIspParam[1].lensAfIniFileName, "");
    EXPECT_EQ(q.tIspParam[2].nSnsClkIdx, 0);
    EXPECT_EQ(q.tIspParam[2].sensorIniFileName, "");
    EXPECT_EQ(q.tTuningParam.nCasMode, 0);
    EXPECT_EQ(q.tTuningParam.lens_drv_path, "/opt/lib/lens/");
}

TEST_F(Params, EntryFileWithIsp0AndIsp2Only)
{
    std::string text = drop(tunertest::fixture("iq_tuner.ini"), "cascade");
    size_t at = text.find("[isp1]");
    text.replace(at, 6, "[isp2]");
    text = with(text, "isp2", "nSnsClkIdx", "258"); // the low byte
    TuningParams p;
    std::string out;
    ASSERT_EQ(captured([&] { return p.LoadCfg(file(text)); }, &out), 0) << out;
    EXPECT_EQ(p.nSnsNum, 2);
    EXPECT_EQ(p.tIspParam[0].sensorIniFileName, "sns_os04a10.ini");
    EXPECT_EQ(p.tIspParam[1].sensorIniFileName, "");
    EXPECT_EQ(p.tIspParam[1].nViBlkCnt, 0);
    EXPECT_EQ(p.tIspParam[2].sensorIniFileName, "sns_imx334.ini");
    EXPECT_EQ(p.tIspParam[2].nSnsClkIdx, 2);
    EXPECT_EQ(p.tTuningParam.nCasMode, 0);
}

TEST_F(Params, EntryFileMissingKeysAndSections)
{
    const std::string base = tunertest::fixture("iq_tuner.ini");
    std::string out;
    for (const auto &k : kEntryRequired) {
        SCOPED_TRACE(std::string(k[0]) + " " + k[1]);
        TuningParams p;
        EXPECT_EQ(captured([&] { return p.LoadCfg(file(drop(base, k[0], k[1]))); }, &out), 8);
        EXPECT_NE(out.find(std::string("[Error]: key ") + k[1] + " is not exist.[8]\n"), std::string::npos) << out;
    }
    const struct {
        const char *section;
        const char *line;
    } sections[] = {{"path", "don't have path key\n"}, {"port", "don't have port key\n"}, {"npu", "don't have npu key\n"}};
    for (const auto &s : sections) {
        TuningParams p;
        EXPECT_EQ(captured([&] { return p.LoadCfg(file(drop(base, s.section))); }, &out), -1);
        EXPECT_EQ(out, s.line);
    }
    // Optional path keys are left empty; a missing cascade gives mode 0.
    TuningParams p;
    std::string text = drop(drop(drop(base, "path", "lens_ini_path"), "path", "lens_drv_path"), "cascade");
    EXPECT_EQ(captured([&] { return p.LoadCfg(file(text)); }, &out), 0);
    EXPECT_EQ(p.tTuningParam.lens_ini_path + p.tTuningParam.lens_drv_path, "");
    EXPECT_EQ(p.tTuningParam.nCasMode, 0);

    std::string missing = root_.dir() + "/none.ini";
    EXPECT_EQ(captured([&] { return p.LoadCfg(missing); }, &out), -1);
    EXPECT_EQ(out, "[open" + missing + " file failed][6]\n");
    EXPECT_EQ(p.nSnsNum, 0);
    EXPECT_EQ(captured([&] { return p.LoadCfg(file("[path\n")); }, &out), -1);
    EXPECT_EQ(out, "[no matched ] found][2]\n");
}

TEST_F(Params, LensFilesOfTheThreeKinds)
{
    const std::string lens = "[lens]\nnLensLibName = liblens.so\nnLensIrisObjName = iris\nnLensAfZoomObjName = zoom\n"
                             "nLensDcIrisObjName = dc\nnLensAfFocusObjName = focus\n";
    const struct {
        const char *type;
        const char *fields; // the eight lens texts
    } cases[] = {
        {"LENS_IRIS", "liblens.so|||iris||zoom|"},
        {"LENS_DCIRIS", "|liblens.so|||dc||"},
        {"LENS_AF", "||liblens.so||||focus"},
        {"LENS_OTHER", "||||||"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        TuningParams p;
        std::string out;
        std::string path = file(lens);
        EXPECT_EQ(captured([&] { return p.LoadLensIni(path, c.type); }, &out), 0);
        EXPECT_EQ(out, "m_lensIni " + path + "\n");
        EXPECT_EQ(p.nLensIrisLibName + "|" + p.nLensDcIrisLibName + "|" + p.nLensAfLibName + "|" + p.nLensIrisObjName +
                      "|" + p.nLensDcIrisObjName + "|" + p.nLensAfZoomObjName + "|" + p.nLensAfFocusObjName,
                  c.fields);
    }
    TuningParams p;
    std::string out;
    EXPECT_EQ(captured([&] { return p.LoadLensIni(file("[other]\nnLensLibName = x\n"), "LENS_AF"); }, &out), 0);
    EXPECT_EQ(p.nLensAfLibName, "");
    std::string path = file("junk\n");
    EXPECT_EQ(captured([&] { return p.LoadLensIni(path, "LENS_AF"); }, &out), -1);
    EXPECT_EQ(out, "m_lensIni " + path + "\nLENS_AF[parse line failed:junk][5]\n");
}

TEST_F(Params, ExternalFileListsAndLdcValues)
{
    const std::string ldc = "[Dewarp LDC]\nbAspect = 257\nnXRatio = 70000\nnYRatio = -4\nnXYRatio = 32767\n"
                            "nCenterXOffset = -32769\nnCenterYOffset = 5\nnDistortionRatio = 99999999999\n";
    const struct {
        const char *k;
        const char *d;
        int64_t first[9]; // nCameraMatrix after the load, every element preset to 7
        int64_t dist0, dist7;
    } cases[] = {
        {"1,2,3,4,5,6,7,8,9,10", "1,2,3,4,5,6,7,8,9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 8},
        {"1,,2", ",,", {1, 2, 7, 7, 7, 7, 7, 7, 7}, 7, 7},
        {"", " -3x", {7, 7, 7, 7, 7, 7, 7, 7, 7}, -3, 7},
        {"9223372036854775807, -9223372036854775808,99999999999999999999", "",
         {INT64_MAX, INT64_MIN, INT64_MAX, 7, 7, 7, 7, 7, 7}, 7, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.k);
        TuningParams p;
        for (int64_t &v : p.tLdcParam.nCameraMatrix)
            v = 7;
        for (int64_t &v : p.tLdcParam.nDistortionCoeff)
            v = 7;
        std::string out;
        std::string text = std::string("[Dewarp]\nk = ") + c.k + "\nd = " + c.d + "\n" + ldc;
        ASSERT_EQ(captured([&] { return p.LoadExtIptIni(file(text)); }, &out), 0) << out;
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(p.tLdcParam.nCameraMatrix[i], c.first[i]) << i;
        EXPECT_EQ(p.tLdcParam.nDistortionCoeff[0], c.dist0);
        EXPECT_EQ(p.tLdcParam.nDistortionCoeff[7], c.dist7);
        EXPECT_EQ(p.tLdcParam.bAspect, 1);
        EXPECT_EQ(p.tLdcParam.nXRatio, 4464);
        EXPECT_EQ(p.tLdcParam.nYRatio, -4);
        EXPECT_EQ(p.tLdcParam.nXYRatio, 32767);
        EXPECT_EQ(p.tLdcParam.nCenterXOffset, 32767);
        EXPECT_EQ(p.tLdcParam.nCenterYOffset, 5);
        EXPECT_EQ(p.tLdcParam.nDistortionRatio, -1); // INT_MAX held, its low 16 bits
    }
    TuningParams p;
    std::string out;
    std::string path = file("[Dewarp]\nk = 1, 2\n");
    EXPECT_EQ(captured([&] { return p.LoadExtIptIni(path); }, &out), 8);
    EXPECT_EQ(out, "m_ExtIptIni " + path + "\nnCameraMatrix[0]: 1\nnCameraMatrix[1]: 2\n[Error]: key d is not exist.[8]\n");
    EXPECT_EQ(captured([&] { return p.LoadExtIptIni(file(drop(ldc, "Dewarp LDC", "nXYRatio"))); }, &out), 8);
    EXPECT_EQ(p.tLdcParam.nYRatio, -4);
    EXPECT_EQ(p.tLdcParam.nXYRatio, 0);
    // Neither section: nothing changes.
    p.tLdcParam.nCameraMatrix[0] = 11;
    EXPECT_EQ(captured([&] { return p.LoadExtIptIni(file("[other]\n")); }, &out), 0);
    EXPECT_EQ(p.tLdcParam.nCameraMatrix[0], 11);
    EXPECT_EQ(captured([&] { return p.LoadExtIptIni(root_.dir() + "/none.ini"); }, &out), -1);
}

TEST_F(Params, SensorFileFillsTheVideoInputRecords)
{
    TuningParams p;
    std::string out;
    std::string path = file(tunertest::fixture("sns_os04a10.ini"));
    ASSERT_EQ(captured([&] { return p.LoadSnsIni(path); }, &out), 0) << out;
    EXPECT_EQ(out, "m_SensorIni " + path + "\n");
    EXPECT_EQ(p.nSnsBlackLevel, 64);
    EXPECT_EQ(p.nSensorObjName, "gSnsos04a10Obj");
    EXPECT_EQ(p.nSensorLibName, "libsns_os04a10.so");
    const KZ_VIN_SNS_ATTR_T &s = p.tSnsAttr;
    EXPECT_EQ(s.nWidth, 2688u);
    EXPECT_EQ(s.nHeight, 1520u);
    EXPECT_EQ(s.nFrameRate, 30u);
    EXPECT_EQ(s.eSnsMode, 1u);
    EXPECT_EQ(s.eRawType, 10u);
    EXPECT_EQ(s.eSnsHcgLcg, 2u);
    const KZ_MIPI_RX_ATTR_T &m = p.tMipiAttr;
    EXPECT_EQ(m.eLaneNum, 4u);
    EXPECT_EQ(m.eDataRate, 3u);
    EXPECT_EQ(m.nLaneMap0 * 10000 + m.nLaneMap1 * 1000 + m.nLaneMap2 * 100 + m.nLaneMap3 * 10 + m.nLaneMap4, 1342);
    const KZ_VIN_DEV_ATTR_T &d = p.tDevAttr;
    EXPECT_EQ(d.bImgDataEnable, 1u);
    EXPECT_EQ(d.tDevImgRgn.nWidth, 2688u);
    EXPECT_EQ(d.tDevImgRgn.nHeight, 1520u);
    EXPECT_EQ(d.ePixelFmt, 17u);
    EXPECT_EQ(d.eSnsGainMode, 1u);
    EXPECT_EQ(d.eSnsMode, 1u);
    const KZ_VIN_PIPE_ATTR_T &pp = p.tPipeAttr;
    EXPECT_EQ(pp.nWidth, 2688u);
    EXPECT_EQ(pp.ePxlFmt, 17u);
    EXPECT_EQ(pp.nWidthStride + pp.eBayerPattern + pp.nReserved, 0u);
    EXPECT_EQ(pp.tBypass, 0u);
    EXPECT_EQ(pp.nSrcFrameRate, 30);
    EXPECT_EQ(pp.nDstFrameRate, 30);
    EXPECT_EQ(p.tSnsYuvAttr.bEnable, 0u);
    EXPECT_EQ(p.tSnsYuvAttr.eImgFormat, 1u);
    const KZ_VIN_CHN_ENTRY_T *c = p.tChnAttr.tChnAttr;
    EXPECT_EQ(c[0].bEnable * 1000 + c[1].bEnable * 100 + c[2].bEnable, 1100u);
    EXPECT_EQ(c[0].nWidthStride, 2688u);
    EXPECT_EQ(c[1].nHeight, 720u);
    EXPECT_EQ(c[1].nDepth, 2u);
    EXPECT_EQ(c[2].nWidth, 640u);
    EXPECT_EQ(p.nEncoderType[0] * 100 + p.nEncoderType[1] * 10 + p.nEncoderType[2], 100);
}

TEST_F(Params, SensorFileStoresTheLowBitsAndTheBypassWord)
{
    std::string text = tunertest::fixture("sns_os04a10.ini");
    text = with(text, "public", "nSnsBlackLevel", "65537");
    text = with(text, "mipi", "nLaneMap0", "257");
    text = with(text, "Dev", "nNonImgDT", "511");
    text = with(text, "Dev", "nNonImgVC", "-1");
    text = with(text, "Dev", "tMipiIntfAttr.nLineInfoMask0", "74565"); // 0x12345
    text = with(text, "Dev", "tMipiIntfAttr.nLineInfoSet3", "-2");
    text = with(text, "SnsYuv", "nWidth", "65546");
    text = with(text, "SnsYuv", "nWidthStride", "99999999999");
    text = with(text, "EncodeChn2", "nEncoderType", "258");
    text = with(text, "pipe", "nSrcFrameRate", "300");
    const struct {
        const char *keys; // "key=value,..." in the pipe section
        uint32_t bypass;
    } bypass[] = {
        {"bitITPBypass=3", KZ_VIN_BYPASS_ITP},
        {"bitIFEBypass=1,bitNPUBypass=1,bitITPRAWBypass=1,bitITPRGBBypass=1,bitITPYUVBypass=1,bitITPBypass=1", 0x3Fu},
        {"bitNPUBypass=2,bitRsv29=134217727", 0xFFFFFFC0u},
        {"bitRsv29=5,bitITPYUVBypass=-1", (5u << 6) | KZ_VIN_BYPASS_ITP_YUV},
    };
    for (const auto &b : bypass) {
        SCOPED_TRACE(b.keys);
        std::string t = text;
        std::string list = b.keys;
        for (size_t at = 0; at < list.size();) {
            size_t comma = list.find(',', at);
            std::string kv = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            t = with(t, "pipe", kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
            at = comma == std::string::npos ? list.size() : comma + 1;
        }
        TuningParams p;
        p.tPipeAttr.tBypass = 0xFFFFFFFFu; // a load starts from a cleared word
        std::string out;
        ASSERT_EQ(captured([&] { return p.LoadSnsIni(file(t)); }, &out), 0) << out;
        EXPECT_EQ(p.tPipeAttr.tBypass, b.bypass);
        EXPECT_EQ(p.nSnsBlackLevel, 1);
        EXPECT_EQ(p.tMipiAttr.nLaneMap0, 1);
        EXPECT_EQ(p.tDevAttr.nNonImgDT, 0xFF);
        EXPECT_EQ(p.tDevAttr.nNonImgVC, 0xFF);
        EXPECT_EQ(p.tDevAttr.tIntfAttr.nLineInfoMask[0], 0x2345u);
        EXPECT_EQ(p.tDevAttr.tIntfAttr.nLineInfoSet[3], 0xFFFEu);
        EXPECT_EQ(p.tSnsYuvAttr.nWidth, 10);
        EXPECT_EQ(p.tSnsYuvAttr.nWidthStride, 0xFFFF); // INT_MAX held, its low 16 bits
        EXPECT_EQ(p.nEncoderType[2], 2);
        EXPECT_EQ(p.tPipeAttr.nSrcFrameRate, 44);
    }
}

TEST_F(Params, SensorFileSectionsMissingInTurn)
{
    const std::string base = tunertest::fixture("sns_os04a10.ini");
    const struct {
        const char *section;
        std::function<void(const TuningParams &)> check;
    } cases[] = {
        {"public", [](const TuningParams &p) { EXPECT_EQ(p.nSnsBlackLevel, 9); }},
        {"sensor",
         [](const TuningParams &p) {
             EXPECT_EQ(p.tSnsAttr.nWidth, 0u);
             EXPECT_EQ(p.nSensorObjName, "old");
         }},
        {"mipi", [](const TuningParams &p) { EXPECT_EQ(p.tMipiAttr.eLaneNum + p.tMipiAttr.nLaneMap2, 0u); }},
        {"Dev", [](const TuningParams &p) { EXPECT_EQ(p.tDevAttr.tDevImgRgn.nWidth + p.tDevAttr.ePixelFmt, 0u); }},
        {"pipe", [](const TuningParams &p) { EXPECT_EQ(p.tPipeAttr.nWidth + p.tPipeAttr.tBypass, 0u); }},
        {"SnsYuv", [](const TuningParams &p) { EXPECT_EQ(p.tSnsYuvAttr.eImgFormat, 0u); }},
        {"chn1",
         [](const TuningParams &p) {
             const KZ_VIN_CHN_ENTRY_T &c = p.tChnAttr.tChnAttr[1];
             EXPECT_EQ(c.bEnable + c.nWidth + c.nHeight + c.nWidthStride + c.nDepth + c.eImgFormat, 0u);
             EXPECT_EQ(p.tChnAttr.tChnAttr[0].bEnable, 1u);
             EXPECT_EQ(p.tChnAttr.tChnAttr[2].nWidth, 640u);
         }},
        {"EncodeChn0", [](const TuningParams &p) { EXPECT_EQ(p.nEncoderType[0], 0); }},
        {"stat",
         [](const TuningParams &p) {
             EXPECT_EQ(p.tStatCfg.eStatMode, 3u);
             EXPECT_EQ(p.tStatCfg.eStatFrameType, 4u);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        TuningParams p;
        // Kept across a load: the clock, the black level, the statistics, the names.
        p.tSnsClkAttr.nSnsClkIdx = 2;
        p.tSnsClkAttr.eSnsClkRate = 27;
        p.nSnsBlackLevel = 9;
        p.tStatCfg.eStatMode = 3;
        p.tStatCfg.eStatFrameType = 4;
        p.nSensorObjName = "old";
        // Cleared by it: every other group.
        memset(&p.tSnsAttr, 0xA5, sizeof p.tSnsAttr);
        memset(&p.tDevAttr, 0xA5, sizeof p.tDevAttr);
        memset(&p.tPipeAttr, 0xA5, sizeof p.tPipeAttr);
        memset(&p.tMipiAttr, 0xA5, sizeof p.tMipiAttr);
        memset(&p.tSnsYuvAttr, 0xA5, sizeof p.tSnsYuvAttr);
        memset(&p.tChnAttr, 0xA5, sizeof p.tChnAttr);
        memset(p.nEncoderType, 0xA5, sizeof p.nEncoderType);
        std::string out;
        ASSERT_EQ(captured([&] { return p.LoadSnsIni(file(drop(base, c.section))); }, &out), 0) << out;
        c.check(p);
        EXPECT_EQ(p.tSnsClkAttr.nSnsClkIdx, 2);
        EXPECT_EQ(p.tSnsClkAttr.eSnsClkRate, 27);
        EXPECT_EQ(p.tDevAttr.nReserved0[0] + p.tDevAttr.bIspBypass + p.tDevAttr.tIntfAttr.nReserved[6], 0u);
        EXPECT_EQ(p.tPipeAttr.nReserved, 0u);
        EXPECT_EQ(p.tSnsYuvAttr.nReserved, 0);
        EXPECT_EQ(p.tChnAttr.tChnAttr[0].nReserved + p.tChnAttr.tChnAttr[2].nReserved, 0u);
        EXPECT_EQ(p.tMipiAttr.ePhySel, 0u);
        EXPECT_EQ(p.nEncoderType[2], 0);
    }
}

TEST_F(Params, SensorFileRequiredAndOptionalKeys)
{
    const std::string base = tunertest::fixture("sns_os04a10.ini");
    const char *const required[][2] = {
        {"public", "nSnsBlackLevel"}, {"sensor", "nSensorObjName"}, {"sensor", "nSensorLibName"},
        {"sensor", "nWidth"}, {"sensor", "nHeight"}, {"sensor", "nFrameRate"}, {"sensor", "eSnsMode"},
        {"sensor", "eRawType"}, {"sensor", "eSnsHcgLcg"}, {"sensor", "eBayerPattern"},
        {"sensor", "bTestPatternEnable"}, {"sensor", "eMasterSlaveSel"}, {"mipi", "eLaneNum"}, {"mipi", "eDataRate"},
        {"mipi", "nLaneMap0"}, {"mipi", "nLaneMap4"}, {"Dev", "eSnsType"}, {"Dev", "tDevImgRgn.nStartX"},
        {"Dev", "tDevImgRgn.nStartY"}, {"Dev", "tDevImgRgn.nWidth"}, {"Dev", "tDevImgRgn.nHeight"},
        {"Dev", "ePixelFmt"}, {"Dev", "bDolSplit"}, {"Dev", "bHMirror"}, {"Dev", "eBayerPattern"},
        {"Dev", "eSkipFrame"}, {"Dev", "eSnsGainMode"}, {"Dev", "eSnsMode"}, {"pipe", "nWidth"}, {"pipe", "nHeight"},
        {"pipe", "ePixelFmt"}, {"pipe", "eSnsMode"}, {"pipe", "ePipeDataSrc"}, {"pipe", "eDataFlowType"},
        {"pipe", "eDevSource"}, {"pipe", "ePreOutput"}, {"SnsYuv", "nWidth"}, {"SnsYuv", "nHeight"},
        {"SnsYuv", "bEnable"}, {"SnsYuv", "nWidthStride"}, {"SnsYuv", "nDepth"}, {"SnsYuv", "eImgFormat"},
        {"chn2", "nWidth"}, {"chn2", "nHeight"}, {"chn2", "bEnable"}, {"chn2", "nWidthStride"}, {"chn2", "nDepth"},
        {"chn2", "eImgFormat"}, {"EncodeChn1", "nEncoderType"}, {"stat", "eStatMode"}, {"stat", "eStatFrameType"},
    };
    std::string out;
    for (const auto &k : required) {
        SCOPED_TRACE(std::string(k[0]) + " " + k[1]);
        TuningParams p;
        EXPECT_EQ(captured([&] { return p.LoadSnsIni(file(drop(base, k[0], k[1]))); }, &out), 8);
        EXPECT_NE(out.find(std::string("[Error]: key ") + k[1] + " is not exist.[8]\n"), std::string::npos) << out;
    }
    // The fields read before the missing key keep their values.
    TuningParams p;
    EXPECT_EQ(captured([&] { return p.LoadSnsIni(file(drop(base, "pipe", "eSnsMode"))); }, &out), 8);
    EXPECT_EQ(p.tPipeAttr.ePxlFmt, 17u);
    EXPECT_EQ(p.tPipeAttr.nSrcFrameRate, 0);

    const char *const optional[][2] = {
        {"Dev", "eDevWorkMode"},  {"Dev", "bImgDataEnable"}, {"Dev", "eSnsOutputMode"}, {"Dev", "bNonImgEnable"},
        {"Dev", "nNonImgWidth"},  {"Dev", "nNonImgHeight"},  {"Dev", "eNonPixelFmt"},   {"Dev", "nNonImgDT"},
        {"Dev", "nNonImgVC"},     {"Dev", "tMipiIntfAttr.eLineInfoMode"}, {"Dev", "tMipiIntfAttr.nLineInfoSet2"},
        {"pipe", "bitRsv29"},     {"pipe", "nSrcFrameRate"}, {"pipe", "nDstFrameRate"},
    };
    std::string all = base;
    for (const auto &k : optional)
        all = with(all, k[0], k[1], "1");
    ASSERT_EQ(captured([&] { return p.LoadSnsIni(file(all)); }, &out), 0) << out;
    EXPECT_EQ(p.tDevAttr.bNonImgEnable + p.tDevAttr.nNonImgWidth + p.tDevAttr.tIntfAttr.nLineInfoSet[2], 3u);
    for (const auto &k : optional) {
        SCOPED_TRACE(std::string(k[0]) + " " + k[1]);
        TuningParams q;
        EXPECT_EQ(captured([&] { return q.LoadSnsIni(file(drop(all, k[0], k[1]))); }, &out), 0) << out;
    }
    EXPECT_EQ(captured([&] { return p.LoadSnsIni(root_.dir() + "/none.ini"); }, &out), -1);
    EXPECT_EQ(out.substr(out.size() - 4), "[6]\n");
}

TEST_F(Params, CopiesOwnTheirIniDocuments)
{
    TuningParams a;
    std::string out;
    ASSERT_EQ(captured([&] { return a.LoadSnsIni(file(tunertest::fixture("sns_os04a10.ini"))); }, &out), 0);
    TuningParams b(a);
    TuningParams c;
    c = a;
    b.m_IniFile.SetIntValue("sensor", "nWidth", 1);
    c.m_IniFile.release();
    int v = 0;
    EXPECT_EQ(a.m_IniFile.GetIntValue("sensor", "nWidth", &v), 0);
    EXPECT_EQ(v, 2688);
    EXPECT_EQ(b.m_IniFile.GetIntValue("sensor", "nWidth", &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(b.nSensorObjName, "gSnsos04a10Obj");
    EXPECT_EQ(c.tDevAttr.ePixelFmt, 17u);
    EXPECT_EQ(0, memcmp(&b.tChnAttr, &a.tChnAttr, sizeof a.tChnAttr));

    KZ_CAMERA_TUNING_PARAM cam;
    cam.tSnsParam = a;
    KZ_CAMERA_TUNING_PARAM copy = cam;
    EXPECT_EQ(copy.tSnsParam.m_IniFile.GetSectionNum(), a.m_IniFile.GetSectionNum());
    EXPECT_NE(copy.tSnsParam.m_IniFile.getSection("sensor"), cam.tSnsParam.m_IniFile.getSection("sensor"));
}
