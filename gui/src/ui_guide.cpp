// The first-run guide's end: the system-time page with its key-driven field
// editor, the clock setting (system time, then the RTC on a thread of its
// own), the default-time warning, the first-run and first-boot flags, and the
// factory-reset progress, success and failure pages.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "ipc_connect.h"
#include "kz_clock_set.h"
#include "kz_common.h"
#include "kz_root.h"
#include "ui_audio.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

// Runs the clock editor and the factory-reset pages, on state kept in g and widgets in p. Keys
// change the fields of g, and update_time redraws them after each key. The check key sets the
// system clock, stores whether the default time was kept and starts the RTC thread; only after
// that does it leave for the settings or end the guide. A reset runs its bar to 90 and waits for
// the success or failure call. The pages must be built before their texts are set.
enum Field { YEAR, MONTH, DAY, HOUR, MINUTE, FIELDS };

constexpr int kDefaultTime[FIELDS] = {124, 10, 1, 0, 0}; // 2024-10-01 00:00
constexpr int kChars = 17;
// First and last character of each field in "YYYY-MM-DD  HH:MM".
constexpr int kFieldChars[FIELDS][2] = {{0, 3}, {5, 6}, {8, 9}, {12, 13}, {15, 16}};

// Outlives a rebuild of the pages, which replaces only p. The year counts from 1900 as in struct
// tm, but the month runs from 1 to 12, so it is shifted by one on the way to and from struct tm.
struct Guide {
    // Decides two things: whether the time page opens with the stored fields or the current clock,
    // and whether the check key ends the guide or returns to the settings.
    uint8_t first_run = 1;
    uint8_t first_boot = 0;
    int def_time_warn = 0;
    int fields[FIELDS] = {kDefaultTime[0], kDefaultTime[1], kDefaultTime[2], kDefaultTime[3], kDefaultTime[4]};
    int selected = YEAR;
    // Keeps further draws of the full bar from playing the sound and scheduling the reboot again.
    bool reset_ended = false;
};
Guide g;

struct Pages {
    lv_obj_t *time_page = nullptr, *time_title = nullptr, *time_tip = nullptr;
    lv_obj_t *chars[kChars] = {};
    lv_obj_t *reset_page = nullptr, *reset_label = nullptr, *reset_bar = nullptr;
    lv_obj_t *ok_page = nullptr, *ok_label = nullptr;
    lv_obj_t *fail_page = nullptr, *fail_label = nullptr;
};
Pages p;

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
bool leap_year(int years_since_1900)
{
    int y = years_since_1900 + 1900;
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_of_month(int years_since_1900, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps the table index within 0 to 11.
    if (month < 1 || month > 12)
        return 31;
    if (month == 2 && leap_year(years_since_1900))
        return 29;
    return kDays[month - 1];
}

// First value past the field's range, used as the modulus when stepping: 13 for months, 30 for
// days in February 2024.
int field_limit(int field)
{
    switch (field) {
    case YEAR: return 201;
    case MONTH: return 13;
    case DAY: return days_of_month(g.fields[YEAR], g.fields[MONTH]) + 1;
    case HOUR: return 24;
    default: return 60;
    }
}

void reboot_timer_cb(lv_timer_t *t)
{
    (void)t;
    kz_run_command("reboot");
    ui_set_running(0);
}

// The success call only animates the bar; this draw event changes the page once the bar is full,
// and the reboot follows two seconds later.
void reset_sucess_event_cb(lv_event_t *e)
{
    if (g.reset_ended || lv_scr_act() != p.reset_page || !ui_bar_filled(e))
        return;
    g.reset_ended = true;
    audio_play("audo_factory_restart_device.aac");
    lv_disp_load_scr(p.ok_page);
    LV_LOG_USER("reset end");
    lv_timer_t *t = lv_timer_create(reboot_timer_cb, 2000, nullptr);
    lv_timer_set_repeat_count(t, 1);
}

void reset_fail_back_cb(lv_event_t *e)
{
    (void)e;
    home_show();
}

// Redraws the 17 characters; the day is first held to the month's days.
void update_time()
{
    // Changing the month or year can leave a day that doesn't exist: 31 March moved to February
    // 2024 becomes 29, and stays 29 when the month moves on.
    int dim = days_of_month(g.fields[YEAR], g.fields[MONTH]);
    if (g.fields[DAY] > dim)
        g.fields[DAY] = dim;
    char text[32];
    memset(text, 0, sizeof text);
    // A four-digit year makes exactly 17 characters, one for each label; the ranges in kFieldChars
    // depend on this layout.
    snprintf(text, sizeof text, "%.4d-%.2d-%.2d  %.2d:%.2d", g.fields[YEAR] + 1900, g.fields[MONTH], g.fields[DAY],
             g.fields[HOUR], g.fields[MINUTE]);
    for (int i = 0; i < kChars; ++i) {
        if (!p.chars[i])
            continue;
        char one[2] = {text[i], 0};
        lv_label_set_text(p.chars[i], one);
        bool sel = i >= kFieldChars[g.selected][0] && i <= kFieldChars[g.selected][1];
        lv_obj_set_style_text_color(p.chars[i], lv_color_hex(sel ? UI_ACCENT : UI_WHITE), 0);
    }
    LV_LOG_USER("time string:%s", text);
}

// Sends the flag to the configuration module and keeps the local copy in step. The copy is updated
// even when the record could not be made.
void set_sql_update_time(int value)
{
    char buf[64];
    memset(buf, 0, sizeof buf);
    if (make_config_json(buf, sizeof buf, "Default time warn", value))
        ipc_send_data("md_config", 103, buf, int(strlen(buf)));
    set_user_def_time(value);
}

void start_rtc_thread()
{
    pthread_attr_t at;
    pthread_attr_init(&at);
    // Detached because nothing joins the thread; its resources are freed when it ends.
    pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    if (pthread_create(&t, &at, set_rtc_time, nullptr) == 0)
        pthread_setname_np(t, "thread_time_daemon");
    else
        LV_LOG_ERROR("rtc thread not started");
    pthread_attr_destroy(&at);
}

void end_guide()
{
    static const char *const kNames[] = {"Wi-Fi", "Default time warn"};
    // From here on the time page opens with the clock's time, and its check key leads to the
    // settings instead of back here.
    factory_set_status(0);
    g.first_boot = 1;
    ipc_send_ctrl("md_storage", 78);
    ipc_send_ctrl("md_edog", 90);
    sql_database_query(107, kNames, 2);
    sql_database_query(101, kNames, 2);
    check_real_cam_connect(1);
    home_show();
    ui_set_msg_handle_stat(1);
}

void system_time_event_cb(lv_event_t *e)
{
    lv_obj_t *btn = lv_event_get_target(e);
    // The key is the button's position in its box, so these cases follow the order of the icons in
    // build_time_page.
    int key = int(lv_obj_get_index(btn));
    int &v = g.fields[g.selected];
    int limit = field_limit(g.selected);
    bool from_one = g.selected == MONTH || g.selected == DAY;
    int min = from_one ? 1 : 0;
    // For month and day this is the last valid value; for the others it is one past it, hence the
    // max - 1 further down.
    int max = from_one ? limit - 1 : limit;
    switch (key) {
    case 0: g.selected = (g.selected + 1) % FIELDS; break;
    case 1: {
        // December gives 13 % 13 = 0 and wraps to 1; hour 23 gives 24 % 24 = 0, which is already
        // its minimum.
        int r = (v + 1) % limit;
        v = r != 0 ? r : min;
        // The keys keep the year between 123 and 128: one step up from 2028 leads to 2023.
        if (g.selected == YEAR && v > 128)
            v = 123;
        break;
    }
    case 2: {
        // Month 1 gives 0 and wraps to 12; hour 0 gives -1, as the remainder keeps the sign in
        // C++, and wraps to 23.
        int r = (v - 1) % limit;
        if (g.selected == YEAR || g.selected == MONTH || g.selected == DAY)
            v = r > 0 ? r : max;
        else
            v = r >= 0 ? r : max - 1;
        // The downward counterpart: below 2023 comes 2028.
        if (g.selected == YEAR && v < 123)
            v = 128;
        break;
    }
    case 3:
        if (set_system_time() != 0)
            break; // the page stays, nothing is stored
        hide_time_tip(1);
        sql_database_update("factory.reset", 1);
        // Must be read before end_guide, which clears it.
        if (!g.first_run)
            setting_system_show();
        else
            end_guide();
        ipc_send_ctrl("md_ui", 318);
        ipc_send_ctrl("md_screen_off", 41);
        break;
    default: LV_LOG_ERROR("invalid"); break;
    }
    // Also needed after a failed check key or a change of the selected field, as the highlight is
    // drawn here too.
    update_time();
}

void build_time_page()
{
    p.time_page = ui_obj_create();
    lv_obj_t *title = ui_title_create(p.time_page);
    p.time_title = ui_label_create(title);
    p.time_tip = ui_label_create(p.time_page);
    lv_obj_align(p.time_tip, LV_ALIGN_TOP_MID, 0, lv_pct(20));
    lv_obj_t *box = lv_obj_create(p.time_page);
    lv_obj_set_size(box, lv_pct(65), lv_pct(15));
    lv_obj_set_style_bg_opa(box, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_center(box);
    for (int i = 0; i < kChars; ++i) {
        // A label for each character gives a fixed 35-pixel pitch in a proportional font and lets
        // one field be coloured alone.
        lv_obj_t *l = lv_label_create(box);
        lv_obj_set_style_text_font(l, &lv_font_montserrat_48, 0);
        lv_obj_set_style_text_color(l, lv_color_hex(UI_WHITE), 0);
        lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_set_width(l, 35);
        lv_obj_align(l, LV_ALIGN_LEFT_MID, i * 35, 0);
        p.chars[i] = l;
    }
    static const char *const kKeys[] = {"D:key_right.png", "D:key_add.png", "D:key_sub.png", "D:key_check.png",
                                        nullptr};
    ui_iconbtn_box(p.time_page, kKeys, system_time_event_cb);
}

void build_reset_pages()
{
    p.reset_page = ui_image_page("D:set_reset_factoryset.png", &p.reset_label);
    p.reset_bar = ui_progress_bar(p.reset_page, 1000);
    lv_obj_add_event_cb(p.reset_bar, reset_sucess_event_cb, LV_EVENT_DRAW_PART_END, nullptr);

    p.ok_page = ui_obj_create();
    lv_obj_t *img = lv_img_create(p.ok_page);
    lv_img_set_src(img, "D:icon_ok.png");
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(-10));
    p.ok_label = ui_label_create(p.ok_page);
    lv_obj_align(p.ok_label, LV_ALIGN_TOP_MID, 0, lv_pct(55));

    p.fail_page = ui_image_page("D:icon_fail.png", &p.fail_label);
    lv_obj_t *back = ui_iconbtn_create(p.fail_page, "D:key_back.png", reset_fail_back_cb);
    lv_obj_align(back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
}

// Skips labels not built yet, and shows an empty text when the key has no translation.
void set_lang(lv_obj_t *label, const char *key)
{
    if (!label)
        return;
    const char *t = lang(key);
    lv_label_set_text(label, t ? t : "");
}

} // namespace

void ui_guide_reset() { g = Guide(); }

// Points into the live state, so later key presses show through it.
const int *ui_guide_time_fields() { return g.fields; }

int ui_guide_time_selected() { return g.selected; }

lv_obj_t *ui_guide_page(const char *name)
{
    std::string n = name ? name : "";
    if (n == "time")
        return p.time_page;
    if (n == "reset")
        return p.reset_page;
    if (n == "reset_bar")
        return p.reset_bar;
    if (n == "reset_ok")
        return p.ok_page;
    if (n == "reset_fail")
        return p.fail_page;
    if (n.compare(0, 4, "char") == 0) {
        int i = atoi(n.c_str() + 4);
        return i >= 0 && i < kChars ? p.chars[i] : nullptr;
    }
    return nullptr;
}

extern "C" {

void ui_guide_widget(void)
{
    ui_screen_record("ui_guide_widget");
    // Clears the old pointers first; g is left alone, so the redraw at the end shows the fields as
    // they were.
    p = Pages();
    build_reset_pages();
    build_time_page();
    update_time();
}

void guide_langue_update(void)
{
    ui_screen_record("guide_langue_update");
    set_lang(p.time_title, "IDS_DS_SYSTEM_TIME_SET");
    set_lang(p.time_tip, "IDS_DS_SYSTEM_TIME_ADJUST_TIP");
    set_lang(p.reset_label, "IDS_DS_RESET_FACTORY_START");
    set_lang(p.ok_label, "IDS_DS_RESET_FACTORY_OK");
    set_lang(p.fail_label, "IDS_DS_RESET_FACTORY_FAIL");
}

void setting_system_time_show(void)
{
    ui_screen_record("setting_system_time_show");
    // On the first run the stored fields, at start the default time, are offered instead of the
    // clock.
    if (!g.first_run) {
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        // If the conversion fails, the fields keep their former values.
        if (kz_localtime64(kz_clock_wall_s(), &tm) == 0) {
            g.fields[YEAR] = tm.tm_year;
            g.fields[MONTH] = tm.tm_mon + 1;
            g.fields[DAY] = tm.tm_mday;
            g.fields[HOUR] = tm.tm_hour;
            g.fields[MINUTE] = tm.tm_min;
        }
        // A clock outside 2024 to 2039 is offered as 2024; month, day and time are kept.
        if (g.fields[YEAR] < 124 || g.fields[YEAR] > 139)
            g.fields[YEAR] = 124;
    }
    update_time();
    if (p.time_page)
        lv_disp_load_scr(p.time_page);
}

// Applies the edited fields with seconds at 0. Returns -1 when the time can't be converted or the
// clock can't be set; then neither the flag is stored nor the RTC thread started, and the check
// key leaves the page open.
int set_system_time(void)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = g.fields[YEAR];
    tm.tm_mon = g.fields[MONTH] - 1;
    tm.tm_mday = g.fields[DAY];
    tm.tm_hour = g.fields[HOUR];
    tm.tm_min = g.fields[MINUTE];
    tm.tm_sec = 0;
    int64_t sec = kz_mktime64(&tm);
    if (sec == -1 || kz_clock_set_wall_s(sec) != 0) {
        LV_LOG_ERROR("Set system datatime error!");
        return -1;
    }
    if (g.fields[YEAR] < 124 || g.fields[YEAR] > 139)
        g.fields[YEAR] = 124;
    // All five fields must match: 2024-10-01 00:00 sets the warning flag to 1, while 00:01 on that
    // day clears it.
    bool is_default = true;
    for (int i = 0; i < FIELDS; ++i)
        is_default = is_default && g.fields[i] == kDefaultTime[i];
    set_sql_update_time(is_default ? 1 : 0);
    start_rtc_thread();
    return 0;
}

void setting_factory_reset(void)
{
    ui_screen_record("setting_factory_reset");
    LV_LOG_USER("format start");
    // The reset is requested before the page test, so it goes out even without a page to show.
    ipc_send_ctrl("md_config", 105);
    g.reset_ended = false;
    if (!p.reset_page)
        return;
    lv_disp_load_scr(p.reset_page);
    lv_bar_set_value(p.reset_bar, 0, LV_ANIM_OFF);
    // Stops short of full, since a full bar would trigger the success page; the last stretch
    // belongs to factory_reset_sucess.
    lv_bar_set_value(p.reset_bar, 90, LV_ANIM_ON);
    lv_refr_now(nullptr);
}

void factory_reset_sucess(void)
{
    ui_screen_record("factory_reset_sucess");
    if (p.reset_bar)
        lv_bar_set_value(p.reset_bar, 100, LV_ANIM_ON);
}

// No timer here: the page stays until its back key leads home.
void factory_reset_fail(void)
{
    ui_screen_record("factory_reset_fail");
    if (p.fail_page)
        lv_disp_load_scr(p.fail_page);
}

// Since the fields then equal the default, set_system_time also turns the default-time warning on.
void reset_system_time(void)
{
    ui_screen_record("reset_system_time");
    for (int i = 0; i < FIELDS; ++i)
        g.fields[i] = kDefaultTime[i];
    set_system_time();
}

// Changes only the local copy; set_sql_update_time is the path that also informs the configuration
// module.
void set_user_def_time(int value)
{
    ui_screen_record("set_user_def_time", std::to_string(value));
    LV_LOG_USER("%s = %d", "Default time warn", value);
    g.def_time_warn = value;
}

int need_show_def_time_warn(void) { return g.def_time_warn; }

void factory_set_status(uint8_t v)
{
    ui_screen_record("factory_set_status", std::to_string(int(v)));
    g.first_run = v;
}

uint8_t factory_get_status(void) { return g.first_run; }

// Starts at 0 and becomes 1 when the guide ends, so it tells that the guide was completed during
// this run of the program.
uint8_t is_first_boot(void) { return g.first_boot; }

} // extern "C"
