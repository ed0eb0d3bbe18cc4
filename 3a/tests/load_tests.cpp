// Loading the AE and AWB records of an IQ bin file through the process's IQ
// bin registry (libkz_velarn's, loaded ahead of libkz_3a as on the device):
// which record reaches its parameter set, what the load returns and logs,
// and that no 3A module stays registered after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "awb_harness.h"
#include "kz_iqbin_writer.h"
#include "kz_sns_tuning.h"
#include "kz_test.h"

extern "C" int32_t kz_isp_iq_bin_load_binfile(uint32_t pipe, const char *path);

namespace {

constexpr uint32_t kAe = 0x1018, kAwb = 0x101a;
constexpr int32_t kFileSetpoint = 60 * 1024;
constexpr uint32_t kFileLowCut = 6;

std::vector<uint8_t> bytesOf(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

// The file's records: the harness's defaults with a setpoint of 60 and a
// low cut of 6 slices, told apart from the defaults on a read-back.
struct Records {
    std::unique_ptr<IqAeParam> ae{new IqAeParam};
    std::unique_ptr<IqAwbParam> awb{new IqAwbParam};
    explicit Records(kzh::AwbPipe &p)
    {
        *ae = p.ae().tuning();
        ae->setpoint = kFileSetpoint;
        *awb = p.record();
        awb->lowCut = kFileLowCut;
    }
};

enum Ae { AE_GOOD, AE_SHORT, AE_BAD_COUNT, AE_NONE };
enum Path { FILE_OK, NULL_PATH, MISSING, TRUNCATED };

struct Case {
    const char *name;
    Ae ae;
    bool awb;
    bool init; // AE and AWB initialised before the load
    uint32_t pipe;
    Path path;
    int32_t result;
    bool aeFromFile, awbFromFile;
    const char *line; // standard output or system log, "" for none checked
};

std::string stdoutLine(const Case &c)
{
    if (c.path == NULL_PATH)
        return "KZ_ISP_3A_LoadBinParams KZ_NULL !\n";
    if (c.pipe > 7)
        return "KZ_ISP_3A_LoadBinParams pipe 8 is out of range!\n";
    if (c.result != 0)
        return "KZ_ISP_3A_LoadBinParams isp Load 3A Params failed!\n";
    return "";
}

TEST(LoadBinParams, RecordsReachTheirSetsAndNoModuleStaysRegistered)
{
    kztest::TempRoot root;
    const Case cases[] = {
        {"both modules", AE_GOOD, true, true, 1, FILE_OK, 0, true, true, ""},
        {"no IQ_AE module", AE_NONE, true, true, 1, FILE_OK, 0, false, true, ""},
        {"IQ_AE one byte short", AE_SHORT, true, true, 1, FILE_OK, 0, false, true, ""},
        {"a refused AE record beside a good AWB record", AE_BAD_COUNT, true, true, 1, FILE_OK, 0, false, true, ""},
        {"before AE and AWB init", AE_GOOD, true, false, 1, FILE_OK, 0, false, false,
         "KZ_ISP_IQ_SetAeParam Ae Algo of Pipe 1 is NOT Init Yet !"},
        {"pipe 8", AE_GOOD, true, true, 8, FILE_OK, -1, false, false, ""},
        {"null path", AE_GOOD, true, true, 1, NULL_PATH, -1, false, false, ""},
        {"missing file", AE_GOOD, true, true, 1, MISSING, -1, false, false, ""},
        {"truncated file", AE_GOOD, true, true, 1, TRUNCATED, -1, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kzh::AwbPipe p(1);
        Records rec(p);
        if (c.init) {
            ASSERT_EQ(p.ae().init(), 0);
            ASSERT_EQ(p.init(), 0);
        }
        std::vector<kziqbin::Module> mods;
        std::vector<uint8_t> ae = bytesOf(rec.ae.get(), sizeof *rec.ae);
        if (c.ae == AE_SHORT)
            ae.pop_back();
        if (c.ae == AE_BAD_COUNT) {
            IqAeParam bad = *rec.ae;
            bad.routeTable[0].nodeNum = 17;
            ae = bytesOf(&bad, sizeof bad);
        }
        if (c.ae != AE_NONE)
            mods.push_back({kAe, ae});
        if (c.awb)
            mods.push_back({kAwb, bytesOf(rec.awb.get(), sizeof *rec.awb)});
        std::vector<uint8_t> file = kziqbin::build(mods);
        if (c.path == TRUNCATED)
            file.resize(kziqbin::kHeaderSize / 2); // inside the header
        root.mkdirs("/iq");
        std::remove(root.path("/iq/3a.bin").c_str());
        if (c.path != MISSING) {
            ASSERT_TRUE(kziqbin::writeFile(root.path("/iq/3a.bin"), file));
        }

        kztest::LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_EQ(KZ_ISP_3A_LoadBinParams(c.pipe, c.path == NULL_PATH ? nullptr : "/iq/3a.bin"), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string want = stdoutLine(c);
        if (!want.empty()) {
            EXPECT_NE(out.find(want), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("KZ_ISP_3A_LoadBinParams"), std::string::npos) << out;
        }
        if (*c.line) {
            EXPECT_TRUE(log.contains(c.line) || out.find(c.line) != std::string::npos) << out;
        }

        if (!c.init) {
            ASSERT_EQ(p.ae().init(), 0);
            ASSERT_EQ(p.init(), 0);
        }
        std::unique_ptr<IqAeParam> gotAe(new IqAeParam);
        std::unique_ptr<IqAwbParam> gotAwb(new IqAwbParam);
        ASSERT_EQ(KZ_ISP_IQ_GetAeParam(1, gotAe.get()), 0);
        ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(1, gotAwb.get()), 0);
        EXPECT_EQ(gotAe->setpoint, c.aeFromFile ? kFileSetpoint : p.ae().tuning().setpoint);
        EXPECT_EQ(gotAwb->lowCut == kFileLowCut, c.awbFromFile);

        // A parse after the load with the file's good records reaches no 3A
        // validator: the load left neither module registered.
        ASSERT_TRUE(kziqbin::writeFile(root.path("/iq/after.bin"),
                                       kziqbin::build({{kAe, bytesOf(rec.ae.get(), sizeof *rec.ae)},
                                                       {kAwb, bytesOf(rec.awb.get(), sizeof *rec.awb)}})));
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(1, &p.ae().tuning()), 0);
        ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(1, &p.record()), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(kz_isp_iq_bin_load_binfile(1, "/iq/after.bin"), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(KZ_ISP_IQ_GetAeParam(1, gotAe.get()), 0);
        ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(1, gotAwb.get()), 0);
        EXPECT_EQ(gotAe->setpoint, p.ae().tuning().setpoint);
        EXPECT_NE(gotAwb->lowCut, kFileLowCut);
        p.ae().deinit();
    }
}

} // namespace
