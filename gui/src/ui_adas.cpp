// The ADAS warning overlay: lane departure, forward collision and
// stop-and-go warnings with their prompts; home returns three seconds after
// the last warning.
#include <cstring>

#include "kz_root.h"
#include "ui_audio.h"
#include "ui_common.h"
#include "ui_home.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

constexpr uint32_t kCheckMs = 300;
constexpr int64_t kHoldSeconds = 3;

// The when field holds the time in whole seconds of the last warning and counts only while active
// is 1. The image pointers are null until ui_adas_widget has built the screen.
struct Adas {
    lv_obj_t *scr = nullptr;
    lv_obj_t *left = nullptr, *right = nullptr, *fcws = nullptr;
    lv_timer_t *timer = nullptr;
    int32_t active = 0;
    int64_t when = 0;
};
Adas a;

lv_obj_t *warn_image(const char *src)
{
    lv_obj_t *img = lv_img_create(a.scr);
    lv_img_set_src(img, src);
    lv_obj_align(img, LV_ALIGN_TOP_LEFT, 0, 0);
    hide_interface(img);
    return img;
}

// Each new warning restarts the hold time, so a series of warnings keeps the overlay up until the
// last one has run out.
void mark_warning()
{
    a.active = 1;
    a.when = kz_clock_wall_s();
}

void adas_warn_hide()
{
    hide_interface(a.left);
    hide_interface(a.right);
    hide_interface(a.fcws);
    a.active = 0;
    home_show();
}

void adas_timer_cb(lv_timer_t *)
{
    // The difference must exceed three whole seconds: a warning marked at second 100 is still held
    // at 103 and ends at the first check from 104 on. Clearing active in adas_warn_hide makes
    // home_show run once per warning, not at each check.
    if (a.active && kz_clock_wall_s() - a.when > kHoldSeconds)
        adas_warn_hide();
}

} // namespace

extern "C" {

void ui_adas_reset(void) { a = Adas(); }

lv_obj_t *adas_part(const char *name)
{
    if (!name)
        return nullptr;
    if (strcmp(name, "screen") == 0)
        return a.scr;
    if (strcmp(name, "left") == 0)
        return a.left;
    if (strcmp(name, "right") == 0)
        return a.right;
    if (strcmp(name, "fcws") == 0)
        return a.fcws;
    return nullptr;
}

void ui_adas_widget(void)
{
    ui_screen_record("ui_adas_widget");
    a = Adas();
    a.scr = ui_obj_create();
    a.left = warn_image("D:icon_adas_ldws_left.png");
    a.right = warn_image("D:icon_adas_ldws_right.png");
    a.fcws = warn_image("D:icon_adas_fcws.png");
    a.timer = lv_timer_create(adas_timer_cb, kCheckMs, nullptr);
    lv_timer_ready(a.timer);
}

void adas_ldws_warn(int value)
{
    ui_screen_record("adas_ldws_warn", std::to_string(value));
    if (a.scr) {
        lv_disp_load_scr(a.scr);
        hide_interface(a.left);
        hide_interface(a.right);
        hide_interface(a.fcws);
        // Value 0 means left; any other value shows the right-hand picture.
        show_interface(value == 0 ? a.left : a.right);
    }
    audio_play("lane_departure.aac");
    mark_warning();
}

void adas_fcws_warn(int value)
{
    ui_screen_record("adas_fcws_warn", std::to_string(value));
    if (a.scr) {
        lv_disp_load_scr(a.scr);
        hide_interface(a.left);
        hide_interface(a.right);
        show_interface(a.fcws);
    }
    audio_play("font_car_collision.aac");
    mark_warning();
}

void adas_stop_go_warn(int value)
{
    // Loads no screen, only plays the prompt. It still marks a warning, so home is shown once the
    // hold time has passed.
    ui_screen_record("adas_stop_go_warn", std::to_string(value));
    audio_play("font_car_start.aac");
    mark_warning();
}

} // extern "C"
