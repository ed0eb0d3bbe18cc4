// The SD-card pages: removed, no card, format question, formatting with its
// progress bar, the warnings and the format success; and the SD-card screen
// state that the emergency key, the app heartbeat and the power decision
// consult.
#include <cstring>

#include "ipc_connect.h"
#include "ui_audio.h"
#include "ui_common.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"
#include "ui_sdcard.h"

namespace {

// Kept apart from Pages so that ui_sdcard_reset can clear the state while the built pages stay
// usable. The flag format_ended lets the end of a format be handled once per run;
// setting_sdcard_format clears it.
struct State {
    int screen = 0;  // 1 while a card page owns the screen or the card is out
    int removed = 0; // the removal was shown (never cleared)
    bool format_ended = false;
};
State g;

// All pointers are null until ui_sdcard_widget fills them, which is why the operations test them
// before use. The question and the warning page each serve several reports, so their labels change
// with the report.
struct Pages {
    lv_obj_t *removed = nullptr, *removed_label = nullptr;
    lv_obj_t *none = nullptr, *none_label = nullptr;
    lv_obj_t *question = nullptr, *question_label = nullptr, *format_btn_label = nullptr;
    lv_obj_t *formatting = nullptr, *formatting_label = nullptr, *bar = nullptr;
    lv_obj_t *warning = nullptr, *warning_label = nullptr, *warning_back = nullptr;
    lv_obj_t *success = nullptr, *success_label = nullptr;
};
Pages p;

// One page operation of the storage module's card reports.
const ui_sdcard_op kOps[] = {
    {"sdcard_removed_play", "audo_card_out.aac", 300, UI_SD_PAGE_REMOVED, nullptr, -1, -1},
    {"sdcard_none", "audo_insert_card.aac", UI_ACK_NONE, UI_SD_PAGE_NONE, nullptr, -1, 1},
    {"sdcard_format", "audo_card_need_format.aac", UI_ACK_NONE, UI_SD_PAGE_QUESTION, "IDS_DS_MSG_FORMAT_SD_CARD", -1,
     1},
    {"sdcard_exist_other_file", "audo_card_other_files.aac", UI_ACK_NONE, UI_SD_PAGE_QUESTION,
     "IDS_DS_SD_CARD_EXIST_OTHER_FILE", -1, 1},
    {"sdcard_format_fail", "audo_card_format_fail.aac", UI_ACK_NONE, UI_SD_PAGE_WARNING,
     "IDS_DS_FORMAT_FAIL_PLEASE_CHANGE_SDCARD", 1, 1},
    {"sdcard_damage", "audo_card_error.aac", UI_ACK_NONE, UI_SD_PAGE_WARNING, "IDS_DS_SD_CARD_DAMAGE", 0, 1},
    {"sdcard_low_class", "audo_card_class_low.aac", UI_ACK_NONE, UI_SD_PAGE_WARNING, "IDS_DS_SD_CARD_LOW_CLASS", 0, 1},
    {"sdcard_low_capacity", "audo_card_storage_low.aac", UI_ACK_NONE, UI_SD_PAGE_WARNING, "IDS_DS_SD_CARD_LOW_CAPACITY",
     0, 1},
    {"sdcard_slow", "audo_card_slow.aac", UI_ACK_NONE, UI_SD_PAGE_WARNING, "IDS_DS_SLOW_CARD", 1, 0},
    {"sdcard_detected_upgrade_package", nullptr, UI_ACK_NONE, UI_SD_PAGE_NOTHING, nullptr, -1, -1},
};

// UI_SD_PAGE_NONE is the real no-card page, while UI_SD_PAGE_NOTHING reaches the default and gives
// null, which run_op takes as "leave the screen alone".
lv_obj_t *page_of(int page)
{
    switch (page) {
    case UI_SD_PAGE_REMOVED: return p.removed;
    case UI_SD_PAGE_NONE: return p.none;
    case UI_SD_PAGE_QUESTION: return p.question;
    case UI_SD_PAGE_WARNING: return p.warning;
    case UI_SD_PAGE_FORMATTING: return p.formatting;
    case UI_SD_PAGE_SUCCESS: return p.success;
    default: return nullptr;
    }
}

// A key without a translation blanks the label, so no null text reaches LVGL.
void set_lang(lv_obj_t *label, const char *key)
{
    if (!label)
        return;
    const char *t = lang(key);
    lv_label_set_text(label, t ? t : "");
}

// Carries out one row of kOps: prompt, label, back button, page, state. For "sdcard_slow" it plays
// audo_card_slow.aac, sets the IDS_DS_SLOW_CARD text, shows the back button (back is 1), loads the
// warning page and sets the state to 0. A name without a row is recorded and nothing else happens.
void run_op(const char *name)
{
    ui_screen_record(name);
    const ui_sdcard_op *op = nullptr;
    for (const auto &o : kOps)
        if (strcmp(o.name, name) == 0)
            op = &o;
    if (!op)
        return;
    // A null prompt means silence. Only the removal row carries an acknowledge number, 300, and so
    // takes the audio_play_ack path.
    if (op->prompt) {
        if (op->ack != UI_ACK_NONE)
            audio_play_ack(op->prompt, op->ack);
        else
            audio_play(op->prompt);
    }
    // The text is set before the page is loaded, so the shared page does not come up with the
    // words of an earlier report.
    if (op->page == UI_SD_PAGE_QUESTION)
        set_lang(p.question_label, op->label);
    if (op->page == UI_SD_PAGE_WARNING) {
        set_lang(p.warning_label, op->label);
        // Positive shows the button and 0 hides it. Each warning row must choose, because the page
        // is shared: after sdcard_slow the button would otherwise still be visible for
        // sdcard_damage.
        if (op->back > 0)
            show_interface(p.warning_back);
        else if (op->back == 0)
            hide_interface(p.warning_back);
    }
    if (lv_obj_t *page = page_of(op->page))
        lv_disp_load_scr(page);
    // -1 keeps the state as it was, as in the removal and upgrade-package rows.
    if (op->state_after >= 0)
        set_sdcar_cur_status(op->state_after);
}

void home_timer_cb(lv_timer_t *t)
{
    (void)t;
    home_show();
}

// Runs at the end of each drawn part of the bar, hence many times during one animation. It acts
// only when the format is not yet finished, the formatting page is on screen and the bar is full,
// then swaps to the success page.
void format_sucess_event_cb(lv_event_t *e)
{
    if (g.format_ended || lv_scr_act() != p.formatting || !ui_bar_filled(e))
        return;
    // Set before anything else so that later draw events of the same run return at once and the
    // prompt and timer are not repeated.
    g.format_ended = true;
    audio_play("audo_card_format_done.aac");
    lv_disp_load_scr(p.success);
    lv_timer_t *t = lv_timer_create(home_timer_cb, 2000, nullptr);
    // With a repeat count of 1 LVGL deletes the timer after its single run, 2000 ms from now, so
    // no handle has to be kept.
    lv_timer_set_repeat_count(t, 1);
    set_sdcar_cur_status(0);
    LV_LOG_USER("format end");
}

void format_btn_cb(lv_event_t *e)
{
    (void)e;
    setting_sdcard_format();
}

// Handler of the warning page's back button: goes home first, then sends md_screen_off a one-byte
// 0 and a control message.
void sd_slow_event_cb(lv_event_t *e)
{
    (void)e;
    home_show();
    uint8_t off = 0;
    ipc_send_data("md_screen_off", 308, &off, 1);
    ipc_send_ctrl("md_screen_off", 319);
}

} // namespace

// The table is static, so the caller must not free it; count may be null.
const ui_sdcard_op *ui_sdcard_ops(int *count)
{
    if (count)
        *count = int(sizeof kOps / sizeof kOps[0]);
    return kOps;
}

lv_obj_t *ui_sdcard_page(int page) { return page_of(page); }

// A null name is treated as an empty one and, like an unknown name, gives null. Known parts are
// null as well before ui_sdcard_widget.
lv_obj_t *ui_sdcard_part(const char *name)
{
    std::string n = name ? name : "";
    if (n == "bar")
        return p.bar;
    if (n == "back")
        return p.warning_back;
    if (n == "warning_label")
        return p.warning_label;
    if (n == "question_label")
        return p.question_label;
    // What is stored is the button's label; the button itself is its parent.
    if (n == "format_button")
        return p.format_btn_label ? lv_obj_get_parent(p.format_btn_label) : nullptr;
    return nullptr;
}

int ui_sdcard_removed() { return g.removed; }

// Leaves the page pointers alone, and is the only place that clears the removal flag.
void ui_sdcard_reset() { g = State(); }

extern "C" {

void ui_sdcard_widget(void)
{
    ui_screen_record("ui_sdcard_widget");
    p = Pages();
    p.removed = ui_image_page("D:sdcard_fail.png", &p.removed_label);
    p.none = ui_image_page("D:sdcard.png", &p.none_label);
    p.question = ui_image_page("D:sdcard_format.png", &p.question_label);
    // Returns the label inside the new button, so the alignment below has to go to the label's
    // parent.
    p.format_btn_label = ui_strbtn_create(p.question, format_btn_cb);
    lv_obj_align(lv_obj_get_parent(p.format_btn_label), LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    p.formatting = ui_image_page("D:sdcard.png", &p.formatting_label);
    p.bar = ui_progress_bar(p.formatting, 500);
    // The end of the format is detected from the drawn bar and not from the value set, so the
    // success page waits until the animation has visibly arrived.
    lv_obj_add_event_cb(p.bar, format_sucess_event_cb, LV_EVENT_DRAW_PART_END, nullptr);
    p.warning = ui_image_page("D:sdcar_copy.png", &p.warning_label);
    p.warning_back = ui_iconbtn_create(p.warning, "D:key_back.png", sd_slow_event_cb);
    lv_obj_align(p.warning_back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    p.success = ui_obj_create();
    lv_obj_t *img = lv_img_create(p.success);
    lv_img_set_src(img, "D:sdcard_succeed.png");
    // A tenth of the page height above the centre, which leaves room for the label that starts at
    // 55 percent from the top.
    lv_obj_align(img, LV_ALIGN_CENTER, 0, lv_pct(-10));
    p.success_label = ui_label_create(p.success);
    lv_obj_align(p.success_label, LV_ALIGN_TOP_MID, 0, lv_pct(55));
}

void sdcard_update_langue(void)
{
    ui_screen_record("sdcard_update_langue");
    set_lang(p.removed_label, "IDS_DS_POWEROFF_SDOUT");
    set_lang(p.none_label, "IDS_DS_NO_CARD");
    // The question and warning labels get their default texts here; run_op sets the right one
    // again at the next report.
    set_lang(p.question_label, "IDS_DS_MSG_FORMAT_SD_CARD");
    set_lang(p.format_btn_label, "IDS_DS_FORMAT");
    set_lang(p.formatting_label, "IDS_DS_FORMATING");
    set_lang(p.warning_label, "IDS_DS_FORMAT_FAIL_PLEASE_CHANGE_SDCARD");
    set_lang(p.success_label, "IDS_DS_FORMAT_SUCCEED");
}

lv_obj_t *get_sd_remove_page_obj(void) { return p.removed; }

int get_sdcar_cur_status(void) { return g.screen; }

void set_sdcar_cur_status(int v)
{
    ui_screen_record("set_sdcar_cur_status", std::to_string(v));
    g.screen = v;
}

void sdcard_removed_play(void)
{
    run_op("sdcard_removed_play");
    // From here on sdcard_insert ignores a card that is put back.
    g.removed = 1;
}

void sdcard_none(void) { run_op("sdcard_none"); }
void sdcard_format(void) { run_op("sdcard_format"); }
void sdcard_exist_other_file(void) { run_op("sdcard_exist_other_file"); }
void sdcard_format_fail(void) { run_op("sdcard_format_fail"); }
void sdcard_damage(void) { run_op("sdcard_damage"); }
void sdcard_low_class(void) { run_op("sdcard_low_class"); }
void sdcard_low_capacity(void) { run_op("sdcard_low_capacity"); }
void sdcard_slow(void) { run_op("sdcard_slow"); }
void sdcard_detected_upgrade_package(void) { run_op("sdcard_detected_upgrade_package"); }

// The order of the checks matters: factory status first, then an earlier removal, and only after
// both is md_media told about the card.
void sdcard_insert(void)
{
    ui_screen_record("sdcard_insert");
    if (factory_get_status())
        return;
    LV_LOG_USER("sdcar no->in");
    if (g.removed)
        return; // the removal ends in power-off
    ipc_send_ctrl("md_media", 210);
    // Goes home only if a card page had claimed the screen. After sdcard_none the state is 1 and
    // the page is left; with state 0 the user stays on the current screen.
    if (g.screen != 0)
        home_show();
    set_sdcar_cur_status(0);
}

void setting_sdcard_format(void)
{
    ui_screen_record("setting_sdcard_format");
    LV_LOG_USER("format start");
    ipc_send_ctrl("md_storage", 70);
    // Must be cleared before the new run draws its bar, or the flag from an earlier format would
    // keep the success page from appearing.
    g.format_ended = false;
    if (p.formatting) {
        lv_disp_load_scr(p.formatting);
        // Jumps to 0 without animation so that a repeated format does not start from the old full
        // bar. The next line animates to 90 only; the last 10 are left for sdcard_format_sucess,
        // so the bar cannot fill before success is reported.
        lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
        lv_bar_set_value(p.bar, 90, LV_ANIM_ON);
        // Draws the page now instead of waiting for the next refresh of the LVGL timer.
        lv_refr_now(nullptr);
    }
    set_sdcar_cur_status(1);
}

void sdcard_format_sucess(void)
{
    ui_screen_record("sdcard_format_sucess");
    // Moving to 100 leads to format_sucess_event_cb, which changes the page. If another page is on
    // screen by then, the callback returns early and no success page is loaded, but the message
    // and the state change below still take place.
    if (p.bar)
        lv_bar_set_value(p.bar, 100, LV_ANIM_ON);
    ipc_send_ctrl("md_media", 210);
    set_sdcar_cur_status(0);
}

} // extern "C"
