// The server in a process that is short of descriptors (a low ulimit -n, most
// of it held by the rest of the program).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "httpd_fixture.h"

namespace {
using httpdtest::HttpdTest;

int g_log_fd = -1;

void pipe_log(int, const char *line, void *)
{
    std::string l = std::string(line) + "\n";
    if (write(g_log_fd, l.data(), l.size()) < 0) {
    }
}

// The child: 64 descriptors at most, those up to 45 held by "the rest of
// the program". Commands on `cmd`: 'g' takes every descriptor left, 'r'
// gives them back, 'q' stops the server.
[[noreturn]] void run_child(int cmd, int log)
{
    struct rlimit rl = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        _exit(3);
    int fd;
    while ((fd = open("/dev/null", O_RDONLY)) >= 0 && fd < 45) {
    }
    g_log_fd = log;
    httpd_set_log_hook(pipe_log, nullptr);
    std::thread([cmd] {
        std::vector<int> grabbed;
        char c;
        while (read(cmd, &c, 1) == 1) {
            if (c == 'g') {
                int g;
                while ((g = open("/dev/null", O_RDONLY)) >= 0)
                    grabbed.push_back(g);
                pipe_log(0, errno == EMFILE ? "GRABBED" : "GRAB FAILED", nullptr);
            } else if (c == 'r') {
                for (int g : grabbed)
                    close(g);
                grabbed.clear();
            } else if (c == 'q') {
                __atomic_store_n(&terminate, 1, __ATOMIC_SEQ_CST);
            }
        }
    }).detach();
    __atomic_store_n(&terminate, 0, __ATOMIC_SEQ_CST);
    _exit(kzhttpd_start_main() == 0 ? 0 : 1);
}

class FdLimitTest : public HttpdTest {
protected:
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            close(log_[0]);
            reader_.join();
        }
        HttpdTest::TearDown();
    }
    void start()
    {
        ASSERT_EQ(pipe(cmd_), 0);
        ASSERT_EQ(pipe(log_), 0);
        fflush(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            close(cmd_[1]);
            close(log_[0]);
            run_child(cmd_[0], log_[1]);
        }
        close(cmd_[0]);
        close(log_[1]);
        reader_ = std::thread([this] {
            std::string part;
            char buf[4096];
            ssize_t n;
            while ((n = read(log_[0], buf, sizeof(buf))) > 0) {
                part.append(buf, (size_t)n);
                size_t nl;
                while ((nl = part.find('\n')) != std::string::npos) {
                    std::lock_guard<std::mutex> g(mu_);
                    lines_.push_back(part.substr(0, nl));
                    part.erase(0, nl + 1);
                }
            }
        });
        ASSERT_TRUE(waitLine("starting on port " + std::to_string(port_), 10000));
    }
    int count(const std::string &text)
    {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        for (auto &l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }
    bool waitLine(const std::string &text, int ms, int times = 1)
    {
        return kztest::waitUntil([&] { return count(text) >= times; }, ms);
    }
    void command(char c) { ASSERT_EQ(write(cmd_[1], &c, 1), 1); }
    std::string get(int fd)
    {
        const std::string req = "GET /mnt/sd/a.txt HTTP/1.0\r\n\r\n";
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size())
            return "";
        return readAll(fd, 10000);
    }

    pid_t pid_ = -1;
    int cmd_[2] = {-1, -1};
    int log_[2] = {-1, -1};
    std::thread reader_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

TEST_F(FdLimitTest, TableFitsTheFreeDescriptorsAndAcceptRestsWhenTheyRunOut)
{
    root_->write("/mnt/sd/a.txt", "card");
    start();

    // More clients than free descriptors: the table is full before accept
    // runs out, and the rest wait in the kernel's queue without a busy loop.
    std::vector<int> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(connectClient());
    ASSERT_TRUE(waitLine("too many connections!", 10000));
    EXPECT_EQ(get(many[0]).compare(0, 15, "HTTP/1.0 200 OK"), 0);
    EXPECT_LE(count("too many connections!"), 2); // once, and once after the slot freed
    EXPECT_EQ(count("accept - "), 0);
    for (int fd : many)
        close(fd);
    ASSERT_TRUE(waitLine("127.0.0.1 - - ", 10000, 20)); // every one of them came and went

    // The rest of the program takes every descriptor left.
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(connectClient());
    int probe = connectClient();
    EXPECT_EQ(get(probe).compare(0, 15, "HTTP/1.0 200 OK"), 0); // (the three are in by now)
    close(probe);
    command('g');
    ASSERT_TRUE(waitLine("GRABBED", 10000));
    int late = connectClient();
    ASSERT_GE(late, 0);
    auto t0 = std::chrono::steady_clock::now();
    const std::string req = "GET /mnt/sd/a.txt HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(late, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    ASSERT_TRUE(waitLine("accept - Too many open files", 10000, 3));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // One try per rest of 250 ms, not a loop around a socket that stays ready.
    EXPECT_LE(count("accept - Too many open files"), secs / 0.25 + 2);

    // Connections that close give their descriptors back: the late one is served.
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(readAll(late, 10000).compare(0, 15, "HTTP/1.0 200 OK"), 0);
    close(late);
    command('r');
    command('q');
    int st = -1;
    ASSERT_EQ(waitpid(pid_, &st, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

} // namespace
