// The defect pixel module: geometry per pipe kind, the auto table's
// interpolation with its write-back, quick-detect thresholds per frame,
// first-frame groups, the static bad pixel tables at their bus address, the
// conversion-gain switch, a longer table stored after init, stable frames,
// auto mode without points and the refused geometries.
#include <gtest/gtest.h>

#include "bayer_fixture.h"
#include "kz_isp_pdb.h"

namespace bayertest {
namespace {

// A manual-mode record: nAutoMode stays 0 from the value initialisation. The strengths and
// thresholds all differ, so a value seen in a driver call can be traced to its field.
std::unique_ptr<KZ_ISP_IQ_DPC_PARAM_T> dpcRecord() {
    std::unique_ptr<KZ_ISP_IQ_DPC_PARAM_T> p(new KZ_ISP_IQ_DPC_PARAM_T{});
    p->nDpcEnable = 1;
    p->nQuickDetEnable = 1;
    p->tManualParam.nDetM1 = 1;
    p->tManualParam.nDetM2 = 2;
    p->tManualParam.nInterpolateM3 = 3;
    p->tManualParam.nInterpolateM4 = 4;
    p->tManualParam.nQuickDetThreshold[0] = 100;
    p->tManualParam.nQuickDetThreshold[1] = 200;
    p->tManualParam.nQuickDetThreshold[2] = 300;
    return p;
}

using DpcModule = Bayer;

// The expected set-up for one pipe kind: total size, the region of each frame and which regions
// are enabled.
struct Geometry {
    const char *name;
    uint8_t src;
    uint32_t frames;
    uint32_t width, height;
    DpcRegion r0, r1, r2;
    uint8_t en[3];
};

TEST_F(DpcModule, GeometryOfEachPipeKind) {
    const uint32_t W = isptest::kAlgW, H = isptest::kAlgH;
    // The braces below do not allow narrowing, so the sums need an explicit cast to the regions'
    // 16-bit fields.
    auto u = [](uint32_t v) { return static_cast<uint16_t>(v); };
    // Regions read row start, column start, row end, column end. Online frames lie side by side
    // with 4 spare columns on either side, so n frames need n * (W + 8) columns, and each later
    // frame starts 94 rows lower. The third one spans columns 2 * W + 20 to 3 * W + 20, which is W
    // wide.
    const Geometry cases[] = {
        {"separate", 1, 1, W, H, {0, 0, u(H), u(W)}, {}, {}, {1, 0, 0}},
        {"online two", 0, 2, (W + 8) * 2, H + 94, {0, 4, u(H), u(W + 4)}, {94, u(W + 12), u(H + 94), u((W + 6) * 2)},
         {}, {1, 1, 0}},
        {"online three", 0, 3, 3 * W + 24, H + 188, {0, 4, u(H), u(W + 4)},
         {94, u(W + 12), u(H + 94), u((W + 6) * 2)}, {188, u((W + 10) * 2), u(H + 188), u(3 * W + 20)}, {1, 1, 1}},
    };
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, dpcRecord().get()), 0u);
    for (const Geometry &g : cases) {
        SCOPED_TRACE(g.name);
        // The pipe kind changes between a deinit and the next init, so one stored record serves
        // all three cases.
        pipeRec->ePipeDataSrc = g.src;
        pipeRec->nFrameNum = g.frames;
        spy::clear();
        ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
        const auto s = spy::of("kz_dpc_init_set");
        ASSERT_EQ(s.size(), 1u); // online pipes: once, in merge mode
        const DpcSetupParam p = s[0].as<DpcSetupParam>();
        EXPECT_EQ(p.width, g.width);
        EXPECT_EQ(p.height, g.height);
        const DpcRegion *want[3] = {&g.r0, &g.r1, &g.r2};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.region_enable[i], g.en[i]) << i;
            // Disabled regions are compared as well and must be all zero.
            EXPECT_EQ(memcmp(&p.region[i], want[i], sizeof(DpcRegion)), 0) << i;
        }
        EXPECT_EQ(p.pdaf_enable, g.frames != 1 && g.src == 0 ? 1 : 0);
        // Online: the model's rows of the frames that exist are the fixed row.
        const uint32_t rows = g.src == 0 ? g.frames : 3;
        for (uint32_t j = 0; j < 3; ++j)
            EXPECT_EQ(p.noise_lut[j][8], j < rows ? 624 : 0) << j;
        EXPECT_EQ(p.noise_lut[0][6], 350);
        EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
    }
    // Refused: a width not a multiple of 4, an odd height, 16-bit raw.
    pipeRec->ePipeDataSrc = 1;
    pipeRec->nFrameNum = 1;
    for (auto wh : {std::make_pair(W - 2, H), std::make_pair(W, H - 1)}) {
        pipeRec->nWidth = wh.first;
        pipeRec->nHeight = wh.second;
        EXPECT_EQ(isp_mod_dpc_init(&arg), 12289);
        // A refused init must still leave a state that deinit accepts.
        EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
    }
    // The valid size comes back first, so that the raw format alone can cause the next refusal.
    pipeRec->nWidth = W;
    pipeRec->nHeight = H;
    pipeRec->nPrivFmt = 16;
    EXPECT_EQ(isp_mod_dpc_init(&arg), 12289);
    EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
    EXPECT_EQ(heldBlocks(), 0u);
}

// ref holds the table's two reference gains, gain the frame's total gain, and m1 the strength
// expected from table values 10 and 20.
struct Point {
    const char *name;
    uint32_t ref[2];
    uint32_t gain;
    uint8_t m1;
};

TEST_F(DpcModule, AutoStrengthsFollowTheTableAndAreWrittenBack) {
    pipeRec->ePipeDataSrc = 1;
    // Between the points the strength is linear: gain 1536 is halfway and gives 15, gain 1280 is a
    // quarter of the way, 12.5, and gives 13. Outside them the nearest end holds. With descending
    // references 1536 lies below the first one, 2048, so the first point's 10 is used.
    const Point cases[] = {
        {"on the first point", {1024, 2048}, 1024, 10}, {"between", {1024, 2048}, 1536, 15},
        {"half rounds up", {1024, 2048}, 1280, 13},      {"below", {1024, 2048}, 1000, 10},
        {"above", {1024, 2048}, 4096, 20},               {"not ascending, below the first", {2048, 1024}, 1536, 10},
    };
    for (const Point &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = dpcRecord();
        p->nAutoMode = 1;
        p->nRefMode = 1;
        p->tAutoParam.nParamGrpNum = 2;
        for (int i = 0; i < 2; ++i) {
            p->tAutoParam.nRefVal[i] = c.ref[i];
            p->tAutoParam.nDetM1[i] = static_cast<uint8_t>(10 * (i + 1));
            p->tAutoParam.nInterpolateM4[i] = static_cast<uint8_t>(40 * (i + 1));
            for (int j = 0; j < 3; ++j) {
                p->tAutoParam.nMarginU[i][j] = static_cast<uint16_t>(100 * (i + 1) + j);
                p->tAutoParam.nQuickDetThreshold[i][j] = static_cast<uint16_t>(1000 * (i + 1) + j);
            }
        }
        ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
        ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
        ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u); // a new record: the next frame programs fully
        // In these cases the table is looked up by the frame's total gain, here that of frame 0.
        result.tAe.nTotalGain[0] = c.gain;
        spy::clear();
        ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
        const auto s = spy::of("kz_dpc_setup");
        ASSERT_EQ(s.size(), 1u);
        const DpcSetupParam sp = s[0].as<DpcSetupParam>();
        EXPECT_EQ(sp.m1, c.m1);
        KZ_ISP_IQ_DPC_PARAM_T *back = new KZ_ISP_IQ_DPC_PARAM_T;
        ASSERT_EQ(KZ_ISP_IQ_GetDpcParam(0, back), 0u);
        EXPECT_EQ(back->tManualParam.nDetM1, c.m1);
        // Entry j of nMarginU sits at place 2 * j of the driver's margin array, so j = 2 is
        // compared with place 4.
        EXPECT_EQ(back->tManualParam.nMarginU[2], sp.limit.margin[4]);
        EXPECT_EQ(back->tManualParam.nQuickDetThreshold[1], sp.quick_det.th[1]);
        // Only the halfway case has round values for the other fields: 40 and 80 give 60, 100 and
        // 200 give 150, 1000 and 2000 give 1500.
        if (c.m1 == 15) {
            EXPECT_EQ(sp.m4, 60);
            EXPECT_EQ(sp.limit.margin[0], 150);
            EXPECT_EQ(sp.quick_det.th[0], 1500);
        }
        delete back;
        EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
    }
    // No points: the manual strengths, nothing written back.
    auto p = dpcRecord();
    // nParamGrpNum is left at 0, so auto mode has no table to interpolate.
    p->nAutoMode = 1;
    p->nRefMode = 1;
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
    spy::clear();
    ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
    EXPECT_EQ(spy::of("kz_dpc_init_set")[0].as<DpcSetupParam>().m1, 1);
    result.tAe.nTotalGain[0] = 3000;
    spy::clear();
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    // The new gain may still cause an update for other reasons, but none may carry new limits. The
    // loop also passes when no call was made.
    for (const spy::Call &c : spy::of("kz_dpc_update"))
        EXPECT_EQ(c.as<DpcUpdateParam>().limit_update, 0);
    EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
}

class DpcTwoFrames : public Bayer {
protected:
    // Two frames from an offline source: the block is set up once per frame, unlike the single
    // merged set-up of an online pipe.
    DpcTwoFrames() {
        frames = 2;
        dataSrc = 1;
    }
};

TEST_F(DpcTwoFrames, ManualThresholdsPerFrameAndTheFirstFramesGroups) {
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, dpcRecord().get()), 0u);
    ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
    const auto s = spy::of("kz_dpc_init_set");
    ASSERT_EQ(s.size(), 2u);
    const DpcSetupParam f0 = s[0].as<DpcSetupParam>(), f1 = s[1].as<DpcSetupParam>();
    // Frame 0 takes the thresholds from the first one on, frame 1 from the second on; its last
    // place stays at 300 because there is no fourth value.
    EXPECT_EQ(f0.quick_det.th[0], 100);
    EXPECT_EQ(f0.quick_det.th[1], 200);
    EXPECT_EQ(f0.quick_det.th[2], 300);
    EXPECT_EQ(f1.quick_det.th[0], 200);
    EXPECT_EQ(f1.quick_det.th[2], 300);
    // White-balance gains of 1.0.
    const uint8_t wb[4] = {16, 16, 128, 128};
    spy::clear();
    result.tAe.nTotalGain[1] = 2048; // frame 1's noise LUT only
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    const auto u = spy::of("kz_dpc_update");
    ASSERT_EQ(u.size(), 2u);
    // The white-balance gains are new to both frames, while only frame 1 has a changed total gain
    // and so a new noise LUT.
    for (int k = 0; k < 2; ++k) {
        const DpcUpdateParam up = u[k].as<DpcUpdateParam>();
        EXPECT_EQ(up.wb_update, 1) << k;
        EXPECT_EQ(memcmp(up.wb_gain, wb, 4), 0) << k;
        EXPECT_EQ(up.lut_update, k == 1 ? 1 : 0) << k;
        EXPECT_EQ(up.sbpc_update, 0) << k;
    }
    // Nothing changed: no call.
    spy::clear();
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    EXPECT_TRUE(spy::calls().empty());
    EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
}

TEST_F(DpcModule, StaticBadPixelTablesAtTheirBusAddressAndTheConversionGainSwitch) {
    pipeRec->ePipeDataSrc = 1;
    auto p = dpcRecord();
    p->nSbpcEnable = 1;
    // The two tables differ in length and content, so both the size and the words show which one
    // the block was given. HCG entry 1 stays 0.
    p->tHcgTable.nSbpcLength = 3;
    p->tHcgTable.nSbpcTable[0] = 0x11;
    p->tHcgTable.nSbpcTable[2] = 0x33;
    p->tLcgTable.nSbpcLength = 2;
    p->tLcgTable.nSbpcTable[0] = 0x77;
    p->tLcgTable.nSbpcTable[1] = 0x88;
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
    ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
    // One block for each of the two conversion-gain tables.
    EXPECT_EQ(heldBlocks(), 2u);
    EXPECT_EQ(ctx->tDpc.sbpc_buf[0].size, 32768u); // room for any table stored later
    // Reads words the way the block would see them: a bus address lies 0x40000000 below the
    // physical one, so the offset is added before mapping. If the mapping fails the vector stays
    // zero and the comparison fails.
    auto bytesAt = [](uint64_t bus, uint32_t n) {
        std::vector<uint32_t> v(n);
        void *m = KZ_SYS_Mmap(bus + 0x40000000ull, n * 4);
        if (m) {
            memcpy(v.data(), m, n * 4);
            KZ_SYS_Munmap(m, n * 4);
        }
        return v;
    };
    // After init the LCG table (mode 1).
    DpcSbpc sb = spy::of("kz_dpc_init_set")[0].as<DpcSetupParam>().sbpc;
    // Sizes are in bytes, four for each entry: 2 entries make 8, and the 3 of the HCG table make
    // 12.
    EXPECT_EQ(sb.sbp_size, 8u);
    EXPECT_EQ(bytesAt(sb.sbpc_phy_addr, 2), (std::vector<uint32_t>{0x77, 0x88}));
    // HCG: one update pointing at the HCG buffer.
    result.tAe.nHcgLcgMode = 0;
    spy::clear();
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    ASSERT_EQ(spy::of("kz_dpc_update").size(), 1u);
    const DpcUpdateParam u = spy::of("kz_dpc_update")[0].as<DpcUpdateParam>();
    EXPECT_EQ(u.sbpc_update, 1);
    EXPECT_EQ(u.sbpc.sbp_size, 12u);
    EXPECT_EQ(bytesAt(u.sbpc.sbpc_phy_addr, 3), (std::vector<uint32_t>{0x11, 0, 0x33}));
    EXPECT_EQ(u.sbpc.sbpc_phy_addr, ctx->tDpc.sbpc_buf[DPC_NOSIE_SBPC_HCG].phyaddr - 0x40000000ull);
    // Without static correction a switch writes nothing.
    p->nSbpcEnable = 0;
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
    // This frame consumes the newly stored record, so that the next one shows the effect of the
    // switch alone.
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    result.tAe.nHcgLcgMode = 1;
    spy::clear();
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    EXPECT_TRUE(spy::of("kz_dpc_update").empty());
    // A failing block deinit is reported; logic objects and buffers go.
    spy::fail().insert("kz_dpc_deinit");
    EXPECT_EQ(isp_mod_dpc_deinit(&arg), 12295);
    EXPECT_EQ(ctx->tDpc.handle[0], nullptr);
    EXPECT_EQ(heldBlocks(), 0u);
}

TEST_F(DpcModule, AFullTableStoredAfterAnInitWithoutOneFitsItsBuffers) {
    pipeRec->ePipeDataSrc = 1;
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, dpcRecord().get()), 0u);
    ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
    // Without static correction init allocates no table buffers.
    EXPECT_EQ(heldBlocks(), 0u);
    auto p = dpcRecord();
    p->nSbpcEnable = 1;
    p->tLcgTable.nSbpcLength = 8192;
    for (uint32_t i = 0; i < 8192; ++i)
        p->tLcgTable.nSbpcTable[i] = i * 7;
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
    spy::clear();
    // Buffers are allocated here, by the frame that first sees static correction enabled, and not
    // only at init.
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    EXPECT_EQ(heldBlocks(), 2u);
    const DpcSbpc sb = spy::of("kz_dpc_setup")[0].as<DpcSetupParam>().sbpc;
    // 8192 entries of 4 bytes fill the 32768-byte buffer exactly.
    EXPECT_EQ(sb.sbp_size, 32768u);
    const uint32_t *v = static_cast<const uint32_t *>(ctx->tDpc.sbpc_buf[DPC_NOSIE_SBPC_LCG].pviraddr);
    // The last entry shows that the copy reached the end of the table.
    EXPECT_EQ(v[8191], 8191u * 7);
    EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
    EXPECT_EQ(heldBlocks(), 0u);
}

TEST_F(DpcModule, MergedQuickDetectThresholdsFollowTheirOwnFrames) {
    pipeRec->ePipeDataSrc = 0;
    pipeRec->nFrameNum = 2;
    auto p = dpcRecord();
    p->nAutoMode = 1;
    p->nRefMode = 1;
    p->tAutoParam.nParamGrpNum = 2;
    for (int i = 0; i < 2; ++i) {
        // The reference gains are 1024 and 2048, so each frame's gain hits a point exactly and no
        // rounding enters the result.
        p->tAutoParam.nRefVal[i] = 1024u << i;
        for (int j = 0; j < 3; ++j)
            p->tAutoParam.nQuickDetThreshold[i][j] = static_cast<uint16_t>(1000 * (i + 1) + j);
    }
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
    ASSERT_EQ(isp_mod_dpc_init(&arg), 0);
    // Stored again because init consumed the first copy; a new record makes the next frame send a
    // full set-up, which carries the thresholds.
    ASSERT_EQ(kz_isp_pdb_set_dpc(0, p.get()), 0u);
    // Frame 0 keeps its gain of 1024 and stays on the first point, while frame 1 moves to the
    // second.
    result.tAe.nTotalGain[1] = 2048;
    spy::clear();
    ASSERT_EQ(isp_mod_dpc_process(&arg, &result), 0);
    const auto s = spy::of("kz_dpc_setup");
    ASSERT_EQ(s.size(), 1u);
    const DpcQuickDet q = s[0].as<DpcSetupParam>().quick_det;
    // Threshold j follows frame min(j, 1).
    EXPECT_EQ(q.th[0], 1000);
    // Frame 1 is on the second point, so places 1 and 2 read 2000 + j. Had frame 0's gain been
    // used for them, they would be 1001 and 1002.
    EXPECT_EQ(q.th[1], 2001);
    EXPECT_EQ(q.th[2], 2002);
    EXPECT_EQ(isp_mod_dpc_deinit(&arg), 0);
}

} // namespace
} // namespace bayertest
