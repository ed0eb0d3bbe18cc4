/*
 * Gives tests a private root folder, a record of log lines, and ways to run commands and child
 * programs. TempRoot changes process-wide state, the KZ_ROOT variable, at both ends of its life,
 * so nested roots must end in reverse order of creation. LogCapture takes lines from whichever
 * thread logs and searches them under one mutex. The program starters share programArgv, so the
 * emulator prefix is put together in one place, and log waits go through the polling in waitUntil.
 */
#include "kz_test.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "kz_common.h"

extern char **environ;

namespace kztest {

TempRoot::TempRoot()
{
    char tmpl[] = "/tmp/kzr.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const char *old = getenv("KZ_ROOT");
    // A variable set to the empty string counts as set, so the destructor puts back "" rather than
    // removing it.
    if (old) {
        had_old_root_ = true;
        old_root_ = old;
    }
    setenv("KZ_ROOT", dir_.c_str(), 1);
    // Comes after setenv, as in the destructor, so that the reload finds the new value in place.
    kz_root_reload();
}

TempRoot::~TempRoot()
{
    if (had_old_root_)
        setenv("KZ_ROOT", old_root_.c_str(), 1);
    else
        unsetenv("KZ_ROOT");
    kz_root_reload();
    // KZ_KEEP_ROOT keeps the folder whatever its value, even an empty one. The prefix test
    // confines rm -rf to folders named by the constructor's template.
    if (!getenv("KZ_KEEP_ROOT") && dir_.rfind("/tmp/kzr.", 0) == 0) {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
}

void TempRoot::mkdirs(const std::string &abs) const
{
    std::string p = path(abs);
    // Starts past the slash that follows the root, then makes one folder per path component,
    // parents first. With the root "/tmp/kzr.abc123" (15 characters) and "/mnt/sd", i starts at
    // 16, makes ".../mnt" at 19 and ".../mnt/sd" at 22, the end. The result of mkdir is ignored,
    // so folders that exist already are no obstacle.
    for (size_t i = dir_.size() + 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
    }
}

void TempRoot::write(const std::string &abs, const std::string &content) const
{
    size_t slash = abs.rfind('/');
    // A file directly in the root, such as "/rows.log", has its last slash at 0 and needs no
    // folder made.
    if (slash != std::string::npos && slash > 0)
        mkdirs(abs.substr(0, slash));
    std::ofstream f(path(abs), std::ios::binary | std::ios::trunc);
    f << content;
}

std::string TempRoot::read(const std::string &abs) const { return readFile(path(abs)); }

bool TempRoot::exists(const std::string &abs) const
{
    struct stat st;
    return stat(path(abs).c_str(), &st) == 0;
}

LogCapture::LogCapture() : LogCapture(true) {}

LogCapture::LogCapture(bool appLog) : appLog_(appLog)
{
    if (appLog_)
        SetAppLogHook(&LogCapture::hook, this);
}

LogCapture::~LogCapture()
{
    // Runs before the members are destroyed, so the hook is withdrawn while lines_ and mu_ still
    // exist.
    if (appLog_)
        SetAppLogHook(nullptr, nullptr);
}

void LogCapture::add(const std::string &line)
{
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
}

void LogCapture::hook(int, const char *line, void *ctx) { static_cast<LogCapture *>(ctx)->add(line); }

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
}

// Takes no lock itself: count() locks mu_, which is not recursive.
bool LogCapture::contains(const std::string &text) const { return count(text) > 0; }

int LogCapture::count(const std::string &text) const
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (auto &l : lines_)
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
}

bool LogCapture::waitFor(const std::string &text, int ms) const
{
    // The mutex is held only during each check, so other threads can add lines between polls.
    return waitUntil([&] { return contains(text); }, ms);
}

std::string run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose, so a command that writes more than the pipe
    // holds can't block for good.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::vector<std::string> programArgv(const std::string &exe, const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    // The emulator and its own arguments, blank-separated (none natively).
    std::istringstream emu(KZ_TEST_EMULATOR);
    for (std::string w; emu >> w;)
        argv.push_back(w);
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string programCommand(const std::string &exe, const std::vector<std::string> &args)
{
    std::string cmd;
    for (const std::string &w : programArgv(exe, args)) {
        std::string q = "'";
        // A single quote can't appear inside single quotes, so each one closes the quoting, adds
        // an escaped quote and reopens it: it's becomes 'it'\''s'.
        for (char c : w)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += (cmd.empty() ? "" : " ") + q + "'";
    }
    return cmd;
}

pid_t startProgram(const std::string &exe, const std::vector<std::string> &args,
                   const posix_spawn_file_actions_t *actions)
{
    std::vector<std::string> words = programArgv(exe, args);
    std::vector<char *> argv;
    // The pointers lead into words, which must stay alive and unchanged until posix_spawn returns.
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so the first word, the emulator or else the program, must
    // be a usable path.
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

pid_t startProgramTo(const std::string &exe, const std::string &out, const std::vector<std::string> &args)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: descriptor 2 then shares the file and its offset with 1, so the two
    // streams don't overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = startProgram(exe, args, &fa);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread that ends after readdir listed it reads as "" and still adds an entry.
        std::string n = readFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!n.empty() && n.back() == '\n')
            n.pop_back();
        names.push_back(n);
    }
    closedir(d);
    return names;
}

bool waitUntil(const std::function<bool()> &pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The predicate runs before the clock is looked at, so it is tried at least once even with ms
    // 0, and once more after the last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int freeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof(a);
    int port = -1;
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then tells which. Closing the socket gives the port up, so another process could take it
    // before the caller binds.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

} // namespace kztest
