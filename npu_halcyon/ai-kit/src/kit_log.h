// The kit's log lines, its level and the parameter-error report.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kz_ai_kit {

// Set once when the library is loaded, from KZ_AI_KIT_LOG_LEVEL.
extern int32_t g_ai_kit_loglevel;

// 2 "ERROR", 3 "WARNING", 4 "INFO", 5 "DEBUG" (any case); 3 otherwise and
// for null.
int32_t log_level_of(const char *value);

// "%H:%M:%S" of the local time into `out` (at least 20 bytes).
const char *ai_kit_format_time(char *out, size_t size);

// One line: colour, "<time> [<letter>]<function>: ", the message, the reset
// and "\r\n".
void log_line(const char *colour, char letter, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// "parameter error in [<file>:<line> <function>]\n" (the file relative to
// the source tree).
void param_error(const char *file, int line, const char *func);

} // namespace kz_ai_kit

#define KIT_LOG_E(...)                                                                                                 \
    do {                                                                                                               \
        if (kz_ai_kit::g_ai_kit_loglevel > 1)                                                                          \
            kz_ai_kit::log_line("\033[31m", 'E', __func__, __VA_ARGS__);                                               \
    } while (0)
#define KIT_LOG_I(...)                                                                                                 \
    do {                                                                                                               \
        if (kz_ai_kit::g_ai_kit_loglevel > 3)                                                                          \
            kz_ai_kit::log_line("\033[34m", 'I', __func__, __VA_ARGS__);                                               \
    } while (0)
#define KIT_LOG_F(...)                                                                                                 \
    do {                                                                                                               \
        if (kz_ai_kit::g_ai_kit_loglevel > 0)                                                                          \
            kz_ai_kit::log_line("\033[31m", 'F', __func__, __VA_ARGS__);                                               \
    } while (0)
// The parameter-error report of the calling function (KZ_SRC_FILE: the
// source's path in the tree, set by the build); the caller then releases
// what it built and refuses as its kind says.
#ifndef KZ_SRC_FILE
#define KZ_SRC_FILE __FILE__
#endif
#define KIT_PARAM_ERROR() kz_ai_kit::param_error(KZ_SRC_FILE, __LINE__, __func__)
