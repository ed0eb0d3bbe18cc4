// The warp and blend configuration checker: the 32-byte alignment of every
// address, line length and stride the unit uses in the record's mode, then
// the mode's own settings. The first broken rule throws.
#include "npu_backend/cfg_checkers.h"

#include "npu_backend/npu_errors.h"

using namespace Tarnwick;

namespace {

const char *const kModule = "wb_cfg_checker";

// Throws the one exception type this checker uses, the text being a location header followed by
// the formatted message. The arguments go through printf-style formatting unconverted, so each
// must already have the type its conversion expects; low32, count_of and the int{} casts at the
// call sites exist to give %d a plain int.
template <typename... Args>
[[noreturn]] void fail(int line, const char *check, const char *fmt, Args... args)
{
    throw npu_instructor::AssertionError(npu_location_header(kModule, line, check) + string_format(fmt, args...));
}

// A macro rather than a function, so that __LINE__ and __func__ name the rule and the check that
// failed. The condition states the broken case, not the required one, and the message arguments
// are evaluated only when it holds. The do/while (0) makes each use a single statement.
#define RULE(broken, ...)                                                                                              \
    do {                                                                                                               \
        if (broken)                                                                                                    \
            fail(__LINE__, __func__, __VA_ARGS__);                                                                     \
    } while (0)

// Tests the low five bits: 64 passes, while 48 leaves 16 and is refused. Zero counts as aligned,
// so an address or stride left at 0 is not caught here.
bool unaligned(uint64_t v) { return (v & 31u) != 0; }
// An address as the messages show it: its low 32 bits, signed.
int low32(uint64_t v) { return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v))); }
// The channel count that a base-2 logarithm stands for.
int count_of(int32_t log2)
{
    // 3 gives 8. Anything outside 0 to 31 gives 0, because shifting a 32-bit value by such an
    // amount is undefined; this matters since the function is called on values that have just been
    // refused.
    return log2 >= 0 && log2 < 32 ? static_cast<int>(static_cast<int32_t>(uint32_t{1} << log2)) : 0;
}

void wb_addr_check(const npu_wb_config_t &c)
{
    const wb_addr_config_t &a = c.wb_addr_config;
    // The slice and destination start addresses are tested whatever wp_mode holds; the remaining
    // address rules depend on the mode.
    RULE(unaligned(a.slice_addr.start_addr),
         "[cv-engine] Slice start_addr must 32byte align, but slice_start_addr = %d", low32(a.slice_addr.start_addr));
    RULE(unaligned(a.dst_addr.start_addr), "[cv-engine] Dst start_addr must 32byte align, but dst_start_addr = %d",
         low32(a.dst_addr.start_addr));
    if (c.wp_mode == 1) {
        RULE(unaligned(a.dxdy_addr.start_addr), "[remap] Dxdy start_addr must 32byte align, but dxdy_start_addr = %d",
             low32(a.dxdy_addr.start_addr));
        RULE(unaligned(a.dxdy_addr.line_length), "[remap] Dxdy subsize must 32byte align, but dxdy_subsize = %d",
             low32(a.dxdy_addr.line_length));
        RULE(unaligned(a.dxdy_addr.stride), "[remap] Dxdy stride must 32byte align, but dxdy_stride = %d",
             low32(a.dxdy_addr.stride));
    }
    if (c.wp_mode == 2) {
        RULE(unaligned(a.slice_addr.line_length), "[blend] Slice subsize must 32byte align, but slice_subsize = %d",
             low32(a.slice_addr.line_length));
        RULE(unaligned(a.slice_addr.stride), "[blend] Slice stride must 32byte align, but slice_stride = %d",
             low32(a.slice_addr.stride));
        RULE(unaligned(a.dst_addr.stride), "[blend] Dst stride must 32byte align, but dst_stride = %d",
             low32(a.dst_addr.stride));
        const wb_blend_ydrc_cfg_t &b = c.blend_ydrc_config;
        // Blend mode reuses dxdy_addr for its second source, hence the src1 wording. Its contents
        // matter only with blend_enable set, so a leftover value is ignored otherwise.
        if (b.blend_enable) {
            RULE(unaligned(a.dxdy_addr.start_addr),
                 "[blend] Src1 start_addr must 32byte align, but src1_start_addr = %d", low32(a.dxdy_addr.start_addr));
            RULE(unaligned(a.dxdy_addr.line_length), "[blend] Src1 subsize must 32byte align, but src1_subsize = %d",
                 low32(a.dxdy_addr.line_length));
            RULE(unaligned(a.dxdy_addr.stride), "[blend] Src1 stride must 32byte align, but src1_stride = %d",
                 low32(a.dxdy_addr.stride));
        }
        // Independent of blend_enable: the alpha plane is tested whenever the external mask is on.
        if (b.blend_config.mask_ext_en) {
            RULE(unaligned(a.alpha_addr.start_addr),
                 "[blend] Alpha start_addr must 32byte align, but alpha_start_addr = %d",
                 low32(a.alpha_addr.start_addr));
            RULE(unaligned(a.alpha_addr.line_length),
                 "[blend] Alpha subsize must 32byte align, but alpha_subsize = %d", low32(a.alpha_addr.line_length));
            RULE(unaligned(a.alpha_addr.stride), "[blend] Alpha stride must 32byte align, but alpha_stride = %d",
                 low32(a.alpha_addr.stride));
        }
    }
}

void warp_check(const wb_warp_cfg_t &w)
{
    // The unsigned cast turns a negative mode into a huge number, so one comparison refuses both
    // sides: -1 becomes 4294967295. Once this passes, the mode is 0 or 1 and one of the two
    // channel rules below applies.
    RULE(static_cast<uint32_t>(w.pixel_mode) > 1, "[warp] pixel_mode must in {0,1}, but pixel_mode = %d",
         w.pixel_mode);
    // channel_num is a base-2 logarithm. Both limits come to 16 bytes per pixel: 2^3 channels of 2
    // bytes here, 2^4 channels of 1 byte in the next rule.
    RULE(w.pixel_mode == 0 && w.channel_num > 3,
         "[warp] channel_num must in {1,2,4,8} when pixel is 16bit, but channel_num = %d", count_of(w.channel_num));
    RULE(w.pixel_mode == 1 && w.channel_num > 4,
         "[warp] channel_num must in {1,2,4,8,16} when pixel is 8bit, but channel_num = %d", count_of(w.channel_num));
}

void remap_check(const wb_remap_cfg_t &r)
{
    RULE(static_cast<uint32_t>(r.pixel_mode) > 1, "[remap] pixel_mode must in {0,1}, but pixel_mode = %d",
         r.pixel_mode);
    RULE(r.pixel_mode == 0 && r.channel_num > 3,
         "[remap] channel_num must in {1,2,4,8} when pixel is 16bit, but channel_num = %d", count_of(r.channel_num));
    RULE(r.pixel_mode == 1 && r.channel_num > 4,
         "[remap] channel_num must in {1,2,4,8,16} when pixel is 8bit, but channel_num = %d", count_of(r.channel_num));
}

void lsc_check(const wb_lsc_cfg_t &l)
{
    // Unlike in the other modes, channel_num is compared and printed as a plain count, without
    // count_of.
    RULE(l.channel_num != 4, "[lsc] channel_num must be equal to 4, but channel_num = %d", l.channel_num);
    RULE(static_cast<uint32_t>(l.pixel_mode) > 1, "[lsc] pixel_mode must in {0,1}, but pixel_mode = %d", l.pixel_mode);
}

void blend_check(const wb_blend_ydrc_cfg_t &b)
{
    const wb_blend_cfg_t &c = b.blend_config;
    // Has to come before the size calculation, which shifts by channel_num and relies on this
    // upper limit.
    RULE(b.channel_num > 7, "[blend] channel_num must in {1,2,4,8,16,32,64,128}, but channel_num = %d",
         count_of(b.channel_num));
    RULE(static_cast<uint32_t>(b.pixel_mode) > 2, "[blend] pixel_mode must in {0,1,2}, but pixel_mode = %d",
         b.pixel_mode);
    RULE(c.dst_height_upper >= 8192, "[blend] dst_height_upper must be less than 8192, but dst_height_upper = %d",
         int{c.dst_height_upper});
    RULE(c.dst_width_upper >= 8192, "[blend] dst_width_upper must be less than 8192, but dst_width_upper = %d",
         int{c.dst_width_upper});
    // Both bounds are inclusive, hence the + 1: base 0 and upper 99 give 100 rows. Widening to 64
    // bits first keeps the later products from overflowing an int.
    const int64_t height = int64_t{c.dst_height_upper} - c.dst_height_base + 1;
    const int64_t width = int64_t{c.dst_width_upper} - c.dst_width_base + 1;
    // channel_num is at most 7 here; a negative one leaves the width as it is.
    const int64_t row = b.channel_num > 0 ? width * (int64_t{1} << b.channel_num) : width;
    int64_t bytes = height * row;
    // Mode 0 takes two bytes per element, mode 1 one byte, mode 2 half a byte. With 4 rows, width
    // 6 and channel_num 2 there are 4 * 24 = 96 elements: mode 0 gives 192 bytes and mode 1 gives
    // 96, both multiples of 32, but mode 2 gives 48 and is refused.
    if (b.pixel_mode == 0)
        bytes *= 2;
    else if (b.pixel_mode == 2)
        bytes /= 2;
    // The alignment applies to the whole output block, not to each row. The narrowing to 32 bits
    // affects only the printed number.
    RULE((static_cast<uint64_t>(bytes) & 31u) != 0, "[blend] Byte_size must 32byte align, but byte_size = %d",
         static_cast<int>(static_cast<int32_t>(bytes)));
    if (c.mask_upsize_en) {
        // The fields hold the size minus one, so 4095 means 4096 rows and passes, while 4096 means
        // 4097 and fails. The messages add the one back.
        const int h = c.upsize_src_height_m1, w = c.upsize_src_width_m1;
        // The permitted width depends on mask1_gen_en: a stored 512, meaning 513 columns, passes
        // with it set and fails without it.
        const int limit = c.mask1_gen_en ? 1024 : 512;
        RULE(h >= 4096,
             "[blend] mask_upsize_src_height must be NOT greater than 4096, but mask_upsize_src_height = %d", h + 1);
        RULE(w >= limit, "[blend] mask_upsize_src_width must be NOT greater than %d, but mask_upsize_src_width = %d",
             limit, w + 1);
        // A stored 0 means a size of 1, so the upsizing source needs at least two rows and two
        // columns.
        RULE(h == 0, "[blend] mask_upsize_src_height must be greater than 1, but mask_upsize_src_height = %d", h + 1);
        RULE(w == 0, "[blend] mask_upsize_src_width must be greater than 1, but mask_upsize_src_width = %d", w + 1);
    }
    if (c.mask_byr2rggb_en) {
        // Stored minus one as well: 2047 means 2048 and is the largest width accepted. There is no
        // lower limit here, so a stored 0 passes.
        RULE(c.byr2rggb_src_width_m1 >= 2048,
             "[blend] byr2rggb_src_width must be NOT greater than 2048, but byr2rggb_src_width = %d",
             c.byr2rggb_src_width_m1 + 1);
        RULE(c.byr2rggb_src_height_m1 >= 4096,
             "[blend] byr2rggb_src_height must be NOT greater than 4096, but byr2rggb_src_height = %d",
             c.byr2rggb_src_height_m1 + 1);
    }
}

#undef RULE

} // namespace

// Returns normally when no rule is broken, otherwise leaves by the exception from fail. Addresses
// go first, so a misaligned one is reported ahead of a bad mode setting. A wp_mode outside 0 to 3
// is not refused: it gets the two start address tests and nothing more.
void wb_cfg_check(const npu_wb_config_t &cfg)
{
    wb_addr_check(cfg);
    switch (cfg.wp_mode) {
    case 0: warp_check(cfg.warp_config); break;
    case 1: remap_check(cfg.remap_config); break;
    case 2: blend_check(cfg.blend_ydrc_config); break;
    case 3: lsc_check(cfg.lsc_config); break;
    default: break;
    }
}
