// Merged HDR statistics: the six cell classifiers against a reference
// written here from the rules (band edges, line gap, right limits, the
// fixed grid's rows and columns), a few cells worked out by hand, and the
// AE, AWB and AF splits of crafted buffers that the simulated device hands
// out (dense cells in scan order, row and column counts, the short grid's
// offsets, both histogram positions).
#include <functional>

#include "alg_fixture.h"

namespace isptest {
namespace {

using u16 = uint16_t;

// ---- the reference -------------------------------------------------------

struct Cell {
    bool valid;
    int type; // 0 long, 1 short
    // Equality ignores the type when both cells are dropped, so the tests ask nothing of a
    // classifier's type output for a dropped cell. Two kept cells must agree on the exposure as
    // well.
    bool operator==(const Cell &o) const { return valid == o.valid && (!valid || type == o.type); }
};

// GoogleTest finds this operator when it prints a failed comparison, so the message reads "short"
// or "dropped" instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Cell &c) {
    return os << (c.valid ? (c.type ? "short" : "long") : "dropped");
}

// Region-based: m the band's middle, R the short side's right limit.
Cell refRegion(int x0, int x1, int y0, int y1, int W, int H, int L, const std::function<bool(int)> &R) {
    // x0 to x1 and y0 to y1 are the cell's edges in pixels, W x H is the image and L the line gap.
    // The order of the tests matters: once the band is ruled out, a cell lies wholly on one side.
    // For W = 192, m is 93 and the band runs from 90 to 96.
    const int m = (W - 6) / 2;
    // Touching is enough, because both ends count: with the band at 90 to 96, a cell ending at 90
    // is dropped and so is one starting at 96.
    if (x1 >= m - 3 && x0 <= m + 3)
        return {false, 0}; // on the band
    // With L = 0 the interval is empty and the long side drops nothing. A cell that reaches below
    // H is kept too, because of the upper bound.
    if (x1 < m - 3)
        return {!(H - L < y1 && y1 <= H), 0}; // long side, not into the last L lines
    if (y0 < L)
        return {false, 0}; // short side, within the first L lines
    // A right-side cell past the line gap that misses the right limit or reaches below H is not
    // dropped; it falls through and counts as long.
    if (R(x1) && y1 <= H)
        return {true, 1};
    return {true, 0};
}

// The values in which the three engines' fixed-grid rules differ. F is the columns and N the rows
// of one exposure, and span is the columns of both (twice F in the three instances below). dLess
// is taken off the remainder d, and the two flags choose how a row bound is written in refFixed.
struct Fixed {
    int F, N, span, dLess;
    bool depthY1, strictLast;
};
const Fixed kAeFixed{30, 23, 60, 0, true, true}, kAwbFixed{34, 26, 68, 0, false, false}, kAfFixed{4, 8, 8, 4, false, false};

Cell refFixed(const Fixed &k, int row, int col, int rows, int cols, int gw, int gh, int offV, int L, int Hp) {
    // Edges and sums are cut to 16 bits as they are formed, so the reference wraps like 16-bit
    // arithmetic instead of growing as an int would.
    const u16 x0 = u16(col * gw), x1 = u16(x0 + gw), y0 = u16(row * gh), y1 = u16(y0 + gh);
    // The short region is the last F columns. With 64 AE columns, 64 - 60 + 30 = 34, so it covers
    // columns 34 to 63 and leaves 30 to 33 between the two exposures.
    const u16 xs = u16(uint8_t(cols - k.span + k.F) * gw), xe = u16(xs + k.F * gw);
    const u16 M = u16(u16(L + Hp) - offV);
    // d is what line gap plus pipe height leave below the grid, r what whole cells leave of the
    // pipe height; comparing them picks the rule set. For 46 rows of 24 and dLess 0, L 30 and Hp
    // 1080 give d = 1110 - 1104 = 6 against r = 0, the first set. L 40 and Hp 1070 give 6 against
    // 14, the second.
    const u16 d = u16(L + Hp - k.dLess - rows * gh);
    const u16 r = u16(Hp % gh);
    // True from row t downwards. Without 16-bit wrap both forms agree, since row + 1 > t and row
    // >= t say the same.
    auto D = [&](int t) { return k.depthY1 ? y1 > u16(t * gh) : y0 >= u16(t * gh); };
    int kk = -1;
    // kk becomes the smallest count from 2 up whose cells carry the grid offset to the line gap,
    // capped at rows + 1. With L 60, offset 10 and cells of 24, two cells reach 58 and three reach
    // 82, so kk is 3. It stays -1 when one cell already gets there.
    if (offV < L && L > offV + gh && rows > 0) {
        kk = 2;
        while (kk <= rows && offV + gh * kk < L)
            kk++;
    }
    Cell c{true, 0};
    if (xs <= x0 && x1 <= xe) {
        c.type = 1;
        bool drop;
        if (d > r) {
            // For AE with Hp 1080 and cells of 24 this drops rows 23 to 44, the last of which ends
            // exactly at 1080. Row 45 ends at 1104 and stays.
            if (offV == L)
                drop = D(k.N) && y1 <= Hp;
            else if (offV > L)
                drop = D(k.N) && y1 <= M;
            else {
                // v is the height cut off at the top; the N rows after it stay. With kk = 3 and
                // cells of 24, v is 72, so AE loses rows 0 to 2, keeps 3 to 25 and drops later
                // rows while they end by M.
                const u16 v = u16(kk < 0 ? gh : gh * kk);
                drop = y1 <= v || (y0 >= v + k.N * gh && y1 <= M);
            }
        } else {
            // In this set the first row is dropped as well, so the kept rows shift down by one and
            // the lower bound is N + 1. strictLast decides on a cell ending exactly at Hp: AE
            // keeps it, AWB and AF drop it.
            if (offV == L)
                drop = y1 <= gh || (D(k.N + 1) && (k.strictLast ? y1 < Hp : y1 <= Hp));
            else if (offV > L)
                drop = y1 <= gh || (D(k.N + 1) && y1 <= M);
            else {
                // One cell more than in the first set, with or without kk.
                const u16 v = u16(kk < 0 ? 2 * gh : gh * (kk + 1));
                drop = y1 <= v || (y0 >= v + k.N * gh && y1 <= M);
            }
        }
        c.valid = !drop;
    } else if (y1 > k.N * gh) {
        // Cells outside the short region are long, and just the first N rows of them survive.
        c.valid = false;
    }
    // The columns between the exposures. When cols equals span, xs is F * gw and no cell fits in,
    // so nothing is dropped here.
    if (x0 >= k.F * gw && x1 <= xs)
        c.valid = false;
    return c;
}

// ---- crafted buffers -----------------------------------------------------

struct Geometry {
    uint32_t rows, cols, gw, gh, offH, offV;
};

// Builds a raw statistics buffer. The constructor writes a pattern over the cells, the grid
// setters change the header copy h, and bytes() puts that header at the front. A change to h after
// bytes() stays out of the buffer until the next call.
struct Craft {
    std::vector<uint8_t> b = std::vector<uint8_t>(ISP_STAT_ENTRY_FULL);
    IspStatBufHeader h{};
    bool compact;
    explicit Craft(bool c) : compact(c) {
        b.resize(ISP_STAT_ENTRY(compact));
        // Every cell byte tells its place.
        const uint32_t A = ISP_STAT_AE(compact);
        // The start value moves by 3 from column to column and by 7 from row to row, so a split
        // that is off by one cell or one row shows up in the byte comparison.
        for (uint32_t r = 0; r < 48; ++r)
            for (uint32_t c = 0; c < 64; ++c)
                for (uint32_t i = 0; i < 24; ++i)
                    b[A + r * ISP_STAT_AE_ROW + c * 24 + i] = uint8_t(r * 7 + c * 3 + i);
        // The compact layout has no cells of engine 0, so the loop starts at 1 there. Adding e
        // keeps the two engines' patterns apart.
        for (uint32_t e = compact ? 1 : 0; e < 2; ++e)
            for (uint32_t r = 0; r < 54; ++r)
                for (uint32_t c = 0; c < 72; ++c)
                    for (uint32_t i = 0; i < 48; ++i)
                        b[ISP_STAT_AWB(compact, e) + r * ISP_STAT_AWB_ROW + c * 48 + i] = uint8_t(r * 5 + c * 11 + i + e);
        for (uint32_t i = 0; i < 3 * ISP_STAT_AF_FILTER; ++i)
            b[ISP_STAT_AF(compact) + i] = uint8_t(i * 13 + i / 16);
    }
    void aeGrid(const Geometry &g) {
        // The header holds counts and cell sizes less one, so 24 rows are stored as 23 and a width
        // of 48 as 47. Offsets are stored unchanged. The AWB and AF setters follow the same rule.
        h.nAeRows = uint8_t(g.rows - 1);
        h.nAeCols = uint8_t(g.cols - 1);
        h.nAeWidth = u16(g.gw - 1);
        h.nAeHeight = u16(g.gh - 1);
        h.nAeOffsetH = u16(g.offH);
        h.nAeOffsetV = u16(g.offV);
    }
    void awbGrid(uint32_t e, const Geometry &g) {
        h.tAwb[e].nRows = uint8_t(g.rows - 1);
        h.tAwb[e].nCols = uint8_t(g.cols - 1);
        h.tAwb[e].nWidth = u16(g.gw - 1);
        h.tAwb[e].nHeight = u16(g.gh - 1);
        h.tAwb[e].nOffsetH = u16(g.offH);
        h.tAwb[e].nOffsetV = u16(g.offV);
    }
    void afGrid(const Geometry &g) {
        h.nAfRows = uint8_t(g.rows - 1);
        h.nAfCols = uint8_t(g.cols - 1);
        h.nAfWidth = u16(g.gw - 1);
        h.nAfHeight = u16(g.gh - 1);
        h.nAfOffsetH = u16(g.offH);
        h.nAfOffsetV = u16(g.offV);
    }
    // Histograms and pass-through blocks where the variant reads them,
    // each its byte.
    void histograms(uint32_t rows, bool fixed) {
        const uint32_t A = ISP_STAT_AE(compact);
        auto fill = [&](uint32_t at, uint32_t n, uint8_t v) { memset(b.data() + at, v, n); };
        // On the fixed grid the blocks follow directly after the last AE row in use, so their
        // place depends on rows. This overwrites the cell pattern of rows beyond the grid, which
        // is why it must run after the constructor's fill.
        if (fixed) {
            fill(A + rows * ISP_STAT_AE_ROW, 4096, 0x55);
            fill(A + rows * ISP_STAT_AE_ROW + 4096, 4096, 0x66);
            fill(A + rows * ISP_STAT_AE_ROW + 8192, 256, 0x77);
            fill(A + rows * ISP_STAT_AE_ROW + 8448, 256, 0x88);
            return;
        }
        // In the region-based variant the four blocks sit at constant offsets, whatever the row
        // count.
        fill(A + ISP_STAT_AE_MERGE_HIST_L, 4096, 0x11);
        fill(A + ISP_STAT_AE_MERGE_HIST_S, 4096, 0x22);
        fill(A + ISP_STAT_AE_MERGE_PASS_L, 256, 0x33);
        fill(A + ISP_STAT_AE_MERGE_PASS_S, 256, 0x44);
    }
    const std::vector<uint8_t> &bytes() {
        // The header is copied in on each call. The returned reference belongs to this object and
        // must not outlive it.
        memcpy(b.data(), &h, sizeof h);
        return b;
    }
};

// The expected split of one engine's grid: cells (row, column) of each
// exposure in scan order, the counts, the short grid's offsets.
struct Split {
    std::vector<std::pair<uint32_t, uint32_t>> cells[2];
    uint32_t rows[2] = {0, 0}, cols[2] = {0, 0};
    // Set when refSplit can tell where the short grid starts; otherwise offH and offV mean nothing
    // and are not compared.
    bool offset = false;
    uint32_t offH = 0, offV = 0;
};

Split refSplit(const Geometry &g, bool addOffsets, const std::function<Cell(uint32_t, uint32_t)> &cls) {
    Split s;
    for (uint32_t r = 0; r < g.rows; ++r) {
        uint32_t n[2] = {0, 0};
        for (uint32_t c = 0; c < g.cols; ++c) {
            const Cell k = cls(r, c);
            if (!k.valid)
                continue;
            s.cells[k.type].push_back({r, c});
            n[k.type]++;
        }
        // A row counts for an exposure as soon as it holds one cell of it, so the two row counts
        // may differ.
        for (int t = 0; t < 2; ++t)
            s.rows[t] += n[t] ? 1 : 0;
        // Column counts come from a row that holds both exposures; the last such row wins. Rows
        // with a single exposure leave them alone.
        if (n[0] && n[1])
            s.cols[0] = n[0], s.cols[1] = n[1];
        // Holds after the first short row when that row has exactly one short cell. A first short
        // row with two or more cells skips past a count of 1 and no offsets are expected.
        if (s.cells[1].size() == 1) {
            s.offset = true;
            s.offH = u16(g.gw * g.cols + (addOffsets ? g.offH : 0));
            s.offV = u16(g.gh * r + (addOffsets ? g.offV : 0));
        }
    }
    return s;
}

// ---- the classifiers -----------------------------------------------------

class Merge : public AlgPipe {
protected:
    void SetUp() override {
        // A two-exposure sensor-fed pipe below 2,689 x 1,521: merge mode.
        frames = 2;
        AlgPipe::SetUp();
        pipeRec->nHeight = 1080;
    }
};

TEST_F(Merge, RegionClassifiersFollowTheRules) {
    // The 6000-wide case separates the right limits: with cells of 100, column 53 ends at 5400,
    // which is past 5332, so AWB and AF turn long there. AE goes by W - 5 = 5995 and stays short
    // up to column 58.
    struct Case {
        uint32_t W, H, L;
        Geometry g;
    } cases[] = {
        {1000, 600, 40, {24, 20, 48, 24, 0, 0}}, {192, 100, 20, {10, 19, 10, 10, 0, 0}},
        {195, 100, 0, {10, 19, 10, 10, 0, 0}},   {6000, 400, 7, {20, 60, 100, 20, 0, 0}},
        {1000, 600, 0, {30, 21, 47, 20, 0, 0}},  {1000, 600, 41, {9, 20, 48, 60, 100, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " L " << c.L << " gw " << c.g.gw);
        IspStatBufHeader h{};
        h.nImgWidth = u16(c.W);
        h.nImgHeight = u16(c.H);
        h.nLineGap = u16(c.L);
        Craft k(false);
        k.h = h;
        k.aeGrid(c.g);
        k.awbGrid(0, c.g);
        k.awbGrid(1, c.g);
        k.afGrid(c.g);
        h = k.h;
        const int W = int(c.W), H = int(c.H), L = int(c.L);
        // AF edges include the grid offset, and so does its limit. An offset of 100 with W = 1000
        // gives min(5432, 998) = 998.
        const int afLimit = std::min(int(c.g.offH) + 5332, W - 2);
        for (uint32_t r = 0; r < c.g.rows; ++r)
            for (uint32_t col = 0; col < c.g.cols; ++col) {
                const int x0 = int(col * c.g.gw), y0 = int(r * c.g.gh), gw = int(c.g.gw), gh = int(c.g.gh);
                // 9 is neither exposure, so outputs that a classifier leaves untouched cannot
                // match the reference.
                uint8_t v = 9, t = 9;
                ASSERT_EQ(check_ae_roi_valid(r, col, &h, &v, &t), 0);
                EXPECT_EQ((Cell{v != 0, t}), refRegion(x0, x0 + gw, y0, y0 + gh, W, H, L, [&](int x) { return x < W - 5; }))
                    << "AE " << r << "," << col;
                // The classifier numbers the AWB engines from 1, while the header's tAwb array
                // starts at 0.
                for (uint32_t e : {1u, 2u}) {
                    ASSERT_EQ(check_awb_roi_valid(r, col, e, &h, &v, &t), 0);
                    EXPECT_EQ((Cell{v != 0, t}),
                              refRegion(x0, x0 + gw, y0, y0 + gh, W, H, L, [](int x) { return x <= 5332; }))
                        << "AWB " << e << " " << r << "," << col;
                }
                // The grid offsets enter the AF edges; the AE and AWB references above work from
                // the grid's own origin.
                const int ax0 = x0 + int(c.g.offH), ay0 = y0 + int(c.g.offV);
                ASSERT_EQ(check_af_roi_valid(r, col, &h, &v, &t), 0);
                EXPECT_EQ((Cell{v != 0, t}),
                          refRegion(ax0, ax0 + gw, ay0, ay0 + gh, W, H, L, [&](int x) { return x <= afLimit; }))
                    << "AF " << r << "," << col;
            }
    }
    // Cells worked out by hand (AE, cells of 10 x 10).
    struct Hand {
        uint32_t W, H, L, row, col;
        Cell want;
        const char *why;
    } hands[] = {
        {192, 100, 0, 3, 8, {false, 0}, "right edge at m - 3 = 90: on the band"},
        {194, 100, 0, 3, 8, {true, 0}, "right edge at m - 4 = 90: long"},
        {192, 100, 21, 2, 10, {false, 0}, "right side starting at L - 1"},
        {192, 100, 20, 2, 10, {true, 1}, "right side starting at L: short"},
        {195, 100, 0, 3, 18, {true, 0}, "right edge reaching W - 5: long"},
        {192, 100, 0, 9, 2, {true, 0}, "long side ending at H, no line gap"},
        {192, 100, 5, 9, 2, {false, 0}, "long side ending at H, line gap 5"},
    };
    for (const Hand &c : hands) {
        IspStatBufHeader h{};
        h.nImgWidth = u16(c.W);
        h.nImgHeight = u16(c.H);
        h.nLineGap = u16(c.L);
        // 10 rows and 19 columns of 10 x 10, stored less one. Row 2, column 10 therefore starts at
        // (100, 20), which a line gap of 21 drops and one of 20 keeps.
        h.nAeRows = 9;
        h.nAeCols = 18;
        h.nAeWidth = h.nAeHeight = 9;
        uint8_t v, t;
        ASSERT_EQ(check_ae_roi_valid(c.row, c.col, &h, &v, &t), 0);
        EXPECT_EQ((Cell{v != 0, t}), c.want) << c.why;
    }
    uint8_t v, t;
    IspStatBufHeader h{};
    EXPECT_EQ(static_cast<uint32_t>(check_ae_roi_valid(0, 0, nullptr, &v, &t)), ISP_FW_ERR_NULL);
    EXPECT_EQ(check_awb_roi_valid(0, 0, 3, &h, &v, &t), -1);
    EXPECT_TRUE(log.contains("error AWB module"));
}

TEST_F(Merge, FixedGridClassifiersFollowTheRules) {
    // Line gap, pipe height and grid offset V picking each of the six
    // short-region rules (d above or at most r; offset V equal, above or
    // below the line gap, with and without k).
    struct Case {
        uint32_t L, Hp, offV, gh;
    } cases[] = {{30, 1080, 30, 24}, {30, 1080, 50, 24}, {60, 1080, 10, 24}, {30, 1080, 10, 24},
                 {40, 1070, 40, 24}, {40, 1070, 60, 24}, {80, 1070, 10, 24}, {40, 1070, 20, 24}};
    struct Engine {
        const char *name;
        Fixed k;
        uint32_t rows, cols;
    } engines[] = {{"AE", kAeFixed, 46, 64}, {"AWB", kAwbFixed, 46, 70}, {"AF", kAfFixed, 16, 10}};
    for (const Case &c : cases)
        for (const Engine &e : engines) {
            SCOPED_TRACE(testing::Message() << e.name << " L " << c.L << " Hp " << c.Hp << " offV " << c.offV);
            // The fixed-grid classifiers get a pipe number, and the height they work with is set
            // through that pipe's record, not through the header.
            pipeRec->nHeight = c.Hp;
            IspStatBufHeader h{};
            h.nLineGap = u16(c.L);
            const Geometry g{e.rows, e.cols, 32, c.gh, 0, c.offV};
            Craft k(false);
            k.aeGrid(g);
            k.awbGrid(0, g);
            k.awbGrid(1, g);
            k.afGrid(g);
            // The next line replaces h as a whole, so the line gap has to be carried over first.
            k.h.nLineGap = h.nLineGap;
            h = k.h;
            uint32_t dropped = 0;
            for (uint32_t r = 0; r < e.rows; ++r)
                for (uint32_t col = 0; col < e.cols; ++col) {
                    uint8_t v = 9, t = 9;
                    // F tells the engines apart, since 30, 34 and 4 are distinct. AWB is asked as
                    // engine 2.
                    const int32_t res = e.k.F == 30   ? check_fixed_ae_roi_valid(0, r, col, &h, &v, &t)
                                        : e.k.F == 34 ? check_fixed_awb_roi_valid(0, r, col, 2, &h, &v, &t)
                                                      : check_fixed_af_roi_valid(0, r, col, &h, &v, &t);
                    ASSERT_EQ(res, 0);
                    const Cell want = refFixed(e.k, int(r), int(col), int(e.rows), int(e.cols), int(g.gw), int(g.gh),
                                               int(c.offV), int(c.L), int(c.Hp));
                    EXPECT_EQ((Cell{v != 0, t}), want) << r << "," << col;
                    dropped += !v;
                }
            // Guards against a case in which no cell is dropped, which would leave the drop rules
            // untested.
            EXPECT_GT(dropped, 0u);
        }
    // The AE gap of a 64 x 46 grid: columns 30 to 33 always dropped.
    IspStatBufHeader h{};
    // 64 x 46 cells of 30 x 23, stored less one. The gap runs from pixel 900 to 1020.
    h.nAeRows = 45;
    h.nAeCols = 63;
    h.nAeWidth = 29;
    h.nAeHeight = 22;
    h.nLineGap = 10;
    for (uint32_t r = 0; r < 46; ++r)
        for (uint32_t col = 28; col < 36; ++col) {
            uint8_t v, t;
            ASSERT_EQ(check_fixed_ae_roi_valid(0, r, col, &h, &v, &t), 0);
            // Columns 28, 29, 34 and 35 are classified too, but just the gap's verdict is
            // asserted.
            if (col >= 30 && col <= 33) {
                EXPECT_EQ(v, 0) << r << "," << col;
            }
        }
    uint8_t v, t;
    EXPECT_EQ(static_cast<uint32_t>(check_fixed_ae_roi_valid(6, 0, 0, &h, &v, &t)), ISP_FW_ERR_NULL)
        << "a pipe without attribute";
}

// ---- the splits ----------------------------------------------------------

class MergeSplit : public Merge, public testing::WithParamInterface<bool> {
protected:
    // The crafted buffer through the per-frame step in merge mode.
    void run(Craft &k) {
        // The crafted bytes must be in place before sensorFrame() produces the frame. Both
        // counters are read before the step, so the checks see this one frame: one write counted
        // and one buffer given back.
        const std::vector<uint8_t> &b = k.bytes();
        kz_isp_sim_stats_craft(0, b.data(), b.size());
        sensorFrame();
        const uint64_t n = written();
        const int releases = kz_isp_sim_count(ISP_IRQ_CMD_STAT_RELEASE);
        ASSERT_EQ(isp_fw_alg_3a_run(0, stat.get()), 0);
        EXPECT_EQ(written(), n + 1);
        EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_STAT_RELEASE), releases + 1);
    }
    // Blocks 0 and 1 of an engine's snapshot against the expected split;
    // `src(r, c)` the cell's bytes in the buffer.
    template <class Block, class CellT>
    void expectBlocks(const Block *blk, CellT Block::*cells, const Split &s, const Geometry &g, size_t cellSize,
                      const std::function<const uint8_t *(uint32_t, uint32_t)> &src) {
        // Block 0 holds the long exposure and block 1 the short one, the same numbering as
        // Cell::type.
        for (int t = 0; t < 2; ++t) {
            SCOPED_TRACE(t ? "short" : "long");
            EXPECT_EQ(blk[t].nRows, s.rows[t]);
            EXPECT_EQ(blk[t].nCols, s.cols[t]);
            EXPECT_EQ(blk[t].nWidth, g.gw);
            EXPECT_EQ(blk[t].nHeight, g.gh);
            // An empty list would let the comparison below pass without looking at a single cell.
            ASSERT_FALSE(s.cells[t].empty()) << "the case gives both exposures cells";
            for (size_t i = 0; i < s.cells[t].size(); ++i) {
                const auto rc = s.cells[t][i];
                // Index i runs densely over the kept cells, while src goes back to the cell's
                // place in the full grid. A hole left by a dropped cell would shift the rest and
                // fail here.
                ASSERT_EQ(memcmp(reinterpret_cast<const uint8_t *>(&(blk[t].*cells)[i]), src(rc.first, rc.second), cellSize),
                          0)
                    << "cell " << i << " from " << rc.first << "," << rc.second;
            }
        }
        EXPECT_EQ(blk[0].nOffsetH, g.offH);
        EXPECT_EQ(blk[0].nOffsetV, g.offV);
        if (s.offset) {
            EXPECT_EQ(blk[1].nOffsetH, s.offH);
            EXPECT_EQ(blk[1].nOffsetV, s.offV);
        }
    }
};

TEST_P(MergeSplit, EnginesSplitIntoLongAndShortBlocks) {
    const bool fixed = GetParam();
    // The first member of the mode selects the fixed grid, the second stays 0.
    isp_3a_stat_pdb_t mode{fixed ? 1u : 0u, 0};
    ASSERT_EQ(kz_cam_pdb_set_3a_stat_cfg(0, &mode), 0u);
    AfStatStoredParam *af = nullptr;
    ASSERT_EQ(kz_isp_pdb_get_af_stat_inner(0, &af), 0u);
    // Without this the H2 cells are not read, and the third filter's comparison would have nothing
    // fresh to look at.
    af->nAfStatScaleEnable = 1;
    const uint32_t W = 1000, H = 600, L = 30, Hp = 1080;
    pipeRec->nHeight = Hp;
    // Region-based: AE with one short column (the short grid's offsets
    // from its first row), AWB and AF across the band; fixed-grid: the
    // expected shapes.
    const Geometry ae = fixed ? Geometry{46, 64, 15, 23, 0, 30} : Geometry{24, 12, 48, 24, 8, 4};
    const Geometry awb = fixed ? Geometry{52, 68, 14, 20, 0, 40} : Geometry{20, 40, 25, 30, 0, 0};
    const Geometry afg = fixed ? Geometry{16, 8, 64, 60, 16, 30} : Geometry{9, 20, 48, 60, 16, 8};
    Craft k(false);
    k.h.nImgWidth = W;
    k.h.nImgHeight = H;
    k.h.nLineGap = L;
    k.h.nSeqNum = 77;
    k.h.nHeader[0] = 0x1234;
    k.aeGrid(ae);
    k.awbGrid(0, awb);
    k.awbGrid(1, awb);
    k.afGrid(afg);
    // This must follow the constructor's pattern, because the fixed variant writes over the start
    // of row 46.
    k.histograms(ae.rows, fixed);
    run(k);

    const uint32_t A = ISP_STAT_AE(false);
    auto aeCls = [&](uint32_t r, uint32_t c) {
        if (fixed)
            return refFixed(kAeFixed, int(r), int(c), int(ae.rows), int(ae.cols), int(ae.gw), int(ae.gh), int(ae.offV),
                            int(L), int(Hp));
        const int x0 = int(c * ae.gw), y0 = int(r * ae.gh);
        return refRegion(x0, x0 + int(ae.gw), y0, y0 + int(ae.gh), W, H, L, [&](int x) { return x < int(W) - 5; });
    };
    // In the region-based case column 9 ends at 480 (long), column 10 covers 480 to 528 and hits
    // the band, and column 11 is short. The first short row is 2, as row 1 starts at 24, above the
    // line gap of 30. The short grid is thus expected at (576, 48): AE adds its grid offsets on
    // the fixed grid alone.
    const Split sAe = refSplit(ae, fixed, aeCls);
    {
        SCOPED_TRACE("AE");
        EXPECT_EQ(stat->tAeStat.nSeqNum, 77u);
        EXPECT_EQ(stat->tAeStat.nHeader[0], 0x1234u);
        expectBlocks(stat->tAeStat.tGrid, &AeGridBlock::tCell, sAe, ae, 24, [&](uint32_t r, uint32_t c) {
            return k.b.data() + A + r * ISP_STAT_AE_ROW + c * 24;
        });
        EXPECT_EQ(stat->tAeStat.tGrid[0].nReserved0, 1) << "the long block's frame marker";
        if (!fixed) {
            EXPECT_TRUE(sAe.offset);
        }
        // In order: long histogram, short histogram, long pass-through, short pass-through, with
        // the bytes that Craft::histograms wrote for this variant.
        const uint8_t want[4] = {uint8_t(fixed ? 0x55 : 0x11), uint8_t(fixed ? 0x66 : 0x22), uint8_t(fixed ? 0x77 : 0x33),
                                 uint8_t(fixed ? 0x88 : 0x44)};
        for (int t = 0; t < 2; ++t) {
            const AeHistBlock &hb = stat->tAeStat.tHist[t];
            const uint8_t *raw = reinterpret_cast<const uint8_t *>(hb.tRaw);
            EXPECT_TRUE(std::all_of(raw, raw + 4096, [&](uint8_t x) { return x == want[t]; })) << "histogram " << t;
            EXPECT_TRUE(std::all_of(hb.nPassThrough, hb.nPassThrough + 256, [&](uint8_t x) { return x == want[2 + t]; }))
                << "pass-through " << t;
        }
    }
    for (uint32_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e ? "AWB1" : "AWB0");
        auto cls = [&](uint32_t r, uint32_t c) {
            if (fixed)
                return refFixed(kAwbFixed, int(r), int(c), int(awb.rows), int(awb.cols), int(awb.gw), int(awb.gh),
                                int(awb.offV), int(L), int(Hp));
            const int x0 = int(c * awb.gw), y0 = int(r * awb.gh);
            return refRegion(x0, x0 + int(awb.gw), y0, y0 + int(awb.gh), W, H, L, [](int x) { return x <= 5332; });
        };
        // Region-based, columns 19 and 20 touch the band, which leaves 19 columns on either side.
        // The fixed grid gives 26 rows of 34 to each exposure.
        expectBlocks(stat->tAwbStat[e].tGrid, &AwbGridBlock::tCell, refSplit(awb, fixed, cls), awb, 48,
                     [&](uint32_t r, uint32_t c) {
                         return k.b.data() + ISP_STAT_AWB(false, e) + r * ISP_STAT_AWB_ROW + c * 48;
                     });
    }
    {
        SCOPED_TRACE("AF");
        const int limit = std::min(int(afg.offH) + 5332, int(W) - 2);
        auto cls = [&](uint32_t r, uint32_t c) {
            if (fixed)
                return refFixed(kAfFixed, int(r), int(c), int(afg.rows), int(afg.cols), int(afg.gw), int(afg.gh),
                                int(afg.offV), int(L), int(Hp));
            const int x0 = int(c * afg.gw + afg.offH), y0 = int(r * afg.gh + afg.offV);
            return refRegion(x0, x0 + int(afg.gw), y0, y0 + int(afg.gh), W, H, L, [&](int x) { return x <= limit; });
        };
        // AF adds the grid offsets in both variants, unlike AE and AWB.
        const Split s = refSplit(afg, true, cls);
        const uint8_t *cells = k.b.data() + ISP_STAT_AF(false);
        std::vector<AfGridCell> unpacked(3 * 180);
        // AF cells are packed into 16 bytes in the buffer and stored unpacked, so the expectation
        // is unpacked first: 180 cells for each of the three filters.
        for (uint32_t i = 0; i < 3 * 180; ++i)
            isp_fw_stat_af_unpack(cells + i * 16, &unpacked[i]);
        for (int fl = 0; fl < 3; ++fl)
            expectBlocks(stat->tAfStat.tGrid, fl == 0 ? &AfGridBlock::tV : fl == 1 ? &AfGridBlock::tH1 : &AfGridBlock::tH2, s,
                         afg, sizeof(AfGridCell), [&](uint32_t r, uint32_t c) {
                             // AF rows follow each other without padding, so the row step is the
                             // grid's own column count and not a constant stride.
                             return reinterpret_cast<const uint8_t *>(&unpacked[fl * 180 + r * afg.cols + c]);
                         });
        EXPECT_EQ(stat->tAfStat.tGrid[1].nFrame, 1);
        if (fixed) {
            EXPECT_EQ(s.cells[0].size(), 32u) << "the fixed AF grid's cells per exposure";
        }
    }
    if (fixed) { // the shapes the fixed grid expects: no warnings
        EXPECT_FALSE(log.contains("Warning: ae long and short row roi size mismatch."));
        EXPECT_FALSE(log.contains("Warning: ae long and short column roi size mismatch."));
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, MergeSplit, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "FixedGrid" : "RegionBased"; });

// Grids larger than the blocks, and the fixed grid's warnings.
TEST_F(Merge, OversizedGridsAndFixedWarnings) {
    Craft k(false);
    k.h.nImgWidth = 1000;
    k.h.nImgHeight = 600;
    // Each grid is just over a limit: 49 AE rows against 48, 73 AWB columns against 72, and 10 x
    // 19 = 190 AF cells against 180.
    k.aeGrid({49, 10, 10, 10, 0, 0});
    k.awbGrid(1, {10, 73, 10, 10, 0, 0});
    k.afGrid({10, 19, 10, 10, 0, 0});
    const std::vector<uint8_t> &b = k.bytes();
    EXPECT_EQ(process_merge_ae_stat(0, stat.get(), b.data(), uint32_t(b.size())), -1);
    EXPECT_EQ(process_merge_awb_stat(0, stat.get(), b.data(), uint32_t(b.size()), 2), -1);
    EXPECT_EQ(process_merge_af_stat(0, stat.get(), b.data(), uint32_t(b.size())), -1);
    // Engine numbers start at 1 here as well, so 0 is refused.
    EXPECT_EQ(process_merge_awb_stat(0, stat.get(), b.data(), uint32_t(b.size()), 0), -1);
    EXPECT_TRUE(log.contains("ae grid num size is error."));
    EXPECT_TRUE(log.contains("awb1 grid num size is error."));
    EXPECT_TRUE(log.contains("af grid num size is error."));
    // A buffer shorter than what the grid reads is refused the same way.
    Craft small(false);
    small.aeGrid({10, 10, 10, 10, 0, 0});
    EXPECT_EQ(process_merge_ae_stat(0, stat.get(), small.bytes().data(), 4096), -1);
    // A fixed grid of other shapes splits, with its warnings.
    Craft f(false);
    f.h.nLineGap = 10;
    // With 20 rows the grid cannot reach the 23 rows per exposure that the fixed AE rules keep;
    // the AF grid below has 6 rows where 8 are kept.
    f.aeGrid({20, 64, 15, 23, 0, 10});
    f.afGrid({6, 8, 10, 10, 0, 10});
    const std::vector<uint8_t> &fb = f.bytes();
    EXPECT_EQ(process_merge_fixed_ae_stat(0, stat.get(), fb.data(), uint32_t(fb.size())), 0);
    EXPECT_EQ(process_merge_fixed_af_stat(0, stat.get(), fb.data(), uint32_t(fb.size())), 0);
    EXPECT_TRUE(log.contains("Warning: ae long and short row roi size mismatch."));
    EXPECT_TRUE(log.contains("Warning: AF V long and short roi size mismatch."));
}

} // namespace
} // namespace isptest
