// kz_cmm in user space: blocks of a simulated physical address space, backed
// by host memory below 2 GiB on x86-64 and known to the board, so that a
// driver maps and remaps them as it would on the device.
#include "kz_cmm.h"
#include "kz_osal_user.h"

#include <mutex>
#include <set>

namespace {
// The simulated physical range of the blocks (the device's DDR window).
constexpr u32 kBase = 0x40000000u;
constexpr u32 kLimit = 0xC0000000u;

struct Cmm {
    std::mutex mu;
    std::set<kz_block_t *> blocks;
    u32 next = kBase;
    unsigned fail = 0;
};

Cmm &cmm()
{
    static Cmm *c = new Cmm;
    return *c;
}
} // namespace

extern "C" {

kz_block_t *kz_block_alloc(const char *name, u32 size, u32 align, u32 flags, const char *partition)
{
    Cmm &c = cmm();
    std::lock_guard<std::mutex> g(c.mu);
    if (c.fail) {
        c.fail--;
        return nullptr;
    }
    if (align == 0)
        align = 4096;
    if (size == 0 || (align & (align - 1)) || align < 4096)
        return nullptr;
    u32 len = (size + 4095u) & ~4095u;
    if (len < size)
        return nullptr;
    uint64_t phys = (uint64_t(c.next) + align - 1) & ~uint64_t(align - 1);
    if (phys + len > kLimit)
        return nullptr;
    void *host = kz_osal_user_alloc_low(len);
    if (!host)
        return nullptr;
    auto *b = new kz_block_t{u32(phys), 0, len, host};
    c.next = u32(phys + len);
    kz_osal_user_add_phys(b->phys_addr, host, len);
    c.blocks.insert(b);
    return b;
}

int kz_block_free(kz_block_t *block)
{
    Cmm &c = cmm();
    std::lock_guard<std::mutex> g(c.mu);
    if (!c.blocks.erase(block))
        return -22;
    kz_osal_user_remove_phys(block->phys_addr);
    kz_osal_user_free_low(block->cmm, block->size);
    delete block;
    return 0;
}

unsigned int kz_cmm_blocks_out(void)
{
    Cmm &c = cmm();
    std::lock_guard<std::mutex> g(c.mu);
    return unsigned(c.blocks.size());
}

void kz_cmm_fail_next(unsigned int count)
{
    Cmm &c = cmm();
    std::lock_guard<std::mutex> g(c.mu);
    c.fail = count;
}

void *kz_cmm_block_kva(const kz_block_t *block)
{
    return block ? block->cmm : nullptr;
}

} // extern "C"
