#include <climits>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "kz_mvcmsg.h"
#include "kz_peer_mdconfig.h"
#include "media_fixture.h"

namespace {

// Records the messages the configuration code sends on the bus.
struct BusRecorder {
    // Holds copies of the key and the value text, so an entry stays readable after the callback
    // returns, whatever becomes of the message's own pointers.
    struct Item {
        std::string key;
        uint32_t type;
        std::string text; // the value read during the send
    };
    // One entry for each MsgMediaCfgChange, in sending order: the size counts the messages, the
    // value tells which setting changed.
    std::vector<uint32_t> masks;
    std::vector<Item> cfgChanges, statusChanges;

    // Registers the object's own address as callback context, so the object has to stay where it
    // was built while the sinks are in place.
    BusRecorder() {
        AddMVCSink("MsgMediaCfgChange", onMedia, this);
        AddMVCSink("MsgCfgChange", onCfg, this);
        AddMVCSink("MsgStatusChange", onStatus, this);
    }
    // Passes the same name, function and context as at registration. A sink left behind would
    // write through a dangling pointer when a later test sends a message.
    ~BusRecorder() {
        DelMVCSink("MsgMediaCfgChange", onMedia, this);
        DelMVCSink("MsgCfgChange", onCfg, this);
        DelMVCSink("MsgStatusChange", onStatus, this);
    }
    // The type decides how the untyped pointer is read: a bool is an int32_t, a number a double,
    // and anything else a C string. std::to_string prints a double with six decimals, so 30
    // becomes "30.000000". CFG_VAL_NULL also takes the default branch, so even a null value has to
    // arrive as a pointer to a terminated text.
    static std::string valueText(uint32_t type, const void *v) {
        switch (type) {
        case CFG_VAL_BOOL: return std::to_string(*static_cast<const int32_t *>(v));
        case CFG_VAL_NUMBER: return std::to_string(*static_cast<const double *>(v));
        default: return static_cast<const char *>(v);
        }
    }
    static int onMedia(void *msg, void *ctx) {
        auto *m = static_cast<MsgMediaCfgChange_T *>(msg);
        // The message has to point at the live record itself, not at a copy.
        EXPECT_EQ(m->pCfg, GetMediaCfg());
        static_cast<BusRecorder *>(ctx)->masks.push_back(m->nMask);
        return 1;
    }
    static int onCfg(void *msg, void *ctx) {
        auto *m = static_cast<MsgCfgChange_T *>(msg);
        static_cast<BusRecorder *>(ctx)->cfgChanges.push_back({m->pszKey, m->nValType, valueText(m->nValType, m->pValue)});
        return 1;
    }
    static int onStatus(void *msg, void *ctx) {
        auto *m = static_cast<MsgStatusChange_T *>(msg);
        static_cast<BusRecorder *>(ctx)->statusChanges.push_back(
            {m->pszKey, m->nValType, valueText(m->nValType, m->pValue)});
        return 1;
    }
};

// The bus member is built before SetUp runs and destroyed after TearDown, so it also records
// whatever the reset of the configuration may send. Tests that count messages clear the vectors
// themselves where that matters.
class CfgChange : public MediaCfgFixture {
protected:
    // Passes the length without the terminator. isConfig 1 delivers configuration items, 0
    // delivers status items.
    void feed(const std::string &json, int isConfig = 1) { OnMediaCfg(json.c_str(), static_cast<int>(json.size()), isConfig); }
    // Wraps a single item as an object under "config"; the array form is written out in the tests
    // that need it. paramJson is raw JSON, so the caller decides the type: "\"2\"" arrives as
    // text, 2 as a number. The key is inserted unescaped and must not contain quotes.
    void set(const std::string &key, const std::string &paramJson) {
        feed("{\"config\":{\"name\":\"" + key + "\",\"parameter\":" + paramJson + "}}");
    }
    BusRecorder bus;
};

// The rows run in order on one record and build on each other. Duration "7" is out of range and
// falls back to 60 seconds, which counts as a change because the row before left 120. Speaker
// volume 7 is refused, and its check expects the 3 of the previous row. Inserting or moving rows
// can therefore change what later rows should expect.
TEST_F(CfgChange, SettingsUpdateTheRecordAndAnnounceWhatChanged) {
    MediaCfg *c = GetMediaCfg();
    // A mask of 0 means that the setting is stored without a bus message; the loop then expects
    // the "no change" log line instead.
    struct Case {
        const char *key, *param;
        uint32_t mask;
        // Captures the record's pointer, so it reads the field when called, after the row's
        // update, and not when the table is built.
        std::function<bool()> check;
    } cases[] = {
        {"Recording duration", "\"2\"", 0x1, [c] { return c->uRecTime == 180; }},
        {"Recording duration", "1", 0x1, [c] { return c->uRecTime == 120; }},
        {"Recording duration", "\"7\"", 0x1, [c] { return c->uRecTime == 60; }},
        {"Video resolution", "9", 0x2, [c] { return c->uResIdx == 4; }},
        {"Video resolution", "-3", 0x2, [c] { return c->uResIdx == 0; }},
        {"Video storage", "\"0\"", 0x4, [c] { return c->uEncType == 1; }},
        {"Resistance to blink", "0", 0x80, [c] { return c->uRearFps == 25; }},
        {"Resistance to blink", "5", 0x80, [c] { return c->uRearFps == 28; }},
        {"Resistance to blink", "2", 0x80, [c] { return c->uRearFps == 30; }},
        {"Emergency video", "\"1\"", 0x8, [c] { return c->uUrgVideo == 1; }},
        {"Parking surveillance", "\"1\"", 0x100, [c] { return c->uParking == 1; }},
        {"config.timelapse", "true", 0x10, [c] { return c->uTimeLapse == 30; }},
        {"config.movedetect", "\"1\"", 0x200, [c] { return c->uMoveDetect == 1; }},
        {"config.movedetect", "\"1\"", 0x200, [c] { return c->uMoveDetect == 1; }}, // always announced
        {"Audio recording", "false", 0x20, [c] { return c->uMicMute == 1; }},
        {"Audio recording", "\"1\"", 0x20, [c] { return c->uMicMute == 0; }},
        {"Speaker volume", "\"3\"", 0x40, [c] { return c->nSpkVolume == 3; }},
        {"Speaker volume", "7", 0x40, [c] { return c->nSpkVolume == 3; }}, // kept, still announced
        {"Lock file type", "\"4\"", 0, [c] { return c->uUrgLockType == 4; }},
        {"Lock file type", "\"6\"", 0, [c] { return c->uUrgLockType == 4; }},
        {"Parking time", "\"1765000000123\"", 0, [c] { return c->u64ParkingTime == 1765000000123ull; }},
        {"Parking time", "5", 0, [c] { return c->u64ParkingTime == 1765000000123ull; }},
        {"speed unit", "\"0\"", 0, [c] { return c->stPos.u32UseKMH == 0; }},
        {"Spend/Latitude", "\"0\"", 0, [c] { return c->uShowSpeed == 0; }},
        {"Time Format", "\"0\"", 0, [c] { return c->uTimeFmt == 0; }},
        {"Date format", "\"2\"", 0, [c] { return c->uDateFmt == 2; }},
        {"time zone", "-5", 0, [c] { return c->nTimeZone == -5; }},
        {"speed limit", "\"120\"", 0, [c] { return c->uSpeedLimit == 120; }},
        {"Video recording", "\"0\"", 0, [c] { return c->uRecEnable == 0; }},
    };
    for (const Case &k : cases) {
        // Without this the size check below would also count the messages of earlier rows.
        bus.masks.clear();
        // A fresh capture per row makes sure the "no change" line was logged by this row.
        kztest::LogCapture log;
        set(k.key, k.param);
        EXPECT_TRUE(k.check()) << k.key << " = " << k.param;
        if (k.mask) {
            // Fatal on purpose: masks[0] below must not be read from an empty vector. A failure
            // here ends the whole test, so the remaining rows are not run.
            ASSERT_EQ(bus.masks.size(), 1u) << k.key << " = " << k.param;
            EXPECT_EQ(bus.masks[0], k.mask) << k.key;
        } else {
            EXPECT_TRUE(bus.masks.empty()) << k.key;
            EXPECT_TRUE(log.contains("No need to send message because no change.")) << k.key;
        }
        // cfgChanges is not cleared in the loop, so one forwarded key makes this fail for every
        // later row too.
        EXPECT_TRUE(bus.cfgChanges.empty()) << "handled keys are not forwarded: " << k.key;
    }
}

// Sends the same duration twice. The capture and the clearing come after the first update, so the
// log line and the missing message belong to the second one. The value is still received and
// logged; just the announcement is left out.
TEST_F(CfgChange, AnUnchangedValueSendsNothing) {
    set("Recording duration", "\"2\"");
    kztest::LogCapture log;
    bus.masks.clear();
    set("Recording duration", "\"2\"");
    EXPECT_TRUE(bus.masks.empty());
    EXPECT_TRUE(log.contains("Receive duration message: 2."));
    EXPECT_TRUE(log.contains("No need to send message because no change."));

    // Several items of one update each count on their own.
    bus.masks.clear();
    feed(R"({"config":[{"name":"Video resolution","parameter":"1"},{"name":"Video storage","parameter":"0"},
                       {"name":"Date format","parameter":"1"}]})");
    // Comparing the whole vector checks count and order: resolution gives 0x2, storage gives 0x4,
    // and the date format adds nothing because it has no mask.
    EXPECT_EQ(bus.masks, (std::vector<uint32_t>{0x2, 0x4}));
}

// One capture collects the lines of five updates. Refused values are logged as errors, and blink
// value 5 then still sets the fallback of 28 frames. Parking time expects text, so the number 3 is
// logged as a type error and read as 0.
TEST_F(CfgChange, LogLinesOfTheSettings) {
    kztest::LogCapture log;
    set("Resistance to blink", "\"5\"");
    set("Speaker volume", "\"9\"");
    set("Time Format", "\"0\"");
    set("speed unit", "\"1\"");
    set("Parking time", "3");
    EXPECT_TRUE(log.contains("Set FPS error: 5."));
    EXPECT_TRUE(log.contains("Set video fps: 28."));
    EXPECT_TRUE(log.contains("Receive audio speaker volume message error: 9."));
    EXPECT_TRUE(log.contains("Receive parking time, the type error."));
    EXPECT_TRUE(log.contains("Receive parking time : 0, eType 2."));
    // The green lines carry the function name but no module tag.
    bool green = false, unit = false;
    // Looks at single lines because colour, function name and missing module tag have to hold for
    // the same line; a search over the whole log could find them on different ones.
    for (const std::string &l : log.lines()) {
        if (l.find("Time format set 0\033[0m\n") != std::string::npos) {
            // \033[32;1m is the terminal code for bold green, and the function name is padded on
            // the left. Changing the log prefix or its width breaks this match.
            green = l.find("\033[32;1m[         OnCfgChange] ") != std::string::npos &&
                    l.find("MediaCfg") == std::string::npos;
        }
        if (l.find("Receive speed unit: 1. |1->km/h , 0->mph|\033[0m\n") != std::string::npos)
            unit = l.find("MediaCfg") == std::string::npos;
    }
    EXPECT_TRUE(green);
    EXPECT_TRUE(unit);
}

// Keys the media code does not handle itself are passed on, one message per item in the order of
// the array, with their JSON type kept. The same goes for unknown status items, which use a
// message of their own.
TEST_F(CfgChange, OtherKeysAreForwarded) {
    kztest::LogCapture log;
    feed(R"({"config":[{"name":"Wifi password","parameter":"secret"},{"name":"Screen saver","parameter":30},
                       {"name":"Beep","parameter":true}]})");
    ASSERT_EQ(bus.cfgChanges.size(), 3u);
    EXPECT_EQ(bus.cfgChanges[0].key, "Wifi password");
    EXPECT_EQ(bus.cfgChanges[0].type, CFG_VAL_TEXT);
    EXPECT_EQ(bus.cfgChanges[0].text, "secret");
    EXPECT_EQ(bus.cfgChanges[1].type, CFG_VAL_NUMBER);
    // Formatted with the same function as in valueText, so both sides read "30.000000".
    EXPECT_EQ(bus.cfgChanges[1].text, std::to_string(30.0));
    EXPECT_EQ(bus.cfgChanges[2].type, CFG_VAL_BOOL);
    EXPECT_EQ(bus.cfgChanges[2].text, "1");
    EXPECT_TRUE(log.contains("No need to process: Wifi password."));

    // Status items that are not handled go out as status changes.
    feed(R"({"name":"wifi.status","parameter":"on"})", 0);
    // The item was fed with isConfig 0 and without a "config" wrapper, and comes out as a status
    // change.
    ASSERT_EQ(bus.statusChanges.size(), 1u);
    EXPECT_EQ(bus.statusChanges[0].key, "wifi.status");
    EXPECT_EQ(bus.statusChanges[0].text, "on");
    EXPECT_TRUE(bus.masks.empty());
}

TEST_F(CfgChange, ItemShapesAndBadInput) {
    kztest::LogCapture log;
    OnMediaCfg(nullptr, 10, 1);
    // "(nil)" is how glibc prints a null pointer with %p, so the expected text depends on that C
    // library.
    EXPECT_TRUE(log.contains("Parse config, parameter error: (nil) - 10."));
    feed("{\"config\":[{\"name\":");
    EXPECT_TRUE(log.contains("Parse config JSON fail: {\"config\":[{\"name\":."));
    feed("[1,2]");
    EXPECT_TRUE(log.contains("Config is not an object: [1,2]."));
    // A length shorter than the text: only that much is read.
    std::string two = R"({"name":"Video resolution","parameter":"2"}garbage)";
    // Leaves out the seven letters of "garbage". Reading up to the terminator instead would give
    // invalid JSON, and the resolution would not become 2.
    OnMediaCfg(two.c_str(), static_cast<int>(two.size() - 7), 1);
    EXPECT_EQ(GetResIdx(), 2u);

    bus.cfgChanges.clear();
    // The first two items have no name or a number as name and are dropped. The other three have a
    // name but no usable value: a missing parameter, a null and an array. They are still
    // forwarded.
    feed(R"({"config":[{"parameter":"1"},{"name":5,"parameter":"1"},{"name":"Knob"},{"name":"Dial","parameter":null},
                       {"name":"Lever","parameter":[1]}]})");
    EXPECT_TRUE(log.contains("Config value is NULL, key: Knob."));
    EXPECT_TRUE(log.contains("Unknown config value type: 4."));
    EXPECT_TRUE(log.contains("Unknown config value type: 32."));
    ASSERT_EQ(bus.cfgChanges.size(), 3u) << "items without a text name are ignored";
    EXPECT_EQ(bus.cfgChanges[0].type, CFG_VAL_TEXT);
    EXPECT_EQ(bus.cfgChanges[1].type, CFG_VAL_NULL);
    // A null parameter is delivered as an empty string rather than a null pointer, which valueText
    // relies on.
    EXPECT_EQ(bus.cfgChanges[1].text, "");
    EXPECT_EQ(bus.cfgChanges[2].type, CFG_VAL_TEXT);

    EXPECT_EQ(CfgValToInt("42", CFG_VAL_TEXT), 42);
    // Text without digits gives 0, the same result as a real "0", so a caller cannot tell them
    // apart.
    EXPECT_EQ(CfgValToInt("abc", CFG_VAL_TEXT), 0);
    double d = -3.9;
    // The fraction is cut toward zero: -3.9 becomes -3, not -4.
    EXPECT_EQ(CfgValToInt(&d, CFG_VAL_NUMBER), -3);
    d = 1e300;
    // The value is limited to the int range first; converting such a double directly is undefined
    // in C++.
    EXPECT_EQ(CfgValToInt(&d, CFG_VAL_NUMBER), INT_MAX);
    int32_t b = 1;
    EXPECT_EQ(CfgValToInt(&b, CFG_VAL_BOOL), 1);
    EXPECT_EQ(CfgValToInt(nullptr, CFG_VAL_TEXT), 0);
}

TEST_F(CfgChange, PositionAndGpsStatusItems) {
    const MediaPosInfo *pos = GetPosInfo();
    const MediaGPSInfo *gps = GetGPSInfo();
    feed(R"({"name":"edog.lon-lat","parameter":"3150.1234,-12030.5"})", 0);
    EXPECT_NEAR(pos->dLon, 31.835390, 1e-6);
    EXPECT_NEAR(pos->dLat, -120.508333, 1e-6);
    EXPECT_NEAR(gps->dRawFirst, 3150.1234, 1e-9);
    EXPECT_NEAR(gps->dRawSecond, -12030.5, 1e-9);
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_LONLAT_VALID, MEDIA_POS_LONLAT_VALID);
    // The leading letter is skipped: 22 degrees plus 30 / 60 gives 22.5.
    feed(R"({"name":"edog.lon-lat","parameter":"N2230.0000"})", 0);
    EXPECT_NEAR(pos->dLon, 22.5, 1e-9);
    EXPECT_NEAR(pos->dLat, -120.508333, 1e-6) << "without a comma only the first value is set";
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_LONLAT_VALID, 0u) << "a text without its latitude is no position";
    for (const char *bad : {"2230.0000,", "abc,def", ",1200.5"}) {
        // Sends a good position before each bad one. Otherwise the flag would already be clear
        // from the previous round and the check below would prove nothing.
        feed(R"({"name":"edog.lon-lat","parameter":"3150.1234,-12030.5"})", 0);
        feed(std::string(R"({"name":"edog.lon-lat","parameter":")") + bad + "\"}", 0);
        EXPECT_EQ(pos->u32Flags & MEDIA_POS_LONLAT_VALID, 0u) << bad;
    }
    feed(R"({"name":"edog.lon-lat","parameter":","})", 0);
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_LONLAT_VALID, 0u);
    // Two empty halves are stored as 0, so 0 alone does not say that a position is known; the flag
    // does.
    EXPECT_EQ(pos->dLon, 0.0);
    EXPECT_EQ(gps->dRawSecond, 0.0);
    feed(R"({"name":"edog.lon-lat","parameter":"1,2"})", 0);
    kztest::LogCapture log;
    feed(R"({"name":"edog.lon-lat","parameter":12})", 0);
    EXPECT_TRUE(log.contains("Lon&Lat data type error."));
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_LONLAT_VALID, 0u);

    feed(R"({"name":"edog.speed","parameter":63.7})", 0);
    EXPECT_FLOAT_EQ(pos->fSpeed, 63.7f);
    // The 16-bit field keeps the whole part, 63, while the float keeps 63.7.
    EXPECT_EQ(gps->u16Speed, 63);
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_SPEED_VALID, MEDIA_POS_SPEED_VALID);
    // An empty text withdraws the speed, and so does the null further down. A number in text form,
    // like "88", is accepted and sets the flag again.
    feed(R"({"name":"edog.speed","parameter":""})", 0);
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_SPEED_VALID, 0u);
    feed(R"({"name":"edog.speed","parameter":"88"})", 0);
    EXPECT_FLOAT_EQ(pos->fSpeed, 88.0f);
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_SPEED_VALID, MEDIA_POS_SPEED_VALID);
    feed(R"({"name":"edog.speed","parameter":null})", 0);
    EXPECT_EQ(pos->u32Flags & MEDIA_POS_SPEED_VALID, 0u);
    // Far outside 16 bits, where a direct conversion from double would be undefined; the field is
    // expected to end at 0.
    feed(R"({"name":"edog.speed","parameter":-1e12})", 0);
    EXPECT_EQ(gps->u16Speed, 0) << "out-of-range speeds stay in the 16-bit field";

    // Eight values separated by seven commas. The first is halved, 16 to 8, the year is stored as
    // an offset from 1900, 2024 to 124, and the month is kept as sent, 3.
    feed(R"({"name":"edog.other","parameter":"16,-5,2024,3,9,12,30,15"})", 0);
    EXPECT_EQ(gps->u8Half, 8);
    EXPECT_EQ(gps->nValue, -5);
    EXPECT_EQ(gps->u8Year, 124);
    EXPECT_EQ(gps->u8Month, 3);
    EXPECT_EQ(gps->u8Day, 9);
    EXPECT_EQ(gps->u8Hour, 12);
    EXPECT_EQ(gps->u8Minute, 30);
    EXPECT_EQ(gps->u8Second, 15);
    EXPECT_EQ(gps->u8Valid, 1);
    // Nine values, so eight commas. 20.9 is read as 20 and halved to 10, while the seconds keep
    // the 15 of the previous update.
    feed(R"({"name":"edog.other","parameter":"20.9,1,2025,4,5,6,7,8,9"})", 0);
    EXPECT_EQ(gps->u8Half, 10) << "digits after the point are ignored";
    EXPECT_EQ(gps->u8Second, 15) << "the last field needs exactly seven commas";
    feed(R"({"name":"edog.other","parameter":","})", 0);
    EXPECT_EQ(gps->u8Valid, 0);
    EXPECT_EQ(gps->u8Year, 0);
    log.clear();
    feed(R"({"name":"edog.other","parameter":true})", 0);
    EXPECT_TRUE(log.contains("GPS info data type error."));

    feed(R"({"name":"video.rec.status","parameter":"1"})", 0);
    EXPECT_EQ(GetVideoRecStatus(), 1);
    EXPECT_TRUE(log.contains("Receive record status : 1, eType 0."));
    EXPECT_TRUE(bus.statusChanges.empty());
    EXPECT_TRUE(bus.cfgChanges.empty()) << "status items never go to the configuration path";
}

// Adds the simulated configuration module. The base SetUp goes first so that the working directory
// and the reset record exist before the module starts, and TearDown goes the opposite way.
// GoogleTest runs TearDown even when SetUp fails, so the stop call also happens after a failed
// start.
class WithMdConfig : public CfgChange {
protected:
    void SetUp() override {
        CfgChange::SetUp();
        MdConfigPeer_Remove(nullptr);
        MdConfigPeer_SetAnswering(1);
        ASSERT_EQ(MdConfigPeer_Start(), 0);
    }
    void TearDown() override {
        MdConfigPeer_Stop();
        MdConfigPeer_Remove(nullptr);
        CfgChange::TearDown();
    }
};

// InitConfig asks the module for all user settings in one request and applies the answer like an
// ordinary update. The overrides come after LoadDefaults so that they replace its values, and they
// mix text, number and bool to show that each form is understood.
TEST_F(WithMdConfig, StartUpReadsTheUserSettings) {
    MdConfigPeer_LoadDefaults();
    MdConfigPeer_SetText("Recording duration", "1");
    MdConfigPeer_SetText("Video resolution", "2");
    MdConfigPeer_SetNumber("Speaker volume", 1);
    MdConfigPeer_SetBool("Audio recording", 0);
    MdConfigPeer_SetText("Resistance to blink", "0");
    writeConfig("{}");
    kztest::LogCapture log;
    ASSERT_EQ(InitConfig(), 1);
    // Has to hold the complete request, because the comparison below is exact, including the order
    // of the keys.
    char req[400];
    MdConfigPeer_LastRequest(req, sizeof req);
    EXPECT_STREQ(req, "{\"config\":[\"Recording duration\",\"Video resolution\",\"Video storage\",\"Emergency "
                      "video\",\"speed unit\",\"config.timelapse\",\"Audio recording\",\"Speaker volume\","
                      "\"Spend/Latitude\",\"Time Format\",\"Date format\",\"Resistance to blink\",\"Parking "
                      "surveillance\",\"Parking time\",\"Video recording\",\"speed limit\"]}");
    EXPECT_EQ(MdConfigPeer_RequestCount(), 1);
    EXPECT_TRUE(log.contains("Get config const: "));
    EXPECT_TRUE(log.contains("Parser config const: "));
    const MediaCfg *c = GetMediaCfg();
    EXPECT_EQ(c->uRecTime, 120u);
    EXPECT_EQ(c->uResIdx, 2u);
    EXPECT_EQ(c->nSpkVolume, 1);
    EXPECT_EQ(c->uMicMute, 1u);
    EXPECT_EQ(c->uRearFps, 25u) << "the overrides are cleared before the request";
    EXPECT_EQ(c->uFrontFps, 0u);
    // Values read at start-up are announced like later changes.
    EXPECT_FALSE(bus.masks.empty());

    // A module that does not answer.
    MdConfigPeer_SetAnswering(0);
    log.clear();
    // Start-up still succeeds without an answer; the only trace is the log line, which is why the
    // log was cleared first.
    ASSERT_EQ(InitConfig(), 1);
    EXPECT_TRUE(log.contains("Get config fail."));
}

TEST_F(WithMdConfig, SingleKeyQueries) {
    MdConfigPeer_SetText("Speaker volume", "3");
    MdConfigPeer_SetNumber("Screen off", 30);
    // Deliberately small: seven characters and the terminator.
    char out[8];
    kztest::LogCapture log;
    ASSERT_EQ(GetMediaConfigByKey("Speaker volume", out, sizeof out), 1);
    EXPECT_STREQ(out, "3");
    EXPECT_TRUE(log.contains("GetMediaConfigByKey zKey Speaker volume"));
    EXPECT_TRUE(log.contains("Name: Speaker volume parameter: 3."));
    // The module does have this key, but with a number. The call returns 0, as for an unknown key,
    // so 0 does not mean that the key is missing.
    EXPECT_EQ(GetMediaConfigByKey("Screen off", out, sizeof out), 0) << "not a text value";
    EXPECT_EQ(GetMediaConfigByKey("Unknown", out, sizeof out), 0);
    EXPECT_TRUE(log.contains("Get config fail."));
    EXPECT_EQ(GetMediaConfigByKey(nullptr, out, sizeof out), 0);
    EXPECT_TRUE(log.contains("Get config key is NULL."));

    // Long values are cut to the buffer; quotes in a key cannot break the request.
    MdConfigPeer_SetText("Wifi name", "KZ-DASHCAM-0123456789");
    ASSERT_EQ(GetMediaConfigByKey("Wifi name", out, sizeof out), 1);
    // Exactly seven characters of the name, leaving the eighth byte for the terminator.
    EXPECT_STREQ(out, "KZ-DASH");
    MdConfigPeer_SetText("a\"b", "q");
    ASSERT_EQ(GetMediaConfigByKey("a\"b", out, sizeof out), 1);
    EXPECT_STREQ(out, "q");
    EXPECT_EQ(GetMediaConfigByKey(std::string(200, 'k').c_str(), out, sizeof out), 0);

    char payload[128];
    // Takes the change text from the simulated module and feeds it to the recorder, so both sides
    // are held to one format: a bare item without the "config" wrapper. The return value is the
    // length without the terminator.
    int n = MdConfigPeer_FormatChange("Video resolution", "1", payload, sizeof payload);
    EXPECT_EQ(std::string(payload), "{\"name\":\"Video resolution\",\"parameter\":\"1\"}");
    EXPECT_EQ(n, static_cast<int>(strlen(payload)));
    feed(payload);
    EXPECT_EQ(GetResIdx(), 1u);
}

} // namespace
