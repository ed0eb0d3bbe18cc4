// The NPU ISP manager end to end through the real kit, the model runtime, the
// NPU driver interface and the interpreter stand-in: model packages written
// by the kit's fixture into files under a temporary root, an HDR-NR pipe
// whose LCG and HCG members cover ISO ranges beside a dummy member, frames
// whose gains sweep the ranges, a table update in the middle of the run, and
// nothing left after the destruction; and raw noise-reduction members whose
// 16-bit output is the 12-bit frame's picture; and a PFR pipe and an EIS
// pipe over the board's PFR and EIS model files. Video input's frame pool,
// pipe attributes and DRC updates are doubles here.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ai_kit_fixture.h"
#include "instract_double.h"
#include "joint_test_util.h"
#include "kz_cam_pdb.h"
#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_ioctl.h"
#include "kz_interpreter_host.h"
#include "kz_isp_comm.h"
#include "kz_isp_npu_mgr.h"
#include "kz_npu_models.h"
#include "kz_test.h"
#include "model_mgr_inner.h"

namespace {

std::deque<KZ_VIDEO_FRAME_T *> g_pool;
isp_pipe_pdb_t g_attr;

} // namespace

extern "C" {
int32_t kz_isp_print(uint32_t, const char *, ...) { return 0; }
uint32_t kz_isp_pdb_get_offset(uint32_t, uint16_t *first, uint16_t *second)
{
    if (first)
        *first = 0;
    if (second)
        *second = 0;
    return 0;
}
void *ISP_SYS_BUF_GET(uint32_t, uint32_t)
{
    if (g_pool.empty())
        return nullptr;
    KZ_VIDEO_FRAME_T *f = g_pool.front();
    g_pool.pop_front();
    return f;
}
uint32_t kz_cam_pdb_get_pipe_attr_inner(uint32_t, isp_pipe_pdb_t **out)
{
    *out = &g_attr;
    return 0;
}
int32_t isp_mod_ydrc_update(uint32_t, YdrcHwParam *, float) { return 0; }
int32_t isp_mod_idrc_update(uint32_t, IdrcHwParam *, float) { return 0; }
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kW = 10, kH = 1;     // one 16-byte unit of 12-bit samples
constexpr uint32_t kIn = 16, kOut = 32; // raw input; 16-bit output and reference

// A frame node whose picture lies in contiguous memory.
struct Node {
    explicit Node(uint32_t size, uint32_t seed = 0)
    {
        f()->u32FrameSize = size;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phy, &vir, size, 0, "npu_mgr"), 0);
        Bytes b = jt::pattern(size, seed);
        std::memcpy(vir, b.data(), size);
        f()->u64PhyAddr[0] = phy;
        f()->u64VirAddr[0] = reinterpret_cast<uintptr_t>(vir);
        f()->u32BlkId[0] = 3;
    }
    ~Node() { KZ_SYS_MemFree(phy, vir); }
    KZ_VIDEO_FRAME_T *f() { return reinterpret_cast<KZ_VIDEO_FRAME_T *>(mem.get()); }
    template <typename T> void put(size_t off, T v)
    {
        std::memcpy(reinterpret_cast<uint8_t *>(mem.get()) + off, &v, sizeof v);
    }
    Bytes bytes(uint32_t n) const
    {
        const auto *p = static_cast<const uint8_t *>(vir);
        return Bytes(p, p + n);
    }
    std::unique_ptr<uint64_t[]> mem{new uint64_t[(ISP_NODE_SIZE + 7) / 8]()};
    uint64_t phy = 0;
    void *vir = nullptr;
};

akfix::Tensor image(const char *name, bool input, int32_t size) { return {name, input, {1, size}}; }

// A noise-reduction model over the current frame and the reference.
Bytes nrPackage(const std::string &name)
{
    akfix::JointModel j;
    j.tensors = {image("img", true, kIn), image("previous_output", true, kOut), image("out", false, kOut)};
    akfix::V1Package p;
    p.name = name;
    p.modelType = 1;
    p.joint = akfix::jointPackage(j);
    return akfix::v1(p);
}

// A manager of one task type over the real kit: what pipe 0 made is
// destroyed, and no model handle, block, mapping or file buffer is left.
template <IspNpuTaskType kType> class ManagerTest : public jt::JointTest {
protected:
    void SetUp() override
    {
        jt::JointTest::SetUp();
        instd::reset();
        std::memset(&g_attr, 0, sizeof g_attr);
        g_pool.clear();
        fileBufs = npu_model::fileBufsLive();
        mgr.task_type = kType;
        ASSERT_EQ(kz_isp_npu_init(&mgr), 0);
    }
    void TearDown() override
    {
        if (mgr.model_mgr_cfg && mgr.model_mgr_cfg->pipe[0]) {
            EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
        }
        EXPECT_EQ(kz_isp_npu_deinit(&mgr), 0);
        EXPECT_EQ(npu_model::fileBufsLive(), fileBufs) << "model file buffers left";
        jt::JointTest::TearDown(); // no model handle, block or mapping left
    }
    IspNpuManager mgr{};
    uint32_t fileBufs = 0;
};

class NpuMgrEndToEnd : public ManagerTest<ISP_NPU_TASK_HDRNR> {
protected:
    std::string file(const std::string &key)
    {
        const std::string path = "/opt/etc/npu/" + key + ".bin";
        const Bytes pkg = raw ? akfix::rawNrPackage(key, static_cast<int32_t>(w), static_cast<int32_t>(h), 12)
                              : nrPackage(key);
        root.write(path, std::string(pkg.begin(), pkg.end()));
        return path;
    }
    void entry(IspNpuTableParam &p, bool dummy, const std::string &key, uint8_t cg, uint32_t isoMin, uint32_t isoMax)
    {
        uint32_t &n = dummy ? p.dummy_num : p.auto_num;
        IspNpuTableEntry &e = (dummy ? p.dummy_entry : p.auto_entry)[n++];
        std::memset(&e, 0, sizeof e);
        std::strncpy(e.path, file(key).c_str(), sizeof e.path - 1);
        std::strncpy(e.name, key.c_str(), sizeof e.name - 1);
        e.cg_mode = cg;
        e.iso_min = isoMin;
        e.iso_max = isoMax;
        e.raw_bits = 12;
        e.width = w;
        e.height = h;
        e.hdr_mode = 1;
        e.member_type = dummy ? 3 : 1;
    }
    std::unique_ptr<IspNpuTableParam> table(const std::string &prefix)
    {
        std::unique_ptr<IspNpuTableParam> p(new IspNpuTableParam);
        std::memset(p.get(), 0, sizeof *p);
        p->width = p->width2 = w;
        p->height = p->height2 = h;
        p->raw_type = p->raw_type2 = 12;
        p->hdr_mode = p->hdr_mode2 = 1;
        p->strategy_mode = ISP_NPU_STRATEGY_AUTO;
        entry(*p, false, prefix + "lcg_low", 0, 0, 800);
        entry(*p, false, prefix + "lcg_high", 0, 800, 1000000);
        entry(*p, false, prefix + "hcg", 1, 0, 1000000);
        entry(*p, true, prefix + "dummy", 0, 0, 1000000);
        return p;
    }
    // One frame at analogue gain `again` (ISO 100 x again), in high
    // conversion gain when `hcg`: the member it ran and its output.
    std::string frame(float again, bool hcg, uint32_t seed)
    {
        Node lng(kIn, seed), prev(kOut, seed + 1), out(kOut);
        run(lng, prev, out, again, hcg, seed);
        EXPECT_EQ(out.bytes(kOut), jt::npuOutput(0, 0, {lng.bytes(kIn), prev.bytes(kOut)}, kOut))
            << "the interpreter stand-in's output over the frame and the reference";
        IspNpuModelMember *m = nullptr;
        isp_npu_model_mgr_cur_member_get(mgr.model_mgr_cfg, 0, &m);
        const auto *t = static_cast<const IspNpuHdrnrTask *>(mgr.kit_ctx->cur_task);
        EXPECT_TRUE(m && t->semantic_handle == m->semantic_handle) << "the task names the chosen member's handle";
        return m ? m->name : "";
    }
    // Runs the long frame `lng` with the reference `prev` into `out`.
    void run(Node &lng, Node &prev, Node &out, float again, bool hcg, uint32_t seed)
    {
        lng.put<uint64_t>(ISP_NODE_SEQ_OFF, seed);
        lng.put<uint8_t>(NPU_NODE_EXP_HCG_OFF, hcg ? 0 : 1);
        lng.put<float>(NPU_NODE_EXP_HCG_RATIO_OFF, 1.0f);
        lng.put<float>(NPU_NODE_EXP_AGAIN_OFF, again);
        lng.put<float>(NPU_NODE_EXP_DGAIN_OFF, 1.0f);
        lng.put<float>(NPU_NODE_EXP_ISPGAIN_OFF, 1.0f);
        lng.put<float>(NPU_NODE_EXP_TGAIN_OFF, again);
        lng.put<float>(NPU_NODE_EXP_LUX_OFF, 100.0f);
        g_pool.push_back(out.f());
        IspNpuRunInput in{};
        in.hdrnr.hdr_mode = 1;
        in.hdrnr.long_frame = lng.f();
        in.hdrnr.prev_output = prev.f();
        in.hdrnr.summary = &wnr;
        in.hdrnr.raw_bits = 12;
        const int32_t r = kz_isp_npu_run(&mgr, 0, &in);
        EXPECT_EQ(r, 0) << "again " << again;
        EXPECT_EQ(in.hdrnr.out_buf[0], out.f());
    }

    kztest::TempRoot root;
    uint32_t w = kW, h = kH; // the table's geometry
    bool raw = false;        // members of raw noise reduction
    NpuWnrParam wnr{};
};

TEST_F(NpuMgrEndToEnd, TheChosenMemberFollowsTheIsoAndATableUpdateSwitchesAtTheNextFrame)
{
    auto a = table("a_");
    ASSERT_EQ(kz_isp_npu_create(&mgr, 0, a.get()), 0);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 4u);
    struct Row {
        float again;
        bool hcg;
        const char *member;
    } sweep[] = {{1, false, "a_lcg_low"}, {7.5f, false, "a_lcg_low"}, {8, false, "a_lcg_high"},
                 {60, false, "a_lcg_high"}, {2, true, "a_hcg"},      {1, false, "a_lcg_low"}};
    uint32_t seed = 1;
    for (const Row &r : sweep)
        EXPECT_EQ(frame(r.again, r.hcg, seed += 4), r.member) << r.again;
    EXPECT_EQ(wnr.iso, 100u);
    // A new table loads beside the current one and takes over at the next
    // frame, which releases the former table's handles.
    auto b = table("b_");
    ASSERT_EQ(isp_npu_table_param_update(&mgr, 0, b.get()), 0);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 8u);
    EXPECT_EQ(frame(20, false, seed += 4), "b_lcg_high");
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 4u);
    EXPECT_EQ(frame(1, true, seed += 4), "b_hcg");
    EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    EXPECT_EQ(npu_model::fileBufsLive(), fileBufs);
}

// Sample x of row y in rows of ceil(w / p) 16-byte units, read as one
// little-endian bit stream per unit (p = 128 / bits samples a unit).
void putSample(Bytes &b, uint32_t w, uint32_t bits, uint32_t x, uint32_t y, uint32_t v)
{
    const uint32_t p = 128 / bits;
    const size_t unit = (y * ((w + p - 1) / p) + x / p) * 16;
    for (uint32_t k = 0, bit = x % p * bits; k < bits; ++k, ++bit) {
        uint8_t &byte = b[unit + bit / 8];
        byte = static_cast<uint8_t>((byte & ~(1u << (bit % 8))) | ((v >> k & 1u) << (bit % 8)));
    }
}

// Raw noise-reduction members over 12-bit packed frames: the output frame
// holds the frame's samples as 16-bit words (sample << 4), whatever the
// unused slots of a 12-bit row hold, and its node says 16 bits. 40 fills
// its 12-bit rows; 48 leaves two slots of each row's last unit unused.
TEST_F(NpuMgrEndToEnd, ARawNoiseReductionMemberKeepsTheFramesPictureAs16BitRaw)
{
    raw = true;
    h = 4;
    for (uint32_t width : {40u, 48u}) {
        SCOPED_TRACE(width);
        w = width;
        auto t = table(std::to_string(width) + "_");
        ASSERT_EQ(kz_isp_npu_create(&mgr, 0, t.get()), 0);
        const uint32_t inSize = static_cast<uint32_t>(kz_comm_calc_buf_size(w, h, 12, 0));
        const uint32_t outSize = static_cast<uint32_t>(kz_comm_calc_buf_size(w, h, 16, 0));
        Bytes frame = jt::pattern(inSize, width); // unused slots keep the pattern
        Bytes want(outSize, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = (x * 397u + y * 1009u + width) & 0xFFFu;
                putSample(frame, w, 12, x, y, v);
                const size_t at = (y * ((w + 7) / 8) * 8 + x) * 2;
                want[at] = static_cast<uint8_t>(v << 4);
                want[at + 1] = static_cast<uint8_t>(v >> 4);
            }
        Node lng(inSize), prev(outSize, 5), out(outSize, 9);
        std::memcpy(lng.vir, frame.data(), inSize);
        lng.put<uint8_t>(ISP_NODE_RAW_OFF, 12);
        run(lng, prev, out, 1.0f, false, 3);
        EXPECT_EQ(out.f()->u32FrameSize, outSize);
        EXPECT_EQ(out.bytes(outSize), want);
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(out.f())[ISP_NODE_RAW_OFF], 16);
        IspNpuModelMember *m = nullptr;
        isp_npu_model_mgr_cur_member_get(mgr.model_mgr_cfg, 0, &m);
        EXPECT_EQ(m ? std::string(m->name) : "", std::to_string(width) + "_lcg_low");
        EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    }
}

// The PFR stage's model file as the board ships it: the manager's PFR path
// loads it through the real kit and writes back the input's and the mask's
// geometry and sizes (the ISP's 10-bit frame of the pipe, its 8-bit frame of
// a quarter of the pipe), and a run over frames of those sizes succeeds with
// the stand-in's output in the mask. 200 x 48 gives a mask row of 50
// samples, which the packed layout pads to 64 bytes. (Below 96 samples a
// 10-bit row can take 1.5 bytes a sample, which the runtime reads as an
// NV12 input of 1.5 times the rows: no pipe is that narrow.)
class NpuMgrPfr : public ManagerTest<ISP_NPU_TASK_PFR> {
protected:
    kztest::TempRoot root;
};

TEST_F(NpuMgrPfr, TheBoardsPfrModelLoadsWithThePipesSizesAndOneRunSucceeds)
{
    const uint32_t sizes[][2] = {{96, 32}, {200, 48}};
    for (const auto &g : sizes) {
        const uint32_t w = g[0], h = g[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string path = kz_npu_models::pfrModelPath(w, h);
        ASSERT_EQ(kz_npu_models::write(path, kz_npu_models::pfrModel("pfr", static_cast<int32_t>(w),
                                                                      static_cast<int32_t>(h))), 0);
        IspNpuPfrModelParam p;
        std::memset(&p, 0, sizeof p);
        std::strncpy(p.path, path.c_str(), sizeof p.path - 1);
        std::strncpy(p.name, "pfr_model_default", sizeof p.name - 1);
        ASSERT_EQ(kz_isp_npu_create(&mgr, 0, &p), 0);
        EXPECT_EQ(p.loaded, 1u);
        EXPECT_EQ(p.in_width, w);
        EXPECT_EQ(p.in_height, h);
        EXPECT_EQ(p.in_size, static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(w), h, 10, 0)));
        EXPECT_EQ(p.out_width, w / 4);
        EXPECT_EQ(p.out_height, h / 4);
        EXPECT_EQ(p.out_size, static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(w / 4), h / 4, 8, 0)));
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 1u);
        Node in(p.in_size, w), mask(p.out_size, 7);
        IspNpuRunInput r;
        std::memset(&r, 0, sizeof r);
        r.pfr.caller[1] = w;
        r.pfr.caller[2] = h;
        r.pfr.in_size = p.in_size;
        r.pfr.in_frame = in.f();
        r.pfr.out_size = p.out_size;
        r.pfr.out_frame = mask.f();
        EXPECT_EQ(kz_isp_npu_run(&mgr, 0, &r), 0);
        EXPECT_EQ(mask.bytes(p.out_size), jt::npuOutput(0, 0, {in.bytes(p.in_size)}, p.out_size));
        EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    }
}

// The stabilisation stage's model file as the board ships it: the manager's
// EIS load takes it through the real kit, and runs over the half frames the
// stage hands it write the grid of the pipe's 64 x 64 blocks into the
// result buffer (the stand-in's output over both frames; over the current
// frame twice for a run without a previous one). 1000 x 545 leaves a grid
// column and row of part blocks and an odd height that the halving
// truncates.
class NpuMgrEis : public ManagerTest<ISP_NPU_TASK_EIS> {
protected:
    kztest::TempRoot root;
};

TEST_F(NpuMgrEis, TheBoardsEisModelLoadsAndItsRunsWriteTheGrid)
{
    const uint32_t sizes[][2] = {{320, 240}, {1000, 545}};
    for (const auto &g : sizes) {
        const uint32_t w = g[0], h = g[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string path = kz_npu_models::eisModelPath(w, h);
        ASSERT_EQ(kz_npu_models::write(path, kz_npu_models::eisModel("eis", static_cast<int32_t>(w),
                                                                      static_cast<int32_t>(h))), 0);
        IspNpuEisModelParam p;
        std::memset(&p, 0, sizeof p);
        p.width = w / 2;
        p.height = h / 2;
        p.grid_w = (w + 63) / 64;
        p.grid_h = (h + 63) / 64;
        std::strncpy(p.path, path.c_str(), sizeof p.path - 1);
        std::strncpy(p.name, "eis_model", sizeof p.name - 1);
        ASSERT_EQ(kz_isp_npu_create(&mgr, 0, &p), 0);
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 1u);
        const uint32_t frameSize =
            static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(w / 2), h / 2, 10, 0));
        const uint32_t gridSize = p.grid_w * p.grid_h * 8;
        Node prev(frameSize, 3), cur(frameSize, 40), grid(gridSize, 9);
        auto run = [&](Node *previous) {
            IspNpuRunInput r;
            std::memset(&r, 0, sizeof r);
            r.eis.caller[1] = w / 2;
            r.eis.caller[2] = h / 2;
            r.eis.cur_size = frameSize;
            r.eis.cur_frame = cur.f();
            if (previous) {
                r.eis.prev_size = frameSize;
                r.eis.prev_frame = previous->f();
            }
            r.eis.result.vir = grid.vir;
            r.eis.result.phy = grid.phy;
            r.eis.result.size = gridSize;
            return kz_isp_npu_run(&mgr, 0, &r);
        };
        EXPECT_EQ(run(nullptr), 0);
        EXPECT_EQ(grid.bytes(gridSize), jt::npuOutput(0, 0, {cur.bytes(frameSize), cur.bytes(frameSize)}, gridSize));
        EXPECT_EQ(run(&prev), 0);
        EXPECT_EQ(grid.bytes(gridSize), jt::npuOutput(0, 0, {prev.bytes(frameSize), cur.bytes(frameSize)}, gridSize));
        EXPECT_EQ(kz_isp_npu_destroy(&mgr, 0), 0);
        EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    }
}

} // namespace
