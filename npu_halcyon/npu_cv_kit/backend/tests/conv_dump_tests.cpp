// The convolution model's text dump: every line of toFile parsed back into
// (path, value, ending) and compared, in order, with the record's field
// through this test's own field list and the layout table; the prefix
// forms and the 64-bit values.
#include "npu_backend/npu_conv.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace Tarnwick;

namespace {

// Position and size in bytes inside potato_cfg_t. For an array the size covers the whole array,
// and raw divides it by the element count.
struct Field {
    size_t offset, size;
};

const std::map<std::string, Field> &layout()
{
    static const std::map<std::string, Field> m = [] {
        std::map<std::string, Field> out;
// Each L entry of the included table becomes one map entry, with the path turned into text as its
// key. The map is filled once, on first use.
#define L(path, off, sz) out[#path] = Field{off, sz};
#include "potato_cfg_layout.inc"
#undef L
        return out;
    }();
    return m;
}

// The raw value of a path ("...jump_thr[2]" is element 2 of the array).
uint64_t raw(const potato_cfg_t &c, const std::string &path, bool sign)
{
    // A path found as it stands is a plain field, including those inside an indexed record such as
    // iftr_rdma_cfg[3].rdma_en. Otherwise the last bracket is an array index and is cut off to
    // find the array's own entry.
    std::string base = path;
    size_t index = 0, count = 1;
    const auto found = layout().find(path);
    if (found == layout().end()) {
        const size_t br = path.rfind('[');
        base = path.substr(0, br);
        index = std::stoul(path.substr(br + 1));
        const std::string leaf = base.substr(base.rfind('.') + 1);
        // The table has no element counts, so they are given here by leaf name, with 3 for the
        // jump arrays. A new array of another length needs its own case, or the element size comes
        // out wrong.
        count = leaf == "lut_data" ? 257 : (leaf == "position" || leaf == "step") ? 16 : 3;
    }
    // A path missing from the table throws here, so a misspelt name in the field list ends the
    // test and is not compared as zero.
    const Field f = layout().at(base);
    const size_t elem = f.size / count;
    uint64_t v = 0;
    // Copies the element into the low bytes of a zeroed 64-bit value, which relies on a
    // little-endian host and on elements of at most 8 bytes.
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&c) + f.offset + index * elem, elem);
    // Extends the sign of narrower fields: a 4-byte -32 is 0xffffffe0, its bit 31 is set, and the
    // upper half is filled with ones. Eight-byte values are left out because they need no
    // extension and a shift by 64 is undefined.
    if (sign && elem < 8 && (v >> (8 * elem - 1)) & 1)
        v |= ~0ull << (8 * elem);
    return v;
}

struct Line {
    std::string path, value, end;
};

// Runs toFile into a temporary file and reads it back. The rewind is needed between writing and
// reading the same stream.
std::vector<Line> dump(npu_conv &unit, const std::string &prefix)
{
    FILE *f = std::tmpfile();
    unit.toFile(f, prefix);
    std::rewind(f);
    std::vector<Line> out;
    char buf[512];
    // The value may hold neither a space nor a semicolon, so what follows it is exactly one of the
    // three endings. The match covers the newline too, so a line cut off by the buffer size is
    // reported.
    static const std::regex line(R"((.*) = ([^ ;]*)( ;|; |;)\n)");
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

// The expected lines: (path, format, ending) in the dump's order; formats
// 'u' unsigned, 'd' signed, 'x' 0x%08x, 'h' %#lx, 'c' a CRC from a list.
struct Want {
    std::string path;
    char fmt;
    const char *end;
};

// The eight lines of one concat stage, shared by the seven fixed stages and the stage inside an
// enabled unpool unit.
void concatStage(std::vector<Want> &w, const std::string &p)
{
    for (const char *f : {"pixel_64b", "concat_mode", "concat_mode_len", "last_proc_en", "line_data_num",
                          "last_concat_mode", "last_proc_ch0", "last_proc_ch1"})
        w.push_back({p + "." + f, 'u', ";"});
}

// Builds the expected dump from the record itself, because its enable flags decide which groups
// appear. Every record starts with the unit and command type and an optional skip group; type 0
// then returns as a fetch and type 2 as a wait, and the rest is the convolution form.
std::vector<Want> wanted(const potato_cfg_t &c)
{
    std::vector<Want> w{{"eu_id", 'u', ";"}, {"potato_cmd_type", 'u', ";"}};
    if (c.skip_cfg.skip_en)
        for (const char *f : {"skip_en", "skip_addr", "skip_offset", "bridle_id"})
            w.push_back({std::string("skip_cfg.") + f, 'h', ";"});
    // The same five fields close both the fetch and the convolution dump but with different
    // endings, so the ending is passed in.
    auto update = [&](const char *end) {
        for (const char *f : {"update_en", "task_id", "job_id", "eu_id", "gen_intr_en"})
            w.push_back({std::string("update_job_cfg.") + f, 'u', end});
    };
    if (c.potato_cmd_type == 0) {
        for (const char *r : {"bt_dma_cfg.", "w_dma_cfg."})
            for (const char *f : {"load_weight", "bank_sel", "iwgt_bits_rdma", "axi_start_addr", "line_num", "line_stride",
                                  "burst_size", "burst_len"})
                w.push_back({std::string(r) + f, 'u', ";"});
        w.push_back({"case_cfg.golden_rdma_weight_crc", 'c', "; "});
        w.push_back({"case_cfg.golden_rdma_bt_crc", 'c', "; "});
        update(";");
        return w;
    }
    if (c.potato_cmd_type == 2) {
        for (const char *f : {"wait_en", "wait_dog_en", "wait_task_id", "wait_job_id", "wait_eu_id", "wait_timeout_cycle"})
            w.push_back({std::string("wait_job_cfg.") + f, 'u', ";"});
        return w;
    }
    const potato_pre_process_cfg_t &p = c.pre_process_cfg;
    for (int i = 0; i < 8; ++i) {
        const std::string ch = "pre_process_cfg.iftr_rdma_cfg[" + std::to_string(i) + "].";
        // A disabled channel still prints its enable flag and nothing more. An enabled one prints
        // 19 lines: the flag, 15 unsigned values and 3 signed jump skips.
        w.push_back({ch + "rdma_en", 'u', " ;"});
        if (!p.iftr_rdma_cfg[i].rdma_en)
            continue;
        for (const char *f : {"ic_num", "axi_start_addr", "line_num", "line_repeat", "line_stride", "burst_size", "burst_len",
                              "ram_start_addr", "ram_end_addr", "ram_depth", "line_last_len", "jump_en", "jump_thr[0]",
                              "jump_thr[1]", "jump_thr[2]"})
            w.push_back({ch + f, 'u', " ;"});
        for (int k = 0; k < 3; ++k)
            w.push_back({ch + "jump_skip[" + std::to_string(k) + "]", 'd', " ;"});
    }
    for (const char *s : {"ch10", "ch32", "ch54", "ch76", "ch3210", "ch7654", "ch76543210"})
        concatStage(w, std::string("pre_process_cfg.concat_cfg_") + s);
    for (const char *u : {"54", "76"}) {
        const std::string up = std::string("pre_process_cfg.unpool_cfg_ch") + u;
        w.push_back({up + ".unpool_en", 'u', ";"});
        // The flag is looked up by its path, so one loop serves both unpool units; a unit that is
        // off adds its flag line alone.
        if (raw(c, up + ".unpool_en", false))
            concatStage(w, up + ".unpool_pixel_concat_cfg");
    }
    w.push_back({"pre_process_cfg.yuv2rgb_cfg.ch10_cv_en", 'u', ";"});
    if (p.yuv2rgb_cfg.ch10_cv_en)
        for (const char *k : {"C00", "C01", "C02", "C10", "C11", "C12", "C20", "C21", "C22", "OF_Y", "OF_U", "OF_V"})
            w.push_back({std::string("pre_process_cfg.yuv2rgb_cfg.") + k, 'd', ";"});
    for (const char *s : {"shuffle_mode_54", "shuffle_mode_76", "shuffle_mode_3210", "shuffle_mode_76543210"})
        w.push_back({std::string("pre_process_cfg.") + s, 'x', ";"});
    for (const char *s : {"batch_vtimes", "batch_line_cycles0", "batch_line_cycles1"})
        w.push_back({std::string("pre_process_cfg.") + s, 'u', ";"});
    // Printed with "%d", but one-byte flags: never negative.
    for (const char *s : {"batch_pad_en", "batch_del_en"})
        w.push_back({std::string("pre_process_cfg.") + s, 'u', ";"});
    // The endings are irregular and part of the compared text, so they are listed field by field.
    // The entry "out" is no field: it marks where the output DMA group is placed between
    // iftr_height's group and pixel_stride.
    const struct {
        const char *f, *end;
    } cc[] = {{"iwgt_bit_width", ";"},
              {"iftr_bit_width", ";"},
              {"oftr_bit_width", "; "},
              {"iftr_ic_num", ";"},
              {"oftr_oc_num", ";"},
              {"iftr_width", ";"},
              {"iftr_height", ";"},
              {"lastlayer_filter", ";"},
              {"out", ";"},
              {"pixel_stride", " ;"},
              {"line_stride", " ;"},
              {"continus_mode", "; "},
              {"pixel_pool", " ;"},
              {"line_pool", " ;"},
              {"top_pad", " ;"},
              {"bottom_pad", "; "},
              {"conv_ftr_offset", " ;"},
              {"iftr_true_int_mode", " ;"},
              {"conv_1x1_opt", " ;"},
              {"right_pad", " ;"},
              {"left_pad", "; "},
              {"pad_value", "; "},
              {"oftr_pix_width", "; "},
              {"oftr_pix_height", "; "},
              {"ic_lc_mode", "; "},
              {"oc_lc_mode", " ;"},
              {"post_process_mode", " ;"},
              {"plus_blend_mode", "; "},
              {"fp32_add_mode", "; "},
              {"oftr_sign_out", "; "},
              {"conv_add_iftr_signed", "; "},
              {"oftr_bit16_signed", "; "},
              {"oftr_pad", "; "},
              {"grp_conv_mode", "; "}};
    for (const auto &k : cc) {
        if (std::strcmp(k.f, "out") != 0) {
            w.push_back({std::string("case_cfg.") + k.f, 'u', k.end});
            continue;
        }
        for (const char *f : {"axi_start_addr", "line_num_0", "line_num_1", "line_num_2", "line_num_3", "line_stride_0",
                              "line_stride_1", "line_stride_2", "line_stride_3", "burst_size", "burst_len", "jump_en",
                              "jump_thr[0]", "jump_thr[1]", "jump_thr[2]"})
            w.push_back({std::string("case_cfg.out_dma_cfg.") + f, 'u', ";"});
        for (int i = 0; i < 3; ++i)
            w.push_back({"case_cfg.out_dma_cfg.jump_skip[" + std::to_string(i) + "]", 'd', ";"});
    }
    w.push_back({"case_cfg.drc_en", 'u', "; "});
    // When enabled, this adds 294 lines: 5 settings, 16 positions, 16 steps and 257 table entries.
    if (c.case_cfg.drc_en) {
        for (const char *f : {"drc_section_len", "lut_replace", "input_signed", "output_signed", "output_bitwidth"})
            w.push_back({std::string("case_cfg.teng_idrc_cfg.") + f, 'u', "; "});
        for (const char *a : {"position", "step", "lut_data"})
            for (int i = 0; i < (std::strcmp(a, "lut_data") == 0 ? 257 : 16); ++i)
                w.push_back({std::string("case_cfg.teng_idrc_cfg.") + a + "[" + std::to_string(i) + "]", 'u', " ;"});
    }
    // Printed for all eight channels, whether enabled or not. With the write CRC after them a
    // convolution dump needs nine entries in its CRC list.
    for (int i = 0; i < 8; ++i)
        w.push_back({"case_cfg.golden_rdma_ch" + std::to_string(i) + "_crc", 'c', "; "});
    w.push_back({"case_cfg.golden_wdma_oftr_crc", 'c', "; "});
    update("; ");
    return w;
}

// Turns one expected entry into text. CRCs are not fields of the record, so they are taken from
// the list in the order their lines appear; next moves on for those alone, and a list that is too
// short throws.
std::string formatted(const potato_cfg_t &c, const Want &w, const std::vector<uint32_t> &crcs, size_t &next)
{
    switch (w.fmt) {
    case 'u': return std::to_string(raw(c, w.path, false));
    case 'd': return std::to_string(static_cast<int64_t>(raw(c, w.path, true)));
    case 'x': {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(raw(c, w.path, false)));
        return b;
    }
    case 'h': {
        const uint64_t v = raw(c, w.path, false);
        char b[32];
        std::snprintf(b, sizeof b, "0x%" PRIx64, v);
        // The alternate hexadecimal form of printf leaves the 0x off a zero, so zero has to be
        // written separately here.
        return v == 0 ? "0" : b;
    }
    default: {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08x", crcs.at(next++));
        return b;
    }
    }
}

// The prefix handed to toFile and the one expected in the output are separate, because a prefix
// without a final dot gains one: "cfg[0]" is shown as "cfg[0].", while "jobs." and the empty
// prefix stay as they are.
void compare(npu_conv &unit, const std::string &prefix, const std::string &shown)
{
    const potato_cfg_t &c = unit.cfg;
    const std::vector<Line> got = dump(unit, prefix);
    const std::vector<Want> want = wanted(c);
    const std::vector<uint32_t> &crcs = c.potato_cmd_type == 0 ? unit.crc_fetch : unit.crc_conv;
    // Has to stop the comparison on a mismatch, since the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(got.size(), want.size());
    size_t next = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].path, shown + want[i].path) << i;
        EXPECT_EQ(got[i].value, formatted(c, want[i], crcs, next)) << want[i].path;
        EXPECT_EQ(got[i].end, want[i].end) << want[i].path;
    }
}

// Fills every byte so that neighbouring fields differ and a swapped pair is noticed. The mt19937
// sequence is fixed by the standard, so a seed gives the same record everywhere.
void fillRandom(potato_cfg_t &c, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto *b = reinterpret_cast<uint8_t *>(&c);
    for (size_t i = 0; i < sizeof c; ++i)
        b[i] = static_cast<uint8_t>(rng());
}

} // namespace

TEST(ConvDump, ConvolutionRecordLineByLine)
{
    // Seed 1 turns the optional groups on; seed 2 turns off the ch54 unpool, YUV, DRC and skip
    // groups, so both shapes of the dump are covered.
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        npu_conv unit("conv", 0);
        potato_cfg_t c;
        fillRandom(c, seed);
        // The type and the flags must be set after the random fill, which would otherwise pick
        // them by chance.
        c.potato_cmd_type = 1;
        for (int i = 0; i < 8; ++i)
            c.pre_process_cfg.iftr_rdma_cfg[i].rdma_en = (i == 0 || i == 3) ? 1 : 0;
        c.pre_process_cfg.unpool_cfg_ch54.unpool_en = seed == 1 ? 1 : 0;
        c.pre_process_cfg.unpool_cfg_ch76.unpool_en = 1;
        c.pre_process_cfg.yuv2rgb_cfg.ch10_cv_en = seed == 1 ? 1 : 0;
        c.case_cfg.drc_en = seed == 1 ? 1 : 0;
        c.skip_cfg.skip_en = seed == 1 ? 1 : 0;
        // Wider than 32 bits, so a dump that cut addresses down would show it; the offset of 0
        // covers the bare "0" form.
        c.skip_cfg.skip_addr = 0x100000040ull;
        c.skip_cfg.skip_offset = 0;
        c.pre_process_cfg.iftr_rdma_cfg[3].axi_start_addr = 0x123456789aull;
        c.case_cfg.out_dma_cfg.jump_skip[1] = -64;
        unit.setCfg(&c);
        // Nine different values expose a wrong order, and the last two have their top bit set to
        // check that they print as plain 8-digit hexadecimal.
        unit.crc_conv = {1, 2, 3, 4, 5, 6, 7, 0xdeadbeef, 0x80000000u};
        compare(unit, "cfg[0]", "cfg[0].");
    }
    // The 64-bit and hexadecimal forms are the same text on every target.
    npu_conv unit("conv", 0);
    unit.cfg.potato_cmd_type = 1;
    unit.cfg.skip_cfg = skip_cfg_t{1, 0x100000040ull, 0, 0x1f};
    unit.cfg.pre_process_cfg.iftr_rdma_cfg[0].rdma_en = 1;
    unit.cfg.pre_process_cfg.iftr_rdma_cfg[0].axi_start_addr = 0x123456789aull;
    unit.cfg.pre_process_cfg.iftr_rdma_cfg[0].jump_skip[2] = -32;
    unit.crc_conv.assign(9, 0);
    const std::vector<Line> l = dump(unit, "");
    ASSERT_GT(l.size(), 12u);
    // Fixed positions, checked without the field list: two header lines, four skip lines, then
    // channel 0 from index 6. Its address is the third line there, index 8, and jump_skip[2] the
    // nineteenth, index 24.
    EXPECT_EQ(l[2].path + "=" + l[2].value, "skip_cfg.skip_en=0x1");
    EXPECT_EQ(l[3].value, "0x100000040");
    EXPECT_EQ(l[4].value, "0");
    EXPECT_EQ(l[5].value, "0x1f");
    EXPECT_EQ(l[8].path + "=" + l[8].value, "pre_process_cfg.iftr_rdma_cfg[0].axi_start_addr=78187493530");
    EXPECT_EQ(l[24].path + "=" + l[24].value, "pre_process_cfg.iftr_rdma_cfg[0].jump_skip[2]=-32");
}

TEST(ConvDump, FetchAndWaitRecordsAndThePrefix)
{
    npu_conv unit("conv", 1);
    npu_instructor::Cmd fetch;
    fetch.set_id(3);
    npu_instructor::FetchCmd *f = fetch.mutable_fetch();
    f->mutable_from_ocm()->add_addr(0x100);
    f->mutable_from_ocm()->add_addrsize(4096);
    f->mutable_from_ocm()->set_subsize(4096);
    f->set_ic(16);
    f->set_oc(32);
    f->set_w_bit(4);
    f->set_if_bit(8);
    unit.load(fetch);
    // The weight CRC comes first and the bt CRC second, as in the dump.
    unit.crc_fetch = {0xabcdef01u, 7};
    unit.crc_conv = {1}; // not read for a fetch
    compare(unit, "jobs.", "jobs.");
    // A wait: no update lines, no CRCs needed.
    npu_instructor::Cmd w;
    auto *e = w.mutable_sync()->add_sync_eus();
    e->set_sync_id(2);
    e->set_eu_idx(4);
    unit.load(w);
    // The list is emptied to show that a wait reads no CRC; the lookup in the expected text would
    // throw if it needed one.
    unit.crc_fetch.clear();
    compare(unit, "", "");
    const std::vector<Line> l = dump(unit, "");
    // Two header lines and six wait fields, with no skip group. The timeout has all 32 bits set
    // and must print as 4294967295, not as -1.
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[1].path + "=" + l[1].value, "potato_cmd_type=2");
    EXPECT_EQ(l[7].path + "=" + l[7].value, "wait_job_cfg.wait_timeout_cycle=4294967295");
}
