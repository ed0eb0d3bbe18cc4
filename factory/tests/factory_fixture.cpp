#include "factory_fixture.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/statfs.h>

#include "kz_root.h"

namespace factorytest {
namespace {

std::mutex g_mu;
std::vector<Sent> g_sends;

int recordSend(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    Sent s{src ? src : "", des ? des : "", id, len, data != nullptr, {}};
    if (data && len > 0)
        s.data.assign(static_cast<const char *>(data), size_t(len));
    std::lock_guard<std::mutex> g(g_mu);
    g_sends.push_back(s);
    return 0;
}

} // namespace

std::vector<Sent> sends()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_sends;
}

void clearSends()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_sends.clear();
}

void FactoryTest::SetUp()
{
    Otv_Factory_ParamDefaults(param());
    memset(result(), 0, sizeof *result());
    memset(info(), 0, sizeof *info());
    memset(mac, 0, sizeof mac);
    memset(macstr, 0, sizeof macstr);
    memset(uuid, 0, sizeof uuid);
    g_sdcardIn = 0;
    OtvSetFactoryWorkMode(0);
    clearSends();
    g_pMsgCallBack = recordSend;
    root.mkdirs("/mnt/sd");
    root.mkdirs("/mnt/mmc");
    root.mkdirs("/proc");
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    capturing_ = true;
}

void FactoryTest::TearDown()
{
    if (capturing_) {
        fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        fputs(out.c_str(), stderr);
    }
    capturing_ = false;
    g_pMsgCallBack = nullptr;
}

std::string FactoryTest::takeStdout()
{
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The test framework's own reports go to standard output too: kept.
    fputs(out.c_str(), stderr);
    ::testing::internal::CaptureStdout();
    return out;
}

std::vector<std::string> FactoryTest::commands(const std::string &text) const
{
    std::vector<std::string> out;
    std::istringstream in(kztest::readFile(kz_command_log_path()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

} // namespace factorytest

// The file index's card size as the recorder answers it (total less the
// 400 MiB reserve, all ones when the card cannot be queried), without its
// keeping of the first answer, so that each case sets a size of its own.
extern "C" uint64_t MVF_GetSDTotalSize(void)
{
    struct statfs st;
    if (kz_statfs("/mnt/sd", &st) != 0)
        return UINT64_MAX;
    uint64_t total = uint64_t(st.f_blocks) * uint64_t(st.f_frsize);
    const uint64_t reserve = 419430400ULL;
    return total > reserve ? total - reserve : 0;
}
