/*
 * Exercises the system and pool calls through their public functions and judges them mostly by
 * return codes, by reading memory back through a second address, and by the usage counters. Tests
 * built on the fixture run between an init and a teardown that also takes the pools down, while
 * the plain tests run without that setup. Many fixture tests end by requiring the usage counters
 * to be zero again, so a block, mapping or pool left behind by an earlier step shows up there.
 * Steps within a test build on each other: handles, addresses and counts checked late depend on
 * what was taken and released before.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "kz_board.h"
#include "kz_common.h"
#include "kz_sys.h"
#include "kz_sys_host.h"
#include "kz_test.h"

namespace {

// Takes a fresh snapshot on each call, so a test can compare the counters before and after a
// single step.
KZ_SYS_USAGE_T usage() {
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    return u;
}

// Checks blocks, mappings, pool blocks, pools and bytes separately, so a failure tells which kind
// of resource is still held. Call it after the last release of a test.
void expectAllBack() {
    KZ_SYS_USAGE_T u = usage();
    EXPECT_EQ(u.u32MemBlocks, 0u);
    EXPECT_EQ(u.u32Mappings, 0u);
    EXPECT_EQ(u.u32PoolBlocks, 0u);
    EXPECT_EQ(u.u32Pools, 0u);
    EXPECT_EQ(u.u64MemBytes, 0u);
}

// Builds one pool description in the "anonymous" partition. The braces zero the fields that are
// not set here, and the partition name must match what GetBlock is later asked for.
KZ_POOL_CONFIG_T entry(uint64_t meta, uint64_t size, uint32_t count) {
    KZ_POOL_CONFIG_T e{};
    e.u64MetaSize = meta;
    e.u64BlkSize = size;
    e.u32BlkCnt = count;
    strcpy(e.szPartitionName, "anonymous");
    return e;
}

// True when the kernel refuses to read the address (it is not mapped memory).
bool faults(uint64_t addr) {
    // Writing from the address into a pipe lets the kernel do the read: a bad address comes back
    // as EFAULT instead of killing the test with a signal. If no pipe can be made the answer is
    // false, which fails the expectations that use it.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    ssize_t n = write(fds[1], reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), 16);
    // Saved before the two closes, since either of them may overwrite errno.
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    return n < 0 && err == EFAULT;
}

// Brings the system module up for each test. TearDown takes the pools down before the system
// module and ignores both results, because many tests have no pools up by then.
class Sys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KZ_SYS_Init(), 0); }
    void TearDown() override {
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
    }
};

// Uses TEST rather than the fixture, so no init has run here. Each kind of call reports the
// refusal in its own way: an error code, an invalid pool id, an invalid block id, and a nonzero
// result for a deinit without init.
TEST(SysNoInit, CallsBeforeInitAreRefused) {
    uint64_t phys = 0;
    void *virt = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(KZ_SYS_MemAlloc(&phys, &virt, 4096, 0, "anonymous")), KZ_ERR_SYS_NOT_INIT);
    KZ_POOL_CONFIG_T e = entry(0, 4096, 1);
    EXPECT_EQ(KZ_POOL_CreatePool(&e), KZ_INVALID_POOLID);
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 16, nullptr), KZ_INVALID_BLOCKID);
    EXPECT_NE(KZ_SYS_Deinit(), 0);
}

TEST_F(Sys, ContiguousMemoryHasFakePhysicalAddressesAndAliases) {
    uint64_t p1 = 0, p2 = 0;
    void *v1 = nullptr, *v2 = nullptr;
    // The two blocks differ in size, alignment and cached state. The 10000 bytes span more than
    // two 4096-byte pages, which leaves room for the mapping at an uneven offset below.
    ASSERT_EQ(KZ_SYS_MemAlloc(&p1, &v1, 10000, 128, "anonymous"), 0);
    ASSERT_EQ(KZ_SYS_MemAllocCached(&p2, &v2, 100, 0, "table"), 0);
    EXPECT_GE(p1, KZ_SYS_PHYS_BASE);
    EXPECT_GE(p2, KZ_SYS_PHYS_BASE);
    EXPECT_NE(p1, p2);
    EXPECT_NE(p1, reinterpret_cast<uintptr_t>(v1));
    EXPECT_NE(p2, reinterpret_cast<uintptr_t>(v2));
    EXPECT_EQ(p1 % 128, 0u);
    EXPECT_TRUE(faults(p1)) << "a physical address must not be usable as a pointer";

    // The mapping of a physical range aliases the block both ways.
    uint8_t *b = static_cast<uint8_t *>(v1);
    // Each byte depends on its index, so a mapping that starts at the wrong offset is noticed:
    // byte 5000 holds 35000 mod 256 = 184 and byte 8999 holds 62993 mod 256 = 17.
    for (int i = 0; i < 10000; ++i)
        b[i] = static_cast<uint8_t>(i * 7);
    uint8_t *m = static_cast<uint8_t *>(KZ_SYS_Mmap(p1 + 5000, 4000));
    ASSERT_NE(m, nullptr);
    // The mapping must be a new address, not a pointer into the block's existing view; otherwise
    // the aliasing checks would prove nothing.
    EXPECT_NE(m, b + 5000);
    EXPECT_EQ(m[0], static_cast<uint8_t>(5000 * 7));
    EXPECT_EQ(m[3999], static_cast<uint8_t>(8999 * 7));
    // The loop above tested writes through the block; this one tests the opposite direction.
    m[10] = 0xA5;
    EXPECT_EQ(b[5010], 0xA5);
    EXPECT_EQ(usage().u32Mappings, 1u);
    // A second mapping of the same range is unmapped on its own.
    uint8_t *again = static_cast<uint8_t *>(KZ_SYS_Mmap(p1 + 5000, 4000));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[10], 0xA5);
    EXPECT_EQ(usage().u32Mappings, 2u);
    EXPECT_EQ(KZ_SYS_Munmap(again, 4000), 0);
    EXPECT_EQ(usage().u32Mappings, 1u);
    EXPECT_EQ(m[10], 0xA5);

    // Ranges outside a held block are not mapped.
    EXPECT_EQ(KZ_SYS_Mmap(p1 + 5000, 8000), nullptr);
    // One address just below the range, the address zero, and a length of zero on a held block:
    // each must give null and leave the mapping count alone.
    EXPECT_EQ(KZ_SYS_Mmap(KZ_SYS_PHYS_BASE - 4096, 16), nullptr);
    EXPECT_EQ(KZ_SYS_Mmap(0, 16), nullptr);
    EXPECT_EQ(KZ_SYS_Mmap(p1, 0), nullptr);
    EXPECT_EQ(KZ_SYS_MemFlushCache(p1, v1, 10000), 0);
    // The range must fit the block: 20000 bytes from the start of a 10000-byte block is refused,
    // while the full 10000 is accepted.
    EXPECT_NE(KZ_SYS_MemFlushCache(p1, v1, 20000), 0);

    EXPECT_EQ(KZ_SYS_Munmap(m, 4000), 0);
    // The first unmap ended this mapping, so the same address and length are now refused.
    EXPECT_NE(KZ_SYS_Munmap(m, 4000), 0);
    // A free needs the physical and virtual address of one and the same block. The mismatch must
    // leave both blocks held, as the correct free of the first one then shows.
    EXPECT_NE(KZ_SYS_MemFree(p2, v1), 0); // addresses of different blocks
    EXPECT_EQ(KZ_SYS_MemFree(p1, v1), 0);
    EXPECT_NE(KZ_SYS_MemFree(p1, v1), 0);
    EXPECT_EQ(KZ_SYS_Mmap(p1, 16), nullptr); // gone with its block
    // A mapping outlives its block: what was written stays readable through
    // it until it is unmapped.
    static_cast<uint8_t *>(v2)[100] = 0x5C;
    uint8_t *kept = static_cast<uint8_t *>(KZ_SYS_Mmap(p2 + 100, 16));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(KZ_SYS_MemFree(p2, v2), 0);
    EXPECT_EQ(kept[0], 0x5C);
    EXPECT_EQ(KZ_SYS_Munmap(kept, 16), 0);
    expectAllBack();
}

// Every address handed out lies in the range and in a part of it that this
// process reserved, up to the range's end; freed space is handed out again.
TEST_F(Sys, AddressesComeOnlyFromTheReservedRange) {
    // 16 MiB per block keeps the number of allocations small while still filling the whole range.
    const uint32_t kSize = 16u << 20;
    std::vector<std::pair<uint64_t, void *>> held;
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t rc;
    // Runs until an allocation fails; that failure is the expected way out, and its code is
    // checked after the loop.
    while ((rc = KZ_SYS_MemAlloc(&phys, &virt, kSize, 0, "fill")) == 0) {
        held.emplace_back(phys, virt);
        EXPECT_GE(phys, KZ_SYS_PHYS_BASE);
        EXPECT_LE(phys + kSize, KZ_SYS_PHYS_END);
        EXPECT_TRUE(faults(phys)) << std::hex << phys;
        // Looks at the last 16 bytes as well as the first, so a block that runs into usable memory
        // at its far end is caught.
        EXPECT_TRUE(faults(phys + kSize - 16)) << std::hex << phys;
        // Ends the loop if allocation goes on succeeding beyond the number of blocks the range can
        // hold.
        ASSERT_LE(held.size(), (KZ_SYS_PHYS_END - KZ_SYS_PHYS_BASE) / kSize);
    }
    EXPECT_EQ(static_cast<uint32_t>(rc), KZ_ERR_SYS_NOMEM);
    // Nearly all of the range is reservable on every platform built for.
    EXPECT_GE(held.size(), (KZ_SYS_PHYS_END - KZ_SYS_PHYS_BASE) / kSize / 2);
    uint64_t last = held.empty() ? 0 : held.back().first;
    void *lastVirt = held.empty() ? nullptr : held.back().second;
    // With the range full, no other gap takes 16 MiB, so freeing the last block and asking again
    // must give the same physical address.
    if (!held.empty()) {
        ASSERT_EQ(KZ_SYS_MemFree(last, lastVirt), 0);
        held.pop_back();
        ASSERT_EQ(KZ_SYS_MemAlloc(&phys, &virt, kSize, 0, "again"), 0);
        EXPECT_EQ(phys, last);
        held.emplace_back(phys, virt);
    }
    for (auto &h : held)
        EXPECT_EQ(KZ_SYS_MemFree(h.first, h.second), 0);
    expectAllBack();
}

TEST_F(Sys, CommonPoolsServeTheSmallestFittingBlocksUntilExhausted) {
    KZ_POOL_FLOORPLAN_T plan{};
    // The larger size stands first in the plan on purpose for the checks below: the choice has to
    // follow block size, not the order of the entries. That makes one block of 4000 bytes and two
    // of 1000.
    plan.CommPool[0] = entry(4096, 4000, 1);
    plan.CommPool[1] = entry(512, 1000, 2);
    ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
    ASSERT_EQ(KZ_POOL_Init(), 0);
    EXPECT_NE(KZ_POOL_Init(), 0) << "pools are up already";
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(-1), 3u);

    // Requests of 900 and 1000 bytes both fit the 1000-byte pool and use it up, so the request for
    // 10 bytes has to move on to the 4000-byte block.
    KZ_BLK a = KZ_POOL_GetBlock(-1, 900, "anonymous");
    KZ_BLK b = KZ_POOL_GetBlock(-1, 1000, nullptr);
    KZ_BLK c = KZ_POOL_GetBlock(-1, 10, nullptr); // small pool is empty: next size
    ASSERT_NE(a, KZ_INVALID_BLOCKID);
    ASSERT_NE(b, KZ_INVALID_BLOCKID);
    ASSERT_NE(c, KZ_INVALID_BLOCKID);
    EXPECT_EQ(std::set<KZ_BLK>({a, b, c}).size(), 3u);
    EXPECT_EQ(KZ_POOL_Handle2PoolId(a), KZ_POOL_Handle2PoolId(b));
    EXPECT_NE(KZ_POOL_Handle2PoolId(a), KZ_POOL_Handle2PoolId(c));
    EXPECT_NE(KZ_POOL_Handle2PoolId(c), KZ_INVALID_POOLID);
    // All three blocks are out by now, so even one byte is refused. The next two requests also ask
    // for more than the largest block size and for a partition that the plan does not name.
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 1, nullptr), KZ_INVALID_BLOCKID);
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 5000, nullptr), KZ_INVALID_BLOCKID);
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 1, "other"), KZ_INVALID_BLOCKID);
    EXPECT_EQ(usage().u32PoolBlocks, 3u);

    // Block addresses: physical distinct from virtual, metadata mapped too.
    uint64_t pa = KZ_POOL_Handle2PhysAddr(a);
    uint8_t *va = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(a));
    ASSERT_GE(pa, KZ_SYS_PHYS_BASE);
    ASSERT_NE(va, nullptr);
    EXPECT_NE(pa, reinterpret_cast<uintptr_t>(va));
    // An address inside the block, not just its start, leads back to the handle.
    EXPECT_EQ(KZ_POOL_PhysAddr2Handle(pa + 10), a);
    memset(va, 0x3C, 1000);
    // Pool blocks can be mapped by physical address just like directly allocated memory, and the
    // mapping sees the data written through the block's own address.
    uint8_t *ma = static_cast<uint8_t *>(KZ_SYS_Mmap(pa, 1000));
    ASSERT_NE(ma, nullptr);
    EXPECT_EQ(ma[999], 0x3C);
    EXPECT_EQ(KZ_SYS_Munmap(ma, 1000), 0);

    // Block c came from the pool with 4096 bytes of metadata, so mapping 4096 bytes covers its
    // metadata in full.
    uint8_t *meta = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(c));
    ASSERT_NE(meta, nullptr);
    meta[100] = 42;
    uint8_t *mm = static_cast<uint8_t *>(KZ_SYS_Mmap(KZ_POOL_GetMetaPhysAddr(c), 4096));
    ASSERT_NE(mm, nullptr);
    EXPECT_EQ(mm[100], 42);
    EXPECT_EQ(KZ_SYS_Munmap(mm, 4096), 0);

    // Released blocks can be taken again; a double release is refused.
    // Each take has its serial, and the block names the take before it.
    uint64_t first = 0, before = 1, take = 0, prev = 0;
    // The second output was set to 1 beforehand, so reading 0 afterwards shows that the call wrote
    // it.
    ASSERT_EQ(KZ_POOL_GetBlockTakes(a, &first, &before), 0);
    EXPECT_EQ(before, 0u) << "the block's first take";
    EXPECT_EQ(KZ_POOL_ReleaseBlock(a), 0);
    EXPECT_NE(KZ_POOL_ReleaseBlock(a), 0);
    // The old handle value is still in the variable, but once the block is released its address
    // lookups give 0 and null.
    EXPECT_EQ(KZ_POOL_Handle2PhysAddr(a), 0u);
    EXPECT_EQ(KZ_POOL_GetBlockVirAddr(a), nullptr);
    EXPECT_NE(KZ_POOL_GetBlockTakes(a, &take, &prev), 0) << "a block nobody holds";
    EXPECT_NE(KZ_POOL_ReleaseBlock(KZ_INVALID_BLOCKID), 0);
    // Blocks b and c are still held, so the one just released is the sole candidate and comes back
    // under the same handle. The take serial is what tells the two uses apart.
    KZ_BLK again = KZ_POOL_GetBlock(-1, 1000, nullptr);
    EXPECT_EQ(again, a);
    ASSERT_EQ(KZ_POOL_GetBlockTakes(again, &take, &prev), 0);
    EXPECT_EQ(prev, first);
    EXPECT_GT(take, first);

    // A reference taken by another module keeps the block out.
    EXPECT_EQ(KZ_POOL_IncreaseRefCnt(b, KZ_ID_VIN), 0);
    // The release succeeds because it gives up the taker's own reference, yet the address still
    // resolves while the other module's reference remains. Dropping that one frees the block.
    EXPECT_EQ(KZ_POOL_ReleaseBlock(b), 0);
    EXPECT_NE(KZ_POOL_Handle2PhysAddr(b), 0u);
    EXPECT_EQ(KZ_POOL_DecreaseRefCnt(b, KZ_ID_VIN), 0);
    EXPECT_EQ(KZ_POOL_Handle2PhysAddr(b), 0u);

    EXPECT_EQ(KZ_POOL_ReleaseBlock(again), 0);
    EXPECT_EQ(KZ_POOL_ReleaseBlock(c), 0);
    // Counted before the exit, while the pools still exist: all three blocks must be free again.
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(-1), 3u);
    EXPECT_EQ(KZ_POOL_Exit(), 0);
    expectAllBack();
}

TEST_F(Sys, ExitWithABlockHeldReleasesThePoolWhenTheBlockComesBack) {
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0] = entry(0, 8192, 2);
    ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
    ASSERT_EQ(KZ_POOL_Init(), 0);
    KZ_BLK b = KZ_POOL_GetBlock(-1, 8192, nullptr);
    ASSERT_NE(b, KZ_INVALID_BLOCKID);
    EXPECT_EQ(KZ_POOL_GetMetaVirAddr(b), nullptr); // no metadata configured
    // Exit reports success although a block is out. The pool stops handing out blocks at once, but
    // the held block keeps its memory, as the address check below shows.
    EXPECT_EQ(KZ_POOL_Exit(), 0);
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 16, nullptr), KZ_INVALID_BLOCKID);
    EXPECT_NE(KZ_POOL_GetBlockVirAddr(b), nullptr);

    // A new plan can come up while the old block is still out.
    plan.CommPool[0] = entry(0, 100, 1);
    ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
    ASSERT_EQ(KZ_POOL_Init(), 0);
    // Counts the old pool, which waits for its block, and the new one. Releasing the old block
    // removes the first of them without touching the second.
    EXPECT_EQ(usage().u32Pools, 2u);
    EXPECT_EQ(KZ_POOL_ReleaseBlock(b), 0);
    EXPECT_EQ(usage().u32Pools, 1u);
    EXPECT_EQ(KZ_POOL_Exit(), 0);
    expectAllBack();
}

TEST_F(Sys, PrivatePoolsAndTheirDestruction) {
    // A block size of zero is refused even with a valid count and metadata size.
    KZ_POOL_CONFIG_T bad = entry(512, 0, 4);
    EXPECT_EQ(KZ_POOL_CreatePool(&bad), KZ_INVALID_POOLID);
    EXPECT_EQ(KZ_POOL_CreatePool(nullptr), KZ_INVALID_POOLID);

    KZ_POOL_CONFIG_T cfg = entry(512, 777600, 2);
    KZ_POOL p = KZ_POOL_CreatePool(&cfg);
    // The same description used twice must give two independent pools, which the free counts
    // further down rely on.
    KZ_POOL q = KZ_POOL_CreatePool(&cfg);
    ASSERT_NE(p, KZ_INVALID_POOLID);
    ASSERT_NE(q, p);
    // One byte above the block size is refused, while exactly 777600 is accepted on the next line.
    EXPECT_EQ(KZ_POOL_GetBlock(p, 777601, nullptr), KZ_INVALID_BLOCKID);
    KZ_BLK b1 = KZ_POOL_GetBlock(p, 777600, nullptr);
    KZ_BLK b2 = KZ_POOL_GetBlock(p, 1, nullptr);
    ASSERT_NE(b1, KZ_INVALID_BLOCKID);
    ASSERT_NE(b2, KZ_INVALID_BLOCKID);
    // Pool p is empty although q still has two free blocks: a request naming a pool is not served
    // from another one.
    EXPECT_EQ(KZ_POOL_GetBlock(p, 1, nullptr), KZ_INVALID_BLOCKID);
    EXPECT_EQ(KZ_POOL_GetBlock(-1, 1, nullptr), KZ_INVALID_BLOCKID) << "private pools are not common";
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(p), 0u);
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(q), 2u);

    // Physical ranges of different blocks never overlap.
    uint64_t a1 = KZ_POOL_Handle2PhysAddr(b1), a2 = KZ_POOL_Handle2PhysAddr(b2);
    // Two ranges are apart when either ends at or before the start of the other; touching ends are
    // allowed.
    EXPECT_TRUE(a1 + 777600 <= a2 || a2 + 777600 <= a1);

    // Accepted with both blocks still out, so the destruction is deferred. From then on a second
    // mark is refused and returned blocks are not handed out again.
    EXPECT_EQ(KZ_POOL_MarkDestroyPool(p), 0);
    EXPECT_NE(KZ_POOL_MarkDestroyPool(p), 0);
    EXPECT_EQ(KZ_POOL_ReleaseBlock(b1), 0);
    EXPECT_EQ(KZ_POOL_GetBlock(p, 1, nullptr), KZ_INVALID_BLOCKID) << "a dying pool hands out nothing";
    EXPECT_EQ(usage().u32Pools, 2u);
    // The last block coming back completes the destruction, taking the pool count from 2 to 1.
    // Pool q has no blocks out and goes as soon as it is marked.
    EXPECT_EQ(KZ_POOL_ReleaseBlock(b2), 0);
    EXPECT_EQ(usage().u32Pools, 1u);
    EXPECT_EQ(KZ_POOL_MarkDestroyPool(q), 0);
    expectAllBack();
}

TEST_F(Sys, PtsFollowsThePlatformClockAndLinksAreTracked) {
    uint64_t pts = 0;
    uint64_t before = kz_clock_us();
    // The clock was read first, so the time stamp cannot be smaller; the upper bound allows one
    // second in microseconds.
    ASSERT_EQ(KZ_SYS_GetCurPTS(&pts), 0);
    EXPECT_GE(pts, before);
    EXPECT_LT(pts - before, 1000000u);
    EXPECT_NE(KZ_SYS_GetCurPTS(nullptr), 0);

    KZ_MOD_CHN_T src{KZ_ID_VIN, 0, 0}, dst{KZ_ID_VENC, 0, 0};
    EXPECT_EQ(KZ_SYS_Link(&src, &dst), 0);
    // Linking the same pair twice is refused and must not add to the count, which stays at one.
    EXPECT_NE(KZ_SYS_Link(&src, &dst), 0);
    EXPECT_EQ(usage().u32Links, 1u);
    EXPECT_EQ(KZ_SYS_UnLink(&src, &dst), 0);
    EXPECT_NE(KZ_SYS_UnLink(&src, &dst), 0);
}

// The links follow the system module's rules and answer with its codes.
TEST_F(Sys, LinksFollowTheSystemModulesRules) {
    // The order of the cases matters. The first link stays in place and occupies its destination
    // for the second; the last two use another destination group, so they are refused for their
    // source and not for a taken destination.
    struct Case {
        KZ_MOD_CHN_T src, dst;
        uint32_t code;
    } cases[] = {
        {{KZ_ID_VIN, 0, 0}, {KZ_ID_IVPS, 0, 0}, 0},
        {{KZ_ID_VIN, 0, 1}, {KZ_ID_IVPS, 0, 0}, 0x800B0315u}, // one source per destination
        {{KZ_ID_VENC, 0, 0}, {KZ_ID_IVPS, 1, 0}, 0x800B0314u}, // not a source
        {{KZ_ID_VIN, 16, 0}, {KZ_ID_IVPS, 1, 0}, 0x800B030Au}, // group out of range
    };
    for (const Case &c : cases)
        EXPECT_EQ(uint32_t(KZ_SYS_Link(&c.src, &c.dst)), c.code) << c.src.enModId << " " << c.src.s32GrpId;
    EXPECT_EQ(KZ_SYS_Link(nullptr, &cases[0].dst), int32_t(KZ_ERR_SYS_NULL_PTR));
    // The destination is linked, but from another source, so this pair gets its own code. It must
    // not disturb the existing link, which is then removed normally.
    EXPECT_EQ(uint32_t(KZ_SYS_UnLink(&cases[1].src, &cases[1].dst)), 0x800B0317u);
    EXPECT_EQ(KZ_SYS_UnLink(&cases[0].src, &cases[0].dst), 0);
    // With the link gone, the pair that just worked is answered with a different code from the
    // mismatch above.
    EXPECT_EQ(uint32_t(KZ_SYS_UnLink(&cases[0].src, &cases[0].dst)), 0x800B0381u);
}

} // namespace

// The host controls: the nth call of each operation fails with the code
// asked for and does nothing, calls are counted, held blocks are described
// as asked for and cache maintenance is logged.
TEST_F(Sys, HostControlsInjectCountDescribeAndLog) {
    // The call counts checked near the end start from this point, and the log must hold just the
    // cache operations of this test.
    KZ_SYS_HOST_ResetControls();
    KZ_SYS_HOST_ClearCacheLog();
    uint64_t p1 = 0, p2 = 0;
    void *v1 = nullptr, *v2 = nullptr;
    ASSERT_EQ(KZ_SYS_MemAlloc(&p1, &v1, 1000, 256, "plain"), 0);
    // The 2 lets the next cached allocation through and fails the one after it with -42.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC_CACHED, 2, -42);
    ASSERT_EQ(KZ_SYS_MemAllocCached(&p2, &v2, 5000, 0, nullptr), 0);
    uint64_t p3 = 0;
    void *v3 = nullptr;
    EXPECT_EQ(KZ_SYS_MemAllocCached(&p3, &v3, 64, 128, "x"), -42);
    // The outputs keep their initial values and the block count stays at two, so the failed call
    // took nothing.
    EXPECT_EQ(p3, 0u);
    EXPECT_EQ(usage().u32MemBlocks, 2u);

    KZ_SYS_HOST_BLOCK_T d{};
    ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(p1, &d), 0);
    EXPECT_EQ(d.u64Size, 1000u);
    EXPECT_EQ(d.u32Align, 256u);
    EXPECT_EQ(d.bCached, 0u);
    EXPECT_STREQ(d.szToken, "plain");
    ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(p2, &d), 0);
    EXPECT_EQ(d.u64Size, 5000u);
    EXPECT_EQ(d.bCached, 1u);
    // A null token is described as an empty string.
    EXPECT_STREQ(d.szToken, "");
    // The address lies inside the 5000-byte block, but a description is found by the block's start
    // address alone.
    EXPECT_EQ(KZ_SYS_HOST_DescribeBlock(p2 + 4096, &d), static_cast<int32_t>(KZ_ERR_SYS_UNEXIST));

    // Each of these fires once: the second flush and the second cached mapping below succeed. The
    // mapping call returns a pointer, so its injected failure appears as null and not as -3.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FLUSH, 1, -1);
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_INVALIDATE, 1, -2);
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MMAP_CACHE, 1, -3);
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FREE, 1, -4);
    EXPECT_EQ(KZ_SYS_MemFlushCache(p2, v2, 5000), -1);
    EXPECT_EQ(KZ_SYS_MemFlushCache(p2, v2, 100), 0);
    EXPECT_EQ(KZ_SYS_MemInvalidateCache(p1, v1, 10), -2);
    EXPECT_EQ(KZ_SYS_MmapCache(p1, 10), nullptr);
    void *m = KZ_SYS_MmapCache(p1, 10);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KZ_SYS_Munmap(m, 10), 0);
    EXPECT_EQ(KZ_SYS_MemFree(p1, v1), -4);
    // The injected failure stopped the free before it did anything, so both blocks are still held
    // and can be freed at the end.
    EXPECT_EQ(usage().u32MemBlocks, 2u);

    KZ_SYS_HOST_CACHE_OP_T log[8];
    // Three entries for two flushes and one invalidate: operations are logged even when a failure
    // was injected, as the first entry with 5000 bytes shows.
    ASSERT_EQ(KZ_SYS_HOST_CacheLog(log, 8), 3u);
    EXPECT_EQ(log[0].op, KZ_SYS_HOST_MEM_FLUSH);
    EXPECT_EQ(log[0].u32Size, 5000u);
    EXPECT_EQ(log[1].u32Size, 100u);
    EXPECT_EQ(log[2].op, KZ_SYS_HOST_MEM_INVALIDATE);
    EXPECT_EQ(log[2].u64PhyAddr, p1);
    EXPECT_EQ(log[2].u64VirAddr, reinterpret_cast<uintptr_t>(v1));
    KZ_SYS_HOST_ClearCacheLog();
    EXPECT_EQ(KZ_SYS_HOST_CacheLog(nullptr, 0), 0u);

    // Failed calls count too. The cached allocations, for example, are one success and one
    // injected failure.
    const struct {
        int op;
        uint32_t calls;
    } counts[] = {{KZ_SYS_HOST_MEM_ALLOC, 1},      {KZ_SYS_HOST_MEM_ALLOC_CACHED, 2}, {KZ_SYS_HOST_MEM_FREE, 1},
                  {KZ_SYS_HOST_MEM_FLUSH, 2},      {KZ_SYS_HOST_MEM_INVALIDATE, 1},   {KZ_SYS_HOST_MMAP_CACHE, 2}};
    for (const auto &c : counts)
        EXPECT_EQ(KZ_SYS_HOST_CallCount(c.op), c.calls) << c.op;

    // A withdrawn failure does not fire; a reset zeroes the counts.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FREE, 1, -4);
    // A call number of 0 withdraws the failure set on the line before, so the free that follows
    // succeeds.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FREE, 0, 0);
    EXPECT_EQ(KZ_SYS_MemFree(p1, v1), 0);
    EXPECT_EQ(KZ_SYS_MemFree(p2, v2), 0);
    KZ_SYS_HOST_ResetControls();
    EXPECT_EQ(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_FREE), 0u);
}

TEST(SysLog, LinesAboveTheLevelAreDropped) {
    // Unset in the environment the level is 4: errors and warnings only.
    if (!getenv("KZ_SYS_LOG_level")) {
        EXPECT_EQ(KZ_SYS_GetLogLevel(), 4);
    }
    kztest::LogCapture log;
    // A message is kept when its number is not above the level, so 6 keeps 3 to 6 and drops 7.
    // Level 0 comes last because the final check expects it to be still in force.
    struct Case {
        int32_t level;
        std::vector<const char *> kept; // of "e3", "w4", "n5", "i6", "d7"
    } cases[] = {{4, {"e3", "w4"}}, {6, {"e3", "w4", "n5", "i6"}}, {7, {"e3", "w4", "n5", "i6", "d7"}}, {0, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(KZ_SYS_SetLogLevel(c.level), 0);
        log.clear();
        KZ_SYS_LogPrint_Ex(3, "T", 1, "e3\n");
        KZ_SYS_LogPrint(4, "w4\n");
        KZ_SYS_LogPrint_Ex(5, "T", 1, "n5\n");
        KZ_SYS_LogPrint_Ex(6, "T", 1, "i6\n");
        KZ_SYS_LogPrint_Ex(7, "T", 1, "d7\n");
        std::vector<std::string> want(c.kept.begin(), c.kept.end()), got;
        // The first two characters identify the message, which keeps the comparison free of line
        // endings.
        for (std::string l : log.lines())
            got.push_back(l.substr(0, 2));
        EXPECT_EQ(got, want);
    }
    // Values just outside 0 to 7 are refused and leave the level from the last case unchanged.
    EXPECT_EQ(KZ_SYS_SetLogLevel(8), -1);
    EXPECT_EQ(KZ_SYS_SetLogLevel(-1), -1);
    EXPECT_EQ(KZ_SYS_GetLogLevel(), 0);
    // Puts the usual level back for tests that run later in the same process.
    KZ_SYS_SetLogLevel(4);
}

TEST(SysDdr, BitsFollowTheBoardState) {
    kztest::TempRoot root;
    // Nothing has been set under this root yet, so 1 is the answer for a missing value. The later
    // reads follow each change, so the first answer is not kept.
    EXPECT_EQ(KZ_DDR_BitsRead(), 1);
    ASSERT_EQ(kz_board_set_int("ddr.bits", 0), 0);
    EXPECT_EQ(KZ_DDR_BitsRead(), 0);
    ASSERT_EQ(kz_board_set_int("ddr.bits", 2), 0);
    EXPECT_EQ(KZ_DDR_BitsRead(), 2);
}

// SetConfig runs the pool device's check: a plan "/dev/kz_pool" would refuse
// is logged with the device's code, and stored all the same.
namespace {
// The hook is a plain function, so the text it receives is gathered in a global that the test
// clears before each plan.
std::string g_lines;
void keep_line(int, const char *line, void *) { g_lines += line; }
} // namespace

TEST_F(Sys, PoolPlansTheDeviceWouldRefuseAreLogged) {
    // The refused plans break one rule each. The last stays within the block count, since 257 is
    // the count refused above it, but 256 blocks of 16 MiB make 0x100000000 bytes. A null line
    // marks the plan that must log nothing.
    struct {
        const char *what;
        KZ_POOL_CONFIG_T a, b;
        uint32_t code;
        const char *line;
    } cases[] = {
        {"distinct sizes", entry(4096, 8192, 2), entry(0, 4096, 3), 0, nullptr},
        {"one size twice in a partition", entry(0, 4096, 1), entry(0, 4096, 2), 0x800B010Au,
         "The block size of pool[0] and pool[1] must be different!"},
        {"257 blocks", entry(0, 4096, 257), entry(0, 8192, 1), 0x800B010Au, "The BlkCnt of Pool[0] is out of range!"},
        {"4 GiB", entry(0, 16u << 20, 256), entry(0, 4096, 1), 0x800B010Au, "The size of Pool[0] is out of range!PoolSize=0x100000000"},
    };
    for (auto &c : cases) {
        KZ_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0] = c.a;
        plan.CommPool[1] = c.b;
        EXPECT_EQ(KZ_SYS_HOST_PoolPlanCheck(&plan), c.code) << c.what;
        g_lines.clear();
        // The hook is in place just for the SetConfig call, so output from the direct check or
        // from the test itself is not collected.
        SetAppLogHook(keep_line, nullptr);
        int32_t rc = KZ_POOL_SetConfig(&plan);
        SetAppLogHook(nullptr, nullptr);
        EXPECT_EQ(rc, 0) << c.what;
        if (c.code) {
            EXPECT_NE(g_lines.find("the pool device would refuse this plan: 0x800B010A"), std::string::npos) << g_lines;
            EXPECT_NE(g_lines.find(c.line), std::string::npos) << g_lines;
        } else {
            EXPECT_EQ(g_lines, "") << c.what;
        }
    }
}
