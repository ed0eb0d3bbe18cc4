/*
 * Prepares the state and inputs shared by the AI ISP tests. The fixture resets the fake kit and
 * every pipe's contexts before a test and checks for leaked handles after it. The builders return
 * filled structures whose fields mostly hold distinct values, so a mixed-up field shows in a
 * comparison. Bound ties a kit context's init and deinit to a scope.
 */
#include "ai_isp_test_util.h"

namespace ait {

void AiIspTest::SetUp()
{
    kitd::reset();
    for (uint32_t p = 0; p < ISP_NPU_PIPE_MAX; ++p)
        resetPipe(p);
}

// Handles must be destroyed before the test body ends, as the count is taken here.
void AiIspTest::TearDown() { EXPECT_EQ(kitd::liveHandles(), 0u) << "a fake handle was not destroyed"; }

void resetPipe(uint32_t pipe)
{
    // The contexts outlive a single test, so they are zeroed in place.
    std::memset(kz_isp_hdr_getCtxHandle(pipe), 0, sizeof(HdrPipeContext));
    std::memset(kz_isp_nr_getCtxHandle(pipe), 0, sizeof(NrPipeContext));
    std::memset(kz_isp_singlewnr_getCtxHandle(pipe), 0, sizeof(KZ_AI_KIT_HAAR_Params));
    *kz_isp_wnr_getCtxHandle(pipe) = 0;
    KitV3PipeContext *v = kz_isp_KitV3_getCtxHandle(pipe);
    std::memset(v, 0, sizeof *v);
}

KZ_VIDEO_FRAME_T frame(uint64_t phy, uint64_t vir, uint32_t size, int32_t blk)
{
    KZ_VIDEO_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.u64PhyAddr[0] = phy;
    f.u64VirAddr[0] = vir;
    f.u32BlkId[0] = blk;
    f.u32FrameSize = size;
    return f;
}

// The task only borrows the frames, handle and wnr; they must outlive it.
IspNpuHdrnrTask hdrTask(Frames &f, void *handle, NpuWnrParam *wnr)
{
    IspNpuHdrnrTask t;
    std::memset(&t, 0, sizeof t);
    t.hdr_mode = 2;
    t.version = 2;
    t.semantic_handle = handle;
    t.sdr.current.frame = &f.cur;
    t.sdr.prev_output.frame = &f.prev;
    t.sdr.input_size = 1401;
    for (int i = 0; i < 4; ++i)
        t.sdr.black_level[i] = 60 + i;
    t.hdr.hdr_mode = 2;
    t.hdr.white_level = 4095;
    for (int i = 0; i < 4; ++i) {
        t.hdr.long_bl[i] = 10 + i;
        t.hdr.short_bl[i] = 20 + i;
        t.hdr.vshort_bl[i] = 30 + i;
        t.hdr.in_wb[i] = 1.5 + i;
        t.hdr.out_wb[i] = 2.5 + i;
    }
    t.hdr.exp_ratio[0] = 4.0;
    t.hdr.exp_ratio[1] = 8.0;
    t.drc.long_frame.frame = &f.lng;
    t.drc.short_frame.frame = &f.shrt;
    t.drc.vshort_frame.frame = &f.vshort;
    t.drc.prev_output.frame = &f.prev;
    t.drc.long_size.size = 1001;
    t.drc.short_size.size = 1101;
    t.drc.vshort_size.size = 1201;
    t.rgb_ir.rgb.frame = &f.lng;
    t.rgb_ir.ir.frame = &f.shrt;
    t.rgb_ir.prev_output.frame = &f.prev;
    t.out_buf[0] = &f.out0;
    t.out_buf[1] = &f.out1;
    t.wnr = wnr;
    t.model_file_index = 5;
    t.use_long = 1;
    t.use_short = 1;
    t.use_prev = 1;
    t.use_out_count = 1;
    t.level_2d = 2;
    t.level_3d = 3;
    for (int i = 0; i < 3; ++i) {
        t.blend2d[i] = 0.25 + i;
        t.blend3d[i] = 0.75 + i;
    }
    t.raw_bits = 12;
    t.pre_offset = 100;
    t.post_offset = 200;
    return t;
}

YdrcHwParam ydrcBlock()
{
    YdrcHwParam b;
    uint32_t *w = reinterpret_cast<uint32_t *>(&b);
    // Each word gets its own number, so word 3 holds 1003; the float fields are overwritten below.
    for (uint32_t k = 0; k < sizeof b / 4; ++k)
        w[k] = 1000 + k;
    // Copies the float's bits into a word without converting the value: the fields hold raw bit
    // patterns.
    auto fl = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    };
    b.dither_scale = fl(4.5f);
    b.ratio = fl(5.5f);
    for (int i = 0; i < 5; ++i)
        b.luma_weight[i] = fl(18.5f + static_cast<float>(i));
    return b;
}

Bound::Bound()
{
    // Zeroed first, so init sees only the task type set.
    std::memset(&ctx, 0, sizeof ctx);
    ctx.task_type = ISP_NPU_TASK_HDRNR;
    EXPECT_EQ(kz_ai_kit_init(&ctx), 0);
}

Bound::~Bound() { kz_ai_kit_deinit(&ctx); }

} // namespace ait
