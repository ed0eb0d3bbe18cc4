/*
 * Gives the core tests a recording IPC writer and a temporary device root. Constructing an AppRoot
 * connects the two to the message queue; the test then sends messages and pumps them itself with
 * drainAndDispatch.
 */
#include "app_test_util.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kz_common.h"

namespace apptest {

std::mutex FakeIpc::mu_;
std::vector<IpcCall> FakeIpc::calls_;

int FakeIpc::write(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    std::lock_guard<std::mutex> g(mu_);
    // Null names are stored as empty strings; of the payload only the length is kept.
    calls_.push_back({src ? src : "", des ? des : "", id, len});
    return 0;
}

std::vector<IpcCall> FakeIpc::calls()
{
    std::lock_guard<std::mutex> g(mu_);
    // Returns a copy, so the caller can walk it while write() appends.
    return calls_;
}

void FakeIpc::clear()
{
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
}

std::string testModuleLibrary()
{
    return std::string(KZ_BINARY_DIR) + "/lib/libkz_app_test_module.so";
}

AppRoot::AppRoot()
{
    root_.mkdirs("/opt/dashcam/bin");
    root_.mkdirs("/tmp");
    // The recorded calls are static and outlive a root, so an earlier case's are dropped here.
    FakeIpc::clear();
    msgQueueSetup(FakeIpc::write);
}

AppRoot::~AppRoot()
{
    modules_UnInit();
    msgQueueUninit();
    ModuleMsg *m = new ModuleMsg;
    // Discards leftover messages without dispatching them.
    while (msgDeQueue(m) == 0) {
    }
    delete m;
}

void AppRoot::writeConf(const std::string &json)
{
    root_.write(MD_CONF_FILE, json);
}

std::string AppRoot::addModule(const std::string &devPath)
{
    root_.write(devPath, kztest::readFile(testModuleLibrary()));
    return devPath;
}

std::vector<std::string> AppRoot::moduleLog(const std::string &devPath) const
{
    std::vector<std::string> out;
    std::istringstream in(kztest::readFile(root_.path(devPath) + ".log"));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

void AppRoot::addScript(const std::string &devPath, const std::string &body)
{
    root_.write(devPath, "#!/bin/sh\n" + body);
    chmod(root_.path(devPath).c_str(), 0755);
}

int drainAndDispatch()
{
    // One record shared by all calls: don't call this from a handler or from two threads.
    static ModuleMsg msg;
    int n = 0;
    while (msgDeQueue(&msg) == 0) {
        // Messages queued by a handler meanwhile are drained and counted too.
        handleMessage(&msg);
        ++n;
    }
    return n;
}

bool hasLine(const std::vector<std::string> &lines, const std::string &text)
{
    for (const auto &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace apptest
