// End to end: the built kz_dashcam_gui under a temporary root against
// kz_link_peer in the recorder's place.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "kz_test.h"
#include "kz_test_inputs.h"

namespace {

// The limit of a wait that expects its event: only the backstop for a hang,
// well past what a loaded two-core machine needs and inside the case's
// time-out.
constexpr int kHang = 300000;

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
        told = 0;
        root->write("/peer.script", script);
        std::vector<std::string> argv = {std::string(KZ_BINARY_DIR) + "/bin/kz_link_peer", "--record",
                                         root->path("/peer.rec"), "--script", root->path("/peer.script"),
                                         "--ready", root->path("/peer.ready")};
        if (fifo) {
            argv.push_back("--fifo");
            argv.push_back(root->path("/peer.fifo"));
        }
        peer = spawn(argv, root->dir(), root->path("/peer.out"));
        ASSERT_TRUE(kztest::waitUntil([&] { return root->exists("/peer.ready"); }, kHang));
    }
    void start_gui()
    {
        gui = spawn({std::string(KZ_BINARY_DIR) + "/bin/kz_dashcam_gui"}, root->dir(), root->path("/gui.out"));
    }
    // A line for the peer to act on at once (a peer started with its FIFO),
    // back once the peer has acted on it: a setting told before the
    // interface starts is in the table the interface asks.
    void tell_peer(const std::string &line)
    {
        int fd = open(root->path("/peer.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string l = line + "\n";
        ASSERT_EQ(write(fd, l.data(), l.size()), ssize_t(l.size()));
        close(fd);
        ++told;
        auto done = [&] {
            const std::string out = root->read("/peer.out"), what = "fifo line done\n";
            size_t n = 0;
            for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + what.size()))
                ++n;
            return n >= told;
        };
        ASSERT_TRUE(kztest::waitUntil(done, kHang)) << line;
    }
    std::string gui_log() { return root->read("/tmp/kz_dashcam_gui.log"); }
    // Waits for a line of the interface's log (every caller expects it).
    bool wait_log(const std::string &t, int ms = kHang)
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
    // The first message to `des` with `id` (and `in_payload` in its payload)
    // at or after position `from` of the record; -1 when there is none.
    int index_of(const std::vector<Msg> &v, const std::string &des, uint32_t id, const std::string &in_payload = "",
                 int from = 0)
    {
        for (size_t i = size_t(from < 0 ? 0 : from); i < v.size(); ++i)
            if (v[i].des == des && v[i].id == id && v[i].payload.find(in_payload) != std::string::npos)
                return int(i);
        return -1;
    }
    // Waits until such a message is in the record at or after `from`.
    bool has_msg(const std::string &des, uint32_t id, const std::string &in = "", int from = 0)
    {
        return kztest::waitUntil([&] { return index_of(received(), des, id, in, from) >= 0; }, kHang);
    }
    // A picture of the screen once two looks at the framebuffer in a row
    // agree (the program draws in bands), taken while it stays as it is. A
    // screen that keeps moving (a title scrolling round) is taken as it is
    // after a second and a half.
    void shot(const std::string &name)
    {
        std::string prev;
        for (int i = 0; i < 6; ++i) {
            const std::string now = root->read("/.host/fb0");
            if (now.empty() || now != prev) {
                prev = now;
                usleep(300000);
                continue;
            }
            int st = 0;
            kztest::run("KZ_ROOT='" + root->dir() + "' " +
                            kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_fb_png",
                                                   {root->path("/" + name + ".png")}) +
                            " 2>&1",
                        &st);
            ASSERT_EQ(st, 0) << name;
            if (root->read("/.host/fb0") == now)
                return;
            prev.clear();
        }
        // a moving screen: a picture of it now
        int st = 0;
        kztest::run("KZ_ROOT='" + root->dir() + "' " +
                        kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_fb_png",
                                               {root->path("/" + name + ".png")}) +
                        " 2>&1",
                    &st);
        ASSERT_EQ(st, 0) << name;
    }
    // Every picture taken is there; copied out when KZ_GUI_SHOT_DIR names
    // where to keep them.
    void keep_shots(const std::vector<std::string> &names)
    {
        const char *keep = getenv("KZ_GUI_SHOT_DIR");
        for (const auto &n : names) {
            EXPECT_TRUE(root->exists("/" + n + ".png")) << n;
            if (keep) {
                int st = 0;
                kztest::run("cp '" + root->path("/" + n + ".png") + "' '" + keep + "/'", &st);
            }
        }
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
    size_t told = 0; // FIFO lines written to the peer
};

} // namespace

TEST_F(GuiE2E, FirstRunAnswersTheSurveyAndStopsOnSigint)
{
    start_peer("# a first run: no factory.reset stored\n");
    start_gui();
    ASSERT_TRUE(wait_log("in factory setting!!!")) << gui_log();
    // the supervisor's survey is answered "guiOk"
    std::string url = "ipc://" + root->path("/tmp/survey.ipc");
    int st = 0;
    // (the first answer ends the look: grep leaves at its first match)
    std::string ans = kztest::run("timeout 8 nanocat --surveyor --bind " + url +
                                  " --data x -i 1 --ascii --recv-timeout 6 2>/dev/null | grep -m 1 guiOk", &st);
    EXPECT_NE(ans.find("guiOk"), std::string::npos) << ans;
    // start-up sends in order: the start prompt, the first-run query, ready
    // (the peer notes them as they arrive: wait for the last)
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_media", 303) >= 0; }, kHang));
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
    start_peer("config factory.reset=1\nconfig Speaker volume=2\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_edog", 90) >= 0; }, kHang));
    auto m = received();
    int status = index_of(m, "md_config", 107, "Default time warn");
    int all = index_of(m, "md_config", 101, "timelapse shutdown message");
    ASSERT_GE(status, 0);
    ASSERT_GT(all, status);
    EXPECT_GT(index_of(m, "md_storage", 78), all);
    // the answer to the settings query reaches the setting table
    EXPECT_TRUE(wait_log("system_speaker_volume_select(2)"));
    // The recorder's filming status, once the interface is up to hear it.
    tell_peer("send md_media 210");
    EXPECT_TRUE(wait_log("home_filming_state(1)"));
    EXPECT_EQ(stop_gui(), 0);
}

TEST_F(GuiE2E, NoPeerGoesHomeAfterTenTries)
{
    // ten tries half a second apart on the platform clock, eight times as fast
    setenv("KZ_CLOCK_SPEED", "8", 1);
    start_gui();
    unsetenv("KZ_CLOCK_SPEED");
    ASSERT_TRUE(wait_log("temp method:home show")) << gui_log();
    EXPECT_NE(gui_log().find("fail times:10"), std::string::npos);
    EXPECT_EQ(stop_gui(), 0);
}

namespace {

// Lines for the peer's FIFO: they act at once.
void peer_line(const std::string &fifo, const std::string &line)
{
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << fifo;
    std::string l = line + "\n";
    ASSERT_EQ(write(fd, l.data(), l.size()), ssize_t(l.size()));
    close(fd);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

std::string hex_record(uint32_t speed, uint32_t limit, double metres)
{
    uint8_t r[32] = {0};
    memcpy(r + 8, &speed, 4);
    memcpy(r + 12, &limit, 4);
    memcpy(r + 24, &metres, 8);
    std::string h;
    char b[4];
    for (uint8_t c : r) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

} // namespace

TEST_F(GuiE2E, HomeEmergencySpeedCameraAdasAppAndPowerOff)
{
    std::string fifo = root->path("/peer.fifo");
    root->write("/peer.script", "config factory.reset=1\n");
    peer = spawn({std::string(KZ_BINARY_DIR) + "/bin/kz_link_peer", "--record", root->path("/peer.rec"), "--script",
                  root->path("/peer.script"), "--fifo", fifo, "--ready", root->path("/peer.ready")},
                 root->dir(), root->path("/peer.out"));
    ASSERT_TRUE(kztest::waitUntil([&] { return root->exists("/peer.ready"); }, kHang));
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    // home with its icons
    peer_line(fifo, "send md_media 210");
    peer_line(fifo, "send md_wifictrl 32");
    peer_line(fifo, "sendlen md_edog 387 1");
    ASSERT_TRUE(wait_log("screen call home_speed_limit(1)"));
    shot("home");

    // emergency from the key: the key module's 2 is the second key
    peer_line(fifo, "send md_keyctrl 2");
    ASSERT_TRUE(has_msg("md_media", 200));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_emerge_start.aac"));
    peer_line(fifo, "send md_media 202 {\"step\":0,\"total\":3}");
    peer_line(fifo, "send md_media 202 {\"step\":2,\"total\":3}");
    ASSERT_TRUE(wait_log("screen call urgent_video_step(\"{\"step\":2,\"total\":3}\")"));
    shot("emergency");
    peer_line(fifo, "send md_media 203");
    EXPECT_TRUE(has_msg("md_media", 217, "audo_emerge_end.aac"));

    // speed camera
    peer_line(fifo, "sendhex md_edog 93 " + hex_record(92, 60, 350.0));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_edog_warning_start.aac"));
    shot("speed_camera");
    peer_line(fifo, "send md_edog 94");
    EXPECT_TRUE(has_msg("md_media", 217, "audo_edog_warning_end.aac"));

    // ADAS: the warning, then home again on its own
    size_t homes = count_of(gui_log(), "screen call home_show()");
    peer_line(fifo, "send md_media 383 1");
    EXPECT_TRUE(has_msg("md_media", 217, "lane_departure.aac"));
    shot("adas");
    EXPECT_TRUE(kztest::waitUntil([&] { return count_of(gui_log(), "screen call home_show()") > homes; }, kHang));

    // the phone app: confirmed by key 4, then lost by its silent heartbeat
    peer_line(fifo, "send md_ap_cgi 330");
    ASSERT_TRUE(has_msg("md_media", 217, "audo_app_connect_auth.aac"));
    shot("app_confirm");
    peer_line(fifo, "send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_ap_cgi", 331));
    int accepted = index_of(received(), "md_ap_cgi", 331);
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            auto m = received();
            for (size_t i = size_t(accepted); i < m.size(); ++i)
                if (m[i].des == "md_media" && m[i].id == 210)
                    return true;
            return false;
        },
        40000));
    auto m = received();
    bool storage = false;
    for (size_t i = size_t(accepted); i < m.size(); ++i)
        storage = storage || (m[i].des == "md_storage" && m[i].id == 78);
    EXPECT_TRUE(storage);

    // album entry: the tip, confirmed; the recorder acknowledges the stop with 302
    peer_line(fifo, "send md_keyctrl 3");
    ASSERT_TRUE(wait_log("album tip shown"));
    peer_line(fifo, "send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_media", 211));
    m = received();
    EXPECT_EQ(m[size_t(index_of(m, "md_media", 211))].ack, 302u);
    EXPECT_TRUE(wait_log("screen call album_show()"));

    // power-off: the prompt's acknowledgement 311 leads to 8 to everyone
    peer_line(fifo, "send md_media 8");
    ASSERT_TRUE(has_msg("md_all", 8));
    m = received();
    int prompt = index_of(m, "md_media", 217, "/opt/dashcam/sounds/audo_power_off.aac\0");
    int last = -1;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].id == 217 && m[i].ack == 311)
            last = int(i);
    EXPECT_GE(prompt, 0);
    EXPECT_GT(index_of(m, "md_all", 8), last);
    EXPECT_GE(last, 0);
    shot("power_off");
    keep_shots({"home", "emergency", "speed_camera", "adas", "app_confirm", "power_off"});
    EXPECT_EQ(stop_gui(), 0);
}

TEST_F(GuiE2E, CardRemovalEndsInTheShutdownOfAllModules)
{
    start_peer("config factory.reset=1\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    tell_peer("send md_media 74");
    // playback stopped with 75 to come back, then the removed page's prompt
    // with 300 to come back, then the card is out: power off
    ASSERT_TRUE(wait_log("sd out system shutdown !!")) << gui_log();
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
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_all", 8) >= 0; }, kHang)) << gui_log();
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
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    tell_peer("sendlen md_storage 77 1");
    ASSERT_TRUE(wait_log("format end")) << gui_log();
    for (const char *l : {"send md_factory 347", "send md_factory 342", "send md_factory 340 0 5 35 0"})
        tell_peer(l);
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_factory", 379) >= 0; }, kHang)) << gui_log();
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

// One run of the program through every screen a driver meets, in the order of
// a drive: home, an emergency recording, the rear camera, a speed camera, an
// ADAS warning, the phone app lost by its heartbeat, a card format, the
// factory pages and, last, the card pulled out, which powers everything off.
// A picture of each step is kept (see keep_shots).
TEST_F(GuiE2E, AlbumPagesPlaysSwitchesAndDeletesAgainstThePeer)
{
    // a card of four recordings, the newest with its rear twin
    const std::string dir = "/mnt/sd/NORMAL/";
    const std::string f4 = dir + "F/NO20240101-120400-000004F.mp4", r4 = dir + "R/NO20240101-120400-000004R.mp4";
    const std::string f3 = dir + "F/NO20240101-120300-000003F.mp4", f2 = dir + "F/NO20240101-120200-000002F.mp4";
    root->mkdirs(dir + "F");
    root->mkdirs(dir + "R");
    for (const std::string &f : {f4, r4, f3, f2})
        ASSERT_TRUE(kztest::ffmpegInput("-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 5 -c:v libx264 "
                                        "-pix_fmt yuv420p",
                                        root->path(f)));
    start_peer("config factory.reset=1\nconfig album.enter-tip=1\nanswer 204 208 {\"status\":1}\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    tell_peer("send md_media 210");
    ASSERT_TRUE(wait_log("screen call home_filming_state(1)")) << gui_log();
    // the album key: filming stops (acknowledged with 302), the category page
    tell_peer("send md_keyctrl 3");
    ASSERT_TRUE(has_msg("md_media", 211));
    ASSERT_TRUE(wait_log("screen call album_show()")) << gui_log();
    shot("album_category");
    // check: the first page of three from the module
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":1,\"Count\":3}"));
    ASSERT_TRUE(wait_log("screen call dispaly_thumbnail_list("));
    shot("album_list");
    // right past the last slot: page 2; right again: back to page 1
    int mark = int(received().size());
    // three keys at once: each is read in its turn; the next key goes to the
    // second page once it is shown
    size_t lists = count_of(gui_log(), "screen call dispaly_thumbnail_list(");
    for (int i = 0; i < 3; ++i)
        tell_peer("send md_keyctrl 3");
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":2,\"Count\":3}", mark));
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return count_of(gui_log(), "screen call dispaly_thumbnail_list(") > lists; }, kHang));
    mark = int(received().size());
    lists = count_of(gui_log(), "screen call dispaly_thumbnail_list(");
    tell_peer("send md_keyctrl 3");
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":1,\"Count\":3}", mark));
    // the play key goes to the first page once it is shown
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return count_of(gui_log(), "screen call dispaly_thumbnail_list(") > lists; }, kHang));
    // play the first, switch to its twin, leave: the focus follows the twin
    mark = int(received().size());
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_media", 204, f4, mark));
    ASSERT_TRUE(wait_log("screen call playback_video_status("));
    shot("album_playing");
    mark = int(received().size());
    size_t statuses = count_of(gui_log(), "screen call playback_video_status(");
    tell_peer("send md_keyctrl 2");
    ASSERT_TRUE(has_msg("md_media", 204, r4, mark));
    // the twin's answer is shown before the player is left
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return count_of(gui_log(), "screen call playback_video_status(") > statuses; }, kHang));
    mark = int(received().size());
    tell_peer("send md_keyctrl 1");
    ASSERT_TRUE(has_msg("md_media", 205, "", mark));
    // the twin's own entry is focused now: play it and delete it
    mark = int(received().size());
    statuses = count_of(gui_log(), "screen call playback_video_status(");
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_media", 204, r4, mark));
    // the delete key goes to the player once it shows the answer
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return count_of(gui_log(), "screen call playback_video_status(") > statuses; }, kHang));
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_media", 206, "", mark));
    shot("album_delete");
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_filectrl", 58, r4, mark));
    ASSERT_TRUE(kztest::waitUntil([&] { return !root->exists(r4); }, kHang));
    // the module's count brings the list back, the deleted file gone from it
    int del = index_of(received(), "md_filectrl", 58, r4, mark);
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":1,\"Count\":3}", del));
    ASSERT_TRUE(wait_log("del focused index:1->1")) << gui_log();
    shot("album_deleted");
    auto m = received();
    EXPECT_EQ(m[size_t(del)].len, int(r4.size()));
    EXPECT_EQ(m[size_t(del)].src, "md_ui");
    keep_shots({"album_category", "album_list", "album_playing", "album_delete", "album_deleted"});
    EXPECT_EQ(stop_gui(), 0);
}

TEST_F(GuiE2E, TourOfEveryScreenInOneRun)
{
    start_peer("config factory.reset=1\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    std::vector<std::string> shots;
    auto step = [&](const std::string &name) {
        shot(name);
        shots.push_back(name);
    };
    // where the record stands now: the checks of a step look only past it
    auto mark = [&] { return int(received().size()); };

    // home with its icons: recording, Wi-Fi open, the speed-limit sign
    tell_peer("send md_media 210");
    tell_peer("send md_wifictrl 32");
    tell_peer("sendlen md_edog 387 1");
    ASSERT_TRUE(wait_log("screen call home_speed_limit(1)"));
    ASSERT_TRUE(wait_log("home_filming_state(1)"));
    step("01_home");

    // an emergency recording from the second key, its bar, its end
    int at = mark();
    tell_peer("send md_keyctrl 2");
    ASSERT_TRUE(has_msg("md_media", 200, "", at));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_emerge_start.aac", at));
    tell_peer("send md_media 202 {\"step\":0,\"total\":3}");
    tell_peer("send md_media 202 {\"step\":2,\"total\":3}");
    ASSERT_TRUE(wait_log("screen call urgent_video_step(\"{\"step\":2,\"total\":3}\")"));
    step("02_emergency");
    at = mark();
    tell_peer("send md_media 203");
    EXPECT_TRUE(has_msg("md_media", 217, "audo_emerge_end.aac", at));

    // the rear camera: plugged in, shown by the first key and back to the
    // front, then pulled out; each state is stored with the settings
    auto stored_rear = [&](int from) {
        auto r = received();
        int i = index_of(r, "md_config", 103, "\"camera.backup.status\"", from);
        if (i < 0)
            return std::string("none");
        cJSON *o = cJSON_Parse(r[size_t(i)].payload.c_str());
        cJSON *v = o ? cJSON_GetObjectItem(o, "parameter") : nullptr;
        std::string text = cJSON_IsString(v) ? v->valuestring : "unreadable";
        cJSON_Delete(o);
        return text;
    };
    at = mark();
    tell_peer("send md_media 223");
    ASSERT_TRUE(has_msg("md_media", 217, "audo_ahd_plugin_rec.aac", at));
    ASSERT_TRUE(has_msg("md_config", 103, "\"camera.backup.status\"", at));
    EXPECT_EQ(stored_rear(at), "1");
    ASSERT_TRUE(wait_log("screen call home_camera_backup_connect()"));
    step("03_rear_connected");
    at = mark();
    tell_peer("send md_keyctrl 1");
    ASSERT_TRUE(has_msg("md_media", 222, "", at));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_have_switch_ahd.aac", at));
    step("04_rear_shown");
    at = mark();
    tell_peer("send md_keyctrl 1");
    ASSERT_TRUE(has_msg("md_media", 220, "", at));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_have_switch_font.aac", at));
    at = mark();
    tell_peer("send md_media 224");
    ASSERT_TRUE(has_msg("md_media", 217, "audo_ahd_plug_out.aac", at));
    ASSERT_TRUE(has_msg("md_config", 103, "\"camera.backup.status\"", at));
    EXPECT_EQ(stored_rear(at), "0");
    ASSERT_TRUE(wait_log("screen call home_camera_backup_disconnect()"));
    step("05_rear_disconnected");
    std::vector<Msg> m;

    // a speed camera ahead, then passed
    at = mark();
    tell_peer("sendhex md_edog 93 " + hex_record(92, 60, 350.0));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_edog_warning_start.aac", at));
    step("06_speed_camera");
    at = mark();
    tell_peer("send md_edog 94");
    EXPECT_TRUE(has_msg("md_media", 217, "audo_edog_warning_end.aac", at));

    // an ADAS warning, then home again on its own
    size_t homes = count_of(gui_log(), "screen call home_show()");
    at = mark();
    tell_peer("send md_media 383 1");
    EXPECT_TRUE(has_msg("md_media", 217, "lane_departure.aac", at));
    step("07_adas");
    EXPECT_TRUE(kztest::waitUntil([&] { return count_of(gui_log(), "screen call home_show()") > homes; }, kHang));

    // the phone app: confirmed by the fourth key, then lost by its silent
    // heartbeat: back home, the keys and the storage told, recording again
    at = mark();
    tell_peer("send md_ap_cgi 330");
    ASSERT_TRUE(has_msg("md_media", 217, "audo_app_connect_auth.aac", at));
    step("08_app_confirm");
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(has_msg("md_ap_cgi", 331, "", at));
    int accepted = index_of(received(), "md_ap_cgi", 331, "", at);
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_media", 210, "", accepted) >= 0; }, 40000));
    m = received();
    int lost = index_of(m, "md_media", 210, "", accepted);
    int storage = index_of(m, "md_storage", 78, "", accepted);
    int keys = index_of(m, "md_keyctrl", 313, "", accepted);
    EXPECT_GT(storage, accepted);
    EXPECT_GT(keys, accepted);
    EXPECT_LT(storage, lost);
    EXPECT_LT(keys, lost);
    step("09_app_lost");

    // a card format asked for by the storage module; the page stays until
    // the storage reports the format done, then recording resumes
    at = mark();
    tell_peer("sendlen md_storage 77 1");
    ASSERT_TRUE(has_msg("md_storage", 70, "", at)) << gui_log();
    m = received();
    int format = index_of(m, "md_storage", 70, "", at);
    EXPECT_EQ(m[size_t(format)].src, "md_ui");
    step("10_formatting");
    homes = count_of(gui_log(), "screen call home_show()");
    tell_peer("send md_storage 70");
    ASSERT_TRUE(wait_log("format end")) << gui_log();
    EXPECT_TRUE(has_msg("md_media", 210, "", format));
    EXPECT_TRUE(has_msg("md_media", 217, "audo_card_format_done.aac", format));
    step("11_formatted");
    // the success page gives way to home on its own
    EXPECT_TRUE(kztest::waitUntil([&] { return count_of(gui_log(), "screen call home_show()") > homes; }, kHang));

    // the factory pages: built, the MMI page, a GPS test that needs no satellite
    at = mark();
    tell_peer("send md_factory 347");
    tell_peer("send md_factory 342");
    ASSERT_TRUE(has_msg("md_gsensor", 400, "", at)) << gui_log();
    EXPECT_TRUE(has_msg("md_config", 400, "", at));
    step("12_factory_mmi");
    tell_peer("send md_factory 340 0 5 35 0");
    ASSERT_TRUE(has_msg("md_factory", 379, "", at)) << gui_log();
    step("13_factory_gps");

    // the card pulled out: playback stopped (75 back), the removed page's
    // prompt (300 back), then the power-off screen's prompt (311 back) and 8
    // to every module; the test answers each acknowledgement itself so the
    // removed page stays for its picture
    at = mark();
    tell_peer("noack");
    tell_peer("send md_media 74");
    ASSERT_TRUE(has_msg("md_media", 205, "", at)) << gui_log();
    m = received();
    int stop = index_of(m, "md_media", 205, "", at);
    EXPECT_EQ(m[size_t(stop)].ack, 75u);
    tell_peer("send md_media 75");
    ASSERT_TRUE(has_msg("md_media", 217, "audo_card_out.aac", stop)) << gui_log();
    m = received();
    int prompt = index_of(m, "md_media", 217, "audo_card_out.aac", stop);
    EXPECT_EQ(m[size_t(prompt)].ack, 300u);
    step("14_card_removed");
    tell_peer("send md_media 300");
    ASSERT_TRUE(wait_log("sd out system shutdown !!")) << gui_log();
    auto off_prompt = [&] {
        auto r = received();
        for (size_t i = size_t(prompt) + 1; i < r.size(); ++i)
            if (r[i].id == 217 && r[i].ack == 311)
                return true;
        return false;
    };
    ASSERT_TRUE(kztest::waitUntil(off_prompt, 20000)) << gui_log();
    tell_peer("send md_media 311");
    ASSERT_TRUE(kztest::waitUntil([&] { return index_of(received(), "md_all", 8, "", at) >= 0; }, kHang)) << gui_log();
    m = received();
    EXPECT_GT(index_of(m, "md_all", 8, "", at), prompt);
    EXPECT_EQ(index_of(m, "md_all", 9, "", at), -1); // no reboot: the card is out
    step("15_power_off");
    keep_shots(shots);
    EXPECT_EQ(stop_gui(), 0);
}

// The first-run guide, the album and the settings against the peer, by the
// keys alone, on a card of the recorder's own recordings, a twin pair and
// photos: the guide's language, speed unit and time pages to home; after a
// normal start the album's pages with their thumbnails, a recording played,
// switched to its twin and deleted, the photos; the settings menu, a video
// setting, a system setting and the access point switched on by the Wi-Fi
// control module. Every setting message is checked
// as the peer recorded it; a picture of each step is kept (see keep_shots).
TEST_F(GuiE2E, TourOfTheGuideTheAlbumAndTheSettings)
{
    root->write("/.host/board_state", "wifi.ssid=KZ-DASHCAM-7F3A\nwifi.password=tour-pass-8812\n");
    // the card: the recorder's own loop recordings, the newest of them again
    // later with its rear twin, and two photos
    std::string rec = root->path("/rec");
    root->mkdirs("/rec");
    int st = 0;
    kztest::run("KZ_RTSP_PORT=" + std::to_string(20000 + getpid() % 20000) + " " +
                    kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/loop_record_demo", {rec, "8", "4"}) +
                    " > '" + rec + "/demo.out' 2>&1",
                &st);
    ASSERT_EQ(st, 0) << root->read("/rec/demo.out");
    const std::string dir = "/mnt/sd/NORMAL/";
    root->mkdirs(dir + "F");
    root->mkdirs(dir + "R");
    root->mkdirs("/mnt/sd/PHOTO/F");
    // the two newest of them: four entries in all, two pages of the list
    const std::string from = rec + "/mnt/sd/NORMAL/F";
    std::string two = kztest::run("cd '" + from + "' && ls *.mp4 | sort | tail -n 2 | tr '\n' ' '");
    ASSERT_EQ(std::count(two.begin(), two.end(), ' '), 2) << two << root->read("/rec/demo.out");
    std::string newest = two.substr(two.find(' ') + 1);
    newest.erase(newest.find(' '));
    const std::string twin_f = dir + "F/NO20301231-235900-000009F.mp4", twin_r = dir + "R/NO20301231-235900-000009R.mp4";
    kztest::run("cd '" + from + "' && cp " + two + "'" + root->path(dir + "F") + "/' && cp " + newest + " '" +
                    root->path(twin_f) + "' && cp " + newest + " '" + root->path(twin_r) + "'",
                &st);
    ASSERT_EQ(st, 0);
    for (const char *photo : {"/mnt/sd/PHOTO/F/PH20240101-120000-000001F.jpg", "/mnt/sd/PHOTO/F/PH20240101-120100-000002F.jpg"})
        ASSERT_TRUE(kztest::ffmpegInput("-f lavfi -i testsrc2=size=1280x720 -frames:v 1", root->path(photo)));
    start_peer("# a first run: no factory.reset stored\n", true);
    start_gui();
    ASSERT_TRUE(wait_log("in factory setting!!!")) << gui_log();
    std::vector<std::string> shots;
    auto step = [&](const std::string &name) {
        shot(name);
        shots.push_back(name);
    };
    auto mark = [&] { return int(received().size()); };
    // A key as the key module sends it, once the interface has taken it (its
    // button prompt is in the record). The interface reads its keys in
    // order; where a key needs the answer to the one before, the tour waits
    // for that answer to be shown.
    auto key = [&](int k) {
        auto prompts = [&] {
            int n = 0;
            for (auto &m : received())
                if (m.id == 217 && m.payload.find("audo_button.aac") != std::string::npos)
                    ++n;
            return n;
        };
        int before = prompts();
        tell_peer("send md_keyctrl " + std::to_string(k + 1));
        ASSERT_TRUE(kztest::waitUntil([&] { return prompts() > before; }, kHang)) << "key " << k;
    };
    // Waits until the interface has shown one more of `what` than `seen`.
    auto shown = [&](const std::string &what, size_t seen) {
        return kztest::waitUntil([&] { return count_of(gui_log(), what) > seen; }, kHang);
    };
    const std::string list_call = "screen call dispaly_thumbnail_list(", status_call = "screen call playback_video_status(";
    // The setting record {name, parameter} of message `at`.
    auto record_of = [&](const Msg &m) {
        cJSON *o = cJSON_Parse(m.payload.c_str());
        const cJSON *n = o ? cJSON_GetObjectItem(o, "name") : nullptr;
        const cJSON *v = o ? cJSON_GetObjectItem(o, "parameter") : nullptr;
        std::string r = cJSON_IsString(n) && cJSON_IsString(v) ? std::string(n->valuestring) + "=" + v->valuestring
                                                               : "<" + m.payload + ">";
        cJSON_Delete(o);
        return r;
    };
    // The messages from "md_ui" after `from` as "des:id[/ack] record-or-len",
    // key prompts, queries and the keys' return (313, on the recorder's
    // acknowledgement, checked on its own) left out.
    auto since = [&](int from) {
        std::vector<std::string> v;
        auto r = received();
        for (size_t i = size_t(from); i < r.size(); ++i) {
            const Msg &m = r[i];
            if (m.src != "md_ui" || m.id == 217 || m.id == 101 || m.id == 107 || (m.des == "md_keyctrl" && m.id == 313))
                continue;
            std::string s = m.des + ":" + std::to_string(m.id) + (m.ack != 0xFFFFFFFFu ? "/" + std::to_string(m.ack) : "");
            v.push_back(s + " " + (m.payload.empty() ? "len " + std::to_string(m.len) : record_of(m)));
        }
        return v;
    };

    // the guide: the language page in English, its key bar without back
    step("01_guide_language");
    int at = mark();
    key(3); // English
    ASSERT_TRUE(wait_log("screen call setting_speed_unit_show()")) << gui_log();
    step("02_guide_speed_unit");
    key(1);
    key(3); // mph
    ASSERT_TRUE(wait_log("screen call setting_system_time_show()")) << gui_log();
    step("03_guide_time");
    key(3); // the time as shown
    ASSERT_TRUE(has_msg("md_edog", 90, "", at)) << gui_log();
    auto guide = since(at);
    guide.erase(std::find(guide.begin(), guide.end(), "md_edog:90 len 0") + 1, guide.end());
    EXPECT_EQ(guide, std::vector<std::string>({"md_config:103 System language=0",
                                                   "md_media:100/304 speed unit=0", "md_config:103 speed unit=0",
                                                   "md_config:103 speed unit=0", "md_edog:388 len 0",
                                                   "md_config:103 Default time warn=1",
                                                   "md_config:103 factory.reset=1", "md_storage:78 len 0",
                                                   "md_edog:90 len 0"}))
        << ::testing::PrintToString(guide);
    step("04_home");

    // a normal start now (the guide stored factory.reset): the album from
    // the home screen's third key; filming stops first (302 back)
    EXPECT_EQ(stop_gui(), 0);
    tell_peer("config album.enter-tip=1");
    tell_peer("answer 204 208 {\"status\":1}");
    start_gui();
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    tell_peer("send md_media 210");
    ASSERT_TRUE(wait_log("screen call home_filming_state(1)")) << gui_log();
    at = mark();
    key(2);
    ASSERT_TRUE(has_msg("md_media", 211, "", at)) << gui_log();
    ASSERT_TRUE(wait_log("screen call album_show()")) << gui_log();
    step("05_album_category");
    at = mark();
    key(3); // recordings: the first page of three, newest first, the twin after its front
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":1,\"Count\":3}", at));
    ASSERT_TRUE(wait_log("screen call dispaly_thumbnail_list(")) << gui_log();
    step("06_album_list");
    at = mark();
    size_t seen = count_of(gui_log(), list_call);
    for (int i = 0; i < 3; ++i)
        key(2); // right past the last slot: page 2
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":2,\"Count\":3}", at));
    ASSERT_TRUE(shown(list_call, seen)) << gui_log();
    step("07_album_page2");
    at = mark();
    seen = count_of(gui_log(), list_call);
    key(2); // right again: back to page 1
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":1,\"Count\":3}", at));
    ASSERT_TRUE(shown(list_call, seen)) << gui_log();
    // play the newest, switch to its twin, leave: the focus follows the twin
    at = mark();
    key(3);
    ASSERT_TRUE(has_msg("md_media", 204, twin_f, at));
    ASSERT_TRUE(wait_log("screen call playback_video_status(")) << gui_log();
    step("08_album_playing");
    at = mark();
    seen = count_of(gui_log(), status_call);
    key(1);
    ASSERT_TRUE(has_msg("md_media", 204, twin_r, at));
    ASSERT_TRUE(shown(status_call, seen)) << gui_log();
    step("09_album_twin");
    at = mark();
    key(0);
    ASSERT_TRUE(has_msg("md_media", 205, "", at));
    // the twin's own entry is focused now: play it and delete it
    at = mark();
    seen = count_of(gui_log(), status_call);
    key(3);
    ASSERT_TRUE(has_msg("md_media", 204, twin_r, at));
    ASSERT_TRUE(shown(status_call, seen)) << gui_log();
    key(3);
    ASSERT_TRUE(has_msg("md_media", 206, "", at));
    step("10_album_delete");
    key(3);
    ASSERT_TRUE(has_msg("md_filectrl", 58, twin_r, at));
    ASSERT_TRUE(kztest::waitUntil([&] { return !root->exists(twin_r); }, kHang));
    int del = index_of(received(), "md_filectrl", 58, twin_r, at);
    ASSERT_TRUE(has_msg("md_filectrl", 53, "{\"Page\":1,\"Count\":3}", del));
    ASSERT_TRUE(wait_log("del focused index:1->1")) << gui_log();
    step("11_album_deleted");
    {
        auto r = received();
        EXPECT_EQ(r[size_t(del)].src, "md_ui");
        EXPECT_EQ(r[size_t(del)].len, int(twin_r.size()));
        EXPECT_EQ(r[size_t(del)].payload, twin_r);
        for (const std::string &f : {twin_f, twin_r}) {
            int play = index_of(r, "md_media", 204, f);
            ASSERT_GE(play, 0) << f;
            EXPECT_EQ(r[size_t(play)].payload, f);
            EXPECT_EQ(r[size_t(play)].len, int(f.size()));
        }
    }
    // the photos: back to the categories, left to the last one
    at = mark();
    size_t lists = count_of(gui_log(), "screen call dispaly_thumbnail_list(");
    key(0);
    key(1);
    key(3);
    ASSERT_TRUE(has_msg("md_filectrl", 57, "{\"Page\":1,\"Count\":3}", at));
    ASSERT_TRUE(kztest::waitUntil([&] { return count_of(gui_log(), "screen call dispaly_thumbnail_list(") > lists; }, kHang));
    step("12_album_photos");
    // home again: back from the list and from the categories
    size_t homes = count_of(gui_log(), "screen call home_show()");
    key(0);
    key(0);
    ASSERT_TRUE(kztest::waitUntil([&] { return count_of(gui_log(), "screen call home_show()") > homes; }, kHang))
        << gui_log();

    // the settings menu from the home screen's fourth key, the video list
    key(3);
    ASSERT_TRUE(wait_log("screen call setting_show()")) << gui_log();
    step("13_settings_menu");
    key(3);
    ASSERT_TRUE(wait_log("screen call setting_video_show()")) << gui_log();
    step("14_video_list");
    key(3);
    ASSERT_TRUE(wait_log("screen call video_main_child_show(0)")) << gui_log();
    step("15_video_emergency");
    at = mark();
    key(2);
    key(3); // medium sensitivity, told to the G-sensor module
    ASSERT_TRUE(has_msg("md_config", 103, "Emergency video", at));
    EXPECT_TRUE(has_msg("md_keyctrl", 313, "", at)); // the acknowledgement 304 came back
    ASSERT_TRUE(wait_log("screen call video_emergency_select(2)"));
    EXPECT_EQ(since(at), std::vector<std::string>({"md_gsensor:100/304 Emergency video=2",
                                                   "md_config:103 Emergency video=2"}))
        << ::testing::PrintToString(since(at));
    step("16_video_emergency_set");

    // back to the menu, the system list, the speaker volume
    key(0);
    ASSERT_TRUE(wait_log("screen call setting_list_return()"));
    key(2);
    key(3);
    ASSERT_TRUE(wait_log("screen call setting_system_show()")) << gui_log();
    step("17_system_list");
    for (int i = 0; i < 4; ++i)
        key(2);
    key(3);
    ASSERT_TRUE(wait_log("screen call system_main_child_show(4)")) << gui_log();
    step("18_system_volume");
    at = mark();
    key(2);
    key(3); // high
    ASSERT_TRUE(has_msg("md_config", 103, "Speaker volume", at));
    EXPECT_TRUE(has_msg("md_keyctrl", 313, "", at)); // the acknowledgement 304 came back
    ASSERT_TRUE(wait_log("screen call system_speaker_volume_select(3)"));
    EXPECT_EQ(since(at), std::vector<std::string>({"md_media:100/304 Speaker volume=3",
                                                   "md_config:103 Speaker volume=3"}))
        << ::testing::PrintToString(since(at));
    step("19_system_volume_set");

    // the Wi-Fi page: name and password from the stored configuration, then
    // the access point switched on and reported by "md_wifictrl"
    for (int i = 0; i < 4; ++i)
        key(1);
    key(3);
    ASSERT_TRUE(wait_log("screen call system_main_child_show(0)")) << gui_log();
    ASSERT_TRUE(wait_log("wifi name:KZ-DASHCAM-7F3A"));
    step("20_wifi_off");
    at = mark();
    key(3);
    ASSERT_TRUE(has_msg("md_wifictrl", 30, "", at));
    ASSERT_TRUE(wait_log("screen call system_wifi_select(1)")) << gui_log();
    EXPECT_EQ(since(at), std::vector<std::string>({"md_wifictrl:30 len 0"}));
    step("21_wifi_on");
    EXPECT_EQ(gui_log().find("tour-pass-8812"), std::string::npos);
    key(0);
    ASSERT_TRUE(kztest::waitUntil([&] { return count_of(gui_log(), "screen call setting_system_show()") >= 2; }, kHang));
    step("22_system_list_wifi_on");
    keep_shots(shots);
    EXPECT_EQ(stop_gui(), 0);
}

// An access point switch that "md_wifictrl" leaves unanswered, on a clock
// running eight times as fast: the request ends by itself after 8000 ms of
// the platform clock and the toggle works again.
TEST_F(GuiE2E, UnansweredWifiSwitchEndsByItselfOnAFastClock)
{
    start_peer("config factory.reset=1\nwifi silent\n", true);
    setenv("KZ_CLOCK_SPEED", "8", 1);
    start_gui();
    unsetenv("KZ_CLOCK_SPEED");
    ASSERT_TRUE(wait_log("in home page!!!")) << gui_log();
    auto key = [&](int k, const std::string &then) {
        tell_peer("send md_keyctrl " + std::to_string(k + 1));
        ASSERT_TRUE(wait_log(then)) << gui_log();
        usleep(300000);
    };
    key(3, "screen call setting_show()");
    key(2, "--DEFOCUSED:0");
    key(3, "screen call setting_system_show()");
    key(3, "screen call system_main_child_show(0)");
    auto sent30 = [&] {
        int n = 0;
        for (auto &m : received())
            n += m.des == "md_wifictrl" && m.id == 30;
        return n;
    };
    size_t reports = count_of(gui_log(), "screen call system_wifi_select(");
    auto t0 = std::chrono::steady_clock::now();
    tell_peer("send md_keyctrl 4");
    ASSERT_TRUE(kztest::waitUntil([&] { return sent30() == 1; }, kHang));
    ASSERT_TRUE(wait_log("wifi switch not answered")) << gui_log();
    // 8000 ms of a clock eight times as fast: at least one real second
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(sent30(), 1);
    EXPECT_EQ(count_of(gui_log(), "screen call system_wifi_select("), reports); // the state stays
    tell_peer("send md_keyctrl 4");
    EXPECT_TRUE(kztest::waitUntil([&] { return sent30() == 2; }, kHang)) << "the toggle works again";
    EXPECT_EQ(stop_gui(), 0);
}
