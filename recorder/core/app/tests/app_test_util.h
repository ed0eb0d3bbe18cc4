// Helpers shared by the recorder core tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kz_app.h"
#include "kz_app_internal.h"
#include "kz_test.h"

namespace apptest {

// One call of the fake IPC write function.
struct IpcCall {
    std::string src, des;
    uint32_t id;
    int len;
};

// The fake IPC link: records every write.
class FakeIpc {
public:
    static int write(const char *src, const char *des, uint32_t id, const void *data, int len);
    static std::vector<IpcCall> calls();
    static void clear();

private:
    static std::mutex mu_;
    static std::vector<IpcCall> calls_;
};

// The module library built for the tests.
std::string testModuleLibrary();

// A simulated root with a module file, module copies and the queue set up.
// Tears the loader and the close thread down at the end.
class AppRoot {
public:
    AppRoot();
    ~AppRoot();
    kztest::TempRoot &root() { return root_; }
    const kztest::TempRoot &root() const { return root_; }
    // Writes the module file.
    void writeConf(const std::string &json);
    // Copies the test module library to a device path (each copy is a module
    // of its own) and returns that path.
    std::string addModule(const std::string &devPath);
    // What the module loaded from `devPath` recorded, one entry per line.
    std::vector<std::string> moduleLog(const std::string &devPath) const;
    // Writes an executable shell script at a device path.
    void addScript(const std::string &devPath, const std::string &body);

private:
    kztest::TempRoot root_;
};

// Drains the ring into handleMessage until it is empty; returns the count.
int drainAndDispatch();

// True when some line of `lines` contains `text`.
bool hasLine(const std::vector<std::string> &lines, const std::string &text);

} // namespace apptest
