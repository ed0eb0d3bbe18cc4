// The parking object alone on the bus: the module messages it sends through
// "MsgSendIPCMsg" and its other bus messages are captured by sinks, the
// media module's switches are defined here, the configuration module is the
// in-process md_config peer and the board is the simulated one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kz_astreamout.h"
#include "kz_board.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_parking.h"
#include "kz_peer_mdconfig.h"
#include "kz_test.h"
#include "parking_internal.h"

namespace {

// Everything the object sends, in order: "ipc <dest> <id>[ <payload>]" for
// module messages, "<bus message>[ <value>]" for bus messages, and the calls
// into the media module.
struct Events {
    // Events arrive from the test's own thread and from the object's threads, such as the delayed
    // close, so each access to the list takes this lock.
    std::mutex mu;
    std::vector<std::string> list;
    uint32_t stopPlayerAck = 0;

    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> lk(mu);
        list.push_back(e);
    }
    // Hands out a copy, so a comparison works on a fixed list while other threads may go on
    // adding.
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lk(mu);
        return list;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lk(mu);
        list.clear();
    }
    // Compares whole strings, payload included: "ipc md_gsensor 370" does not count "ipc
    // md_gsensor 370 1".
    int count(const std::string &e)
    {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        for (const auto &s : list)
            n += s == e;
        return n;
    }
    bool has(const std::string &e) { return count(e) > 0; }
    // `want` appears in this order (other events may come between).
    bool inOrder(const std::vector<std::string> &want)
    {
        std::lock_guard<std::mutex> lk(mu);
        // Index of the next wanted event. With the list A, B, A, C and the wanted A, C it goes to
        // 1 at the first A and to 2 at C. An empty wish list always matches, so silence has to be
        // checked separately.
        size_t i = 0;
        for (const auto &s : list)
            if (i < want.size() && s == want[i])
                ++i;
        return i == want.size();
    }
    std::string dump()
    {
        std::lock_guard<std::mutex> lk(mu);
        std::string out;
        for (const auto &s : list)
            out += "  " + s + "\n";
        return out;
    }
};

Events g_ev;

// The media module's state as the object reads it.
std::atomic<int> g_sdReady{1};
std::atomic<int> g_needShutdown{1};

// Cord reads: 0 follows the board; n > 0 reads present until the n-th read.
std::atomic<int> g_cordAbsentAt{0};
// Counts each read, also while the answer follows the board, so a case can check how often the
// cord was looked at.
std::atomic<int> g_cordReads{0};

} // namespace

// The media module's functions the object calls.
extern "C" KZ_API void KZDC_MEDI_MDEnable(int on) { g_ev.add("MDEnable " + std::to_string(on)); }
extern "C" KZ_API void KZDC_MEDI_StartRecordSync(void) { g_ev.add("StartRecordSync"); }
extern "C" KZ_API int GetMediaSDCardIsReady(void) { return g_sdReady; }
extern "C" KZ_API int IsNeedParkingShutdown(void) { return g_needShutdown; }

// The board's cord line, counted, so that a case can make the n-th read
// report the cord absent.
extern "C" int kz_gpio_ChkVBusPower(void)
{
    // The result is 1 for an absent cord and 0 for a present one. With g_cordAbsentAt at 11, reads
    // 1 to 10 give 0 and the 11th and later ones give 1; with 0 a "vbus" of 1 gives 0.
    int n = ++g_cordReads;
    int at = g_cordAbsentAt;
    if (at > 0)
        return n >= at ? 1 : 0;
    return kz_board_get_int("vbus", 1) ? 0 : 1;
}

namespace {

int onIPC(void *msg, void *)
{
    const auto *m = static_cast<const MsgSendIPCMsg_T *>(msg);
    std::string e = "ipc " + std::string(m->pszDest ? m->pszDest : "?") + " " + std::to_string(m->nMsgId);
    // The payload is built from pointer and length, not as a terminated string. A message without
    // one adds no trailing blank, so "ipc md_ui 233" matches exactly.
    if (m->pData && m->nLen)
        e += " " + std::string(static_cast<const char *>(m->pData), m->nLen);
    g_ev.add(e);
    return 0;
}
// Serves several messages whose content does not matter; the name to record comes in as the sink's
// context.
int onBare(void *, void *name) { g_ev.add(static_cast<const char *>(name)); return 0; }
int onStartEvent(void *msg, void *)
{
    g_ev.add("MsgStartEventVideo " + std::to_string(static_cast<MsgStartEventVideo_T *>(msg)->nRecType));
    return 0;
}
int onStopPlayer(void *msg, void *)
{
    g_ev.stopPlayerAck = static_cast<MsgStopPlayer_T *>(msg)->nAckId;
    g_ev.add("MsgStopPlayer");
    return 0;
}
int onTMLapse(void *msg, void *)
{
    g_ev.add("MsgTMLapseStat " + std::to_string(static_cast<MsgTMLapseStat_T *>(msg)->bEnable));
    return 0;
}
int onMDStat(void *msg, void *)
{
    g_ev.add("MsgMoveDetectStat " + std::to_string(static_cast<MsgMoveDetectStat_T *>(msg)->bEnable));
    return 0;
}

struct Sink {
    const char *name;
    MVCSinkFn fn;
    // onBare needs the message name, while the other sinks build their own text and get null.
    // Adding and removing a sink both use this, so the two calls pass the same context.
    void *ctx() const { return fn == onBare ? const_cast<char *>(name) : nullptr; }
};
const Sink kSinks[] = {
    {"MsgSendIPCMsg", onIPC},          {"MsgStartEventVideo", onStartEvent},
    {"MsgStopEventVideo", onBare},     {"MsgStopEventVideoEx", onBare},
    {"MsgCheckRecord", onBare},        {"MsgMDEventTime", onBare},
    {"MsgParkingShutdown", onBare},    {"MsgStopPlayer", onStopPlayer},
    {"MsgTMLapseStat", onTMLapse},     {"MsgMoveDetectStat", onMDStat},
};

template <class T> void sendBus(T *(*get)(void), void (*fill)(T *) = nullptr)
{
    T *m = get();
    ASSERT_NE(m, nullptr);
    if (fill)
        fill(m);
    SendMVCMsg(m);
}

void sendACC(int on)
{
    MsgACCStatus_T *m = GetMsgACCStatus();
    // A fatal assertion in a helper leaves only the helper. The calling case goes on and is marked
    // as failed.
    ASSERT_NE(m, nullptr);
    m->bAccOn = uint8_t(on);
    SendMVCMsg(m);
}

void sendU32(const char *name, int32_t v)
{
    // MsgStopParkVideo, MsgVideoTapeStatus and MsgWifiStatusSave carry one word.
    void *m = GetMVCMsg(name);
    ASSERT_NE(m, nullptr);
    // The payload starts right behind the message head, so the word is written there without the
    // message's own type.
    int32_t *word = reinterpret_cast<int32_t *>(static_cast<char *>(m) + MVC_MSG_HEAD_SIZE);
    *word = v;
    SendMVCMsg(m);
}

void sendByte(const char *name, uint8_t v)
{
    void *m = GetMVCMsg(name);
    ASSERT_NE(m, nullptr);
    // For messages whose payload is a single flag byte behind the head, such as "MsgVBusOnOff",
    // where 1 reports the cord pulled.
    static_cast<uint8_t *>(m)[MVC_MSG_HEAD_SIZE] = v;
    SendMVCMsg(m);
}

// For messages where the name alone is the event; the payload, if there is one, is left as
// delivered.
void sendName(const char *name)
{
    void *m = GetMVCMsg(name);
    ASSERT_NE(m, nullptr);
    SendMVCMsg(m);
}

int16_t volume()
{
    // Starts at -1 so that a read that sets nothing cannot pass for a muted speaker, which reads
    // 0.
    int16_t v = -1;
    KZ_GetAudioStreamOutVol(&v);
    return v;
}

struct Parking : ::testing::Test {
    kztest::TempRoot root;
    kztest::LogCapture log;
    TParkingObjt *obj = nullptr;

    void SetUp() override
    {
        // At speed 20 the 2.5 s delay before the dark screen takes about 125 ms of real time.
        // Cases that need exact times switch to the manual clock.
        kz_clock_set_speed(20.0);
        ASSERT_EQ(MdConfigPeer_Start(), 0);
        // The sinks are in place before any object exists, so events from its creation are
        // captured too and have to be cleared on purpose.
        for (const Sink &s : kSinks)
            ASSERT_EQ(AddMVCSink(s.name, s.fn, s.ctx()), 0);
        fresh();
    }
    // Back to a device driving with the card in, the cord present and no
    // object; a table case calls it before each row.
    void fresh()
    {
        // The object goes first and the delayed close is joined next. Only then are the events and
        // the log cleared, so nothing sent during the clean-up shows in the following row.
        if (obj)
            DestroyParking(obj);
        obj = nullptr;
        ParkingTestReset();
        ResetMediaCfg();
        MdConfigPeer_Remove(nullptr);
        g_ev.clear();
        g_sdReady = 1;
        g_needShutdown = 1;
        g_cordAbsentAt = 0;
        g_cordReads = 0;
        // Written each time because a row may have removed the card's node.
        root.write("/dev/mmcblk1", "");
        // ACC and cord are read as on and present by a new object. A case that wants another start
        // changes the board after this call and before create.
        kz_board_set("acc_uboot", "1");
        kz_board_set("vbus", "1");
        log.clear();
    }
    void TearDown() override
    {
        // Object and delayed close are ended while the sinks and the configuration peer still
        // exist, since both may send until they are stopped.
        if (obj)
            DestroyParking(obj);
        ParkingTestReset();
        for (const Sink &s : kSinks)
            DelMVCSink(s.name, s.fn, s.ctx());
        MdConfigPeer_Stop();
        kz_clock_set_speed(1.0);
        // Checked at the very end: any object or bus message not given back during the case shows
        // up here as a count above 0.
        EXPECT_EQ(KZObjtOutstanding(), 0);
        EXPECT_EQ(GetMVCMsgOutstanding(), 0);
    }
    // Creates the object with the given working settings (ACC on at boot).
    void create(uint32_t parking, uint32_t lapse, uint32_t md)
    {
        // The settings go into the recorder's configuration before the object is created, because
        // it takes its working values from there.
        MediaCfg *c = GetMediaCfg();
        c->uParking = parking;
        c->uTimeLapse = lapse;
        c->uMoveDetect = md;
        obj = CreateParking();
        ASSERT_NE(obj, nullptr);
        // The task wakes on a later stop time than its start: let the clock move.
        if (kz_clock_is_manual())
            advanceMs(20);
        else
            msSleep(20);
        // Drops what creation itself sent, so cases compare only what follows. The log is kept,
        // and the first case reads the creation message from it.
        g_ev.clear();
    }
    // Time then moves only through advanceMs, which lets a case stand just before or just after a
    // deadline.
    void manualClock() { kz_clock_set_manual(0); }
    void advanceMs(uint64_t ms) { kz_clock_advance_us(ms * 1000); }
    bool waitEvent(const std::string &e, int count = 1)
    {
        // Waits in real time, because the event comes from another thread even when the clock is
        // manual. More than count events also satisfy it, so cases that expect exactly one check
        // the count afterwards.
        return kztest::waitUntil([&] { return g_ev.count(e) >= count; }, 60000);
    }
};

// ---------------------------------------------------------------------------

TEST_F(Parking, CreateRegistersAndDestroyRemovesEveryHandler)
{
    create(0, 0, 0);
    EXPECT_TRUE(log.contains("Create parking surveillance success."));
    EXPECT_TRUE(IsObjtTParkingObjt(obj));
    // Both bits come from the board defaults set in fresh, so the flag word is 1 | 2 = 3.
    EXPECT_EQ(obj->uPKFlag, uint32_t(pfPowerCord | pfACCOn));
    EXPECT_EQ(obj->bCrash, 1);
    DestroyParking(obj);
    obj = nullptr;
    EXPECT_TRUE(log.contains("Parking surveillance task thread stop"));
    EXPECT_TRUE(log.contains("Destroy parking surveillance success."));
    // Nothing is left to answer: ACC off without settings would shut down.
    sendACC(0);
    sendName("MsgScreenReady");
    EXPECT_TRUE(g_ev.get().empty()) << g_ev.dump();
    // A live object sets this flag when it gets "MsgScreenReady", so 0 shows that this handler is
    // gone as well.
    EXPECT_EQ(ParkingScreenOffReady(), 0);
    // A wrong handle is refused.
    std::vector<char> junk(256, 0);
    // The pointer goes to the middle of a zeroed buffer, which leaves 128 readable bytes on either
    // side for the type check to look at.
    DestroyParking(reinterpret_cast<TParkingObjt *>(junk.data() + 128));
    EXPECT_TRUE(log.contains("is not type: TParkingObjt."));
}

TEST_F(Parking, AccAndCordCases)
{
    struct Case {
        const char *name;
        uint32_t parking, lapse, md;
        bool card;          // the card's device node exists
        // The 11 in the table stands for ten present reads followed by an absent one, which has to
        // stop the parking start without sending anything.
        int cordAbsentAt;   // read at which the cord reads absent (0: present)
        bool cordMsgOff;    // "MsgVBusOnOff" reported the cord pulled first
        std::vector<int> acc;
        std::vector<std::string> want; // in order
        const char *logLine;
        bool nothingSent;
        // Shows which checks come before the cord: without a card, or without a parking setting,
        // the cord is not read at all. A start that succeeds takes 11 reads, and the second ACC
        // off in "ACC off twice" adds none.
        int cordReads; // -1: not checked
    } cases[] = {
        {"no card", 0, 30, 0, false, 0, false, {0},
         {"ipc md_keyctrl 41", "ipc md_ui 367", "ipc md_config 111", "MsgParkingShutdown"},
         "disable gsensor monitor", false, 0},
        {"no parking setting", 0, 0, 0, true, 0, false, {0},
         {"ipc md_keyctrl 41", "ipc md_config 111", "ipc md_ui 367", "MsgParkingShutdown"}, nullptr, false, 0},
        {"cord absent at once", 0, 30, 0, true, 1, false, {0}, {}, "Poweroff does no processing.", true, 1},
        {"cord absent on the 11th check", 0, 30, 0, true, 11, false, {0}, {}, "Poweroff does no processing.",
         true, 11},
        {"cord pulled before", 0, 30, 0, true, 0, true, {0}, {}, "Normal mode does no processing.", true, 0},
        {"ACC on again while on", 0, 30, 0, true, 0, false, {1},
         {"ipc md_config 103 {\"name\":\"Turned off automatically in parking\",\"parameter\":\"0\"}"},
         "The ACC status is already 1.", false, 0},
        {"ACC off twice", 1, 0, 0, true, 0, false, {0, 0}, {"ipc md_ui 233"}, "The ACC status is already 0.",
         false, 11},
        {"ACC on ends time-lapse", 0, 30, 0, true, 0, false, {0, 1},
         {"ipc md_ui 234", "ipc md_keyctrl 313", "ipc md_ui 364", "ipc md_gsensor 235 0", "MsgStopEventVideo",
          "MsgStopEventVideoEx", "ipc md_keyctrl 41", "MsgCheckRecord"},
         "exit parking/timelapse/movedetect  start normal", false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Has to follow fresh, which writes the node again, and precede the ACC messages that look
        // for the card.
        if (!c.card)
            std::remove(root.path("/dev/mmcblk1").c_str());
        g_cordAbsentAt = c.cordAbsentAt;
        create(c.parking, c.lapse, c.md);
        if (c.cordMsgOff)
            sendByte("MsgVBusOnOff", 1);
        // Reads made during creation are dropped, so the n-th read counts from the first ACC
        // message.
        g_cordReads = 0;
        // Cleared as well, so the expected log line must come from the ACC messages and not from
        // creation.
        log.clear();
        for (int a : c.acc)
            sendACC(a);
        EXPECT_TRUE(g_ev.inOrder(c.want)) << g_ev.dump();
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
        // Needed next to inOrder, because the rows with an empty wish list would pass there
        // whatever was sent.
        if (c.nothingSent) {
            EXPECT_TRUE(g_ev.get().empty()) << g_ev.dump();
        }
        if (c.cordReads >= 0) {
            EXPECT_EQ(g_cordReads.load(), c.cordReads);
        }
    }
}

TEST_F(Parking, TimeLapseParkingDarkensTheScreenAfterTheDelay)
{
    // The screen starts on and the speaker is set to 2 below, so that the zeros checked at the end
    // prove a change.
    kz_board_set("screen", "1");
    create(0, 30, 0);
    ASSERT_EQ(obj->enTapeStatus, 0);
    KZ_SetAudioStreamOutVol(2);
    sendACC(0);
    EXPECT_TRUE(g_ev.inOrder({"ipc md_ui 234", "MsgStopPlayer", "ipc md_media 210", "ipc md_gsensor 235 1",
                              "MsgTMLapseStat 1", "ipc md_gsensor 370 1", "ipc md_ui 362", "ipc md_wifictrl 31"}))
        << g_ev.dump();
    EXPECT_EQ(g_ev.stopPlayerAck, MVC_ACK_NONE);
    EXPECT_EQ(obj->bEnLapse, 1);
    // ACC off clears its bit and leaves the cord bit, so the flag word goes from 3 to 1.
    EXPECT_EQ(obj->uPKFlag, uint32_t(pfPowerCord));
    EXPECT_EQ(ParkingIsTapeStarted(), 1);
    EXPECT_FALSE(g_ev.has("ipc md_ui 372"));
    // The screen goes dark and the speaker is muted once the delay is over.
    ASSERT_TRUE(waitEvent("ipc md_keyctrl 42")) << g_ev.dump();
    EXPECT_EQ(kz_board_get_int("screen", -1), 0);
    EXPECT_EQ(volume(), 0);
    EXPECT_TRUE(log.contains("Parking delay close device"));
    EXPECT_EQ(g_ev.count("ipc md_keyctrl 42"), 1);
}

TEST_F(Parking, MotionDetectWinsOverTimeLapse)
{
    // All three parking settings are on, so the case shows which one is taken when ACC goes off.
    create(1, 30, 1);
    sendACC(0);
    EXPECT_TRUE(g_ev.inOrder({"ipc md_ui 372", "ipc md_gsensor 373 1", "MsgMoveDetectStat 1",
                              "ipc md_gsensor 370 1", "ipc md_ui 362", "ipc md_wifictrl 31", "MDEnable 1"}))
        << g_ev.dump();
    EXPECT_EQ(obj->bEnMD, 1);
    EXPECT_EQ(obj->bEnLapse, 0);
    // Neither the time-lapse notice 234 nor the parking mode notice 233 may appear beside the
    // motion-detect one.
    EXPECT_FALSE(g_ev.has("ipc md_ui 234"));
    EXPECT_FALSE(g_ev.has("ipc md_ui 233"));
    EXPECT_TRUE(log.contains("Parking move-detect video tape."));
    ASSERT_TRUE(waitEvent("ipc md_keyctrl 42")) << g_ev.dump();
}

TEST_F(Parking, WakeUpParkingPowersOffThreeSecondsLater)
{
    // A manual clock makes the three-second limit exact; with the fast clock 100 ms would pass in
    // about 5 ms of real time.
    manualClock();
    create(1, 0, 0);
    sendName("MsgParkingMode");
    std::vector<std::string> ev = g_ev.get();
    // Fatal, because the next two checks index into the list.
    ASSERT_GE(ev.size(), 2u) << g_ev.dump();
    EXPECT_EQ(ev[0], "ipc md_ui 233");
    // rfind with position 0 tests for a prefix. The time stamp that follows is left open here.
    EXPECT_EQ(ev[1].rfind("ipc md_config 103 {\"name\":\"Parking time\",\"parameter\":\"", 0), 0u) << ev[1];
    EXPECT_TRUE(log.contains("Parking shutdown."));
    // 2900 ms is still short of the limit, and the next 100 ms complete the 3000.
    advanceMs(2900);
    EXPECT_FALSE(g_ev.has("MsgParkingShutdown"));
    advanceMs(100);
    ASSERT_TRUE(waitEvent("MsgParkingShutdown")) << g_ev.dump();
    EXPECT_TRUE(g_ev.inOrder({"ipc md_ui 233", "ipc md_config 111", "MsgParkingShutdown"}));
    // The task ends by itself after it has sent the shutdown, without waiting for DestroyParking.
    EXPECT_TRUE(log.waitFor("Parking surveillance task thread stop", 60000));
}

TEST_F(Parking, DestroyWhileTheTaskWaitsShutsNothingDown)
{
    manualClock();
    create(1, 0, 0);
    sendName("MsgParkingMode");
    ASSERT_TRUE(g_ev.has("ipc md_ui 233"));
    advanceMs(2500); // the task is in its last half second
    DestroyParking(obj);
    obj = nullptr;
    // Takes the clock to 7500 ms after the request, far beyond the 3000 at which a surviving task
    // would have shut the device down.
    advanceMs(5000);
    EXPECT_FALSE(g_ev.has("MsgParkingShutdown")) << g_ev.dump();
    EXPECT_FALSE(g_ev.has("ipc md_config 111"));
    EXPECT_TRUE(log.contains("Parking surveillance task thread stop"));
}

TEST_F(Parking, MotionEventsStartOneClipAndExtendItOnce)
{
    manualClock();
    create(0, 0, 1);
    GetMediaCfg()->uMDStepTime = 20;
    // Taken after create, which has already moved the clock by 20 ms, so the offsets below count
    // from here.
    const uint64_t t0 = GetClockTime();
    for (int at : {0, 10, 16, 20}) {
        // Advances to an absolute offset from t0, not by a fixed step: the four rounds move the
        // clock by 0, 10000, 6000 and 4000 ms.
        advanceMs(uint64_t(t0 + at * 1000 - GetClockTime()));
        sendName("MsgMoveDetEvent");
    }
    // Four motions within 20 s give one start and one extension, and the mark ends 20000 ms after
    // t0.
    EXPECT_EQ(g_ev.count("MsgStartEventVideo 7"), 1) << g_ev.dump();
    EXPECT_EQ(g_ev.count("MsgMDEventTime"), 1);
    EXPECT_TRUE(g_ev.inOrder({"MsgStopPlayer", "StartRecordSync", "MsgStartEventVideo 7", "MsgMDEventTime"}));
    EXPECT_EQ(obj->u64MDTime, t0 + 20000);
    // While something records the clip asks for the record check instead.
    Lock(obj->hLock);
    // Zero stands for no running clip, so the next motion starts a new one. The field is guarded
    // by hLock.
    obj->u64MDTime = 0;
    UnLock(obj->hLock);
    GetMediaCfg()->nVideoRecStatus = 1;
    g_ev.clear();
    sendName("MsgMoveDetEvent");
    // Compares the whole list, so neither "MsgStopPlayer" nor "StartRecordSync" may come when a
    // recording is already running.
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{"MsgCheckRecord", "MsgStartEventVideo 7"}));
    // Without the motion-detect setting motion is ignored.
    obj->bMDOn = 0;
    // Emptied so that the check below sees only what the ignored motion might send.
    g_ev.clear();
    sendName("MsgMoveDetEvent");
    EXPECT_TRUE(g_ev.get().empty());
}

TEST_F(Parking, CollisionClips)
{
    create(0, 0, 1);
    // Outside parking settings a collision records nothing.
    obj->bMDOn = 0;
    // The setting is cleared on the object directly, which leaves no parking mode for the
    // collision to belong to.
    sendName("MsgGSnrParkCrash");
    EXPECT_TRUE(log.contains("Normal mode does no processing."));
    EXPECT_FALSE(g_ev.has("MsgStartEventVideo 4"));
    obj->bMDOn = 1;
    sendACC(0); // motion-detect parking
    ASSERT_EQ(obj->bEnMD, 1);
    ParkingResumeDevice(obj); // no dark screen in the middle of the case
    // During the motion-detect clip (event recording) a collision starts none.
    GetMediaCfg()->nVideoRecStatus = 3;
    // Removes the notices of entering parking and of the resume, so the exact comparisons below
    // start from nothing.
    g_ev.clear();
    sendName("MsgGSnrParkCrash");
    EXPECT_TRUE(g_ev.get().empty()) << g_ev.dump();
    // Otherwise it records a collision clip and marks the new parking video.
    GetMediaCfg()->nVideoRecStatus = 1;
    // The same message that was ignored under status 3 now starts a clip, so the recording status
    // alone makes the difference.
    sendName("MsgGSnrParkCrash");
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{
                              "MsgCheckRecord", "MsgStartEventVideo 4",
                              "ipc md_config 103 {\"name\":\"parking.video\",\"parameter\":\"1\"}"}))
        << g_ev.dump();
    EXPECT_EQ(obj->bCrash, 1);
}

TEST_F(Parking, ParkingClipStop)
{
    create(0, 0, 1);
    sendACC(0);
    // The flag was set by entering motion-detect parking and is a precondition for the clip
    // handling below.
    ASSERT_EQ(ParkingIsTapeStarted(), 1);
    ParkingResumeDevice(obj); // no dark screen in the middle of the case
    // No clip: nothing to stop.
    obj->bCrash = 0;
    g_ev.clear();
    // The word matches the type of the clip: motion clips are started with 7 and collision clips
    // with 4 in the cases above.
    sendU32("MsgStopParkVideo", 7);
    EXPECT_TRUE(log.contains("Parking do not have crash video recording."));
    EXPECT_TRUE(g_ev.get().empty()) << g_ev.dump();
    // A motion clip ends: motion-detect parking goes on.
    obj->u64MDTime = 1;
    // Any mark other than 0 counts as a running motion clip, so 1 is enough to have something to
    // stop.
    sendU32("MsgStopParkVideo", 7);
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{"MDEnable 1", "ipc md_gsensor 370 1", "MsgStopEventVideo",
                                                    "MsgStopEventVideoEx"}))
        << g_ev.dump();
    EXPECT_EQ(obj->u64MDTime, 0u);
    EXPECT_EQ(obj->bCrash, 0);
    // Without the cord the end of a clip powers the parked device off.
    sendByte("MsgVBusOnOff", 1);
    // The previous stop cleared the flag, so it is set again to have a clip that can end. The list
    // is cleared afterwards to drop whatever the cord message caused.
    obj->bCrash = 1;
    g_ev.clear();
    sendU32("MsgStopParkVideo", 7);
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{"ipc md_gsensor 236", "ipc md_config 111", "MsgParkingShutdown"}))
        << g_ev.dump();
    // With auto shutdown disabled it returns to normal recording.
    g_needShutdown = 0;
    // With IsNeedParkingShutdown now answering 0, the end of a clip leaves parking where the same
    // message powered the device off before.
    g_ev.clear();
    sendU32("MsgStopParkVideo", 4);
    EXPECT_TRUE(g_ev.inOrder({"MDEnable 0", "ipc md_gsensor 373 0", "MsgStopEventVideo", "MsgCheckRecord"}))
        << g_ev.dump();
}

TEST_F(Parking, TapeStatusTwoToOneWithAccOffClearsTheSettings)
{
    // Set before create, because the object reads ACC from the board when it is made; it then
    // starts with the cord bit alone.
    kz_board_set("acc_uboot", "0");
    // Gives the last two expected notices their "1": the user's stored shutdown choice is reported
    // again after the settings are cleared.
    MdConfigPeer_SetText("user.park shutdown", "1");
    create(1, 30, 1);
    ASSERT_EQ(obj->uPKFlag, uint32_t(pfPowerCord));
    // Status 2 by itself sends nothing. It is remembered, and the step from 2 to 1 with ACC off is
    // what clears the settings.
    sendU32("MsgVideoTapeStatus", 2);
    EXPECT_TRUE(g_ev.get().empty()) << g_ev.dump();
    sendU32("MsgVideoTapeStatus", 1);
    EXPECT_EQ(obj->eParking, 0);
    EXPECT_EQ(obj->uTMLapse, 0u);
    EXPECT_EQ(obj->bMDOn, 0);
    EXPECT_EQ(obj->enTapeStatus, 1);
    EXPECT_TRUE(g_ev.inOrder({
        "ipc md_config 103 {\"name\":\"Parking surveillance\",\"parameter\":\"0\"}",
        "ipc md_gsensor 100 {\"name\":\"Parking surveillance\",\"parameter\":\"0\"}",
        "ipc md_config 103 {\"name\":\"config.timelapse\",\"parameter\":\"0\"}",
        "ipc md_ui 364",
        "ipc md_config 103 {\"name\":\"Turned off automatically in parking\",\"parameter\":\"1\"}",
        "ipc md_gsensor 100 {\"name\":\"Turned off automatically in parking\",\"parameter\":\"1\"}",
    })) << g_ev.dump();
    // The write-back reached the recorder's own configuration.
    EXPECT_EQ(GetMediaCfg()->uParking, 0u);
    // The object's own fields were checked above; this shows that the stored items were also
    // applied to the recorder's configuration.
    EXPECT_EQ(GetMediaCfg()->uTimeLapse, 0u);
    // From any other status nothing is cleared.
    obj->eParking = 1;
    g_ev.clear();
    // The last status is already 1, so this is a step from 1 to 1 and the setting put back above
    // survives.
    sendU32("MsgVideoTapeStatus", 1);
    EXPECT_EQ(obj->eParking, 1);
    EXPECT_TRUE(g_ev.get().empty());
}

TEST_F(Parking, PowerRequestsAndSettingChangesWhileParked)
{
    // Requests that shut the device down at once.
    struct Row {
        const char *msg;
        // The parking setting decides the third row: with 0 the request for parking mode ends in a
        // power-off instead of the wake-up parking seen in the earlier case.
        uint32_t parking;
        std::vector<std::string> want;
    } rows[] = {
        {"MsgKeyPowerOff", 1, {"MsgParkingShutdown"}},
        {"MsgGSnrPowerOff", 1, {"MsgParkingShutdown"}},
        {"MsgParkingMode", 0, {"ipc md_keyctrl 41", "ipc md_config 111", "ipc md_ui 367", "MsgParkingShutdown"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        fresh();
        create(r.parking, 0, 0);
        sendName(r.msg);
        // Exact lists: the power key and the G-sensor request send the shutdown alone, without the
        // notices that come with the third row.
        EXPECT_EQ(g_ev.get(), r.want) << g_ev.dump();
    }

    // Parked (ACC off at boot) a new time-lapse setting starts time-lapse
    // recording, and clearing it ends it; the power key then has nothing to end.
    fresh();
    // Comes after fresh, which puts ACC back on, and before create, which reads it.
    kz_board_set("acc_uboot", "0");
    create(0, 0, 0);
    MsgMediaCfgChange_T *m = GetMsgMediaCfgChange();
    ASSERT_NE(m, nullptr);
    GetMediaCfg()->uTimeLapse = 30;
    // Marks a recording as running, so time-lapse parking must not ask the media module to start
    // one with 210.
    GetMediaCfg()->nVideoRecStatus = 4;
    // The mask tells the object which setting changed; the value itself is taken from the
    // configuration that the message points to.
    m->nMask = MEDIA_CHG_TIMELAPSE;
    m->pCfg = GetMediaCfg();
    SendMVCMsg(m);
    EXPECT_TRUE(g_ev.inOrder({"ipc md_ui 234", "ipc md_gsensor 235 1", "ipc md_wifictrl 31"})) << g_ev.dump();
    EXPECT_FALSE(g_ev.has("ipc md_media 210")) << "something records already";
    EXPECT_EQ(obj->bEnLapse, 1);
    // The power key in time-lapse parking returns to normal recording.
    g_ev.clear();
    sendName("MsgKeyPowerOn");
    EXPECT_TRUE(g_ev.inOrder({"ipc md_gsensor 235 0", "MsgStopEventVideo", "MsgStopEventVideoEx", "MsgCheckRecord"}))
        << g_ev.dump();
    EXPECT_EQ(obj->bEnLapse, 0);
}

TEST_F(Parking, LeavingTimeLapseOrMotionDetect)
{
    create(0, 0, 0);
    // Saves the Wi-Fi status as on. Without it ParkingResumeDevice would send no "ipc md_wifictrl
    // 30" at the end of each round.
    sendU32("MsgWifiStatusSave", 1);
    for (const char *name : {"MsgTMLapseStat", "MsgMoveDetectStat"}) {
        SCOPED_TRACE(name);
        g_ev.clear();
        sendByte(name, 1);
        // The first entry is the message just sent, since the capturing sink listens to the same
        // name. The object's answers follow it.
        EXPECT_EQ(g_ev.get(), (std::vector<std::string>{std::string(name) + " 1", "ipc md_gsensor 370 1",
                                                        "ipc md_ui 362"}));
        g_ev.clear();
        sendByte(name, 0);
        // Resuming Wi-Fi and turning the screen on both come from ParkingResumeDevice. The screen
        // notice goes to the key module because no screen-off module has reported ready.
        EXPECT_EQ(g_ev.get(),
                  (std::vector<std::string>{std::string(name) + " 0", "ipc md_gsensor 370 0", "ipc md_ui 363",
                                            "ipc md_wifictrl 30", "ipc md_keyctrl 41", "ipc md_wifictrl 307"}))
            << g_ev.dump();
    }
}

// ---------------------------------------------------------------------------
// Notices, settings and the delayed close (no object needed but for resume).

TEST_F(Parking, NoticeTable)
{
    // The ids are written as plain numbers, so a changed constant or a changed destination makes
    // its row fail.
    struct Row {
        int id, v;
        const char *want; // "" for nothing sent
    } rows[] = {
        {8, 0, "ipc md_ui 8"},
        {30, 0, "ipc md_wifictrl 30"},
        {31, 0, "ipc md_wifictrl 31"},
        {41, 0, "ipc md_keyctrl 41"},
        {41, 1, "ipc md_screen_off 41"},
        {42, 0, "ipc md_keyctrl 42"},
        {42, 1, "ipc md_screen_off 42"},
        {103, 5, "ipc md_config 103 {\"name\":\"parking.video\",\"parameter\":\"5\"}"},
        {111, 0, "ipc md_config 111"},
        {210, 0, "ipc md_media 210"},
        {211, 0, "ipc md_media 211"},
        {232, 0, "ipc md_gsensor 232"},
        {233, 0, "ipc md_ui 233"},
        {234, 0, "ipc md_ui 234"},
        {236, 0, "ipc md_gsensor 236"},
        {238, 0, "ipc md_ui 238"},
        {313, 0, "ipc md_keyctrl 313"},
        {363, 0, "ipc md_ui 363"},
        {364, 0, "ipc md_ui 364"},
        {367, 0, "ipc md_ui 367"},
        {370, -12, "ipc md_gsensor 370 -12"},
        {372, 0, "ipc md_ui 372"},
        {99, 1, ""},
        {0, 0, ""},
        {362, 0, "ipc md_ui 362"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        g_ev.clear();
        // Covers both results of ParkingSendIPCMsg: 0 for an id with a destination, and -1 with
        // nothing sent for 99 and 0.
        EXPECT_EQ(ParkingSendIPCMsg(r.id, r.v), *r.want ? 0 : -1);
        if (*r.want) {
            EXPECT_EQ(g_ev.get(), std::vector<std::string>{r.want});
        } else {
            EXPECT_TRUE(g_ev.get().empty()) << g_ev.dump();
        }
    }
    // Status notices also go on the bus as a flag byte.
    g_ev.clear();
    // The text keeps the 3, while the flag on the bus is reduced to 1.
    ParkingSendIPCMsg(235, 3);
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{"ipc md_gsensor 235 3", "MsgTMLapseStat 1"}));
    g_ev.clear();
    ParkingSendIPCMsg(373, 0);
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{"ipc md_gsensor 373 0", "MsgMoveDetectStat 0"}));
    // 41 and 42 to the key module switch the screen directly.
    ParkingSendIPCMsg(42, 0);
    // With v at 0 the switch happens inside the call, so the board can be read at once.
    EXPECT_EQ(kz_board_get_int("screen", -1), 0);
    ParkingSendIPCMsg(41, 0);
    EXPECT_EQ(kz_board_get_int("screen", -1), 1);
    // The screen was just turned on, so a direct switch would show as 0 here.
    ParkingSendIPCMsg(42, 1);
    EXPECT_EQ(kz_board_get_int("screen", -1), 1) << "the screen-off module switches it";
}

TEST_F(Parking, UserChoices)
{
    create(0, 0, 0);
    struct Row {
        const char *key;
        const char *value; // nullptr: the key has no value
        void (*fn)(TParkingObjt *);
        // A member pointer lets one loop check different fields. uTMLapse is unsigned and does not
        // fit this type, so it is checked after the loop.
        int32_t TParkingObjt::*field;
        int32_t expect;
        const char *item; // reported item ("" none)
        const char *param;
    } rows[] = {
        {"user.paiking", "2", SetParkingConfigByUser, &TParkingObjt::eParking, 2, "Parking surveillance", "2"},
        {"user.paiking", "0", SetParkingConfigByUser, &TParkingObjt::eParking, 0, "", ""},
        {"user.paiking", "-3", SetParkingConfigByUser, &TParkingObjt::eParking, 0, "", ""},
        {"user.paiking", nullptr, SetParkingConfigByUser, &TParkingObjt::eParking, 0, "", ""},
        {"user.movedetect", "1", SetMoveDetectConfigByUser, &TParkingObjt::bMDOn, 1, "config.movedetect", "1"},
        {"user.movedetect", "on", SetMoveDetectConfigByUser, &TParkingObjt::bMDOn, 0, "", ""},
        // Read through an 8-byte buffer: seven characters.
        {"user.paiking", "123456789", SetParkingConfigByUser, &TParkingObjt::eParking, 1234567,
         "Parking surveillance", "1234567"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + (r.value ? r.value : "(none)"));
        // Both fields start at 0, so an expected 0 means that the choice was not taken over.
        obj->eParking = 0;
        obj->bMDOn = 0;
        // Empties the stored settings first, so a row with a null value really has no key to read.
        MdConfigPeer_Remove(nullptr);
        if (r.value)
            MdConfigPeer_SetText(r.key, r.value);
        g_ev.clear();
        r.fn(obj);
        EXPECT_EQ(obj->*r.field, r.expect);
        std::vector<std::string> ev = g_ev.get();
        if (*r.item) {
            std::string json = "{\"name\":\"" + std::string(r.item) + "\",\"parameter\":\"" + r.param + "\"}";
            // The parking choice also goes to the G-sensor module as a second message, so the list
            // may be longer and only the first entry is compared.
            ASSERT_GE(ev.size(), 1u);
            EXPECT_EQ(ev[0], "ipc md_config 103 " + json);
        } else {
            EXPECT_TRUE(ev.empty()) << g_ev.dump();
        }
    }
    // Time-lapse "0" keeps the working value; any positive value replaces it.
    obj->uTMLapse = 30;
    MdConfigPeer_SetText("user.timelapse", "0");
    g_ev.clear();
    SetTimeLapseConfigByUser(obj);
    // Starting from 30 and not 0 tells a kept value from one overwritten by the choice.
    EXPECT_EQ(obj->uTMLapse, 30u);
    EXPECT_TRUE(g_ev.get().empty());
    MdConfigPeer_SetText("user.timelapse", "1");
    SetTimeLapseConfigByUser(obj);
    EXPECT_EQ(obj->uTMLapse, 30u) << "the write-back is applied: the recorder's time-lapse reads 30";
    EXPECT_TRUE(g_ev.has("ipc md_config 103 {\"name\":\"config.timelapse\",\"parameter\":\"1\"}"));
    // The auto-shutdown choice is reported whatever it is, 0 included.
    MdConfigPeer_SetText("user.park shutdown", "0");
    g_ev.clear();
    SetAutoShutdownConfigByUser();
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{
                              "ipc md_config 103 {\"name\":\"Turned off automatically in parking\",\"parameter\":\"0\"}",
                              "ipc md_gsensor 100 {\"name\":\"Turned off automatically in parking\",\"parameter\":\"0\"}"}));
    // A new parking video is announced only when the setting says so.
    for (const char *v : {"1", "0", "x"}) {
        // "x" has no leading number and reads as 0, so like "0" it announces nothing.
        MdConfigPeer_SetText("parking.video", v);
        g_ev.clear();
        PlayNewParkingVideoSound();
        EXPECT_EQ(g_ev.has("ipc md_ui 238"), std::string(v) == "1") << v;
    }
}

TEST_F(Parking, ParkingTimeAndVideoStatus)
{
    // With the clock standing still, the stamp taken here and the one taken inside SetParkingTime
    // are the same, so the text can be compared exactly.
    manualClock();
    const uint64_t t = GetTimeStamp() + 10000;
    SetParkingTime();
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{"ipc md_config 103 {\"name\":\"Parking time\",\"parameter\":\"" +
                                                    std::to_string(t) + "\"}"}));
    EXPECT_EQ(GetMediaCfg()->u64ParkingTime, 0u) << "not applied in the recorder";
    g_ev.clear();
    // 7 is reported as "1", because the status is reduced to 0 or 1 before it is stored.
    EXPECT_EQ(Otv_SetParkingVideoStat(7), 0);
    SetParkingVideoStat(0);
    EXPECT_EQ(g_ev.get(), (std::vector<std::string>{
                              "ipc md_config 103 {\"name\":\"parking.video\",\"parameter\":\"1\"}",
                              "ipc md_config 103 {\"name\":\"parking.video\",\"parameter\":\"0\"}"}));
}

TEST_F(Parking, ResumeWithinTheDelayCancelsTheDarkScreen)
{
    manualClock();
    create(0, 0, 0);
    // Marks the screen-off module as ready, so the notices below go to md_screen_off instead of
    // md_keyctrl.
    sendName("MsgScreenReady");
    ASSERT_EQ(ParkingScreenOffReady(), 1);
    // The resume takes the volume from the configuration, so it must be 3 there for the check at
    // the end; a mute would leave 0.
    GetMediaCfg()->nSpkVolume = 3;
    KZ_SetAudioStreamOutVol(3);
    ParkingDelayCloseDevice();
    // Leaves 500 ms of the 2500 ms delay, so the resume still finds it armed.
    advanceMs(2000);
    ParkingResumeDevice(obj);
    // The exact list also shows that no Wi-Fi resume is sent, since no Wi-Fi status was saved as
    // on.
    EXPECT_EQ(g_ev.get(), std::vector<std::string>{"ipc md_screen_off 41"});
    advanceMs(5000);
    ParkingTestReset(); // joins whatever thread is left
    EXPECT_FALSE(g_ev.has("ipc md_screen_off 42")) << g_ev.dump();
    EXPECT_EQ(volume(), 3);
    EXPECT_FALSE(log.contains("Parking delay close device"));
}

TEST_F(Parking, SecondDelayedCloseLeavesOneExpiry)
{
    manualClock();
    ParkingDelayCloseDevice();
    advanceMs(1000);
    ParkingDelayCloseDevice(); // replaces the first
    advanceMs(2000);           // the first would have expired by now
    // The first delay was due at 2500 ms and the clock is at 3000. The second, armed at 1000, is
    // due at 3500.
    EXPECT_FALSE(g_ev.has("ipc md_keyctrl 42"));
    // Brings the clock to 3600 ms, just past the second deadline.
    advanceMs(600);
    ASSERT_TRUE(waitEvent("ipc md_keyctrl 42")) << g_ev.dump();
    // Gives a delay that was left over ample time to expire, and the reset then joins its thread
    // before the count is taken.
    advanceMs(10000);
    ParkingTestReset();
    EXPECT_EQ(g_ev.count("ipc md_keyctrl 42"), 1);
    EXPECT_EQ(log.count("Parking delay close device"), 1);
    // The expiry of anything but the delay's value only logs.
    g_ev.clear();
    // A foreign value returns before the armed delay is looked at, so it neither darkens the
    // screen nor uses up a delay.
    ParkingTimerFunc(7);
    EXPECT_TRUE(log.contains("Catch a signal -- undefault(7)"));
    EXPECT_TRUE(g_ev.get().empty());
}

} // namespace
