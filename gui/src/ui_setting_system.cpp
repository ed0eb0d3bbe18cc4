// The system settings: thirteen device settings in a list with their child
// and tip pages, the language page the first-run guide starts with, the
// screen's date-and-time format, and the Wi-Fi pages (access point switch
// with its pending-request window, and the power-on choice).
#include <cstdio>
#include <cstring>
#include <string>

#include "ipc_connect.h"
#include "kz_common.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"
#include "ui_setting.h"

namespace {

// Must equal the number of Row values and of kDefs entries; it also sizes the choices, the value
// keys and the child pages.
constexpr int kRows = 13;
constexpr int kArabic = 4;
constexpr int kEnglish = 0;
// How long a Wi-Fi request may stay unanswered before wifi_timer_cb gives the buttons free again.
constexpr uint32_t kWifiWaitMs = 8000;
// One number serves as row of the list table, index into kDefs, State and Screens::child, and tag
// of the child page. Reordering these values means reordering kDefs too.
enum Row {
    WIFI, WIFI_POWER_ON, AUDIO, SCREEN_OFF, VOLUME, POWER_OFF, TIME, LANGUAGE, DATE_FMT, TIME_FMT, SPEED_LIMIT,
    SPEED_UNIT, ALERT
};
// These tags begin well above the last row number, 12, so a tip page cannot be taken for the child
// page of a row.
enum Tip { TIP_POWER_OFF = 100, TIP_ALERT };

const char *const kOnOff[] = {"IDS_DS_CLOSE", "IDS_DS_OPEN"};
const char *const kScreenOff[] = {"IDS_DS_NORMAL_BRIGHT", "IDS_TIME_LCD_POWER_OFF_30SEC", "IDS_DS_MIN1"};
const char *const kVolume[] = {"IDS_DS_CLOSE", "IDS_DS_LOW", "IDS_DS_MID", "IDS_DS_HIGH"};
const char *const kPowerOff[] = {"IDS_DS_PARK_AUTO_POWER_OFF_NOT", "IDS_DS_PARK_5MIN", "IDS_DS_PARK_10MIN",
                                 "IDS_DS_PARK_20MIN"};
// The position is the language number that is stored and handed to ui_select_language, so kEnglish
// and kArabic have to match places 0 and 4.
const char *const kLanguages[UI_LANG_COUNT] = {
    "IDS_DS_LANGUAGES_ENGLISH", "IDS_DS_LANGUAGES_SPANISH",    "IDS_DS_LANGUAGES_RUSSIAN", "IDS_DS_LANGUAGES_FRENCH",
    "IDS_DS_LANGUAGES_ARAB",    "IDS_DS_LANGUAGES_SCHINESE",   "IDS_DS_LANGUAGES_POLISH",  "IDS_DS_LANGUAGES_PORTUGUESE",
    "IDS_DS_LANGUAGES_GERMAN",  "IDS_DS_LANGUAGES_ITALIAN",    "IDS_DS_LANGUAGES_DUTCH",   "IDS_DS_LANGUAGES_CZECH",
    "IDS_DS_LANGUAGES_TURKISH", "IDS_DS_LANGUAGES_ROMANIAN",   "IDS_DS_LANGUAGES_HUNGARIAN"};
const char *const kDateFmt[] = {"IDS_DS_DATETIME_YMD", "IDS_DS_DATETIME_MDY", "IDS_DS_DATETIME_DMY"};
const char *const kTimeFmt[] = {"IDS_DS_TIME_FORMAT_1", "IDS_DS_TIME_FORMAT_2"};
// The two limit tables have the same length and order, so a choice keeps its index when the unit
// changes: choice 1 reads 50 mph in one and 80 km/h in the other.
const char *const kLimitMph[] = {"IDS_DS_CLOSE", "IDS_DS_50MPH", "IDS_DS_75MPH"};
const char *const kLimitKmh[] = {"IDS_DS_CLOSE", "IDS_DS_80KMPH", "IDS_DS_120KMPH"};
const char *const kUnit[] = {"IDS_DS_SPEED_UNIT_MPH", "IDS_DS_SPEED_UNIT_KMH"};
const char *const kAlert[] = {"IDS_DS_VOICE_PROMPT", "IDS_DS_CHIMES"};

// count is the limit select_row checks against, so it must not exceed the length of options. child
// decides whether a page is built and whether system_child_event_cb accepts the row.
struct RowDef {
    const char *label;
    const char *const *options; // NULL: no options
    int count;
    int initial;
    const char *initial_label;
    bool child; // has a child page
};

// Entries stand in the order of Row. The speed limit names the km/h table, which suits the initial
// unit of 1; once running, limit_options chooses the table.
const RowDef kDefs[kRows] = {
    {"IDS_DS_WIFI_AP", kOnOff, 2, 0, "IDS_DS_CLOSE", false},
    {"IDS_DS_POWER_ON_WIFI_SET", kOnOff, 2, 1, "IDS_DS_OPEN", false},
    {"IDS_DS_RECORDING", kOnOff, 2, 0, "IDS_DS_CLOSE", true},
    {"IDS_DS_LCD_POWER_SAVE_TIME", kScreenOff, 3, 1, "IDS_TIME_LCD_POWER_OFF_30SEC", true},
    {"IDS_DS_SPEAKER_VOLUME", kVolume, 4, 2, "IDS_DS_MID", true},
    {"IDS_DS_PARK_AUTO_POWER_OFF", kPowerOff, 4, 0, "IDS_DS_PARK_AUTO_POWER_OFF_NOT", true},
    {"IDS_DS_SYSTEM_TIME", nullptr, 0, 0, "IDS_DS_EMPTY", false},
    {"IDS_DS_LANGUAGE", kLanguages, UI_LANG_COUNT, 0, "IDS_DS_LANGUAGES_SCHINESE", true},
    {"IDS_DS_DATETIME_FORMAT", kDateFmt, 3, 2, "IDS_DS_DATETIME_DMY", true},
    {"IDS_DS_TIME_FORMAT", kTimeFmt, 2, 1, "IDS_DS_TIME_FORMAT_2", true},
    {"IDS_DS_SPEED_LIMIT", kLimitKmh, 3, 0, "IDS_DS_CLOSE", true},
    {"IDS_DS_SPEED_UNIT", kUnit, 2, 1, "IDS_DS_SPEED_UNIT_KMH", true},
    {"IDS_DS_AUDIO_ALERT", kAlert, 2, 0, "IDS_DS_VOICE_PROMPT", true},
};

// The first index is the date order as numbered in kDateFmt, the second is 0 for the 12-hour and 1
// for the 24-hour clock.
const char *const kFormats[3][2] = {
    {"%Y-%m-%d %I:%M:%S %P", "%Y-%m-%d %H:%M:%S"},
    {"%m-%d-%Y %I:%M:%S %P", "%m-%d-%Y %H:%M:%S"},
    {"%d-%m-%Y %I:%M:%S %P", "%d-%m-%Y %H:%M:%S"},
};

// The settings as the screens show them, kept apart from the widgets in Screens. Values can
// therefore be changed while no widget exists.
struct State {
    uint8_t cur[kRows] = {};
    // A second copy of the time format choice, read by setting_date_format; it starts at 1 like
    // the row's initial value in kDefs.
    uint8_t time_format = 1;
    // The user's own choice, which can differ from cur[POWER_OFF]: set_park_shutdown_status may
    // show 0 in the row while this value waits.
    uint8_t user_park_shutdown = 0;
    uint8_t user_audio_alert = 0;
    // Holds language keys and not texts, so the list can be translated again after a language
    // change.
    const char *value_key[kRows] = {};
    // Wi-Fi
    char ssid[32] = {};
    char pwd[32] = {};
    // The last state reported through system_wifi_select; pressing the switch does not change it.
    uint8_t wifi_on = 0;
    // Set from the press of the switch until the answer or the time limit; meanwhile the switch
    // and the back key do nothing.
    uint8_t wifi_busy = 0;
    // Not null only while a request is waiting, so it tells wifi_end_pending whether there is a
    // timer to delete.
    lv_timer_t *wifi_timer = nullptr;
    bool guide_title = false;
};
State s;

// Covers two screens: scr with the access point switch and its notices, and power with the
// power-on choice.
struct Wifi {
    lv_obj_t *scr = nullptr, *title = nullptr;
    lv_obj_t *name_key = nullptr, *name = nullptr, *pswd_key = nullptr, *password = nullptr;
    lv_obj_t *img_close = nullptr, *img_open = nullptr;
    lv_obj_t *notice_on = nullptr, *notice_on_text = nullptr, *notice_off = nullptr, *notice_off_text = nullptr;
    lv_obj_t *back = nullptr, *band = nullptr, *toggle = nullptr, *toggle_label = nullptr;
    lv_obj_t *power = nullptr, *power_title = nullptr, *power_text = nullptr;
    lv_obj_t *power_close = nullptr, *power_open = nullptr;
};

struct Screens {
    uiset::ChildPage list;
    uiset::ChildPage child[kRows];
    uiset::ChildPage tip_power_off, tip_alert;
    Wifi w;
};
Screens v;

// Depends on the stored unit, so after a change of unit it must be called only once
// cur[SPEED_UNIT] holds the new value.
const char *const *limit_options() { return s.cur[SPEED_UNIT] == 0 ? kLimitMph : kLimitKmh; }

// Sets the state only; a table that already exists gets its check marks elsewhere, which is why
// setting_system_create calls this before it builds the pages.
void init_sys_list_data()
{
    s = State();
    for (int i = 0; i < kRows; ++i) {
        s.cur[i] = uint8_t(kDefs[i].initial);
        s.value_key[i] = kDefs[i].initial_label;
    }
}

// Marks option `value` of a row and shows it in the list; false when refused.
bool select_row(int row, int value, const char *what, const char *const *options = nullptr)
{
    // The check comes before the value is narrowed to 8 bits or used as an index; a refused value
    // leaves the mark, the state and the list as they were.
    if (!uiset::valid_choice(what, value, kDefs[row].count))
        return false;
    // The two Wi-Fi rows have no option table, so for them only the state and the list text
    // change.
    if (v.child[row].table)
        ui_checkbox_click(v.child[row].table, value);
    s.cur[row] = uint8_t(value);
    // The speed limit passes its own options, because its labels depend on the unit; other rows
    // take those of kDefs.
    s.value_key[row] = (options ? options : kDefs[row].options)[value];
    const char *t = lang(s.value_key[row]);
    setting_system_select_item(row, t ? t : "");
    return true;
}

void show_page(const uiset::ChildPage &p)
{
    if (p.scr)
        lv_disp_load_scr(p.scr);
}

void focus_and_show(int row)
{
    // The focus returns to the stored choice at each opening, so a row that was only moved to and
    // not confirmed last time is forgotten.
    uiset::focus_row(v.child[row].table, s.cur[row]);
    show_page(v.child[row]);
}

// ---- Wi-Fi ----------------------------------------------------------------------------------

void wifi_end_pending()
{
    s.wifi_busy = 0;
    hide_interface(v.w.notice_on);
    hide_interface(v.w.notice_off);
    // A timer left running would later end a newer request too early. The state may also be
    // reported without a request, and then there is no timer to delete.
    if (s.wifi_timer) {
        lv_timer_del(s.wifi_timer);
        s.wifi_timer = nullptr;
    }
}

// Runs when no answer came within the time limit and makes the switch usable again, with wifi_on
// still at the last reported state. Clearing the pointer matters, as wifi_end_pending would
// otherwise delete a timer that LVGL has already removed.
void wifi_timer_cb(lv_timer_t *)
{
    LV_LOG_USER("wifi switch not answered");
    s.wifi_timer = nullptr; // a timer of one run deletes itself
    s.wifi_busy = 0;
    hide_interface(v.w.notice_on);
    hide_interface(v.w.notice_off);
}

// Sends the request and waits: the state, the images and the row change only when
// system_wifi_select reports the result.
void wifi_toggle_cb(lv_event_t *)
{
    if (s.wifi_busy)
        return;
    s.wifi_busy = 1;
    // With the access point off, message 30 goes out and the opening notice appears; with it on,
    // message 31 and the closing notice.
    ipc_send_ctrl("md_wifictrl", s.wifi_on == 0 ? 30 : 31);
    show_interface(s.wifi_on == 0 ? v.w.notice_on : v.w.notice_off);
    s.wifi_timer = lv_timer_create(wifi_timer_cb, kWifiWaitMs, nullptr);
    // With a repeat count of 1 LVGL deletes the timer after its first run.
    lv_timer_set_repeat_count(s.wifi_timer, 1);
}

// Leaving is refused while a request is pending, so its notice stays in view until the answer or
// the time limit.
void wifi_back_cb(lv_event_t *)
{
    if (!s.wifi_busy)
        setting_system_show();
}

void wifi_band_cb(lv_event_t *) {}

void wifi_power_cb(lv_event_t *e)
{
    // Both buttons share this callback. The current target is the object the callback belongs to,
    // so a click that bubbled up from a label still counts for its button.
    int value = lv_event_get_current_target(e) == v.w.power_open ? 1 : 0;
    sql_database_update("Power-on Wi-Fi setting", value);
    // Updates the row before the list is shown, so the user returns to the new value.
    system_wifi_autostart_select(value);
    setting_system_show();
}

// Copies a reader's text into a 32-byte field: at most 31 characters.
void keep31(char *field, const char *text) { snprintf(field, 32, "%.31s", text ? text : ""); }

// Reads the name and password again at each opening, so a change in the database appears without a
// restart.
void open_wifi_page()
{
    char name[64], password[64];
    // Zeroed buffers make the values empty strings if the reader writes nothing into them.
    memset(name, 0, sizeof name);
    memset(password, 0, sizeof password);
    getWiFiSqlConfigValue(name, password);
    keep31(s.ssid, name);
    keep31(s.pwd, password);
    LV_LOG_USER("wifi name:%s", s.ssid);
    // Passes the state's own buffers; setting_system_wifi_update recognises them and does not copy
    // them onto themselves.
    setting_system_wifi_update(s.ssid, s.pwd);
    if (v.w.scr)
        lv_disp_load_scr(v.w.scr);
}

// Builds a centred box with a picture on the left and returns its text label through the last
// parameter. The width is given as a plain number of percent.
lv_obj_t *notice_box(lv_obj_t *parent, lv_coord_t w, const char *image, lv_obj_t **text)
{
    lv_obj_t *b = lv_obj_create(parent);
    lv_obj_set_size(b, lv_pct(w), lv_pct(50));
    lv_obj_set_style_bg_color(b, lv_color_hex(0x181818), 0);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(b, 0, 0);
    lv_obj_clear_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_center(b);
    lv_obj_t *img = lv_img_create(b);
    lv_img_set_src(img, image);
    lv_obj_align(img, LV_ALIGN_LEFT_MID, lv_pct(10), 0);
    *text = ui_label_create(b);
    lv_obj_set_width(*text, lv_pct(65));
    lv_obj_align(*text, LV_ALIGN_RIGHT_MID, 0, 0);
    // Starts hidden; wifi_toggle_cb shows the box and the end of the request hides it.
    hide_interface(b);
    return b;
}

// ui_strbtn_create returns the label, so the button to be aligned is its parent. Callers that pass
// null for the label can still reach it as child 0 of the returned button.
lv_obj_t *text_button(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_event_cb_t cb, lv_obj_t **label)
{
    lv_obj_t *l = ui_strbtn_create(parent, cb);
    lv_obj_t *b = lv_obj_get_parent(l);
    lv_obj_align(b, align, x, 0);
    if (label)
        *label = l;
    return b;
}

void build_wifi_pages()
{
    Wifi &w = v.w;
    w.scr = ui_obj_create();
    lv_obj_t *bar = ui_title_create(w.scr);
    w.title = ui_label_create(bar);
    // Without border and padding the percentages below divide the box into four equal lines: the
    // name caption at 0, the name at 25 %, the password caption at 50 % and the password in the
    // last quarter.
    lv_obj_t *info = lv_obj_create(w.scr);
    lv_obj_set_size(info, lv_pct(60), lv_pct(50));
    lv_obj_set_style_bg_opa(info, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(info, 0, 0);
    lv_obj_set_style_pad_all(info, 0, 0);
    lv_obj_clear_flag(info, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(info, LV_ALIGN_RIGHT_MID, 0, 0);
    w.name_key = ui_label_create(info);
    lv_obj_set_style_text_align(w.name_key, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(w.name_key, LV_ALIGN_TOP_LEFT, 0, 0);
    w.name = ui_label_create(info);
    lv_obj_set_style_text_font(w.name, &lv_font_montserrat_30, 0);
    lv_obj_set_style_text_align(w.name, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(w.name, LV_ALIGN_TOP_LEFT, 0, lv_pct(25));
    w.pswd_key = ui_label_create(info);
    lv_obj_set_style_text_align(w.pswd_key, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(w.pswd_key, LV_ALIGN_TOP_LEFT, 0, lv_pct(50));
    w.password = ui_label_create(info);
    lv_obj_set_style_text_font(w.password, &lv_font_montserrat_30, 0);
    lv_obj_set_style_text_align(w.password, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_set_size(w.password, lv_pct(100), lv_pct(25));
    lv_obj_align(w.password, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    // Both pictures lie at the same place and one of them is hidden at a time. The closed one is
    // visible first, matching the initial wifi_on of 0.
    w.img_close = lv_img_create(w.scr);
    lv_img_set_src(w.img_close, "D:wificlose_big.png");
    lv_obj_align(w.img_close, LV_ALIGN_LEFT_MID, lv_pct(15), 0);
    w.img_open = lv_img_create(w.scr);
    lv_img_set_src(w.img_open, "D:wifiopen_big.png");
    lv_obj_align(w.img_open, LV_ALIGN_LEFT_MID, lv_pct(15), 0);
    hide_interface(w.img_open);
    w.back = ui_iconbtn_create(w.scr, "D:key_back.png", wifi_back_cb);
    lv_obj_align(w.back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_t *band_label = nullptr;
    w.band = text_button(w.scr, LV_ALIGN_BOTTOM_LEFT, lv_pct(50), wifi_band_cb, &band_label);
    lv_label_set_text(band_label, ">2.4G Hz<");
    w.toggle = text_button(w.scr, LV_ALIGN_BOTTOM_RIGHT, 0, wifi_toggle_cb, &w.toggle_label);
    // The notices are created last on this screen because LVGL draws later children over earlier
    // ones.
    w.notice_on = notice_box(w.scr, 80, "D:wifi_hotspot_open1.png", &w.notice_on_text);
    w.notice_off = notice_box(w.scr, 75, "D:wifi_hotspot_close1.png", &w.notice_off_text);

    // This screen has no back key: either button saves a choice and returns to the list through
    // wifi_power_cb.
    w.power = ui_obj_create();
    bar = ui_title_create(w.power);
    w.power_title = ui_label_create(bar);
    w.power_text = ui_label_create(w.power);
    w.power_close = text_button(w.power, LV_ALIGN_BOTTOM_LEFT, 0, wifi_power_cb, nullptr);
    w.power_open = text_button(w.power, LV_ALIGN_BOTTOM_RIGHT, 0, wifi_power_cb, nullptr);
}

void wifi_langue_update()
{
    Wifi &w = v.w;
    uiset::set_text(w.title, "IDS_DS_WIFI_AP");
    uiset::set_text(w.name_key, "IDS_DS_NAME");
    uiset::set_text(w.pswd_key, "IDS_DS_PSWD");
    // The button names the action and not the state, so it offers closing while the access point
    // is on.
    uiset::set_text(w.toggle_label, s.wifi_on ? "IDS_DS_CLOSE_WIFI_AP" : "IDS_DS_OPEN_WIFI_AP");
    uiset::set_text(w.notice_on_text, "IDS_DS_OPEN_WIFI_AP_TOAST");
    uiset::set_text(w.notice_off_text, "IDS_DS_CLOSE_WIFI_AP_TOAST");
    uiset::set_text(w.power_title, "IDS_DS_POWER_ON_WIFI_SET");
    uiset::set_text(w.power_text, "IDS_DS_POWER_ON_WIFI_SET_TOAST");
    // No pointer to these two labels was kept, so each is fetched as child 0 of its button, after
    // a test that the button exists.
    uiset::set_text(w.power_close ? lv_obj_get_child(w.power_close, 0) : nullptr, "IDS_DS_CLOSE");
    uiset::set_text(w.power_open ? lv_obj_get_child(w.power_open, 0) : nullptr, "IDS_DS_OPEN");
}

// ---- list and child pages ----------------------------------------------------------------------

void system_main_child_show(int row)
{
    ui_screen_record("system_main_child_show", std::to_string(row));
    switch (row) {
    case WIFI: open_wifi_page(); break;
    case WIFI_POWER_ON:
        if (v.w.power)
            lv_disp_load_scr(v.w.power);
        break;
    case TIME: setting_system_time_show(); break;
    case LANGUAGE: setting_system_language_show(); break;
    case ALERT:
        // The alert choice opens for English only; with another language the tip page appears and
        // nothing can be changed.
        if (ui_get_language() == kEnglish)
            focus_and_show(ALERT);
        else
            show_page(v.tip_alert);
        break;
    default:
        // Catches a row of -1, which focused_row returns when nothing has the focus, before it is
        // used as an index.
        if (row >= 0 && row < kRows && kDefs[row].child)
            focus_and_show(row);
        else
            LV_LOG_ERROR("clicked error");
        break;
    }
}

// The check key opens the focused row. Keys 1 and 2 only move the focus, and the back key returns
// to the settings menu.
void system_main_event_cb(lv_event_t *e)
{
    int key = uiset::key_of(e);
    switch (key) {
    case 0: setting_list_return(); break;
    case 1:
    case 2: uiset::move_focus(v.list.group, key); break;
    case 3: system_main_child_show(uiset::focused_row(v.list.group)); break;
    default: LV_LOG_ERROR("invalid"); break;
    }
}

// Returns false when the confirmation left the screen elsewhere.
bool confirm(int row, int value)
{
    // Passes a confirmed value on to the modules and the database, then marks it in the row;
    // LANGUAGE is the exception and selects first. A true result lets system_child_event_cb go
    // back to the list.
    switch (row) {
    case AUDIO:
        // The digit is inverted: turning the recording off (value 0) sends "1", turning it on
        // sends "0".
        ipc_send_data("md_media", 213, value == 0 ? "1" : "0", 1);
        sql_database_update("Audio recording", value);
        system_audio_status_select(value != 0);
        break;
    case SCREEN_OFF: {
        sql_database_update("Screen off time", value);
        // One character without a terminating zero, which is why the length is given as 1. The row
        // has three options, so the value always fits one digit: 2 becomes '2'.
        char digit = char('0' + value);
        ipc_send_data("md_screen_off", 40, &digit, 1);
        system_screen_off_time_select(value);
        break;
    }
    case VOLUME:
        config_status_change("md_media", "Speaker volume", value);
        system_speaker_volume_select(value);
        break;
    case POWER_OFF:
        // Without ACC power a switch-off time is refused and the tip page explains it; nothing has
        // been stored at this point. Value 0, never switching off, is accepted in either state.
        if (kz_gpio_ChkACCPower() <= 0 && value != 0) {
            show_page(v.tip_power_off);
            return false;
        }
        sql_database_update("user.park shutdown", value);
        config_status_change("md_media", "Turned off automatically in parking", value);
        uiset::direct_notice("md_gsensor", "Turned off automatically in parking", value);
        // The user's wish is recorded here and not in system_parking_off_select, because
        // set_park_shutdown_status calls that function with 0 and must not overwrite the wish.
        s.user_park_shutdown = uint8_t(value);
        system_parking_off_select(value);
        break;
    case LANGUAGE:
        system_langue_select(value);
        sql_database_update("System language", value);
        // Outside the first-run guide a new language leads to the home screen; within it the speed
        // unit page comes next. Both load a screen of their own, so false keeps the list from
        // covering it.
        if (!factory_get_status()) {
            home_show();
        } else {
            show_interface(lv_obj_get_child(v.child[LANGUAGE].keys, 0));
            setting_speed_unit_show();
        }
        return false;
    case DATE_FMT:
        config_status_change("md_media", "Date format", value);
        sql_database_update("Date format", value);
        system_datetime_format_select(value);
        break;
    case TIME_FMT:
        config_status_change("md_media", "Time Format", value);
        system_time_format_select(value);
        break;
    case SPEED_LIMIT:
        config_status_change("md_media", "speed limit", value);
        sql_database_update("speed limit", value);
        system_speed_limit_select(value);
        break;
    case SPEED_UNIT:
        config_status_change("md_media", "speed unit", value);
        sql_database_update("speed unit", value);
        system_speed_unit_select(value);
        // In the guide the time page follows the speed unit, and false prevents a return to the
        // list.
        if (factory_get_status()) {
            setting_system_time_show();
            return false;
        }
        break;
    case ALERT:
        config_status_change("md_media", "audio alert", value);
        system_audio_alert_select(value);
        break;
    default: break;
    }
    return true;
}

// One callback for the child pages: the screen's tag says which row the key belongs to.
void system_child_event_cb(lv_event_t *e)
{
    int key = uiset::key_of(e);
    int row = uiset::tag_of_key(e);
    // Refuses the list's tag of -1 and the tip pages' tags from 100 on, before the number is used
    // as an index.
    if (row < 0 || row >= kRows || !kDefs[row].child) {
        LV_LOG_ERROR("clicked error");
        return;
    }
    switch (key) {
    case 0: setting_system_show(); break;
    case 1:
    case 2: uiset::move_focus(v.child[row].group, key); break;
    case 3: {
        int value = uiset::focused_row(v.child[row].group);
        // Without a focused option the check key does nothing; confirm decides whether the list
        // comes back.
        if (value >= 0 && confirm(row, value))
            setting_system_show();
        break;
    }
    default: LV_LOG_ERROR("invalid"); break;
    }
}

// A tip page's bar holds a single button, so its key number is 0.
void tip_back_cb(lv_event_t *e)
{
    if (uiset::key_of(e) == 0)
        setting_system_show();
    else
        LV_LOG_ERROR("invalid");
}

void keep_parts()
{
    uiset::keep("system", v.list.scr);
    uiset::keep("system_table", v.list.table);
    for (int i = 0; i < kRows; ++i) {
        // Rows without a child page have null pointers here, so no names are kept for them. The
        // others carry their row number, as in "system_child5" for POWER_OFF.
        if (!kDefs[i].child)
            continue;
        uiset::keep("system_child" + std::to_string(i), v.child[i].scr);
        uiset::keep("system_child_table" + std::to_string(i), v.child[i].table);
        uiset::keep("system_child_back" + std::to_string(i), lv_obj_get_child(v.child[i].keys, 0));
    }
    uiset::keep("system_tip_poweroff", v.tip_power_off.scr);
    uiset::keep("system_tip_alert", v.tip_alert.scr);
    const Wifi &w = v.w;
    uiset::keep("wifi", w.scr);
    uiset::keep("wifi_name", w.name);
    uiset::keep("wifi_password", w.password);
    uiset::keep("wifi_open_img", w.img_open);
    uiset::keep("wifi_close_img", w.img_close);
    uiset::keep("wifi_notice_on", w.notice_on);
    uiset::keep("wifi_notice_off", w.notice_off);
    uiset::keep("wifi_toggle", w.toggle);
    uiset::keep("wifi_toggle_label", w.toggle_label);
    uiset::keep("wifi_back", w.back);
    uiset::keep("wifi_band", w.band);
    uiset::keep("wifi_power", w.power);
}

} // namespace

// Answers -1 for a row outside the list, so the state is not read past its end.
int ui_setting_system_choice(int row) { return row >= 0 && row < kRows ? s.cur[row] : -1; }
int ui_setting_wifi_busy() { return s.wifi_busy; }
int ui_setting_wifi_on() { return s.wifi_on; }
std::string ui_screen_last_password() { return s.pwd; }

void ui_setting_system_reset()
{
    v = Screens();
    init_sys_list_data();
}

extern "C" {

// Builds the widgets from a fresh state. The state comes first because each option table is marked
// from it, and keep_parts comes last because it copies the pointers.
void setting_system_create(void)
{
    ui_screen_record("setting_system_create");
    init_sys_list_data();
    v = Screens();
    v.list = uiset::list_screen(kRows, system_main_event_cb);
    build_wifi_pages();
    for (int i = 0; i < kRows; ++i) {
        if (!kDefs[i].child)
            continue;
        v.child[i] = uiset::child_page(kDefs[i].count, i, system_child_event_cb);
        ui_checkbox_click(v.child[i].table, s.cur[i]);
        // The language page starts without its back key, so a language has to be confirmed first;
        // system_langue_select makes the key visible.
        if (i == LANGUAGE)
            hide_interface(lv_obj_get_child(v.child[i].keys, 0));
        if (i == POWER_OFF)
            v.tip_power_off = uiset::tip_page(TIP_POWER_OFF, tip_back_cb);
    }
    v.tip_alert = uiset::tip_page(TIP_ALERT, tip_back_cb);
    keep_parts();
}

void setting_system_show(void)
{
    ui_screen_record("setting_system_show");
    uiset::show_list(v.list);
}

// Changes the text in the list only. Without the table or the row nothing happens, and a null text
// clears the value.
void setting_system_select_item(int row, const char *text)
{
    lv_obj_t *l = uiset::value_label(v.list.table, row);
    if (l)
        lv_label_set_text(l, text ? text : "");
}

void setting_system_language_show(void)
{
    ui_screen_record("setting_system_language_show");
    focus_and_show(LANGUAGE);
}

// Besides opening from the guide after the language choice, this places the focus on the stored
// unit.
void setting_speed_unit_show(void)
{
    ui_screen_record("setting_speed_unit_show");
    focus_and_show(SPEED_UNIT);
}

void system_audio_status_select(int flag)
{
    ui_screen_record("system_audio_status_select", std::to_string(flag));
    // Reduces the flag to 0 or 1, so a flag of 5 also passes the check of the two options; the
    // home screen's icon follows the same reduced value.
    if (select_row(AUDIO, flag != 0, "Audio recording"))
        home_sound_icon_update(flag != 0);
}

void system_screen_off_time_select(int value)
{
    ui_screen_record("system_screen_off_time_select", std::to_string(value));
    select_row(SCREEN_OFF, value, "Screen off time");
}

void system_speaker_volume_select(int value)
{
    ui_screen_record("system_speaker_volume_select", std::to_string(value));
    select_row(VOLUME, value, "Speaker volume");
}

// Changes the row without touching user_park_shutdown, so it can also show a value the user did
// not choose.
void system_parking_off_select(int value)
{
    ui_screen_record("system_parking_off_select", std::to_string(value));
    LV_LOG_USER("user park status:%d", value);
    select_row(POWER_OFF, value, "Turned off automatically in parking");
}

void system_datetime_format_select(int value)
{
    ui_screen_record("system_datetime_format_select", std::to_string(value));
    select_row(DATE_FMT, value, "Date format");
}

void system_time_format_select(int value)
{
    ui_screen_record("system_time_format_select", std::to_string(value));
    // The clock format follows only an accepted value, which keeps time_format and the row in
    // step.
    if (select_row(TIME_FMT, value, "Time Format"))
        set_time_format(value);
}

void system_speed_limit_select(int value)
{
    ui_screen_record("system_speed_limit_select", std::to_string(value));
    // Message 387 carries no data; the value travels in the length argument.
    if (select_row(SPEED_LIMIT, value, "speed limit", limit_options()))
        ipc_send_data("md_edog", 387, nullptr, value);
}

void system_speed_unit_select(int value)
{
    ui_screen_record("system_speed_unit_select", std::to_string(value));
    // select_row stores the new unit first, so the calls of limit_options below already give the
    // labels that belong to it.
    if (!select_row(SPEED_UNIT, value, "speed unit"))
        return;
    child_table_langue_update(v.child[SPEED_LIMIT].table, limit_options(), 3);
    // The limit keeps its index and only its label changes: choice 1 goes from the 80 km/h label
    // to the 50 mph one.
    s.value_key[SPEED_LIMIT] = limit_options()[s.cur[SPEED_LIMIT]];
    const char *t = lang(s.value_key[SPEED_LIMIT]);
    setting_system_select_item(SPEED_LIMIT, t ? t : "");
    ipc_send_data("md_edog", 388, nullptr, value);
}

void system_audio_alert_select(int value)
{
    ui_screen_record("system_audio_alert_select", std::to_string(value));
    if (select_row(ALERT, value, "audio alert"))
        s.user_audio_alert = uint8_t(value);
}

// Does the work of select_row by itself, because the language has to be switched before the texts
// are looked up again.
void system_langue_select(int value)
{
    ui_screen_record("system_langue_select", std::to_string(value));
    if (!uiset::valid_choice("System language", value, UI_LANG_COUNT))
        return;
    if (v.child[LANGUAGE].table)
        ui_checkbox_click(v.child[LANGUAGE].table, value);
    s.cur[LANGUAGE] = uint8_t(value);
    ui_select_language(value);
    if (v.child[LANGUAGE].keys)
        show_interface(lv_obj_get_child(v.child[LANGUAGE].keys, 0));
    // The key is replaced before ui_update_langue, so that a rewrite of the list finds the new
    // language's name in value_key.
    s.value_key[LANGUAGE] = kLanguages[value];
    ui_update_langue();
}

// Takes the reported state, whether it answers a request or comes by itself: first the pending
// request is closed, then the button, the row and the picture follow.
void system_wifi_select(int on)
{
    ui_screen_record("system_wifi_select", std::to_string(on));
    wifi_end_pending();
    s.wifi_on = on ? 1 : 0;
    uiset::set_text(v.w.toggle_label, s.wifi_on ? "IDS_DS_CLOSE_WIFI_AP" : "IDS_DS_OPEN_WIFI_AP");
    select_row(WIFI, s.wifi_on, "Wi-Fi");
    if (s.wifi_on) {
        show_interface(v.w.img_open);
        hide_interface(v.w.img_close);
    } else {
        hide_interface(v.w.img_open);
        show_interface(v.w.img_close);
    }
}

// Marks the row only; wifi_power_cb is where the choice is written to the database.
void system_wifi_autostart_select(int flag)
{
    ui_screen_record("system_wifi_autostart_select", std::to_string(flag));
    select_row(WIFI_POWER_ON, flag != 0, "Power-on Wi-Fi setting");
}

void setting_system_wifi_update(const char *name, const char *password)
{
    // the password is shown on the screen, never written to a log
    ui_screen_record("setting_system_wifi_update", std::string(name ? std::string("\"") + name + "\"" : "null") + "," +
                                                       (password ? "<password>" : "null"));
    // A null name or password leaves the stored value and its label alone, so either one can be
    // updated by itself.
    if (name) {
        // open_wifi_page passes s.ssid itself, and printing a buffer into itself with snprintf is
        // undefined; comparing the addresses skips that copy.
        if (name != s.ssid)
            keep31(s.ssid, name);
        if (v.w.name)
            lv_label_set_text(v.w.name, s.ssid);
    }
    if (password) {
        if (password != s.pwd)
            keep31(s.pwd, password);
        if (v.w.password)
            lv_label_set_text(v.w.password, s.pwd);
    }
}

// With date choice 1 and time format 0 this returns "%m-%d-%Y %I:%M:%S %P". A date choice above 2
// falls back to day first, and a time format other than 0 means the 24-hour clock.
const char *setting_date_format(void)
{
    int d = s.cur[DATE_FMT] < 3 ? s.cur[DATE_FMT] : 2;
    return kFormats[d][s.time_format == 0 ? 0 : 1];
}

void set_time_format(int value) { s.time_format = uint8_t(value); }
int get_time_format(void) { return s.time_format; }

// Stores the user's choice without changing the row; set_park_shutdown_status brings it onto the
// screen.
void set_user_park_shutdown(int value)
{
    ui_screen_record("set_user_park_shutdown", std::to_string(value));
    s.user_park_shutdown = uint8_t(value);
}

int get_user_park_shutdown(void)
{
    LV_LOG_USER("user park shutdown status:%d", int8_t(s.user_park_shutdown));
    // Reading the byte as signed gives back a stored -1, which would otherwise come out as 255.
    return int8_t(s.user_park_shutdown);
}

int get_user_audio_alert(void)
{
    LV_LOG_USER("user audio_alert status:%d", int(s.user_audio_alert));
    return s.user_audio_alert;
}

void set_park_shutdown_status(int acc)
{
    ui_screen_record("set_park_shutdown_status", std::to_string(acc));
    int user = int8_t(s.user_park_shutdown);
    // With 0 or a negative value the user has set no switch-off time, and the row stays as it is.
    if (user <= 0)
        return;
    LV_LOG_USER("user park shutdown status:%d", user);
    // With a stored choice of 2, an acc of 0 marks the 10-minute option and an acc of 1 marks
    // option 0. The stored 2 survives, so the next change of acc can bring it back.
    system_parking_off_select(acc < 1 ? user : 0);
}

void setting_system_langue_update(int guide)
{
    ui_screen_record("setting_system_langue_update", std::to_string(guide));
    if (!v.list.scr)
        return;
    uiset::set_text(v.list.title, "IDS_DS_SET_SYSTEM");
    bool now_arabic = ui_get_language() == kArabic;
    bool was_arabic = ui_get_prev_language() == kArabic;
    // The text alignment is redone only when Arabic is the old or the new language; a change
    // between two others, such as English to French, leaves it alone.
    if (now_arabic || was_arabic) {
        auto align = now_arabic ? align_text_other_to_arabic : align_text_arabic_to_other;
        align(v.list.table, kRows, 0);
        for (int i = 0; i < kRows; ++i)
            if (kDefs[i].child)
                align(v.child[i].table, kDefs[i].count, 1);
    }
    const char *names[kRows];
    for (int i = 0; i < kRows; ++i)
        names[i] = kDefs[i].label;
    // Row names come from kDefs and values from the stored keys, so the current choices are
    // translated along with the names.
    main_table_langue_update(v.list.table, names, s.value_key, kRows);
    wifi_langue_update();
    for (int i = 0; i < kRows; ++i) {
        if (!kDefs[i].child)
            continue;
        const char *title = i == POWER_OFF ? "IDS_DS_PARK_AUTO_POWER_OFF_TIP" : kDefs[i].label;
        // With guide set, the language page has this fixed English title whatever language is
        // selected.
        if (i == LANGUAGE && guide)
            lv_label_set_text(v.child[i].title, "System Language");
        else
            uiset::set_text(v.child[i].title, title);
        // The speed limit's options are taken by the current unit, as the table in kDefs knows
        // only km/h.
        child_table_langue_update(v.child[i].table, i == SPEED_LIMIT ? limit_options() : kDefs[i].options,
                                  kDefs[i].count);
    }
    uiset::set_text(v.tip_power_off.title, "IDS_DS_PARK_AUTO_POWER_OFF_TIP");
    // On a tip page the table member is the text label, so it is set like a title.
    uiset::set_text(v.tip_power_off.table, "IDS_DS_PARK_AUTO_POWER_OFF_WARING");
    uiset::set_text(v.tip_alert.title, "IDS_DS_AUDIO_ALERT");
    uiset::set_text(v.tip_alert.table, "IDS_DS_AUDIO_ALERT_WARNING");
}

} // extern "C"
