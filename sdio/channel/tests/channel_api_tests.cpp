// The exported functions: users and callbacks of the one channel object,
// the log level and file, the argument checks, the exported names, and the
// races of the last DeInit with a second DeInit and with Notify calls, and
// of a callback that sends with an Init that registers a callback.
#include "channel_api.h"
#include "channel_test_util.h"

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace chtest;

namespace {

const char *const kNode = "/dev/kz_test_chip";

int msg_a(uint8_t, uint8_t, void *, uint32_t, void *)
{
    return 0;
}
int msg_b(uint8_t, uint8_t, void *, uint32_t, void *)
{
    return 0;
}
int note_a(uint32_t, void *, uint32_t, void *)
{
    return 0;
}

KZ_CHANNEL_ATTR_T attr_of(const char *path, uint32_t level = 5)
{
    KZ_CHANNEL_ATTR_T a;
    memset(&a, 0, sizeof a);
    snprintf(a.device_path, sizeof a.device_path, "%s", path);
    a.log_level = level;
    return a;
}

// The slave's side on a fake chip device; the log files land in the
// test's root, the current directory while it runs.
class ChannelApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(root.dir().c_str()), 0);
        unsetenv("CHANNEL_LOG_level");
        KZ_LOG()->ActivePrint2Console(KZ_FALSE);
    }
    void TearDown() override
    {
        while (kzch::InstanceCountForTest() > 0)
            KZ_Channel_Slave_DeInit();
        unsetenv("CHANNEL_LOG_level");
        KZ_LOG()->SetLevel(4);
        KZ_LOG()->ActivePrint2Console(KZ_TRUE);
        ASSERT_EQ(chdir(cwd), 0);
    }
    std::string slaveLog() { return kztest::readFile(root.path("/channel_slave.log")); }
    bool slaveLogHas(const std::string &s) { return slaveLog().find(s) != std::string::npos; }
    // Stdout of a call (the log's echo goes there).
    std::string stdoutOf(const std::function<void()> &call)
    {
        fflush(stdout);
        std::string name = root.path("/stdout.txt");
        int tmp = open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        int saved = dup(1);
        dup2(tmp, 1);
        call();
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(tmp);
        return kztest::readFile(name);
    }

    kztest::TempRoot root;
    char cwd[4096] = {};
    FakeSlaveNode node{kNode};
};

TEST_F(ChannelApi, UsersAndCallbacksOfTheOneObject)
{
    KZ_CHANNEL_ATTR_T a = attr_of(kNode);
    ASSERT_EQ(KZ_Channel_Slave_Init(&a, nullptr, nullptr), 0u);
    CBaseCmd *obj = kzch::ObjectForTest();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(dynamic_cast<CChannelCmd *>(obj), nullptr); // the slave's object
    EXPECT_EQ(kzch::InstanceCountForTest(), 1u);
    // Later Inits only add users and callbacks; the record is not read.
    KZ_CHANNEL_ATTR_T other = attr_of("/dev/nothing_here");
    EXPECT_EQ(KZ_Channel_Slave_Init(&other, nullptr, nullptr), 0u);
    EXPECT_EQ(KZ_Channel_Slave_Init(&other, msg_a, nullptr), 0u);
    EXPECT_EQ(KZ_Channel_Slave_Init(&other, msg_a, &other), KZ_CHANNEL_ERR_CB_EXISTS);
    EXPECT_EQ(kzch::InstanceCountForTest(), 3u);
    EXPECT_EQ(KZ_Channel_Slave_Init(&other, msg_b, nullptr), 0u);
    // A master's Init on the slave's object registers a notify callback.
    EXPECT_EQ(KZ_Channel_Master_Init(&other, note_a, nullptr), 0u);
    EXPECT_EQ(kzch::ObjectForTest(), obj);
    EXPECT_EQ(obj->m_msgCbs.size(), 2u);
    EXPECT_EQ(obj->m_notifyCbs.size(), 1u);
    EXPECT_EQ(kzch::InstanceCountForTest(), 5u);
    EXPECT_TRUE(slaveLogHas("RegMsgCallback:534 add callback addr: "));
    EXPECT_TRUE(slaveLogHas("api instance count: 5\r\n"));
    for (uint32_t left = 4; left > 0; left--) {
        EXPECT_EQ(KZ_Channel_Slave_DeInit(), 0u);
        EXPECT_EQ(kzch::InstanceCountForTest(), left);
        EXPECT_EQ(kzch::ObjectForTest(), obj);
    }
    std::string out = stdoutOf([] { EXPECT_EQ(KZ_Channel_Master_DeInit(), 0u); });
    EXPECT_EQ(kzch::ObjectForTest(), nullptr);
    // After the last DeInit the count reaches only the console.
    EXPECT_NE(out.find("api instance count: 0\r\n"), std::string::npos);
    EXPECT_FALSE(slaveLogHas("api instance count: 0"));
    EXPECT_TRUE(slaveLogHas("deinit channel success\r\n"));
    EXPECT_EQ(KZ_Channel_Slave_DeInit(), KZ_CHANNEL_ERR_NOT_INIT);
    EXPECT_EQ(kzch::InstanceCountForTest(), 0u);
}

TEST_F(ChannelApi, ChecksBeforeAndAfterInit)
{
    Log log(root, 5);
    uint8_t buf[8] = {};
    uint32_t len = 0;
    EXPECT_EQ(KZ_Channel_Master_SendAndRecv(1, 1, buf, 8, buf, 8, &len), KZ_CHANNEL_ERR_NOT_INIT);
    EXPECT_EQ(KZ_Channel_Master_SendAndRecv(0, 1, buf, 8, buf, 8, &len), KZ_CHANNEL_ERR_NOT_INIT);
    EXPECT_EQ(KZ_Channel_Slave_WriteData(1, 1, buf, 8), KZ_CHANNEL_ERR_NOT_INIT);
    EXPECT_EQ(KZ_Channel_Slave_Notify(1, buf, 8), KZ_CHANNEL_ERR_NOT_INIT);
    EXPECT_EQ(KZ_Channel_Master_DeInit(), KZ_CHANNEL_ERR_NOT_INIT);
    EXPECT_EQ(KZ_Channel_Slave_Init(nullptr, msg_a, nullptr), KZ_CHANNEL_ERR_NULL_PTR);
    EXPECT_EQ(KZ_Channel_Master_Init(nullptr, note_a, nullptr), KZ_CHANNEL_ERR_NULL_PTR);
    for (const char *line : {"KZ_Channel_Master_SendAndRecv: api handle not initialized\r\n",
                             "KZ_Channel_Slave_WriteData: api handle not initialized\r\n",
                             "KZ_Channel_Slave_Notify: api handle not initialized\r\n",
                             "KZ_Channel_Master_DeInit: api handle not initialized\r\n",
                             "KZ_Channel_Slave_Init: pInfo is nil\r\n", "KZ_Channel_Master_Init: pInfo is nil\r\n"})
        EXPECT_TRUE(log.has(line)) << line;
    EXPECT_EQ(kzch::InstanceCountForTest(), 0u);

    KZ_CHANNEL_ATTR_T a = attr_of(kNode);
    ASSERT_EQ(KZ_Channel_Slave_Init(&a, nullptr, nullptr), 0u);
    EXPECT_EQ(KZ_Channel_Master_SendAndRecv(0, 1, buf, 8, buf, 8, &len), KZ_CHANNEL_ERR_RESERVED_CMD);
    EXPECT_EQ(KZ_Channel_Slave_WriteData(0, 1, buf, 8), KZ_CHANNEL_ERR_RESERVED_CMD);
    EXPECT_TRUE(slaveLogHas("cmd[0] is only for internal usage\r\n"));
    EXPECT_EQ(KZ_Channel_Slave_Notify(1, nullptr, 8), KZ_CHANNEL_ERR_NULL_PTR);
    EXPECT_TRUE(slaveLogHas("KZ_Channel_Slave_Notify: pNotifyData is nil\r\n"));
    EXPECT_EQ(KZ_Channel_Slave_Notify(1, buf, 0), 0u);
    EXPECT_EQ(kzch::ObjectForTest()->m_notifyQ.Size(), 0u);
    EXPECT_EQ(KZ_Channel_Slave_Notify(1, buf, 8), 0u);
    EXPECT_EQ(kzch::ObjectForTest()->m_notifyQ.Size(), 1u);
    EXPECT_EQ(node.notifies(), 1u);
    // Nothing reached the device.
    EXPECT_TRUE(node.writes().empty());
    EXPECT_EQ(KZ_Channel_Slave_DeInit(), 0u);
}

TEST_F(ChannelApi, LogLevelFromTheEnvironmentOrTheRecord)
{
    struct {
        const char *env; // null: unset
        uint32_t record;
        bool file;
        bool level4; // "init channel success" is a level-4 line
    } rows[] = {
        {"7", 5, false, false},  {"-1", 5, false, false}, {nullptr, 0, false, false},
        {nullptr, 4, true, true}, {"3", 6, true, false},   {"99999999999", 6, false, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.env ? r.env : "unset");
        if (r.env)
            setenv("CHANNEL_LOG_level", r.env, 1);
        else
            unsetenv("CHANNEL_LOG_level");
        unlink(root.path("/channel_slave.log").c_str());
        KZ_CHANNEL_ATTR_T a = attr_of(kNode, r.record);
        std::string out = stdoutOf([&] { ASSERT_EQ(KZ_Channel_Slave_Init(&a, nullptr, nullptr), 0u); });
        // The build banner reaches the console at any level.
        EXPECT_NE(out.find(" Build time: "), std::string::npos);
        EXPECT_EQ(root.exists("/channel_slave.log"), r.file);
        if (r.file) {
            std::string text = slaveLog();
            EXPECT_EQ(text.substr(25, 13), " Build time: ");
            EXPECT_NE(text.find("api instance count: 1\r\n"), std::string::npos);
            EXPECT_EQ(text.find("init channel success") != std::string::npos, r.level4);
        } else {
            EXPECT_EQ(out.find("api instance count"), std::string::npos); // level 0: no line at all
        }
        EXPECT_EQ(KZ_Channel_Slave_DeInit(), 0u);
    }
    // The master's file: "channel_master.log" (its Init fails here, after
    // opening it: no chip).
    setenv("CHANNEL_LOG_level", "1", 1);
    kz_clock_set_speed(50.0);
    KZ_CHANNEL_ATTR_T m = attr_of("/dev/no_sdio_here");
    EXPECT_EQ(KZ_Channel_Master_Init(&m, nullptr, nullptr), KZ_CHANNEL_ERR_INIT);
    kz_clock_set_speed(1.0);
    EXPECT_TRUE(root.exists("/channel_master.log"));
    EXPECT_NE(kztest::readFile(root.path("/channel_master.log")).find("open /dev/no_sdio_here fail"),
              std::string::npos);
    EXPECT_EQ(kzch::ObjectForTest(), nullptr);
    EXPECT_EQ(kzch::InstanceCountForTest(), 0u);
}

// Two DeInits with one user left: one tears down, the other finds no
// object; the count never goes below 0 and the next Init works.
TEST_F(ChannelApi, RacingDeInitsWithOneUserLeft)
{
    setenv("CHANNEL_LOG_level", "0", 1);
    KZ_CHANNEL_ATTR_T a = attr_of(kNode);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KZ_Channel_Slave_Init(&a, msg_a, nullptr), 0u);
        ASSERT_EQ(KZ_Channel_Slave_Init(&a, nullptr, nullptr), 0u);
        ASSERT_EQ(KZ_Channel_Slave_DeInit(), 0u);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<uint32_t> results(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                ready++;
                while (!go)
                    std::this_thread::yield();
                results[t] = t % 2 ? KZ_Channel_Slave_DeInit() : KZ_Channel_Master_DeInit();
            });
        while (ready < 8)
            std::this_thread::yield();
        go = true;
        for (auto &th : threads)
            th.join();
        EXPECT_EQ(std::count(results.begin(), results.end(), 0u), 1);
        EXPECT_EQ(std::count(results.begin(), results.end(), KZ_CHANNEL_ERR_NOT_INIT), 7);
        EXPECT_EQ(kzch::InstanceCountForTest(), 0u);
        EXPECT_EQ(kzch::ObjectForTest(), nullptr);
    }
    // A new object for the next Init, its callback registered on it.
    ASSERT_EQ(KZ_Channel_Slave_Init(&a, msg_b, nullptr), 0u);
    ASSERT_NE(kzch::ObjectForTest(), nullptr);
    EXPECT_EQ(kzch::ObjectForTest()->m_msgCbs.size(), 1u);
    EXPECT_EQ(KZ_Channel_Slave_DeInit(), 0u);
}

// Notify calls on 8 threads while the last DeInit runs: each finds the
// object and queues its event, or finds none; the object goes only after
// the running calls let go.
TEST_F(ChannelApi, NotifyDuringTheLastDeInit)
{
    setenv("CHANNEL_LOG_level", "0", 1);
    KZ_CHANNEL_ATTR_T a = attr_of(kNode);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KZ_Channel_Slave_Init(&a, nullptr, nullptr), 0u);
        std::atomic<int> queued{0}, bad{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                uint8_t data[16];
                memset(data, t, sizeof data);
                for (uint32_t i = 0; !stop; i++) {
                    uint32_t r = KZ_Channel_Slave_Notify(i, data, sizeof data);
                    if (r == KZ_CHANNEL_ERR_NOT_INIT)
                        break;
                    if (r != 0)
                        bad++;
                    queued++;
                }
            });
        while (queued < 64)
            std::this_thread::yield();
        EXPECT_EQ(KZ_Channel_Slave_DeInit(), 0u);
        // Once DeInit has returned, no call finds the object.
        uint8_t one = 1;
        EXPECT_EQ(KZ_Channel_Slave_Notify(1, &one, 1), KZ_CHANNEL_ERR_NOT_INIT);
        stop = true;
        for (auto &th : threads)
            th.join();
        EXPECT_EQ(bad.load(), 0);
    }
}

// A notify callback that sends a request, while another thread's Init
// registers a callback: the Init does not wait for the running callback,
// and the callback's request is served once the Init is done.
TEST(ChannelApiMaster, CallbackSendsWhileAnInitRegisters)
{
    kztest::TempRoot root;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    setenv("CHANNEL_LOG_level", "3", 1);
    KZ_LOG()->ActivePrint2Console(KZ_FALSE);
    ScriptedChip chip;
    chip.setAnswer([](const Request &r) { return Bytes{'o', 'k'}; });
    struct Ctx {
        std::promise<void> entered;
        std::promise<void> initDone;
        std::promise<uint32_t> sent;
        std::atomic<int> calls{0};
    } ctx;
    auto cb = [](uint32_t, void *, uint32_t, void *user) {
        Ctx *c = static_cast<Ctx *>(user);
        if (c->calls++ != 0)
            return 0;
        c->entered.set_value();
        // Still inside the callback when the Init runs.
        c->initDone.get_future().wait();
        uint8_t recv[16];
        uint32_t len = 0;
        c->sent.set_value(KZ_Channel_Master_SendAndRecv(3, 4, "hi", 2, recv, sizeof recv, &len));
        return 0;
    };
    auto other = [](uint32_t, void *, uint32_t, void *) { return 0; };
    KZ_CHANNEL_ATTR_T a = attr_of(KZ_SDIO_HOST_NODE, 3);
    ASSERT_EQ(KZ_Channel_Master_Init(&a, cb, &ctx), 0u);
    ASSERT_TRUE(kztest::waitUntil([&] { return kz_sdio_chip_connected(chip.raw()) == 1; }, 60000));
    chip.queueEvent(5, {1, 2, 3});
    kz_sdio_chip_notify(chip.raw());
    ctx.entered.get_future().wait();
    auto init = std::async(std::launch::async, [&] { return KZ_Channel_Master_Init(&a, other, nullptr); });
    ASSERT_EQ(init.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the Init waits for the callback";
    EXPECT_EQ(init.get(), 0u);
    ctx.initDone.set_value();
    auto sent = ctx.sent.get_future();
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0u);
    EXPECT_EQ(kzch::InstanceCountForTest(), 2u);
    EXPECT_EQ(KZ_Channel_Master_DeInit(), 0u);
    EXPECT_EQ(KZ_Channel_Master_DeInit(), 0u);
    EXPECT_EQ(chip.trail().back(), "0/160/0"); // the exit request
    kz_sdio_sim_unload();
    unsetenv("CHANNEL_LOG_level");
    KZ_LOG()->ActivePrint2Console(KZ_TRUE);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(ChannelLibrary, ExportsTheSevenFunctionsOnly)
{
    int status = -1;
    std::string out = kztest::run(std::string("readelf --dyn-syms -W '") + KZ_CHANNEL_LIB + "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> defined;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> col;
        std::string w;
        while (f >> w)
            col.push_back(w);
        // Num: Value Size Type Bind Vis Ndx Name
        if (col.size() >= 8 && col[0].back() == ':' && col[4] != "LOCAL" && col[6] != "UND" && col[6] != "Ndx")
            defined.push_back(col[7].substr(0, col[7].find('@')));
    }
    std::sort(defined.begin(), defined.end());
    EXPECT_EQ(defined, (std::vector<std::string>{"KZ_Channel_Master_DeInit", "KZ_Channel_Master_Init",
                                                 "KZ_Channel_Master_SendAndRecv", "KZ_Channel_Slave_DeInit",
                                                 "KZ_Channel_Slave_Init", "KZ_Channel_Slave_Notify",
                                                 "KZ_Channel_Slave_WriteData"}));
}

} // namespace
