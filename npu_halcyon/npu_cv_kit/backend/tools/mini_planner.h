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
#include "npu_backend/patch_tables.h"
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
    // With a directory, the test-bench headers of the jobs are written there
    // after the serial run (the group's dump flag set).
    std::string testbench_dir;
    // The result checker's switches. With either on, the serial run of a
    // whole model builds a Checker from the model; with the CRC switch it
    // checks the unit's check words after every command that carries
    // reference CRCs, and after the last command it compares the model
    // outputs in `ddr_image`, the run's DDR image (the stand-in has no OCM
    // image, so no convolution tile is gathered for the per-command check).
    bool crc_check = false;
    bool conv_check = false;
    std::vector<uint8_t> ddr_image;
};

// The address plan of a model-information record's file parameters (as the
// address plan reader fills them).
address_plan_t plan_of(const Tarnwick::model_file_param_t &fp);

// Every patch table of a model, by kind.
struct patch_tables_t {
    Tarnwick::record_table_t<4> dma_rbyte;
    Tarnwick::record_table_t<12> dma_affine;
    Tarnwick::record_table_t<2> wb_mask_ratio;
    Tarnwick::record_table_t<10> wb_src_ratio;
    Tarnwick::record_table_t<4> wb_clip;
    Tarnwick::record_table_t<12> wb_ccm;
    Tarnwick::record_table_t<12> warp_mat33;
    Tarnwick::index_list_table_t warp_block;
    Tarnwick::index_list_table_t ld_detail;
    Tarnwick::record_table_t<6> ydrc_context;
    Tarnwick::record_table_t<2> ydrc_offset;
    Tarnwick::record_table_t<257> ydrc_lut;
    Tarnwick::record_table_t<10> ydrc_dither;
    Tarnwick::index_table_t wait_ife_done;
    Tarnwick::index_list_table_t haar_coefficient[2]; // kinds 1 and 2
    Tarnwick::index_list_table_t haar_ftz;
    Tarnwick::index_list_table_t haar_weights[2];     // kinds 1 and 2
    Tarnwick::index_table_t haar_offset;
    Tarnwick::index_table_t hsk_ocm_wait_itp_eus;
};

// Each present kind's builder, once per runtime variable of the kind.
void build_patch_tables(const std::vector<uint8_t> &mcode, const Tarnwick::positions_t &positions,
                        const Tarnwick::patch_table_t &patch, patch_tables_t &tables);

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
    // With a patch table: each unit's command ranges in the machine code,
    // the patch tables and the address relocation lists.
    Tarnwick::cmd_positions_t positions[Tarnwick::EU_NUM_END];
    patch_tables_t tables;
    std::vector<Tarnwick::reloc_region_t> relocations;
};

// The serial run only, each command loaded through a unit group: the jobs
// in load order and the file parameters. Failures are npu_instructor
// exceptions.
result_t plan(const npu_instructor::Cmds &cmds, const address_plan_t &addr = address_plan_t());

// The serial run of a whole model: with a handshake mode set, its ITP
// commands and its synchronisations on units 5 and up (one entry at a time)
// go to the handshake processor, which packs its buffer after the last
// command (dumps under `dump_dir`, or "hsk_fbs.bin" when it is empty).
result_t plan(const npu_instructor::VortexModel &model, const std::string &dump_dir,
              const address_plan_t &addr = address_plan_t());

// plan, then the assembly; with a dump directory, "<dir>/net.mcode" and
// "<dir>/net.json" are written. With a patch table the command ranges are
// recorded, and the patch tables and relocation lists built.
result_t compile(const npu_instructor::Cmds &cmds, const address_plan_t &addr = address_plan_t(),
                 const char *dump_dir = nullptr, const Tarnwick::patch_table_t *patch = nullptr);

} // namespace mini_planner
