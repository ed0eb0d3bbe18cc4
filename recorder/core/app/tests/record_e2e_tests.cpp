// End to end: the built kz_dashcam records under a root laid out as
// `make run` lays it out, with the storage peer module and the interface peer
// program, the platform clock sped up. Loop files appear in the folders of
// the card's folder configuration, the index has a row for each with its
// allocated size and its times, each file opens in ffprobe with video and
// AAC of the configured length and decodes without an error, and SIGTERM
// leaves the last files closed and indexed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";

std::vector<std::string> mp4s(const std::string &dir) { return e2e::filesOf(dir, ".mp4"); }

// Whether a recording's first index has reached the card: its movie header
// follows the file type box (the file's first 40 bytes read).
bool indexed(const std::string &path)
{
    char head[40];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? pread(fd, head, sizeof head, 0) : -1;
    if (fd >= 0)
        close(fd);
    return n == ssize_t(sizeof head) && memcmp(head + 28, "moov", 4) == 0 && memcmp(head + 36, "mvhd", 4) == 0;
}

using e2e::spawnTo;

// Waits for the child to end (no bound: the test's time-out is the limit).
int waitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The sanitizer's reports in a program's output, or its last lines.
std::string sanitizerReport(const std::string &out)
{
    size_t at = out.find("WARNING: ThreadSanitizer");
    if (at == std::string::npos)
        at = out.find("ERROR: AddressSanitizer");
    if (at == std::string::npos)
        at = out.find("ERROR: LeakSanitizer");
    return at == std::string::npos ? e2e::lastLines(out, 40) : out.substr(at, 20000);
}

// The root as `make run` lays it out, with the address sanitizer's leak
// check on at the recorder's exit (the test's suppressions name only the
// outside libraries that keep memory no call frees): a leak of the recorder
// ends it with the sanitizer's failure status, which the cases check.
bool layOut(const kztest::TempRoot &root, std::string *why)
{
    if (!e2e::layOutRoot(root, why))
        return false;
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    return true;
}

double number(const std::string &text)
{
    return text.empty() ? -1.0 : atof(text.c_str());
}

// Whether ffprobe decodes pictures of a card file as the MP4 recording it is
// (a file without its head may still pass for a raw stream: that is no
// recording anyone can play).
bool playable(const std::string &path)
{
    const std::string probe = "ffprobe -v error -of default=nw=1:nk=1 ";
    std::string format = kztest::run(probe + "-show_entries format=format_name '" + path + "' 2>/dev/null");
    std::string frames = kztest::run(probe + "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames '" +
                                     path + "' 2>/dev/null");
    return format.find("mp4") != std::string::npos && atoi(frames.c_str()) > 0;
}

// After a stop: every row names its file and (where it has one) its twin,
// and every file in the loop folders has a row and plays.
void expectEveryFileRowedAndPlayable(const kztest::TempRoot &root)
{
    std::string rows = kztest::run("sqlite3 -separator ' ' '" + root.path("/mnt/sd/file.db") +
                                   "' 'select fileName, fileHideName from filetable'");
    std::vector<std::string> named;
    for (size_t at = 0, nl; (nl = rows.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = rows.substr(at, nl - at);
        const size_t sp = line.find(' ');
        const std::string main = line.substr(0, sp);
        named.push_back(main);
        if (sp != std::string::npos)
            named.push_back(line.substr(sp + 1));
        EXPECT_EQ(access(root.path(main).c_str(), F_OK), 0) << main << " has a row but no file";
    }
    for (const std::string &dir : {std::string("/mnt/sd/NORMAL/F"), std::string("/mnt/sd/NORMAL/.s_F")})
        for (const std::string &f : mp4s(root.path(dir))) {
            const std::string card = dir + "/" + f;
            EXPECT_NE(std::find(named.begin(), named.end(), card), named.end()) << card << " has no row";
            EXPECT_TRUE(playable(root.path(card))) << card << " does not play";
        }
}

} // namespace

TEST(RecordingEndToEnd, LoopFilesIndexedPlayableAndClosedAtSigterm)
{
#if KZ_TEST_EMULATED
    // Under user-mode emulation the whole recorder (the simulated camera's
    // pictures, the image-processing groups, the display and the software
    // encoders) runs many times slower than the camera's rate, so loop files
    // of the configured length cannot be recorded there.
    GTEST_SKIP() << "the emulated recorder cannot keep the camera's rate";
#endif
    kztest::TempRoot root;
    std::string why;
    ASSERT_TRUE(layOut(root, &why)) << why;

    // The phone-app server's port 80 on a port of this test alone.
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    const std::string http = "http://127.0.0.1:" + std::to_string(kz_tcp_port(80));

    pid_t rec = spawnTo(kBin + "kz_dashcam", root.path("/out.txt"));
    ASSERT_GT(rec, 0);
    pid_t ui = spawnTo(kBin + "kz_ui_peer", root.path("/ui.txt"));
    ASSERT_GT(ui, 0);
    unsetenv("KZ_CLOCK_SPEED");
    unsetenv("KZ_MD_CONFIG_SETTINGS");

    // Two loop files closed, and a third one well under way (its first
    // seconds of sound and pictures on the card: its first index there; a
    // file written beyond its first 256 KiB may still hold no picture, and
    // a recording stopped before its first picture leaves no file).
    const std::string front = root.path("/mnt/sd/NORMAL/F");
    const std::string twins = root.path("/mnt/sd/NORMAL/.s_F");
    std::string died;
    bool three = e2e::waitWhileRunning(
        rec, root.path("/out.txt"),
        [&] {
            std::vector<std::string> f = mp4s(front);
            return f.size() >= 3 && indexed(front + "/" + f[2]);
        },
        900000, &died);
    EXPECT_EQ(died, "") << "the recorder";
    // The phone app lists the loop folder through the server (the folders
    // the index made and the files the writer made are readable by others,
    // as on the card's FAT mount) and fetches a closed file; the server's
    // root expands to an empty name, which has no file to serve.
    std::vector<std::string> closed = mp4s(front);
    std::string listing = kztest::run("curl -s -w '\n%{http_code}' '" + http + "/mnt/sd/NORMAL/F/'");
    std::string clip = three ? kztest::run("curl -s -o /dev/null -w '%{http_code} %{size_download}' '" + http +
                                           "/mnt/sd/NORMAL/F/" + closed[0] + "'")
                             : "";
    std::string top = kztest::run("curl -s -w '\n%{http_code}' '" + http + "/'");
    kill(rec, SIGTERM);
    int recStatus = waitExit(rec);
    kill(ui, SIGTERM);
    waitExit(ui);
    std::string recOut = kztest::readFile(root.path("/out.txt"));
    ASSERT_TRUE(three) << kztest::readFile(root.path("/ui.txt")) << recOut.substr(recOut.size() > 20000 ? recOut.size() - 20000 : 0);
    // a sanitizer's report ends it with the sanitizer's failure status
    EXPECT_TRUE(WIFEXITED(recStatus) && WEXITSTATUS(recStatus) == 0) << recStatus << "\n" << sanitizerReport(recOut);
    EXPECT_NE(recOut.find("Module kz_media_md uninitialized."), std::string::npos);
    std::string ui_ = kztest::readFile(root.path("/ui.txt"));
    EXPECT_NE(ui_.find("recv md_storage -> md_ui id 70"), std::string::npos) << ui_;
    EXPECT_NE(ui_.find("recv md_media -> md_ui id 210"), std::string::npos) << ui_;

    EXPECT_EQ(listing.substr(listing.rfind('\n') + 1), "200") << listing;
    EXPECT_NE(listing.find("Index of /mnt/sd/NORMAL/F/"), std::string::npos) << listing;
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NE(listing.find("<a href=\"/mnt/sd/NORMAL/F/" + closed[i] + "\">" + closed[i] + "</a>"),
                  std::string::npos)
            << listing;
    struct stat cs;
    ASSERT_EQ(stat((front + "/" + closed[0]).c_str(), &cs), 0);
    EXPECT_EQ(clip, "200 " + std::to_string(cs.st_size));
    EXPECT_EQ(top.substr(top.rfind('\n') + 1), "500") << top;
    EXPECT_NE(top.find("There was an unusual problem serving the requested URL '/'."), std::string::npos) << top;

    const std::string db = root.path("/mnt/sd/file.db");
    std::vector<std::string> files = mp4s(front);
    ASSERT_GE(files.size(), 3u);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i];
        SCOPED_TRACE(name);
        const bool last = i + 1 == files.size();
        const std::string path = front + "/" + name;
        // Its row: allocated size, start and end time (the last one too:
        // SIGTERM closed it).
        std::string row = kztest::run("sqlite3 -separator ' ' '" + db +
                                      "' \"select fileSize, fileStartTime, fileEndTime, fileHideName from filetable"
                                      " where fileName = '/mnt/sd/NORMAL/F/" + name + "'\"");
        long long size = 0, start = 0, end = 0;
        char hide[320] = {0};
        ASSERT_EQ(sscanf(row.c_str(), "%lld %lld %lld %319s", &size, &start, &end, hide), 4) << row;
        EXPECT_GT(size, 0);
        // The twin's first head brings the row's times: a last file whose
        // twin the stop came before has none.
        const bool twinless = last && mp4s(twins).size() != files.size();
        if (!twinless) {
            EXPECT_GT(start, 0);
        }
        // the first file ends at the first period boundary, which can come
        // within the second recording began, and the last may be cut within
        // its first second
        if (i > 0 && !last)
            EXPECT_GT(end, start);
        else
            EXPECT_GE(end, start);
        EXPECT_EQ(std::string(hide), "/mnt/sd/NORMAL/.s_F/" + name);
        // the last one's twin is gone only when the stop came before the sub
        // stream switched to it (nothing was written into it)
        if (!twinless) {
            EXPECT_EQ(access((twins + "/" + name).c_str(), R_OK), 0);
        }

        const std::string probe = "ffprobe -v error -of default=nw=1:nk=1 ";
        std::string video = kztest::run(probe + "-select_streams v:0 -show_entries stream=codec_type '" + path + "'");
        std::string audio = kztest::run(probe + "-select_streams a:0 -show_entries stream=codec_name '" + path + "'");
        EXPECT_EQ(video, "video\n");
        EXPECT_EQ(audio, "aac\n");
        double dur = number(kztest::run(probe + "-select_streams v:0 -show_entries stream=duration '" + path + "'"));
        if (i > 0 && !last) {
            // A whole loop file spans the configured 60 s (the first one ends
            // at the first period boundary after recording began); a loaded
            // host may drop pictures, which shortens the video track a little,
            // and writes a file's last pictures late, which moves its row's
            // end time on by as much as the host lags: the track's length is
            // what bounds the file. The row's times are taken when the
            // file is opened and closed: a host that is behind at a file's
            // start, by as much as the encoders' cache holds (8 s of
            // pictures, beyond which they are dropped), makes the row that
            // much shorter than its track.
            EXPECT_GE(end - start, (long long)dur - 8 - 1);
            EXPECT_GT(dur, 50.0);
            EXPECT_LT(dur, 63.0);
        } else {
            EXPECT_GT(dur, 0.0);
            EXPECT_LT(dur, 63.0);
        }
        int st = 0;
        // Decoded with the file's own time base: a loaded host drops
        // pictures, and their uneven spacing must not be rounded onto a
        // guessed frame rate, where neighbours would share a time.
        std::string errors =
            kztest::run("ffmpeg -v error -nostdin -i '" + path + "' -enc_time_base -1 -f null - 2>&1", &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(errors, "");
    }
    // The stop came just after a loop switch, once the new file's first
    // index reached the card: the twins play too, and every row has its file.
    expectEveryFileRowedAndPlayable(root);
}

namespace {

// A moment in a new recording file's first seconds: `ready` looks at its
// main file and its twin.
struct Moment {
    const char *when;
    bool (*ready)(const std::string &main, const std::string &twin);
};

bool firstIndexOnCard(const std::string &main, const std::string &twin) { return indexed(main) || indexed(twin); }

} // namespace

// Power cuts (SIGKILL of the recorder and the interface) in a new recording's
// first seconds, in one card: the moment its first index reaches the card
// (before the row may know of it) and once it plays. Each restart mounts the
// card as it was left: nothing that played before is deleted by it; at the
// end every row has its file.
TEST(RecordingEndToEnd, PowerCutsDeleteNothingPlayable)
{
#if KZ_TEST_EMULATED
    GTEST_SKIP() << "the emulated recorder cannot keep the camera's rate";
#endif
    kztest::TempRoot root;
    std::string why;
    ASSERT_TRUE(layOut(root, &why)) << why;
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    const std::string front = root.path("/mnt/sd/NORMAL/F"), twins = root.path("/mnt/sd/NORMAL/.s_F");
    const Moment cuts[] = {
        {"first index on the card", firstIndexOnCard},
        {"the new file plays", [](const std::string &m, const std::string &) { return indexed(m) && playable(m); }},
    };
    const size_t n = sizeof cuts / sizeof cuts[0];
    std::vector<std::string> played; // playable before the last cut
    for (size_t i = 0; i <= n; ++i) {
        const bool last = i == n;
        SCOPED_TRACE(last ? "the last restart" : std::string("cut at: ") + cuts[i].when);
        const std::string out = root.path("/out" + std::to_string(i) + ".txt");
        const std::vector<std::string> before = mp4s(front);
        pid_t rec = spawnTo(kBin + "kz_dashcam", out);
        ASSERT_GT(rec, 0);
        pid_t ui = spawnTo(kBin + "kz_ui_peer", root.path("/ui" + std::to_string(i) + ".txt"));
        ASSERT_GT(ui, 0);
        std::string died;
        EXPECT_TRUE(e2e::waitWhileRunning(
            rec, out, [&] { return kztest::readFile(out).find("card index mounted") != std::string::npos; }, 600000,
            &died))
            << died;
        // the mount has run: whatever played is still there
        for (const std::string &f : played)
            EXPECT_EQ(access(f.c_str(), F_OK), 0) << f << " played before the restart";
        if (!last) {
            EXPECT_TRUE(e2e::waitWhileRunning(
                rec, out,
                [&] {
                    std::vector<std::string> now = mp4s(front);
                    return now.size() > before.size() && cuts[i].ready(front + "/" + now.back(), twins + "/" + now.back());
                },
                600000, &died))
                << died;
        }
        kill(rec, last ? SIGTERM : SIGKILL);
        kill(ui, SIGKILL);
        int recStatus = waitExit(rec);
        waitExit(ui);
        if (last) {
            EXPECT_TRUE(WIFEXITED(recStatus) && WEXITSTATUS(recStatus) == 0)
                << recStatus << "\n" << sanitizerReport(kztest::readFile(out));
            break;
        }
        played.clear();
        for (const std::string &dir : {front, twins})
            for (const std::string &f : mp4s(dir))
                if (playable(dir + "/" + f))
                    played.push_back(dir + "/" + f);
        if (HasFailure())
            return;
    }
    EXPECT_FALSE(played.empty()) << "the last cut left a file that played";
    // every row has its file
    std::string rows = kztest::run("sqlite3 '" + root.path("/mnt/sd/file.db") + "' 'select fileName from filetable'");
    size_t count = 0;
    for (size_t at = 0, nl; (nl = rows.find('\n', at)) != std::string::npos; at = nl + 1, ++count)
        EXPECT_EQ(access(root.path(rows.substr(at, nl - at)).c_str(), F_OK), 0) << rows.substr(at, nl - at);
    EXPECT_GE(count, 1u);
}

// SIGTERM as soon as a loop switch has put the new file's pair on the card
// (one stream may not have switched yet): every file in the loop folders
// has a row and plays, and every row has its file. (The stop once the new
// file's first index has reached the card is the loop-files case's.)
TEST(RecordingEndToEnd, AStopAsTheNewPairReachesTheCardLeavesEveryFilePlayable)
{
#if KZ_TEST_EMULATED
    GTEST_SKIP() << "the emulated recorder cannot keep the camera's rate";
#endif
    kztest::TempRoot root;
    std::string why;
    ASSERT_TRUE(layOut(root, &why)) << why;
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    const std::string front = root.path("/mnt/sd/NORMAL/F"), twins = root.path("/mnt/sd/NORMAL/.s_F");
    const std::string out = root.path("/stop.txt");
    // the recording's first file, then the one the loop switches to
    const size_t want = 2;
    pid_t rec = spawnTo(kBin + "kz_dashcam", out);
    ASSERT_GT(rec, 0);
    pid_t ui = spawnTo(kBin + "kz_ui_peer", root.path("/stopui.txt"));
    ASSERT_GT(ui, 0);
    std::string died;
    EXPECT_TRUE(e2e::waitWhileRunning(
        rec, out, [&] { return mp4s(front).size() >= want || mp4s(twins).size() >= want; }, 600000, &died))
        << died;
    kill(rec, SIGTERM);
    int recStatus = waitExit(rec);
    kill(ui, SIGTERM);
    waitExit(ui);
    EXPECT_TRUE(WIFEXITED(recStatus) && WEXITSTATUS(recStatus) == 0)
        << recStatus << "\n" << sanitizerReport(kztest::readFile(out));
    expectEveryFileRowedAndPlayable(root);
    EXPECT_GE(mp4s(front).size(), want - 1);
}

// A used card whose index cannot be set aside: every name a damaged index
// would move to is held by a folder with files, and in the second row the
// index's own name too. The card is mounted all the same (message 70, never
// 71) and recording starts at once: a new loop file's first index reaches
// the card and the file plays. The damaged index gives way to a new one on
// the card; a folder in the index's place stays, and the index is kept in
// memory, rebuilt from the folders.
TEST(RecordingEndToEnd, ACardWhoseIndexCannotBeSetAsideStillRecords)
{
#if KZ_TEST_EMULATED
    GTEST_SKIP() << "the emulated recorder cannot keep the camera's rate";
#endif
    kztest::TempRoot root;
    std::string why;
    ASSERT_TRUE(layOut(root, &why)) << why;
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    const std::string front = root.path("/mnt/sd/NORMAL/F");
    struct Case {
        const char *what;
        bool damage;        // a damaged index, every other name taken
        bool indexIsFolder; // the index's own name taken too
    };
    const Case cases[] = {
        {"a fresh card, formatted", false, false},
        {"a damaged index, every other name taken", true, false},
        {"the index's own name and every other taken", true, true},
    };
    std::vector<std::string> taken = {"/mnt/sd/file.db.bad", "/mnt/sd/file.db.bad.1"};
    for (int n = 2; n <= 9; ++n)
        taken.push_back("/mnt/sd/file.db.bad." + std::to_string(n));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.damage) {
            const std::string db = root.path("/mnt/sd/file.db");
            kztest::run("rm -rf '" + db + "' '" + db + "-journal' '" + db + "-wal' '" + db + "-shm'");
            for (const std::string &t : taken)
                root.write(t + "/kept", "k");
            if (c.indexIsFolder)
                root.write("/mnt/sd/file.db/kept", "k");
            else
                root.write("/mnt/sd/file.db", std::string(8192, 'n'));
        }
        const std::vector<std::string> before = mp4s(front);
        const std::string out = root.path("/out" + std::to_string(i) + ".txt");
        const std::string uiPath = root.path("/ui" + std::to_string(i) + ".txt");
        pid_t rec = spawnTo(kBin + "kz_dashcam", out);
        ASSERT_GT(rec, 0);
        pid_t ui = spawnTo(kBin + "kz_ui_peer", uiPath);
        ASSERT_GT(ui, 0);
        std::string died;
        EXPECT_TRUE(e2e::waitWhileRunning(
            rec, out, [&] { return kztest::readFile(out).find("card index ") != std::string::npos; }, 600000, &died))
            << died;
        const auto mounted = std::chrono::steady_clock::now();
        std::string made;
        if (c.damage) {
            EXPECT_TRUE(e2e::waitWhileRunning(
                rec, out,
                [&] {
                    std::vector<std::string> now = mp4s(front);
                    if (now.size() <= before.size() || !indexed(front + "/" + now.back()))
                        return false;
                    made = now.back();
                    return true;
                },
                600000, &died))
                << died;
            printf("%s: first index of the new loop file on the card %.2f s after the mount\n", c.what,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - mounted).count());
        }
        kill(rec, SIGTERM);
        int recStatus = waitExit(rec);
        kill(ui, SIGTERM);
        waitExit(ui);
        const std::string recOut = kztest::readFile(out), uiOut = kztest::readFile(uiPath);
        EXPECT_TRUE(WIFEXITED(recStatus) && WEXITSTATUS(recStatus) == 0) << recStatus << "\n" << sanitizerReport(recOut);
        EXPECT_NE(recOut.find("card index mounted"), std::string::npos) << e2e::lastLines(recOut, 40);
        EXPECT_EQ(uiOut.find("recv md_storage -> md_ui id 71"), std::string::npos) << uiOut;
        if (!c.damage) {
            if (HasFailure())
                return;
            continue;
        }
        EXPECT_NE(uiOut.find("recv md_storage -> md_ui id 70"), std::string::npos) << uiOut;
        ASSERT_FALSE(made.empty());
        EXPECT_TRUE(playable(front + "/" + made)) << made;
        for (const std::string &t : taken)
            EXPECT_EQ(root.read(t + "/kept"), "k") << t;
        if (c.indexIsFolder) {
            EXPECT_EQ(root.read("/mnt/sd/file.db/kept"), "k");
            EXPECT_NE(recOut.find("index kept in memory"), std::string::npos);
        } else {
            // a new index on the card, with the recording's row
            EXPECT_EQ(kztest::run("sqlite3 '" + root.path("/mnt/sd/file.db") +
                                  "' \"select count(*) from filetable where fileName = '/mnt/sd/NORMAL/F/" + made +
                                  "'\""),
                      "1\n");
        }
        if (HasFailure())
            return;
    }
}
