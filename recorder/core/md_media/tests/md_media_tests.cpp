// The media module without a front pipeline: its API tables, a failing load,
// the delayed stage's G-sensor boot path and undo, uninit, and the card and
// film rows with the record check they run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kz_board.h"
#include "kz_common.h"
#include "kz_ives_testing.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_modmsgid.h"
#include "kz_space_check.h"
#include "kz_sys.h"
#include "kz_vdec_testing.h"
#include "kz_velarn_testing.h"
#include "kz_vo_testing.h"
#include "md_media_internal.h"
#include "media_fixture.h"

using namespace kzmedia;
using mdtest::SendLog;

namespace {

// Routes a call-count query to the counter that owns the function, judged by the name's prefix. A
// name with neither the KZ_VO_ nor the KZ_VDEC_ prefix goes to the IVES counter, which serves both
// KZ_IVES_Init and KZ_IVES_MD_Init.
uint32_t delayedCalls(const char *name)
{
    std::string n = name;
    if (n.rfind("KZ_VO_", 0) == 0)
        return kz_vo_testing_calls(name);
    if (n.rfind("KZ_VDEC_", 0) == 0)
        return kz_vdec_testing_calls(name);
    return kz_ives_testing_calls(name);
}

// Unlike delayedCalls this does no routing: the name goes to all three test hooks. Code 0 is how
// the tests below take a planned failure back.
void failDelayed(const char *name, int32_t code)
{
    kz_vo_testing_fail(name, code);
    kz_vdec_testing_fail(name, code);
    kz_ives_testing_fail(name, code);
}

// The tests compare absolute call counts such as 1u, so this has to run before the calls being
// counted.
void resetDelayed()
{
    kz_vo_testing_reset();
    kz_vdec_testing_reset();
    kz_ives_testing_reset();
}

// Both arrays run parallel to g_DelayApis: index i here must name the functions of entry i there.
// The names are lookup keys, so the mixed spelling of Deinit and DeInit has to stay as it is.
const char *const kDelayedInit[kApiEntries] = {"KZ_VO_Init", "KZ_VDEC_Init", "KZ_IVES_Init", "KZ_IVES_MD_Init"};
const char *const kDelayedDeinit[kApiEntries] = {"KZ_VO_Deinit", "KZ_VDEC_DeInit", "KZ_IVES_DeInit",
                                                 "KZ_IVES_MD_DeInit"};

} // namespace

// Each round makes one entry fail and checks the whole table. With failing = 2, entries 0, 1 and 2
// are initialized once and entry 3 not at all; entries 0 and 1 are deinitialized once, while 2,
// which never came up, and 3 are not. No entry may keep bDone.
TEST(MediaApiTables, FailingEntryUndoesTheEarlierOnesOnly)
{
    for (int failing = 0; failing < kApiEntries; ++failing) {
        SCOPED_TRACE(kDelayedInit[failing]);
        resetDelayed();
        kztest::LogCapture log;
        failDelayed(kDelayedInit[failing], 0x8001002A);
        EXPECT_EQ(InitAPIs(g_DelayApis, kApiEntries), 0);
        char line[96];
        // The log line carries the table's own name, not the init function's, so it is built from
        // g_DelayApis, and the code appears in lower-case hex.
        snprintf(line, sizeof line, "Initialize global API %s FAIL, Code: 0x8001002a", g_DelayApis[failing].name);
        EXPECT_TRUE(log.contains(line));
        for (int i = 0; i < kApiEntries; ++i) {
            EXPECT_EQ(g_DelayApis[i].bDone, 0u) << i;
            EXPECT_EQ(delayedCalls(kDelayedInit[i]), i <= failing ? 1u : 0u) << i;
            EXPECT_EQ(delayedCalls(kDelayedDeinit[i]), i < failing ? 1u : 0u) << i;
        }
        // Taken back here so that the failure does not outlast its round; after the last round no
        // reset follows.
        failDelayed(kDelayedInit[failing], 0);
    }
    EXPECT_EQ(kz_vo_testing_inited() + kz_vdec_testing_inited() + kz_ives_testing_inited(0) +
                  kz_ives_testing_inited(1),
              0);
}

// A failed deinit leaves bDone at 1, and that flag alone makes the next DeInitAPIs call pick the
// entry up again. The VDEC count of 2 is therefore the failed call plus the repeated one, while VO
// stays at 1.
TEST(MediaApiTables, FailingDeinitKeepsItsEntryForTheNextRound)
{
    resetDelayed();
    ASSERT_EQ(InitAPIs(g_DelayApis, kApiEntries), 1);
    kz_vdec_testing_fail("KZ_VDEC_DeInit", 0x77);
    kztest::LogCapture log;
    DeInitAPIs(g_DelayApis, kApiEntries);
    EXPECT_TRUE(log.contains("Uninitialze global API KZ_VDEC FAIL, Code: 0x77"));
    EXPECT_EQ(g_DelayApis[1].bDone, 1u);
    EXPECT_EQ(g_DelayApis[0].bDone + g_DelayApis[2].bDone + g_DelayApis[3].bDone, 0u);

    kz_vdec_testing_fail("KZ_VDEC_DeInit", 0);
    DeInitAPIs(g_DelayApis, kApiEntries);
    EXPECT_EQ(g_DelayApis[1].bDone, 0u);
    EXPECT_EQ(kz_vdec_testing_calls("KZ_VDEC_DeInit"), 2u);
    EXPECT_EQ(kz_vo_testing_calls("KZ_VO_Deinit"), 1u); // the others are not tried again
    EXPECT_EQ(kz_vdec_testing_inited(), 0);
}

// A failing video input at init: the system library is released again, the
// MIPI receiver and image processing are never touched, no frame pool is
// made, the load ends with 2 and every message is refused; uninit then runs
// once.
TEST(MediaModuleLoad, FailingGlobalApiEndsTheLoadWithCode2)
{
    mdtest::LaidOutRoot laid;
    SendLog::clear();
    kz_velarn_clear_calls();
    kz_velarn_fail("KZ_VIN_Init", 0xA0028003u, 1);
    kztest::LogCapture log;
    // InitModule returns 0 even though the load fails; the outcome shows only in the log and in
    // the missing msModuleReady bit.
    ASSERT_EQ(InitModule(SendLog::send), 0);
    EXPECT_TRUE(log.contains("Initialize global API KZ_VIN FAIL, Code: 0xa0028003"));
    EXPECT_TRUE(log.contains("Load module fail with code: 2."));
    EXPECT_FALSE(log.contains("Init MF pool cost"));
    EXPECT_EQ(g_GlobalApis[0].bDone + g_GlobalApis[1].bDone + g_GlobalApis[2].bDone + g_GlobalApis[3].bDone, 0u);
    // The init count of the system library itself is read as well, because a cleared bDone flag
    // alone would not prove that the library was released.
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32InitCount, 0u);
    // The call list is a heap buffer owned by the caller, so it is copied into a string and freed;
    // null counts as an empty list.
    char *calls = kz_velarn_calls();
    std::string c = calls ? calls : "";
    free(calls);
    EXPECT_EQ(c.find("KZ_MIPI_RX_Init"), std::string::npos) << c;
    EXPECT_EQ(GetMFPoolAllCount(), 0);
    EXPECT_EQ(Status() & msModuleReady, 0u);

    // Message 70 sets msSDReady in a loaded module, so the bit staying clear shows that the
    // message was refused before its handler ran.
    OnModuleMsg("md_storage", 70, nullptr, 0, MD_ACK_NONE);
    EXPECT_TRUE(log.contains("Media module initialize fail or not initialized, receive message: 70 from: md_storage."));
    EXPECT_EQ(Status() & msSDReady, 0u);

    EXPECT_EQ(UninitModule(), 0);
    // The repeated call also returns 0; only the log tells it apart, with one "Repeat" line and
    // still a single "uninitialized" line.
    EXPECT_EQ(UninitModule(), 0);
    EXPECT_EQ(log.count("Repeat uninitModule."), 1);
    EXPECT_EQ(log.count("Module kz_media_md uninitialized."), 1);
    EXPECT_FALSE(mdtest::hasThread("KZDC-Timer"));
    // the reboot request goes out through the kept send function after uninit
    SendLog::clear();
    media_control_reboot();
    ASSERT_EQ(SendLog::count(9, "md_all"), 1);
    // A film start after uninit must send nothing, so the total stays at the one reboot message.
    OnModuleMsg("md_ui", 210, nullptr, 0, MD_ACK_NONE);
    EXPECT_EQ(SendLog::all().size(), 1u);
}

// DelayUnload must be callable without a preceding DelayLoad: no deinit function runs and the
// display removal is not entered.
TEST(MediaDelayedStage, UnloadBeforeTheStageTouchesNothing)
{
    resetDelayed();
    kztest::LogCapture log;
    DelayUnload();
    for (int i = 0; i < kApiEntries; ++i)
        EXPECT_EQ(delayedCalls(kDelayedDeinit[i]), 0u) << i;
    EXPECT_FALSE(log.contains("DelDisplay+++."));
}

// Woken by the G-sensor: with the card device the screen goes off, the
// speaker is muted and the stage completes with 227; without it the board
// arms the G-sensor wake-up with the parking level (2 for none) and powers
// off.
TEST(MediaDelayedStage, GSensorBootWithAndWithoutTheCard)
{
    // One boot: whether the card device exists, the parking setting, the expected DelayLoad result
    // (0 completed, 3 powered off), text that must or must not appear in the command log, and how
    // many 227 messages go out.
    struct Case {
        bool card;
        uint32_t parking;
        int ret;
        std::vector<std::string> commands;
        std::vector<std::string> notCommands;
        int mediaReady;
    } cases[] = {
        {true, 3, 0, {"board: ScreenPower_Off", "DAC VOLUME=0"}, {"KZ_PowerOff"}, 1},
        {false, 3, 3, {"board: ScreenPower_Off", "board: SetPowerOnByGsensor 3", "board: KZ_PowerOff"}, {"DAC VOLUME"}, 0},
        {false, 0, 3, {"board: SetPowerOnByGsensor 2", "board: KZ_PowerOff"}, {}, 0},
    };
    // The display's own pools need the system library and a pool plan.
    ASSERT_EQ(KZ_SYS_Init(), 0);
    KZ_POOL_FLOORPLAN_T plan{};
    // One block holds a 1920x1088 frame at 1.5 bytes per pixel: 1920 * 1088 * 3 / 2 = 3133440
    // bytes.
    plan.CommPool[0].u64BlkSize = 1920 * 1088 * 3 / 2;
    plan.CommPool[0].u32BlkCnt = 2;
    plan.CommPool[0].u64MetaSize = 512;
    snprintf(plan.CommPool[0].szPartitionName, sizeof plan.CommPool[0].szPartitionName, "anonymous");
    ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
    ASSERT_EQ(KZ_POOL_Init(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.card ? "card" : "no card") + ", parking " + std::to_string(c.parking));
        mdtest::LaidOutRoot laid;
        // Removing the device node from the laid-out root is what makes this boot one without a
        // card.
        if (!c.card)
            unlink(laid.root.path("/dev/mmcblk1").c_str());
        kz_board_set_int("boot_reason", 1);
        GetMediaCfg()->uParking = c.parking;
        SendLog::clear();
        // InitModule is not called here, so the send function has to be put in place by hand for
        // the 227 message to be captured.
        g_tMediaObjt.pMsgSend.store(SendLog::send);

        EXPECT_EQ(DelayLoad(), c.ret);
        std::string cmds = kztest::readFile(kz_command_log_path());
        // The kernel modules are loaded in all three cases, also when the boot ends in a
        // power-off.
        EXPECT_NE(cmds.find("/sbin/insmod"), std::string::npos) << cmds;
        for (const std::string &want : c.commands)
            EXPECT_NE(cmds.find(want), std::string::npos) << want << "\n" << cmds;
        for (const std::string &not_ : c.notCommands)
            EXPECT_EQ(cmds.find(not_), std::string::npos) << not_ << "\n" << cmds;
        EXPECT_EQ(SendLog::count(227, "md_media"), c.mediaReady);
        // The playback handle exists only after a completed stage.
        EXPECT_EQ(g_tMediaObjt.hPlayback.load() != nullptr, c.ret == 0);

        // Runs after the power-off cases too: a stage that stopped early must still be undone
        // completely, or the next case would start with a display and a set bDone.
        DelayUnload();
        EXPECT_EQ(g_tMediaObjt.hDisplay.load(), nullptr);
        EXPECT_EQ(g_DelayApis[0].bDone, 0u);
        g_tMediaObjt.pMsgSend.store(nullptr);
    }
    // Teardown mirrors the setup: the pools go before the system library they were built on.
    EXPECT_EQ(KZ_POOL_Exit(), 0);
    KZ_SYS_Deinit();
}

// ---- the card and film rows and the record check --------------------------

namespace {

// One incoming module message. A value in ack other than MD_ACK_NONE is the id under which the
// answer goes back to src: 211 from md_ui with ack 302 yields 302 sent to md_ui.
struct Msg {
    const char *src;
    uint32_t id;
    uint32_t ack;
};

// A row of the table. start and end leave out msModuleReady, which the loop adds to both.
struct RowCase {
    const char *name;
    uint32_t start;              // status before the messages
    std::vector<Msg> msgs;
    uint32_t end;                // status bits 0..6 afterwards
    int cacheClears;             // "Clear all data in cache."
    int forcedCloses, unforcedCloses;
    std::vector<std::pair<uint32_t, std::string>> sent; // (id, destination), in order
    int recStart;                // the record-start flag afterwards (-1: not looked at)
    bool spaceCheck;             // the space check's thread runs afterwards
};

} // namespace

// Plays each row's messages through OnModuleMsg from a status written directly, then compares
// status, log counts, sent messages, record-start flag and space-check thread. In the first row P
// gains F from 210 and S from 70; with all three set, recording starts with one forced close and
// the space check running.
TEST(MediaRecordCheck, CardAndFilmRowsAsATable)
{
    const uint32_t P = msPowerOn, S = msSDReady, F = msFilming, O = msSDOut, X = msFilmOff;
    const uint32_t none = MD_ACK_NONE;
    // Losing the card while recording forces the files closed and clears no cache; while not
    // recording it is the reverse. In the film start row, 211 accounts for one cache clear and the
    // unforced close, and the two 210 messages together add just one more clear, giving 2. A 210
    // leaves the record-start flag at 1 even in the last row, where nothing records.
    RowCase cases[] = {
        {"the last of the three flags starts recording", P, {{"md_ui", 210, none}, {"md_storage", 70, none}},
         P | F | S, 0, 1, 0, {}, 1, true},
        {"card out while recording", P | F | S, {{"md_storage", 74, none}}, P | F | O, 0, 1, 0,
         {{211, "md_edog"}}, -1, false},
        {"card out while not recording", P | F, {{"md_storage", 74, none}}, P | F | O, 1, 0, 0,
         {{211, "md_storage"}}, -1, false},
        {"not ready while not recording", P, {{"md_storage", 76, none}}, P | O, 0, 0, 0, {{211, "md_edog"}}, -1,
         false},
        {"film stop with an answer", P | F | S, {{"md_ui", 211, 302}}, P | S | X, 1, 0, 1, {{302, "md_ui"}}, 0,
         false},
        {"the card returns: caches cleared once", P | F,
         {{"md_storage", 71, none}, {"md_storage", 73, none}, {"md_storage", 70, none}}, P | F | S, 1, 0, 0,
         {{211, "md_edog"}}, -1, true},
        {"film start after a stop clears once", P | S,
         {{"md_ui", 211, none}, {"md_ui", 210, none}, {"md_ui", 210, none}}, P | S | F, 2, 0, 1, {}, 1, true},
        {"power gone: no recording", S, {{"md_ui", 210, none}}, S | F, 0, 0, 1, {}, 1, false},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        mdtest::LaidOutRoot laid;
        // With this at 0 a film start would not set msFilming, and the rows with message 210 would
        // fail.
        GetMediaCfg()->uRecEnable = 1;
        SendLog::clear();
        MediaSetRecStartFlag(0);
        g_tMediaObjt.pMsgSend.store(SendLog::send);
        // Without msModuleReady OnModuleMsg would refuse the row's messages.
        g_tMediaObjt.uStatus.store(c.start | msModuleReady);
        kztest::LogCapture log;
        for (const Msg &m : c.msgs)
            OnModuleMsg(m.src, m.id, nullptr, 0, m.ack);

        EXPECT_EQ(Status() & 0x7F, c.end | msModuleReady);
        EXPECT_EQ(log.count("Clear all data in cache."), c.cacheClears);
        EXPECT_EQ(log.count("Begin close all asyn-file, force close: 1."), c.forcedCloses);
        EXPECT_EQ(log.count("Begin close all asyn-file, force close: 0."), c.unforcedCloses);
        std::vector<std::pair<uint32_t, std::string>> sent;
        for (const mdtest::Sent &s : SendLog::all()) {
            EXPECT_EQ(s.src, "md_media");
            sent.push_back({s.id, s.des});
        }
        EXPECT_EQ(sent, c.sent);
        if (c.recStart >= 0) {
            EXPECT_EQ(MediaGetRecStartFlag(), c.recStart);
        }
        EXPECT_EQ(mdtest::hasThread("KZDC-SpaceChk"), c.spaceCheck);
        // The thread must be stopped before the next row, whose hasThread check would otherwise
        // find this row's thread.
        StopSpaceCheck();
        g_tMediaObjt.pMsgSend.store(nullptr);
        g_tMediaObjt.uStatus.store(0);
    }
}

// With recording switched off, 210 leaves msFilming clear, so the record check sees only power and
// card and refuses. The record-start flag still goes to 1: it follows the request, not actual
// recording.
TEST(MediaRecordCheck, FilmStartWithRecordingSwitchedOffLeavesTheFlags)
{
    mdtest::LaidOutRoot laid;
    GetMediaCfg()->uRecEnable = 0;
    g_tMediaObjt.uStatus.store(msPowerOn | msSDReady | msModuleReady);
    MediaSetRecStartFlag(0);
    kztest::LogCapture log;
    OnModuleMsg("md_ui", 210, nullptr, 0, MD_ACK_NONE);
    EXPECT_TRUE(log.contains("####DB is disabled."));
    EXPECT_EQ(Status() & msFilming, 0u);
    EXPECT_TRUE(log.contains("Can not record, disable record."));
    EXPECT_EQ(MediaGetRecStartFlag(), 1);
    g_tMediaObjt.uStatus.store(0);
}

TEST(MediaModuleMessages, RefusedBeforeTheLoadAndUnknownIdsLogged)
{
    g_tMediaObjt.uStatus.store(msPowerOn);
    kztest::LogCapture log;
    OnModuleMsg("md_ui", 210, nullptr, 0, MD_ACK_NONE);
    EXPECT_TRUE(log.contains("Media module initialize fail or not initialized, receive message: 210 from: md_ui."));
    // Compared without a mask, so a refused message may not change a single status bit.
    EXPECT_EQ(Status(), msPowerOn);

    g_tMediaObjt.uStatus.store(msPowerOn | msModuleReady);
    char text[] = "abc";
    for (uint32_t id : {4u, 75u, 78u, 383u})
        OnModuleMsg("md_ui", id, text, 3, MD_ACK_NONE);
    OnModuleMsg("md_ui", 4, nullptr, 0, MD_ACK_NONE);
    EXPECT_TRUE(log.contains("Unknown message: 75(abc)"));
    EXPECT_TRUE(log.contains("Unknown message: 383(abc)"));
    // Two lines are expected for id 4: one from the loop with text and one from the call with null
    // data, which must be logged as well.
    EXPECT_EQ(log.count("Unknown message: 4"), 2);
    g_tMediaObjt.uStatus.store(0);
}
