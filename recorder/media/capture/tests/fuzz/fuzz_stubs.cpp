// The root prefix for the fuzz build (which links nothing of the g++ tree):
// paths are taken as they are.
#include <stdio.h>

#include "kz_root.h"

extern "C" char *kz_path(const char *abs, char *buf, size_t size)
{
    if (!abs || snprintf(buf, size, "%s", abs) >= (int)size)
        return nullptr;
    return buf;
}
