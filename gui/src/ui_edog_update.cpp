// The speed-camera database update: a progress page while the speed-camera
// module updates from the card, then a success or failure page that returns
// to the home screen.
#include "ui_edog_update.h"
#include "ui_common.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

// Walks an update through three prebuilt pages. The start call loads the progress page and runs
// its bar to 90; the success call only sends the bar on to 100, and the bar's own draw event then
// loads the success page once it is full. Failure loads its page directly. Both end pages go home
// through a two-second timer. Until the pages are built, the calls show nothing.
struct Pages {
    lv_obj_t *updating = nullptr, *bar = nullptr, *fail = nullptr, *success = nullptr;
};
Pages p;
// Keeps later draws of the full bar from loading the success page and starting the timer again;
// each start clears it.
bool g_ended = false;

// The speed-camera image 10% above the centre, the fixed text 5 pixels under it.
lv_obj_t *edog_page(const char *text)
{
    lv_obj_t *scr = ui_obj_create();
    lv_obj_t *img = lv_img_create(scr);
    lv_img_set_src(img, "D:edog_snap.png");
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(-10));
    lv_obj_t *l = ui_label_create(scr);
    lv_label_set_text(l, text);
    lv_obj_align_to(l, img, LV_ALIGN_OUT_BOTTOM_MID, 0, 5);
    return scr;
}

void home_timer_cb(lv_timer_t *t)
{
    (void)t;
    home_show();
}

void home_after_2s()
{
    lv_timer_t *t = lv_timer_create(home_timer_cb, 2000, nullptr);
    // After its single run LVGL deletes the timer itself, so no handle is kept.
    lv_timer_set_repeat_count(t, 1);
}

void update_sucess_event_cb(lv_event_t *e)
{
    // The screen check ignores the bar once another page, such as the failure page, has taken
    // over.
    if (g_ended || lv_scr_act() != p.updating || !ui_bar_filled(e))
        return;
    g_ended = true;
    lv_disp_load_scr(p.success);
    home_after_2s();
    LV_LOG_USER("updated end");
}

} // namespace

lv_obj_t *ui_edog_update_page(const char *name)
{
    std::string n = name ? name : "";
    if (n == "updating")
        return p.updating;
    if (n == "bar")
        return p.bar;
    if (n == "fail")
        return p.fail;
    if (n == "success")
        return p.success;
    return nullptr;
}

extern "C" {

void ui_edog_update_widget(void)
{
    ui_screen_record("ui_edog_update_widget");
    p.updating = edog_page("Speed camera data is updating...");
    p.bar = ui_progress_bar(p.updating, 500);
    lv_obj_add_event_cb(p.bar, update_sucess_event_cb, LV_EVENT_DRAW_PART_END, nullptr);
    p.fail = edog_page("Update failed");
    p.success = edog_page("Update success");
}

void edog_update_start(void)
{
    ui_screen_record("edog_update_start");
    g_ended = false;
    if (!p.updating)
        return;
    lv_disp_load_scr(p.updating);
    // Dropping to 0 without animation makes a second run climb from empty instead of moving from
    // where the last one ended.
    lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
    lv_bar_set_value(p.bar, 90, LV_ANIM_ON);
    lv_refr_now(nullptr);
}

void edog_update_sucess(void)
{
    ui_screen_record("edog_update_sucess");
    if (p.bar)
        lv_bar_set_value(p.bar, 100, LV_ANIM_ON);
}

void edog_update_fail(void)
{
    ui_screen_record("edog_update_fail");
    if (!p.fail)
        return;
    lv_disp_load_scr(p.fail);
    home_after_2s();
}

} // extern "C"
