// Developer tool of the NPU back end (built with the tests, never
// installed):
//   emit FILE [--dump DIR]  runs the stand-in planner on a command list (wire
//                           bytes, or protobuf text when FILE ends in .txt)
//                           and prints the model parameters;
//   decode FILE.mcode       lists every entry of a machine-code file;
//   itp MODEL --io-meta FILE [--dump DIR]
//                           runs the stand-in planner on a whole model (wire
//                           bytes, or text when MODEL ends in .txt) with the
//                           IO meta of FILE, prints the ITP slices and the
//                           sync words and writes the handshake dump files
//                           (DIR/isp_params/, or hsk_fbs.bin here).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <google/protobuf/text_format.h>

#include <cinttypes>

#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/npu_generate_mcode.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: npu_backend_tool emit FILE [--dump DIR]\n"
                         "       npu_backend_tool decode FILE.mcode\n"
                         "       npu_backend_tool itp MODEL --io-meta FILE [--dump DIR]\n");
    return 2;
}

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
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            if (mkdir(dir.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
                return false;
    return true;
}

bool is_text(const char *file)
{
    const size_t n = std::strlen(file);
    return n > 4 && std::strcmp(file + n - 4, ".txt") == 0;
}

int emit(const char *file, const char *dump)
{
    if (dump && !make_dirs(dump)) {
        std::fprintf(stderr, "cannot make %s\n", dump);
        return 1;
    }
    std::string bytes;
    if (!read_all(file, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file);
        return 1;
    }
    npu_instructor::Cmds cmds;
    if (is_text(file) ? !google::protobuf::TextFormat::ParseFromString(bytes, &cmds) : !cmds.ParseFromString(bytes)) {
        std::fprintf(stderr, "%s is not a command list\n", file);
        return 1;
    }
    mini_planner::result_t r = mini_planner::compile(cmds, mini_planner::address_plan_t(), dump);
    char *json = Tarnwick::gen_model_info_json(r.mcode_param);
    if (!json)
        return 1;
    std::printf("%s\n", json);
    std::free(json);
    return 0;
}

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
    model.set_io_meta(meta);
    mini_planner::result_t r = mini_planner::plan(model, dump ? dump : "");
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
    for (uint64_t w : r.isp->sync_mcode())
        std::printf(" 0x%08" PRIx64, w);
    std::printf("\nISP parameters: %zu bytes\n", r.isp->isp_params_fbs().size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "emit") == 0)
            return emit(argv[2], nullptr);
        if (argc == 5 && std::strcmp(argv[1], "emit") == 0 && std::strcmp(argv[3], "--dump") == 0)
            return emit(argv[2], argv[4]);
        if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "itp") == 0 && std::strcmp(argv[3], "--io-meta") == 0 &&
            (argc == 5 || std::strcmp(argv[5], "--dump") == 0))
            return itp(argv[2], argv[4], argc == 7 ? argv[6] : nullptr);
        if (argc == 3 && std::strcmp(argv[1], "decode") == 0)
            return decode(argv[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
