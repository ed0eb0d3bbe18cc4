// The SD-card pages by the storage module's reports, the formatting to its
// success page, the slow card's back key, the insert gate and the removal;
// and the speed-camera database update's pages.
#include <cstring>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_fb0.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_edog_update.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"
#include "ui_sdcard.h"

using guitest::GuiTest;
using guitest::has;
using guitest::joined;

namespace {

class Cards : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        pass_first_run();
    }
    void press(int key)
    {
        deliver(uint32_t(key + 1), nullptr, 0);
        run_lvgl(100);
    }
    // The prompts sent since the last clear, as "path/ack" ("path" without one).
    std::vector<std::string> prompts()
    {
        std::vector<std::string> v;
        for (auto &s : sent())
            if (s.des == "md_media" && s.id == 217 && s.payload.find("audo_button") == std::string::npos)
                v.push_back(s.payload + (s.ack != UI_ACK_NONE ? "/" + std::to_string(s.ack) : ""));
        return v;
    }
};

} // namespace

TEST_F(Cards, PagesOfTheCardReports)
{
    const std::string en = "/opt/dashcam/sounds/english/";
    struct Row {
        uint32_t id;
        uint32_t len; // the parameter of 77
        const char *prompt;
        int page; // UI_SD_PAGE_NOTHING: the screen does not change
        const char *label_part, *label_key;
        int back;  // 1 shown, 0 hidden, -1 not on the page
        int state; // SD-card screen state after it, -1 unchanged
    } rows[] = {
        {76, 0, "audo_insert_card.aac", UI_SD_PAGE_NONE, nullptr, nullptr, -1, 1},
        {77, 0, "audo_card_need_format.aac", UI_SD_PAGE_QUESTION, "question_label", "IDS_DS_MSG_FORMAT_SD_CARD", -1, 1},
        {84, 0, "audo_card_other_files.aac", UI_SD_PAGE_QUESTION, "question_label", "IDS_DS_SD_CARD_EXIST_OTHER_FILE",
         -1, 1},
        {79, 0, "audo_card_format_fail.aac", UI_SD_PAGE_WARNING, "warning_label",
         "IDS_DS_FORMAT_FAIL_PLEASE_CHANGE_SDCARD", 1, 1},
        {80, 0, "audo_card_error.aac", UI_SD_PAGE_WARNING, "warning_label", "IDS_DS_SD_CARD_DAMAGE", 0, 1},
        {81, 0, "audo_card_class_low.aac", UI_SD_PAGE_WARNING, "warning_label", "IDS_DS_SD_CARD_LOW_CLASS", 0, 1},
        {82, 0, "audo_card_storage_low.aac", UI_SD_PAGE_WARNING, "warning_label", "IDS_DS_SD_CARD_LOW_CAPACITY", 0, 1},
        {83, 0, "audo_card_slow.aac", UI_SD_PAGE_WARNING, "warning_label", "IDS_DS_SLOW_CARD", 1, 0},
        {85, 0, nullptr, UI_SD_PAGE_NOTHING, nullptr, nullptr, -1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("id " + std::to_string(r.id));
        set_sdcar_cur_status(r.state == 1 ? 0 : 1); // so that the row's state shows as a change
        int before = get_sdcar_cur_status();
        lv_obj_t *shown = lv_scr_act();
        clear_sent();
        deliver(r.id, nullptr, int(r.len));
        auto p = prompts();
        if (r.prompt)
            EXPECT_EQ(p, std::vector<std::string>({en + r.prompt}));
        else
            EXPECT_TRUE(p.empty()) << joined(p);
        EXPECT_EQ(lv_scr_act(), r.page == UI_SD_PAGE_NOTHING ? shown : ui_sdcard_page(r.page));
        if (r.label_key) {
            EXPECT_STREQ(lv_label_get_text(ui_sdcard_part(r.label_part)), lang(r.label_key));
        }
        if (r.back >= 0) {
            EXPECT_EQ(!interface_is_hide(ui_sdcard_part("back")), r.back == 1);
        }
        EXPECT_EQ(get_sdcar_cur_status(), r.state < 0 ? before : r.state);
    }
    // the page's own texts
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(ui_sdcard_part("format_button"), 0)), lang("IDS_DS_FORMAT"));
}

TEST_F(Cards, FormattingUntilTheSuccessPageReturnsHome)
{
    deliver(77, nullptr, 0);
    ASSERT_EQ(lv_scr_act(), ui_sdcard_page(UI_SD_PAGE_QUESTION));
    clear_sent();
    press(3); // the format button, bottom right
    EXPECT_TRUE(has(sent_ids(), "md_storage:70")) << joined(sent_ids());
    EXPECT_EQ(lv_scr_act(), ui_sdcard_page(UI_SD_PAGE_FORMATTING));
    EXPECT_EQ(get_sdcar_cur_status(), 1);
    run_lvgl(3000);
    EXPECT_EQ(lv_bar_get_value(ui_sdcard_part("bar")), 90);
    EXPECT_EQ(lv_scr_act(), ui_sdcard_page(UI_SD_PAGE_FORMATTING)); // until the card is formatted
    clear_sent();
    deliver(70, nullptr, 0);
    EXPECT_TRUE(has(sent_ids(), "md_media:210"));
    EXPECT_EQ(get_sdcar_cur_status(), 0);
    run_lvgl(700); // the fill, drawn
    EXPECT_EQ(lv_scr_act(), ui_sdcard_page(UI_SD_PAGE_SUCCESS));
    EXPECT_EQ(prompts(), std::vector<std::string>({"/opt/dashcam/sounds/english/audo_card_format_done.aac"}));
    EXPECT_TRUE(log->contains("format end"));
    clear_sent();
    run_lvgl(1800);
    EXPECT_FALSE(has(calls(), "home_show()")); // not before 2 seconds
    run_lvgl(400);
    EXPECT_TRUE(has(calls(), "home_show()")) << joined(calls());
}

TEST_F(Cards, SlowCardStillHonoursEmergencyAndItsBackKeyReturnsHome)
{
    deliver(210, nullptr, 0); // recording
    deliver(83, nullptr, 0);
    EXPECT_EQ(get_sdcar_cur_status(), 0);
    clear_sent();
    deliver(200, nullptr, 0);
    EXPECT_TRUE(has(calls(), "urgent_video_start()")) << joined(calls());
    // a damaged card owns the screen: no emergency
    deliver(80, nullptr, 0);
    clear_sent();
    deliver(200, nullptr, 0);
    EXPECT_FALSE(has(calls(), "urgent_video_start()"));
    // the slow card's back key
    deliver(83, nullptr, 0);
    clear_sent();
    press(0);
    EXPECT_TRUE(has(calls(), "home_show()")) << joined(calls());
    auto s = sent();
    int i308 = -1, i319 = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].des == "md_screen_off" && s[i].id == 308) {
            i308 = int(i);
            EXPECT_EQ(s[i].len, 1);
            EXPECT_EQ(s[i].payload, std::string(1, '\0'));
        }
        if (s[i].des == "md_screen_off" && s[i].id == 319) {
            i319 = int(i);
            EXPECT_EQ(s[i].len, 0);
        }
    }
    ASSERT_GE(i308, 0);
    EXPECT_GT(i319, i308);
}

TEST_F(Cards, InsertGatesAndTheRemoval)
{
    // during the first run an inserted card does nothing
    factory_set_status(1);
    clear_sent();
    deliver(73, nullptr, 0);
    EXPECT_TRUE(sent().empty());
    factory_set_status(0);
    // after the no-card page: recording again and home
    deliver(76, nullptr, 0);
    clear_sent();
    deliver(73, nullptr, 0);
    EXPECT_TRUE(has(sent_ids(), "md_media:210"));
    EXPECT_TRUE(has(calls(), "home_show()"));
    EXPECT_EQ(get_sdcar_cur_status(), 0);
    // in normal operation: recording, no screen change
    clear_sent();
    deliver(73, nullptr, 0);
    EXPECT_TRUE(has(sent_ids(), "md_media:210"));
    EXPECT_FALSE(has(calls(), "home_show()"));

    // the removal: playback stopped, then the removed page and its prompt
    clear_sent();
    deliver(74, nullptr, 0);
    EXPECT_EQ(get_sdcar_cur_status(), 1);
    EXPECT_TRUE(has(sent_ids(), "md_media:205/75"));
    clear_sent();
    deliver(75, nullptr, 0);
    EXPECT_EQ(lv_scr_act(), ui_sdcard_page(UI_SD_PAGE_REMOVED));
    EXPECT_EQ(get_sd_remove_page_obj(), ui_sdcard_page(UI_SD_PAGE_REMOVED));
    EXPECT_EQ(prompts(), std::vector<std::string>({"/opt/dashcam/sounds/english/audo_card_out.aac/300"}));
    EXPECT_EQ(ui_sdcard_removed(), 1);
    // a card put back now starts no recording
    clear_sent();
    deliver(73, nullptr, 0);
    EXPECT_FALSE(has(sent_ids(), "md_media:210"));
    EXPECT_EQ(get_sdcar_cur_status(), 1);
    // the prompt played: the card is out, so power off
    clear_sent();
    deliver(300, nullptr, 0);
    EXPECT_TRUE(has(calls(), "shutdown_logo_show()")) << joined(calls());
    EXPECT_FALSE(has(sent_ids(), "md_all:9"));
}

TEST_F(Cards, SpeedCameraUpdate)
{
    deliver(95, nullptr, 0);
    lv_obj_t *bar = ui_edog_update_page("bar");
    EXPECT_EQ(lv_scr_act(), ui_edog_update_page("updating"));
    run_lvgl(2000);
    EXPECT_EQ(lv_bar_get_value(bar), 90);
    EXPECT_EQ(lv_scr_act(), ui_edog_update_page("updating"));
    deliver(96, nullptr, 0);
    run_lvgl(700);
    EXPECT_EQ(lv_scr_act(), ui_edog_update_page("success"));
    EXPECT_TRUE(log->contains("updated end"));
    clear_sent();
    run_lvgl(1800);
    EXPECT_FALSE(has(calls(), "home_show()"));
    run_lvgl(400);
    EXPECT_TRUE(has(calls(), "home_show()"));

    // a failure during the update replaces the page at once
    deliver(95, nullptr, 0);
    run_lvgl(200);
    clear_sent();
    deliver(97, nullptr, 0);
    EXPECT_EQ(lv_scr_act(), ui_edog_update_page("fail"));
    run_lvgl(1800);
    EXPECT_FALSE(has(calls(), "home_show()"));
    EXPECT_EQ(lv_scr_act(), ui_edog_update_page("fail"));
    run_lvgl(400);
    EXPECT_TRUE(has(calls(), "home_show()"));
    // the texts are fixed
    for (const char *page : {"updating", "fail", "success"}) {
        lv_obj_t *scr = ui_edog_update_page(page);
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(scr, 1)), std::string(page) == "updating"
                                                                      ? "Speed camera data is updating..."
                                                                  : std::string(page) == "fail" ? "Update failed"
                                                                                                : "Update success");
    }
}

namespace {

// The upright screen (960 x 376) as ARGB words.
std::vector<uint32_t> upright()
{
    kz_fb0_geometry g;
    EXPECT_EQ(kz_fb0_get_geometry(&g), 0);
    std::vector<uint32_t> panel(size_t(g.xres) * g.yres), out(size_t(960) * 376);
    EXPECT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
    for (int y = 0; y < 376; ++y)
        for (int x = 0; x < 960; ++x)
            out[size_t(y) * 960 + x] = panel[size_t(959 - x) * g.xres + y];
    return out;
}

// The rightmost column of row y whose pixel is the bar's indicator (the
// accent at opacity 178 over black), -1 when none.
int bar_end(const std::vector<uint32_t> &px, int y)
{
    int last = -1;
    for (int x = 0; x < 960; ++x) {
        uint32_t p = px[size_t(y) * 960 + x];
        int g = int((p >> 8) & 255), b = int(p & 255), r = int((p >> 16) & 255);
        if (r < 30 && g > 110 && g < 160 && b > 150 && b < 200)
            last = x;
    }
    return last;
}

bool white_in(const std::vector<uint32_t> &px, int x1, int y1, int x2, int y2)
{
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if ((px[size_t(y) * 960 + x] & 0xFFFFFF) == 0xFFFFFF)
                return true;
    return false;
}

} // namespace

// The progress pages on the panel: the bar at 90% of the width while the
// module works, the full page at the end; each page saved as a PNG beside
// the test's build.
TEST_F(Cards, ProgressPagesOnThePanel)
{
    std::string dir = std::string(KZ_BINARY_DIR) + "/gui_pages";
    kztest::run("mkdir -p '" + dir + "'");
    auto save = [&](const std::string &name) {
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(nullptr);
        EXPECT_EQ(kz_fb0_save_png((dir + "/" + name + ".png").c_str(), 1, 0), 0);
        return upright();
    };
    deliver(77, nullptr, 0);
    auto px = save("sd_format_question");
    EXPECT_TRUE(white_in(px, 300, 200, 660, 300)); // the question under the image
    deliver(77, nullptr, 1);
    run_lvgl(1000);
    px = save("sd_formatting");
    int end = bar_end(px, 350);
    EXPECT_NEAR(end, 960 * 90 / 100 - 1, 3);
    deliver(70, nullptr, 0);
    run_lvgl(700);
    px = save("sd_format_success");
    EXPECT_EQ(bar_end(px, 350), -1);
    EXPECT_TRUE(white_in(px, 300, 200, 660, 260)); // the label at 55% from the top
    deliver(83, nullptr, 0);
    save("sd_slow_card");
    deliver(95, nullptr, 0);
    run_lvgl(1000);
    px = save("edog_updating");
    EXPECT_NEAR(bar_end(px, 350), 960 * 90 / 100 - 1, 3);
    deliver(75, nullptr, 0);
    save("sd_removed");
}
