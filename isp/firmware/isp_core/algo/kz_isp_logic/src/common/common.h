// Helpers shared by the tuning logics: rounding to register values, the list
// printers and the dynamic range compression curve.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kzisp {

// Scales in single precision, rounds half away from zero and saturates: a
// negative value or one that is not a number gives 0, everything above `max`
// gives `max`.
inline uint32_t to_reg_f(float v, float scale, uint32_t max)
{
    float x = v * scale;
    if (!(x >= 0.0f))
        return 0;
    float r = std::round(x);
    if (r >= float(max))
        return max;
    return uint32_t(r);
}

inline uint32_t float_bits(float f)
{
    uint32_t u;
    static_assert(sizeof u == sizeof f, "32-bit float");
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}

// Writes the name, " (", the length, "items) :", a line end, every value
// followed by "," and a line end to standard output; floats in the stream's
// default format (six significant digits, as "%g").
void print_float_list(const std::string &name, const std::vector<float> &list);
void print_int_list(const std::string &name, const std::vector<uint32_t> &list);
void print_int_list(const std::string &name, const std::vector<int32_t> &list);

// Number of Bézier samples of the compression curve: 1024 steps.
constexpr int kDrcSteps = 1024;

// The cubic Bézier tone curve of a compression ratio: x and y sampled at
// t = i / 1024 (i = 0 .. 1024, the last point set to (1, 1)); with `truncate`
// both lists are cut to 577 points, the last again (1, 1). A ratio outside
// 1 to 256 (or not a number) is refused: both lists come back empty.
std::pair<std::vector<float>, std::vector<float>> calc_drc_curve(float ratio, bool truncate);

// y at val by linear interpolation over ascending x. `ok` is cleared when val
// lies outside the curve (the lists cannot bracket it); the result is then 0.
float get_drc_value(const std::vector<float> &x, const std::vector<float> &y, float val, bool *ok = nullptr);

// How many times the process-wide Bernstein table has been built (1 once any
// curve was computed).
int drc_table_builds();

} // namespace kzisp
