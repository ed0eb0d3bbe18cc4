/*
 * Builds an image pyramid purely from chained transfer commands. Each level is read from the one
 * before it, so the order of the loop is the order of the data, and levels[i] must pair with
 * boxes[i].
 */
#include "pyramid_down_runner.h"

namespace npu_cv {

namespace ni = npu_instructor;

void PyramidDownRunner::insert_cmd(const tensor_info_t &src, const box_t &src_box,
                                   const std::vector<tensor_info_t> &levels, const std::vector<box_t> &boxes)
{
    if (levels.size() != boxes.size() || levels.empty())
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    g.make_universal_load_cmd(src, src_box, levels[0], boxes[0], true);
    for (size_t i = 1; i < levels.size(); ++i) {
        const tensor_info_t &prev = levels[i - 1];
        const box_t &pb = boxes[i - 1], &b = boxes[i];
        const int32_t ch4 = prev.c == 3 ? 4 : prev.c;
        // Three-channel pixels are resized as four-channel ones and turned back afterwards.
        ni::Cmd *ld = g.make_universal_load_cmd(prev, pb, levels[i], b, true);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (prev.c == 3)
            g.insert_bgr_pack_sub_ip(ld, 16);
        // The input width is the line rounded up to 16 elements: 30 pixels of 4 channels are 120,
        // rounded to 128, hence 32 pixels.
        g.insert_area_resize_sub_ip(ld, pb.h, ((ch4 * pb.w + 15) / 16 * 16) / ch4, ch4, 16, b.h, b.w, 0.5f, 0.5f, false,
                                    false);
        if (prev.c == 3)
            g.insert_bgr_unpack_sub_ip(ld, 16);
        g.insert_unpack_sub_ip(ld, ni::MSB, 8);
    }
}

} // namespace npu_cv
