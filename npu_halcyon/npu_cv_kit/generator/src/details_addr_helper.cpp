// Resource rules of the virtual NPUs, unit marks, patch requests and the
// IO-meta repack.
#include "npu_mcodegen/sim_par.h"

#include <algorithm>

#include "io_meta_generated.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/io_meta_builder.h"

namespace {

const char *const kModule = "details_addr_helper";

} // namespace

// Zero stands for a missing model, for any other hardware case and for a type value of 0. Callers
// cannot tell these apart and treat them alike, as no virtual NPU.
int SimPar::virtual_npu() const
{
    if (m_model && m_model->hardware_vnpu_case() == npu_instructor::VortexModel::kKz580VirtualNpuType)
        return static_cast<int>(m_model->kz580_virtual_npu_type());
    return 0;
}

// The OCM rules apply once something was written to OCM: before that the
// start holds its initial value, which is no address.
void SimPar::virtual_npu_resource_check() const
{
    const int n = virtual_npu();
    const char *f = "virtual_npu_resource_check";
    const uint8_t *u = m_eu_used;
    // Type 1 may use units 0 and 3 and OCM below 2M; type 2 may use units 1, 2 and 4 and OCM from
    // 2M up to 5M, so the two shares do not overlap. Type 0 has no unit rule, just the 5M limit.
    // Any other value passes without a check.
    if (n == 1) {
        if (u[1] || u[2] || u[4])
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, VNPU EU use error. all EU enable control:  %d %d %d "
                                 "%d %d",
                                 n, u[0], u[1], u[2], u[3], u[4]);
        // The unit rule stands before this return, so it holds for models that write nothing to
        // OCM too.
        if (!m_ocm_written)
            return;
        // 0x1FFFFF is the last byte below 2M: an end of 0x1FFFFF passes and 0x200000 is refused.
        if (m_ocm_end > 0x1FFFFF)
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, ocm use addr bigger than 2M, m_ocm_end = %u", n,
                                 m_ocm_end);
        if (m_ocm_start > 0x1FFFFF)
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, ocm use addr bigger than 2M, m_ocm_start = %u", n,
                                 m_ocm_start);
    } else if (n == 2) {
        if (u[0] || u[3])
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, VNPU EU use error. all EU enable control:  %d %d %d "
                                 "%d %d",
                                 n, u[0], u[1], u[2], u[3], u[4]);
        if (!m_ocm_written)
            return;
        // The same limit as the > 0x4FFFFF used for type 0, written the other way: 0x4FFFFF passes
        // and 0x500000 does not.
        if (m_ocm_end >= 0x500000)
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, ocm use addr bigger than 5M, m_ocm_end = %u", n,
                                 m_ocm_end);
        // 2M itself is the first address allowed here, directly after the last one that type 1 may
        // use.
        if (m_ocm_start < 0x200000)
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, ocm use addr smaller than 2M, m_ocm_start = %u", n,
                                 m_ocm_start);
    } else if (n == 0) {
        if (!m_ocm_written)
            return;
        if (m_ocm_end > 0x4FFFFF)
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, ocm use addr bigger than 5M, m_ocm_end = %u", n,
                                 m_ocm_end);
        if (m_ocm_start > 0x4FFFFF)
            throw_invalid_params(kModule, __LINE__, f,
                                 "ERROR!! virtual_npu_type() = %d, ocm use addr bigger than 5M, m_ocm_start = %u", n,
                                 m_ocm_start);
    }
}

// Writes the field in both cases, so a flag already set in the command is cleared when no virtual
// NPU is in use.
void SimPar::apply_vnpu_enable(npu_instructor::Cmd &cmd) const { cmd.set_vnpu_enable(virtual_npu() != 0); }

// The arguments come as unit, configuration but are stored the other way round: eu_idx 3 and
// cfg_idx 7 become {7, 3}. repack_io_meta builds cmd_ref_t from first and second in that order, so
// both places must change together. Repeated requests are kept.
void SimPar::add_patch_entry(int kind, const std::string &name, int eu_idx, int cfg_idx)
{
    m_patch_entries[kind][name].push_back({cfg_idx, eu_idx});
}

// Turns the requests collected by add_patch_entry into the lists of m_patch_table and rebuilds the
// IO meta with matching text pairs. It appends to m_patch_table and m_warp_block_list without
// clearing them, so a second run on the same object would add the records again.
void SimPar::repack_io_meta()
{
    vortex_iometa::KZ590ATensorMetaT meta;
    const std::string &src = m_model->io_meta();
    if (!src.empty()) {
        // Checked before unpacking, because GetKZ590ATensorMeta and UnPackTo follow the stored
        // offsets without bounds checks. An empty io_meta skips this and leaves a default meta.
        flatbuffers::Verifier v(reinterpret_cast<const uint8_t *>(src.data()), src.size());
        if (!vortex_iometa::VerifyKZ590ATensorMetaBuffer(v))
            throw_invalid_params(kModule, __LINE__, "repack_io_meta", "io_meta (%zu bytes) is not a valid tensor meta",
                                 src.size());
        vortex_iometa::GetKZ590ATensorMeta(src.data())->UnPackTo(&meta);
    }
    // The pairs that came with the model are dropped only if there are requests to replace them;
    // otherwise they pass through unchanged.
    if (!m_patch_entries.empty())
        meta.text_pairs.clear();

    std::vector<int> kinds;
    for (const auto &kv : m_patch_entries)
        kinds.push_back(kv.first);
    // Kinds are handled in ascending order, so the order of the text pairs between kinds does not
    // depend on how m_patch_entries iterates.
    std::sort(kinds.begin(), kinds.end());
    for (int kind : kinds) {
        const int slot = patch_kind_slot(kind);
        if (slot < 0)
            continue; // kinds without a list: their requests are dropped
        // The key serves the sort below and is dropped when the variable moves into the patch
        // table.
        struct record_t {
            Tarnwick::runtime_var_t var;
            int key;
        };
        std::vector<record_t> records;
        for (const auto &named : m_patch_entries[kind]) {
            record_t r;
            for (const auto &pr : named.second)
                r.var.refs.push_back(Tarnwick::cmd_ref_t{pr.first, pr.second});
            r.key = 0;
            if (kind == 0) {
                r.var.runtime_var_name = named.first;
                // For kind 0 the request name is looked up as an input name, and the input's index
                // becomes the sort key. An unknown name is no error and sorts with key 0.
                const auto it = m_input_index.find(named.first);
                r.key = it == m_input_index.end() ? 0 : it->second;
            } else if (kind == 13 || kind == 20) {
                r.var.runtime_var_name = named.first;
            } else if (kind == 21 || kind == 22) {
                continue; // built from the warp-block and ld-details lists
            } else {
                // The remaining kinds must name a known runtime variable. The record takes that
                // variable's layer name, while the index lookup below still goes by the request
                // name.
                const auto it = m_runtime_vars.find(named.first);
                if (it == m_runtime_vars.end())
                    throw_invalid_params(kModule, __LINE__, "repack_io_meta", "runtime var %s does not exist",
                                         named.first.c_str());
                r.var.runtime_var_name = it->second->nimba_layer_name();
                const auto idx = m_runtime_var_index.find(named.first);
                r.key = idx == m_runtime_var_index.end() ? 0 : idx->second;
                const auto type = m_patch_kind_to_rtv_type.find(kind);
                // A text pair is added only for kinds with a runtime type and for a non-empty
                // layer name; the record itself is kept either way.
                if (type != m_patch_kind_to_rtv_type.end() && !r.var.runtime_var_name.empty()) {
                    auto pair = std::make_unique<vortex_iometa::TextPairT>();
                    pair->text0 = r.var.runtime_var_name;
                    pair->text1 = r.var.runtime_var_name;
                    pair->code = static_cast<int8_t>(type->second);
                    meta.text_pairs.push_back(std::move(pair));
                }
            }
            records.push_back(std::move(r));
        }
        if (kind == 21 || kind == 22) {
            // One record per ld pair, even without a request for it; its refs are then empty. For
            // kind 21 the name comes from the warp pair under the same key, and ld pairs without
            // such a partner are skipped.
            for (const auto &entry : m_ld_pair_names) {
                std::string name = entry.second;
                if (kind == 21) {
                    const auto it = m_warp_pair_names.find(entry.first);
                    if (it == m_warp_pair_names.end())
                        continue;
                    name = it->second;
                }
                record_t r;
                r.key = 0;
                r.var.runtime_var_name = name;
                const auto &named = m_patch_entries[kind];
                const auto found = named.find(name);
                if (found != named.end())
                    for (const auto &pr : found->second)
                        r.var.refs.push_back(Tarnwick::cmd_ref_t{pr.first, pr.second});
                auto pair = std::make_unique<vortex_iometa::TextPairT>();
                pair->text0 = name;
                pair->code = 0;
                meta.text_pairs.push_back(std::move(pair));
                // Blocks are appended in the order of the kind 21 records, so the two lists run in
                // step.
                if (kind == 21) {
                    const auto blocks = m_warp_block_rtvs.find(name);
                    if (blocks != m_warp_block_rtvs.end())
                        m_warp_block_list.insert(m_warp_block_list.end(), blocks->second.begin(), blocks->second.end());
                }
                records.push_back(std::move(r));
            }
        }
        if (kind != 13 && kind != 20 && kind != 21 && kind != 22)
            std::stable_sort(records.begin(), records.end(),
                             [](const record_t &a, const record_t &b) { return a.key < b.key; });
        // Leaving here keeps the presence flag of an empty list unset.
        if (records.empty())
            continue;
        for (record_t &r : records)
            m_patch_table.vars[slot].push_back(std::move(r.var));
        const int flag = slot == 7 ? 8 : slot == 8 ? 7 : slot;
        m_patch_table.present[flag] = 1;
    }
    m_io_meta = IoMetaBuilder::build_io_meta(meta);
}
