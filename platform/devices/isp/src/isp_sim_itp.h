// The image processing back end of the simulated ISP device (ITP tasks).
#pragma once

#include <stdint.h>

#include "kz_instract_pdb.h"
#include "kz_root.h"

namespace kzsim {

// Handles the back end's commands (0x19 add task, 0x32 proc buffers): true
// when it took the command, `ret` its result (0 or an errno value).
// Called without the device's lock.
bool itpIoctl(uint32_t nr, void *arg, int *ret);
// Ends the worker and forgets tasks, channel records, partition grids and
// counters.
void itpReset();
// A pipe that goes: its tasks not begun give their raw blocks back, and a
// task of it in progress ends first (called without the device's lock).
void itpPipeGone(uint32_t pipe);
// Whether a task of the pipe waits for the back end (queued, not begun):
// the free-running sensor makes no frame for the pipe meanwhile.
bool itpWaiting(uint32_t pipe);

} // namespace kzsim

extern "C" {

/* The partition grid of a pipe's back end: the first ITP type entry of the
 * instruction record that the create request of the pipe's virtual
 * registers carries (the create hands it over, the destroy passes null,
 * which forgets it). With a grid, a task works each partition's own
 * columns and rows (origins and sizes from the entry, the overlaps of the
 * paddings excluded) with that partition's effective registers; without
 * one, the whole frame with partition 0's. Counts are bounded by the
 * entry's arrays; a grid of no partitions is none. */
KZ_API void kz_isp_sim_itp_grid(uint32_t pipe, const InstractItpType *grid);

} // extern "C"
