// The image processing back end of the simulated ISP device (ITP tasks).
#pragma once

#include <stdint.h>

namespace kzsim {

// Handles the back end's commands (0x19 add task, 0x32 proc buffers): true
// when it took the command, `ret` its result (0 or an errno value).
// Called without the device's lock.
bool itpIoctl(uint32_t nr, void *arg, int *ret);
// Ends the worker and forgets tasks, channel records and counters.
void itpReset();

} // namespace kzsim
