// The stages of a DMA stream: each takes the lines the stage before it
// produced and gives its own.
#ifndef KZ_INTERPRETER_CV_STAGES_H
#define KZ_INTERPRETER_CV_STAGES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace npu_sim {
class SubIP;
}

namespace kz_cv {

using Lines = std::vector<std::vector<uint8_t>>;

// Runs one stage; false with *err naming the fault when it cannot.
bool runStage(const npu_sim::SubIP &stage, const Lines &in, Lines *out, std::string *err);

} // namespace kz_cv

#endif
