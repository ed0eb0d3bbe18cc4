// Merged HDR statistics: a two-exposure frame whose exposures lie side by
// side in one image (long on the left, short on the right, the short one
// lower by the line gap) gives one grid per engine; each cell is
// classified by its position (region-based) or by a fixed number of
// columns and rows per exposure (fixed-grid), and the long cells go to
// block 0 of the engine's snapshot, the short ones to block 1. Positions
// are 16-bit values as the engines keep them.
#include <string.h>

#include <algorithm>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"

namespace {

using u16 = uint16_t;

// Keeps the low 16 bits: 70000 becomes 4464, and 3 - 6 becomes 65533. The geometry code applies it
// after its sums and products so that comparisons see wrapped values, so dropping a call can
// change how a cell is classified.
u16 w16(uint32_t v) { return static_cast<u16>(v); }

// The two AWB values stand for the engine numbers 1 and 2 that the exported functions take.
enum Engine { kAe, kAwb0, kAwb1, kAf };

// One engine's grid geometry from the header.
struct Grid {
    // Real counts, not the header's less-one form. They are 32 bits wide so that loop bounds and
    // buffer offsets do not wrap, while cell sizes and offsets are 16 bits like the positions.
    uint32_t rows, cols;
    u16 gw, gh, offH, offV;
};

// Undoes the less-one coding of the header: a stored 59 columns means 60. Offsets are stored as
// they are and get no correction. The default branch serves AF.
Grid gridOf(const IspStatBufHeader &h, Engine e) {
    switch (e) {
    case kAe:
        return {h.nAeRows + 1u, h.nAeCols + 1u, w16(h.nAeWidth + 1u), w16(h.nAeHeight + 1u), h.nAeOffsetH, h.nAeOffsetV};
    case kAwb0:
    case kAwb1: {
        const auto &a = h.tAwb[e == kAwb0 ? 0 : 1];
        return {a.nRows + 1u, a.nCols + 1u, w16(a.nWidth + 1u), w16(a.nHeight + 1u), a.nOffsetH, a.nOffsetV};
    }
    default:
        return {h.nAfRows + 1u, h.nAfCols + 1u, w16(h.nAfWidth + 1u), w16(h.nAfHeight + 1u), h.nAfOffsetH, h.nAfOffsetV};
    }
}

// Region-based classification; `rightOk` tells whether x1 meets the
// engine's short-side right limit.
template <class RightOk>
void classify(u16 x0, u16 x1, u16 y0, u16 y1, const IspStatBufHeader &h, RightOk rightOk, uint8_t &valid,
              uint8_t &type) {
    const u16 W = h.nImgWidth, H = h.nImgHeight, L = h.nLineGap;
    // m is the middle of the image less a margin, and the band from m - 3 to m + 3 separates the
    // exposures. For a width of 4006, m is 2000 and the band runs from 1997 to 2003.
    const u16 m = w16(w16(W - 6u) / 2u);
    const u16 lo = w16(m - 3u), hi = w16(m + 3u);
    valid = 1;
    type = 0;
    // A cell that touches the band, ends included, could mix both exposures and is dropped. With
    // the band 1997 to 2003, a cell ending at 1996 is on the left and one starting at 2004 is on
    // the right.
    if (x1 >= lo && x0 <= hi) {
        valid = 0;
    } else if (x1 < lo) {
        // The long exposure ends a line gap above the bottom of the image. With H = 2000 and L =
        // 100, a left cell ending at 1900 is kept and one ending at 1950 is dropped.
        if (w16(H - L) < y1 && y1 <= H)
            valid = 0;
    } else if (y0 < L) {
        // On the right, the first L lines lie above the start of the short exposure, so a cell
        // that begins there is dropped even if it reaches below the gap.
        valid = 0;
    } else if (rightOk(x1) && y1 <= H) {
        type = 1;
    }
}

// Fixed-grid classification: F columns and N rows per exposure.
struct FixedRule {
    // F times N is the most cells one exposure is meant to contribute, for example 30 x 23 = 690
    // for AE. warnFixed compares the resulting columns and rows with these two numbers.
    uint32_t F, N;
    uint32_t span;    // 2F: the short region starts at (columns - 2F + F) x gw
    bool depthByY1;   // D(t): y1 > t gh (AE), else y0 >= t gh
    uint32_t dLess;   // subtracted from L + Hp in d besides rows x gh
    bool strictLast;  // d <= r and offset V = L: y1 < Hp (AE), else y1 <= Hp
};

const FixedRule kFixedAe{30, 23, 60, true, 0, true};
const FixedRule kFixedAwb{34, 26, 68, false, 0, false};
// Four columns by eight rows give 32 cells per exposure, the number splitAf checks its totals
// against.
const FixedRule kFixedAf{4, 8, 8, false, 4, false};

// Decides the side from the columns first, then drops surplus rows by a rule for that side, and
// last drops the columns between the two sides. Positions are relative to the grid's own origin,
// so the vertical offset enters through the limits instead of through y0 and y1.
void classifyFixed(const FixedRule &k, const Grid &g, u16 Hp, u16 L, uint32_t row, uint32_t col, uint8_t &valid,
                   uint8_t &type) {
    const u16 gw = g.gw, gh = g.gh, offV = g.offV;
    const u16 x0 = w16(col * gw), x1 = w16(x0 + gw), y0 = w16(row * gh), y1 = w16(y0 + gh);
    // The short side takes the last F columns of the grid. For AE with 64 columns it starts at
    // column 64 - 60 + 30 = 34 and ends with the grid; with 60 columns it starts at 30, directly
    // after the long side.
    const uint8_t startCols = static_cast<uint8_t>(g.cols - k.span + k.F);
    const u16 xs = w16(startCols * gw), xe = w16(xs + k.F * gw);
    // LH is the line where the short exposure ends, since it starts L lines down and is Hp lines
    // high. M is that same line measured from the top of the grid, which makes it comparable with
    // y1.
    const u16 LH = w16(L + Hp), M = w16(LH - offV);
    // d is what remains between the grid's height and LH, and r is what remains of the exposure
    // after whole rows. With L = 100, Hp = 1100 and 24 rows of 48, d is 1200 - 1152 = 48 and r is
    // 1100 - 1056 = 44, so the first group of cases below applies.
    const u16 d = w16(LH - k.dLess - g.rows * gh);
    // The test keeps the modulo from dividing by zero when the cell height has wrapped to 0.
    const u16 r = gh ? w16(Hp % gh) : Hp;
    // True for rows from index t on. For whole cells both forms agree as long as nothing wraps:
    // row 23 begins at 23 x gh and ends beyond it, while row 22 ends exactly there and fails
    // either test.
    auto D = [&](uint32_t t) { return k.depthByY1 ? y1 > w16(t * gh) : y0 >= w16(t * gh); };
    bool haveK = false;
    uint32_t kk = 0;
    // Applies when the whole first row lies above the start of the short exposure. Otherwise haveK
    // stays false, and the cases below assume one leading row.
    if (offV < L && L > w16(offV + gh) && g.rows > 0) {
        haveK = true;
        // Finds the number of rows needed to reach line L. With offset 0, rows of 48 and L = 100,
        // two rows reach 96 and three reach 144, so kk ends as 3. If no row count reaches L, kk
        // ends one above the number of rows.
        for (kk = 2; kk <= g.rows; ++kk)
            if (w16(offV + gh * kk) >= L)
                break;
    }
    // The starting answer is a valid long cell; the tests below turn it into a short or a dropped
    // one.
    valid = 1;
    type = 0;
    if (xs <= x0 && x1 <= xe) {
        type = 1;
        bool drop;
        if (d > r) {
            if (offV == L) {
                // The grid starts exactly where the short exposure does, so no leading row is
                // lost. Rows 0 to N - 1 stay, and later rows that end within the exposure's height
                // are dropped.
                drop = D(k.N) && y1 <= Hp;
            } else if (offV > L) {
                // The grid starts inside the short exposure, so the lower limit is M instead of
                // Hp. With L = 100, Hp = 1100 and an offset of 148, M is 1052.
                drop = D(k.N) && y1 <= M;
            } else {
                // The grid starts above the short exposure. v covers the leading rows down to line
                // L, and the N rows after it stay. With kk = 3, rows of 48 and N = 23, v is 144:
                // rows 0 to 2 go, and the upper cut begins at 144 + 1104 = 1248.
                const u16 v = haveK ? w16(gh * kk) : gh;
                drop = y1 <= v || (y0 >= w16(v + k.N * gh) && y1 <= M);
            }
        } else {
            if (offV == L) {
                // When d is not above r, one more leading row is given up in each of the three
                // cases. Here row 0 goes and rows 1 to N stay, which is why the depth test uses N
                // + 1.
                drop = y1 <= gh || (D(k.N + 1) && (k.strictLast ? y1 < Hp : y1 <= Hp));
            } else if (offV > L) {
                drop = y1 <= gh || (D(k.N + 1) && y1 <= M);
            } else {
                // One row more than in the matching case above: with kk = 3 and rows of 48, v is
                // 192 instead of 144, and without a search result it is two rows instead of one.
                const u16 v = haveK ? w16(gh * (kk + 1)) : w16(2u * gh);
                drop = y1 <= v || (y0 >= w16(v + k.N * gh) && y1 <= M);
            }
        }
        // The type stays 1 for a dropped short cell; callers must look at valid before type.
        if (drop)
            valid = 0;
    } else if (y1 > w16(k.N * gh)) {
        // The long side keeps the first N rows of the grid. For AE, row 22 ends at 23 x gh and
        // stays, and row 23 is dropped.
        valid = 0;
    }
    // Runs after both sides have been judged and removes the surplus columns between them. With 64
    // AE columns these are columns 30 to 33; with 60 the two limits meet and no column is lost.
    if (x0 >= w16(k.F * gw) && x1 <= xs)
        valid = 0;
}

// Supplies the height of one exposure from the pipe record, as opposed to the image height in the
// statistics header. Hp is not written when the lookup fails.
bool pipeHeight(uint32_t pipe, u16 &Hp) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return false;
    Hp = w16(rec->nHeight);
    return true;
}

// The engine-specific texts: the grid, classifier and type messages, the
// names in the count lines ("ae" / "Ae", "awb0" / "Awb0" ...).
struct EngineText {
    // The messages are complete lines, while grid and count are name fragments that the log
    // formats put together with their own text.
    const char *size, *roi, *type, *grid, *count;
};

const EngineText kAeText{"ae grid num size is error.\n", "ae roi parameters wrong\n", "ae merge hdr wrong frame type\n",
                         "ae", "Ae"};
const EngineText kAwbText[2] = {
    {"awb0 grid num size is error.\n", "awb0 roi parameters wrong\n", "awb0 hdr wrong frame type\n", "awb0", "Awb0"},
    {"awb1 grid num size is error.\n", "awb1 roi parameters wrong\n", "awb1 hdr wrong frame type\n", "awb1", "Awb1"},
};
const EngineText kAfText{"af grid num size is error.\n", "af roi parameters wrong\n", "af hdr wrong frame type\n", "af",
                         "Af"};

// The counts of one split, written into blocks 0 and 1 after the pass.
struct Counts {
    // The prefixes l and s stand for long and short. Rows count those with at least one kept cell,
    // columns come from a row that holds both exposures, and totals double as the next free index
    // in each block.
    uint32_t lRows = 0, sRows = 0, lCols = 0, sCols = 0, lTotal = 0, sTotal = 0;
    bool shortOffset = false;
    u16 sOffH = 0, sOffV = 0;
};

// One pass over the grid: `classify(r, c, valid, type)` gives 0 or an
// error, `take(type, index in block, r, c)` copies the cell. -1 on a
// classifier error or a wrong type.
template <class Classify, class Take>
int32_t pass(const Grid &g, const EngineText &t, bool addOffsets, uint32_t capacity, Counts &n, Classify classifyCell,
             Take take) {
    // Cells are visited row by row, and each kept one takes the next index of its block. The
    // blocks are therefore packed, with no holes where cells were dropped.
    for (uint32_t r = 0; r < g.rows; ++r) {
        uint32_t lRow = 0, sRow = 0;
        for (uint32_t c = 0; c < g.cols; ++c) {
            uint8_t valid = 0, type = 0;
            // Leaving here keeps the cells already copied, but the caller has zeroed the block's
            // rows and columns beforehand and does not fill them in after an error.
            if (classifyCell(r, c, valid, type) != 0) {
                KZ_ISP_LOG_ERR("%s", t.roi);
                return -1;
            }
            if (!valid)
                continue;
            if (type > 1) {
                KZ_ISP_LOG_ERR("%s", t.type);
                return -1;
            }
            // The reference selects the counter of the cell's own exposure, so a full long block
            // does not stop short cells from being taken. A cell skipped for lack of room is not
            // counted in its row either.
            uint32_t &total = type ? n.sTotal : n.lTotal;
            if (total >= capacity) // never more cells than a block holds
                continue;
            take(type, total, r, c);
            total++;
            (type ? sRow : lRow)++;
        }
        n.lRows += lRow ? 1u : 0u;
        n.sRows += sRow ? 1u : 0u;
        // Rows with cells of just one exposure, such as those beside the line gap, leave the
        // column counts alone. Of the rows with both, the last one decides; with no such row the
        // counts stay 0.
        if (lRow && sRow) {
            n.lCols = lRow;
            n.sCols = sRow;
        }
        if (n.sTotal == 1) {
            n.shortOffset = true;
            n.sOffH = w16(g.gw * g.cols + (addOffsets ? g.offH : 0u));
            n.sOffV = w16(g.gh * r + (addOffsets ? g.offV : 0u));
        }
    }
    return 0;
}

// One template serves the AE, AWB and AF blocks, which must share these field names. It runs after
// a successful pass, and both blocks get the same cell size because they come from the same grid.
template <class Block> void blocksFrom(Block *b, const Grid &g, const Counts &n) {
    b[0].nOffsetH = g.offH;
    b[0].nOffsetV = g.offV;
    b[0].nWidth = g.gw;
    b[0].nHeight = g.gh;
    b[1].nWidth = g.gw;
    b[1].nHeight = g.gh;
    b[0].nRows = static_cast<uint8_t>(n.lRows);
    b[1].nRows = static_cast<uint8_t>(n.sRows);
    b[0].nCols = static_cast<uint8_t>(n.lCols);
    b[1].nCols = static_cast<uint8_t>(n.sCols);
    if (n.shortOffset) {
        b[1].nOffsetH = n.sOffH;
        b[1].nOffsetV = n.sOffV;
    }
}

// Serves AE and AWB; splitAf writes its own lines because it has counts for several filters.
void logCounts(const EngineText &t, const Grid &g, u16 L, const Counts &n) {
    KZ_ISP_LOG_DBG("%sGridWidth = %d, %sGridHeight = %d, linegap = %d\n", t.grid, g.gw, t.grid, g.gh, L);
    KZ_ISP_LOG_DBG("n%sLColCnt = %d, n%sSColCnt = %d\n", t.count, static_cast<int>(n.lCols), t.count,
                   static_cast<int>(n.sCols));
    KZ_ISP_LOG_DBG("n%sLRowCnt = %d, n%sSRowCnt = %d\n", t.count, static_cast<int>(n.lRows), t.count,
                   static_cast<int>(n.sRows));
    KZ_ISP_LOG_DBG("n%sLTotalCnt = %d, n%sSTotalCnt = %d\n", t.count, static_cast<int>(n.lTotal), t.count,
                   static_cast<int>(n.sTotal));
}

// The fixed-grid warnings of the AE and AWB splits.
void warnFixed(const EngineText &t, const FixedRule &k, const AeGridBlock *ae, const AwbGridBlock *awb, const Counts &n) {
    // Exactly one of the two block pointers is set by the callers. The columns are read back from
    // the blocks, so blocksFrom must have run. A mismatch is logged and changes neither the data
    // nor the result.
    const uint32_t lCols = ae ? ae[0].nCols : awb[0].nCols, sCols = ae ? ae[1].nCols : awb[1].nCols;
    if (lCols != k.F || sCols != k.F)
        KZ_ISP_LOG_WARN("Warning: %s long and short column roi size mismatch.\n", t.grid);
    if (n.lRows != k.N || n.sRows != k.N)
        KZ_ISP_LOG_WARN("Warning: %s long and short row roi size mismatch.\n", t.grid);
}

// Copying the header instead of casting the pointer puts no alignment demand on the buffer. The
// size test ensures that a whole header is there to read.
bool headerOf(const uint8_t *buf, uint32_t size, IspStatBufHeader &h) {
    if (!buf || size < sizeof(IspStatBufHeader)) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return false;
    }
    memcpy(&h, buf, sizeof h);
    return true;
}

// The splits call this before they check the grid, so the sequence number of a frame is recorded
// even if its statistics are then rejected.
void headerInto(const IspStatBufHeader &h, uint32_t &seq, uint32_t hdr[2], uint32_t &skip) {
    seq = h.nSeqNum;
    hdr[0] = h.nHeader[0];
    hdr[1] = h.nHeader[1];
    skip = 0;
}

// Fills the AE snapshot from one pool buffer: header, bounds, cells, then histograms. It takes no
// lock itself; mergeRun holds the statistics lock around the call, because the snapshot is written
// in several steps.
int32_t splitAe(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size, bool fixed) {
    IspStatBufHeader h;
    if (!headerOf(buf, size, h))
        return -1;
    u16 Hp = 0;
    // Just the fixed-grid rule needs the height of one exposure, so the region-based split works
    // without a pipe record.
    if (fixed && !pipeHeight(pipe, Hp)) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    AeAlgInput &s = ctx->tAeStat;
    headerInto(h, s.nSeqNum, s.nHeader, s.nSkipNum);
    const Grid g = gridOf(h, kAe);
    AeGridBlock *b = s.tGrid;
    // Emptying both blocks before the checks means that a rejected frame shows no rows or columns,
    // instead of the counts of the frame before it.
    b[0].nRows = b[0].nCols = b[1].nRows = b[1].nCols = 0;
    if (g.cols > ISP_STAT_AE_MAX_COLS || g.rows > ISP_STAT_AE_MAX_ROWS) {
        KZ_ISP_LOG_ERR("ae grid num size is error.\n");
        return -1;
    }
    const bool compact = kz_isp_ddr_bits_check() != 0;
    const uint32_t A = ISP_STAT_AE(compact);
    // In fixed mode the histograms follow directly after the rows really present, so their place
    // moves with the row count. In region mode they sit at a constant offset from the AE area.
    const uint32_t lHist = fixed ? A + g.rows * ISP_STAT_AE_ROW : A + ISP_STAT_AE_MERGE_HIST_L;
    // The end of the furthest part to be read: either the grid or the last pass-through block,
    // whichever lies higher. It is compared with the buffer size before cells are copied.
    const uint32_t end = std::max(A + g.rows * ISP_STAT_AE_ROW, fixed ? lHist + ISP_STAT_AE_PASS_OFF + 2 * ISP_STAT_AE_PASS
                                                                       : A + ISP_STAT_AE_MERGE_PASS_S + ISP_STAT_AE_PASS);
    if (end > size) {
        KZ_ISP_LOG_ERR("ae grid num size is error.\n");
        return -1;
    }
    Counts n;
    // The capacity of 3072 applies to each exposure separately. The fixed classifier cannot fail
    // and returns 0, while the region one can return an error that ends the pass.
    const int32_t r = pass(
        g, kAeText, fixed, 3072, n,
        [&](uint32_t row, uint32_t col, uint8_t &valid, uint8_t &type) {
            if (fixed) {
                classifyFixed(kFixedAe, g, Hp, h.nLineGap, row, col, valid, type);
                return 0;
            }
            return static_cast<int>(check_ae_roi_valid(row, col, &h, &valid, &type));
        },
        [&](uint8_t type, uint32_t i, uint32_t row, uint32_t col) {
            // The source keeps a constant stride per row, whatever the column count: row 2, column
            // 5 is at A + 2 rows + 5 cells. The destination index i is the packed one from pass.
            memcpy(&b[type].tCell[i], buf + A + row * ISP_STAT_AE_ROW + col * ISP_STAT_AE_CELL, ISP_STAT_AE_CELL);
            b[type].nReserved0 = 1;
        });
    if (r != 0)
        return r;
    blocksFrom(b, g, n);
    logCounts(kAeText, g, h.nLineGap, n);
    if (fixed) {
        // The long and short histograms lie back to back, and the two pass-through blocks follow
        // in the same order from ISP_STAT_AE_PASS_OFF on.
        memcpy(s.tHist[0].tRaw, buf + lHist, ISP_STAT_AE_HIST);
        memcpy(s.tHist[1].tRaw, buf + lHist + ISP_STAT_AE_HIST, ISP_STAT_AE_HIST);
        memcpy(s.tHist[0].nPassThrough, buf + lHist + ISP_STAT_AE_PASS_OFF, ISP_STAT_AE_PASS);
        memcpy(s.tHist[1].nPassThrough, buf + lHist + ISP_STAT_AE_PASS_OFF + ISP_STAT_AE_PASS, ISP_STAT_AE_PASS);
        warnFixed(kAeText, kFixedAe, b, nullptr, n);
    } else {
        // In region mode each of the four parts has its own offset from the AE area, independent
        // of the number of rows.
        memcpy(s.tHist[0].tRaw, buf + A + ISP_STAT_AE_MERGE_HIST_L, ISP_STAT_AE_HIST);
        memcpy(s.tHist[1].tRaw, buf + A + ISP_STAT_AE_MERGE_HIST_S, ISP_STAT_AE_HIST);
        memcpy(s.tHist[0].nPassThrough, buf + A + ISP_STAT_AE_MERGE_PASS_L, ISP_STAT_AE_PASS);
        memcpy(s.tHist[1].nPassThrough, buf + A + ISP_STAT_AE_MERGE_PASS_S, ISP_STAT_AE_PASS);
    }
    return 0;
}

// Like splitAe, but for one of two engines and without histograms. The caller's engine number is 1
// or 2; anything else is refused before the snapshots are touched.
int32_t splitAwb(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size, uint32_t engine, bool fixed) {
    if (engine != 1 && engine != 2) {
        KZ_ISP_LOG_ERR("error AWB module\n");
        return -1;
    }
    IspStatBufHeader h;
    if (!headerOf(buf, size, h))
        return -1;
    u16 Hp = 0;
    if (fixed && !pipeHeight(pipe, Hp)) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    // The snapshot, the texts and the pool offset are indexed from 0, whereas check_awb_roi_valid
    // below still gets the engine number counted from 1.
    const uint32_t e = engine - 1;
    const EngineText &t = kAwbText[e];
    AwbStatSnapshot &s = ctx->tAwbStat[e];
    headerInto(h, s.nSeqNum, s.nHeader, s.nSkipNum);
    const Grid g = gridOf(h, e ? kAwb1 : kAwb0);
    AwbGridBlock *b = s.tGrid;
    b[0].nRows = b[0].nCols = b[1].nRows = b[1].nCols = 0;
    // The flag is cleared because the second engine's snapshot is about to be overwritten. This
    // happens ahead of the size check, so it also holds for a rejected grid.
    if (e == 1)
        ctx->nAwbCompensated = 0;
    const bool compact = kz_isp_ddr_bits_check() != 0;
    const uint32_t base = ISP_STAT_AWB(compact, e);
    // A base of 0 means that the layout has no area for this engine. It has to be refused, since
    // reading from offset 0 would take the header for cells.
    if (g.cols > ISP_STAT_AWB_MAX_COLS || g.rows > ISP_STAT_AWB_MAX_ROWS || base == 0 ||
        base + g.rows * ISP_STAT_AWB_ROW > size) {
        KZ_ISP_LOG_ERR("%s", t.size);
        return -1;
    }
    Counts n;
    const int32_t r = pass(
        g, t, fixed, 3888, n,
        [&](uint32_t row, uint32_t col, uint8_t &valid, uint8_t &type) {
            if (fixed) {
                classifyFixed(kFixedAwb, g, Hp, h.nLineGap, row, col, valid, type);
                return 0;
            }
            return static_cast<int>(check_awb_roi_valid(row, col, engine, &h, &valid, &type));
        },
        [&](uint8_t type, uint32_t i, uint32_t row, uint32_t col) {
            memcpy(&b[type].tCell[i], buf + base + row * ISP_STAT_AWB_ROW + col * ISP_STAT_AWB_CELL, ISP_STAT_AWB_CELL);
            b[type].nReserved0 = 1;
        });
    if (r != 0)
        return r;
    blocksFrom(b, g, n);
    logCounts(t, g, h.nLineGap, n);
    if (fixed)
        warnFixed(t, kFixedAwb, nullptr, b, n);
    return 0;
}

// Makes up to three passes over the same grid, one per filter, each with its own counters. The
// stored AF record is needed first because its scale switch decides whether H2 is read.
int32_t splitAf(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size, bool fixed) {
    AfStatStoredParam *af = nullptr;
    if (kz_isp_pdb_get_af_stat_inner(pipe, &af) != 0 || !af) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    IspStatBufHeader h;
    if (!headerOf(buf, size, h))
        return -1;
    u16 Hp = 0;
    if (fixed && !pipeHeight(pipe, Hp)) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    AfStatSnapshot &s = ctx->tAfStat;
    s.nSeqNum = h.nSeqNum;
    const Grid g = gridOf(h, kAf);
    AfGridBlock *b = s.tGrid;
    b[0].nRows = b[0].nCols = b[1].nRows = b[1].nCols = 0;
    const bool compact = kz_isp_ddr_bits_check() != 0;
    const uint32_t base = ISP_STAT_AF(compact);
    // Beyond the row and column limits, their product must fit the cell count of one filter area.
    // The size test covers three filter areas, even when H2 is not read.
    if (g.rows * g.cols > ISP_STAT_AF_CELLS || g.rows > ISP_STAT_AF_MAX_ROWS || g.cols > ISP_STAT_AF_MAX_COLS ||
        base + 3 * ISP_STAT_AF_FILTER > size) {
        KZ_ISP_LOG_ERR("%s", kAfText.size);
        return -1;
    }
    static const char *const kNames[3] = {"V", "H1", "H2"};
    const bool h2 = af->nAfStatScaleEnable == 1;
    Counts counts[3];
    for (uint32_t p = 0; p < 3; ++p) {
        Counts &n = counts[p];
        // V and H1 are read in any case, H2 only with scaling on. Without it the H2 counters stay
        // 0 and its cells in the snapshot are not written.
        if (p < 2 || h2) {
            const int32_t r = pass(
                g, kAfText, true, ISP_STAT_AF_CELLS, n,
                [&](uint32_t row, uint32_t col, uint8_t &valid, uint8_t &type) {
                    if (fixed) {
                        classifyFixed(kFixedAf, g, Hp, h.nLineGap, row, col, valid, type);
                        return 0;
                    }
                    return static_cast<int>(check_af_roi_valid(row, col, &h, &valid, &type));
                },
                [&](uint8_t type, uint32_t i, uint32_t row, uint32_t col) {
                    AfGridCell *dst = p == 0 ? b[type].tV : p == 1 ? b[type].tH1 : b[type].tH2;
                    // The index uses the real column count, unlike the constant row stride of AE
                    // and AWB: with 12 columns, row 2, column 3 is cell 27 of its filter's area.
                    // Cells are unpacked one by one instead of copied.
                    isp_fw_stat_af_unpack(buf + base + p * ISP_STAT_AF_FILTER + (row * g.cols + col) * ISP_STAT_AF_CELL,
                                          &dst[i]);
                    b[type].nFrame = 1;
                });
            if (r != 0)
                return r;
        }
        if (fixed)
            KZ_ISP_LOG_DBG("AF %s : afLTotalCnt = %d, afSTotalCnt = %d\n", kNames[p], static_cast<int>(n.lTotal),
                           static_cast<int>(n.sTotal));
        else
            KZ_ISP_LOG_DBG("AF %s : afLTotalcnt = %d, afSTotalcnt = %d\n", kNames[p], static_cast<int>(n.lTotal),
                           static_cast<int>(n.sTotal));
        if (fixed && (n.lTotal != 32 || n.sTotal != 32))
            KZ_ISP_LOG_WARN("Warning: AF %s long and short roi size mismatch.\n", kNames[p]);
    }
    // The V counts can describe the blocks for the other filters too, as the classification
    // depends on position alone and the passes share one grid and one capacity.
    blocksFrom(b, g, counts[0]);
    return 0;
}

// The merged per-frame procedure; only the first entry's buffer is used.
int32_t mergeRun(uint32_t pipe, IspFwStatCtx *ctx, bool fixed) {
    if (!ctx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    // Without a mapped pool there is nothing to read. This counts as success and returns before a
    // buffer is requested.
    if (!ctx->t3aBuf.pVirAddr)
        return 0;
    isp_stat_get_arg g{};
    g.pipe = pipe;
    g.timeout_ms = ISP_STAT_GET_TIMEOUT_MS;
    g.kind = ISP_STAT_POOL_3A;
    // Result 1 means the wait ran out and gets its own error code; other nonzero results count as
    // a failed query. Both return ahead of the release below, which belongs to a successful get.
    const int32_t r = ISP_SYS_3A_STATS_GET(0, &g);
    if (r == 1) {
        KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat timeout.\n", static_cast<int>(pipe));
        return static_cast<int32_t>(ISP_FW_ERR_STAT_TIMEOUT);
    }
    if (r != 0) {
        KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat failed.\n", static_cast<int>(pipe));
        return static_cast<int32_t>(ISP_FW_ERR_STAT_QUERY);
    }
    uint32_t size = 0;
    // Translates the entry's address into a pointer the CPU can read, together with the size that
    // the splits check their offsets against.
    const uint8_t *buf = isp_fw_stat_locate(ctx, g.entry[0].addr, &size);
    int32_t result = 0;
    if (!buf) {
        KZ_ISP_LOG_ERR("[pipe%d]: query 3a stat failed.\n", static_cast<int>(pipe));
        // The error is remembered instead of returned at once, because the buffer obtained above
        // still has to be released.
        result = static_cast<int32_t>(ISP_FW_ERR_STAT_QUERY);
    } else {
        const bool compact = kz_isp_ddr_bits_check() != 0;
        // The splits write the snapshots under the write-done mutex, up to
        // the signal: a getter copies one frame's statistics whole.
        isp_fw_stat_lock(ctx);
        if (fixed) {
            process_merge_fixed_ae_stat(pipe, ctx, buf, size);
            // In the compact layout the first AWB engine has no area, and calling its split would
            // just log an error. The region branch below skips it in the same way.
            if (!compact)
                process_merge_fixed_awb_stat(pipe, ctx, buf, size, 1);
            process_merge_fixed_awb_stat(pipe, ctx, buf, size, 2);
            process_merge_fixed_af_stat(pipe, ctx, buf, size);
        } else {
            process_merge_ae_stat(pipe, ctx, buf, size);
            if (!compact)
                process_merge_awb_stat(pipe, ctx, buf, size, 1);
            process_merge_awb_stat(pipe, ctx, buf, size, 2);
            process_merge_af_stat(pipe, ctx, buf, size);
        }
        // The signal is given while the lock is still held, after the last split, so a getter
        // cannot get in between the writes and the signal.
        isp_fw_stat_signal_held(ctx);
        isp_fw_stat_unlock(ctx);
    }
    // The release takes the same structure that the get filled in, so it must not be changed in
    // between. A failed release returns -1 in place of the earlier result.
    if (ISP_SYS_3A_STATS_RELEASE(0, &g) != 0) {
        KZ_ISP_LOG_ERR("release 3a stat failed.\n");
        return -1;
    }
    return result;
}

// Logs the failure itself, so callers just return the error code after it.
bool checkArgs(const IspStatBufHeader *hdr, uint8_t *valid, uint8_t *type) {
    if (!hdr || !valid || !type) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// AE and AWB positions leave out the grid offset, while the AF check adds it. The exported check
// and splitAe share this code, so a change here alters both.
int32_t check_ae_roi_valid(uint32_t row, uint32_t col, const IspStatBufHeader *hdr, uint8_t *valid, uint8_t *type) {
    if (!checkArgs(hdr, valid, type))
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    const Grid g = gridOf(*hdr, kAe);
    const u16 x0 = w16(col * g.gw), x1 = w16(x0 + g.gw), y0 = w16(row * g.gh), y1 = w16(y0 + g.gh);
    const u16 W = hdr->nImgWidth;
    // For a width of 5376 the limit is 5371, so a short cell may end at 5370 at the latest.
    classify(x0, x1, y0, y1, *hdr, [&](u16 x) { return x < w16(W - 5u); }, *valid, *type);
    return 0;
}

int32_t check_awb_roi_valid(uint32_t row, uint32_t col, uint32_t engine, const IspStatBufHeader *hdr, uint8_t *valid,
                            uint8_t *type) {
    if (!checkArgs(hdr, valid, type))
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    if (engine != 1 && engine != 2) {
        KZ_ISP_LOG_ERR("error AWB module\n");
        return -1;
    }
    const Grid g = gridOf(*hdr, engine == 1 ? kAwb0 : kAwb1);
    const u16 x0 = w16(col * g.gw), x1 = w16(x0 + g.gw), y0 = w16(row * g.gh), y1 = w16(y0 + g.gh);
    // The AWB limit on the right is a constant and does not follow the image width.
    classify(x0, x1, y0, y1, *hdr, [](u16 x) { return x <= 5332; }, *valid, *type);
    return 0;
}

int32_t check_af_roi_valid(uint32_t row, uint32_t col, const IspStatBufHeader *hdr, uint8_t *valid, uint8_t *type) {
    if (!checkArgs(hdr, valid, type))
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    const Grid g = gridOf(*hdr, kAf);
    const u16 x0 = w16(col * g.gw + g.offH), x1 = w16(x0 + g.gw), y0 = w16(row * g.gh + g.offV), y1 = w16(y0 + g.gh);
    // The smaller of two limits wins. With an offset of 16 and a width of 5376 it is min(5348,
    // 5374) = 5348; with a width of 4000 it is 3998.
    const u16 limit = std::min(w16(g.offH + 5332u), w16(hdr->nImgWidth - 2u));
    classify(x0, x1, y0, y1, *hdr, [&](u16 x) { return x <= limit; }, *valid, *type);
    return 0;
}

// Single-cell access to the rule that splitAe applies in fixed mode. The pipe height is looked up
// on every call here, whereas the split reads it once and calls classifyFixed directly.
int32_t check_fixed_ae_roi_valid(uint32_t pipe, uint32_t row, uint32_t col, const IspStatBufHeader *hdr, uint8_t *valid,
                                 uint8_t *type) {
    u16 Hp = 0;
    if (!checkArgs(hdr, valid, type) || !pipeHeight(pipe, Hp)) {
        // Null arguments have already been logged by checkArgs, so this message is left for a
        // failed height lookup and appears once per failure.
        if (hdr && valid && type)
            KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    classifyFixed(kFixedAe, gridOf(*hdr, kAe), Hp, hdr->nLineGap, row, col, *valid, *type);
    return 0;
}

int32_t check_fixed_awb_roi_valid(uint32_t pipe, uint32_t row, uint32_t col, uint32_t engine,
                                  const IspStatBufHeader *hdr, uint8_t *valid, uint8_t *type) {
    u16 Hp = 0;
    if (!checkArgs(hdr, valid, type) || !pipeHeight(pipe, Hp)) {
        if (hdr && valid && type)
            KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    // Checked after the pointers and the pipe record, so a bad engine number together with a null
    // pointer reports the pointer error.
    if (engine != 1 && engine != 2) {
        KZ_ISP_LOG_ERR("error AWB module\n");
        return -1;
    }
    classifyFixed(kFixedAwb, gridOf(*hdr, engine == 1 ? kAwb0 : kAwb1), Hp, hdr->nLineGap, row, col, *valid, *type);
    return 0;
}

int32_t check_fixed_af_roi_valid(uint32_t pipe, uint32_t row, uint32_t col, const IspStatBufHeader *hdr, uint8_t *valid,
                                 uint8_t *type) {
    u16 Hp = 0;
    if (!checkArgs(hdr, valid, type) || !pipeHeight(pipe, Hp)) {
        if (hdr && valid && type)
            KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    }
    classifyFixed(kFixedAf, gridOf(*hdr, kAf), Hp, hdr->nLineGap, row, col, *valid, *type);
    return 0;
}

// The six wrappers from here on fix the mode flag and turn a null context into -1. They do not
// take the statistics lock, so a direct caller has to hold it as mergeRun does.
int32_t process_merge_ae_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size) {
    return ctx ? splitAe(pipe, ctx, buf, size, false) : -1;
}
int32_t process_merge_fixed_ae_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size) {
    return ctx ? splitAe(pipe, ctx, buf, size, true) : -1;
}
int32_t process_merge_awb_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size, uint32_t engine) {
    return ctx ? splitAwb(pipe, ctx, buf, size, engine, false) : -1;
}
int32_t process_merge_fixed_awb_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size,
                                     uint32_t engine) {
    return ctx ? splitAwb(pipe, ctx, buf, size, engine, true) : -1;
}
int32_t process_merge_af_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size) {
    return ctx ? splitAf(pipe, ctx, buf, size, false) : -1;
}
int32_t process_merge_fixed_af_stat(uint32_t pipe, IspFwStatCtx *ctx, const uint8_t *buf, uint32_t size) {
    return ctx ? splitAf(pipe, ctx, buf, size, true) : -1;
}

// The two entry points differ just in the classification rule; waiting, locking, signalling and
// releasing are shared.
int32_t process_merge_3a_stat(uint32_t pipe, IspFwStatCtx *ctx) { return mergeRun(pipe, ctx, false); }
int32_t process_merge_fixed_3a_stat(uint32_t pipe, IspFwStatCtx *ctx) { return mergeRun(pipe, ctx, true); }

} // extern "C"
