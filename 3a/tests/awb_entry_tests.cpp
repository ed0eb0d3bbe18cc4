// AWB entry points: checks and their lines, the frame-skip rule, the grid
// reading, manual gains, the lifecycle and the parameter record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "awb_harness.h"
#include "kz_test.h"
#include "kzawb_internal.h"

using kzh::AwbPipe;

// Rows break the tested check and, where possible, later ones as well: pipe 8 comes with both
// pointers null and pipe 1 first with both null, so the line that appears shows which check is
// made first.
TEST(AwbEntry, RunChecksInOrderWithTheirLines)
{
    kztest::LogCapture log;
    AwbPipe p(1);
    ASSERT_EQ(p.init(), 0);
    AwbAlgResult res{};
    struct Case {
        uint32_t pipe;
        bool input, result;
        const char *line;
    } cases[] = {
        {8, false, false, "KZ_ISP_ALG_AwbRun Awb Algo of Pipe 8 is NOT Init Yet !"},
        {3, true, true, "KZ_ISP_ALG_AwbRun Awb Algo of Pipe 3 is NOT Init Yet !"},
        {1, false, false, "KZ_ISP_ALG_AwbRun Awb Algo of Pipe 1 pAwbInputInfo is NULL !"},
        {1, true, false, "KZ_ISP_ALG_AwbRun Awb Algo of Pipe 1 pAwbResult is NULL !"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(KZ_ISP_ALG_AwbRun(c.pipe, c.input ? &p.input() : nullptr, c.result ? &res : nullptr), -1);
        EXPECT_EQ(log.count(c.line), 1);
        // A total of one line proves that the run stops at the first failed check instead of
        // reporting the later ones too.
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // A grid beyond the 4096-entry block arrays fails and leaves the result alone.
    kzh::fillAwbInput(p.input(), p.scene, 0);
    // 65 x 64 = 4160 blocks, just over the limit; the 0xEE fill on the result then shows whether a
    // refused run wrote anything.
    p.input().tGrid[0].nRows = 65;
    p.input().tGrid[0].nCols = 64;
    memset(&res, 0xEE, sizeof res);
    log.clear();
    EXPECT_EQ(KZ_ISP_ALG_AwbRun(1, &p.input(), &res), -1);
    EXPECT_EQ(log.count("KZ_ISP_ALG_AwbRun Awb Algo of Pipe 1 grid exceeds 4096 blocks !"), 1);
    EXPECT_EQ(res.nRGain, 0xEEEEEEEEu);
    p.input().tGrid[0].nRows = 64; // exactly 4096 runs
    log.clear();
    EXPECT_EQ(KZ_ISP_ALG_AwbRun(1, &p.input(), &res), 0);
    // The trace lines of a run (level 6) never reach the log.
    EXPECT_TRUE(log.lines().empty());
    // The system log gets the text after the "[KZAWB]:" prefix.
    EXPECT_EQ(KZ_ISP_ALG_AwbRun(1, nullptr, &res), -1);
    // The log was cleared before the successful run, so the one line here comes from the null
    // input.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].find("[KZAWB]"), std::string::npos);
}

// A skipped frame also returns 0, so the return value cannot tell the two cases apart. The result
// is prefilled with 0xEE, and a green gain that still holds the pattern means the frame was
// skipped.
TEST(AwbEntry, FrameSkipRule)
{
    AwbPipe p(1);
    ASSERT_EQ(p.init(), 0);
    AwbAlgResult res;
    // With 2, frames 0, 3 and 6 run. With 0, each frame runs. With 0xFFFFFFFF, skip + 1 wraps to 0
    // in 32 bits and cannot serve as a divisor; each frame must run then too.
    for (uint32_t skip : {2u, 0u, 0xFFFFFFFFu}) {
        for (uint32_t seq = 0; seq < 8; ++seq) {
            kzh::fillAwbInput(p.input(), p.scene, seq);
            p.input().nSkipNum = skip;
            memset(&res, 0xEE, sizeof res);
            ASSERT_EQ(KZ_ISP_ALG_AwbRun(1, &p.input(), &res), 0);
            bool ran = skip != 2 || seq % 3 == 0;
            EXPECT_EQ(res.nGrGain != 0xEEEEEEEEu, ran) << skip << " " << seq;
        }
    }
}

TEST(AwbEntry, GridReadingAndZeroCounts)
{
    AwbPipe p(0);
    ASSERT_EQ(p.init(), 0);
    AwbAlgInput &in = p.input();
    kzh::fillAwbInput(in, p.scene, 0);
    in.tGrid[0].nRows = 1;
    in.tGrid[0].nCols = 3;
    // Block 0: R mean 100.5, B 40.25, greens 80 and 81 (6 fraction bits, 10 pixels).
    AwbGridCell &c = in.tGrid[0].tCell[0];
    c.nCntR = c.nCntB = c.nCntGr = c.nCntGb = 10;
    // A sum is mean x 64 x pixel count, here 100.5 x 640 = 64320. The chosen means give whole
    // numbers, so the cast loses nothing and the mean comes back exactly.
    c.nSumR = static_cast<uint32_t>(100.5 * 64 * 10);
    c.nSumB = static_cast<uint32_t>(40.25 * 64 * 10);
    c.nSumGr = 80 * 64 * 10;
    c.nSumGb = 81 * 64 * 10;
    in.tGrid[0].tCell[1] = c;
    // Blocks 1 and 2 keep valid sums and lose one pixel count each. A single empty channel must
    // zero the whole block, while the block still counts towards the three.
    in.tGrid[0].tCell[1].nCntGb = 0;
    in.tGrid[0].tCell[2] = c;
    in.tGrid[0].tCell[2].nCntB = 0;
    in.nLux = 1536; // 1.5 lux
    kzawb::AwbWork &w = kzawb::g_ctx[0].w;
    // Called directly, without a full run, so the work arrays hold just what the grid reading put
    // there.
    kzawb::readGrid(w, &in);
    EXPECT_FLOAT_EQ(w.lux, 1.5f);
    EXPECT_EQ(w.blocks, 3);
    double G = 80.5;
    EXPECT_NEAR(w.rg[0], 100.5 / G, 1e-6);
    EXPECT_NEAR(w.bg[0], 40.25 / G, 1e-6);
    EXPECT_NEAR(w.Y[0], 0.299 * 100.5 + 0.587 * G + 0.114 * 40.25, 1e-4);
    EXPECT_FLOAT_EQ(w.maxC[0], 100.5f);
    for (int k : {1, 2}) {
        EXPECT_EQ(w.rg[k], 0.0f);
        EXPECT_EQ(w.bg[k], 0.0f);
        EXPECT_EQ(w.Y[k], 0.0f);
        EXPECT_EQ(w.maxC[k], 0.0f);
    }
}

TEST(AwbEntry, ManualGainsLimitedAndGreensFirst)
{
    AwbPipe p(2);
    p.record().enable = 0;
    ASSERT_EQ(p.init(), 0);
    // Init's manual gains: R 1.953, greens 1, B 1.953.
    ASSERT_EQ(p.frame(), 0);
    EXPECT_EQ(p.result().nGrGain, 256u);
    EXPECT_EQ(p.result().nGbGain, 256u);
    // The conversion to 8 fraction bits truncates: 1.953 x 256 = 499.97 becomes 499.
    EXPECT_EQ(p.result().nRGain, static_cast<uint32_t>(1.953f * 256));
    EXPECT_EQ(p.result().nBGain, static_cast<uint32_t>(1.953f * 256));
    EXPECT_EQ(p.result().nColorTemp, 5000u); // the start illuminant
    EXPECT_EQ(p.result().nSatDiscount, 0u);
    // The record holds R, two greens and B with 10 fraction bits; the result words are listed
    // greens first with 8. In the first row R 2048 is 2.0 and gives 512, while B 20480 is 20.0, is
    // limited to 15 and gives 3840. The last row's 512 is 0.5 and gives 128, so gains below 1 pass
    // unchanged.
    struct Case {
        uint32_t r, g1, g2, b;
        uint32_t words[4];
    } cases[] = {
        {2048, 1024, 1024, 20480, {256, 256, 512, 3840}},
        {1536, 1024, 1024, 1280, {256, 256, 384, 320}},
        {1024, 16 * 1024, 512, 1024, {3840, 128, 256, 256}},
    };
    for (const Case &c : cases) {
        IqAwbParam rec = p.record();
        rec.manualGain[0] = c.r;
        rec.manualGain[1] = c.g1;
        rec.manualGain[2] = c.g2;
        rec.manualGain[3] = c.b;
        // The edited copy has to go through the setter to reach a pipe that is already
        // initialised.
        ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(2, &rec), 0);
        ASSERT_EQ(p.frame(), 0);
        const AwbAlgResult &r = p.result();
        EXPECT_EQ(r.nGrGain, c.words[0]);
        EXPECT_EQ(r.nGbGain, c.words[1]);
        EXPECT_EQ(r.nRGain, c.words[2]);
        EXPECT_EQ(r.nBGain, c.words[3]);
    }
}

TEST(AwbEntry, LifecycleInitTwiceDeinitTwiceAndBeforeInit)
{
    AwbPipe p(3);
    // The counter is shared by all pipes, so the checks compare with its value at the start. It
    // counts initialised pipes, not calls: the second init adds nothing, and neither a deinit
    // before init nor a repeated one takes anything away.
    int32_t count = kzawb::g_initCount.load();
    EXPECT_EQ(p.deinit(), 0); // never initialised: nothing changes
    EXPECT_EQ(kzawb::g_initCount.load(), count);
    ASSERT_EQ(p.init(), 0);
    ASSERT_EQ(p.init(), 0); // the first load's tables are freed, not leaked
    EXPECT_EQ(kzawb::g_initCount.load(), count + 1);
    EXPECT_EQ(p.frame(), 0);
    EXPECT_EQ(p.deinit(), 0);
    EXPECT_TRUE(kzawb::g_ctx[3].cal.slice.empty());
    EXPECT_EQ(p.deinit(), 0); // the tables are not freed again
    EXPECT_EQ(kzawb::g_initCount.load(), count);
    EXPECT_EQ(p.frame(), -1);
    IqAwbParam rec;
    IqAwbStatus *st = new IqAwbStatus;
    EXPECT_EQ(KZ_ISP_IQ_GetAwbParam(3, &rec), -1);
    EXPECT_EQ(KZ_ISP_IQ_SetAwbParam(3, &p.record()), -1);
    EXPECT_EQ(KZ_ISP_IQ_GetAwbStatus(3, st), -1);
    delete st;
    // An index out of range fails in both calls, unlike the deinit of a valid but uninitialised
    // pipe, which returns 0.
    EXPECT_EQ(KZ_ISP_ALG_AwbInit(8, nullptr, nullptr), -1);
    EXPECT_EQ(KZ_ISP_ALG_AwbDeInit(8), -1);
}

TEST(AwbEntry, InitRefusesMissingDefaultsAndBadCounts)
{
    AwbPipe p(4);
    std::string out;
    {
        kzh::Harness h(5, kzh::defaultSensor()); // a sensor without an AWB record
        ASSERT_EQ(h.registerSensor(), 0);
        // These messages are read from stdout, not from the log capture. Googletest allows one
        // stdout capture at a time, so each must be fetched before the next starts.
        testing::internal::CaptureStdout();
        EXPECT_EQ(KZ_ISP_ALG_AwbInit(5, nullptr, nullptr), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("load awb init param error!"), std::string::npos);
        h.failDefaults = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(KZ_ISP_ALG_AwbInit(5, nullptr, nullptr), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("AWB Load Tuning Param Failed!"), std::string::npos);
        KZ_ISP_ALG_AeUnRegisterSensor(5);
    }
    // Each row spoils one count of an otherwise good record. The vertex row also sets polyNum to
    // 1, so that the polygon with 65 vertices is in use.
    struct Case {
        const char *what;
        void (*spoil)(IqAwbParam &);
    } cases[] = {
        {"two illuminants", [](IqAwbParam &r) { r.calibNum = 2; }},
        {"seventeen illuminants", [](IqAwbParam &r) { r.calibNum = 17; }},
        {"one slice", [](IqAwbParam &r) { r.sliceNum = 1; }},
        {"513 slices", [](IqAwbParam &r) { r.sliceNum = 513; }},
        {"17 extra illuminants", [](IqAwbParam &r) { r.calibExtNum = 17; }},
        {"33 polygons", [](IqAwbParam &r) { r.polyNum = 33; }},
        {"65 vertices", [](IqAwbParam &r) { r.polyNum = 1, r.poly[0].vertexNum = 65; }},
        {"no luma bin", [](IqAwbParam &r) { r.agzLumaWeightNum = 0; }},
        {"33 spatial entries", [](IqAwbParam &r) { r.spatialNum = 33; }},
        {"33 preference points", [](IqAwbParam &r) { r.prefNum = 33; }},
        {"28 ROI rows", [](IqAwbParam &r) { r.roiRows = 28; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Restoring the saved record after each row keeps one spoiled count from causing the next
        // row's refusal.
        IqAwbParam saved = p.record();
        c.spoil(p.record());
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.init(), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("load awb init param error!"), std::string::npos);
        EXPECT_EQ(kzawb::g_init[4].load(), 0);
        p.record() = saved;
    }
    // The restored record loads, so the refusals came from the spoiled counts, and a failed init
    // does not block a later one.
    EXPECT_EQ(p.init(), 0);
}
