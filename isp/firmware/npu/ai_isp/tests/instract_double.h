// A recording double of the instruction database's entry points that model
// loading calls: the ISP-parameter blocks handed on per pipe, the meta reads
// of version-3 model files with scripted weight tables, and a count of the
// parsed meta data not yet freed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace instd {

struct Handed {
    uint32_t pipe = 0;
    const void *data = nullptr;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
};

struct WbtEntry {
    uint32_t index = 0;
    std::string name;
};

struct State {
    uint32_t ispRc = 0;            // the decode's answer
    bool metaNull = false;         // the meta read finds none
    std::vector<WbtEntry> entries; // what every meta read gives
    std::vector<Handed> isp, meta; // calls
    int liveMeta = 0;
    bool keep = true; // false: count only (fuzzing)
};

State &state();
void reset();

} // namespace instd
