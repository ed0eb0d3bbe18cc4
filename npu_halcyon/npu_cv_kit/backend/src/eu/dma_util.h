// Small helpers shared by the DMA loaders.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "npu_backend/dma_loaders.h"
#include "npu_backend/npu_errors.h"

namespace Tarnwick {
namespace dmautil {

inline uint32_t roundup16(uint32_t x) { return (x + 15u) & ~15u; }

// Writes `code` through the link when there is one and points it at `own`.
inline void route(route_link &link, uint16_t code, uint16_t &own)
{
    if (link)
        *link = code;
    link = &own;
}

// Truncation toward zero with saturation; NaN gives 0.
template <typename T> T sat(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// The first value of a repeated field, after a size test that names it.
template <typename R>
auto first(const R &list, const char *module, int line, const char *func, const char *cond) -> decltype(list.Get(0))
{
    if (list.size() < 1)
        throw_assertion(module, line, func, cond);
    return list.Get(0);
}

} // namespace dmautil
} // namespace Tarnwick
