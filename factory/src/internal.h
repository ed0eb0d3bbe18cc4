// Shared helpers of the factory module's sources.
#ifndef KZ_FACTORY_INTERNAL_H
#define KZ_FACTORY_INTERNAL_H

#include "kz_common.h"
#include "kz_factory.h"
#include "kz_root.h"

#include <string>

// The module's application-log lines: level 3, tag, function and line.
#define FT_LOG_TAG(tag, fmt, ...) \
    AddAppLog(APP_LOG_INFO, "[%10s][%20s] %d " fmt "\n", tag, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define FT_LOG(fmt, ...) FT_LOG_TAG("factory", fmt, ##__VA_ARGS__)

namespace kzfactory {

// Sends through the recorder's send function with "md_factory" as the
// source; false when no send function is set.
bool send(const char *des, uint32_t id, const void *data, int len);

// Runs a shell command with one root-prefixed path put into `fmt`'s %s.
int runWithPath(const char *fmt, const char *abs);

// Copies at most size - 1 bytes of `text` into dest and terminates it.
void putText(char *dest, size_t size, const std::string &text);

} // namespace kzfactory

#endif
