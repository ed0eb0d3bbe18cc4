// The vision operators' door into the machine-code generator.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vortex_model.pb.h"
#include "npu_backend/model_mcode_param.h"

class SimPar;

// One runner's compilation object, kept from its first compilation on.
struct mcode_context {
    std::shared_ptr<SimPar> sim_par;
};

// Compiles the model: the machine code and where each unit's code lies.
// `*context` is null before the runner's first call; that call makes the
// context (with `dump`), later calls reuse it. Failures are exceptions of the
// npu_instructor family.
std::pair<std::vector<uint8_t>, Tarnwick::model_mcode_param_t>
generate_mcode_for_npu_cv(void **context, std::shared_ptr<npu_instructor::VortexModel> &model, bool dump);

void destroy_mcode_context(void *context);
