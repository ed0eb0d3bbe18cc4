// The dynamic range compression module: init for sensor bit widths 8 to 20
// (the ranges handed to both logics, the IDRC attributes stored and marked
// changed), each update's words against the logics' own answers, deinit
// without init, the refused inits, the updates on pipes without objects
// or beyond the tables, a second init, the IDRC handle functions' messages
// and the registrations of the modules.
#include <gtest/gtest.h>

#include "idrc/logic.h"
#include "ydrc/logic.h"
#include "yuv_fixture.h"

namespace yuvtest {
namespace {

// Equals 65536 - 1/64 and has an exact float form, so the init test can compare clip_in() with it
// without a tolerance.
constexpr float kClip = 65535.984375f;

// Full scale of a b-bit sample moved up to 16 bits, then divided by 256: for b = 10, 1023 x 64 /
// 256 = 255.75. Widths above 16 take the 16-bit result, 65535 / 256, because 16 - b would wrap
// around in unsigned arithmetic and give an invalid shift.
float preMax(uint32_t b) {
    return b <= 16 ? static_cast<float>(static_cast<double>((1u << b) - 1u) * (1u << (16 - b)) / 256.0)
                   : 255.99609375f;
}

// Gives the float's bit pattern, for comparison with record words that hold floats as uint32_t.
// The memcpy avoids reading a float through a pointer of another type.
uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// What the YDRC logic answers for the update's settings at `ratio`.
YdrcHwParam ydrcExpected(float pre, float ratio) {
    // A fresh object for each call, so nothing from an earlier ratio can slip into the expected
    // record.
    kzisp::YDRCLogic l(16.0f, 16.0f, 0.0f, pre);
    l.set_mode(0);
    l.set_dither_enable(0);
    l.set_dither_scale(1.0f);
    YdrcHwParam e;
    // The records are compared with memcmp, so bytes that no assignment below reaches need a fixed
    // value too.
    memset(&e, 0, sizeof e);
    // The ratio enters the object only through this call, and the float list read below supplies
    // e.ratio, so the curve has to be asked for first.
    const std::vector<uint32_t> c = l.get_curve(ratio);
    std::copy(c.begin(), c.end(), e.curve);
    // The parameter list holds four single words and then three groups of four, at 4, 8 and 12.
    // The float list holds the ratio, the dither scale and five luma weights.
    const std::vector<uint32_t> p = l.get_param_list(), f = l.get_float_list();
    e.ydrc_mode = p[0];
    e.input_offset = p[1];
    e.output_offset = p[2];
    e.dither_enable = p[3];
    e.ratio = f[0];
    e.dither_scale = f[1];
    for (int i = 0; i < 4; ++i) {
        e.clip_level[i] = p[4 + i];
        e.pmask_16bit[i] = p[8 + i];
        e.pmask_15bit[i] = p[12 + i];
    }
    for (int i = 0; i < 5; ++i)
        e.luma_weight[i] = f[2 + i];
    return e;
}

// The IDRC counterpart of ydrcExpected. Here the pre-maximum is the third constructor argument and
// kClip the fourth, while the YDRC logic takes 0 third and the pre-maximum fourth. Curve and
// parameters are copied whole, so the record's arrays must be at least as long as the returned
// vectors.
IdrcHwParam idrcExpected(float pre, float ratio) {
    kzisp::IDRCLogic l(16.0f, 16.0f, pre, kClip);
    l.set_mode(0);
    IdrcHwParam e;
    memset(&e, 0, sizeof e);
    const std::vector<uint32_t> c = l.calc_curve(ratio);
    std::copy(c.begin(), c.end(), e.curve);
    const std::vector<uint32_t> p = l.get_register_params();
    std::copy(p.begin(), p.end(), e.param);
    return e;
}

class Drc : public Yuv {
protected:
    void SetUp() override {
        Yuv::SetUp();
        // Has to follow Yuv::SetUp(), whose yspy::clear() puts the offsets back to their defaults.
        // The init test expects 1024 to arrive in the logics as 16.0, which is 1024 / 64.
        yspy::offsets() = {true, 1024, 1024};
    }
    // Both accessors ask the module anew at each call, because init and deinit change which object
    // a pipe has. They return null when it has none.
    kzisp::YDRCLogic *ydrc(uint32_t p = 0) { return static_cast<kzisp::YDRCLogic *>(isp_mod_drc_testing_ydrc(p)); }
    kzisp::IDRCLogic *idrc(uint32_t p = 0) { return static_cast<kzisp::IDRCLogic *>(isp_mod_drc_testing_idrc(p)); }
};

TEST_F(Drc, InitForEachBitWidth) {
    for (uint32_t b : {8u, 10u, 12u, 16u, 20u}) {
        SCOPED_TRACE(b);
        pipeRec->nPrivFmt = b;
        kz_cam_idrc_attr_t stale{};
        kz_cam_pdb_get_idrc_attr(0, &stale); // nothing pending from before
        ASSERT_EQ(isp_mod_ydrc_idrc_init(&arg), 0);
        const float pre = preMax(b);
        ASSERT_NE(ydrc(), nullptr);
        ASSERT_NE(idrc(), nullptr);
        // The lower input bound is compared with an object built from the same arguments. The
        // output bounds are plain arithmetic: for 12 bits the upper one is 255.9375 - 16 =
        // 239.9375.
        const kzisp::YDRCLogic ref(16.0f, 16.0f, 0.0f, pre);
        EXPECT_EQ(ydrc()->in_low(), ref.in_low());
        EXPECT_EQ(ydrc()->out_low(), 0.0f);
        EXPECT_EQ(ydrc()->out_high(), pre - 16.0f);
        EXPECT_EQ(idrc()->offset_in(), 16.0f);
        EXPECT_EQ(idrc()->offset_out(), 16.0f);
        EXPECT_EQ(idrc()->max_in(), pre);
        EXPECT_EQ(idrc()->clip_in(), kClip);
        // The IDRC attributes of ratio 1, marked changed.
        kz_cam_idrc_attr_t a{};
        ASSERT_EQ(kz_cam_pdb_get_idrc_attr(0, &a), 0u);
        const IdrcHwParam e = idrcExpected(pre, 1.0f);
        // The names cross over here: nWords holds the logic's parameters and nParams its curve.
        EXPECT_EQ(memcmp(a.nWords, e.param, sizeof a.nWords), 0);
        EXPECT_EQ(memcmp(a.nParams, e.curve, sizeof a.nParams), 0);
        EXPECT_EQ(a.nWords[0], 0u) << "mode";
        // Each width ends without objects, so the next init starts from an empty pipe.
        ASSERT_EQ(isp_mod_ydrc_idrc_deinit(&arg), 0);
        EXPECT_EQ(ydrc(), nullptr);
        EXPECT_EQ(idrc(), nullptr);
    }
    // The expectations in the loop come from preMax, so two of its results are held to worked
    // numbers: 1023 x 64 / 256 and 4095 x 16 / 256.
    EXPECT_EQ(preMax(10), 255.75f);
    EXPECT_EQ(preMax(12), 255.9375f);
}

TEST_F(Drc, UpdatesFillTheLogicsWords) {
    pipeRec->nPrivFmt = 12;
    ASSERT_EQ(isp_mod_ydrc_idrc_init(&arg), 0);
    // One init serves the three ratios. The expected records come from fresh objects, so state
    // carried over from an earlier update would show as a difference.
    for (float ratio : {1.0f, 4.5f, 32.0f}) {
        SCOPED_TRACE(ratio);
        YdrcHwParam y;
        // The expected record starts from zeros and this one from 0x5A, so a word that the update
        // leaves unwritten makes the comparison fail.
        memset(&y, 0x5A, sizeof y);
        ASSERT_EQ(isp_mod_ydrc_update(0, &y, ratio), 0);
        const YdrcHwParam ye = ydrcExpected(preMax(12), ratio);
        EXPECT_EQ(memcmp(&y, &ye, sizeof y), 0);
        // The comparison above has the logic class on both sides; these literals hold single words
        // to fixed values as well.
        EXPECT_EQ(y.ydrc_mode, 0u);
        EXPECT_EQ(y.dither_enable, 0u);
        EXPECT_EQ(y.dither_scale, bits(1.0f));
        EXPECT_EQ(y.input_offset, 262208u) << "round(4096.999 x 64)";
        // This is 239.9375 x 256, the upper output bound for 12 bits with 8 fraction bits.
        EXPECT_EQ(y.clip_level[0], 61424u);
        EXPECT_EQ(y.curve[0], y.curve[1]);
        IdrcHwParam i;
        memset(&i, 0x5A, sizeof i);
        ASSERT_EQ(isp_mod_idrc_update(0, &i, ratio), 0);
        const IdrcHwParam ie = idrcExpected(preMax(12), ratio);
        EXPECT_EQ(memcmp(&i, &ie, sizeof i), 0);
    }
}

// Pipes above the tables, pipes without objects: -1, the record as it was.
TEST_F(Drc, UpdatesWithoutObjectsFailAndLeaveTheRecord) {
    YdrcHwParam y;
    IdrcHwParam i;
    memset(&y, 0x5A, sizeof y);
    memset(&i, 0x5A, sizeof i);
    YdrcHwParam y0 = y;
    IdrcHwParam i0 = i;
    testing::internal::CaptureStdout();
    // Pipes 0 and 1 have table slots but no init has run for them; 8 and 200 lie above the tables.
    // The four must fail alike.
    for (uint32_t pipe : {0u, 1u, 8u, 200u}) {
        SCOPED_TRACE(pipe);
        EXPECT_EQ(isp_mod_ydrc_update(pipe, &y, 2.0f), -1);
        EXPECT_EQ(isp_mod_idrc_update(pipe, &i, 2.0f), -1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(memcmp(&y, &y0, sizeof y), 0);
    EXPECT_EQ(memcmp(&i, &i0, sizeof i), 0);
    // Deinit of a pipe whose init never ran frees nothing.
    EXPECT_EQ(isp_mod_ydrc_idrc_deinit(&arg), 0);
    // The destroy functions must not be called at all here, not even with a null handle.
    EXPECT_TRUE(yspy::of("ydrc_logic_destroy").empty());
    EXPECT_TRUE(yspy::of("idrc_logic_destroy").empty());
    EXPECT_EQ(isp_mod_ydrc_idrc_init(nullptr), 0xA005);
    EXPECT_EQ(isp_mod_ydrc_idrc_deinit(nullptr), 0xA005);
}

// A bit width of 0, a pipe without attributes, unequal black-level offsets:
// refused, no objects.
TEST_F(Drc, RefusedInits) {
    struct Case {
        const char *what;
        uint8_t pipe;
        uint32_t bits;
        uint16_t in, out;
        uint32_t code;
    } const cases[] = {{"bit width 0", 0, 0, 1024, 1024, ISP_ALG_ERR_RANGE},
                       {"no pipe attributes", 3, 12, 1024, 1024, ISP_ALG_ERR_NULL},
                       {"unequal offsets", 0, 12, 1024, 1088, ISP_ALG_ERR_RANGE},
                       {"pipe beyond the tables", 9, 12, 1024, 1024, ISP_ALG_ERR_RANGE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pipeRec->nPrivFmt = c.bits;
        yspy::offsets() = {true, c.in, c.out};
        // A copy with another pipe number leaves the fixture's own argument as it was for the
        // following cases.
        IspModArg a = arg;
        a.nPipe = c.pipe;
        // Emptied for each case, so the error line found below was written by this init.
        yspy::logText().clear();
        EXPECT_EQ(isp_mod_ydrc_idrc_init(&a), static_cast<int32_t>(c.code));
        EXPECT_NE(yspy::logText().find("[E]"), std::string::npos) << "a log line";
        EXPECT_EQ(isp_mod_drc_testing_ydrc(c.pipe), nullptr);
        EXPECT_EQ(isp_mod_drc_testing_idrc(c.pipe), nullptr);
    }
}

// A second init without deinit frees the objects of the first.
TEST_F(Drc, SecondInitReplacesTheObjects) {
    pipeRec->nPrivFmt = 10;
    ASSERT_EQ(isp_mod_ydrc_idrc_init(&arg), 0);
    // Kept as addresses to compare with the spy's entries. The second init frees the objects, so
    // these pointers must not be dereferenced after it.
    const void *y1 = ydrc(), *i1 = idrc();
    ASSERT_EQ(isp_mod_ydrc_idrc_init(&arg), 0);
    ASSERT_EQ(yspy::of("ydrc_logic_destroy").size(), 1u);
    ASSERT_EQ(yspy::of("idrc_logic_destroy").size(), 1u);
    EXPECT_EQ(yspy::of("ydrc_logic_destroy")[0].ptr, y1);
    EXPECT_EQ(yspy::of("idrc_logic_destroy")[0].ptr, i1);
    // Only checked for null: the allocator may hand out the same addresses again, so a comparison
    // with the first ones would prove nothing.
    EXPECT_NE(ydrc(), nullptr);
    EXPECT_NE(idrc(), nullptr);
}

TEST(DrcHandles, MissingHandleOrOutputPrintsAndLeavesTheOutput) {
    uint32_t words[513];
    memset(words, 0x77, sizeof words);
    struct Case {
        const char *text;
        // Lambdas without captures convert to plain function pointers, which lets one table hold
        // calls with different signatures.
        void (*call)(uint32_t *);
    } const cases[] = {
        {"yidrc handle is NULL\n", [](uint32_t *) { idrc_logic_set_mode(nullptr, 1); }},
        {"yidrc handle is NULL or curve_arr is NULL\n", [](uint32_t *w) { idrc_logic_get_curve(nullptr, w, 2.0f); }},
        {"yidrc handle is NULL or idrc_param is NULL\n", [](uint32_t *w) { idrc_logic_get_param(nullptr, w); }},
        {"ydrc handle is NULL or curve_arr is NULL\n", [](uint32_t *w) { ydrc_logic_get_curve(nullptr, w, 2.0f); }},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        c.call(words);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        EXPECT_EQ(words[0], 0x77777777u);
    }
    // With a valid handle and a null output, the messages must be the same as for a null handle.
    void *h = idrc_logic_create(16.0f, 16.0f, 255.75f, kClip);
    testing::internal::CaptureStdout();
    idrc_logic_get_curve(h, nullptr, 2.0f);
    idrc_logic_get_param(h, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "yidrc handle is NULL or curve_arr is NULL\nyidrc handle is NULL or idrc_param is NULL\n");
    idrc_logic_destroy(h);
    // Passes by returning: destroying a null handle has to be accepted.
    idrc_logic_destroy(nullptr);
}

// Each module's record: id and steps; a missing list and a missing inserter.
TEST_F(Drc, Registrations) {
    // noList is the code expected for a null list, and it differs between the modules. process is
    // false for the dynamic range module, which registers no process step.
    struct Case {
        IspAlgRegisterFn reg;
        uint32_t id;
        int32_t noList;
        bool process;
    } const cases[] = {{kz_isp_mod_register_csc0, 12, 24577, true},
                       {kz_isp_mod_register_csc1, 13, 28673, true},
                       {kz_isp_mod_register_gamma, 14, 49153, true},
                       {kz_isp_mod_register_yuv_scl, 16, 65025, true},
                       {kz_isp_mod_register_ydrc_idrc, 17, -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        yspy::logText().clear();
        EXPECT_EQ(c.reg(nullptr, __insert_alg_list_tail), c.noList);
        EXPECT_NE(yspy::logText().find("invalid params!"), std::string::npos);
        IspAlgList *list = isp_alg_create();
        ASSERT_NE(list, nullptr);
        // A null inserter is not an error: the call returns 0 and leaves the list empty, while a
        // null list is refused.
        EXPECT_EQ(c.reg(list, nullptr), 0);
        EXPECT_EQ(list->pHead, nullptr) << "no inserter, nothing registered";
        ASSERT_EQ(c.reg(list, __insert_alg_list_tail), 0);
        ASSERT_NE(list->pHead, nullptr);
        // The list is new for each case, so its head is the module just registered.
        const IspAlgModule *m = list->pHead->pModule;
        EXPECT_EQ(m->nId, c.id);
        EXPECT_NE(m->init, nullptr);
        EXPECT_NE(m->deinit, nullptr);
        EXPECT_EQ(m->process != nullptr, c.process);
        isp_alg_destroy(list);
    }
}

} // namespace
} // namespace yuvtest
