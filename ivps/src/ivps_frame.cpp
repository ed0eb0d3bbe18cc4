// The library frame: process-wide state, start and end.
#include "ivps_core.h"

#include <cstdio>

#include "kz_root.h"

namespace kzivps {

// Slot 0 of a group holds its group node, slot 1 + chn a channel node. Static storage starts at 0,
// and values below 1 count as closed, so the table needs no setup loop.
int32_t g_grpFd[KZ_IVPS_MAX_GRP][kGrpSlots];
int32_t g_rgnFd[KZ_IVPS_MAX_RGN];

} // namespace kzivps

using namespace kzivps;

extern "C" {

int32_t KZ_IVPS_Init(void)
{
    std::printf("KZ_IVPS_Init\n");
    std::fflush(stdout);
    IVPS_LOGN("----------------------------------------");
    IVPS_LOGN("IVPS: %s", "V1.0.0");
    IVPS_LOGN("Build time: %s, %s", __DATE__, __TIME__);
    IVPS_LOGN("----------------------------------------");
    tdp_hidden_init();
    gdc_hidden_init();
    return 0;
}

int32_t KZ_IVPS_Deinit(void)
{
    IVPS_LOGI("enter");
    // Works through group 0's node, which is opened here if its slot is closed; the loop below
    // then closes it with the others.
    int32_t r = ivps_hw_grp_check(0, KZ_IVPS_MAX_GRP);
    if (r < 0) {
        if (drvIgnored(r))
            return 0;
        IVPS_LOGE("IVPS RET error ret = -%x", static_cast<unsigned>(-r));
        return drvCode(KZ_ERR_IVPS_BASE, r);
    }
    for (auto &slots : g_grpFd)
        if (slots[0] > 0)
            ivps_hw_fd_release(slots[0]);
    tdp_hidden_deinit();
    gdc_hidden_deinit();
    return 0;
}

} // extern "C"
