// The NPU ISP manager over the kit double with model files written into a
// temporary root: init and deinit, pipe records, the run dispatch with the
// EIS and PFR runs, cancel, members, reads and features; and the HDR-NR run
// on frame nodes from a pool double: the ratio and DRC rules, the output
// buffers, the pool running dry, the task records of the three modes, the NR
// strengths and blend parameters, the exposure summary and the handshake.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kit_double.h"
#include "kz_cam_pdb.h"
#include "kz_clock_testing.h"
#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_npu_mgr.h"
#include "kz_test.h"
#include "model_mgr_inner.h"
#include "model_test_util.h"

// ---- doubles of video input's services --------------------------------

namespace {

// State behind the C functions below, which the manager calls with no test context. The pool holds
// bare pointers to nodes owned by the fixture, and SetUp replaces the whole record, so no count or
// buffer carries over from one test to the next.
struct Services {
    std::deque<KZ_VIDEO_FRAME_T *> pool; // what ISP_SYS_BUF_GET hands out
    uint32_t bufGets = 0;
    isp_pipe_pdb_t attr{};
    uint32_t ydrc = 0, idrc = 0;
    float ydrcRatio = 0, idrcRatio = 0;
};
Services &svc()
{
    static Services s;
    return s;
}

} // namespace

extern "C" {
void *ISP_SYS_BUF_GET(uint32_t, uint32_t src)
{
    // Counted before the checks, so a request that gets nothing counts as well; the dry pool test
    // relies on this to count the attempts.
    ++svc().bufGets;
    if (src != ISP_NPU_BUF_SOURCE || svc().pool.empty())
        return nullptr;
    KZ_VIDEO_FRAME_T *f = svc().pool.front();
    // A buffer handed out does not come back by itself. A test that runs many frames has to push
    // nodes again, or the pool ends up empty.
    svc().pool.pop_front();
    return f;
}
// Hands out the address of the shared record, so what the manager writes into the pipe attributes
// can be read back through svc().attr.
uint32_t kz_cam_pdb_get_pipe_attr_inner(uint32_t, isp_pipe_pdb_t **out)
{
    *out = &svc().attr;
    return 0;
}
int32_t isp_mod_ydrc_update(uint32_t, YdrcHwParam *out, float ratio)
{
    // The call count and the last ratio are kept apart: the count shows whether a run recalculated
    // at all, the ratio with what value.
    ++svc().ydrc;
    svc().ydrcRatio = ratio;
    out->ydrc_mode = 1;
    return 0;
}
int32_t isp_mod_idrc_update(uint32_t, IdrcHwParam *out, float ratio)
{
    ++svc().idrc;
    svc().idrcRatio = ratio;
    out->param[0] = svc().idrc; // which calculation the buffer carries
    return 0;
}
}

namespace {

using namespace mgrt;

// A frame node of the device (the frame record and its metadata).
struct Node {
    // Storage is taken as 64-bit words, with the size rounded up, so that the frame record cast
    // onto it is aligned for 8-byte fields. The trailing parentheses zero it, so a field no test
    // has written reads as 0.
    std::unique_ptr<uint64_t[]> mem{new uint64_t[(ISP_NODE_SIZE + 7) / 8]()};
    KZ_VIDEO_FRAME_T *f() { return reinterpret_cast<KZ_VIDEO_FRAME_T *>(mem.get()); }
    uint8_t *b() { return reinterpret_cast<uint8_t *>(mem.get()); }
    // Copied bytewise because the offsets are plain byte positions in the node and need not suit
    // the alignment of T.
    template <typename T> void put(size_t off, T v) { std::memcpy(b() + off, &v, sizeof v); }
    template <typename T> T at(size_t off) const
    {
        T v;
        std::memcpy(&v, reinterpret_cast<const uint8_t *>(mem.get()) + off, sizeof v);
        return v;
    }
};

// Exposure values a test writes into a node. The default gains multiply to 4 x 1.5 x 1.25 = 7.5,
// which is also the default tgain, and give an ISO of 750 when the ratio is not applied.
struct Exposure {
    float time = 10000, again = 4, dgain = 1.5f, ispGain = 1.25f, tgain = 7.5f, lux = 3;
    uint8_t hcg = 1; // 0: high conversion gain
    float ratio = 4;
    uint32_t wl = 4095, bl = 256;
};

// Writes the header and exposure fields and leaves the rest of the node alone, the raw bits and
// DRC bytes among them. Black levels rise by 1 per channel (256 to 259) and white balance gains by
// 0.25 (1.0 to 1.75), so a swapped or repeated channel shows up in the comparisons.
void expose(Node &n, const Exposure &e, uint64_t seq = 77)
{
    n.put<uint32_t>(ISP_NODE_WIDTH_OFF, 1920);
    n.put<uint32_t>(ISP_NODE_HEIGHT_OFF, 1080);
    n.put<uint64_t>(ISP_NODE_TIME_OFF, 123456);
    n.put<uint64_t>(ISP_NODE_SEQ_OFF, seq);
    for (int k = 0; k < 4; ++k)
        n.put<uint32_t>(NPU_NODE_EXP_BL_OFF + 4 * k, e.bl + k);
    n.put<float>(NPU_NODE_EXP_TIME_OFF, e.time);
    n.put<uint32_t>(NPU_NODE_EXP_WL_OFF, e.wl);
    n.put<uint8_t>(NPU_NODE_EXP_HCG_OFF, e.hcg);
    n.put<float>(NPU_NODE_EXP_HCG_RATIO_OFF, e.ratio);
    n.put<float>(NPU_NODE_EXP_AGAIN_OFF, e.again);
    n.put<float>(NPU_NODE_EXP_DGAIN_OFF, e.dgain);
    n.put<float>(NPU_NODE_EXP_ISPGAIN_OFF, e.ispGain);
    n.put<float>(NPU_NODE_EXP_TGAIN_OFF, e.tgain);
    n.put<float>(NPU_NODE_EXP_LUX_OFF, e.lux);
    for (int k = 0; k < 4; ++k)
        n.put<float>(NPU_NODE_EXP_WB_OFF + 4 * k, 1.0f + 0.25f * k);
}

// A global because the handshake callback is a plain function pointer that carries no user
// argument; SetUp empties it.
std::vector<KZ_VIDEO_FRAME_T *> hskCalls;
void onHsk(uint32_t, KZ_VIDEO_FRAME_T *out) { hskCalls.push_back(out); }

class NpuMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        kitd::reset();
        svc() = Services{};
        hskCalls.clear();
        // The number of live file buffers before the test. TearDown compares with this value and
        // not with 0, so only what the test itself left behind counts.
        fileBufs = npu_model::fileBufsLive();
        for (Node &n : outs)
            svc().pool.push_back(n.f());
    }
    void TearDown() override
    {
        // Pipes still present are destroyed before the deinit, which clears the tables they hang
        // on. The null check covers tests that have already deinitialised the manager. After that,
        // no kit handle and no extra file buffer may be left.
        for (uint32_t p = 0; p < ISP_NPU_PIPE_MAX; ++p)
            if (mgr.model_mgr_cfg && mgr.model_mgr_cfg->pipe[p]) {
                EXPECT_EQ(kz_isp_npu_destroy(&mgr, p), 0);
            }
        kz_isp_npu_deinit(&mgr);
        EXPECT_EQ(kitd::liveHandles(), 0u);
        EXPECT_EQ(npu_model::fileBufsLive(), fileBufs);
    }
    // Writes a model file whose first line carries the key and registers the package description
    // under the same key in the kit double. Calling it again with the same key overwrites both.
    std::string model(const std::string &key, const kitd::PackageDesc &d)
    {
        root.write(modelPath(key), "PKG:" + key + "\nweights");
        kitd::state().packages[key] = d;
        return modelPath(key);
    }
    void init(IspNpuTaskType type = ISP_NPU_TASK_HDRNR)
    {
        mgr.task_type = type;
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on after
        // a failed init.
        ASSERT_EQ(kz_isp_npu_init(&mgr), 0) << kitd::dump();
    }
    // An HDR-NR pipe of HDR mode `hdr` with one auto member of `type`
    // (and NR strengths over two reference points) and a dummy member.
    void pipe(uint32_t hdr, uint32_t type, uint32_t strategy = ISP_NPU_STRATEGY_AUTO, uint32_t npuMode = 0,
              uint32_t fbc = 0, uint32_t hsk = 0, uint8_t cg = 0, uint32_t dummyType = 5)
    {
        // Every use of this helper initialises the manager again, as an HDR-NR one, so records a
        // test needs must be created after it or by it.
        init();
        auto p = param(hdr, strategy);
        // The values set here are distinct so that the read-back test can tell the fields of the
        // pipe apart.
        p->npu_mode = npuMode;
        p->bayer = 2;
        p->cfg_a = 9;
        IspNpuTableEntry &e = entry(*p, false, model("m", semantic(type, fbc, hsk)), "nr", cg, 0, 100000);
        e.ref_num = 2;
        e.ref_value[0] = 1024;
        e.ref_value[1] = 4096;
        // Rows are spatial MR, spatial BR, temporal MR and temporal BR; columns are the reference
        // points 1024 and 4096. Halfway between the points they give 20, 150, 100 and 60, which
        // the interpolation test expects.
        const uint8_t s[4][2] = {{10, 30}, {200, 100}, {150, 50}, {40, 80}};
        for (int k = 0; k < 2; ++k) {
            e.spatial_mr[k] = s[0][k];
            e.spatial_br[k] = s[1][k];
            e.temporal_mr[k] = s[2][k];
            e.temporal_br[k] = s[3][k];
        }
        e.level_2d = 2;
        e.level_3d = 3;
        // The input bias is taken off the SDR black levels and the first offset, the output bias
        // off the second: 1024 - 16 = 1008 and 512 - 8 = 504.
        e.bias_in = 16;
        e.bias_out = 8;
        entry(*p, true, model("d", semantic(dummyType, fbc, hsk)), "off", 0);
        ASSERT_EQ(kz_isp_npu_create(&mgr, 0, p.get()), 0) << kitd::dump();
    }
    // Null once the pipe has been destroyed. The pointer belongs to the manager and must be
    // fetched again after a create or destroy.
    IspNpuPipeState *state() { return static_cast<IspNpuPipeState *>(mgr.npu_mgr_cfg->pipe[0]); }
    IspNpuModelMember *member()
    {
        // Starts as null so that a lookup that finds nothing gives null, not an undefined pointer;
        // the return code is not looked at here.
        IspNpuModelMember *m = nullptr;
        isp_npu_model_mgr_cur_member_get(mgr.model_mgr_cfg, 0, &m);
        return m;
    }
    // One HDR-NR run of the frames (long, short, very short by HDR mode).
    int32_t run(uint8_t hdrMode = 1)
    {
        IspNpuRunInput in{};
        in.hdrnr.hdr_mode = hdrMode;
        in.hdrnr.long_frame = lng.f();
        // The short frame is given for two or more exposures, and also in NPU mode 1, where it
        // carries the IR image although the HDR mode is 1. With hdrMode below 2 this reads the
        // pipe state, so a pipe has to exist before the call.
        in.hdrnr.short_frame = hdrMode >= 2 || state()->npu_mode == 1 ? shrt.f() : nullptr;
        in.hdrnr.vshort_frame = hdrMode == 3 ? vshort.f() : nullptr;
        in.hdrnr.prev_output = prev.f();
        in.hdrnr.prev_version = prevVersion;
        in.hdrnr.summary = &wnr;
        in.hdrnr.hsk_callback = onHsk;
        in.hdrnr.word0 = 0x11;
        in.hdrnr.word1 = 0x22;
        in.hdrnr.raw_bits = 12;
        in.hdrnr.offset[0] = 1024;
        in.hdrnr.offset[1] = 512;
        const int32_t r = kz_isp_npu_run(&mgr, 0, &in);
        // Copied after the call because the run writes its results, such as the version and model
        // type, into the input record, which is local to this helper.
        last = in.hdrnr;
        return r;
    }
    // Reads the task through the kit context's current pointer, so it is meaningful only after a
    // run has built one.
    const IspNpuHdrnrTask &task() { return *static_cast<const IspNpuHdrnrTask *>(mgr.kit_ctx->cur_task); }

    kztest::TempRoot root;
    // Zeroed, so its table pointers start as null; TearDown tests them even when a test never
    // initialised the manager.
    IspNpuManager mgr{};
    uint32_t fileBufs = 0;
    Node outs[4], lng, shrt, vshort, prev;
    NpuWnrParam wnr{};
    // Handed to the run as the version used for the previous frame. A value other than the
    // member's version makes the task report a switch.
    uint32_t prevVersion = 0;
    IspNpuHdrnrRunInput last{};
};

// ---- manager -------------------------------------------------------------

TEST_F(NpuMgr, InitTwiceKeepsTheKitUsableAndDeinitTwiceIsHarmless)
{
    init();
    AiKitContext *first = mgr.kit_ctx;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->task_type, ISP_NPU_TASK_HDRNR);
    ASSERT_NE(first->adaptee, nullptr);
    EXPECT_EQ(mgr.model_mgr_cfg->kit_ctx, first);
    EXPECT_EQ(mgr.npu_mgr_cfg->task_type, ISP_NPU_TASK_HDRNR);
    // The second init replaces the context and tables; its adaptee stays
    // initialised, so a run after it reaches the kit.
    // A kit init that fails (an unknown task type) leaves the manager's
    // tables as they were.
    IspNpuModelMgrConfig *tables = mgr.model_mgr_cfg;
    // A value outside the known task types. The failed init must report the error and leave the
    // earlier tables in place, which the pointer comparison below checks.
    mgr.task_type = static_cast<IspNpuTaskType>(3);
    EXPECT_EQ(kz_isp_npu_init(&mgr), -1);
    EXPECT_TRUE(kitd::logged("kz_ai_kit_init error"));
    EXPECT_EQ(mgr.model_mgr_cfg, tables);
    mgr.task_type = ISP_NPU_TASK_HDRNR;
    ASSERT_EQ(kz_isp_npu_init(&mgr), 0);
    EXPECT_EQ(mgr.model_mgr_cfg->kit_ctx, mgr.kit_ctx);
    EXPECT_EQ(mgr.kit_ctx->adaptee->state, AI_KIT_ADAPTEE_INITED);
    // The helper runs the init once more, so the pipe and the inference below work on a manager
    // that has been initialised three times with success.
    pipe(1, 3);
    expose(lng, Exposure{});
    EXPECT_EQ(run(), 0) << kitd::dump();
    EXPECT_EQ(kitd::state().calls.inferences(), 1u);
    EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
    EXPECT_EQ(kz_isp_npu_deinit(&mgr), 0);
    EXPECT_EQ(mgr.kit_ctx, nullptr);
    EXPECT_EQ(mgr.model_mgr_cfg, nullptr);
    EXPECT_EQ(mgr.npu_mgr_cfg, nullptr);
    // With its pointers already null the deinit still returns 0. TearDown depends on that too,
    // since it calls the deinit after this test as well.
    EXPECT_EQ(kz_isp_npu_deinit(&mgr), 0);
}

TEST_F(NpuMgr, CreateOverAnExistingPipeReplacesItsRecords)
{
    pipe(1, 3);
    // One handle for the auto member and one for the dummy member.
    EXPECT_EQ(kitd::liveHandles(), 2u);
    IspNpuPipeState *before = state();
    auto p = param(1);
    entry(*p, false, model("a", semantic(3)), "a", 0);
    entry(*p, false, model("b", semantic(3)), "b", 1);
    entry(*p, true, model("c", semantic(5)), "c", 0);
    ASSERT_EQ(kz_isp_npu_create(&mgr, 0, p.get()), 0);
    // The new table has three members. A count of 3 and not 5 shows that the two former handles
    // went away with the old records.
    EXPECT_EQ(kitd::liveHandles(), 3u) << "the former table's handles released";
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->ready, 1u);
    (void)before;
    // After the create the current member is already one of the new table: the first one, of gain
    // flag 0.
    EXPECT_STREQ(member()->name, "a");
    EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
    EXPECT_EQ(mgr.npu_mgr_cfg->pipe[0], nullptr);
    EXPECT_EQ(mgr.model_mgr_cfg->pipe[0], nullptr);
    EXPECT_EQ(kitd::liveHandles(), 0u);
    EXPECT_EQ(npu_model::fileBufsLive(), fileBufs);
}

TEST_F(NpuMgr, RunDispatchRefusesAnUnknownTypeAndBadPipes)
{
    init();
    IspNpuRunInput in{};
    // The type is changed after a valid init, so the refusal comes from the run's own dispatch and
    // not from the init.
    mgr.task_type = static_cast<IspNpuTaskType>(3);
    EXPECT_EQ(kz_isp_npu_run(&mgr, 0, &in), -1);
    EXPECT_TRUE(kitd::logged("error task type!"));
    mgr.task_type = ISP_NPU_TASK_HDRNR;
    // Lambdas without captures convert to plain function pointers, which lets entry points of
    // different signatures share one loop. Pipe 8 is the first index past the valid range of 0 to
    // 7.
    struct Row {
        const char *what;
        int32_t (*call)(IspNpuManager *);
    } rows[] = {
        {"run", [](IspNpuManager *m) { IspNpuRunInput i{}; return kz_isp_npu_run(m, 8, &i); }},
        {"create", [](IspNpuManager *m) { IspNpuTableParam *p = nullptr; return kz_isp_npu_create(m, 8, &p); }},
        {"destroy", [](IspNpuManager *m) { return kz_isp_npu_destroy(m, 8); }},
        {"cancel", [](IspNpuManager *m) { return kz_isp_npu_cancel(m, 8); }},
        {"bypass", [](IspNpuManager *m) { return isp_npu_bypass_set(m, 8, 1); }},
        {"fbcdc", [](IspNpuManager *m) { return isp_npu_cur_fbcdc_en_get(m, 8); }},
    };
    for (const Row &r : rows) {
        // Cleared for each row, as the expected text is the same for all of them and a line from
        // the row before would hide a missing one.
        kitd::lines().clear();
        EXPECT_EQ(r.call(&mgr), -1) << r.what;
        EXPECT_TRUE(kitd::logged("[CHECK_VALUE_RANGE_VALID] error: value:8 beyond the range:(0, 7)")) << r.what;
    }
    // Cancelling a valid pipe that has no records succeeds, while a run on the same pipe is
    // refused.
    EXPECT_EQ(kz_isp_npu_cancel(&mgr, 0), 0);
    EXPECT_EQ(kz_isp_npu_run(&mgr, 0, &in), -1) << "a pipe without records";
    EXPECT_TRUE(kitd::logged("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:0] error: pointer is null!"));
    EXPECT_EQ(kitd::state().calls.inferences(), 0u);
}

TEST_F(NpuMgr, EisAndPfrRunsHandTheirTasksToTheKit)
{
    // Both types go through a whole life cycle inside one test, so each pass resets the double and
    // ends with its own destroy and deinit; TearDown comes only after the last pass.
    for (IspNpuTaskType type : {ISP_NPU_TASK_EIS, ISP_NPU_TASK_PFR}) {
        SCOPED_TRACE(type);
        kitd::reset();
        init(type);
        // These nodes end with the pass. The destroy and deinit at its end come before that, while
        // the frame addresses given to the manager are still valid.
        Node cur, other;
        int32_t rc;
        if (type == ISP_NPU_TASK_EIS) {
            IspNpuEisModelParam ep{};
            ep.width = 960;
            ep.height = 540;
            std::strcpy(ep.path, model("eis", semantic(10)).c_str());
            std::strcpy(ep.name, "eis");
            ASSERT_EQ(kz_isp_npu_create(&mgr, 0, &ep), 0) << kitd::dump();
            std::vector<uint8_t> grid(256);
            IspNpuRunInput in{};
            in.eis.cur_frame = cur.f();
            in.eis.cur_size = 1000;
            in.eis.prev_frame = other.f();
            in.eis.prev_size = 2000;
            // One channel other than the first is set, so a copy of just the leading value would
            // be noticed.
            in.eis.black_level[2] = 1024;
            in.eis.result = {grid.data(), 0x1000, 256};
            rc = kz_isp_npu_run(&mgr, 0, &in);
            const auto &t = *static_cast<const IspNpuEisTask *>(mgr.kit_ctx->cur_task);
            const auto *m = static_cast<const IspNpuSingleModel *>(mgr.model_mgr_cfg->pipe[0]);
            EXPECT_EQ(t.handle, m->handle);
            EXPECT_EQ(t.cur_frame, cur.f());
            EXPECT_EQ(t.prev_frame, other.f());
            EXPECT_EQ(t.black_level[2], 1024u);
            EXPECT_EQ(t.result->vir, grid.data());
            // The sizes travel beside the frames in the input; the run stores them in the frame
            // records themselves.
            EXPECT_EQ(cur.f()->u32FrameSize, 1000u);
            EXPECT_EQ(other.f()->u32FrameSize, 2000u);
            EXPECT_EQ(kitd::state().calls.eis, 1u) << kitd::dump();
            // Without a previous frame the task has none; the kit layer decides.
            in.eis.prev_frame = nullptr;
            kz_isp_npu_run(&mgr, 0, &in);
            EXPECT_EQ(static_cast<const IspNpuEisTask *>(mgr.kit_ctx->cur_task)->prev_frame, nullptr);
            // Still the size from the first run: without a previous frame in the input, its old
            // record is not written.
            EXPECT_EQ(other.f()->u32FrameSize, 2000u);
        } else {
            IspNpuPfrModelParam pp{};
            pp.in_width = 1920;
            pp.in_height = 1080;
            std::strcpy(pp.path, model("pfr", semantic(25)).c_str());
            std::strcpy(pp.name, "pfr");
            ASSERT_EQ(kz_isp_npu_create(&mgr, 0, &pp), 0) << kitd::dump();
            IspNpuRunInput in{};
            in.pfr.in_frame = cur.f();
            in.pfr.in_size = 3000;
            in.pfr.out_frame = other.f();
            in.pfr.out_size = 400;
            rc = kz_isp_npu_run(&mgr, 0, &in);
            const auto &t = *static_cast<const IspNpuPfrTask *>(mgr.kit_ctx->cur_task);
            EXPECT_EQ(t.handle, static_cast<const IspNpuSingleModel *>(mgr.model_mgr_cfg->pipe[0])->handle);
            EXPECT_EQ(t.in_frame, cur.f());
            EXPECT_EQ(t.out_frame, other.f());
            EXPECT_EQ(cur.f()->u32FrameSize, 3000u);
            EXPECT_EQ(other.f()->u32FrameSize, 400u);
            EXPECT_EQ(kitd::state().calls.depurple, 1u) << kitd::dump();
        }
        EXPECT_EQ(rc, 0) << kitd::dump();
        // Makes the double's kit calls fail. The run must log the failure under its own task type
        // and return something other than 0; the exact code is not pinned down here.
        kitd::state().rc = -7;
        IspNpuRunInput again{};
        if (type == ISP_NPU_TASK_EIS)
            again.eis.cur_frame = cur.f();
        else {
            again.pfr.in_frame = cur.f();
            again.pfr.out_frame = other.f();
        }
        EXPECT_NE(kz_isp_npu_run(&mgr, 0, &again), 0);
        EXPECT_TRUE(kitd::logged(type == ISP_NPU_TASK_EIS ? "[PIPE:0] ai_kit eis inference failed"
                                                          : "[PIPE:0] ai_kit pfr inference failed"));
        // Cleared before the destroy, so the clean-up is judged without the injected failure.
        kitd::state().rc = 0;
        EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
        EXPECT_EQ(kitd::liveHandles(), 0u);
        kz_isp_npu_deinit(&mgr);
    }
}

TEST_F(NpuMgr, MemberSetNeedsManualModeAndAMemberOfThatName)
{
    pipe(1, 3);
    // The values 1 and 2 end up as the spatial MR and BR strengths and 4 as the temporal BR, as
    // the blend results at the end show. In auto mode the call has to be refused before anything
    // is stored.
    EXPECT_EQ(isp_npu_cur_member_set(&mgr, 0, "nr", 5, 6, 1, 2, 3, 4, 7, 8), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] Please switch to manual mode first!"));
    EXPECT_EQ(member()->level_2d, 2) << "auto mode: no member touched";
    ASSERT_EQ(isp_npu_auto_mode_set(&mgr, 0, ISP_NPU_STRATEGY_MANUAL), 0);
    uint32_t mode = 0;
    ASSERT_EQ(isp_npu_auto_mode_get(&mgr, 0, &mode), 0);
    EXPECT_EQ(mode, ISP_NPU_STRATEGY_MANUAL);
    EXPECT_EQ(isp_npu_cur_member_set(&mgr, 0, "nope", 5, 6, 1, 2, 3, 4, 7, 8), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] model[nope] isn`t in the table!"));
    // Names the dummy member. Setting it by name also makes it the current one, so the read-back
    // below returns its name and path.
    ASSERT_EQ(isp_npu_cur_member_set(&mgr, 0, "off", 5, 6, 1, 2, 3, 4, 7, 8), 0);
    char wbt[ISP_NPU_NAME_LEN], path[ISP_NPU_NAME_LEN];
    uint8_t v[6];
    int16_t b[2];
    ASSERT_EQ(isp_npu_cur_member_get(&mgr, 0, wbt, path, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &b[0], &b[1]), 0);
    EXPECT_STREQ(wbt, "off");
    EXPECT_EQ(std::string(path), modelPath("d"));
    // The same order in which the set call took them, so a mix-up between the two argument lists
    // would show.
    const uint8_t want[6] = {5, 6, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(v, want, 6), 0);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 8);
    // Manual mode runs the stored strengths as they are.
    expose(lng, Exposure{});
    run();
    // The difference is negative: 1 - 2 = -1, divided by 255. The 8-bit strengths therefore must
    // not be subtracted as unsigned values.
    EXPECT_DOUBLE_EQ(task().blend2d[0], (1.0 - 2.0) / 255.0);
    EXPECT_DOUBLE_EQ(task().blend3d[1], 4.0);
}

TEST_F(NpuMgr, ReadsAndFeatureQueriesComeFromThePipeAndItsCurrentTable)
{
    pipe(2, 21, ISP_NPU_STRATEGY_AUTO, 0, 0, 0, 0, 21); // a type whose models compress (mode 3) and use the handshake
    // The record to be filled starts with HDR mode 0, so the 2 found below can only have come from
    // the pipe.
    auto out = param(0);
    ASSERT_EQ(isp_npu_table_param_get(&mgr, 0, out.get()), 0);
    EXPECT_EQ(out->width, 1920u);
    EXPECT_EQ(out->height, 1080u);
    EXPECT_EQ(out->raw_type, 12u);
    EXPECT_EQ(out->hdr_mode, 2u);
    EXPECT_EQ(out->bayer, 2u);
    EXPECT_EQ(out->cfg_a, 9u);
    EXPECT_EQ(out->auto_num, 2u) << "the members counted by the read-back";
    IspNpuConfig c{};
    ASSERT_EQ(isp_npu_config_get(&mgr, 0, &c), 0);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.hdr_mode, 2u);
    // The configuration carries addresses inside the pipe state, not copies. A caller sees later
    // changes through them and must not use them once the pipe is destroyed.
    EXPECT_EQ(c.ydrc, &state()->ydrc);
    EXPECT_EQ(c.last_task, &state()->last_task);
    EXPECT_EQ(isp_npu_cur_fbcdc_en_get(&mgr, 0), 3);
    EXPECT_EQ(isp_npu_cur_hsk_en_get(&mgr, 0), 1);
    // Pipe 1 is within the valid range but was never created, so this covers the missing records
    // and not the range check.
    EXPECT_EQ(isp_npu_config_get(&mgr, 1, &c), -1) << "no state for pipe 1";
    EXPECT_EQ(isp_npu_table_param_get(&mgr, 1, out.get()), -1);
    EXPECT_EQ(isp_npu_cur_fbcdc_en_get(&mgr, 1), -1) << "no current table";
    EXPECT_EQ(isp_npu_cur_table_get(), 0);
    // Neither 0 nor 1, so a read that leaves the variable untouched cannot pass for a stored flag.
    uint8_t v = 9;
    ASSERT_EQ(isp_npu_bypass_set(&mgr, 0, 1), 0);
    ASSERT_EQ(isp_npu_bypass_get(&mgr, 0, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(isp_npu_ref_mode_set(&mgr, 0, 1), 0);
    ASSERT_EQ(isp_npu_ref_mode_get(&mgr, 0, &v), 0);
    EXPECT_EQ(v, 1);
}

// ---- HDR-NR run ------------------------------------------------------------

TEST_F(NpuMgr, RatioRulesAndDrcOnlyOnAnIntegerChange)
{
    pipe(2, 7);
    // The ratio is e0 / e1 held between 1 and 32, and a time of 0 on either side gives 1. Only its
    // whole part is stored and compared: 320 / 100 = 3.2 stores 3 and recalculates, 390 / 100 =
    // 3.9 also gives 3 and does not. 4000 / 100 = 40 is cut to 32, and so is 33 after it, which
    // therefore changes nothing.
    struct Row {
        float e0, e1;
        double ratio;
        uint8_t whole;
        bool recalc;
    } rows[] = {
        {0, 100, 1.0, 1, true}, // the first run always recalculates (0 stored)
        {100, 0, 1.0, 1, false},  {50, 100, 1.0, 1, false}, {320, 100, 3.2, 3, true},
        {390, 100, 3.9, 3, false}, {4000, 100, 32.0, 32, true}, {3300, 100, 32.0, 32, false},
    };
    // Running total of expected calculations; the doubles count over the whole test, not per row.
    uint32_t calls = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.e0);
        Exposure l, s;
        l.time = r.e0;
        s.time = r.e1;
        expose(lng, l);
        expose(shrt, s);
        // The pool is cut down to this one node in each pass, so the output of the run is known to
        // be outs[0] when its bytes are checked.
        svc().pool.clear();
        svc().pool.push_back(outs[0].f());
        // A value the run never leaves there: it has to write 1 or 0 itself, also when nothing was
        // recalculated.
        outs[0].b()[NPU_NODE_DRC_VALID_OFF] = 7;
        run(2);
        calls += r.recalc;
        EXPECT_EQ(svc().ydrc, calls);
        EXPECT_EQ(svc().idrc, calls);
        // The double keeps the ratio of its last call, so the value says something about this row
        // only if a call was made in it.
        if (r.recalc) {
            EXPECT_FLOAT_EQ(svc().ydrcRatio, static_cast<float>(r.ratio));
        }
        EXPECT_EQ(state()->last_ratio, r.whole);
        // The flags describe the present frame: they drop back to 0 on the next run whose whole
        // ratio is unchanged.
        EXPECT_EQ(state()->ydrc_recalc, r.recalc ? 1 : 0);
        EXPECT_EQ(state()->drc_changed, r.recalc ? 1 : 0);
        EXPECT_EQ(task().drc.ydrc_recalc, r.recalc ? 1u : 0u);
        // The task gets the full ratio, such as 3.2, and not the whole part used for the
        // comparison. The tolerance allows for single precision exposure times.
        EXPECT_NEAR(task().hdr.exp_ratio[0], r.ratio, 1e-6);
        EXPECT_EQ(outs[0].b()[NPU_NODE_DRC_VALID_OFF], r.recalc ? 1 : 0) << "the DRC hand-over byte";
        if (r.recalc) {
            // The IDRC double puts its call count into the first word of its result, so this word
            // tells which calculation reached the output node.
            EXPECT_EQ(outs[0].at<uint32_t>(NPU_NODE_DRC_OFF), calls) << "the IDRC block of this ratio";
        }
    }
}

// A pipe of one exposure (HDR mode 1, or 0 as a linear sensor's pipe may
// carry it) runs the SDR configuration and recalculates only the IDRC.
class NpuMgrLinear : public NpuMgr, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NpuMgrLinear, SingleFrameModeRecalculatesOnlyIdrcAtUnitRatio)
{
    // The parameter is the HDR mode of the pipe; the run input keeps mode 1 in both cases.
    pipe(GetParam(), 3);
    expose(lng, Exposure{});
    ASSERT_EQ(run(), 0) << kitd::dump();
    EXPECT_EQ(task().sdr.marker, 1);
    EXPECT_EQ(task().hdr.marker, 0);
    EXPECT_EQ(task().member_type, ISP_NPU_ENTRY_SDR);
    EXPECT_FALSE(kitd::logged("invalid"));
    EXPECT_EQ(svc().ydrc, 0u);
    EXPECT_EQ(svc().idrc, 1u);
    EXPECT_FLOAT_EQ(svc().idrcRatio, 1.0f);
    EXPECT_EQ(state()->ydrc_recalc, 0);
    // The stored whole ratio starts at 0, so even the unit ratio counts as a change on the first
    // frame.
    EXPECT_EQ(state()->drc_changed, 1);
    // The second run uses the same exposure, so the ratio stays 1 and the earlier IDRC result has
    // to do.
    svc().pool.push_back(outs[1].f());
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(svc().idrc, 1u) << "same integer ratio";
    EXPECT_EQ(state()->drc_changed, 0);
}
INSTANTIATE_TEST_SUITE_P(Modes, NpuMgrLinear, ::testing::Values(1u, 0u));

TEST_F(NpuMgr, OutputBuffersByVersionAndModelType)
{
    pipe(1, 3);
    JointExtraInfo two{}, one{};
    two.output_blob_count = 2;
    two.has_haar_output = 1;
    one.output_blob_count = 1;
    // With version 2 the model type decides: 11 and 12 give a second output of half width and
    // height, 4 and 32 a second one of full size, 6 none. With version 3 the model's metadata
    // decides whatever the type is, and missing metadata logs an error yet still yields one
    // buffer.
    struct Row {
        uint32_t version, type;
        JointExtraInfo *meta;
        uint32_t count;
        bool half;
    } rows[] = {
        {2, 11, nullptr, 2, true}, {2, 12, nullptr, 2, true}, {2, 4, nullptr, 2, false}, {2, 32, nullptr, 2, false},
        {2, 6, nullptr, 1, false}, {3, 6, &two, 2, true},     {3, 4, &one, 1, false},    {3, 4, nullptr, 1, false},
    };
    expose(lng, Exposure{});
    // The helper that writes the exposure does not set the raw bits, so they are put in by hand;
    // the outputs must carry 16 instead of copying this 12.
    lng.b()[ISP_NODE_RAW_OFF] = 12;
    const uint32_t full = static_cast<uint32_t>(kz_comm_calc_buf_size(1920, 1080, 16, 0));
    const uint32_t halfSize = static_cast<uint32_t>(kz_comm_calc_buf_size(960, 540, 16, 0));
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + "/" + std::to_string(r.type));
        svc().pool.clear();
        // Two buffers are on offer in each row, so taking one too many shows in the pool size.
        // They are zeroed first, because the header of the row before would otherwise satisfy the
        // checks.
        for (int k = 0; k < 2; ++k) {
            std::memset(outs[k].b(), 0, ISP_NODE_SIZE);
            svc().pool.push_back(outs[k].f());
        }
        IspNpuHdrnrRunInput in{};
        in.version = r.version;
        in.model_type = r.type;
        in.v3_meta = r.meta;
        in.long_frame = lng.f();
        IspNpuHdrnrTask t{};
        // Called directly and not through a run, as a run would take version and model type from
        // the member instead of the row.
        ASSERT_EQ(__isp_npu_get_buffer(&mgr, 0, &in, &t), 0);
        EXPECT_EQ(t.two_output, r.count == 2 ? 1u : 0u);
        EXPECT_EQ(in.out_buf[0], outs[0].f());
        EXPECT_EQ(t.out_buf[0], outs[0].f());
        EXPECT_EQ(outs[0].f()->u32FrameSize, full);
        EXPECT_EQ(outs[0].b()[ISP_NODE_RAW_OFF], 16) << "16-bit raw out of a 12-bit frame";
        if (r.count == 2) {
            EXPECT_EQ(in.out_buf[1], outs[1].f());
            EXPECT_EQ(outs[1].f()->u32FrameSize, r.half ? halfSize : full);
            EXPECT_EQ(outs[1].b()[ISP_NODE_RAW_OFF], 16);
        } else {
            EXPECT_EQ(in.out_buf[1], nullptr);
            EXPECT_EQ(svc().pool.size(), 1u);
        }
        if (r.version == 3 && !r.meta) {
            EXPECT_TRUE(kitd::logged("none_meta info for v3, error"));
        }
        // The header taken from the long frame.
        EXPECT_EQ(outs[0].at<uint32_t>(ISP_NODE_WIDTH_OFF), 1920u);
        EXPECT_EQ(outs[0].at<uint64_t>(ISP_NODE_SEQ_OFF), 77u);
        EXPECT_EQ(outs[0].at<uint64_t>(ISP_NODE_TIME_OFF), 123456u);
        // The exposure fields are one contiguous range in the node and must arrive in the output
        // byte for byte.
        EXPECT_EQ(std::memcmp(outs[0].b() + NPU_NODE_EXP_BL_OFF, lng.b() + NPU_NODE_EXP_BL_OFF,
                              NPU_NODE_EXP_END - NPU_NODE_EXP_BL_OFF),
                  0);
    }
}

TEST_F(NpuMgr, APoolThatStaysDryFailsAfterSixAttemptsAndCountsTheShortage)
{
    pipe(1, 11);
    expose(lng, Exposure{});
    kz_clock_set_speed(1000.0); // the 1 ms sleeps on the platform clock
    svc().pool.clear();
    svc().pool.push_back(outs[0].f()); // the first of two buffers only
    svc().bufGets = 0;
    const uint64_t sleeps = kz_clock_sleeps();
    IspNpuHdrnrRunInput in{};
    in.version = 2;
    in.model_type = 11;
    in.long_frame = lng.f();
    IspNpuHdrnrTask t{};
    // Not a fatal assertion: leaving the test here would skip the line that sets the clock back to
    // normal speed.
    EXPECT_EQ(__isp_npu_get_buffer(&mgr, 0, &in, &t), -1);
    kz_clock_set_speed(1.0);
    // One request that got the first buffer, then six that found the pool empty.
    EXPECT_EQ(svc().bufGets, 1u + 6u);
    // The waits lie between the attempts, so six attempts have five of them and none follows the
    // last.
    EXPECT_EQ(kz_clock_sleeps() - sleeps, 5u);
    uint64_t shortage;
    // The counter is an 8-byte value inside a reserved array of the pipe attributes, so it is
    // copied out rather than read through a cast. It goes up once per failed request for a buffer
    // set, not once per attempt.
    std::memcpy(&shortage, &svc().attr.nReserved1[NPU_PIPE_ATTR_BUF_SHORTAGE], 8);
    EXPECT_EQ(shortage, 1u);
    EXPECT_EQ(in.out_buf[0], outs[0].f()) << "the buffer taken stays for the caller";
    EXPECT_TRUE(kitd::logged("pipe [0] get nr out frame buf failed"));
    // Through a run: the configuration fails before the kit.
    kz_clock_set_speed(1000.0);
    // The pool is now empty from the start, so the very first buffer is missing. The run gives up
    // before the inference and adds a second shortage.
    EXPECT_EQ(run(), -1);
    kz_clock_set_speed(1.0);
    EXPECT_TRUE(kitd::logged("[PIPE:0] npu blk cnt is not enough!"));
    EXPECT_TRUE(kitd::logged("[PIPE:0] isp npu sdr config failed"));
    std::memcpy(&shortage, &svc().attr.nReserved1[NPU_PIPE_ATTR_BUF_SHORTAGE], 8);
    EXPECT_EQ(shortage, 2u);
    EXPECT_EQ(kitd::state().calls.inferences(), 0u);
}

TEST_F(NpuMgr, SdrTaskFieldByFieldWithSummaryAndHandshake)
{
    pipe(1, 3, ISP_NPU_STRATEGY_AUTO, 0, 0, 1, 1); // an HCG member
    Exposure e;
    e.hcg = 0; // high conversion gain: the analogue gain over the ratio
    expose(lng, e);
    // Differs from the version of the member, so the task must report a switch; the second run
    // further down passes the right one and must not.
    prevVersion = 3;
    ASSERT_EQ(run(), 0) << kitd::dump();
    const IspNpuHdrnrTask &t = task();
    const IspNpuModelMember &m = *member();
    EXPECT_EQ(t.frame_stamp, 77u);
    EXPECT_EQ(t.hdr_mode, 1u);
    EXPECT_EQ(t.version, m.version);
    // The handle goes into the field of its own version and the other field stays null, which is
    // how the two kinds of model are kept apart in the task.
    EXPECT_EQ(t.version == 2 ? t.semantic_handle : t.v3_handle, m.version == 2 ? m.semantic_handle : m.v3_handle);
    EXPECT_EQ(t.version == 2 ? t.v3_handle : t.semantic_handle, nullptr);
    EXPECT_EQ(t.member_type, ISP_NPU_ENTRY_SDR);
    EXPECT_EQ(t.member_type2, 3u);
    EXPECT_EQ(t.sdr.marker, 1);
    EXPECT_EQ(t.sdr.cg_flag, 1);
    // 4 / 4 = 1, then 1 x 1.5 x 1.25 x 100 = 187.5, cut to 187 and not rounded.
    const uint32_t iso = static_cast<uint32_t>(double(1.0f) * 1.5f * 1.25f * 100.0); // again 4 / ratio 4
    EXPECT_EQ(t.sdr.iso, iso);
    EXPECT_EQ(t.sdr.raw_bits, 12u);
    EXPECT_EQ(t.sdr.white_level, 4095u);
    // The levels 256 to 259 become 240 to 243.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(t.sdr.black_level[k], 256u + k - 16u) << "less the input bias";
    EXPECT_EQ(t.sdr.unit, 1.0);
    EXPECT_EQ(t.sdr.current.frame, lng.f());
    EXPECT_EQ(t.sdr.prev_output.frame, prev.f());
    EXPECT_EQ(t.sdr.input_size, static_cast<uint32_t>(kz_comm_calc_buf_size(1920, 1080, 12, 0)));
    EXPECT_EQ(lng.f()->u32FrameSize, t.sdr.input_size);
    // The previous output was written by this stage as 16-bit raw, so its size is reckoned with 16
    // bits while the input frame uses 12.
    EXPECT_EQ(prev.f()->u32FrameSize, static_cast<uint32_t>(kz_comm_calc_buf_size(1920, 1080, 16, 0)));
    EXPECT_EQ(t.hdr.marker, 0) << "one group per mode";
    EXPECT_EQ(t.out_buf[0], outs[0].f());
    EXPECT_EQ(t.out_buf[1], nullptr);
    EXPECT_EQ(t.copied[0], 0x11u);
    EXPECT_EQ(t.copied[1], 0x22u);
    EXPECT_EQ(t.wnr, &wnr);
    EXPECT_EQ(t.model_type, 3);
    EXPECT_EQ(t.level_2d, 2);
    EXPECT_EQ(t.level_3d, 3);
    EXPECT_EQ(t.raw_bits, 12u);
    EXPECT_EQ(t.pre_offset, 1024 - 16);
    EXPECT_EQ(t.post_offset, 512 - 8);
    EXPECT_EQ(t.version_switched, 1u);
    EXPECT_EQ(last.version, m.version);
    EXPECT_EQ(last.model_type, 3u);
    EXPECT_EQ(state()->last_task.out_buf[0], outs[0].f());
    EXPECT_EQ(state()->last_task.frame_stamp, 77u);
    // The exposure summary at the head of the WNR record.
    EXPECT_EQ(wnr.again, 1u);
    EXPECT_EQ(wnr.iso, iso);
    EXPECT_EQ(wnr.hcg, 1);
    // The handshake is called once per run, with the output frame and not an input.
    ASSERT_EQ(hskCalls.size(), 1u);
    EXPECT_EQ(hskCalls[0], outs[0].f());
    // The same version next time: not switched.
    prevVersion = last.version;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(task().version_switched, 0u);
}

TEST_F(NpuMgr, HdrTaskOfThreeFramesFieldByField)
{
    pipe(3, 7);
    // The times give 4000 / 1000 = 4 for long to short and 1000 / 10 = 100 for short to very
    // short. Separate black levels show which frame each set in the task was taken from.
    Exposure l, s, v;
    l.time = 4000;
    s.time = 1000;
    v.time = 10; // short / very short 100: clamped to 32
    s.bl = 300;
    v.bl = 400;
    expose(lng, l);
    expose(shrt, s);
    expose(vshort, v);
    run(3);
    const IspNpuHdrnrTask &t = task();
    EXPECT_EQ(t.hdr.marker, 1);
    EXPECT_EQ(t.sdr.marker, 0);
    EXPECT_EQ(t.hdr.hdr_mode, 3);
    EXPECT_EQ(t.hdr.cg_flag, 0);
    // The conversion gain flag is 1 here, so the analogue gain is not divided: 4 x 1.5 x 1.25 x
    // 100 = 750.
    EXPECT_EQ(t.hdr.iso, static_cast<uint32_t>(double(4.0f) * 1.5f * 1.25f * 100.0));
    EXPECT_DOUBLE_EQ(t.hdr.exp_ratio[0], 4.0);
    EXPECT_DOUBLE_EQ(t.hdr.exp_ratio[1], 32.0);
    // The HDR group carries the levels as the frames have them, 256 + 1 here, while the SDR group
    // has the input bias of 16 taken off.
    EXPECT_EQ(t.hdr.long_bl[1], 257u);
    EXPECT_EQ(t.hdr.short_bl[1], 301u);
    EXPECT_EQ(t.hdr.vshort_bl[1], 401u);
    EXPECT_DOUBLE_EQ(t.hdr.in_wb[3], 1.75);
    EXPECT_DOUBLE_EQ(t.hdr.out_wb[3], 1.75);
    EXPECT_EQ(t.drc.long_frame.frame, lng.f());
    EXPECT_EQ(t.drc.short_frame.frame, shrt.f());
    EXPECT_EQ(t.drc.vshort_frame.frame, vshort.f());
    EXPECT_EQ(t.drc.prev_output.frame, prev.f());
    EXPECT_EQ(t.drc.ydrc, &state()->ydrc);
    const uint32_t in = static_cast<uint32_t>(kz_comm_calc_buf_size(1920, 1080, 12, 0));
    EXPECT_EQ(t.drc.vshort_size.size, in);
    EXPECT_EQ(vshort.f()->u32FrameSize, in);
    // Two frames: the very-short slot stays empty and the ratio follows e0/e1.
    expose(vshort, Exposure{});
    std::memset(vshort.b(), 0, ISP_NODE_SIZE);
    svc().pool.push_back(outs[1].f());
    // The pipe was created for three exposures; the mode in the run input decides that this frame
    // has two.
    run(2);
    EXPECT_EQ(task().drc.vshort_frame.frame, nullptr);
    EXPECT_DOUBLE_EQ(task().hdr.exp_ratio[1], 0.0);
}

TEST_F(NpuMgr, RgbIrTaskTakesTheLongFrameAsRgbAndTheShortAsIr)
{
    // NPU mode 1 selects the RGB-IR task. The run helper looks at the same mode to pass the short
    // frame along.
    pipe(1, 19, ISP_NPU_STRATEGY_AUTO, 1);
    expose(lng, Exposure{});
    expose(shrt, Exposure{});
    run(1);
    const IspNpuHdrnrTask &t = task();
    EXPECT_EQ(t.rgb_ir.rgb.frame, lng.f());
    EXPECT_EQ(t.rgb_ir.ir.frame, shrt.f());
    EXPECT_EQ(t.rgb_ir.prev_output.frame, prev.f());
    // Both markers at 0 show that neither the SDR nor the HDR group was filled beside the RGB-IR
    // one.
    EXPECT_EQ(t.sdr.marker, 0);
    EXPECT_EQ(t.hdr.marker, 0);
    EXPECT_EQ(shrt.f()->u32FrameSize, static_cast<uint32_t>(kz_comm_calc_buf_size(1920, 1080, 12, 0)));
    EXPECT_EQ(t.blend2d[2], 0.0) << "no blend computation";
}

TEST_F(NpuMgr, ReferenceInterpolationAndBlendParameters)
{
    const uint32_t r[2] = {1024, 4096};
    const uint8_t v[2] = {10, 30};
    // Mode 1 looks at the gain and mode 0 at the lux value; the other argument is set to mislead.
    // 2560 is halfway from 1024 to 4096, so 10 + 0.5 x 20 = 20. Outside the points the nearest end
    // value holds. Lux 4095 gives about 29.99, which must come out as 30 and not 29.
    struct Row {
        uint8_t mode;
        uint32_t gain, lux;
        uint8_t want;
    } rows[] = {
        {1, 2560, 0, 20}, {1, 512, 99999, 10}, {1, 8192, 0, 30}, {0, 0, 2560, 20}, {0, 4096, 4095, 30},
    };
    for (const Row &x : rows)
        EXPECT_EQ(kz_isp_npu_calc_ref_interp(x.mode, 2, x.gain, x.lux, r, v), x.want) << x.gain << "/" << x.lux;
    EXPECT_EQ(kz_isp_npu_calc_ref_interp(1, 0, 100, 0, r, v), 0) << "no points";
    // Points in falling order are not sorted: 2000 lies below the first point, 4096, so the first
    // value is returned without interpolation.
    const uint32_t down[2] = {4096, 1024};
    EXPECT_EQ(kz_isp_npu_calc_ref_interp(1, 2, 2000, 0, down, v), 10) << "below the first point";
    // Through a run in auto mode: the strengths of the member at the frame's
    // total gain (reference mode 1) and the blend parameters they give.
    pipe(1, 3);
    ASSERT_EQ(isp_npu_ref_mode_set(&mgr, 0, 1), 0);
    Exposure e;
    e.tgain = 2.5f; // x = 2560: halfway
    expose(lng, e);
    ASSERT_EQ(run(), 0);
    const IspNpuModelMember &m = *member();
    // Halfway value with 0.5 added before the cast, which rounds to the nearest whole number: 20,
    // 150, 100 and 60 for the four pairs below.
    auto mid = [](double a, double b) { return static_cast<uint8_t>(0.5 * a + 0.5 * b + 0.5); };
    EXPECT_EQ(m.cur_spatial_mr, mid(10, 30));
    EXPECT_EQ(m.cur_spatial_br, mid(200, 100));
    EXPECT_EQ(m.cur_temporal_mr, mid(150, 50));
    EXPECT_EQ(m.cur_temporal_br, mid(40, 80));
    // Spatial MR less BR over 255, with BR itself as the second parameter. The temporal pair
    // differs: its first parameter does not take BR off.
    EXPECT_DOUBLE_EQ(task().blend2d[0], (20.0 - 150.0) / 255.0);
    EXPECT_DOUBLE_EQ(task().blend2d[1], 150.0);
    EXPECT_DOUBLE_EQ(task().blend2d[2], 128.0);
    EXPECT_DOUBLE_EQ(task().blend3d[0], 100.0 / 255.0) << "temporal MR alone";
    EXPECT_DOUBLE_EQ(task().blend3d[1], 60.0);
    // Lux order (reference mode 0): x = lux x 1024.
    ASSERT_EQ(isp_npu_ref_mode_set(&mgr, 0, 0), 0);
    // 8 x 1024 = 8192 lies above the last point, so the strength stays at the end value 30. The
    // total gain is still 2.5 and would give 20, so the result shows which input was used.
    e.lux = 8.0f;
    expose(lng, e);
    svc().pool.push_back(outs[1].f());
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(member()->cur_spatial_mr, 30);
}

TEST_F(NpuMgr, RunFailuresStopBeforeTheKit)
{
    pipe(1, 3);
    expose(lng, Exposure{});
    kitd::state().rc = -5;
    // For HDR-NR the kit's error code reaches the caller unchanged.
    EXPECT_EQ(run(), -5);
    EXPECT_TRUE(kitd::logged("[PIPE:0] ai_kit inference failed ret:-5"));
    kitd::state().rc = 0;
    // Manual mode without a current member: the selection fails.
    ASSERT_EQ(isp_npu_auto_mode_set(&mgr, 0, ISP_NPU_STRATEGY_MANUAL), 0);
    // Takes the current member away by the inner setter after the switch to manual mode, as in
    // that mode the run has no choice of its own to fall back on.
    npu_model::curMemberSet(static_cast<IspNpuModelPipe *>(mgr.model_mgr_cfg->pipe[0]), nullptr);
    // The failed run above may have been counted by the double, so the check is that the count
    // does not move, not that it is 0.
    const uint32_t before = kitd::state().calls.inferences();
    svc().pool.push_back(outs[1].f());
    EXPECT_EQ(run(), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] npu model auto select failed!"));
    EXPECT_EQ(kitd::state().calls.inferences(), before);
}

} // namespace
