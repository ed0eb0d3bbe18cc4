// The home screen: the overlay over the live picture with its status bar,
// clock, key bar, tip box, system-time warning, emergency progress bar and
// speed-camera panel; the notice screens for parking, time-lapse, motion
// detection and power-off; the album tip and the step that stops recording
// before the album opens.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Slightly under a second, so that as long as the timer runs on time each second of the clock is
// met at least once. The price is that a second is sometimes met twice.
constexpr uint32_t kClockPeriodMs = 940;
constexpr uint32_t kTipMs = 3000;
// Fallback of 370 s for an emergency recording whose end is not reported. A further request
// restarts the count.
constexpr uint32_t kUrgentTimeoutMs = 370000;
constexpr uint32_t kNoticeReturnMs = 6000;
constexpr const char *kTempSwitch = "/mnt/sd/temp.test";
// Read through LVGL's file layer, hence the drive letter. The ../ parts climb from the folder
// behind drive D to the file system root, so they must cover its full depth.
constexpr const char *kTempFile = "D:../../../../sys/class/thermal/thermal_zone0/temp";

// The values are the child positions in the key bar, and home_keybox_event_cb() switches on that
// position. A change of order here needs the same change in kKeyIcons.
enum Key { kSwitch = 0, kMicOn = 1, kMicOff = 2, kEmergency = 3, kAlbum = 4, kSettings = 5 };

const char *const kKeyIcons[] = {"D:icon_switch_camera.png",
                                 "D:key_soundopen.png",
                                 "D:key_soundclose.png",
                                 "D:key_emerge.png",
                                 "D:key_photo.png",
                                 "D:key_settings.png",
                                 nullptr};
// Same order as Home::limits. home_speed_limit() counts from 1, so index 3 shows entry 2,
// IDS_DS_50MPH.
const char *const kLimitKeys[4] = {"IDS_DS_80KMPH", "IDS_DS_120KMPH", "IDS_DS_50MPH", "IDS_DS_75MPH"};

struct Notice {
    lv_obj_t *scr = nullptr;
    lv_obj_t *label = nullptr;
};

// Widgets and state of the home screen, kept in the single instance h. Assigning a fresh Home only
// forgets the pointers; it deletes no LVGL object or timer.
struct Home {
    lv_obj_t *scr = nullptr;
    lv_obj_t *status = nullptr;
    lv_obj_t *rec_label = nullptr, *unrec_label = nullptr;
    lv_obj_t *wifi_close = nullptr, *wifi_open = nullptr, *rear = nullptr, *gps = nullptr;
    lv_obj_t *limits[4] = {nullptr, nullptr, nullptr, nullptr};
    lv_obj_t *parking = nullptr, *mic_on = nullptr, *mic_off = nullptr, *temp = nullptr;
    lv_obj_t *rec_icon = nullptr, *clock = nullptr;
    lv_obj_t *time_warn = nullptr, *time_warn_label = nullptr;
    lv_obj_t *tip = nullptr, *tip_label = nullptr;
    lv_obj_t *edog = nullptr, *edog_sign = nullptr, *edog_speed = nullptr, *edog_distance = nullptr;
    lv_obj_t *urgent = nullptr, *urgent_label = nullptr;
    lv_obj_t *keybar = nullptr;
    Notice n_parking, n_timelapse, n_move, n_shutdown;
    lv_obj_t *poweroff = nullptr;
    lv_obj_t *album_tip = nullptr, *album_tip_label = nullptr, *album_back = nullptr, *album_ok = nullptr;
    // Two of these pointers carry meaning: urgent_timer is non-null while an emergency recording
    // counts as running, and return_timer is non-null while a notice waits to go home. The tip
    // timer is paused and resumed instead of being recreated.
    lv_timer_t *clock_timer = nullptr, *tip_timer = nullptr, *urgent_timer = nullptr, *return_timer = nullptr;

    uint8_t filming = 0;
    uint8_t showing_rear = 0;
    uint8_t rear_connected = 0;
    uint8_t mic = 0;
    // Set from try_enter_album() until home_record_stop(), so that only a stop asked for by the
    // album opens it.
    uint8_t waiting_album = 0;
    uint8_t album_tip_flag = 1;
    // Arms the spoken default-time warning. clock_timer_cb() clears it after playing once and sets
    // it again when the warning is no longer needed.
    uint8_t def_prompt = 1;
    uint8_t blink = 1;
    // Second of the last accepted urgent_video_stop(); 0 means that the next stop is accepted
    // whatever the time.
    int64_t last_stop = 0;
    ui_action_cb_t album_cb = nullptr;
    ui_action_cb_t setting_cb = nullptr;
};
Home h;

int64_t time_second() { return int64_t(kz_clock_ms() / 1000); }

// A missing translation becomes an empty text, because lv_label_set_text() with null would keep
// the old text.
void set_text(lv_obj_t *label, const char *key)
{
    if (!label)
        return;
    const char *t = lang(key);
    lv_label_set_text(label, t ? t : "");
}

lv_obj_t *key_button(int index) { return h.keybar ? lv_obj_get_child(h.keybar, index) : nullptr; }

// Appends a hidden icon to the status row. The row places its children in creation order, so the
// order of calls in ui_home_widget() is the order on screen. With white set, the full-opacity
// recolour replaces the image's own colours and keeps just its shape.
lv_obj_t *status_icon(const char *src, bool white)
{
    lv_obj_t *img = lv_img_create(h.status);
    lv_img_set_src(img, src);
    if (white) {
        lv_obj_set_style_img_recolor(img, lv_color_hex(UI_WHITE), 0);
        lv_obj_set_style_img_recolor_opa(img, LV_OPA_COVER, 0);
    }
    hide_interface(img);
    return img;
}

// Hidden, half-transparent box centred in its parent, with its size in percent of that parent. It
// is not clickable, so presses reach what lies beneath it.
lv_obj_t *half_box(lv_obj_t *parent, lv_coord_t w_pct, lv_coord_t h_pct)
{
    lv_obj_t *b = lv_obj_create(parent);
    lv_obj_set_size(b, lv_pct(w_pct), lv_pct(h_pct));
    lv_obj_set_style_bg_color(b, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(b, UI_HALF_OPA, 0);
    lv_obj_set_style_border_width(b, 0, 0);
    lv_obj_clear_flag(b, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
    lv_obj_center(b);
    hide_interface(b);
    return b;
}

// Builds a separate screen without loading it. The image offset is in percent from the centre, so
// -10 lifts it a tenth of the height. The text comes later from notice_labels().
Notice notice_create(const char *image, lv_coord_t image_y_pct)
{
    Notice n;
    n.scr = ui_obj_create();
    lv_obj_t *img = lv_img_create(n.scr);
    lv_img_set_src(img, image);
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(image_y_pct));
    n.label = ui_label_create(n.scr);
    lv_obj_align(n.label, LV_ALIGN_CENTER, 0, lv_pct(20));
    return n;
}

bool is_active(lv_obj_t *scr) { return scr && lv_scr_act() == scr; }

// The tip and the time warning are both centred on the screen, so the warning gives way. Resetting
// the timer before it resumes gives the full 3 s; a long-paused timer would otherwise be due at
// once and remove the tip. A new tip during an old one starts the 3 s again.
void show_tip(const char *key)
{
    if (!h.tip)
        return;
    if (h.clock_timer)
        hide_interface(h.time_warn);
    set_text(h.tip_label, key);
    show_interface(h.tip);
    lv_timer_reset(h.tip_timer);
    lv_timer_resume(h.tip_timer);
}

// As show_tip(), for text that is already built. The label copies the text, so a caller may pass a
// local buffer.
void show_tip_text(const char *text)
{
    if (!h.tip)
        return;
    if (h.clock_timer)
        hide_interface(h.time_warn);
    lv_label_set_text(h.tip_label, text);
    show_interface(h.tip);
    lv_timer_reset(h.tip_timer);
    lv_timer_resume(h.tip_timer);
}

// Uses the tm_year count, where 122 stands for 2022. A failed conversion gives 0, which the caller
// treats as a clock that is not set.
int local_year_since_1900()
{
    struct tm t;
    if (kz_localtime64(kz_clock_wall_s(), &t) != 0)
        return 0;
    return t.tm_year;
}

// Ends a tip. The timer is paused, not deleted, because show_tip() resumes the same one.
void sound_tip_timer_cb(lv_timer_t *t)
{
    LV_LOG_USER("timer run%d", int(t->period));
    lv_timer_pause(t);
    hide_interface(h.tip);
    // Brings the warning back at once if the year is before 2022, without waiting for the next
    // clock tick. That tick then decides afresh with need_show_def_time_warn().
    if (h.clock_timer && local_year_since_1900() < 122) {
        LV_LOG_USER("show default time");
        show_interface(h.time_warn);
    }
}

// Shows the temperature only while the switch file exists on the card. If the sensor file can't be
// opened, buf stays empty, atoi() gives 0 and the label reads 0.0.
void temperature_display_test()
{
    if (access(kz::path(kTempSwitch).c_str(), F_OK) != 0) {
        hide_interface(h.temp);
        return;
    }
    char buf[32] = {0};
    lv_fs_file_t f;
    lv_fs_res_t r = lv_fs_open(&f, kTempFile, LV_FS_MODE_RD);
    if (r != LV_FS_RES_OK) {
        LV_LOG_ERROR("open:%d", int(r));
    } else {
        uint32_t got = 0;
        r = lv_fs_read(&f, buf, sizeof buf - 1, &got);
        if (r != LV_FS_RES_OK)
            LV_LOG_ERROR("read:%d", int(r));
        // At most 31 of the 32 bytes are read, so there is room for the end mark that atoi()
        // needs.
        buf[got < sizeof buf ? got : sizeof buf - 1] = 0;
        r = lv_fs_close(&f);
        if (r != LV_FS_RES_OK)
            LV_LOG_ERROR("close:%d", int(r));
    }
    char num[16] = {0};
    // The file holds thousandths of a degree: 47312 becomes 47.3.
    snprintf(num, sizeof num, "%.1f", atoi(buf) / 1000.0);
    // C2 B0 is the degree sign in UTF-8. The literal is split before the C because C is also a hex
    // digit and would be taken into the escape.
    lv_label_set_text_fmt(h.temp,
                          "%s\xC2\xB0"
                          "C",
                          num[0] ? num : "0.0");
    show_interface(h.temp);
}

// Periodic refresh of everything that depends on time: clock text, default-time warning, blinking
// record icon and temperature. It uses the widgets without checks, so they must exist before the
// first call.
void clock_timer_cb(lv_timer_t *)
{
    int64_t now = kz_clock_wall_s();
    struct tm t;
    char text[32] = {0};
    if (kz_localtime64(now, &t) == 0)
        strftime(text, sizeof text, setting_date_format(), &t);
    lv_label_set_text(h.clock, text);

    if (need_show_def_time_warn() == 0) {
        hide_interface(h.time_warn);
        h.def_prompt = 1;
    } else {
        // A tip on display has priority; the warning returns once the tip is hidden.
        if (interface_is_hide(h.tip))
            show_interface(h.time_warn);
        else
            hide_interface(h.time_warn);
        if (h.def_prompt) {
            audio_play("audo_default_time.aac");
            h.def_prompt = 0;
        }
    }

    // The icon changes on alternate ticks, about 0.94 s on and 0.94 s off. When filming stops it
    // disappears at the next tick, not at once.
    if (h.filming && h.blink)
        show_interface(h.rec_icon);
    else
        hide_interface(h.rec_icon);
    h.blink = h.blink ? 0 : 1;

    // Limits the file access to roughly every fifth second. The tick is shorter than a second, so
    // a matching second is not skipped while the timer keeps time, though it may be hit twice.
    if (now % 5 == 0)
        temperature_display_test();
}

void refresh_mic_icons() { home_audiao_icon_show(); }

// Stores the state as 0 or 1, since other code compares it with 1, and swaps the two labels. The
// record icon is left to clock_timer_cb().
void show_filming(int on)
{
    h.filming = on ? 1 : 0;
    if (h.filming) {
        show_interface(h.rec_label);
        hide_interface(h.unrec_label);
    } else {
        hide_interface(h.rec_label);
        show_interface(h.unrec_label);
    }
}

// Carries out a press on a microphone key: voice, system state, message, stored setting and tip.
// It changes neither h.mic nor the keys; home_sound_icon_update() does that.
void apply_mic(int on)
{
    audio_play(on ? "audo_sound_rec_start.aac" : "audo_sound_rec_stop.aac");
    system_audio_status_select(on);
    // the payload is the mute state
    ipc_send_data("md_media", 213, on ? "0" : "1", 1);
    sql_database_update("Audio recording", on);
    show_tip(on ? "IDS_DS_MIC_ON" : "IDS_DS_MIC_OFF");
}

// Starts the move to the album but does not open it. The request goes out here, and
// home_record_stop() later restores the buttons and calls album_cb.
void try_enter_album()
{
    LV_LOG_USER("---------------Trying to enter album, waiting for real stop---------------");
    set_album_cur_status(1);
    button_set_switch(0);
    h.waiting_album = 1;
    ipc_send_ctrl_ack("md_media", 211, 302);
}

// The timer repeats. If urgent_video_stop() returns early, the timer survives and tries again
// after another 370 s; otherwise it is deleted there.
void urgent_timeout_cb(lv_timer_t *)
{
    LV_LOG_USER("urgent timeout");
    urgent_video_stop();
}

// Deletes the running timer first, so that one timeout at most is pending and a repeated request
// gets the full time again.
void new_urgent_timer()
{
    if (h.urgent_timer)
        lv_timer_del(h.urgent_timer);
    h.urgent_timer = lv_timer_create(urgent_timeout_cb, kUrgentTimeoutMs, nullptr);
}

// Emergency recording from the key bar. It is refused while the album status is set or nothing is
// being filmed. The progress bar takes the place of the key bar until the run ends.
void enter_urgent()
{
    if (get_album_cur_status() != 0 || h.filming != 1)
        return;
    LV_LOG_USER("---------------urgent_video_start in---------------");
    button_set_switch(0);
    audio_play("audo_emerge_start.aac");
    // An earlier run leaves its own total as the maximum. This range holds until step 0 of the new
    // run sets another.
    lv_bar_set_range(h.urgent, 0, 100);
    lv_bar_set_value(h.urgent, 0, LV_ANIM_OFF);
    hide_interface(h.keybar);
    show_interface(h.urgent);
    ipc_send_ctrl("md_media", 200);
    new_urgent_timer();
}

// Runs after each drawing of the bar, so a full bar has been drawn once before it is swapped for
// the key bar. It leaves urgent_timer alone, so home_urgent_running() stays true until
// urgent_video_stop() is accepted.
void urgent_end_event_cb(lv_event_t *e)
{
    lv_obj_t *bar = lv_event_get_target(e);
    if (lv_anim_get(bar, nullptr) || interface_is_hide(bar))
        return;
    int32_t cur = lv_bar_get_value(bar), max = lv_bar_get_max_value(bar);
    if (cur != max)
        return;
    LV_LOG_USER("\ncur:%d max:%d", int(cur), int(max));
    hide_interface(bar);
    lv_bar_set_value(bar, 0, LV_ANIM_OFF);
    show_interface(h.keybar);
}

void home_keybox_event_cb(lv_event_t *e)
{
    // The current target is the button that holds the handler, even if the event came up from a
    // child. Its position among its siblings is the Key value.
    lv_obj_t *btn = lv_event_get_current_target(e);
    int index = int(lv_obj_get_index(btn));
    switch (index) {
    case kSwitch:
        // The state is flipped first and the rest follows the new value: from 0 the first press
        // plays the rear voice and sends 222, the next sends 220. The rear icon is hidden while
        // the rear picture is shown.
        h.showing_rear = h.showing_rear ? 0 : 1;
        audio_play(h.showing_rear ? "audo_have_switch_ahd.aac" : "audo_have_switch_font.aac");
        if (h.showing_rear)
            hide_interface(h.rear);
        else
            show_interface(h.rear);
        ipc_send_ctrl("md_media", h.showing_rear ? 222 : 220);
        refresh_mic_icons();
        break;
    case kMicOn:
    case kMicOff: {
        // The visible key shows the present state, so a press asks for the opposite: kMicOff gives
        // on = 1.
        int on = index == kMicOff ? 1 : 0;
        home_audiao_icon_hide();
        system_audio_status_select(on);
        apply_mic(on);
        break;
    }
    case kEmergency: enter_urgent(); break;
    case kAlbum:
        if (h.album_tip_flag) {
            LV_LOG_USER("album tip shown");
            lv_disp_load_scr(h.album_tip);
        } else {
            try_enter_album();
        }
        break;
    case kSettings:
        // The settings stay closed while an emergency recording counts as running.
        if (!h.urgent_timer && h.setting_cb)
            h.setting_cb();
        break;
    default: LV_LOG_WARN("invalid"); break;
    }
}

// Leaves album_tip_flag set, so the tip appears again at the next press of the album key.
void album_tip_back_cb(lv_event_t *) { home_show(); }

// Accepts the tip: the flag covers the current run and the database entry keeps the choice. The
// two have opposite senses, 0 in the flag and 1 in the database.
void album_tip_ok_cb(lv_event_t *)
{
    h.album_tip_flag = 0;
    sql_database_update("album.enter-tip", 1);
    try_enter_album();
}

// The pointer must be cleared before the timer is freed, or return_home_after() would later delete
// a timer that no longer exists.
void notice_return_cb(lv_timer_t *)
{
    h.return_timer = nullptr; // a one-shot timer deletes itself
    home_show();
}

// Replaces a pending return, so the latest notice gets its full time: notices at 0 s and 4 s go
// home at 10 s, not at 6 s.
void return_home_after(uint32_t ms)
{
    if (h.return_timer)
        lv_timer_del(h.return_timer);
    h.return_timer = lv_timer_create(notice_return_cb, ms, nullptr);
    lv_timer_set_repeat_count(h.return_timer, 1);
}

lv_obj_t *album_tip_page()
{
    lv_obj_t *scr = ui_obj_create();
    h.album_tip_label = ui_label_create(scr);
    h.album_back = ui_iconbtn_create(scr, "D:key_back.png", album_tip_back_cb);
    lv_obj_align(h.album_back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    h.album_ok = ui_iconbtn_create(scr, "D:key_check.png", album_tip_ok_cb);
    lv_obj_align(h.album_ok, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    return scr;
}

void notice_labels()
{
    set_text(h.n_parking.label, "IDS_DS_POWEROFF_PARKING");
    set_text(h.n_shutdown.label, "IDS_DS_POWEROFF");
    set_text(h.n_timelapse.label, "IDS_DS_POWEROFF_TIMELAPSE");
    set_text(h.n_move.label, "IDS_DS_POWEROFF_MOVEDETECT");
}

// Writes the 32 bytes as 64 hex digits for the screen record. A null pointer gives 64 zeros.
std::string hex32(const uint8_t *r)
{
    std::string hex;
    char b[4];
    for (int i = 0; i < 32; ++i) {
        snprintf(b, sizeof b, "%02x", r ? r[i] : 0);
        hex += b;
    }
    return hex;
}

// A distance from the outside record as whole metres; anything that is not
// a finite number of metres a 32-bit count can hold shows 0.
uint32_t distance_of(double d)
{
    // Checked before the cast, because converting a double outside the target range is undefined
    // in C++. The fraction is cut off: 149.9 gives 149.
    if (!std::isfinite(d) || d < 0.0 || d >= 4294967296.0)
        return 0;
    return uint32_t(d);
}

} // namespace

extern "C" {

void ui_home_reset(void) { h = Home(); }

int home_urgent_running(void) { return h.urgent_timer != nullptr; }
int home_mic_state(void) { return h.mic; }

// Looks up a widget by name. The table is filled anew on each call, so it follows h. The result is
// null for an unknown name, before the screen is built, and for a part not yet created, such as
// "poweroff" before shutdown_logo_show().
lv_obj_t *home_part(const char *name)
{
    if (!name || !h.scr)
        return nullptr;
    struct {
        const char *n;
        lv_obj_t *o;
    } parts[] = {
        {"screen", h.scr},
        {"status", h.status},
        {"rec_label", h.rec_label},
        {"unrec_label", h.unrec_label},
        {"wifi_close", h.wifi_close},
        {"wifi_open", h.wifi_open},
        {"rear", h.rear},
        {"gps", h.gps},
        {"limit0", h.limits[0]},
        {"limit1", h.limits[1]},
        {"limit2", h.limits[2]},
        {"limit3", h.limits[3]},
        {"parking", h.parking},
        {"mic_on", h.mic_on},
        {"mic_off", h.mic_off},
        {"temp", h.temp},
        {"rec_icon", h.rec_icon},
        {"clock", h.clock},
        {"time_warn", h.time_warn},
        {"tip", h.tip},
        {"tip_label", h.tip_label},
        {"edog", h.edog},
        {"edog_sign", h.edog_sign},
        {"edog_speed", h.edog_speed},
        {"edog_distance", h.edog_distance},
        {"urgent", h.urgent},
        {"keybar", h.keybar},
        {"notice_parking", h.n_parking.scr},
        {"notice_timelapse", h.n_timelapse.scr},
        {"notice_movedetect", h.n_move.scr},
        {"notice_shutdown", h.n_shutdown.scr},
        {"poweroff", h.poweroff},
        {"album_tip", h.album_tip},
        {"album_tip_back", h.album_back},
        {"album_tip_ok", h.album_ok},
    };
    for (auto &p : parts)
        if (strcmp(p.n, name) == 0)
            return p.o;
    return nullptr;
}

// Builds the home screen, the notices and the album tip without loading any of them; home_show()
// does that. Later children are drawn above earlier ones, so the order of creation is also the
// stacking order.
void ui_home_widget(void)
{
    ui_screen_record("ui_home_widget");
    // This also drops the callbacks and sets album_tip_flag back to 1, so home_to_album(),
    // home_to_setting() and home_to_album_tip_hide() must be called after this function.
    h = Home();
    h.scr = ui_obj_create();
    lv_obj_set_style_bg_opa(h.scr, LV_OPA_TRANSP, 0);
    lv_obj_clear_flag(h.scr, LV_OBJ_FLAG_SCROLLABLE);

    // status bar
    h.status = lv_obj_create(h.scr);
    // The 40 pixels left free at the left edge are where the record icon goes.
    lv_obj_set_size(h.status, lv_disp_get_hor_res(nullptr) - 40, lv_pct(20));
    lv_obj_set_style_bg_opa(h.status, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(h.status, 0, 0);
    lv_obj_set_style_pad_all(h.status, 0, 0);
    lv_obj_set_style_pad_column(h.status, 5, 0);
    lv_obj_clear_flag(h.status, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_flex_flow(h.status, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(h.status, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(h.status, LV_ALIGN_TOP_RIGHT, 0, 0);
    for (lv_obj_t **l : {&h.rec_label, &h.unrec_label}) {
        *l = ui_label_create(h.status);
        lv_obj_set_width(*l, LV_SIZE_CONTENT);
        hide_interface(*l);
    }
    h.wifi_close = status_icon("D:wifi_hotspot_close.png", true);
    show_interface(h.wifi_close);
    h.wifi_open = status_icon("D:wifi_hotspot_open.png", true);
    h.rear = status_icon("D:rear_icon_55x55.png", true);
    h.gps = status_icon("D:gps_locationed_icon.png", false);
    for (int i = 0; i < 4; ++i) {
        h.limits[i] = ui_label_create(h.status);
        lv_obj_set_width(h.limits[i], LV_SIZE_CONTENT);
        lv_label_set_recolor(h.limits[i], true);
        lv_obj_set_style_text_color(h.limits[i], lv_color_hex(0xFF0000), 0);
        hide_interface(h.limits[i]);
    }
    h.parking = status_icon("D:parking_icon_55x55.png", true);
    h.mic_on = status_icon("D:key_soundopen.png", true);
    h.mic_off = status_icon("D:key_soundclose.png", true);
    h.temp = lv_label_create(h.status);
    lv_obj_set_style_text_font(h.temp, &lv_font_montserrat_48, 0);
    lv_obj_set_style_text_color(h.temp, lv_color_hex(0xFF0000), 0);
    lv_label_set_text(h.temp, "0.0\xC2\xB0"
                              "C");
    hide_interface(h.temp);

    h.clock = ui_label_create(h.status);
    // The clock is a child of the row but must stay out of its flex layout, which would otherwise
    // override the alignment to the right edge.
    lv_obj_add_flag(h.clock, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_width(h.clock, lv_pct(40));
    lv_obj_set_style_text_align(h.clock, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align(h.clock, LV_ALIGN_RIGHT_MID, 0, 0);

    h.rec_icon = lv_img_create(h.scr);
    lv_img_set_src(h.rec_icon, "D:icon_rec_red.png");
    // The position is worked out once from the status bar's place at this moment, so the bar must
    // already be sized and aligned. A later move of the bar would not take the icon along.
    lv_obj_align_to(h.rec_icon, h.status, LV_ALIGN_OUT_LEFT_MID, -10, 0);
    hide_interface(h.rec_icon);

    // system-time warning and tip box
    h.time_warn = half_box(h.scr, 80, 50);
    h.time_warn_label = ui_label_create(h.time_warn);
    h.tip = half_box(h.scr, 60, 32);
    h.tip_label = ui_label_create(h.tip);
    // With recolouring on, the label reads # sequences in a tip as colour commands.
    lv_label_set_recolor(h.tip_label, true);
    h.tip_timer = lv_timer_create(sound_tip_timer_cb, kTipMs, nullptr);
    // A new timer starts counting at once; it has to rest until show_tip() needs it.
    lv_timer_pause(h.tip_timer);

    // speed-camera panel
    h.edog = half_box(h.scr, 100, 100);
    lv_obj_t *cam = lv_img_create(h.edog);
    lv_img_set_src(cam, "D:edog_open.png");
    lv_obj_align(cam, LV_ALIGN_CENTER, -350, -100);
    h.edog_sign = lv_img_create(h.edog);
    lv_img_set_src(h.edog_sign, "D:edog_120kilometer.png");
    lv_obj_align(h.edog_sign, LV_ALIGN_CENTER, -150, 0);
    for (lv_obj_t **l : {&h.edog_speed, &h.edog_distance}) {
        *l = lv_label_create(h.edog);
        lv_label_set_text(*l, "");
        lv_obj_set_style_text_font(*l, &ui_font_60, 0);
        lv_obj_set_style_text_color(*l, lv_color_hex(UI_WHITE), 0);
        lv_obj_set_style_text_align(*l, LV_TEXT_ALIGN_CENTER, 0);
    }
    lv_obj_align(h.edog_speed, LV_ALIGN_CENTER, 150, -50);
    lv_obj_align(h.edog_distance, LV_ALIGN_CENTER, 150, 50);

    // emergency progress bar
    h.urgent = lv_bar_create(h.scr);
    lv_obj_set_size(h.urgent, lv_pct(100), lv_pct(15));
    lv_obj_align(h.urgent, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_set_style_bg_color(h.urgent, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(h.urgent, UI_HALF_OPA, 0);
    lv_obj_set_style_radius(h.urgent, 0, 0);
    lv_obj_set_style_bg_color(h.urgent, lv_color_hex(0xFF3811), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(h.urgent, 178, LV_PART_INDICATOR);
    lv_obj_set_style_radius(h.urgent, 0, LV_PART_INDICATOR);
    lv_obj_set_style_anim_time(h.urgent, 500, 0);
    lv_bar_set_value(h.urgent, 0, LV_ANIM_OFF);
    h.urgent_label = ui_label_create(h.urgent);
    lv_obj_set_width(h.urgent_label, LV_SIZE_CONTENT);
    lv_obj_align(h.urgent_label, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_add_event_cb(h.urgent, urgent_end_event_cb, LV_EVENT_DRAW_POST_END, nullptr);
    hide_interface(h.urgent);

    // key bar: camera switch and microphone-on start hidden
    h.keybar = ui_iconbtn_box(h.scr, kKeyIcons, home_keybox_event_cb);
    // Matches the fresh state: with no rear camera and mic at 0, the microphone-off key is the one
    // to show in this place.
    hide_interface(key_button(kSwitch));
    hide_interface(key_button(kMicOn));

    // notice screens and the album tip
    h.n_parking = notice_create("D:enter_parking.png", -10);
    h.n_timelapse = notice_create("D:enter_timelapse.png", -10);
    h.n_move = notice_create("D:enter_timelapse.png", -10);
    h.n_shutdown = notice_create("D:close_imge_small.png", -20);
    h.album_tip = album_tip_page();

    h.clock_timer = lv_timer_create(clock_timer_cb, kClockPeriodMs, nullptr);
    // Called once by hand so that the clock and the warning are right from the start and not only
    // after the first period. All widgets it touches exist by now.
    clock_timer_cb(h.clock_timer);
    home_langue_update();
}

// Sets the fixed texts again after a change of language. A tip on display keeps its old text until
// the next tip.
void home_langue_update(void)
{
    ui_screen_record("home_langue_update");
    if (!h.scr)
        return;
    set_text(h.rec_label, "IDS_DS_RECORD_EX");
    set_text(h.unrec_label, "IDS_DS_UNRECORDED");
    set_text(h.urgent_label, "IDS_DS_EMERGENCY_STR");
    set_text(h.time_warn_label, "IDS_DS_SYSTEM_TIME_DEFAULT");
    set_text(h.album_tip_label, "IDS_DS_ENTER_PLAYBACK_TIP");
    notice_labels();
    for (int i = 0; i < 4; ++i)
        set_text(h.limits[i], kLimitKeys[i]);
    show_filming(h.filming);
}

// Loading a screen this way does not delete the one it replaces, so the notices and the album tip
// can be shown again later.
void home_show(void)
{
    ui_screen_record("home_show");
    if (h.scr)
        lv_disp_load_scr(h.scr);
}

lv_obj_t *get_home_parent_obj(void) { return h.scr; }
lv_obj_t *get_parking_parent_obj(void) { return h.n_parking.scr; }

void home_to_album(ui_action_cb_t cb)
{
    ui_screen_record("home_to_album");
    h.album_cb = cb;
}

void home_to_setting(ui_action_cb_t cb)
{
    ui_screen_record("home_to_setting");
    h.setting_cb = cb;
}

void home_filming_state(int on)
{
    ui_screen_record("home_filming_state", std::to_string(on));
    show_filming(on);
}

int home_get_filming_state(void) { return h.filming; }

// Report that recording has stopped. Ordinary stops are ignored; after try_enter_album() this is
// the step that opens the album. The waiting flag is cleared before the callback, so a second
// report does not open it twice.
void home_record_stop(void)
{
    ui_screen_record("home_record_stop");
    if (h.waiting_album != 1) {
        LV_LOG_USER("home_record_stop, not waiting for enter alumb.");
        return;
    }
    button_set_switch(1);
    h.waiting_album = 0;
    if (h.album_cb) {
        LV_LOG_USER("Waiting enter alumb, record stopped.");
        h.album_cb();
    } else {
        LV_LOG_ERROR("Waiting enter alumb, no callback function.");
    }
}

void home_wifi_status_update(int on)
{
    ui_screen_record("home_wifi_status_update", std::to_string(on));
    if (on) {
        show_interface(h.wifi_open);
        hide_interface(h.wifi_close);
    } else {
        hide_interface(h.wifi_open);
        show_interface(h.wifi_close);
    }
}

void home_gps_locating(void)
{
    ui_screen_record("home_gps_locating");
    show_interface(h.gps);
}

void home_gps_none(void)
{
    ui_screen_record("home_gps_none");
    hide_interface(h.gps);
}

// Shows one limit label at most. Index 2 shows limits[1], the 120 km/h text; 0 or a value outside
// 1 to 4 clears them all.
void home_speed_limit(int index)
{
    ui_screen_record("home_speed_limit", std::to_string(index));
    for (lv_obj_t *l : h.limits)
        hide_interface(l);
    if (index >= 1 && index <= 4)
        show_interface(h.limits[index - 1]);
}

void home_edog_warning_set(uint32_t speed, uint32_t limit, uint32_t distance)
{
    if (!h.edog)
        return;
    static const uint32_t steps[] = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    uint32_t sign = 120;
    // Picks the smallest sign that is not below the limit: 0 gives 20, 60 gives 60, 65 gives 70,
    // and anything above 110 keeps 120.
    for (uint32_t s : steps)
        if (limit < s + 1) {
            sign = s;
            break;
        }
    char src[40];
    snprintf(src, sizeof src, "D:edog_%ukilometer.png", unsigned(sign));
    lv_img_set_src(h.edog_sign, src);
    lv_label_set_text_fmt(h.edog_speed, "%u km/h", unsigned(speed));
    lv_label_set_text_fmt(h.edog_distance, "%u m", unsigned(distance));
}

// Takes a 32-byte record in the machine's own byte order: speed at 8, limit at 12, distance as a
// double at 24. A null record counts as all zeros and still opens the panel, with sign 20.
void home_edog_ctrl_show(const uint8_t *record32)
{
    ui_screen_record("home_edog_ctrl_show", hex32(record32));
    uint8_t r[32] = {0};
    if (record32)
        memcpy(r, record32, sizeof r);
    uint32_t speed, limit;
    double distance;
    // Copied byte by byte because the buffer has no guaranteed alignment for these types.
    memcpy(&speed, r + 8, 4);
    memcpy(&limit, r + 12, 4);
    memcpy(&distance, r + 24, 8);
    // The voice belongs to the change from hidden to shown, so this test must come before
    // show_interface(). Further records only update the figures.
    if (interface_is_hide(h.edog))
        audio_play_public("audo_edog_warning_start.aac");
    home_edog_warning_set(speed, limit, distance_of(distance));
    show_interface(h.edog);
}

void home_edog_warning_hide(void)
{
    ui_screen_record("home_edog_warning_hide");
    // Plays the end voice only if the panel was showing, so repeated calls stay silent.
    if (h.edog && !interface_is_hide(h.edog))
        audio_play_public("audo_edog_warning_end.aac");
    hide_interface(h.edog);
}

// With a rear camera the camera switch takes the microphone key's place in the key bar, so the
// state is shown in the status bar instead. Without one this does nothing.
void home_audiao_icon_show(void)
{
    if (h.rear_connected != 1)
        return;
    if (h.mic) {
        show_interface(h.mic_on);
        hide_interface(h.mic_off);
    } else {
        show_interface(h.mic_off);
        hide_interface(h.mic_on);
    }
}

void home_audiao_icon_hide(void)
{
    hide_interface(h.mic_on);
    hide_interface(h.mic_off);
}

// The visible camera switch serves as the sign that a rear camera is connected. In that case the
// keys stay as they are, and h.mic is kept for home_camera_backup_disconnect() to choose the right
// key.
void home_sound_icon_update(int on)
{
    h.mic = on ? 1 : 0;
    refresh_mic_icons();
    if (!h.keybar)
        return;
    if (interface_is_hide(key_button(kSwitch))) {
        if (h.mic) {
            show_interface(key_button(kMicOn));
            hide_interface(key_button(kMicOff));
        } else {
            hide_interface(key_button(kMicOn));
            show_interface(key_button(kMicOff));
        }
    } else {
        LV_LOG_USER("camera backup connect");
    }
}

void home_init_camera_backup_connect(void)
{
    h.showing_rear = 0;
    h.rear_connected = 1;
    show_interface(h.rear);
    show_tip("IDS_DS_REAR_CAM_CONNECT");
    show_interface(key_button(kSwitch));
    hide_interface(key_button(h.mic ? kMicOn : kMicOff));
}

void home_camera_backup_connect(void)
{
    ui_screen_record("home_camera_backup_connect");
    // Must be set before home_audiao_icon_show(), which returns at once without a rear camera.
    h.rear_connected = 1;
    audio_play("audo_ahd_plugin_rec.aac");
    home_audiao_icon_show();
    home_init_camera_backup_connect();
}

// The same final state as home_camera_backup_connect(), but without the voice and the tip.
void camera_backup_alway_connect(void)
{
    ui_screen_record("camera_backup_alway_connect");
    h.showing_rear = 0;
    h.rear_connected = 1;
    show_interface(h.rear);
    show_interface(key_button(kSwitch));
    hide_interface(key_button(h.mic ? kMicOn : kMicOff));
    home_audiao_icon_show();
}

void home_camera_backup_disconnect(void)
{
    ui_screen_record("home_camera_backup_disconnect");
    audio_play("audo_ahd_plug_out.aac");
    h.showing_rear = 0;
    h.rear_connected = 0;
    hide_interface(h.rear);
    show_tip("IDS_DS_REAR_CAM_DISCONNECT");
    hide_interface(key_button(kSwitch));
    show_interface(key_button(h.mic ? kMicOn : kMicOff));
    home_audiao_icon_hide();
}

// Emergency recording by request from outside the key bar. The first call brings up the home
// screen and the progress bar; a call while the timer exists only restarts the timeout and sends
// the media request again. Without filming it does nothing.
void urgent_video_start(void)
{
    ui_screen_record("urgent_video_start");
    if (h.filming != 1 || !h.urgent)
        return;
    if (!h.urgent_timer) {
        LV_LOG_USER("---------------urgent_video_start in---------------");
        button_set_switch(0);
        home_show();
        if (interface_is_hide(h.urgent)) {
            new_urgent_timer();
            audio_play("audo_emerge_start.aac");
            lv_bar_set_value(h.urgent, 0, LV_ANIM_OFF);
            hide_interface(h.keybar);
            show_interface(h.urgent);
            ipc_send_ctrl("md_screen_off", 41);
            ipc_send_ctrl("md_keyctrl", 313);
            ipc_send_ctrl("md_media", 200);
        }
        lv_refr_now(nullptr);
    } else {
        LV_LOG_USER("==========urgent_video_start in=========");
        new_urgent_timer();
        ipc_send_ctrl("md_media", 200);
    }
}

// Takes progress as JSON with a step and a total. Step 0 sets the range and later steps only move
// the bar: after a step 0 with total 10, step 3 fills 30 percent. LVGL holds a step beyond the
// total at the maximum.
void urgent_video_step(const char *text)
{
    ui_screen_record("urgent_video_step", text ? std::string("\"") + text + "\"" : "null");
    if (ui_msg_handle_stat() != 1) {
        LV_LOG_USER("msg handle status is error");
        return;
    }
    cJSON *root = text ? cJSON_Parse(text) : nullptr;
    if (!root) {
        LV_LOG_ERROR("JSON_PARSE ERROR");
        return;
    }
    const cJSON *s = cJSON_GetObjectItemCaseSensitive(root, "step");
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(root, "total");
    // The range is checked on the doubles, since a NaN or a value too large for 32 bits must not
    // reach the casts below.
    bool ok = cJSON_IsNumber(s) && cJSON_IsNumber(t) && std::isfinite(s->valuedouble) &&
              std::isfinite(t->valuedouble) && s->valuedouble >= 0 && t->valuedouble >= 0 &&
              s->valuedouble <= 2147483647.0 && t->valuedouble <= 2147483647.0;
    if (!ok) {
        LV_LOG_ERROR("emergency progress without a step and a total of zero or more: %s", text);
        cJSON_Delete(root);
        return;
    }
    // Copied out before cJSON_Delete(), because s and t point into the tree it frees.
    uint32_t step = uint32_t(s->valuedouble);
    int32_t total = int32_t(t->valuedouble);
    cJSON_Delete(root);
    if (!h.urgent)
        return;
    if (step == 0)
        lv_bar_set_range(h.urgent, 0, total);
    lv_bar_set_value(h.urgent, int32_t(step), LV_ANIM_OFF);
}

// Ends an emergency recording, whether reported from outside or by the timeout: stops the timer,
// empties the bar and brings back the key bar.
void urgent_video_stop(void)
{
    ui_screen_record("urgent_video_stop");
    if (ui_msg_handle_stat() != 1)
        return;
    int64_t now = time_second();
    // Swallows a repeated stop and clears the mark, so that the one after it counts again: calls
    // in seconds 100, 101 and 101 are run, ignored and run. Whole seconds are compared, so the
    // real gap can be little more than one second.
    if (h.last_stop != 0 && now - h.last_stop < 2) {
        h.last_stop = 0;
        return;
    }
    h.last_stop = now;
    if (h.urgent_timer) {
        lv_timer_del(h.urgent_timer);
        h.urgent_timer = nullptr;
    }
    if (h.urgent) {
        hide_interface(h.urgent);
        lv_bar_set_value(h.urgent, 0, LV_ANIM_OFF);
    }
    show_interface(h.keybar);
    // The time-lapse notice stays on display, without the end voice and with the buttons left as
    // they are. Otherwise the home screen is loaded unless an app status is set.
    if (!is_active(h.n_timelapse.scr)) {
        button_set_switch(1);
        audio_play("audo_emerge_end.aac");
        if (!get_app_cur_status())
            home_show();
    }
}

void parking_open(void) { show_interface(h.parking); }
void parking_close(void) { hide_interface(h.parking); }

void home_to_album_tip_hide(void)
{
    ui_screen_record("home_to_album_tip_hide");
    h.album_tip_flag = 0;
}

// 1 hides the warning and 0 shows it; other values change nothing. The effect lasts until the next
// clock tick, which decides for itself.
void hide_time_tip(int hide)
{
    ui_screen_record("hide_time_tip", std::to_string(hide));
    if (!h.time_warn)
        return;
    if (hide == 1) {
        hide_interface(h.time_warn);
    } else if (hide == 0) {
        LV_LOG_USER("show default time");
        show_interface(h.time_warn);
    }
}

void home_show_timelapse_shutdown_tip(int flag)
{
    ui_screen_record("home_show_timelapse_shutdown_tip", std::to_string(flag));
    if (flag <= 0)
        return;
    // Room for the longest 64-bit number: a sign, 19 digits and the end mark.
    char stored[21];
    memset(stored, 0, sizeof stored);
    getSqlConfigStrValue("Parking time", stored, int(sizeof stored));
    // strtoll rather than atoll: a number past the 64-bit range is held at its limit
    int64_t secs = int64_t(strtoll(stored, nullptr, 10) / 1000);
    // The stored time is in milliseconds, so "90500" gives 90 s. It is shown as UTC, without a
    // shift to local time. An empty entry gives 0, the start of 1970.
    struct tm t;
    char when[40] = {0};
    if (kz_gmtime64(secs, &t) == 0)
        strftime(when, sizeof when, "%d-%m-%Y_%H:%M:%S", &t);
    const char *head = lang("IDS_DS_POWEROFF_TIMELAPSE_SHUTDOWN_TEMP");
    char text[256];
    snprintf(text, sizeof text, "%s %s", head ? head : "", when);
    show_tip_text(text);
    // Clears the stored request so that the message is not asked for again.
    sql_database_update("timelapse shutdown message", 0);
}

void home_show_parking_tip(int flag)
{
    ui_screen_record("home_show_parking_tip", std::to_string(flag));
    if (flag <= 0)
        return;
    audio_play("new_parking_vedio.aac");
    show_tip("IDS_DS_NEW_PARKING_VIDEO");
    sql_database_update("parking.video", 0);
}

// Unlike the time-lapse and motion notices, this one starts no timer to go home.
void home_show_enter_parking_tip(void)
{
    ui_screen_record("home_show_enter_parking_tip");
    if (h.n_parking.scr)
        lv_disp_load_scr(h.n_parking.scr);
    audio_play("five_minutes_enter_parking_mode.aac");
}

void home_show_enter_timeLapse_tip(void)
{
    ui_screen_record("home_show_enter_timeLapse_tip");
    if (h.n_timelapse.scr) {
        lv_disp_load_scr(h.n_timelapse.scr);
        return_home_after(kNoticeReturnMs);
    }
    audio_play("enter_Timelapse_mode.aac");
}

void home_show_enter_moveDetect_tip(void)
{
    ui_screen_record("home_show_enter_moveDetect_tip");
    if (h.n_move.scr) {
        lv_disp_load_scr(h.n_move.scr);
        return_home_after(kNoticeReturnMs);
    }
}

void home_show_enter_shutdown_tip(void)
{
    ui_screen_record("home_show_enter_shutdown_tip");
    if (h.n_shutdown.scr) {
        lv_disp_load_scr(h.n_shutdown.scr);
        // The loop below blocks this thread, so the notice has to be drawn now or it would appear
        // only afterwards.
        lv_refr_now(nullptr);
    }
    // Plays the voice three times with 2 s before the second and the third, so the call takes at
    // least 4 s.
    for (int i = 0; i < 3; ++i) {
        if (i)
            msSleep(2000);
        audio_play("audo_power_off.aac");
    }
}

void shutdown_logo_show(void)
{
    ui_screen_record("shutdown_logo_show");
    if (h.scr) {
        lv_obj_t *old = h.poweroff;
        h.poweroff = ui_obj_create();
        lv_obj_t *img = lv_img_create(h.poweroff);
        lv_img_set_src(img, "D:close_imge_small.png");
        lv_obj_center(img);
        // The new screen is loaded before the old one is deleted, since on a repeated call the old
        // one may be the active screen and LVGL must not lose that.
        lv_disp_load_scr(h.poweroff);
        if (old)
            lv_obj_del(old);
    }
    audio_play_ack("audo_power_off.aac", 311);
}

} // extern "C"
