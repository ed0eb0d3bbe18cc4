// Helpers shared by the parts of libkz_root (not exported).
#pragma once

#include <cstdarg>
#include <string>

namespace kzroot {

// Writes one line in the recorder's log format through the application log
// when libkz_common is loaded in the process, else to standard error.
// level: 1 warning, 2 error, 3 info, 4 debug.
void log(int level, const char *func, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// Makes every folder of `dir` (like mkdir -p). Returns true when it exists.
bool mkdirs(const std::string &dir);

// A copy of `s` that stays valid for the life of the process.
const char *keep(const std::string &s);

// The current root prefix as a string.
std::string root_string();

} // namespace kzroot

#define KZR_LOGE(fmt, ...) kzroot::log(2, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define KZR_LOGW(fmt, ...) kzroot::log(1, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define KZR_LOGI(fmt, ...) kzroot::log(3, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define KZR_LOGD(fmt, ...) kzroot::log(4, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
