// The 3A statistics of a pipe: the layout shared with the simulated
// engines, the pools of both layouts, the work modes, the snapshots of a
// frame against the simulated statistics of the same frame, the grid-size
// and address refusals (the buffer given back, nothing signalled), the RLTM
// histogram for 4- and 2-byte bins, and the write-done wait (signalled,
// timed out, not fooled by a wake-up that counted no frame).
#include <errno.h>

#include <atomic>
#include <thread>

#include "alg_fixture.h"
#include "kz_isp_sim_stats.h"

namespace isptest {
namespace {

// The buffer layout is one: the firmware's header and the simulated
// engines' agree on every offset.
static_assert(KZ_SIM_STATS_AE(1) == ISP_STAT_AE(1) && KZ_SIM_STATS_AE(0) == ISP_STAT_AE(0), "AE cells");
// These checks run at compile time: a constant changed on one side alone stops the build, instead
// of letting the tests read cells from the wrong place.
static_assert(KZ_SIM_STATS_AE_ROW == ISP_STAT_AE_ROW && KZ_SIM_STATS_AE_CELL == ISP_STAT_AE_CELL &&
                  KZ_SIM_STATS_HIST_BIN * 256 == ISP_STAT_AE_HIST,
              "AE rows, cells, histogram");
static_assert(KZ_SIM_STATS_AWB(1, 0) == ISP_STAT_AWB(1, 0) && KZ_SIM_STATS_AWB(1, 1) == ISP_STAT_AWB(1, 1) &&
                  KZ_SIM_STATS_AWB(0, 0) == ISP_STAT_AWB(0, 0) && KZ_SIM_STATS_AWB(0, 1) == ISP_STAT_AWB(0, 1) &&
                  KZ_SIM_STATS_AWB_ROW == ISP_STAT_AWB_ROW && KZ_SIM_STATS_AWB_CELL == ISP_STAT_AWB_CELL,
              "AWB cells");
static_assert(KZ_SIM_STATS_AF(1) == ISP_STAT_AF(1) && KZ_SIM_STATS_AF(0) == ISP_STAT_AF(0) &&
                  KZ_SIM_STATS_AF_FILTER == ISP_STAT_AF_FILTER && KZ_SIM_STATS_AF_CELL == ISP_STAT_AF_CELL &&
                  KZ_SIM_STATS_AF_CELLS == ISP_STAT_AF_CELLS,
              "AF cells");
// The simulation names header fields by byte offset and the firmware by struct member, so a member
// moved or resized in IspStatBufHeader is caught here.
static_assert(KZ_SIM_STATS_AF_ROWS == offsetof(IspStatBufHeader, nAfRows) &&
                  KZ_SIM_STATS_AF_COLS == offsetof(IspStatBufHeader, nAfCols) &&
                  KZ_SIM_STATS_AF_CELL_W == offsetof(IspStatBufHeader, nAfWidth) &&
                  KZ_SIM_STATS_AF_CELL_H == offsetof(IspStatBufHeader, nAfHeight) &&
                  KZ_SIM_STATS_AF_OFF_H == offsetof(IspStatBufHeader, nAfOffsetH) &&
                  KZ_SIM_STATS_AF_OFF_V == offsetof(IspStatBufHeader, nAfOffsetV) &&
                  KZ_SIM_STATS_WIDTH == offsetof(IspStatBufHeader, nImgWidth) &&
                  KZ_SIM_STATS_HEIGHT == offsetof(IspStatBufHeader, nImgHeight),
              "header");
static_assert(KZ_SIM_RLTM_BINS == ISP_STAT_RLTM_BINS, "RLTM windows");

// The stored statistics records of the tests' grids: AE 8 x 4 cells of
// 24, AWB 12 x 6 of 16, AF 4 x 4 of 32 x 16 from (64, 16).
void statRecords() {
    // The getters hand out pointers to the stored records, so the writes below change the pipe's
    // settings in place. A failed ASSERT leaves this helper alone, not the test that called it.
    AeStatStoredParam *ae = nullptr;
    AwbStatStoredParam *awb = nullptr;
    AfStatStoredParam *af = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_ae_stat_inner(0, &ae), 0u);
    ASSERT_EQ(kz_isp_pdb_get_awb_stat_inner(0, &awb), 0u);
    ASSERT_EQ(kz_isp_pdb_get_af_stat_inner(0, &af), 0u);
    ae->nAeStatGridRoiOffsetH = ae->nAeStatGridRoiOffsetV = 0;
    ae->nAeStatGridRoiRegionNumH = 8;
    ae->nAeStatGridRoiRegionNumV = 4;
    // 8 x 24 by 4 x 24 spans 192 x 96, and the AWB grid of 12 x 16 by 6 x 16 covers the same area.
    // The snapshot test relies on AE covering the full frame when it counts pixels.
    ae->nAeStatGridRoiRegionW = ae->nAeStatGridRoiRegionH = 24;
    awb->nAwbStatGridRoiOffsetH = awb->nAwbStatGridRoiOffsetV = 0;
    awb->nAwbStatGridRoiRegionNumH = 12;
    awb->nAwbStatGridRoiRegionNumV = 6;
    awb->nAwbStatGridRoiRegionW = awb->nAwbStatGridRoiRegionH = 16;
    af->nAfStatRoiOffsetH = 64;
    af->nAfStatRoiOffsetV = 16;
    af->nAfStatRoiRegionNumH = af->nAfStatRoiRegionNumV = 4;
    af->nAfStatRoiRegionW = 32;
    af->nAfStatRoiRegionH = 16;
    af->nAfStatScaleFactor = 1;
    // Enables the H2 filter's cells; the snapshot test turns this off for its second frame.
    af->nAfStatScaleEnable = 1;
}

uint32_t u32At(const uint8_t *p) {
    uint32_t v;
    // Copied bytewise, because p need not be aligned for a 32-bit read.
    memcpy(&v, p, 4);
    return v;
}

class Stat : public AlgPipe, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // Set before the base SetUp() so that the pipe is built in the chosen layout.
        compact = GetParam();
        AlgPipe::SetUp();
    }
};

// Runs two frames through the per-frame step and compares the snapshots with the raw buffer of the
// same frame, once in each layout. The second frame also shows that cells which are not read keep
// their old values.
TEST_P(Stat, SnapshotsAreTheFramesSimulatedStatistics) {
    // The grids have to be stored before start(), so that the engines run with them from the first
    // frame.
    statRecords();
    storeGains();
    modules();
    modInit(); // no libraries: the engines are programmed all the same
    start();
    const AeAlgInput &ae = stat->tAeStat;
    const AwbStatSnapshot *awb = stat->tAwbStat;
    const AfStatSnapshot &af = stat->tAfStat;
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // A copy, not a reference: af refers to the live snapshot, which the next step overwrites.
        const AfGridBlock before = af.tGrid[0];
        if (frame == 1) { // H2 no longer read: its cells keep the last frame's
            AfStatStoredParam *p = nullptr;
            kz_isp_pdb_get_af_stat_inner(0, &p);
            p->nAfStatScaleEnable = 0;
        }
        const uint64_t n = written();
        sensorFrame();
        ASSERT_EQ(isp_fw_alg_3a_run(0, stat.get()), 0);
        EXPECT_EQ(written(), n + 1);
        const uint8_t *b = lastBuffer();
        ASSERT_NE(b, nullptr);
        // The sequence numbers are compared with the header of the buffer itself, which ties the
        // three snapshots to this one frame.
        IspStatBufHeader h;
        memcpy(&h, b, sizeof h);
        EXPECT_EQ(ae.nSeqNum, h.nSeqNum);
        EXPECT_EQ(ae.nSkipNum, 0u);
        EXPECT_EQ(awb[1].nSeqNum, h.nSeqNum);
        EXPECT_EQ(af.nSeqNum, h.nSeqNum);
        // AE: the grid as programmed, its cells dense, the histogram.
        const AeGridBlock &g = ae.tGrid[0];
        ASSERT_EQ(g.nRows, 4);
        ASSERT_EQ(g.nCols, 8);
        EXPECT_EQ(g.nWidth, 24);
        EXPECT_EQ(g.nHeight, 24);
        uint32_t pixels = 0;
        const uint32_t A = ISP_STAT_AE(compact);
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 8; ++c) {
                // In the buffer a row begins at each AE row stride whatever the grid's width; in
                // the snapshot the 8 cells of a row are directly followed by the next row.
                EXPECT_EQ(memcmp(&g.tCell[r * 8 + c], b + A + r * ISP_STAT_AE_ROW + c * ISP_STAT_AE_CELL, 24), 0)
                    << r << "," << c;
                const AeGridCell &cell = g.tCell[r * 8 + c];
                pixels += cell.nCntR + cell.nCntB + cell.nCntGr + cell.nCntGb;
            }
        // The grid covers the frame without overlap, so the four colour counts of the cells add up
        // to one per pixel.
        EXPECT_EQ(pixels, kAlgW * kAlgH);
        // The histogram starts after the 4 rows in use, not after the largest possible grid.
        EXPECT_EQ(memcmp(ae.tHist[0].tRaw, b + A + 4 * ISP_STAT_AE_ROW, ISP_STAT_AE_HIST), 0);
        uint32_t histCount = 0;
        for (const AeHistBin &bin : ae.tHist[0].tRaw)
            histCount += bin.nCnt[0] + bin.nCnt[1] + bin.nCnt[2] + bin.nCnt[3];
        // Each pixel falls into one bin of one of the four counters, so the sum is again the
        // frame's size.
        EXPECT_EQ(histCount, kAlgW * kAlgH);
        // AWB: engine 1 in both layouts, engine 0 in the full one only.
        for (uint32_t e = compact ? 1 : 0; e < 2; ++e) {
            // Block 0 carries the grid here; these frames are not split by exposure.
            const AwbGridBlock &w = awb[e].tGrid[0];
            ASSERT_EQ(w.nRows, 6) << e;
            ASSERT_EQ(w.nCols, 12) << e;
            for (uint32_t r = 0; r < 6; ++r)
                EXPECT_EQ(memcmp(&w.tCell[r * 12], b + ISP_STAT_AWB(compact, e) + r * ISP_STAT_AWB_ROW, 12 * 48), 0)
                    << e << " row " << r;
            EXPECT_GT(w.tCell[0].nSumGr, 0u);
        }
        if (compact) {
            // The context's engine 0 snapshot is left without rows, so a reader must check nRows
            // before using it.
            EXPECT_EQ(awb[0].tGrid[0].nRows, 0) << "no engine 0 grid in the compact layout";
        }
        // AF: 16 cells of each filter unpacked.
        const AfGridBlock &a = af.tGrid[0];
        ASSERT_EQ(a.nRows, 4);
        ASSERT_EQ(a.nCols, 4);
        EXPECT_EQ(a.nOffsetH, 64);
        EXPECT_EQ(a.nWidth, 32);
        const uint8_t *cells = b + ISP_STAT_AF(compact);
        uint32_t peaks = 0;
        for (uint32_t i = 0; i < 16; ++i)
            for (uint32_t fl = 0; fl < 3; ++fl) {
                // The three filters are a constant distance apart, while the cells within a filter
                // are dense.
                const uint8_t *src = cells + fl * ISP_STAT_AF_FILTER + i * ISP_STAT_AF_CELL;
                const AfGridCell &got = fl == 0 ? a.tV[i] : fl == 1 ? a.tH1[i] : a.tH2[i];
                // With the scale switch off the H2 cells are not read, so they must equal the copy
                // taken before this frame, although the buffer holds new data.
                if (fl == 2 && frame == 1) {
                    EXPECT_EQ(memcmp(&got, &before.tH2[i], sizeof got), 0) << i;
                    continue;
                }
                const uint32_t w0 = u32At(src), w1 = u32At(src + 4), w2 = u32At(src + 8), w3 = u32At(src + 12);
                // Six values from four packed words. The first takes 23 bits of w1 from bit 7 up,
                // the fourth its low 5 bits; bits 5, 6, 30 and 31 are ignored. For w1 = 0x183 they
                // are 3 and 3. The last keeps the low 14 bits of w3.
                const uint32_t want[6] = {(w1 >> 7) & 0x7FFFFF, 0, w0, w1 & 0x1F, w2, w3 & 0x3FFF};
                EXPECT_EQ(memcmp(got.nVal, want, sizeof want), 0) << "filter " << fl << " cell " << i;
                peaks += w2 != 0;
            }
        // Without this an engine that wrote nothing but zeros would pass the comparisons above.
        EXPECT_GT(peaks, 0u) << "the AF engine ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Stat, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Compact" : "Full"; });

// Pools of a second pipe for each layout, frame count and bypass.
TEST_F(AlgPipe, PoolsOfBothLayouts) {
    ASSERT_EQ(kz_cam_pdb_pipe_create(1), 0u);
    isp_pipe_pdb_t *rec = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(1, &rec), 0u);
    struct Case {
        int bits;
        uint8_t src;
        uint32_t frames;
        uint8_t bypass;
        // entry is the size of one 3A block, count the number of blocks and F the blocks per frame
        // set. count follows from F: 6 * F with ddr.bits 1, so 6 and 12, and 4 * F with ddr.bits
        // 0, so 4 and 12.
        uint32_t entry, count, F, rltmCount;
    } cases[] = {
        {1, 0, 2, 0, 524288, 6, 1, 4},  // a sensor-fed pipe counts one frame
        {1, 1, 2, 0, 524288, 12, 2, 4}, {0, 1, 3, 0, 280576, 12, 3, 2},
        {0, 0, 1, 0, 280576, 4, 1, 2},  {1, 1, 2, KZ_VIN_BYPASS_IFE, 0, 0, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ddr.bits " << c.bits << " src " << int(c.src) << " frames " << c.frames);
        ASSERT_EQ(kz_board_set_int("ddr.bits", c.bits), 0);
        rec->ePipeDataSrc = c.src;
        rec->nFrameNum = c.frames;
        rec->nModeBits = c.bypass;
        const int creates = kz_isp_sim_count(ISP_IRQ_CMD_STAT_CREATE);
        // calloc gives a zeroed context, so a pool that is not created leaves its address null.
        // The deleter frees the context at the end of each case.
        std::unique_ptr<IspFwStatCtx, StatCtxFree> ctx(static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx))));
        ASSERT_EQ(isp_fw_stat_create(1, ctx.get()), 0);
        const int made = kz_isp_sim_count(ISP_IRQ_CMD_STAT_CREATE) - creates;
        // With the bypass bit set there is no 3A pool and just the RLTM one is created.
        ASSERT_EQ(made, c.bypass ? 1 : 2);
        isp_stat_create_arg a{};
        if (!c.bypass) {
            // Records are counted from the end: the 3A pool is created first and is found at -2,
            // the RLTM pool follows at -1. Their kinds are 2 and 3.
            ASSERT_GT(kz_isp_sim_record(ISP_IRQ_CMD_STAT_CREATE, -2, &a, sizeof a), 0);
            EXPECT_EQ(a.kind, 2u);
            EXPECT_EQ(a.blk_size, c.entry);
            EXPECT_EQ(a.blk_cnt, c.count);
            EXPECT_EQ(a.per_blk, c.F);
            EXPECT_EQ(ctx->t3aBuf.nSize, c.entry * c.count);
        } else {
            EXPECT_EQ(ctx->t3aBuf.pVirAddr, nullptr);
        }
        ASSERT_GT(kz_isp_sim_record(ISP_IRQ_CMD_STAT_CREATE, -1, &a, sizeof a), 0);
        EXPECT_EQ(a.kind, 3u);
        // One RLTM entry. It holds 60112 / (68 * 2) = 442 windows of 2-byte bins, which the
        // histogram test relies on.
        EXPECT_EQ(a.blk_size, 60112u);
        EXPECT_EQ(a.blk_cnt, c.rltmCount);
        EXPECT_EQ(a.per_blk, 1u);
        const int destroys = kz_isp_sim_count(ISP_IRQ_CMD_STAT_DESTROY);
        EXPECT_EQ(isp_fw_stat_destory(1, ctx.get()), 0);
        EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_STAT_DESTROY) - destroys, c.bypass ? 1 : 2);
        // The addresses are cleared on destruction, so the context no longer points at released
        // memory.
        EXPECT_EQ(ctx->t3aBuf.pVirAddr, nullptr);
        EXPECT_EQ(ctx->tRltmBuf.pVirAddr, nullptr);
    }
    // A missing pipe attribute or context.
    IspFwStatCtx *none = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(isp_fw_stat_create(1, none)), ISP_FW_ERR_NULL);
    // Pipe 6 has no attribute, so even a valid context is refused.
    EXPECT_EQ(static_cast<uint32_t>(isp_fw_stat_destory(6, stat.get())), ISP_FW_ERR_NULL);
    kz_cam_pdb_pipe_destory(1);
}

TEST_F(AlgPipe, WorkModes) {
    struct Case {
        uint8_t src;
        // Mode 0 results from a source other than 0, a single frame, or a pre-output of 1.
        // Otherwise the size decides: 2688 wide or 1520 high is enough for mode 1 even if the
        // other side is large, and 2689 x 1521 gives mode 2. A pre-output of 2 does not lead to
        // mode 0.
        uint32_t frames, pre, w, h, mode;
    } cases[] = {
        {1, 2, 0, 3840, 2160, 0}, {0, 1, 0, 3840, 2160, 0}, {0, 2, 1, 3840, 2160, 0}, {0, 2, 0, 2688, 2160, 1},
        {0, 2, 0, 3840, 1520, 1}, {0, 2, 0, 2689, 1521, 2}, {0, 3, 2, 1920, 1080, 1},
    };
    for (const Case &c : cases) {
        pipeRec->ePipeDataSrc = c.src;
        pipeRec->nFrameNum = c.frames;
        pipeRec->ePreOutput = c.pre;
        pipeRec->nWidth = c.w;
        pipeRec->nHeight = c.h;
        // 9 is not one of the expected modes, so a call that returns 0 without writing the mode
        // fails.
        uint32_t mode = 9;
        EXPECT_EQ(isp_fw_stat_get_work_mode(0, &mode), 0);
        EXPECT_EQ(mode, c.mode) << int(c.src) << " " << c.frames << " " << c.pre << " " << c.w << "x" << c.h;
    }
    uint32_t mode = 0;
    EXPECT_EQ(static_cast<uint32_t>(isp_fw_stat_get_work_mode(4, &mode)), ISP_FW_ERR_NULL);
    EXPECT_TRUE(log.contains("Error: handle is invalid"));
}

// A crafted header through the per-frame step: accepted (the snapshots
// written, one frame counted) or refused with its message; the buffer
// goes back to the driver either way.
TEST_F(AlgPipe, GridSizeRefusalsGiveTheBufferBack) {
    struct Case {
        const char *what;
        uint32_t off;
        // Both bytes are counts less one, so 47 and 63 mean 48 and 64. The names of the accepted
        // AE and AWB grids give byte b first, the AF names byte a. AF 9 x 21 is 189 cells and
        // exceeds 180; AF 1 x 22 has few cells, so its column count alone gets it refused.
        uint8_t a, b; // the bytes at off and off + 1
        const char *message;
    } cases[] = {
        {"AE 64 x 48", 36, 47, 63, nullptr},
        {"AE 65 columns", 36, 0, 64, "ae grid num size is error."},
        {"AE 49 rows", 36, 48, 0, "ae grid num size is error."},
        {"AWB 72 x 54", 56, 53, 71, nullptr},
        {"AWB1 73 columns", 56, 0, 72, "awb1 grid num size is error."},
        {"AWB0 55 rows", 46, 54, 0, "awb0 grid num size is error."},
        {"AF 64 x 2", 62, 63, 1, nullptr},
        {"AF 9 x 21", 62, 8, 20, "af grid num size is error."},
        {"AF 1 x 22", 62, 0, 21, "af grid num size is error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases expect the same message, so one left over from an earlier case would hide
        // a missing one.
        log.clear();
        // Enough for the header fields under test; the other bytes are zero, which stands for a
        // grid of a single cell.
        uint8_t craft[80] = {};
        craft[c.off] = c.a;
        craft[c.off + 1] = c.b;
        kz_isp_sim_stats_craft(0, craft, sizeof craft);
        sensorFrame();
        const uint64_t n = written();
        const int releases = kz_isp_sim_count(ISP_IRQ_CMD_STAT_RELEASE);
        const int32_t r = isp_fw_stat_non_merge_run(0, stat.get());
        // Checked before the result, because the buffer has to go back on refusal too; otherwise
        // the pool would run out of free entries.
        EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_STAT_RELEASE), releases + 1);
        if (c.message) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(log.contains(c.message));
            // A refused frame must not be counted, or a thread waiting for write-done would take
            // it for new statistics.
            EXPECT_EQ(written(), n);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(written(), n + 1);
        }
    }
    // An address outside the pool memory: the frame is dropped.
    sensorFrame();
    // The base is moved up by the whole pool size, so the frame's address lies below the range the
    // step accepts. The descriptor is put back straight after the call, because later steps and
    // the clean-up need the real one.
    const IspStatBufDesc keep = stat->t3aBuf;
    stat->t3aBuf.nPhyAddr += stat->t3aBuf.nSize;
    const int releases = kz_isp_sim_count(ISP_IRQ_CMD_STAT_RELEASE);
    const uint64_t n = written();
    EXPECT_EQ(static_cast<uint32_t>(isp_fw_stat_non_merge_run(0, stat.get())), ISP_FW_ERR_STAT_QUERY);
    stat->t3aBuf = keep;
    EXPECT_TRUE(log.contains("[pipe0]: query 3a stat failed."));
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_STAT_RELEASE), releases + 1);
    EXPECT_EQ(written(), n);
    // No frame: the step times out after its 1,100 ms (on the manual clock).
    kz_clock_set_manual(0);
    std::atomic<int32_t> res{1};
    std::atomic<bool> done{false};
    // The step blocks until the manual clock passes its deadline, so it runs in a thread while
    // this one moves the clock.
    std::thread t([&] {
        res = isp_fw_stat_non_merge_run(0, stat.get());
        done = true;
    });
    // Advances 100 ms at a time until the step returns. A fixed number of steps would not do: the
    // thread may set its deadline after some of them have passed.
    while (!done)
        kz_clock_advance_us(100000);
    t.join();
    kz_clock_set_speed(1.0);
    EXPECT_EQ(static_cast<uint32_t>(res.load()), ISP_FW_ERR_STAT_TIMEOUT);
    EXPECT_TRUE(log.contains("[pipe0]: query 3a stat timeout."));
}

TEST_F(AlgPipe, RltmHistogramWithFourAndTwoByteBins) {
    RltmStoredParam *rltm = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_rltm_inner(0, &rltm), 0u);
    uint8_t *mem = static_cast<uint8_t *>(stat->tRltmBuf.pVirAddr);
    ASSERT_NE(mem, nullptr);
    struct Case {
        // windows is the block count over the image, rounded up both ways: 64 on 192 x 96 gives 3
        // x 2 = 6, and 1024 on 1920 x 1080 gives 2 x 2. 64 on 1920 x 1080 would give 30 x 17 =
        // 510, but an entry holds 442. The blocks of 512 and 1024 have 4-byte bins, those of 64
        // have 2-byte ones.
        uint32_t block, w, h, windows, bytes;
    } cases[] = {{512, 192, 96, 1, 4}, {64, 192, 96, 6, 2}, {1024, 1920, 1080, 2 * 2, 4},
                 {64, 1920, 1080, 60112 / (68 * 2), 2}}; // more windows than an entry holds: those it holds
    // The pool entry that the next get is expected to return; it has to advance in step with the
    // driver's order.
    uint32_t entry = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        rltm->nWinSize = static_cast<uint16_t>(c.block);
        pipeRec->nWidth = c.w;
        pipeRec->nHeight = c.h;
        uint8_t *e = mem + entry * ISP_STAT_RLTM_ENTRY;
        for (uint32_t i = 0; i < ISP_STAT_RLTM_ENTRY / c.bytes; ++i) {
            // Multiplying by a large odd constant spreads the index over the word, so neighbouring
            // bins differ. The 2-byte bins take the upper half, where the spread is better.
            const uint32_t v = (i * 2654435761u) >> (c.bytes == 2 ? 16 : 0);
            memcpy(e + i * c.bytes, &v, c.bytes);
        }
        // A marker that shows afterwards how far the copy went; the word after the last window
        // must still hold it.
        memset(stat->nRltmHist, 0xEE, sizeof stat->nRltmHist);
        // Kind 3 is the RLTM pool, the same number its creation uses.
        ASSERT_EQ(kz_isp_sim_stat_fill(0, 3), 0);
        isp_stat_get_arg g{};
        ASSERT_EQ(ISP_SYS_RLTM_HIST_BUF_GET(0, &g), 0);
        EXPECT_EQ(g.entry[0].addr, stat->tRltmBuf.nPhyAddr + entry * ISP_STAT_RLTM_ENTRY);
        // The address goes in as two 32-bit halves, low one first.
        ASSERT_EQ(isp_itp_get_rltm_hist_data(0, 0, static_cast<uint32_t>(g.entry[0].addr),
                                             static_cast<uint32_t>(g.entry[0].addr >> 32), stat.get()),
                  0);
        ASSERT_EQ(ISP_SYS_RLTM_HIST_BUF_RELEASE(0, &g), 0);
        const uint32_t n = c.windows * 68;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t want = 0;
            // want starts at 0, so a 2-byte bin is expected widened to 32 bits with its upper half
            // clear.
            memcpy(&want, e + i * c.bytes, c.bytes);
            ASSERT_EQ(stat->nRltmHist[i], want) << "bin " << i;
            ASSERT_EQ(stat->nRltmHistCopy[i], want) << "bin " << i;
        }
        EXPECT_EQ(stat->nRltmHist[n], 0xEEEEEEEEu) << "nothing past the windows";
        EXPECT_TRUE(log.contains(c.bytes == 4 ? "bin_bytelen = 4" : "bin_bytelen = 2"));
        // The pool has 4 entries and hands them out in turn, so the four cases use entries 0 to 3.
        entry = (entry + 1) % 4;
    }
    // A block size of 0 and an address outside the pool are refused.
    rltm->nWinSize = 0;
    EXPECT_NE(isp_itp_get_rltm_hist_data(0, 0, static_cast<uint32_t>(stat->tRltmBuf.nPhyAddr), 0, stat.get()), 0);
    rltm->nWinSize = 256;
    // This address is inside the pool, but just 100 bytes before its end, so a whole entry no
    // longer fits. The end of the read has to be checked, not its start alone.
    const uint64_t past = stat->tRltmBuf.nPhyAddr + stat->tRltmBuf.nSize - 100;
    EXPECT_EQ(isp_itp_get_rltm_hist_data(0, 0, static_cast<uint32_t>(past), static_cast<uint32_t>(past >> 32), stat.get()),
              -1);
}

// The wait waits for a frame counted while it waits.
TEST_F(AlgPipe, WriteDoneWait) {
    // Time-out 0: at once.
    EXPECT_EQ(isp_af_get_3a_write_done(stat.get(), 0), ETIMEDOUT);
    EXPECT_EQ(static_cast<uint32_t>(isp_af_get_3a_write_done(nullptr, 10)), ISP_FW_ERR_NULL);
    kz_clock_set_manual(0);
    // Runs the wait in its own thread and records the platform time before and after it. from and
    // to are plain members, so they may be read only after join().
    struct Waiter {
        std::atomic<bool> started{false}, done{false};
        std::atomic<int32_t> result{-1};
        uint64_t from = 0, to = 0;
        std::thread t;
        void run(IspFwStatCtx *ctx, uint32_t ms) {
            t = std::thread([this, ctx, ms] {
                from = kz_clock_us();
                started = true;
                result = isp_af_get_3a_write_done(ctx, ms);
                to = kz_clock_us();
                done = true;
            });
            // started says that the thread is running, not that it has reached the wait, so the
            // callers below cannot assume that a waiter is already in place.
            while (!started)
                std::this_thread::yield();
        }
    };
    // Signalled: frames until the waiter returns (the clock stands, so
    // only a counted frame ends the wait).
    {
        Waiter w;
        w.run(stat.get(), 1000);
        // A frame counted before the wait begins does not end it, so one frame might be missed.
        // The loop repeats up to 50 frames and stops when the waiter is done.
        for (int f = 0; f < 50 && !w.done; ++f) {
            sensorFrame();
            isp_fw_alg_3a_run(0, stat.get());
        }
        w.t.join();
        EXPECT_EQ(w.result.load(), 0);
        EXPECT_EQ(w.to, w.from) << "no platform time passed";
    }
    // Wake-ups that count no frame, then the time-out.
    {
        Waiter w;
        w.run(stat.get(), 100);
        for (int i = 0; i < 200; ++i) {
            // Broadcast with the lock held, as a real writer would do, but without raising the
            // frame count. The wait has to look at the count again and go back to sleep.
            pthread_mutex_lock(&stat->tWriteLock);
            pthread_cond_broadcast(&stat->tWriteDone);
            pthread_mutex_unlock(&stat->tWriteLock);
            std::this_thread::yield();
        }
        EXPECT_FALSE(w.done) << "a wake-up without a frame ended the wait";
        // The manual clock has stood still until now, so the 100 ms can run out only through these
        // steps of 20 ms.
        while (!w.done)
            kz_clock_advance_us(20000);
        w.t.join();
        EXPECT_EQ(w.result.load(), ETIMEDOUT);
        // At least the full 100 ms must have passed; the last step may overshoot, so there is no
        // upper bound.
        EXPECT_GE(w.to - w.from, 100000u);
    }
    kz_clock_set_speed(1.0);
}

} // namespace
} // namespace isptest
