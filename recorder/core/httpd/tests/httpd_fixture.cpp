/*
 * Runs kzhttpd on a thread of the test process and talks to it over loopback, either through the
 * curl program or through plain sockets. SetUp prepares the root, log capture and port but starts
 * nothing; a test calls startServer once its files and hooks are ready. Server and test share the
 * process-wide terminate flag, the log hook and result_, so the server thread has to be joined
 * before the log and root are destroyed.
 */
#include "httpd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace httpdtest {

ServerLog::ServerLog() { httpd_set_log_hook(&ServerLog::hook, this); }
ServerLog::~ServerLog() { httpd_set_log_hook(nullptr, nullptr); }

// Runs on whichever thread logs, hence the lock; ctx carries the object because a static function
// has no this.
void ServerLog::hook(int, const char *line, void *ctx)
{
    auto *self = static_cast<ServerLog *>(ctx);
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines_.emplace_back(line);
}

std::vector<std::string> ServerLog::lines() const
{
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
}

bool ServerLog::contains(const std::string &text) const
{
    std::lock_guard<std::mutex> g(mu_);
    for (auto &l : lines_)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

int ServerLog::count(const std::string &text) const
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (auto &l : lines_)
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

bool ServerLog::waitFor(const std::string &text, int ms) const
{
    return kztest::waitUntil([&] { return contains(text); }, ms);
}

// Finds the text anywhere as long as CRLF follows, so the value must be complete but the name need
// not be: "Type: text/html" also matches "Content-Type: text/html".
bool Reply::hasHeader(const std::string &line) const
{
    return headers.find(line + "\r\n") != std::string::npos;
}

void HttpdTest::SetUp()
{
    kz_clock_set_speed(1.0);
    root_ = std::make_unique<kztest::TempRoot>();
    root_->mkdirs("/mnt/sd");
    log_ = std::make_unique<ServerLog>();
    kzhttpd_set_web_root(nullptr);
    // These registrations outlive a test, so whatever an earlier one installed is cleared here.
    YV_HTTPD_RegisterDistribLink(nullptr);
    YV_HTTPD_RegisterInternalCgiProc(nullptr);
    YV_HTTPD_RegisterUploadFileProc(nullptr, nullptr);
    // Port 80 of the device maps to a port of this test alone.
    ASSERT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
    port_ = kz_tcp_port(80);
}

void HttpdTest::TearDown()
{
    if (running_)
        stopServer();
    kz_clock_set_speed(1.0);
    log_.reset();
    root_.reset();
}

void HttpdTest::startServer()
{
    std::string started = "starting on port " + std::to_string(port_);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        // A restart within one test finds the earlier start line still in the log. With one such
        // line, before is 1 and only a second one counts.
        int before = log_->count(started);
        __atomic_store_n(&terminate, 0, __ATOMIC_SEQ_CST);
        // -2 means still running; any other value shows that kzhttpd_start_main returned, and the
        // attempt is repeated after 200 ms until the 90 seconds are over.
        result_ = -2;
        server_ = std::thread([this] { result_ = kzhttpd_start_main(); });
        running_ = true;
        bool ours = kztest::waitUntil(
            [&] { return log_->count(started) > before || result_.load() != -2; }, 10000);
        if (ours && result_.load() == -2)
            break;
        server_.join();
        running_ = false;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "port " << port_ << " stays taken";
        usleep(200000);
    }
    bool up = kztest::waitUntil(
        [&] {
            int fd = connectClient();
            if (fd < 0)
                return false;
            close(fd);
            return true;
        },
        5000);
    ASSERT_TRUE(up) << "server did not start on port " << port_;
}

int HttpdTest::stopServer()
{
    __atomic_store_n(&terminate, 1, __ATOMIC_SEQ_CST);
    if (server_.joinable())
        server_.join();
    running_ = false;
    return result_;
}

std::string HttpdTest::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

Reply HttpdTest::curl(const std::string &path, const std::string &args)
{
    Reply r;
    std::string hdr = root_->dir() + "/.curl_headers";
    std::string body = root_->dir() + "/.curl_body";
    // Without this, a request that gets no answer could show the previous reply's files. Its code
    // is then 0, as curl prints 000.
    unlink(hdr.c_str());
    unlink(body.c_str());
    std::string cmd = "curl -s --max-time 20 -D '" + hdr + "' -o '" + body +
                      "' -w '%{http_code}' " + args + " '" + url(path) + "'";
    std::string out = kztest::run(cmd);
    r.code = atoi(out.c_str());
    r.headers = kztest::readFile(hdr);
    r.body = kztest::readFile(body);
    return r;
}

int HttpdTest::connectClient()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string HttpdTest::readAll(int fd, int ms)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    for (;;) {
        // The limit covers the whole answer, not each read: with ms at 5000, data arriving after
        // 3000 leaves 2000 for the next poll.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            break;
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, left) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    return out;
}

std::string HttpdTest::raw(const std::string &request, int ms, bool end_input)
{
    int fd = connectClient();
    if (fd < 0)
        return "";
    size_t off = 0;
    while (off < request.size()) {
        ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        // The server may answer and close before taking everything; MSG_NOSIGNAL turns the SIGPIPE
        // into an error, and the answer is still read.
        if (n <= 0)
            break;
        off += (size_t)n;
    }
    if (end_input)
        shutdown(fd, SHUT_WR);
    std::string out = readAll(fd, ms);
    close(fd);
    return out;
}

std::string HttpdTest::md5(const std::string &file)
{
    std::string out = kztest::run("md5sum '" + file + "' 2>/dev/null");
    // md5sum prints the digest, then a space and the name; with no output, find gives npos and the
    // result is empty.
    return out.substr(0, out.find(' '));
}

} // namespace httpdtest
