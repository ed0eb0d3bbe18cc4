// Encoding of 3 x 3 convolution kernels into the weight blocks the
// convolution units fetch: weights in offset form, split into two-bit
// planes, in the order output lane, kernel row, kernel column, input lane,
// four codes packed into each byte.
#pragma once

#include <cstdint>
#include <vector>

namespace npu_cv {

// Four `bits`-bit codes per byte, the first in the lowest bits; the count
// must be a multiple of 4 (codes are not masked).
std::vector<uint8_t> pack_lowbits(const std::vector<uint32_t> &codes, int bits);

// w[((o * ic + i) * kh + y) * kw + x], 8-bit signed weights as four planes;
// oc a multiple of 8, 4 x ic a multiple of 32.
std::vector<uint8_t> encode_conv_kernel(const std::vector<int32_t> &w, int oc, int ic, int kh, int kw);
// The same for 4-bit signed weights as two planes; 2 x oc and 2 x ic
// multiples of 32.
std::vector<uint8_t> encode_fpga_weight(const std::vector<int32_t> &w, int oc, int ic, int kh, int kw);

// An identity kernel of n lanes: each lane copies itself through the centre
// tap.
std::vector<int32_t> identity_kernel(int n);

} // namespace npu_cv
