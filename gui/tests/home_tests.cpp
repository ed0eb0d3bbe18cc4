// The home screen, the ADAS overlay and the app-connection overlay, driven
// in-process through the key points and the link, on a manual platform
// clock: the key bar by state, the microphone, the rear camera, emergency
// recording, album entry, the speed camera, tips, notices and power-off; the
// three ADAS warnings and their return; the app's confirmation and heartbeat.
#include <cmath>
#include <cstring>
#include <functional>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_board.h"
#include "kz_clock_set.h"
#include "kz_common.h"
#include "kz_fb0.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_home.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

using guitest::GuiTest;
using guitest::Sent;

namespace {

// Prompts are sent with their full path; the two checks that compare a whole payload put this in
// front of the file name, while prompts() strips the directory.
const std::string kSounds = "/opt/dashcam/sounds/";

// The upright screen (960 x 376) as ARGB words.
std::vector<uint32_t> upright()
{
    // The checks here are EXPECT and not ASSERT because a function that returns a value cannot use
    // gtest's ASSERT macros.
    kz_fb0_geometry g;
    EXPECT_EQ(kz_fb0_get_geometry(&g), 0);
    std::vector<uint32_t> panel(size_t(g.xres) * g.yres), out(size_t(960) * 376);
    EXPECT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
    // The panel holds the picture turned by a quarter: upright x runs backwards along the panel's
    // rows and upright y along its columns. Upright (0, 0) is read from row 959, column 0, and
    // upright (959, 375) from row 0, column 375. The panel therefore needs at least 960 rows and
    // 376 columns.
    for (int y = 0; y < 376; ++y)
        for (int x = 0; x < 960; ++x)
            out[size_t(y) * 960 + x] = panel[size_t(959 - x) * g.xres + y];
    return out;
}

// Counts the pixels of an area whose red, green and blue each lie within tol of the wanted colour.
// LVGL areas include their x2 and y2, hence the <= in both loops. The area is clipped to the 960 x
// 376 screen, so one that lies wholly outside gives 0.
int count_colour(const std::vector<uint32_t> &px, const lv_area_t &a, uint32_t rgb, int tol = 24)
{
    int n = 0;
    for (int y = std::max<int>(a.y1, 0); y <= std::min<int>(a.y2, 375); ++y)
        for (int x = std::max<int>(a.x1, 0); x <= std::min<int>(a.x2, 959); ++x) {
            uint32_t p = px[size_t(y) * 960 + x];
            // The differences are taken as signed ints, since unsigned ones would wrap for a
            // darker pixel; the alpha byte is left out.
            int dr = int((p >> 16) & 255) - int((rgb >> 16) & 255), dg = int((p >> 8) & 255) - int((rgb >> 8) & 255),
                db = int(p & 255) - int(rgb & 255);
            // Each channel is judged by itself. For 0xFF3811 with a tolerance of 60, red may be
            // 195 to 255, green 0 to 116 and blue 0 to 77.
            if (std::abs(dr) <= tol && std::abs(dg) <= tol && std::abs(db) <= tol)
                ++n;
        }
    return n;
}

// Gives absolute screen coordinates as of the last layout pass. After a change, a redraw or
// lv_obj_update_layout() has to come first, or the old position is returned.
lv_area_t area_of(lv_obj_t *o)
{
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    return a;
}

// Looks at the object's own hidden flag and not at its parents or at which screen is active, so a
// visible child of a hidden bar still counts as shown. A null object counts as not shown.
bool shown(lv_obj_t *o) { return o && !lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN); }

// A missing label gives a text that matches no expected one, so the check fails with a readable
// message instead of a crash.
std::string label(lv_obj_t *l) { return l ? lv_label_get_text(l) : "<none>"; }

// The cast holds for images whose source is a path string, such as "D:edog_60kilometer.png"; an
// image set from a descriptor in memory must not be passed here.
std::string img_src(lv_obj_t *img)
{
    const void *s = img ? lv_img_get_src(img) : nullptr;
    return s ? static_cast<const char *>(s) : "";
}

// Builds the 32-byte payload of message 93: speed at byte 8, limit at byte 12 and the distance as
// a double at bytes 24 to 31, in the host's byte order. The other bytes are 0xEE and not zero, so
// that a reader using a wrong offset shows an odd value instead of a harmless 0.
std::vector<uint8_t> edog_record(uint32_t speed, uint32_t limit, double distance)
{
    std::vector<uint8_t> r(32, 0xEE);
    memcpy(r.data() + 8, &speed, 4);
    memcpy(r.data() + 12, &limit, 4);
    memcpy(r.data() + 24, &distance, 8);
    return r;
}

} // namespace

// Fixture for the tests below: it starts each one past the first-run pages, on a clock that moves
// through advance(), and with an empty list of sent messages. Tests put messages in with
// deliver(), press() or settings(), and read the outcome from the widgets, the sent messages, the
// recorded calls and the log.
class Screens : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // From here platform time stands still unless a test moves it, so the time limits checked
        // below do not depend on the speed of the machine.
        kz_clock_set_manual(0);
        pass_first_run();
        lv_refr_now(nullptr);
        // Drops what start-up and the first-run pages sent, so that a test's counts hold its own
        // messages alone.
        clear_sent();
    }
    void TearDown() override
    {
        // Leaves manual mode before the base class takes the GUI down, so that a wait on the
        // platform clock can end by itself.
        kz_clock_set_speed(1.0);
        GuiTest::TearDown();
    }
    // Platform time and LVGL's time move together.
    void advance(uint32_t ms, uint32_t step = 10)
    {
        // Runs in whole steps and rounds up: 25 ms at a step of 10 moves 30 ms. The step must not
        // be 0, or the loop would not end. Long waits use 50 or 100 ms to save passes, which makes
        // LVGL timers late by up to one step.
        for (uint32_t t = 0; t < ms; t += step) {
            // Both clocks move before the timers run, so that a callback sees the same elapsed
            // time whichever of the two it reads.
            kz_clock_advance_us(uint64_t(step) * 1000);
            lv_tick_inc(step);
            lv_timer_handler();
        }
    }
    // A key as the key module reports it: pressed, read and released.
    void press(int key)
    {
        // Keys 0 to 3 arrive as messages 1 to 4. The 100 ms after it give LVGL's input timer time
        // to see both the press and the release, as a click is complete only with the release.
        deliver(uint32_t(key + 1), nullptr, 0);
        advance(100);
    }
    // The key-bar buttons under the four key points (-1: none).
    std::vector<int> keys_shown()
    {
        // Hiding or showing a button moves its neighbours only at the next layout pass; without
        // this the search would hit the old positions.
        lv_obj_update_layout(lv_scr_act());
        std::vector<int> v;
        lv_obj_t *bar = home_part("keybar");
        for (int k = 0; k < 4; ++k) {
            lv_point_t p = ui_button_points[k];
            // The search returns the topmost clickable object at the point, which may be nested
            // inside a button or lie outside the bar altogether.
            lv_obj_t *hit = lv_indev_search_obj(lv_scr_act(), &p);
            // Climbs to the bar's direct child. An object outside the bar climbs past the top to
            // null, which becomes -1.
            while (hit && lv_obj_get_parent(hit) != bar)
                hit = lv_obj_get_parent(hit);
            // The number is the child's place in the bar with hidden children counted, so the
            // tables below depend on the order in which the bar's buttons are created.
            v.push_back(hit ? int(lv_obj_get_index(hit)) : -1);
        }
        return v;
    }
    // Picks the messages with this destination and id, in the order sent. They are copies, so a
    // result stays valid after clear_sent().
    std::vector<Sent> to(const std::string &des, uint32_t id)
    {
        std::vector<Sent> v;
        for (auto &s : sent())
            if (s.des == des && s.id == id)
                v.push_back(s);
        return v;
    }
    std::vector<std::string> prompts()
    {
        std::vector<std::string> v;
        // Keeps what follows the last slash. Without a slash rfind gives npos, and npos + 1 wraps
        // to 0, so the whole payload is kept.
        for (auto &s : to("md_media", 217))
            v.push_back(s.payload.substr(s.payload.rfind('/') + 1));
        return v;
    }
    // Searches the messages that write settings. The quotes are part of the search, so the value
    // "1" does not match "10"; name and value need only stand in the same message.
    bool stored(const std::string &name, const std::string &value)
    {
        for (auto &s : to("md_config", 103))
            if (s.payload.find("\"" + name + "\"") != std::string::npos &&
                s.payload.find("\"" + value + "\"") != std::string::npos)
                return true;
        return false;
    }
    // Plays the settings module reporting one changed value. Name and value go into the JSON
    // unescaped, so they must not contain quotes or backslashes.
    void settings(const std::string &name, const std::string &value)
    {
        deliver_text(102, "{\"config\":[{\"name\":\"" + name + "\",\"parameter\":\"" + value + "\"}]}");
    }
    bool called(const std::string &c)
    {
        auto v = calls();
        return std::find(v.begin(), v.end(), c) != v.end();
    }
    // Draws at once instead of waiting for the refresh timer. Invalidating the whole screen makes
    // the frame buffer complete before its pixels are read, and the drawing also brings the layout
    // up to date for area_of().
    void redraw()
    {
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(nullptr);
    }
};

TEST_F(Screens, KeyBarByStateAndWhatEachKeySends)
{
    // In the expected buttons, slot 0 holds 2 with the microphone off, 1 with it on and 0 with a
    // rear camera. With the camera connected the microphone has no button, and a status icon shows
    // its state instead; that is why mic_off_icon is false in the first row though the microphone
    // is off.
    struct Case {
        const char *name;
        std::function<void()> setup;
        std::vector<int> keys; // buttons under keys 0..3
        bool rear_icon, mic_off_icon;
    } cases[] = {
        {"front only, microphone off", [] {}, {2, 3, 4, 5}, false, false},
        {"microphone on", [] { home_sound_icon_update(1); }, {1, 3, 4, 5}, false, false},
        {"rear connected, microphone off", [this] { deliver(223, nullptr, 0); }, {0, 3, 4, 5}, true, true},
        {"rear connected, microphone on",
         [this] {
             home_sound_icon_update(1);
             deliver(223, nullptr, 0);
         },
         {0, 3, 4, 5},
         true,
         false},
        {"emergency running",
         [this] {
             // The recording message has to come first, since 200 starts nothing while recording
             // is off. The running emergency hides the key bar, so no key point finds a button.
             deliver(210, nullptr, 0);
             deliver(200, nullptr, 0);
         },
         {-1, -1, -1, -1},
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the screens anew for each case, as a connected camera or a running emergency
        // would otherwise carry over. The order matters: the fixture's own SetUp has run already,
        // and its own TearDown will match the last SetUp here.
        TearDown();
        SetUp();
        c.setup();
        EXPECT_EQ(keys_shown(), c.keys);
        EXPECT_EQ(shown(home_part("rear")), c.rear_icon);
        EXPECT_EQ(shown(home_part("mic_off")), c.mic_off_icon);
    }

    // microphone off -> on by key 0, and back by key 0 again
    TearDown();
    SetUp();
    press(0);
    auto mute = to("md_media", 213);
    ASSERT_EQ(mute.size(), 1u);
    // The message and the setting run in opposite senses: switching the microphone on sends 0 in
    // message 213 and stores 1. The length of 1 shows that no terminating zero is sent.
    EXPECT_EQ(mute[0].payload, "0");
    EXPECT_EQ(mute[0].len, 1);
    EXPECT_TRUE(stored("Audio recording", "1"));
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_sound_rec_start.aac"})); // no click sound on home
    EXPECT_EQ(label(home_part("tip_label")), "Microphone on");
    EXPECT_TRUE(shown(home_part("tip")));
    EXPECT_EQ(home_mic_state(), 1);
    EXPECT_EQ(keys_shown(), std::vector<int>({1, 3, 4, 5}));
    clear_sent();
    press(0);
    ASSERT_EQ(to("md_media", 213).size(), 1u);
    EXPECT_EQ(to("md_media", 213)[0].payload, "1");
    EXPECT_TRUE(stored("Audio recording", "0"));
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_sound_rec_stop.aac"}));
    EXPECT_EQ(label(home_part("tip_label")), "Microphone off");
    // the tip leaves after 3 s
    advance(3100);
    EXPECT_FALSE(shown(home_part("tip")));

    // settings by key 3 calls the settings action; key 1 is the emergency key
    clear_sent();
    press(3);
    EXPECT_TRUE(called("setting_show()"));
}

TEST_F(Screens, RearCameraConnectSwitchAndDisconnect)
{
    deliver(223, nullptr, 0);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_ahd_plugin_rec.aac"}));
    EXPECT_EQ(label(home_part("tip_label")), "Rear camera connected");
    EXPECT_TRUE(shown(home_part("rear")));
    // key 0 switches to the rear picture and back
    clear_sent();
    press(0);
    EXPECT_EQ(to("md_media", 222).size(), 1u);
    // The switch request may carry an empty payload or none, but no data.
    EXPECT_FALSE(to("md_media", 222)[0].has_payload && to("md_media", 222)[0].len > 0);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_have_switch_ahd.aac"}));
    // The rear icon goes while the rear picture itself is on the screen, and comes back with the
    // front picture.
    EXPECT_FALSE(shown(home_part("rear")));
    clear_sent();
    press(0);
    EXPECT_EQ(to("md_media", 220).size(), 1u);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_have_switch_font.aac"}));
    EXPECT_TRUE(shown(home_part("rear")));
    // disconnect: the microphone button returns, the status icons go
    clear_sent();
    deliver(224, nullptr, 0);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_ahd_plug_out.aac"}));
    EXPECT_EQ(label(home_part("tip_label")), "Rear camera disconnected");
    // Slot 0 goes from the camera switch back to button 2, as the microphone has been off
    // throughout.
    EXPECT_EQ(keys_shown(), std::vector<int>({2, 3, 4, 5}));
    for (const char *n : {"rear", "mic_on", "mic_off"})
        EXPECT_FALSE(shown(home_part(n))) << n;
    // a rear camera that stays connected shows no tip
    hide_interface(home_part("tip"));
    // No time has passed since the disconnect, so its tip was hidden by hand above; a tip seen
    // after this call can then come only from the call.
    camera_backup_alway_connect();
    EXPECT_EQ(keys_shown(), std::vector<int>({0, 3, 4, 5}));
    EXPECT_FALSE(shown(home_part("tip")));
}

TEST_F(Screens, EmergencyFromTheKeyWithItsGatesAndTheProgressBar)
{
    // not recording, or the album open: the key does nothing
    press(1);
    EXPECT_TRUE(to("md_media", 200).empty());
    deliver(210, nullptr, 0);
    // Recording is on by now, so this second attempt tests the album gate alone.
    set_album_cur_status(1);
    press(1);
    EXPECT_TRUE(to("md_media", 200).empty());
    set_album_cur_status(0);

    clear_sent();
    press(1);
    EXPECT_EQ(to("md_media", 200).size(), 1u);
    EXPECT_EQ(to("md_keyctrl", 312).size(), 1u);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_emerge_start.aac"}));
    EXPECT_TRUE(home_urgent_running());
    EXPECT_TRUE(shown(home_part("urgent")));
    EXPECT_FALSE(shown(home_part("keybar")));
    redraw();
    auto px = upright();
    // The bar is still empty here, so the white pixels come from its text.
    EXPECT_GT(count_colour(px, area_of(home_part("urgent")), 0xFFFFFF), 200); // its label
    // the settings key is refused while it runs
    clear_sent();
    press(3);
    EXPECT_FALSE(called("setting_show()"));

    // progress: step 0 sets the range, the bar fills and hides at its maximum
    lv_obj_t *bar = home_part("urgent");
    deliver_text(202, "{\"step\":0,\"total\":30}");
    EXPECT_EQ(lv_bar_get_max_value(bar), 30);
    // 29 is the last step below the maximum and must still leave the bar on the screen.
    for (int step : {1, 10, 29}) {
        deliver_text(202, "{\"step\":" + std::to_string(step) + ",\"total\":30}");
        redraw();
        EXPECT_EQ(lv_bar_get_value(bar), step);
        EXPECT_TRUE(shown(bar));
    }
    redraw();
    px = upright();
    lv_area_t a = area_of(bar);
    // Cuts the area to the filled part, 29/30 of the width, and leaves out 4 more pixels so that
    // the edge of the fill does not matter. For a width of 300 this gives 300 * 29 / 30 - 4 = 286.
    a.x2 = a.x1 + (a.x2 - a.x1) * 29 / 30 - 4;
    EXPECT_GT(count_colour(px, a, 0xFF3811, 60), 1000); // the indicator over the picture
    deliver_text(202, "{\"step\":30,\"total\":30}");
    redraw();
    EXPECT_FALSE(shown(bar));
    // The value goes back to 0 along with the hiding, so the next emergency does not begin with a
    // full bar.
    EXPECT_EQ(lv_bar_get_value(bar), 0);
    EXPECT_TRUE(shown(home_part("keybar")));
    EXPECT_TRUE(log->contains("cur:30 max:30"));

    // texts that are not a progress leave the bar as it is
    show_interface(bar);
    // Puts the bar at 4 of 10, a state in which a wrongly accepted text would show in the value or
    // the maximum.
    deliver_text(202, "{\"step\":0,\"total\":10}");
    deliver_text(202, "{\"step\":4,\"total\":10}");
    // In turn: a cut-off text, a step that is a string, a missing step, a step 0 that would set a
    // negative range, a negative step, and a number too large for an int.
    for (const char *bad :
         {"{\"step\":", "{\"step\":\"3\",\"total\":10}", "{\"total\":10}", "{\"step\":0,\"total\":-5}",
          "{\"step\":-1,\"total\":10}", "{\"step\":1e300,\"total\":10}"}) {
        SCOPED_TRACE(bad);
        deliver_text(202, bad);
        EXPECT_EQ(lv_bar_get_value(bar), 4);
        EXPECT_EQ(lv_bar_get_max_value(bar), 10);
    }
    EXPECT_TRUE(log->contains("JSON_PARSE ERROR"));
    // and so does any progress while messages are not handled
    ui_set_msg_handle_stat(0);
    // This text is valid and would move the bar to 7, so the closed message gate alone accounts
    // for the 4.
    deliver_text(202, "{\"step\":7,\"total\":10}");
    EXPECT_EQ(lv_bar_get_value(bar), 4);
    EXPECT_TRUE(log->contains("msg handle status is error"));
}

TEST_F(Screens, EmergencyFromTheRecorderStopsOnceAndTimesOut)
{
    deliver(210, nullptr, 0);
    // a stop that comes with the message and is not repeated within 2 s
    deliver(200, nullptr, 0);
    // Started by message, the emergency sends 313 to md_keyctrl and 41 to md_screen_off; started
    // by the key it sent 312.
    EXPECT_EQ(to("md_screen_off", 41).size(), 1u);
    EXPECT_EQ(to("md_keyctrl", 313).size(), 1u);
    EXPECT_EQ(to("md_media", 200).size(), 1u);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_emerge_start.aac"}));
    EXPECT_TRUE(shown(home_part("urgent")));
    // after_ms counts from the previous entry, so the stops arrive at 0, 1000, 1000 and 3000 ms.
    // The second comes 1 s after a handled one and is dropped. The third comes at the same moment
    // and is handled, so one dropped stop uses up the block. The fourth comes a full 2 s after a
    // handled one.
    struct Stop {
        uint32_t after_ms;
        bool handled;
    } stops[] = {{0, true}, {1000, false}, {0, true}, {2000, true}};
    for (const Stop &s : stops) {
        advance(s.after_ms, 100);
        // Cleared after the wait, so that only the answer to this stop is counted.
        clear_sent();
        deliver(203, nullptr, 0);
        EXPECT_EQ(prompts().size(), s.handled ? 1u : 0u);
        EXPECT_EQ(to("md_keyctrl", 313).size(), s.handled ? 1u : 0u);
    }
    EXPECT_FALSE(shown(home_part("urgent")));
    EXPECT_TRUE(shown(home_part("keybar")));
    EXPECT_FALSE(home_urgent_running());

    // a second 200 while it runs sends 200 again and starts the time-out anew
    advance(3000, 100);
    clear_sent();
    deliver(200, nullptr, 0);
    // The second start comes 300 s after the first. The checks below place the time-out between
    // 369 and 371 s after it; a timer still counting from the first start would fire about 70 s
    // after the second.
    advance(300000, 100);
    clear_sent();
    deliver(200, nullptr, 0);
    EXPECT_EQ(to("md_media", 200).size(), 1u);
    // Only 200 is repeated for an emergency that is already running; the screen message belongs to
    // the first start.
    EXPECT_TRUE(to("md_screen_off", 41).empty());
    EXPECT_TRUE(log->contains("==========urgent_video_start in========="));
    advance(369000, 100);
    EXPECT_FALSE(log->contains("urgent timeout"));
    EXPECT_TRUE(home_urgent_running());
    clear_sent();
    advance(2000, 100);
    EXPECT_TRUE(log->contains("urgent timeout"));
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_emerge_end.aac"}));
    EXPECT_FALSE(home_urgent_running());
    EXPECT_EQ(lv_scr_act(), home_part("screen"));

    // 200 starts nothing with the album open, the card out or recording off
    struct Gate {
        const char *name;
        int album, card_out, filming;
    } gates[] = {{"album open", 1, 0, 1}, {"card out", 0, 1, 1}, {"not recording", 0, 0, 0}};
    for (const Gate &g : gates) {
        SCOPED_TRACE(g.name);
        set_album_cur_status(g.album);
        set_sdcar_cur_status(g.card_out);
        deliver(g.filming ? 210 : 211, nullptr, 0);
        // Cleared after the gates are set, because 210 or 211 may itself cause messages.
        clear_sent();
        deliver(200, nullptr, 0);
        EXPECT_TRUE(sent().empty());
        EXPECT_FALSE(home_urgent_running());
        EXPECT_FALSE(shown(home_part("urgent")));
    }
}

TEST_F(Screens, AlbumEntryWaitsForTheRecordingToStop)
{
    // first time: the tip page, then confirm
    press(2);
    EXPECT_EQ(lv_scr_act(), home_part("album_tip"));
    press(0); // back
    EXPECT_EQ(lv_scr_act(), home_part("screen"));
    press(2);
    clear_sent();
    press(3); // confirm
    EXPECT_TRUE(stored("album.enter-tip", "1"));
    auto stop = to("md_media", 211);
    ASSERT_EQ(stop.size(), 1u);
    // The stop request names 302 as the answer it wants. The entry is split there: the album opens
    // when 302 arrives and not when the key is pressed.
    EXPECT_EQ(stop[0].ack, 302u);
    // The album already counts as open during the wait, which also keeps the emergency key from
    // starting anything meanwhile.
    EXPECT_EQ(get_album_cur_status(), 1);
    EXPECT_EQ(to("md_keyctrl", 312).size(), 1u);
    EXPECT_FALSE(called("album_show()"));
    clear_sent();
    deliver(302, nullptr, 0);
    EXPECT_EQ(to("md_keyctrl", 313).size(), 1u);
    EXPECT_TRUE(called("album_show()"));
    EXPECT_TRUE(log->contains("Waiting enter alumb, record stopped."));
    // a 302 nobody waits for
    clear_sent();
    // The first 302 ended the wait, so this one must not open the album a second time.
    deliver(302, nullptr, 0);
    EXPECT_TRUE(log->contains("home_record_stop, not waiting for enter alumb."));
    EXPECT_TRUE(sent().empty());
    // once confirmed (or hidden by the stored setting) the album key goes straight on
    home_show();
    // Undoes the status that the first entry set, so that the key starts from a closed album.
    set_album_cur_status(0);
    clear_sent();
    press(2);
    EXPECT_EQ(lv_scr_act(), home_part("screen"));
    ASSERT_EQ(to("md_media", 211).size(), 1u);
    EXPECT_EQ(to("md_media", 211)[0].ack, 302u);
}

TEST_F(Screens, SpeedCameraPanelAndSpeedLimitSigns)
{
    // The sign is the limit rounded up to the next ten and held between 20 and 120: 21 gives 30,
    // 55 gives 60 and 125 gives 120. The largest 32-bit value is there because rounding it up by
    // an addition would wrap to a small number.
    struct Sign {
        uint32_t limit;
        const char *file;
    } signs[] = {{0, "20"},    {20, "20"},   {21, "30"},   {40, "40"},   {55, "60"},   {80, "80"},          {81, "90"},
                 {100, "100"}, {101, "110"}, {110, "110"}, {111, "120"}, {125, "120"}, {0xFFFFFFFFu, "120"}};
    for (const Sign &s : signs) {
        home_edog_warning_set(1, s.limit, 2);
        EXPECT_EQ(img_src(home_part("edog_sign")), std::string("D:edog_") + s.file + "kilometer.png") << s.limit;
    }
    // The distance loses its fraction, so 1234.9 reads 1234 m. Negative, NaN, infinite or too
    // large values read 0 m; 4294967295, the largest 32-bit unsigned number, is still shown as it
    // is. Converting an out-of-range double to an integer is undefined in C++, so the range has to
    // be checked before the conversion.
    struct Dist {
        double metres;
        const char *text;
    } dists[] = {{1234.9, "1234 m"},
                 {0.0, "0 m"},
                 {-3.0, "0 m"},
                 {NAN, "0 m"},
                 {INFINITY, "0 m"},
                 {1e12, "0 m"},
                 {4294967295.0, "4294967295 m"}};
    bool first = true;
    for (const Dist &d : dists) {
        clear_sent();
        auto r = edog_record(87, 55, d.metres);
        // The length is given as 32 because the record is binary and holds zero bytes.
        deliver(93, reinterpret_cast<const char *>(r.data()), 32);
        EXPECT_EQ(label(home_part("edog_distance")), d.text);
        EXPECT_EQ(label(home_part("edog_speed")), "87 km/h");
        EXPECT_EQ(img_src(home_part("edog_sign")), "D:edog_60kilometer.png");
        EXPECT_TRUE(shown(home_part("edog")));
        // the start prompt only when the panel comes up
        EXPECT_EQ(prompts().size(), first ? 1u : 0u);
        if (first) {
            EXPECT_EQ(to("md_media", 217)[0].payload, kSounds + "audo_edog_warning_start.aac");
        }
        first = false;
    }
    redraw();
    auto px = upright();
    EXPECT_GT(count_colour(px, area_of(home_part("edog_speed")), 0xFFFFFF), 300);
    clear_sent();
    deliver(94, nullptr, 0);
    EXPECT_FALSE(shown(home_part("edog")));
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_edog_warning_end.aac"}));
    clear_sent();
    // With the panel already down, a second end message plays nothing.
    deliver(94, nullptr, 0);
    EXPECT_TRUE(prompts().empty());

    // the status bar's limit label
    for (int index : {1, 2, 3, 4, 0, 5}) {
        // The index travels in the message's number and not in a payload. 1 to 4 show labels
        // limit0 to limit3; 0 and 5 match no label, so the one shown before must go.
        deliver(387, nullptr, index);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(shown(home_part(("limit" + std::to_string(i)).c_str())), i == index - 1) << index;
    }
    home_speed_limit(2);
    EXPECT_EQ(label(home_part("limit1")), "120 km/h");
}

TEST_F(Screens, SystemTimeWarningPromptsOnce)
{
    advance(1000);
    EXPECT_FALSE(shown(home_part("time_warn")));
    settings("Default time warn", "1");
    clear_sent();
    advance(4000);
    EXPECT_TRUE(shown(home_part("time_warn")));
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_default_time.aac"}));
    // a tip hides it while it is shown
    deliver(238, nullptr, 0);
    EXPECT_FALSE(shown(home_part("time_warn")));
    EXPECT_TRUE(shown(home_part("tip")));
    advance(1000);
    EXPECT_FALSE(shown(home_part("time_warn")));
    // That makes 3.5 s since the tip came up, longer than the 3 s a tip stays, so the warning may
    // return.
    advance(2500);
    EXPECT_FALSE(shown(home_part("tip")));
    EXPECT_TRUE(shown(home_part("time_warn")));
    // The list has not been cleared since the warning came up, so it also proves that the
    // warning's return played no second prompt.
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_default_time.aac", "new_parking_vedio.aac"}));
    // switched off and on again: one more prompt
    settings("Default time warn", "0");
    advance(1000);
    EXPECT_FALSE(shown(home_part("time_warn")));
    clear_sent();
    settings("Default time warn", "1");
    advance(3000);
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_default_time.aac"}));
    EXPECT_EQ(label(lv_obj_get_child(home_part("time_warn"), 0)), "The clock is not set");
}

TEST_F(Screens, ClockBlinkAndTemperature)
{
    // the clock label shows the local time of the platform clock in the
    // settings' date format (the clock set 10 s into a minute: the label's
    // update within the second below and the check read one minute)
    const int64_t now = kz_clock_wall_s();
    // Keeps the current minute and sets its second to 10: 1000 becomes 1000 - 40 + 10 = 970, which
    // is 10 s after the full minute at 960.
    ASSERT_EQ(kz_clock_set_wall_s(now - now % 60 + 10), 0);
    advance(1000);
    struct tm t;
    ASSERT_EQ(kz_localtime64(kz_clock_wall_s(), &t), 0);
    char want[32];
    strftime(want, sizeof want, setting_date_format(), &t);
    // Cuts the seconds off, so that "2026-01-02 03:04:05" is compared as "2026-01-02 03:04".
    want[16] = 0;
    EXPECT_EQ(label(home_part("clock")).substr(0, 16), want);
    // the recording icon blinks with the clock while recording
    deliver(210, nullptr, 0);
    int on = 0, off = 0;
    // Takes six samples 940 ms apart. Two or more of each kind show that the icon really changes,
    // without fixing the phase in which it starts.
    for (int i = 0; i < 6; ++i) {
        advance(940);
        (shown(home_part("rec_icon")) ? on : off)++;
    }
    EXPECT_GE(on, 2);
    EXPECT_GE(off, 2);
    EXPECT_TRUE(shown(home_part("rec_label")));
    EXPECT_FALSE(shown(home_part("unrec_label")));

    // temperature: only with the switch file on the card; 31 bytes at most are read
    root->write("/sys/class/thermal/thermal_zone0/temp", "45678" + std::string(40, ' ') + "9\n");
    // The 9 in the file stands at byte 45, beyond the 31 bytes that are read, so it must not reach
    // the number. The 6 s leave time for the next periodic reading.
    advance(6000);
    EXPECT_FALSE(shown(home_part("temp")));
    // The file is empty: its presence is the switch, not its content.
    root->write("/mnt/sd/temp.test", "");
    advance(6000);
    EXPECT_TRUE(shown(home_part("temp")));
    // The kernel gives thousandths of a degree, so 45678 becomes 45.7. The literal is split
    // because C is a hex digit and would be taken into the \xB0 escape.
    EXPECT_EQ(label(home_part("temp")), "45.7\xC2\xB0"
                                        "C");
    // With the sensor file gone the label stays up and reads 0.0, and the failed opening goes to
    // the log.
    unlink(root->path("/sys/class/thermal/thermal_zone0/temp").c_str());
    advance(6000);
    EXPECT_EQ(label(home_part("temp")), "0.0\xC2\xB0"
                                        "C");
    EXPECT_TRUE(log->contains("open:"));
    unlink(root->path("/mnt/sd/temp.test").c_str());
    advance(6000);
    EXPECT_FALSE(shown(home_part("temp")));
}

TEST_F(Screens, TipsFromTheStoredSettings)
{
    struct Case {
        const char *stored;
        const char *tip;
    } cases[] = {
        {"1700000000123", "Time-lapse recording ended at 14-11-2023_22:13:20"},
        {"", "Time-lapse recording ended at 01-01-1970_00:00:00"},
        {"123456789012345678901234567890", "Time-lapse recording ended at"}, // 20 digits read at most
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // The stored time is in milliseconds: 1700000000123 loses its last three digits and is 14
        // November 2023, 22:13:20 UTC. It has to be in place before the message below, which makes
        // the tip read it.
        kz_board_set("cfg.Parking time", c.stored);
        clear_sent();
        settings("timelapse shutdown message", "1");
        // Compares only as many characters as the expected text has, so the row with too many
        // digits leaves its date open.
        EXPECT_EQ(label(home_part("tip_label")).substr(0, strlen(c.tip)), c.tip);
        EXPECT_TRUE(shown(home_part("tip")));
        // The flag is written back as 0, so that the same recording is not announced again.
        EXPECT_TRUE(stored("timelapse shutdown message", "0"));
    }
    hide_interface(home_part("tip"));
    clear_sent();
    settings("timelapse shutdown message", "0");
    EXPECT_FALSE(shown(home_part("tip")));
    EXPECT_TRUE(sent().empty());
    // a new parking video
    deliver(238, nullptr, 0);
    EXPECT_EQ(label(home_part("tip_label")), "New parking video recorded");
    EXPECT_EQ(prompts(), std::vector<std::string>({"new_parking_vedio.aac"}));
    EXPECT_TRUE(stored("parking.video", "0"));
}

TEST_F(Screens, NoticesAndTheirReturns)
{
    struct Case {
        uint32_t id;
        const char *screen;
        const char *prompt; // nullptr: none
        const char *text;
        // True where the notice gives way to the home screen by itself; the two waits below place
        // that between 5.8 and 6.2 s.
        bool returns;
    } cases[] = {
        {233, "notice_parking", "five_minutes_enter_parking_mode.aac", "IDS_DS_POWEROFF_PARKING", false},
        {234, "notice_timelapse", "enter_Timelapse_mode.aac", "IDS_DS_POWEROFF_TIMELAPSE", true},
        {372, "notice_movedetect", nullptr, "IDS_DS_POWEROFF_MOVEDETECT", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        home_show();
        clear_sent();
        deliver(c.id, nullptr, 0);
        lv_obj_t *scr = home_part(c.screen);
        EXPECT_EQ(lv_scr_act(), scr);
        // Child 1 of a notice screen is its text, so the order in which the screen creates its
        // children matters here.
        EXPECT_EQ(label(lv_obj_get_child(scr, 1)), lang(c.text));
        EXPECT_EQ(prompts(), c.prompt ? std::vector<std::string>({c.prompt}) : std::vector<std::string>());
        advance(5800, 100);
        EXPECT_EQ(lv_scr_act(), scr);
        advance(400, 100);
        EXPECT_EQ(lv_scr_act(), c.returns ? home_part("screen") : scr);
    }
    // an emergency that ends under the time-lapse notice keeps it
    home_show();
    deliver(210, nullptr, 0);
    deliver(200, nullptr, 0);
    deliver(234, nullptr, 0);
    clear_sent();
    // The stop still brings the key bar back on the home screen underneath, but it neither plays
    // the end prompt nor changes the active screen.
    deliver(203, nullptr, 0);
    EXPECT_EQ(lv_scr_act(), home_part("notice_timelapse"));
    EXPECT_TRUE(prompts().empty());
    EXPECT_TRUE(shown(home_part("keybar")));
}

TEST_F(Screens, OverheatingAndPowerOff)
{
    // overheating: three prompts 2 s apart (the loop stands still meanwhile)
    kz_clock_set_speed(200.0);
    uint64_t t0 = kz_clock_ms();
    // This call returns only after the two pauses between the three prompts, 2 * 2 s = 4000 ms of
    // platform time. advance() cannot run meanwhile, so a manual clock would stand still; at 200
    // times the speed the wait takes about 20 ms.
    deliver(310, nullptr, 0);
    EXPECT_GE(kz_clock_ms() - t0, 4000u);
    kz_clock_set_manual(0);
    EXPECT_EQ(lv_scr_act(), home_part("notice_shutdown"));
    EXPECT_EQ(prompts(), std::vector<std::string>(3, "audo_power_off.aac"));
    // power-off: a new screen, the prompt with its acknowledgement, then 8 to all
    for (int round = 0; round < 2; ++round) {
        // The second round sends the power-off while its screen is already up: it must again show
        // the screen and play one prompt.
        clear_sent();
        deliver(8, nullptr, 0);
        EXPECT_EQ(lv_scr_act(), home_part("poweroff"));
        auto p = to("md_media", 217);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].payload, kSounds + "audo_power_off.aac");
        // The prompt asks for 311 as its answer, and the 8 to all waits for that answer, so the
        // modules are not told to go down before the prompt is answered.
        EXPECT_EQ(p[0].ack, 311u);
    }
    clear_sent();
    deliver(311, nullptr, 0);
    EXPECT_EQ(sent_ids(), std::vector<std::string>({"md_all:8"}));
}

TEST_F(Screens, StatusIconsAndTheirPixels)
{
    deliver(32, nullptr, 0);
    deliver(91, nullptr, 0);
    deliver(210, nullptr, 0);
    deliver(223, nullptr, 0);
    deliver(387, nullptr, 1);
    // Together with the messages above this turns on the icons checked next. mic_off is among them
    // because the rear camera has taken the microphone's button.
    video_parking_mode_select(1);
    advance(3100); // the rear camera's tip goes
    for (const char *n : {"wifi_open", "gps", "rear", "parking", "mic_off", "limit0", "rec_label", "clock"})
        EXPECT_TRUE(shown(home_part(n))) << n;
    for (const char *n : {"wifi_close", "unrec_label", "mic_on"})
        EXPECT_FALSE(shown(home_part(n))) << n;
    // icons sit in the bar from the left in their order
    lv_obj_update_layout(home_part("screen"));
    EXPECT_LT(area_of(home_part("rec_label")).x1, area_of(home_part("wifi_open")).x1);
    EXPECT_LT(area_of(home_part("wifi_open")).x1, area_of(home_part("rear")).x1);
    EXPECT_LT(area_of(home_part("gps")).x1, area_of(home_part("limit0")).x1);
    EXPECT_LT(area_of(home_part("parking")).x1, area_of(home_part("mic_off")).x1);
    EXPECT_LT(area_of(home_part("rec_icon")).x2, area_of(home_part("status")).x1);
    advance(940);
    // The icon may be in the dark half of its blink; another 940 ms bring it to the lit half.
    if (!shown(home_part("rec_icon")))
        advance(940);
    redraw();
    auto px = upright();
    EXPECT_GT(count_colour(px, area_of(home_part("rec_icon")), 0xF0281E, 40), 100);
    EXPECT_GT(count_colour(px, area_of(home_part("limit0")), 0xFF0000, 60), 50);
    EXPECT_GT(count_colour(px, area_of(home_part("clock")), 0xFFFFFF), 200);
    // the transparent overlay leaves the picture under it alone
    lv_area_t middle = {300, 150, 660, 230};
    // No widget of this state lies in the middle of the screen, so white there would mean that the
    // overlay paints over the picture.
    EXPECT_EQ(count_colour(px, middle, 0xFFFFFF), 0);
    // wi-fi off again
    deliver(33, nullptr, 0);
    EXPECT_TRUE(shown(home_part("wifi_close")));
    EXPECT_FALSE(shown(home_part("wifi_open")));
}

TEST_F(Screens, PicturesMatchTheReferences)
{
    deliver(32, nullptr, 0);
    deliver(91, nullptr, 0);
    deliver(210, nullptr, 0);
    deliver(223, nullptr, 0);
    deliver(387, nullptr, 2);
    video_parking_mode_select(1);
    advance(3100);
    if (!shown(home_part("rec_icon")))
        advance(940);
    // Takes the current screen and compares it with the stored reference of the same name. No time
    // may pass between setting the clock text and saving, or the running clock would write over
    // it.
    auto matches = [&](const std::string &name) {
        lv_label_set_text(home_part("clock"), "2026-01-02 03:04:05"); // the one text that runs with time
        redraw();
        std::string got = root->path("/" + name + ".png");
        EXPECT_EQ(kz_fb0_save_png(got.c_str(), 1, 0), 0);
        std::string ref = std::string(KZ_GUI_REF_DIR) + "/" + name + ".png";
        int st = 0;
        // With this variable set the new picture replaces the reference first, so the comparison
        // below is with itself. Such a run renews references and tests nothing.
        if (getenv("KZ_GUI_UPDATE_REFS"))
            kztest::run("cp '" + got + "' '" + ref + "'", &st);
        // ImageMagick's AE metric is the number of pixels that differ, here by more than the 10
        // percent fuzz. It is printed on stderr, hence the redirection, and null: discards the
        // difference image.
        std::string r = kztest::run("compare -metric AE -fuzz 10% '" + ref + "' '" + got + "' null: 2>&1", &st);
        // If compare fails without printing a number, atof would give 0 and the check below would
        // pass, so a digit is required first.
        ASSERT_NE(r.find_first_of("0123456789"), std::string::npos) << r;
        EXPECT_LT(atof(r.c_str()), 400.0) << name << ": " << r;
    };
    matches("home_icons");
    // the emergency bar two thirds full under the speed-camera panel
    deliver(200, nullptr, 0);
    // Step 0 sets the range to 3, and step 2 then fills two thirds of it.
    deliver_text(202, "{\"step\":0,\"total\":3}");
    deliver_text(202, "{\"step\":2,\"total\":3}");
    auto r = edog_record(92, 60, 350.0);
    deliver(93, reinterpret_cast<const char *>(r.data()), 32);
    matches("home_panels");
}

// ---- ADAS ----------------------------------------------------------------------------------------

TEST_F(Screens, AdasWarningsAndTheReturnHome)
{
    // For 383 the value picks the side: 0 is left, and both 1 and 7 give right. 385 has a prompt
    // but no picture, so the home screen stays active.
    struct Case {
        uint32_t id;
        const char *value;
        const char *image; // shown, or nullptr: the screen is not changed
        const char *prompt;
    } cases[] = {
        {383, "0", "left", "lane_departure.aac"},  {383, "1", "right", "lane_departure.aac"},
        {383, "7", "right", "lane_departure.aac"}, {384, "0", "fcws", "font_car_collision.aac"},
        {385, "0", nullptr, "font_car_start.aac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.value);
        home_show();
        clear_sent();
        deliver_text(c.id, c.value);
        EXPECT_EQ(prompts(), std::vector<std::string>({c.prompt}));
        EXPECT_EQ(lv_scr_act(), c.image ? adas_part("screen") : home_part("screen"));
        for (const char *img : {"left", "right", "fcws"})
            EXPECT_EQ(shown(adas_part(img)), c.image && strcmp(img, c.image) == 0) << img;
        advance(4500, 50);
        EXPECT_EQ(lv_scr_act(), home_part("screen"));
        for (const char *img : {"left", "right", "fcws"})
            EXPECT_FALSE(shown(adas_part(img)));
    }
    // a second warning 2 s later keeps the screen up to about 3 s after it
    deliver_text(384, "0");
    advance(2000, 50);
    deliver_text(384, "0");
    // This is 4.5 s after the first warning, by which time a single one has gone home, but only
    // 2.5 s after the second; the screen stays only if the second warning renewed the time.
    advance(2500, 50);
    EXPECT_EQ(lv_scr_act(), adas_part("screen"));
    advance(2000, 50);
    EXPECT_EQ(lv_scr_act(), home_part("screen"));
    // a stop-and-go warning over another screen returns home after 3 to 4 s
    deliver(233, nullptr, 0);
    uint64_t t0 = kz_clock_ms();
    deliver_text(385, "0");
    // The 10 s limit ends the loop if the home screen does not return, so that the checks below
    // fail instead of the test hanging.
    while (lv_scr_act() != home_part("screen") && kz_clock_ms() - t0 < 10000)
        advance(50, 50);
    EXPECT_GE(kz_clock_ms() - t0, 3000u);
    // Allows 400 ms beyond the 4 s for the 50 ms steps and the timers' own grain.
    EXPECT_LE(kz_clock_ms() - t0, 4400u);
    redraw();
}

// ---- app connection ------------------------------------------------------------------------------

TEST_F(Screens, AppConfirmAcceptAndReject)
{
    deliver(330, nullptr, 0);
    EXPECT_TRUE(shown(app_part("confirm")));
    EXPECT_EQ(get_app_cur_status(), 1);
    EXPECT_EQ(label(app_part("confirm_label")), "The phone app asks to connect. Allow it?");
    EXPECT_EQ(prompts(), std::vector<std::string>({"audo_app_connect_auth.aac"}));
    EXPECT_EQ(to("md_keyctrl", 313).size(), 1u);
    EXPECT_EQ(to("md_screen_off", 41).size(), 1u);
    redraw();
    auto px = upright();
    lv_area_t all = {0, 0, 959, 375};
    // More than half of the 960 x 376 pixels, that is over 180480, must be nearly black.
    EXPECT_GT(count_colour(px, all, 0x000000, 8), 960 * 376 / 2); // the page covers the picture
    // reject by key 0
    clear_sent();
    press(0);
    EXPECT_EQ(to("md_storage", 78).size(), 1u);
    // The answer goes to md_ap_cgi: 332 for a refusal here and 331 for consent below.
    EXPECT_EQ(to("md_ap_cgi", 332).size(), 1u);
    EXPECT_FALSE(shown(app_part("confirm")));
    EXPECT_EQ(get_app_cur_status(), 0);
    EXPECT_EQ(lv_scr_act(), home_part("screen"));

    // accept by key 3: the recording page, the heartbeat runs
    deliver(330, nullptr, 0);
    clear_sent();
    press(3);
    EXPECT_EQ(to("md_ap_cgi", 331).size(), 1u);
    EXPECT_EQ(to("md_keyctrl", 312).size(), 1u);
    EXPECT_TRUE(shown(app_part("recording")));
    EXPECT_FALSE(shown(app_part("confirm")));
    // not recording and the app's record flag set: the page says recording will stop
    EXPECT_EQ(label(app_part("recording_label")), "The phone app asks to connect. Recording will stop. Allow it?");
    deliver_text(212, "1");
    EXPECT_EQ(label(app_part("recording_label")), lang("IDS_DS_APP_CONNECT_RECORD"));
    // the other pages by message
    deliver(334, nullptr, 0);
    EXPECT_TRUE(shown(app_part("notrec")));
    EXPECT_FALSE(shown(app_part("recording")));
    EXPECT_EQ(label(app_part("notrec_label")), "The phone app is browsing the album");
    deliver(386, nullptr, 0);
    EXPECT_TRUE(shown(app_part("stoprec")));
    EXPECT_FALSE(shown(app_part("notrec")));
    // The pages replace one another, so the recording page can come back after the others and the
    // stop page has to go.
    deliver(333, nullptr, 1);
    EXPECT_TRUE(shown(app_part("recording")));
    EXPECT_FALSE(shown(app_part("stoprec")));
    // the app ends it with a heartbeat of 0
    clear_sent();
    deliver(336, nullptr, 0);
    EXPECT_FALSE(shown(app_part("recording")));
    EXPECT_EQ(to("md_storage", 78).size(), 1u);
    EXPECT_EQ(to("md_keyctrl", 313).size(), 1u);
    EXPECT_EQ(get_app_cur_status(), 0);
    // ACC=1 is what the board reports when a test sets nothing; the last test covers both values.
    EXPECT_TRUE(log->contains("app_set_heart end!! ACC=1"));
}

TEST_F(Screens, AppHeartbeatWindow)
{
    struct Case {
        const char *name;
        int card_out;
        bool sends_210;
    } cases[] = {{"card present", 0, true}, {"card out", 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set_sdcar_cur_status(c.card_out);
        deliver(330, nullptr, 0);
        press(3);
        // heartbeats keep it up
        for (int i = 0; i < 5; ++i) {
            // Five heartbeats 4 s apart make 20 s, twice the silence that closes the page below,
            // so the page stays only if each heartbeat restarts the window.
            advance(4000, 100);
            deliver(336, nullptr, 1);
        }
        EXPECT_TRUE(shown(app_part("recording")));
        // a silent window closes it
        clear_sent();
        advance(10000, 100);
        EXPECT_FALSE(shown(app_part("recording")));
        EXPECT_EQ(get_app_cur_status(), 0);
        EXPECT_EQ(to("md_storage", 78).size(), 1u);
        EXPECT_EQ(to("md_keyctrl", 313).size(), 1u);
        // Closing by silence sends 210 to the recorder only when a card is in.
        EXPECT_EQ(to("md_media", 210).size(), c.sends_210 ? 1u : 0u);
        EXPECT_EQ(lv_scr_act(), home_part("screen"));
        // and nothing more follows
        clear_sent();
        // Six more silent seconds show that the window's timer has stopped and does not close the
        // connection a second time.
        advance(6000, 100);
        EXPECT_TRUE(sent().empty());
    }
    // a heartbeat under the parking notice is ignored
    deliver(233, nullptr, 0);
    clear_sent();
    deliver(336, nullptr, 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(shown(app_part("recording")));
}

TEST_F(Screens, AccDecidesTheParkingPowerOffNotices)
{
    struct Case {
        int acc; // board: 1 present (the input reads 0)
        bool notices;
    } cases[] = {{1, false}, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acc);
        kz_board_set_int("acc", c.acc);
        kz_board_set("cfg.Turned off automatically in parking", "2");
        clear_sent();
        deliver(336, nullptr, 1);
        // Taken between the two heartbeats, so it holds only what the beginning of the connection
        // sent.
        auto start = to("md_gsensor", 100);
        deliver(336, nullptr, 0);
        // Nothing was cleared in between, so this list holds the first message as well, and all[1]
        // is the one sent at the end.
        auto all = to("md_gsensor", 100);
        if (!c.notices) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(start.size(), 1u);
        EXPECT_NE(start[0].payload.find("\"Turned off automatically in parking\""), std::string::npos);
        // The tab after the colon is part of the text as it is sent, so printing the JSON in
        // another layout would break this match.
        EXPECT_NE(start[0].payload.find("\"parameter\":\t\"0\""), std::string::npos) << start[0].payload;
        ASSERT_EQ(all.size(), 2u);
        // With ACC off, the connection sets the automatic switch-off to 0 while it lasts and gives
        // back the stored value, 2, when it ends.
        EXPECT_NE(all[1].payload.find("\"parameter\":\t\"2\""), std::string::npos) << all[1].payload;
        EXPECT_TRUE(log->contains("app_set_heart begin!! ACC=0"));
    }
}
