// A started NPU pipe on the simulated sensor and ISP (the back end in its
// synchronous mode) with the NPU ISP manager under its test control, the
// stabilisation and purple-fringe values naming the board's EIS and PFR
// model files of the pipe's size (written under the test's root), frames of
// the device's NPU buffers (source 5) as task inputs, and the waits of the
// stabilisation and purple-fringe cases (each with a deadline).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../../../../tests/vin/vin_fixture.h"
#include "kz_cam_pdb.h"
#include "kz_interpreter_host.h"
#include "kz_isp_fw_eis_pfr.h"
#include "kz_isp_ioctl.h"
#include "kz_npu_models.h"

namespace eispfr {

using namespace vintest;
using namespace std::chrono_literals;

inline bool waitFor(const std::function<bool()> &cond, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::yield();
    }
    return true;
}

using kztest::threadNames;
inline bool hasThreadPrefix(const std::string &prefix) {
    for (const std::string &n : threadNames())
        if (n.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

inline uint32_t queued(LlQueue *q) {
    pthread_mutex_lock(&q->mutex);
    const uint32_t n = q->count;
    pthread_mutex_unlock(&q->mutex);
    return n;
}

inline uint32_t poolBlocks() {
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    return u.u32PoolBlocks;
}

class NpuPipe : public Vin {
protected:
    void TearDown() override {
        kz_isp_npu_script_hold(1, 0);
        kz_isp_npu_script_hold(2, 0);
        Vin::TearDown();
        EXPECT_TRUE(waitFor([] { return !hasThreadPrefix("FW_"); })) << "a worker outlived the library";
        kz_isp_npu_script_reset();
    }
    // Pipe 0 on the NPU path, opened (state 4); start() starts it.
    void open() {
        ASSERT_EQ(up(4, 0, 1, 0), 0);
        ctx = isp_fw_vin_ctx();
        ASSERT_NE(ctx, nullptr);
        iq = kz_isp_iq_pipe_state(0);
        ASSERT_NE(iq, nullptr);
    }
    void start() {
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        baseBlocks = poolBlocks();
        // The noise reduction's reference buffer of a running pipe is out
        // until its stop: counted apart.
        baseOut = kz_isp_sim_blocks_out() - heldRefs();
    }
    // The pipe's EIS values (delay `delay`, crop ratios 26/255) naming the
    // board's EIS model file of the pipe.
    void setEis(uint8_t delay) {
        KZ_ISP_IQ_EIS_PARAM_T p{};
        p.bEisEnable = 1;
        p.nEisDelayNum = delay;
        p.nCropRatioH = 26;
        p.nCropRatioW = 26;
        const std::string model = modelFile(kz_npu_models::eisModelPath(kW, kH),
                                            kz_npu_models::eisModel("eis_model", kW, kH));
        snprintf(p.szWbtModelName, sizeof p.szWbtModelName, "%s", model.c_str());
        snprintf(p.szModelName, sizeof p.szModelName, "%s", "eis_model");
        ASSERT_EQ(KZ_ISP_IQ_SetEisParam(0, &p), 0u);
    }
    // The pipe's PFR values naming the board's PFR model file of the
    // device's size (the frames it takes from the capture).
    void setPfr() {
        iq->bPfrLoaded = 1;
        iq->nPfrEnable = 1;
        const std::string model = modelFile(kz_npu_models::pfrModelPath(kW, kH),
                                            kz_npu_models::pfrModel("pfr_model", kW, kH));
        snprintf(iq->szPfrWbtModel, sizeof iq->szPfrWbtModel, "%s", model.c_str());
        snprintf(iq->szPfrModel, sizeof iq->szPfrModel, "%s", "pfr_model");
        isp_fw_vin_pipe(0)->nPfrEnable = 1;
    }
    NpuEisCtx *eis() const { return static_cast<NpuEisCtx *>(ctx->pEisCtx); }
    NpuPfrCtx *pfr() const { return static_cast<NpuPfrCtx *>(ctx->pPfrCtx); }

    // A frame of the device's NPU buffers with this sequence number.
    void *frame(uint64_t seq) {
        void *node = ISP_SYS_BUF_GET(0, 5);
        EXPECT_NE(node, nullptr);
        if (node) {
            memcpy(static_cast<uint8_t *>(node) + ISP_NODE_SEQ_OFF, &seq, 8);
            static_cast<uint8_t *>(node)[ISP_NODE_EXPO_OFF] = 0;
        }
        return node;
    }
    // An input of the frame: half the device's size (the raw scaler's copy
    // the stabilisation takes), or the device's size; 10 bits.
    NpuFrameInput input(uint64_t seq, uint16_t pipe = 0, bool half = true) {
        NpuFrameInput in{};
        in.nPipe = pipe;
        in.nWidth = half ? kW / 2 : kW;
        in.nHeight = half ? kH / 2 : kH;
        in.nSize = static_cast<uint32_t>(kz_comm_calc_buf_size(in.nWidth, in.nHeight, 10, 0));
        in.nSeqNum = seq;
        in.pFrame = frame(seq);
        return in;
    }
    // Runs of the manager of `kind` so far.
    static std::vector<kz_npu_run_record_t> runs() {
        std::vector<kz_npu_run_record_t> r(kz_isp_npu_runs(nullptr, 0) + 8);
        r.resize(kz_isp_npu_runs(r.data(), static_cast<uint32_t>(r.size())));
        return r;
    }
    static size_t runsOf(uint32_t kind) {
        size_t n = 0;
        for (const kz_npu_run_record_t &r : runs())
            n += r.kind == kind;
        return n;
    }
    // Every frame handed to a task went back to the device.
    bool framesBack() const {
        return waitFor([&] { return kz_isp_sim_blocks_out() == baseOut + heldRefs(); });
    }
    // The last release of a frame the device received: {queue, source, block}.
    static bool lastRelease(isp_buf_arg *out) {
        return kz_isp_sim_record(ISP_CMD_FRAME_RELEASE, -1, out, sizeof *out) == static_cast<int>(sizeof *out);
    }

    // Writes a model file under the root; its device path.
    static std::string modelFile(const std::string &path, const kz_npu_models::Bytes &model) {
        EXPECT_FALSE(model.empty());
        EXPECT_EQ(kz_npu_models::write(path, model), 0) << path;
        return path;
    }

    VinGlobalCtx *ctx = nullptr;
    IqPipeState *iq = nullptr;
    uint32_t baseBlocks = 0;
    int baseOut = 0;
};

} // namespace eispfr
