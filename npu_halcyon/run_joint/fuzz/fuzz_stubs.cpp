// The system library calls of the runtime, the driver and the NPU library,
// for the fuzz builds (which link nothing of the g++ tree). Contiguous
// blocks come from the heap up to a fixed limit, as a finite contiguous pool
// would give them, under fake physical addresses that the mappings resolve
// (the NPU library reads and writes task buffers through KZ_SYS_Mmap), so
// the range walk, the runs and their copies run under the sanitizers.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "kz_sys.h"

namespace {

constexpr uint32_t kLimit = 4u << 20;

struct Block {
    void *vir;
    uint32_t size;
};

std::mutex g_mutex;
std::map<uint64_t, Block> g_blocks;  // by fake physical address
uint64_t g_next = 0x10000000u;
uint64_t g_held = 0;

int32_t alloc(uint64_t *phy, void **vir, uint32_t size, uint32_t align) {
    if (!phy || !vir || size == 0 || size > kLimit || (align & (align - 1)))
        return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
    if (align == 0)
        align = 4096;
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_held + size > 4 * kLimit)
        return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
    void *p = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (!p)
        return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
    uint64_t at = (g_next + align - 1) / align * align;
    g_next = at + size + 4096;
    g_blocks[at] = {p, size};
    g_held += size;
    *vir = p;
    *phy = at;
    return 0;
}

// The block holding [phy, phy + size), or the end.
std::map<uint64_t, Block>::iterator find(uint64_t phy, uint32_t size) {
    auto it = g_blocks.upper_bound(phy);
    if (it == g_blocks.begin())
        return g_blocks.end();
    --it;
    if (phy + size > it->first + it->second.size)
        return g_blocks.end();
    return it;
}

} // namespace

extern "C" {
int32_t KZ_SYS_MemAlloc(uint64_t *phy, void **vir, uint32_t size, uint32_t align, const char *) {
    return alloc(phy, vir, size, align);
}
int32_t KZ_SYS_MemAllocCached(uint64_t *phy, void **vir, uint32_t size, uint32_t align, const char *) {
    return alloc(phy, vir, size, align);
}
int32_t KZ_SYS_MemFree(uint64_t phy, void *vir) {
    std::lock_guard<std::mutex> l(g_mutex);
    auto it = g_blocks.find(phy);
    if (it == g_blocks.end() || it->second.vir != vir)
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    std::free(vir);
    g_held -= it->second.size;
    g_blocks.erase(it);
    return 0;
}
int32_t KZ_SYS_MemFlushCache(uint64_t phy, void *vir, uint32_t size) {
    std::lock_guard<std::mutex> l(g_mutex);
    return phy && vir && find(phy, size) != g_blocks.end() ? 0 : static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
}
int32_t KZ_SYS_MemInvalidateCache(uint64_t phy, void *vir, uint32_t size) {
    return KZ_SYS_MemFlushCache(phy, vir, size);
}
void *KZ_SYS_Mmap(uint64_t phy, uint32_t size) {
    std::lock_guard<std::mutex> l(g_mutex);
    auto it = find(phy, size);
    return it == g_blocks.end() ? nullptr : static_cast<uint8_t *>(it->second.vir) + (phy - it->first);
}
void *KZ_SYS_MmapCache(uint64_t phy, uint32_t size) { return KZ_SYS_Mmap(phy, size); }
int32_t KZ_SYS_Munmap(void *vir, uint32_t) { return vir ? 0 : static_cast<int32_t>(KZ_ERR_SYS_UNEXIST); }
int32_t KZ_SYS_LogPrint(int32_t, const char *, ...) { return 0; }
uint64_t kz_clock_us(void) { return 0; }
}
