// How the runtime fails inside: a std::runtime_error with the message that
// the exported function prints and turns into its result code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kz590a {
namespace joint {

[[noreturn]] inline void fail(const std::string &msg) { throw std::runtime_error(msg); }
inline void check(bool ok, const std::string &msg) {
    if (!ok)
        fail(msg);
}
inline std::string num(int64_t v) { return std::to_string(v); }

} // namespace joint
} // namespace kz590a
