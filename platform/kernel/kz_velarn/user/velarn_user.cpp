// kz_velarn in user space: kz_isp_mipi_int_handler records its calls, or
// hands them to the simulated ISP device that registered a handler.
#include "kz_velarn.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {
// The mutex guards both fields. A call goes into `calls` only while no handler is registered, so
// the two ways never both see it.
struct Velarn {
    std::mutex mu;
    kz_isp_mipi_handler_t handler = nullptr;
    std::vector<std::pair<int, u32>> calls;
};

Velarn &velarn()
{
    // Never deleted, so calls made while the process exits still find a live mutex.
    static Velarn *v = new Velarn;
    return *v;
}
} // namespace

extern "C" {

void kz_isp_mipi_int_handler(int source, u32 status)
{
    Velarn &v = velarn();
    kz_isp_mipi_handler_t h;
    {
        std::lock_guard<std::mutex> g(v.mu);
        h = v.handler;
        if (!h)
            v.calls.emplace_back(source, status);
    }
    // Called after the lock is released, so a handler may use these functions itself; one just
    // replaced can still get a last call.
    if (h)
        h(source, status);
}

void kz_isp_sim_set_mipi_handler(kz_isp_mipi_handler_t handler)
{
    Velarn &v = velarn();
    std::lock_guard<std::mutex> g(v.mu);
    v.handler = handler;
}

size_t kz_velarn_user_calls(int *sources, u32 *statuses, size_t max)
{
    Velarn &v = velarn();
    std::lock_guard<std::mutex> g(v.mu);
    for (size_t i = 0; i < v.calls.size() && i < max; i++) {
        sources[i] = v.calls[i].first;
        statuses[i] = v.calls[i].second;
    }
    // The full count, which may exceed `max`.
    return v.calls.size();
}

void kz_velarn_user_clear(void)
{
    Velarn &v = velarn();
    std::lock_guard<std::mutex> g(v.mu);
    v.calls.clear();
}

} // extern "C"
