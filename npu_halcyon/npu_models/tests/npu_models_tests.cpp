// The board's model files: the hand-written topology against protoc's
// encoding of the same graph, each package against the kit fixture's
// composition of the same model (protoc's topology, the fixture's compiled
// model and joint package), the EIS model's file through the kit on the
// simulated NPU, the refused geometries, the file names, and the writer
// under a temporary root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ai_kit_fixture.h"
#include "joint_test_util.h"
#include "kz_ai_kit.h"
#include "kz_npu_models.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

namespace nm = kz_npu_models;
using Bytes = nm::Bytes;

// The graph text the kit fixture writes for one model "m" over the tensors.
const char *const kNrText = R"(
model_infos { model_type: NEU name: "m" post_process: NONE
  input_nodes { tensor: "img" } input_nodes { tensor: "previous_output" } output_nodes { tensor: "out" } }
inputs { model: "m" tensor: "img" } original_input_names: "img"
inputs { model: "m" tensor: "previous_output" } original_input_names: "previous_output"
outputs { model: "m" tensor: "out" } original_output_names: "out"
)";
const char *const kPfrText = R"(
model_infos { model_type: NEU name: "m" post_process: NONE
  input_nodes { tensor: "rgb" } output_nodes { tensor: "depurple_mask" } }
inputs { model: "m" tensor: "rgb" } original_input_names: "rgb"
outputs { model: "m" tensor: "depurple_mask" } original_output_names: "depurple_mask"
)";
const char *const kEisText = R"(
model_infos { model_type: NEU name: "m" post_process: NONE
  input_nodes { tensor: "prev" } input_nodes { tensor: "cur" } output_nodes { tensor: "motion_grid" } }
inputs { model: "m" tensor: "prev" } original_input_names: "prev"
inputs { model: "m" tensor: "cur" } original_input_names: "cur"
outputs { model: "m" tensor: "motion_grid" } original_output_names: "motion_grid"
)";
// An output listed between inputs, two outputs and names longer than a
// one-byte length: each list keeps its order whatever the interleaving.
const char *const kMixedText = R"(
model_infos { model_type: NEU name: "m" post_process: NONE
  input_nodes { tensor: "a" } input_nodes { tensor: "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc" }
  output_nodes { tensor: "b" } output_nodes { tensor: "d" } }
inputs { model: "m" tensor: "a" }
inputs { model: "m" tensor: "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc" }
outputs { model: "m" tensor: "b" } outputs { model: "m" tensor: "d" }
original_output_names: "b" original_output_names: "d"
original_input_names: "a"
original_input_names: "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
)";

TEST(NpuModels, TheTopologyIsWhatProtocEncodesForTheSameGraph) {
    const std::vector<int32_t> s{1, 4, 40, 1};
    const std::string c(137, 'c');
    struct Row {
        const char *name;
        std::vector<nm::Tensor> tensors;
        const char *text;
    } rows[] = {
        {"nr", {{"img", true, s, nm::kBayer, 12}, {"previous_output", true, s, nm::kBayer, 16},
                {"out", false, s, nm::kBayer, 16}}, kNrText},
        {"pfr", {{"rgb", true, s, nm::kBayer, 10}, {"depurple_mask", false, {1, 1, 10, 1}, nm::kBayer, 8}}, kPfrText},
        {"eis", {{"prev", true, s, nm::kBayer, 10}, {"cur", true, s, nm::kBayer, 10},
                 {"motion_grid", false, {1, 1, 1, 4}, nm::kPlain, 16}}, kEisText},
        {"mixed", {{"a", true, {1, 8}}, {"b", false, {1, 8}}, {c, true, {1, 8}}, {"d", false, {1, 8}}}, kMixedText},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(nm::topology(r.tensors), jt::topo(r.text));
    }
}

akfix::Tensor raw(const char *name, bool input, std::vector<int32_t> shape, uint8_t bits) {
    return {name, input, std::move(shape), "", "", 0, akfix::kBayer, bits};
}

Bytes fixturePackage(const std::string &name, uint32_t type, const std::vector<akfix::Tensor> &tensors) {
    akfix::JointModel j;
    j.tensors = tensors;
    akfix::V1Package p;
    p.name = name;
    p.modelType = type;
    p.joint = akfix::jointPackage(j);
    return akfix::v1(p);
}

// Every model byte for byte what the fixture composes over protoc's
// topology, at a small geometry and at a pipe's (1080p in a 1088-line pipe,
// whose mask row of 480 samples is 30 units; 1000 x 544 leaves a mask row of
// 250 samples in 16 units, and a motion grid of 16 x 9 cells whose last
// column and row cover part blocks).
TEST(NpuModels, ThePackagesAreTheKitFixturesCompositionOfTheSameModel) {
    struct Row {
        int32_t w, h;
        uint8_t bits;
    } rows[] = {{40, 4, 12}, {1920, 1088, 12}, {1000, 544, 10}, {8, 4, 16}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        const std::vector<int32_t> s{1, r.h, r.w, 1};
        EXPECT_EQ(nm::rawNrModel("nr", r.w, r.h, r.bits),
                  fixturePackage("nr", 1, {raw("img", true, s, r.bits), raw("previous_output", true, s, 16),
                                           raw("out", false, s, 16)}));
        EXPECT_EQ(nm::pfrModel("pfr", r.w, r.h),
                  fixturePackage("pfr", 25, {raw("rgb", true, s, 10),
                                             raw("depurple_mask", false, {1, r.h / 4, r.w / 4, 1}, 8)}));
        const std::vector<int32_t> half{1, r.h / 2, r.w / 2, 1};
        const akfix::Tensor grid{"motion_grid", false, {1, (r.h + 63) / 64, (r.w + 63) / 64, 4}, "", "", 0, 0, 16};
        EXPECT_EQ(nm::eisModel("eis", r.w, r.h),
                  fixturePackage("eis", 10, {raw("prev", true, half, 10), raw("cur", true, half, 10), grid}));
    }
}

TEST(NpuModels, AGeometryTheDriverCannotSizeGivesNoPackage) {
    EXPECT_TRUE(nm::rawNrModel("nr", 44, 2, 12).empty()) << "16-bit rows need a width of a multiple of 8";
    EXPECT_TRUE(nm::rawNrModel("nr", 0, 2, 12).empty());
    EXPECT_TRUE(nm::rawNrModel("nr", 40, -1, 12).empty());
    EXPECT_TRUE(nm::rawNrModel("nr", 40, 2, 11).empty()) << "no packed layout at 11 bits";
    EXPECT_TRUE(nm::pfrModel("pfr", 3, 100).empty()) << "a mask of no column";
    EXPECT_TRUE(nm::pfrModel("pfr", 100, 3).empty()) << "a mask of no row";
    EXPECT_FALSE(nm::pfrModel("pfr", 4, 4).empty());
    EXPECT_TRUE(nm::eisModel("eis", 1, 100).empty()) << "a half frame of no column";
    EXPECT_TRUE(nm::eisModel("eis", 100, 1).empty()) << "a half frame of no row";
    EXPECT_FALSE(nm::eisModel("eis", 2, 2).empty());
}

TEST(NpuModels, TheFileNamesCarryThePipesGeometry) {
    EXPECT_EQ(nm::nrModelPath(1920, 1088, 12), "/opt/etc/npu/nr_1920x1088_12bit.bin");
    EXPECT_EQ(nm::pfrModelPath(2688, 1520), "/opt/etc/npu/pfr_2688x1520.bin");
    EXPECT_EQ(nm::eisModelPath(2688, 1520), "/opt/etc/npu/eis_2688x1520.bin");
    const uint32_t heights[][2] = {{1080, 1088}, {1088, 1088}, {1, 16}, {0, 0}, {1521, 1536}};
    for (const auto &h : heights)
        EXPECT_EQ(nm::pipeHeight(h[0]), h[1]) << h[0];
}

// A frame of the caller in contiguous memory, filled with a pattern.
struct Frame {
    Frame(uint32_t size, uint32_t seed) {
        EXPECT_EQ(KZ_SYS_MemAlloc(&f.pPhy, &f.pVir, size, 0, "npu_models"), 0);
        f.nSize = size;
        if (f.pVir)
            std::memcpy(f.pVir, jt::pattern(size, seed).data(), size);
    }
    ~Frame() { KZ_SYS_MemFree(f.pPhy, f.pVir); }
    Bytes bytes() const {
        const auto *p = static_cast<const uint8_t *>(f.pVir);
        return p ? Bytes(p, p + f.nSize) : Bytes();
    }
    KZ_AI_KIT_Frame f{};
};

using EisModel = jt::JointTest;

// The EIS model's file of a pipe, as the board keeps it, through the kit on
// the simulated NPU: the semantic handle the EIS load creates, the IO the
// EIS inference binds (two frames of the ISP's 10-bit size of the half pipe,
// the grid of 8 bytes a cell the stabilisation task allocates), and a run of
// the stabilisation task's frames that writes the grid (the NPU's formula
// over both frames). The test's 320 x 240 pipe, a 2688 x 1520 one, and
// 1000 x 545, whose grid row and column of part blocks and whose odd height
// the halving truncates.
TEST_F(EisModel, TheFileLoadsThroughTheKitAndOneRunWritesTheGrid) {
    kztest::TempRoot root;
    const uint32_t sizes[][2] = {{320, 240}, {2688, 1520}, {1000, 545}};
    for (const auto &g : sizes) {
        const uint32_t w = g[0], h = g[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string path = nm::eisModelPath(w, h);
        ASSERT_EQ(nm::write(path, nm::eisModel("eis", static_cast<int32_t>(w), static_cast<int32_t>(h))), 0);
        const std::string file = root.read(path);
        void *h0 = nullptr;
        const std::string out = jt::stdoutOf([&] {
            EXPECT_EQ(KZ_AI_KIT_Create_Semantic_Handle(&h0, reinterpret_cast<const KZ_U8 *>(file.data()),
                                                       static_cast<KZ_U32>(file.size()), 0),
                      0);
        });
        ASSERT_NE(h0, nullptr) << out;
        const KZ_AI_KIT_IO_Info *io = KZ_AI_KIT_GetIOInfo(h0);
        ASSERT_NE(io, nullptr);
        ASSERT_EQ(io->nInputSize, 2u);
        ASSERT_EQ(io->nOutputSize, 1u);
        const uint32_t frameSize = (h / 2) * ((w / 2 + 11) / 12) * 16; // 12 samples a 16-byte unit
        const uint32_t gridSize = ((w + 63) / 64) * ((h + 63) / 64) * 8;
        const char *const names[] = {"prev", "cur"};
        for (uint32_t i = 0; i < 2; ++i) {
            const KZ_AI_KIT_IOMeta &m = io->pInputs[i];
            EXPECT_STREQ(m.pName, names[i]);
            EXPECT_EQ(m.nSize, frameSize);
            ASSERT_EQ(m.nShapeSize, 4u);
            EXPECT_EQ(m.pShape[1], static_cast<int32_t>(h / 2));
            EXPECT_EQ(m.pShape[2], static_cast<int32_t>(w / 2));
        }
        EXPECT_STREQ(io->pOutputs[0].pName, "motion_grid");
        EXPECT_EQ(io->pOutputs[0].nSize, gridSize);

        Frame cur(frameSize, 3), prev(frameSize, 40), grid(gridSize, 9);
        KZ_AI_KIT_EIS_Task t{h0, 1, &cur.f, 1, &prev.f, {240, 244, 248, 252}, 1, &grid.f};
        KZ_S32 rc = -1;
        const std::string log = jt::stdoutOf([&] { rc = KZ_AI_KIT_EIS_Inference(&t); });
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(grid.bytes(), jt::npuOutput(0, 0, {prev.bytes(), cur.bytes()}, gridSize));
        KZ_AI_KIT_Destroy_Semantic_Handle(h0);
    }
}

struct FileId {
    ino_t ino = 0;
    bool exists = false;
};

FileId idOf(const std::string &path) {
    struct stat st;
    FileId f;
    if (stat(path.c_str(), &st) == 0) {
        f.ino = st.st_ino;
        f.exists = true;
    }
    return f;
}

// Names in a folder other than "." and "..".
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each case starts from what the file holds ("" none) and writes `bytes`:
// the result, errno, what the file holds after, and whether it is still the
// same file (a file of the same bytes is not written again).
TEST(NpuModels, WriteMakesTheFileUnderTheRootWholeAndLeavesTheSameBytesAlone) {
    kztest::TempRoot root;
    const std::string path = "/opt/etc/npu/m.bin";
    struct Row {
        const char *name;
        std::string before;  // "" no file
        std::string bytes;
        std::string target;  // device path written
        int rc, err;
        std::string after;   // file content after ("" none)
        bool sameFile;
    } rows[] = {
        {"a new file in new folders", "", "model-a", path, 0, 0, "model-a", false},
        {"the same bytes again", "model-a", "model-a", path, 0, 0, "model-a", true},
        {"other bytes replace the file", "model-a", "model-bb", path, 0, 0, "model-bb", false},
        {"a shorter model", "model-bb", "m", path, 0, 0, "m", false},
        {"an empty model", "m", "", path, 0, 0, "", false},
        {"a relative path", "model-a", "model-c", "opt/etc/npu/m.bin", -1, EINVAL, "model-a", true},
        {"a path naming a folder", "model-a", "model-c", "/opt/etc/npu/", -1, EINVAL, "model-a", true},
        {"a folder that is a file", "model-a", "model-c", path + "/x.bin", -1, ENOTDIR, "model-a", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::remove(root.path(path).c_str());
        if (!r.before.empty())
            root.write(path, r.before);
        const FileId was = idOf(root.path(path));
        errno = 0;
        EXPECT_EQ(nm::write(r.target, Bytes(r.bytes.begin(), r.bytes.end())), r.rc);
        if (r.rc != 0) {
            EXPECT_EQ(errno, r.err);
        }
        EXPECT_TRUE(root.exists(path));
        EXPECT_EQ(readAll(root.path(path)), r.after);
        EXPECT_EQ(was.exists && idOf(root.path(path)).ino == was.ino, r.sameFile);
        EXPECT_EQ(entries(root.path("/opt/etc/npu")), std::vector<std::string>{"m.bin"}) << "no temporary file left";
    }
}

// Writers of two models into one file while a reader reads it: every read
// sees one model whole, and no temporary file stays behind.
TEST(NpuModels, WritersOfOneFileNeverLeaveATornFile) {
    kztest::TempRoot root;
    const std::string path = "/opt/etc/npu/nr.bin";
    const Bytes a = nm::rawNrModel("a", 64, 16, 12), b = nm::rawNrModel("b", 64, 16, 10);
    ASSERT_NE(a, b);
    ASSERT_EQ(nm::write(path, a), 0);
    std::atomic<int> failures{0}, running{4};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int k = 0; k < 25; ++k)
                if (nm::write(path, (k + t) % 2 ? a : b) != 0)
                    ++failures;
            --running;
        });
    const std::string sa(a.begin(), a.end()), sb(b.begin(), b.end());
    int reads = 0;
    do {
        const std::string got = readAll(root.path(path));
        EXPECT_TRUE(got == sa || got == sb) << "a read of " << got.size() << " bytes";
        ++reads;
    } while (running.load() > 0 || reads < 2);
    for (std::thread &w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(entries(root.path("/opt/etc/npu")), std::vector<std::string>{"nr.bin"});
}

} // namespace
