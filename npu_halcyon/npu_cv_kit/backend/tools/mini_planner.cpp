/*
 * Turns a list of accelerator commands into per-unit job records and, through compile, into
 * machine code. plan_with does the scheduling: it puts the commands into one queue per unit,
 * visits the queues in turn, holds a sync back until the units it names have got far enough, and
 * loads jobs through a unit group. The two plan overloads wrap it, the model one adding the
 * handshake processor and the result checker. compile runs plan first, because the assembly reads
 * the job lists and counts found there, and moves the machine code into the result before building
 * patch tables from it.
 */
#include "mini_planner.h"

#include <cstdio>
#include <map>
#include <memory>

#include "npu_backend/checker.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_wb.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/npu_generate_mcode.h"

namespace mini_planner {

namespace {

const char *const kModule = "mini_planner";

// One unit's commands and how far the run has got in them. The pointers refer into the caller's
// command list, which must stay unchanged during the run.
struct eu_queue_t {
    size_t cursor = 0;
    // Id of the last handled command whose id was not zero. The start value -1 keeps a wait for
    // job 0 unmet until the unit has moved.
    int last_job_id = -1;
    std::vector<const npu_instructor::Cmd *> cmds;
};

// A write region whose sub-size, first step or first address is not a
// multiple of 16 has no check word worth comparing.
bool aligned16(const npu_instructor::Detail &d)
{
    // With a sub-size of 64 and a first step of 24, 24 % 16 is 8 and the region counts as
    // unaligned.
    if (d.subsize() % 16 != 0 || (d.step_size() > 0 && d.step(0) % 16 != 0))
        return false;
    // Just the first address is tested; a region that yields no address counts as aligned.
    const std::vector<uint64_t> a = get_addr_from_details(d);
    return a.empty() || a[0] % 16 == 0;
}

void crc_check_cmd(Checker &checker, const std::vector<uint32_t> &words, const npu_instructor::Cmd &c)
{
    // Stays null for commands other than the three below; those go to the checker without an
    // alignment test.
    const npu_instructor::Detail *region = nullptr;
    if (c.cmd_case() == npu_instructor::Cmd::kMv)
        region = &c.mv().to_ocm();
    else if (c.cmd_case() == npu_instructor::Cmd::kLd)
        region = &c.ld().to_ocm();
    else if (c.cmd_case() == npu_instructor::Cmd::kSt)
        region = &c.st().to_ddr();
    if (region && !aligned16(*region))
        cmodel_log_line(CMODEL_LOG_I, "run_serial", "layer_name:%s  wdma subsize not aligned, crc check skip!",
                        c.debug().layer_name().c_str());
    else
        checker.crc_check(words, c);
}

// Simulates the units in one thread, a unit advancing by at most one command per visit. With a
// null isp, ITP commands and the waits of high units go to load, which refuses units above 4; a
// null checker turns the CRC checks off. The caller keeps ownership of both.
result_t plan_with(const npu_instructor::Cmds &cmds, const address_plan_t &addr, IspProc *isp,
                   Checker *checker = nullptr)
{
    std::map<int, eu_queue_t> queues;
    for (const npu_instructor::Cmd &c : cmds.cmds())
        queues[c.eu_idx()].cmds.push_back(&c);
    std::vector<int> eus;
    for (const auto &kv : queues)
        eus.push_back(kv.first);

    // The five unit models in the planner's unit group.
    npu_eu_group group(nullptr, 0, "./", false);
    result_t r;
    r.order.reserve(static_cast<size_t>(cmds.cmds_size()));
    bool have_last = false;
    int last_eu = 0, last_id = 0;

    // Adds one record to one of the three job lists and one entry to order, in the same call, so
    // that a reader can walk order and find the matching record by counting per list.
    auto load = [&](const npu_instructor::Cmd &c, int sync_eu, int sync_id) {
        const int eu = c.eu_idx();
        if (eu < 0 || eu > 4)
            throw_invalid_params(kModule, __LINE__, "plan", "EU %d is not one of the NPU's units 0 to 4 (command %d)",
                                 eu, c.id());
        std::vector<uint32_t> words = collect_eu_cfg_bytes(group, c);
        const void *cfg = group.get_cfg(eu);
        // cfg carries no type, so the cast has to match the unit: 0 and 1 share one record type, 2
        // has its own, 3 and 4 share the third. The records are copied because the group ends with
        // this function.
        if (eu <= 1)
            r.conv_jobs.push_back(*static_cast<const Tarnwick::potato_cfg_t *>(cfg));
        else if (eu == 2)
            r.wb_jobs.push_back(*static_cast<const Tarnwick::npu_wb_config_t *>(cfg));
        else
            r.dma_jobs.push_back(*static_cast<const Tarnwick::teng_job_cfg_t *>(cfg));
        r.order.push_back(job_t{eu, c.id(), sync_eu, sync_id});
        return words;
    };

    size_t p = 0;
    size_t waiting = 0; // units visited in a row whose sync waits
    while (!eus.empty()) {
        const int e = eus[p];
        eu_queue_t &q = queues[e];
        // Removing the entry moves the next unit into position p, so p is not advanced; the modulo
        // wraps it to 0 when the last entry went. The wait count restarts because it is compared
        // with the list's size, which has just changed.
        if (q.cursor == q.cmds.size()) {
            eus.erase(eus.begin() + static_cast<std::ptrdiff_t>(p));
            if (eus.empty())
                break;
            p %= eus.size();
            waiting = 0;
            continue;
        }
        const npu_instructor::Cmd &c = *q.cmds[q.cursor];
        if (c.cmd_case() == npu_instructor::Cmd::kSync) {
            // The sync passes once the units it names have reached the wanted ids: a last id of 7
            // meets a wait for 5 or 7, not for 8.
            bool ready = true;
            for (const auto &s : c.sync().sync_eus()) {
                const int w = s.eu_idx();
                // Waits on other unit numbers count as met. queues[w] may insert an empty queue
                // for a unit without commands; q stays valid, since inserting into a std::map
                // leaves references intact.
                if ((w >= 0 && w <= 4) || w == 7)
                    ready = ready && queues[w].last_job_id >= s.sync_id();
            }
            if (!ready) {
                // With three units left, a third blocked visit in a row means that none can
                // release another, so the run ends instead of looping forever.
                if (++waiting >= eus.size())
                    throw_invalid_params(kModule, __LINE__, "plan", "every remaining unit waits (EU %d, command %d)",
                                         e, c.id());
                p = (p + 1) % eus.size();
                continue;
            }
            // Splits the sync into one wait per named unit, under the sync's own id. A sync that
            // names no unit loads no job but still moves the queue on.
            for (const auto &s : c.sync().sync_eus()) {
                npu_instructor::Cmd one;
                one.set_id(c.id());
                one.set_eu_idx(c.eu_idx());
                *one.mutable_sync()->add_sync_eus() = s;
                if (isp && c.eu_idx() >= 5)
                    isp->run_pb(one);
                else
                    load(one, s.eu_idx(), s.sync_id());
            }
        } else {
            if (c.id() > 262139)
                throw_invalid_params(kModule, __LINE__, "plan",
                                     "EU_%d cmds' job_id:%d is greater than HW JOB_ID register limit(16 bit job_id + "
                                     "2bit task_id)",
                                     c.eu_idx(), c.id());
            if (isp && c.cmd_case() == npu_instructor::Cmd::kItp) {
                // An ITP job: its unit's queue moves on, the last-command
                // fields stay those of the NPU's own last job.
                isp->run_pb(c);
            } else {
                const std::vector<uint32_t> words = load(c, -1, 0);
                if (checker && addr.crc_check && c.debug().crc_size() > 0)
                    crc_check_cmd(*checker, words, c);
                // Syncs do not come here, so the file parameters name the last real job even when
                // waits follow it.
                have_last = true;
                last_eu = c.eu_idx();
                last_id = c.id();
            }
            if (c.id() != 0)
                q.last_job_id = c.id();
        }
        waiting = 0;
        q.cursor++;
        p = (p + 1) % eus.size();
    }

    if (!addr.testbench_dir.empty()) {
        group.dump_dir = addr.testbench_dir;
        group.enable_cfg_dump();
        dump_vcs_headers(group, r.conv_jobs, r.dma_jobs, r.wb_jobs);
    }

    Tarnwick::model_file_param_t &fp = r.file_param;
    fp.model_ddr_base = addr.model_ddr_base;
    fp.model_ocm_base = addr.model_ocm_base;
    fp.iftrs = addr.iftrs;
    fp.oftrs = addr.oftrs;
    fp.params = addr.params;
    fp.ringbuffers = addr.ringbuffers;
    fp.iftr_num = static_cast<uint32_t>(fp.iftrs.size());
    fp.oftr_num = static_cast<uint32_t>(fp.oftrs.size());
    fp.param_num = static_cast<uint32_t>(fp.params.size());
    fp.ringbuffer_num = static_cast<uint32_t>(fp.ringbuffers.size());
    fp.dma_cfg_num = static_cast<uint32_t>(r.dma_jobs.size());
    fp.wb_cfg_num = static_cast<uint32_t>(r.wb_jobs.size());
    fp.potato_cfg_num = static_cast<uint32_t>(r.conv_jobs.size());
    fp.runtime_var = addr.runtime_var;
    fp.cv_pre_process = addr.cv_pre_process;
    fp.cv_post_process = addr.cv_post_process;
    fp.virtual_npu_type = addr.virtual_npu_type;
    fp.model_name = addr.model_name;
    // The id plus one is split by 65535: id 9 gives task 0 and job 10; id 70000 gives 70001, so
    // task 1 and job 4466. Without such a job the fields keep their defaults.
    if (have_last) {
        fp.last_eu_id = static_cast<uint8_t>(last_eu);
        fp.last_eu_task_id = static_cast<uint8_t>((last_id + 1) / 65535);
        fp.last_eu_job_id = static_cast<uint16_t>((last_id + 1) % 65535);
    }
    return r;
}

} // namespace

// There is no model here, so no handshake processor and no checker: the checker switches of addr
// have no effect, and a job for a unit above 4 throws.
result_t plan(const npu_instructor::Cmds &cmds, const address_plan_t &addr) { return plan_with(cmds, addr, nullptr); }

result_t plan(const npu_instructor::VortexModel &model, const std::string &dump_dir, const address_plan_t &addr)
{
    std::shared_ptr<IspProc> isp;
    if (model.itp_hsk_mode() != 0 || model.ife_hsk_mode() != 0)
        isp = std::make_shared<IspProc>(model, dump_dir);
    std::unique_ptr<Checker> checker;
    if (addr.crc_check || addr.conv_check)
        checker = std::make_unique<Checker>(model);
    // The run's DDR image, held until the outputs are compared.
    const std::vector<uint8_t> ddr = addr.ddr_image;
    result_t r = plan_with(model.cmds(), addr, isp.get(), checker.get());
    if (isp) {
        // Both steps need the serial run to be over, as it feeds the processor its commands. The
        // ITP information is regenerated for this one mode, before the buffer is refreshed.
        if (model.itp_hsk_mode() == npu_instructor::VortexModel::OCM_SYNC_RDONLY)
            isp->regen_itp_info();
        isp->refresh_isp_params_fbs();
    }
    if (checker)
        checker->final_check(ddr.data(), ddr.size(), model.base_addrs());
    r.isp = std::move(isp);
    return r;
}

// The list counts are left out because plan_with derives them again. The job-reset, test-bench and
// checker settings keep their defaults, so a caller sets them afterwards.
address_plan_t plan_of(const Tarnwick::model_file_param_t &fp)
{
    address_plan_t a;
    a.model_ddr_base = fp.model_ddr_base;
    a.model_ocm_base = fp.model_ocm_base;
    a.iftrs = fp.iftrs;
    a.oftrs = fp.oftrs;
    a.params = fp.params;
    a.ringbuffers = fp.ringbuffers;
    a.model_name = fp.model_name;
    a.runtime_var = fp.runtime_var;
    a.cv_pre_process = fp.cv_pre_process;
    a.cv_post_process = fp.cv_post_process;
    a.virtual_npu_type = fp.virtual_npu_type;
    return a;
}

void build_patch_tables(const std::vector<uint8_t> &mcode, const Tarnwick::positions_t &pos,
                        const Tarnwick::patch_table_t &patch, patch_tables_t &t)
{
    using namespace Tarnwick;
    // k is both the index into the patch table and the kind for the switch; a kind without a case
    // is passed over without an error.
    for (int k = 0; k < RTV_KIND_NUM; ++k) {
        if (!patch.present[k])
            continue;
        for (const runtime_var_t &v : patch.vars[k]) {
            const refs_t &refs = v.refs;
            switch (k) {
            case RTV_DMA_RBYTE: create_dma_rbyte_table(mcode, t.dma_rbyte, pos, refs); break;
            case RTV_AFFINE: create_dma_affine_table(mcode, t.dma_affine, pos, refs); break;
            case RTV_MASK_RATIO: create_wb_mask_ratio_table(mcode, t.wb_mask_ratio, pos, refs); break;
            case RTV_SRC_RATIO: create_wb_src_ratio_table(mcode, t.wb_src_ratio, pos, refs); break;
            case RTV_WB_CLIP: create_wb_clip_table(mcode, t.wb_clip, pos, refs); break;
            case RTV_WARP_CCM: create_wb_ccm_table(mcode, t.wb_ccm, pos, refs); break;
            case RTV_WARP_MAT33: create_warp_mat33_table(mcode, t.warp_mat33, pos, refs); break;
            case RTV_WARP_BLOCK: create_warp_block_table(mcode, t.warp_block, pos, refs); break;
            case RTV_LD_DETAILS: create_ld_detail_table(mcode, t.ld_detail, pos, refs); break;
            case RTV_YDRC_CONTEXT: create_ydrc_context_table(mcode, t.ydrc_context, pos, refs); break;
            case RTV_YDRC_OFFSET: create_ydrc_offset_table(mcode, t.ydrc_offset, pos, refs); break;
            case RTV_YDRC_LUT: create_ydrc_lut_table(mcode, t.ydrc_lut, pos, refs); break;
            case RTV_YDRC_DITHER: create_ydrc_dither_table(mcode, t.ydrc_dither, pos, refs); break;
            case RTV_WAIT_IFE_DONE: create_wait_ife_done_table(mcode, t.wait_ife_done, pos, refs); break;
            // In the haar arrays slot 0 goes with kind 1 and slot 1 with kind 2. Shrinkage is
            // first for the coefficients but second for the weights, so one order cannot be
            // assumed for both.
            case RTV_HAAR_SHRINKAGE_COEFF:
                create_haar_coefficient_table(mcode, t.haar_coefficient[0], pos, refs, 1);
                break;
            case RTV_HAAR_BLEND_COEFF: create_haar_coefficient_table(mcode, t.haar_coefficient[1], pos, refs, 2); break;
            case RTV_HAAR_FTZ: create_haar_ftz_table(mcode, t.haar_ftz, pos, refs); break;
            case RTV_HAAR_BLEND_WEIGHT: create_haar_weights_table(mcode, t.haar_weights[0], pos, refs, 1); break;
            case RTV_HAAR_SHRINKAGE_WEIGHT: create_haar_weights_table(mcode, t.haar_weights[1], pos, refs, 2); break;
            case RTV_HAAR_OFFSET: create_haar_offset_table(mcode, t.haar_offset, pos, refs); break;
            case RTV_HSK_OCM_WAIT_ITP_EUS:
                create_hsk_ocm_wait_itp_eus_table(mcode, t.hsk_ocm_wait_itp_eus, pos, refs);
                break;
            default: break;
            }
        }
    }
}

result_t compile(const npu_instructor::Cmds &cmds, const address_plan_t &addr_in, const char *dump_dir,
                 const Tarnwick::patch_table_t *patch)
{
    // A copy, so that switching runtime_var on for a patch table leaves the caller's plan as it
    // was.
    address_plan_t addr = addr_in;
    if (patch)
        addr.runtime_var = 1;
    result_t r = plan(cmds, addr);
    auto npu = std::make_unique<Tarnwick::KZ_NPU>();
    npu->model_param.file_param = r.file_param;
    npu->rtv_en[Tarnwick::RTV_JOB_RESET] = addr.job_reset_en;
    const Tarnwick::model_file_param_t &fp = npu->model_param.file_param;
    if (fp.dma_cfg_num != 0)
        Tarnwick::npu_gen_teng_cmds(*npu, r.dma_jobs.data());
    if (fp.wb_cfg_num != 0)
        Tarnwick::npu_gen_wb_cmds(*npu, r.wb_jobs.data());
    if (fp.potato_cfg_num != 0)
        Tarnwick::npu_gen_potato_cmds(*npu, r.conv_jobs.data());
    FILE *f = nullptr;
    if (dump_dir) {
        const std::string path = string_format("%s/net.mcode", dump_dir);
        f = std::fopen(path.c_str(), "wb+");
        if (!f) {
            std::printf("[%s]%s:  Open file %s failed\n\r\n", "Error", "assembler_generate_mcode", path.c_str());
            throw_assertion(kModule, __LINE__, "compile", "fp != NULL");
        }
        for (uint8_t id = 0; id < Tarnwick::EU_NUM_END; ++id)
            Tarnwick::npu_set_dev_file(*npu, id, f);
    }
    // The file is a plain handle that no destructor closes, so an exception has to close it here
    // before it travels on.
    try {
        // The units share offset, taken in ascending number. It counts 8-byte entries: a final
        // value of 100 gives a total_size of 800.
        uint32_t offset = 0;
        for (uint8_t id = 0; id < Tarnwick::EU_NUM_END; ++id)
            if (npu->eu_used[id])
                Tarnwick::npu_set_eu_info(*npu, id, &offset, dump_dir != nullptr);
        npu->model_param.total_size = offset * 8u;
        Tarnwick::npu_genrate_model_info(*npu, dump_dir ? dump_dir : ".", "net", dump_dir != nullptr);
    } catch (...) {
        if (f)
            std::fclose(f);
        throw;
    }
    if (f)
        std::fclose(f);
    // From here on the code lives in r, so the tables and relocations below read r.mcode and not
    // npu->mcode.
    r.mcode = std::move(npu->mcode);
    r.mcode_param = npu->model_param;
    if (patch) {
        for (int eu = 0; eu < Tarnwick::EU_NUM_END; ++eu)
            r.positions[eu] = npu->cmd_positions[eu];
        build_patch_tables(r.mcode, r.positions, *patch, r.tables);
        r.mcode_param.collect_addr_relocations(r.mcode, r.relocations);
    }
    return r;
}

} // namespace mini_planner
