// kz_pool in user space, driven through "/dev/kz_pool" on the device seam
// and through the functions other kernel modules call, with kz_cmm's
// simulated physical memory behind the pools.
#include "kz_cmm.h"
#include "kz_osal_user.h"
#include "kz_pool.h"
#include "kz_test.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr u32 kErrParam = KZ_POOL_ERR_INVALID_PARAM;

// The record is cleared first, so the bytes after the name are zero. snprintf cuts a longer name
// to 31 characters and ends it, so a name without its end has to be made by hand, as the first
// case does.
pool_config entry(u64 blk, u32 cnt, u64 meta = 0, const char *part = "", u32 cache = 1, u32 supp = 0)
{
    pool_config c;
    memset(&c, 0, sizeof c);
    c.MetaSize = meta;
    c.BlkSize = blk;
    c.BlkCnt = cnt;
    c.CacheMode = cache;
    c.IsSupplementary = supp;
    snprintf(c.PartitionName, sizeof c.PartitionName, "%s", part);
    return c;
}

// Each case runs on a freshly loaded module without pools or configuration. Cases may leave pools,
// blocks and mappings behind: TearDown takes them down and fails the case if contiguous memory is
// still out afterwards.
class Pool : public ::testing::Test {
protected:
    // Faults and injections go first, since a case that stopped early may have left some, and they
    // could break the load itself. The block count is taken before the load so that whatever the
    // load takes is counted too.
    void SetUp() override
    {
        kz_osal_user_log_clear();
        kz_osal_user_faults_clear();
        kz_osal_user_inject_clear();
        kz_osal_user_set_proc_dir(1);
        blocks_before = kz_cmm_blocks_out();
        ASSERT_EQ(kz_pool_drv_init(), 0);
        fd = kz_dev_open("/dev/kz_pool", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    // The order matters. A fault left over could fail the commands below, and a queued destruction
    // has to run before the table is checked. The configuration can be replaced only after the
    // exit, because it is refused while common pools are up.
    void TearDown() override
    {
        kz_osal_user_faults_clear();
        kz_pool_flush_deferred();
        EXPECT_EQ(kz_pool_check_table(), 0);
        EXPECT_EQ(cmd(KZ_POOL_IOC_EXIT, nullptr), 0u);
        // The stored configuration outlives exit: forget it for the next case.
        pool_ioctl_arg a = {};
        cmd(KZ_POOL_IOC_SETCONFIG, &a);
        kz_dev_close(fd);
        kz_pool_drv_exit();
        EXPECT_EQ(kz_cmm_blocks_out(), blocks_before);
    }
    // A negative "on" means the fixture's own file; cases with a second file pass its descriptor.
    // The result is cut to 32 bits so that it compares with the driver's unsigned codes.
    u32 cmd(u32 c, pool_ioctl_arg *a, int on = -1) { return u32(kz_dev_ioctl(on < 0 ? fd : on, c, a)); }
    // Takes at most 16 entries, as nothing here bounds the copy into CommPool. Entries not given
    // stay at size zero, which the driver treats as unused.
    u32 setconfig(std::vector<pool_config> entries)
    {
        pool_ioctl_arg a = {};
        for (size_t i = 0; i < entries.size(); i++)
            a.CommPool[i] = entries[i];
        return cmd(KZ_POOL_IOC_SETCONFIG, &a);
    }
    // A refused creation still returns 0 and reports KZ_POOL_NO_POOL in PoolId, so the expectation
    // here does not catch it. Callers have to compare the returned index.
    u32 create(const pool_config &c)
    {
        pool_ioctl_arg a = {};
        a.PoolConfig = c;
        EXPECT_EQ(cmd(KZ_POOL_IOC_CREATE_POOL, &a), 0u);
        return a.PoolId;
    }
    u32 mark(u32 pool, int on = -1)
    {
        pool_ioctl_arg a = {};
        a.PoolId = pool;
        return cmd(KZ_POOL_IOC_MARK_DESTROY_POOL, &a, on);
    }
    // Serves the block mapping, the metadata mapping and the unmapping alike, since the pool index
    // is the one field these commands are given.
    u32 map(u32 pool, u32 command = KZ_POOL_IOC_MMAP_POOL, int on = -1)
    {
        pool_ioctl_arg a = {};
        a.PoolId = pool;
        return cmd(command, &a, on);
    }
    // The caller's address of a block (0 when refused) and the result.
    u32 viraddr(u32 pool, u64 phys, u32 *res, int on = -1, u32 command = KZ_POOL_IOC_GETBLOCKVIRADDR)
    {
        pool_ioctl_arg a = {};
        a.PoolId = pool;
        a.PhysAddr = phys;
        *res = cmd(command, &a, on);
        return a.VirAddr;
    }
    u32 flush(u64 phys, u32 vir, u32 size)
    {
        pool_ioctl_arg a = {};
        a.PhysAddr = phys;
        a.VirAddr = vir;
        a.BlkSize = 0xFFFFFFFF00000000ull | size; // only the low 32 bits count
        return cmd(KZ_POOL_IOC_FLUSH_CACHE, &a);
    }
    // The text is taken by the length read, and a failed read gives a marker, so that a comparison
    // shows the failure instead of an empty text.
    static std::string proc()
    {
        static char buf[1 << 16];
        size_t len = 0;
        if (kz_osal_user_proc_read("kz_proc/pool", buf, sizeof buf, &len) != 0)
            return "<none>";
        return std::string(buf, len);
    }
    // Searches everything logged since the last clear. A case has to clear the log first where an
    // earlier line could match, or where it expects a line to be absent.
    static bool log_has(const std::string &text) { return std::string(kz_osal_user_log()).find(text) != std::string::npos; }
    int fd = -1;
    unsigned blocks_before = 0;
};

// A block id holds the tag 0x5E in its top byte, the pool index from bit 8 up and the slot in the
// low byte: 0x5E000201 is slot 1 of pool 2. With at most 256 blocks in a pool, the slot fits its
// byte.
TEST_F(Pool, BlockIdsByIdAndBySizeAcrossPartitions)
{
    // The sort compares entry 0 (8192) with entry 1 (4096) and swaps them. The two 8192 entries
    // then meet with equal sizes, which is allowed as their partitions differ, and stay in order.
    ASSERT_EQ(setconfig({entry(8192, 2, 0, "p1"), entry(4096, 2), entry(8192, 1)}), 0u);
    ASSERT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    // Sorted: 4096 anonymous (0), 8192 p1 (1), 8192 anonymous (2).
    u32 first = kz_pool_getblock(0, 4096, nullptr);
    EXPECT_EQ(first, 0x5E000000u);
    // The free list is a stack: the highest block goes first.
    u64 base0 = kz_pool_handle2physaddr(first);
    // Slots count up while addresses go down: a slot tells the order of handing out, not the
    // position in memory. Slot 1 is therefore one block below slot 0.
    EXPECT_EQ(kz_pool_getblock(0, 4096, nullptr), 0x5E000001u);
    EXPECT_EQ(kz_pool_handle2physaddr(0x5E000001u), base0 - 4096);
    kz_osal_user_log_clear();
    EXPECT_EQ(kz_pool_getblock(0, 4096, nullptr), KZ_POOL_NO_BLOCK);
    EXPECT_TRUE(log_has("Get block fail!Pool[0] has no free block of size=0x1000"));
    // Pool 0 is also empty by now, yet the message is about the size, so the size is checked
    // before the free list.
    EXPECT_EQ(kz_pool_getblock(0, 4097, nullptr), KZ_POOL_NO_BLOCK);
    EXPECT_TRUE(log_has("Get block fail!The block size of pool[0] is not large enough!"));
    EXPECT_EQ(kz_pool_getblock(7, 1, nullptr), KZ_POOL_NO_BLOCK);
    // By size: pool 0 is empty, the walk goes on to the anonymous 8192 pool.
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 100, nullptr), 0x5E000200u);
    // Pool 2 has blocks of the same size, so the name alone decides that pool 1 serves this.
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 5000, "p1"), 0x5E000100u);
    kz_osal_user_log_clear();
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 8193, "p1"), KZ_POOL_NO_BLOCK);
    EXPECT_TRUE(log_has("Get block fail!Can't find a block of size 0x2001 in 'p1' partation"));
    // An empty name is no "anonymous".
    pool_ioctl_arg a = {};
    a.PoolId = KZ_POOL_NO_POOL;
    a.BlkSize = 4096;
    // Pool 2 now has a free block large enough for the request below, which leaves the partition
    // name as the reason for the refusal.
    kz_pool_releaseblock(0x5E000200u);
    EXPECT_EQ(cmd(KZ_POOL_IOC_GETBLOCK, &a), 0u);
    EXPECT_EQ(a.BlockId, KZ_POOL_NO_BLOCK);
    // A name not ended within its 32 bytes is cut, not read beyond.
    memset(a.PartitionName, 'x', sizeof a.PartitionName);
    // A value the command does not set, to show that a refusal leaves it alone.
    a.PhysAddr = 0x1234;
    EXPECT_EQ(cmd(KZ_POOL_IOC_GETBLOCK, &a), 0u);
    EXPECT_EQ(a.BlockId, KZ_POOL_NO_BLOCK);
    EXPECT_EQ(a.PartitionName[31], 'x'); // written back as sent
    EXPECT_EQ(a.PhysAddr, 0x1234u);
}

TEST_F(Pool, SupplementaryWalkAndMarkedPoolsHandOutNothing)
{
    ASSERT_EQ(create(entry(4096, 1, 0, "anonymous", 1, 1)), 0u);
    ASSERT_EQ(create(entry(4096, 1, 0, "anonymous", 1, 0)), 1u);
    // User pools are not common: only the supplementary one serves by size.
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 4096, nullptr), 0x5E000000u);
    // Pool 1 still has its block, but a pool that is neither common nor supplementary is reached
    // by its index alone.
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 4096, nullptr), KZ_POOL_NO_BLOCK);
    EXPECT_EQ(kz_pool_releaseblock(0x5E000000u), 0u);
    EXPECT_EQ(mark(0), 0u); // not the top: only marked
    // The block went back before the mark, so the pool is not empty and the mark is what stops
    // both ways of asking.
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 4096, nullptr), KZ_POOL_NO_BLOCK);
    EXPECT_EQ(kz_pool_getblock(0, 4096, nullptr), KZ_POOL_NO_BLOCK);
    EXPECT_TRUE(log_has("Get block fail!Pool[0] status is not active!"));
}

TEST_F(Pool, ReferenceCountersSaturateAndDrop)
{
    ASSERT_EQ(create(entry(4096, 2)), 0u);
    u32 id = kz_pool_getblock(0, 1, nullptr);
    // A counter is four bits wide and stops at 15, while the separate total goes on to 16.
    // checkref adds up the counters, so it answers 15 here and would not show the difference.
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(kz_pool_incref(id, KZ_POOL_MOD_VENC), 0u);
    EXPECT_EQ(kz_pool_checkref(id), 15);
    EXPECT_TRUE(proc().find("\nBlockId\tISP\tIVPS\tVO\tVENC\tJENC\tVDEC\tJDEC\tUSER\n0\t0\t0\t0\t15\t0\t0\t0\t0\n\n") !=
                std::string::npos);
    // A drop by a module at 0 leaves the counters but lowers the total.
    EXPECT_EQ(kz_pool_decref(id, KZ_POOL_MOD_VO), 0u);
    EXPECT_EQ(kz_pool_checkref(id), 15);
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(kz_pool_decref(id, KZ_POOL_MOD_VENC), 0u);
    EXPECT_EQ(kz_pool_checkref(id), 0);
    // Total now 16 - 1 - 15 = 0; a further drop changes nothing (word 0).
    EXPECT_EQ(kz_pool_decref(id, KZ_POOL_MOD_VENC), 0u);
    EXPECT_EQ(map(0), 0u);
    // Being busy is judged by the total. Without the drop by the module at 0 above, the total
    // would be 16 - 15 = 1 and the pool could not be unmapped, though every counter reads 0.
    EXPECT_EQ(map(0, KZ_POOL_IOC_MUNMAP_POOL), 0u); // total 0: not busy

    // Module id classes, each counter in its nibble.
    struct {
        u32 mod;
        u32 res;
        s32 sum;
        // All eight counters packed together, four bits each. One reference by module 7 sits in
        // the fourth nibble and reads 0x1000.
        u64 word;
    } cases[] = {
        {17, 0, 1, 0x1}, {13, 0, 1, 0x10}, {3, 0, 1, 0x100}, {7, 0, 1, 0x1000}, {9, 0, 1, 0x10000},
        {8, 0, 1, 0x100000}, {10, 0, 1, 0x1000000}, {18, 0, 1, 0x10000000},
        {5, KZ_POOL_ERR_UNSUPPORTED, 0, 0}, {32, KZ_POOL_ERR_UNSUPPORTED, 0, 0},
        {0, kErrParam, 0, 0}, {33, kErrParam, 0, 0},
    };
    // The cases share one block, so each has to drop what it took: a reference left behind would
    // raise the sum seen by all later cases.
    for (auto &c : cases) {
        kz_osal_user_log_clear();
        EXPECT_EQ(kz_pool_incref(id, c.mod), c.res) << c.mod;
        EXPECT_EQ(kz_pool_checkref(id), c.sum) << c.mod;
        if (c.res == 0) {
            char want[80];
            snprintf(want, sizeof want, "sumRefCnt:1,detailed refcnt:0x%llx", (unsigned long long)c.word);
            EXPECT_TRUE(log_has(want)) << c.mod;
        }
        EXPECT_EQ(kz_pool_decref(id, c.mod), c.res == 0 ? 0u : (c.mod >= 1 && c.mod <= 32 ? 0u : kErrParam))
            << c.mod; // word 0 for unsupported ones: nothing to drop
    }
    // With a reference held the word is no longer 0, so the drop by module 5 does not end early as
    // it did in the loop. It gets as far as looking for the module's counter and is refused.
    kz_pool_incref(id, KZ_POOL_MOD_VENC);
    EXPECT_EQ(kz_pool_decref(id, 5), KZ_POOL_ERR_UNSUPPORTED);
    EXPECT_EQ(kz_pool_checkref(id), 1);
    kz_pool_decref(id, KZ_POOL_MOD_VENC);
    // Ids of another tag or pool are refused everywhere.
    for (u32 bad : {0x5F000000u, 0x00000000u, 0x5E000100u}) {
        // The first two ids have a wrong tag. The third has the right one but names pool 1, which
        // this case does not create.
        EXPECT_EQ(kz_pool_incref(bad, 7), kErrParam);
        EXPECT_EQ(kz_pool_decref(bad, 7), kErrParam);
        EXPECT_EQ(kz_pool_checkref(bad), -1);
        EXPECT_EQ(kz_pool_releaseblock(bad), kErrParam);
        EXPECT_EQ(kz_pool_releaseblock_withid(bad, 7), kErrParam);
    }
    // One of the pool's two blocks is still free, so module id 0 is the reason for the refusal.
    EXPECT_EQ(kz_pool_getblock_withid(0, 1, nullptr, 0), KZ_POOL_NO_BLOCK);
}

TEST_F(Pool, DeferredReleaseReturnsThroughTheLastHolder)
{
    // With a single block in the pool, whether getblock succeeds tells directly whether the block
    // has come back.
    ASSERT_EQ(create(entry(4096, 1)), 0u);
    // Taking a block with a module id also takes that module's reference. Together with the one
    // for IVPS this makes the 0x11 expected in the log: one in each of the two lowest nibbles.
    u32 id = kz_pool_getblock_withid(0, 1, nullptr, KZ_POOL_MOD_VIN);
    ASSERT_EQ(id, 0x5E000000u);
    EXPECT_EQ(kz_pool_incref(id, KZ_POOL_MOD_IVPS), 0u);
    // The owner's release succeeds although references remain. It only marks the block to go back
    // once the last of them is dropped, so callers must not take 0 to mean that the block is free.
    EXPECT_EQ(kz_pool_releaseblock(id), 0u);
    EXPECT_TRUE(log_has("Block is busy and will defer release!Blockid:0x5e000000,module detailed refcnt:0x11."));
    EXPECT_EQ(kz_pool_getblock(0, 1, nullptr), KZ_POOL_NO_BLOCK);
    EXPECT_EQ(kz_pool_releaseblock_withid(id, KZ_POOL_MOD_VIN), 0u);
    EXPECT_EQ(kz_pool_getblock(0, 1, nullptr), KZ_POOL_NO_BLOCK); // IVPS still holds it
    EXPECT_EQ(kz_pool_releaseblock_withid(id, 5), kErrParam);
    EXPECT_TRUE(log_has("Invalid param!Blockid:0x5e000000,ModId:5"));
    EXPECT_EQ(kz_pool_releaseblock_withid(id, KZ_POOL_MOD_IVPS), 0u);
    EXPECT_EQ(kz_pool_checkref(id), 0);
    kz_osal_user_log_clear();
    // Releasing a block that is already back is accepted and changes nothing. The plain call logs
    // it as information, the call with a module id as an error, and both return 0.
    EXPECT_EQ(kz_pool_releaseblock(id), 0u);
    EXPECT_TRUE(log_has("[Info]:Blockid:0x5e000000 has been released!"));
    EXPECT_EQ(kz_pool_releaseblock_withid(id, 7), 0u);
    EXPECT_TRUE(log_has("[Error]:Blockid:0x5e000000 has been released!"));
    EXPECT_EQ(kz_pool_getblock(0, 1, nullptr), id);
}

TEST_F(Pool, TranslationsAndMetadataPlacement)
{
    // The metadata area comes first, then the blocks: 4 * 4096 = 16384 bytes of records and 4 *
    // 8192 = 32768 bytes of blocks in one contiguous piece.
    ASSERT_EQ(create(entry(8192, 4, 100)), 0u); // metadata rounded to 4096
    ASSERT_EQ(create(entry(4096, 1)), 1u);
    u32 ids[4];
    for (auto &i : ids)
        i = kz_pool_getblock(0, 1, nullptr);
    u64 phys0 = kz_pool_handle2physaddr(ids[0]);
    u64 pool_phys = phys0 - 3 * 8192 - 4 * 4096; // the first block went first
    for (u32 s = 0; s < 4; s++) {
        // A record belongs to the block's position in memory, not to its slot. Slot 0 has the
        // highest block and so record 3, slot 3 has the lowest block and record 0.
        EXPECT_EQ(kz_pool_handle2metaphysaddr(ids[s]), pool_phys + (3 - s) * 4096) << s;
        kz_kva_t kva = kz_pool_handle2metakvirtaddr(ids[s]);
        ASSERT_NE(kva, 0u);
        // The kernel address must be the simulated memory itself, not a copy, or what the kernel
        // writes would not be seen through the physical address.
        EXPECT_EQ((void *)kva, kz_osal_user_phys(u32(pool_phys + (3 - s) * 4096), 4096)) << s;
        EXPECT_EQ(kz_pool_handle2poolid(ids[s]), 0);
        EXPECT_EQ(kz_pool_handle2blksize(ids[s]), 8192u);
        EXPECT_EQ(kz_pool_physaddr2handle(kz_pool_handle2physaddr(ids[s])), ids[s]);
    }
    // For a pool without metadata the answer is 0, the same as for a bad id. The log line is what
    // tells the two apart.
    u32 nometa = kz_pool_getblock(1, 1, nullptr);
    EXPECT_EQ(kz_pool_handle2metaphysaddr(nometa), 0u);
    EXPECT_EQ(kz_pool_handle2metakvirtaddr(nometa), 0u);
    EXPECT_TRUE(log_has("BlockId :0x5e000100 metasize is zero!"));
    // The lookup matches the exact start of a block, so an address four bytes into it finds
    // nothing.
    EXPECT_EQ(kz_pool_physaddr2handle(phys0 + 4), KZ_POOL_NO_BLOCK);
    EXPECT_EQ(kz_pool_physaddr2handle(0), KZ_POOL_NO_BLOCK);

    // Failure values; 0xFFFFFFFF quietly for the first three.
    kz_osal_user_log_clear();
    EXPECT_EQ(kz_pool_handle2physaddr(KZ_POOL_NO_BLOCK), 0u);
    EXPECT_EQ(kz_pool_handle2metaphysaddr(KZ_POOL_NO_BLOCK), 0u);
    EXPECT_EQ(kz_pool_handle2metakvirtaddr(KZ_POOL_NO_BLOCK), 0u);
    EXPECT_STREQ(kz_osal_user_log(), "");
    EXPECT_EQ(kz_pool_handle2poolid(KZ_POOL_NO_BLOCK), -1);
    EXPECT_EQ(kz_pool_handle2blksize(KZ_POOL_NO_BLOCK), 0u);
    // Pool 1 exists but has a single block, so slot 5 holds nothing. The other id fails on its tag
    // already.
    u32 empty = 0x5E000105u, tag0 = 0x00000000u;
    EXPECT_EQ(kz_pool_handle2physaddr(empty), 0u);
    EXPECT_TRUE(log_has("Get block phyaddr fail!BlockId :0x5e000105 invalid!"));
    EXPECT_EQ(kz_pool_handle2metaphysaddr(empty), 0u);
    EXPECT_EQ(kz_pool_handle2poolid(empty), -1);
    EXPECT_EQ(kz_pool_handle2poolid(tag0), -1);
    EXPECT_EQ(kz_pool_handle2blksize(empty), 4096u); // neither slot nor status looked at
    EXPECT_EQ(kz_pool_handle2blksize(0x5F000100u), 0u);
}

TEST_F(Pool, MappingsShareTheBlocksAcrossFiles)
{
    ASSERT_EQ(create(entry(4096, 2, 4096)), 0u);
    int fd2 = kz_dev_open("/dev/kz_pool", O_RDWR);
    ASSERT_GE(fd2, 0);
    u32 id = kz_pool_getblock(0, 1, nullptr);
    u64 phys = kz_pool_handle2physaddr(id);
    u32 res;
    // A mapping belongs to the open file, so a block that is out and valid still has no address
    // for a file that has not mapped its pool.
    EXPECT_EQ(viraddr(0, phys, &res), 0u);
    EXPECT_EQ(res, KZ_POOL_ERR_NOT_PERM);
    ASSERT_EQ(map(0), 0u);
    u32 v1 = viraddr(0, phys, &res);
    ASSERT_EQ(res, 0u);
    // Mapping twice is accepted with a note and keeps the first mapping, so addresses already
    // given out remain valid.
    EXPECT_EQ(map(0), 0u);
    EXPECT_TRUE(log_has("Pool[0] mmapped already!"));
    EXPECT_EQ(viraddr(0, phys, &res), v1);
    ASSERT_EQ(map(0, KZ_POOL_IOC_MMAP_POOL, fd2), 0u);
    u32 v2 = viraddr(0, phys, &res, fd2);
    ASSERT_EQ(res, 0u);
    ASSERT_NE(v1, 0u);
    // The pattern is written through one file's mapping and read through the other's, which shows
    // that both reach the same memory. The address comes back in 32 bits, so the mappings must lie
    // below 4 GiB for these casts to work.
    for (u32 i = 0; i < 4096; i++)
        reinterpret_cast<u8 *>(uintptr_t(v1))[i] = u8(i * 7 + 3);
    for (u32 i = 0; i < 4096; i++)
        ASSERT_EQ(reinterpret_cast<u8 *>(uintptr_t(v2))[i], u8(i * 7 + 3)) << i;
    // Free blocks and inner addresses do not translate.
    u64 other = phys == kz_pool_handle2physaddr(id) ? phys - 4096 : phys + 4096;
    // The first block handed out is the higher of the two, so the address 4096 below it is a real
    // block start, refused because that block is free.
    EXPECT_EQ(viraddr(0, other, &res), 0u);
    EXPECT_EQ(res, kErrParam);
    EXPECT_EQ(viraddr(0, phys + 16, &res), 0u);
    EXPECT_EQ(res, kErrParam);
    EXPECT_EQ(viraddr(0, 0, &res), 0u);
    EXPECT_EQ(res, kErrParam);
    EXPECT_EQ(viraddr(9, phys, &res), 0u);
    EXPECT_EQ(res, kErrParam);
    // Metadata: slot 0 owns the last record.
    ASSERT_EQ(map(0, KZ_POOL_IOC_MMAP_META), 0u);
    u64 meta = kz_pool_handle2metaphysaddr(id);
    u32 mv = viraddr(0, meta, &res, -1, KZ_POOL_IOC_GETMETAVIRADDR);
    ASSERT_EQ(res, 0u);
    // Written through the caller's mapping and read through the kernel's address below: the last
    // of the 64 bytes has to arrive.
    memset(reinterpret_cast<void *>(uintptr_t(mv)), 0x5A, 64);
    EXPECT_EQ(reinterpret_cast<u8 *>(kz_pool_handle2metakvirtaddr(id))[63], 0x5A);
    // Unmapping waits for the references.
    kz_pool_incref(id, KZ_POOL_MOD_USER);
    EXPECT_EQ(map(0, KZ_POOL_IOC_MUNMAP_POOL), KZ_POOL_ERR_BUSY);
    // A refused unmapping must leave the mapping as it was, at the same address.
    EXPECT_EQ(viraddr(0, phys, &res), v1);
    kz_pool_releaseblock_withid(id, KZ_POOL_MOD_USER);
    EXPECT_EQ(map(0, KZ_POOL_IOC_MUNMAP_POOL), 0u);
    EXPECT_EQ(viraddr(0, phys, &res), 0u);
    // Unmapping a pool that is not mapped counts as success, so the log is the only sign that
    // there was nothing to do.
    EXPECT_EQ(map(0, KZ_POOL_IOC_MUNMAP_POOL), 0u);
    EXPECT_TRUE(log_has("Pool[0] is not mapped"));
    EXPECT_EQ(map(0, KZ_POOL_IOC_MUNMAP_POOL, fd2), 0u);
    kz_dev_close(fd2);
}

TEST_F(Pool, FlushShortensAtTheAreaEnds)
{
    ASSERT_EQ(create(entry(4096, 2, 4096, "", 1)), 0u);
    // Two blocks: the one handed out is not at the pool's start, which the
    // area search would count to pool 0's end (both ends included).
    ASSERT_EQ(create(entry(4096, 2, 0, "", 0)), 1u);
    u32 id0 = kz_pool_getblock(0, 1, nullptr); // the last block of the area
    u64 phys = kz_pool_handle2physaddr(id0);
    u64 meta = kz_pool_handle2metaphysaddr(id0); // the last metadata record
    u32 res;
    ASSERT_EQ(map(0, KZ_POOL_IOC_MMAP_META), 0u);
    EXPECT_EQ(flush(meta, 0x1000, 64), KZ_POOL_ERR_NOT_PERM); // needs the block mapping
    ASSERT_EQ(map(0), 0u);
    u32 v = viraddr(0, phys, &res);
    u32 mv = viraddr(0, meta, &res, -1, KZ_POOL_IOC_GETMETAVIRADDR);
    kz_osal_user_log_clear();
    // 12288 bytes are asked for but 4096 are left from the last block to the end of the area. The
    // flush is shortened to that and still succeeds.
    EXPECT_EQ(flush(phys, v, 4096 + 8192), 0u);
    EXPECT_TRUE(log_has("Size=12288,destSize=4096"));
    kz_osal_user_log_clear();
    // The last metadata record ends where the first block begins. Cutting the length here keeps a
    // metadata flush from running on into the blocks, though they belong to the same pool.
    EXPECT_EQ(flush(meta, mv, 8192), 0u);
    EXPECT_TRUE(log_has("Size=8192,destSize=4096"));
    // The physical and the virtual address must name the same byte. One page apart they are
    // refused, since otherwise the range flushed would not be the one checked.
    EXPECT_EQ(flush(phys, v + 4096, 16), kErrParam);
    EXPECT_TRUE(log_has("not equal to VirAddr"));
    EXPECT_EQ(flush(phys, 0, 16), kErrParam);
    EXPECT_EQ(flush(phys, v, 0), kErrParam);
    EXPECT_EQ(flush(0x10, v, 16), kErrParam);
    // A non-cached pool needs no flush.
    u32 id1 = kz_pool_getblock(1, 1, nullptr);
    ASSERT_EQ(map(1), 0u);
    EXPECT_TRUE(log_has("mmap nocache"));
    u32 v1 = viraddr(1, kz_pool_handle2physaddr(id1), &res);
    // Mapping has logged its own lines, so the log is emptied to make the missing success line
    // below mean something.
    kz_osal_user_log_clear();
    EXPECT_EQ(flush(kz_pool_handle2physaddr(id1), v1, 4096), 0u);
    EXPECT_TRUE(log_has("No need flush!Pool[1] is nocache type!"));
    EXPECT_FALSE(log_has("flush success"));
}

TEST_F(Pool, MmapMapsOnlyPoolMemory)
{
    ASSERT_EQ(create(entry(4096, 2, 4096)), 0u);
    u32 id = kz_pool_getblock(0, 1, nullptr);
    // Two metadata pages are followed by two block pages. The block handed out is the upper one
    // and its record the second page, so the area starts one page lower.
    u64 meta_base = kz_pool_handle2metaphysaddr(id) - 4096; // slot 0 owns the last record
    u64 blk_base = meta_base + 2 * 4096;
    // Stands for the state of an open file. Mapping refuses a file without it, as the end of the
    // case shows.
    int dummy = 1;
    struct file f = {};
    f.private_data = &dummy;
    // A range has to lie wholly within one area. With 8192 bytes of blocks, 12288 from the start
    // and 8192 from the second block both end a page too far, and a start at 8192 is past the end
    // already.
    struct {
        u64 phys;
        unsigned long len;
        int rc;
    } cases[] = {
        {blk_base, 8192, 0}, {blk_base + 4096, 4096, 0}, {meta_base, 8192, 0},
        {blk_base, 12288, -1}, {blk_base + 4096, 8192, -1}, {blk_base + 8192, 4096, -1},
        {meta_base - 4096, 4096, -1}, {0, 4096, -1}, {0xFFFFF000, 4096, -1},
    };
    for (auto &c : cases) {
        struct vm_area_struct vma = {};
        // The start is 0 from the initialiser, so the end is also the length. The physical address
        // travels as a page number in vm_pgoff.
        vma.vm_end = c.len;
        vma.vm_pgoff = (unsigned long)(c.phys >> 12);
        vma.vm_file = &f;
        f.f_flags = 0;
        EXPECT_EQ(kz_pool_dev_mmap(&f, &vma), c.rc) << std::hex << c.phys << " " << c.len;
        if (c.rc == 0) {
            EXPECT_EQ(vma.vm_page_prot.pgprot, 1ul); // cached
            EXPECT_EQ((void *)vma.kz_addr, kz_osal_user_phys(u32(c.phys), c.len));
        }
    }
    struct vm_area_struct vma = {};
    vma.vm_end = 4096;
    vma.vm_pgoff = (unsigned long)(blk_base >> 12);
    f.f_flags = 0x1000; // any of the O_SYNC bits: write-combined
    EXPECT_EQ(kz_pool_dev_mmap(&f, &vma), 0);
    EXPECT_EQ(vma.vm_page_prot.pgprot, 2ul);
    vma.vm_end = 0;
    EXPECT_EQ(kz_pool_dev_mmap(&f, &vma), -1);
    f.private_data = nullptr;
    // The length is valid again, so the missing private data is the one thing left to refuse.
    vma.vm_end = 4096;
    EXPECT_EQ(kz_pool_dev_mmap(&f, &vma), -1);
}

TEST_F(Pool, ConfigurationSortAndRefusals)
{
    pool_ioctl_arg a = {};
    EXPECT_EQ(cmd(KZ_POOL_IOC_GETCONFIG, &a), KZ_POOL_ERR_NOT_CONFIG);
    EXPECT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), KZ_POOL_ERR_NOT_CONFIG);
    // The sort skips the zero-size entry, so 8192 and 4096 change places around it. The unused
    // entry keeps both its index and its count of 3.
    ASSERT_EQ(setconfig({entry(8192, 1), entry(0, 3), entry(4096, 2)}), 0u);
    // Filled with a pattern so that the zeros expected below must have come from the driver.
    memset(&a, 0xEE, sizeof a);
    ASSERT_EQ(cmd(KZ_POOL_IOC_GETCONFIG, &a), 0u);
    EXPECT_EQ(a.CommPool[0].BlkSize, 4096u);
    EXPECT_EQ(a.CommPool[1].BlkSize, 0u);
    EXPECT_EQ(a.CommPool[1].BlkCnt, 3u);
    EXPECT_EQ(a.CommPool[2].BlkSize, 8192u);
    EXPECT_STREQ(a.CommPool[0].PartitionName, "anonymous");
    EXPECT_STREQ(a.CommPool[5].PartitionName, "anonymous");
    EXPECT_EQ(a.BlockId, 0u); // the rest of the record comes back as zeros
    EXPECT_EQ(a.ModId, 0u);

    std::vector<pool_config> last_bad(16, entry(0, 0));
    // The sort's outer loop checks entries 0 to 14; entry 15 is checked after it. A bad last entry
    // shows that this final check is there.
    last_bad[15] = entry(4096, 257);
    // 16 MiB * 256 is 0x100000000, one more than a 32-bit size holds. One byte of metadata takes a
    // page for each block and brings the smaller blocks to the same sum; without it they need
    // 0xFFF00000, which fits. A size of all ones must be refused before rounding, because adding
    // 4095 to it would wrap and round down to 0.
    struct {
        const char *what;
        std::vector<pool_config> plan;
        u32 res;
        const char *line;
    } cases[] = {
        {"same size, same partition", {entry(4096, 1), entry(4096, 1)}, kErrParam,
         "The block size of pool[0] and pool[1] must be different!"},
        {"same size, other partitions", {entry(4096, 1, 0, "a"), entry(4096, 1, 0, "b")}, 0, nullptr},
        {"257 blocks first", {entry(4096, 257)}, kErrParam, "The BlkCnt of Pool[0] is out of range!BlkCnt=257"},
        {"257 blocks last", last_bad, kErrParam, "The BlkCnt of Pool[15] is out of range!BlkCnt=257"},
        {"4 GiB", {entry(16u << 20, 256)}, kErrParam,
         "The size of Pool[0] is out of range!PoolSize=0x100000000"},
        {"4 GiB with metadata", {entry((16u << 20) - 4096, 256, 1)}, kErrParam, "PoolSize=0x100000000"},
        {"just below 4 GiB", {entry((16u << 20) - 4096, 256, 0)}, 0, nullptr},
        {"a 64-bit block size", {entry(~0ull, 1)}, kErrParam, "The size of Pool[0] is out of range!"},
    };
    for (auto &c : cases) {
        // A plan known to be good is stored before each case, so that after a refusal the old one
        // can be recognised by its size of 12288.
        ASSERT_EQ(setconfig({entry(12288, 1)}), 0u);
        kz_osal_user_log_clear();
        EXPECT_EQ(setconfig(c.plan), c.res) << c.what;
        if (c.line) {
            EXPECT_TRUE(log_has(c.line)) << c.what;
        }
        memset(&a, 0, sizeof a);
        cmd(KZ_POOL_IOC_GETCONFIG, &a);
        if (c.res) {
            EXPECT_EQ(a.CommPool[0].BlkSize, 12288u) << c.what << ": the stored one stays";
        }
    }
    ASSERT_EQ(setconfig({entry(4096, 1)}), 0u);
    ASSERT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    // While common pools are up the plan they were made from is kept, and a new one is refused
    // even if valid.
    EXPECT_EQ(setconfig({entry(8192, 1)}), KZ_POOL_ERR_NOT_PERM);
    cmd(KZ_POOL_IOC_GETCONFIG, &a);
    EXPECT_EQ(a.CommPool[0].BlkSize, 4096u);
    // Creation refuses the same sizes.
    pool_ioctl_arg c = {};
    c.PoolConfig = entry(16u << 20, 256);
    // The refusal shows in PoolId alone, as the command itself returns 0.
    EXPECT_EQ(cmd(KZ_POOL_IOC_CREATE_POOL, &c), 0u);
    EXPECT_EQ(c.PoolId, KZ_POOL_NO_POOL);
    EXPECT_TRUE(log_has("Create pool fail!Invalid param:BlkSize=16777216,BlkCnt=256"));
    c.PoolConfig = entry(4096, 0);
    EXPECT_EQ(cmd(KZ_POOL_IOC_CREATE_POOL, &c), 0u);
    EXPECT_EQ(c.PoolId, KZ_POOL_NO_POOL);
}

TEST_F(Pool, InitNamesIndicesAndRollsBack)
{
    ASSERT_EQ(create(entry(4096, 1)), 0u);
    ASSERT_EQ(create(entry(4096, 1)), 1u);
    EXPECT_TRUE(log_has("Create user pool success!Pool name='user_pool_1',Partition name='anonymous'"));
    // The second common pool (3 GiB) cannot be had: the first is given back.
    ASSERT_EQ(setconfig({entry(4096, 2), entry(24u << 20, 128)}), 0u);
    unsigned out = kz_cmm_blocks_out();
    EXPECT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), KZ_POOL_ERR_NO_MEM);
    EXPECT_TRUE(log_has("Pool init(Pool name='comm_pool_1', size=3221225472, align=0x1000,Partition name='anonymous') failed!"));
    EXPECT_EQ(kz_cmm_blocks_out(), out);
    EXPECT_EQ(kz_pool_getblock(2, 1, nullptr), KZ_POOL_NO_BLOCK);
    ASSERT_EQ(setconfig({entry(4096, 2), entry(8192, 1), entry(12288, 1)}), 0u);
    kz_osal_user_log_clear();
    ASSERT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    // Common pools are named from 0 in their own count, while their index follows the pools
    // already there: comm_pool_0 is pool 2 here.
    EXPECT_TRUE(log_has("Pool init success!Pool name='comm_pool_0',Partition name='anonymous'"));
    EXPECT_TRUE(log_has("Pool init success!Pool name='comm_pool_2'"));
    // Pools 0 and 1 have the same block size but are user pools, so the walk passes them by. The
    // shift drops the slot and leaves the tag and the pool index.
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 4096, nullptr) >> 8, 0x5E0002u);
    EXPECT_EQ(kz_pool_getblock(4, 12288, nullptr), 0x5E000400u);
    EXPECT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    EXPECT_TRUE(log_has("Init already"));
    // The repeated init must not have added the pools a second time; the next index is still
    // unused.
    EXPECT_EQ(kz_pool_getblock(5, 1, nullptr), KZ_POOL_NO_BLOCK);
    // Exit, then init again from the stored configuration.
    ASSERT_EQ(cmd(KZ_POOL_IOC_EXIT, nullptr), 0u);
    EXPECT_EQ(kz_cmm_blocks_out(), blocks_before);
    ASSERT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    // The exit also took the two user pools, so the common ones now start at index 0 and the
    // largest is pool 2 instead of 4.
    EXPECT_EQ(kz_pool_getblock(2, 12288, nullptr), 0x5E000200u);
    EXPECT_EQ(kz_pool_handle2blksize(0x5E000200u), 12288u);
}

TEST_F(Pool, SixteenPoolsAndDestructionFromTheTop)
{
    for (u32 i = 0; i < 16; i++)
        ASSERT_EQ(create(entry(4096, 1)), i);
    pool_ioctl_arg a = {};
    a.PoolConfig = entry(4096, 1);
    EXPECT_EQ(cmd(KZ_POOL_IOC_CREATE_POOL, &a), 0u);
    EXPECT_EQ(a.PoolId, KZ_POOL_NO_POOL);
    EXPECT_TRUE(log_has("Create pool fail!The number of pools exceeds the limit 16!"));
    // Common pools would not fit beside them either: init refuses, takes nothing.
    ASSERT_EQ(setconfig({entry(8192, 1)}), 0u);
    unsigned out = kz_cmm_blocks_out();
    // There is no index left for the common pool, and the refusal has to come without any memory
    // being kept, as the block count shows.
    EXPECT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), KZ_POOL_ERR_POOL_ID);
    EXPECT_EQ(kz_cmm_blocks_out(), out);
    EXPECT_EQ(kz_pool_getblock(KZ_POOL_NO_POOL, 8192, nullptr), KZ_POOL_NO_BLOCK);
    ASSERT_EQ(cmd(KZ_POOL_IOC_EXIT, nullptr), 0u);

    ASSERT_EQ(create(entry(4096, 1)), 0u);
    ASSERT_EQ(create(entry(4096, 1)), 1u);
    u32 id = kz_pool_getblock(1, 1, nullptr);
    kz_pool_incref(id, KZ_POOL_MOD_VENC);
    // A reference stops the marking altogether. A block that is merely out does not, as the second
    // attempt shows once the reference is dropped.
    EXPECT_EQ(mark(1), KZ_POOL_ERR_BUSY);
    kz_pool_decref(id, KZ_POOL_MOD_VENC);
    EXPECT_EQ(mark(9), KZ_POOL_ERR_POOL_ID);
    // Pools are freed from the highest index down, so pool 0 has to wait for pool 1 and is only
    // marked.
    EXPECT_EQ(mark(0), 0u);
    EXPECT_TRUE(log_has("Mark Pool[0] as destroy!"));
    out = kz_cmm_blocks_out();
    // The top pool still has a block out: it stays marked, nothing is freed.
    EXPECT_EQ(mark(1), 0u);
    EXPECT_EQ(kz_cmm_blocks_out(), out);
    EXPECT_TRUE(proc().find("----ALL POOL INFO") != std::string::npos);
    // Its return queues the destruction of both.
    EXPECT_EQ(kz_pool_releaseblock(id), 0u);
    // The release only queues the destruction, so the count is not settled until the queue has
    // run. Each pool is one contiguous block, hence two fewer.
    kz_pool_flush_deferred();
    EXPECT_EQ(kz_cmm_blocks_out(), out - 2);
    EXPECT_EQ(create(entry(4096, 1)), 0u); // index 0 is free again
    EXPECT_TRUE(log_has("Pool name='user_pool_0'"));
    ASSERT_EQ(setconfig({entry(4096, 1)}), 0u);
    ASSERT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    // Pool 0 is a user pool and pool 1 the common one. Common pools cannot be marked; they go with
    // the exit.
    EXPECT_EQ(mark(1), KZ_POOL_ERR_NOT_PERM);
    // Marking the top frees it at once.
    ASSERT_EQ(create(entry(4096, 1)), 2u);
    EXPECT_EQ(mark(2), 0u);
    EXPECT_TRUE(log_has("Destroy pool success!pool[2]destroy!PoolTotalCnt=2"));
}

TEST_F(Pool, DeviceRecordsAndCopyFaults)
{
    ASSERT_EQ(create(entry(4096, 2, 4096)), 0u);
    u32 id = kz_pool_getblock(0, 1, nullptr);
    u64 phys = kz_pool_handle2physaddr(id);
    ASSERT_EQ(map(0), 0u);
    ASSERT_EQ(map(0, KZ_POOL_IOC_MMAP_META), 0u);
    // Each command: the fields it sets; every other byte comes back as sent.
    struct {
        u32 cmd;
        size_t off, len; // the field written back (len 0: none, nothing copied)
    } cases[] = {
        {KZ_POOL_IOC_GETBLOCK, 0, 4},        {KZ_POOL_IOC_PHYSADDR2HANDLE, 0, 4},
        {KZ_POOL_IOC_HANDLE2PHYSADDR, 16, 8}, {KZ_POOL_IOC_HANDLE2POOLID, 4, 4},
        {KZ_POOL_IOC_GETBLOCKVIRADDR, 1152, 4}, {KZ_POOL_IOC_CREATE_POOL, 4, 4},
        {KZ_POOL_IOC_HANDLE2METAPHYSADDR, 16, 8}, {KZ_POOL_IOC_GETMETAVIRADDR, 1152, 4},
        {KZ_POOL_IOC_CHECKREF, 24, 4},        {KZ_POOL_IOC_INCREF, 0, 0},
        {KZ_POOL_IOC_DECREF, 0, 0},           {KZ_POOL_IOC_FLUSH_CACHE, 0, 0},
        {KZ_POOL_IOC_MMAP_POOL, 0, 0},        {KZ_POOL_IOC_MMAP_META, 0, 0},
        {KZ_POOL_IOC_MUNMAP_POOL, 0, 0},      {KZ_POOL_IOC_SETCONFIG, 0, 0},
        {KZ_POOL_IOC_RELEASEBLOCK, 0, 0},     {KZ_POOL_IOC_MARK_DESTROY_POOL, 0, 0},
    };
    for (auto &c : cases) {
        pool_ioctl_arg a;
        memset(&a, 0x11, sizeof a);
        a.BlockId = id;
        a.PoolId = 0;
        a.PhysAddr = phys;
        // No valid module id, so the two reference commands are refused. A reference taken here
        // would make the later unmapping, release and marking fail as busy.
        a.ModId = 99;
        pool_ioctl_arg sent = a;
        kz_dev_ioctl(fd, c.cmd, &a);
        const u8 *got = reinterpret_cast<const u8 *>(&a), *want = reinterpret_cast<const u8 *>(&sent);
        size_t diff = 0;
        // Counts the bytes that changed outside the field a command may set. With a length of 0
        // the window is empty, so any change counts.
        for (size_t i = 0; i < sizeof a; i++)
            if ((i < c.off || i >= c.off + c.len) && got[i] != want[i])
                diff++;
        EXPECT_EQ(diff, 0u) << std::hex << c.cmd;
    }
    // The last two gave the block back and destroyed the pool.
    ASSERT_EQ(create(entry(4096, 2, 4096)), 0u);
    id = kz_pool_getblock(0, 1, nullptr);
    phys = kz_pool_handle2physaddr(id);
    pool_ioctl_arg a = {};
    a.BlockId = id;
    ASSERT_EQ(cmd(KZ_POOL_IOC_HANDLE2PHYSADDR, &a), 0u);
    EXPECT_EQ(a.PhysAddr, phys);
    ASSERT_EQ(cmd(KZ_POOL_IOC_CHECKREF, &a), 0u);
    EXPECT_EQ(a.RefCnt, 0);
    a.BlockId = 0x12345678;
    EXPECT_EQ(cmd(KZ_POOL_IOC_CHECKREF, &a), kErrParam);
    // The count is written back even though the command fails, so a caller sees -1 as well as the
    // error code.
    EXPECT_EQ(a.RefCnt, -1);
    EXPECT_EQ(cmd(KZ_POOL_IOC_HANDLE2POOLID, &a), 0u);
    EXPECT_EQ(a.PoolId, KZ_POOL_NO_POOL);

    // Copy faults both ways, an unknown command.
    kz_osal_user_fault(&a, sizeof a, KZ_OSAL_USER_UNREADABLE);
    // The fault affects the driver's copies alone; the test can still write the record.
    a.BlockId = id;
    a.ModId = KZ_POOL_MOD_VENC;
    EXPECT_EQ(cmd(KZ_POOL_IOC_INCREF, &a), KZ_POOL_ERR_COPY);
    // A failed copy has to end the command before it acts, so no reference was taken.
    EXPECT_EQ(kz_pool_checkref(id), 0);
    kz_osal_user_faults_clear();
    // This byte lies outside RefCnt, which is at 24 to 27. The copy fails all the same, because
    // the whole record is written back, not just the field that was set.
    kz_osal_user_fault(reinterpret_cast<u8 *>(&a) + 1159, 1, KZ_OSAL_USER_UNWRITABLE);
    a.BlockId = 0x12345678;
    EXPECT_EQ(cmd(KZ_POOL_IOC_CHECKREF, &a), KZ_POOL_ERR_COPY);
    EXPECT_TRUE(log_has("kz_pool_dev_ioctl copy to user fail"));
    EXPECT_EQ(cmd(KZ_POOL_IOC_INCREF, &a), kErrParam); // reads only
    kz_osal_user_faults_clear();
    EXPECT_EQ(cmd(0xC0047026u, &a), KZ_POOL_ERR_UNSUPPORTED);
    EXPECT_EQ(cmd(0xC0047012u, &a), KZ_POOL_ERR_UNSUPPORTED);
    EXPECT_TRUE(log_has("unsupported cmd!"));
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Longer text would be cut at 511 characters, so the large table is built up from single
    // lines.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

TEST_F(Pool, ProcFile)
{
    const std::string head = std::string("----SDK VERSION-------------------------------------------------------------------------\n") +
                             "version:";
    std::string text = proc();
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    size_t end_of_version = text.find("\n\n");
    ASSERT_NE(end_of_version, std::string::npos);
    // The version text is taken from the file as it stands, so the case does not depend on it;
    // everything after it is compared exactly.
    std::string version = text.substr(0, end_of_version + 2);
    EXPECT_EQ(text, version + "\n");

    // Sorted, the 4096 entry becomes pool 0 and the 8192 entry pool 1. The configuration table
    // shows the metadata size as given, 100, while the pool table shows it rounded to 4096.
    ASSERT_EQ(setconfig({entry(8192, 2, 100), entry(4096, 3)}), 0u);
    ASSERT_EQ(cmd(KZ_POOL_IOC_INIT, nullptr), 0u);
    ASSERT_EQ(create(entry(4096, 1, 0, "", 0)), 2u);
    ASSERT_EQ(create(entry(4096, 1, 0, "", 0)), 3u);
    // Pool 3 lies above it, so pool 2 is only marked: it keeps its index but has no row in the
    // expected table.
    ASSERT_EQ(mark(2), 0u);
    u32 id = kz_pool_getblock(1, 1, nullptr);
    kz_pool_incref(id, KZ_POOL_MOD_VIN);
    kz_pool_incref(id, KZ_POOL_MOD_USER);
    std::string want = version;
    want += "----COMMON POOL CONFIG------------------------------------------------------------------\n";
    want += "PoolId\t " + fmt("%10d%10d", 0, 1);
    want += "\n\nMetaSize " + fmt("%10lld%10lld", 0ll, 100ll);
    want += "\n\nBlkSize\t " + fmt("%10lld%10lld", 4096ll, 8192ll);
    want += "\n\nBlkCnt\t " + fmt("%10d%10d", 3, 2);
    want += "\n\n----ALL POOL INFO-----------------------------------------------------------------------\n";
    const char *cols = "PoolId\tIsComm\tIsCache\tPartition  PhysAddr\tMetaSize  BlkSize   BlkCnt  FreeCnt\n";
    const char *row = "%d\t%d\t%d\t%-9s  0x%llX\t%-10lld%-10lld%-8d%-8d\n\n";
    const char *line = "----------------------------------------------------------------------------------------\n";
    struct {
        int pool, comm, cache;
        const char *part;
        long long meta, blk;
        int cnt, free;
    } rows[] = {
        {0, 1, 1, "anonymous", 0, 4096, 3, 3}, {1, 1, 1, "anonymous", 4096, 8192, 2, 1},
        {3, 0, 0, "", 0, 4096, 1, 1},
    };
    for (auto &r : rows) {
        if (r.pool)
            want += line;
        want += cols;
        // The pool's address from its highest block, the first one handed out.
        u32 b = r.pool == 1 ? id : kz_pool_getblock(u32(r.pool), 1, nullptr);
        // Undoes the layout from the top block. For pool 1 this is 8192 for the block below and 2
        // * 4096 for the records, 16384 bytes under the block's address.
        u64 phys = kz_pool_handle2physaddr(b) - u64(r.cnt - 1) * r.blk - u64(r.cnt) * r.meta;
        // The borrowed block goes back before the file is read, or the free count would be one
        // lower than the row says.
        if (r.pool != 1)
            kz_pool_releaseblock(b);
        want += fmt(row, r.pool, r.comm, r.cache, r.part, (unsigned long long)phys, r.meta, r.blk, r.cnt, r.free);
        if (r.pool == 1)
            want += "\nBlockId\tISP\tIVPS\tVO\tVENC\tJENC\tVDEC\tJDEC\tUSER\n" +
                    fmt("%d\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\n\n", 0, 1ll, 0ll, 0ll, 0ll, 0ll, 0ll, 0ll, 1ll);
    }
    want += "\n";
    EXPECT_EQ(proc(), want);
    // Pool 0 is shown whatever its state; a marked pool above it is left out.
    kz_pool_releaseblock_withid(id, KZ_POOL_MOD_VIN);
    kz_pool_releaseblock_withid(id, KZ_POOL_MOD_USER);
}

} // namespace
