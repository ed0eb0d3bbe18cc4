/*
 * Tests the message channel from three sides: the frame parser on its own, a full round trip with
 * a separate peer process, and a raw nanomsg socket standing in for the other end so that frames
 * can be malformed, oversized or inspected. Received messages are recorded by the callbacks in one
 * mutex-guarded list, which the tests poll with find(). An endpoint is used in the order init,
 * run, write, uninit, and a process holds one at a time, so the fixture shuts it down and empties
 * the list between tests.
 */
#include <gtest/gtest.h>

#include <nanomsg/nn.h>
#include <nanomsg/pair.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "kz_common.h"
#include "kz_test.h"


namespace {

// One received message, copied out of the callback's pointers so that it outlives the call.
// has_data keeps a frame that carries only a length apart from one with a payload.
struct Got {
    std::string src, des;
    uint32_t id;
    bool has_data;
    std::string data;
    int len;
    uint32_t ack;
};

// Guards g_got, which the callbacks fill while the test thread is waiting in find().
std::mutex g_mu;
std::vector<Got> g_got;

int server_cb(const char *src, const char *des, uint32_t id, void *data, int len, uint32_t ack)
{
    std::lock_guard<std::mutex> g(g_mu);
    // Text is built only when there is a payload: a length-only frame has a positive len and a
    // null pointer.
    g_got.push_back(Got{src, des, id, data != nullptr, data ? std::string((char *)data, len) : "", len, ack});
    return 0;
}

int client_cb(const char *src, const char *des, uint32_t id, void *data, int len)
{
    // The client callback has no ack argument, so 0 is recorded in its place.
    return server_cb(src, des, id, data, len, 0);
}

// Polls for up to ms milliseconds and copies the first record with this id. The record stays in
// the list, so the list's size still counts every message received.
bool find(uint32_t id, Got *out, int ms)
{
    return kztest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(g_mu);
            for (auto &m : g_got)
                if (m.id == id) {
                    *out = m;
                    return true;
                }
            return false;
        },
        ms);
}

// Builds raw frame bytes. The length is passed apart from the payload so that the two can
// disagree. The header takes 144 bytes: magic at 0, src at 4, des at 68, then 12 bytes for id, ack
// and len.
std::string frame(uint32_t magic, const char *src, const char *des, uint32_t id, int32_t len, const std::string &payload,
                  uint32_t ack = MSG_ACK_NONE)
{
    msg_frame_head h;
    memset(&h, 0, sizeof h);
    h.magic = magic;
    snprintf(h.src, sizeof h.src, "%s", src);
    snprintf(h.des, sizeof h.des, "%s", des);
    h.id = id;
    h.ack = ack;
    h.len = len;
    return std::string((char *)&h, sizeof h) + payload;
}

class Msg : public ::testing::Test {
protected:
    // A message left from an earlier test could otherwise satisfy find() in this one.
    void SetUp() override
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_got.clear();
    }
    // Also runs after a test that has shut down itself or stopped at a failed assertion; a second
    // shutdown just returns -1. The temporary root is a member, so it still exists here.
    void TearDown() override { msg_uninit(); }
    kztest::TempRoot root;
};

TEST(MsgFrame, ParseChecksEveryField)
{
    const void *payload;
    const msg_frame_head *head;
    std::string f = frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 7, 3, "");
    ASSERT_EQ(msg_parse_frame(f.data(), int(f.size()), &head, &payload), 0);
    EXPECT_EQ(payload, nullptr); // length without payload bytes
    EXPECT_EQ(head->len, 3);
    EXPECT_STREQ(head->des, "md_media");
    f = frame(MSG_FRAME_MAGIC, "a", "b", 1, 4, "abcd");
    ASSERT_EQ(msg_parse_frame(f.data(), int(f.size()), &head, &payload), 0);
    EXPECT_EQ(memcmp(payload, "abcd", 4), 0);

    std::string unterminated = frame(MSG_FRAME_MAGIC, "a", "b", 1, 0, "");
    // Fills the whole src field, terminator included, so that reading it as a string would run on
    // into des.
    memset(&unterminated[4], 'x', MSG_NAME_MAX);
    std::string unterminated_des = frame(MSG_FRAME_MAGIC, "a", "b", 1, 0, "");
    memset(&unterminated_des[68], 'x', MSG_NAME_MAX);
    // In order: one byte short of the header, wrong magic, src and des without terminator,
    // negative length, then 5 payload bytes announced as 3 and as 8. Only a payload that is absent
    // altogether may differ from its length.
    std::string bad[] = {
        frame(MSG_FRAME_MAGIC, "a", "b", 1, 0, "").substr(0, 143),
        frame(0x12345678, "a", "b", 1, 0, ""),
        unterminated,
        unterminated_des,
        frame(MSG_FRAME_MAGIC, "a", "b", 1, -1, ""),
        frame(MSG_FRAME_MAGIC, "a", "b", 1, 3, "abcde"),
        frame(MSG_FRAME_MAGIC, "a", "b", 1, 8, "abcde"),
    };
    for (auto &b : bad) {
        // A non-null start value, so the check below proves that the parser clears the pointer on
        // failure.
        head = (const msg_frame_head *)1;
        EXPECT_EQ(msg_parse_frame(b.data(), int(b.size()), &head, &payload), -1);
        EXPECT_EQ(head, nullptr);
    }
    EXPECT_EQ(msg_parse_frame(nullptr, 200, &head, &payload), -1);
}

TEST_F(Msg, RoundTripWithPeerProcess)
{
    ASSERT_EQ(msg_init_server("ipc:///tmp/pair1.ipc", server_cb), 0);
    EXPECT_LT(msg_init_server("ipc:///tmp/pair2.ipc", server_cb), 0); // one endpoint per process
    ASSERT_EQ(msg_run(), 0);
    EXPECT_TRUE(root.exists("/tmp/pair1.ipc"));

    std::string peer = std::string(KZ_BINARY_DIR) + "/bin/kz_msg_peer";
    pid_t pid = kztest::startProgram(peer, {"ipc:///tmp/pair1.ipc"});
    ASSERT_GT(pid, 0);

    Got m;
    // The peer says hello with id 100 once its connection works, so its arrival also means that
    // messages can now go the other way.
    ASSERT_TRUE(find(100, &m, 5000));
    EXPECT_EQ(m.src, "md_ui");
    EXPECT_EQ(m.des, "md_media");
    EXPECT_FALSE(m.has_data);
    EXPECT_EQ(m.len, 3);
    EXPECT_EQ(m.ack, MSG_ACK_NONE);

    const char json[] = "{\"step\":1,\"total\":3}";
    EXPECT_GE(msg_write_ack("md_media", "md_ui", 201, json, int(strlen(json)), 9), 0);
    EXPECT_GE(msg_write("md_media", "md_ui", 202, nullptr, 5), 0);
    std::string big(51199, 'z');
    EXPECT_GE(msg_write("md_media", "md_ui", 203, big.data(), int(big.size())), 0);
    // The peer answers with id + 1000 and with the two names swapped, so 201 returns as 1201 from
    // md_ui.
    ASSERT_TRUE(find(1201, &m, 5000));
    EXPECT_EQ(m.data, json);
    EXPECT_EQ(m.src, "md_ui");
    ASSERT_TRUE(find(1202, &m, 5000));
    EXPECT_FALSE(m.has_data);
    EXPECT_EQ(m.len, 5);
    ASSERT_TRUE(find(1203, &m, 5000));
    EXPECT_EQ(m.data, big);

    // Tells the peer to stop. It exits with 0 only if this arrives before its own time limit, and
    // with 3 otherwise.
    EXPECT_GE(msg_write("md_media", "md_ui", 999, nullptr, 0), 0);
    int st = -1;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(msg_uninit(), 0);
    EXPECT_EQ(msg_uninit(), -1);
}

TEST_F(Msg, MalformedFramesAreDroppedAndNextGoodOneArrives)
{
    kztest::LogCapture logs;
    ASSERT_EQ(msg_init_server("ipc:///tmp/pair1.ipc", server_cb), 0);
    ASSERT_EQ(msg_run(), 0);
    char addr[256];
    ASSERT_EQ(kz_ipc_addr("ipc:///tmp/pair1.ipc", addr, sizeof addr), 0);
    int raw = nn_socket(AF_SP, NN_PAIR);
    ASSERT_GE(raw, 0);
    int to = 3000;
    // nn_connect returns before the link is up; the time-out lets the first send wait for it.
    nn_setsockopt(raw, NN_SOL_SOCKET, NN_SNDTIMEO, &to, sizeof to);
    ASSERT_GE(nn_connect(raw, addr), 0);

    std::string unterminated = frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 1, 0, "");
    memset(&unterminated[68], 'y', MSG_NAME_MAX);
    std::string bad[] = {
        std::string("short"),
        frame(0xDEADBEEF, "md_ui", "md_media", 2, 0, ""),
        unterminated,
        frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 4, -7, ""),
        frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 5, 3, "toolong"),
    };
    for (auto &b : bad)
        ASSERT_EQ(nn_send(raw, b.data(), b.size(), 0), int(b.size()));
    // Sent last over a link that keeps order, so once 42 is here the five bad frames have been
    // dealt with and the counts below are final.
    std::string good = frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 42, 2, "ok", 7);
    ASSERT_EQ(nn_send(raw, good.data(), good.size(), 0), int(good.size()));

    Got m;
    ASSERT_TRUE(find(42, &m, 5000));
    EXPECT_EQ(m.data, "ok");
    EXPECT_EQ(m.ack, 7u);
    {
        std::lock_guard<std::mutex> g(g_mu);
        EXPECT_EQ(g_got.size(), 1u);
    }
    EXPECT_EQ(logs.count("dropped a malformed frame"), 5);
    EXPECT_TRUE(logs.contains("bad magic"));
    EXPECT_TRUE(logs.contains("payload size differs from its length"));
    nn_close(raw);
}

TEST_F(Msg, FramesAboveTheLargestAreDroppedByTheTransport)
{
    kztest::LogCapture logs;
    ASSERT_EQ(msg_init_server("ipc:///tmp/pair1.ipc", server_cb), 0);
    ASSERT_EQ(msg_run(), 0);
    char addr[256];
    ASSERT_EQ(kz_ipc_addr("ipc:///tmp/pair1.ipc", addr, sizeof addr), 0);
    int raw = nn_socket(AF_SP, NN_PAIR);
    ASSERT_GE(raw, 0);
    int to = 3000;
    nn_setsockopt(raw, NN_SOL_SOCKET, NN_SNDTIMEO, &to, sizeof to);
    ASSERT_GE(nn_connect(raw, addr), 0);

    // Four frames of 64 MB: none is received, each breaks the link.
    const int big = 64 << 20;
    std::string huge = frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 50, big, std::string(big, 'x'));
    Got m;
    for (int i = 0; i < 4; ++i) {
        // Counted anew before each send, so the wait needs a fresh break and can't be met by an
        // earlier one.
        int before = logs.count("link to the peer broken");
        ASSERT_EQ(nn_send(raw, huge.data(), huge.size(), 0), int(huge.size()));
        EXPECT_TRUE(kztest::waitUntil([&] { return logs.count("link to the peer broken") > before; }, 5000));
    }
    huge.clear();
    // Clearing alone would keep the 64 MB allocated.
    huge.shrink_to_fit();
    // The link comes back, and the largest valid frame passes whole.
    std::string largest = frame(MSG_FRAME_MAGIC, "md_ui", "md_media", 51, MSG_PAYLOAD_MAX,
                                std::string(MSG_PAYLOAD_MAX, 'y'));
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            // While the link is down this fails at once and the loop tries again. A frame sent
            // twice does no harm, since find() takes the first match.
            nn_send(raw, largest.data(), largest.size(), NN_DONTWAIT);
            return find(51, &m, 200);
        },
        10000));
    EXPECT_EQ(m.data, std::string(MSG_PAYLOAD_MAX, 'y'));
    EXPECT_FALSE(find(50, &m, 0));
    nn_close(raw);

    // This side never sends what the other would drop.
    std::string over(MSG_PAYLOAD_MAX + 1, 'z');
    EXPECT_LT(msg_write("md_media", "md_ui", 52, over.data(), int(over.size())), 0);
    EXPECT_TRUE(logs.contains("refused to send message 52"));
}

TEST_F(Msg, ClientSideWireFormat)
{
    char addr[256];
    ASSERT_EQ(kz_ipc_addr("ipc:///tmp/pair1.ipc", addr, sizeof addr), 0);
    // The raw socket binds here without help from the message module, so the directory for the
    // socket file must exist beforehand.
    root.mkdirs("/tmp");
    int raw = nn_socket(AF_SP, NN_PAIR);
    ASSERT_GE(raw, 0);
    int to = 3000;
    nn_setsockopt(raw, NN_SOL_SOCKET, NN_RCVTIMEO, &to, sizeof to);
    nn_setsockopt(raw, NN_SOL_SOCKET, NN_SNDTIMEO, &to, sizeof to);
    ASSERT_GE(nn_bind(raw, addr), 0);

    ASSERT_EQ(msg_init_client("ipc:///tmp/pair1.ipc", client_cb), 0);
    ASSERT_EQ(msg_run(), 0);
    // a name of 64 characters does not fit
    EXPECT_LT(msg_write(std::string(64, 'n').c_str(), "md_media", 1, nullptr, 0), 0);
    EXPECT_LT(msg_write("md_ui", "md_media", 1, nullptr, -1), 0);
    // Retried because a write fails until the connection is up.
    ASSERT_TRUE(kztest::waitUntil([] { return msg_write("md_ui", "md_media", 301, "abc", 3) >= 0; }, 3000));

    void *buf = nullptr;
    int n = nn_recv(raw, &buf, NN_MSG, 0);
    // 144 header bytes and the 3 of "abc".
    ASSERT_EQ(n, 147);
    const msg_frame_head *h;
    const void *payload;
    ASSERT_EQ(msg_parse_frame(buf, n, &h, &payload), 0);
    EXPECT_EQ(h->magic, MSG_FRAME_MAGIC);
    EXPECT_STREQ(h->src, "md_ui");
    EXPECT_EQ(h->id, 301u);
    EXPECT_EQ(h->ack, MSG_ACK_NONE);
    EXPECT_EQ(memcmp(payload, "abc", 3), 0);
    // The header and payload pointers point into this buffer, so it is released after their last
    // use.
    nn_freemsg(buf);

    std::string good = frame(MSG_FRAME_MAGIC, "md_media", "md_ui", 302, 4, "text");
    ASSERT_EQ(nn_send(raw, good.data(), good.size(), 0), int(good.size()));
    Got m;
    ASSERT_TRUE(find(302, &m, 5000));
    EXPECT_EQ(m.data, "text");
    EXPECT_EQ(m.src, "md_media");
    EXPECT_EQ(msg_uninit(), 0);
    nn_close(raw);
}

// A client's first message reaches a server that binds while the client
// connects (a busy machine, where the connection takes longer than a send's
// time-out): the client's start waits for its connection; without a server
// it gives up within its bound and sends nothing.
TEST_F(Msg, ClientStartWaitsForItsConnection)
{
    char addr[256];
    ASSERT_EQ(kz_ipc_addr("ipc:///tmp/pair1.ipc", addr, sizeof addr), 0);
    root.mkdirs("/tmp");
    const auto t0 = std::chrono::steady_clock::now();
    // With no server the start still returns 0, but only after waiting; the write that follows is
    // what fails.
    EXPECT_EQ(msg_init_client("ipc:///tmp/pair1.ipc", client_cb), 0);
    const double alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(alone, 1.5);
    EXPECT_LT(alone, 10.0);
    EXPECT_LT(msg_write("md_ui", "md_media", 300, "x", 1), 0);
    // Needed before the second start, as a process can hold only one endpoint.
    EXPECT_EQ(msg_uninit(), 0);

    int raw = nn_socket(AF_SP, NN_PAIR);
    ASSERT_GE(raw, 0);
    int to = 5000;
    nn_setsockopt(raw, NN_SOL_SOCKET, NN_RCVTIMEO, &to, sizeof to);
    // Binds from another thread 300 ms later, while this one is blocked in msg_init_client.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        nn_bind(raw, addr);
    });
    ASSERT_EQ(msg_init_client("ipc:///tmp/pair1.ipc", client_cb), 0);
    // The bind must be finished before this thread receives on the same socket.
    late.join();
    // the one write, at once
    EXPECT_GE(msg_write("md_ui", "md_media", 301, "abc", 3), 0);
    void *buf = nullptr;
    int n = nn_recv(raw, &buf, NN_MSG, 0);
    ASSERT_EQ(n, 147);
    const msg_frame_head *h;
    const void *payload;
    ASSERT_EQ(msg_parse_frame(buf, n, &h, &payload), 0);
    EXPECT_EQ(h->id, 301u);
    nn_freemsg(buf);
    EXPECT_EQ(msg_uninit(), 0);
    nn_close(raw);
}

} // namespace
