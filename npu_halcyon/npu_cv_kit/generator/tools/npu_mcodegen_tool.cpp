// Test tool of the machine-code generator's writers:
//   npu_mcodegen_tool pack MODEL --io-meta FILE -o OUT.neu [--dump DIR]
// MODEL is a model container as wire bytes, or in protobuf text form when
// its name ends in ".txt". The image constructor and the serial run compile
// it, the packer writes the compiled model, and with --dump the output step
// writes the debug tree, the runtime-variable buffer and dot_neu/net.neu
// under DIR.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <google/protobuf/text_format.h>

#include "npu_mcodegen/dot_neu_pack.h"
#include "npu_mcodegen/sim_par.h"

namespace {

// Exit status 2 marks a command-line mistake; failures during the run itself return 1.
int usage()
{
    std::fprintf(stderr, "usage: npu_mcodegen_tool pack MODEL --io-meta FILE -o OUT.neu [--dump DIR]\n");
    return 2;
}

// Reads the whole file in binary mode. Returns false only when the file cannot be opened; an empty
// file gives an empty string and true.
bool read_file(const std::string &path, std::string &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int pack(const std::string &model_path, const std::string &io_meta_path, const std::string &out_path,
         const std::string &dump_dir)
{
    std::string bytes, io_meta;
    if (!read_file(model_path, bytes)) {
        std::fprintf(stderr, "npu_mcodegen_tool: cannot read %s\n", model_path.c_str());
        return 1;
    }
    if (!read_file(io_meta_path, io_meta)) {
        std::fprintf(stderr, "npu_mcodegen_tool: cannot read %s\n", io_meta_path.c_str());
        return 1;
    }
    npu_instructor::VortexModel model;
    // Both arms are negated, so a true condition means the parse failed.
    if (ends_with(model_path, ".txt") ? !google::protobuf::TextFormat::ParseFromString(bytes, &model)
                                      : !model.ParseFromString(bytes)) {
        std::fprintf(stderr, "npu_mcodegen_tool: %s is no model container\n", model_path.c_str());
        return 1;
    }
    // Set after parsing, which clears the message first, and before the serialization below, so
    // that SimPar receives these bytes in place of any the container held.
    model.set_io_meta(io_meta);
    // A DDR image that holds every region of the address plan.
    int64_t end = 0;
    const npu_instructor::BaseAddrs &ba = model.base_addrs();
    for (const auto *list : {&ba.inputs(), &ba.outputs(), &ba.params(), &ba.swaps()})
        for (const npu_instructor::BaseAddr &a : *list)
            end = std::max<int64_t>(end, a.end_addr());
    // Regions ending at 4096 and 10000 give 14096 zeroed bytes; a plan without regions still gives
    // 4096. Declared before sp, so the buffer outlives the object that holds its address.
    std::vector<uint8_t> ddr(static_cast<size_t>(end) + 4096);
    // The result is ignored, so a directory that already exists does not stop the run.
    if (!dump_dir.empty())
        ::mkdir(dump_dir.c_str(), 0775);
    SimPar sp(ddr.data(), ddr.size(), nullptr, 0, model.SerializeAsString(), dump_dir, false, false, false, false,
              false, 1, 0);
    sp.run_serial();
    Tarnwick::param_bins_t bins;
    for (const std::string &b : sp.m_model->params_bins().params_bin())
        bins.emplace_back(b.begin(), b.end());
    Tarnwick::dot_neu_inputs_t in;
    // These are borrowed pointers into sp, which must stay alive and unchanged until
    // generate_dot_neu returns.
    in.io_meta = reinterpret_cast<const uint8_t *>(sp.m_io_meta.data());
    in.io_meta_len = static_cast<uint32_t>(sp.m_io_meta.size());
    in.dma_cfgs = &sp.m_dma_cfgs;
    in.conv_cfgs = &sp.m_conv_cfgs;
    in.wb_cfgs = &sp.m_wb_cfgs;
    const std::string neu = Tarnwick::generate_dot_neu(sp.m_model_file_param, sp.m_patch_table, bins, in);
    std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
    f.write(neu.data(), static_cast<std::streamsize>(neu.size()));
    // Closing before the test flushes the buffer, so the one check below covers a failed open,
    // write or flush.
    f.close();
    if (!f) {
        std::fprintf(stderr, "npu_mcodegen_tool: cannot write %s\n", out_path.c_str());
        return 1;
    }
    if (!dump_dir.empty()) {
        sp.m_dot_neu = neu;
        sp.gen_outputs();
        sp.write_dot_neu_file();
    }
    std::printf("%s: %zu bytes\n", out_path.c_str(), neu.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The count is tested first, so argv[1] and argv[2] exist when they are read.
    if (argc < 3 || std::string(argv[1]) != "pack")
        return usage();
    std::string model = argv[2], io_meta, out, dump;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a lone last argument is rejected here and ++i stays in
        // range. With "pack m.txt --io-meta f -o", argc is 6 and -o sits at 5, which gives usage.
        // A repeated option keeps its last value.
        if (i + 1 >= argc)
            return usage();
        if (a == "--io-meta")
            io_meta = argv[++i];
        else if (a == "-o")
            out = argv[++i];
        else if (a == "--dump")
            dump = argv[++i];
        else
            return usage();
    }
    if (io_meta.empty() || out.empty())
        return usage();
    try {
        return pack(model, io_meta, out, dump);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "npu_mcodegen_tool: %s\n", e.what());
        return 1;
    }
}
