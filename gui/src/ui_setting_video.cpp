// The video settings: nine recording settings in a list, a child page of
// options per row, the parking and time-lapse flows with their tip pages,
// and the select operations the configuration replies call.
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

// The row count sizes kDefs, the State arrays and Screens::child, and bounds the row checks in the
// callbacks. A Row value is the index into all of them, so the enum, the table and this number
// must change together.
constexpr int kRows = 9;
constexpr int kArabic = 4;
enum Row { EMERGENCY, RESOLUTION, FLICKER, PARKING, TIMELAPSE, SPEED_LOLA, LDWS, FCWS, STOPGO };
// The tip tags start at 100 to stay clear of the row tags 0 to 8 that the child pages carry.
enum Tip { TIP_PARKING = 100, TIP_ACC, TIP_TIMELAPSE };

const char *const kOnOff[] = {"IDS_DS_CLOSE", "IDS_DS_OPEN"};

// label and options are text keys rather than translated text, so a language change can look them
// up again. initial is an index into options and must stay below count: FLICKER starts at 2, which
// is IDS_FLICKER_60HZ.
struct RowDef {
    const char *label;
    const char *const *options;
    int count;
    int initial;
};

const char *const kEmergency[] = {"IDS_DS_CLOSE", "IDS_DS_SENSITIVITY_LOW_ON", "IDS_DS_SENSITIVITY_MIDDLE_ON",
                                  "IDS_DS_SENSITIVITY_HIGH_ON"};
const char *const kResolution[] = {"IDS_DS_MOVIE_MODE_4K_25", "IDS_DS_MOVIE_MODE_1440_30", "IDS_DS_V1920X1080"};
const char *const kFlicker[] = {"IDS_FLICKER_50HZ", "IDS_FLICKER_55HZ", "IDS_FLICKER_60HZ"};

const RowDef kDefs[kRows] = {
    {"IDS_DS_EMERGENCY_VIDEO", kEmergency, 4, 1}, {"IDS_DS_VIDEO_RESOLUTION", kResolution, 3, 0},
    {"IDS_DS_FLICKER", kFlicker, 3, 2},           {"IDS_DS_PARKING_MODE", kOnOff, 2, 0},
    {"IDS_DS_TIME_LAPSE", kOnOff, 2, 0},          {"IDS_DS_SPEED_LOLA", kOnOff, 2, 1},
    {"IDS_DS_ADAS_LDWS", kOnOff, 2, 0},           {"IDS_DS_ADAS_FCWS", kOnOff, 2, 0},
    {"IDS_DS_ADAS_STOPGO", kOnOff, 2, 0},
};

// cur holds what the rows show, while the user_ fields hold what was asked for. The two can
// differ: set_parking_timeLapse_status() may show parking as off and leave user_parking at 1.
// value_key follows cur and points into the static option tables.
struct State {
    uint8_t cur[kRows] = {};
    uint8_t user_parking = 0, user_time_lapse = 0, user_move_detect = 0;
    const char *value_key[kRows] = {};
};
State s;

// A page that is not built is known by its null scr or table. In the tip pages the table member is
// the label of the warning text, not a table.
struct Screens {
    uiset::ChildPage list;
    uiset::ChildPage child[kRows];
    uiset::ChildPage tip_parking, tip_acc, tip_timelapse;
};
Screens v;

void init_video_list_data()
{
    // Assigning a fresh State also clears the three user_ fields, so building the screen again
    // forgets them.
    s = State();
    for (int i = 0; i < kRows; ++i) {
        s.cur[i] = uint8_t(kDefs[i].initial);
        s.value_key[i] = kDefs[i].options[kDefs[i].initial];
    }
}

// Shows option `value` of a row as its current choice; false when refused.
bool select_row(int row, int value, const char *what)
{
    // The check comes before anything is touched, so a refused value leaves the mark, cur and the
    // text in the list agreeing with each other.
    if (!uiset::valid_choice(what, value, kDefs[row].count))
        return false;
    // Without a built table the mark is skipped, but the choice is still stored below.
    if (v.child[row].table)
        ui_checkbox_click(v.child[row].table, value);
    s.cur[row] = uint8_t(value);
    s.value_key[row] = kDefs[row].options[value];
    const char *t = lang(s.value_key[row]);
    setting_video_select_item(row, t ? t : "");
    return true;
}

// The payload is one character sent with length 1, so no terminating zero goes out.
void adas_send(uint32_t id, int on) { ipc_send_data("md_media", id, on ? "1" : "0", 1); }

void show_tip(const uiset::ChildPage &p)
{
    if (p.scr)
        lv_disp_load_scr(p.scr);
}

// Parking surveillance confirmed with v; false when a tip page was shown.
bool parking_surveillance_event_cb(int value)
{
    // ACC power bars switching parking on but not off. The refusal comes before any configuration,
    // database or state change, so the earlier choice stays in force everywhere.
    if (kz_gpio_ChkACCPower() != 0 && value != 0) {
        show_tip(v.tip_parking);
        return false;
    }
    config_status_change("md_media", "Parking surveillance", value);
    uiset::direct_notice("md_gsensor", "Parking surveillance", value);
    sql_database_update("user.paiking", value);
    s.user_parking = uint8_t(value);
    // Time lapse and motion detection depend on parking, so switching it off takes them along:
    // configuration, notice, database, stored wish and shown row. One that is already 0 is passed
    // over and sends nothing.
    if (value == 0) {
        if (s.user_time_lapse > 0) {
            config_status_change("md_media", "config.timelapse", 0);
            uiset::direct_notice("md_gsensor", "config.timelapse", 0);
            sql_database_update("user.timelapse", 0);
            s.user_time_lapse = 0;
            video_time_lapse_select(0);
        }
        if (s.user_move_detect > 0) {
            config_status_change("md_media", "config.movedetect", 0);
            uiset::direct_notice("md_gsensor", "config.movedetect", 0);
            sql_database_update("user.movedetect", 0);
            s.user_move_detect = 0;
            video_move_detect_select(0);
        }
    }
    video_parking_mode_select(value);
    return true;
}

bool time_lapse_event_cb(int value)
{
    // The order of the two tests picks the tip: with ACC power present and parking off, switching
    // on shows tip_acc. With no ACC power and parking off it shows tip_timelapse.
    if (kz_gpio_ChkACCPower() != 0 && value != 0) {
        show_tip(v.tip_acc);
        return false;
    }
    if (s.user_parking == 0) {
        show_tip(v.tip_timelapse);
        return false;
    }
    config_status_change("md_media", "config.timelapse", value);
    uiset::direct_notice("md_gsensor", "config.timelapse", value);
    sql_database_update("user.timelapse", value);
    s.user_time_lapse = uint8_t(value);
    video_time_lapse_select(value);
    return true;
}

// Returns false when a tip page took the screen.
bool confirm(int row, int value)
{
    // The select call follows at once and does not wait for a configuration reply. A reply that
    // calls it again with the same value sets the same choice a second time.
    switch (row) {
    case EMERGENCY:
        config_status_change("md_gsensor", "Emergency video", value);
        video_emergency_select(value);
        break;
    case RESOLUTION:
        button_set_switch(0);
        config_status_change("md_media", "Video resolution", value);
        video_resolution_select(value);
        break;
    case FLICKER:
        button_set_switch(0);
        config_status_change("md_media", "Resistance to blink", value);
        video_flicker_select(value);
        break;
    case PARKING: return parking_surveillance_event_cb(value);
    case TIMELAPSE: return time_lapse_event_cb(value);
    case SPEED_LOLA:
        config_status_change("md_media", "Spend/Latitude", value);
        video_speed_lola_select(value);
        break;
    // The three ADAS rows store their value in the database here and leave the message to md_media
    // to their select functions, so they make no config_status_change() call.
    case LDWS:
        sql_database_update("LDWS", value);
        video_adas_ldws_select(value != 0);
        break;
    case FCWS:
        sql_database_update("FCWS", value);
        video_adas_fcws_select(value != 0);
        break;
    case STOPGO:
        sql_database_update("STOPGO", value);
        video_adas_stopgo_select(value != 0);
        break;
    default: break;
    }
    return true;
}

void video_main_child_show(int row)
{
    ui_screen_record("video_main_child_show", std::to_string(row));
    // row is used as an array index below, so a negative or too large one has to end here.
    if (row < 0 || row >= kRows) {
        LV_LOG_ERROR("clicked error");
        return;
    }
    // The focus is set to the current choice before the page is loaded, so the page opens on the
    // option in force.
    uiset::focus_row(v.child[row].table, s.cur[row]);
    lv_disp_load_scr(v.child[row].scr);
}

void video_main_event_cb(lv_event_t *e)
{
    int key = uiset::key_of(e);
    switch (key) {
    case 0: setting_list_return(); break;
    case 1:
    case 2: uiset::move_focus(v.list.group, key); break;
    case 3: video_main_child_show(uiset::focused_row(v.list.group)); break;
    default: LV_LOG_ERROR("invalid"); break;
    }
}

void video_child_event_cb(lv_event_t *e)
{
    int key = uiset::key_of(e);
    // One handler serves all nine child pages. The tag that setting_video_create() gave each page
    // tells which row it belongs to.
    int row = uiset::tag_of_key(e);
    if (row < 0 || row >= kRows) {
        LV_LOG_ERROR("clicked error");
        return;
    }
    switch (key) {
    case 0: setting_video_show(); break;
    case 1:
    case 2: uiset::move_focus(v.child[row].group, key); break;
    case 3: {
        int value = uiset::focused_row(v.child[row].group);
        // A negative index means there is no option to confirm, so the page stays as it is.
        if (value < 0)
            break;
        // When confirm() returns false a tip page was just loaded, and showing the list now would
        // cover it.
        if (confirm(row, value))
            setting_video_show();
        break;
    }
    default: LV_LOG_ERROR("invalid"); break;
    }
}

// Key 0 leads from a tip to the settings list, not back to the options the user came from.
void tip_back_cb(lv_event_t *e)
{
    if (uiset::key_of(e) == 0)
        setting_video_show();
    else
        LV_LOG_ERROR("invalid");
}

// Runs after the pages are built, since it hands out their pointers. The child names end in the
// row number, so video_child3 is the parking page.
void keep_parts()
{
    uiset::keep("video", v.list.scr);
    uiset::keep("video_table", v.list.table);
    for (int i = 0; i < kRows; ++i) {
        uiset::keep("video_child" + std::to_string(i), v.child[i].scr);
        uiset::keep("video_child_table" + std::to_string(i), v.child[i].table);
    }
    uiset::keep("video_tip_parking", v.tip_parking.scr);
    uiset::keep("video_tip_acc", v.tip_acc.scr);
    uiset::keep("video_tip_timelapse", v.tip_timelapse.scr);
}

} // namespace

int ui_setting_video_choice(int row) { return row >= 0 && row < kRows ? s.cur[row] : -1; }

void ui_setting_video_reset()
{
    // With v emptied, select_row() skips the check mark and setting_video_langue_update() returns
    // early until the screen is created again.
    v = Screens();
    init_video_list_data();
}

extern "C" {

void setting_video_create(void)
{
    ui_screen_record("setting_video_create");
    // This must come before the loop, because s.cur supplies the option each new child page is
    // marked with.
    init_video_list_data();
    v = Screens();
    v.list = uiset::list_screen(kRows, video_main_event_cb);
    for (int i = 0; i < kRows; ++i) {
        v.child[i] = uiset::child_page(kDefs[i].count, i, video_child_event_cb);
        ui_checkbox_click(v.child[i].table, s.cur[i]);
        // The tip pages belong to no single row, so they are built once, on the pass for the
        // parking row.
        if (i == PARKING) {
            v.tip_parking = uiset::tip_page(TIP_PARKING, tip_back_cb);
            v.tip_acc = uiset::tip_page(TIP_ACC, tip_back_cb);
            v.tip_timelapse = uiset::tip_page(TIP_TIMELAPSE, tip_back_cb);
        }
    }
    keep_parts();
}

void setting_video_show(void)
{
    ui_screen_record("setting_video_show");
    uiset::show_list(v.list);
}

void setting_video_select_item(int row, const char *text)
{
    lv_obj_t *l = uiset::value_label(v.list.table, row);
    if (l)
        lv_label_set_text(l, text ? text : "");
}

void video_emergency_select(int value)
{
    ui_screen_record("video_emergency_select", std::to_string(value));
    select_row(EMERGENCY, value, "Emergency video");
}

void video_resolution_select(int value)
{
    ui_screen_record("video_resolution_select", std::to_string(value));
    select_row(RESOLUTION, value, "Video resolution");
}

void video_flicker_select(int value)
{
    ui_screen_record("video_flicker_select", std::to_string(value));
    select_row(FLICKER, value, "Resistance to blink");
}

void video_parking_mode_select(int value)
{
    ui_screen_record("video_parking_mode_select", std::to_string(value));
    // A refused value stops here, so parking_open() and parking_close() run only for a value the
    // row has accepted.
    if (!select_row(PARKING, value, "Parking surveillance"))
        return;
    if (value)
        parking_open();
    else
        parking_close();
}

void video_time_lapse_select(int value)
{
    ui_screen_record("video_time_lapse_select", std::to_string(value));
    select_row(TIMELAPSE, value, "config.timelapse");
}

void video_speed_lola_select(int value)
{
    ui_screen_record("video_speed_lola_select", std::to_string(value));
    select_row(SPEED_LOLA, value, "Spend/Latitude");
}

void video_adas_ldws_select(int flag)
{
    ui_screen_record("video_adas_ldws_select", std::to_string(flag));
    // The flag is reduced to 0 or 1 before use: a flag of 5 marks option 1 and sends "1". The
    // message goes out on each call, even when the choice has not changed.
    select_row(LDWS, flag != 0, "LDWS");
    adas_send(380, flag != 0);
}

void video_adas_fcws_select(int flag)
{
    ui_screen_record("video_adas_fcws_select", std::to_string(flag));
    select_row(FCWS, flag != 0, "FCWS");
    adas_send(381, flag != 0);
}

void video_adas_stopgo_select(int flag)
{
    ui_screen_record("video_adas_stopgo_select", std::to_string(flag));
    select_row(STOPGO, flag != 0, "STOPGO");
    adas_send(382, flag != 0);
}

void video_record_time_select(int value) { ui_screen_record("video_record_time_select", std::to_string(value)); }

void video_move_detect_select(int value) { ui_screen_record("video_move_detect_select", std::to_string(value)); }

int get_cur_parking_mod(void) { return int8_t(s.cur[PARKING]); }
int get_cur_time_lapse(void) { return int8_t(s.cur[TIMELAPSE]); }
int get_cur_move_detect(void) { return 0; }

void set_user_parking(int value)
{
    ui_screen_record("set_user_parking", std::to_string(value));
    // The value is kept as a byte and read back through int8_t, so -1 is stored as 255 and
    // get_user_parking() returns -1 again. The row on the screen is not changed here.
    s.user_parking = uint8_t(value);
}

void set_user_time_lapse(int value)
{
    ui_screen_record("set_user_time_lapse", std::to_string(value));
    s.user_time_lapse = uint8_t(value);
}

void set_user_move_detect(int value)
{
    ui_screen_record("set_user_move_detect", std::to_string(value));
    s.user_move_detect = uint8_t(value);
}

int get_user_parking(void) { return int8_t(s.user_parking); }
int get_user_time_lapse(void) { return int8_t(s.user_time_lapse); }
int get_user_move_detect(void) { return int8_t(s.user_move_detect); }

void set_parking_timeLapse_status(int acc)
{
    ui_screen_record("set_parking_timeLapse_status", std::to_string(acc));
    // A wish of 1 is shown as 0 when acc is 0 and as 1 again when acc is 1. The user_ fields are
    // only read, so the wish survives. A wish of 0 or below leaves its row alone.
    int parking = int8_t(s.user_parking), lapse = int8_t(s.user_time_lapse);
    if (parking > 0)
        video_parking_mode_select(acc < 1 ? 0 : parking);
    if (lapse > 0)
        video_time_lapse_select(acc < 1 ? 0 : lapse);
}

void setting_video_langue_update(void)
{
    ui_screen_record("setting_video_langue_update");
    if (!v.list.scr)
        return;
    uiset::set_text(v.list.title, "IDS_DS_SET_VIDEO");
    bool now_arabic = ui_get_language() == kArabic;
    bool was_arabic = ui_get_prev_language() == kArabic;
    // The tables are realigned when Arabic is the new or the previous language. A change between
    // two other languages skips this.
    if (now_arabic || was_arabic) {
        auto align = now_arabic ? align_text_other_to_arabic : align_text_arabic_to_other;
        align(v.list.table, kRows, 0);
        for (int i = 0; i < kRows; ++i)
            align(v.child[i].table, kDefs[i].count, 1);
    }
    const char *names[kRows];
    for (int i = 0; i < kRows; ++i)
        names[i] = kDefs[i].label;
    // Passing the stored keys lets the value column be translated together with the row labels.
    main_table_langue_update(v.list.table, names, s.value_key, kRows);
    for (int i = 0; i < kRows; ++i) {
        uiset::set_text(v.child[i].title, kDefs[i].label);
        child_table_langue_update(v.child[i].table, kDefs[i].options, kDefs[i].count);
    }
    uiset::set_text(v.tip_parking.title, "IDS_DS_PARKING_MODE");
    uiset::set_text(v.tip_parking.table, "IDS_DS_PARKING_WARNING_TEXT1");
    uiset::set_text(v.tip_acc.title, "IDS_DS_TIME_LAPSE");
    uiset::set_text(v.tip_acc.table, "IDS_DS_TIME_LAPSE_RECORDING_ACC_OFF_TIP");
    uiset::set_text(v.tip_timelapse.title, "IDS_DS_TIME_LAPSE");
    uiset::set_text(v.tip_timelapse.table, "IDS_DS_PARKING_MODE_OFF");
}

} // extern "C"
