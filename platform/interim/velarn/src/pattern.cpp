// The simulated sensor's picture: a flat background, a bar that moves along a
// strip at the bottom, and the frame number as six digits of large cells in
// the top-left corner (3 x 5 cells per digit, legible after scaling down).
// A block is painted whole when it may hold anything else; a block that still
// holds the channel's last picture gets only the strip and the digits again,
// so large pictures cost little.
#include <cstring>

#include "kz_velarn_testing.h"

namespace {

constexpr int kDigits = 6;
constexpr uint8_t kOn = 235, kOff = 16, kBack = 96, kStrip = 64, kBar = 220;

// Rows of each digit, bit 2 the left cell.
constexpr uint8_t kFont[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

uint32_t cellOf(uint32_t w, uint32_t h)
{
    uint32_t c = h / 27;
    if (w / (kDigits * 4 + 2) < c)
        c = w / (kDigits * 4 + 2);
    return c;
}

void fill(uint8_t *y, uint32_t stride, uint32_t x, uint32_t yy, uint32_t w, uint32_t h, uint8_t v)
{
    for (uint32_t r = 0; r < h; ++r)
        memset(y + static_cast<size_t>(yy + r) * stride + x, v, w);
}

} // namespace

extern "C" {

void kz_velarn_draw(uint8_t *y, uint8_t *uv, uint32_t w, uint32_t h, uint32_t stride, uint64_t n, int full)
{
    if (!y || w < 16 || h < 16)
        return;
    if (full) {
        fill(y, stride, 0, 0, w, h, kBack);
        if (uv) {
            for (uint32_t r = 0; r < h / 2; ++r) {
                uint8_t *row = uv + static_cast<size_t>(r) * stride;
                for (uint32_t x = 0; x + 1 < w; x += 2) {
                    row[x] = static_cast<uint8_t>(96 + (x * 64) / w);
                    row[x + 1] = static_cast<uint8_t>(160 - (r * 128) / h);
                }
            }
        }
    }
    // The moving bar: one eighth of the width, 1/64 of it further each frame.
    uint32_t stripH = h / 8, stripY = h - stripH, barW = w / 8;
    fill(y, stride, 0, stripY, w, stripH, kStrip);
    uint32_t x0 = static_cast<uint32_t>((n * (w / 64 ? w / 64 : 1)) % w);
    uint32_t first = x0 + barW <= w ? barW : w - x0;
    fill(y, stride, x0, stripY, first, stripH, kBar);
    if (first < barW)
        fill(y, stride, 0, stripY, barW - first, stripH, kBar);
    // The counter.
    uint32_t c = cellOf(w, h);
    if (c == 0)
        return;
    fill(y, stride, 0, 0, c * (kDigits * 4 + 1), c * 7, kOff);
    uint64_t v = n;
    for (int d = kDigits - 1; d >= 0; --d) {
        const uint8_t *glyph = kFont[v % 10];
        v /= 10;
        for (uint32_t row = 0; row < 5; ++row)
            for (uint32_t col = 0; col < 3; ++col)
                if (glyph[row] & (4u >> col))
                    fill(y, stride, c * (1 + 4 * static_cast<uint32_t>(d) + col), c * (1 + row), c, c, kOn);
    }
}

int64_t kz_velarn_read_counter(const uint8_t *y, uint32_t w, uint32_t h, uint32_t stride)
{
    uint32_t c = cellOf(w, h);
    if (!y || c == 0)
        return -1;
    int64_t n = 0;
    for (uint32_t d = 0; d < kDigits; ++d) {
        uint8_t rows[5] = {};
        for (uint32_t row = 0; row < 5; ++row)
            for (uint32_t col = 0; col < 3; ++col) {
                size_t px = static_cast<size_t>(c * (1 + row) + c / 2) * stride + c * (1 + 4 * d + col) + c / 2;
                if (y[px] > 128)
                    rows[row] = static_cast<uint8_t>(rows[row] | (4u >> col));
            }
        int digit = -1;
        for (int k = 0; k < 10; ++k)
            if (memcmp(rows, kFont[k], 5) == 0)
                digit = k;
        if (digit < 0)
            return -1;
        n = n * 10 + digit;
    }
    return n;
}

} // extern "C"
