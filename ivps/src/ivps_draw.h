// The software canvas renderer: pens, pixels, spans, bands, wide lines,
// rectangles, convex polygons and circles in the nine drawable layouts. The
// exported drawing operations and the region update share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kz_ivps.h"

namespace kzivps {

// The renderer's working state, built for each call.
struct Pen {
    uint16_t fmt = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    int16_t curX = 0, curY = 0;   // the last pixel written
    uint32_t stride = 0;          // pixels
    int64_t lineWidth = 1;        // the region path passes it unlimited
    uint32_t value = 0;           // pixel value
    uint8_t *data = nullptr;
    int64_t uvOffset = 0;         // chroma plane from the start (YUV layouts)
    size_t limit = SIZE_MAX;      // bytes of the canvas, when known
};

// Drawable layouts: 0, or -10 (logged) for any other.
int32_t canvas_format_validity_check(uint32_t fmt);
// The pixel value of colour c with alpha a in `fmt`; 0 (logged) for a layout
// without one.
uint32_t canvas_pen_generate(uint32_t c, uint8_t a, uint32_t fmt);
// A pen on the canvas: data, chroma offset (the canvas's, stride x height
// when 0), size, stride, format and the pixel value of colour and alpha.
Pen canvas_pen_make(const KZ_IVPS_CANVAS_T &canvas, uint32_t colour, uint8_t alpha, int64_t lineWidth);

// One pixel; nothing outside the canvas.
void canvas_plot(Pen &pen, int64_t x, int64_t y);

struct Span {
    int32_t x, y, len;
};
static_assert(sizeof(Span) == 12, "span triples of s32");
void canvas_span_fill(Pen &pen, const Span *spans, size_t n);

// 0, or -1 (no pen, or the rectangle lies wholly outside the canvas).
int32_t rect_fill(Pen *pen, int64_t x, int64_t y, int64_t w, int64_t h);
void canvas_hband(Pen &pen, int64_t x0, int64_t x1, int64_t y, int64_t n);
void canvas_vband(Pen &pen, int64_t y0, int64_t y1, int64_t x, int64_t n);
// The outline grows right and down by the line width; solid fills w x h.
int32_t rect_draw(Pen *pen, int64_t x, int64_t y, int64_t w, int64_t h, bool solid);

// 0, -1 (no pen) or -10 (an end outside the canvas, or a span list that
// cannot be sized).
int32_t wideline_draw_v2(Pen *pen, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);

// Convex polygon of `n` real points (x, y pairs): 0 or -10.
int32_t polycon_draw(Pen *pen, const double *xy, size_t n);

void draw_circle(Pen &pen, int64_t cx, int64_t cy, int64_t r, bool filled);

// ---- element renderers of the region update -------------------------------
//
// Element coordinates are in the picture's space: the canvas offset (xo, yo)
// is subtracted from each. 0 or a 0x800D02xx code.

int32_t ivps_gdi_draw_line(const KZ_IVPS_CANVAS_T *canvas, uint16_t xo, uint16_t yo, const KZ_IVPS_RGN_LINE_T *line);
// A rectangle (kind 1) or polygon (kind 2) element.
int32_t ivps_gdi_draw_polygon(const KZ_IVPS_CANVAS_T *canvas, uint16_t xo, uint16_t yo, const KZ_IVPS_RGN_DISP_T *elem,
                              uint32_t kind);
// A plain copy of the bitmap; the parts outside the canvas (of
// `canvasBytes` bytes) are clipped.
int32_t ivps_gdi_draw_osd(const KZ_IVPS_CANVAS_T *canvas, uint16_t xo, uint16_t yo, const KZ_IVPS_BITMAP_T *osd,
                          size_t canvasBytes);

} // namespace kzivps
