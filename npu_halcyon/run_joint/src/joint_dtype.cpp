/*
 * Translates element types between the topology, the driver and the runtime, and converts 8-bit
 * channel-last data to scaled floats. merge_dtype settles a meta's type against the driver's,
 * using dtype_is_packed and dtype_bits to tell whether the two fit. Both conversion functions go
 * through shapeOk and view, so they accept the same shapes and write the same layout.
 */
#include "joint_dtype.h"

#include <stdexcept>
#include <string>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace kz590a {
namespace joint {

namespace {

// Indexed by the topology's DataType number; 0 where none is listed.
struct TopoTable {
    uint8_t v[104];
    constexpr TopoTable() : v{} {
        v[1] = 3;    // FLOAT32
        v[2] = 1;    // UINT8
        v[3] = 5;    // INT8
        v[4] = 2;    // UINT16
        v[5] = 4;    // INT16
        v[6] = 7;    // UINT32
        v[7] = 6;    // INT32
        v[8] = 8;    // FLOAT64
        v[9] = 10;   // UINT64
        v[10] = 9;   // INT64
        for (int i = 100; i <= 103; ++i)
            v[i] = static_cast<uint8_t>(i);  // the packed types
    }
};
constexpr TopoTable kTopoToRuntime;

// The single-precision float nearest 1/255 (bit pattern 3B808081).
const float kScale = 1.0f / 255.0f;

bool shapeOk(const uint8_t *src, const float *dst, const int32_t *shape, uint8_t ndim) {
    if (!src || !dst || !shape || ndim < 1 || shape[0] < 1 || shape[ndim - 1] < 1)
        return false;
    for (int i = 1; i + 1 < ndim; ++i)
        if (shape[i] < 1)
            return false;
    return true;
}

// Folds the shape into n outer items of p positions with k channels: {1, 224, 224, 3} gives n 1, p
// 50176, k 3. With two dimensions the loop multiplies nothing and p stays 1. Call shapeOk first,
// because a negative dimension would become a huge unsigned count here.
void view(const int32_t *shape, uint8_t ndim, uint64_t *n, uint64_t *p, uint64_t *k) {
    if (ndim == 1) {
        *n = 1, *p = 1, *k = static_cast<uint64_t>(shape[0]);
        return;
    }
    *n = static_cast<uint64_t>(shape[0]);
    *k = static_cast<uint64_t>(shape[ndim - 1]);
    *p = 1;
    for (int i = 1; i + 1 < ndim; ++i)
        *p *= static_cast<uint64_t>(shape[i]);
}

} // namespace

uint32_t dtype_bits(int32_t dtype) {
    switch (dtype) {
    case 1: case 5: return 8;
    case 2: case 4: return 16;
    case 3: case 6: case 7: return 32;
    case 8: case 9: case 10: return 64;
    default: throw std::runtime_error("unsupported dtype " + std::to_string(dtype));
    }
}

bool dtype_is_packed(int32_t dtype) {
    if (dtype >= 100 && dtype <= 103)
        return true;
    if (dtype >= 1 && dtype <= 8)
        return false;
    throw std::runtime_error("unknown dtype " + std::to_string(dtype));
}

int32_t dtype_from_bits(uint32_t bits, uint64_t count, uint64_t size) {
    // A width that is not whole bytes passes only if the size differs from the exact bit total: 10
    // bits, 128 elements and 160 bytes give 1280 on both sides and fail.
    if (bits % 8 != 0 && count * bits == size * 8)
        throw std::runtime_error("unsupported bit in data not aligned to 128" + std::to_string(bits));
    switch (bits) {
    case 8: return 1;
    case 10: return 100;
    case 12: return 101;
    case 14: return 102;
    // The size decides between the two 16-bit types: 100 elements in 200 bytes give 2, the same
    // 100 in 256 bytes give 103.
    case 16: return size * 8 == count * 16 ? 2 : 103;
    case 32: return 3;
    default: throw std::runtime_error("unsupported bit " + std::to_string(bits));
    }
}

void merge_dtype(int32_t *slot, int32_t driver) {
    if (driver == 0)
        return;
    if (*slot == 0) {
        *slot = driver;
        return;
    }
    // Must come before the width comparison, since dtype_bits throws for packed types.
    if (dtype_is_packed(*slot) || dtype_is_packed(driver))
        return;
    // Equal width is enough and the slot's type wins: slot 6 with driver 3 are both 32 bits, so
    // the slot stays 6.
    if (dtype_bits(*slot) != dtype_bits(driver))
        throw std::runtime_error("data type in hint mismatches from driver's: " + std::to_string(*slot) + " vs " +
                                 std::to_string(driver));
}

int32_t dtype_from_topology(int32_t topo) { return topo >= 1 && topo <= 103 ? kTopoToRuntime.v[topo] : 0; }

int transpose_and_affine_scalar(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim) {
    if (!shapeOk(src, dst, shape, ndim))
        return -1;
    uint64_t n, p, k;
    view(shape, ndim, &n, &p, &k);
    // With p 2 and k 3, the byte at source index 1 (m 0, c 1) lands at index 2, the start of the
    // second channel's row.
    for (uint64_t o = 0; o < n; ++o)
        for (uint64_t m = 0; m < p; ++m)
            for (uint64_t c = 0; c < k; ++c)
                dst[o * k * p + c * p + m] = static_cast<float>(src[o * p * k + m * k + c]) * kScale;
    return 0;
}

int transpose_and_affine_neon(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim) {
    if (!shapeOk(src, dst, shape, ndim))
        return -1;
    uint64_t n, p, k;
    view(shape, ndim, &n, &p, &k);
    if (k == 1 || p == 1) {
        // Both orders coincide: an element-wise scaling.
        uint64_t total = n * p * k, i = 0;
#if defined(__ARM_NEON)
        const float32x4_t s = vdupq_n_f32(kScale);
        // Bytes are widened to 16 and then 32 bits before the float conversion, eight per round.
        for (; i + 8 <= total; i += 8) {
            uint16x8_t w = vmovl_u8(vld1_u8(src + i));
            vst1q_f32(dst + i, vmulq_f32(vcvtq_f32_u32(vmovl_u16(vget_low_u16(w))), s));
            vst1q_f32(dst + i + 4, vmulq_f32(vcvtq_f32_u32(vmovl_u16(vget_high_u16(w))), s));
        }
#endif
        // Finishes the last total % 8 elements after the vector loop, or does all of them when
        // NEON is not compiled in.
        for (; i < total; ++i)
            dst[i] = static_cast<float>(src[i]) * kScale;
        return 0;
    }
    // Channel by channel: one strided read, one contiguous write.
    for (uint64_t o = 0; o < n; ++o) {
        const uint8_t *s = src + o * p * k;
        float *d = dst + o * k * p;
        for (uint64_t c = 0; c < k; ++c) {
            float *row = d + c * p;
            for (uint64_t m = 0; m < p; ++m)
                row[m] = static_cast<float>(s[m * k + c]) * kScale;
        }
    }
    return 0;
}

} // namespace joint
} // namespace kz590a
