// What every part of the vision-operator library shares: the log lines, the
// internal error, the NPU mode of a caller's model type and its check
// against the NPU's hard mode.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "kz_npu_cv.h"

namespace npu_cv {

// The library's internal error: thrown after its line is logged, never
// across an exported function (see exported_call).
class NpuCvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of a source file from the library's folder on ("npu_cv_kit/...").
const char *source_path(const char *file);

// Sets g_npu_cv_log_level from KZ_NPU_CV_LOG_LEVEL (done once at load).
void init_log_level();

[[noreturn]] void throw_error(const char *what);

} // namespace npu_cv

// Plain message: "<time> [E]<function>: " text "\n".
#define NPU_CV_LOG_AS(func, fmt, ...)                                                                            \
    do {                                                                                                         \
        if (g_npu_cv_log_level > 2)                                                                              \
            KZ_SYS_LogPrint_Ex(3, "NPU-CV", 6, "%s [%s]%s: " fmt "\n", npu_cv_format_time(), "E", func,          \
                               ##__VA_ARGS__);                                                                   \
    } while (0)
#define NPU_CV_LOG(fmt, ...) NPU_CV_LOG_AS(__func__, fmt, ##__VA_ARGS__)

// Internal error with a detail line, then the throw.
#define NPU_CV_THROW_AS(func, fmt, ...)                                                                          \
    do {                                                                                                         \
        if (g_npu_cv_log_level > 2)                                                                              \
            KZ_SYS_LogPrint_Ex(3, "NPU-CV", 6, "%s [%s]%s: throwing an exception in [%s:%d %s]\n\t" fmt "\n\n",  \
                               npu_cv_format_time(), "E", func, npu_cv::source_path(__FILE__), __LINE__, func,   \
                               ##__VA_ARGS__);                                                                   \
        npu_cv::throw_error(func);                                                                               \
    } while (0)
#define NPU_CV_THROW(fmt, ...) NPU_CV_THROW_AS(__func__, fmt, ##__VA_ARGS__)

// Internal error without detail.
#define NPU_CV_PARAM_ERROR_AS(func)                                                                              \
    do {                                                                                                         \
        if (g_npu_cv_log_level > 2)                                                                              \
            KZ_SYS_LogPrint_Ex(3, "NPU-CV", 6, "%s [%s]%s: parameter error in [%s:%d %s]\n\n",                   \
                               npu_cv_format_time(), "E", func, npu_cv::source_path(__FILE__), __LINE__, func);  \
        npu_cv::throw_error(func);                                                                               \
    } while (0)
#define NPU_CV_PARAM_ERROR() NPU_CV_PARAM_ERROR_AS(__func__)

#define NPU_CV_CHECK(cond)                                                                                       \
    do {                                                                                                         \
        if (!(cond))                                                                                             \
            NPU_CV_PARAM_ERROR();                                                                                \
    } while (0)

namespace npu_cv {

// An exported function's body: an internal error (or any other exception)
// ends it with `failed`.
template <typename R, typename F> R exported_call(R failed, F &&body)
{
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

// The result of an operator ended by an internal error.
constexpr int kInternalErrorResult = static_cast<int>(KZ_ERR_NPU_CV_PARAM);

enum _npu_mode_t : int32_t {
    NPU_MODE_FULL = 0,   // whole NPU
    NPU_MODE_VNPU_1 = 1, // first virtual partition ("1_1_1")
    NPU_MODE_VNPU_2 = 2, // second virtual partition ("1_1_2")
};
typedef _npu_mode_t npu_mode_t;

// The driver's code for an NPU device that is not initialised.
constexpr uint32_t kNpuDevUninitialized = 0x80060003u;

// Model type 0, 5, 6 -> mode 0, 1, 2; any other is an internal error.
npu_mode_t virtual_npu_mode_adapter(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type);
// Whether the NPU's hard mode admits `mode`; a failed attribute read or an
// unknown hard mode is an internal error.
bool check_npu_hard_mode(const npu_mode_t &mode);
// Bytes of on-chip memory of a model type.
int get_ocm_size(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type);

} // namespace npu_cv
