// Input files that ffmpeg makes for the tests (streams, sounds, pictures),
// made once per test run and shared by every test that asks for the same one.
//
// They live in <build>/test-inputs, which the CTest fixture "kz_test_inputs"
// empties at the start of each run (kz_test(... INPUTS)). The first test that
// asks for a file makes it while it holds the file's lock; the others wait on
// the lock, then copy the file. A program not built as a test (a benchmark)
// makes its files each time.
#pragma once

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kztest {

inline std::string testInputsDir()
{
#ifdef KZ_BINARY_DIR
    return std::string(KZ_BINARY_DIR) + "/test-inputs";
#else
    return std::string();
#endif
}

namespace inputs_detail {

inline int shell(const std::string &cmd)
{
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool copyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    return bool(out);
}

inline bool nonEmpty(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace inputs_detail

// Makes `out` with "ffmpeg -nostdin -v error -y <args> '<out>'", or copies the
// file that the same arguments made earlier in this run. True when `out` was
// made (ffmpeg's messages go to the standard error).
inline bool ffmpegInput(const std::string &args, const std::string &out)
{
    auto make = [&](const std::string &dest) {
        return inputs_detail::shell("ffmpeg -nostdin -v error -y " + args + " '" + dest + "'") == 0 &&
               inputs_detail::nonEmpty(dest);
    };
    std::string dir = testInputsDir();
    if (dir.empty())
        return make(out);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return make(out);
    std::string ext;
    size_t slash = out.rfind('/'), dot = out.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = out.substr(dot);
    char key[32];
    snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(args));
    std::string shared = dir + "/" + key + ext;
    int lock = open((dir + "/" + key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return make(out);
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = inputs_detail::nonEmpty(shared);
    if (!ok) {
        // ffmpeg picks the format by the extension: it stays last.
        std::string part = dir + "/" + key + ".part" + std::to_string(getpid()) + ext;
        ok = make(part) && rename(part.c_str(), shared.c_str()) == 0;
        if (!ok)
            unlink(part.c_str());
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ok && inputs_detail::copyFile(shared, out);
}

} // namespace kztest
