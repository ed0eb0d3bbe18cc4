// KZ_NPU_CV_SetHardMode: the host's way to bring the simulated NPU up in a
// hard mode for the vision operators' callers.
#include <mutex>

#include "kz_interpreter.h"
#include "kz_interpreter_host.h"
#include "npu_state.h"

namespace {

std::mutex g_host_mu;
bool g_host_init = false; // the last call initialised the NPU

} // namespace

namespace kz_interp {

void cvHostReset() {
    std::lock_guard<std::mutex> g(g_host_mu);
    g_host_init = false;
}

} // namespace kz_interp

extern "C" {

void KZ_NPU_CV_SetHardMode(int hard_mode) {
    std::lock_guard<std::mutex> g(g_host_mu);
    if (g_host_init)
        KZ_NPU_Deinit();
    g_host_init = false;
    if (hard_mode < 0)
        return;
    KZ_NPU_ATTR_T a{};
    a.nHardMode = static_cast<uint32_t>(hard_mode);
    g_host_init = KZ_NPU_Init_with_attr(&a) == 0;
}

} // extern "C"
