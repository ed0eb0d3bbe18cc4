// The fused multiply-add block of a DMA stream and its tone-curve tables.
#include "npu_backend/dma_loaders.h"

#include "dma_util.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/npu_errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

namespace Tarnwick {

using namespace dmautil;
namespace ni = npu_instructor;

namespace {

// Module and function names passed to the error helpers; the helpers above load_fma_cfgt also
// report FN, so their errors carry the name load_fma_cfgt.
constexpr const char *M = "npu_dma_fma";
constexpr const char *FN = "load_fma_cfgt";

// Bits per pixel for each data mode. Callers use at(), so a mode that isn't listed ends in
// std::out_of_range rather than a width of zero and a later division by it.
const std::map<int, uint32_t> &widthTable()
{
    static const std::map<int, uint32_t> t{{ni::UINT4, 4},  {ni::UINT8, 8},    {ni::INT8, 8},   {ni::UINT16, 16},
                                           {ni::INT16, 16}, {ni::FLOAT32, 32}, {ni::UINT64, 64}};
    return t;
}
// Maps a crossbar source to the index of its select register. Results from the same unit share an
// index: Add, Sub and Comp all give 6, and the adder's op field tells them apart; Mult and Square
// share 7, Sqrt and Drc share 9.
const std::map<int, int> &sourceGroup()
{
    using C = ni::CrossBar;
    static const std::map<int, int> t{{C::Ch0, 0},    {C::Ch1, 1},  {C::Ch2, 2},  {C::Ch3, 3},    {C::Stats, 4},
                                      {C::FMA0_r, 5}, {C::Add, 6},  {C::Sub, 6},  {C::Comp, 6},   {C::Mult, 7},
                                      {C::Square, 7}, {C::Div, 8},  {C::Sqrt, 9}, {C::Drc, 9}};
    return t;
}
const std::map<int, uint8_t> &methodTable()
{
    using S = ni::Stats;
    static const std::map<int, uint8_t> t{{S::SUM, 0}, {S::MAX, 3}, {S::ARGMAX, 5}, {S::MIN, 2}, {S::ARGMIN, 4}};
    return t;
}
// Base-2 logarithm of the channel count, limited to powers of two from 1 to 32; any other count
// makes at() throw.
const std::map<uint32_t, uint32_t> &cTypeTable()
{
    static const std::map<uint32_t, uint32_t> t{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}};
    return t;
}

// Rejects a list longer than the fixed register array it is about to be copied into. The copy
// loops run to the length of the list, so this check must come before them.
template <typename R> void limitList(const R &list, int max, const char *field)
{
    if (list.size() > max)
        throw_invalid_params(M, __LINE__, FN, "%s holds %d values, at most %d fit", field, list.size(), max);
}

// Window and repeat pattern of one operand (input channel or statistics).
struct Broad {
    // The width is looked up as soon as a Broad is built, so an unlisted data mode throws even
    // when both repeat counts are zero.
    uint32_t L, S, N, r, p, w;
    explicit Broad(const ni::BroadInfo &b)
        : L(static_cast<uint32_t>(b.window_length())), S(static_cast<uint32_t>(b.window_stride())),
          N(static_cast<uint32_t>(b.window_num())), r(static_cast<uint32_t>(b.line_repeat_num())),
          p(static_cast<uint32_t>(b.pixel_repeat_num())), w(widthTable().at(b.data_mode()))
    {
    }
    // The cycle helpers return the highest cycle index, not a count: 8 * L bits are split into
    // 128-bit cycles, rounded up, less one. L = 16 gives 127 >> 7 = 0 and L = 32 gives 255 >> 7 =
    // 1.
    uint32_t windowCycles() const { return (8 * L - 1) >> 7; }
    uint32_t strideCycles() const { return (8 * S - 1) >> 7; }
    // Spans from the start of the first window to the end of the last. With L = 32, S = 32 and N =
    // 4 that is 128, so 1023 >> 7 = 7, meaning eight cycles.
    uint32_t lineCycles() const { return (8 * (L + S * (N - 1)) - 1) >> 7; }
};

const char *kWindowNum = "window_num can't bigger than 65536 (HW limit), now window_num= %d";
const char *kLineRepeat = "line_repeat_num can't bigger than 262144 (HW limit), now line_repeat_num= %d";

// Checks the pattern against the limits of channel j and fills that channel's slot in the
// per-channel arrays. Without broad info nothing is touched, so values set earlier by
// load_fma_cfgt stay.
void loadChannelBroad(const ni::InputStream &s, int j, fma_data_gen_cfg_t &g)
{
    if (!s.has_broad_info())
        return;
    const Broad b(s.broad_info());
    // Channels 0 and 1 take windows and strides up to 256, channels 2 and 3 up to 1024, so the
    // same pattern can be valid on one channel and refused on another.
    if (j < 2) {
        if (b.L > 256)
            throw_invalid_params(M, 240, FN,
                                 "window_length can't bigger than 256 (HW limit) when fma-ch = {0 or 1}, now "
                                 "window_length= %d",
                                 static_cast<int>(b.L));
        if (b.S > 256)
            throw_invalid_params(M, 243, FN,
                                 "window_stride can't bigger than 256 (HW limit) when fma-ch = {0 or 1}, now "
                                 "window_stride= %d",
                                 static_cast<int>(b.S));
    } else {
        if (b.L > 1024)
            throw_invalid_params(M, 247, FN,
                                 "window_length can't bigger than 1024 (HW limit) when fma-ch = {2 or 3}, now "
                                 "window_length= %d",
                                 static_cast<int>(b.L));
        if (b.S > 1024)
            throw_invalid_params(M, 250, FN,
                                 "window_stride can't bigger than 1024 (HW limit) when fma-ch = {2 or 3}, now "
                                 "window_stride= %d",
                                 static_cast<int>(b.S));
    }
    // The registers hold count minus one, so the limit itself is still allowed: 65536 windows are
    // stored as 65535.
    if (b.N > 65536)
        throw_invalid_params(M, 254, FN, kWindowNum, static_cast<int>(b.N));
    if (b.r > 262144)
        throw_invalid_params(M, 257, FN, kLineRepeat, static_cast<int>(b.r));
    // A repeat count of zero means no line broadcast; the enable and its counters are then left as
    // they were.
    if (b.r != 0) {
        // The window must fill whole 128-bit cycles. L = 16 with 8-bit pixels gives 128 and
        // passes; L = 8 gives 64 and throws.
        if (b.L * b.w % 128 != 0)
            throw_assertion_op(M, 261, FN, "window_length * pixel_width % 128", "==", "0", b.L * b.w % 128, 0);
        g.line_brd_en[j] = 1;
        g.window_repeat_max[j] = b.r - 1;
        g.window_cycle_max[j] = b.windowCycles();
        g.window_stride_max[j] = b.strideCycles();
        g.window_num_max[j] = b.N - 1;
        g.line_cycle_max[j] = static_cast<uint16_t>(b.lineCycles());
    }
    // Pixel broadcast is independent of line broadcast, so both can be on for one channel.
    if (b.p != 0) {
        g.pixel_brd_en[j] = 1;
        g.pixel_repeat_max[j] = b.p - 1;
        g.pixel_ch_mode[j] = static_cast<uint8_t>(s.data_mode());
        // Last pixel index within a 128-bit cycle: 15 for 8-bit pixels, 3 for FLOAT32.
        g.pixel_ch_max[j] = 128 / b.w - 1;
    }
}

// Does for the statistics operand what loadChannelBroad does for an input channel, but there is a
// single register set, the 256 limits apply, and the pixel mode comes from the broad info itself.
void loadStatsBroad(const ni::BroadInfo &bi, fma_brd_cfg_t &c)
{
    const Broad b(bi);
    if (b.L > 256)
        throw_invalid_params(M, 530, FN, "window_length can't bigger than 256 when fma-ch = 4, now window_length= %d",
                             static_cast<int>(b.L));
    if (b.S > 256)
        throw_invalid_params(M, 533, FN, "window_stride can't bigger than 256 when fma-ch = 4, now window_stride= %d",
                             static_cast<int>(b.S));
    if (b.N > 65536)
        throw_invalid_params(M, 536, FN, kWindowNum, static_cast<int>(b.N));
    if (b.r > 262144)
        throw_invalid_params(M, 539, FN, kLineRepeat, static_cast<int>(b.r));
    if (b.r != 0) {
        if (b.L * b.w % 128 != 0)
            throw_assertion_op(M, 543, FN, "window_length * pixel_width % 128", "==", "0", b.L * b.w % 128, 0);
        c.window_repeat_max = b.r - 1;
        c.window_num_max = b.N - 1;
        c.line_cycle_max = b.lineCycles();
        c.window_cycle_max = b.windowCycles();
        c.window_stride_max = b.strideCycles();
        c.line_brd_en = 1;
    }
    if (b.p != 0) {
        c.pixel_repeat_max = b.p - 1;
        c.pixel_brd_en = 1;
        c.pixel_ch_mode = static_cast<uint32_t>(bi.data_mode());
        c.pixel_ch_max = 128 / b.w - 1;
    }
}

// Fills a result descriptor for either the FMA output or the statistics output. The checked flag
// only picks which kind of error an oversized data_num raises; both settings refuse more than
// 65536.
void loadResult(const ni::ResInfo &r, fma_res_cfg_t &c, bool checked)
{
    c.ch_mode = static_cast<uint32_t>(r.data_mode()) & 7;
    // An explicit count wins and is stored less one. Otherwise the count is what fits in 256 bits:
    // FLOAT32 gives 256 / 32 - 1 = 7, UINT8 gives 31.
    if (r.data_num() > 0) {
        if (r.data_num() > 65536) {
            if (checked)
                throw_assertion_op(M, 410, FN, "res_info.data_num()", "<=", "65536", r.data_num(), 65536);
            throw_invalid_params(M, __LINE__, FN, "stats res_info data_num can't bigger than 65536, now data_num= %d",
                                 r.data_num());
        }
        c.ch_max = static_cast<uint32_t>(r.data_num() - 1);
    } else {
        c.ch_max = 256 / widthTable().at(r.data_mode()) - 1;
    }
    // Every output starts with an exponent offset of 0x80 and a data offset of 0; nothing later in
    // this loader changes them.
    std::fill(std::begin(c.exp_offset), std::end(c.exp_offset), 0x80);
    std::fill(std::begin(c.data_offset), std::end(c.data_offset), 0);
}

// Strided read or write of one FMA channel: lengths, counts and strides.
template <typename D> void loadChannelLists(const D &d, dma_chn_cfg_t &c, int stepLine, const char *stepText)
{
    // These checks guard the two loops below, which index the four-entry num_max and stride arrays
    // by list position.
    limitList(d.times(), 4, "times");
    limitList(d.step(), 4, "step");
    // Lengths and counts are stored less one, so subsize and each entry of times are expected to
    // be at least 1.
    c.byte_max = static_cast<uint32_t>(d.subsize()) - 1;
    for (int k = 0; k < d.times_size(); ++k)
        c.num_max[k] = static_cast<uint32_t>(d.times(k)) - 1;
    for (int k = 0; k < d.step_size(); ++k) {
        // Strides are stored in 16-byte units, so a remainder would be lost in the division: 64
        // becomes 4, while 40 throws. Entries beyond the end of the list keep their previous
        // value.
        if (d.step(k) % 16 != 0)
            throw_assertion_op(M, stepLine, FN, stepText, "==", "0", d.step(k) % 16, 0);
        c.stride[k] = d.step(k) / 16;
    }
}

// Turns 17 knots into 16 segments. Each segment gets a start position, a reciprocal step and 16
// evenly spaced samples, which makes 256 entries plus the closing value in last. The knots must
// not decrease.
template <typename F> void buildCurve(idrc_curve_t &c, const double *x, F value, uint16_t last, double o,
                                      double stepScale, bool sqrtPos)
{
    for (int i = 0; i < 16; ++i) {
        const double d = x[i + 1] - x[i];
        // Maps a knot onto the 16-bit input scale and clamps it at 65535. With sqrtPos the knots
        // are already on that scale; otherwise they are scaled by 2048 and shifted by o. For tanh,
        // x = 0 lands on 32768, and for exp, x = 32 would give 65536.5 and is clamped.
        c.position[i] = static_cast<uint16_t>(
            sat<uint32_t>(sqrtPos ? std::min(x[i] + 0.5, 65535.0) : std::min(0.5 + 2048 * x[i] + o, 65535.0)));
        // Two equal knots form an empty segment; it takes the largest 32-bit step instead of
        // dividing by zero. The exp curve relies on this for its repeated 32 knots.
        c.step[i] = d == 0 ? 0xFFFFFFFFull : sat<uint32_t>(stepScale / d);
        // Samples start at the left knot and stop one sixteenth short of the right one, which is
        // the first sample of the next segment. Between 0 and 1, j = 8 evaluates at 0.5.
        for (int j = 0; j < 16; ++j)
            c.lut_data[16 * i + j] = value(x[i] + j * d / 16);
    }
    c.lut_data[256] = last;
}

// Overwrites one complete table of the engine. The byte counts come from the source arrays, so
// each row of the target must be at least as large as its counterpart in idrc_curve_t.
void copyCurve(const idrc_curve_t &c, fma_idrc_teng_cfg_t &t, int table)
{
    std::memcpy(t.position[table], c.position, sizeof c.position);
    std::memcpy(t.step[table], c.step, sizeof c.step);
    std::memcpy(t.lut_data[table], c.lut_data, sizeof c.lut_data);
}

// Packs a sign list into eight bits, one per lane, repeating a short list: {1, 0} becomes 0x55.
// The list must not be empty, because of the modulo, and entries are expected to be 0 or 1,
// because adding a larger one would spill into the next lane.
template <typename L> uint16_t signMask(const L &list)
{
    uint32_t v = 0;
    const int n = static_cast<int>(list.size());
    for (int k = 0; k < 8; ++k)
        v += static_cast<uint32_t>(list[static_cast<size_t>(k % n)]) << k;
    return static_cast<uint16_t>(v);
}

} // namespace

// Gives the register image of a value as a 32-bit float, for example 0x3F800000 for 1.0. Every NaN
// is reduced to one fixed pattern, so the output doesn't depend on the NaN payload.
uint32_t to_float32_bits(double x)
{
    if (std::isnan(x))
        return 0x7F800001u;
    const float f = static_cast<float>(x);
    uint32_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules that a pointer
    // cast would break.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Built on the first call and shared from then on; initialization of a local static is thread-safe
// and the reference stays valid for callers to copy from.
const idrc_curve_t &idrc_tanh_curve()
{
    static const idrc_curve_t c = [] {
        static const double x[17] = {-16, -11.02444, -9.349832844, -7.646903444, -5.873011088, -3.8921362464,
                                     -2,  -1,        0,            1,            2,            3.8921362464,
                                     5.873011088, 7.646903444, 9.349832844, 11.02444, 16};
        idrc_curve_t r{};
        // The output is shifted so that tanh = 0 sits at 32768. The upper end would reach 65536
        // and is clamped to 65535, which is also the closing entry.
        buildCurve(r, x,
                   [](double v) { return static_cast<uint16_t>(sat<uint32_t>(std::min(32768 + 32768 * std::tanh(v), 65535.0))); },
                   65535, 32768, 33554432.0, false);
        return r;
    }();
    return c;
}

const idrc_curve_t &idrc_exp_curve()
{
    static const idrc_curve_t c = [] {
        // The curve is treated as flat from 32 on: the remaining knots repeat, so those segments
        // are empty and their samples all equal the value at 32, which rounds to 0.
        static const double x[17] = {0, 1.011, 2.022, 3.033, 4.044, 5.055, 6.066, 7.077, 8.673,
                                     12.333, 32, 32, 32, 32, 32, 32, 32};
        idrc_curve_t r{};
        buildCurve(r, x, [](double v) { return static_cast<uint16_t>(sat<uint32_t>(0.5 + 65535 * std::exp(-v))); }, 0,
                   0, 33554432.0, false);
        return r;
    }();
    return c;
}

const idrc_curve_t &idrc_sqrt_curve()
{
    static const idrc_curve_t c = [] {
        double x[17];
        // Knots are squares from 128 to 256 in steps of 8, less one after the first, so segments
        // are even in the root rather than the input: 16384, 18495, and finally 65535. The samples
        // then run from 256 * 128 = 32768 up to 65535.
        x[0] = 16384;
        for (int k = 1; k <= 16; ++k)
            x[k] = (128.0 + 8 * k) * (128.0 + 8 * k) - 1;
        idrc_curve_t r{};
        buildCurve(r, x,
                   [](double v) { return static_cast<uint16_t>(std::min(std::floor(256 * std::sqrt(v)), 65535.0)); },
                   65535, 0, 68719476736.0, true);
        return r;
    }();
    return c;
}

// Describes a buffer scattered over up to four blocks as a linear run with jumps. Each entry holds
// the linear address where a block ends and the distance from there to the start of the next one.
// Addresses past the fourth are ignored.
void load_jump_cfg(const ni::Detail &d, dma_jump_cfg_t &j)
{
    const std::vector<uint64_t> A64 = get_addr_from_details(d);
    // A single block needs no jump, so the configuration is left untouched and jump_en isn't set.
    if (A64.size() < 2)
        return;
    const size_t used = std::min<size_t>(A64.size(), 4);
    // The size of the last block is never read, so one size fewer than the number of addresses is
    // enough.
    if (static_cast<size_t>(d.addrsize_size()) < used - 1)
        throw_assertion(M, __LINE__, "load_jump_cfg", "details.addrsize_size() >= details_addr.size() - 1");
    uint32_t A[4];
    for (size_t i = 0; i < used; ++i)
        A[i] = static_cast<uint32_t>(A64[i]);
    j.jump_en = 1;
    // run counts as if all blocks followed the first without gaps, so each skip is the total
    // offset from that linear address, not the gap since the previous jump. Blocks at 0, 256 and
    // 1024 with sizes 64 and 64 give threshold 64 with skip 192, then threshold 128 with skip 896.
    uint32_t run = A[0] + static_cast<uint32_t>(d.addrsize(0));
    auto entry = [&](int e, uint32_t next) {
        j.jump_thr[e] = run;
        // The unsigned difference is reinterpreted as signed, so a next block at a lower address
        // gives a negative skip.
        j.jump_skip[e] = static_cast<int32_t>(next - run);
        if (j.jump_skip[e] % 16 != 0)
            throw_assertion_op(M, 43, "load_jump_cfg", "jump_cfg.jump_skip[j] % 16", "==", "0", j.jump_skip[e] % 16,
                               0);
        if (j.jump_thr[e] % 16 != 0)
            throw_assertion_op(M, 44, "load_jump_cfg", "jump_cfg.jump_thr[j] % 16", "==", "0", j.jump_thr[e] % 16, 0);
    };
    entry(0, A[1]);
    if (used == 2) {
        // Unused entries repeat the last real one, so all three slots always hold a consistent
        // threshold and skip.
        j.jump_thr[1] = j.jump_thr[2] = j.jump_thr[0];
        j.jump_skip[1] = j.jump_skip[2] = j.jump_skip[0];
        return;
    }
    run += static_cast<uint32_t>(d.addrsize(1));
    entry(1, A[2]);
    if (used == 3) {
        j.jump_thr[2] = j.jump_thr[1];
        j.jump_skip[2] = j.jump_skip[1];
        return;
    }
    run += static_cast<uint32_t>(d.addrsize(2));
    entry(2, A[3]);
}

// Loads the lookup engine from the protobuf form. The sign masks and table selects cover eight
// lanes, while the curve data goes to the one table named by lut_index.
void load_idrc(const ni::DrcSet &g, fma_cfg_t &fma)
{
    auto &t = fma.crs_cfg.idrc_cfg.teng_cfg;
    const char *f = "load_idrc";
    // All three lists are repeated over eight lanes with a modulo by their size, so an empty one
    // has to be refused before signMask or the select loop runs.
    if (g.select_size() == 0 || g.input_sign_size() == 0 || g.output_sign_size() == 0)
        throw_invalid_params(M, __LINE__, f, "drc_set select, input_sign and output_sign must not be empty, now %d, %d, %d",
                             g.select_size(), g.input_sign_size(), g.output_sign_size());
    if (g.lut_index() < 0 || g.lut_index() > 3)
        throw_invalid_params(M, __LINE__, f, "drc_set lut_index must be 0 to 3, now lut_index= %d", g.lut_index());
    // The masks are merged by OR, so bits already set in the configuration survive; loading a
    // fresh pattern relies on these fields starting at zero.
    t.output_signed = static_cast<uint16_t>(t.output_signed | signMask(g.output_sign()));
    t.input_signed = static_cast<uint16_t>(t.input_signed | signMask(g.input_sign()));
    for (int32_t s : g.select())
        if (!(s < 4))
            throw_assertion_op(M, 66, f, "sel", "<", "4", s, 4);
    uint32_t sel = 0;
    // Two bits per lane, with lane 0 lowest. A select list of {0, 1} repeats as 0, 1, 0, 1 and so
    // on, which packs to 0x4444.
    for (int k = 0; k < 8; ++k)
        sel |= (static_cast<uint32_t>(g.select(k % g.select_size())) & 3) << (2 * k);
    t.sel = static_cast<uint16_t>(t.sel | sel);
    const int tb = g.lut_index();
    // Every entry writes to the same table tb, so with several entries the later ones overwrite
    // what the earlier ones put there.
    for (const ni::DrcData &e : g.drc_datas()) {
        switch (e.lut_type()) {
        // INVALID marks a table supplied as raw values rather than a built-in curve. Shorter lists
        // fill only the front of the arrays, and steps or starts beyond 16 are ignored.
        case ni::INVALID:
            if (e.lut_data_size() > 257)
                throw_invalid_params(M, __LINE__, f, "lut_data holds %d values, at most 257 fit", e.lut_data_size());
            for (int i = 0; i < e.lut_data_size(); ++i)
                t.lut_data[tb][i] = static_cast<uint16_t>(e.lut_data(i));
            for (int k = 0; k < 16 && k < e.step_size(); ++k)
                t.step[tb][k] = e.step(k);
            for (int k = 0; k < 16 && k < e.start_size(); ++k)
                t.position[tb][k] = static_cast<uint16_t>(e.start(k));
            break;
        case ni::TANH:
            copyCurve(idrc_tanh_curve(), t, tb);
            break;
        case ni::EXP:
            copyCurve(idrc_exp_curve(), t, tb);
            break;
        default:
            cmodel_fatal_text(string_format("\33[31mlut_type %d Not implemented yet!\33[m\n", static_cast<int>(e.lut_type())),
                              "lut_type == EXP || lut_type == TANH || lut_type == INVALID", M, f, __LINE__);
        }
    }
    t.lut_index = static_cast<uint8_t>(g.lut_index());
    t.lut_replace = static_cast<uint8_t>(g.lut_replace());
}

// JSON form of the loader above. It writes only to table 0, leaves lut_index and lut_replace
// alone, and names its built-in curves by string: exp and sqrt here, against TANH and EXP in the
// protobuf form.
void load_idrc(const nlohmann::json &j, fma_cfg_t &fma)
{
    auto &t = fma.crs_cfg.idrc_cfg.teng_cfg;
    const char *f = "load_idrc";
    // Folds a missing key and a wrong type into one parameter error that names the key, so no JSON
    // library exception leaves through this path.
    auto ints = [&](const nlohmann::json &o, const char *key) {
        try {
            return o.at(key).get<std::vector<int64_t>>();
        } catch (const nlohmann::json::exception &) {
            throw_invalid_params(M, __LINE__, f, "key \"%s\" is missing or not an array of integers", key);
        }
    };
    const std::vector<int64_t> in = ints(j, "input_sign"), out = ints(j, "output_sign"), sel = ints(j, "select");
    if (in.empty() || out.empty() || sel.empty())
        throw_invalid_params(M, __LINE__, f, "select, input_sign and output_sign must not be empty, now %d, %d, %d",
                             static_cast<int>(sel.size()), static_cast<int>(in.size()), static_cast<int>(out.size()));
    t.input_signed = static_cast<uint16_t>(t.input_signed | signMask(in));
    t.output_signed = static_cast<uint16_t>(t.output_signed | signMask(out));
    for (int64_t s : sel)
        if (!(s < 4))
            throw_assertion_op(M, 120, f, "sel", "<", "4", s, 4);
    uint32_t sv = 0;
    for (int k = 0; k < 8; ++k)
        sv |= (static_cast<uint32_t>(sel[static_cast<size_t>(k) % sel.size()]) & 3) << (2 * k);
    t.sel = static_cast<uint16_t>(t.sel | sv);
    const nlohmann::json *datas;
    try {
        datas = &j.at("drc_datas");
    } catch (const nlohmann::json::exception &) {
        throw_invalid_params(M, __LINE__, f, "key \"%s\" is missing", "drc_datas");
    }
    if (!datas->is_array())
        throw_invalid_params(M, __LINE__, f, "key \"%s\" is not an array", "drc_datas");
    for (const nlohmann::json &e : *datas) {
        if (!e.is_object())
            throw_invalid_params(M, __LINE__, f, "drc_datas entries must be objects");
        const auto lt = e.find("lut_type");
        if (lt == e.end())
            throw_invalid_params(M, __LINE__, f, "key \"%s\" is missing", "lut_type");
        // A null lut_type stands for raw values, as INVALID does above, but the key must still be
        // present, and so must lut_data, step and start.
        if (lt->is_null()) {
            const std::vector<int64_t> lut = ints(e, "lut_data"), step = ints(e, "step"), start = ints(e, "start");
            if (lut.size() > 257)
                throw_invalid_params(M, __LINE__, f, "lut_data holds %d values, at most 257 fit", static_cast<int>(lut.size()));
            for (size_t i = 0; i < lut.size(); ++i)
                t.lut_data[0][i] = static_cast<uint16_t>(lut[i]);
            for (size_t k = 0; k < 16 && k < step.size(); ++k)
                t.step[0][k] = static_cast<uint64_t>(step[k]);
            for (size_t k = 0; k < 16 && k < start.size(); ++k)
                t.position[0][k] = static_cast<uint16_t>(start[k]);
        } else if (lt->is_string()) {
            const std::string type = lt->get<std::string>();
            if (type == "exp")
                copyCurve(idrc_exp_curve(), t, 0);
            else if (type == "sqrt")
                copyCurve(idrc_sqrt_curve(), t, 0);
            else
                cmodel_fatal_text(string_format("\33[31mlut_type %s Not implemented yet!\33[m\n", type.c_str()),
                                  "lut_type == \"exp\" || lut_type == \"sqrt\"", M, f, __LINE__);
        } else {
            throw_invalid_params(M, __LINE__, f, "key \"%s\" is not a string or null", "lut_type");
        }
    }
}

// Switches the block on in the stream's enables and leaves the rest to load_fma_cfgt. Both return
// count unchanged, and link may come back pointing at this block's mux field.
uint32_t load_fma(const ni::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    cfg.dma_enables_cfg.fma_en = 1;
    return load_fma_cfgt(s, cfg, link, count);
}

// Works in order through the input channels, crossbar, compare values, result, lookup engine and
// statistics. The order matters for link and for the lookup engine's source offset, which are both
// written more than once.
uint32_t load_fma_cfgt(const ni::SubIP &sub, teng_stream_cfg_t &cfg, route_link &link, uint32_t count)
{
    const ni::FMASubIP &f = sub.fma();
    fma_cfg_t &fc = cfg.fma_cfg;
    auto &g = fc.data_gen_cfg;
    if (f.input_stream_size() < 4)
        throw_assertion(M, __LINE__, FN, "fma.input_stream_size() >= 4");
    bool own[3] = {false, false, false};
    for (int j = 0; j < 4; ++j) {
        const ni::InputStream &s = f.input_stream(j);
        limitList(s.offset(), 8, "offset");
        // Each channel owns eight consecutive offsets, so entry 3 of channel 2 lands at index 19.
        for (int k = 0; k < s.offset_size(); ++k)
            g.src_offset[8 * j + k] = static_cast<uint16_t>(s.offset(k));
        // On-chip memory wins when both sources are present. DDR addresses are moved up by
        // 0x40000000, which is how the source select below tells the two apart.
        const ni::Detail *D = s.has_from_ocm() ? &s.from_ocm() : s.has_from_ddr() ? &s.from_ddr() : nullptr;
        const uint64_t base = s.has_from_ocm() ? 0 : 0x40000000ull;
        // Only the first three channels have a read DMA here; channel 3 takes the split path below
        // even if it carries address details.
        if (D && j < 3) {
            own[j] = true;
            dma_chn_cfg_t &c = cfg.fma_rdma_cfg[j];
            const std::vector<uint64_t> A = get_addr_from_details(*D);
            // The start address is stored in 16-byte units, so the low four bits must be zero
            // before the shift. A DDR address of 0x100 becomes 0x40000100 >> 4 = 0x4000010.
            if (A[0] % 16 != 0)
                throw_assertion_op(M, 190, FN, "details_addr[0] % 16", "==", "0", static_cast<int64_t>(A[0] % 16), 0);
            c.start_addr = (A[0] + base) >> 4;
            c.src_sel = A[0] + base < 0x40000000ull ? 1 : 0;
            c.boundary_max = c.src_sel ? 0 : 15;
            if (s.data_mode() == ni::FLOAT32 && D->subsize() % 32 != 0)
                throw_assertion_op(M, 202, FN, "from_details.subsize() % 32", "==", "0", D->subsize() % 32, 0);
            load_jump_cfg(*D, cfg.fma_rdma_jump_cfg[j]);
            loadChannelLists(*D, c, 211, "from_details.step(i) % 16");
            g.src_ch_mode[j] = static_cast<uint8_t>(s.data_mode());
        } else {
            // A split_details of -1 means the channel is unused; the continue also skips its
            // broadcast setup.
            if (s.split_details() == -1)
                continue;
            // Writes the mux field that the caller's link points to, if there is one. This must
            // happen before link is redirected to this block's own field further down.
            if (link)
                *link = 16384;
            fc.split_cfg.split_ch_en[j] = 1;
            fc.split_cfg.split_ch_cycle_max[j] = static_cast<uint16_t>(s.split_details());
            g.line_brd_en[j] = 1;
            g.src_ch_mode[j] = static_cast<uint8_t>(s.data_mode());
        }
        loadChannelBroad(s, j, g);
    }
    // Assigned for all three channels, so an enable is also cleared when its channel has no DMA
    // source.
    cfg.dma_enables_cfg.rdma1_en = own[0];
    cfg.dma_enables_cfg.rdma2_en = own[1];
    cfg.dma_enables_cfg.rdma3_en = own[2];

    auto &cr = fc.crs_cfg;
    using C = ni::CrossBar;
    // Each entry connects a source (right) or a constant to a destination (left). The destination
    // decides which arithmetic unit is enabled.
    for (const ni::CrossBar &c : f.crossbar_list()) {
        const int left = c.left();
        switch (left) {
        case C::Add0:
        case C::Add1:
            cr.adder_cfg.en = 1;
            break;
        case C::Mult0:
        case C::Mult1:
            cr.mult_cfg.en = 1;
            break;
        case C::Div0:
        case C::Div1:
            cr.div_cfg.en = 1;
            break;
        case C::IDRC:
            cr.idrc_cfg.en = 1;
            break;
        default:
            break;
        }
        const int n = c.const_data_size();
        if (n >= 1) {
            // A b_sel of 2 means the multiplier squares its input, so its second operand can't be
            // a constant. Since any nonzero value is refused, a second constant for Mult1 fails
            // too.
            if (left == C::Mult1 && cr.mult_cfg.b_sel != 0)
                throw_assertion(M, 334, FN, "fma_cfg.crs_cfg.mult_cfg.b_sel == 0 && \"Not in Square Mode\"");
            // Constants fill eight lanes, repeating a short list: {1, 2} gives 1, 2, 1, 2 and so
            // on. Both operands of a unit share one consts array, so a unit can hold constants for
            // only one of them at a time.
            for (int i = 0; i < 8; ++i) {
                const uint32_t v = to_float32_bits(static_cast<double>(c.const_data(i % n)));
                switch (left) {
                case C::Add0:
                    cr.adder_cfg.a_sel = 1;
                    cr.adder_cfg.consts[i] = v;
                    break;
                case C::Add1:
                    cr.adder_cfg.b_sel = 1;
                    cr.adder_cfg.consts[i] = v;
                    break;
                case C::Mult0:
                    cr.mult_cfg.a_sel = 1;
                    cr.mult_cfg.consts[i] = v;
                    break;
                case C::Mult1:
                    cr.mult_cfg.b_sel = 1;
                    cr.mult_cfg.consts[i] = v;
                    break;
                case C::Div0:
                    cr.div_cfg.a_sel = 1;
                    cr.div_cfg.consts[i] = v;
                    break;
                case C::Div1:
                    cr.div_cfg.b_sel = 1;
                    cr.div_cfg.consts[i] = v;
                    break;
                default:
                    break;
                }
            }
            // A constant has no source to route, so right is never looked at for such an entry.
            continue;
        }
        const int group = sourceGroup().at(c.right());
        // Keeps the shift below within the known destinations; a negative count would be
        // undefined.
        if (left < 0 || left > C::IDRC)
            throw_invalid_params(M, __LINE__, FN, "crossbar left %d is not a destination", left);
        cr.sel_cfg.sel[group] = static_cast<uint16_t>(1u << left);
        // Some sources need more than the route: Square, Sub and Comp change the mode of a shared
        // unit, and the others open a path or enable the square root.
        switch (c.right()) {
        case C::Square:
            cr.mult_cfg.b_sel = 2;
            break;
        case C::Sub:
            cr.adder_cfg.op = 1;
            break;
        case C::Comp:
            cr.adder_cfg.op = 2;
            break;
        case C::Stats:
            cr.sel_cfg.stats_fma_en = 1;
            break;
        case C::Sqrt:
            cr.idrc_cfg.sqrt_en = 1;
            break;
        case C::Ch3:
            g.src_fma_en = 1;
            break;
        case C::FMA0_r:
            cr.sel_cfg.res0_alu_en = 1;
            break;
        default:
            break;
        }
    }

    // Compare values are optional, but if given there must be at least three, for less, equal and
    // greater in that order.
    if (f.compare_size() > 0) {
        if (f.compare_size() < 3)
            throw_assertion(M, __LINE__, FN, "fma.compare_size() >= 3");
        cr.adder_cfg.comp_less = to_float32_bits(f.compare(0));
        cr.adder_cfg.comp_equal = to_float32_bits(f.compare(1));
        cr.adder_cfg.comp_greater = to_float32_bits(f.compare(2));
    }

    if (f.has_res_info()) {
        // Hands the next loader a pointer to this block's mux field, so that a following block
        // which takes its input from here can fill it in.
        link = &cfg.dma_mux_sel_cfg.dma_mux_fma;
        cr.sel_cfg.res0_wdma_en = 1;
        loadResult(f.res_info(), fc.res_cfg, true);
    }
    // Default source offset for the square root. A drc_set handled next replaces it, so this has
    // to come first.
    if (cr.idrc_cfg.sqrt_en)
        std::fill(std::begin(cr.idrc_cfg.src_offset), std::end(cr.idrc_cfg.src_offset), 0x80);
    if (f.has_drc_set()) {
        load_idrc(f.drc_set(), fc);
        // The channel modes follow the sign bit of lane 0, so load_idrc must have filled the masks
        // already.
        cr.idrc_cfg.src_ch_mode = cr.idrc_cfg.teng_cfg.input_signed & 1;
        cr.idrc_cfg.res_ch_mode = cr.idrc_cfg.teng_cfg.output_signed & 1;
        cr.idrc_cfg.en = 1;
        // The offset is stored less 128 and cut to eight bits: 128 becomes 0, and 0 wraps to 0x80.
        std::fill(std::begin(cr.idrc_cfg.src_offset), std::end(cr.idrc_cfg.src_offset),
                  static_cast<uint8_t>(static_cast<uint32_t>(f.idrc_exp_offset()) - 128));
    }

    if (f.has_stats()) {
        const ni::Stats &T = f.stats();
        // Only with result info are the statistics written to memory through the write DMA; the
        // unit itself is configured either way.
        if (T.has_res_info()) {
            cfg.dma_enables_cfg.wdma1_en = 1;
            cr.sel_cfg.stats_wdma_en = 1;
            loadResult(T.res_info(), fc.stats_out_cfg, false);
            const ni::Detail &E = T.to_addr();
            load_jump_cfg(E, cfg.wdma1_jump_cfg);
            const std::vector<uint64_t> A = get_addr_from_details(E);
            cfg.wdma1_cfg.start_addr = A[0] >> 4;
            if (A[0] % 16 != 0)
                throw_assertion_op(M, 483, FN, "details_addr[0] % 16", "==", "0", static_cast<int64_t>(A[0] % 16), 0);
            loadChannelLists(E, cfg.wdma1_cfg, 489, "to_details.step(i) % 16");
        }
        if (T.input() == ni::Stats::INPUT4)
            g.src_stats_en = 1;
        else if (T.input() == ni::Stats::FMA1)
            cr.sel_cfg.res1_stats_en = 1;
        auto &st = cr.stats_cfg;
        st.en = 1;
        st.stats_cfg.fun_type = methodTable().at(T.method());
        st.stats_cfg.abs_en = static_cast<uint32_t>(T.abs()) & 1;
        if (T.shape_size() < 2)
            throw_assertion(M, __LINE__, FN, "stats.shape_size() >= 2");
        const uint32_t h0 = static_cast<uint32_t>(T.shape(0)), h1 = static_cast<uint32_t>(T.shape(1));
        // Rows narrower than eight values are counted as if packed to eight: a 16 by 4 shape gives
        // 64 / 8 - 1 = 7, a 16 by 32 shape gives 512 / 32 - 1 = 15.
        st.stats_cfg.HW_max = (h0 * h1) / std::max(h1, 8u) - 1;
        st.stats_cfg.C_type = cTypeTable().at(h1);
        // Counts groups of eight values over all repeats, less one: 16 by 32 with times = 2 gives
        // 1024 / 8 - 1 = 127.
        st.stats_cfg.cycle_max = ((h0 * h1 * static_cast<uint32_t>(T.times())) % (1u << 27)) / 8 - 1;
        // Zero is taken as not set, so cmp_value keeps its earlier content.
        if (T.equal_value() != 0)
            st.stats_cfg.cmp_value = to_float32_bits(T.equal_value());
        // A scale of zero also means not set and becomes 1.0, so results aren't multiplied away.
        st.stats_cfg.K_fp = T.scale() != 0 ? to_float32_bits(T.scale()) : 0x3F800000u;
        if (T.has_broad_info())
            loadStatsBroad(T.broad_info(), st.brd_cfg);
    }
    return count;
}

} // namespace Tarnwick
