// Runtime variables: what the driver receives with each task, decoded by
// flatc, from the inputs the test fills; the size, count and record checks.
#include <cstring>
#include <functional>

#include "joint_test_util.h"
#include "kz_test.h"
#include "kz_test_validators.h"

namespace {

using jt::Bytes;
using jt::neu;
using Json = nlohmann::json;

// One runtime-variable tensor as it will be written into the topology text; the strings go in
// unquoted or quoted exactly as given, so type and dataType must be names the schema knows.
struct Var {
    const char *tensor, *type, *dataType;
    int count;  // variables on the tensor
    int size;   // the variable's size (HSK only)
};

// A model "r" with an image input and runtime-variable tensors.
std::string rtvTopo(const std::vector<Var> &vars, const std::string &extra = "") {
    // The text is built in the order of its nesting: the model's own fields first, extra among
    // them, then each tensor with its variables, and the closing brace before the graph's inputs
    // and outputs.
    std::string t = "model_infos { model_type: NEU name: \"r\" post_process: NONE " + extra +
                    " input_nodes { tensor: \"img\" } output_nodes { tensor: \"out\" }";
    for (const Var &v : vars) {
        t += std::string(" input_nodes { tensor: \"") + v.tensor + "\" data_type: " + v.dataType + " }";
        // Variables are named after their tensor and index, so {"warp", ..., 2, 0} yields warp0
        // and warp1. The checks on the decoded names rely on this.
        for (int i = 0; i < v.count; ++i)
            t += std::string(" runtime_vars { tensor_name: \"") + v.tensor + "\" var_name: \"" + v.tensor +
                 std::to_string(i) + "\" index: " + std::to_string(i) + " type: " + v.type +
                 " size: " + std::to_string(v.size) + " }";
    }
    t += " }\ninputs { model: \"r\" tensor: \"img\" }\noriginal_input_names: \"img\"\n";
    // Each tensor becomes a graph input under its own name, which is how inputIndex() finds it
    // again.
    for (const Var &v : vars)
        t += std::string("inputs { model: \"r\" tensor: \"") + v.tensor + "\" }\noriginal_input_names: \"" + v.tensor +
             "\"\n";
    t += "outputs { model: \"r\" tensor: \"out\" }\noriginal_output_names: \"out\"\n";
    return t;
}

// The compiled model knows only img and out and is marked as taking a runtime-variable buffer. The
// variable tensors exist in the topology alone, so they must reach the driver through that buffer
// rather than as model inputs.
Bytes rtvPackage(const std::vector<Var> &vars, const std::string &extra = "") {
    return jt::package(rtvTopo(vars, extra),
                       {{"r.neu", neu({{{"img", true, {1, 4}}, {"out", false, {1, 4}}}, 0, {}, true})}});
}

// Seventeen tensors, which together with img make the 18 inputs the test expects. Adding a kind
// here changes that count.
const std::vector<Var> kEvery = {
    {"warp", "WARP", "FLOAT32", 2, 0},
    {"aff", "AFFINE", "FLOAT64", 1, 0},
    {"clip", "WB_CLIP", "UINT16", 1, 0},
    {"mask", "WB_MASK_RATIO", "FLOAT64", 1, 0},
    {"src", "WB_SRC_RATIO", "FLOAT64", 1, 0},
    {"ydc", "YDRC_CONTEXT", "FLOAT64", 1, 0},
    {"ydo", "YDRC_OFFSET", "INT32", 1, 0},
    {"ydd", "YDRC_DITHER", "FLOAT64", 1, 0},
    {"ydl", "YDRC_LUT", "UINT32", 1, 0},
    {"ife", "WAIT_IFE_DONE", "UINT8", 1, 0},
    {"hsc", "HAAR_SHRINKAGE_COEFF", "UINT16", 1, 0},
    {"hbc", "HAAR_BLEND_COEFF", "UINT16", 1, 0},
    {"hsl", "HAAR_STRENGTH_LUT", "UINT16", 1, 0},
    {"hbw", "HAAR_BLEND_WEIGHT", "UINT8", 1, 0},
    {"hsw", "HAAR_SHRINKAGE_WEIGHT", "UINT8", 1, 0},
    {"hof", "HAAR_OFFSET", "UINT32", 1, 0},
    {"hsk", "HSK_OCM_WAIT_ITP_EUS", "FLOAT32", 1, 16},
};

// The sizes must match exactly, so a changed tensor size shows up as a failure instead of a partly
// filled buffer. The assertion leaves only this function; the calling test goes on.
template <typename T> void put(KZ_JOINT_IO_BUFFER_T &b, const std::vector<T> &v) {
    ASSERT_EQ(b.nSize, v.size() * sizeof(T));
    std::memcpy(b.pVirAddr, v.data(), b.nSize);
}

size_t inputIndex(const KZ_JOINT_IO_INFO_T *info, const char *name) {
    for (uint32_t i = 0; i < info->nInputSize; ++i)
        if (std::strcmp(info->pInputs[i].pName, name) == 0)
            return i;
    // An unknown name is recorded as a failure and index 0 is returned, which keeps the callers'
    // array accesses in range.
    ADD_FAILURE() << name;
    return 0;
}

// Decodes the runtime-variable block of a recorded task through the schema. A task without one
// gives a null Json, which the caller's is_object() check stops on.
Json taskRtv(uint32_t index) {
    KZ_NPU_HOST_TASK_T t;
    EXPECT_EQ(KZ_NPU_HOST_GetTask(index, &t), 0);
    EXPECT_NE(t.pRtv, nullptr);
    if (!t.pRtv)
        return Json();
    return kztest::flatcDecode(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/schemas/runtime_var.fbs", t.pRtv,
                               t.nRtvLen);
}

using RtvTest = jt::JointTest;

// Every kind goes from its input tensor, through the conversions, warp
// normalisation and the converter, to the block the driver gets.
TEST_F(RtvTest, EveryKindReachesTheDriver) {
    // The handle gives the shapes and sizes, the context allows a run, and the recorded task shows
    // what came out at the far end.
    KZ_JOINT_HANDLE h = create(rtvPackage(kEvery));
    ASSERT_NE(h, nullptr);
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    ASSERT_EQ(info->nInputSize, 18u);
    const KZ_JOINT_IOMETA_T &warp = info->pInputs[inputIndex(info, "warp")];
    // [2, 9] in the runner, scaled to the graph's maximum batch of 1.
    EXPECT_EQ(jt::shapeOf(warp), "1x9");
    EXPECT_EQ(warp.nSize, 36u);
    EXPECT_EQ(warp.eMemoryType, KZ_JOINT_MT_VIRTUAL);
    EXPECT_EQ(warp.eLayout, JOINT_TENSOR_LAYOUT_NCHW);
    EXPECT_EQ(warp.pExtraMeta->eRtvType, KZ_JOINT_RTV_WARP);
    EXPECT_EQ(info->pInputs[inputIndex(info, "hsk")].pExtraMeta->eRtvType, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS);
    // The 16 bytes declared for this variable become four FLOAT32 elements, read by the driver
    // side as two pairs of 32-bit words.
    EXPECT_EQ(jt::shapeOf(info->pInputs[inputIndex(info, "hsk")]), "1x4");
    EXPECT_EQ(info->pInputs[inputIndex(info, "ydl")].nSize, 1028u);

    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    jt::Buffers b(info);
    // Gives every input known bytes first. The kinds not set by hand below are only checked for
    // having one record, not for their values.
    b.fill(1);
    auto in = [&](const char *n) -> KZ_JOINT_IO_BUFFER_T & { return b.inputs[inputIndex(info, n)]; };
    // The last element is 2, so normalising divides all nine by it: 2, 1, 0.5 becomes 1, 0.5,
    // 0.25, and the 4 becomes 2.
    put<float>(in("warp"), {2, 1, 0.5f, 0, 4, 0, 0, 0, 2});
    // Twelve doubles in three groups of four: scales, offsets, then values turned into unsigned
    // words. Of the last group -1 becomes 0, 1e12 becomes 4294967295 and 7.9 becomes 7.
    put<double>(in("aff"), {1.5, 2, 0.25, 1, -3.5, 10, 0, 2.125, 255, -1, 1e12, 7.9});
    put<uint16_t>(in("clip"), {1, 2, 3, 4, 5, 6, 7, 8});
    // Eighteen doubles: one for param_a, one for values, eight for ints_a and eight for ints_b.
    // -3.7 is cut to -3 and shown as 4294967293 in unsigned form; -8.9 is cut to -8.
    put<double>(in("ydd"), {-3.7, 0.5, 1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8.9});
    put<uint8_t>(in("ife"), {2});
    put<uint32_t>(in("hsk"), {1, 2, 3, 4});
    put<uint32_t>(in("hof"), {0xDEADBEEFu});
    KZ_JOINT_IO_T io = b.io();
    std::string out = jt::stdoutOf([&] { ASSERT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0); });
    char line[64];
    // The run prints the address of the sync list's buffer, so the expected line can only be built
    // from the live pointer.
    std::snprintf(line, sizeof line, "Sync eu addr %p\n", in("hsk").pVirAddr);
    EXPECT_NE(out.find(line), std::string::npos) << out;

    Json j = taskRtv(0);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["name"], "runtime_var_fbs");
    // One warp record: the rtv batch of a static model is its batch.
    ASSERT_EQ(j["warp_mat33"].size(), 1u);
    EXPECT_EQ(j["warp_mat33"][0]["values"], Json::parse("[1, 0.5, 0.25, 0, 2, 0, 0, 0, 1]"));
    EXPECT_EQ(j["warp_mat33"][0]["name"], "warp0");
    const Json &a = j["affine_vars"][0];
    EXPECT_EQ(a["values_a"], Json::parse("[-3.5, 10, 0, 2.125]")) << "offsets";
    EXPECT_EQ(a["values_b"], Json::parse("[1.5, 2, 0.25, 1]")) << "scales";
    EXPECT_EQ(a["words"], Json::parse("[255, 0, 4294967295, 7]")) << "saturated, toward zero";
    EXPECT_EQ(a["name"], "aff0");
    EXPECT_EQ(j["wb_clip_vars"][0]["values_a"], Json::parse("[1, 2, 3, 4]"));
    EXPECT_EQ(j["wb_clip_vars"][0]["values_b"], Json::parse("[5, 6, 7, 8]"));
    const Json &d = j["ydrc_dither_vars"][0];
    EXPECT_EQ(d["param_a"], 4294967293u) << "-3.7 toward zero";
    EXPECT_EQ(d["values"], Json::parse("[0.5]"));
    EXPECT_EQ(d["ints_a"], Json::parse("[1, 2, 3, 4, 5, 6, 7, 8]"));
    EXPECT_EQ(d["ints_b"], Json::parse("[-1, -2, -3, -4, -5, -6, -7, -8]"));
    EXPECT_EQ(j["wait_ife_done_vars"][0]["mode"], 2);
    EXPECT_EQ(j["hsk_ocm_wait_itp_eus_vars"][0]["sync_eus"],
              Json::parse(R"([{"sync_id": 1, "eu_idx": 2}, {"sync_id": 3, "eu_idx": 4}])"));
    // 0xDEADBEEF is 3735928559 in decimal. Searching the dumped text checks that the value arrived
    // without fixing the field that holds it.
    EXPECT_NE(j["haar_offset_vars"].dump().find("3735928559"), std::string::npos) << j["haar_offset_vars"].dump();
    for (const char *list : {"mask_ratio_vars", "src_ratio_vars", "ydrc_context_vars", "ydrc_offset_vars",
                             "ydrc_lut_vars", "haar_shrinkage_coeff_vars", "haar_blend_coeff_vars",
                             "haar_strength_lut_vars", "haar_blend_weight_vars", "haar_shrinkage_weight_vars"})
        EXPECT_EQ(j[list].size(), 1u) << list;

    // A group whose buffer has no virtual address contributes nothing.
    KZ_NPU_HOST_ClearTasks();
    // The address is kept so that it can be put back before b is destroyed; otherwise the buffer's
    // memory could no longer be reached through its record. Clearing the tasks first makes index 0
    // the second run.
    void *keep = in("aff").pVirAddr;
    in("aff").pVirAddr = nullptr;
    io = b.io();
    jt::stdoutOf([&] { ASSERT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0); });
    in("aff").pVirAddr = keep;
    Json again = taskRtv(0);
    EXPECT_EQ(again["affine_vars"].size(), 0u);
    // A neighbouring group still has its record, so the missing address drops that one group and
    // not the whole block.
    EXPECT_EQ(again["wb_clip_vars"].size(), 1u);
    // And the image output is still the NPU's.
    EXPECT_EQ(b.out(0), jt::npuOutput(0, 0, {b.in(inputIndex(info, "img"))}, 4));
    KZ_JOINT_DestroyExecutionContext(ctx);
    KZ_JOINT_DestroyHandle(h);
}

// A refusal comes at one of two stages, and code says which: the context error means creation
// itself fails, any other value means creation works and the run fails.
struct RtvRefusal {
    const char *name;
    std::vector<Var> vars;
    std::string extra;
    KZ_S32 code;  // of the run, or of the context creation
    const char *message;
};

// Lets gtest print the case by its name in failure messages instead of by its raw bytes.
void PrintTo(const RtvRefusal &r, std::ostream *os) { *os << r.name; }

// Most cases make the tensor the wrong size through its data type, count or declared size. AFFINE
// as FLOAT32 has half the bytes of the FLOAT64 form used above; a sync list of 16 declared bytes
// as UINT8 has four one-byte elements, hence "required 16, provided 4"; and 12 bytes leave 4 over
// after one 8-byte pair.
const RtvRefusal kRtvRefusals[] = {
    {"affine size", {{"aff", "AFFINE", "FLOAT32", 1, 0}}, "", KZ_ERR_NPU_JOINT_RUN_FAILED, "rtv_affine length mismatch\n"},
    {"two offsets", {{"hof", "HAAR_OFFSET", "UINT32", 2, 0}}, "", KZ_ERR_NPU_JOINT_RUN_FAILED,
     "rtv_haar_offset length mismatch, got 2\n"},
    {"sync list not of pairs", {{"hsk", "HSK_OCM_WAIT_ITP_EUS", "FLOAT32", 1, 12}}, "", KZ_ERR_NPU_JOINT_RUN_FAILED,
     "rtv_hsk_ocm_wait_itp_eus length error, 12 % 8 != 0\n"},
    {"sync list size", {{"hsk", "HSK_OCM_WAIT_ITP_EUS", "UINT8", 1, 16}}, "", KZ_ERR_NPU_JOINT_RUN_FAILED,
     "rtv_hsk_ocm_wait_itp_eus length mismatch, required 16, provided 4\n"},
    {"colour matrix", {{"ccm", "WB_CCM", "FLOAT32", 1, 0}}, "", KZ_ERR_NPU_JOINT_CONTEXT_FAILED,
     "unsupported rtv type 16\n"},
    // Listed batch sizes whose rtv batch exceeds the warp records.
    {"warp records", {{"warp", "WARP", "FLOAT32", 2, 0}}, "batch_sizes: 4", KZ_ERR_NPU_JOINT_RUN_FAILED,
     "RTV WARP short runtime var: 2 vs 5\n"},
};

class RtvRefusalTest : public jt::JointTest, public ::testing::WithParamInterface<RtvRefusal> {};

TEST_P(RtvRefusalTest, RefusesTheRun) {
    const RtvRefusal &r = GetParam();
    KZ_JOINT_HANDLE h = create(rtvPackage(r.vars, r.extra));
    ASSERT_NE(h, nullptr);
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    KZ_S32 rc = 0;
    // Standard error is captured around creation in both kinds of case, since the stage that fails
    // is only sorted out afterwards.
    std::string err = jt::stderrOf([&] { rc = KZ_JOINT_CreateExecutionContext(h, &ctx); });
    if (r.code == KZ_ERR_NPU_JOINT_CONTEXT_FAILED) {
        EXPECT_EQ(rc, r.code);
        // Compared whole, so an additional line on standard error fails the case too.
        EXPECT_EQ(err, r.message);
        EXPECT_EQ(ctx, nullptr);
    } else {
        ASSERT_EQ(rc, 0) << err;
        jt::Buffers b(KZ_JOINT_GetIOInfo(h));
        b.fill(2);
        KZ_JOINT_IO_T io = b.io();
        err = jt::stderrOf([&] { rc = KZ_JOINT_RunSync(h, ctx, &io); });
        EXPECT_EQ(rc, r.code);
        EXPECT_EQ(err, r.message);
        // The checks on the variables come before the driver is called, so a refused run must
        // leave no task behind.
        EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u) << "nothing reached the driver";
    }
    // Also reached with a null context when creation was refused; destroying null is accepted and
    // returns 0.
    KZ_JOINT_DestroyExecutionContext(ctx);
    KZ_JOINT_DestroyHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Runs, RtvRefusalTest, ::testing::ValuesIn(kRtvRefusals),
                         [](const ::testing::TestParamInfo<RtvRefusal> &i) { return jt::caseName(i.param.name); });

} // namespace
