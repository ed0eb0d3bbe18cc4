// The purple-fringe task on a started NPU pipe that needs the mask: its
// worker, the masks from the pipe's mask pool with every reference given
// back, the fetch (found, pruned, the last mask), an empty pool, the
// deinit's drain and the stops that leave every mask block in the pool.
#include <atomic>
#include <future>

#include "eis_pfr_fixture.h"

namespace eispfr {
namespace {

class Pfr : public NpuPipe {
protected:
    // PFR values for pipe 0 and the PFR mode, then the start (mask pool,
    // the pipe's first mask).
    void startWithMask(const kz_npu_pfr_model_t *model = nullptr) {
        open();
        kz_isp_npu_script_pfr_model(0, model);
        setPfr();
        start();
        pool = static_cast<KZ_POOL>(pfr()->nMaskPool[0]);
        ASSERT_NE(pool, KZ_INVALID_POOLID);
        blocks = KZ_POOL_GetFreeBlockCount(pool) + 1; // one is the first mask
    }
    // An input as the capture hands it to the pipe's PFR stage: the
    // device's frame for a model of the device's size (input source 0), the
    // raw scaler's half-size copy else; its bytes a pattern of the sequence
    // number, so that each frame's mask is its own.
    NpuFrameInput pfrInput(uint64_t seq) {
        NpuFrameInput in = input(seq, 0, pfr()->nInputSrc[0] != 0);
        if (uint8_t *data = samples(in.pFrame))
            for (uint32_t k = 0; k < in.nSize; ++k)
                data[k] = sample(seq, k);
        return in;
    }
    static uint8_t sample(uint64_t seq, uint32_t k) { return static_cast<uint8_t>(seq * 31u + k * 7u); }
    static uint8_t *samples(void *node) {
        int32_t blk = KZ_INVALID_BLOCKID;
        if (node)
            memcpy(&blk, static_cast<uint8_t *>(node) + ISP_NODE_BLK_OFF, sizeof blk);
        EXPECT_NE(blk, KZ_INVALID_BLOCKID);
        return blk == KZ_INVALID_BLOCKID ? nullptr : static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    }
    // Queues an input and waits until its mask is queued.
    void feed(uint64_t seq) {
        const size_t before = runsOf(2);
        NpuFrameInput in = pfrInput(seq);
        ASSERT_EQ(isp_fw_npu_pfr_add_input(&in), 0);
        ASSERT_TRUE(waitFor([&] { return runsOf(2) > before && queued(pfr()->pInputQueue) == 0; }));
        ASSERT_TRUE(waitFor([&] { return pfr()->nPassPipe == -1; }));
    }
    NpuPfrMaskRequest fetch(uint64_t seq, int32_t *result) {
        NpuPfrMaskRequest r{};
        r.nPipe = 0;
        r.nSeqNum = seq;
        *result = isp_fw_npu_pfr_get_output_mask(&r);
        return r;
    }
    // The mask is what the NPU wrote as the model's first output over the
    // frame of `seq` (the larger of the two): byte k is 17 + the frame's
    // byte k, mod 256.
    static bool maskOf(const NpuPfrMaskRequest &r, uint64_t seq) {
        const auto *data = static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(r.nMaskBlk));
        if (!data || r.tGeo.nMaskSize == 0)
            return false;
        for (uint32_t k = 0; k < r.tGeo.nMaskSize; ++k)
            if (data[k] != static_cast<uint8_t>(17u + sample(seq, k)))
                return false;
        return true;
    }
    uint32_t freeBlocks() const { return KZ_POOL_GetFreeBlockCount(pool); }

    KZ_POOL pool = KZ_INVALID_POOLID;
    uint32_t blocks = 0;
};

TEST_F(Pfr, WorkerAtPriority98) {
    open();
    IspFwTask *t = pfr()->pTask;
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "FW_PFR_TASK");
    int policy = -1, prio = -1;
    ASSERT_EQ(kz_sched_get(t->thread, &policy, &prio), 0);
    EXPECT_EQ(prio, 98);
    EXPECT_TRUE(waitFor([] { return hasThreadPrefix("FW_PFR_TASK"); })) << "named at its start";
    EXPECT_EQ(queued(pfr()->pOutputQueue), 0u);
    EXPECT_EQ(pfr()->pOutputQueue->capacity, 4u);
    EXPECT_EQ(pfr()->pInputQueue->capacity, 1u);
}

// The model's geometry: the mask geometry, the scale factor in the pipe
// context (pipe width / mask width), the input-source flag and the model
// word, for the default model and scripted ones.
TEST_F(Pfr, GeometryScaleFactorAndInputSource) {
    struct Case {
        kz_npu_pfr_model_t model;
        uint32_t maskW, maskH, ratio, inputSrc;
    } cases[] = {
        {{0, 0, 0, 0}, kW / 4, kH / 4, 4, 0},
        {{kW / 2, kH / 2, 64, 48}, 64, 48, kW / 64, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mask width " << c.maskW);
        startWithMask(&c.model);
        const PfrMaskGeometry &g = pfr()->tGeo[0];
        EXPECT_EQ(g.nPipeWidth, kW);
        EXPECT_EQ(g.nMaskWidth, c.maskW);
        EXPECT_EQ(g.nMaskHeight, c.maskH);
        EXPECT_EQ(g.nMaskSize, static_cast<uint32_t>(kz_comm_calc_buf_size(c.maskW, c.maskH, 8, 0)));
        EXPECT_EQ(g.nMaskBits, 8u);
        EXPECT_EQ(isp_fw_vin_pipe(0)->nPfrMaskRatio, c.ratio);
        EXPECT_EQ(pfr()->nInputSrc[0], c.inputSrc);
        EXPECT_EQ(pfr()->nMode[0], 1u) << "the model reports it loaded";
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
    }
}

// A mask per input from the pool (the input's frame back, source 3 and
// id pipe x 4 + index); a fetch of its frame answers it with one reference
// for the receiver and keeps it as the last mask; every block back at the
// stop.
TEST_F(Pfr, MaskTakenFetchedAndReleased) {
    startWithMask();
    EXPECT_EQ(freeBlocks(), blocks - 1);
    feed(5);
    isp_buf_arg rel{};
    ASSERT_TRUE(lastRelease(&rel));
    EXPECT_EQ(rel.w0, 0u);
    EXPECT_EQ(rel.src, 3u);
    EXPECT_EQ(freeBlocks(), blocks - 2) << "the first mask and frame 5's";
    const kz_npu_run_record_t run = runs().back();
    EXPECT_EQ(run.cur_size, static_cast<uint32_t>(kz_comm_calc_buf_size(kW, kH, 10, 0))) << "the device's frame";
    EXPECT_EQ(run.prev_size, pfr()->tGeo[0].nMaskSize);
    int32_t r = -9;
    NpuPfrMaskRequest got = fetch(5, &r);
    EXPECT_EQ(r, 0);
    ASSERT_NE(got.pMaskNode, nullptr);
    EXPECT_EQ(got.nFrameNum, 5u);
    EXPECT_TRUE(maskOf(got, 5));
    EXPECT_EQ(freeBlocks(), blocks - 1) << "the first mask went back";
    EXPECT_EQ(pfr()->pLastOut[0]->nFrameNum, 5u);
    EXPECT_EQ(KZ_POOL_ReleaseBlock(got.nMaskBlk), 0) << "the receiver's reference";
    EXPECT_EQ(freeBlocks(), blocks - 1) << "the last mask keeps it";
    EXPECT_TRUE(framesBack());
    down(0);
    EXPECT_EQ(freeBlocks(), blocks);
}

// A fetch between the stop's two steps (the last mask released, the pipe
// not yet destroyed) finds its queued mask: the receiver gets it with one
// reference, so the block is free again once the receiver lets it go.
TEST_F(Pfr, FetchAfterTheLastMaskWentHoldsOneReference) {
    startWithMask();
    feed(5);
    ASSERT_EQ(isp_fw_pfr_mask_release_prepare_buf(&ctx->pPfrCtx, 0), 0);
    EXPECT_EQ(freeBlocks(), blocks - 1) << "frame 5's mask queued";
    int32_t r = -9;
    NpuPfrMaskRequest got = fetch(5, &r);
    EXPECT_EQ(r, 0);
    ASSERT_GE(got.nMaskBlk, 0);
    EXPECT_EQ(got.nFrameNum, 5u);
    EXPECT_TRUE(maskOf(got, 5));
    EXPECT_EQ(queued(pfr()->pOutputQueue), 0u);
    EXPECT_EQ(KZ_POOL_ReleaseBlock(got.nMaskBlk), 0);
    EXPECT_EQ(freeBlocks(), blocks);
    down(0);
    EXPECT_EQ(freeBlocks(), blocks);
}

// Masks for 8, 9 and 11 queued; a fetch of 10 releases 8 and 9, keeps 11
// and answers with the last mask (0); then 11 is found.
TEST_F(Pfr, FetchPrunesOlderMasksAndAnswersTheLast) {
    startWithMask();
    for (uint64_t s : {8u, 9u, 11u})
        feed(s);
    EXPECT_EQ(queued(pfr()->pOutputQueue), 3u);
    int32_t r = -9;
    NpuPfrMaskRequest got = fetch(10, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got.nFrameNum, 0u) << "the pipe's first mask";
    ASSERT_NE(got.pMaskNode, nullptr);
    EXPECT_EQ(queued(pfr()->pOutputQueue), 1u);
    KZ_POOL_ReleaseBlock(got.nMaskBlk);
    EXPECT_EQ(freeBlocks(), blocks - 2) << "the first mask and 11's";
    got = fetch(11, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got.nFrameNum, 11u);
    EXPECT_TRUE(maskOf(got, 11));
    KZ_POOL_ReleaseBlock(got.nMaskBlk);
    EXPECT_EQ(freeBlocks(), blocks - 1);
    down(0);
    EXPECT_EQ(freeBlocks(), blocks);
}

// An empty pool: the input goes back without a mask and the fetch answers
// with the last mask.
TEST_F(Pfr, EmptyPoolAnswersTheLastMask) {
    startWithMask();
    std::vector<KZ_BLK> taken;
    for (KZ_BLK b; (b = KZ_POOL_GetBlock(pool, pfr()->nMaskBlkSize[0], nullptr)) != KZ_INVALID_BLOCKID;)
        taken.push_back(b);
    NpuFrameInput in = pfrInput(3);
    ASSERT_EQ(isp_fw_npu_pfr_add_input(&in), 0);
    EXPECT_TRUE(framesBack());
    EXPECT_TRUE(waitFor([&] { return log.contains("get pfr mask buffer failed"); }));
    EXPECT_EQ(runsOf(2), 0u);
    int32_t r = -9;
    NpuPfrMaskRequest got = fetch(3, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got.nFrameNum, 0u);
    ASSERT_GE(got.nMaskBlk, 0);
    KZ_POOL_ReleaseBlock(got.nMaskBlk);
    for (KZ_BLK b : taken)
        KZ_POOL_ReleaseBlock(b);
    down(0);
    EXPECT_EQ(freeBlocks(), blocks);
}

// The deinit during a run stops the worker first, then gives back the
// waiting input's frame and every queued mask and takes the started pipe's
// model off the NPU.
TEST_F(Pfr, DeinitDrainsBothQueues) {
    startWithMask();
    feed(1);
    feed(2);
    kz_isp_npu_script_hold(2, 1);
    NpuFrameInput running = pfrInput(3), waiting = pfrInput(4);
    ASSERT_EQ(isp_fw_npu_pfr_add_input(&running), 0);
    ASSERT_TRUE(waitFor([] { return kz_isp_npu_runs_waiting(2) == 1; }));
    ASSERT_EQ(isp_fw_npu_pfr_add_input(&waiting), 0);
    NpuPfrCtx *c = pfr();
    const uint32_t models = KZ_NPU_HOST_ModelCount();
    auto deinit = std::async(std::launch::async, [&] { return isp_fw_npu_pfr_deinit(&ctx->pPfrCtx); });
    ASSERT_TRUE(waitFor([&] { return __atomic_load_n(&c->pTask->stop, __ATOMIC_ACQUIRE) == 1; }));
    kz_isp_npu_script_hold(2, 0);
    EXPECT_EQ(deinit.get(), 0);
    EXPECT_EQ(ctx->pPfrCtx, nullptr);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), models - 1);
    EXPECT_TRUE(framesBack());
    EXPECT_EQ(freeBlocks(), blocks) << "queued masks and the last mask back";
    EXPECT_EQ(isp_fw_npu_pfr_init(&ctx->pPfrCtx), 0) << "for the teardown";
}

// A stop while another thread (the HDR-NR task's place) fetches masks of
// the pipe, and a stop without the PFR mode set: every block back.
TEST_F(Pfr, StopsLeaveEveryMaskInThePool) {
    for (bool fetching : {true, false}) {
        SCOPED_TRACE(fetching ? "stop while fetching" : "stop without the PFR mode");
        startWithMask();
        std::atomic<bool> done{false};
        std::atomic<int> answers{0};
        std::thread fetcher;
        if (fetching) {
            fetcher = std::thread([&] {
                for (uint64_t s = 0; !done.load(); s = (s + 1) % 16) {
                    int32_t r = 0;
                    NpuPfrMaskRequest got = fetch(s, &r);
                    if (got.nMaskBlk >= 0) {
                        KZ_POOL_ReleaseBlock(got.nMaskBlk);
                        ++answers;
                    }
                }
            });
        }
        for (uint64_t s = 1; s <= 6; ++s) {
            NpuFrameInput in = pfrInput(s);
            ASSERT_EQ(isp_fw_npu_pfr_add_input(&in), 0);
        }
        if (fetching) {
            EXPECT_TRUE(waitFor([&] { return answers.load() > 0; }));
        } else {
            ASSERT_TRUE(waitFor([] { return runsOf(2) > 0; }));
            ASSERT_EQ(kz_cam_pdb_set_pipe_attr_pfr(0, 0), 0u);
        }
        down(0);
        done = true;
        if (fetcher.joinable())
            fetcher.join();
        EXPECT_EQ(freeBlocks(), blocks);
        EXPECT_TRUE(framesBack());
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
        kz_isp_npu_script_reset();
    }
}

// Decided: a pipe created without PFR values has no last mask record; its
// preparation takes no block and fails, its release reports the missing
// record and gives 0.
TEST_F(Pfr, PrepareWithoutPfrValues) {
    open();
    start();
    EXPECT_EQ(pfr()->pLastOut[0], nullptr);
    const uint32_t before = poolBlocks();
    EXPECT_EQ(isp_fw_pfr_mask_prepare_buf(&ctx->pPfrCtx, 0), -1);
    EXPECT_TRUE(log.contains("get pfr mask prepare buffer failed"));
    EXPECT_EQ(poolBlocks(), before);
    EXPECT_EQ(isp_fw_pfr_mask_release_prepare_buf(&ctx->pPfrCtx, 0), 0);
    EXPECT_TRUE(log.contains("pipe[0] pre_pfr_mask is NULL"));
    EXPECT_EQ(isp_fw_npu_pfr_add_input(nullptr), -1);
    EXPECT_EQ(isp_fw_npu_pfr_get_output_mask(nullptr), -1);
    EXPECT_EQ(isp_fw_npu_pfr_create(&ctx->pPfrCtx, 8, nullptr), -1);
}

} // namespace
} // namespace eispfr
