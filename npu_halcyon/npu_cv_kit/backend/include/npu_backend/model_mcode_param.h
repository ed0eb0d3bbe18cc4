// The description of one model's machine code: the model's address plan and
// job counts (`model_file_param_t`, filled by the planner), and where each
// execution unit's code lies in the machine code (`model_mcode_param_t`).
// The records hold strings and lists, so they are never copied as raw bytes;
// their JSON form is the model-information file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnwick {

struct reloc_region_t;

struct tensor_addr_t {
    uint64_t addr = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string name;
};

struct model_file_param_t {
    uint64_t model_ddr_base = 0;
    uint64_t model_ocm_base = 0;
    uint32_t iftr_num = 0;
    uint32_t oftr_num = 0;
    uint32_t param_num = 0;
    uint32_t ringbuffer_num = 0;
    uint32_t potato_cfg_num = 0;
    uint32_t dma_cfg_num = 0;
    uint32_t wb_cfg_num = 0;
    uint8_t runtime_var = 0;
    uint8_t cv_pre_process = 0;
    uint8_t cv_post_process = 0;
    uint8_t virtual_npu_type = 0;
    std::vector<tensor_addr_t> iftrs;
    std::vector<tensor_addr_t> oftrs;
    std::vector<tensor_addr_t> params;
    std::vector<tensor_addr_t> ringbuffers;
    uint8_t last_eu_id = 0;
    uint8_t last_eu_task_id = 0;
    uint16_t last_eu_job_id = 0;
    std::string model_name;
};

struct eu_info_t {
    uint8_t en = 0;
    uint8_t id = 0;
    uint32_t offset = 0;
    uint32_t real_size = 0;
    uint32_t tail = 0;
};

constexpr int EU_INFO_NUM = 5;

struct model_mcode_param_t {
    uint8_t majorV = 0;
    uint8_t minorV = 0;
    uint8_t stageV = 0;
    model_file_param_t file_param;
    uint8_t wait_dog_en = 0;
    uint8_t irq_sync = 0;
    uint8_t jump_en = 0;
    uint32_t jump_queue_max_size = 0;
    uint32_t total_size = 0;
    eu_info_t eu_info[EU_INFO_NUM];
    std::string mcode_name;

    // The address regions of the model (each input, each output, all
    // parameter blocks as one region, each ring buffer) into `regions`, and
    // the relocation scan of the `total_size` / 8 entries of `mcode` over them.
    void collect_addr_relocations(const std::vector<uint8_t> &mcode, std::vector<reloc_region_t> &regions) const;
};

} // namespace Tarnwick
