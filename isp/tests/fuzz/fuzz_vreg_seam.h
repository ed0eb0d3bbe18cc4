// The device seam of the fuzz targets that create pipes on the driver side
// of the simulated device: the virtual register commands reach it, and
// memory blocks get 32-bit physical addresses a mapping finds again. The
// back end is not built in: the partition grids the driver hands it are
// read whole and kept as the counts of each pipe's grid.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "isp_sim_itp.h"
#include "isp_sim_vreg.h"
#include "kz_instract_pdb.h"
#include "kz_isp_ioctl.h"
#include "kz_sys.h"

namespace {
uint8_t g_win[0xA0000]; // the ISP window the pipes' registers start from
struct Block {
    uint64_t phys;
    uint8_t *virt;
    uint32_t size;
};
std::vector<Block> g_blocks;
const uint64_t kPhysBase = 0x40000000u;
// A pipe's grid as the back end holds it: held, columns, rows.
struct GridHeld {
    bool held;
    uint32_t cols, rows;
};
GridHeld g_grids[8];
} // namespace

extern "C" {
// Device seam: the virtual register commands reach the driver side.
int kz_dev_ioctl(int, unsigned long req, void *arg) {
    int ret = 0;
    if (kzsim::vregIoctl(ISP_IOC_NR(req), arg, g_win, &ret) && ret != 0)
        return -1;
    return 0;
}
// Blocks get 32-bit physical addresses of their own; a mapping of any
// range inside a block is that part of the block.
int32_t KZ_SYS_MemAlloc(uint64_t *phys, void **vir, uint32_t size, uint32_t, const char *) {
    *vir = calloc(1, size);
    if (!*vir)
        return -1;
    uint64_t next = kPhysBase; // after the last block held
    for (const Block &b : g_blocks)
        if (b.phys + ((b.size + 0xFFFu) & ~0xFFFu) > next)
            next = b.phys + ((b.size + 0xFFFu) & ~0xFFFu);
    *phys = next;
    g_blocks.push_back({*phys, static_cast<uint8_t *>(*vir), size});
    return 0;
}
int32_t KZ_SYS_MemAllocCached(uint64_t *phys, void **vir, uint32_t size, uint32_t align, const char *name) {
    return KZ_SYS_MemAlloc(phys, vir, size, align, name);
}
int32_t KZ_SYS_MemFree(uint64_t phys, void *vir) {
    for (size_t i = 0; i < g_blocks.size(); ++i)
        if (g_blocks[i].phys == phys) {
            g_blocks.erase(g_blocks.begin() + static_cast<long>(i));
            break;
        }
    free(vir);
    return 0;
}
void *KZ_SYS_Mmap(uint64_t phys, uint32_t size) {
    for (const Block &b : g_blocks)
        if (phys >= b.phys && phys - b.phys + size <= b.size)
            return b.virt + (phys - b.phys);
    return nullptr;
}
int32_t KZ_SYS_Munmap(void *, uint32_t) { return 0; }
// The back end's side of the hand-over: the whole entry is read (a grid
// must lie in memory the caller holds).
void kz_isp_sim_itp_grid(uint32_t pipe, const InstractItpType *grid) {
    if (pipe >= 8)
        abort();
    if (!grid) {
        g_grids[pipe] = GridHeld{false, 0, 0};
        return;
    }
    static InstractItpType copy;
    memcpy(&copy, grid, sizeof copy);
    g_grids[pipe] = GridHeld{true, copy.h_partion_num, copy.v_partion_num};
}
}
