// The 3A library binding: the registration table of the four library
// slots, the AE input preparation (stretch, clip, grid gain) and the AWB
// compensation against references written from the rules, the digital
// gain of the white balance block after each frame, the white balance
// gains written only once a gain record is stored and in the order R, Gr,
// B, Gb, the modules' code table, and a failing library run skipping the
// write-back.
#include <cmath>

#include "alg_fixture.h"
#include "alg_libs.h"
#include "kz_isp_drv_color.h"

namespace isptest {
namespace {

// Calls the registration, preparation and module entry points directly and compares return codes,
// data, registers and log text with fixed expectations. The first tests work on local objects,
// while those on the Binding fixture share the pipe's mod, stat and result with lib(), the state
// through which a test sets what the stub libraries return and reads what they were given. A
// fixture test registers a library, stores gains, runs modInit() and start(), then calls step()
// for each frame, and itp() reads back the registers that frame left behind. That order matters: a
// library registered after the init is run but not initialised, and the AWB init refuses without a
// stored gain record.
int32_t nullRun(uint32_t, void *, void *) { return 0; }

// Takes each slot through one sequence: refusals, first registration, second registration,
// removal, registration again. The rows share one context, so each pass has to end with its own
// slot empty.
TEST(AlgBinding, RegistrationTable) {
    // The member pointer picks the slot inside the context, so one loop can inspect all four. The
    // codes are columns because the libraries disagree: a null context gives 0xA003 for AE and
    // AWB, 0xA204 for CAF and -1 for LSC.
    struct Kind {
        const char *name;
        int32_t (*reg)(uint32_t, IspFwModCtx *, const IspAlgLibFuncs *);
        int32_t (*unreg)(uint32_t, IspFwModCtx *);
        IspAlgLibSlot IspFwModCtx::*slot;
        int32_t noCtx, param, twice, noCtxUnreg;
    } kinds[] = {
        {"AE", kz_isp_alg_ae_regLib, kz_isp_alg_ae_unregLib, &IspFwModCtx::tAeLib, 0xA003, int32_t(0x80010180),
         int32_t(0x80010180), 0xA003},
        {"AWB", isp_alg_awb_regLib, isp_alg_awb_unregLib, &IspFwModCtx::tAwbLib, 0xA003, int32_t(0x80010180),
         int32_t(0x80010180), 0xA003},
        {"CAF", isp_alg_caf_regLib, isp_alg_caf_unregLib, &IspFwModCtx::tCafLib, 0xA204, int32_t(0x80010180),
         int32_t(0x80010180), 0xA204},
        {"LSC", isp_alg_lsc_regLib, isp_alg_lsc_unregLib, &IspFwModCtx::tLscLib, -1, -1, int32_t(0x80010117), -1},
    };
    // The capture and the raised levels come before the first call, because the message checks
    // after the loop look for text logged during it.
    kztest::LogCapture log;
    KZ_SYS_SetLogLevel(7);
    kz_isp_set_log_level(7);
    IspFwModCtx ctx{};
    // The two records differ in the run pointer alone, which is how the check after the second
    // registration can tell whose record the slot holds.
    const IspAlgLibFuncs good = {testInit, nullRun, testExit}, other = {testInit, aeRun, testExit};
    // Each record lacks a different one of the three callbacks, so a registration that forgets to
    // check one of them fails here.
    const IspAlgLibFuncs holes[3] = {{nullptr, nullRun, testExit}, {testInit, nullptr, testExit}, {testInit, nullRun, nullptr}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        IspAlgLibSlot &slot = ctx.*k.slot;
        // Before the pipe's module context exists (KZ_ISP_Open).
        EXPECT_EQ(k.reg(0, nullptr, &good), k.noCtx);
        EXPECT_EQ(k.unreg(0, nullptr), k.noCtxUnreg);
        EXPECT_EQ(k.reg(0, &ctx, nullptr), k.param);
        for (const IspAlgLibFuncs &h : holes)
            EXPECT_EQ(k.reg(0, &ctx, &h), k.param);
        // Four refused attempts (a null record and three incomplete ones) must not have counted as
        // registrations.
        EXPECT_EQ(slot.nRegistered, 0u);
        EXPECT_EQ(k.unreg(0, &ctx), 0) << "an empty slot";
        ASSERT_EQ(k.reg(0, &ctx, &good), 0);
        EXPECT_EQ(slot.nRegistered, 1u);
        // A second registration is refused even though its record is complete and different. The
        // caller has to unregister first.
        EXPECT_EQ(k.reg(0, &ctx, &other), k.twice);
        EXPECT_EQ(slot.tFuncs.pfnAlg_Run, nullRun) << "the first record kept";
        EXPECT_EQ(k.unreg(0, &ctx), 0);
        EXPECT_EQ(slot.nRegistered, 0u);
        // Removal clears the callbacks as well as the count, so no stale run pointer is left in
        // the slot.
        EXPECT_EQ(slot.tFuncs.pfnAlg_Run, nullptr);
        ASSERT_EQ(k.reg(0, &ctx, &other), 0) << "after the unregistration";
        k.unreg(0, &ctx);
    }
    // The log is searched as a whole after the loop. The four parameter messages name their
    // library, whereas the last two texts do not show which row produced them.
    EXPECT_TRUE(log.contains("register user aelib param err!"));
    EXPECT_TRUE(log.contains("register awblib param err!"));
    EXPECT_TRUE(log.contains("register caflib param err!"));
    EXPECT_TRUE(log.contains("reg lsclib param err!"));
    EXPECT_TRUE(log.contains("pipe:0 has already registered!"));
    EXPECT_TRUE(log.contains("Mod context is invalid!"));
    kz_isp_set_log_level(0);
}

// ---- AE input preparation ------------------------------------------------

// Raw histogram bin i holds {i + 1, 2i + 1, 3i + 1, 7}.
void rawHistogram(AeHistBlock &h) {
    // The first three channels rise at different rates, so swapped channels show, and no count is
    // 0, so a bin that was never filled cannot be mistaken for a copied one. Bin 2, for example,
    // is {3, 5, 7, 7}.
    for (uint32_t i = 0; i < 256; ++i)
        h.tRaw[i] = AeHistBin{{i + 1, 2 * i + 1, 3 * i + 1, 7}};
}

// Checks the three steps in turn on one input area, which is zeroed before each histogram case so
// that results of the previous case cannot pass as new ones. The arguments after the area are the
// frame count, the gain with 1,024 as 1.0, and the black offset.
TEST(AlgBinding, AeStretchClipAndGridGain) {
    std::unique_ptr<AeAlgInput> in(new AeAlgInput());
    // Stretch: black offsets 0 (N = 255, unchanged), 4,096 (N = 191) and
    // 16,320 (N = 0: the raw histogram as it is).
    for (uint16_t black : {uint16_t(0), uint16_t(4096), uint16_t(16320)}) {
        SCOPED_TRACE(black);
        memset(in.get(), 0, sizeof(AeAlgInput));
        rawHistogram(in->tHist[0]);
        isp_alg_ae_prepare_input(in.get(), 1, 1024, black);
        const AeHistBlock &h = in->tHist[0];
        // The shift brings the black offset to the scale of the 256 bins: 4,096 >> 6 = 64, which
        // leaves N = 255 - 64 = 191.
        const uint32_t N = 255 - ((black >> 6) & 255);
        // An entry still at -1 expects an all-zero bin. With N = 191, 192 raw bins spread over 256
        // places, so 64 stretched bins stay empty.
        std::vector<int> from(256, -1); // the raw bin each stretched bin took
        if (N == 0) {
            for (int i = 0; i < 256; ++i)
                from[size_t(i)] = i;
        } else {
            // Raw bins above N have no place in the stretched histogram and are dropped; bin N
            // itself lands on 255.
            for (uint32_t i = 0; i <= N; ++i) {
                // The factor is narrowed to float before the product, and the half is added in
                // double. Another mix of precisions could push a value near a half into the
                // neighbouring bin. Bin 100 gives 133.508, plus 0.5 is 134.008, so it goes to bin
                // 134.
                const float p = float(i) * float(255.0 / N);
                from[size_t(int(double(p) + 0.5) % 256)] = int(i);
            }
        }
        for (int j = 0; j < 256; ++j) {
            const AeHistBin want = from[size_t(j)] < 0 ? AeHistBin{} : h.tRaw[from[size_t(j)]];
            ASSERT_EQ(memcmp(&h.tStretched[j], &want, sizeof want), 0) << "stretched bin " << j;
        }
        // Fixed numbers back up the computed reference, which could share a mistake with the code
        // under test. Channel 0 of raw bin i is i + 1, so stretched bin 3 holding 3 proves that it
        // came from raw bin 2.
        if (N == 191) { // worked out by hand: 1 -> 1, 2 -> 3, 3 -> 4, 191 -> 255; bin 2 empty
            EXPECT_EQ(h.tStretched[1].nCnt[0], 2u);
            EXPECT_EQ(h.tStretched[2].nCnt[0], 0u);
            EXPECT_EQ(h.tStretched[3].nCnt[0], 3u);
            EXPECT_EQ(h.tStretched[255].nCnt[0], 192u);
        }
    }
    // Clip: gains 0 and 0.5 (one bin holding everything), 1.0 (256 bins),
    // 1.5 (171: bin 170 gathers 170 to 255).
    struct Clip {
        // For 1.5, bin 170 is the first that the gain lifts to the top, as 170 x 1.5 = 255. Bins 0
        // to 170 remain valid, which makes 171.
        uint32_t gain, bins;
    } clips[] = {{0, 1}, {512, 1}, {1024, 256}, {1536, 171}};
    for (const Clip &c : clips) {
        SCOPED_TRACE(c.gain);
        memset(in.get(), 0, sizeof(AeAlgInput));
        rawHistogram(in->tHist[0]);
        isp_alg_ae_prepare_input(in.get(), 1, c.gain, 0);
        const AeHistBlock &h = in->tHist[0];
        EXPECT_EQ(h.nHistBinNum, c.bins);
        // The last valid bin. Bins below it are copied, it collects its own count and all those
        // above, and the rest become 0, so the total of a channel is preserved.
        const uint32_t s = c.bins - 1;
        for (uint32_t ch = 0; ch < 4; ++ch) {
            uint64_t tail = 0, all = 0;
            for (uint32_t i = 0; i < 256; ++i) {
                all += h.tStretched[i].nCnt[ch];
                if (i >= s)
                    tail += h.tStretched[i].nCnt[ch];
                if (i < s) {
                    EXPECT_EQ(h.tClipped[i].nCnt[ch], h.tStretched[i].nCnt[ch]) << i;
                } else if (i > s) {
                    EXPECT_EQ(h.tClipped[i].nCnt[ch], 0u) << i;
                }
            }
            // With gain 1,536 and channel 0 this is the sum of 171 to 256, which is 18,361.
            EXPECT_EQ(h.tClipped[s].nCnt[ch], tail);
            if (c.bins == 1) {
                EXPECT_EQ(h.tClipped[0].nCnt[ch], all) << "one valid bin holding all counts";
            }
        }
    }
    // Grid gain with the limit of what a cell's pixels can add.
    struct Gain {
        // The limit is count x 255.75 x 4, or 1,023 for each pixel. Ten pixels allow 10,230, so
        // 9,000 x 1.5 = 13,500 is cut to that, and 20,000 is cut even at unit gain. The last case
        // shows truncation: 3 x 0.5 = 1.5 becomes 1.
        uint32_t gain, sum;
        uint16_t count;
        uint32_t want;
    } gains[] = {{1536, 1000, 10, 1500}, {1536, 9000, 10, 10230}, {1024, 10230, 10, 10230},
                 {1024, 20000, 10, 10230}, {2048, 1000000, 4000, 2000000}, {512, 3, 1, 1}};
    memset(in.get(), 0, sizeof(AeAlgInput));
    // Only the second grid has cells, so a frame count of 2 must reach it. With one row of three,
    // index 1 lies inside and index 3 is the first cell beyond.
    in->tGrid[1].nRows = 1;
    in->tGrid[1].nCols = 3;
    for (const Gain &g : gains) {
        AeGridCell &c = in->tGrid[1].tCell[1];
        // The gain is applied in place, so the cell is filled again for every case; otherwise the
        // gains would multiply from one case to the next.
        c = AeGridCell{g.sum, g.sum, g.sum, g.sum, g.count, g.count, g.count, g.count};
        in->tGrid[1].tCell[3] = c; // past the grid: untouched
        isp_alg_ae_prepare_input(in.get(), 2, g.gain, 0);
        EXPECT_EQ(c.nSumR, g.want) << g.gain << " " << g.sum;
        EXPECT_EQ(c.nSumGb, g.want);
        EXPECT_EQ(in->tGrid[1].tCell[3].nSumR, g.sum);
        // The same through single precision as the rule states.
        const float f = float(g.sum) * (float(g.gain) / 1024.0f);
        const uint32_t limit = uint32_t(float(double(g.count) * 255.75) * 4.0f);
        EXPECT_EQ(g.want, std::min(uint32_t(f), limit));
    }
    // A frame count of 0 changes nothing.
    memset(in.get(), 0, sizeof(AeAlgInput));
    rawHistogram(in->tHist[0]);
    in->tGrid[0].nRows = in->tGrid[0].nCols = 1;
    in->tGrid[0].tCell[0].nSumR = 77;
    // Gain 1.5 and black offset 4,096 would alter the histogram if a frame were processed, so
    // comparing the whole area with this copy exposes any write.
    std::unique_ptr<AeAlgInput> copy(new AeAlgInput(*in));
    isp_alg_ae_prepare_input(in.get(), 0, 1536, 4096);
    EXPECT_EQ(memcmp(in.get(), copy.get(), sizeof(AeAlgInput)), 0);
}

// The order is black first, then gain, then limit. The black removed from a sum is the pixel count
// times the offset, 50 x 1,024 = 51,200 in the first case.
TEST(AlgBinding, AwbCompensation) {
    std::unique_ptr<AwbStatSnapshot> s(new AwbStatSnapshot());
    struct Case {
        uint32_t gain, sum;
        uint16_t count, black;
        uint32_t want;
    } cases[] = {
        {1536, 100000, 50, 1024, 73200},   // (100000 - 51200) x 1.5
        {1024, 40000, 50, 1024, 0},        // below its pixels' black: 0
        {1024, 900000, 50, 0, 819150},     // held to 50 x 255.984375 in 6-bit fixed point
        {2048, 500000, 50, 0, 819150},
        {1024, 51200, 50, 1024, 0},
    };
    for (const Case &c : cases) {
        memset(s.get(), 0, sizeof(AwbStatSnapshot));
        s->tGrid[2].nRows = 2;
        s->tGrid[2].nCols = 2;
        // The last cell of the 2 x 2 block, so a loop that stops a row or a column early is
        // caught.
        AwbGridCell &cell = s->tGrid[2].tCell[3];
        cell.nSumR = cell.nSumB = cell.nSumGr = cell.nSumGb = c.sum;
        cell.nCntR = cell.nCntB = cell.nCntGr = cell.nCntGb = c.count;
        // The pattern marks bytes that the compensation has to leave alone; the last of the first
        // 24 is checked afterwards.
        memset(cell.nPassThrough, 0xAB, sizeof cell.nPassThrough);
        s->tGrid[3].tCell[0] = cell; // a block of no cells is skipped
        isp_alg_awb_compensate(s.get(), c.gain, c.black);
        EXPECT_EQ(cell.nSumR, c.want) << c.sum;
        EXPECT_EQ(cell.nSumGb, c.want);
        EXPECT_EQ(cell.nPassThrough[23], 0xAB);
        EXPECT_EQ(s->tGrid[3].tCell[0].nSumR, c.sum);
        // The unsigned difference wraps when the sum is below the black, as with 40,000 - 51,200.
        // The value is therefore compared only under the condition that follows.
        const float f = float(c.sum - uint32_t(c.count) * c.black) * (float(c.gain) / 1024.0f);
        // For 50 pixels: 50 x 255.984375 = 12,799.21875, times 64 is 819,150, the result expected
        // of both limited cases.
        const uint32_t limit = uint32_t(float(double(c.count) * 255.984375) * 64.0f);
        if (c.sum >= uint32_t(c.count) * c.black) {
            EXPECT_EQ(c.want, std::min(uint32_t(f), limit));
        }
    }
}

// ---- the modules on the pipe ---------------------------------------------

class Binding : public AlgPipe {
protected:
    // The base fixture goes first because modules() builds on it. The library state outlives a
    // single test, so it is reset here for the run and init counts to start at 0.
    void SetUp() override {
        AlgPipe::SetUp();
        lib() = LibState{};
        modules();
    }
    uint32_t itp(uint32_t off) { return kz_isp_sim_itp_reg(0, 0, off); }
};

// Follows the digital gain through normal frames, frames without a library, and a library added
// while the pipe runs.
TEST_F(Binding, DigitalGainFollowsEachFramesIspGain) {
    ASSERT_EQ(kz_isp_alg_ae_regLib(0, mod, &kAeLib), 0);
    storeGains();
    ASSERT_EQ(modInit(), 0u) << "the modules' codes (no AWB or AF library) are not passed on";
    EXPECT_EQ(lib().inits, 1);
    start();
    lib().ispGains = {1024, 1536, 700, 4095};
    for (uint32_t f = 0; f < 4; ++f) {
        step();
        // The register takes the ISP gain divided by four, so 1,024 becomes 256, 1,536 becomes 384
        // and 700 becomes 175.
        EXPECT_EQ(itp(ISP_WBC_BASE + 0x10) & 0x3FFFF, lib().ispGains[f] >> 2) << f;
    }
    EXPECT_EQ(lib().runs, 4);
    // Without a library the last gain stays and every frame says so.
    ASSERT_EQ(kz_isp_alg_ae_unregLib(0, mod), 0);
    // Cleared so that the count below covers just the two frames without a library.
    log.clear();
    step();
    step();
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x10) & 0x3FFFF, 4095u >> 2);
    EXPECT_EQ(log.count("The user's AE algorithm is not registered.n"), 2);
    EXPECT_EQ(lib().runs, 4);
    // One registered while the pipe runs is run from the next frame on,
    // never initialised.
    ASSERT_EQ(kz_isp_alg_ae_regLib(0, mod, &kAeLib), 0);
    step();
    EXPECT_EQ(lib().runs, 5);
    EXPECT_EQ(lib().inits, 1);
    // The AE input is the frame's snapshot, its grid gained by the
    // previous frame's ISP gain.
    EXPECT_EQ(lib().lastAe.nSeqNum, stat->tAeStat.nSeqNum);
    EXPECT_EQ(lib().lastAe.tGrid[0].nRows, stat->tAeStat.tGrid[0].nRows);
}

TEST_F(Binding, WhiteBalanceGainsOnceAGainRecordIsStored) {
    ASSERT_EQ(isp_alg_awb_regLib(0, mod, &kAwbLib), 0);
    // The engines and the block set up from a record of unit gains, then
    // the pipe as one whose gain record has not been stored since.
    storeGains(256, 256, 256);
    EXPECT_EQ(modInit(), 0u);
    EXPECT_EQ(lib().inits, 1);
    WbGainStoredParam *wb = nullptr;
    // The pointer leads to the stored record itself, so clearing its update word here changes what
    // the module sees in the next frame.
    ASSERT_EQ(kz_isp_pdb_get_wb_gain_inner(0, &wb), 0u);
    wb->updated = 0;
    start();
    // The library's order (Gr, Gb, R, B) differs from that of the registers, which pair R with Gr
    // and B with Gb, the first of each pair in the low 12 bits. Four different values make any
    // swap visible.
    lib().gains[0] = 260; // Gr
    lib().gains[1] = 250; // Gb
    lib().gains[2] = 300; // R
    lib().gains[3] = 400; // B
    step();
    step();
    EXPECT_EQ(lib().runs, 2);
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x14) & 0xFFFFFF, 256u | (256u << 12)) << "no gain record stored: the library's not written";
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x18) & 0xFFFFFF, 256u | (256u << 12));
    // Storing sets the update word again. The next frame then writes the library's gains, not the
    // 256 stored here.
    storeGains(256, 256, 256);
    step();
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x14) & 0xFFFFFF, 300u | (260u << 12)) << "R, Gr";
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x18) & 0xFFFFFF, 400u | (250u << 12)) << "B, Gb";
    // The update word stays set: the library's gains every frame.
    lib().gains[2] = 333;
    step();
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x14) & 0xFFF, 333u);
    // The AWB input: lux of the result area before the snapshot, which is
    // compensated once however often the module runs on it.
    result.tAe.nLux = 5000;
    result.tAe.nIspGain = 2048;
    // Called directly instead of through step(), so that both calls work on the same snapshot. The
    // ISP gain of 2,048 doubles the sums, which would make a second compensation show.
    kz_isp_fw_mod_process(mod, &input);
    EXPECT_EQ(lib().awbLux, 5000u);
    uint32_t first[8];
    memcpy(first, lib().lastAwbCell, sizeof first);
    EXPECT_GT(first[4], 0u) << "a cell with pixels";
    kz_isp_fw_mod_process(mod, &input);
    EXPECT_EQ(memcmp(first, lib().lastAwbCell, sizeof first), 0) << "a snapshot compensated twice";
}

// A good frame first sets known register values; the failing frame then has new gains waiting
// everywhere, so any write-back would change them.
TEST_F(Binding, FailingRunsSkipTheWriteBack) {
    ASSERT_EQ(kz_isp_alg_ae_regLib(0, mod, &kAeLib), 0);
    ASSERT_EQ(isp_alg_awb_regLib(0, mod, &kAwbLib), 0);
    storeGains();
    modInit();
    start();
    lib().ispGains = {2000};
    lib().gains[2] = 300;
    step();
    const uint32_t dg = itp(ISP_WBC_BASE + 0x10), rg = itp(ISP_WBC_BASE + 0x14);
    EXPECT_EQ(dg & 0x3FFFF, 500u);
    AeStatStoredParam *ae = nullptr;
    kz_isp_pdb_get_ae_stat_inner(0, &ae);
    ae->updated = 1;
    // One result serves both stub libraries, so a single step makes the AE and AWB runs fail
    // together.
    lib().runResult = -3;
    lib().ispGains = {3000};
    lib().gains[2] = 444;
    // The result area gets the new gain too. Were the digital gain written from there despite the
    // failure, the register would read 750 instead of 500.
    result.tAe.nIspGain = 3000;
    step();
    EXPECT_TRUE(log.contains("AE Run failed![err_code: -3]"));
    EXPECT_TRUE(log.contains("AWB Run failed![err_code: -3]"));
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x10), dg) << "no digital gain after a failed run";
    EXPECT_EQ(itp(ISP_WBC_BASE + 0x14), rg) << "no white balance gains after a failed run";
    EXPECT_EQ(ae->updated, 1u) << "the statistics update waits for a good frame";
    // The next good run picks up the update that was left pending, which clears its update word.
    lib().runResult = 0;
    step();
    EXPECT_EQ(ae->updated, 0u);
}

// A statistics update the engines refuse (the init found no white balance
// gain record, so the AWB engines were never set up) is tried once: one
// refusal logged for the frame, not one every frame; the AE update beside
// it is programmed as usual.
TEST_F(Binding, RefusedStatisticsUpdateIsTriedOnce) {
    ASSERT_EQ(isp_alg_awb_regLib(0, mod, &kAwbLib), 0);
    modInit(); // no gain record stored: the AWB init refuses
    start();
    AwbStatStoredParam *awb = nullptr;
    AeStatStoredParam *ae = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_awb_stat_inner(0, &awb), 0u);
    ASSERT_EQ(kz_isp_pdb_get_ae_stat_inner(0, &ae), 0u);
    awb->updated = ae->updated = 1;
    // Removes what the refused init logged, so the counts below belong to the three frames.
    log.clear();
    for (int f = 0; f < 3; ++f)
        step();
    EXPECT_EQ(log.count("awb1 stat setup failed"), 1);
    EXPECT_EQ(log.count("chn stat setup failed"), 0) << "the AE engines were set up at init";
    // The update word is cleared although the engines refused, and this is what prevents another
    // attempt in the next frame.
    EXPECT_EQ(awb->updated, 0u);
    EXPECT_EQ(ae->updated, 0u);
}

// The module records through their registrations, and their codes.
IspAlgModule *g_mods[ISP_ALG_ID_NUM];
// Stands in for the list's inserter: it files the record under its id and reports success. The
// list does not know these records until the end of the test that uses them. The id must be below
// ISP_ALG_ID_NUM, as it is not checked here.
int32_t keep(IspAlgList *, uint32_t id, IspAlgModule *m) {
    g_mods[id] = m;
    return 0;
}

// Calls the modules' own functions, since their codes are not all passed on by the pipe's init.
// The rows run from top to bottom and share the registration state, so those expecting no library
// have to stand before the one that registers it.
TEST_F(Binding, CodeTable) {
    ASSERT_EQ(kz_isp_mod_register_ae(nullptr, keep), -1);
    ASSERT_EQ(kz_isp_mod_register_ae(mod->pList, nullptr), 0) << "no inserter: nothing inserted";
    for (auto reg : {kz_isp_mod_register_ae, kz_isp_mod_register_awb, kz_isp_mod_register_af})
        ASSERT_EQ(reg(mod->pList, keep), 0);
    IspAlgModule *ae = g_mods[ISP_ALG_AE], *awb = g_mods[ISP_ALG_AWB], *af = g_mods[ISP_ALG_AF];
    EXPECT_EQ(ae->nId, 6u);
    EXPECT_EQ(awb->nId, 5u);
    EXPECT_EQ(af->nId, 7u);
    AeStatStoredParam *aeRec = nullptr;
    AwbStatStoredParam *awbRec = nullptr;
    AfStatStoredParam *afRec = nullptr;
    kz_isp_pdb_get_ae_stat_inner(0, &aeRec);
    kz_isp_pdb_get_awb_stat_inner(0, &awbRec);
    kz_isp_pdb_get_af_stat_inner(0, &afRec);
    aeRec->updated = awbRec->updated = afRec->updated = 0; // no engine programming in the process steps
    IspModArg good{0, mod, stat.get(), &result, drv};
    // Copies the good argument and changes one field, so a returned code can be traced to that
    // field alone.
    auto with = [&](auto change) {
        IspModArg a = good;
        change(a);
        return a;
    };
    IspModArg noMod = with([](IspModArg &a) { a.pModCtx = nullptr; });
    IspModArg noStat = with([](IspModArg &a) { a.pStatCtx = nullptr; });
    IspModArg noResult = with([](IspModArg &a) { a.pResult = nullptr; });
    IspModArg noPipe = with([](IspModArg &a) { a.nPipe = 5; });
    // The calls are stored and run later by the loop. A row that invalidates a record or changes a
    // reference id restores it before returning, so the next row starts from the usual state.
    struct Row {
        const char *what;
        std::function<int32_t()> call;
        int32_t code;
    } rows[] = {
        {"AE init, no argument", [&] { return ae->init(nullptr); }, 0xA005},
        {"AE init, no module context", [&] { return ae->init(&noMod); }, 0xA003},
        {"AE init, no statistics context", [&] { return ae->init(&noStat); }, 0xA003},
        {"AE init, no result area", [&] { return ae->init(&noResult); }, 0xA003},
        {"AE init, no pipe attribute", [&] { return ae->init(&noPipe); }, int32_t(0x8001010B)},
        {"AE init, no library", [&] { return ae->init(&good); }, int32_t(0x80010180)},
        {"AE process, no argument", [&] { return ae->process(nullptr, &result); }, 0xA005},
        {"AE process, no module context", [&] { return ae->process(&noMod, &result); }, 0xA003},
        {"AE process, no pipe attribute", [&] { return ae->process(&noPipe, &result); }, int32_t(0x8001010B)},
        {"AE process, no result area", [&] { return ae->process(&good, nullptr); }, 0xA005},
        {"AE deinit, no argument", [&] { return ae->deinit(nullptr); }, 0xA005},
        {"AE deinit, no module context", [&] { return ae->deinit(&noMod); }, 0xA003},
        {"AE deinit, no pipe attribute", [&] { return ae->deinit(&noPipe); }, int32_t(0x8001010B)},
        {"AWB init, no argument", [&] { return awb->init(nullptr); }, 0xA104},
        {"AWB init, no module context", [&] { return awb->init(&noMod); }, 0xA102},
        {"AWB init, no statistics context", [&] { return awb->init(&noStat); }, 0xA102},
        {"AWB init, no pipe attribute", [&] { return awb->init(&noPipe); }, 0x100F},
        {"AWB init, no gain record", [&] { return awb->init(&good); }, 0xB002},
        {"AWB process, no result area", [&] { return awb->process(&good, nullptr); }, 0xA005},
        {"AWB process, no argument", [&] { return awb->process(nullptr, &result); }, 0xA104},
        {"AWB process, no module context", [&] { return awb->process(&noMod, &result); }, 0xA102},
        {"AWB process, no pipe attribute", [&] { return awb->process(&noPipe, &result); }, 0x100F},
        {"AWB process, no statistics context", [&] { return awb->process(&noStat, &result); }, 0xA104},
        {"AWB deinit, no argument", [&] { return awb->deinit(nullptr); }, 0xA104},
        {"AWB deinit, no module context", [&] { return awb->deinit(&noMod); }, 0xA102},
        {"AWB deinit, no pipe attribute", [&] { return awb->deinit(&noPipe); }, 0x100F},
        {"AF init, no argument", [&] { return af->init(nullptr); }, 0xA201},
        {"AF init, no module context", [&] { return af->init(&noMod); }, 0xA204},
        {"AF init, no statistics context", [&] { return af->init(&noStat); }, 0xA201},
        {"AF init, no pipe attribute", [&] { return af->init(&noPipe); }, 0x100F},
        {"AF init, no library", [&] { return af->init(&good); }, int32_t(0x80010180)},
        {"AF process, no argument", [&] { return af->process(nullptr, &result); }, 0xA201},
        {"AF process, no module context", [&] { return af->process(&noMod, &result); }, 0xA204},
        {"AF process, no pipe attribute", [&] { return af->process(&noPipe, &result); }, 0x100F},
        {"AF process, no library", [&] { return af->process(&good, &result); }, 0},
        {"AF deinit, no argument", [&] { return af->deinit(nullptr); }, 0xA201},
        {"AF deinit, no module context", [&] { return af->deinit(&noMod); }, 0xA204},
        {"AF deinit, no pipe attribute", [&] { return af->deinit(&noPipe); }, int32_t(0x8001010B)},
        // Statistics parameter records absent, an AF reference id beyond its list.
        {"AE init, no AE statistics record", [&] { aeRec->valid = 0; int32_t r = ae->init(&good); aeRec->valid = 1; return r; }, 0xA001},
        {"AE process, no AE statistics record", [&] { aeRec->valid = 0; int32_t r = ae->process(&good, &result); aeRec->valid = 1; return r; }, 0xA001},
        {"AWB process, no AWB statistics record", [&] { awbRec->valid = 0; int32_t r = awb->process(&good, &result); awbRec->valid = 1; return r; }, 0xB002},
        {"AF init, no AF statistics record", [&] { afRec->valid = 0; int32_t r = af->init(&good); afRec->valid = 1; return r; }, 0xA202},
        {"AF process, no AF statistics record", [&] { afRec->valid = 0; int32_t r = af->process(&good, &result); afRec->valid = 1; return r; }, 0xA202},
        {"AF init, reference id beyond the list", [&] { afRec->nAfStatViirRefId = 1; int32_t r = af->init(&good); afRec->nAfStatViirRefId = 0; return r; }, 0xA201},
        {"AF process, the library's code", [&] {
             // This library stays registered after the row, and the AF init in the next row
             // succeeds because of it. Only the run result is put back to 0.
             isp_alg_caf_regLib(0, mod, &kCafLib);
             lib().runResult = 42;
             int32_t r = af->process(&good, &result);
             lib().runResult = 0;
             return r;
         }, 42},
        {"AF init, with a library", [&] { return af->init(&good); }, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.call(), r.code) << r.what;
    // Runs after all the rows and with the good argument, so the AF module initialised by the last
    // row is shut down before its record goes to the list.
    for (IspAlgModule *m : {ae, awb, af})
        m->deinit(&good);
    EXPECT_TRUE(log.contains("pctx_stat is NULL!"));
    EXPECT_TRUE(log.contains("3A alg result is NULL in clc"));
    EXPECT_TRUE(log.contains("isp stat context is NULL."));
    EXPECT_TRUE(log.contains("af stat param covert fail."));
    // The records are the list's to free: hand them to it.
    for (IspAlgModule *m : {ae, awb, af})
        __insert_alg_list_tail(mod->pList, m->nId, m);
}

} // namespace
} // namespace isptest
