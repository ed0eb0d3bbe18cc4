// End to end through the real kit, the model runtime, the NPU driver
// interface and the interpreter stand-in: packages written at test time by
// the kit's fixture, a semantic handle run by the HDR and NR paths and a
// version-3 handle run by the entry path; every handle released.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ai_kit_fixture.h"
#include "joint_test_util.h"
#include "kz_ai_isp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame record over contiguous memory filled with jt::pattern.
struct Frame {
    // The record keeps both addresses of the allocation: bytes() reads through the virtual one and
    // the destructor hands the pair back, so a test may change the size field but not plane 0's
    // addresses.
    Frame(uint32_t size, uint32_t seed)
    {
        std::memset(&f, 0, sizeof f);
        uint64_t phy = 0;
        void *vir = nullptr;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phy, &vir, size, 0, "ai_isp"), 0);
        Bytes b = jt::pattern(size, seed);
        std::memcpy(vir, b.data(), size);
        f.u64PhyAddr[0] = phy;
        f.u64VirAddr[0] = reinterpret_cast<uintptr_t>(vir);
        f.u32FrameSize = size;
        f.u32BlkId[0] = 3;
    }
    ~Frame() { KZ_SYS_MemFree(f.u64PhyAddr[0], reinterpret_cast<void *>(static_cast<uintptr_t>(f.u64VirAddr[0]))); }
    // Copies the memory as it is at the time of the call, so a read after an inference shows what
    // the run wrote. The length follows u32FrameSize, including any value a test has set since.
    Bytes bytes() const
    {
        const auto *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
        return Bytes(p, p + f.u32FrameSize);
    }
    KZ_VIDEO_FRAME_T f;
};

// The second dimension equals the byte size of the frame bound to the tensor: 16 for the inputs of
// these tests and 8 for the output.
akfix::Tensor image(const char *name, bool input, int32_t size) { return {name, input, {1, size}}; }
// A runtime variable rather than a frame: the test sets no buffer for it, only the gains, ratios
// and blend values in the task.
akfix::Tensor affine(const char *name) { return {name, true, {}, "AFFINE", "FLOAT64"}; }

// The order of t becomes the model's input order, which the expected output depends on. The type
// given here is the one kz_ai_kit_get_model_type later reads from the handle.
Bytes semanticPackage(uint32_t type, const std::vector<akfix::Tensor> &t)
{
    akfix::JointModel j;
    j.tensors = t;
    akfix::V1Package p;
    p.name = "isp_model";
    p.modelType = type;
    p.joint = akfix::jointPackage(j);
    return akfix::v1(p);
}

class AiIspEndToEnd : public jt::JointTest {
protected:
    void SetUp() override
    {
        jt::JointTest::SetUp();
        ctx = {ISP_NPU_TASK_HDRNR, nullptr, nullptr};
        ASSERT_EQ(kz_ai_kit_init(&ctx), 0);
        // The contexts are reached by pipe number, outside the fixture object, so they are cleared
        // to give each test the same start. Pipe 0 is enough because every inference here runs on
        // it.
        std::memset(kz_isp_hdr_getCtxHandle(0), 0, sizeof(HdrPipeContext));
        std::memset(kz_isp_nr_getCtxHandle(0), 0, sizeof(NrPipeContext));
        std::memset(kz_isp_KitV3_getCtxHandle(0), 0, sizeof(KitV3PipeContext));
        // An all-zero record has nWnrEn at 0, so WNR is off in these tests.
        wnr.reset(new NpuWnrParam);
        std::memset(wnr.get(), 0, sizeof *wnr);
    }
    void TearDown() override
    {
        // The kit goes before the base fixture, the reverse of the order in SetUp.
        EXPECT_EQ(kz_ai_kit_deinit(&ctx), 0);
        jt::JointTest::TearDown();
    }
    // The version follows from the handles: 3 if v3 is given, otherwise 2. Every frame pointer and
    // count starts at zero, so a test sets just what its path needs. The WNR record stays owned by
    // the fixture.
    IspNpuHdrnrTask task(void *semantic, void *v3)
    {
        IspNpuHdrnrTask t;
        std::memset(&t, 0, sizeof t);
        t.version = v3 ? 3 : 2;
        t.semantic_handle = semantic;
        t.v3_handle = v3;
        t.wnr = wnr.get();
        return t;
    }
    AiKitContext ctx;
    std::unique_ptr<NpuWnrParam> wnr;
};

TEST_F(AiIspEndToEnd, SemanticHandleThroughTheHdrAndNrPaths)
{
    // HDR: two exposures by position, the runtime variables the kit packs.
    Bytes hdrPkg = semanticPackage(9, {image("short", true, 16), image("long", true, 16),
                                       affine("blend2d_rtv.rtv_affine"), affine("blend3d_rtv.rtv_affine"),
                                       affine("short_wb_affine.rtv_affine"), image("out", false, 8)});
    // The v1 container is reported as model version 2; the v2 container in the last test is
    // reported as 3.
    ASSERT_EQ(kz_ai_kit_get_npu_model_version(hdrPkg.data(), static_cast<uint32_t>(hdrPkg.size())), 2);
    void *h = nullptr;
    ASSERT_EQ(kz_ai_kit_create_semantic_handle(&ctx, &h, hdrPkg.data(), static_cast<uint32_t>(hdrPkg.size())), 0);
    uint16_t type = 0;
    kz_ai_kit_get_model_type(h, &type);
    ASSERT_EQ(type, 9);
    {
        // The frames live in an inner block so that their memory is returned before the handle is
        // destroyed.
        Frame lng(16, 1), shrt(16, 2), out(8, 3);
        IspNpuHdrnrTask t = task(h, nullptr);
        t.model_type = type;
        t.hdr_mode = 2;
        t.hdr.hdr_mode = 2;
        t.hdr.exp_ratio[0] = 4.0;
        for (int i = 0; i < 4; ++i) {
            t.hdr.in_wb[i] = 1.5;
            t.hdr.out_wb[i] = 1.25;
        }
        t.hdr.white_level = 65535;
        t.drc.long_frame.frame = &lng.f;
        t.drc.long_size.size = 16;
        t.drc.short_frame.frame = &shrt.f;
        t.drc.short_size.size = 16;
        t.out_buf[0] = &out.f;
        t.use_long = t.use_short = t.use_out_count = 1;
        t.blend2d[0] = t.blend3d[0] = 0.5;
        t.raw_bits = 12;
        ASSERT_EQ(kz_ai_kit_inference(&ctx, 0, &t), 0);
        // The inputs are listed as the package declares them, short before long, not as the task
        // is filled. The affine inputs do not appear in the list.
        EXPECT_EQ(out.bytes(), jt::npuOutput(0, 0, {shrt.bytes(), lng.bytes()}, 8));
        // A frame of a size the model does not take: refused by the kit.
        t.drc.long_size.size = 15;
        // lng.f still says 16 bytes; the separate long_size field alone makes the task invalid.
        EXPECT_EQ(kz_ai_kit_inference(&ctx, 0, &t), KZ_AI_KIT_ERR_INVALID_PARAM);
    }
    EXPECT_EQ(kz_ai_kit_destroy_semantic_handle(&ctx, h), 0);

    // NR: the current frame and the previous output by name.
    Bytes nrPkg =
        semanticPackage(1, {image("img", true, 16), image("previous_output", true, 16), image("out", false, 8)});
    // h is free for reuse because the HDR handle was destroyed just above.
    ASSERT_EQ(kz_ai_kit_create_semantic_handle(&ctx, &h, nrPkg.data(), static_cast<uint32_t>(nrPkg.size())), 0);
    {
        Frame cur(16, 4), prev(16, 5), out(8, 6);
        IspNpuHdrnrTask t = task(h, nullptr);
        kz_ai_kit_get_model_type(h, &t.model_type);
        t.sdr.current.frame = &cur.f;
        t.sdr.input_size = 16;
        t.sdr.prev_output.frame = &prev.f;
        t.out_buf[0] = &out.f;
        // On the NR path use_long stands for the current frame, as the refused task below shows by
        // clearing it.
        t.use_long = t.use_prev = t.use_out_count = 1;
        t.raw_bits = 12;
        ASSERT_EQ(kz_ai_kit_inference(&ctx, 0, &t), 0);
        EXPECT_EQ(out.bytes(), jt::npuOutput(0, 0, {cur.bytes(), prev.bytes()}, 8));
        t.use_long = 0; // no current frame: an invalid task
        EXPECT_EQ(kz_ai_kit_inference(&ctx, 0, &t), KZ_AI_KIT_ERR_INVALID_PARAM);
    }
    EXPECT_EQ(kz_ai_kit_destroy_semantic_handle(&ctx, h), 0);
}

TEST_F(AiIspEndToEnd, VersionThreeHandleThroughTheEntryPath)
{
    akfix::JointModel j;
    j.tensors = {image("current", true, 16), image("output", false, 8)};
    akfix::V2Package p;
    p.joint = akfix::jointPackage(j);
    // Each spec ties one blob entry to the tensor of the same name, and the entry names are what
    // the roles checked below are derived from.
    p.specs = {{"current", {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "current"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT},
               {"output", {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "output"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT}};
    Bytes pkg = akfix::v2(p);
    ASSERT_EQ(kz_ai_kit_get_npu_model_version(pkg.data(), static_cast<uint32_t>(pkg.size())), 3);
    void *h = nullptr;
    ASSERT_EQ(kz_ai_kit_create_handle(&ctx, &h, pkg.data(), static_cast<uint32_t>(pkg.size())), 0);
    JointExtraInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(kz_ai_kit_get_joint_extra_info(h, "isp_model", &info), 0);
    EXPECT_EQ(info.input_roles[0], AI_KIT_ROLE_CURRENT);
    EXPECT_EQ(info.output_roles[0], AI_KIT_ROLE_OUTPUT);
    {
        Frame cur(16, 7), out(8, 8);
        IspNpuHdrnrTask t = task(nullptr, h);
        // The task only points at info, so info has to outlive both inferences.
        t.meta = &info;
        t.sdr.current.frame = &cur.f;
        t.out_buf[0] = &out.f;
        t.use_out_count = 1;
        ASSERT_EQ(kz_ai_kit_inference(&ctx, 0, &t), 0);
        EXPECT_EQ(out.bytes(), jt::npuOutput(0, 0, {cur.bytes()}, 8));
        // A current frame of another size: the kit refuses the task.
        cur.f.u32FrameSize = 12;
        // This path takes the size from the frame record itself, unlike the HDR path above with
        // its separate size field.
        EXPECT_EQ(kz_ai_kit_inference(&ctx, 0, &t), KZ_AI_KIT_ERR_INVALID_PARAM);
        cur.f.u32FrameSize = 16;
    }
    EXPECT_EQ(kz_ai_kit_destroy_handle(&ctx, h), 0);
}

} // namespace
