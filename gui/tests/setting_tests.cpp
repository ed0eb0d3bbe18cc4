// The settings menu, the video and system lists and the Wi-Fi pages, driven
// through the key points and the link: each row's confirmation as the
// messages it sends, the parking, time-lapse and power-off flows against
// the board's ACC, values outside a row's options, the date formats, keys
// off until the acknowledgement, language changes and the first-run guide,
// the menu's tabs, about and update pages, and the access point switch.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_board.h"
#include "kz_common.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_guide.h"
#include "ui_home.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"
#include "ui_setting.h"

using guitest::GuiTest;
using guitest::has;
using guitest::joined;
using guitest::Sent;

namespace {

// Takes a std::string so that callers can build names from a row number, such as "video_child" +
// "8". The result is checked for null in text, shown and checked below.
lv_obj_t *part(const std::string &n) { return ui_setting_part(n.c_str()); }

std::string text(lv_obj_t *label) { return label ? lv_label_get_text(label) : "<none>"; }

// Looks the key up in the language set at the moment of the call, so an expected text must be
// fetched after a language change, not before it. A null from lang becomes an empty string.
std::string tr(const char *key)
{
    const char *t = lang(key);
    return t ? t : "";
}

// The value label of a list row, and the title of a page.
std::string row_value(const char *table, int row) { return text(lv_obj_get_child(lv_obj_get_child(part(table), row), 1)); }
// Found by position: the first child of the screen's first child. Putting another object in front
// of the title breaks this helper, and row_value depends on child order in the same way.
std::string title_of(lv_obj_t *scr) { return text(lv_obj_get_child(lv_obj_get_child(scr, 0), 0)); }

// Looks at the object's own hidden flag, not at its parents or at which screen is loaded. A null
// object counts as not shown, so a misspelt part name also satisfies EXPECT_FALSE(shown(...)).
bool shown(lv_obj_t *o) { return o && !lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN); }

// The option marked on a child table (-1: none).
int checked(const std::string &table)
{
    lv_obj_t *t = part(table);
    // The third child of each option row carries the checked state. The first marked row wins, so
    // a second mark would go unnoticed, and a null table ends the loop at once and gives -1.
    for (uint32_t i = 0; t && i < lv_obj_get_child_cnt(t); ++i)
        if (lv_obj_has_state(lv_obj_get_child(lv_obj_get_child(t, int32_t(i)), 2), LV_STATE_CHECKED))
            return int(i);
    return -1;
}

// A sent message in one line: "des:id[/ack] name=value" for a setting
// record, "des:id "bytes"" for other payloads, "des:id len N" without one.
std::string describe(const Sent &s)
{
    // The acknowledgement id is added only when one was asked for: "md_media:100/304" expects 304
    // back, while "md_config:103" expects nothing.
    std::string head = s.des + ":" + std::to_string(s.id) + (s.ack != UI_ACK_NONE ? "/" + std::to_string(s.ack) : "");
    // Some messages carry their value in the length alone. Speed limit option 2 appears as
    // "md_edog:387 len 2", so the length has to be part of the text.
    if (s.payload.empty())
        return head + " len " + std::to_string(s.len);
    // Payloads need not be setting records. Text that is no JSON parses to null, and a bare 1
    // parses to a number. Both lookups then give null, and the payload is quoted as it is.
    cJSON *o = cJSON_Parse(s.payload.c_str());
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(o, "name");
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "parameter");
    std::string out = cJSON_IsString(n) && cJSON_IsString(v)
                          ? head + " " + n->valuestring + "=" + v->valuestring
                          : head + " \"" + s.payload + "\"";
    // The name and value strings belong to the parsed tree, so the tree may be freed only after
    // they have been copied into the result. cJSON_Delete accepts null.
    cJSON_Delete(o);
    return out;
}

} // namespace

// Fixture for the tests below. They start after the first run with an empty message record, so
// msgs() holds only what the test itself caused.
class Setting : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Without this the start would lead into the first-run guide. The guide's own test calls
        // the base SetUp directly for that reason.
        pass_first_run();
        lv_refr_now(nullptr);
        // Must come last, because the steps before it may send messages that would otherwise
        // appear in the first msgs() of a test.
        clear_sent();
    }
    // Keys are numbered 0 back, 1 previous, 2 next and 3 confirm, and arrive as messages 1 to 4.
    // The 100 ms of LVGL time after each key also count towards timers under test.
    void press(int key)
    {
        deliver(uint32_t(key + 1), nullptr, 0);
        run_lvgl(100);
    }
    // Each character must be a digit, since it is turned into a key by subtracting '0': "2233" is
    // next, next, confirm, confirm.
    void keys(const std::string &seq)
    {
        for (char c : seq)
            press(c - '0');
    }
    // What the pages sent since the last clear, key prompts left out.
    std::vector<std::string> msgs()
    {
        std::vector<std::string> v;
        // Sending order is kept, so comparing the result with a list checks the order of the
        // messages as well as their content.
        for (auto &s : sent())
            if (!(s.des == "md_media" && s.id == 217))
                v.push_back(describe(s));
        return v;
    }
    // Opens row `row` of a list with its keys and confirms option `value`.
    void choose(bool video, int row, int value)
    {
        // The part names are derived from this prefix: row 3 of the video list gives
        // "video_child3" for its page and "video_child_table3" for its options.
        std::string l = video ? "video" : "system";
        video ? setting_video_show() : setting_system_show();
        // Setting the focus directly makes the helper independent of the row that was focused
        // before, so cases can follow each other in any order of rows.
        lv_group_focus_obj(lv_obj_get_child(part(l + "_table"), row));
        press(3);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // own checks. The text names the list and row because the trace alone would not in every
        // caller.
        ASSERT_EQ(lv_scr_act(), part(l + "_child" + std::to_string(row))) << l << " row " << row;
        lv_group_focus_obj(lv_obj_get_child(part(l + "_child_table" + std::to_string(row)), value));
        // Drops what opening the list and the page sent, so that msgs() after choose holds the
        // confirmation alone.
        clear_sent();
        press(3);
    }
    // Plays a stored-settings answer with a single entry. Name and value go into the JSON text
    // without escaping, so they must not contain quotes or backslashes.
    void settings(const std::string &name, const std::string &value)
    {
        deliver_text(102, "{\"config\":[{\"name\":\"" + name + "\",\"parameter\":\"" + value + "\"}]}");
    }
    // Returns the whole command log as one string, which lets a test compare the offsets of two
    // commands to check their order.
    std::string commands() { return kztest::readFile(kz_command_log_path()); }
};

TEST_F(Setting, EachRowsConfirmationSendsItsMessages)
{
    // The wanted list is exact, in content and order. Many rows send the new value to the recorder
    // with acknowledgement 304 and then store it through md_config. Audio recording is inverted on
    // the way: option 1 sends "0" to md_media but stores 1.
    struct Case {
        bool video;
        int row, value;
        std::vector<std::string> want;
    } cases[] = {
        {true, 0, 3, {"md_gsensor:100/304 Emergency video=3", "md_config:103 Emergency video=3"}},
        {true, 1, 2, {"md_keyctrl:312 len 0", "md_media:100/304 Video resolution=2", "md_config:103 Video resolution=2"}},
        {true, 2, 0, {"md_keyctrl:312 len 0", "md_media:100/304 Resistance to blink=0", "md_config:103 Resistance to blink=0"}},
        {true, 5, 0, {"md_media:100/304 Spend/Latitude=0", "md_config:103 Spend/Latitude=0"}},
        {true, 6, 1, {"md_config:103 LDWS=1", "md_media:380 \"1\""}},
        {true, 7, 1, {"md_config:103 FCWS=1", "md_media:381 \"1\""}},
        {true, 8, 0, {"md_config:103 STOPGO=0", "md_media:382 \"0\""}},
        {false, 2, 1, {"md_media:213 \"0\"", "md_config:103 Audio recording=1"}},
        {false, 2, 0, {"md_media:213 \"1\"", "md_config:103 Audio recording=0"}},
        {false, 3, 2, {"md_config:103 Screen off time=2", "md_screen_off:40 \"2\""}},
        {false, 4, 3, {"md_media:100/304 Speaker volume=3", "md_config:103 Speaker volume=3"}},
        {false, 8, 0, {"md_media:100/304 Date format=0", "md_config:103 Date format=0", "md_config:103 Date format=0"}},
        {false, 9, 0, {"md_media:100/304 Time Format=0", "md_config:103 Time Format=0"}},
        {false, 10, 2,
         {"md_media:100/304 speed limit=2", "md_config:103 speed limit=2", "md_config:103 speed limit=2",
          "md_edog:387 len 2"}},
        {false, 11, 0,
         {"md_media:100/304 speed unit=0", "md_config:103 speed unit=0", "md_config:103 speed unit=0",
          "md_edog:388 len 0"}},
        {false, 12, 1, {"md_media:100/304 audio alert=1", "md_config:103 audio alert=1"}},
    };
    for (const Case &c : cases) {
        // The cases share one UI, so the trace is needed to tell which row failed.
        SCOPED_TRACE(std::string(c.video ? "video" : "system") + " row " + std::to_string(c.row) + " option " +
                     std::to_string(c.value));
        choose(c.video, c.row, c.value);
        EXPECT_EQ(msgs(), c.want) << joined(msgs());
        // back on the list, the row shows the choice and its page marks it
        std::string l = c.video ? "video" : "system";
        EXPECT_EQ(lv_scr_act(), part(l));
        // The stored choice and the marked option are checked separately, because the list and the
        // option page could disagree.
        EXPECT_EQ(c.video ? ui_setting_video_choice(c.row) : ui_setting_system_choice(c.row), c.value);
        EXPECT_EQ(checked(l + "_child_table" + std::to_string(c.row)), c.value);
    }
    // the choices show their texts (the speed limit by the unit chosen last: mph)
    EXPECT_EQ(row_value("video_table", 0), tr("IDS_DS_SENSITIVITY_HIGH_ON"));
    EXPECT_EQ(row_value("system_table", 4), tr("IDS_DS_HIGH"));
    // Option 2 was chosen while the unit was still km/h. The row 11 case that follows it switches
    // to mph, so this line also shows that the existing choice was relabelled.
    EXPECT_EQ(row_value("system_table", 10), tr("IDS_DS_75MPH"));
}

TEST_F(Setting, BackAndMovingChangeNothing)
{
    setting_video_show();
    lv_obj_t *table = part("video_table");
    // Opening the list puts the focus on row 0. The wrap in the next step relies on that start.
    EXPECT_EQ(lv_group_get_focused(lv_obj_get_group(lv_obj_get_child(table, 0))), lv_obj_get_child(table, 0));
    press(1); // previous from the first row wraps to the last
    press(3);
    EXPECT_EQ(lv_scr_act(), part("video_child8"));
    EXPECT_EQ(checked("video_child_table8"), 0);
    keys("20"); // move, then back: no change
    EXPECT_EQ(lv_scr_act(), part("video"));
    EXPECT_EQ(ui_setting_video_choice(8), 0);
    // Coming back from the option page leaves the focus on row 8, so a single next is enough to
    // wrap to row 0.
    press(2); // next from the last row wraps to the first
    press(3);
    EXPECT_EQ(lv_scr_act(), part("video_child0"));
    press(0);
    press(0);
    EXPECT_EQ(lv_scr_act(), part("menu"));
    // Covers the whole test, since nothing was cleared after SetUp: opening pages, moving and
    // going back must not send a setting.
    EXPECT_TRUE(msgs().empty()) << joined(msgs());
}

TEST_F(Setting, ValuesOutsideARowsOptionsAreRefused)
{
    // The cases build on each other. The first one sets Emergency video to 3, and the second
    // offers 4 and expects the text of 3 to stay. LDWS is different: 2 counts as on, so it changes
    // the row and sends "1".
    struct Case {
        const char *name, *value;
        const char *table;
        int row;
        std::string shown; // the key of what the row shows after the reply
        std::vector<std::string> sent;
    } cases[] = {
        {"Emergency video", "3", "video_table", 0, "IDS_DS_SENSITIVITY_HIGH_ON", {}},
        {"Emergency video", "4", "video_table", 0, "IDS_DS_SENSITIVITY_HIGH_ON", {}},
        {"Video resolution", "-1", "video_table", 1, "IDS_DS_MOVIE_MODE_4K_25", {}},
        {"LDWS", "2", "video_table", 6, "IDS_DS_OPEN", {"md_media:380 \"1\""}},
        {"Speaker volume", "9", "system_table", 4, "IDS_DS_MID", {}},
        {"System language", "15", "system_table", 7, "IDS_DS_LANGUAGES_SCHINESE", {}},
        {"speed unit", "2", "system_table", 11, "IDS_DS_SPEED_UNIT_KMH", {}},
        {"speed limit", "3", "system_table", 10, "IDS_DS_CLOSE", {}},
        {"Time Format", "5", "system_table", 9, "IDS_DS_TIME_FORMAT_2", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        clear_sent();
        // Cleared for each case, otherwise a refusal logged by an earlier value would satisfy the
        // check for a later one.
        log->clear();
        settings(c.name, c.value);
        EXPECT_EQ(row_value(c.table, c.row), tr(c.shown.c_str()));
        EXPECT_EQ(msgs(), c.sent) << joined(msgs());
        // LDWS=2 sends a message and Emergency video=3 is a valid option, so neither has a refusal
        // to look for.
        if (c.sent.empty() && std::string(c.value) != "3") {
            EXPECT_TRUE(log->contains("refused"));
        }
    }
    // The refused value 5 must not have reached the variable behind the row either.
    EXPECT_EQ(get_time_format(), 1);
}

TEST_F(Setting, ParkingAndTimeLapseFlowsFollowTheBoardsAcc)
{
    // time-lapse needs parking surveillance on: the tip, nothing sent, on or off
    for (int v : {1, 0}) {
        // Parking surveillance is still off here, so the page confirms into a tip for both
        // options.
        choose(true, 4, v);
        EXPECT_EQ(lv_scr_act(), part("video_tip_timelapse"));
        EXPECT_TRUE(msgs().empty()) << joined(msgs());
        press(0);
        EXPECT_EQ(lv_scr_act(), part("video"));
    }
    // parking on with ACC present, then time-lapse on
    choose(true, 3, 1);
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_media:100/304 Parking surveillance=1",
                                                "md_config:103 Parking surveillance=1",
                                                "md_gsensor:100 Parking surveillance=1", "md_config:103 user.paiking=1"}))
        << joined(msgs());
    // The home screen carries its own parking mark, which has to follow the setting.
    EXPECT_TRUE(shown(home_part("parking")));
    // The same choice that ended in a tip above now goes through, because parking surveillance is
    // on.
    choose(true, 4, 1);
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_media:100/304 config.timelapse=1", "md_config:103 config.timelapse=1",
                                                "md_gsensor:100 config.timelapse=1", "md_config:103 user.timelapse=1"}))
        << joined(msgs());
    // The user's own choice is kept apart from the value in force. It is stored as user.timelapse
    // after the three config.timelapse messages.
    EXPECT_EQ(get_user_time_lapse(), 1);
    // parking off takes time-lapse with it (motion detection is off already)
    choose(true, 3, 0);
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_media:100/304 Parking surveillance=0",
                                                "md_config:103 Parking surveillance=0",
                                                "md_gsensor:100 Parking surveillance=0", "md_config:103 user.paiking=0",
                                                "md_media:100/304 config.timelapse=0", "md_config:103 config.timelapse=0",
                                                "md_gsensor:100 config.timelapse=0", "md_config:103 user.timelapse=0"}))
        << joined(msgs());
    EXPECT_EQ(row_value("video_table", 4), tr("IDS_DS_CLOSE"));
    EXPECT_EQ(get_user_time_lapse(), 0);
    EXPECT_FALSE(shown(home_part("parking")));

    // without ACC: switching on shows a tip, switching off goes through
    kz_board_set("acc", "0");
    choose(true, 3, 1);
    EXPECT_EQ(lv_scr_act(), part("video_tip_parking"));
    EXPECT_TRUE(msgs().empty());
    // ACC has to be back for parking to be switched on. It is then taken away so that the next
    // refusal comes from ACC and not from parking being off.
    kz_board_set("acc", "1");
    choose(true, 3, 1);
    kz_board_set("acc", "0");
    choose(true, 4, 1);
    EXPECT_EQ(lv_scr_act(), part("video_tip_acc"));
    EXPECT_TRUE(msgs().empty());
    // Time-lapse was already off at this point, yet confirming "off" still sends its messages and
    // returns to the list.
    choose(true, 4, 0);
    EXPECT_EQ(lv_scr_act(), part("video"));
    EXPECT_EQ(msgs().front(), "md_media:100/304 config.timelapse=0");
    choose(true, 3, 0);
    EXPECT_EQ(lv_scr_act(), part("video"));
    EXPECT_EQ(msgs().front(), "md_media:100/304 Parking surveillance=0");
}

TEST_F(Setting, AccReportsChangeOnlyWhatIsShown)
{
    // Sets both the user's choices and the rows on show, because an ACC report works out the rows
    // from the choices. Shutdown option 2 is the ten-minute one.
    set_user_parking(1);
    set_user_time_lapse(1);
    video_parking_mode_select(1);
    video_time_lapse_select(1);
    set_user_park_shutdown(2);
    // The select calls above may send messages of their own, which must not be mistaken for
    // reactions to the reports.
    clear_sent();
    // Message 237 carries the ACC state as text. With "0" the parking and time-lapse rows read off
    // while the shutdown row shows the user's ten minutes. With "1" it is the other way round.
    deliver_text(237, "0");
    EXPECT_EQ(row_value("video_table", 3), tr("IDS_DS_CLOSE"));
    EXPECT_EQ(row_value("video_table", 4), tr("IDS_DS_CLOSE"));
    EXPECT_FALSE(shown(home_part("parking")));
    EXPECT_EQ(row_value("system_table", 5), tr("IDS_DS_PARK_10MIN"));
    deliver_text(237, "1");
    EXPECT_EQ(row_value("video_table", 3), tr("IDS_DS_OPEN"));
    EXPECT_EQ(row_value("video_table", 4), tr("IDS_DS_OPEN"));
    EXPECT_TRUE(shown(home_part("parking")));
    EXPECT_EQ(row_value("system_table", 5), tr("IDS_DS_PARK_AUTO_POWER_OFF_NOT"));
    // Storing the displayed state would overwrite the user's choice, and the next report could not
    // bring it back.
    for (auto &m : msgs())
        EXPECT_EQ(m.find("md_config:103"), std::string::npos) << m; // nothing stored
    // with no user choice nothing changes
    set_user_park_shutdown(0);
    // The row shows option 3, twenty minutes, while the user's choice is 0. The status call must
    // then leave the row as it is.
    system_parking_off_select(3);
    set_park_shutdown_status(0);
    EXPECT_EQ(row_value("system_table", 5), tr("IDS_DS_PARK_20MIN"));
}

TEST_F(Setting, PowerOffInParkingNeedsAccOff)
{
    choose(false, 5, 2); // ACC present: refused with the tip
    EXPECT_EQ(lv_scr_act(), part("system_tip_poweroff"));
    EXPECT_TRUE(msgs().empty());
    press(0);
    EXPECT_EQ(lv_scr_act(), part("system"));
    // ACC is still present here, so only switching on depends on it. The tip from the step before
    // must not block this choice.
    choose(false, 5, 0); // switching it off is always taken
    EXPECT_EQ(msgs().size(), 4u);
    kz_board_set("acc", "0");
    choose(false, 5, 2);
    // Here the user's choice is stored before the value in force, while the parking and time-lapse
    // rows store theirs last.
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_config:103 user.park shutdown=2",
                                                "md_media:100/304 Turned off automatically in parking=2",
                                                "md_config:103 Turned off automatically in parking=2",
                                                "md_gsensor:100 Turned off automatically in parking=2"}))
        << joined(msgs());
    EXPECT_EQ(get_user_park_shutdown(), 2);
    EXPECT_EQ(row_value("system_table", 5), tr("IDS_DS_PARK_10MIN"));
}

TEST_F(Setting, DateFormatsFollowBothChoices)
{
    // Indexed by date option, then time option. Time option 0 is the 12-hour clock with an am/pm
    // mark and 1 the 24-hour clock, so date 1 with time 0 gives "%m-%d-%Y %I:%M:%S %P".
    const char *want[3][2] = {{"%Y-%m-%d %I:%M:%S %P", "%Y-%m-%d %H:%M:%S"},
                              {"%m-%d-%Y %I:%M:%S %P", "%m-%d-%Y %H:%M:%S"},
                              {"%d-%m-%Y %I:%M:%S %P", "%d-%m-%Y %H:%M:%S"}};
    // Before any choice the format is that of date option 2 with time option 1.
    EXPECT_STREQ(setting_date_format(), "%d-%m-%Y %H:%M:%S");
    for (int d = 0; d < 3; ++d)
        for (int t = 0; t < 2; ++t) {
            system_datetime_format_select(d);
            system_time_format_select(t);
            EXPECT_EQ(get_time_format(), t);
            EXPECT_STREQ(setting_date_format(), want[d][t]) << d << " " << t;
        }
}

TEST_F(Setting, SpeedUnitRelabelsTheLimitAndSendsOnlyItsOwnMessage)
{
    // The unit is km/h at the start, so limit option 2 reads 120 km/h. After the switch the same
    // option reads 75 mph.
    system_speed_limit_select(2);
    EXPECT_EQ(row_value("system_table", 10), tr("IDS_DS_120KMPH"));
    clear_sent();
    // Called directly rather than confirmed on the page, so the records a confirmation sends are
    // absent and only the unit message remains.
    system_speed_unit_select(0);
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_edog:388 len 0"}));
    EXPECT_EQ(row_value("system_table", 10), tr("IDS_DS_75MPH"));
    // The limit's option page is relabelled too, not just the row: option 1 now reads 50 mph.
    lv_obj_t *t = part("system_child_table10");
    EXPECT_EQ(text(lv_obj_get_child(lv_obj_get_child(t, 1), 1)), tr("IDS_DS_50MPH"));
}

TEST_F(Setting, KeysStayOffUntilTheRecordersAcknowledgement)
{
    choose(true, 1, 1);
    // Keys go off before the recorder gets its order, so no key can arrive while it is changing
    // the mode.
    ASSERT_EQ(msgs().front(), "md_keyctrl:312 len 0");
    EXPECT_FALSE(has(msgs(), "md_keyctrl:313 len 0"));
    clear_sent();
    // 304 is the acknowledgement id named in the order "md_media:100/304". Its arrival alone turns
    // the keys back on with 313.
    deliver(304, nullptr, 0, "md_ui");
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_keyctrl:313 len 0"}));
}

TEST_F(Setting, AudioAlertPageOnlyInEnglish)
{
    setting_system_show();
    lv_group_focus_obj(lv_obj_get_child(part("system_table"), 12));
    press(3);
    EXPECT_EQ(lv_scr_act(), part("system_child12"));
    press(0);
    // The language is changed directly, without the language page, so the system list can be
    // opened again straight away.
    system_langue_select(1); // Spanish
    setting_system_show();
    // No new focus is set: the list still stands on row 12 from the first visit, and the same key
    // now leads to the tip.
    press(3);
    EXPECT_EQ(lv_scr_act(), part("system_tip_alert"));
    EXPECT_EQ(title_of(part("system_tip_alert")), tr("IDS_DS_AUDIO_ALERT"));
}

TEST_F(Setting, LanguageChangeRelabelsEveryScreenAndArabicReadsRightToLeft)
{
    // Copied before the switch, because the label itself is rewritten in place.
    std::string english_title = title_of(part("video"));
    choose(false, 7, 3); // French: the list, then home
    EXPECT_EQ(lv_scr_act(), get_home_parent_obj());
    EXPECT_EQ(ui_get_language(), 3);
    EXPECT_TRUE(has(msgs(), "md_config:103 System language=3")) << joined(msgs());
    // Guards the next check: if the switch had no effect, the title and tr() would both be English
    // and still agree.
    EXPECT_NE(title_of(part("video")), english_title);
    EXPECT_EQ(title_of(part("video")), tr("IDS_DS_SET_VIDEO"));
    EXPECT_EQ(row_value("system_table", 7), tr("IDS_DS_LANGUAGES_FRENCH"));
    EXPECT_EQ(text(part("menu_title")), tr("IDS_DS_SETTINGS"));
    // The same label object is followed through all the switches, so its alignment must be
    // restyled in place and set back afterwards.
    lv_obj_t *name = lv_obj_get_child(lv_obj_get_child(part("video_table"), 0), 0);
    EXPECT_EQ(lv_obj_get_style_text_align(name, 0), LV_TEXT_ALIGN_LEFT);
    std::string version_latin = text(part("about_version"));
    // In a left-to-right language the caption starts at offset 0 and the version follows it.
    // Arabic turns the two parts round.
    EXPECT_EQ(version_latin.find(tr("IDS_DS_ABOUT_CUR_VERSION")), 0u);

    system_langue_select(4); // Arabic
    EXPECT_EQ(lv_obj_get_style_text_align(name, 0), LV_TEXT_ALIGN_RIGHT);
    lv_obj_t *option = lv_obj_get_child(lv_obj_get_child(part("system_child_table7"), 0), 1);
    EXPECT_EQ(lv_obj_get_style_text_align(option, 0), LV_TEXT_ALIGN_RIGHT);
    std::string version = text(part("about_version"));
    std::string ver = OtvGetDashcamVer();
    EXPECT_EQ(version, ver + tr("IDS_DS_ABOUT_CUR_VERSION")); // the version first
    system_langue_select(0); // and back
    EXPECT_EQ(lv_obj_get_style_text_align(name, 0), LV_TEXT_ALIGN_LEFT);
    EXPECT_EQ(lv_obj_get_style_text_align(option, 0), LV_TEXT_ALIGN_LEFT);
    EXPECT_EQ(text(part("about_version")), tr("IDS_DS_ABOUT_CUR_VERSION") + ver);
}

TEST_F(Setting, MenuTabsWrapAndOpenTheirPages)
{
    setting_show();
    EXPECT_EQ(lv_scr_act(), part("menu"));
    EXPECT_EQ(ui_setting_menu_focus(), 0);
    EXPECT_EQ(text(part("menu_page_label")), "(1/3)");
    press(1); // left on the first tab wraps to the open-source entry
    EXPECT_EQ(ui_setting_menu_focus(), 7);
    // There are eight tabs, three to a page, so tab 7 is on page 7 / 3 + 1 = 3.
    EXPECT_EQ(text(part("menu_page_label")), "(3/3)");
    press(3);
    EXPECT_EQ(lv_scr_act(), part("oss"));
    press(0);
    EXPECT_EQ(lv_scr_act(), part("menu"));
    EXPECT_EQ(ui_setting_menu_focus(), 7); // the focus is kept on return
    struct Case {
        int tab;
        const char *page;
    } cases[] = {{0, "video"}, {1, "system"}, {2, "format"}, {3, "reset"}, {4, "app"}, {6, "about"}};
    // Each setting_show starts again at tab 0, so c.tab presses of next reach the tab. Returning
    // with back, as above, keeps the focus instead.
    for (auto &c : cases) {
        SCOPED_TRACE(c.page);
        setting_show();
        for (int i = 0; i < c.tab; ++i)
            press(2);
        EXPECT_EQ(text(part("menu_page_label")), "(" + std::to_string(c.tab / 3 + 1) + "/3)");
        press(3);
        EXPECT_EQ(lv_scr_act(), part(c.page));
    }
    // about, first and second certification page, about again
    for (const char *next : {"bis", "rcm", "about"}) {
        // Relies on the last case having left the about page open. Confirm leads through the two
        // certification pages in a circle.
        press(3);
        EXPECT_EQ(lv_scr_act(), part(next));
    }
    press(0);
    EXPECT_EQ(lv_scr_act(), part("menu"));
    press(0);
    EXPECT_EQ(lv_scr_act(), get_home_parent_obj());
    // format and factory reset hand over to their screens
    setting_show();
    // Two steps to the format tab, one confirm to open its page and one more to accept it. Factory
    // reset below needs three steps.
    keys("2233");
    EXPECT_TRUE(has(msgs(), "md_storage:70 len 0")) << joined(msgs());
    clear_sent();
    setting_show();
    keys("22233");
    EXPECT_TRUE(has(msgs(), "md_config:105 len 0")) << joined(msgs());
}

TEST_F(Setting, UpdateIsOfferedOnlyWithAnUpdateFile)
{
    struct Case {
        // The name must end in .xml, in either case, so "fw.xml.txt" offers nothing.
        const char *file; // NULL: none
        bool offered;
    } cases[] = {{nullptr, false}, {"/mnt/sd/fw.xml", true}, {"/mnt/sd/FW.XML", true}, {"/mnt/sd/fw.xml.txt", false}};
    // Puts a file on the card that is no update file, so the first case runs against a card that
    // has content.
    root->write("/mnt/sd/.keep", "");
    for (auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "none");
        if (c.file)
            root->write(c.file, "<update/>");
        setting_show();
        keys("22222");
        press(3);
        EXPECT_EQ(lv_scr_act(), part("update"));
        EXPECT_EQ(shown(part("update_ok")), c.offered);
        clear_sent();
        press(3);
        if (c.offered) {
            EXPECT_EQ(lv_scr_act(), part("progress"));
            EXPECT_EQ(msgs(), std::vector<std::string>({"md_all:9 len 0"}));
        } else {
            EXPECT_EQ(lv_scr_act(), part("update")); // no check key: only back works
            EXPECT_TRUE(msgs().empty());
            press(0);
            EXPECT_EQ(lv_scr_act(), part("menu"));
        }
        // Each case may see only its own file. If fw.xml were left behind, the last case would be
        // offered an update.
        if (c.file)
            unlink(root->path(c.file).c_str());
    }
}

TEST_F(Setting, UpdateWritesTheBootEnvironmentThenReboots)
{
    root->write("/mnt/sd/fw.xml", "<update/>");
    setting_show_updata();
    press(3);
    EXPECT_EQ(lv_scr_act(), part("progress"));
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_all:9 len 0"}));
    std::string c = commands();
    size_t a = c.find("cmd: fw_setenv dashcam_update true\n"), b = c.find("cmd: fw_setenv sdupdate needupdate\n");
    // Both offsets must be checked before they are compared: npos is the largest size_t, so a
    // missing second command would pass the order check.
    ASSERT_NE(a, std::string::npos) << c;
    ASSERT_NE(b, std::string::npos) << c;
    EXPECT_LT(a, b);
    // a boot environment that cannot be written: no reboot, the page comes back
    ASSERT_EQ(kz_command_set_status("fw_setenv sdupdate", 256), 0);
    setting_show_updata();
    clear_sent();
    log->clear();
    press(3);
    EXPECT_EQ(lv_scr_act(), part("update"));
    EXPECT_TRUE(msgs().empty()) << joined(msgs());
    EXPECT_TRUE(log->contains("update not started"));
    kz_command_set_status(nullptr, 0);
}

TEST_F(Setting, FirstRunGuideGoesFromLanguageToSpeedUnitToTime)
{
    // a fresh start on a first run: the language page in English, no back key
    TearDown();
    GuiTest::SetUp();
    ui_dashcam_run();
    deliver_text(102, "{\"config\":[]}");
    ASSERT_EQ(lv_scr_act(), part("system_child7"));
    EXPECT_EQ(title_of(part("system_child7")), "System Language");
    EXPECT_FALSE(shown(part("system_child_back7")));
    clear_sent();
    press(2);
    press(3); // Spanish
    EXPECT_EQ(ui_get_language(), 1);
    // The back key is hidden only for the guide. It has to return after the choice, as the same
    // page also serves the system list.
    EXPECT_TRUE(shown(part("system_child_back7")));
    EXPECT_EQ(title_of(part("system_child7")), tr("IDS_DS_LANGUAGE"));
    ASSERT_EQ(lv_scr_act(), part("system_child11"));
    // The page opens with km/h, option 1, marked. One step back therefore lands on option 0, mph.
    EXPECT_EQ(checked("system_child_table11"), 1);
    press(1);
    press(3); // mph
    EXPECT_EQ(lv_scr_act(), ui_guide_page("time"));
    // The language choice sends one message, the unit choice four. Nothing else may be sent during
    // the guide up to here.
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_config:103 System language=1",
                                                "md_media:100/304 speed unit=0", "md_config:103 speed unit=0",
                                                "md_config:103 speed unit=0", "md_edog:388 len 0"}))
        << joined(msgs());
    press(3); // the time as shown: the guide ends on the home screen
    EXPECT_EQ(lv_scr_act(), get_home_parent_obj());
    // The first-run state must be cleared at the end, not just the guide's pages closed.
    EXPECT_EQ(factory_get_status(), 0);
}

TEST_F(Setting, WifiToggleWaitsForTheStateOrEightSeconds)
{
    kz_board_set("wifi.ssid", "car-cam-0123456789-0123456789-0123456789");
    kz_board_set("wifi.password", "s3cret-pass");
    // The log check at the end covers everything from opening the page onwards, including the
    // reading of the name and password.
    log->clear();
    setting_system_show();
    press(3); // row 0: the Wi-Fi page
    ASSERT_EQ(lv_scr_act(), part("wifi"));
    EXPECT_EQ(text(part("wifi_name")), "car-cam-0123456789-0123456789-0"); // 31 characters kept
    EXPECT_EQ(text(part("wifi_password")), "s3cret-pass");
    EXPECT_TRUE(shown(part("wifi_close_img")));
    EXPECT_FALSE(shown(part("wifi_open_img")));
    EXPECT_EQ(text(part("wifi_toggle_label")), tr("IDS_DS_OPEN_WIFI_AP"));
    clear_sent();
    press(2); // the band button does nothing
    EXPECT_TRUE(msgs().empty());
    press(3);
    press(3); // a second press inside the window sends nothing
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_wifictrl:30 len 0"}));
    EXPECT_TRUE(shown(part("wifi_notice_on")));
    // Busy spans the time from the press until the state report or the timeout. Repeated presses
    // and the back key depend on it.
    EXPECT_EQ(ui_setting_wifi_busy(), 1);
    press(0); // back is ignored while a request is pending
    EXPECT_EQ(lv_scr_act(), part("wifi"));
    // no answer: after 8000 ms the notice goes and the keys work again
    run_lvgl(7500);
    // The three presses since the request began took about 300 ms, so 7800 ms have passed, just
    // inside the window. The next 600 ms bring it to 8400 and past the limit.
    EXPECT_EQ(ui_setting_wifi_busy(), 1);
    run_lvgl(600);
    EXPECT_EQ(ui_setting_wifi_busy(), 0);
    EXPECT_FALSE(shown(part("wifi_notice_on")));
    EXPECT_EQ(text(part("wifi_toggle_label")), tr("IDS_DS_OPEN_WIFI_AP")); // still as last reported
    // a press answered by the state report
    clear_sent();
    press(3);
    // Message 32 reports the access point as on and 33 as off. The report ends the request and
    // updates the page, the system list and the home screen together.
    deliver(32, nullptr, 0);
    EXPECT_EQ(ui_setting_wifi_busy(), 0);
    EXPECT_FALSE(shown(part("wifi_notice_on")));
    EXPECT_TRUE(shown(part("wifi_open_img")));
    EXPECT_FALSE(shown(part("wifi_close_img")));
    EXPECT_EQ(text(part("wifi_toggle_label")), tr("IDS_DS_CLOSE_WIFI_AP"));
    EXPECT_EQ(row_value("system_table", 0), tr("IDS_DS_OPEN"));
    EXPECT_TRUE(shown(home_part("wifi_open")));
    // Longer than a full window, so a timer left over from the answered request would have fired
    // by now.
    run_lvgl(9000); // the ended request's timer is gone
    EXPECT_EQ(ui_setting_wifi_busy(), 0);
    // With the access point reported on, the same key now asks for 31, off. The record was not
    // cleared in between, so both requests are listed.
    press(3);
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_wifictrl:30 len 0", "md_wifictrl:31 len 0"}));
    EXPECT_TRUE(shown(part("wifi_notice_off")));
    // a report while nothing is pending changes the state only
    deliver(33, nullptr, 0);
    // The 33 before it ended the pending request, so this report arrives with no request open and
    // must still be believed.
    deliver(32, nullptr, 0);
    EXPECT_EQ(ui_setting_wifi_on(), 1);
    press(0);
    EXPECT_EQ(lv_scr_act(), part("system"));
    // the password is on the screen, never in the log
    EXPECT_TRUE(log->contains("car-cam-0123456789"));
    EXPECT_FALSE(log->contains("s3cret-pass"));
    // a password reply changes only the password
    deliver_text(339, "{\"name\":\"wifi_pwd\",\"parameter\":\"an0ther-pass\"}");
    EXPECT_EQ(text(part("wifi_password")), "an0ther-pass");
    EXPECT_EQ(text(part("wifi_name")), "car-cam-0123456789-0123456789-0");
    EXPECT_FALSE(log->contains("an0ther-pass"));
}

TEST_F(Setting, PowerOnWifiPageStoresTheChoice)
{
    setting_system_show();
    press(2);
    press(3);
    ASSERT_EQ(lv_scr_act(), part("wifi_power"));
    clear_sent();
    // On this page back and confirm act as the left and right buttons, so key 0 stores a value
    // instead of leaving without a change.
    press(0); // "close" at the left
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_config:103 Power-on Wi-Fi setting=0"}));
    EXPECT_EQ(row_value("system_table", 1), tr("IDS_DS_CLOSE"));
    EXPECT_EQ(lv_scr_act(), part("system"));
    // The list kept its focus on row 1, so one confirm opens the page again.
    press(3);
    clear_sent();
    press(3); // "open" at the right
    EXPECT_EQ(msgs(), std::vector<std::string>({"md_config:103 Power-on Wi-Fi setting=1"}));
    EXPECT_EQ(row_value("system_table", 1), tr("IDS_DS_OPEN"));
}
