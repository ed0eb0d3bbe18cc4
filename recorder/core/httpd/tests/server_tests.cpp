// The running server, driven by curl and raw sockets.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "httpd_fixture.h"

namespace {
using httpdtest::HttpdTest;
using httpdtest::Reply;

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)('a' + (i * 7 + i / 26) % 26);
    return s;
}

std::string http_date(time_t t)
{
    char buf[64];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

class ServerTest : public HttpdTest {
protected:
    void SetUp() override
    {
        HttpdTest::SetUp();
        root_->write("/mnt/sd/file1000.bin", pattern(1000));
        root_->write("/mnt/sd/clip.MP4", "mp4data");
        root_->write("/mnt/sd/clip.ts", "tsdata");
        root_->write("/mnt/sd/DCIM/Movie/a.mp4", "movie");
        root_->write("/mnt/sd/empty.txt", "");
        root_->write("/mnt/sdX/secret.txt", "secret");
        root_->write("/etc/passwd", "root:x:0:0");
        startServer();
    }
    // A sparse file on the card, large enough to fill the socket buffers.
    void bigFile(const std::string &dev, off_t size)
    {
        int fd = open(root_->path(dev).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    // Restarts the server so that its loop runs on the platform clock at `speed`.
    void restartAtSpeed(double speed)
    {
        kz_clock_set_speed(speed);
        stopServer();
        startServer();
    }
};

TEST_F(ServerTest, StatusLinesAndHeaders)
{
    struct stat st;
    ASSERT_EQ(stat(root_->path("/mnt/sd/file1000.bin").c_str(), &st), 0);
    std::string ims = http_date(st.st_mtime);
    struct Case {
        const char *path;
        std::string args;
        int code;
        std::vector<std::string> headers;
        const char *body; // nullptr: not checked
    } cases[] = {
        {"/mnt/sd/file1000.bin", "", 200,
         {"Server: kzhttpd/1.0", "Content-Type: application/octet-stream", "Content-Length: 1000",
          "Accept-Ranges: bytes", "Connection: close", "Last-Modified: " + ims},
         nullptr},
        {"/mnt/sd/clip.MP4", "", 200, {"Content-Type: video/mp4"}, "mp4data"},
        {"/mnt/sd/clip.ts", "", 200, {"Content-Type: text/plain; charset=UTF-8"}, "tsdata"},
        {"/mnt/sd/empty.txt", "", 200, {"Content-Length: 0"}, ""},
        {"/mnt/sd/file1000.bin", "-r 10-19", 206,
         {"Content-Range: bytes 10-19/1000", "Content-Length: 10"}, nullptr},
        {"/mnt/sd/file1000.bin", "-r 0-", 200, {"Content-Length: 1000"}, nullptr},
        {"/mnt/sd/file1000.bin", "-r 990-5000", 206, {"Content-Range: bytes 990-999/1000"}, nullptr},
        {"/mnt/sd/file1000.bin", "-r 2000-", 200, {"Content-Length: 1000"}, nullptr},
        {"/mnt/sd/file1000.bin", "-H 'If-Modified-Since: " + ims + "'", 304, {}, ""},
        {"/mnt/sd/file1000.bin", "-I -H 'If-Modified-Since: " + ims + "'", 200,
         {"Content-Length: 1000"}, nullptr},
        {"/mnt/sd/file1000.bin", "-H 'If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT'", 200, {},
         nullptr},
        {"/mnt/sd/DCIM?action=del", "", 302, {"Location: /mnt/sd/DCIM/?action=del"}, nullptr},
        {"/mnt/sd/DCIM", "", 302, {"Location: /mnt/sd/DCIM/"}, nullptr},
        {"/mnt/sd/DCIM/Movie/missing.mp4", "", 404, {"Cache-Control: no-cache,no-store"}, nullptr},
        {"/mnt/sdX/secret.txt", "", 403, {}, nullptr},
        {"/mnt/sd/../../etc/passwd", "--path-as-is", 403, {}, nullptr},
        {"/mnt/sd/%2e%2e/sdX/secret.txt", "", 403, {}, nullptr},
        {"/", "", 500, {}, nullptr},
        {"/cgi-bin/status.cgi", "", 404, {}, nullptr}, // no internal procedure
        {"/mnt/sd/clip.ts", "-X DELETE", 501, {}, nullptr},
        {"/mnt/sd/clip.ts/extra", "", 403, {}, nullptr},
    };
    for (const auto &c : cases) {
        Reply r = curl(c.path, c.args);
        EXPECT_EQ(r.code, c.code) << c.path << " " << c.args;
        EXPECT_TRUE(r.hasHeader("Server: kzhttpd/1.0")) << c.path << "\n" << r.headers;
        for (const auto &h : c.headers)
            EXPECT_TRUE(r.hasHeader(h)) << c.path << " " << c.args << " lacks " << h << "\n"
                                        << r.headers;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.path << " " << c.args;
        }
    }
    EXPECT_EQ(curl("/mnt/sd/file1000.bin", "-r 10-19").body, pattern(1000).substr(10, 10));
    EXPECT_EQ(curl("/mnt/sd/file1000.bin").body, pattern(1000));
    EXPECT_NE(curl("/mnt/sdX/secret.txt").body.find("outside the permitted web server directory"),
              std::string::npos);
}

TEST_F(ServerTest, AccessLineAndStopStatistics)
{
    Reply r = curl("/mnt/sd/clip.ts", "-A 'TestAgent/1' -e 'http://ref/'");
    ASSERT_EQ(r.code, 200);
    EXPECT_TRUE(log_->waitFor(
        "127.0.0.1 - - \"GET /mnt/sd/clip.ts HTTP/1.1\" 200 6 \"http://ref/\" \"TestAgent/1\"",
        2000));
    EXPECT_TRUE(log_->contains("kzhttpd/1.0 starting on port " + std::to_string(port_)));
    EXPECT_EQ(stopServer(), 0);
    EXPECT_TRUE(log_->contains("  kzhttpd - "));
    EXPECT_TRUE(log_->contains("  timers - "));
    EXPECT_TRUE(log_->contains("exiting"));
    EXPECT_FALSE(log_->contains("don't add up"));
    EXPECT_GE(stats_connections, 0);
    // A second run after the first returned.
    startServer();
    EXPECT_EQ(curl("/mnt/sd/clip.ts").code, 200);
}

TEST_F(ServerTest, ErrorPages)
{
    Reply r = curl("/mnt/sd/<script>x</script>");
    EXPECT_EQ(r.code, 404);
    EXPECT_NE(r.body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_NE(r.body.find("<h2>404 Not Found</h2>"), std::string::npos);
    EXPECT_NE(r.body.find(">kzhttpd/1.0</a>"), std::string::npos);
    EXPECT_EQ(r.body.find("Padding so that MSIE"), std::string::npos);

    Reply ie = curl("/mnt/sd/nothing/here", "-A 'Mozilla/4.0 (compatible; MSIE 6.0)'");
    EXPECT_EQ(ie.code, 404);
    size_t n = 0;
    for (size_t at = ie.body.find("Padding so that MSIE"); at != std::string::npos;
         at = ie.body.find("Padding so that MSIE", at + 1))
        ++n;
    EXPECT_EQ(n, 6u);
    EXPECT_NE(ie.body.find("<!--\n"), std::string::npos);
}

TEST_F(ServerTest, MalformedAndOddHeads)
{
    struct Case {
        std::string request;
        std::string starts; // the answer begins with this
    } cases[] = {
        // Refused before the request line is read: a proper HTTP/1.0 status line.
        {"GET\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        {"GET /x \r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        {"FOO /mnt/sd/clip.ts HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
        {"GET http://h/mnt/sd/clip.ts HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET http://h/mnt/sd/clip.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /mnt/sd/clip.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /.. HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /mnt/sd/clip.ts HTTP/1.0\r\nHost: .evil\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {std::string("GET /mnt/sd/clip.ts\0x HTTP/1.0\r\n\r\n", 34), ""}, // a NUL: no crash
        {"GET /mnt/sd/clip.ts\n", "tsdata"}, // HTTP/0.9: the body alone
    };
    for (const auto &c : cases) {
        std::string a = raw(c.request);
        EXPECT_EQ(a.compare(0, c.starts.size(), c.starts), 0) << c.request << "\n--> " << a;
    }
    EXPECT_EQ(raw("GET /mnt/sd/clip.ts\n"), "tsdata");

    // A head that fills 8,000 bytes without ending.
    std::string longhead = "GET /mnt/sd/clip.ts HTTP/1.0\r\nX-Long: " + std::string(9000, 'a');
    EXPECT_EQ(raw(longhead).compare(0, 26, "HTTP/1.0 400 Bad Request\r\n"), 0);
    // Many header lines that end properly are fine up to the buffer bound.
    std::string many = "GET /mnt/sd/clip.ts HTTP/1.0\r\n";
    for (int i = 0; i < 100; ++i)
        many += "X-H" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    EXPECT_EQ(raw(many).compare(0, 15, "HTTP/1.0 200 OK"), 0);
    // The server is still there.
    EXPECT_EQ(curl("/mnt/sd/clip.ts").code, 200);

    // Control characters of a request reach the log escaped.
    raw("GET /mnt/sd/a\x1b[2J\x07\x01" "b HTTP/1.0\r\nUser-Agent: x\x1by\r\n\r\n");
    EXPECT_TRUE(log_->waitFor("\"GET /mnt/sd/a\\x1b[2J\\x07\\x01b HTTP/1.0\" 404", 2000));
    EXPECT_TRUE(log_->contains("\"x\\x1by\""));
    for (const std::string &l : log_->lines())
        for (char ch : l)
            EXPECT_FALSE((unsigned char)ch < 0x20 || ch == 0x7f) << l;
}

TEST_F(ServerTest, SlowClientIsServed)
{
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    std::string req = "GET /mnt/sd/clip.MP4 HTTP/1.0\r\nUser-Agent: slow\r\n\r\n";
    for (char ch : req) {
        ASSERT_EQ(send(fd, &ch, 1, MSG_NOSIGNAL), 1);
        usleep(2000);
    }
    std::string a = readAll(fd, 5000);
    close(fd);
    EXPECT_EQ(a.compare(0, 15, "HTTP/1.0 200 OK"), 0) << a;
    EXPECT_EQ(a.substr(a.size() - 7), "mp4data");
}

TEST_F(ServerTest, KeepAliveLingersThenCloses)
{
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    std::string req = "GET /mnt/sd/clip.ts HTTP/1.1\r\nHost: cam\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    // The answer ends with the write side shut down; the socket stays open to drain.
    std::string a = readAll(fd, 10000);
    EXPECT_EQ(a.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(a.substr(a.size() - 6), "tsdata");
    // Input sent now is drained; the linger ends and the socket is closed,
    // which logs the request.
    EXPECT_EQ(send(fd, "junk", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(log_->waitFor("\"GET /mnt/sd/clip.ts HTTP/1.1\" 200", 10000));
    close(fd);
}

TEST_F(ServerTest, IdleReaderGets408)
{
    restartAtSpeed(40.0); // 60 s of platform time in 1.5 s
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "GET /mnt", 8, MSG_NOSIGNAL), 8);
    auto t0 = std::chrono::steady_clock::now();
    std::string a = readAll(fd, 10000);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    EXPECT_EQ(a.compare(0, 29, "HTTP/1.0 408 Request Timeout\r"), 0) << a;
    EXPECT_NE(a.find("No request appeared within a reasonable time period."), std::string::npos);
    EXPECT_GT(secs * 40, 55.0); // not before about 60 s of platform time
    EXPECT_TRUE(log_->contains("127.0.0.1 connection timed out reading"));
}

TEST_F(ServerTest, StalledDownloadIsDropped)
{
    bigFile("/mnt/sd/big.bin", 64 << 20);
    restartAtSpeed(100.0); // 300 s of platform time in 3 s
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::string req = "GET /mnt/sd/big.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    EXPECT_TRUE(log_->waitFor("127.0.0.1 connection timed out sending", 15000));
    close(fd);
}

// Whatever the clients do, a stop closes idle, reading, stalled and
// lingering connections at once and gives a moving download one second.
TEST_F(ServerTest, StopIsBoundedWhateverTheClientsDo)
{
    bigFile("/mnt/sd/big.bin", 256 << 20);
    // A slow platform clock: the second of grace lasts 4 s here, so that what
    // is closed at once is told apart from what gets the grace under any load.
    // The first server's lines are all in once it stopped; the next 400 line
    // is the probe of the restarted one (it may come after the restart).
    const std::string probe = "\"UNKNOWN  UNKNOWN\" 400";
    kz_clock_set_speed(0.25);
    stopServer();
    int probes = log_->count(probe);
    startServer();
    ASSERT_TRUE(kztest::waitUntil([&] { return log_->count(probe) > probes; }, 5000)); // the start-up probe
    int base = __atomic_load_n(&stats_connections, __ATOMIC_SEQ_CST);
    size_t n0 = log_->lines().size();

    int idle = connectClient();
    int reading = connectClient();
    ASSERT_EQ(send(reading, "GET /mnt", 8, MSG_NOSIGNAL), 8);
    int stalled = connectClient();
    int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::string req = "GET /mnt/sd/big.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(stalled, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());

    // A download that keeps moving: read slowly until the server ends it.
    int moving = connectClient();
    ASSERT_EQ(send(moving, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    std::atomic<int64_t> got{0};
    std::thread reader([&] {
        char buf[16384];
        for (;;) {
            ssize_t n = read(moving, buf, sizeof(buf));
            if (n <= 0)
                break;
            got += n;
            usleep(2000);
        }
    });
    // Answered, and now draining what the client still sends.
    int lingering = connectClient();
    std::string ka = "GET /mnt/sd/clip.ts HTTP/1.1\r\nHost: cam\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(send(lingering, ka.data(), ka.size(), MSG_NOSIGNAL), (ssize_t)ka.size());
    EXPECT_NE(readAll(lingering, 5000).find("tsdata"), std::string::npos);
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return __atomic_load_n(&stats_connections, __ATOMIC_SEQ_CST) >= base + 5 && got > 0; },
        5000));

    auto t0 = std::chrono::steady_clock::now();
    int64_t at_stop = got.load();
    __atomic_store_n(&terminate, 1, __ATOMIC_SEQ_CST);
    for (int fd : {idle, reading}) {
        char ch;
        EXPECT_EQ(read(fd, &ch, 1), 0); // closed without an answer
    }
    server_.join();
    running_ = false;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    reader.join();
    for (int fd : {idle, reading, stalled, lingering, moving})
        close(fd);
    EXPECT_EQ(result_.load(), 0);

    // One access line per connection as it closed: the moving download last
    // (closed when the server ends, after its statistics).
    std::vector<std::string> access;
    std::vector<std::string> lines = log_->lines();
    for (size_t i = n0; i < lines.size(); ++i)
        if (lines[i].compare(0, 14, "127.0.0.1 - - ") == 0)
            access.push_back(lines[i]);
    ASSERT_EQ(access.size(), 5u) << ::testing::PrintToString(access);
    const std::string dl = "\"GET /mnt/sd/big.bin HTTP/1.0\" 200 ";
    size_t at = access.back().find(dl);
    ASSERT_NE(at, std::string::npos) << access.back();
    int64_t sent = atoll(access.back().c_str() + at + dl.size()); // the data, without the head
    EXPECT_GT(sent, got.load() - 1000) << access.back();
    EXPECT_LE(sent, got.load());
    EXPECT_GT(secs, 0.9 * 4); // the download had its second of platform time
    EXPECT_GT(got.load(), at_stop);     // and used it
    EXPECT_LT(got.load(), 256ll << 20); // but not to the end
}

TEST_F(ServerTest, InternalProcedureAndDistributionLink)
{
    YV_HTTPD_RegisterInternalCgiProc([](httpd_conn *hc) {
        add_response(hc, "{\"name\":\"");
        add_response(hc, hc->expnfilename);
        add_response(hc, "\",\"query\":\"");
        add_response(hc, hc->query);
        add_response(hc, "\"}");
    });
    Reply r = curl("/cgi-bin/Config.cgi?action=get&property=x");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "{\"name\":\"/cgi-bin/Config.cgi?action=get&property=x\",\"query\":\"action=get&property=x\"}");
    EXPECT_TRUE(r.hasHeader("Content-Type: text/plain; charset=UTF-8"));
    EXPECT_FALSE(r.headers.find("Content-Length") != std::string::npos);

    // The link takes over sockets whose request starts with "LIVE".
    YV_HTTPD_RegisterDistribLink([](int fd, char *buf, int len) -> int {
        if (len >= 4 && strncmp(buf, "LIVE", 4) == 0) {
            const char msg[] = "stream\n";
            httpd_write_fully(fd, msg, sizeof(msg) - 1);
            close(fd); // the link owns the socket now
            return 0;
        }
        return 200;
    });
    EXPECT_EQ(raw("LIVE /x HTTP/1.0\r\n\r\n"), "stream\n");
    EXPECT_EQ(curl("/mnt/sd/clip.ts").body, "tsdata");
    YV_HTTPD_RegisterDistribLink(nullptr);
}

TEST_F(ServerTest, SymlinkOutOfTheTreeIsRefused)
{
    ASSERT_EQ(symlink((root_->dir() + "/etc").c_str(), root_->path("/mnt/sd/etc").c_str()), 0);
    ASSERT_EQ(symlink((root_->dir() + "/mnt/sdX/secret.txt").c_str(),
                      root_->path("/mnt/sd/s.txt").c_str()),
              0);
    ASSERT_EQ(symlink("clip.ts", root_->path("/mnt/sd/in.txt").c_str()), 0);
    EXPECT_EQ(curl("/mnt/sd/etc/passwd").code, 403);
    EXPECT_EQ(curl("/mnt/sd/s.txt").code, 403);
    EXPECT_EQ(curl("/mnt/sd/in.txt").body, "tsdata");
    ASSERT_EQ(mkfifo(root_->path("/mnt/sd/fifo").c_str(), 0644), 0);
    EXPECT_EQ(curl("/mnt/sd/fifo").code, 403); // never opened
    EXPECT_EQ(curl("/mnt/sd/clip.ts").code, 200);
}

// Links below plain folders of the tree are judged like those at its top;
// a folder link that stays inside serves what it leads to.
TEST_F(ServerTest, NestedLinksAreJudgedWhereverTheySit)
{
    root_->write("/mnt/sd/a/b/in.txt", "deep");
    root_->write("/mnt/sdX/out.txt", "secret");
    ASSERT_EQ(symlink((root_->dir() + "/mnt/sdX/out.txt").c_str(), root_->path("/mnt/sd/a/b/out.txt").c_str()),
              0);
    ASSERT_EQ(symlink((root_->dir() + "/mnt/sdX").c_str(), root_->path("/mnt/sd/a/x").c_str()), 0);
    ASSERT_EQ(symlink("b", root_->path("/mnt/sd/a/alias").c_str()), 0);
    ASSERT_EQ(symlink("../../clip.ts", root_->path("/mnt/sd/a/b/up.ts").c_str()), 0);
    struct Case {
        const char *url;
        int code;
        const char *body;
    };
    const Case cases[] = {
        {"/mnt/sd/a/b/in.txt", 200, "deep"},
        {"/mnt/sd/a/b/out.txt", 403, nullptr},
        {"/mnt/sd/a/x/out.txt", 403, nullptr},
        {"/mnt/sd/a/alias/in.txt", 200, "deep"},
        {"/mnt/sd/a/b/up.ts", 200, "tsdata"},
        {"/mnt/sd/a/b/../b/in.txt", 200, "deep"},
        {"/mnt/sd/a/b/missing.txt", 404, nullptr},
    };
    for (const Case &c : cases) {
        auto r = curl(c.url);
        EXPECT_EQ(r.code, c.code) << c.url;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.url;
        }
    }
}

TEST_F(ServerTest, WebRootSettingAndPortOverride)
{
    stopServer();
    root_->write("/data/www/x.txt", "www");
    kzhttpd_set_web_root("/data/www/");
    const int before = port_;
    while (port_ == before)
        port_ = kztest::freeTcpPort();
    ASSERT_GT(port_, 0);
    ASSERT_EQ(kz_tcp_set_port(80, port_), 0);
    startServer();
    EXPECT_EQ(curl("/data/www/x.txt").body, "www");
    EXPECT_EQ(curl("/mnt/sd/clip.ts").code, 403);
    stopServer();
    kzhttpd_set_web_root(nullptr);
}

} // namespace
