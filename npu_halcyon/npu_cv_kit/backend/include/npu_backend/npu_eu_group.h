// The five execution-unit models of one planner, by unit number: 0 and 1
// the convolution units, 2 the warp and blend unit, 3 and 4 the DMA units;
// with the count of commands loaded into each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

constexpr int NPU_EU_NUM = 5;

class npu_eu_group {
public:
    // `user_data` and `user_value` are kept for the owner and read by no
    // operation of the group.
    npu_eu_group(void *user_data, int32_t user_value, const std::string &dump_dir, bool dump_cfgs);
    ~npu_eu_group();
    npu_eu_group(const npu_eu_group &) = delete;
    npu_eu_group &operator=(const npu_eu_group &) = delete;

    void set_eus_flag(uint8_t flag);
    // The unit's current register record; valid until the unit loads again.
    const void *get_cfg(int eu) const;
    void enable_cfg_dump() { dump_cfgs = true; }

    std::string dump_dir;
    bool dump_cfgs;
    void *user_data;
    int32_t user_value;
    std::shared_ptr<npu_base> eus[NPU_EU_NUM];
    uint32_t cmd_counts[NPU_EU_NUM];
};

// Loads the command into the unit its `eu_idx` names, counts it, and returns
// the unit's output-channel words (9 for units 0 and 1, 4 for unit 2, 2 for
// units 3 and 4).
std::vector<uint32_t> collect_eu_cfg_bytes(npu_eu_group &group, const npu_instructor::Cmd &cmd);

// The test-bench headers of the three configuration lists (written under
// `group.dump_dir` while `dump_cfgs` is set).
void dump_vcs_headers(npu_eu_group &group, const std::vector<Tarnwick::potato_cfg_t> &conv_cfgs,
                      const std::vector<Tarnwick::teng_job_cfg_t> &dma_cfgs,
                      const std::vector<Tarnwick::npu_wb_config_t> &wb_cfgs);
