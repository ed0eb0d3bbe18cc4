/*
 * Cuts a box of a tensor into blocks for an on-chip budget and sets the memory window and unit
 * slots of a mode. The public cutters that take a block width share one walk: strips() steps
 * across the box in columns, asks a callback for the block height of that column's width, then
 * steps down it, with update_block_info() doing both walks. The cutters differ in that callback
 * and in whether the strips are flattened into one list. The tile grid overload does its own
 * arithmetic and clips its last row and column. No state is kept between calls.
 */
#include "block_generator.h"

#include <algorithm>

namespace npu_cv {

namespace {

// align * ((budget / (bytes * strip)) / align), the per-strip block height.
int32_t budget_height(int32_t budget, int32_t bytes, int32_t strip, int32_t align)
{
    // Widened before the product, since bytes times strip can pass 32 bits.
    const int64_t per_row = int64_t(bytes) * strip;
    // The 0 returned here is no usable height: strips() passes it to check(), which refuses it.
    if (per_row <= 0 || align <= 0)
        return 0;
    // With budget 10000, 3 bytes, strip 64 and align 8, a row takes 192 bytes, 52 rows fit and 48
    // are returned.
    return static_cast<int32_t>(align * ((budget / per_row) / align));
}

} // namespace

// For v 13 and a 8 this is 8 * (20 / 8) = 16. The value of a must not be 0.
int32_t get_aligned_value(int32_t v, int32_t a) { return a * ((v + a - 1) / a); }

int32_t relimit_data_num_for_padding(int32_t data_num, int32_t, int32_t w, int32_t rows, int32_t align)
{
    // Padding counts against the limit but not in the result. For limit 1000, w 10, rows 2 and
    // align 8, a row costs 16, 62 rows fit, which is 31 groups, so 620 is returned.
    return w * rows * ((data_num / get_aligned_value(w, align)) / rows);
}

int32_t relimit_ocm_size_for_padding(int32_t ocm_bytes, int32_t, int32_t w, int32_t bytes, int32_t rows,
                                     int32_t align)
{
    return w * rows * ((ocm_bytes / (bytes * get_aligned_value(w, align))) / rows);
}

std::vector<box_t> shift_blocks(const std::vector<box_t> &blocks, int32_t dx, int32_t dy)
{
    std::vector<box_t> out;
    out.reserve(blocks.size());
    for (const box_t &b : blocks)
        out.push_back({b.x + dx, b.y + dy, b.w, b.h});
    return out;
}

void update_npu_resource(npu_mode_t mode, int32_t &ocm_size, int32_t &ocm_base_addr, eu_info_t &conv0,
                         eu_info_t &conv1, eu_info_t &wb, eu_info_t &teng0, eu_info_t &teng1)
{
    // Units stand in the order conv0, conv1, wb, teng0, teng1. Modes 1 and 2 divide what mode 0
    // holds: the windows 0 to 0x200000 and 0x200000 to 0x500000, and the units 0, 3 against 1, 2,
    // 4.
    static const struct {
        int32_t size, base, eus[5];
    } kModes[] = {
        {0x500000, 0, {0, 1, 2, 3, 4}},
        {0x200000, 0, {0, 6, 6, 3, 6}},
        {0x300000, 0x200000, {6, 1, 2, 6, 4}},
    };
    const int m = static_cast<int>(mode);
    // The mode indexes the table, so its range is tested first.
    if (m < 0 || m > 2) {
        NPU_CV_LOG("Unsupported virtual npu mode: %d", m);
        NPU_CV_PARAM_ERROR();
    }
    ocm_size = kModes[m].size;
    ocm_base_addr = kModes[m].base;
    eu_info_t *slots[5] = {&conv0, &conv1, &wb, &teng0, &teng1};
    for (int i = 0; i < 5; ++i)
        slots[i]->eu_idx = kModes[m].eus[i];
}

bool BlockGenerator::check(const box_t &box, int32_t H, int32_t W, int32_t block_h, int32_t block_w,
                           int32_t align_h, int32_t align_w) const
{
    // The sums are 64-bit so a box near the 32-bit limit cannot wrap past the test, and the
    // alignments are known to be positive before the remainders are taken.
    return box.x >= 0 && box.y >= 0 && int64_t(box.x) + box.w <= W && int64_t(box.y) + box.h <= H && block_h > 0 &&
           block_w > 0 && align_h > 0 && align_w > 0 && block_h % align_h == 0 && block_w % align_w == 0;
}

bool BlockGenerator::update_block_info(int32_t &pos, int32_t &len, int32_t &remain, int32_t block,
                                       int32_t align) const
{
    // The caller starts with len 0, since pos moves on by the previous len. Length 100 with block
    // 32 and align 8 gives 0, 32 and 64 of 32 each, then a rest of 4 that becomes 92 to 99.
    const int32_t r = remain;
    if (r <= 0)
        return false;
    if (r > block) {
        pos += len;
        len = block;
        remain = r - block;
    } else if (r == block || r % align == 0) {
        pos += len;
        len = r;
        remain = 0;
    } else if (r >= align) {
        // Whole units go out first and the rest waits for the next call: 20 with align 8 gives 16,
        // then 4.
        pos += len;
        len = align * (r / align);
        remain = r - len;
    } else {
        // A last piece shorter than the alignment is widened backwards to a
        // whole unit, over the block before it.
        const int32_t end = pos + len + r;
        const int32_t start = end - align;
        // The test is against 0 of the axis, not the start of the box: a box at 50 of length 4
        // with align 8 yields 46 to 53.
        if (start >= 0) {
            pos = start;
            len = align;
        } else {
            // The range lies inside the first unit: from 0 to its end.
            pos = 0;
            len = end;
        }
        remain = 0;
    }
    return true;
}

template <typename F>
std::vector<std::vector<box_t>> BlockGenerator::strips(const char *who, const box_t &box, int32_t H, int32_t W,
                                                       int32_t block_w, int32_t align_h, int32_t align_w,
                                                       F height_of) const
{
    std::vector<std::vector<box_t>> out;
    // Walks that could not end are refused before they start.
    const bool walkable = block_w > 0 && align_w > 0 && align_h > 0;
    int32_t x = box.x, w = 0, x_remain = walkable ? box.w : 0;
    int32_t block_h = 0;
    // An empty width yields an empty list even with unusable steps.
    bool ok = walkable || box.w <= 0;
    while (ok && update_block_info(x, w, x_remain, block_w, align_w)) {
        // Asked anew for each strip, because a narrower last strip leaves room for more rows. The
        // check has to follow it, and it also makes sure that the row walk below ends.
        block_h = height_of(w);
        if (!(ok = check(box, H, W, block_h, block_w, align_h, align_w)))
            break;
        std::vector<box_t> strip;
        int32_t y = box.y, h = 0, y_remain = box.h;
        while (update_block_info(y, h, y_remain, block_h, align_h))
            strip.push_back({x, y, w, h});
        out.push_back(std::move(strip));
    }
    if (!ok)
        NPU_CV_THROW_AS(who,
                        "invalid block generator: input wxh(%d, %d), roi block xywh(%d, %d, %d, %d), per block h %d, "
                        "per block w %d, align h %d, align w %d",
                        W, H, box.x, box.y, box.w, box.h, block_h, block_w, align_h, align_w);
    return out;
}

namespace {

std::vector<box_t> flatten(std::vector<std::vector<box_t>> strips)
{
    std::vector<box_t> out;
    for (auto &s : strips)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

} // namespace

std::vector<box_t> BlockGenerator::get_blocks(const box_t &box, int32_t H, int32_t W, int32_t block_h,
                                              int32_t block_w, int32_t align_h, int32_t align_w) const
{
    // Checked here as well because strips() checks inside its loop, which an empty box never
    // enters.
    if (!check(box, H, W, block_h, block_w, align_h, align_w))
        NPU_CV_THROW("invalid block generator: input wxh(%d, %d), roi block xywh(%d, %d, %d, %d), per block h %d, "
                     "per block w %d, align h %d, align w %d",
                     W, H, box.x, box.y, box.w, box.h, block_h, block_w, align_h, align_w);
    return flatten(strips(__func__, box, H, W, block_w, align_h, align_w, [&](int32_t) { return block_h; }));
}

std::vector<box_t> BlockGenerator::get_blocks(int32_t budget, const box_t &box, int32_t H, int32_t W, int32_t bytes,
                                              int32_t block_w, int32_t align_h, int32_t align_w) const
{
    // With budget 65536, 4 bytes and align 16, a strip 128 wide gets height 128 and a last strip
    // 40 wide gets 400.
    return flatten(strips(__func__, box, H, W, block_w, align_h, align_w,
                          [&](int32_t sw) { return budget_height(budget, bytes, sw, align_h); }));
}

std::vector<box_t> BlockGenerator::get_blocks(int32_t budget, const box_t &box, int32_t H, int32_t W, int32_t bytes,
                                              int32_t block_w, int32_t data_num, int32_t align_h,
                                              int32_t align_w) const
{
    return flatten(strips(__func__, box, H, W, block_w, align_h, align_w, [&](int32_t sw) {
        // The data limit is treated as a budget of one byte per element; the smaller height wins
        // and both are multiples of align_h.
        return std::min(budget_height(budget, bytes, sw, align_h), budget_height(data_num, 1, sw, align_h));
    }));
}

std::vector<std::vector<box_t>> BlockGenerator::get_sequence_blocks(int32_t budget, const box_t &box, int32_t H,
                                                                    int32_t W, int32_t bytes, int32_t max_block_h,
                                                                    int32_t block_w, int32_t align_h,
                                                                    int32_t align_w) const
{
    return strips(__func__, box, H, W, block_w, align_h, align_w, [&](int32_t sw) {
        const int32_t h = budget_height(budget, bytes, sw, align_h);
        // The cap is rounded down to the alignment, 50 with align 16 giving 48. A cap below
        // align_h gives 0, which strips() refuses.
        return h > max_block_h ? align_h * (max_block_h / align_h) : h;
    });
}

std::vector<std::vector<box_t>> BlockGenerator::get_sequence_blocks(const box_t &box, int32_t tile_h,
                                                                    int32_t tile_w) const
{
    std::vector<std::vector<box_t>> out;
    if (tile_h <= 0 || tile_w <= 0)
        return out;
    // Counts round up: height 100 with tile 32 gives 4 rows, the last 4 high. Clipped tiles are
    // not widened to any alignment.
    const int32_t rows = (box.h + tile_h - 1) / tile_h, cols = (box.w + tile_w - 1) / tile_w;
    for (int32_t i = 0; i < rows; ++i) {
        std::vector<box_t> row;
        for (int32_t j = 0; j < cols; ++j) {
            const int32_t x = box.x + j * tile_w, y = box.y + i * tile_h;
            const int32_t w = std::min(x + tile_w - 1, box.x + box.w - 1) - x + 1;
            const int32_t h = std::min(y + tile_h - 1, box.y + box.h - 1) - y + 1;
            row.push_back({x, y, w, h});
        }
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace npu_cv
