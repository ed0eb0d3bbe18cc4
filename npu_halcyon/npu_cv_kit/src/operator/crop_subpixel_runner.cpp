/*
 * Cuts a patch out of the source around each key point and shifts it by the point's fraction, all
 * on the DMA unit. subpixel_patch turns a point into integer corners and a fraction. insert_cmd
 * clips the corners to the source, loads that part, pads it back to full size and resamples it on
 * the way into OCM, then stores the top-left, destination-sized part. A patch is not split into
 * blocks, so it has to fit in OCM whole.
 */
#include "crop_subpixel_runner.h"

#include <algorithm>
#include <cmath>

namespace npu_cv {

namespace ni = npu_instructor;

bool subpixel_patch(const KZ_NPU_CV_Point &p, int32_t W, int32_t H, subpixel_patch_t &o)
{
    const float hw = static_cast<float>(double(W) * 0.5), hh = static_cast<float>(double(H) * 0.5);
    const float px = p.fX, py = p.fY;
    // Only values whose floor converts exactly: far beyond any image.
    auto ok = [](float v) { return std::isfinite(v) && std::fabs(v) < 1.0e9f; };
    if (!ok(px) || !ok(py))
        return false;
    // The patch is one wider and higher than the destination, giving the bilinear stage its right
    // and lower neighbours: W = 4 and px = 10.25 give x0 = 8, x1 = 13 and fx = 0.25.
    o.x0 = static_cast<int32_t>(std::floor(px - hw));
    o.y0 = static_cast<int32_t>(std::floor(py - hh));
    o.x1 = static_cast<int32_t>(std::floor(px + hw + 1));
    o.y1 = static_cast<int32_t>(std::floor(py + hh + 1));
    o.fx = px - std::floor(px);
    o.fy = py - std::floor(py);
    return true;
}

void CropSubpixelRunner::insert_cmd(const tensor_info_t &src, KZ_NPU_CV_Point **points,
                                    const std::vector<box_t> &dst_boxes, const std::vector<tensor_info_t> &dsts)
{
    if (dst_boxes.size() != dsts.size() || !points)
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    for (size_t i = 0; i < dsts.size(); ++i) {
        res.m_ocm_base_addr = 0;
        const box_t &db = dst_boxes[i];
        subpixel_patch_t q;
        if (!points[i] || !subpixel_patch(*points[i], db.w, db.h, q))
            NPU_CV_PARAM_ERROR();
        const int32_t cx0 = std::max(q.x0, 0), cy0 = std::max(q.y0, 0);
        const int32_t cx1 = std::min(src.w, q.x1), cy1 = std::min(src.h, q.y1);
        if (cx1 <= cx0 || cy1 <= cy0)
            NPU_CV_THROW("key point %d: patch (%d, %d)-(%d, %d) lies outside the source %dx%d", static_cast<int>(i),
                         q.x0, q.y0, q.x1, q.y1, src.w, src.h);
        const int32_t pw = q.x1 - q.x0, ph = q.y1 - q.y0;
        const tensor_info_t patch = res.alloc_ocm_tensor(ph, pw, src.c, pw, src.bit_width, src.color_space, 1);
        ni::Cmd *ld = g.make_universal_load_cmd(src, {cx0, cy0, cx1 - cx0, cy1 - cy0}, patch, {0, 0, pw, ph}, false);
        g.insert_padding_sub_ip(ld, cy1 - cy0, cx1 - cx0, src.c, src.bit_width, cx0 - q.x0, q.x1 - cx1, cy0 - q.y0,
                                q.y1 - cy1, 0);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        // Input and output sizes are equal and both scales are 1, so this stage only shifts by
        // (q.fx, q.fy).
        g.insert_bilinear_resize_sub_ip(ld, ph, pw, src.c, 2 * src.bit_width, ph, pw, 1.0f, 1.0f, false, false, false,
                                        q.fy, q.fx);
        g.insert_unpack_sub_ip(ld, ni::MSB, 8);
        g.make_universal_store_cmd(patch, {0, 0, db.w, db.h}, dsts[i], {0, 0, db.w, db.h});
    }
}

} // namespace npu_cv
