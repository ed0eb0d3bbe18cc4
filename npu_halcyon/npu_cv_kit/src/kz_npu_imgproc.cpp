// The exported vision operators: argument checks, tensors and boxes, then
// the operator's runner on the caller's stack.
#include <cstring>
#include <mutex>
#include <vector>

#include "kz_npu_cv.h"
#include "npu_cv_common.h"
#include "npu_cv_helper.h"
#include "kz_npu_cv_utils.h"
#include "npu_cv_utils.h"
#include "operator/crop_resize_runner.h"
#include "operator/csc_runner.h"
#include "operator/drc_runner.h"

using namespace npu_cv;

namespace {

// Has the same value as kInternalErrorResult, so a caller cannot tell a refused argument from an
// internal error by the result; only the log differs.
constexpr int kRefused = static_cast<int>(KZ_ERR_NPU_CV_PARAM);

// The table is directional and has no format converting to itself: RGB to LAB is accepted while
// BGR to LAB is not. The parameters are plain ints, so a source without a case simply falls to the
// default and is refused.
bool csc_pair_accepted(int s, int d)
{
    switch (s) {
    case KZ_NPU_CV_FDT_RAW10:
    case KZ_NPU_CV_FDT_RAW12: return d == KZ_NPU_CV_FDT_RAW16;
    case KZ_NPU_CV_FDT_NV12:
    case KZ_NPU_CV_FDT_NV21:
        return d == KZ_NPU_CV_FDT_BGR || d == KZ_NPU_CV_FDT_LAB || d == KZ_NPU_CV_FDT_YUV444;
    case KZ_NPU_CV_FDT_RGB: return d == KZ_NPU_CV_FDT_BGR || d == KZ_NPU_CV_FDT_LAB;
    case KZ_NPU_CV_FDT_BGR:
        return d == KZ_NPU_CV_FDT_NV12 || d == KZ_NPU_CV_FDT_YUV444 || d == KZ_NPU_CV_FDT_RGB;
    case KZ_NPU_CV_FDT_YUV444: return d == KZ_NPU_CV_FDT_GRAY;
    case KZ_NPU_CV_FDT_UYVY:
    case KZ_NPU_CV_FDT_YUYV: return d == KZ_NPU_CV_FDT_NV12 || d == KZ_NPU_CV_FDT_NV21;
    case KZ_NPU_CV_FDT_YUV420_LEGACY: return d == KZ_NPU_CV_FDT_NV12;
    default: return false;
    }
}

// An alignment as the caller passed it: any 32-bit value (values outside
// the enumeration are read as plain integers, never as the enum).
int32_t align_value(const KZ_NPU_CV_ImageResizeAlignParam &a)
{
    int32_t v;
    std::memcpy(&v, &a, sizeof v);
    return v;
}

bool is_nv(KZ_NPU_CV_FrameDataType t) { return t == KZ_NPU_CV_FDT_NV12 || t == KZ_NPU_CV_FDT_NV21; }

// The Sigmoid curve, built once.
std::once_flag g_sigmoid_once;
// Held by a bare pointer and not deleted, so no destructor runs at process exit while a call might
// still be using the curve.
npu_drc_param_t *g_sigmoid_curve = nullptr;

// Threads arriving during the first call wait until the curve is complete. If building it throws,
// the flag stays unset and the next call tries again. All calls share the one object through a
// non-const reference, so changing it in one call would affect the others.
npu_drc_param_t &sigmoid_curve()
{
    std::call_once(g_sigmoid_once, [] {
        g_sigmoid_curve = new npu_drc_param_t(
            generate_drc_params(-20.0f, 20.0f, sigmoid, 1.0f, 0.0f, 1.0f, 0.0f, STATS_NONE, true, false, 0));
    });
    return *g_sigmoid_curve;
}

// The width limits of one box's plan; false (with both lines, or only the
// second one) when the box cannot be resized.
bool resize_limits_hold(const char *func, const box_t &sb, const aligned_dst_box_t &d, int32_t ch4, bool with_one,
                        bool first_line, int color_space, int horizontal, int vertical)
{
    const box_t &db = d.box;
    bool ok = true;
    int32_t tested = 0;
    // The limit amounts to w * ch4 <= 8192, the figure in the log line below: 8192 pixels for one
    // channel, 2048 when ch4 is 4. The product is widened because a large width times 16 times ch4
    // would overflow 32 bits.
    auto fits = [ch4](int32_t w) { return int64_t(w) * ch4 * 16 <= 0x20000; };
    // Which width is limited depends on the plan: the source for bilinear, the destination for
    // area, both for two stages. A newly added plan needs its own case here, since ok would
    // otherwise stay true and the box would pass untested.
    switch (choose_resize_plan(d.w_ratio, d.h_ratio, with_one)) {
    case RESIZE_BILINEAR:
        ok = fits(sb.w);
        tested = sb.w;
        break;
    case RESIZE_AREA:
        ok = fits(db.w);
        tested = db.w;
        break;
    case RESIZE_TWO_STAGE: {
        // Besides the two widths, the value of two_stage_log2 may be at most 4 on each axis, so
        // this plan can be refused for its height as well.
        const int32_t kw = two_stage_log2(sb.w, db.w), kh = two_stage_log2(sb.h, db.h);
        ok = kw <= 4 && kh <= 4 && fits(sb.w) && fits(db.w);
        // Both widths meet the same limit, so the wider one decides and is the one worth
        // reporting.
        tested = sb.w > db.w ? sb.w : db.w;
        break;
    }
    }
    if (ok)
        return true;
    // The name is passed in so that the log shows the exported function and not this helper.
    if (first_line)
        NPU_CV_LOG_AS(func, "max src box width for this channel is (%d), while your box width is(%d)", 8192 / ch4,
                      tested);
    NPU_CV_LOG_AS(func,
                  "unsupported resize param: src (%d, %d, %d, %d), dst (%d, %d, %d, %d), w ratio %.3f, h ratio %.3f, "
                  "color space %d, horizontal align %d, vertical align %d.",
                  sb.x, sb.y, sb.w, sb.h, db.x, db.y, db.w, db.h, double(d.w_ratio), double(d.h_ratio), color_space,
                  horizontal, vertical);
    return false;
}

// A halved pair of boxes that leaves nothing to resize: refused with the
// resize line before anything is built.
bool halved_boxes_hold(const char *func, const box_t &sb, const box_t &db, float w_ratio, float h_ratio,
                       int color_space, int horizontal, int vertical)
{
    // An explicit box checked as NV12 or NV21 is even and at least 2 wide and high, so its half is
    // at least 1. The destination box has no such guarantee: a height of 1 halves to 0. Without
    // this test the chroma command would receive an empty box.
    const box_t s = make_uv_bounding_box(sb), d = make_uv_bounding_box(db);
    if (s.w > 0 && s.h > 0 && d.w > 0 && d.h > 0)
        return true;
    // The boxes printed are the halved ones, while the two ratios are those of the luma pair.
    NPU_CV_LOG_AS(func,
                  "unsupported resize param: src (%d, %d, %d, %d), dst (%d, %d, %d, %d), w ratio %.3f, h ratio %.3f, "
                  "color space %d, horizontal align %d, vertical align %d.",
                  s.x, s.y, s.w, s.h, d.x, d.y, d.w, d.h, double(w_ratio), double(h_ratio), color_space, horizontal,
                  vertical);
    return false;
}

} // namespace

extern "C" {

// Converts a whole image to another format of the same size. The checks run from the cheapest to
// those that need the device or the tensors, and the runner is created only once they have all
// passed.
int KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, KZ_NPU_CV_Image *dst)
{
    // The body runs inside a lambda, where __func__ names the call operator, so the name for the
    // log is kept here.
    static const char kFn[] = "KZ_NPU_CV_CSC";
    return exported_call(kInternalErrorResult, [&]() -> int {
        // Has to come first, because the code below dereferences both images. Each failure has
        // already been logged by the check itself.
        if (!image_validity_check(src) || !image_validity_check(dst))
            return kRefused;
        // An unknown model type throws here instead of returning, and exported_call turns that
        // into the internal error result.
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CSC!",
                       static_cast<int>(mode));
            return kRefused;
        }
        if (src->nHeight != dst->nHeight || src->nWidth != dst->nWidth) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src and dst shapes mismatch: %dx%d != %dx%d", src->nHeight, src->nWidth,
                       dst->nHeight, dst->nWidth);
            return kRefused;
        }
        // Made before the box, as this is where sizes beyond the 32-bit signed range are refused;
        // the casts in the next line depend on it. A format number outside 1 to 20 also throws
        // here and does not reach the pair check.
        const tensor_info_t s = make_tensor_from_image(src), d = make_tensor_from_image(dst);
        const box_t box{0, 0, static_cast<int32_t>(src->nWidth), static_cast<int32_t>(src->nHeight)};
        if (!csc_pair_accepted(src->eDtype, dst->eDtype)) {
            NPU_CV_LOG_AS(kFn, "Invalid param: unsupported color space conversion: %d -> %d", src->eDtype, dst->eDtype);
            return kRefused;
        }
        CscRunner runner(mode, s, d, box);
        return runner.run_npu_cv_task(false);
    });
}

// Runs the shared Sigmoid curve over a float32 matrix with the DRC runner. Source and destination
// must have the same type and shape.
int KZ_NPU_CV_Sigmoid(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst)
{
    static const char kFn[] = "KZ_NPU_CV_Sigmoid";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src || !dst) {
            NPU_CV_LOG_AS(kFn, "Input matrix is NULL.");
            return kRefused;
        }
        if (src->pPhy == 0 || dst->pPhy == 0) {
            NPU_CV_LOG_AS(kFn, "Input matrix physical address is 0.");
            return kRefused;
        }
        // The tensors below carry only physical addresses, yet a matrix without a virtual address
        // is refused as well.
        if (!src->pVir || !dst->pVir) {
            NPU_CV_LOG_AS(kFn, "Input matrix virtual address is nullptr.");
            return kRefused;
        }
        // The destination is compared with the source, so passing this test means both are
        // FLOAT32.
        if (src->eDataType != KZ_NPU_CV_DT_FLOAT32 || dst->eDataType != src->eDataType) {
            NPU_CV_LOG_AS(kFn, "Invalide matrix data type: matrix A(%u), matrix B(%u).", src->eDataType, dst->eDataType);
            return kRefused;
        }
        if (src->nRows != dst->nRows || src->nColumns != dst->nColumns) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src matrix (%ux%u), dst matrix (%ux%u).", src->nRows, src->nColumns,
                       dst->nRows, dst->nColumns);
            return kRefused;
        }
        if (src->nColumns < 16) {
            NPU_CV_LOG_AS(kFn, "Input matrix column invalide minimum(16).");
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_Sigmod!",
                       static_cast<int>(mode));
            return kRefused;
        }
        // The second partition is refused even when the hard mode admits it, so this operator runs
        // only on the whole NPU or the first partition.
        if (mode == NPU_MODE_VNPU_2) {
            NPU_CV_LOG_AS(kFn, "Unsupported vnpu 112 for the KZ_NPU_CV_Sigmoid!");
            return kRefused;
        }
        const tensor_info_t s = make_tensor_from_matrix(src), d = make_tensor_from_matrix(dst);
        // The first call in the process pays for building the curve; later ones only take the
        // reference.
        npu_drc_param_t &curve = sigmoid_curve();
        DrcRunner runner(mode);
        runner.insert_cmd(curve, s, d);
        return runner.run_npu_cv_task(false);
    });
}

// Resizes box i of one source into destination i, where all destinations share one size and the
// source's format. Every image and box is checked before the runner exists, so a bad last box
// means that none of the earlier ones is resized either.
int KZ_NPU_CV_CropResizeImage(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, uint32_t count,
                              KZ_NPU_CV_Image **dst, KZ_NPU_CV_Box **boxes, KZ_NPU_CV_ImageResizeAlignParam horizontal,
                              KZ_NPU_CV_ImageResizeAlignParam vertical, KZ_NPU_CV_Color color)
{
    static const char kFn[] = "KZ_NPU_CV_CropResizeImage";
    const int32_t h_align = align_value(horizontal), v_align = align_value(vertical);
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (count == 0) {
            NPU_CV_LOG_AS(kFn, "unsupported dest size %d.", count);
            return kRefused;
        }
        if (!image_validity_check(src))
            return kRefused;
        if (!dst) {
            NPU_CV_LOG_AS(kFn, "dst images is NULL.");
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CropResizeImage!",
                       static_cast<int>(mode));
            return kRefused;
        }
        const int fmt = src->eDtype;
        if (fmt != KZ_NPU_CV_FDT_NV12 && fmt != KZ_NPU_CV_FDT_NV21 && fmt != KZ_NPU_CV_FDT_RGB &&
            fmt != KZ_NPU_CV_FDT_BGR && fmt != KZ_NPU_CV_FDT_GRAY) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected NV12/NV21/RGB/BGR/GRAY.", fmt);
            return kRefused;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!image_validity_check(dst[i])) {
                NPU_CV_LOG_AS(kFn, "validity check failed for dest image %d", i);
                return kRefused;
            }
            // Image 0 is compared with itself. Heights are then compared with the previous image
            // and widths with the first; as each image must pass before the next is looked at, all
            // of them end up equal in size to dst[0].
            const KZ_NPU_CV_Image *prev = dst[i ? i - 1 : 0];
            if (dst[i]->nHeight != prev->nHeight || dst[i]->nWidth != dst[0]->nWidth) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different size (HxW %dx%d, expected %dx%d)", i, dst[i]->nHeight,
                           dst[i]->nWidth, prev->nHeight, dst[0]->nWidth);
                return kRefused;
            }
            // Formats have to match exactly, so even NV12 to NV21 is refused: this operator does
            // not convert colours.
            if (dst[i]->eDtype != src->eDtype) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different color space %d, expected %d", i, dst[i]->eDtype, fmt);
                return kRefused;
            }
        }
        // Tensors come before boxes because they refuse sizes above INT32_MAX, which
        // get_bounding_boxes and the casts of dw and dh would otherwise turn negative.
        const tensor_info_t s = make_tensor_from_image(src);
        std::vector<tensor_info_t> ds;
        for (uint32_t i = 0; i < count; ++i)
            ds.push_back(make_tensor_from_image(dst[i]));
        const std::vector<box_t> sbs = get_bounding_boxes(src, boxes, count);
        // Three channels are counted as four in the width limit, so RGB and BGR are held to 2048
        // pixels, while GRAY and the luma of NV12 and NV21 may reach 8192.
        const int32_t ch4 = s.c == 3 ? 4 : s.c;
        const int32_t dw = static_cast<int32_t>(dst[0]->nWidth), dh = static_cast<int32_t>(dst[0]->nHeight);
        std::vector<box_t> dbs;
        for (const box_t &sb : sbs) {
            // Computed for each box, because the ratios and the placed area depend on the size of
            // the source box as well as on the common destination size.
            const aligned_dst_box_t d = get_aligned_dst_box(h_align, v_align, dw, dh, sb.w, sb.h);
            if (!resize_limits_hold(kFn, sb, d, ch4, true, true, fmt, h_align, v_align))
                return kRefused;
            // The width limit is not tested again for chroma: half the width with two channels
            // gives the same product as luma, as in 4096 * 2 = 8192 * 1. What halving can break is
            // an empty box, and that is tested here.
            if (is_nv(src->eDtype) && !halved_boxes_hold(kFn, sb, d.box, d.w_ratio, d.h_ratio, fmt, h_align,
                                                         v_align))
                return kRefused;
            dbs.push_back(d.box);
        }
        CropResizeRunner runner(mode);
        runner.insert_cmd(s, sbs, ds, dbs, h_align, v_align, color);
        // Semi-planar images need a second command for the chroma plane, with tensors and boxes
        // halved alike so that both planes show the same region. Both commands are inserted before
        // the single run.
        if (is_nv(src->eDtype))
            runner.insert_cmd(make_uv_tensor(s), make_uv_bounding_boxes(sbs), make_uv_tensors(ds),
                              make_uv_bounding_boxes(dbs), h_align, v_align, color);
        return runner.run_npu_cv_task(false);
    });
}

// Does the work of KZ_NPU_CV_CropResizeImage for pictures whose luma and chroma are separate
// images. Chroma addresses and strides therefore come from their own records and not from an
// offset behind the luma. Boxes are given in luma pixels and halved for chroma.
int KZ_NPU_CV_CropResizeImageForSplitYUV(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src_y,
                                         const KZ_NPU_CV_Image *src_uv, uint32_t count, KZ_NPU_CV_Image **dst_y,
                                         KZ_NPU_CV_Image **dst_uv, KZ_NPU_CV_Box **boxes,
                                         KZ_NPU_CV_ImageResizeAlignParam horizontal,
                                         KZ_NPU_CV_ImageResizeAlignParam vertical, KZ_NPU_CV_Color color)
{
    static const char kFn[] = "KZ_NPU_CV_CropResizeImageForSplitYUV";
    const int32_t h_align = align_value(horizontal), v_align = align_value(vertical);
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (count == 0) {
            NPU_CV_LOG_AS(kFn, "unsupported dest size %d.", count);
            return kRefused;
        }
        if (!image_validity_check(src_y) || !image_validity_check(src_uv))
            return kRefused;
        if (!dst_y) {
            NPU_CV_LOG_AS(kFn, "dst Y images is NULL.");
            return kRefused;
        }
        if (!dst_uv) {
            NPU_CV_LOG_AS(kFn, "dst UV images is NULL.");
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the "
                       "KZ_NPU_CV_CropResizeImageForSplitYUV!",
                       static_cast<int>(mode));
            return kRefused;
        }
        if (src_y->eDtype != KZ_NPU_CV_FDT_GRAY) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected Y(GRAY).", src_y->eDtype);
            return kRefused;
        }
        if (src_uv->eDtype != KZ_NPU_CV_FDT_UV) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected UV.", src_uv->eDtype);
            return kRefused;
        }
        // Doubled in 64 bits, because a chroma size of 0x80000000 would wrap to 0 in 32 bits.
        // Passing this test also means that the luma sizes are even.
        if (src_y->nHeight != 2 * uint64_t(src_uv->nHeight) || src_y->nWidth != 2 * uint64_t(src_uv->nWidth)) {
            NPU_CV_LOG_AS(kFn, "src image Y shape must double for UV: Y(HxW: %dx%d), UV(HxW: %dx%d)", src_y->nHeight,
                       src_y->nWidth, src_uv->nHeight, src_uv->nWidth);
            return kRefused;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!image_validity_check(dst_y[i])) {
                NPU_CV_LOG_AS(kFn, "validity check failed for dest Y image %d", i);
                return kRefused;
            }
            if (!image_validity_check(dst_uv[i])) {
                NPU_CV_LOG_AS(kFn, "validity check failed for dest UV image %d", i);
                return kRefused;
            }
            // The same chain as in KZ_NPU_CV_CropResizeImage: height against the previous image,
            // width against the first, which together make all luma sizes equal.
            const KZ_NPU_CV_Image *prev = dst_y[i ? i - 1 : 0];
            if (dst_y[i]->nHeight != prev->nHeight || dst_y[i]->nWidth != dst_y[0]->nWidth) {
                NPU_CV_LOG_AS(kFn, "destY image %d have different size (HxW %dx%d, expected %dx%d)", i, dst_y[i]->nHeight,
                           dst_y[i]->nWidth, prev->nHeight, dst_y[0]->nWidth);
                return kRefused;
            }
            if (dst_y[i]->eDtype != src_y->eDtype) {
                NPU_CV_LOG_AS(kFn, "dest image Y %d have different color space %d, expected %d", i, dst_y[i]->eDtype,
                           src_y->eDtype);
                return kRefused;
            }
            if (dst_uv[i]->eDtype != src_uv->eDtype) {
                NPU_CV_LOG_AS(kFn, "dest image UV %d have different color space %d, expected %d", i, dst_uv[i]->eDtype,
                           src_uv->eDtype);
                return kRefused;
            }
            // Ties each chroma image to its own luma image. As the luma sizes are all equal, the
            // chroma sizes need no comparison among themselves.
            if (dst_y[i]->nWidth != 2 * uint64_t(dst_uv[i]->nWidth) ||
                dst_y[i]->nHeight != 2 * uint64_t(dst_uv[i]->nHeight)) {
                NPU_CV_LOG_AS(kFn, "dest images Y shape must double for UV: Y(HxW: %dx%d), (HxW: %dx%d)", dst_y[i]->nHeight,
                           dst_y[i]->nWidth, dst_uv[i]->nHeight, dst_uv[i]->nWidth);
                return kRefused;
            }
        }
        const tensor_info_t sy = make_tensor_from_image(src_y);
        std::vector<tensor_info_t> dys, duvs;
        for (uint32_t i = 0; i < count; ++i)
            dys.push_back(make_tensor_from_image(dst_y[i]));
        // Boxes in luma pixels of a 4:2:0 picture: checked as boxes of one,
        // so that an odd size, which no chroma box matches, is refused.
        KZ_NPU_CV_Image luma420 = *src_y;
        // Only the local copy is relabelled. The tensor sy was already made from the caller's GRAY
        // record, and the log lines below still report that format.
        luma420.eDtype = KZ_NPU_CV_FDT_NV12;
        const std::vector<box_t> sbs = get_bounding_boxes(&luma420, boxes, count);
        const int32_t dw = static_cast<int32_t>(dst_y[0]->nWidth), dh = static_cast<int32_t>(dst_y[0]->nHeight);
        std::vector<box_t> dbs;
        for (const box_t &sb : sbs) {
            const aligned_dst_box_t d = get_aligned_dst_box(h_align, v_align, dw, dh, sb.w, sb.h);
            // One channel, so the luma limit is 8192 pixels. Unlike KZ_NPU_CV_CropResizeImage,
            // this call passes false for with_one, which goes into the choice of plan, and false
            // for the width line in the log.
            if (!resize_limits_hold(kFn, sb, d, sy.c, false, false, src_y->eDtype, h_align, v_align))
                return kRefused;
            // Tested for each box without a format condition, since a chroma command always
            // follows here.
            if (!halved_boxes_hold(kFn, sb, d.box, d.w_ratio, d.h_ratio, src_y->eDtype, h_align, v_align))
                return kRefused;
            dbs.push_back(d.box);
        }
        // The chroma planes as two-channel tensors of their own images.
        auto uv_tensor = [](const KZ_NPU_CV_Image *img, int32_t bit_width) {
            // A UV record already yields two channels and COLOR_SPACE_UV from the format tables.
            // The bit width is the value taken from elsewhere: it follows the matching luma
            // tensor, which is 8 for GRAY.
            tensor_info_t t = make_tensor_from_image(img);
            t.c = 2;
            t.bit_width = bit_width;
            t.color_space = COLOR_SPACE_UV;
            return t;
        };
        const tensor_info_t suv = uv_tensor(src_uv, sy.bit_width);
        for (uint32_t i = 0; i < count; ++i)
            duvs.push_back(uv_tensor(dst_uv[i], dys[i].bit_width));
        CropResizeRunner runner(mode);
        runner.insert_cmd(sy, sbs, dys, dbs, h_align, v_align, color);
        // Luma and chroma go in as two commands with the same box order, so entry i of both
        // belongs to the same picture.
        runner.insert_cmd(suv, make_uv_bounding_boxes(sbs), duvs, make_uv_bounding_boxes(dbs), h_align, v_align,
                          color);
        return runner.run_npu_cv_task(false);
    });
}

// Copies box i of the source into destination i without scaling. Destinations may differ in size
// from each other, since each one is compared only with its own box.
int KZ_NPU_CV_CropImage(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, uint32_t count,
                        KZ_NPU_CV_Image **dst, KZ_NPU_CV_Box **boxes)
{
    static const char kFn[] = "KZ_NPU_CV_CropImage";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (count == 0) {
            NPU_CV_LOG_AS(kFn, "unsupported dest size %d.", count);
            return kRefused;
        }
        if (!image_validity_check(src))
            return kRefused;
        if (!dst) {
            NPU_CV_LOG_AS(kFn, "dst images is NULL.");
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!check_npu_hard_mode(mode)) {
            NPU_CV_LOG_AS(kFn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CropImage!",
                       static_cast<int>(mode));
            return kRefused;
        }
        const int fmt = src->eDtype;
        // YUV444 is accepted here but not by the resize. It takes one command, as only NV12 and
        // NV21 have a separate chroma step below.
        if (fmt != KZ_NPU_CV_FDT_NV12 && fmt != KZ_NPU_CV_FDT_NV21 && fmt != KZ_NPU_CV_FDT_RGB &&
            fmt != KZ_NPU_CV_FDT_BGR && fmt != KZ_NPU_CV_FDT_GRAY && fmt != KZ_NPU_CV_FDT_YUV444) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected NV12/NV21/RGB/BGR/GRAY.", fmt);
            return kRefused;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!image_validity_check(dst[i])) {
                NPU_CV_LOG_AS(kFn, "validity check failed for dest image %d", i);
                return kRefused;
            }
            if (dst[i]->eDtype != src->eDtype) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different color space %d, expected %d", i, dst[i]->eDtype, fmt);
                return kRefused;
            }
        }
        // Resolved after the destination checks, so a null destination is reported before a bad
        // box.
        const std::vector<box_t> bs = get_bounding_boxes(src, boxes, count);
        for (uint32_t i = 0; i < count; ++i) {
            const box_t &b = bs[i];
            // Compared in 64 bits, so an unsigned width above INT32_MAX cannot match a negative
            // number. The box is the truncated one: a width of 99.9 needs a destination 99 pixels
            // wide, and a null box needs one as large as the source.
            if (int64_t(dst[i]->nWidth) != b.w || int64_t(dst[i]->nHeight) != b.h) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different size(wxh:%dx%d) with box(xywh:%dx%dx%dx%d)", i,
                           dst[i]->nWidth, dst[i]->nHeight, b.x, b.y, b.w, b.h);
                return kRefused;
            }
        }
        const tensor_info_t s = make_tensor_from_image(src);
        std::vector<tensor_info_t> ds;
        for (uint32_t i = 0; i < count; ++i)
            ds.push_back(make_tensor_from_image(dst[i]));
        CropRunner runner(mode);
        runner.insert_cmd(s, bs, ds);
        // The destinations of an NV12 or NV21 crop passed the even-size check and equal their
        // boxes, so halving the box and the tensor gives matching chroma sizes.
        if (is_nv(src->eDtype))
            runner.insert_cmd(make_uv_tensor(s), make_uv_bounding_boxes(bs), make_uv_tensors(ds));
        return runner.run_npu_cv_task(false);
    });
}

} // extern "C"
