// The result checker: reference data that travel inside a model (layer
// references and the model outputs' bytes), compared with what the C-model
// produced: a unit's check word per command, a convolution command's output
// tile, and the model outputs in the planner's DDR image after the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <xtensor/xadapt.hpp>
#include <xtensor/xarray.hpp>
#include <xtensor/xexpression.hpp>
#include <xtensor/xtensor.hpp>

#include "cmd.pb.h"
#include "vortex_model.pb.h"

class Checker {
public:
    // The references of `model.debug_feat_bins`: each layer read by its bit
    // type and shaped by the first three `shape` entries (empty data
    // skipped), each output's bytes as they stand; a later name replaces an
    // earlier one. The model is not kept.
    explicit Checker(const npu_instructor::VortexModel &model);

    // Compares the check word of the command's unit with the second entry
    // of its Debug.crc. True when it returns; a mismatch prints the command
    // and throws AssertionError.
    bool crc_check(const std::vector<uint32_t> &words, const npu_instructor::Cmd &cmd);

    // Compares a convolution command's output tile (rows, columns, channels)
    // with the window of its layer reference at Debug.crs. False when there
    // is no reference or the closeness test fails without an exact
    // difference; an exact difference throws AssertionError after the lines.
    bool check(const npu_instructor::Cmd &cmd, const xt::xtensor<int32_t, 3> &tile);

    // Compares every model output's window of the DDR image with its bytes,
    // in order; the first that differs throws FinalCheckError. A window
    // outside the image is refused (InvalidParamsError).
    void final_check(const uint8_t *ddr, size_t ddr_size, const npu_instructor::BaseAddrs &addrs);

    std::unordered_map<std::string, xt::xtensor<double, 3>> layer_gt;
    std::unordered_map<std::string, xt::xtensor<uint8_t, 1>> output_gt;
};

// The element width of a reference's bit type: the packed widths, 16 for
// both 16-bit types, 32 for floats, 2 for every other value.
int databin_bit_width(int bit);

// The closeness of two values: equal infinities, or both finite and the
// difference within 1e-5 absolute or 1e-5 of the larger magnitude.
bool values_close(double a, double b);

// The closeness of two arrays, paired by broadcasting (xt::broadcast_error
// when the shapes cannot be matched); bytes have to be equal.
bool arrays_close(const xt::xarray<double> &a, const xt::xarray<double> &b);
bool bytes_close(const uint8_t *a, size_t na, const uint8_t *b, size_t nb);

// The text of an array: "{shape:[extents],data:JSON}", the JSON cut at
// `max_len` characters (0: no limit). Numbers as nlohmann writes them:
// floats in their shortest exact form (".0" when integral, null when not
// finite), integers in decimal.
namespace checker_detail {

void append_number(std::string &out, double v);
void append_number(std::string &out, uint64_t v);
void append_number(std::string &out, int64_t v);

// Writes one axis of the data as a JSON array, the elements taken from `it`
// in row-major order; stops once `limit` characters are written (0: never).
template <class It>
void append_axis(std::string &out, It &it, const std::vector<size_t> &shape, size_t axis, size_t limit)
{
    using value_type = std::decay_t<decltype(*it)>;
    out += '[';
    for (size_t i = 0; i < shape[axis]; ++i) {
        if (limit != 0 && out.size() >= limit)
            return;
        if (i)
            out += ',';
        if (axis + 1 < shape.size()) {
            append_axis(out, it, shape, axis + 1, limit);
            continue;
        }
        if constexpr (std::is_floating_point<value_type>::value)
            append_number(out, static_cast<double>(*it));
        else if constexpr (std::is_signed<value_type>::value)
            append_number(out, static_cast<int64_t>(*it));
        else
            append_number(out, static_cast<uint64_t>(*it));
        ++it;
    }
    out += ']';
}

} // namespace checker_detail

template <class E>
std::string format_array(const xt::xexpression<E> &expr, bool with_data, bool with_shape, size_t max_len)
{
    const auto &a = expr.derived_cast();
    std::string out;
    if (with_shape) {
        out += "{shape:[";
        for (size_t i = 0; i < a.dimension(); ++i) {
            if (i)
                out += ',';
            out += std::to_string(a.shape()[i]);
        }
        out += ']';
        if (!with_data)
            return out + "}";
        out += ",data:";
    }
    if (!with_data)
        return out;
    std::string data;
    const std::vector<size_t> shape(a.shape().begin(), a.shape().end());
    auto it = a.cbegin();
    if (shape.empty())
        checker_detail::append_number(data, static_cast<double>(*it));
    else
        checker_detail::append_axis(data, it, shape, 0, max_len);
    if (max_len != 0 && data.size() > max_len)
        data.resize(max_len);
    out += data;
    if (with_shape)
        out += '}';
    return out;
}

// A byte window over memory the caller owns, as format_array takes it.
inline auto byte_window(const uint8_t *data, size_t size)
{
    return xt::adapt(data, size, xt::no_ownership(), std::array<size_t, 1>{size});
}
