// The NPU state that the vision runs share with the model tasks of the
// interpreter library: initialisation and hard mode, work cycles, the
// scripted failures of the host control.
#ifndef KZ_INTERPRETER_NPU_STATE_H
#define KZ_INTERPRETER_NPU_STATE_H

#include <stdint.h>

#include <stddef.h>

namespace kz_interp {

// How many records of model tasks and of vision runs the host control keeps:
// the newest, so that a process that runs for hours holds no more.
constexpr size_t kKeptRecords = 1024;

// False while the NPU is not initialised; otherwise the hard mode.
bool npuHardMode(uint32_t *mode);
// Adds work cycles to unit `eu` (0..4) and to the total.
void addWorkCycles(uint32_t eu, uint64_t cycles);
// Counts a vision run; true when it is scripted to fail (*rc the code).
bool cvScriptedFailure(int32_t *rc);
// Drops the vision runs' records and attachments and clears the OCM (from
// KZ_NPU_HOST_Reset).
void cvReset();
// Forgets the initialisation KZ_NPU_CV_SetHardMode made (from
// KZ_NPU_HOST_Reset, which ends it).
void cvHostReset();

} // namespace kz_interp

#endif
