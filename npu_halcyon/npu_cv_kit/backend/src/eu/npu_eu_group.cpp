/*
 * Loads serialized commands into a fixed group of five units and writes unit configurations out as
 * C-style assignment text. A command is parsed, routed by its EU index to one unit, loaded there
 * and counted, and the caller gets back a block of zero words sized for that kind of unit. The
 * header writers take either whole lists of records, numbered by position, or one unit at a time,
 * numbered by the shared command counts, so the order of loading and appending matters. The last
 * part prints a DMA job field by field, leaving out many of the blocks whose enable flag is 0.
 */
#include "npu_backend/npu_eu_group.h"

#include <cinttypes>
#include <type_traits>

#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"

using namespace Tarnwick;

namespace {

const char *const kModule = "npu_eu_group";

// Turns an index into a unit reference, throwing before the array is touched if the index is
// outside 0 to NPU_EU_NUM - 1, or if the slot is empty. The caller passes its own name in func so
// that the error names the public entry point rather than this helper. The reference shares no
// ownership, so it must not outlive the group's hold on the unit.
npu_base &unit_at(const npu_eu_group &g, int eu, const char *func)
{
    if (eu < 0 || eu >= NPU_EU_NUM || !g.eus[eu])
        throw_invalid_params(kModule, __LINE__, func, "EU index %d is not a unit of the group", eu);
    return *g.eus[eu];
}

// The placeholder output-channel words of a unit's kind.
size_t channel_words(int eu) { return eu <= 1 ? 9u : eu == 2 ? 4u : 2u; }

} // namespace

// Each unit in one allocation with its count; when a later one fails, the
// members made so far are released by the unwinding.
npu_eu_group::npu_eu_group(void *user_data_, int32_t user_value_, const std::string &dump_dir_, bool dump_cfgs_)
    : dump_dir(), dump_cfgs(false), user_data(nullptr), user_value(0), eus(), cmd_counts()
{
    // The position in the array and the number given to the unit must agree. Other code here
    // relies on this layout by number: 0 and 1 are conv, 2 is wb, 3 is teng and 4 is dma. The name
    // strings matter too, because append_vcs_config picks the output file by comparing them.
    eus[0] = std::make_shared<npu_conv>("conv", 0);
    eus[1] = std::make_shared<npu_conv>("conv", 1);
    eus[2] = std::make_shared<npu_wb>("wb", 2);
    eus[3] = std::make_shared<npu_teng>("teng", 3);
    eus[4] = std::make_shared<npu_dma>("dma", 4);
    // Counts start at 0, which append_vcs_config reads as the sign to start a header file afresh.
    for (uint32_t &c : cmd_counts)
        c = 0;
    user_data = user_data_;
    user_value = user_value_;
    dump_cfgs = dump_cfgs_;
    dump_dir = dump_dir_;
}

npu_eu_group::~npu_eu_group()
{
    // Drops the references from the highest index down to 0, the reverse of construction. A unit
    // whose shared pointer is also held elsewhere lives on after this.
    for (int i = NPU_EU_NUM - 1; i >= 0; --i)
        eus[i].reset();
}

// Gives the same flag to each unit in the group. Slots are dereferenced without a null test, so
// this depends on the constructor having filled them all.
void npu_eu_group::set_eus_flag(uint8_t flag)
{
    for (const auto &eu : eus)
        eu->flag = flag;
}

// A bad index throws in unit_at, with get_cfg as the reported name, before the unit is asked for
// anything.
const void *npu_eu_group::get_cfg(int eu) const { return unit_at(*this, eu, "get_cfg").getCfg(); }

// Routes one command to its unit and returns placeholder words. The words are zeros and do not
// carry the loaded configuration: a command for unit 2, for example, returns four zeros, and one
// for unit 0 returns nine. The lasting effects are the unit's loaded state and its raised count.
std::vector<uint32_t> collect_eu_cfg_bytes(npu_eu_group &group, const npu_instructor::Cmd &cmd)
{
    const int eu = cmd.eu_idx();
    // An index out of range borrows slot 0 so that the array read stays in bounds. The check below
    // then tests the original index and throws, so unit 0 never receives a stray command.
    std::shared_ptr<npu_base> unit = group.eus[(eu >= 0 && eu < NPU_EU_NUM) ? eu : 0];
    if (eu < 0 || eu >= NPU_EU_NUM || !unit)
        throw_invalid_params(kModule, __LINE__, "collect_eu_cfg_bytes", "EU index %d is not a unit of the group", eu);
    // Loading comes before counting, so a load that throws leaves the count as it was.
    unit->load(cmd);
    std::vector<uint32_t> words(channel_words(eu), 0u);
    // append_vcs_config uses this count as an array index in the header files, so it has to go up
    // exactly once per loaded command.
    group.cmd_counts[eu] += 1;
    return words;
}

// Parses the bytes as a single command and hands it to collect_eu_cfg_bytes. A failed parse throws
// before the group is changed, and the message gives only the byte count.
std::vector<uint32_t> collect_cmd_cfg_bytes(npu_eu_group &group, const std::string &bytes)
{
    npu_instructor::Cmd cmd;
    if (!cmd.ParseFromString(bytes))
        throw_invalid_params(kModule, __LINE__, "collect_cmd_cfg_bytes", "%zu bytes are not one serialized command",
                             bytes.size());
    return collect_eu_cfg_bytes(group, cmd);
}

// Parses a whole list first, then loads the commands in list order, giving one block of words per
// command at the same position. If the third command names a bad unit, the exception discards the
// result, but the first two stay loaded and counted.
std::vector<std::vector<uint32_t>> collect_cmds_cfg_bytes(npu_eu_group &group, const std::string &bytes)
{
    npu_instructor::Cmds cmds;
    if (!cmds.ParseFromString(bytes))
        throw_invalid_params(kModule, __LINE__, "collect_cmds_cfg_bytes",
                             "%zu bytes are not one serialized command list", bytes.size());
    std::vector<std::vector<uint32_t>> out;
    // Reserving once avoids regrowing the outer vector, since the number of results equals the
    // number of commands.
    out.reserve(static_cast<size_t>(cmds.cmds_size()));
    for (const npu_instructor::Cmd &c : cmds.cmds())
        out.push_back(collect_eu_cfg_bytes(group, c));
    return out;
}

// Gives a unit zero-filled CRC vectors where it has none, so that they have their full length by
// the time toFile runs. Vectors that already hold values are kept. A unit that is neither conv nor
// wb passes through unchanged.
void fill_crc_placeholders(npu_base &unit)
{
    if (auto *conv = dynamic_cast<npu_conv *>(&unit)) {
        if (conv->crc_conv.empty())
            conv->crc_conv.assign(9, 0u);
        if (conv->crc_fetch.empty())
            conv->crc_fetch.assign(2, 0u);
    } else if (auto *wb = dynamic_cast<npu_wb *>(&unit)) {
        if (wb->crc_wb.empty())
            wb->crc_wb.assign(4, 0u);
    }
}

namespace {

// The units that print the records of one header file.
bool unit_of_kind(int kind, uint32_t eu)
{
    switch (kind) {
    case 0: return eu == 0 || eu == 1;
    case 1: return eu == 3 || eu == 4;
    default: return eu == 2;
    }
}

// Rewrites one header file from a list of records. Each record is pushed through the group's own
// unit with setCfg and then printed by that unit's toFile, so a dump works on the live units and
// not on temporaries. It neither reads nor changes the command counts.
template <typename T>
void dump_list(npu_eu_group &group, const std::vector<T> &cfgs, int kind, const char *file, const char *element)
{
    // An empty list returns before the file is opened, so a file left from an earlier dump keeps
    // its content.
    if (cfgs.empty())
        return;
    // All records are checked before the file is opened, because opening with "w" empties it. One
    // bad record therefore leaves the old file intact. The message uses file + 1 to drop the
    // leading slash, turning "/vcs-npu-wb.h" into "vcs-npu-wb.h".
    for (size_t i = 0; i < cfgs.size(); ++i)
        if (!unit_of_kind(kind, cfgs[i].eu_id))
            throw_invalid_params(kModule, __LINE__, "dump_vcs_headers",
                                 "record %zu of %s names EU %" PRIu32 ", which does not hold that kind of record", i,
                                 file + 1, cfgs[i].eu_id);
    // The slash comes from the file argument, so dump_dir is given without one at its end: "out"
    // becomes "out/vcs-npu-conv.h".
    const std::string path = group.dump_dir + file;
    FILE *f = std::fopen(path.c_str(), "w");
    // A file that cannot be opened is skipped silently; the caller gets no error.
    if (!f)
        return;
    for (size_t i = 0; i < cfgs.size(); ++i) {
        // setCfg is handed a mutable local copy, so the caller's const records are not exposed to
        // changes.
        T copy = cfgs[i];
        std::shared_ptr<npu_base> unit = group.eus[copy.eu_id];
        unit->setCfg(&copy);
        fill_crc_placeholders(*unit);
        // The name is numbered by position in the list, so the third conv record becomes
        // potato_cfg[2] whichever conv unit it belongs to.
        const std::string name = string_format(element, static_cast<unsigned>(i));
        try {
            unit->toFile(f, name);
        } catch (...) {
            // Nothing else closes the raw FILE pointer, so an exception from toFile must pass
            // through here. The records written so far remain in the file.
            std::fclose(f);
            throw;
        }
    }
    std::fclose(f);
}

} // namespace

// Writes up to three files in turn. Each list is checked only when its turn comes, so a bad wb
// record throws after the conv and dma files have already been rewritten.
void dump_vcs_headers(npu_eu_group &group, const std::vector<potato_cfg_t> &conv_cfgs,
                      const std::vector<teng_job_cfg_t> &dma_cfgs, const std::vector<npu_wb_config_t> &wb_cfgs)
{
    dump_list(group, conv_cfgs, 0, "/vcs-npu-conv.h", "potato_cfg[%u]");
    dump_list(group, dma_cfgs, 1, "/vcs-npu-dma.h", "hw_npu_cfg[%u]");
    dump_list(group, wb_cfgs, 2, "/vcs-npu-wb.h", "npu_wb_config[%u]");
}

// Appends one unit's current configuration to the header file for its kind, using the command
// count as the array index. An empty pointer or an unknown unit name does nothing.
void append_vcs_config(npu_eu_group &group, std::shared_ptr<npu_base> unit)
{
    if (!unit)
        return;
    const char *file, *array;
    uint32_t n;
    // Teng and dma units share one file and one array, so their counts are added to keep a single
    // running index. With two teng commands and one dma command counted, n is 3 and the entry is
    // named hw_npu_cfg[3].
    if (unit->name == "dma" || unit->name == "teng") {
        file = "/vcs-npu-dma.h";
        array = "hw_npu_cfg";
        n = group.cmd_counts[3] + group.cmd_counts[4];
    } else if (unit->name == "conv") {
        file = "/vcs-npu-conv.h";
        array = "potato_cfg";
        n = group.cmd_counts[0] + group.cmd_counts[1];
    } else if (unit->name == "wb") {
        file = "/vcs-npu-wb.h";
        array = "npu_wb_config";
        n = group.cmd_counts[2];
    } else {
        return;
    }
    const std::string path = group.dump_dir + file;
    // A count of 0 marks the start of a run, so the file is first emptied by opening it with "w"
    // and closing it. Only collect_eu_cfg_bytes raises the count here, so two appends with no
    // counted command between them would both land on 0 and the second would erase the first.
    if (n == 0) {
        if (FILE *f = std::fopen(path.c_str(), "w"))
            std::fclose(f);
    }
    // Append mode keeps earlier entries and creates the file if it does not exist.
    FILE *f = std::fopen(path.c_str(), "a+");
    if (!f)
        return;
    fill_crc_placeholders(*unit);
    try {
        unit->toFile(f, string_format("%s[%u]", array, n));
    } catch (...) {
        // Closes the file before passing the error on, as in dump_list.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

// --- The DMA job's text form ----------------------------------------------------

namespace {

// Unsigned fields widen with zeros, signed ones with their sign.
template <typename T> uint64_t wide(T v)
{
    if (std::is_signed<T>::value)
        return static_cast<uint64_t>(static_cast<int64_t>(v));
    return static_cast<uint64_t>(v);
}

// Formats single assignment lines with a common prefix. It keeps plain pointers to the file and
// the prefix and owns neither, so both must outlive it, and closing the file stays with the
// caller.
class DmaLines {
public:
    DmaLines(FILE *f, const char *prefix) : f_(f), p_(prefix) {}
    // The # flag adds 0x to nonzero values only, so 3 prints as 0x3 but zero prints as a bare 0.
    // With prefix cfgs[0], the path eu_id and the value 3 this gives "cfgs[0].eu_id = 0x3;".
    void put(const char *path, uint64_t v) { std::fprintf(f_, "%s.%s = %#" PRIx64 ";\n", p_, path, v); }
    void put(const char *path, int i, uint64_t v) { std::fprintf(f_, "%s.%s[%d] = %#" PRIx64 ";\n", p_, path, i, v); }
    void put(const char *path, int i, int j, uint64_t v)
    {
        std::fprintf(f_, "%s.%s[%d][%d] = %#" PRIx64 ";\n", p_, path, i, j, v);
    }
    // "a[i].b" and "a[i].b[j]" paths.
    void at(const char *a, int i, const char *b, uint64_t v)
    {
        std::fprintf(f_, "%s.%s[%d].%s = %#" PRIx64 ";\n", p_, a, i, b, v);
    }
    void at(const char *a, int i, const char *b, int j, uint64_t v)
    {
        std::fprintf(f_, "%s.%s[%d].%s[%d] = %#" PRIx64 ";\n", p_, a, i, b, j, v);
    }
    // Differs from the indexed put in one character: there is no space before the equals sign.
    // Replacing it with put would change the text of the CRC lines.
    void crc(const char *path, int i, uint64_t v) { std::fprintf(f_, "%s.%s[%d]= %#" PRIx64 ";\n", p_, path, i, v); }
    // The length comes from the array's own type, so a resized struct member changes the number of
    // printed lines without any edit here. A plain pointer does not bind to this parameter.
    template <typename T, size_t N> void list(const char *path, const T (&a)[N])
    {
        for (size_t i = 0; i < N; ++i)
            put(path, static_cast<int>(i), wide(a[i]));
    }
    // Prints row by row, with the second index running fastest: [0][0], [0][1] and so on, before
    // [1][0].
    template <typename T, size_t N, size_t M> void list2(const char *path, const T (&a)[N][M])
    {
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < M; ++j)
                put(path, static_cast<int>(i), static_cast<int>(j), wide(a[i][j]));
    }

private:
    FILE *f_;
    const char *p_;
};

// Joined to the next string literal at compile time, so the paths built with it have to be
// literals too.
#define H "hw_dma_config."
// Relies on a DmaLines variable or parameter named l in the enclosing function. Both macros are
// undefined again after print_dma_cfg.
#define V(path, expr) l.put(path, wide(expr))

// Prints the skip block at job level, without the hw_dma_config prefix. print_dma_cfg can call it
// twice for the same job.
void skip_lines(DmaLines &l, const skip_cfg_t &s)
{
    V("skip_cfg.skip_en", s.skip_en);
    V("skip_cfg.skip_addr", s.skip_addr);
    V("skip_cfg.skip_offset", s.skip_offset);
    V("skip_cfg.bridle_id", s.bridle_id);
}

// Groups the lines by field and not by row: both jump_en values, then six jump_skip, then six
// jump_thr, 14 lines in all. The name must already carry the hw_dma_config prefix, and the
// parameter type accepts only arrays of exactly two rows.
void jump_rows(DmaLines &l, const char *name, const dma_jump_cfg_t (&j)[2])
{
    for (int i = 0; i < 2; ++i)
        l.at(name, i, "jump_en", wide(j[i].jump_en));
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            l.at(name, i, "jump_skip", k, wide(j[i].jump_skip[k]));
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            l.at(name, i, "jump_thr", k, wide(j[i].jump_thr[k]));
}

// Prints the fma block; the caller decides whether it appears by testing fma_en. Apart from
// idrc_cfg, the sub-blocks are printed whether or not their own en field is set.
void fma_lines(DmaLines &l, const fma_cfg_t &c)
{
// Extends H, so a path such as F "res_cfg.ch_max" expands to hw_dma_config.fma_cfg.res_cfg.ch_max.
#define F H "fma_cfg."
    l.list(F "split_cfg.split_ch_en", c.split_cfg.split_ch_en);
    l.list(F "split_cfg.split_ch_cycle_max", c.split_cfg.split_ch_cycle_max);
    const fma_crs_cfg_t &r = c.crs_cfg;
    V(F "crs_cfg.sel_cfg.res0_alu_en", r.sel_cfg.res0_alu_en);
    V(F "crs_cfg.sel_cfg.res0_wdma_en", r.sel_cfg.res0_wdma_en);
    V(F "crs_cfg.sel_cfg.res1_stats_en", r.sel_cfg.res1_stats_en);
    V(F "crs_cfg.sel_cfg.stats_fma_en", r.sel_cfg.stats_fma_en);
    V(F "crs_cfg.sel_cfg.stats_wdma_en", r.sel_cfg.stats_wdma_en);
    l.list(F "crs_cfg.sel_cfg.sel", r.sel_cfg.sel);
    V(F "crs_cfg.adder_cfg.en", r.adder_cfg.en);
    V(F "crs_cfg.adder_cfg.op", r.adder_cfg.op);
    V(F "crs_cfg.adder_cfg.a_sel", r.adder_cfg.a_sel);
    V(F "crs_cfg.adder_cfg.b_sel", r.adder_cfg.b_sel);
    V(F "crs_cfg.adder_cfg.comp_greater", r.adder_cfg.comp_greater);
    V(F "crs_cfg.adder_cfg.comp_equal", r.adder_cfg.comp_equal);
    V(F "crs_cfg.adder_cfg.comp_less", r.adder_cfg.comp_less);
    l.list(F "crs_cfg.adder_cfg.consts", r.adder_cfg.consts);
    V(F "crs_cfg.mult_cfg.en", r.mult_cfg.en);
    V(F "crs_cfg.mult_cfg.a_sel", r.mult_cfg.a_sel);
    V(F "crs_cfg.mult_cfg.b_sel", r.mult_cfg.b_sel);
    l.list(F "crs_cfg.mult_cfg.consts", r.mult_cfg.consts);
    V(F "crs_cfg.div_cfg.en", r.div_cfg.en);
    V(F "crs_cfg.div_cfg.a_sel", r.div_cfg.a_sel);
    V(F "crs_cfg.div_cfg.b_sel", r.div_cfg.b_sel);
    l.list(F "crs_cfg.div_cfg.consts", r.div_cfg.consts);
    // This is the one part of crs_cfg left out when disabled, tables included. Its en line is
    // therefore missing when the value is 0, whereas the adder, multiplier and divider print a 0.
    if (r.idrc_cfg.en) {
        const fma_idrc_cfg_t &d = r.idrc_cfg;
        V(F "crs_cfg.idrc_cfg.en", d.en);
        l.list(F "crs_cfg.idrc_cfg.src_offset", d.src_offset);
        V(F "crs_cfg.idrc_cfg.src_ch_mode", d.src_ch_mode);
        V(F "crs_cfg.idrc_cfg.res_ch_mode", d.res_ch_mode);
        V(F "crs_cfg.idrc_cfg.sqrt_en", d.sqrt_en);
        V(F "crs_cfg.idrc_cfg.exp_epsilon", d.exp_epsilon);
        V(F "crs_cfg.idrc_cfg.teng_cfg.input_signed", d.teng_cfg.input_signed);
        V(F "crs_cfg.idrc_cfg.teng_cfg.output_signed", d.teng_cfg.output_signed);
        V(F "crs_cfg.idrc_cfg.teng_cfg.sel", d.teng_cfg.sel);
        V(F "crs_cfg.idrc_cfg.teng_cfg.ch_bit", d.teng_cfg.ch_bit);
        l.list2(F "crs_cfg.idrc_cfg.teng_cfg.position", d.teng_cfg.position);
        l.list2(F "crs_cfg.idrc_cfg.teng_cfg.step", d.teng_cfg.step);
        l.list2(F "crs_cfg.idrc_cfg.teng_cfg.lut_data", d.teng_cfg.lut_data);
    }
    const fma_stats_cfg_t &st = r.stats_cfg;
    V(F "crs_cfg.stats_cfg.en", st.en);
    V(F "crs_cfg.stats_cfg.brd_cfg.pixel_brd_en", st.brd_cfg.pixel_brd_en);
    V(F "crs_cfg.stats_cfg.brd_cfg.line_brd_en", st.brd_cfg.line_brd_en);
    V(F "crs_cfg.stats_cfg.brd_cfg.pixel_repeat_max", st.brd_cfg.pixel_repeat_max);
    V(F "crs_cfg.stats_cfg.brd_cfg.pixel_ch_mode", st.brd_cfg.pixel_ch_mode);
    V(F "crs_cfg.stats_cfg.brd_cfg.pixel_ch_max", st.brd_cfg.pixel_ch_max);
    V(F "crs_cfg.stats_cfg.brd_cfg.line_cycle_max", st.brd_cfg.line_cycle_max);
    V(F "crs_cfg.stats_cfg.brd_cfg.window_repeat_max", st.brd_cfg.window_repeat_max);
    V(F "crs_cfg.stats_cfg.brd_cfg.window_stride_max", st.brd_cfg.window_stride_max);
    V(F "crs_cfg.stats_cfg.brd_cfg.window_cycle_max", st.brd_cfg.window_cycle_max);
    V(F "crs_cfg.stats_cfg.brd_cfg.window_num_max", st.brd_cfg.window_num_max);
    V(F "crs_cfg.stats_cfg.stats_cfg.cycle_max", st.stats_cfg.cycle_max);
    V(F "crs_cfg.stats_cfg.stats_cfg.fun_type", st.stats_cfg.fun_type);
    V(F "crs_cfg.stats_cfg.stats_cfg.abs_en", st.stats_cfg.abs_en);
    V(F "crs_cfg.stats_cfg.stats_cfg.HW_max", st.stats_cfg.HW_max);
    V(F "crs_cfg.stats_cfg.stats_cfg.C_type", st.stats_cfg.C_type);
    V(F "crs_cfg.stats_cfg.stats_cfg.K_fp", st.stats_cfg.K_fp);
    V(F "crs_cfg.stats_cfg.stats_cfg.cmp_value", st.stats_cfg.cmp_value);
    l.list(F "crs_cfg.stats_cfg.src_offset", st.src_offset);
    const fma_data_gen_cfg_t &g = c.data_gen_cfg;
    V(F "data_gen_cfg.src_stats_en", g.src_stats_en);
    V(F "data_gen_cfg.src_fma_en", g.src_fma_en);
    l.list(F "data_gen_cfg.src_ch_mode", g.src_ch_mode);
    l.list(F "data_gen_cfg.line_brd_en", g.line_brd_en);
    l.list(F "data_gen_cfg.pixel_brd_en", g.pixel_brd_en);
    l.list(F "data_gen_cfg.pixel_repeat_max", g.pixel_repeat_max);
    l.list(F "data_gen_cfg.pixel_ch_mode", g.pixel_ch_mode);
    l.list(F "data_gen_cfg.pixel_ch_max", g.pixel_ch_max);
    l.list(F "data_gen_cfg.line_cycle_max", g.line_cycle_max);
    l.list(F "data_gen_cfg.window_cycle_max", g.window_cycle_max);
    l.list(F "data_gen_cfg.window_num_max", g.window_num_max);
    l.list(F "data_gen_cfg.window_stride_max", g.window_stride_max);
    l.list(F "data_gen_cfg.window_repeat_max", g.window_repeat_max);
    l.list(F "data_gen_cfg.src_offset", g.src_offset);
    V(F "res_cfg.ch_mode", c.res_cfg.ch_mode);
    V(F "res_cfg.ch_max", c.res_cfg.ch_max);
    l.list(F "res_cfg.exp_offset", c.res_cfg.exp_offset);
    l.list(F "res_cfg.data_offset", c.res_cfg.data_offset);
    V(F "stats_out_cfg.ch_mode", c.stats_out_cfg.ch_mode);
    V(F "stats_out_cfg.ch_max", c.stats_out_cfg.ch_max);
    l.list(F "stats_out_cfg.exp_offset", c.stats_out_cfg.exp_offset);
    l.list(F "stats_out_cfg.data_offset", c.stats_out_cfg.data_offset);
#undef F
}

} // namespace

// Prints one job as a fixed sequence of lines under the given prefix. Blocks tied to an enable
// flag are left out when it is 0, so a value set in a disabled block does not show in the text.
// The order of the statements is the order of the output, so moving a block changes the file.
void print_dma_cfg(FILE *file, const char *prefix, const teng_job_cfg_t &cfg)
{
    DmaLines l(file, prefix);
    V("eu_id", cfg.eu_id);
    // An active skip block is printed ahead of the command type, and so appears for wait jobs as
    // well.
    if (cfg.skip_cfg.skip_en)
        skip_lines(l, cfg.skip_cfg);
    V("dma_cmd_type", cfg.dma_cmd_type);
    // Type 0 is a wait job and ends here, without the stream, update or CRC lines. Such a job
    // gives 8 lines, or 12 when skip_en is set.
    if (cfg.dma_cmd_type == 0) {
        const wait_job_cfg_t &w = cfg.wait_job_cfg;
        V("wait_job_cfg.wait_en", w.wait_en);
        V("wait_job_cfg.wait_dog_en", w.wait_dog_en);
        V("wait_job_cfg.wait_job_id", w.wait_job_id);
        V("wait_job_cfg.wait_task_id", w.wait_task_id);
        V("wait_job_cfg.wait_eu_id", w.wait_eu_id);
        V("wait_job_cfg.wait_timeout_cycle", w.wait_timeout_cycle);
        return;
    }
    const teng_stream_cfg_t &s = cfg.hw_dma_config;
    // These flags decide which of the later blocks are printed. The flags themselves appear
    // further down, after the rdma0 and wdma0 blocks they control.
    const dma_enables_cfg_t &en = s.dma_enables_cfg;

    const dma_control_cfg_t &ctl = s.dma_control_cfg;
    V(H "dma_control_cfg.DMA_ID", ctl.DMA_ID);
    l.list(H "dma_control_cfg.Reserved_00000004", ctl.Reserved_00000004);
    V(H "dma_control_cfg.DMA_CMD_QUEUE_TAIL", ctl.DMA_CMD_QUEUE_TAIL);
    V(H "dma_control_cfg.DMA_QUEUE_START_ADDR", ctl.DMA_QUEUE_START_ADDR);
    V(H "dma_control_cfg.DMA_QUEUE_CONF", ctl.DMA_QUEUE_CONF);
    V(H "dma_control_cfg.Reserved_00000007", ctl.Reserved_00000007);
    V(H "dma_control_cfg.DMA_CONTROL", ctl.DMA_CONTROL);

    // The common read settings are printed even when rdma0_en is 0; only the channel's own
    // addresses, strides and counts depend on the flag. The write side below follows the same
    // pattern.
    const dma_rdma_common_cfg_t &rc = s.dma_rdma_common_cfg;
    V(H "dma_rdma_common_cfg.rdma_boundary_max", rc.rdma_boundary_max);
    V(H "dma_rdma_common_cfg.rdma_cmd_len_max", rc.rdma_cmd_len_max);
    V(H "dma_rdma_common_cfg.rdma_cmd_patten", rc.rdma_cmd_patten);
    V(H "dma_rdma_common_cfg.rdma_bytes_max", rc.rdma_bytes_max);
    V(H "dma_rdma_common_cfg.rdma_start_id", rc.rdma_start_id);
    V(H "dma_rdma_common_cfg.rdma_src_sel", rc.rdma_src_sel);

    if (en.rdma0_en) {
        const dma_rdma0_cfg_t &r = s.dma_rdma0_cfg;
        V(H "dma_rdma0_cfg.rdma0_bytes_max", r.rdma0_bytes_max);
        V(H "dma_rdma0_cfg.rdma0_start_addr", r.rdma0_start_addr);
        V(H "dma_rdma0_cfg.rdma0_stride_0", r.rdma0_stride_0);
        V(H "dma_rdma0_cfg.rdma0_stride_1", r.rdma0_stride_1);
        V(H "dma_rdma0_cfg.rdma0_stride_2", r.rdma0_stride_2);
        V(H "dma_rdma0_cfg.rdma0_stride_3", r.rdma0_stride_3);
        V(H "dma_rdma0_cfg.rdma0_num_0_max", r.rdma0_num_0_max);
        V(H "dma_rdma0_cfg.rdma0_num_1_max", r.rdma0_num_1_max);
        V(H "dma_rdma0_cfg.rdma0_num_2_max", r.rdma0_num_2_max);
        V(H "dma_rdma0_cfg.rdma0_num_3_max", r.rdma0_num_3_max);
    }

    const dma_wdma_common_cfg_t &wc = s.dma_wdma_common_cfg;
    V(H "dma_wdma_common_cfg.wdma_boundary_max", wc.wdma_boundary_max);
    V(H "dma_wdma_common_cfg.wdma_cmd_len_max", wc.wdma_cmd_len_max);
    V(H "dma_wdma_common_cfg.wdma_cmd_patten", wc.wdma_cmd_patten);
    V(H "dma_wdma_common_cfg.wdma_bytes_max", wc.wdma_bytes_max);
    V(H "dma_wdma_common_cfg.wdma_start_id", wc.wdma_start_id);

    if (en.wdma0_en) {
        const dma_wdma0_cfg_t &w = s.dma_wdma0_cfg;
        V(H "dma_wdma0_cfg.wdma0_bytes_max", w.wdma0_bytes_max);
        V(H "dma_wdma0_cfg.wdma0_start_addr", w.wdma0_start_addr);
        V(H "dma_wdma0_cfg.wdma0_stride_0", w.wdma0_stride_0);
        V(H "dma_wdma0_cfg.wdma0_stride_1", w.wdma0_stride_1);
        V(H "dma_wdma0_cfg.wdma0_stride_2", w.wdma0_stride_2);
        V(H "dma_wdma0_cfg.wdma0_stride_3", w.wdma0_stride_3);
        V(H "dma_wdma0_cfg.wdma0_num_0_max", w.wdma0_num_0_max);
        V(H "dma_wdma0_cfg.wdma0_num_1_max", w.wdma0_num_1_max);
        V(H "dma_wdma0_cfg.wdma0_num_2_max", w.wdma0_num_2_max);
        V(H "dma_wdma0_cfg.wdma0_num_3_max", w.wdma0_num_3_max);
    }

// The # operator builds the path from the same token that names the member, so the printed name
// and the value cannot drift apart. E(fma_en) prints hw_dma_config.dma_enables_cfg.fma_en. The
// macros M, R, W, S and B work the same way.
#define E(f) V(H "dma_enables_cfg." #f, en.f)
    E(rdma0_en); E(rbyte_en); E(rgb_pack_en); E(pack_en); E(extr_en); E(padding_en); E(rggb_en); E(bilinear_en);
    E(unpack_en); E(rgb0_unpack_en); E(area_en); E(affine_en); E(ccm_en); E(yuv_format_en); E(wdma0_en);
    E(rdma0_sub_en); E(wdma0_sub_en); E(haar_en); E(fma_en); E(rdma_stream_en); E(rdma_stats_en);
    E(stream_stats_en); E(rdma1_en); E(rdma2_en); E(rdma3_en); E(wdma1_en); E(null_en); E(transpos_en);
#undef E

    // The mux selections are printed in full, including those for stages whose enable flag is 0.
    const dma_mux_sel_cfg_t &mx = s.dma_mux_sel_cfg;
#define M(f) V(H "dma_mux_sel_cfg." #f, mx.f)
    M(dma_mux_rdma); M(dma_mux_rbyte); M(dma_mux_rgb_pack); M(dma_mux_pack); M(dma_mux_extr); M(dma_mux_padding);
    M(dma_mux_rggb); M(dma_mux_bilinear); M(dma_mux_unpack); M(dma_mux_rgb0_unpack); M(dma_mux_area);
    M(dma_mux_affine); M(dma_mux_ccm); M(dma_mux_yuv); M(dma_mux_haar); M(dma_mux_fma); M(dma_mux_transpos);
#undef M

    if (en.rdma0_sub_en) {
        const dma_rdma0_sub_cfg_t &r = s.dma_rdma0_sub_cfg;
#define R(f) V(H "dma_rdma0_sub_cfg." #f, r.f)
        R(rdma0_sub_bytes_max); R(rdma0_sub_src_sel); R(rdma0_sub_start_addr); R(rdma0_sub_stride_0);
        R(rdma0_sub_stride_1); R(rdma0_sub_stride_2); R(rdma0_sub_stride_3); R(rdma0_sub_num_0_max);
        R(rdma0_sub_num_1_max); R(rdma0_sub_num_2_max); R(rdma0_sub_num_3_max);
#undef R
    }
    if (en.wdma0_sub_en) {
        const dma_wdma0_sub_cfg_t &w = s.dma_wdma0_sub_cfg;
#define W(f) V(H "dma_wdma0_sub_cfg." #f, w.f)
        W(wdma0_sub_bytes_max); W(wdma0_sub_start_addr); W(wdma0_sub_stride_0); W(wdma0_sub_stride_1);
        W(wdma0_sub_stride_2); W(wdma0_sub_stride_3); W(wdma0_sub_num_0_max); W(wdma0_sub_num_1_max);
        W(wdma0_sub_num_2_max); W(wdma0_sub_num_3_max);
#undef W
    }

// Takes the group as well as the field, using both as text and as members of s. S(dma_pack_cfg,
// pack_pad_mode) prints s.dma_pack_cfg.pack_pad_mode under
// hw_dma_config.dma_pack_cfg.pack_pad_mode.
#define S(grp, f) V(H #grp "." #f, s.grp.f)
    S(dma_dones_cfg, frame_wdone_info); S(dma_dones_cfg, frame_wdone_isp); S(dma_dones_cfg, frame_rdone_isp1);
    S(dma_dones_cfg, frame_rdone_isp2);
    if (en.pack_en) {
        S(dma_pack_cfg, pack_data_mode); S(dma_pack_cfg, pack_pad_mode);
    }
    if (en.extr_en) {
        S(dma_extract_cfg, dma_extr_sel); S(dma_extract_cfg, dma_extr_inch); S(dma_extract_cfg, dma_extr_outch);
        S(dma_extract_cfg, dma_extr_rate);
    }
    if (en.rggb_en) {
        S(dma_byr2rggb_cfg, bayer_cycle_max); S(dma_byr2rggb_cfg, bayer_line_max);
        S(dma_byr2rggb_cfg, bayer_data_width); S(dma_byr2rggb_cfg, bayer_select_func);
        S(dma_byr2rggb_cfg, bayer_format); S(dma_byr2rggb_cfg, bayer_bgr0_enable);
    }
    if (en.area_en) {
        S(dma_resize_cfg, area_channel_bit); S(dma_resize_cfg, area_pixel_exp); S(dma_resize_cfg, area_line_exp);
        S(dma_resize_cfg, area_mask); S(dma_resize_cfg, area_input_line_max); S(dma_resize_cfg, area_input_cycle_max);
        S(dma_resize_cfg, area_mask_value0); S(dma_resize_cfg, area_mask_value1); S(dma_resize_cfg, area_mask_value2);
        S(dma_resize_cfg, area_mask_value3); S(dma_resize_cfg, area_mask_value4); S(dma_resize_cfg, area_mask_value5);
        S(dma_resize_cfg, area_mask_value6); S(dma_resize_cfg, area_mask_value7);
    }
    // The affine settings are split over two structs that share this flag. The second half follows
    // the ccm block, so a change to the condition has to be made in both places.
    if (en.affine_en) {
        S(dma_affine0_cfg, affine_k0); S(dma_affine0_cfg, affine_max0); S(dma_affine0_cfg, affine_b0);
    }
    if (en.unpack_en) {
        S(dma_unpack_cfg, unpack_data_mode); S(dma_unpack_cfg, unpack_pad_mode);
    }
    // The two modes live in one struct but have separate flags, so either line can appear without
    // the other.
    if (en.rgb_pack_en)
        S(dma_rgb_unpack_pack_cfg, rgb_pack_data_mode);
    if (en.rgb0_unpack_en)
        S(dma_rgb_unpack_pack_cfg, rgb0_unpack_data_mode);
    if (en.padding_en) {
        S(dma_padding_cfg, padding_hdr_len); S(dma_padding_cfg, padding_data_len);
        S(dma_padding_cfg, padding_footer_len); S(dma_padding_cfg, padding_top_line);
        S(dma_padding_cfg, padding_data_line); S(dma_padding_cfg, padding_bottom_line);
        S(dma_padding_cfg, padding_const); S(dma_padding_cfg, padding_bytes_max); S(dma_padding_cfg, padding_offset);
        S(dma_padding_cfg, latch_patten_en); S(dma_padding_cfg, latch_patten);
        S(dma_padding_cfg, latch_patten_cycle_max);
    }
    if (en.bilinear_en) {
        S(dma_bilinear_cfg, bilinear_effect_cycle_max); S(dma_bilinear_cfg, bilinear_channel_bit);
        S(dma_bilinear_cfg, bilinear_unused_pixel); S(dma_bilinear_cfg, bilinear_tail_cycle);
        S(dma_bilinear_cfg, bilinear_repeat_first_pixel); S(dma_bilinear_cfg, bilinear_repeat_first_line);
        S(dma_bilinear_cfg, bilinear_repeat_last_line); S(dma_bilinear_cfg, bilinear_last_mask);
        S(dma_bilinear_cfg, bilinear_input_cycle_max); S(dma_bilinear_cfg, bilinear_input_line_max);
        S(dma_bilinear_cfg, bilinear_output_cycle_max); S(dma_bilinear_cfg, bilinear_output_line_max);
        S(dma_bilinear_cfg, bilinear_v_offset); S(dma_bilinear_cfg, bilinear_v_step);
        S(dma_bilinear_cfg, bilinear_h_offset_0); S(dma_bilinear_cfg, bilinear_h_offset_1);
        S(dma_bilinear_cfg, bilinear_h_offset_2); S(dma_bilinear_cfg, bilinear_h_offset_3);
        S(dma_bilinear_cfg, bilinear_h_step); S(dma_bilinear_cfg, bilinear_h_step_large);
        S(dma_bilinear_cfg, bilinear_mask_value0); S(dma_bilinear_cfg, bilinear_mask_value1);
        S(dma_bilinear_cfg, bilinear_mask_value2); S(dma_bilinear_cfg, bilinear_mask_value3);
        S(dma_bilinear_cfg, bilinear_mask_value4); S(dma_bilinear_cfg, bilinear_mask_value5);
        S(dma_bilinear_cfg, bilinear_mask_value6); S(dma_bilinear_cfg, bilinear_mask_value7);
    }
    if (en.yuv_format_en) {
        S(dma_yuv_formatter_cfg, yuv_input_cycle_max); S(dma_yuv_formatter_cfg, yuv_input_line_max);
        S(dma_yuv_formatter_cfg, yuv_output_cycle_max); S(dma_yuv_formatter_cfg, yuv_output_line_max);
        S(dma_yuv_formatter_cfg, yuv_format); S(dma_yuv_formatter_cfg, yuv_data_width);
        S(dma_yuv_formatter_cfg, yuv_select_func);
    }
    if (en.ccm_en) {
        S(dma_ccm_cfg, ccm_data_width); S(dma_ccm_cfg, ccm_precision); S(dma_ccm_cfg, ccm_C_exp);
        S(dma_ccm_cfg, ccm_B_exp); S(dma_ccm_cfg, ccm_input_signed); S(dma_ccm_cfg, ccm_output_signed);
        S(dma_ccm_cfg, ccm_cycle_max); S(dma_ccm_cfg, ccm_line_max);
        S(dma_ccm_cfg, ccm_CBB); S(dma_ccm_cfg, ccm_CGB); S(dma_ccm_cfg, ccm_CRB); S(dma_ccm_cfg, ccm_CXB);
        S(dma_ccm_cfg, ccm_CBG); S(dma_ccm_cfg, ccm_CGG); S(dma_ccm_cfg, ccm_CRG); S(dma_ccm_cfg, ccm_CXG);
        S(dma_ccm_cfg, ccm_CBR); S(dma_ccm_cfg, ccm_CGR); S(dma_ccm_cfg, ccm_CRR); S(dma_ccm_cfg, ccm_CXR);
        S(dma_ccm_cfg, ccm_CBX); S(dma_ccm_cfg, ccm_CGX); S(dma_ccm_cfg, ccm_CRX); S(dma_ccm_cfg, ccm_CXX);
        S(dma_ccm_cfg, ccm_biasB); S(dma_ccm_cfg, ccm_biasG); S(dma_ccm_cfg, ccm_biasR); S(dma_ccm_cfg, ccm_biasX);
    }
    if (en.affine_en) {
        S(dma_affine1_cfg, affine_k1); S(dma_affine1_cfg, affine_max1); S(dma_affine1_cfg, affine_b1);
        S(dma_affine1_cfg, affine_k2); S(dma_affine1_cfg, affine_max2); S(dma_affine1_cfg, affine_b2);
        S(dma_affine1_cfg, affine_k3); S(dma_affine1_cfg, affine_max3); S(dma_affine1_cfg, affine_b3);
        S(dma_affine1_cfg, affine_sign0); S(dma_affine1_cfg, affine_sign1); S(dma_affine1_cfg, affine_sign2);
        S(dma_affine1_cfg, affine_sign3);
    }
    // The statistic settings do not depend on any enable flag, and neither do the two signed flags
    // of the resize block after rbyte.
    S(dma_statistic_cfg, statistic_en); S(dma_statistic_cfg, crc_en); S(dma_statistic_cfg, statistic_eu_id_dest);
    if (en.rbyte_en) {
        S(dma_rbyte_cfg, rbyte_bubble_byte); S(dma_rbyte_cfg, rbyte_stride);
        S(dma_rbyte_cfg, rbyte_input_valid_byte_max); S(dma_rbyte_cfg, rbyte_output_valid_byte_max);
        S(dma_rbyte_cfg, rbyte_line_max);
    }
    S(dma_resize_signed_cfg, bilinear_signed_enable); S(dma_resize_signed_cfg, area_signed_enable);
    if (en.haar_en) {
        const dma_haar_cfg_t &h = s.dma_haar_cfg;
        S(dma_haar_cfg, haar_update); S(dma_haar_cfg, haar_cmd_mode_type); S(dma_haar_cfg, haar_use_blend_weight);
        S(dma_haar_cfg, haar_cmd_tile_index_max); S(dma_haar_cfg, haar_blend_switch);
        S(dma_haar_cfg, haar_param_offset); S(dma_haar_cfg, haar_param_kp_0); S(dma_haar_cfg, haar_param_kp_1);
        S(dma_haar_cfg, haar_param_bg_0); S(dma_haar_cfg, haar_param_bg_1); S(dma_haar_cfg, haar_param_kp_sp_0);
        S(dma_haar_cfg, haar_param_kp_sp_1); S(dma_haar_cfg, haar_param_bg_sp_0); S(dma_haar_cfg, haar_param_bg_sp_1);
        S(dma_haar_cfg, haar_ftz_update);
        // Each update flag is printed before its tables, and the tables follow only when it is
        // nonzero. A reader of the text can thus tell a table that was left out from one that is
        // all zeros.
        if (h.haar_ftz_update)
            l.list(H "dma_haar_cfg.haar_ftz_data", h.haar_ftz_data);
        S(dma_haar_cfg, haar_alpha_weight_update);
        if (h.haar_alpha_weight_update) {
            l.list(H "dma_haar_cfg.haar_alpha_weight_data0", h.haar_alpha_weight_data0);
            l.list(H "dma_haar_cfg.haar_alpha_weight_data1", h.haar_alpha_weight_data1);
            l.list(H "dma_haar_cfg.haar_alpha_weight_data2", h.haar_alpha_weight_data2);
            l.list(H "dma_haar_cfg.haar_alpha_weight_data3", h.haar_alpha_weight_data3);
        }
        S(dma_haar_cfg, haar_shrinkage_weight_update);
        if (h.haar_shrinkage_weight_update) {
            l.list(H "dma_haar_cfg.haar_shrinkage_weight_data0", h.haar_shrinkage_weight_data0);
            l.list(H "dma_haar_cfg.haar_shrinkage_weight_data1", h.haar_shrinkage_weight_data1);
            l.list(H "dma_haar_cfg.haar_shrinkage_weight_data2", h.haar_shrinkage_weight_data2);
            l.list(H "dma_haar_cfg.haar_shrinkage_weight_data3", h.haar_shrinkage_weight_data3);
        }
    }
    // Printed whatever transpos_en holds, as are the reorder arrays after it.
    S(dma_transpos_cfg, mode);
    l.list(H "dma_reorder_cfg.reorder_depth", s.dma_reorder_cfg.reorder_depth);
    l.list(H "dma_reorder_cfg.reorder_start_addr", s.dma_reorder_cfg.reorder_start_addr);
    l.list(H "dma_reorder_cfg.reorder_end_addr", s.dma_reorder_cfg.reorder_end_addr);
    if (en.fma_en)
        fma_lines(l, s.fma_cfg);

    // The three fma read channels are printed without a flag, grouped by field: three start_addr
    // lines come first, then three byte_max, and so on. Strides and counts have four entries per
    // channel, which brings the group to 39 lines.
    const char *fr = H "fma_rdma_cfg";
    for (int i = 0; i < 3; ++i)
        l.at(fr, i, "start_addr", wide(s.fma_rdma_cfg[i].start_addr));
    for (int i = 0; i < 3; ++i)
        l.at(fr, i, "byte_max", wide(s.fma_rdma_cfg[i].byte_max));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            l.at(fr, i, "stride", j, wide(s.fma_rdma_cfg[i].stride[j]));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            l.at(fr, i, "num_max", j, wide(s.fma_rdma_cfg[i].num_max[j]));
    for (int i = 0; i < 3; ++i)
        l.at(fr, i, "start_id", wide(s.fma_rdma_cfg[i].start_id));
    for (int i = 0; i < 3; ++i)
        l.at(fr, i, "src_sel", wide(s.fma_rdma_cfg[i].src_sel));
    for (int i = 0; i < 3; ++i)
        l.at(fr, i, "boundary_max", wide(s.fma_rdma_cfg[i].boundary_max));

    // Only the channel settings depend on wdma1_en. The matching wdma1_jump_cfg lines further down
    // are printed in any case.
    if (en.wdma1_en) {
        const dma_chn_cfg_t &w = s.wdma1_cfg;
        V(H "wdma1_cfg.start_addr", w.start_addr);
        V(H "wdma1_cfg.byte_max", w.byte_max);
        l.list(H "wdma1_cfg.stride", w.stride);
        l.list(H "wdma1_cfg.num_max", w.num_max);
        V(H "wdma1_cfg.start_id", w.start_id);
        V(H "wdma1_cfg.src_sel", w.src_sel);
        V(H "wdma1_cfg.boundary_max", w.boundary_max);
    }

    // Same grouping by field as in jump_rows, but for three channels: 3 jump_en, 9 jump_skip and 9
    // jump_thr lines.
    const char *fj = H "fma_rdma_jump_cfg";
    for (int i = 0; i < 3; ++i)
        l.at(fj, i, "jump_en", wide(s.fma_rdma_jump_cfg[i].jump_en));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            l.at(fj, i, "jump_skip", k, wide(s.fma_rdma_jump_cfg[i].jump_skip[k]));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            l.at(fj, i, "jump_thr", k, wide(s.fma_rdma_jump_cfg[i].jump_thr[k]));
    V(H "wdma1_jump_cfg.jump_en", s.wdma1_jump_cfg.jump_en);
    l.list(H "wdma1_jump_cfg.jump_skip", s.wdma1_jump_cfg.jump_skip);
    l.list(H "wdma1_jump_cfg.jump_thr", s.wdma1_jump_cfg.jump_thr);
    jump_rows(l, H "dma_rdma0_jump_cfg", s.dma_rdma0_jump_cfg);
    jump_rows(l, H "dma_wdma0_jump_cfg", s.dma_wdma0_jump_cfg);

    const teng_fbc_cfg_t &fb = s.teng_fbc_cfg;
    // Either flag brings in the whole block, so the aw and ar fields both appear even when only
    // one of fbc_en and fbdc_en is set.
    if (fb.fbc_en || fb.fbdc_en) {
#define B(f) V(H "teng_fbc_cfg." #f, fb.f)
        B(aw_tile_width_0); B(aw_raw_bits_depth_0); B(aw_hor_subimage_subtile_num_0);
        B(aw_subimage_subtile_start_pos_x_0); B(aw_hor_subtile_num_0); B(aw_tile_width_1); B(aw_raw_bits_depth_1);
        B(aw_hor_subimage_subtile_num_1); B(aw_subimage_subtile_start_pos_x_1); B(aw_hor_subtile_num_1);
        B(aw_subimage_tile_start_pos_y_0); B(aw_subimage_tile_start_pos_y_1); B(fbc_en); B(fbdc_en);
        B(aw_req_property_0); B(aw_req_property_1); B(ar_req_property_0); B(ar_req_property_1); B(ar_tile_width_0);
        B(ar_raw_bits_depth_0); B(ar_hor_subtile_num_0); B(ar_hor_tile_start_pos_0); B(ar_ver_tile_start_pos_0);
        B(ar_tile_width_1); B(ar_raw_bits_depth_1); B(ar_hor_subtile_num_1); B(ar_hor_tile_start_pos_1);
        B(ar_ver_tile_start_pos_1);
#undef B
    }
#undef S

    // The update job belongs to the job itself and not to the stream configuration, so its paths
    // go without H.
    const update_job_cfg_t &u = cfg.update_job_cfg;
    V("update_job_cfg.update_en", u.update_en);
    V("update_job_cfg.task_id", u.task_id);
    V("update_job_cfg.job_id", u.job_id);
    V("update_job_cfg.eu_id", u.eu_id);
    V("update_job_cfg.gen_intr_en", u.gen_intr_en);
    // Four read CRCs and then two write CRCs, in the spacing that the crc method uses.
    for (int i = 0; i < 4; ++i)
        l.crc(H "crc_cfg.rdma_crc", i, wide(s.crc_cfg.rdma_crc[i]));
    for (int i = 0; i < 2; ++i)
        l.crc(H "crc_cfg.wdma_crc", i, wide(s.crc_cfg.wdma_crc[i]));
    // The skip block closes each job that is not a wait job, whatever skip_en holds. With skip_en
    // set, its four lines therefore appear twice in the output.
    skip_lines(l, cfg.skip_cfg);
}

#undef V
#undef H

// Writes count jobs to one file, named cfgs[0], cfgs[1] and so on. Earlier content is replaced,
// and a path that cannot be opened is skipped without an error. The array must hold at least count
// entries; a count of 0 leaves an empty file.
void write_dma_cfgs(const teng_job_cfg_t *cfgs, const char *path, int count)
{
    FILE *f = std::fopen(path, "w");
    if (!f)
        return;
    // The formatted prefix is a temporary string that lives until the print call returns. That is
    // long enough, because the DmaLines object holding its pointer is local to that call.
    for (int i = 0; i < count; ++i)
        print_dma_cfg(f, string_format("cfgs[%d]", i).c_str(), cfgs[i]);
    std::fclose(f);
}
