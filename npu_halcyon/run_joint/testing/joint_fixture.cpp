/*
 * Builds joint packages in memory layer by layer: a 512-byte header per entry, the padded archive
 * of all entries, then a gzip member with its own header, raw deflate data and trailer. Malformed
 * variants come either from entry fields that override what the header would say, or from editing
 * finished bytes, as with another ISIZE or a cut. The functions share no state and return new
 * buffers, so a test can derive several variants from one package.
 */
#include "joint_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>


namespace jfix {
namespace {

// The value must fit width - 1 octal digits, since only the leading ones of a longer text are
// copied. Mode 0644 in an 8-byte field becomes "0000644" and a zero byte.
void octal(uint8_t *field, size_t width, uint64_t value) {
    // width - 1 digits and a terminator, as tar writes them.
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    std::memcpy(field, buf, width - 1);
    field[width - 1] = 0;
}

// Least significant byte first, the order gzip uses for MTIME, CRC32 and ISIZE.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes deflateRaw(const Bytes &raw, int level, bool finish) {
    z_stream zs{};
    // Negative window bits make zlib write raw deflate without its own header and checksum;
    // gzipMember adds the gzip ones itself.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The whole input goes through a single deflate call, so the buffer must hold everything at
    // once; the 64 spare bytes leave room for the marker a sync flush appends.
    Bytes out(deflateBound(&zs, static_cast<uLong>(raw.size())) + 64);
    zs.next_in = const_cast<Bytef *>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, finish ? Z_FINISH : Z_SYNC_FLUSH);
    // Only Z_FINISH ends in Z_STREAM_END. A sync flush returns Z_OK and leaves the stream without
    // a final block, which is what unfinishedDeflate wants.
    if (finish ? rc != Z_STREAM_END : rc != Z_OK) {
        deflateEnd(&zs);
        throw std::runtime_error("deflate");
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

} // namespace

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes tarHeader(const Entry &e) {
    Bytes h(512, 0);
    std::memcpy(h.data(), e.name.data(), std::min<size_t>(e.name.size(), 100));
    octal(&h[100], 8, e.type == '5' ? 0755 : 0644);
    octal(&h[108], 8, 1000);
    octal(&h[116], 8, 1000);
    // Raw sizeField text wins over declared, and declared over the data's length, so a header can
    // claim a size the data does not have.
    if (!e.sizeField.empty())
        std::memcpy(&h[124], e.sizeField.data(), std::min<size_t>(e.sizeField.size(), 12));
    else
        octal(&h[124], 12, static_cast<uint64_t>(e.declared >= 0 ? e.declared : static_cast<int64_t>(e.data.size())));
    octal(&h[136], 12, 1700000000);
    h[156] = static_cast<uint8_t>(e.type);
    // Six bytes, so the string's terminating zero is copied as part of the magic.
    std::memcpy(&h[257], "ustar", 6);
    std::memcpy(&h[263], "00", 2);
    std::memcpy(&h[265], "kz", 2);
    std::memcpy(&h[297], "kz", 2);
    // Checksum: the header's bytes with the checksum field read as spaces.
    std::memset(&h[148], ' ', 8);
    // At most 512 * 255 = 130560, octal 377000, so six digits always suffice.
    unsigned sum = 0;
    for (uint8_t c : h)
        sum += c;
    char buf[8];
    snprintf(buf, sizeof buf, "%06o", sum);
    std::memcpy(&h[148], buf, 6);
    h[154] = 0;
    h[155] = ' ';
    return h;
}

Bytes tarOf(const std::vector<Entry> &entries, bool endBlocks) {
    Bytes out;
    for (const Entry &e : entries) {
        Bytes h = tarHeader(e);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        // Rounds up to the next block: a 3000-byte entry ends at 512 + 3000 = 3512 and is padded
        // to 3584. The padding follows the real data, not the declared size.
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    if (endBlocks)
        out.resize(out.size() + 1024, 0);
    return out;
}

Bytes gzipHeader(const GzipOptions &o) {
    Bytes h = {0x1f, 0x8b, 8, 0};
    put32(h, o.mtime);
    h.push_back(0);    // XFL
    h.push_back(3);    // OS: Unix
    uint8_t flg = 0;
    // The optional fields must be appended in this order (extra, name, comment, header CRC),
    // because a reader finds them by flag and position alone.
    if (o.extra) {
        static const uint8_t kSubfield[] = {'K', 'Z', 4, 0, 1, 2, 3, 4};
        Bytes extra = o.extraData.empty() ? Bytes(kSubfield, kSubfield + sizeof kSubfield) : o.extraData;
        flg |= 0x04;
        h.push_back(static_cast<uint8_t>(extra.size()));
        h.push_back(static_cast<uint8_t>(extra.size() >> 8));
        h.insert(h.end(), extra.begin(), extra.end());
    }
    if (o.name) {
        flg |= 0x08;
        h.insert(h.end(), o.fileName.begin(), o.fileName.end());
        h.push_back(0);
    }
    if (o.comment) {
        flg |= 0x10;
        h.insert(h.end(), o.commentText.begin(), o.commentText.end());
        h.push_back(0);
    }
    h[3] = flg;
    if (o.hcrc) {
        // The flag is set before the CRC is taken, because the CRC covers the flag byte too; its
        // low 16 bits are stored.
        h[3] |= 0x02;
        uint32_t crc = static_cast<uint32_t>(crc32(0, h.data(), static_cast<uInt>(h.size())));
        h.push_back(static_cast<uint8_t>(crc));
        h.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return h;
}

Bytes gzipMember(const Bytes &raw, const GzipOptions &o) {
    Bytes out = gzipHeader(o);
    Bytes d = deflateRaw(raw, o.level, true);
    out.insert(out.end(), d.begin(), d.end());
    put32(out, static_cast<uint32_t>(crc32(0, raw.data(), static_cast<uInt>(raw.size()))));
    put32(out, static_cast<uint32_t>(raw.size()));
    return out;
}

Bytes package(const std::vector<Entry> &entries, const GzipOptions &o) { return gzipMember(tarOf(entries), o); }

// Needs at least four bytes. The CRC32 before them stays as it was.
Bytes withIsize(Bytes pkg, uint32_t isize) {
    for (int i = 0; i < 4; ++i)
        pkg[pkg.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(isize >> (8 * i));
    return pkg;
}

Bytes cut(const Bytes &pkg, size_t keep) { return Bytes(pkg.begin(), pkg.begin() + static_cast<long>(std::min(keep, pkg.size()))); }

Bytes unfinishedDeflate(const Bytes &raw) { return deflateRaw(raw, 6, false); }

// Unsigned wraparound makes the bytes depend on the seed alone, and a shorter result is a prefix
// of a longer one with the same seed. Runs are 64 to 4159 bytes long, the last one cut at n.
Bytes mixedData(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    size_t i = 0;
    while (i < n) {
        x = x * 1664525u + 1013904223u;
        size_t run = 64 + (x >> 20) % 4096;
        int kind = static_cast<int>((x >> 8) % 3);
        for (size_t k = 0; k < run && i < n; ++k, ++i) {
            if (kind == 0) {
                out[i] = static_cast<uint8_t>(x >> 24);
            } else if (kind == 1) {
                out[i] = static_cast<uint8_t>(k);
            } else {
                // Stepping the generator for each byte makes noise; the first kind leaves x alone
                // and so repeats one byte.
                x = x * 1664525u + 1013904223u;
                out[i] = static_cast<uint8_t>(x >> 24);
            }
        }
    }
    return out;
}

} // namespace jfix
