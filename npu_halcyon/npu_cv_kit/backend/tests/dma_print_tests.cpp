// The DMA job's text form: which rows each enable brings and in what
// order, every line read back against the record's field list, the signed
// fields and the "0" of zero; the text dump file, the appended test-bench
// record and the header files that a dump leaves alone.
#include "backend_test_util.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/npu_wb.h"

#include <gtest/gtest.h>
#include <kz_test_validators.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using Tarnwick::teng_job_cfg_t;

namespace {

// One parsed dump line: path has the prefix and its dot cut off, eq keeps the separator exactly as
// printed, and value is the text before the semicolon, still unconverted, so that tests can tell
// "0" from "0x0".
struct Line {
    std::string path, eq, value;
};

// Captures what print_dma_cfg writes to a FILE by sending it to a temporary file and reading it
// back. The buffer size sets no limit on line length: fgets hands a longer line over in pieces and
// they are joined again in s.
std::string printed(const teng_job_cfg_t &c, const char *prefix = "p")
{
    FILE *f = std::tmpfile();
    print_dma_cfg(f, prefix, c);
    // A stream that was written must be repositioned before it is read; this also takes the
    // position back to the first line.
    std::rewind(f);
    std::string s;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
        s += buf;
    std::fclose(f);
    return s;
}

// Splits a dump into Line records in printed order. A line that does not fit the form is reported
// as a test failure and left out, so the line count a caller checks drops as well.
std::vector<Line> lines(const std::string &text, const std::string &prefix = "p")
{
    // The path group admits neither space nor equals sign, so the optional space before "=" has to
    // fall into the second group, which is how " = " and "= " stay distinct. Values are lower-case
    // hexadecimal or a bare 0. The regex is built once because it is static.
    static const std::regex re(R"(([^ =]+)( = |= )(0x[0-9a-f]+|0);)");
    std::vector<Line> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        // The compared length includes the dot, so with prefix "p" a line starting "px." is
        // rejected and not taken as a longer path.
        if (!std::regex_match(l, m, re) || m[1].str().compare(0, prefix.size() + 1, prefix + ".") != 0) {
            ADD_FAILURE() << "not a dump line: " << l;
            continue;
        }
        out.push_back(Line{m[1].str().substr(prefix.size() + 1), m[2], m[3]});
    }
    return out;
}

// Reads the whole file as one string. A file that cannot be opened gives an empty string, the same
// result as an empty file.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The smallest DMA job: all zero but for the unit number and the command type. With no enable set
// it prints 199 lines, the base that the row counts below build on.
teng_job_cfg_t dmaJob()
{
    teng_job_cfg_t c{};
    c.eu_id = 4;
    c.dma_cmd_type = 1;
    return c;
}

// Finds the first line with this path, or returns ls.size() when there is none. First matters for
// the skip lines, which can occur twice in one dump.
size_t indexOf(const std::vector<Line> &ls, const std::string &path)
{
    for (size_t i = 0; i < ls.size(); ++i)
        if (ls[i].path == path)
            return i;
    return ls.size();
}

} // namespace

// Each table row switches on one group of enables, then checks the total line count and that the
// new lines sit between two named neighbours. The lines a row brings are its count less 199: rdma0
// gives 209, hence ten lines. The count catches lost or extra lines inside a block, and the
// neighbours catch a block printed in the wrong place.
TEST(PrintDmaCfg, RowsOfEachEnableSet)
{
    using E = Tarnwick::dma_enables_cfg_t;
    // The lambdas change a fresh base job. In the first row first and last are the same path, so
    // its indexes come out as 0, 1, 1 and 2.
    const struct {
        const char *name;
        std::function<void(teng_job_cfg_t &)> set;
        size_t count;
        // The first and the last path the enable brings, in the places that
        // follow each other.
        const char *after, *first, *last, *before;
    } rows[] = {
        {"no enable", [](teng_job_cfg_t &) {}, 199, "eu_id", "dma_cmd_type", "dma_cmd_type", "hw_dma_config.dma_control_cfg.DMA_ID"},
        {"rdma0", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.rdma0_en = 1; }, 209,
         "hw_dma_config.dma_rdma_common_cfg.rdma_src_sel", "hw_dma_config.dma_rdma0_cfg.rdma0_bytes_max",
         "hw_dma_config.dma_rdma0_cfg.rdma0_num_3_max", "hw_dma_config.dma_wdma_common_cfg.wdma_boundary_max"},
        {"wdma0", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.wdma0_en = 1; }, 209,
         "hw_dma_config.dma_wdma_common_cfg.wdma_start_id", "hw_dma_config.dma_wdma0_cfg.wdma0_bytes_max",
         "hw_dma_config.dma_wdma0_cfg.wdma0_num_3_max", "hw_dma_config.dma_enables_cfg.rdma0_en"},
        {"both sub channels",
         [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.rdma0_sub_en = c.hw_dma_config.dma_enables_cfg.wdma0_sub_en = 1; },
         220, "hw_dma_config.dma_mux_sel_cfg.dma_mux_transpos", "hw_dma_config.dma_rdma0_sub_cfg.rdma0_sub_bytes_max",
         "hw_dma_config.dma_wdma0_sub_cfg.wdma0_sub_num_3_max", "hw_dma_config.dma_dones_cfg.frame_wdone_info"},
        {"pack, extract, bayer", [](teng_job_cfg_t &c) {
             // Three blocks that print next to each other share one row: first belongs to pack,
             // last to bayer, and the twelve added lines cover all three.
             E &e = c.hw_dma_config.dma_enables_cfg;
             e.pack_en = e.extr_en = e.rggb_en = 1;
         }, 211, "hw_dma_config.dma_dones_cfg.frame_rdone_isp2", "hw_dma_config.dma_pack_cfg.pack_data_mode",
         "hw_dma_config.dma_byr2rggb_cfg.bayer_bgr0_enable", "hw_dma_config.dma_statistic_cfg.statistic_en"},
        {"area resize", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.area_en = 1; }, 213,
         "hw_dma_config.dma_dones_cfg.frame_rdone_isp2", "hw_dma_config.dma_resize_cfg.area_channel_bit",
         "hw_dma_config.dma_resize_cfg.area_mask_value7", "hw_dma_config.dma_statistic_cfg.statistic_en"},
        {"affine: rows 19 and 27", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.affine_en = 1; }, 215,
         "hw_dma_config.dma_dones_cfg.frame_rdone_isp2", "hw_dma_config.dma_affine0_cfg.affine_k0",
         "hw_dma_config.dma_affine1_cfg.affine_sign3", "hw_dma_config.dma_statistic_cfg.statistic_en"},
        {"unpack and the two rgb modes", [](teng_job_cfg_t &c) {
             E &e = c.hw_dma_config.dma_enables_cfg;
             e.unpack_en = e.rgb_pack_en = e.rgb0_unpack_en = 1;
         }, 203, "hw_dma_config.dma_dones_cfg.frame_rdone_isp2", "hw_dma_config.dma_unpack_cfg.unpack_data_mode",
         "hw_dma_config.dma_rgb_unpack_pack_cfg.rgb0_unpack_data_mode", "hw_dma_config.dma_statistic_cfg.statistic_en"},
        {"padding", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.padding_en = 1; }, 211,
         "hw_dma_config.dma_dones_cfg.frame_rdone_isp2", "hw_dma_config.dma_padding_cfg.padding_hdr_len",
         "hw_dma_config.dma_padding_cfg.latch_patten_cycle_max", "hw_dma_config.dma_statistic_cfg.statistic_en"},
        {"bilinear, yuv, ccm", [](teng_job_cfg_t &c) {
             E &e = c.hw_dma_config.dma_enables_cfg;
             e.bilinear_en = e.yuv_format_en = e.ccm_en = 1;
         }, 262, "hw_dma_config.dma_dones_cfg.frame_rdone_isp2", "hw_dma_config.dma_bilinear_cfg.bilinear_effect_cycle_max",
         "hw_dma_config.dma_ccm_cfg.ccm_biasX", "hw_dma_config.dma_statistic_cfg.statistic_en"},
        {"rbyte", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.rbyte_en = 1; }, 204,
         "hw_dma_config.dma_statistic_cfg.statistic_eu_id_dest", "hw_dma_config.dma_rbyte_cfg.rbyte_bubble_byte",
         "hw_dma_config.dma_rbyte_cfg.rbyte_line_max", "hw_dma_config.dma_resize_signed_cfg.bilinear_signed_enable"},
        {"haar without its tables", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.haar_en = 1; }, 216,
         "hw_dma_config.dma_resize_signed_cfg.area_signed_enable", "hw_dma_config.dma_haar_cfg.haar_update",
         "hw_dma_config.dma_haar_cfg.haar_shrinkage_weight_update", "hw_dma_config.dma_transpos_cfg.mode"},
        {"haar with its tables", [](teng_job_cfg_t &c) {
             // The three update flags add 256 table lines to the 216 of the plain haar job, 472 in
             // all. The last path therefore moves from the final update flag to the last table
             // entry, while the line after the block stays the same.
             c.hw_dma_config.dma_enables_cfg.haar_en = 1;
             auto &h = c.hw_dma_config.dma_haar_cfg;
             h.haar_ftz_update = h.haar_alpha_weight_update = 1;
             h.haar_shrinkage_weight_update = 1;
         }, 216 + 128 + 64 + 64, "hw_dma_config.dma_resize_signed_cfg.area_signed_enable",
         "hw_dma_config.dma_haar_cfg.haar_update", "hw_dma_config.dma_haar_cfg.haar_shrinkage_weight_data3[15]",
         "hw_dma_config.dma_transpos_cfg.mode"},
        {"fma without its tone curve", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.fma_en = 1; }, 399,
         "hw_dma_config.dma_reorder_cfg.reorder_end_addr[3]", "hw_dma_config.fma_cfg.split_cfg.split_ch_en[0]",
         "hw_dma_config.fma_cfg.stats_out_cfg.data_offset[7]", "hw_dma_config.fma_rdma_cfg[0].start_addr"},
        {"fma with its tone curve", [](teng_job_cfg_t &c) {
             // The curve's lines fall inside the fma block, so first and last do not change and
             // the count alone shows them: 1 + 8 + 4 + 4 + 64 + 64 + 1028 = 1173 more, 1572 in
             // total.
             c.hw_dma_config.dma_enables_cfg.fma_en = 1;
             c.hw_dma_config.fma_cfg.crs_cfg.idrc_cfg.en = 1;
         }, 399 + 1 + 8 + 4 + 4 + 64 + 64 + 4 * 257, "hw_dma_config.dma_reorder_cfg.reorder_end_addr[3]",
         "hw_dma_config.fma_cfg.split_cfg.split_ch_en[0]", "hw_dma_config.fma_cfg.stats_out_cfg.data_offset[7]",
         "hw_dma_config.fma_rdma_cfg[0].start_addr"},
        {"wdma1", [](teng_job_cfg_t &c) { c.hw_dma_config.dma_enables_cfg.wdma1_en = 1; }, 212,
         "hw_dma_config.fma_rdma_cfg[2].boundary_max", "hw_dma_config.wdma1_cfg.start_addr",
         "hw_dma_config.wdma1_cfg.boundary_max", "hw_dma_config.fma_rdma_jump_cfg[0].jump_en"},
        {"frame-buffer decompression", [](teng_job_cfg_t &c) { c.hw_dma_config.teng_fbc_cfg.fbdc_en = 1; }, 227,
         "hw_dma_config.dma_wdma0_jump_cfg[1].jump_thr[2]", "hw_dma_config.teng_fbc_cfg.aw_tile_width_0",
         "hw_dma_config.teng_fbc_cfg.ar_ver_tile_start_pos_1", "update_job_cfg.update_en"},
        {"a skip: its four lines twice", [](teng_job_cfg_t &c) { c.skip_cfg.skip_en = 1; }, 203, "eu_id",
         "skip_cfg.skip_en", "skip_cfg.bridle_id", "dma_cmd_type"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Built anew for each row, so that an enable set by one row cannot add lines to the next.
        teng_job_cfg_t c = dmaJob();
        r.set(c);
        const std::vector<Line> ls = lines(printed(c));
        EXPECT_EQ(ls.size(), r.count);
        const size_t a = indexOf(ls, r.after), f = indexOf(ls, r.first), l = indexOf(ls, r.last),
                     b = indexOf(ls, r.before);
        // Checking b alone is enough. A path that is not found has index ls.size(), and with b
        // inside the list the three comparisons below cannot all hold if after, first or last is
        // such a path.
        ASSERT_LT(b, ls.size());
        EXPECT_EQ(f, a + 1);
        EXPECT_LE(f, l);
        EXPECT_EQ(b, l + 1);
    }

    // The fixed head and tail of every DMA job.
    const std::vector<Line> ls = lines(printed(dmaJob()));
    // The checks below index by fixed position and count back from the end, so a wrong size has to
    // stop the test here.
    ASSERT_EQ(ls.size(), 199u);
    const char *head[] = {"eu_id", "dma_cmd_type", "hw_dma_config.dma_control_cfg.DMA_ID",
                          "hw_dma_config.dma_control_cfg.Reserved_00000004[0]"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ls[i].path, head[i]);
    const char *tail[] = {"update_job_cfg.update_en", "update_job_cfg.task_id", "update_job_cfg.job_id",
                          "update_job_cfg.eu_id", "update_job_cfg.gen_intr_en", "hw_dma_config.crc_cfg.rdma_crc[0]",
                          "hw_dma_config.crc_cfg.rdma_crc[1]", "hw_dma_config.crc_cfg.rdma_crc[2]",
                          "hw_dma_config.crc_cfg.rdma_crc[3]", "hw_dma_config.crc_cfg.wdma_crc[0]",
                          "hw_dma_config.crc_cfg.wdma_crc[1]", "skip_cfg.skip_en", "skip_cfg.skip_addr",
                          "skip_cfg.skip_offset", "skip_cfg.bridle_id"};
    // The last fifteen lines of 199 are indexes 184 to 198. They include the four skip lines,
    // which the base job prints at its end although skip_en is 0; setting skip_en adds a second
    // copy near the head.
    for (size_t i = 0; i < 15; ++i) {
        const Line &x = ls[ls.size() - 15 + i];
        EXPECT_EQ(x.path, tail[i]);
        // The CRC lines are printed without the space before the equals sign, and the other tail
        // lines with it. The text has to keep this difference.
        EXPECT_EQ(x.eq, x.path.find("crc_cfg") != std::string::npos ? "= " : " = ") << x.path;
    }
    // The two jump_en flags print side by side before the first jump_skip, so the dump does not
    // finish entry 0 before it starts entry 1.
    const size_t jump = indexOf(ls, "hw_dma_config.dma_rdma0_jump_cfg[1].jump_en");
    EXPECT_EQ(ls[jump - 1].path, "hw_dma_config.dma_rdma0_jump_cfg[0].jump_en");
    EXPECT_EQ(ls[jump + 1].path, "hw_dma_config.dma_rdma0_jump_cfg[0].jump_skip[0]");
    // The fma read channels print in the same interleaved way: the strides start after byte_max of
    // the third channel, and the four strides of channel 0 come before those of channel 1.
    const size_t stride = indexOf(ls, "hw_dma_config.fma_rdma_cfg[0].stride[0]");
    EXPECT_EQ(ls[stride - 1].path, "hw_dma_config.fma_rdma_cfg[2].byte_max");
    EXPECT_EQ(ls[stride + 4].path, "hw_dma_config.fma_rdma_cfg[1].stride[0]");

    // A wait job: its head, its six wait lines, nothing else.
    teng_job_cfg_t w{};
    // dma_cmd_type stays 0 from the value initialisation, which makes this a wait job. The twelve
    // lines are one for eu_id, four for the skip, one for the command type and six for the wait;
    // here the skip lines are not repeated at the end.
    w.eu_id = 3;
    w.skip_cfg.skip_en = 1;
    const std::vector<Line> wl = lines(printed(w));
    const char *wait[] = {"eu_id", "skip_cfg.skip_en", "skip_cfg.skip_addr", "skip_cfg.skip_offset",
                          "skip_cfg.bridle_id", "dma_cmd_type", "wait_job_cfg.wait_en", "wait_job_cfg.wait_dog_en",
                          "wait_job_cfg.wait_job_id", "wait_job_cfg.wait_task_id", "wait_job_cfg.wait_eu_id",
                          "wait_job_cfg.wait_timeout_cycle"};
    ASSERT_EQ(wl.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(wl[i].path, wait[i]);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Every line of a job with all its rows read back through the field list:
// the printed value is the field's bits, widened with zeros, or with ones
// for the signed fields' negative values.
TEST(PrintDmaCfg, EveryLineReadsBackAsItsField)
{
    // Place of a member inside teng_job_cfg_t, in bytes. For an array member the size is that of
    // the whole array; the element size is worked out later from the printed lines.
    struct Field {
        size_t offset, size;
    };
// Turns each entry of the included list into a table row whose key is the path as written there,
// so the list must spell paths the way the printer does. The null pointer stands inside sizeof,
// which does not evaluate it.
#define L(path, off, sz) {#path, {offsetof(teng_job_cfg_t, path), sizeof(((teng_job_cfg_t *)nullptr)->path)}},
    const std::map<std::string, Field> table = {
#include "teng_job_cfg_layout.inc"
    };
#undef L
    teng_job_cfg_t c;
    // A fixed start value makes the fill the same on each run, so a failure can be repeated. The
    // loop takes the top byte of x because the low bits of such a generator repeat after short
    // periods.
    uint32_t x = 0x9e3779b9u;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&c);
    for (size_t i = 0; i < sizeof c; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<unsigned char>(x >> 24);
    }
    // The switches are set after the fill, which would otherwise overwrite them. They have to hold
    // known values, because they decide which rows are printed.
    c.dma_cmd_type = 1;
    c.skip_cfg.skip_en = 1;
    c.hw_dma_config.teng_fbc_cfg.fbc_en = 1;
    c.hw_dma_config.fma_cfg.crs_cfg.idrc_cfg.en = 1;
    auto &h = c.hw_dma_config.dma_haar_cfg;
    h.haar_ftz_update = h.haar_alpha_weight_update = 1;
    h.haar_shrinkage_weight_update = 1;
    // Walks the enables as 32-bit words starting at rdma0_en. This relies on rdma0_en being the
    // first member and on the struct consisting of 32-bit members.
    uint32_t *en = &c.hw_dma_config.dma_enables_cfg.rdma0_en;
    for (size_t i = 0; i < sizeof(Tarnwick::dma_enables_cfg_t) / 4; ++i)
        en[i] = 1;
    // Two values known to be negative, set after the fill so that the exact texts at the end of
    // the test can be given: -5 ends in fb and -32 in e0 after sign extension to 64 bits.
    c.hw_dma_config.dma_ccm_cfg.ccm_biasB = -5;
    c.hw_dma_config.dma_rdma0_jump_cfg[1].jump_skip[2] = -32;

    const std::vector<Line> ls = lines(printed(c, "cfgs[3]"), "cfgs[3]");
    // Entries per array field, for the element size.
    std::map<std::string, size_t> entries;
    // Takes bracketed indexes off the path from the right until the table knows the name or no
    // bracket is left. An index in the middle of a path survives when the table's own key carries
    // it.
    auto base = [&](std::string p) {
        while (!table.count(p) && p.rfind('[') != std::string::npos) {
            const size_t b = p.rfind('[');
            p.erase(b, p.find(']', b) - b + 1);
        }
        return p;
    };
    std::map<std::string, int> seen;
    // A full pass of its own, because the element size is the member's size divided by its number
    // of printed lines: 16 bytes over four lines means elements of 4 bytes. This needs the dump to
    // print each element of the array.
    for (const Line &l : ls)
        if (l.path.back() == ']' && table.count(base(l.path)))
            entries[base(l.path)]++;
    size_t checked = 0;
    for (const Line &l : ls) {
        const std::string b = base(l.path);
        auto it = table.find(b);
        // offsetof and sizeof cannot be applied to a bit field, so such members have no row in the
        // table and are passed over.
        if (it == table.end())
            continue; // a bit field
        size_t size = it->second.size, offset = it->second.offset;
        if (l.path.back() == ']') {
            size /= entries[b];
            offset += size * static_cast<size_t>(seen[b]++); // the entries print in storage order
        }
        // Zeroed first, so that copying one, two or four bytes leaves the upper bytes at 0.
        uint64_t field = 0;
        std::memcpy(&field, bytes + offset, size); // little-endian on both targets
        const uint64_t value = l.value == "0" ? 0 : std::stoull(l.value, nullptr, 16);
        // Covers the bits the field really has, 0xffff for two bytes. Eight bytes are a separate
        // case, since shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
        EXPECT_EQ(value & mask, field) << l.path;
        const uint64_t high = value & ~mask;
        const bool sign = size < 8 && (field >> (8 * size - 1)) & 1;
        // Signed fields are recognised by parts of their names. A new signed field with another
        // name has to be added here, or its negative values fail the check on the high bits.
        const bool signedField = b.find("ccm_C") != std::string::npos || b.find("ccm_bias") != std::string::npos ||
                                 b.find("jump_skip") != std::string::npos;
        // A negative two-byte signed value must have ones in all 48 upper bits, while a positive
        // or unsigned one must have zeros there.
        EXPECT_EQ(high, signedField && sign ? ~mask : 0) << l.path;
        EXPECT_EQ(l.value == "0", field == 0) << l.path;
        ++checked;
    }
    // A lower bound on the fields compared, so that paths the table does not know cannot drop out
    // through the continue above unnoticed in large numbers.
    EXPECT_GT(checked, 1900u);
    EXPECT_NE(printed(c).find("p.hw_dma_config.dma_ccm_cfg.ccm_biasB = 0xfffffffffffffffb;\n"), std::string::npos);
    EXPECT_NE(printed(c).find("p.hw_dma_config.dma_rdma0_jump_cfg[1].jump_skip[2] = 0xffffffffffffffe0;\n"),
              std::string::npos);
}

#pragma GCC diagnostic pop

// Checks the exact text of chosen values. A negative signed field spreads to sixteen digits, an
// unsigned 0xffffffff keeps its eight, the largest positive bias gains none, and an address wider
// than 32 bits is not cut. Zero must appear as "0" and nowhere as "0x0".
TEST(PrintDmaCfg, SignedFieldsAndZero)
{
    teng_job_cfg_t c = dmaJob();
    c.hw_dma_config.dma_enables_cfg.ccm_en = 1;
    c.hw_dma_config.dma_ccm_cfg.ccm_biasB = -1;
    c.hw_dma_config.dma_ccm_cfg.ccm_CBB = -2;
    c.hw_dma_config.dma_ccm_cfg.ccm_biasG = 0x7fffffff;
    c.hw_dma_config.dma_rdma0_cfg.rdma0_stride_1 = 0xffffffffu;
    c.hw_dma_config.dma_enables_cfg.rdma0_en = 1;
    c.hw_dma_config.dma_rdma0_cfg.rdma0_start_addr = 0x7ffffffffull;
    const std::string t = printed(c);
    for (const char *want : {"p.hw_dma_config.dma_ccm_cfg.ccm_biasB = 0xffffffffffffffff;\n",
                             "p.hw_dma_config.dma_ccm_cfg.ccm_CBB = 0xfffffffffffffffe;\n",
                             "p.hw_dma_config.dma_ccm_cfg.ccm_biasG = 0x7fffffff;\n",
                             "p.hw_dma_config.dma_rdma0_cfg.rdma0_stride_1 = 0xffffffff;\n",
                             "p.hw_dma_config.dma_rdma0_cfg.rdma0_start_addr = 0x7ffffffff;\n",
                             "p.eu_id = 0x4;\n", "p.hw_dma_config.dma_ccm_cfg.ccm_biasR = 0;\n",
                             "p.hw_dma_config.crc_cfg.wdma_crc[1]= 0;\n"})
        EXPECT_NE(t.find(want), std::string::npos) << want;
    EXPECT_EQ(t.find("0x0;"), std::string::npos);

    // The unit models print the same text.
    npu_dma unit("dma", 4);
    // The unit is given the same job and prefix, so its output can be compared with the earlier
    // text as a whole.
    unit.setCfg(&c);
    FILE *f = std::tmpfile();
    unit.toFile(f, "p");
    std::rewind(f);
    std::string u;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
        u += buf;
    std::fclose(f);
    EXPECT_EQ(u, t);
}

// The steps build on each other: the appends leave files in the scratch directory, and the later
// header dump is compared with what they left. Changing their order changes the expected contents.
TEST(PrintDmaCfg, TextDumpsAppendedRecordsAndFilesLeftAlone)
{
    kztest::ScratchDir dir;
    // write_dma_cfgs: each record under "cfgs[i]"; a count of 0 an empty file;
    // a folder that does not exist no file.
    teng_job_cfg_t jobs[2] = {dmaJob(), dmaJob()};
    // A different unit number makes the two records distinguishable, so swapped records would show
    // in the comparison.
    jobs[1].eu_id = 3;
    write_dma_cfgs(jobs, (dir.dir() + "/two.txt").c_str(), 2);
    EXPECT_EQ(readFile(dir.dir() + "/two.txt"), printed(jobs[0], "cfgs[0]") + printed(jobs[1], "cfgs[1]"));
    write_dma_cfgs(jobs, (dir.dir() + "/none.txt").c_str(), 0);
    EXPECT_EQ(readFile(dir.dir() + "/none.txt"), "");
    write_dma_cfgs(jobs, (dir.dir() + "/no/such/dir.txt").c_str(), 2);

    npu_eu_group g(nullptr, 0, dir.dir(), false);
    {
        // The inner scope closes the stream and so writes its text to disk before the append. That
        // old text must be gone afterwards, because a record with index 0 starts the file over.
        std::ofstream old(dir.dir() + "/vcs-npu-dma.h");
        old << "from an earlier run\n";
    }
    // append_vcs_config: with no DMA command counted yet the file starts
    // over at index 0; after a count the index follows the counts of 3 and 4.
    g.eus[3]->setCfg(&jobs[1]);
    append_vcs_config(g, g.eus[3]);
    EXPECT_EQ(readFile(dir.dir() + "/vcs-npu-dma.h"), printed(jobs[1], "hw_npu_cfg[0]"));
    // The test sets the counts itself. The next index is their sum, 1 + 1 = 2, and not the number
    // of records in the file, so the file goes from entry 0 straight to entry 2.
    g.cmd_counts[3] = 1;
    g.cmd_counts[4] = 1;
    g.eus[4]->setCfg(&jobs[0]);
    append_vcs_config(g, g.eus[4]);
    EXPECT_EQ(readFile(dir.dir() + "/vcs-npu-dma.h"), printed(jobs[1], "hw_npu_cfg[0]") + printed(jobs[0], "hw_npu_cfg[2]"));
    // A convolution unit with empty CRC lists prints its placeholders.
    Tarnwick::potato_cfg_t fetch{};
    fetch.potato_cmd_type = 0;
    g.eus[1]->setCfg(&fetch);
    fetch.eu_id = 1;
    append_vcs_config(g, g.eus[1]);
    const std::string conv = readFile(dir.dir() + "/vcs-npu-conv.h");
    EXPECT_NE(conv.find("potato_cfg[0].case_cfg.golden_rdma_weight_crc = 0x00000000; "), std::string::npos) << conv;
    // Printing also changes the unit: two zero words now stand in its crc_fetch list.
    EXPECT_EQ(static_cast<npu_conv &>(*g.eus[1]).crc_fetch, std::vector<uint32_t>(2, 0u));
    // A unit of another name is not dumped.
    auto other = std::make_shared<npu_dma>("itp", 4);
    append_vcs_config(g, other);

    // dump_vcs_headers: an empty list leaves its file; the convolution
    // records of both units share one index sequence; each unit keeps the
    // last record it printed; words already in a CRC list are printed.
    g.enable_cfg_dump();
    // The command type 2 marks c1, so that get_cfg(1) can be told from the fetch record of type 0
    // that unit 1 held before.
    Tarnwick::potato_cfg_t c0{}, c1{};
    c1.eu_id = 1;
    c1.potato_cmd_type = 2;
    // Unit 0 gets its words before the dump. The first of them must appear in a record of that
    // unit in place of the zero placeholder.
    static_cast<npu_conv &>(*g.eus[0]).crc_fetch = {0x11111111u, 0x22222222u};
    const std::string dmaBefore = readFile(dir.dir() + "/vcs-npu-dma.h");
    Tarnwick::npu_wb_config_t wb{};
    wb.eu_id = 2;
    // The records go to units 0, 1 and 0 by their eu_id yet are numbered 0, 1 and 2 in the one
    // file. The DMA list is empty, which is why that file's text was saved beforehand.
    dump_vcs_headers(g, {c0, c1, c0}, {}, {wb});
    EXPECT_EQ(readFile(dir.dir() + "/vcs-npu-dma.h"), dmaBefore);
    const std::string convText = readFile(dir.dir() + "/vcs-npu-conv.h");
    for (const char *want : {"potato_cfg[0].eu_id = 0;", "potato_cfg[1].eu_id = 1;", "potato_cfg[2].eu_id = 0;",
                             "potato_cfg[2].case_cfg.golden_rdma_weight_crc = 0x11111111; "})
        EXPECT_NE(convText.find(want), std::string::npos) << want;
    EXPECT_EQ(static_cast<const Tarnwick::potato_cfg_t *>(g.get_cfg(1))->potato_cmd_type, 2u);
    EXPECT_NE(readFile(dir.dir() + "/vcs-npu-wb.h").find("npu_wb_config[0].wb_debug_config.slice_crc = 0x00000000;"),
              std::string::npos);
    // A directory that cannot be written is skipped without a word.
    npu_eu_group lost(nullptr, 0, dir.dir() + "/no/such", true);
    // The group's directory does not exist although dumping is switched on from the start; all
    // three lists hold a record, so each header is attempted.
    EXPECT_NO_THROW(dump_vcs_headers(lost, {c0}, {jobs[0]}, {wb}));
}
