// The focus lens driver: the focus motor's table. Every operation is
// recorded in the camera path's call log.
#include "kz_3a.h"
#include "kz_velarn_testing.h"

namespace {

int32_t focusInit(uint32_t pipe, int32_t, int32_t) { kz_velarn_note("lens focus_init(%u)", pipe); return 0; }
int32_t focusStatus(uint32_t pipe) { kz_velarn_note("lens focus_get_status(%u)", pipe); return 0; }
int32_t focusTo(uint32_t pipe, int32_t pos, int32_t) { kz_velarn_note("lens focus_to_dest_pos(%u, %d)", pipe, pos); return 0; }
int32_t focusSteps(uint32_t pipe, int32_t steps, int32_t dir)
{
    kz_velarn_note("lens focus_to_dest_pos_direction(%u, %d, %d)", pipe, steps, dir);
    return 0;
}
int32_t focusExit(uint32_t pipe, int32_t) { kz_velarn_note("lens focus_exit(%u)", pipe); return 0; }

} // namespace

extern "C" {
KZ_API LensAfObj gLensAfFocusObj = {focusInit, nullptr, focusStatus, focusTo, focusSteps, focusExit, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}
