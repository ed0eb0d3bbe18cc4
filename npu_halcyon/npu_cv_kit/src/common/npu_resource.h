// The NPU resources a command generator works with: the on-chip memory
// (OCM) window of its NPU mode with the per-tile allocation cursor, and the
// execution units (EUs) the mode has.
#pragma once

#include <cstdint>

#include "block_generator.h"
#include "npu_cv_common.h"
#include "npu_cv_helper.h"

namespace npu_cv {

// DDR addresses in commands are relative to the NPU's DDR window.
constexpr int32_t kNpuDdrBase = 0x40000000;

class NPUResource {
public:
    explicit NPUResource(npu_mode_t mode);

    // A tensor of the given shape at the cursor rounded up to `align` bytes;
    // the cursor moves past it. Exceeding the mode's OCM is an internal
    // error.
    tensor_info_t alloc_ocm_tensor(int32_t h, int32_t w, int32_t c, int32_t stride_w, int32_t bit_width,
                                   color_space_t color_space, int32_t align);
    // Gives back the most recent allocation (any other is an internal error).
    void free_ocm_tensor(const tensor_info_t &tensor);
    // A new view of at most the reused tensor's bytes at its address rounded
    // up to `align`; the cursor stays.
    tensor_info_t reuse_ocm_tensor(const tensor_info_t &reused, int32_t h, int32_t w, int32_t c, int32_t stride_w,
                                   int32_t bit_width, color_space_t color_space, int32_t align);

    npu_mode_t m_npu_mode;
    int32_t m_ocm_size = 0;      // OCM bytes tensors of the mode may use
    int32_t m_ocm_base_addr = 0; // allocation cursor
    int32_t m_ddr_base_addr = kNpuDdrBase;
    eu_info_t m_conv0, m_conv1, m_wb, m_teng0, m_teng1; // 6: the mode has no such unit
};

} // namespace npu_cv
