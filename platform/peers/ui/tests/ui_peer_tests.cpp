// The interface peer on a link this test serves in the recorder's place: it
// reports itself ready, asks for the card, starts filming on card ready, and
// sends the lines of its command FIFO ("ID" to md_media, "ID DEST [PAYLOAD]").
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kz_msg.h"
#include "kz_test.h"

namespace {

struct Got {
    std::string src, des, payload;
    uint32_t id;
    int len;
};
// Filled by the link's callback and polled by the test body, so both sides take g_mu. Entries are
// never removed.
std::mutex g_mu;
std::vector<Got> g_got;

// Copies the payload and turns null names into empty strings, so a stored record does not depend
// on the callback's pointers.
int onServer(const char *src, const char *des, uint32_t id, void *data, int len, uint32_t ack)
{
    (void)ack;
    std::lock_guard<std::mutex> g(g_mu);
    g_got.push_back({src ? src : "", des ? des : "",
                     data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "", id, len});
    return 0;
}

// Searches everything received so far, so arrival order and duplicates do not matter. The payload
// must match exactly: leaving it out demands an empty one.
bool got(const std::string &des, uint32_t id, const std::string &payload = "")
{
    std::lock_guard<std::mutex> g(g_mu);
    for (const Got &m : g_got)
        if (m.src == "md_ui" && m.des == des && m.id == id && m.payload == payload)
            return true;
    return false;
}

TEST(UiPeer, ReadyFilmAndCommandFifo)
{
    kztest::TempRoot root;
    root.mkdirs("/tmp");
    // The server is up before the peer starts, because the peer exits with 1 when its connect call
    // fails.
    ASSERT_EQ(msg_init_server("ipc:///tmp/pair1.ipc", onServer), 0);
    ASSERT_EQ(msg_run(), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = root.path("/ui.txt");
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = kztest::startProgram(std::string(KZ_BINARY_DIR) + "/bin/kz_ui_peer", {}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(kztest::waitUntil([] { return got("md_media", 303) && got("md_storage", 78); }, 60000));
    // card ready: film start
    ASSERT_TRUE(kztest::waitUntil([] { return msg_write("md_storage", "md_ui", 70, nullptr, 0) >= 0; }, 60000));
    EXPECT_TRUE(kztest::waitUntil([] { return got("md_media", 210); }, 60000));

    int fd = -1;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            // A non-blocking write-only open fails while the FIFO is missing or has no reader, so
            // it is retried until the peer is reading.
            fd = open(root.path("/tmp/md_ui.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        },
        60000));
    // "200" has no destination and goes to md_media. "nonsense" comes second, so the later
    // messages arriving shows that a rejected line does not end the reading.
    const std::string lines = "200\nnonsense\n101 md_config {\"config\":[\"parking.video\"]}\n346 md_factory\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
    close(fd);
    EXPECT_TRUE(kztest::waitUntil(
        [] {
            return got("md_media", 200) && got("md_config", 101, "{\"config\":[\"parking.video\"]}") &&
                   got("md_factory", 346);
        },
        60000));

    // The peer's handler only sets its stop flag; main then joins the FIFO thread and returns 0,
    // so death by the signal itself would fail the check.
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    msg_uninit();
    // Read after waitpid, when the peer can print nothing more.
    std::string printed = kztest::readFile(out);
    EXPECT_NE(printed.find("recv md_storage -> md_ui id 70 len 0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("sent 200 to md_media"), std::string::npos) << printed;
    EXPECT_NE(printed.find("not a message line: nonsense"), std::string::npos) << printed;
}

} // namespace
