// The factory test screens: both variants' MMI pages, the result texts, the
// key test before all pass, the manual sequence's sends and colours, and the
// GPS check to its verdict.
#include <cstring>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_fb0.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_factory.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

using guitest::GuiTest;
using guitest::has;
using guitest::joined;

namespace {

// One result per line as KEY:value=P, with F for a failure. The back, up, down and enter cells
// have no entry here, so this text alone cannot complete the page.
const char kAllPass[] = "VERSION:V1.2=P\nDATE:2024-10-01=P\nSKU:K1=P\nGSENSOR_X:1=P\nGSENSOR_Y:2=P\n"
                        "GSENSOR_Z:3=P\nTIME:59=P\nPWR_KEY:1=P\nBAT_VOL:4.1=P\nACC:1=P\nBAT_NTC:30=P\n"
                        "SDCARD:32G=P\nWIFI:1=P\nGPS:1=P\nADAS:1=P\nSPEECH:1=P\nMIC_SPK:1=P\nBAT_CHG:1=P\n";

// The helpers look parts up by name through ui_factory_part(), so a test must build the factory
// screen before it uses them. A part that the variant lacks gives a null pointer, as bar0 does in
// variant 0.
class Factory : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        pass_first_run();
    }
    // Keys 0 to 3 arrive as message ids 1 to 4. The message alone does not click: LVGL has to run
    // for a while to read the press and then the release.
    void press(int key)
    {
        deliver(uint32_t(key + 1), nullptr, 0);
        run_lvgl(100);
    }
    static std::string text(const char *part) { return lv_label_get_text(lv_obj_get_child(ui_factory_part(part), 0)); }
    static bool green(const char *part) { return lv_obj_has_state(ui_factory_part(part), LV_STATE_CHECKED); }
    static bool hidden(const char *part) { return interface_is_hide(ui_factory_part(part)); }
    static uint32_t rgb(lv_obj_t *o) { return lv_color_to32(lv_obj_get_style_bg_color(o, 0)) & 0xFFFFFF; }
    // The 100-byte GPS record: (satellite, strength) pairs, then the fix flag.
    static std::string gps_record(const std::vector<std::pair<int32_t, int32_t>> &sats, int32_t fixed,
                                  size_t size = 100)
    {
        // The full 100 bytes are filled first and cut to size at the end, so the flag at 96 can be
        // written even for a short record. Twelve pairs of 8 bytes end exactly at 96, hence the
        // limit of 12 in the loop.
        std::string r(100, '\0');
        for (size_t i = 0; i < sats.size() && i < 12; ++i) {
            memcpy(&r[i * 8], &sats[i].first, 4);
            memcpy(&r[i * 8 + 4], &sats[i].second, 4);
        }
        memcpy(&r[96], &fixed, 4);
        return r.substr(0, size);
    }
};

} // namespace

TEST_F(Factory, BothVariantsAndTheMmiPage)
{
    for (int variant : {0, 1}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        // Called directly because the loop needs the screen rebuilt; through messages 347 and 348
        // it is built once.
        ui_factory_widget(variant);
        clear_sent();
        deliver(342, nullptr, 0);
        EXPECT_EQ(lv_scr_act(), ui_factory_part("mmi"));
        auto ids = sent_ids();
        EXPECT_TRUE(has(ids, "md_gsensor:400")) << joined(ids);
        EXPECT_TRUE(has(ids, "md_config:400"));
        bool mic = false;
        for (auto &s : sent())
            mic = mic || (s.des == "md_media" && s.id == 213 && s.len == 1 && s.payload == "0");
        EXPECT_TRUE(mic);
        EXPECT_TRUE(hidden("spk"));
        // initial texts; time and mode start green
        EXPECT_EQ(text("version"), "Ver:");
        EXPECT_EQ(text("chg"), "MIC");
        EXPECT_EQ(text("mode"), "SMTMMI");
        EXPECT_TRUE(green("time"));
        EXPECT_TRUE(green("mode"));
        EXPECT_FALSE(green("version"));
        // the key cells lie under the four key points
        lv_obj_update_layout(ui_factory_part("mmi"));
        const char *keys[4] = {"back", "up", "down", "enter"};
        for (int k = 0; k < 4; ++k) {
            lv_area_t a;
            lv_obj_get_coords(ui_factory_part(keys[k]), &a);
            // LVGL turns key k into a touch at ui_button_points[k]. If that point lay outside its
            // cell, the key would hit another cell or none. The area's edges belong to it.
            EXPECT_TRUE(ui_button_points[k].x >= a.x1 && ui_button_points[k].x <= a.x2 &&
                        ui_button_points[k].y >= a.y1 && ui_button_points[k].y <= a.y2)
                << keys[k];
        }
        // the colour bars exist with variant 1 only, hidden for the MMI test
        if (variant == 1) {
            const uint32_t colours[3] = {0xFF0000, 0x0000FF, 0x00FF00};
            for (int i = 0; i < 3; ++i) {
                lv_obj_t *b = ui_factory_part(("bar" + std::to_string(i)).c_str());
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(rgb(b), colours[i]);
                EXPECT_TRUE(interface_is_hide(b));
            }
        } else {
            EXPECT_EQ(ui_factory_part("bar0"), nullptr);
        }
    }
}

TEST_F(Factory, ResultTexts)
{
    // The cell shows at most 31 characters: "SKU:" takes 4, which leaves room for 27 of the 40.
    const std::string longv(40, 'x');
    // The text before "=" is shown, and P turns the cell green. The version cell also drops its
    // tag, so VERSION:V1.2 shows V1.2, but a line too short to hold the tag and its colon is shown
    // as it is.
    struct Case {
        const char *name;
        std::string text;
        const char *cell;
        std::string shown;
        bool green;
    } cases[] = {
        {"version passed", "VERSION:V1.2=P\n", "version", "V1.2", true},
        {"version line shorter than its tag", "VERSION=P\n", "version", "VERSION", true},
        {"version without a result", "VERSION:\n", "version", "", false},
        {"failed item", "DATE:2024-10-01=F\n", "date", "DATE:2024-10-01", false},
        {"long line: 31 characters", "SKU:" + longv + "=P\n", "sku", "SKU:" + longv.substr(0, 27), true},
        {"missing key: empty", "DATE:1=P\n", "sku", "", false},
        {"line without a line feed", "BAT_VOL:4.1=P", "bat", "BAT_VOL:4.1", true},
        {"among other lines", "ACC:0=F\nGSENSOR_Y:0.5=P\nWIFI:x=P\n", "gy", "GSENSOR_Y:0.5", true},
        {"charge key on the MIC cell", "BAT_CHG:1=P\n", "chg", "BAT_CHG:1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_factory_widget(0);
        deliver(342, nullptr, 0);
        deliver_text(343, c.text);
        EXPECT_EQ(text(c.cell), c.shown);
        EXPECT_EQ(green(c.cell), c.green);
    }
}

TEST_F(Factory, AllPassOnlyAfterTheKeysThenTheManualSequence)
{
    deliver(347, nullptr, 0);
    deliver(342, nullptr, 0);
    deliver_text(343, kAllPass);
    EXPECT_EQ(ui_factory_step(), 0); // the key cells are still red
    EXPECT_FALSE(hidden("version"));
    for (int k = 0; k < 4; ++k)
        press(k);
    for (const char *k : {"back", "up", "down", "enter"})
        EXPECT_TRUE(green(k)) << k;
    // Green keys do not move the sequence on by themselves; the step changes when a result text
    // arrives with everything passed, hence the second delivery.
    EXPECT_EQ(ui_factory_step(), 0);
    deliver_text(343, kAllPass);
    ASSERT_EQ(ui_factory_step(), 1);
    EXPECT_TRUE(hidden("version"));
    EXPECT_TRUE(hidden("back"));
    // Two cells are used again in the manual sequence: down names the test and runs it, enter
    // confirms it and goes on to the next.
    EXPECT_FALSE(hidden("down"));
    EXPECT_EQ(text("down"), "MIC_TEST");
    EXPECT_EQ(text("enter"), "IS PASS?");
    clear_sent();
    press(2); // the microphone step has no action
    for (auto &s : sent())
        EXPECT_EQ(s.id, 217u);

    lv_obj_t *mmi = ui_factory_part("mmi");
    press(3);
    EXPECT_EQ(text("down"), "LED TEST");
    clear_sent();
    press(2);
    EXPECT_TRUE(has(sent_ids(), "md_storage:377")) << joined(sent_ids());
    clear_sent();
    press(3);
    EXPECT_TRUE(has(sent_ids(), "md_factory:377"));
    EXPECT_EQ(text("down"), "LCD TEST");
    // Each press moves to the next colour, and the fourth proves that blue is followed by red
    // again.
    for (uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFF0000u}) {
        press(2);
        EXPECT_EQ(rgb(mmi), colour);
        EXPECT_EQ(lv_obj_get_style_bg_opa(mmi, 0), LV_OPA_COVER);
    }
    clear_sent();
    press(3);
    EXPECT_TRUE(has(sent_ids(), "md_media:211"));
    EXPECT_EQ(rgb(mmi), 0xFFFFFFu);
    EXPECT_EQ(lv_obj_get_style_bg_opa(mmi, 0), 51);
    EXPECT_EQ(text("down"), "SWITCH");
    std::vector<uint32_t> cams;
    for (int i = 0; i < 3; ++i) {
        clear_sent();
        press(2);
        // The click that goes with a key press is filtered out, which leaves the camera choice:
        // 222 first, then 220, then 222 again.
        for (auto &s : sent())
            if (s.des == "md_media" && s.id != 217)
                cams.push_back(s.id);
    }
    EXPECT_EQ(cams, std::vector<uint32_t>({222, 220, 222}));
    press(3);
    EXPECT_TRUE(hidden("down"));
    EXPECT_EQ(text("enter"), "PASS");
    // The steps run from 1 for the microphone through LED, LCD and camera switch to 5, the final
    // PASS.
    EXPECT_EQ(ui_factory_step(), 5);
}

TEST_F(Factory, LcdStepOfTheBarVariant)
{
    deliver(348, nullptr, 0);
    deliver(342, nullptr, 0);
    for (int k = 0; k < 4; ++k)
        press(k);
    // The keys are already green this time, so one result text is enough to reach step 1.
    deliver_text(343, kAllPass);
    ASSERT_EQ(ui_factory_step(), 1);
    press(3);
    press(3);
    ASSERT_EQ(text("down"), "LCD TEST");
    press(2);
    for (const char *b : {"bar0", "bar1", "bar2"})
        EXPECT_FALSE(hidden(b)) << b;
    press(3);
    for (const char *b : {"bar0", "bar1", "bar2"})
        EXPECT_TRUE(hidden(b)) << b;
}

TEST_F(Factory, GpsCheckToSuccessOrFail)
{
    deliver(347, nullptr, 0);
    // The last three numbers are the time limit in seconds, the least strength that counts and the
    // number of satellites needed.
    deliver_text(340, "0 30 35 4");
    EXPECT_EQ(lv_scr_act(), ui_factory_part("gps_page"));
    EXPECT_EQ(text("result_bar"), "WAIT");
    // three strong satellites are not enough
    std::string rec = gps_record({{3, 40}, {7, 35}, {9, 50}, {12, 34}, {14, 0}}, 0);
    deliver(341, rec.data(), int(rec.size()));
    EXPECT_EQ(lv_label_get_text(lv_obj_get_child(ui_factory_part("col0.top"), 0)), std::string("40"));
    EXPECT_EQ(lv_label_get_text(lv_obj_get_child(ui_factory_part("col0.bottom"), 0)), std::string("3"));
    lv_obj_update_layout(ui_factory_part("gps_page"));
    // The bar's parent is the full column, the 100 % against which the heights below are measured.
    // The tolerance of 1 allows for rounding.
    lv_coord_t colh = lv_obj_get_height(lv_obj_get_parent(ui_factory_part("col0.bar")));
    EXPECT_NEAR(lv_obj_get_height(ui_factory_part("col0.bar")), colh * 48 / 100, 1); // 40 x 60 / 50 %
    EXPECT_NEAR(lv_obj_get_height(ui_factory_part("col4.bar")), colh / 100, 1);      // no signal: 1 %, black
    EXPECT_EQ(rgb(ui_factory_part("col4.bar")), 0u);
    EXPECT_EQ(rgb(ui_factory_part("col0.bar")), 0xFFFFFFu);
    run_lvgl(29000);
    EXPECT_EQ(text("result_bar"), "WAIT"); // not before 30 s
    clear_sent();
    run_lvgl(2000);
    EXPECT_EQ(std::string(lv_label_get_text(ui_factory_part("countdown"))), "0");
    EXPECT_EQ(text("result_bar"), "FAIL");
    EXPECT_EQ(rgb(ui_factory_part("result_bar")), 0xFF0000u);
    EXPECT_FALSE(ui_factory_gps_checking());
    EXPECT_FALSE(has(sent_ids(), "md_factory:379"));

    // a fourth strong one passes at the next check
    deliver_text(340, "0 30 35 4");
    EXPECT_TRUE(log->contains("ready show"));
    // 40, 35, 50 and 36 make four, so a strength equal to the limit of 35 has to count. In the
    // first record 34 fell just short and left three.
    rec = gps_record({{3, 40}, {7, 35}, {9, 50}, {12, 36}}, 0);
    deliver(341, rec.data(), int(rec.size()));
    clear_sent();
    run_lvgl(1100);
    EXPECT_EQ(text("result_bar"), "SUCCESS");
    EXPECT_EQ(rgb(ui_factory_part("result_bar")), 0x00FF00u);
    EXPECT_TRUE(has(sent_ids(), "md_factory:379")) << joined(sent_ids());
    EXPECT_FALSE(ui_factory_gps_checking());
}

TEST_F(Factory, GpsCheckWithoutLimitAndBadInput)
{
    deliver(347, nullptr, 0);
    // not four numbers: no check
    deliver_text(340, "0 30 35");
    EXPECT_FALSE(ui_factory_gps_checking());
    // 99 satellites: waits for ever, passes on a fix
    deliver_text(340, "1 5 30 99");
    EXPECT_TRUE(ui_factory_gps_checking());
    run_lvgl(20000);
    EXPECT_EQ(text("result_bar"), "WAIT");
    // The limit of 5 is not counted down with 99 satellites: after 20 s it is still shown
    // unchanged.
    EXPECT_EQ(std::string(lv_label_get_text(ui_factory_part("countdown"))), "5");
    // a short record reads as zero-filled: no fix, the later columns zero
    std::string rec = gps_record({{5, 44}, {6, 45}}, 1, 12);
    // Twelve bytes hold the first pair and the number 6 of the second, but neither its strength 45
    // nor the flag, which was 1 in the full record. Read as zero, the flag keeps the check
    // waiting.
    deliver(341, rec.data(), int(rec.size()));
    EXPECT_EQ(lv_label_get_text(lv_obj_get_child(ui_factory_part("col1.top"), 0)), std::string("0"));
    EXPECT_EQ(lv_label_get_text(lv_obj_get_child(ui_factory_part("col1.bottom"), 0)), std::string("6"));
    run_lvgl(3000);
    EXPECT_EQ(text("result_bar"), "WAIT");
    rec = gps_record({{5, 44}}, 1);
    clear_sent();
    deliver(341, rec.data(), int(rec.size()));
    run_lvgl(1100);
    EXPECT_EQ(text("result_bar"), "SUCCESS");
    EXPECT_TRUE(has(sent_ids(), "md_factory:379"));
}

// Both pages on the panel, saved as PNGs beside the test's build: red cells
// turn green as items pass; the chart's bars stand on their headers.
TEST_F(Factory, PagesOnThePanel)
{
    std::string dir = std::string(KZ_BINARY_DIR) + "/gui_pages";
    kztest::run("mkdir -p '" + dir + "'");
    // Filled by draw() and used by pixel(), so a page has to be drawn before a pixel is read;
    // otherwise the buffer would have no valid size.
    kz_fb0_geometry geo;
    auto pixel = [&](lv_obj_t *o) {
        lv_area_t a;
        lv_obj_get_coords(o, &a);
        std::vector<uint32_t> panel(size_t(geo.xres) * geo.yres);
        EXPECT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
        int x = a.x1 + 5, y = a.y1 + 5; // inside the border
        // The page lies rotated on the panel: page x runs backwards along the panel's rows, page y
        // along its columns. The page point (5, 5) is found in row 954, column 5.
        return panel[size_t(959 - x) * geo.xres + size_t(y)] & 0xFFFFFF;
    };
    auto draw = [&](const char *name) {
        // The whole screen is marked and redrawn at once, because the states just changed would
        // otherwise reach the frame buffer only when LVGL next refreshes.
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(nullptr);
        EXPECT_EQ(kz_fb0_save_png((dir + "/" + name + ".png").c_str(), 1, 0), 0);
        ASSERT_EQ(kz_fb0_get_geometry(&geo), 0);
    };
    deliver(347, nullptr, 0);
    deliver(342, nullptr, 0);
    deliver_text(343, "VERSION:V1.2=P\nDATE:2024-10-01=F\n");
    draw("factory_mmi");
    EXPECT_EQ(pixel(ui_factory_part("version")), 0x00FF00u);
    EXPECT_EQ(pixel(ui_factory_part("date")), 0xFF0000u);
    deliver_text(340, "0 30 35 4");
    std::string rec = gps_record({{3, 40}, {7, 35}, {9, 50}, {12, 20}}, 0);
    deliver(341, rec.data(), int(rec.size()));
    draw("factory_gps");
    EXPECT_EQ(pixel(ui_factory_part("col2.bar")), 0xFFFFFFu);
}
