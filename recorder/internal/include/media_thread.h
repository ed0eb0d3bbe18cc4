// Worker threads of the media objects.
#pragma once

#include "kz_common.h"

// Starts `proc(arg)` as the thread `name` into `h`; false (and `h` NULL) when
// it will not start.
inline bool startNamedThread(HANDLE &h, ThreadProc proc, void *arg, const char *name)
{
    h = CreateThread(proc, 1, arg);
    if (!h)
        return false;
    SetThreadName(h, name);
    ResumeThread(h);
    return true;
}
