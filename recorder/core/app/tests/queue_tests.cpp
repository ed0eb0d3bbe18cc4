// The module message queue and the routing between the queue and IPC.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "kz_board.h"
#include "kz_common.h"
#include "kz_md_media.h"

using apptest::FakeIpc;

namespace {

// ModuleMsg embeds a payload array of MD_MSG_DATA_SIZE bytes, so the record lives on the heap, and
// each test reuses one for all its dequeues.
std::unique_ptr<ModuleMsg> newMsg()
{
    return std::unique_ptr<ModuleMsg>(new ModuleMsg());
}

// The queue and its IPC writer are shared by the whole process, so every test starts by installing
// the fake writer and ends by emptying the queue.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeIpc::clear();
        msgQueueSetup(FakeIpc::write);
    }
    void TearDown() override
    {
        auto m = newMsg();
        // msgDeQueue returns 0 for each message taken and -1 once the queue is empty, which ends
        // the loop. A test that stops at a failed ASSERT can leave messages behind, and the next
        // test would read them as its own.
        while (msgDeQueue(m.get()) == 0) {
        }
        SetAppLogLevel(APP_LOG_DEBUG);
    }
};

TEST_F(QueueTest, RingHolds999AndOneDequeueFreesASlot)
{
    SetAppLogLevel(APP_LOG_ERROR); // keep the 999 send lines out of the output
    // The id and the payload both carry i, so the dequeue loop below can check order and content
    // separately.
    for (int i = 0; i < 999; ++i)
        ASSERT_EQ(sendMessage("md_a", "md_b", (uint32_t)i, &i, sizeof(i)), 0) << i;
    EXPECT_EQ(msgQueueCount(), 999);

    kztest::LogCapture log;
    int extra = 999;
    // Id 999 is the message the full ring refuses, so 998 must later be followed directly by 1000.
    EXPECT_EQ(sendMessage("md_a", "md_b", 999, &extra, sizeof(extra)), -1);
    EXPECT_TRUE(log.contains("------------Msgloop Full Queue------------"));
    EXPECT_EQ(msgQueueCount(), 999);

    auto m = newMsg();
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_EQ(m->msgId, 0u);
    EXPECT_EQ(sendMessage("md_a", "md_b", 1000, nullptr, 0), 0);

    // Everything comes out in order; the refused message is gone.
    for (uint32_t want = 1; want < 999; ++want) {
        // Id 0 was taken above to free the slot, so this loop covers 1 to 998 and leaves only 1000
        // in the ring.
        ASSERT_EQ(msgDeQueue(m.get()), 0);
        ASSERT_EQ(m->msgId, want);
        int v;
        memcpy(&v, m->data, sizeof(v));
        ASSERT_EQ(v, (int)want);
    }
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_EQ(m->msgId, 1000u);
    EXPECT_EQ(msgDeQueue(m.get()), -1);
}

// A length out of range does not refuse the message: sendMessage still returns 0, logs an error
// and queues the message with length 0. 51199 is the longest payload kept, and 51200 is already
// too long.
TEST_F(QueueTest, PayloadBound)
{
    // The buffer is larger than the longest length in the table, so even the 51200 row points at
    // memory that really exists.
    std::vector<uint8_t> big(MD_MSG_DATA_SIZE + 16);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)(i * 7 + 1);
    struct Case {
        int len;
        const void *data;
        int wantLen;
        bool wantError;
    } cases[] = {
        {51199, big.data(), 51199, false}, {51200, big.data(), 0, true}, {-1, big.data(), 0, true},
        {0, big.data(), 0, false},         {12, nullptr, 12, false},
    };
    // The record is shared by all rows. After the 51199-byte row it is full of the pattern, so the
    // next row, with length 0, also proves that a dequeue leaves no bytes of the previous message.
    auto m = newMsg();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        kztest::LogCapture log;
        ASSERT_EQ(sendMessage("md_a", "md_b", 5, c.data, c.len), 0);
        EXPECT_EQ(log.contains("out of msg buffer size [" + std::to_string(c.len) +
                               "]--msgSrc:md_a--msgDes:md_b--msgId:5"),
                  c.wantError);
        ASSERT_EQ(msgDeQueue(m.get()), 0);
        EXPECT_EQ(m->len, c.wantLen);
        // With null data and length 12 the length is kept but there is nothing to compare; the
        // loop below then starts at 0 and expects those 12 bytes to be zero too.
        if (c.data && c.wantLen > 0) {
            EXPECT_EQ(memcmp(m->data, c.data, (size_t)c.wantLen), 0);
        }
        // Past the payload the record reads as cleared (a text payload is
        // always terminated).
        for (int i = c.data ? c.wantLen : 0; i < MD_MSG_DATA_SIZE; ++i)
            ASSERT_EQ(m->data[i], 0) << i;
    }
}

// In these rows md_ui and md_webserver are reached over IPC only and md_media through the queue
// only. md_all goes both ways, except from md_ui, where it is only queued.
TEST_F(QueueTest, Routing)
{
    struct Case {
        const char *src, *des;
        bool toIpc, queued;
    } cases[] = {
        {"md_media", "md_ui", true, false},   {"md_config", "md_webserver", true, false},
        {"md_ui", "md_all", false, true},     {"md_media", "md_all", true, true},
        {"", "md_all", true, true},           {"md_ui", "md_media", false, true},
        {"md_storage", "md_media", false, true},
    };
    auto m = newMsg();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.des);
        FakeIpc::clear();
        ASSERT_EQ(sendMessage(c.src, c.des, 42, "abc", 3), 0);
        auto calls = FakeIpc::calls();
        // This has to be an ASSERT, because calls[0] is read below when a call is expected.
        ASSERT_EQ(calls.size(), c.toIpc ? 1u : 0u);
        if (c.toIpc) {
            EXPECT_EQ(calls[0].src, c.src);
            EXPECT_EQ(calls[0].des, c.des);
            EXPECT_EQ(calls[0].id, 42u);
            EXPECT_EQ(calls[0].len, 3);
        }
        // The check also takes the message out, so the next row starts with an empty queue.
        ASSERT_EQ(msgDeQueue(m.get()) == 0, c.queued);
        if (c.queued) {
            EXPECT_STREQ(m->msgSrc, c.src);
            EXPECT_STREQ(m->msgDes, c.des);
            EXPECT_EQ(m->ack, MD_ACK_NONE);
        }
    }
}

// Without a writer, a message meant only for IPC fails with -1 and is not queued, while md_all
// still succeeds through its queued half.
TEST_F(QueueTest, NoIpcLink)
{
    msgQueueSetup(nullptr);
    auto m = newMsg();
    EXPECT_EQ(sendMessage("md_media", "md_ui", 1, nullptr, 0), -1);
    EXPECT_EQ(sendMessage("md_media", "md_webserver", 1, nullptr, 0), -1);
    EXPECT_EQ(msgDeQueue(m.get()), -1);
    EXPECT_EQ(sendMessage("md_media", "md_all", 1, nullptr, 0), 0);
    EXPECT_EQ(msgDeQueue(m.get()), 0);

    kztest::LogCapture log;
    // msgQueueInit refuses a null writer, unlike msgQueueSetup, which accepted one above.
    EXPECT_EQ(msgQueueInit(nullptr), -1);
    EXPECT_TRUE(log.contains("------------ipc wirte callback func is null------------"));
}

TEST_F(QueueTest, AckAndIpcCallback)
{
    auto m = newMsg();
    // The last argument is the ack value; it must reach the reader unchanged, just as with
    // sendMessage_ack.
    ASSERT_EQ(ipc_callback_func("md_ui", "md_media", 100, (void *)"x", 1, 123), 0);
    ASSERT_EQ(sendMessage_ack("md_ui", "md_media", 101, nullptr, 0, 7), 0);
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_EQ(m->ack, 123u);
    EXPECT_EQ(m->len, 1);
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_EQ(m->ack, 7u);
    // A message over IPC from md_ui to md_all is routed like a local one: not
    // echoed back.
    FakeIpc::clear();
    ASSERT_EQ(ipc_callback_func("md_ui", "md_all", 0, nullptr, 0, MD_ACK_NONE), 0);
    EXPECT_TRUE(FakeIpc::calls().empty());
    ASSERT_EQ(msgDeQueue(m.get()), 0);
}

// A name may have 63 characters, which with the terminator makes 64 bytes. A longer source or
// destination is refused before anything is queued or written to IPC.
TEST_F(QueueTest, NamesThatDoNotFitAreRefused)
{
    std::string n63(63, 'a'), n64(64, 'b');
    auto m = newMsg();
    kztest::LogCapture log;
    EXPECT_EQ(sendMessage(n64.c_str(), "md_media", 1, nullptr, 0), -1);
    EXPECT_EQ(sendMessage("md_media", n64.c_str(), 1, nullptr, 0), -1);
    EXPECT_EQ(sendMessage("md_media", nullptr, 1, nullptr, 0), -1);
    // Three sends were refused but only two lines are logged: the null destination fails without
    // this message.
    EXPECT_EQ(log.count("module name too long"), 2);
    EXPECT_EQ(msgDeQueue(m.get()), -1);
    EXPECT_TRUE(FakeIpc::calls().empty());

    ASSERT_EQ(sendMessage(n63.c_str(), n63.c_str(), 1, nullptr, 0), 0);
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_EQ(std::string(m->msgSrc), n63);
    EXPECT_EQ(std::string(m->msgDes), n63);
    // A null source is the empty name.
    ASSERT_EQ(sendMessage(nullptr, "md_media", 2, nullptr, 0), 0);
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_STREQ(m->msgSrc, "");
}

// Several writers against the lock-free reader: nothing lost, reordered or
// torn, whatever the ring's fill level.
TEST_F(QueueTest, ConcurrentWritersAgainstOneReader)
{
    SetAppLogLevel(APP_LOG_WARN);
    // 4 writers with 1500 messages each make 6000, about six times what the ring holds, so it has
    // to be refilled while the reader drains it.
    constexpr int kWriters = 4, kPerWriter = 1500;
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &refused] {
            std::vector<uint8_t> buf(4096);
            for (int seq = 0; seq < kPerWriter; ++seq) {
                // Lengths run from 8 to 4007, which leaves room for the 4-byte sequence number and
                // fits the 4096-byte buffer. Writer 1 at seq 2 sends 8 + (74 + 11) = 93 bytes.
                int len = 8 + (seq * 37 + w * 11) % 4000;
                memcpy(buf.data(), &seq, 4);
                for (int i = 4; i < len; ++i)
                    buf[i] = (uint8_t)(seq + i + w);
                char src[16];
                snprintf(src, sizeof(src), "md_w%d", w);
                // A full ring refuses the send, so the same message is tried again until it is
                // accepted. seq moves on only after that, which keeps each writer's messages in
                // order.
                while (sendMessage(src, "md_sink", (uint32_t)w, buf.data(), len) != 0) {
                    refused.fetch_add(1);
                    std::this_thread::yield();
                }
            }
        });
    }
    auto m = newMsg();
    // Order is expected only within one writer, as the writers interleave freely, so each has its
    // own next sequence number.
    std::vector<int> next(kWriters, 0);
    int got = 0, bad = 0;
    while (got < kWriters * kPerWriter) {
        // An empty queue here only means the writers are behind; the count of messages received
        // decides when to stop.
        if (msgDeQueue(m.get()) != 0) {
            std::this_thread::yield();
            continue;
        }
        ++got;
        int w = (int)m->msgId, seq;
        ASSERT_LT(w, kWriters);
        memcpy(&seq, m->data, 4);
        ASSERT_EQ(seq, next[w]) << "writer " << w;
        ++next[w];
        ASSERT_EQ(m->len, 8 + (seq * 37 + w * 11) % 4000);
        ASSERT_EQ(std::string(m->msgSrc), "md_w" + std::to_string(w));
        for (int i = 4; i < m->len; ++i)
            bad += m->data[i] != (uint8_t)(seq + i + w);
        // The byte just past the payload must be zero; a leftover from a longer message would show
        // here.
        bad += m->data[m->len] != 0;
    }
    for (auto &t : writers)
        t.join();
    EXPECT_EQ(bad, 0);
    // With the writers joined and all 6000 messages read, anything still queued would be a
    // duplicate.
    EXPECT_EQ(msgDeQueue(m.get()), -1);
}

// The handler is called directly, so no real signal reaches the test process. takePendingSignal
// hands out the signal once and then returns 0 again. The broadcast has an empty source, so it is
// both queued and sent over IPC.
TEST_F(QueueTest, StopSignalBecomesExitBroadcast)
{
    auto m = newMsg();
    kztest::LogCapture log;
    EXPECT_EQ(takePendingSignal(), 0);
    __sigint(SIGTERM);
    EXPECT_EQ(takePendingSignal(), SIGTERM);
    EXPECT_EQ(takePendingSignal(), 0);
    EXPECT_TRUE(log.contains("got signal 15, kz_dashcam will exit!"));
    ASSERT_EQ(msgDeQueue(m.get()), 0);
    EXPECT_STREQ(m->msgDes, "md_all");
    EXPECT_STREQ(m->msgSrc, "");
    EXPECT_EQ(m->msgId, 0u);
    auto calls = FakeIpc::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].des, "md_all");
}

TEST(StartUp, ClockThreadOnlyOutside2024To2039)
{
    kztest::TempRoot root;
    // Years count from 1900: 124 is 2024 and 139 is 2039, both still accepted, while 123 and 140
    // lie just outside.
    for (int year : {123, 124, 139, 140}) {
        SCOPED_TRACE(year);
        // The command log is removed for each year, so a line written for the previous year cannot
        // satisfy the checks.
        unlink(kz_command_log_path());
        kz_board_set_int("rtc_year", year);
        bool outside = year < 124 || year > 139;
        EXPECT_EQ(checkRtcClock(), outside ? 1 : 0);
        EXPECT_EQ(kztest::readFile(kz_command_log_path()).find("board: set_ui_time") != std::string::npos, outside);
        if (outside) {
            // set_ui_time must be in the log when checkRtcClock returns, but set_rtc_time may come
            // later from the thread, hence the wait of up to 2000 ms.
            EXPECT_TRUE(kztest::waitUntil(
                [] { return kztest::readFile(kz_command_log_path()).find("board: set_rtc_time") != std::string::npos; },
                2000));
        }
    }
}

// Each row stops initApp at a different step: without a configuration file the message queue
// fails, and with one start-up gets as far as IPC. Either way no module list and no running timer
// may remain.
TEST(StartUp, InitFailuresLeaveNothingRunning)
{
    kztest::TempRoot root;
    // A root too long for ipc:// socket paths: the IPC server cannot start.
    std::string longRoot = root.dir() + "/" + std::string(100, 'r');
    struct Case {
        std::string kzRoot;
        bool conf;
        const char *log;
    } cases[] = {
        {root.dir(), false, "------------msg queue init fail------------"},
        {longRoot, true, "------------IPC init fail------------"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        setenv("KZ_ROOT", c.kzRoot.c_str(), 1);
        // The new KZ_ROOT takes effect through this reload, so it must come before initApp.
        kz_root_reload();
        std::string conf = c.kzRoot + MD_CONF_FILE;
        kztest::run("mkdir -p '" + conf.substr(0, conf.rfind('/')) + "'");
        if (c.conf)
            kztest::run("echo '{\"module\": {\"md_media\": {}}}' > '" + conf + "'");
        kztest::LogCapture log;
        EXPECT_LT(initApp(), 0);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(getMdList(), nullptr);
        EXPECT_EQ(modulesTimerActive(), 0);
    }
    // The built-in media module stays loaded with its threads (timer,
    // watchdog) when start-up fails; this process ends them itself.
    UninitModule();
    // The last row left KZ_ROOT at the overlong path; this puts the short one back.
    setenv("KZ_ROOT", root.dir().c_str(), 1);
    kz_root_reload();
    SetAppLogLevel(APP_LOG_DEBUG);
    SetAppLogTarget(APP_LOG_TARGET_CONSOLE);
}

} // namespace
