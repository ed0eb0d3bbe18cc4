// The warp and blend model's text dump: every line of toFile parsed back
// into (path, value) and compared, in order, with the record's field through
// this test's own field list and the layout table, for each job kind, with
// and without its optional sections; the 64-bit values and the CRC lines.
#include "npu_backend/npu_wb.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace Tarnwick;

namespace {

// Where a config field lies: byte offset from the start of npu_wb_config_t and size in bytes. For
// an array the size covers the whole array, which is why raw() has to divide it by countOf()
// before it can address one element.
struct Field {
    size_t offset, size;
};

// The table is built once, on the first call, and later calls return a reference to the same map,
// so looking up thousands of paths does not rebuild it.
const std::map<std::string, Field> &layout()
{
    static const std::map<std::string, Field> m = [] {
        std::map<std::string, Field> out;
// Turns a row of the included table into a map entry. #path makes the key the literal text of the
// field path, the same spelling that wanted() produces. The offset and size are the numbers
// written in the table, not offsetof and sizeof, so a struct that drifts from the table shows up
// as wrong values.
#define L(path, off, sz) out[#path] = Field{off, sz};
#include "npu_wb_config_layout.inc"
#undef L
        return out;
    }();
    return m;
}

// The element size of an array field by its last dimension's count.
size_t countOf(const std::string &leaf)
{
    // Leaf names are matched without their parent, so two arrays that share a name must also share
    // a length.
    if (leaf == "lut")
        return 257;
    // The mesh is counted over its three dimensions together, 1280 gains, because raw() flattens
    // the three indexes into one before it multiplies by the element size.
    if (leaf == "mesh_lut")
        return 16 * 20 * 4;
    if (leaf.find("range") == 0)
        return 8;
    if (leaf == "y_coeff")
        return 5;
    if (leaf.find("dither_lsfr") == 0)
        return 2;
    if (leaf == "jump_thr" || leaf == "jump_skip")
        return 3;
    // Names not listed above are taken to have four elements. An array of another length needs its
    // own case, or raw() computes a wrong element size and reads the wrong bytes.
    return 4;
}

// Reads one field straight from the bytes of the config and widens it to 64 bits, with zeros or,
// when sign is set, with copies of the top bit. It goes through the table and not through the
// struct members, so the expected value does not rest on the code under test.
uint64_t raw(const npu_wb_config_t &c, const std::string &path, bool sign)
{
    std::string base = path;
    size_t index = 0, count = 1;
    // A path that has its own row is read whole with a count of 1. This includes members of
    // indexed structs such as corner[2].X, whose index lies before the last dot and could not be
    // stripped below.
    if (!layout().count(path)) {
        // The bracket is searched from the last dot onwards, so an index earlier in the path stays
        // in the base name. A path without a dot or bracket comes back unchanged.
        base = path.substr(0, path.find('[', path.rfind('.')));
        const std::string leaf = base.substr(base.rfind('.') + 1);
        count = countOf(leaf);
        // Indexes of one or three dimensions (mesh_lut[r][c][g]).
        std::vector<size_t> idx;
        // stoul stops at the closing bracket, so the text after the number needs no trimming.
        for (size_t p = path.find('[', base.size()); p != std::string::npos; p = path.find('[', p + 1))
            idx.push_back(std::stoul(path.substr(p + 1)));
        // Row-major order: mesh_lut[1][2][3] is element (1 * 20 + 2) * 4 + 3 = 91. A path that has
        // neither a row nor an index throws at idx.at(0) and does not quietly read element 0.
        index = idx.size() == 3 ? (idx[0] * 20 + idx[1]) * 4 + idx[2] : idx.at(0);
    }
    // A base name missing from the table throws here, so a misspelt entry in wanted() cannot pass
    // unnoticed.
    const Field f = layout().at(base);
    const size_t elem = f.size / count;
    // Starts at zero because the copy fills just the low elem bytes. This relies on a
    // little-endian host and on elements of at most 8 bytes.
    uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&c) + f.offset + index * elem, elem);
    // For a 2-byte element holding 0xfffe, bit 15 is set and the upper 48 bits are filled with
    // ones, which reads as -2 once cast to int64_t. The test for elem < 8 also keeps the shift
    // below 64 bits, where it would be undefined.
    if (sign && elem < 8 && (v >> (8 * elem - 1)) & 1)
        v |= ~0ull << (8 * elem);
    return v;
}

// One expected dump line. The path has no prefix, and for 'c' it is compared as text but never
// looked up in the table.
struct Want {
    std::string path;
    char fmt; // 'u', 'd' (signed field), 'h' %#lx, 'c' a CRC
};

// Appends the 12 lines of one address channel: six scalars and three pairs of jump values.
void addr(std::vector<Want> &w, const char *name, bool unsignedSkips)
{
    const std::string p = std::string("wb_addr_config.") + name + ".";
    for (const char *f : {"start_addr", "burst_length", "line_length", "line_num_m1", "stride", "jump_en"})
        w.push_back({p + f, 'u'});
    // Threshold and skip alternate by index: thr[0], skip[0], thr[1] and so on. Two separate loops
    // would give the same lines in an order that compare() rejects.
    for (int i = 0; i < 3; ++i) {
        w.push_back({p + "jump_thr[" + std::to_string(i) + "]", 'u'});
        w.push_back({p + "jump_skip[" + std::to_string(i) + "]", unsignedSkips ? 'u' : 'd'});
    }
}

// The sampling section that warp and remap share, 51 lines for warp and 57 for remap. The remap
// flag swaps the eight matrix terms for the offset map's scaling fields and adds three more lines
// after deltax1. The prefix p must end in a dot.
void geometry(std::vector<Want> &w, const std::string &p, bool remap)
{
    for (const char *f : {"pixel_mode", "channel_num", "interp_mode", "border_mode"})
        w.push_back({p + f, 'd'});
    w.push_back({p + "border_const", 'u'});
    if (remap) {
        w.push_back({p + "dxdy_upsize_en", 'u'});
        for (const char *f : {"upsize_h_start", "upsize_v_start", "upsize_h_step", "upsize_v_step"})
            w.push_back({p + f, 'd'});
        for (const char *f : {"upsize_src_height_m1", "upsize_src_width_m1", "first_byte_idx", "last_byte_idx",
                              "line_byte_num_m1", "dxdy_height_m1"})
            w.push_back({p + f, 'u'});
    } else {
        for (const char *f : {"M00", "M01", "M02", "M10", "M11", "M12", "M20", "M21"})
            w.push_back({p + f, 'd'});
    }
    w.push_back({p + "corner_mode", 'd'});
    for (int i = 0; i < 6; ++i) {
        w.push_back({p + "corner[" + std::to_string(i) + "].X", 'd'});
        w.push_back({p + "corner[" + std::to_string(i) + "].Y", 'd'});
    }
    w.push_back({p + "deltax0", 'd'});
    w.push_back({p + "deltax1", 'd'});
    if (remap)
        for (const char *f : {"dxdy_lsft_bits", "dx_offset", "dy_offset"})
            w.push_back({p + f, std::strcmp(f, "dxdy_lsft_bits") == 0 ? 'u' : 'd'});
    for (const char *f : {"dst_x_base", "dst_x_upper", "dst_y_base", "dst_y_upper", "src_x_base", "src_x_upper",
                          "src_y_base", "src_y_upper", "border_line_en", "dst_skip_en"})
        w.push_back({p + f, 'u'});
    // The three coefficients of one border line stand together, so the index is the outer loop.
    for (int i = 0; i < 4; ++i)
        for (const char *a : {"coeffx", "coeffy", "coeffc"})
            w.push_back({p + a + "[" + std::to_string(i) + "]", 'd'});
    w.push_back({p + "lsc_enable", 'u'});
}

// Builds the expected lines in dump order. Since compare() matches by position, the order of the
// pushes is part of the check. The sections are chosen from the same config that is dumped, and a
// mode above 4 yields the four head lines, plus the skip and lens-shading sections if their flags
// are set.
std::vector<Want> wanted(const npu_wb_config_t &c)
{
    std::vector<Want> w;
    for (const char *f : {"eu_id", "wp_mode", "ydrc_lut_update_en", "lsc_mesh_update_en"})
        w.push_back({f, 'u'});
    if (c.skip_cfg.skip_en)
        for (const char *f : {"skip_en", "skip_addr", "skip_offset", "bridle_id"})
            w.push_back({std::string("skip_cfg.") + f, 'h'});
    // Modes 0 to 3 share this 33-line block: four CRCs, five job fields and two channels of 12. A
    // wait has none of it, so it uses no CRC values.
    if (c.wp_mode <= 3) {
        for (const char *f : {"slice_crc", "dxdy_crc", "alpha_crc", "dst_crc"})
            w.push_back({std::string("wb_debug_config.") + f, 'c'});
        for (const char *f : {"eu_id", "update_en", "job_id", "task_id", "gen_intr_en"})
            w.push_back({std::string("update_job_cfg.") + f, 'u'});
        // The jump skips of these two channels are printed unsigned for lens shading and signed
        // for the other modes.
        addr(w, "slice_addr", c.wp_mode == 3);
        addr(w, "dst_addr", c.wp_mode == 3);
    }
    if (c.wp_mode == 0)
        geometry(w, "warp_config.", false);
    if (c.wp_mode == 1) {
        addr(w, "dxdy_addr", false);
        geometry(w, "remap_config.", true);
    }
    if (c.wp_mode == 2) {
        addr(w, "dxdy_addr", false);
        addr(w, "alpha_addr", false);
        const std::string p = "blend_ydrc_config.";
        w.push_back({p + "pixel_mode", 'd'});
        w.push_back({p + "channel_num", 'd'});
        for (const char *f : {"src_height_base", "src_height_upper", "src_width_base", "src_width_upper"})
            w.push_back({p + f, 'u'});
        for (const char *a : {"wb0_clip_value", "wb1_clip_value"})
            for (int i = 0; i < 4; ++i)
                w.push_back({p + a + "[" + std::to_string(i) + "]", 'u'});
        w.push_back({p + "src0_ratio", 'u'});
        w.push_back({p + "src1_ratio", 'u'});
        w.push_back({p + "src0_offset", 'd'});
        w.push_back({p + "src1_offset", 'd'});
        for (const char *a : {"src0_clip_value", "src1_clip_value"})
            for (int i = 0; i < 4; ++i)
                w.push_back({p + a + "[" + std::to_string(i) + "]", 'u'});
        w.push_back({p + "blend_enable", 'u'});
        const wb_blend_ydrc_cfg_t &b = c.blend_ydrc_config;
        // The blend_enable line is pushed before this test, so a disabled section still shows its
        // 0. The YDRC section below works the same way.
        if (b.blend_enable) {
            const std::string q = p + "blend_config.";
            for (const char *f : {"dst_height_base", "dst_height_upper", "dst_width_base", "dst_width_upper",
                                  "mask1_gen_en", "mask_ch_repeat_en", "mask_ext_en", "mask_ext_dual", "alpha_clip_en",
                                  "mask_frac_bits", "first_byte_idx", "last_byte_idx", "line_byte_num_m1",
                                  "mask_height_m1", "mask_upsize_en"})
                w.push_back({q + f, 'u'});
            w.push_back({q + "upsize_h_start", 'd'});
            w.push_back({q + "upsize_v_start", 'd'});
            for (const char *f : {"upsize_h_step", "upsize_v_step", "upsize_src_height_m1", "upsize_src_width_m1",
                                  "upsize_dst_height_m1", "upsize_dst_width_m1", "mask_byr2rggb_en",
                                  "byr2rggb_src_height_m1", "byr2rggb_src_width_m1", "blend_pre_offset0",
                                  "blend_pre_offset1", "blend_post_offset", "mask0_ratio", "mask1_ratio",
                                  "blend_line_border_en"})
                w.push_back({q + f, 'u'});
            // 96 lines, grouped by kind first: the starts of ranges 0 to 3, then their x steps,
            // then their y steps.
            if (b.blend_config.blend_line_border_en)
                for (const char *k : {"start", "xstep", "ystep"})
                    for (int r = 0; r < 4; ++r)
                        for (int i = 0; i < 8; ++i)
                            w.push_back({q + "range" + std::to_string(r) + "_" + k + "[" + std::to_string(i) + "]", 'd'});
        }
        w.push_back({p + "ydrc_enable", 'u'});
        if (b.ydrc_enable) {
            const std::string q = p + "ydrc_config.";
            for (const char *f : {"src_height_base", "src_height_upper", "src_width_base", "src_width_upper",
                                  "ydrc_or_drc", "extra_top", "extra_btm", "extra_left", "extra_right", "pre_offset",
                                  "post_offset", "y_ratio"})
                w.push_back({q + f, 'u'});
            for (int i = 0; i < 5; ++i)
                w.push_back({q + "y_coeff[" + std::to_string(i) + "]", 'u'});
            for (int i = 0; i < 257; ++i)
                w.push_back({q + "lut[" + std::to_string(i) + "]", 'u'});
            for (const char *f : {"dither_en", "dither_clear", "dither_scale"})
                w.push_back({q + f, 'u'});
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 2; ++i)
                    w.push_back({q + "dither_lsfr_pix" + std::to_string(k) + "[" + std::to_string(i) + "]", 'u'});
            for (const char *a : {"dither_pmask_16bit", "dither_pmask_15bit", "clip_value"})
                for (int i = 0; i < 4; ++i)
                    w.push_back({q + a + "[" + std::to_string(i) + "]", 'u'});
        }
    }
    if (c.wp_mode == 4)
        for (const char *f : {"wait_en", "wait_dog_en", "wait_eu_id", "wait_job_id", "wait_task_id", "wait_timeout_cycle"})
            w.push_back({std::string("wait_job_cfg.") + f, 'u'});
    // Both flags are tested whatever the mode is, so a leftover warp flag adds the 1299
    // lens-shading lines to a remap or even a wait. The rows of the test therefore set both flags
    // explicitly.
    if (c.wp_mode == 3 || c.warp_config.lsc_enable || c.remap_config.lsc_enable) {
        w.push_back({"lsc_config.pixel_mode", 'd'});
        w.push_back({"lsc_config.channel_num", 'd'});
        const std::string p = "lsc_config.warp_lsc_config.";
        for (const char *f : {"height_base", "width_base", "height_upper", "width_upper", "mesh_startx", "mesh_starty",
                              "mesh_endx", "mesh_endy", "startx", "starty", "small_block_w", "small_block_h", "delta_size"})
            w.push_back({p + f, 'u'});
        for (int i = 0; i < 4; ++i)
            w.push_back({p + "cliped_value[" + std::to_string(i) + "]", 'u'});
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 20; ++k)
                for (int g = 0; g < 4; ++g)
                    w.push_back({p + "mesh_lut[" + std::to_string(r) + "][" + std::to_string(k) + "][" + std::to_string(g) + "]",
                                 'u'});
    }
    return w;
}

// The separator is kept as its own part because compare() checks its spacing too.
struct Line {
    std::string path, eq, value;
};

// Has the unit write into a temporary file and reads it back line by line, keeping the order. The
// rewind between writing and reading is required, as both use the same file position.
std::vector<Line> dump(npu_wb &unit, const std::string &prefix)
{
    FILE *f = std::tmpfile();
    unit.toFile(f, prefix);
    std::rewind(f);
    std::vector<Line> out;
    char buf[512];
    // Accepts "path = value;" and "path= value;" and demands the final newline, so a cut-off last
    // line is reported as well.
    static const std::regex line(R"((\S*)( = |= )([^;]*);\n)");
    while (std::fgets(buf, sizeof buf, f)) {
        std::cmatch m;
        if (!std::regex_match(buf, m, line)) {
            ADD_FAILURE() << "not a dump line: " << buf;
            continue;
        }
        out.push_back(Line{m[1], m[2], m[3]});
    }
    std::fclose(f);
    return out;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this function alone, and
// the caller goes on with its next row.
void compare(npu_wb &unit, const std::string &prefix)
{
    const npu_wb_config_t &c = unit.cfg;
    const std::vector<Line> got = dump(unit, prefix);
    const std::vector<Want> want = wanted(c);
    // Has to come before the loop, which indexes want by the position in got.
    ASSERT_EQ(got.size(), want.size());
    // CRC values are taken in turn from crc_wb and not from the config bytes under
    // wb_debug_config, which hold random data in this test.
    size_t crc = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const Want &w = want[i];
        EXPECT_EQ(got[i].path, prefix + "." + w.path) << i;
        // One line of the dump has no space before its equals sign, and that exact spacing is held
        // fixed here.
        EXPECT_EQ(got[i].eq, w.path == "remap_config.dy_offset" ? "= " : " = ") << w.path;
        std::string v;
        char b[32];
        switch (w.fmt) {
        case 'u': v = std::to_string(raw(c, w.path, false)); break;
        case 'd': v = std::to_string(static_cast<int64_t>(raw(c, w.path, true))); break;
        // Follows printf's %#lx, which leaves out the 0x prefix for zero: 32 gives 0x20, but 0
        // gives plain 0.
        case 'h': {
            const uint64_t x = raw(c, w.path, false);
            std::snprintf(b, sizeof b, "0x%" PRIx64, x);
            v = x == 0 ? "0" : b;
            break;
        }
        default:
            // CRCs are padded to eight digits, so 2 prints as 0x00000002 and 0 as 0x00000000,
            // unlike the 'h' format.
            std::snprintf(b, sizeof b, "0x%08x", unit.crc_wb.at(crc++));
            v = b;
        }
        EXPECT_EQ(got[i].value, v) << w.path;
    }
}

} // namespace

TEST(WbDump, EveryKindLineByLine)
{
    const struct {
        const char *name;
        uint32_t mode;
        uint8_t warp_lsc, remap_lsc, blend, border, ydrc;
    } rows[] = {
        {"warp", 0, 0, 0, 0, 0, 0},
        {"warp with lens shading", 0, 1, 0, 0, 0, 0},
        {"remap", 1, 0, 0, 0, 0, 0},
        {"remap with lens shading", 1, 0, 1, 0, 0, 0},
        {"blend and YDRC off", 2, 0, 0, 0, 0, 0},
        {"YDRC alone", 2, 0, 0, 0, 0, 1},
        {"blend with ranges and YDRC", 2, 0, 0, 1, 1, 1},
        {"blend without ranges", 2, 0, 0, 1, 0, 0},
        {"lens shading", 3, 0, 0, 0, 0, 0},
        {"wait", 4, 0, 0, 0, 0, 0},
        {"a mode past the kinds", 7, 0, 0, 0, 0, 0},
    };
    // Raised once per row, so the rows get different bytes while each run of the test repeats the
    // same ones.
    uint32_t seed = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto unit = std::make_unique<npu_wb>("wb", 2);
        auto c = std::make_unique<npu_wb_config_t>();
        std::mt19937 rng(seed++);
        auto *b = reinterpret_cast<uint8_t *>(c.get());
        // Random content makes it likely that a swapped field, a wrong width or a missing sign
        // shows up as a different number. The mode and the flags are overwritten afterwards, so
        // this fill must come first.
        for (size_t i = 0; i < sizeof *c; ++i)
            b[i] = static_cast<uint8_t>(rng());
        c->wp_mode = r.mode;
        c->warp_config.lsc_enable = r.warp_lsc;
        c->remap_config.lsc_enable = r.remap_lsc;
        c->blend_ydrc_config.blend_enable = r.blend;
        c->blend_ydrc_config.blend_config.blend_line_border_en = r.border;
        c->blend_ydrc_config.ydrc_enable = r.ydrc;
        // The seed was already raised above, so the first row sees 2 and gets no skip section, the
        // second sees 3 and gets one, and so on in turn.
        c->skip_cfg.skip_en = seed % 2;
        unit->setCfg(c.get());
        // The small values 2 and 0 exercise the zero padding, and four distinct values reveal a
        // wrong order.
        unit->crc_wb = {0x11111111u, 2, 0xdeadbeefu, 0};
        compare(*unit, "wb[3]");
    }
    // A wait dumps its head, the skip lines when set, and the six wait lines.
    npu_wb unit("wb", 2);
    unit.cfg.wp_mode = 4;
    // The address needs more than 32 bits. Printed through a 32-bit type it would come out as
    // 0x20.
    unit.cfg.skip_cfg = skip_cfg_t{1, 0x400000020ull, 0, 9};
    const std::vector<Line> l = dump(unit, "p");
    // 4 head lines, 4 skip lines and 6 wait lines, so the skip section takes indexes 4 to 7 and
    // the wait starts at 8.
    ASSERT_EQ(l.size(), 14u);
    EXPECT_EQ(l[5].value, "0x400000020") << "the full 64-bit address";
    EXPECT_EQ(l[6].value, "0");
    EXPECT_EQ(l[8].path, "p.wait_job_cfg.wait_en");
    EXPECT_EQ(l[13].path, "p.wait_job_cfg.wait_timeout_cycle");
}
