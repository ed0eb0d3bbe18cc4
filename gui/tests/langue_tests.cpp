// Language tables and markers, and the prompt path rule.
#include <cjson/cJSON.h>
#include <dirent.h>

#include <cstring>
#include <regex>

#include "gui_fixture.h"
#include "ui_audio.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

using guitest::GuiTest;

namespace {

// Lists the entry names in /opt/data under the test root; a directory that can't be opened gives
// an empty list. readdir() returns names in no fixed order, so the comparisons below hold only
// because one marker is expected at a time.
std::vector<std::string> markers(kztest::TempRoot &r)
{
    std::vector<std::string> v;
    DIR *d = opendir(r.path("/opt/data").c_str());
    if (!d)
        return v;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            v.push_back(e->d_name);
    closedir(d);
    return v;
}

} // namespace

class Langue : public GuiTest {};

TEST_F(Langue, EveryKeyIsAStringInTheEnglishTable)
{
    // the keys the program uses, as the tables list them
    std::string en = kztest::readFile(std::string(KZ_GUI_LANG_DIR) + "/en_US.json");
    cJSON *t = cJSON_Parse(en.c_str());
    ASSERT_TRUE(t);
    // An exact count, so adding or removing a key in en_US.json means changing this number too.
    EXPECT_EQ(cJSON_GetArraySize(t), 160);
    cJSON *it;
    cJSON_ArrayForEach(it, t)
    {
        EXPECT_TRUE(std::regex_match(it->string, std::regex("IDS_[A-Za-z0-9_]+"))) << it->string;
        // The type test comes first because valuestring is null for values that are not strings;
        // an empty text fails as well.
        EXPECT_TRUE(cJSON_IsString(it) && it->valuestring[0]) << it->string;
    }
    // The lower-case i belongs to the key. The case-sensitive lookup would miss a respelled key
    // that cJSON's plain lookup still finds.
    EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(t, "IDS_DS_OTA_RECEiVING")));
    cJSON_Delete(t);
    // every locale has a table that parses
    for (const char *loc : ui_lang_locales) {
        std::string text = kztest::readFile(std::string(KZ_GUI_LANG_DIR) + "/" + loc + ".json");
        cJSON *o = cJSON_Parse(text.c_str());
        // Unparsable text gives null, which fails this check and is harmless to cJSON_Delete.
        EXPECT_TRUE(cJSON_IsObject(o)) << loc;
        cJSON_Delete(o);
    }
}

TEST_F(Langue, MarkersRememberTheChoice)
{
    // no marker: language 0 and the marker "en_US"
    EXPECT_EQ(find_lang(), -1);
    ui_select_language(0);
    EXPECT_EQ(markers(*root), std::vector<std::string>({"en_US"}));
    EXPECT_STREQ(lang("IDS_DS_LANGUAGE"), "Language");
    EXPECT_EQ(lang("IDS_DS_NOT_A_KEY"), nullptr);
    // a "de_DE" marker gives index 8; the current marker goes first
    ui_langue_reset();
    // With the old marker gone, de_DE is the only one find_lang() can meet.
    unlink(root->path("/opt/data/en_US").c_str());
    root->write("/opt/data/de_DE", "");
    EXPECT_EQ(find_lang(), 8);
    ui_select_language(8);
    EXPECT_EQ(markers(*root), std::vector<std::string>({"de_DE"}));
    EXPECT_STREQ(lang("IDS_DS_LANGUAGE"), "Sprache");
    EXPECT_EQ(ui_get_language(), 8);
    EXPECT_EQ(ui_get_prev_language(), 0);
    // the second choice since start sets home to not recording
    EXPECT_TRUE(ui_screen_calls().empty());
    // The reset above restarted the count: choosing 8 was the first choice and made no screen
    // call, so this is the second.
    ui_select_language(0);
    EXPECT_EQ(ui_screen_calls(), std::vector<std::string>({"home_filming_state(0)"}));
    // out of range: refused, nothing changes
    for (int bad : {15, 16, -1, -100}) {
        log->clear();
        ui_select_language(bad);
        EXPECT_TRUE(log->contains("cross")) << bad;
        EXPECT_EQ(ui_get_language(), 0);
        EXPECT_EQ(markers(*root), std::vector<std::string>({"en_US"}));
    }
}

TEST_F(Langue, BadTablesLeaveNoTable)
{
    ui_select_language(0);
    ASSERT_TRUE(lang("IDS_DS_OK"));
    struct Case {
        const char *name;
        const char *content; // nullptr: no file
    } cases[] = {{"missing", nullptr}, {"not json", "{\"IDS_DS_OK\": "}, {"an array", "[\"IDS_DS_OK\"]"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a loaded English table and index 0. Otherwise the change to 9
        // would not show after the first case, and a null lookup could be left over from the case
        // before.
        ui_select_language(0);
        std::string path = "/opt/dashcam/gui/lang/it_IT.json";
        unlink(root->path(path).c_str());
        if (c.content)
            root->write(path, c.content);
        log->clear();
        ui_select_language(9);
        // marker and index change all the same
        EXPECT_EQ(ui_get_language(), 9);
        EXPECT_EQ(markers(*root), std::vector<std::string>({"it_IT"}));
        if (!c.content) {
            EXPECT_TRUE(log->contains("open language file faild"));
            EXPECT_STREQ(lang("IDS_DS_OK"), "OK"); // the previous table stays
        } else {
            // Unlike a missing file, one that opens but holds no JSON object costs the earlier
            // table too. The array is valid JSON but has no keys to look up.
            EXPECT_EQ(lang("IDS_DS_OK"), nullptr);
            EXPECT_TRUE(log->contains("NO LANG JSON"));
        }
    }
    // a value that is not a string gives no text
    root->write("/opt/dashcam/gui/lang/it_IT.json", "{\"IDS_DS_OK\": 5, \"IDS_DS_CANCEL\": \"Annulla\"}");
    // Index 9 is already current from the last case, so this also shows that choosing the same
    // language again rereads its file.
    ui_select_language(9);
    EXPECT_EQ(lang("IDS_DS_OK"), nullptr);
    EXPECT_STREQ(lang("IDS_DS_CANCEL"), "Annulla");
}

TEST_F(Langue, DriveDStaysUnderTheRoot)
{
    root->write("/opt/dashcam/gui/res/x.txt", "res");
    root->write("/sys/class/thermal/thermal_zone0/temp", "41500");
    // D: starts at /opt/dashcam/gui/res, four levels deep, so four "../" reach the root. Eight
    // give the same file because the surplus ones stop at the root, and "./../res/" climbs one
    // level and comes back.
    struct Case {
        const char *path;
        const char *content;
    } cases[] = {{"D:x.txt", "res"},
                 {"D:../../../../sys/class/thermal/thermal_zone0/temp", "41500"},
                 {"D:../../../../../../../../sys/class/thermal/thermal_zone0/temp", "41500"},
                 {"D:./../res/x.txt", "res"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, c.path, LV_FS_MODE_RD), LV_FS_RES_OK);
        char buf[32] = {0};
        uint32_t br = 0;
        EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf - 1, &br), LV_FS_RES_OK);
        // Built from the byte count, so a short or overlong read fails as well as wrong bytes.
        EXPECT_EQ(std::string(buf, br), c.content);
        lv_fs_close(&f);
    }
    lv_fs_file_t f;
    // This climb also ends at the test root, where this test puts no etc/passwd; a successful open
    // would suggest the host's file was reached.
    EXPECT_NE(lv_fs_open(&f, "D:../../../../etc/passwd", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_open(&f, "Q:x.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
}

// Checks which file a prompt name turns into. The english folder needs both language 0 and voice.
// Otherwise the common folder is used, where card_format_done and emerge_start keep their own
// sound and other prompts become audo_card_error.aac: language 8 with voice turns
// audo_card_slow.aac into that chime. audo_power_off.aac comes from the common folder even in
// English with voice.
TEST_F(Langue, PromptPathRule)
{
    struct Case {
        int language;
        int alert; // 0 voice, 1 chimes
        const char *name;
        const char *path;
    } cases[] = {
        {0, 0, "audo_insert_card.aac", "/opt/dashcam/sounds/english/audo_insert_card.aac"},
        {0, 1, "audo_insert_card.aac", "/opt/dashcam/sounds/audo_card_error.aac"},
        {0, 1, "audo_card_format_done.aac", "/opt/dashcam/sounds/audo_card_format_done.aac"},
        {0, 1, "audo_emerge_start.aac", "/opt/dashcam/sounds/audo_emerge_start.aac"},
        {8, 0, "audo_card_format_done.aac", "/opt/dashcam/sounds/audo_card_format_done.aac"},
        {8, 0, "audo_emerge_start.aac", "/opt/dashcam/sounds/audo_emerge_start.aac"},
        {8, 0, "audo_card_slow.aac", "/opt/dashcam/sounds/audo_card_error.aac"},
        {5, 0, "audo_power_off.aac", "/opt/dashcam/sounds/audo_power_off.aac"},
        {0, 0, "audo_power_off.aac", "/opt/dashcam/sounds/audo_power_off.aac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_select_language(c.language);
        system_audio_alert_select(c.alert);
        // Cleared after both selections, so only the prompt itself counts towards the single
        // message expected.
        clear_sent();
        audio_play_ack(c.name, 42);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].des, "md_media");
        EXPECT_EQ(s[0].id, 217u);
        EXPECT_EQ(s[0].ack, 42u);
        EXPECT_EQ(s[0].payload, c.path);
        // The length leaves out the terminating null.
        EXPECT_EQ(s[0].len, int(strlen(c.path)));
    }
    clear_sent();
    audio_play("audo_shutter.aac");
    // The last row left English with voice selected, yet the public call takes the common folder
    // and keeps the prompt's own name instead of the chime.
    audio_play_public("audo_card_slow.aac");
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].ack, 0xFFFFFFFFu);
    EXPECT_EQ(s[1].payload, "/opt/dashcam/sounds/audo_card_slow.aac");
}
