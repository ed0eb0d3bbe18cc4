// The runtime-variable patch table: per patch kind a presence flag and the
// runtime variables whose configurations the driver patches at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npu_backend/kz_npu.h"

namespace Tarnwick {

// One configuration that a runtime variable reaches: its index in the list
// of its unit kind and the unit.
struct cmd_ref_t {
    int32_t cfg_idx;
    int32_t eu_idx;
};

struct runtime_var_t {
    std::vector<cmd_ref_t> refs;
    std::string runtime_var_name;
};

struct patch_table_t {
    uint8_t present[RTV_KIND_NUM];
    std::vector<runtime_var_t> vars[RTV_KIND_NUM];
};

} // namespace Tarnwick
