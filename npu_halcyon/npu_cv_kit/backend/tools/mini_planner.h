// A stand-in for the machine-code planner, for the back end's tests and its
// developer tool: plays a command list in the planner's serial order, loads
// each command into its unit model and runs the machine-code assembly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "cmd.pb.h"
#include "npu_backend/isp_proc.h"
#include "npu_backend/model_mcode_param.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

namespace mini_planner {

// The model's address plan and switches (what the planner copies into the
// file parameters before the assembly).
struct address_plan_t {
    uint64_t model_ddr_base = 0x40000000;
    uint64_t model_ocm_base = 0;
    std::vector<Tarnwick::tensor_addr_t> iftrs, oftrs, params, ringbuffers;
    std::string model_name;
    uint8_t runtime_var = 0;
    uint8_t cv_pre_process = 0;
    uint8_t cv_post_process = 0;
    uint8_t virtual_npu_type = 0;
    // The job-reset form before each idle (byte 20 of the runtime-variable
    // enable bytes, which the packer fills).
    uint8_t job_reset_en = 0;
};

// One loaded job: its unit, the command's id, and whether it is a wait split
// from a sync (`sync_eu` the unit waited for, -1 for other commands).
struct job_t {
    int eu;
    int id;
    int sync_eu;
    int sync_id;
};

struct result_t {
    std::vector<job_t> order;
    std::vector<Tarnwick::teng_job_cfg_t> dma_jobs;
    std::vector<Tarnwick::npu_wb_config_t> wb_jobs;
    std::vector<Tarnwick::potato_cfg_t> conv_jobs;
    Tarnwick::model_file_param_t file_param;
    std::vector<uint8_t> mcode;
    Tarnwick::model_mcode_param_t mcode_param;
    // The handshake processor of a model that sets a handshake mode, after
    // the serial run (its ISP-parameter buffer packed).
    std::shared_ptr<IspProc> isp;
};

// The serial run only: the jobs in load order and the file parameters.
// Failures are npu_instructor exceptions.
result_t plan(const npu_instructor::Cmds &cmds, const address_plan_t &addr = address_plan_t());

// The serial run of a whole model: with a handshake mode set, its ITP
// commands and its synchronisations on units 5 and up (one entry at a time)
// go to the handshake processor, which packs its buffer after the last
// command (dumps under `dump_dir`, or "hsk_fbs.bin" when it is empty).
result_t plan(const npu_instructor::VortexModel &model, const std::string &dump_dir,
              const address_plan_t &addr = address_plan_t());

// plan, then the assembly; with a dump directory, "<dir>/net.mcode" and
// "<dir>/net.json" are written.
result_t compile(const npu_instructor::Cmds &cmds, const address_plan_t &addr = address_plan_t(),
                 const char *dump_dir = nullptr);

} // namespace mini_planner
