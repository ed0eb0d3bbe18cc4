/*
 * Hands out tensors in the on-chip memory of one NPU mode by moving a single cursor through a
 * window that the constructor sets up with update_npu_resource. Allocations behave as a stack: a
 * new one starts at or above the cursor, and only the one ending at the cursor can be given back.
 * A reused view overlaps memory already held and leaves the cursor alone, so its lifetime is for
 * the caller to track.
 */
#include "npu_resource.h"

namespace npu_cv {

namespace {

// v rounded up to a multiple of align, in 64 bits.
int64_t align_up(int64_t v, int64_t align) { return (v + align - 1) / align * align; }

tensor_info_t shaped(int32_t h, int32_t w, int32_t c, int32_t stride_w, int32_t bit_width, color_space_t cs)
{
    tensor_info_t t;
    t.h = h;
    t.w = w;
    t.c = c;
    t.stride_w = stride_w;
    t.bit_width = bit_width;
    t.color_space = cs;
    return t;
}

} // namespace

NPUResource::NPUResource(npu_mode_t mode) : m_npu_mode(mode)
{
    update_npu_resource(mode, m_ocm_size, m_ocm_base_addr, m_conv0, m_conv1, m_wb, m_teng0, m_teng1);
}

tensor_info_t NPUResource::alloc_ocm_tensor(int32_t h, int32_t w, int32_t c, int32_t stride_w, int32_t bit_width,
                                            color_space_t color_space, int32_t align)
{
    NPU_CV_CHECK(align > 0 && m_ocm_base_addr >= 0);
    tensor_info_t t = shaped(h, w, c, stride_w, bit_width, color_space);
    // With the cursor at 100 and an alignment of 64 the tensor starts at 128. The cursor is
    // written only after the size check, so a failed allocation leaves it unchanged.
    const int64_t at = align_up(m_ocm_base_addr, align);
    const int32_t bytes = t.total_bytes();
    const int64_t cursor = at + bytes;
    if (bytes < 0 || cursor > m_ocm_size)
        NPU_CV_THROW("Alloc tensor (bytes %d) failed for exceed the max size of OCM(%d), alloced ocm size %lld", bytes,
                     m_ocm_size, static_cast<long long>(cursor));
    t.phy_addr = static_cast<uint64_t>(at);
    m_ocm_base_addr = static_cast<int32_t>(cursor);
    return t;
}

// The end is recomputed from the shape, so the tensor must come back with the size it was
// allocated with. The cursor returns to the aligned start, 128 in the example above, and not to
// 100.
void NPUResource::free_ocm_tensor(const tensor_info_t &ori_tensor)
{
    if (ori_tensor.phy_addr + static_cast<uint64_t>(ori_tensor.total_bytes()) != (KZ_U64)(m_ocm_base_addr))
        NPU_CV_THROW("%s", "ori_tensor.phy_addr + ori_tensor.total_bytes() == (KZ_U64)(m_ocm_base_addr)");
    m_ocm_base_addr = static_cast<int32_t>(ori_tensor.phy_addr);
}

tensor_info_t NPUResource::reuse_ocm_tensor(const tensor_info_t &reused, int32_t h, int32_t w, int32_t c,
                                            int32_t stride_w, int32_t bit_width, color_space_t color_space,
                                            int32_t align)
{
    NPU_CV_CHECK(align > 0 && reused.phy_addr <= static_cast<uint64_t>(INT32_MAX));
    tensor_info_t t = shaped(h, w, c, stride_w, bit_width, color_space);
    const int32_t bytes = t.total_bytes(), limit = reused.total_bytes();
    const int64_t from = static_cast<int64_t>(reused.phy_addr), at = align_up(from, align);
    // The view must end inside the reused tensor, also when the alignment
    // moves its start.
    if (bytes > limit || at - from + bytes > limit)
        NPU_CV_THROW("Reuse tensor (bytes %d) failed for exceed the original tensor(bytes %d)", bytes, limit);
    t.phy_addr = static_cast<uint64_t>(at);
    return t;
}

} // namespace npu_cv
