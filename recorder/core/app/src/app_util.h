// Small helpers shared by the recorder's start-up, loader and queue.
#pragma once

#include <pthread.h>
#include <string>

#include "kz_common.h"

namespace kzapp {

// The log tag of the recorder program.
constexpr const char *kTag = "kz_dashcam";

// Quotes `s` for a POSIX shell: the result is one word whatever `s` holds.
std::string shellQuote(const std::string &s);

// Names a thread; Linux keeps 15 characters, longer names are cut.
void nameThread(pthread_t thread, const char *name);

// A module name as the log shows it (names can come over the IPC link):
// control characters written as "\xHH".
class LogName {
public:
    explicit LogName(const char *name) { AppLogSafeText(name, buf_, sizeof buf_); }
    const char *c_str() const { return buf_; }

private:
    char buf_[4 * 64 + 1];
};

} // namespace kzapp
