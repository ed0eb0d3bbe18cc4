/*
 * Queues, block by block, the commands that add or subtract two single-channel matrices on a
 * convolution unit. Each block loads the kernel, A and B into on-chip memory, convolves A with B
 * as the added input, and stores the sum through stages that remove the bias and narrow it.
 * Subtraction runs as A + (255 - B), which keeps the added input non-negative, and the store takes
 * the 255 off again.
 */
#include "conv_arith_runner.h"

#include <mutex>
#include <vector>

namespace npu_cv {

namespace ni = npu_instructor;

namespace {

struct Tables {
    std::vector<double> negate, identity;
    std::vector<double> off255{255, 255, 255, 255}, off128{-128, -128, -128, -128};
    Tables() : negate(16, 0.0), identity(16, 0.0)
    {
        // A step of 5 walks the diagonal of a row-major 4 x 4 matrix: indices 0, 5, 10 and 15.
        for (int i = 0; i < 4; ++i) {
            negate[i * 5] = -1.0;
            identity[i * 5] = 1.0;
        }
    }
};

const Tables &tables()
{
    static std::once_flag once;
    static const Tables *t = nullptr;
    // Built once on first use and never deleted, so the returned reference stays valid until the
    // process ends.
    std::call_once(once, [] { t = new Tables; });
    return *t;
}

} // namespace

void ConvArithRunner::insert_cmd(const tensor_info_t &kernel, const tensor_info_t &A, const tensor_info_t &B,
                                 const tensor_info_t &dst, int32_t op, KZ_NPU_CV_DataType dst_type)
{
    if (A.c != 1 || B.c != 1 || dst.c != 1 || (op != 0 && op != 1))
        NPU_CV_PARAM_ERROR();
    const Tables &tb = tables();
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t S = res.m_ocm_size, K = kernel.total_bytes();
    // The kernel shares on-chip memory with the block's tensors, so its size is taken off the
    // tiler's budget and must leave something over.
    if (K >= S)
        NPU_CV_PARAM_ERROR();
    const box_t kbox{0, 0, kernel.w, 1};
    for (const box_t &b : m_block_generator->get_blocks(S - K, {0, 0, A.w, A.h}, A.h, A.w, 6, 8192, 1, 1)) {
        // Rows are padded to a multiple of 32 so that they divide evenly into 16 lanes and
        // 4-element pixels: a width of 70 becomes 96, with 26 padded columns.
        const int32_t bw32 = get_aligned_value(b.w, 32);
        // Each block starts again at on-chip address 0 and overwrites the previous one, which is
        // why the kernel is loaded inside the loop.
        res.m_ocm_base_addr = 0;
        tensor_info_t at = res.alloc_ocm_tensor(b.h, bw32, A.c, bw32, A.bit_width, A.color_space, 16);
        tensor_info_t bt = res.alloc_ocm_tensor(b.h, bw32, B.c, bw32, 16, B.color_space, 16);
        const tensor_info_t kt = res.alloc_ocm_tensor(1, kernel.w, 1, kernel.w, 8, COLOR_SPACE_GRAY, 16);
        tensor_info_t dt = res.alloc_ocm_tensor(b.h, bw32, dst.c, bw32, 16, dst.color_space, 16);
        g.make_universal_load_cmd(kernel, kbox, kt, kbox, false);
        const box_t full{0, 0, bw32, b.h};
        ni::Cmd *ld = g.make_universal_load_cmd(A, b, at, full, false);
        if (b.w != bw32)
            g.insert_padding_sub_ip(ld, b.h, b.w, 1, A.bit_width, 0, bw32 - b.w, 0, 0, 0);
        ld = g.make_universal_load_cmd(B, b, bt, full, false);
        if (b.w != bw32)
            g.insert_padding_sub_ip(ld, b.h, b.w, 1, B.bit_width, 0, bw32 - b.w, 0, 0, 0);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (op == 1)
            g.insert_ccm_sub_ip(ld, b.h, bw32 / 4, 16, tb.negate, tb.off255, ni::CCMSubIP::BGRX, ni::CCMSubIP::BGRX,
                                false, true);
        g.universal_sync_cmd(ld, true);
        g.make_universal_fetch_cmd(kt, kbox, 16, 16, 4, 8, 25);
        // Only the view changes: a row of 96 single values becomes 6 pixels of 16 channels. The
        // result is viewed as one channel again before the store, whose box then drops the padded
        // columns.
        at.reshape(b.h, bw32 / 16, 16);
        bt.reshape(b.h, bw32 / 16, 16);
        dt.reshape(b.h, bw32 / 16, 16);
        const box_t vb{0, 0, bw32 / 16, b.h};
        ni::Cmd *cv = g.make_universal_conv_cmd(at, vb, dt, vb, 1, 1, 4, 1, 16, 16, b.h, bw32 / 16, 25, false, true,
                                                true, true, true, false, false, false, 1, 1, 1, 1, 1, 0, 0);
        g.conv_add_input(cv, bt, vb);
        g.universal_sync_cmd(cv, true);
        dt.reshape(b.h, bw32, 1);
        ni::Cmd *st = g.make_universal_store_cmd(dt, {0, 0, b.w, b.h}, dst, b);
        if (op == 0) {
            g.insert_affine_sub_ip(st, 1.0f, 0.0f, 255.0f, false);
        } else if (dst_type == KZ_NPU_CV_DT_UINT8) {
            // Removes the bias of the negated B: for A = 100 and B = 30 the sum is 100 + 225 =
            // 325, and 325 - 255 = 70.
            g.insert_affine_sub_ip(st, 1.0f, -255.0f, 255.0f, false);
        } else {
            // The 255 comes off in two steps. After -127 the value is A - B + 128, which is not
            // negative for results from -128 up; the matrix stage then takes off the 128. With A =
            // 30 and B = 100: 185, 58, -70.
            g.insert_affine_sub_ip(st, 1.0f, -127.0f, 255.0f, false);
            g.insert_ccm_sub_ip(st, b.h, bw32 / 4, 16, tb.identity, tb.off128, ni::CCMSubIP::BGRX, ni::CCMSubIP::BGRX,
                                false, true);
        }
        g.insert_extract_sub_ip(st, 2, 1, 0);
    }
}

} // namespace npu_cv
