/*
 * Queues crops and resizes as direct loads with a chain of stages, one load per box.
 * CropResizeRunner picks a resize plan from the two scale ratios: bilinear alone, area alone, or
 * bilinear to an intermediate size followed by area. get_aligned_dst_box computes a destination
 * box that keeps the aspect ratio, and the two_stage helpers compute the intermediate size.
 */
#include "crop_resize_runner.h"

#include <climits>
#include <cmath>

namespace npu_cv {

namespace ni = npu_instructor;

aligned_dst_box_t get_aligned_dst_box(int32_t horizontal, int32_t vertical, int32_t dst_w, int32_t dst_h, int32_t sw,
                                      int32_t sh)
{
    aligned_dst_box_t r;
    // If either alignment is 0 the picture is stretched over the whole destination, with separate
    // ratios for the two axes.
    if (horizontal == 0 || vertical == 0) {
        r.box = {0, 0, dst_w, dst_h};
        r.h_ratio = static_cast<float>(double(dst_h) / double(sh));
        r.w_ratio = static_cast<float>(double(dst_w) / double(sw));
        return r;
    }
    // The place of a size `got` on an axis of `room` pixels.
    auto place = [](int32_t align, int32_t room, int32_t got) {
        if (room <= got)
            return 0;
        if (align == KZ_NPU_CV_RESIZE_ALIGN_CENTER)
            return (room - got) / 2;
        if (align == KZ_NPU_CV_RESIZE_ALIGN_END)
            return room - got;
        return 0;
    };
    // Compares dst_h / sh with dst_w / sw without dividing, in 64 bits so the products cannot
    // overflow. The smaller ratio fills its axis and the other is centred or shifted: 1920 x 1080
    // into 640 x 640 gives ratio 1/3, height 360 and, centred, y = 140.
    if (int64_t(dst_h) * sw < int64_t(dst_w) * sh) {
        const float ratio = static_cast<float>(double(dst_h) / double(sh));
        r.h_ratio = r.w_ratio = ratio;
        const int32_t w = static_cast<int32_t>(float(sw) * ratio);
        r.box = {place(horizontal, dst_w, w), 0, w, dst_h};
    } else {
        const float ratio = static_cast<float>(double(dst_w) / double(sw));
        r.h_ratio = r.w_ratio = ratio;
        const int32_t h = static_cast<int32_t>(float(sh) * ratio);
        r.box = {0, place(vertical, dst_h, h), dst_w, h};
    }
    return r;
}

// Ratios 0.5 and 0.25 choose area, 0.8 and 0.6 bilinear, 0.8 and 0.3 two stages. The exact
// comparisons work because these powers of two are represented exactly in a float.
resize_plan_t choose_resize_plan(float w_ratio, float h_ratio, bool with_one)
{
    if (w_ratio > 0.5f && h_ratio > 0.5f)
        return RESIZE_BILINEAR;
    auto in_set = [with_one](float r) {
        return (with_one && r == 1.0f) || r == 0.5f || r == 0.25f || r == 0.125f || r == 0.0625f;
    };
    if (in_set(w_ratio) && in_set(h_ratio))
        return RESIZE_AREA;
    return RESIZE_TWO_STAGE;
}

// The exponent of the largest power of two not above the whole-number shrink factor: 1000 to 300
// gives 3, hence 1. An axis being enlarged has quotient 0 and returns INT32_MIN.
int32_t two_stage_log2(int32_t src, int32_t dst)
{
    const int32_t q = dst > 0 ? src / dst : 0;
    if (q <= 0)
        return INT32_MIN; // log2(0) is minus infinity
    return static_cast<int32_t>(std::floor(std::log2(double(q))));
}

int32_t two_stage_shift(int32_t dst, int32_t k)
{
    // Only the low byte of k counts. INT32_MIN has a zero low byte, so an enlarged axis keeps dst
    // unchanged as its intermediate size; counts of 32 and up, undefined for a C++ shift, give 0.
    const uint32_t n = static_cast<uint32_t>(k) & 0xFFu;
    if (n >= 32)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(dst) << n);
}

void CropResizeRunner::insert_cmd(const tensor_info_t &src, const std::vector<box_t> &src_boxes,
                                  const std::vector<tensor_info_t> &dsts, const std::vector<box_t> &dst_boxes,
                                  int32_t horizontal, int32_t vertical, KZ_NPU_CV_Color color)
{
    if (src_boxes.size() != dsts.size() || src_boxes.size() != dst_boxes.size())
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    // Three-channel pixels are packed to four before the resize and unpacked after it, so the
    // resize stages are told four.
    const int32_t ch4 = src.c == 3 ? 4 : src.c;
    for (size_t i = 0; i < src_boxes.size(); ++i) {
        const box_t &sb = src_boxes[i], &db = dst_boxes[i];
        const tensor_info_t &dst = dsts[i];
        // The fill covers the whole destination and is queued before the picture, which then
        // overwrites its box and leaves the colour in the borders.
        if (horizontal != 0 && vertical != 0) {
            ni::Cmd *fill = g.make_memset_store_cmd(dst, {0, 0, dst.w, dst.h});
            const int value = dst.color_space == COLOR_SPACE_UV ? color.au8Color[1] : color.au8Color[0];
            g.insert_memset_sub_ip(fill, dst.w, dst.h, dst.c, dst.bit_width, value);
        }
        ni::Cmd *ld = g.make_universal_load_cmd(src, sb, dst, db, true);
        g.insert_pack_sub_ip(ld, ni::MSB, 8);
        if (src.c == 3)
            g.insert_bgr_pack_sub_ip(ld, 16);
        const float w_ratio = static_cast<float>(double(db.w) / double(sb.w));
        const float h_ratio = static_cast<float>(double(db.h) / double(sb.h));
        switch (choose_resize_plan(w_ratio, h_ratio, true)) {
        case RESIZE_BILINEAR:
            g.insert_bilinear_resize_sub_ip(ld, sb.h, sb.w, ch4, 16, db.h, db.w, h_ratio, w_ratio, false, false,
                                            false, 0.0f, 0.0f);
            break;
        case RESIZE_AREA:
            // The source width is given with its row rounded up to 16 elements: 101 pixels of 4
            // channels are 404 elements, rounded to 416, so 104 pixels.
            g.insert_area_resize_sub_ip(ld, sb.h, ((ch4 * sb.w + 15) / 16 * 16) / ch4, ch4, 16, db.h, db.w, h_ratio,
                                        w_ratio, false, false);
            break;
        case RESIZE_TWO_STAGE: {
            const int32_t kw = two_stage_log2(sb.w, db.w), kh = two_stage_log2(sb.h, db.h);
            // The area stage goes down to 1/16 at most, so a whole-number shrink factor of 32 or
            // more on either axis is refused.
            if (kw > 4 || kh > 4)
                NPU_CV_PARAM_ERROR();
            // For 1000 to 300 the intermediate size is 600: bilinear scales by 0.6, then area by
            // exactly 0.5. On a shrinking axis the bilinear ratio thus stays above 0.5.
            const int32_t mw = two_stage_shift(db.w, kw), mh = two_stage_shift(db.h, kh);
            g.insert_bilinear_resize_sub_ip(ld, sb.h, sb.w, ch4, 16, mh, mw, static_cast<float>(double(mh) / sb.h),
                                            static_cast<float>(double(mw) / sb.w), false, false, false, 0.0f, 0.0f);
            g.insert_area_resize_sub_ip(ld, mh, mw, ch4, 16, db.h, db.w, static_cast<float>(double(db.h) / mh),
                                        static_cast<float>(double(db.w) / mw), false, false);
            break;
        }
        }
        // The closing stages undo the opening ones in reverse order: first the channel packing,
        // then the widening to 16 bits.
        if (src.c == 3)
            g.insert_bgr_unpack_sub_ip(ld, 16);
        g.insert_unpack_sub_ip(ld, ni::MSB, 8);
    }
}

void CropRunner::insert_cmd(const tensor_info_t &src, const std::vector<box_t> &boxes,
                            const std::vector<tensor_info_t> &dsts)
{
    if (boxes.size() != dsts.size())
        NPU_CV_PARAM_ERROR();
    // Box i lands unscaled in the top-left corner of dsts[i]; empty lists queue nothing.
    for (size_t i = 0; i < boxes.size(); ++i)
        m_cmds_generator->make_universal_load_cmd(src, boxes[i], dsts[i], {0, 0, boxes[i].w, boxes[i].h}, true);
}

} // namespace npu_cv
