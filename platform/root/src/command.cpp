// The command runner: records every device command and runs only what is
// safe on a host.
#include "kz_root.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "kz_command_testing.h"

extern char **environ;

namespace {

// Programs that must never run on a host (matched on the word's file name).
bool refused_program(const std::string &word)
{
    std::string base = word.substr(word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
    static const char *const kRefused[] = {"reboot", "poweroff", "halt", "shutdown", "insmod",
                                           "rmmod", "modprobe", "fw_setenv", "hwclock",
                                           "mdev"};
    for (const char *r : kRefused)
        if (base == r)
            return true;
    return base.compare(0, 4, "mkfs") == 0;
}

// Splits a shell command into words at blanks and shell separators.
std::vector<std::string> words_of(const char *cmd)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = cmd; *p; ++p) {
        if (strchr(" \t\r\n;|&()`'\"<>{}$", *p)) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

bool refused_words(const std::vector<std::string> &w)
{
    for (size_t i = 0; i < w.size(); ++i) {
        if (refused_program(w[i]))
            return true;
        std::string base = w[i].substr(w[i].rfind('/') == std::string::npos ? 0 : w[i].rfind('/') + 1);
        if (base == "date") {
            for (size_t j = i + 1; j < w.size(); ++j) {
                if (w[j] == "-s" || w[j].compare(0, 5, "--set") == 0)
                    return true;
                // "date -us ..." style combined options
                if (w[j].size() > 1 && w[j][0] == '-' && w[j][1] != '-' && w[j].find('s') != std::string::npos)
                    return true;
            }
        }
    }
    return false;
}

std::mutex g_log_mu;
std::mutex g_path_mu;
std::string g_path_root;
const char *g_path = nullptr;

void append_line(const std::string &line)
{
    const char *path = kz_command_log_path();
    std::string dir = path;
    dir = dir.substr(0, dir.rfind('/'));
    std::lock_guard<std::mutex> g(g_log_mu);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT && kzroot::mkdirs(dir))
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string l = line;
    for (auto &ch : l)
        if (ch == '\n')
            ch = ' ';
    l += '\n';
    // One write per line: lines of several processes never interleave.
    ssize_t n = write(fd, l.data(), l.size());
    (void)n;
    close(fd);
}

std::string status_path() { return std::string(kz_root()) + "/.host/command_status"; }

// The chosen answers, in file order: (status, prefix).
std::vector<std::pair<int, std::string>> chosen_statuses()
{
    std::vector<std::pair<int, std::string>> out;
    FILE *f = fopen(status_path().c_str(), "re");
    if (!f)
        return out;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        char *sp = strchr(line, ' ');
        if (!sp || sp[1] == 0)
            continue;
        *sp = 0;
        out.emplace_back(atoi(line), sp + 1);
    }
    fclose(f);
    return out;
}

bool chosen_status(const char *cmd, int *status)
{
    bool found = false;
    for (const auto &c : chosen_statuses())
        if (strncmp(cmd, c.second.c_str(), c.second.size()) == 0) {
            *status = c.first;
            found = true;
        }
    return found;
}

int wait_child(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return st;
}

int spawn_once(const char *path, char *const argv[], bool search, bool close_fds, pid_t *pid)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (close_fds)
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The program starts with no blocked signals, whatever the calling thread
    // blocks, and with SIGPIPE back to its default.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, def;
    sigemptyset(&none);
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &def);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = search ? posix_spawnp(pid, path, &fa, &at, argv, environ)
                    : posix_spawn(pid, path, &fa, &at, argv, environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

// The first bytes of a /proc file ("" when it cannot be read).
std::string proc_text(const std::string &file)
{
    char buf[512];
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}

// A kernel name (comm) read from /proc ("" when it cannot be read).
std::string comm_of(const std::string &file)
{
    std::string s = proc_text(file);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The state letter of /proc/<pid>/stat ('?' when it cannot be read).
char state_of(pid_t pid)
{
    const std::string s = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() && s[paren + 1] == ' ' ? s[paren + 2] : '?';
}

// Spawns, and makes sure the child reached its program: a user-mode
// emulator forks a many-threaded guest for a spawn, and such a child can
// stay forever on a lock the fork copied held, before its exec. A child
// still in its parent's copy after the bound is killed (nothing of the
// command has run yet) and the spawn tried again, up to three times.
int spawn(const char *path, char *const argv[], bool search, bool close_fds, pid_t *pid)
{
    int rc = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        rc = spawn_once(path, argv, search, close_fds, pid);
        if (rc != 0 || kz_command_wait_exec(*pid, path, 10000))
            return rc;
        KZR_LOGW("the child for %s hung before its program started: started again", path);
    }
    return rc == 0 ? EAGAIN : rc;
}

// True when `path` names a program that can be started: a path with a slash
// as it is, a bare name through PATH as posix_spawnp looks it up. Checked
// before the spawn because where the exec runs in the child (a vfork-less
// spawn, user-mode emulation) a missing program shows only as exit 127.
bool startable(const char *path)
{
    if (strchr(path, '/'))
        return access(path, X_OK) == 0;
    const char *env = getenv("PATH");
    std::string dirs = env ? env : "/bin:/usr/bin";
    size_t b = 0;
    for (;;) {
        size_t e = dirs.find(':', b);
        std::string dir = dirs.substr(b, e == std::string::npos ? std::string::npos : e - b);
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + path;
        if (access(full.c_str(), X_OK) == 0)
            return true;
        if (e == std::string::npos)
            return false;
        b = e + 1;
    }
}

int run_program(const char *path, char *const argv[], bool close_fds)
{
    if (!path || !*path)
        return -1;
    std::string rec = "cmd:";
    std::vector<std::string> words;
    words.push_back(path);
    rec += " ";
    rec += path;
    if (argv && argv[0]) {
        for (int i = 1; argv[i]; ++i) {
            rec += " ";
            rec += argv[i];
            words.push_back(argv[i]);
        }
    }
    append_line(rec);
    if (refused_words(words)) {
        KZR_LOGD("refused on this host: %s", rec.c_str() + 5);
        return 0;
    }
    if (!startable(path)) {
        KZR_LOGD("no such program: %s", path);
        return -1;
    }
    char *fallback[2] = {const_cast<char *>(path), nullptr};
    char *const *av = (argv && argv[0]) ? argv : fallback;
    pid_t pid;
    if (spawn(path, av, strchr(path, '/') == nullptr, close_fds, &pid) != 0)
        return -1;
    int st = wait_child(pid);
    if (st < 0)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

} // namespace

extern "C" {

const char *kz_command_log_path(void)
{
    std::lock_guard<std::mutex> g(g_path_mu);
    std::string root = kz_root();
    if (!g_path || root != g_path_root) {
        g_path_root = root;
        // Old strings are kept: a caller may still hold the previous pointer.
        g_path = kzroot::keep(root + "/.host/commands.log");
    }
    return g_path;
}

void kz_record(const char *fmt, ...)
{
    if (!fmt)
        return;
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    append_line(buf);
}

int kz_run_command(const char *cmd)
{
    if (!cmd)
        return -1;
    append_line(std::string("cmd: ") + cmd);
    int chosen = 0;
    if (chosen_status(cmd, &chosen)) {
        KZR_LOGD("answered %d on this host: %s", chosen, cmd);
        return chosen;
    }
    if (refused_words(words_of(cmd))) {
        KZR_LOGD("refused on this host: %s", cmd);
        return 0;
    }
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(cmd), nullptr};
    pid_t pid;
    if (spawn("/bin/sh", argv, false, false, &pid) != 0)
        return -1;
    // Like system(3): the wait status ("cmd &" returns at once, as the shell does).
    return wait_child(pid);
}

int kz_command_set_status(const char *prefix, int status)
{
    std::vector<std::pair<int, std::string>> all;
    if (prefix) {
        for (auto &c : chosen_statuses())
            if (c.second != prefix)
                all.push_back(c);
        all.emplace_back(status, prefix);
    }
    std::string path = status_path();
    std::string dir = path.substr(0, path.rfind('/'));
    if (!kzroot::mkdirs(dir))
        return -1;
    std::lock_guard<std::mutex> g(g_log_mu);
    FILE *f = fopen(path.c_str(), "we");
    if (!f)
        return -1;
    for (auto &c : all)
        fprintf(f, "%d %s\n", c.first, c.second.c_str());
    return fclose(f) == 0 ? 0 : -1;
}

int kz_command_wait_exec(pid_t pid, const char *target, int bound_ms)
{
    // Before its exec the child carries the name of the thread that spawned
    // it; its program's start names it after the program's file. Where the
    // two names are the same the start cannot be seen, and the child is
    // taken as started.
    const std::string own = comm_of("/proc/thread-self/comm");
    std::string base = target ? target : "";
    base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1).substr(0, 15);
    if (own.empty() || own == base)
        return 1;
    const std::string file = "/proc/" + std::to_string(pid) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (int polls = 0;; ++polls) {
        const std::string now = comm_of(file);
        const char state = state_of(pid);
        // started, gone, or ended before its program (a failed exec)
        if (now != own || state == 'Z' || state == '?')
            return 1;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        usleep(polls < 20 ? 1000 : 10000);
    }
    kill(pid, SIGKILL);
    wait_child(pid);
    return 0;
}

int kz_run_program(const char *path, char *const argv[]) { return run_program(path, argv, false); }

int kz_run_program_closefds(const char *path, char *const argv[]) { return run_program(path, argv, true); }

} // extern "C"
