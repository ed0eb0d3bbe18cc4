// Tensors and boxes, the currency between operators, tiler and command
// generator, and the helpers that make them from the public records.
#pragma once

#include <cstdint>
#include <vector>

#include "cmd.pb.h"
#include "kz_npu_cv.h"

namespace npu_cv {

// Formats, numbered as KZ_NPU_CV_FrameDataType.
enum color_space_t : int32_t {
    COLOR_SPACE_RAW10 = 1,
    COLOR_SPACE_RAW12 = 2,
    COLOR_SPACE_RAW16 = 3,
    COLOR_SPACE_NV12 = 4,
    COLOR_SPACE_NV21 = 5,
    COLOR_SPACE_RGB = 6,
    COLOR_SPACE_BGR = 7,
    COLOR_SPACE_RGBA = 8,
    COLOR_SPACE_GRAY = 9,
    COLOR_SPACE_YUV444 = 10,
    COLOR_SPACE_UV = 11,
    COLOR_SPACE_YUV422 = 12,
    COLOR_SPACE_QUAD16_13 = 13,
    COLOR_SPACE_QUAD16_14 = 14,
    COLOR_SPACE_QUAD16_15 = 15,
    COLOR_SPACE_QUAD16_16 = 16,
    COLOR_SPACE_UYVY = 17,
    COLOR_SPACE_YUYV = 18,
    COLOR_SPACE_YUV420_LEGACY = 19,
    COLOR_SPACE_LAB = 20,
};

// A view of data in DDR or in the NPU's on-chip memory.
struct _tensor_info_t {
    int32_t h = 0;
    int32_t w = 0;
    int32_t c = 0;
    int32_t stride_w = 0; // pixels
    int32_t bit_width = 0;
    color_space_t color_space = COLOR_SPACE_GRAY;
    uint64_t phy_addr = 0;

    // Bytes of the tensor; a count that does not fit 32 bits is an
    // internal error.
    int32_t total_bytes() const;
    // New shape of the same element count; the tensor must be contiguous.
    void reshape(int32_t new_h, int32_t new_w, int32_t new_c);
};
typedef _tensor_info_t tensor_info_t;

struct _box_t {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};
typedef _box_t box_t;

inline bool operator==(const box_t &a, const box_t &b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

struct coordinate_t {
    float x = 0;
    float y = 0;
};

// Null image, zero physical address and odd NV12/NV21 sizes are refused
// with their message.
bool image_validity_check(const KZ_NPU_CV_Image *image);
tensor_info_t make_tensor_from_image(const KZ_NPU_CV_Image *image);
tensor_info_t make_tensor_from_matrix(const KZ_NPU_CV_Matrix2D *matrix);
// `count` integer boxes; a null array or element is the whole image.
std::vector<box_t> get_bounding_boxes(const KZ_NPU_CV_Image *image, KZ_NPU_CV_Box **boxes, uint32_t count);

// Luma and chroma views of a semi-planar image.
tensor_info_t make_y_tensor(const tensor_info_t &t);
tensor_info_t make_uv_tensor(const tensor_info_t &t);
std::vector<tensor_info_t> make_y_tensors(const std::vector<tensor_info_t> &ts);
std::vector<tensor_info_t> make_uv_tensors(const std::vector<tensor_info_t> &ts);
box_t make_uv_bounding_box(const box_t &b);
std::vector<box_t> make_uv_bounding_boxes(const std::vector<box_t> &bs);
// The part of `t` under box `b`.
tensor_info_t make_sub_tensor(tensor_info_t t, box_t b);

int get_image_channel(KZ_NPU_CV_FrameDataType type);
int get_image_bit_width(KZ_NPU_CV_FrameDataType type);
color_space_t color_space_adapter(KZ_NPU_CV_FrameDataType type);
bool get_data_sign(KZ_NPU_CV_DataType type);
npu_instructor::BitType get_bit_type(KZ_NPU_CV_DataType type);
// For operators that cannot handle a row stride.
void prohibit_use_stride(const KZ_NPU_CV_Image *image);

// The 3 x 3 row-major homography m applied to p.
coordinate_t point_dot(const float *m, coordinate_t p);
// The homography of a half-resolution chroma plane.
void convert_mat33_for_uv(const float *m, float *out);

} // namespace npu_cv
