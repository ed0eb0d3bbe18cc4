// Joint packages written in memory as the model compiler's packaging tools
// write them (ustar entries in a gzip member), and the hostile variants
// that the tests and fuzz seeds need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace joint {
class ModelGraph;
}

namespace jfix {

using Bytes = std::vector<uint8_t>;

struct Entry {
    std::string name;          // the first 100 bytes go into the name field
    Bytes data;
    char type = '0';           // type flag ('5' a folder, 'L' a long name, 'x' an extended header)
    int64_t declared = -1;     // size in the header; -1: the data's length
    std::string sizeField;     // raw bytes of the 12-byte size field (overrides `declared`)
};

// One 512-byte ustar header: name, mode, owner, octal size, mtime, checksum,
// type flag, magic.
Bytes tarHeader(const Entry &e);
// The entries, each padded with zeros to 512 bytes, then two end blocks
// (unless `endBlocks` is false).
Bytes tarOf(const std::vector<Entry> &entries, bool endBlocks = true);

struct GzipOptions {
    bool extra = false;        // FEXTRA with `extraData`
    Bytes extraData;           // empty: one 4-byte subfield "KZ"
    bool name = false;         // FNAME with `fileName`
    std::string fileName = "model.tar";
    bool comment = false;      // FCOMMENT with `commentText`
    std::string commentText = "joint package";
    bool hcrc = false;         // FHCRC
    uint32_t mtime = 0;
    int level = 6;             // deflate level
};

// The gzip header alone (up to where the deflate data begins).
Bytes gzipHeader(const GzipOptions &o);
// One gzip member: header, raw deflate data, CRC32 and ISIZE.
Bytes gzipMember(const Bytes &raw, const GzipOptions &o = GzipOptions());
// A package of the entries.
Bytes package(const std::vector<Entry> &entries, const GzipOptions &o = GzipOptions());

// The package with another ISIZE in its last four bytes.
Bytes withIsize(Bytes pkg, uint32_t isize);
// The first `keep` bytes.
Bytes cut(const Bytes &pkg, size_t keep);
// A deflate stream of `raw` that stops without its final block (no trailer
// follows unless the caller adds one).
Bytes unfinishedDeflate(const Bytes &raw);

// "topo.bin" of a graph, written through the generated classes.
Bytes topoBin(const joint::ModelGraph &graph);
// A graph in protobuf text format, parsed with the generated classes; false
// when it does not parse.
bool parseTopoText(const std::string &text, joint::ModelGraph *graph);

// n bytes of mixed data: runs of one byte, counting runs and noise, so
// that it deflates to some fraction of its length (seeded, repeatable).
Bytes mixedData(size_t n, uint32_t seed);

Bytes bytesOf(const std::string &s);

} // namespace jfix
