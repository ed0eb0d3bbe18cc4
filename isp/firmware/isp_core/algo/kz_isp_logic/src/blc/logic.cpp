/*
 * Turns the black level tuning tables into register values for one gain and exposure time. A
 * setter checks a group's sizes before storing it; an interpolation then brackets the operating
 * point, blends the surrounding table entries as floats into src_ and stores their fixed-point
 * form in reg_. The index and ratio members are scratch shared by the groups: find_index_ratio
 * overwrites them, so a blend must directly follow the search over its own group's lists. A group
 * with an empty table keeps its earlier src_ and reg_ values.
 */
#include "logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../common/common.h"

namespace kzisp {

// The interpolation uses positions in the two lists as table indices, hence the size checks, which
// come before the first assignment so that a refusal leaves the old group whole. Both lists must
// ascend, because search runs std::lower_bound on them.
bool TuningParamBlc::set_sbl_init_para(const std::vector<float> &again, const std::vector<float> &exp_time,
                                       const std::vector<std::vector<std::vector<float>>> &sbl)
{
    if (again.empty() || exp_time.empty() || again.size() != sbl.size())
        return false;
    for (const auto &g : sbl) {
        if (g.size() != exp_time.size())
            return false;
        for (const auto &e : g)
            if (e.size() != 4)
                return false;
    }
    sbl_again_list = again;
    sbl_exp_time_list = exp_time;
    again_exptime_sbl = sbl;
    return true;
}

bool TuningParamBlc::set_ds_init_para(const std::vector<float> &again, const std::vector<float> &exp_time,
                                      const std::vector<std::vector<std::vector<std::vector<float>>>> &mesh)
{
    if (again.empty() || exp_time.empty() || again.size() != mesh.size())
        return false;
    // The first mesh sets the shape the others must match, since the blend walks four meshes with
    // one set of row and column bounds. The pointer is null when mesh[0] is empty, but then the
    // size test in the loop's first pass returns before it is dereferenced, exp_time being
    // non-empty.
    const auto *shape = mesh[0].empty() ? nullptr : &mesh[0][0];
    for (const auto &g : mesh) {
        if (g.size() != exp_time.size())
            return false;
        for (const auto &m : g) {
            if (m.size() != shape->size())
                return false;
            for (size_t r = 0; r < m.size(); ++r)
                if (m[r].size() != (*shape)[r].size())
                    return false;
        }
    }
    ds_again_list = again;
    ds_exp_time_list = exp_time;
    again_exptime_mesh_table = mesh;
    return true;
}

bool TuningParamBlc::set_fpn_init_para(const std::vector<float> &again,
                                       const std::vector<std::vector<float>> &clip_range,
                                       const std::vector<float> &iir_rate)
{
    if (again.empty() || again.size() != clip_range.size() || again.size() != iir_rate.size())
        return false;
    for (const auto &c : clip_range)
        if (c.size() != 2)
            return false;
    // Written as a negated range test so that a NaN rate, for which both comparisons are false, is
    // refused too.
    for (float r : iir_rate)
        if (!(r <= 1.0f && r >= 0.0f))
            return false;
    fpn_again_list = again;
    again_fpn_clip_range = clip_range;
    again_fpn_iir_rate = iir_rate;
    return true;
}

uint32_t blc_encode_sbl(float x) { return to_reg_f(x, 4096.0f, 0xFFFFF); }
uint32_t blc_encode_mesh(float x) { return to_reg_f(x, 256.0f, 65535); }
uint32_t blc_encode_iir(float x) { return to_reg_f(x, 256.0f, 511); }

// Encodes a signed clip limit as a 17-bit two's-complement number: the low 16 bits hold the
// negated magnitude and bit 16 the sign. For -16.0 the magnitude is 4096, giving 0xF000 | 0x10000
// = 0x1F000.
uint32_t blc_encode_clip(float x)
{
    if (std::isnan(x))
        return 0;
    uint32_t m = to_reg_f(std::fabs(x), 256.0f, 65535);
    // A negative value that encodes to magnitude 0 must skip this branch, or it would come out as
    // 0x10000, the most negative code, instead of 0.
    if (x < 0 && m != 0)
        return (((m ^ 0xFFFFu) + 1) & 0xFFFFu) | 0x10000u;
    return m;
}

BLCLogic::BLCLogic(uint32_t clip_range_mode, uint32_t iir_rate_mode)
    : clip_range_mode_(clip_range_mode), iir_rate_mode_(iir_rate_mode)
{
}

namespace {

// Position and weight of entry i of the bracket of x in L (k >= 2). A ratio
// that is not a number (a zero-width bracket, points or value not finite)
// takes 1: the lower point's values.
void search(const std::vector<float> &l, float x, int32_t *idx, float *ratio)
{
    size_t k = l.size();
    // lower_bound finds the first point not below x, so the lower point is the one before it,
    // limited so that i + 1 stays a valid index. With points 1, 2, 4 and x = 3, p is 2, i is 1 and
    // the ratio is 1 - (3 - 2) / 2 = 0.5.
    std::ptrdiff_t p = std::lower_bound(l.begin(), l.end(), x) - l.begin();
    std::ptrdiff_t i = std::min<std::ptrdiff_t>(p - 1, std::ptrdiff_t(k) - 2);
    if (i < 0)
        i = 0;
    // The ratio is the lower point's weight. Below the first point it exceeds 1 and above the last
    // it is negative, so the clamp at the end holds the end values instead of extrapolating.
    float r = 1.0f - (x - l[size_t(i)]) / (l[size_t(i) + 1] - l[size_t(i)]);
    if (std::isnan(r))
        r = 1.0f;
    *idx = int32_t(i);
    *ratio = std::min(std::max(r, 0.0f), 1.0f);
}

} // namespace

void BLCLogic::find_index_ratio(const std::vector<float> &gains, const std::vector<float> &exps, AeParam ae)
{
    // Starting at index 0 and ratio 1 makes a list of fewer than two points select entry 0 alone.
    // It also gives the rule the callers depend on: a ratio other than 1 means the list has an
    // entry at index + 1.
    again_idx_ = 0;
    again_ratio_ = 1.0f;
    exp_time_idx_ = 0;
    exp_ratio_ = 1.0f;
    if (exps.size() >= 2)
        search(exps, ae.exp_time, &exp_time_idx_, &exp_ratio_);
    if (gains.size() >= 2)
        search(gains, ae.again, &again_idx_, &again_ratio_);
}

// Bilinear blend in which the first digit of a corner is the gain step and the second the exposure
// step. With a gain ratio of 0.75 and an exposure ratio of 0.5, t00 and t01 weigh 0.375 each, t10
// and t11 0.125 each.
float BLCLogic::blend(float t00, float t01, float t10, float t11) const
{
    float ga = again_ratio_, er = exp_ratio_;
    float v = (1.0f - ga) * t10 * er;
    v = v + (1.0f - ga) * t11 * (1.0f - er);
    v = v + ga * t01 * (1.0f - er);
    v = v + ga * t00 * er;
    return v;
}

std::vector<uint32_t> BLCLogic::interpolate_sbl(AeParam ae, bool *ok)
{
    const auto &t = tuning_.again_exptime_sbl;
    if (t.empty()) {
        std::printf("blc sbl table is empty\n");
        if (ok)
            *ok = false;
        return reg_.sbl;
    }
    find_index_ratio(tuning_.sbl_again_list, tuning_.sbl_exp_time_list, ae);
    size_t gi = size_t(again_idx_), ei = size_t(exp_time_idx_);
    // An axis with ratio 1 has no weight on its upper neighbour, and that neighbour may not exist
    // in a one-point list, so these flags replace the lookup with 0.
    bool g1 = again_ratio_ == 1.0f, e1 = exp_ratio_ == 1.0f;
    size_t n = t[0][0].size();
    std::vector<float> f(n);
    for (size_t c = 0; c < n; ++c) {
        float t00 = t[gi][ei][c];
        float t01 = e1 ? 0.0f : t[gi][ei + 1][c];
        float t10 = g1 ? 0.0f : t[gi + 1][ei][c];
        float t11 = (g1 || e1) ? 0.0f : t[gi + 1][ei + 1][c];
        f[c] = blend(t00, t01, t10, t11);
    }
    src_.sbl = f;
    reg_.sbl.resize(n);
    for (size_t c = 0; c < n; ++c)
        reg_.sbl[c] = blc_encode_sbl(f[c]);
    if (ok)
        *ok = true;
    return reg_.sbl;
}

std::vector<std::vector<uint32_t>> BLCLogic::interpolate_mesh_table(AeParam ae, bool *ok)
{
    const auto &t = tuning_.again_exptime_mesh_table;
    if (t.empty()) {
        std::printf("blc ds table is empty\n");
        if (ok)
            *ok = false;
        return reg_.mesh;
    }
    find_index_ratio(tuning_.ds_again_list, tuning_.ds_exp_time_list, ae);
    size_t gi = size_t(again_idx_), ei = size_t(exp_time_idx_);
    bool g1 = again_ratio_ == 1.0f, e1 = exp_ratio_ == 1.0f;
    // Corners are taken as pointers to whole meshes, null where the upper neighbour has no weight.
    // The loops follow the shape of m00, which set_ds_init_para requires of the other meshes as
    // well.
    const auto &m00 = t[gi][ei];
    const auto *m01 = e1 ? nullptr : &t[gi][ei + 1];
    const auto *m10 = g1 ? nullptr : &t[gi + 1][ei];
    const auto *m11 = (g1 || e1) ? nullptr : &t[gi + 1][ei + 1];
    std::vector<std::vector<float>> f(m00.size());
    std::vector<std::vector<uint32_t>> u(m00.size());
    for (size_t r = 0; r < m00.size(); ++r) {
        f[r].resize(m00[r].size());
        u[r].resize(m00[r].size());
        for (size_t c = 0; c < m00[r].size(); ++c) {
            f[r][c] = blend(m00[r][c], m01 ? (*m01)[r][c] : 0.0f, m10 ? (*m10)[r][c] : 0.0f,
                            m11 ? (*m11)[r][c] : 0.0f);
            u[r][c] = blc_encode_mesh(f[r][c]);
        }
    }
    src_.mesh = std::move(f);
    reg_.mesh = std::move(u);
    if (ok)
        *ok = true;
    return reg_.mesh;
}

std::vector<uint32_t> BLCLogic::interpolate_fpn_clip_range(AeParam ae, bool *ok)
{
    std::vector<float> f;
    // A non-zero mode bypasses the table and the search, so the limits are fixed at 16 and -16
    // (codes 0x1000 and 0x1F000) and the shared index and ratio stay those of the preceding
    // search.
    if (clip_range_mode_) {
        f = {16.0f, -16.0f};
    } else {
        const auto &p = tuning_.again_fpn_clip_range;
        if (p.empty()) {
            std::printf("blc fpn table is empty\n");
            if (ok)
                *ok = false;
            return reg_.fpn_clip_range;
        }
        // This group depends on gain alone. The one-element exposure list keeps the exposure index
        // at 0 and its ratio at 1.
        find_index_ratio(tuning_.fpn_again_list, {0.0f}, ae);
        size_t gi = size_t(again_idx_);
        float r = again_ratio_;
        for (size_t j = 0; j < 2; ++j)
            f.push_back(r * p[gi][j] + (1.0f - r) * (r == 1.0f ? 0.0f : p[gi + 1][j]));
    }
    src_.fpn_clip_range = f;
    reg_.fpn_clip_range = {blc_encode_clip(f[0]), blc_encode_clip(f[1])};
    if (ok)
        *ok = true;
    return reg_.fpn_clip_range;
}

uint32_t BLCLogic::interpolate_iir_rate(AeParam ae, bool *ok)
{
    if (iir_rate_mode_) {
        src_.fpn_iir_rate = 0.984375f;
        // 252 is 0.984375 * 256, the code blc_encode_iir's scale gives, so src_ and reg_ describe
        // the same rate.
        reg_.fpn_iir_rate = 252;
    } else {
        const auto &rates = tuning_.again_fpn_iir_rate;
        if (rates.empty()) {
            std::printf("blc fpn table is empty\n");
            if (ok)
                *ok = false;
            // The return value is 0 here, while reg_ still holds the earlier rate.
            return 0;
        }
        find_index_ratio(tuning_.fpn_again_list, {0.0f}, ae);
        size_t gi = size_t(again_idx_);
        float r = again_ratio_;
        float x = r * rates[gi] + (1.0f - r) * (r == 1.0f ? 0.0f : rates[gi + 1]);
        src_.fpn_iir_rate = x;
        reg_.fpn_iir_rate = blc_encode_iir(x);
    }
    if (ok)
        *ok = true;
    return reg_.fpn_iir_rate;
}

void BLCLogic::set_tuning_param(const TuningParamBlc &param) { tuning_ = param; }

BlcLogicResult BLCLogic::run(const TuningParamBlc &param, AeParam ae)
{
    // The new tables must be in place before the interpolations read them. No ok flag is passed
    // on, so an empty group shows up in the result as its earlier vectors, or as 0 for the IIR
    // rate.
    set_tuning_param(param);
    BlcLogicResult out;
    out.sbl = interpolate_sbl(ae);
    out.mesh = interpolate_mesh_table(ae);
    out.fpn_clip_range = interpolate_fpn_clip_range(ae);
    out.fpn_iir_rate = interpolate_iir_rate(ae);
    return out;
}

// Drops the returned copy; the values are read afterwards through src() and reg().
void BLCLogic::update(TuningParamBlc param, AeParam ae) { run(param, ae); }

namespace {

void print_rows(const char *title, const std::vector<std::vector<float>> &rows)
{
    // The column count comes from the first row, though rows may differ in length; the loop below
    // prints each row at its own length.
    std::printf("%s (%zu, %zu) items:\n", title, rows.size(), rows.empty() ? size_t(0) : rows[0].size());
    for (const auto &r : rows) {
        for (float v : r)
            std::printf("%f,", double(v));
        std::printf("\n");
    }
}

void print_rows(const char *title, const std::vector<std::vector<uint32_t>> &rows)
{
    std::printf("%s (%zu, %zu) items:\n", title, rows.size(), rows.empty() ? size_t(0) : rows[0].size());
    for (const auto &r : rows) {
        for (uint32_t v : r)
            std::printf("%u,", v);
        std::printf("\n");
    }
}

} // namespace

void BLCLogic::print_src_params() const
{
    std::printf("src params\n");
    print_float_list("sbl", src_.sbl);
    print_rows("mesh table ", src_.mesh);
    print_float_list("fpn clip range ", src_.fpn_clip_range);
    std::printf("fpn iir rate %f\n", double(src_.fpn_iir_rate));
}

// Encodes the values passed in, not reg_, so a caller can see the codes of an arbitrary parameter
// set without disturbing the stored results.
void BLCLogic::print_unsigned_params(const BlcSrcParams &src) const
{
    BlcUnsignedParams u;
    for (float v : src.sbl)
        u.sbl.push_back(blc_encode_sbl(v));
    for (const auto &r : src.mesh) {
        u.mesh.emplace_back();
        for (float v : r)
            u.mesh.back().push_back(blc_encode_mesh(v));
    }
    for (float v : src.fpn_clip_range)
        u.fpn_clip_range.push_back(blc_encode_clip(v));
    u.fpn_iir_rate = blc_encode_iir(src.fpn_iir_rate);
    std::printf("unsigned params\n");
    print_int_list("sbl", u.sbl);
    print_rows("mesh table ", u.mesh);
    print_int_list("fpn clip range ", u.fpn_clip_range);
    std::printf("fpn iir rate %u\n", u.fpn_iir_rate);
}

} // namespace kzisp
