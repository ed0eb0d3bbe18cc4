// Helpers of the end-to-end cases that run the built programs under a
// simulated root.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kz_test.h"

namespace e2e {

// Starts a program of this build with its standard output and error in the
// file `out`; its pid, or -1.
inline pid_t spawnTo(const std::string &exe, const std::string &out)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = kztest::startProgram(exe, {}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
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

} // namespace e2e
