// The NPU register model: five execution units, each fed by its own register
// command queue, owned by one device object per emission. The register
// writers append 8-byte entries to a unit's queue; the machine-code writer
// collects the queues into the machine code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "npu_backend/model_mcode_param.h"
#include "npu_backend/teng_job_cfg.h"

namespace Tarnwick {

struct npu_wb_config_t;
struct potato_cfg_t;

constexpr uint8_t EU_NUM_END = 5;
constexpr uint32_t QUEUE_JUMP_MAX_SIZE = 0x8000;
constexpr uint32_t QUEUE_INIT_SIZE = 0x4000;
constexpr int RTV_KIND_NUM = 21;
constexpr int RTV_JOB_RESET = 20;

// Command types (bits 0-7 of the command word).
constexpr uint32_t CMD_NOP = 0x00;
constexpr uint32_t CMD_REG_WRITE = 0xa1;
constexpr uint32_t CMD_SYNC = 0xa2;
constexpr uint32_t CMD_FENCE = 0xa3;
constexpr uint32_t CMD_DELAY = 0xa4;
constexpr uint32_t CMD_JUMP = 0xa5;
constexpr uint32_t CON_SKIP = 0xa6;

inline uint32_t CMD_TYPE_GET(uint32_t cmd_l) { return cmd_l & 0xffu; }

// One queue entry: the command word, then the value word (little-endian in
// the machine code).
struct cmd_entry_t {
    uint32_t cmd_l;
    uint32_t value;
};
static_assert(sizeof(cmd_entry_t) == 8, "a queue entry is two 32-bit words");

struct cmd_queue_t {
    std::vector<cmd_entry_t> entries;
    uint32_t q_size;
    uint32_t q_base;
    uint32_t q_tail;
    uint32_t jump_index;
};

struct skip_state_t {
    uint32_t active;
    uint64_t skip_addr;
    uint32_t skip_offset;
    uint32_t bridle_id;
    uint32_t skip_index;
};

struct dma_shadow_entry_t {
    uint32_t value;
    uint8_t written;
    uint8_t always;
};

constexpr uint32_t DMA_SHADOW_REGS = 512;

// The common head of the three device types, in order: register block
// address, EU index, queue, skip state, (shadow,) q_total, dump file,
// (runtime-variable flags,) task of the last update, pending jumps.
struct dma_dev_t {
    uint64_t reg_base;
    uint8_t eu_index;
    cmd_queue_t cmd_queue;
    skip_state_t skip_cfg;
    dma_shadow_entry_t reg_shadow[2][DMA_SHADOW_REGS];
    uint32_t q_total;
    FILE *dev_file;
    uint8_t rtv_flags[RTV_KIND_NUM];
    uint8_t cur_task_id;
    uint8_t jump_pending;
};

// The warp unit's register shadow: last value, valid and force-write flags
// per register, and the flags of the register groups the runtime patch
// tables rewrite.
struct warp_shadow_entry_t {
    uint32_t value;
    uint8_t valid;
    uint8_t force;
};
constexpr uint32_t WARP_SHADOW_REGS = 512;
constexpr int WARP_SHADOW_GROUPS = 11;

struct warp_dev_t {
    uint64_t reg_base;
    uint8_t eu_index;
    cmd_queue_t cmd_queue;
    skip_state_t skip_cfg;
    warp_shadow_entry_t reg_shadow[2][WARP_SHADOW_REGS];
    uint8_t shadow_groups[WARP_SHADOW_GROUPS];
    uint32_t q_total;
    FILE *dev_file;
    uint8_t cur_task_id;
    uint8_t jump_pending;
};

// The convolution unit's register shadows: the value last written, whether
// one was, and whether the register is written every time.
struct potato_shadow_entry_t {
    uint32_t value;
    bool written;
    bool always;
};
constexpr uint32_t POTATO_SHADOW_REGS = 512;

struct potato_dev_t {
    uint64_t reg_base;
    uint8_t eu_index;
    cmd_queue_t cmd_queue;
    // The unit's hardware limits (set with the queue).
    uint8_t ic_batch;
    uint8_t oc_batch;
    uint16_t max_oc;
    uint16_t max_ic;
    uint32_t max_ic_oc;
    uint32_t line_buffer_depth;
    uint32_t pool_line_buffer;
    // Version fields and status flags of a live unit.
    uint8_t version_major;
    uint8_t version_minor;
    uint16_t version_stage;
    bool status_flag[3];
    skip_state_t skip_cfg;
    potato_shadow_entry_t reg_shadow[POTATO_SHADOW_REGS];
    potato_shadow_entry_t reg_shadow_min[POTATO_SHADOW_REGS];
    uint32_t q_total;
    FILE *dev_file;
    uint8_t cur_task_id;
    uint8_t jump_pending;
};

// Sets the hardware limits of a convolution unit (by potato_queue_init).
void potato_init_limits(potato_dev_t *dev);

// Command index -> (first entry, end entry) of the command's entries.
using cmd_positions_t = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

struct KZ_NPU {
    uint8_t eu_used[EU_NUM_END];
    uint32_t intr_count;
    std::vector<uint8_t> mcode;
    cmd_positions_t cmd_positions[EU_NUM_END];
    model_mcode_param_t model_param;
    // Runtime-variable enable bytes in patch-kind order; byte 20 (the OCM
    // handshake waits) asks for the job-reset form before each idle.
    uint8_t rtv_en[RTV_KIND_NUM];
    potato_dev_t potato_dev[2];
    warp_dev_t warp_dev;
    dma_dev_t dma_dev[2];
    void *eu_table[EU_NUM_END];

    KZ_NPU();
    ~KZ_NPU();
    KZ_NPU(const KZ_NPU &) = delete;
    KZ_NPU &operator=(const KZ_NPU &) = delete;

    uint8_t job_reset_en() const { return rtv_en[RTV_JOB_RESET]; }
};

// --- Per-unit queue forms ---------------------------------------------------
#define KZ_NPU_QUEUE_FORMS(P, DEV)                                                                                     \
    void P##_queue_init(DEV *dev, uint8_t eu_index, uint32_t size);                                                    \
    void P##_write_reg(DEV *dev, uint32_t cmd_l, uint32_t value);                                                      \
    void P##_write_nop(DEV *dev);                                                                                      \
    void P##_write_intr(DEV *dev);                                                                                     \
    void P##_write_job_reset(DEV *dev);                                                                                \
    void P##_write_job_update(DEV *dev, uint32_t task, uint32_t job);                                                  \
    void P##_write_job_wait(DEV *dev, uint32_t task, uint32_t job, uint32_t eu, uint32_t f29, uint32_t f30);           \
    void P##_write_idle(DEV *dev);                                                                                     \
    void P##_write_fence(DEV *dev);                                                                                    \
    void P##_write_delay(DEV *dev, uint32_t value);                                                                    \
    void P##_write_skip(DEV *dev, uint64_t addr, uint32_t offset, uint32_t count);                                     \
    void P##_set_skip(DEV *dev, const skip_cfg_t *cfg);                                                                \
    void P##_update_skip(DEV *dev);                                                                                    \
    void P##_list_jump(DEV *dev, bool open);

KZ_NPU_QUEUE_FORMS(dma, dma_dev_t)
KZ_NPU_QUEUE_FORMS(warp, warp_dev_t)
KZ_NPU_QUEUE_FORMS(potato, potato_dev_t)
#undef KZ_NPU_QUEUE_FORMS

// --- EU operations ------------------------------------------------------------
void *npu_get_eu_ptr(KZ_NPU &npu, uint8_t id);
void npu_set_eu_ptr(KZ_NPU &npu, void *dev, uint8_t id);
void npu_gen_intr(KZ_NPU &npu, uint8_t id);
void npu_set_eu_idle(KZ_NPU &npu, uint8_t id);
void npu_enable_stat(KZ_NPU &npu, uint8_t id, uint32_t en);
void npu_instruction_write(KZ_NPU &npu, uint8_t id, uint32_t cmd, uint32_t value);
void npu_list_jump(KZ_NPU &npu, uint8_t id, bool open);
void npu_set_dev_file(KZ_NPU &npu, uint8_t id, FILE *file);
void npu_set_eu_info(KZ_NPU &npu, uint8_t id, uint32_t *offset, bool dump);

// The emission loops: DMA jobs (count `dma_cfg_num`), warp and blend jobs
// (`wb_cfg_num`), convolution jobs (`potato_cfg_num`).
void npu_gen_teng_cmds(KZ_NPU &npu, teng_job_cfg_t *jobs);
void npu_gen_wb_cmds(KZ_NPU &npu, npu_wb_config_t *jobs);
void npu_gen_potato_cmds(KZ_NPU &npu, potato_cfg_t *jobs);

} // namespace Tarnwick
