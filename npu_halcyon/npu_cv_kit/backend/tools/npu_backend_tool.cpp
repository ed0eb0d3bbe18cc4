// Developer tool of the NPU back end (built with the tests, never
// installed):
//   emit FILE [--plan PLAN.json] [--testbench DIR] [--patch PATCH.json] [--dump DIR]
//                           runs the stand-in planner on a command list (wire
//                           bytes, or protobuf text when FILE ends in .txt)
//                           and prints the model parameters; with an address
//                           plan, its addresses and switches; with DIR the
//                           test-bench headers are written there; with an
//                           instructor patch table, the patch tables and the
//                           address relocation lists are built and printed;
//   load FILE               prints each command's job record, as its unit
//                           dumps it ("cfgs[i]", in the planner's order);
//   check FILE              runs each job record through its unit's
//                           configuration check and prints the verdicts;
//   decode FILE.mcode       lists every entry of a machine-code file;
//   itp MODEL --io-meta FILE [--dump DIR]
//                           runs the stand-in planner on a whole model (wire
//                           bytes, or text when MODEL ends in .txt) with the
//                           IO meta of FILE, prints the ITP slices and the
//                           sync words and writes the handshake dump files
//                           (DIR/isp_params/, or hsk_fbs.bin here);
//   codec decode|encode --bits N [--signed] IN OUT
//                           the low-bit codec over files: encode packs the
//                           little-endian 32-bit floats of IN into N-bit
//                           values, decode writes the values of packed IN
//                           as little-endian 32-bit floats (exact up to 24
//                           bits).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include <google/protobuf/text_format.h>

#include <cinttypes>

#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_generate_mcode.h"
#include "npu_backend/patch_tables.h"

namespace {

// Returns 2, so that a script can tell a wrong call from a failed run, which ends with 1.
int usage()
{
    std::fprintf(stderr, "usage: npu_backend_tool emit FILE [--plan PLAN.json] [--testbench DIR] [--patch PATCH.json] "
                         "[--dump DIR]\n"
                         "       npu_backend_tool load FILE\n"
                         "       npu_backend_tool check FILE\n"
                         "       npu_backend_tool decode FILE.mcode\n"
                         "       npu_backend_tool itp MODEL --io-meta FILE [--dump DIR]\n"
                         "       npu_backend_tool codec decode|encode --bits N [--signed] IN OUT\n");
    return 2;
}

// Binary mode keeps wire bytes unaltered. The result tells whether the file could be opened; an
// empty file gives true and an empty string.
bool read_all(const char *path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Makes DIR and the folders above it, as `mkdir -p` does.
bool make_dirs(const std::string &dir)
{
    // Calls mkdir on the prefix before each slash and then on the whole path: a/b makes a at i = 1
    // and a/b at i = 3. Starting at 1 skips the slash of an absolute path. Accepting EEXIST also
    // lets double and trailing slashes pass.
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            if (mkdir(dir.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
                return false;
    return true;
}

// The ending alone chooses the parser, and case counts. With n > 4 a file named just .txt is taken
// as wire bytes.
bool is_text(const char *file)
{
    const size_t n = std::strlen(file);
    return n > 4 && std::strcmp(file + n - 4, ".txt") == 0;
}

// Shared by emit, load and check. It prints its own message, so a caller only has to return on
// false.
bool read_cmds(const char *file, npu_instructor::Cmds &cmds)
{
    std::string bytes;
    if (!read_all(file, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return false;
    }
    if (is_text(file) ? !google::protobuf::TextFormat::ParseFromString(bytes, &cmds) : !cmds.ParseFromString(bytes)) {
        std::fprintf(stderr, "%s is not a command list\n", file);
        return false;
    }
    return true;
}

// Option values of emit, as pointers into argv. Null means that the option was not given.
struct emit_options {
    const char *dump = nullptr, *plan = nullptr, *testbench = nullptr, *patch = nullptr;
};

// An empty list still prints its name, which is why print_tables tests its single lists before
// calling this.
void print_list(const char *name, const std::vector<uint32_t> &l)
{
    std::printf("  %s:", name);
    for (uint32_t i : l)
        std::printf(" %u", i);
    std::printf("\n");
}

// Prints one line per record with the name repeated, and nothing for an empty table. The copy into
// a vector lets records of different fixed lengths share print_list.
template <size_t N> void print_records(const char *name, const Tarnwick::record_table_t<N> &t)
{
    for (const auto &rec : t)
        print_list(name, std::vector<uint32_t>(rec.begin(), rec.end()));
}

void print_lists(const char *name, const Tarnwick::index_list_table_t &t)
{
    for (const auto &l : t)
        print_list(name, l);
}

// Meant for a result compiled with a patch table, since compile fills the tables and relocations
// in that case only.
void print_tables(const mini_planner::result_t &r)
{
    const mini_planner::patch_tables_t &t = r.tables;
    std::printf("patch tables (machine-code entry indexes):\n");
    print_records("dma_rbyte", t.dma_rbyte);
    print_records("dma_affine", t.dma_affine);
    print_records("wb_mask_ratio", t.wb_mask_ratio);
    print_records("wb_src_ratio", t.wb_src_ratio);
    print_records("wb_clip", t.wb_clip);
    print_records("wb_ccm", t.wb_ccm);
    print_records("warp_mat33", t.warp_mat33);
    print_lists("warp_block", t.warp_block);
    print_lists("ld_detail", t.ld_detail);
    print_records("ydrc_context", t.ydrc_context);
    print_records("ydrc_offset", t.ydrc_offset);
    print_records("ydrc_lut", t.ydrc_lut);
    print_records("ydrc_dither", t.ydrc_dither);
    if (!t.wait_ife_done.empty())
        print_list("wait_ife_done", t.wait_ife_done);
    // The printed number is the kind, one more than the array index.
    print_lists("haar_coefficient 1", t.haar_coefficient[0]);
    print_lists("haar_coefficient 2", t.haar_coefficient[1]);
    print_lists("haar_ftz", t.haar_ftz);
    print_lists("haar_weights 1", t.haar_weights[0]);
    print_lists("haar_weights 2", t.haar_weights[1]);
    if (!t.haar_offset.empty())
        print_list("haar_offset", t.haar_offset);
    if (!t.hsk_ocm_wait_itp_eus.empty())
        print_list("hsk_ocm_wait_itp_eus", t.hsk_ocm_wait_itp_eus);
    std::printf("address relocations (entry, part, offset):\n");
    for (size_t i = 0; i < r.relocations.size(); ++i) {
        const Tarnwick::reloc_region_t &g = r.relocations[i];
        std::printf("  region %zu at 0x%" PRIx64 ", %" PRIu64 " bytes:", i, g.base, g.size);
        for (const Tarnwick::reloc_entry_t &e : g.list)
            std::printf(" (%u, %u, 0x%x)", e.entry, e.part, e.offset);
        std::printf("\n");
    }
}

// Returns 1 for the failures it detects itself; exceptions thrown by the loaders or by compile go
// up to main.
int emit(const char *file, const emit_options &o)
{
    // The folders come first because compile opens net.mcode in the dump directory and throws when
    // it cannot. A null entry is an option that was not given.
    for (const char *dir : {o.dump, o.testbench})
        if (dir && !make_dirs(dir)) {
            std::fprintf(stderr, "cannot make %s\n", dir);
            return 1;
        }
    npu_instructor::Cmds cmds;
    if (!read_cmds(file, cmds))
        return 1;
    mini_planner::address_plan_t addr;
    if (o.plan) {
        Tarnwick::model_mcode_param_t plan;
        Tarnwick::load_addr_plan(o.plan, plan);
        addr = mini_planner::plan_of(plan.file_param);
    }
    // Set after plan_of, whose result replaces the whole plan and would wipe the directory.
    if (o.testbench)
        addr.testbench_dir = o.testbench;
    Tarnwick::patch_table_t patch{};
    if (o.patch)
        Tarnwick::load_instructor_patch_table(o.patch, patch);
    // The pointer is passed only with --patch: a non-null one, even to an empty table, makes
    // compile set runtime_var and record the command positions.
    mini_planner::result_t r = mini_planner::compile(cmds, addr, o.dump, o.patch ? &patch : nullptr);
    // The text is owned here and released with std::free; null counts as failure.
    char *json = Tarnwick::gen_model_info_json(r.mcode_param);
    if (!json)
        return 1;
    std::printf("%s\n", json);
    std::free(json);
    if (o.patch)
        print_tables(r);
    return 0;
}

// The jobs of a command list in the planner's order, each set into its
// unit of a group; `each` gets the unit and the job's number.
template <typename Each> int each_job(const char *file, Each each)
{
    npu_instructor::Cmds cmds;
    if (!read_cmds(file, cmds))
        return 1;
    // Planned without a model, so a job for a unit above 4 throws here and the index into
    // group.eus below stays within 0 to 4.
    const mini_planner::result_t r = mini_planner::plan(cmds);
    npu_eu_group group(nullptr, 0, "./", false);
    // One counter per job list, advanced as order is walked. Units 0, 2, 1, 3 in order take
    // conv_jobs[0], wb_jobs[0], conv_jobs[1] and dma_jobs[0].
    size_t conv = 0, wb = 0, dma = 0;
    int status = 0;
    for (size_t i = 0; i < r.order.size(); ++i) {
        const int eu = r.order[i].eu;
        npu_base &unit = *group.eus[eu];
        if (eu <= 1)
            unit.setCfg(&r.conv_jobs[conv++]);
        else if (eu == 2)
            unit.setCfg(&r.wb_jobs[wb++]);
        else
            unit.setCfg(&r.dma_jobs[dma++]);
        // The results are or-ed, so one failing job makes the status non-zero while later jobs
        // still run. The number i counts jobs, not commands: a sync on two units takes two
        // numbers.
        status |= each(unit, static_cast<int>(i));
    }
    return status;
}

// The placeholders are filled before the record is printed, so that the dump reflects them. The
// callback returns 0; failures surface as exceptions.
int load(const char *file)
{
    return each_job(file, [](npu_base &unit, int i) {
        fill_crc_placeholders(unit);
        unit.toFile(stdout, string_format("cfgs[%d]", i));
        return 0;
    });
}

// A refusal is caught per job, so the jobs after it are still checked, and one refusal is enough
// for exit code 1. Exceptions of other types end the loop and reach main.
int check(const char *file)
{
    return each_job(file, [](npu_base &unit, int i) {
        try {
            unit.checkCfg();
            std::printf("cfgs[%d] (EU %d, %s): passes\n", i, unit.eu_idx, unit.name.c_str());
            return 0;
        } catch (const npu_instructor::QuillonException &e) {
            std::printf("cfgs[%d] (EU %d, %s): refused\n%s\n", i, unit.eu_idx, unit.name.c_str(), e.what());
            return 1;
        }
    });
}

// The bytes go to the decoder with their length, so zero bytes in the code do not cut it short.
int decode(const char *file)
{
    std::string bytes;
    if (!read_all(file, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return 1;
    }
    for (const mcdec::entry &e : mcdec::decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()))
        std::printf("%s\n", mcdec::describe(e).c_str());
    return 0;
}

// Plans a whole model and then prints what the handshake processor holds, going from outputs to
// partitions to slices.
int itp(const char *file, const char *io_meta, const char *dump)
{
    if (dump && !make_dirs(dump)) {
        std::fprintf(stderr, "cannot make %s\n", dump);
        return 1;
    }
    std::string bytes, meta;
    if (!read_all(file, bytes) || !read_all(io_meta, meta)) {
        std::fprintf(stderr, "cannot read %s or %s\n", file, io_meta);
        return 1;
    }
    npu_instructor::VortexModel model;
    if (is_text(file) ? !google::protobuf::TextFormat::ParseFromString(bytes, &model) : !model.ParseFromString(bytes)) {
        std::fprintf(stderr, "%s is not a model\n", file);
        return 1;
    }
    // Set after parsing, because ParseFromString clears the message first. The text of the IO meta
    // file replaces what the model carried.
    model.set_io_meta(meta);
    mini_planner::result_t r = mini_planner::plan(model, dump ? dump : "");
    // plan leaves isp null when both handshake modes of the model are zero.
    if (!r.isp) {
        std::fprintf(stderr, "%s sets no handshake mode\n", file);
        return 1;
    }
    for (const ItpOutput &o : r.isp->itp_info().outputs) {
        std::printf("output %s: %u x %u partitions, bit width code %d, %u channel(s), address type %d\n",
                    o.io_name.c_str(), o.h_partion_num, o.v_partion_num, o.bit_width, o.channel_num, o.io_addr_type);
        for (const auto &row : o.partition_rows)
            for (const ItpPartition &p : row) {
                std::printf("  partition (%u,%u) %u x %u padding l%u r%u t%u b%u, %u slice(s)\n", p.h_postion_idx,
                            p.v_postion_idx, p.partion_width, p.partion_height, p.padding_left, p.padding_right,
                            p.padding_top, p.padding_bottom, p.slice_cnt);
                for (const ItpSlice &s : p.slices)
                    std::printf("    rows %u+%u addr 0x%" PRIx64 " size %u stride %u waits EU %u job %u\n", s.pos_v,
                                s.slice_height, s.addr, s.size, s.slice_stride, s.sync_eu_idx, s.sync_job_id);
            }
    }
    std::printf("sync mcode:");
    // The 8 is a minimum width: 0x1f prints as 0x0000001f, and a word above 32 bits prints in
    // full.
    for (uint64_t w : r.isp->sync_mcode())
        std::printf(" 0x%08" PRIx64, w);
    std::printf("\nISP parameters: %zu bytes\n", r.isp->isp_params_fbs().size());
    return 0;
}

bool write_all(const char *path, const void *data, size_t size)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to be written only at that point.
    return std::fclose(f) == 0 && ok;
}

// codec decode|encode --bits N [--signed] IN OUT
int codec(int argc, char **argv)
{
    // The count tells whether --signed is there: 7 without it, 8 with it at position 5. Another
    // word at that position leads to the usage text.
    const bool is_signed = argc == 8;
    if ((argc != 7 && argc != 8) || std::strcmp(argv[3], "--bits") != 0 ||
        (is_signed && std::strcmp(argv[5], "--signed") != 0))
        return usage();
    const bool encode = std::strcmp(argv[2], "encode") == 0;
    if (!encode && std::strcmp(argv[2], "decode") != 0)
        return usage();
    // end has to reach the end of the text, so 8x is refused; an empty string needs its own test
    // because end then points at a zero byte too. A number too large for long comes back as the
    // type's limit and fails the range test.
    char *end = nullptr;
    const long bits = std::strtol(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || bits < 0 || bits > 32) {
        std::fprintf(stderr, "codec: --bits takes 0 to 32, not %s\n", argv[4]);
        return 2;
    }
    // Counted from the end, so that --signed does not shift the two paths.
    const char *in_path = argv[argc - 2], *out_path = argv[argc - 1];
    std::string in;
    if (!read_all(in_path, in)) {
        std::fprintf(stderr, "codec: cannot read %s\n", in_path);
        return 1;
    }
    const uint8_t *b = reinterpret_cast<const uint8_t *>(in.data());
    std::vector<uint8_t> out;
    if (encode) {
        if (in.size() % 4 != 0) {
            std::fprintf(stderr, "codec: %s holds %zu bytes, not whole 32-bit floats\n", in_path, in.size());
            return 1;
        }
        xt::xarray<float> values = xt::zeros<float>({in.size() / 4});
        for (size_t i = 0; i < values.size(); ++i) {
            // Put together byte by byte, so the host's byte order does not matter: 00 00 80 3f
            // gives 0x3f800000, which is 1.0. The casts precede the shifts because a byte above
            // 127 shifted by 24 would overflow int.
            const uint32_t w = static_cast<uint32_t>(b[4 * i]) | static_cast<uint32_t>(b[4 * i + 1]) << 8 |
                               static_cast<uint32_t>(b[4 * i + 2]) << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
            // Copies the bit pattern; a cast would convert the number instead.
            std::memcpy(&values(i), &w, 4);
        }
        const xt::xtensor<uint8_t, 1> packed = simple_data_encode(values, static_cast<int>(bits), is_signed);
        out.assign(packed.begin(), packed.end());
    } else {
        xt::xtensor<uint8_t, 1> packed = xt::zeros<uint8_t>({in.size()});
        std::copy(b, b + in.size(), packed.begin());
        const xt::xtensor<int32_t, 1> values = simple_data_decode(packed, static_cast<int>(bits), is_signed);
        out.reserve(values.size() * 4);
        for (int32_t v : values) {
            // A float has 24 significant bits, so 16777217 becomes 16777216.
            const float f = static_cast<float>(v);
            uint32_t w;
            std::memcpy(&w, &f, 4);
            // Lowest byte first, matching what encode reads: the value 1 is written as 00 00 80
            // 3f.
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>(w >> (8 * k)));
        }
    }
    // The output is opened only now, after the input was read whole, so both paths may name the
    // same file.
    if (!write_all(out_path, out.data(), out.size())) {
        std::fprintf(stderr, "codec: cannot write %s\n", out_path);
        return 1;
    }
    std::printf("%zu bytes in, %zu bytes out\n", in.size(), out.size());
    return 0;
}

} // namespace

// Picks the subcommand by name and argument count; a call that fits none falls through to usage.
// An exception from a subcommand ends as a message on stderr and exit code 1.
int main(int argc, char **argv)
{
    try {
        // Options come as name and value, so a valid emit call has an odd argc: 3 with no option,
        // 5 with one.
        if (argc >= 3 && argc % 2 == 1 && std::strcmp(argv[1], "emit") == 0) {
            emit_options o;
            bool ok = true;
            for (int i = 3; i + 1 < argc && ok; i += 2) {
                const char *opt = argv[i];
                // Finds the field that takes the option's value. An unknown name gives null, which
                // stops the loop and leads to usage; a repeated option keeps its last value.
                const char **slot = std::strcmp(opt, "--dump") == 0        ? &o.dump
                                    : std::strcmp(opt, "--plan") == 0      ? &o.plan
                                    : std::strcmp(opt, "--testbench") == 0 ? &o.testbench
                                    : std::strcmp(opt, "--patch") == 0     ? &o.patch
                                                                           : nullptr;
                ok = slot != nullptr;
                if (slot)
                    *slot = argv[i + 1];
            }
            if (ok)
                return emit(argv[2], o);
        }
        if (argc == 3 && std::strcmp(argv[1], "load") == 0)
            return load(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "check") == 0)
            return check(argv[2]);
        // The order is fixed here, unlike for emit: --io-meta is required at position 3, and
        // --dump may follow at 5.
        if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "itp") == 0 && std::strcmp(argv[3], "--io-meta") == 0 &&
            (argc == 5 || std::strcmp(argv[5], "--dump") == 0))
            return itp(argv[2], argv[4], argc == 7 ? argv[6] : nullptr);
        if (argc == 3 && std::strcmp(argv[1], "decode") == 0)
            return decode(argv[2]);
        // codec checks its own argument count, so the name alone is enough to get there.
        if (argc >= 2 && std::strcmp(argv[1], "codec") == 0)
            return codec(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
