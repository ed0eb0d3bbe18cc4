/*
 * Turns DMA, potato and warp-blend job configurations into machine code and, on request, dumps it
 * to net.mcode. assemble_mcode checks the counts against the lists, runs the assembler on a fresh
 * KZ_NPU and copies the code and model parameters out. assembler_generate_mcode does the work in a
 * fixed order: the command generators, the dump file handed to the units, the info of each used
 * unit, the total size, then the model info. It takes bare pointers and checks no counts, so a
 * direct caller must do that first.
 */
#include "npu_mcodegen/assembler_export.h"

#include <cstdio>
#include <memory>
#include <string>

#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_generate_mcode.h"

namespace {

const char *const kModule = "dot_neu/kz580/assembler_export";

// The counts in the file parameters decide how many records the emission
// loops read: they must not exceed the lists handed over.
void check_count(uint32_t count, size_t have, const char *what)
{
    if (count > have)
        throw_invalid_params(kModule, __LINE__, "assemble_mcode", "%s count %u exceeds the %zu configurations given",
                             what, count, have);
}

} // namespace

namespace Tarnwick {

int assembler_generate_mcode(KZ_NPU &npu, void *dma_cfgs, void *potato_cfgs, void *wb_cfgs, const std::string &dump_dir,
                             bool dump)
{
    const model_file_param_t &fp = npu.model_param.file_param;
    // A zero count skips its generator, so the matching pointer is not read and may be null.
    if (fp.dma_cfg_num != 0)
        npu_gen_teng_cmds(npu, static_cast<teng_job_cfg_t *>(dma_cfgs));
    if (fp.wb_cfg_num != 0)
        npu_gen_wb_cmds(npu, static_cast<npu_wb_config_t *>(wb_cfgs));
    if (fp.potato_cfg_num != 0)
        npu_gen_potato_cmds(npu, static_cast<potato_cfg_t *>(potato_cfgs));

    FILE *f = nullptr;
    if (dump) {
        const std::string path = dump_dir + "/net.mcode";
        f = std::fopen(path.c_str(), "wb+");
        if (!f) {
            std::printf("[%s]%s:  Open file %s failed\n\r\n", "Error", "assembler_generate_mcode", path.c_str());
            std::fflush(stdout);
            throw_invalid_params(kModule, __LINE__, "assembler_generate_mcode", "Open file %s failed", path.c_str());
        }
        for (uint8_t id = 0; id < EU_NUM_END; ++id)
            npu_set_dev_file(npu, id, f);
    }
    try {
        // One running offset is passed through the used units in id order, so each continues where
        // the one before it left off.
        uint32_t offset = 0;
        for (uint8_t id = 0; id < EU_NUM_END; ++id)
            if (npu.eu_used[id])
                npu_set_eu_info(npu, id, &offset, dump);
        // The offset counts 8-byte words, the size is in bytes: an offset of 3 gives 24.
        npu.model_param.total_size = offset * 8u;
        npu_genrate_model_info(npu, dump ? dump_dir.c_str() : ".", "net", dump);
    } catch (...) {
        if (f) {
            // The units let go of the file before it is closed, so that npu keeps no dead handle
            // when the exception reaches the caller.
            for (uint8_t id = 0; id < EU_NUM_END; ++id)
                npu_set_dev_file(npu, id, nullptr);
            std::fclose(f);
        }
        throw;
    }
    if (!f)
        return 0;
    for (uint8_t id = 0; id < EU_NUM_END; ++id)
        npu_set_dev_file(npu, id, nullptr);
    // Zero on success, like the return without a dump; nonzero means that closing the file failed.
    return std::fclose(f);
}

} // namespace Tarnwick

Tarnwick::model_mcode_param_t &assemble_mcode(Tarnwick::model_mcode_param_t &param, std::vector<uint8_t> &mcode,
                                              const Tarnwick::model_file_param_t &file_param, const char *dump_dir,
                                              std::vector<Tarnwick::teng_job_cfg_t> &dma_cfgs,
                                              std::vector<Tarnwick::potato_cfg_t> &conv_cfgs,
                                              std::vector<Tarnwick::npu_wb_config_t> &wb_cfgs)
{
    check_count(file_param.dma_cfg_num, dma_cfgs.size(), "dma_cfg_num");
    check_count(file_param.potato_cfg_num, conv_cfgs.size(), "potato_cfg_num");
    check_count(file_param.wb_cfg_num, wb_cfgs.size(), "wb_cfg_num");
    auto npu = std::make_unique<Tarnwick::KZ_NPU>();
    mcode.clear();
    npu->model_param.file_param = file_param;
    Tarnwick::assembler_generate_mcode(*npu, dma_cfgs.data(), conv_cfgs.data(), wb_cfgs.data(),
                                       dump_dir ? std::string(dump_dir) : std::string(), dump_dir != nullptr);
    // Reached only if assembly succeeded. After an exception mcode is left empty and param keeps
    // its old contents.
    mcode = npu->mcode;
    param = npu->model_param;
    return param;
}
