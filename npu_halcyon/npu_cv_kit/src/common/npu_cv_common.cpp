/*
 * Holds the process-wide log level, the clock text and the checks that tie a model type to an NPU
 * mode. The level is set once while static objects are constructed and can be read again from the
 * environment through init_log_level. Model types and hard modes outside the handled cases end in
 * a thrown error, not a default.
 */
#include "npu_cv_common.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kz_interpreter.h"
#include "kz_root.h"

extern "C" {
int g_npu_cv_log_level = 4;
}

namespace {

char g_time_buf[20];
std::mutex g_time_mu;

// Runs during dynamic initialisation, after the constant 4 is already in g_npu_cv_log_level, so
// code running earlier still sees a valid level.
struct LogLevelAtLoad {
    LogLevelAtLoad() { npu_cv::init_log_level(); }
} g_log_level_at_load;

} // namespace

extern "C" {

const char *KZ_NPU_CV_Version(void) { return "KZ580A_NPU_CV_KIT_v1.2.3"; }

char *npu_cv_format_time(void)
{
    std::lock_guard<std::mutex> g(g_time_mu);
    struct tm tmv = {};
    kz_localtime64(kz_clock_wall_s(), &tmv);
    strftime(g_time_buf, sizeof g_time_buf, "%H:%M:%S", &tmv);
    return g_time_buf;
}

} // extern "C"

namespace npu_cv {

const char *source_path(const char *file)
{
    // The result points into the argument, so it lives as long as that does:
    // "/a/npu_cv_kit/src/x.cpp" gives "npu_cv_kit/src/x.cpp".
    const char *at = strstr(file, "npu_cv_kit/");
    return at ? at : file;
}

void init_log_level()
{
    static const struct {
        const char *name;
        int level;
    } kLevels[] = {{"ERROR", 3}, {"WARNING", 4}, {"INFO", 6}, {"DEBUG", 7}};
    int level = 4;
    // Names match in any case, so "debug" gives 7; an unset variable, an unknown name or a number
    // such as "7" leaves 4.
    if (const char *v = getenv("KZ_NPU_CV_LOG_LEVEL")) {
        for (const auto &l : kLevels)
            if (strcasecmp(v, l.name) == 0)
                level = l.level;
    }
    g_npu_cv_log_level = level;
}

void throw_error(const char *what) { throw NpuCvError(what); }

npu_mode_t virtual_npu_mode_adapter(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type)
{
    switch (static_cast<int>(model_type)) {
    case 0: return NPU_MODE_FULL;
    case 5: return NPU_MODE_VNPU_1;
    case 6: return NPU_MODE_VNPU_2;
    default: NPU_CV_THROW("unsupported npu mode: %d", static_cast<int>(model_type));
    }
}

// Returns false only for a mode that does not fit the hard mode; a failed query throws.
bool check_npu_hard_mode(const npu_mode_t &mode)
{
    KZ_NPU_ATTR_T attr{};
    attr.nHardMode = 4; // admits no mode
    const uint32_t r = static_cast<uint32_t>(KZ_NPU_Get_Attr(&attr));
    const int hard = static_cast<int>(attr.nHardMode);
    if (r == kNpuDevUninitialized)
        NPU_CV_THROW("NPU dev uninitialized, the passed virtual npu mode is %d, the real hard mode is %d!",
                     static_cast<int>(mode), hard);
    if (r != 0)
        NPU_CV_THROW("get NPU attr failed, the passed virtual npu mode is %d, the real hard mode is %d!",
                     static_cast<int>(mode), hard);
    if (hard == KZ_NPU_VIRTUAL_DISABLE)
        return mode == NPU_MODE_FULL;
    if (hard == KZ_NPU_VIRTUAL_1_1)
        return mode == NPU_MODE_VNPU_1 || mode == NPU_MODE_VNPU_2;
    NPU_CV_THROW("Input virtual npu mode mismated with npu hard mode %d!", hard);
}

int get_ocm_size(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type)
{
    // The two virtual sizes add up to the full one: 0x200000 + 0x300000 = 0x500000.
    switch (static_cast<int>(model_type)) {
    case 0: return 0x500000;
    case 5: return 0x200000;
    case 6: return 0x300000;
    default: NPU_CV_THROW("invalid npu mode %d\n", static_cast<int>(model_type));
    }
}

} // namespace npu_cv
