// The iris lens driver: the P-iris table and the zoom motor's table. Every
// operation is recorded in the camera path's call log.
#include "kz_3a.h"
#include "kz_velarn_testing.h"

namespace {

// Provides iris and zoom driver tables whose functions log the call and return 0, without keeping
// any state. Callers reach the functions through the slots of gLensIrisObj and gLensZoomObj, so a
// slot's position decides which operation runs. Unused slots are null.
int32_t irisInit(uint8_t pipe) { kz_velarn_note("lens iris_init(%u)", pipe); return 0; }
int32_t irisSetParam(uint8_t pipe, void *) { kz_velarn_note("lens iris_set_param(%u)", pipe); return 0; }
int32_t irisGetParam(uint8_t pipe, void *) { kz_velarn_note("lens iris_get_param(%u)", pipe); return 0; }
int32_t apertureSet(uint8_t pipe, int32_t pos) { kz_velarn_note("lens piris_set_aperture_pos(%u, %d)", pipe, pos); return 0; }
// Reports position 0 whatever apertureSet was given, since no position is stored; a null pos is
// still logged.
int32_t apertureGet(uint8_t pipe, int32_t *pos) { kz_velarn_note("lens piris_get_aperture_pos(%u)", pipe); if (pos) *pos = 0; return 0; }
int32_t irisExit(uint8_t pipe) { kz_velarn_note("lens iris_exit(%u)", pipe); return 0; }
int32_t zoomInit(uint32_t pipe, int32_t, int32_t) { kz_velarn_note("lens zoom_init(%u)", pipe); return 0; }
int32_t zoomStatus(uint32_t pipe) { kz_velarn_note("lens zoom1_get_status(%u)", pipe); return 0; }
int32_t zoomTo(uint32_t pipe, int32_t pos, int32_t) { kz_velarn_note("lens zoom1_to_dest_pos(%u, %d)", pipe, pos); return 0; }
int32_t zoomExit(uint32_t pipe) { kz_velarn_note("lens zoom_exit(%u)", pipe); return 0; }

} // namespace

extern "C" {
// irisSetParam and irisGetParam each fill two slots, so the log does not tell which slot was
// called.
KZ_API LensIrisObj gLensIrisObj = {irisInit, irisSetParam, irisGetParam, nullptr, nullptr, apertureSet, apertureGet,
                                   irisSetParam, irisGetParam, irisExit, nullptr, nullptr};
// The initialisers are positional: the zoom functions must stay in their slots, after the six that
// the focus table uses.
KZ_API LensAfObj gLensZoomObj = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zoomInit, nullptr,
                                 zoomStatus, nullptr, zoomTo, nullptr, nullptr, nullptr, zoomExit};
}
