// The serial run: the units take turns over their command queues, a sync
// holds its unit until the jobs it names have run, and every command is
// loaded into its unit model; at the end the configurations become machine
// code.
#include "npu_mcodegen/sim_par.h"

#include <atomic>
#include <cstring>

#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/assembler_export.h"
#include "npu_mcodegen/debug_output.h"

// run_serial adds 1 once machine code has been assembled in memory; being atomic, the counter can
// be raised from several threads without a lock.
std::atomic<uint64_t> &sim_par_compile_counter();

namespace {

const char *const kModule = "sim_par.cpp";
// The largest command id that execute_cmd accepts. It equals 4 * 65535 - 1, where 65535 is the
// divisor that splits an id into task and job.
constexpr int kJobIdLimit = 262139;

// Entries that name another unit do not hold a sync back in run_serial.
bool waited_eu(int eu) { return (eu >= 0 && eu <= 4) || eu == 7; }

// Returns null both for a command without a stream and for a kind that cannot have one, and never
// creates the field.
const npu_instructor::DMAStream *dma_stream_of(npu_instructor::Cmd &c)
{
    switch (c.cmd_case()) {
    case npu_instructor::Cmd::kLd:
        return c.ld().has_dma_stream() ? &c.ld().dma_stream() : nullptr;
    case npu_instructor::Cmd::kSt:
        return c.st().has_dma_stream() ? &c.st().dma_stream() : nullptr;
    case npu_instructor::Cmd::kMv:
        return c.mv().has_dma_stream() ? &c.mv().dma_stream() : nullptr;
    default:
        return nullptr;
    }
}

// Creates the stream if it is absent, and the default branch would turn a command of another kind
// into a move. Call it after dma_stream_of has returned non-null.
npu_instructor::DMAStream *mutable_dma_stream_of(npu_instructor::Cmd &c)
{
    switch (c.cmd_case()) {
    case npu_instructor::Cmd::kLd:
        return c.mutable_ld()->mutable_dma_stream();
    case npu_instructor::Cmd::kSt:
        return c.mutable_st()->mutable_dma_stream();
    default:
        return c.mutable_mv()->mutable_dma_stream();
    }
}

// Why a run has no handshake processor: only the image constructor makes
// one, and only for a model with a handshake mode.
const char *no_isp_proc_reason(const npu_instructor::VortexModel &m)
{
    return m.itp_hsk_mode() != 0 || m.ife_hsk_mode() != 0 ? "the vision path makes none"
                                                          : "the model sets no handshake mode";
}

// Looks at the subsize, the first step and the first address; further steps and addresses are not
// tested. A region without addresses counts as aligned.
bool aligned16(const npu_instructor::Detail &d)
{
    if (d.subsize() % 16 != 0)
        return false;
    if (d.step_size() > 0 && d.step(0) % 16 != 0)
        return false;
    const std::vector<uint64_t> a = get_addr_from_details(d);
    return a.empty() || a[0] % 16 == 0;
}

} // namespace

void SimPar::mark_eu_used(int eu)
{
    if (eu >= 0 && eu < NPU_EU_NUM)
        m_eu_used[eu] = 1;
}

// Copies the configuration that the unit group currently holds for this unit, so it has to follow
// collect_eu_cfg_bytes for the same command. Units above 4 would land in the DMA list, which is
// why callers limit the range first.
void SimPar::append_cfg(int eu)
{
    const void *cfg = m_eu_group->get_cfg(eu);
    if (eu <= 1) {
        m_conv_cfgs.push_back(*static_cast<const Tarnwick::potato_cfg_t *>(cfg));
    } else if (eu == 2) {
        m_wb_cfgs.push_back(*static_cast<const Tarnwick::npu_wb_config_t *>(cfg));
    } else {
        m_dma_cfgs.push_back(*static_cast<const Tarnwick::teng_job_cfg_t *>(cfg));
    }
}

// Gives each DRC table on unit 3 one of four slots. A table equal to a cached one reuses that
// slot; a new one takes the next free slot and is marked for loading. The cache lasts across
// commands, so the result depends on the order in which they run.
void SimPar::assign_drc_lut_slots(npu_instructor::Cmd &c)
{
    if (c.eu_idx() != 3 || !dma_stream_of(c))
        return;
    npu_instructor::DMAStream *stream = mutable_dma_stream_of(c);
    for (npu_instructor::SubIP &sub : *stream->mutable_sub_ips()) {
        if (sub.sub_ip_case() != npu_instructor::SubIP::kFma || !sub.fma().has_drc_set() ||
            sub.fma().drc_set().drc_datas_size() < 1)
            continue;
        npu_instructor::DrcSet *set = sub.mutable_fma()->mutable_drc_set();
        const npu_instructor::DrcData &l = set->drc_datas(0);
        int found = -1;
        for (size_t j = 0; j < m_drc_lut_cache.size(); ++j)
            if (same_drc_data(l, m_drc_lut_cache[j])) {
                found = static_cast<int>(j);
                break;
            }
        if (found >= 0) {
            // The contents are already in this slot, so lut_replace is not touched.
            set->set_lut_index(found);
        } else if (m_drc_lut_cache.size() < 4) {
            // Read before push_back, the size is the index of the slot about to be filled.
            set->set_lut_index(static_cast<int32_t>(m_drc_lut_cache.size()));
            set->set_lut_replace(1);
            m_drc_lut_cache.push_back(l);
        } else {
            // A full cache gives up slot 0 each time, not the oldest slot: six different tables in
            // a row get slots 0, 1, 2, 3, 0, 0.
            m_drc_lut_cache[0] = l;
            set->set_lut_index(0);
            set->set_lut_replace(1);
        }
    }
}

// Widens the range m_ocm_start to m_ocm_end by the target segments of a load or move, then checks
// the resources again. Anything that is not a load is read as a move, so callers filter the kind
// first.
void SimPar::get_ocm_addr(const npu_instructor::Cmd &c)
{
    const npu_instructor::Detail &d = c.cmd_case() == npu_instructor::Cmd::kLd ? c.ld().to_ocm() : c.mv().to_ocm();
    const std::vector<uint64_t> addrs = get_addr_from_details(d);
    // Addresses and sizes are paired by index below, so the counts must match.
    if (addrs.size() != static_cast<size_t>(d.addrsize_size()))
        throw_invalid_params(kModule, __LINE__, "get_ocm_addr",
                             "Conflict!! details_addr.size() = %d, to_details.addrsize_size() = %d",
                             static_cast<int>(addrs.size()), d.addrsize_size());
    for (size_t i = 0; i < addrs.size(); ++i) {
        const uint64_t a = addrs[i];
        const int64_t s = d.addrsize(static_cast<int>(i));
        const uint64_t end = a + static_cast<uint64_t>(s);
        // The stored end is the last byte, not one past it: address 0x100 with size 0x40 gives end
        // 0x140 and stores 0x13F. Values beyond 32 bits are clamped.
        if (end > m_ocm_end)
            m_ocm_end = static_cast<uint32_t>(end - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : end - 1);
        if (a <= 0xFFFFFFFFu && a < m_ocm_start)
            m_ocm_start = static_cast<uint32_t>(a);
        m_ocm_written = true;
    }
    virtual_npu_resource_check();
}

// Rebuilds the output tensor of a convolution from the OCM image: it collects the strided blocks
// into one byte array, decodes them to integers and shapes them for the checker. Each range is
// checked before memory is read.
xt::xtensor<int32_t, 3> SimPar::gather_conv_output(const npu_instructor::Cmd &c) const
{
    const npu_instructor::ConvCmd &conv = c.conv();
    const npu_instructor::Detail &d = conv.output_ocm();
    const std::vector<uint64_t> addrs = get_addr_from_details(d);
    const uint64_t block = static_cast<uint64_t>(d.subsize() < 0 ? 0 : d.subsize());
    // Absent levels count once with step 0, so the four fixed loops also serve shorter
    // descriptions. A negative count becomes 0 and yields no blocks.
    int64_t times[4] = {1, 1, 1, 1}, step[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (i < d.times_size())
            times[i] = d.times(i) < 0 ? 0 : d.times(i);
        if (i < d.step_size())
            step[i] = d.step(i);
    }
    uint64_t total = block;
    // Both overflow and size are tested after each factor, ahead of the allocation: subsize 16
    // with times 4 and 2 goes 64, then 128 bytes.
    for (int64_t t : times)
        if (__builtin_mul_overflow(total, static_cast<uint64_t>(t), &total) || total > m_ocm_size)
            throw_invalid_params(kModule, __LINE__, "gather_conv_output",
                                 "conv output region (subsize %d, times %d) is larger than the OCM image", d.subsize(),
                                 d.times_size());
    std::vector<uint8_t> src;
    const uint8_t *base = nullptr;
    uint64_t base_len = 0;
    if (addrs.size() == 1) {
        if (!m_ocm_image || addrs[0] > m_ocm_size)
            throw_invalid_params(kModule, __LINE__, "gather_conv_output", "conv output address 0x%" PRIx64
                                 " outside the OCM image", addrs[0]);
        base = m_ocm_image + addrs[0];
        // With one address the steps may reach anywhere up to the end of the image. With several,
        // the segments are joined first and the steps count within the joined bytes.
        base_len = m_ocm_size - addrs[0];
    } else {
        for (size_t i = 0; i < addrs.size(); ++i) {
            // A segment without a size gets -1 and fails the next test.
            const int64_t n = i < static_cast<size_t>(d.addrsize_size()) ? d.addrsize(static_cast<int>(i)) : -1;
            // The address is compared with the image size before the subtraction, which would
            // otherwise wrap around.
            if (!m_ocm_image || n < 0 || addrs[i] > m_ocm_size || static_cast<uint64_t>(n) > m_ocm_size - addrs[i])
                throw_invalid_params(kModule, __LINE__, "gather_conv_output",
                                     "conv output segment %d outside the OCM image", static_cast<int>(i));
            src.insert(src.end(), m_ocm_image + addrs[i], m_ocm_image + addrs[i] + n);
        }
        base = src.data();
        base_len = src.size();
    }
    xt::xtensor<uint8_t, 1> bytes = xt::zeros<uint8_t>({static_cast<size_t>(total)});
    uint64_t o = 0;
    for (int64_t i3 = 0; i3 < times[3]; ++i3)
        for (int64_t i2 = 0; i2 < times[2]; ++i2)
            for (int64_t i1 = 0; i1 < times[1]; ++i1)
                for (int64_t i0 = 0; i0 < times[0]; ++i0) {
                    // Level 0 runs fastest. Steps 16 and 256 at i0 = 1 and i1 = 2 give 16 + 512 =
                    // 528.
                    const int64_t at = step[0] * i0 + step[1] * i1 + step[2] * i2 + step[3] * i3;
                    if (at < 0 || static_cast<uint64_t>(at) > base_len || block > base_len - static_cast<uint64_t>(at))
                        throw_invalid_params(kModule, __LINE__, "gather_conv_output",
                                             "conv output block at %" PRId64 " outside the OCM image", at);
                    std::memcpy(bytes.data() + o, base + at, static_cast<size_t>(block));
                    o += block;
                }
    const int mode = conv.post_process_mode();
    const int is_signed = (mode == 20 || mode == 24 || mode == 25 || mode == 26) ? 0 : 1;
    xt::xtensor<int32_t, 1> v = simple_data_decode(bytes, conv.output_bit(), is_signed);
    const size_t lc = static_cast<size_t>(conv.output_lc() < 0 ? 0 : conv.output_lc());
    const size_t w = static_cast<size_t>(conv.output_width() < 0 ? 0 : conv.output_width());
    const size_t ch = static_cast<size_t>(conv.output_ch() < 0 ? 0 : conv.output_ch());
    // The copy below trusts this equality; more values than places would write past the end of the
    // tensor.
    if (lc * w * ch != v.size())
        throw_invalid_params(kModule, __LINE__, "gather_conv_output",
                             "conv output holds %zu values, output_lc x output_width x output_ch = %zu", v.size(),
                             lc * w * ch);
    xt::xtensor<int32_t, 3> out = xt::zeros<int32_t>({lc, w, ch});
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// Splits a sync into one command per entry, because runtime_vars_process accepts exactly one. On
// units 0 to 4 each entry becomes a configuration of its own, so three entries append three. On
// higher units the entry goes to the handshake processor and is paired with an ITP command.
void SimPar::execute_sync(const npu_instructor::Cmd &c)
{
    for (const npu_instructor::SyncEU &e : c.sync().sync_eus()) {
        npu_instructor::Cmd one;
        one.set_id(c.id());
        one.set_eu_idx(c.eu_idx());
        *one.mutable_sync()->add_sync_eus() = e;
        runtime_vars_process(one);
        if (c.eu_idx() < 5) {
            collect_eu_cfg_bytes(*m_eu_group, one);
            append_cfg(c.eu_idx());
            continue;
        }
        if (!m_isp_proc)
            throw_invalid_params(kModule, __LINE__, "run_serial",
                                 "sync on EU %d needs the ITP/IFE handshake processor (%s)", c.eu_idx(),
                                 no_isp_proc_reason(*m_model));
        m_isp_proc->run_pb(one);
        m_itp_state.pair = {e.eu_idx(), e.sync_id() + 1};
        // Whichever comes first waits for the other: an ITP command seen earlier gets this pair
        // under its key, otherwise the pair is kept for the next one. The flag of the waiting side
        // is not cleared by the match, so the same direction holds for the pairs that follow.
        if (!m_itp_state.itp_waiting) {
            m_itp_state.sync_waiting = true;
        } else {
            m_itp_sync[m_itp_state.key] = m_itp_state.pair;
            m_itp_state.sync_waiting = false;
        }
    }
}

// Runs one non-sync command. ITP commands go to the handshake processor and return early; the rest
// are completed first (addresses, runtime values, table slots), then turned into a configuration,
// appended and, if enabled, checked.
void SimPar::execute_cmd(EuCmdQueue &q, npu_instructor::Cmd &c)
{
    if (c.id() > kJobIdLimit)
        throw_invalid_params(kModule, __LINE__, "run_serial",
                             "EU_%d cmds' job_id:%d is greater than HW JOB_ID register limit(16 bit job_id + 2bit "
                             "task_id)",
                             c.eu_idx(), c.id());
    if (c.cmd_case() == npu_instructor::Cmd::kItp) {
        if (!m_isp_proc)
            throw_invalid_params(kModule, __LINE__, "run_serial",
                                 "ITP command %d needs the ITP/IFE handshake processor (%s)", c.id(),
                                 no_isp_proc_reason(*m_model));
        m_isp_proc->run_pb(c);
        // The unit sits in the low byte and the id plus 1 above it: unit 5 with id 2 gives 5 + 256
        // * 3 = 773.
        m_itp_state.key = c.eu_idx() + 256 * (c.id() + 1);
        if (m_itp_state.sync_waiting)
            m_itp_sync[m_itp_state.key] = m_itp_state.pair;
        m_itp_state.itp_waiting = !m_itp_state.sync_waiting;
        // Id 0 does not count as a finished job, so it leaves the value that syncs compare against
        // alone.
        if (c.id() != 0)
            q.last_job_id = c.id();
        return;
    }
    if (!m_mcode_in_memory) {
        if ((c.cmd_case() == npu_instructor::Cmd::kLd && c.ld().has_to_ocm()) ||
            c.cmd_case() == npu_instructor::Cmd::kMv)
            get_ocm_addr(c);
        runtime_vars_process(c);
    }
    // This and the steps down to apply_vnpu_enable edit the command, so they must precede
    // collect_eu_cfg_bytes, which reads it.
    assign_drc_lut_slots(c);
    update_conv_drc_reuse(c);
    if (c.eu_idx() > 4)
        throw_invalid_params(kModule, __LINE__, "run_serial",
                             "Cmd Error!! eu_idx can't bigger than 4, now cmd->eu_idx() = %d", c.eu_idx());
    // Bit 0 of the member switches this step off.
    if (c.eu_idx() == 3 && !(m_no_vnpu_teng & 1))
        apply_vnpu_enable(c);
    const std::vector<uint32_t> words = collect_eu_cfg_bytes(*m_eu_group, c);
    if (c.id() != 0)
        q.last_job_id = c.id();
    append_cfg(c.eu_idx());
    if (m_conv_check && m_checker && c.cmd_case() == npu_instructor::Cmd::kConv)
        m_checker->check(c, gather_conv_output(c));
    if (m_crc_check && m_checker && c.debug().crc_size() > 0) {
        const npu_instructor::Detail *region = nullptr;
        if (c.cmd_case() == npu_instructor::Cmd::kMv)
            region = &c.mv().to_ocm();
        else if (c.cmd_case() == npu_instructor::Cmd::kLd)
            region = &c.ld().to_ocm();
        else if (c.cmd_case() == npu_instructor::Cmd::kSt)
            region = &c.st().to_ddr();
        // Kinds without a region here are passed to the check without an alignment test.
        if (region && !aligned16(*region))
            cmodel_log_line(CMODEL_LOG_I, "run_serial", "layer_name:%s  wdma subsize not aligned, crc check skip!",
                            c.debug().layer_name().c_str());
        else
            m_checker->crc_check(words, c);
    }
    // The id plus 1 is split by 65535: id 9 gives task 0 and job 10, id 65534 gives task 1 and job
    // 0.
    const uint32_t next = static_cast<uint32_t>(c.id()) + 1u;
    m_last_action.task_id = static_cast<uint16_t>(next / 65535u);
    m_last_action.job_id = static_cast<uint16_t>(next % 65535u);
    m_last_action.eu_id = static_cast<uint16_t>(c.eu_idx());
}

namespace {

// The text of a pass in which every remaining unit waits: each unit with the
// entries its sync still waits for.
std::string waiting_units(const std::vector<int> &eus, std::map<int, EuCmdQueue> &queues)
{
    std::string text;
    for (int e : eus) {
        const EuCmdQueue &q = queues[e];
        // Expects each listed unit to stand on a sync with commands left, which holds when a full
        // round of turns has ended in waiting.
        const npu_instructor::Cmd &c = *q.cmds[static_cast<size_t>(q.cursor)];
        text += string_format(" EU %d (command %d waits for", e, c.id());
        for (const npu_instructor::SyncEU &s : c.sync().sync_eus())
            if (waited_eu(s.eu_idx()) && queues[s.eu_idx()].last_job_id < s.sync_id())
                text += string_format(" EU %d job %d", s.eu_idx(), s.sync_id());
        text += ")";
    }
    return text;
}

} // namespace

// Takes the units in turn, one command per turn, until all queues are used up, then runs the final
// checks and conversions. The returned map is always empty; results are left in the members.
std::map<int, int> SimPar::run_serial()
{
    std::vector<int> eus;
    for (const auto &kv : m_eu_cmds)
        eus.push_back(kv.first);
    size_t p = 0;
    // Counts turns in a row that ended in waiting. Any executed command or removed unit sets it
    // back to 0.
    size_t waiting = 0;
    npu_instructor::Cmd *current = nullptr;
    try {
        while (!eus.empty()) {
            const int e = eus[p];
            mark_eu_used(e);
            EuCmdQueue &q = m_eu_cmds[e];
            if (q.cursor == static_cast<int>(q.cmds.size())) {
                eus.erase(eus.begin() + static_cast<std::ptrdiff_t>(p));
                if (eus.empty())
                    break;
                // After the erase, p already points at the next unit, so it is not advanced. It
                // wraps if the last one went: units 0, 2, 3 with p = 2 leave two units and p = 0.
                p %= eus.size();
                waiting = 0;
                continue;
            }
            npu_instructor::Cmd &c = *q.cmds[static_cast<size_t>(q.cursor)];
            current = &c;
            if (m_dump)
                cmodel_log_line(CMODEL_LOG_I, "run_serial", "eu[%d] %s", e, pb_text_one_line(c).c_str());
            if (c.cmd_case() == npu_instructor::Cmd::kSync) {
                bool ready = true;
                for (const npu_instructor::SyncEU &s : c.sync().sync_eus())
                    if (waited_eu(s.eu_idx()) && m_eu_cmds[s.eu_idx()].last_job_id < s.sync_id())
                        ready = false;
                if (!ready) {
                    // With three units left, the third wait in a row means nobody can move on, and
                    // failing here prevents an endless loop.
                    if (++waiting >= eus.size()) {
                        // No single command is at fault, so the handler below should not dump one.
                        current = nullptr;
                        throw_invalid_params(kModule, __LINE__, "run_serial", "every remaining unit waits:%s",
                                             waiting_units(eus, m_eu_cmds).c_str());
                    }
                    p = (p + 1) % eus.size();
                    continue;
                }
                execute_sync(c);
            } else {
                execute_cmd(q, c);
            }
            waiting = 0;
            // A waiting sync skips this line and is tried again on the unit's next turn.
            q.cursor++;
            p = (p + 1) % eus.size();
        }
        // Failures from here on concern the whole run, so no command is dumped for them.
        current = nullptr;

        if (m_model->itp_hsk_mode() == npu_instructor::VortexModel::OCM_SYNC_RDONLY && m_isp_proc)
            m_isp_proc->regen_itp_info();
        if ((m_model->itp_hsk_mode() != 0 || m_model->ife_hsk_mode() != 0) && m_isp_proc)
            m_isp_proc->refresh_isp_params_fbs();
        if (m_checker)
            m_checker->final_check(m_ddr_image, m_ddr_size, m_model->base_addrs());
        if (!m_mcode_in_memory) {
            virtual_npu_resource_check();
            repack_io_meta();
        }
        // Runs in both modes and before the assembly below.
        convert_const_params();
        if (m_dump)
            dump_vcs_headers(*m_eu_group, m_conv_cfgs, m_dma_cfgs, m_wb_cfgs);
        if (m_model->has_params_bins() &&
            m_model_file_param.param_num != static_cast<uint32_t>(m_model->params_bins().params_bin_size()))
            cmodel_fatal("m_model_file_param.param_num == params_bins.params_bin_size()", kModule, "run_serial",
                         __LINE__);
        if (m_mcode_in_memory) {
            Tarnwick::model_mcode_param_t param;
            param = assemble_mcode(param, m_mcode, m_model_file_param, nullptr, m_dma_cfgs, m_conv_cfgs, m_wb_cfgs);
            m_mcode_param = param;
            sim_par_compile_counter().fetch_add(1);
        }
    } catch (const std::exception &ex) {
        if (current)
            dump_pb_cmd(*current);
        std::printf("%s\n", ex.what());
        std::fflush(stdout);
        // Rethrows the original exception; the handler just adds the dump and the printed message.
        throw;
    }
    return {};
}

// Takes the turns of run_serial without building configurations or handling runtime variables: it
// gathers OCM addresses, finished job ids and the last action. It moves the same queue cursors as
// run_serial and does not set them back.
void SimPar::plan_addresses()
{
    std::vector<int> eus;
    for (const auto &kv : m_eu_cmds)
        eus.push_back(kv.first);
    size_t p = 0;
    size_t waiting = 0;
    while (!eus.empty()) {
        const int e = eus[p];
        mark_eu_used(e);
        EuCmdQueue &q = m_eu_cmds[e];
        if (q.cursor == static_cast<int>(q.cmds.size())) {
            eus.erase(eus.begin() + static_cast<std::ptrdiff_t>(p));
            if (eus.empty())
                break;
            p %= eus.size();
            waiting = 0;
            continue;
        }
        const npu_instructor::Cmd &c = *q.cmds[static_cast<size_t>(q.cursor)];
        if (c.cmd_case() == npu_instructor::Cmd::kSync) {
            bool ready = true;
            // Waits on units 0 to 4 alone; unlike run_serial, an entry for unit 7 does not hold
            // the sync.
            for (const npu_instructor::SyncEU &s : c.sync().sync_eus())
                if (s.eu_idx() >= 0 && s.eu_idx() <= 4 && m_eu_cmds[s.eu_idx()].last_job_id < s.sync_id())
                    ready = false;
            if (!ready) {
                if (++waiting >= eus.size())
                    throw_invalid_params(kModule, __LINE__, "plan_addresses", "every remaining unit waits:%s",
                                         waiting_units(eus, m_eu_cmds).c_str());
                p = (p + 1) % eus.size();
                continue;
            }
        } else {
            if ((c.cmd_case() == npu_instructor::Cmd::kLd && c.ld().has_to_ocm()) ||
                c.cmd_case() == npu_instructor::Cmd::kMv)
                get_ocm_addr(c);
            if (c.id() != 0)
                q.last_job_id = c.id();
            m_last_action.task_id = 0;
            m_last_action.eu_id = static_cast<uint16_t>(c.eu_idx());
            m_last_action.job_id = static_cast<uint16_t>(c.id() + 1);
        }
        waiting = 0;
        q.cursor++;
        p = (p + 1) % eus.size();
    }
    // Repeats the check once at the end, so it also runs when no load or move called get_ocm_addr.
    virtual_npu_resource_check();
    convert_const_params();
    repack_io_meta();
}
