/*
 * Prints named number lists to standard output, and samples and reads a cubic Bezier curve.
 * calc_drc_curve sums four control points set by a ratio, weighted by a shared table that is built
 * once under a lock. get_drc_value then interpolates y at a given x in such a pair of lists.
 */
#include "common.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

namespace kzisp {

// A comma follows the last value too: 0.5 and 2 print as "0.5,2,".
void print_float_list(const std::string &name, const std::vector<float> &list)
{
    std::printf("%s (%zuitems) :\n", name.c_str(), list.size());
    for (float v : list)
        std::printf("%g,", double(v));
    std::printf("\n");
}

void print_int_list(const std::string &name, const std::vector<uint32_t> &list)
{
    std::printf("%s (%zuitems) :\n", name.c_str(), list.size());
    for (uint32_t v : list)
        std::printf("%u,", v);
    std::printf("\n");
}

void print_int_list(const std::string &name, const std::vector<int32_t> &list)
{
    std::printf("%s (%zuitems) :\n", name.c_str(), list.size());
    for (int32_t v : list)
        std::printf("%d,", v);
    std::printf("\n");
}

namespace {

using BernsteinRow = std::array<float, 4>;

// The 1025 rows of cubic Bernstein weights, built once on first use under a
// lock of their own; the table lives until the process ends.
std::mutex g_table_lock;
std::unique_ptr<std::vector<BernsteinRow>> g_table;
int g_builds = 0;

// The reference stays valid after unlocking because g_table, once set, is not replaced.
const std::vector<BernsteinRow> &bernstein_table()
{
    std::lock_guard<std::mutex> lock(g_table_lock);
    if (!g_table) {
        auto t = std::make_unique<std::vector<BernsteinRow>>(kDrcSteps + 1);
        for (int i = 0; i <= kDrcSteps; ++i) {
            double s = double(i) / kDrcSteps;
            double u = 1.0 - s;
            (*t)[size_t(i)] = {float(u * u * u), float(3.0 * u * u * s), float(3.0 * s * s * u), float(s * s * s)};
        }
        g_table = std::move(t);
        ++g_builds;
    }
    return *g_table;
}

} // namespace

int drc_table_builds()
{
    std::lock_guard<std::mutex> lock(g_table_lock);
    return g_builds;
}

std::pair<std::vector<float>, std::vector<float>> calc_drc_curve(float ratio, bool truncate)
{
    const std::vector<BernsteinRow> &coeff = bernstein_table();
    // Written as a negation so that NaN is rejected too; the result is then two empty lists.
    if (!(ratio >= 1.0f && ratio <= 256.0f))
        return {};
    // For ratio 4 the inner control points are (0.25, 1) and (0.8, 0.95).
    const float xc[4] = {0.0f, 1.0f / ratio, 0.8f, 1.0f};
    const float yc[4] = {0.0f, 1.0f, float(1.0 - 0.2 / double(ratio)), 1.0f};
    std::vector<float> x(size_t(kDrcSteps) + 1), y(size_t(kDrcSteps) + 1);
    for (int i = 0; i < kDrcSteps; ++i) {
        float sx = 0.0f, sy = 0.0f;
        for (int k = 0; k < 4; ++k) {
            sx += coeff[size_t(i)][size_t(k)] * xc[k];
            sy += coeff[size_t(i)][size_t(k)] * yc[k];
        }
        x[size_t(i)] = sx;
        y[size_t(i)] = sy;
    }
    x[kDrcSteps] = y[kDrcSteps] = 1.0f;
    // Keeps steps 0 to 576 and moves the last to (1, 1), so the final segment jumps there from
    // step 575.
    if (truncate) {
        x.resize(577);
        y.resize(577);
        x[576] = y[576] = 1.0f;
    }
    return {std::move(x), std::move(y)};
}

float get_drc_value(const std::vector<float> &x, const std::vector<float> &y, float val, bool *ok)
{
    if (ok)
        *ok = true;
    // The binary search needs x in ascending order.
    size_t idx = size_t(std::lower_bound(x.begin(), x.end(), val) - x.begin());
    // Catches an empty x, a value past either end, lists of unequal length and NaN.
    if (idx == x.size() || x.size() != y.size() || !(val >= x[0])) {
        if (ok)
            *ok = false;
        return 0.0f;
    }
    if (idx == 0)
        return y[0];
    // Here x[idx - 1] < val <= x[idx], so the divisor is positive.
    return ((val - x[idx - 1]) * y[idx] + (x[idx] - val) * y[idx - 1]) / (x[idx] - x[idx - 1]);
}

} // namespace kzisp
