// The common widgets: screens, labels, icon buttons and the key bar, tabs,
// title and content areas, list tables that page three rows at a time with
// their focus and check-box behaviour, right-to-left rows, and the factory
// test cells and GPS chart.
#include "ui_common.h"

#include "ui_langue.h"

namespace {

constexpr const char *kRowArrow = "D:subset_rightkey.png";

lv_color_t accent() { return lv_color_hex(UI_ACCENT); }
lv_color_t white() { return lv_color_hex(UI_WHITE); }

// Clears border, padding and corner radius so that children sized in percent fill the whole
// parent. Callers that want a border have to set it after this call, as row_create and
// ui_title_create do.
void plain(lv_obj_t *o)
{
    lv_obj_set_style_border_width(o, 0, 0);
    lv_obj_set_style_pad_all(o, 0, 0);
    lv_obj_set_style_radius(o, 0, 0);
}

// Reads the mark that table_create stores in the table's user data: 1 for a child table, 0 for a
// main one.
bool is_child_table(lv_obj_t *table) { return lv_obj_get_user_data(table) == reinterpret_cast<void *>(1); }

// Focus paging: the row's page of three comes into view, its children show
// their focused look; a child row's arrow shows while it is focused.
void row_focus_cb(lv_event_t *e)
{
    lv_obj_t *row = lv_event_get_target(e);
    // The loops below send focus events to the row's children, and the check box bubbles them back
    // up to this row. Those copies have the box as target and are dropped here; otherwise the box
    // would be treated as a row.
    if (lv_event_get_current_target(e) != row)
        return;
    lv_obj_t *table = lv_obj_get_parent(row);
    lv_event_code_t code = lv_event_get_code(e);
    uint32_t n = lv_obj_get_child_cnt(row);
    if (code == LV_EVENT_FOCUSED) {
        // LVGL does not pass focus down to children, so each gets the event itself; its default
        // handler then sets the focused state that switches on the accent colours.
        for (uint32_t i = 0; i < n; ++i)
            lv_event_send(lv_obj_get_child(row, int32_t(i)), LV_EVENT_FOCUSED, nullptr);
        if (is_child_table(table))
            show_interface(lv_obj_get_child(row, 0));
        int32_t idx = int32_t(lv_obj_get_index(row));
        // Rounds down to the first row of the page: row 4 gives 4 - 1 = 3, so rows 3 to 5 are
        // shown together.
        ui_page_into_view(lv_obj_get_child(table, idx - idx % 3));
    } else if (code == LV_EVENT_DEFOCUSED) {
        for (uint32_t i = 0; i < n; ++i)
            lv_event_send(lv_obj_get_child(row, int32_t(i)), LV_EVENT_DEFOCUSED, nullptr);
        if (is_child_table(table))
            hide_interface(lv_obj_get_child(row, 0));
    }
}

// Climbs from the object to the direct child of the table that contains it. Returns null when the
// object is the table itself or lies outside it.
lv_obj_t *row_of(lv_obj_t *table, lv_obj_t *o)
{
    while (o && lv_obj_get_parent(o) != table)
        o = lv_obj_get_parent(o);
    return o;
}

// Makes the boxes of a table behave as a single choice. It sits on the table and receives clicks
// that bubble from box to row to table, so both need the bubble flag.
void checkbox_event_handler(lv_event_t *e)
{
    lv_obj_t *table = lv_event_get_current_target(e);
    lv_obj_t *row = row_of(table, lv_event_get_target(e));
    if (!row)
        return;
    // In a child table the children of a row are arrow 0, label 1 and check box 2, in the order
    // table_create makes them.
    lv_obj_t *clicked = lv_obj_get_child(row, 2);
    uint32_t n = lv_obj_get_child_cnt(table);
    for (uint32_t i = 0; i < n; ++i) {
        lv_obj_t *cb = lv_obj_get_child(lv_obj_get_child(table, int32_t(i)), 2);
        if (cb && lv_obj_has_state(cb, LV_STATE_CHECKED)) {
            lv_obj_clear_state(cb, LV_STATE_CHECKED);
            LV_LOG_USER("---clear:%d", int(i));
        }
    }
    if (clicked) {
        // Done after the clearing loop, so the clicked box ends up checked whether or not it was
        // before; clicking the chosen row again does not leave the table without a choice.
        lv_obj_add_state(clicked, LV_STATE_CHECKED);
        LV_LOG_USER("+++add:%d", int(lv_obj_get_index(row)));
    }
}

lv_obj_t *row_create(lv_obj_t *table)
{
    lv_obj_t *row = lv_obj_create(table);
    // A height of 33% puts three rows on a page, which row_focus_cb and ui_page_into_view count
    // on.
    lv_obj_set_size(row, lv_pct(98), lv_pct(33));
    lv_obj_align(row, LV_ALIGN_LEFT_MID, lv_pct(2), 0);
    plain(row);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(row, 1, 0);
    lv_obj_set_style_border_color(row, white(), 0);
    lv_obj_set_style_border_side(row, LV_BORDER_SIDE_BOTTOM, 0);
    lv_obj_set_style_text_color(row, white(), 0);
    lv_obj_set_style_text_font(row, &ui_font_30, 0);
    // The row is not a pointer target itself; clicks reach the table through a child that bubbles.
    lv_obj_clear_flag(row, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(row, LV_OBJ_FLAG_EVENT_BUBBLE);
    return row;
}

// Width and offset are percentages of the row. The accent colour is bound to the focused state,
// which row_focus_cb brings about by passing the event on.
lv_obj_t *row_label(lv_obj_t *row, lv_coord_t width_pct, lv_text_align_t align, lv_coord_t x_pct)
{
    lv_obj_t *l = lv_label_create(row);
    lv_label_set_text(l, "");
    lv_obj_set_width(l, lv_pct(width_pct));
    lv_obj_set_style_text_align(l, align, 0);
    lv_obj_align(l, LV_ALIGN_LEFT_MID, lv_pct(x_pct), 0);
    lv_obj_set_style_text_color(l, accent(), LV_STATE_FOCUSED);
    return l;
}

lv_obj_t *row_arrow(lv_obj_t *row, lv_align_t align, lv_coord_t x_pct)
{
    lv_obj_t *img = lv_img_create(row);
    lv_img_set_src(img, kRowArrow);
    lv_obj_align(img, align, lv_pct(x_pct), 0);
    lv_obj_set_style_img_recolor(img, accent(), LV_STATE_FOCUSED);
    lv_obj_set_style_img_recolor_opa(img, LV_OPA_COVER, LV_STATE_FOCUSED);
    return img;
}

// Builds both table kinds. The order in which a row's children are created is a contract: other
// functions find them by index, so inserting a widget in between would redirect language updates,
// alignment and check-box handling.
lv_obj_t *table_create(lv_obj_t *parent, int count, lv_group_t *group, bool child)
{
    lv_obj_t *table = ui_content_create(parent);
    // ui_content_create turns scrolling off; a table needs it back to page through more than three
    // rows.
    lv_obj_add_flag(table, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scroll_snap_y(table, LV_SCROLL_SNAP_START);
    lv_obj_set_user_data(table, reinterpret_cast<void *>(child ? 1 : 0));
    for (int i = 0; i < count; ++i) {
        lv_obj_t *row = row_create(table);
        if (child) {
            lv_obj_t *arrow = row_arrow(row, LV_ALIGN_LEFT_MID, 3);
            // Hidden until the row gains focus, when row_focus_cb shows it.
            hide_interface(arrow);
            row_label(row, 70, LV_TEXT_ALIGN_LEFT, 10);
            lv_obj_t *cb = lv_checkbox_create(row);
            lv_checkbox_set_text(cb, "");
            lv_obj_set_style_radius(cb, LV_RADIUS_CIRCLE, LV_PART_INDICATOR);
            lv_obj_set_style_border_color(cb, accent(), LV_PART_INDICATOR);
            lv_obj_set_style_bg_opa(cb, LV_OPA_TRANSP, LV_PART_INDICATOR);
            lv_obj_set_style_bg_color(cb, accent(), LV_PART_INDICATOR | LV_STATE_CHECKED);
            lv_obj_set_style_bg_opa(cb, LV_OPA_COVER, LV_PART_INDICATOR | LV_STATE_CHECKED);
            lv_obj_align(cb, LV_ALIGN_RIGHT_MID, lv_pct(-3), 0);
            // Without this a click would stop at the box and never reach the single-choice handler
            // on the table.
            lv_obj_add_flag(cb, LV_OBJ_FLAG_EVENT_BUBBLE);
        } else {
            // Main rows hold the name as child 0, the value as child 1 and the arrow as child 2.
            row_label(row, 48, LV_TEXT_ALIGN_LEFT, 3);
            row_label(row, 42, LV_TEXT_ALIGN_RIGHT, 50);
            row_arrow(row, LV_ALIGN_RIGHT_MID, -3);
        }
        // Replaces the alignment from row_create. Integer division gives offsets of 0, 33, 66, 100
        // and 133 percent, so row 3 starts exactly one table height down, at the top of the second
        // page.
        lv_obj_align(row, LV_ALIGN_TOP_RIGHT, 0, lv_pct(i * 100 / 3));
        lv_obj_add_event_cb(row, row_focus_cb, LV_EVENT_FOCUSED, nullptr);
        lv_obj_add_event_cb(row, row_focus_cb, LV_EVENT_DEFOCUSED, nullptr);
        if (group)
            lv_group_add_obj(group, row);
    }
    if (child)
        lv_obj_add_event_cb(table, checkbox_event_handler, LV_EVENT_CLICKED, nullptr);
    return table;
}

// The row must exist in the table. A missing child, a null key or a key without translation leaves
// the present text in place.
void set_row_label(lv_obj_t *table, int row, int child, const char *key)
{
    lv_obj_t *l = lv_obj_get_child(lv_obj_get_child(table, row), child);
    if (!l || !key)
        return;
    const char *t = lang(key);
    if (t)
        lv_label_set_text(l, t);
}

// A `which` of 0 addresses child 0, the name in a main table; any other value addresses child 1,
// the label in a child table.
void align_rows(lv_obj_t *table, int count, int which, bool rtl)
{
    int child = which == 0 ? 0 : 1;
    for (int i = 0; i < count; ++i) {
        lv_obj_t *l = lv_obj_get_child(lv_obj_get_child(table, i), child);
        if (!l)
            continue;
        lv_obj_set_style_text_align(l, rtl ? LV_TEXT_ALIGN_RIGHT : LV_TEXT_ALIGN_LEFT, 0);
        // The left-to-right offsets 3 and 10 equal those used in table_create, so switching back
        // from Arabic restores the original layout. Change them in both places.
        lv_coord_t x = rtl ? (which == 0 ? 8 : -12) : (which == 0 ? 3 : 10);
        lv_obj_align(l, LV_ALIGN_LEFT_MID, lv_pct(x), 0);
    }
}

} // namespace

extern "C" {

// Accepts null. The flag is tested first because changing it makes LVGL redraw the object, even if
// it was already visible.
void show_interface(lv_obj_t *obj)
{
    if (obj && lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void hide_interface(lv_obj_t *obj)
{
    if (obj && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Looks at the object's own flag only, so an object inside a hidden parent still counts as shown.
// Null gives false.
bool interface_is_hide(lv_obj_t *obj) { return obj && lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }

// A null parent makes this a screen of its own, which stays unseen until it is loaded.
lv_obj_t *ui_obj_create(void)
{
    lv_obj_t *scr = lv_obj_create(nullptr);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

// A child of the top layer lies above whatever screen is loaded and survives screen changes. It is
// visible from the start, so the caller hides it when it is not wanted yet.
lv_obj_t *ui_obj_create_topwindow(void)
{
    lv_obj_t *w = lv_obj_create(lv_layer_top());
    lv_obj_set_style_bg_color(w, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(w, LV_OPA_COVER, 0);
    lv_obj_set_size(w, lv_pct(100), lv_pct(100));
    plain(w);
    return w;
}

// The label is as wide as its parent with centred text, so callers usually need only move it
// vertically.
lv_obj_t *ui_label_create(lv_obj_t *parent)
{
    lv_obj_t *l = lv_label_create(parent);
    lv_label_set_text(l, "");
    lv_obj_set_style_text_color(l, white(), 0);
    lv_obj_set_style_text_font(l, &ui_font_30, 0);
    lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_width(l, lv_pct(100));
    lv_obj_center(l);
    return l;
}

// Common base of icon and text buttons. A null callback is allowed and leaves the button without a
// click handler.
static lv_obj_t *plain_button(lv_obj_t *parent, lv_event_cb_t callback)
{
    lv_obj_t *btn = lv_btn_create(parent);
    plain(btn);
    lv_obj_set_style_bg_opa(btn, LV_OPA_TRANSP, 0);
    lv_obj_set_style_shadow_width(btn, 0, 0);
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_state(btn, LV_STATE_PRESSED);
    lv_obj_set_size(btn, lv_pct(25), lv_pct(15));
    if (callback)
        lv_obj_add_event_cb(btn, callback, LV_EVENT_CLICKED, nullptr);
    return btn;
}

lv_obj_t *ui_iconbtn_create(lv_obj_t *parent, const char *image, lv_event_cb_t callback)
{
    lv_obj_t *btn = plain_button(parent, callback);
    lv_obj_t *img = lv_img_create(btn);
    lv_img_set_src(img, image);
    lv_obj_center(img);
    return btn;
}

// Returns the label rather than the button, so the text can be set directly; the button is the
// label's parent.
lv_obj_t *ui_strbtn_create(lv_obj_t *parent, lv_event_cb_t callback)
{
    lv_obj_t *btn = plain_button(parent, callback);
    return ui_label_create(btn);
}

// The image list ends at a null pointer or an empty string, and a null list gives an empty bar.
lv_obj_t *ui_iconbtn_box(lv_obj_t *parent, const char *const *images, lv_event_cb_t callback)
{
    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_set_size(box, lv_pct(100), lv_pct(15));
    lv_obj_set_style_bg_color(box, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(box, UI_HALF_OPA, 0);
    plain(box);
    // plain() does not cover the gap between flex children. With any gap left, four buttons of 25%
    // would no longer fit in the row.
    lv_obj_set_style_pad_gap(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(box, LV_FLEX_FLOW_ROW);
    // Packs buttons to the right: two of them fill the right half of the bar.
    lv_obj_set_flex_align(box, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    for (int i = 0; images && images[i] && images[i][0]; ++i) {
        lv_obj_t *btn = ui_iconbtn_create(box, images[i], callback);
        lv_obj_set_size(btn, lv_pct(25), lv_pct(100));
    }
    lv_obj_align(box, LV_ALIGN_BOTTOM_MID, 0, 0);
    return box;
}

// The image is child 0 and the label child 1. Both carry a focused style, but focus on the tab
// does not reach them by itself; they need the event or state themselves.
lv_obj_t *ui_tab_create(lv_obj_t *parent, const char *image)
{
    lv_obj_t *tab = lv_obj_create(parent);
    lv_obj_set_size(tab, lv_pct(33), lv_pct(100));
    plain(tab);
    lv_obj_set_style_bg_opa(tab, LV_OPA_TRANSP, 0);
    lv_obj_clear_flag(tab, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *img = lv_img_create(tab);
    lv_img_set_src(img, image);
    lv_obj_set_style_img_recolor(img, white(), 0);
    // Set for the default state and also used in the focused one, where only the colour changes
    // from white to accent.
    lv_obj_set_style_img_recolor_opa(img, LV_OPA_COVER, 0);
    lv_obj_set_style_img_recolor(img, accent(), LV_STATE_FOCUSED);
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(-10));
    lv_obj_t *l = ui_label_create(tab);
    lv_obj_align(l, LV_ALIGN_CENTER, 0, lv_pct(25));
    lv_obj_set_style_text_color(l, accent(), LV_STATE_FOCUSED);
    return tab;
}

lv_obj_t *ui_title_create(lv_obj_t *parent)
{
    lv_obj_t *t = lv_obj_create(parent);
    lv_obj_set_size(t, lv_pct(100), lv_pct(15));
    lv_obj_align(t, LV_ALIGN_TOP_MID, 0, 0);
    plain(t);
    lv_obj_set_style_bg_color(t, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(t, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(t, 2, 0);
    lv_obj_set_style_border_color(t, white(), 0);
    lv_obj_set_style_border_side(t, LV_BORDER_SIDE_BOTTOM, 0);
    lv_obj_clear_flag(t, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    return t;
}

// Title, content and key bar share the height as 15 + 70 + 15 = 100 percent, so changing one means
// changing the others.
lv_obj_t *ui_content_create(lv_obj_t *parent)
{
    lv_obj_t *c = lv_obj_create(parent);
    lv_obj_set_size(c, lv_pct(100), lv_pct(70));
    lv_obj_align(c, LV_ALIGN_TOP_MID, 0, lv_pct(15));
    plain(c);
    lv_obj_set_style_bg_color(c, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(c, LV_OPA_COVER, 0);
    lv_obj_set_style_text_color(c, white(), 0);
    lv_obj_set_scrollbar_mode(c, LV_SCROLLBAR_MODE_OFF);
    lv_obj_clear_flag(c, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    return c;
}

lv_obj_t *ui_main_table_create(lv_obj_t *parent, int count, lv_group_t *group)
{
    return table_create(parent, count, group, false);
}

lv_obj_t *ui_child_table_create(lv_obj_t *parent, int count, lv_group_t *group)
{
    return table_create(parent, count, group, true);
}

// Sends the click to the box so that it bubbles to the table's handler; setting the checked state
// directly would leave the previous choice ticked.
void ui_checkbox_click(lv_obj_t *table, int index)
{
    lv_obj_t *cb = lv_obj_get_child(lv_obj_get_child(table, index), 2);
    if (cb)
        lv_event_send(cb, LV_EVENT_CLICKED, nullptr);
}

// Either key array may be null, which leaves that column alone. The count must not exceed the rows
// in the table.
void main_table_langue_update(lv_obj_t *table, const char *const *name_keys, const char *const *value_keys, int count)
{
    for (int i = 0; i < count; ++i) {
        if (name_keys)
            set_row_label(table, i, 0, name_keys[i]);
        if (value_keys)
            set_row_label(table, i, 1, value_keys[i]);
    }
}

// Keys go to child 1, since child 0 of these rows is the arrow.
void child_table_langue_update(lv_obj_t *table, const char *const *keys, int count)
{
    for (int i = 0; keys && i < count; ++i)
        set_row_label(table, i, 1, keys[i]);
}

void align_text_other_to_arabic(lv_obj_t *table, int count, int which) { align_rows(table, count, which, true); }
void align_text_arabic_to_other(lv_obj_t *table, int count, int which) { align_rows(table, count, which, false); }

// The cell starts red and turns green once it has the checked state. The label is returned, so
// that state has to be set on its parent.
lv_obj_t *ui_mmilabel_create(lv_obj_t *parent, lv_coord_t width, lv_coord_t height, const char *text)
{
    lv_obj_t *cell = lv_obj_create(parent);
    lv_obj_set_size(cell, width, height);
    lv_obj_set_style_bg_color(cell, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_opa(cell, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(cell, lv_color_hex(0x00FF00), LV_STATE_CHECKED);
    lv_obj_set_style_border_width(cell, 3, 0);
    lv_obj_set_style_border_color(cell, lv_color_black(), 0);
    lv_obj_set_style_radius(cell, 0, 0);
    lv_obj_set_scrollbar_mode(cell, LV_SCROLLBAR_MODE_OFF);
    lv_obj_t *l = ui_label_create(cell);
    lv_obj_set_height(l, LV_SIZE_CONTENT);
    lv_label_set_text(l, text ? text : "");
    return l;
}

// Returns a new group holding the columns, which the caller then has to keep; null means the group
// could not be created and the parent is untouched.
lv_group_t *ui_gpscloumn_create(lv_obj_t *parent, int count)
{
    lv_group_t *g = lv_group_create();
    if (!g) {
        LV_LOG_ERROR("gps_factorygroup = NULL");
        return nullptr;
    }
    lv_obj_set_flex_flow(parent, LV_FLEX_FLOW_ROW);
    lv_obj_set_scrollbar_mode(parent, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_style_pad_column(parent, 5, 0);
    lv_obj_set_style_radius(parent, 0, 0);
    lv_obj_set_style_border_width(parent, 0, 0);
    lv_obj_align(parent, LV_ALIGN_TOP_LEFT, lv_pct(2), lv_pct(15));
    for (int i = 0; i < count; ++i) {
        // Dividing by count + 1 leaves room for the gaps: four columns get 100 / 5 = 20 percent
        // each, and the remaining 20 covers the spacing and offset.
        lv_obj_t *col = ui_gpsone_cloumn(parent, lv_pct(lv_coord_t(100 / (count + 1))));
        lv_group_add_obj(g, col);
    }
    return g;
}

// Children are the top header 0, the bottom header 1 and the bar 2; each header holds its number
// as a label.
lv_obj_t *ui_gpsone_cloumn(lv_obj_t *parent, lv_coord_t width)
{
    lv_obj_t *col = lv_obj_create(parent);
    lv_obj_set_size(col, width, lv_pct(100));
    plain(col);
    lv_obj_set_style_bg_color(col, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(col, LV_OPA_COVER, 0);
    lv_obj_set_style_text_color(col, white(), 0);
    lv_obj_set_style_text_align(col, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_clear_flag(col, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    for (int k = 0; k < 2; ++k) {
        lv_obj_t *h = lv_obj_create(col);
        lv_obj_set_size(h, lv_pct(100), lv_pct(15));
        plain(h);
        lv_obj_set_style_bg_color(h, lv_color_hex(0x0A1F1F), 0);
        lv_obj_set_style_bg_opa(h, LV_OPA_COVER, 0);
        lv_obj_clear_flag(h, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_align(h, k == 0 ? LV_ALIGN_TOP_MID : LV_ALIGN_BOTTOM_MID, 0, 0);
        lv_obj_t *l = ui_label_create(h);
        lv_label_set_text(l, "0");
    }
    lv_obj_t *bar = lv_obj_create(col);
    // Starts with no height. The headers take 15% each, so a bar of 70% just touches the top one.
    lv_obj_set_size(bar, lv_pct(100), lv_pct(0));
    plain(bar);
    lv_obj_set_style_bg_color(bar, white(), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    // it grows upwards from the top of the bottom header
    lv_obj_align(bar, LV_ALIGN_BOTTOM_MID, 0, lv_pct(-15));
    return col;
}

} // extern "C"

// The label pointer is optional; pass null when the text will not be changed.
lv_obj_t *ui_image_page(const char *image, lv_obj_t **label)
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *img = lv_img_create(scr);
    lv_img_set_src(img, image);
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(-10));
    lv_obj_t *l = ui_label_create(scr);
    // lv_obj_align_to places the label once and does not follow the image, so the source and
    // position of the image must be set first.
    lv_obj_align_to(l, img, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    if (label)
        *label = l;
    return scr;
}

// anim_ms takes effect only when the value is set with animation on.
lv_obj_t *ui_progress_bar(lv_obj_t *parent, uint32_t anim_ms)
{
    lv_obj_t *bar = lv_bar_create(parent);
    lv_obj_set_size(bar, lv_pct(100), lv_pct(15));
    lv_obj_align(bar, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_bg_color(bar, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    plain(bar);
    // plain() changes the main part only, so the filled part needs its own square corners.
    lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, accent(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, 178, LV_PART_INDICATOR);
    lv_obj_set_style_anim_time(bar, anim_ms, 0);
    return bar;
}

// Jumps so that the given row, the first of its page, is in view; null is ignored.
void ui_page_into_view(lv_obj_t *first)
{
    if (!first)
        return;
    // LVGL's own scroll-on-focus may have started an animation on the table; left running, it
    // would go on moving the list after the jump.
    lv_anim_del(lv_obj_get_parent(first), nullptr);
    lv_obj_scroll_to_view(first, LV_ANIM_OFF);
}

// Meant for draw-part events of a bar that reaches the right screen edge. The value reads 100 as
// soon as the animation towards it starts, so the drawn width is checked too.
bool ui_bar_filled(lv_event_t *e)
{
    lv_obj_draw_part_dsc_t *dsc = lv_event_get_draw_part_dsc(e);
    lv_obj_t *bar = lv_event_get_target(e);
    if (!dsc || dsc->part != LV_PART_INDICATOR || !dsc->draw_area)
        return false;
    // x2 is the last pixel included, hence the + 1: on a display 800 wide a full bar ends at 799,
    // and 799 + 1 >= 800 holds.
    return lv_bar_get_value(bar) == 100 && dsc->draw_area->x2 + 1 >= lv_disp_get_hor_res(nullptr);
}
