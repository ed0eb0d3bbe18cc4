// kz_pool's user-space core: taking and giving back a block, and taking and
// dropping a reference, beside glibc malloc/free of the same size and a bare
// mutex-guarded free stack; the worst physaddr2handle scan (16 pools of 256
// blocks, an address that is in none). The info lines are compiled in and
// logged below the printed level, as on the device.
#include "kz_bench_util.h"
#include "kz_osal_user.h"
#include "kz_pool.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <vector>

namespace {

// Times the pool's get and release, its reference counting and its worst address lookup beside
// malloc and a mutex-guarded stack. main loads the driver and opens the device; each pool
// benchmark then rebuilds the pools through g_fd with makePools and calls the kernel-side
// functions directly, so no command handling is in the measured time. printSummary turns the
// collected seconds per round into rates and comparison rows. Pools are dropped before the device
// is closed and the driver unloaded.
constexpr u64 kBlock = 4096;

// One cached user-pool entry without metadata; the zeroed fields leave it nameless and not
// supplementary.
pool_config entry(u64 blk, u32 cnt)
{
    pool_config c{};
    c.BlkSize = blk;
    c.BlkCnt = cnt;
    c.CacheMode = 1;
    return c;
}

// The open pool device, set once in main and used by makePools to issue commands.
int g_fd = -1;

// Makes `pools` user pools of `blocks` blocks each (after dropping any).
void makePools(u32 pools, u32 blocks)
{
    // Dropping the old pools makes the new ones start at index 0, which the benchmarks pass as the
    // pool id. User pools need neither a stored configuration nor an init command.
    kz_dev_ioctl(g_fd, KZ_POOL_IOC_EXIT, nullptr);
    for (u32 i = 0; i < pools; i++) {
        pool_ioctl_arg a{};
        a.PoolConfig = entry(kBlock, blocks);
        kz_dev_ioctl(g_fd, KZ_POOL_IOC_CREATE_POOL, &a);
    }
    kz_osal_user_log_clear();
}

// Names pool 0 outright, so the walk by partition name is not part of the time. With one block out
// at a time the pool cannot run dry.
void BM_PoolGetRelease(benchmark::State &state)
{
    makePools(1, 16);
    u64 n = 0;
    for (auto _ : state) {
        u32 id = kz_pool_getblock(0, kBlock, nullptr);
        benchmark::DoNotOptimize(id);
        kz_pool_releaseblock(id);
        // Once in 1024 rounds the log is emptied; without this it would grow through the whole
        // run.
        if ((++n & 1023) == 0)
            kz_osal_user_log_clear(); // the user-space log keeps every line
    }
}

// The block stays out for the whole loop, and its encoder counter goes from 0 to 1 and back each
// round, so it does not come near its ceiling of 15.
void BM_PoolRef(benchmark::State &state)
{
    makePools(1, 16);
    u32 id = kz_pool_getblock(0, kBlock, nullptr);
    u64 n = 0;
    for (auto _ : state) {
        kz_pool_incref(id, KZ_POOL_MOD_VENC);
        kz_pool_decref(id, KZ_POOL_MOD_VENC);
        if ((++n & 1023) == 0)
            kz_osal_user_log_clear();
    }
    kz_pool_releaseblock(id);
}

void BM_Malloc(benchmark::State &state)
{
    for (auto _ : state) {
        void *p = malloc(kBlock);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

// The least a block allocator could do: 16 addresses, and the mutex taken once for the pop and
// once for the push, as the pool takes its lock once for each call.
void BM_MutexStack(benchmark::State &state)
{
    std::mutex mu;
    std::vector<u64> stack;
    for (u64 i = 0; i < 16; i++)
        stack.push_back(0x40000000u + i * kBlock);
    for (auto _ : state) {
        u64 a;
        {
            std::lock_guard<std::mutex> g(mu);
            a = stack.back();
            stack.pop_back();
        }
        benchmark::DoNotOptimize(a);
        std::lock_guard<std::mutex> g(mu);
        stack.push_back(a);
    }
}

// Address 0x10 belongs to no block, so the lookup compares all 16 x 256 = 4096 slots before it
// gives up. The error line a miss logs is part of the measured time.
void BM_PhysToHandleMiss(benchmark::State &state)
{
    makePools(16, 256);
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kz_pool_physaddr2handle(0x10u));
        if ((++n & 1023) == 0)
            kz_osal_user_log_clear();
    }
}

BENCHMARK(BM_PoolGetRelease);
BENCHMARK(BM_PoolRef);
BENCHMARK(BM_Malloc);
BENCHMARK(BM_MutexStack);
BENCHMARK(BM_PhysToHandleMiss)->Unit(benchmark::kMicrosecond);

// Seconds per round to millions of rounds per second: 0.5 microseconds gives 2. A benchmark
// without a time gives -1.
double rate(double seconds)
{
    return seconds > 0 ? 1e-6 / seconds : -1;
}

void printSummary(const kzbench::Collector &c)
{
    const double get = c.seconds("BM_PoolGetRelease"), ref = c.seconds("BM_PoolRef");
    const double mal = c.seconds("BM_Malloc"), stk = c.seconds("BM_MutexStack");
    const double scan = c.seconds("BM_PhysToHandleMiss");
    std::printf("\n%-40s %12s\n", "", "Mops/s");
    std::printf("%-40s %12.3f\n", "kz_pool get block + release", rate(get));
    std::printf("%-40s %12.3f\n", "kz_pool incref + decref", rate(ref));
    std::printf("%-40s %12.3f\n", "glibc malloc + free, 4 KiB", rate(mal));
    std::printf("%-40s %12.3f\n", "mutex-guarded free stack pop + push", rate(stk));
    // Ratios are printed only when all three times exist, since a rate of -1 would make them
    // meaningless.
    if (get > 0 && mal > 0 && stk > 0)
        std::printf("get+release / malloc+free %.3f, / free stack %.3f\n", rate(get) / rate(mal),
                    rate(get) / rate(stk));
    if (scan > 0)
        std::printf("physaddr2handle, 16 pools x 256 blocks, address not found: %.2f us\n", scan * 1e6);
    kzbench::printRow("kz_pool get block + release, Mops/s", rate(get), "glibc malloc/free 4 KiB", rate(mal),
                      "Mops/s", "higher");
    kzbench::printRow("kz_pool get block + release, Mops/s", rate(get), "mutex-guarded free stack", rate(stk),
                      "Mops/s", "higher");
    kzbench::printRow("kz_pool incref + decref, Mops/s", rate(ref), "mutex-guarded free stack", rate(stk),
                      "Mops/s", "higher");
    kzbench::printRow("kz_pool physaddr2handle miss, 16 x 256 blocks, us", scan > 0 ? scan * 1e6 : -1,
                      "get block + release", get > 0 ? get * 1e6 : -1, "us");
}

} // namespace

int main(int argc, char **argv)
{
    // The proc directory must exist before the driver starts, because its init creates
    // "kz_proc/pool" there.
    kz_osal_user_set_proc_dir(1);
    kz_pool_drv_init();
    g_fd = kz_dev_open("/dev/kz_pool", O_RDWR);
    // The driver's init returns 0 even when its device could not be made, so the open is where
    // that shows.
    if (g_fd < 0)
        return 1;
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    // The exit command needs the open file, so it comes before the close, and both come before the
    // driver goes.
    kz_dev_ioctl(g_fd, KZ_POOL_IOC_EXIT, nullptr);
    kz_dev_close(g_fd);
    kz_pool_drv_exit();
    return rc;
}
