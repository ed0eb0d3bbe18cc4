// The packed raw layout of the ISP, and the raw copy that makes a raw
// noise-reduction task's first output: input 0's picture at the output's
// depth.
#pragma once

#include <cstdint>

namespace kz_interp {

// A model whose first input and first output are raw images of one
// geometry: output 0 is input 0's picture at the output's depth.
struct RawCopy {
    bool on = false;
    uint32_t rows = 0;     // N x H
    uint32_t width = 0;    // W
    uint32_t inBits = 0, outBits = 0;
    uint64_t inBytes = 0, outBytes = 0; // rows of each layout
};

// Samples of `bits` in a 16-byte unit of the packed layout (0: a depth the
// layout does not have).
uint32_t unitSamples(uint32_t bits);
// Bytes of a packed row of `width` samples.
uint64_t rawRowBytes(uint32_t width, uint32_t bits);
// Output 0 of a raw copy: input 0's samples, row by row, scaled from the
// input's depth to the output's. Bytes past the last row stay as they were.
// `in` and `out` may be the same memory.
void rawCopy(const RawCopy &r, const uint8_t *in, uint8_t *out);

} // namespace kz_interp
