// The warp and blend register writer checked through the independent
// decoder and the register maps wb_warp, wb_remap, wb_blend, wb_lsc and
// warp_misc: job order and end entries per kind, every field rebuilt over
// records filled with pseudo-random values, the curve and mesh uploads by
// the rules of their registers, all entries on unit 2; the emission loop's
// waits, updates, recorded ranges and end sequence; the unused forms, the
// shadow and the diagnostics of a live unit; the warp and blend fixture
// through the stand-in planner.
#include "backend_test_util.h"
#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/warp_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Tarnwick;

namespace {

// Place of one config field inside npu_wb_config_t, in bytes. For an array field the size covers
// the whole array, so fieldValue has to divide it by the element count.
struct Field {
    size_t offset, size;
};

// Built once, on the first call: the include is read with L defined to turn each line's path into
// a string key. The keys are therefore the exact path text of that list, dots included.
const std::map<std::string, Field> &layout()
{
    static const std::map<std::string, Field> m = [] {
        std::map<std::string, Field> out;
#define L(path, off, sz) out[#path] = Field{off, sz};
#include "npu_wb_config_layout.inc"
#undef L
        return out;
    }();
    return m;
}

// Reads a field straight from the record's bytes, so the expected values owe nothing to the writer
// under test. A path the layout knows is read whole; otherwise the last [n] is taken as an element
// index. The bytes land in the low end of v without sign extension, so a 32-bit -1 reads as
// 0xffffffff.
uint64_t fieldValue(const npu_wb_config_t &c, const std::string &path)
{
    std::string base = path;
    size_t index = 0, count = 1;
    if (!layout().count(path)) {
        const size_t br = path.rfind('[');
        base = path.substr(0, br);
        index = std::stoul(path.substr(br + 1));
        const std::string leaf = base.substr(base.rfind('.') + 1);
        // The layout has no element counts, so the count follows from the leaf name, with 4 as the
        // default: a 16-byte field then has 4-byte elements, and [2] reads bytes 8 to 11. An array
        // of another length needs its own case here, or the wrong bytes are compared.
        count = leaf.find("range") == 0 ? 8 : leaf == "y_coeff" ? 5 : leaf.find("dither_lsfr") == 0 ? 2
                                         : (leaf == "jump_thr" || leaf == "jump_skip") ? 3 : 4;
    }
    const auto it = layout().find(base);
    if (it == layout().end()) {
        ADD_FAILURE() << "no field " << path;
        return 0;
    }
    const size_t elem = it->second.size / count;
    uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&c) + it->second.offset + index * elem, elem);
    return v;
}

std::vector<mcdec::entry> entriesOf(const warp_dev_t &d)
{
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const cmd_entry_t &e : d.cmd_queue.entries)
        w.emplace_back(e.cmd_l, e.value);
    return mcdec::decode_words(w);
}

// Reduces entries to their register numbers so that a whole job can be compared as one list.
// Everything that is not a register write becomes -1, which is how the closing fence appears in
// kEnd2.
std::vector<int> regsOf(const std::vector<mcdec::entry> &e)
{
    std::vector<int> r;
    for (const auto &x : e)
        r.push_back(x.k == mcdec::kind::reg ? x.reg : -1);
    return r;
}

// Both ends are included: range(0x008, 0x017) gives 16 registers.
std::vector<int> range(int lo, int hi)
{
    std::vector<int> r;
    for (int i = lo; i <= hi; ++i)
        r.push_back(i);
    return r;
}

std::vector<int> cat(std::vector<std::vector<int>> parts)
{
    std::vector<int> out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A record with every option off, on unit 2. Tests switch on just what they check, so each extra
// entry in a job can be traced to the flag that was set.
std::unique_ptr<npu_wb_config_t> zeroJob(uint32_t mode)
{
    auto j = std::make_unique<npu_wb_config_t>();
    std::memset(j.get(), 0, sizeof *j);
    j->eu_id = 2;
    j->wp_mode = mode;
    return j;
}

// The entries one job writer appends for the record.
std::vector<mcdec::entry> job(const npu_wb_config_t &c)
{
    // Every call starts from a fresh queue and a cleared image, so a test may change the record
    // and call again without seeing earlier entries. The work has two steps: the record is
    // converted to a register image, then the image is appended to the queue.
    warp_dev_t dev{};
    warp_queue_init(&dev, 2, 16);
    auto img = std::make_unique<warp_job_img_t>();
    std::memset(img.get(), 0, sizeof *img);
    switch (c.wp_mode) {
    case 0:
        wb_cfg_to_warp(&c, img.get());
        warp_create_warp(&dev, img.get());
        break;
    case 1:
        wb_cfg_to_remap(&c, img.get());
        warp_create_remap(&dev, img.get());
        break;
    case 2:
        wb_cfg_to_blend(&c, img.get());
        warp_create_blend(&dev, img.get());
        break;
    // Mode 3 lands here, and so would any higher mode; the emission tests give modes 4 and 5 to
    // npu_gen_wb_cmds instead.
    default:
        wb_cfg_to_lsc(&c, img.get());
        warp_create_lsc(&dev, img.get());
        break;
    }
    const auto e = entriesOf(dev);
    for (const auto &x : e)
        EXPECT_EQ(x.unit, 2) << x.index;
    return e;
}

// Returns the first write of the register. One that is written more than once, such as 0x007
// around an upload, has to be checked by its position in the list. A missing register records a
// failure and yields 0, so the test carries on.
uint32_t valueOf(const std::vector<mcdec::entry> &e, int reg)
{
    for (const auto &x : e)
        if (x.k == mcdec::kind::reg && x.reg == reg)
            return x.value;
    ADD_FAILURE() << "register 0x" << std::hex << reg << " not written";
    return 0;
}

// The tail shared by all four kinds: 0x04b carries the job's mode, 0x04c carries 1, and a fence
// closes the job. The mode is thus always the third entry from the end.
const std::vector<int> kEnd2 = {0x04b, 0x04c, -1};

} // namespace

TEST(WbWriter, JobOrderPerKind)
{
    // Warp and blend with nothing optional: 36 and 33 entries.
    auto w = zeroJob(0);
    // The count adds up as 16 + 12 + 5 + 3 = 36. For the blend below it is 28 for blendHead, 2
    // more registers and the 3 closing entries, which makes 33.
    EXPECT_EQ(regsOf(job(*w)), cat({range(0x008, 0x017), range(0x01a, 0x025), {0x096, 0x018, 0x019, 0x046, 0x047}, kEnd2}));
    EXPECT_EQ(job(*w).size(), 36u);
    auto b = zeroJob(2);
    const std::vector<int> blendHead = cat({{0x00a, 0x00b}, range(0x020, 0x025), range(0x04d, 0x052), {0x03c, 0x03d},
                                            range(0x053, 0x05a), range(0x03e, 0x040), {0x046}});
    EXPECT_EQ(regsOf(job(*b)), cat({blendHead, {0x096, 0x048}, kEnd2}));
    EXPECT_EQ(job(*b).size(), 33u);
    // Warp with bound lines, jumps and the lens-shading registers.
    w->warp_config.border_line_en = 1;
    w->warp_config.lsc_enable = 1;
    w->wb_addr_config.slice_addr.jump_en = 1;
    w->wb_addr_config.dst_addr.jump_en = 1;
    w->wb_addr_config.dxdy_addr.jump_en = 1; // not taken by a warp
    std::vector<int> lines;
    // The bound lines go out line by line, not register block by block: 0x0b4, 0x0b8, 0x0bc, then
    // 0x0b5, 0x0b9, 0x0bd, and so on.
    for (int j = 0; j < 4; ++j)
        lines.insert(lines.end(), {0x0b4 + j, 0x0b8 + j, 0x0bc + j});
    EXPECT_EQ(regsOf(job(*w)), cat({range(0x008, 0x017), range(0x01a, 0x025), {0x096}, range(0x097, 0x09a),
                                    range(0x0a3, 0x0a6), {0x018, 0x019}, lines, {0x046}, range(0x064, 0x06b), {0x047},
                                    kEnd2}));
    // Register 0x096 has one enable bit per address channel: bit 0 for the slice, bit 1 for dxdy,
    // bit 3 for the destination. 0x9 is slice plus destination; the dxdy jump set above leaves no
    // bit behind.
    EXPECT_EQ(valueOf(job(*w), 0x096), 0x9u);
    // Remap with upsizing.
    auto r = zeroJob(1);
    r->remap_config.dxdy_upsize_en = 1;
    r->wb_addr_config.dxdy_addr.jump_en = 1;
    EXPECT_EQ(regsOf(job(*r)), cat({range(0x008, 0x00b), range(0x020, 0x028), {0x096}, range(0x09b, 0x09e),
                                    range(0x01a, 0x01f), {0x018, 0x019}, range(0x032, 0x036), {0x038, 0x039, 0x041, 0x046, 0x047},
                                    kEnd2}));
    // Blend with every part; the alpha channel only without mask extraction.
    b->blend_ydrc_config.blend_enable = 1;
    b->blend_ydrc_config.blend_config.mask_upsize_en = 1;
    b->blend_ydrc_config.blend_config.mask_byr2rggb_en = 1;
    b->blend_ydrc_config.blend_config.blend_line_border_en = 1;
    // channel_num is a power of two: 2 means four channels and so four sets of range registers.
    b->blend_ydrc_config.channel_num = 2;
    b->blend_ydrc_config.ydrc_enable = 1;
    b->ydrc_lut_update_en = 1;
    std::vector<int> ranges;
    // Twelve registers per channel, 8 apart, with the channel as offset: channel 0 uses 0x0c0,
    // 0x0c8 up to 0x118, channel 1 uses 0x0c1, 0x0c9 up to 0x119. The spacing leaves room for
    // eight channels.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 12; ++k)
            ranges.push_back(0x0c0 + 8 * k + i);
    std::vector<int> curve{0x007, 0x077, 0x06e};
    curve.insert(curve.end(), 256, 0x070);
    curve.push_back(0x007);
    EXPECT_EQ(regsOf(job(*b)), cat({blendHead, range(0x026, 0x02b), range(0x032, 0x037), {0x049}, ranges, {0x03a, 0x03b},
                                    curve, range(0x05b, 0x061), range(0x08d, 0x095), {0x096, 0x048}, kEnd2}));
    // The record keeps the settings made above, so only the differences count: mask extraction
    // drops 0x029 to 0x02b, and channel_num 4 cuts the ranges to the first twelve entries.
    b->blend_ydrc_config.blend_config.mask_ext_en = 1;
    b->blend_ydrc_config.channel_num = 4; // 16 channels use one set
    b->ydrc_lut_update_en = 0;            // YDRC on, no curve: no YDRC register
    EXPECT_EQ(regsOf(job(*b)), cat({blendHead, range(0x026, 0x028), range(0x032, 0x037), {0x049},
                                    std::vector<int>(ranges.begin(), ranges.begin() + 12), {0x03a, 0x03b}, {0x096, 0x048},
                                    kEnd2}));
    // Flags compare with 1: a blend_enable of 2 takes the section but writes no blend block.
    b->blend_ydrc_config.blend_enable = 2;
    EXPECT_EQ(regsOf(job(*b)).size(), 33u);
    // Lens shading: the destination and the second read channel.
    auto l = zeroJob(3);
    l->lsc_mesh_update_en = 1;
    const auto le = job(*l);
    // Six destination registers, 0x096, the mesh upload of 659 entries, eight lens-shading
    // registers, 0x046 and the three closing entries. The upload is 2 opening entries, 16 rows of
    // 1 + 40, and 1 closing entry.
    EXPECT_EQ(le.size(), 6u + 1 + 659 + 8 + 1 + 3);
    EXPECT_EQ(regsOf(std::vector<mcdec::entry>(le.begin(), le.begin() + 7)), cat({range(0x023, 0x028), {0x096}}));
    EXPECT_EQ(regsOf(std::vector<mcdec::entry>(le.end() - 12, le.end())), cat({range(0x064, 0x06b), {0x046}, kEnd2}));
    EXPECT_EQ(le[le.size() - 3].value, 3u);
}

// Round trip over random records: job() writes the entries, the decoder rebuilds the fields from
// them with the register map, and each mapped bit range is compared with the bytes of the record.
// A field that the writer drops, shifts or truncates shows up under its own path.
TEST(WbWriter, EveryFieldRebuiltFromTheWords)
{
    const struct {
        uint32_t mode;
        const char *map;
    } kinds[] = {{0, "wb_warp"}, {1, "wb_remap"}, {2, "wb_blend"}, {3, "wb_lsc"}};
    for (const auto &k : kinds)
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(k.map) + " seed " + std::to_string(seed));
            auto c = zeroJob(k.mode);
            // The seed differs for each of the twelve runs, and the generator's sequence is fixed
            // by the C++ standard, so a failure repeats exactly.
            std::mt19937 rng(seed * 7 + k.mode);
            auto *b = reinterpret_cast<uint8_t *>(c.get());
            // This also overwrites eu_id. The unit that job() expects comes from warp_queue_init,
            // not from the record.
            for (size_t i = 0; i < sizeof *c; ++i)
                b[i] = static_cast<uint8_t>(rng());
            // The control fields are put back after the fill. Without this the mode would be
            // random and job() would run another writer than the map belongs to. Flags that enable
            // a section are set to exactly 1, because any other nonzero value leaves the section
            // out. The mesh upload stays off here and is checked in CurveAndMeshUploads.
            c->wp_mode = k.mode;
            c->lsc_mesh_update_en = 0;
            c->ydrc_lut_update_en = 1;
            for (wb_addr_cfg_t *a : {&c->wb_addr_config.slice_addr, &c->wb_addr_config.dst_addr, &c->wb_addr_config.dxdy_addr,
                                     &c->wb_addr_config.alpha_addr})
                a->jump_en = 1;
            // The ORed registers: fields kept to their slots.
            auto section = [](auto &s) {
                s.ctrl_bit1 &= 1;
                s.ctrl_bit2 &= 1;
                s.lsc_enable = 1;
                s.border_line_en = 1;
                s.dst_skip_en &= 1;
                s.interp_mode &= 1;
                s.border_mode &= 3;
                s.corner_mode &= 3;
            };
            section(c->warp_config);
            section(c->remap_config);
            c->remap_config.dxdy_lsft_bits &= 0xf;
            c->remap_config.dxdy_upsize_en = 1;
            wb_blend_ydrc_cfg_t &by = c->blend_ydrc_config;
            wb_blend_cfg_t &bc = by.blend_config;
            by.blend_enable = by.ydrc_enable = 1;
            by.channel_num = 3; // eight channels of ranges
            bc.mask_ext_en = 0;
            bc.mask_upsize_en = bc.mask_byr2rggb_en = bc.blend_line_border_en = 1;
            for (uint8_t *f : {&bc.mask_ext_dual, &bc.mask1_gen_en, &bc.mask_ch_repeat_en, &bc.alpha_clip_en})
                *f &= 1;
            bc.mask_frac_bits &= 0xf;
            wb_ydrc_cfg_t &y = by.ydrc_config;
            // With dither off the writer puts 0 in the dither registers, and the random dither
            // fields could not be rebuilt from them.
            y.dither_en = 1;
            y.dither_clear &= 1;
            y.extra_btm &= 7;
            y.extra_top &= 7;
            y.extra_right &= 0x1f;
            y.extra_left &= 0x1f;
            wb_warp_lsc_cfg_t &l = c->lsc_config.warp_lsc_config;
            for (uint8_t *f : {&l.mesh_startx, &l.mesh_starty, &l.mesh_endx, &l.mesh_endy})
                *f &= 0x1f;
            const auto e = job(*c);
            const auto &map = mcdec::regmap(k.map);
            const auto fields = mcdec::rebuild(e, map);
            size_t checked = 0;
            for (const auto &r : map) {
                const unsigned n = r.fhi - r.flo + 1;
                // Selects the bits flo to fhi of the field, not of the register: flo 4 and fhi 7
                // give n = 4 and m = 0xf0. A field split over several registers has several map
                // rows, and each row checks its own part. Full width is a separate case because
                // shifting a 64-bit value by 64 is undefined.
                const uint64_t m = (n >= 64 ? ~0ull : (1ull << n) - 1) << r.flo;
                // Stops here when a path was not rebuilt, since fields.at below would throw on it.
                ASSERT_TRUE(fields.count(r.path)) << r.path << " register 0x" << std::hex << r.reg;
                EXPECT_EQ(fields.at(r.path) & m, fieldValue(*c, r.path) & m)
                    << r.path << " bits " << r.flo << "-" << r.fhi << " of register 0x" << std::hex << r.reg;
                ++checked;
            }
            // Keeps the test from passing on an empty or nearly empty map.
            EXPECT_GT(checked, 30u);
            // Line counts, the mode-dependent constants.
            const wb_addr_cfg_t &dst = c->wb_addr_config.dst_addr;
            // The record holds the line count minus one, while the register takes the count itself
            // in 13 bits above bit 16.
            EXPECT_EQ(valueOf(e, 0x025) >> 16 & 0x1fffu, (dst.line_num_m1 + 1u) & 0x1fffu);
            EXPECT_EQ(e[e.size() - 3].value, k.mode) << "register 0x04b";
            EXPECT_EQ(e[e.size() - 2].value, 1u);
            EXPECT_EQ(e.back().k, mcdec::kind::fence);
            if (k.mode == 3) {
                EXPECT_EQ(valueOf(e, 0x06a), 0u);
                // The differences are cut to 16 bits because random bounds may have upper below
                // base: 5 - 10 gives 0xfffb. Without the cast on the width, the sign bits of a
                // negative result would run into the height half.
                EXPECT_EQ(valueOf(e, 0x06b), (static_cast<uint16_t>(l.width_upper - l.width_base)) |
                                                 static_cast<uint32_t>(static_cast<uint16_t>(l.height_upper - l.height_base)) << 16);
                // All four channels have jump_en set, yet just bits 1 and 3 remain, the channels
                // that lens shading uses.
                EXPECT_EQ(valueOf(e, 0x096), 0xau) << "dxdy and dst only";
            }
        }
}

TEST(WbWriter, ValuesOfTheRegisterMap)
{
    auto w = zeroJob(0);
    w->wb_addr_config.slice_addr.start_addr = 0x400000040ull;
    w->wb_addr_config.slice_addr.line_num_m1 = 8191;
    w->warp_config.corner[2] = wb_point_t{5, 40000};
    w->warp_config.border_const = 0xffff;
    w->warp_config.corner_mode = 3;
    auto e = job(*w);
    // The address is stored in units of 16 bytes: 0x400000040 >> 4 = 0x40000004. That is how an
    // address above 32 bits fits one register.
    EXPECT_EQ(valueOf(e, 0x020), 0x40000004u);
    EXPECT_EQ(valueOf(e, 0x022) >> 16, 0u) << "8192 lines do not fit 13 bits";
    // x goes in the upper half and y in the lower: 5 << 16 with 40000 = 0x9c40. Corner 2 is the
    // third register from 0x01a.
    EXPECT_EQ(valueOf(e, 0x01c), 0x00059c40u);
    // The border constant fills the upper half and corner_mode sits in bits 14 and 15: 3 << 14 =
    // 0xc000.
    EXPECT_EQ(valueOf(e, 0x047), 0xffffc000u);
    auto b = zeroJob(2);
    b->blend_ydrc_config.blend_enable = 1;
    b->blend_ydrc_config.blend_config.mask0_ratio = 0x80;
    b->blend_ydrc_config.blend_config.mask1_ratio = 0x80;
    b->blend_ydrc_config.blend_config.mask_frac_bits = 7;
    e = job(*b);
    EXPECT_EQ(valueOf(e, 0x048), 0x80807100u);
    // A matrix entry split over three registers, a negative one in full.
    w->warp_config.M01 = -1;
    w->warp_config.M00 = 0x7fffffffffffll;
    e = job(*w);
    // Two 48-bit entries share three registers. 0x00c has the low 32 bits of M00; 0x00d has its
    // top 16 bits, 0x7fff, in the lower half and the low 16 bits of M01 in the upper half; 0x00e
    // has the other 32 bits of M01. The -1 must come out as ones throughout.
    EXPECT_EQ(valueOf(e, 0x00c), 0xffffffffu);
    EXPECT_EQ(valueOf(e, 0x00d), 0xffff7fffu);
    EXPECT_EQ(valueOf(e, 0x00e), 0xffffffffu);
    // YDRC on with dither off: the dither registers carry 0.
    b->blend_ydrc_config.ydrc_enable = 1;
    b->ydrc_lut_update_en = 1;
    // Nonzero dither parameters, so that the zeros checked below come from dither_en being off and
    // not from an empty record.
    b->blend_ydrc_config.ydrc_config.dither_scale = 77;
    b->blend_ydrc_config.ydrc_config.dither_pmask_15bit[3] = 5;
    e = job(*b);
    for (int r = 0x08d; r <= 0x095; ++r)
        EXPECT_EQ(valueOf(e, r), 0u) << std::hex << r;
}

TEST(WbWriter, CurveAndMeshUploads)
{
    auto b = zeroJob(2);
    std::mt19937 rng(3);
    for (uint32_t &v : b->blend_ydrc_config.ydrc_config.lut)
        v = rng();
    b->blend_ydrc_config.ydrc_enable = 1;
    b->ydrc_lut_update_en = 1;
    auto e = job(*b);
    size_t at = 0;
    // Finds the opening of the upload; the later offsets count from it. 0x007 is written twice,
    // with 2 to open the curve upload and with 0 to close it.
    while (e[at].reg != 0x007)
        ++at;
    EXPECT_EQ(e[at].value, 2u);
    EXPECT_EQ(e[at + 1].reg, 0x077);
    EXPECT_EQ(e[at + 2].reg, 0x06e);
    // The table has 257 entries. Entry 256 goes alone through 0x06e, then entries 0 to 255 go
    // through 0x070 in order, so entry i is at at + 3 + i and the closing write at at + 259. Each
    // value is cut to 30 bits.
    EXPECT_EQ(e[at + 2].value, b->blend_ydrc_config.ydrc_config.lut[256] & 0x3fffffffu) << "the last entry first";
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(e[at + 3 + i].reg, 0x070);
        EXPECT_EQ(e[at + 3 + i].value, b->blend_ydrc_config.ydrc_config.lut[i] & 0x3fffffffu) << i;
    }
    EXPECT_EQ(e[at + 259].reg, 0x007);
    EXPECT_EQ(e[at + 259].value, 0u);

    auto w = zeroJob(0);
    w->warp_config.lsc_enable = 1;
    w->lsc_mesh_update_en = 1;
    for (auto &row : w->lsc_config.warp_lsc_config.mesh_lut)
        for (auto &col : row)
            for (uint32_t &g : col)
                g = rng();
    e = job(*w);
    at = 0;
    while (e[at].reg != 0x007)
        ++at;
    // The mesh by the rules of its registers: a row address, then per column
    // two gain pairs; rows in bank order, 20 words apart within a bank.
    size_t i = at + 2;
    std::vector<int> rows;
    for (int n = 0; n < 16; ++n) {
        ASSERT_EQ(e[i].reg, 0x071);
        const uint32_t a = e[i++].value;
        // Recovers the mesh row from its address. The address is 128 * bank + 20 * slot and the
        // row is bank + 4 * slot: 20 gives row 4, 128 gives row 1, and 188 gives bank 1, slot 3,
        // row 13. The gains are then compared with that row, and the order of the rows is checked
        // after the loop.
        const int row = static_cast<int>(a / 128 + 4 * (a % 128 / 20));
        rows.push_back(row);
        for (int c = 0; c < 20; ++c) {
            const uint32_t *g = w->lsc_config.warp_lsc_config.mesh_lut[row][c];
            ASSERT_EQ(e[i].reg, 0x072);
            // Each gain keeps 11 bits; the first of a pair is in the low half, the second starts
            // at bit 16.
            EXPECT_EQ(e[i++].value, (g[0] & 0x7ffu) | (g[1] & 0x7ffu) << 16);
            ASSERT_EQ(e[i].reg, 0x073);
            EXPECT_EQ(e[i++].value, (g[2] & 0x7ffu) | (g[3] & 0x7ffu) << 16);
        }
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}));
    // The first row address is at at + 2 and its 40 gain words end at at + 42, so the second
    // address follows at at + 43.
    EXPECT_EQ(e[at + 43].value, 20u) << "row 4 second, at row address 20";
    EXPECT_EQ(e[i].reg, 0x007);
    EXPECT_EQ(i - at + 1, 659u);
}

namespace {

// One short text per entry, so a whole sequence can be compared as strings and a mismatch can be
// read directly. Register numbers and values are in hex; task, job and unit numbers are decimal.
std::vector<std::string> listing(const warp_dev_t &d)
{
    std::vector<std::string> out;
    for (const mcdec::entry &e : entriesOf(d)) {
        EXPECT_EQ(e.unit, 2) << e.index;
        switch (e.k) {
        case mcdec::kind::reg: out.push_back(string_format("w%03x=%x", e.reg, e.value)); break;
        case mcdec::kind::update: out.push_back(string_format("update %u:%u", e.task, e.job)); break;
        case mcdec::kind::wait: out.push_back(string_format("wait %u:%u:%u", e.wait_eu, e.task, e.job)); break;
        default: out.push_back(mcdec::kind_name(e.k)); break;
        }
    }
    return out;
}

} // namespace

// Runs five records through the emission loop, once with and once without cv_post_process, and
// compares the queue by index. The indices depend on each other: one entry more or less in an
// early job moves all later expectations, the recorded ranges included.
TEST(WbEmission, WaitsUpdatesRangesAndTheClosingSequence)
{
    for (const uint8_t post : {0, 1}) {
        SCOPED_TRACE(post);
        std::vector<npu_wb_config_t> jobs(5);
        for (auto &j : jobs)
            j = *zeroJob(0);
        // Appears in the listing as "update 0:3"; the wait of the next record appears as "wait
        // 4:1:9", that is unit, task, job.
        jobs[0].update_job_cfg = update_job_cfg_t{1, 0, 3, 2, 1};
        jobs[1].wp_mode = 4;
        jobs[1].wait_job_cfg = wait_job_cfg_t{1, 1, 9, 1, 4, 0xffffffffu};
        jobs[2].wp_mode = 4; // a wait without wait_en
        jobs[3].wp_mode = 5; // only the skip handling
        jobs[3].skip_cfg = skip_cfg_t{1, 0x100, 0, 4};
        jobs[4].wp_mode = 2;
        jobs[4].skip_cfg = jobs[3].skip_cfg; // the same bridle: one region
        KZ_NPU npu;
        model_file_param_t &fp = npu.model_param.file_param;
        fp.wb_cfg_num = 5;
        fp.runtime_var = 1;
        fp.cv_post_process = post;
        fp.last_eu_id = 2;
        npu_gen_wb_cmds(npu, jobs.data());
        // The loop writes back into the caller's records: wait_emitted tells whether a wait really
        // went into the queue.
        EXPECT_EQ(jobs[1].wait_emitted, 1u);
        EXPECT_EQ(jobs[2].wait_emitted, 0u);
        EXPECT_EQ(npu.intr_count, post ? 0u : 1u);
        const std::vector<std::string> l = listing(npu.warp_dev);
        ASSERT_GE(l.size(), 76u);
        EXPECT_EQ(l[0], "w12e=1");
        // Entry 0 switches the statistics on and the 36 entries of the plain warp follow, so its
        // fence is at 36.
        EXPECT_EQ(l[36], "fence");
        // Entries 37 to 41: job 0's update and job 1's wait, each behind a nop, then the skip of
        // job 3. Job 2 adds nothing, and job 4 adds no second skip because its settings equal
        // those of job 3.
        std::vector<std::string> want{"nop", "update 0:3", "nop", "wait 4:1:9", "skip"};
        EXPECT_EQ(std::vector<std::string>(l.begin() + 37, l.begin() + 42), want);
        EXPECT_EQ(l[42], "w00a=0") << "the blend after the skip entry";
        const size_t blend_end = 42 + 33;
        std::vector<std::string> tail(l.begin() + static_cast<std::ptrdiff_t>(blend_end), l.end());
        std::vector<std::string> end;
        if (!post)
            end.insert(end.end(), {"nop", "interrupt"});
        end.push_back("w12e=0");
        // Nops fill up until the closing register write falls on index 3 modulo 4. Without
        // post-processing, three entries after index 75 give n = 78, so one nop is added; with it,
        // one entry gives n = 76 and three nops. Both ways 0x1ff is written at index 79, which
        // leaves the queue length a multiple of 4, also after the four extra nops.
        for (size_t n = blend_end + end.size(); n % 4 != 3; ++n)
            end.push_back("nop");
        end.push_back("w1ff=af00af");
        if (post)
            end.insert(end.end(), {"nop", "nop", "nop", "nop"});
        EXPECT_EQ(tail, end);
        // The skip region opened by job 3 covers the blend (and the interrupt) and
        // closes before the statistics go off.
        const cmd_entry_t skip = npu.warp_dev.cmd_queue.entries[41];
        // The count covers the 33 blend entries, plus the nop and the interrupt when there is one.
        EXPECT_EQ(mcdec::decode_words({{skip.cmd_l, skip.value}})[0].skip_count, 33u + (post ? 0u : 2u));
        // Ranges by job index, with the end not included. Job 1 starts at 39 because the nop and
        // update before it belong to no range, job 2 is recorded as empty, and job 3, which has
        // just the skip handling, gets no range.
        const cmd_positions_t expect{{0, {1, 37}}, {1, {39, 41}}, {2, {41, 41}}, {4, {42, 75}}};
        EXPECT_EQ(npu.cmd_positions[2], expect);
    }
    // Records of other units are refused.
    auto other = zeroJob(0);
    other->eu_id = 3;
    KZ_NPU npu;
    npu.model_param.file_param.wb_cfg_num = 1;
    EXPECT_THROW(npu_gen_wb_cmds(npu, other.get()), npu_instructor::InvalidParamsError);
    // The refusal comes before the unit is marked as used.
    EXPECT_EQ(npu.eu_used[2], 0u);
}

TEST(WbWriter, UnusedFormsAndTheShadow)
{
    warp_dev_t dev{};
    warp_queue_init(&dev, 2, 16);
    const uint32_t four[4] = {1, 2, 3, 4}, two[2] = {5, 6}, mat[8] = {1, 2, 3, 4, 5, 6, 7, 8}, off[4] = {9, 10, 11, 12};
    warp_write_four_words(&dev, four);
    warp_write_two_words(&dev, two);
    warp_write_ccm(&dev, mat, off);
    uint32_t table[257], a[16], b[16];
    for (uint32_t i = 0; i < 257; ++i)
        table[i] = 1000 + i;
    for (uint32_t i = 0; i < 16; ++i) {
        a[i] = 100 + i;
        b[i] = 200 + i;
    }
    warp_write_table(&dev, 0x1234, 0x5678, table, a, b);
    const auto e = entriesOf(dev);
    // The table upload is 2 entries and then 16 groups of 35: two words from a and b, a gate, and
    // 16 pairs of table entry and gate.
    ASSERT_EQ(e.size(), 4u + 2 + 12 + 2 + 16 * 35);
    EXPECT_EQ(regsOf(std::vector<mcdec::entry>(e.begin(), e.begin() + 18)),
              cat({range(0x12f, 0x132), {0x06c, 0x06d}, range(0x07a, 0x085)}));
    EXPECT_EQ(e[18].reg, 0x086);
    EXPECT_EQ(e[18].value, 0x12345678u);
    // Entry 256 of the table, 1000 + 256, is sent ahead of the groups, as in the curve upload.
    EXPECT_EQ(e[19].value, 1256u);
    // Group 1: its two words, the gate, then entry, gate per table entry.
    const size_t g1 = 20 + 35;
    EXPECT_EQ(e[g1].value, 101u);
    EXPECT_EQ(e[g1 + 1].value, 201u);
    EXPECT_EQ(e[g1 + 2].value, 16u | 0x300u);
    EXPECT_EQ(e[g1 + 3].value, 1016u);
    EXPECT_EQ(e[g1 + 4].value, 16u | 0x400u);
    EXPECT_EQ(e[g1 + 34].value, 16u | 0x400u | 15u);

    warp_dev_t s{};
    s.shadow_groups[4] = 1; // the matrix registers
    warp_shadow_init(&s);
    // The result is 1 when the write has to be sent. Each check also stores the value, so the
    // calls depend on their order: the same register and value give 1 first and 0 after, unless
    // the register is forced or in a marked group. The second argument selects one of two separate
    // tables.
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x100, 7), 1);
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x100, 7), 0) << "a repeated write is not needed";
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x04c, 1), 1);
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x04c, 1), 1) << "forced";
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x00c, 1), 1);
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x00c, 1), 1) << "a patched group";
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x051, 1), 1);
    EXPECT_EQ(warp_shadow_check(&s, 0, 0x051, 1), 0) << "its group flag is clear";
    EXPECT_EQ(warp_shadow_check(&s, 0, 600, 1), 1);
    EXPECT_EQ(warp_shadow_check(&s, 1, 0x04c, 1), 1);
    EXPECT_EQ(warp_shadow_check(&s, 1, 0x04c, 1), 0) << "the second table has no force marks";
}

namespace {

// Plain memory in place of the unit's registers, indexed by register number. It is volatile
// because a test thread changes it while the code under test polls it.
struct alignas(64) RegBlock {
    volatile uint32_t w[512];
};

// A device whose register base points into its own block. Because dev keeps that address as a
// number, a Live must stay where it was built: a copy would still read and write the registers of
// the first object.
struct Live {
    RegBlock block{};
    warp_dev_t dev{};
    Live()
    {
        warp_queue_init(&dev, 2, 16);
        dev.reg_base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block.w[0]));
    }
};

} // namespace

TEST(WbDiag, ErrorIdsStatusAndCompletion)
{
    const struct {
        uint32_t id;
        const char *line;
    } rows[] = {
        {0xefff, ""},
        {0xf000, "[Error]warp_check_error_id: WARP EU[2]: Undefine Error:f000.\r\n"},
        {0xf001, "[Error]warp_check_error_id: WARP EU[2]: AXI Read Response Error.\r\n"},
        {0xf002, "[Error]warp_check_error_id: WARP EU[2]: AXI Write Response Error.\r\n"},
        {0xf003, "[Error]warp_check_error_id: WARP EU[2]: DRC Lut update error.\r\n"},
        {0xf004, "[Error]warp_check_error_id: WARP EU[2]: Compute Error.\r\n"},
        {0xf005, "[Error]warp_check_error_id: WARP EU[2]: Cmd Crc Error.\r\n"},
        {0xf006, "[Error]warp_check_error_id: WARP EU[2]: Qstart Error.\r\n"},
        {0xf007, "[Error]warp_check_error_id: WARP EU[2]: Qjump Error.\r\n"},
        {0xf008, "[Error]warp_check_error_id: WARP EU[2]: Undefine Error:f008.\r\n"},
    };
    for (const auto &r : rows) {
        Live live;
        // The upper half is filled to show that the id is taken from the low 16 bits alone.
        live.block.w[2] = 0x77770000u | r.id;
        testing::internal::CaptureStdout();
        warp_error_handler(&live.dev);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line) << std::hex << r.id;
        // Register 3 is written with 1 for every id, even for 0xefff, which prints nothing.
        EXPECT_EQ(live.block.w[3], 1u);
    }
    Live live;
    live.block.w[0] = 0x00a53c00u;
    // The fields of 0x00a53c00 are the stage in bits 16 to 23, the major number in bits 12 to 15
    // and the minor in bits 8 to 11.
    const warp_version_t v = warp_get_version(&live.dev);
    EXPECT_EQ(v.major, 0x3u);
    EXPECT_EQ(v.minor, 0xcu);
    EXPECT_EQ(v.stage, 0xa5u);
    live.block.w[76] = 0x15u; // bits 0, 2, 4
    uint8_t flags[5];
    EXPECT_EQ(warp_get_status(&live.dev, flags), 1u);
    const uint8_t want[5] = {1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(flags, want, 5), 0);
    live.block.w[300] = 11;
    live.block.w[301] = 12;
    uint32_t words[2] = {};
    EXPECT_EQ(warp_get_status_words(&live.dev, words), 12u);
    EXPECT_EQ(words[0], 11u);
    // The output array is optional; the second word is returned either way.
    EXPECT_EQ(warp_get_status_words(&live.dev, nullptr), 12u);
    warp_read_statistic(&live.dev);
    const int64_t t0 = warp_time_us();
    EXPECT_GE(warp_time_us(), t0);
    std::atomic<bool> started{false};
    std::thread unit([&] {
        // Holds the write back until the main thread is about to wait. The block starts at zero,
        // so warp_wait_done returns once register 511 becomes nonzero, and it hands back the value
        // found there.
        while (!started.load())
            std::this_thread::yield();
        live.block.w[511] = 5;
    });
    started = true;
    EXPECT_EQ(warp_wait_done(&live.dev), 5u);
    // The thread uses live and started by reference, so it has to end before they go out of scope.
    unit.join();
}

TEST(WbEmission, TheFixtureThroughThePlannerAndTheFile)
{
    const mini_planner::result_t r = mini_planner::compile(nbt::readFixture("warp_blend"));
    EXPECT_EQ(r.file_param.wb_cfg_num, 3u);
    EXPECT_EQ(r.wb_jobs.size(), 3u);
    EXPECT_EQ(r.wb_jobs[0].wp_mode, 4u);
    EXPECT_EQ(r.wb_jobs[2].blend_ydrc_config.ydrc_enable, 1u);
    ASSERT_EQ(r.mcode_param.eu_info[2].en, 1u);
    const auto e = mcdec::decode(r.mcode.data(), r.mcode.size());
    // Offset and size count entries, not bytes, and select the part of the shared stream that
    // belongs to unit 2.
    const uint32_t at = r.mcode_param.eu_info[2].offset, n = r.mcode_param.eu_info[2].real_size;
    int kinds = 0, curve = 0, waits = 0;
    bool named = false;
    for (uint32_t i = at; i < at + n; ++i) {
        EXPECT_EQ(e[i].unit, 2) << i;
        if (e[i].k == mcdec::kind::reg && e[i].reg == 0x04b)
            kinds = kinds * 10 + static_cast<int>(e[i].value) + 1;
        curve += e[i].reg == 0x070;
        waits += e[i].k == mcdec::kind::wait;
        named = named || mcdec::describe(e[i]).find("warp_config.M01") != std::string::npos;
    }
    EXPECT_EQ(kinds, 13) << "a warp, then a blend";
    EXPECT_EQ(curve, 256);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(named);
}
