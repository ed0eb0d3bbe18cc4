// The rear preview (TRearPrev) as the rear camera reaches it. The preview
// lives with the display library; the rear camera binds to it weakly, so a
// program without the display runs the rear camera with no preview (the
// preview object then cannot be created and StartPrevEx gives 0).
#pragma once

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRearPrev TRearPrev;
typedef struct TVOObjt TVOObjt;

__attribute__((weak)) TRearPrev *CreateRearPrev(void);
__attribute__((weak)) void DestroyRearPrev(TRearPrev *prev);
__attribute__((weak)) int StartRearPrev(TRearPrev *prev, TVOObjt *display, int pool, uint32_t size);
__attribute__((weak)) void StopRearPrev(TRearPrev *prev, int del);
__attribute__((weak)) int SendMF2RearPrev(MediaFrame *mf, void *prev);

#ifdef __cplusplus
}
#endif

// Null-safe calls of the weak functions.
namespace rearprev {
inline TRearPrev *create() { return CreateRearPrev ? CreateRearPrev() : nullptr; }
inline void destroy(TRearPrev *p)
{
    if (DestroyRearPrev && p)
        DestroyRearPrev(p);
}
inline int start(TRearPrev *p, TVOObjt *d, int pool, uint32_t size)
{
    return StartRearPrev && p ? StartRearPrev(p, d, pool, size) : 0;
}
inline void stop(TRearPrev *p, int del)
{
    if (StopRearPrev && p)
        StopRearPrev(p, del);
}
inline MFSinkCallback sink() { return SendMF2RearPrev; }
} // namespace rearprev
