// The media module loaded over the front pipeline under a root laid out as
// `make run` does: the bridge of posted bus messages to the main thread (only
// its own 219 with a pending value runs the posted work), the delayed stage
// one timer period after init and only once, and a front pipeline that
// cannot start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kz_alsa_sim.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_md_media.h"
#include "kz_mframe.h"
#include "kz_mvcmsg.h"
#include "kz_objt.h"
#include "kz_root.h"
#include "kz_vo_testing.h"
#include "md_media_internal.h"
#include "media_fixture.h"

using namespace kzmedia;
using mdtest::SendLog;

namespace {

int g_runs = 0;
int onReady(void *, void *)
{
    ++g_runs;
    return 0;
}

// Every 219 the module sent to itself so far.
std::vector<uint32_t> sentEvents()
{
    std::vector<uint32_t> evts;
    for (const mdtest::Sent &s : SendLog::all())
        if (s.id == 219 && s.src == "md_media" && s.des == "md_media" && s.data.size() == 4) {
            uint32_t e;
            memcpy(&e, s.data.data(), 4);
            evts.push_back(e);
        }
    return evts;
}

} // namespace

TEST(MediaModuleBridge, PostedWorkRunsOnlyFromItsOwnEventMessage)
{
    mdtest::LaidOutRoot laid;
    SendLog::clear();
    g_runs = 0;
    kztest::LogCapture log;
    ASSERT_EQ(InitModule(SendLog::send), 0);
    ASSERT_EQ(Status() & msModuleReady, msModuleReady) << "the load step failed";
    ASSERT_EQ(AddMVCSink("MsgMediaReady", onReady, nullptr), 0);

    SendLog::clear();
    void *msg = GetMsgMediaReady();
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(PostMVCMsg(msg), 0);
    std::vector<uint32_t> evts = sentEvents();
    ASSERT_EQ(evts.size(), 1u);
    uint32_t evt = evts[0];
    EXPECT_EQ(g_runs, 0); // nothing runs before the loop hands the 219 back

    // the same value from another module (e.g. over the IPC link), or cut short
    OnModuleMsg("md_ui", 219, &evt, 4, 0xFFFFFFFFu);
    OnModuleMsg("md_media", 219, &evt, 2, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 0);
    // an unknown value
    uint32_t other = evt + 1000;
    OnModuleMsg("md_media", 219, &other, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 0);
    // its own: runs once; a repeat of the used value does nothing
    OnModuleMsg("md_media", 219, &evt, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 1);
    OnModuleMsg("md_media", 219, &evt, 4, 0xFFFFFFFFu);
    EXPECT_EQ(g_runs, 1);

    // A bus user's module message leaves with "md_media" as its source.
    MsgSendIPCMsg_T *ipc = GetMsgSendIPCMsg();
    ASSERT_NE(ipc, nullptr);
    ipc->pszDest = "md_keyctrl";
    ipc->nMsgId = 313;
    ipc->pData = "x";
    ipc->nLen = 1;
    SendMVCMsg(ipc);
    ASSERT_EQ(SendLog::count(313, "md_keyctrl"), 1);
    for (const mdtest::Sent &s : SendLog::all())
        if (s.id == 313) {
            EXPECT_EQ(s.src, "md_media");
            EXPECT_EQ(s.data, "x");
        }

    DelMVCSink("MsgMediaReady", onReady, nullptr);
    UninitModule();
    EXPECT_EQ(GetMVCMsgOutstanding(), 0);
    EXPECT_EQ(KZObjtOutstanding(), 0);
    EXPECT_EQ(GetMFOutstanding(), 0);
}

// The timer calls a new item at its first pass; the stage still waits one
// full period (2000 ms of the platform clock) from init and runs once.
TEST(MediaModuleBridge, DelayedStageRunsOncePeriodAfterInit)
{
    // The module's unload waits for the main stream's first pictures, which
    // the emulated H.265 encoder at 1920 x 1080 delivers after a minute.
    KZ_NATIVE_ONLY("the whole front pipeline and its encoders");
    mdtest::LaidOutRoot laid;
    SendLog::clear();
    kz_vo_testing_reset();
    kztest::LogCapture log;
    ASSERT_EQ(InitModule(SendLog::send), 0);
    ASSERT_EQ(Status() & msModuleReady, msModuleReady) << "the load step failed";
    const uint64_t init = GetClockTime();
    ASSERT_TRUE(log.waitFor("Delay load other modules.", 120000));
    const uint64_t ran = GetClockTime();
    EXPECT_GE(ran, init + 2000);
    EXPECT_EQ(SendLog::count(78, "md_storage"), 1);
    EXPECT_EQ(SendLog::count(227, "md_media"), 1);
    EXPECT_NE(g_tMediaObjt.hDisplay.load(), nullptr);
    EXPECT_NE(g_tMediaObjt.hPlayback.load(), nullptr);
    EXPECT_NE(g_tMediaObjt.hParking.load(), nullptr);
    // Three more periods: nothing more.
    while (GetClockTime() < ran + 6500)
        msSleep(100);
    EXPECT_EQ(log.count("Delay load other modules."), 1);
    EXPECT_EQ(kz_vo_testing_calls("KZ_VO_Init"), 1u);
    EXPECT_EQ(SendLog::count(78, "md_storage"), 1);

    UninitModule();
    EXPECT_EQ(kz_vo_testing_inited(), 0);
    EXPECT_EQ(g_tMediaObjt.hDisplay.load(), nullptr);
    EXPECT_EQ(g_tMediaObjt.hParking.load(), nullptr);
    EXPECT_EQ(KZObjtOutstanding(), 0);
}

// A front pipeline that cannot start destroys itself: the load ends with 6,
// capture, rear camera and pipeline are gone (the pipeline destroyed once),
// and every message is refused.
TEST(MediaModuleBridge, FailingRunEndsTheLoadWithCode6)
{
    mdtest::LaidOutRoot laid;
    SendLog::clear();
    kz_alsa_sim_fail_open(0, 0, 1);
    kztest::LogCapture log;
    ASSERT_EQ(InitModule(SendLog::send), 0);
    kz_alsa_sim_fail_open(0, 0, 0);
    EXPECT_TRUE(log.contains("Run preview fail, exit."));
    EXPECT_TRUE(log.contains("Load module fail with code: 6."));
    EXPECT_EQ(log.count("Stop preview success."), 1);
    EXPECT_EQ(g_tMediaObjt.hPreview.load(), nullptr);
    EXPECT_EQ(g_tMediaObjt.hCapture.load(), nullptr);
    EXPECT_EQ(g_tMediaObjt.hRearCam.load(), nullptr);
    EXPECT_EQ(KZObjtOutstanding(), 0);

    OnModuleMsg("md_storage", 70, nullptr, 0, 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("Media module initialize fail or not initialized, receive message: 70 from: md_storage."));
    UninitModule();
    EXPECT_EQ(log.count("Stop preview success."), 1);
}
