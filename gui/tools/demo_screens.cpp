/*
 * Builds the LVGL screens that show the common widgets and hands them out by name. start() has to
 * run before the first lookup, because the builders create LVGL objects and translate their labels
 * at once. The first call of screens() runs the builders, which also record objects in a shared
 * map and the settings table's focus group in a shared pointer. find() and table_group() go
 * through screens() first, so both are filled when read. Emptying the returned list makes the next
 * lookup build everything anew and point the map at the new objects.
 */
#include "demo_screens.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "kz_root.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_langue.h"

namespace demo {

namespace {

// Holds plain pointers to objects that LVGL owns. A rebuild stores under the same names and so
// replaces the old pointers.
std::map<std::string, lv_obj_t *> g_objs;
lv_group_t *g_group = nullptr;

// Entry i belongs with entry i of kMainValues, and both need as many entries as the largest table
// has rows, which is 6.
const char *const kMainNames[] = {"IDS_DS_VIDEO_RESOLUTION", "IDS_DS_RECORD_TIME", "IDS_DS_FLICKER", "IDS_DS_PARKING_MODE",
                                  "IDS_DS_TIME_LAPSE", "IDS_DS_EMERGENCY_VIDEO"};
const char *const kMainValues[] = {"IDS_DS_MOVIE_MODE_4K_25", "IDS_DS_MIN1", "IDS_FLICKER_50HZ", "IDS_DS_CLOSE",
                                   "IDS_DS_OPEN", "IDS_DS_MID"};
const char *const kChildKeys[] = {"IDS_DS_MIN1", "IDS_DS_MIN2", "IDS_DS_MIN3", "IDS_DS_CLOSE"};

void noop_cb(lv_event_t *) {}

lv_obj_t *keybar_screen(bool three)
{
    // The null entry ends the list, since ui_iconbtn_box is given no count.
    static const char *const icons[] = {"D:key_back.png", "D:key_up.png", "D:key_down.png", "D:key_ok.png", nullptr};
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *l = ui_label_create(scr);
    lv_label_set_text(l, lang("IDS_DS_SETTINGS"));
    lv_obj_t *bar = ui_iconbtn_box(scr, icons, noop_cb);
    // Hiding leaves the button in the tree, so the other children keep their indices.
    if (three)
        hide_interface(lv_obj_get_child(bar, 1));
    g_objs[three ? "keybar3" : "keybar4"] = bar;
    return scr;
}

lv_obj_t *table_screen()
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *title = ui_title_create(scr);
    lv_obj_t *tl = ui_label_create(title);
    lv_label_set_text(tl, lang("IDS_DS_SET_VIDEO"));
    // The group is made before the table because the table's creation takes it.
    g_group = lv_group_create();
    lv_obj_t *t = ui_main_table_create(scr, 6, g_group);
    main_table_langue_update(t, kMainNames, kMainValues, 6);
    g_objs["table"] = t;
    for (int i = 0; i < 6; ++i)
        g_objs["row" + std::to_string(i)] = lv_obj_get_child(t, i);
    static const char *const icons[] = {"D:key_back.png", "D:key_up.png", "D:key_down.png", "D:key_ok.png", nullptr};
    ui_iconbtn_box(scr, icons, noop_cb);
    return scr;
}

lv_obj_t *checkbox_screen()
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *title = ui_title_create(scr);
    lv_label_set_text(ui_label_create(title), lang("IDS_DS_RECORD_TIME"));
    lv_group_t *g = lv_group_create();
    lv_obj_t *t = ui_child_table_create(scr, 4, g);
    child_table_langue_update(t, kChildKeys, 4);
    // Gives the screen a defined start, with option 1 checked.
    ui_checkbox_click(t, 1);
    g_objs["childtable"] = t;
    return scr;
}

lv_obj_t *rtl_screen()
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *t = ui_main_table_create(scr, 3, nullptr);
    main_table_langue_update(t, kMainNames, kMainValues, 3);
    align_text_other_to_arabic(t, 3, 0);
    g_objs["rtltable"] = t;
    return scr;
}

lv_obj_t *factory_screen()
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *grid = lv_obj_create(scr);
    lv_obj_set_size(grid, lv_pct(100), lv_pct(100));
    lv_obj_set_style_bg_opa(grid, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(grid, 0, 0);
    lv_obj_set_style_pad_all(grid, 4, 0);
    lv_obj_set_flex_flow(grid, LV_FLEX_FLOW_ROW_WRAP);
    static const char *const names[] = {"KEY", "SD", "GPS", "WIFI", "MIC", "SPK", "LCD", "LED"};
    for (int i = 0; i < 8; ++i) {
        // The call returns the label inside the cell, so the cell itself is the label's parent.
        lv_obj_t *l = ui_mmilabel_create(grid, lv_pct(24), lv_pct(45), names[i]);
        // Cells 0, 3 and 6 start checked, and the other five do not.
        if (i % 3 == 0)
            lv_obj_add_state(lv_obj_get_parent(l), LV_STATE_CHECKED);
        g_objs[std::string("cell") + std::to_string(i)] = lv_obj_get_parent(l);
    }
    return scr;
}

lv_obj_t *gps_screen()
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *chart = lv_obj_create(scr);
    lv_obj_set_size(chart, lv_pct(96), lv_pct(70));
    lv_obj_set_style_bg_opa(chart, LV_OPA_TRANSP, 0);
    ui_gpscloumn_create(chart, 12);
    for (int i = 0; i < 12; ++i) {
        lv_obj_t *col = lv_obj_get_child(chart, i);
        lv_obj_t *bar = lv_obj_get_child(col, 2);
        // The bar's height is a percentage and equals the number shown in the column's first
        // label. The values climb by 7 up to 63 in column 9, then start over with 0 and 7.
        lv_obj_set_height(bar, lv_pct((i * 7) % 70));
        lv_label_set_text_fmt(lv_obj_get_child(lv_obj_get_child(col, 0), 0), "%d", (i * 7) % 70);
        lv_label_set_text_fmt(lv_obj_get_child(lv_obj_get_child(col, 1), 0), "%d", i + 1);
    }
    g_objs["gpschart"] = chart;
    return scr;
}

void copy_dir(const std::string &from, const std::string &to)
{
    // The star stays outside the quotes so that the shell expands it. A failed copy is only
    // reported, and the caller goes on.
    std::string cmd = "mkdir -p '" + to + "' && cp -f '" + from + "'/* '" + to + "'/";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "demo: cannot copy %s\n", from.c_str());
}

} // namespace

void install_assets()
{
    copy_dir(KZ_GUI_RES_DIR, kz::path("/opt/dashcam/gui/res"));
    copy_dir(KZ_GUI_LANG_DIR, kz::path("/opt/dashcam/gui/lang"));
}

void start()
{
    lv_init();
    display_input_init();
    ui_select_language(0);
}

std::vector<Screen> &screens()
{
    static std::vector<Screen> v;
    // An empty list means either the first call or a caller that cleared it to get fresh screens.
    if (v.empty()) {
        v.push_back({"keybar4", keybar_screen(false)});
        v.push_back({"keybar3", keybar_screen(true)});
        v.push_back({"table", table_screen()});
        v.push_back({"checkbox", checkbox_screen()});
        v.push_back({"rtl", rtl_screen()});
        v.push_back({"factory", factory_screen()});
        v.push_back({"gps", gps_screen()});
    }
    return v;
}

lv_obj_t *screen(const std::string &name)
{
    for (auto &s : screens())
        if (s.name == name)
            return s.scr;
    // An unknown name gives null, which show() passes on unchecked, so its argument must be one of
    // the names above.
    return nullptr;
}

lv_obj_t *find(const std::string &name)
{
    screens();
    auto it = g_objs.find(name);
    return it == g_objs.end() ? nullptr : it->second;
}

lv_group_t *table_group()
{
    screens();
    return g_group;
}

void run_for(uint32_t ms)
{
    // Rounds up to whole steps: 25 ms runs three of them and advances the clock by 30.
    for (uint32_t t = 0; t < ms; t += 10) {
        lv_tick_inc(10);
        lv_timer_handler();
    }
}

void show(const std::string &name)
{
    lv_disp_load_scr(screen(name));
    // Marks the whole screen as dirty so that it is redrawn in full even if it was already loaded;
    // the next call draws at once without waiting for a timer.
    lv_obj_invalidate(lv_scr_act());
    lv_refr_now(nullptr);
}

} // namespace demo
