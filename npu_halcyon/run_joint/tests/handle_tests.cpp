// Handles from joint packages: the published IO description of each kind of
// graph, the bytes a synchronous run writes, and the refusals of handle
// creation with nothing left behind.
#include <cmath>
#include <cstring>
#include <functional>

#include "joint_test_util.h"
#include "joint_testing.h"
#include "kz_test.h"

namespace {

using jfix::Entry;
using jt::Bytes;
using jt::Layer;
using jt::ModelDesc;
using jt::neu;
using jt::npuOutput;

// A one-model graph: m takes "img" and writes "out" and "score".
const char *kSingle = R"(
model_infos { model_type: NEU name: "m" inputs: "img" outputs: "out" outputs: "score" post_process: NONE }
inputs { model: "m" tensor: "img" color_space: RGB }
outputs { model: "m" tensor: "out" }
outputs { model: "m" tensor: "score" }
original_input_names: "image"
original_output_names: "result"
original_output_names: "rank"
tools_version: "1.2.3"
)";
// The sizes here return in the expected descriptions: the input is 4 x 4 x 3 = 48 bytes, the
// outputs 2 x 2 x 4 = 16 and 5.
Bytes singleNeu() {
    return neu({{{"img", true, {1, 4, 4, 3}}, {"out", false, {1, 2, 2, 4}}, {"score", false, {1, 5}}}});
}

const char *const kChain = jt::kChainTopo;

// a feeds b and c, which do not depend on each other.
const char *kFork = R"(
model_infos { model_type: NEU name: "a" inputs: "img" outputs: "p" outputs: "q" post_process: NONE }
model_infos { model_type: NEU name: "b" inputs: "p" outputs: "r" post_process: NONE }
model_infos { model_type: NEU name: "c" inputs: "q" outputs: "s" post_process: NONE }
model_edges { from { model: "a" tensor: "p" } to { model: "b" tensor: "p" } }
model_edges { from { model: "a" tensor: "q" } to { model: "c" tensor: "q" } }
inputs { model: "a" tensor: "img" }
outputs { model: "b" tensor: "r" }
outputs { model: "c" tensor: "s" }
original_input_names: "in"
original_output_names: "r"
original_output_names: "s"
)";

// An NV12 frame: the topology gives the luma plane's shape.
const char *kNv12 = R"(
model_infos { model_type: NEU name: "y" post_process: NONE
  input_nodes { tensor: "frame" shape: 1 shape: 4 shape: 4 shape: 1 }
  output_nodes { tensor: "o" } }
inputs { model: "y" tensor: "frame" shape: 1 shape: 4 shape: 4 shape: 1 }
outputs { model: "y" tensor: "o" }
original_input_names: "frame"
original_output_names: "o"
)";

// A post-processed output: floats in channel-first order.
const char *kPost = R"(
model_infos { model_type: NEU name: "pp" inputs: "img" outputs: "feat" }
inputs { model: "pp" tensor: "img" }
outputs { model: "pp" tensor: "feat" }
original_input_names: "img"
original_output_names: "feat"
)";

// Weight blocks in the package, the slim model apart.
const char *kWeights = R"(
model_infos { model_type: NEU name: "w" inputs: "img" outputs: "o" post_process: NONE
  neu_hint { wbts { offset: 3 size: 5 } wbts { offset: 20 size: 7 } slim_neu_path: "w_slim.neu" } }
inputs { model: "w" tensor: "img" }
outputs { model: "w" tensor: "o" }
original_input_names: "img"
original_output_names: "o"
)";
// Must reach past byte 27, where the second weight range (offset 20, size 7) ends.
const Bytes kWeightEntry = jfix::mixedData(64, 9);

// Puts one tensor on one line, so a mismatch prints readably: name, shape, bytes, then type,
// layout, memory type, colour space and runtime-variable type as numbers. pExtraMeta is
// dereferenced unchecked, so it must be set on each published tensor.
std::string describe(const KZ_JOINT_IOMETA_T &m) {
    return std::string(m.pName) + " " + jt::shapeOf(m) + " " + std::to_string(m.nSize) + " t" +
           std::to_string(m.eDataType) + " l" + std::to_string(m.eLayout) + " m" + std::to_string(m.eMemoryType) +
           " cs" + std::to_string(m.pExtraMeta->eColorSpace) + " rtv" + std::to_string(m.pExtraMeta->eRtvType);
}

// The post-processing of an 8-bit NHWC tensor, as stated.
std::vector<float> toFloatNchw(const Bytes &src, const std::vector<int> &shape) {
    // Needs at least two dimensions, because the first and last are taken as different ones, and a
    // source of exactly n x p x k bytes. For 1x2x2x3, k is 3 and p is 4, so source byte 1 (first
    // position, second channel) lands at 1 x 4 + 0 = 4.
    int n = shape[0], k = shape.back(), p = 1;
    for (size_t i = 1; i + 1 < shape.size(); ++i)
        p *= shape[i];
    std::vector<float> out(src.size());
    const float f = 1.0f / 255.0f;
    for (int o = 0; o < n; ++o)
        for (int m = 0; m < p; ++m)
            for (int c = 0; c < k; ++c)
                out[o * k * p + c * p + m] = static_cast<float>(src[o * p * k + m * k + c]) * f;
    return out;
}

// One row of the graph test. The entries and the expected bytes are functions, so models are built
// while a test runs and the expectation is computed from the inputs that the run really had.
struct GraphCase {
    const char *name;
    const char *topo;
    std::function<std::vector<Entry>()> entries;
    std::vector<std::string> inputs, outputs;
    // Handed to the run as nRunOption. It also shapes the result: the weights row runs with 5 and
    // passes 5 to npuOutput, the other rows use 0 in both places.
    uint32_t runOption;
    // The outputs' bytes from the inputs' bytes.
    std::function<std::vector<Bytes>(const std::vector<Bytes> &)> expected;
};

// Keeps the floats' memory form, so a float output can be compared as bytes like the 8-bit ones.
Bytes floatBytes(const std::vector<float> &f) {
    Bytes b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

// Later tests pick rows by position: 0 is the single graph, 1 the chain, 4 the post-processed one
// and 5 the weights. Add new rows at the end, or those tests will pair a topology with another
// graph's models.
const GraphCase kGraphs[] = {
    {"single", kSingle, [] { return std::vector<Entry>{{"m.neu", singleNeu()}}; },
     {"image 1x4x4x3 48 t1 l1 m1 cs6 rtv0"},
     {"result 1x2x2x4 16 t1 l1 m1 cs0 rtv0", "rank 1x5 5 t1 l1 m1 cs0 rtv0"}, 0,
     [](const std::vector<Bytes> &in) {
         // The first argument of npuOutput is the output's place in its model, the last its length
         // in bytes: 16 for "out", 5 for "score".
         return std::vector<Bytes>{npuOutput(0, 0, in, 16), npuOutput(1, 0, in, 5)};
     }},
    {"chain", jt::kChainTopo, jt::chainEntries,
     {"in 1x8 8 t1 l1 m1 cs0 rtv0"}, {"out 1x4 4 t1 l1 m1 cs0 rtv0"}, 0,
     [](const std::vector<Bytes> &in) {
         // The inner call is what the first model writes, 8 bytes, and it is the only input of the
         // second, which writes 4.
         return std::vector<Bytes>{npuOutput(0, 0, {npuOutput(0, 0, in, 8)}, 4)};
     }},
    {"fork", kFork,
     [] {
         // The order of a's outputs matters: q is its second one, so the expectation below asks
         // for output 1 of a to feed c.
         return std::vector<Entry>{
             {"a.neu", neu({{{"img", true, {1, 6}}, {"p", false, {1, 6}}, {"q", false, {1, 3}}}})},
             {"b.neu", neu({{{"p", true, {1, 6}}, {"r", false, {1, 2}}}})},
             {"c.neu", neu({{{"q", true, {1, 3}}, {"s", false, {1, 5}}}})}};
     },
     {"in 1x6 6 t1 l1 m1 cs0 rtv0"}, {"r 1x2 2 t1 l1 m1 cs0 rtv0", "s 1x5 5 t1 l1 m1 cs0 rtv0"}, 0,
     [](const std::vector<Bytes> &in) {
         // b and c each see one output of a: b gets the 6 bytes of p, c the 3 bytes of q. Swapped
         // edges would change both results.
         return std::vector<Bytes>{npuOutput(0, 0, {npuOutput(0, 0, in, 6)}, 2),
                                   npuOutput(0, 0, {npuOutput(1, 0, in, 3)}, 5)};
     }},
    {"nv12", kNv12,
     [] { return std::vector<Entry>{{"y.neu", neu({{{"frame", true, {1, 6, 4, 1}}, {"o", false, {1, 7}}}})}}; },
     {"frame 1x6x4x1 24 t1 l1 m1 cs4 rtv0"}, {"o 1x7 7 t1 l1 m1 cs0 rtv0"}, 0,
     [](const std::vector<Bytes> &in) { return std::vector<Bytes>{npuOutput(0, 0, in, 7)}; }},
    {"post-processed", kPost,
     [] { return std::vector<Entry>{{"pp.neu", neu({{{"img", true, {1, 12}}, {"feat", false, {1, 2, 2, 3}}}})}}; },
     {"img 1x12 12 t1 l1 m1 cs0 rtv0"}, {"feat 1x2x2x3 48 t3 l2 m2 cs0 rtv0"}, 0,
     [](const std::vector<Bytes> &in) {
         // The NPU writes 12 bytes and the caller receives 12 floats, which is why the published
         // size is 48 and the type, layout and memory type differ from those of the raw outputs.
         return std::vector<Bytes>{floatBytes(toFloatNchw(npuOutput(0, 0, in, 12), {1, 2, 2, 3}))};
     }},
    {"weights", kWeights,
     [] {
         // "w.neu" is raw data here, not a model: it only supplies the weight ranges. The slim
         // entry is the one that describes the tensors.
         return std::vector<Entry>{
             {"w.neu", kWeightEntry},
             {"w_slim.neu", neu({{{"img", true, {1, 9}}, {"o", false, {1, 9}}}, 0, {Bytes(), Bytes()}})}};
     },
     {"img 1x9 9 t1 l1 m1 cs0 rtv0"}, {"o 1x9 9 t1 l1 m1 cs0 rtv0"}, 5,
     [](const std::vector<Bytes> &in) { return std::vector<Bytes>{npuOutput(0, 5, in, 9)}; }},
};

class GraphTest : public jt::JointTest, public ::testing::WithParamInterface<GraphCase> {};

// Each graph publishes its description and a synchronous run writes what
// the NPU computes, model after model.
TEST_P(GraphTest, PublishesItsTensorsAndRunsThem) {
    const GraphCase &c = GetParam();
    // The row's entries are packed on the spot, and the assertion stops the test before a null
    // handle is used.
    KZ_JOINT_HANDLE h = create(jt::package(c.topo, c.entries()));
    ASSERT_NE(h, nullptr);
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    std::vector<std::string> ins, outs;
    // Collects the descriptions in published order, so a reordering of inputs or outputs fails as
    // surely as a wrong field.
    for (uint32_t i = 0; i < info->nInputSize; ++i)
        ins.push_back(describe(info->pInputs[i]));
    for (uint32_t i = 0; i < info->nOutputSize; ++i)
        outs.push_back(describe(info->pOutputs[i]));
    EXPECT_EQ(ins, c.inputs);
    EXPECT_EQ(outs, c.outputs);
    EXPECT_EQ(info->nMaxBatchSize, 1u);
    EXPECT_EQ(info->bDynamicBatchSize, 0u);

    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    // The buffers are made from the published description, so a run that succeeds also shows that
    // the published sizes are enough.
    jt::Buffers b(info);
    b.fill(11);
    KZ_JOINT_IO_SETTING_T setting;
    // Cleared first, so the fields not set here do not carry stack contents into the run. The io
    // record keeps a pointer to this object, which must therefore outlive the run.
    std::memset(&setting, 0, sizeof setting);
    setting.nRunOption = c.runOption;
    KZ_JOINT_IO_T io = b.io();
    io.pIoSetting = &setting;
    // The error text is captured around the run because a successful one must print nothing.
    std::string err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0); });
    EXPECT_EQ(err, "");
    std::vector<Bytes> in;
    // The inputs are read from the buffers after the run, and the expectation is computed from
    // those bytes.
    for (size_t i = 0; i < b.inputs.size(); ++i)
        in.push_back(b.in(i));
    std::vector<Bytes> want = c.expected(in);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(b.out(i), want[i]) << "output " << i;

    KZ_JOINT_COMPONENT_T *comps = nullptr;
    KZ_U32 n = 0;
    ASSERT_EQ(KZ_JOINT_ADV_GetComponents(ctx, &comps, &n), 0);
    // The context reports one component for each task the host recorded: one for the single graph,
    // two for the chain, three for the fork.
    EXPECT_EQ(n, KZ_NPU_HOST_TaskCount());
    for (KZ_U32 i = 0; i < n; ++i)
        EXPECT_EQ(comps[i].eType, 1u);
    // The context goes before the handle it was created from; the other tests keep this order too.
    EXPECT_EQ(KZ_JOINT_DestroyExecutionContext(ctx), 0);
    EXPECT_EQ(KZ_JOINT_DestroyHandle(h), 0);
}

// GoogleTest takes only letters, digits and underscores in a parameter name, so names such as
// "post-processed" go through caseName.
INSTANTIATE_TEST_SUITE_P(Graphs, GraphTest, ::testing::ValuesIn(kGraphs),
                         [](const ::testing::TestParamInfo<GraphCase> &i) { return jt::caseName(i.param.name); });

using HandleTest = jt::JointTest;

// The chain's intermediate tensor lives in the context: the second model
// read, from it, exactly what the first wrote.
TEST_F(HandleTest, ChainHandsTheFirstModelsOutputToTheSecond) {
    // Row 1 of the graph table is the chain, which supplies the two models that kChain names.
    KZ_JOINT_HANDLE h = create(jt::package(kChain, kGraphs[1].entries()));
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    b.fill(3);
    KZ_JOINT_IO_T io = b.io();
    ASSERT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0);
    // Two tasks, recorded in run order: index 0 is the first model's and index 1 the second's.
    ASSERT_EQ(KZ_NPU_HOST_TaskCount(), 2u);
    KZ_NPU_HOST_TASK_T first, second;
    ASSERT_EQ(KZ_NPU_HOST_GetTask(0, &first), 0);
    ASSERT_EQ(KZ_NPU_HOST_GetTask(1, &second), 0);
    // First task: input, output (the intermediate); second: that as input.
    EXPECT_EQ(first.pBufs[1].u64Addr, second.pBufs[0].u64Addr);
    // Maps the shared address and reads it directly. This has to come before the context is
    // destroyed, since the intermediate belongs to it; 8 is the byte size of that tensor.
    void *mid = KZ_SYS_Mmap(second.pBufs[0].u64Addr, 8);
    ASSERT_NE(mid, nullptr);
    Bytes got(static_cast<uint8_t *>(mid), static_cast<uint8_t *>(mid) + 8);
    EXPECT_EQ(got, npuOutput(0, 0, {b.in(0)}, 8));
    KZ_SYS_Munmap(mid, 8);
    KZ_U32 usage = 0;
    ASSERT_EQ(KZ_JOINT_GetCMMUsage(h, &usage), 0);
    KZ_JOINT_DestroyExecutionContext(ctx);
    KZ_JOINT_DestroyHandle(h);
}

// The weight ranges lie back to back in one cached block under the token's
// name, handed to the driver with the slim model, logged, and freed with the
// handle.
TEST_F(HandleTest, WeightBlockHoldsTheRangesBackToBack) {
    // Installed before any handle exists, so the lines of loading and of release both land in it.
    kztest::LogCapture log;
    KZ_SYS_USAGE_T before;
    KZ_SYS_GetUsage(&before);
    // The token becomes the end of the block's name: "cam" gives "joint_w_cam" and a null token
    // gives "joint_w_null".
    for (const char *token : {static_cast<const char *>(nullptr), "cam"}) {
        KZ_JOINT_HANDLE_CONFIG_T cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.pCmmTokenName = token;
        KZ_JOINT_HANDLE h = create(jt::package(kWeights, kGraphs[5].entries()), &cfg);
        // Holds in the second round only because the first one destroyed its handle and with it
        // the model.
        ASSERT_EQ(KZ_NPU_HOST_ModelCount(), 1u);
        uint32_t id = 0;
        KZ_NPU_HOST_ListModels(&id, 1);
        KZ_NPU_HOST_MODEL_T m;
        ASSERT_EQ(KZ_NPU_HOST_GetModel(id, &m), 0);
        ASSERT_TRUE(m.bPrealloc);
        // The topology lists ranges of 5 and 7 bytes, and 5 + 7 = 12: no padding lies between
        // them.
        ASSERT_EQ(m.stPrealloc.u32Size, 12u);
        // Cuts the same ranges out of the entry by hand: bytes 3 to 7, then 20 to 26.
        Bytes want(kWeightEntry.begin() + 3, kWeightEntry.begin() + 8);
        want.insert(want.end(), kWeightEntry.begin() + 20, kWeightEntry.begin() + 27);
        const uint8_t *blk = static_cast<const uint8_t *>(m.stPrealloc.pVirAddr);
        EXPECT_EQ(Bytes(blk, blk + 12), want);
        KZ_SYS_HOST_BLOCK_T d;
        // Looks the block up by the physical address given to the driver, so the name, alignment
        // and caching checked below are those of that very block.
        ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(m.stPrealloc.u64PhyAddr, &d), 0);
        EXPECT_STREQ(d.szToken, token ? "joint_w_cam" : "joint_w_null");
        EXPECT_EQ(d.u32Align, 128u);
        EXPECT_EQ(d.bCached, 1u);
        // The driver gets the bare token as the model's name, without the prefix, and a null name
        // where no token was set.
        if (token)
            EXPECT_STREQ(m.pName, "cam");
        else
            EXPECT_EQ(m.pName, nullptr);
        KZ_JOINT_TESTING_RUNNER_T r;
        // A graph without a dynamic batch has one driver handle and no per-batch contexts, so the
        // count is 0 with a maximum batch of 1. A model name that the package does not have gives
        // -1.
        ASSERT_EQ(kz_joint_testing_runner(h, "w", &r), 0);
        EXPECT_EQ(r.nWbtSize, 12u);
        EXPECT_NE(r.hDriver, nullptr);
        EXPECT_EQ(r.nMaxBatchSize, 1u);
        EXPECT_EQ(r.bDynamicBatch, 0u);
        EXPECT_EQ(r.nDriverContexts, 0u);
        EXPECT_EQ(kz_joint_testing_runner(h, "nope", &r), -1);
        KZ_U32 usage = 0;
        // The 64 bytes of the raw weight entry are not part of the sum; only the 12 extracted
        // bytes and the slim model count.
        ASSERT_EQ(KZ_JOINT_GetCMMUsage(h, &usage), 0);
        // The weight block and the driver's report (the slim model's bytes).
        EXPECT_EQ(usage, 12u + m.nDotNeuLen);
        EXPECT_EQ(KZ_JOINT_DestroyHandle(h), 0);
    }
    // Each round logs one extraction and one release, hence 2 for each text. The last one shows
    // that both releases returned 0.
    EXPECT_EQ(log.count("extract param ok, cmm mem("), 2) << log.lines().size();
    EXPECT_EQ(log.count("param size 12"), 2);
    EXPECT_EQ(log.count("free cmm mem("), 2);
    EXPECT_EQ(log.count(") returned 0"), 2);
    KZ_SYS_USAGE_T after;
    KZ_SYS_GetUsage(&after);
    // Compared after both rounds, so a block left by either one would show.
    EXPECT_EQ(after.u32MemBlocks, before.u32MemBlocks);
}

// Model numbers in the load lines keep increasing across handles.
TEST_F(HandleTest, LoadLinesNumberModelsAcrossHandles) {
    kztest::LogCapture log;
    Bytes pkg = jt::package(kWeights, kGraphs[5].entries());
    // Each handle is destroyed as soon as it is made, so the second load finds no earlier model
    // alive. The number must grow even then.
    KZ_JOINT_DestroyHandle(create(pkg));
    KZ_JOINT_DestroyHandle(create(pkg));
    std::vector<int> numbers;
    for (const std::string &l : log.lines()) {
        size_t at = l.find("extract param ok");
        // The 6 skips the length of "model[", and atoi stops at the first character that is no
        // digit.
        if (at != std::string::npos)
            numbers.push_back(std::atoi(l.c_str() + l.find("model[") + 6));
    }
    ASSERT_EQ(numbers.size(), 2u);
    // Asks only for a larger number, not for the next one.
    EXPECT_GT(numbers[1], numbers[0]);
}

// One way for handle creation to fail. The package is a function, so it is built inside the test,
// and inject is null where the package alone causes the refusal.
struct Refusal {
    const char *name;
    std::function<Bytes()> pkg;
    KZ_S32 code;
    // Looked for as a part of the output, so a row may give just the start of a line where an
    // error number follows. An empty text matches anything and leaves only the count of lines to
    // check.
    const char *message;     // the line on standard error
    std::function<void()> inject;
};

// Changes the first occurrence only. A text that is not found fails the test, so an edit to a
// topology cannot quietly leave a row with an unchanged package.
std::string replace(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// Packs one model under the name "m.neu", the name of the model in kSingle; most rows change only
// the topology and keep the default model.
Bytes single(const std::string &topo, const Bytes &model = singleNeu()) {
    return jt::package(topo, {{"m.neu", model}});
}

// Two names whose hashes agree ("model:tensor" × 33 + byte): moving one
// step down in the second-to-last byte adds 33 to the last.
const char *kCollide = R"(
model_infos { model_type: NEU name: "m" inputs: "img" outputs: "aB" outputs: "b!" post_process: NONE }
inputs { model: "m" tensor: "img" }
outputs { model: "m" tensor: "aB" }
outputs { model: "m" tensor: "b!" }
original_input_names: "img"
original_output_names: "x"
original_output_names: "y"
)";

// a's output items feed b; the second stays inside the graph.
const char *kSplitChain = R"(
model_infos { model_type: NEU name: "a" inputs: "img_batch0" inputs: "img_batch1" outputs: "mid_batch0"
  outputs: "mid_batch1" post_process: NONE }
model_infos { model_type: NEU name: "b" inputs: "x" outputs: "out" post_process: NONE }
model_edges { from { model: "a" tensor: "mid_batch0" } to { model: "b" tensor: "x" } }
inputs { model: "a" tensor: "img_batch0" }
inputs { model: "a" tensor: "img_batch1" }
outputs { model: "b" tensor: "out" }
original_input_names: "i0"
original_input_names: "i1"
original_output_names: "out"
)";

// Package rows expect the init code, apart from the unreached and the duplicated input, which
// expect the invalid-model code. The rows with injected failures use otherwise valid packages.
// "second model fails" passes 1 where the single model passes 0, so the first model is already
// loaded and has to be released again.
const Refusal kRefusals[] = {
    {"onnx", [] { return single(replace(kSingle, "model_type: NEU", "model_type: ONNX")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "unsupported model type ONNX (onnxruntime disabled)\n", nullptr},
    {"kze backend",
     [] { return single(replace(kSingle, "model_type: NEU", "model_type: ORBIX prefer_cpu_backend_type: CPU_KZE")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "unsupported model type KZE (kze engine disabled)\n", nullptr},
    {"other type", [] { return single(replace(kSingle, "model_type: NEU", "model_type: NIMBA")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "unsupported model type 4\n", nullptr},
    {"outputs conflict", [] { return single(replace(kSingle, "original_output_names: \"rank\"", "")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "outputs size conflict 1 vs 2\n", nullptr},
    {"inputs conflict", [] { return single(replace(kSingle, "original_input_names: \"image\"", "")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "inputs size conflict 0 vs 1\n", nullptr},
    {"unknown tensor", [] { return single(replace(kSingle, "tensor: \"score\"", "tensor: \"nope\"")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "map::at\n", nullptr},
    {"unknown model", [] { return single(replace(kSingle, "outputs { model: \"m\" tensor: \"score\" }",
                                                 "outputs { model: \"z\" tensor: \"score\" }")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "map::at\n", nullptr},
    {"raw colour space", [] { return single(replace(kSingle, "color_space: RGB", "color_space: RAW12")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "unknown color space 101\n", nullptr},
    {"no edges", [] { return jt::package(replace(kChain, "model_edges { from { model: \"a\" tensor: \"mid\" } to { model: \"b\" tensor: \"x\" } }", ""), kGraphs[1].entries()); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "a package of 2 models without edges has no run order\n", nullptr},
    {"unreached input",
     [] {
         // The extra input y is declared in the topology and present in b's model, so nothing is
         // inconsistent except that no edge and no graph input feeds it.
         return jt::package(replace(kChain, "inputs: \"x\"", "inputs: \"x\" inputs: \"y\""),
                            {{"a.neu", neu({{{"img", true, {1, 8}}, {"mid", false, {1, 8}}}})},
                             {"b.neu", neu({{{"x", true, {1, 8}}, {"y", true, {1, 8}}, {"out", false, {1, 4}}}})}});
     },
     KZ_ERR_NPU_JOINT_MODEL_INVALID, "tensor b:y not reached\n", nullptr},
    {"duplicated input", [] { return single(replace(kSingle, "original_input_names: \"image\"",
                                                    "original_input_names: \"image\" original_input_names: \"again\" "
                                                    "inputs { model: \"m\" tensor: \"img\" }")); },
     KZ_ERR_NPU_JOINT_MODEL_INVALID, "duplicated Input name m:img\n", nullptr},
    {"missing model", [] { return jt::package(kSingle, {}); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "", nullptr},
    {"driver refuses", [] { return single(kSingle); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "KZ_NPU_SDK_EX_Create_handle failed ",
     [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_HANDLE, 0, static_cast<int32_t>(0x80060090u)); }},
    {"model type fails", [] { return single(kSingle); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "KZ_NPU_SDK_EX_Get_Dot_neu_type failed ",
     [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_MODEL_TYPE, 0, static_cast<int32_t>(0x80060091u)); }},
    {"second model fails", [] { return jt::package(kChain, kGraphs[1].entries()); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "KZ_NPU_SDK_EX_Create_handle failed ",
     [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_HANDLE, 1, static_cast<int32_t>(0x80060090u)); }},
    {"model block fails", [] { return single(kSingle); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "KZ_SYS_MemAllocCached failed -", [] { KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC_CACHED, 1, -5); }},
    {"model flush fails", [] { return single(kSingle); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "KZ_SYS_MemFlushCache failed -5\n", [] { KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FLUSH, 1, -5); }},
    {"weight block fails", [] { return jt::package(kWeights, kGraphs[5].entries()); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "", [] { KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC_CACHED, 1, -5); }},
    {"slim model fails", [] { return jt::package(kWeights, kGraphs[5].entries()); }, KZ_ERR_NPU_JOINT_INIT_FAILED,
     "KZ_NPU_SDK_EX_Create_handle failed ",
     [] { KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_HANDLE, 0, static_cast<int32_t>(0x80060090u)); }},
    // Mended: package data that would divide by zero in a run.
    {"input of first dimension 0",
     [] { return single(replace(kSingle, "color_space: RGB", "color_space: RGB shape: 0 shape: 48")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor m:img has first dimension 0\n", nullptr},
    {"output of first dimension -1",
     [] { return single(replace(kSingle, "tensor: \"out\" }", "tensor: \"out\" shape: -1 shape: 16 }")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor m:out has first dimension -1\n", nullptr},
    {"output of fewer bytes than items",
     [] { return single(replace(kSingle, "tensor: \"score\" }", "tensor: \"score\" shape: 6 shape: 1 }")); },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor m:score has 5 bytes for 6 batch items\n", nullptr},
    {"empty batch item",
     [] {
         // Adds a second model input bound to a runtime variable; the expected line shows that
         // such a tensor counts 0 bytes for its one batch item.
         std::string t = replace(kSingle, "outputs: \"score\"",
                                 "outputs: \"score\" inputs: \"sync\" runtime_vars { tensor_name: \"sync\" "
                                 "var_name: \"s\" type: HSK_OCM_WAIT_ITP_EUS size: 3 }");
         // The new tensor also needs a graph input and an original name. With only one of them the
         // counts would differ, and the row would end in the size conflict checked above.
         t = replace(t, "original_input_names: \"image\"",
                     "original_input_names: \"image\" inputs { model: \"m\" tensor: \"sync\" } "
                     "original_input_names: \"sync\"");
         return single(t);
     },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor m:sync has 0 bytes for 1 batch items\n", nullptr},
    {"static model of max batch 0",
     [] {
         // The topology stays as it is; the zero comes from the model itself, whose tensors all
         // have 0 as first dimension.
         return single(kSingle,
                       neu({{{"img", true, {0, 4, 4, 3}}, {"out", false, {0, 2, 2, 4}}, {"score", false, {0, 5}}}}));
     },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "model m has max batch size 0\n", nullptr},
    // The driver takes a batch split into "_batch<k>" tensors whatever the
    // items' own first dimension is.
    {"intermediate of first dimension 0",
     [] {
         // Only the intermediate items have first dimension 0; the graph's inputs and its output
         // keep 1. The refusal therefore has to look at tensors that stay inside the graph as
         // well.
         return jt::package(kSplitChain, {{"a.neu", neu({{{"img_batch0", true, {1, 8}},
                                                          {"img_batch1", true, {1, 8}},
                                                          {"mid_batch0", false, {0, 8}},
                                                          {"mid_batch1", false, {0, 8}}}})},
                                          {"b.neu", neu({{{"x", true, {1, 8}}, {"out", false, {1, 4}}}})}});
     },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor a:mid_batch0 has no batch dimension\n", nullptr},
    {"shape of 256 dimensions",
     [] {
         // 256 is the first count that does not fit in eight bits, where it would wrap to 0. All
         // dimensions are 1, so the checks of the first dimension and of the item size have
         // nothing to object to.
         std::string dims;
         for (int i = 0; i < 256; ++i)
             dims += " shape: 1";
         return single(replace(kSingle, "tensor: \"score\" }", "tensor: \"score\"" + dims + " }"));
     },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor m:score has 256 dimensions\n", nullptr},
    {"rtv index", [] {
         // The variable is a declared model input with a name and a type, and -1 is the bad index
         // the line must quote.
         return single(replace(kSingle, "outputs: \"score\"",
                               "outputs: \"score\" inputs: \"w\" runtime_vars { tensor_name: \"w\" var_name: \"v\" "
                               "index: -1 type: WARP }"));
     },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "invalid rtv index -1\n", nullptr},
    {"hash collision",
     [] {
         // The model and the topology agree on both outputs, so the names' equal hashes are the
         // sole reason to refuse.
         return jt::package(kCollide,
                            {{"m.neu", neu({{{"img", true, {1, 2}}, {"aB", false, {1, 2}}, {"b!", false, {1, 3}}}})}});
     },
     KZ_ERR_NPU_JOINT_INIT_FAILED, "tensor name hash collision m:aB m:b!\n", nullptr},
};

// GoogleTest finds these by the type's namespace and prints the row's name; without them it would
// dump the object's raw bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }
void PrintTo(const GraphCase &c, std::ostream *os) { *os << c.name; }

class RefusalTest : public jt::JointTest, public ::testing::WithParamInterface<Refusal> {};

// Each refusal has its code and line, and leaves no model, block or
// mapping behind.
TEST_P(RefusalTest, RefusesAndLeavesNothing) {
    const Refusal &r = GetParam();
    // Built before the usage is read and before a failure is injected, so the work of packing can
    // neither use up the injected failure nor shift the counts.
    Bytes pkg = r.pkg();
    KZ_SYS_USAGE_T before;
    KZ_SYS_GetUsage(&before);
    // Injected as the last step before the handle is created, so the counted call is one made by
    // the creation.
    if (r.inject)
        r.inject();
    // The fixture's refuse takes the code that the row expects and returns the text written to
    // standard error.
    std::string err = refuse(pkg, r.code);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    // One line of its own (the system log's lines go there too).
    int lines = 0;
    // Walks the text line by line and skips those that begin with the system log's prefix, which
    // is 13 characters long. A last line without a newline still counts, and then the position
    // moves to the end and stops the loop.
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (err.compare(at, 13, "[Joint SDK]: ") != 0)
            ++lines;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    // Exactly one: a refusal reported at two levels would fail here, and so would a silent one.
    EXPECT_EQ(lines, 1) << err;
    KZ_SYS_USAGE_T after;
    KZ_SYS_GetUsage(&after);
    // Both the number of blocks and their bytes must return to the earlier values, which matters
    // most for rows that fail after a block or a first model was already in place.
    EXPECT_EQ(after.u32MemBlocks, before.u32MemBlocks);
    EXPECT_EQ(after.u64MemBytes, before.u64MemBytes);
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Packages, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &i) { return jt::caseName(i.param.name); });

// The collision above is a real one.
TEST(TensorHash, CollidingNamesShareTheirHash) {
    // The hash starts at 5381 and takes h x 33 + byte. From "aB" to "b!" the first byte rises by
    // one, which adds 33, and the last falls from 66 to 33, which takes 33 away. For ":" it is
    // 5381 x 33 + 58 = 177631.
    EXPECT_EQ(kz_joint_testing_tensor_hash("m:aB"), kz_joint_testing_tensor_hash("m:b!"));
    EXPECT_EQ(kz_joint_testing_tensor_hash(""), 5381u);
    EXPECT_EQ(kz_joint_testing_tensor_hash(":"), 177631u);
}

} // namespace

namespace {

// The package's model type: the first model the driver answers for, else
// the first model's virtual-NPU field.
TEST_F(HandleTest, JointModelTypeOfAPackage) {
    // "%A" is replaced by the first model's virtual-NPU field or by nothing. The text has two
    // models and no edges, which handle creation refuses, so this query has to work without a run
    // order.
    const std::string two = R"(
model_infos { model_type: NEU name: "a" inputs: "i" outputs: "o" post_process: NONE %A }
model_infos { model_type: NEU name: "b" inputs: "i" outputs: "o" post_process: NONE }
)";
    // The two flags decide which model files are in the package. The first file carries type 4 and
    // the second type 2, so the answer tells which of them the driver was asked about.
    auto pkg = [&](const std::string &vnpu, bool firstEntry, bool secondEntry) {
        std::string t = replace(two, "%A", vnpu);
        std::vector<Entry> e;
        if (firstEntry)
            e.push_back({"a.neu", neu({{{"i", true, {1, 2}}, {"o", false, {1, 2}}}, 4})});
        if (secondEntry)
            e.push_back({"b.neu", neu({{{"i", true, {1, 2}}, {"o", false, {1, 2}}}, 2})});
        return jt::package(t, e);
    };
    // With both files the first wins (4), and with only the second present it is used (2). With no
    // file the field decides: the two kz580 values give 6 and 5, while a plain fake value or no
    // field gives 0 with a warning. Failing rows expect 0 as well.
    struct Row {
        const char *name;
        Bytes pkg;
        KZ_S32 rc;
        int type;
        const char *out;  // on standard output
    } rows[] = {
        {"first answers", pkg("", true, true), 0, 4, ""},
        {"second answers", pkg("", false, true), 0, 2, ""},
        {"kz580 field", pkg("kz580_fake_vnpu: KZ580_VNPU_112", false, false), 0, 6, ""},
        {"kz580 field 1", pkg("kz580_fake_vnpu: KZ580_VNPU_111", false, false), 0, 5, ""},
        {"fake field", pkg("fake_vnpu: VNPU_221", false, false), 0, 0,
         "WARNING: fake vnpu type 3 not supported, disable vnpu\n"},
        {"no field", pkg("", false, false), 0, 0, "WARNING: fake vnpu type 0 not supported, disable vnpu\n"},
        {"unknown kz580 value", pkg("kz580_fake_vnpu: 7", false, false), KZ_ERR_NPU_JOINT_MODEL_INVALID, 0,
         "unknown vnpu type 7\n"},
        {"no topology", jfix::package({Entry{"a.neu", Bytes(4, 1)}}), KZ_ERR_NPU_JOINT_MODEL_INVALID, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KZ_NPU_SDK_EX_MODEL_TYPE_T type = KZ_NPU_MODEL_TYPE_2_2;
        KZ_S32 rc = 1;
        std::string err;
        // The captures are nested to keep the streams apart: the warnings and the message about an
        // unknown type belong on standard output, and standard error must stay empty even for the
        // failing rows.
        std::string out = jt::stdoutOf([&] {
            err = jt::stderrOf(
                [&] { rc = KZ_JOINT_GetJointModelType(r.pkg.data(), static_cast<KZ_U32>(r.pkg.size()), &type); });
        });
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(static_cast<int>(type), r.type);
        EXPECT_EQ(out, r.out);
        EXPECT_EQ(err, "") << "no line of its own";
    }
}

} // namespace

#include "cmd.pb.h"

namespace {

// A post-processed output whose caller buffer has no virtual address is
// written through a cached mapping; a mapping that fails fails the run.
TEST_F(HandleTest, PostProcessedOutputThroughAMapping) {
    KZ_JOINT_HANDLE h = create(jt::package(kPost, kGraphs[4].entries()));
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    jt::Buffers b(info);
    b.fill(4);
    // Takes over the published size of 48 bytes and changes only the memory type, so the
    // allocation below yields a physical block.
    KZ_JOINT_IOMETA_T cmm = info->pOutputs[0];
    cmm.eMemoryType = KZ_JOINT_MT_PHYSICAL;
    KZ_JOINT_IO_BUFFER_T out;
    ASSERT_EQ(KZ_JOINT_AllocBuffer(&cmm, &out, KZ_JOINT_ABST_CACHED), 0);
    // The address is kept aside for reading the result and freeing the block, then cleared in the
    // record, which leaves the run with the physical address alone.
    void *vir = out.pVirAddr;
    out.pVirAddr = nullptr;
    KZ_JOINT_IO_T io = b.io();
    io.pOutputs = &out;
    ASSERT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0);
    // Read through the original mapping although the run wrote through its own: 12 floats of 4
    // bytes are 48.
    Bytes got(static_cast<uint8_t *>(vir), static_cast<uint8_t *>(vir) + 48);
    EXPECT_EQ(got, floatBytes(toFloatNchw(npuOutput(0, 0, {b.in(0)}, 12), {1, 2, 2, 3})));
    // The record still has no virtual address, so the second run must map again, and this time the
    // mapping fails.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MMAP_CACHE, 1, -1);
    std::string err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "KZ_SYS_MmapCache failed feat\n");
    // The caller's buffer must hold the floats, not the NPU's bytes.
    out.pVirAddr = vir;
    // 12 bytes would hold the raw NPU output but only a quarter of the 48 that the floats need.
    // The address is back in place, so the refusal is about the size and not about a mapping.
    out.nSize = 12;
    err = jt::stderrOf([&] { EXPECT_EQ(KZ_JOINT_RunSync(h, ctx, &io), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "pp:feat buf must aligned to batch\n");
    // The record gets its true size back before it is freed, so the release sees it as it was
    // allocated.
    out.nSize = 48;
    KZ_JOINT_FreeBuffer(&out);
    KZ_JOINT_DestroyExecutionContext(ctx);
    KZ_JOINT_DestroyHandle(h);
}

// A weight block whose release fails is logged with the result, and the
// handle still goes.
TEST_F(HandleTest, FailedWeightReleaseIsLoggedAndDestructionGoesOn) {
    kztest::LogCapture log;
    KZ_JOINT_HANDLE h = create(jt::package(kWeights, kGraphs[5].entries()));
    // Armed after the handle exists, so the failing call is the first release made during
    // destruction.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FREE, 1, -7);
    // Destruction still reports 0: the failed release appears in the log, not in the return value,
    // and the driver's model is gone all the same.
    EXPECT_EQ(KZ_JOINT_DestroyHandle(h), 0);
    EXPECT_TRUE(log.contains(") returned -7")) << log.lines().size();
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u);
    // The block the line names is still held: released here, so the case
    // ends clean.
    std::string line;
    for (const std::string &l : log.lines())
        if (l.find("returned -7") != std::string::npos)
            line = l;
    // The addresses below are parsed out of this line, so the test stops here if it was never
    // logged.
    ASSERT_NE(line, "");
    // The physical address is decimal and starts 4 characters after the start of "mem(". For the
    // virtual one, the offset of 2 skips the comma and the space and keeps "0x", which strtoull
    // accepts in base 16.
    uint64_t phy = std::strtoull(line.c_str() + line.find("mem(") + 4, nullptr, 10);
    void *vir = reinterpret_cast<void *>(std::strtoull(line.c_str() + line.find(", 0x") + 2, nullptr, 16));
    KZ_SYS_HOST_BLOCK_T d;
    // Confirms that the parsed address names the weight block before it is freed.
    ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(phy, &d), 0);
    EXPECT_STREQ(d.szToken, "joint_w_null");
    EXPECT_EQ(KZ_SYS_MemFree(phy, vir), 0);
}

// The topology classes inside the library and the command schemas' classes
// in the program load side by side.
TEST_F(HandleTest, LoadsBesideTheCommandSchemas) {
    npu_instructor::Cmds cmds;
    cmds.add_cmds();
    // Serialized before the library creates its handle and parsed again while that handle is
    // alive, so both sets of classes have to work in turn within one process.
    std::string wire;
    ASSERT_TRUE(cmds.SerializeToString(&wire));
    KZ_JOINT_HANDLE h = create(jt::package(kSingle, kGraphs[0].entries()));
    EXPECT_NE(h, nullptr);
    npu_instructor::Cmds back;
    EXPECT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ(back.cmds_size(), 1);
    KZ_JOINT_DestroyHandle(h);
}

} // namespace
