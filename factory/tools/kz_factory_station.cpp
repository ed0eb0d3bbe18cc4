// The factory line's test station on the simulated board: a terminal pair
// whose far end is linked at "<root>/dev/ttyGS0" stands for the USB serial
// gadget. The station waits for the module's "#\n" prompt, then either runs
// a script or, without one, joins the terminal to its standard input and
// output.
//
//   kz_factory_station [--timeout S] <root> [script]
//
// Script lines: an AT line is sent with CR LF appended; "wait <text>" waits
// until <text> arrived since the last line sent; "repeat <ms> <text>" sends
// the last line again every <ms> until its answer holds <text>; "sleep <ms>"
// pauses; empty lines and lines starting with '#' are skipped. Every reply is
// printed. Exit status 0 when the script ran through, 1 when a wait ran out
// of time (S seconds of real time, 60 by default) and 2 on a usage error.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int g_master = -1;
std::string g_link;
volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

// Reads what arrived within `ms` into `got` (printed as it comes); false
// when the terminal is gone.
bool pump(std::string *got, int ms)
{
    struct pollfd p = {g_master, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r <= 0)
        return r == 0 || errno == EINTR;
    char buf[1024];
    ssize_t n = read(g_master, buf, sizeof buf);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EIO;
    if (n == 0)
        return false;
    fwrite(buf, 1, size_t(n), stdout);
    fflush(stdout);
    got->append(buf, size_t(n));
    return true;
}

bool waitFor(std::string *got, const std::string &text, Clock::time_point deadline)
{
    while (got->find(text) == std::string::npos) {
        if (g_stop || Clock::now() >= deadline)
            return false;
        if (!pump(got, 50))
            return false;
    }
    return true;
}

bool sendLine(const std::string &line)
{
    std::string out = line + "\r\n";
    return write(g_master, out.data(), out.size()) == ssize_t(out.size());
}

int runScript(const char *path, int timeoutS)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "kz_factory_station: cannot read %s\n", path);
        return 2;
    }
    std::string line, last, got;
    while (std::getline(in, line) && !g_stop) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto deadline = Clock::now() + std::chrono::seconds(timeoutS);
        if (line.compare(0, 5, "wait ") == 0) {
            if (!waitFor(&got, line.substr(5), deadline)) {
                fprintf(stderr, "kz_factory_station: no \"%s\" within %d s\n", line.c_str() + 5, timeoutS);
                return 1;
            }
        } else if (line.compare(0, 7, "repeat ") == 0) {
            char *end = nullptr;
            long ms = strtol(line.c_str() + 7, &end, 10);
            std::string text = end && *end == ' ' ? std::string(end + 1) : "";
            if (ms <= 0 || text.empty() || last.empty()) {
                fprintf(stderr, "kz_factory_station: bad line: %s\n", line.c_str());
                return 2;
            }
            while (got.find(text) == std::string::npos) {
                auto turn = Clock::now() + std::chrono::milliseconds(ms);
                if (g_stop || Clock::now() >= deadline) {
                    fprintf(stderr, "kz_factory_station: no \"%s\" within %d s\n", text.c_str(), timeoutS);
                    return 1;
                }
                got.clear();
                sendLine(last);
                if (!waitFor(&got, text, turn < deadline ? turn : deadline) && got.find(text) == std::string::npos)
                    continue;
            }
        } else if (line.compare(0, 6, "sleep ") == 0) {
            long ms = atol(line.c_str() + 6);
            auto until = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
            while (Clock::now() < until && !g_stop)
                pump(&got, 10);
        } else {
            got.clear();
            last = line;
            if (!sendLine(line))
                return 1;
            pump(&got, 0);
        }
    }
    // What is still on its way.
    for (int i = 0; i < 5 && pump(&got, 20);)
        i++;
    return g_stop ? 1 : 0;
}

int interactive()
{
    bool inOpen = true;
    while (!g_stop) {
        struct pollfd p[2] = {{g_master, POLLIN, 0}, {inOpen ? 0 : -1, POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR)
            return 1;
        std::string got;
        if (p[0].revents & POLLIN)
            pump(&got, 0);
        if (p[1].revents & (POLLIN | POLLHUP)) {
            char buf[512];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) {
                inOpen = false;
                return 0;
            }
            std::string out;
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n')
                    out += "\r\n";
                else
                    out += buf[i];
            }
            if (write(g_master, out.data(), out.size()) < 0)
                return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int timeoutS = 60;
    int a = 1;
    if (a + 1 < argc && strcmp(argv[a], "--timeout") == 0) {
        timeoutS = atoi(argv[a + 1]);
        a += 2;
    }
    if (a >= argc || timeoutS <= 0) {
        fprintf(stderr, "usage: kz_factory_station [--timeout S] <root> [script]\n");
        return 2;
    }
    const std::string root = argv[a];
    const char *script = a + 1 < argc ? argv[a + 1] : nullptr;

    int slave = -1;
    if (openpty(&g_master, &slave, nullptr, nullptr, nullptr) != 0) {
        perror("kz_factory_station: openpty");
        return 1;
    }
    // Raw from the start: nothing the station writes comes back as an echo.
    struct termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    char name[128];
    if (ttyname_r(slave, name, sizeof name) != 0) {
        perror("kz_factory_station: ttyname");
        return 1;
    }
    mkdir((root + "/dev").c_str(), 0755);
    g_link = root + "/dev/ttyGS0";
    unlink(g_link.c_str());
    if (symlink(name, g_link.c_str()) != 0) {
        fprintf(stderr, "kz_factory_station: cannot link %s: %s\n", g_link.c_str(), strerror(errno));
        return 1;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    fprintf(stderr, "kz_factory_station: %s is %s, waiting for the prompt\n", g_link.c_str(), name);

    std::string got;
    int rc;
    if (!waitFor(&got, "#\n", Clock::now() + std::chrono::seconds(timeoutS))) {
        fprintf(stderr, "kz_factory_station: no prompt within %d s\n", timeoutS);
        rc = 1;
    } else {
        rc = script ? runScript(script, timeoutS) : interactive();
    }
    unlink(g_link.c_str());
    close(slave);
    close(g_master);
    return rc;
}
