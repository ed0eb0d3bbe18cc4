// The frame step and delivery end to end on the simulated sensor, the
// IFE end-of-frame handler's cases on the device's queues and the pool's
// references, and the frames of the other pipelines.
#include <chrono>
#include <functional>
#include <future>

#include "../alg/alg_libs.h"
#include "vin_fixture.h"

namespace vintest {
namespace {

class VinFrames : public Vin {
protected:
    // Takes a YUV frame of each channel and checks it; returns channel 0's
    // sequence number.
    uint64_t takeYuv(uint64_t lastSeq) {
        uint64_t seq0 = 0;
        for (uint8_t c = 0; c < 3; ++c) {
            KZ_VIDEO_FRAME_T f{};
            EXPECT_EQ(KZ_VIN_GetYuvFrame(0, c, &f, 1000), 0) << "channel " << int(c);
            const uint32_t w = kW >> c, h = kH >> c;
            EXPECT_EQ(f.u32Width, w);
            EXPECT_EQ(f.u32Height, h);
            EXPECT_EQ(f.u32PicStride[0], (w + 15) & ~15u);
            EXPECT_EQ(f.enImgFormat, 1);
            EXPECT_GE(f.u32FrameSize, f.u32PicStride[0] * h * 3 / 2);
            EXPECT_EQ(f.u64PhyAddr[1], f.u64PhyAddr[0] + static_cast<uint64_t>(f.u32PicStride[0]) * h);
            EXPECT_EQ(f.u64UserData & 1u, 0u) << "no warp matrix without EIS";
            if (c == 0) {
                seq0 = f.u64SeqNum;
                EXPECT_GE(seq0, lastSeq) << "sequence numbers in order";
            } else {
                EXPECT_EQ(f.u64SeqNum, seq0);
            }
            EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(0, c, &f), 0);
        }
        return seq0;
    }
};

// One frame step per sensor frame; YUV frames of all three channels; the
// released frames back in the pool; a stopped sensor times the step out
// and a stream switched on again resumes the frames. On the NPU path the
// noise-reduction model on the NPU hands exposure 0's picture to the back end.
TEST_F(VinFrames, FrameStepAndDeliveryBothPaths) {
    for (uint32_t runMode : {1u, 0u}) {
        SCOPED_TRACE(::testing::Message() << "run mode " << runMode);
        ASSERT_EQ(up(6, 0, 1, runMode), 0);
        kz_isp_sim_itp_sync(1);
        uint64_t seq = 0;
        for (int i = 0; i < 4; ++i) {
            ASSERT_GE(kz_isp_sim_frame(0), 1);
            ASSERT_EQ(KZ_ISP_Run(0), 0) << "frame " << i;
            const uint64_t s = takeYuv(i == 0 ? 0 : seq);
            if (i > 0) {
                EXPECT_EQ(s, seq + 1);
            }
            seq = s;
        }
        kz_isp_fw_hdrnr_counters_t n{};
        kz_isp_fw_hdrnr_counters(&n);
        EXPECT_EQ(n.nodes, runMode == 0 ? 4u : 0u);
        ASSERT_EQ(KZ_VIN_StreamOff(0), 0);
        EXPECT_EQ(kz_isp_sim_frame(0), -1) << "the sensor stopped";
        EXPECT_EQ(KZ_ISP_Run(0), static_cast<int32_t>(KZ_ERR_VIN_TIMEOUT));
        ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(KZ_ISP_Run(0), 0);
        takeYuv(seq);
        EXPECT_EQ(framesOut(), 0) << "every frame given back";
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
        kz_isp_fw_hdrnr_reset();
    }
}

// A frame that never reaches the back end takes its statistics with it:
// dropped on the NPU path (its noise-reduction run failed, so nothing went
// on), or never out of the IFE (no block in the pool for it). The next
// frame step reads those of the frame after it, and a free-running sensor,
// which holds its frames back while a frame's statistics wait for the frame
// step, is not left waiting for a back end that never finishes that frame.
class VinLostFrames : public VinFrames {
protected:
    // Frames 1 to 3 on the NPU path, `loseSecond` losing the second.
    void run(const std::function<void()> &loseSecond) {
        isptest::lib() = isptest::LibState{};
        ASSERT_EQ(up(4, 0, 1, 0), 0);
        const KZ_ISP_ALG_LIB_FUNCS_T ae{isptest::aeInit, isptest::aeRun, isptest::testExit};
        ASSERT_EQ(KZ_ISP_RegisterAeLibCallback(0, &ae), 0);
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        ASSERT_EQ(KZ_VIN_EnableDev(0), 0);
        ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
        uint8_t key[4];
        ASSERT_EQ(KZ_ISP_GetModuleControl(0, key), 0);
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u); // no histogram wait
        ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(0, key), 0u);
        kz_isp_sim_itp_sync(1);

        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(KZ_ISP_Run(0), 0);
        const uint64_t first = takeYuv(0);
        ASSERT_EQ(isptest::lib().seqs.size(), 1u);
        const uint32_t firstStats = isptest::lib().seqs.back();

        loseSecond();

        ASSERT_GE(kz_isp_sim_frame(0), 1);
        ASSERT_EQ(KZ_ISP_Run(0), 0);
        const uint64_t third = takeYuv(first);
        EXPECT_EQ(third, first + 2) << "the lost frame's number went by";
        ASSERT_EQ(isptest::lib().seqs.size(), 2u);
        EXPECT_EQ(isptest::lib().seqs.back() - firstStats, 2u) << "the third frame's statistics, not the lost one's";
        EXPECT_EQ(framesOut(), 0) << "every frame given back";
    }
};

TEST_F(VinLostFrames, DroppedOnTheNpuPath) {
    run([] {
        kz_isp_npu_script_t failing{};
        failing.fail = 1;
        kz_isp_npu_script(0, &failing);
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        // The frame's node reaches the task from the frame-end interrupt.
        ASSERT_TRUE(kztest::waitUntil([] { return kz_isp_npu_call_count("kz_isp_npu_run") == 2; }, 20000));
        ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        kz_isp_npu_script_t good{};
        kz_isp_npu_script(0, &good);
    });
}

TEST_F(VinLostFrames, NoBlockForTheRawFrame) {
    run([] {
        std::vector<KZ_BLK> held;
        for (KZ_BLK b; held.size() < 100000 && (b = KZ_POOL_GetBlock(-1, 1, nullptr)) != -1;)
            held.push_back(b);
        kz_isp_sim_counters_t c{};
        kz_isp_sim_counters(0, &c);
        const uint32_t emptyBefore = c.pool_empty;
        EXPECT_EQ(kz_isp_sim_frame(0), 0);
        kz_isp_sim_counters(0, &c);
        EXPECT_EQ(c.pool_empty, emptyBefore + 1);
        for (KZ_BLK b : held)
            KZ_POOL_ReleaseBlock(b);
    });
}

// Two pipes streaming, each with its frame step on a thread of its own: a
// frame of one pipe ends that pipe's step only, whichever step waits first;
// the other step goes on waiting for its own pipe's frame. The platform
// clock stands still, so no step ends by its time-out.
TEST_F(VinFrames, TwoPipesEachStepEndsAtItsOwnFrameOnly) {
    ASSERT_EQ(up(6, 0), 0);
    ASSERT_EQ(up(6, 1), 0);
    kz_isp_sim_itp_sync(1);
    std::future<int32_t> run[2];
    struct Clock {
        double speed = kz_clock_speed();
        Clock() { kz_clock_set_manual(0); }
        ~Clock() { kz_clock_set_speed(speed); } // before the steps are waited for
    } clock;
    auto step = [](uint8_t pipe) { return std::async(std::launch::async, [pipe] { return KZ_ISP_Run(pipe); }); };
    auto ended = [&](int p, int seconds) {
        return run[p].wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    };
    for (int first : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "pipe " << first << "'s step waits first");
        const int other = 1 - first;
        // The first step is in its frame-done wait before the other pipe's
        // frame, and that frame's picture is out before the other step starts.
        const int waits = kz_isp_sim_count(ISP_CMD_WAIT_ITP_DONE);
        run[first] = step(static_cast<uint8_t>(first));
        ASSERT_TRUE(kztest::waitUntil([&] { return kz_isp_sim_count(ISP_CMD_WAIT_ITP_DONE) > waits; }, 20000));
        const int queued = kz_isp_sim_frames_queued(static_cast<uint32_t>(other), 8);
        ASSERT_GE(kz_isp_sim_frame(static_cast<uint32_t>(other)), 1);
        ASSERT_TRUE(kztest::waitUntil(
            [&] { return kz_isp_sim_frames_queued(static_cast<uint32_t>(other), 8) > queued; }, 20000));
        run[other] = step(static_cast<uint8_t>(other));
        ASSERT_TRUE(ended(other, 20));
        EXPECT_EQ(run[other].get(), 0);
        EXPECT_FALSE(ended(first, 0)) << "the step ended at the other pipe's frame";
        ASSERT_GE(kz_isp_sim_frame(static_cast<uint32_t>(first)), 1);
        ASSERT_TRUE(ended(first, 20));
        EXPECT_EQ(run[first].get(), 0);
        for (uint8_t p = 0; p < 2; ++p) {
            KZ_VIDEO_FRAME_T f{};
            ASSERT_EQ(KZ_VIN_GetYuvFrame(p, 0, &f, 0), 0) << "pipe " << int(p);
            EXPECT_EQ(f.u64SeqNum, static_cast<uint64_t>(first)) << "pipe " << int(p);
            EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(p, 0, &f), 0);
        }
    }
}

TEST_F(VinFrames, YuvGetRefusals) {
    ASSERT_EQ(up(4), 0);
    KZ_VIDEO_FRAME_T f{};
    EXPECT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, 0), kState);
    EXPECT_EQ(KZ_VIN_GetYuvFrame(0, 3, &f, 0), kRange);
    EXPECT_EQ(KZ_VIN_GetYuvFrame(0, 0, nullptr, 0), kNull);
    EXPECT_EQ(KZ_VIN_GetRawFrame(0, 4, 1, &f, 0), static_cast<int32_t>(VIN_ERR_NOT_SUPPORT));
    KZ_VIN_TX_ATTR_T tx{};
    EXPECT_EQ(KZ_VIN_TxOpen(2, &tx), kRange);
}

TEST_F(VinFrames, TxOpenAndCloseOnSources12And13) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    KZ_VIN_TX_ATTR_T tx{1, 1, 0, kH, 2, 600};
    EXPECT_EQ(KZ_VIN_TxOpen(0, &tx), kRange); // a picture of no width
    EXPECT_FALSE(registered(0, 12, 2, false));
    tx.nWidth = kW;
    ASSERT_EQ(KZ_VIN_TxOpen(0, &tx), 0);
    ASSERT_EQ(KZ_VIN_TxOpen(1, &tx), 0);
    EXPECT_TRUE(registered(0, 12, 2, false));
    EXPECT_TRUE(registered(0, 13, 2, false));
    EXPECT_EQ(isp_fw_vin_ctx()->nTxWord, 1u);
    EXPECT_EQ(KZ_VIN_TxClose(0), 0);
    EXPECT_EQ(KZ_VIN_TxClose(1), 0);
    EXPECT_FALSE(registered(0, 12, 2, false));
    EXPECT_FALSE(registered(0, 13, 2, false));
}

// ---- the end-of-frame handler ---------------------------------------------

class Feof : public Vin {
protected:
    void SetUp() override {
        Vin::SetUp();
        kz_isp_sim_itp_sync(1);
    }
    // A started pipe (no capture) with these exposures and run mode.
    void start(uint32_t frames, uint32_t runMode, uint8_t rsl = 0, uint8_t pfr = 0, uint8_t eis = 0) {
        ASSERT_EQ(up(4, 0, frames, runMode), 0);
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &rec), 0u);
        rec->nRslMode = rsl;
        rec->nPfr = pfr;
        rec->nEis = eis;
        ctx = isp_fw_vin_ctx();
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        base = u.u32PoolBlocks;
        baseOut = kz_isp_sim_blocks_out();
    }
    // A frame of slot k (half size for the copies) queued for the handler.
    void inject(uint32_t k, uint8_t expo, uint64_t seq = 7) {
        const uint32_t w = k >= 2 ? kW / 2 : kW, h = k >= 2 ? kH / 2 : kH;
        KZ_BLK b = KZ_POOL_GetBlock(-1, 200000, nullptr);
        ASSERT_NE(b, -1);
        rawFrameNode(b, w, h, seq, expo);
        ASSERT_EQ(kz_isp_sim_inject_frame(k, 3, b), 0);
        KZ_POOL_ReleaseBlock(b);
    }
    int32_t irq(uint32_t chn) { return ife_wdma_feof_handler(0, chn, 0, ctx); }
    // The back end's outputs taken off; then the pool's blocks as before.
    // The noise-reduction task's outputs reach the back end through the NPU
    // frame pipeline (source 0); the pipe's reference buffer stays out.
    void drained() {
        EXPECT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        for (uint32_t src : {0u, 8u, 10u, 12u}) {
            void *node = nullptr;
            while (ISP_SYS_FRAME_GET(0, src, &node, 0, 0) == 0 && node)
                ISP_SYS_FRAME_RELEASE(0, src, node);
        }
        // The NPU tasks give their inputs back on their own threads.
        auto blocks = [] {
            KZ_SYS_USAGE_T u{};
            KZ_SYS_GetUsage(&u);
            return u.u32PoolBlocks;
        };
        kztest::waitUntil([&] { return blocks() == base; }, 20000);
        EXPECT_EQ(blocks(), base) << "no pool reference left behind";
        EXPECT_EQ(kz_isp_sim_blocks_out(), baseOut);
    }
    uint32_t nodes() {
        kz_isp_fw_hdrnr_counters_t n{};
        kz_isp_fw_hdrnr_counters(&n);
        return n.nodes;
    }
    int itpTasks() {
        EXPECT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        return kz_isp_sim_count(ISP_CMD_ADD_ITP_TASK);
    }

    isp_pipe_pdb_t *rec = nullptr;
    VinGlobalCtx *ctx = nullptr;
    uint32_t base = 0;
    int baseOut = 0;
};

TEST_F(Feof, LinearCaptureOneNodeOneFrame) {
    start(1, 0);
    inject(0, 0);
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(nodes(), 1u);
    EXPECT_EQ(itpTasks(), 1);
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 0);
    drained();
}

TEST_F(Feof, TwoExposuresInBothOrders) {
    start(2, 0);
    inject(0, 0);
    inject(1, 1);
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(nodes(), 0u) << "channel 2 still missing";
    EXPECT_EQ(irq(2), 0);
    EXPECT_EQ(nodes(), 1u);
    // Channel 2 first: channel 1 starts the gathering again.
    inject(0, 0);
    inject(1, 1);
    EXPECT_EQ(irq(2), 0);
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(nodes(), 1u);
    EXPECT_EQ(irq(2), 0);
    EXPECT_EQ(nodes(), 2u);
    EXPECT_EQ(kz_isp_sim_frames_queued(1, 3), 0) << "the short exposure went back";
    drained();
}

TEST_F(Feof, ThreeExposuresOnChannelOne) {
    start(3, 0);
    inject(0, 0);
    inject(1, 1);
    inject(2, 2);
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(nodes(), 1u);
    drained();
}

// The raw-scaler copy with PFR and EIS: references only for the tasks that
// receive it, whatever the input-source flag, and none without the NPU.
TEST_F(Feof, RawScalerCopyReferences) {
    struct Case {
        uint32_t runMode, inputSrc, pfrIn, eisIn;
    } cases[] = {{0, 1, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 0}, {1, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "run mode " << c.runMode << " input source " << c.inputSrc);
        kz_isp_fw_hdrnr_reset();
        start(1, c.runMode, 1, 1, 1);
        static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->nInputSrc[0] = c.inputSrc;
        inject(0, 0);
        inject(2, 0);
        EXPECT_EQ(irq(1), 0);
        EXPECT_EQ(irq(4), 0);
        EXPECT_EQ(static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->pInputQueue->pushes, c.pfrIn);
        EXPECT_EQ(static_cast<NpuEisCtx *>(ctx->pEisCtx)->pInputQueue->pushes, c.eisIn);
        EXPECT_EQ(itpTasks(), 1);
        drained();
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
        kz_isp_sim_reset();
        kz_isp_sim_itp_sync(1);
    }
}

TEST_F(Feof, SkipRuleAndBusyNpu) {
    start(1, 0);
    inject(0, 0);
    isp_fw_vin_pipe(0)->nFrameSrc[1] = 1;
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 1) << "skipped: the driver keeps the frame";
    EXPECT_EQ(isp_fw_vin_pipe(0)->nFeofChn, 0u);
    isp_fw_vin_pipe(0)->nFrameSrc[1] = 0;
    ctx->nDdrFlag = 1;
    // A capture on the NPU keeps the task busy until its run returns.
    kz_isp_npu_script_t hold{};
    hold.hold = 1;
    kz_isp_npu_script(0, &hold);
    EXPECT_EQ(irq(1), 0);
    ASSERT_EQ(kz_isp_npu_wait_held(0, 5000), 0);
    inject(0, 0);
    EXPECT_EQ(irq(1), 0);
    EXPECT_TRUE(log.contains("npu is not ready pipe 0"));
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 1);
    const kz_isp_npu_script_t none{};
    kz_isp_npu_script(0, &none);
    kz_isp_npu_release();
    ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 0);
    drained();
}

// A failed take gives back what the capture took; nothing is handed on.
TEST_F(Feof, FailedTakeGivesBack) {
    start(2, 0);
    inject(0, 0);
    EXPECT_EQ(irq(1), 0);
    EXPECT_EQ(irq(2), 0) << "slot 1 has no frame: the give-back of slot 0 is the result";
    EXPECT_TRUE(log.contains("FRAME_GET return fail"));
    EXPECT_EQ(nodes(), 0u);
    EXPECT_EQ(itpTasks(), 0);
    EXPECT_EQ(kz_isp_sim_blocks_out(), heldRefs());
    drained();
    EXPECT_EQ(ife_wdma_feof_handler(0, 1, 0, nullptr), kRange);
}

} // namespace
} // namespace vintest

namespace vintest {
namespace {

// Raw, IFE raw and sensor frames come from the driver's pipeline and
// channel of the table, carry their node's geometry, and go back there.
TEST_F(Feof, RawFramePipelinesTable) {
    start(1, 1);
    struct Case {
        int kind; // 0 raw (src, index), 1 IFE raw (chn), 2 sensor (dev, chn)
        uint32_t a, b, queue, ppl;
    } cases[] = {
        {0, 0, 1, 2 * (1 + 0) + 1, 2}, {0, 1, 1, 1 + 4 * 0, 3}, {0, 2, 0, 1, 1}, {0, 3, 1, 1, 4},
        {0, 4, 0, 0, 6},               {1, 1, 0, 1, 4},         {2, 0, 2, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " " << c.a << "/" << c.b);
        KZ_BLK b = KZ_POOL_GetBlock(-1, 200000, nullptr);
        ASSERT_NE(b, -1);
        uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(b));
        memset(node, 0, ISP_NODE_SIZE);
        const uint32_t w = kW, h = 232; // not a multiple of 16
        const uint64_t seq = 41;
        memcpy(node + ISP_NODE_WIDTH_OFF, &w, 4);
        memcpy(node + ISP_NODE_HEIGHT_OFF, &h, 4);
        memcpy(node + ISP_NODE_BLK_OFF, &b, 4);
        memcpy(node + ISP_NODE_SEQ_OFF, &seq, 8);
        node[ISP_NODE_RAW_OFF] = 10;
        ASSERT_EQ(kz_isp_sim_inject_frame(c.queue, c.ppl, b), 0);
        KZ_POOL_ReleaseBlock(b);
        KZ_VIDEO_FRAME_T f{};
        int32_t r = c.kind == 0 ? KZ_VIN_GetRawFrame(0, c.a, c.b, &f, 0)
                    : c.kind == 1 ? KZ_VIN_GetIfeRawFrame(0, static_cast<uint8_t>(c.a), &f, 0)
                                  : KZ_VIN_GetSnsFrame(static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b), &f, 0);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(f.u32Width, w);
        EXPECT_EQ(f.u32Height, h);
        EXPECT_EQ(f.u32BlkId[0], b);
        EXPECT_EQ(f.u64SeqNum, seq);
        if (c.kind == 0 && c.a == 4) {
            EXPECT_EQ(f.u32FrameSize, static_cast<uint32_t>(kz_comm_calc_buf_size(w, h, 16, 0)));
        }
        r = c.kind == 0   ? KZ_VIN_ReleaseRawFrame(0, c.a, c.b, &f)
            : c.kind == 1 ? KZ_VIN_ReleaseIfeRawFrame(0, static_cast<uint8_t>(c.a), &f)
                          : KZ_VIN_ReleaseSnsFrame(static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b), &f);
        EXPECT_EQ(r, 0) << "given back";
        EXPECT_EQ(kz_isp_sim_blocks_out(), heldRefs());
    }
    KZ_VIDEO_FRAME_T f{};
    f.u32BlkId[0] = 99999;
    EXPECT_NE(KZ_VIN_ReleaseRawFrame(0, 0, 0, &f), 0) << "a record whose block has no node";
}

} // namespace
} // namespace vintest
