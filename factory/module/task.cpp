// The factory task "factory_task": the wait for the parameter file, the
// start-up, the work-mode judgement, the one-second turns of the stations
// and their stage tables, the left time and the event-loop test.
#include "internal.h"
#include "md_internal.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Its presence lets the task go on to the tests; without it the task gives up after a limited
// number of looks.
const char kParamFile[] = "/mnt/sd/OTV_FACTORY_MODE.txt";
// When this file exists the task skips the mode judgement and the whole turn loop, and ends after
// the start-up messages.
const char kWifiMarker[] = "/mnt/sd/OTV_WIFI_TEST.txt";
// Carries the reset-key test across runs: it is created when that stage is entered, and the next
// judgement that finds it deletes it and goes on to the MMI stage.
const char kResetMarker[] = "/mnt/sd/OTV_FACTORY_RESET.txt";
// Its presence switches the event loop on and its text is the interval in seconds.
const char kEventFile[] = "/mnt/sd/OTV_EVENT_MODE.txt";

kzfactory::SleepGate g_taskSleeps;

// The stage the next handler turn will act on. Handlers store a new value and return, so a stage
// change normally takes effect one turn later.
volatile int32_t g_stage = 0;
// Timing words, each written whole (the message loop computes the left
// time too, for the G-sensor judgement).
volatile uint32_t g_started = 0, g_startSec = 0, g_curSec = 0, g_testedSec = 0;
// Set once the aging verdict is written. From then on HandlerAgingTest returns at once and
// OtvFactoryGetLeftTime stops putting the station result back to 2.
volatile uint32_t g_agingDone = 0;
volatile uint32_t g_agingSent = UINT32_MAX; // tested seconds last sent to md_config
// One-shot flags of the task.
int g_firstTurn = 1, g_edogNotice = 0, g_loopEnd = 0;
// The event-loop test.
int g_LoopEvent = 0, g_eventInterval = 60, g_eventSent = 0;
// Boot second of the last event request; it means something only once g_eventSent is 1.
uint32_t g_lastEventSec = 0;

FACTORY_PARAM *param() { return Otv_Factory_GetParam(); }
bool has(int byte, uint8_t bit) { return (Otv_Factory_GetBits(byte) & bit) != 0; }
bool exists(const char *path) { return Otv_Comm_IsFileExist(path) == 1; }
// False means that the stop flag was raised during the second, so loops leave on it.
bool sleepSec() { return kzfactory::sleepMs(g_taskSleeps, 1000, &g_FactoryThreadExit); }
void setStation(int32_t v) { __atomic_store_n(&Otv_Factory_GetTestResult()->StationResult, v, __ATOMIC_SEQ_CST); }
int32_t station() { return __atomic_load_n(&Otv_Factory_GetTestResult()->StationResult, __ATOMIC_SEQ_CST); }
uint32_t leftTime() { return __atomic_load_n(&Otv_Factory_GetTestResult()->LeftTime, __ATOMIC_SEQ_CST); }

// The GPS bit when the GPS is not tested.
void gpsUntested()
{
    if (param()->TestGPS == 0)
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_GPS);
}

// Repeats the speech test on each round until its bit appears.
void speechWhileClear()
{
    if (!has(FT_BYTE_EXTRA, FT_EXTRA_SPEECH))
        OtvFactoryTestSpeech();
}

// Every test of a round, the key request before the camera request at the
// assembly station and after it at the SMT station.
void allTests(bool keyFirst)
{
    OtvFactoryGetGsensorInfo();
    OtvFactoryBattTest();
    OtvFactorySDTest();
    gpsUntested();
    OtvFactoryWifiAutoTest();
    OtvFactoryAccTest();
    if (keyFirst) {
        OtvFactoryKeyTest();
        OtvFactoryCameraTest();
    } else {
        OtvFactoryCameraTest();
        OtvFactoryKeyTest();
    }
}

// Stage 7 of both stations: the rounds until the power key answered.
void powerKeyRound(bool keyFirst)
{
    speechWhileClear();
    allTests(keyFirst);
    if (param()->MaxTestTime <= 7)
        OtvFacotryResetTestTime();
    // Without the power key's bit the stage is stored as POWERKEY again, so the whole round runs
    // once more on the next turn.
    OtvSetFactoryModeStage(has(FT_BYTE_KEY, FT_KEY_POWER) ? OTV_FACTORY_MODE_STAGE_PLAYBACK
                                                          : OTV_FACTORY_MODE_STAGE_POWERKEY);
}

// With NeedPlayback 0 neither the playback runs nor the microphone/speaker bit is set here.
void playback()
{
    if (param()->NeedPlayback) {
        Otv_Factory_MicSpk_PlayBack();
        Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_MICSPK);
    }
}

// Stage 6 of both stations: true when the MMI pass rule holds.
bool mmiRound()
{
    speechWhileClear();
    // Differs from allTests: the G-sensor is asked only once the power key has answered, and there
    // is no key test in this round.
    if (has(FT_BYTE_KEY, FT_KEY_POWER))
        OtvFactoryGetGsensorInfo();
    OtvFactoryBattTest();
    OtvFactorySDTest();
    gpsUntested();
    OtvFactoryWifiAutoTest();
    OtvFactoryAccTest();
    OtvFactoryCameraTest();
    return OtvFactoryMMIPassed() != 0;
}

// Writes a station flag: the next stage after a pass write.
int32_t writePass(const char *flag)
{
    return Otv_AT_HandlerSetFlag(flag) == 0 ? OTV_FACTORY_MODE_STAGE_PASSED : OTV_FACTORY_MODE_STAGE_FAIL;
}

// Sends {"config":["Factory Aging LastTime"]}. The name must stay equal to the one
// update_LastAgingTestTime stores under. The answer arrives later as MD_FACTORY_CONFIG_REPLY and
// is taken up by configReply.
void sendAgingRequest()
{
    cJSON *o = cJSON_CreateObject();
    cJSON *list = cJSON_AddArrayToObject(o, "config");
    cJSON_AddItemToArray(list, cJSON_CreateString("Factory Aging LastTime"));
    char *text = cJSON_Print(o);
    // strlen leaves the terminator out of the length; textOf on the receiving side of this module
    // expects payloads in that form.
    if (text)
        kzfactory::send("md_config", MD_FACTORY_CONFIG_GET, text, (int)strlen(text));
    // The printed text is a separate allocation from the tree, so both are released. The array and
    // its string belong to `o` and go with it.
    cJSON_free(text);
    cJSON_Delete(o);
}

} // namespace

namespace kzfactory {

SleepGate &taskSleeps() { return g_taskSleeps; }

bool sleepMs(SleepGate &gate, uint64_t ms, const volatile int *stop)
{
    // The deadline is fixed once, so the short slices below add no drift. It comes before the two
    // stores because a test that sees the new sequence number may move the clock at once.
    const uint64_t deadline = kz_clock_deadline_us(ms * 1000);
    gate.lenUs.store(ms * 1000);
    gate.seq.fetch_add(1);
    for (;;) {
        // Tested before the deadline, so a stop raised together with the end of the sleep still
        // returns false.
        if (stop && kzfactory::loadFlag(stop))
            return false;
        // The rest is asked for anew on each pass, so a nanosleep cut short by a signal does no
        // harm. On a clock in step with real time, 120 ms becomes slices of about 50, 50 and 20
        // ms.
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            return true;
        // Looks at the stop flag at least every 50 ms of real time.
        if (ns > 50000000ull)
            ns = 50000000ull;
        struct timespec ts = kz_timespec_of_ns(ns);
        nanosleep(&ts, nullptr);
    }
}

void taskResetForTest()
{
    g_stage = 0;
    store32(&g_started, 0);
    store32(&g_startSec, 0);
    store32(&g_curSec, 0);
    store32(&g_testedSec, 0);
    store32(&g_agingDone, 0);
    // UINT32_MAX stands for "nothing sent yet", so the first multiple of 30 is reported.
    store32(&g_agingSent, UINT32_MAX);
    g_firstTurn = 1;
    g_edogNotice = 0;
    g_loopEnd = 0;
    g_LoopEvent = 0;
    g_eventInterval = 60;
    g_eventSent = 0;
    g_lastEventSec = 0;
}

} // namespace kzfactory

extern "C" {

// Writes a log line on each call; the task's turn loop loads g_stage directly instead.
int32_t OtvGetFactoryModeStage(void)
{
    int32_t s = __atomic_load_n(&g_stage, __ATOMIC_SEQ_CST);
    FT_LOG("get factory modeStage %d", (int)s);
    return s;
}

void OtvSetFactoryModeStage(int32_t stage) { __atomic_store_n(&g_stage, stage, __ATOMIC_SEQ_CST); }

// Refreshes the clock words and returns the seconds left, also kept in LeftTime for leftTime(). In
// mode 6 with start 100, now 160 and 120 s from earlier runs, tested is 180; with a limit of 3600
// that leaves 3420.
uint32_t OtvFactoryGetLeftTime(void)
{
    using kzfactory::load32;
    using kzfactory::store32;
    const FACTORY_PARAM *p = param();
    // The exchange gives 0 to the first caller alone, so the start second is set once even when
    // the task and the message loop call together.
    if (__atomic_exchange_n(&g_started, 1, __ATOMIC_SEQ_CST) == 0) {
        store32(&g_startSec, Otv_GetSysBootSec());
        FT_LOG("OtvFactoryGetTestedTime: g_StartUtcSec=%d", (int)load32(&g_startSec));
    }
    const uint32_t start = load32(&g_startSec);
    const uint32_t cur = Otv_GetSysBootSec();
    store32(&g_curSec, cur);
    const uint32_t maxTime = (uint32_t)p->MaxTestTime;
    if (OtvGetFactoryWorkMode() == 6) {
        // During the very first second g_testedSec keeps its former value. The earlier runs' time
        // is added afresh on each later call, so a configuration reply that comes late is still
        // counted.
        if (cur != start) {
            uint32_t tested = cur - start + load32(&g_LastAgingTestTime);
            store32(&g_testedSec, tested);
            // Sent once per multiple of 30 (this runs more than once a second).
            if (p->SaveAgingTestTime && tested <= maxTime && tested % 30 == 0 &&
                __atomic_exchange_n(&g_agingSent, tested, __ATOMIC_SEQ_CST) != tested)
                update_LastAgingTestTime(tested);
        }
        // 2 marks a run still under way, and HandlerAgingTest takes a 2 at the end of the time as
        // a pass.
        if (!load32(&g_agingDone))
            setStation(2);
    } else {
        store32(&g_testedSec, cur - start);
    }
    const uint32_t tested = load32(&g_testedSec);
    // The comparison protects the unsigned subtraction: 60 - 70 would wrap to 4294967286 instead
    // of giving 0.
    const uint32_t left = tested > maxTime ? 0 : maxTime - tested;
    FT_LOG("OtvFactoryGetTestedTime: uMaxTestTime %d - uTestedTime %d=%d", (int)maxTime, (int)tested, (int)left);
    __atomic_store_n(&Otv_Factory_GetTestResult()->LeftTime, left, __ATOMIC_SEQ_CST);
    return left;
}

// Sends {"name":"Factory Aging LastTime","parameter":"180"} for 180 seconds. The number travels as
// text, a form agingSeconds accepts when the value is read back. Sixteen bytes hold the ten digits
// of the largest value and the terminator.
void update_LastAgingTestTime(uint32_t seconds)
{
    cJSON *o = cJSON_CreateObject();
    char num[16];
    snprintf(num, sizeof num, "%u", (unsigned)seconds);
    cJSON_AddStringToObject(o, "name", "Factory Aging LastTime");
    cJSON_AddStringToObject(o, "parameter", num);
    char *text = cJSON_Print(o);
    if (text) {
        FT_LOG("\njson_str:%s", text);
        kzfactory::send("md_config", MD_FACTORY_CONFIG_SET, text, (int)strlen(text));
    }
    cJSON_free(text);
    cJSON_Delete(o);
}

void OtvEvetnLoopTest(void)
{
    // As long as the file has not been seen, each call looks again, so it may appear while the
    // task waits for its parameter file.
    if (g_LoopEvent == 0) {
        if (exists(kEventFile))
            g_LoopEvent = 1;
        char buf[32] = {0};
        FILE *f = fopen(kz::path(kEventFile).c_str(), "r");
        if (f) {
            // One byte less than the buffer is read to leave room for the terminator set next.
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            buf[n] = '\0';
            fclose(f);
            // Text without leading digits gives 0, and the loop below then sends whenever at least
            // one second has passed.
            g_eventInterval = atoi(buf);
        } else {
            g_eventInterval = 60;
            FT_LOG("get loop time Interval err timeInterval as defualt %d", g_eventInterval);
        }
        FT_LOG("get timeInterval:%d  buf %s", g_eventInterval, buf);
    }
    // Once switched on, this loop returns only when a stop is requested, which holds the task here
    // and away from the factory tests.
    while (g_LoopEvent == 1 && !kzfactory::loadFlag(&g_FactoryThreadExit)) {
        const uint32_t now = Otv_GetSysBootSec();
        const int64_t since = (int64_t)now - (int64_t)g_lastEventSec;
        // The first event goes out at once. After that the gap must exceed the interval: with 60
        // and a last event at 100, second 160 is too early and 161 sends. Without a callback the
        // time is not noted either, so the event stays due.
        if ((!g_eventSent || since > g_eventInterval) && g_pMsgCallBack) {
            FT_LOG("Loop record event video %d  %d  %d!", (int)since, (int)now, (int)g_lastEventSec);
            g_lastEventSec = now;
            g_eventSent = 1;
            kzfactory::send("md_media", MD_FACTORY_EVENT_RECORD, nullptr, 0);
        }
        if (!sleepSec())
            break;
    }
}

int OtvFactoryModeJudge(void)
{
    // Cleared first because several branches below choose only a work mode and leave the stage as
    // it is set here.
    OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_NONE);
    FT_LOG("OtvFactoryModeJudge enter");
    if (!OtvChkFactoryMode()) {
        // Mode 0 makes the task leave without entering its turn loop.
        OtvSetFactoryWorkMode(0);
        return 0;
    }
    FACTORY_PARAM *p = param();
    OtvSetFactoryWorkMode(p->SelWS);
    FT_LOG("OtvFactoryModeJudge enter1");
    const int32_t mode = OtvGetFactoryWorkMode();
    FT_LOG("OtvFactoryModeJudge enter2 %d", (int)mode);
    // The switch uses the mode read above. A mode set inside a case is not judged again here; it
    // takes effect in the task's turn loop.
    switch (mode) {
    case 1:
        // The reset-key test takes two runs: the first finds no marker, creates it and waits in
        // the RESETKEY stage; the next finds it, removes it and continues with MMI.
        if (p->TestResetKey) {
            if (exists(kResetMarker)) {
                OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
                Otv_Comm_DeleteFile(kResetMarker);
            } else {
                Otv_Comm_CreateNormalFile(kResetMarker);
                OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_RESETKEY);
            }
        } else {
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FIRST);
            // A marker left over from an earlier configuration is removed, or a later run with the
            // reset-key test on would take it for a finished first half.
            if (exists(kResetMarker))
                Otv_Comm_DeleteFile(kResetMarker);
        }
        FT_LOG("OtvFactoryModeJudge enter3");
        break;
    case 2:
        // The first match wins, so the order is the priority: with both the aging and the update
        // file on the card, aging is chosen.
        if (exists("/mnt/sd/Otv_Factory_Aging.txt")) {
            OtvSetFactoryWorkMode(6);
        } else if (exists("/mnt/sd/OTV_FACTORY_UPDATE.txt")) {
            OtvSetFactoryWorkMode(5);
        } else if (exists("/mnt/sd/OTV_FACTORY_ASSYMMI.txt")) {
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
        } else if (exists("/mnt/sd/OTV_FACTORY_GPS.txt")) {
            // The left time is counted from MaxTestTime, so the GPS limit has to replace it. The
            // same is done wherever this function selects mode 4.
            p->MaxTestTime = p->TestGPSTime;
            OtvSetFactoryWorkMode(4);
        } else if (exists("/mnt/sd/OTV_FACTORY_PCCAM.txt")) {
            OtvSetFactoryWorkMode(3);
        } else if (exists("/mnt/sd/Otv_Mic_Test_Mode.txt") && !exists("/mnt/sd/Otv_Mic_Passed.txt")) {
            // Reached only while the passed file is absent; once it exists the mic file is ignored
            // and the later checks decide.
            OtvSetFactoryWorkMode(10);
        } else if (exists("/mnt/sd/Otv_Check_Test.txt")) {
            OtvSetFactoryWorkMode(7);
        } else if (exists(kResetMarker)) {
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
            Otv_Comm_DeleteFile(kResetMarker);
        } else if (p->TestResetKey) {
            Otv_Comm_CreateNormalFile(kResetMarker);
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_RESETKEY);
        } else if (exists("/misc/Otv_ASSY_Aging_TEST.txt")) {
            // The two /misc files count only when no earlier file matched and TestResetKey is 0,
            // because the branch before them takes every other case.
            OtvSetFactoryWorkMode(6);
        } else if (exists("/misc/Otv_ASSY_GPS_TEST.txt")) {
            p->MaxTestTime = p->TestGPSTime;
            OtvSetFactoryWorkMode(4);
        } else {
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FIRST);
            if (exists(kResetMarker))
                Otv_Comm_DeleteFile(kResetMarker);
        }
        FT_LOG("OtvFactoryModeJudge enter4");
        break;
    case 8:
        // Raises a shorter limit to 1000 seconds and leaves a longer one alone.
        if (p->MaxTestTime < 1000)
            p->MaxTestTime = 1000;
        break;
    case 4:
        p->MaxTestTime = p->TestGPSTime;
        OtvSetFactoryWorkMode(4);
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_GPS);
        break;
    case 9:
    case 12:
        break;
    default:
        // Aging selected directly by the parameters starts with the full time left, since
        // HandlerAgingTest reads 0 as the end of the run. Its stage stays at NONE from the top of
        // the function.
        if (mode == 6)
            __atomic_store_n(&Otv_Factory_GetTestResult()->LeftTime, (uint32_t)p->MaxTestTime, __ATOMIC_SEQ_CST);
        else
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_NONE);
        break;
    }
    FT_LOG("OtvFactoryModeJudge enter5 mode %d stage %d", (int)OtvGetFactoryWorkMode(), (int)__atomic_load_n(&g_stage, __ATOMIC_SEQ_CST));
    return 0;
}

// One call handles one stage. The usual path is FIRST, POWERKEY until the key answers, PLAYBACK,
// MMI until pass or time-out, then PASSED or FAIL, and DONE.
int HandlerSmtMMITest_LcdNess(void)
{
    // Refreshed before the stage is looked at, because the MMI stage decides its time-out from the
    // stored left time.
    OtvFactoryGetLeftTime();
    const FACTORY_PARAM *p = param();
    switch (OtvGetFactoryModeStage()) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 9:
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FIRST);
        break;
    case OTV_FACTORY_MODE_STAGE_FIRST:
        OtvFactoryInfo();
        // The value 2 runs every test at once and goes straight to MMI, leaving out the power-key
        // and playback stages.
        if (p->AutoTestMicSpk == 2) {
            allTests(false);
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
        } else {
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_POWERKEY);
        }
        break;
    case OTV_FACTORY_MODE_STAGE_POWERKEY:
        powerKeyRound(false);
        break;
    case OTV_FACTORY_MODE_STAGE_PLAYBACK:
        playback();
        FT_LOG("OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);");
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
        break;
    case OTV_FACTORY_MODE_STAGE_MMI:
        if (mmiRound()) {
            // PASS is visible only while the flag is being written; the result of the write
            // replaces it in the same turn. The assembly station leaves that write to its next
            // turn.
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_PASS);
            OtvSetFactoryModeStage(writePass("SMT89=P"));
        } else if (leftTime() == 0) {
            FT_LOG("timeout!");
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FAIL);
        }
        break;
    case OTV_FACTORY_MODE_STAGE_PASS:
        OtvSetFactoryModeStage(writePass("SMT89=P"));
        break;
    case OTV_FACTORY_MODE_STAGE_PASSED:
        setStation(1);
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_DONE);
        break;
    // Entered after a time-out and also when the pass flag could not be written. The result of
    // this write is not looked at, so the stage reaches DONE either way.
    case OTV_FACTORY_MODE_STAGE_FAIL:
        Otv_AT_HandlerSetFlag("SMT89=F");
        setStation(0);
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_DONE);
        break;
    default:
        break;
    }
    return 0;
}

// Same scheme as the SMT handler, with its own flag text, a separate WIFI stage that leads into
// FIRST, and the key request ahead of the camera request in full rounds.
int HandlerAssyMMITest_LcdNess(void)
{
    OtvFactoryGetLeftTime();
    const FACTORY_PARAM *p = param();
    switch (OtvGetFactoryModeStage()) {
    case 1:
    case 8:
    case 9:
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FIRST);
        break;
    case OTV_FACTORY_MODE_STAGE_WIFI:
        OtvFactoryWifiAutoTest();
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FIRST);
        break;
    case OTV_FACTORY_MODE_STAGE_FIRST:
        OtvFactoryInfo();
        // Run unconditionally here; the later rounds repeat it only while the speech bit is clear.
        OtvFactoryTestSpeech();
        if (p->AutoTestMicSpk == 2) {
            allTests(true);
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
        } else {
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_POWERKEY);
        }
        break;
    case OTV_FACTORY_MODE_STAGE_POWERKEY:
        powerKeyRound(true);
        break;
    case OTV_FACTORY_MODE_STAGE_PLAYBACK:
        playback();
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_MMI);
        break;
    case OTV_FACTORY_MODE_STAGE_MMI:
        if (mmiRound()) {
            // Only the stage changes in this turn; the flag is written on the next one, in the
            // PASS case.
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_PASS);
        } else if (leftTime() == 0) {
            FT_LOG("timeout!");
            OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_FAIL);
        }
        break;
    case OTV_FACTORY_MODE_STAGE_PASS:
        OtvSetFactoryModeStage(writePass("ASSY87=P"));
        break;
    case OTV_FACTORY_MODE_STAGE_PASSED:
        setStation(1);
        if (p->AutoStage)
            kzfactory::runWithPath("echo 123456 > %s", "/mnt/mmc/OTV_FACTORY_GPS.txt");
        if (p->TestGPS > 2)
            OtvSetFactoryWorkMode(4);
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_DONE);
        break;
    case OTV_FACTORY_MODE_STAGE_FAIL:
        Otv_AT_HandlerSetFlag("ASSY87=F");
        OtvSetFactoryModeStage(OTV_FACTORY_MODE_STAGE_DONE);
        break;
    default:
        break;
    }
    return 0;
}

int HandlerAgingTest(void)
{
    // Does nothing until the left time has run out, and nothing again after the verdict, so the
    // flag is written once.
    if (kzfactory::load32(&g_agingDone) || leftTime() != 0)
        return 0;
    // OtvFactoryGetLeftTime keeps the value at 2 while aging runs. Anything else found at the end
    // is judged a failure.
    if (station() == 2) {
        setStation(1);
        Otv_AT_HandlerSetFlag("ASSYRUNIN=P");
    } else {
        setStation(0);
        Otv_AT_HandlerSetFlag("ASSYRUNIN=F");
    }
    kzfactory::store32(&g_agingDone, 1);
    return 0;
}

void *OtvFactoryTestTask(void *)
{
    // Started before the wait below, so the AT side is available even when the parameter file
    // never appears and the task ends early.
    Otv_AT_Start();
    for (int look = 1; !exists(kParamFile); look++) {
        // Up to eleven looks with ten sleeps of one second between them: the eleventh miss ends
        // the task. A stop request ends the wait sooner, and an active event loop can make it much
        // longer.
        if (look >= 11 || kzfactory::loadFlag(&g_FactoryThreadExit) || !sleepSec()) {
            FT_LOG("OtvFactoryTestTask exit");
            return nullptr;
        }
        OtvEvetnLoopTest();
    }
    FT_LOG("Enter   %d %d OtvFactoryTestTask make all", (int)Otv_GetSysBootSec(), (int)OtvGetFactoryWorkMode());
    // There is no payload here: the pointer is null and 2000 travels in the length argument.
    kzfactory::send("md_gsensor", MD_FACTORY_GSENSOR_DUMP, nullptr, 2000);
    kzfactory::send("md_wifictrl", MD_FACTORY_WIFI_ON, nullptr, 0);
    otv_QJV_Get_Wlan_Mac(mac);
    Otv_IF_GetCpuIDToTmp(uuid);
    Otv_Pmu_SetCap();
    Otv_Pmu_SetChargeCurrent(300);
    FT_LOG("get mac=mac2: %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (g_pMsgCallBack)
        sendAgingRequest();
    if (!exists(kWifiMarker)) {
        FT_LOG("runnig!");
        OtvFactoryModeJudge();
        // Fixes the start second of the test at this point, unless a message has already caused a
        // call, so the clock runs before the first turn.
        OtvFactoryGetLeftTime();
        // The end flag only keeps the turn loop from starting; the UI message below is still sent
        // for mode 0.
        if (OtvGetFactoryWorkMode() == 0)
            g_loopEnd = 1;
        if (g_pMsgCallBack) {
            kzfactory::send("md_ui", OtvGetFactoryWorkMode() == 2 ? MD_FACTORY_UI_ASSY : MD_FACTORY_UI_OTHER, nullptr, 0);
            // The result can be ignored because the loop condition tests the same stop flag.
            sleepSec();
        }
        int32_t lastMode = OtvGetFactoryWorkMode(), lastStage = 0;
        while (!g_loopEnd && !kzfactory::loadFlag(&g_FactoryThreadExit)) {
            // Read before the sleep and used for the whole turn: a mode changed during the sleep
            // or by a handler is acted on in the next turn.
            const int32_t mode = OtvGetFactoryWorkMode();
            const int32_t stage = __atomic_load_n(&g_stage, __ATOMIC_SEQ_CST);
            if (mode != lastMode)
                printf("factory test mode change: %d -> %d\n", (int)lastMode, (int)mode);
            if (stage != lastStage)
                printf("factory test stage change: %d -> %d\n", (int)lastStage, (int)stage);
            lastMode = mode;
            lastStage = stage;
            if (!sleepSec())
                break;
            // Needed here for modes such as aging, whose handler reads the stored left time
            // without refreshing it.
            OtvFactoryGetLeftTime();
            switch (mode) {
            case 1:
                HandlerSmtMMITest_LcdNess();
                break;
            case 2:
                HandlerAssyMMITest_LcdNess();
                break;
            case 6:
                HandlerAgingTest();
                break;
            case 11:
                HandlerCurrentTest();
                break;
            case 99:
                g_loopEnd = 1;
                break;
            default:
                break;
            }
            if (mode == 1 || mode == 2) {
                // The start notice goes to the UI once, after the first handler turn and one more
                // second, and ahead of the first results.
                if (g_firstTurn) {
                    sleepSec();
                    kzfactory::send("md_ui", MD_FACTORY_MMI_START, nullptr, 0);
                    g_firstTurn = 0;
                }
                // Sent on every turn of modes 1 and 2, so the display follows the result bits as
                // they change.
                SendMMITestResultToUi();
                if (!g_edogNotice) {
                    kzfactory::send("md_edog", MD_FACTORY_EDOG_NOTICE, nullptr, 0);
                    g_edogNotice = 1;
                }
            } else if (mode == 4 && g_firstTurn) {
                sleepSec();
                OtvFactoryGPSAutoTest();
                g_firstTurn = 0;
            }
            FT_LOG("TestResult=0x%x (%dS)", (unsigned)Otv_Factory_ResultWord(), (int)leftTime());
        }
    }
    printf("Exit!\r");
    // The text ends without a newline, so a line-buffered stdout would hold it back without the
    // flush.
    fflush(stdout);
    return nullptr;
}

} // extern "C"
