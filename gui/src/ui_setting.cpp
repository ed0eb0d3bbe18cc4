// The settings menu: eight icon tabs in a scrolling row (three in view) with
// their page label, and the pages it opens besides the video and system
// lists: card format, factory reset, app download, firmware update with its
// progress page, about with the two certification pages, open-source notice.
// Also the widgets the settings lists share.
#include "ui_setting.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "ipc_connect.h"
#include "kz_common.h"
#include "kz_root.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

// This count sizes kEntries and Menu::tabs, while setting_main_child_show has one case per tab, so
// a new tab needs an entry, a case and this number changed together.
constexpr int kTabs = 8;
// The language number that ui_get_language() is compared with; it mirrors the menu's title bar and
// turns round the version text.
constexpr int kArabic = 4;

struct Entry {
    const char *icon;
    const char *label;
};
// The position in this table is the tab's number: tab_index returns it, tab_focus_cb computes the
// page from it and setting_main_child_show switches on it. Moving an entry without moving its case
// opens the wrong page.
const Entry kEntries[kTabs] = {
    {"D:set_video.png", "IDS_DS_SET_VIDEO"},
    {"D:set_system.png", "IDS_DS_SET_SYSTEM"},
    {"D:set_format.png", "IDS_DS_SET_FORMAT"},
    {"D:set_reset_factoryset.png", "IDS_DS_RESTFACTORY"},
    {"D:set_download_app.png", "IDS_DS_DOWNLOADAPP"},
    {"D:set_system_update.png", "IDS_DS_UPDATESYSTEM"},
    {"D:set_about.png", "IDS_DS_ABOUT"},
    {"D:set_oss.png", "IDS_DS_OSS"},
};

// Null members mean the page has not been built; the functions that load a screen from outside
// test scr for that.
struct Page {
    lv_obj_t *scr = nullptr;
    lv_obj_t *title = nullptr;
};

// Keeps the objects that are touched again after the build. The corner buttons are mostly not
// kept, since their screens own them as children and their callbacks need no pointer to them.
struct Menu {
    lv_obj_t *scr = nullptr;
    lv_obj_t *title = nullptr, *page_label = nullptr;
    lv_obj_t *row = nullptr;
    lv_obj_t *tabs[kTabs] = {};
    lv_group_t *group = nullptr;
    Page format, reset, app, update, about, bis, rcm, oss;
    lv_obj_t *format_label = nullptr, *reset_label = nullptr, *app_label = nullptr;
    lv_obj_t *update_label1 = nullptr, *update_label2 = nullptr, *update_ok = nullptr;
    lv_obj_t *progress = nullptr, *progress_label = nullptr;
    lv_obj_t *version = nullptr, *device_name = nullptr;
    lv_obj_t *oss_label = nullptr;
};
Menu m;

// Borrowed pointers by name: LVGL owns the objects, and nothing here keeps them alive. The system
// list adds its own names through uiset::keep.
std::map<std::string, lv_obj_t *> g_parts;

// An object that is not a tab of the built menu gives -1, which tab_focus_cb ignores and
// setting_main_child_show logs as invalid.
int tab_index(lv_obj_t *tab)
{
    for (int i = 0; i < kTabs; ++i)
        if (m.tabs[i] == tab)
            return i;
    return -1;
}

// Turns the single-step focus of the group into pages of three tabs, and passes the focus on to
// the tab's own children.
void tab_focus_cb(lv_event_t *e)
{
    lv_obj_t *tab = lv_event_get_target(e);
    // An event bubbling up from a child has the child as its target. The loops below send the same
    // events to the children, so this test keeps the handler from answering its own events.
    if (lv_event_get_current_target(e) != tab)
        return;
    int i = tab_index(tab);
    if (i < 0)
        return;
    if (lv_event_get_code(e) == LV_EVENT_FOCUSED) {
        // Scrolls to the first tab of the page of three: for tab 4 this is 4 - 4 % 3 = 3, so tabs
        // 3, 4 and 5 come into view together.
        lv_obj_scroll_to_view(m.tabs[i - i % 3], LV_ANIM_OFF);
        // Tab 4 shows "(2/3)": 4 / 3 + 1 is 2, and (8 + 2) / 3 rounds the page count up to 3
        // although the last page holds two tabs.
        lv_label_set_text_fmt(m.page_label, "(%d/%d)", i / 3 + 1, (kTabs + 2) / 3);
        // The group contains the tab but not its children, so they get the focused state, and the
        // styles tied to it, through this event.
        for (uint32_t k = 0; k < lv_obj_get_child_cnt(tab); ++k)
            lv_event_send(lv_obj_get_child(tab, int32_t(k)), LV_EVENT_FOCUSED, nullptr);
    } else {
        // The callback is registered for two events only, so what arrives here is
        // LV_EVENT_DEFOCUSED.
        LV_LOG_USER("--DEFOCUSED:%d", i);
        for (uint32_t k = 0; k < lv_obj_get_child_cnt(tab); ++k)
            lv_event_send(lv_obj_get_child(tab, int32_t(k)), LV_EVENT_DEFOCUSED, nullptr);
    }
}

// The title bar becomes child 0 of the screen, so the first object a caller adds is child 1.
// build_pages and setting_show_updata look objects up by these positions.
Page titled_page()
{
    Page p;
    p.scr = ui_obj_create();
    lv_obj_t *bar = ui_title_create(p.scr);
    p.title = ui_label_create(bar);
    return p;
}

// Adds one more child to the screen, which counts in the child order that setting_show_updata
// relies on.
lv_obj_t *corner_button(lv_obj_t *scr, const char *image, lv_align_t align, lv_event_cb_t cb)
{
    lv_obj_t *b = ui_iconbtn_create(scr, image, cb);
    lv_obj_align(b, align, 0, 0);
    return b;
}

// The callbacks below only drop the event argument and call the public function, so a key and an
// outside caller take the same path.
void return_cb(lv_event_t *) { setting_list_return(); }
void format_ok_cb(lv_event_t *) { setting_sdcard_format(); }
void reset_ok_cb(lv_event_t *) { setting_factory_reset(); }
// The down keys form a ring: about, BIS, RCM and back to about. The back key of these three pages
// leaves the ring for the menu through return_cb.
void about_down_cb(lv_event_t *) { bis_logo_return(); }
void bis_down_cb(lv_event_t *) { rcm_logo_return(); }
void rcm_down_cb(lv_event_t *) { about_return(); }

// Starts the update in two stages: both boot variables are written first, and only when both
// commands answer 0 is control message 9 sent to md_all. On a failure the update page comes back
// and can be confirmed again.
void update_ok_cb(lv_event_t *)
{
    lv_disp_load_scr(m.progress);
    // The second command runs even when the first one failed, so the log line below can give both
    // results.
    int a = kz_run_command("fw_setenv dashcam_update true");
    int b = kz_run_command("fw_setenv sdupdate needupdate");
    if (a != 0 || b != 0) {
        // a boot environment that was not written would reboot into nothing new
        LV_LOG_ERROR("update not started: fw_setenv answered %d, %d", a, b);
        lv_disp_load_scr(m.update.scr);
        return;
    }
    ipc_send_ctrl("md_all", 9);
}

// The case numbers follow kEntries. Tab 5 goes through setting_show_updata instead of loading its
// screen directly, because the check key there is shown or hidden anew at each opening. A tab
// number of -1 ends in the default case.
void setting_main_child_show(int i)
{
    switch (i) {
    case 0: setting_video_show(); break;
    case 1: setting_system_show(); break;
    case 2: lv_disp_load_scr(m.format.scr); break;
    case 3: lv_disp_load_scr(m.reset.scr); break;
    case 4: lv_disp_load_scr(m.app.scr); break;
    case 5: setting_show_updata(); break;
    case 6: lv_disp_load_scr(m.about.scr); break;
    case 7: lv_disp_load_scr(m.oss.scr); break;
    default: LV_LOG_ERROR("invalid"); break;
    }
}

// The key numbers are the button positions in kKeys of build_menu: 0 back, 1 left, 2 right, 3
// check.
void setting_main_event_cb(lv_event_t *e)
{
    int key = uiset::key_of(e);
    switch (key) {
    case 0: home_show(); break;
    case 1: lv_group_focus_prev(m.group); break;
    case 2: lv_group_focus_next(m.group); break;
    case 3: setting_main_child_show(tab_index(lv_group_get_focused(m.group))); break;
    default: LV_LOG_ERROR("invalid"); break;
    }
}

// Builds the frame without texts; set_main_langue_update fills in the title and the tab labels,
// and tab_focus_cb the page number.
void build_menu()
{
    m.scr = ui_obj_create();
    lv_obj_t *bar = ui_title_create(m.scr);
    m.title = ui_label_create(bar);
    // The title and the page number each take half of the bar, which lets title_arrangement swap
    // them by alignment alone.
    lv_obj_set_width(m.title, lv_pct(50));
    m.page_label = ui_label_create(bar);
    lv_obj_set_width(m.page_label, lv_pct(50));
    m.row = ui_content_create(m.scr);
    // The row scrolls sideways only and snaps to the start of a tab, so the scroll in tab_focus_cb
    // puts the first tab of a page at the row's edge. The zero column gap keeps extra space from
    // adding to the tab widths.
    lv_obj_add_flag(m.row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scroll_dir(m.row, LV_DIR_HOR);
    lv_obj_set_scroll_snap_x(m.row, LV_SCROLL_SNAP_START);
    lv_obj_set_flex_flow(m.row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(m.row, 0, 0);
    m.group = lv_group_create();
    if (!m.group)
        LV_LOG_ERROR("option_group = NULL");
    for (int i = 0; i < kTabs; ++i) {
        lv_obj_t *tab = ui_tab_create(m.row, kEntries[i].icon);
        // LVGL would otherwise scroll each focused object into view by itself and disturb the
        // page-wise scrolling of tab_focus_cb. The children need the flag cleared as well, because
        // that callback sends them the focus event too.
        lv_obj_clear_flag(tab, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        for (uint32_t k = 0; k < lv_obj_get_child_cnt(tab); ++k)
            lv_obj_clear_flag(lv_obj_get_child(tab, int32_t(k)), LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        lv_obj_add_event_cb(tab, tab_focus_cb, LV_EVENT_FOCUSED, nullptr);
        lv_obj_add_event_cb(tab, tab_focus_cb, LV_EVENT_DEFOCUSED, nullptr);
        m.tabs[i] = tab;
        if (m.group) {
            // LVGL focuses the first object that joins an empty group. The freeze holds this back,
            // so tab_focus_cb does not scroll a half-built row.
            lv_group_focus_freeze(m.group, true); // setting_show focuses the first tab
            lv_group_add_obj(m.group, tab);
            lv_group_focus_freeze(m.group, false);
        }
    }
    // The order fixes the key numbers that setting_main_event_cb receives from key_of; the null
    // pointer ends the list.
    static const char *const kKeys[] = {"D:key_back.png", "D:key_left.png", "D:key_right.png", "D:key_check.png",
                                        nullptr};
    ui_iconbtn_box(m.scr, kKeys, setting_main_event_cb);
}

// Pages are placed by alignment only: a placement relative to another
// object would lay every screen out while they are being built.
void build_pages()
{
    // The screen height is needed for labels that sit a fixed number of pixels below something
    // else, as a percentage alone cannot express that.
    lv_coord_t ver = lv_disp_get_ver_res(nullptr);
    m.format = titled_page();
    m.format_label = ui_label_create(m.format.scr);
    corner_button(m.format.scr, "D:key_cancel.png", LV_ALIGN_BOTTOM_LEFT, return_cb);
    corner_button(m.format.scr, "D:key_check.png", LV_ALIGN_BOTTOM_RIGHT, format_ok_cb);

    m.reset = titled_page();
    m.reset_label = ui_label_create(m.reset.scr);
    corner_button(m.reset.scr, "D:key_cancel.png", LV_ALIGN_BOTTOM_LEFT, return_cb);
    corner_button(m.reset.scr, "D:key_check.png", LV_ALIGN_BOTTOM_RIGHT, reset_ok_cb);

    m.app = titled_page();
    m.app_label = ui_label_create(m.app.scr);
    lv_obj_set_width(m.app_label, lv_pct(70));
    lv_obj_align(m.app_label, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t *qr = lv_img_create(m.app.scr);
    lv_img_set_src(qr, "D:app_qr_code.png");
    // Moves the picture's centre from 50 % to 15 % of the width, the middle of the strip left free
    // by the 70 % wide text.
    lv_obj_align(qr, LV_ALIGN_CENTER, lv_pct(-35), 0); // the left 30 %, beside the text
    corner_button(m.app.scr, "D:key_back.png", LV_ALIGN_BOTTOM_LEFT, return_cb);

    // children in this order: title, the two texts, the check key (fourth), back
    m.update = titled_page();
    m.update_label1 = ui_label_create(m.update.scr);
    lv_obj_align(m.update_label1, LV_ALIGN_BOTTOM_MID, 0, lv_pct(-32));
    // On a screen 320 pixels high, for example, the offset below is 320 * 68 / 100 + 10 = 227,
    // just under the first text, which ends at about 218.
    m.update_label2 = ui_label_create(m.update.scr);
    lv_obj_set_style_text_color(m.update_label2, lv_color_hex(UI_ACCENT), 0);
    // 10 pixels under the first text, whose bottom is 32 % up
    lv_obj_align(m.update_label2, LV_ALIGN_TOP_MID, 0, lv_coord_t(ver * 68 / 100 + 10));
    // This must stay the fourth child of the screen: setting_show_updata finds it by index 3 and
    // not through m.update_ok.
    m.update_ok = corner_button(m.update.scr, "D:key_check.png", LV_ALIGN_BOTTOM_RIGHT, update_ok_cb);
    corner_button(m.update.scr, "D:key_back.png", LV_ALIGN_BOTTOM_LEFT, return_cb);

    // This page has neither a title bar nor keys, so the user cannot leave it; update_ok_cb loads
    // it and takes it away again if a command fails.
    m.progress = ui_obj_create();
    lv_obj_t *sym = lv_label_create(m.progress);
    lv_label_set_text(sym, LV_SYMBOL_DOWNLOAD);
    // The download symbol is a glyph of LVGL's built-in Montserrat fonts, so the label is given
    // one of them.
    lv_obj_set_style_text_font(sym, &lv_font_montserrat_48, 0);
    lv_obj_set_style_text_color(sym, lv_color_hex(UI_WHITE), 0);
    lv_obj_align(sym, LV_ALIGN_CENTER, 0, lv_pct(-10));
    m.progress_label = ui_label_create(m.progress);
    // Adds up the symbol's centre (10 % above the middle), half of its 48-pixel font and a gap of
    // 10. For a height of 320 that is 160 - 32 + 24 + 10 = 162.
    lv_obj_align(m.progress_label, LV_ALIGN_TOP_MID, 0, lv_coord_t(ver / 2 - ver / 10 + 24 + 10));

    m.about = titled_page();
    // Both texts are half as wide as the screen and start at 25 %, so they share a left edge; -8 %
    // and 8 % put one above and one below the middle.
    m.version = ui_label_create(m.about.scr);
    lv_obj_set_width(m.version, lv_pct(50));
    lv_obj_set_style_text_align(m.version, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(m.version, LV_ALIGN_LEFT_MID, lv_pct(25), lv_pct(-8));
    m.device_name = ui_label_create(m.about.scr);
    lv_obj_set_width(m.device_name, lv_pct(50));
    lv_obj_set_style_text_align(m.device_name, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(m.device_name, LV_ALIGN_LEFT_MID, lv_pct(25), lv_pct(8));
    corner_button(m.about.scr, "D:key_back.png", LV_ALIGN_BOTTOM_LEFT, return_cb);
    corner_button(m.about.scr, "D:key_down.png", LV_ALIGN_BOTTOM_RIGHT, about_down_cb);

    m.rcm = titled_page();
    // The image is child 1, right after the title bar, which is how the next line finds it. The
    // alignment is kept as a style, so the image stays centred when its source gives it a size.
    lv_obj_center(lv_img_create(m.rcm.scr));
    lv_img_set_src(lv_obj_get_child(m.rcm.scr, 1), "D:rcm_mark.png");
    corner_button(m.rcm.scr, "D:key_back.png", LV_ALIGN_BOTTOM_LEFT, return_cb);
    corner_button(m.rcm.scr, "D:key_down.png", LV_ALIGN_BOTTOM_RIGHT, rcm_down_cb);

    m.bis = titled_page();
    lv_obj_center(lv_img_create(m.bis.scr));
    lv_img_set_src(lv_obj_get_child(m.bis.scr, 1), "D:bis-200.png");
    corner_button(m.bis.scr, "D:key_back.png", LV_ALIGN_BOTTOM_LEFT, return_cb);
    corner_button(m.bis.scr, "D:key_down.png", LV_ALIGN_BOTTOM_RIGHT, bis_down_cb);

    m.oss = titled_page();
    m.oss_label = ui_label_create(m.oss.scr);
    lv_obj_align(m.oss_label, LV_ALIGN_BOTTOM_MID, 0, lv_pct(-10));
    corner_button(m.oss.scr, "D:key_back.png", LV_ALIGN_BOTTOM_LEFT, return_cb);
}

// Has to run after build_menu and build_pages, since it stores the pointers as they are at this
// moment.
void keep_parts()
{
    uiset::keep("menu", m.scr);
    uiset::keep("menu_tabs", m.row);
    uiset::keep("menu_page_label", m.page_label);
    uiset::keep("menu_title", m.title);
    uiset::keep("format", m.format.scr);
    uiset::keep("reset", m.reset.scr);
    uiset::keep("app", m.app.scr);
    uiset::keep("update", m.update.scr);
    uiset::keep("update_ok", m.update_ok);
    uiset::keep("progress", m.progress);
    uiset::keep("about", m.about.scr);
    uiset::keep("about_version", m.version);
    uiset::keep("bis", m.bis.scr);
    uiset::keep("rcm", m.rcm.scr);
    uiset::keep("oss", m.oss.scr);
}

// Makes the two halves of the bar meet in the middle. Normally the title is on the left and
// aligned right, with the page number following it; for Arabic both sides and both alignments are
// exchanged.
void title_arrangement(bool arabic)
{
    lv_obj_set_style_text_align(m.title, arabic ? LV_TEXT_ALIGN_LEFT : LV_TEXT_ALIGN_RIGHT, 0);
    lv_obj_set_style_text_align(m.page_label, arabic ? LV_TEXT_ALIGN_RIGHT : LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(m.title, arabic ? LV_ALIGN_RIGHT_MID : LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_align(m.page_label, arabic ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID, 0, 0);
}

} // namespace

// ---- shared widgets ---------------------------------------------------------------------------

namespace uiset {

namespace {
// Gives the list pages their key numbers: 0 back, 1 up, 2 down, 3 check. move_focus and the lists'
// key callbacks depend on this order.
const char *const kListKeys[] = {"D:key_back.png", "D:key_up.png", "D:key_down.png", "D:key_check.png", nullptr};
}

// Calls child_page with a count of 0 to get the frame without an option table, then adds the main
// table to the same focus group. The real row count is filled in afterwards.
ChildPage list_screen(int rows, lv_event_cb_t keys_cb)
{
    ChildPage p = child_page(0, -1, keys_cb);
    p.count = rows;
    // the first row gets the focus when the list is first shown (show_list)
    lv_group_focus_freeze(p.group, true);
    p.table = ui_main_table_create(p.scr, rows, p.group);
    lv_group_focus_freeze(p.group, false);
    return p;
}

ChildPage child_page(int count, int tag, lv_event_cb_t keys_cb)
{
    ChildPage p;
    p.scr = ui_obj_create();
    // The number itself is stored in the pointer, not an address, so there is nothing to free;
    // tag_of_key converts it back the same way, and -1 survives the trip.
    lv_obj_set_user_data(p.scr, reinterpret_cast<void *>(intptr_t(tag)));
    lv_obj_t *bar = ui_title_create(p.scr);
    p.title = ui_label_create(bar);
    p.group = lv_group_create();
    p.count = count;
    if (count > 0) {
        // no row takes the focus while the page is built: opening the page
        // focuses the current choice (and lays the page out) instead
        lv_group_focus_freeze(p.group, true);
        p.table = ui_child_table_create(p.scr, count, p.group);
        lv_group_focus_freeze(p.group, false);
    }
    p.keys = ui_iconbtn_box(p.scr, kListKeys, keys_cb);
    return p;
}

// Reuses ChildPage with another meaning: table holds the text label, while group stays null and
// count 0, so the row functions find nothing to focus here.
ChildPage tip_page(int tag, lv_event_cb_t back_cb)
{
    ChildPage p;
    p.scr = ui_obj_create();
    lv_obj_set_user_data(p.scr, reinterpret_cast<void *>(intptr_t(tag)));
    lv_obj_t *bar = ui_title_create(p.scr);
    p.title = ui_label_create(bar);
    p.table = ui_label_create(p.scr); // the tip's text
    // The back button gets a bar of its own, where it is child 0 and key_of therefore returns 0.
    // Border and padding are removed so that the button's percentages apply to the whole bar.
    p.keys = lv_obj_create(p.scr);
    lv_obj_set_size(p.keys, lv_pct(100), lv_pct(16));
    lv_obj_set_style_bg_color(p.keys, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(p.keys, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(p.keys, 0, 0);
    lv_obj_set_style_pad_all(p.keys, 0, 0);
    lv_obj_set_style_radius(p.keys, 0, 0);
    lv_obj_clear_flag(p.keys, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(p.keys, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_t *back = ui_iconbtn_create(p.keys, "D:key_back.png", back_cb);
    lv_obj_set_size(back, lv_pct(25), lv_pct(100));
    lv_obj_align(back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    return p;
}

// list_screen leaves the group without a focus, so the first visit selects row 0. Later visits
// find a focused row and keep the user's place.
void show_list(const ChildPage &list)
{
    if (!list.scr)
        return;
    lv_disp_load_scr(list.scr);
    if (list.group && !lv_group_get_focused(list.group) && list.table)
        lv_group_focus_obj(lv_obj_get_child(list.table, 0));
}

// A key's number is its position among its siblings, so a key box must contain nothing but its
// buttons, in the order of the key list.
int key_of(lv_event_t *e) { return int(lv_obj_get_index(lv_event_get_target(e))); }

int tag_of_key(lv_event_t *e)
{
    lv_obj_t *scr = lv_obj_get_screen(lv_event_get_target(e));
    return int(reinterpret_cast<intptr_t>(lv_obj_get_user_data(scr)));
}

// Takes the position in the parent as the row number, which holds as long as the group's objects
// are direct children of the table.
int focused_row(lv_group_t *group)
{
    lv_obj_t *f = group ? lv_group_get_focused(group) : nullptr;
    return f ? int(lv_obj_get_index(f)) : -1;
}

// A row beyond the end yields no child and is ignored. LVGL counts negative indexes from the end,
// so -1 would focus the last row.
void focus_row(lv_obj_t *table, int row)
{
    lv_obj_t *r = table ? lv_obj_get_child(table, row) : nullptr;
    if (r)
        lv_group_focus_obj(r);
}

// Only key 1 moves up; the callers filter the keys and pass nothing but 1 or 2.
void move_focus(lv_group_t *group, int key)
{
    if (key == 1)
        lv_group_focus_prev(group);
    else
        lv_group_focus_next(group);
}

void set_text(lv_obj_t *label, const char *key)
{
    if (!label || !key)
        return;
    const char *t = lang(key);
    // LVGL takes a null text as a request to refresh the current one, which would leave the old
    // language standing; a missing translation therefore becomes an empty text.
    lv_label_set_text(label, t ? t : "");
}

// Child 1 of a row is the value; a missing table, row or second child gives null, which callers
// have to test.
lv_obj_t *value_label(lv_obj_t *table, int row)
{
    lv_obj_t *r = table ? lv_obj_get_child(table, row) : nullptr;
    return r ? lv_obj_get_child(r, 1) : nullptr;
}

void direct_notice(const char *module, const char *name, int value)
{
    char buf[256];
    memset(buf, 0, sizeof buf);
    // Nothing is sent when the record could not be made. The length passed on leaves out the
    // terminating zero.
    if (make_config_json(buf, sizeof buf, name, value))
        ipc_send_data(module, 100, buf, int(strlen(buf)));
}

// Callers use this before they index an option table. With a count of 3 the values 0 to 2 pass; a
// count of 0 refuses all of them.
bool valid_choice(const char *what, int value, int count)
{
    if (value >= 0 && value < count)
        return true;
    LV_LOG_WARN("%s: value %d is not one of the %d options, refused", what, value, count);
    return false;
}

void keep(const std::string &name, lv_obj_t *obj) { g_parts[name] = obj; }

} // namespace uiset

lv_obj_t *ui_setting_part(const char *name)
{
    // find, unlike the [] operator, does not add an entry for an unknown name. Null is returned
    // both for such a name and for one kept with a null object.
    auto it = g_parts.find(name ? name : "");
    return it == g_parts.end() ? nullptr : it->second;
}

// After the build and before the first setting_show no tab has the focus, and the answer is -1.
int ui_setting_menu_focus() { return tab_index(m.group ? lv_group_get_focused(m.group) : nullptr); }

// Forgets the pointers without deleting the LVGL objects behind them. Clearing the map also drops
// the names that the system list kept.
void ui_setting_reset()
{
    m = Menu();
    g_parts.clear();
    ui_setting_video_reset();
    ui_setting_system_reset();
}

extern "C" {

// The lists and pages must exist before keep_parts stores their pointers. The labels get their
// texts later, from set_main_langue_update.
void ui_setting_widget(void)
{
    ui_screen_record("ui_setting_widget");
    m = Menu();
    build_menu();
    setting_video_create();
    setting_system_create();
    build_pages();
    keep_parts();
}

// Entering the menu starts at the first tab again, whereas setting_list_return leaves the focus on
// the tab the user came from.
void setting_show(void)
{
    ui_screen_record("setting_show");
    if (!m.scr)
        return;
    lv_disp_load_scr(m.scr);
    if (m.group)
        lv_group_focus_obj(m.tabs[0]);
}

void setting_list_return(void)
{
    ui_screen_record("setting_list_return");
    if (m.scr)
        lv_disp_load_scr(m.scr);
}

void about_return(void)
{
    if (m.about.scr)
        lv_disp_load_scr(m.about.scr);
}

void bis_logo_return(void)
{
    if (m.bis.scr)
        lv_disp_load_scr(m.bis.scr);
}

void rcm_logo_return(void)
{
    if (m.rcm.scr)
        lv_disp_load_scr(m.rcm.scr);
}

void setting_show_updata(void)
{
    ui_screen_record("setting_show_updata");
    // Index 3 is the check key: the title bar and the two texts come before it.
    lv_obj_t *ok = m.update.scr ? lv_obj_get_child(m.update.scr, 3) : nullptr;
    if (!ok) {
        LV_LOG_ERROR("get ok btn point faild");
        return;
    }
    // An answer of 0 for either spelling of the extension shows the check key. The card is looked
    // at when the page opens, so a change made while it is on screen counts at the next opening.
    if (CheckFilesInFolder("/mnt/sd", ".xml") == 0 || CheckFilesInFolder("/mnt/sd", ".XML") == 0)
        show_interface(ok);
    else
        hide_interface(ok);
    lv_disp_load_scr(m.update.scr);
}

void set_main_langue_update(void)
{
    ui_screen_record("set_main_langue_update");
    if (!m.scr)
        return;
    // The new language must already be selected when this runs, because both this test and the
    // lang() lookups read the current one.
    bool arabic = ui_get_language() == kArabic;
    uiset::set_text(m.title, "IDS_DS_SETTINGS");
    title_arrangement(arabic);
    // Child 1 of a tab is its label, after the icon.
    for (int i = 0; i < kTabs; ++i)
        uiset::set_text(lv_obj_get_child(m.tabs[i], 1), kEntries[i].label);
    uiset::set_text(m.format.title, "IDS_DS_SET_FORMAT");
    uiset::set_text(m.format_label, "IDS_DS_FORMAT_CONTENT");
    uiset::set_text(m.reset.title, "IDS_DS_RESTFACTORY");
    uiset::set_text(m.reset_label, "IDS_DS_RESET_FACTORY_CONTENT");
    uiset::set_text(m.app.title, "IDS_DS_DOWNLOADAPP");
    uiset::set_text(m.app_label, "IDS_DS_DOWNLOADAPP_CONTENT");
    uiset::set_text(m.update.title, "IDS_DS_UPDATESYSTEM");
    uiset::set_text(m.update_label1, "IDS_DS_UPDATESYSTEM_CONTENT1");
    uiset::set_text(m.update_label2, "IDS_DS_UPDATESYSTEM_CONTENT2");
    uiset::set_text(m.progress_label, "IDS_DS_OTA_RECEiVING");
    uiset::set_text(m.about.title, "IDS_DS_ABOUT");
    uiset::set_text(m.bis.title, "IDS_DS_ABOUT");
    uiset::set_text(m.rcm.title, "IDS_DS_ABOUT");
    uiset::set_text(m.device_name, "IDS_DS_ABOUT_DEVICE_NAME");
    uiset::set_text(m.oss.title, "IDS_DS_OSS");
    uiset::set_text(m.oss_label, "IDS_OSS_TEXT");
    const char *cur = lang("IDS_DS_ABOUT_CUR_VERSION");
    const char *ver = OtvGetDashcamVer();
    // In Arabic the version number comes before its caption. Null strings are replaced because
    // printing one with %s is undefined.
    if (arabic)
        lv_label_set_text_fmt(m.version, "%s%s", ver ? ver : "", cur ? cur : "");
    else
        lv_label_set_text_fmt(m.version, "%s%s", cur ? cur : "", ver ? ver : "");
}

} // extern "C"
