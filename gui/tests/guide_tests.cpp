// The first-run guide's clock page: the field editor, the clock it sets (the
// seconds recorded, the stored texts, the end of the guide), a clock that
// cannot be set, and the factory reset to its reboot or its failure page.
#include <cjson/cJSON.h>

#include <cstring>
#include <ctime>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_clock_set.h"
#include "kz_fb0.h"
#include "ui_control.h"
#include "ui_guide.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

using guitest::GuiTest;
using guitest::has;
using guitest::joined;
using guitest::Sent;

namespace {

// The "parameter" of a setting record, "" when the text is no such record.
std::string parameter_of(const std::string &text, const char *name)
{
    cJSON *o = cJSON_Parse(text.c_str());
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(o, "name");
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "parameter");
    std::string out =
        cJSON_IsString(n) && cJSON_IsString(v) && std::string(n->valuestring) == name ? v->valuestring : "";
    cJSON_Delete(o);
    return out;
}

class Guide : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        ui_dashcam_run(); // the screens; the first-run flag stays set
        clear_sent();
    }
    // A key as the key module sends it, then the press and the release.
    void press(int key)
    {
        deliver(uint32_t(key + 1), nullptr, 0);
        run_lvgl(100);
    }
    void keys(const std::string &seq)
    {
        for (char c : seq)
            press(c == '0' ? 0 : c == '+' ? 1 : c == '-' ? 2 : 3);
    }
    std::string shown()
    {
        std::string t;
        for (int i = 0; i < 17; ++i)
            t += lv_label_get_text(ui_guide_page(("char" + std::to_string(i)).c_str()));
        return t;
    }
    // Seconds of a local time, as the clock page computes them.
    static int64_t seconds_of(int year, int mon, int day, int hour, int min)
    {
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        tm.tm_year = year - 1900;
        tm.tm_mon = mon - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = min;
        return kz_mktime64(&tm); // past 2038 on a 32-bit time_t too
    }
    std::string commands() { return kztest::readFile(kz_command_log_path()); }
    const Sent *find(const std::string &des, uint32_t id, const std::string &in = "")
    {
        static Sent s;
        for (auto &x : sent())
            if (x.des == des && x.id == id && x.payload.find(in) != std::string::npos) {
                s = x;
                return &s;
            }
        return nullptr;
    }
};

} // namespace

TEST_F(Guide, EditorKeys)
{
    // keys: 0 next field, + plus, - minus; from the default 2024-10-01 00:00
    struct Case {
        const char *name, *keys, *shown;
    } cases[] = {
        {"default", "", "2024-10-01  00:00"},
        {"month plus wraps to 1", "0+++", "2024-01-01  00:00"},
        {"month minus from 1 gives 12",
         "0---------"
         "-",
         "2024-12-01  00:00"},
        {"hour minus from 0 gives 23", "000-", "2024-10-01  23:00"},
        {"minute minus from 0 gives 59", "0000-", "2024-10-01  00:59"},
        {"minute plus from 59 gives 0", "0000-+", "2024-10-01  00:00"},
        {"hour plus from 23 gives 0", "000-+", "2024-10-01  00:00"},
        {"year plus up to 2028", "++++", "2028-10-01  00:00"},
        {"year plus from 2028 gives 2023", "+++++", "2023-10-01  00:00"},
        {"year minus from 2023 gives 2028", "--", "2028-10-01  00:00"},
        {"day minus from 1 gives the month's last", "00-", "2024-10-31  00:00"},
        {"day 31 then April shows 30", "00-0000------", "2024-04-30  00:00"},
        {"February of 2024 has 29 days", "0--------0-", "2024-02-29  00:00"},
        {"February of 2025 has 28 days", "+0--------0-", "2025-02-28  00:00"},
        {"29 February then 2025 shows 28", "0--------0-000+", "2025-02-28  00:00"},
        {"day plus past the last gives 1", "0--------0-+", "2024-02-01  00:00"},
        {"next field wraps to the year", "00000+", "2025-10-01  00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_guide_reset();
        setting_system_time_show(); // first run: the default time, not the clock's
        ASSERT_EQ(lv_scr_act(), ui_guide_page("time"));
        keys(c.keys);
        EXPECT_EQ(shown(), c.shown);
    }
    // the selected field's characters are accent-coloured, the rest white
    ui_guide_reset();
    setting_system_time_show();
    keys("0");
    EXPECT_EQ(ui_guide_time_selected(), 1);
    for (int i = 0; i < 17; ++i) {
        lv_color_t col = lv_obj_get_style_text_color(ui_guide_page(("char" + std::to_string(i)).c_str()), 0);
        EXPECT_EQ(lv_color_to32(col) & 0xFFFFFF, (i == 5 || i == 6) ? uint32_t(0x00C0FF) : uint32_t(0xFFFFFF)) << i;
    }
    EXPECT_TRUE(log->contains("time string:2024-10-01  00:00"));
    // and so on the panel: accent pixels where the month is drawn
    lv_refr_now(nullptr);
    std::string dir = std::string(KZ_BINARY_DIR) + "/gui_pages";
    kztest::run("mkdir -p '" + dir + "'");
    EXPECT_EQ(kz_fb0_save_png((dir + "/time_page.png").c_str(), 1, 0), 0);
    kz_fb0_geometry geo;
    ASSERT_EQ(kz_fb0_get_geometry(&geo), 0);
    std::vector<uint32_t> panel(size_t(geo.xres) * geo.yres);
    ASSERT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
    // upright x, y is panel (y, 959 - x); count accent and white pixels per character cell
    auto count = [&](int i, uint32_t rgb) {
        lv_area_t a;
        lv_obj_get_coords(ui_guide_page(("char" + std::to_string(i)).c_str()), &a);
        int n = 0;
        for (int y = a.y1; y <= a.y2; ++y)
            for (int x = a.x1; x <= a.x2; ++x)
                n += (panel[size_t(959 - x) * geo.xres + size_t(y)] & 0xFFFFFF) == rgb;
        return n;
    };
    EXPECT_GT(count(5, 0x00C0FF), 20); // the month, accent
    EXPECT_EQ(count(5, 0xFFFFFF), 0);
    EXPECT_GT(count(0, 0xFFFFFF), 20); // the year, white
    EXPECT_EQ(count(0, 0x00C0FF), 0);
}

TEST_F(Guide, ConfirmSetsTheClockAndEndsTheGuide)
{
    setting_system_time_show();
    keys("+0+00+0+"); // 2025-11-01 01:01
    EXPECT_EQ(shown(), "2025-11-01  01:01");
    clear_sent();
    press(3);
    int64_t secs = seconds_of(2025, 11, 1, 1, 1);
    EXPECT_NE(commands().find("clock: settimeofday " + std::to_string(secs) + "\n"), std::string::npos) << commands();
    // the program's wall clock went back to it, the host's did not
    EXPECT_GE(kz_clock_wall_s(), secs);
    EXPECT_LT(kz_clock_wall_s(), int64_t(time(nullptr)) - 86400);
    // the RTC is written by a thread of its own
    EXPECT_TRUE(kztest::waitUntil([&] { return commands().find("board: set_rtc_time") != std::string::npos; }, 60000));

    // a set time is no default time; the guide is done
    const Sent *warn = find("md_config", 103, "Default time warn");
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(parameter_of(warn->payload, "Default time warn"), "0");
    EXPECT_EQ(need_show_def_time_warn(), 0);
    const Sent *reset = find("md_config", 103, "factory.reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(parameter_of(reset->payload, "factory.reset"), "1");
    auto ids = sent_ids();
    for (const char *want :
         {"md_storage:78", "md_edog:90", "md_config:107", "md_config:101", "md_ui:318", "md_screen_off:41"})
        EXPECT_TRUE(has(ids, want)) << want << " in " << joined(ids);
    for (uint32_t id : {107u, 101u}) {
        const Sent *q = find("md_config", id);
        ASSERT_NE(q, nullptr);
        EXPECT_NE(q->payload.find("\"Wi-Fi\""), std::string::npos);
        EXPECT_NE(q->payload.find("\"Default time warn\""), std::string::npos);
    }
    auto cl = calls();
    EXPECT_TRUE(has(cl, "hide_time_tip(1)")) << joined(cl);
    EXPECT_TRUE(has(cl, "home_show()")) << joined(cl);
    EXPECT_FALSE(has(cl, "setting_system_show()"));
    EXPECT_EQ(factory_get_status(), 0);
    EXPECT_EQ(is_first_boot(), 1);
    EXPECT_EQ(ui_msg_handle_stat(), 1);
}

TEST_F(Guide, DefaultTimeAndTheSettingsPage)
{
    // confirming the untouched default time stores the warning
    setting_system_time_show();
    press(3);
    const Sent *warn = find("md_config", 103, "Default time warn");
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(parameter_of(warn->payload, "Default time warn"), "1");
    EXPECT_EQ(need_show_def_time_warn(), 1);
    EXPECT_NE(commands().find("clock: settimeofday " + std::to_string(seconds_of(2024, 10, 1, 0, 0))),
              std::string::npos);

    // from the settings the page starts at the clock's local time and
    // returns to the settings
    ASSERT_EQ(factory_get_status(), 0);
    ASSERT_EQ(kz_clock_set_wall_s(seconds_of(2026, 3, 4, 5, 6)), 0);
    setting_system_time_show();
    EXPECT_EQ(shown(), "2026-03-04  05:06");
    clear_sent();
    press(3);
    EXPECT_TRUE(has(calls(), "setting_system_show()")) << joined(calls());
    EXPECT_FALSE(has(calls(), "home_show()"));
    auto ids = sent_ids();
    EXPECT_FALSE(has(ids, "md_storage:78"));
    EXPECT_TRUE(has(ids, "md_ui:318"));
    EXPECT_TRUE(has(ids, "md_screen_off:41"));
    // a clock year outside 2024 to 2039 shows 2024
    ASSERT_EQ(kz_clock_set_wall_s(seconds_of(2041, 7, 8, 9, 10)), 0);
    setting_system_time_show();
    EXPECT_EQ(shown(), "2024-07-08  09:10");
}

TEST_F(Guide, AClockThatCannotBeSetKeepsThePage)
{
    ASSERT_EQ(kz_clock_set_refused(1), 0);
    setting_system_time_show();
    keys("+");
    clear_sent();
    press(3);
    EXPECT_TRUE(log->contains("Set system datatime error!"));
    EXPECT_EQ(lv_scr_act(), ui_guide_page("time"));
    EXPECT_EQ(factory_get_status(), 1);
    EXPECT_EQ(is_first_boot(), 0);
    for (auto &s : sent())
        EXPECT_FALSE(s.des == "md_config" || s.id == 318 || s.id == 41 || s.id == 78) << s.des << ":" << s.id;
    EXPECT_FALSE(has(calls(), "home_show()"));
    EXPECT_FALSE(has(calls(), "hide_time_tip(1)"));
    // once the clock can be set the same confirm ends the guide
    ASSERT_EQ(kz_clock_set_refused(0), 0);
    press(3);
    EXPECT_EQ(factory_get_status(), 0);
    EXPECT_TRUE(has(calls(), "home_show()"));
}

TEST_F(Guide, FactoryResetToTheReboot)
{
    pass_first_run();
    setting_factory_reset();
    EXPECT_TRUE(has(sent_ids(), "md_config:105"));
    EXPECT_EQ(lv_scr_act(), ui_guide_page("reset"));
    lv_obj_t *bar = ui_guide_page("reset_bar");
    run_lvgl(2000);
    EXPECT_EQ(lv_bar_get_value(bar), 90);
    EXPECT_EQ(lv_scr_act(), ui_guide_page("reset")); // 90%: waits for the module
    // the configuration module is done: the clock goes back to the default
    clear_sent();
    deliver(105, nullptr, 0);
    EXPECT_NE(commands().find("clock: settimeofday " + std::to_string(seconds_of(2024, 10, 1, 0, 0))),
              std::string::npos);
    EXPECT_EQ(lv_bar_get_value(bar), 100);
    run_lvgl(1200); // the fill, drawn
    EXPECT_EQ(lv_scr_act(), ui_guide_page("reset_ok"));
    EXPECT_TRUE(log->contains("reset end"));
    bool prompt = false;
    for (auto &s : sent())
        prompt = prompt || (s.id == 217 && s.payload.find("audo_factory_restart_device.aac") != std::string::npos);
    EXPECT_TRUE(prompt);
    EXPECT_EQ(commands().find("cmd: reboot"), std::string::npos);
    EXPECT_EQ(ui_loop_running(), 1);
    run_lvgl(2100);
    EXPECT_NE(commands().find("cmd: reboot"), std::string::npos); // recorded, never run
    EXPECT_EQ(ui_loop_running(), 0);                              // the program ends
}

TEST_F(Guide, FactoryResetFailureAndTheRestartVariant)
{
    pass_first_run();
    setting_factory_reset();
    deliver(106, nullptr, 0);
    EXPECT_EQ(lv_scr_act(), ui_guide_page("reset_fail"));
    clear_sent();
    press(0);
    EXPECT_TRUE(has(calls(), "home_show()")) << joined(calls());
    // 105 with 1: the restart prompt with the reboot acknowledgement, the bar untouched
    setting_factory_reset();
    run_lvgl(1200);
    clear_sent();
    deliver(105, nullptr, 1);
    EXPECT_TRUE(has(sent_ids(), "md_media:217/9")) << joined(sent_ids());
    EXPECT_EQ(lv_bar_get_value(ui_guide_page("reset_bar")), 90);
}
