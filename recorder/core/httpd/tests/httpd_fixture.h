// A running kzhttpd under a temporary root, and the clients the tests use.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpd_internal.h"
#include "kz_test.h"

namespace httpdtest {

// Lines the server logged (instead of the system log) while it lives.
class ServerLog {
public:
    ServerLog();
    ~ServerLog();
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;
    bool waitFor(const std::string &text, int ms) const;
    int count(const std::string &text) const;

private:
    static void hook(int prio, const char *line, void *ctx);
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

struct Reply {
    int code = 0;
    std::string headers;
    std::string body;
    bool hasHeader(const std::string &line) const;
};

class HttpdTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the server (on the port the platform gives port 80) and waits until it
    // accepts connections. While another program holds the port (a test run
    // of another build tree), it tries again.
    void startServer();
    // Asks the server to stop and joins it; returns its result.
    int stopServer();

    // curl against the server; `args` are extra options, `path` the URL path.
    Reply curl(const std::string &path, const std::string &args = "");
    // Sends raw bytes and reads the answer until the server closes (or ms);
    // with `end_input` the client says it sends nothing more.
    std::string raw(const std::string &request, int ms = 5000, bool end_input = false);
    // Connects and returns the socket (-1 on failure).
    int connectClient();
    static std::string readAll(int fd, int ms);
    std::string md5(const std::string &file);

    std::string url(const std::string &path) const;
    std::string card(const std::string &rel) const { return "/mnt/sd/" + rel; }

    std::unique_ptr<kztest::TempRoot> root_;
    std::unique_ptr<ServerLog> log_;
    int port_ = 80;
    std::thread server_;
    std::atomic<int> result_{-2};
    bool running_ = false;
};

} // namespace httpdtest
