// The command dispatcher of "/dev/kz_pool" under a sequence of commands on
// one open file, with copy faults both ways. Each step of the input is 24
// bytes: command, flags, and the values the record's fields are made from.
// After each sequence the table must be consistent.
#include "kz_cmm.h"
#include "kz_osal_user.h"
#include "kz_pool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

const uint32_t kCommands[] = {
    KZ_POOL_IOC_INIT, KZ_POOL_IOC_EXIT, KZ_POOL_IOC_SETCONFIG, KZ_POOL_IOC_GETCONFIG,
    KZ_POOL_IOC_GETBLOCK, KZ_POOL_IOC_RELEASEBLOCK, KZ_POOL_IOC_PHYSADDR2HANDLE, KZ_POOL_IOC_HANDLE2PHYSADDR,
    KZ_POOL_IOC_HANDLE2POOLID, KZ_POOL_IOC_MMAP_POOL, KZ_POOL_IOC_MMAP_META, KZ_POOL_IOC_MUNMAP_POOL,
    KZ_POOL_IOC_GETBLOCKVIRADDR, KZ_POOL_IOC_CREATE_POOL, KZ_POOL_IOC_MARK_DESTROY_POOL, KZ_POOL_IOC_FLUSH_CACHE,
    KZ_POOL_IOC_HANDLE2METAPHYSADDR, KZ_POOL_IOC_GETMETAVIRADDR, KZ_POOL_IOC_INCREF, KZ_POOL_IOC_DECREF,
    KZ_POOL_IOC_CHECKREF, 0xC0047026u,
};
constexpr size_t kStep = 24;

// Put together byte by byte, so an input means the same on any host and needs no alignment: the
// bytes 34 12 00 00 give 0x1234.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void name_of(char *dst, uint8_t sel)
{
    memset(dst, 0, KZ_POOL_NAME_LEN);
    switch (sel % 4) {
    case 1: strcpy(dst, "anonymous"); break;
    case 2: strcpy(dst, "p1"); break;
    case 3: memset(dst, 'x', KZ_POOL_NAME_LEN); break; // not ended within 32 bytes
    default: break;
    }
}

int g_fd = -1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_fd < 0) {
        setenv("KZ_KDRV_LOG", "0", 1);
        kz_osal_user_set_proc_dir(1);
        kz_pool_drv_init();
        g_fd = kz_dev_open("/dev/kz_pool", O_RDWR);
        if (g_fd < 0)
            abort();
    }
    static pool_ioctl_arg a;
    // Results of earlier steps, fed back when a flag asks for it, because made-up ids and
    // addresses seldom hit a block that is really out.
    uint32_t last_vir = 0, last_id = KZ_POOL_NO_BLOCK;
    uint64_t last_phys = 0;
    for (size_t off = 0; off + kStep <= size && off < 64 * kStep; off += kStep) {
        const uint8_t *s = data + off;
        uint32_t cmd = kCommands[s[0] % (sizeof kCommands / sizeof kCommands[0])];
        uint8_t flags = s[1];
        memset(&a, 0, sizeof a);
        // Bits 0 to 7 are the slot, the pool index starts at bit 8. Bit 7 of s[2] also turns the
        // tag into 0x5F, so a made-up slot of 128 or more comes with the wrong tag.
        a.BlockId = (flags & 0x10) ? last_id : (0x5E000000u | (le32(s + 2) & 0x0000FFFFu) | (s[2] & 0x80 ? 0x01000000u : 0));
        a.PoolId = s[6] == 0xFF ? KZ_POOL_NO_POOL : s[6] % 20;
        a.BlkSize = (flags & 0x20) ? uint64_t(le32(s + 7)) << 20 : le32(s + 7) & 0x3FFFF;
        // The offset is at most 63 * 64 = 4032, so it stays within a page of the last address and
        // tries inner addresses as well as starts.
        a.PhysAddr = (flags & 0x40) ? last_phys + (s[11] & 0x3F) * 64 : 0x40000000ull + le32(s + 12) % 0x200000;
        a.VirAddr = (flags & 0x80) ? last_vir + (s[11] >> 6) * 4096 : le32(s + 12);
        a.ModId = s[16] % 36;
        name_of(a.PartitionName, s[17]);
        pool_config c = {};
        c.BlkSize = uint64_t(s[18] % 9) * 4096 + (s[19] & 0x3);
        c.BlkCnt = s[20] == 0xFF ? 257 : s[20] % 9;
        c.MetaSize = (s[21] & 3) * 1000;
        c.CacheMode = s[21] >> 7;
        c.IsSupplementary = (s[21] >> 6) & 1;
        name_of(c.PartitionName, s[22]);
        a.PoolConfig = c;
        // Each entry is a page larger than the one before, or the check for equal sizes in a
        // partition would refuse the plan.
        for (int i = 0; i < 1 + s[23] % 4; i++) {
            a.CommPool[i] = c;
            a.CommPool[i].BlkSize += uint64_t(i) * 4096;
        }
        if (flags & 0x01)
            kz_osal_user_fault(&a, sizeof a, KZ_OSAL_USER_UNREADABLE);
        if (flags & 0x02)
            kz_osal_user_fault(reinterpret_cast<uint8_t *>(&a) + (s[11] % 8) * 145, 1, KZ_OSAL_USER_UNWRITABLE);
        kz_dev_ioctl(g_fd, cmd, &a);
        kz_osal_user_faults_clear();
        // The command's result is not looked at, so after a copy fault last_id may take the id
        // that was sent.
        if (cmd == KZ_POOL_IOC_GETBLOCK && a.BlockId != KZ_POOL_NO_BLOCK)
            last_id = a.BlockId;
        if (cmd == KZ_POOL_IOC_HANDLE2PHYSADDR || cmd == KZ_POOL_IOC_HANDLE2METAPHYSADDR)
            last_phys = a.PhysAddr;
        if ((cmd == KZ_POOL_IOC_GETBLOCKVIRADDR || cmd == KZ_POOL_IOC_GETMETAVIRADDR) && a.VirAddr)
            last_vir = a.VirAddr;
        if (last_id != KZ_POOL_NO_BLOCK && (flags & 0x08))
            kz_pool_releaseblock_withid(last_id, a.ModId);
    }
    // A queued destruction would still change the table, so it has to finish before the check.
    kz_pool_flush_deferred();
    int line = kz_pool_check_table();
    if (line) {
        fprintf(stderr, "pool table inconsistent (check at line %d)\n", line);
        abort();
    }
    // The next input starts from no pools and no configuration.
    kz_dev_ioctl(g_fd, KZ_POOL_IOC_EXIT, nullptr);
    // This follows the exit because a configuration is refused while common pools are up. Entries
    // of size zero count as unused.
    memset(&a, 0, sizeof a);
    kz_dev_ioctl(g_fd, KZ_POOL_IOC_SETCONFIG, &a);
    if (kz_cmm_blocks_out() != 0) {
        fprintf(stderr, "contiguous blocks left after exit\n");
        abort();
    }
    kz_osal_user_log_clear();
    return 0;
}
