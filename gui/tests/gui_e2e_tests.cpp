// End to end: the built kz_dashcam_gui under a temporary root against
// kz_link_peer in the recorder's place.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "kz_test.h"

namespace {

struct Msg {
    std::string src, des, payload;
    uint32_t id, ack;
    int len;
};

pid_t spawn(const std::vector<std::string> &program, const std::string &root, const std::string &out)
{
    // Through the emulator of a cross build.
    const std::vector<std::string> argv =
        kztest::programArgv(program[0], std::vector<std::string>(program.begin() + 1, program.end()));
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KZ_ROOT", root.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        FILE *f = freopen(out.c_str(), "w", stdout);
        (void)f;
        dup2(fileno(stdout), 2);
        std::vector<char *> a;
        for (auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

class GuiE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<kztest::TempRoot>();
        std::string cmd = "mkdir -p '" + root->path("/opt/dashcam/gui") + "' '" + root->path("/tmp") + "' && cp -r '" +
                          KZ_GUI_RES_DIR + "' '" + root->path("/opt/dashcam/gui/res") + "' && cp -r '" +
                          KZ_GUI_LANG_DIR + "' '" + root->path("/opt/dashcam/gui/lang") + "'";
        int st = 0;
        kztest::run(cmd, &st);
        ASSERT_EQ(st, 0);
    }
    void TearDown() override
    {
        for (pid_t p : {gui, peer})
            if (p > 0) {
                kill(p, SIGKILL);
                wait_exit(p);
            }
    }
    void start_peer(const std::string &script, bool fifo = false)
    {
        root->write("/peer.script", script);
        std::vector<std::string> argv = {std::string(KZ_BINARY_DIR) + "/bin/kz_link_peer", "--record",
                                         root->path("/peer.rec"), "--script", root->path("/peer.script"),
                                         "--ready", root->path("/peer.ready")};
        if (fifo) {
            argv.push_back("--fifo");
            argv.push_back(root->path("/peer.fifo"));
        }
        peer = spawn(argv, root->dir(), root->path("/peer.out"));
        ASSERT_TRUE(kztest::waitUntil([&] { return root->exists("/peer.ready"); }, 20000));
    }
    void start_gui()
    {
        gui = spawn({std::string(KZ_BINARY_DIR) + "/bin/kz_dashcam_gui"}, root->dir(), root->path("/gui.out"));
    }
    // A line for the peer to act on at once (a peer started with its FIFO).
    void tell_peer(const std::string &line)
    {
        int fd = open(root->path("/peer.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string l = line + "\n";
        ASSERT_EQ(write(fd, l.data(), l.size()), ssize_t(l.size()));
        close(fd);
    }
    std::string gui_log() { return root->read("/tmp/kz_dashcam_gui.log"); }
    bool wait_log(const std::string &t, int ms)
    {
        return kztest::waitUntil([&] { return gui_log().find(t) != std::string::npos; }, ms);
    }
    std::vector<Msg> received()
    {
        std::vector<Msg> v;
        std::istringstream in(root->read("/peer.rec"));
        std::string line;
        while (std::getline(in, line)) {
            cJSON *o = cJSON_Parse(line.c_str());
            if (!o)
                continue;
            Msg m;
            m.src = cJSON_GetObjectItem(o, "src")->valuestring;
            m.des = cJSON_GetObjectItem(o, "des")->valuestring;
            m.id = uint32_t(cJSON_GetObjectItem(o, "id")->valuedouble);
            m.ack = uint32_t(cJSON_GetObjectItem(o, "ack")->valuedouble);
            m.len = cJSON_GetObjectItem(o, "len")->valueint;
            cJSON *p = cJSON_GetObjectItem(o, "payload");
            m.payload = cJSON_IsString(p) ? p->valuestring : "";
            v.push_back(m);
            cJSON_Delete(o);
        }
        return v;
    }
    int index_of(const std::vector<Msg> &v, const std::string &des, uint32_t id, const std::string &in_payload = "")
    {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].des == des && v[i].id == id && v[i].payload.find(in_payload) != std::string::npos)
                return int(i);
        return -1;
    }
    int stop_gui()
    {
        kill(gui, SIGINT);
        int rc = wait_exit(gui);
        gui = -1;
        return rc;
    }

    std::unique_ptr<kztest::TempRoot> root;
    pid_t gui = -1, peer = -1;
};

} // namespace

TEST_F(GuiE2E, FirstRunAnswersTheSurveyAndStopsOnSigint)
{
    start_peer("# a first run: no factory.reset stored\n");
    start_gui();
    ASSERT_TRUE(wait_log("in factory setting!!!", 30000)) << gui_log();
    // the supervisor's survey is answered "guiOk"
    std::string url = "ipc://" + root->path("/tmp/survey.ipc");
    int st = 0;
    std::string ans = kztest::run("timeout 8 nanocat --surveyor --bind " + url +
                                  " --data x -i 1 --ascii --recv-timeout 6 2>/dev/null | head -c 200", &st);
    EXPECT_NE(ans.find("guiOk"), std::string::npos) << ans;
    // start-up sends in order: the start prompt, the first-run query, ready
    auto m = received();
    int prompt = index_of(m, "md_media", 217, "/opt/dashcam/sounds/audo_power_off.aac");
    int query = index_of(m, "md_config", 101, "factory.reset");
    int ready = index_of(m, "md_media", 303);
    ASSERT_GE(prompt, 0);
    ASSERT_GT(query, prompt);
    ASSERT_GT(ready, query);
    EXPECT_EQ(m[size_t(prompt)].src, "md_ui");
    EXPECT_EQ(index_of(m, "md_storage", 78), -1); // home was not shown
    EXPECT_TRUE(root->exists("/opt/data/en_US"));
    EXPECT_EQ(stop_gui(), 0);
    EXPECT_NE(gui_log().find("crash signal:2"), std::string::npos);
}

TEST_F(GuiE2E, NormalStartShowsHomeAndAsksForTheSettings)
{
    start_peer("config factory.reset=1\nconfig Speaker volume=2\nsend 1500 md_media 210\n");
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!", 30000)) << gui_log();
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_edog", 90) >= 0; }, 20000));
    auto m = received();
    int status = index_of(m, "md_config", 107, "Default time warn");
    int all = index_of(m, "md_config", 101, "timelapse shutdown message");
    ASSERT_GE(status, 0);
    ASSERT_GT(all, status);
    EXPECT_GT(index_of(m, "md_storage", 78), all);
    // the answer to the settings query reaches the setting table
    EXPECT_TRUE(wait_log("system_speaker_volume_select(2)", 20000));
    EXPECT_TRUE(wait_log("home_filming_state(1)", 20000));
    EXPECT_EQ(stop_gui(), 0);
}

TEST_F(GuiE2E, NoPeerGoesHomeAfterTenTries)
{
    start_gui();
    ASSERT_TRUE(wait_log("temp method:home show", 60000)) << gui_log();
    EXPECT_NE(gui_log().find("fail times:10"), std::string::npos);
    EXPECT_EQ(stop_gui(), 0);
}

TEST_F(GuiE2E, CardRemovalEndsInTheShutdownOfAllModules)
{
    start_peer("config factory.reset=1\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!", 30000)) << gui_log();
    tell_peer("send md_media 74");
    // playback stopped with 75 to come back, then the removed page's prompt
    // with 300 to come back, then the card is out: power off
    ASSERT_TRUE(wait_log("sd out system shutdown !!", 30000)) << gui_log();
    auto m = received();
    int stop = index_of(m, "md_media", 205);
    int prompt = index_of(m, "md_media", 217, "audo_card_out.aac");
    ASSERT_GE(stop, 0);
    ASSERT_GT(prompt, stop);
    EXPECT_EQ(m[size_t(stop)].ack, 75u);
    EXPECT_EQ(m[size_t(prompt)].ack, 300u);
    EXPECT_EQ(m[size_t(prompt)].payload, "/opt/dashcam/sounds/english/audo_card_out.aac");
    // the power-off screen's prompt answers 311; where that screen has no
    // prompt of its own the test answers for it
    if (!kztest::waitUntil([&] {
            auto r = received();
            for (auto &x : r)
                if (x.id == 217 && x.ack == 311)
                    return true;
            return false;
        }, 5000))
        tell_peer("send md_media 311");
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_all", 8) >= 0; }, 30000)) << gui_log();
    m = received();
    EXPECT_GT(index_of(m, "md_all", 8), prompt);
    EXPECT_EQ(index_of(m, "md_all", 9), -1); // no reboot: the card is out
    EXPECT_EQ(stop_gui(), 0);
}


TEST_F(GuiE2E, FormattingAndTheFactoryPagesAgainstThePeer)
{
    // the storage module asks for a format at once and reports it done;
    // the factory module builds its screens, runs the MMI page and a GPS
    // test that needs no satellite
    start_peer("config factory.reset=1\nanswer 70 70\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!", 30000)) << gui_log();
    tell_peer("sendlen md_storage 77 1");
    ASSERT_TRUE(wait_log("format end", 30000)) << gui_log();
    for (const char *l : {"send md_factory 347", "send md_factory 342", "send md_factory 340 0 5 35 0"})
        tell_peer(l);
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_factory", 379) >= 0; }, 30000)) << gui_log();
    auto m = received();
    int format = index_of(m, "md_storage", 70);
    int rec = index_of(m, "md_media", 210);
    ASSERT_GE(format, 0);
    EXPECT_GT(rec, format); // recording again once the card is formatted
    EXPECT_EQ(m[size_t(format)].src, "md_ui");
    int g400 = index_of(m, "md_gsensor", 400);
    int c400 = index_of(m, "md_config", 400);
    ASSERT_GE(g400, 0);
    ASSERT_GE(c400, 0);
    int mic = -1;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].des == "md_media" && m[i].id == 213 && int(i) > g400)
            mic = int(i);
    ASSERT_GE(mic, 0);
    EXPECT_EQ(m[size_t(mic)].payload, "0");
    EXPECT_EQ(m[size_t(mic)].len, 1);
    EXPECT_GT(index_of(m, "md_factory", 379), mic);
    EXPECT_EQ(stop_gui(), 0);
}
