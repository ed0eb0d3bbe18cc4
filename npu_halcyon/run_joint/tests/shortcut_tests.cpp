// The shortcut run, kz_joint_run, and what the library exports.
#include <algorithm>
#include <cstring>

#include "joint_test_util.h"
#include "kz_test.h"
#include "kz_test_validators.h"

namespace {

using jt::Bytes;
using jt::neu;
using jt::npuOutput;

// Both tests and tool output rely on the order here: "out" is listed before "score" in the outputs
// and in original_output_names, so index 0 is "out" and index 1 is "score". WritesTheOutputs also
// searches this text for the last name line, so its spelling has to stay in step with that search.
const char *kOne = R"(
model_infos { model_type: NEU name: "m" inputs: "img" outputs: "out" outputs: "score" post_process: NONE }
inputs { model: "m" tensor: "img" color_space: BGR }
outputs { model: "m" tensor: "out" }
outputs { model: "m" tensor: "score" }
original_input_names: "img"
original_output_names: "out"
original_output_names: "score"
)";
// Element counts equal byte counts in these tests: "img" takes 12 bytes, "out" gives 6 and "score"
// gives 3. The 12 and 3 written out in the tests below come from these shapes and must change with
// them.
Bytes one() {
    return jt::package(kOne, {{"m.neu", neu({{{"img", true, {1, 12}}, {"out", false, {1, 6}}, {"score", false, {1, 3}}}})}});
}

using ShortcutTest = jt::JointTest;

// The shortcut run gives what RunSync gives on the same input, and its
// outputs carry their own descriptions until released.
TEST_F(ShortcutTest, OutputsEqualASynchronousRun) {
    Bytes pkg = one();
    Bytes input = jt::pattern(12, 40);
    KZ_JOINT_IOMETA_T *metas = nullptr;
    KZ_JOINT_IO_BUFFER_T *bufs = nullptr;
    KZ_U32 n = 0;
    // The call takes the package and the input as raw bytes and needs no handle from the caller.
    ASSERT_EQ(KZ_JOINT_ShortcutRun(pkg.data(), static_cast<KZ_U32>(pkg.size()), input.data(), 12, &metas, &bufs, &n), 0);
    ASSERT_EQ(n, 2u);
    // This has to be checked before create(pkg) below, which loads the package again for the
    // comparison run.
    EXPECT_EQ(KZ_NPU_HOST_ModelCount(), 0u) << "the handle went with the call";
    // The descriptions are read after the model count has dropped to zero, so whatever these
    // pointers reach must outlive the handle that produced it.
    EXPECT_STREQ(metas[0].pName, "out");
    EXPECT_EQ(jt::shapeOf(metas[1]), "1x3");
    EXPECT_EQ(metas[0].pExtraMeta->eColorSpace, KZ_JOINT_CS_FEATUREMAP);
    KZ_JOINT_HANDLE h = create(pkg);
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    // The 12 bytes fill the whole of "img" and must be in place before RunSync reads the buffer.
    std::memcpy(b.inputs[0].pVirAddr, input.data(), 12);
    KZ_JOINT_IO_T io = b.io();
    ASSERT_EQ(KZ_JOINT_RunSync(h, ctx, &io), 0);
    for (KZ_U32 i = 0; i < n; ++i) {
        // The vector is built with the length the shortcut run reported, so a wrong nSize fails
        // the comparison just as a wrong byte does.
        const uint8_t *p = static_cast<const uint8_t *>(bufs[i].pVirAddr);
        EXPECT_EQ(Bytes(p, p + bufs[i].nSize), b.out(i)) << i;
    }
    // Two runs that were wrong in the same way would pass the loop above, so one output is also
    // compared with the value the test helper computes from the input by itself.
    EXPECT_EQ(b.out(1), npuOutput(1, 0, {input}, 3));
    // Descriptions and buffers are released together, with the count the run returned.
    KZ_JOINT_DestroyShortcutRunOutput(metas, bufs, n);
    KZ_JOINT_DestroyExecutionContext(ctx);
    KZ_JOINT_DestroyHandle(h);
}

// Refusals hand out nothing; a late failure takes the outputs back.
TEST_F(ShortcutTest, FailuresHandBackNothing) {
    Bytes pkg = one();
    Bytes input(12);
    KZ_JOINT_IOMETA_T *metas = nullptr;
    KZ_JOINT_IO_BUFFER_T *bufs = nullptr;
    // The 9 is a marker. Early refusals must leave it alone, while the late failure at the end
    // must overwrite it with 0, which tells the two kinds of failure apart.
    KZ_U32 n = 9;
    EXPECT_EQ(KZ_JOINT_ShortcutRun(nullptr, 1, input.data(), 12, &metas, &bufs, &n), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    std::string err = jt::stderrOf([&] {
        // The input is one byte short: 11 where "img" needs 12.
        EXPECT_EQ(KZ_JOINT_ShortcutRun(pkg.data(), static_cast<KZ_U32>(pkg.size()), input.data(), 11, &metas, &bufs, &n),
                  KZ_ERR_NPU_JOINT_INVALID_PARAM);
    });
    EXPECT_EQ(err, "input size mismatch\n");
    // The model file declares "aux" as well, so topology and model agree and the second graph
    // input is the reason for the refusal. The 12 bytes passed would be right for "img" alone.
    Bytes two = jt::package(
        std::string(kOne) + "inputs { model: \"m\" tensor: \"aux\" } original_input_names: \"aux\"",
        {{"m.neu", neu({{{"img", true, {1, 12}}, {"aux", true, {1, 2}}, {"out", false, {1, 6}}, {"score", false, {1, 3}}}})}});
    err = jt::stderrOf([&] {
        EXPECT_EQ(KZ_JOINT_ShortcutRun(two.data(), static_cast<KZ_U32>(two.size()), input.data(), 12, &metas, &bufs, &n),
                  KZ_ERR_NPU_JOINT_INVALID_PARAM);
    });
    EXPECT_EQ(err, "only support single input joint model\n");
    // Half an archive cannot be loaded, which gives the init error rather than the parameter error
    // of the cases above.
    Bytes broken = jfix::cut(pkg, pkg.size() / 2);
    jt::stderrOf([&] {
        EXPECT_EQ(KZ_JOINT_ShortcutRun(broken.data(), static_cast<KZ_U32>(broken.size()), input.data(), 12, &metas, &bufs,
                                       &n),
                  KZ_ERR_NPU_JOINT_INIT_FAILED);
    });
    EXPECT_EQ(metas, nullptr);
    // Still the marker after the four refusals.
    EXPECT_EQ(n, 9u);
    // The run itself fails after the outputs were handed out.
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060001u));
    jt::stderrOf([&] {
        // Package and input are both good here, so the failure can only come from the task result
        // queued just before.
        EXPECT_EQ(KZ_JOINT_ShortcutRun(pkg.data(), static_cast<KZ_U32>(pkg.size()), input.data(), 12, &metas, &bufs, &n),
                  KZ_ERR_NPU_JOINT_RUN_FAILED);
    });
    EXPECT_EQ(metas, nullptr);
    EXPECT_EQ(bufs, nullptr);
    // The count went from 9 to 0, so this path did write to the caller's variables and then
    // cleared them.
    EXPECT_EQ(n, 0u);
}

// kz_joint_run writes output i to out<i>_<name>.bin in its folder, the name
// reduced to letters, digits, '.', '-' and '_', and prints one line per
// output; a package it cannot load gives the runtime's line, the code and a
// non-zero status.
TEST(JointRunTool, WritesTheOutputs) {
    kztest::ScratchDir s;
    std::string topo = kOne;
    // The 30 is the exact length of the text being replaced. The new name holds a slash and a
    // space, which become underscores in the file name, so "../sc ore" ends up in
    // out1_.._sc_ore.bin inside the folder.
    topo.replace(topo.find("original_output_names: \"score\""), 30, "original_output_names: \"../sc ore\"");
    Bytes pkg = jt::package(
        topo, {{"m.neu", neu({{{"img", true, {1, 12}}, {"out", false, {1, 6}}, {"score", false, {1, 3}}}})}});
    Bytes input = jt::pattern(12, 3);
    s.write("p.tgz", pkg.data(), pkg.size());
    s.write("in.bin", input.data(), input.size());
    Bytes broken = jfix::cut(pkg, pkg.size() / 2);
    s.write("broken.tgz", broken.data(), broken.size());
    Bytes out = npuOutput(0, 0, {input}, 6), score = npuOutput(1, 0, {input}, 3);
    s.write("want_out.bin", out.data(), out.size());
    s.write("want_score.bin", score.data(), score.size());
    const std::string tool = std::string(KZ_BINARY_DIR) + "/bin/kz_joint_run";
    int status = -1;
    // Every step is joined with &&, so a zero status means that the tool and both comparisons
    // succeeded. cmp prints nothing on a match, which leaves the tool's own lines followed by the
    // two listings in the text.
    std::string text = kztest::run("cd '" + s.dir() + "' && mkdir -p o && " +
                                       kztest::programCommand(tool, {"p.tgz", "in.bin", "o"}) +
                                       " && cmp o/out0_out.bin want_out.bin && cmp 'o/out1_.._sc_ore.bin' want_score.bin"
                                       " && ls o | sort | tr '\\n' ' ' && ls",
                                   &status);
    EXPECT_EQ(status, 0) << text;
    // The two lines, the folder's two files, and nothing new beside it.
    EXPECT_EQ(text, "out 1x6 uint8 NHWC 6\n../sc ore 1x3 uint8 NHWC 3\n"
                    "out0_out.bin out1_.._sc_ore.bin broken.tgz\nin.bin\no\np.tgz\nwant_out.bin\nwant_score.bin\n");
    // Standard error is merged in because the messages checked below are printed there.
    text = kztest::run("cd '" + s.dir() + "' && mkdir -p f && " +
                           kztest::programCommand(tool, {"broken.tgz", "in.bin", "f"}) + " 2>&1",
                       &status);
    EXPECT_NE(status, 0) << text;
    EXPECT_NE(text.find("KZ_JOINT_ShortcutRun failed 0x80061083\n"), std::string::npos) << text;
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << "the runtime's line first: " << text;
    // With -A hidden files would show as well, so the folder must be truly empty after a failed
    // load.
    EXPECT_EQ(kztest::run("ls -A '" + s.dir() + "/f'"), "");
}

// Nothing but the interface and the test hooks (C names) is exported, and
// the driver's library is not a needed one.
TEST(Exports, OnlyTheInterface) {
    int status = -1;
    std::string syms = kztest::run(std::string(KZ_NM) + " -D --defined-only '" + KZ_JOINT_LIB + "' | c++filt", &status);
    ASSERT_EQ(status, 0) << syms;
    int count = 0, hooks = 0;
    // Walks the listing line by line. A last line without a newline makes end npos; substr then
    // takes the rest and the position jumps to the end, which stops the loop.
    for (size_t at = 0; at < syms.size();) {
        size_t end = syms.find('\n', at);
        std::string line = syms.substr(at, end - at);
        at = end == std::string::npos ? syms.size() : end + 1;
        if (line.empty())
            continue;
        ++count;
        // An nm line reads address, type letter, name. Cutting after the second space keeps a
        // demangled C++ name whole even when it contains spaces itself.
        std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        bool hook = name.rfind("kz_joint_testing_", 0) == 0;
        hooks += hook ? 1 : 0;
        EXPECT_TRUE(name.rfind("KZ_JOINT_", 0) == 0 || hook) << line;
    }
    // The count includes the hooks and is a lower bound, so adding an interface function does not
    // break the test, whereas adding a hook does because that number is exact.
    EXPECT_GE(count, 26);
    // The test hooks are plain C names.
    EXPECT_EQ(hooks, 13) << syms;
    std::string dyn = kztest::run("readelf -d '" + std::string(KZ_JOINT_LIB) + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dyn.find("interpreter_external"), std::string::npos) << dyn;
    // Finding a library that is expected there shows that the listing has real content, so the
    // absence checked above means something.
    EXPECT_NE(dyn.find("libkz_sys"), std::string::npos);
}

} // namespace
