/*
 * Compares what the NPU model computed with reference data carried inside the compiled model. The
 * constructor decodes the references once into two tables keyed by name, one of layers as doubles
 * and one of raw output bytes, and the later checks only read them. Per command, crc_check
 * compares one check word and check compares a tile with a slice of its layer; final_check
 * compares whole output windows in the DDR image. A name without a reference is logged and does
 * not raise an error. Mismatches are reported through the log or stdout and mostly end in an
 * exception, so callers need to expect throws as well as return values.
 */
#include "npu_backend/checker.h"

#include "npu_backend/cmodel_log.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_errors.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <google/protobuf/text_format.h>
#include <nlohmann/json.hpp>
#include <xtensor/xbroadcast.hpp>
#include <xtensor/xview.hpp>

namespace {

constexpr const char *kModule = "checker";
// The lines the failure texts of the two comparisons name.
constexpr int kCrcFailLine = 108;
// Fixed numbers, unlike the __LINE__ the other throws pass, so moving code leaves these two
// failure texts unchanged.
constexpr int kFinalFailLine = 171;
constexpr size_t kDumpLen = 100;
// The array library's text for an element count that does not fit a shape.
constexpr const char *kReshapeText = "Cannot reshape with incorrect number of elements. Do you mean to resize?";

std::string text_form(const npu_instructor::Cmd &cmd)
{
    std::string text;
    google::protobuf::TextFormat::PrintToString(cmd, &text);
    return text;
}

// Each byte is widened to 32 bits before its shift: a plain uint8_t would promote to int, and a
// top byte of 0x80 or more shifted by 24 would reach the sign bit. Building the word from bytes
// also makes the result independent of host byte order and alignment.
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The reference's extents: the first three `shape` entries; a negative
// extent or a product other than the element count does not fit.
std::array<size_t, 3> layer_extents(const npu_instructor::DataBin &bin, size_t count)
{
    if (bin.shape_size() < 3)
        throw_assertion(kModule, __LINE__, "Checker", "bin.shape_size() >= 3");
    uint64_t product = 1;
    bool fits = true;
    std::array<size_t, 3> ext{};
    for (int i = 0; i < 3; ++i) {
        const int32_t e = bin.shape(i);
        // The sign test comes first, so a negative extent is never multiplied in as a huge
        // unsigned value. After an overflow the product is meaningless, but the cleared flag
        // already decides the outcome.
        if (e < 0 || __builtin_mul_overflow(product, static_cast<uint64_t>(e), &product))
            fits = false;
        ext[static_cast<size_t>(i)] = e < 0 ? 0 : static_cast<size_t>(e);
    }
    // Shape 2, 3, 4 accepts exactly 24 elements. A zero extent is valid when the data holds no
    // elements either.
    if (!fits || product != count)
        throw std::runtime_error(kReshapeText);
    return ext;
}

// A layer reference: its elements read by the bit type, one double each
// in stream order, shaped by the first three `shape` entries.
xt::xtensor<double, 3> read_layer(const npu_instructor::DataBin &bin)
{
    const std::string &s = bin.data_bin();
    const uint8_t *d = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    const int bit = static_cast<int>(bin.bit());
    xt::xtensor<double, 3> t;
    double *o = nullptr;
    // Has to run before anything is written through o, which stays null until the tensor is
    // allocated. Each case calls it with its own element count, so a shape that does not match
    // throws before any element is stored.
    auto shaped = [&](size_t count) {
        t = xt::xtensor<double, 3>::from_shape(layer_extents(bin, count));
        o = t.data();
    };
    switch (bit) {
    case npu_instructor::DataBin::UINT8:
        shaped(n);
        for (size_t i = 0; i < n; ++i)
            o[i] = d[i];
        break;
    case npu_instructor::DataBin::UINT16:
        // Integer division drops an incomplete last element: 5 bytes give 2 values. The 32-bit
        // case does the same with up to 3 trailing bytes.
        shaped(n / 2);
        for (size_t i = 0; i < n / 2; ++i)
            o[i] = static_cast<uint16_t>(d[2 * i] | d[2 * i + 1] << 8);
        break;
    case npu_instructor::DataBin::INT16:
        shaped(n / 2);
        // The pair is joined as unsigned and then reinterpreted as signed, so bytes FF FF become
        // 65535 and then -1.
        for (size_t i = 0; i < n / 2; ++i)
            o[i] = static_cast<int16_t>(static_cast<uint16_t>(d[2 * i] | d[2 * i + 1] << 8));
        break;
    case npu_instructor::DataBin::FLOAT32:
        shaped(n / 4);
        for (size_t i = 0; i < n / 4; ++i) {
            const uint32_t w = le32(d + 4 * i);
            float f;
            // Copying the bits avoids the aliasing violation of a pointer cast; the step from
            // float to double is exact.
            std::memcpy(&f, &w, sizeof f);
            o[i] = f;
        }
        break;
    default: {
        xt::xtensor<uint8_t, 1> bytes = xt::xtensor<uint8_t, 1>::from_shape({n});
        if (n)
            std::memcpy(bytes.data(), d, n);
        // The remaining types go through the bit decoder with their width. The element count is
        // known only from its result, so the shape is checked after decoding and not before.
        const xt::xtensor<int32_t, 1> u = simple_data_decode(bytes, databin_bit_width(bit), 0);
        shaped(u.size());
        std::copy(u.data(), u.data() + u.size(), o);
        break;
    }
    }
    return t;
}

// A bound of an axis of extent n: negative counts back from the end, and
// the result lies in 0..n.
size_t axis_bound(int64_t b, size_t n)
{
    const int64_t sn = static_cast<int64_t>(n);
    if (b < 0)
        b += sn;
    return static_cast<size_t>(std::clamp<int64_t>(b, 0, sn));
}

// The shape two shapes broadcast to, aligned at their last axes.
std::vector<size_t> broadcast_of(const std::vector<size_t> &a, const std::vector<size_t> &b)
{
    // The shorter shape is padded in front with ones: {4, 1, 3} and {5, 3} give {4, 5, 3}. An
    // extent of 1 yields to the other one even when that is 0, so the result can be empty.
    const size_t rank = std::max(a.size(), b.size());
    std::vector<size_t> out(rank);
    for (size_t i = 0; i < rank; ++i) {
        const size_t x = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const size_t y = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (x != y && x != 1 && y != 1)
            xt::throw_broadcast_error(a, b);
        out[i] = x == 1 ? y : x;
    }
    return out;
}

} // namespace

// Any value not listed, including one this switch does not know, counts as 2 bits wide.
int databin_bit_width(int bit)
{
    switch (bit) {
    case npu_instructor::DataBin::UINT4: return 4;
    case npu_instructor::DataBin::UINT8: return 8;
    case npu_instructor::DataBin::UINT10: return 10;
    case npu_instructor::DataBin::UINT12: return 12;
    case npu_instructor::DataBin::UINT14: return 14;
    case npu_instructor::DataBin::UINT16:
    case npu_instructor::DataBin::INT16: return 16;
    case npu_instructor::DataBin::FLOAT32: return 32;
    default: return 2;
    }
}

// Symmetric in its arguments: the difference may be up to 1e-5 outright, or up to 1e-5 of the
// larger magnitude. For 100 and 100.0005 the difference 0.0005 passes under the relative bound of
// about 0.001. A NaN is close to nothing, not even to another NaN.
bool values_close(double a, double b)
{
    // Infinities are close only to themselves (the relative bound of an
    // infinite magnitude would take in every finite value).
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    if (std::isnan(a) || std::isnan(b))
        return false;
    const double d = std::fabs(a - b);
    constexpr double tol = 1e-5;
    return d <= tol || d <= tol * std::max(std::fabs(a), std::fabs(b));
}

bool arrays_close(const xt::xarray<double> &a, const xt::xarray<double> &b)
{
    const std::vector<size_t> sa(a.shape().begin(), a.shape().end()), sb(b.shape().begin(), b.shape().end());
    // Computed before the equal-shape shortcut and throws for shapes that cannot be broadcast, so
    // incompatible arrays raise an error instead of returning false.
    const std::vector<size_t> shape = broadcast_of(sa, sb);
    // Equal shapes share one storage order, so the flat buffers can be walked directly without the
    // broadcast iterators. Two empty arrays compare as close.
    if (sa == sb) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!values_close(a.data()[i], b.data()[i]))
                return false;
        return true;
    }
    const auto va = xt::broadcast(a, shape);
    const auto vb = xt::broadcast(b, shape);
    auto ia = va.cbegin();
    for (auto ib = vb.cbegin(); ib != vb.cend(); ++ia, ++ib)
        if (!values_close(*ia, *ib))
            return false;
    return true;
}

bool bytes_close(const uint8_t *a, size_t na, const uint8_t *b, size_t nb)
{
    // The zero test keeps memcmp from being called with the null pointer that an empty window
    // passes.
    if (na == nb)
        return na == 0 || std::memcmp(a, b, na) == 0;
    if (na != 1 && nb != 1)
        xt::throw_broadcast_error(std::array<size_t, 1>{na}, std::array<size_t, 1>{nb});
    // The side of extent 1 takes the other's extent, 0 included.
    const size_t n = na == 1 ? nb : na;
    // Exactly one side has extent 1 here, and its single byte is compared with every byte of the
    // other: sizes 1 and 4 make four comparisons against a[0].
    for (size_t i = 0; i < n; ++i)
        if (a[na == 1 ? 0 : i] != b[nb == 1 ? 0 : i])
            return false;
    return true;
}

namespace checker_detail {

// The JSON serializer writes a double so that it reads back to the same value and keeps a decimal
// point, as in 1.0; NaN and infinities come out as null.
void append_number(std::string &out, double v) { out += nlohmann::json(v).dump(); }
void append_number(std::string &out, uint64_t v) { out += std::to_string(v); }
void append_number(std::string &out, int64_t v) { out += std::to_string(v); }

} // namespace checker_detail

Checker::Checker(const npu_instructor::VortexModel &model)
{
    const npu_instructor::DebugBins &bins = model.debug_feat_bins();
    for (const npu_instructor::DataBin &bin : bins.layers()) {
        // A layer without data gets no entry, so check later treats it as having no reference.
        // Outputs differ: an empty one is stored with size zero and is still compared.
        if (bin.data_bin().empty())
            continue;
        // A repeated name replaces the earlier entry. A bad shape throws out of the constructor,
        // so no checker exists with only part of its references.
        layer_gt[bin.name()] = read_layer(bin);
    }
    for (const npu_instructor::DataBin &bin : bins.outputs()) {
        const std::string &s = bin.data_bin();
        xt::xtensor<uint8_t, 1> bytes = xt::xtensor<uint8_t, 1>::from_shape({s.size()});
        if (!s.empty())
            std::memcpy(bytes.data(), s.data(), s.size());
        output_gt[bin.name()] = std::move(bytes);
    }
}

// Returns true for a match and also for command kinds that carry no comparison; a mismatch throws,
// so false is never returned.
bool Checker::crc_check(const std::vector<uint32_t> &words, const npu_instructor::Cmd &cmd)
{
    // Position of the unit's word in the list the caller passes. A warp, for example, reads
    // words[3] and so needs at least four words.
    size_t index = 0;
    switch (cmd.cmd_case()) {
    case npu_instructor::Cmd::kLd:
    case npu_instructor::Cmd::kSt:
    case npu_instructor::Cmd::kMv: index = 0; break;
    case npu_instructor::Cmd::kWarp:
    case npu_instructor::Cmd::kRemap:
    case npu_instructor::Cmd::kBlend:
    case npu_instructor::Cmd::kCcm: index = 3; break;
    case npu_instructor::Cmd::kConv: index = 8; break;
    default: return true;
    }
    const npu_instructor::Debug &dbg = cmd.debug();
    if (dbg.crc_size() < 2)
        throw_assertion(kModule, __LINE__, "crc_check", "cmd.debug().crc_size() >= 2");
    if (index >= words.size())
        throw_invalid_params(kModule, __LINE__, "crc_check",
                             "command %d (layer %s) has %zu check words, its unit's word is %zu", cmd.id(),
                             dbg.layer_name().c_str(), words.size(), index);
    const uint32_t word = words[index];
    // The reference is the second entry, which is why two are required above.
    const uint32_t gt = dbg.crc(1);
    if (word == gt) {
        cmodel_log_line(CMODEL_LOG_D, "crc_check", "CRC CHECK: layer_name: %s check successed!",
                        dbg.layer_name().c_str());
        return true;
    }
    // Flushed before the throw, so the command text is out even if the exception ends the process.
    std::printf("failed cmd: %s\n", text_form(cmd).c_str());
    std::fflush(stdout);
    // Both words are printed as signed, so 0xFFFFFFFF appears as -1.
    throw npu_instructor::AssertionError(string_format("[%s:%d %s]\n\tCRC CHECK FAILED! layer_name:%s crc:%d crc_gt:%d",
                                                       kModule, kCrcFailLine, "crc_check", dbg.layer_name().c_str(),
                                                       static_cast<int32_t>(word), static_cast<int32_t>(gt)));
}

// True means the tile matched or the command has no crs entries to place it; false covers a layer
// without a reference. The reference lookup comes first, so a missing reference gives false
// whatever crs holds.
bool Checker::check(const npu_instructor::Cmd &cmd, const xt::xtensor<int32_t, 3> &tile)
{
    const xt::xarray<double> out = xt::cast<double>(tile);
    const npu_instructor::Debug &dbg = cmd.debug();
    const std::string &name = dbg.layer_name();
    const auto it = layer_gt.find(name);
    if (it == layer_gt.end()) {
        cmodel_log_line(CMODEL_LOG_D, "check", "%s no gt", name.c_str());
        return false;
    }
    if (dbg.crs_size() == 0) {
        cmodel_log_line(CMODEL_LOG_F, "check", "the crs dont config, so skip check!");
        return true;
    }
    if (dbg.crs_size() < 2)
        throw_assertion(kModule, __LINE__, "check", "cmd.debug().crs_size() >= 2");
    const xt::xtensor<double, 3> &gt = it->second;
    // Widened to 64 bits so that adding a tile extent cannot overflow.
    const int64_t r0 = dbg.crs(0), r1 = dbg.crs(1);
    // The tile's origin and end are resolved separately, each counting from the back when
    // negative. On an axis of 10, origin 8 with 4 rows gives 8..10, and origin -4 with 2 rows
    // gives 6..8. A slice clipped to 2 rows against a 4-row tile makes the comparison throw a
    // broadcast error.
    const size_t b0 = axis_bound(r0, gt.shape()[0]), e0 = axis_bound(r0 + static_cast<int64_t>(tile.shape()[0]), gt.shape()[0]);
    const size_t b1 = axis_bound(r1, gt.shape()[1]), e1 = axis_bound(r1 + static_cast<int64_t>(tile.shape()[1]), gt.shape()[1]);
    const size_t e2 = std::min(tile.shape()[2], gt.shape()[2]);
    // The max keeps a range from running backwards: origin -2 with 2 rows on an axis of 10
    // resolves to 8 and 0, which becomes an empty slice. Storing the view as an array gives
    // contiguous data for the flat indexing below. The last axis has no origin and starts at 0.
    const xt::xarray<double> gtout =
        xt::view(gt, xt::range(b0, std::max(b0, e0)), xt::range(b1, std::max(b1, e1)), xt::range(size_t{0}, e2));
    if (arrays_close(out, gtout))
        return true;
    cmodel_log_line(CMODEL_LOG_F, "check", "%s check fail", name.c_str());
    cmodel_log_line(CMODEL_LOG_F, "check", "fail cmd: %s", text_form(cmd).c_str());
    cmodel_log_line(CMODEL_LOG_F, "check", "out %s", format_array(out, true, true, kDumpLen).c_str());
    cmodel_log_line(CMODEL_LOG_F, "check", "gtout %s", format_array(gtout, true, true, kDumpLen).c_str());
    // gtout never holds more elements than the tile: each of its extents is
    // at most the tile's.
    for (size_t e = 0; e < gtout.size(); ++e) {
        const double o = out.data()[e], g = gtout.data()[e];
        // Exact equality, stricter than the tolerance that decided the failure, so the first pair
        // reported may itself lie within tolerance.
        if (o == g)
            continue;
        const std::string text =
            string_format("out[%zd] is %.0f != gtout[%zd] is %.0f", static_cast<ssize_t>(e), o, static_cast<ssize_t>(e), g);
        cmodel_log_line(CMODEL_LOG_F, "check", "%s", text.c_str());
        throw npu_instructor::AssertionError(npu_location_header(kModule, __LINE__, "check") + text);
    }
    // With equal shapes some pair differs and the loop has thrown. This is reached when
    // broadcasting was involved: a tile column of 5, 7 against a single reference 5 fails on the
    // 7, while the flat loop only compares the first pair.
    return false;
}

// Stops with an exception at the first output that differs, so later outputs are not compared. An
// output without a reference is skipped before its window is validated.
void Checker::final_check(const uint8_t *ddr, size_t ddr_size, const npu_instructor::BaseAddrs &addrs)
{
    for (const npu_instructor::BaseAddr &ba : addrs.outputs()) {
        const std::string &name = ba.name();
        const auto it = output_gt.find(name);
        if (it == output_gt.end()) {
            cmodel_log_line(CMODEL_LOG_I, "final_check", "Output %s no gt", name.c_str());
            continue;
        }
        const int64_t s = ba.start_addr(), e = ba.end_addr();
        // The window is half open: 100 to 164 covers 64 bytes, and the end may equal the image
        // size. Testing s < 0 and e < s first ensures that e is not negative when it is cast to
        // unsigned. A null image is accepted only for an empty window.
        if (s < 0 || e < s || static_cast<uint64_t>(e) > static_cast<uint64_t>(ddr_size) || (e > s && !ddr))
            throw_invalid_params(kModule, __LINE__, "final_check",
                                 "output %s: window %d to %d is outside the DDR image of %zu bytes", name.c_str(),
                                 ba.start_addr(), ba.end_addr(), ddr_size);
        const size_t wn = static_cast<size_t>(e - s);
        const uint8_t *w = wn ? ddr + s : nullptr;
        const xt::xtensor<uint8_t, 1> &gt = it->second;
        // Sizes that differ with neither equal to 1 throw a broadcast error here, before anything
        // is dumped.
        if (bytes_close(w, wn, gt.data(), gt.size())) {
            cmodel_log_line(CMODEL_LOG_I, "final_check", "FINAL_CHECK: output %s check successed!", name.c_str());
            continue;
        }
        cmodel_log_line(CMODEL_LOG_F, "final_check", "out %s",
                        format_array(byte_window(w, wn), true, true, kDumpLen).c_str());
        cmodel_log_line(CMODEL_LOG_F, "final_check", "gtout %s", format_array(gt, true, true, kDumpLen).c_str());
        // Over the broadcast extent: a side of extent 1 meets every byte of
        // the other.
        const size_t n = wn == 1 ? gt.size() : wn;
        // Logs every differing byte before the throw, whereas check stops at its first differing
        // element.
        for (size_t i = 0; i < n; ++i) {
            const int o = w[wn == 1 ? 0 : i], g = gt.data()[gt.size() == 1 ? 0 : i];
            if (o != g)
                cmodel_log_line(CMODEL_LOG_F, "final_check", "out[%zd] is %d != gtout[%zd] is %d",
                                static_cast<ssize_t>(i), o, static_cast<ssize_t>(i), g);
        }
        throw npu_instructor::FinalCheckError(string_format("[%s:%d %s]\n\tFINAL CHECK: %s check fail", kModule,
                                                            kFinalFailLine, "final_check", name.c_str()));
    }
}
