// What the tests see of the exported functions' process-wide state.
#pragma once

#include <cstdint>

class CBaseCmd;

namespace kzch {

// The instance count and the channel object (null when there is none).
uint32_t InstanceCountForTest();
CBaseCmd *ObjectForTest();

} // namespace kzch
