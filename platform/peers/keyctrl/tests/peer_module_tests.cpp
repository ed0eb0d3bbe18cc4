// The recording peer module: its name comes from the file it is loaded
// from (two copies are two modules), what it receives goes to its log, the
// lines of its FIFO are sent in its name; and the line form every peer reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kz_module.h"
#include "kz_peer_fifo.h"
#include "kz_test.h"

namespace {

struct Sent {
    std::string src, des, payload;
    uint32_t id;
    int len;
};
std::mutex g_mu;
std::vector<Sent> g_sent;

int recordSend(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_sent.push_back({src, des, data ? std::string(static_cast<const char *>(data), size_t(len)) : "", id, len});
    return 0;
}

size_t sentCount()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_sent.size();
}

TEST(PeerLine, ParsesIdDestinationAndPayload)
{
    struct Case {
        const char *line;
        bool ok;
        uint32_t id;
        const char *dest, *payload;
    } cases[] = {
        {"200", true, 200, "md_def", ""},
        {"  346 md_media\r", true, 346, "md_media", ""},
        {"103 md_config {\"name\":\"a b\", \"parameter\":\"1\"}", true, 103, "md_config",
         "{\"name\":\"a b\", \"parameter\":\"1\"}"},
        {"4294967295 md_x p", true, 4294967295u, "md_x", "p"},
        {"4294967296", false, 0, "", ""},   // past 32 bits
        {"99999999999999999999999", false, 0, "", ""},
        {"abc md_media", false, 0, "", ""}, // not a number
        {"12x md_media", false, 0, "", ""},
        {"-1 md_media", false, 0, "", ""},
        {"", false, 0, "", ""},
        {"7 md_0123456789012345678901234567890123456789012345678901234567890123", false, 0, "", ""}, // 64
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        kzpeer::SendLine m;
        ASSERT_EQ(kzpeer::parseSendLine(c.line, "md_def", &m), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.dest, c.dest);
        EXPECT_EQ(m.payload, c.payload);
    }
    // a payload is read no further than its length, control bytes shown as '.'
    const char raw[] = {'R', 'e', 'a', 'r', '\0', '\n', 'X', 'Y'};
    EXPECT_EQ(kzpeer::printablePayload(raw, 6), "Rear..");
    EXPECT_EQ(kzpeer::printablePayload(nullptr, 5), "");
    EXPECT_EQ(kzpeer::printablePayload(raw, -1), "");
}

void writeFifo(const kztest::TempRoot &root, const std::string &name, const std::string &text)
{
    int fd = -1;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            fd = open(root.path("/tmp/" + name + ".fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        },
        20000));
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
}

// The peer library copied under the root as "libkz_peer_<x>.so" and opened:
// the module "md_<x>" (its handle in *handle).
ModuleInterface *loadCopy(const kztest::TempRoot &root, const std::string &x, void **handle)
{
    const std::string lib = kztest::readFile(std::string(KZ_BINARY_DIR) + "/lib/libkz_peer_keyctrl.so");
    EXPECT_FALSE(lib.empty());
    const std::string path = "/lib/libkz_peer_" + x + ".so";
    root.write(path, lib);
    *handle = dlopen(root.path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(*handle, nullptr) << dlerror();
    auto get = *handle ? reinterpret_cast<GetModuleFn>(dlsym(*handle, "get_module")) : nullptr;
    return get ? get() : nullptr;
}

TEST(PeerModule, NamedAfterItsFileEachCopyAModule)
{
    kztest::TempRoot root;
    root.mkdirs("/tmp");
    void *a = nullptr, *b = nullptr;
    ModuleInterface *ma = loadCopy(root, "gsensor", &a), *mb = loadCopy(root, "screen_off", &b);
    ASSERT_TRUE(ma && mb);
    ASSERT_NE(ma, mb);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.clear();
    }
    ASSERT_EQ(ma->init(recordSend), 0);
    ASSERT_EQ(mb->init(recordSend), 0);

    writeFifo(root, "md_gsensor", "229 md_media\nnot a line\n5");
    writeFifo(root, "md_gsensor", "\n");
    writeFifo(root, "md_screen_off", "41\n103 md_config {\"name\":\"x\"}\n");
    ASSERT_TRUE(kztest::waitUntil([] { return sentCount() >= 4; }, 20000));

    // a payload without its zero, one with a zero inside, one longer than logged
    const char rear[] = {'R', 'e', 'a', 'r', ':', 'F', ',', 'F', 'r', 'o', 'n', 't', ':', 'P', '!', '!'};
    ma->onMsg("md_media", 346, const_cast<char *>(rear), 14, 0xFFFFFFFFu);
    char zero[] = {'a', '\0', 'b'};
    ma->onMsg("md_media", 100, zero, 3, 7);
    mb->onMsg("md_media", 42, nullptr, 0, 0xFFFFFFFFu);
    mb->onMsg("md_media", 235, nullptr, 5, 0xFFFFFFFFu); // a length without payload bytes

    EXPECT_EQ(ma->uninit(), 0);
    EXPECT_EQ(mb->uninit(), 0);
    {
        std::lock_guard<std::mutex> g(g_mu);
        ASSERT_EQ(g_sent.size(), 4u);
        std::vector<std::string> seen;
        for (const Sent &s : g_sent)
            seen.push_back(s.src + ">" + s.des + ":" + std::to_string(s.id) + ":" + s.payload);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"md_gsensor>md_media:229:", "md_gsensor>md_ui:5:",
                                                  "md_screen_off>md_config:103:{\"name\":\"x\"}",
                                                  "md_screen_off>md_ui:41:"}));
    }
    std::string la = root.read("/tmp/md_gsensor.log"), lb = root.read("/tmp/md_screen_off.log");
    EXPECT_NE(la.find("recv md_media id 346 len 14 ack -1 Rear:F,Front:P\n"), std::string::npos) << la;
    EXPECT_NE(la.find("recv md_media id 100 len 3 ack 7 a.b\n"), std::string::npos) << la;
    EXPECT_NE(lb.find("recv md_media id 42 len 0 ack -1\n"), std::string::npos) << lb;
    EXPECT_NE(lb.find("recv md_media id 235 len 5 ack -1\n"), std::string::npos) << lb;
    EXPECT_EQ(lb.find("id 346"), std::string::npos);
    dlclose(a);
    dlclose(b);
}

// The key module's photo key and the Wi-Fi module's access point switch.
TEST(PeerModule, PhotoKeyAndWifiSwitch)
{
    kztest::TempRoot root;
    root.mkdirs("/tmp");
    void *k = nullptr, *w = nullptr;
    ModuleInterface *key = loadCopy(root, "keyctrl", &k), *wifi = loadCopy(root, "wifictrl", &w);
    ASSERT_TRUE(key && wifi);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.clear();
    }
    ASSERT_EQ(key->init(recordSend), 0);
    ASSERT_EQ(wifi->init(recordSend), 0);

    // "photo" and "photo 3" are the key; a kind outside 1..3 sends nothing;
    // another word is no line; "on" is no word of the key module
    writeFifo(root, "md_keyctrl", "photo\n  photo 3\r\nphoto 9\nphotos\non\n");
    ASSERT_TRUE(kztest::waitUntil([] { return sentCount() >= 4; }, 20000));
    // the interface's Wi-Fi page switches the access point; the parking's
    // pause from the media module is only logged
    wifi->onMsg("md_ui", 30, nullptr, 0, 0xFFFFFFFFu);
    wifi->onMsg("md_media", 31, nullptr, 0, 0xFFFFFFFFu);
    wifi->onMsg("md_ui", 31, nullptr, 0, 0xFFFFFFFFu);
    writeFifo(root, "md_wifictrl", "on\n");
    ASSERT_TRUE(kztest::waitUntil([] { return sentCount() >= 10; }, 20000));
    EXPECT_EQ(key->uninit(), 0);
    EXPECT_EQ(wifi->uninit(), 0);
    {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<std::string> seen;
        for (const Sent &s : g_sent)
            seen.push_back(s.src + ">" + s.des + ":" + std::to_string(s.id) + ":" + s.payload);
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "md_keyctrl>md_media:301:1", "md_keyctrl>md_ui:301:", "md_keyctrl>md_media:301:3",
                            "md_keyctrl>md_ui:301:", "md_wifictrl>md_media:32:", "md_wifictrl>md_ui:32:",
                            "md_wifictrl>md_media:33:", "md_wifictrl>md_ui:33:", "md_wifictrl>md_media:32:",
                            "md_wifictrl>md_ui:32:"}));
    }
    std::string lw = root.read("/tmp/md_wifictrl.log");
    EXPECT_NE(lw.find("recv md_media id 31 len 0 ack -1\n"), std::string::npos) << lw;
    dlclose(k);
    dlclose(w);
}

} // namespace

// The answer table: every message of a listed id is answered to its sender,
// text or bytes; the table is read again when its file changes.
TEST(PeerModule, AnswerTableAnswersTheSender)
{
    kztest::TempRoot root;
    root.mkdirs("/tmp");
    root.write("/tmp/md_gsensor.answers", "346 346 x:1,y:2,z:3\n"
                                          "not a line\n"
                                          "341 341 hex:0001ff\n"
                                          "346 999\n"
                                          "12 13 hex:0\n");
    void *h = nullptr;
    ModuleInterface *m = loadCopy(root, "gsensor", &h);
    ASSERT_TRUE(m);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.clear();
    }
    ASSERT_EQ(m->init(recordSend), 0);
    m->onMsg("md_factory", 346, nullptr, 0, 0);
    m->onMsg("md_factory", 341, nullptr, 0, 0);
    m->onMsg("md_factory", 12, nullptr, 0, 0); // an odd count of hex digits: no line
    m->onMsg("md_media", 100, nullptr, 0, 0);
    // A changed table (same size, new time) is read at the next message.
    std::string other = "346 346 x:7,y:8,z:9\n";
    root.write("/tmp/md_gsensor.answers", other);
    struct timespec later[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    later[1].tv_sec = time(nullptr) + 5;
    later[1].tv_nsec = 0;
    utimensat(AT_FDCWD, root.path("/tmp/md_gsensor.answers").c_str(), later, 0);
    m->onMsg("md_ui", 346, nullptr, 0, 0);
    EXPECT_EQ(m->uninit(), 0);
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> seen;
    for (const Sent &s : g_sent)
        seen.push_back(s.src + ">" + s.des + ":" + std::to_string(s.id) + ":" + s.payload);
    EXPECT_EQ(seen, (std::vector<std::string>{"md_gsensor>md_factory:346:x:1,y:2,z:3", "md_gsensor>md_factory:999:",
                                              std::string("md_gsensor>md_factory:341:\0\1\xff", 29),
                                              "md_gsensor>md_ui:346:x:7,y:8,z:9"}));
    dlclose(h);
}
