// The register record of one convolution job (units 0 and 1). Empty until
// the convolution unit model lands; copied whole like the other records.
#pragma once

#include <type_traits>

namespace Tarnwick {

struct potato_cfg_t {
};
static_assert(std::is_trivially_copyable<potato_cfg_t>::value, "job records are copied whole");

} // namespace Tarnwick
