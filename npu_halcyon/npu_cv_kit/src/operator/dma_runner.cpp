/*
 * Thins a matrix to one row in V and to the first N pixels of each H-pixel segment. Rows are
 * dropped purely by changing the tensor's stride and height. Columns are dropped on chip: a loaded
 * block is reread with one segment per row, so one narrow box cuts all its segments, and the
 * result is reread as image rows before the store.
 */
#include "dma_runner.h"

#include <cstdint>

namespace npu_cv {

namespace ni = npu_instructor;

namespace {
constexpr int32_t kMaxMoveRows = 16383;
}

void DMARunner::insert_interval_copy_cmd(tensor_info_t &src, const box_t &src_box, const tensor_info_t &dst,
                                         const box_t &, const KZ_NPU_CV_DMA_CTRL *ctrl)
{
    if (!ctrl || ctrl->u8VerSegRows == 0 || ctrl->u8HorSegSize == 0 || ctrl->u8ElemSize == 0 ||
        ctrl->u8ElemSize > ctrl->u8HorSegSize)
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t V = ctrl->u8VerSegRows, H = ctrl->u8HorSegSize, N = ctrl->u8ElemSize;
    const int32_t ch4 = src.c == 3 ? 4 : src.c;
    const int32_t P = src.c == 3 ? 8 : 2 * src.c;
    const bool bgr = src.color_space == COLOR_SPACE_RGB || src.color_space == COLOR_SPACE_BGR;
    // With V = 2 the stride doubles and the height halves, so one tensor row down skips a source
    // row. The check keeps the new stride within 32 bits. The caller's tensor stays changed, so a
    // second call on it would thin it again.
    NPU_CV_CHECK(int64_t(src.stride_w) * V <= INT32_MAX);
    src.stride_w *= V;
    src.h /= V;
    const box_t box{0, 0, src_box.w, src_box.h / V};
    // Column strips start and end on segment boundaries, and each block is
    // stored at its own place: a source wider than one strip keeps its
    // segments whole and its strips side by side.
    for (const box_t &b : m_block_generator->get_blocks(res.m_ocm_size, box, box.h, box.w, P, 8192 / H * H, 1, 1)) {
        res.m_ocm_base_addr = 0;
        tensor_info_t t1 = res.alloc_ocm_tensor(b.h, b.w, ch4, b.w, src.bit_width, src.color_space, 1);
        ni::Cmd *ld = g.make_universal_load_cmd(src, b, t1, {0, 0, b.w, b.h}, false);
        if (bgr)
            g.insert_bgr_pack_sub_ip(ld, 8);
        // A block 64 wide and 10 high with H = 8 and N = 3 becomes 80 rows of 8 pixels; 3 of each
        // are moved, and t2 is then read as 10 rows of M = 24.
        const int32_t count = b.w * b.h / H;
        t1.reshape(count, H, ch4);
        tensor_info_t t2 = res.alloc_ocm_tensor(count, N, ch4, N, dst.bit_width, dst.color_space, 1);
        for (int32_t y = 0; y < count; y += kMaxMoveRows) {
            const int32_t n = count - y < kMaxMoveRows ? count - y : kMaxMoveRows;
            g.make_universal_move_cmd(t1, {0, y, N, n}, t2, {0, y, N, n});
        }
        const int32_t M = b.w * N / H;
        t2.reshape(b.h, M, ch4);
        ni::Cmd *st = g.make_universal_store_cmd(t2, {0, 0, M, b.h}, dst, {b.x / H * N, b.y, M, b.h});
        if (bgr)
            g.insert_bgr_unpack_sub_ip(st, 8);
    }
}

} // namespace npu_cv
