// Small helpers shared by the recorder's start-up, loader and queue.
#pragma once

#include <pthread.h>
#include <string>

namespace kzapp {

// The log tag of the recorder program.
constexpr const char *kTag = "kz_dashcam";

// Quotes `s` for a POSIX shell: the result is one word whatever `s` holds.
std::string shellQuote(const std::string &s);

// Names a thread; Linux keeps 15 characters, longer names are cut.
void nameThread(pthread_t thread, const char *name);

} // namespace kzapp
