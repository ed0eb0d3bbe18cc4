// NR: the model-type table with its frame rules and lines, the frames and
// condition levels bound by name, the handshake, affine, YDRC and HAAR
// tensors against independent statements, the outputs by name (the bound
// frame's size compared), and end-to-end runs on the runtime and the NPU
// stand-in with the joint-input dump.
#include <cstring>
#include <functional>

#include <gtest/gtest-spi.h>

#include "algo_test_util.h"
#include "haar_ref.h"
#include "kz_test.h"
#include "rtv_decode.h"
#include "rtv_inner.h"

namespace {

using at::Bytes;
using at::Frames;
using at::Model;
using at::T;

// Name expected in the error lines of refusals raised while tensors are bound; refusals of the
// model type or the frame counts carry "_check_nr_model" instead, so the name in a line tells
// which stage refused.
const char *const kFunc = "KZ_AI_KIT_NR_Async_Inference";

// Default parameters shared by the tests, with different values for each field so that a swapped
// offset or blend triple shows in the results. With 12 bits, full scale on the 16-bit scale is
// 4095 * 16 = 65520.
struct Params {
    KZ_AI_KIT_NR_Params p;
    Params() {
        // Zeroing also nulls the record pointers (handshake, YDRC), so a test that sets none of
        // them runs with absent records.
        std::memset(&p, 0, sizeof p);
        p.nRunOption = 3;
        p.nBits = 12;
        p.nOffset[0] = 256;
        p.nOffset[1] = 512;
        p.fBlend2DAffineKBT[0] = 0.5, p.fBlend2DAffineKBT[1] = 16.0, p.fBlend2DAffineKBT[2] = 4000.0;
        p.fBlend3DAffineKBT[0] = 1.5, p.fBlend3DAffineKBT[1] = -3.25, p.fBlend3DAffineKBT[2] = 65535.0;
        // Gives 10, 20, 30 and 40, the per-channel input offsets that the four-offset models
        // subtract.
        for (int c = 0; c < 4; ++c)
            p.nChannelOffset[c] = 10 * (c + 1);
    }
};

// A task over current, previous and output frames.
struct Task {
    // Two buffers stand behind each array: 16 bytes for current and previous frames, 8 for
    // outputs. Counts up to 2 are therefore backed by real frames.
    Frames cur{{16, 16}, 2}, prev{{16, 16}, 40}, out{{8, 8}, 0};
    Params params;
    KZ_AI_KIT_NR_Task t;
    // The task points into this object's own members, so a Task must stay where it was built and
    // outlive the run. It starts with one current frame, no HAAR parameters and two previous
    // frames, which meets the largest previous count in the model-type table.
    Task(void *h, uint32_t outputs, uint32_t previous = 2) {
        t = {h, &params.p, nullptr, 1, cur.data(), previous, prev.data(), outputs, out.data()};
    }
    // Runs the task while capturing stdout, where the kit writes its error lines. The log is
    // replaced rather than appended to, so one string can serve several runs in a loop.
    KZ_S32 run(std::string *log = nullptr) {
        KZ_S32 rc = 0;
        std::string o = jt::stdoutOf([&] { rc = KZ_AI_KIT_NR_Inference(&t); });
        if (log)
            *log = o;
        return rc;
    }
};

// Rule 1 gives two outputs, whose names select frames 0 and 1 in that order; other values give the
// single "out". The names matter as well as the count, because "out" is refused when it is one of
// two.
std::vector<T> outputsFor(int rule) {
    if (rule == 1)
        return {{"user_9", 8}, {"blend", 8}};
    return {{"out", 8}};
}

class Nr : public kt::KitTest {
protected:
    // The spy's records are shared between tests, so they are cleared here; a test that runs
    // several tasks and counts runs has to reset again itself.
    void SetUp() override {
        kt::KitTest::SetUp();
        spy::reset();
    }
    // The one run the spy saw (or an empty record).
    spy::Run onlyRun() {
        // A non-fatal check is used because gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a record.
        std::vector<spy::Run> r = spy::runs();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? spy::Run() : r[0];
    }
};

// Each row's frame rules and its line (the row's message name); unknown
// model types.
TEST_F(Nr, ModelTypeTable) {
    struct Row {
        uint32_t type;
        const char *name;
        // Smallest number of previous frames the type accepts; 0 means that the previous pointer
        // may be null too.
        uint32_t previous;
        int outputs; // 0 any, 1 at least 2, 2 exactly 1
    } rows[] = {
        {1, "FAKE_SDRNCNR", 1, 0},
        {4, "SDR_HAAR", 1, 1},
        {5, "DUMMY_NR", 0, 0},
        {6, "PYRAMID_NR", 2, 1},
        {11, "EIS_NR", 1, 1},
        {16, "CONDITIONAL_NR", 1, 0},
        {22, "CONDITIONAL_NR_HAAR_SHRINKAGE", 1, 1},
        {23, "NR_HAAR_SHRINKAGE_OCM_HSK", 1, 1},
        {28, "SDR_HAAR_OFFSET", 1, 0},
        {29, "SDR_HAAR_AFFINE", 1, 1},
        {32, "SDRNR_HAAR_AFFINE_4_OFFSET", 1, 0},
        {34, "SDR_AFFINE", 1, 2},
        {35, "SDRNR_AFFINE_4_OFFSET", 1, 2},
        {40, "SDRNR_AFFINE_4_OFFSET_DRC", 1, 2},
        {42, "SDRNR_AFFINE_DRC", 1, 2},
        {46, "SDRNR_AFFINE REFMASK", 2, 1},
        {47, "SDRNR_AFFINE REFMASK", 2, 1},
        {48, "DUMMY_NR_DRC", 0, 0},
    };
    // Builds the pattern for a frame-rule refusal. The name is quoted because the whole is a
    // regular expression, and the bracketed contents are left open, so the counts alone are
    // pinned: PYRAMID_NR one frame short must report current size 1, previous size 1 and output
    // size 2.
    auto line = [](const std::string &name, uint32_t cur, uint32_t prev, uint32_t out) {
        return kt::errorLinePattern("_check_nr_model", "Invalid NR task for " + at::quote(name) +
                                                           ", current\\[[^\\]]*\\] size " + std::to_string(cur) +
                                                           ", previous\\[[^\\]]*\\] size " + std::to_string(prev) +
                                                           ", output\\[[^\\]]*\\] size " + std::to_string(out));
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // One output meets both "any" and "exactly 1", so just the "at least 2" rows need the
        // pair.
        std::vector<T> outs = outputsFor(r.outputs == 1 ? 1 : 0);
        at::FakeHandle h(Model{r.type, {{"img", 16}}, outs});
        uint32_t n = static_cast<uint32_t>(outs.size());
        // Accepted with the frames the row asks for; the previous frames
        // not needed may be absent.
        {
            // The run count below is checked against 1, so records of earlier rows must be gone.
            spy::reset();
            Task t(h.handle(), n, r.previous);
            // Goes beyond a count of 0: a null pointer must not be refused when the type uses no
            // previous frames.
            if (r.previous == 0)
                t.t.pPrevious = nullptr;
            std::string log;
            EXPECT_EQ(t.run(&log), 0) << log;
            EXPECT_EQ(spy::runs().size(), 1u);
        }
        // One frame short.
        {
            spy::reset();
            // Removes one previous frame where the row needs any. A row that needs none cannot be
            // made short that way, so its current count drops to 0 instead and the previous count
            // stays at 2.
            Task t(h.handle(), n, r.previous ? r.previous - 1 : 2);
            if (!r.previous)
                t.t.nCurrentNum = 0;
            std::string log;
            EXPECT_EQ(t.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
            EXPECT_TRUE(kt::matches(log, line(r.name, r.previous ? 1 : 0, r.previous ? r.previous - 1 : 2, n))) << log;
            // The refusal has to come before the runtime is called, not merely be reported
            // afterwards.
            EXPECT_TRUE(spy::runs().empty());
        }
        // The output rule broken.
        if (r.outputs) {
            // Swaps in the other output set: one output for "at least 2", two for "exactly 1".
            // Model and task agree on the new count, and the default two previous frames satisfy
            // each row, so the output rule is the one thing broken.
            std::vector<T> other = r.outputs == 1 ? outputsFor(0) : outputsFor(1);
            at::FakeHandle o(Model{r.type, {{"img", 16}}, other});
            uint32_t m = static_cast<uint32_t>(other.size());
            Task t(o.handle(), m);
            std::string log;
            EXPECT_EQ(t.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
            EXPECT_TRUE(kt::matches(log, line(r.name, 1, 2, m))) << log;
        }
    }
    // Type 0, two gaps within the table's range and a type beyond its end.
    for (uint32_t type : {0u, 2u, 7u, 99u}) {
        at::FakeHandle h(Model{type, {{"img", 16}}, {{"out", 8}}});
        Task t(h.handle(), 1);
        std::string log;
        EXPECT_EQ(t.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        // Pins the text and the type number; what follows "current[" may be anything up to the
        // next escape character.
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern("_check_nr_model", "Unsupported NR task for mode type " +
                                                                                 std::to_string(type) +
                                                                                 ", current\\[[^\033]*")))
            << log;
    }
}

// Frames by name, outputs by name with the frame each name selects and
// that frame's size compared; the run option and batch of the run.
TEST_F(Nr, FramesAndOutputsByName) {
    // Type 6 asks for two previous frames and two outputs, which lets one model cover these names.
    // "data" and "img" share current frame 0, and "previous_output_low" and "previous_ref_mask"
    // share previous frame 1.
    at::FakeHandle h(Model{
        6,
        {{"data", 16}, {"previous_output", 16}, {"previous_output_low", 16}, {"previous_ref_mask", 16}, {"img", 16}},
        {{"user_9", 8}, {"blend", 8}}});
    Task t(h.handle(), 2);
    std::string log;
    ASSERT_EQ(t.run(&log), 0) << log;
    spy::Run r = onlyRun();
    // Fatal, since the checks below index the recorded inputs.
    ASSERT_EQ(r.ins.size(), 5u);
    EXPECT_TRUE(at::sameBuffer(r.ins[0], t.cur.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[1], t.prev.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[2], t.prev.buffer(1)));
    EXPECT_TRUE(at::sameBuffer(r.ins[3], t.prev.buffer(1)));
    EXPECT_TRUE(at::sameBuffer(r.ins[4], t.cur.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.outs[0], t.out.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.outs[1], t.out.buffer(1)));
    // The option is the nRunOption of the default parameters.
    EXPECT_EQ(r.option, 3u);
    EXPECT_EQ(r.batch, 1u);

    // Undersized frames: "small" replaces the 16-byte inputs, and "outs" has a good first frame
    // and a short second one. Passing outs.data() + 1 makes the 4-byte frame number 0 of the task.
    Frames small({8, 8}), outs({8, 4});
    // Each model meets the frame rules of its type, so the refusal comes from binding by name.
    // Type 1 asks for one previous frame, for instance, so a count of 1 passes that check and
    // fails when a tensor wants previous frame 1.
    struct Case {
        const char *what;
        Model model;
        // Applied to the finished task just before the run; null leaves the task as built, for
        // cases where the model alone is at fault.
        std::function<void(Task &)> tweak;
        // A trailing space marks a line that ends in a pointer, whose value cannot be written down
        // in advance.
        std::string line;
    } cases[] = {
        {"previous_output_low with one previous frame",
         Model{1, {{"img", 16}, {"previous_output_low", 16}}, {{"out", 8}}}, [](Task &t) { t.t.nPreviousNum = 1; },
         "Invalid NR params: the number of previous frames is 1, the pointer to previous frame is "},
        {"previous_ref_mask with one previous frame", Model{1, {{"img", 16}, {"previous_ref_mask", 16}}, {{"out", 8}}},
         [](Task &t) { t.t.nPreviousNum = 1; },
         "Invalid NR params: the number of previous_ref_mask frames is 1, the pointer to previous frame is "},
        {"a current frame of 8 bytes", Model{1, {{"img", 16}}, {{"out", 8}}},
         [&small](Task &t) { t.t.pCurrent = small.data(); },
         "Size mismatch error for img, current input size 8, expected io meta size 16"},
        {"a previous frame of 8 bytes", Model{1, {{"img", 16}, {"previous_output", 16}}, {{"out", 8}}},
         [&small](Task &t) { t.t.pPrevious = small.data(); },
         "Size mismatch error for previous_output, previous input size 8, expected io meta size 16"},
        {"a previous low frame of 8 bytes", Model{1, {{"img", 16}, {"previous_output_low", 16}}, {{"out", 8}}},
         [&small](Task &t) { t.t.pPrevious = small.data(); },
         "Size mismatch error for previous_output_low, previous low input size 8, expected io meta size 16"},
        {"an output named out among two", Model{5, {{"img", 16}}, {{"user_9", 8}, {"out", 8}}}, nullptr,
         "Unsupported output tensor name out, io meta size 8"},
        {"a single output of 4 bytes", Model{5, {{"img", 16}}, {{"out", 8}}},
         [&outs](Task &t) { t.t.pOutput = outs.data() + 1; },
         "Size mismatch error for out, output size 4, expected io meta size 8"},
        // Tensor 0 binds frame 1 (4 bytes) though frame 0 would fit it.
        {"the bound output frame smaller than its tensor", Model{5, {{"img", 16}}, {{"blend", 8}, {"user_9", 8}}},
         [&outs](Task &t) { t.t.pOutput = outs.data(); },
         "Size mismatch error for blend, output size 4, expected io meta size 8"},
        {"frame 1 of one output frame", Model{5, {{"img", 16}}, {{"user_9", 8}, {"user_8:haar", 8}}},
         [](Task &t) { t.t.nOutputNum = 1; }, "Output number mismatch error current 1, expected 2"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle fh(c.model);
        // The output count is taken from the model, so a case that is not about that count starts
        // out consistent. The last case lowers it to 1, and "user_8:haar" then asks for frame 1,
        // which needs 2.
        Task k(fh.handle(), fh.info.nOutputSize);
        if (c.tweak)
            c.tweak(k);
        EXPECT_EQ(k.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        // Turns the trailing space into a match for any hexadecimal address; the rest of the line
        // is quoted and compared literally.
        std::string tail = c.line.back() == ' ' ? "0x[0-9a-f]+" : "";
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern(kFunc, at::quote(c.line) + tail))) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
}

// "cond" and "cond_mask" take the handle's condition level of the
// parameters' 2D and 3D level; the refusals in their order.
TEST_F(Nr, ConditionLevels) {
    Model m{16, {{"img", 16}, {"cond", 16}, {"cond_mask", 16}}, {{"out", 8}}};
    at::FakeHandle h(m);
    KZ_JOINT_IO_BUFFER_T l2[3], l3[3];
    uint8_t mem[6][16];
    // Gives each level its own addresses, 16 bytes apart, so a bound buffer identifies its level:
    // 2D level 1 is at 0x1010 and 3D level 2 at 0x2020. Level 0 of 3D is 12 bytes long, kept for
    // the size refusal below.
    for (int k = 0; k < 3; ++k) {
        l2[k] = at::nullBuffer(16);
        l2[k].phyAddr = 0x1000 + 16 * k;
        l2[k].pVirAddr = mem[k];
        l3[k] = at::nullBuffer(k == 0 ? 12 : 16);
        l3[k].phyAddr = 0x2000 + 16 * k;
        l3[k].pVirAddr = mem[3 + k];
    }
    // The record points at the test's local arrays, which several handles share, so the arrays
    // must outlive each run.
    h.rec.levels_2d = l2;
    h.rec.levels_2d_size = 3;
    h.rec.levels_3d = l3;
    h.rec.levels_3d_size = 3;
    Task t(h.handle(), 1);
    // Different levels for 2D and 3D, so that using one for both tensors would fail.
    t.params.p.n2DLevel = 1;
    t.params.p.n3DLevel = 2;
    std::string log;
    ASSERT_EQ(t.run(&log), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[1], l2[1]));
    EXPECT_TRUE(at::sameBuffer(r.ins[2], l3[2]));

    struct Case {
        const char *what;
        // Takes the handle as well as the task, because some refusals depend on the handle's
        // levels or model type and not on the parameters.
        std::function<void(at::FakeHandle &, Task &)> tweak;
        // The highest level is the count minus one: three levels give 2, and none give -1, which
        // refuses even a low level. With null 3D buffers the count stays 3, so the range check
        // passes and the missing buffers are what is reported.
        std::string line;
    } cases[] = {
        {"level 3 of 3", [](at::FakeHandle &, Task &t) { t.params.p.n2DLevel = 3; },
         "Invalid NR params: the input condition level of 2D is 3, the max supported condition level is 2"},
        {"no 2D levels", [](at::FakeHandle &h, Task &) { h.rec.levels_2d_size = 0, h.rec.levels_2d = nullptr; },
         "Invalid NR params: the input condition level of 2D is 1, the max supported condition level is -1"},
        {"no 3D buffers", [](at::FakeHandle &h, Task &) { h.rec.levels_3d = nullptr; },
         "No 3D condition level for CONDITIONAL_NR"},
        {"a 3D level of 12 bytes", [](at::FakeHandle &, Task &t) { t.params.p.n3DLevel = 0; },
         "Size mismatch error for cond_mask, current input size 12, expected io meta size 16"},
        {"no parameters", [](at::FakeHandle &, Task &t) { t.t.pNrParams = nullptr; }, "NR param is NULL"},
        {"another model type", [](at::FakeHandle &h, Task &) { h.rec.model_type = 1; },
         "Model type only support CONDITIONAL_NR/CONDITIONAL_NR_HAAR_SHRINKAGE, current is 1"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        // A fresh handle for each case, since a tweak may clear levels or change the model type.
        // Type 1 accepts these frame counts, so in that case the refusal comes from binding the
        // condition tensor.
        at::FakeHandle fh(m);
        fh.rec.levels_2d = l2, fh.rec.levels_2d_size = 3, fh.rec.levels_3d = l3, fh.rec.levels_3d_size = 3;
        Task k(fh.handle(), 1);
        k.params.p.n2DLevel = 1;
        k.params.p.n3DLevel = 2;
        c.tweak(fh, k);
        EXPECT_EQ(k.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(at::hasError(log, kFunc, c.line)) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
}

// The handshake list copied, or passed as {0, null, size} without one; its
// type, size and parameter refusals.
TEST_F(Nr, HandshakeTensor) {
    // Three pairs of 32-bit values, 3 * 2 * 4 = 24 bytes, the size of the tensor.
    uint32_t pairs[6] = {1, 2, 3, 4, 5, 6};
    // The last two are half-empty lists, a null pointer with a count and a pointer with a count of
    // 0. Both must behave as if no list had been given.
    KZ_AI_KIT_SyncEus three{pairs, 3}, two{pairs, 2}, none{nullptr, 3}, zero{pairs, 0};
    const char *name = "hsk_ocm_wait_itp_eus.rtv20";
    // Both names select the same handshake list.
    for (const char *n : {"hsk_ocm_wait_itp_eus.rtv20", "hsk_ocm_wait_itp_eus.rtv_hsk_ocm_wait_itp_eus"}) {
        at::FakeHandle h(Model{5, {{"img", 16}, {n, 24, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS}}, {{"out", 8}}});
        // The cast is needed for the braced list to have a single element type; a bare nullptr
        // would not deduce.
        for (KZ_AI_KIT_SyncEus *e : {&three, static_cast<KZ_AI_KIT_SyncEus *>(nullptr), &none, &zero}) {
            spy::reset();
            Task t(h.handle(), 1);
            t.params.p.pHskOcmWaitItpEus = e;
            std::string log;
            ASSERT_EQ(t.run(&log), 0) << log;
            spy::Run r = onlyRun();
            if (e == &three) {
                // The contents are compared rather than the address, since the list may be copied
                // before it is handed over.
                EXPECT_EQ(r.bytes[1],
                          Bytes(reinterpret_cast<uint8_t *>(pairs), reinterpret_cast<uint8_t *>(pairs) + 24));
                // A copied list has just a virtual address, so the physical one is 0.
                EXPECT_EQ(r.ins[1].phyAddr, 0u);
            } else {
                // Without a usable list the tensor still gets its full 24 bytes as size, with null
                // addresses.
                EXPECT_TRUE(at::sameBuffer(r.ins[1], at::nullBuffer(24))) << at::describe(r.ins[1]);
            }
        }
    }
    // The first case has the right type and a list too short for the tensor: 2 pairs make 16 bytes
    // against 24. The second has a fitting list and the wrong type, so type and size are each
    // shown to cause a refusal.
    struct Case {
        const char *what;
        int32_t rtv;
        KZ_AI_KIT_SyncEus *eus;
        bool params;
        std::string line;
    } cases[] = {
        {"two pairs for 24 bytes", KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, &two, true,
         "RTV mismatch error for hsk_ocm_wait_itp_eus.rtv20, rtv type 22 (expected 22), io meta size 24 (expected 16)"},
        {"an affine so named", KZ_JOINT_RTV_AFFINE, &three, true,
         "RTV mismatch error for hsk_ocm_wait_itp_eus.rtv20, rtv type 1 (expected 22)"},
        {"no parameters", KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS, &three, false, "NR param is NULL"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle h(Model{5, {{"img", 16}, {name, 24, c.rtv, {}, true}}, {{"out", 8}}});
        Task t(h.handle(), 1);
        t.params.p.pHskOcmWaitItpEus = c.eus;
        if (!c.params)
            t.t.pNrParams = nullptr;
        std::string log;
        EXPECT_EQ(t.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(at::hasError(log, kFunc, c.line)) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
}

// The five affine tensors over the model types each accepts and refuses,
// the values against the formulas (F(n) the n-bit full scale on the 16-bit
// scale), the mismatch, parameter and bit-width refusals.
TEST_F(Nr, AffineTensors) {
    // The index into this array is the "which" used throughout the test: 0 input offset, 1
    // previous offset, 2 output offset, 3 and 4 the 2D and 3D blends.
    const char *names[] = {"inp_offset_in_affine.rtv_affine", "prev_offset_out_affine.rtv_affine",
                           "output_offset_out_affine.rtv_affine", "blend2d_rtv.rtv_affine", "blend3d_rtv.rtv_affine"};
    // The largest n-bit value shifted up to 16 bits: F(12) = 4095 * 16 = 65520 and F(16) = 65535.
    auto F = [](int n) { return static_cast<double>((std::pow(2.0, n) - 1) * std::pow(2.0, 16 - n)); };
    auto tensor = [](double scale, std::vector<double> offsets, double clip) {
        // The layout is four scales, four offsets and four clips, 12 doubles or 96 bytes. A single
        // offset is repeated for the four channels.
        std::vector<double> t(4, scale);
        if (offsets.size() == 1)
            offsets.assign(4, offsets[0]);
        t.insert(t.end(), offsets.begin(), offsets.end());
        t.insert(t.end(), 4, clip);
        return t;
    };
    // The expected tensor of a name for a type, or the refusal's line.
    auto expected = [&](int which, uint32_t type, const KZ_AI_KIT_NR_Params &p, std::string *line) {
        // Tells whether the type under test is in a list; each list below states the types that
        // accept one tensor.
        auto in = [&](std::initializer_list<uint32_t> l) { return std::find(l.begin(), l.end(), type) != l.end(); };
        std::string t = std::to_string(type);
        switch (which) {
        case 0:
            // This type subtracts a single offset and lowers the clip by the same amount: 65520 -
            // 256 = 65264.
            if (type == 28)
                return tensor(1.0, {-double(p.nOffset[0])}, F(static_cast<int>(p.nBits)) - p.nOffset[0]);
            // These types subtract the four channel offsets and clip at 65535 whatever the bit
            // width. Type 42 is missing here although it accepts the previous offset.
            if (in({32, 35, 40, 47}))
                return tensor(1.0, {-10.0, -20.0, -30.0, -40.0}, 65535.0);
            *line = "Unsupported model type " + t + " for io tensor inp_offset_in_affine.rtv_affine";
            return std::vector<double>();
        case 1:
            // The previous frame uses the second offset, so at 12 bits the clip is 65520 - 512 =
            // 65008.
            if (in({28, 32, 35, 40, 42, 47}))
                return tensor(1.0, {-double(p.nOffset[1])}, F(static_cast<int>(p.nBits)) - p.nOffset[1]);
            *line = "Model type only support SDR_HAAR_OFFSET, SDRNR_HAAR_AFFINE_4_OFFSET SDRNR_AFFINE_4_OFFSET_DRC "
                    "SDRNR_AFFINE_DRC and SDRNR_AFFINE_4_OFFSET, current is " +
                    t;
            return std::vector<double>();
        case 2:
            // The output offset is added back, hence the positive sign, and the clip does not
            // depend on the bit width. Types 40 and 42 take a previous offset but refuse this one.
            if (in({28, 32, 35, 47}))
                return tensor(1.0, {double(p.nOffset[1])}, 65535.0);
            *line = "Model type only support SDR_HAAR_OFFSET, SDRNR_HAAR_AFFINE_4_OFFSET and SDRNR_AFFINE_4_OFFSET, "
                    "SDRNR_AFFINE_4_OFFSET_REFMASK, current is " +
                    t;
            return std::vector<double>();
        default: {
            // The triple holds scale, offset and clip in that order, taken over unchanged. The
            // refusal texts for 2D and 3D differ in their punctuation and contain a run of 33
            // spaces; both are compared literally.
            const double *k = which == 3 ? p.fBlend2DAffineKBT : p.fBlend3DAffineKBT;
            if (in({29, 32, 34, 35, 40, 42, 46, 47}))
                return tensor(k[0], {k[1]}, k[2]);
            *line =
                std::string("Model type only support SDR_HAAR_AFFINE, SDRNR_HAAR_AFFINE_4_OFFSET, SDRNR_AFFINE, ") +
                (which == 3
                     ? "SDRNR_AFFINE_DRC SDRNR_AFFINE_4_OFFSET_DRC and SDRNR_AFFINE_4_OFFSET," + std::string(33, ' ') +
                           "SDRNR_AFFINE_4_OFFSET_REFMASK,SDRNR_AFFINE_REFMASK current is "
                     : "SDRNR_AFFINE_DRC, SDRNR_AFFINE_4_OFFSET_DRC and SDRNR_AFFINE_4_OFFSET," + std::string(33, ' ') +
                           "SDRNR_AFFINE_4_OFFSET_REFMASK, SDRNR_AFFINE_REFMASK current is ") +
                t;
            return std::vector<double>();
        }
        }
    };
    // Outputs each type's row takes.
    auto outputs = [](uint32_t type) {
        // The output count has to suit the type, or the run would be refused by the frame rules
        // before an affine tensor is looked at.
        switch (type) {
        case 29:
        case 46:
        case 47:
        case 4: return outputsFor(1);
        default: return outputsFor(0);
        }
    };
    // Pairs each type with each affine name. Types 5 and 1 are in none of the accepting lists, so
    // they must refuse all five.
    for (uint32_t type : {28u, 32u, 35u, 40u, 42u, 46u, 47u, 29u, 34u, 5u, 1u}) {
        for (int which = 0; which < 5; ++which) {
            SCOPED_TRACE(std::to_string(type) + " " + names[which]);
            spy::reset();
            std::vector<T> outs = outputs(type);
            // A size of 0 leaves the tensor at the size that belongs to its type, which is 96
            // bytes for an affine.
            at::FakeHandle h(Model{type, {{"img", 16}, {names[which], 0, KZ_JOINT_RTV_AFFINE}}, outs});
            Task t(h.handle(), static_cast<uint32_t>(outs.size()));
            std::string line, log;
            // An empty vector stands for a refusal, with the text left in "line"; an accepted
            // tensor has 12 values, so the two cannot be confused.
            std::vector<double> want = expected(which, type, t.params.p, &line);
            KZ_S32 rc = t.run(&log);
            if (want.empty()) {
                EXPECT_EQ(rc, KZ_AI_KIT_ERR_INVALID_PARAM);
                EXPECT_TRUE(at::hasError(log, kFunc, line)) << log;
                continue;
            }
            ASSERT_EQ(rc, 0) << log;
            spy::Run r = onlyRun();
            // Checked fatally because the copy below reads 96 bytes.
            ASSERT_EQ(r.bytes[1].size(), 96u);
            std::vector<double> got(12);
            std::memcpy(got.data(), r.bytes[1].data(), 96);
            // Exact comparison works because the scales, offsets and clips used here are
            // representable as doubles without rounding.
            EXPECT_EQ(got, want);
        }
    }
    // Type 28, 12 bits, input offset 256: offsets -256, clips 65264.
    {
        // Repeats one combination with numbers worked out by hand, so that a mistake in F cannot
        // hide by being on both sides. Index 4 is the first offset and index 8 the first clip.
        at::FakeHandle h(Model{28, {{"img", 16}, {names[0], 0, KZ_JOINT_RTV_AFFINE}}, {{"out", 8}}});
        spy::reset();
        Task t(h.handle(), 1);
        ASSERT_EQ(t.run(), 0);
        std::vector<double> got(12);
        std::memcpy(got.data(), onlyRun().bytes[1].data(), 96);
        EXPECT_EQ(got[4], -256.0);
        EXPECT_EQ(got[8], 65264.0);
    }
    struct Case {
        // These cases all run on type 28, which refuses the blend tensors. The two blend cases
        // expect the mismatch line nevertheless, which shows that tensor type and size are checked
        // before the model type.
        const char *what;
        int which;
        int32_t rtv;
        uint32_t size;
        std::function<void(Task &)> tweak;
        // The width matters just where the clip is derived from it: 17 bits are refused for the
        // input and previous offsets but accepted for the output offset, whose clip is fixed. A
        // width of 0 is accepted.
        std::string line; // "" accepted
    } cases[] = {
        {"95 bytes", 3, KZ_JOINT_RTV_AFFINE, 95, nullptr,
         "RTV mismatch error for blend2d_rtv.rtv_affine, rtv type 1 (expected 1), io meta size 95 (expected 96)"},
        {"a source ratio so named", 3, KZ_JOINT_RTV_WB_SRC_RATIO, 96, nullptr,
         "RTV mismatch error for blend2d_rtv.rtv_affine, rtv type 6 (expected 1), io meta size 96 (expected 96)"},
        {"no parameters", 2, KZ_JOINT_RTV_AFFINE, 96, [](Task &t) { t.t.pNrParams = nullptr; }, "NR param is NULL"},
        {"17 bits for the input offset", 0, KZ_JOINT_RTV_AFFINE, 96, [](Task &t) { t.params.p.nBits = 17; },
         "unsupported bit width 17"},
        {"17 bits for the previous offset", 1, KZ_JOINT_RTV_AFFINE, 96, [](Task &t) { t.params.p.nBits = 17; },
         "unsupported bit width 17"},
        {"17 bits for the output offset (no n)", 2, KZ_JOINT_RTV_AFFINE, 96, [](Task &t) { t.params.p.nBits = 17; },
         ""},
        {"0 bits", 1, KZ_JOINT_RTV_AFFINE, 96, [](Task &t) { t.params.p.nBits = 0; }, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle h(Model{28, {{"img", 16}, {names[c.which], c.size, c.rtv, {}, true}}, {{"out", 8}}});
        Task t(h.handle(), 1);
        if (c.tweak)
            c.tweak(t);
        std::string log;
        KZ_S32 rc = t.run(&log);
        // Accepted cases check the return code and leave the values alone.
        if (c.line.empty()) {
            EXPECT_EQ(rc, 0) << log;
            continue;
        }
        EXPECT_EQ(rc, KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(at::hasError(log, kFunc, c.line)) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
}

// The YDRC tensors by name through the record conversions (null records as
// null buffers), a foreign name left cleared, a wrong size refused without
// a line.
TEST_F(Nr, YdrcTensors) {
    // Both stages get different values, with negative numbers among them, so a swapped stage or a
    // lost sign shows. As doubles a context becomes 1 + 4 + 5 + 1 = 11 values.
    KZ_AI_KIT_RTV_YDRC_Context ctx[2] = {{1, {1, 2, 3, 4}, {0.5, 0.25, 0.125, 1.5, 1.75}, 2.5},
                                         {0, {-5, 6, 7, 8}, {1, 2, 3, 4, 5}, -1.0}};
    KZ_AI_KIT_RTV_YDRC_Dither dither[2];
    KZ_AI_KIT_RTV_YDRC_Lut lut[2];
    KZ_AI_KIT_RTV_YDRC_Offset offset[2] = {{-3, 4}, {5, -6}};
    for (int s = 0; s < 2; ++s) {
        // Clears padding and any field the lines below do not set.
        std::memset(&dither[s], 0, sizeof dither[s]);
        // Stage 0 has dithering switched off, yet its scale and tables are expected in the tensor
        // all the same.
        dither[s].nDitherEn = s;
        dither[s].fDitherScale = 0.75 + s;
        for (int i = 0; i < 8; ++i)
            dither[s].nDitherLsfr[i] = i + s, dither[s].nDitherPmask[i] = -i;
        // 257 entries of 4 bytes give the 1028 bytes expected below.
        for (int i = 0; i < 257; ++i)
            lut[s].nLut[i] = static_cast<uint32_t>(i * 3 + s);
    }
    // Stage 0 decompress, 1 compress.
    const char *stages[] = {"ydrc_decompress.", "ydrc_compress."};
    Model m{5, {{"img", 16}}, {{"out", 8}}};
    for (const char *st : stages) {
        // The order of these pushes fixes the input numbers used later: 1 to 4 are context,
        // offset, dither and table of the first stage, 5 to 8 the same for the second, and 9 and
        // 10 the two names that must not match.
        m.inputs.push_back({std::string(st) + "rtv_ydrc_context", 0, KZ_JOINT_RTV_YDRC_CONTEXT});
        m.inputs.push_back({std::string(st) + "rtv_ydrc_offset", 0, KZ_JOINT_RTV_YDRC_OFFSET});
        m.inputs.push_back({std::string(st) + "rtv_ydrc_dither", 0, KZ_JOINT_RTV_YDRC_DITHER});
        m.inputs.push_back({std::string(st) + "rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT});
    }
    m.inputs.push_back({"blending.rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT});          // not an NR name
    // The name repeats input 5's but carries the table type, so it must not be matched; the run
    // still succeeds.
    m.inputs.push_back({"ydrc_compress.rtv_ydrc_context", 0, KZ_JOINT_RTV_YDRC_LUT}); // another kind's name
    at::FakeHandle h(m);
    Task t(h.handle(), 1);
    KZ_AI_KIT_NR_Params &p = t.params.p;
    p.pYdrcDecompressContext = &ctx[0], p.pYdrcCompressContext = &ctx[1];
    p.pYdrcDecompressOffset = &offset[0], p.pYdrcCompressOffset = &offset[1];
    p.pYdrcDecompressDither = &dither[0], p.pYdrcCompressDither = &dither[1];
    // One record is left null on purpose; it belongs to input 8.
    p.pYdrcDecompressLut = &lut[0], p.pYdrcCompressLut = nullptr;
    std::string log;
    ASSERT_EQ(t.run(&log), 0) << log;
    spy::Run r = onlyRun();
    // Reads a recorded tensor back as doubles, copying because a byte vector is not to be read
    // through a double pointer.
    auto doubles = [&](size_t i) {
        std::vector<double> d(r.bytes[i].size() / 8);
        std::memcpy(d.data(), r.bytes[i].data(), d.size() * 8);
        return d;
    };
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(stages[s]);
        // Input 0 is the image and each stage takes four inputs, so the stages start at 1 and 5.
        size_t base = 1 + 4 * static_cast<size_t>(s);
        const KZ_AI_KIT_RTV_YDRC_Context &c = ctx[s];
        // The context is converted field by field, integers included, into one flat list of
        // doubles.
        std::vector<double> wantCtx = {double(c.nYdrcOrDrc)};
        for (int i = 0; i < 4; ++i)
            wantCtx.push_back(c.nClipValue[i]);
        wantCtx.insert(wantCtx.end(), c.fYCoeff, c.fYCoeff + 5);
        wantCtx.push_back(c.fYRatio);
        EXPECT_EQ(doubles(base), wantCtx);
        // Offsets are passed as they are, two 32-bit integers, unlike the context and dither
        // tensors, which are converted.
        EXPECT_EQ(r.bytes[base + 1],
                  Bytes(reinterpret_cast<uint8_t *>(&offset[s]), reinterpret_cast<uint8_t *>(&offset[s]) + 8));
        // Two scalars and two tables of eight make 18 doubles, 144 bytes.
        std::vector<double> wantDither = {double(dither[s].nDitherEn), dither[s].fDitherScale};
        for (int i = 0; i < 8; ++i)
            wantDither.push_back(dither[s].nDitherLsfr[i]);
        for (int i = 0; i < 8; ++i)
            wantDither.push_back(dither[s].nDitherPmask[i]);
        EXPECT_EQ(doubles(base + 2), wantDither);
    }
    // The table is passed unconverted, like the offsets.
    EXPECT_EQ(r.bytes[4], Bytes(reinterpret_cast<uint8_t *>(&lut[0]), reinterpret_cast<uint8_t *>(&lut[0]) + 1028));
    // A known name with a null record keeps its size of 1028, while an unmatched name is left at
    // size 0. The difference shows whether a name was recognised.
    EXPECT_TRUE(at::sameBuffer(r.ins[8], at::nullBuffer(1028))) << "a null record";
    EXPECT_TRUE(at::sameBuffer(r.ins[9], at::nullBuffer(0))) << "a foreign name stays cleared";
    EXPECT_TRUE(at::sameBuffer(r.ins[10], at::nullBuffer(0)));

    // A wrong size: refused without a line; an NR name without parameters.
    at::FakeHandle bad(Model{
        5, {{"img", 16}, {"ydrc_compress.rtv_ydrc_dither", 140, KZ_JOINT_RTV_YDRC_DITHER, {}, true}}, {{"out", 8}}});
    // The tensor has 140 bytes where 18 doubles need 144. The record pointer is null here as well,
    // so the size is refused even when there is nothing to convert.
    Task b(bad.handle(), 1);
    spy::reset();
    EXPECT_EQ(b.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(log, "");
    at::FakeHandle named(
        Model{5, {{"img", 16}, {"ydrc_compress.rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT}}, {{"out", 8}}});
    Task n(named.handle(), 1);
    // A recognised YDRC name needs the parameter block itself; a null record inside the block is
    // fine, as input 8 showed, but a null block is not.
    n.t.pNrParams = nullptr;
    EXPECT_EQ(n.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(at::hasError(log, kFunc, "NR param is NULL")) << log;
    // The spy was last reset before the previous refusal, so this covers both runs.
    EXPECT_TRUE(spy::runs().empty());
}

// Every HAAR parameter name of NR filled from the register block (its
// pieces as the reference builds them), disabled pieces as null buffers, a
// name of the wrong kind and the blend weight refused.
TEST_F(Nr, HaarTensors) {
    // Three names for each of five kinds, 15 in total. Type 17, the blend weight, is left out
    // because NR refuses it.
    struct N {
        const char *name;
        int32_t rtv;
    } names[] = {
        {"user_7:haar.rtv2", 14}, {"haarmode0.rtv_haar_shrinkage_coeff", 14},  {"user_8:haar.rtv2", 14},
        {"user_7:haar.rtv3", 15}, {"haarmode0.rtv_haar_blend_coeff", 15},      {"user_8:haar.rtv3", 15},
        {"user_7:haar.rtv4", 16}, {"haarmode0.rtv_haar_strength_lut", 16},     {"user_8:haar.rtv4", 16},
        {"user_7:haar.rtv6", 18}, {"haarmode0.rtv_haar_shrinkage_weight", 18}, {"user_8:haar.rtv6", 18},
        {"user_7:haar.rtv7", 19}, {"haarmode0.rtv_haar_offset", 19},           {"user_8:haar.rtv7", 19},
    };
    Model m{5, {{"img", 16}}, {{"out", 8}}};
    for (const N &n : names)
        m.inputs.push_back({n.name, 0, n.rtv});
    // One handle serves both modes, so the second run must fill its tensors from the new
    // parameters and keep nothing of the first.
    at::FakeHandle h(m);
    for (int32_t mode : {3, 1}) {
        SCOPED_TRACE(mode);
        auto haar = href::params(mode, 5);
        // The expected register block is built by the reference, separately from the code under
        // test.
        kz_ai_kit::rtv_haar_register_t ref = href::plainRef(*haar, haar->gain);
        spy::reset();
        Task t(h.handle(), 1);
        // The task borrows the parameters; "haar" keeps them alive over the run.
        t.t.pHaarParams = haar.get();
        std::string log;
        ASSERT_EQ(t.run(&log), 0) << log;
        spy::Run r = onlyRun();
        for (size_t i = 0; i < 15; ++i) {
            SCOPED_TRACE(names[i].name);
            const void *data = nullptr;
            uint32_t size = 0;
            bool on = false;
            // Gives the piece's address, size and whether it is switched on. A failure here is
            // fatal since the size and data are used right after.
            ASSERT_TRUE(kz_ai_kit::haar_piece(ref, static_cast<uint32_t>(names[i].rtv), &data, &size, &on));
            if (!on) {
                // A piece that is off keeps its size and loses its addresses.
                EXPECT_TRUE(at::sameBuffer(r.ins[1 + i], at::nullBuffer(size))) << at::describe(r.ins[1 + i]);
                continue;
            }
            const uint8_t *d = static_cast<const uint8_t *>(data);
            // The HAAR inputs follow the image, so name i is input 1 + i.
            EXPECT_EQ(r.bytes[1 + i], Bytes(d, d + size));
        }
    }
    // In the first two cases the tensor's size equals the expected one, 16 and 256 bytes, so the
    // type alone causes the refusal. The third is an unknown name and is refused, whereas a
    // foreign YDRC name is tolerated.
    struct Case {
        N input;
        std::string line;
    } cases[] = {
        {{"haarmode0.rtv_haar_blend_coeff", 14},
         "RTV mismatch error for haarmode0.rtv_haar_blend_coeff, rtv type 14 (expected 15), io meta size 16 (expected "
         "16)"},
        {{"user_7:haar.rtv4", 18},
         "RTV mismatch error for user_7:haar.rtv4, rtv type 18 (expected 16), io meta size 256 (expected 256)"},
        {{"haarmode0.rtv_haar_blend_weight", 17},
         "Unsupported input tensor name haarmode0.rtv_haar_blend_weight, rtv type 17"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.input.name);
        // No HAAR parameters are set, so these refusals do not depend on having them.
        at::FakeHandle bad(Model{5, {{"img", 16}, {c.input.name, 0, c.input.rtv}}, {{"out", 8}}});
        Task t(bad.handle(), 1);
        std::string log;
        EXPECT_EQ(t.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(at::hasError(log, kFunc, c.line)) << log;
    }
}

// Compares a file with the wanted bytes by writing them to a scratch file and running cmp. A
// missing file makes cmp fail and so counts as different. The path is put in single quotes and
// must not contain one.
bool sameAsFile(const std::string &path, const Bytes &want) {
    kztest::ScratchDir d;
    std::string ref = d.write("want.bin", want.data(), want.size());
    // Starts as a failure, so a command that never sets the status is not taken for a match.
    int status = -1;
    kztest::run("cmp '" + path + "' '" + ref + "'", &status);
    return status == 0;
}

// On the runtime and the stand-in: an SDRNR model with affine, HAAR and
// YDRC inputs writes the stand-in's function of its two frames into both
// output frames, hands the driver the affines (decoded by flatc) and dumps
// every input as it was handed over; a conditional model's levels come from
// the handle's contiguous copies.
TEST_F(Nr, EndToEndWithDump) {
    // Type 32 accepts all five affine tensors and any number of outputs, which lets a single run
    // cover them along with HAAR and YDRC inputs.
    Model m{32,
            {{"img", 16},
             {"previous_output", 16},
             {"inp_offset_in_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"prev_offset_out_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"output_offset_out_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"blend2d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"blend3d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"user_7:haar.rtv2", 0, KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF},
             {"haarmode0.rtv_haar_offset", 0, KZ_JOINT_RTV_HAAR_OFFSET},
             {"ydrc_compress.rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT}},
            {{"user_9", 8}, {"blend", 8}}};
    KZ_AI_KIT_SemanticHandle h = semantic(at::package(m));
    ASSERT_NE(h, nullptr);
    // Two outputs and one previous frame, the number this type needs.
    Task t(h, 2, 1);
    auto haar = href::params(1, 3);
    t.t.pHaarParams = haar.get();
    KZ_AI_KIT_RTV_YDRC_Lut lut;
    // Entry 256 is 1000 + 256 = 1256, the value looked up in the driver's record below.
    for (int i = 0; i < 257; ++i)
        lut.nLut[i] = static_cast<uint32_t>(1000 + i);
    t.params.p.pYdrcCompressLut = &lut;
    kztest::ScratchDir dir;
    // The variable is set for this one run; the dump goes into the scratch directory under the
    // tensors' names.
    setenv("AI_KIT_DUMP_JOINT_IO_DIR", dir.dir().c_str(), 1);
    // Drops tasks left by earlier runs, so that task 0 below is this one.
    KZ_NPU_HOST_ClearTasks();
    std::string log;
    KZ_S32 rc = t.run(&log);
    // Cleared before the result is asserted: a fatal failure leaves the test at once, and later
    // tests would otherwise go on dumping.
    unsetenv("AI_KIT_DUMP_JOINT_IO_DIR");
    ASSERT_EQ(rc, 0) << log;
    std::vector<Bytes> bound = {t.cur.bytes(0), t.prev.bytes(0)};
    EXPECT_EQ(t.out.bytes(0), jt::npuOutput(0, 0, bound, 8));
    EXPECT_EQ(t.out.bytes(1), jt::npuOutput(1, 0, bound, 8));
    // Reads back what the driver was given, which shows that the tensors reached it under their
    // names.
    rd::Json j = rd::taskRtv(0);
    ASSERT_TRUE(j.is_object());
    const KZ_AI_KIT_NR_Params &p = t.params.p;
    // Builds the 12 expected values, taking the four offsets in full so that the channel offsets
    // can be listed one by one.
    auto aff = [](double s, std::vector<double> o, double c) {
        std::vector<double> v(4, s);
        v.insert(v.end(), o.begin(), o.end());
        v.insert(v.end(), 4, c);
        return v;
    };
    EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "inp_offset_in_affine.rtv_affine")),
              rd::affineJson(aff(1.0, {-10, -20, -30, -40}, 65535)));
    EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "prev_offset_out_affine.rtv_affine")),
              rd::affineJson(aff(1.0, {-512, -512, -512, -512}, 65520 - 512)));
    EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "output_offset_out_affine.rtv_affine")),
              rd::affineJson(aff(1.0, {512, 512, 512, 512}, 65535)));
    EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "blend2d_rtv.rtv_affine")),
              rd::affineJson(
                  aff(p.fBlend2DAffineKBT[0], std::vector<double>(4, p.fBlend2DAffineKBT[1]), p.fBlend2DAffineKBT[2])));
    kz_ai_kit::rtv_haar_register_t ref = href::plainRef(*haar, haar->gain);
    // The low 16 bits of the offset register are what "word_a" holds.
    EXPECT_EQ(rd::entry(j, "haar_offset_vars", "haarmode0.rtv_haar_offset").value("word_a", 0u), ref.offset & 0xFFFFu);
    EXPECT_EQ(rd::entry(j, "ydrc_lut_vars", "ydrc_compress.rtv_ydrc_lut")["ints"][256], 1256);

    // The dump: every input's bytes, compared with cmp.
    EXPECT_NE(log.find("dump joint input[0] buffer img as " + dir.dir() + "/img.bin success\n"), std::string::npos)
        << log;
    EXPECT_TRUE(sameAsFile(dir.dir() + "/img.bin", t.cur.bytes(0)));
    EXPECT_TRUE(sameAsFile(dir.dir() + "/previous_output.bin", t.prev.bytes(0)));
    // The 3D blend is checked through its dump file and the 2D blend through the driver's record,
    // so both routes are covered.
    std::vector<double> b3 =
        aff(p.fBlend3DAffineKBT[0], std::vector<double>(4, p.fBlend3DAffineKBT[1]), p.fBlend3DAffineKBT[2]);
    EXPECT_TRUE(sameAsFile(dir.dir() + "/blend3d_rtv.rtv_affine.bin",
                           Bytes(reinterpret_cast<uint8_t *>(b3.data()), reinterpret_cast<uint8_t *>(b3.data()) + 96)));
    EXPECT_TRUE(
        sameAsFile(dir.dir() + "/user_7:haar.rtv2.bin", Bytes(reinterpret_cast<uint8_t *>(ref.shrinkage_coeff),
                                                              reinterpret_cast<uint8_t *>(ref.shrinkage_coeff) + 16)));
    EXPECT_TRUE(sameAsFile(dir.dir() + "/ydrc_compress.rtv_ydrc_lut.bin",
                           Bytes(reinterpret_cast<uint8_t *>(&lut), reinterpret_cast<uint8_t *>(&lut) + 1028)));
    KZ_AI_KIT_Destroy_Semantic_Handle(h);

    // Condition levels from the package's levels in contiguous memory; with
    // no HAAR parameters the offset piece is off and the dump skips it.
    Model c{16,
            {{"img", 16},
             {"previous_output", 16},
             {"cond", 16},
             {"cond_mask", 16},
             {"haarmode0.rtv_haar_offset", 0, KZ_JOINT_RTV_HAAR_OFFSET}},
            {{"out", 8}}};
    // The levels are stored in the package, so the handle has to build its own level buffers,
    // unlike the earlier test that set them by hand.
    c.levels.present = true;
    for (int k = 0; k < 3; ++k) {
        // Each level has its own pattern number, 60 + k for 2D and 90 + k for 3D, so the result
        // tells which levels were read.
        c.levels.l2d.push_back({static_cast<uint16_t>(k), jt::pattern(16, 60 + k)});
        c.levels.l3d.push_back({static_cast<uint16_t>(k), jt::pattern(16, 90 + k)});
    }
    h = semantic(at::package(c));
    ASSERT_NE(h, nullptr);
    Task k(h, 1, 1);
    k.params.p.n2DLevel = 2;
    k.params.p.n3DLevel = 1;
    // The directory is the one used before and still holds the first run's files, so the check
    // below relies on the log and not on a file being absent.
    setenv("AI_KIT_DUMP_JOINT_IO_DIR", dir.dir().c_str(), 1);
    rc = k.run(&log);
    unsetenv("AI_KIT_DUMP_JOINT_IO_DIR");
    ASSERT_EQ(rc, 0) << log;
    EXPECT_EQ(k.out.bytes(0),
              jt::npuOutput(0, 0, {k.cur.bytes(0), k.prev.bytes(0), jt::pattern(16, 62), jt::pattern(16, 91)}, 8));
    EXPECT_NE(log.find("skipped dump joint input[4] buffer haarmode0.rtv_haar_offset skipped\n"), std::string::npos)
        << log;
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
}

// The fixture's raw noise-reduction package: every tensor takes the size of
// the ISP's packed frame of its bits (H rows of ceil(W / p) 16-byte units),
// so that frames of that layout bind; a width the driver sizes otherwise at
// 16 bits gives no package.
TEST_F(Nr, RawNrPackageTakesTheIspFrameSizes) {
    // The last field is the number of pixels that fit in 16 bytes, 128 / bits rounded down: 10 at
    // 12 bits and 9 at 14 bits.
    struct Row {
        int32_t w, h;
        uint8_t bits;
        uint32_t perUnit;
    } rows[] = {{40, 4, 12, 10}, {48, 2, 12, 10}, {24, 3, 10, 12}, {32, 1, 8, 16}, {16, 2, 14, 9}, {8, 2, 16, 8}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " at " + std::to_string(r.bits));
        KZ_AI_KIT_SemanticHandle h = semantic(akfix::rawNrPackage("nr", r.w, r.h, r.bits));
        ASSERT_NE(h, nullptr);
        const KZ_AI_KIT_IO_Info *io = KZ_AI_KIT_GetIOInfo(h);
        ASSERT_NE(io, nullptr);
        ASSERT_EQ(io->nInputSize, 2u);
        ASSERT_EQ(io->nOutputSize, 1u);
        // At 16 bits 8 pixels fill a unit, and the previous frame and the output have that layout
        // whatever the input's bits. For 40x4 this is 4 * 5 * 16 = 320 bytes.
        const uint32_t w = static_cast<uint32_t>(r.w), rows16 = static_cast<uint32_t>(r.h) * ((w + 7) / 8) * 16;
        EXPECT_STREQ(io->pInputs[0].pName, "img");
        // The packed input rounds each row up to whole units: 40 pixels at 12 bits take 4 units,
        // so 4 rows need 256 bytes, and 48 pixels take 5 units.
        EXPECT_EQ(io->pInputs[0].nSize, static_cast<uint32_t>(r.h) * ((w + r.perUnit - 1) / r.perUnit) * 16);
        EXPECT_STREQ(io->pInputs[1].pName, "previous_output");
        EXPECT_EQ(io->pInputs[1].nSize, rows16);
        EXPECT_STREQ(io->pOutputs[0].pName, "out");
        EXPECT_EQ(io->pOutputs[0].nSize, rows16);
        // Fatal because the shape is indexed next; height is dimension 1 and width dimension 2.
        ASSERT_EQ(io->pInputs[0].nShapeSize, 4u);
        EXPECT_EQ(io->pInputs[0].pShape[1], r.h);
        EXPECT_EQ(io->pInputs[0].pShape[2], r.w);
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    }
    // A width of 44 is not a multiple of 8, so the helper must report a failure and return an
    // empty package. The macro accepts exactly one failure, so the inner check that the package is
    // empty has to hold.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(akfix::rawNrPackage("nr", 44, 2, 12).empty()), "multiple of 8");
}

} // namespace
