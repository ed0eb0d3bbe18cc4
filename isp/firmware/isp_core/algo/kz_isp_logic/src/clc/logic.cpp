/*
 * Builds the colour matrix register values from tuning tables indexed by ct and by ref.
 * ClcXcmLogic::locate fixes the table positions and weights, the select functions turn them into
 * current values, and compose_sectors multiplies these into sixteen sector matrices; ClcCcmLogic
 * separately blends one matrix towards a luma row. ColorSingleton owns both and its refresh
 * functions encode their results into reg_values. Order matters: locate must precede
 * refresh_sector_matrices, and blend_ccm must precede refresh_ccm_matrix, since the refresh calls
 * do neither themselves.
 */
#include "logic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "../common/common.h"

namespace kzisp {

namespace {

constexpr size_t kSectors = 16;

// Reads past the end give 0, so short or empty lists are usable throughout: an empty ClcSix
// expands to the identity, for instance.
float at(const std::vector<float> &v, size_t i) { return i < v.size() ? v[i] : 0.0f; }

float at(const ClcMatrix &m, size_t i, size_t j) { return i < m.size() ? at(m[i], j) : 0.0f; }

// Entry [a][k] of a table, or null when the table has none.
template <typename T> const T *entry(const std::vector<std::vector<T>> &t, size_t a, size_t k)
{
    return a < t.size() && k < t[a].size() ? &t[a][k] : nullptr;
}

float elem(const std::vector<float> *v, size_t e) { return v ? at(*v, e) : 0.0f; }
float elem(const float *v, size_t) { return v ? *v : 0.0f; }

// The lower and upper entries of a list around v among its first n values
// (n >= 1, n <= the list's length), and the lower entry's weight.
struct Bracket {
    uint32_t lower = 0, upper = 0;
    float w = 0.0f;
};

// Counts the values below v rather than searching, so the indices stay inside the first n even for
// an unsorted list. For 3000, 5000 and v = 3500 the count is 1, lower is 0, upper is 1 and w =
// 1500 / 2000 = 0.75. Outside the list both indices name the same end entry, so w = 0 does no
// harm.
Bracket bracket(const std::vector<int32_t> &list, size_t n, int32_t v)
{
    Bracket b;
    if (n == 0)
        return b;
    size_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c += list[i] < v ? 1 : 0;
    b.upper = uint32_t(std::min(n - 1, c));
    b.lower = c > 0 ? uint32_t(c - 1) : 0;
    if (b.upper != b.lower) {
        // The differences are taken in 64 bits because two int32 values far apart would overflow
        // in 32.
        int64_t num = int64_t(list[b.upper]) - v;
        int64_t den = int64_t(list[b.upper]) - list[b.lower];
        // Equal values (a list that is not strictly ascending) weigh 0: the
        // upper entry.
        if (den != 0)
            b.w = float(double(std::llabs(num)) / double(std::llabs(den)));
    }
    return b;
}

// A count limited to 1 .. the list's length (0 for an empty list).
size_t count_in_use(int32_t count, size_t size)
{
    if (size == 0)
        return 0;
    // A count below 1 is raised to 1 and one above the length is cut to it: with three values, 0
    // becomes 1 and 5 becomes 3.
    return count < 1 ? 1 : std::min(size_t(uint32_t(count)), size);
}

float factor_curve(const std::vector<int32_t> &x, const std::vector<float> &y, int32_t count, int32_t v,
                   float current)
{
    // The shorter of the two lists limits the points, so x and y can share an index. Without
    // points the caller's present factor is returned unchanged.
    size_t n = count_in_use(count, std::min(x.size(), y.size()));
    if (n == 0)
        return current;
    // The two end tests hold the curve flat outside its points, and between them they settle a
    // one-point curve, so the search below runs with at least two points.
    if (v <= x[0])
        return y[0];
    if (x[n - 1] <= v)
        return y[n - 1];
    // Finds the first point above v; r is then the weight of the point before it. With x = 0, 100
    // and y = 0, 1, v = 25 gives r = 0.75 and a result of 0.25.
    size_t k = 1;
    while (k < n - 1 && !(x[k] > v))
        ++k;
    float r = float(int64_t(x[k]) - v) / (float(int64_t(x[k]) - x[k - 1]) + 1.1754944e-38f);
    r = float(std::min(std::max(double(r), 0.0), 1.0));
    return r * y[k - 1] + (1.0f - r) * y[k];
}

} // namespace

// ---- matrix helpers -------------------------------------------------------

ClcMatrix clc_identity() { return {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}; }

// The six values are the off-diagonal elements in row order; each diagonal element is chosen to
// make its row sum to 1, which leaves grey input unchanged. A first row of -0.25, -0.25 gets the
// diagonal 1.5.
ClcMatrix expand_six(const ClcSix &e)
{
    float v[6];
    for (size_t i = 0; i < 6; ++i)
        v[i] = at(e, i);
    return {{1.0f - v[0] - v[1], v[0], v[1]}, {v[2], 1.0f - v[2] - v[3], v[3]}, {v[4], v[5], 1.0f - v[4] - v[5]}};
}

ClcMatrix mat_mul(const ClcMatrix &a, const ClcMatrix &b)
{
    ClcMatrix r(3, std::vector<float>(3));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) {
            float s = 0.0f;
            for (size_t k = 0; k < 3; ++k)
                s += at(a, i, k) * at(b, k, j);
            r[i][j] = s;
        }
    return r;
}

// Keeps columns 0 and 1 in row order. The matrices composed here have rows that sum to 1, up to
// rounding and given a non-zero luma_coef sum, so the third column follows from these two.
// Magnitudes under 1/256, one step of encode_s3_8, become 0.
ClcSix two_columns(const ClcMatrix &p)
{
    ClcSix r;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 2; ++j) {
            float v = at(p, i, j);
            r.push_back(std::fabs(v) < 0.00390625f ? 0.0f : v);
        }
    return r;
}

// Inverse as the adjugate divided by the determinant. The small addend turns a determinant of 0
// into a scale of 1e15 instead of infinity, so a singular matrix yields huge elements rather than
// a reported error.
ClcMatrix invert_matrix(const ClcMatrix &m)
{
    float a = at(m, 0, 0), b = at(m, 0, 1), c = at(m, 0, 2);
    float d = at(m, 1, 0), e = at(m, 1, 1), f = at(m, 1, 2);
    float g = at(m, 2, 0), h = at(m, 2, 1), i = at(m, 2, 2);
    float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    float det = a * c00 + b * c01 + c * c02;
    double inv = 1.0 / (double(det) + 1e-15);
    const float adj[3][3] = {{c00, c * h - b * i, b * f - c * e},
                             {c01, a * i - c * g, c * d - a * f},
                             {c02, b * g - a * h, a * e - b * d}};
    ClcMatrix r(3, std::vector<float>(3));
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 3; ++x)
            r[y][x] = float(double(adj[y][x]) * inv);
    return r;
}

// ---- register encodings ---------------------------------------------------

uint32_t encode_s3_8(float v)
{
    uint32_t m = to_reg_f(std::fabs(v), 256.0f, 2047);
    return v < 0 && m != 0 ? 4096 - m : m;
}

// The same scheme in nine bits with 7 fraction bits, so -0.125 becomes 512 - 16 = 496.
uint32_t encode_s1_7(float v)
{
    uint32_t m = to_reg_f(std::fabs(v), 128.0f, 255);
    return v < 0 && m != 0 ? 512 - m : m;
}

uint32_t encode_u1_7(float v) { return to_reg_f(v, 128.0f, 255); }

uint32_t encode_u8_6(float v) { return to_reg_f(v, 64.0f, 16383); }

// ---- hue/saturation and sector matrices ------------------------------------

ClcXcmLogic::ClcXcmLogic() : filter_taps{0.125f, 0.25f, 0.25f, 0.25f, 0.125f}, pair_gain{16.0f, 16.0f} {}

// The rows of to_chroma are a luma sum and two colour differences, both 0 for grey. Its
// determinant is the sum of luma_coef, so that sum must not be 0 for from_chroma to be a true
// inverse.
void ClcXcmLogic::refresh_chroma_space()
{
    to_chroma = {{at(luma_coef, 0), at(luma_coef, 1), at(luma_coef, 2)}, {0.0f, -1.0f, 1.0f}, {1.0f, -1.0f, 0.0f}};
    from_chroma = invert_matrix(to_chroma);
}

// Sets the table positions and weights that the select functions read. The chroma matrices are
// refreshed ahead of the early returns because hs_matrix needs them in manual mode and for special
// light sources too.
void ClcXcmLogic::locate(int32_t ct, int32_t ref)
{
    refresh_chroma_space();
    ct_lower = ct_upper = ref_lower_a = ref_upper_a = ref_lower_b = ref_upper_b = 0;
    w_ct = w_ref_a = w_ref_b = 1.0f;
    // Limiting n to the shortest of the three containers lets ref_lists and ref_counts be indexed
    // by any position the ct bracket returns.
    size_t cap = std::min({ct_list.size(), ref_lists.size(), ref_counts.size()});
    size_t n = ct_count < 1 ? 0 : std::min(size_t(uint32_t(ct_count)), cap);
    if (n == 0) {
        // Without usable ct entries the member itself is cleared, so the select functions keep
        // their current values, and go on doing so until auto_mode is set again.
        auto_mode = 0;
        return;
    }
    if (light_source != 0)
        return;
    Bracket c = bracket(ct_list, n, ct);
    ct_lower = c.lower;
    ct_upper = c.upper;
    w_ct = c.w;
    auto refs = [&](uint32_t k) {
        const std::vector<int32_t> &l = ref_lists[k];
        return bracket(l, count_in_use(ref_counts[k], l.size()), ref);
    };
    // Each ct entry has its own ref list, so ref is bracketed once in the lower entry's list and
    // once in the upper's, with separate weights.
    Bracket a = refs(ct_lower), b = refs(ct_upper);
    ref_lower_a = a.lower;
    ref_upper_a = a.upper;
    w_ref_a = a.w;
    ref_lower_b = b.lower;
    ref_upper_b = b.upper;
    w_ref_b = b.w;
}

namespace {

// One element of the two-axis interpolation over the four corner entries.
template <typename E> float blend4(const ClcXcmLogic &l, const E *t00, const E *t01, const E *t10, const E *t11,
                                   size_t e)
{
    // Blends along ref within each ct entry, then across ct. With w_ct = 0.75, w_ref_a = 0.5 and
    // w_ref_b = 1, the corners weigh 0.375, 0.375, 0.25 and 0. A null corner counts as 0 and the
    // other weights are not rescaled.
    return (elem(t00, e) * l.w_ref_a + (1.0f - l.w_ref_a) * elem(t01, e)) * l.w_ct +
           (elem(t10, e) * l.w_ref_b + (1.0f - l.w_ref_b) * elem(t11, e)) * (1.0f - l.w_ct);
}

template <typename E, typename Tab> std::vector<float> interpolate(const ClcXcmLogic &l, const Tab &t, size_t n)
{
    const E *t00 = entry(t, l.ct_lower, l.ref_lower_a), *t01 = entry(t, l.ct_lower, l.ref_upper_a);
    const E *t10 = entry(t, l.ct_upper, l.ref_lower_b), *t11 = entry(t, l.ct_upper, l.ref_upper_b);
    std::vector<float> r(n);
    for (size_t e = 0; e < n; ++e)
        r[e] = blend4(l, t00, t01, t10, t11, e);
    return r;
}

// The selection rule: manual values stay, a special light source's entry
// (when its list has one) or the interpolation replaces them. True when the
// value was derived.
template <typename V, typename Spc, typename Interp>
bool select_value(const ClcXcmLogic &l, V &cur, const std::vector<Spc> &spc, Interp interp)
{
    if (!l.auto_mode)
        return false;
    // Light sources count from 1, so source 3 takes spc[2]. A source beyond the list leaves the
    // current value as it was and reports false.
    if (l.light_source >= 1) {
        size_t k = size_t(l.light_source) - 1;
        if (k >= spc.size())
            return false;
        cur = spc[k];
        return true;
    }
    cur = interp();
    return true;
}

} // namespace

std::vector<float> ClcXcmLogic::interpolate_ct_ref(const TableList &t, size_t elements) const
{
    return interpolate<std::vector<float>>(*this, t, elements);
}

float ClcXcmLogic::interpolate_ct_ref(const Table1 &t) const { return interpolate<float>(*this, t, 1)[0]; }

ClcXcmLogic::Sectors ClcXcmLogic::interpolate_ct_ref(const TableSectors &t) const
{
    const Sectors *c[4] = {entry(t, ct_lower, ref_lower_a), entry(t, ct_lower, ref_upper_a),
                           entry(t, ct_upper, ref_lower_b), entry(t, ct_upper, ref_upper_b)};
    // The result is 16 rows of 6 whatever the table holds; corners or rows that are absent
    // contribute 0.
    Sectors r(kSectors, ClcSix(6));
    for (size_t s = 0; s < kSectors; ++s) {
        const ClcSix *row[4];
        for (size_t k = 0; k < 4; ++k)
            row[k] = c[k] && s < c[k]->size() ? &(*c[k])[s] : nullptr;
        for (size_t e = 0; e < 6; ++e)
            r[s][e] = blend4(*this, row[0], row[1], row[2], row[3], e);
    }
    return r;
}

ClcSix ClcXcmLogic::select_ccm()
{
    select_value(*this, cur_ccm, spc_ccm, [&] { return interpolate_ct_ref(tab_ccm, 6); });
    return cur_ccm;
}

float ClcXcmLogic::select_ccm_sat()
{
    // The gain is applied just when a fresh value was derived. In manual mode cur_ccm_sat is its
    // own input, so scaling it there would compound on each call: 0.2 with a gain of 1.5 would go
    // to 0.3, then 0.45.
    if (select_value(*this, cur_ccm_sat, spc_ccm_sat, [&] { return interpolate_ct_ref(tab_ccm_sat); }))
        cur_ccm_sat = cur_ccm_sat * sat_gain;
    return cur_ccm_sat;
}

float ClcXcmLogic::select_ccm_hue()
{
    select_value(*this, cur_ccm_hue, spc_ccm_hue, [&] { return interpolate_ct_ref(tab_ccm_hue); });
    return cur_ccm_hue;
}

float ClcXcmLogic::select_ccm_level()
{
    select_value(*this, cur_ccm_level, spc_ccm_level, [&] { return interpolate_ct_ref(tab_ccm_level); });
    return cur_ccm_level;
}

std::vector<float> ClcXcmLogic::select_xcm_sat()
{
    select_value(*this, cur_xcm_sat, spc_xcm_sat, [&] { return interpolate_ct_ref(tab_xcm_sat, kSectors); });
    return cur_xcm_sat;
}

std::vector<float> ClcXcmLogic::select_xcm_hue()
{
    select_value(*this, cur_xcm_hue, spc_xcm_hue, [&] { return interpolate_ct_ref(tab_xcm_hue, kSectors); });
    return cur_xcm_hue;
}

std::vector<float> ClcXcmLogic::select_xcm_level()
{
    select_value(*this, cur_xcm_level, spc_xcm_level, [&] { return interpolate_ct_ref(tab_xcm_level, kSectors); });
    return cur_xcm_level;
}

ClcXcmLogic::Sectors ClcXcmLogic::select_sector_ccm()
{
    select_value(*this, cur_sector_ccm, spc_sector_ccm, [&] { return interpolate_ct_ref(tab_sector_ccm); });
    return cur_sector_ccm;
}

// Goes to luma and chroma, rotates the chroma pair by hue degrees and scales it by sat + 1, then
// goes back. A sat of 0 keeps the strength and -1 removes colour. Level mixes the result with the
// identity, 0 giving the identity and 1 the full effect. Needs the matrices from
// refresh_chroma_space.
ClcMatrix ClcXcmLogic::hs_matrix(float sat, float hue, float level) const
{
    // Degrees become radians with 3.14, so 90 gives 1.57; another constant could shift the encoded
    // matrices.
    float theta = float(double(hue) * 3.14 / 180.0);
    float s = float(std::sin(double(theta)));
    float c = float(std::cos(double(theta)));
    float g = sat + 1.0f;
    ClcMatrix rot = {{1.0f, 0.0f, 0.0f}, {0.0f, g * c, -(g * s)}, {0.0f, g * s, g * c}};
    ClcMatrix hs = mat_mul(mat_mul(from_chroma, rot), to_chroma);
    ClcMatrix id = clc_identity();
    ClcMatrix r(3, std::vector<float>(3));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            r[i][j] = id[i][j] * (1.0f - level) + hs[i][j] * level;
    return r;
}

// The selections run before sector_mode is looked at, so the cur_ values are brought up to date
// even when the sector ones go unused.
std::vector<ClcSix> ClcXcmLogic::compose_sectors()
{
    ClcMatrix k = expand_six(select_ccm());
    float sat = select_ccm_sat();
    float hue = select_ccm_hue();
    float level = select_ccm_level();
    ClcMatrix g = hs_matrix(sat, hue, level);
    Sectors sectors = select_sector_ccm();
    std::vector<float> sats = select_xcm_sat();
    std::vector<float> hues = select_xcm_hue();
    std::vector<float> levels = select_xcm_level();
    ClcMatrix kg = mat_mul(k, g);
    std::vector<ClcSix> out;
    for (size_t i = 0; i < kSectors; ++i) {
        // In mode 0 the sixteen entries are the same global product, without sector adjustments.
        if (sector_mode == 0) {
            out.push_back(two_columns(kg));
            continue;
        }
        // A sector without an entry expands to the identity, and missing sat, hue and level values
        // read as 0, which also makes h the identity.
        ClcMatrix s = expand_six(i < sectors.size() ? sectors[i] : ClcSix());
        ClcMatrix h = hs_matrix(at(sats, i), at(hues, i), at(levels, i));
        // Matrix order matters: on a colour column vector h acts first, then the global hue and
        // saturation g, then k, and the sector matrix s last.
        out.push_back(two_columns(mat_mul(mat_mul(mat_mul(s, k), g), h)));
    }
    return out;
}

// ---- global matrix blend --------------------------------------------------

ClcCcmLogic::ClcCcmLogic() : manual_matrix(clc_identity()), out_matrix(clc_identity()), src_matrix(clc_identity())
{
}

// Passing the present factors in lets an empty curve leave its factor alone.
void ClcCcmLogic::interpolate_factors(int32_t ct, int32_t ref)
{
    ct_factor = factor_curve(ct_points, ct_factors, ct_point_count, ct, ct_factor);
    ref_factor = factor_curve(ref_points, ref_factors, ref_point_count, ref, ref_factor);
}

// Modes other than 0 and 1 keep the factors of the last call. Strength f is a product, so either
// factor at 0 turns the blend off: 0.5 and 0.8 at strength 1 give f = 0.4. At f = 1 the three rows
// all equal luma_row, so the outputs are equal and the picture is grey.
void ClcCcmLogic::blend_ccm(int32_t ct, int32_t ref, const ClcSix &m6)
{
    src_matrix = expand_six(m6);
    if (ccm_mode == 1) {
        interpolate_factors(ct, ref);
    } else if (ccm_mode == 0) {
        ct_factor = manual_ct_factor;
        ref_factor = manual_ref_factor;
    }
    float f = (ref_factor * ct_factor) * blend_strength;
    out_matrix.assign(3, std::vector<float>(3));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            out_matrix[i][j] = src_matrix[i][j] * (1.0f - f) + at(luma_row, j) * f;
}

// Mode 2 overrides the blend at read time, so out_matrix is still computed by blend_ccm but not
// sent.
const ClcMatrix &ClcCcmLogic::ccm_register_matrix() const { return ccm_mode == 2 ? manual_matrix : out_matrix; }

// ---- encoded register values ---------------------------------------------

ClcRegisterValues::ClcRegisterValues()
    : ccm_matrix(3, std::vector<uint32_t>(3)), sector_matrices(16, std::vector<uint32_t>(6)), filter_taps(5),
      ctrl_list8(8), ctrl_list16(16), luma_row(3), pair_gain(2)
{
}

// ---- the holder -----------------------------------------------------------

namespace {

// Both constant-initialised, so usable from any static initialiser; the
// slot's destructor, registered at load, drops its reference at exit.
std::mutex g_holder_mutex;
std::shared_ptr<ColorSingleton> g_slot;

std::vector<uint32_t> encode_list(const std::vector<float> &v, uint32_t (*enc)(float))
{
    std::vector<uint32_t> r(v.size());
    std::transform(v.begin(), v.end(), r.begin(), enc);
    return r;
}

std::vector<std::vector<uint32_t>> encode_rows(const std::vector<std::vector<float>> &m)
{
    std::vector<std::vector<uint32_t>> r;
    for (const auto &row : m)
        r.push_back(encode_list(row, encode_s3_8));
    return r;
}

} // namespace

// The first load avoids the lock once the object exists; the second, under the lock, catches an
// object another thread made in the meantime. The slot is accessed through atomic_load and
// atomic_store because release_instance may replace it concurrently.
std::shared_ptr<ColorSingleton> ColorSingleton::get_instance()
{
    std::shared_ptr<ColorSingleton> p = std::atomic_load(&g_slot);
    if (p)
        return p;
    std::lock_guard<std::mutex> lock(g_holder_mutex);
    p = std::atomic_load(&g_slot);
    if (!p) {
        p = std::make_shared<ColorSingleton>();
        std::atomic_store(&g_slot, p);
    }
    return p;
}

// This is the mutex get_instance locks when the slot is empty. It is not recursive, so a thread
// holding it must not make that creating call.
std::mutex &ColorSingleton::holder_mutex() { return g_holder_mutex; }

// Drops the slot's reference alone: callers still holding a pointer keep a live object, while the
// next get_instance builds a new one with default state.
void ColorSingleton::release_instance() { std::atomic_store(&g_slot, std::shared_ptr<ColorSingleton>()); }

uint32_t ColorSingleton::refresh_xcm_enable() { return reg_values.xcm_enable_flag = xcm_logic.xcm_enable ? 1 : 0; }

uint32_t ColorSingleton::refresh_fixed_flag() { return reg_values.fixed_flag = xcm_logic.fixed_flag() ? 1 : 0; }

uint32_t ColorSingleton::refresh_ccm_enable() { return reg_values.ccm_enable_flag = ccm_logic.ccm_enable ? 1 : 0; }

// Besides encoding, this runs the selections and so updates the cur_ values in xcm_logic. The
// returned reference is to the stored registers and shows later refreshes.
const std::vector<std::vector<uint32_t>> &ColorSingleton::refresh_sector_matrices()
{
    return reg_values.sector_matrices = encode_rows(xcm_logic.compose_sectors());
}

const std::vector<std::vector<uint32_t>> &ColorSingleton::refresh_ccm_matrix()
{
    return reg_values.ccm_matrix = encode_rows(ccm_logic.ccm_register_matrix());
}

const std::vector<uint32_t> &ColorSingleton::refresh_filter_taps()
{
    // Signed encoding, as taps may be negative. The default taps become 16, 32, 32, 32, 16, which
    // sum to 128, or 1.0.
    return reg_values.filter_taps = encode_list(xcm_logic.filter_taps, encode_s1_7);
}

const std::vector<uint32_t> &ColorSingleton::refresh_ctrl_list8()
{
    // With the matrix disabled the list is written as eight zeros, so the stored registers carry
    // no old values; the 16-entry list below follows the same rule.
    return reg_values.ctrl_list8 =
               ccm_logic.ccm_enable ? encode_list(ccm_logic.ctrl_list8, encode_u1_7) : std::vector<uint32_t>(8);
}

const std::vector<uint32_t> &ColorSingleton::refresh_ctrl_list16()
{
    return reg_values.ctrl_list16 =
               ccm_logic.ccm_enable ? encode_list(ccm_logic.ctrl_list16, encode_u1_7) : std::vector<uint32_t>(16);
}

const std::vector<uint32_t> &ColorSingleton::refresh_luma_row()
{
    // Encoded whether or not ccm_enable is set, unlike the two control lists.
    return reg_values.luma_row = encode_list(ccm_logic.luma_row, encode_u1_7);
}

const std::vector<uint32_t> &ColorSingleton::refresh_pair_gain()
{
    // Unsigned with 6 fraction bits, so the default gain of 16.0 becomes 1024.
    return reg_values.pair_gain = encode_list(xcm_logic.pair_gain, encode_u8_6);
}

} // namespace kzisp
