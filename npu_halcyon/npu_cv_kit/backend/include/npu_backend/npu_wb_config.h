// The register record of one warp or blend job (unit 2). Empty until the
// warp and blend unit model lands; copied whole like the other records.
#pragma once

#include <type_traits>

namespace Tarnwick {

struct npu_wb_config_t {
};
static_assert(std::is_trivially_copyable<npu_wb_config_t>::value, "job records are copied whole");

} // namespace Tarnwick
