// Canvas drawing: the software renderer and the exported drawing operations.
#include "ivps_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ivps_core.h"

namespace kzivps {

namespace {

// The internal drawing routines report a refused format, range or point list with this code.
// drawLines and the solid polygon path pass it to drvCode, which turns -10 into the region base OR
// 10.
constexpr int32_t kErrRange = -10;
// Only canvas_hband applies this cap; canvas_vband is limited by the canvas width instead.
constexpr int64_t kMaxBand = 30;     // spans of a horizontal band
constexpr int64_t kMaxLineWidth = 16; // exported operations
// The largest span list: what a 32-bit size holds, on every target alike.
constexpr uint64_t kMaxSpanBytes = UINT32_MAX;

// C++ division truncates toward zero, which already is the ceiling for a negative quotient, so
// only a positive remainder needs the extra one: 7 / 2 gives 4, -7 / 2 gives -3. A negative b
// would break this, hence the sign change in edgeSetup.
int64_t ceilDiv(int64_t a, int64_t b) // b > 0
{
    int64_t q = a / b;
    if ((a % b) != 0 && a > 0)
        ++q;
    return q;
}

int64_t ceilToInt(double v) { return static_cast<int64_t>(std::ceil(v)); }

// Writes unit `index` of the canvas when it lies inside it.
template <typename T>
void put(Pen &pen, size_t index, T v)
{
    // The index counts units of T, not bytes. A unit that fits only partly below the limit is
    // dropped whole, and memcpy keeps the write valid when the buffer is not aligned for T.
    const size_t off = index * sizeof(T);
    if (off + sizeof(T) > pen.limit)
        return;
    std::memcpy(pen.data + off, &v, sizeof(T));
}

void putByte(Pen &pen, size_t off, uint8_t v)
{
    if (off < pen.limit)
        pen.data[off] = v;
}

} // namespace

// Returns 0 or -10. The exported operations do not pass the -10 on; they answer with their own
// illegal-parameter code.
int32_t canvas_format_validity_check(uint32_t fmt)
{
    if (ivps_fmt_drawable(fmt))
        return 0;
    IVPS_LOGE("[RGN]format:%d is not supported!", static_cast<int>(fmt));
    return kErrRange;
}

// Packs a 0xRRGGBB colour into the pixel value that canvas_plot stores, keeping the high bits of
// each component. For example 0xFF8040 with alpha 0xFF becomes 0xFF84 in ARGB4444 and 0xFE08 in
// ARGB1555.
uint32_t canvas_pen_generate(uint32_t c, uint8_t a, uint32_t fmt)
{
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    switch (fmt) {
    // The value passes through unpacked: for the two YUV layouts canvas_plot takes luma from bits
    // 16 to 23 and the chroma pair from the two lower bytes, so the caller supplies YUV here, not
    // RGB. The bitmap layout ignores the value.
    case KZ_IVPS_FMT_NV12:
    case KZ_IVPS_FMT_NV21:
    case KZ_IVPS_FMT_BITMAP: return c;
    case KZ_IVPS_FMT_ARGB4444: return uint32_t(a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
    // The single alpha bit is set whatever `a` holds, as in RGBA5551 below, so these two formats
    // draw opaque pixels only.
    case KZ_IVPS_FMT_ARGB1555: return 0x8000u | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case KZ_IVPS_FMT_ARGB8888: return uint32_t(a) << 24 | (c & 0xFFFFFFu);
    case KZ_IVPS_FMT_RGBA8888: return c << 8 | a;
    case KZ_IVPS_FMT_RGBA4444: return (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | uint32_t(a >> 4);
    case KZ_IVPS_FMT_RGBA5551: return (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1u;
    default:
        IVPS_LOGE("[RGN] canvas pen can not support format:%d!", static_cast<int>(fmt));
        return 0;
    }
}

// The pen refers to the caller's pixel memory without copying it, so the buffer has to outlive the
// pen.
Pen canvas_pen_make(const KZ_IVPS_CANVAS_T &canvas, uint32_t colour, uint8_t alpha, int64_t lineWidth)
{
    Pen pen;
    pen.fmt = static_cast<uint16_t>(canvas.eFormat);
    pen.width = canvas.nW;
    pen.height = canvas.nH;
    pen.stride = canvas.nStride;
    pen.data = static_cast<uint8_t *>(canvas.pVirAddr);
    // A zero offset means the chroma plane directly follows nH rows of luma. The product is formed
    // in 64 bits so that a large stride and height cannot wrap.
    pen.uvOffset = canvas.nUVOffset ? int64_t(canvas.nUVOffset) : int64_t(canvas.nStride) * canvas.nH;
    pen.value = canvas_pen_generate(colour, alpha, canvas.eFormat);
    pen.lineWidth = lineWidth;
    return pen;
}

// Every drawing path ends here, one pixel at a time. Points outside the canvas and a null buffer
// are ignored, so callers may pass unclipped coordinates.
void canvas_plot(Pen &pen, int64_t x, int64_t y)
{
    if (!pen.data || x < 0 || y < 0 || x >= pen.width || y >= pen.height)
        return;
    // The stride counts pixels, so `at` is a pixel index; put scales it by the unit size and the
    // bitmap case divides it by 8.
    const size_t s = pen.stride, at = size_t(y) * s + size_t(x);
    const uint32_t v = pen.value;
    switch (pen.fmt) {
    case KZ_IVPS_FMT_NV12:
    case KZ_IVPS_FMT_NV21: {
        putByte(pen, at, uint8_t(v >> 16));
        // One chroma pair serves a 2 x 2 block, so plotting a pixel also recolours its three
        // neighbours. With stride 16 and a chroma offset of 128, pixel (5, 3) writes luma at 53
        // and chroma at 128 + 16 + 4 = 148 and 149.
        const size_t c = size_t(pen.uvOffset) + size_t(y / 2) * s + size_t(x & ~int64_t(1));
        const bool nv12 = pen.fmt == KZ_IVPS_FMT_NV12;
        putByte(pen, c, uint8_t(nv12 ? v >> 8 : v));
        putByte(pen, c + 1, uint8_t(nv12 ? v : v >> 8));
        break;
    }
    case KZ_IVPS_FMT_ARGB4444:
    case KZ_IVPS_FMT_ARGB1555:
    case KZ_IVPS_FMT_RGBA4444:
    case KZ_IVPS_FMT_RGBA5551: put<uint16_t>(pen, at, uint16_t(v)); break;
    case KZ_IVPS_FMT_ARGB8888:
    case KZ_IVPS_FMT_RGBA8888: put<uint32_t>(pen, at, v); break;
    case KZ_IVPS_FMT_BITMAP:
        // Bits are only ever set, lowest bit first, so drawing cannot erase: x = 10 sets bit 2 of
        // its byte.
        if (at / 8 < pen.limit)
            pen.data[at / 8] = uint8_t(pen.data[at / 8] | (1u << (x % 8)));
        break;
    default: return;
    }
    // Remembers the last point accepted; points outside the canvas and unknown formats return
    // earlier and leave the position as it was.
    pen.curX = static_cast<int16_t>(x);
    pen.curY = static_cast<int16_t>(y);
}

namespace {

// Pixels x to x + len - 1 of row y, already inside the canvas.
void rowFill(Pen &pen, int64_t x, int64_t y, int64_t len)
{
    for (int64_t i = 0; i < len; ++i)
        canvas_plot(pen, x + i, y);
}

// A span clipped to the canvas.
void spanFill(Pen &pen, int64_t x, int64_t y, int64_t len)
{
    if (y < 0 || y >= pen.height)
        return;
    // Cutting the left part must shorten the span before x moves to 0, or the right end would
    // shift: x = -3 with len 5 leaves columns 0 and 1.
    if (x < 0) {
        len += x;
        if (len <= 0)
            return;
        x = 0;
    }
    if (x >= pen.width)
        return;
    len = std::min<int64_t>(len, pen.width - x);
    rowFill(pen, x, y, len);
}

} // namespace

// Spans may lie partly or wholly outside the canvas, since each is clipped separately;
// wideline_draw_v2 and polycon_draw both hand their rows over this way.
void canvas_span_fill(Pen &pen, const Span *spans, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        spanFill(pen, spans[i].x, spans[i].y, spans[i].len);
}

// Clips the rectangle to the canvas and fills it row by row. It returns -1 for a missing canvas or
// a rectangle wholly outside, which rect_draw and wideline_draw_v2 treat as nothing to draw rather
// than as a failure.
int32_t rect_fill(Pen *pen, int64_t x, int64_t y, int64_t w, int64_t h)
{
    static const char fn[] = "rect_fill";
    IVPS_LOGI_N(fn, "%s x = %d, y = %d, w = %d, h = %d", fn, int(x), int(y), int(w), int(h));
    if (!pen || !pen->data) {
        IVPS_LOGI_N(fn, "invalid canvas!");
        return -1;
    }
    // The part left of the canvas comes off the width first: x = -4 with w = 10 becomes x = 0 with
    // w = 6.
    if (x < 0) {
        w += x;
        if (w < 1) {
            IVPS_LOGI_N(fn, "exceed left boundary!");
            return -1;
        }
        x = 0;
    }
    if (x >= pen->width) {
        IVPS_LOGI_N(fn, "exceed right boundary!");
        return -1;
    }
    if (y < 0) {
        h += y;
        if (h < 1) {
            IVPS_LOGI_N(fn, "exceed up boundary!");
            return -1;
        }
        y = 0;
    }
    if (y >= pen->height) {
        IVPS_LOGI_N(fn, "exceed down boundary!");
        return -1;
    }
    // Comparing against the space left, in 64 bits, avoids forming x + w or y + h and keeps
    // rowFill inside the canvas.
    const int64_t rows = std::min<int64_t>(h, pen->height - y), cols = std::min<int64_t>(w, pen->width - x);
    for (int64_t r = 0; r < rows; ++r)
        rowFill(*pen, x, y + r, cols);
    return 0;
}

// Fills n rows downward from y over the half-open range from the smaller to the larger x, so the
// larger end is not painted. The whole band is skipped when its first row is outside the canvas.
void canvas_hband(Pen &pen, int64_t x0, int64_t x1, int64_t y, int64_t n)
{
    if (y < 0 || y >= pen.height)
        return;
    // Equal ends give a single pixel whatever the thickness n is.
    if (x0 == x1) {
        canvas_plot(pen, x0, y);
        return;
    }
    n = std::min(n, kMaxBand);
    const int64_t x = std::min(x0, x1), len = x0 > x1 ? x0 - x1 : x1 - x0;
    for (int64_t i = 0; i < n; ++i)
        spanFill(pen, x, y + i, len);
}

// The vertical counterpart of canvas_hband: n columns to the right of x, over rows from the
// smaller y up to but not including the larger. Rows are clipped here, so rowFill needs no further
// check.
void canvas_vband(Pen &pen, int64_t y0, int64_t y1, int64_t x, int64_t n)
{
    if (x < 0 || x >= pen.width)
        return;
    if (y0 == y1) {
        canvas_plot(pen, x, y1);
        return;
    }
    const int64_t top = std::max<int64_t>(std::min(y0, y1), 0);
    const int64_t bottom = std::min<int64_t>(std::max(y0, y1), pen.height);
    const int64_t right = std::min<int64_t>(x + std::max<int64_t>(n, 0), pen.width);
    for (int64_t r = top; r < bottom; ++r)
        rowFill(pen, x, r, right - x);
}

// Draws a filled rectangle or four bands. The result is 0 in every case, even when nothing falls
// on the canvas.
int32_t rect_draw(Pen *pen, int64_t x, int64_t y, int64_t w, int64_t h, bool solid)
{
    if (!pen)
        return 0;
    if (solid) {
        rect_fill(pen, x, y, w, h);
        return 0;
    }
    if (w == 0 && h == 0) {
        canvas_plot(*pen, x, y);
        return 0;
    }
    const int64_t L = pen->lineWidth;
    canvas_hband(*pen, x, x + w, y, L);
    // The bands grow right and down from the nominal edges, so the bottom one is L longer to close
    // the corner. With x = 10, w = 20 and L = 2 the right band takes columns 30 and 31 and the
    // bottom band runs from 10 to 31.
    if (h != 0)
        canvas_hband(*pen, x, x + w + L, y + h, L);
    canvas_vband(*pen, y, y + h, x, L);
    // A zero width would put this band exactly on top of the left one, just as a zero height would
    // for the bottom band.
    if (w != 0)
        canvas_vband(*pen, y, y + h, x + w, L);
    return 0;
}

namespace {

// One boundary of a wide line: from row `row0` on, its x at row y is
// X + ceil((t + (y - row0) * p) / q) - 1 + e, the same sequence as a stepped
// edge with an error term.
struct Edge {
    int64_t row0 = 0;
    int64_t X = 0, t = 0, p = 0, q = 1, e = 0;
    // Taking the ceiling minus one gives the last pixel strictly left of the exact boundary, used
    // with e = 0 for right sides; e = 1 gives the first pixel at or after it, for left sides. A
    // boundary at exactly 5 ends a span at 4 or starts one at 5.
    int64_t xAt(int64_t y) const { return X + ceilDiv(t + (y - row0) * p, q) - 1 + e; }
};

// Describes the line x = X + ((y - Y) * p + g) / q from the first whole row at or after Y + f.
// Rows are later counted from row0, so the part of the slope up to that row is folded into t.
Edge edgeSetup(int64_t p, int64_t q, int64_t X, int64_t Y, double f, double g, int64_t e)
{
    // ceilDiv needs a positive divisor; negating p, q and g together leaves the line unchanged.
    if (q < 0) {
        p = -p;
        q = -q;
        g = -g;
    }
    Edge ed;
    const int64_t R = ceilToInt(f);
    ed.row0 = Y + R;
    ed.X = X;
    ed.t = R * p + ceilToInt(g);
    ed.p = p;
    ed.q = q;
    ed.e = e;
    return ed;
}

// The boundary of a chain of two edges at row y.
int64_t chainX(const Edge &first, const Edge &second, int64_t y) { return y < second.row0 ? first.xAt(y) : second.xAt(y); }

} // namespace

// Fills the rotated rectangle around the segment, one span per row, each bounded by a left and a
// right chain of two edges. Horizontal and vertical lines become plain rectangles. Coordinates
// equal to the width or height are accepted and clipped later; larger ones give -10.
int32_t wideline_draw_v2(Pen *pen, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1)
{
    if (!pen || !pen->data)
        return -1;
    if (x0 > pen->width || x1 > pen->width || y0 > pen->height || y1 > pen->height) {
        IVPS_LOGE("line:[(%d, %d), (%d, %d)] out of range, region:[(%d, %d), (%d, %d)]\n", x0, y0, x1, y1, 0, 0,
                  pen->width, pen->height);
        return kErrRange;
    }
    int64_t sx = x0, sy = y0, ex = x1, ey = y1;
    // Ordering the ends top to bottom, then left to right, makes dy non-negative and leaves only
    // the sign of dx to tell the cases apart.
    if (sy > ey || (sy == ey && sx > ex)) {
        std::swap(sx, ex);
        std::swap(sy, ey);
    }
    const int64_t dx = ex - sx, dy = ey - sy, W = pen->lineWidth;
    // Identical end points land here with dx = 0, so they draw nothing and still return 0.
    if (dy == 0) {
        rect_fill(pen, sx, sy - W / 2, dx, W);
        return 0;
    }
    if (dx == 0) {
        rect_fill(pen, sx - W / 2, sy, W, dy);
        return 0;
    }
    // The corners lie h away from the segment at right angles: a is their vertical distance from
    // the end point, and b / dy the horizontal distance of the long sides from the centre line.
    const double h = double(W) / 2, L = std::sqrt(double(dx) * dx + double(dy) * dy);
    const double a = h * double(dx) / L, b = h * L;
    const double c = dx > 0 ? -a : a;
    // A is the right long side, B the left one, and the caps cross the two ends at right angles.
    // For (10, 10) to (40, 50) at width 10, a = 3 and b = 250: A starts at row 7 with t = -90 +
    // 250 = 160, so its last pixel is 10 + 4 - 1 = 13, and B starts at row 13 at x = 6.
    const Edge A = edgeSetup(dx, dy, sx, sy, -a, b, 0);
    const Edge B = edgeSetup(dx, dy, sx, sy, a, -b, 1);
    const Edge capS = edgeSetup(-dy, dx, sx, sy, c, 0, dx > 0 ? 1 : 0);
    const Edge capE = edgeSetup(-dy, dx, ex, ey, c, 0, dx > 0 ? 0 : 1);
    const int64_t top = capS.row0, bottom = ey + ceilToInt(std::fabs(a));
    if (bottom <= top)
        return 0;
    // One span per row at most.
    if (uint64_t(bottom - top) > kMaxSpanBytes / sizeof(Span)) {
        IVPS_LOGE("line width %lld: %lld rows of spans cannot be sized", static_cast<long long>(W),
                  static_cast<long long>(bottom - top));
        return kErrRange;
    }
    // Rows outside the canvas give no pixel: only the others are listed.
    const int64_t lo = std::max<int64_t>(top, 0), hi = std::min<int64_t>(bottom, pen->height);
    if (hi <= lo)
        return 0;
    Span *spans = new (std::nothrow) Span[size_t(hi - lo)];
    if (!spans)
        return 0;
    // The slant decides which edge comes first. Going right, the left side follows the start cap
    // and then B, and the right side A and then the end cap; going left, the left side is B then
    // the end cap, and the right side the start cap then A.
    const Edge &l1 = dx > 0 ? capS : B, &l2 = dx > 0 ? B : capE;
    const Edge &r1 = dx > 0 ? A : capS, &r2 = dx > 0 ? capE : A;
    size_t n = 0;
    for (int64_t y = lo; y < hi; ++y) {
        // Clamping to the canvas before the narrowing to 32 bits keeps far-off edge positions of
        // flat lines from overflowing. Rows whose ends cross give no span.
        const int64_t lx = std::max<int64_t>(chainX(l1, l2, y), 0);
        const int64_t rx = std::min<int64_t>(chainX(r1, r2, y), int64_t(pen->width) - 1);
        if (lx <= rx)
            spans[n++] = Span{int32_t(lx), int32_t(y), int32_t(rx - lx + 1)};
    }
    canvas_span_fill(*pen, spans, n);
    delete[] spans;
    return 0;
}

// Fills a convex polygon given as x, y pairs: from the topmost vertex two chains walk the outline
// in opposite directions, and each row is filled between them. Either winding works, because the
// smaller x is taken as the left end.
int32_t polycon_draw(Pen *pen, const double *xy, size_t n)
{
    static const char fn[] = "polycon_draw";
    if (!pen || !xy || n < 3) {
        IVPS_LOGE_N(fn, "error ret:%d", 255);
        return kErrRange;
    }
    auto X = [&](size_t i) { return xy[2 * i]; };
    auto Y = [&](size_t i) { return xy[2 * i + 1]; };
    size_t topV = 0;
    double ymax = Y(0);
    for (size_t i = 1; i < n; ++i) {
        if (Y(i) < Y(topV))
            topV = i;
        ymax = std::max(ymax, Y(i));
    }
    // Rows run from the top up to but not including ymax: y from 2 to 6 gives rows 2 to 5. A
    // polygon lying flat on a whole row has no rows and is refused.
    const int64_t firstRow = ceilToInt(Y(topV)), lastRow = ceilToInt(ymax - 1);
    const int64_t rows = lastRow - firstRow + 1;
    if (rows <= 0) {
        IVPS_LOGE_N(fn, "error ret:%d", 255);
        return kErrRange;
    }
    Span *spans = new (std::nothrow) Span[size_t(rows)];
    int *visits = new (std::nothrow) int[n]();
    if (!spans || !visits) {
        delete[] spans;
        delete[] visits;
        IVPS_LOGE_N(fn, "error ret:%d", 254);
        return kErrRange;
    }
    // Both chains leave from the top vertex, so it must be passable twice; every other vertex is
    // closed after one visit, which stops the chains from walking on past each other.
    visits[topV] = -1;
    struct Chain {
        size_t v;
        double x, slope;
    };
    Chain left{topV, X(topV), 0}, right{topV, X(topV), 0};
    auto fwd = [&](size_t i) { return (i + 1) % n; };
    auto back = [&](size_t i) { return i == 0 ? n - 1 : i - 1; };
    constexpr double kEps = 1e-6;
    double y = double(firstRow);
    size_t count = 0;
    // A convex polygon ends in a few steps per vertex; the bound keeps any
    // other point list from looping.
    for (size_t guard = 0; guard < 4 * n + size_t(rows) + 8; ++guard) {
        for (int side = 0; side < 2; ++side) {
            Chain &ch = side == 0 ? left : right;
            const size_t v = ch.v;
            if ((y >= Y(v) || std::fabs(y - Y(v)) < kEps) && visits[v] != 1) {
                ++visits[v];
                const size_t next = side == 0 ? fwd(v) : back(v);
                // A horizontal edge would divide by zero; the chain just moves to its far end and
                // takes the slope from the next edge.
                if (Y(next) != Y(v)) {
                    ch.slope = (X(next) - X(v)) / (Y(next) - Y(v));
                    // The row usually lies a little below the vertex, so x is advanced by that
                    // fraction instead of starting at the vertex itself.
                    ch.x = X(v) + ch.slope * std::max(0.0, y - Y(v));
                }
                ch.v = next;
            }
        }
        const double hh = std::min(Y(left.v), Y(right.v)) - y;
        if (hh >= kEps) {
            // Whole rows up to the nearer next vertex. A remaining fraction still gets one row,
            // since otherwise y would stop advancing.
            int64_t steps = static_cast<int64_t>(hh);
            if (steps == 0)
                steps = 1;
            for (int64_t s = 0; s < steps && count < size_t(rows); ++s) {
                const int64_t a = ceilToInt(std::min(left.x, right.x)), b = ceilToInt(std::max(left.x, right.x));
                // The clamp leaves one column beyond each side, enough for the 32-bit span fields;
                // canvas_span_fill does the exact clipping. The span excludes its right end, so
                // 2.3 to 6.0 fills columns 3 to 5.
                const int64_t ca = std::max<int64_t>(a, -1), cb = std::min<int64_t>(b, int64_t(pen->width) + 1);
                spans[count++] = Span{int32_t(ca), int32_t(y), int32_t(std::max<int64_t>(cb - ca, 0))};
                left.x += left.slope;
                right.x += right.slope;
                y += 1;
            }
        } else if (visits[left.v] > 0 && visits[right.v] > 0) {
            break;
        }
        if (y > double(lastRow) || count >= size_t(rows))
            break;
    }
    canvas_span_fill(*pen, spans, count);
    delete[] spans;
    delete[] visits;
    return 0;
}

// Midpoint circle: i counts up while r shrinks, and each step mirrors one octant to the others.
// The pen's line width plays no part, and a negative radius draws nothing.
void draw_circle(Pen &pen, int64_t cx, int64_t cy, int64_t r, bool filled)
{
    // Handles one symmetric pair on row y. An outline plots both ends; a filled row covers xl up
    // to but not including xr, except that a single column is still painted.
    auto piece = [&](int64_t y, int64_t xl, int64_t xr) {
        if (filled) {
            if (xr == xl)
                spanFill(pen, xl, y, 1);
            else
                spanFill(pen, xl, y, xr - xl);
        } else {
            canvas_plot(pen, xl, y);
            if (xr != xl)
                canvas_plot(pen, xr, y);
        }
    };
    // c is the midpoint decision value and e the amount it grows when r steps inward, kept equal
    // to 5 + 2 * (i - r). For r = 3 the pairs (i, r) visited are (0, 3), (1, 3) and (2, 2).
    int64_t i = 0, c = 1 - r, e = 5 - 2 * r;
    while (r >= i) {
        piece(cy + r, cx - i, cx + i);
        // The three tests skip mirror images that coincide: rows at r = 0, both halves on the
        // diagonal, and the centre row at i = 0.
        if (r != 0)
            piece(cy - r, cx - i, cx + i);
        if (i != r) {
            piece(cy + i, cx - r, cx + r);
            if (i != 0)
                piece(cy - i, cx - r, cx + r);
        }
        if (c < 0) {
            c += 2 * i + 3;
            e += 2;
        } else {
            r -= 1;
            // e must be added before it is updated, as it belongs to the step just taken; it then
            // grows by 4 because i and r both move.
            c += e;
            e += 4;
        }
        i += 1;
    }
}

} // namespace kzivps

using namespace kzivps;

namespace {

// The pen of an exported operation: line width 0 taken as 1, at most 16.
Pen exportedPen(const KZ_IVPS_CANVAS_T &canvas, const KZ_IVPS_DRAW_ATTR_T &attr)
{
    int64_t w = attr.nLineWidth ? attr.nLineWidth : 1;
    return canvas_pen_make(canvas, attr.nColor, attr.nAlpha, std::min(w, kMaxLineWidth));
}

// The wide lines between consecutive points (and back to the first when
// `closed`): 0, or the first failing line's code.
int32_t drawLines(const char *fn, Pen &pen, const KZ_IVPS_POINT_T *pts, uint32_t n, bool closed)
{
    // The open form needs at least one point, or n - 1 would wrap; KZ_IVPS_DrawLine guarantees
    // two.
    const uint32_t segs = closed ? n : n - 1;
    for (uint32_t i = 0; i < segs; ++i) {
        const KZ_IVPS_POINT_T &a = pts[i], &b = pts[(i + 1) % n];
        const int32_t r = wideline_draw_v2(&pen, a.nX, a.nY, b.nX, b.nY);
        if (r == 0)
            continue;
        // An ignorable error ends the whole sequence as a success, leaving the remaining segments
        // undrawn. Segments before a failing one stay on the canvas.
        if (drvIgnored(r))
            return 0;
        IVPS_LOGE_N(fn, "RGN RET error ret = -%x", static_cast<unsigned>(-r));
        return drvCode(KZ_ERR_IVPS_RGN_BASE, r);
    }
    return 0;
}

} // namespace

extern "C" {

int32_t KZ_IVPS_DrawLine(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr, const KZ_IVPS_POINT_T tPoint[],
                         uint32_t nPointNum)
{
    if (!ptCanvas || !tPoint) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    if (nPointNum < 2) {
        IVPS_LOGE("[RGN] DrawLine should have 2 points at least!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    if (canvas_format_validity_check(ptCanvas->eFormat) != 0) {
        IVPS_LOGE("[RGN] DrawLine can not support format:%x!", ptCanvas->eFormat);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    Pen pen = exportedPen(*ptCanvas, tAttr);
    return drawLines(__func__, pen, tPoint, nPointNum, false);
}

int32_t KZ_IVPS_DrawPolygon(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr,
                            const KZ_IVPS_POINT_T tPoint[], uint32_t nPointNum)
{
    if (!ptCanvas || !tPoint) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    if (nPointNum < 3) {
        IVPS_LOGE("[RGN] DrawPolygon should have 3 points at least!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    if (canvas_format_validity_check(ptCanvas->eFormat) != 0) {
        IVPS_LOGE("[RGN] DrawPolygon can not support format:%x!", ptCanvas->eFormat);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    Pen pen = exportedPen(*ptCanvas, tAttr);
    if (tAttr.bSolid) {
        std::vector<double> xy(size_t(nPointNum) * 2);
        for (uint32_t i = 0; i < nPointNum; ++i) {
            // Solid polygons read coordinates as signed, so 0xFFFF means -1 and is clipped,
            // whereas the outline path below passes it on unsigned.
            xy[2 * i] = static_cast<int16_t>(tPoint[i].nX);
            xy[2 * i + 1] = static_cast<int16_t>(tPoint[i].nY);
        }
        const int32_t r = polycon_draw(&pen, xy.data(), nPointNum);
        if (r != 0) {
            IVPS_LOGE("RGN RET error ret = -%x", static_cast<unsigned>(-r));
            return drvCode(KZ_ERR_IVPS_RGN_BASE, r);
        }
        return 0;
    }
    return drawLines(__func__, pen, tPoint, nPointNum, true);
}

int32_t KZ_IVPS_DrawCircle(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr, int32_t nCenter,
                           int32_t nRadius)
{
    if (!ptCanvas) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    Pen pen = exportedPen(*ptCanvas, tAttr);
    // The centre is packed with x in the low and y in the high 16 bits, both signed: 0x0014000A
    // means (10, 20). A centre outside the canvas is allowed.
    const int16_t cx = static_cast<int16_t>(nCenter & 0xFFFF);
    const int16_t cy = static_cast<int16_t>((static_cast<uint32_t>(nCenter) >> 16) & 0xFFFF);
    draw_circle(pen, cx, cy, nRadius, tAttr.bSolid != 0);
    return 0;
}

int32_t KZ_IVPS_DrawRect(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr, KZ_IVPS_RECT_T tRect)
{
    if (!ptCanvas) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    if (canvas_format_validity_check(ptCanvas->eFormat) != 0) {
        IVPS_LOGE("[RGN] DrawRect can not support format:%x!", ptCanvas->eFormat);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    Pen pen = exportedPen(*ptCanvas, tAttr);
    // rect_draw yields 0 in every case, so a rectangle entirely off the canvas still counts as
    // success.
    rect_draw(&pen, tRect.nX, tRect.nY, tRect.nW, tRect.nH, tAttr.bSolid != 0);
    return 0;
}

} // extern "C"
