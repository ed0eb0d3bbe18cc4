// Image geometry, with internal errors (the exported forms of
// kz_npu_cv_utils.h catch them).
#pragma once

#include <cstdint>

#include "kz_npu_cv.h"

namespace npu_cv {

// nWidth when nStrideW is 0, else nStrideW (not below the width, even for
// NV12/NV21).
uint32_t get_image_stride_w(const KZ_NPU_CV_Image *image);
// Bytes of the image by its format, resolved stride and height.
int get_image_data_size(const KZ_NPU_CV_Image *image);
// The same from the fields; a size beyond 32 bits is an internal error.
int image_data_size(KZ_NPU_CV_FrameDataType type, uint32_t stride, uint32_t height);

} // namespace npu_cv
