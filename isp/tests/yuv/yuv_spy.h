// The block-driver and device calls of the colour space, gamma, scaler and
// dynamic range compression modules, kept by link-time wrappers: each call
// with its pipe and a copy of its record. A name in `fail` makes the call
// fail without reaching the real function; everything else goes on to it.
// The black-level offsets a module reads can be scripted.
#pragma once

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace yspy {

struct Call {
    std::string fn;
    uint32_t pipe;
    uint32_t value;
    const void *ptr;           // the object handed over (destroy calls)
    std::vector<uint8_t> rec;
    template <class T> T as() const {
        T t;
        memset(&t, 0, sizeof t);
        memcpy(&t, rec.data(), rec.size() < sizeof t ? rec.size() : sizeof t);
        return t;
    }
};

std::vector<Call> &calls();
std::set<std::string> &fail();
void clear();
std::vector<Call> of(const std::string &fn);
// The offsets kz_isp_pdb_get_offset answers while `scripted` is set.
struct Offsets {
    bool scripted = false;
    uint16_t first = 0, second = 0;
};
Offsets &offsets();
// The library's log lines since the last clear (while the hook is set).
std::string &logText();
void tapLog(bool on);

} // namespace yspy
