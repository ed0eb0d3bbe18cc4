// The generator's failure lines and the debug tree of the image flow.
#include "npu_mcodegen/debug_output.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/text_format.h>
#include <nlohmann/json.hpp>

#include "npu_backend/cmodel_log.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/sim_par.h"

namespace {

const char *const kModule = "sim_par.cpp";

// An existing directory counts as success, so a debug run can reuse an earlier tree. mkdir creates
// one level, so the parent must be there first, and the umask still narrows the 0775 mode.
void make_dir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0775) != 0 && errno != EEXIST)
        throw_invalid_params(kModule, __LINE__, "create_debug_files", "cannot create %s", path.c_str());
}

// Flushes stdout before throwing, so the red line is out even if the exception ends the process.
// The writers below also come here after a short write, so this message does not prove that fopen
// was what failed.
[[noreturn]] void open_failed(const std::string &path)
{
    std::printf("\033[31m%s [%s]%s: open %s file faild\n\033[0m\r\n", cmodel_format_time(), "E", "store_bin_file",
                path.c_str());
    std::fflush(stdout);
    throw npu_instructor::AssertionError(npu_location_header(kModule, __LINE__, "store_bin_file") +
                                         string_format("open %s file faild", path.c_str()));
}

void store_text_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        open_failed(path);
    const size_t n = std::fwrite(text.data(), 1, text.size(), f);
    // The handle is closed before the count is compared, because open_failed throws and would
    // otherwise leave the file open.
    std::fclose(f);
    if (n != text.size())
        open_failed(path);
}

nlohmann::json tensor_list(const std::vector<Tarnwick::tensor_addr_t> &list)
{
    // Started explicitly as an array: a default json value is null, and an empty list would then
    // be written as null instead of [].
    nlohmann::json a = nlohmann::json::array();
    for (const Tarnwick::tensor_addr_t &t : list)
        a.push_back({{"addr", t.addr}, {"size", t.size}, {"name", t.name}});
    return a;
}

} // namespace

// The final newline becomes a space as well, so a message printed as "a: 1\nb: 2\n" comes back as
// "a: 1 b: 2 " with a trailing blank. Line breaks inside string fields are escaped by TextFormat
// and are not touched.
std::string pb_text_one_line(const google::protobuf::Message &m)
{
    std::string text;
    google::protobuf::TextFormat::PrintToString(m, &text);
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// Prints and returns without throwing, so stopping after a bad command is up to the caller. Unlike
// pb_text_one_line it keeps the line breaks.
void dump_pb_cmd(const google::protobuf::Message &m)
{
    std::string text;
    google::protobuf::TextFormat::PrintToString(m, &text);
    std::printf("\33[31m%s [%s]%s: failed cmd: %s\n\33[0m\r\n", cmodel_format_time(), "E", "dump_pb_cmd", text.c_str());
    std::fflush(stdout);
}

void store_bin_file(const std::string &path, const uint8_t *data, uint32_t length)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        open_failed(path);
    // A zero length skips fwrite, so data may be null then; the file is still created, empty.
    const size_t n = length ? std::fwrite(data, 1, length, f) : 0;
    std::fclose(f);
    if (n != length)
        open_failed(path);
}

// Builds the directories that the dump and write methods below put files into; none of them
// creates its own, so this has to run first. The set depends on m_dump and m_mcode_in_memory as
// they stand at this moment.
void create_debug_files(SimPar &sp)
{
    if (sp.m_dir_path.empty())
        cmodel_fatal("!m_dir_path.empty() && \"the dir_path is empty!\"", kModule, "create_debug_files", __LINE__);
    ::rmdir(sp.m_dir_path.c_str());
    // The rmdir before this succeeds only on an empty directory and its result is ignored. A
    // filled tree from an earlier run therefore stays, and its files are replaced one by one when
    // the same names are written again.
    make_dir(sp.m_dir_path);
    const std::string &d = sp.m_dir_path;
    make_dir(d + "/input");
    make_dir(d + "/output");
    if (sp.m_dump) {
        make_dir(d + "/config_t");
        make_dir(d + "/params");
        make_dir(d + "/extra");
    }
    make_dir(d + "/dot_neu");
    if (sp.m_dump || sp.m_mcode_in_memory)
        make_dir(d + "/mcode");
    make_dir(d + "/runtime_var");
}

// An empty m_dir_path means that no debug tree is wanted, and the method does nothing. Inputs are
// written whenever there is a tree; params and extra need m_dump, the same condition under which
// create_debug_files makes their directories.
void SimPar::dump_inputs()
{
    if (m_dir_path.empty())
        return;
    for (const npu_instructor::DataBin &in : m_model->debug_feat_bins().inputs())
        store_bin_file(m_dir_path + "/input/" + in.name() + ".bin",
                       reinterpret_cast<const uint8_t *>(in.data_bin().data()),
                       static_cast<uint32_t>(in.data_bin().size()));
    if (!m_dump)
        return;
    const npu_instructor::BaseAddrs &ba = m_model->base_addrs();
    for (int i = 0; i < m_model->params_bins().params_bin_size(); ++i) {
        // A parameter bin has no name of its own and takes the one at the same index in
        // base_addrs. With three bins and two entries, bins 0 and 1 are written before index 2
        // throws.
        if (i >= ba.params_size())
            throw_invalid_params(kModule, __LINE__, "dump_inputs", "params_bin %d has no base_addrs.params entry", i);
        const std::string &bin = m_model->params_bins().params_bin(i);
        store_bin_file(m_dir_path + "/params/" + ba.params(i).name() + ".bin",
                       reinterpret_cast<const uint8_t *>(bin.data()), static_cast<uint32_t>(bin.size()));
    }
    if (!m_model->io_meta().empty())
        store_bin_file(m_dir_path + "/extra/extra.bin", reinterpret_cast<const uint8_t *>(m_model->io_meta().data()),
                       static_cast<uint32_t>(m_model->io_meta().size()));
}

// Cuts the outputs out of the DDR image, using start and end directly as offsets into m_ddr_image
// with the end exclusive: [256, 1280) writes 1024 bytes. It needs the image as the run left it.
void SimPar::dump_outputs()
{
    if (m_dir_path.empty())
        return;
    for (const npu_instructor::BaseAddr &out : m_model->base_addrs().outputs()) {
        const int64_t s = out.start_addr(), e = out.end_addr();
        // The order of the tests matters: s >= 0 and e >= s together make e non-negative, so the
        // cast to unsigned in the last comparison cannot turn a negative end into a huge one.
        if (!m_ddr_image || s < 0 || e < s || static_cast<uint64_t>(e) > m_ddr_size)
            throw_invalid_params(kModule, __LINE__, "dump_outputs", "output %s [%d, %d) is outside the DDR image",
                                 out.name().c_str(), out.start_addr(), out.end_addr());
        store_bin_file(m_dir_path + "/output/" + out.name() + ".bin", m_ddr_image + s, static_cast<uint32_t>(e - s));
    }
}

// The target directory config_t is made by create_debug_files under m_dump. This method does not
// test m_dump itself, so the caller has to.
void SimPar::write_const_param_json()
{
    if (m_dir_path.empty())
        return;
    const Tarnwick::model_file_param_t &fp = m_model_file_param;
    nlohmann::json j;
    j["DDR_BASE_ADDR"] = m_ddr_base;
    j["OCM_BASE_ADDR"] = m_ocm_base;
    j["HAVE_RUNTIME_VAR"] = fp.runtime_var != 0;
    j["virtual_npu_type"] = static_cast<unsigned>(fp.virtual_npu_type);
    j["virtual_npu_ocm_start"] = m_ocm_start;
    j["virtual_npu_ocm_end"] = m_ocm_end;
    j["IFTR_NUM"] = fp.iftr_num;
    j["IFTR"] = tensor_list(fp.iftrs);
    j["POTATO_CFG_NUM"] = fp.potato_cfg_num;
    j["DMA_CFG_NUM"] = fp.dma_cfg_num;
    j["WARP_BLEND_CFG_NUM"] = fp.wb_cfg_num;
    j["PARAMS_NUM"] = fp.param_num;
    j["PARAMS"] = tensor_list(fp.params);
    j["OFTR_NUM"] = fp.oftr_num;
    j["OFTR"] = tensor_list(fp.oftrs);
    j["ringbuffer_num"] = fp.ringbuffer_num;
    // Describes the first ring buffer only. The key is left out when the count is zero or the list
    // is empty, which also guards the access to element 0.
    if (fp.ringbuffer_num != 0 && !fp.ringbuffers.empty())
        j["RINGBUFFERS"] = {{"addr", fp.ringbuffers[0].addr}, {"size", fp.ringbuffers[0].size}};
    j["LAST_ACTION"] = {{"last_action_taskid", static_cast<unsigned>(fp.last_eu_task_id)},
                        {"last_action_euid", static_cast<unsigned>(fp.last_eu_id)},
                        {"last_action_jobid", static_cast<unsigned>(fp.last_eu_job_id)}};
    // nlohmann::json keeps object keys sorted, so the file lists them by name and not in the order
    // of the assignments above.
    store_text_file(m_dir_path + "/config_t/const_param.json", j.dump(4));
}

// Reads m_patch_table, which repack_io_meta fills, so it has to run after that.
void SimPar::write_patch_table_json()
{
    if (m_dir_path.empty())
        return;
    // Pairs a list index in m_patch_table with its JSON key. Lists that are not named here do not
    // reach the file, even when they are marked present.
    static const struct {
        int list;
        const char *key;
    } written[] = {{0, "dma_rbyte"},     {1, "affine"},       {2, "mask_ratio"},    {3, "src_ratio"},
                   {4, "wbclip"},        {9, "ydrc_context"}, {10, "ydrc_offset"},  {11, "ydrc_lut"},
                   {12, "ydrc_dither"},  {13, "wait_ife_done"}, {20, "hsk_ocm_wait_itp_eus"}};
    nlohmann::json j = nlohmann::json::object();
    for (const auto &w : written) {
        // The presence flag decides, not the length: a list marked present but without variables
        // is written as [].
        if (!m_patch_table.present[w.list])
            continue;
        nlohmann::json a = nlohmann::json::array();
        for (const Tarnwick::runtime_var_t &v : m_patch_table.vars[w.list]) {
            nlohmann::json refs = nlohmann::json::array();
            for (const Tarnwick::cmd_ref_t &r : v.refs)
                refs.push_back({{"cfg_idx", static_cast<uint32_t>(r.cfg_idx)}, {"eu_idx", static_cast<uint32_t>(r.eu_idx)}});
            a.push_back({{"idx_param", refs}, {"name", v.runtime_var_name}});
        }
        j[w.key] = a;
    }
    // With no list present no file is written, instead of one holding an empty object.
    if (j.empty())
        return;
    store_text_file(m_dir_path + "/runtime_var/instructor_patch_table.json", j.dump(4));
}

void SimPar::write_dot_neu_file()
{
    if (m_dir_path.empty())
        return;
    // The in-memory flag takes precedence over a packed model, and then an empty m_mcode still
    // gives an empty net.mcode. Without the flag, an empty m_dot_neu is an error.
    if (m_mcode_in_memory)
        store_bin_file(m_dir_path + "/dot_neu/net.mcode", m_mcode.data(), static_cast<uint32_t>(m_mcode.size()));
    else if (!m_dot_neu.empty())
        store_bin_file(m_dir_path + "/dot_neu/net.neu", reinterpret_cast<const uint8_t *>(m_dot_neu.data()),
                       static_cast<uint32_t>(m_dot_neu.size()));
    else
        throw_invalid_params(kModule, __LINE__, "write_dot_neu_file", "no compiled model was packed for %s",
                             m_dir_path.c_str());
}
