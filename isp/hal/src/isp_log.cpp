// The library's log printer, shared in the process with the 3A and NPU
// libraries, which resolve kz_isp_print by name.
#include <stdarg.h>

#include <atomic>

#include "kz_isp_comm.h"
#include "kz_sys.h"

namespace {
std::atomic<uint32_t> g_level{0};
std::atomic<uint32_t> g_target{0};
} // namespace

extern "C" {

int32_t kz_isp_print(uint32_t level, const char *format, ...) {
    if (level < 3 || level > 7 || level > g_level.load(std::memory_order_relaxed) || !format)
        return 0;
    va_list ap;
    va_start(ap, format);
    KZ_SYS_LogOutput(static_cast<int32_t>(g_target.load(std::memory_order_relaxed)), static_cast<int32_t>(level),
                     format, ap);
    va_end(ap);
    return 0;
}

int32_t kz_isp_set_log_level(uint32_t level) {
    if (level > 7) {
        KZ_ISP_LOG_ERR("log level is invalid[%d]\n", static_cast<int>(level));
        return -1;
    }
    g_level.store(level, std::memory_order_relaxed);
    return 0;
}

int32_t kz_isp_set_log_target(uint32_t target) {
    if (target < 1 || target > 3) {
        KZ_ISP_LOG_ERR("log target is invalid[%d]\n", static_cast<int>(target));
        return -1;
    }
    g_target.store(target, std::memory_order_relaxed);
    return 0;
}

} // extern "C"
