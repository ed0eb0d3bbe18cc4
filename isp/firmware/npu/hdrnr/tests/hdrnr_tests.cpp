// The HDR noise-reduction task on the simulated device with the NPU ISP
// manager running the board's raw noise-reduction model: the task's life, thread and queue, the waits and drops of
// a node, the exposure block, the routing of the outputs, the model table,
// the WNR area and the handshake. The device commands the task sends are
// recorded on their way to the device (the wrapped ISP_SYS_* calls).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string>

#include "../../../../tests/vin/vin_fixture.h"
#include "ai_kit_fixture.h"
#include "kz_ai_kit.h"
#include "kz_isp_alg_yuv_mods.h"
#include "kz_isp_iq.h"
#include "kz_isp_npu_mgr.h"

extern "C" {
int32_t __real_ISP_SYS_FRAME_RELEASE(uint32_t queue, uint32_t src, const void *node);
int32_t __real_ISP_SYS_BUF_RELEASE(uint32_t pipe, uint32_t src, const void *node);
void *__real_ISP_SYS_BUF_GET(uint32_t pipe, uint32_t src);
int32_t __real_ISP_SYS_NPU_FRAME_DISPATCH(uint32_t pipe, const void *node);
int32_t __real_ISP_SYS_ADD_ITP_TASK(const isp_itp_task_arg *task);
uint32_t __real_kz_cam_pdb_get_pipe_attr_inner(uint32_t pipe, isp_pipe_pdb_t **out);
uint32_t __real_top_itp_hsk_setup(uint32_t pipe, const void *rec);
int32_t __real_isp_fw_npu_eis_add_input(const NpuFrameInput *input);
}

namespace {

struct Cmd {
    std::string name;
    uint32_t a = 0, src = 0;
    const void *node = nullptr;
    isp_itp_task_arg task{};
    uint8_t expo[68] = {}; // the exposure block of a released frame
};
std::mutex g_mu;
std::vector<Cmd> g_cmds;
std::atomic<int> g_taskAttrFail{0};

void note(Cmd c) {
    std::lock_guard<std::mutex> g(g_mu);
    g_cmds.push_back(c);
}
std::vector<Cmd> cmds(const char *name) {
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<Cmd> out;
    for (const Cmd &c : g_cmds)
        if (c.name == name)
            out.push_back(c);
    return out;
}

bool onTaskThread() {
    char n[16] = {};
    pthread_getname_np(pthread_self(), n, sizeof n);
    return strcmp(n, "NN_HDRNR_Task") == 0;
}

} // namespace

extern "C" {
int32_t __wrap_ISP_SYS_FRAME_RELEASE(uint32_t queue, uint32_t src, const void *node) {
    Cmd c{"release", queue, src, node};
    if (node)
        memcpy(c.expo, static_cast<const uint8_t *>(node) + NPU_NODE_EXP_BL_OFF, sizeof c.expo);
    note(c);
    return __real_ISP_SYS_FRAME_RELEASE(queue, src, node);
}
int32_t __wrap_ISP_SYS_BUF_RELEASE(uint32_t pipe, uint32_t src, const void *node) {
    note(Cmd{"buf_release", pipe, src, node});
    return __real_ISP_SYS_BUF_RELEASE(pipe, src, node);
}
void *__wrap_ISP_SYS_BUF_GET(uint32_t pipe, uint32_t src) {
    void *n = __real_ISP_SYS_BUF_GET(pipe, src);
    note(Cmd{"buf_get", pipe, src, n});
    return n;
}
int32_t __wrap_ISP_SYS_NPU_FRAME_DISPATCH(uint32_t pipe, const void *node) {
    note(Cmd{"dispatch", pipe, 0, node});
    return __real_ISP_SYS_NPU_FRAME_DISPATCH(pipe, node);
}
int32_t __wrap_ISP_SYS_ADD_ITP_TASK(const isp_itp_task_arg *task) {
    Cmd c{"itp", task ? task->pipe : 0u, 0, nullptr};
    if (task)
        c.task = *task;
    note(c);
    return __real_ISP_SYS_ADD_ITP_TASK(task);
}
uint32_t __wrap_kz_cam_pdb_get_pipe_attr_inner(uint32_t pipe, isp_pipe_pdb_t **out) {
    if (onTaskThread() && g_taskAttrFail.load() > 0) {
        g_taskAttrFail.fetch_sub(1);
        return 0x80010180u;
    }
    return __real_kz_cam_pdb_get_pipe_attr_inner(pipe, out);
}
int32_t __wrap_isp_fw_npu_eis_add_input(const NpuFrameInput *input) {
    note(Cmd{"eis_input", input ? input->nPipe : 0u, 0, input ? input->pFrame : nullptr});
    return __real_isp_fw_npu_eis_add_input(input);
}
uint32_t __wrap_top_itp_hsk_setup(uint32_t pipe, const void *rec) {
    Cmd c{"hsk_setup", pipe, 0, rec};
    if (rec)
        c.a = static_cast<const isp_pipe_pdb_t *>(rec)->nReserved1[NPU_PIPE_ATTR_ITP_SYNC];
    c.src = pipe;
    note(c);
    return __real_top_itp_hsk_setup(pipe, rec);
}
}

namespace vintest {
namespace {

constexpr int32_t kTimeout = static_cast<int32_t>(0x80010127u);

// Threads of this process with the given kernel name.
int threadsNamed(const char *name) {
    int n = 0;
    for (const std::string &comm : kztest::threadNames())
        n += comm == name;
    return n;
}

class HdrNr : public Vin {
protected:
    void SetUp() override {
        Vin::SetUp();
        kz_isp_sim_itp_sync(1);
        std::lock_guard<std::mutex> g(g_mu);
        g_cmds.clear();
        g_taskAttrFail = 0;
    }
    void TearDown() override {
        EXPECT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        drainNpuOutputs();
        Vin::TearDown();
    }
    // A started pipe 0 on the NPU path with `frames` exposures.
    void start(uint32_t frames = 1, const kz_isp_npu_script_t *script = nullptr) {
        if (script)
            kz_isp_npu_script(0, script);
        ASSERT_EQ(up(4, 0, frames, 0), 0);
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        ctx = isp_fw_vin_ctx();
        task = static_cast<HdrNrTask *>(ctx->pHdrNrCtx);
        mgr = static_cast<IspNpuManager *>(ctx->pNpuModelTable);
        std::lock_guard<std::mutex> g(g_mu);
        g_cmds.clear();
    }
    IspFsmState taskState() {
        IspFsmState s{9, 9};
        _isp_fsm_state_get(task->fsm, &s);
        return s;
    }
    int blocks() {
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        return static_cast<int>(u.u32PoolBlocks);
    }

    VinGlobalCtx *ctx = nullptr;
    HdrNrTask *task = nullptr;
    IspNpuManager *mgr = nullptr;
};

// Init makes the task in state 3 with its thread at SCHED_RR 99 (the seam's
// read-back); a second creation is refused with 4149; deinit leaves no
// thread; a refused priority leaves no task and no thread.
TEST_F(HdrNr, TaskLifeThreadAndPriority) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    ctx = isp_fw_vin_ctx();
    task = static_cast<HdrNrTask *>(ctx->pHdrNrCtx);
    ASSERT_NE(task, nullptr);
    // The thread reports itself running once it has started.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taskState().state != NPU_HDRNR_ST_RUNNING && std::chrono::steady_clock::now() < until)
        sched_yield();
    EXPECT_EQ(taskState().busy, 0u);
    EXPECT_EQ(taskState().state, NPU_HDRNR_ST_RUNNING);
    EXPECT_STREQ(task->fsm->name, "npu_hdrnr_fsm");
    EXPECT_STREQ(task->queue->name, "NpuHdrNrTask");
    EXPECT_EQ(task->queue->capacity, 3u);
    EXPECT_EQ(threadsNamed("NN_HDRNR_Task"), 1);
    int policy = -1, prio = -1;
    ASSERT_EQ(kz_sched_get(task->thread, &policy, &prio), 0);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(prio, 99);
    EXPECT_EQ(npu_hdrnr_task_create(ctx), NPU_HDRNR_ERR_CREATED);
    EXPECT_EQ(npu_hdrnr_task_create(nullptr), -1);
    EXPECT_EQ(npu_hdrnr_task_destroy(nullptr), -1);
    EXPECT_EQ(npu_task_status_check(nullptr), static_cast<int32_t>(0x8001010Au));
    ASSERT_EQ(KZ_VIN_Deinit(), 0);
    EXPECT_EQ(threadsNamed("NN_HDRNR_Task"), 0);

    // The board refuses the priority: the init fails and nothing is left.
    setenv("KZ_SCHED_REFUSE", "1", 1);
    EXPECT_NE(KZ_VIN_Init(), 0);
    unsetenv("KZ_SCHED_REFUSE");
    EXPECT_EQ(isp_fw_vin_ctx(), nullptr);
    EXPECT_EQ(threadsNamed("NN_HDRNR_Task"), 0);
    EXPECT_TRUE(log.contains("set realtime schedule error"));
}

// A full queue (depth 3) hands the oldest node's frames back under the ids
// pipe x 4 + index; with the task busy, the three waits of add_task.
TEST_F(HdrNr, FullQueueDropsTheOldestAndTheWaits) {
    kz_isp_npu_script_t s{};
    s.hold = 1;
    start(2, &s);
    const HdrNrTaskNode first = npuNode(2);
    ASSERT_EQ(npu_hdrnr_add_task(task, &first, 0), 0) << "time-out 0 returns once queued";
    ASSERT_EQ(kz_isp_npu_wait_held(0, 5000), 0);
    EXPECT_EQ(npu_task_status_check(task), 0) << "busy while a node runs";
    EXPECT_EQ(taskState().state, NPU_HDRNR_ST_BUSY);
    HdrNrTaskNode q[4];
    for (HdrNrTaskNode &n : q) {
        n = npuNode(2);
        ASSERT_EQ(npu_hdrnr_add_task(task, &n, 0), 0);
    }
    std::vector<Cmd> rel = cmds("release");
    ASSERT_EQ(rel.size(), 2u) << "the oldest queued node's two frames";
    EXPECT_EQ(rel[0].node, q[0].pFrame[0]);
    EXPECT_EQ(rel[0].a, 0u);
    EXPECT_EQ(rel[1].node, q[0].pFrame[1]);
    EXPECT_EQ(rel[1].a, 1u);
    EXPECT_EQ(rel[0].src, 3u);
    EXPECT_EQ(task->queue->count, 3u);

    // A positive time-out ends at its deadline while no node finishes.
    HdrNrTaskNode more = npuNode(2);
    EXPECT_EQ(npu_hdrnr_add_task(task, &more, 30), kTimeout);
    // Without limit: the wait ends at the next finish.
    const kz_isp_npu_script_t none{};
    kz_isp_npu_script(0, &none);
    HdrNrTaskNode last = npuNode(2);
    auto waiting = std::async(std::launch::async, [&] { return npu_hdrnr_add_task(task, &last, -1); });
    kz_isp_npu_release();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    EXPECT_EQ(npu_task_status_check(task), 1);
    EXPECT_EQ(taskState().state, NPU_HDRNR_ST_RUNNING);
}

// Nodes that are not run give every present frame back: refused by add_task
// (pipe 8, a missing exposure, an exposure count of 0 or 4, the task not
// running, the ISP asleep) or dropped by the thread (a busy started pipe).
TEST_F(HdrNr, DroppedNodesGiveTheirFramesBack) {
    start(2);
    struct Case {
        const char *what;
        uint32_t pipe, frames, count;
        bool nullSecond, taskStopped, pipeBusy, asleep;
        int32_t code;
        const char *text;
    } cases[] = {
        {"pipe 8", 8, 2, 2, false, false, false, false, kRange, "param is invalid."},
        {"missing exposure", 0, 2, 2, true, false, false, false, kRange, "param is invalid."},
        {"count 0", 0, 1, 0, false, false, false, false, kRange, "param is invalid."},
        {"count 4", 0, 2, 4, false, false, false, false, kRange, "param is invalid."},
        {"task created, not running", 0, 2, 2, false, true, false, false, 0, ""},
        {"busy pipe", 0, 2, 2, false, false, true, false, 0, "pipe 0 state is invalid, process_busy:1, pipe_state:5."},
        {"asleep", 0, 2, 2, false, false, false, true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_cmds.clear();
        }
        log.clear();
        // Pipe 8's frames come from pipe 2's queues (8 x 4 + k masked).
        HdrNrTaskNode n = npuNode(c.frames, c.pipe == 8 ? 8 : 0);
        n.nPipe = c.pipe;
        n.nFrameNum = c.count;
        void *second = n.pFrame[1];
        if (c.nullSecond) {
            n.pFrame[1] = nullptr;
            ISP_SYS_FRAME_RELEASE(1, 3, second);
        }
        if (c.taskStopped)
            _isp_fsm_state_set(task->fsm, 0, NPU_HDRNR_ST_CREATED);
        if (c.pipeBusy)
            _isp_fsm_state_set(isp_fw_vin_pipe(0)->pFsm, 1, 5);
        if (c.asleep) {
            ASSERT_EQ(isp_fw_SuspendResumeCallBack(0), 0);
            ASSERT_EQ(isp_fw_sleep_state(), ISP_ASLEEP);
        }
        EXPECT_EQ(npu_hdrnr_add_task(task, &n, 0), c.code);
        ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        if (c.taskStopped)
            _isp_fsm_state_set(task->fsm, 0, NPU_HDRNR_ST_RUNNING);
        if (c.pipeBusy)
            _isp_fsm_state_set(isp_fw_vin_pipe(0)->pFsm, 0, 5);
        if (c.asleep) {
            EXPECT_EQ(isp_fw_SuspendResumeCallBack(1), 0);
            EXPECT_EQ(isp_fw_sleep_state(), ISP_AWAKE);
        }
        const uint32_t present = c.nullSecond ? 1 : c.frames;
        std::vector<Cmd> rel = cmds("release");
        ASSERT_EQ(rel.size(), present + (c.nullSecond ? 1u : 0u));
        for (uint32_t k = 0, i = c.nullSecond ? 1 : 0; k < c.frames; ++k) {
            if (c.nullSecond && k == 1)
                continue;
            EXPECT_EQ(rel[i].node, n.pFrame[k]);
            EXPECT_EQ(rel[i].a, (c.pipe * 4 + k) & 0xFFu);
            ++i;
        }
        EXPECT_TRUE(cmds("itp").empty()) << "nothing reached the back end";
        if (*c.text) {
            EXPECT_TRUE(log.contains(c.text));
        }
        EXPECT_EQ(kz_isp_sim_blocks_out(), heldRefs());
    }
}

// The exposure block of each frame from the 3A result area and the frame
// levels; raw bits of 6 are taken as 8, so the white level is only x 256.
TEST_F(HdrNr, ExposureBlockOfEachFrame) {
    start(3);
    IspAlgResultArea &r = isp_fw_vin_pipe(0)->tResult;
    r.tAe.nIntTime[0] = 30000;
    r.tAe.nIntTime[1] = 3000;
    r.tAe.nIntTime[2] = 300;
    r.tAe.nAgain[0] = 2048;
    r.tAe.nDgain[0] = 1536;
    r.tAe.nIspGain = 1024;
    r.tAe.nTotalGain[0] = 3072;
    r.tAe.nHcgLcgMode = 1;
    r.tAe.nHcgRatio = 4096;
    r.tAe.nLux = 512;
    r.tAwb.nRGain = 512;
    r.tAwb.nGrGain = 256;
    r.tAwb.nGbGain = 256;
    r.tAwb.nBGain = 384;
    r.white_level = 1023;
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t k = 0; k < 4; ++k)
            r.black_level[c][k] = 60 + 10 * c + k;
    auto *st = static_cast<IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[0]);
    struct Row {
        uint32_t bits, white;
    } rows[] = {{10, static_cast<uint32_t>(1023.0 / 4.0 * 256.0 + 0.5)}, {6, 1023u * 256u}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.bits);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_cmds.clear();
        }
        st->raw_bits = row.bits;
        log.clear();
        const HdrNrTaskNode n = npuNode(3);
        ASSERT_EQ(npu_hdrnr_add_task(task, &n, 0), 0);
        ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        std::vector<Cmd> rel = cmds("release");
        ASSERT_EQ(rel.size(), 3u);
        auto u32 = [](const Cmd &c, size_t off) {
            uint32_t v;
            memcpy(&v, c.expo + (off - NPU_NODE_EXP_BL_OFF), 4);
            return v;
        };
        auto f32 = [](const Cmd &c, size_t off) {
            float v;
            memcpy(&v, c.expo + (off - NPU_NODE_EXP_BL_OFF), 4);
            return v;
        };
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t c = 0; c < 4; ++c)
                EXPECT_EQ(u32(rel[k], NPU_NODE_EXP_BL_OFF + 4 * c), (60 + 10 * c + k) * 4) << k << " " << c;
            EXPECT_EQ(f32(rel[k], NPU_NODE_EXP_TIME_OFF), static_cast<float>(r.tAe.nIntTime[k]));
        }
        const Cmd &f0 = rel[0];
        EXPECT_EQ(u32(f0, NPU_NODE_EXP_WL_OFF), row.white);
        EXPECT_EQ(f0.expo[NPU_NODE_EXP_HCG_OFF - NPU_NODE_EXP_BL_OFF], 1);
        EXPECT_EQ(f32(f0, NPU_NODE_EXP_HCG_RATIO_OFF), 4.0f);
        EXPECT_EQ(f32(f0, NPU_NODE_EXP_AGAIN_OFF), 2.0f);
        EXPECT_EQ(f32(f0, NPU_NODE_EXP_DGAIN_OFF), 1.5f);
        EXPECT_EQ(f32(f0, NPU_NODE_EXP_ISPGAIN_OFF), 1.0f);
        EXPECT_EQ(f32(f0, NPU_NODE_EXP_TGAIN_OFF), 3.0f);
        EXPECT_EQ(f32(f0, NPU_NODE_EXP_LUX_OFF), 0.5f);
        const float wb[4] = {2.0f, 1.0f, 1.0f, 1.5f};
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(f32(f0, NPU_NODE_EXP_WB_OFF + 4 * c), wb[c]);
        EXPECT_EQ(f32(rel[1], NPU_NODE_EXP_WL_OFF), 0.0f) << "the white level is the first frame's";
        EXPECT_EQ(log.contains("isp npu raw bits error"), row.bits == 6);
        kz_isp_npu_call_t run{};
        ASSERT_EQ(kz_isp_npu_call_get("kz_isp_npu_run", kz_isp_npu_call_count("kz_isp_npu_run") - 1, &run), 0);
        EXPECT_EQ(run.arg[0], 3) << "three exposures";
        EXPECT_EQ(run.arg[4], row.bits == 6 ? 8 : 10) << "raw bits of the request";
        EXPECT_EQ(run.arg[9], 1) << "the WNR area as the exposure summary";
    }
}

// The models of the routing rows as kit packages over the pipe's frames:
// semantic (version 2) packages of a model type, with the current frame
// (10 bits) and the reference (16 bits) in and one 16-bit output, or two
// for the types that write a second (a half-size one for EIS-NR); and
// version-3 packages with the current frame in and one or two outputs (the
// second, for the back end, at half size).
kz_npu_models::Bytes semanticModel(uint32_t type, uint32_t outs) {
    using kz_npu_models::kBayer;
    const int32_t w = kW, h = static_cast<int32_t>(kz_npu_models::pipeHeight(kH));
    const std::vector<int32_t> full{1, h, w, 1}, half{1, h / 2, w / 2, 1};
    std::vector<kz_npu_models::Tensor> t = {{"img", true, full, kBayer, 10},
                                            {"previous_output", true, full, kBayer, 16}};
    if (outs == 1) {
        t.push_back({"out", false, full, kBayer, 16});
    } else {
        t.push_back({"user_9", false, full, kBayer, 16});
        t.push_back({"user_10", false, type == 11 ? half : full, kBayer, 16});
    }
    return kz_npu_models::semanticPackage("route", type, kz_npu_models::jointPackage(t));
}
kz_npu_models::Bytes versionThreeModel(uint32_t outs) {
    const int32_t w = kW, h = static_cast<int32_t>(kz_npu_models::pipeHeight(kH));
    const char *names[3] = {"current", "output", "output_itp"};
    akfix::JointModel j;
    j.tensors = {{names[0], true, {1, h, w, 1}, "", "", 0, akfix::kBayer, 10},
                 {names[1], false, {1, h, w, 1}, "", "", 0, akfix::kBayer, 16}};
    if (outs == 2)
        j.tensors.push_back({names[2], false, {1, h / 2, w / 2, 1}, "", "", 0, akfix::kBayer, 16});
    akfix::V2Package p;
    p.joint = akfix::jointPackage(j);
    for (uint32_t i = 0; i < 1 + outs; ++i)
        p.specs.push_back({names[i], {{KZ_AI_KIT_ENTRY_TYPE_BLOB, names[i]}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT});
    return akfix::v2(p);
}

// Each row of the routing by model version and type: the pipe's reference
// afterwards, the frames sent to the back end (dispatch and ITP task), what
// went back to the device, the stabilisation input; nothing left behind.
// Each row's model is the table the pipe switches to at the row's run.
TEST_F(HdrNr, RoutingOfTheOutputs) {
    struct Row {
        const char *what;
        uint32_t fail, version, type, outs;
        int32_t hsk;
        int ref;          // -1 the old reference, else the output kept
        int itp;          // -1 none, else the output sent to the back end
        bool itpHandshake; // the ITP task is the early wake-up's
        int eis;
    } rows[] = {
        {"v2 type 1", 0, 2, 1, 1, 0, 0, 0, false, 0},
        {"v2 type 1 handshake", 0, 2, 1, 1, 1, 0, 0, true, 0},
        {"v2 type 4", 0, 2, 4, 2, 0, 0, 1, false, 0},
        {"v2 type 4 handshake", 0, 2, 4, 2, 1, 0, 0, true, 0},
        {"v2 type 11", 0, 2, 11, 2, 0, 0, 0, false, 1},
        {"v2 type 22", 0, 2, 22, 2, 0, 1, 0, false, 0},
        // The kit runs no noise reduction of type 10: the failed run's
        // routing does not know the type either.
        {"v2 type 10 unknown", 0, 2, 10, 1, 0, -1, -1, false, 0},
        {"v2 type 1 failed", 1, 2, 1, 1, 0, -1, -1, false, 0},
        {"v2 type 4 failed", 1, 2, 4, 2, 0, -1, -1, false, 0},
        {"v3 one output", 0, 3, 1, 1, 0, 0, 0, false, 0},
        {"v3 two outputs", 0, 3, 1, 2, 0, 0, 1, false, 0},
        {"v3 two outputs handshake", 0, 3, 1, 2, 1, 0, 0, true, 0},
        {"v3 two outputs failed", 1, 3, 1, 2, 0, -1, -1, false, 0},
    };
    start(1);
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The row's model, named by the pipe's next table.
        const std::string path = "/opt/etc/npu/route_" + std::to_string(index++) + ".bin";
        ASSERT_EQ(kz_npu_models::write(path, row.version == 3 ? versionThreeModel(row.outs)
                                                              : semanticModel(row.type, row.outs)),
                  0);
        KZ_ISP_IQ_NPU_PARAM_T iq;
        kzvinnpu::nrRecord(iq, "route", path, 1);
        ASSERT_EQ(isp_fw_npu_hdrnr_model_table_param_set(&ctx->pHdrNrCtx, 0, &iq), 0);
        kz_isp_npu_script_t s{};
        s.fail = row.fail;
        s.hsk = row.hsk;
        kz_isp_npu_script(0, &s);
        drainNpuOutputs();
        const int before = blocks();
        void *oldRef = task->pre_buf[0];
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_cmds.clear();
        }
        log.clear();
        const HdrNrTaskNode n = npuNode(1);
        ASSERT_EQ(npu_hdrnr_add_task(task, &n, 0), 0);
        ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        std::vector<Cmd> got = cmds("buf_get");
        ASSERT_EQ(got.size(), row.outs);
        const void *out[2] = {got[0].node, row.outs > 1 ? got[1].node : nullptr};
        EXPECT_EQ(task->pre_buf[0], row.ref < 0 ? oldRef : out[row.ref]);
        std::vector<Cmd> itp = cmds("itp"), disp = cmds("dispatch");
        if (row.itp < 0) {
            EXPECT_TRUE(itp.empty());
            EXPECT_TRUE(disp.empty());
        } else {
            ASSERT_EQ(itp.size(), 1u);
            ASSERT_EQ(disp.size(), 1u);
            EXPECT_EQ(disp[0].node, out[row.itp]);
            int32_t blk;
            memcpy(&blk, static_cast<const uint8_t *>(out[row.itp]) + ISP_NODE_BLK_OFF, 4);
            EXPECT_EQ(itp[0].task.blk, static_cast<uint32_t>(blk));
            EXPECT_EQ(itp[0].task.data_src, 0u);
            EXPECT_EQ(itp[0].task.width, kW);
            EXPECT_EQ(itp[0].task.handshake, row.itpHandshake ? 1u : 0u);
        }
        // Every output that is not the reference went back, and so did the
        // old reference when it was replaced.
        std::vector<Cmd> back = cmds("buf_release");
        EXPECT_EQ(back.size(), row.outs);
        EXPECT_EQ(static_cast<int>(cmds("eis_input").size()), row.eis);
        EXPECT_EQ(log.contains("invalid model type"), row.type == 10);
        // The stabilisation task gives its input back on its own thread.
        EXPECT_TRUE(kztest::waitUntil([&] { drainNpuOutputs(); return blocks() == before; }, 5000))
            << "pool references as before: " << blocks() << " of " << before;
        EXPECT_EQ(kz_isp_sim_blocks_out(), heldRefs());
    }
}

// The frame the back end gets is the noise-reduction model's output on the
// NPU stand-in: the long exposure's picture at the output's 16 bits (each
// 10-bit sample of the device's raw layout, 12 to a 16-byte unit with the
// first in the lowest bits, shifted up by 6), whatever the reference; the
// second run's reference is the first run's output.
TEST_F(HdrNr, TheBackEndGetsTheLongExposuresPicture) {
    start(1);
    const size_t units = (kW + 11) / 12 * size_t(kH), bytes = units * 16;
    auto setSample = [](uint8_t *u, uint32_t i, uint32_t v) {
        for (uint32_t b = 0; b < 10; ++b) {
            const uint32_t bit = i * 10 + b;
            u[bit / 8] = uint8_t((u[bit / 8] & ~(1u << (bit % 8))) | (((v >> b) & 1u) << (bit % 8)));
        }
    };
    auto pixels = [](const void *frame) {
        int32_t blk;
        memcpy(&blk, static_cast<const uint8_t *>(frame) + ISP_NODE_BLK_OFF, 4);
        return static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    };
    for (uint32_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_cmds.clear();
        }
        HdrNrTaskNode n = npuNode(1);
        uint8_t *lng = pixels(n.pFrame[0]);
        memset(lng, 0, bytes);
        std::vector<uint16_t> want(size_t(kW) * kH, 0);
        for (size_t u = 0; u < units; ++u)
            for (uint32_t i = 0; i < 12; ++i) {
                const uint32_t v = uint32_t((u * 37 + i * 101 + run * 511) % 1024);
                setSample(lng + 16 * u, i, v);
                const size_t x = (u % ((kW + 11) / 12)) * 12 + i, y = u / ((kW + 11) / 12);
                if (x < kW)
                    want[y * kW + x] = uint16_t(v << 6);
            }
        ASSERT_EQ(npu_hdrnr_add_task(task, &n, 0), 0);
        ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
        std::vector<Cmd> disp = cmds("dispatch");
        ASSERT_EQ(disp.size(), 1u);
        const uint8_t *got = pixels(disp[0].node);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(memcmp(got, want.data(), want.size() * 2), 0) << "the back end's frame is the long exposure's";
        ASSERT_EQ(task->pre_buf[0], disp[0].node) << "the output is the next reference";
        drainNpuOutputs();
    }
}

// The model table from an IQ NPU record (entries without a weight table
// skipped, member types by HDR mode, dummy entries for a switched-off NR),
// read back through the task; a manual member is selected at creation.
TEST_F(HdrNr, ModelTableAndManualMember) {
    ASSERT_EQ(configure(0, 2, 0), 0);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    KZ_ISP_IQ_NPU_PARAM_T &iq = kz_isp_iq_pipe_state(0)->tNpu;
    iq = KZ_ISP_IQ_NPU_PARAM_T{};
    iq.bNrEnable = 0;
    iq.bAutoMode = 0;
    iq.bRefMode = 1;
    iq.nAutoModelNum = 3;
    const char *names[3] = {"a.wbt", "", "c.wbt"};
    for (int i = 0; i < 3; ++i) {
        KZ_ISP_IQ_NPU_MODEL_T &m = iq.tAutoParam.tAutoModelTable[i];
        snprintf(m.szWbtModelName, sizeof m.szWbtModelName, "%s", names[i]);
        snprintf(m.szModelName, sizeof m.szModelName, "/opt/etc/npu/model%d.bin", i);
        m.nIsoThresholdMin = 100 * i;
        m.nIsoThresholdMax = 100 * i + 99;
        m.nModelByte = 1;
        m.nRefGrpNum = 2;
        m.nSpatialMR[1] = 7;
        m.nBiasIn = -5;
    }
    iq.nDummyModelNum = 2;
    snprintf(iq.tDummyParam.tDummyModelTable[1].szWbtModelName, 256, "d.wbt");
    snprintf(iq.tDummyParam.tDummyModelTable[1].szModelName, 256, "/opt/etc/npu/dummy.bin");
    snprintf(iq.tManualParam.szModelName, 256, "c.wbt");
    // The members' files: the board's noise-reduction model of the pipe.
    const kz_npu_models::Bytes model = kz_npu_models::rawNrModel("nr", kW, kz_npu_models::pipeHeight(kH), 10);
    for (const char *f : {"/opt/etc/npu/model0.bin", "/opt/etc/npu/model2.bin", "/opt/etc/npu/dummy.bin"})
        ASSERT_EQ(kz_npu_models::write(f, model), 0) << f;
    iq.tManualParam.n2DLevelSelected = 3;
    iq.tManualParam.nSpatialMR = 9;
    iq.tManualParam.nBiasOut = 12;
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    kz_isp_npu_call_t c{};
    ASSERT_EQ(kz_isp_npu_call_get("kz_isp_npu_create", 0, &c), 0);
    EXPECT_EQ(c.arg[0], kW);
    EXPECT_EQ(c.arg[3], 2) << "HDR mode";
    EXPECT_EQ(c.arg[6], 2) << "manual strategy";
    EXPECT_EQ(c.arg[7], 1) << "dummy enable: the NR is off";
    EXPECT_EQ(c.arg[8], 2) << "automatic entries copied";
    EXPECT_EQ(c.arg[9], 1) << "dummy entries copied";
    ASSERT_EQ(kz_isp_npu_call_get("isp_npu_cur_member_set", 0, &c), 0);
    EXPECT_STREQ(c.text, "c.wbt") << "the member of that weight table";
    EXPECT_EQ(c.arg[0], 3);
    EXPECT_EQ(c.arg[2], 9);
    EXPECT_EQ(c.arg[7], 12);
    EXPECT_EQ(isp_fw_npu_hdrnr_created(isp_fw_vin_ctx()->pHdrNrCtx, 0), 1);

    IspNpuTableParam t{};
    t.hdr_mode = 2;
    ASSERT_EQ(__isp_fw_npu_hdrnr_model_tbl_cfg(0, &iq, &t), 0);
    EXPECT_EQ(t.auto_num, 2u);
    EXPECT_STREQ(t.auto_entry[1].name, "c.wbt");
    EXPECT_STREQ(t.auto_entry[1].path, "/opt/etc/npu/model2.bin");
    EXPECT_EQ(t.auto_entry[1].member_type, 2u);
    EXPECT_EQ(t.auto_entry[1].iso_min, 200u);
    EXPECT_EQ(t.dummy_num, 1u);
    EXPECT_EQ(t.dummy_entry[0].member_type, 3u);
    EXPECT_EQ(t.dummy, 1);
    EXPECT_EQ(t.ref_mode, 1);
    for (uint32_t linear : {1u, 0u}) { // 0: a linear sensor's pipe
        t.hdr_mode = linear;
        ASSERT_EQ(__isp_fw_npu_hdrnr_model_tbl_cfg(0, &iq, &t), 0);
        EXPECT_EQ(t.auto_entry[0].member_type, 1u) << "SDR members in mode " << linear;
    }
    EXPECT_EQ(__isp_fw_npu_hdrnr_model_tbl_cfg(0, nullptr, &t), -1);

    KZ_ISP_IQ_NPU_PARAM_T back{};
    VinGlobalCtx *g = isp_fw_vin_ctx();
    ASSERT_EQ(isp_fw_npu_hdrnr_model_table_param_get(&g->pHdrNrCtx, 0, &back), 0);
    EXPECT_EQ(back.bAutoMode, 0);
    EXPECT_EQ(back.bNrEnable, 0);
    EXPECT_EQ(back.bRefMode, 1);
    EXPECT_EQ(back.nAutoModelNum, 2);
    EXPECT_EQ(back.nDummyModelNum, 1);
    EXPECT_STREQ(back.tAutoParam.tAutoModelTable[1].szModelName, "/opt/etc/npu/model2.bin");
    EXPECT_EQ(back.tAutoParam.tAutoModelTable[1].nSpatialMR[1], 7);
    EXPECT_EQ(back.tAutoParam.tAutoModelTable[0].nBiasIn, -5);
    // The manual selection wrote its levels and biases into its member.
    EXPECT_EQ(back.tAutoParam.tAutoModelTable[1].n2DLevelSelected, 3);
    EXPECT_EQ(back.tAutoParam.tAutoModelTable[1].nBiasIn, 0);
    EXPECT_EQ(back.tAutoParam.tAutoModelTable[1].nBiasOut, 12);
    EXPECT_STREQ(back.tDummyParam.tDummyModelTable[0].szWbtModelName, "d.wbt");
    EXPECT_STREQ(back.tManualParam.szModelName, "/opt/etc/npu/model2.bin");
    EXPECT_EQ(back.tManualParam.nSpatialMR, 9);
    EXPECT_EQ(isp_fw_npu_hdrnr_auto_mode_set(&g->pHdrNrCtx, 8, 1), -1);
    EXPECT_TRUE(log.contains("[CHECK_VALUE_RANGE_VALID] error: value:8 beyond the range:(0, 7)"));
}

// The WNR area: a store marks it changed and reads back; pipes out of range
// and pipes without a context are refused.
TEST_F(HdrNr, WnrAreaOfAPipe) {
    std::vector<uint8_t> rec(sizeof(KZ_ISP_IQ_WNR_PARAM_T));
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(isp_fw_wnr_param_set(0, rec.data(), rec.size()), kNull) << "no pipe context yet";
    ASSERT_EQ(configure(0), 0);
    ASSERT_EQ(isp_fw_wnr_param_set(0, rec.data(), rec.size()), 0);
    const NpuWnrParam *w = reinterpret_cast<const NpuWnrParam *>(isp_fw_vin_pipe(0)->aNpuWnr);
    EXPECT_EQ(w->changed, 1u);
    EXPECT_EQ(memcmp(&w->wnr, rec.data(), rec.size()), 0);
    std::vector<uint8_t> back(rec.size(), 0);
    ASSERT_EQ(isp_fw_wnr_param_get(0, back.data(), back.size()), 0);
    EXPECT_EQ(back, rec);
    EXPECT_EQ(isp_fw_wnr_param_set(8, rec.data(), rec.size()), -1);
    EXPECT_EQ(isp_fw_wnr_param_get(0, nullptr, 4), -1);
}

// With the IFE-NPU handshake the pipe's ITP sync address and beat count go
// into the pipe attributes and the handshake reaches the device at start.
TEST_F(HdrNr, HandshakeSetUpAtCreation) {
    kz_isp_npu_script_t s{};
    s.hsk = 1;
    start(1, &s);
    // The creation ran inside start; its record was cleared after it, so
    // start again.
    ASSERT_EQ(KZ_VIN_Stop(0), 0);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_cmds.clear();
    }
    InstractPipeParam *ip = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &ip), 0u);
    ip->itp_sync_phy_addr = 0x61234560u;
    ip->header_beat = 5;
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    std::vector<Cmd> hs = cmds("hsk_setup");
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].a, 0x61234560u);
    isp_pipe_pdb_t *attr = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &attr), 0u);
    EXPECT_EQ(attr->nReserved1[NPU_PIPE_ATTR_BEAT], 5u);
}

// Mended: a failed pipe-attribute read on the task thread drops that node
// with its frames and the task goes on with the next one.
TEST_F(HdrNr, AttributeFailureOnTheThreadDropsOnlyThatNode) {
    start(1);
    g_taskAttrFail = 1;
    const HdrNrTaskNode a = npuNode(1);
    ASSERT_EQ(npu_hdrnr_add_task(task, &a, 0), 0);
    ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    EXPECT_TRUE(log.contains("Get pipe attr failed."));
    std::vector<Cmd> rel = cmds("release");
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].node, a.pFrame[0]);
    EXPECT_EQ(taskState().state, NPU_HDRNR_ST_RUNNING);
    EXPECT_EQ(kz_isp_npu_call_count("kz_isp_npu_run"), 0u);
    const HdrNrTaskNode b = npuNode(1);
    ASSERT_EQ(npu_hdrnr_add_task(task, &b, 0), 0);
    ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    EXPECT_EQ(kz_isp_npu_call_count("kz_isp_npu_run"), 1u) << "the next node runs";
    EXPECT_EQ(cmds("itp").size(), 1u);
}

// Mended: a pipe's destruction waits for that pipe's node in progress
// before its models go.
TEST_F(HdrNr, DestructionWaitsForTheRunningNode) {
    kz_isp_npu_script_t s{};
    s.hold = 1;
    start(1, &s);
    const HdrNrTaskNode a = npuNode(1);
    ASSERT_EQ(npu_hdrnr_add_task(task, &a, 0), 0);
    ASSERT_EQ(kz_isp_npu_wait_held(0, 5000), 0);
    auto destroyed = std::async(std::launch::async, [&] { return isp_fw_npu_hdrnr_destory(&ctx->pHdrNrCtx, 0); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the destruction waits while the node runs";
    EXPECT_EQ(kz_isp_npu_call_count("kz_isp_npu_destroy"), 0u);
    kz_isp_npu_release();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(destroyed.get(), 0);
    EXPECT_EQ(kz_isp_npu_call_count("kz_isp_npu_destroy"), 1u);
    EXPECT_EQ(isp_fw_npu_hdrnr_created(ctx->pHdrNrCtx, 0), 0);
}

// Mended: a pipe's destruction returns with every frame of that pipe back:
// the nodes still queued behind the running one are dropped before it ends
// (the camera's pools exit right after the stop), and a node offered while
// it waits is not taken.
TEST_F(HdrNr, DestructionGivesBackTheQueuedNodesFrames) {
    kz_isp_npu_script_t s{};
    s.hold = 1;
    start(1, &s);
    const HdrNrTaskNode a = npuNode(1), b = npuNode(1), c = npuNode(1);
    ASSERT_EQ(npu_hdrnr_add_task(task, &a, 0), 0);
    ASSERT_EQ(kz_isp_npu_wait_held(0, 5000), 0);
    ASSERT_EQ(npu_hdrnr_add_task(task, &b, 0), 0);
    auto destroyed = std::async(std::launch::async, [&] { return isp_fw_npu_hdrnr_destory(&ctx->pHdrNrCtx, 0); });
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            pthread_mutex_lock(&task->mutex);
            const bool closing = task->closing & 1u;
            pthread_mutex_unlock(&task->mutex);
            return closing;
        },
        10000));
    ASSERT_EQ(npu_hdrnr_add_task(task, &c, 0), 0);
    std::vector<Cmd> rel = cmds("release");
    ASSERT_EQ(rel.size(), 1u) << "the node offered during the destruction goes back at once";
    EXPECT_EQ(rel[0].node, c.pFrame[0]);
    kz_isp_npu_release();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(destroyed.get(), 0);
    rel = cmds("release");
    std::vector<const void *> back;
    for (const Cmd &r : rel)
        back.push_back(r.node);
    EXPECT_NE(std::find(back.begin(), back.end(), b.pFrame[0]), back.end()) << "the queued node's frame is back";
    EXPECT_EQ(kz_isp_npu_call_count("kz_isp_npu_run"), 1u) << "only the node that was running ran";
    EXPECT_EQ(task->queued[0], 0u);
}

// Mended: a pipe's stop takes its NPU stages down before the module list
// frees the DRC objects, which the HDR-NR run of a node still in progress
// reads (its YDRC and IDRC updates).
TEST_F(HdrNr, StopEndsTheStageBeforeTheDrcObjectsGo) {
    kz_isp_npu_script_t s{};
    s.hold = 1;
    start(1, &s);
    ASSERT_NE(isp_mod_drc_testing_ydrc(0), nullptr);
    const HdrNrTaskNode a = npuNode(1);
    ASSERT_EQ(npu_hdrnr_add_task(task, &a, 0), 0);
    ASSERT_EQ(kz_isp_npu_wait_held(0, 5000), 0);
    // The stop's wait for the node logs at information level.
    kz_isp_set_log_level(6);
    const int32_t sysLevel = KZ_SYS_GetLogLevel();
    KZ_SYS_SetLogLevel(6);
    auto stopped = std::async(std::launch::async, [] { return KZ_VIN_Stop(0); });
    // The stop waits for the node: its teardown of the stage has begun.
    const bool waiting = log.waitFor("isp npu was not finish before destory!", 10000);
    KZ_SYS_SetLogLevel(sysLevel);
    ASSERT_TRUE(waiting);
    EXPECT_NE(isp_mod_drc_testing_ydrc(0), nullptr) << "freed under the node in progress";
    EXPECT_NE(isp_mod_drc_testing_idrc(0), nullptr);
    kz_isp_npu_release();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_EQ(isp_mod_drc_testing_ydrc(0), nullptr) << "the module deinit still frees them";
}

} // namespace
} // namespace vintest
