// The EIS and PFR adaptees: descriptors handed to the kit, a missing
// previous frame, a missing result or output, and calls after deinit.
#include "ai_isp_test_util.h"

using ait::AiIspTest;

namespace {

using EisPfr = AiIspTest;

// Keeps one task type's adaptee bound for a scope. Leaving the scope runs the deinit, which
// InferenceAfterDeinit relies on.
struct Ctx {
    explicit Ctx(IspNpuTaskType t)
    {
        ctx = {t, nullptr, nullptr};
        EXPECT_EQ(kz_ai_kit_init(&ctx), 0);
    }
    ~Ctx() { kz_ai_kit_deinit(&ctx); }
    AiKitContext ctx;
};

// Checks that a descriptor carries plane 0's addresses and the frame's total size, with id 0.
void expectDesc(const KZ_AI_KIT_Frame &d, const KZ_VIDEO_FRAME_T &f)
{
    EXPECT_EQ(d.id, 0u);
    EXPECT_EQ(d.pVir, reinterpret_cast<void *>(static_cast<uintptr_t>(f.u64VirAddr[0])));
    EXPECT_EQ(d.pPhy, f.u64PhyAddr[0]);
    EXPECT_EQ(d.nSize, f.u32FrameSize);
}

TEST_F(EisPfr, EisTask)
{
    Ctx c(ISP_NPU_TASK_EIS);
    ait::Frames f;
    // The addresses are made up and only compared. The physical one needs more than 32 bits, so a
    // truncated copy would fail the check.
    IspNpuEisResultBuf res{reinterpret_cast<void *>(0x9000), 0x123456789ull, 4032};
    void *h = reinterpret_cast<void *>(0x51);
    // Four different black levels, so a swapped or repeated element shows.
    IspNpuEisTask t{h, nullptr, {64, 65, 66, 67}, &f.prev, &f.cur, &res};
    ASSERT_EQ(kz_ai_kit_inference(&c.ctx, 2, &t), 0);
    ASSERT_EQ(kitd::state().eis.size(), 1u);
    // This reference is used only until the next inference, since another recorded call may move
    // the storage; later checks use back().
    const kitd::EisCall &e = kitd::state().eis[0];
    EXPECT_EQ(e.task.handle, h);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.task.nBlackLevel[i], 64u + i);
    ASSERT_EQ(e.cur.count, 1u);
    expectDesc(e.cur.f[0], f.cur);
    ASSERT_EQ(e.prev.count, 1u);
    expectDesc(e.prev.f[0], f.prev);
    ASSERT_EQ(e.out.count, 1u);
    EXPECT_EQ(e.out.f[0].pVir, res.vir);
    EXPECT_EQ(e.out.f[0].pPhy, res.phy);
    EXPECT_EQ(e.out.f[0].nSize, 4032u);
    EXPECT_TRUE(kitd::logged("EisTask: BlackLevel = 64-65-66-67"));

    // No previous frame: the current one twice, with a warning.
    t.prev_frame = nullptr;
    // The kit's code must come back unchanged, as a negative int32_t. It stays set for the calls
    // below, so their -1 can only come from the adaptee's own checks.
    kitd::state().rc = 0x80061185;
    EXPECT_EQ(kz_ai_kit_inference(&c.ctx, 2, &t), static_cast<int32_t>(0x80061185));
    expectDesc(kitd::state().eis.back().prev.f[0], f.cur);
    EXPECT_TRUE(kitd::logged("eis_task pre_input_frame is NULL", 4));
    EXPECT_TRUE(kitd::logged("KZ_AI_KIT_EIS_Inference failed retval:", 3));

    // No result block or no current frame: the kit is not called.
    t.result = nullptr;
    EXPECT_EQ(kz_ai_kit_inference(&c.ctx, 2, &t), -1);
    EXPECT_TRUE(kitd::logged("eis_task eis_result_info is NULL", 3));
    t.result = &res;
    t.cur_frame = nullptr;
    EXPECT_EQ(kz_ai_kit_inference(&c.ctx, 2, &t), -1);
    EXPECT_TRUE(kitd::logged("eis_task cur_input_frame is NULL", 3));
    // The two calls that reached the kit are the good one and the one that returned an error code.
    EXPECT_EQ(kitd::state().calls.eis, 2u);
}

TEST_F(EisPfr, PfrTask)
{
    Ctx c(ISP_NPU_TASK_PFR);
    ait::Frames f;
    void *h = reinterpret_cast<void *>(0x52);
    IspNpuPfrTask t{h, &f.cur, &f.out0};
    ASSERT_EQ(kz_ai_kit_inference(&c.ctx, 0, &t), 0);
    ASSERT_EQ(kitd::state().depurple.size(), 1u);
    const kitd::DepurpleCall &d = kitd::state().depurple[0];
    EXPECT_EQ(d.task.handle, h);
    ASSERT_EQ(d.rgb.count, 1u);
    expectDesc(d.rgb.f[0], f.cur);
    ASSERT_EQ(d.out.count, 1u);
    expectDesc(d.out.f[0], f.out0);
    // Output and input are removed one at a time, with the other restored, so each check is met
    // alone.
    t.out_frame = nullptr;
    EXPECT_EQ(kz_ai_kit_inference(&c.ctx, 0, &t), -1);
    t.out_frame = &f.out0;
    t.in_frame = nullptr;
    EXPECT_EQ(kz_ai_kit_inference(&c.ctx, 0, &t), -1);
    EXPECT_TRUE(kitd::logged("pfr_task cur_input_frame is NULL", 3));
    EXPECT_EQ(kitd::state().calls.depurple, 1u);
}

TEST_F(EisPfr, InferenceAfterDeinit)
{
    ait::Frames f;
    // An empty result block is enough, because the calls must stop at the missing context before
    // using it.
    IspNpuEisResultBuf res{nullptr, 0, 0};
    IspNpuEisTask e{nullptr, nullptr, {}, &f.prev, &f.cur, &res};
    IspNpuPfrTask p{nullptr, &f.cur, &f.out0};
    {
        // Both contexts are alive together, and the end of the block deinitialises PFR first, then
        // EIS.
        Ctx a(ISP_NPU_TASK_EIS);
        Ctx b(ISP_NPU_TASK_PFR);
    }
    // The adaptee functions are called directly, as no bound kit context is left to go through.
    EXPECT_EQ(ai_kit_adaptee_eis_inference(&e), -1);
    EXPECT_TRUE(kitd::logged("get eis context failed", 3));
    EXPECT_EQ(ai_kit_adaptee_pfr_inference(&p), -1);
    EXPECT_TRUE(kitd::logged("get pfr context failed", 3));
    EXPECT_TRUE(kitd::logged("ai_kit adaptee eis context deinit success: "));
    EXPECT_EQ(kitd::state().calls.inferences(), 0u);
    // EIS was already deinitialised at the end of the block, so this repeated call must also
    // report success.
    EXPECT_EQ(ai_kit_adaptee_eis_deinit(), 0);
}

} // namespace
