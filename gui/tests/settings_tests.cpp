// Settings access: the texts (parsed with cJSON), answers applied through the
// setting table, bad answers, the record size rule and the masked password.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_board.h"
#include "ui_control.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

using guitest::GuiTest;

namespace {

std::string str(const cJSON *o, const char *k)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, k);
    return cJSON_IsString(v) ? v->valuestring : "<none>";
}

} // namespace

// Uses the base fixture as it is, without passing the first run. Tests that play setting answers
// call pass_first_run themselves.
class Settings : public GuiTest {};

TEST_F(Settings, TextsAreJsonRecords)
{
    const char *names[] = {"Wi-Fi", "Default time warn"};
    // Returns 1 when a query was sent. With a count of 0 it returns 0, logs the reason and sends
    // nothing.
    EXPECT_EQ(sql_database_query(107, names, 2), 1);
    EXPECT_EQ(sql_database_query(101, names, 0), 0);
    EXPECT_TRUE(log->contains("no strings"));
    // 200 does not fit a signed 8-bit number and becomes 200 - 256 = -56, which is the text
    // expected in the record.
    sql_database_update("Speaker volume", 200); // taken as a signed 8-bit number
    sql_database_update_str("wifi_ssid", "car-cam");
    config_status_change("md_media", "Audio recording", 1);
    auto s = sent();
    // One query, one record from each of the two updates and two from config_status_change, which
    // informs md_media and also stores the value. The refused query adds none.
    ASSERT_EQ(s.size(), 5u);
    cJSON *q = cJSON_Parse(s[0].payload.c_str());
    ASSERT_TRUE(q);
    EXPECT_EQ(s[0].des, "md_config");
    EXPECT_EQ(s[0].id, 107u);
    cJSON *arr = cJSON_GetObjectItemCaseSensitive(q, "config");
    // Stops here if the array is too short, because the next line reads through the item pointer.
    ASSERT_EQ(cJSON_GetArraySize(arr), 2);
    EXPECT_STREQ(cJSON_GetArrayItem(arr, 1)->valuestring, "Default time warn");
    cJSON_Delete(q);
    struct Want {
        std::string des;
        // 0xFFFFFFFF marks a message that asks for no acknowledgement. Only the order to md_media
        // asks for one, 304.
        uint32_t id, ack;
        const char *name, *param;
    } want[] = {{"md_config", 103, 0xFFFFFFFFu, "Speaker volume", "-56"},
                {"md_config", 103, 0xFFFFFFFFu, "wifi_ssid", "car-cam"},
                {"md_media", 100, 304, "Audio recording", "1"},
                {"md_config", 103, 0xFFFFFFFFu, "Audio recording", "1"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The query is message 0 and was checked above, so the wanted records start at index 1.
        const auto &m = s[size_t(i) + 1];
        EXPECT_EQ(m.des, want[i].des);
        EXPECT_EQ(m.id, want[i].id);
        EXPECT_EQ(m.ack, want[i].ack);
        cJSON *o = cJSON_Parse(m.payload.c_str());
        ASSERT_TRUE(o) << m.payload;
        EXPECT_EQ(str(o, "name"), want[i].name);
        EXPECT_EQ(str(o, "parameter"), want[i].param);
        cJSON_Delete(o);
    }
}

TEST_F(Settings, RecordThatDoesNotFitIsRefused)
{
    // The name alone has 20 characters, so the record cannot fit 16 bytes. The refusal must leave
    // the buffer an empty string, not a piece of JSON.
    char small[16] = {0};
    EXPECT_EQ(make_config_json(small, sizeof small, "camera.backup.status", 1), 0);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(make_config_json(nullptr, 64, "x", 1), 0);
    char buf[64] = {0};
    // In compact form this record is 47 characters long, so 64 bytes leave room for it and its
    // terminator.
    ASSERT_EQ(make_config_json(buf, sizeof buf, "camera.backup.status", 1), 1);
    cJSON *o = cJSON_Parse(buf);
    ASSERT_TRUE(o);
    EXPECT_EQ(str(o, "parameter"), "1");
    cJSON_Delete(o);
    // the rear-camera record fits its 64-byte buffer and is sent
    set_sql_camera_backup(1);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].id, 103u);
}

TEST_F(Settings, AnswersGoThroughTheSettingTable)
{
    pass_first_run();
    // ACC present (the board default): parking surveillance shows the stored value
    deliver_text(102,
                 "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"200\"},"
                 "{\"name\":\"Power-on Wi-Fi setting\",\"parameter\":\"3\"},"
                 "{\"name\":\"Parking surveillance\",\"parameter\":\"2\"},"
                 "{\"name\":\"Video storage\",\"parameter\":\"1\"},"
                 "{\"name\":\"LDWS\",\"parameter\":7},"
                 "{\"name\":\"album.enter-tip\",\"parameter\":\"1\"},"
                 "{\"parameter\":\"1\"}, {\"name\":\"Time Format\"}]}");
    // The calls follow the order of the answer. "200" wraps to -56, the on/off settings turn 3 and
    // the bare number 7 into 1, and parking keeps its 2. Entries without a name or a parameter are
    // skipped.
    auto c = calls();
    std::vector<std::string> want = {"system_speaker_volume_select(-56)", "system_wifi_autostart_select(1)",
                                     "video_parking_mode_select(2)", "video_adas_ldws_select(1)",
                                     "home_to_album_tip_hide()"};
    EXPECT_EQ(c, want);
    EXPECT_TRUE(log->contains("unknown:Video storage"));
    // status answers
    clear_sent();
    // One Wi-Fi status updates both the home screen and the system row. The rear camera's state is
    // read back separately, as it causes no recorded call, and the unknown name is ignored.
    deliver_text(108, "{\"config\":[{\"name\":\"Wi-Fi\",\"parameter\":\"1\"},{\"name\":\"camera.backup\",\"parameter\":\"1\"},"
                      "{\"name\":\"x\",\"parameter\":\"1\"}]}");
    EXPECT_EQ(calls(), std::vector<std::string>({"home_wifi_status_update(1)", "system_wifi_select(1)"}));
    EXPECT_EQ(ui_rear_cam_current(), 1);
    // bad answers change nothing
    for (const char *bad : {"", "{", "{\"config\":[]}", "{\"config\":{}}", "[1,2]", "{\"config\":[1,\"x\",null]}"}) {
        // The texts range from empty and cut-off JSON to valid JSON of the wrong shape: an object
        // where the array belongs, a top-level array and entries that are no objects.
        SCOPED_TRACE(bad);
        clear_sent();
        deliver_text(102, bad);
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(sent().empty());
    }
    clear_sent();
    // A message without any payload must be handled like a bad answer.
    deliver(102, nullptr, 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Settings, FirstAudioAlertChecksTheRearCamera)
{
    pass_first_run();
    deliver_text(102, "{\"config\":[{\"name\":\"audio alert\",\"parameter\":\"1\"}]}");
    auto c = calls();
    EXPECT_EQ(c.front(), "system_audio_alert_select(1)");
    // The row is updated first. The position of the camera call is left open, so it is searched
    // for in the whole list.
    EXPECT_NE(std::find(c.begin(), c.end(), "home_camera_backup_disconnect()"), c.end());
    clear_sent();
    deliver_text(102, "{\"config\":[{\"name\":\"audio alert\",\"parameter\":\"0\"}]}");
    EXPECT_EQ(calls(), std::vector<std::string>({"system_audio_alert_select(0)"}));
}

TEST_F(Settings, WifiPasswordNeverReachesTheLog)
{
    pass_first_run();
    log->clear();
    deliver_text(339, "{\"name\":\"wifi_pwd\",\"parameter\":\"s3cret-pass\"}");
    deliver_text(339, "{\"name\":\"wifi_ssid\",\"parameter\":\"car-cam\"}");
    deliver_text(102, "{\"config\":[{\"name\":\"wifi_pwd\",\"parameter\":\"s3cret-pass\"}]}");
    // The closing brace is missing, so this text cannot be parsed. The password must stay out of
    // the log on that path too.
    deliver_text(338, "{\"name\":\"wifi_pwd\",\"parameter\":\"s3cret-pass\"");
    // The real password does reach the screen. It is the recorded call that shows a mask, with
    // null for the field that did not change.
    EXPECT_EQ(ui_screen_last_password(), "s3cret-pass");
    EXPECT_EQ(calls()[0], "setting_system_wifi_update(null,<password>)");
    EXPECT_EQ(calls()[1], "setting_system_wifi_update(\"car-cam\",null)");
    // Shows that the answers were logged at all, without which the next check would prove nothing.
    EXPECT_TRUE(log->contains("sql data:"));
    EXPECT_FALSE(log->contains("s3cret-pass"));
    // a single changed setting elsewhere
    clear_sent();
    deliver_text(338, "{\"name\":\"Speaker volume\",\"parameter\":\"3\"}");
    EXPECT_EQ(calls(), std::vector<std::string>({"system_speaker_volume_select(3)"}));
}

TEST_F(Settings, ConfigParamLookup)
{
    const char *ans = "{\"config\":[{\"name\":\"a\",\"parameter\":\"5\"},{\"name\":\"factory.reset\",\"parameter\":\"300\"}]}";
    // The value is read as a signed 8-bit number: 300 - 256 = 44.
    EXPECT_EQ(get_sql_config_param(ans, "factory.reset"), 44);
    EXPECT_EQ(get_sql_config_param(ans, "a"), 5);
    // A missing name, an empty list, unreadable text and a null answer all give the same -1.
    EXPECT_EQ(get_sql_config_param(ans, "b"), -1);
    EXPECT_EQ(get_sql_config_param("{\"config\":[]}", "a"), -1);
    EXPECT_EQ(get_sql_config_param("nope", "a"), -1);
    EXPECT_EQ(get_sql_config_param(nullptr, "a"), -1);
}
