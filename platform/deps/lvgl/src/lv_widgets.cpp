// Widgets: labels (long modes, re-colouring), images (PNG files through the
// file system, descriptors, symbols; re-colouring), buttons, bars with their
// animated indicator, check boxes; and the base object's own event handling.
#include <png.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "lv_internal.h"

// Each class descriptor points at lv_obj_class as its base. The create functions store these
// addresses in class_p, and the bar and check box also pass theirs in draw events, so a handler
// can tell which widget is drawing.
const lv_obj_class_t lv_label_class = {&lv_obj_class, "lv_label"};
const lv_obj_class_t lv_img_class = {&lv_obj_class, "lv_img"};
const lv_obj_class_t lv_btn_class = {&lv_obj_class, "lv_btn"};
const lv_obj_class_t lv_bar_class = {&lv_obj_class, "lv_bar"};
const lv_obj_class_t lv_checkbox_class = {&lv_obj_class, "lv_checkbox"};

using namespace lvi;

namespace {

// Returns nullptr for a null object as well as for one of another kind. The setters below rely on
// this to ignore calls on the wrong widget, and the getters to return a default.
template <class T> T *as(lv_obj_t *o, ObjKind k) { return o && o->kind == k ? static_cast<T *>(o) : nullptr; }
template <class T> const T *as(const lv_obj_t *o, ObjKind k) { return o && o->kind == k ? static_cast<const T *>(o) : nullptr; }

// Collects the text properties of one part into the struct that measuring and drawing both take.
// Using the same source for both keeps the measured size and the drawn text in agreement.
TextStyle text_style(const lv_obj_t *o, lv_part_t part, bool recolor)
{
    TextStyle t;
    t.font = static_cast<const lv_font_t *>(prop(o, part, LV_STYLE_TEXT_FONT).ptr);
    // Callers read font->line_height without a check, so the font must not be null after this
    // point.
    if (!t.font)
        t.font = LV_FONT_DEFAULT;
    t.color = prop(o, part, LV_STYLE_TEXT_COLOR).color;
    t.opa = lv_opa_t(num(o, part, LV_STYLE_TEXT_OPA));
    t.letter_space = lv_coord_t(num(o, part, LV_STYLE_TEXT_LETTER_SPACE));
    t.line_space = lv_coord_t(num(o, part, LV_STYLE_TEXT_LINE_SPACE));
    t.align = lv_text_align_t(num(o, part, LV_STYLE_TEXT_ALIGN));
    if (t.align == LV_TEXT_ALIGN_AUTO)
        t.align = LV_TEXT_ALIGN_LEFT;
    t.recolor = recolor;
    return t;
}

// The area inside the border and padding. Coordinates are inclusive, so with x1 = 10, padding 5
// and border 2 the content starts at 17. Large padding on a small object can make the area
// inverted or empty.
void content_area(const lv_obj_t *o, lv_area_t *a)
{
    lv_coord_t bw = border_w(o);
    a->x1 = lv_coord_t(o->coords.x1 + num(o, LV_PART_MAIN, LV_STYLE_PAD_LEFT) + bw);
    a->y1 = lv_coord_t(o->coords.y1 + num(o, LV_PART_MAIN, LV_STYLE_PAD_TOP) + bw);
    a->x2 = lv_coord_t(o->coords.x2 - num(o, LV_PART_MAIN, LV_STYLE_PAD_RIGHT) - bw);
    a->y2 = lv_coord_t(o->coords.y2 - num(o, LV_PART_MAIN, LV_STYLE_PAD_BOTTOM) - bw);
}

// Measures text after breaking it at max_w; LV_COORD_MAX in effect means that only the text's own
// line breaks count. The width is that of the widest line.
lv_point_t text_size(const char *text, const TextStyle &ts, lv_coord_t max_w)
{
    std::vector<uint32_t> lines;
    text_lines(text, ts.font, ts.letter_space, max_w, ts.recolor, &lines);
    lv_coord_t w = 0;
    // The lines vector holds the byte offset where each line starts, plus one last offset for the
    // end of the text, so line i spans lines[i] to lines[i + 1] and there is one line fewer than
    // entries.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        w = std::max(w, text_width(text + lines[i], lines[i + 1] - lines[i], ts.font, ts.letter_space, ts.recolor));
    size_t n = lines.size() > 1 ? lines.size() - 1 : 1;
    if (!*text)
        n = 1;
    // Line space lies between lines only, so the one after the last line is taken off again. Three
    // lines of height 16 with space 4 give 3 * 20 - 4 = 56. An empty text still has the height of
    // one line.
    lv_coord_t h = lv_coord_t(int32_t(n) * (ts.font->line_height + ts.line_space) - ts.line_space);
    return {w, h};
}

// A label whose width follows its content has no fixed width to break at, so it never wraps. The
// two scroll modes also keep the text unbroken, as they move it sideways instead.
bool label_wraps(const LabelObj *l)
{
    if (num(l, LV_PART_MAIN, LV_STYLE_WIDTH) == LV_SIZE_CONTENT)
        return false;
    return l->long_mode == LV_LABEL_LONG_WRAP || l->long_mode == LV_LABEL_LONG_DOT || l->long_mode == LV_LABEL_LONG_CLIP;
}

// ---- images: decoding and the cache --------------------------------------------------

struct Decoded {
    // Stays false until every decoding step has succeeded, so a cached entry with ok == false
    // stands for a file that could not be shown.
    bool ok = false;
    lv_coord_t w = 0, h = 0;
    std::vector<uint32_t> px;
};

// Decoded files by path. Entries are shared pointers, so a caller that holds one keeps its pixels
// valid even if the entry is erased from the map.
std::map<std::string, std::shared_ptr<Decoded>> &img_cache()
{
    static std::map<std::string, std::shared_ptr<Decoded>> c;
    return c;
}

// Appends the file to out in 8 KB chunks. On failure out may hold part of the data, so callers
// must go by the return value.
bool read_whole(const char *path, std::vector<uint8_t> *out)
{
    lv_fs_file_t f;
    lv_fs_res_t r = lv_fs_open(&f, path, LV_FS_MODE_RD);
    if (r != LV_FS_RES_OK) {
        LV_LOG_WARN("cannot open image %s: %d", path, int(r));
        return false;
    }
    uint8_t buf[8192];
    uint32_t br = 0;
    bool ok = true;
    // A successful read of zero bytes marks the end of the file. The loop also ends on a read
    // error, which the check after it tells apart by r.
    while ((r = lv_fs_read(&f, buf, sizeof buf, &br)) == LV_FS_RES_OK && br > 0) {
        out->insert(out->end(), buf, buf + br);
        // The limit of 16 MiB is tested after each chunk is added, so memory use stays bounded at
        // the limit plus one chunk.
        if (out->size() > (16u << 20)) {
            LV_LOG_WARN("image %s is too large", path);
            ok = false;
            break;
        }
    }
    if (r != LV_FS_RES_OK) {
        LV_LOG_WARN("cannot read image %s: %d", path, int(r));
        ok = false;
    }
    lv_fs_close(&f);
    return ok;
}

// Returns the cached result for the path or decodes the file now. The result is never null;
// callers test ok instead.
std::shared_ptr<Decoded> decode_file(const char *path)
{
    auto &cache = img_cache();
    auto it = cache.find(path);
    if (it != cache.end())
        return it->second;
    auto d = std::make_shared<Decoded>();
    // The entry goes into the cache before anything can fail. A missing or broken file is
    // therefore tried and logged once, not on every redraw, until lv_img_cache_invalidate_src()
    // drops the entry.
    cache[path] = d;
    std::vector<uint8_t> data;
    if (!read_whole(path, &data))
        return d;
    const char *ext = lv_fs_get_ext(path);
    if (strcasecmp(ext, "png") != 0) {
        LV_LOG_WARN("no decoder for image %s", path);
        return d;
    }
    // The simplified libpng API needs the struct zeroed and the version set before the first call.
    // Each way out from here on calls png_image_free() to release what libpng has allocated.
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) {
        LV_LOG_WARN("PNG %s not decoded: %s", path, img.message);
        png_image_free(&img);
        return d;
    }
    // Checked before the pixel buffer is allocated, since the header alone decides its size. The
    // largest accepted picture, 2047 x 2047, takes just under 16 MiB at four bytes a pixel.
    if (img.width == 0 || img.height == 0 || img.width > 2047 || img.height > 2047) {
        LV_LOG_WARN("PNG %s has an unsupported size %ux%u", path, unsigned(img.width), unsigned(img.height));
        png_image_free(&img);
        return d;
    }
    // Asks libpng to convert whatever the file holds to 8-bit B, G, R, A bytes. Read as a 32-bit
    // word on a little-endian machine, that is ARGB, the layout the drawing code takes.
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(size_t(img.width) * img.height);
    // A row stride of 0 tells libpng that rows follow each other without gaps, which matches the
    // size of px.
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        LV_LOG_WARN("PNG %s not decoded: %s", path, img.message);
        png_image_free(&img);
        return d;
    }
    // The shared entry is filled only after a full decode, so a failure above leaves it with zero
    // size and no pixels.
    d->w = lv_coord_t(img.width);
    d->h = lv_coord_t(img.height);
    d->px.swap(px);
    d->ok = true;
    png_image_free(&img);
    return d;
}

// Pixels of a descriptor as ARGB words (copied: the data may be unaligned).
bool dsc_pixels(const lv_img_dsc_t *dsc, std::vector<uint32_t> *px, bool *alpha_only)
{
    *alpha_only = false;
    uint32_t w = dsc->header.w, h = dsc->header.h;
    size_t n = size_t(w) * h;
    // An empty descriptor is skipped quietly; only a wrong format or too little data reaches the
    // warning at the end.
    if (!dsc->data || !n)
        return false;
    switch (dsc->header.cf) {
    case LV_IMG_CF_TRUE_COLOR:
    case LV_IMG_CF_TRUE_COLOR_ALPHA:
        // The header's size is checked against the real data length before copying. A 10 x 10
        // picture needs 400 bytes here, but only 100 in the 8-bit alpha format below.
        if (dsc->data_size < n * 4)
            break;
        px->resize(n);
        memcpy(px->data(), dsc->data, n * 4);
        // The format without alpha leaves the top byte undefined for drawing, so it is set to
        // fully opaque.
        if (dsc->header.cf == LV_IMG_CF_TRUE_COLOR)
            for (uint32_t &p : *px)
                p |= 0xFF000000u;
        return true;
    // Only the flag is set and px stays empty; the caller reads the alpha bytes straight from the
    // descriptor, as single bytes need no alignment.
    case LV_IMG_CF_ALPHA_8BIT:
        if (dsc->data_size < n)
            break;
        *alpha_only = true;
        return true;
    default: break;
    }
    LV_LOG_WARN("image descriptor of format %u and %u bytes not shown", unsigned(dsc->header.cf),
                unsigned(dsc->data_size));
    return false;
}

// ---- label scroll animations ------------------------------------------------------------

void label_ofs_x(void *obj, int32_t v)
{
    // Animation callback that moves the text. Its address together with the label also identifies
    // the animation when label_refresh() looks it up or deletes it.
    LabelObj *l = static_cast<LabelObj *>(obj);
    l->offset_x = lv_coord_t(v);
    lv_obj_invalidate(l);
}

} // namespace

namespace lvi {

// Natural size of the content without border and padding. content_w matters only to labels that
// wrap; everything else reports its full width.
lv_point_t self_size(lv_obj_t *obj, lv_coord_t content_w)
{
    switch (obj->kind) {
    case ObjKind::Label: {
        auto *l = static_cast<LabelObj *>(obj);
        TextStyle ts = text_style(l, LV_PART_MAIN, l->recolor);
        return text_size(l->txt(), ts, label_wraps(l) ? content_w : LV_COORD_MAX);
    }
    case ObjKind::Img: {
        auto *i = static_cast<ImgObj *>(obj);
        // Uses the size stored by lv_img_set_src(), so layout does not look at the source again.
        return {i->img_w, i->img_h};
    }
    case ObjKind::Checkbox: {
        auto *cb = static_cast<CheckboxObj *>(obj);
        TextStyle ts = text_style(cb, LV_PART_MAIN, false);
        lv_point_t t = text_size(cb->txt(), ts, LV_COORD_MAX);
        lv_coord_t fh = ts.font->line_height;
        // The box is as high and wide as a text line plus the indicator's padding.
        // widget_draw_main() computes the same box when drawing, so both places must change
        // together.
        lv_coord_t mw = lv_coord_t(fh + num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_LEFT) +
                                   num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_RIGHT));
        lv_coord_t mh = lv_coord_t(fh + num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_TOP) +
                                   num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_BOTTOM));
        // Without text there is nothing to keep apart from the box, so the column gap is dropped
        // too.
        lv_coord_t gap = *cb->txt() ? lv_coord_t(num(cb, LV_PART_MAIN, LV_STYLE_PAD_COLUMN)) : lv_coord_t(0);
        // With line height 16 and indicator padding 3 on each side the box is 22 wide; a text of
        // 60 and a gap of 8 make 90 in total. The height is the larger of box and text.
        return {lv_coord_t(mw + t.x + gap), std::max(mh, t.y)};
    }
    default: return {0, 0};
    }
}

// Starts, keeps or stops the scroll animation so that it fits the current text, style and width.
// Labels being deleted are skipped, so no new animation is attached to them.
void label_refresh(lv_obj_t *obj)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l || l->being_deleted)
        return;
    lv_coord_t need = 0;
    // The speed is a divisor further down, so a style value of 0 is replaced by the default.
    uint32_t speed = uint32_t(num(l, LV_PART_MAIN, LV_STYLE_ANIM_SPEED));
    if (!speed)
        speed = LV_LABEL_DEF_SCROLL_SPEED;
    TextStyle ts = text_style(l, LV_PART_MAIN, l->recolor);
    bool scroll = l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    lv_area_t ca;
    content_area(l, &ca);
    // The text is measured on its unbroken width, and only for the scroll modes, to spare the
    // other labels the work.
    lv_coord_t tw = scroll ? text_size(l->txt(), ts, LV_COORD_MAX).x : 0;
    if (scroll && tw > lv_area_get_width(&ca) && lv_area_get_width(&ca) > 0) {
        lv_coord_t space = lv_coord_t(lv_font_get_glyph_width(ts.font, ' ', ' ') + ts.letter_space);
        // The distance is negative because the text moves left. Text 160 wide in an area of 100
        // moves by -60, just far enough to show its end.
        if (l->long_mode == LV_LABEL_LONG_SCROLL)
            need = lv_coord_t(lv_area_get_width(&ca) - tw);
        else
            need = lv_coord_t(-tw - space * LV_LABEL_WAIT_CHAR_COUNT);
        // If the same distance is already being scrolled, the animation is left alone. Restarting
        // it would make the text jump back to its start on every refresh.
        if (need == l->anim_len && lv_anim_get(l, label_ofs_x))
            return;
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, l);
        lv_anim_set_exec_cb(&a, label_ofs_x);
        lv_anim_set_values(&a, 0, need);
        lv_anim_set_time(&a, lv_anim_speed_to_time(speed, 0, need));
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        // Plain scrolling runs back and forth with a pause at both ends. The circular mode just
        // repeats, since its end position looks the same as its start.
        if (l->long_mode == LV_LABEL_LONG_SCROLL) {
            // Pause in milliseconds: the time the text would need to travel a few spaces. With a
            // space of 5 and speed 25 each space counts 200 ms.
            uint32_t wait = uint32_t(space) * 1000 / speed * LV_LABEL_WAIT_CHAR_COUNT;
            // Reads a.time, so it must come after lv_anim_set_time().
            lv_anim_set_playback_time(&a, uint32_t(a.time));
            lv_anim_set_playback_delay(&a, wait);
            lv_anim_set_repeat_delay(&a, wait);
        }
        l->anim_len = need;
        l->offset_x = 0;
        lv_anim_start(&a);
    } else {
        // The text fits, the area is empty or the mode does not scroll: a running animation must
        // go, or it would keep changing the offset that is reset here.
        lv_anim_del(l, label_ofs_x);
        l->anim_len = 0;
        l->offset_x = 0;
    }
    lv_obj_invalidate(l);
}

// Gives the size of any kind of source and returns false, with both sizes 0, if there is none. For
// a descriptor only the header is read; its data is checked when it is drawn.
bool img_src_size(const void *src, lv_coord_t *w, lv_coord_t *h, const lv_font_t *font)
{
    *w = *h = 0;
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_VARIABLE: {
        auto *d = static_cast<const lv_img_dsc_t *>(src);
        *w = lv_coord_t(d->header.w);
        *h = lv_coord_t(d->header.h);
        return true;
    }
    case LV_IMG_SRC_FILE: {
        // Knowing the size takes a full decode the first time. The pixels stay in the cache, so
        // drawing afterwards does not read the file again.
        auto d = decode_file(static_cast<const char *>(src));
        if (!d->ok)
            return false;
        *w = d->w;
        *h = d->h;
        return true;
    }
    case LV_IMG_SRC_SYMBOL: {
        // Only the fields that measuring uses are set; colour, opacity and alignment play no part
        // in the size.
        TextStyle ts;
        ts.font = font ? font : LV_FONT_DEFAULT;
        ts.letter_space = 0;
        ts.line_space = 0;
        ts.recolor = false;
        lv_point_t s = text_size(static_cast<const char *>(src), ts, LV_COORD_MAX);
        *w = s.x;
        *h = s.y;
        return true;
    }
    default: return false;
    }
}

// Draws one copy of the source at the given place. A source that cannot be decoded draws nothing.
void img_draw_src(DrawCtx &c, const void *src, const lv_area_t &at, lv_opa_t opa, lv_color_t recolor,
                  lv_opa_t recolor_opa, const lv_font_t *font, lv_color_t text_color)
{
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_VARIABLE: {
        auto *d = static_cast<const lv_img_dsc_t *>(src);
        std::vector<uint32_t> px;
        bool alpha_only;
        if (!dsc_pixels(d, &px, &alpha_only))
            return;
        // An alpha map has no colours of its own, so it is painted in the recolour colour as it
        // is, and recolor_opa has no effect on it.
        if (alpha_only)
            draw_alpha_map(c, at, d->data, lv_coord_t(d->header.w), lv_coord_t(d->header.h), recolor, opa);
        else
            draw_pixels(c, at, px.data(), lv_coord_t(d->header.w), lv_coord_t(d->header.h), opa, recolor, recolor_opa);
        return;
    }
    case LV_IMG_SRC_FILE: {
        // The local shared pointer holds the pixels for the length of the draw call, whatever
        // happens to the cache entry.
        auto d = decode_file(static_cast<const char *>(src));
        if (d->ok)
            draw_pixels(c, at, d->px.data(), d->w, d->h, opa, recolor, recolor_opa);
        return;
    }
    case LV_IMG_SRC_SYMBOL: {
        TextStyle ts;
        ts.font = font ? font : LV_FONT_DEFAULT;
        // A symbol is text, so recolouring shifts the text colour towards recolor by recolor_opa;
        // at 0 the text colour is used unmixed.
        ts.color = recolor_opa ? lv_color_mix(recolor, text_color, recolor_opa) : text_color;
        ts.opa = opa;
        ts.letter_space = 0;
        ts.line_space = 0;
        ts.align = LV_TEXT_ALIGN_LEFT;
        ts.recolor = false;
        draw_text(c, at, static_cast<const char *>(src), ts, true, {0, 0});
        return;
    }
    default: return;
    }
}

// Draws background, border and then the content of each kind of widget. The border is skipped here
// when LV_STYLE_BORDER_POST is set. Labels and images are clipped to the content area; bars and
// check boxes keep the caller's clip.
void widget_draw_main(DrawCtx &c, lv_obj_t *obj, lv_opa_t opa)
{
    draw_obj_bg(c, obj, LV_PART_MAIN, obj->coords, opa);
    if (!num(obj, LV_PART_MAIN, LV_STYLE_BORDER_POST))
        draw_obj_border(c, obj, LV_PART_MAIN, obj->coords, opa);
    lv_area_t ca;
    content_area(obj, &ca);
    switch (obj->kind) {
    case ObjKind::Label: {
        auto *l = static_cast<LabelObj *>(obj);
        TextStyle ts = text_style(l, LV_PART_MAIN, l->recolor);
        // Scales the style's opacity by the inherited one, both from 0 to 255: 128 under 128 gives
        // 16384 / 255 = 64.
        ts.opa = lv_opa_t(ts.opa * opa / 255);
        const char *t = l->txt();
        // The clip is narrowed on a copy, so the caller's context stays as it was for whatever is
        // drawn next.
        DrawCtx lc = c;
        if (!area_intersect(&lc.clip, &c.clip, &ca))
            return;
        bool scroll = l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
        if (scroll) {
            lv_coord_t tw = text_size(t, ts, LV_COORD_MAX).x;
            // Uses the same width test as label_refresh(). Text that fits is drawn below with its
            // own alignment and no offset.
            if (tw > lv_area_get_width(&ca)) {
                // The offset counts from the left edge, so centre or right alignment must not
                // shift the text as well.
                TextStyle left = ts;
                left.align = LV_TEXT_ALIGN_LEFT;
                draw_text(lc, ca, t, left, true, {l->offset_x, l->offset_y});
                if (l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
                    // The second copy follows after a gap of a few spaces. With text 160 and a gap
                    // of 15 the animation ends at -175, which puts this copy exactly at 0, so the
                    // restart cannot be seen.
                    lv_coord_t space = lv_coord_t(lv_font_get_glyph_width(ts.font, ' ', ' ') + ts.letter_space);
                    draw_text(lc, ca, t, left,
                              true, {lv_coord_t(l->offset_x + tw + space * LV_LABEL_WAIT_CHAR_COUNT), l->offset_y});
                }
            } else {
                draw_text(lc, ca, t, ts, true, {0, 0});
            }
            return;
        }
        bool wrap = label_wraps(l);
        if (l->long_mode == LV_LABEL_LONG_DOT && wrap) {
            std::vector<uint32_t> lines;
            text_lines(t, ts.font, ts.letter_space, lv_area_get_width(&ca), ts.recolor, &lines);
            lv_coord_t lh = lv_coord_t(ts.font->line_height + ts.line_space);
            // Number of whole lines that fit, at least one. The line space is added because the
            // last line needs none after it: height 50, line height 16 and space 4 give 54 / 20 =
            // 2.
            size_t fit = size_t(std::max<int32_t>(1, (lv_area_get_height(&ca) + ts.line_space) / std::max<int32_t>(1, lh)));
            if (lines.size() - 1 > fit) {
                // The text is split at the start of the last visible line: s keeps all before it
                // unchanged, and only that last line is shortened.
                std::string s(t, lines[fit - 1]);
                std::string last(t + lines[fit - 1], lines[fit] - lines[fit - 1]);
                // A line break left at the end would push the dots onto a line of their own.
                while (!last.empty() && (last.back() == '\n' || last.back() == '\r'))
                    last.pop_back();
                // Shortens the line until it fits together with the dots. If even the dots alone
                // are too wide, the loop ends with an empty line and they are drawn anyway.
                while (!last.empty() &&
                       text_width((last + "...").c_str(), uint32_t(last.size() + 3), ts.font, ts.letter_space, false) >
                           lv_area_get_width(&ca)) {
                    // drop one UTF-8 character
                    size_t k = last.size() - 1;
                    // Bytes of the form 10xxxxxx continue a character. For a two-byte character
                    // such as C3 A9, k steps back from A9 to C3 and both are erased, so no half
                    // character remains.
                    while (k > 0 && (static_cast<unsigned char>(last[k]) & 0xC0) == 0x80)
                        --k;
                    last.erase(k);
                }
                s += last + "...";
                draw_text(lc, ca, s.c_str(), ts, false, {0, 0});
                return;
            }
        }
        draw_text(lc, ca, t, ts, !wrap, {0, 0});
        return;
    }
    case ObjKind::Img: {
        auto *i = static_cast<ImgObj *>(obj);
        // A source that failed to load has size 0. Returning here also protects the loops below,
        // which take remainders by the size and step by it.
        if (!i->src || i->img_w <= 0 || i->img_h <= 0)
            return;
        lv_opa_t io = lv_opa_t(num(i, LV_PART_MAIN, LV_STYLE_IMG_OPA) * opa / 255);
        lv_color_t rc = prop(i, LV_PART_MAIN, LV_STYLE_IMG_RECOLOR).color;
        lv_opa_t ro = lv_opa_t(num(i, LV_PART_MAIN, LV_STYLE_IMG_RECOLOR_OPA));
        const lv_font_t *f = static_cast<const lv_font_t *>(prop(i, LV_PART_MAIN, LV_STYLE_TEXT_FONT).ptr);
        lv_color_t tc = prop(i, LV_PART_MAIN, LV_STYLE_TEXT_COLOR).color;
        DrawCtx ic = c;
        if (!area_intersect(&ic.clip, &c.clip, &ca))
            return;
        // the picture repeats over a larger object
        for (int32_t y = ca.y1 + i->offset_y % i->img_h - (i->offset_y > 0 ? i->img_h : 0); y <= ca.y2; y += i->img_h)
            for (int32_t x = ca.x1 + i->offset_x % i->img_w - (i->offset_x > 0 ? i->img_w : 0); x <= ca.x2;
                 x += i->img_w) {
                // Tiles start at or before the content edge. With a width of 32, offset 10 starts
                // at 10 - 32 = -22 and offset -10 at -10, so the area is covered from its edge on.
                // The clip cuts off what sticks out.
                lv_area_t at = {lv_coord_t(x), lv_coord_t(y), lv_coord_t(x + i->img_w - 1), lv_coord_t(y + i->img_h - 1)};
                img_draw_src(ic, i->src, at, io, rc, ro, f, tc);
            }
        return;
    }
    case ObjKind::Bar: {
        auto *b = static_cast<BarObj *>(obj);
        // Serves as a divisor below, so an empty or reversed range draws no indicator.
        int32_t range = b->max_value - b->min_value;
        if (range <= 0)
            return;
        lv_area_t ia = ca;
        lv_coord_t w = lv_area_get_width(&ca), h = lv_area_get_height(&ca);
        int32_t from = b->mode == LV_BAR_MODE_RANGE ? b->start_value : b->min_value;
        int32_t cur = b->cur_value;
        // The direction follows the outer shape, not the content area; a square bar counts as
        // horizontal.
        bool hor = lv_area_get_width(&obj->coords) >= lv_area_get_height(&obj->coords);
        if (hor) {
            // Maps values to pixels. For a range of 0 to 100, width 200 and current value 40, the
            // indicator runs from x1 to x1 + 80 - 1, which is 80 pixels. cur_value is used so that
            // animation steps show.
            ia.x1 = lv_coord_t(ca.x1 + int32_t(w) * (from - b->min_value) / range);
            ia.x2 = lv_coord_t(ca.x1 + int32_t(w) * (cur - b->min_value) / range - 1);
        } else {
            // Vertical bars grow upwards, so the start value sets the bottom edge and the current
            // value the top edge.
            ia.y2 = lv_coord_t(ca.y2 - int32_t(h) * (from - b->min_value) / range);
            ia.y1 = lv_coord_t(ca.y2 - int32_t(h) * (cur - b->min_value) / range + 1);
        }
        lv_obj_draw_part_dsc_t dsc;
        memset(&dsc, 0, sizeof dsc);
        dsc.clip_area = &c.clip;
        dsc.class_p = &lv_bar_class;
        dsc.type = LV_BAR_DRAW_PART_INDICATOR;
        // Points at the local area that is drawn next, so a handler of the begin event can still
        // move or resize the indicator.
        dsc.draw_area = &ia;
        dsc.part = LV_PART_INDICATOR;
        lv_event_send(obj, LV_EVENT_DRAW_PART_BEGIN, &dsc);
        // When the current value equals the start, the end lies one pixel before the beginning and
        // nothing is drawn. Both events are sent all the same.
        if (ia.x1 <= ia.x2 && ia.y1 <= ia.y2) {
            draw_obj_bg(c, obj, LV_PART_INDICATOR, ia, opa);
            draw_obj_border(c, obj, LV_PART_INDICATOR, ia, opa);
        }
        lv_event_send(obj, LV_EVENT_DRAW_PART_END, &dsc);
        return;
    }
    case ObjKind::Checkbox: {
        auto *cb = static_cast<CheckboxObj *>(obj);
        TextStyle ts = text_style(cb, LV_PART_MAIN, false);
        ts.opa = lv_opa_t(ts.opa * opa / 255);
        lv_coord_t fh = ts.font->line_height;
        lv_area_t m;
        m.x1 = ca.x1;
        m.y1 = ca.y1;
        // The same box size as in self_size(), less 1 because the right and bottom edges are
        // inclusive.
        m.x2 = lv_coord_t(m.x1 + fh + num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_LEFT) +
                          num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_RIGHT) - 1);
        m.y2 = lv_coord_t(m.y1 + fh + num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_TOP) +
                          num(cb, LV_PART_INDICATOR, LV_STYLE_PAD_BOTTOM) - 1);
        lv_obj_draw_part_dsc_t dsc;
        memset(&dsc, 0, sizeof dsc);
        dsc.clip_area = &c.clip;
        dsc.class_p = &lv_checkbox_class;
        dsc.type = LV_CHECKBOX_DRAW_PART_BOX;
        dsc.draw_area = &m;
        dsc.part = LV_PART_INDICATOR;
        lv_event_send(obj, LV_EVENT_DRAW_PART_BEGIN, &dsc);
        draw_obj_bg(c, obj, LV_PART_INDICATOR, m, opa);
        draw_obj_border(c, obj, LV_PART_INDICATOR, m, opa);
        lv_event_send(obj, LV_EVENT_DRAW_PART_END, &dsc);
        if (*cb->txt()) {
            lv_area_t ta = ca;
            ta.x1 = lv_coord_t(m.x2 + 1 + num(cb, LV_PART_MAIN, LV_STYLE_PAD_COLUMN));
            // Centres the first text line on the box: a box of 22 with line height 16 moves the
            // text down by 3.
            ta.y1 = lv_coord_t(ca.y1 + (lv_area_get_height(&m) - fh) / 2);
            draw_text(c, ta, cb->txt(), ts, true, {0, 0});
        }
        return;
    }
    default: return;
    }
}

// Keeps the object's state flags in step with input and focus events. It serves all widgets, and
// check boxes get their toggling from here.
void class_event(lv_obj_t *obj, lv_event_t *e)
{
    switch (e->code) {
    case LV_EVENT_PRESSED: lv_obj_add_state(obj, LV_STATE_PRESSED); break;
    // Losing the press only clears the pressed state, so sliding off a checkable object does not
    // toggle it.
    case LV_EVENT_PRESS_LOST: lv_obj_clear_state(obj, LV_STATE_PRESSED); break;
    case LV_EVENT_RELEASED:
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        // The state is switched before the event goes out, so handlers of LV_EVENT_VALUE_CHANGED
        // read the new one. Disabled objects do not toggle. Nothing here uses obj after the send,
        // which matters if a handler deletes it.
        if ((obj->flags & LV_OBJ_FLAG_CHECKABLE) && !(obj->state & LV_STATE_DISABLED)) {
            if (obj->state & LV_STATE_CHECKED)
                lv_obj_clear_state(obj, LV_STATE_CHECKED);
            else
                lv_obj_add_state(obj, LV_STATE_CHECKED);
            lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        }
        break;
    case LV_EVENT_FOCUSED: {
        if (obj->flags & LV_OBJ_FLAG_SCROLL_ON_FOCUS)
            lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
        lv_state_t st = LV_STATE_FOCUSED;
        lv_indev_t *in = lv_indev_get_act();
        // The extra focus state is set only for keypads and encoders, so styles can mark focus by
        // keys and leave touch focus plain.
        if (in && (lv_indev_get_type(in) == LV_INDEV_TYPE_KEYPAD || lv_indev_get_type(in) == LV_INDEV_TYPE_ENCODER))
            st |= LV_STATE_FOCUS_KEY;
        bool editing = obj->group && lv_group_get_editing(obj->group);
        if (editing)
            st |= LV_STATE_EDITED;
        lv_obj_add_state(obj, st);
        // An object that was being edited and is now just focused would otherwise keep the edited
        // state.
        if (!editing)
            lv_obj_clear_state(obj, LV_STATE_EDITED);
        break;
    }
    case LV_EVENT_DEFOCUSED: lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED); break;
    // A new font, spacing, padding or speed can change whether and how far the text scrolls.
    case LV_EVENT_STYLE_CHANGED:
        if (obj->kind == ObjKind::Label)
            label_refresh(obj);
        break;
    default: break;
    }
}

} // namespace lvi

extern "C" {

// ---- labels -------------------------------------------------------------------------------

lv_obj_t *lv_label_create(lv_obj_t *parent)
{
    auto *l = new LabelObj;
    l->kind = ObjKind::Label;
    l->class_p = &lv_label_class;
    l->w_def = LV_SIZE_CONTENT;
    l->h_def = LV_SIZE_CONTENT;
    l->text = "Text";
    lvi::create(l, parent);
    l->flags &= ~(LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    return l;
}

// Common tail of the label setters that change what is shown. The area is invalidated first, while
// the object still has its old size, then layout is requested and the scrolling worked out again.
static void label_changed(LabelObj *l)
{
    lv_obj_invalidate(l);
    mark_layout(l);
    label_refresh(l);
}

// Stores a copy, so the caller's buffer may go away. A null text leaves the stored copy as it is,
// but still drops any static text.
void lv_label_set_text(lv_obj_t *obj, const char *text)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l)
        return;
    if (text) {
        std::string copy(text); // the text may be the label's own
        l->text.swap(copy);
    }
    l->static_text = nullptr;
    label_changed(l);
}

// Formats in two passes: the first only counts the characters, the second writes into a string of
// that size. A format error or an empty result sets an empty text.
void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...)
{
    if (!fmt)
        return;
    va_list ap, ap2;
    va_start(ap, fmt);
    // The first vsnprintf() uses up its argument list, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // The string has room for n characters, and the terminator written by the second pass falls on
    // the string's own. "%d%%" with 42 gives n = 3.
    std::string s(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&s[0], size_t(n) + 1, fmt, ap2);
    va_end(ap2);
    lv_label_set_text(obj, s.c_str());
}

// Keeps only the pointer, so the text must outlive its use by the label. Passing null keeps the
// present text and just measures and draws it again, for instance after the buffer behind it was
// changed.
void lv_label_set_text_static(lv_obj_t *obj, const char *text)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l)
        return;
    if (text)
        l->static_text = text;
    label_changed(l);
}

// Points into the label itself, or at the static text. The caller must not free it, and should not
// rely on it once the text has been set again.
char *lv_label_get_text(const lv_obj_t *obj)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    return l ? const_cast<char *>(l->txt()) : nullptr;
}

void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l || l->long_mode == long_mode)
        return;
    l->long_mode = long_mode;
    // Offsets left from a scroll mode would otherwise shift the text; label_changed() then starts
    // or stops the animation for the new mode.
    l->offset_x = l->offset_y = 0;
    label_changed(l);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    return l ? l->long_mode : lv_label_long_mode_t(LV_LABEL_LONG_WRAP);
}

// The flag is passed on to line breaking and width measuring too, so a switch needs a new layout
// and not just a redraw.
void lv_label_set_recolor(lv_obj_t *obj, bool en)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l || l->recolor == en)
        return;
    l->recolor = en;
    label_changed(l);
}

bool lv_label_get_recolor(const lv_obj_t *obj)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    return l && l->recolor;
}

// Works on a copy of the whole text and sets it again, so a static text becomes one owned by the
// label. A position past the end appends.
void lv_label_ins_text(lv_obj_t *obj, uint32_t pos, const char *txt)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l || !txt)
        return;
    std::string s = l->txt();
    // pos counts characters
    uint32_t i = 0, k = 0;
    // Turns the character position into a byte offset, one UTF-8 character at a time. In "añb",
    // position 2 becomes byte 3 because ñ takes two bytes.
    while (k < pos && i < s.size()) {
        utf8_next(s.c_str(), &i);
        ++k;
    }
    s.insert(i, txt);
    lv_label_set_text(obj, s.c_str());
}

// Removes cnt characters from character pos on. Counts that reach past the end cut up to the end,
// and a position past the end removes nothing.
void lv_label_cut_text(lv_obj_t *obj, uint32_t pos, uint32_t cnt)
{
    auto *l = as<LabelObj>(obj, ObjKind::Label);
    if (!l)
        return;
    std::string s = l->txt();
    uint32_t i = 0, k = 0;
    while (k < pos && i < s.size()) {
        utf8_next(s.c_str(), &i);
        ++k;
    }
    // The bytes from i to j are the ones to drop: in "añb", pos 1 and cnt 1 give i = 1 and j = 3,
    // which leaves "ab".
    uint32_t j = i;
    for (uint32_t n = 0; n < cnt && j < s.size(); ++n)
        utf8_next(s.c_str(), &j);
    s.erase(i, j - i);
    lv_label_set_text(obj, s.c_str());
}

// Measures text without a widget. A missing text or font gives 0 x 0, and LV_TEXT_FLAG_EXPAND
// makes max_width irrelevant.
void lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag)
{
    if (!size_res)
        return;
    size_res->x = size_res->y = 0;
    if (!text || !font)
        return;
    TextStyle ts;
    ts.font = font;
    ts.letter_space = letter_space;
    ts.line_space = line_space;
    ts.recolor = flag & LV_TEXT_FLAG_RECOLOR;
    *size_res = text_size(text, ts, (flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : max_width);
}

// ---- images -------------------------------------------------------------------------------

lv_img_src_t lv_img_src_get_type(const void *src)
{
    if (!src)
        return LV_IMG_SRC_UNKNOWN;
    // Only the first byte decides. Printable ASCII starts a file path, 0x80 and above starts a
    // UTF-8 symbol, and a smaller value is taken as the first header byte of a descriptor.
    const uint8_t *u = static_cast<const uint8_t *>(src);
    if (u[0] >= 0x20 && u[0] <= 0x7F)
        return LV_IMG_SRC_FILE;
    if (u[0] >= 0x80)
        return LV_IMG_SRC_SYMBOL;
    return LV_IMG_SRC_VARIABLE;
}

lv_obj_t *lv_img_create(lv_obj_t *parent)
{
    auto *i = new ImgObj;
    i->kind = ObjKind::Img;
    i->class_p = &lv_img_class;
    i->w_def = LV_SIZE_CONTENT;
    i->h_def = LV_SIZE_CONTENT;
    lvi::create(i, parent);
    i->flags &= ~(LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    i->flags |= LV_OBJ_FLAG_ADV_HITTEST;
    return i;
}

// Paths and symbols are copied into the widget, so the caller's string may go away. A descriptor
// is kept by pointer and must stay valid as long as the widget shows it.
void lv_img_set_src(lv_obj_t *obj, const void *src)
{
    auto *i = as<ImgObj>(obj, ObjKind::Img);
    if (!i)
        return;
    // Invalidated here for the area of the old picture and once more at the end, after the new
    // size is known.
    lv_obj_invalidate(i);
    lv_img_src_t t = lv_img_src_get_type(src);
    i->src_type = t;
    if (t == LV_IMG_SRC_FILE || t == LV_IMG_SRC_SYMBOL) {
        i->path = static_cast<const char *>(src);
        // Taken after the assignment, since that may move the string's buffer.
        i->src = i->path.c_str();
    } else {
        i->src = t == LV_IMG_SRC_VARIABLE ? src : nullptr;
    }
    const lv_font_t *f = static_cast<const lv_font_t *>(prop(i, LV_PART_MAIN, LV_STYLE_TEXT_FONT).ptr);
    // If the size cannot be found, the image gets size 0 and the drawing code skips it, while src
    // still returns what was set.
    if (!i->src || !img_src_size(i->src, &i->img_w, &i->img_h, f)) {
        i->img_w = i->img_h = 0;
    }
    mark_layout(i);
    lv_obj_invalidate(i);
}

// For paths and symbols this is the widget's own copy, so compare the text and not the pointer
// that was passed in.
const void *lv_img_get_src(lv_obj_t *obj)
{
    auto *i = as<ImgObj>(obj, ObjKind::Img);
    return i ? i->src : nullptr;
}

// Shifts the picture inside the object. Drawing takes the offset modulo the picture size, so large
// and negative values simply wrap around.
void lv_img_set_offset_x(lv_obj_t *obj, lv_coord_t x)
{
    auto *i = as<ImgObj>(obj, ObjKind::Img);
    if (i) {
        i->offset_x = x;
        lv_obj_invalidate(i);
    }
}

void lv_img_set_offset_y(lv_obj_t *obj, lv_coord_t y)
{
    auto *i = as<ImgObj>(obj, ObjKind::Img);
    if (i) {
        i->offset_y = y;
        lv_obj_invalidate(i);
    }
}

// For a file this decodes the whole picture and leaves it in the cache. Files and symbols are
// reported as true colour with alpha, while descriptors keep their own format.
lv_res_t lv_img_decoder_get_info(const void *src, lv_img_header_t *header)
{
    lv_coord_t w, h;
    if (!header || !img_src_size(src, &w, &h, nullptr))
        return LV_RES_INV;
    memset(header, 0, sizeof *header);
    header->w = uint32_t(w);
    header->h = uint32_t(h);
    header->cf = lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE ? static_cast<const lv_img_dsc_t *>(src)->header.cf
                                                                 : uint32_t(LV_IMG_CF_TRUE_COLOR_ALPHA);
    return LV_RES_OK;
}

// Forgets one file, or all of them for null or a source that is not a file. The next use reads the
// file again, which also gives failed files another try. Image widgets keep their measured size
// until the source is set again.
void lv_img_cache_invalidate_src(const void *src)
{
    auto &c = img_cache();
    if (!src || lv_img_src_get_type(src) != LV_IMG_SRC_FILE)
        c.clear();
    else
        c.erase(static_cast<const char *>(src));
}

// Has nothing to register, because decode_file() calls libpng directly.
void lv_png_init(void) {}

// ---- buttons --------------------------------------------------------------------------------

lv_obj_t *lv_btn_create(lv_obj_t *parent)
{
    // A button has no data of its own, so the plain base object is enough; only its kind, class
    // and flags differ.
    auto *b = new _lv_obj_t;
    b->kind = ObjKind::Btn;
    b->class_p = &lv_btn_class;
    b->w_def = LV_SIZE_CONTENT;
    b->h_def = LV_SIZE_CONTENT;
    lvi::create(b, parent);
    b->flags &= ~LV_OBJ_FLAG_SCROLLABLE;
    b->flags |= LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    return b;
}

// ---- bars ---------------------------------------------------------------------------------

static void bar_anim_cb(void *var, int32_t v)
{
    // Works out the shown value from a progress of 0 to 1024. From 20 to 80, a progress of 512
    // gives 20 + 60 * 512 / 1024 = 50.
    auto *b = static_cast<BarObj *>(var);
    b->cur_value = b->anim_from + (b->anim_to - b->anim_from) * v / 1024;
    lv_obj_invalidate(b);
}

static void bar_anim_ready(lv_anim_t *a)
{
    // Puts the indicator exactly on its target and clears the flag that lv_bar_set_value() checks
    // for a running animation.
    auto *b = static_cast<BarObj *>(a->var);
    b->animating = false;
    b->cur_value = b->anim_to;
    lv_obj_invalidate(b);
}

lv_obj_t *lv_bar_create(lv_obj_t *parent)
{
    auto *b = new BarObj;
    b->kind = ObjKind::Bar;
    b->class_p = &lv_bar_class;
    b->w_def = LV_DPI_DEF * 2;
    b->h_def = LV_DPI_DEF / 10;
    lvi::create(b, parent);
    b->flags &= ~(LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLL_CHAIN);
    return b;
}

// value takes the new target at once, while cur_value, the one that is drawn, follows through the
// animation.
void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    if (!b)
        return;
    // Out-of-range values are clamped, not refused: 130 on a bar of 0 to 100 becomes 100. In range
    // mode the value also cannot drop below the start value.
    value = std::min(std::max(value, b->min_value), b->max_value);
    if (b->mode == LV_BAR_MODE_RANGE && value < b->start_value)
        value = b->start_value;
    // Nothing to do only if the bar is at rest on this value. While an animation runs, the call
    // goes on even for an equal target.
    if (value == b->value && !b->animating && b->cur_value == value)
        return;
    b->value = value;
    uint32_t t = uint32_t(num(b, LV_PART_MAIN, LV_STYLE_ANIM_TIME));
    if (anim == LV_ANIM_OFF || t == 0) {
        // A running animation must be deleted first, or its next step would overwrite cur_value.
        lv_anim_del(b, bar_anim_cb);
        b->animating = false;
        b->cur_value = value;
        lv_obj_invalidate(b);
        return;
    }
    // Starts from what is on screen, not from the last target, so a change during an animation
    // carries on without a jump.
    b->anim_from = b->cur_value;
    b->anim_to = value;
    b->animating = true;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, b);
    lv_anim_set_exec_cb(&a, bar_anim_cb);
    lv_anim_set_values(&a, 0, 1024);
    lv_anim_set_time(&a, t);
    lv_anim_set_ready_cb(&a, bar_anim_ready);
    lv_anim_start(&a);
}

// Has an effect in range mode only, and keeps the start between the minimum and the value. The
// change is shown at once, whatever anim says.
void lv_bar_set_start_value(lv_obj_t *obj, int32_t start_value, lv_anim_enable_t anim)
{
    (void)anim;
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    if (!b || b->mode != LV_BAR_MODE_RANGE)
        return;
    start_value = std::min(std::max(start_value, b->min_value), b->value);
    b->start_value = start_value;
    lv_obj_invalidate(b);
}

void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    if (!b || (b->min_value == min && b->max_value == max))
        return;
    b->min_value = min;
    b->max_value = max;
    // Outside range mode the indicator begins at the minimum, so the start value follows it.
    if (b->mode != LV_BAR_MODE_RANGE)
        b->start_value = min;
    // A value outside the new limits jumps to the nearest one without animation. The new limits
    // are already stored, as lv_bar_set_value() clamps against them.
    if (b->value > max || b->value < min)
        lv_bar_set_value(b, std::min(std::max(b->value, min), max), LV_ANIM_OFF);
    lv_obj_invalidate(b);
}

void lv_bar_set_mode(lv_obj_t *obj, lv_bar_mode_t mode)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    if (!b)
        return;
    b->mode = mode;
    // Drops a start value set in range mode, so it does not come back when that mode is chosen
    // again.
    if (mode != LV_BAR_MODE_RANGE)
        b->start_value = b->min_value;
    lv_obj_invalidate(b);
}

// Returns the target value, even while the indicator is still on its way there.
int32_t lv_bar_get_value(const lv_obj_t *obj)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    return b ? b->value : 0;
}

int32_t lv_bar_get_start_value(const lv_obj_t *obj)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    return b ? b->start_value : 0;
}

int32_t lv_bar_get_min_value(const lv_obj_t *obj)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    return b ? b->min_value : 0;
}

int32_t lv_bar_get_max_value(const lv_obj_t *obj)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    return b ? b->max_value : 0;
}

lv_bar_mode_t lv_bar_get_mode(lv_obj_t *obj)
{
    auto *b = as<BarObj>(obj, ObjKind::Bar);
    return b ? b->mode : lv_bar_mode_t(LV_BAR_MODE_NORMAL);
}

// ---- check boxes ------------------------------------------------------------------------------

lv_obj_t *lv_checkbox_create(lv_obj_t *parent)
{
    auto *cb = new CheckboxObj;
    cb->kind = ObjKind::Checkbox;
    cb->class_p = &lv_checkbox_class;
    cb->w_def = LV_SIZE_CONTENT;
    cb->h_def = LV_SIZE_CONTENT;
    cb->text = "Check box";
    lvi::create(cb, parent);
    // LV_OBJ_FLAG_CHECKABLE is what makes class_event() toggle the checked state on release and
    // send the change event.
    cb->flags |= LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    cb->flags &= ~LV_OBJ_FLAG_SCROLLABLE;
    return cb;
}

void lv_checkbox_set_text(lv_obj_t *obj, const char *txt)
{
    auto *cb = as<CheckboxObj>(obj, ObjKind::Checkbox);
    if (!cb)
        return;
    // The new text is copied before the old one is let go, so passing the box's own text works.
    // Null gives an empty text, which also removes the gap beside the box.
    std::string copy(txt ? txt : "");
    cb->text.swap(copy);
    cb->static_text = nullptr;
    lv_obj_invalidate(cb);
    mark_layout(cb);
}

// Keeps the pointer only, so the text must stay valid while it is shown. Unlike the label's
// version, null here clears the text.
void lv_checkbox_set_text_static(lv_obj_t *obj, const char *txt)
{
    auto *cb = as<CheckboxObj>(obj, ObjKind::Checkbox);
    if (!cb)
        return;
    cb->static_text = txt ? txt : "";
    lv_obj_invalidate(cb);
    mark_layout(cb);
}

// Returns an empty string for other objects, where lv_label_get_text() returns null.
const char *lv_checkbox_get_text(const lv_obj_t *obj)
{
    auto *cb = as<CheckboxObj>(obj, ObjKind::Checkbox);
    return cb ? cb->txt() : "";
}

} // extern "C"
