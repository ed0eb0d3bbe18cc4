/*
 * Turns the caller's image, matrix and box records into the library's own tensors and boxes, then
 * derives plane views, sub-views, byte counts and homographies from them. A tensor is built first,
 * with its format looked up in tables and its sizes checked before they are narrowed to 32 bits;
 * the plane and box helpers then work on copies of it. They compute shapes and addresses only and
 * do not read pixels. image_validity_check logs and returns false, whereas the other helpers throw
 * on input they refuse, so they have to run inside exported_call or another catch.
 */
#include "npu_cv_helper.h"

#include <cmath>
#include <limits>

#include "img_helper.h"
#include "npu_cv_common.h"
#include "npu_cv_utils.h"

namespace npu_cv {

namespace {

// Sizes and offsets are computed in 64 bits and tested here before they are narrowed, because the
// cast alone would drop the high bits silently.
bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool is_nv12_nv21(KZ_NPU_CV_FrameDataType t) { return t == KZ_NPU_CV_FDT_NV12 || t == KZ_NPU_CV_FDT_NV21; }

// Truncation of a box value is defined only inside the 32-bit range.
bool truncatable(float v) { return std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f; }

} // namespace

// Counts stride_w rather than w, so row padding is included. The sum stays in 64 bits until the
// range check has passed.
int32_t _tensor_info_t::total_bytes() const
{
    const int64_t hh = h, s = stride_w;
    int64_t n = 0;
    switch (static_cast<int>(color_space)) {
    // Twelve pixels share 16 bytes and a started group counts whole: a stride of 1920 gives 160
    // groups or 2560 bytes a row, and 1921 gives 161 groups or 2576.
    case 1: n = hh * 16 * ((s - 1) / 12 + 1); break;
    // Ten pixels share 16 bytes here, so a stride of 1920 takes 192 groups or 3072 bytes a row.
    case 2: n = hh * 16 * ((s - 1) / 10 + 1); break;
    case 3: n = hh * s * 2; break;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 20:
        // For NV12 and NV21 c is 1, so this is the luma plane alone: 1080 rows of stride 1920 at 8
        // bits give 2073600 bytes. Chroma is counted through its own tensor.
        n = hh * s * c * bit_width / 8;
        break;
    case 13: n = hh * s * 8; break;
    default: NPU_CV_THROW("invalid color space %d", static_cast<int>(color_space));
    }
    if (!fits_int32(n))
        NPU_CV_THROW("tensor of %d x %d x %d (stride %d, %d bits) is too large: %lld bytes", h, w, c, stride_w,
                     bit_width, static_cast<long long>(n));
    return static_cast<int32_t>(n);
}

void _tensor_info_t::reshape(int32_t new_h, int32_t new_w, int32_t new_c)
{
    // With padded rows the elements are not adjacent, and a new width would read padding as data.
    if (w != stride_w)
        NPU_CV_THROW("Tensor must be continues. Now width is %d, but stride_w is %d", w, stride_w);
    if (int64_t(h) * w * c != int64_t(new_h) * new_w * new_c)
        NPU_CV_THROW("Both shapes must be the same size, now (%d, %d, %d) vs (%d, %d, %d)", h, w, c, new_h, new_w,
                     new_c);
    h = new_h;
    w = new_w;
    c = new_c;
    stride_w = new_w;
}

bool image_validity_check(const KZ_NPU_CV_Image *image)
{
    if (!image) {
        NPU_CV_LOG("image is NULL.");
        return false;
    }
    if (image->pPhy == 0) {
        NPU_CV_LOG("image physical address is 0.");
        return false;
    }
    // make_uv_tensor halves both sizes with integer division, so an odd width of 1921 would lose a
    // column in chroma.
    if (is_nv12_nv21(image->eDtype) && ((image->nWidth & 1) || (image->nHeight & 1))) {
        NPU_CV_LOG("image width and height (%dx%d) should be even for NV12/NV21!", image->nWidth, image->nHeight);
        return false;
    }
    return true;
}

tensor_info_t make_tensor_from_image(const KZ_NPU_CV_Image *image)
{
    NPU_CV_CHECK(image);
    tensor_info_t t;
    t.c = get_image_channel(image->eDtype);
    const uint32_t stride = npu_cv::get_image_stride_w(image);
    t.bit_width = get_image_bit_width(image->eDtype);
    t.color_space = color_space_adapter(image->eDtype);
    // Tested before the casts below, since the signed arithmetic on tensors relies on sizes that
    // did not turn negative.
    if (image->nHeight > INT32_MAX || image->nWidth > INT32_MAX || stride > INT32_MAX)
        NPU_CV_THROW("image of %u x %u (stride %u) is too large", image->nWidth, image->nHeight, stride);
    t.h = static_cast<int32_t>(image->nHeight);
    t.w = static_cast<int32_t>(image->nWidth);
    t.stride_w = static_cast<int32_t>(stride);
    t.phy_addr = image->pPhy;
    return t;
}

// The tensor gets one channel and a stride equal to its width, so rows are taken as following each
// other without padding.
tensor_info_t make_tensor_from_matrix(const KZ_NPU_CV_Matrix2D *matrix)
{
    NPU_CV_CHECK(matrix);
    tensor_info_t t;
    const int bits = npu_cv::get_data_bit_width(matrix->eDataType);
    if (matrix->nRows > INT32_MAX || matrix->nColumns > INT32_MAX)
        NPU_CV_THROW("matrix of %u x %u is too large", matrix->nRows, matrix->nColumns);
    t.h = static_cast<int32_t>(matrix->nRows);
    t.w = static_cast<int32_t>(matrix->nColumns);
    t.c = 1;
    t.stride_w = t.w;
    t.bit_width = bits;
    t.color_space = COLOR_SPACE_GRAY;
    t.phy_addr = matrix->pPhy;
    return t;
}

// Box i of the result belongs to destination i, so the order is kept and the first bad box ends
// the whole call.
std::vector<box_t> get_bounding_boxes(const KZ_NPU_CV_Image *image, KZ_NPU_CV_Box **boxes, uint32_t count)
{
    NPU_CV_CHECK(image);
    // Refused before the reserve, so a huge count ends in a logged error and not in a failed
    // allocation.
    if (count > 0x0FFFFFFFu)
        NPU_CV_THROW("Bad parameters: %u boxes exceed the length a box list can hold", count);
    std::vector<box_t> out;
    out.reserve(count);
    const int img_w = static_cast<int>(image->nWidth), img_h = static_cast<int>(image->nHeight);
    for (uint32_t i = 0; i < count; ++i) {
        const KZ_NPU_CV_Box *b = boxes ? boxes[i] : nullptr;
        if (!b) {
            out.push_back({0, 0, img_w, img_h});
            continue;
        }
        const int idx = static_cast<int>(i);
        // The message prints the raw floats, because no integer form of these values exists yet.
        if (!truncatable(b->fX) || !truncatable(b->fY) || !truncatable(b->fW) || !truncatable(b->fH))
            NPU_CV_THROW("Bad parameters[%d]: bounding xywh(%g, %g, %g, %g) not in src image HxW(%dx%d)", idx,
                         double(b->fX), double(b->fY), double(b->fW), double(b->fH), img_h, img_w);
        const box_t t{static_cast<int32_t>(b->fX), static_cast<int32_t>(b->fY), static_cast<int32_t>(b->fW),
                      static_cast<int32_t>(b->fH)};
        // Parity is judged after truncation: a width of 100.7 becomes 100 and passes, 101.5
        // becomes 101 and is refused.
        if (is_nv12_nv21(image->eDtype) && ((t.w & 1) || (t.h & 1)))
            NPU_CV_THROW("Bad parameters[%d]: NV12/NV21 box HxW(%dx%d) should be even.", idx, t.h, t.w);
        // The lower bounds are tested on the floats because -0.5 would truncate to 0 and slip
        // through. The sums are widened since x + w may pass the 32-bit range. A box may touch the
        // edge: x 1820 with w 100 fits a width of 1920.
        if (!(b->fX >= 0.0f && b->fY >= 0.0f && b->fW >= 1.0f && b->fH >= 1.0f) ||
            int64_t(t.x) + t.w > img_w || int64_t(t.y) + t.h > img_h)
            NPU_CV_THROW("Bad parameters[%d]: bounding xywh(%d, %d, %d, %d) not in src image HxW(%dx%d)", idx, t.x,
                         t.y, t.w, t.h, img_h, img_w);
        out.push_back(t);
    }
    return out;
}

// Shape, stride and address stay as they are. The format becomes NV12 for NV21 input too, as the
// luma planes of both are laid out alike.
tensor_info_t make_y_tensor(const tensor_info_t &t)
{
    tensor_info_t y = t;
    y.c = 1;
    y.color_space = COLOR_SPACE_NV12;
    return y;
}

// Chroma starts right after h * stride_w luma bytes. A 1080 x 1920 tensor with stride 1920 gives
// offset 2073600 and a 540 x 960 view of two channels with stride 960, which is again 1920 bytes a
// row.
tensor_info_t make_uv_tensor(const tensor_info_t &t)
{
    const int64_t offset = int64_t(t.h) * t.stride_w;
    if (!fits_int32(offset))
        NPU_CV_THROW("chroma plane offset %lld of a %d x %d tensor (stride %d) is too large",
                     static_cast<long long>(offset), t.h, t.w, t.stride_w);
    tensor_info_t uv = t;
    uv.h = t.h / 2;
    uv.w = t.w / 2;
    uv.c = 2;
    uv.stride_w = t.stride_w / 2;
    uv.color_space = COLOR_SPACE_UV;
    uv.phy_addr = t.phy_addr + static_cast<uint64_t>(offset);
    return uv;
}

namespace {

// f of every element, in order; an empty list is a parameter error of the
// caller (reported by `who`).
template <typename T, typename F> std::vector<T> each(const char *who, const std::vector<T> &in, F f)
{
    // The name comes from `who`, because __func__ would put this template's name in the log.
    if (in.empty())
        NPU_CV_PARAM_ERROR_AS(who);
    std::vector<T> out;
    out.reserve(in.size());
    for (const T &v : in)
        out.push_back(f(v));
    return out;
}

} // namespace

std::vector<tensor_info_t> make_y_tensors(const std::vector<tensor_info_t> &ts)
{
    return each(__func__, ts, make_y_tensor);
}

std::vector<tensor_info_t> make_uv_tensors(const std::vector<tensor_info_t> &ts)
{
    return each(__func__, ts, make_uv_tensor);
}

// Division drops the remainder, so a box 1 pixel wide becomes 0 wide; halved_boxes_hold catches
// that for resizes.
box_t make_uv_bounding_box(const box_t &b) { return {b.x / 2, b.y / 2, b.w / 2, b.h / 2}; }

std::vector<box_t> make_uv_bounding_boxes(const std::vector<box_t> &bs)
{
    return each(__func__, bs, make_uv_bounding_box);
}

// The view keeps the parent's stride, so its rows still step over whole parent rows. For three
// 8-bit channels, stride 1920 and a box at (10, 2), the offset is 3 * (10 + 3840) = 11550 bytes.
// The box is not compared with the tensor here; the caller must pass one that lies inside.
tensor_info_t make_sub_tensor(tensor_info_t t, box_t b)
{
    const int64_t offset = int64_t(t.c) * (int64_t(b.x) + int64_t(t.stride_w) * b.y) * t.bit_width / 8;
    if (!fits_int32(offset))
        NPU_CV_THROW("sub-tensor offset %lld of box (%d, %d, %d, %d) is too large", static_cast<long long>(offset),
                     b.x, b.y, b.w, b.h);
    tensor_info_t s = t;
    s.h = b.h;
    s.w = b.w;
    s.phy_addr = t.phy_addr + static_cast<uint64_t>(offset);
    return s;
}

int get_image_channel(KZ_NPU_CV_FrameDataType type)
{
    // Indexed by format number, with slot 0 as filler. NV12 and NV21 count as 1 because the tensor
    // describes luma; make_uv_tensor sets 2 for chroma.
    static const int kChannels[21] = {0, 1, 1, 1, 1, 1, 3, 3, 4, 1, 3, 2, 2, 4, 4, 4, 4, 2, 2, 1, 3};
    const int t = static_cast<int>(type);
    if (t < 1 || t > 20)
        NPU_CV_THROW("unsupported color space: %d", t);
    return kChannels[t];
}

int get_image_bit_width(KZ_NPU_CV_FrameDataType type)
{
    // Bits of one channel, not of a pixel: RGBA has 8 here and 4 channels, and total_bytes
    // multiplies the two.
    static const int kBits[21] = {0, 10, 12, 16, 8, 8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 8, 8, 8, 8};
    const int t = static_cast<int>(type);
    if (t < 1 || t > 20)
        NPU_CV_THROW("unsupported color space %d to get image bit width", t);
    return kBits[t];
}

color_space_t color_space_adapter(KZ_NPU_CV_FrameDataType type)
{
    const int t = static_cast<int>(type);
    if (t < 1 || t > 20)
        NPU_CV_THROW("invalid color space %d\n", t);
    return static_cast<color_space_t>(t);
}

bool get_data_sign(KZ_NPU_CV_DataType type)
{
    switch (static_cast<int>(type)) {
    case 1: case 3: case 5: case 7: return false;
    case 2: case 4: case 6: case 8: case 9: case 10: return true;
    default: NPU_CV_THROW("unsupported data type %d to get data sign", static_cast<int>(type));
    }
}

// Accepts fewer types than get_data_sign: 5 to 8 and 10 have a sign but end in the throw here.
npu_instructor::BitType get_bit_type(KZ_NPU_CV_DataType type)
{
    switch (static_cast<int>(type)) {
    case 1: return npu_instructor::UINT8;
    case 2: return npu_instructor::INT8;
    case 3: return npu_instructor::UINT16;
    case 4: return npu_instructor::INT16;
    case 9: return npu_instructor::FLOAT32;
    default: throw_error("get_bit_type"); // no instruction type: never reaches the NPU
    }
}

void prohibit_use_stride(const KZ_NPU_CV_Image *image)
{
    // A stride of 0 passes like one equal to the width. A null image passes too, so the null check
    // has to be made elsewhere.
    if (!image || image->nStrideW == 0 || image->nStrideW == image->nWidth)
        return;
    NPU_CV_THROW("Invalid param: image stride_w %d should be equal to image width %d in this version",
                 image->nStrideW, image->nWidth);
}

coordinate_t point_dot(const float *m, coordinate_t p)
{
    const float sx = p.x * m[0] + p.y * m[1] + m[2];
    const float sy = p.x * m[3] + p.y * m[4] + m[5];
    const float sz = p.x * m[6] + p.y * m[7] + m[8];
    // The small term keeps the divisor from being 0 when sz is exactly 0. It is added in double
    // because a float near 1 would absorb it.
    const double d = double(sz) + 1e-12;
    return {static_cast<float>(double(sx) / d), static_cast<float>(double(sy) / d)};
}

// Chroma coordinates are half the luma ones on both sides of the mapping, so translations halve
// and perspective terms double: a shift of 8 luma pixels becomes 4. Each output element depends
// only on the same input element, so m and out may be one array.
void convert_mat33_for_uv(const float *m, float *out)
{
    for (int i : {0, 1, 3, 4, 8})
        out[i] = m[i];
    out[2] = m[2] * 0.5f;
    out[5] = m[5] * 0.5f;
    out[6] = m[6] * 2.0f;
    out[7] = m[7] * 2.0f;
}

} // namespace npu_cv
