// The phone-app connection overlay: the confirmation asked of the user, the
// notices shown while the app is connected, and the heartbeat supervision
// that returns the device to normal operation when the app falls silent.
#include <cstring>
#include <string>

#include "ipc_connect.h"
#include "kz_common.h"
#include "ui_audio.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_home.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

// Period of the supervision timer. Each tick clears the heartbeat mark and the next one expects it
// set again, so silence is noticed 5 to 10 seconds after the last heartbeat: one at 1 s is cleared
// at 5 s and missed at 10 s.
constexpr uint32_t kHeartbeatMs = 5000;
// Serves both as the name looked up with getSqlConfigValue and as the name written into the JSON,
// so the two uses have to stay identical.
constexpr const char *kParkingOff = "Turned off automatically in parking";

struct Page {
    lv_obj_t *obj = nullptr;
    lv_obj_t *label = nullptr;
};

struct App {
    Page confirm, recording, notrec, stoprec;
    lv_obj_t *reject = nullptr, *accept = nullptr;
    lv_obj_t *reject_label = nullptr, *accept_label = nullptr;
    // What get_app_cur_status reports. hide_app_connect_UI clears it, so code that shows a page
    // and wants 1 here must set it after any hiding.
    uint8_t shown = 0;
    // Non-zero while a connection is supervised; app_set_heart uses it to tell a first heartbeat
    // from a repeated one.
    int32_t heart_running = 0;
    // Last heartbeat value received. The timer sets it back to 0, and app_set_heart(1) has to
    // raise it again before the next tick.
    int32_t heart_seen = 0;
    lv_timer_t *timer = nullptr;
};
App g;

void set_text(lv_obj_t *label, const char *key)
{
    if (!label)
        return;
    const char *t = lang(key);
    lv_label_set_text(label, t ? t : "");
}

Page page_create()
{
    Page p;
    p.obj = ui_obj_create_topwindow();
    lv_obj_clear_flag(p.obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *img = lv_img_create(p.obj);
    lv_img_set_src(img, "D:icon_app_accredit.png");
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(-10));
    p.label = ui_label_create(p.obj);
    lv_obj_align(p.label, LV_ALIGN_CENTER, 0, lv_pct(20));
    return p;
}

void show_page(const Page &p)
{
    show_interface(p.obj);
    lv_disp_load_scr(p.obj);
}

void hide_page(const Page &p) { hide_interface(p.obj); }

// ACC power reads non-zero when the input is off (the board answers 0 while
// it is present).
bool acc_input() { return kz_gpio_ChkACCPower() != 0; }

// app_set_heart passes 0 when a connection begins, and app_connect_exit passes the stored setting
// to put it back. Nothing is sent when make_config_json returns zero.
void send_parking_off(int value)
{
    char buf[256];
    memset(buf, 0, sizeof buf);
    if (make_config_json(buf, sizeof buf, kParkingOff, value))
        ipc_send_data("md_gsensor", 100, buf, int(strlen(buf)));
}

void leave_album()
{
    if (!get_album_cur_status())
        return;
    if (get_playback_cur_status())
        ipc_send_ctrl("md_media", 205);
    set_album_to_home();
}

// The plain recording text is the default. Only flag 1 with a recording status of 0 replaces it,
// and then a database status of 1 picks the "no record" text and any other value the "stopped"
// text.
void recording_label(int flag)
{
    const char *key = "IDS_DS_APP_CONNECT_RECORD";
    if (Otv_GetRecStatus() == 0 && flag == 1)
        key = Otv_GetRecDBStatus() == 1 ? "IDS_DS_APP_ACCREDIT_NO_RECORD" : "IDS_DS_APP_STOP_REC";
    set_text(g.recording.label, key);
}

// Shared by the two ways a connection ends: the timer finding silence and app_set_heart(0).
void back_to_normal()
{
    hide_app_connect_UI();
    home_show();
    ipc_send_ctrl("md_storage", 78);
    ipc_send_ctrl("md_keyctrl", 313);
}

void app_timer_cb(lv_timer_t *)
{
    LV_LOG_USER("nHeartRealTime=%d, SdStatus=%d \n", int(g.heart_seen), get_sdcar_cur_status());
    // No heartbeat since the previous tick. app_connect_exit deletes this very timer from inside
    // its callback, which LVGL allows.
    if (g.heart_seen == 0) {
        app_connect_exit();
        back_to_normal();
        g.shown = 0;
        if (get_sdcar_cur_status() != 1)
            ipc_send_ctrl("md_media", 210);
    } else {
        // Consumes the heartbeat, so the next tick sees 1 only if the app has reported again in
        // between.
        g.heart_seen = 0;
        g.heart_running = 1;
        g.shown = 1;
    }
}

void accept_cb(lv_event_t *)
{
    // Besides showing the recording page this starts the heartbeat supervision, since
    // app_connect_rec_show ends in app_set_heart(1).
    app_connect_rec_show(1);
    ipc_send_ctrl("md_ap_cgi", 331);
    g.shown = 0;
}

// No timer needs stopping here, because app_confirm_show has already called app_connect_exit
// before the buttons appeared.
void reject_cb(lv_event_t *)
{
    hide_app_connect_UI();
    home_show();
    ipc_send_ctrl("md_storage", 78);
    ipc_send_ctrl("md_ap_cgi", 332);
    g.shown = 0;
}

} // namespace

extern "C" {

void ui_app_connect_reset(void) { g = App(); }

// The table is built on every call, so it holds the current pointers. A null or unknown name gives
// nullptr, as does a known name before the widgets exist.
lv_obj_t *app_part(const char *name)
{
    if (!name)
        return nullptr;
    struct {
        const char *n;
        lv_obj_t *o;
    } parts[] = {
        {"confirm", g.confirm.obj},
        {"recording", g.recording.obj},
        {"notrec", g.notrec.obj},
        {"stoprec", g.stoprec.obj},
        {"reject", g.reject},
        {"accept", g.accept},
        {"confirm_label", g.confirm.label},
        {"recording_label", g.recording.label},
        {"notrec_label", g.notrec.label},
        {"stoprec_label", g.stoprec.label},
    };
    for (auto &p : parts)
        if (strcmp(p.n, name) == 0)
            return p.o;
    return nullptr;
}

void ui_app_connect_widget(void)
{
    ui_screen_record("ui_app_connect_widget");
    g = App();
    g.confirm = page_create();
    g.reject_label = ui_strbtn_create(g.confirm.obj, reject_cb);
    // The button itself is needed for placing, but ui_strbtn_create hands back its label.
    g.reject = lv_obj_get_parent(g.reject_label);
    lv_obj_align(g.reject, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    g.accept_label = ui_strbtn_create(g.confirm.obj, accept_cb);
    g.accept = lv_obj_get_parent(g.accept_label);
    lv_obj_align(g.accept, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    g.recording = page_create();
    g.notrec = page_create();
    g.stoprec = page_create();
    // New windows start visible and fill the top layer, so all four must be hidden before the
    // device's own screens can be seen.
    hide_app_connect_UI();
}

int get_app_cur_status(void) { return g.shown; }

void hide_app_connect_UI(void)
{
    ui_screen_record("hide_app_connect_UI");
    hide_page(g.confirm);
    hide_page(g.recording);
    hide_page(g.notrec);
    hide_page(g.stoprec);
    g.shown = 0;
}

// Refreshes the text alone; neither the visible page nor the heartbeat is touched.
void app_connect_update(void)
{
    ui_screen_record("app_connect_update");
    recording_label(1);
}

void app_confirm_show(void)
{
    ui_screen_record("app_confirm_show");
    leave_album();
    // Ends any earlier supervision, so its timer cannot close the question while the user is still
    // deciding.
    app_connect_exit();
    set_text(g.confirm.label, "IDS_DS_APP_ACCREDIT");
    set_text(g.reject_label, "IDS_DS_CANCEL");
    set_text(g.accept_label, "IDS_DS_OK");
    show_page(g.confirm);
    audio_play("audo_app_connect_auth.aac");
    ipc_send_ctrl("md_keyctrl", 313);
    ipc_send_ctrl("md_screen_off", 41);
    g.shown = 1;
}

// Can be called with no connection running: the timer is deleted only if it exists. The stored
// parking setting is still sent whenever ACC is off.
void app_connect_exit(void)
{
    ui_screen_record("app_connect_exit");
    if (acc_input())
        send_parking_off(getSqlConfigValue(kParkingOff));
    g.heart_running = 0;
    if (g.timer) {
        lv_timer_del(g.timer);
        g.timer = nullptr;
    }
}

// Calls app_set_heart(1), which on a first heartbeat calls back here once. The nested call finds
// heart_running set and goes no further.
void app_connect_rec_show(int flag)
{
    ui_screen_record("app_connect_rec_show", std::to_string(flag));
    leave_album();
    hide_page(g.confirm);
    hide_page(g.notrec);
    hide_page(g.stoprec);
    recording_label(flag);
    show_page(g.recording);
    app_set_heart(1);
}

// Like app_connect_stoprec_show, this only swaps pages and text, leaving the heartbeat state and
// timer as they are.
void app_connect_notrec_show(void)
{
    ui_screen_record("app_connect_notrec_show");
    hide_page(g.confirm);
    hide_page(g.recording);
    hide_page(g.stoprec);
    set_text(g.notrec.label, "IDS_DS_APP_VISIT_ALBUM");
    show_page(g.notrec);
}

void app_connect_stoprec_show(void)
{
    ui_screen_record("app_connect_stoprec_show");
    hide_page(g.confirm);
    hide_page(g.recording);
    hide_page(g.notrec);
    set_text(g.stoprec.label, "IDS_DS_APP_STOP_REC");
    show_page(g.stoprec);
}

// A first 1 starts supervision, later ones only refresh heart_seen, and 0 during a connection ends
// it at once without waiting for the timer.
void app_set_heart(int value)
{
    ui_screen_record("app_set_heart", std::to_string(value));
    lv_obj_t *parking = get_parking_parent_obj();
    // Returns before heart_seen is updated, so heartbeats arriving on the parking screen do not
    // count for a running timer.
    if (parking && lv_scr_act() == parking)
        return;
    g.heart_seen = value;
    if (!g.heart_running && value == 1) {
        bool acc = acc_input();
        LV_LOG_USER("app_set_heart begin!! ACC=%d", acc ? 0 : 1);
        if (acc)
            send_parking_off(0);
        // Must be set before app_connect_rec_show below, which calls app_set_heart(1) again; with
        // it still 0 the two would call each other without end, creating a timer each time.
        g.heart_running = 1;
        g.timer = lv_timer_create(app_timer_cb, kHeartbeatMs, nullptr);
        g.shown = 1;
        app_connect_rec_show(1);
        ipc_send_ctrl("md_keyctrl", 312);
    } else if (g.heart_running && value == 0) {
        LV_LOG_USER("app_set_heart end!! ACC=%d", acc_input() ? 0 : 1);
        app_connect_exit();
        g.shown = 0;
        back_to_normal();
    }
}

} // extern "C"
