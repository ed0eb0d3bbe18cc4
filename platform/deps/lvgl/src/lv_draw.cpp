// Software drawing into the draw buffers: rectangles with rounded, anti-aliased
// corners, borders, text in bitmap fonts, pictures; and the refresh of a
// display: invalid areas, rendering in buffer-sized bands, software rotation
// and the flush to the driver.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sched.h>

#include "lv_internal.h"

namespace lvi {

// Draws the object trees of each display into a pixel buffer and hands the result to the display
// driver. Invalidated areas collect in a list per display; a refresh takes that list, joins
// overlapping areas, cuts each into bands that suit the draw buffer, draws the active screen and
// the two layers into the band, then rotates and flushes it. The drawing functions share a context
// of buffer, buffer area and clip, and clip before they touch a pixel. The flushing flag in the
// draw buffer ties the sides together: it is set before the driver is called and must be cleared
// through lv_disp_flush_ready before the next band starts.
bool area_intersect(lv_area_t *res, const lv_area_t *a, const lv_area_t *b)
{
    // The result is built in a local, so res may be the same area as a or b;
    // lv_obj_invalidate_area relies on that. It is stored even when the areas do not meet.
    lv_area_t r;
    r.x1 = std::max(a->x1, b->x1);
    r.y1 = std::max(a->y1, b->y1);
    r.x2 = std::min(a->x2, b->x2);
    r.y2 = std::min(a->y2, b->y2);
    *res = r;
    // Both ends are inclusive, so an area with x1 == x2 is one pixel wide and still counts.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

namespace {

// Lays colour c with coverage a over *d. The alpha held in c itself is ignored, so callers must
// work it into a. Colours are stored unmultiplied, which is why the translucent case divides by
// the new alpha.
inline void blend(lv_color_t *d, lv_color_t c, uint32_t a)
{
    if (a == 0)
        return;
    if (a >= 255) {
        // A full alpha here lets later blends on this pixel take the opaque branch below.
        c.ch.alpha = 0xFF;
        *d = c;
        return;
    }
    uint32_t da = d->ch.alpha;
    if (da == 255) {
        // 127 rounds the division: 200 at a = 128 over 100 gives (25600 + 12700 + 127) / 255 =
        // 150.
        d->ch.red = uint8_t((c.ch.red * a + d->ch.red * (255 - a) + 127) / 255);
        d->ch.green = uint8_t((c.ch.green * a + d->ch.green * (255 - a) + 127) / 255);
        d->ch.blue = uint8_t((c.ch.blue * a + d->ch.blue * (255 - a) + 127) / 255);
        return;
    }
    // With da = 128 and a = 128 the old colour keeps a weight of 63 and the new alpha is 191; 200
    // over 100 becomes 31900 / 191 = 167. On a cleared pixel dw is 0, so the new colour is taken
    // as it is.
    uint32_t dw = da * (255 - a) / 255; // weight of what is under
    uint32_t oa = a + dw;
    if (oa == 0)
        return;
    d->ch.red = uint8_t((c.ch.red * a + d->ch.red * dw) / oa);
    d->ch.green = uint8_t((c.ch.green * a + d->ch.green * dw) / oa);
    d->ch.blue = uint8_t((c.ch.blue * a + d->ch.blue * dw) / oa);
    d->ch.alpha = uint8_t(oa);
}

// There is no bounds check: x and y must lie inside buf_area, which callers ensure by clipping
// first. The row stride is the width of buf_area, not that of the screen.
inline lv_color_t *px(DrawCtx &c, lv_coord_t x, lv_coord_t y)
{
    int32_t w = lv_area_get_width(&c.buf_area);
    return c.buf + (int32_t(y - c.buf_area.y1) * w + (x - c.buf_area.x1));
}

// Limits the radius to half the shorter side, so a huge value gives a pill or a circle: 40 x 20
// with radius 100 ends up with 10.
lv_coord_t eff_radius(const lv_area_t &a, lv_coord_t r)
{
    lv_coord_t m = lv_coord_t(std::min(lv_area_get_width(&a), lv_area_get_height(&a)) / 2);
    return r > m ? m : (r < 0 ? 0 : r);
}

// Coverage (0..255) of the pixel (x, y) by a rounded rectangle.
inline uint32_t rr_cover(const lv_area_t &a, lv_coord_t r, lv_coord_t x, lv_coord_t y)
{
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2)
        return 0;
    if (r <= 0)
        return 255;
    // (cx, cy) is the centre of the corner arc nearest to the pixel. For x1 = 0, x2 = 99 and r =
    // 10 the centres lie at x = 10 and x = 90.
    float cx, cy;
    bool corner = false;
    if (x < a.x1 + r) {
        cx = float(a.x1 + r);
        corner = true;
    } else if (x > a.x2 - r) {
        cx = float(a.x2 + 1 - r);
        corner = true;
    } else {
        cx = float(x) + 0.5f;
    }
    if (y < a.y1 + r) {
        cy = float(a.y1 + r);
    } else if (y > a.y2 - r) {
        cy = float(a.y2 + 1 - r);
    } else {
        // Rows between the corners are fully covered, whatever x is.
        return 255;
    }
    if (!corner)
        return 255;
    float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
    float d = std::sqrt(dx * dx + dy * dy);
    // Coverage falls from 1 to 0 across one pixel around the arc. With r = 10 and the corner at
    // (0, 0), pixel (2, 3) is 9.92 from the centre, so coverage is 0.575 and the result 146; pixel
    // (0, 0) gets 0.
    float cov = float(r) - d + 0.5f;
    if (cov <= 0)
        return 0;
    if (cov >= 1)
        return 255;
    return uint32_t(cov * 255.0f);
}

} // namespace

void draw_rect_grad(DrawCtx &c, const lv_area_t &a, lv_color_t c1, lv_color_t c2, lv_grad_dir_t dir, lv_opa_t opa,
                    lv_coord_t radius)
{
    if (opa == 0)
        return;
    lv_area_t d;
    if (!area_intersect(&d, &a, &c.clip))
        return;
    // Radius, height and width come from the full rectangle, not from the clipped part, so corners
    // and gradient continue without a seam from one band to the next.
    lv_coord_t r = eff_radius(a, radius);
    lv_coord_t h = lv_area_get_height(&a), w = lv_area_get_width(&a);
    for (lv_coord_t y = d.y1; y <= d.y2; ++y) {
        // Rows that touch no rounded corner skip the coverage calculation for each pixel.
        bool plain_row = r == 0 || (y >= a.y1 + r && y <= a.y2 - r);
        lv_color_t *p = px(c, d.x1, y);
        for (lv_coord_t x = d.x1; x <= d.x2; ++x, ++p) {
            uint32_t cov = plain_row ? 255 : rr_cover(a, r, x, y);
            if (!cov)
                continue;
            lv_color_t col = c1;
            // The mix value runs from 0 (all c1) on the first row to 255 (all c2) on the last; in
            // a height of 101, row 50 gets 127. The h > 1 test keeps the divisor from being zero.
            if (dir == LV_GRAD_DIR_VER && h > 1)
                col = lv_color_mix(c2, c1, uint8_t(255 * (y - a.y1) / (h - 1)));
            else if (dir == LV_GRAD_DIR_HOR && w > 1)
                col = lv_color_mix(c2, c1, uint8_t(255 * (x - a.x1) / (w - 1)));
            blend(p, col, cov * opa / 255);
        }
    }
}

void draw_rect(DrawCtx &c, const lv_area_t &a, lv_color_t color, lv_opa_t opa, lv_coord_t radius)
{
    draw_rect_grad(c, a, color, color, LV_GRAD_DIR_NONE, opa, radius);
}

// Paints the ring between an outer and an inner rounded rectangle, as the difference of their
// coverages, so both edges are anti-aliased.
void draw_border(DrawCtx &c, const lv_area_t &a, lv_coord_t width, lv_color_t color, lv_opa_t opa, lv_coord_t radius,
                 lv_border_side_t sides)
{
    if (opa == 0 || width <= 0 || !(sides & LV_BORDER_SIDE_FULL))
        return;
    lv_area_t d;
    if (!area_intersect(&d, &a, &c.clip))
        return;
    lv_coord_t r = eff_radius(a, radius);
    lv_area_t in = {lv_coord_t(a.x1 + width), lv_coord_t(a.y1 + width), lv_coord_t(a.x2 - width),
                    lv_coord_t(a.y2 - width)};
    // Shrinking the radius by the width keeps both arcs on the same centre; a border wider than
    // the radius gets square inner corners.
    lv_coord_t ri = lv_coord_t(std::max(0, r - width));
    for (lv_coord_t y = d.y1; y <= d.y2; ++y) {
        lv_color_t *p = px(c, d.x1, y);
        for (lv_coord_t x = d.x1; x <= d.x2; ++x, ++p) {
            bool on_side = ((sides & LV_BORDER_SIDE_TOP) && y < a.y1 + width) ||
                           ((sides & LV_BORDER_SIDE_BOTTOM) && y > a.y2 - width) ||
                           ((sides & LV_BORDER_SIDE_LEFT) && x < a.x1 + width) ||
                           ((sides & LV_BORDER_SIDE_RIGHT) && x > a.x2 - width);
            // With all four sides chosen this test is bypassed, as the ring itself decides.
            // Otherwise it would drop the parts of a rounded corner that lie further in than the
            // straight border strips.
            if (!on_side && (sides & LV_BORDER_SIDE_FULL) != LV_BORDER_SIDE_FULL)
                continue;
            uint32_t outer = rr_cover(a, r, x, y);
            if (!outer)
                continue;
            // A border so wide that no inside remains has inner coverage 0 and fills the
            // rectangle.
            uint32_t inner = (in.x1 <= in.x2 && in.y1 <= in.y2) ? rr_cover(in, ri, x, y) : 0;
            // Both values are unsigned, so this also keeps the subtraction below from wrapping.
            // Outer 255 with inner 100 leaves 155.
            if (inner >= outer)
                continue;
            blend(p, color, (outer - inner) * opa / 255);
        }
    }
}

// Places the picture unscaled with its top left corner at at.x1, at.y1. The source holds h rows of
// w pixels without padding; any part of the target area beyond w x h is left as it was.
void draw_pixels(DrawCtx &c, const lv_area_t &at, const uint32_t *argb, lv_coord_t w, lv_coord_t h, lv_opa_t opa,
                 lv_color_t recolor, lv_opa_t recolor_opa)
{
    lv_area_t d;
    if (!area_intersect(&d, &at, &c.clip))
        return;
    for (lv_coord_t y = d.y1; y <= d.y2; ++y) {
        int32_t sy = y - at.y1;
        if (sy < 0 || sy >= h)
            continue;
        lv_color_t *p = px(c, d.x1, y);
        for (lv_coord_t x = d.x1; x <= d.x2; ++x, ++p) {
            int32_t sx = x - at.x1;
            if (sx < 0 || sx >= w)
                continue;
            lv_color_t s;
            s.full = argb[sy * w + sx];
            // The alpha is read before recolouring, so the mix changes the colour but not how
            // opaque the pixel is drawn. A pixel alpha of 128 at opa 128 gives 64.
            uint32_t a = uint32_t(s.ch.alpha) * opa / 255;
            if (!a)
                continue;
            if (recolor_opa)
                s = lv_color_mix(recolor, s, recolor_opa);
            blend(p, s, a);
        }
    }
}

// Works like draw_pixels, but the source holds one coverage byte per pixel and the colour is the
// same throughout.
void draw_alpha_map(DrawCtx &c, const lv_area_t &at, const uint8_t *alpha, lv_coord_t w, lv_coord_t h,
                    lv_color_t color, lv_opa_t opa)
{
    lv_area_t d;
    if (!area_intersect(&d, &at, &c.clip))
        return;
    for (lv_coord_t y = d.y1; y <= d.y2; ++y) {
        int32_t sy = y - at.y1;
        lv_color_t *p = px(c, d.x1, y);
        for (lv_coord_t x = d.x1; x <= d.x2; ++x, ++p) {
            int32_t sx = x - at.x1;
            if (sx < 0 || sx >= w || sy < 0 || sy >= h)
                continue;
            blend(p, color, uint32_t(alpha[sy * w + sx]) * opa / 255);
        }
    }
}

void draw_obj_bg(DrawCtx &c, lv_obj_t *obj, lv_part_t part, const lv_area_t &a, lv_opa_t obj_opa)
{
    // The two opacities multiply: a background of 200 on an object at 128 is drawn at 25600 / 255
    // = 100.
    lv_opa_t opa = lv_opa_t(num(obj, part, LV_STYLE_BG_OPA) * obj_opa / 255);
    if (!opa)
        return;
    lv_color_t col = prop(obj, part, LV_STYLE_BG_COLOR).color;
    auto dir = lv_grad_dir_t(num(obj, part, LV_STYLE_BG_GRAD_DIR));
    lv_coord_t r = lv_coord_t(num(obj, part, LV_STYLE_RADIUS));
    if (dir == LV_GRAD_DIR_NONE)
        draw_rect(c, a, col, opa, r);
    else
        draw_rect_grad(c, a, col, prop(obj, part, LV_STYLE_BG_GRAD_COLOR).color, dir, opa, r);
}

// A border opacity of zero is caught in draw_border, so just the width is tested here.
void draw_obj_border(DrawCtx &c, lv_obj_t *obj, lv_part_t part, const lv_area_t &a, lv_opa_t obj_opa)
{
    lv_coord_t bw = lv_coord_t(num(obj, part, LV_STYLE_BORDER_WIDTH));
    if (bw <= 0)
        return;
    lv_opa_t opa = lv_opa_t(num(obj, part, LV_STYLE_BORDER_OPA) * obj_opa / 255);
    draw_border(c, a, bw, prop(obj, part, LV_STYLE_BORDER_COLOR).color, opa, lv_coord_t(num(obj, part, LV_STYLE_RADIUS)),
                lv_border_side_t(num(obj, part, LV_STYLE_BORDER_SIDE)));
}

// ---- text -------------------------------------------------------------------------------

uint32_t utf8_next(const char *txt, uint32_t *i)
{
    // The text must end in NUL. At the NUL the function returns 0 and leaves *i alone, so a loop
    // has to test for the end itself.
    const unsigned char *s = reinterpret_cast<const unsigned char *>(txt);
    uint32_t c = s[*i];
    if (c == 0)
        return 0;
    // The tests are chained with && in rising order, so a NUL inside a cut-off sequence stops them
    // before they read past the end.
    auto cont = [&](uint32_t k) { return (s[*i + k] & 0xC0) == 0x80; };
    if (c < 0x80) {
        *i += 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(1)) {
        // Bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9. Longer forms add six bits per continuation
        // byte in the same way.
        uint32_t r = ((c & 0x1F) << 6) | (s[*i + 1] & 0x3F);
        *i += 2;
        return r;
    }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        uint32_t r = ((c & 0x0F) << 12) | ((s[*i + 1] & 0x3F) << 6) | (s[*i + 2] & 0x3F);
        *i += 3;
        return r;
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        uint32_t r = ((c & 0x07) << 18) | ((s[*i + 1] & 0x3F) << 12) | ((s[*i + 2] & 0x3F) << 6) | (s[*i + 3] & 0x3F);
        *i += 4;
        return r;
    }
    *i += 1; // a stray byte stands for itself
    // Moving on by one byte keeps callers' loops going and lets decoding pick up again at the next
    // valid lead byte.
    return 0xFFFD;
}

namespace {

// Stops at the first character that is no hex digit. NUL is one of those, so a short string is not
// read past its end.
bool hex_at(const char *t, uint32_t i)
{
    for (int k = 0; k < 6; ++k)
        if (!isxdigit(static_cast<unsigned char>(t[i + k])))
            return false;
    return true;
}

// Skips a recolour command at i ("#rrggbb " starts one, "#" ends one).
// Returns true when one was consumed; sets *color / *active.
bool recolor_cmd(const char *t, uint32_t *i, bool *active, lv_color_t *color)
{
    if (t[*i] != '#')
        return false;
    if (t[*i + 1] == '#') // "##" is a literal '#'
        return false;
    // While a colour is active, a single '#' closes it whatever follows, so this test comes before
    // the search for digits. *color keeps its last value.
    if (*active) {
        *active = false;
        *i += 1;
        return true;
    }
    // "#ff0000 Hi#" matches here: '#', six digits and the space make up the 8 bytes consumed, so
    // the space is not drawn.
    if (hex_at(t, *i + 1) && t[*i + 7] == ' ') {
        char buf[7];
        memcpy(buf, t + *i + 1, 6);
        buf[6] = 0;
        *color = lv_color_hex(uint32_t(strtoul(buf, nullptr, 16)));
        *active = true;
        *i += 8;
        return true;
    }
    return false;
}

// A line may break after these characters, so the character itself stays at the end of the upper
// line.
bool is_break_char(uint32_t c) { return c == ' ' || c == ',' || c == '.' || c == ';' || c == ':' || c == '-' || c == '_'; }

lv_coord_t glyph_w(const lv_font_t *f, uint32_t c, uint32_t next)
{
    return lv_coord_t(lv_font_get_glyph_width(f, c, next));
}

} // namespace

// Measures at most len bytes, not characters. Recolour commands and line breaks add no width.
lv_coord_t text_width(const char *text, uint32_t len, const lv_font_t *font, lv_coord_t letter_space, bool recolor)
{
    int32_t w = 0;
    uint32_t i = 0;
    bool active = false;
    lv_color_t col;
    int n = 0;
    while (i < len && text[i]) {
        if (recolor && recolor_cmd(text, &i, &active, &col))
            continue;
        uint32_t c = utf8_next(text, &i);
        if (c == '\n' || c == '\r')
            continue;
        uint32_t j = i;
        // The following character is looked up through a copy of the index, as the font may kern
        // the pair; at the end of the range it is 0.
        uint32_t nx = j < len ? utf8_next(text, &j) : 0;
        w += glyph_w(font, c, nx) + letter_space;
        ++n;
    }
    // Spacing goes between glyphs, not after the last: three glyphs of 10 with spacing 2 make 36 -
    // 2 = 34.
    if (n)
        w -= letter_space;
    return lv_coord_t(std::min<int32_t>(w, LV_COORD_MAX));
}

void text_lines(const char *text, const lv_font_t *font, lv_coord_t letter_space, lv_coord_t max_w, bool recolor,
                std::vector<uint32_t> *starts)
{
    starts->clear();
    uint32_t len = uint32_t(strlen(text));
    uint32_t pos = 0;
    // The list holds byte offsets. For "ab cd" with glyphs of 10, no spacing and max_w 45, 'd'
    // would reach 50, so the line breaks after the space and the list becomes 0, 3, 5.
    starts->push_back(0);
    while (pos < len) {
        // one line from pos
        int32_t w = 0;
        uint32_t i = pos, last_break = 0;
        bool active = false, any = false;
        lv_color_t col;
        uint32_t end = len;
        bool hard = false;
        while (i < len) {
            uint32_t before = i;
            if (recolor && recolor_cmd(text, &i, &active, &col))
                continue;
            uint32_t c = utf8_next(text, &i);
            if (c == '\n' || c == '\r') {
                end = i;
                // "\r\n" counts as one line break.
                if (c == '\r' && text[i] == '\n')
                    end = ++i;
                hard = true;
                break;
            }
            uint32_t j = i;
            uint32_t nx = utf8_next(text, &j);
            lv_coord_t gw = glyph_w(font, c, nx);
            // 'any' lets the first glyph of a line through even when it is wider than max_w, so
            // narrow areas still make progress. LV_COORD_MAX turns wrapping off.
            if (max_w < LV_COORD_MAX && any && w + gw > max_w) {
                // Breaks after the last break character if the line had one, otherwise right
                // before the glyph that did not fit.
                end = last_break > pos ? last_break : before;
                break;
            }
            w += gw + letter_space;
            any = true;
            if (is_break_char(c))
                last_break = i;
        }
        if (i >= len && !hard)
            end = len;
        // Each pass must move pos forward, or the outer loop would never end.
        if (end <= pos)
            end = i > pos ? i : pos + 1;
        pos = end;
        if (pos < len || hard)
            starts->push_back(pos);
    }
    // Empty text yields 0, 0, so there are at least two entries and a reader can take each line as
    // starts[i] to starts[i + 1].
    if (starts->back() != len || starts->size() == 1)
        starts->push_back(len);
    // the list ends with the text's end; every other entry starts a line
}

void draw_text(DrawCtx &c, const lv_area_t &area, const char *text, const TextStyle &ts, bool expand,
               lv_point_t ofs)
{
    if (!text || !*text || ts.opa == 0 || !ts.font)
        return;
    // Expanded text is not wrapped; just line breaks in the text start a new line.
    lv_coord_t max_w = expand ? LV_COORD_MAX : lv_area_get_width(&area);
    std::vector<uint32_t> lines;
    text_lines(text, ts.font, ts.letter_space, max_w, ts.recolor, &lines);
    const lv_font_t *f = ts.font;
    lv_coord_t lh = lv_coord_t(f->line_height + ts.line_space);
    int32_t y = area.y1 + ofs.y;
    // Colour state lives outside the line loop, so a recoloured stretch goes on across a wrapped
    // line.
    bool active = false;
    lv_color_t rc = ts.color;
    for (size_t li = 0; li + 1 < lines.size(); ++li, y += lh) {
        uint32_t s = lines[li], e = lines[li + 1];
        // Lines run downwards, so nothing after this one can be visible.
        if (y > c.clip.y2)
            break;
        if (y + lh < c.clip.y1) {
            // keep the recolour state across skipped lines
            for (uint32_t i = s; i < e;) {
                if (ts.recolor && recolor_cmd(text, &i, &active, &rc))
                    continue;
                utf8_next(text, &i);
            }
            continue;
        }
        lv_coord_t lw = text_width(text + s, e - s, f, ts.letter_space, ts.recolor);
        int32_t x = area.x1 + ofs.x;
        if (ts.align == LV_TEXT_ALIGN_CENTER)
            x += (lv_area_get_width(&area) - lw) / 2;
        else if (ts.align == LV_TEXT_ALIGN_RIGHT)
            x += lv_area_get_width(&area) - lw;
        for (uint32_t i = s; i < e && text[i];) {
            if (ts.recolor && recolor_cmd(text, &i, &active, &rc))
                continue;
            uint32_t ch = utf8_next(text, &i);
            if (ch == '\n' || ch == '\r')
                continue;
            uint32_t j = i;
            uint32_t nx = i < e ? utf8_next(text, &j) : 0;
            lv_font_glyph_dsc_t g;
            const lv_font_t *gf = f;
            bool ok = lv_font_get_glyph_dsc(gf, &g, ch, nx);
            if (!ok) {
                x += 0;
                continue;
            }
            // the glyph may come from a fallback font
            while (gf && !gf->get_glyph_dsc(gf, &g, ch, nx))
                gf = gf->fallback;
            if (!gf)
                continue;
            // Glyphs outside the clip skip the bitmap work but still advance x below, so those
            // after them stay in place.
            if (g.box_w && g.box_h && x + g.box_w + g.ofs_x >= c.clip.x1 && x <= c.clip.x2) {
                // The bitmap must come from gf, the font that supplied the description, and not
                // from the font first asked for.
                const uint8_t *bmp = gf->get_glyph_bitmap(gf, ch);
                if (bmp) {
                    int32_t gx = x + g.ofs_x;
                    int32_t gy = y + (gf->line_height - gf->base_line) - g.box_h - g.ofs_y;
                    lv_color_t col = active ? rc : ts.color;
                    uint32_t bpp = g.bpp ? g.bpp : 1;
                    uint32_t mask = (1u << bpp) - 1;
                    // Samples are packed without padding between rows, so the bit position runs on
                    // through the whole glyph. It advances in the loop header, so that clipped and
                    // empty pixels count too.
                    uint32_t bit = 0;
                    for (int32_t yy = 0; yy < g.box_h; ++yy) {
                        for (int32_t xx = 0; xx < g.box_w; ++xx, bit += bpp) {
                            int32_t X = gx + xx, Y = gy + yy;
                            if (X < c.clip.x1 || X > c.clip.x2 || Y < c.clip.y1 || Y > c.clip.y2)
                                continue;
                            uint32_t byte = bmp[bit >> 3];
                            // The highest bits come first. At 4 bits per pixel and bit = 4, byte
                            // 0xA7 is shifted by 0 and masked to 7, which scales to 7 * 255 / 15 =
                            // 119. A sample must not straddle two bytes, so bpp has to be 1, 2, 4
                            // or 8.
                            uint32_t v = (byte >> (8 - bpp - (bit & 7))) & mask;
                            if (!v)
                                continue;
                            uint32_t a = v * 255 / mask;
                            blend(px(c, lv_coord_t(X), lv_coord_t(Y)), col, a * ts.opa / 255);
                        }
                    }
                }
            }
            x += g.adv_w + ts.letter_space;
        }
    }
}

} // namespace lvi

using namespace lvi;

// ---- displays ------------------------------------------------------------------------------

namespace {

// Built on first use, so the list exists however early another static initialiser asks for it.
std::vector<lv_disp_t *> &disp_list()
{
    static std::vector<lv_disp_t *> v;
    return v;
}

// Null until a display is registered. The getters below fall back to it when they are passed a
// null display.
lv_disp_t *g_default = nullptr;

// Draws an object, then its children in list order, then what lies on top of them. Later children
// thus cover earlier ones, and a hidden object hides its whole subtree.
void draw_tree(DrawCtx &c, lv_obj_t *obj, const lv_area_t &clip)
{
    if (obj->flags & LV_OBJ_FLAG_HIDDEN)
        return;
    lv_area_t own;
    if (!area_intersect(&own, &clip, &obj->coords))
        return;
    // The narrowed clip goes into a copy. The caller's context stays as it was, so the clip of one
    // object does not leak into its siblings.
    DrawCtx oc = c;
    oc.clip = own;
    lv_opa_t opa = lv_opa_t(num(obj, LV_PART_MAIN, LV_STYLE_OPA));
    lv_event_send(obj, LV_EVENT_DRAW_MAIN_BEGIN, &oc);
    widget_draw_main(oc, obj, opa);
    lv_event_send(obj, LV_EVENT_DRAW_MAIN, &oc);
    lv_event_send(obj, LV_EVENT_DRAW_MAIN_END, &oc);
    lv_area_t child_clip = (obj->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? clip : own;
    for (size_t i = 0; i < obj->children.size(); ++i)
        draw_tree(c, obj->children[i], child_clip);
    lv_event_send(obj, LV_EVENT_DRAW_POST_BEGIN, &oc);
    // With this style set, the border is drawn after the children so that they cannot cover it.
    if (num(obj, LV_PART_MAIN, LV_STYLE_BORDER_POST))
        draw_obj_border(oc, obj, LV_PART_MAIN, obj->coords, opa);
    // scroll bar: when the content is taller than the object
    if (obj->sb_mode != LV_SCROLLBAR_MODE_OFF && (obj->flags & LV_OBJ_FLAG_SCROLLABLE) && obj->parent) {
        // What is hidden above and below, plus the visible height, makes up the full content
        // height.
        lv_coord_t bottom = lv_obj_get_scroll_bottom(obj), top = obj->scroll_y;
        lv_coord_t h = lv_area_get_height(&obj->coords);
        bool show = obj->sb_mode == LV_SCROLLBAR_MODE_ON || (obj->sb_mode == LV_SCROLLBAR_MODE_AUTO && (top > 0 || bottom > 0));
        if (show && h > 0) {
            lv_coord_t sbw = lv_coord_t(num(obj, LV_PART_SCROLLBAR, LV_STYLE_WIDTH));
            // A width outside 1 to 50 is replaced by a default of LV_DPX(5).
            if (sbw <= 0 || sbw > 50)
                sbw = LV_DPX(5);
            lv_coord_t side = lv_coord_t(num(obj, LV_PART_SCROLLBAR, LV_STYLE_PAD_RIGHT));
            lv_coord_t endp = lv_coord_t(num(obj, LV_PART_SCROLLBAR, LV_STYLE_PAD_TOP));
            int32_t content = h + top + bottom;
            int32_t track = h - 2 * endp;
            // With h = 100, top = 50, bottom = 150 and no end padding, content is 300 and the bar
            // 33 high, unless LV_DPX(10) is more. It then sits 67 * 50 / 200 = 16 below the top.
            int32_t bar_h = std::max<int32_t>(track * h / content, LV_DPX(10));
            int32_t y = obj->coords.y1 + endp + (track - bar_h) * top / std::max<int32_t>(1, top + bottom);
            lv_area_t sb = {lv_coord_t(obj->coords.x2 - side - sbw + 1), lv_coord_t(y), lv_coord_t(obj->coords.x2 - side),
                            lv_coord_t(y + bar_h - 1)};
            draw_obj_bg(oc, obj, LV_PART_SCROLLBAR, sb, opa);
        }
    }
    lv_event_send(obj, LV_EVENT_DRAW_POST, &oc);
    lv_event_send(obj, LV_EVENT_DRAW_POST_END, &oc);
}

// Rotates a w x h band by 90 degrees into out (h x w), as the panel holds it.
void rotate90(const lv_color_t *in, lv_color_t *out, lv_coord_t w, lv_coord_t h, bool r270)
{
    // Input and output must be separate buffers. In a 3 x 2 band the pixel x = 0, y = 1 goes to
    // index 5 for 90 degrees (row 2, column 1 of a 2-wide result) and to index 0 for 270.
    for (lv_coord_t y = 0; y < h; ++y)
        for (lv_coord_t x = 0; x < w; ++x) {
            // 90: panel row = w - 1 - x, panel column = y
            size_t o = r270 ? size_t(x) * h + (h - 1 - y) : size_t(w - 1 - x) * h + y;
            out[o] = in[size_t(y) * w + x];
        }
}

void rotate180(lv_color_t *buf, size_t n)
{
    // Reversing the whole run flips rows and columns at once, so a half turn needs no second
    // buffer.
    std::reverse(buf, buf + n);
}

void wait_flush(lv_disp_t *d)
{
    // Blocks until lv_disp_flush_ready clears the flag; a driver that never calls it stops the
    // refresh here. Without a wait_cb the loop spins 1000 times before it starts to yield the
    // processor.
    lv_disp_draw_buf_t *b = d->driver->draw_buf;
    int spins = 0;
    while (b->flushing) {
        if (d->driver->wait_cb)
            d->driver->wait_cb(d->driver);
        else if (++spins > 1000)
            sched_yield();
    }
}

void flush_band(lv_disp_t *d, const lv_area_t &band, lv_color_t *buf, bool last)
{
    lv_disp_drv_t *drv = d->driver;
    lv_disp_draw_buf_t *b = drv->draw_buf;
    lv_area_t a = band;
    lv_color_t *out = buf;
    // Kept between calls so its memory is reused. The wait at the end of this function means the
    // driver has finished with it before the next band overwrites it.
    static std::vector<lv_color_t> rot;
    lv_coord_t w = lv_area_get_width(&band), h = lv_area_get_height(&band);
    if (drv->sw_rotate && drv->rotated != LV_DISP_ROT_NONE) {
        if (drv->rotated == LV_DISP_ROT_90 || drv->rotated == LV_DISP_ROT_270) {
            rot.resize(size_t(w) * h);
            rotate90(buf, rot.data(), w, h, drv->rotated == LV_DISP_ROT_270);
            out = rot.data();
            if (drv->rotated == LV_DISP_ROT_90) {
                // Maps the band to panel coordinates. On a panel of 240 x 320 turned by 90
                // degrees, the band x 0..319, y 0..9 becomes panel rows 0..319 and columns 0..9;
                // at 270 degrees it becomes columns 230..239.
                a.y2 = lv_coord_t(drv->ver_res - band.x1 - 1);
                a.y1 = lv_coord_t(a.y2 - w + 1);
                a.x1 = band.y1;
                a.x2 = band.y2;
            } else {
                a.y1 = band.x1;
                a.y2 = lv_coord_t(band.x1 + w - 1);
                a.x2 = lv_coord_t(drv->hor_res - 1 - band.y1);
                a.x1 = lv_coord_t(a.x2 - h + 1);
            }
        } else {
            // Turns the draw buffer in place, which does no harm as it is cleared before the next
            // band is drawn.
            rotate180(buf, size_t(w) * h);
            a.x2 = lv_coord_t(drv->hor_res - 1 - band.x1);
            a.x1 = lv_coord_t(a.x2 - w + 1);
            a.y2 = lv_coord_t(drv->ver_res - 1 - band.y1);
            a.y1 = lv_coord_t(a.y2 - h + 1);
        }
    }
    // Both flags must be set before the callback: a driver may report ready from inside it, as
    // fbdev_flush does. Set afterwards, the flag would stay up and wait_flush would not return.
    b->flushing = 1;
    b->flushing_last = last ? 1 : 0;
    if (drv->flush_cb)
        drv->flush_cb(drv, &a, out);
    else
        b->flushing = 0;
    wait_flush(d);
    // With two buffers the next band goes into the other one. refresh reads buf_act anew for each
    // band.
    if (b->buf1 && b->buf2)
        b->buf_act = b->buf_act == b->buf1 ? b->buf2 : b->buf1;
}

// Replaces overlapping areas by their bounding box, so shared pixels are not drawn twice. Two 10 x
// 10 areas side by side have a union of 200 pixels and 200 of their own, so they stay apart.
void join_areas(std::vector<lv_area_t> &v)
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < v.size() && !merged; ++i)
            for (size_t j = i + 1; j < v.size() && !merged; ++j) {
                lv_area_t u = {std::min(v[i].x1, v[j].x1), std::min(v[i].y1, v[j].y1), std::max(v[i].x2, v[j].x2),
                               std::max(v[i].y2, v[j].y2)};
                lv_area_t tmp;
                int32_t su = int32_t(lv_area_get_width(&u)) * lv_area_get_height(&u);
                int32_t s = int32_t(lv_area_get_width(&v[i])) * lv_area_get_height(&v[i]) +
                            int32_t(lv_area_get_width(&v[j])) * lv_area_get_height(&v[j]);
                if (area_intersect(&tmp, &v[i], &v[j]) || su < s) {
                    v[i] = u;
                    v.erase(v.begin() + long(j));
                    // Stops both loops and starts over, as the list has shrunk and the larger box
                    // may now overlap an area that was already compared.
                    merged = true;
                }
            }
    }
}

void refresh(lv_disp_t *d)
{
    // The rendering flag stops a draw event handler from starting a second refresh of the same
    // display inside this one.
    if (!d || !d->driver || d->rendering)
        return;
    update_layout(d); // moved objects add their old and new areas
    d->rendering = true;
    std::vector<lv_area_t> areas;
    areas.swap(d->inv_areas);
    join_areas(areas);
    lv_disp_drv_t *drv = d->driver;
    lv_disp_draw_buf_t *b = drv->draw_buf;
    uint32_t t0 = lv_tick_get();
    uint32_t pixels = 0;
    if (b && b->buf_act && b->size) {
        lv_coord_t hor = lv_disp_get_hor_res(d);
        for (size_t ai = 0; ai < areas.size(); ++ai) {
            lv_area_t ar = areas[ai];
            if (drv->full_refresh)
                ar = {0, 0, lv_coord_t(hor - 1), lv_coord_t(lv_disp_get_ver_res(d) - 1)};
            lv_coord_t w = lv_area_get_width(&ar);
            // The buffer size counts pixels: 3200 at a width of 320 gives 10 rows, so an area 25
            // high is drawn in bands of 10, 10 and 5.
            int32_t rows = int32_t(b->size / uint32_t(w));
            if (rows < 1)
                rows = 1;
            for (int32_t y = ar.y1; y <= ar.y2; y += rows) {
                lv_area_t band = {ar.x1, lv_coord_t(y), ar.x2, lv_coord_t(std::min<int32_t>(ar.y2, y + rows - 1))};
                lv_color_t *buf = static_cast<lv_color_t *>(b->buf_act);
                size_t n = size_t(w) * lv_area_get_height(&band);
                // Zeroed pixels have alpha 0, so blend takes the first colour drawn on them
                // unmixed.
                memset(buf, 0, n * sizeof(lv_color_t));
                // Buffer area and clip both start as the band; draw_tree narrows the clip from
                // there, so px stays inside the buffer.
                DrawCtx c{buf, band, band};
                // Drawn from bottom to top: the active screen, then the top layer, then the system
                // layer.
                for (lv_obj_t *layer : {d->act_scr, d->top_layer, d->sys_layer})
                    if (layer)
                        draw_tree(c, layer, band);
                bool last = ai + 1 == areas.size() && band.y2 == ar.y2;
                flush_band(d, band, buf, last);
                pixels += uint32_t(n);
            }
            // The first pass has covered the entire screen, so the other areas are already drawn.
            if (drv->full_refresh)
                break;
        }
    }
    // The reported time includes the waits for the driver but not the layout update. A refresh
    // that drew nothing is not reported.
    if (drv->monitor_cb && pixels)
        drv->monitor_cb(drv, lv_tick_elaps(t0), pixels);
    d->rendering = false;
}

void refr_timer_cb(lv_timer_t *t) { refresh(static_cast<lv_disp_t *>(t->user_data)); }

} // namespace

namespace lvi {

lv_disp_t *default_disp() { return g_default; }
std::vector<lv_disp_t *> &disps() { return disp_list(); }

// What is invalidated while a refresh draws (a screen loaded from a draw
// event, say) lands in the list of the next refresh: that one was taken
// before drawing began.
void invalidate_area(lv_disp_t *d, const lv_area_t &a)
{
    // lv_disp_remove clears the driver first, so objects deleted during the removal add nothing
    // here.
    if (!d || !d->driver)
        return;
    lv_area_t scr = {0, 0, lv_coord_t(lv_disp_get_hor_res(d) - 1), lv_coord_t(lv_disp_get_ver_res(d) - 1)};
    lv_area_t r;
    if (!area_intersect(&r, &a, &scr))
        return;
    for (lv_area_t &e : d->inv_areas) {
        // An area inside one already listed adds nothing.
        if (r.x1 >= e.x1 && r.y1 >= e.y1 && r.x2 <= e.x2 && r.y2 <= e.y2)
            return;
    }
    // Caps the list at 32 entries by falling back to the full screen. From then until the next
    // refresh, further areas lie inside that entry and are dropped above.
    if (d->inv_areas.size() >= 32) {
        d->inv_areas.clear();
        d->inv_areas.push_back(scr);
        return;
    }
    d->inv_areas.push_back(r);
}

} // namespace lvi

extern "C" {

// The size is in pixels, not bytes. buf2 may be null, in which case flush_band keeps using buf1.
void lv_disp_draw_buf_init(lv_disp_draw_buf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt)
{
    memset(draw_buf, 0, sizeof *draw_buf);
    draw_buf->buf1 = buf1;
    draw_buf->buf2 = buf2;
    draw_buf->buf_act = buf1;
    draw_buf->size = size_in_px_cnt;
}

// Wipes the whole struct, callbacks and draw buffer pointer included, so it must run before the
// caller fills in its own fields.
void lv_disp_drv_init(lv_disp_drv_t *driver)
{
    memset(driver, 0, sizeof *driver);
    driver->hor_res = 320;
    driver->ver_res = 240;
    driver->antialiasing = 1;
    driver->dpi = LV_DPI_DEF;
    driver->color_chroma_key = lv_color_hex(0x00FF00);
}

lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver)
{
    lv_disp_t *d = new _lv_disp_t;
    // The pointer is kept, not a copy, so the driver struct must stay alive as long as the
    // display; lv_disp_remove does not free it.
    d->driver = driver;
    disp_list().push_back(d);
    lv_disp_t *prev_default = g_default;
    // The new display is the default for a moment, so that the parentless objects created below
    // are attached to it.
    g_default = d;
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DISP_DEF_REFR_PERIOD, d);
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = lv_obj_create(nullptr);
    d->sys_layer = lv_obj_create(nullptr);
    // the layers are not screens of their own
    for (lv_obj_t *l : {d->top_layer, d->sys_layer}) {
        auto &s = d->screens;
        // Once off this list, the layers are not deleted by the screen loop in lv_disp_remove,
        // which handles them separately.
        s.erase(std::remove(s.begin(), s.end(), l), s.end());
        // The layers lie above the active screen, where a background of their own would hide it.
        lv_obj_remove_style_all(l);
        lv_obj_clear_flag(l, LV_OBJ_FLAG_CLICKABLE);
    }
    // The first display registered stays the default; later ones do not take over.
    if (prev_default)
        g_default = prev_default;
    if (!g_default)
        g_default = d;
    d->last_activity = lv_tick_get();
    // Marks the whole screen so that the first refresh has something to draw.
    lv_obj_invalidate(d->act_scr);
    return d;
}

void lv_disp_remove(lv_disp_t *d)
{
    if (!d)
        return;
    auto &v = disp_list();
    lv_disp_t *keep = g_default;
    g_default = d; // objects of this display resolve to it while they go
    d->driver = nullptr; // nothing is drawn any more
    // Relies on lv_obj_del taking the screen off this list; without that the loop would not end.
    while (!d->screens.empty())
        lv_obj_del(d->screens.back());
    // The display lets go of both layers before they are deleted, so nothing can reach one through
    // it halfway.
    lv_obj_t *top = d->top_layer, *sys = d->sys_layer;
    d->top_layer = d->sys_layer = nullptr;
    if (top)
        lv_obj_del(top);
    if (sys)
        lv_obj_del(sys);
    // The timer carries d as its user data, so it has to go before d is freed.
    if (d->refr_timer)
        lv_timer_del(d->refr_timer);
    v.erase(std::remove(v.begin(), v.end(), d), v.end());
    // If the default was removed, the oldest remaining display takes its place, or null when none
    // is left.
    g_default = keep == d ? (v.empty() ? nullptr : v.front()) : keep;
    delete d;
}

void lv_disp_flush_ready(lv_disp_drv_t *disp_drv)
{
    if (disp_drv && disp_drv->draw_buf) {
        disp_drv->draw_buf->flushing = 0;
        disp_drv->draw_buf->flushing_last = 0;
    }
}

// A driver has to ask this before it calls lv_disp_flush_ready, which clears the flag.
bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv)
{
    return disp_drv && disp_drv->draw_buf && disp_drv->draw_buf->flushing_last;
}

lv_disp_t *lv_disp_get_default(void) { return g_default; }

// Gives the width as the user sees it: a 320 x 240 driver turned by 90 or 270 degrees reports 240.
// Without a display or driver the result is 0.
lv_coord_t lv_disp_get_hor_res(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    if (!d || !d->driver)
        return 0;
    bool swap = d->driver->rotated == LV_DISP_ROT_90 || d->driver->rotated == LV_DISP_ROT_270;
    return swap ? d->driver->ver_res : d->driver->hor_res;
}

lv_coord_t lv_disp_get_ver_res(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    if (!d || !d->driver)
        return 0;
    bool swap = d->driver->rotated == LV_DISP_ROT_90 || d->driver->rotated == LV_DISP_ROT_270;
    return swap ? d->driver->hor_res : d->driver->ver_res;
}

lv_coord_t lv_disp_get_dpi(const lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d && d->driver ? lv_coord_t(d->driver->dpi) : LV_DPI_DEF;
}

lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d && d->driver ? lv_disp_rot_t(d->driver->rotated) : LV_DISP_ROT_NONE;
}

lv_disp_drv_t *lv_disp_get_drv(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d ? d->driver : nullptr;
}

uint32_t lv_disp_get_inactive_time(const lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d ? lv_tick_elaps(d->last_activity) : 0;
}

void lv_disp_trig_activity(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    if (d)
        d->last_activity = lv_tick_get();
}

lv_obj_t *lv_disp_get_scr_act(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d ? d->act_scr : nullptr;
}

lv_obj_t *lv_disp_get_scr_prev(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d ? d->prev_scr : nullptr;
}

lv_obj_t *lv_disp_get_layer_top(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d ? d->top_layer : nullptr;
}

lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *d)
{
    if (!d)
        d = g_default;
    return d ? d->sys_layer : nullptr;
}

void lv_disp_load_scr(lv_obj_t *scr)
{
    // An object with a parent is not a screen and cannot be loaded.
    if (!scr || scr->parent)
        return;
    lv_disp_t *d = scr->disp ? scr->disp : g_default;
    if (!d || d->act_scr == scr)
        return;
    lv_obj_t *old = d->act_scr;
    if (old)
        lv_event_send(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // The old screen is remembered, not deleted; it still belongs to the display.
    d->prev_scr = old;
    d->act_scr = scr;
    // Layout must be settled before the invalidation, which works from the object's coordinates.
    // The screen must also be the active one by then, as lv_obj_invalidate_area ignores screens
    // that are not on display.
    scr->layout_inv = true;
    update_layout_of(scr);
    lv_obj_invalidate(scr);
    lv_event_send(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if (old)
        lv_event_send(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
}

// Reduces the area to what can be seen before it is listed, so changes on unloaded screens or
// hidden objects cause no drawing.
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area)
{
    if (!obj || !area)
        return;
    lv_disp_t *d = disp_of(obj);
    if (!d)
        return;
    lv_obj_t *scr = lv_obj_get_screen(obj);
    if (scr != d->act_scr && scr != d->top_layer && scr != d->sys_layer)
        return;
    if (!is_shown(obj))
        return;
    lv_area_t a = *area;
    for (const lv_obj_t *p = obj; p; p = p->parent) {
        // Follows the child clip in draw_tree: an ancestor with visible overflow does not cut the
        // area, while the object's own bounds do.
        if (p != obj && (p->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE))
            continue;
        if (!area_intersect(&a, &a, &p->coords))
            return;
    }
    invalidate_area(d, a);
}

void lv_obj_invalidate(const lv_obj_t *obj)
{
    if (!obj)
        return;
    lv_obj_invalidate_area(obj, &obj->coords);
}

void lv_refr_now(lv_disp_t *d)
{
    // Animations are brought up to date first, so the frame shows their current values.
    lv_anim_refr_now();
    if (d) {
        refresh(d);
        return;
    }
    // A null display means all of them here, not the default one as in the getters.
    for (lv_disp_t *x : disp_list())
        refresh(x);
}

} // extern "C"
