// The production-line test screens driven by the factory module: the MMI
// page (cells that turn green as items pass, the key test, then the manual
// LED, LCD and camera-switch sequence) and the GPS page (twelve satellites'
// signal chart, a countdown and the verdict).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_connect.h"
#include "ui_common.h"
#include "ui_factory.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

// Builds two test screens in one go and lets incoming calls drive them. Each result text refills
// the MMI cells' labels and marks passed cells as checked; once the visible cells are all checked,
// only DOWN and ENTER stay and step through the manual tests. On the GPS page, records fill the
// chart while a one-second timer reads strengths and countdown back from the labels until it
// reaches a verdict. Both screens share the state in f, which the build replaces as a whole, so
// the build must come before the show and update calls.
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr int kColumns = 12;
// Twelve satellites of 8 bytes each (number, then strength, both int32) fill bytes 0 to 95; the
// fix flag takes the last 4, which makes 100.
constexpr size_t kGpsRecord = 100;
constexpr size_t kLineMax = 31;

// Result keys in the order they are looked for, with their cells.
enum Cell {
    C_VERSION,
    C_DATE,
    C_SKU,
    C_GX,
    C_GY,
    C_GZ,
    C_TIME,
    C_PWR,
    C_BAT,
    C_ACC,
    C_NTC,
    C_CAP,
    C_WIFI,
    C_GPS,
    C_ADAS,
    C_SPEECH,
    C_SPK,
    C_CHG,
    // The mode cell and the four key cells after it have no entry in kResults: the mode cell is
    // created checked, the keys are checked by a click.
    C_MODE,
    C_BACK,
    C_UP,
    C_DOWN,
    C_ENTER,
    // Sizes the label array and the name table in ui_factory_part, whose names must stay in the
    // order of this enum.
    C_COUNT
};
struct Result {
    const char *key;
    Cell cell;
};
// A key is looked for anywhere in the text and its first occurrence counts, so a new key must not
// also turn up inside an earlier line.
const Result kResults[] = {
    {"VERSION", C_VERSION}, {"DATE", C_DATE},   {"SKU", C_SKU},     {"GSENSOR_X", C_GX}, {"GSENSOR_Y", C_GY},
    {"GSENSOR_Z", C_GZ},    {"TIME", C_TIME},   {"PWR_KEY", C_PWR}, {"BAT_VOL", C_BAT},  {"ACC", C_ACC},
    {"BAT_NTC", C_NTC},     {"SDCARD", C_CAP},  {"WIFI", C_WIFI},   {"GPS", C_GPS},      {"ADAS", C_ADAS},
    {"SPEECH", C_SPEECH},   {"MIC_SPK", C_SPK}, {"BAT_CHG", C_CHG},
};

// State of both screens. The pointers stay null until ui_factory_widget has built them, and most
// entry points test for that before touching a widget.
struct Factory {
    int variant = 0;
    lv_obj_t *mmi = nullptr;
    lv_obj_t *cells[C_COUNT] = {}; // the cells' labels (a cell is its label's parent)
    lv_obj_t *bars[3] = {};        // variant 1: red, blue, green
    int step = 0;                  // manual sequence step, 0 before it
    // Counts DOWN presses in the LCD step of variant 0; modulo 3 it picks the next colour.
    int lcd_colour = 0;
    // Counts camera switches; an even count sends 222, an odd one 220, so presses alternate
    // between the two.
    int camera = 0;
    lv_obj_t *gps = nullptr, *countdown = nullptr, *result = nullptr, *result_bar = nullptr;
    lv_obj_t *chart = nullptr;
    // Non-null exactly while a GPS verdict is pending; ui_factory_gps_checking relies on this.
    lv_timer_t *check = nullptr;
    int minimum = 0, required = 0;
    bool fixed = false;
};
Factory f;

lv_obj_t *cell(Cell c) { return f.cells[c] ? lv_obj_get_parent(f.cells[c]) : nullptr; }

lv_obj_t *make_cell(Cell c, int w, int h, const char *text)
{
    f.cells[c] = ui_mmilabel_create(f.mmi, lv_pct(lv_coord_t(w)), lv_pct(lv_coord_t(h)), text);
    return cell(c);
}

// Aligns against the base's present position, so the base has to be placed first.
void place(Cell c, Cell base, lv_align_t how) { lv_obj_align_to(cell(c), cell(base), how, 0, 0); }

// The state is only added, so a key that was pressed once stays passed.
void key_cell_cb(lv_event_t *e) { lv_obj_add_state(lv_event_get_target(e), LV_STATE_CHECKED); }

void show_bars(bool on)
{
    for (lv_obj_t *b : f.bars)
        if (b)
            on ? show_interface(b) : hide_interface(b);
}

// Enters a step: sets the texts of the two remaining cells and sends the message that belongs to
// the entry. What DOWN does within the step is decided in down_cb, and ENTER moves on by calling
// this again.
void set_step(int step)
{
    f.step = step;
    lv_obj_t *down = f.cells[C_DOWN], *enter = f.cells[C_ENTER];
    switch (step) {
    case 1:
        lv_label_set_text(down, "MIC_TEST");
        lv_label_set_text(enter, "IS PASS?");
        break;
    case 2:
        lv_label_set_text(down, "LED TEST");
        lv_label_set_text(enter, "IS PASS?");
        break;
    case 3:
        ipc_send_ctrl("md_factory", 377);
        lv_label_set_text(down, "LCD TEST");
        lv_label_set_text(enter, "IS PASS?");
        break;
    case 4:
        if (f.variant == 1)
            show_bars(false);
        ipc_send_ctrl("md_media", 211);
        lv_obj_set_style_bg_color(f.mmi, lv_color_hex(UI_WHITE), 0);
        // 51 of 255 is 20 % opacity; the LCD step before it may have left the page fully opaque.
        lv_obj_set_style_bg_opa(f.mmi, 51, 0);
        lv_label_set_text(down, "SWITCH");
        break;
    case 5:
        // Step 5 ends the sequence: enter_cb advances only from steps 1 to 4, and DOWN is gone.
        hide_interface(cell(C_DOWN));
        lv_label_set_text(enter, "PASS");
        break;
    default: break;
    }
}

void down_cb(lv_event_t *e)
{
    (void)e;
    switch (f.step) {
    case 2: ipc_send_ctrl("md_storage", 377); break;
    case 3:
        lv_obj_set_style_bg_opa(f.mmi, LV_OPA_COVER, 0);
        if (f.variant == 1) {
            show_bars(true);
        } else {
            // Successive presses give red, green, blue, then red again, as 3 % 3 is 0.
            static const uint32_t kCycle[3] = {kRed, kGreen, kBlue};
            lv_obj_set_style_bg_color(f.mmi, lv_color_hex(kCycle[f.lcd_colour % 3]), 0);
            ++f.lcd_colour;
        }
        break;
    case 4:
        ipc_send_ctrl("md_media", f.camera % 2 == 0 ? 222 : 220);
        ++f.camera;
        break;
    default: break;
    }
}

void enter_cb(lv_event_t *e)
{
    (void)e;
    // At step 0 the key test is still running, so a click on ENTER only marks its cell through
    // key_cell_cb.
    if (f.step >= 1 && f.step < 5)
        set_step(f.step + 1);
}

void start_manual()
{
    // Hides the colour bars too, since they are children of the same page; the LCD step shows them
    // again.
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(f.mmi); ++i)
        hide_interface(lv_obj_get_child(f.mmi, int32_t(i)));
    show_interface(cell(C_DOWN));
    show_interface(cell(C_ENTER));
    set_step(1);
}

bool all_passed()
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(f.mmi); ++i) {
        lv_obj_t *c = lv_obj_get_child(f.mmi, int32_t(i));
        // Hidden children don't count. Without this the speaker cell and the colour bars, which
        // mmitest_show hides, would hold up the manual sequence.
        if (!interface_is_hide(c) && !lv_obj_has_state(c, LV_STATE_CHECKED))
            return false;
    }
    return true;
}

void build_mmi()
{
    f.mmi = ui_obj_create();
    lv_obj_clear_flag(f.mmi, LV_OBJ_FLAG_SCROLLABLE);
    if (f.variant == 1) {
        static const uint32_t kBars[3] = {kRed, kBlue, kGreen};
        for (int i = 0; i < 3; ++i) {
            // The bars are created before the cells because LVGL draws later children on top; DOWN
            // and ENTER thus stay visible over the colours.
            lv_obj_t *l = ui_mmilabel_create(f.mmi, lv_pct(33), lv_pct(100), "");
            lv_obj_t *b = lv_obj_get_parent(l);
            lv_obj_set_style_bg_color(b, lv_color_hex(kBars[i]), 0);
            if (i == 0)
                lv_obj_align(b, LV_ALIGN_LEFT_MID, 0, 0);
            else
                lv_obj_align_to(b, f.bars[i - 1], LV_ALIGN_OUT_RIGHT_MID, 0, 0);
            f.bars[i] = b;
        }
    }
    lv_obj_align(make_cell(C_VERSION, 50, 12, "Ver:"), LV_ALIGN_TOP_LEFT, 0, 0);
    make_cell(C_DATE, 50, 12, "Date:");
    place(C_DATE, C_VERSION, LV_ALIGN_OUT_BOTTOM_LEFT);
    make_cell(C_SKU, 50, 12, "Sku:");
    place(C_SKU, C_DATE, LV_ALIGN_OUT_BOTTOM_LEFT);
    // Created as passed, like the mode cell below, so neither blocks all_passed. Its 36 % height
    // spans the three 12 % rows at its left.
    lv_obj_add_state(make_cell(C_TIME, 25, 36, "60"), LV_STATE_CHECKED);
    place(C_TIME, C_VERSION, LV_ALIGN_OUT_RIGHT_TOP);
    lv_obj_add_state(make_cell(C_MODE, 25, 36, "SMTMMI"), LV_STATE_CHECKED);
    place(C_MODE, C_TIME, LV_ALIGN_OUT_RIGHT_TOP);
    struct Row {
        int count, width;
        Cell cells[4];
        const char *texts[4];
        // First cell of the row above, under whose left edge this row starts. The rows are built
        // top to bottom, so it already exists; with the 36 % block on top, five rows of 12 % reach
        // 96 % of the height.
        Cell below;
    } rows[] = {
        {3, 33, {C_GX, C_GY, C_GZ}, {"X:", "Y:", "Z:"}, C_SKU},
        {4, 25, {C_PWR, C_BAT, C_ACC, C_NTC}, {"PowerKey", "BAT", "ACC", "NTC"}, C_GX},
        {4, 25, {C_CAP, C_WIFI, C_GPS, C_CHG}, {"CAP", "WIFI", "GPS", "MIC"}, C_PWR},
        {3, 25, {C_ADAS, C_SPEECH, C_SPK}, {"ADAS", "SPEECH", "SPK"}, C_CAP},
        {4, 25, {C_BACK, C_UP, C_DOWN, C_ENTER}, {"BACK", "UP", "DOWN", "ENTER"}, C_ADAS},
    };
    for (const Row &r : rows) {
        for (int i = 0; i < r.count; ++i) {
            make_cell(r.cells[i], r.width, 12, r.texts[i]);
            if (i == 0)
                place(r.cells[i], r.below, LV_ALIGN_OUT_BOTTOM_LEFT);
            else
                place(r.cells[i], r.cells[i - 1], LV_ALIGN_OUT_RIGHT_TOP);
        }
    }
    for (Cell c : {C_BACK, C_UP, C_DOWN, C_ENTER})
        lv_obj_add_event_cb(cell(c), key_cell_cb, LV_EVENT_CLICKED, nullptr);
    // DOWN and ENTER get a second callback besides key_cell_cb, so one click both marks the cell
    // and acts on the manual step.
    lv_obj_add_event_cb(cell(C_DOWN), down_cb, LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(cell(C_ENTER), enter_cb, LV_EVENT_CLICKED, nullptr);
}

// Finds one part of a chart column: 0 is the top box, 1 the bottom box, 2 the bar. Gives null when
// the chart, the column or the part doesn't exist.
lv_obj_t *column_part(int column, int part)
{
    if (!f.chart || column >= int(lv_obj_get_child_cnt(f.chart)))
        return nullptr;
    lv_obj_t *col = lv_obj_get_child(f.chart, column);
    return col && part < int(lv_obj_get_child_cnt(col)) ? lv_obj_get_child(col, part) : nullptr;
}

void gps_verdict(const char *text, uint32_t colour)
{
    lv_label_set_text(f.result, text);
    lv_obj_set_style_bg_color(f.result_bar, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_opa(f.result_bar, LV_OPA_COVER, 0);
    // Runs inside this timer's own callback, which LVGL permits. Clearing the handle keeps a later
    // start or rebuild from deleting the timer twice.
    lv_timer_del(f.check);
    f.check = nullptr;
}

// Counts the columns whose displayed strength reaches the minimum. With minimum 30 and required 4,
// strengths 35, 31, 30, 30 and 12 give four strong ones and so success; a fix alone is enough as
// well.
void gps_check_cb(lv_timer_t *t)
{
    (void)t;
    int strong = 0;
    for (int i = 0; i < kColumns; ++i) {
        lv_obj_t *top = column_part(i, 0);
        if (top && atoi(lv_label_get_text(lv_obj_get_child(top, 0))) >= f.minimum)
            ++strong;
    }
    if (strong >= f.required || f.fixed) {
        gps_verdict("SUCCESS", kGreen);
        ipc_send_ctrl("md_factory", 379);
        return;
    }
    // Twelve columns can never reach 99, so with this value only a fix ends the test and the
    // countdown stands still.
    if (f.required == 99)
        return;
    // The label itself is the counter. Starting from 2, the checks show 1, then 0, and the third
    // one fails the test.
    int left = atoi(lv_label_get_text(f.countdown));
    if (left <= 0) {
        gps_verdict("FAIL", kRed);
        return;
    }
    lv_label_set_text_fmt(f.countdown, "%d", left - 1);
}

void build_gps()
{
    f.gps = ui_obj_create();
    lv_obj_set_style_bg_opa(f.gps, LV_OPA_COVER, 0);
    lv_obj_set_scrollbar_mode(f.gps, LV_SCROLLBAR_MODE_OFF);
    lv_obj_t *title = ui_title_create(f.gps);
    lv_obj_t *name = ui_label_create(title);
    lv_label_set_text(name, "gpsTest");
    lv_obj_set_width(name, lv_pct(50));
    lv_obj_align(name, LV_ALIGN_RIGHT_MID, lv_pct(-50), 0);
    f.countdown = ui_label_create(title);
    lv_obj_set_width(f.countdown, lv_pct(50));
    lv_label_set_text(f.countdown, "100");
    lv_obj_align_to(f.countdown, name, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    lv_obj_t *content = ui_content_create(f.gps);
    f.chart = content;
    ui_gpscloumn_create(content, kColumns);
    f.result_bar = ui_title_create(f.gps);
    lv_obj_align(f.result_bar, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    f.result = ui_label_create(f.result_bar);
    lv_label_set_text(f.result, "WAIT");
}

} // namespace

lv_obj_t *ui_factory_part(const char *name)
{
    std::string n = name ? name : "";
    static const char *const kCells[C_COUNT] = {"version", "date", "sku",  "gx",   "gy",   "gz",   "time", "pwr",
                                                "bat",     "acc",  "ntc",  "cap",  "wifi", "gps",  "adas", "speech",
                                                "spk",     "chg",  "mode", "back", "up",   "down", "enter"};
    for (int i = 0; i < C_COUNT; ++i)
        if (n == kCells[i])
            return cell(Cell(i));
    if (n == "mmi")
        return f.mmi;
    if (n == "gps_page")
        return f.gps;
    if (n == "countdown")
        return f.countdown;
    if (n == "result")
        return f.result;
    if (n == "result_bar")
        return f.result_bar;
    if (n.compare(0, 3, "bar") == 0 && n.size() == 4 && n[3] >= '0' && n[3] <= '2')
        return f.bars[n[3] - '0'];
    if (n.compare(0, 3, "col") == 0) {
        // "colN.top", "colN.bottom", "colN.bar"
        int c = atoi(n.c_str() + 3);
        size_t dot = n.find('.');
        std::string part = dot == std::string::npos ? "" : n.substr(dot + 1);
        // Any other suffix, or none, selects the bar: "col3" and "col3.bar" give the same object.
        return column_part(c, part == "top" ? 0 : part == "bottom" ? 1 : 2);
    }
    return nullptr;
}

int ui_factory_step() { return f.step; }

bool ui_factory_gps_checking() { return f.check != nullptr; }

void ui_factory_reset() { f = Factory(); }

extern "C" {

void ui_factory_widget(int variant)
{
    ui_screen_record("ui_factory_widget", std::to_string(variant));
    // Has to happen before f is replaced, or the handle would be lost and the timer would go on
    // running against null widgets.
    if (f.check)
        lv_timer_del(f.check);
    f = Factory();
    f.variant = variant ? 1 : 0;
    build_mmi();
    build_gps();
}

void mmitest_show(void)
{
    ui_screen_record("mmitest_show");
    // Both messages go out even when the screen has not been built.
    ipc_send_ctrl("md_gsensor", 400);
    ipc_send_ctrl("md_config", 400);
    if (!f.mmi)
        return;
    lv_disp_load_scr(f.mmi);
    ipc_send_data("md_media", 213, "0", 1);
    hide_interface(cell(C_SPK));
    show_bars(false);
}

// Takes one text with a line per item. "VERSION:1.2=P" passes because of its last character, loses
// everything from the "=" on and its prefix, and shows "1.2".
void mmi_test_update(const char *text)
{
    ui_screen_record("mmi_test_update", text ? std::string("\"") + text + "\"" : "null");
    if (!f.mmi)
        return;
    const char *t = text ? text : "";
    for (const Result &r : kResults) {
        lv_obj_t *label = f.cells[r.cell];
        const char *at = strstr(t, r.key);
        if (!at) {
            // An item missing from this text loses its label but keeps its checked state, so
            // passes add up over several texts.
            lv_label_set_text(label, "");
            continue;
        }
        // the line runs to its line feed, or to the text's end
        const char *end = strchr(at, '\n');
        if (!end)
            end = at + strlen(at);
        // Tested on the whole line, before it is cut to 31 characters; an empty or longer line is
        // therefore judged correctly.
        bool passed = end > at && end[-1] == 'P';
        char line[kLineMax + 1];
        size_t n = std::min(size_t(end - at), kLineMax);
        memcpy(line, at, n);
        line[n] = '\0';
        if (char *eq = strchr(line, '='))
            *eq = '\0';
        const char *shown = line;
        if (r.cell == C_VERSION && strncmp(line, "VERSION:", 8) == 0)
            shown = line + 8;
        lv_label_set_text(label, shown);
        if (passed)
            lv_obj_add_state(cell(r.cell), LV_STATE_CHECKED);
    }
    // The step test lets the sequence start only once. A key press doesn't come through here, so
    // after the last key the next result text starts it.
    if (f.step == 0 && all_passed())
        start_manual();
}

void gpstest_show(void)
{
    ui_screen_record("gpstest_show");
    if (!f.gps)
        return;
    if (lv_scr_act() == f.gps)
        LV_LOG_USER("ready show\n");
    else
        lv_disp_load_scr(f.gps);
}

void gps_teststatus_update(const char *text)
{
    ui_screen_record("gps_teststatus_update", text ? std::string("\"") + text + "\"" : "null");
    int unused = 0, countdown = 0, minimum = 0, required = 0;
    // All four numbers are required; the first is read but not used. "0 60 30 4" means a countdown
    // from 60, minimum strength 30 and four satellites.
    if (!text || sscanf(text, "%d %d %d %d", &unused, &countdown, &minimum, &required) != 4) {
        LV_LOG_ERROR("gps test parameters: %s", text ? text : "(none)");
        return;
    }
    if (!f.gps)
        return;
    f.minimum = minimum;
    f.required = required;
    lv_label_set_text_fmt(f.countdown, "%d", countdown);
    // A repeated start replaces the running check, so two timers never count the same label down.
    if (f.check)
        lv_timer_del(f.check);
    f.check = lv_timer_create(gps_check_cb, 1000, nullptr);
    // Makes the first check due at once instead of a second from now.
    lv_timer_ready(f.check);
}

void handle_gpsinfo(const uint8_t *record, uint32_t length)
{
    ui_screen_record("handle_gpsinfo", std::to_string(record ? long(length) : -1));
    LV_LOG_USER("handle_gpsinfo Enter\n");
    uint8_t rec[kGpsRecord];
    memset(rec, 0, sizeof rec);
    // A short or null record leaves the rest zero, which reads as strength 0 and no fix; bytes
    // past 100 are ignored.
    if (record)
        memcpy(rec, record, std::min<size_t>(length, kGpsRecord));
    for (int i = 0; i < kColumns; ++i) {
        lv_obj_t *top = column_part(i, 0), *bottom = column_part(i, 1), *bar = column_part(i, 2);
        if (!top || !bottom || !bar)
            break;
        int32_t sat, strength;
        // Copied bytewise because the values have no guaranteed type or alignment in the buffer.
        memcpy(&sat, rec + i * 8, 4);
        memcpy(&strength, rec + i * 8 + 4, 4);
        LV_LOG_USER("%d %d %d\n", int(sat), int(strength), i);
        lv_label_set_text_fmt(lv_obj_get_child(top, 0), "%d", int(strength));
        lv_label_set_text_fmt(lv_obj_get_child(bottom, 0), "%d", int(sat));
        if (strength == 0) {
            // A satellite without signal keeps a thin black bar of 1 %.
            lv_obj_set_height(bar, lv_pct(1));
            lv_obj_set_style_bg_color(bar, lv_color_black(), 0);
        } else {
            // Strength 50 gives 60 % and 30 gives 36 %; 90 would give 108 and is held to 100. The
            // 64-bit product can't overflow for any int32.
            int64_t pct = int64_t(strength) * 60 / 50;
            pct = pct < 0 ? 0 : pct > 100 ? 100 : pct;
            lv_obj_set_height(bar, lv_pct(lv_coord_t(pct)));
            lv_obj_set_style_bg_color(bar, lv_color_hex(UI_WHITE), 0);
        }
        lv_obj_align(bar, LV_ALIGN_BOTTOM_MID, 0, lv_pct(-15));
    }
    int32_t fixed;
    memcpy(&fixed, rec + 96, 4);
    f.fixed = fixed != 0;
}

} // extern "C"
