// The command generator: the fields each maker family writes, the units and
// ids per NPU mode, what the lists compute on the simulated NPU (its direct
// model entry), the on-chip allocator, the text form protoc prints, and the
// refusals of addresses below the DDR window, of sizes beyond the schema's
// 32-bit fields and of a second input for anything but a CONV.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cmds_generator.h"
#include "cv_test_util.h"
#include "kz_interpreter_host.h"
#include "kz_sys.h"

using namespace cvtest;
namespace ni = npu_instructor;
namespace pb = google::protobuf;
using npu_cv::box_t;
using npu_cv::CmdsGenerator;
using npu_cv::tensor_info_t;

namespace {

constexpr uint64_t kDdrBase = 0x40000000;
constexpr uint64_t kPhy = 0x60000000;  // a DDR tensor
constexpr uint64_t kPhy2 = 0x61000000; // a second one
constexpr uint64_t kD = kPhy - kDdrBase, kD2 = kPhy2 - kDdrBase;
const std::string kFile = "npu_cv_kit/src/common/cmds_generator.cpp";

tensor_info_t tensor(int32_t h, int32_t w, int32_t c, int32_t bits, uint64_t phy, int32_t stride = 0,
                     npu_cv::color_space_t cs = npu_cv::COLOR_SPACE_GRAY)
{
    tensor_info_t t;
    t.h = h;
    t.w = w;
    t.c = c;
    t.bit_width = bits;
    t.phy_addr = phy;
    t.stride_w = stride ? stride : w;
    t.color_space = cs;
    return t;
}

tensor_info_t nv12(int32_t h, int32_t w, uint64_t phy, int32_t stride = 0,
                   npu_cv::color_space_t cs = npu_cv::COLOR_SPACE_NV12)
{
    return tensor(h, w, 1, 8, phy, stride, cs);
}

box_t bx(int32_t x, int32_t y, int32_t w, int32_t h)
{
    box_t b;
    b.x = x;
    b.y = y;
    b.w = w;
    b.h = h;
    return b;
}

box_t whole(const tensor_info_t &t) { return bx(0, 0, t.w, t.h); }

std::string list(const std::vector<int64_t> &v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// A descriptor as the tables write it: address, addrsize, steps, subsize,
// times.
std::string D(uint64_t a, int64_t s, std::vector<int64_t> p, int64_t u, std::vector<int64_t> t)
{
    char addr[32];
    snprintf(addr, sizeof addr, "0x%" PRIx64, a);
    std::string sizes = s == INT64_MIN ? "" : std::to_string(s);
    return std::string("{a=") + addr + " s=" + sizes + " p=" + list(p) + " u=" + std::to_string(u) + " t=" + list(t) +
           "}";
}

// The same of a message; "+" marks a field the makers never set (fbc,
// fbdc, the deprecated address).
std::string D(const ni::Detail &d)
{
    if (d.addr_size() != 1 || d.addrsize_size() != 1)
        return "{" + std::to_string(d.addr_size()) + " addresses, " + std::to_string(d.addrsize_size()) + " sizes}";
    std::vector<int64_t> p(d.step().begin(), d.step().end()), t(d.times().begin(), d.times().end());
    std::string s = D(d.addr(0), d.addrsize(0), p, d.subsize(), t);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (d.has_fbc() || d.has_fbdc() || d.__deprecated__addr_size() > 0)
        s += "+";
#pragma GCC diagnostic pop
    return s;
}

// The message a command's oneof holds.
const pb::Message &body(const ni::Cmd &c)
{
    const pb::OneofDescriptor *o = ni::Cmd::descriptor()->FindOneofByName("cmd");
    const pb::FieldDescriptor *f = c.GetReflection()->GetOneofFieldDescriptor(c, o);
    if (!f)
        return c;
    return c.GetReflection()->GetMessage(c, f);
}

std::string kind(const ni::Cmd &c)
{
    const pb::OneofDescriptor *o = ni::Cmd::descriptor()->FindOneofByName("cmd");
    const pb::FieldDescriptor *f = c.GetReflection()->GetOneofFieldDescriptor(c, o);
    return f ? f->name() : "none";
}

// Every descriptor field a message holds, in field-number order.
std::string details(const pb::Message &m)
{
    std::vector<const pb::FieldDescriptor *> fields;
    m.GetReflection()->ListFields(m, &fields);
    std::string s;
    for (const pb::FieldDescriptor *f : fields)
        if (f->message_type() == ni::Detail::descriptor() && !f->is_repeated())
            s += " " + f->name() + D(static_cast<const ni::Detail &>(m.GetReflection()->GetMessage(m, f)));
    return s;
}

// "ld@3#1 from_ddr{...} to_ocm{...}"; a SYNC lists its targets.
std::string summary(const ni::Cmd &c)
{
    std::string s = kind(c) + "@" + std::to_string(c.eu_idx()) + "#" + std::to_string(c.id());
    if (c.has_sync())
        for (const ni::SyncEU &e : c.sync().sync_eus())
            s += " wait " + std::to_string(e.eu_idx()) + "#" + std::to_string(e.sync_id());
    return s + details(body(c));
}

std::string unit(const ni::Cmd &c) { return std::to_string(c.eu_idx()) + "#" + std::to_string(c.id()); }

// The commands appended since `from`, separated by " | ".
std::string appended(const CmdsGenerator &g, int from)
{
    std::string s;
    const ni::Cmds &cmds = g.m_model->cmds();
    for (int i = from; i < cmds.cmds_size(); ++i)
        s += (i > from ? " | " : "") + summary(cmds.cmds(i));
    return s;
}

int count(const CmdsGenerator &g) { return g.m_model->cmds().cmds_size(); }

const ni::Cmd &last(const CmdsGenerator &g) { return g.m_model->cmds().cmds(count(g) - 1); }

// The parameter-error line of `func`.
bool paramLine(const std::string &line, const std::string &func)
{
    return matchesLine(line, func, "parameter error in \\[" + lit(kFile) + ":[0-9]+ " + lit(func) + "\\]\n\n");
}

// Whether `body` ends with the internal error with nothing appended to the
// model; `line` gets the only log line (or "").
bool refusedBare(CmdsGenerator &g, const std::function<void()> &body, std::string *line = nullptr)
{
    const int before = count(g);
    kztest::LogCapture log;
    const bool thrown = throwsInternal(body);
    if (line)
        *line = onlyLine(log);
    return thrown && count(g) == before;
}

// ---- the simulated NPU ----------------------------------------------------

// Deterministic test bytes.
std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto &v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A block of contiguous memory, its bytes patterned (or filled).
struct Ddr {
    explicit Ddr(uint32_t n, uint32_t seed = 0, uint8_t fill = 0) : size(n)
    {
        void *v = nullptr;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &v, n, 128, "cv-cmds-test"), 0);
        data = static_cast<uint8_t *>(v);
        if (seed) {
            const std::vector<uint8_t> p = pattern(n, seed);
            std::memcpy(data, p.data(), n);
        } else {
            std::memset(data, fill, n);
        }
    }
    ~Ddr() { KZ_SYS_MemFree(phys, data); }
    Ddr(const Ddr &) = delete;
    Ddr &operator=(const Ddr &) = delete;
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data, data + size); }
    uint64_t phys = 0;
    uint8_t *data = nullptr;
    uint32_t size;
};

std::string serialised(const ni::VortexModel &m)
{
    std::string s;
    m.SerializeToString(&s);
    return s;
}

// Runs the model on the simulated NPU (hard mode 3 with the partition of
// the generator's mode for modes 1 and 2); every command must run and no
// access may go unordered against another unit.
::testing::AssertionResult runs(const ni::VortexModel &m, npu_cv::npu_mode_t mode = npu_cv::NPU_MODE_FULL)
{
    const std::string b = serialised(m);
    KZ_NPU_HOST_CV_STATS_T st{};
    const uint32_t hard = mode == npu_cv::NPU_MODE_FULL ? 0 : 3, part = mode == npu_cv::NPU_MODE_VNPU_2 ? 1 : 0;
    const int32_t rc = KZ_NPU_HOST_CvExecuteModel(b.data(), static_cast<uint32_t>(b.size()), hard, part, &st);
    if (rc != 0)
        return ::testing::AssertionFailure() << "run failed with 0x" << std::hex << rc;
    if (st.nCommands != static_cast<uint32_t>(m.cmds().cmds_size()))
        return ::testing::AssertionFailure() << st.nCommands << " of " << m.cmds().cmds_size() << " commands ran";
    if (st.nHazards != 0)
        return ::testing::AssertionFailure() << st.nHazards << " hazards";
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult runs(const CmdsGenerator &g) { return runs(*g.m_model, g.m_resource->m_npu_mode); }

std::vector<uint8_t> readOcm(uint32_t at, uint32_t n)
{
    std::vector<uint8_t> b(n);
    EXPECT_EQ(KZ_NPU_HOST_ReadOcm(at, b.data(), n), 0);
    return b;
}

void writeOcm(uint32_t at, const std::vector<uint8_t> &b)
{
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(at, b.data(), static_cast<uint32_t>(b.size())), 0);
}

class CmdsTest : public CvTest {
protected:
    void SetUp() override
    {
        CvTest::SetUp();
        KZ_NPU_HOST_Reset();
    }
    void TearDown() override
    {
        KZ_NPU_HOST_Reset();
        CvTest::TearDown();
    }
};

// ---- the on-chip allocator ---------------------------------------------------

TEST_F(CmdsTest, OcmAllocationPlacesEachTensorAtTheAlignedCursor)
{
    // Two tensors of 100 and 8 bytes in a fresh tile, by alignment.
    struct Case {
        int32_t align;
        uint64_t second;
    };
    for (const Case k : {Case{16, 112}, Case{32, 128}, Case{1, 100}}) {
        SCOPED_TRACE("alignment " + std::to_string(k.align));
        npu_cv::NPUResource r(npu_cv::NPU_MODE_FULL);
        r.m_ocm_base_addr = 0;
        const tensor_info_t a = r.alloc_ocm_tensor(10, 10, 1, 10, 8, npu_cv::COLOR_SPACE_GRAY, k.align);
        const tensor_info_t b = r.alloc_ocm_tensor(2, 4, 1, 4, 8, npu_cv::COLOR_SPACE_RGB, k.align);
        EXPECT_EQ(a.phy_addr, 0u);
        EXPECT_EQ(b.phy_addr, k.second);
        EXPECT_EQ(r.m_ocm_base_addr, static_cast<int32_t>(k.second + 8));
        EXPECT_EQ(b.h, 2);
        EXPECT_EQ(b.w, 4);
        EXPECT_EQ(b.color_space, npu_cv::COLOR_SPACE_RGB);
    }
}

TEST_F(CmdsTest, OcmWindowPerModeAndAnAllocationBeyondIt)
{
    struct Case {
        npu_cv::npu_mode_t mode;
        int32_t size, cursor;
    };
    for (const Case k : {Case{npu_cv::NPU_MODE_FULL, 0x500000, 0}, Case{npu_cv::NPU_MODE_VNPU_1, 0x200000, 0},
                         Case{npu_cv::NPU_MODE_VNPU_2, 0x300000, 0x200000}}) {
        SCOPED_TRACE("mode " + std::to_string(k.mode));
        CmdsGenerator g(k.mode, false);
        npu_cv::NPUResource &r = *g.m_resource;
        EXPECT_EQ(r.m_npu_mode, k.mode);
        EXPECT_EQ(r.m_ocm_size, k.size);
        EXPECT_EQ(r.m_ocm_base_addr, k.cursor);
        EXPECT_EQ(r.m_ddr_base_addr, 0x40000000);
        r.m_ocm_base_addr = 0;
        // Exactly the window fits; one byte more is refused and the cursor
        // stays where it was.
        EXPECT_EQ(r.alloc_ocm_tensor(1, k.size - 16, 1, k.size - 16, 8, npu_cv::COLOR_SPACE_GRAY, 16).phy_addr, 0u);
        EXPECT_EQ(r.m_ocm_base_addr, k.size - 16);
        kztest::LogCapture log;
        EXPECT_TRUE(throwsInternal([&] { r.alloc_ocm_tensor(1, 17, 1, 17, 8, npu_cv::COLOR_SPACE_GRAY, 1); }));
        EXPECT_TRUE(matchesThrow(onlyLine(log), "alloc_ocm_tensor", "src/common/npu_resource.cpp",
                                 lit("Alloc tensor (bytes 17) failed for exceed the max size of OCM(" +
                                     std::to_string(k.size) + "), alloced ocm size " + std::to_string(k.size + 1))))
            << onlyLine(log);
        EXPECT_EQ(r.m_ocm_base_addr, k.size - 16);
        r.alloc_ocm_tensor(1, 16, 1, 16, 8, npu_cv::COLOR_SPACE_GRAY, 1);
        EXPECT_EQ(r.m_ocm_base_addr, k.size);
    }
}

TEST_F(CmdsTest, OnlyTheMostRecentAllocationIsFreed)
{
    npu_cv::NPUResource r(npu_cv::NPU_MODE_FULL);
    const tensor_info_t a = r.alloc_ocm_tensor(4, 10, 1, 10, 8, npu_cv::COLOR_SPACE_GRAY, 16);
    const tensor_info_t b = r.alloc_ocm_tensor(2, 8, 3, 8, 8, npu_cv::COLOR_SPACE_RGB, 16);
    ASSERT_EQ(b.phy_addr, 48u);
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([&] { r.free_ocm_tensor(a); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "free_ocm_tensor", "src/common/npu_resource.cpp",
                             lit("ori_tensor.phy_addr + ori_tensor.total_bytes() == (KZ_U64)(m_ocm_base_addr)")))
        << onlyLine(log);
    EXPECT_EQ(r.m_ocm_base_addr, 96);
    r.free_ocm_tensor(b);
    EXPECT_EQ(r.m_ocm_base_addr, 48);
    // The alignment gap below b is not a's: a ends at 40.
    EXPECT_TRUE(throwsInternal([&] { r.free_ocm_tensor(a); }));
    r.m_ocm_base_addr = 40;
    r.free_ocm_tensor(a);
    EXPECT_EQ(r.m_ocm_base_addr, 0);
    EXPECT_EQ(r.alloc_ocm_tensor(1, 1, 1, 1, 8, npu_cv::COLOR_SPACE_GRAY, 16).phy_addr, 0u);
}

TEST_F(CmdsTest, ReuseIsAViewAtTheSameAddressWithinTheReusedBytes)
{
    npu_cv::NPUResource r(npu_cv::NPU_MODE_FULL);
    r.alloc_ocm_tensor(1, 5, 1, 5, 8, npu_cv::COLOR_SPACE_GRAY, 1);
    const tensor_info_t a = r.alloc_ocm_tensor(4, 16, 2, 16, 8, npu_cv::COLOR_SPACE_UV, 32); // 128 bytes at 32
    ASSERT_EQ(a.phy_addr, 32u);
    const int32_t cursor = r.m_ocm_base_addr;
    const tensor_info_t v = r.reuse_ocm_tensor(a, 8, 8, 1, 8, 16, npu_cv::COLOR_SPACE_RAW16, 32);
    EXPECT_EQ(v.phy_addr, 32u);
    EXPECT_EQ(v.h, 8);
    EXPECT_EQ(v.bit_width, 16);
    EXPECT_EQ(v.color_space, npu_cv::COLOR_SPACE_RAW16);
    EXPECT_EQ(r.m_ocm_base_addr, cursor);
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([&] { r.reuse_ocm_tensor(a, 9, 8, 1, 8, 16, npu_cv::COLOR_SPACE_RAW16, 32); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "reuse_ocm_tensor", "src/common/npu_resource.cpp",
                             lit("Reuse tensor (bytes 144) failed for exceed the original tensor(bytes 128)")))
        << onlyLine(log);
    // Moved up by a coarser alignment, the view must still end inside.
    EXPECT_TRUE(throwsInternal([&] { r.reuse_ocm_tensor(a, 1, 128, 1, 128, 8, npu_cv::COLOR_SPACE_GRAY, 64); }));
    EXPECT_EQ(r.reuse_ocm_tensor(a, 1, 96, 1, 96, 8, npu_cv::COLOR_SPACE_GRAY, 64).phy_addr, 64u);
    EXPECT_EQ(r.m_ocm_base_addr, cursor);
}

// ---- data movement: the fields -------------------------------------------------

TEST_F(CmdsTest, AddressFormOfSixtyFourBitAddresses)
{
    struct Case {
        uint64_t in, out;
    };
    for (const Case k : {Case{0x60000000, 0x60000000}, Case{0x160000000, 0x160000000}, Case{0x260000000, 0x60000000},
                         Case{0x360000000, 0x160000000}, Case{0xFFFFFFFF60000000, 0x60000000},
                         Case{0xFFFFFFFE60000000, 0x60000000}, Case{0xFFFFFFFD60000000, 0x160000000}}) {
        SCOPED_TRACE(k.in);
        EXPECT_EQ(npu_cv::void_convert_uint64(k.in), k.out);
        // In a command, the DDR base comes off the converted address.
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        const tensor_info_t src = tensor(2, 4, 1, 8, k.in), dst = tensor(2, 4, 1, 8, 0x80);
        g.make_universal_load_cmd(src, bx(1, 1, 2, 1), dst, bx(0, 0, 2, 1), false);
        EXPECT_EQ(last(g).ld().from_ddr().addr(0), k.out + 5 - kDdrBase);
        EXPECT_EQ(last(g).ld().to_ocm().addr(0), 0x80u);
    }
}

TEST_F(CmdsTest, DataMovementDescriptors)
{
    const tensor_info_t rgb = tensor(1080, 1920, 3, 8, kPhy, 0, npu_cv::COLOR_SPACE_RGB);
    const tensor_info_t rgbTile = tensor(2, 4, 3, 8, 0x100, 0, npu_cv::COLOR_SPACE_RGB);
    const tensor_info_t gray = tensor(20, 1000, 1, 8, kPhy, 1024);
    const tensor_info_t grayOut = tensor(3, 100, 1, 8, kPhy2, 128);
    const tensor_info_t g16 = tensor(8, 640, 1, 16, kPhy, 648, npu_cv::COLOR_SPACE_RAW16);
    const tensor_info_t tile16 = tensor(2, 10, 1, 16, 0x40, 0, npu_cv::COLOR_SPACE_RAW16);
    const tensor_info_t raw10 = tensor(1080, 1920, 1, 10, kPhy, 1920, npu_cv::COLOR_SPACE_RAW10);
    const tensor_info_t raw12 = tensor(1080, 1920, 1, 12, kPhy, 1920, npu_cv::COLOR_SPACE_RAW12);
    const tensor_info_t bytes32 = tensor(2, 32, 1, 8, 0), bytes16 = tensor(1, 16, 1, 8, 0);
    const tensor_info_t fill = tensor(4, 6, 1, 16, kPhy, 8, npu_cv::COLOR_SPACE_RAW16);
    const tensor_info_t sparse = tensor(6, 12, 1, 8, kPhy, 16), dense = tensor(3, 6, 1, 8, 0x40);
    const tensor_info_t img = nv12(1080, 1920, kPhy), nvTile = nv12(32, 64, 0);
    const tensor_info_t nv21Tile = nv12(32, 64, 0, 0, npu_cv::COLOR_SPACE_NV21);
    const tensor_info_t nvOut = nv12(32, 64, kPhy2, 0, npu_cv::COLOR_SPACE_NV21);
    const KZ_NPU_CV_DMA_CTRL ctrl = [] {
        KZ_NPU_CV_DMA_CTRL c{};
        c.enMode = 1;
        c.u8VerSegRows = 2;
        c.u8HorSegSize = 4;
        c.u8ElemSize = 2;
        return c;
    }();
    // Plane of NV12 chroma rows of a 1920 x 1080 image box (16, 8, 64, 32).
    const std::string nvLuma = D(kD + 8 * 1920 + 16, 1920 * 32, {1920}, 64, {32});
    const std::string nvChroma = D(kD + 1080 * 1920 + 4 * 1920 + 16, 1920 * 16, {1920}, 64, {16});
    struct Row {
        const char *what;
        std::function<void(CmdsGenerator &)> make;
        std::string want;
        npu_cv::npu_mode_t mode;
    };
    const Row rows[] = {
        {"load of an RGB box into OCM",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(rgb, bx(3, 2, 4, 2), rgbTile, whole(rgbTile), false); },
         "ld@3#1 from_ddr" + D(kD + 2 * 1920 * 3 + 9, 3 * 1920 * 2, {5760}, 12, {2}) + " to_ocm" +
             D(0x100, 24, {12}, 12, {2})},
        {"load of a strided box into DDR",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(gray, bx(10, 5, 100, 3), grayOut, whole(grayOut), true); },
         "ld@3#1 from_ddr" + D(kD + 5 * 1024 + 10, 3 * 1024, {1024}, 100, {3}) + " to_ddr" +
             D(kD2, 384, {128}, 100, {3})},
        {"load of a 16-bit box",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(g16, bx(5, 1, 10, 2), tile16, whole(tile16), false); },
         "ld@3#1 from_ddr" + D(kD + 1296 + 10, 2592, {1296}, 20, {2}) + " to_ocm" + D(0x40, 40, {20}, 20, {2})},
        {"RAW10 load",
         [&](CmdsGenerator &g) { g.load_raw_cmd(raw10, bx(12, 3, 24, 2), bytes32, whole(bytes32), false); },
         "ld@3#1 from_ddr" + D(kD + 3 * 2560 + 16, 2 * 1921 * 16, {2560}, 32, {2}) + " to_ocm" +
             D(0, 64, {32}, 32, {2})},
        {"RAW12 load",
         [&](CmdsGenerator &g) { g.load_raw_cmd(raw12, bx(10, 1, 10, 1), bytes16, whole(bytes16), false); },
         "ld@3#1 from_ddr" + D(kD + 3072 + 16, 1921 * 16, {3072}, 16, {1}) + " to_ocm" + D(0, 16, {16}, 16, {1})},
        {"store of an OCM tile into an RGB box",
         [&](CmdsGenerator &g) { g.make_universal_store_cmd(rgbTile, whole(rgbTile), rgb, bx(3, 2, 4, 2)); },
         "st@3#1 from_ocm" + D(0x100, 24, {12}, 12, {2}) + " to_ddr" +
             D(kD + 2 * 1920 * 3 + 9, 3 * 1920 * 2, {5760}, 12, {2})},
        {"memory-fill store: sizes from the tensor, start from the box",
         [&](CmdsGenerator &g) { g.make_memset_store_cmd(fill, bx(2, 1, 100, 100)); },
         "st@3#1 to_ddr" + D(kD + 16 + 4, 64, {16}, 12, {4})},
        {"move inside OCM",
         [&](CmdsGenerator &g) { g.make_universal_move_cmd(rgbTile, bx(1, 1, 2, 1), tile16, bx(2, 0, 3, 1)); },
         "mv@3#1 from_ocm" + D(0x100 + 12 + 3, 12, {12}, 6, {1}) + " to_ocm" + D(0x40 + 4, 20, {20}, 6, {1})},
        {"interval copy",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(sparse, whole(sparse), dense, whole(dense), &ctrl, false); },
         "ld@3#1 from_ddr" + D(kD, 96, {4, 32}, 2, {3, 3}) + " to_ocm" + D(0x40, 18, {6}, 6, {3})},
        {"interval copy into DDR",
         [&](CmdsGenerator &g) {
             g.dma_interval_copy_cmd(sparse, whole(sparse), grayOut, bx(0, 0, 6, 3), &ctrl, true);
         },
         "ld@3#1 from_ddr" + D(kD, 96, {4, 32}, 2, {3, 3}) + " to_ddr" + D(kD2, 384, {128}, 6, {3})},
        {"universal load of NV12: a plane pair",
         [&](CmdsGenerator &g) { g.universal_load_cmd(img, bx(16, 8, 64, 32), nvTile, whole(nvTile), false); },
         "ld@3#1 from_ddr" + nvLuma + " to_ocm" + D(0, 2048, {64}, 64, {32}) + " | ld@3#2 from_ddr" + nvChroma +
             " to_ocm" + D(2048, 1024, {64}, 64, {16})},
        {"universal load of NV12 into DDR: both to_ddr",
         [&](CmdsGenerator &g) { g.universal_load_cmd(img, bx(16, 8, 64, 32), nvOut, whole(nvOut), true); },
         "ld@3#1 from_ddr" + nvLuma + " to_ddr" + D(kD2, 2048, {64}, 64, {32}) + " | ld@3#2 from_ddr" + nvChroma +
             " to_ddr" + D(kD2 + 2048, 1024, {64}, 64, {16})},
        {"universal load of GRAY: one load",
         [&](CmdsGenerator &g) { g.universal_load_cmd(gray, bx(10, 5, 100, 3), grayOut, whole(grayOut), true); },
         "ld@3#1 from_ddr" + D(kD + 5 * 1024 + 10, 3 * 1024, {1024}, 100, {3}) + " to_ddr" +
             D(kD2, 384, {128}, 100, {3})},
        {"universal store of NV21",
         [&](CmdsGenerator &g) { g.universal_store_cmd(nv21Tile, whole(nv21Tile), img, bx(16, 8, 64, 32)); },
         "st@3#1 from_ocm" + D(0, 2048, {64}, 64, {32}) + " to_ddr" + nvLuma + " | st@3#2 from_ocm" +
             D(2048, 1024, {64}, 64, {16}) + " to_ddr" + nvChroma},
        {"universal store of RGB",
         [&](CmdsGenerator &g) { g.universal_store_cmd(rgbTile, whole(rgbTile), rgb, bx(3, 2, 4, 2)); },
         "st@3#1 from_ocm" + D(0x100, 24, {12}, 12, {2}) + " to_ddr" +
             D(kD + 2 * 1920 * 3 + 9, 3 * 1920 * 2, {5760}, 12, {2})},
        {"universal move of NV12",
         [&](CmdsGenerator &g) { g.universal_move_cmd(nvTile, bx(0, 2, 8, 4), nv12(4, 8, 0x4000), bx(0, 0, 8, 4)); },
         "mv@3#1 from_ocm" + D(128, 256, {64}, 8, {4}) + " to_ocm" + D(0x4000, 32, {8}, 8, {4}) + " | mv@3#2 from_ocm" +
             D(2048 + 64, 128, {64}, 8, {2}) + " to_ocm" + D(0x4000 + 32, 16, {8}, 8, {2})},
        {"universal move of GRAY",
         [&](CmdsGenerator &g) { g.universal_move_cmd(bytes32, bx(4, 1, 8, 1), bytes16, bx(0, 0, 8, 1)); },
         "mv@3#1 from_ocm" + D(36, 32, {32}, 8, {1}) + " to_ocm" + D(0, 16, {16}, 8, {1})},
        {"fetch on a convolution unit",
         [&](CmdsGenerator &g) { g.make_universal_fetch_cmd(bytes32, bx(0, 1, 32, 1), 16, 8, 4, 8, 23); },
         "fetch@0#1 from_ocm" + D(32, 32, {32}, 32, {1})},
        {"mode 2: the second DMA unit",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(rgb, bx(3, 2, 4, 2), rgbTile, whole(rgbTile), false); },
         "ld@4#1 from_ddr" + D(kD + 2 * 1920 * 3 + 9, 3 * 1920 * 2, {5760}, 12, {2}) + " to_ocm" +
             D(0x100, 24, {12}, 12, {2}),
         npu_cv::NPU_MODE_VNPU_2},
        {"mode 2: fetch on unit 1",
         [&](CmdsGenerator &g) { g.make_universal_fetch_cmd(bytes32, bx(0, 0, 32, 2), 16, 8, 4, 8, 25); },
         "fetch@1#1 from_ocm" + D(0, 64, {32}, 32, {2}), npu_cv::NPU_MODE_VNPU_2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(r.mode, false);
        r.make(g);
        EXPECT_EQ(appended(g, 0), r.want);
    }
    // The FETCH's own numbers, each in its field.
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    const ni::FetchCmd &f = g.make_universal_fetch_cmd(bytes32, whole(bytes32), 3, 5, 4, 8, 25)->fetch();
    EXPECT_EQ(std::vector<int32_t>({f.ic(), f.oc(), f.w_bit(), f.if_bit(), f.post_process_mode()}),
              std::vector<int32_t>({3, 5, 4, 8, 25}));
}

TEST_F(CmdsTest, DataMovementRefusals)
{
    const tensor_info_t gray = tensor(6, 12, 1, 8, kPhy, 16), tile = tensor(3, 6, 1, 8, 0);
    const tensor_info_t raw10 = tensor(8, 1920, 1, 10, kPhy, 1920, npu_cv::COLOR_SPACE_RAW10);
    const tensor_info_t raw16 = tensor(8, 1920, 1, 16, kPhy, 1920, npu_cv::COLOR_SPACE_RAW16);
    auto ctrl = [](int32_t mode, uint8_t v, uint8_t h) {
        KZ_NPU_CV_DMA_CTRL c{};
        c.enMode = mode;
        c.u8VerSegRows = v;
        c.u8HorSegSize = h;
        c.u8ElemSize = 1;
        return c;
    };
    const KZ_NPU_CV_DMA_CTRL copy = ctrl(0, 2, 4), h5 = ctrl(1, 2, 5), h0 = ctrl(1, 2, 0), v0 = ctrl(1, 0, 4);
    struct Row {
        const char *what, *func;
        std::function<void(CmdsGenerator &)> make;
        std::string detail; // the throw's detail; "" for the parameter-error line
    };
    const Row rows[] = {
        {"RAW10 box at x 13", "load_raw_cmd",
         [&](CmdsGenerator &g) { g.load_raw_cmd(raw10, bx(13, 0, 12, 1), tile, whole(tile), false); }, ""},
        {"RAW16 packed load", "load_raw_cmd",
         [&](CmdsGenerator &g) { g.load_raw_cmd(raw16, bx(0, 0, 12, 1), tile, whole(tile), false); },
         "src_tensor.bit_width = 16 is not supported"},
        {"interval copy without control", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(gray, whole(gray), tile, whole(tile), nullptr, false); }, ""},
        {"interval copy in direct mode", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(gray, whole(gray), tile, whole(tile), &copy, false); }, ""},
        {"width not a multiple of the segment", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(gray, whole(gray), tile, whole(tile), &h5, false); }, ""},
        {"zero segment", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(gray, whole(gray), tile, whole(tile), &h0, false); }, ""},
        {"zero row interval", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(gray, whole(gray), tile, whole(tile), &v0, false); }, ""},
        {"sync of nothing", "universal_sync_cmd", [&](CmdsGenerator &g) { g.universal_sync_cmd(nullptr, false); }, ""},
        {"stream of nothing", "get_dma_stream", [&](CmdsGenerator &g) { g.get_dma_stream(nullptr); }, ""},
        {"sync of a sync", "universal_sync_cmd",
         [&](CmdsGenerator &g) {
             ni::Cmd *s =
                 g.universal_sync_cmd(g.make_universal_load_cmd(gray, whole(gray), tile, whole(tile), false), false);
             const int n = count(g);
             try {
                 g.universal_sync_cmd(s, false);
             } catch (...) {
                 EXPECT_EQ(count(g), n);
                 throw;
             }
         },
         "Invalid operation: no sync cmd!"},
        {"stream of a fetch", "get_dma_stream",
         [&](CmdsGenerator &g) { g.get_dma_stream(g.make_universal_fetch_cmd(tile, whole(tile), 1, 1, 4, 8, 23)); },
         "Invalid operation: only LD/ST/MV cmd has subips"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        kztest::LogCapture log;
        EXPECT_TRUE(throwsInternal([&] { r.make(g); }));
        const std::string line = log.lines().empty() ? "" : log.lines().back();
        if (!r.detail.empty())
            EXPECT_TRUE(matchesThrow(line, r.func, "src/common/cmds_generator.cpp", lit(r.detail))) << line;
        else
            EXPECT_TRUE(paramLine(line, r.func)) << line;
        // Nothing of the refused command is in the model.
        for (const ni::Cmd &c : g.m_model->cmds().cmds())
            EXPECT_TRUE(c.has_fetch() || c.has_sync() || c.ld().has_from_ddr()) << summary(c);
    }
    // A stream is made on first use and found again afterwards.
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    ni::Cmd *mv = g.make_universal_move_cmd(tile, whole(tile), tile, whole(tile));
    EXPECT_FALSE(mv->mv().has_dma_stream());
    ni::DMAStream *s = g.get_dma_stream(mv);
    EXPECT_TRUE(mv->mv().has_dma_stream());
    EXPECT_EQ(g.get_dma_stream(mv), s);
    EXPECT_EQ(s->sub_ips_size(), 0);
}

// Units and ids of one sequence of makers in each mode: ids count per unit
// from 1, a refused maker appends nothing and takes no id.
TEST_F(CmdsTest, UnitsAndIdsPerMode)
{
    const tensor_info_t src = tensor(4, 8, 1, 8, kPhy), t = tensor(4, 8, 1, 8, 0), o = tensor(4, 8, 1, 8, 0x100);
    const tensor_info_t f32 = tensor(4, 8, 1, 32, 0x200);
    const float mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Step {
        const char *what;
        std::function<ni::Cmd *(CmdsGenerator &, std::vector<ni::Cmd *> &)> make;
        const char *want[3]; // modes 0, 1, 2; "-" refused
    };
    // made[i] is what step i returned (null when refused).
    const Step steps[] = {
        {"LD",
         [&](CmdsGenerator &g, auto &) { return g.make_universal_load_cmd(src, whole(src), t, whole(t), false); },
         {"3#1", "3#1", "4#1"}},
        {"FETCH",
         [&](CmdsGenerator &g, auto &) { return g.make_universal_fetch_cmd(t, whole(t), 1, 1, 4, 8, 23); },
         {"0#1", "0#1", "1#1"}},
        {"LD",
         [&](CmdsGenerator &g, auto &) { return g.make_universal_load_cmd(src, whole(src), t, whole(t), false); },
         {"3#2", "3#2", "4#2"}},
        {"SYNC(LD) for warp/blend",
         [&](CmdsGenerator &g, auto &m) { return g.universal_sync_cmd(m[2], false); },
         {"2#1 wait 3#2", "-", "2#1 wait 4#2"}},
        {"SYNC(LD) for a convolution",
         [&](CmdsGenerator &g, auto &m) { return g.universal_sync_cmd(m[2], true); },
         {"0#2 wait 3#2", "0#2 wait 3#2", "1#2 wait 4#2"}},
        {"CONV",
         [&](CmdsGenerator &g, auto &) {
             return g.make_universal_conv_cmd(t, whole(t), o, whole(o), 1, 1, 4, 1, 16, 1, 4, 8, 23, false, true, true,
                                              true, true, false, false, false, 1, 1, 1, 1, 1, 0, 0);
         },
         {"0#3", "0#3", "1#3"}},
        {"SYNC(CONV)",
         [&](CmdsGenerator &g, auto &m) { return g.universal_sync_cmd(m[5], false); },
         {"3#3 wait 0#3", "3#3 wait 0#3", "4#3 wait 1#3"}},
        {"BLEND",
         [&](CmdsGenerator &g, auto &) {
             return g.make_universal_blend_cmd(t, t, t, o, 0, 1, 1, 0, 1, false, 7, 255, 255, 0, 0, 0);
         },
         {"2#2", "-", "2#2"}},
        {"WARP",
         [&](CmdsGenerator &g, auto &) {
             return g.make_warp_cmd(t, o, mat, whole(o), whole(t), npu_cv::INTERP_NEAREST, 0);
         },
         {"2#3", "-", "2#3"}},
        {"SYNC(WARP)",
         [&](CmdsGenerator &g, auto &m) { return g.universal_sync_cmd(m[8], true); },
         {"3#4 wait 2#3", "-", "4#4 wait 2#3"}},
        {"FMA",
         [&](CmdsGenerator &g, auto &) {
             return g.make_fma_arithmetic_cmd_affine(t, whole(t), ni::UINT8, f32, whole(f32), ni::FLOAT32, 2, 1);
         },
         {"3#5", "3#4", "-"}},
        {"ST",
         [&](CmdsGenerator &g, auto &) { return g.make_universal_store_cmd(t, whole(t), src, whole(src)); },
         {"3#6", "3#5", "4#5"}},
        {"FMA",
         [&](CmdsGenerator &g, auto &) {
             return g.make_fma_stats(t, whole(t), ni::UINT8, f32, bx(0, 0, 1, 1), ni::FLOAT32, 3, 1);
         },
         {"3#7", "3#6", "-"}},
        {"SYNC(FETCH)", [&](CmdsGenerator &g, auto &m) { return g.universal_sync_cmd(m[1], false); }, {"-", "-", "-"}},
    };
    const npu_cv::npu_mode_t modes[] = {npu_cv::NPU_MODE_FULL, npu_cv::NPU_MODE_VNPU_1, npu_cv::NPU_MODE_VNPU_2};
    for (int mi = 0; mi < 3; ++mi) {
        CmdsGenerator g(modes[mi], false);
        std::vector<ni::Cmd *> made;
        for (const Step &s : steps) {
            SCOPED_TRACE(std::string("mode ") + std::to_string(mi) + ": " + s.what);
            const int before = count(g);
            ni::Cmd *c = nullptr;
            const bool refused = throwsInternal([&] { c = s.make(g, made); });
            made.push_back(c);
            if (std::string(s.want[mi]) == "-") {
                EXPECT_TRUE(refused);
                EXPECT_EQ(count(g), before);
                continue;
            }
            ASSERT_FALSE(refused);
            ASSERT_EQ(count(g), before + 1);
            ASSERT_EQ(c, &last(g));
            std::string got = unit(*c);
            for (const ni::SyncEU &e : c->sync().sync_eus())
                got += " wait " + std::to_string(e.eu_idx()) + "#" + std::to_string(e.sync_id());
            EXPECT_EQ(got, s.want[mi]);
        }
        // Clearing the list keeps the numbering.
        const int32_t next = g.m_cmd_ids[mi == 2 ? 4 : 3];
        g.m_model->clear_cmds();
        EXPECT_EQ(g.make_universal_store_cmd(t, whole(t), src, whole(src))->id(), next);
    }
}

// ---- data movement on the NPU ------------------------------------------------

// A box of a DDR image loaded into OCM by one maker and stored into another
// DDR image by another equals the plain copy of the box; for NV12 and NV21
// both planes.
TEST_F(CmdsTest, LoadAndStoreOfABoxIsItsCopy)
{
    struct Row {
        const char *what;
        int32_t h, w, c, bits, stride;
        npu_cv::color_space_t cs;
        box_t box;
        npu_cv::npu_mode_t mode;
        bool viaDdr; // the load writes DDR directly
    };
    const Row rows[] = {
        {"GRAY", 20, 30, 1, 8, 0, npu_cv::COLOR_SPACE_GRAY, bx(3, 5, 17, 7), npu_cv::NPU_MODE_FULL, false},
        {"GRAY with stride", 20, 30, 1, 8, 48, npu_cv::COLOR_SPACE_GRAY, bx(0, 1, 30, 19), npu_cv::NPU_MODE_FULL,
         false},
        {"RGB with stride", 12, 21, 3, 8, 24, npu_cv::COLOR_SPACE_RGB, bx(5, 3, 9, 6), npu_cv::NPU_MODE_FULL, false},
        {"16-bit", 9, 13, 1, 16, 16, npu_cv::COLOR_SPACE_RAW16, bx(1, 2, 11, 5), npu_cv::NPU_MODE_FULL, false},
        {"two-channel 16-bit", 9, 13, 2, 16, 0, npu_cv::COLOR_SPACE_UV, bx(4, 0, 3, 9), npu_cv::NPU_MODE_FULL, false},
        {"NV12", 16, 24, 1, 8, 0, npu_cv::COLOR_SPACE_NV12, bx(4, 6, 12, 8), npu_cv::NPU_MODE_FULL, false},
        {"NV21 with stride", 16, 24, 1, 8, 32, npu_cv::COLOR_SPACE_NV21, bx(2, 2, 20, 10), npu_cv::NPU_MODE_FULL,
         false},
        {"RGB in mode 1", 12, 21, 3, 8, 24, npu_cv::COLOR_SPACE_RGB, bx(5, 3, 9, 6), npu_cv::NPU_MODE_VNPU_1, false},
        {"NV12 in mode 2", 16, 24, 1, 8, 0, npu_cv::COLOR_SPACE_NV12, bx(4, 6, 12, 8), npu_cv::NPU_MODE_VNPU_2, false},
        {"RGB from DDR to DDR", 12, 21, 3, 8, 24, npu_cv::COLOR_SPACE_RGB, bx(5, 3, 9, 6), npu_cv::NPU_MODE_FULL, true},
        {"NV12 from DDR to DDR", 16, 24, 1, 8, 0, npu_cv::COLOR_SPACE_NV12, bx(4, 6, 12, 8), npu_cv::NPU_MODE_FULL,
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        KZ_NPU_HOST_Reset();
        const bool nv = r.cs == npu_cv::COLOR_SPACE_NV12 || r.cs == npu_cv::COLOR_SPACE_NV21;
        const int64_t pitch = int64_t(r.stride ? r.stride : r.w) * r.c * r.bits / 8, px = r.c * r.bits / 8;
        const int64_t rows = nv ? r.h * 3 / 2 : r.h;
        Ddr src(static_cast<uint32_t>(pitch * rows), 7);
        // The destination: an image of the box's size at (2, 2) of a larger
        // one, so that a wrong offset or pitch shows.
        const int32_t dw = r.box.w + 6, dh = r.box.h + 4;
        const int64_t dpitch = int64_t(dw) * px, drows = nv ? dh * 3 / 2 : dh;
        Ddr dst(static_cast<uint32_t>(dpitch * drows), 0, 0xEE);
        const tensor_info_t s = tensor(r.h, r.w, r.c, r.bits, src.phys, r.stride, r.cs);
        const tensor_info_t d = tensor(dh, dw, r.c, r.bits, dst.phys, 0, r.cs);
        const box_t db = bx(2, 2, r.box.w, r.box.h);
        CmdsGenerator g(r.mode, false);
        g.m_resource->m_ocm_base_addr = 0;
        // An NV12/NV21 tile's chroma rows follow its luma rows.
        tensor_info_t t =
            g.m_resource->alloc_ocm_tensor(nv ? r.box.h * 3 / 2 : r.box.h, r.box.w, r.c, r.box.w, r.bits, r.cs, 16);
        t.h = r.box.h;
        if (r.viaDdr)
            g.universal_load_cmd(s, r.box, d, db, true);
        else {
            g.universal_load_cmd(s, r.box, t, whole(t), false);
            g.universal_store_cmd(t, whole(t), d, db);
        }
        ASSERT_TRUE(runs(g));
        std::vector<uint8_t> want = dst.bytes();
        auto place = [&](int64_t sy, int64_t dy, int64_t n, int64_t x, int64_t bytes) {
            for (int64_t i = 0; i < n; ++i)
                std::memcpy(&want[(dy + i) * dpitch + 2 * px], &src.data[(sy + i) * pitch + x], bytes);
        };
        std::fill(want.begin(), want.end(), 0xEE);
        place(r.box.y, 2, r.box.h, r.box.x * px, r.box.w * px);
        if (nv) // the chroma rows of the box: rows y / 2 onward, h / 2 of them
            place(r.h + r.box.y / 2, dh + 1, r.box.h / 2, r.box.x, r.box.w);
        EXPECT_TRUE(dst.bytes() == want);
    }
}

TEST_F(CmdsTest, MovesRawLoadsIntervalCopiesAndFillsOnTheNpu)
{
    // A move of a box between OCM tensors: GRAY and an NV12 plane pair.
    {
        const std::vector<uint8_t> in = pattern(24 * 12, 3);
        writeOcm(0, in);
        writeOcm(0x1000, std::vector<uint8_t>(16 * 12, 0));
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        const tensor_info_t a = nv12(8, 24, 0), b = nv12(8, 16, 0x1000);
        g.universal_move_cmd(a, bx(6, 2, 10, 4), b, bx(4, 4, 10, 4));
        g.universal_move_cmd(tensor(8, 24, 1, 8, 0), bx(0, 0, 3, 1), tensor(8, 16, 1, 8, 0x1000), bx(13, 0, 3, 1));
        ASSERT_TRUE(runs(g));
        std::vector<uint8_t> want(16 * 12, 0);
        for (int i = 0; i < 4; ++i)
            std::memcpy(&want[(4 + i) * 16 + 4], &in[(2 + i) * 24 + 6], 10);
        for (int i = 0; i < 2; ++i) // chroma rows 1 and 2 into rows 2 and 3
            std::memcpy(&want[(8 + 2 + i) * 16 + 4], &in[(8 + 1 + i) * 24 + 6], 10);
        std::memcpy(&want[13], &in[0], 3);
        EXPECT_TRUE(readOcm(0x1000, 16 * 12) == want);
    }
    // Packed raw rows: 16-byte units of 12 (RAW10) or 10 (RAW12) pixels.
    for (int bits : {10, 12}) {
        SCOPED_TRACE(bits);
        KZ_NPU_HOST_Reset();
        const int n = bits == 10 ? 12 : 10, stride = 100, rowBytes = ((stride - 1) / n + 1) * 16;
        Ddr src(static_cast<uint32_t>(rowBytes * 6), 11);
        Ddr dst(64 * 3, 0, 0xEE);
        const tensor_info_t s = tensor(6, 100, 1, bits, src.phys, stride,
                                       bits == 10 ? npu_cv::COLOR_SPACE_RAW10 : npu_cv::COLOR_SPACE_RAW12);
        const box_t b = bx(2 * n, 2, 3 * n - 1, 3); // three units of each row
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        const tensor_info_t t = tensor(3, 48, 1, 8, 0x200);
        g.load_raw_cmd(s, b, t, whole(t), false);
        g.make_universal_store_cmd(t, whole(t), tensor(3, 48, 1, 8, dst.phys, 64), bx(0, 0, 48, 3));
        ASSERT_TRUE(runs(g));
        std::vector<uint8_t> want(64 * 3, 0xEE);
        for (int r = 0; r < 3; ++r)
            std::memcpy(&want[r * 64], &src.data[(2 + r) * rowBytes + 2 * 16], 48);
        EXPECT_TRUE(dst.bytes() == want);
    }
    // An interval copy: one row of every V, N pixels of every H.
    {
        KZ_NPU_HOST_Reset();
        Ddr src(20 * 9 * 3, 13);
        Ddr dst(3 * 6 * 3, 0, 0xEE);
        const tensor_info_t s = tensor(9, 18, 3, 8, src.phys, 20, npu_cv::COLOR_SPACE_RGB);
        KZ_NPU_CV_DMA_CTRL c{};
        c.enMode = 1;
        c.u8VerSegRows = 3;
        c.u8HorSegSize = 6;
        c.u8ElemSize = 2;
        const tensor_info_t d = tensor(3, 6, 3, 8, dst.phys, 0, npu_cv::COLOR_SPACE_RGB);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        g.dma_interval_copy_cmd(s, whole(s), d, whole(d), &c, true);
        ASSERT_TRUE(runs(g));
        std::vector<uint8_t> want;
        for (int r = 0; r < 9; r += 3)
            for (int x = 0; x < 18; x += 6)
                want.insert(want.end(), &src.data[(r * 20 + x) * 3], &src.data[(r * 20 + x + 2) * 3]);
        EXPECT_TRUE(dst.bytes() == want);
    }
    // A memory fill: t.h rows of t.w pixels from (b.x, b.y) of the image,
    // whatever the box's size, with the fill stage at the tensor's size.
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        KZ_NPU_HOST_Reset();
        const int px = bits / 8, pitch = 12 * px;
        Ddr img(static_cast<uint32_t>(pitch * 8), 0, 0x11);
        // The fill area as a tensor of 5 x 3 pixels with the image's stride.
        const tensor_info_t t = tensor(3, 5, 1, bits, img.phys, 12);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *st = g.make_memset_store_cmd(t, bx(4, 2, 1, 1));
        g.insert_memset_sub_ip(st, t.w, t.h, t.c, t.bit_width, 0xA5);
        ASSERT_TRUE(runs(g));
        std::vector<uint8_t> want(static_cast<size_t>(pitch * 8), 0x11);
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 5 * px; ++x)
                want[(2 + r) * pitch + 4 * px + x] = (bits == 16 && x % 2) ? 0 : 0xA5;
        EXPECT_TRUE(img.bytes() == want);
    }
}

// ---- stages ---------------------------------------------------------------------

// `text` parsed as a message of m's type equals m.
::testing::AssertionResult sameAs(const pb::Message &m, const std::string &text)
{
    std::unique_ptr<pb::Message> want(m.New());
    if (!pb::TextFormat::ParseFromString(text, want.get()))
        return ::testing::AssertionFailure() << "bad expectation: " << text;
    if (!pb::util::MessageDifferencer::Equals(m, *want))
        return ::testing::AssertionFailure()
               << "\n got: " << m.ShortDebugString() << "\nwant: " << want->ShortDebugString();
    return ::testing::AssertionSuccess();
}

TEST_F(CmdsTest, InsertersAppendTheirStageInCallOrder)
{
    using Y = ni::YUVFormatSubIP;
    using K = ni::CCMSubIP;
    using Bay = ni::Bayer2rggbSubIP;
    const std::vector<double> m9 = {1, 2, 3, 4, 5, 6, 7, 8, 9.5}, o3 = {-1, 0, 2.5};
    std::vector<double> m16(16), o4 = {1, 2, 3, 4};
    for (int i = 0; i < 16; ++i)
        m16[i] = i * 0.25;
    struct Row {
        const char *what;
        std::function<ni::SubIP *(CmdsGenerator &, ni::Cmd *)> insert;
        std::string want;
    };
    const Row rows[] = {
        {"padding", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_padding_sub_ip(c, 4, 6, 3, 8, 1, 2, 3, 4, 7); },
         "padding { src_feat_height: 4 src_feat_width: 6 padding_ch: 3 padding_fbit: 8 padding_left: 1 "
         "padding_right: 2 padding_top: 3 padding_bottom: 4 padding_value: 7 }"},
        {"memset", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_memset_sub_ip(c, 5, 6, 2, 16, 9); },
         "padding { padding_left: 5 padding_top: 6 padding_ch: 2 padding_fbit: 16 padding_value: 9 }"},
        {"area resize",
         [](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_area_resize_sub_ip(c, 8, 16, 2, 16, 4, 8, 0.5f, 0.25f, true, false);
         },
         "area_resize { resize_in_h: 8 resize_in_w: 16 resize_ch: 2 resize_bit: 16 resize_out_h: 4 resize_out_w: 8 "
         "resize_h_ratio: 0.5 resize_w_ratio: 0.25 resize_in_signed: true }"},
        {"bilinear resize, offsets 0.5 and 0",
         [](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_bilinear_resize_sub_ip(c, 3, 5, 1, 16, 6, 10, 2, 2, false, true, true, 0.5f, 0.0f);
         },
         "bilinear_resize { resize_in_h: 3 resize_in_w: 5 resize_ch: 1 resize_bit: 16 resize_out_h: 6 "
         "resize_out_w: 10 resize_h_ratio: 2 resize_w_ratio: 2 resize_out_signed: true align_centers: true "
         "resize_h_offset: 2147483648 }"},
        {"bilinear resize, offsets 0.25 and 0.75",
         [](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_bilinear_resize_sub_ip(c, 1, 1, 1, 16, 1, 1, 1, 1, false, false, false, 0.25f, 0.75f);
         },
         "bilinear_resize { resize_in_h: 1 resize_in_w: 1 resize_ch: 1 resize_bit: 16 resize_out_h: 1 "
         "resize_out_w: 1 resize_h_ratio: 1 resize_w_ratio: 1 resize_h_offset: 1073741824 "
         "resize_w_offset: 3221225472 }"},
        {"pack", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_pack_sub_ip(c, ni::MSB, 10); },
         "pack { pack_mode: MSB pack_bit: 10 }"},
        {"unpack", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_unpack_sub_ip(c, ni::LSB, 12); },
         "unpack { unpack_mode: LSB unpack_bit: 12 }"},
        {"bgr pack", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_bgr_pack_sub_ip(c, 8); },
         "bgr_pack { bgr_pack_bit: 8 }"},
        {"bgr unpack", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_bgr_unpack_sub_ip(c, 16); },
         "bgr_unpack { bgr_unpack_bit: 16 }"},
        {"yuv format",
         [](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_yuv_format_sub_ip(c, 4, 8, 2, 6, 8, Y::YUV444TO42X, Y::NV21);
         },
         "yuv_format { yuv_format_in_h: 4 yuv_format_in_w: 8 yuv_format_out_h: 2 yuv_format_out_w: 6 "
         "yuv_format_bit: 8 yuv_format_func_select: YUV444TO42X yuv_format_42x: NV21 }"},
        {"ccm of 9 and 3 values",
         [&](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_ccm_sub_ip(c, 2, 3, 8, m9, o3, K::BGR0, K::RGGB, true, false);
         },
         "ccm { ccm_h: 2 ccm_w: 3 ccm_bit: 8 ccm_input_format: BGR0 ccm_output_format: RGGB "
         "input_signed: [true, true, true, true] output_signed: [false, false, false, false] "
         "ccm_mat33 { immediate_values: [1, 2, 3, 4, 5, 6, 7, 8, 9.5] } ccm_offset { immediate_values: [-1, 0, 2.5] } "
         "}"},
        {"ccm of 16 and 4 values",
         [&](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_ccm_sub_ip(c, 1, 1, 16, m16, o4, K::RGGB, K::BGRX, false, true);
         },
         "ccm { ccm_h: 1 ccm_w: 1 ccm_bit: 16 ccm_input_format: RGGB ccm_output_format: BGRX "
         "input_signed: [false, false, false, false] output_signed: [true, true, true, true] "
         "ccm_mat33 { immediate_values: [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75, 3, 3.25, 3.5, "
         "3.75] } ccm_offset { immediate_values: [1, 2, 3, 4] } }"},
        {"extract", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_extract_sub_ip(c, 4, 1, 2); },
         "extract { in_byte: 4 out_byte: 1 pos: 2 }"},
        {"bayer",
         [](CmdsGenerator &g, ni::Cmd *c) {
             return g.insert_bayer2rggb_sub_ip(c, 16, 8, 10, Bay::GRBG, Bay::RGGB2BAYER, true);
         },
         "bayer2rggb { bayer_width: 16 bayer_height: 8 bayer_bit: 10 bayer_pattern: GRBG "
         "bayer_func_select: RGGB2BAYER bayer_bgr0_enable: true }"},
        {"affine", [](CmdsGenerator &g, ni::Cmd *c) { return g.insert_affine_sub_ip(c, 1, -255, 255, true); },
         "affine { affine_k { immediate_values: [1, 1, 1, 1] } affine_b { immediate_values: [-255, -255, -255, -255] } "
         "affine_th { immediate_values: [255, 255, 255, 255] } affine_signed: true }"},
    };
    const tensor_info_t t = tensor(4, 8, 1, 8, 0), d = tensor(4, 8, 1, 8, kPhy);
    // All stages on one command, and each kind's stream.
    for (int k = 0; k < 3; ++k) {
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = k == 0   ? g.make_universal_move_cmd(t, whole(t), t, whole(t))
                     : k == 1 ? g.make_universal_load_cmd(d, whole(d), t, whole(t), false)
                              : g.make_universal_store_cmd(t, whole(t), d, whole(d));
        auto streamOf = [&]() -> const ni::DMAStream & {
            return k == 0 ? c->mv().dma_stream() : k == 1 ? c->ld().dma_stream() : c->st().dma_stream();
        };
        int n = 0;
        for (const Row &r : rows) {
            SCOPED_TRACE(r.what);
            ni::SubIP *s = r.insert(g, c);
            const ni::DMAStream &stream = streamOf();
            ASSERT_EQ(stream.sub_ips_size(), ++n);
            EXPECT_EQ(s, &stream.sub_ips(n - 1));
            EXPECT_TRUE(sameAs(*s, r.want));
        }
        EXPECT_EQ(count(g), 1);
    }
}

TEST_F(CmdsTest, InserterRefusals)
{
    const tensor_info_t t = tensor(4, 8, 1, 8, 0);
    const std::vector<double> m9(9, 1), m12(12, 1), o3(3, 0), o2(2, 0), o5(5, 0);
    using K = ni::CCMSubIP;
    struct Row {
        const char *what, *func;
        std::function<void(CmdsGenerator &, ni::Cmd *)> insert;
    };
    const Row rows[] = {
        {"memset of 12 bits", "insert_memset_sub_ip",
         [](CmdsGenerator &g, ni::Cmd *c) { g.insert_memset_sub_ip(c, 4, 4, 1, 12, 0); }},
        {"bilinear offset 1", "insert_bilinear_resize_sub_ip",
         [](CmdsGenerator &g, ni::Cmd *c) {
             g.insert_bilinear_resize_sub_ip(c, 2, 2, 1, 16, 4, 4, 1, 1, false, false, false, 1.0f, 0);
         }},
        {"bilinear offset below 0", "insert_bilinear_resize_sub_ip",
         [](CmdsGenerator &g, ni::Cmd *c) {
             g.insert_bilinear_resize_sub_ip(c, 2, 2, 1, 16, 4, 4, 1, 1, false, false, false, 0, -0.25f);
         }},
        {"bilinear offset NaN", "insert_bilinear_resize_sub_ip",
         [](CmdsGenerator &g, ni::Cmd *c) {
             g.insert_bilinear_resize_sub_ip(c, 2, 2, 1, 16, 4, 4, 1, 1, false, false, false, NAN, 0);
         }},
        {"ccm of 12 values", "insert_ccm_sub_ip",
         [&](CmdsGenerator &g, ni::Cmd *c) {
             g.insert_ccm_sub_ip(c, 1, 1, 8, m12, o3, K::BGR0, K::BGR0, false, false);
         }},
        {"ccm offsets of 2", "insert_ccm_sub_ip",
         [&](CmdsGenerator &g, ni::Cmd *c) {
             g.insert_ccm_sub_ip(c, 1, 1, 8, m9, o2, K::BGR0, K::BGR0, false, false);
         }},
        {"ccm offsets of 5", "insert_ccm_sub_ip",
         [&](CmdsGenerator &g, ni::Cmd *c) {
             g.insert_ccm_sub_ip(c, 1, 1, 8, m9, o5, K::BGR0, K::BGR0, false, false);
         }},
        {"stage of nothing", "insert_pack_sub_ip",
         [](CmdsGenerator &g, ni::Cmd *) { g.insert_pack_sub_ip(nullptr, ni::MSB, 8); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = g.make_universal_move_cmd(t, whole(t), t, whole(t));
        g.insert_pack_sub_ip(c, ni::MSB, 8);
        kztest::LogCapture log;
        EXPECT_TRUE(throwsInternal([&] { r.insert(g, c); }));
        EXPECT_TRUE(paramLine(onlyLine(log), r.func)) << onlyLine(log);
        EXPECT_EQ(c->mv().dma_stream().sub_ips_size(), 1); // nothing appended
    }
    // A command without a stream: the kind's text.
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    ni::Cmd *f = g.make_universal_fetch_cmd(t, whole(t), 1, 1, 4, 8, 23);
    ni::Cmd *s =
        g.universal_sync_cmd(g.make_universal_load_cmd(tensor(4, 8, 1, 8, kPhy), whole(t), t, whole(t), false), true);
    for (ni::Cmd *c : {f, s}) {
        kztest::LogCapture log;
        EXPECT_TRUE(throwsInternal([&] { g.insert_affine_sub_ip(c, 1, 0, 255, false); }));
        EXPECT_TRUE(matchesThrow(onlyLine(log), "insert_affine_sub_ip", "src/common/cmds_generator.cpp",
                                 lit("Invalid operation: only LD/ST/MV cmd has subips")))
            << onlyLine(log);
    }
    EXPECT_FALSE(f->has_ld() || f->has_st() || f->has_mv());
}

// ---- YUV 4:2:0: the fields -----------------------------------------------------

TEST_F(CmdsTest, Yuv420Descriptors)
{
    const tensor_info_t tile = tensor(4, 8, 4, 8, 0x100, 0, npu_cv::COLOR_SPACE_YUV444);
    const tensor_info_t yImg = tensor(16, 32, 1, 8, kPhy),
                        uvImg = tensor(8, 16, 2, 8, kPhy2, 0, npu_cv::COLOR_SPACE_UV);
    const tensor_info_t yTile = tensor(4, 8, 1, 8, 0x200),
                        uvTile = tensor(2, 4, 2, 8, 0x300, 0, npu_cv::COLOR_SPACE_UV);
    const tensor_info_t src444 = tensor(16, 32, 4, 8, kPhy, 0, npu_cv::COLOR_SPACE_YUV444);
    const tensor_info_t nvImg = nv12(16, 32, kPhy2, 40), nvTile = nv12(4, 8, 0x400);
    const tensor_info_t legacy = tensor(32, 64, 1, 8, kPhy, 0, npu_cv::COLOR_SPACE_YUV420_LEGACY);
    const tensor_info_t legacyTile = tensor(4, 12, 1, 8, 0x40, 16, npu_cv::COLOR_SPACE_YUV420_LEGACY);
    const tensor_info_t row8 = tensor(1, 8, 1, 8, 0x500), lines = tensor(4, 12, 1, 8, 0);
    // Plane rule of the 4:4:4 tile's whole box.
    const std::string tilePlane = D(0x100, 128, {32}, 32, {4});
    struct Row {
        const char *what;
        std::function<void(CmdsGenerator &)> make;
        std::string want;
    };
    const Row rows[] = {
        {"store with a separate chroma side",
         [&](CmdsGenerator &g) { g.st_yuv420_cmd(tile, whole(tile), yImg, bx(8, 4, 8, 4), uvImg, bx(4, 2, 4, 2)); },
         "st@3#1 from_ocm" + tilePlane + " uv_to_ddr" + D(kD2 + 64 + 8, 64, {32}, 8, {2}) + " to_ddr" +
             D(kD + 4 * 32 + 8, 128, {32}, 8, {4})},
        {"load into DDR planes",
         [&](CmdsGenerator &g) {
             g.ld_yuv420_cmd(src444, bx(8, 4, 8, 4), yImg, bx(8, 4, 8, 4), uvImg, bx(4, 2, 4, 2));
         },
         "ld@3#1 from_ddr" + D(kD + 4 * 128 + 32, 512, {128}, 32, {4}) + " to_ddr" +
             D(kD + 4 * 32 + 8, 128, {32}, 8, {4}) + " uv_to_ddr" + D(kD2 + 64 + 8, 64, {32}, 8, {2})},
        {"converting load into OCM planes",
         [&](CmdsGenerator &g) {
             g.ld_cvt_yuv420_cmd(src444, bx(8, 4, 8, 4), yTile, whole(yTile), uvTile, whole(uvTile));
         },
         "ld@3#1 from_ddr" + D(kD + 4 * 128 + 32, 512, {128}, 32, {4}) + " to_ocm" + D(0x200, 32, {8}, 8, {4}) +
             " uv_to_ocm" + D(0x300, 16, {8}, 8, {2})},
        {"move of split planes",
         [&](CmdsGenerator &g) {
             g.make_universal_yuv420_mv_cmd(yTile, whole(yTile), uvTile, whole(uvTile), tile, whole(tile));
         },
         "mv@3#1 from_ocm" + D(0x200, 32, {8}, 8, {4}) + " to_ocm" + tilePlane + " uv_from_ocm" +
             D(0x300, 16, {8}, 8, {2})},
        {"4:2:0 store of a 4:4:4 tile",
         [&](CmdsGenerator &g) { g.make_yuv420_store_cmd(tile, whole(tile), nvImg, bx(2, 4, 8, 4)); },
         "st@3#1 from_ocm" + tilePlane + " uv_to_ddr" + D(kD2 + 2 + 40 * (16 + 2), 80, {40}, 8, {2}) + " to_ddr" +
             D(kD2 + 4 * 40 + 2, 160, {40}, 8, {4})},
        {"4:2:0 move of a 4:4:4 tile",
         [&](CmdsGenerator &g) { g.make_yuv420_move_cmd(tile, whole(tile), nvTile, whole(nvTile)); },
         "mv@3#1 from_ocm" + tilePlane + " to_ocm" + D(0x400, 32, {8}, 8, {4}) + " uv_to_ocm" +
             D(0x400 + 32, 16, {8}, 8, {2})},
        {"odd height at an even row: rows rounded down",
         [&](CmdsGenerator &g) { g.make_yuv420_move_cmd(tile, bx(0, 0, 8, 3), nvTile, bx(0, 0, 8, 3)); },
         "mv@3#1 from_ocm" + D(0x100, 96, {32}, 32, {3}) + " to_ocm" + D(0x400, 24, {8}, 8, {3}) + " uv_to_ocm" +
             D(0x400 + 32, 8, {8}, 8, {1})},
        {"even width at an odd column",
         [&](CmdsGenerator &g) { g.make_yuv420_store_cmd(tile, bx(0, 0, 2, 2), nvImg, bx(3, 2, 2, 2)); },
         "st@3#1 from_ocm" + D(0x100, 64, {32}, 8, {2}) + " uv_to_ddr" + D(kD2 + 3 + 40 * 17, 40, {40}, 2, {1}) +
             " to_ddr" + D(kD2 + 80 + 3, 80, {40}, 2, {2})},
        {"legacy load",
         [&](CmdsGenerator &g) { g.load_yuv420_legacy_cmd(legacy, bx(4, 2, 8, 4), lines, whole(lines)); },
         "ld@3#1 from_ddr" + D(kD + 4 + 2 * 96, 384, {96}, 12, {4}) + " to_ocm" + D(0, 48, {12}, 12, {4})},
        {"legacy move of the even rows",
         [&](CmdsGenerator &g) { g.make_yuv420_legacy_mv_cmd_y(legacyTile, bx(2, 0, 8, 2), row8, whole(row8)); },
         "mv@3#1 from_ocm" + D(0x40 + 2, 32, {32}, 8, {1}) + " to_ocm" + D(0x500, 8, {8}, 8, {1})},
        {"legacy move of the odd rows",
         [&](CmdsGenerator &g) { g.make_yuv420_legacy_mv_cmd_uv(legacyTile, bx(2, 0, 8, 2), row8, whole(row8)); },
         "mv@3#1 from_ocm" + D(0x40 + 16 + 2, 32, {32}, 8, {1}) + " to_ocm" + D(0x500, 8, {8}, 8, {1})},
        {"legacy moves of an NV12 tile, from row 2",
         [&](CmdsGenerator &g) {
             const tensor_info_t nv = nv12(4, 12, 0x40, 16);
             g.make_yuv420_legacy_mv_cmd_y(nv, bx(0, 2, 8, 2), row8, whole(row8));
             g.make_yuv420_legacy_mv_cmd_uv(nv, bx(0, 2, 8, 2), row8, whole(row8));
         },
         "mv@3#1 from_ocm" + D(0x40 + 32, 32, {32}, 8, {1}) + " to_ocm" + D(0x500, 8, {8}, 8, {1}) +
             " | mv@3#2 from_ocm" + D(0x40 + 48, 32, {32}, 8, {1}) + " to_ocm" + D(0x500, 8, {8}, 8, {1})},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        r.make(g);
        EXPECT_EQ(appended(g, 0), r.want);
    }
    // In mode 2 the pair runs on unit 4 with consecutive ids.
    CmdsGenerator g(npu_cv::NPU_MODE_VNPU_2, false);
    g.make_universal_load_cmd(yImg, whole(yImg), yTile, whole(yTile), false);
    g.store_yuv420_cmd(nvTile, whole(nvTile), nvImg, bx(0, 0, 8, 4));
    EXPECT_EQ(unit(g.m_model->cmds().cmds(1)) + " " + unit(g.m_model->cmds().cmds(2)), "4#2 4#3");
}

TEST_F(CmdsTest, Yuv420Refusals)
{
    const tensor_info_t gray = tensor(16, 32, 1, 8, kPhy), grayTile = tensor(4, 8, 1, 8, 0);
    const tensor_info_t tile = tensor(4, 8, 4, 8, 0x100, 0, npu_cv::COLOR_SPACE_YUV444);
    const tensor_info_t nvImg = nv12(16, 32, kPhy), nv21Tile = nv12(4, 8, 0, 0, npu_cv::COLOR_SPACE_NV21);
    struct Row {
        const char *what, *func;
        std::function<void(CmdsGenerator &)> make;
    };
    const Row rows[] = {
        {"GRAY plane pair load", "load_yuv420_cmd",
         [&](CmdsGenerator &g) { g.load_yuv420_cmd(gray, whole(grayTile), grayTile, whole(grayTile), false); }},
        {"GRAY plane pair store", "store_yuv420_cmd",
         [&](CmdsGenerator &g) { g.store_yuv420_cmd(grayTile, whole(grayTile), gray, whole(grayTile)); }},
        {"GRAY plane pair move", "move_yuv420_cmd",
         [&](CmdsGenerator &g) { g.move_yuv420_cmd(grayTile, whole(grayTile), grayTile, whole(grayTile)); }},
        {"4:2:0 store into GRAY", "make_yuv420_store_cmd",
         [&](CmdsGenerator &g) { g.make_yuv420_store_cmd(tile, whole(tile), gray, whole(tile)); }},
        {"odd height at an odd row", "make_yuv420_store_cmd",
         [&](CmdsGenerator &g) { g.make_yuv420_store_cmd(tile, bx(0, 0, 8, 3), nvImg, bx(0, 1, 8, 3)); }},
        {"odd width at an odd column", "make_yuv420_move_cmd",
         [&](CmdsGenerator &g) { g.make_yuv420_move_cmd(tile, bx(0, 0, 3, 2), nv21Tile, bx(1, 0, 3, 2)); }},
        {"4:2:0 move into GRAY", "make_yuv420_move_cmd",
         [&](CmdsGenerator &g) { g.make_yuv420_move_cmd(tile, whole(tile), grayTile, whole(grayTile)); }},
        {"legacy load of NV12", "load_yuv420_legacy_cmd",
         [&](CmdsGenerator &g) { g.load_yuv420_legacy_cmd(nvImg, whole(grayTile), grayTile, whole(grayTile)); }},
        {"legacy move of NV21", "make_yuv420_legacy_mv_cmd_y",
         [&](CmdsGenerator &g) {
             g.make_yuv420_legacy_mv_cmd_y(nv21Tile, whole(nv21Tile), grayTile, whole(grayTile));
         }},
        {"legacy move of GRAY", "make_yuv420_legacy_mv_cmd_uv",
         [&](CmdsGenerator &g) {
             g.make_yuv420_legacy_mv_cmd_uv(grayTile, whole(grayTile), grayTile, whole(grayTile));
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        std::string line;
        EXPECT_TRUE(refusedBare(
            g, [&] { r.make(g); }, &line));
        EXPECT_TRUE(paramLine(line, r.func)) << line;
    }
}

// ---- stages and 4:2:0 on the NPU -----------------------------------------------

struct Img {
    int32_t h, w, c, bits;
    npu_cv::color_space_t cs;
    int32_t stride;
    int64_t pitch() const { return int64_t(stride ? stride : w) * c * bits / 8; }
    uint32_t bytes() const
    {
        // NV12/NV21: the chroma rows after the luma rows; legacy 4:2:0: rows
        // of 3/2 the width.
        const bool nv = cs == npu_cv::COLOR_SPACE_NV12 || cs == npu_cv::COLOR_SPACE_NV21;
        const bool wide = nv || cs == npu_cv::COLOR_SPACE_YUV420_LEGACY;
        return static_cast<uint32_t>(pitch() * (wide ? h * 3 / 2 : h));
    }
};

using Bytes = std::vector<uint8_t>;

// One source image through a list of makers into one destination image;
// `want` gives the destination's bytes from the source's.
struct Chain {
    const char *what;
    Img in, out;
    std::function<void(CmdsGenerator &, const tensor_info_t &src, const tensor_info_t &dst)> build;
    std::function<Bytes(const Bytes &in)> want;
    std::function<void(Bytes &in)> prepare = nullptr;
};

void runChains(const std::vector<Chain> &chains)
{
    for (const Chain &k : chains) {
        SCOPED_TRACE(k.what);
        KZ_NPU_HOST_Reset();
        Ddr src(k.in.bytes(), 5), dst(k.out.bytes(), 0, 0xEE);
        if (k.prepare) {
            Bytes b = src.bytes();
            k.prepare(b);
            std::memcpy(src.data, b.data(), b.size());
        }
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        g.m_resource->m_ocm_base_addr = 0;
        k.build(g, tensor(k.in.h, k.in.w, k.in.c, k.in.bits, src.phys, k.in.stride, k.in.cs),
                tensor(k.out.h, k.out.w, k.out.c, k.out.bits, dst.phys, k.out.stride, k.out.cs));
        ASSERT_TRUE(runs(g));
        const Bytes want = k.want(src.bytes());
        ASSERT_EQ(want.size(), dst.size);
        EXPECT_TRUE(dst.bytes() == want);
    }
}

tensor_info_t ocmTile(CmdsGenerator &g, int32_t h, int32_t w, int32_t c, int32_t bits,
                      npu_cv::color_space_t cs = npu_cv::COLOR_SPACE_GRAY)
{
    return g.m_resource->alloc_ocm_tensor(h, w, c, w, bits, cs, 32);
}

uint8_t round4(int a, int b, int c, int d) { return static_cast<uint8_t>((a + b + c + d + 2) / 4); }

TEST_F(CmdsTest, StageChainsGiveTheirReferenceResults)
{
    using Y = ni::YUVFormatSubIP;
    const npu_cv::color_space_t GRAY = npu_cv::COLOR_SPACE_GRAY, RGB = npu_cv::COLOR_SPACE_RGB;
    const std::vector<double> mix = {0.5, 0.25, 0.25, 0, 1, 0, 0.125, 0, 0.75}, off = {10, -20, 0.5};
    std::vector<Chain> chains = {
        {"padding on the four sides",
         {10, 12, 1, 8, GRAY, 16},
         {7, 8, 1, 8, GRAY, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 7, 8, 1, 8);
             g.insert_padding_sub_ip(g.make_universal_load_cmd(s, bx(2, 3, 5, 4), t, whole(t), false), 4, 5, 1, 8, 1, 2,
                                     1, 2, 9);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o(56, 9);
             for (int r = 0; r < 4; ++r)
                 std::memcpy(&o[(1 + r) * 8 + 1], &in[(3 + r) * 16 + 2], 5);
             return o;
         }},
        {"area resize of 2 x 2 between pack and unpack",
         {8, 16, 1, 8, GRAY, 0},
         {2, 4, 1, 8, GRAY, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 2, 4, 1, 8);
             ni::Cmd *ld = g.make_universal_load_cmd(s, bx(6, 2, 8, 4), t, whole(t), false);
             g.insert_pack_sub_ip(ld, ni::MSB, 8);
             g.insert_area_resize_sub_ip(ld, 4, 8, 1, 16, 2, 4, 0.5f, 0.5f, false, false);
             g.insert_unpack_sub_ip(ld, ni::MSB, 8);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o;
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 4; ++x) {
                     auto p = [&](int dy, int dx) { return in[(2 + 2 * y + dy) * 16 + 6 + 2 * x + dx]; };
                     o.push_back(round4(p(0, 0), p(0, 1), p(1, 0), p(1, 1)));
                 }
             return o;
         }},
        {"bilinear resize with a quarter-pixel offset",
         {3, 5, 1, 8, GRAY, 0},
         {5, 9, 1, 8, GRAY, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 5, 9, 1, 8);
             ni::Cmd *ld = g.make_universal_load_cmd(s, whole(s), t, whole(t), false);
             g.insert_pack_sub_ip(ld, ni::MSB, 8);
             g.insert_bilinear_resize_sub_ip(ld, 3, 5, 1, 16, 5, 9, 0.5f, 0.5f, false, false, false, 0.0f, 0.25f);
             g.insert_unpack_sub_ip(ld, ni::MSB, 8);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o;
             for (int y = 0; y < 5; ++y)
                 for (int x = 0; x < 9; ++x) {
                     const double X = 0.25 + 0.5 * x, Yp = 0.5 * y;
                     const int x0 = std::min(4, int(X)), y0 = std::min(2, int(Yp));
                     const int x1 = std::min(4, x0 + 1), y1 = std::min(2, y0 + 1);
                     const double fx = X >= 4 ? 0 : X - x0, fy = Yp >= 2 ? 0 : Yp - y0;
                     auto p = [&](int yy, int xx) { return double(in[yy * 5 + xx]); };
                     const double v = p(y0, x0) * (1 - fx) * (1 - fy) + p(y0, x1) * fx * (1 - fy) +
                                      p(y1, x0) * (1 - fx) * fy + p(y1, x1) * fx * fy;
                     o.push_back(static_cast<uint8_t>(std::floor(v + 0.5)));
                 }
             return o;
         }},
        {"colour matrix between bgr pack and unpack",
         {4, 6, 3, 8, RGB, 0},
         {2, 5, 3, 8, RGB, 0},
         [&](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 2, 5, 3, 8, RGB);
             ni::Cmd *ld = g.make_universal_load_cmd(s, bx(1, 1, 5, 2), t, whole(t), false);
             g.insert_bgr_pack_sub_ip(ld, 8);
             g.insert_ccm_sub_ip(ld, 2, 5, 8, mix, off, ni::CCMSubIP::BGR0, ni::CCMSubIP::BGR0, false, false);
             g.insert_bgr_unpack_sub_ip(ld, 8);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [&](const Bytes &in) {
             Bytes o;
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 5; ++x)
                     for (int i = 0; i < 3; ++i) {
                         double v = off[i];
                         for (int j = 0; j < 3; ++j)
                             v += mix[i * 3 + j] * in[((1 + y) * 6 + 1 + x) * 3 + j];
                         o.push_back(static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::trunc(v)))));
                     }
             return o;
         }},
        {"extract of the second byte of four",
         {3, 4, 4, 8, npu_cv::COLOR_SPACE_RGBA, 0},
         {3, 4, 1, 8, GRAY, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 3, 4, 1, 8);
             g.insert_extract_sub_ip(g.make_universal_load_cmd(s, whole(s), t, whole(t), false), 4, 1, 1);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o;
             for (int i = 0; i < 12; ++i)
                 o.push_back(in[4 * i + 1]);
             return o;
         }},
        {"pack of LSB mode puts the byte high",
         {2, 8, 1, 8, GRAY, 0},
         {2, 8, 1, 16, npu_cv::COLOR_SPACE_RAW16, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 2, 8, 1, 16, npu_cv::COLOR_SPACE_RAW16);
             g.insert_pack_sub_ip(g.make_universal_load_cmd(s, whole(s), t, whole(t), false), ni::LSB, 8);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o;
             for (uint8_t v : in)
                 o.insert(o.end(), {0, v});
             return o;
         }},
        {"unpack of MSB mode keeps the low byte",
         {2, 8, 1, 16, npu_cv::COLOR_SPACE_RAW16, 0},
         {2, 8, 1, 8, GRAY, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 2, 8, 1, 8);
             g.insert_unpack_sub_ip(g.make_universal_load_cmd(s, whole(s), t, whole(t), false), ni::MSB, 8);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o;
             for (size_t i = 0; i < in.size(); i += 2)
                 o.push_back(in[i]);
             return o;
         }},
        {"affine stage on 16-bit samples",
         {2, 8, 1, 16, npu_cv::COLOR_SPACE_RAW16, 0},
         {2, 8, 1, 16, npu_cv::COLOR_SPACE_RAW16, 0},
         [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
             const tensor_info_t t = ocmTile(g, 2, 8, 1, 16, npu_cv::COLOR_SPACE_RAW16);
             g.insert_affine_sub_ip(g.make_universal_load_cmd(s, whole(s), t, whole(t), false), 2, -10, 1000, false);
             g.make_universal_store_cmd(t, whole(t), d, whole(d));
         },
         [](const Bytes &in) {
             Bytes o;
             for (size_t i = 0; i < in.size(); i += 2) {
                 const int v = std::min(1000, std::max(0, 2 * (in[i] | in[i + 1] << 8) - 10));
                 o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)});
             }
             return o;
         },
         [](Bytes &in) { // samples below 512, some below 5
             for (size_t i = 0; i < in.size(); i += 2)
                 in[i + 1] &= 1;
             in[0] = 3, in[1] = 0;
         }},
    };
    // Packed 4:2:2 into both planes of a 4:2:0 image: to 4:4:4 on the load,
    // to 4:2:0 on the move or the store. Chroma of a 2 x 2 block: the
    // rounded mean of its two rows' samples.
    auto nvFromUyvy = [](bool nv21) {
        return [nv21](const Bytes &in) {
            Bytes o(8 * 4 * 3 / 2);
            auto at = [&](int y, int x) { return in[(2 + y) * 24 + 8 + x]; }; // box (4, 2) of 12 x 6 UYVY
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x)
                    o[y * 8 + x] = at(y, 2 * x + 1);
            for (int k = 0; k < 2; ++k)
                for (int p = 0; p < 4; ++p) {
                    const uint8_t u = uint8_t((at(2 * k, 4 * p) + at(2 * k + 1, 4 * p) + 1) / 2);
                    const uint8_t v = uint8_t((at(2 * k, 4 * p + 2) + at(2 * k + 1, 4 * p + 2) + 1) / 2);
                    o[32 + k * 8 + 2 * p] = nv21 ? v : u;
                    o[32 + k * 8 + 2 * p + 1] = nv21 ? u : v;
                }
            return o;
        };
    };
    auto loadUyvy = [](CmdsGenerator &g, const tensor_info_t &s) {
        const tensor_info_t t = ocmTile(g, 4, 8, 4, 8, npu_cv::COLOR_SPACE_YUV444);
        g.insert_yuv_format_sub_ip(g.make_universal_load_cmd(s, bx(4, 2, 8, 4), t, whole(t), false), 4, 8, 4, 8, 8,
                                   Y::YUV42XTO444, Y::UYVY);
        return t;
    };
    for (bool nv21 : {false, true}) {
        const npu_cv::color_space_t cs = nv21 ? npu_cv::COLOR_SPACE_NV21 : npu_cv::COLOR_SPACE_NV12;
        const Y::YUVFormat42x f = nv21 ? Y::NV21 : Y::NV12;
        chains.push_back({nv21 ? "UYVY to NV21 by the 4:2:0 move" : "UYVY to NV12 by the 4:2:0 move",
                          {6, 12, 2, 8, npu_cv::COLOR_SPACE_UYVY, 0},
                          {4, 8, 1, 8, cs, 0},
                          [=](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                              const tensor_info_t t4 = loadUyvy(g, s);
                              tensor_info_t nv = ocmTile(g, 6, 8, 1, 8, cs);
                              nv.h = 4;
                              g.insert_yuv_format_sub_ip(g.make_yuv420_move_cmd(t4, whole(t4), nv, whole(nv)), 4, 8, 4,
                                                         8, 8, Y::YUV444TO42X, f);
                              g.universal_store_cmd(nv, whole(nv), d, whole(d));
                          },
                          nvFromUyvy(nv21)});
    }
    // The same into the box (2, 2) of a 12 x 8 image: luma rows 2 to 5,
    // chroma rows 1 and 2.
    chains.push_back({"UYVY to NV12 by the 4:2:0 store",
                      {6, 12, 2, 8, npu_cv::COLOR_SPACE_UYVY, 0},
                      {8, 12, 1, 8, npu_cv::COLOR_SPACE_NV12, 0},
                      [=](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                          const tensor_info_t t4 = loadUyvy(g, s);
                          g.insert_yuv_format_sub_ip(g.make_yuv420_store_cmd(t4, whole(t4), d, bx(2, 2, 8, 4)), 4, 8, 4,
                                                     8, 8, Y::YUV444TO42X, Y::NV12);
                      },
                      [=](const Bytes &in) {
                          const Bytes nv = nvFromUyvy(false)(in);
                          Bytes o(12 * 8 * 3 / 2, 0xEE);
                          for (int r = 0; r < 4; ++r)
                              std::memcpy(&o[(2 + r) * 12 + 2], &nv[r * 8], 8);
                          for (int r = 0; r < 2; ++r)
                              std::memcpy(&o[(8 + 1 + r) * 12 + 2], &nv[32 + r * 8], 8);
                          return o;
                      }});
    // 4:4:4 (Y, U, V, 0) into split planes: the luma rows, then the chroma
    // row of every two, by each maker with a separate chroma side. The
    // destination holds the luma plane, then the interleaved chroma.
    auto splitPlanes = [](const Bytes &in) {
        Bytes o(8 * 4 * 3 / 2);
        auto c = [&](int y, int x, int k) { return in[(y * 8 + x) * 4 + k]; };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                o[y * 8 + x] = c(y, x, 0);
        for (int k = 0; k < 2; ++k)
            for (int p = 0; p < 4; ++p)
                for (int q = 0; q < 2; ++q)
                    o[32 + k * 8 + 2 * p + q] = round4(c(2 * k, 2 * p, 1 + q), c(2 * k, 2 * p + 1, 1 + q),
                                                       c(2 * k + 1, 2 * p, 1 + q), c(2 * k + 1, 2 * p + 1, 1 + q));
        return o;
    };
    const Img yuv444{4, 8, 4, 8, npu_cv::COLOR_SPACE_YUV444, 0}, planes{6, 8, 1, 8, GRAY, 0};
    auto yOf = [](const tensor_info_t &d) { return tensor(4, 8, 1, 8, d.phy_addr); };
    auto uvOf = [](const tensor_info_t &d) { return tensor(2, 4, 2, 8, d.phy_addr + 32, 0, npu_cv::COLOR_SPACE_UV); };
    auto to420 = [](CmdsGenerator &g, ni::Cmd *c) {
        g.insert_yuv_format_sub_ip(c, 4, 8, 4, 8, 8, Y::YUV444TO42X, Y::NV12);
    };
    chains.push_back({"converting load into OCM planes", yuv444, planes,
                      [=](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                          const tensor_info_t y = ocmTile(g, 4, 8, 1, 8),
                                              uv = ocmTile(g, 2, 4, 2, 8, npu_cv::COLOR_SPACE_UV);
                          to420(g, g.ld_cvt_yuv420_cmd(s, whole(s), y, whole(y), uv, whole(uv)));
                          g.make_universal_store_cmd(y, whole(y), yOf(d), whole(y));
                          g.make_universal_store_cmd(uv, whole(uv), uvOf(d), whole(uv));
                      },
                      splitPlanes});
    chains.push_back({"load into DDR planes", yuv444, planes,
                      [=](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                          const tensor_info_t y = yOf(d), uv = uvOf(d);
                          to420(g, g.ld_yuv420_cmd(s, whole(s), y, whole(y), uv, whole(uv)));
                      },
                      splitPlanes});
    chains.push_back({"store with a separate chroma side", yuv444, planes,
                      [=](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                          const tensor_info_t t = ocmTile(g, 4, 8, 4, 8, npu_cv::COLOR_SPACE_YUV444);
                          g.make_universal_load_cmd(s, whole(s), t, whole(t), false);
                          const tensor_info_t y = yOf(d), uv = uvOf(d);
                          to420(g, g.st_yuv420_cmd(t, whole(t), y, whole(y), uv, whole(uv)));
                      },
                      splitPlanes});
    // And back: split planes of an NV12 image into a 4:4:4 tile, each
    // chroma sample over its 2 x 2 pixels.
    chains.push_back({"move of split planes to 4:4:4",
                      {4, 8, 1, 8, npu_cv::COLOR_SPACE_NV12, 0},
                      yuv444,
                      [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                          tensor_info_t nv = ocmTile(g, 6, 8, 1, 8, npu_cv::COLOR_SPACE_NV12);
                          nv.h = 4;
                          g.universal_load_cmd(s, whole(s), nv, whole(nv), false);
                          const tensor_info_t y = tensor(4, 8, 1, 8, nv.phy_addr);
                          const tensor_info_t uv = tensor(2, 4, 2, 8, nv.phy_addr + 32, 0, npu_cv::COLOR_SPACE_UV);
                          const tensor_info_t t = ocmTile(g, 4, 8, 4, 8, npu_cv::COLOR_SPACE_YUV444);
                          g.insert_yuv_format_sub_ip(
                              g.make_universal_yuv420_mv_cmd(y, whole(y), uv, whole(uv), t, whole(t)), 4, 8, 4, 8, 8,
                              Y::YUV42XTO444, Y::NV12);
                          g.make_universal_store_cmd(t, whole(t), d, whole(d));
                      },
                      [](const Bytes &in) {
                          Bytes o;
                          for (int y = 0; y < 4; ++y)
                              for (int x = 0; x < 8; ++x)
                                  o.insert(o.end(), {in[y * 8 + x], in[32 + (y / 2) * 8 + (x / 2) * 2],
                                                     in[32 + (y / 2) * 8 + (x / 2) * 2 + 1], 0});
                          return o;
                      }});
    // Legacy 4:2:0: a box of rows of 3/2 the width loaded, then its even and
    // its odd rows moved apart; the destination holds the even rows, then
    // the odd ones.
    chains.push_back({"legacy load and row moves",
                      {6, 8, 1, 8, npu_cv::COLOR_SPACE_YUV420_LEGACY, 8},
                      {4, 6, 1, 8, GRAY, 0},
                      [](CmdsGenerator &g, const tensor_info_t &s, const tensor_info_t &d) {
                          tensor_info_t l = ocmTile(g, 4, 6, 1, 8);
                          g.load_yuv420_legacy_cmd(s, bx(2, 2, 4, 4), l, whole(l));
                          l.color_space = npu_cv::COLOR_SPACE_YUV420_LEGACY;
                          const tensor_info_t ev = ocmTile(g, 2, 6, 1, 8), od = ocmTile(g, 2, 6, 1, 8);
                          g.make_yuv420_legacy_mv_cmd_y(l, whole(l), ev, whole(ev));
                          g.make_yuv420_legacy_mv_cmd_uv(l, whole(l), od, whole(od));
                          g.make_universal_store_cmd(ev, whole(ev), d, bx(0, 0, 6, 2));
                          g.make_universal_store_cmd(od, whole(od), d, bx(0, 2, 6, 2));
                      },
                      [](const Bytes &in) {
                          Bytes o;
                          for (int r : {2, 4, 3, 5}) // rows of 12 bytes, 6 from byte 2
                              o.insert(o.end(), &in[r * 12 + 2], &in[r * 12 + 8]);
                          return o;
                      }});
    runChains(chains);
}

// ---- FMA commands: the fields ---------------------------------------------------

std::string num(double v)
{
    char b[32];
    snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// The one FMA stage of a command.
const ni::FMASubIP &fmaOf(const ni::Cmd &c)
{
    static const ni::FMASubIP none;
    const ni::DMAStream &s = c.has_ld() ? c.ld().dma_stream() : c.mv().dma_stream();
    return s.sub_ips_size() == 1 && s.sub_ips(0).has_fma() ? s.sub_ips(0).fma() : none;
}

// "mv@3#1 in[...] xb[...] stats[...] drc[...] res[...]" and the command's
// descriptors: each channel as "-" (idle: split -1 alone), or where it
// reads (ocm, ddr, own: the command's stream), its split value, its data
// mode and its broadcast.
std::string fma(const ni::Cmd &c)
{
    const ni::FMASubIP &f = fmaOf(c);
    std::string s = kind(c) + "@" + std::to_string(c.eu_idx()) + "#" + std::to_string(c.id()) + " in[";
    for (int i = 0; i < f.input_stream_size(); ++i) {
        const ni::InputStream &in = f.input_stream(i);
        s += i ? " | " : "";
        ni::InputStream idle;
        idle.set_split_details(-1);
        if (pb::util::MessageDifferencer::Equals(in, idle)) {
            s += "-";
            continue;
        }
        s += std::string(in.has_from_ocm()   ? "ocm"
                         : in.has_from_ddr() ? "ddr"
                                             : "own") +
             " " + std::to_string(in.split_details()) + " " + ni::BitType_Name(in.data_mode());
        if (in.has_broad_info())
            s += " x" + std::to_string(in.broad_info().pixel_repeat_num()) + " " +
                 ni::BitType_Name(in.broad_info().data_mode());
    }
    s += "] xb[";
    for (int i = 0; i < f.crossbar_list_size(); ++i) {
        const ni::CrossBar &x = f.crossbar_list(i);
        s += (i ? " " : "") + ni::CrossBar::Left_Name(x.left()) + "<" +
             (x.right() == ni::CrossBar::Const ? "k" + (x.const_data_size() == 1 ? num(x.const_data(0)) : "?")
                                               : ni::CrossBar::Right_Name(x.right()));
    }
    s += "]";
    if (f.has_stats()) {
        const ni::Stats &st = f.stats();
        std::vector<int64_t> shape(st.shape().begin(), st.shape().end());
        s += " stats[" + ni::Stats::StatsInput_Name(st.input()) + " " + ni::Stats::StatsMethod_Name(st.method()) + " " +
             list(shape) + " x" + std::to_string(st.times()) + " scale " + num(st.scale()) + " " +
             ni::BitType_Name(st.data_mode()) + "]";
    }
    if (f.has_drc_set()) {
        const ni::DrcSet &d = f.drc_set();
        s += " drc[" + std::to_string(d.drc_datas_size()) + " tables, exp " + std::to_string(f.idrc_exp_offset()) + "]";
    }
    s += " res[" + ni::BitType_Name(f.res_info().data_mode()) + " " + std::to_string(f.res_info().data_num()) + "]";
    return s + details(body(c));
}

struct FmaTiles {
    const tensor_info_t a8 = tensor(2, 4, 4, 8, 0), m8 = tensor(2, 4, 1, 8, 0x100), m8c2 = tensor(2, 4, 2, 8, 0x100);
    const tensor_info_t p16 = tensor(2, 4, 4, 16, 0x200), a16 = tensor(2, 4, 4, 16, 0x300);
    const tensor_info_t o16 = tensor(2, 4, 4, 16, 0x400), f2 = tensor(2, 4, 2, 32, 0x500),
                        o2 = tensor(2, 4, 2, 32, 0x600);
    const tensor_info_t g8 = tensor(4, 8, 1, 8, 0x700), g8c3 = tensor(4, 8, 3, 8, 0x700);
    const tensor_info_t f32 = tensor(4, 8, 1, 32, 0x800), v32 = tensor(4, 1, 1, 32, 0x900);
    const tensor_info_t o32 = tensor(4, 8, 1, 32, 0xA00), o1 = tensor(1, 1, 1, 32, 0xB00);
    const tensor_info_t i16 = tensor(4, 8, 1, 16, 0xC00);
    const tensor_info_t big = tensor(257, 256, 1, 8, 0x10000), bigOut = tensor(257, 256, 1, 16, 0x30000);
    const std::string o16Plane = D(0x400, 64, {32}, 32, {2}), o32Plane = D(0xA00, 128, {32}, 32, {4});
    const std::string o1Plane = D(0xB00, 4, {4}, 4, {1});
};

npu_cv::npu_drc_param_t sigmoidCurve()
{
    npu_cv::npu_drc_param_t p;
    p.x_min = -20;
    p.x_max = 20;
    p.y_min = 0;
    p.y_max = 1;
    for (int i = 0; i < 16; ++i) {
        p.start[i] = 4096 * i;
        p.step[i] = 16777216;
    }
    for (int j = 0; j < 257; ++j)
        p.lut[j] = static_cast<int32_t>(std::lround(65535.0 / (1.0 + std::exp(-(j / 256.0 * 40 - 20)))));
    p.input_sign = true;
    return p;
}

TEST_F(CmdsTest, ElementWiseFmaFields)
{
    const FmaTiles k;
    const box_t b2x4 = bx(0, 0, 4, 2), b4x8 = bx(0, 0, 8, 4);
    struct Row {
        const char *what;
        std::function<ni::Cmd *(CmdsGenerator &)> make;
        std::string want;
    };
    const std::string ch0u8 = "ocm -1 UINT8", mask = "ocm -1 UINT8 x4 UINT8";
    const Row rows[] = {
        {"mask blend",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_v1(k.a8, b2x4, k.m8, b2x4, 128, 128, k.o16, b2x4, true);
         },
         "mv@3#1 in[" + ch0u8 + " | " + mask +
             " | - | -] xb[Add0<k128 Add1<Ch1 Mult0<Sub Mult1<Ch0 Div0<Mult Div1<k128 "
             "FMA0_l<Div] res[UINT16 0] to_ocm" +
             k.o16Plane},
        {"mask blend, second image",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_v2(k.a8, b2x4, k.m8, b2x4, k.p16, b2x4, 128, k.o16, b2x4, false);
         },
         "mv@3#1 in[" + ch0u8 + " | " + mask +
             " | ocm -1 UINT16 | -] xb[Mult0<Ch0 Mult1<Ch1 Div0<Mult Div1<k128 "
             "Add0<Div Add1<Ch2 FMA0_l<Add] res[UINT16 0] to_ocm" +
             k.o16Plane},
        {"scaled product, signed",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_v3(k.a16, b2x4, k.m8, b2x4, 64, true, true, k.o16, b2x4, false);
         },
         "mv@3#1 in[ocm -1 INT16 | " + mask +
             " | - | -] xb[Mult0<Ch0 Mult1<Ch1 Div0<Mult Div1<k64 FMA0_l<Div] "
             "res[INT16 0] to_ocm" +
             k.o16Plane},
        {"scaled product, unsigned",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_v3(k.a16, b2x4, k.m8, b2x4, 64, false, false, k.o16, b2x4, false);
         },
         "mv@3#1 in[ocm -1 UINT16 | " + mask +
             " | - | -] xb[Mult0<Ch0 Mult1<Ch1 Div0<Mult Div1<k64 FMA0_l<Div] "
             "res[UINT16 0] to_ocm" +
             k.o16Plane},
        {"quotient", [&](CmdsGenerator &g) { return g.make_fma_arithmetic_cmd_v5(3, k.f2, b2x4, k.o2, b2x4, false); },
         "mv@3#1 in[ocm 1 FLOAT32 | - | - | -] xb[Div0<Ch0 Div1<k3 FMA0_l<Div] res[FLOAT32 0] to_ocm" +
             D(0x600, 64, {32}, 32, {2})},
        {"affine",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 0.5f, 2.5f);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Mult0<Ch0 Mult1<k0.5 Add0<Mult Add1<k2.5 FMA0_l<Add] res[FLOAT32 32] "
         "to_ocm" +
             k.o32Plane},
        {"affine, b 0.000009: no adder",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 0.5f, 0.000009f);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Mult0<Ch0 Mult1<k0.5 FMA0_l<Mult] res[FLOAT32 32] to_ocm" + k.o32Plane},
        {"affine, b 0.00001: single precision below 1e-5",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 0.5f, 0.00001f);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Mult0<Ch0 Mult1<k0.5 FMA0_l<Mult] res[FLOAT32 32] to_ocm" + k.o32Plane},
        {"affine, b -0.00002",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 0.5f, -0.00002f);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Mult0<Ch0 Mult1<k0.5 Add0<Mult Add1<k-1.99999995e-05 FMA0_l<Add] "
         "res[FLOAT32 32] to_ocm" +
             k.o32Plane},
        {"affine of 256 x 256",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine(k.big, bx(0, 0, 256, 256), ni::UINT8, k.bigOut, bx(0, 0, 256, 256),
                                                     ni::UINT16, 2, 0);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Mult0<Ch0 Mult1<k2 FMA0_l<Mult] res[UINT16 65536] to_ocm" +
             D(0x30000, 131072, {512}, 512, {256})},
        {"square, k 1 and b -3",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine_square(k.f32, b4x8, ni::FLOAT32, 1, -3, k.o32, b4x8, ni::FLOAT32);
         },
         "mv@3#1 in[ocm 1 FLOAT32 | - | - | -] xb[Add0<Ch0 Add1<k-3 Mult0<Add FMA0_l<Square] res[FLOAT32 32] to_ocm" +
             k.o32Plane},
        {"square, k 2 and b 3: b / k",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine_square(k.g8, b4x8, ni::UINT8, 2, 3, k.o32, b4x8, ni::FLOAT32);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Add0<Ch0 Add1<k1.5 Mult0<Add FMA0_l<Square] res[FLOAT32 32] to_ocm" +
             k.o32Plane},
        {"square, b / k below 1e-5",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_affine_square(k.g8, b4x8, ni::UINT8, 4, 0.00002f, k.o32, b4x8,
                                                            ni::FLOAT32);
         },
         "mv@3#1 in[ocm 1 UINT8 | - | - | -] xb[Mult0<Ch0 FMA0_l<Square] res[FLOAT32 32] to_ocm" + k.o32Plane},
        {"saxpy: data number of the tensor",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_mv_cmd_saxpy(0.25f, k.g8, bx(0, 0, 4, 2), ni::UINT8, k.i16, bx(0, 0, 4, 2),
                                                       ni::INT16, k.o32, bx(0, 0, 4, 2), ni::INT16);
         },
         "mv@3#1 in[ocm -1 UINT8 | ocm -1 INT16 | - | -] xb[Mult0<Ch0 Mult1<k0.25 Add0<Mult Add1<Ch1 FMA0_l<Add] "
         "res[INT16 32] to_ocm" +
             D(0xA00, 64, {32}, 16, {2})},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = r.make(g);
        ASSERT_EQ(count(g), 1);
        EXPECT_EQ(c, &last(g));
        EXPECT_EQ(fma(*c), r.want);
    }
    // The row broadcast, by op; the output as one block.
    const char *ops[] = {"Add0<Ch0 Add1<Ch1 FMA0_l<Add", "Add0<Ch0 Add1<Ch1 FMA0_l<Sub",
                         "Mult0<Ch0 Mult1<Ch1 FMA0_l<Mult", "Div0<Ch0 Div1<Ch1 FMA0_l<Div"};
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE(op);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c =
            g.make_fma_arithmetic_cmd_broadcast_oprand(k.f32, bx(0, 0, 6, 3), ni::FLOAT32, k.v32, bx(0, 0, 1, 3),
                                                       ni::FLOAT32, k.o32, bx(1, 1, 6, 3), ni::FLOAT32, op);
        EXPECT_EQ(fma(*c), std::string("mv@3#1 in[ocm 1 FLOAT32 | ocm 1 FLOAT32 x6 FLOAT32 | - | -] xb[") + ops[op] +
                               "] res[FLOAT32 18] to_ocm" + D(0xA00 + 32 + 4, 96, {96}, 72, {1}));
    }
    // FMA commands take ids on unit 3 in turn with the loads and stores.
    CmdsGenerator g(npu_cv::NPU_MODE_VNPU_1, false);
    const tensor_info_t ddr = tensor(4, 8, 1, 8, kPhy);
    g.make_universal_load_cmd(ddr, b4x8, k.g8, b4x8, false);
    g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 2, 1);
    g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 2, 1);
    g.make_universal_store_cmd(k.g8, b4x8, ddr, b4x8);
    g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, bx(0, 0, 1, 1), ni::FLOAT32, 3, 1);
    std::string ids;
    for (const ni::Cmd &c : g.m_model->cmds().cmds())
        ids += unit(c) + " ";
    EXPECT_EQ(ids, "3#1 3#2 3#3 3#4 3#5 ");
}

TEST_F(CmdsTest, ReductionMatrixAndCurveFmaFields)
{
    const FmaTiles k;
    const box_t b4x8 = bx(0, 0, 8, 4), one = bx(0, 0, 1, 1);
    npu_cv::npu_drc_param_t curve = sigmoidCurve();
    curve.idrc_exp_offset = 3;
    npu_cv::npu_drc_param_t scaled = curve;
    scaled.in_scale = 2;
    scaled.in_offset = 1;
    scaled.stats = npu_cv::STATS_MAX;
    const tensor_info_t A = tensor(4, 16, 1, 32, 0), Bm = tensor(8, 16, 1, 32, 0x400), C = tensor(4, 8, 1, 32, 0x800);
    const tensor_info_t o4 = tensor(4, 1, 1, 32, 0xB00);
    struct Row {
        const char *what;
        std::function<ni::Cmd *(CmdsGenerator &)> make;
        std::string want;
    };
    const std::string u8 = "in[ocm 1 UINT8 | - | - | -] ";
    const Row rows[] = {
        {"sum of squares per channel",
         [&](CmdsGenerator &g) {
             return g.make_fma_arithmetic_cmd_v4(k.g8c3, b4x8, ni::UINT8, tensor(1, 1, 3, 32, 0xB00), one, ni::FLOAT32,
                                                 true);
         },
         u8 +
             "xb[Mult0<Ch0 FMA1_l<Square FMA0_l<Stats] stats[FMA1 SUM [32,3] x1 scale 1 FLOAT32] res[FLOAT32 1] "
             "to_ocm" +
             D(0xB00, 12, {12}, 12, {1})},
        {"sum times a scale",
         [&](CmdsGenerator &g) { return g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 3, 0.5f); },
         u8 + "xb[FMA1_l<Ch0 FMA0_l<Stats] stats[FMA1 SUM [32,1] x1 scale 0.5 UINT4] res[FLOAT32 1] to_ocm" +
             k.o1Plane},
        {"maximum",
         [&](CmdsGenerator &g) { return g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 1, 1); },
         u8 + "xb[FMA1_l<Ch0 FMA0_l<Stats] stats[FMA1 MAX [32,1] x1 scale 1 UINT4] res[FLOAT32 1] to_ocm" + k.o1Plane},
        {"minimum",
         [&](CmdsGenerator &g) { return g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 2, 1); },
         u8 + "xb[FMA1_l<Ch0 FMA0_l<Stats] stats[FMA1 MIN [32,1] x1 scale 1 UINT4] res[FLOAT32 1] to_ocm" + k.o1Plane},
        {"per row: the results as one block",
         [&](CmdsGenerator &g) {
             return g.make_fma_stats_line(k.g8, b4x8, ni::UINT8, o4, bx(0, 0, 1, 4), ni::FLOAT32, 1);
         },
         u8 + "xb[FMA1_l<Ch0 FMA0_l<Stats] stats[FMA1 MAX [8,1] x4 scale 1 UINT4] res[FLOAT32 4] to_ocm" +
             D(0xB00, 16, {16}, 16, {1})},
        {"per row, of 256 x 256",
         [&](CmdsGenerator &g) {
             return g.make_fma_stats_line(k.big, bx(0, 0, 256, 256), ni::UINT8, k.bigOut, bx(0, 0, 256, 256),
                                          ni::UINT16, 3);
         },
         u8 + "xb[FMA1_l<Ch0 FMA0_l<Stats] stats[FMA1 SUM [256,1] x257 scale 1 UINT4] res[UINT16 65536] to_ocm" +
             D(0x30000, 131072, {131072}, 131072, {1})},
        {"per row, method as given",
         [&](CmdsGenerator &g) {
             return g.make_fma_stats_mv_cmd(ni::Stats::ARGMAX, k.g8, b4x8, ni::UINT8, o4, bx(0, 0, 1, 4), ni::FLOAT32);
         },
         u8 + "xb[FMA1_l<Ch0 FMA0_l<Stats] stats[FMA1 ARGMAX [8,1] x4 scale 1 UINT4] res[FLOAT32 4] to_ocm" +
             D(0xB00, 16, {16}, 16, {1})},
        {"matrix product",
         [&](CmdsGenerator &g) {
             return g.make_fma_matmul_mv_cmd(0.5f, A, whole(A), ni::FLOAT32, Bm, whole(Bm), ni::FLOAT32, C, whole(C),
                                             ni::FLOAT32);
         },
         "in[ocm 0 FLOAT32 | - | - | own 512 FLOAT32] xb[Mult0<Ch0 Mult1<Ch3 FMA1_l<Mult FMA0_l<Stats] stats[FMA1 SUM "
         "[16,1] x32 scale 0.5 UINT4] res[FLOAT32 32] from_ocm" +
             D(0, 256, {0, 64}, 64, {8, 4}) + " to_ocm" + D(0x800, 128, {32}, 32, {4})},
        {"matrix correlation",
         [&](CmdsGenerator &g) {
             return g.make_fma_matconv_mv_cmd(0.25f, k.g8, bx(1, 1, 4, 2), ni::UINT8, k.g8, bx(2, 0, 4, 2), ni::UINT8,
                                              k.o1, one, ni::FLOAT32);
         },
         "in[ocm 0 UINT8 | ocm 1 UINT8 | - | -] xb[Mult0<Ch0 Mult1<Ch1 FMA1_l<Mult FMA0_l<Stats] stats[FMA1 SUM [8,1] "
         "x1 "
         "scale 0.25 FLOAT32] res[FLOAT32 1] to_ocm" +
             k.o1Plane},
        {"lookup curve",
         [&](CmdsGenerator &g) {
             return g.make_fma_drc_mv_cmd(k.f32, b4x8, ni::FLOAT32, k.i16, b4x8, ni::UINT16, curve);
         },
         "in[ocm 0 FLOAT32 | - | - | -] xb[Mult0<k1638.375 Mult1<Ch0 Add0<Mult Add1<k0.5 IDRC<Sub FMA0_l<Drc] "
         "drc[1 tables, exp 3] res[UINT16 32] to_ocm" +
             D(0xC00, 64, {16}, 16, {4})},
        {"lookup curve with an input map",
         [&](CmdsGenerator &g) {
             return g.make_fma_drc_mv_cmd(k.g8, b4x8, ni::UINT8, k.i16, b4x8, ni::UINT16, scaled);
         },
         "in[ocm 0 UINT8 | - | - | -] xb[Mult0<k3276.75 Mult1<Ch0 Add0<Mult Add1<k-1637.875 IDRC<Sub FMA0_l<Drc] "
         "drc[1 tables, exp 3] res[UINT16 32] to_ocm" +
             D(0xC00, 64, {16}, 16, {4})},
        {"statistic of a curve: no input map",
         [&](CmdsGenerator &g) { return g.make_fma_drc_mv_cmd_stats(k.f32, b4x8, k.o1, one, scaled); },
         "in[ocm 0 FLOAT32 | - | - | -] xb[Mult0<k1638.375 Mult1<Ch0 Add0<Mult Add1<k0.5 IDRC<Sub FMA1_l<Drc "
         "FMA0_l<Stats] stats[FMA1 MAX [32,1] x1 scale 1 UINT4] drc[1 tables, exp 3] res[FLOAT32 1] to_ocm" +
             k.o1Plane},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = r.make(g);
        ASSERT_EQ(count(g), 1);
        EXPECT_EQ(c, &last(g));
        std::string got = fma(*c);
        const std::string head = "mv@3#1 ";
        ASSERT_EQ(got.compare(0, head.size(), head), 0) << got;
        EXPECT_EQ(got.substr(head.size()), r.want);
    }
    // The matrix product's second operand: all rows of B's box once for
    // every row of A's.
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    const ni::FMASubIP &m =
        fmaOf(*g.make_fma_matmul_mv_cmd(1, A, whole(A), ni::INT8, Bm, whole(Bm), ni::INT8, C, whole(C), ni::INT16));
    EXPECT_EQ(D(m.input_stream(0).from_ocm()), D(0x400, 512, {64, 0}, 64, {8, 4}));
    // The same product read from DDR, into DDR or OCM; no data-number limit.
    for (bool toDdr : {true, false}) {
        CmdsGenerator h(npu_cv::NPU_MODE_FULL, false);
        const tensor_info_t a = tensor(300, 4, 1, 8, kPhy), b = tensor(300, 4, 1, 8, kPhy + 0x1000);
        const tensor_info_t o = tensor(300, 300, 1, 16, toDdr ? kPhy2 : 0x1000);
        ni::Cmd *c =
            h.make_fma_matmul_ld_cmd(1, a, whole(a), ni::INT8, b, whole(b), ni::INT8, o, whole(o), ni::INT16, toDdr);
        EXPECT_EQ(fma(*c), "ld@3#1 in[ddr 0 INT8 | - | - | own 360000 INT8] xb[Mult0<Ch0 Mult1<Ch3 FMA1_l<Mult "
                           "FMA0_l<Stats] stats[FMA1 SUM [4,1] x90000 scale 1 UINT4] res[INT16 90000] from_ddr" +
                               D(kD, 1200, {0, 4}, 4, {300, 300}) +
                               (toDdr ? " to_ddr" + D(kD2, 180000, {600}, 600, {300})
                                      : " to_ocm" + D(0x1000, 180000, {600}, 600, {300})));
        EXPECT_EQ(D(fmaOf(*c).input_stream(0).from_ddr()), D(kD + 0x1000, 1200, {4, 0}, 4, {300, 300}));
    }
    // The curve: its table, steps and starts in order, signs, select 0.
    const ni::DrcSet &d =
        fmaOf(*g.make_fma_drc_mv_cmd(k.f32, b4x8, ni::FLOAT32, k.i16, b4x8, ni::UINT16, curve)).drc_set();
    ASSERT_EQ(d.drc_datas_size(), 1);
    const ni::DrcData &t = d.drc_datas(0);
    EXPECT_EQ(t.lut_type(), ni::INVALID);
    EXPECT_TRUE(std::equal(t.lut_data().begin(), t.lut_data().end(), curve.lut, curve.lut + 257) &&
                t.lut_data_size() == 257);
    EXPECT_TRUE(std::equal(t.start().begin(), t.start().end(), curve.start, curve.start + 16) && t.start_size() == 16);
    EXPECT_TRUE(std::equal(t.step().begin(), t.step().end(), curve.step, curve.step + 16) && t.step_size() == 16);
    EXPECT_EQ(std::vector<int32_t>(d.input_sign().begin(), d.input_sign().end()), std::vector<int32_t>{1});
    EXPECT_EQ(std::vector<int32_t>(d.output_sign().begin(), d.output_sign().end()), std::vector<int32_t>{0});
    EXPECT_EQ(std::vector<int32_t>(d.select().begin(), d.select().end()), std::vector<int32_t>{0});
    EXPECT_EQ(d.lut_index(), 0);
    EXPECT_EQ(d.lut_replace(), 0);
}

// Each refusal of an FMA maker and where it happens: the unit check and the
// curve statistic's STATS_NONE check before anything is appended; the
// maker's own checks after the command and its empty FMA stage.
TEST_F(CmdsTest, FmaRefusalsAndWhereTheyHappen)
{
    const FmaTiles k;
    const box_t b2x4 = bx(0, 0, 4, 2), b4x8 = bx(0, 0, 8, 4), one = bx(0, 0, 1, 1), b256 = bx(0, 0, 256, 256);
    const box_t b257 = bx(0, 0, 256, 257);
    npu_cv::npu_drc_param_t curve = sigmoidCurve();
    const tensor_info_t A = tensor(257, 4, 1, 8, 0), Bm = tensor(256, 4, 1, 8, 0x1000),
                        C = tensor(257, 256, 1, 16, 0x2000);
    enum Where { kAfter, kAfterSilent, kBefore, kBeforeSilent };
    struct Row {
        const char *what, *func;
        std::function<void(CmdsGenerator &)> make;
        Where where;
    };
    const Row rows[] = {
        {"blend of a 16-bit image", "make_fma_arithmetic_cmd_v1",
         [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v1(k.a16, b2x4, k.m8, b2x4, 128, 128, k.o16, b2x4, false); },
         kAfter},
        {"blend into 8 bits", "make_fma_arithmetic_cmd_v1",
         [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v1(k.a8, b2x4, k.m8, b2x4, 128, 128, k.a8, b2x4, false); },
         kAfter},
        {"blend with more mask than image channels", "make_fma_arithmetic_cmd_v1",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_v1(tensor(2, 4, 1, 8, 0), b2x4, k.m8c2, b2x4, 128, 128,
                                          tensor(2, 4, 1, 16, 0x400), b2x4, false);
         },
         kAfter},
        {"second image of 8 bits", "make_fma_arithmetic_cmd_v2",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_v2(k.a8, b2x4, k.m8, b2x4, k.a8, b2x4, 128, k.o16, b2x4, false);
         },
         kAfter},
        {"scaled product of 8 bits", "make_fma_arithmetic_cmd_v3",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_v3(k.a8, b2x4, k.m8, b2x4, 64, false, false, k.o16, b2x4, false);
         },
         kAfter},
        {"quotient of 16 bits", "make_fma_arithmetic_cmd_v5",
         [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v5(3, k.a16, b2x4, k.o2, b2x4, false); }, kAfter},
        {"quotient with other channels", "make_fma_arithmetic_cmd_v5",
         [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v5(3, k.f2, b2x4, k.o32, b2x4, false); }, kAfter},
        {"affine of 257 x 256", "make_fma_arithmetic_cmd_affine",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_affine(k.big, b257, ni::UINT8, k.bigOut, b257, ni::UINT16, 2, 1);
         },
         kAfter},
        {"square with other channels", "make_fma_arithmetic_cmd_affine_square",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_affine_square(k.g8c3, b4x8, ni::UINT8, 1, 0, k.o32, b4x8, ni::FLOAT32);
         },
         kAfter},
        {"saxpy of other channels", "make_fma_arithmetic_mv_cmd_saxpy",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_mv_cmd_saxpy(1, k.g8, b4x8, ni::UINT8, k.g8c3, b4x8, ni::UINT8, k.o32, b4x8,
                                                ni::FLOAT32);
         },
         kAfter},
        {"saxpy of a 257 x 256 tensor", "make_fma_arithmetic_mv_cmd_saxpy",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_mv_cmd_saxpy(1, k.big, b4x8, ni::UINT8, k.big, b4x8, ni::UINT8, k.o32, b4x8,
                                                ni::FLOAT32);
         },
         kAfter},
        {"broadcast of op 4", "make_fma_arithmetic_cmd_broadcast_oprand",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_broadcast_oprand(k.f32, b4x8, ni::FLOAT32, k.v32, bx(0, 0, 1, 4), ni::FLOAT32,
                                                        k.o32, b4x8, ni::FLOAT32, 4);
         },
         kAfterSilent},
        {"broadcast into other channels", "make_fma_arithmetic_cmd_broadcast_oprand",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_broadcast_oprand(k.f32, b4x8, ni::FLOAT32, k.v32, bx(0, 0, 1, 4), ni::FLOAT32,
                                                        k.o2, b4x8, ni::FLOAT32, 0);
         },
         kAfter},
        {"sum of squares into other channels", "make_fma_arithmetic_cmd_v4",
         [&](CmdsGenerator &g) {
             g.make_fma_arithmetic_cmd_v4(k.g8c3, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, false);
         },
         kAfter},
        {"statistic of 256 x 256 results", "make_fma_stats",
         [&](CmdsGenerator &g) { g.make_fma_stats(k.big, b256, ni::UINT8, k.bigOut, b256, ni::UINT16, 3, 1); }, kAfter},
        {"statistic of kind 0", "make_fma_stats",
         [&](CmdsGenerator &g) { g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 0, 1); },
         kAfterSilent},
        {"statistic of kind 4", "make_fma_stats",
         [&](CmdsGenerator &g) { g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 4, 1); },
         kAfterSilent},
        {"row statistic of 257 x 256 results", "make_fma_stats_line",
         [&](CmdsGenerator &g) { g.make_fma_stats_line(k.big, b257, ni::UINT8, k.bigOut, b257, ni::UINT16, 3); },
         kAfter},
        {"row statistic of kind 0", "make_fma_stats_line",
         [&](CmdsGenerator &g) { g.make_fma_stats_line(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 0); },
         kAfterSilent},
        {"row statistic into other channels", "make_fma_stats_mv_cmd",
         [&](CmdsGenerator &g) {
             g.make_fma_stats_mv_cmd(ni::Stats::SUM, k.g8, b4x8, ni::UINT8, k.o2, one, ni::FLOAT32);
         },
         kAfter},
        {"product of other channels", "make_fma_matmul_mv_cmd",
         [&](CmdsGenerator &g) {
             g.make_fma_matmul_mv_cmd(1, k.g8, b4x8, ni::INT8, k.g8c3, b4x8, ni::INT8, k.o32, b4x8, ni::INT16);
         },
         kAfter},
        {"product of 257 x 256 results", "make_fma_matmul_mv_cmd",
         [&](CmdsGenerator &g) {
             g.make_fma_matmul_mv_cmd(1, A, whole(A), ni::INT8, Bm, whole(Bm), ni::INT8, C, whole(C), ni::INT16);
         },
         kAfter},
        {"correlation of other channels", "make_fma_matconv_mv_cmd",
         [&](CmdsGenerator &g) {
             g.make_fma_matconv_mv_cmd(1, k.g8, b4x8, ni::UINT8, k.g8c3, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32);
         },
         kAfter},
        {"correlation into 257 rows", "make_fma_matconv_mv_cmd",
         [&](CmdsGenerator &g) {
             g.make_fma_matconv_mv_cmd(1, k.g8, b4x8, ni::UINT8, k.g8, b4x8, ni::UINT8, k.bigOut, bx(0, 0, 1, 257),
                                       ni::FLOAT32);
         },
         kAfter},
        {"curve of 257 x 256", "make_fma_drc_mv_cmd",
         [&](CmdsGenerator &g) { g.make_fma_drc_mv_cmd(k.big, b257, ni::UINT8, k.bigOut, b257, ni::UINT16, curve); },
         kAfter},
        {"curve statistic of 256 x 256 results", "make_fma_drc_mv_cmd_stats",
         [&](CmdsGenerator &g) {
             npu_cv::npu_drc_param_t p = curve;
             p.stats = npu_cv::STATS_SUM;
             g.make_fma_drc_mv_cmd_stats(k.big, b256, k.bigOut, b256, p);
         },
         kAfter},
        {"curve statistic of kind 0", "make_fma_drc_mv_cmd_stats",
         [&](CmdsGenerator &g) { g.make_fma_drc_mv_cmd_stats(k.f32, b4x8, k.o1, one, curve); }, kBeforeSilent},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        kztest::LogCapture log;
        std::string what;
        try {
            r.make(g);
        } catch (const npu_cv::NpuCvError &e) {
            what = e.what();
        }
        ASSERT_FALSE(what.empty());
        if (r.where == kAfter || r.where == kBefore)
            EXPECT_TRUE(paramLine(onlyLine(log), r.func)) << onlyLine(log);
        else
            EXPECT_TRUE(log.lines().empty()) << onlyLine(log);
        if (r.where == kBefore || r.where == kBeforeSilent) {
            EXPECT_EQ(count(g), 0);
            continue;
        }
        // The command stays with its FMA stage, checks before the channels
        // leave it empty; the unit's id is not taken.
        ASSERT_EQ(count(g), 1);
        EXPECT_TRUE(last(g).has_mv());
        EXPECT_EQ(last(g).mv().dma_stream().sub_ips_size(), 1);
        EXPECT_TRUE(last(g).mv().dma_stream().sub_ips(0).has_fma());
        EXPECT_EQ(g.m_cmd_ids[3], 1);
    }
    npu_cv::npu_drc_param_t none = curve;
    none.stats = npu_cv::STATS_NONE;
    CmdsGenerator h(npu_cv::NPU_MODE_FULL, false);
    try {
        h.make_fma_drc_mv_cmd_stats(k.f32, b4x8, k.o1, one, none);
        ADD_FAILURE() << "accepted";
    } catch (const npu_cv::NpuCvError &e) {
        EXPECT_STREQ(e.what(), "param.stats != STATS_NONE");
    }
    // A blend's checks come before its channels: the stage stays empty. The
    // affine's data number is checked after its crossbar is written.
    CmdsGenerator e(npu_cv::NPU_MODE_FULL, false);
    EXPECT_TRUE(throwsInternal([&] {
        e.make_fma_arithmetic_cmd_v1(tensor(2, 4, 1, 8, 0), b2x4, k.m8c2, b2x4, 128, 128, tensor(2, 4, 1, 16, 0x400),
                                     b2x4, false);
    }));
    EXPECT_TRUE(throwsInternal(
        [&] { e.make_fma_arithmetic_cmd_affine(k.big, b257, ni::UINT8, k.bigOut, b257, ni::UINT16, 2, 1); }));
    ASSERT_EQ(count(e), 2);
    const ni::FMASubIP &blend = e.m_model->cmds().cmds(0).mv().dma_stream().sub_ips(0).fma();
    const ni::FMASubIP &affine = e.m_model->cmds().cmds(1).mv().dma_stream().sub_ips(0).fma();
    EXPECT_EQ(blend.ByteSizeLong(), 0u);
    EXPECT_EQ(affine.input_stream_size(), 4);
    EXPECT_EQ(affine.crossbar_list_size(), 5);
    EXPECT_EQ(affine.res_info().data_num(), 0);
    EXPECT_EQ(unit(e.m_model->cmds().cmds(1)), "3#1"); // the refused blend took no id

    // Mode 2 has no unit 3: every FMA maker is refused before it appends.
    const std::function<void(CmdsGenerator &)> makers[] = {
        [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v1(k.a8, b2x4, k.m8, b2x4, 128, 128, k.o16, b2x4, false); },
        [&](CmdsGenerator &g) {
            g.make_fma_arithmetic_cmd_v2(k.a8, b2x4, k.m8, b2x4, k.p16, b2x4, 128, k.o16, b2x4, false);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_arithmetic_cmd_v3(k.a16, b2x4, k.m8, b2x4, 64, false, false, k.o16, b2x4, false);
        },
        [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v5(3, k.f2, b2x4, k.o2, b2x4, false); },
        [&](CmdsGenerator &g) {
            g.make_fma_arithmetic_cmd_affine(k.g8, b4x8, ni::UINT8, k.o32, b4x8, ni::FLOAT32, 1, 0);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_arithmetic_cmd_affine_square(k.g8, b4x8, ni::UINT8, 1, 0, k.o32, b4x8, ni::FLOAT32);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_arithmetic_mv_cmd_saxpy(1, k.g8, b4x8, ni::UINT8, k.g8, b4x8, ni::UINT8, k.o32, b4x8,
                                               ni::FLOAT32);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_arithmetic_cmd_broadcast_oprand(k.f32, b4x8, ni::FLOAT32, k.v32, bx(0, 0, 1, 4), ni::FLOAT32,
                                                       k.o32, b4x8, ni::FLOAT32, 0);
        },
        [&](CmdsGenerator &g) { g.make_fma_arithmetic_cmd_v4(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, false); },
        [&](CmdsGenerator &g) { g.make_fma_stats(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 3, 1); },
        [&](CmdsGenerator &g) { g.make_fma_stats_line(k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32, 3); },
        [&](CmdsGenerator &g) {
            g.make_fma_stats_mv_cmd(ni::Stats::SUM, k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_matmul_mv_cmd(1, k.g8, b4x8, ni::INT8, k.g8, b4x8, ni::INT8, k.o32, b4x8, ni::INT16);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_matmul_ld_cmd(1, k.g8, b4x8, ni::INT8, k.g8, b4x8, ni::INT8, k.o32, b4x8, ni::INT16, false);
        },
        [&](CmdsGenerator &g) {
            g.make_fma_matconv_mv_cmd(1, k.g8, b4x8, ni::UINT8, k.g8, b4x8, ni::UINT8, k.o1, one, ni::FLOAT32);
        },
        [&](CmdsGenerator &g) { g.make_fma_drc_mv_cmd(k.f32, b4x8, ni::FLOAT32, k.i16, b4x8, ni::UINT16, curve); },
        [&](CmdsGenerator &g) {
            npu_cv::npu_drc_param_t p = curve;
            p.stats = npu_cv::STATS_MIN;
            g.make_fma_drc_mv_cmd_stats(k.f32, b4x8, k.o1, one, p);
        },
    };
    for (size_t i = 0; i < sizeof makers / sizeof makers[0]; ++i) {
        SCOPED_TRACE(i);
        CmdsGenerator g(npu_cv::NPU_MODE_VNPU_2, false);
        std::string line;
        EXPECT_TRUE(refusedBare(
            g, [&] { makers[i](g); }, &line));
        // The maker's own parameter-error line.
        static const std::regex shape("[0-9:]{8} \\[E\\](make_fma_[a-z0-9_]+): parameter error in \\[" + lit(kFile) +
                                      ":[0-9]+ \\1\\]\n\n");
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
}

// ---- FMA commands on the NPU ------------------------------------------------------

int bitsOf(ni::BitType t) { return t == ni::FLOAT32 ? 32 : (t == ni::UINT16 || t == ni::INT16) ? 16 : 8; }

void putElement(Bytes &b, size_t i, ni::BitType t, double v)
{
    switch (t) {
    case ni::FLOAT32: {
        const float f = static_cast<float>(v);
        std::memcpy(&b[4 * i], &f, 4);
        break;
    }
    case ni::UINT16:
    case ni::INT16: {
        const uint16_t x = static_cast<uint16_t>(static_cast<int32_t>(v));
        b[2 * i] = uint8_t(x);
        b[2 * i + 1] = uint8_t(x >> 8);
        break;
    }
    default: b[i] = static_cast<uint8_t>(static_cast<int32_t>(v));
    }
}

double getElement(const Bytes &b, size_t i, ni::BitType t)
{
    switch (t) {
    case ni::FLOAT32: {
        float f;
        std::memcpy(&f, &b[4 * i], 4);
        return f;
    }
    case ni::UINT16: return uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    case ni::INT16: return int16_t(b[2 * i] | b[2 * i + 1] << 8);
    case ni::INT8: return int8_t(b[i]);
    default: return b[i];
    }
}

// An operand tile in OCM: `h` x `w` x `c` elements of type `t` with values
// in [lo, hi] (whole numbers unless FLOAT32); `pad` puts the box at (1, 1)
// of a larger tensor, so that its pitch differs from its width.
struct Operand {
    int32_t h, w, c;
    ni::BitType t;
    double lo, hi;
    bool pad;
};

struct Placed {
    tensor_info_t tensor;
    box_t box;
    std::vector<double> values; // of the box, row by row
};

Placed place(const Operand &o, uint32_t at, uint32_t seed)
{
    Placed p;
    const int32_t th = o.pad ? o.h + 2 : o.h, tw = o.pad ? o.w + 3 : o.w;
    p.tensor = tensor(th, tw, o.c, bitsOf(o.t), at);
    p.box = o.pad ? bx(1, 1, o.w, o.h) : bx(0, 0, o.w, o.h);
    const int eb = bitsOf(o.t) / 8;
    Bytes b(static_cast<size_t>(th) * tw * o.c * eb);
    uint32_t x = seed * 2654435761u + 99u;
    for (int32_t y = 0; y < th; ++y)
        for (int32_t e = 0; e < tw * o.c; ++e) {
            x = x * 1103515245u + 12345u;
            const double u = (x >> 8) / 16777216.0;
            double v = o.lo + (o.hi - o.lo) * u;
            v = o.t == ni::FLOAT32 ? std::round(v * 64) / 64 : std::floor(v + 0.5);
            putElement(b, static_cast<size_t>(y) * tw * o.c + e, o.t, v);
            if (y >= p.box.y && y < p.box.y + o.h && e >= p.box.x * o.c && e < (p.box.x + o.w) * o.c)
                p.values.push_back(v);
        }
    writeOcm(at, b);
    return p;
}

using Values = std::vector<std::vector<double>>;

// One FMA command over operands placed in OCM, its result read back and
// compared element by element with `f` (integers: within 1 of the value
// truncated; floats: within a relative 1e-5).
struct FmaCase {
    const char *what;
    std::vector<Operand> in;
    Operand out;
    std::function<ni::Cmd *(CmdsGenerator &, const std::vector<Placed> &, const Placed &)> make;
    std::function<double(size_t i, const Values &v)> f;
    double tol = 0; // an absolute tolerance instead
};

void loadCurves(const ni::VortexModel &m);

void runFma(const FmaCase &k)
{
    SCOPED_TRACE(k.what);
    KZ_NPU_HOST_Reset();
    std::vector<Placed> ins;
    Values vals;
    for (size_t j = 0; j < k.in.size(); ++j) {
        ins.push_back(place(k.in[j], static_cast<uint32_t>(0x4000 * j), static_cast<uint32_t>(j + 1)));
        vals.push_back(ins.back().values);
    }
    Operand o = k.out;
    o.pad = false;
    Placed out = place(o, 0x20000, 9);
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    k.make(g, ins, out);
    if (k.tol > 0) { // a lookup curve: its table first, then a clean output
        loadCurves(*g.m_model);
        place(o, 0x20000, 9);
    }
    ASSERT_TRUE(runs(g));
    const size_t n = static_cast<size_t>(o.h) * o.w * o.c;
    const Bytes got = readOcm(0x20000, static_cast<uint32_t>(n * bitsOf(o.t) / 8));
    for (size_t i = 0; i < n; ++i) {
        const double want = k.f(i, vals), v = getElement(got, i, o.t);
        if (k.tol > 0)
            ASSERT_NEAR(v, want, k.tol) << "element " << i;
        else if (o.t == ni::FLOAT32)
            ASSERT_NEAR(v, want, 1e-5 * std::max(1.0, std::fabs(want))) << "element " << i;
        else
            ASSERT_NEAR(v, std::trunc(want), 1.0) << "element " << i;
    }
}

TEST_F(CmdsTest, ElementWiseFmaMakersComputeTheirFormulas)
{
    using P = std::vector<Placed>;
    const Operand img8{2, 2, 4, ni::UINT8, 0, 255, true}, mask{2, 2, 1, ni::UINT8, 0, 128, true};
    const Operand out16{2, 2, 4, ni::UINT16, 0, 0, false};
    const Operand u8{3, 5, 1, ni::UINT8, 0, 255, true}, s16{3, 5, 1, ni::INT16, -2000, 2000, true};
    const Operand f32{3, 5, 1, ni::FLOAT32, -100, 100, true};
    auto o = [](ni::BitType t) { return Operand{3, 5, 1, t, 0, 0, false}; };
    const std::vector<FmaCase> cases = {
        {"mask blend (128 - m) a / 128",
         {img8, mask},
         out16,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v1(i[0].tensor, i[0].box, i[1].tensor, i[1].box, 128, 128, d.tensor,
                                                 d.box, false);
         },
         [](size_t i, const Values &v) { return (128 - v[1][i / 4]) * v[0][i] / 128; }},
        {"mask blend (200 - m) a / 50",
         {img8, mask},
         out16,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v1(i[0].tensor, i[0].box, i[1].tensor, i[1].box, 200, 50, d.tensor, d.box,
                                                 false);
         },
         [](size_t i, const Values &v) { return (200 - v[1][i / 4]) * v[0][i] / 50; }},
        {"second image a m / 128 + p",
         {img8, mask, {2, 2, 4, ni::UINT16, 0, 1000, true}},
         out16,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v2(i[0].tensor, i[0].box, i[1].tensor, i[1].box, i[2].tensor, i[2].box,
                                                 128, d.tensor, d.box, false);
         },
         [](size_t i, const Values &v) { return v[0][i] * v[1][i / 4] / 128 + v[2][i]; }},
        {"signed a m / 64",
         {{2, 2, 4, ni::INT16, -2000, 2000, true}, {2, 2, 1, ni::UINT8, 0, 255, true}},
         {2, 2, 4, ni::INT16, 0, 0, false},
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v3(i[0].tensor, i[0].box, i[1].tensor, i[1].box, 64, true, true, d.tensor,
                                                 d.box, false);
         },
         [](size_t i, const Values &v) { return v[0][i] * v[1][i / 4] / 64; }},
        {"unsigned a m / 100",
         {{2, 2, 4, ni::UINT16, 0, 4000, true}, {2, 2, 1, ni::UINT8, 0, 255, true}},
         out16,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v3(i[0].tensor, i[0].box, i[1].tensor, i[1].box, 100, false, false,
                                                 d.tensor, d.box, false);
         },
         [](size_t i, const Values &v) { return v[0][i] * v[1][i / 4] / 100; }},
        {"quotient a / 3",
         {{2, 2, 2, ni::FLOAT32, -100, 100, true}},
         {2, 2, 2, ni::FLOAT32, 0, 0, false},
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v5(3, i[0].tensor, i[0].box, d.tensor, d.box, false);
         },
         [](size_t i, const Values &v) { return v[0][i] / 3; }},
        {"affine UINT8 to FLOAT32",
         {u8},
         o(ni::FLOAT32),
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_affine(i[0].tensor, i[0].box, ni::UINT8, d.tensor, d.box, ni::FLOAT32,
                                                     0.5f, -3);
         },
         [](size_t i, const Values &v) { return 0.5 * v[0][i] - 3; }},
        {"affine INT16 to INT16 without offset",
         {s16},
         o(ni::INT16),
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_affine(i[0].tensor, i[0].box, ni::INT16, d.tensor, d.box, ni::INT16, 2,
                                                     0);
         },
         [](size_t i, const Values &v) { return 2 * v[0][i]; }},
        {"affine FLOAT32",
         {f32},
         o(ni::FLOAT32),
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_affine(i[0].tensor, i[0].box, ni::FLOAT32, d.tensor, d.box, ni::FLOAT32,
                                                     -1.5f, 2.25f);
         },
         [](size_t i, const Values &v) { return -1.5 * v[0][i] + 2.25; }},
        {"square (a - 1.5)^2",
         {f32},
         o(ni::FLOAT32),
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_affine_square(i[0].tensor, i[0].box, ni::FLOAT32, 2, -3, d.tensor, d.box,
                                                            ni::FLOAT32);
         },
         [](size_t i, const Values &v) { return (v[0][i] - 1.5) * (v[0][i] - 1.5); }},
        {"square a^2",
         {u8},
         o(ni::FLOAT32),
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_affine_square(i[0].tensor, i[0].box, ni::UINT8, 1, 0, d.tensor, d.box,
                                                            ni::FLOAT32);
         },
         [](size_t i, const Values &v) { return v[0][i] * v[0][i]; }},
        {"saxpy 0.25 x + y",
         {{3, 5, 1, ni::UINT8, 0, 255, false}, {3, 5, 1, ni::INT16, -2000, 2000, false}},
         o(ni::INT16),
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_mv_cmd_saxpy(0.25f, i[0].tensor, i[0].box, ni::UINT8, i[1].tensor, i[1].box,
                                                       ni::INT16, d.tensor, d.box, ni::INT16);
         },
         [](size_t i, const Values &v) { return 0.25 * v[0][i] + v[1][i]; }},
    };
    for (const FmaCase &k : cases)
        runFma(k);
    // One value per row of a: a op v.
    const Operand rowValues{3, 1, 1, ni::FLOAT32, 1, 10, true};
    for (int op = 0; op < 4; ++op)
        runFma({"row broadcast",
                {f32, rowValues},
                o(ni::FLOAT32),
                [op](CmdsGenerator &g, const P &i, const Placed &d) {
                    return g.make_fma_arithmetic_cmd_broadcast_oprand(i[0].tensor, i[0].box, ni::FLOAT32, i[1].tensor,
                                                                      i[1].box, ni::FLOAT32, d.tensor, d.box,
                                                                      ni::FLOAT32, op);
                },
                [op](size_t i, const Values &v) {
                    const double a = v[0][i], b = v[1][i / 5];
                    return op == 0 ? a + b : op == 1 ? a - b : op == 2 ? a * b : a / b;
                }});
}

// The curve's table as the unit holds it for this run: the model's own
// curves loaded once by a copy that sets lut_replace (the makers leave the
// table slot to a loading command).
void loadCurves(const ni::VortexModel &m)
{
    ni::VortexModel copy = m;
    for (ni::Cmd &c : *copy.mutable_cmds()->mutable_cmds()) {
        if (c.has_mv())
            for (ni::SubIP &s : *c.mutable_mv()->mutable_dma_stream()->mutable_sub_ips())
                if (s.has_fma() && s.fma().has_drc_set())
                    s.mutable_fma()->mutable_drc_set()->set_lut_replace(1);
        if (c.has_conv() && c.conv().has_drc())
            c.mutable_conv()->mutable_drc()->set_lut_replace(1);
    }
    ASSERT_TRUE(runs(copy));
}

TEST_F(CmdsTest, ReductionsProductsAndCurvesComputeTheirResults)
{
    using P = std::vector<Placed>;
    const Operand u8{3, 5, 1, ni::UINT8, 0, 255, false}, f32{3, 5, 1, ni::FLOAT32, -50, 50, false};
    const Operand one{1, 1, 1, ni::FLOAT32, 0, 0, false}, rows{3, 1, 1, ni::FLOAT32, 0, 0, false};
    auto sum = [](const std::vector<double> &v, size_t from, size_t n, std::function<double(double)> f) {
        double s = 0;
        for (size_t i = from; i < from + n; ++i)
            s += f(v[i]);
        return s;
    };
    auto ident = [](double x) { return x; };
    const std::vector<FmaCase> cases = {
        {"sum of squares",
         {u8},
         one,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_arithmetic_cmd_v4(i[0].tensor, i[0].box, ni::UINT8, d.tensor, d.box, ni::FLOAT32, false);
         },
         [&](size_t, const Values &v) { return sum(v[0], 0, 15, [](double x) { return x * x; }); }},
        {"sum times 0.5",
         {f32},
         one,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_stats(i[0].tensor, i[0].box, ni::FLOAT32, d.tensor, d.box, ni::FLOAT32,
                                     npu_cv::STATS_SUM, 0.5f);
         },
         [&](size_t, const Values &v) { return 0.5 * sum(v[0], 0, 15, ident); }},
        {"maximum",
         {u8},
         one,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_stats(i[0].tensor, i[0].box, ni::UINT8, d.tensor, d.box, ni::FLOAT32, npu_cv::STATS_MAX,
                                     1);
         },
         [](size_t, const Values &v) { return *std::max_element(v[0].begin(), v[0].end()); }},
        {"minimum",
         {f32},
         one,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_stats(i[0].tensor, i[0].box, ni::FLOAT32, d.tensor, d.box, ni::FLOAT32,
                                     npu_cv::STATS_MIN, 1);
         },
         [](size_t, const Values &v) { return *std::min_element(v[0].begin(), v[0].end()); }},
        {"row sums",
         {f32},
         rows,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_stats_line(i[0].tensor, i[0].box, ni::FLOAT32, d.tensor, d.box, ni::FLOAT32,
                                          npu_cv::STATS_SUM);
         },
         [&](size_t i, const Values &v) { return sum(v[0], 5 * i, 5, ident); }},
        {"row maxima",
         {u8},
         rows,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_stats_line(i[0].tensor, i[0].box, ni::UINT8, d.tensor, d.box, ni::FLOAT32,
                                          npu_cv::STATS_MAX);
         },
         [](size_t i, const Values &v) { return *std::max_element(v[0].begin() + 5 * i, v[0].begin() + 5 * i + 5); }},
        {"row arg-minima",
         {u8},
         rows,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_stats_mv_cmd(ni::Stats::ARGMIN, i[0].tensor, i[0].box, ni::UINT8, d.tensor, d.box,
                                            ni::FLOAT32);
         },
         [](size_t i, const Values &v) {
             return double(std::min_element(v[0].begin() + 5 * i, v[0].begin() + 5 * i + 5) - (v[0].begin() + 5 * i));
         }},
        {"product 0.5 A B^T",
         {{3, 5, 1, ni::FLOAT32, -10, 10, false}, {4, 5, 1, ni::FLOAT32, -10, 10, false}},
         {3, 4, 1, ni::FLOAT32, 0, 0, false},
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_matmul_mv_cmd(0.5f, i[0].tensor, i[0].box, ni::FLOAT32, i[1].tensor, i[1].box,
                                             ni::FLOAT32, d.tensor, d.box, ni::FLOAT32);
         },
         [](size_t e, const Values &v) {
             double s = 0;
             for (size_t n = 0; n < 5; ++n)
                 s += v[0][(e / 4) * 5 + n] * v[1][(e % 4) * 5 + n];
             return 0.5 * s;
         }},
        {"product of 8-bit matrices into 16 bits",
         {{2, 6, 1, ni::INT8, -10, 10, false}, {3, 6, 1, ni::INT8, -10, 10, false}},
         {2, 3, 1, ni::INT16, 0, 0, false},
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_matmul_mv_cmd(1, i[0].tensor, i[0].box, ni::INT8, i[1].tensor, i[1].box, ni::INT8,
                                             d.tensor, d.box, ni::INT16);
         },
         [](size_t e, const Values &v) {
             double s = 0;
             for (size_t n = 0; n < 6; ++n)
                 s += v[0][(e / 3) * 6 + n] * v[1][(e % 3) * 6 + n];
             return s;
         }},
        {"correlation 0.25 sum A B",
         {{3, 5, 1, ni::UINT8, 0, 255, true}, {3, 5, 1, ni::UINT8, 0, 255, true}},
         one,
         [](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_matconv_mv_cmd(0.25f, i[0].tensor, i[0].box, ni::UINT8, i[1].tensor, i[1].box, ni::UINT8,
                                              d.tensor, d.box, ni::FLOAT32);
         },
         [](size_t, const Values &v) {
             double s = 0;
             for (size_t n = 0; n < 15; ++n)
                 s += v[0][n] * v[1][n];
             return 0.25 * s;
         }},
    };
    for (const FmaCase &k : cases)
        runFma(k);

    // Lookup curves: the table's value at the mapped input. A curve of
    // 65535 x (j / 256)^2 over [-20, 20]; the input map 0.5 a + 3 for the
    // element-wise curve. The table is interpolated linearly between its
    // points; the index is truncated, so a tolerance of a few steps.
    npu_cv::npu_drc_param_t p = sigmoidCurve();
    for (int j = 0; j < 257; ++j)
        p.lut[j] = static_cast<int32_t>(std::lround(65535.0 * (j / 256.0) * (j / 256.0)));
    p.in_scale = 0.5f;
    p.in_offset = 3;
    auto curveAt = [&](double x) {
        const double u = std::min(65535.0, std::max(0.0, 65535.0 * (x + 20) / 40)) / 256.0;
        const int j = std::min(255, static_cast<int>(u));
        return p.lut[j] + (p.lut[j + 1] - p.lut[j]) * (u - j);
    };
    const std::vector<FmaCase> curves = {
        {"curve of 0.5 a + 3",
         {{3, 5, 1, ni::FLOAT32, -40, 30, true}},
         {3, 5, 1, ni::UINT16, 0, 0, false},
         [&](CmdsGenerator &g, const P &i, const Placed &d) {
             return g.make_fma_drc_mv_cmd(i[0].tensor, i[0].box, ni::FLOAT32, d.tensor, d.box, ni::UINT16, p);
         },
         [&](size_t i, const Values &v) { return curveAt(0.5 * v[0][i] + 3); },
         4},
        {"sum of the curve's values",
         {{3, 5, 1, ni::FLOAT32, -20, 20, false}},
         one,
         [&](CmdsGenerator &g, const P &i, const Placed &d) {
             npu_cv::npu_drc_param_t q = p;
             q.stats = npu_cv::STATS_SUM;
             return g.make_fma_drc_mv_cmd_stats(i[0].tensor, i[0].box, d.tensor, d.box, q);
         },
         [&](size_t, const Values &v) { return sum(v[0], 0, 15, curveAt); },
         4 * 15},
        {"maximum of the curve's values",
         {{3, 5, 1, ni::FLOAT32, -20, 20, false}},
         one,
         [&](CmdsGenerator &g, const P &i, const Placed &d) {
             npu_cv::npu_drc_param_t q = p;
             q.stats = npu_cv::STATS_MAX;
             return g.make_fma_drc_mv_cmd_stats(i[0].tensor, i[0].box, d.tensor, d.box, q);
         },
         [&](size_t, const Values &v) { return curveAt(*std::max_element(v[0].begin(), v[0].end())); },
         4},
    };
    for (const FmaCase &k : curves)
        runFma(k);
    // Without its table in the unit the curve does not run.
    KZ_NPU_HOST_Reset();
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    g.make_fma_drc_mv_cmd(tensor(1, 8, 1, 32, 0), bx(0, 0, 8, 1), ni::FLOAT32, tensor(1, 8, 1, 16, 0x100),
                          bx(0, 0, 8, 1), ni::UINT16, p);
    const std::string b = serialised(*g.m_model);
    EXPECT_NE(KZ_NPU_HOST_CvExecuteModel(b.data(), static_cast<uint32_t>(b.size()), 0, 0, nullptr), 0);
}

// ---- blend, convolution, warp: the fields ---------------------------------------

TEST_F(CmdsTest, BlendConvolutionAndWarpFields)
{
    const tensor_info_t s1 = tensor(4, 6, 3, 8, 0x100, 8, npu_cv::COLOR_SPACE_RGB);
    const tensor_info_t s0 = tensor(4, 6, 3, 8, 0x400, 0, npu_cv::COLOR_SPACE_RGB);
    const tensor_info_t mask = tensor(4, 6, 1, 8, 0x800), out = tensor(4, 6, 3, 16, 0xA00);
    {
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = g.make_universal_blend_cmd(s1, s0, mask, out, 1, 0.5, 0.75, 0.25, 1, true, 7, 200, 300, 1, 2, 3);
        EXPECT_EQ(unit(*c), "2#1");
        EXPECT_TRUE(sameAs(c->blend(), R"(
            inputs { from_ocm { addr: 1024 addrsize: 72 step: 18 subsize: 18 times: 4 } line_count: 4 bit: 8 c: 3 width: 6 }
            inputs { from_ocm { addr: 256 addrsize: 96 step: 24 subsize: 18 times: 4 } line_count: 4 bit: 8 c: 3 width: 6 }
            inputs { from_ocm { addr: 2048 addrsize: 24 step: 6 subsize: 6 times: 4 } line_count: 4 bit: 8 c: 1 width: 6 }
            output_ocm { addr: 2560 addrsize: 144 step: 36 subsize: 36 times: 4 }
            alpha_mode: 1 signed_mask: true mask_frac_bits: 7
            src_ratio0 { immediate_values: 0.5 } src_ratio1 { immediate_values: 0.75 }
            mask_ratio0 { immediate_values: 0.25 } mask_ratio1 { immediate_values: 1 }
            pre_offset0 { immediate_values: 1 } pre_offset1 { immediate_values: 2 } post_offset { immediate_values: 3 }
            wbclip { immediate_values: [200, 200, 200, 200, 200, 200, 200, 200] }
            src_th { immediate_values: [300, 300, 300, 300, 300, 300, 300, 300] })"));
    }
    const tensor_info_t in = tensor(6, 10, 4, 8, 0x100, 12), cout = tensor(4, 8, 2, 16, 0x800);
    auto conv = [&](CmdsGenerator &g) {
        return g.make_universal_conv_cmd(in, bx(1, 1, 8, 4), cout, bx(1, 0, 6, 3), 2, 3, 4, 5, 16, 7, 8, 9, 25, true,
                                         false, true, false, true, true, false, true, 10, 11, 12, 13, 14, 15, 16);
    };
    for (npu_cv::npu_mode_t mode : {npu_cv::NPU_MODE_FULL, npu_cv::NPU_MODE_VNPU_1, npu_cv::NPU_MODE_VNPU_2}) {
        SCOPED_TRACE(mode);
        CmdsGenerator g(mode, false);
        g.make_universal_load_cmd(tensor(6, 10, 4, 8, kPhy), whole(in), in, whole(in), false);
        ni::Cmd *c = conv(g);
        EXPECT_EQ(unit(*c), mode == npu_cv::NPU_MODE_VNPU_2 ? "1#1" : "0#1");
        // The output is described by its own box.
        EXPECT_TRUE(sameAs(c->conv(), R"(
            inputs { from_ocm { addr: 308 addrsize: 192 step: 48 subsize: 32 times: 4 } line_count: 6 bit: 8 c: 4 width: 10 }
            output_ocm { addr: 2052 addrsize: 96 step: 32 subsize: 24 times: 3 }
            l_stride: 2 p_stride: 3 w_bit: 4 conv_ftr_offset: 5 output_bit: 16 output_ch: 7 output_lc: 8
            output_width: 9 post_process_mode: 25 oftr_bit16_signed: true padding_top: false padding_bottom: true
            padding_left: false padding_right: true continue_mode: true conv_add_iftr_signed: false conv_1x1_opt: true
            batch_h_cnt: 10 batch_w_cnt: 11 l_pooling: 12 p_pooling: 13 group_conv_num: 14 filter_mode_value: 15
            plus_mode: 16)"));
    }
    // The second input, one more entry per repeated field each time.
    {
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = conv(g);
        g.conv_add_input(c, cout, bx(1, 1, 4, 2));
        g.conv_add_input(c, tensor(2, 4, 2, 8, 0x1000), bx(0, 0, 4, 2));
        EXPECT_TRUE(sameAs(c->conv().add_input(), R"(
            from_ocm { addr: [2084, 4096] addrsize: [64, 16] step: [32, 8] subsize: 8 times: [2, 2] }
            line_count: 2 bit: 8 c: 2 width: 4)"));
    }
    // The lookup curve of a CONV, appended per call.
    {
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        ni::Cmd *c = conv(g);
        uint16_t start[16], lut[257];
        uint32_t step[16];
        for (int i = 0; i < 16; ++i) {
            start[i] = static_cast<uint16_t>(4096 * i);
            step[i] = 16777216u + i;
        }
        for (int j = 0; j < 257; ++j)
            lut[j] = static_cast<uint16_t>(65535 - 255 * j);
        g.insert_conv_drc(c, true, false, 16, start, step, lut);
        const ni::ConvDrcParam &d = c->conv().drc();
        EXPECT_TRUE(d.input_sign());
        EXPECT_FALSE(d.output_sign());
        EXPECT_EQ(d.output_bitwidth(), 16);
        ASSERT_EQ(d.lut_data_size(), 257);
        ASSERT_EQ(d.start_size(), 16);
        ASSERT_EQ(d.step_size(), 16);
        EXPECT_EQ(d.lut_data(0), 65535);
        EXPECT_EQ(d.lut_data(256), 65535 - 255 * 256);
        EXPECT_EQ(d.start(15), 4096 * 15);
        EXPECT_EQ(d.step(15), 16777231.0);
        EXPECT_EQ(d.lut_replace(), 0);
        g.insert_conv_drc(c, false, true, 8, start, step, lut);
        EXPECT_EQ(d.lut_data_size(), 514);
        EXPECT_EQ(d.start_size(), 32);
        EXPECT_EQ(d.step_size(), 32);
        EXPECT_FALSE(d.input_sign());
        EXPECT_EQ(d.output_bitwidth(), 8);
        // Only a CONV takes a curve.
        ni::Cmd *ld = g.make_universal_load_cmd(tensor(4, 8, 1, 8, kPhy), bx(0, 0, 8, 4), tensor(4, 8, 1, 8, 0),
                                                bx(0, 0, 8, 4), false);
        const std::string before = ld->SerializeAsString();
        for (ni::Cmd *t : {ld, static_cast<ni::Cmd *>(nullptr)}) {
            kztest::LogCapture log;
            EXPECT_TRUE(throwsInternal([&] { g.insert_conv_drc(t, true, false, 16, start, step, lut); }));
            EXPECT_TRUE(paramLine(onlyLine(log), "insert_conv_drc")) << onlyLine(log);
        }
        EXPECT_EQ(ld->SerializeAsString(), before);
    }
    // WARP: the tile rule with the source's width for the output rows, the
    // two triangles of the destination box, the source region.
    const tensor_info_t src = tensor(6, 10, 1, 8, 0x100, 16), dst = tensor(4, 32, 1, 16, 0x400);
    const float mat[9] = {0.5f, 0.25f, 3, -0.125f, 1, 2, 0.001f, 0, 1};
    const char *warp = R"(
        inputs { from_ocm { addr: 256 addrsize: 96 step: 16 subsize: 10 times: 6 } line_count: 6 bit: 8 c: 1 width: 10 }
        output_ocm { addr: 1024 addrsize: 256 step: 32 subsize: 32 times: 4 }
        output_height: 4 output_width: 32 pixel_mode: 8 constant_value: 17
        mat33 { immediate_values: [0.5, 0.25, 3, -0.125, 1, 2, 0.0010000000474974513, 0, 1] }
        coordinates: [16, 8, 47, 8, 16, 11, 47, 11, 16, 11, 47, 8]
        src_tile { immediate_values: [2, 3, 11, 8] }
        dst_tile { base_x: 16 base_y: 8 upper_x: 47 upper_y: 11 })";
    struct Interp {
        int32_t value;
        ni::InterpolationType stored;
    };
    for (const Interp k :
         {Interp{0, ni::BILINEAR}, Interp{1, ni::NEAREST}, Interp{2, ni::BILINEAR}, Interp{-1, ni::BILINEAR}}) {
        SCOPED_TRACE(k.value);
        CmdsGenerator g(npu_cv::NPU_MODE_VNPU_2, false);
        ni::Cmd *c = g.make_warp_cmd(src, dst, mat, bx(16, 8, 32, 4), bx(2, 3, 10, 6),
                                     static_cast<npu_cv::INTERP_TYPE>(k.value), 17);
        EXPECT_EQ(unit(*c), "2#1");
        EXPECT_TRUE(
            sameAs(c->warp(), std::string(warp) + (k.stored == ni::NEAREST ? " interpolation_type: NEAREST" : "")));
    }
    // No warp/blend unit in mode 1, no second input for anything but a CONV.
    CmdsGenerator g(npu_cv::NPU_MODE_VNPU_1, false);
    std::string line;
    EXPECT_TRUE(refusedBare(
        g, [&] { g.make_warp_cmd(src, dst, mat, bx(16, 8, 32, 4), bx(2, 3, 10, 6), npu_cv::INTERP_NEAREST, 0); },
        &line));
    EXPECT_TRUE(paramLine(line, "make_warp_cmd")) << line;
    EXPECT_TRUE(refusedBare(
        g, [&] { g.make_universal_blend_cmd(s1, s0, mask, out, 0, 1, 1, 0, 1, false, 7, 255, 255, 0, 0, 0); }, &line));
    EXPECT_TRUE(paramLine(line, "make_universal_blend_cmd")) << line;
    EXPECT_EQ(npu_cv::INTERP_BILINEAR, 0);
    EXPECT_EQ(npu_cv::INTERP_NEAREST, 1);
}

// A second input for a command that is not a CONV would turn the command
// into an empty CONV and lose what it held: it is refused, the command kept.
TEST_F(CmdsTest, SecondInputOnlyForAConvolution)
{
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    const tensor_info_t t = tensor(4, 8, 1, 8, 0), d = tensor(4, 8, 1, 8, kPhy);
    const float mat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ni::Cmd *ld = g.make_universal_load_cmd(d, whole(d), t, whole(t), false);
    g.insert_pack_sub_ip(ld, ni::MSB, 8);
    ni::Cmd *fetch = g.make_universal_fetch_cmd(t, whole(t), 1, 1, 4, 8, 25);
    ni::Cmd *warp = g.make_warp_cmd(t, t, mat, whole(t), whole(t), npu_cv::INTERP_NEAREST, 0);
    for (ni::Cmd *c : {ld, fetch, warp, static_cast<ni::Cmd *>(nullptr)}) {
        SCOPED_TRACE(c ? kind(*c) : "null");
        const std::string before = c ? c->SerializeAsString() : "";
        kztest::LogCapture log;
        EXPECT_TRUE(throwsInternal([&] { g.conv_add_input(c, t, whole(t)); }));
        EXPECT_TRUE(paramLine(onlyLine(log), "conv_add_input")) << onlyLine(log);
        if (c) {
            EXPECT_EQ(c->SerializeAsString(), before);
        }
    }
    EXPECT_EQ(count(g), 3);
}

// ---- blend, convolution, warp on the NPU -------------------------------------------

TEST_F(CmdsTest, BlendOfTwoTilesThroughAMask)
{
    // out = (s0 m + s1 (128 - m)) / 128 rounded, after the pre-offsets and
    // before the post-offset and the clip.
    struct Case {
        const char *what;
        double pre0, pre1, post, clip;
    };
    for (const Case k : {Case{"plain", 0, 0, 0, 255}, Case{"offsets and a clip", 10, 20, 5, 150}}) {
        SCOPED_TRACE(k.what);
        KZ_NPU_HOST_Reset();
        Ddr i0(10 * 6 * 3, 21), i1(10 * 6 * 3, 22), im(10 * 6, 23), o(5 * 4 * 3, 0, 0xEE);
        for (uint32_t i = 0; i < i0.size; ++i) {
            i0.data[i] = std::max<uint8_t>(i0.data[i], 20);
            i1.data[i] = std::max<uint8_t>(i1.data[i], 20);
        }
        for (uint32_t i = 0; i < im.size; ++i)
            im.data[i] %= 129;
        const tensor_info_t a = tensor(6, 10, 3, 8, i0.phys, 0, npu_cv::COLOR_SPACE_RGB);
        const tensor_info_t b = tensor(6, 10, 3, 8, i1.phys, 0, npu_cv::COLOR_SPACE_RGB);
        const tensor_info_t m = tensor(6, 10, 1, 8, im.phys),
                            out = tensor(4, 5, 3, 8, o.phys, 0, npu_cv::COLOR_SPACE_RGB);
        const box_t box = bx(2, 1, 5, 4);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        g.m_resource->m_ocm_base_addr = 0;
        npu_cv::NPUResource &r = *g.m_resource;
        const tensor_info_t t0 = r.alloc_ocm_tensor(4, 5, 3, 5, 8, npu_cv::COLOR_SPACE_RGB, 32);
        const tensor_info_t t1 = r.alloc_ocm_tensor(4, 5, 3, 5, 8, npu_cv::COLOR_SPACE_RGB, 32);
        const tensor_info_t tm = r.alloc_ocm_tensor(4, 5, 1, 5, 8, npu_cv::COLOR_SPACE_GRAY, 32);
        const tensor_info_t to = r.alloc_ocm_tensor(4, 5, 3, 5, 8, npu_cv::COLOR_SPACE_RGB, 32);
        g.make_universal_load_cmd(b, box, t1, whole(t1), false);
        g.make_universal_load_cmd(a, box, t0, whole(t0), false);
        g.universal_sync_cmd(g.make_universal_load_cmd(m, box, tm, whole(tm), false), false);
        g.universal_sync_cmd(g.make_universal_blend_cmd(t1, t0, tm, to, 0, 1, 1, 0, 1, false, 7, k.clip, 4194303,
                                                        k.pre0, k.pre1, k.post),
                             false);
        g.make_universal_store_cmd(to, whole(to), out, whole(out));
        ASSERT_TRUE(runs(g));
        Bytes want;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int at = ((1 + y) * 10 + 2 + x) * 3 + c, w = im.data[(1 + y) * 10 + 2 + x];
                    const double v = (i0.data[at] - k.pre0) * w + (i1.data[at] - k.pre1) * (128 - w);
                    want.push_back(static_cast<uint8_t>(std::min(k.clip, std::floor(v / 128 + 0.5) + k.post)));
                }
        EXPECT_TRUE(o.bytes() == want);
    }
}

TEST_F(CmdsTest, WarpOfASourceTile)
{
    // A 16 x 12 image; the source region (2, 1, 8, 6) is loaded into the
    // tile, a destination box of an 12 x 8 image is resampled from it.
    struct Case {
        const char *what;
        float mat[9];
        npu_cv::INTERP_TYPE interp;
        box_t dstBox;
    };
    const Case cases[] = {
        {"translation: the constant past the tile",
         {1, 0, 2, 0, 1, 2, 0, 0, 1},
         npu_cv::INTERP_NEAREST,
         bx(2, 1, 8, 6)},
        {"half scale, nearest", {0.5f, 0, 3, 0, 0.5f, 2, 0, 0, 1}, npu_cv::INTERP_NEAREST, bx(0, 0, 8, 6)},
        {"half scale, bilinear", {0.5f, 0, 3, 0, 0.5f, 2, 0, 0, 1}, npu_cv::INTERP_BILINEAR, bx(0, 0, 8, 6)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KZ_NPU_HOST_Reset();
        Ddr srcImg(16 * 12, 31), dstImg(12 * 8, 0, 0xEE);
        const tensor_info_t s = tensor(12, 16, 1, 8, srcImg.phys), d = tensor(8, 12, 1, 8, dstImg.phys);
        const box_t srcBox = bx(2, 1, 8, 6);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        g.m_resource->m_ocm_base_addr = 0;
        const tensor_info_t ts = g.m_resource->alloc_ocm_tensor(6, 8, 1, 8, 8, npu_cv::COLOR_SPACE_GRAY, 32);
        const tensor_info_t td = g.m_resource->alloc_ocm_tensor(6, 8, 1, 8, 8, npu_cv::COLOR_SPACE_GRAY, 32);
        g.universal_sync_cmd(g.make_universal_load_cmd(s, srcBox, ts, whole(ts), false), false);
        g.universal_sync_cmd(g.make_warp_cmd(ts, td, k.mat, k.dstBox, srcBox, k.interp, 7), false);
        g.make_universal_store_cmd(td, whole(td), d, k.dstBox);
        ASSERT_TRUE(runs(g));
        Bytes want(12 * 8, 0xEE);
        auto px = [&](int x, int y) { return double(srcImg.data[y * 16 + x]); };
        for (int y = k.dstBox.y; y < k.dstBox.y + 6; ++y)
            for (int x = k.dstBox.x; x < k.dstBox.x + 8; ++x) {
                const double X = k.mat[0] * x + k.mat[1] * y + k.mat[2], Y = k.mat[3] * x + k.mat[4] * y + k.mat[5];
                double v = 7;
                if (X >= 2 && X <= 9 && Y >= 1 && Y <= 6) {
                    if (k.interp == npu_cv::INTERP_NEAREST) {
                        v = px(std::min(9, int(X + 0.5)), std::min(6, int(Y + 0.5)));
                    } else {
                        const int x0 = int(X), y0 = int(Y), x1 = std::min(9, x0 + 1), y1 = std::min(6, y0 + 1);
                        const double fx = X - x0, fy = Y - y0;
                        v = std::floor(px(x0, y0) * (1 - fx) * (1 - fy) + px(x1, y0) * fx * (1 - fy) +
                                       px(x0, y1) * (1 - fx) * fy + px(x1, y1) * fx * fy + 0.5);
                    }
                }
                want[y * 12 + x] = static_cast<uint8_t>(v);
            }
        EXPECT_TRUE(dstImg.bytes() == want);
    }
}

// Kernels K[o][i][window position] of 4-bit weights as the convolution unit
// reads them for 8-bit inputs: per output channel o and nibble n a row
// 2o + n of 9 taps (tap t weighs window position 8 - t) of 2-bit codes, code
// 2i + p the bits 2p of weight + 8; then a (bias, scale) pair per output
// channel that makes the result the plain sum of weights times values.
Bytes weightBlock(const std::vector<std::vector<std::vector<int>>> &K)
{
    Bytes b(2304, 0);
    for (size_t o = 0; o < K.size(); ++o)
        for (size_t i = 0; i < K[o].size(); ++i)
            for (int w = 0; w < 9; ++w) {
                const int u = K[o][i][w] + 8, tap = 8 - w;
                for (int n = 0; n < 2; ++n)
                    for (int p = 0; p < 2; ++p) {
                        const int row = 2 * int(o) + n, code = 2 * int(i) + p;
                        b[(row * 9 + tap) * 8 + code / 4] |=
                            static_cast<uint8_t>(((u >> (2 * p)) & 3) << (2 * (code % 4)));
                    }
            }
    for (const auto &ko : K) {
        int S = 0;
        for (const auto &ki : ko)
            for (int w : ki)
                S += w;
        const float pair[2] = {127.5f * S, 0.5f};
        const uint8_t *q = reinterpret_cast<const uint8_t *>(pair);
        b.insert(b.end(), q, q + 8);
    }
    return b;
}

TEST_F(CmdsTest, ConvolutionOfATile)
{
    // A 6 x 5 tile of two 8-bit channels, padded on every side, into three
    // 16-bit channels: the correlation with 3 x 3 kernels, plus the added
    // input (mode 25), or through a lookup curve that maps v to 65280 - v.
    enum Variant { kPlain, kAdded, kCurve };
    struct Case {
        const char *what;
        Variant v;
        npu_cv::npu_mode_t mode;
    };
    const Case cases[] = {{"plain", kPlain, npu_cv::NPU_MODE_FULL},
                          {"with an added input", kAdded, npu_cv::NPU_MODE_FULL},
                          {"through a lookup curve", kCurve, npu_cv::NPU_MODE_FULL},
                          {"in mode 2", kPlain, npu_cv::NPU_MODE_VNPU_2}};
    const int W = 6, H = 5, IC = 2, OC = 3;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KZ_NPU_HOST_Reset();
        std::vector<std::vector<std::vector<int>>> K(OC, std::vector<std::vector<int>>(IC, std::vector<int>(9)));
        uint32_t x = 17;
        for (auto &ko : K)
            for (auto &ki : ko)
                for (int &w : ki) {
                    x = x * 1103515245u + 12345u;
                    w = static_cast<int>((x >> 16) % 7) - (k.v == kCurve ? 0 : 3); // -3..3, or 0..6
                }
        const Bytes block = weightBlock(K);
        Ddr wDdr(static_cast<uint32_t>(block.size())), img(10 * 8 * IC, 41), addImg(W * H * OC * 2, 42);
        Ddr outImg(W * H * OC * 2, 0, 0xEE);
        std::memcpy(wDdr.data, block.data(), block.size());
        for (uint32_t i = 1; i < addImg.size; i += 2)
            addImg.data[i] &= 0x0F;
        const tensor_info_t wt = tensor(1, static_cast<int32_t>(block.size()), 1, 8, wDdr.phys);
        const tensor_info_t src = tensor(8, 10, IC, 8, img.phys, 0, npu_cv::COLOR_SPACE_UV);
        const tensor_info_t add = tensor(H, W, OC, 16, addImg.phys), out = tensor(H, W, OC, 16, outImg.phys);
        const box_t box = bx(3, 2, W, H);
        CmdsGenerator g(k.mode, false);
        npu_cv::NPUResource &r = *g.m_resource;
        r.m_ocm_base_addr = 0;
        const tensor_info_t tw = r.alloc_ocm_tensor(1, wt.w, 1, wt.w, 8, npu_cv::COLOR_SPACE_GRAY, 32);
        const tensor_info_t ti = r.alloc_ocm_tensor(H, W, IC, W, 8, npu_cv::COLOR_SPACE_UV, 32);
        const tensor_info_t ta = r.alloc_ocm_tensor(H, W, OC, W, 16, npu_cv::COLOR_SPACE_RGB, 32);
        const tensor_info_t to = r.alloc_ocm_tensor(H, W, OC, W, 16, npu_cv::COLOR_SPACE_RGB, 32);
        const int mode = k.v == kAdded ? 25 : 23;
        g.make_universal_load_cmd(wt, whole(wt), tw, whole(tw), false);
        if (k.v == kAdded)
            g.make_universal_load_cmd(add, whole(add), ta, whole(ta), false);
        g.universal_sync_cmd(g.make_universal_load_cmd(src, box, ti, whole(ti), false), true);
        g.make_universal_fetch_cmd(tw, whole(tw), IC, OC, 4, 8, mode);
        ni::Cmd *c =
            g.make_universal_conv_cmd(ti, whole(ti), to, whole(to), 1, 1, 4, 1, 16, OC, H, W, mode, k.v != kCurve, true,
                                      true, true, true, false, false, false, 1, 1, 1, 1, 1, 0, 0);
        if (k.v == kAdded)
            g.conv_add_input(c, ta, whole(ta));
        if (k.v == kCurve) {
            uint16_t start[16], lut[257];
            uint32_t step[16];
            for (int i = 0; i < 16; ++i) {
                start[i] = static_cast<uint16_t>(4096 * i);
                step[i] = 16777216u;
            }
            for (int j = 0; j < 257; ++j)
                lut[j] = static_cast<uint16_t>(65280 - 256 * j);
            g.insert_conv_drc(c, false, false, 16, start, step, lut);
        }
        g.universal_sync_cmd(c, false);
        g.make_universal_store_cmd(to, whole(to), out, whole(out));
        EXPECT_EQ(unit(*c), k.mode == npu_cv::NPU_MODE_VNPU_2 ? "1#3" : "0#3"); // after the SYNC and the FETCH
        if (k.v == kCurve)
            loadCurves(*g.m_model);
        ASSERT_TRUE(runs(g));
        auto in = [&](int yy, int xx, int i) -> int64_t {
            if (yy < 0 || yy >= H || xx < 0 || xx >= W)
                return 0;
            return img.data[((box.y + yy) * 10 + box.x + xx) * IC + i];
        };
        Bytes want;
        for (int yy = 0; yy < H; ++yy)
            for (int xx = 0; xx < W; ++xx)
                for (int o = 0; o < OC; ++o) {
                    int64_t v = 0;
                    for (int i = 0; i < IC; ++i)
                        for (int w = 0; w < 9; ++w)
                            v += K[o][i][w] * in(yy - 1 + w / 3, xx - 1 + w % 3, i);
                    const size_t at = static_cast<size_t>(((yy * W + xx) * OC + o) * 2);
                    if (k.v == kAdded)
                        v += addImg.data[at] | addImg.data[at + 1] << 8;
                    if (k.v == kCurve)
                        v = 65280 - std::min<int64_t>(65535, v);
                    else
                        v = std::min<int64_t>(32767, std::max<int64_t>(-32768, v));
                    want.insert(want.end(), {uint8_t(v), uint8_t(v >> 8)});
                }
        EXPECT_TRUE(outImg.bytes() == want);
    }
}

// ---- the mended faults: 64-bit offsets, the DDR window, the 32-bit fields ------

TEST_F(CmdsTest, OffsetsInSixtyFourBitsWithinTheDdrWindowAndTheFields)
{
    const tensor_info_t big = tensor(20000, 30000, 4, 16, kPhy); // rows of 240000 bytes
    const tensor_info_t nvBig = nv12(40000, 65536, kPhy);        // a chroma plane 2.6 GB in
    const tensor_info_t raw = tensor(40000, 60000, 1, 10, kPhy, 60000, npu_cv::COLOR_SPACE_RAW10);
    const tensor_info_t sparse = tensor(1, 2500000, 4, 8, kPhy); // rows of 10 MB
    const tensor_info_t below = tensor(4, 8, 1, 8, 0x3FFFFF00), belowHigh = tensor(4, 8, 1, 8, 0xFFFFFFFF3FFFFF00);
    const tensor_info_t tile = tensor(10, 8, 4, 16, 0), gray = tensor(4, 8, 1, 8, 0x100), nvTile = nv12(2, 64, 0);
    KZ_NPU_CV_DMA_CTRL ctrl{};
    ctrl.enMode = 1;
    ctrl.u8VerSegRows = 1;
    ctrl.u8HorSegSize = 4;
    ctrl.u8ElemSize = 4;
    KZ_NPU_CV_DMA_CTRL everyRow255 = ctrl;
    everyRow255.u8VerSegRows = 255;
    // Offsets past 2^31 bytes land where they are.
    struct Far {
        const char *what;
        std::function<void(CmdsGenerator &)> make;
        uint64_t addr; // of the last command's DDR side
    };
    const Far far[] = {
        {"plane rule",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(big, bx(0, 10000, 8, 10), tile, whole(tile), false); },
         kD + 2400000000ull},
        {"half-row chroma rule",
         [&](CmdsGenerator &g) { g.load_yuv420_cmd(nvBig, bx(0, 0, 64, 2), nvTile, whole(nvTile), false); },
         kD + 2621440000ull},
        {"channel chroma rule",
         [&](CmdsGenerator &g) {
             g.make_yuv420_store_cmd(tensor(2, 2, 4, 8, 0), bx(0, 0, 2, 2), nvBig, bx(0, 2, 2, 2));
         },
         kD + 65536ull * 40001},
        {"raw rows",
         [&](CmdsGenerator &g) {
             g.load_raw_cmd(raw, bx(0, 30000, 12, 1), tensor(1, 16, 1, 8, 0), bx(0, 0, 16, 1), false);
         },
         kD + 2400000000ull},
        {"the first byte of a box at the window's start",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(below, bx(0, 0x20, 8, 1), gray, bx(0, 0, 8, 1), false); },
         0},
    };
    for (const Far &f : far) {
        SCOPED_TRACE(f.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        f.make(g);
        const ni::Cmd &c = last(g);
        const ni::Detail &d = c.has_ld() ? c.ld().from_ddr() : c.st().uv_to_ddr();
        EXPECT_EQ(d.addr(0), f.addr);
    }
    // Below the window, or a size beyond a 32-bit field: refused with
    // nothing appended.
    struct Refused {
        const char *what, *func;
        std::function<void(CmdsGenerator &)> make;
        std::string detail;
    };
    const std::string under = "DDR address 0x3fffff00 lies below the DDR base 0x40000000";
    const Refused refused[] = {
        {"load from below the window", "make_universal_load_cmd",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(below, whole(below), gray, whole(gray), false); }, under},
        {"load from below the window, high word all ones", "universal_load_cmd",
         [&](CmdsGenerator &g) { g.universal_load_cmd(belowHigh, whole(below), gray, whole(gray), false); }, under},
        {"load into DDR below the window", "make_universal_load_cmd",
         [&](CmdsGenerator &g) {
             g.make_universal_load_cmd(tensor(4, 8, 1, 8, kPhy), whole(gray), below, whole(below), true);
         },
         under},
        {"store below the window", "make_universal_store_cmd",
         [&](CmdsGenerator &g) { g.make_universal_store_cmd(gray, whole(gray), below, whole(below)); }, under},
        {"fill below the window", "make_memset_store_cmd",
         [&](CmdsGenerator &g) { g.make_memset_store_cmd(below, whole(below)); }, under},
        {"raw load from below the window", "load_raw_cmd",
         [&](CmdsGenerator &g) {
             g.load_raw_cmd(tensor(4, 12, 1, 10, 0x3FFFFF00, 12, npu_cv::COLOR_SPACE_RAW10), bx(0, 0, 12, 1), gray,
                            bx(0, 0, 8, 2), false);
         },
         under},
        {"interval copy from below the window", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) { g.dma_interval_copy_cmd(below, whole(below), gray, whole(gray), &ctrl, false); },
         under},
        {"NV12 pair from below the window", "load_yuv420_cmd",
         [&](CmdsGenerator &g) {
             g.load_yuv420_cmd(nv12(4, 8, 0x3FFFFF00), whole(below), nv12(4, 8, 0), whole(below), false);
         },
         under},
        {"legacy load from below the window", "load_yuv420_legacy_cmd",
         [&](CmdsGenerator &g) {
             g.load_yuv420_legacy_cmd(tensor(4, 8, 1, 8, 0x3FFFFF00, 0, npu_cv::COLOR_SPACE_YUV420_LEGACY),
                                      bx(0, 0, 4, 2), gray, bx(0, 0, 6, 2));
         },
         under},
        {"addrsize of 2.4 GB", "make_universal_load_cmd",
         [&](CmdsGenerator &g) { g.make_universal_load_cmd(big, bx(0, 0, 8, 10000), tile, whole(tile), false); },
         "addrsize 2400000000 of the access does not fit its 32-bit field"},
        {"step of 2.55 GB", "dma_interval_copy_cmd",
         [&](CmdsGenerator &g) {
             g.dma_interval_copy_cmd(sparse, bx(0, 0, 4, 1), gray, bx(0, 0, 4, 1), &everyRow255, false);
         },
         "step 2550000000 of the access does not fit its 32-bit field"},
        {"subsize of 2^31", "make_universal_store_cmd",
         [&](CmdsGenerator &g) {
             g.make_universal_store_cmd(tile, whole(tile), tensor(1, 8, 4, 16, kPhy), bx(0, 0, 1 << 28, 1));
         },
         "subsize 2147483648 of the access does not fit its 32-bit field"},
        {"OCM side before the tile", "make_universal_move_cmd",
         [&](CmdsGenerator &g) {
             g.make_universal_move_cmd(tensor(4, 8, 1, 8, 0), bx(0, -1, 8, 1), gray, whole(gray));
         },
         "OCM offset -8 is negative"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
        std::string line;
        EXPECT_TRUE(refusedBare(
            g, [&] { r.make(g); }, &line));
        const std::string func = std::string(r.func) == "universal_load_cmd" ? "make_universal_load_cmd" : r.func;
        EXPECT_TRUE(matchesThrow(line, func, "src/common/cmds_generator.cpp", lit(r.detail))) << line;
    }
    // The product read from DDR, its operand below the window.
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([&] {
        g.make_fma_matmul_ld_cmd(1, below, whole(below), ni::INT8, tensor(4, 8, 1, 8, kPhy), whole(below), ni::INT8,
                                 gray, bx(0, 0, 4, 4), ni::INT16, false);
    }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "make_fma_matmul_ld_cmd", "src/common/cmds_generator.cpp", lit(under)))
        << onlyLine(log);
}

// ---- the printed model -------------------------------------------------------------

TEST_F(CmdsTest, ModelPrintsWithProtocDecode)
{
    ASSERT_EQ(access(KZ_PROTOC, X_OK), 0)
        << "protoc missing at " KZ_PROTOC " (scripts/setup installs protobuf-compiler)";
    CmdsGenerator g(npu_cv::NPU_MODE_FULL, false);
    const tensor_info_t img = tensor(6, 10, 1, 8, kPhy), t = tensor(4, 8, 1, 8, 0), o = tensor(4, 8, 1, 32, 0x100);
    const float mat[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
    ni::Cmd *ld = g.make_universal_load_cmd(img, bx(1, 1, 6, 3), t, bx(0, 0, 6, 3), false);
    g.insert_padding_sub_ip(ld, 3, 6, 1, 8, 0, 2, 0, 1, 9);
    g.universal_sync_cmd(ld, false);
    g.make_warp_cmd(t, t, mat, whole(t), whole(t), npu_cv::INTERP_NEAREST, 17);
    g.make_fma_arithmetic_cmd_affine(t, whole(t), ni::UINT8, o, whole(o), ni::FLOAT32, 0.5f, 2.5f);
    char path[] = "/tmp/cmdsgen-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string bytes = serialised(*g.m_model);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    int status = -1;
    const std::string text =
        kztest::run(std::string("'") + KZ_PROTOC + "' --proto_path='" + KZ_PROTO_DIR +
                        "' --decode=npu_instructor.VortexModel vortex_model.proto < '" + path + "' 2>&1",
                    &status);
    unlink(path);
    ASSERT_EQ(status, 0) << text;
    // What the makers set, as protoc names it.
    for (const char *want : {"eu_idx: 3", "from_ddr {", "addr: 536870923", "padding_value: 9", "padding_right: 2",
                             "sync_eus {", "sync_id: 1", "warp {", "interpolation_type: NEAREST", "constant_value: 17",
                             "coordinates: 7", "crossbar_list {", "left: Mult1", "right: Const", "const_data: 0.5",
                             "const_data: 2.5", "data_mode: FLOAT32", "data_num: 32", "split_details: -1"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // And nothing else: the printed model reads back as the one built.
    ni::VortexModel back;
    ASSERT_TRUE(pb::TextFormat::ParseFromString(text, &back)) << text;
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(back, *g.m_model));
}

} // namespace
