// The services the instruction database calls, for its fuzz targets (which
// link no platform library): contiguous memory from the heap at fake
// physical addresses above the bus base, and a printer that discards.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include <map>

extern "C" {

namespace {
std::map<void *, uint64_t> g_blocks;
uint64_t g_next = 0x60000000ull;
} // namespace

int32_t KZ_SYS_MemAlloc(uint64_t *phys, void **vir, uint32_t size, uint32_t align, const char *) {
    if (!phys || !vir || size == 0)
        return -1;
    void *p = aligned_alloc(align ? align : 4096, (size + 4095u) & ~4095u);
    if (!p)
        return -1;
    *vir = p;
    *phys = g_next;
    g_next += (size + 4095u) & ~4095u;
    if (g_next >= 0x80000000ull)
        g_next = 0x60000000ull;
    g_blocks[p] = *phys;
    return 0;
}

int32_t KZ_SYS_MemFree(uint64_t phys, void *vir) {
    auto it = g_blocks.find(vir);
    if (it == g_blocks.end() || it->second != phys)
        abort(); // a free of something not allocated is a fault of the database
    g_blocks.erase(it);
    free(vir);
    return 0;
}

int32_t kz_isp_print(uint32_t, const char *, ...) { return 0; }

} // extern "C"
