// Construction, model take-over, constant parameters and DRC reuse of the
// parameter simulator.
#include "npu_mcodegen/sim_par.h"

#include <atomic>
#include <map>
#include <stdexcept>

#include "io_meta_generated.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/debug_output.h"

namespace {

const char *const kModule = "sim_par.cpp";

// Raised as the last statement of both constructors, so a construction that throws is not counted.
std::atomic<uint64_t> g_created{0};

} // namespace

// The counter is a function-local static, so it is initialised on first use even when a static
// initialiser in another source file asks for it. Callers get a reference and may add to it
// directly; compile_count() reads the same object.
std::atomic<uint64_t> &sim_par_compile_counter()
{
    static std::atomic<uint64_t> count{0};
    return count;
}

uint64_t SimPar::created_count() { return g_created.load(); }
uint64_t SimPar::compile_count() { return sim_par_compile_counter().load(); }

// Translates a patch kind into a slot from 0 to 20, each slot being used by one kind. The mapping
// is not the identity: kind 2 goes to slot 4, kind 3 to slot 2 and kind 21 to slot 7. Kinds
// without an entry, such as 4 and 6, give -1, so test the result before using it as an index.
int patch_kind_slot(int kind)
{
    static const std::map<int, int> slots = {{0, 0},   {1, 1},   {2, 4},   {3, 2},   {5, 3},   {7, 5},   {8, 6},
                                             {9, 9},   {10, 10}, {11, 12}, {12, 11}, {13, 13}, {14, 14}, {15, 15},
                                             {16, 16}, {17, 17}, {18, 18}, {19, 19}, {20, 20}, {21, 7},  {22, 8}};
    const auto it = slots.find(kind);
    return it == slots.end() ? -1 : it->second;
}

void SimPar::init_defaults()
{
    // A different numbering from patch_kind_slot(): kind 3 gives type 5 here but slot 2 there.
    // Kinds 0 and 13 have slots but no entry in this map.
    m_patch_kind_to_rtv_type = {{1, 2},   {2, 4},   {3, 5},   {5, 7},   {7, 8},   {8, 9},   {9, 10},  {10, 11},
                                {11, 12}, {12, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}};
    for (int i = 0; i < Tarnwick::RTV_KIND_NUM; ++i) {
        m_patch_table.present[i] = 0;
        m_patch_table.vars[i].clear();
    }
    m_model_file_param = Tarnwick::model_file_param_t();
    m_checker.reset();
    // Start above end makes the range begin empty. clear_model_state() restores the same values,
    // so keep the two places in step.
    m_ocm_start = 0x4FFFFF;
    m_ocm_end = 0;
    m_ocm_written = false;
    for (uint8_t &u : m_eu_used)
        u = 0;
    m_ife_wait_eu = 0;
    m_ydrc_lut_pending = true;
}

// Works on a model shared with the caller and has no memory images. A null model makes set_model()
// throw, so no object results. The address maps, the checker and the runtime variable index are
// filled only by the other constructor.
SimPar::SimPar(const std::shared_ptr<npu_instructor::VortexModel> &model, bool dump)
{
    init_defaults();
    m_dir_path.clear();
    m_ddr_base = 0x40000000;
    m_ocm_base = 0;
    m_dump = dump ? 1 : 0;
    m_eu_group = std::make_unique<npu_eu_group>(nullptr, 0, "./", false);
    set_model(model);
    g_created.fetch_add(1);
}

SimPar::SimPar(uint8_t *ddr_image, size_t ddr_size, uint8_t *ocm_image, size_t ocm_size,
               const std::string &model_bytes, const std::string &dir, bool conv_check, bool crc_check,
               bool dynamic_rbyte, bool mcode_in_memory, bool dump, uint8_t eu_flag, uint8_t no_vnpu_teng)
{
    init_defaults();
    m_dir_path = dir;
    m_ddr_image = ddr_image;
    // A missing image forces its size to 0, so a null pointer is never paired with a non-zero
    // length; the OCM pair below follows the same rule.
    m_ddr_size = ddr_image ? ddr_size : 0;
    m_ocm_image = ocm_image;
    m_ocm_size = ocm_image ? ocm_size : 0;
    m_conv_check = conv_check;
    m_crc_check = crc_check;
    m_dynamic_rbyte = dynamic_rbyte;
    m_mcode_in_memory = mcode_in_memory;
    m_dump = dump;
    m_no_vnpu_teng = no_vnpu_teng;

    // The model is parsed into a local first and becomes m_model only on success.
    // group_cmds_by_eu() reads m_model, so it has to come after that assignment.
    auto model = std::make_shared<npu_instructor::VortexModel>();
    if (!model->ParseFromString(model_bytes))
        throw_invalid_params(kModule, __LINE__, "SimPar", "the model bytes (%zu) do not parse as a VortexModel",
                             model_bytes.size());
    m_model = model;
    m_eu_group = std::make_unique<npu_eu_group>(ddr_image, 0, "", false);
    group_cmds_by_eu();

    m_ddr_base = 0x40000000;
    m_ocm_base = 0;
    m_io_meta = m_model->io_meta();
    const npu_instructor::BaseAddrs &ba = m_model->base_addrs();
    for (int i = 0; i < ba.inputs_size(); ++i) {
        const npu_instructor::BaseAddr &in = ba.inputs(i);
        m_input_feat_addrs[in.name()] = {in.start_addr(), in.end_addr()};
        // Widens one span over the inputs. With a span of 0x100 to 0x200 so far, an input at 0x80
        // to 0x180 lowers the start to 0x80 and leaves the end at 0x200. The casts make both
        // comparisons unsigned.
        if (static_cast<uint32_t>(in.start_addr()) < m_input_start)
            m_input_start = static_cast<uint32_t>(in.start_addr());
        if (static_cast<uint32_t>(in.end_addr()) > m_input_end)
            m_input_end = static_cast<uint32_t>(in.end_addr());
        // Position of the input in the model's list. If two inputs share a name, the later one
        // replaces the earlier here and in the address map.
        m_input_index[in.name()] = i;
    }
    for (const npu_instructor::BaseAddr &out : ba.outputs())
        m_output_feat_addrs[out.name()] = {out.start_addr(), out.end_addr()};
    for (const npu_instructor::BaseAddr &p : ba.params()) {
        m_param_addrs.push_back(p.start_addr());
        // A start of 32 passes, while 40 leaves a remainder of 8 and aborts the construction. Ring
        // buffer starts below meet the same test.
        if (p.start_addr() % 16 != 0)
            throw_invalid_params(kModule, __LINE__, "SimPar", "param start_addr must 16byte align, but start_addr = %d",
                                 p.start_addr());
    }
    for (const npu_instructor::BaseAddr &s : ba.swaps()) {
        m_ringbuffer_addrs[s.name()] = {s.start_addr(), s.end_addr()};
        if (s.start_addr() % 16 != 0)
            throw_invalid_params(kModule, __LINE__, "SimPar",
                                 "ringbuffer start_addr must 16byte align, but start_addr = %d", s.start_addr());
    }
    m_ife_wait_eu = 0;
    m_ydrc_lut_pending = true;
    m_eu_group->set_eus_flag(eu_flag);
    if (m_conv_check || m_crc_check)
        m_checker = std::make_unique<Checker>(*m_model);
    // An empty directory turns off the debug files and the configuration dump too, even when dump
    // was requested. The dump directory is set before dumping is enabled.
    if (!m_dir_path.empty()) {
        create_debug_files(*this);
        if (m_dump) {
            m_eu_group->dump_dir = m_dir_path + "/config_t";
            m_eu_group->enable_cfg_dump();
        }
    }
    index_runtime_vars();
    detect_cv_pre_post_process();
    if (m_model->itp_hsk_mode() != 0 || m_model->ife_hsk_mode() != 0)
        m_isp_proc = std::make_unique<IspProc>(*m_model, m_dir_path);
    detect_ydrc_lut_shared();
    g_created.fetch_add(1);
}

SimPar::~SimPar()
{
    // Runs while the unit group still exists, because it also zeroes the group's command counts.
    clear_model_state();
    m_eu_group.reset();
    m_isp_proc.reset();
    m_checker.reset();
}

// Everything that belongs to one model; the options, the unit group, the
// conv DRC records and the address maps of construction stay. The group's
// counts, the run's bookkeeping and the patch requests are per model too:
// they index the configuration lists cleared here, and requests left from
// one model would mark the next one as having runtime variables.
void SimPar::clear_model_state()
{
    m_patch_entries.clear();
    m_patch_rtvs.clear();
    for (int i = 0; i < Tarnwick::RTV_KIND_NUM; ++i) {
        m_patch_table.present[i] = 0;
        m_patch_table.vars[i].clear();
    }
    m_warp_pair_names.clear();
    m_warp_block_rtvs.clear();
    m_warp_block_list.clear();
    m_ld_pair_names.clear();
    m_ld_detail_layer.clear();
    m_ld_detail_rtvs.clear();
    m_last_haar_layer.clear();
    m_itp_wait_keys.clear();
    m_ife_wait_eu = 0;
    m_ydrc_lut_pending = true;
    // These queues hold raw pointers to commands inside m_model, so they must be emptied before
    // that model is released.
    m_eu_cmds.clear();
    m_conv_cfgs.clear();
    m_dma_cfgs.clear();
    m_wb_cfgs.clear();
    m_model_file_param.iftrs.clear();
    m_model_file_param.oftrs.clear();
    m_model_file_param.params.clear();
    m_model_file_param.ringbuffers.clear();
    if (m_eu_group)
        for (uint32_t &c : m_eu_group->cmd_counts)
            c = 0;
    for (uint8_t &u : m_eu_used)
        u = 0;
    m_last_action = last_action_t();
    m_drc_lut_cache.clear();
    m_itp_sync.clear();
    m_itp_state = itp_state_t();
    m_first_ydrc_lut_cfg_seen = false;
    m_ocm_start = 0x4FFFFF;
    m_ocm_end = 0;
    m_ocm_written = false;
}

void SimPar::set_model(const std::shared_ptr<npu_instructor::VortexModel> &model)
{
    if (!model)
        throw_invalid_params(kModule, __LINE__, "set_model", "no model");
    // Has to precede the assignment below: replacing m_model may destroy the old model, and the
    // command queues still point into it. group_cmds_by_eu() also appends, so it needs empty
    // queues.
    clear_model_state();
    m_model = model;
    group_cmds_by_eu();
    // clear_model_state() empties only the four lists; a fresh value also resets the counts and
    // flags. Without it ringbuffer_num could stay 1 from the previous model, since
    // convert_const_params() writes it only when a ring buffer exists.
    m_model_file_param = Tarnwick::model_file_param_t();
    detect_cv_pre_post_process();
    detect_ydrc_lut_shared();
}

// Sorts the model's commands into one queue per execution unit, keeping model order within each
// queue. The queues store pointers to the model's own mutable commands, not copies, so a change
// made through a queue changes the model.
void SimPar::group_cmds_by_eu()
{
    if (!m_model->has_cmds())
        return;
    size_t dma = 0;
    // Counts one entry for each command on unit 3 or 4, plus one for each unit it synchronises
    // with. A command on unit 3 with two sync units adds 3; commands on other units add 0.
    for (const npu_instructor::Cmd &c : m_model->cmds().cmds())
        dma += (c.eu_idx() == 3 || c.eu_idx() == 4) ? 1u + static_cast<size_t>(c.sync().sync_eus_size()) : 0u;
    m_dma_cfgs.reserve(dma);
    for (npu_instructor::Cmd &c : *m_model->mutable_cmds()->mutable_cmds()) {
        EuCmdQueue &q = m_eu_cmds[c.eu_idx()];
        q.eu_idx = c.eu_idx();
        q.cmds.push_back(&c);
    }
}

// Derives both flags from the model's io_meta and clears them first, so nothing carries over from
// an earlier model. Empty metadata is accepted and leaves both false, whereas metadata that is
// malformed or has no layer list throws.
void SimPar::detect_cv_pre_post_process()
{
    need_npu_cv_pre_process = false;
    need_npu_cv_post_process = false;
    const std::string &meta = m_model->io_meta();
    if (meta.empty())
        return;
    // FlatBuffers accessors follow offsets in the buffer without bounds checks, so verification
    // must come before GetKZ590ATensorMeta().
    flatbuffers::Verifier v(reinterpret_cast<const uint8_t *>(meta.data()), meta.size());
    if (!vortex_iometa::VerifyKZ590ATensorMetaBuffer(v))
        throw_invalid_params(kModule, __LINE__, "detect_cv_pre_post_process",
                             "io_meta (%zu bytes) is not a valid tensor meta", meta.size());
    const vortex_iometa::KZ590ATensorMeta *tm = vortex_iometa::GetKZ590ATensorMeta(meta.data());
    if (!tm->layer_metas())
        throw_invalid_params(kModule, __LINE__, "detect_cv_pre_post_process", "io_meta has no layer_metas list");
    for (const vortex_iometa::KZ590ALayerMeta *l : *tm->layer_metas()) {
        const vortex_iometa::PreallocOCM *ocm = l->prealloc_ocm();
        // Only a preallocated range that is not empty counts: a layer without one, or with equal
        // start and end, sets neither flag.
        if (!ocm || !(ocm->start_addr() < ocm->end_addr()))
            continue;
        if (l->io_type() == vortex_iometa::KZ590ALayerType_INPUT)
            need_npu_cv_pre_process = true;
        else if (l->io_type() == vortex_iometa::KZ590ALayerType_OUTPUT)
            need_npu_cv_post_process = true;
    }
}

// Decides whether the blend commands on unit 2 that carry a ydrc_param all name the same runtime
// LUT. Names a, a give true; a, b give false. The result is also false when no such command exists
// or the first one has no name.
void SimPar::detect_ydrc_lut_shared()
{
    m_ydrc_lut_shared = false;
    if (!m_model->has_cmds())
        return;
    bool first = true;
    std::string name;
    for (const npu_instructor::Cmd &c : m_model->cmds().cmds()) {
        // One ydrc command with parameters rules sharing out wherever it stands, so the flag is
        // reset here even if earlier blend commands had already set it.
        if (c.cmd_case() == npu_instructor::Cmd::kYdrc && c.ydrc().has_ydrc_param()) {
            m_ydrc_lut_shared = false;
            return;
        }
        if (c.cmd_case() != npu_instructor::Cmd::kBlend || c.eu_idx() != 2 || !c.blend().has_ydrc_param())
            continue;
        const std::string &lut = c.blend().ydrc_param().lut().runtime_name();
        if (first) {
            first = false;
            name = lut;
            m_ydrc_lut_shared = !name.empty();
            if (name.empty())
                return;
        } else if (lut != name) {
            m_ydrc_lut_shared = false;
            return;
        }
    }
}

// Maps each runtime variable name to its message and its position. The stored pointers refer into
// m_model and are valid only as long as it is; for a repeated name the last entry wins.
void SimPar::index_runtime_vars()
{
    m_runtime_vars.clear();
    m_runtime_var_index.clear();
    const npu_instructor::RuntimeVars &rv = m_model->runtime_vars();
    for (int i = 0; i < rv.vars_size(); ++i) {
        m_runtime_vars[rv.vars(i).name()] = &rv.vars(i);
        m_runtime_var_index[rv.vars(i).name()] = i;
    }
}

// --- Constant parameters -------------------------------------------------------

namespace {

// Builds one address record, with the end taken as exclusive. Base 0x40000000 with a range of
// 0x1000 to 0x3000 gives address 0x40001000, offset 0x1000 and size 0x2000. The size is stored
// unsigned, so the end must not lie below the start.
Tarnwick::tensor_addr_t tensor_entry(uint64_t base, const npu_instructor::BaseAddr &a, const std::string &name)
{
    Tarnwick::tensor_addr_t t;
    t.addr = base + static_cast<uint64_t>(static_cast<int64_t>(a.start_addr()));
    t.offset = static_cast<uint64_t>(static_cast<int64_t>(a.start_addr()));
    t.size = static_cast<uint64_t>(static_cast<int64_t>(a.end_addr()) - static_cast<int64_t>(a.start_addr()));
    t.name = name;
    return t;
}

} // namespace

// Fills the model file parameters from the model and from the results of the run. Call it after
// the units' command counts, the patch entries and m_last_action are final. It appends to the
// lists, so it expects them empty, as set_model() leaves them.
void SimPar::convert_const_params()
{
    Tarnwick::model_file_param_t &fp = m_model_file_param;
    const uint64_t base = m_ddr_base;
    const npu_instructor::BaseAddrs &ba = m_model->base_addrs();
    fp.model_ddr_base = base;
    fp.model_ocm_base = m_ocm_base;
    fp.runtime_var = m_patch_entries.empty() ? 0 : 1;
    fp.cv_pre_process = need_npu_cv_pre_process ? 1 : 0;
    fp.cv_post_process = need_npu_cv_post_process ? 1 : 0;
    static const std::map<int, uint8_t> vnpu_codes = {{0, 0}, {1, 5}, {2, 6}};
    // at() throws std::out_of_range for a virtual NPU value other than 0, 1 or 2.
    fp.virtual_npu_type = vnpu_codes.at(virtual_npu());

    fp.iftr_num = static_cast<uint32_t>(ba.inputs_size());
    for (const npu_instructor::BaseAddr &in : ba.inputs())
        fp.iftrs.push_back(tensor_entry(base, in, in.name() + ".bin"));
    // Units are counted in groups: 0 and 1 together, 3 and 4 together, 2 alone. Counts of 5 and 3
    // on units 0 and 1 give 8.
    fp.potato_cfg_num = m_eu_group->cmd_counts[0] + m_eu_group->cmd_counts[1];
    fp.dma_cfg_num = m_eu_group->cmd_counts[3] + m_eu_group->cmd_counts[4];
    fp.wb_cfg_num = m_eu_group->cmd_counts[2];
    fp.param_num = static_cast<uint32_t>(ba.params_size());
    // The guard is needed because params(0) may not be read from an empty list.
    if (fp.param_num != 0)
        fp.params.push_back(tensor_entry(base, ba.params(0), "params.bin"));
    fp.oftr_num = static_cast<uint32_t>(ba.outputs_size());
    for (const npu_instructor::BaseAddr &out : ba.outputs())
        fp.oftrs.push_back(tensor_entry(base, out, out.name() + ".bin"));
    if (ba.swaps_size() > 1)
        cmodel_fatal("(m_model->base_addrs().swaps_size() == 1) || (m_model->base_addrs().swaps_size() == 0)", kModule,
                     "void SimPar::convert_const_params()", __LINE__);
    if (ba.swaps_size() == 1) {
        const npu_instructor::BaseAddr &s = ba.swaps(0);
        const int64_t size = static_cast<int64_t>(s.end_addr()) - static_cast<int64_t>(s.start_addr());
        // A swap area with equal start and end has size 0 and yields no ring buffer entry.
        if (size >= 1) {
            Tarnwick::tensor_addr_t t = tensor_entry(base, s, "");
            // Only the offset is cleared; the address keeps base plus start.
            t.offset = 0;
            fp.ringbuffers.push_back(t);
            fp.ringbuffer_num = 1;
        }
    }
    // The task and unit ids are narrowed to 8 bits, so only values from 0 to 255 arrive unchanged.
    fp.last_eu_task_id = static_cast<uint8_t>(m_last_action.task_id);
    fp.last_eu_id = static_cast<uint8_t>(m_last_action.eu_id);
    fp.last_eu_job_id = m_last_action.job_id;
}

namespace {

// Same count and the same value at every position (floating point exactly).
template <typename List> bool same_list(const List &a, const List &b)
{
    // Comparing sizes first keeps b.Get(i) in range. Because the comparison is exact, a NaN never
    // equals itself, so a list holding one does not match even its own copy.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!(a.Get(i) == b.Get(i)))
            return false;
    return true;
}

} // namespace

// Leaves lut_replace out of the comparison on purpose of reuse: update_conv_drc_reuse() rewrites
// that field, and it says nothing about whether the table contents match.
bool same_conv_drc_lut(const npu_instructor::ConvDrcParam &a, const npu_instructor::ConvDrcParam &b)
{
    return same_list(a.lut_data(), b.lut_data()) && same_list(a.start(), b.start()) && same_list(a.step(), b.step());
}

bool same_drc_data(const npu_instructor::DrcData &a, const npu_instructor::DrcData &b)
{
    return a.lut_type() == b.lut_type() && same_list(a.lut_data(), b.lut_data()) && same_list(a.start(), b.start()) &&
           same_list(a.step(), b.step());
}

// Marks whether a convolution must load its DRC table or can keep the one its unit used last.
// Tables A, A, B on unit 0 give lut_replace 1, 0, 1. Units 0 and 1 have separate records, so
// commands must be passed in the order each unit runs them.
void SimPar::update_conv_drc_reuse(npu_instructor::Cmd &cmd)
{
    if (cmd.cmd_case() != npu_instructor::Cmd::kConv || !cmd.conv().has_drc())
        return;
    if (cmd.eu_idx() != 0 && cmd.eu_idx() != 1)
        return;
    // This record is not cleared by clear_model_state(), so the first convolution of a new model
    // is compared with the last table of the previous one.
    npu_instructor::ConvDrcParam &last = m_last_conv_drc[cmd.eu_idx()];
    npu_instructor::ConvDrcParam *drc = cmd.mutable_conv()->mutable_drc();
    if (same_conv_drc_lut(last, *drc)) {
        drc->set_lut_replace(0);
    } else {
        // A full copy rather than a pointer, so the record stays valid after the command's model
        // is gone.
        last = *drc;
        drc->set_lut_replace(1);
    }
}
