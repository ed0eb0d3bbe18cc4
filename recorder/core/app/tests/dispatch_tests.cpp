// The dispatcher, the message loop and the pre-shutdown step.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "kz_common.h"

using apptest::AppRoot;
using apptest::drainAndDispatch;
using apptest::hasLine;

namespace {

// Two separate paths, because module logs are read by library path: app.moduleLog(kLibA) and
// app.moduleLog(kLibB) show which of the two modules a message reached.
const char *const kLibA = "/opt/dashcam/lib/md_a.so";
const char *const kLibB = "/opt/dashcam/lib/md_b.so";

// Builds one entry of the "module" object without braces or commas around it; the caller joins
// entries with ", ". Name and path go in unescaped, so neither may hold a quote or a backslash.
std::string lib(const char *name, const char *path, bool isStart = true)
{
    return std::string("\"") + name + "\": {\"path\": \"" + path + "\", \"isStart\": " +
           (isStart ? "true" : "false") + "}";
}

// Installs the libraries and the script but no configuration: each test writes its own and then
// calls modules_Init. Messages are taken with msgDeQueue and passed to handleMessage on the test's
// own thread, so a test can check the queue and the logs between two steps. LoopTest below hands
// that work to msgLoop instead.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.addModule(kLibA);
        app.addModule(kLibB);
        app.addScript("/opt/dashcam/bin/app.sh", "echo ran >> \"$KZ_ROOT/tmp/app.ran\"\n");
    }
    int runs() const
    {
        // The script creates the file on its first run, so a missing file counts as 0 runs. Each
        // run appends one line: "ran\nran\n" gives 2.
        std::string s = app.root().exists("/tmp/app.ran") ? kztest::readFile(app.root().path("/tmp/app.ran")) : "";
        int n = 0;
        for (char c : s)
            n += c == '\n';
        return n;
    }
    AppRoot app;
};

TEST_F(DispatchTest, SingleDestination)
{
    app.writeConf("{\"module\": {" + lib("md_a", kLibA) + ", " + lib("md_off", kLibB, false) + ", " +
                  lib("md_gone", "/opt/dashcam/lib/none.so") + "}}");
    // The result counts configured entries, not loaded ones: md_off and the missing library of
    // md_gone are included in the 3.
    ASSERT_EQ(modules_Init(sendMessage), 3);
    // A module that is configured but not running still gives 0 and only a log line; -1 is kept
    // for a name that is not in the list at all.
    struct Case {
        const char *des;
        int rc;
        const char *log;
    } cases[] = {
        {"md_a", 0, "handMsg_Start--Src:md_x--Des:md_a--Msg:10--len:3, ack:5"},
        {"md_off", 0, "md_off is not running"}, // marked running at boot, never loaded
        {"md_gone", 0, "md_gone is not running"},
        {"md_nobody", -1, "------------Not find module:md_nobody------------"},
    };
    static ModuleMsg msg;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.des);
        // Each case has a capture of its own, so a line logged for an earlier destination cannot
        // satisfy this one.
        kztest::LogCapture log;
        ASSERT_EQ(sendMessage_ack("md_x", c.des, 10, "abc", 3, 5), 0);
        ASSERT_EQ(msgDeQueue(&msg), 0);
        EXPECT_EQ(handleMessage(&msg), c.rc);
        EXPECT_TRUE(log.contains(c.log));
    }
    {
        // Names that come over the IPC link reach the log with their control
        // characters escaped.
        kztest::LogCapture log;
        // The literal is split after \x07 because a hex escape takes in every hex digit that
        // follows, and the "a" of the name is one.
        ASSERT_EQ(ipc_callback_func("md\x1b[31m" "x", "md_\x07" "a", 11, nullptr, 0, MD_ACK_NONE), 0);
        ASSERT_EQ(msgDeQueue(&msg), 0);
        EXPECT_EQ(handleMessage(&msg), -1);
        EXPECT_TRUE(log.contains("sendMsg--Src:md\\x1b[31mx--Des:md_\\x07a--Msg:11"));
        EXPECT_TRUE(log.contains("------------Not find module:md_\\x07a------------"));
        EXPECT_FALSE(log.contains("\x07"));
    }
    // Whole logs are compared, so a second delivery, or a message meant for another destination,
    // would fail here too.
    EXPECT_EQ(app.moduleLog(kLibA), (std::vector<std::string>{"init", "msg src=md_x id=10 len=3 ack=5 sum=96354 data=abc"}));
    EXPECT_EQ(app.moduleLog(kLibB), std::vector<std::string>{}); // md_off never got it

    // A module answering through its send function: md_a replies to md_x.
    ASSERT_EQ(sendMessage("md_x", "md_a", 7001, "ping", 4), 0);
    ASSERT_EQ(msgDeQueue(&msg), 0);
    handleMessage(&msg);
    // The module queued its answer while handleMessage ran, so it is already there and no wait is
    // needed.
    ASSERT_EQ(msgDeQueue(&msg), 0);
    // The answer carries the name the module itself passes to its send function, not the name md_a
    // it has in the configuration.
    EXPECT_STREQ(msg.msgSrc, "md_test");
    EXPECT_STREQ(msg.msgDes, "md_x");
    EXPECT_EQ(msg.msgId, 7002u);
    EXPECT_EQ(std::string((char *)msg.data, (size_t)msg.len), "ping");
}

TEST_F(DispatchTest, SeparateApplicationStartsOnItsFirstMessage)
{
    app.writeConf("{\"module\": {\"md_app\": {\"path\": \"/opt/dashcam/bin/app.sh\", \"isApp\": true}}}");
    ASSERT_EQ(modules_Init(sendMessage), 1);
    // Without isStart the entry is counted by modules_Init but nothing is launched; this must be
    // checked before the first message goes out.
    EXPECT_EQ(runs(), 0);
    static ModuleMsg msg;
    ASSERT_EQ(sendMessage("md_x", "md_app", 77, "zz", 2), 0);
    ASSERT_EQ(msgDeQueue(&msg), 0);
    EXPECT_EQ(handleMessage(&msg), 0);
    // The script runs as a process of its own, so its line may appear only after handleMessage has
    // returned.
    ASSERT_TRUE(kztest::waitUntil([&] { return runs() == 1; }, 5000));
    // The sender is answered with the same id, from nobody, without payload.
    ASSERT_EQ(msgDeQueue(&msg), 0);
    EXPECT_STREQ(msg.msgSrc, "");
    EXPECT_STREQ(msg.msgDes, "md_x");
    EXPECT_EQ(msg.msgId, 77u);
    EXPECT_EQ(msg.len, 0);

    // The second message finds the application marked open: it is logged, starts nothing and gets
    // no answer, which the empty queue (-1) confirms.
    kztest::LogCapture log;
    ASSERT_EQ(sendMessage("md_x", "md_app", 78, nullptr, 0), 0);
    ASSERT_EQ(msgDeQueue(&msg), 0);
    EXPECT_EQ(handleMessage(&msg), 0);
    EXPECT_TRUE(log.contains("Module:md_app is already open"));
    EXPECT_EQ(msgDeQueue(&msg), -1);
    // Nothing signals that a process was not started, so the pause gives a wrongly launched second
    // one time to write its line.
    msSleep(200);
    EXPECT_EQ(runs(), 1);
}

TEST_F(DispatchTest, BroadcastSkipsApplicationsAndReachesTheSender)
{
    // A separate application first, a module that cannot load in the middle:
    // neither keeps the broadcast from the modules after them.
    app.writeConf("{\"module\": {\"md_app\": {\"path\": \"/opt/dashcam/bin/app.sh\", \"isApp\": true, "
                  "\"isStart\": true}, " +
                  lib("md_a", kLibA) + ", " + lib("md_gone", "/opt/dashcam/lib/none.so") + ", " +
                  lib("md_off", "/opt/dashcam/lib/none2.so", false) + ", " + lib("md_b", kLibB) + "}}");
    ASSERT_EQ(modules_Init(sendMessage), 5);
    ASSERT_TRUE(kztest::waitUntil([&] { return runs() == 1; }, 5000));
    kztest::LogCapture log;
    ASSERT_EQ(sendMessage("md_a", "md_all", 55, "hi", 2), 0);
    ASSERT_EQ(drainAndDispatch(), 1);
    // Stops before the sum and data fields, so hasLine has to accept the beginning of a line.
    const std::string got = "msg src=md_a id=55 len=2 ack=-1";
    EXPECT_TRUE(hasLine(app.moduleLog(kLibA), got));
    EXPECT_TRUE(hasLine(app.moduleLog(kLibB), got));
    // Five entries but two deliveries, md_a and md_b: the application is passed over and the other
    // two have no library loaded.
    EXPECT_EQ(log.count("handMsg_Start--Src:md_a--Des:md_all--Msg:55"), 2);
    // md_app has been open since boot, so a broadcast that did try it would log this line, as the
    // test above shows.
    EXPECT_FALSE(log.contains("Module:md_app is already open"));

    // A module's own broadcast, sent from its handler, comes back to it too.
    ASSERT_EQ(sendMessage("md_x", "md_b", 7003, nullptr, 0), 0);
    // Two messages: the 7003 sent here and the 7004 broadcast that md_b queues while handling it.
    // The drain therefore also takes what is added during dispatch.
    ASSERT_EQ(drainAndDispatch(), 2);
    EXPECT_TRUE(hasLine(app.moduleLog(kLibA), "msg src=md_test_echo id=7004"));
    EXPECT_TRUE(hasLine(app.moduleLog(kLibB), "msg src=md_test_echo id=7004"));
    msSleep(100);
    EXPECT_EQ(runs(), 1);
}

// Runs msgLoop on a thread of its own, as the program's main thread would.
class LoopTest : public DispatchTest {
protected:
    // Tests queue their messages first and start the loop afterwards, so the order of handling
    // does not depend on timing.
    void startLoop()
    {
        loop = std::thread([] { msgLoop(); });
    }
    // Returns only once msgLoop has ended, so a message that ends the loop must be queued
    // beforehand or this blocks for good. The queue is released after the join, when the loop's
    // thread can no longer use it.
    void joinLoop()
    {
        loop.join();
        msgQueueUninit();
    }
    // Destroying or reassigning a std::thread that is still joinable ends the program, so each
    // startLoop needs its joinLoop with no ASSERT between them.
    std::thread loop;
};

TEST_F(LoopTest, ExitMessageTearsModulesDownOnce)
{
    app.writeConf("{\"module\": {" + lib("md_a", kLibA) + ", " + lib("md_b", kLibB) + "}}");
    ASSERT_EQ(modules_Init(sendMessage), 2);
    int slowMs = 500;
    kztest::LogCapture log;
    ASSERT_EQ(sendMessage("md_x", "md_a", 7005, &slowMs, 4), 0);
    ASSERT_EQ(sendMessage("md_x", "md_a", 0, nullptr, 0), 0); // id 0 to one module: a message
    ASSERT_EQ(sendMessage("", "md_all", 0, nullptr, 0), 0);
    ASSERT_EQ(sendMessage("md_ui", "md_all", 0, nullptr, 0), 0);
    ASSERT_EQ(sendMessage("md_x", "md_b", 21, nullptr, 0), 0); // delivered during teardown
    startLoop();
    joinLoop();
    // Both exit messages are noticed, whichever sender they name, but the modules are destroyed a
    // single time.
    EXPECT_EQ(log.count("------------exit app------------"), 2);
    EXPECT_EQ(log.count("all modules is destroy."), 1);
    EXPECT_TRUE(log.contains("message loop exit!"));
    auto a = app.moduleLog(kLibA);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], "init");
    // Only the beginning is compared, because the rest of the line depends on the raw bytes of the
    // int payload.
    EXPECT_EQ(a[1].rfind("msg src=md_x id=7005 len=4", 0), 0u);
    EXPECT_EQ(a[2], "msg src=md_x id=0 len=0 ack=-1 sum=0 data=");
    EXPECT_EQ(a[3], "uninit");
    EXPECT_EQ(app.moduleLog(kLibB), (std::vector<std::string>{"init", "msg src=md_x id=21 len=0 ack=-1 sum=0 data=", "uninit"}));
    EXPECT_EQ(getMdList(), nullptr);
    EXPECT_EQ(getSysCloseStatus(), 0);
}

TEST_F(LoopTest, ShutdownAndReboot)
{
    // Unlike id 0, which ends the loop only when sent to md_all, ids 8 and 9 count whatever the
    // destination: one goes to an unknown module, the other to a loaded one.
    struct Case {
        uint32_t id;
        const char *des;
        int status;
        const char *log;
    } cases[] = {{8, "md_nobody", 1, "recive shutdown message!"}, {9, "md_a", 2, "recive reboot message!"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // A root for each case, so the module logs of the shutdown do not mix with those of the
        // reboot.
        AppRoot run;
        run.addModule(kLibA);
        run.addModule("/opt/dashcam/lib/gs.so");
        run.addModule("/opt/dashcam/lib/st.so");
        run.writeConf("{\"module\": {" + lib("md_a", kLibA) + ", " + lib("md_gsensor", "/opt/dashcam/lib/gs.so") +
                      ", " + lib("md_storage", "/opt/dashcam/lib/st.so") + "}}");
        ASSERT_EQ(modules_Init(sendMessage), 3);
        kztest::LogCapture log;
        ASSERT_EQ(sendMessage("md_x", c.des, c.id, nullptr, 0), 0);
        startLoop();
        joinLoop();
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(getSysCloseStatus(), c.status);
        EXPECT_EQ(getMdList(), nullptr);
        EXPECT_TRUE(log.contains("__PreShutDown__ enter"));
        EXPECT_TRUE(log.contains("__PreShutDown__ end"));
        EXPECT_TRUE(log.contains("message loop exit!"));
        // Stop notices to every module, 231 to the G-sensor alone, the storage
        // module torn down; the others are left as they are.
        auto notices = [](const std::string &extra) {
            // The complete expected log, in order: notices("uninit") is init, 211, 240, 239,
            // uninit. As it is compared whole, it also shows that md_a is not handed the reboot
            // message addressed to it.
            std::vector<std::string> v{"init"};
            for (int id : {211, 240, 239})
                v.push_back("msg src= id=" + std::to_string(id) + " len=0 ack=-1 sum=0 data=");
            if (!extra.empty())
                v.push_back(extra);
            return v;
        };
        EXPECT_EQ(run.moduleLog(kLibA), notices(""));
        EXPECT_EQ(run.moduleLog("/opt/dashcam/lib/gs.so"), notices("msg src= id=231 len=0 ack=-1 sum=0 data="));
        EXPECT_EQ(run.moduleLog("/opt/dashcam/lib/st.so"), notices("uninit"));
        EXPECT_NE(kztest::readFile(kz_command_log_path()).find("board: ScreenPower_Off"), std::string::npos);
    }
}

} // namespace
