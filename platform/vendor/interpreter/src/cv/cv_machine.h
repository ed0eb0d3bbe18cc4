// The command-model interpreter of the simulated NPU: executes the commands
// of a vision model over the simulated OCM and the contiguous memory of
// libkz_sys, unit queue by unit queue, with the syncs ordering the units.
#ifndef KZ_INTERPRETER_CV_MACHINE_H
#define KZ_INTERPRETER_CV_MACHINE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace npu_sim {
class VortexModel;
}

namespace kz_cv {

constexpr uint32_t kOcmSize = 0x500000;
constexpr uint64_t kDdrBase = 0x40000000;
constexpr int kUnits = 5;

// The OCM bytes a run may touch: [base, base + size) of the OCM.
struct Window {
    uint32_t base = 0;
    uint32_t size = kOcmSize;
};

// The OCM window of a hard mode and partition (0: units 0 and 3, 1: units
// 1, 2 and 4; only hard mode 3 is split).
Window windowOf(uint32_t hardMode, uint32_t partition);

struct Outcome {
    int32_t rc = 0;
    uint32_t commands = 0;
    uint32_t hazards = 0;
    uint64_t cycles[kUnits] = {};
    std::string error; // the log line's text on failure
};

// Executes `model` to completion. `ocm` is the whole OCM (kOcmSize bytes);
// DDR accesses are mapped through libkz_sys for the run and unmapped before
// this returns.
void execute(const npu_sim::VortexModel &model, std::vector<uint8_t> &ocm, Window window,
             bool strictHazards, Outcome *out);

// Empties the tables the units keep from run to run: the DMA units' lookup
// slots and the convolution units' curves (the caller holds the runs off).
void resetUnitTables();

// The units (bit i for unit i) that have commands in the model; bit 5 when
// a command names a unit outside 0..4.
uint32_t unitsOf(const npu_sim::VortexModel &model);

} // namespace kz_cv

#endif
