// kz_pac_build LIST OUT [options]: writes a firmware package for tests and
// demos from a small text list, one entry a line ('#' starts a comment):
//
//   <id> <type> <image file | none> <load address> <flags> <selected>
//
// e.g. "FDL FDL fdl.bin 0x40000000 1 1". Image paths are taken relative to
// the list's folder. The package is the 136-byte header, the table of
// 464-byte entries right behind it and the images in list order; every
// number little-endian. The digest covers the table to the end of the file.
//
// Options:
//   --name TEXT         project name (default "kz_demo")
//   --reset ADDR        reset address (default 0x40000000)
//   --check MODE        0 no check (default), 1 MD5, any other CRC-16
//   --md5-upper         the MD5 text in upper case
// Deliberately wrong packages (applied after the digest is computed):
//   --size-delta N      add N to the header's package size
//   --magic X           another magic number
//   --count N           another entry count (0, a huge one ...)
//   --table-offset N    another table offset
//   --truncate N        cut the file to N bytes first (the size field and
//                       the digest follow the cut file)
//   --bad-digest        one digit of the MD5 text or one bit of the CRC wrong
//   --crc-high          the CRC field with bit 16 set as well
//   --flip-last         the file's last byte inverted (behind the digest)
//
// Prints one line per entry: "<id> <type> offset <n> size <n> load 0x<addr>",
// then "digest <text>". Exit status 0, or 1 with a message.
#include <md5.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string id, type, image;
    uint64_t load = 0;
    uint32_t flags = 0, selected = 0;
    uint64_t offset = 0, size = 0;
};

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void put64(std::vector<uint8_t> &b, size_t at, uint64_t v)
{
    put32(b, at, uint32_t(v));
    put32(b, at + 4, uint32_t(v >> 32));
}

void putText(std::vector<uint8_t> &b, size_t at, size_t field, const std::string &text)
{
    memcpy(&b[at], text.data(), text.size() < field ? text.size() : field);
}

// CRC-16/ARC (reflected 0xA001), its table made bit by bit.
uint32_t crc16Arc(const uint8_t *p, size_t n)
{
    static uint16_t table[256];
    if (!table[1]) {
        for (unsigned i = 0; i < 256; i++) {
            unsigned c = i;
            for (int b = 0; b < 8; b++)
                c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            table[i] = uint16_t(c);
        }
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool readFile(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

int usage(const char *why)
{
    fprintf(stderr, "kz_pac_build: %s\nusage: kz_pac_build LIST OUT [--name TEXT] [--reset ADDR] [--check MODE] "
                    "[--md5-upper] [--size-delta N] [--magic X] [--count N] [--table-offset N] [--truncate N] "
                    "[--bad-digest] [--crc-high] [--flip-last]\n",
            why);
    return 1;
}

bool number(const char *text, long long *out)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (errno || !end || *end || end == text)
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    std::string name = "kz_demo";
    long long reset = 0x40000000, check = 0, sizeDelta = 0, magic = -1, count = -1, tableOffset = -1, truncate = -1;
    bool md5Upper = false, badDigest = false, crcHigh = false, flipLast = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](long long *out) {
            return i + 1 < argc && number(argv[++i], out);
        };
        if (a == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (a == "--reset") {
            if (!value(&reset))
                return usage("--reset needs a number");
        } else if (a == "--check") {
            if (!value(&check))
                return usage("--check needs a number");
        } else if (a == "--size-delta") {
            if (!value(&sizeDelta))
                return usage("--size-delta needs a number");
        } else if (a == "--magic") {
            if (!value(&magic))
                return usage("--magic needs a number");
        } else if (a == "--count") {
            if (!value(&count))
                return usage("--count needs a number");
        } else if (a == "--table-offset") {
            if (!value(&tableOffset))
                return usage("--table-offset needs a number");
        } else if (a == "--truncate") {
            if (!value(&truncate) || truncate < 0)
                return usage("--truncate needs a size");
        } else if (a == "--md5-upper")
            md5Upper = true;
        else if (a == "--bad-digest")
            badDigest = true;
        else if (a == "--crc-high")
            crcHigh = true;
        else if (a == "--flip-last")
            flipLast = true;
        else if (!a.empty() && a[0] == '-')
            return usage(("unknown option " + a).c_str());
        else
            files.push_back(a);
    }
    if (files.size() != 2)
        return usage("a list and an output file are needed");

    std::ifstream list(files[0]);
    if (!list)
        return usage(("cannot read " + files[0]).c_str());
    std::string dir;
    size_t slash = files[0].rfind('/');
    if (slash != std::string::npos)
        dir = files[0].substr(0, slash + 1);
    std::vector<Entry> entries;
    std::string line;
    int lineNo = 0;
    while (std::getline(list, line)) {
        lineNo++;
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        Entry e;
        std::string load, flags, selected;
        if (!(in >> e.id))
            continue;
        if (!(in >> e.type >> e.image >> load >> flags >> selected) || e.id.size() > 31 || e.type.size() > 31)
            return usage(("bad entry in line " + std::to_string(lineNo)).c_str());
        long long v;
        if (!number(load.c_str(), &v))
            return usage(("bad load address in line " + std::to_string(lineNo)).c_str());
        e.load = uint64_t(v);
        if (!number(flags.c_str(), &v))
            return usage(("bad flags in line " + std::to_string(lineNo)).c_str());
        e.flags = uint32_t(v);
        if (!number(selected.c_str(), &v))
            return usage(("bad selected field in line " + std::to_string(lineNo)).c_str());
        e.selected = uint32_t(v);
        if (e.image != "none" && !e.image.empty() && e.image[0] != '/')
            e.image = dir + e.image;
        entries.push_back(e);
    }
    if (entries.empty())
        return usage("the list has no entries");

    const size_t head = 136, entrySize = 464;
    std::vector<uint8_t> pac(head + entries.size() * entrySize, 0);
    for (Entry &e : entries) {
        if (e.image == "none")
            continue;
        std::vector<uint8_t> bytes;
        if (!readFile(e.image, &bytes))
            return usage(("cannot read " + e.image).c_str());
        e.offset = pac.size();
        e.size = bytes.size();
        pac.insert(pac.end(), bytes.begin(), bytes.end());
    }
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        size_t at = head + i * entrySize;
        putText(pac, at + 0x000, 32, e.id);
        putText(pac, at + 0x020, 32, e.type);
        std::string base = e.image.substr(e.image.rfind('/') == std::string::npos ? 0 : e.image.rfind('/') + 1);
        putText(pac, at + 0x040, 255, base);
        put64(pac, at + 0x140, e.offset);
        put64(pac, at + 0x148, e.size);
        put64(pac, at + 0x150, e.load);
        putText(pac, at + 0x160, 71, "built by kz_pac_build");
        put32(pac, at + 0x1A8, e.flags);
        put32(pac, at + 0x1AC, e.selected);
    }
    if (truncate >= 0 && size_t(truncate) < pac.size())
        pac.resize(size_t(truncate));

    std::string digest;
    uint32_t crc = 0;
    const uint8_t *covered = pac.size() > head ? pac.data() + head : nullptr;
    size_t coveredLen = pac.size() > head ? pac.size() - head : 0;
    if (check == 1) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        if (coveredLen)
            MD5Update(&ctx, covered, coveredLen);
        uint8_t d[MD5_DIGEST_LENGTH];
        MD5Final(d, &ctx);
        char text[3];
        for (uint8_t b : d) {
            snprintf(text, sizeof text, md5Upper ? "%02X" : "%02x", b);
            digest += text;
        }
        if (badDigest)
            digest[5] = digest[5] == '0' ? '1' : '0';
    } else if (check != 0) {
        crc = crc16Arc(covered, coveredLen);
        if (badDigest)
            crc ^= 1;
        if (crcHigh)
            crc |= 0x10000u;
        char text[16];
        snprintf(text, sizeof text, "0x%04x", unsigned(crc));
        digest = text;
    }

    if (pac.size() >= head) {
        put32(pac, 0x00, magic >= 0 ? uint32_t(magic) : 0x5C6D8E9Fu);
        put64(pac, 0x08, uint64_t(int64_t(pac.size()) + sizeDelta));
        putText(pac, 0x10, 63, name);
        put32(pac, 0x50, tableOffset >= 0 ? uint32_t(tableOffset) : uint32_t(head));
        put32(pac, 0x54, count >= 0 ? uint32_t(count) : uint32_t(entries.size()));
        put32(pac, 0x58, uint32_t(check));
        put32(pac, 0x5C, crc);
        if (check == 1)
            putText(pac, 0x60, 32, digest);
        put32(pac, 0x80, uint32_t(reset));
    }
    if (flipLast && !pac.empty())
        pac.back() ^= 0xFF;

    FILE *out = fopen(files[1].c_str(), "wb");
    if (!out)
        return usage(("cannot write " + files[1]).c_str());
    bool written = pac.empty() || fwrite(pac.data(), 1, pac.size(), out) == pac.size();
    if (fclose(out) != 0 || !written)
        return usage(("cannot write " + files[1]).c_str());
    for (const Entry &e : entries)
        printf("%s %s offset %" PRIu64 " size %" PRIu64 " load 0x%" PRIx64 "\n", e.id.c_str(), e.type.c_str(),
               e.offset, e.size, e.load);
    printf("digest %s\n", digest.empty() ? "none" : digest.c_str());
    return 0;
}
