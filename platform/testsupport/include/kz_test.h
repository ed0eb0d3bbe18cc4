// Test support shared by every component's tests: a temporary simulated
// root, log capture and small file helpers.
#pragma once

#include <functional>
#include <mutex>
#include <spawn.h>
#include <string>
#include <vector>

namespace kztest {

// A fresh root under /tmp (short, so ipc:// socket paths fit), set as KZ_ROOT
// for this process while the object lives, removed afterwards unless the
// environment variable KZ_KEEP_ROOT is set.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &dir() const { return dir_; }
    // Root-prefixed path of a device path ("/mnt/sd" -> "<root>/mnt/sd").
    std::string path(const std::string &abs) const { return dir_ + abs; }
    // Creates the folder (and its parents) of a device path.
    void mkdirs(const std::string &abs) const;
    // Writes a file at a device path, creating its folders.
    void write(const std::string &abs, const std::string &content) const;
    std::string read(const std::string &abs) const;
    bool exists(const std::string &abs) const;

private:
    std::string dir_;
    std::string old_root_;
    bool had_old_root_ = false;
};

// Captures every application log line while it lives (through the log hook).
// A capture made with appLog false takes its lines only from add(), for
// libraries that log through a channel of their own.
class LogCapture {
public:
    LogCapture();
    explicit LogCapture(bool appLog);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    void add(const std::string &line);
    // Lines captured so far (colour codes and line ends kept as written).
    std::vector<std::string> lines() const;
    // True when some line contains `text`.
    bool contains(const std::string &text) const;
    int count(const std::string &text) const;
    void clear();
    // Waits up to `ms` for a line containing `text`.
    bool waitFor(const std::string &text, int ms) const;

private:
    static void hook(int level, const char *line, void *ctx);
    bool appLog_ = true;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// Runs a shell command and returns its standard output; `status` gets the exit status.
std::string run(const std::string &cmd, int *status = nullptr);

// A program of this build (the recorder, a peer, the test program itself)
// starts through the emulator that a cross build runs its programs with, and
// directly on a native build.
// The argument vector that starts `exe` with `args` (argv[0] is `exe`).
std::vector<std::string> programArgv(const std::string &exe, const std::vector<std::string> &args = {});
// The same as words of a shell command, each quoted.
std::string programCommand(const std::string &exe, const std::vector<std::string> &args = {});
// posix_spawn of programArgv(exe, args) with the optional file actions; the
// child's pid, or -1 when it could not start.
pid_t startProgram(const std::string &exe, const std::vector<std::string> &args = {},
                   const posix_spawn_file_actions_t *actions = nullptr);
// startProgram with the child's standard output and error in the file `out`
// (made anew); its pid, or -1.
pid_t startProgramTo(const std::string &exe, const std::string &out, const std::vector<std::string> &args = {});
// Reads a whole file ("" when missing).
std::string readFile(const std::string &path);
// Polls `pred` every 10 ms until it holds or `ms` pass.
bool waitUntil(const std::function<bool()> &pred, int ms);
// The kernel names (comm) of the process's threads, one per thread.
std::vector<std::string> threadNames();
// A TCP port that is free at the moment (-1 when none can be had). A server
// under test listens there through the port seam, so test runs of several
// builds at once never meet on the device's fixed ports.
int freeTcpPort();

#ifdef KZ_BINARY_DIR
// The folder beside the test tree where a failed case keeps what is to be
// looked at after the run (its root goes with the case), made when missing.
inline std::string keptDir()
{
    const std::string dir = std::string(KZ_BINARY_DIR) + "/Testing/kept";
    run("mkdir -p '" + dir + "'");
    return dir;
}
#endif

} // namespace kztest

// KZ_NATIVE_ONLY("reason"): the first statement of a case whose only cost
// under the ARMv7 emulator is pixel or codec throughput (a whole front
// pipeline, a software encoder at the camera's size); it runs natively only,
// and the skip names the reason. Every test program is compiled with
// KZ_TEST_EMULATED 1 in the emulated cross build and 0 otherwise. (A skip
// returns from the case itself, so this is a macro.)
#if defined(KZ_TEST_EMULATED) && KZ_TEST_EMULATED
#define KZ_NATIVE_ONLY(reason) GTEST_SKIP() << "native only: " << (reason)
#else
#define KZ_NATIVE_ONLY(reason) (void)0
#endif
