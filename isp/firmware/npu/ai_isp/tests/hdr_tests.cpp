// The HDR-NR adaptee: the router, the HDR path (frames, parameters, the
// white-balance fall-back, YDRC and HAAR renewal), the RGB-IR path and the
// descriptors and parameters of the HAAR and NR paths, checked on the kit
// double's copies.
#include <memory>

#include "ai_isp_test_util.h"

using ait::AiIspTest;
using kitd::HandleDesc;

namespace {

using HdrPath = AiIspTest;

// Drives the adaptee with tasks built by ait::hdrTask and compares the kit double's records with
// the numbers put into the frames, the task and the WNR record. A test fills a task, calls the
// router or one path's function with a pipe number, then reads the records from kitd::state(). The
// adaptee keeps values per pipe between calls, so the order of the calls inside a test is part of
// what is checked. Semantic handles here are made-up addresses such as 0x41, which works because
// the double's inference calls record a handle without following it.
std::unique_ptr<NpuWnrParam> manualWnr()
{
    std::unique_ptr<NpuWnrParam> w(new NpuWnrParam);
    // Zeroing the whole record leaves every setting not named below at 0, so a test that switches
    // to auto mode fills in only the group fields it needs.
    std::memset(w.get(), 0, sizeof *w);
    w->wnr.nWnrEn = 1;
    w->wnr.nAutoMode = 0;
    w->wnr.tManualParam.nWnrMode = 3;
    // The band weight is this ratio divided by 256: 512 is expected back as 2.0, and the auto
    // tables further down use 256 for 1.0 and 1024 for 4.0.
    w->wnr.tManualParam.tSubGrp.nRatio[0] = 512;
    w->again = 6;
    w->iso = 600;
    w->changed = 1;
    return w;
}

// Sends one task per table row through the router and requires exactly one kit call, on the row's
// path. For version 2 the model type decides, and a number like 99 ends up on the NR path. For
// version 3 the type plays no part: 19, 7 and 3 take three different paths in version 2, yet all
// reach the generic inference here.
TEST_F(HdrPath, RouterByVersionAndModelType)
{
    // The order has to match got[] below, because the loop compares the expected path with the
    // index into that array.
    enum Path { HAAR, HDR, RGBIR, NR, V3 };
    struct Case {
        uint32_t version, type;
        Path path;
    } cases[] = {{2, 3, HAAR}, {2, 13, HAAR},  {2, 14, HAAR}, {2, 15, HAAR}, {2, 7, HDR},  {2, 8, HDR},  {2, 9, HDR},
                 {2, 12, HDR}, {2, 17, HDR},   {2, 20, HDR},  {2, 21, HDR},  {2, 30, HDR}, {2, 31, HDR}, {2, 33, HDR},
                 {2, 36, HDR}, {2, 19, RGBIR}, {2, 6, NR},    {2, 26, NR},   {2, 0, NR},   {2, 4, NR},   {2, 32, NR},
                 {2, 99, NR},  {3, 19, V3},    {3, 7, V3},    {3, 3, V3}};
    ait::Bound b;
    HandleDesc empty;
    void *g = kitd::generic(empty);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " type " << c.type);
        // Cleared for each row so that the counts belong to this row alone; otherwise they would
        // add up over the table and the check for 0 or 1 would fail.
        kitd::state().calls = kitd::Calls();
        ait::Frames f;
        IspNpuHdrnrTask t = ait::hdrTask(f, reinterpret_cast<void *>(0x40), nullptr);
        t.version = c.version;
        t.model_type = static_cast<uint16_t>(c.type);
        if (c.version == 3) {
            // Version 3 takes its handle from v3_handle; clearing the semantic one shows that the
            // path does not need it.
            t.semantic_handle = nullptr;
            t.v3_handle = g;
        }
        ASSERT_EQ(kz_ai_kit_inference(&b.ctx, 0, &t), 0) << kitd::dump();
        const kitd::Calls &n = kitd::state().calls;
        uint32_t got[] = {n.haar, n.hdrnr, n.rgbIr, n.nr, n.generic};
        for (int p = 0; p < 5; ++p)
            EXPECT_EQ(got[p], p == c.path ? 1u : 0u) << "path " << p;
    }
    // The loop resets only the call counters, not the log, so a line written during an earlier row
    // can still be found here.
    EXPECT_TRUE(kitd::logged("ai_kit_adaptee run model type: 19"));
    KZ_AI_KIT_DestroyHandle(g);
}

TEST_F(HdrPath, FramesAndParameters)
{
    ait::Bound b;
    ait::Frames f;
    void *h = reinterpret_cast<void *>(0x41);
    IspNpuHdrnrTask t = ait::hdrTask(f, h, nullptr);
    t.model_type = 7;
    // With the short and third frames switched off, their lists must reach the kit as null
    // pointers, not as pointers to unused descriptors.
    t.use_short = 0;
    t.use_third = 0;
    t.use_out_count = 2;
    ASSERT_EQ(ai_kit_adaptee_hdr_inference(&t, 3, b.tasks()), 0);
    ASSERT_EQ(kitd::state().hdrnr.size(), 1u);
    const kitd::HdrnrCall &c = kitd::state().hdrnr[0];
    EXPECT_EQ(c.task.handle, h);
    // Long frames: the DRC group's slot, the first with the group's size;
    // physical address and size only.
    ASSERT_EQ(c.lng.count, 1u);
    ASSERT_EQ(c.lng.f.size(), 1u);
    EXPECT_EQ(c.lng.f[0].pPhy, 0x10000u);
    EXPECT_EQ(c.lng.f[0].nSize, 1001u);
    EXPECT_EQ(c.lng.f[0].id, 0u);
    EXPECT_EQ(c.lng.f[0].pVir, nullptr);
    EXPECT_EQ(c.shrt.count, 0u);
    EXPECT_TRUE(c.shrt.null);
    EXPECT_TRUE(c.vshort.null);
    ASSERT_EQ(c.prev.f.size(), 1u);
    EXPECT_EQ(c.prev.f[0].pPhy, 0x40000u);
    EXPECT_EQ(c.prev.f[0].nSize, 1300u);
    ASSERT_EQ(c.out.f.size(), 2u);
    EXPECT_EQ(c.out.f[0].pPhy, 0x60000u);
    EXPECT_EQ(c.out.f[1].pPhy, 0x70000u);
    EXPECT_EQ(c.out.f[1].nSize, 1600u);
    ASSERT_TRUE(c.params.has);
    const KZ_AI_KIT_HDRNR_Params &p = c.params.v;
    EXPECT_EQ(p.eHdrMode, 2);
    EXPECT_EQ(p.nRunOption, 5u);
    EXPECT_EQ(p.nRawBits, 12);
    EXPECT_EQ(p.fExposureRatio[0], 4.0);
    EXPECT_EQ(p.fExposureRatio[1], 0.0); // frame set of two exposures
    EXPECT_EQ(p.nWhiteLevel, 4095u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.nLongBlackLevel[i], 10u + i);
        EXPECT_EQ(p.nShortBlackLevel[i], 20u + i);
        // The task does carry very-short levels, 30 to 33, as the three-frame run in the next test
        // shows; with two exposures they are not copied and the field stays 0.
        EXPECT_EQ(p.nVeryShortBlackLevel[i], 0u);
        EXPECT_EQ(p.fInWbgain[i], 1.5 + i);
        EXPECT_EQ(p.fOutWbgain[i], 2.5 + i);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.fBlend2DAffineKBT[i], 0.25 + i);
        EXPECT_EQ(p.fBlend3DAffineKBT[i], 0.75 + i);
    }
    EXPECT_EQ(p.nOffset[0], 100u);
    EXPECT_EQ(p.nOffset[1], 200u);
    EXPECT_EQ(c.haar, nullptr); // no WNR record
    EXPECT_TRUE(kitd::logged("hdrnr_task: input1 is NULL!"));
    EXPECT_TRUE(kitd::logged("ai_kit task ready and start inference!!!"));
    EXPECT_TRUE(kitd::logged("KZ_AI_KIT_HDRNR_Inference run time "));

    // The kit's error code must come back bit for bit. It has the top bit set, hence the cast to a
    // signed value for the comparison.
    kitd::state().rc = 0x80061181;
    EXPECT_EQ(ai_kit_adaptee_hdr_inference(&t, 3, b.tasks()), static_cast<int32_t>(0x80061181));
    EXPECT_TRUE(kitd::logged("KZ_AI_KIT_HDRNR_Inference failed, ret=", 3));
}

// Checks which parameters survive from one frame to the next on a pipe. A gain below 1.0 is
// replaced by the last good one, or by 1.0 when there is none yet.
TEST_F(HdrPath, WhiteBalanceFallBackAndKeptFields)
{
    ait::Bound b;
    ait::Frames f;
    IspNpuHdrnrTask t = ait::hdrTask(f, reinterpret_cast<void *>(0x42), nullptr);
    struct Step {
        double in0, out3;
        double wantIn0, wantOut3;
    } steps[] = {{0.5, 0.0, 1.0, 1.0}, {1.8, 3.0, 1.8, 3.0}, {0.0, 0.99, 1.8, 3.0}, {1.0, 1.0, 1.0, 1.0}};
    // The steps build on each other: 0.5 has no earlier gain and gives 1.0, 1.8 is taken as it is,
    // 0.0 falls back to that 1.8, and exactly 1.0 still counts as valid and replaces it.
    for (const Step &s : steps) {
        t.hdr.in_wb[0] = s.in0;
        t.hdr.out_wb[3] = s.out3;
        ASSERT_EQ(ai_kit_adaptee_hdr_inference(&t, 1, b.tasks()), 0);
        const KZ_AI_KIT_HDRNR_Params &p = kitd::state().hdrnr.back().params.v;
        EXPECT_EQ(p.fInWbgain[0], s.wantIn0);
        EXPECT_EQ(p.fOutWbgain[3], s.wantOut3);
        // The fall-back works gain by gain: the untouched second gain stays 2.5 while its
        // neighbour is replaced.
        EXPECT_EQ(p.fInWbgain[1], 2.5);
    }
    // A three-frame run, then a two-frame run: the second ratio and the
    // very-short black levels keep the three-frame values.
    t.hdr_mode = 3;
    t.hdr.exp_ratio[1] = 8.0;
    ASSERT_EQ(ai_kit_adaptee_hdr_inference(&t, 1, b.tasks()), 0);
    t.hdr_mode = 2;
    t.hdr.exp_ratio[0] = 3.0;
    // 99 here and 500 below are decoys that must not appear in the result, while the first ratio,
    // 3.0, must still be updated.
    t.hdr.exp_ratio[1] = 99.0;
    for (int i = 0; i < 4; ++i)
        t.hdr.vshort_bl[i] = 500;
    ASSERT_EQ(ai_kit_adaptee_hdr_inference(&t, 1, b.tasks()), 0);
    const KZ_AI_KIT_HDRNR_Params &p = kitd::state().hdrnr.back().params.v;
    EXPECT_EQ(p.fExposureRatio[0], 3.0);
    EXPECT_EQ(p.fExposureRatio[1], 8.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.nVeryShortBlackLevel[i], 30u + i);
    // Another pipe starts from its own gains.
    t.hdr.in_wb[0] = 0.2;
    ASSERT_EQ(ai_kit_adaptee_hdr_inference(&t, 2, b.tasks()), 0);
    EXPECT_EQ(kitd::state().hdrnr.back().params.v.fInWbgain[0], 1.0);
}

// Checks when the YDRC and HAAR records are sent again. Both go out on the first frame, on a model
// change and on a version switch; a recalculation renews YDRC alone and a WNR change renews HAAR
// alone. On other frames the pointers are null, which the double records as has == false or a null
// haar.
TEST_F(HdrPath, YdrcAndHaarRenewal)
{
    ait::Bound b;
    ait::Frames f;
    auto w = manualWnr();
    YdrcHwParam blk = ait::ydrcBlock();
    void *h1 = reinterpret_cast<void *>(0x43), *h2 = reinterpret_cast<void *>(0x44);
    IspNpuHdrnrTask t = ait::hdrTask(f, h1, w.get());
    t.drc.ydrc = &blk;
    struct Step {
        const char *what;
        void *handle;
        uint32_t recalc, vs, wnrChanged;
        bool ydrc, haar;
    } steps[] = {
        {"first frame of a model", h1, 0, 0, 0, true, true}, {"nothing changed", h1, 0, 0, 0, false, false},
        {"recalculated", h1, 1, 0, 0, true, false},          {"WNR changed", h1, 0, 0, 1, false, true},
        {"version switch", h1, 0, 1, 0, true, true},         {"model change", h2, 0, 0, 0, true, true},
        {"nothing again", h2, 0, 0, 0, false, false},
    };
    // The order of the steps matters, since whether a handle counts as new depends on the one used
    // in the step before.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        t.semantic_handle = s.handle;
        t.drc.ydrc_recalc = s.recalc;
        t.version_switched = s.vs;
        w->changed = s.wnrChanged;
        w->iso += 100; // a new ISO alone renews nothing
        ASSERT_EQ(ai_kit_adaptee_hdr_inference(&t, 4, b.tasks()), 0);
        const kitd::HdrnrCall &c = kitd::state().hdrnr.back();
        EXPECT_EQ(c.ydrc.ctx.has, s.ydrc);
        EXPECT_EQ(c.ydrc.dither.has, s.ydrc);
        EXPECT_EQ(c.ydrc.lut.has, s.ydrc);
        EXPECT_EQ(c.ydrc.offset.has, s.ydrc);
        EXPECT_EQ(c.haar != nullptr, s.haar);
        // The adaptee clears the flag once it has dealt with it, so one WNR change causes one
        // renewal and not one per frame.
        EXPECT_EQ(w->changed, 0u);
        if (s.haar) {
            EXPECT_EQ(c.haar->mode, 3);
            EXPECT_FLOAT_EQ(c.haar->band_weight[0], 2.0f);
            EXPECT_FLOAT_EQ(c.haar->gain, 6.0f);
        }
    }
    // The mapping from the block's words.
    const kitd::HdrnrCall &c = kitd::state().hdrnr[0];
    const KZ_AI_KIT_RTV_YDRC_Context &x = c.ydrc.ctx.v;
    EXPECT_EQ(x.nYdrcOrDrc, 1000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(x.nClipValue[i], 1006 + i);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(x.fYCoeff[i], 18.5 + i);
    EXPECT_EQ(x.fYRatio, 5.5);
    const KZ_AI_KIT_RTV_YDRC_Dither &d = c.ydrc.dither.v;
    EXPECT_EQ(d.nDitherEn, 1003);
    EXPECT_EQ(d.fDitherScale, 4.5);
    const int32_t lfsr[8] = {123, 456, 789, 321, 654, 987, 1357, 2468};
    // The masks interleave two runs of four words: even places take 1010 to 1013 and odd places
    // 1014 to 1017. Index 5, for example, is the third odd place and takes 1016.
    const int32_t pmask[8] = {1010, 1014, 1011, 1015, 1012, 1016, 1013, 1017};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.nDitherLsfr[i], lfsr[i]);
        EXPECT_EQ(d.nDitherPmask[i], pmask[i]);
    }
    EXPECT_EQ(c.ydrc.offset.v.nPreOffset, 1001);
    EXPECT_EQ(c.ydrc.offset.v.nPostOffset, 1002);
    // The table has 257 entries, so the last one expected is 1023 + 256 = 1279. ASSERT stops at
    // the first mismatch instead of reporting hundreds.
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(c.ydrc.lut.v.nLut[i], 1023u + i);
    EXPECT_TRUE(kitd::logged("hdrnr_task: nDitherEn:1003, fDitherScale:4.500000, nDitherLsfr:123-456-789"));
}

TEST_F(HdrPath, RgbIrDescriptors)
{
    ait::Bound b;
    ait::Frames f;
    IspNpuHdrnrTask t = ait::hdrTask(f, reinterpret_cast<void *>(0x45), nullptr);
    ASSERT_EQ(ai_kit_adaptee_rgb_ir_inference(&t, 0, b.tasks()), 0);
    ASSERT_EQ(kitd::state().rgbIr.size(), 1u);
    const kitd::RgbIrCall &c = kitd::state().rgbIr[0];
    EXPECT_EQ(c.task.handle, reinterpret_cast<void *>(0x45));
    EXPECT_EQ(c.task.pContext, kz_isp_rgb_ir_getCtxHandle(0));
    EXPECT_EQ(c.task.pHaarParams, nullptr);
    EXPECT_EQ(c.task.pWarpMatrix, nullptr);
    // Pairs each recorded list with the frame it must come from: the long frame serves as RGB and
    // the short one as IR.
    struct {
        const kitd::Frames &got;
        const KZ_VIDEO_FRAME_T &want;
    } fr[] = {{c.rgb, f.lng}, {c.ir, f.shrt}, {c.prev, f.prev}, {c.out, f.out0}};
    for (auto &x : fr) {
        ASSERT_EQ(x.got.count, 1u);
        EXPECT_EQ(x.got.f[0].id, static_cast<uint32_t>(x.want.u32BlkId[0]));
        EXPECT_EQ(x.got.f[0].pPhy, x.want.u64PhyAddr[0]);
        EXPECT_EQ(x.got.f[0].nSize, x.want.u32FrameSize);
    }
    EXPECT_TRUE(kitd::logged("tNrFrames PreOut id:4"));
    // Every frame is needed: the kit is not called without one.
    t.rgb_ir.ir.frame = nullptr;
    // The call count staying at 1 proves that the refusal comes from the adaptee, before the kit
    // is reached.
    EXPECT_EQ(ai_kit_adaptee_rgb_ir_inference(&t, 0, b.tasks()), -1);
    EXPECT_EQ(kitd::state().calls.rgbIr, 1u);
}

// Follows an NR task on pipe 5 into the kit's lists and parameters, then runs two more frames of
// the same model to see when the HAAR record is sent again.
TEST_F(HdrPath, NrDescriptorsParametersAndHaar)
{
    ait::Bound b;
    ait::Frames f;
    auto w = manualWnr();
    w->wnr.nAutoMode = 1;
    w->wnr.tAutoParam.nGrpNum = 1;
    w->wnr.tAutoParam.tGrp[0].nSubGrpNum = 1;
    w->wnr.tAutoParam.tGrp[0].nWnrMode = 3;
    // With the flag down, the HAAR record expected from the first run can only be due to the model
    // being new on this pipe.
    w->changed = 0;
    void *h = reinterpret_cast<void *>(0x46);
    IspNpuHdrnrTask t = ait::hdrTask(f, h, w.get());
    t.model_type = 6;
    t.use_prev = 0;
    t.use_long = 2;
    // A use_long of 2 asks for two current frames, and this supplies the second one.
    t.sdr.current.frame2 = &f.lng;
    ASSERT_EQ(ai_kit_adaptee_nr_inference(&t, 5, b.tasks()), 0);
    const kitd::NrCall &c = kitd::state().nr.back();
    EXPECT_EQ(c.task.handle, h);
    EXPECT_EQ(c.prev.count, 0u);
    EXPECT_TRUE(c.prev.null);
    EXPECT_TRUE(kitd::logged("tNrFrames Pre is NULL!"));
    ASSERT_EQ(c.cur.f.size(), 2u);
    EXPECT_EQ(c.cur.f[0].pPhy, 0x50000u);
    EXPECT_EQ(c.cur.f[0].nSize, 1401u); // the SDR group's input size
    EXPECT_EQ(c.cur.f[0].id, 5u);
    EXPECT_EQ(c.cur.f[1].pPhy, 0x10000u);
    // The same buffer was expected with 1001 on the HDR path, where the group's size applies; here
    // the size is 1000.
    EXPECT_EQ(c.cur.f[1].nSize, 1000u);
    ASSERT_EQ(c.out.f.size(), 1u);
    EXPECT_EQ(c.out.f[0].pPhy, 0x60000u);
    ASSERT_TRUE(c.params.has);
    const KZ_AI_KIT_NR_Params &p = c.params.v;
    EXPECT_EQ(p.nRunOption, 5u);
    EXPECT_EQ(p.pHskOcmWaitItpEus, nullptr);
    EXPECT_EQ(p.n2DLevel, 2u);
    EXPECT_EQ(p.n3DLevel, 3u);
    EXPECT_EQ(p.nBits, 12u);
    EXPECT_EQ(p.nOffset[0], 100u);
    EXPECT_EQ(p.nOffset[1], 200u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.nChannelOffset[i], 60u + i);
    EXPECT_EQ(p.fBlend3DAffineKBT[2], 2.75);
    ASSERT_NE(c.haar, nullptr); // first frame of the model
    // Auto WNR mode, a new ISO alone: no HAAR record for the NR path.
    w->iso = 5000;
    ASSERT_EQ(ai_kit_adaptee_nr_inference(&t, 5, b.tasks()), 0);
    EXPECT_EQ(kitd::state().nr.back().haar, nullptr);
    w->changed = 1;
    ASSERT_EQ(ai_kit_adaptee_nr_inference(&t, 5, b.tasks()), 0);
    EXPECT_NE(kitd::state().nr.back().haar, nullptr);
    EXPECT_EQ(w->changed, 0u);
}

// Checks the input order of the HAAR path and that its record is derived anew for each frame, even
// while the WNR changed flag is 0.
TEST_F(HdrPath, HaarPathDescriptorsAndEveryFrameDerivation)
{
    ait::Bound b;
    ait::Frames f;
    auto w = manualWnr();
    w->wnr.nAutoMode = 1;
    w->wnr.tAutoParam.nGrpNum = 1;
    KZ_ISP_IQ_WNR_GRP_T &g = w->wnr.tAutoParam.tGrp[0];
    g.nSubGrpNum = 2;
    g.nWnrMode = 3;
    g.nIsoThresholdValue[0] = 100;
    g.nIsoThresholdValue[1] = 400;
    g.tSubGrp[0].nRatio[0] = 256;
    g.tSubGrp[1].nRatio[0] = 1024;
    w->changed = 0;
    // An ISO of 50 lies below the first threshold, 100, so the first sub-group applies: 256 / 256
    // = 1.0.
    w->iso = 50;
    IspNpuHdrnrTask t = ait::hdrTask(f, reinterpret_cast<void *>(0x47), w.get());
    t.model_type = 13;
    t.use_out_count = 2;
    ASSERT_EQ(ai_kit_adaptee_singlewnr_inference(&t, 6, b.tasks()), 0);
    const kitd::HaarCall &c = kitd::state().haar.back();
    ASSERT_EQ(c.in.count, 2u);
    EXPECT_EQ(c.in.f[0].pPhy, 0x40000u); // the previous output first
    EXPECT_EQ(c.in.f[0].id, 4u);
    EXPECT_EQ(c.in.f[1].pPhy, 0x50000u);
    EXPECT_EQ(c.in.f[1].nSize, 1400u);
    ASSERT_EQ(c.out.count, 2u);
    EXPECT_EQ(c.out.f[1].pPhy, 0x70000u);
    ASSERT_NE(c.haar, nullptr);
    EXPECT_FLOAT_EQ(c.haar->band_weight[0], 1.0f);
    // The HAAR path follows a new ISO value.
    w->iso = 500;
    t.use_prev = 0;
    ASSERT_EQ(ai_kit_adaptee_singlewnr_inference(&t, 6, b.tasks()), 0);
    const kitd::HaarCall &d = kitd::state().haar.back();
    ASSERT_EQ(d.in.count, 1u);
    EXPECT_EQ(d.in.f[0].pPhy, 0x50000u);
    // An ISO of 500 lies above the last threshold, 400, so the last sub-group applies: 1024 / 256
    // = 4.0.
    EXPECT_FLOAT_EQ(d.haar->band_weight[0], 4.0f);
    // With the previous frame already off, dropping the current one leaves no input; the list must
    // then be null with a count of 0, and the call still succeeds.
    t.use_long = 0;
    ASSERT_EQ(ai_kit_adaptee_singlewnr_inference(&t, 6, b.tasks()), 0);
    EXPECT_EQ(kitd::state().haar.back().in.count, 0u);
    EXPECT_TRUE(kitd::state().haar.back().in.null);
}

} // namespace
