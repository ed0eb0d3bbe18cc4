// The DMA register writer checked through the independent decoder: block
// order per enable set, every field rebuilt from the words of records filled
// with pseudo-random values, the frame-buffer compression formula, the FMA
// block with its table upload, the Haar stage and the unused forms.
#include "mcode_decoder.h"
#include "npu_backend/dma_writer.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Tarnwick;

namespace {

// Field path (relative to the stream record) -> (offset, size).
struct Field {
    // Both are in bytes. For an array, size covers the whole array, and the element size is worked
    // out later from the element count.
    size_t offset, size;
};

// Builds the table on the first call and keeps it, since the static is initialised by running the
// lambda once. The included rows expand through L into calls of add, so the macro must be defined
// and add declared before the include line.
const std::map<std::string, Field> &layout()
{
    static const std::map<std::string, Field> m = [] {
        std::map<std::string, Field> out;
        // The included rows give offsets from the start of teng_job_cfg_t, while the tests hold a
        // bare teng_stream_cfg_t. Subtracting this base makes an offset usable on the smaller
        // record.
        const size_t base = offsetof(teng_job_cfg_t, hw_dma_config);
#define L(path, off, sz) add(out, #path, off, sz, base);
        auto add = [](std::map<std::string, Field> &o, const char *p, size_t off, size_t sz, size_t b) {
            const std::string s = p;
            const std::string pre = "hw_dma_config.";
            // Rows outside hw_dma_config are dropped. The rest lose the prefix, so
            // "hw_dma_config.x.y" is stored under "x.y", the form the register maps use.
            if (s.compare(0, pre.size(), pre) == 0)
                o[s.substr(pre.size())] = Field{off - b, sz};
        };
#include "teng_job_cfg_layout.inc"
#undef L
        return out;
    }();
    return m;
}

// The value of a field path such as "dma_reorder_cfg.reorder_depth[2]": the
// element size of an array is its size over the element count the maps use.
uint64_t fieldValue(const teng_stream_cfg_t &cfg, const std::string &path, const std::map<std::string, size_t> &counts)
{
    // A trailing index is split off only when the full path is not itself a key of the layout. For
    // "reorder_depth[2]" the base is everything before the bracket and stoul reads 2, stopping at
    // the closing bracket.
    std::string base = path;
    size_t index = 0;
    const size_t br = path.rfind('[');
    if (br != std::string::npos && path.back() == ']' && !layout().count(path)) {
        base = path.substr(0, br);
        index = std::stoul(path.substr(br + 1));
    }
    const auto it = layout().find(base);
    // An unknown path fails the running test and yields 0 instead of throwing, so the remaining
    // rows of the map are still compared.
    if (it == layout().end()) {
        ADD_FAILURE() << "no field " << path;
        return 0;
    }
    // An array of 8 bytes with a count of 4 gives 2-byte elements, so index 2 starts 4 bytes into
    // the field. The count must match the real array length, and at() throws if the base has no
    // count.
    size_t elem = it->second.size;
    if (base != path)
        elem = it->second.size / counts.at(base);
    uint64_t v = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(&cfg) + it->second.offset + index * elem;
    // The bytes are put together lowest first, matching the little-endian layout of the record in
    // memory. No more than 8 bytes fit the result, so a longer field is cut off there.
    for (size_t i = 0; i < elem && i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Derives array lengths from the map: the highest index seen for a base, plus one. Rows ending in
// [0], [1] and [3] give 4. fieldValue divides by this number, so the map has to name the last
// element of an array for the element size to come out right.
std::map<std::string, size_t> arrayCounts(const std::vector<mcdec::map_row> &map)
{
    std::map<std::string, size_t> counts;
    for (const auto &r : map) {
        const size_t br = r.path.rfind('[');
        // Uses the same test as fieldValue: a path the layout knows in full, brackets included, is
        // a plain field and gets no count. The two conditions must stay in step.
        if (br == std::string::npos || r.path.back() != ']' || layout().count(r.path))
            continue;
        size_t &c = counts[r.path.substr(0, br)];
        c = std::max(c, static_cast<size_t>(std::stoul(r.path.substr(br + 1))) + 1);
    }
    return counts;
}

// Hands the queued (cmd_l, value) pairs to the decoder, so the tests judge the words actually
// queued and not the writer's own view of them.
std::vector<mcdec::entry> entriesOf(const dma_dev_t &d)
{
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const cmd_entry_t &e : d.cmd_queue.entries)
        w.emplace_back(e.cmd_l, e.value);
    return mcdec::decode_words(w);
}

// An entry that is not a register write becomes -1. No expected list contains that number, so a
// stray fence or delay makes the order comparison fail.
std::vector<int> regsOf(const std::vector<mcdec::entry> &e)
{
    std::vector<int> r;
    for (const auto &x : e)
        r.push_back(x.k == mcdec::kind::reg ? x.reg : -1);
    return r;
}

// Both ends are included: range(0x009, 0x00a) gives two registers.
std::vector<int> range(int lo, int hi)
{
    std::vector<int> r;
    for (int i = lo; i <= hi; ++i)
        r.push_back(i);
    return r;
}

// Takes the low byte of one generator draw per byte. The standard fixes the output of mt19937, so
// a seed gives the same record on every platform and a failure can be repeated.
void fillRandom(void *p, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto *b = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(rng());
}

// A fresh device with an empty queue for the given EU generation. Tests make a new one per case,
// so entry counts and positions start from zero.
struct Dev {
    dma_dev_t d{};
    explicit Dev(uint8_t eu) { dma_queue_init(&d, eu, 16); }
};

} // namespace

TEST(DmaWriter, BlockOrderForEnableSets)
{
    // The blocks in writing order: (enable names that open it, registers).
    struct Block {
        // Any one of these names opens the block, and an empty list means it is written whatever
        // the enables are. A condition that needs two flags together is spelled as one joined
        // name.
        std::vector<const char *> any;
        std::vector<int> regs;
    };
    // The order of the rows is the expected order of the registers. With no enables on EU 4 only
    // the open rows remain: 6 registers from 0x152, 9 from 0x025 and the last one, 0x023, which
    // makes 16.
    const std::vector<Block> blocks = {
        {{"rdma0_en", "rdma0_sub_en"}, range(0x009, 0x00a)},
        {{}, range(0x152, 0x157)},
        {{"rdma0_en"}, range(0x00b, 0x014)},
        {{"rdma0_en"}, range(0x178, 0x17b)},
        {{"rdma0_sub_en"}, range(0x030, 0x037)},
        {{"rdma0_sub_en"}, range(0x17c, 0x17f)},
        {{"rbyte_en&rdma0_en"}, range(0x0ab, 0x0ad)},
        {{"rgb_pack_en", "rgb0_unpack_en"}, {0x059}},
        {{"pack_en"}, {0x046}},
        {{"extr_en"}, {0x048}},
        {{"padding_en"}, range(0x05b, 0x060)},
        {{"rggb_en"}, range(0x04a, 0x04b)},
        {{"bilinear_en"}, range(0x061, 0x076)},
        {{"unpack_en"}, {0x057}},
        {{"area_en"}, range(0x04d, 0x052)},
        {{"bilinear_en", "area_en"}, {0x0af}},
        {{"affine_en"}, {0x054, 0x055, 0x056, 0x088, 0x089, 0x08a, 0x08b, 0x08c, 0x08d, 0x08e, 0x08f, 0x090, 0x091}},
        {{"ccm_en"}, range(0x07a, 0x087)},
        {{"yuv_format_en"}, range(0x077, 0x079)},
        {{"wdma0_en", "wdma0_sub_en"}, range(0x016, 0x017)},
        {{"wdma0_en"}, range(0x018, 0x021)},
        {{"wdma0_en"}, range(0x19b, 0x19e)},
        {{"wdma0_sub_en"}, {0x039, 0x03a, 0x03c, 0x03e, 0x03f, 0x040, 0x041, 0x042}},
        {{"wdma0_sub_en"}, range(0x19f, 0x1a2)},
        {{"transpos_en"}, {0x150}},
        {{"eu3"}, range(0x148, 0x14e)},
        {{}, range(0x025, 0x02d)},
        {{}, {0x023}},
    };
    // The set with rbyte_en alone checks that this flag opens nothing without rdma0_en, and the
    // one after it checks the pair together.
    const std::vector<std::vector<const char *>> sets = {
        {},
        {"rdma0_en", "wdma0_en"},
        {"rbyte_en"},
        {"rbyte_en", "rdma0_en", "pack_en", "yuv_format_en"},
        {"rdma0_sub_en", "wdma0_sub_en", "area_en"},
        {"bilinear_en", "affine_en", "ccm_en", "padding_en", "rggb_en", "extr_en", "unpack_en", "transpos_en"},
        {"rgb0_unpack_en", "rdma0_en", "wdma0_sub_en"},
    };
    for (const auto &set : sets)
        for (uint8_t eu : {3, 4}) {
            std::set<std::string> on(set.begin(), set.end());
            // "eu3" and the joined name are not fields of the record. They are added to the set of
            // active names after the user flags, so the block table can treat them like any other
            // enable.
            if (eu == 3)
                on.insert("eu3");
            if (on.count("rbyte_en") && on.count("rdma0_en"))
                on.insert("rbyte_en&rdma0_en");
            std::string name = "EU " + std::to_string(eu) + ":";
            for (const char *s : set)
                name += std::string(" ") + s;
            SCOPED_TRACE(name);
            auto cfg = std::make_unique<teng_stream_cfg_t>();
            std::memset(cfg.get(), 0, sizeof *cfg);
            for (const char *s : set) {
                // The value 2 separates two readings of a flag: a block opens on any non-zero
                // value, while the final enable word takes bit 0 alone. Setting 1 here would hide
                // a mix-up between them.
                const Field f = layout().at(std::string("dma_enables_cfg.") + s);
                *reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(cfg.get()) + f.offset) = 2; // non-zero, bit 0 clear
            }
            Dev dev(eu);
            dma_create_stream(&dev.d, cfg.get());
            std::vector<int> want;
            for (const Block &b : blocks) {
                bool open = b.any.empty();
                for (const char *a : b.any)
                    open = open || on.count(a);
                if (open)
                    want.insert(want.end(), b.regs.begin(), b.regs.end());
            }
            const auto e = entriesOf(dev.d);
            // Compares the whole list, so a missing, extra or misplaced register fails, not just a
            // wrong one. Register 0x023 closes the list, which is why back() below is the enable
            // word.
            EXPECT_EQ(regsOf(e), want);
            EXPECT_EQ(e.back().value, 0u) << "enable bits take bit 0 of each flag";
        }
}

TEST(DmaWriter, EveryFieldRebuiltFromTheWords)
{
    const auto &map = mcdec::regmap("dma_stream");
    const auto counts = arrayCounts(map);
    for (uint32_t seed : {1u, 2u, 3u})
        for (uint8_t eu : {3, 4}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " EU " + std::to_string(eu));
            auto cfg = std::make_unique<teng_stream_cfg_t>();
            fillRandom(cfg.get(), sizeof *cfg, seed);
            dma_enables_cfg_t &en = cfg->dma_enables_cfg;
            // Walks the enable record as a run of 32-bit flags starting at its first member, so
            // the record must hold nothing but such flags.
            uint32_t *flags = &en.rdma0_en;
            for (size_t i = 0; i < sizeof en / 4; ++i)
                flags[i] |= 0x10; // every block on, bit 0 left random
            // These two stages write registers of their own, which would fail the check against
            // the "dma_stream" map below. They have separate tests.
            en.haar_en = 0;
            en.fma_en = 0;
            Dev dev(eu);
            dma_create_stream(&dev.d, cfg.get());
            // Appends to the same queue as the stream call, so one decode and one rebuild cover
            // the fields of both.
            dma_write_dones(&dev.d, &cfg->dma_dones_cfg);
            const auto entries = entriesOf(dev.d);
            std::set<uint32_t> mapped;
            for (const auto &r : map)
                mapped.insert(r.reg);
            bool fbc = false;
            for (const auto &x : entries) {
                ASSERT_EQ(x.k, mcdec::kind::reg);
                fbc = fbc || (x.reg >= 0x148 && x.reg <= 0x14e);
                // Registers 0x14d and 0x14e are not copies of record fields: the first is a
                // constant and the second is computed from depth and width. They are therefore
                // compared directly and need no row in the map.
                if (x.reg == 0x14d)
                    EXPECT_EQ(x.value, 0x3d04u);
                else if (x.reg == 0x14e)
                    EXPECT_EQ(x.value, teng_fbc_reg14e(cfg->teng_fbc_cfg.ar_raw_bits_depth_0, cfg->teng_fbc_cfg.ar_tile_width_0));
                else
                    EXPECT_TRUE(mapped.count(static_cast<uint32_t>(x.reg))) << std::hex << x.reg;
            }
            EXPECT_EQ(fbc, eu == 3);
            const auto fields = mcdec::rebuild(entries, map);
            size_t checked = 0;
            for (const auto &r : map) {
                // The compression registers are not written on EU 4, so their rows have nothing to
                // be rebuilt from.
                if (eu == 4 && r.reg >= 0x148 && r.reg <= 0x14e)
                    continue;
                // Selects the field bits that this row covers. For bits 4 to 7 it is (1 << 4) - 1
                // = 15 moved up by 4, giving 0xf0. A full 64-bit row is handled apart, because
                // shifting a 64-bit value by 64 is undefined.
                const uint64_t mask = (r.fhi - r.flo + 1 >= 64 ? ~0ull : (1ull << (r.fhi - r.flo + 1)) - 1) << r.flo;
                ASSERT_TRUE(fields.count(r.path)) << r.path;
                // Both sides are masked, so a field spread over several registers is checked one
                // piece at a time, and record bits that the row does not cover are ignored.
                EXPECT_EQ(fields.at(r.path) & mask, fieldValue(*cfg, r.path, counts) & mask)
                    << r.path << " bits " << r.flo << "-" << r.fhi << " of register 0x" << std::hex << r.reg;
                ++checked;
            }
            // Guards against a map that loads empty or short, with which the loop above would pass
            // without comparing much.
            EXPECT_GT(checked, 250u);
        }
}

// The word holds 0x14 in its low byte, a size from bit 8 and 512 / size - 2 from bit 16. Depth 1
// with width 0 has size 20: 512 / 20 is 25 in integers, less 2 is 23, so the word is 0x171414.
// Width 1 halves the size to 10, while width 2 at depth 4 gives the same word as width 0.
TEST(DmaWriter, FrameBufferCompressionLengthRegister)
{
    const struct {
        uint32_t depth, width, value;
    } rows[] = {
        {1, 0, 20u << 8 | 0x14 | (512 / 20 - 2) << 16}, {2, 0, 24u << 8 | 0x14 | (512 / 24 - 2) << 16},
        {3, 0, 28u << 8 | 0x14 | (512 / 28 - 2) << 16}, {4, 0, 32u << 8 | 0x14 | 14u << 16},
        {5, 0, 8u << 8 | 0x14 | 62u << 16},             {6, 1, 4u << 8 | 0x14 | 126u << 16},
        {0, 0, 16u << 8 | 0x14 | 30u << 16},            {7, 1, 8u << 8 | 0x14 | 62u << 16},
        {1, 1, 10u << 8 | 0x14 | 49u << 16},            {4, 2, 32u << 8 | 0x14 | 14u << 16},
    };
    for (const auto &r : rows) {
        auto cfg = std::make_unique<teng_stream_cfg_t>();
        std::memset(cfg.get(), 0, sizeof *cfg);
        cfg->teng_fbc_cfg.ar_raw_bits_depth_0 = static_cast<uint8_t>(r.depth);
        cfg->teng_fbc_cfg.ar_tile_width_0 = static_cast<uint8_t>(r.width);
        Dev dev(3);
        dma_create_stream(&dev.d, cfg.get());
        // None of the expected values is 0, so a register that was never written also fails. EU 3
        // is used because EU 4 does not write it.
        uint32_t got = 0;
        for (const auto &e : entriesOf(dev.d))
            if (e.reg == 0x14e)
                got = e.value;
        EXPECT_EQ(got, r.value) << r.depth << "/" << r.width;
    }
}

// Checks forms that the stream tests do not reach. The calls share one queue, so their order here
// fixes the order of the expected strings.
TEST(DmaWriter, UnusedFormsAndTheShadow)
{
    Dev dev(3);
    dma_write_wdone(&dev.d, 1, 5, 2);
    dma_write_rdone(&dev.d, 1);
    dma_write_rdone(&dev.d, 6);
    const dma_six_word_cfg_t six{{1, 2, 3, 4, 5, 6}};
    dma_write_six_words(&dev.d, &six);
    // The third value is cut to four bits: 0x1f becomes 0xf at bit 8, and with the two ones at
    // bits 0 and 4 the word is f11.
    const dma_statistic_cfg_t st{1, 1, 0x1f};
    dma_statistic_config(&dev.d, &st);
    std::vector<std::string> got;
    for (const auto &e : entriesOf(dev.d))
        got.push_back(e.k == mcdec::kind::reg ? string_format("%03x=%x", e.reg, e.value) : mcdec::kind_name(e.k));
    EXPECT_EQ(got, (std::vector<std::string>{"fence", "044=3020005", "044=8000000", "delay", "delay", "044=0", "delay",
                                             "delay", "09e=1", "09f=2", "0a0=3", "0a1=4", "0a2=5", "0a3=6",
                                             "092=f11"}));

    // An update returns non-zero when the register has to be written. Register 0x00c is marked as
    // always written, so repeating the same value still says yes; 0x009 says no until its value
    // changes.
    dma_shadow_init(&dev.d);
    EXPECT_NE(dma_shadow_update(&dev.d, 0, 0x00c, 7), 0);
    EXPECT_NE(dma_shadow_update(&dev.d, 0, 0x00c, 7), 0);
    EXPECT_EQ(dma_shadow_update(&dev.d, 0, 0x009, 7), 1);
    EXPECT_EQ(dma_shadow_update(&dev.d, 0, 0x009, 7), 0);
    EXPECT_EQ(dma_shadow_update(&dev.d, 0, 0x009, 8), 1);
    EXPECT_EQ(dma_shadow_update(&dev.d, 0, 0x200, 7), 1);
    EXPECT_EQ(dma_shadow_update(&dev.d, 1, 0x00c, 7), 1); // table 1 is not initialised: no always-write marks
    EXPECT_EQ(dma_shadow_update(&dev.d, 1, 0x00c, 7), 0);
    // Runtime-variable flags mark their registers; the Haar ones only on EU 4.
    for (uint8_t eu : {3, 4}) {
        Dev d(eu);
        // The flags have to be set before dma_shadow_init, which turns them into marks. Register
        // 0x0ab belongs to neither flag and shows that other registers stay unmarked.
        d.d.rtv_flags[19] = 1;
        d.d.rtv_flags[1] = 1;
        dma_shadow_init(&d.d);
        EXPECT_EQ(d.d.reg_shadow[0][0x132].always, eu == 4 ? 1 : 0);
        EXPECT_EQ(d.d.reg_shadow[0][0x08c].always, 1);
        EXPECT_EQ(d.d.reg_shadow[0][0x0ab].always, 0);
    }
}

namespace {

// Fields of the FMA map that are bit fields or two-index table entries.
uint64_t fmaSpecial(const teng_stream_cfg_t &c, const std::string &p, bool &found)
{
    // Supplies values that fieldValue cannot read: a bit field has no byte offset, and a path with
    // two indices would lose just its last one. The found flag tells a listed field that holds 0
    // from a path that is not listed.
    const fma_cfg_t &f = c.fma_cfg;
    const fma_crs_cfg_t &x = f.crs_cfg;
    const std::map<std::string, uint64_t> v = {
        {"fma_cfg.crs_cfg.sel_cfg.res0_alu_en", x.sel_cfg.res0_alu_en},
        {"fma_cfg.crs_cfg.sel_cfg.res0_wdma_en", x.sel_cfg.res0_wdma_en},
        {"fma_cfg.crs_cfg.sel_cfg.res1_stats_en", x.sel_cfg.res1_stats_en},
        {"fma_cfg.crs_cfg.sel_cfg.stats_fma_en", x.sel_cfg.stats_fma_en},
        {"fma_cfg.crs_cfg.sel_cfg.stats_wdma_en", x.sel_cfg.stats_wdma_en},
        {"fma_cfg.crs_cfg.adder_cfg.en", x.adder_cfg.en},
        {"fma_cfg.crs_cfg.adder_cfg.op", x.adder_cfg.op},
        {"fma_cfg.crs_cfg.adder_cfg.a_sel", x.adder_cfg.a_sel},
        {"fma_cfg.crs_cfg.adder_cfg.b_sel", x.adder_cfg.b_sel},
        {"fma_cfg.crs_cfg.mult_cfg.en", x.mult_cfg.en},
        {"fma_cfg.crs_cfg.mult_cfg.a_sel", x.mult_cfg.a_sel},
        {"fma_cfg.crs_cfg.mult_cfg.b_sel", x.mult_cfg.b_sel},
        {"fma_cfg.crs_cfg.div_cfg.en", x.div_cfg.en},
        {"fma_cfg.crs_cfg.div_cfg.a_sel", x.div_cfg.a_sel},
        {"fma_cfg.crs_cfg.div_cfg.b_sel", x.div_cfg.b_sel},
        {"fma_cfg.crs_cfg.idrc_cfg.en", x.idrc_cfg.en},
        {"fma_cfg.crs_cfg.idrc_cfg.src_ch_mode", x.idrc_cfg.src_ch_mode},
        {"fma_cfg.crs_cfg.idrc_cfg.res_ch_mode", x.idrc_cfg.res_ch_mode},
        {"fma_cfg.crs_cfg.idrc_cfg.sqrt_en", x.idrc_cfg.sqrt_en},
        {"fma_cfg.crs_cfg.stats_cfg.en", x.stats_cfg.en},
        {"fma_cfg.crs_cfg.stats_cfg.stats_cfg.fun_type", x.stats_cfg.stats_cfg.fun_type},
        {"fma_cfg.crs_cfg.stats_cfg.stats_cfg.abs_en", x.stats_cfg.stats_cfg.abs_en},
        {"fma_cfg.data_gen_cfg.src_stats_en", f.data_gen_cfg.src_stats_en},
        {"fma_cfg.data_gen_cfg.src_fma_en", f.data_gen_cfg.src_fma_en},
        {"fma_cfg.res_cfg.ch_mode", f.res_cfg.ch_mode},
        {"fma_cfg.res_cfg.ch_max", f.res_cfg.ch_max},
        {"fma_cfg.stats_out_cfg.ch_mode", f.stats_out_cfg.ch_mode},
        {"fma_cfg.stats_out_cfg.ch_max", f.stats_out_cfg.ch_max},
        {"fma_cfg.crs_cfg.idrc_cfg.teng_cfg.lut_data[0][256]", x.idrc_cfg.teng_cfg.lut_data[0][256]},
        {"fma_cfg.crs_cfg.idrc_cfg.teng_cfg.lut_data[1][256]", x.idrc_cfg.teng_cfg.lut_data[1][256]},
        {"fma_cfg.crs_cfg.idrc_cfg.teng_cfg.lut_data[2][256]", x.idrc_cfg.teng_cfg.lut_data[2][256]},
        {"fma_cfg.crs_cfg.idrc_cfg.teng_cfg.lut_data[3][256]", x.idrc_cfg.teng_cfg.lut_data[3][256]},
    };
    const auto it = v.find(p);
    found = it != v.end();
    return found ? it->second : 0;
}

// A random record with just the FMA enable set, so random flags cannot open other blocks.
// Tone-curve mode means idrc_cfg.en set with sqrt_en clear; replace asks for the table upload, and
// table picks which of the tables it goes to.
std::unique_ptr<teng_stream_cfg_t> fmaStream(uint32_t seed, bool tone, bool replace, uint8_t table)
{
    auto cfg = std::make_unique<teng_stream_cfg_t>();
    fillRandom(cfg.get(), sizeof *cfg, seed);
    std::memset(&cfg->dma_enables_cfg, 0, sizeof cfg->dma_enables_cfg);
    cfg->dma_enables_cfg.fma_en = 1;
    for (uint8_t &e : cfg->fma_cfg.split_cfg.split_ch_en)
        e &= 1; // the loader's 0 or 1
    fma_idrc_cfg_t &i = cfg->fma_cfg.crs_cfg.idrc_cfg;
    i.en = tone ? 1 : 0;
    i.sqrt_en = 0;
    i.teng_cfg.lut_replace = replace ? 1 : 0;
    i.teng_cfg.lut_index = table;
    return cfg;
}

// The entries dma_fma_config appends, decoded.
std::vector<mcdec::entry> fmaEntries(teng_stream_cfg_t *cfg)
{
    // Calls the FMA writer directly instead of going through dma_create_stream, so the entry count
    // is that of this block alone.
    Dev dev(4);
    dma_fma_config(&dev.d, cfg);
    return entriesOf(dev.d);
}

} // namespace

TEST(DmaWriter, FmaBlockFieldsAndOrder)
{
    const auto &map = mcdec::regmap("dma_fma");
    const auto counts = arrayCounts(map);
    for (uint32_t seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        auto cfg = fmaStream(seed, true, false, 0);
        const auto e = fmaEntries(cfg.get());
        // The map's registers in its order are the written order.
        std::vector<int> order;
        // Several rows may describe bits of one register. Neighbouring rows with the same register
        // are folded into one, because it is written once.
        for (const auto &r : map)
            if (order.empty() || order.back() != static_cast<int>(r.reg))
                order.push_back(static_cast<int>(r.reg));
        EXPECT_EQ(regsOf(e), order);
        const auto fields = mcdec::rebuild(e, map);
        for (const auto &r : map) {
            // There is no 64-bit case here, so the map's rows must be narrower than that.
            const uint64_t mask = ((1ull << (r.fhi - r.flo + 1)) - 1) << r.flo;
            bool special = false;
            uint64_t want = fmaSpecial(*cfg, r.path, special);
            if (!special)
                want = fieldValue(*cfg, r.path, counts);
            EXPECT_EQ(fields.at(r.path) & mask, want & mask)
                << r.path << " bits " << r.flo << "-" << r.fhi << " of register 0x" << std::hex << r.reg;
        }
    }
    // The whole stream call puts the block after the write side.
    auto cfg = fmaStream(13, false, false, 0);
    Dev dev(4);
    dma_create_stream(&dev.d, cfg.get());
    const auto regs = regsOf(entriesOf(dev.d));
    // The 6 registers before the block and the 9 and 1 after it are written for any enable set.
    // The block has 146 because this record is outside tone-curve mode. It therefore fills
    // positions 6 to 151, and its two ends are checked below.
    EXPECT_EQ(regs.size(), 6u + 146u + 9u + 1u);
    EXPECT_EQ(regs[6], 0x0b4);
    EXPECT_EQ(regs[6 + 145], 0x1a6);
}

TEST(DmaWriter, FmaCountsAndTheToneCurveUpload)
{
    // Tone-curve mode adds 3 writes to the base of 146. An upload adds three writes for each of 16
    // positions, 256 samples and 16 steps: 3 * 288 = 864, and 149 + 864 = 1013.
    const struct {
        const char *name;
        bool tone, replace, sqrt;
        size_t count;
    } rows[] = {{"outside tone-curve mode", false, true, false, 146},
                {"square root instead of the curve", true, true, true, 146},
                {"tone curve kept", true, false, false, 149},
                {"tone curve replaced", true, true, false, 1013}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto cfg = fmaStream(21, r.tone, r.replace, 1);
        cfg->fma_cfg.crs_cfg.idrc_cfg.sqrt_en = r.sqrt ? 1 : 0;
        const auto e = fmaEntries(cfg.get());
        EXPECT_EQ(e.size(), r.count);
        for (const auto &x : e) {
            // Outside tone-curve mode the table registers must stay untouched, even when a
            // replacement was asked for.
            if (r.count == 146) {
                EXPECT_FALSE(x.reg >= 0x0f3 && x.reg <= 0x0f8) << std::hex << x.reg;
            }
        }
    }
    for (uint8_t t : {0, 2, 3}) {
        SCOPED_TRACE(int(t));
        auto cfg = fmaStream(30 + t, true, true, t);
        const fma_idrc_teng_cfg_t &tc = cfg->fma_cfg.crs_cfg.idrc_cfg.teng_cfg;
        const auto e = fmaEntries(cfg.get());
        // Rules of the upload: a data write, then the strobe write naming
        // table, kind and entry, then the same word with the strobe cleared.
        uint32_t data = 0, step = 0;
        int positions = 0, samples = 0, steps = 0;
        std::string kinds;
        for (size_t i = 0; i < e.size(); ++i) {
            const auto &x = e[i];
            if (x.reg == 0x0f7)
                data = x.value;
            else if (x.reg == 0x0f8)
                step = x.value;
            else if (x.reg == 0x0f6 && (x.value & 7u)) {
                ASSERT_LT(i + 1, e.size());
                EXPECT_EQ(e[i + 1].reg, 0x0f6);
                EXPECT_EQ(e[i + 1].value, x.value & ~7u);
                EXPECT_EQ((x.value >> 16) & 3u, t);
                const uint32_t a = (x.value >> 4) & 0xffu;
                if (x.value & 4u) {
                    EXPECT_EQ(data, tc.position[t][a >> 0 & 0xf]) << "position " << a;
                    EXPECT_EQ(a >> 4, 0u);
                    ++positions;
                    if (kinds.empty() || kinds.back() != 'p')
                        kinds += 'p';
                } else if (x.value & 1u) {
                    // The nibbles are swapped against the table order: the low one is the segment,
                    // the high one the sample within it. An entry of 0x21 is segment 1, sample 2,
                    // so 16 * 1 + 2 = 18.
                    const uint32_t n = 16 * (a & 0xf) + (a >> 4);
                    EXPECT_EQ(data, tc.lut_data[t][n]) << "sample " << n;
                    ++samples;
                    if (kinds.back() != 's')
                        kinds += 's';
                } else {
                    EXPECT_EQ(step, static_cast<uint32_t>(tc.step[t][a & 0xf])) << "step " << a;
                    ++steps;
                    if (kinds.back() != 't')
                        kinds += 't';
                }
            }
        }
        // A letter is added only when the kind changes, so this value proves three unbroken runs:
        // positions, then samples, then steps.
        EXPECT_EQ(kinds, "pst");
        EXPECT_EQ(positions, 16);
        // The tables also have a sample 256. It is not part of the upload, but is a field of its
        // own in the "dma_fma" map.
        EXPECT_EQ(samples, 256);
        EXPECT_EQ(steps, 16);
    }
    // Sample 17 of table 2: segment 1, sample 1.
    auto cfg = fmaStream(40, true, true, 2);
    const auto e = fmaEntries(cfg.get());
    size_t at = 0;
    // 0x20111 is table 2 at bit 16, entry 0x11 at bit 4 and the sample strobe in bit 0. The data
    // write must come right before it and the cleared word right after.
    while (at < e.size() && !(e[at].reg == 0x0f6 && e[at].value == 0x20111u))
        ++at;
    ASSERT_LT(at, e.size());
    EXPECT_EQ(e[at - 1].value, cfg->fma_cfg.crs_cfg.idrc_cfg.teng_cfg.lut_data[2][17]);
    EXPECT_EQ(e[at + 1].value, 0x20110u);
    // A table number past 3 is refused by the writer too.
    auto bad = fmaStream(41, true, true, 4);
    Dev dev(4);
    EXPECT_THROW(dma_fma_config(&dev.d, bad.get()), npu_instructor::AssertionError);
}

TEST(DmaWriter, HaarStage)
{
    // The 12 fixed entries are the mode word, the offset, 8 parameters and the two closing zeros.
    // The flush-to-zero table adds 128, giving 140. The weight tables add 128 data words and 32
    // selector writes, giving 300.
    const struct {
        const char *name;
        uint8_t ftz, alpha;
        uint32_t shrink;
        size_t count;
    } rows[] = {{"no table update", 0, 0, 0, 12}, {"every table", 1, 1, 7, 300}, {"flush-to-zero only", 1, 0, 0, 140}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto cfg = std::make_unique<teng_stream_cfg_t>();
        fillRandom(cfg.get(), sizeof *cfg, 50);
        dma_haar_cfg_t &h = cfg->dma_haar_cfg;
        h.haar_ftz_update = r.ftz;
        h.haar_alpha_weight_update = r.alpha;
        h.haar_shrinkage_weight_update = r.shrink;
        Dev dev(4);
        dma_haar_config(&dev.d, &h);
        const auto e = entriesOf(dev.d);
        // Stops the test on a wrong count, because the checks below read entries at fixed
        // positions.
        ASSERT_EQ(e.size(), r.count);
        EXPECT_EQ(e[0].reg, 0x131);
        EXPECT_EQ(e[0].value, (h.haar_cmd_mode_type & 1u) | (h.haar_use_blend_weight & 1u) << 1 |
                                  (h.haar_blend_switch & 1u) << 2 | static_cast<uint32_t>(h.haar_cmd_tile_index_max) << 16);
        EXPECT_EQ(e[1].value, h.haar_param_offset);
        const uint32_t params[8] = {h.haar_param_kp_0,    h.haar_param_kp_1,    h.haar_param_bg_0,    h.haar_param_bg_1,
                                    h.haar_param_kp_sp_0, h.haar_param_kp_sp_1, h.haar_param_bg_sp_0, h.haar_param_bg_sp_1};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(e[2 + i].reg, 0x133 + i);
            EXPECT_EQ(e[2 + i].value, params[i]);
        }
        // Rebuild the tables by the rules of the two access registers.
        int ftz = 0, alpha = 0, shrink = 0, sel = -1;
        bool closedFtz = false, closedSel = false;
        for (size_t i = 10; i < e.size(); ++i) {
            const auto &x = e[i];
            if (x.reg == 0x13b) {
                // A table entry has bit 0 set, so a zero word cannot be mistaken for entry 0 and
                // serves as the end of the upload.
                if (x.value == 0) {
                    closedFtz = true;
                    continue;
                }
                // Bits 1 to 7 hold the entry number and the upper half the data, so entry 5 has
                // 0xb in its low byte. The running counter requires the entries in rising order
                // without gaps.
                const uint32_t k = (x.value >> 1) & 0x7f;
                EXPECT_EQ(x.value & 1u, 1u);
                EXPECT_EQ(x.value >> 16, h.haar_ftz_data[k]);
                EXPECT_EQ(k, static_cast<uint32_t>(ftz++));
            } else if (x.reg == 0x13c) {
                // The flush-to-zero access must be closed before the weight tables are selected,
                // even when nothing was uploaded to it.
                EXPECT_TRUE(closedFtz);
                if (x.value == 0) {
                    closedSel = true;
                    continue;
                }
                sel = static_cast<int>(x.value);
            } else if (x.reg >= 0x13d && x.reg <= 0x140) {
                ASSERT_EQ(sel & 1, 1);
                // Bit 0 of the selector opens the alpha tables and bits 1 to 4 give the entry, so
                // 7 means entry 3. The four data registers then take that entry of tables 0 to 3.
                const int k = (sel >> 1) & 0xf;
                const uint32_t *tab[4] = {h.haar_alpha_weight_data0, h.haar_alpha_weight_data1, h.haar_alpha_weight_data2,
                                          h.haar_alpha_weight_data3};
                EXPECT_EQ(x.value, tab[x.reg - 0x13d][k]);
                ++alpha;
            } else if (x.reg >= 0x141 && x.reg <= 0x144) {
                ASSERT_EQ(sel & 0x20, 0x20);
                // The shrinkage tables use bit 5 and bits 6 to 9 of the same selector: 0xe0 means
                // entry 3.
                const int k = (sel >> 6) & 0xf;
                const uint32_t *tab[4] = {h.haar_shrinkage_weight_data0, h.haar_shrinkage_weight_data1,
                                          h.haar_shrinkage_weight_data2, h.haar_shrinkage_weight_data3};
                EXPECT_EQ(x.value, tab[x.reg - 0x141][k]);
                ++shrink;
            } else {
                ADD_FAILURE() << "register 0x" << std::hex << x.reg;
            }
        }
        EXPECT_TRUE(closedSel);
        EXPECT_EQ(ftz, r.ftz ? 128 : 0);
        // Four tables of 16 entries each.
        EXPECT_EQ(alpha, r.alpha ? 64 : 0);
        EXPECT_EQ(shrink, r.shrink ? 64 : 0);
    }
    // The stage is written only with haar_update set.
    for (uint8_t update : {0, 1}) {
        auto cfg = std::make_unique<teng_stream_cfg_t>();
        std::memset(cfg.get(), 0, sizeof *cfg);
        cfg->dma_enables_cfg.haar_en = 1;
        // The rest of the record is zero, so no table is uploaded and the stage adds just its 12
        // fixed entries between the 6 leading and 10 trailing registers: 28 in all, or 16 without
        // the update.
        cfg->dma_haar_cfg.haar_update = update;
        Dev dev(4);
        dma_create_stream(&dev.d, cfg.get());
        EXPECT_EQ(regsOf(entriesOf(dev.d)).size(), 6u + (update ? 12u : 0u) + 10u);
    }
}
