// The call log and injected failures of the camera path's test support: one
// log shared by the video-input observer, the MIPI receiver, the 3A and the
// sensor and lens libraries, in every process that has the simulated device.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "kz_velarn_testing.h"

namespace {

constexpr size_t kMaxCalls = 20000;

std::mutex &mu()
{
    static std::mutex m;
    return m;
}
std::deque<std::string> &calls()
{
    static std::deque<std::string> c;
    return c;
}
struct Fault {
    uint32_t code;
    int times;
};
std::map<std::string, Fault> &faults()
{
    static std::map<std::string, Fault> f;
    return f;
}

} // namespace

extern "C" {

void kz_velarn_note(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(mu());
    if (calls().size() >= kMaxCalls)
        calls().pop_front();
    calls().emplace_back(buf);
}

char *kz_velarn_calls(void)
{
    std::string all;
    {
        std::lock_guard<std::mutex> g(mu());
        for (const auto &c : calls())
            all += c + "\n";
    }
    return strdup(all.c_str());
}

void kz_velarn_clear_calls(void)
{
    std::lock_guard<std::mutex> g(mu());
    calls().clear();
}

void kz_velarn_fail(const char *name, uint32_t code, int times)
{
    if (!name)
        return;
    std::lock_guard<std::mutex> g(mu());
    if (code == 0 || times == 0)
        faults().erase(name);
    else
        faults()[name] = Fault{code, times};
}

void kz_velarn_clear_faults(void)
{
    std::lock_guard<std::mutex> g(mu());
    faults().clear();
}

uint32_t kz_velarn_fault(const char *name)
{
    std::lock_guard<std::mutex> g(mu());
    auto it = faults().find(name);
    if (it == faults().end())
        return 0;
    uint32_t code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0)
        faults().erase(it);
    return code;
}

} // extern "C"
