// The demo end to end under a temporary root, with an interface client on
// the IPC link: the camera plugged, rear loop files that ffprobe reads and
// the index holds, a rear photo that exiftool reads, 223 and then 224.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kz_msg.h"
#include "kz_test.h"

namespace {

// The link callback and the test body share a list of message ids. The callback fills it under the
// mutex while the body blocks on the demo running as a separate program. Once the link is closed,
// the body checks the ids, then picks the file paths out of the demo's printed output and hands
// them to ffprobe, sqlite3 and exiftool.
std::mutex g_mu;
std::vector<uint32_t> g_ids;

int onMsg(const char *src, const char *, uint32_t id, void *, int)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (src && std::string(src) == "md_media")
        g_ids.push_back(id);
    return 0;
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

TEST(RearCamDemo, PlugsRecordsPhotographsAndUnplugs)
{
    kztest::TempRoot root;
    // The client must be running before the demo starts, because both ids are sent during its run
    // and nothing here asks for them again.
    ASSERT_GE(msg_init_client("ipc:///tmp/pair1.ipc", onMsg), 0);
    ASSERT_GE(msg_run(), 0);
    int st = 0;
    const std::string out =
        kztest::run(kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_rearcam_demo", {"6"}) + " 2>&1", &st);
    msg_uninit();
    // On failure only the last 4000 characters are shown: 5000 characters of output are printed
    // from offset 1000.
    ASSERT_EQ(st, 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    {
        std::lock_guard<std::mutex> g(g_mu);
        ASSERT_GE(g_ids.size(), 2u);
        std::vector<uint32_t> rear;
        for (uint32_t id : g_ids)
            if (id == 223 || id == 224)
                rear.push_back(id);
        // Equality also rejects repeats and reversed order, so 223, 224, 223 fails.
        EXPECT_EQ(rear, (std::vector<uint32_t>{223, 224}));
    }
    std::vector<std::string> videos, photos;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("file: ", 0) != 0)
            continue;
        std::string f = line.substr(6);
        (f.size() > 4 && f.compare(f.size() - 4, 4, ".jpg") == 0 ? photos : videos).push_back(f);
    }
    ASSERT_FALSE(videos.empty()) << out;
    ASSERT_FALSE(photos.empty()) << out;
    for (const std::string &f : videos) {
        SCOPED_TRACE(f);
        EXPECT_EQ(trim(kztest::run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                   "-of csv=p=0 '" + f + "' 2>&1")),
                  "h264,1920,1080");
        const std::string base = f.substr(f.rfind('/') + 1);
        // The timeout lets sqlite3 wait up to 20 s for a locked index.
        const std::string row = trim(kztest::run("sqlite3 -cmd '.timeout 20000' '" + root.path("/mnt/sd/file.db") +
                                                 "' \"SELECT fileSize FROM filetable WHERE fileName LIKE '%" + base +
                                                 "'\" 2>&1"));
        ASSERT_FALSE(row.empty());
        EXPECT_GE(std::stoll(row), static_cast<long long>(kztest::readFile(f).size()));
    }
    // This output is not trimmed, so the expected text carries both newlines.
    EXPECT_EQ(kztest::run("exiftool -s -s -s -ImageWidth -ImageHeight '" + photos[0] + "' 2>&1"), "1920\n1080\n");
}

} // namespace
