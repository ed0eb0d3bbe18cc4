// The block-driver calls of the black level, defect pixel and tone-mapping
// modules, kept by a link-time wrapper of each entry point: every call with
// its block, pipe, channel, engine and a copy of the record it was handed.
// A call named in `fail` returns 1 without reaching the driver; any other
// goes on to the real driver, so the simulated device still gets its
// registers.
#pragma once

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace spy {

struct Call {
    std::string fn;
    uint32_t pipe, chn, inst;
    uint32_t value;            // the enable of isp_dpc_set_blc_enable
    std::vector<uint8_t> rec;  // the record, byte for byte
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
// The calls of one entry point, in order.
std::vector<Call> of(const std::string &fn);
// "fn:chn" of every call, in order.
std::vector<std::string> names();

} // namespace spy
