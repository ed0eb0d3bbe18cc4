// Interim screen operations: each records its call (and logs it) so that the
// start-up, the dispatcher and the settings can run before the screens
// themselves exist. The language page is a plain labelled screen; the
// states the core reads are kept. The built screens note their calls here
// as well.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ui_album.h"
#include "ui_common.h"
#include "ui_home.h"
#include "ui_factory.h"
#include "ui_guide.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"
#include "ui_sdcard.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;
std::string g_password;

struct State {
    int audio_alert = 0;
    int parking_mod = 0;
    int time_lapse = 0;
    lv_obj_t *lang_page = nullptr;
    lv_obj_t *lang_label = nullptr;
};
State g;

void rec(const char *name, const std::string &args = "")
{
    std::string c = std::string(name) + "(" + args + ")";
    LV_LOG_INFO("screen call %s", c.c_str());
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.push_back(c);
}

std::string i2s(long v) { return std::to_string(v); }

lv_obj_t *labelled_screen(lv_obj_t **label, bool transparent)
{
    lv_obj_t *scr = ui_obj_create();
    if (transparent)
        lv_obj_set_style_bg_opa(scr, LV_OPA_TRANSP, 0);
    *label = ui_label_create(scr);
    return scr;
}

} // namespace

std::vector<std::string> ui_screen_calls()
{
    std::lock_guard<std::mutex> l(g_mu);
    return g_calls;
}

void ui_screen_calls_clear()
{
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.clear();
}

std::string ui_screen_last_password() { return g_password; }

void ui_screen_record(const char *name, const std::string &args) { rec(name, args); }

void ui_screens_reset()
{
    g_password.clear();
    ui_screen_calls_clear();
    g = State();
    ui_home_reset();
    ui_adas_reset();
    ui_app_connect_reset();
    ui_guide_reset();
    ui_sdcard_reset();
    ui_factory_reset();
    ui_album_reset();
}

#define REC0(fn)                                                                                   \
    void fn(void) { rec(#fn); }
#define REC_INT(fn)                                                                                \
    void fn(int v) { rec(#fn, i2s(v)); }
#define REC_TEXT(fn)                                                                               \
    void fn(const char *t) { rec(#fn, t ? std::string("\"") + t + "\"" : "null"); }

extern "C" {

void ui_setting_widget(void)
{
    rec("ui_setting_widget");
    g.lang_page = labelled_screen(&g.lang_label, false);
}

REC0(setting_video_langue_update)
REC0(set_main_langue_update)

void setting_system_langue_update(int guide)
{
    rec("setting_system_langue_update", i2s(guide));
    if (g.lang_label) {
        const char *t = lang("IDS_DS_LANGUAGE");
        lv_label_set_text(g.lang_label, t ? t : "language");
    }
}

void setting_show(void) { rec("setting_show"); }
void setting_system_show(void) { rec("setting_system_show"); }

void setting_system_language_show(void)
{
    rec("setting_system_language_show");
    if (g.lang_page)
        lv_disp_load_scr(g.lang_page);
}

REC_INT(set_guide_show_ack)

REC_INT(system_wifi_select)
REC_INT(system_wifi_autostart_select)
void system_audio_status_select(int flag)
{
    rec("system_audio_status_select", i2s(flag));
    home_sound_icon_update(flag);
}
REC_INT(system_screen_off_time_select)
REC_INT(system_speaker_volume_select)
REC_INT(system_parking_off_select)
REC_INT(system_langue_select)
REC_INT(system_datetime_format_select)
REC_INT(system_speed_limit_select)
REC_INT(system_speed_unit_select)

void system_audio_alert_select(int v)
{
    rec("system_audio_alert_select", i2s(v));
    g.audio_alert = v;
}

REC_INT(system_time_format_select)
const char *setting_date_format(void) { return "%Y-%m-%d %H:%M:%S"; }
REC_INT(video_emergency_select)
void video_parking_mode_select(int v)
{
    rec("video_parking_mode_select", i2s(v));
    g.parking_mod = v;
    if (v)
        parking_open();
    else
        parking_close();
}

void video_time_lapse_select(int v)
{
    rec("video_time_lapse_select", i2s(v));
    g.time_lapse = v;
}

REC_INT(video_move_detect_select)
REC_INT(video_adas_ldws_select)
REC_INT(video_adas_fcws_select)
REC_INT(video_adas_stopgo_select)
REC_INT(video_record_time_select)
REC_INT(video_resolution_select)
REC_INT(video_flicker_select)
REC_INT(video_speed_lola_select)
REC_INT(set_user_time_lapse)
REC_INT(set_user_move_detect)

REC_INT(set_user_parking)

REC_INT(set_user_park_shutdown)
int get_user_audio_alert(void) { return g.audio_alert; }
int get_cur_parking_mod(void) { return g.parking_mod; }
int get_cur_time_lapse(void) { return g.time_lapse; }
REC_INT(set_parking_timeLapse_status)
REC_INT(set_park_shutdown_status)

void setting_system_wifi_update(const char *name, const char *password)
{
    // the password is shown on the screen, never recorded in a log
    if (password)
        g_password = password;
    rec("setting_system_wifi_update",
        std::string(name ? std::string("\"") + name + "\"" : "null") + "," + (password ? "<password>" : "null"));
}

} // extern "C"
