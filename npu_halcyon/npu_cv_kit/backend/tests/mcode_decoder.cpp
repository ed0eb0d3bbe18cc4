/*
 * Turns a machine-code stream into typed entries, prints them, and rebuilds record fields from the
 * register writes among them. Bytes or word pairs both end in decode_one, so the two decoders
 * classify alike. The naming side goes from a unit to its map names and from a map name to rows
 * read from a text file. Those rows are cached for the life of the process in the one piece of
 * shared state, and nothing has to be called before anything else.
 */
#include "mcode_decoder.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mcdec {

namespace {

// Classifies on the low byte of cmd, then takes apart the fields of that type. Words that fit no
// accepted pattern keep kind::unknown from the entry defaults, so a malformed entry shows up in
// the listing instead of being dropped. Example: cmd 0x00c010a1 has bit 12 set and gives a write
// of register 0x00c on unit 4.
entry decode_one(uint32_t index, uint32_t cmd, uint32_t value)
{
    entry e;
    e.index = index;
    e.cmd = cmd;
    e.value = value;
    e.type = cmd & 0xffu;
    for (int b = 8; b <= 12; ++b)
        if (cmd & (1u << b)) {
            e.unit = b - 8;
            break;
        }
    // The unit bits are cleared so that exact comparisons below accept a command on whichever unit
    // it runs.
    const uint32_t bare = cmd & ~0x1f00u;
    switch (e.type) {
    case 0x00: e.k = bare == 0 && value == 0 ? kind::nop : kind::unknown; break;
    case 0xa1:
        e.k = kind::reg;
        e.reg = static_cast<int>(cmd >> 20);
        break;
    case 0xa2:
        // Task and job are filled in before the kind is settled, so even a sync word that stays
        // unknown carries them.
        e.task = cmd >> 30;
        e.job = value & 0xffffu;
        if (bare == 0xa2 && value == 0) {
            e.k = kind::intr;
        } else if (value & 0x80000000u) {
            // Bit 31 is tested before bit 30 because bit 30 also belongs to the wait's flags:
            // value 0xc0000001 is a wait for job 1 with flags 2, not an update.
            e.k = kind::wait;
            e.wait_eu = (cmd >> 26) & 0xfu;
            e.flags = (value >> 29) & 3u;
        } else if (value & 0x40000000u) {
            e.k = kind::update;
        }
        break;
    case 0xa3:
        // The fence field in bits 20-22, nothing else beside the EU bits.
        e.k = (bare & ~0x700000u) == 0xa3u && value == 0 ? kind::fence : kind::unknown;
        e.fence_field = (cmd >> 20) & 7u;
        break;
    case 0xa4: e.k = kind::delay; break;
    case 0xa5: e.k = bare == 0x800000a5u || bare == 0x801000a5u ? kind::jump : kind::unknown; break;
    case 0xa6:
        e.k = kind::skip;
        // The count is stored less one and split over both words: 7 low bits in cmd, 9 high bits
        // in value. With 3 in cmd and 1 in value it is (3 | 128) + 1 = 132.
        e.skip_count = (((cmd >> 25) & 0x7fu) | (value & 0x1ffu) << 7) + 1u;
        e.skip_offset = (value >> 9) & 0x1fu;
        e.skip_addr = static_cast<uint64_t>(value >> 14) * 32u;
        break;
    default: break;
    }
    return e;
}

// Reads "8-15" as low 8 and high 15, and a lone "5" as both ends. std::stoul throws when the text
// does not start with a number.
unsigned parse_bits(const std::string &s, unsigned &hi)
{
    const size_t dash = s.find('-');
    const unsigned lo = static_cast<unsigned>(std::stoul(s.substr(0, dash)));
    hi = dash == std::string::npos ? lo : static_cast<unsigned>(std::stoul(s.substr(dash + 1)));
    return lo;
}

std::vector<map_row> read_map(const std::string &name)
{
    const std::string path = std::string(KZ_NPU_REGMAPS) + "/" + name + ".txt";
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("no register map " + path);
    std::vector<map_row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string reg, bits, field, fbits;
        if (!(ls >> reg >> bits >> field >> fbits))
            throw std::runtime_error("bad register map line: " + line);
        map_row r;
        r.reg = static_cast<uint32_t>(std::stoul(reg, nullptr, 16));
        r.lo = parse_bits(bits, r.hi);
        r.path = field;
        r.flo = parse_bits(fbits, r.fhi);
        // rebuild masks the register value and the field with one width, so a row whose two ranges
        // differ could not be applied.
        if (r.hi - r.lo != r.fhi - r.flo)
            throw std::runtime_error("widths differ in register map line: " + line);
        rows.push_back(r);
    }
    return rows;
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case for a full-width field.
uint64_t mask(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1u; }

} // namespace

// Each unit has its own register space: the maps that name its registers.
std::vector<std::string> maps_of_unit(int unit)
{
    if (unit == 0 || unit == 1)
        return {"potato_conv", "potato_fetch", "potato_misc"};
    if (unit == 2)
        return {"wb_warp", "wb_remap", "wb_blend", "wb_lsc", "warp_misc"};
    if (unit == 3 || unit == 4)
        return {"dma_stream", "dma_fma", "dma_haar", "dma_misc"};
    return {};
}

namespace {

} // namespace

std::vector<entry> decode(const uint8_t *b, size_t size)
{
    std::vector<entry> out;
    // Each entry is eight bytes, two little-endian words put together byte by byte so the host's
    // byte order does not matter. A tail shorter than eight bytes gives no entry.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint32_t cmd = static_cast<uint32_t>(b[i]) | static_cast<uint32_t>(b[i + 1]) << 8 |
                             static_cast<uint32_t>(b[i + 2]) << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
        const uint32_t value = static_cast<uint32_t>(b[i + 4]) | static_cast<uint32_t>(b[i + 5]) << 8 |
                               static_cast<uint32_t>(b[i + 6]) << 16 | static_cast<uint32_t>(b[i + 7]) << 24;
        out.push_back(decode_one(static_cast<uint32_t>(i / 8), cmd, value));
    }
    return out;
}

std::vector<entry> decode_words(const std::vector<std::pair<uint32_t, uint32_t>> &words)
{
    std::vector<entry> out;
    for (size_t i = 0; i < words.size(); ++i)
        out.push_back(decode_one(static_cast<uint32_t>(i), words[i].first, words[i].second));
    return out;
}

const char *kind_name(kind k)
{
    switch (k) {
    case kind::nop: return "nop";
    case kind::reg: return "write";
    case kind::intr: return "interrupt";
    case kind::update: return "update";
    case kind::wait: return "wait";
    case kind::fence: return "fence";
    case kind::delay: return "delay";
    case kind::jump: return "jump";
    case kind::skip: return "skip";
    default: return "unknown";
    }
}

const std::vector<map_row> &regmap(const std::string &name)
{
    static std::map<std::string, std::vector<map_row>> maps;
    auto it = maps.find(name);
    // read_map runs before emplace, so a map that cannot be read throws and leaves no empty entry
    // behind. References handed out stay valid, since std::map never moves its nodes.
    if (it == maps.end())
        it = maps.emplace(name, read_map(name)).first;
    return it->second;
}

// Units are not compared here: the caller passes entries of the unit the map belongs to, or equal
// register numbers of other units would mix in.
std::map<std::string, uint64_t> rebuild(const std::vector<entry> &entries, const std::vector<map_row> &map)
{
    std::multimap<uint32_t, const map_row *> by_reg;
    for (const map_row &r : map)
        by_reg.emplace(r.reg, &r);
    std::map<std::string, uint64_t> fields;
    for (const entry &e : entries) {
        if (e.k != kind::reg)
            continue;
        auto range = by_reg.equal_range(static_cast<uint32_t>(e.reg));
        for (auto it = range.first; it != range.second; ++it) {
            const map_row &r = *it->second;
            const unsigned n = r.hi - r.lo + 1;
            const uint64_t bits = (static_cast<uint64_t>(e.value) >> r.lo) & mask(n);
            uint64_t &f = fields[r.path];
            // Only the bits this row carries are replaced, so a field spread over two registers
            // gathers both halves. A row mapping value bits 16-31 to field bits 0-15 turns
            // 0x12340000 into 0x1234.
            f = (f & ~(mask(n) << r.flo)) | bits << r.flo;
        }
    }
    return fields;
}

std::string describe(const entry &e)
{
    char head[96];
    std::snprintf(head, sizeof head, "%6u  eu%-2d %-9s", e.index, e.unit, kind_name(e.k));
    std::string s = head;
    char buf[160];
    switch (e.k) {
    case kind::reg: {
        std::snprintf(buf, sizeof buf, " 0x%03x = 0x%08x", e.reg, e.value);
        s += buf;
        std::string names;
        // A unit of -1 has no maps, so such a write is listed without names. A path already
        // contained in the names is left out, which lists a field split over several rows once.
        for (const std::string &m : maps_of_unit(e.unit))
            for (const map_row &r : regmap(m))
                if (static_cast<int>(r.reg) == e.reg && names.find(r.path) == std::string::npos)
                    names += (names.empty() ? "  " : ", ") + r.path;
        s += names;
        break;
    }
    case kind::update:
        std::snprintf(buf, sizeof buf, " task %u job %u", e.task, e.job);
        s += buf;
        break;
    case kind::wait:
        std::snprintf(buf, sizeof buf, " task %u job %u of eu %u flags %u", e.task, e.job, e.wait_eu, e.flags);
        s += buf;
        break;
    case kind::skip:
        std::snprintf(buf, sizeof buf, " count %u offset %u addr 0x%llx", e.skip_count, e.skip_offset,
                      static_cast<unsigned long long>(e.skip_addr));
        s += buf;
        break;
    case kind::fence:
        if (e.fence_field != 7) {
            std::snprintf(buf, sizeof buf, " field %u", e.fence_field);
            s += buf;
        }
        break;
    case kind::delay:
    case kind::jump:
    case kind::unknown:
        std::snprintf(buf, sizeof buf, " 0x%08x 0x%08x", e.cmd, e.value);
        s += buf;
        break;
    default: break;
    }
    return s;
}

} // namespace mcdec
