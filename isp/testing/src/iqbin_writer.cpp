// The IQ bin writer and lister.
#include "kz_iqbin_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kziqbin {

namespace {
// Both lookups walk this table from the top and stop at the first match, so ids and names have to
// stay unique. An id without a row, such as 0x1020, is listed as INVALID.
const struct {
    uint32_t id;
    const char *name;
} kNames[] = {
    {0x1001, "IQ_SBL"},     {0x1002, "IQ_FPN"},          {0x1003, "IQ_DARK_SHADING"}, {0x1004, "IQ_GBL"},
    {0x1005, "IQ_DPC"},     {0x1006, "IQ_RLTM"},         {0x1007, "IQ_CAC"},          {0x1008, "IQ_DEHAZE"},
    {0x1009, "IQ_LSC"},     {0x100A, "IQ_DEMOSAIC"},     {0x100B, "IQ_CSC0"},         {0x100C, "IQ_CSC1"},
    {0x100D, "IQ_CLC"},     {0x100E, "IQ_GAMMA"},        {0x100F, "IQ_LUMA_NR"},      {0x1010, "IQ_CHROMA_NR"},
    {0x1011, "IQ_YCRT"},    {0x1012, "IQ_CSET"},         {0x1013, "IQ_SHARPEN"},      {0x1014, "IQ_YCPROC"},
    {0x1015, "IQ_NPU"},     {0x1016, "IQ_WNR"},          {0x1017, "IQ_WBC"},          {0x1018, "IQ_AE"},
    {0x1019, "IQ_AF"},      {0x101A, "IQ_AWB"},          {0x101B, "IQ_AE_STAT"},      {0x101C, "IQ_AWB_STAT"},
    {0x101D, "IQ_AF_STAT"}, {0x101E, "AF_IIR_REF_LIST"}, {0x101F, "IQ_EIS"},          {0x1021, "IQ_CAF"},
    {0x1022, "IQ_PFR"},
};
} // namespace

// Reads a little-endian word with no bounds check: the caller must know that at + 4 lies within b.
uint32_t getWord(const std::vector<uint8_t> &b, size_t at)
{
    // The top byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted
    // by 24 would overflow int.
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// Overwrites four bytes that must already exist; 0x1234 is stored as 34 12 00 00.
void putWord(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Lays out a zeroed header, then for each module a block head and its payload, in the order given.
// Modules with the same id are all written.
std::vector<uint8_t> build(const std::vector<Module> &modules)
{
    std::vector<uint8_t> out(kHeaderSize, 0);
    memcpy(out.data(), "KZ IQ BIN", 9);
    putWord(out, 128, kHeaderSize);
    putWord(out, 132, static_cast<uint32_t>(modules.size()));
    size_t i = 0;
    for (const Module &m : modules) {
        const size_t at = out.size();
        // Offset slots are 8 bytes apart from byte 144, so module 2 has its slot at 160; only the
        // low four bytes are set.
        if (i < kMaxModules)
            putWord(out, 144 + 8 * i, static_cast<uint32_t>(at));
        ++i;
        // The head has to exist before putWord fills it. Bytes past the sync, id and size words
        // stay 0.
        out.resize(at + kBlockSize, 0);
        putWord(out, at, kSync);
        putWord(out, at + 4, m.id);
        putWord(out, at + 8, static_cast<uint32_t>(m.payload.size()));
        out.insert(out.end(), m.payload.begin(), m.payload.end());
    }
    return out;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write, and
    // because buffered data may only fail to reach the disk here.
    return fclose(f) == 0 && ok;
}

bool readFile(const std::string &path, std::vector<uint8_t> *bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes->insert(bytes->end(), buf, buf + n);
    // fread gives 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

const char *moduleName(uint32_t id)
{
    for (const auto &n : kNames)
        if (n.id == id)
            return n.name;
    return "INVALID";
}

// Names win over numbers. With base 0, "0x1006" and "4102" both give 0x1006, and 0 means nothing
// was recognised.
uint32_t moduleId(const std::string &text)
{
    for (const auto &n : kNames)
        if (text == n.name)
            return n.id;
    if (text.empty())
        return 0;
    char *end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, 0);
    return end && *end == 0 && v <= 0xFFFFFFFFul ? static_cast<uint32_t>(v) : 0;
}

Listing list(const std::vector<uint8_t> &bytes)
{
    Listing l;
    if (bytes.empty()) {
        l.code = 247;
        l.error = "bin file read error";
        return l;
    }
    if (bytes.size() < kHeaderSize) {
        l.code = 252;
        l.error = "file header data struct not match!";
        return l;
    }
    l.headerSize = getWord(bytes, 128);
    l.count = getWord(bytes, 132);
    // Bounding the count here also bounds the offset slots read in the loop below.
    if (l.headerSize != kHeaderSize || l.count > kMaxModules) {
        l.code = 252;
        l.error = "file header data struct not match!";
        return l;
    }
    const size_t len = bytes.size();
    for (uint32_t i = 0; i < l.count; ++i) {
        Entry e;
        e.offset = getWord(bytes, 144 + 8 * i);
        // The offset is compared first so that len - e.offset cannot wrap below zero.
        if (e.offset > len || len - e.offset < kBlockSize) {
            l.code = 249;
            l.error = "The module offset position exceeds the total length of the file!";
            return l;
        }
        e.sync = getWord(bytes, e.offset);
        e.id = getWord(bytes, e.offset + 4);
        e.size = getWord(bytes, e.offset + 8);
        // Only a record with the right sync has its size checked; others are listed as found. The
        // oversized record is kept as the last entry, unlike one whose offset is out of range.
        if (e.sync == kSync && e.size > len - e.offset - kBlockSize) {
            l.entries.push_back(e);
            l.code = 249;
            l.error = "The module offset position exceeds the total length of the file!";
            return l;
        }
        l.entries.push_back(e);
    }
    return l;
}

} // namespace kziqbin
