/*
 * Queues a single load from the whole source straight to the whole destination and attaches the
 * colour-matrix stage to it, so the pixels are transformed in passing; both tensors must have four
 * channels.
 */
#include "ccm_runner.h"

namespace npu_cv {

namespace ni = npu_instructor;

void CCMRunner::insert_cmd(const tensor_info_t &src, const tensor_info_t &dst, const std::vector<double> &matrix,
                           const std::vector<double> &offsets, bool src_signed, bool dst_signed)
{
    if (src.c != 4 || dst.c != 4)
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    ni::Cmd *ld = g.make_universal_load_cmd(src, {0, 0, src.w, src.h}, dst, {0, 0, dst.w, dst.h}, true);
    g.insert_ccm_sub_ip(ld, src.h, src.w, src.bit_width, matrix, offsets, ni::CCMSubIP::BGRX, ni::CCMSubIP::BGRX,
                        src_signed, dst_signed);
}

} // namespace npu_cv
