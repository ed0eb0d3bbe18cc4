// Codec of densely packed low-bit data: values of 1 to 32 bits follow one
// another in a little-endian bit stream without gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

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

// FPGA blobs of a convolution layer. `wbits` (2..8) is the weight code
// width, `ibits` (4 or more, its quarter dividing 32) the input width;
// other widths are refused (InvalidParamsError).
//
// The bias-pair blob: little-endian 32-bit words, the first and second
// word of each pair. A size that is not whole words is refused.
std::pair<xt::xtensor<int32_t, 1>, xt::xtensor<int32_t, 1>> load_fpga_bt(const void *data, size_t size);

// The weight blob of n bytes (8 / wbits codes a byte, code 0 lowest) as odd
// levels -mask..mask of shape (oc, ic, 3, 3): the codes become levels, are
// decoded, and the leading corner is returned. A code count that does not
// fill the blob shape fails as the array library's reshape does.
xt::xtensor<int32_t, 4> load_fpga_weight(const uint8_t *blob, size_t n, int wbits, int ibits, int oc, int ic);

// Levels in the blob shape (IC'/ic_group, OC'/oc_group, oc_group, 3, 3, K)
// to levels of shape (OC', IC', 3, 3). The argument holds the codes
// afterwards. At least five dimensions (InvalidParamsError); a third
// dimension other than oc_group or a kernel other than 3 x 3 is an
// AssertionError before anything changes.
xt::xtensor<int32_t, 4> decode_fpga_weight(xt::xarray<int32_t> &weights, int wbits, int ibits);

// (OC', IC'): the channel counts rounded up to whole groups.
std::pair<int, int> fpga_padded_dims(int oc, int ic, int wbits, int ibits);

// (weight blob bytes, bias-pair blob bytes).
std::pair<int, int> fpga_blob_sizes(int oc, int ic, int wbits, int ibits);
