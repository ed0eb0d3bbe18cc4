// The warp and blend model's loaders over the commands of
// tests/fixtures/wb_loads.txt: waits, warps with a matrix, bound lines and
// jumps, the whole-tile warp, remaps with their displacement input, blends
// of two and three inputs with mask extraction, repetition, Bayer split and
// resize, YDRC inside a blend and alone; then the JSON form against the
// message form, the lens-shading form and the curve file.
#include "backend_test_util.h"

#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"
#include "npu_backend/wb_loaders.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace ni = npu_instructor;
using namespace Tarnwick;
using nlohmann::json;

namespace {

// Feeds each command of the fixture file through one loader object and keeps a copy of the record
// it leaves, keyed by the command's layer name. Two commands with the same layer name would leave
// only the later record, so names in the fixture must be unique.
const std::map<std::string, std::shared_ptr<npu_wb_config_t>> &loaded()
{
    // The function-local static runs the lambda on first use and shares the result between tests.
    // If the lambda throws, the static stays uninitialised and the next call tries again, so each
    // test that needs a record fails by itself.
    static const std::map<std::string, std::shared_ptr<npu_wb_config_t>> m = [] {
        std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURE_SOURCES) + "/wb_loads.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        ni::Cmds cmds;
        if (!google::protobuf::TextFormat::ParseFromString(ss.str(), &cmds))
            throw std::runtime_error("wb_loads.txt is not a command list");
        std::map<std::string, std::shared_ptr<npu_wb_config_t>> out;
        // A single unit serves the whole list, so a value left behind by one load would show up in
        // the record of a later one. The 2 is the unit number the tests expect back in eu_id.
        auto unit = std::make_unique<npu_wb>("wb", 2);
        for (const ni::Cmd &c : cmds.cmds()) {
            unit->load(c);
            // The record has to be copied here, because the next load writes into the same cfg.
            out[c.debug().layer_name()] = std::make_shared<npu_wb_config_t>(unit->cfg);
        }
        return out;
    }();
    return m;
}

// An unknown name makes at() throw std::out_of_range, which gtest reports as a failure of the
// calling test. The reference stays valid afterwards because the map is static.
const npu_wb_config_t &job(const std::string &name) { return *loaded().at(name); }

// The expected values of one address channel. lines_m1 is the line count minus one, so 34 lines
// are written as 33.
struct Chan {
    uint64_t start;
    uint32_t length;
    uint16_t lines_m1, stride;
};
// Checks the fields that vary between jobs plus the burst length, which is 3 on each channel
// tested here. Jump fields are left out, so a case that cares about them has to check them itself.
void expectChan(const wb_addr_cfg_t &a, Chan c)
{
    EXPECT_EQ(a.start_addr, c.start);
    EXPECT_EQ(a.line_length, c.length);
    EXPECT_EQ(a.line_num_m1, c.lines_m1);
    EXPECT_EQ(a.stride, c.stride);
    EXPECT_EQ(a.burst_length, 3u);
}

// A template because the warp and remap records are separate types with the same corner member.
// Joining the points into one string makes a mismatch print the whole outline, not one coordinate.
template <typename S> std::string corners(const S &s)
{
    std::string out;
    for (const auto &p : s.corner)
        out += "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
    return out;
}

// Prints both tiles as base-upper pairs. The upper values are inclusive: "dst 16-47 8-11" is a
// tile 32 pixels wide and 4 lines high.
template <typename S> std::string bounds(const S &s)
{
    return string_format("dst %u-%u %u-%u src %u-%u %u-%u", s.dst_x_base, s.dst_x_upper, s.dst_y_base, s.dst_y_upper,
                         s.src_x_base, s.src_x_upper, s.src_y_base, s.src_y_upper);
}

} // namespace

TEST(WbLoad, WaitsAndJobNumbers)
{
    const npu_wb_config_t &w = job("wait");
    EXPECT_EQ(w.wp_mode, 4u);
    EXPECT_EQ(w.eu_id, 2u);
    // The third and fourth values together carry the number waited for. The inputs seen further
    // down fit id % 65535 + 1 with id / 65535 beside it: 1 gives 2 and 0, while 65535 gives 1 and
    // 1. The low part thus stays within 1 to 65535.
    const wait_job_cfg_t want{1, 1, 65535, 0, 4, 0xFFFFFFFFu};
    EXPECT_EQ(std::memcmp(&w.wait_job_cfg, &want, sizeof want), 0);
    EXPECT_EQ(w.update_job_cfg.update_en, 0u);
    const struct {
        const char *name;
        update_job_cfg_t up;
    } rows[] = {{"warp_matrix", {1, 1, 1, 2, 1}}, {"warp_whole", {1, 0, 65535, 2, 1}}, {"remap", {1, 0, 7, 2, 1}}};
    // The job number is split in the same way as in a wait, here with the high part first: {1, 1}
    // for warp_matrix and {0, 65535} for warp_whole sit on the two sides of the wrap.
    for (const auto &r : rows)
        EXPECT_EQ(std::memcmp(&job(r.name).update_job_cfg, &r.up, sizeof r.up), 0) << r.name;
}

TEST(WbLoad, WarpAndRemapCases)
{
    // In each row the text before the colon is the layer name to look up, and the rest only
    // explains the case in the failure trace. A new row needs both parts.
    const struct {
        const char *name;
        std::function<void(const npu_wb_config_t &)> check;
    } rows[] = {
        {"warp_matrix: saturated matrix, tiles, bound lines, three blocks",
         [](const npu_wb_config_t &c) {
             const wb_warp_cfg_t &w = c.warp_config;
             EXPECT_EQ(c.wp_mode, 0u);
             EXPECT_EQ(w.pixel_mode, 0);
             EXPECT_EQ(w.channel_num, 2);
             EXPECT_EQ(w.interp_mode, 1);
             EXPECT_EQ(w.border_mode, 1);
             // The constant is cut to 16 bits, not clamped: 70000 becomes 4464. The matrix entries
             // below behave differently and saturate.
             EXPECT_EQ(w.border_const, 70000 & 0xffff);
             // Read with 32 fraction bits, M11 is 1.0 and M01 is -0.5. An entry is limited to 48
             // signed bits, so its range ends just below 32768 and 40000 cannot be held. M10 shows
             // the limit on the negative side, -2^47.
             EXPECT_EQ(w.M00, 140737488355327LL) << "40000.0 saturates to 2^47 - 1";
             EXPECT_EQ(w.M01, -2147483648LL);
             EXPECT_EQ(w.M02, 1073741824LL);
             EXPECT_EQ(w.M10, -140737488355328LL);
             EXPECT_EQ(w.M11, 4294967296LL);
             EXPECT_EQ(w.M12, 10737418240LL);
             EXPECT_EQ(w.M20, 0);
             EXPECT_EQ(w.M21, 4);
             EXPECT_EQ(bounds(w), "dst 16-47 8-11 src 8-71 4-37");
             // Six corners describe the tile as two triangles: upper left, upper right, lower
             // left, then lower right, lower left, upper right. The two share the diagonal from
             // (16,11) to (47,8).
             EXPECT_EQ(corners(w), "(16,8)(47,8)(16,11)(47,11)(16,11)(47,8)");
             // The slopes of the left and right edges are zero because the tile is a rectangle.
             // The JSON test further down has a slanted tile with non-zero slopes.
             EXPECT_EQ(w.deltax0, 0);
             EXPECT_EQ(w.deltax1, 0);
             EXPECT_EQ(w.dst_skip_en, 1u);
             EXPECT_EQ(w.border_line_en, 1u);
             // Bound lines are stored times 128, so 1, -1, 0 and 7 become 128, -128, 0 and 896.
             // The last c is too large for this and what remains after the cut is 370065408.
             const int32_t cx[4] = {128, -128, 0, 896}, cy[4] = {256, 0, 128, -896}, cc[4] = {384, 12800, -640, 370065408};
             EXPECT_EQ(std::memcmp(w.coeffx, cx, sizeof cx), 0);
             EXPECT_EQ(std::memcmp(w.coeffy, cy, sizeof cy), 0);
             EXPECT_EQ(std::memcmp(w.coeffc, cc, sizeof cc), 0) << "c x 128 keeps its low 32 bits";
             const wb_addr_cfg_t &s = c.wb_addr_config.slice_addr;
             // The input has 34 lines of 64 bytes, 2176 bytes in all. The first jump threshold of
             // 2048 bytes falls after 32 of these lines, so the last two lie beyond it.
             expectChan(s, {0, 64, 33, 64});
             EXPECT_EQ(s.jump_en, 1u);
             const uint32_t thr[3] = {2048, 4096, 4096};
             const int32_t skip[3] = {2048, 4096, 4096};
             EXPECT_EQ(std::memcmp(s.jump_thr, thr, sizeof thr), 0);
             EXPECT_EQ(std::memcmp(s.jump_skip, skip, sizeof skip), 0);
             expectChan(c.wb_addr_config.dst_addr, {16384, 64, 31, 64});
             EXPECT_EQ(c.wb_addr_config.dst_addr.jump_en, 0u);
             // Adding flags checks several of them in one line: the sum is zero only if each one
             // is zero, as none can be negative.
             EXPECT_EQ(c.lsc_mesh_update_en + w.lsc_enable, 0);
         }},
        {"warp_whole: the whole output and the whole input",
         [](const npu_wb_config_t &c) {
             const wb_warp_cfg_t &w = c.warp_config;
             // The source tile is two lines taller than the destination because the input has 34
             // lines and the output 32. Each tile must therefore take its size from its own side.
             EXPECT_EQ(bounds(w), "dst 0-63 0-31 src 0-63 0-33");
             EXPECT_EQ(corners(w), "(0,0)(63,0)(0,31)(63,31)(0,31)(63,0)");
             EXPECT_EQ(w.M00, 1LL << 32);
             EXPECT_EQ(w.M11, 1LL << 32);
             EXPECT_EQ(w.pixel_mode, 1);
             EXPECT_EQ(w.channel_num, 0);
             EXPECT_EQ(w.interp_mode, 0);
             EXPECT_EQ(w.border_line_en, 0u);
             EXPECT_EQ(w.coeffx[0] + w.coeffy[3] + w.coeffc[2], 0);
         }},
        {"remap: the displacement map on the second channel",
         [](const npu_wb_config_t &c) {
             const wb_remap_cfg_t &r = c.remap_config;
             EXPECT_EQ(c.wp_mode, 1u);
             expectChan(c.wb_addr_config.slice_addr, {0, 64, 33, 64});
             // A displacement line is 256 bytes: 64 pixels with two 16-bit values each. The byte
             // index limits of 255 further down come from the same product.
             expectChan(c.wb_addr_config.dxdy_addr, {8192, 256, 33, 256});
             expectChan(c.wb_addr_config.dst_addr, {20480, 64, 31, 64});
             EXPECT_EQ(r.pixel_mode, 1);
             EXPECT_EQ(r.channel_num, 0);
             EXPECT_EQ(r.interp_mode, 1);
             EXPECT_EQ(r.border_mode, 1);
             EXPECT_EQ(r.border_const, 3u);
             EXPECT_EQ(r.dxdy_lsft_bits, 6u);
             EXPECT_EQ(corners(r), "(0,0)(63,0)(0,31)(63,31)(0,31)(63,0)");
             EXPECT_EQ(bounds(r), "dst 0-63 0-31 src 0-63 0-33");
             // The offsets are the last column and last line of the 64 x 32 output.
             EXPECT_EQ(r.dx_offset, 63);
             EXPECT_EQ(r.dy_offset, 31);
             EXPECT_EQ(r.first_byte_idx, 0u);
             EXPECT_EQ(r.last_byte_idx, 255u);
             EXPECT_EQ(r.line_byte_num_m1, 255u);
             EXPECT_EQ(r.dxdy_height_m1, 33u);
             EXPECT_EQ(r.border_line_en, 1u);
             // 512 is 4 x 128, the same scaling as for the bound lines of a warp.
             EXPECT_EQ(r.coeffc[3], 512);
             EXPECT_EQ(r.dst_skip_en + r.dxdy_upsize_en + r.deltax0, 0);
         }},
        {"remap_var: a runtime-variable input never jumps",
         [](const npu_wb_config_t &c) {
             const wb_addr_cfg_t &s = c.wb_addr_config.slice_addr;
             // The start address is 2^32 + 4096, so it also proves that the address is not cut to
             // 32 bits on its way into the record.
             expectChan(s, {4294971392ull, 64, 33, 64});
             EXPECT_EQ(s.jump_en, 0u);
             // The offset keeps its sign, while the tile bound and the corner are unsigned 16-bit
             // fields, where -1 has the same bits as 65535.
             EXPECT_EQ(c.remap_config.dx_offset, -1);
             EXPECT_EQ(c.remap_config.dst_x_upper, 65535u);
             EXPECT_EQ(c.remap_config.corner[1].X, 65535) << "taken as 16-bit unsigned";
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Cuts the layer name out of the row title by pointer difference. A title without a colon
        // would make strchr return null and the length meaningless.
        r.check(job(std::string(r.name, std::strchr(r.name, ':') - r.name)));
    }
}

TEST(WbLoad, BlendAndYdrcCases)
{
    const struct {
        const char *name;
        std::function<void(const npu_wb_config_t &)> check;
    } rows[] = {
        {"blend_two: the mask comes with the second source",
         [](const npu_wb_config_t &c) {
             const wb_blend_ydrc_cfg_t &b = c.blend_ydrc_config;
             const wb_blend_cfg_t &bc = b.blend_config;
             EXPECT_EQ(c.wp_mode, 2u);
             expectChan(c.wb_addr_config.slice_addr, {2048, 16, 31, 16});
             expectChan(c.wb_addr_config.dxdy_addr, {0, 64, 31, 64});
             expectChan(c.wb_addr_config.dst_addr, {0x40000000ull + 65536, 16, 31, 16});
             EXPECT_EQ(b.pixel_mode, 1);
             EXPECT_EQ(b.channel_num, 2);
             EXPECT_EQ(b.src_height_upper, 31u);
             EXPECT_EQ(b.src_width_upper, 15u);
             // Write-back clip values keep their low 16 bits, so 70000 is stored as 4464. Eight
             // different numbers over the two arrays make a swapped source or channel visible.
             const uint16_t wb0[4] = {1, 2, 3, 4}, wb1[4] = {5, 6, 7, 70000 & 0xffff};
             EXPECT_EQ(std::memcmp(b.wb0_clip_value, wb0, sizeof wb0), 0);
             EXPECT_EQ(std::memcmp(b.wb1_clip_value, wb1, sizeof wb1), 0);
             EXPECT_EQ(b.src0_ratio, 128u);
             EXPECT_EQ(b.src1_ratio, 256u) << "256 when absent";
             EXPECT_EQ(b.src0_offset, -128);
             EXPECT_EQ(b.src1_offset, 257);
             // 0x3FFFFF is 22 bits all set, so the source clip is wider than the 16-bit write-back
             // clip above.
             EXPECT_EQ(b.src0_clip_value[3], 0x3FFFFFu);
             EXPECT_EQ(b.blend_enable, 1u);
             EXPECT_EQ(bc.dst_width_upper, 15u);
             EXPECT_EQ(bc.mask_ext_en, 1u);
             EXPECT_EQ(bc.mask_ext_dual, 1u);
             EXPECT_EQ(bc.mask_frac_bits, 5u);
             EXPECT_EQ(bc.mask0_ratio, 0u);
             EXPECT_EQ(bc.mask1_ratio, 128u) << "128 when absent";
             EXPECT_EQ(bc.blend_line_border_en, 1u);
             // For a line a, b, c the record holds steps for a walk over the tile: a per pixel, c
             // at the start, and b - a x width at the end of a row, which takes back the pixel
             // steps and moves down one line. With 1, 2, 3 and 16 pixels the row step is 2 - 16 =
             // -14.
             EXPECT_EQ(std::to_string(bc.range0_xstep[0]) + " " + std::to_string(bc.range0_ystep[0]) + " " +
                           std::to_string(bc.range0_start[0]),
                       "1 -14 3");
             // The same rule for the fourth line, with a = 10 and b = 11, gives -149. Checking the
             // first and the last line shows that each uses its own coefficients.
             EXPECT_EQ(bc.range3_ystep[0], 11 - 10 * 16);
             EXPECT_EQ(bc.range1_start[0], 6);
             EXPECT_EQ(b.ydrc_enable + c.ydrc_lut_update_en, 0);
         }},
        {"blend_three: an 8-bit single-channel mask",
         [](const npu_wb_config_t &c) {
             const wb_blend_ydrc_cfg_t &b = c.blend_ydrc_config;
             const wb_blend_cfg_t &bc = b.blend_config;
             expectChan(c.wb_addr_config.alpha_addr, {4096, 40, 31, 40});
             EXPECT_EQ(bc.mask_ext_en, 0u);
             EXPECT_EQ(bc.mask1_gen_en, 1u);
             EXPECT_EQ(bc.mask_ch_repeat_en, 0u);
             EXPECT_EQ(bc.alpha_clip_en, 0u);
             // Mask lines are 40 bytes, the length of the alpha channel above, so the byte indexes
             // end at 39.
             EXPECT_EQ(bc.line_byte_num_m1, 39u);
             EXPECT_EQ(bc.last_byte_idx, 39u) << "mask width - 1";
             EXPECT_EQ(bc.mask_height_m1, 31u);
             EXPECT_EQ(bc.mask_upsize_en, 0u);
             EXPECT_EQ(bc.mask_frac_bits, 7u) << "7 for 0";
             EXPECT_EQ(bc.blend_pre_offset0, 3u);
             EXPECT_EQ(bc.blend_post_offset, 0u) << "negative values give 0";
             EXPECT_EQ(bc.mask0_ratio, 128u);
             EXPECT_EQ(bc.mask1_ratio, 128u);
             // Only the first entry is filled when there is a single channel. The default of
             // 0xFFFF must not spread to the other three, which stay zero.
             EXPECT_EQ(b.wb0_clip_value[0], 0xFFFFu);
             EXPECT_EQ(b.wb0_clip_value[1], 0u) << "one channel";
             EXPECT_EQ(b.src0_clip_value[0], 100u);
             EXPECT_EQ(b.src1_clip_value[0], 200u);
             EXPECT_EQ(b.src0_ratio + b.src1_ratio, 512u);
         }},
        {"blend_repeat_resize: a two-channel mask repeated over four channels, resized",
         [](const npu_wb_config_t &c) {
             const wb_blend_cfg_t &bc = c.blend_ydrc_config.blend_config;
             EXPECT_EQ(bc.mask_ch_repeat_en, 1u);
             EXPECT_EQ(bc.mask1_gen_en, 0u);
             EXPECT_EQ(bc.alpha_clip_en, 1u) << "16-bit mask";
             // A mask line is 32 pixels x 2 channels x 2 bytes = 128 bytes, so its last index is
             // 127.
             EXPECT_EQ(bc.last_byte_idx, 127u);
             EXPECT_EQ(bc.mask_upsize_en, 1u);
             EXPECT_EQ(bc.upsize_src_width_m1, 31u);
             EXPECT_EQ(bc.upsize_src_height_m1, 15u);
             EXPECT_EQ(bc.upsize_dst_width_m1, 63u);
             EXPECT_EQ(bc.upsize_dst_height_m1, 31u);
             // A resize step is (source - 1) / (destination - 1) in 16 fraction bits, cut off and
             // not rounded: 15 x 65536 / 31 = 31710.97 is stored as 31710.
             EXPECT_EQ(bc.upsize_v_step, 31710u) << "15 / 31 in 16 fraction bits";
             // The horizontal step counts values, not pixels. With two channels a line goes from
             // 64 to 128 values, hence 63 / 127, although the width fields above hold 31 and 63.
             EXPECT_EQ(bc.upsize_h_step, 32509u) << "63 / 127";
             EXPECT_EQ(c.blend_ydrc_config.wb1_clip_value[3], 0xFFFFu);
         }},
        {"blend_bayer: the Bayer mask split and scaled to twice the tile",
         [](const npu_wb_config_t &c) {
             const wb_blend_cfg_t &bc = c.blend_ydrc_config.blend_config;
             EXPECT_EQ(bc.mask_byr2rggb_en, 1u);
             EXPECT_EQ(bc.mask_ch_repeat_en, 0u);
             // The Bayer source size equals the resized mask, 128 x 64, because the split comes
             // after the resize and gives one 64 x 32 plane for each of the four positions.
             EXPECT_EQ(bc.byr2rggb_src_height_m1, 63u);
             EXPECT_EQ(bc.byr2rggb_src_width_m1, 127u);
             EXPECT_EQ(bc.upsize_dst_width_m1, 127u) << "2 dst_w - 1";
             EXPECT_EQ(bc.upsize_dst_height_m1, 63u) << "2 dst_h - 1";
             // 15 / 63 in 16 fraction bits is 15603.8, and the line below is 31 / 127 or 15996.98.
             // Both are cut off. The mask has one channel, so here the horizontal step counts
             // plain pixels.
             EXPECT_EQ(bc.upsize_v_step, 15603u);
             EXPECT_EQ(bc.upsize_h_step, 15996u);
         }},
        {"blend_ydrc: YDRC inside a blend, with dither and the curve",
         [](const npu_wb_config_t &c) {
             const wb_blend_ydrc_cfg_t &b = c.blend_ydrc_config;
             const wb_ydrc_cfg_t &y = b.ydrc_config;
             EXPECT_EQ(c.ydrc_lut_update_en, 1u);
             EXPECT_EQ(b.ydrc_enable, 1u);
             // Two fields are packed into one decimal number, 31063 here. The extra margins below
             // are packed the same way, one digit each: top 2, bottom 1, left 3, right 4.
             EXPECT_EQ(y.src_height_upper * 1000 + y.src_width_upper, 31u * 1000 + 63);
             EXPECT_EQ(y.ydrc_or_drc, 1u);
             EXPECT_EQ(y.extra_top * 1000 + y.extra_btm * 100 + y.extra_left * 10 + y.extra_right, 2134);
             EXPECT_EQ(y.pre_offset, 16u);
             EXPECT_EQ(y.post_offset, 32u);
             const uint8_t coeff[5] = {32, 64, 128, 192, 255};
             EXPECT_EQ(std::memcmp(y.y_coeff, coeff, 5), 0);
             EXPECT_EQ(y.y_ratio, 24576u);
             const uint16_t clip[4] = {0, 1023, 4095, 65535};
             EXPECT_EQ(std::memcmp(y.clip_value, clip, sizeof clip), 0);
             // Entry i of this curve is i x 4096. The last would be 256 x 4096 = 1048576, which
             // needs a 21st bit, so it stands at 1048575, the largest 20-bit value.
             EXPECT_EQ(y.lut[1], 4096u);
             EXPECT_EQ(y.lut[255], 255u * 4096);
             EXPECT_EQ(y.lut[256], 1048575u);
             EXPECT_EQ(y.dither_en, 1u);
             EXPECT_EQ(y.dither_clear, 1u);
             // In this scale 32768 is 1.0, as the JSON test shows by turning 0.5 into 16384, so
             // 8192 is a quarter.
             EXPECT_EQ(y.dither_scale, 8192u);
             // One entry is sampled from each of four dither arrays. Their values all differ, so
             // an array loaded into its neighbour's place would be noticed.
             EXPECT_EQ(y.dither_lsfr_pix0[1], 2u);
             EXPECT_EQ(y.dither_lsfr_pix3[0], 7u);
             EXPECT_EQ(y.dither_pmask_16bit[3], 14u);
             EXPECT_EQ(y.dither_pmask_15bit[0], 15u);
         }},
        {"ydrc_alone: YDRC of one input to DDR",
         [](const npu_wb_config_t &c) {
             const wb_blend_ydrc_cfg_t &b = c.blend_ydrc_config;
             // YDRC alone uses the same mode and record as a blend, with blending switched off.
             // The blend section is not wholly idle, though: the output width is still taken from
             // it.
             EXPECT_EQ(c.wp_mode, 2u);
             expectChan(c.wb_addr_config.dst_addr, {0x40001000ull, 64, 31, 64});
             EXPECT_EQ(b.blend_enable, 0u);
             EXPECT_EQ(b.blend_config.dst_width_upper, 63u);
             // Source 0 passes at full range over all four entries, while source 1 must remain
             // zero, ratio included, since the job has a single input.
             for (int i = 0; i < 4; ++i) {
                 EXPECT_EQ(b.wb0_clip_value[i], 0xFFFFu);
                 EXPECT_EQ(b.src0_clip_value[i], 0xFFFFu);
                 EXPECT_EQ(b.wb1_clip_value[i] + b.src1_clip_value[i], 0u) << "source 1 stays 0";
             }
             EXPECT_EQ(b.src0_ratio, 256u);
             EXPECT_EQ(b.src1_ratio, 0u);
             EXPECT_EQ(b.ydrc_enable, 1u);
             EXPECT_EQ(b.ydrc_config.ydrc_or_drc, 0u);
             EXPECT_EQ(b.ydrc_config.dither_en, 0u);
             EXPECT_EQ(b.ydrc_config.dither_scale, 0u) << "not read without dither";
             EXPECT_EQ(b.ydrc_config.lut[1], 6u);
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        r.check(job(std::string(r.name, std::strchr(r.name, ':') - r.name)));
    }
}

TEST(WbLoad, EveryLoadStartsFromAClearedRecord)
{
    npu_wb unit("wb", 2);
    // Fills the record with a non-zero pattern, so that any byte the load neither clears nor
    // writes differs from the expected one. The unit number is wiped as well, which means load has
    // to write it again.
    std::memset(&unit.cfg, 0xa5, sizeof unit.cfg);
    unit.load(nbt::parseCmd("id: 3 sync { sync_eus { sync_id: 1 eu_idx: 3 } }"));
    npu_wb_config_t want;
    // memset and not an initialiser, because memcmp below also looks at padding bytes and these
    // must be zero too.
    std::memset(&want, 0, sizeof want);
    want.eu_id = 2;
    want.wp_mode = 4;
    // Waiting for job 1 of unit 3: the number is stored as 2 with a high part of 0, and the unit
    // follows unchanged.
    want.wait_job_cfg = wait_job_cfg_t{1, 1, 2, 0, 3, 0xFFFFFFFFu};
    EXPECT_EQ(std::memcmp(&unit.cfg, &want, sizeof want), 0);
}

// --- The JSON form ------------------------------------------------------------

namespace {

// Runs one text command through a fresh unit and returns its record by value, so nothing carries
// over between calls. The unit number matches the one fromJson sets, which the byte comparison
// depends on.
npu_wb_config_t fromMessage(const std::string &text)
{
    npu_wb unit("wb", 2);
    unit.load(nbt::parseCmd(text));
    return unit.cfg;
}

// load_wb fills a record supplied by the caller, so clearing it and setting the unit number have
// to be done here first. Errors thrown by the parser or a loader pass through to the test, which
// relies on that for its refused inputs.
npu_wb_config_t fromJson(const std::string &text)
{
    auto c = std::make_unique<npu_wb_config_t>();
    std::memset(c.get(), 0, sizeof *c);
    c->eu_id = 2;
    load_wb(json::parse(text), *c);
    return *c;
}

// These two are pieces of a JSON object without outer braces. Whoever splices them in has to add
// the commas around them.
const char *kSkip = R"("condition_skip_en": 1, "condition_skip_addr": 64, "condition_skip_offset": 3, "bridle_id": 2)";
const char *kInputs = R"("inputs": [{"ocm": [[0, 2176]], "from_details": {"times": 34, "step": 64, "subsize": 64}, "bit": 8, "c": 1, "width": 64, "line_count": 34}])";

// Compares a message record a with a JSON record b byte by byte, apart from the skip section. It
// first checks that this section is empty in a and complete in b. Taking a by value lets the
// section be overwritten without touching the caller's record.
void expectSameBut(npu_wb_config_t a, const npu_wb_config_t &b)
{
    EXPECT_EQ(a.skip_cfg.skip_en, 0u);
    EXPECT_EQ(b.skip_cfg.skip_en, 1u);
    EXPECT_EQ(b.skip_cfg.skip_addr, 64u);
    EXPECT_EQ(b.skip_cfg.skip_offset, 3u);
    EXPECT_EQ(b.skip_cfg.bridle_id, 2u);
    a.skip_cfg = b.skip_cfg; // the section only JSON fills
    const auto *x = reinterpret_cast<const uint8_t *>(&a), *y = reinterpret_cast<const uint8_t *>(&b);
    size_t diff = 0;
    // Each differing byte is counted but only the first four are printed, which keeps a badly
    // wrong record readable. The index is an offset into npu_wb_config_t and leads to the field.
    for (size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i] && diff++ < 4)
            ADD_FAILURE() << "byte " << i << ": " << int(x[i]) << " against " << int(y[i]);
    EXPECT_EQ(diff, 0u);
}

} // namespace

TEST(WbJson, WarpRemapAndBlendMatchTheMessageForm)
{
    const std::string tile = "subsize: 64 step: 64";
    // The message gives no corners and no flag for the bound lines, while the JSON below spells
    // out both. Equal records therefore prove that the message loader derives the corners from
    // dst_tile and sets the flag when lines are present.
    const npu_wb_config_t warp = fromMessage(
        "id: 5 warp { inputs { from_ocm { addr: 0 addrsize: 2176 " + tile + " times: 34 } line_count: 34 bit: 8 c: 1 width: 64 } "
        "output_ocm { addr: 4096 addrsize: 2048 " + tile + " times: 32 } interpolation_type: NEAREST constant_value: 7 "
        "mat33 { immediate_values: 1 immediate_values: 0.5 immediate_values: -3 immediate_values: 0.25 immediate_values: 1 "
        "immediate_values: 2 immediate_values: 0 immediate_values: 0 immediate_values: 1 } "
        "src_tile { immediate_values: 0 immediate_values: 0 immediate_values: 63 immediate_values: 33 } "
        "dst_tile { upper_x: 63 upper_y: 31 } dst_skip_en: true "
        "bound_lines { a: 1 b: 2 c: 3 } bound_lines { a: 4 b: 5 c: 6 } bound_lines { a: 7 b: 8 c: 9 } bound_lines { a: -1 b: -2 c: -3 } }");
    const npu_wb_config_t jwarp = fromJson(std::string("{\"sub_cmd\": \"warp\", \"id\": 5, ") + kInputs + ", " + kSkip + R"(,
        "output_ocm": [[4096, 2048]], "to_details": {"times": 32, "step": 64, "subsize": 64},
        "interpolation_type": "nearest", "constant_value": 7, "mat33": [[1, 0.5, -3], [0.25, 1, 2], [0, 0, 1]],
        "coordinates": [0, 0, 63, 0, 0, 31, 63, 31, 0, 31, 63, 0], "dst_tile": [[0, 0], [63, 31]], "src_tile": [[0, 0], [63, 33]],
        "dst_skip_en": 1, "border_line_en": 1, "bound_line": [[1, 2, 3], [4, 5, 6], [7, 8, 9], [-1, -2, -3]]})");
    {
        SCOPED_TRACE("warp");
        expectSameBut(warp, jwarp);
    }

    // This message leaves out the tiles, the interpolation and the displacement shift. The JSON
    // states them as the full 64 x 32 output, the full 64 x 34 input, bilinear and 6, so the
    // comparison pins the defaults of the message form.
    const npu_wb_config_t remap = fromMessage(
        "id: 6 remap { inputs { from_ocm { addr: 0 addrsize: 2176 " + tile + " times: 34 } line_count: 34 bit: 8 c: 1 width: 64 } "
        "inputs { from_ocm { addr: 8192 addrsize: 8704 subsize: 256 step: 256 times: 34 } line_count: 34 bit: 16 c: 2 width: 64 } "
        "output_ocm { addr: 20480 addrsize: 2048 " + tile + " times: 32 } border_type: 1 constant_value: 3 "
        "delta_start_x: 63 delta_start_y: 31 }");
    const npu_wb_config_t jremap = fromJson(std::string("{\"sub_cmd\": \"remap\", \"id\": 6, ") + R"("inputs": [
        {"ocm": [[0, 2176]], "bit": 8, "c": 1, "width": 64, "line_count": 34},
        {"ocm": [[8192, 8704]], "bit": 16, "c": 2, "width": 64, "line_count": 34}], )" + kSkip + R"(,
        "output_ocm": [[20480, 2048]], "output_ch": 1, "output_bit": 8, "width": 64, "output_lc": 32,
        "interpolation_type": "bilinear", "border_type": "constant", "constant_value": 3,
        "coordinates": [0, 0, 63, 0, 0, 31, 63, 31, 0, 31, 63, 0], "dxdy_lsft_bits": 6, "dx_offset": 63, "dy_offset": 31,
        "dst_tile": [[0, 0], [63, 31]], "src_tile": [[0, 0], [63, 33]]})");
    {
        SCOPED_TRACE("remap");
        expectSameBut(remap, jremap);
    }

    // Pairs that the message keeps in separate fields, such as src_ratio0 and src_ratio1, are
    // single arrays in JSON. The curve has only three entries, so both forms must also agree on
    // the rest of the table.
    const npu_wb_config_t blend = fromMessage(
        "id: 7 blend { inputs { from_ocm { addr: 0 addrsize: 2048 " + tile + " times: 32 } line_count: 32 bit: 8 c: 1 width: 64 } "
        "inputs { from_ocm { addr: 2048 addrsize: 2048 " + tile + " times: 32 } line_count: 32 bit: 8 c: 1 width: 64 } "
        "inputs { from_ocm { addr: 4096 addrsize: 2048 " + tile + " times: 32 } line_count: 32 bit: 8 c: 1 width: 64 } "
        "output_ocm { addr: 8192 addrsize: 2048 " + tile + " times: 32 } wbclip { immediate_values: 900 immediate_values: 800 } "
        "src_ratio0 { immediate_values: 0.75 } src_ratio1 { immediate_values: 0.25 } src_offset0 { immediate_values: -1.5 } "
        "src_offset1 { immediate_values: 0 } src_th { immediate_values: 70 immediate_values: 80 } "
        "mask_ratio0 { immediate_values: 0.5 } mask_ratio1 { immediate_values: 0.25 } pre_offset0 { immediate_values: 3 } "
        "pre_offset1 { immediate_values: 0 } post_offset { immediate_values: 5 } mask_resize: true "
        "bound_lines { a: 1 b: 2 c: 3 } bound_lines { a: 4 b: 5 c: 6 } bound_lines { a: 7 b: 8 c: 9 } bound_lines { a: 1 b: 1 c: 1 } "
        "ydrc_param { ydrc_or_drc { immediate_values: 1 } extra_top: 1 y_coeff { immediate_values: 0.5 immediate_values: 0.5 "
        "immediate_values: 0.5 immediate_values: 0.5 immediate_values: 0.5 } y_ratio { immediate_values: 2 } "
        "lut { immediate_values: 1 immediate_values: 2 immediate_values: 3 } dither_en { immediate_values: 1 } "
        "dither_scale { immediate_values: 0.5 } } }");
    const npu_wb_config_t jblend = fromJson(std::string("{\"sub_cmd\": \"blend\", \"id\": 7, ") + R"("inputs": [
        {"ocm": [[0, 2048]], "bit": 8, "c": 1, "width": 64, "line_count": 32},
        {"ocm": [[2048, 2048]], "bit": 8, "c": 1, "width": 64, "line_count": 32},
        {"ocm": [[4096, 2048]], "bit": 8, "c": 1, "width": 64, "line_count": 32}], )" + kSkip + R"(,
        "output_ocm": [[8192, 2048]], "output_ch": 1, "output_bit": 8, "width": 64, "output_lc": 32,
        "dst_tile": [[0, 0], [63, 31]], "wb_clip": [900, 800], "src_ratio": [0.75, 0.25], "src_offset": [-1.5, 0],
        "src_clip": [70, 80],
        "blend_details": {"mask_ratio": [0.5, 0.25], "pre_offset": [3, 0], "post_offset": 5, "mask_resize": true,
                          "bound_line": [[1, 2, 3], [4, 5, 6], [7, 8, 9], [1, 1, 1]]},
        "ydrc_details": {"ydrc_or_drc": 1, "extra_top": 1, "y_coeff": [0.5, 0.5, 0.5, 0.5, 0.5], "y_ratio": 2,
                         "lut_data": [1, 2, 3], "dither_en": 1, "dither_scale": 0.5}})");
    {
        SCOPED_TRACE("blend");
        expectSameBut(blend, jblend);
        // Two equal records could both lack a value, so two fields are checked directly. The mask
        // is as large as the output and the resize is on all the same, since it follows the
        // request and not the sizes.
        EXPECT_EQ(jblend.blend_ydrc_config.blend_config.mask_upsize_en, 1u);
        EXPECT_EQ(jblend.blend_ydrc_config.ydrc_config.dither_scale, 16384u);
    }
}

TEST(WbJson, LensShadingFormsAndTheCurveFile)
{
    std::string mesh;
    // 1280 entries are 16 rows x 20 columns x 4 channels. Each value is its own index, because the
    // modulo changes nothing below 2048, so any entry shows where it was read from.
    for (int i = 0; i < 1280; ++i)
        mesh += (i ? "," : "") + std::to_string(i % 2048);
    const std::string details = R"("lsc_details": {"mesh_start": [1, 2], "pixel_start": [8, 4], "block_w": 16, "block_h": 8,
        "cliped_value": [100, 200, 300, 400], "mesh_lut": [)" + mesh + "]}";
    const npu_wb_config_t lsc = fromJson(std::string("{\"sub_cmd\": \"lsc\", \"id\": -1, ") + kInputs + R"(,
        "output_ocm": [[8192, 2048]], "output_ch": 1, "output_bit": 8, "width": 64, "output_lc": 32,
        "src_tile": [[0, 0], [63, 31]], )" + details + "}");
    EXPECT_EQ(lsc.wp_mode, 3u);
    EXPECT_EQ(lsc.lsc_mesh_update_en, 1u);
    EXPECT_EQ(std::memcmp(&lsc.wb_addr_config.dxdy_addr, &lsc.wb_addr_config.slice_addr, sizeof(wb_addr_cfg_t)), 0)
        << "the lens-shading input on the channel the writer reads";
    const wb_warp_lsc_cfg_t &w = lsc.lsc_config.warp_lsc_config;
    EXPECT_EQ(lsc.lsc_config.pixel_mode, 1);
    EXPECT_EQ(w.width_upper * 1000 + w.height_upper, 63u * 1000 + 31);
    EXPECT_EQ(w.mesh_startx * 10 + w.mesh_starty, 12);
    // The end is the mesh cell of the last pixel plus the mesh start: (8 + 63) / 16 = 4 in whole
    // numbers, plus 1 gives 5. Vertically (4 + 31) / 8 = 4 plus 2 gives 6.
    EXPECT_EQ(w.mesh_endx, (8 + 63) / 16 + 1);
    EXPECT_EQ(w.mesh_endy, (4 + 31) / 8 + 2);
    EXPECT_EQ(w.delta_size, 32768u) << "4194304 / (16 x 8)";
    // Index 15 x 80 + 19 x 4 + 3 = 1279 is the last entry, and row 1 begins at 20 x 4 = 80.
    // Together they fix the order as row, column, channel.
    EXPECT_EQ(w.mesh_lut[15][19][3], 1279u % 2048);
    EXPECT_EQ(w.mesh_lut[1][0][0], 80u);
    EXPECT_EQ(w.cliped_value[3], 400u);
    // The id of -1 means there is no job number to announce, so the update stays off.
    EXPECT_EQ(lsc.update_job_cfg.update_en, 0u);

    // A warp with the mesh: its corners give the lens-shading extent; a
    // parallelogram (non-zero slopes) is refused.
    const std::string warp = std::string("{\"sub_cmd\": \"warp\", \"id\": 1, ") + kInputs + R"(,
        "output_ocm": [[8192, 2048]], "output_ch": 1, "output_bit": 8, "width": 64, "output_lc": 32,
        "interpolation_type": "bilinear", "constant_value": 0, "mat33": [1, 0, 0, 0, 1, 0, 0, 0, 1],
        "dst_tile": [[0, 0], [63, 31]], "src_tile": [[0, 0], [63, 33]], )" + details;
    const npu_wb_config_t wl = fromJson(warp + R"(, "coordinates": [0, 0, 63, 0, 0, 31, 63, 31, 0, 31, 63, 0]})");
    EXPECT_EQ(wl.warp_config.lsc_enable, 1u);
    EXPECT_EQ(wl.lsc_mesh_update_en, 1u);
    EXPECT_EQ(wl.lsc_config.warp_lsc_config.width_upper, 63u);
    EXPECT_EQ(wl.lsc_config.warp_lsc_config.height_upper, 31u);
    try {
        // The top edge is shifted right by 8 pixels against the bottom edge, which makes both side
        // slopes non-zero.
        fromJson(warp + R"(, "coordinates": [8, 0, 71, 0, 0, 31, 63, 31, 0, 31, 71, 0]})");
        ADD_FAILURE() << "a parallelogram with a mesh";
    } catch (const npu_instructor::AssertionError &e) {
        // The text of the condition is matched literally, so rewording the assertion in the loader
        // breaks this check.
        EXPECT_NE(std::string(e.what()).find("assert(cfg.warp_config.deltax0 == 0 && cfg.warp_config.deltax1 == 0)"),
                  std::string::npos)
            << e.what();
    }
    // Calls the warp loader alone and without a mesh, where a slanted tile is allowed. The matrix
    // has eight values here, so the ninth is optional, and it is a flat list where the earlier
    // case used nested rows.
    npu_wb_config_t para{};
    load_warp_from_json(json::parse(R"({"interpolation_type": "nearest", "constant_value": 1, "mat33": [1,0,0,0,1,0,0,0],
        "coordinates": [8, 0, 71, 0, 0, 31, 63, 31, 0, 31, 71, 0], "dst_tile": [[0, 0], [63, 31]], "src_tile": [[0, 0], [63, 31]]})"),
                        para.warp_config);
    // -8 x 65536 / 31 is -16912.52. Adding 0.5 gives -16912.02, and cutting towards zero leaves
    // -16912, where rounding down would give -16913.
    EXPECT_EQ(para.warp_config.deltax0, -16912) << "-8 / 31 in 16 fraction bits, + 0.5, truncated";
    EXPECT_EQ(para.warp_config.deltax1, -16912);

    // The curve from "./test_ydrc_lut.bin" when the details have none.
    const std::string blend = std::string("{\"sub_cmd\": \"blend\", \"id\": 7, ") + R"("inputs": [
        {"ocm": [[0, 2048]], "bit": 8, "c": 1, "width": 64, "line_count": 32},
        {"ocm": [[2048, 2048]], "bit": 8, "c": 1, "width": 64, "line_count": 32},
        {"ocm": [[4096, 2048]], "bit": 8, "c": 1, "width": 64, "line_count": 32}],
        "output_ocm": [[8192, 2048]], "output_ch": 1, "output_bit": 8, "width": 64, "output_lc": 32,
        "dst_tile": [[0, 0], [63, 31]], "ydrc_details": {"ydrc_or_drc": 0}})";
    // Writes the curve as 32-bit words in host byte order into the current directory, where the
    // loader looks for it. Tests running at the same time in one directory would share this file.
    // A failed ASSERT_NE leaves only the lambda, not the test.
    auto writeCurve = [](size_t words) {
        FILE *f = std::fopen("test_ydrc_lut.bin", "wb");
        ASSERT_NE(f, nullptr);
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t w = 1000 + i;
            std::fwrite(&w, sizeof w, 1, f);
        }
        std::fclose(f);
    };
    // 257 words fill the table exactly. Word i is 1000 + i, so the last entry reads 1256.
    writeCurve(257);
    const npu_wb_config_t curve = fromJson(blend);
    EXPECT_EQ(curve.blend_ydrc_config.ydrc_config.lut[0], 1000u);
    EXPECT_EQ(curve.blend_ydrc_config.ydrc_config.lut[256], 1256u);
    // Three inputs alone do not switch blending on. This command has no blend_details, so only
    // YDRC runs.
    EXPECT_EQ(curve.blend_ydrc_config.blend_enable, 0u);
    // Covers a file that is too short, then one that does not exist. With the missing case last,
    // the test also leaves no curve file behind.
    for (const size_t words : {size_t{100}, size_t{0}}) {
        SCOPED_TRACE(words);
        if (words)
            writeCurve(words);
        else
            std::remove("test_ydrc_lut.bin");
        // Capturing has to start before the load, since the loader prints its message before it
        // throws. The matching call after the catch ends the capture for this round.
        testing::internal::CaptureStdout();
        try {
            fromJson(blend);
            ADD_FAILURE() << "a short or missing curve file";
        } catch (const npu_instructor::AssertionError &e) {
            EXPECT_NE(std::string(e.what()).find("load_ydrc]\n\tassert(0)"), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "open ydrc lut bin failed!\n");
    }

    // Waits and skips of the JSON form.
    npu_wb_config_t wait{};
    // JSON gives the job number and the unit as a pair. 65535 is the first number that wraps: its
    // low part starts again at 1 and its high part becomes 1.
    load_wait_from_json(json::parse(R"({"sync_id": [65535, 3]})"), wait);
    const wait_job_cfg_t want{1, 1, 1, 1, 3, 0xFFFFFFFFu};
    EXPECT_EQ(std::memcmp(&wait.wait_job_cfg, &want, sizeof want), 0);
    npu_wb_config_t skip{};
    load_condition_skip(json::parse(R"({"condition_skip_en": 0, "condition_skip_addr": 48})"), skip);
    EXPECT_EQ(skip.skip_cfg.skip_addr, 0u) << "read only when enabled";
    // The same record is used again, so the address seen next can only come from this call. The
    // offset and bridle_id keys may be missing even when the skip is enabled.
    load_condition_skip(json::parse(R"({"condition_skip_en": 1, "condition_skip_addr": 64})"), skip);
    EXPECT_EQ(skip.skip_cfg.skip_addr, 64u);
}
