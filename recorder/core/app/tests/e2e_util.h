// Helpers of the end-to-end cases that run the built programs under a
// simulated root.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "kz_test.h"

namespace e2e {

// Starts a program of this build with its standard output and error in the
// file `out`; its pid, or -1.
inline pid_t spawnTo(const std::string &exe, const std::string &out) { return kztest::startProgramTo(exe, out); }

// The last `n` lines of a text.
inline std::string lastLines(const std::string &text, int n)
{
    size_t at = text.size();
    while (n-- > 0 && at > 0) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos)
            return text;
    }
    return text.substr(at);
}

// The end of a program's output: a sanitizer's report from its first line
// up to its stacks' end (the shadow map after them tells nothing), else the
// last `n` lines.
inline std::string outputEnd(const std::string &text, int n)
{
    const size_t at = text.find("==ERROR: ");
    if (at == std::string::npos)
        return lastLines(text, n);
    const size_t from = text.rfind('\n', at);
    const size_t shadow = text.find("Shadow bytes around", at);
    const size_t to = std::min(shadow == std::string::npos ? text.size() : shadow, at + 12000);
    return text.substr(from == std::string::npos ? 0 : from, to - (from == std::string::npos ? 0 : from));
}

// True while the child `pid` runs; once it has ended, false with its exit
// status and the end of its output file `out` in `why`. The child is left to
// be waited for.
inline bool running(pid_t pid, const std::string &out, std::string *why)
{
    siginfo_t si{};
    if (waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid != pid)
        return true;
    *why = std::string(si.si_code == CLD_EXITED ? "exited with status " : "ended by signal ") +
           std::to_string(si.si_status) + "; its output ends:\n" + outputEnd(kztest::readFile(out), 30);
    return false;
}

// Waits up to `ms` for `done` while the child runs; a child that ends makes
// it give up at once (the reason in `why`).
template <class F> bool waitWhileRunning(pid_t pid, const std::string &out, F done, int ms, std::string *why)
{
    bool gone = false;
    bool ok = kztest::waitUntil([&] { return (gone = !running(pid, out, why)) || done(); }, ms);
    return ok && !gone;
}

// The names in `dir` that end with `ext` (".mp4"), sorted.
inline std::vector<std::string> filesOf(const std::string &dir, const std::string &ext)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The recorder's platform clock in these cases: KZ_E2E_CLOCK_SPEED times
// real time, 2 by default. The cases wait for what the recorder does in
// platform time (loop files of a minute, clips of their length), and a
// loaded host of two cores keeps only 13 to 15 of the front camera's
// pictures a second of real time, at twice the real rate as at four times:
// at four times a recording holds so few that its checks fail by chance (a
// loop file's pictures spanning 49 s of its 60, a motion clip never
// started).
inline double clockSpeed()
{
    const char *s = getenv("KZ_E2E_CLOCK_SPEED");
    return s && *s ? atof(s) : 2.0;
}

// Lays `root` out as `make run` does (scripts/layout-root of this build),
// makes the recorder's folder the current one and sets what the recorder
// started from here reads: its settings file, the sped-up clock
// (clockSpeed()), and no leak check (outside libraries, the codecs, keep
// allocations past the end of the process; the programs' own releases are
// checked by their unit tests). False with the reason in `why`.
inline bool layOutRoot(const kztest::TempRoot &root, std::string *why)
{
    int status = 0;
    *why = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" + KZ_BINARY_DIR + "' '" +
                           root.dir() + "' 2>&1",
                       &status);
    const std::string bin = root.path("/opt/dashcam/bin");
    if (status != 0 || chdir(bin.c_str()) != 0)
        return false;
    setenv("KZ_MD_CONFIG_SETTINGS", (bin + "/md_config_settings.json").c_str(), 1);
    setenv("KZ_CLOCK_SPEED", std::to_string(clockSpeed()).c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    return true;
}

} // namespace e2e
