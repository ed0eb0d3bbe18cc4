// Matrices in contiguous memory, with internal errors (the exported forms
// of kz_npu_cv_utils.h catch them).
#pragma once

#include <cstdint>

#include "kz_npu_cv.h"

namespace npu_cv {

constexpr uint32_t PHY_MEM_ALIGN_SIZE = 128;

int get_data_bit_width(KZ_NPU_CV_DataType type);
// rows x columns elements of `type` from KZ_SYS_MemAlloc ("NPU-CV");
// a size beyond 32 bits or a failed allocation is an internal error.
KZ_NPU_CV_Matrix2D create_matrix_by_size(uint32_t rows, uint32_t columns, KZ_NPU_CV_DataType type);
// Frees the memory (when pPhy is not 0) and clears the record.
void release_matrix_memory(KZ_NPU_CV_Matrix2D &matrix);

} // namespace npu_cv
