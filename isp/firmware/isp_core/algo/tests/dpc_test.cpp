// Defect pixel correction logic against the reference values.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dpc/logic.h"
#include "expected.h"
#include "kz_isp_logic.h"

using namespace kzisptest;
using kzisp::DPCLogic;

namespace {

// Unfolds the flat lists stored under one key into the rows of the C struct. Shot noise holds two
// values per row and read noise three, so row 2 takes shot[4], shot[5] and read[6] to read[8]. The
// gain comes back through the pointer because bpc_calc_noise_lut takes it as an argument of its
// own.
DpcNoiseInput noise_input(const std::string &key, float *gain)
{
    DpcNoiseInput in{};
    auto shot = exp().f(key + ".shot"), read = exp().f(key + ".read"), th = exp().f(key + ".th");
    for (int i = 0; i < 4; ++i) {
        in.shot_noise[i][0] = shot[size_t(i) * 2];
        in.shot_noise[i][1] = shot[size_t(i) * 2 + 1];
        for (int k = 0; k < 3; ++k)
            in.read_noise[i][k] = read[size_t(i) * 3 + size_t(k)];
    }
    for (int k = 0; k < 3; ++k)
        in.quick_det_th[k] = th[size_t(k)];
    in.quick_det_enable = exp().u1(key + ".enable");
    *gain = exp().f1(key + ".gain");
    return in;
}

// Flattens the output into 14 words in the order of the ".reg" lists: bypass, three margin_u,
// three margin_l, three ratios, four tuned parameters. The Strength test relies on the bypass
// being word 0.
std::vector<uint32_t> strength_words(const DpcStrengthOutput &s)
{
    std::vector<uint32_t> w = {uint32_t(s.calc_limit_bypass)};
    w.insert(w.end(), s.margin_u, s.margin_u + 3);
    w.insert(w.end(), s.margin_l, s.margin_l + 3);
    w.insert(w.end(), s.color_limit_ratio, s.color_limit_ratio + 3);
    w.insert(w.end(), s.tuned_param, s.tuned_param + 4);
    return w;
}

} // namespace

TEST(DpcLogic, WhiteBalanceGains)
{
    void *h = bpc_create(1080, 1920, 0.0f, 0.0f);
    for (int k = 0; k < 5; ++k) {
        std::string key = "dpc.wb" + std::to_string(k);
        auto in = exp().f(key + ".in");
        uint32_t wb[4] = {};
        bpc_set_wb_gain(h, wb, in[0], in[1]);
        EXPECT_TRUE(lists_equal(std::vector<uint32_t>(wb, wb + 4), exp().u(key + ".reg"))) << key;
    }
    bpc_destroy(h);
}

// Strengths above 50 set the margins; 50 and below set the bypass only.
TEST(DpcLogic, Strength)
{
    for (int k = 0; k < 5; ++k) {
        std::string key = "dpc.strength" + std::to_string(k);
        // A new handle per case is needed because the margins outlive a call, as the end of this
        // test shows. With a shared handle, a strength of 50 or less would report margins left by
        // the case before it.
        void *h = bpc_create(1080, 1920, 0.0f, 0.0f);
        DpcStrengthOutput out{};
        bpc_set_strength(h, &out, exp().f1(key + ".in"));
        EXPECT_TRUE(lists_equal(strength_words(out), exp().u(key + ".reg"))) << key;
        bpc_destroy(h);
    }
    // Strength 50 after 100 keeps the margins of 100.
    void *h = bpc_create(1080, 1920, 0.0f, 0.0f);
    DpcStrengthOutput out{};
    bpc_set_strength(h, &out, 100.0f);
    bpc_set_strength(h, &out, 50.0f);
    std::vector<uint32_t> want = exp().u("dpc.strength0.reg");
    // Only the bypass word may differ from the dpc.strength0 record, so that record has to be the
    // one for strength 100.
    want[0] = 1;
    EXPECT_TRUE(lists_equal(strength_words(out), want));
    bpc_destroy(h);
}

TEST(DpcLogic, NoiseModel)
{
    for (int k = 0; k < 4; ++k) {
        std::string key = "dpc.noise" + std::to_string(k);
        float gain = 0;
        DpcNoiseInput in = noise_input(key, &gain);
        void *h = bpc_create(1080, 1920, 0.0f, 0.0f);
        DpcNoiseOutput out{};
        bpc_calc_noise_lut(h, &in, &out, gain);
        EXPECT_EQ(in.quick_det_enable, out.quick_det_enable) << key;
        EXPECT_TRUE(lists_equal(std::vector<uint32_t>(out.quick_det_th, out.quick_det_th + 3),
                                exp().u(key + ".th_reg")))
            << key;
        // The three rows are compared with one and the same nine-entry list, so the model has to
        // give equal rows.
        for (int row = 0; row < 3; ++row)
            EXPECT_TRUE(lists_equal(std::vector<uint32_t>(out.noise_lut[row], out.noise_lut[row] + 9),
                                    exp().u(key + ".lut")))
                << key << " row " << row;

        // Without given thresholds: three times the read noise, cut.
        DPCLogic l(1080, 1920, {0.0f, 0.0f});
        // The class takes nested vectors where the C call takes fixed arrays, so the same numbers
        // are copied over and both entry points run on equal input.
        std::vector<std::vector<float>> shot, read;
        for (int i = 0; i < 4; ++i) {
            shot.push_back({in.shot_noise[i][0], in.shot_noise[i][1]});
            read.push_back({in.read_noise[i][0], in.read_noise[i][1], in.read_noise[i][2]});
        }
        // The empty threshold list is what asks for derived thresholds. One value is expected
        // three times, once per threshold.
        auto reg = l.calc_noise_lut(shot, read, 1, {}, gain);
        EXPECT_TRUE(lists_equal(reg.quick_det_th, std::vector<uint32_t>(3, exp().u1(key + ".th_auto")))) << key;
        bpc_destroy(h);
    }
}

// Each operation converts only what it changed; a model without pairs (or
// with unequal pair and triple counts) is refused and changes nothing.
TEST(DpcLogic, OperationsLeaveOtherRegisters)
{
    DPCLogic l(720, 1280, {0.5f, 1.25f});
    float gain = 0;
    DpcNoiseInput in = noise_input("dpc.noise1", &gain);
    std::vector<std::vector<float>> shot, read;
    for (int i = 0; i < 4; ++i) {
        shot.push_back({in.shot_noise[i][0], in.shot_noise[i][1]});
        read.push_back({in.read_noise[i][0], in.read_noise[i][1], in.read_noise[i][2]});
    }
    // The noise table, thresholds and gains are filled before the snapshot. Otherwise the
    // comparisons after set_strength would only match empty lists with empty lists.
    l.calc_noise_lut(shot, read, 1, {1.0f, 2.0f, 3.0f}, gain);
    l.set_wb_gain(2.0f, 0.5f);
    auto before = l.get_param();
    l.set_strength(100.0f);
    auto after = l.get_param();
    EXPECT_EQ(before.noise_lut, after.noise_lut);
    EXPECT_EQ(before.wb_gain, after.wb_gain);
    EXPECT_EQ(before.quick_det_th, after.quick_det_th);
    // Offsets are scaled by 64: 0.5 gives 32 and 1.25 gives 80.
    EXPECT_EQ((std::vector<uint32_t>{32, 80}), after.offset);

    // Starts as true so that the false checked below can only come from the refused call.
    bool ok = true;
    auto refused = l.calc_noise_lut({}, {}, 0, {}, 2.0f, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(after.noise_lut, refused.noise_lut);
    // The refused call passed enable 0, yet the register keeps the 1 of the accepted call, so
    // refusal comes before any field is stored.
    EXPECT_EQ(1u, refused.quick_det_enable);
    // Four shot pairs against a single read triple: the case of unequal counts.
    refused = l.calc_noise_lut(shot, {read[0]}, 0, {}, 2.0f, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(after.noise_lut, refused.noise_lut);
    EXPECT_EQ(after.noise_lut, l.get_param().noise_lut);

    // update_all runs the three in order.
    kzisp::DpcParamSet set;
    set.quick_det_enable = 0;
    set.quick_det_th = {1.0f, 1.0f, 1.0f};
    set.strength = 10.0f;
    set.shot_noise = shot;
    set.read_noise = read;
    auto all = l.update_all(set, gain, 1.0f, 1.0f);
    // The first two words are the gains times 16, the last two are 128 divided by the gains. Gains
    // of 1 therefore give 16 and 128.
    EXPECT_EQ((std::vector<uint32_t>{16, 16, 128, 128}), all.wb_gain);
    EXPECT_EQ(1u, all.calc_limit_bypass);
    EXPECT_EQ(0u, all.quick_det_enable);
    // Same noise model and gain as dpc.noise1, so the table has to match that record although
    // strength and white balance were set in the same call.
    EXPECT_EQ(exp().u("dpc.noise1.lut"), all.noise_lut[0]);
}

TEST(DpcLogic, PrintOfFreshObject)
{
    void *h = bpc_create(1080, 1920, 0.0f, 0.0f);
    std::string out = stdout_of([&] { bpc_print_param(h); });
    // Only the offset, the enables and the region come from construction, the region being 0,0
    // followed by the two sizes given to bpc_create. The other lists print as 0 items until an
    // operation fills them.
    EXPECT_EQ("offset:  (2items) :\n0,0,\n"
              "region_enable:  (3items) :\n1,0,0,\n"
              "region_roi[0]:  (4items) :\n0,0,1080,1920,\n"
              "noise_lut[0]:  (0items) :\n\n"
              "tuned_param:  (0items) :\n\n"
              "quick_det_enable: 0\n"
              "quick_det_th:  (0items) :\n\n"
              "calc_limit_bypass: 0\n"
              "wb_gain:  (0items) :\n\n"
              "margin_u:  (0items) :\n\n"
              "margin_l:  (0items) :\n\n"
              "color_limit_ratio:  (0items) :\n\n",
              out);
    // The converter-printer of a whole float set.
    DPCLogic l(4, 6, {0.25f, 300.0f});
    l.set_wb_gain(1.0f, 2.0f);
    out = stdout_of([&] { kzisp::print_dpc_register_param(l.float_param()); });
    // Position 0 means the text must start with the offsets. 0.25 * 64 is 16, while 300 * 64 is
    // 19200 and gets cut to 16383.
    EXPECT_EQ(0u, out.find("offset:  (2items) :\n16,16383,\n")) << out;
    // Gains 1 and 2 give 16 and 32, then 128 / 1 = 128 and 128 / 2 = 64.
    EXPECT_NE(std::string::npos, out.find("wb_gain:  (4items) :\n16,32,128,64,\n")) << out;
    bpc_destroy(h);
}

TEST(DpcLogic, NullReports)
{
    void *h = bpc_create(8, 8, 0.0f, 0.0f);
    uint32_t wb[4] = {1, 2, 3, 4};
    DpcStrengthOutput st{};
    DpcNoiseInput in{};
    // Each case wraps its call in a function so that it runs inside the capture of stdout_of, and
    // passes one null while the other pointers are valid.
    struct {
        std::function<void()> call;
        const char *line;
    } cases[] = {
        {[] { bpc_print_param(nullptr); }, "bpc handle is NULL\n"},
        {[&] { bpc_set_wb_gain(h, nullptr, 1, 1); }, "bpc handle is NULL or wb_gain_arr is NULL\n"},
        {[&] { bpc_set_wb_gain(nullptr, wb, 1, 1); }, "bpc handle is NULL or wb_gain_arr is NULL\n"},
        {[&] { bpc_set_strength(nullptr, &st, 80); }, "bpc handle is NULL or dpc_strength is NULL\n"},
        {[&] { bpc_set_strength(h, nullptr, 80); }, "bpc handle is NULL or dpc_strength is NULL\n"},
        {[&] { bpc_calc_noise_lut(h, &in, nullptr, 1); }, "bpc handle is NULL or param_dpc is NULL\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.line, stdout_of(c.call));
    // The call with the null handle was given this array, and the first word still holds its
    // starting 1.
    EXPECT_EQ(1u, wb[0]);
    // The handle is cast straight back to DPCLogic, so bpc_create has to keep returning a pointer
    // to that very type. Empty lists show that the rejected calls stored nothing.
    EXPECT_TRUE(static_cast<DPCLogic *>(h)->get_param().noise_lut.empty());
    EXPECT_TRUE(static_cast<DPCLogic *>(h)->get_param().margin_u.empty());
    EXPECT_EQ(0, bpc_destroy(nullptr));
    bpc_destroy(h);
}
