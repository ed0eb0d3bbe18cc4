// The tiler: the axis walk, the worked cases, and its properties over
// random boxes, sizes, budgets and alignments.
#include <random>

#include "block_generator.h"
#include "cv_test_util.h"

using namespace cvtest;
using npu_cv::box_t;

namespace {

// Google Test builds a new fixture for each TEST_F, so every test starts with its own generator.
class BlockTest : public CvTest {
protected:
    npu_cv::BlockGenerator gen;
};

// Drives update_block_info as an iterator: pos, len and remain carry the state from one call to
// the next, and a false return ends the walk. Starting len at 0 makes the first block begin at
// start. Results are half-open [begin, end) pairs, so neighbouring blocks share a boundary value.
std::vector<std::pair<int, int>> walk(const npu_cv::BlockGenerator &g, int start, int length, int block, int align)
{
    std::vector<std::pair<int, int>> out;
    int32_t pos = start, len = 0, remain = length;
    while (g.update_block_info(pos, len, remain, block, align))
        out.emplace_back(pos, pos + len);
    return out;
}

TEST_F(BlockTest, AxisWalk)
{
    using P = std::vector<std::pair<int, int>>;
    // A tail shorter than the alignment is not emitted short; it is widened backwards and overlaps
    // its predecessor. In the first case 4 units remain after 96, so the last block becomes 84 to
    // 100. In the second, 40 is first cut down to 32, then the 8 left over become 24 to 40.
    const struct {
        int start, length, block, align;
        P blocks;
    } kCases[] = {
        {0, 100, 32, 16, {{0, 32}, {32, 64}, {64, 96}, {84, 100}}},
        {0, 40, 64, 16, {{0, 32}, {24, 40}}},
        {0, 5, 64, 16, {{0, 5}}},
        {0, 48, 48, 16, {{0, 48}}},
        {10, 50, 16, 1, {{10, 26}, {26, 42}, {42, 58}, {58, 60}}},
        {20, 5, 16, 16, {{9, 25}}},  // widened back before the range, inside the tensor
        {3, 5, 16, 16, {{0, 8}}},    // inside the first unit: from 0 to the range's end
        {0, 0, 16, 16, {}},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(walk(gen, c.start, c.length, c.block, c.align), c.blocks)
            << c.start << "+" << c.length << " block " << c.block << " align " << c.align;
}

TEST_F(BlockTest, WorkedCases)
{
    // The tensor size is passed height first (30, 100), while box_t holds x, y, w, h. The expected
    // order runs down one column strip before moving right, with the remainders 14 and 36 clipped
    // because the alignment is 1.
    const auto blocks = gen.get_blocks(box_t{0, 0, 100, 30}, 30, 100, 16, 64, 1, 1);
    const std::vector<box_t> want = {{0, 0, 64, 16}, {0, 16, 64, 14}, {64, 0, 36, 16}, {64, 16, 36, 14}};
    EXPECT_EQ(blocks.size(), want.size());
    for (size_t i = 0; i < want.size() && i < blocks.size(); ++i)
        EXPECT_TRUE(blocks[i] == want[i]) << i;

    // The block height comes from the budget: 65536 / (4 bytes * 64 wide) = 256 rows, already a
    // multiple of the row alignment 16.
    const auto budgeted = gen.get_blocks(0x10000, box_t{0, 0, 64, 1000}, 1000, 64, 4, 64, 16, 1);
    ASSERT_FALSE(budgeted.empty());
    EXPECT_EQ(budgeted[0].h, 256);

    // Unlike get_blocks, this overload returns rows of tiles. The box spans x 2 to 12 and y 3 to
    // 8, so the last column is 2 wide and the last row 1 high.
    const auto grid = gen.get_sequence_blocks(box_t{2, 3, 10, 5}, 4, 4);
    const std::vector<std::vector<box_t>> rows = {{{2, 3, 4, 4}, {6, 3, 4, 4}, {10, 3, 2, 4}},
                                                  {{2, 7, 4, 1}, {6, 7, 4, 1}, {10, 7, 2, 1}}};
    ASSERT_EQ(grid.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(grid[r].size(), rows[r].size());
        for (size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_TRUE(grid[r][c] == rows[r][c]) << r << "," << c;
    }
    EXPECT_TRUE(gen.get_sequence_blocks(box_t{0, 0, 10, 0}, 4, 4).empty());

    EXPECT_EQ(npu_cv::get_aligned_value(17, 16), 32);
    EXPECT_EQ(npu_cv::get_aligned_value(32, 16), 32);
    // The width 100 is padded to 112 for the division, but the result counts unpadded data: 65536
    // / 112 = 585, rounded down to 576 rows, times 100 gives 57600. The next check does the same
    // in bytes, with 112 * 2 = 224 per row.
    EXPECT_EQ(npu_cv::relimit_data_num_for_padding(65536, 999, 100, 16, 16), 57600);
    EXPECT_EQ(npu_cv::relimit_ocm_size_for_padding(65536, 999, 100, 2, 16, 16), 100 * 16 * ((65536 / 224) / 16));
    const auto shifted = npu_cv::shift_blocks(want, 5, -2);
    ASSERT_EQ(shifted.size(), want.size());
    EXPECT_TRUE((shifted[3] == box_t{69, 14, 36, 14}));
}

TEST_F(BlockTest, RefusedGeometry)
{
    // The box is one pixel wider than the tensor, 101 against 100, and the log line must carry
    // every parameter of the refused call.
    const std::string detail = lit("invalid block generator: input wxh(100, 30), roi block xywh(0, 0, 101, 30), "
                                   "per block h 16, per block w 64, align h 1, align w 1");
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([&] { gen.get_blocks(box_t{0, 0, 101, 30}, 30, 100, 16, 64, 1, 1); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "get_blocks", "src/common/block_generator.cpp", detail)) << onlyLine(log);

    // A strip too wide for any row of the budget.
    log.clear();
    // 1000 / (4 * 64) leaves 3 rows, which round down to 0 at alignment 16. That is why the
    // expected message reports a per block h of 0.
    EXPECT_TRUE(throwsInternal([&] { gen.get_sequence_blocks(1000, box_t{0, 0, 64, 64}, 64, 64, 4, 64, 64, 16, 16); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "get_sequence_blocks", "src/common/block_generator.cpp",
                             lit("invalid block generator: input wxh(64, 64), roi block xywh(0, 0, 64, 64), per "
                                 "block h 0, per block w 64, align h 16, align w 16")))
        << onlyLine(log);

    // Each entry breaks one rule: box inside the tensor, non-zero block height, non-zero
    // alignments, block sizes that are multiples of their alignment. The two entries that spoil
    // only block_h pass in the budgeted form, which never receives that argument.
    const struct {
        box_t box;
        int block_h, block_w, align_h, align_w;
        bool budget_fails; // the budgeted form finds its own block height
    } kBad[] = {{{-1, 0, 10, 10}, 8, 8, 1, 1, true}, {{0, 0, 10, 31}, 8, 8, 1, 1, true},
                {{0, 0, 10, 10}, 0, 8, 1, 1, false}, {{0, 0, 10, 10}, 8, 8, 0, 1, true},
                {{0, 0, 10, 10}, 8, 12, 1, 8, true}, {{0, 0, 10, 10}, 12, 8, 8, 1, false},
                {{0, 0, 10, 10}, 8, 8, 1, 0, true}};
    for (const auto &b : kBad) {
        EXPECT_FALSE(gen.check(b.box, 30, 100, b.block_h, b.block_w, b.align_h, b.align_w));
        EXPECT_TRUE(throwsInternal(
            [&] { gen.get_blocks(b.box, 30, 100, b.block_h, b.block_w, b.align_h, b.align_w); }));
        EXPECT_EQ(throwsInternal([&] { gen.get_blocks(1 << 20, b.box, 30, 100, 4, b.block_w, b.align_h, b.align_w); }),
                  b.budget_fails);
    }
    // An empty box is valid geometry and yields an empty list, not an error.
    EXPECT_TRUE(gen.check(box_t{5, 5, 0, 0}, 30, 100, 8, 8, 4, 4));
    EXPECT_TRUE(gen.get_blocks(box_t{5, 5, 0, 0}, 30, 100, 8, 8, 4, 4).empty());
}

// What every block list of a walk along both axes must satisfy.
struct Limits {
    int block_h, block_w, align_h, align_w;
};

// Checks position, size and alignment of each block, then coverage of the whole box. Overlaps are
// allowed, since widened tails produce them. The caller adds its own limit, such as a byte budget,
// through per_block.
void expect_tiling(const box_t &box, int H, int W, const std::vector<std::vector<box_t>> &strips, const Limits &l,
                   const std::function<void(const box_t &)> &per_block)
{
    // One flag per pixel of the box, row by row, indexed relative to the box origin.
    std::vector<uint8_t> covered(size_t(box.w) * box.h, 0);
    int prev_x_end = box.x;
    for (size_t s = 0; s < strips.size(); ++s) {
        const auto &strip = strips[s];
        ASSERT_FALSE(strip.empty());
        int prev_y = -1;
        for (const box_t &b : strip) {
            // Strip by strip from the left, top to bottom inside a strip.
            EXPECT_EQ(b.x, strip[0].x);
            EXPECT_EQ(b.w, strip[0].w);
            EXPECT_GT(b.y, prev_y);
            prev_y = b.y;
            // Inside the tensor; inside the box unless the box is shorter
            // than one alignment unit on that axis.
            EXPECT_GE(b.x, 0);
            EXPECT_GE(b.y, 0);
            EXPECT_LE(b.x + b.w, W);
            EXPECT_LE(b.y + b.h, H);
            EXPECT_LE(b.x + b.w, box.x + box.w);
            EXPECT_LE(b.y + b.h, box.y + box.h);
            if (box.w >= l.align_w) {
                EXPECT_GE(b.x, box.x);
            }
            if (box.h >= l.align_h) {
                EXPECT_GE(b.y, box.y);
            }
            EXPECT_GT(b.w, 0);
            EXPECT_GT(b.h, 0);
            EXPECT_LE(b.w, l.block_w);
            EXPECT_LE(b.h, l.block_h);
            // The exception is a range ending inside the first alignment unit, where there is no
            // room to widen back: start 3, length 5, alignment 16 gives the block 0 to 8.
            EXPECT_TRUE(b.w % l.align_w == 0 || (b.x == 0 && b.w < l.align_w)) << b.w << " align " << l.align_w;
            EXPECT_TRUE(b.h % l.align_h == 0 || (b.y == 0 && b.h < l.align_h)) << b.h << " align " << l.align_h;
            per_block(b);
            // A widened block can begin before the box, so painting starts at the box edge;
            // otherwise a block at 9 for a box at 20 would index from -11.
            for (int y = std::max(b.y, box.y); y < b.y + b.h; ++y)
                for (int x = std::max(b.x, box.x); x < b.x + b.w; ++x)
                    covered[size_t(y - box.y) * box.w + (x - box.x)] = 1;
        }
        EXPECT_GE(strip[0].x + strip[0].w, prev_x_end);
        prev_x_end = strip[0].x + strip[0].w;
    }
    size_t holes = 0;
    for (uint8_t c : covered)
        holes += !c;
    EXPECT_EQ(holes, 0u) << "pixels of the box no block covers";
}

// Groups consecutive blocks with equal x, without sorting, so it depends on get_blocks listing
// strip by strip. The four blocks of WorkedCases become two strips, at x 0 and x 64.
std::vector<std::vector<box_t>> strips_of(const std::vector<box_t> &blocks)
{
    std::vector<std::vector<box_t>> out;
    for (const box_t &b : blocks) {
        if (out.empty() || out.back()[0].x != b.x)
            out.emplace_back();
        out.back().push_back(b);
    }
    return out;
}

TEST_F(BlockTest, RandomBoxesSizesBudgetsAndAlignments)
{
    // The fixed seed repeats the same engine sequence on each run, so a failing case number can be
    // reproduced.
    std::mt19937 rng(1103);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int kAligns[] = {1, 2, 4, 8, 16, 32};
    for (int i = 0; i < 300; ++i) {
        const int H = pick(1, 160), W = pick(1, 160);
        const box_t box{pick(0, W - 1), pick(0, H - 1), 0, 0};
        // The size is drawn after the origin because its upper bound depends on it; the box is
        // never empty and always fits the tensor.
        const box_t b{box.x, box.y, pick(1, W - box.x), pick(1, H - box.y)};
        const int align_h = kAligns[pick(0, 5)], align_w = kAligns[pick(0, 5)];
        // Multiples of the alignment, as the generator requires. They may exceed the tensor, up to
        // 6 * 32 = 192 against 160.
        const int block_h = align_h * pick(1, 6), block_w = align_w * pick(1, 6);
        SCOPED_TRACE("case " + std::to_string(i));

        const auto fixed = gen.get_blocks(b, H, W, block_h, block_w, align_h, align_w);
        expect_tiling(b, H, W, strips_of(fixed), {block_h, block_w, align_h, align_w}, [](const box_t &) {});

        // Budgets that leave room for at least one aligned row of a strip.
        const int bytes = pick(1, 12);
        const int budget = bytes * block_w * align_h * pick(1, 40);
        const auto budgeted = gen.get_blocks(budget, b, H, W, bytes, block_w, align_h, align_w);
        // A block_h of 1 << 30 switches off the height limit, leaving the byte budget as the
        // bound; the product is taken in 64 bits.
        expect_tiling(b, H, W, strips_of(budgeted), {1 << 30, block_w, align_h, align_w},
                      [&](const box_t &k) { EXPECT_LE(int64_t(k.h) * k.w * bytes, budget); });

        // Counts elements, not bytes, so there is no bytes factor. It is drawn independently of
        // the budget, so either limit may be the tighter one, and both are checked.
        const int data_num = block_w * align_h * pick(1, 40);
        const auto bounded = gen.get_blocks(budget, b, H, W, bytes, block_w, data_num, align_h, align_w);
        expect_tiling(b, H, W, strips_of(bounded), {1 << 30, block_w, align_h, align_w}, [&](const box_t &k) {
            EXPECT_LE(int64_t(k.h) * k.w * bytes, budget);
            EXPECT_LE(int64_t(k.h) * k.w, data_num);
        });

        const int max_h = align_h * pick(1, 8);
        // The result is already grouped into strips, so strips_of is not needed; max_h caps the
        // height on top of the budget.
        const auto seq = gen.get_sequence_blocks(budget, b, H, W, bytes, max_h, block_w, align_h, align_w);
        expect_tiling(b, H, W, seq, {max_h, block_w, align_h, align_w},
                      [&](const box_t &k) { EXPECT_LE(int64_t(k.h) * k.w * bytes, budget); });

        // The fixed grid: rows in order, tiles in order, the last row and
        // column clipped to the box, no overlap.
        const int tile_h = pick(1, 40), tile_w = pick(1, 40);
        const auto grid = gen.get_sequence_blocks(b, tile_h, tile_w);
        ASSERT_EQ(int(grid.size()), (b.h + tile_h - 1) / tile_h);
        int64_t area = 0;
        for (size_t r = 0; r < grid.size(); ++r) {
            ASSERT_EQ(int(grid[r].size()), (b.w + tile_w - 1) / tile_w);
            for (size_t c = 0; c < grid[r].size(); ++c) {
                const box_t &t = grid[r][c];
                EXPECT_EQ(t.x, b.x + int(c) * tile_w);
                EXPECT_EQ(t.y, b.y + int(r) * tile_h);
                EXPECT_EQ(t.w, std::min(tile_w, b.x + b.w - t.x));
                EXPECT_EQ(t.h, std::min(tile_h, b.y + b.h - t.y));
                area += int64_t(t.w) * t.h;
            }
        }
        // With every tile's position and size fixed above, an equal total area confirms that the
        // grid covers the box exactly.
        EXPECT_EQ(area, int64_t(b.w) * b.h);
    }
}

} // namespace
