// Element types of the runtime's tensor metas: widths, the translation of
// the topology's data types, the type the driver's description stands for,
// their reconciliation, and the one conversion the runtime does itself.
#pragma once

#include <cstdint>

namespace kz590a {
namespace joint {

// Width of one element in bits; fails with "unsupported dtype N".
uint32_t dtype_bits(int32_t dtype);
// One of the packed types 100 to 103; fails with "unknown dtype N".
bool dtype_is_packed(int32_t dtype);
// The type of a tensor the driver describes with `bits` per element, `count`
// elements and `size` bytes.
int32_t dtype_from_bits(uint32_t bits, uint64_t count, uint64_t size);
// The type in a meta (from the topology) reconciled with the driver's.
void merge_dtype(int32_t *slot, int32_t driver);
// The topology's DataType number as a runtime type (0 when not listed).
int32_t dtype_from_topology(int32_t topo);

// 8-bit channel-last source to 32-bit floats in channel-first order, each
// byte times the float nearest 1/255. Non-zero when a precondition fails.
int transpose_and_affine_neon(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim);
// The scalar statement of the same conversion.
int transpose_and_affine_scalar(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim);

} // namespace joint
} // namespace kz590a
