// The warp and blend unit model: one command into one job record, and the
// record's text dump.
#include "npu_backend/npu_wb.h"

#include "npu_backend/cfg_checkers.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/wb_loaders.h"

#include <cinttypes>
#include <cstring>

using namespace Tarnwick;
namespace ni = npu_instructor;

namespace {

// Turns one command message into the job record of the warp and blend unit and prints that record
// as text. Loading clears the shared record cfg, stamps the unit number and hands cfg to the sync
// loader or to the loader shared by warp, remap, blend and YDRC. Printing follows wp_mode: common
// fields first, then address channels and the section of that mode, built from helpers that feed
// one line writer. The record must be filled, by load or setCfg, before checkCfg or toFile reads
// it; for modes 0 to 3 the dump needs four CRC words in crc_wb.
constexpr const char *M = "npu_wb";

// One dump line: prefix, ".", path, " = " (or "= "), value, ";".
class Lines {
public:
    // The dot is joined to the prefix once here, so an empty prefix still gives lines that start
    // with a dot. The file is borrowed: nothing in this class closes it.
    Lines(FILE *f, const std::string &prefix) : f_(f), p_(prefix + ".") {}
    // Unsigned fields of any width are widened to 64 bits, so one format serves them all; a
    // negative value passed here would print as a huge number, which is why signed fields go
    // through d.
    void u(const std::string &path, uint64_t v) { put(path, " = ", string_format("%" PRIu64, v)); }
    void d(const std::string &path, int64_t v, const char *eq = " = ") { put(path, eq, string_format("%" PRId64, v)); }
    // The alternate form writes 0x before nonzero values but prints zero as a bare 0, unlike x8,
    // which pads to eight digits and keeps its 0x for zero too.
    void hex(const std::string &path, uint64_t v) { put(path, " = ", string_format("%#" PRIx64, v)); }
    void x8(const std::string &path, uint32_t v) { put(path, " = ", string_format("0x%08x", v)); }

private:
    void put(const std::string &path, const char *eq, const std::string &value)
    {
        // The line is built whole and written with one call, so with prefix job and path eu_id the
        // value 2 comes out as "job.eu_id = 2;" and a newline.
        const std::string line = p_ + path + eq + value + ";\n";
        std::fwrite(line.data(), 1, line.size(), f_);
    }
    FILE *f_;
    std::string p_;
};

std::string at(const std::string &base, int i) { return base + "[" + std::to_string(i) + "]"; }

// Writes one address channel under wb_addr_config. The three threshold and skip pairs are written
// even when jump_en is 0. With unsignedSkips a skip is reinterpreted as 32 bits without sign, so
// -32 prints as 4294967264 instead of -32; toFile asks for this in mode 3.
void addrBlock(Lines &l, const char *name, const wb_addr_cfg_t &a, bool unsignedSkips)
{
    const std::string p = std::string("wb_addr_config.") + name + ".";
    l.u(p + "start_addr", a.start_addr);
    l.u(p + "burst_length", a.burst_length);
    l.u(p + "line_length", a.line_length);
    l.u(p + "line_num_m1", a.line_num_m1);
    l.u(p + "stride", a.stride);
    l.u(p + "jump_en", a.jump_en);
    for (int i = 0; i < 3; ++i) {
        l.u(at(p + "jump_thr", i), a.jump_thr[i]);
        if (unsignedSkips)
            l.u(at(p + "jump_skip", i), static_cast<uint32_t>(a.jump_skip[i]));
        else
            l.d(at(p + "jump_skip", i), a.jump_skip[i]);
    }
}

// Writes the corner mode and the six corner points; the bounds are left to boundsTail, because
// both callers print deltax0 and deltax1 between the two parts. The template serves the warp and
// remap records, which share these field names.
template <typename S> void cornersAndBounds(Lines &l, const std::string &p, const S &s)
{
    l.d(p + "corner_mode", s.corner_mode);
    for (int i = 0; i < 6; ++i) {
        l.d(at(p + "corner", i) + ".X", s.corner[i].X);
        l.d(at(p + "corner", i) + ".Y", s.corner[i].Y);
    }
}

template <typename S> void boundsTail(Lines &l, const std::string &p, const S &s)
{
    l.d(p + "dst_x_base", s.dst_x_base);
    l.d(p + "dst_x_upper", s.dst_x_upper);
    l.d(p + "dst_y_base", s.dst_y_base);
    l.d(p + "dst_y_upper", s.dst_y_upper);
    l.d(p + "src_x_base", s.src_x_base);
    l.d(p + "src_x_upper", s.src_x_upper);
    l.d(p + "src_y_base", s.src_y_base);
    l.d(p + "src_y_upper", s.src_y_upper);
    l.d(p + "border_line_en", s.border_line_en);
    l.d(p + "dst_skip_en", s.dst_skip_en);
    for (int i = 0; i < 4; ++i) {
        l.d(at(p + "coeffx", i), s.coeffx[i]);
        l.d(at(p + "coeffy", i), s.coeffy[i]);
        l.d(at(p + "coeffc", i), s.coeffc[i]);
    }
    l.d(p + "lsc_enable", s.lsc_enable);
}

// Opens both the warp and the remap section, so a field added here appears in both dumps, and both
// record types need a member of that name.
template <typename S> void head(Lines &l, const std::string &p, const S &s)
{
    l.d(p + "pixel_mode", s.pixel_mode);
    l.d(p + "channel_num", s.channel_num);
    l.d(p + "interp_mode", s.interp_mode);
    l.d(p + "border_mode", s.border_mode);
    l.u(p + "border_const", s.border_const);
}

void warpSection(Lines &l, const wb_warp_cfg_t &w)
{
    const std::string p = "warp_config.";
    head(l, p, w);
    // The table pairs each matrix name with its value widened to 64 bits, which lets one loop
    // print eight separately named fields in row order. There is no ninth entry, as the record
    // holds none.
    const struct {
        const char *n;
        int64_t v;
    } m[] = {{"M00", w.M00}, {"M01", w.M01}, {"M02", w.M02}, {"M10", w.M10},
             {"M11", w.M11}, {"M12", w.M12}, {"M20", w.M20}, {"M21", w.M21}};
    for (const auto &e : m)
        l.d(p + e.n, e.v);
    cornersAndBounds(l, p, w);
    l.d(p + "deltax0", w.deltax0);
    l.d(p + "deltax1", w.deltax1);
    boundsTail(l, p, w);
}

void remapSection(Lines &l, const wb_remap_cfg_t &r)
{
    const std::string p = "remap_config.";
    head(l, p, r);
    l.d(p + "dxdy_upsize_en", r.dxdy_upsize_en);
    l.d(p + "upsize_h_start", r.upsize_h_start);
    l.d(p + "upsize_v_start", r.upsize_v_start);
    l.d(p + "upsize_h_step", r.upsize_h_step);
    l.d(p + "upsize_v_step", r.upsize_v_step);
    l.u(p + "upsize_src_height_m1", r.upsize_src_height_m1);
    l.u(p + "upsize_src_width_m1", r.upsize_src_width_m1);
    l.u(p + "first_byte_idx", r.first_byte_idx);
    l.u(p + "last_byte_idx", r.last_byte_idx);
    l.u(p + "line_byte_num_m1", r.line_byte_num_m1);
    l.u(p + "dxdy_height_m1", r.dxdy_height_m1);
    cornersAndBounds(l, p, r);
    l.d(p + "deltax0", r.deltax0);
    l.d(p + "deltax1", r.deltax1);
    l.d(p + "dxdy_lsft_bits", r.dxdy_lsft_bits);
    l.d(p + "dx_offset", r.dx_offset);
    // Written without the space before the equals sign, unlike its neighbours. Dropping the last
    // argument would change the text of the dump for this line.
    l.d(p + "dy_offset", r.dy_offset, "= ");
    boundsTail(l, p, r);
}

// Covers the blend and the YDRC settings, which share one record and one mode. The source fields
// are printed in each case, while the two nested sections appear when their enable flag is set, so
// the number of lines depends on the record.
void blendSection(Lines &l, const wb_blend_ydrc_cfg_t &b)
{
    const std::string p = "blend_ydrc_config.";
    l.d(p + "pixel_mode", b.pixel_mode);
    l.d(p + "channel_num", b.channel_num);
    l.u(p + "src_height_base", b.src_height_base);
    l.u(p + "src_height_upper", b.src_height_upper);
    l.u(p + "src_width_base", b.src_width_base);
    l.u(p + "src_width_upper", b.src_width_upper);
    for (int i = 0; i < 4; ++i)
        l.u(at(p + "wb0_clip_value", i), b.wb0_clip_value[i]);
    for (int i = 0; i < 4; ++i)
        l.u(at(p + "wb1_clip_value", i), b.wb1_clip_value[i]);
    l.u(p + "src0_ratio", b.src0_ratio);
    l.u(p + "src1_ratio", b.src1_ratio);
    l.d(p + "src0_offset", b.src0_offset);
    l.d(p + "src1_offset", b.src1_offset);
    for (int i = 0; i < 4; ++i)
        l.u(at(p + "src0_clip_value", i), b.src0_clip_value[i]);
    for (int i = 0; i < 4; ++i)
        l.u(at(p + "src1_clip_value", i), b.src1_clip_value[i]);
    l.d(p + "blend_enable", b.blend_enable);
    // The flag itself is printed before this test, so a reader of the dump can tell a disabled
    // blend from a truncated file.
    if (b.blend_enable) {
        const wb_blend_cfg_t &c = b.blend_config;
        const std::string q = p + "blend_config.";
        l.u(q + "dst_height_base", c.dst_height_base);
        l.u(q + "dst_height_upper", c.dst_height_upper);
        l.d(q + "dst_width_base", c.dst_width_base);
        l.d(q + "dst_width_upper", c.dst_width_upper);
        l.d(q + "mask1_gen_en", c.mask1_gen_en);
        l.d(q + "mask_ch_repeat_en", c.mask_ch_repeat_en);
        l.d(q + "mask_ext_en", c.mask_ext_en);
        l.d(q + "mask_ext_dual", c.mask_ext_dual);
        l.d(q + "alpha_clip_en", c.alpha_clip_en);
        l.u(q + "mask_frac_bits", c.mask_frac_bits);
        l.u(q + "first_byte_idx", c.first_byte_idx);
        l.u(q + "last_byte_idx", c.last_byte_idx);
        l.u(q + "line_byte_num_m1", c.line_byte_num_m1);
        l.u(q + "mask_height_m1", c.mask_height_m1);
        l.d(q + "mask_upsize_en", c.mask_upsize_en);
        l.d(q + "upsize_h_start", c.upsize_h_start);
        l.d(q + "upsize_v_start", c.upsize_v_start);
        l.u(q + "upsize_h_step", c.upsize_h_step);
        l.u(q + "upsize_v_step", c.upsize_v_step);
        l.u(q + "upsize_src_height_m1", c.upsize_src_height_m1);
        l.u(q + "upsize_src_width_m1", c.upsize_src_width_m1);
        l.u(q + "upsize_dst_height_m1", c.upsize_dst_height_m1);
        l.u(q + "upsize_dst_width_m1", c.upsize_dst_width_m1);
        l.d(q + "mask_byr2rggb_en", c.mask_byr2rggb_en);
        l.u(q + "byr2rggb_src_height_m1", c.byr2rggb_src_height_m1);
        l.u(q + "byr2rggb_src_width_m1", c.byr2rggb_src_width_m1);
        l.u(q + "blend_pre_offset0", c.blend_pre_offset0);
        l.u(q + "blend_pre_offset1", c.blend_pre_offset1);
        l.u(q + "blend_post_offset", c.blend_post_offset);
        l.u(q + "mask0_ratio", c.mask0_ratio);
        l.u(q + "mask1_ratio", c.mask1_ratio);
        l.d(q + "blend_line_border_en", c.blend_line_border_en);
        if (c.blend_line_border_en) {
            // Each entry points at an array of eight values inside the record, one per channel, so
            // the loop below writes 12 times 8, or 96, lines. The pointers are used at once and
            // never outlive the record.
            const struct {
                const char *n;
                const int32_t *v;
            } r[] = {{"range0_start", c.range0_start}, {"range1_start", c.range1_start}, {"range2_start", c.range2_start},
                     {"range3_start", c.range3_start}, {"range0_xstep", c.range0_xstep}, {"range1_xstep", c.range1_xstep},
                     {"range2_xstep", c.range2_xstep}, {"range3_xstep", c.range3_xstep}, {"range0_ystep", c.range0_ystep},
                     {"range1_ystep", c.range1_ystep}, {"range2_ystep", c.range2_ystep}, {"range3_ystep", c.range3_ystep}};
            for (const auto &e : r)
                for (int i = 0; i < 8; ++i)
                    l.d(at(q + e.n, i), e.v[i]);
        }
    }
    l.d(p + "ydrc_enable", b.ydrc_enable);
    // Leaves the function early, so a field that has to be printed regardless of YDRC must be
    // written above this point.
    if (!b.ydrc_enable)
        return;
    const wb_ydrc_cfg_t &y = b.ydrc_config;
    const std::string q = p + "ydrc_config.";
    l.u(q + "src_height_base", y.src_height_base);
    l.u(q + "src_height_upper", y.src_height_upper);
    l.u(q + "src_width_base", y.src_width_base);
    l.u(q + "src_width_upper", y.src_width_upper);
    l.u(q + "ydrc_or_drc", y.ydrc_or_drc);
    l.u(q + "extra_top", y.extra_top);
    l.u(q + "extra_btm", y.extra_btm);
    l.u(q + "extra_left", y.extra_left);
    l.u(q + "extra_right", y.extra_right);
    l.u(q + "pre_offset", y.pre_offset);
    l.u(q + "post_offset", y.post_offset);
    l.u(q + "y_ratio", y.y_ratio);
    for (int i = 0; i < 5; ++i)
        l.u(at(q + "y_coeff", i), y.y_coeff[i]);
    // The curve has 257 entries, indices 0 to 256, the same count that ydrcCore accepts at most.
    for (int i = 0; i < 257; ++i)
        l.u(at(q + "lut", i), y.lut[i]);
    l.d(q + "dither_en", y.dither_en);
    l.d(q + "dither_clear", y.dither_clear);
    l.u(q + "dither_scale", y.dither_scale);
    // The four pixel seeds are separate two-entry arrays in the record; gathering their addresses
    // lets the loop build the names dither_lsfr_pix0 to dither_lsfr_pix3 from the index.
    const uint16_t *lsfr[4] = {y.dither_lsfr_pix0, y.dither_lsfr_pix1, y.dither_lsfr_pix2, y.dither_lsfr_pix3};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i)
            l.u(at(q + "dither_lsfr_pix" + std::to_string(k), i), lsfr[k][i]);
    for (int i = 0; i < 4; ++i)
        l.u(at(q + "dither_pmask_16bit", i), y.dither_pmask_16bit[i]);
    for (int i = 0; i < 4; ++i)
        l.u(at(q + "dither_pmask_15bit", i), y.dither_pmask_15bit[i]);
    for (int i = 0; i < 4; ++i)
        l.u(at(q + "clip_value", i), y.clip_value[i]);
}

// Writes the lens-shading window, its block geometry and the whole mesh. The mesh alone gives 16 x
// 20 x 4 = 1280 lines, with the last index running fastest, the same order in which load_lsc_mesh
// fills it.
void lscSection(Lines &l, const wb_lsc_cfg_t &c)
{
    l.d("lsc_config.pixel_mode", c.pixel_mode);
    l.d("lsc_config.channel_num", c.channel_num);
    const wb_warp_lsc_cfg_t &w = c.warp_lsc_config;
    const std::string p = "lsc_config.warp_lsc_config.";
    l.u(p + "height_base", w.height_base);
    l.u(p + "width_base", w.width_base);
    l.u(p + "height_upper", w.height_upper);
    l.u(p + "width_upper", w.width_upper);
    l.u(p + "mesh_startx", w.mesh_startx);
    l.u(p + "mesh_starty", w.mesh_starty);
    l.u(p + "mesh_endx", w.mesh_endx);
    l.u(p + "mesh_endy", w.mesh_endy);
    l.u(p + "startx", w.startx);
    l.u(p + "starty", w.starty);
    l.u(p + "small_block_w", w.small_block_w);
    l.u(p + "small_block_h", w.small_block_h);
    l.u(p + "delta_size", w.delta_size);
    for (int i = 0; i < 4; ++i)
        l.u(at(p + "cliped_value", i), w.cliped_value[i]);
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 20; ++k)
            for (int g = 0; g < 4; ++g)
                l.u(p + "mesh_lut[" + std::to_string(r) + "][" + std::to_string(k) + "][" + std::to_string(g) + "]",
                    w.mesh_lut[r][k][g]);
}

} // namespace

// Takes over a finished record byte for byte. The pointer must refer to at least sizeof cfg
// readable bytes in the same layout; the contents are not examined here, that is left to checkCfg.
void npu_wb::setCfg(const void *c) { std::memcpy(&cfg, c, sizeof cfg); }

void npu_wb::checkCfg() { wb_cfg_check(cfg); }

void npu_wb::load(const ni::Cmd &cmd)
{
    // The loaders write just the fields their branch needs, so without this clearing a second
    // command would inherit enable flags, jumps or tables from the first.
    std::memset(&cfg, 0, sizeof cfg);
    // Has to come before the loaders run: loadUpdate copies cfg.eu_id into the update job block at
    // the end of load_wb.
    cfg.eu_id = static_cast<uint32_t>(eu_idx);
    switch (cmd.cmd_case()) {
    case ni::Cmd::kSync:
        // A wait has no geometry, so the mode is set here; for the other commands load_wb chooses
        // 0, 1 or 2 itself. Mode 4 also keeps toFile from printing CRCs and address channels.
        cfg.wp_mode = 4;
        load_wait(cmd, cfg);
        break;
    case ni::Cmd::kWarp:
    case ni::Cmd::kRemap:
    case ni::Cmd::kBlend:
    case ni::Cmd::kYdrc:
        load_wb(cmd, cfg);
        break;
    default:
        throw_assertion(M, __LINE__, "load", "false");
    }
}

// Prints the current record without changing it. Sections that are switched off are left out
// rather than printed as zeros, apart from the fields common to the mode.
void npu_wb::toFile(FILE *f, const std::string &prefix)
{
    Lines l(f, prefix);
    l.u("eu_id", cfg.eu_id);
    l.u("wp_mode", cfg.wp_mode);
    l.u("ydrc_lut_update_en", cfg.ydrc_lut_update_en);
    l.u("lsc_mesh_update_en", cfg.lsc_mesh_update_en);
    const skip_cfg_t &s = cfg.skip_cfg;
    if (s.skip_en) {
        l.hex("skip_cfg.skip_en", s.skip_en);
        l.hex("skip_cfg.skip_addr", s.skip_addr);
        l.hex("skip_cfg.skip_offset", s.skip_offset);
        l.hex("skip_cfg.bridle_id", s.bridle_id);
    }
    const wb_addr_config_t &a = cfg.wb_addr_config;
    // Modes 0 to 3 move data, so they carry CRCs, an update job and the slice and destination
    // channels. The CRC words are read by index in the order slice, dxdy, alpha, dst, hence the
    // size test first.
    if (cfg.wp_mode <= 3) {
        if (!(crc_wb.size() == 4))
            throw_assertion(M, __LINE__, "toFile", "crc_wb.size() == 4");
        l.x8("wb_debug_config.slice_crc", crc_wb[0]);
        l.x8("wb_debug_config.dxdy_crc", crc_wb[1]);
        l.x8("wb_debug_config.alpha_crc", crc_wb[2]);
        l.x8("wb_debug_config.dst_crc", crc_wb[3]);
        const update_job_cfg_t &u = cfg.update_job_cfg;
        l.u("update_job_cfg.eu_id", u.eu_id);
        l.u("update_job_cfg.update_en", u.update_en);
        l.u("update_job_cfg.job_id", u.job_id);
        l.u("update_job_cfg.task_id", u.task_id);
        l.u("update_job_cfg.gen_intr_en", u.gen_intr_en);
        addrBlock(l, "slice_addr", a.slice_addr, cfg.wp_mode == 3);
        addrBlock(l, "dst_addr", a.dst_addr, cfg.wp_mode == 3);
    }
    switch (cfg.wp_mode) {
    case 0:
        warpSection(l, cfg.warp_config);
        break;
    case 1:
        addrBlock(l, "dxdy_addr", a.dxdy_addr, false);
        remapSection(l, cfg.remap_config);
        break;
    // In the blend mode the dxdy channel holds a blend input instead of a displacement map, and
    // the alpha channel is printed even for two inputs, when the loaders leave it untouched.
    case 2:
        addrBlock(l, "dxdy_addr", a.dxdy_addr, false);
        addrBlock(l, "alpha_addr", a.alpha_addr, false);
        blendSection(l, cfg.blend_ydrc_config);
        break;
    case 4: {
        const wait_job_cfg_t &w = cfg.wait_job_cfg;
        l.u("wait_job_cfg.wait_en", w.wait_en);
        l.u("wait_job_cfg.wait_dog_en", w.wait_dog_en);
        l.u("wait_job_cfg.wait_eu_id", w.wait_eu_id);
        l.u("wait_job_cfg.wait_job_id", w.wait_job_id);
        l.u("wait_job_cfg.wait_task_id", w.wait_task_id);
        l.u("wait_job_cfg.wait_timeout_cycle", w.wait_timeout_cycle);
        break;
    }
    default:
        break;
    }
    // Mode 3 has no case in the switch above and gets its section from here. Warp and remap jobs
    // add the same section when their own lens-shading flag is set; both flags are tested whatever
    // the mode is.
    if (cfg.wp_mode == 3 || cfg.warp_config.lsc_enable || cfg.remap_config.lsc_enable)
        lscSection(l, cfg.lsc_config);
}
