// The warp and blend loaders: the job frame, address channels, waits, warp
// and remap geometry, blend sources and mask, YDRC, and the JSON form of the
// same commands with the conditional skip and the lens-shading mesh. The
// message and JSON forms share the computations below them: each builds the
// plain values of a section and hands them to one routine.
#include "npu_backend/wb_loaders.h"

#include "dma_util.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/npu_errors.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tarnwick {

using namespace dmautil;
namespace ni = npu_instructor;
using json = nlohmann::json;

namespace {

// Fills the warp and blend job record from either a command message or its JSON counterpart. The
// two load_wb entry points set up the address channels, choose the mode, then call the section
// loaders, which copy plain fields themselves and pass blend, source, YDRC and bound-line values
// to common routines for checks and fixed-point scaling. They end by storing the job number
// through loadUpdate. The order matters: extents are written before the steps that derive sizes
// from them, and start addresses before skips are added. Fields a branch does not need are left as
// found, so the record should arrive zeroed.
constexpr const char *M = "npu_wb_lib";
// Added to output addresses that lie in DDR: offset 0x1000 becomes 0x40001000. OCM addresses are
// used without a base.
constexpr uint64_t kDdrBase = 0x40000000ull;

// Register code by sample width in bits. Callers look up with at, so a width other than 16, 8 or 4
// ends in std::out_of_range instead of a silent default.
const std::map<int, int> &pixelModes()
{
    static const std::map<int, int> t{{16, 0}, {8, 1}, {4, 2}};
    return t;
}
// The code is the base-two logarithm of the channel count, for example 8 channels give 3. Counts
// that are not a power of two up to 128 make the lookup throw.
const std::map<int, int> &channelNums()
{
    static const std::map<int, int> t{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 7}};
    return t;
}
// Clip flag by mask sample width: 1 for 16 bits and 0 for 8. Any other width makes the lookup in
// blendCore throw.
const std::map<int, int> &alphaClips()
{
    static const std::map<int, int> t{{16, 1}, {8, 0}};
    return t;
}

// Splits a running number into the task and job fields. Up to 65535 the number stays whole in job
// and task is 0; from 65536 on it is divided by 65535, so 65536 gives task 1, job 1 and 131070
// gives task 2, job 0. Updates and waits must both go through here, or their pairs would no longer
// match.
void splitJobNumber(int64_t n, uint32_t &task, uint32_t &job)
{
    const uint32_t v = static_cast<uint32_t>(n);
    task = 0;
    job = v;
    if (v >= 65536) {
        task = v / 65535;
        job = v % 65535;
    }
}

void loadUpdate(int32_t id, npu_wb_config_t &cfg)
{
    // An id of -1 means the command reports no completion; update_en and the rest of the block
    // then stay as they were.
    if (id == -1)
        return;
    update_job_cfg_t &u = cfg.update_job_cfg;
    u.update_en = 1;
    // The id is widened before 1 is added, so the largest 32-bit id does not overflow. The wait
    // loaders add the same 1, which is what makes a wait for id 7 and the update of command 7 both
    // carry job number 8.
    splitJobNumber(static_cast<int64_t>(id) + 1, u.task_id, u.job_id);
    u.eu_id = cfg.eu_id;
    u.gen_intr_en = 1;
}

// Real values to register integers: truncation with saturation (unsigned
// fields keep the low bits of the 32-bit value), rounding halves away from 0.
inline uint32_t u32(double v) { return sat<uint32_t>(v); }
// Saturation happens at 32 bits, not at 16, so a value beyond the field wraps: 70000 is stored as
// 4464. The same holds for u8 with 256, which becomes 0.
inline uint16_t u16(double v) { return static_cast<uint16_t>(sat<uint32_t>(v)); }
inline uint8_t u8(double v) { return static_cast<uint8_t>(sat<uint32_t>(v)); }
inline int32_t i32(double v) { return sat<int32_t>(v); }
inline double rnd(double v) { return std::round(v); }
// Keeps the low 32 bits and reads them as signed. Going through the unsigned types gives a wrap
// where a direct product or difference could overflow.
inline int32_t i32of(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Products and differences of command values, wrapping as the register
// arithmetic does (no value here may overflow into undefined behaviour).
inline int64_t mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Turns a count into the "minus one" form that the registers use. A count of 0 gives -1, which a
// 16-bit field then stores as 65535.
inline int64_t m1(int64_t a) { return static_cast<int64_t>(static_cast<uint64_t>(a) - 1u); }

// Element i of a repeated field, after a size test that names it.
template <typename R> auto item(const R &list, int i, int line, const char *func, const char *cond) -> decltype(list.Get(0))
{
    if (!(list.size() > i))
        throw_assertion(M, line, func, cond);
    return list.Get(i);
}

// Copies the immediate values of a variable after checking that at least need of them are present;
// extra values are kept and simply not read by the callers. With need 0 the test cannot fail and
// the result may be empty.
std::vector<double> values(const ni::Variable &v, int need, int line, const char *func, const char *cond)
{
    if (v.immediate_values_size() < need)
        throw_assertion(M, line, func, cond);
    return std::vector<double>(v.immediate_values().begin(), v.immediate_values().end());
}

// --- Address channels -----------------------------------------------------------

struct Block {
    uint64_t addr;
    int64_t size;
};

// The jumps over 2 to 4 OCM blocks: thresholds at the end of each block as
// if they were contiguous, skips (multiples of 32) to the next block.
void fillJumps(wb_addr_cfg_t &a, const std::vector<Block> &b, const char *func, const char *zero, const char *many)
{
    const size_t k = b.size();
    if (k == 0)
        throw_assertion(M, __LINE__, func, zero);
    if (k > 4)
        throw_assertion(M, __LINE__, func, many);
    if (k == 1)
        return;
    a.jump_en = 1;
    // p runs along the buffer as if the blocks followed each other. For blocks (0, 256), (1024,
    // 256) and (4096, 128), the first threshold is 256 with skip 768 and the second is 512 with
    // skip 3584. Each skip is therefore the distance from the contiguous position to the real
    // block, not the gap between neighbours.
    uint32_t p = static_cast<uint32_t>(b[0].addr) + static_cast<uint32_t>(b[0].size);
    for (size_t i = 0; i < 3; ++i) {
        if (i < k - 1) {
            a.jump_thr[i] = p;
            // Subtracting as unsigned 32-bit and then converting gives a negative skip when the
            // next block lies below the running position.
            a.jump_skip[i] = static_cast<int32_t>(static_cast<uint32_t>(b[i + 1].addr) - p);
            // The remainder keeps the sign of the skip, but it is compared with 0, so multiples of
            // 32 pass in either direction.
            if (a.jump_skip[i] % 32 != 0)
                throw_assertion_op(M, __LINE__, func, "cfg.jump_skip[i] % 32", "==", "0", a.jump_skip[i] % 32, 0);
            p += static_cast<uint32_t>(b[i + 1].size);
        } else {
            // Unused slots repeat the last real pair. Since two or more blocks are certain here,
            // slot 0 is a real one and i - 1 stays in range.
            a.jump_thr[i] = a.jump_thr[i - 1];
            a.jump_skip[i] = a.jump_skip[i - 1];
        }
    }
}

// Pairs the addresses of a detail with their sizes. One address may come without a size and then
// gets 0, as fillJumps stops before using it; with two or more, each address needs a size of its
// own.
std::vector<Block> blocksOf(const ni::Detail &d, const char *func)
{
    const std::vector<uint64_t> a = get_addr_from_details(d);
    if (a.size() >= 2 && !(static_cast<size_t>(d.addrsize_size()) >= a.size()))
        throw_assertion(M, __LINE__, func, "detail.addrsize_size() >= ocm_num");
    std::vector<Block> out;
    for (size_t i = 0; i < a.size(); ++i)
        out.push_back(Block{a[i], i < static_cast<size_t>(d.addrsize_size()) ? d.addrsize(static_cast<int>(i)) : 0});
    return out;
}

// Takes line count, stride and line length from the first entries of the detail. The count is
// stored less one, so 1080 lines become 1079; the stride keeps its low 16 bits.
void geometry(const ni::Detail &d, wb_addr_cfg_t &a, const char *func)
{
    a.line_num_m1 = static_cast<uint16_t>(m1(item(d.times(), 0, __LINE__, func, "detail.times_size() > 0")));
    a.stride = static_cast<uint16_t>(item(d.step(), 0, __LINE__, func, "detail.step_size() > 0"));
    a.line_length = static_cast<uint32_t>(d.subsize());
}

// --- Warp and remap geometry ---------------------------------------------------

struct Line3 {
    int64_t a, b, c;
};

// Shared by warp and remap in both input forms. An empty list switches the border lines off and
// leaves the coefficients alone; otherwise there must be exactly four lines.
void boundLines(const std::vector<Line3> &lines, uint8_t &en, int32_t *cx, int32_t *cy, int32_t *cc, const char *func)
{
    en = lines.empty() ? 0 : 1;
    if (lines.empty())
        return;
    if (!(lines.size() == 4))
        throw_assertion(M, __LINE__, func, "bound_lines_size == 4");
    for (size_t j = 0; j < 4; ++j) {
        // Coefficients are stored with 7 fraction bits, so 3 becomes 384. Products that do not fit
        // 32 bits wrap.
        cx[j] = i32of(mul(lines[j].a, 128));
        cy[j] = i32of(mul(lines[j].b, 128));
        cc[j] = i32of(mul(lines[j].c, 128));
    }
}

// Derives the x change per line of the left and right edges from the six corners. The X
// comparisons pick which corner is paired with corner 4 or 5. The corners must be set before the
// call, and the two points of a chosen pair are expected to differ in Y, which is the divisor.
template <typename C> void slopes(C &w)
{
    const wb_point_t *P = w.corner;
    // The differences are taken in 64 bits, so corners at opposite ends of the 32-bit range do not
    // overflow before the division.
    auto q = [](const wb_point_t &u, const wb_point_t &v) {
        return static_cast<double>(u.X - static_cast<int64_t>(v.X)) / static_cast<double>(u.Y - static_cast<int64_t>(v.Y));
    };
    const double A = P[0].X < P[2].X ? q(P[2], P[4]) : q(P[0], P[4]);
    const double B = P[1].X < P[3].X ? q(P[1], P[5]) : q(P[3], P[5]);
    // Slopes have 16 fraction bits: 0.25 becomes 16384. An upright edge gives 0.5 before
    // conversion, which truncates to 0, and that is the value load_wb asks for when lens shading
    // is on.
    w.deltax0 = sat<int32_t>(A * 65536 + 0.5);
    w.deltax1 = sat<int32_t>(B * 65536 + 0.5);
}

// Lays an upright rectangle out in the corner order that slopes expects: top left, top right,
// bottom left, bottom right, then bottom left and top right again as corners 4 and 5. Each edge is
// thus paired with a point of the same X, which makes both slopes 0 when the height is not zero.
template <typename C> void rectangle(C &w, int32_t xb, int32_t yb, int32_t xu, int32_t yu)
{
    const wb_point_t c[6] = {{xb, yb}, {xu, yb}, {xb, yu}, {xu, yu}, {xb, yu}, {xu, yb}};
    for (int i = 0; i < 6; ++i)
        w.corner[i] = c[i];
}

// Converts to fixed point with 32 fraction bits, so 1.0 becomes 4294967296. The result is clamped
// to a signed 48-bit range: anything from 32768 upwards gives 2^47 - 1, and values below -32768
// give -2^47.
int64_t matrixEntry(double v)
{
    const int64_t lim = (1ll << 47) - 1;
    const int64_t m = sat<int64_t>(v * 4294967296.0);
    return m > lim ? lim : m < -lim - 1 ? -lim - 1 : m;
}

// --- Blend --------------------------------------------------------------------

struct Mask {
    int64_t line_count, bit, width, c, subsize;
};

// Plain values that both load_blend forms fill and blendCore consumes. The has flags keep an
// absent value apart from a given 0, which matters because mask1_ratio defaults to 128 and not to
// 0. Start from a value-initialised object, since mask is filled for three inputs and the channel
// counts for two or three.
struct BlendArgs {
    int inputs;
    Mask mask;
    int64_t j_channels; // input 0
    int64_t n_channels; // input 1
    bool extract_dual, byr2rggb, resize;
    int64_t frac_bits;
    bool has_pre0, has_pre1, has_post, has_ratio0, has_ratio1;
    double pre0, pre1, post, ratio0, ratio1;
    std::vector<Line3> lines;
};

// Programs the mask scaler towards W columns and H1 + 1 lines; note that the height arrives
// already less one while the width does not. The sizes are stored before the divisor tests, so
// after an exception the record is partly filled.
void scaleMask(wb_blend_cfg_t &bc, const Mask &m, int64_t W, int64_t H1, const char *func)
{
    bc.mask_upsize_en = 1;
    bc.upsize_src_width_m1 = static_cast<uint16_t>(m1(m.width));
    bc.upsize_src_height_m1 = static_cast<uint16_t>(m1(m.line_count));
    bc.upsize_dst_width_m1 = static_cast<uint16_t>(W - 1);
    bc.upsize_dst_height_m1 = static_cast<uint16_t>(H1);
    bc.upsize_h_start = bc.upsize_v_start = 0;
    if (H1 == 0)
        throw_invalid_params(M, __LINE__, func,
                             "the mask scales to 1 line: its vertical step divides by the target height minus one, "
                             "which is 0");
    const int64_t hd = m1(mul(m.c, W));
    if (hd == 0)
        throw_invalid_params(M, __LINE__, func,
                             "the mask scales to %d pixel(s) of %d channel(s): its horizontal step divides by the "
                             "target width times channels minus one, which is 0",
                             static_cast<int>(W), static_cast<int>(m.c));
    // Steps have 16 fraction bits and map last line to last line: 5 mask lines onto 9 target lines
    // (H1 = 8) give 4 / 8 x 65536 = 32768, half a line per step.
    bc.upsize_v_step = u32(static_cast<double>(m1(m.line_count)) / static_cast<double>(H1) * 65536.0);
    // The horizontal step counts samples, not pixels, so both widths are multiplied by the channel
    // count before 1 is taken off.
    bc.upsize_h_step = u32(static_cast<double>(m1(mul(m.width, m.c))) / static_cast<double>(hd) * 65536.0);
}

// Computes the blend settings from plain values. The destination extents in bc must already be
// filled, because the mask scaler and the border steps take the tile size from them.
void blendCore(const BlendArgs &b, wb_blend_cfg_t &bc)
{
    const char *fn = "load_blend";
    // Both bounds belong to the tile, hence the added 1: base 0 and upper 639 give 640. The cast
    // keeps the size within 16 bits.
    const int64_t dst_w = static_cast<uint16_t>(bc.dst_width_upper - bc.dst_width_base + 1);
    const int64_t dst_h = static_cast<uint16_t>(bc.dst_height_upper - bc.dst_height_base + 1);
    // With two inputs the mask travels inside the image data and is extracted; with three it has
    // its own channel and its layout must be described. Other counts are refused.
    if (b.inputs == 2) {
        bc.mask_ext_en = 1;
        bc.mask_ext_dual = b.extract_dual ? 1 : 0;
    } else if (b.inputs == 3) {
        const Mask &m = b.mask;
        bc.mask_ext_en = 0;
        bc.line_byte_num_m1 = static_cast<uint16_t>(m1(m.subsize));
        bc.mask_height_m1 = static_cast<uint16_t>(m1(m.line_count));
        bc.first_byte_idx = 0;
        // Index of the last byte of a mask line that carries samples: 8 bits x 100 pixels x 1
        // channel is 100 bytes, so 99. It can be smaller than line_byte_num_m1 when subsize
        // includes padding.
        bc.last_byte_idx = static_cast<uint16_t>(m1(mul(mul(m.bit, m.width), m.c) / 8));
        bc.alpha_clip_en = static_cast<uint8_t>(alphaClips().at(static_cast<int>(m.bit)));
        bc.mask1_gen_en = m.c == 2 ? 0 : 1;
        // A two-channel mask counts as one channel for each of the two sources, which is also why
        // mask1_gen_en is 0 for it: the second mask is supplied and need not be generated.
        const int64_t L = m.c == 2 ? 1 : m.c, J = b.j_channels;
        // The branches are tested in order: a mask with as many channels as input 0 is used
        // directly, the Bayer conversion comes next, and a single-channel mask is repeated over
        // several channels. Any other pairing, such as 3 mask channels against 4, is refused.
        if (L == J && !b.byr2rggb) {
            bc.mask_ch_repeat_en = 0;
            bc.mask_byr2rggb_en = 0;
            if (b.resize)
                scaleMask(bc, m, dst_w, dst_h - 1, fn);
        } else if (b.byr2rggb) {
            bc.mask_ch_repeat_en = 0;
            // The conversion folds 2 x 2 mask samples into one destination pixel, so its source is
            // twice the tile in both directions: a 100 x 50 tile needs a 200 x 100 mask. The
            // resize below aims at that doubled size too, not at the tile.
            bc.byr2rggb_src_height_m1 = static_cast<uint16_t>(2 * dst_h - 1);
            bc.byr2rggb_src_width_m1 = static_cast<uint16_t>(2 * dst_w - 1);
            bc.mask_byr2rggb_en = 1;
            if (b.resize)
                scaleMask(bc, m, 2 * dst_w, 2 * dst_h - 1, fn);
        } else if (L == 1 && J != 1) {
            bc.mask_byr2rggb_en = 0;
            // One mask value serves all channels of a pixel, so the scaler works on the mask as it
            // is and the repetition is left to this flag.
            bc.mask_ch_repeat_en = 1;
            if (b.resize)
                scaleMask(bc, m, dst_w, dst_h - 1, fn);
        } else {
            throw_assertion(M, __LINE__, fn, "false");
        }
    } else {
        throw_assertion(M, __LINE__, fn, "false");
    }
    // Zero stands for "not given" and selects 7 fraction bits, the scale in which the mask ratios
    // below express 1.0 as 128.
    bc.mask_frac_bits = static_cast<uint8_t>(b.frac_bits != 0 ? b.frac_bits : 7);
    bc.blend_pre_offset0 = b.has_pre0 ? u32(b.pre0) : 0;
    bc.blend_pre_offset1 = b.has_pre1 ? u32(b.pre1) : 0;
    bc.blend_post_offset = b.has_post ? u32(b.post) : 0;
    bc.mask0_ratio = b.has_ratio0 ? u8(b.ratio0 * 128) : 0;
    // Without ratios the masks get 0 and 128, that is 0.0 and 1.0. Given ratios keep their low 8
    // bits after scaling: 0.5 becomes 64.
    bc.mask1_ratio = b.has_ratio1 ? u8(b.ratio1 * 128) : 128;
    bc.blend_line_border_en = b.lines.empty() ? 0 : 1;
    if (b.lines.empty())
        return;
    int64_t N = b.n_channels;
    // Above eight channels one set of four lines is expected and goes to entry 0 alone; up to
    // eight, each channel brings its own four. The limit also keeps the index i inside the
    // eight-entry range arrays.
    if (N > 8) {
        if (!(b.lines.size() == 4))
            throw_assertion(M, __LINE__, fn, "blend.bound_lines_size() == channel_num*4");
        N = 1;
    } else if (!(static_cast<int64_t>(b.lines.size()) == N * 4)) {
        throw_assertion(M, __LINE__, fn, "blend.bound_lines_size() == channel_num*4");
    }
    int32_t *xs[4] = {bc.range0_xstep, bc.range1_xstep, bc.range2_xstep, bc.range3_xstep};
    int32_t *ys[4] = {bc.range0_ystep, bc.range1_ystep, bc.range2_ystep, bc.range3_ystep};
    int32_t *ss[4] = {bc.range0_start, bc.range1_start, bc.range2_start, bc.range3_start};
    for (int64_t i = 0; i < N; ++i)
        for (int k = 0; k < 4; ++k) {
            const Line3 &l = b.lines[static_cast<size_t>(4 * i + k)];
            xs[k][i] = i32of(l.a);
            // The y step is added after a full row of dst_w x steps, so it takes the row's advance
            // back: with a = 2, b = 5 and 100 columns it is 5 - 200 = -195, leaving a net change
            // of 5 per line.
            ys[k][i] = i32of(static_cast<int64_t>(static_cast<uint64_t>(l.b) - static_cast<uint64_t>(mul(l.a, dst_w))));
            ss[k][i] = i32of(l.c);
        }
}

// The source weights, offsets and clips; n is the channel count of input 0.
struct SourceArgs {
    int64_t n;
    const std::vector<double> *wbclip, *th;
    bool has_r0, has_r1, has_o0, has_o1;
    double r0, r1, o0, o1;
};

// Shared by both input forms; field names the channel count in the caller's own terms for the
// error text. More than 4 channels are refused before the loop, since the clip tables have four
// entries. Entries from n upwards are not written.
void sourceCore(const SourceArgs &s, wb_blend_ydrc_cfg_t &y, const char *fn, const char *field)
{
    if (s.n > 4)
        throw_invalid_params(M, __LINE__, fn, "%s has %d channels, the clip tables hold 4", field, static_cast<int>(s.n));
    const int n = static_cast<int>(s.n);
    for (int i = 0; i < n; ++i) {
        if (s.wbclip) {
            y.wb0_clip_value[i] = u16((*s.wbclip)[static_cast<size_t>(i)]);
            // The values of source 1 follow the n values of source 0: with 3 channels, channel 0
            // of source 1 is element 3.
            y.wb1_clip_value[i] = u16((*s.wbclip)[static_cast<size_t>(n + i)]);
        } else {
            y.wb0_clip_value[i] = y.wb1_clip_value[i] = 0xFFFF;
        }
        if (s.th) {
            y.src0_clip_value[i] = u32((*s.th)[static_cast<size_t>(i)]);
            y.src1_clip_value[i] = u32((*s.th)[static_cast<size_t>(n + i)]);
        } else {
            y.src0_clip_value[i] = y.src1_clip_value[i] = 0x3FFFFF;
        }
    }
    // Ratios and offsets have 8 fraction bits and are rounded, so 0.3 becomes 77. The default
    // ratio 256 is 1.0 and leaves a source at its own weight.
    y.src0_ratio = s.has_r0 ? u32(rnd(s.r0 * 256)) : 256;
    y.src1_ratio = s.has_r1 ? u32(rnd(s.r1 * 256)) : 256;
    y.src0_offset = s.has_o0 ? i32(rnd(s.o0 * 256)) : 0;
    y.src1_offset = s.has_o1 ? i32(rnd(s.o1 * 256)) : 0;
}

// --- YDRC ---------------------------------------------------------------------

struct YdrcArgs {
    double ydrc_or_drc;
    int64_t top, btm, left, right;
    const std::vector<double> *pre, *post, *coeff, *ratio, *clip, *lut, *dither_en, *scale, *lsfr, *pmask;
};

// Checks and converts the YDRC settings for both input forms. A setting that is absent leaves its
// field as found, which after the clearing in npu_wb::load means 0.
void ydrcCore(const YdrcArgs &p, wb_ydrc_cfg_t &y)
{
    const char *fn = "load_ydrc";
    // Tests a list that is known to be present; the null test has to come first, as the lambda
    // reads through the pointer.
    auto need = [&](const std::vector<double> *v, size_t n, const char *cond) {
        if (v->size() < n)
            throw_assertion(M, __LINE__, fn, cond);
    };
    y.ydrc_or_drc = p.ydrc_or_drc != 0 ? 1 : 0;
    y.extra_top = static_cast<uint8_t>(p.top);
    y.extra_btm = static_cast<uint8_t>(p.btm);
    y.extra_left = static_cast<uint8_t>(p.left);
    y.extra_right = static_cast<uint8_t>(p.right);
    if (p.pre) {
        need(p.pre, 1, "ydrc_param.pre_offset().immediate_values_size() > 0");
        y.pre_offset = u32((*p.pre)[0]);
    }
    if (p.post) {
        need(p.post, 1, "ydrc_param.post_offset().immediate_values_size() > 0");
        y.post_offset = u32((*p.post)[0]);
    }
    if (p.coeff) {
        need(p.coeff, 5, "ydrc_param.y_coeff().immediate_values_size() >= 5");
        const std::vector<double> &c = *p.coeff;
        for (int i = 0; i < 5; ++i)
            if (!(c[i] >= 0 && c[i] < 2))
                throw_invalid_params(M, __LINE__, fn,
                                     "[YDRC] YDRC_Y_COEFF value use U1.7 (smaller than 2), now y_coeff= %f  %f  %f  %f  %f",
                                     c[0], c[1], c[2], c[3], c[4]);
        for (int i = 0; i < 5; ++i)
            y.y_coeff[i] = u8(rnd(c[i] * 128));
    }
    if (p.ratio) {
        need(p.ratio, 1, "ydrc_param.y_ratio().immediate_values_size() > 0");
        const double r = (*p.ratio)[0];
        if (!(r >= 0 && r <= 511))
            throw_invalid_params(M, __LINE__, fn, "[YDRC] YDRC_y_ratio use U9.14, now y_ratio= %f ", r);
        // Fourteen fraction bits: 1.0 becomes 16384 and the largest accepted ratio, 511, becomes
        // 8372224.
        y.y_ratio = u32(rnd(r * 16384));
    }
    if (p.clip) {
        need(p.clip, 4, "ydrc_param.clip_value().immediate_values_size() >= 4");
        const std::vector<double> &c = *p.clip;
        for (int i = 0; i < 4; ++i)
            if (!(c[i] <= 65535))
                throw_invalid_params(M, __LINE__, fn,
                                     "[YDRC] YDRC_CLIP value must smaller than 65536, now clip_value= %f  %f  %f  %f", c[0],
                                     c[1], c[2], c[3]);
        for (int i = 0; i < 4; ++i)
            y.clip_value[i] = u16(c[i]);
    }
    if (p.lut) {
        // A shorter curve is accepted and fills the front of the table, the remaining entries
        // keeping their values. A longer one would run past the array, hence the limit.
        if (p.lut->size() > 257)
            throw_invalid_params(M, __LINE__, fn, "ydrc_param.lut holds %d values, at most 257 fit",
                                 static_cast<int>(p.lut->size()));
        for (size_t i = 0; i < p.lut->size(); ++i)
            y.lut[i] = u32((*p.lut)[i]);
    }
    // Absent, empty and zero lists all mean no dithering. The function then ends here, so the
    // seeds, masks and scale are neither checked nor stored, and settings unrelated to dithering
    // belong above this line.
    y.dither_en = p.dither_en && !p.dither_en->empty() && (*p.dither_en)[0] != 0 ? 1 : 0;
    if (!y.dither_en)
        return;
    y.dither_clear = 1;
    if (p.scale) {
        need(p.scale, 1, "ydrc_param.dither_scale().immediate_values_size() > 0");
        // Fifteen fraction bits: a scale of 0.5 is stored as 16384.
        y.dither_scale = u16(rnd((*p.scale)[0] * 32768));
    }
    if (p.lsfr) {
        need(p.lsfr, 8, "ydrc_param.dither_lsfr().immediate_values_size() >= 8");
        uint16_t *dst[4] = {y.dither_lsfr_pix0, y.dither_lsfr_pix1, y.dither_lsfr_pix2, y.dither_lsfr_pix3};
        for (int i = 0; i < 8; ++i)
            dst[i / 2][i % 2] = u16((*p.lsfr)[static_cast<size_t>(i)]);
    }
    if (p.pmask) {
        need(p.pmask, 8, "ydrc_param.dither_pmask().immediate_values_size() >= 8");
        // One list feeds two tables: elements 0 to 3 are the 16-bit masks and 4 to 7 the 15-bit
        // ones.
        for (int i = 0; i < 4; ++i) {
            y.dither_pmask_16bit[i] = u16((*p.pmask)[static_cast<size_t>(i)]);
            y.dither_pmask_15bit[i] = u16((*p.pmask)[static_cast<size_t>(4 + i)]);
        }
    }
}

// Checks the tile that a blend hands on to YDRC. Both limits are inclusive despite the wording of
// the messages: a width of 1024 and heights of 4 and 2048 pass, while a width of 1022 fails for
// not being a multiple of 4. load_blend_src must have set the extents first.
void ydrcLimits(const wb_blend_ydrc_cfg_t &b)
{
    const uint16_t w = static_cast<uint16_t>(b.src_width_upper - b.src_width_base + 1);
    const uint16_t h = static_cast<uint16_t>(b.src_height_upper - b.src_height_base + 1);
    if (w > 1024 || w % 4 != 0)
        throw_invalid_params(M, __LINE__, "load_wb",
                             "[YDRC] ydrc width must smaller than 1024 and 4byte align, now ydrc_width= %d", w);
    if (h < 4 || h > 2048)
        throw_invalid_params(M, __LINE__, "load_wb",
                             "[YDRC] ydrc height must smaller than 2048 and bigger than 4, now ydrc_height= %d", h);
}

// YDRC works on the same tile as the sources, so its extents are copied. Call it after the source
// extents are final; later changes are not carried over.
void ydrcExtent(wb_blend_ydrc_cfg_t &b)
{
    wb_ydrc_cfg_t &y = b.ydrc_config;
    y.src_height_base = b.src_height_base;
    y.src_height_upper = b.src_height_upper;
    y.src_width_base = b.src_width_base;
    y.src_width_upper = b.src_width_upper;
}

// Translates sample width and channel count to register codes for the section the caller chose.
// Unsupported values leave as std::out_of_range and not as one of the backend's own errors.
void tables(int64_t bit, int64_t c, int32_t &pixel_mode, int32_t &channel_num)
{
    pixel_mode = pixelModes().at(static_cast<int>(bit));
    channel_num = channelNums().at(static_cast<int>(c));
}

// Picks the output detail and reports through base what has to be added to its addresses. An
// output that is not DDR is treated as OCM, including the case where none is set.
const ni::Detail &outputOf(const ni::BlendCmd &b, uint64_t &base)
{
    base = b.output_case() == ni::BlendCmd::kToDdr ? kDdrBase : 0;
    return b.output_case() == ni::BlendCmd::kToDdr ? b.to_ddr() : b.output_ocm();
}

const ni::Detail &outputOf(const ni::YdrcCmd &y, uint64_t &base)
{
    base = y.output_case() == ni::YdrcCmd::kToDdr ? kDdrBase : 0;
    return y.output_case() == ni::YdrcCmd::kToDdr ? y.to_ddr() : y.output_ocm();
}

std::vector<Line3> linesOf(const google::protobuf::RepeatedPtrField<ni::BoundLine> &l)
{
    std::vector<Line3> out;
    for (const ni::BoundLine &b : l)
        out.push_back(Line3{b.a(), b.b(), b.c()});
    return out;
}

// Turns an optional message field into the pointer form of YdrcArgs: null when absent, otherwise
// the address of store, which receives a copy. Each field needs a store of its own, or a later
// call would overwrite an earlier list.
const std::vector<double> *opt(bool has, const ni::Variable &v, std::vector<double> &store)
{
    if (!has)
        return nullptr;
    store.assign(v.immediate_values().begin(), v.immediate_values().end());
    return &store;
}

} // namespace

// --- The message form ---------------------------------------------------------------

void load_input(const ni::Input &in, wb_addr_cfg_t &a)
{
    const char *fn = "load_input";
    a.burst_length = 3;
    if (in.has_var_from_ocm()) {
        const ni::VarDetail &v = in.var_from_ocm();
        a.start_addr = sat<uint64_t>(values(v.addr(), 1, __LINE__, fn, "var_from_ocm.addr().immediate_values_size() > 0")[0]);
        a.line_num_m1 = static_cast<uint16_t>(
            u32(values(v.times(), 1, __LINE__, fn, "var_from_ocm.times().immediate_values_size() > 0")[0]) - 1u);
        a.stride = u16(values(v.step(), 1, __LINE__, fn, "var_from_ocm.step().immediate_values_size() > 0")[0]);
        a.line_length = u32(values(v.subsize(), 1, __LINE__, fn, "var_from_ocm.subsize().immediate_values_size() > 0")[0]);
        a.jump_en = 0;
        return;
    }
    const ni::Detail &d = in.from_ocm();
    const std::vector<Block> b = blocksOf(d, fn);
    a.start_addr = b[0].addr;
    geometry(d, a, fn);
    fillJumps(a, b, fn, "ocm_num == 1", "ocm_num <= 4");
}

// Sets geometry and jumps but not start_addr. load_wb stores that before the call, because the DDR
// base is known there.
void load_output(const ni::Detail &d, wb_addr_cfg_t &a)
{
    const char *fn = "load_output";
    a.burst_length = 3;
    geometry(d, a, fn);
    fillJumps(a, blocksOf(d, fn), fn, "addr_num == 1", "addr_num <= 4");
}

void load_wait(const ni::Cmd &cmd, npu_wb_config_t &cfg)
{
    // One wait covers one unit: the first entry of the list is taken and further ones are not
    // read.
    const ni::SyncEU &e = item(cmd.sync().sync_eus(), 0, __LINE__, "load_wait", "sync.sync_eus_size() > 0");
    wait_job_cfg_t &w = cfg.wait_job_cfg;
    w.wait_en = 1;
    w.wait_dog_en = 1;
    // Uses the same id plus 1 and the same split as loadUpdate, so that the wait matches the task
    // and job written by the awaited command.
    splitJobNumber(static_cast<int64_t>(e.sync_id()) + 1, w.wait_task_id, w.wait_job_id);
    w.wait_eu_id = static_cast<uint32_t>(e.eu_idx());
    // The largest 32-bit count, the longest timeout the field can express, goes together with
    // wait_dog_en set above.
    w.wait_timeout_cycle = 0xFFFFFFFFu;
}

// Fills the warp section except for pixel mode, channel number and lens shading, which load_wb
// sets around this call. The destination bounds have to be known before the corners, and the
// corners before the slopes.
void load_warp(const ni::WarpCmd &W, wb_warp_cfg_t &w)
{
    const char *fn = "load_warp";
    w.interp_mode = static_cast<int32_t>(W.interpolation_type());
    w.border_mode = 1;
    w.border_const = static_cast<uint16_t>(W.constant_value());
    if (!W.has_mat33())
        throw_assertion(M, __LINE__, fn, "0");
    const std::vector<double> m = values(W.mat33(), 8, __LINE__, fn, "warp.mat33().immediate_values_size() >= 8");
    int64_t *dst[8] = {&w.M00, &w.M01, &w.M02, &w.M10, &w.M11, &w.M12, &w.M20, &w.M21};
    // Eight entries are used in row order; a ninth value in the list is accepted and ignored.
    for (int i = 0; i < 8; ++i)
        *dst[i] = matrixEntry(m[static_cast<size_t>(i)]);
    // Without a tile the job covers the whole output, so the upper bounds are the sizes less one:
    // width 640 gives 0 to 639.
    if (W.has_dst_tile()) {
        const ni::ScopeCoordinates &t = W.dst_tile();
        w.dst_x_base = static_cast<uint16_t>(t.base_x());
        w.dst_x_upper = static_cast<uint16_t>(t.upper_x());
        w.dst_y_base = static_cast<uint16_t>(t.base_y());
        w.dst_y_upper = static_cast<uint16_t>(t.upper_y());
    } else {
        w.dst_x_base = w.dst_y_base = 0;
        w.dst_x_upper = static_cast<uint16_t>(m1(W.output_width()));
        w.dst_y_upper = static_cast<uint16_t>(m1(W.output_height()));
    }
    w.corner_mode = 0;
    // The message form has no corners of its own: the destination is an upright rectangle, and
    // slopes then gives 0 for both edges of a tile with more than one line.
    rectangle(w, w.dst_x_base, w.dst_y_base, w.dst_x_upper, w.dst_y_upper);
    slopes(w);
    if (W.has_src_tile()) {
        // The four values are ordered left, top, right, bottom, that is x before y and base before
        // upper. Without them the whole of input 0 is the source.
        const std::vector<double> t = values(W.src_tile(), 4, __LINE__, fn, "warp.src_tile().immediate_values_size() >= 4");
        w.src_x_base = u16(t[0]);
        w.src_y_base = u16(t[1]);
        w.src_x_upper = u16(t[2]);
        w.src_y_upper = u16(t[3]);
    } else {
        const ni::Input &I = item(W.inputs(), 0, __LINE__, fn, "warp.inputs_size() > 0");
        w.src_x_base = w.src_y_base = 0;
        w.src_x_upper = static_cast<uint16_t>(m1(I.width()));
        w.src_y_upper = static_cast<uint16_t>(m1(I.line_count()));
    }
    w.dst_skip_en = W.dst_skip_en() ? 1 : 0;
    boundLines(linesOf(W.bound_lines()), w.border_line_en, w.coeffx, w.coeffy, w.coeffc, fn);
}

// Fills the remap section for an upright tile that starts at 0, 0. Displacement scaling is off
// here, while the JSON form can switch it on. As for warp, load_wb adds pixel mode, channel number
// and lens shading.
void load_remap(const ni::RemapCmd &R, wb_remap_cfg_t &r)
{
    const char *fn = "load_remap";
    const ni::Input &I = item(R.inputs(), 0, __LINE__, fn, "remap.inputs_size() > 0");
    r.interp_mode = static_cast<int32_t>(R.interpolation_type());
    r.border_mode = R.border_type();
    r.border_const = static_cast<uint16_t>(R.constant_value());
    r.dxdy_lsft_bits = 6;
    r.corner_mode = 0;
    // The corners written below form an upright rectangle, so both slopes are known to be 0 and
    // the division in slopes is not needed.
    r.deltax0 = r.deltax1 = 0;
    r.dxdy_upsize_en = 0;
    r.first_byte_idx = 0;
    const uint16_t dsx = static_cast<uint16_t>(R.delta_start_x()), dsy = static_cast<uint16_t>(R.delta_start_y());
    rectangle(r, 0, 0, dsx, dsy);
    // The same start values serve twice: as signed 16-bit offsets here and as unsigned upper
    // bounds through dsx and dsy.
    r.dx_offset = static_cast<int16_t>(R.delta_start_x());
    r.dy_offset = static_cast<int16_t>(R.delta_start_y());
    r.dst_x_base = 0;
    r.dst_x_upper = dsx;
    r.dst_y_base = 0;
    r.dst_y_upper = dsy;
    r.src_x_base = 0;
    r.src_x_upper = static_cast<uint16_t>(m1(I.width()));
    r.src_y_base = 0;
    r.src_y_upper = static_cast<uint16_t>(m1(I.line_count()));
    // Four bytes per element: a width of 100 gives 399 for both fields, so the line is taken as
    // having no padding. The JSON form rounds the line length up instead.
    r.last_byte_idx = r.line_byte_num_m1 = static_cast<uint16_t>(m1(mul(I.width(), 4)));
    r.dxdy_height_m1 = static_cast<uint16_t>(m1(I.line_count()));
    boundLines(linesOf(R.bound_lines()), r.border_line_en, r.coeffx, r.coeffy, r.coeffc, fn);
    r.dst_skip_en = 0;
}

// Fills the source part of the blend record from input 0, whose full size becomes the tile.
// load_wb copies these extents to the blend destination afterwards, so it has to run before
// load_blend.
void load_blend_src(const ni::BlendCmd &B, wb_blend_ydrc_cfg_t &y)
{
    const char *fn = "load_blend_src";
    const ni::Input &in0 = item(B.inputs(), 0, __LINE__, fn, "blend.inputs_size() > 0");
    y.src_height_base = 0;
    y.src_width_base = 0;
    y.src_height_upper = static_cast<uint16_t>(m1(in0.line_count()));
    y.src_width_upper = static_cast<uint16_t>(m1(in0.width()));
    const int64_t n = in0.c();
    const int need = n > 0 && n <= 4 ? static_cast<int>(2 * n) : 0;
    std::vector<double> wb, th;
    SourceArgs s{n, nullptr, nullptr, false, false, false, false, 0, 0, 0, 0};
    // With more than 4 channels the clip lists are not read at all, so the caller gets the channel
    // count error of sourceCore rather than a complaint about the list length.
    if (n <= 4) {
        if (B.has_wbclip()) {
            wb = values(B.wbclip(), need, __LINE__, fn, "blend.wbclip().immediate_values_size() >= 2 * c");
            s.wbclip = &wb;
        }
        if (B.has_src_th()) {
            th = values(B.src_th(), need, __LINE__, fn, "blend.src_th().immediate_values_size() >= 2 * c");
            s.th = &th;
        }
    }
    // Reads an optional single value and records whether it was there. The value is left at 0 when
    // absent, and the flag tells sourceCore to use its default.
    auto first = [&](bool has, const ni::Variable &v, const char *cond, bool &flag, double &out) {
        flag = has;
        if (has)
            out = values(v, 1, __LINE__, fn, cond)[0];
    };
    first(B.has_src_ratio0(), B.src_ratio0(), "blend.src_ratio0().immediate_values_size() > 0", s.has_r0, s.r0);
    first(B.has_src_ratio1(), B.src_ratio1(), "blend.src_ratio1().immediate_values_size() > 0", s.has_r1, s.r1);
    first(B.has_src_offset0(), B.src_offset0(), "blend.src_offset0().immediate_values_size() > 0", s.has_o0, s.o0);
    first(B.has_src_offset1(), B.src_offset1(), "blend.src_offset1().immediate_values_size() > 0", s.has_o1, s.o1);
    sourceCore(s, y, fn, "blend.inputs[0].c");
}

// Gathers the message fields into BlendArgs for blendCore. bc must already hold the destination
// extents.
void load_blend(const ni::BlendCmd &B, wb_blend_cfg_t &bc)
{
    const char *fn = "load_blend";
    BlendArgs b{};
    b.inputs = B.inputs_size();
    // Inputs are indexed just for the counts that have them; any other count goes on unread and is
    // refused by blendCore.
    if (b.inputs == 2 || b.inputs == 3) {
        b.j_channels = B.inputs(0).c();
        b.n_channels = B.inputs(1).c();
    }
    if (b.inputs == 3) {
        const ni::Input &m = B.inputs(2);
        b.mask = Mask{m.line_count(), m.bit(), m.width(), m.c(), m.from_ocm().subsize()};
    }
    b.extract_dual = B.mask_extract_dual();
    b.byr2rggb = B.mask_byr2rggb();
    b.resize = B.mask_resize();
    b.frac_bits = B.mask_frac_bits();
    auto first = [&](bool has, const ni::Variable &v, const char *cond, bool &flag, double &out) {
        flag = has;
        if (has)
            out = values(v, 1, __LINE__, fn, cond)[0];
    };
    first(B.has_pre_offset0(), B.pre_offset0(), "blend.pre_offset0().immediate_values_size() > 0", b.has_pre0, b.pre0);
    first(B.has_pre_offset1(), B.pre_offset1(), "blend.pre_offset1().immediate_values_size() > 0", b.has_pre1, b.pre1);
    first(B.has_post_offset(), B.post_offset(), "blend.post_offset().immediate_values_size() > 0", b.has_post, b.post);
    first(B.has_mask_ratio0(), B.mask_ratio0(), "blend.mask_ratio0().immediate_values_size() > 0", b.has_ratio0,
          b.ratio0);
    first(B.has_mask_ratio1(), B.mask_ratio1(), "blend.mask_ratio1().immediate_values_size() > 0", b.has_ratio1,
          b.ratio1);
    b.lines = linesOf(B.bound_lines());
    blendCore(b, bc);
}

// Copies the lists that are present into store and passes pointers to ydrcCore. The local array
// owns the copies, so the pointers are valid exactly for that call.
void load_ydrc(const ni::YdrcParam &p, wb_ydrc_cfg_t &y)
{
    std::vector<double> store[11];
    const std::vector<double> ydrc = values(p.ydrc_or_drc(), 1, __LINE__, "load_ydrc",
                                            "ydrc_param.ydrc_or_drc().immediate_values_size() > 0");
    YdrcArgs a{ydrc[0],
               p.extra_top(),
               p.extra_btm(),
               p.extra_left(),
               p.extra_right(),
               opt(p.has_pre_offset(), p.pre_offset(), store[0]),
               opt(p.has_post_offset(), p.post_offset(), store[1]),
               opt(p.has_y_coeff(), p.y_coeff(), store[2]),
               opt(p.has_y_ratio(), p.y_ratio(), store[3]),
               opt(p.has_clip_value(), p.clip_value(), store[4]),
               opt(p.has_lut(), p.lut(), store[5]),
               opt(p.has_dither_en(), p.dither_en(), store[6]),
               opt(p.has_dither_scale(), p.dither_scale(), store[7]),
               opt(p.has_dither_lsfr(), p.dither_lsfr(), store[8]),
               opt(p.has_dither_pmask(), p.dither_pmask(), store[9])};
    ydrcCore(a, y);
}

// Entry point of the message form for warp, remap, blend and YDRC. Each case sets its address
// channels, the mode, the codes for bits and channels and then the sections. The record is
// expected to be cleared and to carry eu_id already, as npu_wb::load arranges.
void load_wb(const ni::Cmd &cmd, npu_wb_config_t &cfg)
{
    const char *fn = "load_wb";
    wb_addr_config_t &ac = cfg.wb_addr_config;
    switch (cmd.cmd_case()) {
    case ni::Cmd::kWarp: {
        const ni::WarpCmd &W = cmd.warp();
        const ni::Input &I = item(W.inputs(), 0, __LINE__, fn, "warp.inputs_size() > 0");
        load_input(I, ac.slice_addr);
        // Stored ahead of load_output, which does not set the start address in the message form.
        ac.dst_addr.start_addr = get_addr_from_details(W.output_ocm())[0];
        load_output(W.output_ocm(), ac.dst_addr);
        const int inputs_size = W.inputs_size();
        if (!(inputs_size == 1))
            throw_assertion(M, __LINE__, fn, "inputs_size == 1");
        cfg.wp_mode = 0;
        tables(I.bit(), I.c(), cfg.warp_config.pixel_mode, cfg.warp_config.channel_num);
        load_warp(W, cfg.warp_config);
        cfg.lsc_mesh_update_en = 0;
        cfg.warp_config.lsc_enable = 0;
        break;
    }
    case ni::Cmd::kRemap: {
        const ni::RemapCmd &R = cmd.remap();
        load_input(item(R.inputs(), 0, __LINE__, fn, "remap.inputs_size() > 0"), ac.slice_addr);
        // The second input is the displacement map and goes through its own read channel; the
        // first one is the image and determines the pixel codes.
        load_input(item(R.inputs(), 1, __LINE__, fn, "remap.inputs_size() > 1"), ac.dxdy_addr);
        ac.dst_addr.start_addr = get_addr_from_details(R.output_ocm())[0];
        load_output(R.output_ocm(), ac.dst_addr);
        const int inputs_size = R.inputs_size();
        if (!(inputs_size == 2))
            throw_assertion(M, __LINE__, fn, "inputs_size == 2");
        cfg.wp_mode = 1;
        tables(R.inputs(0).bit(), R.inputs(0).c(), cfg.remap_config.pixel_mode, cfg.remap_config.channel_num);
        load_remap(R, cfg.remap_config);
        cfg.lsc_mesh_update_en = 0;
        cfg.remap_config.lsc_enable = 0;
        break;
    }
    case ni::Cmd::kBlend: {
        const ni::BlendCmd &B = cmd.blend();
        uint64_t base;
        const ni::Detail &out = outputOf(B, base);
        ac.dst_addr.start_addr = get_addr_from_details(out)[0] + base;
        load_output(out, ac.dst_addr);
        const int input_size = B.inputs_size();
        if (!(input_size == 2 || input_size == 3))
            throw_assertion(M, __LINE__, fn, "input_size == 2 || input_size == 3");
        // With two inputs the channels are crossed: input 1 is read as the slice and input 0,
        // which must have four channels, through dxdy. With three inputs they follow the list
        // order and the mask takes the alpha channel.
        if (input_size == 2) {
            load_input(B.inputs(1), ac.slice_addr);
            load_input(B.inputs(0), ac.dxdy_addr);
            const ni::Input &dxdy = B.inputs(0);
            if (!(dxdy.c() == 4))
                throw_assertion(M, __LINE__, fn, "dxdy.c() == 4");
        } else {
            load_input(B.inputs(0), ac.slice_addr);
            load_input(B.inputs(1), ac.dxdy_addr);
            load_input(B.inputs(2), ac.alpha_addr);
        }
        wb_blend_ydrc_cfg_t &by = cfg.blend_ydrc_config;
        tables(B.inputs(0).bit(), B.inputs(0).c(), by.pixel_mode, by.channel_num);
        cfg.wp_mode = 2;
        load_blend_src(B, by);
        by.blend_enable = 1;
        by.blend_config.dst_height_base = by.src_height_base;
        by.blend_config.dst_height_upper = by.src_height_upper;
        by.blend_config.dst_width_base = by.src_width_base;
        by.blend_config.dst_width_upper = by.src_width_upper;
        // Runs after the destination extents have been copied from the source extents, since
        // blendCore computes the tile size and the border steps from them.
        load_blend(B, by.blend_config);
        if (B.has_ydrc_param()) {
            // The checks come before the extents are copied and the flags set, so a tile of the
            // wrong size stops the load before YDRC is enabled.
            ydrcLimits(by);
            ydrcExtent(by);
            cfg.ydrc_lut_update_en = 1;
            by.ydrc_enable = 1;
            load_ydrc(B.ydrc_param(), by.ydrc_config);
        } else {
            cfg.ydrc_lut_update_en = 0;
            by.ydrc_enable = 0;
        }
        break;
    }
    case ni::Cmd::kYdrc: {
        const ni::YdrcCmd &Y = cmd.ydrc();
        uint64_t base;
        const ni::Detail &out = outputOf(Y, base);
        ac.dst_addr.start_addr = get_addr_from_details(out)[0] + base;
        load_output(out, ac.dst_addr);
        const ni::Input &I = Y.input();
        load_input(I, ac.slice_addr);
        // A YDRC command has no mode of its own: it uses the blend mode with blending switched
        // off, and source 0 passes at ratio 256, which is 1.0, with no offset.
        cfg.wp_mode = 2;
        wb_blend_ydrc_cfg_t &by = cfg.blend_ydrc_config;
        tables(I.bit(), I.c(), by.pixel_mode, by.channel_num);
        by.blend_enable = 0;
        by.src_height_base = by.src_width_base = 0;
        by.src_height_upper = static_cast<uint16_t>(m1(I.line_count()));
        by.src_width_upper = static_cast<uint16_t>(m1(I.width()));
        by.blend_config.dst_height_base = by.blend_config.dst_width_base = 0;
        by.blend_config.dst_height_upper = by.src_height_upper;
        by.blend_config.dst_width_upper = by.src_width_upper;
        // The clip limits cover all four entries whatever the channel count is, unlike sourceCore,
        // which stops at the count of input 0.
        for (int i = 0; i < 4; ++i) {
            by.wb0_clip_value[i] = 0xFFFF;
            by.src0_clip_value[i] = 0xFFFF;
        }
        by.src0_ratio = 256;
        by.src0_offset = 0;
        if (Y.has_ydrc_param()) {
            ydrcExtent(by);
            cfg.ydrc_lut_update_en = 1;
            by.ydrc_enable = 1;
            load_ydrc(Y.ydrc_param(), by.ydrc_config);
        } else {
            cfg.ydrc_lut_update_en = 0;
            by.ydrc_enable = 0;
        }
        break;
    }
    default:
        throw_assertion(M, __LINE__, fn, "false");
    }
    // Reached by each command kind handled above. A command with id -1 leaves the update block
    // untouched.
    loadUpdate(cmd.id(), cfg);
}

// --- The JSON form ---------------------------------------------------------------------

namespace {

// Looks up a required member. k is the name in this object, while path is the full name used in
// messages, for example inputs[1].width. The result refers into the document, which must outlive
// it.
const json &key(const json &o, const char *k, const std::string &path, const char *fn)
{
    if (!o.is_object())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" cannot be read: its parent is not an object", path.c_str());
    const auto it = o.find(k);
    if (it == o.end())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" is missing", path.c_str());
    return *it;
}

// A member that is null counts as absent, so optional settings may be written as null. A value
// that is not an object has no members and gives false instead of an exception.
bool has(const json &o, const char *k) { return o.is_object() && o.contains(k) && !o.at(k).is_null(); }

// Accepts numbers and booleans, true counting as 1, which lets the flags be written either way.
// Strings are refused even when they contain digits.
double num(const json &v, const std::string &path, const char *fn)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not a number (it is %s)", path.c_str(), v.type_name());
}

double num(const json &o, const char *k, const char *fn, const std::string &at = "")
{
    return num(key(o, k, at + k, fn), at + k, fn);
}

// The default applies to absent and null members. A member of the wrong type is still an error and
// does not fall back.
double numOr(const json &o, const char *k, double dflt, const char *fn, const std::string &at = "")
{
    return has(o, k) ? num(o, k, fn, at) : dflt;
}

const json &array(const json &o, const char *k, const char *fn, const std::string &at = "", size_t need = 0)
{
    const json &v = key(o, k, at + k, fn);
    if (!v.is_array())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not an array (it is %s)", (at + k).c_str(), v.type_name());
    if (v.size() < need)
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" holds %d values, %d needed", (at + k).c_str(),
                             static_cast<int>(v.size()), static_cast<int>(need));
    return v;
}

// The numbers of an array, nested arrays flattened in order.
void flatten(const json &v, const std::string &path, std::vector<double> &out, const char *fn)
{
    // Recurses into nested arrays, so [[1, 2], [3, 4]] and [1, 2, 3, 4] give the same list. A
    // value that is not an array is added as one number, which is what lets load_ydrc accept
    // scalars.
    if (v.is_array()) {
        for (const json &e : v)
            flatten(e, path, out, fn);
        return;
    }
    out.push_back(num(v, path, fn));
}

std::vector<double> numbers(const json &o, const char *k, const char *fn, const std::string &at = "", size_t need = 0)
{
    std::vector<double> out;
    // The length is tested after flattening and not by array, which gets 0 here: a 2 x 4 nested
    // list has two elements at the top but eight numbers.
    flatten(array(o, k, fn, at, 0), at + k, out, fn);
    if (out.size() < need)
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" holds %d values, %d needed", (at + k).c_str(),
                             static_cast<int>(out.size()), static_cast<int>(need));
    return out;
}

const json &element(const json &arr, size_t i, const std::string &path, const char *fn)
{
    if (!arr.is_array() || i >= arr.size())
        throw_invalid_params(M, __LINE__, fn, "key \"%s[%d]\" is missing", path.c_str(), static_cast<int>(i));
    return arr[i];
}

// JSON counterpart of the detail reader. Each entry is an [address, size] pair, both needed even
// for a single block, and base is added to each address. Further members of a pair are ignored,
// and an empty list is passed on for fillJumps to refuse.
std::vector<Block> blocksOf(const json &pairs, const std::string &path, uint64_t base, const char *fn)
{
    if (!pairs.is_array())
        throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not an array of [address, size] pairs", path.c_str());
    std::vector<Block> out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const json &p = pairs[i];
        const std::string at = path + "[" + std::to_string(i) + "]";
        if (!p.is_array() || p.size() < 2)
            throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not an [address, size] pair", at.c_str());
        out.push_back(Block{sat<uint64_t>(num(p[0], at, fn)) + base, sat<int64_t>(num(p[1], at, fn))});
    }
    return out;
}

// From "from_details"/"to_details" {"times", "step", "skip", "subsize"},
// else from the channel count, sample width, width and line count.
void jsonGeometry(const json &o, const char *details, const char *c, const char *bit, const char *width,
                  const char *lines, wb_addr_cfg_t &a, const char *fn)
{
    if (has(o, details)) {
        const json &d = key(o, details, details, fn);
        const std::string at = std::string(details) + ".";
        a.line_num_m1 = static_cast<uint16_t>(u32(num(d, "times", fn, at)) - 1u);
        a.stride = u16(num(d, "step", fn, at));
        a.line_length = u32(num(d, "subsize", fn, at));
        // Adds to the start address, so the caller must have stored that first. A negative skip
        // also works, as unsigned addition of its two's complement form moves the address back.
        a.start_addr += static_cast<uint64_t>(sat<int64_t>(numOr(d, "skip", 0, fn, at)));
        return;
    }
    a.line_num_m1 = static_cast<uint16_t>(u32(num(o, lines, fn)) - 1u);
    // Without details the lines are taken as packed: 4 channels x 16 bits x 100 pixels / 8 gives
    // 800 bytes, used for both stride and length. The stride field keeps the low 16 bits.
    const uint32_t len = static_cast<uint32_t>(
        mul(mul(sat<int32_t>(num(o, c, fn)), sat<int32_t>(num(o, bit, fn))), sat<int32_t>(num(o, width, fn))) / 8);
    a.stride = static_cast<uint16_t>(len);
    a.line_length = len;
}

// Both tiles are required and ordered left, top, right, bottom. Warp and remap share this, as
// their bounds have the same names.
template <typename C> void jsonTiles(const json &j, C &w, const char *fn)
{
    const std::vector<double> d = numbers(j, "dst_tile", fn, "", 4), s = numbers(j, "src_tile", fn, "", 4);
    w.dst_x_base = u16(d[0]);
    w.dst_y_base = u16(d[1]);
    w.dst_x_upper = u16(d[2]);
    w.dst_y_upper = u16(d[3]);
    w.src_x_base = u16(s[0]);
    w.src_y_base = u16(s[1]);
    w.src_x_upper = u16(s[2]);
    w.src_y_upper = u16(s[3]);
}

template <typename C> void jsonCorners(const json &j, C &w, const char *fn)
{
    // Six points as x, y pairs, nested or flat, so point 2 is made of elements 4 and 5. Unlike the
    // message form, the outline may have slanted edges, hence the call to slopes after the last
    // corner is stored.
    const std::vector<double> c = numbers(j, "coordinates", fn, "", 12);
    w.corner_mode = 0;
    for (int i = 0; i < 6; ++i)
        w.corner[i] = wb_point_t{i32(c[static_cast<size_t>(2 * i)]), i32(c[static_cast<size_t>(2 * i + 1)])};
    slopes(w);
}

std::vector<Line3> jsonLines(const json &j, const char *k, const char *fn)
{
    std::vector<Line3> out;
    if (!has(j, k))
        return out;
    const json &arr = array(j, k, fn);
    for (size_t i = 0; i < arr.size(); ++i) {
        const std::string at = std::string(k) + "[" + std::to_string(i) + "]";
        const json &l = arr[i];
        if (!l.is_array() || l.size() < 3)
            throw_invalid_params(M, __LINE__, fn, "key \"%s\" is not an [a, b, c] line", at.c_str());
        // The coefficients are limited to 32-bit integers, fractions being cut off, before
        // boundLines or blendCore scales them in 64 bits.
        out.push_back(Line3{sat<int32_t>(num(l[0], at, fn)), sat<int32_t>(num(l[1], at, fn)), sat<int32_t>(num(l[2], at, fn))});
    }
    return out;
}

// The lines count when border_line_en is set: a bound_line without the flag is ignored, and the
// flag without lines is an error. boundLines then insists on exactly four.
template <typename C> void jsonBorder(const json &j, C &w, const char *fn)
{
    w.dst_skip_en = numOr(j, "dst_skip_en", 0, fn) != 0 ? 1 : 0;
    std::vector<Line3> lines;
    if (numOr(j, "border_line_en", 0, fn) != 0) {
        lines = jsonLines(j, "bound_line", fn);
        if (lines.empty())
            throw_invalid_params(M, __LINE__, fn, "key \"%s\" is missing", "bound_line");
    }
    boundLines(lines, w.border_line_en, w.coeffx, w.coeffy, w.coeffc, fn);
}

// Register code 0 for bilinear and 1 for nearest. Comparing the JSON value directly means that a
// number or null matches neither name and is refused.
int32_t interpolation(const json &j, const char *fn)
{
    const json &v = key(j, "interpolation_type", "interpolation_type", fn);
    if (v == "bilinear")
        return 0;
    if (v == "nearest")
        return 1;
    throw_invalid_params(M, __LINE__, fn, "key \"interpolation_type\" is neither \"bilinear\" nor \"nearest\"");
}

const json &inputAt(const json &j, size_t i, const char *fn)
{
    return element(key(j, "inputs", "inputs", fn), i, "inputs", fn);
}

// Input values as the message's 32-bit fields.
int64_t inputInt(const json &in, const char *k, size_t i, const char *fn)
{
    // The index i is used for the error text alone; in must already be that input.
    return sat<int32_t>(num(in, k, fn, "inputs[" + std::to_string(i) + "]."));
}

} // namespace

void load_input(const json &in, wb_addr_cfg_t &a)
{
    const char *fn = "load_input";
    a.burst_length = 3;
    const std::vector<Block> b = blocksOf(key(in, "ocm", "ocm", fn), "ocm", 0, fn);
    // An empty list gives 0 so that nothing is read from it; fillJumps below then refuses it. The
    // start address is set before jsonGeometry, which may add a skip to it.
    a.start_addr = b.empty() ? 0 : b[0].addr;
    jsonGeometry(in, "from_details", "c", "bit", "width", "line_count", a, fn);
    fillJumps(a, b, fn, "ocm_num == 1", "ocm_num <= 4");
}

void load_output(const json &j, wb_addr_cfg_t &a)
{
    const char *fn = "load_output";
    a.burst_length = 3;
    std::vector<Block> b;
    // OCM is preferred when both outputs are given, and a null entry counts as not given. For DDR
    // the base is added to each block here, so start_addr needs no later correction, unlike in the
    // message form.
    if (has(j, "output_ocm"))
        b = blocksOf(j.at("output_ocm"), "output_ocm", 0, fn);
    else if (has(j, "output_ddr"))
        b = blocksOf(j.at("output_ddr"), "output_ddr", kDdrBase, fn);
    else
        throw_assertion(M, __LINE__, fn, "!output_ddr.is_null() || !output_ocm.is_null()");
    a.start_addr = b.empty() ? 0 : b[0].addr;
    jsonGeometry(j, "to_details", "output_ch", "output_bit", "width", "output_lc", a, fn);
    fillJumps(a, b, fn, "addr_num == 1", "addr_num <= 4");
}

// Available in the JSON form alone. When the condition is off, the address, offset and bridle
// fields are not read. When it is on, missing ones count as 0 and the address must be a multiple
// of 32.
void load_condition_skip(const json &j, npu_wb_config_t &cfg)
{
    const char *fn = "load_condition_skip";
    auto get = [&](const char *k) { return static_cast<uint64_t>(sat<int64_t>(numOr(j, k, 0, fn))); };
    skip_cfg_t &s = cfg.skip_cfg;
    s.skip_en = static_cast<uint32_t>(get("condition_skip_en"));
    if (!s.skip_en)
        return;
    s.skip_addr = get("condition_skip_addr");
    s.skip_offset = static_cast<uint32_t>(get("condition_skip_offset"));
    s.bridle_id = static_cast<uint32_t>(get("bridle_id"));
    if (s.skip_addr % 32 != 0)
        throw_assertion_op(M, __LINE__, fn, "cfg.skip_cfg.skip_addr % 32", "==", "0",
                           static_cast<int64_t>(s.skip_addr % 32), 0);
}

// JSON form of load_wait, with the awaited id and unit in a two-element array. Adding 1 to a
// 64-bit id and splitting it gives the same pair that loadUpdate wrote for that command.
void load_wait_from_json(const json &j, npu_wb_config_t &cfg)
{
    const char *fn = "load_wait_from_json";
    const json &s = key(j, "sync_id", "sync_id", fn);
    if (!s.is_array())
        throw_invalid_params(M, __LINE__, fn,
                             "key \"sync_id\" is not an [id, eu] array (cannot use operator[] with a numeric argument "
                             "with %s)",
                             s.type_name());
    const int64_t id = sat<int32_t>(num(element(s, 0, "sync_id", fn), std::string("sync_id[0]"), fn));
    const int64_t eu = sat<int32_t>(num(element(s, 1, "sync_id", fn), std::string("sync_id[1]"), fn));
    wait_job_cfg_t &w = cfg.wait_job_cfg;
    w.wait_en = 1;
    w.wait_dog_en = 1;
    splitJobNumber(id + 1, w.wait_task_id, w.wait_job_id);
    w.wait_eu_id = static_cast<uint32_t>(eu);
    w.wait_timeout_cycle = 0xFFFFFFFFu;
}

// JSON form of load_warp. The corners come from the command and not from the destination tile, so
// the two are independent here and the slopes may differ from 0.
void load_warp_from_json(const json &j, wb_warp_cfg_t &w)
{
    const char *fn = "load_warp_from_json";
    w.interp_mode = interpolation(j, fn);
    w.border_mode = 1;
    w.border_const = u16(num(j, "constant_value", fn));
    const std::vector<double> m = numbers(j, "mat33", fn, "", 8);
    int64_t *dst[8] = {&w.M00, &w.M01, &w.M02, &w.M10, &w.M11, &w.M12, &w.M20, &w.M21};
    for (int i = 0; i < 8; ++i)
        *dst[i] = matrixEntry(m[static_cast<size_t>(i)]);
    jsonCorners(j, w, fn);
    jsonTiles(j, w, fn);
    jsonBorder(j, w, fn);
}

// JSON form of load_remap. It takes the corners and tiles from the command, reads the displacement
// line layout from input 1 and can program the scaling of the displacement map.
void load_remap_from_json(const json &j, wb_remap_cfg_t &r)
{
    const char *fn = "load_remap_from_json";
    r.interp_mode = interpolation(j, fn);
    const json &bt = key(j, "border_type", "border_type", fn);
    if (bt == "constant")
        r.border_mode = 1;
    else if (bt == "transparent")
        r.border_mode = 0;
    else
        throw_invalid_params(M, __LINE__, fn, "key \"border_type\" is neither \"constant\" nor \"transparent\"");
    r.border_const = u16(num(j, "constant_value", fn));
    jsonCorners(j, r, fn);
    r.dxdy_lsft_bits = u8(num(j, "dxdy_lsft_bits", fn));
    r.dx_offset = static_cast<int16_t>(i32(num(j, "dx_offset", fn)));
    r.dy_offset = static_cast<int16_t>(i32(num(j, "dy_offset", fn)));
    jsonTiles(j, r, fn);
    r.dxdy_upsize_en = numOr(j, "dxdy_upsize_en", 0, fn) != 0 ? 1 : 0;
    if (r.dxdy_upsize_en) {
        // The displacement map of tot_ilc x tot_iwc scaled to tot_olc x
        // tot_owc; this tile starts at the first output line and column of
        // its ranges. Steps and starts in 16 fraction bits.
        const double il = num(j, "resize_context_tot_ilc", fn), ol = num(j, "resize_context_tot_olc", fn);
        const double iw = num(j, "resize_context_tot_iwc", fn), ow = num(j, "resize_context_tot_owc", fn);
        const std::vector<double> lr = numbers(j, "resize_context_olc_range", fn, "", 1);
        const std::vector<double> wr = numbers(j, "resize_context_owc_range", fn, "", 1);
        // A target of one line or one column would make a divisor 0, so both are tested before the
        // first step is computed.
        if (ol - 1 == 0 || ow - 1 == 0)
            throw_invalid_params(M, __LINE__, fn,
                                 "resize_context_tot_olc (%d) and resize_context_tot_owc (%d) must exceed 1: the "
                                 "upsize steps divide by them less one",
                                 static_cast<int>(ol), static_cast<int>(ow));
        r.upsize_v_step = i32((il - 1) / (ol - 1) * 65536.0);
        r.upsize_h_step = i32((iw - 1) / (ow - 1) * 65536.0);
        r.upsize_v_start = i32(lr[0] * r.upsize_v_step);
        r.upsize_h_start = i32(wr[0] * r.upsize_h_step);
        r.upsize_src_height_m1 = static_cast<uint16_t>(u32(il) - 1u);
        r.upsize_src_width_m1 = static_cast<uint16_t>(u32(iw) - 1u);
    }
    r.first_byte_idx = 0;
    const json &dxdy = inputAt(j, 1, fn);
    const int64_t width = inputInt(dxdy, "width", 1, fn);
    r.last_byte_idx = static_cast<uint16_t>(m1(mul(width, 4)));
    // The line length is rounded up to a multiple of 32 bytes while last_byte_idx stays on the
    // data: width 100 is 400 bytes, giving 399 as last byte and 416 - 1 = 415 here.
    r.line_byte_num_m1 = static_cast<uint16_t>(m1((mul(width, 4) + 31) & ~int64_t{31}));
    r.dxdy_height_m1 = static_cast<uint16_t>(m1(inputInt(dxdy, "line_count", 1, fn)));
    jsonBorder(j, r, fn);
}

void load_blend_src_from_json(const json &j, wb_blend_ydrc_cfg_t &y)
{
    const char *fn = "load_blend_src_from_json";
    // The tile comes from dst_tile and not from the size of input 0, so its base may differ from
    // 0. load_wb passes the same extents on to the blend and YDRC sections.
    const std::vector<double> t = numbers(j, "dst_tile", fn, "", 4);
    y.src_width_base = u16(t[0]);
    y.src_height_base = u16(t[1]);
    y.src_width_upper = u16(t[2]);
    y.src_height_upper = u16(t[3]);
    // n, the channel count of input 0, as in the message form: the clips of
    // both sources in one list, n values of source 0, then n of source 1.
    SourceArgs s{inputInt(inputAt(j, 0, fn), "c", 0, fn), nullptr, nullptr, false, false, false, false, 0, 0, 0, 0};
    const size_t need = s.n > 0 && s.n <= 4 ? static_cast<size_t>(2 * s.n) : 0;
    std::vector<double> wb, th;
    if (s.n <= 4) {
        if (has(j, "wb_clip")) {
            wb = numbers(j, "wb_clip", fn, "", need);
            s.wbclip = &wb;
        }
        if (has(j, "src_clip")) {
            th = numbers(j, "src_clip", fn, "", need);
            s.th = &th;
        }
    }
    // Ratios come as a pair, one for each source, so either both are given or both take the
    // default; the same holds for the offsets.
    if (has(j, "src_ratio")) {
        const std::vector<double> r = numbers(j, "src_ratio", fn, "", 2);
        s.has_r0 = s.has_r1 = true;
        s.r0 = r[0];
        s.r1 = r[1];
    }
    if (has(j, "src_offset")) {
        const std::vector<double> o = numbers(j, "src_offset", fn, "", 2);
        s.has_o0 = s.has_o1 = true;
        s.o0 = o[0];
        s.o1 = o[1];
    }
    sourceCore(s, y, fn, "inputs[0].c");
}

// JSON form of load_blend. Mask and blend options are read from blend_details, the input shapes
// from the top level. As in the message form, the destination extents must already be in bc.
void load_blend(const json &j, wb_blend_cfg_t &bc)
{
    const char *fn = "load_blend";
    const json &d = key(j, "blend_details", "blend_details", fn);
    const std::string at = "blend_details.";
    BlendArgs b{};
    const json &inputs = key(j, "inputs", "inputs", fn);
    // Something other than an array counts as 0 inputs, which blendCore refuses.
    b.inputs = inputs.is_array() ? static_cast<int>(inputs.size()) : 0;
    if (b.inputs == 2 || b.inputs == 3) {
        b.j_channels = inputInt(inputAt(j, 0, fn), "c", 0, fn);
        b.n_channels = inputInt(inputAt(j, 1, fn), "c", 1, fn);
    }
    if (b.inputs == 3) {
        const json &m = inputAt(j, 2, fn);
        b.mask.line_count = inputInt(m, "line_count", 2, fn);
        b.mask.bit = inputInt(m, "bit", 2, fn);
        b.mask.width = inputInt(m, "width", 2, fn);
        b.mask.c = inputInt(m, "c", 2, fn);
        // The byte length of a mask line is taken from the details when present, which allows for
        // padding. Otherwise it is the packed size: 1 channel x 8 bits x 100 pixels gives 100.
        b.mask.subsize = has(m, "from_details")
                             ? sat<int32_t>(num(m.at("from_details"), "subsize", fn, "inputs[2].from_details."))
                             : mul(mul(b.mask.c, b.mask.bit), b.mask.width) / 8;
    }
    b.extract_dual = numOr(d, "mask_extract_dual", 0, fn, at) != 0;
    b.byr2rggb = numOr(d, "mask_byr2rggb", 0, fn, at) != 0;
    b.resize = numOr(d, "mask_resize", 0, fn, at) != 0;
    b.frac_bits = sat<int32_t>(numOr(d, "mask_frac_bits", 0, fn, at));
    if (has(d, "mask_ratio")) {
        const std::vector<double> r = numbers(d, "mask_ratio", fn, at, 2);
        b.has_ratio0 = b.has_ratio1 = true;
        b.ratio0 = r[0];
        b.ratio1 = r[1];
    }
    if (has(d, "pre_offset")) {
        const std::vector<double> p = numbers(d, "pre_offset", fn, at, 2);
        b.has_pre0 = b.has_pre1 = true;
        b.pre0 = p[0];
        b.pre1 = p[1];
    }
    if (has(d, "post_offset")) {
        b.has_post = true;
        b.post = num(d, "post_offset", fn, at);
    }
    b.lines = jsonLines(d, "bound_line", fn);
    blendCore(b, bc);
}

void load_ydrc(const json &d, wb_ydrc_cfg_t &y)
{
    const char *fn = "load_ydrc";
    std::vector<double> store[11];
    // Collects a setting as a flat list, whether it was written as a scalar or as an array, and
    // returns null when it is absent. Each slot must be used for one setting, since the returned
    // pointer refers to it.
    auto list = [&](const char *k, int slot) -> const std::vector<double> * {
        if (!has(d, k))
            return nullptr;
        const json &v = d.at(k);
        store[slot].clear();
        flatten(v, k, store[slot], fn);
        return &store[slot];
    };
    YdrcArgs a{num(d, "ydrc_or_drc", fn),
               sat<int64_t>(numOr(d, "extra_top", 0, fn)),
               sat<int64_t>(numOr(d, "extra_btm", 0, fn)),
               sat<int64_t>(numOr(d, "extra_left", 0, fn)),
               sat<int64_t>(numOr(d, "extra_right", 0, fn)),
               list("pre_offset", 0),
               list("post_offset", 1),
               list("y_coeff", 2),
               list("y_ratio", 3),
               list("clip_value", 4),
               list("lut_data", 5),
               list("dither_en", 6),
               list("dither_scale", 7),
               list("dither_lsfr", 8),
               list("dither_pmask", 9)};
    if (!a.lut) {
        // The curve file of the working directory: 257 words.
        store[5].clear();
        FILE *f = std::fopen("./test_ydrc_lut.bin", "rb");
        uint32_t words[257];
        // A file that cannot be opened counts as 0 words, so a missing and a short file are
        // handled by the same test below. The words are taken in the byte order of the host.
        const size_t got = f ? std::fread(words, sizeof(uint32_t), 257, f) : 0;
        if (f)
            std::fclose(f);
        if (got != 257) {
            std::printf("open ydrc lut bin failed!\n");
            std::fflush(stdout);
            throw_assertion(M, __LINE__, fn, "0");
        }
        // A double holds each 32-bit value exactly, so the curve passes through the common routine
        // without loss.
        for (uint32_t w : words)
            store[5].push_back(static_cast<double>(w));
        a.lut = &store[5];
    }
    ydrcCore(a, y);
}

// Fills block geometry and mesh. The window bounds in w must be set before the call, because the
// last mesh indices are derived from them.
void load_lsc_mesh(const json &d, wb_warp_lsc_cfg_t &w)
{
    const char *fn = "load_lsc_mesh";
    const std::string at = "lsc_details.";
    const std::vector<double> ms = numbers(d, "mesh_start", fn, at, 2), ps = numbers(d, "pixel_start", fn, at, 2);
    w.mesh_startx = u8(ms[0]);
    w.mesh_starty = u8(ms[1]);
    w.startx = u16(ps[0]);
    w.starty = u16(ps[1]);
    w.small_block_w = u16(num(d, "block_w", fn, at));
    w.small_block_h = u16(num(d, "block_h", fn, at));
    if (w.small_block_w == 0 || w.small_block_h == 0)
        throw_invalid_params(M, __LINE__, fn,
                             "lsc_details.block_w (%d) and lsc_details.block_h (%d) must not be 0: they divide the "
                             "mesh extent",
                             w.small_block_w, w.small_block_h);
    const std::vector<double> cv = numbers(d, "cliped_value", fn, at, 4);
    for (int i = 0; i < 4; ++i)
        w.cliped_value[i] = u16(cv[static_cast<size_t>(i)]);
    // Finds the mesh cell of the last pixel by integer division: startx 0, a window from 0 to 1919
    // and blocks of 128 give 1919 / 128 = 14, plus the first mesh column.
    w.mesh_endx = static_cast<uint8_t>((w.startx + w.width_upper - w.width_base) / w.small_block_w + w.mesh_startx);
    w.mesh_endy = static_cast<uint8_t>((w.starty + w.height_upper - w.height_base) / w.small_block_h + w.mesh_starty);
    // The reciprocal of the block area with 22 fraction bits, rounded to nearest: for 128 x 128
    // blocks, 4194304 / 16384 = 256. The area is computed as a double, so large blocks do not
    // overflow.
    w.delta_size = u32(std::floor(4194304.0 / (static_cast<double>(w.small_block_w) * w.small_block_h) + 0.5));
    const std::vector<double> lut = numbers(d, "mesh_lut", fn, at);
    // The count must match exactly, since the loops below read one number for each mesh entry and
    // would otherwise run past the list or drop values.
    if (lut.size() != 16 * 20 * 4)
        throw_invalid_params(M, __LINE__, fn, "key \"lsc_details.mesh_lut\" holds %d values, the mesh holds 1280",
                             static_cast<int>(lut.size()));
    size_t k = 0;
    for (auto &row : w.mesh_lut)
        for (auto &col : row)
            for (uint32_t &g : col)
                g = u32(lut[k++]);
}

// Entry point of the JSON form. sub_cmd selects the mode, and lens shading is available as a mode
// of its own or as an addition to warp and remap. YDRC is reached through blend, with ydrc_details
// and without blend_details if no blending is wanted.
void load_wb(const json &j, npu_wb_config_t &cfg)
{
    const char *fn = "load_wb";
    if (!has(j, "inputs"))
        throw_assertion(M, __LINE__, fn, "!cmd_json[\"inputs\"].is_null()");
    const json &inputs = key(j, "inputs", "inputs", fn);
    if (!inputs.is_array())
        throw_invalid_params(M, __LINE__, fn, "key \"inputs\" is not an array (it is %s)", inputs.type_name());
    wb_addr_config_t &ac = cfg.wb_addr_config;
    const json &in0 = inputAt(j, 0, fn);
    load_input(in0, ac.slice_addr);
    load_output(j, ac.dst_addr);
    const int64_t bit = inputInt(in0, "bit", 0, fn), c = inputInt(in0, "c", 0, fn);
    const json &sub = key(j, "sub_cmd", "sub_cmd", fn);
    if (!sub.is_string())
        throw_invalid_params(M, __LINE__, fn, "key \"sub_cmd\" is not a string (it is %s)", sub.type_name());
    static const std::map<std::string, int> modes{{"warp", 0}, {"remap", 1}, {"blend", 2}, {"lsc", 3}};
    // An unknown name leaves as std::out_of_range. By then the slice and destination channels have
    // been written, so the record is partly filled.
    const int mode = modes.at(sub.get<std::string>());
    cfg.wp_mode = static_cast<uint32_t>(mode);
    wb_warp_lsc_cfg_t &lsc = cfg.lsc_config.warp_lsc_config;
    // Adds lens shading to a warp or remap job. The window is taken from corners 0 and 3, the
    // opposite corners of an upright rectangle, and must be stored before load_lsc_mesh divides it
    // into blocks.
    auto lensShading = [&](const wb_point_t *corner, int32_t pixel_mode, int32_t channel_num) {
        cfg.lsc_config.pixel_mode = pixel_mode;
        cfg.lsc_config.channel_num = channel_num;
        lsc.height_base = static_cast<uint16_t>(corner[0].Y);
        lsc.width_base = static_cast<uint16_t>(corner[0].X);
        lsc.height_upper = static_cast<uint16_t>(corner[3].Y);
        lsc.width_upper = static_cast<uint16_t>(corner[3].X);
        cfg.lsc_mesh_update_en = 1;
        load_lsc_mesh(j.at("lsc_details"), lsc);
    };
    switch (mode) {
    case 0: {
        wb_warp_cfg_t &w = cfg.warp_config;
        tables(bit, c, w.pixel_mode, w.channel_num);
        load_warp_from_json(j, w);
        if (has(j, "lsc_details")) {
            // The shading window is a plain rectangle, so slanted edges are refused. The test
            // relies on the slopes computed by the loader just above.
            if (!(w.deltax0 == 0 && w.deltax1 == 0))
                throw_assertion(M, __LINE__, fn, "cfg.warp_config.deltax0 == 0 && cfg.warp_config.deltax1 == 0");
            w.lsc_enable = 1;
            lensShading(w.corner, w.pixel_mode, w.channel_num);
        } else {
            cfg.lsc_mesh_update_en = 0;
            w.lsc_enable = 0;
        }
        break;
    }
    case 1: {
        if (!(inputs.size() == 2))
            throw_assertion(M, __LINE__, fn, "inputs.size() == 2");
        load_input(inputs[1], ac.dxdy_addr);
        wb_remap_cfg_t &r = cfg.remap_config;
        tables(bit, c, r.pixel_mode, r.channel_num);
        load_remap_from_json(j, r);
        if (has(j, "lsc_details")) {
            if (!(r.deltax0 == 0 && r.deltax1 == 0))
                throw_assertion(M, __LINE__, fn, "cfg.remap_config.deltax0 == 0 && cfg.remap_config.deltax1 == 0");
            r.lsc_enable = 1;
            lensShading(r.corner, r.pixel_mode, r.channel_num);
        } else {
            cfg.lsc_mesh_update_en = 0;
            r.lsc_enable = 0;
        }
        break;
    }
    case 2: {
        const size_t input_size = inputs.size();
        if (!(input_size == 2 || input_size == 3))
            throw_assertion(M, __LINE__, fn, "input_size == 2 || input_size == 3");
        load_input(inputs[1], ac.dxdy_addr);
        if (input_size == 3) {
            load_input(inputs[2], ac.alpha_addr);
        } else {
            if (!(c == 8))
                throw_assertion(M, __LINE__, fn, "c == 8");
            if (!(inputInt(inputs[1], "c", 1, fn) == 4))
                throw_assertion(M, __LINE__, fn, "c == 4");
        }
        wb_blend_ydrc_cfg_t &by = cfg.blend_ydrc_config;
        tables(bit, c, by.pixel_mode, by.channel_num);
        load_blend_src_from_json(j, by);
        if (has(j, "blend_details")) {
            by.blend_enable = 1;
            by.blend_config.dst_height_base = by.src_height_base;
            by.blend_config.dst_height_upper = by.src_height_upper;
            by.blend_config.dst_width_base = by.src_width_base;
            by.blend_config.dst_width_upper = by.src_width_upper;
            load_blend(j, by.blend_config);
        } else {
            by.blend_enable = 0;
        }
        // An empty ydrc_details object or list counts as absent, which avoids asking for its
        // required members.
        if (has(j, "ydrc_details") && !j.at("ydrc_details").empty()) {
            cfg.ydrc_lut_update_en = 1;
            ydrcExtent(by);
            by.ydrc_enable = 1;
            load_ydrc(j.at("ydrc_details"), by.ydrc_config);
        } else {
            cfg.ydrc_lut_update_en = 0;
            by.ydrc_enable = 0;
        }
        break;
    }
    case 3: {
        if (!(inputs.size() == 1))
            throw_assertion(M, __LINE__, fn, "inputs.size() == 1");
        tables(bit, c, cfg.lsc_config.pixel_mode, cfg.lsc_config.channel_num);
        // The lens-shading job reads its input through the second read
        // channel, which the writer programs from dxdy_addr.
        ac.dxdy_addr = ac.slice_addr;
        // In this mode the window comes from src_tile. It is stored before load_lsc_mesh, which
        // derives the last mesh column and row from it.
        const std::vector<double> t = numbers(j, "src_tile", fn, "", 4);
        lsc.width_base = u16(t[0]);
        lsc.height_base = u16(t[1]);
        lsc.width_upper = u16(t[2]);
        lsc.height_upper = u16(t[3]);
        load_lsc_mesh(key(j, "lsc_details", "lsc_details", fn), lsc);
        cfg.lsc_mesh_update_en = 1;
        break;
    }
    default:
        throw_assertion(M, __LINE__, fn, "false");
    }
    // Both steps are common to the four modes and come last. The id is required here; -1 is the
    // way to ask for no update.
    load_condition_skip(j, cfg);
    loadUpdate(sat<int32_t>(num(j, "id", fn)), cfg);
}

} // namespace Tarnwick
