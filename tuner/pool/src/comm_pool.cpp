/* The common pool table of the configured cameras and its floor plan. */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kz_tuning_params.h"

namespace {

/* Sizes are worked out in 64 bits, held at the top on overflow, so that a
 * size too large for the table is seen, never a wrapped small one. */
uint64_t mul(uint64_t a, uint64_t b)
{
    // The builtin reports overflow without relying on wrapped values. A result held at the top
    // stays far above INT32_MAX even after the halving in the YUV formula, so sizeFits still
    // refuses it.
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t add(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Rounds up to a multiple of 16: 1080 becomes 1088, and 1088 stays.
uint64_t up16(uint64_t x) { return (x + 15) & ~static_cast<uint64_t>(15); }

/* Raw lines of w pixels, n pixels to 16 bytes, plus 32 bytes; rows rounded
 * up to 16. */
uint64_t rawSize(uint64_t w, uint64_t h, uint64_t n)
{
    // A partly filled group of n pixels still takes 16 bytes. For 1920 x 1080 with n = 8 a line is
    // 240 * 16 + 32 = 3872 bytes, and 1088 rows give 4212736.
    return mul(up16(h), add(mul(16, (w + n - 1) / n), 32));
}

/* YUV 4:2:0 frames with 96 bytes a row besides. */
uint64_t yuvSize(uint64_t h, uint64_t stride) { return add(mul(96, h), mul(mul(h, stride), 3) / 2); }

// Mode 2 overrides the pixel format with 9 pixels to 16 bytes. Otherwise the format decides, and
// fewer pixels per 16 bytes mean a larger block; unlisted formats take 2 bytes a pixel without row
// rounding.
uint64_t rawBlockSize(const KZ_VIN_DEV_ATTR_T &dev, uint8_t mode)
{
    uint64_t w = dev.tDevImgRgn.nWidth;
    uint64_t h = dev.tDevImgRgn.nHeight;
    if (mode == 2)
        return rawSize(w, h, 9);
    switch (dev.ePixelFmt) {
    case 16: return rawSize(w, h, 16);
    case 17: return rawSize(w, h, 12);
    case 18: return rawSize(w, h, 10);
    case 19: return rawSize(w, h, 9);
    case 20: return rawSize(w, h, 8);
    case 1:
    case 2: return add(mul(mul(w, h), 3) / 2, mul(96, h));
    default: return mul(mul(w, h), 2);
    }
}

uint64_t pipeBlockSize(const KZ_VIN_PIPE_ATTR_T &pipe) { return rawSize(pipe.nWidth, pipe.nHeight, 8); }

// The table keys are int32_t, so INT32_MAX is the largest size that may be cast to one.
bool sizeFits(const char *stage, uint64_t size)
{
    if (size <= static_cast<uint64_t>(INT32_MAX))
        return true;
    printf("block size of %s overflows: %llu\n", stage, static_cast<unsigned long long>(size));
    return false;
}

/* One stage into the table: 0, or -1 with the table marked. */
int insertStage(CommPoolTable *table, const char *stage, uint64_t size, int64_t count)
{
    // The mark outlives this call, so CommPoolPlan refuses the table even if a caller ignores the
    // -1.
    if (!sizeFits(stage, size)) {
        table->markOverflow();
        return -1;
    }
    return TuningParams::CommPoolInsert(table, static_cast<int32_t>(size), count);
}

// The strncpy leaves the last byte of the name alone, so the entry must be zeroed beforehand; both
// plan builders clear the whole plan first.
void fillEntry(KZ_POOL_CONFIG_T &e, uint64_t meta, int64_t size, uint32_t count)
{
    e.u64MetaSize = meta;
    e.u64BlkSize = static_cast<uint64_t>(size);
    e.u32BlkCnt = count;
    strncpy(e.szPartitionName, "anonymous", sizeof e.szPartitionName - 1);
}

} // namespace

// Stages of equal size share one entry and their counts add up: 17 blocks, then 17 more, give 34.
// The lookup uses find, so a refused insert creates no entry and leaves an existing count
// unchanged.
int TuningParams::CommPoolInsert(CommPoolTable *table, int32_t blkSize, int64_t count)
{
    auto it = table->blocks().find(blkSize);
    int64_t sum = count + (it == table->blocks().end() ? 0 : it->second);
    if (count < INT32_MIN || count > INT32_MAX || sum < INT32_MIN || sum > INT32_MAX) {
        printf("block count of %d bytes overflows: %lld\n", blkSize, static_cast<long long>(sum));
        table->markOverflow();
        return -1;
    }
    table->blocks()[blkSize] = static_cast<int32_t>(sum);
    // Logs the blocks added by this call, not the new total.
    printf("nBlkSize %#x, %d, %d\n", static_cast<unsigned>(blkSize), blkSize, static_cast<int32_t>(count));
    return 0;
}

// Adds to whatever the table already holds, so calls for several cameras accumulate. A refused
// stage does not stop the rest, which lets one run print the line of each stage that does not fit.
int TuningParams::CommPoolRange(CommPoolTable *table, int32_t dumpFrameNum, uint8_t mode, KZ_ISP_PARAM isp)
{
    int ret = 0;
    if (insertStage(table, "raw", rawBlockSize(tDevAttr, mode),
                    static_cast<int64_t>(isp.nViBlkCnt) + dumpFrameNum) != 0)
        ret = -1;
    if (insertStage(table, "pipe", pipeBlockSize(tPipeAttr), isp.nNpuBlkCnt) != 0)
        ret = -1;
    // Shared base for the YUV stages, widened before adding so the sum cannot wrap. With counts 5
    // and 2 it is 8, and a channel of depth 3 asks for 11 blocks.
    int64_t queued = static_cast<int64_t>(isp.nIvpsBlkCnt) + isp.nVencBlkCnt + 1;
    if (tSnsYuvAttr.bEnable != 0) {
        if (insertStage(table, "sns yuv", yuvSize(tSnsYuvAttr.nHeight, tSnsYuvAttr.nWidthStride),
                        queued + tSnsYuvAttr.nDepth) != 0)
            ret = -1;
        printf("alloc sns yuv block\n");
    }
    static const char *const kChn[KZ_VIN_MAX_CHN] = {"chn0", "chn1", "chn2"};
    for (int c = 0; c < KZ_VIN_MAX_CHN; c++) {
        const KZ_VIN_CHN_ENTRY_T &chn = tChnAttr.tChnAttr[c];
        if (chn.bEnable == 0)
            continue;
        if (insertStage(table, kChn[c], yuvSize(chn.nHeight, chn.nWidthStride), queued + chn.nDepth) != 0)
            ret = -1;
    }
    return ret;
}

// On refusal the plan is left untouched. Otherwise its entries follow the map, smallest block
// first, and the unused ones stay zero.
int TuningParams::CommPoolPlan(const CommPoolTable &table, KZ_POOL_FLOORPLAN_T *plan)
{
    if (table.overflowed()) {
        printf("pool plan refused: a block size or count overflowed\n");
        return -1;
    }
    // Size 0 comes from stages with no dimensions and takes no pool. The count must skip the same
    // entries as the filling loop below, since it is what keeps i inside CommPool.
    int sizes = 0;
    for (const auto &e : table.blocks())
        if (e.first != 0)
            sizes++;
    if (sizes > KZ_MAX_COMM_POOLS) {
        printf("pool plan has more than 16 block sizes (%d)\n", sizes);
        return -1;
    }
    memset(plan, 0, sizeof *plan);
    int i = 0;
    for (const auto &e : table.blocks()) {
        if (e.first == 0)
            continue;
        fillEntry(plan->CommPool[i++], 4096, e.first, static_cast<uint32_t>(e.second));
    }
    return 0;
}

// Unlike CommPoolPlan this has five fixed entries in stage order: equal sizes are not merged, and
// a channel's bEnable is not looked at. The pointers are read at once, so they must be valid.
int TuningParams::SampleCommPoolPlan(const KZ_VIN_PIPE_ATTR_T *pipe, const KZ_VIN_DEV_ATTR_T *dev,
                                     const KZ_VIN_CHN_ENTRY_T chn[KZ_VIN_MAX_CHN], KZ_POOL_FLOORPLAN_T *plan,
                                     int32_t extraBlkCnt)
{
    static const char *const kStage[5] = {"raw", "pipe", "chn0", "chn1", "chn2"};
    uint64_t size[5] = {rawBlockSize(*dev, 0), pipeBlockSize(*pipe), yuvSize(chn[0].nHeight, chn[0].nWidthStride),
                        yuvSize(chn[1].nHeight, chn[1].nWidthStride), yuvSize(chn[2].nHeight, chn[2].nWidthStride)};
    // Widened first, so a large extra count is caught below instead of wrapping; an extra of 2
    // gives 27 raw blocks.
    int64_t rawCount = static_cast<int64_t>(extraBlkCnt) + 25;
    uint32_t count[5] = {static_cast<uint32_t>(rawCount), 5, chn[0].nDepth, chn[1].nDepth, chn[2].nDepth};
    bool ok = true;
    // sizeFits stands on the left of the && so that it runs, and prints, for later stages even
    // after one has failed.
    for (int i = 0; i < 5; i++)
        ok = sizeFits(kStage[i], size[i]) && ok;
    if (rawCount > INT32_MAX) {
        printf("block count of %s overflows: %lld\n", kStage[0], static_cast<long long>(rawCount));
        ok = false;
    }
    if (!ok)
        return -1;
    // Reached only when the checks have passed, so a refused plan keeps the caller's contents.
    memset(plan, 0, sizeof *plan);
    for (int i = 0; i < 5; i++)
        fillEntry(plan->CommPool[i], 10240, static_cast<int64_t>(size[i]), count[i]);
    return 0;
}
