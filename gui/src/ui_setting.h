/* The settings menu, the video and system settings lists and the Wi-Fi
 * pages: the pieces the three share, and their test view. */
#pragma once

#include <string>

#include "lvgl.h"

namespace uiset {

// A child page of a settings list: title, option table with its focus
// group, and the key box (back, up, down, check). `tag` is kept in the
// screen's user data so one key callback serves every page of a list.
struct ChildPage {
    lv_obj_t *scr = nullptr;
    lv_obj_t *title = nullptr;
    lv_obj_t *table = nullptr;
    lv_obj_t *keys = nullptr;
    lv_group_t *group = nullptr;
    int count = 0;
};

// A list screen: title bar, a main table of `rows` rows with its focus
// group and the key box; the screen's user data is -1.
ChildPage list_screen(int rows, lv_event_cb_t keys_cb);
// Loads a list screen; its first row takes the focus the first time.
void show_list(const ChildPage &list);
ChildPage child_page(int count, int tag, lv_event_cb_t keys_cb);
// A tip page: title, text, and a black bottom bar holding one back button.
ChildPage tip_page(int tag, lv_event_cb_t back_cb);

// The tag of the screen a key button belongs to.
int tag_of_key(lv_event_t *e);
// The key index of the clicked button in its box.
int key_of(lv_event_t *e);
// The index of the focused row of a group (-1: none).
int focused_row(lv_group_t *group);
void focus_row(lv_obj_t *table, int row);
void move_focus(lv_group_t *group, int key);
void set_text(lv_obj_t *label, const char *key);
// A list row's value label.
lv_obj_t *value_label(lv_obj_t *table, int row);
// A notice straight to a module: message 100 without acknowledgement,
// its record written into a zeroed 256-byte buffer.
void direct_notice(const char *module, const char *name, int value);
// A value of a row with `count` options: logged and refused outside them.
bool valid_choice(const char *what, int value, int count);

// Named objects of the settings screens, for tests and the scripted tour.
void keep(const std::string &name, lv_obj_t *obj);

} // namespace uiset

// Test view. Names: "menu", "menu_tabs", "menu_page_label", "format",
// "reset", "app", "update", "update_ok", "progress", "about",
// "about_version", "bis", "rcm", "oss"; "video", "video_table",
// "video_child<N>", "video_child_table<N>", "video_tip_parking",
// "video_tip_acc", "video_tip_timelapse"; "system", "system_table",
// "system_child<N>", "system_child_table<N>", "system_child_back<N>",
// "system_tip_poweroff", "system_tip_alert"; "wifi", "wifi_name",
// "wifi_password", "wifi_open_img", "wifi_close_img", "wifi_notice_on",
// "wifi_notice_off", "wifi_toggle", "wifi_toggle_label", "wifi_back",
// "wifi_band", "wifi_power". NULL before the screens are built.
lv_obj_t *ui_setting_part(const char *name);
// The current choice of a row of the video (0..8) or system (0..12) list.
int ui_setting_video_choice(int row);
int ui_setting_system_choice(int row);
int ui_setting_wifi_busy();
int ui_setting_wifi_on();
int ui_setting_menu_focus();
// Back to the state at start (tests).
void ui_setting_reset();
void ui_setting_video_reset();
void ui_setting_system_reset();
