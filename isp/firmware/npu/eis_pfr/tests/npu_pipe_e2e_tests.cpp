// One NPU pipe end to end on the simulated sensor (manual frames) with
// stabilisation and purple-fringe masks on: each raw capture goes through
// the noise reduction to one back-end task carrying a mask, the YUV frames
// come with the warp matrices of their frame, and after the stop every pool
// block is back and no task thread is left. Only outcomes are checked
// (device commands, the tasks' contexts, the frames), whatever NPU ISP
// manager answers the runs.
#include "eis_pfr_fixture.h"

namespace eispfr {
namespace {

constexpr int kFrames = 4;

// The capture's ITP task as the device received it.
isp_itp_task_arg lastItpTask() {
    isp_itp_task_arg t{};
    EXPECT_EQ(kz_isp_sim_record(ISP_CMD_ADD_ITP_TASK, -1, &t, sizeof t), static_cast<int>(sizeof t));
    return t;
}

class NpuPipeEndToEnd : public NpuPipe {
protected:
    // EIS (delay 0) and PFR values, both modes on, then start and stream.
    void startStreaming() {
        open();
        setPfr();
        setEis(0);
        isp_fw_vin_pipe(0)->nEisEnable = 1;
        start();
        ASSERT_NE(eis()->pAlgo[0], nullptr);
        ASSERT_NE(pfr()->pLastOut[0], nullptr);
        maskPool = static_cast<KZ_POOL>(pfr()->nMaskPool[0]);
        ASSERT_NE(maskPool, KZ_INVALID_POOLID);
        maskBlocks = KZ_POOL_GetFreeBlockCount(maskPool) + 1; // the pipe's first mask is out
        ASSERT_EQ(KZ_VIN_EnableDev(0), 0);
        ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
        kz_isp_sim_itp_sync(1);
    }
    // Both NPU workers between passes with nothing queued.
    bool workersIdle() {
        return waitFor([&] {
            return queued(eis()->pInputQueue) == 0 && queued(pfr()->pInputQueue) == 0 && eis()->nPassPipe == -1 &&
                   pfr()->nPassPipe == -1;
        });
    }

    KZ_POOL maskPool = KZ_INVALID_POOLID;
    uint32_t maskBlocks = 0;
};

TEST_F(NpuPipeEndToEnd, CapturesThroughNoiseReductionMasksAndMatrices) {
    startStreaming();
    const EisAlgoRecord *algo = eis()->pAlgo[0];
    // The geometry of the test, fed each run's grid in the same order.
    KZ_EIS_HANDLE_T geo{};
    ASSERT_EQ(KZ_EISInit(&geo), 0);
    ASSERT_EQ(KZ_EISSetParam(&geo, &algo->tParam), 0);
    uint64_t lastMaskFrame = pfr()->pLastOut[0]->nFrameNum, lastSeq = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(::testing::Message() << "capture " << i);
        kz_isp_fw_hdrnr_counters_t before{};
        kz_isp_fw_hdrnr_counters(&before);
        const int tasks = kz_isp_sim_count(ISP_CMD_ADD_ITP_TASK);
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(KZ_ISP_Run(0), 0);
        // The capture's matrices are queued (three channels) and the runs
        // ended before the frames are taken.
        ASSERT_TRUE(waitFor([&] { return queued(eis()->pOutputQueue) >= NPU_EIS_CHN_NUM; }));
        ASSERT_TRUE(workersIdle());
        ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);

        kz_isp_fw_hdrnr_counters_t after{};
        kz_isp_fw_hdrnr_counters(&after);
        EXPECT_EQ(after.nodes, before.nodes + 1) << "one noise-reduction node per capture";
        ASSERT_EQ(kz_isp_sim_count(ISP_CMD_ADD_ITP_TASK), tasks + 1) << "one back-end task per capture";
        const isp_itp_task_arg task = lastItpTask();
        EXPECT_EQ(task.data_src, 0u) << "the noise reduction's output";
        EXPECT_EQ(task.mask_present, 1u);
        // Its own mask when the purple-fringe run had ended by then, else the
        // pipe's last one: in both cases the pipe's last mask now.
        const PfrOutput *last = pfr()->pLastOut[0];
        EXPECT_EQ(task.mask_blk, static_cast<uint32_t>(last->nMaskBlk));
        EXPECT_EQ(memcmp(task.mask_rect, &pfr()->tGeo[0], sizeof task.mask_rect), 0) << "the mask geometry";
        EXPECT_GE(last->nFrameNum, lastMaskFrame);
        lastMaskFrame = last->nFrameNum;

        // The matrices of the run's grid, as the geometry answers them.
        const EisMaskBuffer *grid = eis()->pMask[0];
        ASSERT_NE(grid, nullptr);
        KZ_EIS_RESULT_T want{};
        ASSERT_EQ(KZ_runEIS(static_cast<const KZ_EIS_GRID_CELL_T *>(grid->pVirAddr), &geo, &want), 0);
        uint64_t seq0 = 0;
        for (uint8_t c = 0; c < 3; ++c) {
            KZ_VIDEO_FRAME_T f{};
            ASSERT_EQ(KZ_VIN_GetYuvFrame(0, c, &f, 1000), 0) << "channel " << int(c);
            if (c == 0) {
                seq0 = f.u64SeqNum;
                EXPECT_TRUE(i == 0 || seq0 == lastSeq + 1) << "one YUV frame per capture";
                EXPECT_LE(lastMaskFrame, seq0);
            }
            EXPECT_EQ(f.u64SeqNum, seq0);
            EXPECT_EQ(f.u64UserData & 1u, 1u) << "a warp matrix, channel " << int(c);
            int64_t m[9];
            memcpy(m, &f.u32Reserved4[4], sizeof m);
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(m[k], static_cast<int64_t>(want.matrix[c][k] * 1000000.0f))
                    << "channel " << int(c) << " element " << k;
            EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(0, c, &f), 0);
        }
        EXPECT_EQ(queued(eis()->pOutputQueue), 0u) << "each matrix fetched by its own frame";
        lastSeq = seq0;
    }
    KZ_EISRelease(&geo);
    EXPECT_TRUE(framesBack()) << "every capture's frame given back while streaming";

    down(0);
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(maskPool), maskBlocks) << "every mask back in its pool";
    EXPECT_EQ(kz_isp_sim_blocks_out(), 0) << "the device holds no block";
    KZ_VIN_UnRegisterSensor(0);
    ASSERT_EQ(KZ_VIN_Deinit(), 0);
    EXPECT_EQ(poolBlocks(), 0u) << "every pool block back";
    EXPECT_TRUE(waitFor([] { return !hasThreadPrefix("FW_") && !hasThreadPrefix("NN_"); }))
        << "a task thread outlived the library";
}

} // namespace
} // namespace eispfr
