// The statistics context of a pipe: its pools, the per-frame step of
// separate exposures, the RLTM histogram reader and the write-done wait.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"
#include "kz_sys.h"

namespace {

// Null both when the lookup fails and when it leaves no record, so callers need a single null
// test.
const isp_pipe_pdb_t *pipeRecord(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

bool ifeBypassed(const isp_pipe_pdb_t *rec) { return (rec->nModeBits & KZ_VIN_BYPASS_IFE) != 0; }

// Goes through memcpy because src + 2 * i need not satisfy the alignment of a uint16_t.
uint16_t u16At(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// The absolute monotonic time `ns` from now, for the condition's clock.
timespec monotonicAfter(uint64_t ns) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The fractions are added before the carry is taken, so tv_nsec stays below one second. With
    // tv_nsec at 900,000,000 and ns at 1,300,000,000, the sum is 1,200,000,000: tv_sec grows by 1
    // + 1 and tv_nsec becomes 200,000,000.
    uint64_t nsec = static_cast<uint64_t>(t.tv_nsec) + ns % 1000000000u;
    t.tv_sec += static_cast<time_t>(ns / 1000000000u + nsec / 1000000000u);
    t.tv_nsec = static_cast<long>(nsec % 1000000000u);
    return t;
}

// The AE, AWB and AF geometry of block f from the header, checked
// against the snapshot arrays first: false after the Part's message.
struct Grids {
    // Real counts, with the stored minus one undone. In the compact layout the engine 0 entries
    // are not filled by checkGrids and keep the zero checkFrame gave them.
    uint32_t aeRows, aeCols, awbRows[2], awbCols[2], afRows, afCols;
};

// Adding one to a stored byte gives 1 to 256, so no grid is ever empty and only the upper limits
// need a test. A stored column count of 63 is 64 AE cells and passes; 64 is 65 cells and fails.
bool checkGrids(const IspStatBufHeader &h, bool compact, Grids &g) {
    g.aeRows = h.nAeRows + 1u;
    g.aeCols = h.nAeCols + 1u;
    if (g.aeCols > ISP_STAT_AE_MAX_COLS || g.aeRows > ISP_STAT_AE_MAX_ROWS) {
        KZ_ISP_LOG_ERR("ae grid num size is error.\n");
        return false;
    }
    // The compact layout has no engine 0 grid, and its offset macro yields 0, the start of the
    // header. Each loop over the engines therefore has to start at 1 there.
    for (uint32_t e = compact ? 1u : 0u; e < 2; ++e) {
        g.awbRows[e] = h.tAwb[e].nRows + 1u;
        g.awbCols[e] = h.tAwb[e].nCols + 1u;
        if (g.awbCols[e] > ISP_STAT_AWB_MAX_COLS || g.awbRows[e] > ISP_STAT_AWB_MAX_ROWS) {
            KZ_ISP_LOG_ERR("%s", e ? "awb1 grid num size is error.\n" : "awb0 grid num size is error.\n");
            return false;
        }
    }
    g.afRows = h.nAfRows + 1u;
    g.afCols = h.nAfCols + 1u;
    // The product is limited as well as each side, because the cells are dense and one filter
    // block holds 2,880 / 16 = 180. With 21 columns, 8 rows (168 cells) pass and 9 rows (189) do
    // not.
    if (g.afRows * g.afCols > ISP_STAT_AF_CELLS || g.afRows > ISP_STAT_AF_MAX_ROWS || g.afCols > ISP_STAT_AF_MAX_COLS) {
        KZ_ISP_LOG_ERR("af grid num size is error.\n");
        return false;
    }
    return true;
}

// Shared by the AE and AWB snapshots; the AF snapshot takes only the sequence number.
void headerInto(uint32_t seq, const uint32_t hdr[2], uint32_t &dSeq, uint32_t dHdr[2], uint32_t &dSkip) {
    dSeq = seq;
    dHdr[0] = hdr[0];
    dHdr[1] = hdr[1];
    dSkip = 0;
}

// Rows and columns arrive as real counts, already limited to values that fit a byte, while w and h
// are still stored minus one: 1919 becomes 1920 here.
template <class Block> void geometryInto(Block &b, uint32_t rows, uint32_t cols, uint16_t offH, uint16_t offV,
                                         uint16_t w, uint16_t h) {
    b.nRows = static_cast<uint8_t>(rows);
    b.nCols = static_cast<uint8_t>(cols);
    b.nOffsetH = offH;
    b.nOffsetV = offV;
    b.nWidth = static_cast<uint16_t>(w + 1u);
    b.nHeight = static_cast<uint16_t>(h + 1u);
}

// What the checks of one frame's buffer found: its header, the grids and
// whether the AF H2 filter is copied.
struct FramePlan {
    // A copy of the header, so that frameInto works with exactly the values that checkFrame tested
    // and does not read them from the buffer again.
    IspStatBufHeader h;
    Grids g;
    // Read from the AF settings once, during the check; the size test and the copy must agree on
    // it, or H2 cells could be read beyond the tested range.
    bool h2;
};

// The checks of block f's buffer of `size` readable bytes, before anything
// is written: false after the check's message.
bool checkFrame(uint32_t pipe, uint32_t frames, const uint8_t *b, uint32_t size, bool compact, FramePlan &p) {
    // The struct is padded to 80 bytes and copied whole, so the test is against its sizeof and not
    // the 78 bytes of real header.
    if (size < sizeof(IspStatBufHeader))
        return false;
    memcpy(&p.h, b, sizeof p.h);
    p.g = Grids{};
    if (!checkGrids(p.h, compact, p.g))
        return false;
    AfStatStoredParam *af = nullptr;
    if (kz_isp_pdb_get_af_stat_inner(pipe, &af) != 0 || !af) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return false;
    }
    // Everything read lies inside the buffer.
    const Grids &g = p.g;
    // The histogram moves with the number of rows in use. In the compact layout 48 rows put it at
    // 1,024 + 1,536 * 48 = 74,752.
    const uint32_t hist = ISP_STAT_AE(compact) + ISP_STAT_AE_ROW * g.aeRows;
    // The pass-through block is copied only for frames of several exposures, so only those need it
    // inside the buffer. For the 48-row compact case that is 83,200 bytes, against 78,848 for a
    // single exposure.
    uint32_t need = hist + (frames != 1 ? ISP_STAT_AE_PASS_OFF + ISP_STAT_AE_PASS : ISP_STAT_AE_HIST);
    p.h2 = af->nAfStatScaleEnable == 1;
    // Only the last filter to be read matters, as the earlier ones lie below it. Compact with H2
    // and 180 cells needs 83,968 + 5,760 + 2,880 = 92,608 bytes.
    need = std::max(need, ISP_STAT_AF(compact) + ISP_STAT_AF_FILTER * (p.h2 ? 2u : 1u) +
                              ISP_STAT_AF_CELL * g.afRows * g.afCols);
    // Counts whole rows of 3,456 bytes, even when fewer columns are in use. A 54-row grid of
    // compact engine 1 ends at 93,184 + 186,624 = 279,808.
    for (uint32_t e = compact ? 1u : 0u; e < 2; ++e)
        need = std::max(need, ISP_STAT_AWB(compact, e) + ISP_STAT_AWB_ROW * g.awbRows[e]);
    if (need > size) {
        KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat failed.\n", static_cast<int>(pipe));
        return false;
    }
    return true;
}

// Block f of every snapshot from a checked buffer (under the write-done
// mutex).
void frameInto(IspFwStatCtx *ctx, uint32_t f, uint32_t frames, const uint8_t *b, bool compact, const FramePlan &p) {
    const IspStatBufHeader &h = p.h;
    const Grids &g = p.g;
    const uint32_t A = ISP_STAT_AE(compact);
    const uint32_t hist = A + ISP_STAT_AE_ROW * g.aeRows;
    // These fields exist once per snapshot, not per block, so with several exposures the header of
    // the last block written is the one that stays.
    headerInto(h.nSeqNum, h.nHeader, ctx->tAeStat.nSeqNum, ctx->tAeStat.nHeader, ctx->tAeStat.nSkipNum);
    // Runs for both engines in either layout: in the compact one, engine 0 gets the new sequence
    // number while its grid is left as it was.
    for (AwbStatSnapshot &s : ctx->tAwbStat)
        headerInto(h.nSeqNum, h.nHeader, s.nSeqNum, s.nHeader, s.nSkipNum);
    ctx->tAfStat.nSeqNum = h.nSeqNum;

    AeGridBlock &ae = ctx->tAeStat.tGrid[f];
    geometryInto(ae, g.aeRows, g.aeCols, h.nAeOffsetH, h.nAeOffsetV, h.nAeWidth, h.nAeHeight);
    // The buffer spaces rows for 64 columns, but the snapshot packs them at the columns in use.
    // With 32 columns, row 2 is read at A + 3,072 and lands at cell 64. Readers must index with
    // nCols, not with the maximum.
    for (uint32_t r = 0; r < g.aeRows; ++r)
        memcpy(&ae.tCell[r * g.aeCols], b + A + ISP_STAT_AE_ROW * r, ISP_STAT_AE_CELL * g.aeCols);
    AeHistBlock &hb = ctx->tAeStat.tHist[f];
    memcpy(hb.tRaw, b + hist, ISP_STAT_AE_HIST);
    // For a single exposure the block keeps whatever it held before.
    if (frames != 1)
        memcpy(hb.nPassThrough, b + hist + ISP_STAT_AE_PASS_OFF, ISP_STAT_AE_PASS);

    for (uint32_t e = compact ? 1u : 0u; e < 2; ++e) {
        AwbGridBlock &awb = ctx->tAwbStat[e].tGrid[f];
        geometryInto(awb, g.awbRows[e], g.awbCols[e], h.tAwb[e].nOffsetH, h.tAwb[e].nOffsetV, h.tAwb[e].nWidth,
                     h.tAwb[e].nHeight);
        for (uint32_t r = 0; r < g.awbRows[e]; ++r)
            memcpy(&awb.tCell[r * g.awbCols[e]], b + ISP_STAT_AWB(compact, e) + ISP_STAT_AWB_ROW * r,
                   ISP_STAT_AWB_CELL * g.awbCols[e]);
    }
    // Reset together with the AWB cells under the same mutex, so a reader holding it does not see
    // new cells with an old value here.
    ctx->nAwbCompensated = 0;

    AfGridBlock &afb = ctx->tAfStat.tGrid[f];
    geometryInto(afb, g.afRows, g.afCols, h.nAfOffsetH, h.nAfOffsetV, h.nAfWidth, h.nAfHeight);
    const uint8_t *cells = b + ISP_STAT_AF(compact);
    const uint32_t n = g.afRows * g.afCols;
    // AF cells are dense on both sides, so one index serves the buffer and the snapshot, and the
    // filters differ only by their 2,880-byte block offset. When H2 is off, tH2 keeps its earlier
    // contents.
    for (uint32_t i = 0; i < n; ++i) {
        isp_fw_stat_af_unpack(cells + ISP_STAT_AF_CELL * i, &afb.tV[i]);
        isp_fw_stat_af_unpack(cells + ISP_STAT_AF_FILTER + ISP_STAT_AF_CELL * i, &afb.tH1[i]);
        if (p.h2)
            isp_fw_stat_af_unpack(cells + 2 * ISP_STAT_AF_FILTER + ISP_STAT_AF_CELL * i, &afb.tH2[i]);
    }
}

} // namespace

extern "C" {

// A null record gives 0 and data source 0 gives 1 whatever nFrameNum says. Otherwise nFrameNum is
// returned unchecked: isp_fw_stat_create refuses a zero, and isp_fw_stat_non_merge_run limits it
// to its arrays.
uint32_t isp_fw_stat_frame_count(const isp_pipe_pdb_t *rec) {
    if (!rec)
        return 0;
    return rec->ePipeDataSrc != 0 ? rec->nFrameNum : 1u;
}

// Turns a physical address from the driver into a CPU pointer within the 3A pool. On null, *size
// is left untouched.
const uint8_t *isp_fw_stat_locate(const IspFwStatCtx *ctx, uint64_t addr, uint32_t *size) {
    const IspStatBufDesc &d = ctx->t3aBuf;
    // The lower bound is tested first, so that the subtraction cannot wrap; comparing the
    // difference also avoids adding the size to an address.
    if (!d.pVirAddr || addr < d.nPhyAddr || addr - d.nPhyAddr >= d.nSize)
        return nullptr;
    const uint64_t off = addr - d.nPhyAddr;
    // An address near the end of the pool has less than a full entry behind it, and *size then
    // reports only the remainder, which checkFrame tests against.
    const uint32_t left = static_cast<uint32_t>(d.nSize - off);
    *size = std::min(left, ISP_STAT_ENTRY(kz_isp_ddr_bits_check()));
    const uint8_t *p = static_cast<const uint8_t *>(d.pVirAddr) + off;
    // The pool is cached memory written by the device; without this the CPU could read stale cache
    // lines from an earlier frame.
    KZ_SYS_MemInvalidateCache(addr, const_cast<uint8_t *>(p), *size);
    return p;
}

// Spreads a 16-byte cell over six words; bits 5, 6, 30 and 31 of the second word are dropped. If
// that word is 0x283, nVal[0] is 0x283 >> 7 = 5 and nVal[3] is 0x283 & 0x1F = 3.
void isp_fw_stat_af_unpack(const uint8_t *src, AfGridCell *cell) {
    uint32_t w[4];
    memcpy(w, src, sizeof w);
    cell->nVal[0] = (w[1] >> 7) & 0x7FFFFFu;
    cell->nVal[1] = 0;
    cell->nVal[2] = w[0];
    cell->nVal[3] = w[1] & 0x1Fu;
    cell->nVal[4] = w[2];
    cell->nVal[5] = w[3] & 0x3FFFu;
}

// Does nothing until creation has set nWaitReady, or after destruction. Unlock tests the same
// flag, so it must not change between the two calls.
void isp_fw_stat_lock(IspFwStatCtx *ctx) {
    if (ctx && ctx->nWaitReady)
        pthread_mutex_lock(&ctx->tWriteLock);
}

void isp_fw_stat_unlock(IspFwStatCtx *ctx) {
    if (ctx && ctx->nWaitReady)
        pthread_mutex_unlock(&ctx->tWriteLock);
}

// The caller holds tWriteLock. Counting under it means a waiter cannot miss the frame between
// comparing nWritten and going to sleep; the broadcast wakes every waiter, not just one.
void isp_fw_stat_signal_held(IspFwStatCtx *ctx) {
    if (!ctx->nWaitReady)
        return;
    ctx->nWritten++;
    pthread_cond_broadcast(&ctx->tWriteDone);
}

// For callers that do not hold tWriteLock; one that does must use isp_fw_stat_signal_held.
void isp_fw_stat_signal(IspFwStatCtx *ctx) {
    isp_fw_stat_lock(ctx);
    isp_fw_stat_signal_held(ctx);
    isp_fw_stat_unlock(ctx);
}

// Sets up the wait objects first, then the 3A pool unless the IFE is bypassed, then the RLTM pool.
// If a pool fails, the wait objects stay initialised and nWaitReady stays 1, so
// isp_fw_stat_destory still has them to release.
int32_t isp_fw_stat_create(uint32_t pipe, IspFwStatCtx *ctx) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!ctx || !rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    pthread_condattr_init(&ctx->tWriteDoneAttr);
    // Must match monotonicAfter, which builds its deadlines on this clock; a condition variable
    // otherwise measures against the realtime clock.
    pthread_condattr_setclock(&ctx->tWriteDoneAttr, CLOCK_MONOTONIC);
    pthread_mutexattr_init(&ctx->tWriteLockAttr);
    pthread_mutexattr_setprotocol(&ctx->tWriteLockAttr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&ctx->tWriteLock, &ctx->tWriteLockAttr);
    pthread_cond_init(&ctx->tWriteDone, &ctx->tWriteDoneAttr);
    ctx->nWritten = 0;
    ctx->nWaitReady = 1;

    const bool compact = kz_isp_ddr_bits_check() != 0;
    const uint32_t F = isp_fw_stat_frame_count(rec);
    if (!ifeBypassed(rec)) {
        // Four buffers per exposure in the compact layout, six in the full one. Two exposures take
        // 8 * 280,576 = 2,244,608 bytes or 12 * 524,288 = 6,291,456 bytes.
        const uint32_t entry = ISP_STAT_ENTRY(compact), count = (compact ? 4u : 6u) * F;
        uint64_t phys = 0;
        void *virt = nullptr;
        if (count == 0 || KZ_SYS_MemAllocCached(&phys, &virt, entry * count, 128, "3A-stats") != 0) {
            KZ_ISP_LOG_ERR("isp 3A mem malloc failed.\n");
            return static_cast<int32_t>(ISP_FW_ERR_NOMEM);
        }
        isp_stat_create_arg a{pipe, ISP_STAT_POOL_3A, phys, entry, count, F, 0};
        if (ISP_SYS_3A_STATS_CREATE(pipe, &a) != 0) {
            KZ_ISP_LOG_ERR("isp 3A buffer pool create failed.\n");
            KZ_SYS_MemFree(phys, virt);
            return static_cast<int32_t>(ISP_FW_ERR_FAILED);
        }
        // Recorded only once the driver has accepted the pool. A non-null pVirAddr is what the
        // other functions take as proof that the pool exists.
        ctx->t3aBuf = {phys, virt, entry * count};
    }
    // This pool is made even when the IFE is bypassed, and its entry count does not depend on the
    // number of exposures.
    const uint32_t rcount = compact ? 2u : 4u;
    uint64_t phys = 0;
    void *virt = nullptr;
    int32_t r = KZ_SYS_MemAllocCached(&phys, &virt, ISP_STAT_RLTM_ENTRY * rcount, 128, "rltm-hist");
    if (r != 0) {
        KZ_ISP_LOG_ERR("KZ_SYS_MemAllocCached fail, retval=0x%x\n", static_cast<unsigned>(r));
        r = static_cast<int32_t>(ISP_FW_ERR_NOMEM);
    } else {
        ctx->tRltmBuf = {phys, virt, ISP_STAT_RLTM_ENTRY * rcount};
        isp_stat_create_arg a{pipe, ISP_STAT_POOL_RLTM, phys, ISP_STAT_RLTM_ENTRY, rcount, 1, 0};
        r = ISP_SYS_RLTM_HIST_BUF_CREAT(&a);
        if (r != 0) {
            KZ_ISP_LOG_ERR("rltm hist buffer create failed\n");
            KZ_SYS_MemFree(phys, virt);
            ctx->tRltmBuf = {};
        }
    }
    // Undoes the 3A pool when the RLTM one could not be made. The driver gives up its pool before
    // the memory is freed, and takes the address as two 32-bit halves.
    if (r != 0 && ctx->t3aBuf.pVirAddr) {
        ISP_SYS_3A_STATS_DESTORY(pipe, ISP_STAT_POOL_3A, static_cast<uint32_t>(ctx->t3aBuf.nPhyAddr),
                                 static_cast<uint32_t>(ctx->t3aBuf.nPhyAddr >> 32));
        KZ_SYS_MemFree(ctx->t3aBuf.nPhyAddr, ctx->t3aBuf.pVirAddr);
        ctx->t3aBuf = {};
    }
    return r;
}

// Each descriptor is cleared after its memory is freed, so a repeated call skips what is already
// gone. Without a pipe record nothing is released.
int32_t isp_fw_stat_destory(uint32_t pipe, IspFwStatCtx *ctx) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!ctx || !rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    // No thread may still be waiting on the condition or holding the mutex at this point.
    if (ctx->nWaitReady) {
        pthread_cond_destroy(&ctx->tWriteDone);
        pthread_condattr_destroy(&ctx->tWriteDoneAttr);
        pthread_mutex_destroy(&ctx->tWriteLock);
        pthread_mutexattr_destroy(&ctx->tWriteLockAttr);
        ctx->nWaitReady = 0;
    }
    // The pool made at creation goes, whatever the bypass bit says now.
    if (ctx->t3aBuf.pVirAddr) {
        ISP_SYS_3A_STATS_DESTORY(pipe, ISP_STAT_POOL_3A, static_cast<uint32_t>(ctx->t3aBuf.nPhyAddr),
                                 static_cast<uint32_t>(ctx->t3aBuf.nPhyAddr >> 32));
        if (KZ_SYS_MemFree(ctx->t3aBuf.nPhyAddr, ctx->t3aBuf.pVirAddr) != 0) {
            KZ_ISP_LOG_ERR("%s, free ae_awb_af_buf buffer failed\n", __func__);
            return -1;
        }
        ctx->t3aBuf = {};
    }
    if (ctx->tRltmBuf.pVirAddr) {
        // The entry count is not stored, so it is recovered from the size: 120,224 / 60,112 = 2 in
        // the compact layout.
        isp_stat_create_arg a{pipe, ISP_STAT_POOL_RLTM, ctx->tRltmBuf.nPhyAddr, ISP_STAT_RLTM_ENTRY,
                              ctx->tRltmBuf.nSize / ISP_STAT_RLTM_ENTRY, 1, 0};
        ISP_SYS_RLTM_HIST_BUF_DESTROY(&a);
        if (KZ_SYS_MemFree(ctx->tRltmBuf.nPhyAddr, ctx->tRltmBuf.pVirAddr) != 0) {
            KZ_ISP_LOG_ERR("%s, free rltm hist buffer failed\n", __func__);
            return -1;
        }
        ctx->tRltmBuf = {};
    }
    return 0;
}

int32_t isp_fw_stat_get_work_mode(uint32_t pipe, uint32_t *mode) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!rec || !mode) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    // Merging is chosen when either side is small enough, so 3840 x 1520 still merges, while 3840
    // x 2160 exceeds both limits and gets the switch mode.
    if (rec->ePipeDataSrc == 1 || rec->nFrameNum == 1 || rec->ePreOutput == 1)
        *mode = ISP_STAT_MODE_NON_MERGE;
    else if (rec->nWidth < 2689 || rec->nHeight < 1521)
        *mode = ISP_STAT_MODE_MERGE;
    else
        *mode = ISP_STAT_MODE_SWITCH;
    return 0;
}

int32_t isp_fw_stat_non_merge_run(uint32_t pipe, IspFwStatCtx *ctx) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!ctx || !rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    if (!ctx->t3aBuf.pVirAddr)
        return 0; // no 3A pool (IFE bypassed): the snapshots stay
    // Filled by the get call and handed back unchanged to the release call, so it has to live
    // until the end of the function.
    isp_stat_get_arg g{};
    g.pipe = pipe;
    g.timeout_ms = ISP_STAT_GET_TIMEOUT_MS;
    g.kind = ISP_STAT_POOL_3A;
    const int32_t r = ISP_SYS_3A_STATS_GET(0, &g);
    // A timeout has its own error code. Neither failure path calls release, which follows only a
    // successful get.
    if (r == 1) {
        KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat timeout.\n", static_cast<int>(pipe));
        return static_cast<int32_t>(ISP_FW_ERR_STAT_TIMEOUT);
    }
    if (r != 0) {
        KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat failed.\n", static_cast<int>(pipe));
        return static_cast<int32_t>(ISP_FW_ERR_STAT_QUERY);
    }
    const bool compact = kz_isp_ddr_bits_check() != 0;
    // Limits the count to the size of the entry, buffer and plan arrays indexed below.
    const uint32_t F = std::min<uint32_t>(isp_fw_stat_frame_count(rec), ISP_STAT_MAX_FRAMES);
    // Every buffer of the frame is checked before any snapshot is written,
    // and the snapshots are written under the write-done mutex, so a getter
    // copies one frame's statistics whole.
    int32_t result = 0;
    const uint8_t *bufs[ISP_STAT_MAX_FRAMES] = {};
    FramePlan plans[ISP_STAT_MAX_FRAMES];
    // A failure leaves the loop rather than the function, because the buffers must still be
    // released.
    for (uint32_t f = 0; f < F; ++f) {
        uint32_t size = 0;
        bufs[f] = isp_fw_stat_locate(ctx, g.entry[f].addr, &size);
        if (!bufs[f]) {
            KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat failed.\n", static_cast<int>(pipe));
            result = static_cast<int32_t>(ISP_FW_ERR_STAT_QUERY);
            break;
        }
        if (!checkFrame(pipe, F, bufs[f], size, compact, plans[f])) {
            result = -1;
            break;
        }
    }
    if (result == 0) {
        isp_fw_stat_lock(ctx);
        for (uint32_t f = 0; f < F; ++f)
            frameInto(ctx, f, F, bufs[f], compact, plans[f]);
        // Signalled once per frame, after all its blocks. A woken waiter has to take the mutex
        // back first, so it returns only after the whole frame is in place.
        isp_fw_stat_signal_held(ctx);
        isp_fw_stat_unlock(ctx);
    }
    // Comes after the copy, since the driver may refill the buffers once they are returned. A
    // failed release gives -1 even if the snapshots were written and signalled.
    if (ISP_SYS_3A_STATS_RELEASE(0, &g) != 0) {
        KZ_ISP_LOG_ERR("release 3a stat failed.\n");
        return -1;
    }
    return result;
}

// Returns 0 once the pointers are valid, whatever the chosen step reports; callers cannot learn of
// a timeout from it.
int32_t isp_fw_alg_3a_run(uint32_t pipe, IspFwStatCtx *ctx) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!rec || !ctx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    uint32_t mode = ISP_STAT_MODE_NON_MERGE;
    isp_fw_stat_get_work_mode(pipe, &mode);
    // Only the merge mode takes this branch; the switch mode shares the separate-exposure step
    // with the non-merge one.
    if (mode == ISP_STAT_MODE_MERGE) {
        if (kz_cam_pdb_get_3a_stat_mode(pipe) == 1)
            process_merge_fixed_3a_stat(pipe, ctx);
        else
            process_merge_3a_stat(pipe, ctx);
    } else {
        isp_fw_stat_non_merge_run(pipe, ctx);
    }
    return 0;
}

int32_t isp_itp_get_rltm_hist_data(uint32_t pipe, uint32_t unused, uint32_t addr_lo, uint32_t addr_hi,
                                   IspFwStatCtx *ctx) {
    (void)unused;
    RltmStoredParam *rltm = nullptr;
    if (kz_isp_pdb_get_rltm_inner(pipe, &rltm) != 0 || !rltm) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_PDB);
    }
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!rec || !ctx)
        return static_cast<int32_t>(ISP_FW_ERR_PDB);
    // The window size divides the image below, so zero has to be refused first.
    const uint32_t b = rltm->nWinSize;
    if (b == 0) {
        KZ_ISP_LOG_ERR("rltm hist block size is 0\n");
        return static_cast<int32_t>(ISP_FW_ERR_PDB);
    }
    // Rounds up, so a partial window at the edge counts. For 1920 x 1080 and a size of 512 this
    // gives 4 x 3 windows, or 12 * 68 = 816 bins.
    const uint32_t h = ((rec->nWidth - 1u) / b + 1u) % 256u, v = ((rec->nHeight - 1u) / b + 1u) % 256u;
    KZ_ISP_LOG_INFO("isp_itp_get_rltm_hist_data: hw_win_hor_num = %d, hw_win_ver_num = %d\n", static_cast<int>(h),
                    static_cast<int>(v));
    const uint32_t binBytes = (b == 512 || b == 1024) ? 4u : 2u;
    KZ_ISP_LOG_INFO("bin_bytelen = %d\n", static_cast<int>(binBytes));
    // The windows the entry holds (the device writes no more).
    uint32_t n = h * v * ISP_STAT_RLTM_BINS;
    // Dividing by the bytes of one window first keeps the limit to whole windows: 60,112 / 136 =
    // 442 windows of 2-byte bins, or 60,112 / 272 = 221 of 4-byte bins.
    const uint32_t fit = ISP_STAT_RLTM_ENTRY / (ISP_STAT_RLTM_BINS * binBytes) * ISP_STAT_RLTM_BINS;
    n = std::min(n, std::min(fit, ISP_STAT_RLTM_WORDS));
    const uint64_t addr = (static_cast<uint64_t>(addr_hi) << 32) | addr_lo;
    const IspStatBufDesc &d = ctx->tRltmBuf;
    // The whole entry has to lie inside the pool, not just its first byte, because the full entry
    // is invalidated below.
    if (!d.pVirAddr || addr < d.nPhyAddr || addr - d.nPhyAddr + ISP_STAT_RLTM_ENTRY > d.nSize) {
        KZ_ISP_LOG_ERR(" pipe [%d] get rltm hist buffer failed \n", static_cast<int>(pipe));
        return -1;
    }
    // Only the first n words are touched; anything beyond them stays from an earlier call.
    memset(ctx->nRltmHist, 0, n * 4u);
    uint8_t *src = static_cast<uint8_t *>(d.pVirAddr) + (addr - d.nPhyAddr);
    KZ_SYS_MemInvalidateCache(addr, src, ISP_STAT_RLTM_ENTRY);
    if (binBytes == 4) {
        memcpy(ctx->nRltmHist, src, n * 4u);
    } else {
        // Widens the 16-bit bins, so readers of nRltmHist see 32-bit words for every window size.
        for (uint32_t i = 0; i < n; ++i)
            ctx->nRltmHist[i] = u16At(src + 2 * i);
    }
    memcpy(ctx->nRltmHistCopy, ctx->nRltmHist, n * 4u);
    return 0;
}

// Returns 0 when a frame is counted during the call and ETIMEDOUT otherwise.
int32_t isp_af_get_3a_write_done(IspFwStatCtx *ctx, uint32_t timeout_ms) {
    if (!ctx || !ctx->nWaitReady) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    pthread_mutex_lock(&ctx->tWriteLock);
    // Frames counted before this point do not satisfy the wait; the caller gets the next one.
    const uint64_t seen = ctx->nWritten;
    int32_t r = ETIMEDOUT;
    // A timeout of 0 does not wait at all and returns ETIMEDOUT.
    if (timeout_ms != 0) {
        // Until a frame is counted or the platform clock reaches the
        // deadline; a wake-up that counted nothing waits on.
        const uint64_t deadline = kz_clock_deadline_us(static_cast<uint64_t>(timeout_ms) * 1000u);
        uint64_t ns;
        while (ctx->nWritten == seen && (ns = kz_clock_wait_ns(deadline)) != 0) {
            // Worked out again on every turn, because the deadline belongs to the platform clock
            // while the condition sleeps on the monotonic one.
            const timespec until = monotonicAfter(ns);
            pthread_cond_timedwait(&ctx->tWriteDone, &ctx->tWriteLock, &until);
        }
        // The count decides, not the result of the timed wait, so a frame that arrives just as the
        // deadline passes is still reported as success.
        if (ctx->nWritten != seen)
            r = 0;
    }
    pthread_mutex_unlock(&ctx->tWriteLock);
    return r;
}

} // extern "C"
