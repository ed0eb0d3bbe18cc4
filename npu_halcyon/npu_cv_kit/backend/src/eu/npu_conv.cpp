// The convolution unit model: one command into one job record, and the
// record's text dump.
#include "npu_backend/npu_conv.h"

#include "npu_backend/conv_loaders.h"
#include "npu_backend/npu_errors.h"

#include <cinttypes>
#include <cstring>

using namespace Tarnwick;
namespace ni = npu_instructor;

namespace {

// Module tag handed to throw_assertion together with a number, the function name and the condition
// text.
constexpr const char *M = "npu_conv";

// One dump line: prefix, path, " = ", value, ending, newline.
class Lines {
public:
    // The prefix is normalised once here, so "job0" and "job0." both produce "job0.eu_id", while
    // an empty prefix leaves the paths bare.
    Lines(FILE *f, const std::string &prefix) : f_(f), p_(prefix)
    {
        if (!p_.empty() && p_.back() != '.')
            p_ += '.';
    }
    // The ending is a parameter because the dump uses several spellings of it; ";" is the default
    // where a caller gives none.
    void u(const std::string &path, uint64_t v, const char *end = ";") { put(path, string_format("%" PRIu64, v), end); }
    void d(const std::string &path, int64_t v, const char *end = ";") { put(path, string_format("%" PRId64, v), end); }
    // "%#lx": a "0x" prefix, and a bare "0" for zero.
    void hex(const std::string &path, uint64_t v, const char *end = ";") { put(path, string_format("%#" PRIx64, v), end); }
    // Zero-padded to eight digits, so CRCs and shuffle words have a fixed width; zero prints as
    // 0x00000000 here but as a bare 0 through hex().
    void x8(const std::string &path, uint32_t v, const char *end = ";") { put(path, string_format("0x%08x", v), end); }

private:
    // The line is put together in full first and goes to fwrite in one call with its length. The
    // public writers above differ just in how they format the value.
    void put(const std::string &path, const std::string &value, const char *end)
    {
        const std::string line = p_ + path + " = " + value + end + "\n";
        std::fwrite(line.data(), 1, line.size(), f_);
    }
    // Borrowed from the caller: this class has no destructor that closes it, so the stream stays
    // open after the dump.
    FILE *f_;
    std::string p_;
};

// Nests by passing a longer path as the base, so idx(p + ".jump_thr", 2) gives "<p>.jump_thr[2]".
std::string idx(const std::string &base, int i) { return base + "[" + std::to_string(i) + "]"; }

// Shared by the seven stages of the concatenation tree and by the two unpool stages, so a field
// added here shows up in all nine blocks.
void concatStage(Lines &l, const std::string &p, const potato_concat_cfg_t &c)
{
    l.u(p + ".pixel_64b", c.pixel_64b);
    l.u(p + ".concat_mode", c.concat_mode);
    l.u(p + ".concat_mode_len", c.concat_mode_len);
    l.u(p + ".last_proc_en", c.last_proc_en);
    l.u(p + ".line_data_num", c.line_data_num);
    l.u(p + ".last_concat_mode", c.last_concat_mode);
    l.u(p + ".last_proc_ch0", c.last_proc_ch0);
    l.u(p + ".last_proc_ch1", c.last_proc_ch1);
}

// Used for both reads of a fetch, bt_dma_cfg and w_dma_cfg. Numbers appear as stored, so a
// line_num of 0 stands for one line.
void weightRead(Lines &l, const std::string &p, const potato_wt_dma_cfg_t &w)
{
    l.u(p + ".load_weight", w.load_weight);
    l.u(p + ".bank_sel", w.bank_sel);
    l.u(p + ".iwgt_bits_rdma", w.iwgt_bits_rdma);
    l.u(p + ".axi_start_addr", w.axi_start_addr);
    l.u(p + ".line_num", w.line_num);
    l.u(p + ".line_stride", w.line_stride);
    l.u(p + ".burst_size", w.burst_size);
    l.u(p + ".burst_len", w.burst_len);
}

// The path is fixed, but the ending comes from toFile, since a fetch record closes these lines
// with ";" and a convolution record with "; ".
void update(Lines &l, const update_job_cfg_t &u, const char *end)
{
    l.u("update_job_cfg.update_en", u.update_en, end);
    l.u("update_job_cfg.task_id", u.task_id, end);
    l.u("update_job_cfg.job_id", u.job_id, end);
    l.u("update_job_cfg.eu_id", u.eu_id, end);
    l.u("update_job_cfg.gen_intr_en", u.gen_intr_en, end);
}

// Dumps the body of a type 1 record, first pre_process_cfg and then case_cfg. Blocks behind an
// enable flag (read channels, unpool stages, colour conversion, tone curve) print the flag in
// either case and their contents when it is set. The order of the lines and the ending of each one
// are part of the text, so keep both when adding fields.
void convBlocks(Lines &l, const potato_cfg_t &c)
{
    const potato_pre_process_cfg_t &pp = c.pre_process_cfg;
    for (int i = 0; i < 8; ++i) {
        const potato_iftr_rdma_cfg_t &r = pp.iftr_rdma_cfg[i];
        const std::string p = idx("pre_process_cfg.iftr_rdma_cfg", i);
        const char *e = " ;";
        l.u(p + ".rdma_en", r.rdma_en, e);
        // A disabled channel leaves just its rdma_en line, which keeps all eight channels visible
        // in the dump.
        if (!r.rdma_en)
            continue;
        l.u(p + ".ic_num", r.ic_num, e);
        l.u(p + ".axi_start_addr", r.axi_start_addr, e);
        l.u(p + ".line_num", r.line_num, e);
        l.u(p + ".line_repeat", r.line_repeat, e);
        l.u(p + ".line_stride", r.line_stride, e);
        l.u(p + ".burst_size", r.burst_size, e);
        l.u(p + ".burst_len", r.burst_len, e);
        l.u(p + ".ram_start_addr", r.ram_start_addr, e);
        l.u(p + ".ram_end_addr", r.ram_end_addr, e);
        l.u(p + ".ram_depth", r.ram_depth, e);
        l.u(p + ".line_last_len", r.line_last_len, e);
        l.u(p + ".jump_en", r.jump_en, e);
        for (int k = 0; k < 3; ++k)
            l.u(idx(p + ".jump_thr", k), r.jump_thr[k], e);
        // Skips are signed, unlike the thresholds, because the next memory region may lie below
        // the current one; hence d() and not u().
        for (int k = 0; k < 3; ++k)
            l.d(idx(p + ".jump_skip", k), r.jump_skip[k], e);
    }
    concatStage(l, "pre_process_cfg.concat_cfg_ch10", pp.concat_cfg_ch10);
    concatStage(l, "pre_process_cfg.concat_cfg_ch32", pp.concat_cfg_ch32);
    concatStage(l, "pre_process_cfg.concat_cfg_ch54", pp.concat_cfg_ch54);
    concatStage(l, "pre_process_cfg.concat_cfg_ch76", pp.concat_cfg_ch76);
    concatStage(l, "pre_process_cfg.concat_cfg_ch3210", pp.concat_cfg_ch3210);
    concatStage(l, "pre_process_cfg.concat_cfg_ch7654", pp.concat_cfg_ch7654);
    concatStage(l, "pre_process_cfg.concat_cfg_ch76543210", pp.concat_cfg_ch76543210);
    l.u("pre_process_cfg.unpool_cfg_ch54.unpool_en", pp.unpool_cfg_ch54.unpool_en);
    if (pp.unpool_cfg_ch54.unpool_en)
        concatStage(l, "pre_process_cfg.unpool_cfg_ch54.unpool_pixel_concat_cfg", pp.unpool_cfg_ch54.unpool_pixel_concat_cfg);
    l.u("pre_process_cfg.unpool_cfg_ch76.unpool_en", pp.unpool_cfg_ch76.unpool_en);
    if (pp.unpool_cfg_ch76.unpool_en)
        concatStage(l, "pre_process_cfg.unpool_cfg_ch76.unpool_pixel_concat_cfg", pp.unpool_cfg_ch76.unpool_pixel_concat_cfg);
    const potato_yuv2rgb_cfg_t &y = pp.yuv2rgb_cfg;
    l.u("pre_process_cfg.yuv2rgb_cfg.ch10_cv_en", y.ch10_cv_en);
    if (y.ch10_cv_en) {
        // The table pairs each label with its value so that one loop prints them in a fixed order.
        // The type is signed because several coefficients and offsets are negative, such as -5632
        // for C11.
        const struct {
            const char *name;
            int16_t v;
        } k[] = {{"C00", y.C00}, {"C01", y.C01}, {"C02", y.C02}, {"C10", y.C10}, {"C11", y.C11}, {"C12", y.C12},
                 {"C20", y.C20}, {"C21", y.C21}, {"C22", y.C22}, {"OF_Y", y.OF_Y}, {"OF_U", y.OF_U}, {"OF_V", y.OF_V}};
        for (const auto &e : k)
            l.d(std::string("pre_process_cfg.yuv2rgb_cfg.") + e.name, e.v);
    }
    // Shuffle words are printed in hex because their eight digits are a permutation of 0 to 7;
    // 0x76543210 is the word for shuffle mode 0.
    l.x8("pre_process_cfg.shuffle_mode_54", pp.shuffle_mode_54);
    l.x8("pre_process_cfg.shuffle_mode_76", pp.shuffle_mode_76);
    l.x8("pre_process_cfg.shuffle_mode_3210", pp.shuffle_mode_3210);
    l.x8("pre_process_cfg.shuffle_mode_76543210", pp.shuffle_mode_76543210);
    l.u("pre_process_cfg.batch_vtimes", pp.batch_vtimes);
    l.u("pre_process_cfg.batch_line_cycles0", pp.batch_line_cycles0);
    l.u("pre_process_cfg.batch_line_cycles1", pp.batch_line_cycles1);
    l.d("pre_process_cfg.batch_pad_en", pp.batch_pad_en);
    l.d("pre_process_cfg.batch_del_en", pp.batch_del_en);

    const potato_case_cfg_t &cc = c.case_cfg;
    // Three endings alternate in this block, differing in where the space stands. They follow no
    // rule that could be derived from the field type, so each line names its own.
    const char *a = ";", *sb = " ;", *sa = "; ";
    l.u("case_cfg.iwgt_bit_width", cc.iwgt_bit_width, a);
    l.u("case_cfg.iftr_bit_width", cc.iftr_bit_width, a);
    l.u("case_cfg.oftr_bit_width", cc.oftr_bit_width, sa);
    l.u("case_cfg.iftr_ic_num", cc.iftr_ic_num, a);
    l.u("case_cfg.oftr_oc_num", cc.oftr_oc_num, a);
    l.u("case_cfg.iftr_width", cc.iftr_width, a);
    l.u("case_cfg.iftr_height", cc.iftr_height, a);
    l.u("case_cfg.lastlayer_filter", cc.lastlayer_filter, a);
    const potato_out_dma_cfg_t &o = cc.out_dma_cfg;
    const std::string op = "case_cfg.out_dma_cfg.";
    l.u(op + "axi_start_addr", o.axi_start_addr, a);
    l.u(op + "line_num_0", o.line_num_0, a);
    l.u(op + "line_num_1", o.line_num_1, a);
    l.u(op + "line_num_2", o.line_num_2, a);
    l.u(op + "line_num_3", o.line_num_3, a);
    l.u(op + "line_stride_0", o.line_stride_0, a);
    l.u(op + "line_stride_1", o.line_stride_1, a);
    l.u(op + "line_stride_2", o.line_stride_2, a);
    l.u(op + "line_stride_3", o.line_stride_3, a);
    l.u(op + "burst_size", o.burst_size, a);
    l.u(op + "burst_len", o.burst_len, a);
    l.u(op + "jump_en", o.jump_en, a);
    for (int k = 0; k < 3; ++k)
        l.u(idx(op + "jump_thr", k), o.jump_thr[k], a);
    for (int k = 0; k < 3; ++k)
        l.d(idx(op + "jump_skip", k), o.jump_skip[k], a);
    l.u("case_cfg.pixel_stride", cc.pixel_stride, sb);
    l.u("case_cfg.line_stride", cc.line_stride, sb);
    l.u("case_cfg.continus_mode", cc.continus_mode, sa);
    l.u("case_cfg.pixel_pool", cc.pixel_pool, sb);
    l.u("case_cfg.line_pool", cc.line_pool, sb);
    l.u("case_cfg.top_pad", cc.top_pad, sb);
    l.u("case_cfg.bottom_pad", cc.bottom_pad, sa);
    l.u("case_cfg.conv_ftr_offset", cc.conv_ftr_offset, sb);
    l.u("case_cfg.iftr_true_int_mode", cc.iftr_true_int_mode, sb);
    l.u("case_cfg.conv_1x1_opt", cc.conv_1x1_opt, sb);
    l.u("case_cfg.right_pad", cc.right_pad, sb);
    l.u("case_cfg.left_pad", cc.left_pad, sa);
    l.u("case_cfg.pad_value", cc.pad_value, sa);
    l.u("case_cfg.oftr_pix_width", cc.oftr_pix_width, sa);
    l.u("case_cfg.oftr_pix_height", cc.oftr_pix_height, sa);
    l.u("case_cfg.ic_lc_mode", cc.ic_lc_mode, sa);
    l.u("case_cfg.oc_lc_mode", cc.oc_lc_mode, sb);
    l.u("case_cfg.post_process_mode", cc.post_process_mode, sb);
    l.u("case_cfg.plus_blend_mode", cc.plus_blend_mode, sa);
    l.u("case_cfg.fp32_add_mode", cc.fp32_add_mode, sa);
    l.u("case_cfg.oftr_sign_out", cc.oftr_sign_out, sa);
    l.u("case_cfg.conv_add_iftr_signed", cc.conv_add_iftr_signed, sa);
    l.u("case_cfg.oftr_bit16_signed", cc.oftr_bit16_signed, sa);
    l.u("case_cfg.oftr_pad", cc.oftr_pad, sa);
    l.u("case_cfg.grp_conv_mode", cc.grp_conv_mode, sa);
    l.d("case_cfg.drc_en", cc.drc_en, sa);
    // Without this test a record with no tone curve would still add 16 + 16 + 257 = 289 array
    // lines to the dump.
    if (cc.drc_en) {
        const potato_idrc_cfg_t &t = cc.teng_idrc_cfg;
        const std::string tp = "case_cfg.teng_idrc_cfg.";
        l.u(tp + "drc_section_len", t.drc_section_len, sa);
        l.u(tp + "lut_replace", t.lut_replace, sa);
        l.u(tp + "input_signed", t.input_signed, sa);
        l.u(tp + "output_signed", t.output_signed, sa);
        l.u(tp + "output_bitwidth", t.output_bitwidth, sa);
        for (int k = 0; k < 16; ++k)
            l.u(idx(tp + "position", k), t.position[k], sb);
        for (int k = 0; k < 16; ++k)
            l.u(idx(tp + "step", k), t.step[k], sb);
        // The whole table is printed whatever number of entries was loaded. After load() the
        // unused tail reads as zero, because the record is cleared first.
        for (int k = 0; k < 257; ++k)
            l.u(idx(tp + "lut_data", k), t.lut_data[k], sb);
    }
}

} // namespace

// Replaces the whole record with sizeof cfg bytes from c, so c must point to at least that many
// readable bytes laid out like cfg. The remembered fetch and the CRC lists are not touched.
void npu_conv::setCfg(const void *c) { std::memcpy(&cfg, c, sizeof cfg); }

// Turns one command into the record and picks the loader by command kind. Calls depend on each
// other through last_fetch: a convolution takes its channel counts and bit widths from the fetch
// loaded before it on the same object, and load_conv throws if there was none.
void npu_conv::load(const ni::Cmd &cmd)
{
    // The loaders write several fields under a condition, such as plus_blend_mode or the unpool
    // enables, and rely on this clear. Without it, values of the previous command would show
    // through.
    std::memset(&cfg, 0, sizeof cfg);
    // Must follow the clear and precede the loaders, because the update block copies its eu_id
    // from this field.
    cfg.eu_id = static_cast<uint32_t>(eu_idx);
    switch (cmd.cmd_case()) {
    case ni::Cmd::kSync:
        cfg.potato_cmd_type = 2;
        load_potato_wait(cmd.sync(), cfg);
        break;
    case ni::Cmd::kFetch:
        cfg.potato_cmd_type = 0;
        // The fetch is remembered after load_fetch has returned, so a fetch that throws leaves the
        // earlier one in place. What is kept is a copy, and cmd need not outlive the call.
        load_fetch(cmd, cfg);
        if (last_fetch)
            last_fetch->CopyFrom(cmd.fetch());
        else
            last_fetch = std::make_unique<ni::FetchCmd>(cmd.fetch());
        break;
    case ni::Cmd::kConv:
        cfg.potato_cmd_type = 1;
        // The fetch is passed without being consumed, so several convolutions in a row can use the
        // same one.
        load_conv(cmd, cfg, last_fetch.get());
        break;
    default:
        // A command with no member of the oneof set also ends here; by then the record is already
        // cleared and holds just eu_id.
        throw_assertion(M, 44, "load", "false");
    }
}

// Writes the common header, the skip block if enabled, and then the part that belongs to
// potato_cmd_type. The CRC list for that type must be filled before the call: two values for a
// fetch, nine for a convolution, none for a wait. The size tests come midway, so the lines before
// them are already written when one throws.
void npu_conv::toFile(FILE *f, const std::string &prefix)
{
    Lines l(f, prefix);
    l.u("eu_id", cfg.eu_id);
    l.u("potato_cmd_type", cfg.potato_cmd_type);
    const skip_cfg_t &s = cfg.skip_cfg;
    if (s.skip_en) {
        l.hex("skip_cfg.skip_en", s.skip_en);
        l.hex("skip_cfg.skip_addr", s.skip_addr);
        l.hex("skip_cfg.skip_offset", s.skip_offset);
        l.hex("skip_cfg.bridle_id", s.bridle_id);
    }
    switch (cfg.potato_cmd_type) {
    case 0:
        weightRead(l, "bt_dma_cfg", cfg.bt_dma_cfg);
        weightRead(l, "w_dma_cfg", cfg.w_dma_cfg);
        if (!(crc_fetch.size() == 2))
            throw_assertion(M, 158, "toFile", "crc_fetch.size() == 2");
        // Order matters in crc_fetch: index 0 belongs to the weight read and index 1 to the bt
        // read, the reverse of the order in which the two blocks are printed above.
        l.x8("case_cfg.golden_rdma_weight_crc", crc_fetch[0], "; ");
        l.x8("case_cfg.golden_rdma_bt_crc", crc_fetch[1], "; ");
        update(l, cfg.update_job_cfg, ";");
        break;
    case 2: {
        const wait_job_cfg_t &w = cfg.wait_job_cfg;
        l.u("wait_job_cfg.wait_en", w.wait_en);
        l.u("wait_job_cfg.wait_dog_en", w.wait_dog_en);
        l.u("wait_job_cfg.wait_task_id", w.wait_task_id);
        l.u("wait_job_cfg.wait_job_id", w.wait_job_id);
        l.u("wait_job_cfg.wait_eu_id", w.wait_eu_id);
        l.u("wait_job_cfg.wait_timeout_cycle", w.wait_timeout_cycle);
        break;
    }
    case 1:
        convBlocks(l, cfg);
        if (!(crc_conv.size() == 9))
            throw_assertion(M, 374, "toFile", "crc_conv.size() == 9");
        // Entries 0 to 7 belong to the read channels by index and entry 8 to the output write. All
        // eight channel values are printed, including those of disabled channels.
        for (int i = 0; i < 8; ++i)
            l.x8("case_cfg.golden_rdma_ch" + std::to_string(i) + "_crc", crc_conv[static_cast<size_t>(i)], "; ");
        l.x8("case_cfg.golden_wdma_oftr_crc", crc_conv[8], "; ");
        update(l, cfg.update_job_cfg, "; ");
        break;
    default:
        // Reachable because setCfg accepts any bytes, whereas load() stores just 0, 1 or 2.
        throw_assertion(M, 392, "toFile", "0");
    }
}
