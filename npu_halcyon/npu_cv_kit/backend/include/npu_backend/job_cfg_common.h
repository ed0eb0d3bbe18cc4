// The three job-level sub-records that end every unit's register record.
#pragma once

#include <cstdint>

namespace Tarnwick {

// Plain field groups for a job's wait, update and skip settings, whose sizes are pinned at compile
// time, so an added or widened field stops the build.
struct wait_job_cfg_t {
    uint32_t wait_en;
    uint32_t wait_dog_en;
    uint32_t wait_job_id;
    uint32_t wait_task_id;
    uint32_t wait_eu_id;
    uint32_t wait_timeout_cycle;
};

struct update_job_cfg_t {
    uint32_t update_en;
    uint32_t task_id;
    uint32_t job_id;
    uint32_t eu_id;
    uint32_t gen_intr_en;
};

struct skip_cfg_t {
    uint32_t skip_en;
    uint64_t skip_addr;
    uint32_t skip_offset;
    uint32_t bridle_id;
};

static_assert(sizeof(wait_job_cfg_t) == 24, "wait_job_cfg_t layout");
static_assert(sizeof(update_job_cfg_t) == 20, "update_job_cfg_t layout");
// The 64-bit skip_addr needs offset 8, so four padding bytes follow skip_en: 4 + 4 + 8 + 4 + 4 =
// 24.
static_assert(sizeof(skip_cfg_t) == 24 && alignof(skip_cfg_t) == 8, "skip_cfg_t layout");

} // namespace Tarnwick
