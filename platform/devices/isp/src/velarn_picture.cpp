// The simulated sensor's scene as an NV12 picture, and the frame number read
// back from a picture of it: the colour bars moving along the top half, the
// six grey patches below them, and in the bottom quarter the frame number as
// six 5 x 7 digits of square cells, cell c = min(w / 36, h / 32), the first
// row c below three quarters of the height, digit i from x = c + 6 i c (the
// sensor's own geometry, so that a frame that went through the ISP and any
// scaling reads back too).
#include <cstdio>
#include <cstring>

#include "isp_sim_scene.h"
#include "kz_sns_sim_regs.h"
#include "kz_velarn_testing.h"

namespace {

constexpr uint32_t kMotion = 4; // pixels a frame, the simulated sensor's default

using kzsim::kBars;
using kzsim::kFont;
using kzsim::kPatches;

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited range of a reflectance triple (0..1023).
Yuv yuvOf(const uint16_t rgb[3])
{
    const double r = rgb[0] / 1023.0, g = rgb[1] / 1023.0, b = rgb[2] / 1023.0;
    const double y = 16 + 65.481 * r + 128.553 * g + 24.966 * b;
    const double u = 128 - 37.797 * r - 74.203 * g + 112.0 * b;
    const double v = 128 + 112.0 * r - 93.786 * g - 18.214 * b;
    return {static_cast<uint8_t>(y + 0.5), static_cast<uint8_t>(u + 0.5), static_cast<uint8_t>(v + 0.5)};
}

uint32_t cellOf(uint32_t w, uint32_t h)
{
    uint32_t c = w / 36 < h / 32 ? w / 36 : h / 32;
    return c ? c : 1;
}

// One row span [x0, x1) of luma and, on even rows, of chroma.
void span(uint8_t *yRow, uint8_t *uvRow, uint32_t x0, uint32_t x1, const Yuv &c)
{
    if (x1 <= x0)
        return;
    memset(yRow + x0, c.y, x1 - x0);
    if (uvRow)
        for (uint32_t x = x0 & ~1u; x < x1; x += 2) {
            uvRow[x] = c.u;
            uvRow[x + 1] = c.v;
        }
}

} // namespace

extern "C" {

void kz_velarn_draw(uint8_t *y, uint8_t *uv, uint32_t w, uint32_t h, uint32_t stride, uint64_t n, int full)
{
    if (!y || w < 16 || h < 16)
        return;
    w &= ~1u;
    Yuv bars[SNS_SIM_BAR_NUM], patches[SNS_SIM_PATCH_NUM];
    for (uint32_t b = 0; b < SNS_SIM_BAR_NUM; ++b)
        bars[b] = yuvOf(kBars[b]);
    for (uint32_t p = 0; p < SNS_SIM_PATCH_NUM; ++p) {
        const uint16_t g[3] = {kPatches[p], kPatches[p], kPatches[p]};
        patches[p] = yuvOf(g);
    }
    const uint16_t blackRgb[3] = {30, 30, 30}, whiteRgb[3] = {900, 900, 900};
    const Yuv black = yuvOf(blackRgb), white = yuvOf(whiteRgb);
    const uint32_t barW = w / SNS_SIM_BAR_NUM ? w / SNS_SIM_BAR_NUM : 1;
    const uint32_t shift = static_cast<uint32_t>((n * kMotion) % w);
    const uint32_t c = cellOf(w, h), top = 3 * h / 4 + c;
    char digits[SNS_SIM_DIGITS + 1];
    snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(n % 1000000));
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t *yRow = y + static_cast<size_t>(r) * stride;
        uint8_t *uvRow = uv && !(r & 1) ? uv + static_cast<size_t>(r / 2) * stride : nullptr;
        if (r < h / 2) {
            // The bars move; every row of them is drawn again.
            for (uint32_t x = 0; x < w;) {
                const uint32_t src = (x + w - shift) % w;
                const uint32_t b = src / barW < SNS_SIM_BAR_NUM ? src / barW : SNS_SIM_BAR_NUM - 1;
                const uint32_t end = b == SNS_SIM_BAR_NUM - 1 ? w : (b + 1) * barW;
                uint32_t len = end - src;
                if (x + len > w)
                    len = w - x;
                span(yRow, uvRow, x, x + len, bars[b]);
                x += len;
            }
        } else if (r < 3 * h / 4) {
            if (!full)
                continue;
            const uint32_t pw = w / SNS_SIM_PATCH_NUM ? w / SNS_SIM_PATCH_NUM : 1;
            for (uint32_t p = 0; p < SNS_SIM_PATCH_NUM; ++p)
                span(yRow, uvRow, p * pw, p == SNS_SIM_PATCH_NUM - 1 ? w : (p + 1) * pw, patches[p]);
        } else {
            const uint32_t fr = r >= top ? (r - top) / c : 7;
            if (fr >= 7) {
                if (full)
                    span(yRow, uvRow, 0, w, black);
                continue;
            }
            span(yRow, uvRow, 0, w, black);
            for (int i = 0; i < SNS_SIM_DIGITS; ++i) {
                const uint32_t left = c + static_cast<uint32_t>(i) * 6 * c;
                for (uint32_t col = 0; col < 5; ++col) {
                    const uint32_t cx = left + col * c;
                    if (cx + c > w)
                        break;
                    if ((kFont[digits[i] - '0'][fr] >> (4 - col)) & 1u)
                        span(yRow, uvRow, cx, cx + c, white);
                }
            }
        }
    }
}

// The cells' centres are sampled for cell sizes around the picture's own:
// a picture scaled from another size carries the cells of that size, which
// the integer cell of the smaller size misses by a few pixels at the last
// digits. A reading counts when every digit is one of the glyphs, the
// luma of the cells split at half-way between the darkest and the
// brightest, with enough contrast between them.
int64_t kz_velarn_read_counter(const uint8_t *y, uint32_t w, uint32_t h, uint32_t stride)
{
    if (!y || w < 36 || h < 32)
        return -1;
    const double c0 = w / 36 < h / 32 ? w / 36 : h / 32;
    for (int step = 0; step <= 80; ++step) {
        // 0, +0.05, -0.05, +0.1, ... : the nearest cell sizes first.
        const double c = c0 + (step % 2 ? 1 : -1) * ((step + 1) / 2) * 0.05;
        if (c < 1)
            continue;
        const double top = 3.0 * h / 4 + c;
        // Only the cells' centres are read: they have to lie in the picture
        // (a picture scaled by a little more across than down puts the last
        // row's lower edge past the bottom).
        if (top + 6.5 * c >= h || 35.5 * c >= w)
            continue;
        uint8_t lum[SNS_SIM_DIGITS][7][5];
        uint8_t lo = 255, hi = 0;
        for (int i = 0; i < SNS_SIM_DIGITS; ++i)
            for (int fr = 0; fr < 7; ++fr)
                for (int col = 0; col < 5; ++col) {
                    const uint32_t px = static_cast<uint32_t>(c * (1 + 6 * i + col) + c / 2);
                    const uint32_t py = static_cast<uint32_t>(top + c * fr + c / 2);
                    const uint8_t v = y[static_cast<size_t>(py) * stride + px];
                    lum[i][fr][col] = v;
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
        if (hi - lo < 40)
            continue;
        const uint8_t mid = static_cast<uint8_t>((lo + hi) / 2);
        int64_t n = 0;
        bool ok = true;
        for (int i = 0; i < SNS_SIM_DIGITS && ok; ++i) {
            uint8_t rows[7] = {};
            for (int fr = 0; fr < 7; ++fr)
                for (int col = 0; col < 5; ++col)
                    if (lum[i][fr][col] > mid)
                        rows[fr] = static_cast<uint8_t>(rows[fr] | (0x10u >> col));
            int digit = -1;
            for (int k = 0; k < 10; ++k)
                if (memcmp(rows, kFont[k], 7) == 0)
                    digit = k;
            if (digit < 0)
                ok = false;
            n = n * 10 + digit;
        }
        if (ok)
            return n;
    }
    return -1;
}

} // extern "C"
