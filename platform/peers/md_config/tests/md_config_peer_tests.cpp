/*
 * Tests the configuration peer through both of its ways in: bus requests sent by ask(), and module
 * messages given to the functions behind get_module(). The peer is one static object, so the
 * fixture empties its table and starts and stops it around each test. The module tests stop it
 * first, then let init fill the table and start it again; what the module sends is caught in
 * g_sent. Where settings must last, uninit followed by init plays a restart.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_bus.h"
#include "kz_peer_mdconfig.h"
#include "kz_test.h"

namespace {

// The peer's own declaration is private to its source. This one must keep the same fields in the
// same order, because the sink casts the raw message to its type.
struct GetCfgListMsg {
    MVCMsgHead head;
    const char *pszRequest;
    char **ppszReply;
};

int dispatch(MVCSinkFn cb, void *msg, int size, void *ctx) {
    // The sink casts without knowing the size, so it is called only for a message of exactly this
    // size; otherwise the result is 0.
    return size == static_cast<int>(sizeof(GetCfgListMsg)) ? cb(msg, ctx) : 0;
}

// Asks as the recorder does; returns the reply text ("" for none).
std::string ask(const std::string &request) {
    auto *m = static_cast<GetCfgListMsg *>(GetMVCMsg("MsgGetCfgList"));
    EXPECT_NE(m, nullptr);
    if (!m)
        return "";
    // Starts as null because the peer leaves a pointer that is already set alone. The request text
    // and this pointer must live until the send is over.
    char *reply = nullptr;
    m->pszRequest = request.c_str();
    m->ppszReply = &reply;
    SendMVCMsg(m);
    std::string out = reply ? reply : "";
    free(reply);
    return out;
}

class MdConfigPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // The message is registered before Start adds a sink to it, and TearDown undoes the two in
        // reverse.
        ASSERT_EQ(RegMVCMsg("MsgGetCfgList", sizeof(GetCfgListMsg), dispatch), 0);
        // Settings and the answering flag live on in the static peer, so what an earlier test left
        // would show up here.
        MdConfigPeer_Remove(nullptr);
        MdConfigPeer_SetAnswering(1);
        ASSERT_EQ(MdConfigPeer_Start(), 0);
    }
    void TearDown() override {
        MdConfigPeer_Stop();
        MdConfigPeer_Remove(nullptr);
        UnRegMVCMsg("MsgGetCfgList", dispatch);
    }
};

TEST_F(MdConfigPeer, AnswersTheKnownKeysInRequestOrder) {
    MdConfigPeer_SetText("Video resolution", "1");
    MdConfigPeer_SetNumber("Speaker volume", 3);
    MdConfigPeer_SetBool("Audio recording", 0);
    MdConfigPeer_SetNull("Parking time");
    // "Unknown" is left out without a gap, and the four kinds come back as 3, "1", false and null.
    EXPECT_EQ(ask("{\"config\":[\"Speaker volume\",\"Unknown\",\"Video resolution\",\"Audio recording\","
                  "\"Parking time\"]}"),
              "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":3},{\"name\":\"Video resolution\","
              "\"parameter\":\"1\"},{\"name\":\"Audio recording\",\"parameter\":false},{\"name\":\"Parking time\","
              "\"parameter\":null}]}");
    EXPECT_EQ(ask("{\"config\":[\"Unknown\"]}"), "") << "no known key: no reply";
    EXPECT_EQ(ask("not json"), "");
    MdConfigPeer_SetText("Video resolution", "2");
    EXPECT_EQ(ask("{\"config\":[\"Video resolution\"]}"),
              "{\"config\":[{\"name\":\"Video resolution\",\"parameter\":\"2\"}]}");
    MdConfigPeer_SetAnswering(0);
    EXPECT_EQ(ask("{\"config\":[\"Video resolution\"]}"), "");
    // The five calls of ask so far, including the text that is no JSON and the one sent while
    // answering was off.
    EXPECT_EQ(MdConfigPeer_RequestCount(), 5);
    char last[64];
    MdConfigPeer_LastRequest(last, sizeof last);
    EXPECT_STREQ(last, "{\"config\":[\"Video resolution\"]}");

    // Answering is switched on again below, so that only the removed sink can explain the empty
    // reply.
    MdConfigPeer_Stop();
    MdConfigPeer_SetAnswering(1);
    EXPECT_EQ(ask("{\"config\":[\"Video resolution\"]}"), "") << "stopped";
}

TEST_F(MdConfigPeer, FactorySettingsAndChangePayloads) {
    MdConfigPeer_LoadDefaults();
    std::string r = ask("{\"config\":[\"Recording duration\",\"Speaker volume\",\"Video recording\"]}");
    cJSON *j = cJSON_Parse(r.c_str());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(j, "config")), 3);
    cJSON_Delete(j);

    char out[64];
    // The result is the length without the ending zero, so this text takes 39 bytes; the 10 bytes
    // offered further down cannot hold it.
    EXPECT_EQ(MdConfigPeer_FormatChange("Date format", "2", out, sizeof out), 38);
    EXPECT_STREQ(out, "{\"name\":\"Date format\",\"parameter\":\"2\"}");
    EXPECT_EQ(MdConfigPeer_FormatChange("Date format", "2", out, 10), -1);
    // The quote in the name is escaped with a backslash, which makes 31 characters instead of 30.
    EXPECT_EQ(MdConfigPeer_FormatChange("a\"b", "x", out, sizeof out), 31);
    EXPECT_STREQ(out, "{\"name\":\"a\\\"b\",\"parameter\":\"x\"}");
}

// The peer as a recorder module: factory settings, then the settings file.
struct ModuleOps {
    // The three pointers follow the order of moduleInit, moduleMsg and moduleUninit; the send
    // function is passed as a plain pointer.
    int (*init)(void *send);
    int (*onMsg)(const char *, uint32_t, void *, int, uint32_t);
    int (*uninit)(void);
};
// Weak, so that the tests link without the module too; the address is then null and the module
// tests skip.
extern "C" __attribute__((weak)) ModuleOps *get_module(void);

TEST_F(MdConfigPeer, RunsAsAModuleWithASettingsFile) {
    if (!get_module)
        GTEST_SKIP() << "built without the module interface";
    // The fixture has started the peer already. Without this stop, the start inside init would
    // return early and not be tested.
    MdConfigPeer_Stop();
    kztest::TempRoot root;
    root.write("/settings.json", R"({"Video resolution": "2", "Speaker volume": 0, "Beep": true})");
    // Set before init, which reads it. It holds for the whole process, so it is unset at the end
    // to keep later tests from loading this file.
    setenv("KZ_MD_CONFIG_SETTINGS", root.path("/settings.json").c_str(), 1);
    ModuleOps *m = get_module();
    ASSERT_EQ(m->init(nullptr), 0);
    // The first three come from the settings file, kind included: the number 0 replaces the
    // default text "2". "Time Format" is not in the file and keeps its default "1".
    EXPECT_EQ(ask("{\"config\":[\"Video resolution\",\"Speaker volume\",\"Beep\",\"Time Format\"]}"),
              "{\"config\":[{\"name\":\"Video resolution\",\"parameter\":\"2\"},{\"name\":\"Speaker volume\","
              "\"parameter\":0},{\"name\":\"Beep\",\"parameter\":true},{\"name\":\"Time Format\",\"parameter\":\"1\"}]}");
    EXPECT_EQ(m->uninit(), 0);
    unsetenv("KZ_MD_CONFIG_SETTINGS");
}

// The module message face: queries answered to the asker, updates stored,
// the factory reset answered.
struct Sent {
    std::string src, des, text;
    uint32_t id;
};
std::vector<Sent> g_sent;
int record_send(const char *src, const char *des, uint32_t id, const void *data, int len) {
    // The payload is copied, since the module frees its reply once the send returns. A null
    // payload is recorded as an empty text.
    g_sent.push_back({src, des, data ? std::string(static_cast<const char *>(data), size_t(len)) : "", id});
    return 0;
}

TEST_F(MdConfigPeer, AnswersModuleMessages) {
    if (!get_module)
        GTEST_SKIP() << "built without the module interface";
    MdConfigPeer_Stop();
    ModuleOps *m = get_module();
    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    g_sent.clear();
    std::string q = "{\"config\":[\"Speaker volume\",\"factory.reset\"]}";
    m->onMsg("md_ui", 101, &q[0], int(q.size()), 0xFFFFFFFFu);
    std::string upd = "{\"name\":\"factory.reset\",\"parameter\":\"1\"}";
    // Stores the name without an answer, so the 107 that follows is the first query to find
    // "factory.reset".
    m->onMsg("md_ui", 103, &upd[0], int(upd.size()), 0xFFFFFFFFu);
    m->onMsg("md_ui", 107, &q[0], int(q.size()), 0xFFFFFFFFu);
    std::string none = "{\"config\":[\"nothing\"]}";
    m->onMsg("md_ui", 101, &none[0], int(none.size()), 0xFFFFFFFFu);
    m->onMsg("md_ui", 105, nullptr, 0, 0xFFFFFFFFu);
    // Two 101, one 107 and the 105 make four sends, with the ids 102, 108, 102 and 105; the 103
    // makes none.
    ASSERT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(g_sent[0].des, "md_ui");
    EXPECT_EQ(g_sent[0].id, 102u);
    EXPECT_EQ(g_sent[0].text, "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"2\"}]}");
    EXPECT_EQ(g_sent[1].id, 108u);
    EXPECT_NE(g_sent[1].text.find("\"factory.reset\",\"parameter\":\"1\""), std::string::npos);
    EXPECT_EQ(g_sent[2].text, "{\"config\":[]}"); // no known name: an empty answer
    EXPECT_EQ(g_sent[3].id, 105u);
    EXPECT_TRUE(g_sent[3].text.empty());
    EXPECT_EQ(m->uninit(), 0);
}

// The parking settings: every one answered from the factory settings, and
// the recorder's write-backs (103) answered afterwards.
TEST_F(MdConfigPeer, CarriesAndStoresTheParkingSettings) {
    if (!get_module)
        GTEST_SKIP() << "built without the module interface";
    MdConfigPeer_Stop();
    ModuleOps *m = get_module();
    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    const char *keys[] = {"user.paiking",         "user.timelapse",    "user.movedetect",
                          "user.park shutdown",   "parking.video",     "Parking surveillance",
                          "config.timelapse",     "config.movedetect", "Turned off automatically in parking",
                          "Parking time"};
    std::string req = "{\"config\":[";
    // The text ends in '[' only before the first name, so the comma goes before the others alone.
    for (const char *k : keys)
        req += std::string(req.back() == '[' ? "" : ",") + "\"" + k + "\"";
    req += "]}";
    cJSON *j = cJSON_Parse(ask(req).c_str());
    ASSERT_NE(j, nullptr);
    // A name without a setting would be left out, so ten entries mean that all ten have defaults.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(j, "config")), 10);
    cJSON_Delete(j);

    const char *writes[][2] = {{"parking.video", "1"}, {"Parking time", "1234567"}, {"config.movedetect", "1"}};
    for (const auto &w : writes) {
        char text[128];
        // MdConfigPeer_FormatChange builds the same record that message 103 takes, so this checks
        // the two against each other.
        ASSERT_GT(MdConfigPeer_FormatChange(w[0], w[1], text, sizeof text), 0);
        m->onMsg("md_media", 103, text, int(strlen(text)), 0xFFFFFFFFu);
        EXPECT_EQ(ask(std::string("{\"config\":[\"") + w[0] + "\"]}"),
                  std::string("{\"config\":[{\"name\":\"") + w[0] + "\",\"parameter\":\"" + w[1] + "\"}]}");
    }
    // a write-back that is no record changes nothing
    std::string bad = "{\"name\":\"parking.video\"";
    // Without its closing brace the record does not parse, so the "1" written above has to stay.
    m->onMsg("md_media", 103, &bad[0], int(bad.size()), 0xFFFFFFFFu);
    EXPECT_EQ(ask("{\"config\":[\"parking.video\"]}"), "{\"config\":[{\"name\":\"parking.video\",\"parameter\":\"1\"}]}");
    EXPECT_EQ(m->uninit(), 0);
}

// The settings stored survive a restart of the module, over the settings
// file; the factory reset forgets them.
TEST_F(MdConfigPeer, KeepsTheStoredSettingsAcrossARestart) {
    if (!get_module)
        GTEST_SKIP() << "built without the module interface";
    MdConfigPeer_Stop();
    kztest::TempRoot root;
    // SQLite creates the database file but not its folder.
    root.mkdirs("/opt/dashcam/bin");
    root.write("/opt/dashcam/bin/md_config_settings.json", R"({"Video resolution": "2", "factory.reset": "0"})");
    setenv("KZ_MD_CONFIG_SETTINGS", root.path("/opt/dashcam/bin/md_config_settings.json").c_str(), 1);
    ModuleOps *m = get_module();
    auto store = [&](const std::string &record) {
        std::string t = record;
        m->onMsg("md_ui", 103, &t[0], int(t.size()), 0xFFFFFFFFu);
    };
    const std::string query = "{\"config\":[\"factory.reset\",\"Video resolution\",\"Speaker volume\",\"it's\","
                              "\"Time Format\"]}";
    // Clears g_sent first, so that a single entry can only be the answer to this query; otherwise
    // the text returned matches no expectation.
    auto read = [&] {
        g_sent.clear();
        std::string q = query;
        m->onMsg("md_ui", 101, &q[0], int(q.size()), 0xFFFFFFFFu);
        return g_sent.size() == 1 ? g_sent[0].text : std::string("no single answer");
    };

    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    store("{\"name\":\"factory.reset\",\"parameter\":\"1\"}");
    store("{\"name\":\"Video resolution\",\"parameter\":\"1\"}");
    store("{\"name\":\"Speaker volume\",\"parameter\":3}");
    // The quotes in name and value would break a statement pasted together from text.
    store("{\"name\":\"it's\",\"parameter\":\"a'b\\\"c\"}");
    store("{\"name\":\"Time Format\"}"); // no parameter: nothing stored
    const std::string changed = "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":\"1\"},{\"name\":\"Video "
                                "resolution\",\"parameter\":\"1\"},{\"name\":\"Speaker volume\",\"parameter\":3},"
                                "{\"name\":\"it's\",\"parameter\":\"a'b\\\"c\"},{\"name\":\"Time Format\","
                                "\"parameter\":\"1\"}]}";
    EXPECT_EQ(read(), changed);
    EXPECT_EQ(m->uninit(), 0);
    EXPECT_TRUE(root.exists("/opt/dashcam/bin/config.db"));

    // the next start: the factory settings, the file, then what was stored
    MdConfigPeer_Remove(nullptr);
    // The table is empty by now, so the values read next can come only from the defaults, the file
    // and the database.
    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    EXPECT_EQ(read(), changed);
    std::string again = "{\"name\":\"Video resolution\",\"parameter\":\"0\"}";
    // A second store of the same name replaces its row, so "0" and not "1" must come back after
    // the restart.
    store(again);
    EXPECT_EQ(m->uninit(), 0);
    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    EXPECT_NE(read().find("{\"name\":\"Video resolution\",\"parameter\":\"0\"}"), std::string::npos);

    // the factory reset: the file's and the factory settings, now and after a restart
    m->onMsg("md_ui", 105, nullptr, 0, 0xFFFFFFFFu);
    // "it's" is gone, as it was in the database alone. The first two names return to the file's
    // values and "Speaker volume" to the default text "2".
    const std::string factory = "{\"config\":[{\"name\":\"factory.reset\",\"parameter\":\"0\"},{\"name\":\"Video "
                                "resolution\",\"parameter\":\"2\"},{\"name\":\"Speaker volume\",\"parameter\":\"2\"},"
                                "{\"name\":\"Time Format\",\"parameter\":\"1\"}]}";
    EXPECT_EQ(read(), factory);
    EXPECT_EQ(m->uninit(), 0);
    MdConfigPeer_Remove(nullptr);
    // Another restart shows that the rows themselves were deleted, not just the settings in
    // memory.
    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    EXPECT_EQ(read(), factory);
    EXPECT_EQ(m->uninit(), 0);
    unsetenv("KZ_MD_CONFIG_SETTINGS");
}

// Without a folder for the database the settings stay in memory.
TEST_F(MdConfigPeer, WorksWithoutItsDatabase) {
    if (!get_module)
        GTEST_SKIP() << "built without the module interface";
    MdConfigPeer_Stop();
    kztest::TempRoot root; // no /opt/dashcam/bin
    ModuleOps *m = get_module();
    ASSERT_EQ(m->init(reinterpret_cast<void *>(record_send)), 0);
    std::string upd = "{\"name\":\"Speaker volume\",\"parameter\":\"0\"}";
    // With no folder the database does not open, so this message changes the table in memory and
    // nothing else.
    m->onMsg("md_ui", 103, &upd[0], int(upd.size()), 0xFFFFFFFFu);
    EXPECT_EQ(ask("{\"config\":[\"Speaker volume\"]}"), "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"0\"}]}");
    EXPECT_EQ(m->uninit(), 0);
    EXPECT_FALSE(root.exists("/opt/dashcam/bin/config.db"));
}

} // namespace
