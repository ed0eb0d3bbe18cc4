// Cutting a box of a tensor into blocks that fit the NPU's on-chip memory,
// and the per-mode on-chip window and execution-unit slots.
#pragma once

#include <cstdint>
#include <vector>

#include "npu_cv_common.h"
#include "npu_cv_helper.h"

namespace npu_cv {

// The execution unit (0 to 4) of a slot, 6 when the mode has none.
struct _eu_info_t {
    int32_t eu_idx = 6;
};
typedef _eu_info_t eu_info_t;

// v rounded up to a multiple of a.
int32_t get_aligned_value(int32_t v, int32_t a);
// Elements of rows of width w (padded to `align`) that fit a data-number
// limit, in whole groups of `rows` rows.
int32_t relimit_data_num_for_padding(int32_t data_num, int32_t unused, int32_t w, int32_t rows, int32_t align);
// The same for an on-chip budget of `bytes` per padded element.
int32_t relimit_ocm_size_for_padding(int32_t ocm_bytes, int32_t unused, int32_t w, int32_t bytes, int32_t rows,
                                     int32_t align);
std::vector<box_t> shift_blocks(const std::vector<box_t> &blocks, int32_t dx, int32_t dy);
// The on-chip window and the unit slots of `mode`.
void update_npu_resource(npu_mode_t mode, int32_t &ocm_size, int32_t &ocm_base_addr, eu_info_t &conv0,
                         eu_info_t &conv1, eu_info_t &wb, eu_info_t &teng0, eu_info_t &teng1);

class BlockGenerator {
public:
    bool check(const box_t &box, int32_t H, int32_t W, int32_t block_h, int32_t block_w, int32_t align_h,
               int32_t align_w) const;
    // The next block [pos, pos + len) along one axis; false when none is left.
    bool update_block_info(int32_t &pos, int32_t &len, int32_t &remain, int32_t block, int32_t align) const;

    // Fixed block sizes.
    std::vector<box_t> get_blocks(const box_t &box, int32_t H, int32_t W, int32_t block_h, int32_t block_w,
                                  int32_t align_h, int32_t align_w) const;
    // Block height per column strip from an on-chip budget of `bytes` per
    // element.
    std::vector<box_t> get_blocks(int32_t budget, const box_t &box, int32_t H, int32_t W, int32_t bytes,
                                  int32_t block_w, int32_t align_h, int32_t align_w) const;
    // The same, also bounded by a data-number limit.
    std::vector<box_t> get_blocks(int32_t budget, const box_t &box, int32_t H, int32_t W, int32_t bytes,
                                  int32_t block_w, int32_t data_num, int32_t align_h, int32_t align_w) const;
    // One list per column strip, block heights at most max_block_h.
    std::vector<std::vector<box_t>> get_sequence_blocks(int32_t budget, const box_t &box, int32_t H, int32_t W,
                                                        int32_t bytes, int32_t max_block_h, int32_t block_w,
                                                        int32_t align_h, int32_t align_w) const;
    // One list per row of a fixed grid, the last row and column clipped.
    std::vector<std::vector<box_t>> get_sequence_blocks(const box_t &box, int32_t tile_h, int32_t tile_w) const;

private:
    // Column strips of the box, each with its block height from `height_of`.
    template <typename F>
    std::vector<std::vector<box_t>> strips(const char *who, const box_t &box, int32_t H, int32_t W, int32_t block_w,
                                           int32_t align_h, int32_t align_w, F height_of) const;
};

} // namespace npu_cv
