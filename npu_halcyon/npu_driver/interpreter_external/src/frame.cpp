// Initialisation, attributes, work cycles, version and the log channel.
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kz_interpreter.h"
#include "npu_sdk_internal.h"
#include "npu_sdk_testing.h"

namespace kz_npu {
namespace {

// Names match in any letter case. An unset variable and an unknown name both give the warning
// level.
int levelFromEnvironment() {
    const char *v = getenv("KZ_NPU_SDK_LOG_LEVEL");
    if (!v)
        return kLevelWarning;
    if (strcasecmp(v, "ERROR") == 0)
        return kLevelError;
    if (strcasecmp(v, "WARNING") == 0)
        return kLevelWarning;
    if (strcasecmp(v, "INFO") == 0)
        return kLevelInfo;
    if (strcasecmp(v, "DEBUG") == 0)
        return kLevelDebug;
    return kLevelWarning;
}

// The environment is read once during static initialisation. A later change to the variable takes
// effect only through reloadLogLevel.
std::atomic<int> g_level{levelFromEnvironment()};

// Guards g_sink and g_sinkCtx as a pair, so a line never reaches one sink with the context of
// another.
std::mutex g_sinkMu;
void (*g_sink)(const char *, void *) = nullptr;
void *g_sinkCtx = nullptr;

// Bandwidth code of the plain initialisations.
uint32_t bandwidthFromEnvironment() {
    const char *v = getenv("SELECT_SCRIPT_CTRL_BW");
    return v && strcasecmp(v, "enabled") == 0 ? 20 : 0;
}

int32_t initDriver(uint32_t hardMode, uint32_t bandwidth) {
    KZ_NPU_ATTR_T attr{hardMode, 0, bandwidth};
    return KZ_NPU_Init_with_attr(&attr);
}

} // namespace

int logLevel() { return g_level.load(std::memory_order_relaxed); }

int reloadLogLevel() {
    g_level = levelFromEnvironment();
    return g_level;
}

void logLine(const char *tag, const char *func, int line, const char *fmt, ...) {
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "[NPU SDK][%s][%s %d]: ", tag, func, line);
    if (n < 0)
        return;
    // snprintf returns the length the prefix would have needed. If that does not fit, there is no
    // room for the message and the cut prefix is written alone; otherwise the message is cut to
    // the space left.
    if (static_cast<size_t>(n) < sizeof buf) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), fmt, ap);
        va_end(ap);
    }
    // Stays locked during the sink call, so lines do not interleave. A sink must not log or
    // replace the sink itself, because std::mutex is not recursive.
    std::lock_guard<std::mutex> g(g_sinkMu);
    if (g_sink) {
        g_sink(buf, g_sinkCtx);
        return;
    }
    fputs(buf, stdout);
    fflush(stdout);
}

} // namespace kz_npu

using namespace kz_npu;

extern "C" {

int kz_npu_sdk_reload_log_level(void) { return reloadLogLevel(); }

// A null sink sends the lines back to stdout.
void kz_npu_sdk_set_log_sink(void (*sink)(const char *line, void *ctx), void *ctx) {
    std::lock_guard<std::mutex> g(g_sinkMu);
    g_sink = sink;
    g_sinkCtx = ctx;
}

int32_t KZ_NPU_SDK_EX_Init(void) { return initDriver(0, bandwidthFromEnvironment()); }

// eDdrLimit has no effect here, as the bandwidth comes from the environment. The v1 variant does
// the reverse.
int32_t KZ_NPU_SDK_EX_Init_with_attr(const KZ_NPU_SDK_EX_ATTR_T *attr) {
    if (!attr || enumWord(attr->eHardMode) > 3)
        return kInvalidArg;
    return initDriver(enumWord(attr->eHardMode), bandwidthFromEnvironment());
}

int32_t KZ_NPU_SDK_EX_Init_with_attr_v1(const KZ_NPU_SDK_EX_ATTR_T *attr) {
    static const uint32_t kCodes[13] = {0, 4, 6, 8, 10, 12, 13, 14, 15, 16, 17, 18, 19};
    if (!attr || enumWord(attr->eHardMode) > 3)
        return kInvalidArg;
    uint32_t limit = enumWord(attr->eDdrLimit);
    uint32_t bw;
    // Keeps the index inside the 13 entries: a limit of 2 gives code 6 and 12 gives 19, while 13
    // takes the default entry with a warning.
    if (limit <= 12) {
        bw = kCodes[limit];
    } else {
        NPU_LOGW("NPU DDR Limit is Not within the valid range, set to default value 3.5GB\n");
        bw = kCodes[KZ_NPU_DDR_LIMIT_DEFAULT];
    }
    return initDriver(enumWord(attr->eHardMode), bw);
}

int32_t KZ_NPU_SDK_EX_Get_Attr(KZ_NPU_SDK_EX_ATTR_T *attr) {
    if (!attr)
        return kInvalidArg;
    KZ_NPU_ATTR_T cur{};
    int32_t rc = KZ_NPU_Get_Attr(&cur);
    if (rc != 0)
        return rc;
    // Only the hard mode is reported back; the caller's other fields keep their values.
    setEnumWord(&attr->eHardMode, cur.nHardMode);
    return 0;
}

int32_t KZ_NPU_SDK_EX_Deinit(void) { return KZ_NPU_Deinit(); }

int32_t KZ_NPU_SDK_EX_Hard_reset(void) { return KZ_NPU_Hard_reset(); }

const char *KZ_NPU_SDK_EX_GetVersion(void) { return "2.0.0"; }

int32_t KZ_NPU_SDK_EX_Get_Work_Cycle(KZ_NPU_SDK_EX_WORK_CYCLE_T *cycle) {
    if (!cycle)
        return kInvalidArg;
    KZ_NPU_WORK_CYCLE_T cur{};
    (void)KZ_NPU_Get_Work_Cycle(&cur);
    // Bounds both the copy loop and the reported count, so a caller looping up to nValidEuNum
    // reads only entries that were filled in. Later entries are left as they were.
    uint32_t valid = cur.nValidEuNum > KZ_NPU_SDK_EX_MAX_EU ? KZ_NPU_SDK_EX_MAX_EU : cur.nValidEuNum;
    cycle->nTotalCycle = cur.nTotalCycle;
    cycle->nValidEuNum = valid;
    for (uint32_t i = 0; i < valid; ++i)
        cycle->nEuCycles[i] = cur.nEuCycles[i];
    return 0;
}

} // extern "C"
