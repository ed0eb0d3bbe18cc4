// A machine-code decoder written apart from the writers: it shares no code
// or table with them. Entries are decoded from their words alone; register
// writes are named through the register maps in tests/regmaps/ (register,
// value bits, field path, field bits), from which the fields of a record are
// rebuilt out of the emitted values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mcdec {

enum class kind { nop, reg, intr, update, wait, fence, delay, jump, skip, unknown };

struct entry {
    uint32_t index = 0;
    uint32_t cmd = 0, value = 0;
    uint32_t type = 0;
    int unit = -1; // lowest set bit of bits 8-12, -1 when none is set
    kind k = kind::unknown;
    int reg = -1;  // register writes
    uint32_t task = 0, job = 0, wait_eu = 0, flags = 0;
    uint32_t skip_count = 0, skip_offset = 0;
    uint32_t fence_field = 0; // fences: bits 20-22 (7 for the job fence)
    uint64_t skip_addr = 0;
};

std::vector<entry> decode(const uint8_t *bytes, size_t size);
std::vector<entry> decode_words(const std::vector<std::pair<uint32_t, uint32_t>> &words);
const char *kind_name(kind k);

struct map_row {
    uint32_t reg;
    unsigned lo, hi;   // bits of the register value
    std::string path;  // field path in the record
    unsigned flo, fhi; // bits of the field
};

// One map of tests/regmaps ("dma_stream", "dma_fma", ...).
const std::vector<map_row> &regmap(const std::string &name);

// Field path -> value rebuilt from the register writes (in order; a later
// write of a register replaces the earlier bits it carries).
std::map<std::string, uint64_t> rebuild(const std::vector<entry> &entries, const std::vector<map_row> &map);

// The maps of unit 0 to 4 (none for other units).
std::vector<std::string> maps_of_unit(int unit);

// One line of the listing: index, unit, command, register and its fields.
std::string describe(const entry &e);

} // namespace mcdec
