// End to end: the built kz_dashcam and the built kz_dashcam_gui together
// under a root laid out as `make run` lays it out (scripts/layout-root), the
// recorder's platform clock sped up, the interface driven by its keys
// through the key module (kz_gui_key). Within one start: a loop recording of
// this run is played from the interface's album, its pictures reach the
// display (read back through the video output's capture control) and the
// interface hears the play and its end (208); a prompt the interface asks
// for then sounds on the speaker; the phone-app server lists the card.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "kz_root.h"
#include "kz_test.h"
#include "kz_velarn_testing.h"

namespace {

using e2e::filesOf;
using e2e::spawnTo;

const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";
constexpr int kLong = 600000; // failure limit of a wait (no bound on success)

void stopProgram(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st = 0;
    if (!kztest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 60000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
}

off_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

size_t countOf(const std::string &text, const std::string &what, size_t from = 0)
{
    size_t n = 0;
    for (size_t p = text.find(what, from); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The camera's picture numbers of a recording's video frames, decoded by
// ffmpeg and scaled to the display's 960 x 540 (-1 for an unreadable one).
// Every frame with the file's own time base: a loaded host drops pictures,
// and their uneven spacing must not be rounded onto a frame rate, where
// neighbours would share a time and one of them be lost.
std::vector<int64_t> recordedNumbers(const std::string &path, const std::string &work)
{
    const std::string raw = work + "/frames.gray";
    int st = -1;
    kztest::run("ffmpeg -nostdin -v error -i '" + path +
                    "' -fps_mode passthrough -enc_time_base -1 -vf scale=960:540 -f rawvideo -pix_fmt gray -y '" + raw +
                    "'",
                &st);
    std::vector<int64_t> out;
    if (st != 0)
        return out;
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> y(960 * 540);
    while (in.read(reinterpret_cast<char *>(y.data()), std::streamsize(y.size())))
        out.push_back(kz_velarn_read_counter(y.data(), 960, 540, 960));
    unlink(raw.c_str());
    return out;
}

// The picture number of a picture the display sent to the panel (a PGM of
// its luma): the panel is portrait, the display turned the 960 x 540 picture
// a quarter onto it, so upright (x, y) is the sent picture's (y, 959 - x).
// -1 when the picture shows no number (black, or not the camera's).
int64_t shownNumber(const std::string &pgm)
{
    std::string data = kztest::readFile(pgm);
    unsigned w = 0, h = 0;
    int head = 0;
    if (sscanf(data.c_str(), "P5 %u %u 255%n", &w, &h, &head) != 2 || head <= 0)
        return -1;
    const size_t at = size_t(head) + 1;
    if (w != 540 || h != 960 || data.size() != at + size_t(w) * h)
        return -1;
    std::vector<uint8_t> up(960 * 540);
    for (uint32_t y = 0; y < 540; ++y)
        for (uint32_t x = 0; x < 960; ++x)
            up[size_t(y) * 960 + x] = uint8_t(data[at + size_t(959 - x) * w + y]);
    return kz_velarn_read_counter(up.data(), 960, 540, 960);
}

// The lines of `text` from position `from` on that contain one of `words`.
std::string linesWith(const std::string &text, size_t from, const std::vector<std::string> &words)
{
    std::string out;
    size_t at = std::min(from, text.size());
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        for (const std::string &w : words)
            if (line.find(w) != std::string::npos) {
                out += line;
                break;
            }
        at = end;
    }
    return out;
}

// Frames of ADTS AAC in a prompt file (0 when it is not ADTS throughout).
size_t adtsFrames(const std::string &data)
{
    size_t at = 0, n = 0;
    while (at + 7 <= data.size()) {
        const uint8_t *h = reinterpret_cast<const uint8_t *>(data.data() + at);
        const size_t len = ((h[3] & 3u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || len < 7)
            return 0;
        at += len;
        ++n;
    }
    return at == data.size() ? n : 0;
}

} // namespace

TEST(InterfaceEndToEnd, AlbumPlaysARecordingOfTheRunThenAPromptSoundsAndThePhoneAppListsTheCard)
{
#if KZ_TEST_EMULATED
    // Under user-mode emulation the recorder cannot record at the camera's
    // rate, nor decode its 1920 x 1080 H.265 recording for the display in
    // any useful time: this case needs the codecs' real-time throughput.
    GTEST_SKIP() << "the emulated recorder cannot record and decode at the camera's rate";
#endif
    kztest::TempRoot root;
    std::string why;
    ASSERT_TRUE(e2e::layOutRoot(root, &why)) << why;
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    const std::string http = "http://127.0.0.1:" + std::to_string(kz_tcp_port(80));

    const std::string logPath = root.path("/tmp/kz_dashcam.log"), guiPath = root.path("/tmp/kz_dashcam_gui.log");
    // The application log moves itself aside to ".old" when it grows past its
    // limit: the two together hold the run's recent lines.
    auto log = [&] { return kztest::readFile(logPath + ".old") + kztest::readFile(logPath); };
    auto guiLog = [&] { return kztest::readFile(guiPath); };
    pid_t rec = spawnTo(kBin + "kz_dashcam", root.path("/out.txt"));
    ASSERT_GT(rec, 0);
    // As scripts/run starts it: once the recorder's display set the
    // framebuffer's geometry. The interface keeps the real clock, so its
    // play controls stay up for their full 5 s after a key.
    bool fb = kztest::waitUntil(
        [&] {
            std::string l = log();
            return l.find("Initialize frame buffer") != std::string::npos ||
                   l.find("Graphic Layer is not enabled") != std::string::npos;
        },
        kLong);
    unsetenv("KZ_CLOCK_SPEED");
    pid_t gui = fb ? spawnTo(kBin + "kz_dashcam_gui", root.path("/gui.txt")) : -1;
    unsetenv("KZ_MD_CONFIG_SETTINGS");
    struct Stop {
        pid_t &gui, &rec;
        ~Stop()
        {
            stopProgram(gui);
            stopProgram(rec);
        }
    } stop{gui, rec};
    ASSERT_TRUE(fb) << log();
    ASSERT_GT(gui, 0);

    // Waits for a line of the interface's log after position `from`.
    auto waitGui = [&](const std::string &text, size_t from = 0) {
        bool ok = kztest::waitUntil([&] { return guiLog().find(text, from) != std::string::npos; }, kLong);
        EXPECT_TRUE(ok) << "the interface never logged: " << text;
        return ok;
    };
    // Presses key k (0 back, 1 previous, 2 next, 3 confirm) as the key module
    // does and waits until the interface has received it; returns where the
    // interface's log stood before.
    auto key = [&](int k) {
        const std::string got = "ipc_receive: md_keyctrl->md_ui:" + std::to_string(k + 1) + " ";
        const std::string before = guiLog();
        int st = 0;
        std::string msg = kztest::run(kztest::programCommand(kBin + "kz_gui_key", {std::to_string(k)}) + " 2>&1", &st);
        EXPECT_EQ(st, 0) << msg;
        EXPECT_TRUE(kztest::waitUntil([&] { return countOf(guiLog(), got) > countOf(before, got); }, kLong))
            << "key " << k;
        return before.size();
    };

    // Home, the card ready and loop recording under way; the newest loop
    // file holds its first pictures (1 MB: a second of the main stream on an
    // idle host, several pictures on a loaded one).
    ASSERT_TRUE(waitGui("screen call home_filming_state(1)"))
        << log().substr(log().size() > 8000 ? log().size() - 8000 : 0);
    const std::string front = root.path("/mnt/sd/NORMAL/F");
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<std::string> f = filesOf(front, ".mp4");
            return !f.empty() && fileSize(front + "/" + f.back()) > 1024 * 1024;
        },
        kLong));

    // ---- (a) the album plays the recording -------------------------------
    // The album key, its tip confirmed: filming stops (the file is closed
    // and indexed) and the album opens; the recordings' tab lists the newest
    // file first.
    size_t at = key(2);
    ASSERT_TRUE(waitGui("album tip shown", at));
    at = key(3);
    ASSERT_TRUE(waitGui("screen call album_show()", at));
    // Filming stops a moment after the album opens: a loaded host may still
    // begin the next loop file before it does. The newest file, once it is
    // closed in the index, is the one the list shows first.
    std::string clip, cardPath;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = filesOf(front, ".mp4").back();
            cardPath = "/mnt/sd/NORMAL/F/" + clip;
            std::string end =
                kztest::run("sqlite3 -cmd '.timeout 60000' '" + root.path("/mnt/sd/file.db") +
                            "' \"select fileEndTime from filetable where fileName = '" + cardPath + "'\"");
            return atoll(end.c_str()) > 0 && filesOf(front, ".mp4").back() == clip;
        },
        kLong))
        << cardPath << " was not closed";
    at = key(3);
    ASSERT_TRUE(waitGui("screen call dispaly_thumbnail_list(\"{\"Sum\":", at));
    {
        const std::string g = guiLog();
        const std::string entry = "{\"FileName\":\"";
        const size_t e = g.find(entry, at);
        ASSERT_NE(e, std::string::npos) << g.substr(at);
        EXPECT_EQ(g.compare(e + entry.size(), cardPath.size() + 1, cardPath + "\""), 0)
            << "the list does not show the newest recording " << cardPath << " first: " << g.substr(e, 200);
    }
    const std::vector<int64_t> recorded = recordedNumbers(front + "/" + clip, root.dir());
    ASSERT_FALSE(recorded.empty()) << clip;
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_TRUE(recorded[i] >= 0 && (i == 0 || recorded[i] > recorded[i - 1]))
            << "the recording's pictures are not the camera's in order: " << ::testing::PrintToString(recorded);

    // Play it: the display's pictures from the key on are saved, at most 40.
    const std::string capture = root.path("/.host/vo_capture");
    root.write("/.host/vo_capture", "40\n");
    const size_t logAt = log().size();
    at = key(3);
    const std::string played = "playback_video_status(\"{\"status\":1}\"";
    const std::string ended = "playback_video_status(\"{\"status\":3}\"";
    const std::string failed = "playback_video_status(\"{\"status\":4}\"";
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::string g = guiLog();
            return g.find(played, at) != std::string::npos || g.find(failed, at) != std::string::npos;
        },
        kLong));
    {
        std::string g = guiLog(), l = log();
        const std::string playLines = linesWith(l, logAt, {"PlayBack", "Player", "OnPlayStart", "vdec"});
        ASSERT_NE(g.find(played, at), std::string::npos) << "208 reported no play; the recorder's log says:\n"
                                                         << playLines;
        // The first request of this path in the run (a rotation of the log
        // may have moved the text before it). The media module logs it once
        // its start request to the player returns, which may be after the
        // player's own 208 has reached the interface.
        const std::string request = "Receive start play request: " + cardPath + ".";
        EXPECT_TRUE(kztest::waitUntil([&] { return log().find(request) != std::string::npos; }, kLong))
            << request << "\n"
            << playLines;
    }
    const size_t playAt = guiLog().find(played, at);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::string g = guiLog();
            return g.find(ended, playAt) != std::string::npos || g.find(failed, playAt) != std::string::npos;
        },
        kLong));
    EXPECT_EQ(guiLog().find(failed, playAt), std::string::npos)
        << "the player reported a failure after the play:\n"
        << linesWith(log(), logAt, {"PlayBack", "Player", "vdec"});
    ASSERT_EQ(unlink(capture.c_str()), 0);

    // What the display showed: the camera's numbers of the saved pictures,
    // in the order the panel took them. Before the play's first picture the
    // live camera or a black picture may still show; from the recording's
    // first picture on, every picture is one of the recording's in its
    // order (a loaded host may leave some out, never the first).
    std::vector<std::string> shots = filesOf(root.path("/.host/vo_capture.d"), ".pgm");
    std::vector<int64_t> shown;
    for (const std::string &s : shots)
        shown.push_back(shownNumber(root.path("/.host/vo_capture.d/" + s)));
    const std::string shownText = ::testing::PrintToString(shown) + " of " + ::testing::PrintToString(recorded);
    auto first = std::find(shown.begin(), shown.end(), recorded.front());
    ASSERT_NE(first, shown.end()) << "the recording's first picture never reached the display: " << shownText;
    size_t next = 0;
    int pictures = 0;
    for (auto it = first; it != shown.end(); ++it) {
        auto found = std::find(recorded.begin() + long(next), recorded.end(), *it);
        ASSERT_NE(found, recorded.end()) << "shown " << *it << " is not the recording's next picture: " << shownText;
        next = size_t(found - recorded.begin()) + 1;
        ++pictures;
    }
    EXPECT_GE(pictures, std::min<int>(2, int(recorded.size()))) << shownText;

    // ---- (b) a prompt sounds ---------------------------------------------
    // Back from the ended play (a key first shows the controls the screen
    // hid): the player stops and gives the speaker up. A key that shows
    // nothing and leaves nothing (seen once on a loaded host: only its
    // button sound) is pressed again, as its user would.
    size_t stopAt = std::string::npos;
    const size_t stopLog = log().size();
    for (int i = 0; i < 10 && stopAt == std::string::npos; ++i) {
        const size_t before = key(0);
        (void)kztest::waitUntil(
            [&] {
                std::string g = guiLog();
                return g.find("ctrl->md_media:205", before) != std::string::npos ||
                       g.find("play controls shown", before) != std::string::npos;
            },
            30000);
        stopAt = guiLog().find("ctrl->md_media:205", before);
    }
    ASSERT_NE(stopAt, std::string::npos) << "the play screen was never left";
    ASSERT_TRUE(
        kztest::waitUntil([&] { return log().find("Stop player success.", stopLog) != std::string::npos; }, kLong));
    // The list's back key: its button prompt, whose every frame (1,024
    // samples of 16-bit stereo) the speaker takes, give or take the frame
    // the decoder holds back.
    const std::string speaker = root.path("/.host/alsa/pcmC0D0p.raw");
    const off_t before = std::max<off_t>(0, fileSize(speaker));
    const std::string request = "Receive audio start play request: /opt/dashcam/sounds/audo_button.aac.";
    const size_t promptLog = log().size();
    key(0);
    ASSERT_TRUE(kztest::waitUntil([&] { return log().find(request, promptLog) != std::string::npos; }, kLong))
        << linesWith(log(), promptLog, {"PlayBack", "OnPromptPlay", "AudFilPlayer"});
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::string l = log();
            size_t r = l.find(request, promptLog);
            return r != std::string::npos && l.find("Set mute: 1", r) != std::string::npos;
        },
        kLong))
        << "the prompt never ended:\n"
        << linesWith(log(), promptLog, {"PlayBack", "AudFilPlayer", "AStreamOut"});
    const size_t frames = adtsFrames(root.read("/opt/dashcam/sounds/audo_button.aac"));
    ASSERT_GT(frames, 0u);
    const off_t grown = fileSize(speaker) - before;
    EXPECT_NEAR(double(grown), double(frames) * 4096, 4096) << frames << " frames";
    std::string pcm = kztest::readFile(speaker);
    int peak = 0;
    for (size_t i = size_t(before); i + 2 <= pcm.size(); i += 2) {
        int16_t v;
        memcpy(&v, pcm.data() + i, 2);
        peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_GT(peak, 1000) << "the prompt is silent";

    // ---- (c) the phone app lists the card --------------------------------
    std::string card = kztest::run("curl -s -w '\n%{http_code}' '" + http + "/mnt/sd/'");
    std::string loops = kztest::run("curl -s -w '\n%{http_code}' '" + http + "/mnt/sd/NORMAL/F/'");
    EXPECT_EQ(card.substr(card.rfind('\n') + 1), "200") << card;
    EXPECT_NE(card.find("<a href=\"/mnt/sd/NORMAL/\">"), std::string::npos) << card;
    EXPECT_EQ(loops.substr(loops.rfind('\n') + 1), "200") << loops;
    EXPECT_NE(loops.find("<a href=\"" + cardPath + "\">" + clip + "</a>"), std::string::npos) << loops;
}
