// The packed raw rows of the noise-reduction tasks: every sample of every
// camera frame passes through here, in the device's mapped memory.
#include "raw_rows.h"

#include <cstring>
#include <vector>

namespace kz_interp {

// ---- the packed raw layout of the ISP ----
// A row is ceil(W / p) units of 16 bytes, p samples of `bits` each (16 of
// 8 bits, 12 of 10, 10 of 12, 9 of 14, 8 of 16); a unit is four
// little-endian 32-bit words, its first sample in the lowest bits, a sample
// that crosses a word boundary continuing in the next word.

uint32_t unitSamples(uint32_t bits) {
    switch (bits) {
    case 8: return 16;
    case 10: return 12;
    case 12: return 10;
    case 14: return 9;
    case 16: return 8;
    default: return 0;
    }
}

uint64_t rawRowBytes(uint32_t width, uint32_t bits) {
    const uint32_t p = unitSamples(bits);
    return (static_cast<uint64_t>(width) + p - 1) / p * 16;
}

namespace {

// A unit as two little-endian 64-bit halves; sample i of B bits taken out of
// them (the positions are constants once the loops over a unit unroll).
// Both targets are little-endian: a word of the packed layout is one load
// (about three times faster than assembling it byte by byte).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed raw words are little-endian");
inline uint64_t le64(const uint8_t *b) {
    uint64_t v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

template <uint32_t B> constexpr uint32_t unitOf() { return B == 8 ? 16 : B == 10 ? 12 : B == 12 ? 10 : B == 14 ? 9 : 8; }

template <uint32_t B> inline uint32_t sampleOf(uint64_t lo, uint64_t hi, uint32_t i) {
    const uint32_t pos = i * B;
    uint64_t v;
    if (pos + B <= 64)
        v = lo >> pos;
    else if (pos >= 64)
        v = hi >> (pos - 64);
    else
        v = lo >> pos | hi << (64 - pos);
    return static_cast<uint32_t>(v) & ((1u << B) - 1u);
}

// Calls put(k, sample) for the `width` samples of a row.
template <uint32_t B, typename Put> void eachSample(const uint8_t *in, uint32_t width, Put put) {
    constexpr uint32_t p = unitOf<B>();
    uint32_t first = 0;
    for (; first + p <= width; first += p, in += 16) {
        const uint64_t lo = le64(in), hi = le64(in + 8);
#pragma GCC unroll 16
        for (uint32_t i = 0; i < p; ++i)
            put(first + i, sampleOf<B>(lo, hi, i));
    }
    if (first < width) {
        const uint64_t lo = le64(in), hi = le64(in + 8);
        for (uint32_t i = 0; first + i < width; ++i)
            put(first + i, sampleOf<B>(lo, hi, i));
    }
}

template <uint32_t B> void unpackRowOf(const uint8_t *in, uint32_t width, uint16_t *out) {
    eachSample<B>(in, width, [out](uint32_t k, uint32_t v) { out[k] = static_cast<uint16_t>(v); });
}

// Whole units: the slots past the row's last sample are 0.
template <uint32_t B> void packRowOf(const uint16_t *in, uint32_t width, uint8_t *out) {
    constexpr uint32_t p = unitOf<B>();
    constexpr uint64_t mask = (1u << B) - 1u;
    for (uint32_t first = 0; first < width; first += p, out += 16) {
        const uint32_t n = width - first < p ? width - first : p;
        uint64_t lo = 0, hi = 0;
#pragma GCC unroll 16
        for (uint32_t i = 0; i < p; ++i) {
            const uint64_t v = i < n ? (in[first + i] & mask) : 0;
            const uint32_t pos = i * B;
            if (pos + B <= 64) {
                lo |= v << pos;
            } else if (pos >= 64) {
                hi |= v << (pos - 64);
            } else {
                lo |= v << pos;
                hi |= v >> (64 - pos);
            }
        }
        std::memcpy(out, &lo, sizeof lo);
        std::memcpy(out + 8, &hi, sizeof hi);
    }
}

// A row of B-bit samples straight into 16-bit words, each shifted up to the
// 16-bit scale (the noise reduction's usual output), the last unit's unused
// slots 0.
template <uint32_t B> void rowTo16(const uint8_t *in, uint32_t width, uint8_t *out) {
    eachSample<B>(in, width, [out](uint32_t k, uint32_t v) {
        const uint16_t word = static_cast<uint16_t>(v << (16 - B)); // little-endian, as le64
        std::memcpy(out + 2 * static_cast<size_t>(k), &word, sizeof word);
    });
    const uint64_t row = rawRowBytes(width, 16);
    memset(out + 2 * static_cast<uint64_t>(width), 0, row - 2 * static_cast<uint64_t>(width));
}

void unpackRaw(const uint8_t *in, uint32_t width, uint32_t bits, uint16_t *out) {
    switch (bits) {
    case 8: return unpackRowOf<8>(in, width, out);
    case 10: return unpackRowOf<10>(in, width, out);
    case 12: return unpackRowOf<12>(in, width, out);
    case 14: return unpackRowOf<14>(in, width, out);
    default: return unpackRowOf<16>(in, width, out);
    }
}

void packRaw(const uint16_t *in, uint32_t width, uint32_t bits, uint8_t *out) {
    switch (bits) {
    case 8: return packRowOf<8>(in, width, out);
    case 10: return packRowOf<10>(in, width, out);
    case 12: return packRowOf<12>(in, width, out);
    case 14: return packRowOf<14>(in, width, out);
    default: return packRowOf<16>(in, width, out);
    }
}

void rawRowTo16(const uint8_t *in, uint32_t width, uint32_t bits, uint8_t *out) {
    switch (bits) {
    case 8: return rowTo16<8>(in, width, out);
    case 10: return rowTo16<10>(in, width, out);
    case 12: return rowTo16<12>(in, width, out);
    case 14: return rowTo16<14>(in, width, out);
    default: return rowTo16<16>(in, width, out);
    }
}

} // namespace

void rawCopy(const RawCopy &r, const uint8_t *in, uint8_t *out) {
    const uint64_t rbIn = rawRowBytes(r.width, r.inBits), rbOut = rawRowBytes(r.width, r.outBits);
    std::vector<uint8_t> copy;
    const uintptr_t i0 = reinterpret_cast<uintptr_t>(in), o0 = reinterpret_cast<uintptr_t>(out);
    if (i0 < o0 + r.outBytes && o0 < i0 + r.inBytes) { // the same memory: read it before it is overwritten
        copy.assign(in, in + r.inBytes);
        in = copy.data();
    }
    if (r.outBits == 16) {
        for (uint32_t y = 0; y < r.rows; ++y)
            rawRowTo16(in + y * rbIn, r.width, r.inBits, out + y * rbOut);
        return;
    }
    std::vector<uint16_t> row(r.width);
    for (uint32_t y = 0; y < r.rows; ++y) {
        unpackRaw(in + y * rbIn, r.width, r.inBits, row.data());
        if (r.outBits > r.inBits)
            for (uint16_t &v : row)
                v = static_cast<uint16_t>(v << (r.outBits - r.inBits));
        else if (r.outBits < r.inBits)
            for (uint16_t &v : row)
                v = static_cast<uint16_t>(v >> (r.inBits - r.outBits));
        packRaw(row.data(), r.width, r.outBits, out + y * rbOut);
    }
}

} // namespace kz_interp
