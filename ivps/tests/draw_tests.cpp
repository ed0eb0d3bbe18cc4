// Canvas drawing: pixel values of every drawable layout, the coverage of
// lines, rectangles, polygons and circles, argument rules, and canvases that
// nothing drawn ever reaches outside of.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kz_ivps.h"
#include "kz_test.h"

namespace {

// Draws lines, rectangles, polygons and circles on small canvases and compares the touched pixels
// with hand-written or computed sets. TestCanvas supplies zeroed picture memory between two guard
// areas; px and covered read it back, and guardsIntact tells whether a write left the picture.
// Because the memory starts at zero, a pixel counts as drawn when its value is non-zero, so shape
// tests draw with non-zero colours. Most tests walk a table of cases, while the last ones use
// seeded random input.
constexpr size_t kGuard = 256;
constexpr uint8_t kGuardByte = 0x5A;

// Formats that are not listed count as one byte. That includes 65, on which the tests expect no
// drawing at all.
uint32_t bytesPerPixel(uint32_t fmt)
{
    switch (fmt) {
    case 71:
    case 73: return 4;
    case 69:
    case 70:
    case 80:
    case 81: return 2;
    default: return 1;
    }
}

// A canvas in ordinary memory with guard bytes on both sides.
struct TestCanvas {
    // Points into buf, so anything that reallocates buf must set pVirAddr again.
    KZ_IVPS_CANVAS_T c{};
    std::vector<uint8_t> buf;
    size_t bytes = 0;

    TestCanvas(uint32_t fmt, uint16_t w, uint16_t h, uint32_t stride = 0)
    {
        stride = stride ? stride : w;
        // The two YUV layouts add half the luma size for interleaved chroma; format 82 packs eight
        // pixels into a byte. 64 x 32 takes 3072 bytes in the first case and 256 in the second.
        if (fmt == 1 || fmt == 2)
            bytes = size_t(stride) * h * 3 / 2;
        else if (fmt == 82)
            bytes = size_t(stride) * h / 8;
        else
            bytes = size_t(stride) * h * bytesPerPixel(fmt);
        buf.assign(bytes + 2 * kGuard, kGuardByte);
        // Clears the picture and leaves the guards at their byte, which guardsIntact relies on.
        std::memset(data(), 0, bytes);
        c.pVirAddr = data();
        c.nStride = stride;
        c.nW = w;
        c.nH = h;
        c.eFormat = fmt;
    }
    uint8_t *data() { return buf.data() + kGuard; }
    const uint8_t *data() const { return buf.data() + kGuard; }
    // Returns the raw stored value: luma for the YUV layouts, a single bit for format 82.
    uint32_t px(uint32_t x, uint32_t y) const
    {
        const size_t at = size_t(y) * c.nStride + x;
        // Taking the bit from x alone matches the byte index only while the stride is a multiple
        // of 8.
        if (c.eFormat == 82)
            return (data()[at / 8] >> (x % 8)) & 1;
        // Starts at 0 so that the bytes a short pixel does not fill stay clear; on a little-endian
        // machine the first byte in memory is the lowest.
        uint32_t v = 0;
        std::memcpy(&v, data() + at * bytesPerPixel(c.eFormat), bytesPerPixel(c.eFormat));
        return v;
    }
    // Scans the visible width, so pixels written between nW and the stride do not show up here.
    std::set<std::pair<int, int>> covered() const
    {
        std::set<std::pair<int, int>> s;
        for (uint32_t y = 0; y < c.nH; ++y)
            for (uint32_t x = 0; x < c.nW; ++x)
                if (px(x, y))
                    s.insert({int(x), int(y)});
        return s;
    }
    bool guardsIntact() const
    {
        // One index walks both guards: the front one from the start of buf, the back one from the
        // end of the picture.
        for (size_t i = 0; i < kGuard; ++i)
            if (buf[i] != kGuardByte || buf[kGuard + bytes + i] != kGuardByte)
                return false;
        return true;
    }
};

// The defaults give an opaque outline one pixel wide.
KZ_IVPS_DRAW_ATTR_T attr(uint32_t colour, uint8_t alpha = 0xFF, uint16_t width = 1, bool solid = false)
{
    KZ_IVPS_DRAW_ATTR_T a{};
    a.nColor = colour;
    a.nAlpha = alpha;
    a.nLineWidth = width;
    a.bSolid = solid ? 1 : 0;
    return a;
}

// Being sets, overlapping boxes can be merged without counting a pixel twice; an end below its
// start gives an empty set.
std::set<std::pair<int, int>> box(int x0, int y0, int x1, int y1) // inclusive
{
    std::set<std::pair<int, int>> s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            s.insert({x, y});
    return s;
}

TEST(IvpsDraw, EveryDrawableLayoutHoldsItsPixelValue)
{
    // The values show how colour and alpha are packed. Format 69 keeps four bits each of alpha, R,
    // G and B: 0xFF8040 with alpha 0x80 becomes 0x8F84. Format 80 puts alpha last, giving 0xF848.
    // Formats 70 and 81 have a single alpha bit that is expected to be set even for alpha 0, so
    // both alphas give the same value.
    struct Case {
        uint32_t fmt, colour;
        uint8_t alpha;
        uint32_t value;
    } cases[] = {
        {69, 0xFF8040, 0x80, 0x8F84},     {70, 0xFF8040, 0x00, 0xFE08},     {70, 0xFF8040, 0xFF, 0xFE08},
        {71, 0xFF8040, 0x80, 0x80FF8040}, {73, 0xFF8040, 0x80, 0xFF804080}, {80, 0xFF8040, 0x80, 0xF848},
        {81, 0xFF8040, 0x00, 0xFC11},     {81, 0xFF8040, 0xFF, 0xFC11},     {71, 0x123456, 0x00, 0x00123456},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fmt);
        TestCanvas cv(k.fmt, 16, 8);
        KZ_IVPS_RECT_T r{3, 2, 1, 1};
        EXPECT_EQ(KZ_IVPS_DrawRect(&cv.c, attr(k.colour, k.alpha, 1, true), r), 0);
        EXPECT_EQ(cv.px(3, 2), k.value);
        // Together with the value check this proves that the 1 x 1 rectangle touched no
        // neighbouring pixel.
        EXPECT_EQ(cv.covered().size(), 1u);
        EXPECT_TRUE(cv.guardsIntact());
    }
}

TEST(IvpsDraw, YuvPixelsWriteLumaAndTheirChromaPair)
{
    for (uint32_t fmt : {1u, 2u}) {
        SCOPED_TRACE(fmt);
        // Twice the width, so code that steps rows by width instead of stride would miss the
        // expected bytes.
        const uint32_t stride = 32;
        TestCanvas cv(fmt, 16, 8, stride);
        // The colour holds Y, U and V from the high byte down: A0, 10, 20.
        EXPECT_EQ(KZ_IVPS_DrawRect(&cv.c, attr(0x00A01020, 0xFF, 1, true), KZ_IVPS_RECT_T{3, 5, 1, 1}), 0);
        const uint8_t *d = cv.data();
        // Chroma is halved both ways: pixel (3, 5) falls in pair row 2, column 1, so its pair
        // starts at 256 + 64 + 2 = 322.
        const size_t chroma = size_t(stride) * 8 + 2 * stride + 2;
        EXPECT_EQ(d[5 * stride + 3], 0xA0);
        EXPECT_EQ(d[chroma], fmt == 1 ? 0x10 : 0x20);
        EXPECT_EQ(d[chroma + 1], fmt == 1 ? 0x20 : 0x10);
        size_t written = 0;
        for (size_t i = 0; i < cv.bytes; ++i)
            written += d[i] != 0;
        // One luma and two chroma bytes; the count works because none of the three values is 0.
        EXPECT_EQ(written, 3u);
    }
    // A chroma offset of its own.
    TestCanvas cv(1, 16, 8, 16);
    // With the shifted offset the chroma plane ends at 160 + 64 = 224, past the 192 picture bytes,
    // so the buffer is enlarged first.
    cv.buf.resize(cv.buf.size() + 64, kGuardByte);
    // The resize may have moved the buffer, which would leave the old address dangling.
    cv.c.pVirAddr = cv.data();
    cv.c.nUVOffset = 16 * 8 + 32;
    EXPECT_EQ(KZ_IVPS_DrawRect(&cv.c, attr(0x00A01020, 0xFF, 1, true), KZ_IVPS_RECT_T{0, 0, 1, 1}), 0);
    // The pair lands at the given offset 160, and the default place at 128 stays untouched.
    EXPECT_EQ(cv.data()[16 * 8 + 32], 0x10);
    EXPECT_EQ(cv.data()[16 * 8], 0);
}

TEST(IvpsDraw, ShapesCoverWhatTheirRulesSay)
{
    using Pixels = std::set<std::pair<int, int>>;
    // Row y holds 10 - y pixels, from ten in row 0 to one in row 9; pixels on the slanted edge x +
    // y = 10 are left out.
    auto tri = []() {
        Pixels s;
        for (int y = 0; y <= 9; ++y)
            for (int x = 0; x < 10 - y; ++x)
                s.insert({x, y});
        return s;
    };
    // For a 20 x 10 rectangle at (10, 10) with width 2, the right strip starts at column 30 and
    // the bottom one at row 20. The top strip ends at 29 and the right strip completes the corner,
    // so the outer box spans columns 10-31 and rows 10-21.
    auto outline = []() {
        Pixels s = box(10, 10, 29, 11), b = box(10, 20, 31, 21), l = box(10, 10, 11, 19), r = box(30, 10, 31, 19);
        s.insert(b.begin(), b.end());
        s.insert(l.begin(), l.end());
        s.insert(r.begin(), r.end());
        return s;
    };
    struct Case {
        const char *what;
        std::function<int32_t(TestCanvas &)> draw;
        Pixels want;
    } cases[] = {
        {"horizontal line of width 4",
         [](TestCanvas &cv) {
             // Given from right to left on purpose: the larger end is excluded whichever point
             // comes first, so columns 10-19 are drawn. Width 4 covers two rows above the line,
             // the line's own row and one below.
             KZ_IVPS_POINT_T p[] = {{20, 10}, {10, 10}};
             return KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF, 0xFF, 4), p, 2);
         },
         box(10, 8, 19, 11)},
        {"vertical line of width 3",
         [](TestCanvas &cv) {
             // An odd width is centred: 3 / 2 = 1 column on either side of column 5. The end row 9
             // is excluded.
             KZ_IVPS_POINT_T p[] = {{5, 2}, {5, 9}};
             return KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF, 0xFF, 3), p, 2);
         },
         box(4, 2, 6, 8)},
        {"line of width 0 is one pixel wide",
         [](TestCanvas &cv) {
             KZ_IVPS_POINT_T p[] = {{0, 3}, {6, 3}};
             return KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF, 0xFF, 0), p, 2);
         },
         box(0, 3, 5, 3)},
        {"line width above 16 is 16",
         [](TestCanvas &cv) {
             // The cap of 16 gives rows 20 - 8 = 12 to 27; an uncapped 40 would cover the canvas
             // from row 0 to row 39.
             KZ_IVPS_POINT_T p[] = {{10, 20}, {12, 20}};
             return KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF, 0xFF, 40), p, 2);
         },
         box(10, 12, 11, 27)},
        {"a single point draws nothing",
         [](TestCanvas &cv) {
             // Equal ends leave a half-open span of length 0, so even the start pixel stays clear.
             KZ_IVPS_POINT_T p[] = {{7, 7}, {7, 7}};
             return KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF), p, 2);
         },
         {}},
        {"line ending on the far edge",
         [](TestCanvas &cv) {
             // x = 64 equals the canvas width and is accepted as an end point; being exclusive, it
             // makes column 63 the last one drawn.
             KZ_IVPS_POINT_T p[] = {{60, 47}, {64, 47}};
             return KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF, 0xFF, 2), p, 2);
         },
         box(60, 46, 63, 47)},
        {"outline rectangle grows right and down",
         [](TestCanvas &cv) { return KZ_IVPS_DrawRect(&cv.c, attr(0xFFFFFF, 0xFF, 2), KZ_IVPS_RECT_T{10, 10, 20, 10}); },
         outline()},
        {"solid rectangle",
         [](TestCanvas &cv) {
             // The line width of 5 has no effect on a solid rectangle, which covers exactly 4 x 2
             // pixels.
             return KZ_IVPS_DrawRect(&cv.c, attr(0xFFFFFF, 0xFF, 5, true), KZ_IVPS_RECT_T{2, 3, 4, 2});
         },
         box(2, 3, 5, 4)},
        {"solid rectangle clipped at the corner",
         [](TestCanvas &cv) {
             // Columns 64-79 and rows 48-64 fall outside the 64 x 48 canvas and are dropped
             // without an error.
             return KZ_IVPS_DrawRect(&cv.c, attr(0xFFFFFF, 0xFF, 1, true), KZ_IVPS_RECT_T{60, 45, 20, 20});
         },
         box(60, 45, 63, 47)},
        {"rectangle of no size is a pixel",
         [](TestCanvas &cv) { return KZ_IVPS_DrawRect(&cv.c, attr(0xFFFFFF), KZ_IVPS_RECT_T{9, 9, 0, 0}); },
         box(9, 9, 9, 9)},
        {"filled triangle",
         [](TestCanvas &cv) {
             KZ_IVPS_POINT_T p[] = {{0, 0}, {10, 0}, {0, 10}};
             return KZ_IVPS_DrawPolygon(&cv.c, attr(0xFFFFFF, 0xFF, 1, true), p, 3);
         },
         tri()},
        {"filled square",
         [](TestCanvas &cv) {
             // Right and bottom edges are exclusive, so neighbouring polygons that share an edge
             // do not overlap.
             KZ_IVPS_POINT_T p[] = {{20, 20}, {30, 20}, {30, 25}, {20, 25}};
             return KZ_IVPS_DrawPolygon(&cv.c, attr(0xFFFFFF, 0xFF, 1, true), p, 4);
         },
         box(20, 20, 29, 24)},
        {"outline triangle of axis lines and a diagonal",
         [](TestCanvas &cv) {
             // The empty set given for this case is never compared; the loop below treats this
             // shape separately.
             KZ_IVPS_POINT_T p[] = {{10, 10}, {20, 10}, {10, 20}};
             return KZ_IVPS_DrawPolygon(&cv.c, attr(0xFFFFFF, 0xFF, 1), p, 3);
         },
         {}},
        {"circle of radius 0, filled",
         [](TestCanvas &cv) {
             // The centre is packed with y in the high half and x in the low half, here x = 30 and
             // y = 20.
             return KZ_IVPS_DrawCircle(&cv.c, attr(0xFFFFFF, 0xFF, 1, true), (20 << 16) | 30, 0);
         },
         box(30, 20, 30, 20)},
        {"filled circle of radius 2",
         [](TestCanvas &cv) {
             // Filled spans are half-open, so the middle rows stop at column 31, while the outline
             // of the same circle also marks column 32.
             return KZ_IVPS_DrawCircle(&cv.c, attr(0xFFFFFF, 0xFF, 1, true), (20 << 16) | 30, 2);
         },
         [] {
             // Rows cy +- 2 from cx - 1 (length 2), rows cy +- 1 and cy from cx - 2 (length 4).
             Pixels s = box(29, 18, 30, 18), b = box(29, 22, 30, 22), m = box(28, 19, 31, 21);
             s.insert(b.begin(), b.end());
             s.insert(m.begin(), m.end());
             return s;
         }()},
        {"outline circle of radius 2",
         [](TestCanvas &cv) { return KZ_IVPS_DrawCircle(&cv.c, attr(0xFFFFFF), (20 << 16) | 30, 2); },
         Pixels{{30, 18}, {29, 18}, {31, 18}, {30, 22}, {29, 22}, {31, 22}, {28, 19}, {32, 19}, {28, 20}, {32, 20},
                {28, 21}, {32, 21}}},
        {"circle around a negative centre is clipped",
         [](TestCanvas &cv) {
             // Both halves read as -1, so the centre is (-1, -1). Row 0 is cy + 1 and spans
             // columns -3 to 0, which leaves pixel (0, 0); row 1 spans -2 to -1 and vanishes.
             return KZ_IVPS_DrawCircle(&cv.c, attr(0xFFFFFF, 0xFF, 1, true), int32_t(0xFFFFFFFFu), 2);
         },
         Pixels{{0, 0}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TestCanvas cv(71, 64, 48);
        EXPECT_EQ(k.draw(cv), 0);
        // Chosen by the start of the case's text, so renaming that case would send it to the exact
        // comparison with an empty set.
        if (std::string(k.what).find("outline triangle") == 0) {
            // Axis edges exactly, the diagonal within the triangle's hull.
            const Pixels got = cv.covered();
            for (auto p : box(10, 10, 19, 10))
                EXPECT_TRUE(got.count(p)) << p.first << "," << p.second;
            for (auto p : box(10, 10, 10, 19))
                EXPECT_TRUE(got.count(p)) << p.first << "," << p.second;
            // The diagonal runs along x + y = 30; the limits of 9 and 31 leave one pixel of slack
            // for how it is rasterised.
            for (auto p : got)
                EXPECT_TRUE(p.first >= 9 && p.second >= 9 && p.first + p.second <= 31) << p.first << "," << p.second;
        } else {
            EXPECT_EQ(cv.covered(), k.want);
        }
        EXPECT_TRUE(cv.guardsIntact());
    }
}

// A diagonal wide line covers the pixels inside its quadrilateral: nothing
// outside the closed shape, everything strictly inside it.
TEST(IvpsDraw, DiagonalWideLinesFillTheirQuadrilateral)
{
    // A fixed seed repeats the same lines on each run, and the trace names the ends and width of a
    // failing one.
    std::mt19937 rng(1234);
    for (int n = 0; n < 60; ++n) {
        TestCanvas cv(71, 96, 80);
        // The remainders include 96 and 80, the canvas size itself, because an end point may lie
        // on the far edge.
        const int sx = int(rng() % 97), sy = int(rng() % 81), ex = int(rng() % 97), ey = int(rng() % 81);
        // Lines along an axis follow the half-open rule checked in the shapes test, not the
        // quadrilateral rule used here.
        if (sx == ex || sy == ey)
            continue;
        const uint16_t w = uint16_t(1 + rng() % 16);
        KZ_IVPS_POINT_T p[] = {{uint16_t(sx), uint16_t(sy)}, {uint16_t(ex), uint16_t(ey)}};
        SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy) + " -> " + std::to_string(ex) + "," +
                     std::to_string(ey) + " width " + std::to_string(w));
        ASSERT_EQ(KZ_IVPS_DrawLine(&cv.c, attr(0xFFFFFF, 0xFF, w), p, 2), 0);
        const double dx = ex - sx, dy = ey - sy, L = std::sqrt(dx * dx + dy * dy), h = w / 2.0;
        int missing = 0, extra = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 96; ++x) {
                // u is the pixel's distance along the line and v its distance to the side. For (0,
                // 0) to (30, 40), L is 50 and pixel (15, 20) gets u = 25 and v = 0, the middle of
                // the line.
                const double u = ((x - sx) * dx + (y - sy) * dy) / L, v = ((x - sx) * dy - (y - sy) * dx) / L;
                // The small margins make two shapes, one slightly smaller and one slightly larger.
                // A pixel exactly on the border lies between them and may be drawn or not, so
                // rounding cannot fail the test.
                const bool inside = u > 1e-6 && u < L - 1e-6 && std::fabs(v) < h - 1e-6;
                const bool closed = u > -1e-6 && u < L + 1e-6 && std::fabs(v) < h + 1e-6;
                const bool drawn = cv.px(uint32_t(x), uint32_t(y)) != 0;
                missing += inside && !drawn;
                extra += drawn && !closed;
            }
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(extra, 0);
        EXPECT_TRUE(cv.guardsIntact());
    }
}

TEST(IvpsDraw, ArgumentsAreCheckedBeforeDrawing)
{
    TestCanvas cv(71, 32, 32);
    // A 24-bit layout that the drawing calls do not support; the logs print its identifier in
    // hexadecimal, 41 for 65.
    TestCanvas rgb(65, 32, 32);
    KZ_IVPS_POINT_T p[] = {{1, 1}, {5, 5}, {1, 9}};
    // x = 33 is one past the permitted end of 32, whereas the corner (32, 32) in edge is still
    // valid.
    KZ_IVPS_POINT_T far[] = {{1, 1}, {33, 5}};
    KZ_IVPS_POINT_T edge[] = {{1, 1}, {32, 32}};
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        uint32_t code;
        // Null where no message is demanded; the log is then not looked at.
        const char *log;
    } cases[] = {
        {"line without canvas", [&] { return KZ_IVPS_DrawLine(nullptr, attr(1), p, 2); }, 0x800D010B, "null pointer"},
        {"line without points", [&] { return KZ_IVPS_DrawLine(&cv.c, attr(1), nullptr, 2); }, 0x800D010B,
         "null pointer"},
        {"line of one point", [&] { return KZ_IVPS_DrawLine(&cv.c, attr(1), p, 1); }, 0x800D020A,
         "[RGN] DrawLine should have 2 points at least!"},
        {"line on a 24-bit canvas", [&] { return KZ_IVPS_DrawLine(&rgb.c, attr(1), p, 2); }, 0x800D020A,
         "[RGN] DrawLine can not support format:41!"},
        {"line past the edge", [&] { return KZ_IVPS_DrawLine(&cv.c, attr(1), far, 2); }, 0x800D020A,
         "line:[(1, 1), (33, 5)] out of range, region:[(0, 0), (32, 32)]"},
        {"line to the corner", [&] { return KZ_IVPS_DrawLine(&cv.c, attr(1), edge, 2); }, 0, nullptr},
        {"alpha 0 is drawn", [&] { return KZ_IVPS_DrawLine(&cv.c, attr(1, 0), p, 3); }, 0, nullptr},
        {"polygon without canvas", [&] { return KZ_IVPS_DrawPolygon(nullptr, attr(1), p, 3); }, 0x800D010B,
         "null pointer"},
        {"polygon without points", [&] { return KZ_IVPS_DrawPolygon(&cv.c, attr(1), nullptr, 3); }, 0x800D010B,
         "null pointer"},
        {"polygon of two points", [&] { return KZ_IVPS_DrawPolygon(&cv.c, attr(1), p, 2); }, 0x800D020A,
         "[RGN] DrawPolygon should have 3 points at least!"},
        {"polygon on a 24-bit canvas", [&] { return KZ_IVPS_DrawPolygon(&rgb.c, attr(1), p, 3); }, 0x800D020A,
         "[RGN] DrawPolygon can not support format:41!"},
        {"flat solid polygon", [&] {
             // The three points share row 4, so the polygon has no height to fill and the call
             // reports an error.
             KZ_IVPS_POINT_T flat[] = {{1, 4}, {5, 4}, {9, 4}};
             return KZ_IVPS_DrawPolygon(&cv.c, attr(1, 0xFF, 1, true), flat, 3);
         }, 0x800D020A, "error ret:255"},
        {"rectangle without canvas", [&] { return KZ_IVPS_DrawRect(nullptr, attr(1), KZ_IVPS_RECT_T{}); },
         0x800D010B, "null pointer"},
        {"rectangle on a 24-bit canvas", [&] { return KZ_IVPS_DrawRect(&rgb.c, attr(1), KZ_IVPS_RECT_T{}); },
         0x800D020A, "[RGN] DrawRect can not support format:41!"},
        {"rectangle outside the canvas", [&] {
             // Starting beyond the right edge is not an error: the call returns 0 and just logs
             // the fact, unlike a line with a point out of range.
             return KZ_IVPS_DrawRect(&cv.c, attr(1, 0xFF, 1, true), KZ_IVPS_RECT_T{40, 0, 4, 4});
         }, 0, "exceed right boundary!"},
        {"circle without canvas", [&] { return KZ_IVPS_DrawCircle(nullptr, attr(1), 0, 3); }, 0x800D010B,
         "null pointer"},
        {"circle on a 24-bit canvas writes nothing", [&] { return KZ_IVPS_DrawCircle(&rgb.c, attr(1), 5, 3); }, 0,
         nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(k.call()), k.code);
        if (k.log) {
            EXPECT_TRUE(log.contains(k.log));
        }
    }
    // The refused calls must leave the canvas blank, and so must the circle, whose return code of
    // 0 would not reveal a write.
    EXPECT_TRUE(rgb.covered().empty());
    EXPECT_TRUE(cv.guardsIntact() && rgb.guardsIntact());
}

TEST(IvpsDraw, OneBitCanvasesOnlyEverGainBits)
{
    TestCanvas cv(82, 64, 32);
    std::mt19937 rng(7);
    for (size_t i = 0; i < cv.bytes; ++i)
        cv.data()[i] = uint8_t(rng() & rng());
    const std::vector<uint8_t> before(cv.data(), cv.data() + cv.bytes);
    KZ_IVPS_POINT_T p[] = {{2, 2}, {60, 30}, {5, 30}};
    // Colour 0 is used deliberately: on this layout drawing sets bits whatever the colour.
    EXPECT_EQ(KZ_IVPS_DrawLine(&cv.c, attr(0, 0xFF, 3), p, 3), 0);
    EXPECT_EQ(KZ_IVPS_DrawRect(&cv.c, attr(0, 0xFF, 1, true), KZ_IVPS_RECT_T{8, 8, 9, 3}), 0);
    size_t gained = 0;
    for (size_t i = 0; i < cv.bytes; ++i) {
        // Masking with the old byte must give the old byte back, which fails as soon as a single
        // set bit is cleared.
        EXPECT_EQ(cv.data()[i] & before[i], before[i]) << i;
        // Counts changed bytes, not bits.
        gained += cv.data()[i] != before[i];
    }
    EXPECT_GT(gained, 10u);
    // Bit x mod 8 of byte (y x stride + x) / 8.
    EXPECT_EQ(cv.px(8, 8), 1u);
    EXPECT_EQ(cv.px(16, 10), 1u);
    EXPECT_TRUE(cv.guardsIntact());
}

TEST(IvpsDraw, RandomShapesStayInsideTheCanvas)
{
    std::mt19937 rng(99);
    const uint32_t formats[] = {1, 2, 69, 70, 71, 73, 80, 81, 82};
    // Yields -20 to range + 19, and the cast turns a negative value into a large one, -20 into
    // 65516, so both far-out and slightly-out coordinates occur.
    auto coord = [&](int range) { return uint16_t(int(rng() % uint32_t(range + 40)) - 20); };
    for (uint32_t fmt : formats) {
        SCOPED_TRACE(fmt);
        // Widths are multiples of 8 and heights are even, so one-bit rows fill whole bytes and
        // chroma rows pair up.
        const uint16_t w = uint16_t(8 * (1 + rng() % 8)), h = uint16_t(2 * (1 + rng() % 16));
        TestCanvas cv(fmt, w, h);
        for (int n = 0; n < 200; ++n) {
            KZ_IVPS_POINT_T pts[6];
            // Two to six points; a polygon may thus get too few, and its refusal is part of the
            // mix since return codes are ignored here.
            const uint32_t np = 2 + rng() % 5;
            for (uint32_t i = 0; i < np; ++i)
                pts[i] = {coord(w), coord(h)};
            // Line widths run up to 39, past the cap of 16.
            const KZ_IVPS_DRAW_ATTR_T a = attr(rng(), uint8_t(rng()), uint16_t(rng() % 40), rng() & 1);
            switch (rng() % 4) {
            case 0: KZ_IVPS_DrawLine(&cv.c, a, pts, np); break;
            case 1: KZ_IVPS_DrawPolygon(&cv.c, a, pts, np); break;
            case 2: KZ_IVPS_DrawRect(&cv.c, a, KZ_IVPS_RECT_T{coord(w), coord(h), coord(w), coord(h)}); break;
            default:
                KZ_IVPS_DrawCircle(&cv.c, a, int32_t(uint32_t(coord(h)) << 16 | coord(w)), int32_t(rng() % 50));
                break;
            }
        }
        // The shapes pile up on one canvas, so this single check covers the 200 draws for the
        // format.
        EXPECT_TRUE(cv.guardsIntact());
        // Without this, the guard check would also pass if nothing had been drawn.
        EXPECT_FALSE(cv.covered().empty());
    }
}

} // namespace
