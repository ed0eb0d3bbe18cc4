// Fixtures of the media module's tests: a root laid out as `make run` lays
// it out, the module's sends captured, the module's state reset.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kz_test.h"

namespace mdtest {

struct Sent {
    std::string src, des;
    uint32_t id;
    std::string data;
};

// Every module message the media module sends.
class SendLog {
public:
    static int send(const char *src, const char *des, uint32_t id, const void *data, int len);
    static std::vector<Sent> all();
    // Messages with this id (to this destination when given).
    static int count(uint32_t id, const std::string &des = "");
    static void clear();
};

// A root laid out by scripts/layout-root from this build, the recorder's
// current directory in it (as the run script sets it), and KZ_ROOT set.
class LaidOutRoot {
public:
    LaidOutRoot();
    ~LaidOutRoot();
    kztest::TempRoot root;

private:
    std::string oldCwd_;
};

// Names of this process's threads (from /proc).
std::vector<std::string> threadNames();
bool hasThread(const std::string &name);

} // namespace mdtest
