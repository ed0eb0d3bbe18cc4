/* The common widgets every screen is built from. */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UI_ACCENT 0x00C0FF
#define UI_WHITE 0xFFFFFF
#define UI_HALF_OPA 127

LV_FONT_DECLARE(ui_font_30)
LV_FONT_DECLARE(ui_font_60)

void show_interface(lv_obj_t *obj);
void hide_interface(lv_obj_t *obj);
bool interface_is_hide(lv_obj_t *obj);
lv_obj_t *ui_obj_create(void);
lv_obj_t *ui_obj_create_topwindow(void);
lv_obj_t *ui_label_create(lv_obj_t *parent);
lv_obj_t *ui_iconbtn_create(lv_obj_t *parent, const char *image, lv_event_cb_t callback);
lv_obj_t *ui_strbtn_create(lv_obj_t *parent, lv_event_cb_t callback);
lv_obj_t *ui_iconbtn_box(lv_obj_t *parent, const char *const *images, lv_event_cb_t callback);
lv_obj_t *ui_tab_create(lv_obj_t *parent, const char *image);
lv_obj_t *ui_title_create(lv_obj_t *parent);
lv_obj_t *ui_content_create(lv_obj_t *parent);
lv_obj_t *ui_main_table_create(lv_obj_t *parent, int count, lv_group_t *group);
lv_obj_t *ui_child_table_create(lv_obj_t *parent, int count, lv_group_t *group);
void ui_checkbox_click(lv_obj_t *table, int index);
void main_table_langue_update(lv_obj_t *table, const char *const *name_keys, const char *const *value_keys, int count);
void child_table_langue_update(lv_obj_t *table, const char *const *keys, int count);
void align_text_other_to_arabic(lv_obj_t *table, int count, int which);
void align_text_arabic_to_other(lv_obj_t *table, int count, int which);
lv_obj_t *ui_mmilabel_create(lv_obj_t *parent, lv_coord_t width, lv_coord_t height, const char *text);
lv_group_t *ui_gpscloumn_create(lv_obj_t *parent, int count);
lv_obj_t *ui_gpsone_cloumn(lv_obj_t *parent, lv_coord_t width);
/* A full page: `image` 10% above the centre, a label (returned in *label)
 * under it. */
lv_obj_t *ui_image_page(const char *image, lv_obj_t **label);
/* A progress bar 100% x 15% at the bottom middle: black, no border, padding
 * or radius, the indicator accent-coloured at opacity 178, filling in
 * anim_ms. */
lv_obj_t *ui_progress_bar(lv_obj_t *parent, uint32_t anim_ms);
/* In a bar's LV_EVENT_DRAW_PART_END: the fill is complete (value 100 and the
 * indicator's right edge at the display's horizontal resolution). */
bool ui_bar_filled(lv_event_t *e);
/* Focus paging of a snapping, scrolling parent (a table's rows, a row of
 * tabs): brings `first`, the first object of the focused object's page, into
 * view at once. Call it after the focused event has reached the focused
 * object's children: each focused object starts an animated scroll that
 * snaps it to the start of the view, and those are dropped, so that a page
 * already in view stays put. */
void ui_page_into_view(lv_obj_t *first);

#ifdef __cplusplus
}
#endif
