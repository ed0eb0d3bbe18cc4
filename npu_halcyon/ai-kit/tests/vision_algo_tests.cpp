// Optical flow, SuperPoint, de-purple, detection and tracking: names, lines
// and checks in their order, the batch optical flow leaves to the runtime,
// each output in its own buffer bound to the frame its name selects (the
// bound frame's size compared), the placeholder detection result and its
// release, and end-to-end runs on the runtime and the NPU stand-in.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "algo_test_util.h"
#include "kz_test.h"
#include "kz_test_validators.h"

namespace {

using at::Bytes;
using at::Frames;
using at::Model;
using at::T;

class VisionAlgo : public kt::KitTest {
protected:
    void SetUp() override {
        kt::KitTest::SetUp();
        // The recorded runs outlive a single test, and both onlyRun and the checks for no runs
        // count whatever is there.
        spy::reset();
    }
    // The single run recorded since the last reset. A wrong count does not stop the test, so an
    // empty Run is returned when there is nothing to index.
    spy::Run onlyRun() {
        std::vector<spy::Run> r = spy::runs();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? spy::Run() : r[0];
    }
};

// Runs f with its printed text captured. The log is replaced rather than appended to, so a check
// on it sees the text of the latest call only.
template <typename F> KZ_S32 quiet(std::string *log, F &&f) {
    KZ_S32 rc = 0;
    *log = jt::stdoutOf([&] { rc = f(); });
    return rc;
}

// Expected lines that end in a space are followed by a printed pointer whose value differs between
// runs; this gives the pattern for it, with the null form as glibc prints it. The line must not be
// empty, since back() is taken.
std::string pointerTail(const std::string &line) { return line.back() == ' ' ? "(0x[0-9a-f]+|\\(nil\\))" : ""; }

// ---- optical flow ----------------------------------------------------------

const char *const kFlow = "KZ_AI_KIT_OPTICAL_FLOW_Inference";

TEST_F(VisionAlgo, OpticalFlow) {
    Frames left({16}, 1), right({16}, 50), out({4, 8});
    // The model lists patch1 before patch0, so binding the frames by position would swap them.
    // Input 0 has to be the right frame and input 1 the left one.
    at::FakeHandle h(Model{0, {{"patch1", 16}, {"patch0", 16}}, {{"output", 8}}});
    // The output pointer starts at the second frame, the one of 8 bytes that fits the tensor. The
    // 4-byte frame before it is used by the case that steps the pointer back.
    KZ_AI_KIT_OPTICAL_FLOW_Task t{h.handle(), 0, 1, left.data(), 1, right.data(), 1, out.data() + 1};
    std::string log;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_OPTICAL_FLOW_Inference(&t); }), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[0], right.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[1], left.buffer(0)));
    EXPECT_EQ(r.batch, 0u) << "left for the runtime to derive";
    EXPECT_TRUE(r.setting);

    // A row changes the model, the task or both. An empty tweak means that the model alone causes
    // the refusal. The line is literal text, quoted before it goes into the pattern.
    struct Case {
        const char *what;
        Model model;
        std::function<void(KZ_AI_KIT_OPTICAL_FLOW_Task &)> tweak;
        std::string line;
    } cases[] = {
        {"one input", Model{0, {{"patch0", 16}}, {{"output", 8}}}, nullptr,
         "Invalid OPTICAL_FLOW io input size 1, output size 1"},
        {"a left patch only", Model{0, {{"patch0", 16}, {"patch1", 16}}, {{"output", 8}}},
         [](KZ_AI_KIT_OPTICAL_FLOW_Task &t) { t.nRightNum = 0; },
         "Invalid OPTICAL_FLOW params: the number of input right frames is 0, the pointer to input right frame is "},
        {"a left patch of 8 bytes", Model{0, {{"patch0", 8}, {"patch1", 16}}, {{"output", 8}}}, nullptr,
         "Size mismatch error for patch0, input left size 16, expected io meta size 8"},
        {"another input name", Model{0, {{"patch0", 16}, {"img", 16}}, {{"output", 8}}}, nullptr,
         "Unsupported input tensor name img, rtv type 0"},
        {"two outputs, one of another name", Model{0, {{"patch0", 16}, {"patch1", 16}}, {{"output", 8}, {"flow", 8}}},
         [](KZ_AI_KIT_OPTICAL_FLOW_Task &t) { t.nOutputNum = 2; },
         "Unsupported output tensor name flow, io meta size 8"},
        // Every "output" takes frame 0, whose size is the one compared: a
        // second tensor of 8 bytes is refused on frame 0 of 4 (frame 1 would
        // have passed it and let the NPU write 8 bytes into 4).
        {"the bound frame smaller than the second output",
         Model{0, {{"patch0", 16}, {"patch1", 16}}, {{"output", 4}, {"output", 8}}},
         [](KZ_AI_KIT_OPTICAL_FLOW_Task &t) { t.nOutputNum = 2, t.pOutput -= 1; },
         "Size mismatch error for output, output size 4, expected io meta size 8"},
        {"no handle", Model{0, {{"patch0", 16}, {"patch1", 16}}, {{"output", 8}}},
         [](KZ_AI_KIT_OPTICAL_FLOW_Task &t) { t.handle = nullptr; }, "Invalid semantic handle of OPTICAL_FLOW task"},
    };
    // The handle and task are rebuilt for each row, and the recorded runs are cleared, so nothing
    // carries over from an earlier row.
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle fh(c.model);
        KZ_AI_KIT_OPTICAL_FLOW_Task k{fh.handle(), 0, 1, left.data(), 1, right.data(), 1, out.data() + 1};
        if (c.tweak)
            c.tweak(k);
        EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_OPTICAL_FLOW_Inference(&k); }), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern(kFlow, at::quote(c.line) + pointerTail(c.line)))) << log;
        // The refusal has to come before the model is run, not after.
        EXPECT_TRUE(spy::runs().empty());
    }
    // On the runtime, which derives the batch of 1 from the buffers.
    KZ_AI_KIT_SemanticHandle real = semantic(at::package(Model{0, {{"patch0", 16}, {"patch1", 16}}, {{"output", 8}}}));
    // Stops here on failure, as the task below would otherwise carry a null handle.
    ASSERT_NE(real, nullptr);
    // The task from the top is used again with only its handle changed, so it still has one frame
    // per side and the 8-byte output.
    t.handle = real;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_OPTICAL_FLOW_Inference(&t); }), 0) << log;
    EXPECT_EQ(out.bytes(1), jt::npuOutput(0, 0, {left.bytes(0), right.bytes(0)}, 8));
    KZ_AI_KIT_Destroy_Semantic_Handle(real);
}

// ---- SuperPoint ------------------------------------------------------------

const char *const kPoint = "KZ_AI_KIT_SUPERPOINT_Inference";

// Each output tensor in its own buffer, bound to the frame its name selects
// ("88"/"96" frame 0, "100" frame 1), in both tensor orders, on the runtime.
TEST_F(VisionAlgo, SuperPointOutputsInTheirOwnBuffers) {
    Frames in({16}, 3);
    // The frames keep their sizes of 8 and 4 bytes while the tensor order flips. Binding by
    // position would pass in the first round and fail in the second.
    for (bool hundredFirst : {false, true}) {
        SCOPED_TRACE(hundredFirst ? "100, 88" : "88, 100");
        std::vector<T> outs =
            hundredFirst ? std::vector<T>{{"100", 4}, {"88", 8}} : std::vector<T>{{"88", 8}, {"100", 4}};
        Model m{18, {{"input:1", 16}}, outs};
        KZ_AI_KIT_SemanticHandle h = semantic(at::package(m));
        ASSERT_NE(h, nullptr);
        Frames out({8, 4});
        KZ_AI_KIT_SUPERPOINT_Task t{h, 1, in.data(), 2, out.data()};
        std::string log;
        ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_SUPERPOINT_Inference(&t); }), 0) << log;
        // Output j of the model is tensor j: "88" lands in frame 0, "100" in frame 1.
        uint32_t j88 = hundredFirst ? 1 : 0, j100 = hundredFirst ? 0 : 1;
        // The expected bytes depend on the tensor's index in the model, so j88 follows the tensor
        // order while the frame it is compared with stays 0.
        EXPECT_EQ(out.bytes(0), jt::npuOutput(j88, 0, {in.bytes(0)}, 8));
        EXPECT_EQ(out.bytes(1), jt::npuOutput(j100, 0, {in.bytes(0)}, 4));
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    }
    // Equal sizes: the frame is still the name's.
    spy::reset();
    // With 8 bytes on both sides a wrong binding would pass the size check, so only the buffer
    // addresses can show it. Tensor 0 is "100" and must get frame 1; tensor 1 is "96" and must get
    // frame 0.
    at::FakeHandle h(Model{18, {{"input:1", 16}}, {{"100", 8}, {"96", 8}}});
    Frames out({8, 8});
    KZ_AI_KIT_SUPERPOINT_Task t{h.handle(), 1, in.data(), 2, out.data()};
    std::string log;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_SUPERPOINT_Inference(&t); }), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.outs[0], out.buffer(1)));
    EXPECT_TRUE(at::sameBuffer(r.outs[1], out.buffer(0)));
    // This call sets the batch itself, where optical flow passes 0.
    EXPECT_EQ(r.batch, 1u);

    // Used by one row below: frame 1 has 4 bytes there, too few for a "100" tensor of 8, while
    // frame 0 would have been large enough.
    Frames small({8, 4});
    struct Case {
        const char *what;
        Model model;
        std::function<void(KZ_AI_KIT_SUPERPOINT_Task &)> tweak;
        std::string line;
    } cases[] = {
        {"a first output of another name", Model{18, {{"input:1", 16}}, {{"7", 8}, {"100", 8}}}, nullptr,
         "Unsupported output tensor name 7, io meta size 8"},
        {"frame 1 smaller than the \"100\" tensor", Model{18, {{"input:1", 16}}, {{"100", 8}, {"88", 8}}},
         [&small](KZ_AI_KIT_SUPERPOINT_Task &t) { t.pOutput = small.data(); },
         "Size mismatch error for 100, output size 4, expected io meta size 8"},
        {"another input name", Model{18, {{"input", 16}}, {{"88", 8}}}, nullptr,
         "Unsupported input tensor name input, rtv type 0"},
        {"no input frame", Model{18, {{"input:1", 16}}, {{"88", 8}}},
         [](KZ_AI_KIT_SUPERPOINT_Task &t) { t.nInputNum = 0; },
         "Invalid SUPERPOINT params: the number of input frames is 0, the pointer to input frame is "},
        {"no outputs in the model", Model{18, {{"input:1", 16}}, {}}, nullptr,
         "Invalid SUPERPOINT io input size 1, output size 0"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle fh(c.model);
        // The task's output count follows the model, so a count mismatch cannot hide the check a
        // row is meant for. A model without outputs still gets a count of 1, which leaves the
        // model as the reason for the refusal.
        KZ_AI_KIT_SUPERPOINT_Task k{fh.handle(), 1, in.data(), fh.info.nOutputSize ? fh.info.nOutputSize : 1,
                                    out.data()};
        if (c.tweak)
            c.tweak(k);
        EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_SUPERPOINT_Inference(&k); }), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern(kPoint, at::quote(c.line) + pointerTail(c.line)))) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
}

// ---- de-purple -------------------------------------------------------------

const char *const kPurple = "KZ_AI_KIT_Depurple_Async_Inference";

TEST_F(VisionAlgo, Depurple) {
    // One RGB frame of 16 bytes and one mask of 8; the rows below get their size mismatches by
    // changing the model's tensor sizes instead.
    Frames rgb({16}, 9), out({8});
    // Two RGB frames given, an array of one: the second is never read.
    at::FakeHandle h(Model{25, {{"rgb", 16, -1}}, {{"depurple_mask", 8}}});
    KZ_AI_KIT_Depurple_Task t{h.handle(), 2, rgb.data(), 1, out.data()};
    std::string log;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_Depurple_Inference(&t); }), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[0], rgb.buffer(0))) << "no extra meta needed";
    // Optical flow passes a run setting, and this call does not.
    EXPECT_FALSE(r.setting);

    // Where a row breaks two things, the expected line shows which check comes first: with no RGB
    // frame and also one output for two tensors, the output count is reported.
    struct Case {
        const char *what;
        Model model;
        std::function<void(KZ_AI_KIT_Depurple_Task &)> tweak;
        std::string line;
    } cases[] = {
        {"the output count before the frames", Model{25, {{"rgb", 16}}, {{"depurple_mask", 8}, {"depurple_mask", 8}}},
         [](KZ_AI_KIT_Depurple_Task &t) { t.nRgbNum = 0; }, "Output number mismatch error current 1, expected 2"},
        {"no RGB frame", Model{25, {{"rgb", 16}}, {{"depurple_mask", 8}}},
         [](KZ_AI_KIT_Depurple_Task &t) { t.nRgbNum = 0; },
         "Invalid depurple pRGB params: the number of input frames is 0, the pointer to input frame is "},
        {"no output pointer", Model{25, {{"rgb", 16}}, {{"depurple_mask", 8}}},
         [](KZ_AI_KIT_Depurple_Task &t) { t.pOutput = nullptr; }, "Invalid pOutput of depurple task"},
        {"an upper-case input", Model{25, {{"RGB", 16}}, {{"depurple_mask", 8}}}, nullptr,
         "Unsupported input tensor name RGB, io meta size 16"},
        {"a single output of another name", Model{25, {{"rgb", 16}}, {{"mask", 8}}}, nullptr,
         "Unsupported output tensor name mask, io meta size 8"},
        {"an RGB frame of another size", Model{25, {{"rgb", 12}}, {{"depurple_mask", 8}}}, nullptr,
         "Size mismatch error for rgb, input size 16, expected io meta size 12"},
        {"a mask of another size", Model{25, {{"rgb", 16}}, {{"depurple_mask", 4}}}, nullptr,
         "Size mismatch error for depurple_mask, output size 8, expected io meta size 4"},
        {"no handle", Model{25, {{"rgb", 16}}, {{"depurple_mask", 8}}},
         [](KZ_AI_KIT_Depurple_Task &t) { t.handle = nullptr; }, "Invalid semantic handle of depurple task"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle fh(c.model);
        KZ_AI_KIT_Depurple_Task k{fh.handle(), 1, rgb.data(), 1, out.data()};
        if (c.tweak)
            c.tweak(k);
        EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_Depurple_Inference(&k); }), KZ_AI_KIT_ERR_INVALID_PARAM);
        // The lines printed by the plain call carry the name of the async function, which is why
        // the pattern uses kPurple.
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern(kPurple, at::quote(c.line) + pointerTail(c.line)))) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
    EXPECT_EQ(quiet(&log, [] { return KZ_AI_KIT_Depurple_Inference(nullptr); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(at::hasError(log, kPurple, "depurple task is NULL")) << log;
    // No dump.
    kztest::ScratchDir dir;
    // The variable belongs to the whole process, so it is removed right after the call, before any
    // later run can see it.
    setenv("AI_KIT_DUMP_JOINT_IO_DIR", dir.dir().c_str(), 1);
    // The task from the top is still valid here, as the rows worked on their own copies and
    // handles.
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_Depurple_Inference(&t); }), 0);
    unsetenv("AI_KIT_DUMP_JOINT_IO_DIR");
    EXPECT_EQ(log, "");
}

// ---- detection and tracking ------------------------------------------------

Model detectionModel() { return Model{KZ_AI_KIT_MODEL_TYPE_DETECTION, {{"img", 16}}, {{"out", 8}}}; }

// A run yields the placeholder result of its listed shape: rand() values
// in their order (the same seed gives the same values), the fixed scores,
// the task's user words and frame id; a second call without release is
// refused after its run and keeps the first result.
TEST_F(VisionAlgo, DetectionResult) {
    KZ_AI_KIT_SemanticHandle h = semantic(at::package(detectionModel()));
    ASSERT_NE(h, nullptr);
    Frames f({16});
    KZ_AI_KIT_FHVP_DetectionTask t;
    // The zeroed task also has a null pResult, which the first call needs: a result that is still
    // set gets refused.
    std::memset(&t, 0, sizeof t);
    t.nUserData[0] = 0xA1, t.nUserData[1] = 0xB2;
    t.handle = h;
    t.stFrame = f.f[0];
    // The frame was copied into the task, so the new id does not touch the one in f.
    t.stFrame.id = 77;
    // The seed is set twice: first to draw the expected values, then to make the kit draw the same
    // ones. Nothing may call rand() between the second srand and the inference.
    srand(1234);
    // Sixteen draws cover four values for each of the two boxes, then four for pList1 and four for
    // pList2.
    std::vector<int> r(16);
    for (int &v : r)
        v = rand();
    srand(1234);
    // Starts the task count from zero, so the 1 here and the 2 further down count only this test's
    // runs.
    KZ_NPU_HOST_ClearTasks();
    std::string log;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_FHVP_DetectionInference(&t); }), 0) << log;
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 1u);
    KZ_AI_KIT_FHVP_DetectionResult *res = t.pResult;
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->nUserData[0], 0xA1u);
    EXPECT_EQ(res->nUserData[1], 0xB2u);
    EXPECT_EQ(res->nReserved[0], 0u);
    EXPECT_EQ(res->nReserved[1], 0u);
    EXPECT_EQ(res->nFrameId, 77u);
    // Fatal on a mismatch, because the loop below indexes both boxes.
    ASSERT_EQ(res->nBoxNum, 2u);
    EXPECT_EQ(res->nList1Num, 1u);
    EXPECT_EQ(res->nList2Num, 1u);
    EXPECT_EQ(res->nList3Num, 1u);
    // Value k of box b is draw 4 * b + k modulo 128, so value 2 of the second box comes from r[6].
    for (int b = 0; b < 2; ++b) {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(res->pBoxes[b].fBox[k], static_cast<float>(r[4 * b + k] % 128)) << b << k;
        EXPECT_EQ(std::vector<float>(res->pBoxes[b].fScore, res->pBoxes[b].fScore + 4),
                  (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
        EXPECT_EQ(res->pBoxes[b].nLabel, 1u);
    }
    // pList2 uses two ranges: its first two values are taken modulo 256 and its last two modulo
    // 300. Its draws start at r[12], right after the four of pList1.
    const int mods2[4] = {256, 256, 300, 300};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(res->pList1->fValue[k], static_cast<float>(r[8 + k] % 256));
        EXPECT_EQ(res->pList2->fValue[k], static_cast<float>(r[12 + k] % mods2[k]));
    }
    EXPECT_EQ(res->pList1->nLabel, 2u);
    EXPECT_EQ(res->pList2->nLabel, 1u);
    EXPECT_EQ(res->pList3->nLabel, 2u);
    // The sixteen recorded draws are used up by now, so these values are only checked against
    // their upper bound.
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(res->pList3->fValue[k], 128.0f);

    // Again without the release: the run happens, then the refusal.
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_FHVP_DetectionInference(&t); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    // The count rises from 1 to 2, which shows that the model ran before the call was refused.
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 2u);
    EXPECT_TRUE(at::hasError(
        log, "detection",
        "Please call function of KZ_AI_KIT_FHVP_DetectionDestroyResult to release detection result firstly!"))
        << log;
    EXPECT_TRUE(kt::matches(log, kt::reportPattern("fhvp_detection", "detection"))) << log;
    // The refused call must leave the pointer alone, since it is the only way left to release the
    // first result.
    EXPECT_EQ(t.pResult, res);
    KZ_AI_KIT_FHVP_DetectionDestroyResult(t.pResult);
    // The release gets the pointer by value and cannot clear the field. Left as it was, the old
    // address would fail the check below that a failed run makes no result.
    t.pResult = nullptr;
    // A failed run makes no result.
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060090u));
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_FHVP_DetectionInference(&t); }), KZ_AI_KIT_ERR_RUN_FAILED);
    EXPECT_EQ(t.pResult, nullptr);
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
}

TEST_F(VisionAlgo, DetectionRefusalsAndTracking) {
    Frames f({16});
    struct Case {
        const char *what;
        Model model;
        uint32_t size;
    } cases[] = {
        {"another model type", Model{5, {{"img", 16}}, {{"out", 8}}}, 16},
        {"two inputs", Model{2, {{"img", 16}, {"b", 16}}, {{"out", 8}}}, 16},
        {"a frame of another size", detectionModel(), 12},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        at::FakeHandle h(c.model);
        // The fake handle gets its input buffers by hand. Two entries are enough for the largest
        // row, the one with two inputs, and the size is taken from the model so that the two
        // agree.
        KZ_JOINT_IO_BUFFER_T bufs[2] = {};
        h.rec.io.pInputs = bufs;
        h.rec.io.nInputSize = h.info.nInputSize;
        KZ_AI_KIT_FHVP_DetectionTask t;
        std::memset(&t, 0, sizeof t);
        t.handle = h.handle();
        t.stFrame = f.f[0];
        // Only the stated size differs in the last row; the buffer behind the frame is the same in
        // all three.
        t.stFrame.nSize = c.size;
        std::string log;
        EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_FHVP_DetectionInference(&t); }), KZ_AI_KIT_ERR_INVALID_PARAM);
        // The anchors make the report the whole output, so an additional line would fail the test.
        EXPECT_TRUE(kt::matches(log, "^" + kt::reportPattern("fhvp_detection", "detection") + "$")) << log;
        EXPECT_EQ(t.pResult, nullptr);
    }
    std::string log;
    // The zeroed task has a null handle. It is refused like the null task in the next call.
    KZ_AI_KIT_FHVP_DetectionTask none;
    std::memset(&none, 0, sizeof none);
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_FHVP_DetectionInference(&none); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_FHVP_DetectionInference(nullptr); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(log, "");
    // Nothing has reset the records since SetUp, so this covers the refusals of the rows above as
    // well.
    EXPECT_TRUE(spy::runs().empty());

    // The release of partly null arrays frees the rest (the sanitizers see
    // any left).
    KZ_AI_KIT_FHVP_DetectionDestroyResult(nullptr);
    // calloc leaves pList1, pList3 and the counts at zero. As nBoxNum is 0 while pBoxes is set,
    // the release has to go by the pointers and not by the counts.
    auto *d = static_cast<KZ_AI_KIT_FHVP_DetectionResult *>(std::calloc(1, sizeof(KZ_AI_KIT_FHVP_DetectionResult)));
    d->pBoxes = static_cast<KZ_AI_KIT_FHVP_DetectionBox *>(std::malloc(sizeof(KZ_AI_KIT_FHVP_DetectionBox)));
    d->pList2 = static_cast<KZ_AI_KIT_FHVP_DetectionList *>(std::malloc(sizeof(KZ_AI_KIT_FHVP_DetectionList)));
    KZ_AI_KIT_FHVP_DetectionDestroyResult(d);
    KZ_AI_KIT_TrackDestroyResult(nullptr);
    // The same for a tracking result, this time with counts that are set: 12 bytes for 3 entries
    // and 40 for 10, four bytes each.
    auto *tr = static_cast<KZ_AI_KIT_TrackResult *>(std::calloc(1, sizeof(KZ_AI_KIT_TrackResult)));
    tr->pArray1 = std::malloc(12);
    tr->pArray3 = std::malloc(40);
    tr->nArray1Num = 3, tr->nArray3Num = 10;
    KZ_AI_KIT_TrackDestroyResult(tr);

    int params = 0;
    // A null pointer and a usable one are both refused, with different codes.
    EXPECT_EQ(KZ_AI_KIT_FHVP_SetInnerPoolParams(nullptr), KZ_AI_KIT_ERR_NULL_HANDLE);
    EXPECT_EQ(KZ_AI_KIT_FHVP_SetInnerPoolParams(&params), KZ_AI_KIT_ERR_INVALID_PARAM);
    // A recognisable value that is not a real object. Both create calls answer 0 and must leave it
    // in place, so success here does not mean that a handle was made.
    void *out = reinterpret_cast<void *>(static_cast<uintptr_t>(0x5151));
    EXPECT_EQ(KZ_AI_KIT_CreateTrackHandleV1(&out, &params), 0);
    EXPECT_EQ(KZ_AI_KIT_CreateTrackHandleV2(&out, nullptr), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(static_cast<uintptr_t>(0x5151))) << "nothing written";
    KZ_AI_KIT_TrackResult *result = nullptr;
    // The value passed as handle is still 0x5151, so tracking must refuse without following it and
    // leave the result null.
    EXPECT_EQ(KZ_AI_KIT_FHVP_Tracking(out, &params, &result), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(result, nullptr);
    // The destroy call must not follow or free the value either, as it was not allocated.
    KZ_AI_KIT_DestroyTrackHandle(out);
    KZ_AI_KIT_DestroyTrackHandleV1(nullptr);
}

} // namespace
