// libkz_sys on a host: contiguous memory and buffer pools backed by memfd
// regions with fake physical addresses.
//
// Every region (one contiguous block, or the whole area of a pool) is one
// memfd mapped once for the CPU. Its physical address comes from a private
// address range [KZ_SYS_PHYS_BASE, KZ_SYS_PHYS_END) that is reserved
// PROT_NONE in this process, so a physical address used as a pointer faults
// instead of touching memory. Only chunks of the range that could be reserved
// hand out addresses. KZ_SYS_Mmap hands out addresses in a second mapping of
// the region's memfd (made at the region's first KZ_SYS_Mmap and kept while
// the region or one of its mappings lives), so a mapping aliases the block
// for as long as the mapping lives, and a frame mapped per picture costs no
// system call.

#include "kz_sys.h"
#include "kz_sys_ioctl.h"
#include "kz_board.h"
#include "kz_sys_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kz_common.h"

namespace {

constexpr const char *kTag = "KZ_SYS";
// Unit of every region size and physical alignment here. mmap works in whole pages and the host
// page size is taken to be this value, which is why allocPhys never aligns to less.
constexpr uint64_t kPage = 4096;
// The cache log keeps the newest calls only: a long run flushes without end.
constexpr size_t kCacheLogMax = 4096;

// Small chunks, so that one taken by something else (a sanitizer's shadow
// memory, a mapping of the emulator) costs little of the range.
constexpr uint64_t kReserveChunk = 0x1000000ull;

// Divides rather than masks, so the alignment need not be a power of two. For example 5000 with
// 4096 gives 8192, 8192 stays 8192 and 0 stays 0; an alignment of 0 returns the value unchanged.
uint64_t roundUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

// The second mapping of a region, for KZ_SYS_Mmap; unmapped when the region
// and every mapping made in it are gone.
struct Alias {
    // Owns the mapping through its destructor, so copying is deleted: a copy would unmap the same
    // range twice. It is shared through shared_ptr, by the region and by each entry of
    // State::mappings.
    void *base = nullptr;
    size_t len = 0;
    Alias(void *b, size_t l) : base(b), len(l) {}
    Alias(const Alias &) = delete;
    Alias &operator=(const Alias &) = delete;
    ~Alias() { munmap(base, len); }
};

// Owned by State::regions under its physical address. The other tables and Pool::region keep plain
// pointers to it, so those must be dropped in the same locked step that erases the region.
struct Region {
    uint64_t phys = 0;
    // Page-rounded, and the figure that range checks and memBytes use, while `asked` keeps the
    // caller's exact size for KZ_SYS_HOST_DescribeBlock. A request of 5000 bytes has size 8192 and
    // asked 5000.
    uint64_t size = 0;      // mapped size (page multiple)
    int fd = -1;
    uint8_t *virt = nullptr;
    bool pool = false;      // a pool area (not a MemAlloc block)
    std::string name;
    uint64_t asked = 0;     // bytes asked for
    uint32_t align = 0;     // alignment asked for
    bool cached = false;
    std::shared_ptr<Alias> alias; // made at the first KZ_SYS_Mmap
};

// One block of a pool, laid out as metadata followed by data. Both offsets are fixed when the pool
// is built; only the reference count and the take serials change afterwards.
struct Block {
    uint64_t metaOff = 0;   // offset in the pool region
    uint64_t dataOff = 0;
    int32_t refs = 0;       // 0: free
    // A handle holds only a pool id and an index, so a block released and taken again gets the
    // same handle value. The serial is what tells the two uses apart; see KZ_POOL_GetBlockTakes.
    uint64_t take = 0;      // serial of the take that gave the block out
    uint64_t prevTake = 0;  // and of the one before it (0: none)
};

struct Pool {
    KZ_POOL id = KZ_INVALID_POOLID;
    KZ_POOL_CONFIG_T cfg{};
    bool common = false;
    // A dying pool gives out no more blocks but stays in State::pools, so that handles still held
    // keep resolving. dropRef destroys it when the last held block comes back.
    bool dying = false;     // marked for destruction
    Region *region = nullptr;
    std::vector<Block> blocks;
    // Number of blocks with refs above 0, not the sum of the references. takeBlock and dropRef
    // must keep it exact, since it decides when a pool may be destroyed.
    uint32_t held = 0;
};

// One entry per address handed out. Mapping the same physical address again gives the same pointer
// and raises the count, so each mapping call needs its own KZ_SYS_Munmap.
struct Mapping {
    std::shared_ptr<Alias> alias;
    uint32_t count; // KZ_SYS_Mmap calls that gave this address, not unmapped yet
};

// Everything the memory and pool calls share, guarded by `mu`. The mutex is not recursive: helpers
// that take a State & expect it to be held already, and code holding it must not call a function
// that locks it again.
struct State {
    std::mutex mu;
    uint32_t initCount = 0;
    bool reserved = false;
    // A region always lies inside a single run, because the gaps between runs belong to other
    // mappings of the process.
    std::vector<std::pair<uint64_t, uint64_t>> runs;     // reserved [begin, end), ascending
    std::map<uint64_t, std::unique_ptr<Region>> regions; // by physical address
    // Does not own its regions. KZ_SYS_MemFree looks blocks up here, so a pool area, which is
    // never entered, cannot be freed through it.
    std::map<void *, Region *> memByVirt;                // MemAlloc blocks
    std::map<void *, Mapping> mappings;                  // KZ_SYS_Mmap results
    std::map<KZ_POOL, std::unique_ptr<Pool>> pools;
    KZ_POOL_FLOORPLAN_T plan{};
    bool planSet = false;
    // Set between a successful KZ_POOL_Init and KZ_POOL_Exit. While it is set, both a new plan and
    // a second init are refused.
    bool poolsUp = false;
    KZ_POOL nextPool = 0; // pool ids roll over and are never shared by two live pools
    uint64_t takes = 0;   // blocks given out since the start (take serials)
    uint64_t memBytes = 0;
    // Host controls.
    uint32_t calls[KZ_SYS_HOST_OP_COUNT] = {};
    // An absolute call number, compared with `calls`, not a countdown.
    uint32_t failAt[KZ_SYS_HOST_OP_COUNT] = {}; // call number that fails, 0 none
    int32_t failCode[KZ_SYS_HOST_OP_COUNT] = {};
    std::deque<KZ_SYS_HOST_CACHE_OP_T> cacheLog; // the newest kCacheLogMax
};

State &st() {
    static State *s = new State; // lives until exit: pools may be used from atexit paths
    return *s;
}

// Counts a call of `op` (the state's lock held); true with *code set when
// this call is the one a test asked to fail.
bool injected(State &s, int op, int32_t *code) {
    uint32_t n = ++s.calls[op];
    if (s.failAt[op] && n == s.failAt[op]) {
        // Cleared before returning, so one request fails exactly one call and later calls go
        // through.
        s.failAt[op] = 0;
        *code = s.failCode[op];
        return true;
    }
    return false;
}

// Reserves the physical range inaccessible in this process, so that a
// physical address used as a pointer faults. Chunks that are taken already
// are skipped; the reserved ones, joined into runs, are all that allocPhys
// hands out.
void reserveOnce(State &s) {
    if (s.reserved)
        return;
    // Set before the attempt, so the range is tried once only: chunks found taken are not retried
    // later, and the runs stay fixed for the life of the process.
    s.reserved = true;
#ifdef MAP_FIXED_NOREPLACE
    const int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE;
#else
    const int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE; // the address as a hint
#endif
    int missed = 0;
    for (uint64_t at = KZ_SYS_PHYS_BASE; at < KZ_SYS_PHYS_END; at += kReserveChunk) {
        void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(at));
        // PROT_NONE with MAP_NORESERVE takes address space only, no memory. With
        // MAP_FIXED_NOREPLACE an occupied chunk fails instead of being replaced; a kernel that
        // does not know the flag treats the address as a hint and may return another place, which
        // the check on `want` catches.
        void *p = mmap(want, static_cast<size_t>(kReserveChunk), PROT_NONE, kFlags, -1, 0);
        if (p == MAP_FAILED) {
            ++missed;
            continue;
        }
        if (p != want) { // taken as a hint: the chunk is in use
            munmap(p, static_cast<size_t>(kReserveChunk));
            ++missed;
            continue;
        }
        // Extends the last run when this chunk starts where it ends. If chunks 0, 1 and 3 are
        // reserved and 2 is taken, the result is two runs, 0 to 1 and 3 alone, and no region can
        // span the gap.
        if (!s.runs.empty() && s.runs.back().second == at)
            s.runs.back().second = at + kReserveChunk;
        else
            s.runs.emplace_back(at, at + kReserveChunk);
    }
    if (missed)
        KZ_LOGD(kTag, "%d chunks of the physical address range could not be reserved.", missed);
    if (s.runs.empty())
        KZ_LOGE(kTag, "no part of the physical address range could be reserved.");
}

// First free physical range of `size` bytes aligned to `align` inside one
// reserved run; 0 when none is left.
uint64_t allocPhys(State &s, uint64_t size, uint64_t align) {
    // Anything below a page becomes a page, and larger values are rounded to whole pages, so an
    // alignment of 64 acts as 4096 and 0x10000 stays as it is.
    align = align < kPage ? kPage : roundUp(align, kPage);
    for (const auto &run : s.runs) {
        uint64_t cand = roundUp(run.first, align);
        // Walks the regions of this run in address order, pushing the candidate past each one
        // until a gap is wide enough. With a run at 0x10000000 and regions at 0x10000000 (0x2000
        // bytes) and 0x10005000, a request for 0x3000 moves to 0x10002000, which ends exactly at
        // the second region, and stops there.
        for (auto it = s.regions.lower_bound(run.first); it != s.regions.end() && it->first < run.second; ++it) {
            const Region &r = *it->second;
            if (cand + size <= r.phys)
                break;
            if (r.phys + r.size > cand)
                cand = roundUp(r.phys + r.size, align);
        }
        // The size is compared with the run's length first so that `run.second - size` cannot wrap
        // below the run's start. A candidate pushed too near the end fails here and the next run
        // is tried.
        if (cand >= run.first && size <= run.second - run.first && cand <= run.second - size)
            return cand;
    }
    return 0;
}

// Builds a region in steps that each undo the earlier ones on failure: the address is only chosen
// by allocPhys, and becomes taken when the region enters s.regions at the end. Nothing therefore
// has to be given back in the table when memfd_create, ftruncate or mmap fails. Returns null for
// zero bytes and for any failure.
Region *newRegion(State &s, uint64_t bytes, uint64_t align, const char *name, bool pool) {
    if (bytes == 0)
        return nullptr;
    reserveOnce(s);
    uint64_t size = roundUp(bytes, kPage);
    // Keeps the later casts to size_t and off_t from cutting the size short or turning it
    // negative.
    if (size > SIZE_MAX / 2)
        return nullptr;
    uint64_t phys = allocPhys(s, size, align);
    if (!phys)
        return nullptr;
    int fd = memfd_create(name && *name ? name : "kz_cmm", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A new memfd has length 0, and touching a mapping beyond the end of its file raises SIGBUS,
    // so the length is set before mapping. The new pages read as zero.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return nullptr;
    }
    // MAP_SHARED is required: with a private mapping, writes would not reach the memfd and the
    // second mapping made by mapPhys would not see them.
    void *v = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (v == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto r = std::make_unique<Region>();
    r->phys = phys;
    r->size = size;
    r->fd = fd;
    r->virt = static_cast<uint8_t *>(v);
    r->pool = pool;
    r->name = name ? name : "";
    Region *raw = r.get();
    s.regions[phys] = std::move(r);
    return raw;
}

// Frees the region object as well, so `r` and pointers to its memory are dead afterwards. Mappings
// given out by mapPhys survive, since their entries share the Alias and a mapping keeps the
// memfd's pages alive after the descriptor is closed. The physical address can be reused at once.
void dropRegion(State &s, Region *r) {
    munmap(r->virt, static_cast<size_t>(r->size));
    close(r->fd);
    s.regions.erase(r->phys);
}

// The region that holds [phys, phys + size).
Region *findRegion(State &s, uint64_t phys, uint64_t size) {
    // Regions do not overlap, so only the last one starting at or below `phys` can hold it:
    // upper_bound finds the first one above, and one step back gives the candidate.
    auto it = s.regions.upper_bound(phys);
    if (it == s.regions.begin())
        return nullptr;
    --it;
    Region *r = it->second.get();
    // Written with subtractions so that a huge address or size cannot overflow. In a region of
    // 0x3000 bytes, offset 0x1000 with size 0x2000 passes, because 0x3000 - 0x2000 is 0x1000, and
    // one byte more fails.
    if (phys < r->phys || size > r->size || phys - r->phys > r->size - size)
        return nullptr;
    return r;
}

// Maps the whole region on first use and afterwards only adds an offset to its base. The range
// must lie inside one region; `phys` need not be its start nor page aligned. Returns null for a
// zero argument, an unknown range or a failed mmap. Expects the lock to be held.
void *mapPhys(State &s, uint64_t phys, uint32_t size) {
    if (!phys || !size)
        return nullptr;
    Region *r = findRegion(s, phys, size);
    if (!r)
        return nullptr;
    if (!r->alias) {
        // Pages are faulted in once, as they are first touched through it;
        // mapping and unmapping per picture cost a system call and a flush
        // of every thread's address translations each time.
        void *base = mmap(nullptr, static_cast<size_t>(r->size), PROT_READ | PROT_WRITE, MAP_SHARED, r->fd, 0);
        if (base == MAP_FAILED)
            return nullptr;
        r->alias = std::make_shared<Alias>(base, static_cast<size_t>(r->size));
    }
    void *user = static_cast<uint8_t *>(r->alias->base) + (phys - r->phys);
    auto it = s.mappings.find(user);
    // The alias is compared as well as the address, so a count is only raised for a mapping of
    // this very region and otherwise starts at 1.
    if (it != s.mappings.end() && it->second.alias == r->alias)
        ++it->second.count;
    else
        s.mappings[user] = Mapping{r->alias, 1};
    return user;
}

// Shared body of the cached and uncached allocators. They differ only in the operation counted and
// in the flag kept for KZ_SYS_HOST_DescribeBlock; the memory is mapped the same way for both. The
// output pointers are written on success only.
int32_t allocMem(uint64_t *phy, void **vir, uint32_t size, uint32_t align, const char *name, bool cached) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t code = 0;
    // Comes before the argument checks, so calls with bad arguments count too and a requested
    // failure hits the exact call number.
    if (injected(s, cached ? KZ_SYS_HOST_MEM_ALLOC_CACHED : KZ_SYS_HOST_MEM_ALLOC, &code))
        return code;
    if (!phy || !vir)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    // An alignment of 0 passes the power-of-two test, as 0 & (0 - 1) is 0, and then means page
    // alignment. 48 is refused, because 48 & 47 is 32.
    if (size == 0 || (align & (align - 1)) != 0)
        return static_cast<int32_t>(KZ_ERR_SYS_ILLEGAL);
    if (!s.initCount)
        return static_cast<int32_t>(KZ_ERR_SYS_NOT_INIT);
    Region *r = newRegion(s, size, align, name, false);
    if (!r)
        return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
    r->asked = size;
    r->align = align;
    r->cached = cached;
    s.memByVirt[r->virt] = r;
    // Adds the page-rounded size; KZ_SYS_MemFree must subtract the same figure for the total to
    // return to zero.
    s.memBytes += r->size;
    *phy = r->phys;
    *vir = r->virt;
    return 0;
}

// ---- pools ----

bool validCfg(const KZ_POOL_CONFIG_T &c) {
    return c.u64BlkSize > 0 && c.u32BlkCnt > 0 && c.u64BlkSize <= (1ull << 32) &&
           c.u64MetaSize <= (1ull << 24) && c.u32BlkCnt <= 4096;
}

// Lays the blocks out back to back, each as page-rounded metadata followed by page-rounded data.
// With 100 bytes of metadata and blocks of 6000 bytes, meta is 4096, data 8192 and the stride
// 12288, so block 2 has its metadata at 24576 and its data at 28672. The id must be free and the
// block count above zero, because the overflow test divides by it.
Pool *buildPool(State &s, KZ_POOL id, const KZ_POOL_CONFIG_T &cfg, bool common) {
    uint64_t meta = roundUp(cfg.u64MetaSize, kPage);
    uint64_t data = roundUp(cfg.u64BlkSize, kPage);
    uint64_t stride = meta + data;
    if (stride * cfg.u32BlkCnt / cfg.u32BlkCnt != stride)
        return nullptr;
    char name[KZ_MAX_POOL_NAME_LEN + 16];
    snprintf(name, sizeof name, "kz_pool%d", static_cast<int>(id));
    Region *r = newRegion(s, stride * cfg.u32BlkCnt, kPage, name, true);
    if (!r)
        return nullptr;
    auto p = std::make_unique<Pool>();
    p->id = id;
    p->cfg = cfg;
    // The configuration comes from the caller and its name may fill the array, so the copy is
    // ended here for later use as a C string.
    p->cfg.szPartitionName[KZ_MAX_POOL_NAME_LEN - 1] = '\0';
    p->common = common;
    p->region = r;
    p->blocks.resize(cfg.u32BlkCnt);
    for (uint32_t i = 0; i < cfg.u32BlkCnt; ++i) {
        p->blocks[i].metaOff = i * stride;
        p->blocks[i].dataOff = i * stride + meta;
    }
    Pool *raw = p.get();
    s.pools[id] = std::move(p);
    return raw;
}

KZ_POOL newPoolId(State &s) {
    // Tries each of the 0x8000 ids at most once, going on from the last one given, so an id just
    // freed is not reused until the counter comes round. Ids stay within 15 bits, which keeps the
    // handles made by makeBlk non-negative.
    for (int tries = 0; tries < 0x8000; ++tries) {
        KZ_POOL cand = s.nextPool;
        s.nextPool = (s.nextPool + 1) & 0x7FFF;
        if (!s.pools.count(cand))
            return cand;
    }
    return KZ_INVALID_POOLID;
}

// Invalidates `p`, its blocks and its region. Called with the lock held and only for a pool with
// no held blocks, as pointers given to their holders would otherwise go dead.
void destroyPool(State &s, Pool *p) {
    dropRegion(s, p->region);
    s.pools.erase(p->id);
}

// The pool id goes in the high half and the index in the low half: pool 3, block 5 gives 0x30005.
// splitBlk takes it apart again.
KZ_BLK makeBlk(KZ_POOL pool, uint32_t idx) { return static_cast<KZ_BLK>((static_cast<uint32_t>(pool) << 16) | idx); }

// The pool and block of a handle to a held block (one with references).
bool splitBlk(State &s, KZ_BLK blk, Pool **pool, Block **block) {
    if (blk < 0)
        return false;
    KZ_POOL pid = static_cast<KZ_POOL>(static_cast<uint32_t>(blk) >> 16);
    uint32_t idx = static_cast<uint32_t>(blk) & 0xFFFFu;
    auto it = s.pools.find(pid);
    if (it == s.pools.end() || idx >= it->second->blocks.size())
        return false;
    *pool = it->second.get();
    *block = &(*pool)->blocks[idx];
    return (*block)->refs > 0;
}

// `fn(pool, block)` of a held block, under the lock; `none` for any other handle.
template <typename T, typename F> T onHeldBlock(KZ_BLK blk, T none, F fn) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    Pool *p;
    Block *b;
    if (!splitBlk(s, blk, &p, &b))
        return none;
    return fn(p, b);
}

// Gives out the lowest free index with one reference, or KZ_INVALID_BLOCKID when the pool is full
// or dying.
KZ_BLK takeBlock(State &s, Pool *p) {
    if (p->dying)
        return KZ_INVALID_BLOCKID;
    for (uint32_t i = 0; i < p->blocks.size(); ++i) {
        if (p->blocks[i].refs == 0) {
            p->blocks[i].refs = 1;
            // Must come before the new serial is stored, or the earlier one is lost. A block taken
            // first as take 7 and later as take 12 then reports 12 and 7; its first use reports 0
            // as the previous one.
            p->blocks[i].prevTake = p->blocks[i].take;
            p->blocks[i].take = ++s.takes;
            ++p->held;
            // Clears the whole page-rounded metadata area, so nothing of the previous holder's
            // metadata remains. The data area keeps its old contents. Without metadata both
            // offsets are equal and this clears nothing.
            memset(p->region->virt + p->blocks[i].metaOff, 0,
                   static_cast<size_t>(p->blocks[i].dataOff - p->blocks[i].metaOff));
            return makeBlk(p->id, i);
        }
    }
    return KZ_INVALID_BLOCKID;
}

// Drops one reference; frees the block (and a dying pool) at zero.
int32_t dropRef(State &s, KZ_BLK blk) {
    Pool *p;
    Block *b;
    if (!splitBlk(s, blk, &p, &b))
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    // `b` belongs to the pool, so neither pointer may be used once destroyPool has run.
    if (--b->refs == 0) {
        --p->held;
        if (p->dying && p->held == 0)
            destroyPool(s, p);
    }
    return 0;
}

} // namespace

extern "C" {

// Counts nested users. A refusal by the board returns before the count is raised, so such a call
// needs no matching KZ_SYS_Deinit.
int32_t KZ_SYS_Init(void) {
    // The board's refusal (board state key "sys.init_fail", a code).
    if (const long refused = kz_board_get_int("sys.init_fail", 0))
        return static_cast<int32_t>(refused);
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    ++s.initCount;
    reserveOnce(s);
    return 0;
}

int32_t KZ_SYS_Deinit(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.initCount)
        return static_cast<int32_t>(KZ_ERR_SYS_NOT_INIT);
    // Only the count changes: blocks, pools and mappings stay as they are. At zero, new
    // allocations and takes are refused, while freeing and releasing still work because they do
    // not look at the count.
    --s.initCount;
    return 0;
}

int32_t KZ_SYS_MemAlloc(uint64_t *phyaddr, void **viraddr, uint32_t size, uint32_t align, const char *name) {
    return allocMem(phyaddr, viraddr, size, align, name, false);
}

int32_t KZ_SYS_MemAllocCached(uint64_t *phyaddr, void **viraddr, uint32_t size, uint32_t align,
                              const char *name) {
    return allocMem(phyaddr, viraddr, size, align, name, true);
}

int32_t KZ_SYS_MemFree(uint64_t phyaddr, void *viraddr) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t code = 0;
    if (injected(s, KZ_SYS_HOST_MEM_FREE, &code))
        return code;
    auto it = s.memByVirt.find(viraddr);
    // Both addresses must name the start of the same block. A second free of the block finds no
    // entry and returns the same code as an unknown address.
    if (it == s.memByVirt.end() || it->second->phys != phyaddr)
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    Region *r = it->second;
    s.memBytes -= r->size;
    // The table entry goes before dropRegion, which frees the object it points to.
    s.memByVirt.erase(it);
    dropRegion(s, r);
    return 0;
}

static int32_t checkRange(uint64_t phyaddr, void *viraddr, uint32_t size) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // A size of 0 is checked as one byte, so the address itself must still lie in a live region.
    if (!findRegion(s, phyaddr, size ? size : 1))
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    return 0;
}

// A flush or invalidate: counted, logged, then checked.
static int32_t cacheOp(int op, uint64_t phyaddr, void *viraddr, uint32_t size) {
    {
        State &s = st();
        std::lock_guard<std::mutex> g(s.mu);
        KZ_SYS_HOST_CACHE_OP_T e{};
        e.op = op;
        e.u32Size = size;
        e.u64PhyAddr = phyaddr;
        e.u64VirAddr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(viraddr));
        // Drops the oldest entry to make room. The log is filled before the failure check below,
        // so a call that is made to fail is logged as well.
        if (s.cacheLog.size() == kCacheLogMax)
            s.cacheLog.pop_front();
        s.cacheLog.push_back(e);
        int32_t code = 0;
        if (injected(s, op, &code))
            return code;
    }
    // Runs after the inner scope has released the lock, since checkRange takes the same mutex and
    // would deadlock otherwise.
    return checkRange(phyaddr, viraddr, size);
}

int32_t KZ_SYS_MemFlushCache(uint64_t phyaddr, void *viraddr, uint32_t size) {
    return cacheOp(KZ_SYS_HOST_MEM_FLUSH, phyaddr, viraddr, size);
}

int32_t KZ_SYS_MemInvalidateCache(uint64_t phyaddr, void *viraddr, uint32_t size) {
    return cacheOp(KZ_SYS_HOST_MEM_INVALIDATE, phyaddr, viraddr, size);
}

// Checks the range only: this call is not counted, not logged and cannot be made to fail.
int32_t KZ_SYS_MflushCache(uint64_t phyaddr, void *viraddr, uint32_t size) {
    return checkRange(phyaddr, viraddr, size);
}

void *KZ_SYS_Mmap(uint64_t phyaddr, uint32_t size) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return mapPhys(s, phyaddr, size);
}

// Gives the same kind of mapping as KZ_SYS_Mmap, but is counted and can be made to fail. The
// injected code has no way out through a pointer result, so the caller sees null.
void *KZ_SYS_MmapCache(uint64_t phyaddr, uint32_t size) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t code = 0;
    if (injected(s, KZ_SYS_HOST_MMAP_CACHE, &code))
        return nullptr;
    return mapPhys(s, phyaddr, size);
}

int32_t KZ_SYS_Munmap(void *viraddr, uint32_t size) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // Needs the exact address that was handed out; one inside the mapped range is not found.
    auto it = s.mappings.find(viraddr);
    if (it == s.mappings.end())
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    if (--it->second.count == 0)
        s.mappings.erase(it); // the last one in a freed region unmaps it
    return 0;
}

int32_t KZ_SYS_GetCurPTS(uint64_t *pts) {
    if (!pts)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    *pts = kz_clock_us();
    return 0;
}

// Lower numbers are more severe: 0 to 3 become errors, 4 a warning, 5 and 6 information, and 7 or
// more debug output.
static int appLevel(int32_t level) {
    if (level <= 3)
        return APP_LOG_ERROR;
    if (level == 4)
        return APP_LOG_WARN;
    if (level <= 6)
        return APP_LOG_INFO;
    return APP_LOG_DEBUG;
}

// The system log's level: -1 until the first line reads the environment.
static std::atomic<int32_t> g_logLevel{-1};

static int32_t logLevel() {
    int32_t l = g_logLevel.load();
    if (l >= 0)
        return l;
    l = 4;
    // Accepts a single digit from 0 to 7. Anything else, such as "10" or an empty value, leaves
    // the default of 4.
    const char *v = getenv("KZ_SYS_LOG_level");
    if (v && v[0] >= '0' && v[0] <= '7' && v[1] == '\0')
        l = v[0] - '0';
    int32_t unset = -1;
    // Stores the value only if the level is still unset, so a KZ_SYS_SetLogLevel made meanwhile by
    // another thread wins. The reload below then returns whichever value stood.
    g_logLevel.compare_exchange_strong(unset, l);
    return g_logLevel.load();
}

int32_t KZ_SYS_SetLogLevel(int32_t level) {
    if (level < 0 || level > 7)
        return -1;
    g_logLevel.store(level);
    return 0;
}

int32_t KZ_SYS_GetLogLevel(void) { return logLevel(); }

int32_t KZ_DDR_BitsRead(void) { return static_cast<int32_t>(kz_board_get_int("ddr.bits", 1)); }

int32_t KZ_SYS_LogOutput(int32_t target, int32_t level, const char *fmt, va_list ap) {
    if (!fmt)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    // With the default of 4, levels 0 to 4 are written and 5 to 7 dropped. A dropped line still
    // counts as success.
    if (level > logLevel())
        return 0;
    AddAppLogV(appLevel(level), fmt, ap);
    return 0;
}

int32_t KZ_SYS_LogPrint(int32_t level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t r = KZ_SYS_LogOutput(0, level, fmt, ap);
    va_end(ap);
    return r;
}

int32_t KZ_SYS_LogPrint_Ex(int32_t level, const char *tag, int32_t modid, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t r = KZ_SYS_LogOutput(0, level, fmt, ap);
    va_end(ap);
    return r;
}

int32_t __kzsyslog_chk(int32_t level, const char *tag, int32_t facility, int32_t flag, const char *fmt, ...) {
    if (!fmt)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Formatted into a buffer first so that the tag can be put in front; text beyond 2047
    // characters is cut. This path does not consult logLevel.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    AddAppLog(appLevel(level), "%s: %s", tag ? tag : "", text);
    return 0;
}

// The links: the system module's own table and rules (its source, built
// into this library), its result codes returned as they are.
extern "C" {
__attribute__((visibility("hidden"))) uint32_t kz_link_table_add(mod_info src, mod_info dst);
__attribute__((visibility("hidden"))) uint32_t kz_link_table_remove(mod_info src, mod_info dst);
__attribute__((visibility("hidden"))) uint32_t kz_link_count(void);

// Called by the link table's code, whose debug lines are dropped and whose other lines are written
// as errors.
__attribute__((visibility("hidden"))) void kz_link_log(int debug, const char *fmt, ...) {
    if (debug)
        return;
    va_list ap;
    va_start(ap, fmt);
    AddAppLogV(APP_LOG_ERROR, fmt, ap);
    va_end(ap);
}
}

// Reads through `m` unchecked, so KZ_SYS_Link and KZ_SYS_UnLink test for null first.
static mod_info endpoint(const KZ_MOD_CHN_T *m) {
    return mod_info{m->enModId, m->s32GrpId, m->s32ChnId};
}

extern "C" __attribute__((visibility("hidden"))) void kz_link_pump_start(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst);
extern "C" __attribute__((visibility("hidden"))) void kz_link_pump_stop(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst);

int32_t KZ_SYS_Link(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst) {
    if (!src || !dst)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    const uint32_t r = kz_link_table_add(endpoint(src), endpoint(dst));
    // The pump starts only for a link the table accepted; a refused one returns the table's code
    // and starts nothing. KZ_SYS_UnLink mirrors this and stops the pump only after the table
    // removed the link.
    if (r == 0)
        kz_link_pump_start(src, dst);
    return static_cast<int32_t>(r);
}

int32_t KZ_SYS_UnLink(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst) {
    if (!src || !dst)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    const uint32_t r = kz_link_table_remove(endpoint(src), endpoint(dst));
    if (r == 0)
        kz_link_pump_stop(src, dst);
    return static_cast<int32_t>(r);
}

// ---- pools ----

// The pool device's configuration check (the driver's own source).
extern "C" {
__attribute__((visibility("hidden"))) uint32_t _kz_pool_sortconfig(pool_config *cfg);

__attribute__((visibility("hidden"))) void kz_pool_check_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    AddAppLogV(APP_LOG_ERROR, fmt, ap);
    va_end(ap);
}
}

uint32_t KZ_SYS_HOST_PoolPlanCheck(const KZ_POOL_FLOORPLAN_T *plan) {
    if (!plan)
        return KZ_POOL_ERR_INVALID_PARAM;
    pool_config cfg[KZ_POOL_COMM_ENTRIES];
    // Works on a copy because the plan is const and the names are ended in place. The raw copy
    // relies on the plan's entries having the same layout as pool_config.
    memcpy(cfg, plan->CommPool, sizeof cfg);
    for (auto &c : cfg)
        c.PartitionName[KZ_POOL_NAME_LEN - 1] = 0; // as the device ends the names
    return _kz_pool_sortconfig(cfg);
}

int32_t KZ_POOL_SetConfig(const KZ_POOL_FLOORPLAN_T *plan) {
    if (plan) {
        uint32_t dev = KZ_SYS_HOST_PoolPlanCheck(plan);
        // The device check only logs. Whether the plan is accepted is decided by the tests further
        // down.
        if (dev)
            AddAppLog(APP_LOG_ERROR, "KZ_POOL_SetConfig: the pool device would refuse this plan: 0x%X\n", dev);
    }
    if (!plan)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.initCount)
        return static_cast<int32_t>(KZ_ERR_SYS_NOT_INIT);
    if (s.poolsUp)
        return static_cast<int32_t>(KZ_ERR_SYS_NOT_PERM);
    for (const auto &e : plan->CommPool) {
        // Only an entry with both fields zero counts as unused; one with a block size but no
        // blocks is illegal. All entries are checked before the plan is stored, so a refused plan
        // leaves the earlier one in place.
        bool unused = e.u64BlkSize == 0 && e.u32BlkCnt == 0;
        if (!unused && !validCfg(e))
            return static_cast<int32_t>(KZ_ERR_SYS_ILLEGAL);
    }
    s.plan = *plan;
    s.planSet = true;
    return 0;
}

// Builds one common pool per used entry of the stored plan, in plan order. Either all of them come
// up or none: a failure destroys those already made and leaves poolsUp unset, so the call can be
// repeated.
int32_t KZ_POOL_Init(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.initCount || !s.planSet)
        return static_cast<int32_t>(KZ_ERR_SYS_NOT_INIT);
    if (s.poolsUp)
        return static_cast<int32_t>(KZ_ERR_SYS_NOT_PERM);
    std::vector<Pool *> made;
    for (int i = 0; i < KZ_MAX_COMM_POOLS; ++i) {
        const KZ_POOL_CONFIG_T &e = s.plan.CommPool[i];
        if (e.u64BlkSize == 0 || e.u32BlkCnt == 0)
            continue;
        KZ_POOL id = newPoolId(s);
        Pool *p = id == KZ_INVALID_POOLID ? nullptr : buildPool(s, id, e, true);
        if (!p) {
            for (Pool *m : made)
                destroyPool(s, m);
            return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
        }
        made.push_back(p);
    }
    s.poolsUp = true;
    return 0;
}

int32_t KZ_POOL_Exit(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // Collected first because destroyPool erases from s.pools, which would invalidate the iterator
    // of the loop over it.
    std::vector<Pool *> common;
    for (auto &kv : s.pools)
        if (kv.second->common)
            common.push_back(kv.second.get());
    for (Pool *p : common) {
        if (p->held == 0) {
            destroyPool(s, p);
        } else {
            // Blocks still out: the pool goes when they come back.
            KZ_LOGW(kTag, "Common pool %d exits with %u blocks held.", static_cast<int>(p->id), p->held);
            p->dying = true;
            // No longer common, so a later KZ_POOL_Init followed by another exit does not handle
            // this pool again, and takes from any common pool pass it by.
            p->common = false;
        }
    }
    s.poolsUp = false;
    // The plan is forgotten too, so KZ_POOL_SetConfig must run again before the next KZ_POOL_Init.
    s.planSet = false;
    return 0;
}

KZ_POOL KZ_POOL_CreatePool(const KZ_POOL_CONFIG_T *cfg) {
    if (!cfg || !validCfg(*cfg))
        return KZ_INVALID_POOLID;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.initCount)
        return KZ_INVALID_POOLID;
    KZ_POOL id = newPoolId(s);
    if (id == KZ_INVALID_POOLID)
        return KZ_INVALID_POOLID;
    Pool *p = buildPool(s, id, *cfg, false);
    return p ? id : KZ_INVALID_POOLID;
}

int32_t KZ_POOL_MarkDestroyPool(KZ_POOL pool) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.pools.find(pool);
    // Common pools are left to KZ_POOL_Exit, and a pool already marked counts as gone, so marking
    // twice returns an error the second time.
    if (it == s.pools.end() || it->second->common || it->second->dying)
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    Pool *p = it->second.get();
    p->dying = true;
    if (p->held == 0)
        destroyPool(s, p);
    return 0;
}

KZ_BLK KZ_POOL_GetBlock(KZ_POOL pool, uint64_t size, const char *partition) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.initCount || size == 0)
        return KZ_INVALID_BLOCKID;
    // With an explicit pool the partition name is not looked at and no other pool is tried when
    // this one is full. The size is compared with the configured block size, not the page-rounded
    // one.
    if (pool != KZ_INVALID_POOLID) {
        auto it = s.pools.find(pool);
        if (it == s.pools.end() || it->second->cfg.u64BlkSize < size)
            return KZ_INVALID_BLOCKID;
        return takeBlock(s, it->second.get());
    }
    // Any common pool: the smallest blocks that hold the size, then larger ones.
    std::vector<Pool *> cands;
    for (auto &kv : s.pools) {
        Pool *p = kv.second.get();
        if (!p->common || p->cfg.u64BlkSize < size)
            continue;
        if (partition && *partition && strncmp(partition, p->cfg.szPartitionName, KZ_MAX_POOL_NAME_LEN) != 0)
            continue;
        cands.push_back(p);
    }
    // For a size of 5000 and common pools of 16384, 8192 and 4096 bytes, the last is left out and
    // 8192 is tried before 16384. Pools of equal block size keep the order of their ids, since the
    // map is walked in id order and the sort is stable.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Pool *a, const Pool *b) { return a->cfg.u64BlkSize < b->cfg.u64BlkSize; });
    for (Pool *p : cands) {
        KZ_BLK b = takeBlock(s, p);
        if (b != KZ_INVALID_BLOCKID)
            return b;
    }
    return KZ_INVALID_BLOCKID;
}

// Drops one reference, just as KZ_POOL_DecreaseRefCnt does; the block is free only when every
// reference has been dropped.
int32_t KZ_POOL_ReleaseBlock(KZ_BLK blk) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return dropRef(s, blk);
}

// Works on a held block only, so a free block cannot be revived by its old handle.
int32_t KZ_POOL_IncreaseRefCnt(KZ_BLK blk, uint32_t modid) {
    return onHeldBlock(blk, static_cast<int32_t>(KZ_ERR_SYS_UNEXIST), [](Pool *, Block *b) {
        ++b->refs;
        return int32_t(0);
    });
}

int32_t KZ_POOL_DecreaseRefCnt(KZ_BLK blk, uint32_t modid) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return dropRef(s, blk);
}

uint64_t KZ_POOL_Handle2PhysAddr(KZ_BLK blk) {
    return onHeldBlock(blk, uint64_t(0), [](Pool *p, Block *b) { return p->region->phys + b->dataOff; });
}

void *KZ_POOL_GetBlockVirAddr(KZ_BLK blk) {
    return onHeldBlock(blk, static_cast<void *>(nullptr),
                       [](Pool *p, Block *b) -> void * { return p->region->virt + b->dataOff; });
}

void *KZ_POOL_GetMetaVirAddr(KZ_BLK blk) {
    return onHeldBlock(blk, static_cast<void *>(nullptr), [](Pool *p, Block *b) -> void * {
        // Without metadata metaOff equals dataOff, so the sum would point at the block's data;
        // null says there is none.
        return p->cfg.u64MetaSize == 0 ? nullptr : p->region->virt + b->metaOff;
    });
}

uint64_t KZ_POOL_GetMetaPhysAddr(KZ_BLK blk) {
    return onHeldBlock(blk, uint64_t(0), [](Pool *p, Block *b) -> uint64_t {
        return p->cfg.u64MetaSize == 0 ? 0 : p->region->phys + b->metaOff;
    });
}

int32_t KZ_POOL_GetBlockTakes(KZ_BLK blk, uint64_t *thisTake, uint64_t *prevTake) {
    if (!thisTake || !prevTake)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    return onHeldBlock(blk, static_cast<int32_t>(KZ_ERR_SYS_UNEXIST), [&](Pool *, Block *b) {
        *thisTake = b->take;
        *prevTake = b->prevTake;
        return int32_t(0);
    });
}

KZ_POOL KZ_POOL_Handle2PoolId(KZ_BLK blk) {
    return onHeldBlock(blk, KZ_POOL(KZ_INVALID_POOLID), [](Pool *p, Block *) { return p->id; });
}

// Accepts an address anywhere in a held block, metadata and page padding included, not just the
// start of its data. Adds no reference, so the handle is good only while its holder keeps the
// block.
KZ_BLK KZ_POOL_PhysAddr2Handle(uint64_t phyaddr) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    Region *r = findRegion(s, phyaddr, 1);
    if (!r || !r->pool)
        return KZ_INVALID_BLOCKID;
    for (auto &kv : s.pools) {
        Pool *p = kv.second.get();
        if (p->region != r)
            continue;
        uint64_t off = phyaddr - r->phys;
        for (uint32_t i = 0; i < p->blocks.size(); ++i) {
            const Block &b = p->blocks[i];
            // A block reaches to the next one's metadata, and the last one to the end of the
            // region, so the blocks cover the pool area without gaps.
            uint64_t end = i + 1 < p->blocks.size() ? p->blocks[i + 1].metaOff : r->size;
            if (off >= b.metaOff && off < end)
                return b.refs > 0 ? makeBlk(p->id, i) : KZ_INVALID_BLOCKID;
        }
    }
    return KZ_INVALID_BLOCKID;
}

void KZ_SYS_GetUsage(KZ_SYS_USAGE_T *usage) {
    if (!usage)
        return;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    memset(usage, 0, sizeof *usage);
    usage->u32MemBlocks = static_cast<uint32_t>(s.memByVirt.size());
    usage->u32Mappings = 0;
    // Adds up the calls still to be unmapped, not the distinct addresses: one address mapped three
    // times counts as 3.
    for (const auto &m : s.mappings)
        usage->u32Mappings += m.second.count;
    // Includes dying pools, so blocks still out after KZ_POOL_Exit show up here.
    for (auto &kv : s.pools)
        usage->u32PoolBlocks += kv.second->held;
    usage->u32Pools = static_cast<uint32_t>(s.pools.size());
    usage->u32InitCount = s.initCount;
    usage->u32Links = kz_link_count();
    usage->u64MemBytes = s.memBytes;
}

uint32_t KZ_POOL_GetFreeBlockCount(KZ_POOL pool) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    uint32_t n = 0;
    for (auto &kv : s.pools) {
        Pool *p = kv.second.get();
        // KZ_INVALID_POOLID asks for the total over the common pools, any other id for that pool
        // alone. An unknown id gives 0, and so does a dying pool, since takeBlock would refuse it.
        if (pool == KZ_INVALID_POOLID ? !p->common : p->id != pool)
            continue;
        if (!p->dying)
            n += static_cast<uint32_t>(p->blocks.size()) - p->held;
    }
    return n;
}

// ---- host controls ----

void KZ_SYS_HOST_FailNth(int32_t op, uint32_t n, int32_t code) {
    if (op < 0 || op >= KZ_SYS_HOST_OP_COUNT)
        return;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // Counted from now: after 5 calls, n = 2 sets 7, so the next call passes and the one after it
    // fails. n = 0 cancels a pending failure.
    s.failAt[op] = n ? s.calls[op] + n : 0;
    s.failCode[op] = code;
}

uint32_t KZ_SYS_HOST_CallCount(int32_t op) {
    if (op < 0 || op >= KZ_SYS_HOST_OP_COUNT)
        return 0;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.calls[op];
}

void KZ_SYS_HOST_ResetControls(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // Leaves the stored codes, which mean nothing without a failAt, and the cache log, which has
    // its own clear call.
    for (int i = 0; i < KZ_SYS_HOST_OP_COUNT; ++i)
        s.calls[i] = s.failAt[i] = 0;
}

int32_t KZ_SYS_HOST_DescribeBlock(uint64_t phyaddr, KZ_SYS_HOST_BLOCK_T *block) {
    if (!block)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // An exact lookup: an address inside a block but past its start is not found.
    auto it = s.regions.find(phyaddr);
    if (it == s.regions.end() || it->second->pool)
        return static_cast<int32_t>(KZ_ERR_SYS_UNEXIST);
    const Region &r = *it->second;
    memset(block, 0, sizeof *block);
    block->u64Size = r.asked;
    block->u32Align = r.align;
    block->bCached = r.cached ? 1u : 0u;
    snprintf(block->szToken, sizeof block->szToken, "%s", r.name.c_str());
    return 0;
}

uint32_t KZ_SYS_HOST_CacheLog(KZ_SYS_HOST_CACHE_OP_T *out, uint32_t max) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // Copies from the oldest entry on, up to `max`. The result is the number of entries held,
    // which may exceed what was copied, so a call with a null `out` asks for the size.
    for (uint32_t i = 0; out && i < max && i < s.cacheLog.size(); ++i)
        out[i] = s.cacheLog[i];
    return static_cast<uint32_t>(s.cacheLog.size());
}

void KZ_SYS_HOST_ClearCacheLog(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.cacheLog.clear();
}

} // extern "C"

// ---- system events and wake locks ------------------------------------------

#include <thread>

namespace {
// Guards the callback table and the wake locks, separately from the State mutex.
std::mutex g_eventLock;
std::map<uint32_t, KZ_SYS_EVENT_CB> g_eventCb;
std::map<uint32_t, std::pair<uint32_t, int32_t>> g_wakeLocks; // id -> {times taken, held}
} // namespace

int32_t KZ_SYS_RegisterEventCb(uint32_t source, KZ_SYS_EVENT_CB cb) {
    if (!cb)
        return static_cast<int32_t>(KZ_ERR_SYS_NULL_PTR);
    std::lock_guard<std::mutex> g(g_eventLock);
    // One callback per source; registering again replaces the earlier one.
    g_eventCb[source] = cb;
    return 0;
}

int32_t KZ_SYS_UnregisterEventCb(uint32_t source) {
    std::lock_guard<std::mutex> g(g_eventLock);
    return g_eventCb.erase(source) ? 0 : -1;
}

// Copies the callback under the lock but calls it outside, so it may itself register, unregister
// or use wake locks without deadlock. Returns the callback's result, or -1 when the source has
// none.
int32_t kz_sys_raise_event(uint32_t source, int32_t event) {
    KZ_SYS_EVENT_CB cb = nullptr;
    {
        std::lock_guard<std::mutex> g(g_eventLock);
        auto it = g_eventCb.find(source);
        if (it != g_eventCb.end())
            cb = it->second;
    }
    if (!cb)
        return -1;
    int32_t ret = 0;
    // The callback runs on a thread of its own while the caller waits. The join makes it valid to
    // capture locals by reference and to read `ret` afterwards.
    std::thread t([&] { ret = cb(event); });
    t.join();
    return ret;
}

int32_t KZ_SYS_WakeLock(uint32_t id) {
    std::lock_guard<std::mutex> g(g_eventLock);
    auto &w = g_wakeLocks[id];
    ++w.first;
    // Held is a flag, not a depth: after two locks a single unlock releases it, and a second
    // unlock returns -1. The counter beside it only grows.
    w.second = 1;
    return 0;
}

int32_t KZ_SYS_WakeUnlock(uint32_t id) {
    std::lock_guard<std::mutex> g(g_eventLock);
    auto it = g_wakeLocks.find(id);
    if (it == g_wakeLocks.end() || !it->second.second)
        return -1;
    // The entry stays in the table, so kz_sys_wake_lock_count still reports how often the lock was
    // taken.
    it->second.second = 0;
    return 0;
}

uint32_t kz_sys_wake_lock_count(uint32_t id) {
    std::lock_guard<std::mutex> g(g_eventLock);
    // Uses find instead of operator[], so asking about an unknown id does not create an entry.
    auto it = g_wakeLocks.find(id);
    return it == g_wakeLocks.end() ? 0 : it->second.first;
}

int32_t kz_sys_wake_lock_held(uint32_t id) {
    std::lock_guard<std::mutex> g(g_eventLock);
    auto it = g_wakeLocks.find(id);
    return it == g_wakeLocks.end() ? 0 : it->second.second;
}
