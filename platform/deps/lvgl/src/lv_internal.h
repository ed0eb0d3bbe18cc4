// Inner records of the graphics library (not exported).
#pragma once

#include "lvgl.h"

#include <string>
#include <vector>

enum class ObjKind { Obj, Label, Img, Btn, Bar, Checkbox };

struct StyleEntry {
    lv_style_t *style;
    lv_style_selector_t selector;
    bool local;
};

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void *user_data;
};

struct _lv_obj_t {
    virtual ~_lv_obj_t();

    ObjKind kind = ObjKind::Obj;
    const lv_obj_class_t *class_p = &lv_obj_class;
    lv_obj_t *parent = nullptr;
    lv_disp_t *disp = nullptr; // screens and layers
    std::vector<lv_obj_t *> children;
    std::vector<StyleEntry> styles; // highest precedence first
    std::vector<_lv_event_dsc_t *> events;
    lv_group_t *group = nullptr;
    void *user_data = nullptr;
    lv_area_t coords = {0, 0, -1, -1};
    uint32_t flags = 0;
    lv_state_t state = 0;
    lv_coord_t scroll_x = 0; // how far the content is scrolled (LVGL's public sign)
    lv_coord_t scroll_y = 0;
    lv_scrollbar_mode_t sb_mode = LV_SCROLLBAR_MODE_AUTO;
    lv_scroll_snap_t snap_x = LV_SCROLL_SNAP_NONE;
    lv_scroll_snap_t snap_y = LV_SCROLL_SNAP_NONE;
    lv_dir_t scroll_dir = LV_DIR_ALL;
    lv_coord_t w_def = LV_DPI_DEF; // class default size (style unset)
    lv_coord_t h_def = LV_DPI_DEF;
    // layout results
    lv_coord_t mw = 0, mh = 0; // measured size
    bool layout_inv = true;      // screens and layers: their tree needs a layout
    bool being_deleted = false;
};

struct LabelObj : _lv_obj_t {
    std::string text;
    const char *static_text = nullptr;
    lv_label_long_mode_t long_mode = LV_LABEL_LONG_WRAP;
    bool recolor = false;
    lv_coord_t offset_x = 0; // scroll animations
    lv_coord_t offset_y = 0;
    lv_coord_t anim_len = 0; // length the running scroll animation covers (0: none)
    const char *txt() const { return static_text ? static_text : text.c_str(); }
};

struct ImgObj : _lv_obj_t {
    const void *src = nullptr;
    std::string path; // copy of a file or symbol source
    lv_img_src_t src_type = LV_IMG_SRC_UNKNOWN;
    lv_coord_t img_w = 0, img_h = 0;
    lv_coord_t offset_x = 0, offset_y = 0;
};

struct BarObj : _lv_obj_t {
    int32_t min_value = 0, max_value = 100;
    int32_t value = 0, start_value = 0;
    int32_t cur_value = 0; // drawn value (follows the animation)
    int32_t anim_from = 0, anim_to = 0;
    bool animating = false;
    lv_bar_mode_t mode = LV_BAR_MODE_NORMAL;
};

struct CheckboxObj : _lv_obj_t {
    std::string text;
    const char *static_text = nullptr;
    const char *txt() const { return static_text ? static_text : text.c_str(); }
};

struct _lv_disp_t {
    lv_disp_drv_t *driver = nullptr;
    lv_timer_t *refr_timer = nullptr;
    lv_obj_t *act_scr = nullptr;
    lv_obj_t *prev_scr = nullptr;
    lv_obj_t *top_layer = nullptr;
    lv_obj_t *sys_layer = nullptr;
    std::vector<lv_obj_t *> screens;
    std::vector<lv_area_t> inv_areas;
    bool layout_dirty = true;
    uint32_t last_activity = 0;
    bool rendering = false;
};

struct _lv_group_t {
    std::vector<lv_obj_t *> objs;
    lv_obj_t *focused = nullptr;
    bool wrap = true;
    bool frozen = false;
    bool editing = false;
    lv_group_focus_cb_t focus_cb = nullptr;
};

struct _lv_indev_t {
    lv_indev_drv_t *driver = nullptr;
    const lv_point_t *btn_points = nullptr;
    lv_group_t *group = nullptr;
    lv_point_t act_point = {0, 0};
    lv_point_t last_point = {0, 0};
    lv_indev_state_t state = LV_INDEV_STATE_RELEASED;
    lv_obj_t *obj_act = nullptr;
    uint32_t pr_timestamp = 0;
    bool long_pr_sent = false;
    bool reset_query = false;
};

namespace lvi {

// objects
lv_obj_t *create(lv_obj_t *obj, lv_obj_t *parent); // links a new object into the tree
void mark_layout(const lv_obj_t *obj);
lv_disp_t *disp_of(const lv_obj_t *obj);
// Lays out the trees that need it: the active screen and the two layers
// (what is drawn and pressed); other screens wait until they are loaded or
// an object of theirs is asked for its place.
void update_layout(lv_disp_t *disp);
// Lays out the tree of `obj` (its screen or layer) when it needs it.
void update_layout_of(const lv_obj_t *obj);
bool is_shown(const lv_obj_t *obj); // it and its parents are not hidden
void class_event(lv_obj_t *obj, lv_event_t *e);
lv_point_t self_size(lv_obj_t *obj, lv_coord_t content_w);
void forget_obj(lv_obj_t *obj); // indev / group references
lv_coord_t border_w(const lv_obj_t *obj);

// styles
lv_style_value_t prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t p);
inline int32_t num(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t p) { return prop(obj, part, p).num; }
void theme_apply(lv_obj_t *obj);
void style_changed(lv_obj_t *obj);

// drawing
struct DrawCtx {
    lv_color_t *buf;
    lv_area_t buf_area; // the buffer's area on the logical surface
    lv_area_t clip;
};
void draw_rect(DrawCtx &c, const lv_area_t &a, lv_color_t color, lv_opa_t opa, lv_coord_t radius);
void draw_rect_grad(DrawCtx &c, const lv_area_t &a, lv_color_t c1, lv_color_t c2, lv_grad_dir_t dir, lv_opa_t opa,
                    lv_coord_t radius);
void draw_border(DrawCtx &c, const lv_area_t &a, lv_coord_t width, lv_color_t color, lv_opa_t opa, lv_coord_t radius,
                 lv_border_side_t sides);
void draw_obj_bg(DrawCtx &c, lv_obj_t *obj, lv_part_t part, const lv_area_t &a, lv_opa_t obj_opa);
void draw_obj_border(DrawCtx &c, lv_obj_t *obj, lv_part_t part, const lv_area_t &a, lv_opa_t obj_opa);
struct TextStyle {
    const lv_font_t *font;
    lv_color_t color;
    lv_opa_t opa;
    lv_coord_t letter_space;
    lv_coord_t line_space;
    lv_text_align_t align;
    bool recolor;
};
// Draws text into `area` (left-top of the first line), wrapping at the
// area's width unless `expand`; ofs shifts the text.
void draw_text(DrawCtx &c, const lv_area_t &area, const char *text, const TextStyle &ts, bool expand,
               lv_point_t ofs);
void draw_pixels(DrawCtx &c, const lv_area_t &at, const uint32_t *argb, lv_coord_t w, lv_coord_t h, lv_opa_t opa,
                 lv_color_t recolor, lv_opa_t recolor_opa);
void draw_alpha_map(DrawCtx &c, const lv_area_t &at, const uint8_t *alpha, lv_coord_t w, lv_coord_t h,
                    lv_color_t color, lv_opa_t opa);
bool area_intersect(lv_area_t *res, const lv_area_t *a, const lv_area_t *b);
void invalidate_area(lv_disp_t *disp, const lv_area_t &a);

// text
uint32_t utf8_next(const char *txt, uint32_t *i);
// Lines of a text: byte offsets of each line start, and the end.
void text_lines(const char *text, const lv_font_t *font, lv_coord_t letter_space, lv_coord_t max_w, bool recolor,
                std::vector<uint32_t> *starts);
lv_coord_t text_width(const char *text, uint32_t len, const lv_font_t *font, lv_coord_t letter_space, bool recolor);

// widgets
void widget_draw_main(DrawCtx &c, lv_obj_t *obj, lv_opa_t opa);
void label_refresh(lv_obj_t *obj); // long-mode animations after a size or text change
void img_draw_src(DrawCtx &c, const void *src, const lv_area_t &at, lv_opa_t opa, lv_color_t recolor,
                  lv_opa_t recolor_opa, const lv_font_t *font, lv_color_t text_color);
bool img_src_size(const void *src, lv_coord_t *w, lv_coord_t *h, const lv_font_t *font);

// display list
lv_disp_t *default_disp();
std::vector<lv_disp_t *> &disps();

} // namespace lvi
