// Utilities of the sensor layer (log tag "SnsUtil"): the image buffer pools,
// the auto-exposure switch, and physical registers through /dev/mem.
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kz_3a.h"
#include "kz_common.h"
#include "kz_sensor.h"

namespace {
// Sizes image buffers and gathers them into a pool plan, hands that plan to the pool library,
// switches auto exposure for a pipe, and reads or writes physical memory. For pools, CalcISPPool
// sizes each image and folds it into the caller's plan, and BuffPoolInit then sorts, merges and
// applies that plan. The register helpers go through devmem, which opens, maps, accesses and
// unmaps on every call, so no mapping outlives a call. Return conventions differ: the pool set-up
// calls give 1 for success, while devmem and reg_write give 0 for success and -1 for failure.
const char *const kTag = "SnsUtil";
constexpr uint32_t kPageSize = 4096;
} // namespace

extern "C" {

// Returns a block size in bytes, computed in one of three ways by format. Formats 16 to 20 pack
// pixels into 16-byte words, formats 0 to 2 take one and a half bytes per pixel, and other values
// take two. A nonzero extra adds the format's surplus, which stays 0 for format 0 and for the
// two-byte case.
uint64_t CalcImgBufSize(uint32_t first, uint32_t second, int32_t format, int32_t extra)
{
    // 32-bit arithmetic, as the pools have always been sized.
    uint32_t bytes = 0, add = 0;
    if (format >= 16 && format <= 20) {
        static const uint32_t kPixelsPerWord[] = {16, 12, 10, 9, 8};
        uint32_t per = kPixelsPerWord[format - 16];
        // Both roundings go up, so a partial group still gets full space. For 1920 by 1080 in
        // format 17, per is 12 and the size is 1920 * 90 * 16 = 2764800, plus 1920 * 32 = 61440
        // with extra.
        uint32_t a = (first + 15u) / 16u * 16u;
        bytes = a * ((second + per - 1) / per) * 16u;
        add = a * 32u;
    } else if (format >= 0 && format <= 2) {
        bytes = first * second * 3u / 2u;
        add = format == 0 ? 0 : first * 96u;
    } else {
        bytes = first * second * 2u;
    }
    return extra ? static_cast<uint64_t>(bytes + add) : static_cast<uint64_t>(bytes);
}

// Returns the new number of used slots, which the caller must pass to the next call. The count
// comes back unchanged on null arguments, a merge or a full plan.
uint8_t AddPool2Plan(KZ_POOL_FLOORPLAN_T *plan, uint8_t used, const KZ_POOL_CONFIG_T *entry)
{
    if (!plan || !entry)
        return used;
    // Runs before the full check, so an entry of a known size still merges into a full plan. Only
    // the block count is added; the slot keeps its own name and metadata size.
    for (uint8_t i = 0; i < used && i < KZ_MAX_COMM_POOLS; ++i) {
        if (plan->CommPool[i].u64BlkSize == entry->u64BlkSize) {
            plan->CommPool[i].u32BlkCnt += entry->u32BlkCnt;
            return used;
        }
    }
    if (used >= KZ_MAX_COMM_POOLS) {
        KZ_LOGE(kTag, "Pool plan is full (%d entries), pool of %" PRIu64 " bytes not added.", used,
                entry->u64BlkSize);
        return used;
    }
    plan->CommPool[used] = *entry;
    return static_cast<uint8_t>(used + 1);
}

// Fills the plan from slot 0 and returns how many slots are used, which can be fewer than count
// because equal sizes share one. Slots past that number are left as the caller had them.
uint8_t CalcISPPool(const SnsImgDesc *desc, uint8_t count, KZ_POOL_FLOORPLAN_T *plan)
{
    uint8_t used = 0;
    if (!desc || !plan)
        return 0;
    for (uint8_t i = 0; i < count; ++i) {
        KZ_POOL_CONFIG_T e;
        memset(&e, 0, sizeof e);
        e.u64MetaSize = 4096;
        e.u64BlkSize = CalcImgBufSize(desc[i].nWidth, desc[i].nHeight, desc[i].eFormat, 1);
        e.u32BlkCnt = desc[i].nBlkCnt;
        snprintf(e.szPartitionName, sizeof e.szPartitionName, "anonymous");
        used = AddPool2Plan(plan, used, &e);
    }
    return used;
}

int BuffPoolExit(void)
{
    int32_t r = KZ_POOL_Exit();
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_POOL_Exit fail, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_POOL_Exit success!");
    return 1;
}

// Rewrites the plan in place, so the caller's slot order and counts change even when a later step
// fails.
int BuffPoolInit(KZ_POOL_FLOORPLAN_T *plan, uint8_t used)
{
    if (!plan)
        return 0;
    // Tears down any earlier pools first; a failure there is only logged and set-up continues.
    BuffPoolExit();
    if (used > KZ_MAX_COMM_POOLS)
        used = KZ_MAX_COMM_POOLS;
    KZ_POOL_CONFIG_T *e = plan->CommPool;
    // Smallest blocks first; only size and count move between the slots.
    for (int i = 0; i + 1 < used; ++i) {
        for (int j = i + 1; j < used; ++j) {
            if (e[j].u64BlkSize < e[i].u64BlkSize) {
                uint64_t s = e[i].u64BlkSize;
                uint32_t c = e[i].u32BlkCnt;
                e[i].u64BlkSize = e[j].u64BlkSize;
                e[i].u32BlkCnt = e[j].u32BlkCnt;
                e[j].u64BlkSize = s;
                e[j].u32BlkCnt = c;
            }
        }
    }
    // One pool per block size.
    int k = 0;
    // Sorting has put equal sizes side by side, so k marks the last kept slot and i scans ahead.
    // Sizes 100, 100, 300 with counts 1, 2, 4 become 100 with 3 and 300 with 4, and the third slot
    // is zeroed.
    for (int i = 1; i < used; ++i) {
        if (e[i].u64BlkSize == e[k].u64BlkSize) {
            e[k].u32BlkCnt += e[i].u32BlkCnt;
            e[i].u64BlkSize = 0;
            e[i].u32BlkCnt = 0;
        } else {
            ++k;
            // When k equals i the entry is already in place, and the copy-and-clear below would
            // wipe it.
            if (k != i) {
                e[k].u64BlkSize = e[i].u64BlkSize;
                e[k].u32BlkCnt = e[i].u32BlkCnt;
                e[i].u64BlkSize = 0;
                e[i].u32BlkCnt = 0;
            }
        }
    }
    int entries = used ? k + 1 : 0;
    for (int i = 0; i < entries; ++i)
        KZ_LOGD(kTag, "[%d] BlkSize:%lld, BlkCnt:%d", i, static_cast<long long>(e[i].u64BlkSize),
                static_cast<int>(e[i].u32BlkCnt));
    // The library receives the plan without a count, so slots from used onwards reach it as the
    // caller left them.
    int32_t r = KZ_POOL_SetConfig(plan);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_POOL_SetConfig fail!Error Code:0x%X", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_POOL_SetConfig success!");
    r = KZ_POOL_Init();
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_POOL_Init fail!!Error Code:0x%X", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_POOL_Init success!");
    return 1;
}

// Reads the whole parameter block, changes only nEnable and writes it back, so the other settings
// keep their values. Failures are logged, not returned.
void EnableAE(uint8_t pipe, int enable)
{
    KZ_ISP_IQ_AE_PARAM_T *param = static_cast<KZ_ISP_IQ_AE_PARAM_T *>(calloc(1, sizeof(KZ_ISP_IQ_AE_PARAM_T)));
    if (!param)
        return;
    // Reduced to 0 or 1 so that the comparison below works for any nonzero enable.
    uint8_t want = enable ? 1 : 0;
    int32_t r = KZ_ISP_IQ_GetAeParam(pipe, param);
    if (r != 0) {
        KZ_LOGI(kTag, "[AE] Get AE status fail: 0x%x.", static_cast<unsigned>(r));
    } else if (param->nEnable == want) {
        KZ_LOGI(kTag, "[AE] AE status not changed: %d.", want);
    } else {
        param->nEnable = want;
        r = KZ_ISP_IQ_SetAeParam(pipe, param);
        if (r == 0)
            KZ_LOGI(kTag, "[AE] Set AE status: %d success.", want);
        else
            KZ_LOGI(kTag, "[AE] Change AE status: %d fail: 0x%x.", want, static_cast<unsigned>(r));
    }
    free(param);
}

int8_t GetI2cDevNode(uint8_t pipe)
{
    return pipe == 0 ? 0 : (pipe == 1 ? 1 : -1);
}

// Width is in bits: 8, 16, 32 or 64. A non-null out selects a read and value is ignored; a null
// out selects a write of value.
int devmem(uint64_t phys, int width, uint32_t *out, uint32_t value)
{
    int fd = kz_dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        printf("open /dev/mem failed\n");
        return -1;
    }
    // mmap needs a page-aligned file offset, so the address is split: 0x12345678 gives base
    // 0x12345000 and offset 0x678.
    uint64_t base = phys & ~static_cast<uint64_t>(kPageSize - 1);
    uint32_t offset = static_cast<uint32_t>(phys - base);
    // An access near the end of a page gets a second page mapped: offset 4080 with width 32 gives
    // 4112, above 4096.
    size_t len = offset + static_cast<uint32_t>(width > 0 ? width : 0) > kPageSize ? 2 * kPageSize : kPageSize;
    void *map = kz_dev_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    if (map == MAP_FAILED) {
        printf("mmap failed\n");
        kz_dev_close(fd);
        return -1;
    }
    int ret = 0;
    // Volatile keeps the compiler from dropping or merging the accesses, which matters for device
    // registers.
    volatile uint8_t *at = static_cast<uint8_t *>(map) + offset;
    switch (width) {
    case 8:
        if (out)
            *out = *at;
        else
            *at = static_cast<uint8_t>(value);
        break;
    case 16:
        if (out)
            *out = *reinterpret_cast<volatile uint16_t *>(at);
        else
            *reinterpret_cast<volatile uint16_t *>(at) = static_cast<uint16_t>(value);
        break;
    case 32:
        if (out)
            *out = *reinterpret_cast<volatile uint32_t *>(at);
        else
            *reinterpret_cast<volatile uint32_t *>(at) = value;
        break;
    case 64:
        // Handled as 32-bit words: a read returns the first word only, and a write clears the
        // second.
        if (out) {
            *out = reinterpret_cast<volatile uint32_t *>(at)[0];
        } else {
            reinterpret_cast<volatile uint32_t *>(at)[0] = value;
            reinterpret_cast<volatile uint32_t *>(at)[1] = 0;
        }
        break;
    // Falls through to the common exit, so the mapping and descriptor are still released.
    default:
        printf("bad width\n");
        ret = -1;
        break;
    }
    if (kz_dev_munmap(map, len) != 0) {
        printf("munmap failed\n");
        ret = -1;
    }
    kz_dev_close(fd);
    return ret;
}

// Gives 0 when devmem fails, the same result as a register that holds 0.
uint32_t reg_read(uint64_t phys)
{
    uint32_t v = 0;
    if (devmem(phys, 32, &v, 0) != 0)
        return 0;
    return v;
}

int reg_write(uint64_t phys, uint32_t value) { return devmem(phys, 32, nullptr, value); }

} // extern "C"
