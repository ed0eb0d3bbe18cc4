// Fuzz target of the machine-code generator's image flow. The first byte
// selects the entry: 0, a model's bytes through the image constructor and
// the serial run in machine-code mode; 1, IO-meta bytes through the repack
// with recorded patch requests, the Bayer rule and the input loads; 2, a model through the serial run without
// machine code; 3, a model through the serial run without machine code, then
// the packer and the output step into a scratch directory, every buffer
// produced passing the generated DotNeu and AllRunTimeVar verifiers. Every
// failure must be an exception.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dot_neu_generated.h"
#include "npu_mcodegen/dot_neu_pack.h"
#include "npu_mcodegen/sim_par.h"
#include "runtime_var_generated.h"

namespace {

// One scratch directory for the run, removed at exit.
const std::string &scratch()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/npu_mcodegen_fuzz_XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d)
            __builtin_trap();
        static std::string path = d;
        std::atexit([] { std::system(("rm -rf " + path).c_str()); });
        return path;
    }();
    return dir;
}

void pack_and_write(const std::string &bytes, std::vector<uint8_t> &ddr, std::vector<uint8_t> &ocm)
{
    npu_instructor::VortexModel m;
    if (!m.ParseFromString(bytes))
        return;
    // The debug tree names files after the model's tensors: keep them plain.
    m.clear_debug_feat_bins();
    for (int i = 0; i < m.base_addrs().outputs_size(); ++i)
        m.mutable_base_addrs()->mutable_outputs(i)->set_name("o" + std::to_string(i));
    const std::string dir = scratch();
    const std::string rtv = dir + "/runtime_var/interpreter_runtime_var_fbs.bin";
    std::remove(rtv.c_str());
    SimPar sp(ddr.data(), ddr.size(), ocm.data(), ocm.size(), m.SerializeAsString(), dir, false, false, true, false,
              false, 1, 0);
    sp.run_serial();
    Tarnwick::param_bins_t bins;
    for (const std::string &b : sp.m_model->params_bins().params_bin())
        bins.emplace_back(b.begin(), b.end());
    Tarnwick::dot_neu_inputs_t in;
    in.io_meta = reinterpret_cast<const uint8_t *>(sp.m_io_meta.data());
    in.io_meta_len = static_cast<uint32_t>(sp.m_io_meta.size());
    in.dma_cfgs = &sp.m_dma_cfgs;
    in.conv_cfgs = &sp.m_conv_cfgs;
    in.wb_cfgs = &sp.m_wb_cfgs;
    const std::string neu = Tarnwick::generate_dot_neu(sp.m_model_file_param, sp.m_patch_table, bins, in);
    flatbuffers::Verifier vn(reinterpret_cast<const uint8_t *>(neu.data()), neu.size());
    if (!tarnwick::dot_neu::VerifyDotNeuBuffer(vn))
        __builtin_trap();
    sp.gen_outputs();
    std::ifstream f(rtv, std::ios::binary);
    const std::string buf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.is_open()) {
        flatbuffers::Verifier vr(reinterpret_cast<const uint8_t *>(buf.data()), buf.size());
        if (!corvane::runtime_var::VerifyAllRunTimeVarBuffer(vr))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    static std::vector<uint8_t> ddr(1 << 16), ocm(1 << 16);
    try {
        if (data[0] == 0) {
            SimPar sp(ddr.data(), ddr.size(), ocm.data(), ocm.size(), bytes, "", false, false, false, true, false, 1, 0);
            sp.bayer_data_check();
            sp.load_inputs();
            sp.load_params();
            sp.run_serial();
            if (sp.m_mcode.size() != sp.m_mcode_param.total_size)
                __builtin_trap();
        } else if (data[0] == 1) {
            npu_instructor::VortexModel m;
            m.set_io_meta(bytes);
            m.mutable_runtime_vars()->add_vars()->set_name("g");
            npu_instructor::BaseAddr *in = m.mutable_base_addrs()->add_inputs();
            in->set_name("in");
            in->set_end_addr(64);
            npu_instructor::DataBin *bin = m.mutable_debug_feat_bins()->add_inputs();
            bin->set_name("in");
            bin->set_data_bin(std::string(64, 'x'));
            std::string model = m.SerializeAsString();
            SimPar sp(ddr.data(), ddr.size(), ocm.data(), ocm.size(), model, "", false, false, false, true, false, 1, 0);
            sp.add_patch_entry(1, "g", 3, 0);
            sp.add_patch_entry(13, "ife_wait", 4, 1);
            sp.repack_io_meta();
            sp.bayer_data_check();
            sp.load_inputs();
        } else if (data[0] == 2) {
            // Without machine code: OCM tracking, runtime variables with the
            // read-byte insertion, the resource rules and the repack.
            SimPar sp(ddr.data(), ddr.size(), ocm.data(), ocm.size(), bytes, "", false, false, true, false, false, 1, 0);
            sp.run_serial();
        } else if (data[0] == 3) {
            static std::vector<uint8_t> big((4u << 20) + (64u << 10));
            pack_and_write(bytes, big, ocm);
        }
    } catch (const std::exception &) {
    }
    return 0;
}
