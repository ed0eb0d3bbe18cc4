// The runtime-variable buffer the NPU stand-in received with a task,
// decoded by flatc, and the values the converter puts on its grids.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "kz_interpreter_host.h"
#include "kz_test_validators.h"

namespace rd {

using Json = nlohmann::json;

// Task `index`'s runtime-variable buffer as JSON (null when it has none).
inline Json taskRtv(uint32_t index) {
    KZ_NPU_HOST_TASK_T t;
    if (KZ_NPU_HOST_GetTask(index, &t) != 0 || !t.pRtv)
        return Json();
    return kztest::flatcDecode(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/schemas/runtime_var.fbs", t.pRtv, t.nRtvLen);
}

// The entry of a field made for tensor `tensor` (its variable is named
// after it), or null.
inline Json entry(const Json &root, const char *field, const std::string &tensor) {
    if (!root.is_object() || !root.contains(field))
        return Json();
    for (const Json &e : root[field])
        if (e.value("name", std::string()) == tensor + "0")
            return e;
    return Json();
}

// x on the grid of 2^-F with I integer bits, clamped at its ends.
inline double grid(double x, int I, int F, bool is_signed) {
    double step = std::ldexp(1.0, F), top = std::ldexp(1.0, I) - std::ldexp(1.0, -F);
    if (x >= top)
        return top;
    if (!is_signed)
        return x < 0 ? 0.0 : std::floor(x * step) / step;
    if (x <= -std::ldexp(1.0, I))
        return -std::ldexp(1.0, I);
    return x >= 0 ? std::floor(x * step) / step : -std::trunc(-x * step) / step;
}

// A clip as the runtime reads it from its double (toward zero, negatives 0).
inline double word(double v) { return v <= 0 || std::isnan(v) ? 0.0 : std::min(std::trunc(v), 4294967295.0); }

// An affine tensor's doubles as the decoded entry holds them.
inline Json affineJson(const std::vector<double> &t) {
    Json scales = Json::array(), offsets = Json::array(), clips = Json::array();
    for (int c = 0; c < 4; ++c) {
        scales.push_back(grid(t[c], 4, 8, false));
        offsets.push_back(grid(t[4 + c], 24, 8, true));
        clips.push_back(static_cast<uint32_t>(word(t[8 + c])));
    }
    return Json{{"values_b", scales}, {"values_a", offsets}, {"words", clips}};
}

// The same fields of a decoded affine entry.
inline Json affineOf(const Json &e) {
    if (e.is_null())
        return e;
    return Json{{"values_b", e.value("values_b", Json::array())},
                {"values_a", e.value("values_a", Json::array())},
                {"words", e.value("words", Json::array())}};
}

inline Json srcRatioJson(const std::vector<double> &t) {
    Json a = Json::array(), b = Json::array();
    for (int c = 0; c < 4; ++c) {
        a.push_back(static_cast<uint32_t>(word(t[2 + c])));
        b.push_back(static_cast<uint32_t>(word(t[6 + c])));
    }
    return Json{
        {"value_a", grid(t[0], 9, 8, false)}, {"value_b", grid(t[1], 9, 8, false)}, {"words_a", a}, {"words_b", b}};
}

inline Json srcRatioOf(const Json &e) {
    if (e.is_null())
        return e;
    return Json{{"value_a", e.value("value_a", 0.0)},
                {"value_b", e.value("value_b", 0.0)},
                {"words_a", e.value("words_a", Json::array())},
                {"words_b", e.value("words_b", Json::array())}};
}

} // namespace rd
