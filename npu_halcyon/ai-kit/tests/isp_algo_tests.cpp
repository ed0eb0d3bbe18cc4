// HAAR, RGB-IR and EIS: the model-type rules and lines, the frames bound
// by name (EIS by size), the HAAR parameter tensors of each HAAR mode from
// the register block, the warp matrix, the output rules (the bound frame's
// size compared), the black-level tensors, each family's result mapping,
// and end-to-end runs on the runtime and the NPU stand-in.
#include <cstring>
#include <functional>
#include <mutex>

#include "algo_test_util.h"
#include "haar_ref.h"
#include "kz_test.h"
#include "kz_test_validators.h"
#include "rtv_decode.h"
#include "rtv_inner.h"

namespace {

using at::Bytes;
using at::Frames;
using at::Model;
using at::T;

// Fixture for the three families. The spy's record of runs is shared by the whole process, so it
// is emptied before each test; a test that makes several calls must also reset it between them, or
// onlyRun() counts the earlier runs and a check for no run fails.
class IspAlgo : public kt::KitTest {
protected:
    void SetUp() override {
        kt::KitTest::SetUp();
        spy::reset();
    }
    // Fetches the record of a test's single run. A wrong count is a non-fatal failure and the test
    // goes on: with several records the first is returned, with none an empty one, so r[0] is not
    // read from an empty vector.
    spy::Run onlyRun() {
        std::vector<spy::Run> r = spy::runs();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? spy::Run() : r[0];
    }
};

// Runs f with stdout captured. The log is replaced on each call, so it holds the lines of the last
// call alone and must be checked before the next one. f's result comes back through rc because
// stdoutOf itself returns the captured text.
template <typename F> KZ_S32 quiet(std::string *log, F &&f) {
    KZ_S32 rc = 0;
    *log = jt::stdoutOf([&] { rc = f(); });
    return rc;
}

// ---- HAAR ------------------------------------------------------------------

const char *const kHaar = "KZ_AI_KIT_HAAR_Async_Inference";

// Walks the type table on fake handles, then checks how names choose frames. Types 3 and 13 pass
// with one frame and one output, type 15 with two of each. Type 5 is refused on the type itself,
// with one frame and one output as the accepted types 3 and 13 have.
TEST_F(IspAlgo, HaarModelTypesAndFrames) {
    Frames in({16, 16}, 4), out({8, 8});
    struct Case {
        uint32_t type;
        std::vector<T> outputs;
        uint32_t frames;
        std::string line; // "" accepted
    } cases[] = {
        {15, {{"out_ref", 8}, {"out", 8}}, 2, ""},
        {15,
         {{"out_ref", 8}, {"out", 8}},
         1,
         "Invalid HAAR task for HAAR_BLEND_SHRINKAGE, input\\[0x[0-9a-f]+\\] size 1, output\\[0x[0-9a-f]+\\] size 2"},
        {15,
         {{"out", 8}},
         2,
         "Invalid HAAR task for HAAR_BLEND_SHRINKAGE, input\\[0x[0-9a-f]+\\] size 2, output\\[0x[0-9a-f]+\\] size 1"},
        {3, {{"out", 8}}, 1, ""},
        {4,
         {{"out", 8}},
         0,
         "Invalid HAAR task for HAAR_SHRINKAGE, input\\[0x[0-9a-f]+\\] size 0, output\\[0x[0-9a-f]+\\] size 1"},
        {13, {{"out", 8}}, 1, ""},
        {14, {{"out", 8}}, 0, "Invalid HAAR task for HAAR_SHRINKAGE, input\\[0x[0-9a-f]+\\] size 0"},
        {5, {{"out", 8}}, 1, "Unsupported HAAR task for mode type 5, input\\[0x[0-9a-f]+\\] size 1"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.frames));
        // Emptied per row, so that the check for no run at the end of a refused row isn't upset by
        // an accepted row before it.
        spy::reset();
        at::FakeHandle h(Model{c.type, {{"data", 16}}, c.outputs});
        // The frame count comes from the row while the pointer leads to the same two frames
        // throughout. A count of 0 or 1 is therefore refused as a count, not because of a null
        // pointer.
        KZ_AI_KIT_HAAR_Task t{h.handle(), nullptr, c.frames, in.data(), static_cast<uint32_t>(c.outputs.size()),
                              out.data()};
        std::string log;
        KZ_S32 rc = quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t); });
        if (c.line.empty()) {
            EXPECT_EQ(rc, 0) << log;
            continue;
        }
        EXPECT_EQ(rc, KZ_AI_KIT_ERR_INVALID_PARAM);
        // The suffix takes the rest of the message up to an escape character, so a row may give
        // just its beginning: the type 14 row stops after the input size and leaves the output
        // part out.
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern("_check_haar_model", c.line + "[^\033]*"))) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
    // Two frames: "ref" and "data" take the reference (frame 0), "input"
    // the frame to denoise; "input" with one frame fails on its count.
    at::FakeHandle two(Model{15, {{"ref", 16}, {"input", 16}, {"data", 16}}, {{"out_ref", 8}, {"out", 8}}});
    KZ_AI_KIT_HAAR_Task t{two.handle(), nullptr, 2, in.data(), 2, out.data()};
    std::string log;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t); }), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[0], in.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[1], in.buffer(1)));
    EXPECT_TRUE(at::sameBuffer(r.ins[2], in.buffer(0)));
    // Tensor order and frame order agree here, which alone doesn't show that outputs are bound by
    // name. HaarOutputsAndEndToEnd lists "out" first for that.
    EXPECT_TRUE(at::sameBuffer(r.outs[0], out.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.outs[1], out.buffer(1)));
    EXPECT_EQ(r.option, 0u);
    // One frame is a legal count for type 13, so the model check passes and the refusal comes
    // later, while "input" is being bound to a frame that isn't there. That is why the line
    // carries kHaar, the asynchronous function's name even for this synchronous call, and not
    // _check_haar_model.
    at::FakeHandle one(Model{13, {{"data", 16}, {"input", 16}}, {{"out", 8}}});
    KZ_AI_KIT_HAAR_Task t1{one.handle(), nullptr, 1, in.data(), 1, out.data()};
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t1); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(
        kt::matches(log, kt::errorLinePattern(kHaar, "Invalid HAAR params: the number of input frames is 1, the "
                                                     "pointer to input frame is 0x[0-9a-f]+")))
        << log;
    // The same handle now fails earlier: "data" is input 0, and its frame has 12 bytes against the
    // tensor's 16, so this error is reported before the missing frame for "input" is reached.
    Frames small({12});
    KZ_AI_KIT_HAAR_Task t2{one.handle(), nullptr, 1, small.data(), 1, out.data()};
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t2); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(
        at::hasError(log, kHaar, "Size mismatch error for data, current input size 12, expected io meta size 16"))
        << log;
}

// Every accepted HAAR parameter name of each mode prefix, filled from the one
// register block (the reference's pieces), disabled pieces as null buffers;
// names HAAR does not take refused.
TEST_F(IspAlgo, HaarParameterTensors) {
    // A parameter name and the tensor type it must have. Several prefixes lead to the same piece,
    // for example five names for type 14. The blend weight has no haarmode0 name in this table;
    // that name is among the refused ones below.
    struct N {
        const char *name;
        int32_t rtv;
    } names[] = {
        {"haarmode10.rtv_haar_shrinkage_coeff", 14},
        {"haarmode1.rtv_haar_shrinkage_coeff", 14},
        {"haarmode0.rtv_haar_shrinkage_coeff", 14},
        {"haar.rtv2", 14},
        {"user_1:haar.rtv2", 14},
        {"haarmode10.rtv_haar_blend_coeff", 15},
        {"haarmode1.rtv_haar_blend_coeff", 15},
        {"haarmode0.rtv_haar_blend_coeff", 15},
        {"haar.rtv3", 15},
        {"user_1:haar.rtv3", 15},
        {"haarmode10.rtv_haar_strength_lut", 16},
        {"haarmode1.rtv_haar_strength_lut", 16},
        {"haarmode0.rtv_haar_strength_lut", 16},
        {"haar.rtv4", 16},
        {"user_1:haar.rtv4", 16},
        {"haarmode10.rtv_haar_blend_weight", 17},
        {"haarmode1.rtv_haar_blend_weight", 17},
        {"haarmode10.rtv_haar_shrinkage_weight", 18},
        {"haarmode1.rtv_haar_shrinkage_weight", 18},
        {"haarmode0.rtv_haar_shrinkage_weight", 18},
        {"haar.rtv6", 18},
        {"user_1:haar.rtv6", 18},
        {"haarmode10.rtv_haar_offset", 19},
        {"haarmode1.rtv_haar_offset", 19},
        {"haarmode0.rtv_haar_offset", 19},
        {"haar.rtv7", 19},
        {"user_1:haar.rtv7", 19},
    };
    // The parameter inputs are added with a size of 0, which leaves the size to their type: the
    // last refused row below also passes 0 with type 14, and its message reports 16 bytes. "data"
    // stays input 0, so names[i] becomes input 1 + i, and the checks in the loop depend on that
    // offset.
    Model m{13, {{"data", 16}}, {{"out", 8}}};
    for (const N &n : names)
        m.inputs.push_back({n.name, 0, n.rtv});
    at::FakeHandle h(m);
    Frames in({16}), out({8});
    // Each mode runs on the same model with a new register block; what changes is which pieces are
    // on. The reset keeps one run per mode for onlyRun().
    for (int32_t mode : {3, 2, 1, 0}) {
        SCOPED_TRACE(mode);
        spy::reset();
        auto haar = href::params(mode, 11);
        // The expected block, worked out by the test's reference from the same parameters.
        // haar_piece() below hands out addresses to read from, so ref has to live until the last
        // comparison of this mode.
        kz_ai_kit::rtv_haar_register_t ref = href::plainRef(*haar, haar->gain);
        KZ_AI_KIT_HAAR_Task t{h.handle(), haar.get(), 1, in.data(), 1, out.data()};
        std::string log;
        ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t); }), 0) << log;
        spy::Run r = onlyRun();
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            SCOPED_TRACE(names[i].name);
            const void *data = nullptr;
            uint32_t size = 0;
            bool on = false;
            // Gives address, size and on/off state of the piece for this tensor type. The size is
            // also used when the piece is off: the input must then be a null buffer that still has
            // the piece's full size.
            kz_ai_kit::haar_piece(ref, static_cast<uint32_t>(names[i].rtv), &data, &size, &on);
            if (!on) {
                EXPECT_TRUE(at::sameBuffer(r.ins[1 + i], at::nullBuffer(size))) << at::describe(r.ins[1 + i]);
                continue;
            }
            // Compared by content, since ref is the test's own block and its address says nothing
            // about the buffer the run received.
            EXPECT_EQ(r.bytes[1 + i],
                      Bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size));
        }
    }
    // Three different reasons for a refusal: a piece that haarmode0 doesn't offer, a user prefix
    // with 7 where 1 is accepted, and a known name whose type belongs to another piece. The last
    // is caught by type, 14 against 19, and the message also gives the sizes, 16 against 4.
    struct Bad {
        N input;
        std::string line;
    } bad[] = {
        {{"haarmode0.rtv_haar_blend_weight", 17},
         "Unsupported input tensor name haarmode0.rtv_haar_blend_weight, rtv type 17"},
        {{"user_7:haar.rtv2", 14}, "Unsupported input tensor name user_7:haar.rtv2, rtv type 14"},
        {{"haarmode1.rtv_haar_offset", 14},
         "RTV mismatch error for haarmode1.rtv_haar_offset, rtv type 14 (expected 19), io meta size 16 (expected 4)"},
    };
    for (Bad &b : bad) {
        SCOPED_TRACE(b.input.name);
        at::FakeHandle fh(Model{13, {{"data", 16}, {b.input.name, 0, b.input.rtv}}, {{"out", 8}}});
        // No HAAR parameters are passed, so the names and types are checked even when there is
        // nothing to fill in.
        KZ_AI_KIT_HAAR_Task t{fh.handle(), nullptr, 1, in.data(), 1, out.data()};
        std::string log;
        EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t); }), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(at::hasError(log, kHaar, b.line)) << log;
    }
}

// Two outputs by name, the bound frame's size compared ("out" first takes
// frame 1, which is smaller than its tensor: refused before the run); on
// the runtime, the output bytes and the dump's skip line.
TEST_F(IspAlgo, HaarOutputsAndEndToEnd) {
    Frames in({16, 16}, 8), small({8, 4});
    at::FakeHandle h(Model{15, {{"ref", 16}, {"input", 16}}, {{"out", 8}, {"out_ref", 8}}});
    KZ_AI_KIT_HAAR_Task t{h.handle(), nullptr, 2, in.data(), 2, small.data()};
    std::string log;
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(at::hasError(log, kHaar, "Size mismatch error for out, output size 4, expected io meta size 8")) << log;
    at::FakeHandle other(Model{15, {{"ref", 16}, {"input", 16}}, {{"out_ref", 8}, {"result", 8}}});
    // Only the handle changes. "out_ref" takes frame 0, whose 8 bytes fit, and then "result" is
    // refused for its name although frame 1 is also too small, so the name is checked before the
    // size.
    t.handle = other.handle();
    EXPECT_EQ(quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&t); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(at::hasError(log, kHaar, "Unsupported output tensor name result, io meta size 8")) << log;
    EXPECT_TRUE(spy::runs().empty());

    Model m{15,
            {{"ref", 16},
             {"input", 16},
             {"haarmode1.rtv_haar_shrinkage_coeff", 0, KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF},
             {"haarmode1.rtv_haar_blend_weight", 0, KZ_JOINT_RTV_HAAR_BLEND_WEIGHT}},
            {{"out", 8}, {"out_ref", 8}}};
    // A handle on the model runtime instead of the spy: the output bytes and the dump lines below
    // come from a real pass through it.
    KZ_AI_KIT_SemanticHandle real = semantic(at::package(m));
    ASSERT_NE(real, nullptr);
    Frames out({8, 8});
    auto haar = href::params(1, 2); // no blend pieces
    KZ_AI_KIT_HAAR_Task r{real, haar.get(), 2, in.data(), 2, out.data()};
    kztest::ScratchDir dir;
    setenv("AI_KIT_DUMP_JOINT_IO_DIR", dir.dir().c_str(), 1);
    KZ_S32 rc = quiet(&log, [&] { return KZ_AI_KIT_HAAR_Inference(&r); });
    // Unset before the first assertion that can leave the test. Otherwise the variable would stay
    // set and later tests in this process would dump their inputs too.
    unsetenv("AI_KIT_DUMP_JOINT_IO_DIR");
    ASSERT_EQ(rc, 0) << log;
    std::vector<Bytes> bound = {in.bytes(0), in.bytes(1)};
    EXPECT_EQ(out.bytes(1), jt::npuOutput(0, 0, bound, 8)) << "\"out\" is the model's output 0 and takes frame 1";
    EXPECT_EQ(out.bytes(0), jt::npuOutput(1, 0, bound, 8));
    EXPECT_NE(log.find("skipped dump joint input[3] buffer haarmode1.rtv_haar_blend_weight\n"), std::string::npos)
        << log;
    EXPECT_EQ(kztest::readFile(dir.dir() + "/ref.bin").size(), 16u);
    KZ_AI_KIT_Destroy_Semantic_Handle(real);
}

// ---- RGB-IR ----------------------------------------------------------------

const char *const kRgbIr = "KZ_AI_KIT_RGB_IR_Inference";

// A complete task together with the buffers it points to. Since t holds the addresses of members
// such as warp, the object has to stay where it was built; a copy's task would still point into
// the first object. Tests start from this good task and change single fields.
struct RgbIr {
    Frames rgb{{16, 16}, 1}, ir{{16}, 30}, prev{{16}, 60}, out{{8, 8}};
    float warp[9] = {1, 0, 2, 0, 1, 3, 0, 0, 1};
    KZ_AI_KIT_RGB_IR_Task t;
    RgbIr(void *h, uint32_t outputs) {
        // The second field gets a non-null address with nothing behind it, so code that followed
        // the pointer would crash instead of passing unnoticed. rgb and out hold two frames each;
        // just one RGB frame is announced, and the caller chooses how many outputs are.
        t = {h,       reinterpret_cast<void *>(static_cast<uintptr_t>(0xDEAD)),
             nullptr, warp,
             1,       rgb.data(),
             1,       ir.data(),
             1,       prev.data(),
             outputs, out.data()};
    }
    KZ_S32 run(std::string *log) {
        return quiet(log, [&] { return KZ_AI_KIT_RGB_IR_Inference(&t); });
    }
};

TEST_F(IspAlgo, RgbIrInputsAndWarpMatrix) {
    Model m{19,
            {{"rgb", 16},
             {"rename_ir", 16},
             {"previous_output", 16},
             {"warp_matrix", 0, KZ_JOINT_RTV_WARP},
             {"haarmode0.rtv_haar_shrinkage_coeff", 0, KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF},
             {"haarmode0.rtv_haar_offset", 0, KZ_JOINT_RTV_HAAR_OFFSET}},
            {{"out", 8}}};
    at::FakeHandle h(m);
    RgbIr k(h.handle(), 1);
    auto haar = href::params(3, 6);
    k.t.pHaarParams = haar.get();
    std::string log;
    ASSERT_EQ(k.run(&log), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[0], k.rgb.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[1], k.ir.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[2], k.prev.buffer(0)));
    // The caller's own array is bound, without a copy, so it must stay valid and unchanged until
    // the run has finished. The size is nine floats of 4 bytes, 36 in all.
    EXPECT_EQ(r.ins[3].pVirAddr, static_cast<void *>(k.warp)) << "the matrix by pointer";
    EXPECT_EQ(r.ins[3].nSize, 36u);
    kz_ai_kit::rtv_haar_register_t ref = href::plainRef(*haar, haar->gain);
    EXPECT_EQ(r.bytes[4], Bytes(reinterpret_cast<uint8_t *>(ref.shrinkage_coeff),
                                reinterpret_cast<uint8_t *>(ref.shrinkage_coeff) + 16));
    // Without HAAR parameters the offset piece is off.
    spy::reset();
    k.t.pHaarParams = nullptr;
    ASSERT_EQ(k.run(&log), 0) << log;
    EXPECT_TRUE(at::sameBuffer(onlyRun().ins[5], at::nullBuffer(4)));
    // A model without a warp input runs with a null warp pointer.
    at::FakeHandle plain(Model{19, {{"rgb", 16}, {"rename_ir", 16}}, {{"out", 8}}});
    RgbIr p(plain.handle(), 1);
    p.t.pWarpMatrix = nullptr;
    spy::reset();
    EXPECT_EQ(p.run(&log), 0) << log;

    // Each row spoils one thing, either in the model or in the task, and gives the start of the
    // expected message. The size rows reuse the output frames as inputs: their 8 bytes are too few
    // for tensors of 16.
    struct Case {
        const char *what;
        Model model;
        // Left empty when the model alone causes the refusal. Otherwise it is applied after the
        // task is built, so the remaining fields keep their good values and can't be what was
        // refused.
        std::function<void(RgbIr &)> tweak;
        std::string line;
    } cases[] = {
        {"a null warp pointer", m, [](RgbIr &k) { k.t.pWarpMatrix = nullptr; },
         "Invalid rgb-ir params: the pointer to warp mat33 is (nil)"},
        {"a warp tensor of 32 bytes",
         Model{19, {{"rgb", 16}, {"warp_matrix", 32, KZ_JOINT_RTV_WARP, {}, true}}, {{"out", 8}}}, nullptr,
         "Invalid model: size mismatch error for warp_matrix, io meta size 32, expected warp mat33 size 36"},
        {"no IR frame", m, [](RgbIr &k) { k.t.nIrNum = 0; },
         "Invalid IR_IR params: the number of input ir frames is 0, the pointer to input ir frame is 0x"},
        {"no RGB pointer", m, [](RgbIr &k) { k.t.pRgb = nullptr; },
         "Invalid RGB_IR params: the number of input rgb frames is 1, the pointer to input rgb frame is (nil)"},
        {"a previous frame of 8 bytes", m, [](RgbIr &k) { k.t.pPrevious = k.out.data(); },
         "Size mismatch error for previous_output, previous input size 8, expected io meta size 16"},
        {"an IR frame of 8 bytes", m, [](RgbIr &k) { k.t.pIr = k.out.data(); },
         "Size mismatch error for rename_ir, input ir size 8, expected io meta size 16"},
        {"a blend weight",
         Model{19, {{"rgb", 16}, {"haarmode0.rtv_haar_blend_weight", 0, KZ_JOINT_RTV_HAAR_BLEND_WEIGHT}}, {{"out", 8}}},
         nullptr, "Unsupported input tensor name haarmode0.rtv_haar_blend_weight, rtv type 17"},
        {"no output pointer", m, [](RgbIr &k) { k.t.pOutput = nullptr; }, "RGB_IR Task: pOutput is NULL"},
        {"two output frames for one", m, [](RgbIr &k) { k.t.nOutputNum = 2; },
         "Output number mismatch, provided 2, expected 1"},
        {"no handle", m, [](RgbIr &k) { k.t.handle = nullptr; }, "Invalid semantic handle of RGB_IR task"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle fh(c.model);
        RgbIr x(fh.handle(), 1);
        if (c.tweak)
            c.tweak(x);
        EXPECT_EQ(x.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        // The line must be quoted because text such as "(nil)" would otherwise be read as a regex
        // group and match without its parentheses. The open end lets a row stop at "0x", before an
        // address that differs from run to run.
        EXPECT_TRUE(kt::matches(log, kt::errorLinePattern(kRgbIr, at::quote(c.line) + "[^\033]*"))) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
    EXPECT_EQ(quiet(&log, [] { return KZ_AI_KIT_RGB_IR_Inference(nullptr); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_TRUE(at::hasError(log, kRgbIr, "RGB_IR task is NULL")) << log;
}

// The one- and several-output rules, the bound frame's size, and every
// failed run mapped to 0x80061185.
TEST_F(IspAlgo, RgbIrOutputsAndFailures) {
    // The tensors are listed in the opposite order to the frames: "blend_haar" is output 0 but
    // takes frame 1, and "blend" takes frame 0. Binding by position would swap the two images
    // without any error.
    at::FakeHandle h(Model{19, {{"rgb", 16}}, {{"blend_haar", 8}, {"blend", 8}}});
    RgbIr k(h.handle(), 2);
    std::string log;
    ASSERT_EQ(k.run(&log), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.outs[0], k.out.buffer(1)));
    EXPECT_TRUE(at::sameBuffer(r.outs[1], k.out.buffer(0)));
    // Used in two ways. From data(), frame 1 is the short one, which "rgbir_blend_haar" takes.
    // From data() + 1, the short frame is the first and only one of a single-output model.
    // Declared before the table because the rows' functions refer to it.
    Frames mixed({8, 4});
    struct Case {
        const char *what;
        // With two outputs an unknown name is refused. With one output the name isn't restricted:
        // "anything" gets as far as the size check, which reports 4 bytes against 8.
        std::vector<T> outputs;
        std::function<void(RgbIr &)> tweak;
        std::string line;
    } cases[] = {
        {"one frame for two",
         {{"blend", 8}, {"blend_haar", 8}},
         [](RgbIr &k) { k.t.nOutputNum = 1; },
         "Output number mismatch, provided 1, expected 2"},
        {"an unknown name", {{"blend", 8}, {"out", 8}}, nullptr, "Unsupported output tensor name out"},
        {"frame 1 smaller than its tensor",
         {{"rgbir_blend_haar", 8}, {"user_8", 8}},
         [&mixed](RgbIr &k) { k.t.pOutput = mixed.data(); },
         "Size mismatch error for output rgbir_blend_haar, output size 4, expected size 8"},
        {"a single output of 4 bytes",
         {{"anything", 8}},
         [&mixed](RgbIr &k) { k.t.pOutput = mixed.data() + 1; },
         "Size mismatch error for anything, output size 4, expected io meta size 8"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        at::FakeHandle fh(Model{19, {{"rgb", 16}}, c.outputs});
        // The task announces as many frames as the model has outputs, so just the row that lowers
        // nOutputNum meets the count check.
        RgbIr x(fh.handle(), static_cast<uint32_t>(c.outputs.size()));
        if (c.tweak)
            c.tweak(x);
        EXPECT_EQ(x.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(at::hasError(log, kRgbIr, c.line)) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
    // The runtime's own invalid-parameter code also becomes a failed run here, unlike in the
    // generic inference, where map_run_result keeps it as an invalid parameter. The result is
    // scripted again before each run.
    for (KZ_S32 code : {KZ_ERR_NPU_JOINT_INVALID_PARAM, KZ_ERR_NPU_JOINT_RUN_FAILED, -1}) {
        spy::script(code);
        EXPECT_EQ(k.run(&log), KZ_AI_KIT_ERR_RUN_FAILED) << code;
    }
}

// On the runtime: the frames and the warp matrix reach the model (the
// matrix as the driver received it, decoded by flatc).
TEST_F(IspAlgo, RgbIrEndToEnd) {
    Model m{26,
            {{"rgb", 16}, {"rename_ir", 16}, {"warp_matrix", 0, KZ_JOINT_RTV_WARP}},
            {{"blend", 8}, {"user_8:haar", 8}}};
    KZ_AI_KIT_SemanticHandle h = semantic(at::package(m));
    ASSERT_NE(h, nullptr);
    RgbIr k(h, 2);
    // Emptied so that the run below is task 0, the index taskRtv() reads.
    KZ_NPU_HOST_ClearTasks();
    std::string log;
    ASSERT_EQ(k.run(&log), 0) << log;
    // The expected output is computed from the RGB and IR images in input order. The matrix
    // doesn't affect those bytes, so it is checked separately through what the driver received.
    std::vector<Bytes> bound = {k.rgb.bytes(0), k.ir.bytes(0)};
    EXPECT_EQ(k.out.bytes(0), jt::npuOutput(0, 0, bound, 8));
    EXPECT_EQ(k.out.bytes(1), jt::npuOutput(1, 0, bound, 8));
    rd::Json j = rd::taskRtv(0);
    rd::Json w = rd::entry(j, "warp_mat33", "warp_matrix");
    EXPECT_EQ(w["values"], rd::Json::parse("[1, 0, 2, 0, 1, 3, 0, 0, 1]")) << j.dump();
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060090u));
    EXPECT_EQ(k.run(&log), KZ_AI_KIT_ERR_RUN_FAILED);
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
}

// ---- EIS -------------------------------------------------------------------

struct Eis {
    Frames cur, prev, out{{8}};
    KZ_AI_KIT_EIS_Task t;
    // The sizes of the current and previous frames are free because they decide the binding; the
    // output frame stays at 8 bytes. As in RgbIr, t points into buffers this object owns. The four
    // black levels include 0, and EisBlackLevelsEndToEnd derives its expected offsets from them.
    Eis(void *h, uint32_t curSize, uint32_t prevSize) : cur({curSize}, 5), prev({prevSize}, 70) {
        t = {h, 1, cur.data(), 1, prev.data(), {64, 100, 0, 4095}, 1, out.data()};
    }
    KZ_S32 run(std::string *log) {
        return quiet(log, [&] { return KZ_AI_KIT_EIS_Inference(&t); });
    }
};

// The frames bound to inputs 0 and 1 by their sizes, in both orders; a
// third input of a type-10 model left cleared; no run setting.
TEST_F(IspAlgo, EisBindingBySize) {
    // Both orders fit when the two frames are 16 bytes each; the previous frame then goes to input
    // 0 and the current one to input 1.
    at::FakeHandle same(Model{10, {{"a", 16}, {"b", 16}, {"c", 16}}, {{"out", 8}}});
    Eis e(same.handle(), 16, 16);
    std::string log;
    ASSERT_EQ(e.run(&log), 0) << log;
    spy::Run r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[0], e.prev.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[1], e.cur.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[2], at::nullBuffer(0))) << "left cleared";
    EXPECT_TRUE(at::sameBuffer(r.outs[0], e.out.buffer(0)));
    EXPECT_FALSE(r.setting);
    EXPECT_EQ(r.batch, 1u);
    // Input 0 wants 20 bytes, which the previous frame's 16 don't fill, so the order turns round:
    // the current frame of 20 goes to input 0 and the previous one to input 1.
    at::FakeHandle wide(Model{10, {{"a", 20}, {"b", 16}}, {{"out", 8}}});
    Eis w(wide.handle(), 20, 16);
    spy::reset();
    ASSERT_EQ(w.run(&log), 0) << log;
    r = onlyRun();
    EXPECT_TRUE(at::sameBuffer(r.ins[0], w.cur.buffer(0)));
    EXPECT_TRUE(at::sameBuffer(r.ins[1], w.prev.buffer(0)));
}

// Every refusal is a parameter-error report (the null task alone is
// silent), and nothing runs.
TEST_F(IspAlgo, EisRefusals) {
    // Anchored at both ends, so the captured output must be one report and nothing more. The
    // second pattern is for refusals that come from filling a black-level tensor. The rows keep
    // pointers to these strings, so both must outlive the table.
    const std::string report = "^" + kt::reportPattern("eis", "eis") + "$";
    const std::string blackReport = "^" + kt::reportPattern("eis", "fill_black_level") + "$";
    struct Case {
        const char *what;
        Model model;
        // Frame sizes in bytes. Sizes of 12 and 16 against two inputs of 16 leave the current
        // frame without a place, and 12 and 12 against 16 and 20 fit neither. The black-level row
        // of 95 bytes is one short of the twelve 8-byte values, 96 bytes, that an affine tensor
        // holds.
        uint32_t cur, prev;
        std::function<void(Eis &)> tweak;
        const std::string *pattern;
    } cases[] = {
        {"model type 5", Model{5, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16, nullptr, &report},
        {"two current frames", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16,
         [](Eis &e) { e.t.nCurrentNum = 2; }, &report},
        {"no previous frame", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16,
         [](Eis &e) { e.t.nPreviousNum = 0; }, &report},
        {"two output frames", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16,
         [](Eis &e) { e.t.nOutputNum = 2; }, &report},
        {"a null current pointer", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16,
         [](Eis &e) { e.t.pCurrent = nullptr; }, &report},
        {"a null output pointer", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16,
         [](Eis &e) { e.t.pOutput = nullptr; }, &report},
        {"no handle", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 16, 16, [](Eis &e) { e.t.handle = nullptr; },
         &report},
        {"one input", Model{10, {{"a", 16}}, {{"out", 8}}}, 16, 16, nullptr, &report},
        {"type 27 with three inputs", Model{27, {{"a", 16}, {"b", 16}, {"c", 0, KZ_JOINT_RTV_AFFINE}}, {{"out", 8}}},
         16, 16, nullptr, &report},
        {"the current frame of another size", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 8}}}, 12, 16, nullptr,
         &report},
        {"neither frame fitting", Model{10, {{"a", 16}, {"b", 20}}, {{"out", 8}}}, 12, 12, nullptr, &report},
        {"a black level of 95 bytes",
         Model{27,
               {{"a", 16}, {"b", 16}, {"c", 0, KZ_JOINT_RTV_AFFINE}, {"d", 95, KZ_JOINT_RTV_AFFINE, {}, true}},
               {{"out", 8}}},
         16, 16, nullptr, &blackReport},
        {"a black level of another kind",
         Model{27,
               {{"a", 16}, {"b", 16}, {"c", 80, KZ_JOINT_RTV_WB_SRC_RATIO}, {"d", 0, KZ_JOINT_RTV_AFFINE}},
               {{"out", 8}}},
         16, 16, nullptr, &blackReport},
        {"no outputs", Model{10, {{"a", 16}, {"b", 16}}, {}}, 16, 16, nullptr, &report},
        {"an output frame of another size", Model{10, {{"a", 16}, {"b", 16}}, {{"out", 12}}}, 16, 16, nullptr, &report},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        // The handle is built before the task that refers to it and lives to the end of the row.
        at::FakeHandle h(c.model);
        Eis e(h.handle(), c.cur, c.prev);
        if (c.tweak)
            c.tweak(e);
        std::string log;
        EXPECT_EQ(e.run(&log), KZ_AI_KIT_ERR_INVALID_PARAM);
        EXPECT_TRUE(kt::matches(log, *c.pattern)) << log;
        EXPECT_TRUE(spy::runs().empty());
    }
    std::string log;
    EXPECT_EQ(quiet(&log, [] { return KZ_AI_KIT_EIS_Inference(nullptr); }), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(log, "");
}

// Model type 27 on the runtime: the two black-level tensors as the driver
// received them (decoded by flatc) against the affine formula; the
// asynchronous form completes once.
TEST_F(IspAlgo, EisBlackLevelsEndToEnd) {
    // A type 27 model has two images followed by two affine tensors. The images are of equal size,
    // so the previous frame goes first, and the expected output below is computed in that order.
    // Both affine tensors must receive the same values.
    Model m{27,
            {{"prev", 16}, {"cur", 16}, {"bl0", 0, KZ_JOINT_RTV_AFFINE}, {"bl1", 0, KZ_JOINT_RTV_AFFINE}},
            {{"out", 8}}};
    KZ_AI_KIT_SemanticHandle h = semantic(at::package(m));
    ASSERT_NE(h, nullptr);
    Eis e(h, 16, 16);
    KZ_NPU_HOST_ClearTasks();
    std::string log;
    ASSERT_EQ(e.run(&log), 0) << log;
    EXPECT_EQ(e.out.bytes(0), jt::npuOutput(0, 0, {e.prev.bytes(0), e.cur.bytes(0)}, 8));
    rd::Json j = rd::taskRtv(0);
    // Twelve values in the order scales, offsets, clips: four times 1.0, then the negated black
    // levels, then four times 65535. Levels of 64, 100, 0 and 4095 give offsets of -64, -100, 0
    // and -4095.
    std::vector<double> want(4, 1.0);
    // Subtracting from 0.0 keeps a level of 0 at plain zero; a unary minus on the double would
    // give negative zero.
    for (uint32_t b : e.t.nBlackLevel)
        want.push_back(0.0 - static_cast<double>(b));
    want.insert(want.end(), 4, 65535.0);
    EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "bl0")), rd::affineJson(want));
    EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "bl1")), rd::affineJson(want));

    std::mutex mu;
    std::vector<KZ_S32> results;
    // The callback is a plain function pointer, so its lambda can't capture anything and reaches
    // the locals through the user pointer. The mutex is needed because the callback may come from
    // another thread than the test's.
    struct Ctx {
        std::mutex *mu;
        std::vector<KZ_S32> *results;
    } ctx{&mu, &results};
    KZ_AI_KIT_ASYNC_RESOURCE res{&ctx, [](KZ_S32 r, void *u) {
                                     auto *c = static_cast<Ctx *>(u);
                                     std::lock_guard<std::mutex> l(*c->mu);
                                     c->results->push_back(r);
                                 }};
    void *task = nullptr;
    ASSERT_EQ(quiet(&log, [&] { return KZ_AI_KIT_EIS_Async_Inference(&e.t, &res, &task); }), 0) << log;
    // Waits for the callback as well as for the driver's queue to empty, so the task handle is
    // destroyed after its run is over. The lock is held just while the predicate looks at the
    // results.
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> l(mu);
            return !results.empty() && KZ_NPU_HOST_PendingTasks() == 0;
        },
        60000));
    EXPECT_EQ(KZ_AIKIT_DestroyTaskHandle(h, task), 0);
    std::lock_guard<std::mutex> l(mu);
    // One comparison covers both rules: exactly one callback, and a result of 0.
    EXPECT_EQ(results, std::vector<KZ_S32>{0});
    KZ_AI_KIT_Destroy_Semantic_Handle(h);
}

} // namespace
