// The system library calls of the driver and the NPU library, for the fuzz
// build (which links nothing of the g++ tree). Handle creation allocates no
// contiguous memory; these refuse.
#include "kz_sys.h"

extern "C" {
int32_t KZ_SYS_MemAlloc(uint64_t *, void **, uint32_t, uint32_t, const char *) {
    return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
}
int32_t KZ_SYS_MemAllocCached(uint64_t *, void **, uint32_t, uint32_t, const char *) {
    return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
}
int32_t KZ_SYS_MemFree(uint64_t, void *) { return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST); }
void *KZ_SYS_Mmap(uint64_t, uint32_t) { return nullptr; }
int32_t KZ_SYS_Munmap(void *, uint32_t) { return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST); }
}
