// The stabilisation task on a started NPU pipe: its worker, the inputs'
// frames back to the device on every path, the matrices against the
// geometry's own answer for the grid each run wrote, the fetch with its
// last-matrix answer, the down-scale factors of the channel sizes, and the
// pipe's records while the worker runs.
#include <future>

#include "eis_pfr_fixture.h"

namespace eispfr {
namespace {

class Eis : public NpuPipe {
protected:
    // EIS values for pipe 0 (delay `delay`, crop ratios 26/255), then the start.
    void startWith(uint8_t delay) {
        open();
        setEis(delay);
        start();
        ASSERT_NE(eis()->pAlgo[0], nullptr);
    }
    // Queues an input and waits until its three matrices are queued.
    void feed(uint64_t seq) {
        const uint32_t before = queued(eis()->pOutputQueue);
        NpuFrameInput in = input(seq);
        ASSERT_EQ(isp_fw_npu_eis_add_input(&in), 0);
        ASSERT_TRUE(waitFor([&] { return queued(eis()->pOutputQueue) >= before + 3; })) << "frame " << seq;
    }
    // The geometry of the test, fed the same parameters and grids.
    struct Geometry {
        KZ_EIS_HANDLE_T h{};
        Geometry() { KZ_EISInit(&h); }
        ~Geometry() { KZ_EISRelease(&h); }
    };
};

// The worker runs at SCHED_RR 98 (through the scheduling seam) under its
// name from the library's init, and is gone after the deinit.
TEST_F(Eis, WorkerAtPriority98UntilDeinit) {
    open();
    IspFwTask *t = eis()->pTask;
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "FW_EIS_TASK");
    int policy = -1, prio = -1;
    ASSERT_EQ(kz_sched_get(t->thread, &policy, &prio), 0);
    EXPECT_EQ(prio, 98);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_TRUE(waitFor([] { return hasThreadPrefix("FW_EIS_TASK"); })) << "named at its start";
    down(0);
    KZ_VIN_UnRegisterSensor(0);
    ASSERT_EQ(KZ_VIN_Deinit(), 0);
    EXPECT_TRUE(waitFor([] { return !hasThreadPrefix("FW_EIS_TASK"); }));
}

// For delays 0 and 3: the first run has no previous frame, each later one
// the frame before; black levels x 4; every channel's matrix is the
// geometry's answer for the grid the run wrote, x 1,000,000, under the
// frame number sequence - delay (0 below the delay); fetched once (0) and
// then answered with that channel's last matrix (-1).
TEST_F(Eis, MatricesAndFrameNumbersForDelays) {
    for (uint8_t delay : {uint8_t(0), uint8_t(3)}) {
        SCOPED_TRACE(::testing::Message() << "delay " << int(delay));
        kz_isp_npu_script_reset();
        startWith(delay);
        VinPipeCtx *p = isp_fw_vin_pipe(0);
        for (int c = 0; c < 4; ++c)
            p->tResult.black_level[c][0] = 60u + c;
        Geometry g;
        const EisAlgoRecord *a = eis()->pAlgo[0];
        const void *prevFrame = nullptr;
        for (uint64_t seq : {2u, 3u, 4u, 7u}) {
            feed(seq);
            const std::vector<kz_npu_run_record_t> r = runs();
            ASSERT_FALSE(r.empty());
            const kz_npu_run_record_t &run = r.back();
            EXPECT_EQ(run.kind, 1u);
            EXPECT_EQ(run.prev_frame, prevFrame) << "the previous input of the pipe";
            EXPECT_EQ(run.caller[0], 0u);
            EXPECT_EQ(run.caller[1], kW / 2);
            EXPECT_EQ(run.black_level[0], 240u);
            EXPECT_EQ(run.black_level[3], 252u);
            EXPECT_EQ(run.result_size, ((kW + 63) / 64) * ((kH + 63) / 64) * 8u);
            prevFrame = run.cur_frame;
            // The grid is still the run's: the next run waits for the next input.
            std::vector<KZ_EIS_GRID_CELL_T> grid(run.result_size / sizeof(KZ_EIS_GRID_CELL_T));
            memcpy(grid.data(), run.result_vir, run.result_size);
            ASSERT_EQ(KZ_EISSetParam(&g.h, &a->tParam), 0);
            KZ_EIS_RESULT_T want{};
            ASSERT_EQ(KZ_runEIS(grid.data(), &g.h, &want), 0);
            const uint64_t frameNum = seq >= delay ? seq - delay : 0;
            for (uint32_t ch = 0; ch < 3; ++ch) {
                NpuEisOutput req{};
                req.nPipe = 0;
                req.nChn = ch;
                req.nSeqNum = frameNum;
                ASSERT_EQ(isp_fw_npu_eis_get_output(&req), 0) << "frame " << seq << " channel " << ch;
                for (int k = 0; k < 9; ++k)
                    EXPECT_EQ(req.nMatrix[k], static_cast<int64_t>(want.matrix[ch][k] * 1000000.0f))
                        << "frame " << seq << " channel " << ch << " element " << k;
                NpuEisOutput again = req;
                memset(again.nMatrix, 0, sizeof again.nMatrix);
                EXPECT_EQ(isp_fw_npu_eis_get_output(&again), -1) << "fetched already";
                EXPECT_EQ(memcmp(again.nMatrix, req.nMatrix, sizeof req.nMatrix), 0) << "the channel's last matrix";
            }
        }
        uint32_t status = 9;
        EXPECT_EQ(isp_fw_npu_eis_get_status(0, &status), 0);
        EXPECT_EQ(status, 1u);
        down(0);
        EXPECT_TRUE(framesBack()) << "the previous input went back at the stop";
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
    }
}

// Before any fetch a missing matrix is all zeros (-1); without a context
// or an output the codes.
TEST_F(Eis, MissingMatrixAndRefusals) {
    NpuEisOutput req{};
    EXPECT_EQ(isp_fw_npu_eis_get_output(&req), kNull);
    uint32_t status = 0;
    EXPECT_EQ(isp_fw_npu_eis_get_status(0, &status), kNull);
    startWith(0);
    for (int k = 0; k < 9; ++k)
        req.nMatrix[k] = 5;
    req.nChn = 2;
    req.nSeqNum = 40;
    EXPECT_EQ(isp_fw_npu_eis_get_output(&req), -1);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(req.nMatrix[k], 0);
    EXPECT_EQ(isp_fw_npu_eis_get_output(nullptr), -1);
    EXPECT_EQ(isp_fw_npu_eis_add_input(nullptr), -1);
    EXPECT_EQ(isp_fw_npu_eis_get_status(0, nullptr), -1);
    EXPECT_EQ(isp_fw_npu_eis_init(&ctx->pEisCtx), 4150);
}

// A full output queue (192 matrices) drops the oldest when the next comes.
TEST_F(Eis, OutputQueueDropsTheOldest) {
    startWith(0);
    for (uint64_t f = 0; f < 193; ++f) {
        auto *o = static_cast<EisOutput *>(calloc(1, sizeof(EisOutput)));
        o->nFrameNum = 1000 + f;
        o->nMatrix[0] = static_cast<int64_t>(f);
        ASSERT_EQ(ll_queue_push(eis()->pOutputQueue, o), 0);
    }
    EXPECT_EQ(queued(eis()->pOutputQueue), 192u);
    NpuEisOutput req{};
    req.nSeqNum = 1000;
    EXPECT_EQ(isp_fw_npu_eis_get_output(&req), -1) << "dropped";
    req.nSeqNum = 1001;
    EXPECT_EQ(isp_fw_npu_eis_get_output(&req), 0);
    EXPECT_EQ(req.nMatrix[0], 1);
}

// A displaced waiting input gives its frame back (source 5, id = pipe),
// only the newest two wait; an input while the task is not running goes
// back at once with 0.
TEST_F(Eis, DisplacedAndRefusedInputsGiveTheirFramesBack) {
    startWith(0);
    kz_isp_npu_script_hold(1, 1);
    NpuFrameInput first = input(1);
    ASSERT_EQ(isp_fw_npu_eis_add_input(&first), 0);
    ASSERT_TRUE(waitFor([] { return kz_isp_npu_runs_waiting(1) == 1; }));
    NpuFrameInput in[3] = {input(2), input(3), input(4)};
    for (NpuFrameInput &i : in)
        ASSERT_EQ(isp_fw_npu_eis_add_input(&i), 0);
    isp_buf_arg rel{};
    ASSERT_TRUE(lastRelease(&rel));
    EXPECT_EQ(rel.w0, 0u);
    EXPECT_EQ(rel.src, 5u);
    int32_t blk2;
    memcpy(&blk2, static_cast<uint8_t *>(in[0].pFrame) + ISP_NODE_BLK_OFF, 4);
    EXPECT_EQ(static_cast<int32_t>(rel.blk), blk2) << "frame 2 displaced";
    EXPECT_EQ(queued(eis()->pInputQueue), 2u);
    kz_isp_npu_script_hold(1, 0);
    ASSERT_TRUE(waitFor([] { return runsOf(1) == 3; })) << "frames 1, 3 and 4 run";

    // Not running (state 2): straight back. The last pass has ended (its
    // state set back to 3 before its end).
    ASSERT_TRUE(waitFor([&] { return eis()->nPassPipe == -1; }));
    _isp_fsm_state_set(eis()->pFsm, 0, 2);
    const int releases = kz_isp_sim_count(ISP_CMD_FRAME_RELEASE);
    NpuFrameInput late = input(9);
    EXPECT_EQ(isp_fw_npu_eis_add_input(&late), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_CMD_FRAME_RELEASE), releases + 1);
    _isp_fsm_state_set(eis()->pFsm, 0, 3);
    down(0);
    EXPECT_TRUE(framesBack());
}

// The factors follow the channel sizes from the next frame on: channel 1
// resized, channel 2 off (1.0), and channel 2 back at its former size gets
// its factors again.
TEST_F(Eis, DownScaleFactorsFollowTheChannels) {
    startWith(0);
    const EisAlgoRecord *a = eis()->pAlgo[0];
    EXPECT_FLOAT_EQ(a->tParam.downScale[0][0], 2.0f);
    EXPECT_FLOAT_EQ(a->tParam.downScale[1][0], 0.5f);
    EXPECT_FLOAT_EQ(a->tParam.downScale[2][1], 0.25f);
    isp_chn_pdb_t *chn = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_chn_attr_inner(0, &chn), 0u);
    chn->tChn[1].nWidth = kW * 3 / 4;
    chn->tChn[1].nHeight = kH / 3;
    chn->tChn[2].bEnable = 0;
    EXPECT_FLOAT_EQ(a->tParam.downScale[1][0], 0.5f) << "not before the next frame";
    feed(1);
    EXPECT_FLOAT_EQ(a->tParam.downScale[1][0], 0.75f);
    EXPECT_FLOAT_EQ(a->tParam.downScale[1][1], float(kH / 3) / float(kH));
    EXPECT_FLOAT_EQ(a->tParam.downScale[2][0], 1.0f);
    EXPECT_FLOAT_EQ(a->tParam.downScale[2][1], 1.0f);
    chn->tChn[2].bEnable = 1;
    feed(2);
    EXPECT_FLOAT_EQ(a->tParam.downScale[2][0], 0.25f) << "channel 2 back at its former size";
    EXPECT_FLOAT_EQ(a->tParam.downScale[2][1], 0.25f);
}

// Without EIS values the pipe has no records: status 0, inputs back.
TEST_F(Eis, PipeWithoutEisValues) {
    open();
    start();
    EXPECT_EQ(eis()->pAlgo[0], nullptr);
    uint32_t status = 9;
    EXPECT_EQ(isp_fw_npu_eis_get_status(0, &status), 0);
    EXPECT_EQ(status, 0u);
    NpuFrameInput in = input(5);
    ASSERT_EQ(isp_fw_npu_eis_add_input(&in), 0);
    EXPECT_TRUE(framesBack());
    EXPECT_TRUE(waitFor([&] { return log.contains("eis pipe ctx is NULL"); }));
    EXPECT_EQ(runsOf(1), 0u);
}

// With the task not in state 3 an input of a pipe beyond the table
// is given back, not stored as that pipe's previous input.
TEST_F(Eis, PipeBeyondTheTableOutsideState3) {
    startWith(0);
    _isp_fsm_state_set(eis()->pFsm, 0, 4);
    NpuFrameInput in = input(3, 9);
    ASSERT_EQ(isp_fw_npu_eis_add_input(&in), 0);
    EXPECT_TRUE(framesBack());
    EXPECT_TRUE(waitFor([&] { return log.contains("pipe 9 invalid."); }));
    for (NpuFrameInput *prev : eis()->pPrev)
        EXPECT_EQ(prev, nullptr);
    _isp_fsm_state_set(eis()->pFsm, 0, 3);
}

// A stop while the worker is inside the pipe's run waits for that
// run before the pipe's records go; a deinit while it is inside a run stops
// the worker before the manager goes (ASan reports a use after free else)
// and takes the started pipe's model off the NPU.
TEST_F(Eis, StopAndDeinitDuringARun) {
    startWith(0);
    kz_isp_npu_script_hold(1, 1);
    NpuFrameInput in = input(1);
    ASSERT_EQ(isp_fw_npu_eis_add_input(&in), 0);
    ASSERT_TRUE(waitFor([] { return kz_isp_npu_runs_waiting(1) == 1; }));
    auto stop = std::async(std::launch::async, [] { return KZ_VIN_Stop(0); });
    // The stop is past the noise reduction's buffers, next the EIS records.
    ASSERT_TRUE(waitFor([&] {
        kz_isp_fw_hdrnr_counters_t n{};
        kz_isp_fw_hdrnr_counters(&n);
        return n.buffers == 0;
    }));
    kz_isp_npu_script_hold(1, 0);
    EXPECT_EQ(stop.get(), 0);
    EXPECT_EQ(eis()->pAlgo[0], nullptr);
    EXPECT_TRUE(framesBack());

    ASSERT_EQ(KZ_VIN_Start(0), 0);
    kz_isp_npu_script_hold(1, 1);
    NpuFrameInput next = input(2);
    ASSERT_EQ(isp_fw_npu_eis_add_input(&next), 0);
    ASSERT_TRUE(waitFor([] { return kz_isp_npu_runs_waiting(1) == 1; }));
    NpuEisCtx *c = eis();
    const uint32_t models = KZ_NPU_HOST_ModelCount();
    auto deinit = std::async(std::launch::async, [&] { return isp_fw_npu_eis_deinit(&ctx->pEisCtx); });
    ASSERT_TRUE(waitFor([&] { return __atomic_load_n(&c->pTask->stop, __ATOMIC_ACQUIRE) == 1; }));
    kz_isp_npu_script_hold(1, 0);
    EXPECT_EQ(deinit.get(), 0);
    EXPECT_EQ(ctx->pEisCtx, nullptr);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), models - 1);
    EXPECT_TRUE(framesBack());
    EXPECT_EQ(isp_fw_npu_eis_init(&ctx->pEisCtx), 0) << "for the teardown";
}

} // namespace
} // namespace eispfr
