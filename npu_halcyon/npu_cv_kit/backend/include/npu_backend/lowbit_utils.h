// Codec of densely packed low-bit data: values of 1 to 32 bits follow one
// another in a little-endian bit stream without gaps.
#pragma once

#include <cstdint>

#include <xtensor/xarray.hpp>
#include <xtensor/xtensor.hpp>

// One value per `bits` of `d`; with `is_signed` the values are two's
// complement. `bits` outside 1..32 is refused (InvalidParamsError); a byte
// count that does not hold whole values is a C-model fatal check.
xt::xtensor<int32_t, 1> simple_data_decode(const xt::xtensor<uint8_t, 1> &d, int bits, int is_signed);

// The inverse: each float truncated toward zero (saturated when unsigned,
// two's complement in `bits` when signed) and packed. `bits` 0 gives the
// empty array; below 0 or above 32 is refused.
xt::xtensor<uint8_t, 1> simple_data_encode(const xt::xarray<float> &d, int bits, int is_signed);

// "%H:%M:%S" of the local time, in one static buffer overwritten by each call.
const char *cmodel_format_time();
