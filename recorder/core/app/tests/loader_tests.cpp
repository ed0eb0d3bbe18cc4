// The module loader: the module file, loading, start retries and teardown.
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "kz_common.h"

using apptest::AppRoot;
using apptest::hasLine;

namespace {

// Returns the text up to the first NUL and hands back the reader's result through rc. The vector
// starts zero-filled, so a file that yields no text gives an empty string. The size passed on is
// the vector's real size, which keeps the reader's limit and the buffer in step.
std::string readWith(const kztest::TempRoot &root, const std::string &content, int *rc, int size = 10240)
{
    root.write("/cfg.txt", content);
    std::vector<char> buf(size);
    *rc = readFileContents(root.path("/cfg.txt").c_str(), buf.data(), size);
    return std::string(buf.data());
}

TEST(ModuleFile, CommentsAndLineEnds)
{
    // The expected texts show how lines are joined. A "#" takes its line's newline with it, so "{
    // # c\n" leaves "{ " and the next line follows directly. Lines without a comment keep their
    // ends, "\r\n" included, but line ends at the very end of the text are dropped.
    kztest::TempRoot root;
    // At 2000 characters the tail exceeds the reader's line buffer, so a single line arrives in
    // several pieces. The "#" case checks that the later pieces are still skipped, the other that
    // pieces without a comment are joined with nothing lost.
    std::string longTail(2000, 'y');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"{ # c\n\"a\": 1 # x\n}\n", "{ \"a\": 1 }"},
        // "#" inside a string value cuts the rest of that line too.
        {"{\"p\": \"/a#b\",\n\"q\": 1}", "{\"p\": \"/a\"q\": 1}"},
        {"# only\n# comments\n", ""},
        {"{\r\n}\r\n\r\n", "{\r\n}"},
        // A comment on a line longer than the line buffer runs to the line's end.
        {"x#" + longTail + "\nz", "xz"},
        {"a" + longTail + "\nb", "a" + longTail + "\nb"},
    };
    for (const Case &c : cases) {
        int rc;
        std::string got = readWith(root, c.in, &rc);
        EXPECT_EQ(got, c.out);
        // The result is the length of the text kept, not of the file. A file of comments alone
        // therefore gives 0, which stays distinct from the -1 for a file that cannot be opened.
        EXPECT_EQ(rc, (int)c.out.size());
    }
}

TEST(ModuleFile, ReadErrors)
{
    kztest::TempRoot root;
    kztest::LogCapture log;
    char buf[64];
    EXPECT_EQ(readFileContents(root.path("/missing.json").c_str(), buf, sizeof(buf)), -1);
    EXPECT_TRUE(log.contains("------------open config json fail------------"));

    // Lines of 100 bytes: the 103rd would reach the 10,240-byte buffer.
    std::string big;
    // 102 lines make 10200 bytes and fit; one more would make 10300, the size in the log line. The
    // whole line is left out rather than cut, and dropping the final newline of the kept text
    // gives 10199.
    for (int i = 0; i < 200; ++i)
        big += std::string(99, 'k') + "\n";
    int rc;
    std::string got = readWith(root, big, &rc);
    EXPECT_TRUE(log.contains("out of read buffer size. datasize[10300]--buffersize[10240]"));
    EXPECT_EQ(rc, 10199);
    EXPECT_EQ(got.size(), 10199u);
}

class LoaderTest : public ::testing::Test {
protected:
    // The clock speed outlives a single test, so it is put back here. TearDown also runs after a
    // failed ASSERT has left the test body early, which a reset at the end of the body would not.
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
    }
    // GoogleTest builds a new fixture for each test, so each one starts with its own root and
    // module file. Locals of the test body, such as a log hook, are gone before this member is
    // destroyed.
    AppRoot app;
};

// Whatever the reason for having no modules, the outcome is the same: a result of 0 or less, no
// table and no start timer. Parse and open errors log their own line and then the "empty module"
// line as well, hence the two log checks.
TEST_F(LoaderTest, FilesThatStartNoModule)
{
    struct Case {
        const char *content; // nullptr: no file
        const char *log;
    } cases[] = {
        {nullptr, "------------open config json fail------------"},
        {"# nothing\n# here\n", "------------empty module------------"},
        {"{\"module\": {}}", "------------empty module------------"},
        {"{\"module\": {\"md_a\": {\"isStart\": true}", "------------parse json config falie------------"},
        {"{\"other\": 1}", "------------empty module------------"},
        {"{\"module\": {\"md_a\": {\"path\": \"/x#y\"}}}", "------------parse json config falie------------"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        // The file of the previous case has to go first; otherwise the nullptr case, were it moved
        // down the list, would read the old content instead of finding no file.
        unlink(app.root().path(MD_CONF_FILE).c_str());
        if (c.content)
            app.writeConf(c.content);
        kztest::LogCapture log;
        EXPECT_LE(modules_Init(sendMessage), 0);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_TRUE(log.contains("------------empty module------------"));
        EXPECT_EQ(getMdList(), nullptr);
        EXPECT_EQ(modulesTimerActive(), 0);
    }
}

TEST_F(LoaderTest, TableFromTheFile)
{
    // Both lengths are the first ones refused: a name of 64 characters and a path of 256, the
    // leading slash included.
    std::string longName(64, 'n'), longPath = "/" + std::string(255, 'p');
    app.writeConf("{\n"
                  "  \"version\": \"1.0\",  # other members are ignored\n"
                  "  \"module\": {\n"
                  "    \"md_media\": {\"isStart\": false, \"DelayStart\": 3000},\n"
                  "    \"md_x\": {\"path\": \"/opt/x.so\", \"isStart\": true, \"isApp\": false,\n"
                  "             \"DelayStart\": 700, \"extra\": \"v\"},\n"
                  "    \"" + longName + "\": {\"path\": \"/opt/n.so\", \"isStart\": true},\n"
                  "    \"md_p\": {\"path\": \"" + longPath + "\", \"isStart\": true},\n"
                  "    \"md_y\": {\"path\": \"/opt/y\", \"isStart\": \"yes\", \"isApp\": true},\n"
                  "    \"md_z\": 5\n"
                  "  }\n"
                  "}\n");
    kztest::LogCapture log;
    // Six members are listed and two are refused, leaving 4. Refused members leave no gap, so md_y
    // is entry 2 and md_z entry 3. This is an ASSERT because the checks below index the table up
    // to 3.
    ASSERT_EQ(readModuleConfig(MD_CONF_FILE), 4);
    EXPECT_TRUE(log.contains("module name too long [64], module refused"));
    EXPECT_TRUE(log.contains("module path too long [256], module refused: md_p"));
    // The lock is held for as long as t is used, since t points into the table shared with the
    // loader.
    modulesLock();
    ModuleEntry *t = getMdList();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(getMdCount(), 4);
    EXPECT_STREQ(t[0].name, "md_media");
    EXPECT_EQ(t[0].isStart, 0);
    EXPECT_EQ(t[0].DelayStart, 3000);
    EXPECT_STREQ(t[1].name, "md_x");
    EXPECT_STREQ(t[1].path, "/opt/x.so");
    EXPECT_EQ(t[1].isStart, 1);
    EXPECT_EQ(t[1].isApp, 0);
    EXPECT_EQ(t[1].DelayStart, 700);
    EXPECT_STREQ(t[2].name, "md_y");
    EXPECT_EQ(t[2].isStart, 0); // only the JSON value true counts
    EXPECT_EQ(t[2].isApp, 1);
    // A member whose value is not an object still gets an entry under its name.
    EXPECT_STREQ(t[3].name, "md_z");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].running, 0);
        EXPECT_EQ(t[i].onMsg, nullptr);
    }
    modulesUnlock();
    // Only md_x counts: md_media has isStart false, the string "yes" of md_y is not true, and md_z
    // has no flag at all.
    EXPECT_EQ(modulesAutoStartCount(), 1);
    freeMdList();
    EXPECT_EQ(getMdList(), nullptr);
}

// For these two names the file's path, isStart, DelayStart and isApp have no say. Both are running
// when modules_Init returns, although md_media names a path of "/none" and a delay of 5000, and
// md_ap_cgi claims to be an application.
TEST_F(LoaderTest, BuiltinsLoadInTheFirstPassWhateverTheirFlags)
{
    app.writeConf("{\"module\": {\"md_media\": {\"isStart\": false, \"DelayStart\": 5000, \"path\": \"/none\"},"
                  " \"md_ap_cgi\": {\"isApp\": true}}}");
    // This has to come before modules_Init, because both modules are loaded inside that call.
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    kztest::LogCapture log;
    ASSERT_EQ(modules_Init(sendMessage), 2);
    EXPECT_TRUE(log.contains("------------load module[md_media]------------"));
    EXPECT_TRUE(log.contains("------------load module[md_media] over------------"));
    EXPECT_TRUE(log.contains("------------load module[md_ap_cgi] over------------"));
    modulesLock();
    ModuleEntry *t = getMdList();
    EXPECT_EQ(t[0].running, 1);
    EXPECT_NE(t[0].onMsg, nullptr);
    EXPECT_EQ(t[1].running, 1);
    EXPECT_NE(t[1].onMsg, nullptr);
    EXPECT_EQ(t[1].isApp, 0); // a built-in is reached and torn down as a module
    modulesUnlock();
    EXPECT_EQ(modulesStartedCount(), 2);
    static ModuleMsg msg;
    // sendMessage only queues the message. The test takes it out and dispatches it itself, so the
    // log line is there as soon as handleMessage returns. The sender md_x has no entry in the
    // table; only the destination needs one.
    ASSERT_EQ(sendMessage("md_x", "md_ap_cgi", 3, nullptr, 0), 0);
    ASSERT_EQ(msgDeQueue(&msg), 0);
    EXPECT_EQ(handleMessage(&msg), 0);
    EXPECT_TRUE(log.contains("handMsg_Start--Src:md_x--Des:md_ap_cgi--Msg:3"));
    // Here -1 comes with a complete teardown, as the log lines below confirm, so callers cannot
    // read it as a failure.
    EXPECT_EQ(modules_UnInit(), -1);
    EXPECT_TRUE(log.contains("------------module:md_media uninit------------"));
    EXPECT_TRUE(log.contains("------------module:md_ap_cgi uninit------------"));
    EXPECT_TRUE(log.contains("all modules is destroy."));
}

// The app log, and the loader's tick count read in the pass that begins to
// load `module` (the log hook runs in that pass).
struct LoadTicks {
    explicit LoadTicks(const std::string &module) : begin("------------load module[" + module + "] begin")
    {
        // The hook is set in the constructor body, when every member is already built, since a
        // line may arrive at once. It keeps the address of this object, which must therefore not
        // be copied or moved while the hook is set.
        SetAppLogHook(&LoadTicks::hook, this);
    }
    // Removes the hook before the members it writes to are destroyed.
    ~LoadTicks() { SetAppLogHook(nullptr, nullptr); }
    static void hook(int, const char *line, void *ctx)
    {
        auto *t = static_cast<LoadTicks *>(ctx);
        // The tick count is stored before the line is added to the log, so a test that has seen
        // the line, or a later one, in the log also finds the count.
        if (std::string(line).find(t->begin) != std::string::npos)
            t->ticks.store(modulesStartTicks());
        t->log.add(line);
    }
    std::string begin;
    // Atomic because the hook can run on the timer's thread while the test reads. Tick counts
    // start at 0, so -1 means that loading has not begun.
    std::atomic<int> ticks{-1};
    kztest::LogCapture log{false};
};

// With DelayStart 1200, tick count 2 gives 2 * 500 = 1000, too early, and 3 gives 1500, enough.
// The first pass comes at 1.0 s with count 0, so count 3 belongs to 1.0 + 3 * 0.5 = 2.5 s.
TEST_F(LoaderTest, DelayStart1200IsFirstTriedAt2500ms)
{
    app.addModule("/opt/dashcam/lib/md_d.so");
    app.writeConf("{\"module\": {\"md_d\": {\"path\": \"/opt/dashcam/lib/md_d.so\", \"isStart\": true,"
                  " \"DelayStart\": 1200}}}");
    // The start timer's first pass would come after 10^6 s: the test runs
    // the passes itself, one expiry each.
    kz_clock_set_speed(1e-6);
    LoadTicks lt("md_d");
    ASSERT_EQ(modules_Init(sendMessage), 1);
    EXPECT_EQ(modulesTimerActive(), 1);
    // Passes at 1.0, 1.5, 2.0 s run with tick counts 0, 1, 2: too early.
    for (int pass = 0; pass < 3; ++pass) {
        timerHandler();
        EXPECT_TRUE(app.moduleLog("/opt/dashcam/lib/md_d.so").empty()) << "pass " << pass;
        // The tick is counted at the end of a pass, so the pass that ran with count n leaves n +
        // 1. That is why the loading pass sees 3 and the count afterwards is 4.
        EXPECT_EQ(modulesStartTicks(), pass + 1);
    }
    EXPECT_EQ(lt.ticks.load(), -1);
    // The pass at 2.5 s is the first whose tick count times 500 reaches 1200.
    timerHandler();
    EXPECT_EQ(lt.ticks.load(), 3);
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/md_d.so"), (std::vector<std::string>{"init"}));
    EXPECT_TRUE(lt.log.contains("start timer is delete, auto start count1, runing count1"));
    EXPECT_EQ(modulesTimerActive(), 0);
    EXPECT_EQ(modulesStartTicks(), 4);
    // An expiry that was already on its way runs no pass.
    timerHandler();
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/md_d.so"), (std::vector<std::string>{"init"}));
    EXPECT_EQ(lt.log.count("load module[md_d] begin"), 1);
}

TEST_F(LoaderTest, DelayStartOnTheRunningTimer)
{
    app.addModule("/opt/dashcam/lib/md_d.so");
    app.writeConf("{\"module\": {\"md_d\": {\"path\": \"/opt/dashcam/lib/md_d.so\", \"isStart\": true,"
                  " \"DelayStart\": 1200}}}");
    kz_clock_set_speed(4.0);
    LoadTicks lt("md_d");
    // Taken before modules_Init, so that the time measured cannot come out shorter than the
    // timer's own wait. The limit of 2250 below leaves 250 ms of tolerance under the nominal 2500.
    uint64_t start = kz_clock_ms();
    ASSERT_EQ(modules_Init(sendMessage), 1);
    EXPECT_TRUE(app.moduleLog("/opt/dashcam/lib/md_d.so").empty());
    // Loaded by the timer's pass at 2.5 s (tick count 3), or later when the
    // machine is slow: never earlier.
    ASSERT_TRUE(lt.log.waitFor("------------load module[md_d] over------------", 5000));
    EXPECT_GE(kz_clock_ms() - start, 2250u);
    EXPECT_GE(lt.ticks.load(), 3);
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/md_d.so"), (std::vector<std::string>{"init"}));
    // The same pass deletes the timer, then counts its tick.
    EXPECT_TRUE(lt.log.waitFor("start timer is delete, auto start count1, runing count1", 2000));
    // The hook saw the count before the pass added its tick. Waiting until it has grown lets that
    // pass finish; otherwise its own tick could fall after the reading below and look like another
    // pass.
    ASSERT_TRUE(kztest::waitUntil([&] { return modulesStartTicks() > lt.ticks.load(); }, 2000));
    EXPECT_EQ(modulesTimerActive(), 0);
    // No pass runs after the timer is gone.
    int ticks = modulesStartTicks();
    // Long enough for three more passes at 500 ms each, had the timer survived.
    msSleep(1500);
    EXPECT_EQ(modulesStartTicks(), ticks);
}

TEST_F(LoaderTest, LoadFailuresAreLoggedAndTheTimerStillEnds)
{
    const std::string lib = std::string(KZ_BINARY_DIR) + "/lib/";
    app.root().write("/opt/dashcam/lib/junk.so", "not a library");
    app.root().write("/opt/dashcam/lib/noexp.so", kztest::readFile(lib + "libkz_app_test_noexport.so"));
    app.root().write("/opt/dashcam/lib/null.so", kztest::readFile(lib + "libkz_app_test_nullapi.so"));
    app.root().write("/opt/dashcam/lib/part.so", kztest::readFile(lib + "libkz_app_test_partial.so"));
    app.writeConf("{\"module\": {"
                  " \"md_junk\": {\"path\": \"/opt/dashcam/lib/junk.so\", \"isStart\": true},"
                  " \"md_noexp\": {\"path\": \"/opt/dashcam/lib/noexp.so\", \"isStart\": true},"
                  " \"md_null\": {\"path\": \"/opt/dashcam/lib/null.so\", \"isStart\": true},"
                  " \"md_part\": {\"path\": \"/opt/dashcam/lib/part.so\", \"isStart\": true},"
                  " \"md_gone\": {\"path\": \"/opt/dashcam/lib/gone.so\", \"isStart\": true}}}");
    kz_clock_set_speed(8.0);
    kztest::LogCapture log;
    // The result is the number of table entries, not of modules loaded: it is 5 although none of
    // them starts.
    ASSERT_EQ(modules_Init(sendMessage), 5);
    EXPECT_TRUE(log.contains("---------------dlopen fail, module name:md_junk error:"));
    EXPECT_TRUE(log.contains("---------------get export func fail, module name:md_noexp,"));
    EXPECT_TRUE(log.contains("------------get module export struct point fail------------"));
    EXPECT_TRUE(log.contains("------------get module export api fail------------"));
    EXPECT_TRUE(log.contains("---------------No module file:md_gone---------------"));
    modulesLock();
    ModuleEntry *t = getMdList();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].running, 0) << t[i].name;
        // The last three of these get past dlopen, so the handle has to be cleared again when a
        // later step fails.
        EXPECT_EQ(t[i].handle, nullptr) << t[i].name;
        EXPECT_EQ(t[i].onMsg, nullptr) << t[i].name;
    }
    EXPECT_EQ(t[4].isStart, 0); // a missing file is not tried again
    modulesUnlock();
    // Every attempt counts: the timer ends instead of retrying for ever.
    EXPECT_TRUE(log.waitFor("start timer is delete, auto start count5", 3000));
    EXPECT_EQ(modulesTimerActive(), 0);
    // One attempt is made inside modules_Init and one by the timer before it ends.
    EXPECT_EQ(log.count("dlopen fail, module name:md_junk"), 2);
}

TEST_F(LoaderTest, SeparateApplications)
{
    // md_run already runs (a process of that name in the root's process
    // table); md_new does not, and its path needs quoting.
    app.root().write("/proc/4242/comm", "md_run\n");
    app.addScript("/opt/dashcam/bin/run.sh", "echo ran >> \"$KZ_ROOT/tmp/run.ran\"\n");
    // The script writes its working directory first and its pid second, so once new.pid exists
    // new.ran is complete. exec keeps the pid, which makes new.pid name the sleeping process, and
    // the sleep ends by itself after 20 s if the test stops early.
    app.addScript("/opt/dashcam/bin/my app's.sh",
                  "pwd >> \"$KZ_ROOT/tmp/new.ran\"\necho $$ > \"$KZ_ROOT/tmp/new.pid\"\nexec sleep 20\n");
    app.writeConf("{\"module\": {"
                  " \"md_run\": {\"path\": \"/opt/dashcam/bin/run.sh\", \"isStart\": true, \"isApp\": true},"
                  " \"md_new\": {\"path\": \"/opt/dashcam/bin/my app's.sh\", \"isStart\": true, \"isApp\": true}}}");
    kztest::LogCapture log;
    ASSERT_EQ(modules_Init(sendMessage), 2);
    EXPECT_TRUE(log.contains("program pid=4242,name:md_run"));
    EXPECT_TRUE(log.contains("program pid=0,name:md_new"));
    EXPECT_TRUE(log.contains("---------------open app name:md_new---------------"));
    ASSERT_TRUE(kztest::waitUntil([&] { return app.root().exists("/tmp/new.pid"); }, 5000));
    EXPECT_EQ(app.root().read("/tmp/new.ran"), app.root().path("/opt/dashcam/bin") + "\n");
    EXPECT_FALSE(app.root().exists("/tmp/run.ran"));
    modulesLock();
    // An application found already running is marked as running without being launched, as the
    // absence of run.ran shows.
    EXPECT_EQ(getMdList()[0].running, 1);
    EXPECT_EQ(getMdList()[1].running, 1);
    modulesUnlock();

    // Teardown leaves separate programs running.
    modules_UnInit();
    int pid = 0;
    // The shell creates new.pid before echo fills it, so the file can exist and still be empty;
    // the loop waits for a number.
    kztest::waitUntil([&] { return (pid = atoi(app.root().read("/tmp/new.pid").c_str())) > 0; }, 2000);
    // A pid of 0 must not reach kill, which would then signal the test's whole process group.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(kill(pid, 0), 0);
    kill(pid, SIGKILL);
    std::string cmds = kztest::readFile(kz_command_log_path());
    EXPECT_EQ(cmds.find("run.sh"), std::string::npos);
    // Inside single quotes an apostrophe is written as '\'' : close the quote, add an escaped
    // apostrophe, open it again. The "&" puts the program in the background.
    EXPECT_NE(cmds.find("'" + app.root().path("/opt/dashcam/bin/my app'\\''s.sh") + "' &"), std::string::npos);
}

TEST_F(LoaderTest, TeardownByName)
{
    app.addModule("/opt/dashcam/lib/st.so");
    app.addModule("/opt/dashcam/lib/other.so");
    app.writeConf("{\"module\": {"
                  " \"md_storage\": {\"path\": \"/opt/dashcam/lib/st.so\", \"isStart\": true},"
                  " \"md_other\": {\"path\": \"/opt/dashcam/lib/other.so\", \"isStart\": true}}}");
    ASSERT_EQ(modules_Init(sendMessage), 2);
    kztest::LogCapture log;
    // Only the named module is stopped. Its entry stays in the table with running and onMsg
    // cleared, so the positions of the others do not change.
    modules_UnInitWithName("md_storage");
    EXPECT_TRUE(log.contains("------------module:md_storage uninit------------"));
    EXPECT_TRUE(log.contains("------------module:md_storage close------------"));
    EXPECT_TRUE(log.contains("md_storage modules is destroy."));
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/st.so"), (std::vector<std::string>{"init", "uninit"}));
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/other.so"), (std::vector<std::string>{"init"}));
    modulesLock();
    EXPECT_EQ(getMdList()[0].running, 0);
    EXPECT_EQ(getMdList()[0].onMsg, nullptr);
    modulesUnlock();
    // The general teardown must pass over the module already stopped: md_other gets its uninit
    // now, while the log of st.so stays at two entries, with no second uninit.
    modules_UnInit();
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/other.so"), (std::vector<std::string>{"init", "uninit"}));
    EXPECT_EQ(app.moduleLog("/opt/dashcam/lib/st.so").size(), 2u);
}

} // namespace
