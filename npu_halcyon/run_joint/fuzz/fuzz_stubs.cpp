// The system library calls of the package reader, for the fuzz build (which
// links nothing of the g++ tree). Cached blocks come from the heap up to a
// fixed limit, as a finite contiguous pool would give them, so the range
// walk and its copies run under the sanitizers.
#include <cstdlib>

#include "kz_sys.h"

namespace {
constexpr uint32_t kLimit = 4u << 20;
}

extern "C" {
int32_t KZ_SYS_MemAllocCached(uint64_t *phy, void **vir, uint32_t size, uint32_t align, const char *) {
    if (!phy || !vir || size == 0 || size > kLimit || align == 0 || (align & (align - 1)))
        return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
    void *p = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (!p)
        return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
    *vir = p;
    *phy = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    return 0;
}
int32_t KZ_SYS_MemFree(uint64_t phy, void *vir) {
    if (!vir || phy != static_cast<uint64_t>(reinterpret_cast<uintptr_t>(vir)))
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    std::free(vir);
    return 0;
}
int32_t KZ_SYS_MemFlushCache(uint64_t phy, void *vir, uint32_t) {
    return phy && vir ? 0 : static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
}
}
