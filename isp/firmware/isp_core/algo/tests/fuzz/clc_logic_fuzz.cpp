// The colour correction holder and the IDRC logic driven from bytes: tuning
// records of any field values (colour temperature and reference lists in any
// order, counts and light sources beyond the lists, any floats) through
// locate, the selections, the blend, the sector composition and every
// refresh; any offsets and ratios through the IDRC curve. Nothing may crash
// or read out of bounds, and every encoded cell stays within its width.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "clc/logic.h"
#include "idrc/logic.h"

using kzisp::ClcSix;
using kzisp::ClcXcmLogic;
using kzisp::ColorSingleton;

namespace {

// The usual length of the lists and tables here, and also the number of sectors that colour()
// expects back.
constexpr size_t kN = 16;

// Half of the draws stay within -2 to 2, where the arithmetic gives ordinary results. The others
// take any 32 bits, which includes infinities, not-a-number values and denormals.
float any_float(FuzzedDataProvider &p)
{
    if (p.ConsumeBool())
        return p.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
    uint32_t u = p.ConsumeIntegral<uint32_t>();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A list of n values from a base and a step, with a few of any value.
std::vector<float> floats(FuzzedDataProvider &p, size_t n)
{
    float base = any_float(p), step = any_float(p);
    std::vector<float> v(n);
    // Entries 2, 7 and 12 of a 16-entry list get a value of their own while input lasts, and the
    // rest follow the ramp. A long list therefore uses up few bytes.
    for (size_t i = 0; i < n; ++i)
        v[i] = (i % 5 == 2 && p.remaining_bytes()) ? any_float(p) : base + step * float(i);
    return v;
}

std::vector<int32_t> ints(FuzzedDataProvider &p, size_t n)
{
    int32_t base = p.ConsumeIntegral<int32_t>();
    int32_t step = p.ConsumeIntegralInRange<int32_t>(-5000, 5000);
    std::vector<int32_t> v(n);
    // The sum is done unsigned because signed overflow is undefined: base 2147483647 with step 1
    // wraps to -2147483647 at entry 2. Entries 1, 5, 9 and 13 may break the ramp, which leaves the
    // list unsorted.
    for (size_t i = 0; i < n; ++i)
        v[i] = (i % 4 == 1 && p.remaining_bytes()) ? p.ConsumeIntegral<int32_t>()
                                                  : int32_t(uint32_t(base) + uint32_t(step) * uint32_t(i));
    return v;
}

// Either any integer, negative ones included, or 0 to 17, which reaches one past a full list of
// 16.
int32_t any_count(FuzzedDataProvider &p)
{
    return p.ConsumeBool() ? p.ConsumeIntegral<int32_t>() : p.ConsumeIntegralInRange<int32_t>(0, 17);
}

// The module sizes every list to 16 entries; now and then one is shorter.
size_t size_of(FuzzedDataProvider &p, size_t usual)
{
    // About one draw in 16 gives a length from 0 up to the usual one, so most inputs get past the
    // size checks and still some lists come out short or empty.
    return p.ConsumeIntegralInRange<int>(0, 15) == 0 ? p.ConsumeIntegralInRange<size_t>(0, usual) : usual;
}

void fill_holder(FuzzedDataProvider &p, ColorSingleton &s)
{
    ClcXcmLogic &x = s.xcm_logic;
    x.xcm_enable = p.ConsumeIntegral<uint8_t>();
    x.sector_mode = p.ConsumeIntegral<uint8_t>();
    x.auto_mode = p.ConsumeIntegral<uint8_t>();
    // Runs past the 16 entries a special light source list can have, so sources without an entry
    // are tried as well.
    x.light_source = p.ConsumeIntegralInRange<uint8_t>(0, 20);
    x.luma_coef = floats(p, size_of(p, 3));
    x.sat_gain = any_float(p);
    x.ct_list = ints(p, size_of(p, kN));
    x.ct_count = any_count(p);
    x.ref_counts.assign(size_of(p, kN), 0);
    for (int32_t &c : x.ref_counts)
        c = any_count(p);
    x.ref_lists.assign(size_of(p, kN), {});
    for (auto &l : x.ref_lists)
        l = ints(p, size_of(p, kN));
    x.cur_ccm = floats(p, size_of(p, 6));
    x.cur_ccm_level = any_float(p);
    x.cur_ccm_sat = any_float(p);
    x.cur_ccm_hue = any_float(p);
    x.cur_sector_ccm.assign(size_of(p, kN), {});
    for (auto &m : x.cur_sector_ccm)
        m = floats(p, 6);
    x.cur_xcm_level = floats(p, size_of(p, kN));
    x.cur_xcm_sat = floats(p, size_of(p, kN));
    x.cur_xcm_hue = floats(p, size_of(p, kN));

    // One pair of sizes shapes every tab_ table, which lets the loop below index them all by the
    // same c and r. Either size can be below 16, or even 0, independently of the located indices.
    size_t cts = size_of(p, kN), refs = size_of(p, kN);
    x.tab_ccm.assign(cts, std::vector<ClcSix>(refs));
    x.tab_sector_ccm.assign(cts, std::vector<ClcXcmLogic::Sectors>(refs));
    x.tab_xcm_level.assign(cts, std::vector<std::vector<float>>(refs));
    x.tab_xcm_sat = x.tab_xcm_hue = x.tab_xcm_level;
    x.tab_ccm_level.assign(cts, std::vector<float>(refs));
    x.tab_ccm_sat = x.tab_ccm_hue = x.tab_ccm_level;
    for (size_t c = 0; c < cts; ++c)
        for (size_t r = 0; r < refs; ++r) {
            x.tab_ccm[c][r] = floats(p, 6);
            // One draw of six values is shared by the 16 sectors of a cell, to save input bytes.
            x.tab_sector_ccm[c][r].assign(kN, floats(p, 6));
            x.tab_xcm_level[c][r] = floats(p, kN);
            x.tab_xcm_sat[c][r] = floats(p, kN);
            x.tab_xcm_hue[c][r] = floats(p, kN);
            x.tab_ccm_level[c][r] = any_float(p);
            x.tab_ccm_sat[c][r] = any_float(p);
            x.tab_ccm_hue[c][r] = any_float(p);
        }
    // The spc_ lists share this one length because the loop below fills them by the same index.
    size_t spc = size_of(p, kN);
    x.spc_ccm.assign(spc, {});
    x.spc_sector_ccm.assign(spc, {});
    x.spc_xcm_level.assign(spc, {});
    x.spc_xcm_sat.assign(spc, {});
    x.spc_xcm_hue.assign(spc, {});
    for (size_t k = 0; k < spc; ++k) {
        x.spc_ccm[k] = floats(p, 6);
        x.spc_sector_ccm[k].assign(kN, floats(p, 6));
        x.spc_xcm_level[k] = floats(p, kN);
        x.spc_xcm_sat[k] = floats(p, kN);
        x.spc_xcm_hue[k] = floats(p, kN);
    }
    x.spc_ccm_level = floats(p, spc);
    x.spc_ccm_sat = floats(p, spc);
    x.spc_ccm_hue = floats(p, spc);

    auto &c = s.ccm_logic;
    c.ccm_enable = p.ConsumeIntegral<uint8_t>();
    c.ccm_mode = p.ConsumeIntegralInRange<uint8_t>(0, 4);
    c.luma_row = floats(p, size_of(p, 3));
    c.ctrl_list8 = floats(p, 8);
    c.ctrl_list16 = floats(p, kN);
    c.blend_strength = any_float(p);
    c.manual_ref_factor = any_float(p);
    c.manual_ct_factor = any_float(p);
    c.manual_matrix = {floats(p, 3), floats(p, 3), floats(p, 3)};
    c.ct_points = ints(p, size_of(p, kN));
    c.ref_points = ints(p, size_of(p, kN));
    // The counts are drawn apart from the lists, so a count can exceed the points that are really
    // there.
    c.ct_point_count = any_count(p);
    c.ref_point_count = any_count(p);
    c.ct_factors = floats(p, size_of(p, kN));
    c.ref_factors = floats(p, size_of(p, kN));
}

// Aborts instead of using assert, so the check also works in builds with NDEBUG, and the fuzzer
// reports the abort as a crash.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Two's complement cells never hold the most negative value.
void check_signed(const std::vector<uint32_t> &v, uint32_t width)
{
    // With width 4096 a cell may be 0 to 4095 except 2048, the pattern for -2048. With width 512
    // the excluded value is 256.
    for (uint32_t c : v)
        check(c < width && c != width / 2);
}

void check_unsigned(const std::vector<uint32_t> &v, uint32_t max)
{
    for (uint32_t c : v)
        check(c <= max);
}

void colour(FuzzedDataProvider &p)
{
    ColorSingleton s;
    fill_holder(p, s);
    // The frames share one holder, so later ones run on whatever the earlier ones left in it.
    for (int frame = p.ConsumeIntegralInRange(1, 3); frame > 0; --frame) {
        int32_t ct = p.ConsumeIntegral<int32_t>(), ref = p.ConsumeIntegral<int32_t>();
        ClcXcmLogic &x = s.xcm_logic;
        // Comes first in each frame, so the selections, the blend and the refreshes below run
        // after the indices for this ct and ref are set.
        x.locate(ct, ref);
        check(x.ct_lower < 16 && x.ct_upper < 16 && x.ref_lower_a < 16 && x.ref_upper_a < 16 &&
              x.ref_lower_b < 16 && x.ref_upper_b < 16);
        s.ccm_logic.blend_ccm(ct, ref, x.select_ccm());
        x.select_xcm_level();
        s.refresh_xcm_enable();
        // Has to be 1 whatever the fields hold.
        check(s.refresh_fixed_flag() == 1);
        s.refresh_ccm_enable();
        const auto &sectors = s.refresh_sector_matrices();
        check(sectors.size() == 16);
        for (const auto &row : sectors) {
            check(row.size() == 6);
            check_signed(row, 4096);
        }
        for (const auto &row : s.refresh_ccm_matrix())
            check_signed(row, 4096);
        check_signed(s.refresh_filter_taps(), 512);
        check_unsigned(s.refresh_ctrl_list8(), 255);
        check_unsigned(s.refresh_ctrl_list16(), 255);
        check_unsigned(s.refresh_luma_row(), 255);
        check_unsigned(s.refresh_pair_gain(), 16383);
        // The module may change any field between frames.
        if (p.ConsumeBool())
            x.light_source = p.ConsumeIntegral<uint8_t>();
        if (p.ConsumeBool())
            x.filter_taps = floats(p, 5);
        if (p.ConsumeBool())
            x.pair_gain = floats(p, 2);
    }
}

void idrc(FuzzedDataProvider &p)
{
    float a[4];
    // Mixes arbitrary floats with values from 0 to 65536, so that a good share of inputs gives the
    // curve usable numbers.
    for (float &v : a)
        v = p.ConsumeBool() ? any_float(p) : p.ConsumeFloatingPointInRange<float>(0.0f, 65536.0f);
    kzisp::IDRCLogic l(a[0], a[1], a[2], a[3]);
    l.set_mode(p.ConsumeIntegral<int32_t>());
    for (int k = p.ConsumeIntegralInRange(1, 3); k > 0; --k) {
        float r = p.ConsumeBool() ? any_float(p) : p.ConsumeFloatingPointInRange<float>(1.0f, 256.0f);
        std::vector<uint32_t> c = l.calc_curve(r);
        // An empty curve is a valid answer. Otherwise it must have 513 entries, each at most 2^31
        // - 1.
        check(c.empty() || c.size() == 513);
        check_unsigned(c, 2147483647u);
        std::vector<uint32_t> w = l.get_register_params();
        // The limits are the largest values of 16, 22, 18 and 22 bits for words 1 to 4. The other
        // six words are only covered by the size check. The read comes after calc_curve, so it
        // also covers the state left by an empty curve.
        check(w.size() == 10 && w[1] <= 65535 && w[2] <= 4194303 && w[3] <= 262143 && w[4] <= 4194303);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider p(data, size);
    // A single drawn bit picks the target, so each input drives one of the two and spends its
    // remaining bytes there.
    if (p.ConsumeBool())
        colour(p);
    else
        idrc(p);
    return 0;
}
