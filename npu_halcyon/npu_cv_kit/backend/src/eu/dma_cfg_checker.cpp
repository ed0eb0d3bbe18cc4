// The DMA configuration checker: every field of a DMA job's stream record
// against the range of its register field, then the relations between the
// fields that the unit needs (alignments, pattern counts, resize geometry,
// colour-format line counts). The first broken rule throws.
#include "npu_backend/cfg_checkers.h"

#include <cinttypes>

#include "npu_backend/npu_errors.h"

using namespace Tarnwick;

namespace {

// Accepts or rejects one const stream record: a job passes when dma_cfg_check, the entry point at
// the bottom, returns without a throw. It first runs the per-unit range checks, then three checks
// that relate fields to one another and across records. The record is the sole data the checks
// share, yet their order matters, because the later ones shift, multiply and divide by values that
// the earlier ones have bounded. RULE takes the broken condition, not the wanted one, so a new
// rule must be written inverted. Many fields ending in _max hold a count minus one, hence the
// frequent + 1.
const char *const kModule = "dma_cfg_checker";

// Ends the whole check by throwing, so code after a broken rule can rely on the opposite of its
// condition, for example a divisor that is not zero. The arguments go on to a printf-style format,
// so their types have to match the conversion specifiers; the small cast helpers below exist for
// that.
template <typename... Args>
[[noreturn]] void fail(int line, const char *step, const char *fmt, Args... args)
{
    // The header is built from the module name, the line and the function name that RULE passes
    // in. Moving a rule into another function or renaming that function therefore changes the text
    // of the exception.
    throw npu_instructor::AssertionError(npu_location_header(kModule, line, step) + string_format(fmt, args...));
}

// Each rule names the step it belongs to (the function it is written in)
// and its own source line.
#define RULE(broken, ...)                                                                                              \
    do {                                                                                                               \
        if (broken)                                                                                                    \
            fail(__LINE__, __func__, __VA_ARGS__);                                                                     \
    } while (0)

// Narrows a field to fit %u. A value wider than 32 bits would print truncated, which affects the
// message alone, since the rules compare the field itself and not this result.
inline unsigned u(uint64_t v) { return static_cast<unsigned>(v); }
inline int d(int64_t v) { return static_cast<int>(v); }
// Looks like a no-op but widens a narrower field to 64 bits, so that it matches PRIu64 when passed
// through the variadic format.
inline uint64_t lu(uint64_t v) { return v; }

// The accepted values are 2^n - 1 for n from 0 to 5, that is, powers of two up to 32 stored minus
// one. A value such as 5, or 63, is refused.
bool boundary_ok(uint32_t b) { return b == 0 || b == 1 || b == 3 || b == 7 || b == 15 || b == 31; }
// Tests that the low four bits are clear: 0x30 passes, 0x38 does not, and zero counts as aligned.
// For fields stored as a size minus one the caller must add 1 first, as in 15 + 1 = 16.
bool aligned16(uint64_t v) { return (v & 15u) == 0; }
// 2^n, or 0 past the width of the arithmetic.
uint64_t pow2(uint64_t n) { return n < 64 ? (uint64_t{1} << n) : 0; }

// These limits are inclusive and kept in 64 bits, so comparing a narrower field against them
// promotes the field instead of truncating the limit.
constexpr uint64_t kMax35 = (uint64_t{1} << 35) - 1;
constexpr uint64_t kMax31 = (uint64_t{1} << 31) - 1;
// A loop count field of 14 bits stores the count minus one, so the largest count is 16384.
// line_product relies on this bound to stay within 64 bits.
constexpr uint64_t kMax14 = (uint64_t{1} << 14) - 1;

// Set bits among bits 0 to L of the pattern, and the clear ones.
void patten_nums(uint32_t len, uint32_t patten, uint32_t &num0, uint32_t &num1)
{
    // With len 3 and patten 0b1010, bits 0 to 3 hold two ones, giving num1 = 2 and num0 = 4 - 2 =
    // 2. Bits above len are ignored, so a pattern whose ones all lie up there yields num1 = 0.
    num1 = 0;
    // The b < 32 bound keeps the shift defined even for a large len. The callers pass a command
    // length already limited to 15, so at most 16 slots are counted.
    for (uint32_t b = 0; b <= len && b < 32; ++b)
        num1 += (patten >> b) & 1u;
    // The slot count is len + 1 because len is stored minus one; what is not a one is a zero, so
    // no second loop is needed.
    num0 = len + 1 - num1;
}

// Ranges for the read side, tested whether or not the read channel is enabled. The count limits
// here and in the sub record are what dma_rdma_common_check depends on when it multiplies the
// counts together.
void dma_rdma_check(const teng_stream_cfg_t &s)
{
    const auto &c = s.dma_rdma_common_cfg;
    const auto &r = s.dma_rdma0_cfg;
    const auto &sub = s.dma_rdma0_sub_cfg;
    RULE(!boundary_ok(c.rdma_boundary_max),
         "[rdma_boundary] must be inside {0, 1, 3, 7, 15, 31}, now [rdma_boundary] is %u", u(c.rdma_boundary_max));
    RULE(c.rdma_cmd_len_max > 15, "[rdma_cmd_len_max] must NOT be greater than 15, now [rdma_cmd_len_max] is %u",
         u(c.rdma_cmd_len_max));
    RULE(r.rdma0_bytes_max > 65535, "[rdma0_bytes_max] must NOT be greater than 65535, now [rdma0_bytes_max] is %u",
         u(r.rdma0_bytes_max));
    RULE(r.rdma0_start_addr > kMax35,
         "[rdma0_start_addr] must NOT be greater than (1 << 35) - 1, now [rdma0_start_addr] is %" PRIu64,
         lu(r.rdma0_start_addr));
    RULE(r.rdma0_stride_0 > kMax35,
         "[rdma0_stride_0] must NOT be greater than (1 << 35) - 1, now [rdma0_stride_0] is %" PRIu64,
         lu(r.rdma0_stride_0));
    RULE(r.rdma0_stride_1 > kMax31,
         "[rdma0_stride_1] must NOT be greater than (1 << 31) - 1, now [rdma0_stride_1] is %u", u(r.rdma0_stride_1));
    RULE(r.rdma0_stride_2 > kMax31,
         "[rdma0_stride_2] must NOT be greater than (1 << 31) - 1, now [rdma0_stride_2] is %u", u(r.rdma0_stride_2));
    RULE(r.rdma0_stride_3 > kMax31,
         "[rdma0_stride_3] must NOT be greater than (1 << 31) - 1, now [rdma0_stride_3] is %u", u(r.rdma0_stride_3));
    RULE(r.rdma0_num_0_max > kMax14,
         "[rdma0_num_0_max] must NOT be greater than (1 << 14) - 1, now [rdma0_num_0_max] is %u",
         u(r.rdma0_num_0_max));
    RULE(r.rdma0_num_1_max > kMax14,
         "[rdma0_num_1_max] must NOT be greater than (1 << 14) - 1, now [rdma0_num_1_max] is %u",
         u(r.rdma0_num_1_max));
    RULE(r.rdma0_num_2_max > kMax14,
         "[rdma0_num_2_max] must NOT be greater than (1 << 14) - 1, now [rdma0_num_2_max] is %u",
         u(r.rdma0_num_2_max));
    RULE(r.rdma0_num_3_max > kMax14,
         "[rdma0_num_3_max] must NOT be greater than (1 << 14) - 1, now [rdma0_num_3_max] is %u",
         u(r.rdma0_num_3_max));
    // A command length of 0 means one slot in the pattern, so there is no second stream to
    // alternate with. The sub record is then not looked at, and whatever it holds cannot reject
    // the job. dma_rdma_common_check returns early on the same condition, before it reads that
    // record.
    if (c.rdma_cmd_len_max == 0)
        return;
    RULE(uint64_t{sub.rdma0_sub_start_addr} > kMax35,
         "[rdma0_sub_start_addr] must NOT be greater than (1 << 35) - 1, now [rdma0_sub_start_addr] is %" PRIu64,
         lu(sub.rdma0_sub_start_addr));
    RULE(uint64_t{sub.rdma0_sub_stride_0} > kMax35,
         "[rdma0_sub_stride_0] must NOT be greater than (1 << 35) - 1, now [rdma0_sub_stride_0] is %" PRIu64,
         lu(sub.rdma0_sub_stride_0));
    RULE(sub.rdma0_sub_stride_1 > kMax31,
         "[rdma1_stride_1] must NOT be greater than (1 << 31) - 1, now [rdma0_sub_stride_1] is %u",
         u(sub.rdma0_sub_stride_1));
    RULE(sub.rdma0_sub_stride_2 > kMax31,
         "[rdma1_stride_2] must NOT be greater than (1 << 31) - 1, now [rdma0_sub_stride_2] is %u",
         u(sub.rdma0_sub_stride_2));
    RULE(sub.rdma0_sub_stride_3 > kMax31,
         "[rdma0_sub_stride_3] must NOT be greater than (1 << 31) - 1, now [rdma0_sub_stride_3] is %u",
         u(sub.rdma0_sub_stride_3));
    RULE(sub.rdma0_sub_num_0_max > kMax14,
         "[rdma0_sub_num_0_max] must NOT be greater than (1 << 14) - 1, now [rdma0_sub_num_0_max] is %u",
         u(sub.rdma0_sub_num_0_max));
    RULE(sub.rdma0_sub_num_1_max > kMax14,
         "[rdma0_sub_num_1_max] must NOT be greater than (1 << 14) - 1, now [rdma0_sub_num_1_max] is %u",
         u(sub.rdma0_sub_num_1_max));
    RULE(sub.rdma0_sub_num_2_max > kMax14,
         "[rdma0_sub_num_2_max] must NOT be greater than (1 << 14) - 1, now [rdma0_sub_num_2_max] is %u",
         u(sub.rdma0_sub_num_2_max));
    RULE(sub.rdma0_sub_num_3_max > kMax14,
         "[rdma0_sub_num_3_max] must NOT be greater than (1 << 14) - 1, now [rdma0_sub_num_3_max] is %u",
         u(sub.rdma0_sub_num_3_max));
}

// Write-side twin of dma_rdma_check, with the same limits and the same early return. In addition
// it pins the main write enable to 0 or 1.
void dma_wdma_check(const teng_stream_cfg_t &s)
{
    const auto &c = s.dma_wdma_common_cfg;
    const auto &w = s.dma_wdma0_cfg;
    const auto &sub = s.dma_wdma0_sub_cfg;
    RULE(!boundary_ok(c.wdma_boundary_max),
         "[wdma_boundary] must be inside {0, 1, 3, 7, 15,31}, now [wdma_boundary] is %u", u(c.wdma_boundary_max));
    RULE(c.wdma_cmd_len_max > 15, "[wdma_cmd_len] must NOT be greater than 15, now [wdma_cmd_len] is %u",
         u(c.wdma_cmd_len_max));
    RULE(w.wdma0_bytes_max > 65535, "[wdma0_bytes] must NOT be greater than 65535, now [wdma0_bytes] is %u",
         u(w.wdma0_bytes_max));
    RULE(w.wdma0_start_addr > kMax35,
         "[wdma0_start_addr] must NOT be greater than (1 << 35) - 1, now [wdma0_start_addr] is %" PRIu64,
         lu(w.wdma0_start_addr));
    RULE(w.wdma0_stride_0 > kMax35,
         "[wdma0_stride_0] must NOT be greater than (1 << 35) - 1, now [wdma0_stride_0] is %" PRIu64,
         lu(w.wdma0_stride_0));
    RULE(w.wdma0_stride_1 > kMax31,
         "[wdma0_stride_1] must NOT be greater than (1 << 31) - 1, now [wdma0_stride_1] is %u", u(w.wdma0_stride_1));
    RULE(w.wdma0_stride_2 > kMax31,
         "[wdma0_stride_2] must NOT be greater than (1 << 31) - 1, now [wdma0_stride_2] is %u", u(w.wdma0_stride_2));
    RULE(w.wdma0_stride_3 > kMax31,
         "[wdma0_stride_3] must NOT be greater than (1 << 31) - 1, now [wdma0_stride_3] is %u", u(w.wdma0_stride_3));
    RULE(w.wdma0_num_0_max > kMax14, "[wdma0_num_0] must NOT be greater than (1 << 14) - 1, now [wdma0_num_0] is %u",
         u(w.wdma0_num_0_max));
    RULE(w.wdma0_num_1_max > kMax14, "[wdma0_num_1] must NOT be greater than (1 << 14) - 1, now [wdma0_num_1] is %u",
         u(w.wdma0_num_1_max));
    RULE(w.wdma0_num_2_max > kMax14, "[wdma0_num_2] must NOT be greater than (1 << 14) - 1, now [wdma0_num_2] is %u",
         u(w.wdma0_num_2_max));
    RULE(w.wdma0_num_3_max > kMax14, "[wdma0_num_3] must NOT be greater than (1 << 14) - 1, now [wdma0_num_3] is %u",
         u(w.wdma0_num_3_max));
    // The relation checks compare this enable with 1 and combine it bitwise with the complement of
    // the sub enable, so a value such as 2 would make those tests disagree with each other.
    RULE(s.dma_enables_cfg.wdma0_en > 1, "[wdma0_en] must be inside {0, 1}, now [wdma0_en] is %d",
         d(s.dma_enables_cfg.wdma0_en));
    // As on the read side, the sub record counts only when the pattern has more than one slot.
    // dma_wdma_common_check reads that record when the pattern is non-zero, and there a length of
    // 0 is thrown out before the sub counts are used.
    if (c.wdma_cmd_len_max == 0)
        return;
    RULE(uint64_t{sub.wdma0_sub_start_addr} > kMax35,
         "[wdma0_sub_start_addr] must NOT be greater than (1 << 35) - 1, now [wdma0_sub_start_addr] is %" PRIu64,
         lu(sub.wdma0_sub_start_addr));
    RULE(uint64_t{sub.wdma0_sub_stride_0} > kMax35,
         "[wdma0_sub_stride_0] must NOT be greater than (1 << 35) - 1, now [wdma0_sub_stride_0] is %" PRIu64,
         lu(sub.wdma0_sub_stride_0));
    RULE(sub.wdma0_sub_stride_1 > kMax31,
         "[wdma0_sub_stride_1] must NOT be greater than (1 << 31) - 1, now [wdma0_sub_stride_1] is %u",
         u(sub.wdma0_sub_stride_1));
    RULE(sub.wdma0_sub_stride_2 > kMax31,
         "[wdma0_sub_stride_2] must NOT be greater than (1 << 31) - 1, now [wdma0_sub_stride_2] is %u",
         u(sub.wdma0_sub_stride_2));
    RULE(sub.wdma0_sub_stride_3 > kMax31,
         "[wdma0_sub_stride_3] must NOT be greater than (1 << 31) - 1, now [wdma0_sub_stride_3] is %u",
         u(sub.wdma0_sub_stride_3));
    RULE(sub.wdma0_sub_num_0_max > kMax14,
         "[wdma0_sub_num_0_max] must NOT be greater than (1 << 14) - 1, now [wdma0_sub_num_0_max] is %u",
         u(sub.wdma0_sub_num_0_max));
    RULE(sub.wdma0_sub_num_1_max > kMax14,
         "[wdma0_sub_num_1_max] must NOT be greater than (1 << 14) - 1, now [wdma0_sub_num_1_max] is %u",
         u(sub.wdma0_sub_num_1_max));
    RULE(sub.wdma0_sub_num_2_max > kMax14,
         "[wdma0_sub_num_2_max] must NOT be greater than (1 << 14) - 1, now [wdma0_sub_num_2_max] is %u",
         u(sub.wdma0_sub_num_2_max));
    RULE(sub.wdma0_sub_num_3_max > kMax14,
         "[wdma0_sub_num_3_max] must NOT be greater than (1 << 14) - 1, now [wdma0_sub_num_3_max] is %u",
         u(sub.wdma0_sub_num_3_max));
}

// Tested unconditionally: the modes must fit their ranges even for a job that neither packs nor
// unpacks.
void dma_pack_unpack_check(const teng_stream_cfg_t &s)
{
    const auto &p = s.dma_pack_cfg;
    const auto &up = s.dma_unpack_cfg;
    RULE(p.pack_data_mode > 3, "[pack_data_mode] must be inside {0, 1, 2, 3}, now [pack_data_mode] is %d",
         d(p.pack_data_mode));
    RULE(p.pack_pad_mode > 1, "[pack_pad_mode] must be inside {0, 1}, now [pack_pad_mode] is %d", d(p.pack_pad_mode));
    RULE(up.unpack_data_mode > 3, "[unpack_data_mode] must be inside {0, 1, 2, 3}, now [unpack_data_mode] is %d",
         d(up.unpack_data_mode));
    RULE(up.unpack_pad_mode > 1, "[unpack_pad_mode] must be inside {0, 1}, now [unpack_pad_mode] is %d",
         d(up.unpack_pad_mode));
}

// Mixes plain ranges with relations, unlike the neighbouring range checks. Selector and rate are
// limited for any job, while the channel counts are examined just when extraction is enabled, so a
// disabled unit may leave them at zero.
void dma_extract_check(const teng_stream_cfg_t &s)
{
    const auto &e = s.dma_extract_cfg;
    RULE(e.dma_extr_sel > 15, "[dma_extr_sel] must NOT be greater than 15, now [dma_extr_sel] is %u",
         u(e.dma_extr_sel));
    if (s.dma_enables_cfg.extr_en) {
        const unsigned in = e.dma_extr_inch, out = e.dma_extr_outch;
        // Pinning both counts to small powers of two comes before the division below: it excludes
        // out = 0 and makes in / out exact.
        RULE(!(in == 2 || in == 4 || in == 8 || in == 16),
             "[dma_extr_inch] must be inside {2, 4, 8, 16}, now [dma_extr_inch] is %d", d(in));
        RULE(!(out == 1 || out == 2 || out == 4 || out == 8),
             "[dma_extr_outch] must be inside {1, 2, 4, 8}, now [dma_extr_outch] is %d", d(out));
        // Output must be strictly smaller than input, so the ratio is at least 2. Equal counts
        // could not be expressed anyway, because the smallest rate, 0, already stands for a ratio
        // of 2.
        RULE(out >= in,
             "[dma_extr_outch] must be less than [dma_extr_inch], now [dma_extr_inch] is %u BUT [dma_extr_outch] is %u",
             in, out);
        // The ratio is the number of output-sized groups in the input. With in = 8 and out = 2 it
        // is 4, so the selector may be 0 to 3 and the rate must be 1, since 1 << (1 + 1) = 4. The
        // extreme case, in = 16 and out = 1, gives ratio 16 and rate 3.
        const unsigned ratio = in / out;
        RULE(e.dma_extr_sel >= ratio,
             "[dma_extr_sel] must be less than \"[dma_extr_inch] / [dma_extr_outch]\", now [dma_extr_inch] is %u and "
             "[dma_extr_outch] is %u, BUT [dma_extr_sel] is %u",
             in, out, u(e.dma_extr_sel));
        // Runs before the range rule on the rate, so the shift must cope with an unchecked value;
        // pow2 returns 0 for an oversized exponent, and 0 never equals a ratio of 2 or more.
        RULE(pow2(uint64_t{e.dma_extr_rate} + 1) != ratio,
             "\"1 << ([dma_extr_rate] + 1)\" must be equal to \"[dma_extr_inch] / [dma_extr_outch]\", now "
             "[dma_extr_inch] is %u and [dma_extr_outch] is %u, BUT [dma_extr_rate] is %u",
             in, out, u(e.dma_extr_rate));
    }
    // When extraction is on, the equation above has already forced the rate into 0 to 3. The rule
    // therefore matters for jobs with the unit off.
    RULE(e.dma_extr_rate > 3, "[dma_extr_rate] must be inside {0, 1, 2, 3}, now [dma_extr_rate] is %d",
         d(e.dma_extr_rate));
}

// Ranges only; that the line count must be even is a relation for an enabled unit and is tested in
// dma_enables_cfg_check.
void dma_byr2rggb_check(const teng_stream_cfg_t &s)
{
    const auto &b = s.dma_byr2rggb_cfg;
    RULE(b.bayer_cycle_max >= 1024, "[bayer_cycle_max] must be less than 1024, now [bayer_cycle_max] is %u",
         u(b.bayer_cycle_max));
    RULE(b.bayer_data_width > 4, "[bayer_data_width] must be less than 5, now [bayer_data_width] is %u",
         u(b.bayer_data_width));
    RULE(b.bayer_select_func > 1, "[bayer_select_func] must be inside {0, 1}, now [bayer_select_func] is %d",
         d(b.bayer_select_func));
    RULE(b.bayer_format > 3, "[bayer_format] must be less than 4, now [bayer_format] is %u", u(b.bayer_format));
    RULE(b.bayer_bgr0_enable > 1, "[bayer_bgr0_enable] must be less than 2, now [bayer_bgr0_enable] is %u",
         u(b.bayer_bgr0_enable));
}

// Besides guarding the register widths, the limit of 4 on the two exponents protects
// dma_enables_cfg_check, which takes a remainder by 2 to the power of area_line_exp. An exponent
// of 64 or more would make pow2 return 0 there and turn that into a division by zero.
void dma_area_resize_check(const teng_stream_cfg_t &s)
{
    const auto &a = s.dma_resize_cfg;
    RULE(a.area_channel_bit > 3, "[area_channel_bit] must NOT be greater than 3, now [area_channel_bit] is %u",
         u(a.area_channel_bit));
    RULE(a.area_pixel_exp > 4, "[area_pixel_exp] must NOT be greater than 4, now [area_pixel_exp] is %u",
         u(a.area_pixel_exp));
    RULE(a.area_line_exp > 4, "[area_line_exp] must NOT be greater than 4, now [area_line_exp] is %u",
         u(a.area_line_exp));
}

// The range is symmetric, from -(2^32 - 1) to 2^32 - 1: the magnitude has to fit 32 bits. Thus
// -2^32 is refused, where a 33-bit two's complement range would admit it. Compare outside31, which
// is not symmetric.
bool outside32(int64_t b) { return b > (int64_t{1} << 32) - 1 || b < 1 - (int64_t{1} << 32); }

void dma_affine_check(const teng_stream_cfg_t &s)
{
    const auto &a = s.dma_affine1_cfg;
    RULE(a.affine_sign0 > 1, "[affine_sign0] must NOT be greater than 1, now [affine_sign0] is %u", u(a.affine_sign0));
    RULE(a.affine_sign1 > 1, "[affine_sign1] must NOT be greater than 1, now [affine_sign1] is %u", u(a.affine_sign1));
    RULE(a.affine_sign2 > 1, "[affine_sign2] must NOT be greater than 1, now [affine_sign2] is %u", u(a.affine_sign2));
    RULE(a.affine_sign3 > 1, "[affine_sign3] must NOT be greater than 1, now [affine_sign3] is %u", u(a.affine_sign3));
    // The first offset comes from the affine0 record, whereas the signs and the other three
    // offsets sit in affine1. The same limit applies to the four of them.
    RULE(outside32(s.dma_affine0_cfg.affine_b0),
         "[affine_b0] must NOT be greater than (1 << 32) - 1 and NOT less than 1 - (1 << 32), now [affine_b0] is "
         "%" PRId64,
         s.dma_affine0_cfg.affine_b0);
    RULE(outside32(a.affine_b1),
         "[affine_b1] must NOT be greater than (1 << 32) - 1 and NOT less than 1 - (1 << 32), now [affine_b1] is "
         "%" PRId64,
         a.affine_b1);
    RULE(outside32(a.affine_b2),
         "[affine_b2] must NOT be greater than (1 << 32) - 1 and NOT less than 1 - (1 << 32), now [affine_b2] is "
         "%" PRId64,
         a.affine_b2);
    RULE(outside32(a.affine_b3),
         "[affine_b3] must NOT be greater than (1 << 32) - 1 and NOT less than 1 - (1 << 32), now [affine_b3] is "
         "%" PRId64,
         a.affine_b3);
}

void dma_rgb_pack_unpack_check(const teng_stream_cfg_t &s)
{
    const auto &r = s.dma_rgb_unpack_pack_cfg;
    RULE(r.rgb_pack_data_mode > 1, "[rgb_pack_data_mode] must be inside {0, 1}, now [rgb_pack_data_mode] is %d",
         d(r.rgb_pack_data_mode));
    RULE(r.rgb0_unpack_data_mode > 1,
         "[rgb0_unpack_data_mode] must be inside {0, 1}, now [rgb0_unpack_data_mode] is %d",
         d(r.rgb0_unpack_data_mode));
}

// Independent ranges, tested even with padding off. How header, data, footer and line counts must
// fit together is left to dma_enables_cfg_check.
void dma_padding_check(const teng_stream_cfg_t &s)
{
    const auto &p = s.dma_padding_cfg;
    RULE(p.padding_hdr_len > 4096, "[padding_hdr_len] must NOT be greater than 4096, now [padding_hdr_len] is %u",
         u(p.padding_hdr_len));
    RULE(p.padding_data_len > 4096, "[padding_data_len] must NOT be greater than 4096, now [padding_data_len] is %u",
         u(p.padding_data_len));
    RULE(p.padding_footer_len > 4096,
         "[padding_footer_len] must NOT be greater than 4096, now [padding_footer_len] is %u",
         u(p.padding_footer_len));
    RULE(p.padding_top_line > 16384, "[padding_top_line] must NOT be greater than 16384, now [padding_top_line] is %u",
         u(p.padding_top_line));
    RULE(p.padding_data_line > 8191, "[padding_data_line] must NOT be greater than 8191, now [padding_data_line] is %u",
         u(p.padding_data_line));
    RULE(p.padding_bottom_line > 16384,
         "[padding_bottom_line] must NOT be greater than 16384, now [padding_bottom_line] is %u",
         u(p.padding_bottom_line));
    // The offset is a byte position within one 16-byte unit, which is how the data length formula
    // in dma_enables_cfg_check uses it.
    RULE(p.padding_offset > 15, "[padding_offset] must be less than 16, now [padding_offset] is %u",
         u(p.padding_offset));
    // The constant is 16 bits wide and is later treated as two separate bytes.
    RULE(uint32_t{p.padding_const} > 65535, "[padding_const] must NOT be greater than 65535, now [padding_const] is %u",
         u(p.padding_const));
}

// Ranges for the scaler. Positions and steps are fixed point with 32 fraction bits, as shown by
// the later rules that compare them with line and pixel numbers shifted left by 32. A step below
// 2^33 is therefore a scale factor below 2.
void dma_bilinear_resize_check(const teng_stream_cfg_t &s)
{
    const auto &b = s.dma_bilinear_cfg;
    // Later shifts use 3 and 4 minus this field, so a value above 3 has to be stopped here.
    RULE(b.bilinear_channel_bit > 3,
         "[bilinear_channel_bit] must be inside {0, 1, 2, 3}, now [bilinear_channel_bit] is %u",
         u(b.bilinear_channel_bit));
    RULE(b.bilinear_unused_pixel > 7,
         "[bilinear_unused_pixel] must NOT be greater than 7, now [bilinear_unused_pixel] is %u",
         u(b.bilinear_unused_pixel));
    RULE(b.bilinear_tail_cycle > 7, "[bilinear_tail_cycle] must NOT be greater than 7, now [bilinear_tail_cycle] is %u",
         u(b.bilinear_tail_cycle));
    RULE(b.bilinear_repeat_first_pixel > 1,
         "[bilinear_repeat_first_pixel] must be inside {0, 1}, now [bilinear_repeat_first_pixel] is %u",
         u(b.bilinear_repeat_first_pixel));
    RULE(b.bilinear_repeat_first_line > 1,
         "[bilinear_repeat_first_line] must be inside {0, 1}, now [bilinear_repeat_first_line] is %u",
         u(b.bilinear_repeat_first_line));
    RULE(b.bilinear_repeat_last_line > 1,
         "[bilinear_repeat_last_line] must be inside {0, 1}, now [bilinear_repeat_last_line] is %u",
         u(b.bilinear_repeat_last_line));
    RULE(b.bilinear_input_cycle_max > 1023,
         "[bilinear_input_cycle_max] must NOT be greater than 1023, now [bilinear_input_cycle_max] is %u",
         u(b.bilinear_input_cycle_max));
    RULE(b.bilinear_effect_cycle_max > 1023,
         "[bilinear_effect_cycle_max] must NOT be greater than 1023, now [bilinear_effect_cycle_max] is %u",
         u(b.bilinear_effect_cycle_max));
    RULE(uint64_t{b.bilinear_v_offset} > (uint64_t{1} << 32) - 1,
         "[bilinear_v_offset] must NOT be greater than (1 << 32) - 1, now [bilinear_v_offset] is %u",
         u(b.bilinear_v_offset));
    RULE(b.bilinear_v_step > (uint64_t{1} << 33) - 1,
         "[bilinear_v_step] must NOT be greater than (1 << 33) - 1, now [bilinear_v_step] is %" PRIu64,
         lu(b.bilinear_v_step));
    RULE(uint64_t{b.bilinear_h_offset_0} > (uint64_t{1} << 32) - 1,
         "[bilinear_h_offset_0] must NOT be greater than (1 << 32) - 1, now [bilinear_h_offset_0] is %u",
         u(b.bilinear_h_offset_0));
    // The widths grow with the sums these fields must hold. With offset 0 below 2^32 and the step
    // below 2^33, offset 1 stays below 3 * 2^32, which fits 34 bits. Offsets 2 and 3 stay below 5
    // * 2^32 and 7 * 2^32, which both fit 35 bits.
    RULE(b.bilinear_h_offset_1 > (uint64_t{1} << 34) - 1,
         "[bilinear_h_offset_1] must NOT be greater than (1 << 34) - 1, now [bilinear_h_offset_1] is %" PRIu64,
         lu(b.bilinear_h_offset_1));
    RULE(b.bilinear_h_offset_2 > kMax35,
         "[bilinear_h_offset_2] must NOT be greater than (1 << 35) - 1, now [bilinear_h_offset_2] is %" PRIu64,
         lu(b.bilinear_h_offset_2));
    RULE(b.bilinear_h_offset_3 > kMax35,
         "[bilinear_h_offset_3] must NOT be greater than (1 << 35) - 1, now [bilinear_h_offset_3] is %" PRIu64,
         lu(b.bilinear_h_offset_3));
    RULE(b.bilinear_h_step > (uint64_t{1} << 33) - 1,
         "[bilinear_h_step] must NOT be greater than (1 << 33) - 1, now [bilinear_h_step] is %" PRIu64,
         lu(b.bilinear_h_step));
    // The large step is at most 15 times the ordinary one, for channel bit 0. As 15 * 2^33 is less
    // than 2^37, a valid step cannot lead to a large step that fails here.
    RULE(b.bilinear_h_step_large > (uint64_t{1} << 37) - 1,
         "[bilinear_h_step_large] must NOT be greater than (1 << 37) - 1, now [bilinear_h_step_large] is %" PRIu64,
         lu(b.bilinear_h_step_large));
}

// The function select must be 0 or 1 before dma_enables_cfg_check uses it both as a direction
// switch and as a factor in a shift count.
void dma_yuv_format_check(const teng_stream_cfg_t &s)
{
    const auto &y = s.dma_yuv_formatter_cfg;
    RULE(y.yuv_format > 3, "[yuv_format] must be inside {0, 1, 2, 3}, now [yuv_format] is %u", u(y.yuv_format));
    RULE(y.yuv_data_width > 1, "[yuv_data_width] must be inside {0, 1}, now [yuv_data_width] is %u",
         u(y.yuv_data_width));
    RULE(y.yuv_select_func > 1, "[yuv_select_func] must be inside {0, 1}, now [yuv_select_func] is %u",
         u(y.yuv_select_func));
}

// The range of a 32-bit two's complement number: -2^31 passes and 2^31 does not.
bool outside31(int64_t b) { return b > (int64_t{1} << 31) - 1 || b < -(int64_t{1} << 31); }

// The bias limits here hold for both data widths. The narrower one for data width 0 is applied in
// dma_enables_cfg_check, and only when the unit is enabled.
void dma_ccm_check(const teng_stream_cfg_t &s)
{
    const auto &c = s.dma_ccm_cfg;
    RULE(c.ccm_data_width > 1, "[ccm_data_width] must be inside {0, 1}, now [ccm_data_width] is %u",
         u(c.ccm_data_width));
    RULE(c.ccm_precision > 1, "[ccm_precision] must be inside {0, 1}, now [ccm_precision] is %u", u(c.ccm_precision));
    RULE(outside31(c.ccm_biasB),
         "[ccm_biasB] must NOT be greater than (1 << 31) - 1 and NOT less than -(1 << 31), now [ccm_biasB] is %" PRId64,
         int64_t{c.ccm_biasB});
    RULE(outside31(c.ccm_biasG),
         "[ccm_biasG] must NOT be greater than (1 << 31) - 1 and NOT less than -(1 << 31), now [ccm_biasG] is %" PRId64,
         int64_t{c.ccm_biasG});
    RULE(outside31(c.ccm_biasR),
         "[ccm_biasR] must NOT be greater than (1 << 31) - 1 and NOT less than -(1 << 31), now [ccm_biasR] is %" PRId64,
         int64_t{c.ccm_biasR});
}

// Turns four stored maxima into a number of lines: 3, 1, 0, 0 gives 4 * 2 * 1 * 1 = 8. Each factor
// is at most 2^14 after the range checks, so the product is at most 2^56, and even multiplied by a
// pattern count of up to 15 it stays within 64 bits. The parameters are 64-bit so that the
// additions and products are done in that width.
uint64_t line_product(uint64_t a, uint64_t b, uint64_t c, uint64_t e) { return (a + 1) * (b + 1) * (c + 1) * (e + 1); }

// Handles two kinds of read job. With command length 0 there is a single stream and few demands;
// otherwise the pattern interleaves the main and sub streams, and their line counts and byte
// counts have to match it. The range checks must have run before, for both records.
void dma_rdma_common_check(const teng_stream_cfg_t &s)
{
    const auto &c = s.dma_rdma_common_cfg;
    const auto &r = s.dma_rdma0_cfg;
    const auto &sub = s.dma_rdma0_sub_cfg;
    const auto &en = s.dma_enables_cfg;
    // True when the main stream is enabled without its sub stream: 1 & ~0 is 1, while 1 & ~1 is 0.
    // It is also false when the main stream is off.
    const bool alone = (en.rdma0_en & ~en.rdma0_sub_en) != 0;
    // A misaligned start address or row stride is permitted on the read side, provided the byte
    // path is switched on. Both are tested, because an aligned start with a stride of 0x108 still
    // puts the second row 8 bytes off.
    if (!aligned16(r.rdma0_start_addr) || !aligned16(r.rdma0_stride_0)) {
        RULE(en.rbyte_en != 1,
             "[rbyte_en] must be True when [rdma0_start_addr] or [rdma0_stride_0] are NOT 16B alignment, now "
             "[rdma0_start_addr] is %" PRIu64 " and [rdma0_stride_0] is %" PRIu64 " BUT [rbyte_en] is False",
             lu(r.rdma0_start_addr), lu(r.rdma0_stride_0));
        // Applies to a single stream whose stride is misaligned; a misaligned start address alone
        // does not trigger it. The largest accepted value, 0xffef, means 65520 bytes, so even with
        // 15 bytes of misalignment in front a row stays below 65536.
        RULE(c.rdma_cmd_len_max == 0 && !aligned16(r.rdma0_stride_0) && r.rdma0_bytes_max >= 0xfff0,
             "[rdma0_bytes] must be less than 0xfff0 when [rdma0_stride_0] is NOT 16B alignment, now [rdma0_bytes] is "
             "%u",
             u(r.rdma0_bytes_max));
    }
    if (c.rdma_cmd_len_max == 0) {
        if (alone) {
            // With a single slot and no sub stream, a set pattern bit would refer to a stream that
            // does not exist.
            RULE(c.rdma_cmd_patten != 0,
                 "[rdma_cmd_patten] must be equal to 0 when [rdma0_en] is True and [rdma1_en] is False, now "
                 "[rdma_cmd_patten] is %u",
                 u(c.rdma_cmd_patten));
            RULE((en.padding_en & 1u) && s.dma_padding_cfg.padding_data_len == 0 &&
                     !(en.rdma0_en == 1 && s.dma_mux_sel_cfg.dma_mux_rdma == 15),
                 "[dma_mux_rdma] must NOT be IP_NULL when [rdma0_en] is True and [padding_en] is True, now "
                 "[dma_mux_rdma] is %u",
                 u(s.dma_mux_sel_cfg.dma_mux_rdma));
        }
        // The rules below read the sub record and divide by the pattern counts. Neither makes
        // sense for one stream, and the sub record has not been range-checked in this case.
        return;
    }
    RULE(en.rdma0_sub_en != 0 && en.rdma0_en != 1,
         "[rdma0_en] must be True when [rdma0_sub_en] is True, now [rdma0_sub_en] is BUT [rdma0_en] is False");
    uint32_t num0, num1;
    patten_nums(c.rdma_cmd_len_max, c.rdma_cmd_patten, num0, num1);
    // Both streams must occur in the pattern. The rule also shields the remainders by num0 and
    // num1 further down from a division by zero, so it has to stay ahead of them.
    RULE(num0 == 0 || num1 == 0,
         "[rdma_patten_num0] and [rdma_patten_num1] must NOT be equal to 0, now [rdma_patten_num0] is %u and "
         "[rdma_patten_num1] is %u",
         num0, num1);
    const uint64_t prod0 = line_product(r.rdma0_num_0_max, r.rdma0_num_1_max, r.rdma0_num_2_max, r.rdma0_num_3_max);
    const uint64_t prod1 =
        line_product(sub.rdma0_sub_num_0_max, sub.rdma0_sub_num_1_max, sub.rdma0_sub_num_2_max, sub.rdma0_sub_num_3_max);
    // Compares the ratio of lines with the ratio of slots by cross-multiplying, which avoids
    // rounding. For command length 2 and pattern 0b100, num0 is 2 and num1 is 1; 8 main lines and
    // 4 sub lines pass, since 8 * 1 = 4 * 2.
    RULE(prod0 * num1 != prod1 * num0,
         "\"[rdma_line_num_prod0] * [rdma_patten_num1]\" must be equal to \"[rdma_line_num_prod1] * "
         "[rdma_patten_num0]\", now [rdma_patten_num0] is %d and [rdma_patten_num1] is %d BUT [rdma_line_num_prod0] "
         "is %" PRIu64 " and [rdma_line_num_prod1] is %" PRIu64,
         d(num0), d(num1), prod0, prod1);
    // A matching ratio is not enough. With two slots for each stream and 3 lines in each, 3 * 2 =
    // 3 * 2 holds, but the second round of the pattern would run out halfway. Divisibility makes
    // both streams end on a whole number of rounds.
    RULE(prod0 % num0 != 0,
         "[rdma_line_num_prod%d] must be divisible by [rdma_patten_num%d], now [rdma_line_num_prod%d] is %" PRIu64
         " BUT [rdma_patten_num%d] is %d",
         0, 0, 0, prod0, 0, d(num0));
    RULE(prod1 % num1 != 0,
         "[rdma_line_num_prod%d] must be divisible by [rdma_patten_num%d], now [rdma_line_num_prod%d] is %" PRIu64
         " BUT [rdma_patten_num%d] is %d",
         1, 1, 1, prod1, 1, d(num1));
    RULE(!aligned16(uint64_t{r.rdma0_bytes_max} + 1),
         "[rdma0_bytes] + 1 must be 16B alignment, now [rdma0_bytes] is %u", u(r.rdma0_bytes_max));
    // The messages call the sub stream rdma1; the value tested comes from the rdma0_sub record.
    RULE(!aligned16(uint64_t{sub.rdma0_sub_bytes_max} + 1),
         "[rdma1_bytes] + 1 must be 16B alignment, now [rdma1_bytes] is %u", u(sub.rdma0_sub_bytes_max));
    // Bytes moved in one round of the pattern. With rows of 16 and 32 bytes and counts 2 and 1,
    // the sum is 16 * 2 + 32 * 1 = 64. A common size of 32 (stored as 31) divides it, whereas 48
    // (stored as 47) leaves 16 and is refused.
    const uint32_t sum = (r.rdma0_bytes_max + 1u) * num0 + (uint32_t{sub.rdma0_sub_bytes_max} + 1u) * num1;
    const uint32_t unit = uint32_t{c.rdma_bytes_max} + 1u;
    RULE(sum % unit != 0,
         "\"([rdma0_bytes] + 1) * [rdma_patten_num0] + ([rdma1_bytes] + 1) * [rdma_patten_num1]\" must be divisible "
         "by \"[rdma_bytes] + 1\", now [rdma0_bytes] is %u and [rdma1_bytes] is %u and [rdma_patten_num0] is %u and "
         "[rdma_patten_num1] is %u BUT [rdma_bytes] is %u",
         u(r.rdma0_bytes_max), u(sub.rdma0_sub_bytes_max), num0, num1, u(c.rdma_bytes_max));
    // The command length is known to be non-zero here, so the lone main stream is by itself the
    // error. Being last, it is reported only if the rules above hold.
    RULE(alone,
         "[rdma_cmd_len] must be equal to 0 when [rdma0_en] is True and [rdma1_en] is False, now [rdma_cmd_len] is %u",
         u(c.rdma_cmd_len_max));
}

// Write-side counterpart of dma_rdma_common_check, but it splits on the pattern where the read
// side splits on the command length. The requirements on alignment are stricter as well:
// interleaved writes have no byte path to fall back on.
void dma_wdma_common_check(const teng_stream_cfg_t &s)
{
    const auto &c = s.dma_wdma_common_cfg;
    const auto &w = s.dma_wdma0_cfg;
    const auto &sub = s.dma_wdma0_sub_cfg;
    const auto &en = s.dma_enables_cfg;
    const bool alone = (en.wdma0_en & ~en.wdma0_sub_en) != 0;
    if (c.wdma_cmd_patten == 0) {
        // Ties the two fields together: without pattern bits there may be just one slot. After
        // this the sub record is irrelevant to the branch.
        RULE(c.wdma_cmd_len_max != 0,
             "[wdma_cmd_len] must be equal to 0 when [wdma_cmd_patten] is equal to 0, now [wdma_cmd_len] is %u",
             u(c.wdma_cmd_len_max));
        // Same limit as on the read side, written as a strict comparison: above 0xffef is the same
        // as 0xfff0 or more. An aligned stride lifts it.
        RULE(w.wdma0_bytes_max > 0xffef && !aligned16(w.wdma0_stride_0),
             "[wdma0_bytes] must be less than 0xfff0 when [wdma0_stride_0] is NOT 16B alignment, now [wdma0_bytes] is "
             "%u",
             u(w.wdma0_bytes_max));
        if (alone) {
            // With one writer, the common size and the size of that writer describe the same rows,
            // so they must be identical.
            RULE(c.wdma_bytes_max != w.wdma0_bytes_max,
                 "[wdma_bytes] must be equal to [wdma0_bytes] when [wdma0_en] is True and [wdma1_en] is False, now "
                 "[wdma0_bytes] is %u BUT [wdma_bytes] is %u",
                 u(w.wdma0_bytes_max), u(c.wdma_bytes_max));
            const bool needs_write = (en.rdma0_en == 1 && s.dma_mux_sel_cfg.dma_mux_rdma != 15) ||
                                     ((en.padding_en & 1u) && s.dma_padding_cfg.padding_data_len == 0);
            RULE(needs_write && en.wdma0_en != 1,
                 "[wdma0_en] must be True when [dma_mux_rdma] is NOT IP_NULL or MEMSET, now [wdma0_en] is False");
            // A lone writer leaves here and skips the final rule on the common size, so its row
            // may have any byte length, for instance 100 bytes stored as 99.
            return;
        }
    } else {
        const uint32_t len = c.wdma_cmd_len_max;
        RULE(en.wdma0_sub_en != 0 && en.wdma0_en != 1,
             "[wdma0_en] must be True when [wdma0_sub_en] is True, now [wdma0_sub_en] is BUT [wdma0_en] is False");
        uint32_t num0, num1;
        patten_nums(len, c.wdma_cmd_patten, num0, num1);
        // Also catches a non-zero pattern with command length 0: one slot is either a zero or a
        // one, so one of the counts is 0. Past this line the length is at least 1, which means
        // dma_wdma_check has range-checked the sub counts used next.
        RULE(num0 == 0 || num1 == 0,
             "[wdma_patten_num0] and [wdma_patten_num1] must NOT be equal to 0, now [wdma_patten_num0] is %u and "
             "[wdma_patten_num1] is %u",
             num0, num1);
        const uint64_t prod0 =
            line_product(w.wdma0_num_0_max, w.wdma0_num_1_max, w.wdma0_num_2_max, w.wdma0_num_3_max);
        const uint64_t prod1 = line_product(sub.wdma0_sub_num_0_max, sub.wdma0_sub_num_1_max,
                                            sub.wdma0_sub_num_2_max, sub.wdma0_sub_num_3_max);
        // Same test as for reads: lines must be shared out in the proportion of the slots. For
        // num0 = 1 and num1 = 3, 10 main lines need 30 sub lines, because 10 * 3 = 30 * 1.
        RULE(prod0 * num1 != prod1 * num0,
             "\"[wdma_line_num_prod0] * [wdma_patten_num1]\" must be equal to \"[wdma_line_num_prod1] * "
             "[wdma_patten_num0]\", now [wdma_patten_num0] is %d and [wdma_patten_num1] is %d BUT "
             "[wdma_line_num_prod0] is %" PRIu64 " and [wdma_line_num_prod1] is %" PRIu64,
             d(num0), d(num1), prod0, prod1);
        // Together with the next rule this makes the number of pattern rounds whole for both
        // writers; the ratio alone would let a round break off in the middle.
        RULE(prod0 % num0 != 0,
             "[wdma_line_num_prod%d] must be divisible by [wdma_patten_num%d], now [wdma_line_num_prod%d] is %" PRIu64
             " BUT [wdma_patten_num%d] is %d",
             0, 0, 0, prod0, 0, d(num0));
        RULE(prod1 % num1 != 0,
             "[wdma_line_num_prod%d] must be divisible by [wdma_patten_num%d], now [wdma_line_num_prod%d] is %" PRIu64
             " BUT [wdma_patten_num%d] is %d",
             1, 1, 1, prod1, 1, d(num1));
        // Unlike interleaved reads, where enabling the byte path excuses a misaligned address or
        // stride, the main writer gets no exception here.
        RULE(!aligned16(w.wdma0_start_addr),
             "[wdma0_start_addr] must be 16B alignment, now [wdma0_start_addr] is %" PRIu64, lu(w.wdma0_start_addr));
        RULE(!aligned16(w.wdma0_stride_0), "[wdma0_stride_0] must be 16B alignment, now [wdma0_stride_0] is %" PRIu64,
             lu(w.wdma0_stride_0));
        RULE(!aligned16(uint64_t{w.wdma0_bytes_max} + 1),
             "[wdma0_bytes] + 1 must be 16B alignment, now [wdma0_bytes] is %" PRId64, int64_t{w.wdma0_bytes_max});
        RULE(!aligned16(uint64_t{sub.wdma0_sub_bytes_max} + 1),
             "[wdma1_bytes] + 1 must be 16B alignment, now [wdma1_bytes] is %" PRId64,
             int64_t{sub.wdma0_sub_bytes_max});
        // A pattern with slots for two writers while the second is off is refused in every case,
        // so control does not leave this block normally.
        if (alone) {
            RULE(len != 0,
                 "[wdma_cmd_len] must be equal to 0 when [wdma0_en] is True and [wdma1_en] is False, now "
                 "[wdma_cmd_len] is %u",
                 len);
            RULE(true,
                 "[wdma_cmd_patten] must be equal to 0 when [wdma0_en] is True and [wdma1_en] is False, now "
                 "[wdma_cmd_patten] is %u",
                 u(c.wdma_cmd_patten));
        }
    }
    // Reached when no main writer is enabled or when two writers are in play. The stored value is
    // the size minus one, so 15, 31 and 63 pass while 64 does not.
    RULE(!aligned16(uint64_t{c.wdma_bytes_max} + 1),
         "[wdma_bytes] + 1 must be divisible by 16, now [wdma_bytes] is %" PRId64, int64_t{c.wdma_bytes_max});
}

// The signed-enable bits of a resize stage mirror each other across the
// lanes that a narrow channel width pairs up.
bool lanes_mirror(uint32_t s, uint32_t hi, uint32_t lo, unsigned shift) { return (s & hi) == ((s & lo) << shift); }

// Relations inside and between the records, grouped by unit and mostly applied just when that unit
// is enabled. It assumes that the range checks have passed, since exponents and channel bits go
// into shifts without being tested again. Of the configuration of a disabled unit, only the ranges
// matter.
void dma_enables_cfg_check(const teng_stream_cfg_t &s)
{
    const auto &en = s.dma_enables_cfg;
    const auto &r = s.dma_rdma0_cfg;
    RULE(((r.rdma0_start_addr & 1u) || (r.rdma0_stride_0 & 1u)) && s.dma_mux_sel_cfg.dma_mux_rdma != 2,
         "[dma_mux_rdma] must be IP_RBYTE(%u) when [rdma0_start_addr] or [rdma0_stride_0] is NOT 16B alignment, now "
         "[rdma0_start_addr] is %" PRIu64 " and [rdma0_stride_0] is %" PRIu64 " BUT [dma_mux_rdma] is %u",
         2u, lu(r.rdma0_start_addr), lu(r.rdma0_stride_0), u(s.dma_mux_sel_cfg.dma_mux_rdma));
    const auto &dn = s.dma_dones_cfg;
    // At most one of the three flags may be set. Each is reduced to 0 or 1 first, so a flag stored
    // as 2 counts once and does not pass for two flags; having none set is fine.
    RULE((dn.frame_rdone_isp1 != 0) + (dn.frame_rdone_isp2 != 0) + (dn.frame_wdone_isp != 0) > 1,
         "[frame_done_info] is wrong, now [frame_rdone_isp1] is %u and [frame_rdone_isp2] is %u and [frame_wdone_isp] "
         "is %u",
         u(dn.frame_rdone_isp1), u(dn.frame_rdone_isp2), u(dn.frame_wdone_isp));
    // The field is lines minus one, so an odd value means an even number of lines: 1079 stands for
    // 1080. A Bayer mosaic repeats every two rows, and an odd line count would leave half a cell.
    RULE(en.rggb_en && (s.dma_byr2rggb_cfg.bayer_line_max & 1u) == 0,
         "[bayer_line_max] must be odd, now [bayer_line_max] is %u", u(s.dma_byr2rggb_cfg.bayer_line_max));
    if (en.area_en) {
        const auto &a = s.dma_resize_cfg;
        // The permitted cycle count doubles with each step of the exponent: the stored maximum may
        // reach 1023 for exponent 0 and 16383 for exponent 4.
        RULE(a.area_input_cycle_max >= pow2(10u + a.area_pixel_exp),
             "[area_input_cycle_max] must be less than \"1 << (10 + area_pixel_exp)\", now [area_pixel_exp] is %u BUT "
             "[area_input_cycle_max] is %u",
             u(a.area_pixel_exp), u(a.area_input_cycle_max));
        // The line count must divide into whole groups of 2 to the power of area_line_exp. A
        // stored 1079 is 1080 lines: exponent 3 passes, as 1080 / 8 = 135, but exponent 4 fails
        // with 8 lines left over.
        RULE((uint64_t{a.area_input_line_max} + 1) % pow2(a.area_line_exp) != 0,
             "[area_input_line_max] must be divisible by \"1 << area_line_exp\", now [area_line_exp] is %u BUT "
             "[area_input_line_max] is %u",
             u(a.area_line_exp), u(a.area_input_line_max));
        // The three mirror rules add up. For channel bit 0 they all apply, so bit 0 fixes bits 1
        // to 7 and bit 8 fixes bits 9 to 15, leaving just 0x0000, 0x00ff, 0xff00 and 0xffff.
        // Channel bit 1 drops the first rule, so 0x5555 becomes valid; bit 2 keeps the last rule
        // alone, and bit 3 leaves the mask free.
        const uint32_t sg = s.dma_resize_signed_cfg.area_signed_enable;
        RULE(a.area_channel_bit < 1 && !lanes_mirror(sg, 0x202, 0x101, 1),
             "\"[area_signed_enable] & 0x202\"  must be equal to  \"([area_signed_enable] & 0x101) << 1\" when "
             "[area_channel_bit] is less than 1, now [area_channel_bit] is %u BUT [area_signed_enable] is %u",
             u(a.area_channel_bit), sg);
        RULE(a.area_channel_bit < 2 && !lanes_mirror(sg, 0xc0c, 0x303, 2),
             "\"[area_signed_enable] & 0xc0c\"  must be equal to  \"([area_signed_enable] & 0x303) << 2\" when "
             "[area_channel_bit] is less than 2, now [area_channel_bit] is %u BUT [area_signed_enable] is %u",
             u(a.area_channel_bit), sg);
        RULE(a.area_channel_bit < 3 && !lanes_mirror(sg, 0xf0f0, 0xf0f, 4),
             "\"[area_signed_enable] & 0xf0f0\"  must be equal to  \"([area_signed_enable] & 0xf0f) << 4\" when "
             "[area_channel_bit] is less than 3, now [area_channel_bit] is %u BUT [area_signed_enable] is %u",
             u(a.area_channel_bit), sg);
    }
    if (en.padding_en) {
        const auto &p = s.dma_padding_cfg;
        // With an odd offset the two bytes of the constant must be equal, so that it makes no
        // difference which of them comes first. 0x8080 works at any offset, 0x1080 only at even
        // ones.
        RULE((p.padding_offset & 1u) && (p.padding_const & 0xffu) != ((p.padding_const >> 8) & 0xffu),
             "\"[padding_const] & 0xff\" must be equal to \"([padding_const] >> 8) & 0xff\" when [padding_offset] is "
             "odd, now [padding_offset] is %u BUT [padding_const] is %u",
             u(p.padding_offset), u(p.padding_const));
        if (p.padding_data_len > 0) {
            // The number of 16-byte units touched by padding_bytes_max + 1 bytes that begin at the
            // offset. For 100 bytes, stored as 99, offset 4 gives 103 / 16 + 1 = 7, while offset
            // 13 spills into one more: 112 / 16 + 1 = 8. Changing the offset therefore means
            // recomputing the length.
            RULE(p.padding_data_len != (uint32_t{p.padding_bytes_max} + p.padding_offset) / 16 + 1,
                 "[padding_data_len] must be equal to \"([padding_len] + [padding_offset]) / 16 + 1\" when "
                 "[padding_data_len] is greater than 0, now [padding_len] is %u and [padding_offset] is %u BUT "
                 "[padding_data_len] is %u",
                 u(p.padding_bytes_max), u(p.padding_offset), u(p.padding_data_len));
            // Data length and data lines must be zero together or non-zero together; this is one
            // half of that rule and the else branch has the other.
            RULE(p.padding_data_line == 0,
                 "[padding_data_line] must NOT be equal to 0 when [padding_data_len] is greater than 0, now "
                 "[padding_data_len] is %u BUT [padding_data_line] is %u",
                 u(p.padding_data_len), u(p.padding_data_line));
        } else {
            // Without data the job is pure fill, described by the header length and the top lines.
            // Footer and bottom lines come after data, so they must be zero as well, which leaves
            // one way to write such a job.
            RULE(p.padding_data_line != 0,
                 "[padding_data_line] must be equal to 0 when [padding_data_len] is equal to 0, now [padding_data_len] "
                 "is %u BUT [padding_data_line] is %u",
                 u(p.padding_data_len), u(p.padding_data_line));
            RULE(p.padding_footer_len != 0,
                 "[padding_footer_len] must be equal to 0 when [padding_data_len] is equal to 0, now "
                 "[padding_data_len] is %u BUT [padding_footer_len] is %u",
                 u(p.padding_data_len), u(p.padding_footer_len));
            RULE(p.padding_bottom_line != 0,
                 "[padding_bottom_line] must be equal to 0 when [padding_data_line] is equal to 0, now "
                 "[padding_data_line] is %u BUT [padding_bottom_line] is %u",
                 u(p.padding_data_line), u(p.padding_bottom_line));
        }
        // A row must have some length. In the pure fill case the footer is already known to be 0,
        // so in effect the header must be non-zero. The first operand is widened so that the sum
        // is not taken in a narrower type.
        RULE(uint32_t{p.padding_hdr_len} + p.padding_data_len + p.padding_footer_len == 0,
             "\"[padding_hdr_len] + [padding_data_len] + [padding_footer_len]\" must NOT be equal to 0, now "
             "[padding_hdr_len] is %d and [padding_data_len] is %d and [padding_footer_len] is %d",
             d(p.padding_hdr_len), d(p.padding_data_len), d(p.padding_footer_len));
    }
    if (en.bilinear_en) {
        const auto &b = s.dma_bilinear_cfg;
        const unsigned ch = b.bilinear_channel_bit;
        // Pixels per cycle as the formulas below count them: 8, 4, 2 and 1 for channel bits 0 to
        // 3. The mask changes nothing for a checked value, but keeps the unsigned subtraction from
        // wrapping.
        const uint64_t P = pow2(3u - (ch & 3u));
        const uint32_t sg = s.dma_resize_signed_cfg.bilinear_signed_enable;
        // Same mirroring as for the area resize mask, applied to the bilinear one: the fewer
        // channel bits, the more lanes must agree.
        RULE(ch < 1 && !lanes_mirror(sg, 0x202, 0x101, 1),
             "\"[bilinear_signed_enable] & 0x202\"  must be equal to  \"([bilinear_signed_enable] & 0x101) << 1\" when "
             "[bilinear_channel_bit] is less than 1, now [bilinear_channel_bit] is %u BUT [bilinear_signed_enable] is "
             "%u",
             ch, sg);
        RULE(ch < 2 && !lanes_mirror(sg, 0xc0c, 0x303, 2),
             "\"[bilinear_signed_enable] & 0xc0c\"  must be equal to  \"([bilinear_signed_enable] & 0x303) << 2\" when "
             "[bilinear_channel_bit] is less than 2, now [bilinear_channel_bit] is %u BUT [bilinear_signed_enable] is "
             "%u",
             ch, sg);
        RULE(ch < 3 && !lanes_mirror(sg, 0xf0f0, 0xf0f, 4),
             "\"[bilinear_signed_enable] & 0xf0f0\"  must be equal to  \"([bilinear_signed_enable] & 0xf0f) << 4\" "
             "when [bilinear_channel_bit] is less than 3, now [bilinear_channel_bit] is %u BUT "
             "[bilinear_signed_enable] is %u",
             ch, sg);
        // At most P - 1 pixels of a cycle can go unused, otherwise the whole cycle would be
        // surplus. With channel bit 3 there is one pixel per cycle, so the field must be 0.
        RULE(b.bilinear_unused_pixel >= P,
             "[bilinear_unused_pixel] must be less than \" 1 << (3 - [bilinear_channel_bit])\", now "
             "[bilinear_channel_bit] is %u BUT [bilinear_unused_pixel] is %u",
             ch, u(b.bilinear_unused_pixel));
        RULE(b.bilinear_input_cycle_max < b.bilinear_effect_cycle_max,
             "[bilinear_input_cycle_max] must NOT be less than [bilinear_effect_cycle_max], now "
             "[bilinear_effect_cycle_max] is %u BUT [bilinear_input_cycle_max] is %u",
             u(b.bilinear_effect_cycle_max), u(b.bilinear_input_cycle_max));
        // A repeated first and a repeated last line each need an input line of their own: a
        // one-line input, stored as 0, may repeat one of them but not both. The addition of 1
        // stays on the left so that nothing is subtracted from an unsigned zero.
        RULE(uint32_t{b.bilinear_input_line_max} + 1 <
                 uint32_t{b.bilinear_repeat_first_line} + b.bilinear_repeat_last_line,
             "\"[bilinear_input_line_max] + 1\" must NOT be less than \"[bilinear_repeat_first_line] + "
             "[bilinear_repeat_last_line]\", now [bilinear_repeat_first_line] is %u and [bilinear_repeat_last_line] is "
             "%u BUT [bilinear_input_line_max] is %u",
             u(b.bilinear_repeat_first_line), u(b.bilinear_repeat_last_line), u(b.bilinear_input_line_max));
        // Index of the last line after the repeats are added: the count is bilinear_input_line_max
        // + 1 plus the repeats, and taking 1 off again gives this sum.
        const uint64_t lv =
            uint64_t{b.bilinear_input_line_max} + b.bilinear_repeat_first_line + b.bilinear_repeat_last_line;
        // Source position of the last output line, with 32 fraction bits. The two rules that
        // follow demand that it lies above lv - 1 and at most at lv.
        const uint64_t v = uint64_t{b.bilinear_output_line_max} * b.bilinear_v_step + b.bilinear_v_offset;
        // The last output line must not sample beyond the input. Example: 1080 lines in and 540
        // out, step 2.0 and offset 0.5, give 539 * 2 + 0.5 = 1078.5, which is not above the last
        // index, 1079.
        RULE((lv << 32) < v,
             "\"([bilinear_input_line_max] + [bilinear_repeat_first_line] + [bilinear_repeat_last_line]) << 32\" must "
             "NOT be less than \"[bilinear_output_line_max] * [bilinear_v_step] + [bilinear_v_offset]\",\n now "
             "[bilinear_output_line_max] is %u and [bilinear_v_step] is %" PRIu64 " and [bilinear_v_offset] is %u BUT "
             "[bilinear_input_line_max] is %u and [bilinear_repeat_first_line] is %u and [bilinear_repeat_last_line] "
             "is %u",
             u(b.bilinear_output_line_max), lu(b.bilinear_v_step), u(b.bilinear_v_offset),
             u(b.bilinear_input_line_max), u(b.bilinear_repeat_first_line), u(b.bilinear_repeat_last_line));
        // The other side of the window: the last output line must lie past the second-to-last
        // input line, so that the input is not longer than the scaler needs. In the same example
        // 1078 is below 1078.5, so it passes. The lv != 0 test keeps lv - 1 from wrapping around.
        RULE(lv != 0 && ((lv - 1) << 32) >= v,
             "\"([bilinear_input_line_max] + [bilinear_repeat_first_line] + [bilinear_repeat_last_line] - 1) << 32\" "
             "must be less than \"[bilinear_output_line_max] * [bilinear_v_step] + [bilinear_v_offset]\",\n now "
             "[bilinear_output_line_max] is %u and [bilinear_v_step] is %" PRIu64 " and [bilinear_v_offset] is %u BUT "
             "[bilinear_input_line_max] is %u and [bilinear_repeat_first_line] is %u and [bilinear_repeat_last_line] "
             "is %u",
             u(b.bilinear_output_line_max), lu(b.bilinear_v_step), u(b.bilinear_v_offset),
             u(b.bilinear_input_line_max), u(b.bilinear_repeat_first_line), u(b.bilinear_repeat_last_line));
        // The input of the lanes must reach past the last output pixel.
        const int64_t reach = static_cast<int64_t>(P) *
                                  (int64_t{b.bilinear_tail_cycle} + int64_t{b.bilinear_input_cycle_max} - 1) -
                              1;
        // Source position of the last output pixel in the row. With P = 8, a stored output cycle
        // maximum of 119 and step 2.0, the last pixel is number 8 * 120 - 1 = 959, at position
        // 1918 plus the offset.
        const uint64_t need =
            (P * (uint64_t{b.bilinear_output_cycle_max} + 1) - 1) * b.bilinear_h_step + b.bilinear_h_offset_0;
        // A negative reach has to be caught before the cast, since it would become a huge unsigned
        // number and pass: with P = 8 and both cycle fields 0 it is -9. A tail of 1 and an input
        // maximum of 240 give 8 * 240 - 1 = 1919, enough for a needed position of 1918. Equality
        // is accepted.
        RULE(reach < 0 || (static_cast<uint64_t>(reach) << 32) < need,
             "\"((1 << (3 - [bilinear_channel_bit])) * ([bilinear_tail_cycle] + [bilinear_input_cycle_max] - 1) - 1) "
             "<< 32\" must NOT be less than \"((1 << (3 - [bilinear_channel_bit])) * ([bilinear_output_cycle_max] + "
             "1) - 1) * [bilinear_h_step] + [bilinear_h_offset_0]\", now [bilinear_channel_bit] is %u and "
             "[bilinear_tail_cycle] is %u and [bilinear_input_cycle_max] is %u BUT [bilinear_output_cycle_max] is %u "
             "and [bilinear_h_step] is %" PRIu64 " and [bilinear_h_offset_0] is %u",
             ch, u(b.bilinear_tail_cycle), u(b.bilinear_input_cycle_max), u(b.bilinear_output_cycle_max),
             lu(b.bilinear_h_step), u(b.bilinear_h_offset_0));
        // The factor is 15, 7, 3 or 1 for channel bits 0 to 3, which is twice the pixels per cycle
        // minus one. The field is redundant with the step, so whoever changes the step or the
        // channel bit must update it too.
        RULE(b.bilinear_h_step_large != b.bilinear_h_step * (pow2(4u - (ch & 3u)) - 1),
             "[bilinear_h_step_large] must be equal to \"[bilinear_h_step] * ((1 << (4 - bilinear_channel_bit) - "
             "1))\", now [bilinear_h_step] is %" PRIu64 " and [bilinear_channel_bit] is %u BUT [bilinear_h_step_large] "
             "is %" PRIu64,
             lu(b.bilinear_h_step), ch, lu(b.bilinear_h_step_large));
        // The horizontal offsets are the positions of successive pixels, one step apart. With
        // channel bit 3 a cycle has one pixel, so offset 1 is left unconstrained apart from its
        // range.
        if (ch < 3)
            RULE(b.bilinear_h_offset_1 != uint64_t{b.bilinear_h_offset_0} + b.bilinear_h_step,
                 "[bilinear_h_offset_1] must be equal to \"[bilinear_h_offset_0] + [bilinear_h_step]\" when "
                 "[bilinear_channel_bit] is less than 3, now [bilinear_h_offset_0] is %u and [bilinear_h_step] is "
                 "%" PRIu64 " BUT [bilinear_h_offset_1] is %" PRIu64,
                 u(b.bilinear_h_offset_0), lu(b.bilinear_h_step), lu(b.bilinear_h_offset_1));
        // Offsets 2 and 3 matter once a cycle has at least 4 pixels. Each is tested against the
        // one before it, so together the rules fix them at offset 0 plus two and three steps.
        if (ch < 2) {
            RULE(b.bilinear_h_offset_2 != b.bilinear_h_offset_1 + b.bilinear_h_step,
                 "[bilinear_h_offset_2] must be equal to \"[bilinear_h_offset_1] + [bilinear_h_step]\" when "
                 "[bilinear_channel_bit] is less than 2, now [bilinear_h_offset_1] is %" PRIu64
                 " and [bilinear_h_step] is %" PRIu64 " BUT [bilinear_h_offset_2] is %" PRIu64,
                 lu(b.bilinear_h_offset_1), lu(b.bilinear_h_step), lu(b.bilinear_h_offset_2));
            RULE(b.bilinear_h_offset_3 != b.bilinear_h_offset_2 + b.bilinear_h_step,
                 "[bilinear_h_offset_3] must be equal to \"[bilinear_h_offset_2] + [bilinear_h_step]\" when "
                 "[bilinear_channel_bit] is less than 2, now [bilinear_h_offset_2] is %" PRIu64
                 " and [bilinear_h_step] is %" PRIu64 " BUT [bilinear_h_offset_3] is %" PRIu64,
                 lu(b.bilinear_h_offset_2), lu(b.bilinear_h_step), lu(b.bilinear_h_offset_3));
        }
        // With both zero, each output line would be taken from position 0. One of them may be
        // zero: a zero offset with a real step is a normal setting.
        RULE(b.bilinear_v_offset == 0 && b.bilinear_v_step == 0,
             "[bilinear_v_offset] and [bilinear_v_step] are both less than or equal to 0, now [bilinear_v_offset] is "
             "%d and [bilinear_v_step] is %" PRIu64,
             d(static_cast<int32_t>(b.bilinear_v_offset)), lu(b.bilinear_v_step));
    }
    // Data width 0 is the 8-bit mode, in which the biases must fit a signed 24-bit number. The
    // wider mode keeps the limits from dma_ccm_check.
    if (en.ccm_en && s.dma_ccm_cfg.ccm_data_width == 0) {
        const auto &c = s.dma_ccm_cfg;
        // The bounds are 2^23 - 1 and -2^23; a bias of 8388608 is just outside.
        auto out24 = [](int32_t b) { return b > 8388607 || b < -8388608; };
        RULE(out24(c.ccm_biasB) || out24(c.ccm_biasG) || out24(c.ccm_biasR),
             "[ccm_bias] is invalid when [ccm_data_width] is 8bits, now [ccm_biasB] is %d, [ccm_biasG] is %d, "
             "[ccm_biasR] is %d",
             c.ccm_biasB, c.ccm_biasG, c.ccm_biasR);
    }
    if (en.yuv_format_en) {
        const auto &y = s.dma_yuv_formatter_cfg;
        // Copied into 32-bit unsigned locals, so the arithmetic below is done in that width. All
        // four are stored as a count minus one, which explains the + 1 before scaling and the - 1
        // after it.
        const uint32_t in_c = y.yuv_input_cycle_max, in_l = y.yuv_input_line_max, out_c = y.yuv_output_cycle_max,
                       out_l = y.yuv_output_line_max, f = y.yuv_select_func;
        // For formats 0 and 1 the two sides have line counts in the ratio 3 to 2 and cycle counts
        // in the ratio 1 to 4. The function select gives the direction: 0 goes from 3 lines to 2
        // with more cycles, 1 goes the opposite way.
        if (y.yuv_format < 2) {
            // The limit is 256 cycles for select 0 and 1024 for select 1. As the first direction
            // multiplies cycles by 4 and the second divides them, the wider side is held to 1024
            // cycles either way.
            RULE(in_c >= pow2(8u + 2u * f),
                 "[yuv_input_cycle_max] must be less than \"1 << (8 + [yuv_select_func] * 2))\" when [yuv_format] is "
                 "less than 2, now [yuv_select_func] is %u BUT [yuv_input_cycle_max] is %u",
                 f, in_c);
            if (f == 0) {
                // Makes the division by 3 below exact, so no lines are lost to rounding.
                RULE((in_l + 1) % 3 != 0,
                     "\"([yuv_input_line_max] + 1)\" must be divisible by 3 when [yuv_select_func] is equal to 0, now "
                     "[yuv_input_line_max] is %u",
                     in_l);
                // 120 input cycles, stored as 119, become 480 output cycles, stored as 479.
                RULE(out_c != (in_c + 1) * 4 - 1,
                     "[yuv_output_cycle_max] must be equal to \"([yuv_input_cycle_max] + 1) * 4 - 1\" when "
                     "[yuv_select_func] is equal to 0, now [yuv_input_cycle_max] is %u BUT [yuv_output_cycle_max] is "
                     "%u",
                     in_c, out_c);
                // 1620 input lines become 1080, so 1619 must pair with 1079. The comparison is
                // signed and 64-bit: should the line count wrap to 0, the right side is -1, which
                // an unsigned output value widened to 64 bits cannot equal.
                RULE(static_cast<int64_t>(out_l) != static_cast<int64_t>((in_l + 1) * 2 / 3) - 1,
                     "[yuv_output_line_max] must be equal to \"([yuv_input_line_max] + 1) * 2 / 3 - 1\" when "
                     "[yuv_select_func] is equal to 0, now [yuv_input_line_max] is %u BUT [yuv_output_line_max] is %u",
                     in_l, out_l);
            } else {
                // An even line count makes the multiplication by 3 / 2 below come out whole.
                RULE((in_l + 1) % 2 != 0,
                     "\"([yuv_input_line_max] + 1)\" must be even when [yuv_select_func] is equal to 1, now "
                     "[yuv_input_line_max] is %u",
                     in_l);
                // Reverse of the other direction: 479 gives 119. Because the division truncates,
                // stored values from 476 to 479 all lead to 119, so a last group of fewer than 4
                // cycles still gets an output cycle.
                RULE(out_c != in_c / 4,
                     "[yuv_output_cycle_max] must be equal to \"[yuv_input_cycle_max] / 4\" when [yuv_select_func] is "
                     "equal to 1, now [yuv_input_cycle_max] is %u BUT [yuv_output_cycle_max] is %u",
                     in_c, out_c);
                // 1080 lines become 1620, so 1079 must pair with 1619; the signed comparison
                // serves the same purpose as in the other direction.
                RULE(static_cast<int64_t>(out_l) != static_cast<int64_t>((in_l + 1) * 3 / 2) - 1,
                     "[yuv_output_line_max] must be equal to \"([yuv_input_line_max] + 1) * 3 / 2 - 1\" when "
                     "[yuv_select_func] is equal to 1, now [yuv_input_line_max] is %u BUT [yuv_output_line_max] is %u",
                     in_l, out_l);
            }
        } else {
            // Formats 2 and 3 keep the number of lines and change just the cycles, by a factor of
            // 2.
            RULE(out_l != in_l,
                 "[yuv_output_line_max] must be equal to [yuv_input_line_max] when [yuv_format] is greater than 1, now "
                 "[yuv_input_line_max] is %u BUT [yuv_output_line_max] is %u",
                 in_l, out_l);
            // Both branches go without braces, which works because RULE expands to a single
            // do-while statement. Select 1 halves the cycles, so 239 gives 119; select 0 doubles
            // them, so 119 gives 239.
            if (f != 0)
                RULE(out_c != in_c / 2,
                     "[yuv_output_cycle_max] must be equal to \"[yuv_input_cycle_max] / 2\" when [yuv_select_func] is "
                     "not equal to 0, now [yuv_input_cycle_max] is %u BUT [yuv_output_cycle_max] is %u",
                     in_c, out_c);
            else
                RULE(out_c != (in_c + 1) * 2 - 1,
                     "[yuv_output_cycle_max] must be equal to \"([yuv_input_cycle_max] + 1) * 2 - 1\" when "
                     "[yuv_select_func] is equal to 0, now [yuv_input_cycle_max] is %u BUT [yuv_output_cycle_max] is "
                     "%u",
                     in_c, out_c);
        }
    }
}

#undef RULE

} // namespace

// Entry point for a complete record. It leaves the record untouched and reports through the
// exception alone, so a caller learns of one broken rule per run and has to check again after
// correcting it.
void dma_cfg_check(const teng_stream_cfg_t &s)
{
    // The range checks read their own records and could be swapped among themselves; that would
    // just change which error is reported first when several rules are broken.
    dma_rdma_check(s);
    dma_wdma_check(s);
    dma_pack_unpack_check(s);
    dma_extract_check(s);
    dma_byr2rggb_check(s);
    dma_area_resize_check(s);
    dma_affine_check(s);
    dma_rgb_pack_unpack_check(s);
    dma_padding_check(s);
    dma_bilinear_resize_check(s);
    dma_yuv_format_check(s);
    dma_ccm_check(s);
    // From here on the checks compute with the fields. Moving them ahead of the range checks would
    // expose the line products to overflow, the shifts to oversized exponents and the remainder by
    // area_line_exp to a zero divisor.
    dma_rdma_common_check(s);
    dma_wdma_common_check(s);
    dma_enables_cfg_check(s);
}
