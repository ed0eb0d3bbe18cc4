// The warp and blend unit register writer and its emission loop, the
// register forms no job writer uses, the register shadow and the
// diagnostics of a live warp register block.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/warp_writer.h"

namespace Tarnwick {

namespace {

// Module name given to the parameter error of the emission loop.
const char *const kModule = "driver/kz580/warp";

inline uint32_t mask(unsigned n) { return n >= 32 ? 0xffffffffu : (1u << n) - 1u; }
inline uint32_t f(uint64_t v, unsigned at, unsigned n, unsigned from = 0)
{
    // Shifts the 64-bit value down first, then cuts it to n bits, so high address or coefficient
    // bits can be picked and no field runs into the next.
    return (static_cast<uint32_t>(v >> from) & mask(n)) << at;
}
// Keeps the two's-complement bits of a negative value, from which f and pair16 then cut what the
// register holds.
inline uint64_t u(int64_t v) { return static_cast<uint64_t>(v); }
// Two 16-bit halves with the first argument in the low one: pair16(0x10, 0x20) is 0x00200010.
inline uint32_t pair16(uint64_t lo, uint64_t hi) { return f(lo, 0, 16) | f(hi, 16, 16); }

inline void W(warp_dev_t *dev, uint32_t reg, uint32_t value) { warp_write_reg(dev, reg << 20 | CMD_REG_WRITE, value); }

// Converts one channel of the configuration into the units of the registers, so writeChannel and
// writeJumps only have to pack.
void channel(const wb_addr_cfg_t &a, warp_chn_img_t &c, bool jumps)
{
    // The byte address becomes a 31-bit count of 16-byte units, so its low four bits should be
    // zero.
    c.start = static_cast<uint32_t>((a.start_addr >> 4) & 0x7fffffffu);
    c.line_length = a.line_length;
    c.burst_length = a.burst_length;
    c.stride = a.stride;
    // The configuration holds the count minus one and the image the real count: 479 becomes 480.
    // writeChannel later keeps 13 bits of it.
    c.line_count = static_cast<uint16_t>(a.line_num_m1 + 1);
    // A job kind that does not use jumps on this channel forces the enable to 0, whatever the
    // configuration says, and jumpBlock then leaves its jump registers alone.
    c.jump_en = jumps ? a.jump_en : 0;
    for (int i = 0; i < 3; ++i) {
        c.jump_thr[i] = a.jump_thr[i] >> 4;
        c.jump_skip[i] = static_cast<uint32_t>(a.jump_skip[i] >> 4);
    }
}

// All four channels are converted for every job kind; the flags decide only which of them may keep
// their jumps.
void channels(const npu_wb_config_t *cfg, warp_job_img_t *img, bool slice, bool dxdy, bool alpha, bool dst)
{
    const wb_addr_config_t &a = cfg->wb_addr_config;
    channel(a.slice_addr, img->slice, slice);
    channel(a.dst_addr, img->dst, dst);
    channel(a.dxdy_addr, img->dxdy, dxdy);
    channel(a.alpha_addr, img->alpha, alpha);
}

void lensShading(const npu_wb_config_t *cfg, warp_job_img_t *img)
{
    // Copied first, because the width and height below are computed from the copy.
    img->lsc = cfg->lsc_config.warp_lsc_config;
    img->lsc_pixel_mode = cfg->lsc_config.pixel_mode;
    img->lsc_channel_num = cfg->lsc_config.channel_num;
    // A plain difference with no one added: a base of 0 and an upper bound of 1919 give 1919.
    img->lsc_width = static_cast<uint16_t>(img->lsc.width_upper - img->lsc.width_base);
    img->lsc_height = static_cast<uint16_t>(img->lsc.height_upper - img->lsc.height_base);
    img->lsc_mesh_update_en = cfg->lsc_mesh_update_en;
}

// A channel takes three registers in a row, so reg is the first of them.
void writeChannel(warp_dev_t *dev, uint32_t reg, const warp_chn_img_t &c)
{
    W(dev, reg, f(c.start, 0, 31));
    W(dev, reg + 1, f(c.line_length, 0, 24) | f(c.burst_length, 24, 2));
    W(dev, reg + 2, f(c.stride, 0, 16) | f(c.line_count, 16, 13));
}

// The jump registers of a channel, from its 16-byte-unit values.
void writeJumps(warp_dev_t *dev, uint32_t reg, const warp_chn_img_t &c)
{
    // Three 19-bit thresholds share two registers, so the middle one is split after 13 bits. A
    // threshold of 0x2345 units leaves 0x345 in this word and 1 in the next.
    W(dev, reg, f(c.jump_thr[0], 0, 19) | f(c.jump_thr[1], 19, 13));
    W(dev, reg + 1, f(c.jump_thr[1], 0, 6, 13) | f(c.jump_thr[2], 6, 19));
    // The 20-bit skips are packed the same way, with the middle one split into 12 and 8 bits.
    W(dev, reg + 2, f(c.jump_skip[0], 0, 20) | f(c.jump_skip[1], 20, 12));
    W(dev, reg + 3, f(c.jump_skip[1], 0, 8, 12) | f(c.jump_skip[2], 8, 20));
}

void jumpBlock(warp_dev_t *dev, const warp_job_img_t *img)
{
    // Written for every job, so channels without jumps are switched off even if an earlier job had
    // them on. The enables are not masked and must be 0 or 1.
    W(dev, 0x096, img->slice.jump_en | img->dxdy.jump_en << 1 | img->alpha.jump_en << 2 | img->dst.jump_en << 3);
    if (img->slice.jump_en)
        writeJumps(dev, 0x097, img->slice);
    if (img->dxdy.jump_en)
        writeJumps(dev, 0x09b, img->dxdy);
    if (img->alpha.jump_en)
        writeJumps(dev, 0x09f, img->alpha);
    if (img->dst.jump_en)
        writeJumps(dev, 0x0a3, img->dst);
}

// A template because the warp and the remap configurations are separate types with the same field
// names. The upper bound goes into the low half of each word.
template <typename S> void bounds(warp_dev_t *dev, const S &s)
{
    W(dev, 0x008, pair16(s.dst_y_upper, s.dst_y_base));
    W(dev, 0x009, pair16(s.dst_x_upper, s.dst_x_base));
    W(dev, 0x00a, pair16(s.src_y_upper, s.src_y_base));
    W(dev, 0x00b, pair16(s.src_x_upper, s.src_x_base));
}

// Six corners fill 0x01a to 0x01f, right up to the slice channel at 0x020. Y is in the low half,
// and negative values keep their low 16 bits.
template <typename S> void corners(warp_dev_t *dev, const S &s)
{
    for (uint32_t k = 0; k < 6; ++k)
        W(dev, 0x01a + k, pair16(u(s.corner[k].Y), u(s.corner[k].X)));
}

template <typename S> void slopeRegs(warp_dev_t *dev, const S &s)
{
    W(dev, 0x018, static_cast<uint32_t>(s.deltax0));
    W(dev, 0x019, static_cast<uint32_t>(s.deltax1));
}

template <typename S> void boundLines(warp_dev_t *dev, const S &s)
{
    // The coefficients are grouped by kind, not by line: line j uses 0x0b4 + j, 0x0b8 + j and
    // 0x0bc + j.
    for (uint32_t j = 0; j < 4; ++j) {
        W(dev, 0x0b4 + j, static_cast<uint32_t>(s.coeffx[j]));
        W(dev, 0x0b8 + j, static_cast<uint32_t>(s.coeffy[j]));
        W(dev, 0x0bc + j, static_cast<uint32_t>(s.coeffc[j]));
    }
}

inline void format(warp_dev_t *dev, int32_t channel_num, int32_t pixel_mode)
{
    W(dev, 0x046, f(u(channel_num), 0, 3) | f(u(pixel_mode), 8, 2));
}

// Sends the 16 by 20 mesh between a write of 2 and a write of 0 to 0x007. Those two writes must
// enclose all the data.
void meshUpload(warp_dev_t *dev, const wb_warp_lsc_cfg_t &l)
{
    W(dev, 0x007, 2);
    W(dev, 0x077, 1);
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t q = 0; q < 4; ++q) {
            // Neighbouring mesh rows go to different blocks of 128 addresses. Row 6 has b = 2 and
            // q = 1 and therefore starts at 2 * 128 + 20 = 276.
            const uint32_t r = b + 4 * q;
            W(dev, 0x071, b * 128 + q * 20);
            // The address is given once per row, and the 20 cells follow in order without another
            // address.
            for (uint32_t c = 0; c < 20; ++c) {
                const uint32_t *g = l.mesh_lut[r][c];
                // Each cell has four values of 11 bits, two to a register.
                W(dev, 0x072, f(g[0], 0, 11) | f(g[1], 16, 11));
                W(dev, 0x073, f(g[2], 0, 11) | f(g[3], 16, 11));
            }
        }
    W(dev, 0x007, 0);
}

void lscRegs(warp_dev_t *dev, const warp_job_img_t *img)
{
    const wb_warp_lsc_cfg_t &l = img->lsc;
    // Four fields placed 5 bits apart without masks, so the three lower ones must be below 32.
    W(dev, 0x064, static_cast<uint32_t>(l.mesh_endy) | static_cast<uint32_t>(l.mesh_endx) << 5 |
                      static_cast<uint32_t>(l.mesh_starty) << 10 | static_cast<uint32_t>(l.mesh_startx) << 15);
    W(dev, 0x065, pair16(l.small_block_w, l.small_block_h));
    W(dev, 0x066, pair16(l.startx, l.starty));
    W(dev, 0x067, l.delta_size);
    W(dev, 0x068, pair16(l.cliped_value[0], l.cliped_value[1]));
    W(dev, 0x069, pair16(l.cliped_value[2], l.cliped_value[3]));
    W(dev, 0x06a, 0);
    // The size comes from the differences computed by lensShading, not from the copied
    // configuration.
    W(dev, 0x06b, pair16(img->lsc_width, img->lsc_height));
}

void lensShadingPart(warp_dev_t *dev, const warp_job_img_t *img)
{
    // The mesh is sent only on request; the other lens shading registers are written each time.
    if (img->lsc_mesh_update_en)
        meshUpload(dev, img->lsc);
    lscRegs(dev, img);
}

void start(warp_dev_t *dev, uint32_t kind)
{
    // The job kind is written first, then 1 to 0x04c, and the fence closes the job. Every job
    // writer ends with this, so all settings must be written before it.
    W(dev, 0x04b, kind);
    W(dev, 0x04c, 1);
    warp_write_fence(dev);
}

} // namespace

// --- Job images --------------------------------------------------------------------

void wb_cfg_to_warp(const npu_wb_config_t *cfg, warp_job_img_t *img)
{
    img->kind = 0;
    // A warp job reads the slice and writes the destination, so just these two may use jumps.
    channels(cfg, img, true, false, false, true);
    img->warp = cfg->warp_config;
    // When lens shading is off, its part of the image is left as it was. The converters depend on
    // the caller having cleared the image.
    if (cfg->warp_config.lsc_enable)
        lensShading(cfg, img);
}

// Like the warp conversion, but the dxdy channel may use jumps as well.
void wb_cfg_to_remap(const npu_wb_config_t *cfg, warp_job_img_t *img)
{
    img->kind = 1;
    channels(cfg, img, true, true, false, true);
    img->remap = cfg->remap_config;
    if (cfg->remap_config.lsc_enable)
        lensShading(cfg, img);
}

// Copies the common fields one by one and the blend and YDRC sections only when they are enabled,
// so a disabled section stays as the caller cleared it and reaches the control word as zeros.
void wb_cfg_to_blend(const npu_wb_config_t *cfg, warp_job_img_t *img)
{
    img->kind = 2;
    channels(cfg, img, true, true, true, true);
    const wb_blend_ydrc_cfg_t &b = cfg->blend_ydrc_config;
    wb_blend_ydrc_cfg_t &o = img->blend;
    o.pixel_mode = b.pixel_mode;
    o.channel_num = b.channel_num;
    o.src_height_base = b.src_height_base;
    o.src_height_upper = b.src_height_upper;
    o.src_width_base = b.src_width_base;
    o.src_width_upper = b.src_width_upper;
    std::memcpy(o.wb0_clip_value, b.wb0_clip_value, sizeof o.wb0_clip_value);
    std::memcpy(o.wb1_clip_value, b.wb1_clip_value, sizeof o.wb1_clip_value);
    o.src0_ratio = b.src0_ratio;
    o.src1_ratio = b.src1_ratio;
    o.src0_offset = b.src0_offset;
    o.src1_offset = b.src1_offset;
    std::memcpy(o.src0_clip_value, b.src0_clip_value, sizeof o.src0_clip_value);
    std::memcpy(o.src1_clip_value, b.src1_clip_value, sizeof o.src1_clip_value);
    o.blend_enable = b.blend_enable;
    o.ydrc_enable = b.ydrc_enable;
    if (b.blend_enable) {
        // The blend section; its range arrays only with the bound lines on.
        o.blend_config = b.blend_config;
        if (!b.blend_config.blend_line_border_en) {
            // The section was copied as a whole, so the ranges are cleared afterwards. The size is
            // spelled out because the pointers no longer carry the length of eight entries.
            int32_t *ranges[12] = {o.blend_config.range0_start, o.blend_config.range1_start, o.blend_config.range2_start,
                                   o.blend_config.range3_start, o.blend_config.range0_xstep, o.blend_config.range1_xstep,
                                   o.blend_config.range2_xstep, o.blend_config.range3_xstep, o.blend_config.range0_ystep,
                                   o.blend_config.range1_ystep, o.blend_config.range2_ystep, o.blend_config.range3_ystep};
            for (int32_t *r : ranges)
                std::memset(r, 0, 8 * sizeof(int32_t));
        }
    }
    if (b.ydrc_enable) {
        // The YDRC section with its curve; the dither fields only with dither on.
        o.ydrc_config = b.ydrc_config;
        // The table update flag is taken over only when YDRC is enabled.
        img->ydrc_lut_update_en = cfg->ydrc_lut_update_en;
        if (!b.ydrc_config.dither_en) {
            // Clears the dither fields after the copy; sizeof works here because the members are
            // arrays, not pointers.
            wb_ydrc_cfg_t &y = o.ydrc_config;
            y.dither_scale = 0;
            std::memset(y.dither_lsfr_pix0, 0, sizeof y.dither_lsfr_pix0);
            std::memset(y.dither_lsfr_pix1, 0, sizeof y.dither_lsfr_pix1);
            std::memset(y.dither_lsfr_pix2, 0, sizeof y.dither_lsfr_pix2);
            std::memset(y.dither_lsfr_pix3, 0, sizeof y.dither_lsfr_pix3);
            std::memset(y.dither_pmask_16bit, 0, sizeof y.dither_pmask_16bit);
            std::memset(y.dither_pmask_15bit, 0, sizeof y.dither_pmask_15bit);
        }
    }
}

// This job kind is lens shading alone, so the section is converted without asking for an enable
// flag. The slice and alpha channels get no jumps.
void wb_cfg_to_lsc(const npu_wb_config_t *cfg, warp_job_img_t *img)
{
    img->kind = 3;
    channels(cfg, img, false, true, false, true);
    lensShading(cfg, img);
}

// --- Job writers ---------------------------------------------------------------------

void warp_create_warp(warp_dev_t *dev, const warp_job_img_t *img)
{
    const wb_warp_cfg_t &w = img->warp;
    bounds(dev, w);
    // Listed in register order, because the loop below packs them two at a time.
    const int64_t m[8] = {w.M00, w.M01, w.M02, w.M10, w.M11, w.M12, w.M20, w.M21};
    // Two 48-bit coefficients share three registers: the first fills one and the low half of the
    // next, the second takes the rest. A second coefficient of 0x123456789abc puts 0x9abc in the
    // upper half of the middle register and 0x12345678 in the last.
    for (uint32_t p = 0; p < 4; ++p) {
        const uint64_t a = u(m[2 * p]), b = u(m[2 * p + 1]);
        W(dev, 0x00c + 3 * p, f(a, 0, 32));
        W(dev, 0x00d + 3 * p, f(a, 0, 16, 32) | f(b, 16, 16));
        W(dev, 0x00e + 3 * p, f(b, 0, 32, 16));
    }
    corners(dev, w);
    writeChannel(dev, 0x020, img->slice);
    writeChannel(dev, 0x023, img->dst);
    jumpBlock(dev, img);
    slopeRegs(dev, w);
    // With the bound lines off, their registers are not written; bit 9 of the control word tells
    // the unit.
    if (w.border_line_en)
        boundLines(dev, w);
    format(dev, w.channel_num, w.pixel_mode);
    if (w.lsc_enable)
        lensShadingPart(dev, img);
    // Packed without masks, so each flag must be 0 or 1 or it would disturb its neighbours. The
    // two ctrl bits land in bits 1 and 2.
    W(dev, 0x047, ((w.ctrl_bit1 | w.ctrl_bit2 << 1u) << 1) | static_cast<uint32_t>(w.lsc_enable) << 7 |
                      static_cast<uint32_t>(w.border_line_en) << 9 | static_cast<uint32_t>(w.dst_skip_en) << 10 |
                      static_cast<uint32_t>(w.interp_mode) << 11 | static_cast<uint32_t>(w.border_mode) << 12 |
                      static_cast<uint32_t>(w.corner_mode) << 14 | static_cast<uint32_t>(w.border_const) << 16);
    start(dev, 0);
}

// Follows the warp writer, but takes its coordinates from the dxdy channel at 0x026 instead of a
// matrix.
void warp_create_remap(warp_dev_t *dev, const warp_job_img_t *img)
{
    const wb_remap_cfg_t &r = img->remap;
    bounds(dev, r);
    writeChannel(dev, 0x020, img->slice);
    writeChannel(dev, 0x023, img->dst);
    writeChannel(dev, 0x026, img->dxdy);
    jumpBlock(dev, img);
    corners(dev, r);
    slopeRegs(dev, r);
    if (r.border_line_en)
        boundLines(dev, r);
    // The scaling registers are needed only when the dxdy map is enlarged. Source sizes are stored
    // minus one, 13 bits each.
    if (r.dxdy_upsize_en) {
        W(dev, 0x032, static_cast<uint32_t>(r.upsize_v_start));
        W(dev, 0x033, static_cast<uint32_t>(r.upsize_h_start));
        W(dev, 0x034, static_cast<uint32_t>(r.upsize_v_step));
        W(dev, 0x035, static_cast<uint32_t>(r.upsize_h_step));
        W(dev, 0x036, f(r.upsize_src_width_m1, 0, 13) | f(r.upsize_src_height_m1, 16, 13));
    }
    W(dev, 0x038, pair16(r.first_byte_idx, r.last_byte_idx));
    W(dev, 0x039, pair16(r.line_byte_num_m1, r.dxdy_height_m1));
    // Both offsets may be negative and are cut to 16 bits in two's complement.
    W(dev, 0x041, pair16(u(r.dx_offset), u(r.dy_offset)));
    format(dev, r.channel_num, r.pixel_mode);
    if (r.lsc_enable)
        lensShadingPart(dev, img);
    // The control word of the warp job with two additions: dxdy_lsft_bits from bit 3, which must
    // stay below 16 to keep clear of bit 7, and the enlarge flag at bit 8.
    W(dev, 0x047, ((r.ctrl_bit1 | r.ctrl_bit2 << 1u) << 1) | static_cast<uint32_t>(r.dxdy_lsft_bits) << 3 |
                      static_cast<uint32_t>(r.lsc_enable) << 7 | static_cast<uint32_t>(r.dxdy_upsize_en) << 8 |
                      static_cast<uint32_t>(r.border_line_en) << 9 | static_cast<uint32_t>(r.dst_skip_en) << 10 |
                      static_cast<uint32_t>(r.interp_mode) << 11 | static_cast<uint32_t>(r.border_mode) << 12 |
                      static_cast<uint32_t>(r.corner_mode) << 14 | static_cast<uint32_t>(r.border_const) << 16);
    start(dev, 1);
}

void warp_create_blend(warp_dev_t *dev, const warp_job_img_t *img)
{
    const wb_blend_ydrc_cfg_t &b = img->blend;
    const wb_blend_cfg_t &bc = b.blend_config;
    const wb_ydrc_cfg_t &y = b.ydrc_config;
    W(dev, 0x00a, pair16(b.src_height_upper, b.src_height_base));
    W(dev, 0x00b, pair16(b.src_width_upper, b.src_width_base));
    writeChannel(dev, 0x020, img->slice);
    writeChannel(dev, 0x023, img->dst);
    W(dev, 0x04d, pair16(b.wb0_clip_value[0], b.wb0_clip_value[1]));
    W(dev, 0x04e, pair16(b.wb0_clip_value[2], b.wb0_clip_value[3]));
    W(dev, 0x04f, pair16(b.wb1_clip_value[0], b.wb1_clip_value[1]));
    W(dev, 0x050, pair16(b.wb1_clip_value[2], b.wb1_clip_value[3]));
    // A 17-bit field, so a ratio of exactly 65536 still fits.
    W(dev, 0x051, f(b.src0_ratio, 0, 17));
    W(dev, 0x052, f(b.src1_ratio, 0, 17));
    W(dev, 0x03c, static_cast<uint32_t>(b.src0_offset));
    W(dev, 0x03d, static_cast<uint32_t>(b.src1_offset));
    // The two sets of clip values occupy 0x053 to 0x056 and 0x057 to 0x05a.
    for (uint32_t k = 0; k < 4; ++k)
        W(dev, 0x053 + k, f(b.src0_clip_value[k], 0, 22));
    for (uint32_t k = 0; k < 4; ++k)
        W(dev, 0x057 + k, f(b.src1_clip_value[k], 0, 22));
    W(dev, 0x03e, bc.blend_pre_offset0);
    W(dev, 0x03f, bc.blend_pre_offset1);
    W(dev, 0x040, bc.blend_post_offset);
    format(dev, b.channel_num, b.pixel_mode);
    // The second input, the mask and the range registers are written only for a job that blends.
    if (b.blend_enable == 1) {
        writeChannel(dev, 0x026, img->dxdy);
        // With mask_ext_en set, the alpha channel is not programmed.
        if (bc.mask_ext_en == 0)
            writeChannel(dev, 0x029, img->alpha);
        // Uses the same registers as the dxdy scaling of a remap job, plus 0x037 for the target
        // size.
        if (bc.mask_upsize_en == 1) {
            W(dev, 0x032, static_cast<uint32_t>(bc.upsize_v_start));
            W(dev, 0x033, static_cast<uint32_t>(bc.upsize_h_start));
            W(dev, 0x034, bc.upsize_v_step);
            W(dev, 0x035, bc.upsize_h_step);
            W(dev, 0x036, f(bc.upsize_src_width_m1, 0, 13) | f(bc.upsize_src_height_m1, 16, 13));
            W(dev, 0x037, f(bc.upsize_dst_width_m1, 0, 13) | f(bc.upsize_dst_height_m1, 16, 13));
        }
        if (bc.mask_byr2rggb_en == 1)
            W(dev, 0x049, f(bc.byr2rggb_src_width_m1, 0, 13) | f(bc.byr2rggb_src_height_m1, 16, 13));
        if (bc.blend_line_border_en == 1) {
            // The number of channels is a power of two: channel_num 2 gives 4 and 3 gives 8, while
            // anything above 8 is treated as one channel. The mask keeps the shift within its
            // defined range.
            uint32_t n = 1u << (static_cast<uint32_t>(b.channel_num) & 31u);
            if (n > 8)
                n = 1;
            // The position in this list selects the register block, so the order must not change.
            const int32_t *ranges[12] = {bc.range0_start, bc.range1_start, bc.range2_start, bc.range3_start,
                                         bc.range0_xstep, bc.range1_xstep, bc.range2_xstep, bc.range3_xstep,
                                         bc.range0_ystep, bc.range1_ystep, bc.range2_ystep, bc.range3_ystep};
            // Each of the twelve lists has a block of eight registers, one per channel. List 5 for
            // channel 2 goes to 0x0c0 + 40 + 2 = 0x0ea.
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t k = 0; k < 12; ++k)
                    W(dev, 0x0c0 + 8 * k + i, static_cast<uint32_t>(ranges[k][i]));
        }
        W(dev, 0x03a, pair16(bc.first_byte_idx, bc.last_byte_idx));
        W(dev, 0x03b, pair16(bc.line_byte_num_m1, bc.mask_height_m1));
    }
    // The update flag governs this whole section, not just the table. Without it, these registers
    // keep what was last written to them.
    if (b.ydrc_enable == 1 && img->ydrc_lut_update_en == 1) {
        W(dev, 0x007, 2);
        W(dev, 0x077, 1);
        // The table has 257 entries. The last has a register of its own, and the others are sent
        // in order through 0x070 without an address.
        W(dev, 0x06e, f(y.lut[256], 0, 30));
        for (uint32_t i = 0; i < 256; ++i)
            W(dev, 0x070, f(y.lut[i], 0, 30));
        W(dev, 0x007, 0);
        W(dev, 0x05b, static_cast<uint32_t>(y.extra_btm) | static_cast<uint32_t>(y.extra_right) << 3 |
                          static_cast<uint32_t>(y.extra_top) << 8 | static_cast<uint32_t>(y.extra_left) << 11 |
                          static_cast<uint32_t>(y.y_coeff[4]) << 16);
        // The coefficients run downwards, with y_coeff[0] in the top byte; the fifth one sits in
        // the word above.
        W(dev, 0x05c, f(y.y_coeff[3], 0, 8) | f(y.y_coeff[2], 8, 8) | f(y.y_coeff[1], 16, 8) | f(y.y_coeff[0], 24, 8));
        W(dev, 0x05d, y.y_ratio);
        W(dev, 0x05e, f(y.pre_offset, 0, 22) | f(y.ydrc_or_drc, 24, 8));
        W(dev, 0x05f, f(y.post_offset, 0, 22));
        W(dev, 0x060, pair16(y.clip_value[0], y.clip_value[1]));
        W(dev, 0x061, pair16(y.clip_value[2], y.clip_value[3]));
        W(dev, 0x08d, f(y.dither_scale, 0, 16));
        const uint16_t *lsfr[4] = {y.dither_lsfr_pix0, y.dither_lsfr_pix1, y.dither_lsfr_pix2, y.dither_lsfr_pix3};
        for (uint32_t k = 0; k < 4; ++k)
            W(dev, 0x08e + k, pair16(lsfr[k][0], lsfr[k][1]));
        W(dev, 0x092, pair16(y.dither_pmask_16bit[0], y.dither_pmask_16bit[1]));
        W(dev, 0x093, pair16(y.dither_pmask_16bit[2], y.dither_pmask_16bit[3]));
        W(dev, 0x094, pair16(y.dither_pmask_15bit[0], y.dither_pmask_15bit[1]));
        W(dev, 0x095, pair16(y.dither_pmask_15bit[2], y.dither_pmask_15bit[3]));
    }
    jumpBlock(dev, img);
    // Shows the unit which parts are on, so it is written for every blend job, also when the
    // sections above were skipped. The fields are not masked and must fit their places.
    W(dev, 0x048, static_cast<uint32_t>(bc.mask_ext_dual) | static_cast<uint32_t>(bc.mask_ext_en) << 1 |
                      static_cast<uint32_t>(bc.mask1_gen_en) << 2 | static_cast<uint32_t>(bc.mask_ch_repeat_en) << 3 |
                      static_cast<uint32_t>(bc.alpha_clip_en) << 4 | static_cast<uint32_t>(bc.mask_upsize_en) << 5 |
                      static_cast<uint32_t>(bc.mask_byr2rggb_en) << 6 |
                      static_cast<uint32_t>(bc.blend_line_border_en) << 7 | static_cast<uint32_t>(b.blend_enable) << 8 |
                      static_cast<uint32_t>(b.ydrc_enable) << 9 | static_cast<uint32_t>(y.dither_en) << 10 |
                      static_cast<uint32_t>(y.dither_clear) << 11 | static_cast<uint32_t>(bc.mask_frac_bits) << 12 |
                      static_cast<uint32_t>(bc.mask1_ratio) << 16 | static_cast<uint32_t>(bc.mask0_ratio) << 24);
    start(dev, 2);
}

void warp_create_lsc(warp_dev_t *dev, const warp_job_img_t *img)
{
    // Needs neither bounds nor corners nor a slice channel. The dxdy channel is programmed next to
    // the destination.
    writeChannel(dev, 0x023, img->dst);
    writeChannel(dev, 0x026, img->dxdy);
    jumpBlock(dev, img);
    lensShadingPart(dev, img);
    format(dev, img->lsc_channel_num, img->lsc_pixel_mode);
    start(dev, 3);
}

// --- The emission loop --------------------------------------------------------

void npu_gen_wb_cmds(KZ_NPU &npu, npu_wb_config_t *jobs)
{
    model_file_param_t &fp = npu.model_param.file_param;
    for (uint32_t i = 0; i < fp.wb_cfg_num; ++i) {
        npu_wb_config_t &job = jobs[i];
        // All warp and blend jobs must name EU 2; the fixed number is then used for the queue and
        // the tables.
        if (job.eu_id != 2)
            throw_invalid_params(kModule, __LINE__, "npu_gen_wb_cmds",
                                 "warp and blend job %" PRIu32 " names EU %" PRIu32, i, job.eu_id);
        const uint8_t eu = 2;
        warp_dev_t *dev = static_cast<warp_dev_t *>(npu_get_eu_ptr(npu, eu));
        // Opening commands are emitted once, at the first job. Without any job the closing part
        // below is skipped too.
        if (!npu.eu_used[eu]) {
            npu.eu_used[eu] = 1;
            if (fp.cv_pre_process)
                warp_write_nop(dev);
            npu_enable_stat(npu, eu, 1);
        }
        // Applied before the job's commands, and outside the range recorded for it.
        warp_set_skip(dev, &job.skip_cfg);
        if (job.wp_mode <= 3) {
            auto img = std::make_unique<warp_job_img_t>();
            // A fresh, cleared image for each job keeps one job's settings out of the next, since
            // the converters do not touch sections that are off.
            std::memset(img.get(), 0, sizeof *img);
            // Marks the start of the job's register writes; the recorded range ends before the job
            // update.
            const uint32_t before = dev->q_total;
            switch (job.wp_mode) {
            case 0:
                wb_cfg_to_warp(&job, img.get());
                warp_create_warp(dev, img.get());
                break;
            case 1:
                wb_cfg_to_remap(&job, img.get());
                warp_create_remap(dev, img.get());
                break;
            case 2:
                wb_cfg_to_blend(&job, img.get());
                warp_create_blend(dev, img.get());
                break;
            // Only mode 3 gets here, because the test above admits nothing greater.
            default:
                wb_cfg_to_lsc(&job, img.get());
                warp_create_lsc(dev, img.get());
                break;
            }
            if (fp.runtime_var)
                npu.cmd_positions[eu].emplace(i, std::make_pair(before, dev->q_total));
            const update_job_cfg_t &up = job.update_job_cfg;
            // No fence is written here, because the job writer has just ended with one in start.
            if (up.update_en)
                warp_write_job_update(dev, up.task_id & 0xffu, up.job_id & 0xffffu);
        } else if (job.wp_mode == 4) {
            // Mode 4 is a pure wait. Its range is recorded even when wait_en is off, with both
            // ends equal. Modes above 4 emit nothing after the skip setting.
            const uint32_t before = dev->q_total;
            const wait_job_cfg_t &w = job.wait_job_cfg;
            if (w.wait_en) {
                job.wait_emitted = 1;
                warp_write_job_wait(dev, w.wait_task_id & 0xffu, w.wait_job_id & 0xffffu, w.wait_eu_id & 0xffffu, 1, 1);
            }
            if (fp.runtime_var)
                npu.cmd_positions[eu].emplace(i, std::make_pair(before, dev->q_total));
        }
    }
    // Generates the interrupt when this unit is the last one and no post-processing follows;
    // npu_gen_potato_cmds does the same for EUs 0 and 1.
    if (fp.cv_post_process == 0 && fp.last_eu_id == 2) {
        npu_gen_intr(npu, 2);
        npu.intr_count += 1;
    }
    if (npu.eu_used[2]) {
        warp_dev_t *dev = static_cast<warp_dev_t *>(npu_get_eu_ptr(npu, 2));
        // An active skip setting is removed first so that it does not cover the closing commands.
        if (dev->skip_cfg.active) {
            const skip_cfg_t none{};
            warp_set_skip(dev, &none);
        }
        npu_enable_stat(npu, 2, 0);
        npu_set_eu_idle(npu, 2);
        // With post-processing, four empty commands follow the idle command.
        if (fp.cv_post_process)
            for (int k = 0; k < 4; ++k)
                warp_write_nop(dev);
    }
}

// --- Register forms no job writer uses ---------------------------------------------

void warp_write_four_words(warp_dev_t *dev, const uint32_t words[4])
{
    for (uint32_t k = 0; k < 4; ++k)
        W(dev, 0x12f + k, words[k]);
}

void warp_write_two_words(warp_dev_t *dev, const uint32_t words[2])
{
    W(dev, 0x06c, words[0]);
    W(dev, 0x06d, words[1]);
}

void warp_write_ccm(warp_dev_t *dev, const uint32_t mat[8], const uint32_t offset[4])
{
    // The matrix and the offsets fill 0x07a to 0x085 without a gap, which is also one of the
    // ranges in warp_shadow_init.
    for (uint32_t k = 0; k < 8; ++k)
        W(dev, 0x07a + k, mat[k]);
    for (uint32_t k = 0; k < 4; ++k)
        W(dev, 0x082 + k, offset[k]);
}

void warp_write_table(warp_dev_t *dev, uint16_t first, uint16_t second, const uint32_t table[257], const uint32_t a[16],
                      const uint32_t b[16])
{
    W(dev, 0x086, static_cast<uint32_t>(second) | static_cast<uint32_t>(first) << 16);
    // The table has 257 entries; the last goes to its own register and the rest are sent in 16
    // groups of 16.
    W(dev, 0x087, table[256]);
    for (uint32_t g = 0; g < 16; ++g) {
        // The data registers are loaded before the 0x088 word that carries the index, for the pair
        // of group values and for each entry alike. Group 2, entry 5 is table[37] followed by
        // 0x425.
        W(dev, 0x089, a[g]);
        W(dev, 0x08b, b[g]);
        W(dev, 0x088, 16 * g | 0x300);
        for (uint32_t i = 0; i < 16; ++i) {
            W(dev, 0x089, table[16 * g + i]);
            W(dev, 0x088, 16 * g | 0x400 | i);
        }
    }
}

// --- The register shadow -----------------------------------------------------------

void warp_shadow_init(warp_dev_t *dev)
{
    // Clears and marks table 0 only; table 1 is left as it is.
    for (auto &e : dev->reg_shadow[0])
        e = warp_shadow_entry_t{0, 0, 0};
    // Both ends of the range are included.
    auto mark = [dev](uint32_t lo, uint32_t hi) {
        for (uint32_t r = lo; r <= hi; ++r)
            dev->reg_shadow[0][r].force = 1;
    };
    // These registers must pass even when the value repeats. Several are data ports, such as 0x070
    // and 0x072, where two equal neighbours in a table would otherwise lose one write and shift
    // all that follows. 0x04c gets the same 1 from every job.
    for (uint32_t r : {0x007u, 0x06eu, 0x070u, 0x071u, 0x072u, 0x073u, 0x020u, 0x023u, 0x026u, 0x029u, 0x04bu, 0x04cu,
                       0x1ffu})
        mark(r, r);
    // One row per entry of shadow_groups. Unfilled ranges are zero, so an upper end of 0 marks an
    // empty slot; two of the rows have no range at all.
    static const struct {
        uint32_t lo, hi;
    } groups[WARP_SHADOW_GROUPS][4] = {
        {{0x051, 0x052}},
        {{0x051, 0x05a}},
        {{0x04d, 0x050}},
        {{0x07a, 0x085}},
        {{0x00c, 0x017}},
        {{0x00a, 0x00b}, {0x021, 0x022}},
        {},
        {{0x05b, 0x061}},
        {{0x05e, 0x05f}},
        {},
        {{0x048, 0x048}, {0x08d, 0x095}},
    };
    for (int g = 0; g < WARP_SHADOW_GROUPS; ++g)
        if (dev->shadow_groups[g])
            for (const auto &r : groups[g])
                if (r.hi != 0)
                    mark(r.lo, r.hi);
}

int warp_shadow_check(warp_dev_t *dev, uint32_t table, uint32_t reg, uint32_t value)
{
    // Registers beyond the table are not tracked and are always written.
    if (reg >= WARP_SHADOW_REGS)
        return 1;
    // The mask keeps the choice to the two tables, so an even number selects table 0 and an odd
    // one table 1.
    warp_shadow_entry_t &e = dev->reg_shadow[table & 1u][reg];
    // A forced register is still recorded, so its entry shows the last value.
    if (e.force) {
        e.value = value;
        e.valid = 1;
        return 1;
    }
    // The valid flag matters because a cleared entry holds 0, and a first write of 0 must not be
    // dropped.
    if (e.valid && e.value == value)
        return 0;
    e.value = value;
    e.valid = 1;
    return 1;
}

// --- Diagnostics of a live register block -------------------------------------

namespace {
inline volatile uint32_t *regs(warp_dev_t *dev)
{
    // Volatile, so that a loop polling a register reads it anew each time.
    return reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(dev->reg_base));
}
// Takes a byte offset and turns it into the word index.
inline uint32_t rd(warp_dev_t *dev, uint32_t byte) { return regs(dev)[byte / 4]; }
} // namespace

warp_version_t warp_get_version(warp_dev_t *dev)
{
    const uint32_t w = rd(dev, 0);
    // Takes bits 12 to 15, 8 to 11 and 16 to 23 in that order; nothing is stored in the device
    // record.
    return warp_version_t{(w >> 12) & 0xfu, (w >> 8) & 0xfu, (w >> 16) & 0xffu};
}

uint32_t warp_get_status(warp_dev_t *dev, uint8_t flags[5])
{
    // flags may be null. The return value is bit 4, the same bit that goes into flags[4].
    const uint32_t w = rd(dev, 304);
    for (unsigned i = 0; i < 5; ++i)
        if (flags)
            flags[i] = static_cast<uint8_t>((w >> i) & 1u);
    return (w >> 4) & 1u;
}

uint32_t warp_get_status_words(warp_dev_t *dev, uint32_t *out)
{
    // Both words are read even without an output array, and the second is also the return value.
    const uint32_t a = rd(dev, 1200), b = rd(dev, 1204);
    if (out) {
        out[0] = a;
        out[1] = b;
    }
    return b;
}

void warp_check_error_id(warp_dev_t *dev, uint32_t id)
{
    // Reads the status words and drops them, for every id, before the id is looked at.
    warp_get_status_words(dev, nullptr);
    // Smaller values are not error ids and print nothing.
    if (id < 0xf000)
        return;
    const char *what = nullptr;
    switch (id) {
    case 0xf001: what = "AXI Read Response Error."; break;
    case 0xf002: what = "AXI Write Response Error."; break;
    case 0xf003: what = "DRC Lut update error."; break;
    case 0xf004: what = "Compute Error."; break;
    case 0xf005: what = "Cmd Crc Error."; break;
    case 0xf006: what = "Qstart Error."; break;
    case 0xf007: what = "Qjump Error."; break;
    default: break;
    }
    if (what)
        std::printf("[%s]%s: WARP EU[%d]: %s\r\n", "Error", "warp_check_error_id", dev->eu_index, what);
    else
        std::printf("[%s]%s: WARP EU[%d]: Undefine Error:%04x.\r\n", "Error", "warp_check_error_id", dev->eu_index, id);
}

void warp_error_handler(warp_dev_t *dev)
{
    warp_check_error_id(dev, rd(dev, 8) & 0xffffu);
    // Word 3 is written after the report, whether or not the id was an error.
    regs(dev)[3] = 1;
}

void warp_read_statistic(warp_dev_t *dev)
{
    uint32_t c[7];
    for (uint32_t i = 0; i < 7; ++i)
        c[i] = rd(dev, 1232 + 4 * i);
    (void)c;
}

uint32_t warp_wait_done(warp_dev_t *dev)
{
    uint32_t w;
    // Waits without a time limit and returns the very value that ended the wait, not a second
    // read.
    while ((w = rd(dev, 2044)) == 0) {
    }
    return w;
}

int64_t warp_time_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock is not moved by changes to the system time, so differences between two
    // calls are reliable. The seconds are widened before the multiplication: 1.5 seconds give
    // 1500000.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + static_cast<int64_t>(ts.tv_nsec) / 1000;
}

} // namespace Tarnwick
