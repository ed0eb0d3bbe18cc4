// Writing and listing IQ bin files: a 768-byte header (size word 768 at
// 128, the module count at 132, the table of block offsets from 144, eight
// bytes an entry, at most 78), then one 32-byte block header (sync word
// 0xA5A5A5A5, module id, payload size, five unused words) and its payload
// per module, little-endian.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kziqbin {

constexpr uint32_t kHeaderSize = 768, kMaxModules = 78, kBlockSize = 32, kSync = 0xA5A5A5A5u;

struct Module {
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// The file: the header, then the blocks in the given order.
std::vector<uint8_t> build(const std::vector<Module> &modules);
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool readFile(const std::string &path, std::vector<uint8_t> *bytes);

// The module name of an id ("INVALID" for others) and the id of a name or
// a number (decimal or 0x hex); 0 when neither.
const char *moduleName(uint32_t id);
uint32_t moduleId(const std::string &text);

struct Entry {
    uint32_t offset = 0, sync = 0, id = 0, size = 0;
};
struct Listing {
    uint32_t headerSize = 0, count = 0;
    std::vector<Entry> entries;
    int code = 0; // 0, or the reader's code for what it refuses
    std::string error;
};
// Reads a file's header and blocks as the reader does; a refusal stops the
// walk with its code (247 empty, 252 header, 249 a block beyond the end).
Listing list(const std::vector<uint8_t> &bytes);

// 32-bit little-endian words in a byte buffer.
uint32_t getWord(const std::vector<uint8_t> &b, size_t at);
void putWord(std::vector<uint8_t> &b, size_t at, uint32_t v);

} // namespace kziqbin
