// A lens driver double for the continuous-AF table: every slot records its
// call and the status slots answer what the test set (by default the
// start-up combination: zoom 1 at 2, zoom 2 at 6, focus at 2).
#ifndef KZ_LENS_DOUBLE_H
#define KZ_LENS_DOUBLE_H

#include <string>
#include <vector>

#include "kz_3a.h"

namespace kzh {

struct LensDouble {
    static LensAfObj full();        // every slot
    static LensAfObj focusOnly();   // slots 1 to 6
    static LensAfObj zoomOnly();    // slots 7 to 15
    // "name(pipe,a,b)" per call, in order.
    static std::vector<std::string> calls();
    static void clear();
    static int focusStatus, zoom1Status, zoom2Status;
    static int failing;             // slots return this (0: success)
};

} // namespace kzh

#endif
