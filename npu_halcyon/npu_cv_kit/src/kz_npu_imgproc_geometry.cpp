// The exported warp, sub-pixel crop, pyramid, alpha-blending and DMA-copy
// operators: argument checks, tensors and boxes, then their runners.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "img_helper.h"
#include "kz_npu_cv.h"
#include "kz_sys.h"
#include "npu_cv_common.h"
#include "npu_cv_helper.h"
#include "operator/alpha_blend_runner.h"
#include "operator/crop_subpixel_runner.h"
#include "operator/dma_runner.h"
#include "operator/pyramid_down_runner.h"
#include "operator/warp_runner.h"

using namespace npu_cv;

namespace {

// Warps, crops, reduces, blends and copies images on the NPU. Each exported function checks its
// images first, maps the model type to an NPU mode, turns images into tensors and boxes, and
// queues commands on a runner that executes them as one task. Two operators keep state in a
// caller-held context: the fast pyramid stores its output levels and a finished task that it
// replays, and masked blending stores resized masks whose memory it reuses. Those contexts start
// as null, are created by the first call that gets past the checks, and must go back to their own
// destroy function.
constexpr int kRefused = static_cast<int>(KZ_ERR_NPU_CV_PARAM);

// Tells the two semi-planar formats apart from the rest; they need a second command for their
// half-size chroma plane in the warp and in masked blending.
bool is_nv(int t) { return t == KZ_NPU_CV_FDT_NV12 || t == KZ_NPU_CV_FDT_NV21; }

// Logs and returns false when the hardware mode does not admit the virtual mode; op appears only
// in the message.
bool mode_admitted(const char *func, const char *op, npu_mode_t mode)
{
    if (check_npu_hard_mode(mode))
        return true;
    NPU_CV_LOG_AS(func, "NPU hard mode and virtual npu mode %d are mismatched for the %s!", static_cast<int>(mode), op);
    return false;
}

// Context records carry a tag, so that a context of another operator is
// refused instead of being read as this one.
constexpr uint32_t kPyramidTag = 0x50595244u; // "PYRD"
constexpr uint32_t kBlendTag = 0x424c4e44u;   // "BLND"

// ---- pyramids ----

struct _pyramid_down_context_t {
    // First member in both context records, so reading it through the wrong record type still
    // finds a tag.
    uint32_t tag = kPyramidTag;
    KZ_NPU_SDK_EX_MODEL_TYPE_T model_type{};
    const KZ_NPU_CV_Image *src = nullptr;
    const KZ_NPU_CV_Box *box = nullptr;
    uint32_t max_level = 0;
    KZ_NPU_CV_Image *dest_images = nullptr;
    PyramidDownRunner *runner = nullptr;
    std::shared_ptr<npu_cv_task_t> task;
    // What the kept task reads: the source as it was and the box values.
    uint64_t src_phy = 0;
    uint32_t src_size = 0, src_w = 0, src_h = 0, src_stride = 0;
    KZ_NPU_CV_FrameDataType src_type{};
    box_t src_box;
};

// The integer box of a pyramid; bad values are an internal error.
box_t pyramid_box(const KZ_NPU_CV_Image *src, const KZ_NPU_CV_Box *box)
{
    // Signed copies, so that they can be compared with the box's signed values.
    const int32_t W = static_cast<int32_t>(src->nWidth), H = static_cast<int32_t>(src->nHeight);
    if (!box)
        return {0, 0, W, H};
    // Guards the conversion to int32_t, which is undefined for NaN and for values out of range.
    // The upper limit is 2^31 because a float cannot hold 2^31 - 1 exactly.
    auto fits = [](float v) { return std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f; };
    box_t b;
    // Fractions are cut off, not rounded: x 10.7 with width 100.9 becomes x 10 with width 100.
    if (fits(box->fX) && fits(box->fY) && fits(box->fW) && fits(box->fH))
        b = {static_cast<int32_t>(box->fX), static_cast<int32_t>(box->fY), static_cast<int32_t>(box->fW),
             static_cast<int32_t>(box->fH)};
    // The lower limits test the floats themselves, so x = -0.5 is refused although it would
    // truncate to 0. The right and bottom edges use the truncated values, summed in 64 bits: the
    // box from 10.7 with width 100.9 fits a source 110 wide, since 10 + 100 = 110.
    if (!(fits(box->fX) && fits(box->fY) && fits(box->fW) && fits(box->fH)) || !(box->fX >= 0) || !(box->fY >= 0) ||
        !(box->fW >= 1) || !(box->fH >= 1) || int64_t(b.x) + b.w > W || int64_t(b.y) + b.h > H)
        NPU_CV_THROW_AS("KZ_NPU_CV_PyramidDown",
                        "Bad parameters: bounding xywh(%d, %d, %d, %d) not in src image HxW(%dx%d)", b.x, b.y, b.w, b.h,
                        H, W);
    return b;
}

// Level i of a pyramid over box b.
void level_size(const box_t &b, uint32_t i, int32_t &w, int32_t &h)
{
    w = b.w;
    h = b.h;
    // Halves i times, rounding up each time, and leaves level 0 as the box itself. A width of 101
    // gives 51, 26, 13. PyramidDown applies the same rule to the caller's images.
    for (uint32_t k = 0; k < i; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
}

// Limits the width of the first reduced level. Testing level 1 is enough, because no later level
// is wider.
bool level1_fits(const char *func, const box_t &b, int32_t c, int color_space)
{
    int32_t w1, h1;
    level_size(b, 1, w1, h1);
    // Three channels are counted as four.
    const int32_t ch4 = c == 3 ? 4 : c;
    // With one channel the limit is 0x20000 / 16 = 8192 columns at level 1, so a box may be 16384
    // wide; 16385 rounds up to 8193 and is refused.
    if (int64_t(w1) * ch4 * 16 <= 0x20000)
        return true;
    NPU_CV_LOG_AS(func, "unsupported resize param: src (%d, %d, %d, %d), dst (%d, %d, %d, %d), color space %d.", b.x,
                  b.y, b.w, b.h, 0, 0, w1, h1, color_space);
    return false;
}

// Releases the memory of each level and then the array. Levels with a zero address are skipped,
// which lets it clean up a pyramid whose construction stopped halfway.
void free_levels(KZ_NPU_CV_Image *levels, uint32_t count)
{
    if (!levels)
        return;
    for (uint32_t i = 0; i < count; ++i)
        if (levels[i].pPhy != 0 && KZ_SYS_MemFree(levels[i].pPhy, levels[i].pVir) != 0)
            NPU_CV_PARAM_ERROR_AS("KZ_NPU_CV_DestroyPyramidDownContext");
    delete[] levels;
}

// Takes apart a complete or a partly built context; FastPyramidDown also uses it as the deleter
// while building.
void destroy_pyramid(_pyramid_down_context_t *c)
{
    if (!c)
        return;
    KZ_NPU_CV_Image *levels = c->dest_images;
    // Read before the record is deleted, as the count is needed at the end.
    const uint32_t n = c->max_level + 1;
    c->dest_images = nullptr;
    // The runner and the task go before the level memory, because the kept commands refer to that
    // memory. Releasing the levels comes last since it can raise an error, and by then the other
    // parts are gone.
    delete c->runner;
    c->task.reset();
    delete c;
    free_levels(levels, n);
}

// ---- alpha blending ----

struct _alpha_blending_context_t {
    uint32_t tag = kBlendTag;
    const KZ_NPU_CV_Image *mask = nullptr;
    KZ_NPU_CV_Image *resized_mask = nullptr;
    KZ_NPU_CV_Image *resized_uv_mask = nullptr;
    uint32_t resized_mask_capacity = 0;
    uint32_t resized_uv_mask_capacity = 0;
};

// The image `img` described as w x h (stride) GRAY, its memory grown to
// its size when the capacity is short.
void grow_mask(KZ_NPU_CV_Image *&img, uint32_t &capacity, uint32_t w, uint32_t h, uint32_t stride)
{
    // The descriptor is created zeroed, so a first use has no memory to give back.
    if (!img)
        img = new KZ_NPU_CV_Image{};
    img->nWidth = w;
    img->nHeight = h;
    img->nStrideW = stride;
    img->eDtype = KZ_NPU_CV_FDT_GRAY;
    // The size is computed from the fields above, so they must be set first.
    img->nSize = static_cast<uint32_t>(get_image_data_size(img));
    // Memory only ever grows: going from 4096 to 1024 bytes keeps the larger buffer, and going
    // back to 4096 needs no allocation.
    if (img->nSize <= capacity)
        return;
    if (img->pPhy != 0) {
        if (KZ_SYS_MemFree(img->pPhy, img->pVir) != 0)
            NPU_CV_PARAM_ERROR_AS("_update_alpha_blending_context");
        // Clearing the address and capacity before the new allocation keeps the record consistent
        // if that allocation fails: the next call sees no memory and tries again, and the destroy
        // function does not release the old block twice.
        img->pPhy = 0;
        img->pVir = nullptr;
        capacity = 0;
    }
    uint64_t phy = 0;
    void *vir = nullptr;
    if (KZ_SYS_MemAlloc(&phy, &vir, img->nSize, 128, "NPU-CV") != 0 || phy == 0)
        NPU_CV_PARAM_ERROR_AS("_update_alpha_blending_context");
    img->pPhy = phy;
    img->pVir = static_cast<uint8_t *>(vir);
    // Set last, so a nonzero capacity always means that the image holds memory; the destroy
    // function relies on this.
    capacity = img->nSize;
}

// Scales one mask into another through the exported resize function, with a single output and no
// crop box. A failure raises an error, so the blend never runs on a mask that was not written.
void stretch_mask(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *from, KZ_NPU_CV_Image *to)
{
    KZ_NPU_CV_Image *dsts[] = {to};
    const KZ_NPU_CV_Color black{{0, 0, 0}};
    if (KZ_NPU_CV_CropResizeImage(model_type, from, 1, dsts, nullptr, KZ_NPU_CV_ImageResizeAlignParam(0),
                                  KZ_NPU_CV_ImageResizeAlignParam(0), black) != 0)
        NPU_CV_PARAM_ERROR_AS("_update_alpha_blending_context");
}

// Prepares the masks for one blend. It runs on each call and does not skip the scaling when the
// sizes are unchanged, so new pixels in the same mask are taken up.
void _update_alpha_blending_context(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *fg,
                                    const KZ_NPU_CV_Image *mask)
{
    // Stored in the caller's variable before any memory is obtained, so the caller can still
    // destroy the context if a later step fails.
    if (!*context)
        *context = new _alpha_blending_context_t;
    auto *c = static_cast<_alpha_blending_context_t *>(*context);
    // A mask that already has the foreground's size is used in place, without a copy, and so must
    // stay valid until the blend has run.
    if (mask->nWidth == fg->nWidth && mask->nHeight == fg->nHeight) {
        c->mask = mask;
    } else {
        grow_mask(c->resized_mask, c->resized_mask_capacity, fg->nWidth, fg->nHeight,
                  fg->nStrideW ? fg->nStrideW : fg->nWidth);
        stretch_mask(model_type, mask, c->resized_mask);
        c->mask = c->resized_mask;
    }
    // Semi-planar foregrounds need a second mask at half width and height for the chroma plane:
    // 640x480 gives 320x240.
    if (is_nv(fg->eDtype)) {
        grow_mask(c->resized_uv_mask, c->resized_uv_mask_capacity, fg->nWidth / 2, fg->nHeight / 2,
                  fg->nStrideW ? fg->nStrideW / 2 : fg->nWidth);
        // Starts from c->mask, which by now has the foreground's size, so the mask selection above
        // has to come first.
        stretch_mask(model_type, c->mask, c->resized_uv_mask);
    }
}

// The foreground's box inside the background, summed in 64 bits: offsets
// near 2^32 must not wrap past the test.
bool inside_background(const char *func, const KZ_NPU_CV_Image *bg, const KZ_NPU_CV_Image *fg, KZ_U32 x, KZ_U32 y)
{
    // Touching the border is allowed. With x = 4294967290 and a foreground 16 wide the sum is
    // 4294967306; in 32 bits it would wrap to 10 and seem to fit.
    if (uint64_t(bg->nWidth) >= uint64_t(x) + fg->nWidth && uint64_t(bg->nHeight) >= uint64_t(y) + fg->nHeight)
        return true;
    NPU_CV_LOG_AS(func, "Exceeds background border: foreground %dx%d, background %dx%d, offset (%d,%d)", fg->nWidth,
                  fg->nHeight, bg->nWidth, bg->nHeight, x, y);
    return false;
}

// The destination takes the background's picture: it must be as large.
bool dst_holds_background(const char *func, const KZ_NPU_CV_Image *bg, const KZ_NPU_CV_Image *dst)
{
    if (dst->nWidth >= bg->nWidth && dst->nHeight >= bg->nHeight)
        return true;
    NPU_CV_LOG_AS(func, "Dst image %dx%d is smaller than the background %dx%d", dst->nWidth, dst->nHeight, bg->nWidth,
                  bg->nHeight);
    return false;
}

} // namespace

extern "C" {

// Warps src into dst with a 3x3 matrix, in one command if both images fit the OCM size and tile by
// tile otherwise. Semi-planar images get a second command per step for chroma, all within one
// task.
int KZ_NPU_CV_Warp(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, const KZ_NPU_CV_Image *dst,
                   const float *mat33, KZ_NPU_CV_Interp interp, int const_value)
{
    static const char kFn[] = "KZ_NPU_CV_Warp";
    int32_t interp_value;
    // Copies the raw bits, so that a value outside the declared enumerators can still be tested as
    // a plain integer.
    std::memcpy(&interp_value, &interp, sizeof interp_value);
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!src || !dst || !mat33) {
            NPU_CV_LOG_AS(kFn, "Pointer is NULL.");
            return kRefused;
        }
        // Descriptors built from a zero address or an odd NV12 plane would
        // read and write the wrong memory.
        if (!image_validity_check(src) || !image_validity_check(dst))
            return kRefused;
        // A NaN or infinite entry would spoil the source boxes that are computed from the matrix.
        for (int i = 0; i < 9; ++i)
            if (!std::isfinite(mat33[i])) {
                NPU_CV_LOG_AS(kFn, "Invalid param: matrix entry %d is not finite.", i);
                return kRefused;
            }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_Warp", mode))
            return kRefused;
        // This mode and unsupported formats raise an error instead of returning kRefused.
        if (mode == NPU_MODE_VNPU_1)
            NPU_CV_PARAM_ERROR_AS(kFn);
        const int fmt = src->eDtype;
        if (!((fmt >= KZ_NPU_CV_FDT_NV12 && fmt <= KZ_NPU_CV_FDT_RGBA) ||
              (fmt >= KZ_NPU_CV_FDT_QUAD16_13 && fmt <= KZ_NPU_CV_FDT_QUAD16_16)))
            NPU_CV_PARAM_ERROR_AS(kFn);
        // The chroma piece of a semi-planar source is stored after the
        // destination's luma plane: a destination of another format has no
        // such plane and would be written past its end.
        if (is_nv(fmt) && !is_nv(dst->eDtype)) {
            NPU_CV_LOG_AS(kFn, "Invalid param: dst color space %d has no chroma plane for src color space %d.",
                          dst->eDtype, fmt);
            return kRefused;
        }
        // Every plane the warp reads must be at least 4 x 4.
        const uint32_t min_side = is_nv(fmt) ? 8 : 4;
        // Chroma has half the width and height, so a semi-planar source needs 8x8 for its chroma
        // plane to reach 4x4.
        if (src->nWidth < min_side || src->nHeight < min_side) {
            NPU_CV_LOG_AS(kFn, "Invalid param: src image %ux%u is smaller than %ux%u.", src->nWidth, src->nHeight,
                          min_side, min_side);
            return kRefused;
        }
        // The budget in bytes that decides between one command and tiles.
        const int64_t S = get_ocm_size(model_type);
        // A stride of 0 is the width, as everywhere else.
        const tensor_info_t s = make_tensor_from_image(src), d = make_tensor_from_image(dst);
        // Adds the bytes of both tensors, counting the stride and not the visible width. Two
        // 640x480 planes with one 8-bit channel give 307200 + 307200 = 614400.
        int64_t B =
            int64_t(s.stride_w) * s.h * s.c * s.bit_width / 8 + int64_t(d.stride_w) * d.h * d.c * d.bit_width / 8;
        float uvmat[9];
        tensor_info_t suv, duv;
        const bool nv = is_nv(fmt);
        if (nv) {
            suv = make_uv_tensor(s);
            duv = make_uv_tensor(d);
            // Chroma coordinates are half the luma ones, so the matrix has to be converted before
            // it can be used there. The array is filled only for semi-planar sources and is read
            // only in that case.
            convert_mat33_for_uv(mat33, uvmat);
            // Chroma adds half of the luma size: 614400 becomes 921600.
            B = B * 3 / 2;
        }
        // Three-channel images are budgeted as four channels: two 640x480 RGB images count 1843200
        // * 4 / 3 = 2457600 bytes.
        if (fmt == KZ_NPU_CV_FDT_RGB || fmt == KZ_NPU_CV_FDT_BGR)
            B = B * 4 / 3;
        // Any value other than 0 selects nearest-neighbour sampling.
        const INTERP_TYPE it = interp_value != 0 ? INTERP_NEAREST : INTERP_BILINEAR;
        WarpRunner runner(mode);
        NPUResource &res = *runner.m_cmds_generator->m_resource;
        if (B <= S) {
            res.m_ocm_base_addr = 0;
            // The fill colour for chroma is shifted by 128, the neutral value of 8-bit chroma, so
            // const_value 0 fills with black instead of a colour cast.
            runner.insert_cmd(s, d, mat33, {0, 0, d.w, d.h}, {0, 0, s.w, s.h}, it, const_value);
            if (nv)
                runner.insert_cmd(suv, duv, uvmat, {0, 0, d.w / 2, d.h / 2}, {0, 0, s.w / 2, s.h / 2}, it,
                                  const_value + 128);
        } else {
            // Tiles are laid over the destination, and block_warp works out through the matrix
            // which source box a tile needs.
            for (const auto &row : runner.m_block_generator->get_sequence_blocks({0, 0, d.w, d.h}, 512, 512))
                for (box_t t : row) {
                    const box_t r = block_warp(s.h, s.w, t, mat33);
                    // Each tile starts again at OCM address 0, so tiles reuse the space instead of
                    // adding up. The base is not reset again before the tile's chroma command.
                    res.m_ocm_base_addr = 0;
                    runner.insert_cmd(s, d, mat33, t, r, it, const_value);
                    if (nv) {
                        // The chroma box is derived from the luma tile, so both commands of a tile
                        // cover the same part of the picture.
                        box_t ct = make_uv_bounding_box(t);
                        const box_t cr = block_warp(suv.h, suv.w, ct, uvmat);
                        runner.insert_cmd(suv, duv, uvmat, ct, cr, it, const_value + 128);
                    }
                }
        }
        // A failed run is raised as an error here, whereas most other operators return the
        // runner's result.
        if (runner.run_npu_cv_task(false) != 0)
            NPU_CV_PARAM_ERROR_AS(kFn);
        return 0;
    });
}

// Cuts count patches of equal size out of a GRAY source, the i-th one placed by points[i] at a
// sub-pixel position. Everything is checked before the runner is built, so one bad entry refuses
// the whole batch and no patch is written.
int KZ_NPU_CV_CropSubpixel(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, uint32_t count,
                           KZ_NPU_CV_Point **points, KZ_NPU_CV_Image **dst)
{
    static const char kFn[] = "KZ_NPU_CV_CropSubpixel";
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
        if (!points) {
            NPU_CV_LOG_AS(kFn, "key points is NULL.");
            return kRefused;
        }
        if (src->eDtype != KZ_NPU_CV_FDT_GRAY) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected GRAY.", src->eDtype);
            return kRefused;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!image_validity_check(dst[i])) {
                NPU_CV_LOG_AS(kFn, "validity check failed for dest image %d", i);
                return kRefused;
            }
            if (dst[i]->eDtype != src->eDtype) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different color space %d, expected %d", i, dst[i]->eDtype,
                              src->eDtype);
                return kRefused;
            }
            // The first destination sets the size for all others; it has passed its own validity
            // check by the time it is read for a later one.
            if (dst[i]->nWidth != dst[0]->nWidth || dst[i]->nHeight != dst[0]->nHeight) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different size, expected hxw %dx%d, get %dx%d", i,
                              dst[0]->nHeight, dst[0]->nWidth, dst[i]->nHeight, dst[i]->nWidth);
                return kRefused;
            }
            if (!points[i]) {
                NPU_CV_LOG_AS(kFn, "key point %d is NULL", i);
                return kRefused;
            }
            // The patch corners come from floors of the point: a position
            // that is not finite has none, and a patch wholly outside the
            // source would give a box of negative size.
            subpixel_patch_t q;
            if (!subpixel_patch(*points[i], static_cast<int32_t>(dst[i]->nWidth), static_cast<int32_t>(dst[i]->nHeight),
                                q)) {
                NPU_CV_LOG_AS(kFn, "key point %d (%f, %f) is not a finite position", i, double(points[i]->fX),
                              double(points[i]->fY));
                return kRefused;
            }
            // A patch may hang over the edge as long as part of it lies inside. Columns -15 to 1
            // pass, while -16 to 0 is refused because the end is exclusive; likewise a patch that
            // starts at the source width is refused.
            if (q.x1 <= 0 || q.y1 <= 0 || int64_t(q.x0) >= int64_t(src->nWidth) ||
                int64_t(q.y0) >= int64_t(src->nHeight)) {
                NPU_CV_LOG_AS(kFn, "key point %d (%f, %f): its patch lies outside the src image %ux%u", i,
                              double(points[i]->fX), double(points[i]->fY), src->nWidth, src->nHeight);
                return kRefused;
            }
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_CropSubpixel", mode))
            return kRefused;
        const tensor_info_t s = make_tensor_from_image(src);
        std::vector<tensor_info_t> ds;
        std::vector<box_t> dbs;
        for (uint32_t i = 0; i < count; ++i) {
            ds.push_back(make_tensor_from_image(dst[i]));
            // The whole destination image is filled, so each box starts at 0, 0.
            dbs.push_back({0, 0, static_cast<int32_t>(dst[i]->nWidth), static_cast<int32_t>(dst[i]->nHeight)});
        }
        CropSubpixelRunner runner(mode);
        runner.insert_cmd(s, points, dbs, ds);
        return runner.run_npu_cv_task(false);
    });
}

// Builds a pyramid into images supplied by the caller. The dst array must hold max_level + 1
// entries, with level 0 being the box at full size. Nothing is kept between calls.
int KZ_NPU_CV_PyramidDown(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, const KZ_NPU_CV_Box *box,
                          uint32_t max_level, KZ_NPU_CV_Image **dst)
{
    static const char kFn[] = "KZ_NPU_CV_PyramidDown";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (max_level == 0) {
            NPU_CV_LOG_AS(kFn, "unsupported max level %d.", max_level);
            return kRefused;
        }
        if (!image_validity_check(src))
            return kRefused;
        if (!dst) {
            NPU_CV_LOG_AS(kFn, "dst images is NULL.");
            return kRefused;
        }
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_PyramidDown", mode))
            return kRefused;
        if (src->eDtype != KZ_NPU_CV_FDT_GRAY) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected GRAY.", src->eDtype);
            return kRefused;
        }
        const box_t b = pyramid_box(src, box);
        // Also bounds the loop below, which reads dst up to this index.
        if (max_level > 30)
            NPU_CV_THROW_AS(kFn, "max level %u halves the box below one pixel many times over", max_level);
        for (uint32_t i = 0; i <= max_level; ++i) {
            if (!image_validity_check(dst[i])) {
                NPU_CV_LOG_AS(kFn, "validity check failed for dest image %d", i);
                return kRefused;
            }
            // Each level is compared with the one before, which has already been checked, so the
            // sizes follow level_size exactly: a 101x75 box needs 101x75, 51x38, 26x19 and so on.
            const uint32_t ew = i ? (dst[i - 1]->nWidth + 1) / 2 : uint32_t(b.w);
            const uint32_t eh = i ? (dst[i - 1]->nHeight + 1) / 2 : uint32_t(b.h);
            if (dst[i]->nWidth != ew || dst[i]->nHeight != eh) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different size (HxW %dx%d, expected %dx%d)", i, dst[i]->nHeight,
                              dst[i]->nWidth, eh, ew);
                return kRefused;
            }
            if (dst[i]->eDtype != src->eDtype) {
                NPU_CV_LOG_AS(kFn, "dest image %d have different color space %d, expected %d", i, dst[i]->eDtype,
                              src->eDtype);
                return kRefused;
            }
        }
        const tensor_info_t s = make_tensor_from_image(src);
        // Checked on the box and not on the whole source, so a very wide image can still be used
        // through a narrower box.
        if (!level1_fits(kFn, b, s.c, src->eDtype))
            return kRefused;
        std::vector<tensor_info_t> ls;
        std::vector<box_t> lbs;
        for (uint32_t i = 0; i <= max_level; ++i) {
            ls.push_back(make_tensor_from_image(dst[i]));
            lbs.push_back({0, 0, static_cast<int32_t>(dst[i]->nWidth), static_cast<int32_t>(dst[i]->nHeight)});
        }
        PyramidDownRunner runner(mode);
        runner.insert_cmd(s, b, ls, lbs);
        return runner.run_npu_cv_task(false);
    });
}

// Builds the pyramid into memory of its own and returns the levels, or nullptr on failure. The
// first call generates and keeps the task; later calls with the same arguments only replay it. The
// returned array belongs to the context: a replay overwrites the same images, and they vanish when
// the context is destroyed.
KZ_NPU_CV_Image *KZ_NPU_CV_FastPyramidDown(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                           const KZ_NPU_CV_Image *src, const KZ_NPU_CV_Box *box, uint32_t max_level)
{
    static const char kFn[] = "KZ_NPU_CV_FastPyramidDown";
    return exported_call<KZ_NPU_CV_Image *>(nullptr, [&]() -> KZ_NPU_CV_Image * {
        if (!context) {
            NPU_CV_LOG_AS(kFn, "FastPyramidDown context is NULL.");
            return nullptr;
        }
        if (*context) {
            auto *c = static_cast<_pyramid_down_context_t *>(*context);
            if (c->tag != kPyramidTag) {
                NPU_CV_LOG_AS(kFn, "context %p is not a FastPyramidDown context", *context);
                return nullptr;
            }
            // Same pointers, and the source and box still what the kept
            // task reads.
            bool same = c->model_type == model_type && c->src == src && c->box == box && c->max_level == max_level;
            if (same && src) {
                const box_t now =
                    box ? box_t{static_cast<int32_t>(box->fX), static_cast<int32_t>(box->fY),
                                static_cast<int32_t>(box->fW), static_cast<int32_t>(box->fH)}
                        : box_t{0, 0, static_cast<int32_t>(src->nWidth), static_cast<int32_t>(src->nHeight)};
                const bool box_finite =
                    !box || (std::isfinite(box->fX) && std::isfinite(box->fY) && std::isfinite(box->fW) &&
                             std::isfinite(box->fH) && std::fabs(box->fX) < 2e9f && std::fabs(box->fY) < 2e9f &&
                             std::fabs(box->fW) < 2e9f && std::fabs(box->fH) < 2e9f);
                // The caller may have changed the fields behind unchanged pointers, so the values
                // fixed in the task are compared too. New pixels at the same address pass, which
                // is the intended use. Boxes are compared after truncation, so moving x from 10.2
                // to 10.9 still counts as the same.
                same = box_finite && src->pPhy == c->src_phy && src->nSize == c->src_size && src->nWidth == c->src_w &&
                       src->nHeight == c->src_h && src->eDtype == c->src_type &&
                       get_image_stride_w(src) == c->src_stride && now == c->src_box;
            }
            // The context is left as it is. To use other arguments, destroy it and start again
            // from a null context.
            if (!same) {
                NPU_CV_LOG_AS(kFn, "input params changed for context %p", *context);
                return nullptr;
            }
            if (!c->runner || !c->task)
                NPU_CV_PARAM_ERROR_AS(kFn);
            // Runs the stored task as it is; no checks of the levels and no new commands are
            // needed.
            if (c->runner->directly_run_npu_cv_task(c->task) != 0)
                NPU_CV_PARAM_ERROR_AS(kFn);
            return c->dest_images;
        }
        if (max_level == 0) {
            NPU_CV_LOG_AS(kFn, "unsupported max level %d.", max_level);
            return nullptr;
        }
        if (!image_validity_check(src))
            return nullptr;
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_FastPyramidDown", mode))
            return nullptr;
        if (src->eDtype != KZ_NPU_CV_FDT_GRAY) {
            NPU_CV_LOG_AS(kFn, "unsupported color space %d, expected GRAY.", src->eDtype);
            return nullptr;
        }
        // Kept in the context below as the reference for later comparisons.
        const box_t b = pyramid_box(src, box);
        if (max_level > 30)
            NPU_CV_THROW_AS(kFn, "max level %u halves the box below one pixel many times over", max_level);
        // Everything made below is given back on any failure.
        std::unique_ptr<_pyramid_down_context_t, void (*)(_pyramid_down_context_t *)> c(new _pyramid_down_context_t,
                                                                                        destroy_pyramid);
        c->model_type = model_type;
        c->src = src;
        c->box = box;
        // Must be stored before dest_images is set, because destroy_pyramid takes the number of
        // levels from it.
        c->max_level = max_level;
        c->src_phy = src->pPhy;
        c->src_size = src->nSize;
        c->src_w = src->nWidth;
        c->src_h = src->nHeight;
        c->src_stride = get_image_stride_w(src);
        c->src_type = src->eDtype;
        c->src_box = b;
        // The trailing parentheses zero all levels, so cleanup can tell which ones have received
        // memory.
        c->dest_images = new KZ_NPU_CV_Image[max_level + 1]();
        for (uint32_t i = 0; i <= max_level; ++i) {
            KZ_NPU_CV_Image &l = c->dest_images[i];
            int32_t w, h;
            level_size(b, i, w, h);
            l.nWidth = static_cast<uint32_t>(w);
            l.nHeight = static_cast<uint32_t>(h);
            l.eDtype = src->eDtype;
            // The levels have no padding, as their stride equals their width. Stride, size and
            // format are set first because the data size is computed from them.
            l.nStrideW = l.nWidth;
            l.nSize = static_cast<uint32_t>(get_image_data_size(&l));
            // Stops at the first level narrower than 16: a box 100 wide gives 100, 50, 25 and 13,
            // so max_level 3 is refused and 2 accepted. Returning here also releases the levels
            // allocated so far.
            if (w < 16) {
                NPU_CV_LOG_AS(kFn, "unsupported dst image[%d] width %d, max level %d.", i, w, max_level);
                return nullptr;
            }
            uint64_t phy = 0;
            void *vir = nullptr;
            if (KZ_SYS_MemAlloc(&phy, &vir, l.nSize, 128, "NPU-CV") != 0 || phy == 0)
                NPU_CV_PARAM_ERROR_AS(kFn);
            // Recorded at once, so that a failure at a later level finds this memory and releases
            // it.
            l.pPhy = phy;
            l.pVir = static_cast<uint8_t *>(vir);
        }
        const tensor_info_t s = make_tensor_from_image(src);
        if (!level1_fits(kFn, b, s.c, src->eDtype))
            return nullptr;
        std::vector<tensor_info_t> ls;
        std::vector<box_t> lbs;
        for (uint32_t i = 0; i <= max_level; ++i) {
            ls.push_back(make_tensor_from_image(&c->dest_images[i]));
            lbs.push_back({0, 0, static_cast<int32_t>(c->dest_images[i].nWidth),
                           static_cast<int32_t>(c->dest_images[i].nHeight)});
        }
        // Held by the context from the start, so it is deleted with everything else if generating
        // or running the task fails.
        c->runner = new PyramidDownRunner(mode);
        c->runner->insert_cmd(s, b, ls, lbs);
        c->task = c->runner->generate_npu_cv_task(false);
        // The first call runs the task too, so its levels are already filled. The caller's context
        // is set only after this has succeeded; after a failure it stays null and the next call
        // starts afresh.
        if (c->runner->directly_run_npu_cv_task(c->task) != 0)
            NPU_CV_PARAM_ERROR_AS(kFn);
        *context = c.get();
        // release() ends the automatic cleanup; from here on the caller's context owns everything.
        return c.release()->dest_images;
    });
}

// Does nothing for null or for a context with another tag. The caller's variable is not cleared,
// so it must be reset to null before it is passed to FastPyramidDown again.
void KZ_NPU_CV_DestroyPyramidDownContext(KZ_NPU_CV_PyramidDownContext context)
{
    exported_call(0, [&]() -> int {
        auto *c = static_cast<_pyramid_down_context_t *>(context);
        if (c && c->tag == kPyramidTag)
            destroy_pyramid(c);
        return 0;
    });
}

// Blends an RGBA foreground over an NV12 or RGBA background at offset x, y and writes an RGBA
// result. No separate mask is passed, and nothing is kept between calls.
int KZ_NPU_CV_AlphaBlending(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Image *background,
                            const KZ_NPU_CV_Image *foreground, KZ_NPU_CV_Image *dst, KZ_U32 x, KZ_U32 y)
{
    static const char kFn[] = "KZ_NPU_CV_AlphaBlending";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!image_validity_check(background) || !image_validity_check(foreground) || !image_validity_check(dst))
            return kRefused;
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (mode == NPU_MODE_VNPU_1)
            NPU_CV_PARAM_ERROR_AS(kFn);
        if (!mode_admitted(kFn, "KZ_NPU_CV_AlphaBlending", mode))
            return kRefused;
        if (background->eDtype != KZ_NPU_CV_FDT_NV12 && background->eDtype != KZ_NPU_CV_FDT_RGBA) {
            NPU_CV_LOG_AS(kFn, "Background image must be NV12 or RGBA");
            return kRefused;
        }
        if (foreground->eDtype != KZ_NPU_CV_FDT_RGBA) {
            NPU_CV_LOG_AS(kFn, "Foreground image must be RGBA");
            return kRefused;
        }
        if (dst->eDtype != KZ_NPU_CV_FDT_RGBA) {
            NPU_CV_LOG_AS(kFn, "Dst image must be RGBA");
            return kRefused;
        }
        // Must hold before the offsets are converted to int32_t for the box below.
        if (!inside_background(kFn, background, foreground, x, y) || !dst_holds_background(kFn, background, dst))
            return kRefused;
        const tensor_info_t bg = make_tensor_from_image(background), fg = make_tensor_from_image(foreground),
                            d = make_tensor_from_image(dst);
        AlphaBlendRunner runner(mode);
        runner.insert_cmd(bg, fg, d, {static_cast<int32_t>(x), static_cast<int32_t>(y), fg.w, fg.h});
        return runner.run_npu_cv_task(false);
    });
}

// Blends with a separate GRAY mask, which is scaled to the foreground when the sizes differ.
// Background, foreground and dst must share one format. The context keeps the scaled masks, so
// reusing it saves allocations.
int KZ_NPU_CV_AlphaBlendingWithMaskV2(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                      const KZ_NPU_CV_Image *background, const KZ_NPU_CV_Image *foreground,
                                      const KZ_NPU_CV_Image *mask, KZ_NPU_CV_Image *dst, KZ_U32 x, KZ_U32 y)
{
    static const char kFn[] = "KZ_NPU_CV_AlphaBlendingWithMaskV2";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!context) {
            NPU_CV_LOG_AS(kFn, "Alpha blending context is NULL.");
            return kRefused;
        }
        // The tag is read through the caller's pointer, so a destroyed context must be replaced by
        // null before the next call.
        if (*context && static_cast<_alpha_blending_context_t *>(*context)->tag != kBlendTag) {
            NPU_CV_LOG_AS(kFn, "context %p is not an alpha blending context", *context);
            return kRefused;
        }
        if (!image_validity_check(background) || !image_validity_check(foreground) || !image_validity_check(mask) ||
            !image_validity_check(dst))
            return kRefused;
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "KZ_NPU_CV_AlphaBlendingWithMask", mode))
            return kRefused;
        if (background->eDtype != foreground->eDtype) {
            NPU_CV_LOG_AS(kFn,
                          "Background and foreground images must be the same color space. background %d vs "
                          "foreground %d",
                          background->eDtype, foreground->eDtype);
            return kRefused;
        }
        if (background->eDtype != dst->eDtype) {
            NPU_CV_LOG_AS(kFn, "Background and Dst images must be the same color space. background %d vs dst %d",
                          background->eDtype, dst->eDtype);
            return kRefused;
        }
        // Relies on the numeric order of the format constants; the range from NV12 to UV is
        // inclusive.
        if (background->eDtype < KZ_NPU_CV_FDT_NV12 || background->eDtype > KZ_NPU_CV_FDT_UV) {
            NPU_CV_LOG_AS(kFn, "Invalid param: unsupported color space %d for Alpha Blend", background->eDtype);
            return kRefused;
        }
        if (mask->eDtype != KZ_NPU_CV_FDT_GRAY) {
            NPU_CV_LOG_AS(kFn, "Mask must be Gray");
            return kRefused;
        }
        const bool nv = is_nv(background->eDtype);
        // Offsets are rounded down to even numbers because chroma is placed at half of them: x = 7
        // becomes 6, with chroma at 3.
        if (nv) {
            x &= ~1u;
            y &= ~1u;
        }
        // Tests the rounded offset, which is the one really used. A foreground 92 wide at x = 9
        // fits a background of 100, since 8 + 92 = 100.
        if (!inside_background(kFn, background, foreground, x, y) || !dst_holds_background(kFn, background, dst))
            return kRefused;
        // Comes after all argument checks, so a refused call neither creates a context nor touches
        // the masks.
        _update_alpha_blending_context(context, model_type, foreground, mask);
        auto *c = static_cast<_alpha_blending_context_t *>(*context);
        const tensor_info_t bg = make_tensor_from_image(background), fg = make_tensor_from_image(foreground),
                            d = make_tensor_from_image(dst), m = make_tensor_from_image(c->mask);
        const box_t box{static_cast<int32_t>(x), static_cast<int32_t>(y), fg.w, fg.h};
        AlphaBlendWithMaskRunner runner(mode);
        // Luma, or the only plane of other formats, is queued first; chroma follows with halved
        // box values and its own mask, and both run as one task.
        runner.insert_cmd(bg, fg, m, d, box);
        if (is_nv(foreground->eDtype))
            runner.insert_cmd(make_uv_tensor(bg), make_uv_tensor(fg), make_tensor_from_image(c->resized_uv_mask),
                              make_uv_tensor(d), {box.x / 2, box.y / 2, fg.w / 2, fg.h / 2});
        return runner.run_npu_cv_task(false);
    });
}

// Blends in place by passing the background as the destination too, so the background's pixels are
// overwritten.
int KZ_NPU_CV_AlphaBlendingWithMask(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                    KZ_NPU_CV_Image *background, const KZ_NPU_CV_Image *foreground,
                                    const KZ_NPU_CV_Image *mask, KZ_U32 x, KZ_U32 y)
{
    return KZ_NPU_CV_AlphaBlendingWithMaskV2(context, model_type, background, foreground, mask, background, x, y);
}

// Ignores null and contexts with another tag. The caller's mask is left alone; only the resized
// masks are released.
void KZ_NPU_CV_DestroyAlphaBlendingContext(KZ_NPU_CV_AlphaBlendingContext context)
{
    exported_call(0, [&]() -> int {
        auto *c = static_cast<_alpha_blending_context_t *>(context);
        if (!c || c->tag != kBlendTag)
            return 0;
        // Takes ownership first, so the record is deleted even if releasing a mask raises an
        // error.
        std::unique_ptr<_alpha_blending_context_t> owned(c);
        const std::pair<KZ_NPU_CV_Image **, uint32_t> masks[] = {{&c->resized_mask, c->resized_mask_capacity},
                                                                 {&c->resized_uv_mask, c->resized_uv_mask_capacity}};
        for (const auto &m : masks) {
            std::unique_ptr<KZ_NPU_CV_Image> img(*m.first);
            *m.first = nullptr;
            // A capacity of 0 means that the descriptor exists but holds no memory, as after a
            // failed allocation.
            if (img && m.second != 0 && KZ_SYS_MemFree(img->pPhy, img->pVir) != 0)
                NPU_CV_PARAM_ERROR_AS("KZ_NPU_CV_DestroyAlphaBlendingContext");
        }
        return 0;
    });
}

// Copies image data in one of two modes: 0 copies the box in ctrl, 1 picks elements at regular
// intervals. In mode 1 a row is split into segments of u8HorSegSize, the first u8ElemSize of each
// are kept, and the rows are thinned by u8VerSegRows.
int YV_MPI_IVE_DMA(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Image *src, KZ_NPU_CV_Image *dst,
                   KZ_NPU_CV_DMA_CTRL *ctrl)
{
    static const char kFn[] = "YV_MPI_IVE_DMA";
    return exported_call(kInternalErrorResult, [&]() -> int {
        if (!image_validity_check(src) || !ctrl || !dst)
            return kRefused;
        const npu_mode_t mode = virtual_npu_mode_adapter(model_type);
        if (!mode_admitted(kFn, "YV_MPI_IVE_DMA", mode))
            return kRefused;
        // Handed on to the crop function with one output, so the segment fields are not looked at
        // in this mode.
        if (ctrl->enMode == 0) {
            KZ_NPU_CV_Image *dsts[] = {dst};
            KZ_NPU_CV_Box *boxes[] = {&ctrl->stBox};
            return KZ_NPU_CV_CropImage(model_type, src, 1, dsts, boxes);
        }
        if (ctrl->enMode != 1)
            NPU_CV_THROW_AS(kFn, "unsupported DMA mode %d", ctrl->enMode);
        if (is_nv(src->eDtype))
            NPU_CV_THROW_AS(kFn, "%s", "pSrc->eDtype != KZ_NPU_CV_FDT_NV12 && pSrc->eDtype != KZ_NPU_CV_FDT_NV21");
        if (!image_validity_check(dst))
            return kRefused;
        const uint32_t V = ctrl->u8VerSegRows, H = ctrl->u8HorSegSize, N = ctrl->u8ElemSize;
        // Both zero tests must come before the remainders and divisions below, which would
        // otherwise divide by zero.
        if (H == 0) {
            NPU_CV_LOG_AS(kFn, "Invalid param: u8HorSegSize is 0.");
            return kRefused;
        }
        if (V == 0) {
            NPU_CV_LOG_AS(kFn, "Invalid param: u8VerSegRows is 0.");
            return kRefused;
        }
        // More elements than the segment holds would read into the next
        // segment and, at the end, past the tile.
        if (N == 0 || N > H) {
            NPU_CV_LOG_AS(kFn, "Invalid param: u8ElemSize %u must be in [1, u8HorSegSize %u].", N, H);
            return kRefused;
        }
        // The source must split into whole segments in both directions; a remainder raises an
        // error.
        if (src->nWidth % H != 0 || src->nHeight % V != 0)
            NPU_CV_THROW_AS(kFn, "%s",
                            "pSrc->nWidth%pstCtrl->u8HorSegSize == 0 && pSrc->nHeight %pstCtrl->u8VerSegRows == 0");
        if (dst->eDtype != src->eDtype) {
            NPU_CV_LOG_AS(kFn, "Invalid param: dst color space %d differs from src color space %d.", dst->eDtype,
                          src->eDtype);
            return kRefused;
        }
        // A 64x32 source with segment size 8, 2 elements and 4 rows gives 64 / 8 * 2 = 16 columns
        // and 32 / 4 = 8 rows. A larger destination is accepted.
        const uint64_t rows = src->nHeight / V, width = uint64_t(src->nWidth) / H * N;
        if (dst->nHeight < rows || dst->nWidth < width) {
            NPU_CV_LOG_AS(kFn, "Invalid param: dst image (%ux%u) is smaller than the interval copy (%llux%llu).",
                          dst->nWidth, dst->nHeight, static_cast<unsigned long long>(width),
                          static_cast<unsigned long long>(rows));
            return kRefused;
        }
        tensor_info_t s = make_tensor_from_image(src);
        const tensor_info_t d = make_tensor_from_image(dst);
        DMARunner runner(mode);
        runner.insert_interval_copy_cmd(s, {0, 0, s.w, s.h}, d, {0, 0, d.w, d.h}, ctrl);
        return runner.run_npu_cv_task(false);
    });
}

} // extern "C"
