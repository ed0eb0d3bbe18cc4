// The parameter simulator: the compilation object of one runner. It takes a
// model container over, plays its commands per execution unit in an order
// the hardware could run them, collects the register configurations and
// assembles them into machine code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xtensor/xtensor.hpp>

#include "cmd.pb.h"
#include "vortex_model.pb.h"
#include "npu_backend/checker.h"
#include "npu_backend/isp_proc.h"
#include "npu_backend/model_mcode_param.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/patch_tables.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

// The commands of one unit in model order, with the run's cursor and the id
// of the last command of the unit that ran.
struct EuCmdQueue {
    int eu_idx = 0;
    int cursor = 0;
    int last_job_id = -1;
    std::vector<npu_instructor::Cmd *> cmds;
};

struct last_action_t {
    uint16_t task_id = 0;
    uint16_t eu_id = 0;
    uint16_t job_id = 0;
};

class SimPar {
public:
    // The vision path: machine code in memory, no images, no debug output.
    SimPar(const std::shared_ptr<npu_instructor::VortexModel> &model, bool dump);
    // The image flow: simulated DDR and OCM images of `ddr_size` and
    // `ocm_size` bytes (copies into them are bounds-checked), a serialized
    // model, a dump directory ("" for none) and the switches.
    SimPar(uint8_t *ddr_image, size_t ddr_size, uint8_t *ocm_image, size_t ocm_size, const std::string &model_bytes,
           const std::string &dir, bool conv_check, bool crc_check, bool dynamic_rbyte, bool mcode_in_memory, bool dump,
           uint8_t eu_flag, uint8_t no_vnpu_teng);
    ~SimPar();
    SimPar(const SimPar &) = delete;
    SimPar &operator=(const SimPar &) = delete;

    // Prepares the object for another model (queues, configuration lists and
    // file parameters reset; the IO-meta flags and the shared-LUT flag read).
    void set_model(const std::shared_ptr<npu_instructor::VortexModel> &model);
    void clear_model_state();
    void group_cmds_by_eu();
    void detect_cv_pre_post_process();
    void detect_ydrc_lut_shared();

    // Plays the model; the machine code lands in m_mcode and m_mcode_param
    // when m_mcode_in_memory is set. Failures are exceptions of the
    // npu_instructor family, after the failing command was printed.
    std::map<int, int> run_serial();
    void plan_addresses();
    void get_ocm_addr(const npu_instructor::Cmd &cmd);
    void assign_drc_lut_slots(npu_instructor::Cmd &cmd);
    xt::xtensor<int32_t, 3> gather_conv_output(const npu_instructor::Cmd &cmd) const;

    void virtual_npu_resource_check() const;
    void mark_eu_used(int eu);
    void apply_vnpu_enable(npu_instructor::Cmd &cmd) const;
    int virtual_npu() const;
    void add_patch_entry(int kind, const std::string &name, int eu_idx, int cfg_idx);
    void index_runtime_vars();
    // The image flow's loaders: debug inputs into DDR or pre-allocated OCM,
    // parameter bins into DDR, outside runtime-variable values; every copy
    // is checked against its image.
    void load_inputs();
    void bayer_data_check();
    void load_params();
    void load_runtime_vars(const std::map<std::string, const npu_instructor::RuntimeVar *> &vars);
    // Turns the recorded patch requests into m_patch_table and rebuilds the
    // IO meta (its runtime-variable list) into m_io_meta.
    void repack_io_meta();

    void runtime_vars_process(npu_instructor::Cmd &cmd);
    void insert_dynamic_rbyte(npu_instructor::Cmd &cmd, int dma_idx);
    std::vector<uint32_t> process_single_cmd(const std::string &cmd_bytes);

    void convert_const_params();

    // Writers of the debug tree (nothing while m_dir_path is empty).
    void dump_inputs();
    void dump_outputs();
    void write_const_param_json();
    void write_patch_table_json();
    void write_dot_neu_file();
    // The runtime-variable buffer (with a dump directory) or the handshake
    // JSON in the working directory (without one); gen_outputs writes the
    // debug tree first. Refusals are exceptions before anything is written.
    void gen_runtime_var_fbs();
    void gen_outputs();
    void update_conv_drc_reuse(npu_instructor::Cmd &cmd);

    // How many SimPar objects were made and how many runs ended in
    // machine code, process-wide.
    static uint64_t created_count();
    static uint64_t compile_count();

    std::string m_dir_path;
    std::vector<uint8_t> m_mcode;
    Tarnwick::model_mcode_param_t m_mcode_param;
    uint8_t *m_ddr_image = nullptr;
    size_t m_ddr_size = 0;
    uint8_t *m_ocm_image = nullptr;
    size_t m_ocm_size = 0;
    std::unique_ptr<npu_eu_group> m_eu_group;
    std::unique_ptr<IspProc> m_isp_proc;
    uint64_t m_ddr_base = 0x40000000;
    uint64_t m_ocm_base = 0;
    std::shared_ptr<npu_instructor::VortexModel> m_model;
    last_action_t m_last_action;
    std::vector<npu_instructor::DrcData> m_drc_lut_cache;
    npu_instructor::ConvDrcParam m_last_conv_drc[2];
    Tarnwick::model_file_param_t m_model_file_param;
    std::unordered_map<std::string, const npu_instructor::RuntimeVar *> m_runtime_vars;
    std::unordered_map<std::string, int> m_runtime_var_index;
    std::unordered_map<std::string, int> m_input_index;
    Tarnwick::patch_table_t m_patch_table;
    std::unordered_map<int, std::map<std::string, std::vector<std::pair<int, int>>>> m_patch_entries;
    std::unordered_map<int, std::unordered_map<std::string, std::vector<const npu_instructor::RuntimeVar *>>>
        m_patch_rtvs;
    std::unordered_map<int, std::string> m_warp_pair_names;
    std::unordered_map<std::string, std::vector<const npu_instructor::RuntimeVar *>> m_warp_block_rtvs;
    std::vector<const npu_instructor::RuntimeVar *> m_warp_block_list;
    std::vector<std::pair<int, std::string>> m_ld_pair_names;
    std::string m_ld_detail_layer;
    std::unordered_map<std::string, std::vector<npu_instructor::RuntimeVar>> m_ld_detail_rtvs;
    std::string m_last_haar_layer;
    std::vector<std::pair<int, int>> m_itp_wait_keys;
    std::unordered_map<int, std::pair<int, int>> m_itp_sync;
    std::vector<Tarnwick::potato_cfg_t> m_conv_cfgs;
    std::vector<Tarnwick::teng_job_cfg_t> m_dma_cfgs;
    std::vector<Tarnwick::npu_wb_config_t> m_wb_cfgs;
    std::unique_ptr<Checker> m_checker;
    std::map<int, EuCmdQueue> m_eu_cmds;
    uint32_t m_ocm_start = 0x4FFFFF;
    uint32_t m_ocm_end = 0;
    bool m_ocm_written = false;
    uint8_t m_eu_used[NPU_EU_NUM] = {};
    int m_ife_wait_eu = 0;
    uint32_t m_input_start = 0x500000;
    uint32_t m_input_end = 0;
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_input_feat_addrs;
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_output_feat_addrs;
    std::vector<int32_t> m_param_addrs;
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_ringbuffer_addrs;
    std::string m_io_meta;
    // The compiled model its user packed (generate_dot_neu), which
    // write_dot_neu_file writes when the machine code is not in memory.
    std::string m_dot_neu;
    bool need_npu_cv_pre_process = false;
    bool need_npu_cv_post_process = false;
    bool m_ydrc_lut_shared = false;
    bool m_ydrc_lut_pending = true;
    std::unordered_map<int, int> m_patch_kind_to_rtv_type;

    uint8_t m_dump = 0;
    uint8_t m_dynamic_rbyte = 0;
    uint8_t m_single_cmd = 0;
    uint8_t m_mcode_in_memory = 1;
    uint8_t m_crc_check = 0;
    uint8_t m_conv_check = 0;
    uint8_t m_no_vnpu_teng = 0;

private:
    void init_defaults();
    const npu_instructor::RuntimeVar &rtv(const npu_instructor::Variable &v, const char *expr, int line) const;
    void copy_first(npu_instructor::Variable *v, int line);
    void copy_all(npu_instructor::Variable *v, int line);
    void store_refs(int kind, const npu_instructor::Variable &key, std::vector<const npu_instructor::Variable *> vars);
    void process_blend(npu_instructor::Cmd &cmd, int wb_idx);
    void process_warp(npu_instructor::Cmd &cmd, int wb_idx);
    void process_ld_details(npu_instructor::Cmd &cmd, int dma_idx);
    void process_stream(npu_instructor::DMAStream *stream, int eu, int dma_idx);
    void execute_sync(const npu_instructor::Cmd &c);
    void execute_cmd(EuCmdQueue &q, npu_instructor::Cmd &c);
    void append_cfg(int eu);
    struct itp_state_t {
        bool itp_waiting = false;
        bool sync_waiting = false;
        int key = 0;
        std::pair<int, int> pair{0, 0};
    } m_itp_state;
    bool m_first_ydrc_lut_cfg_seen = false;
};

bool same_conv_drc_lut(const npu_instructor::ConvDrcParam &a, const npu_instructor::ConvDrcParam &b);
bool same_drc_data(const npu_instructor::DrcData &a, const npu_instructor::DrcData &b);

// The patch-request kind of each runtime-variable group and the patch-table
// slot it lands in.
enum class PatchKind : int {
    DmaRbyte = 0, Affine = 1, WbClip = 2, MaskRatio = 3, SrcRatio = 5, WbCcm = 7, WarpMat33 = 8,
    YdrcContext = 9, YdrcOffset = 10, YdrcDither = 11, YdrcLut = 12, WaitIfeDone = 13, HaarCoef1 = 14,
    HaarCoef2 = 15, HaarFtz = 16, HaarWeights1 = 17, HaarWeights2 = 18, HaarOffset = 19, HskOcmWaitItpEus = 20,
    WarpBlock = 21, LdDetails = 22,
};
// Patch-table slot of a request kind; -1 for the kinds that have none.
int patch_kind_slot(int kind);
