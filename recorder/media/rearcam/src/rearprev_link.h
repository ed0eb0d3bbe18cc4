// The rear preview (TRearPrev, kz_rearprev.h) as the rear camera reaches it:
// null-safe calls, so a camera without a preview object skips them.
#pragma once

#include <stdint.h>

#include "kz_rearprev.h"

namespace rearprev {
inline TRearPrev *create() { return CreateRearPrev(); }
inline void destroy(TRearPrev *p)
{
    if (p)
        DestroyRearPrev(p);
}
inline int start(TRearPrev *p, TVOObjt *d, KZ_POOL pool, uint32_t size) { return p ? StartRearPrev(p, d, pool, size) : 0; }
inline void stop(TRearPrev *p, int del)
{
    if (p)
        StopRearPrev(p, del);
}
inline MFSinkCallback sink() { return SendMF2RearPrev; }
} // namespace rearprev
