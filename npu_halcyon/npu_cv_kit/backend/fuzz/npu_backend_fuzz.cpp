// One libFuzzer entry for the whole back end: the first byte selects what
// the rest feeds. 0: a Cmd in wire form, loaded by both DMA models, and the
// jobs they loaded emitted and collected into machine code. 1: the low-bit
// decoder, the next byte being the width. 2: the model-information reader.
// 3: a VortexModel in wire form through the handshake processor (built from
// the model, its ITP commands and one-entry syncs, the buffer packed without
// a dump directory in a scratch working directory). 4: a Cmd in wire form
// loaded into a convolution unit after a fixed fetch, and the fetch and the
// command emitted by the convolution writer. 5: the convolution case from
// JSON text. 6: a Cmd in wire form loaded into the warp and blend unit and
// emitted by its writer. 7: the warp and blend command from JSON text.
// 8: a Cmds in wire form collected into a fresh unit group, then run
// through the stand-in planner's emission with every patch-table builder,
// the references taken from the input's bytes. 9: the instructor patch
// table reader (next byte even) or the address plan reader (odd) on the
// rest, through a temporary file. 10: a VortexModel in wire form through
// the result checker. 11: the FPGA bias and weight loaders.
#include <unistd.h>

#include "cmd.pb.h"
#include "isp_params_generated.h"
#include "npu_backend/isp_proc.h"
#include "vortex_model.pb.h"
#include "npu_backend/checker.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/conv_loaders.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_wb.h"
#include "npu_backend/wb_loaders.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_generate_mcode.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/patch_tables.h"
#include "mini_planner.h"

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void loadBoth(const uint8_t *data, size_t size)
{
    npu_instructor::Cmd cmd;
    if (!cmd.ParseFromArray(data, static_cast<int>(size)))
        return;
    npu_dma dma("dma", 4);
    npu_teng teng("teng", EU_TENG);
    std::vector<Tarnwick::teng_job_cfg_t> jobs;
    for (npu_dma *unit : {static_cast<npu_dma *>(&dma), static_cast<npu_dma *>(&teng)}) {
        try {
            unit->load(cmd);
            jobs.push_back(unit->cfg);
        } catch (const std::exception &) {
            // every malformed command ends in an exception of the family or "map::at"
        }
    }
    if (jobs.empty())
        return;
    Tarnwick::KZ_NPU npu;
    npu.model_param.file_param.dma_cfg_num = static_cast<uint32_t>(jobs.size());
    npu.model_param.file_param.runtime_var = 1;
    npu.model_param.file_param.last_eu_id = 4;
    try {
        Tarnwick::npu_gen_teng_cmds(npu, jobs.data());
    } catch (const npu_instructor::QuillonException &) {
        return;
    }
    uint32_t offset = 0;
    for (uint8_t id = 0; id < Tarnwick::EU_NUM_END; ++id)
        if (npu.eu_used[id])
            Tarnwick::npu_set_eu_info(npu, id, &offset, false);
    if (npu.mcode.size() != static_cast<size_t>(offset) * 8u)
        __builtin_trap();
}

// The unit's saved fetch: 16 to 32 channels of 8 bits, weights and bias
// table at OCM 65536.
npu_instructor::Cmd fixedFetch()
{
    npu_instructor::Cmd c;
    c.set_id(2);
    npu_instructor::FetchCmd *f = c.mutable_fetch();
    f->mutable_from_ocm()->add_addr(65536);
    f->mutable_from_ocm()->add_addrsize(9472);
    f->mutable_from_ocm()->set_subsize(9472);
    f->set_ic(16);
    f->set_oc(32);
    f->set_w_bit(8);
    f->set_if_bit(8);
    f->set_post_process_mode(20);
    return c;
}

// The used units' code, laid out one after the other, covers the machine
// code exactly and is not empty.
void checkUnitLayout(Tarnwick::KZ_NPU &npu)
{
    uint32_t offset = 0;
    for (uint8_t id = 0; id < Tarnwick::EU_NUM_END; ++id)
        if (npu.eu_used[id])
            Tarnwick::npu_set_eu_info(npu, id, &offset, false);
    if (npu.mcode.size() != static_cast<size_t>(offset) * 8u || offset == 0)
        __builtin_trap();
}

void convUnit(const uint8_t *data, size_t size)
{
    npu_instructor::Cmd cmd;
    if (!cmd.ParseFromArray(data, static_cast<int>(size)))
        return;
    auto unit = std::make_unique<npu_conv>("conv", 0);
    std::vector<Tarnwick::potato_cfg_t> jobs;
    unit->load(fixedFetch());
    jobs.push_back(unit->cfg);
    try {
        unit->load(cmd);
        jobs.push_back(unit->cfg);
    } catch (const std::exception &) {
        // every malformed command ends in an exception of the family or "map::at"
    }
    auto npu = std::make_unique<Tarnwick::KZ_NPU>();
    npu->model_param.file_param.potato_cfg_num = static_cast<uint32_t>(jobs.size());
    npu->model_param.file_param.runtime_var = 1;
    npu->model_param.file_param.last_eu_id = 0;
    try {
        Tarnwick::npu_gen_potato_cmds(*npu, jobs.data());
    } catch (const npu_instructor::QuillonException &) {
        return;
    }
    checkUnitLayout(*npu);
}

void convCase(const uint8_t *data, size_t size)
{
    const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return;
    Tarnwick::potato_case_cfg_t c{};
    try {
        Tarnwick::load_case_cfg_from_json(j, c);
    } catch (const npu_instructor::InvalidParamsError &) {
        // a missing key or a value of the wrong kind is refused by name
    }
}

void wbUnit(const uint8_t *data, size_t size)
{
    npu_instructor::Cmd cmd;
    if (!cmd.ParseFromArray(data, static_cast<int>(size)))
        return;
    auto unit = std::make_unique<npu_wb>("wb", 2);
    try {
        unit->load(cmd);
    } catch (const std::exception &) {
        return; // an exception of the family or "map::at"
    }
    auto npu = std::make_unique<Tarnwick::KZ_NPU>();
    npu->model_param.file_param.wb_cfg_num = 1;
    npu->model_param.file_param.runtime_var = 1;
    npu->model_param.file_param.last_eu_id = 2;
    Tarnwick::npu_gen_wb_cmds(*npu, &unit->cfg);
    checkUnitLayout(*npu);
}

void wbJson(const uint8_t *data, size_t size)
{
    const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return;
    auto cfg = std::make_unique<Tarnwick::npu_wb_config_t>();
    std::memset(cfg.get(), 0, sizeof *cfg);
    cfg->eu_id = 2;
    try {
        Tarnwick::load_wb(j, *cfg);
    } catch (const std::exception &) {
        return; // an exception of the family or "map::at"
    }
    auto npu = std::make_unique<Tarnwick::KZ_NPU>();
    npu->model_param.file_param.wb_cfg_num = 1;
    try {
        Tarnwick::npu_gen_wb_cmds(*npu, cfg.get());
    } catch (const npu_instructor::QuillonException &) {
        // a skip region that covers nothing is refused by the queue
    }
}

void parseInfo(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    Tarnwick::model_mcode_param_t p;
    if (Tarnwick::parse_model_info_json(p, text.c_str()) == 0) {
        const Tarnwick::model_file_param_t &f = p.file_param;
        if (f.iftrs.size() < f.iftr_num || f.oftrs.size() < f.oftr_num || f.params.size() < f.param_num)
            __builtin_trap();
        char *again = Tarnwick::gen_model_info_json(p);
        if (!again)
            __builtin_trap();
        std::free(again);
    }
}

void decode(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const int bits = static_cast<int8_t>(data[0]);
    xt::xtensor<uint8_t, 1> d = xt::zeros<uint8_t>({size - 1});
    std::copy(data + 1, data + size, d.begin());
    for (int is_signed = 0; is_signed <= 1; ++is_signed) {
        try {
            auto v = simple_data_decode(d, bits, is_signed);
            if (v.size() != (size - 1) * 8 / static_cast<size_t>(bits))
                __builtin_trap();
        } catch (const std::exception &) {
        }
    }
}

// Runs the rest of the process in a scratch working directory (the files
// the C-model writes there are removed at exit).
void enterScratch()
{
    static char scratch[] = "/tmp/npu_backend_fuzz_XXXXXX";
    static const bool in_scratch = [] {
        if (!mkdtemp(scratch) || chdir(scratch) != 0)
            return false;
        std::atexit([] {
            for (const char *f : {"hsk_fbs.bin", "cmodel_log.txt"})
                unlink((std::string(scratch) + "/" + f).c_str());
            rmdir(scratch);
        });
        return true;
    }();
    if (!in_scratch)
        __builtin_trap();
}

void handshake(const uint8_t *data, size_t size)
{
    enterScratch();
    npu_instructor::VortexModel model;
    if (!model.ParseFromArray(data, static_cast<int>(size)))
        return;
    try {
        IspProc isp(model, "");
        for (const npu_instructor::Cmd &c : model.cmds().cmds()) {
            if (c.cmd_case() == npu_instructor::Cmd::kSync && c.eu_idx() >= 5) {
                for (const npu_instructor::SyncEU &e : c.sync().sync_eus()) {
                    npu_instructor::Cmd one;
                    one.set_id(c.id());
                    one.set_eu_idx(c.eu_idx());
                    *one.mutable_sync()->add_sync_eus() = e;
                    isp.run_pb(one);
                }
            } else if (c.cmd_case() == npu_instructor::Cmd::kItp) {
                isp.run_pb(c);
            }
        }
        isp.regen_itp_info();
        isp.refresh_isp_params_fbs();
        const std::string &b = isp.isp_params_fbs();
        flatbuffers::Verifier v(reinterpret_cast<const uint8_t *>(b.data()), b.size());
        if (!instructor_protocol::VerifyIspParamsBuffer(v))
            __builtin_trap();
    } catch (const npu_instructor::QuillonException &) {
        // a malformed model is refused
    }
}

void collectAndPatch(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    {
        npu_eu_group group(nullptr, 0, "./", false);
        try {
            const std::vector<std::vector<uint32_t>> words = collect_cmds_cfg_bytes(group, bytes);
            for (const auto &w : words)
                if (w.size() != 2 && w.size() != 4 && w.size() != 9)
                    __builtin_trap();
        } catch (const std::exception &) {
            // bytes that are no command list, or a command a unit refuses
        }
    }
    npu_instructor::Cmds cmds;
    if (!cmds.ParseFromString(bytes) || cmds.cmds_size() > 64)
        return;
    // Every kind present, one variable of up to eight references whose
    // indexes and units come from the input's last bytes.
    Tarnwick::patch_table_t patch{};
    for (int k = 0; k < Tarnwick::RTV_KIND_NUM; ++k) {
        patch.present[k] = 1;
        Tarnwick::runtime_var_t v;
        for (size_t i = 0; i < 8 && i < size; ++i) {
            const uint8_t b = data[(size - 1 - i + static_cast<size_t>(k)) % size];
            v.refs.push_back(Tarnwick::cmd_ref_t{static_cast<int8_t>(b) / 6, b % 6});
        }
        patch.vars[k].push_back(v);
    }
    mini_planner::address_plan_t addr;
    Tarnwick::tensor_addr_t region{0x40000000u, 0, 0x100000u, "all"};
    addr.iftrs.push_back(region);
    try {
        const mini_planner::result_t r = mini_planner::compile(cmds, addr, nullptr, &patch);
        for (const Tarnwick::reloc_region_t &g : r.relocations)
            for (const Tarnwick::reloc_entry_t &e : g.list)
                if (e.entry >= r.mcode.size() / 8 || e.offset >= g.size)
                    __builtin_trap();
    } catch (const std::exception &) {
        // a refused command or list
    }
}

void readers(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    char path[] = "/tmp/npu_backend_reader_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    const ssize_t n = write(fd, data + 1, size - 1);
    close(fd);
    if (n == static_cast<ssize_t>(size - 1)) {
        try {
            if (data[0] % 2 == 0) {
                Tarnwick::patch_table_t t{};
                Tarnwick::load_instructor_patch_table(path, t);
                for (const auto &list : t.vars)
                    for (const auto &v : list)
                        if (v.runtime_var_name.size() > Tarnwick::RUNTIME_VAR_NAME_MAX)
                            __builtin_trap();
            } else {
                Tarnwick::model_mcode_param_t p;
                Tarnwick::load_addr_plan(path, p);
                if (p.file_param.iftrs.size() != p.file_param.iftr_num)
                    __builtin_trap();
            }
        } catch (const npu_instructor::InvalidParamsError &) {
            // a file the readers refuse
        }
    }
    unlink(path);
}

// A model's references through the result checker: every command's check
// word against placeholder words of its unit, a small tile for every
// command, and the outputs over a small DDR image.
void resultChecker(const uint8_t *data, size_t size)
{
    enterScratch();
    npu_instructor::VortexModel model;
    if (!model.ParseFromArray(data, static_cast<int>(size)))
        return;
    std::unique_ptr<Checker> checker;
    try {
        checker = std::make_unique<Checker>(model);
    } catch (const npu_instructor::QuillonException &) {
        return;
    } catch (const std::runtime_error &) {
        return; // a shape that does not fit
    }
    xt::xtensor<int32_t, 3> tile = xt::xtensor<int32_t, 3>::from_shape({2, 3, 4});
    for (size_t i = 0; i < tile.size(); ++i)
        tile.data()[i] = size ? data[i % size] : 0;
    for (const npu_instructor::Cmd &c : model.cmds().cmds()) {
        const int eu = c.eu_idx();
        const std::vector<uint32_t> words(eu == 0 || eu == 1 ? 9 : eu == 2 ? 4 : 2, 0u);
        try {
            checker->crc_check(words, c);
        } catch (const npu_instructor::QuillonException &) {
        }
        try {
            checker->check(c, tile);
        } catch (const npu_instructor::QuillonException &) {
        } catch (const xt::broadcast_error &) {
        }
    }
    std::vector<uint8_t> ddr(64);
    for (size_t i = 0; i < ddr.size(); ++i)
        ddr[i] = size ? data[(i * 7) % size] : 0;
    try {
        checker->final_check(ddr.data(), ddr.size(), model.base_addrs());
    } catch (const npu_instructor::QuillonException &) {
    } catch (const xt::broadcast_error &) {
    }
}

// The FPGA loaders: the bias pairs over the rest, and the weights with the
// widths and channel counts of the next four bytes.
void fpgaLoaders(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    const int wbits = data[0] % 10, ibits = data[1], oc = static_cast<int8_t>(data[2]), ic = data[3];
    const uint8_t *blob = data + 4;
    const size_t n = size - 4;
    try {
        const auto bt = load_fpga_bt(blob, n);
        if (bt.first.size() != (n / 4 + 1) / 2 || bt.second.size() != n / 8)
            __builtin_trap();
    } catch (const npu_instructor::InvalidParamsError &) {
    }
    try {
        const xt::xtensor<int32_t, 4> w = load_fpga_weight(blob, n, wbits, ibits, oc, ic);
        const int mask = (1 << wbits) - 1;
        for (int32_t v : w)
            if (v < -mask || v > mask || (v + mask) % 2 != 0)
                __builtin_trap();
    } catch (const npu_instructor::QuillonException &) {
    } catch (const std::runtime_error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0]) {
    case 0:
        loadBoth(data + 1, size - 1);
        break;
    case 1:
        decode(data + 1, size - 1);
        break;
    case 2:
        parseInfo(data + 1, size - 1);
        break;
    case 3:
        handshake(data + 1, size - 1);
        break;
    case 4:
        convUnit(data + 1, size - 1);
        break;
    case 5:
        convCase(data + 1, size - 1);
        break;
    case 6:
        wbUnit(data + 1, size - 1);
        break;
    case 7:
        wbJson(data + 1, size - 1);
        break;
    case 8:
        collectAndPatch(data + 1, size - 1);
        break;
    case 9:
        readers(data + 1, size - 1);
        break;
    case 10:
        resultChecker(data + 1, size - 1);
        break;
    case 11:
        fpgaLoaders(data + 1, size - 1);
        break;
    default:
        break;
    }
    return 0;
}
