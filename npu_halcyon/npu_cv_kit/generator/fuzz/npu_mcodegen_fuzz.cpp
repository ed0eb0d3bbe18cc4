// Fuzz target of the machine-code generator's image flow. The first byte
// selects the entry: 0, a model's bytes through the image constructor and
// the serial run in machine-code mode; 1, IO-meta bytes through the repack
// with recorded patch requests, the Bayer rule and the input loads; 2, a model through the serial run without
// machine code. Every failure must be an exception.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "npu_mcodegen/sim_par.h"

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
        }
    } catch (const std::exception &) {
    }
    return 0;
}
