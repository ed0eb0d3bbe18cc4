/*
 * Reads a gzip-compressed tar from memory and hands out one entry as a vector, as a series of
 * events, or as chosen byte ranges in a physical block. The gzip header is measured first, then
 * the deflate data behind it is pulled through an Inflater, which carries position and end state
 * from call to call. Both readers take 512 bytes as a tar header, parse name and size, and move on
 * by the padded size, so the stream is consumed strictly forward. The range reader sits on the
 * walk: it checks ranges, allocates, copies from the walk's pieces and flushes last.
 */
#include "archive_helper.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "joint_token.h"
#include "kz_sys.h"

namespace kz590a {
namespace joint {
namespace {

// Tar works in units of 512 bytes: one block per header, and entry data filled up to a whole
// block. Both windows below are multiples of it and must hold at least one block.
constexpr size_t kBlock = 512;
constexpr size_t kVectorWindow = 65536;
constexpr size_t kWalkWindow = 262144;
// How far the vector reader's storage may run ahead of the bytes inflated.
constexpr size_t kGrowthStep = 1u << 20;

constexpr uint8_t kFextra = 0x04, kFname = 0x08, kFcomment = 0x10, kFhcrc = 0x02;

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// One raw-deflate inflater over the member's data. A pull stops the walk
// (done() turns true) when the stream ends, when ISIZE bytes have come out
// or when the input is used up.
class Inflater {
public:
    // The header argument must be the non-zero result of gzip_header_size for the same bytes,
    // otherwise size - header could wrap.
    Inflater(const void *data, size_t size, size_t header)
        : in_(static_cast<const uint8_t *>(data) + header), inLen_(size - header),
          isize_(gzip_uncompressed_size(data, size)) {
        std::memset(&zs_, 0, sizeof zs_);
        // Negative window bits tell zlib to expect raw deflate with a 32 KiB window, which is why
        // in_ has to start behind the gzip header.
        if (inflateInit2(&zs_, -15) != Z_OK)
            fail("gzip inflateInit2 error");
    }
    // Covers the paths that leave by an exception; after close() open_ is false and the stream is
    // not ended a second time.
    ~Inflater() {
        if (open_)
            inflateEnd(&zs_);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // One inflate call into [out, out + n); returns the bytes it produced.
    size_t pull(uint8_t *out, size_t n) {
        if (done_ || n == 0)
            return 0;
        // ISIZE is compared before the inflate call, not during it, so one pull with a large n can
        // carry outTotal_ past isize_.
        if (outTotal_ >= isize_ || inUsed_ >= inLen_) {
            done_ = true;
            return 0;
        }
        // zlib counts in uInt, so input or room beyond UINT_MAX is offered in slices and the next
        // pull continues from inUsed_.
        size_t avail = std::min<size_t>(inLen_ - inUsed_, UINT_MAX);
        zs_.next_in = const_cast<Bytef *>(in_ + inUsed_);
        zs_.avail_in = static_cast<uInt>(avail);
        zs_.next_out = out;
        zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
        uInt outBefore = zs_.avail_out;
        int rc = inflate(&zs_, Z_NO_FLUSH);
        inUsed_ += avail - zs_.avail_in;
        size_t got = outBefore - zs_.avail_out;
        outTotal_ += got;
        if (rc == Z_STREAM_END)
            done_ = true;
        else if (rc != Z_OK)
            fail("gzip inflate error");
        return got;
    }

    // Pulls until n bytes have come or the walk is over; returns the count.
    size_t fill(uint8_t *out, size_t n) {
        size_t got = 0;
        // A single inflate call may return fewer bytes than asked for, so a short count from here
        // means the stream is over, and callers rely on that.
        while (got < n && !done_) {
            size_t used = inUsed_;
            size_t g = pull(out + got, n - got);
            got += g;
            if (g == 0 && used == inUsed_ && !done_)
                fail("gzip inflate error"); // no progress with input and room
        }
        return got;
    }

    bool done() const { return done_; }
    uint64_t produced() const { return outTotal_; }
    uint32_t isize() const { return isize_; }

    void close() {
        // Cleared before inflateEnd so that the destructor does not end the stream again when the
        // check below throws.
        open_ = false;
        if (inflateEnd(&zs_) != Z_OK)
            fail("gzip inflateEnd error");
    }

private:
    z_stream zs_;
    const uint8_t *in_;
    size_t inLen_;
    uint32_t isize_;
    size_t inUsed_ = 0;
    uint64_t outTotal_ = 0;
    bool done_ = false;
    bool open_ = true;
};

// The name field: up to its first zero byte, never beyond its 100 bytes.
std::string entryName(const uint8_t *header) {
    // A name that fills all 100 bytes has no terminator, so the search is bounded and the full
    // length is taken when no zero is found.
    const void *nul = std::memchr(header, 0, 100);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - header) : 100;
    return std::string(reinterpret_cast<const char *>(header), n);
}

// The size field: octal text within its 12 bytes, leading white space
// skipped, digits up to the first other byte; no digit counts as 0. A value
// beyond 32 bits refuses the package.
uint32_t entrySize(const uint8_t *header) {
    const uint8_t *f = header + 124;
    size_t i = 0;
    while (i < 12 && (f[i] == ' ' || (f[i] >= '\t' && f[i] <= '\r')))
        ++i;
    // For example the text 00000001750 gives 1*512 + 7*64 + 5*8 + 0 = 1000.
    uint64_t v = 0;
    for (; i < 12 && f[i] >= '0' && f[i] <= '7'; ++i) {
        v = v * 8 + static_cast<uint64_t>(f[i] - '0');
        // Testing after each digit keeps v below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap.
        if (v > UINT32_MAX)
            fail("archive entry size error");
    }
    return static_cast<uint32_t>(v);
}

// Rounds up to whole blocks: 1000 gives 1511 / 512 * 512 = 1024, and 0 stays 0. The widening to 64
// bits keeps sizes near 2^32 from wrapping.
uint64_t padded(uint32_t size) { return (static_cast<uint64_t>(size) + kBlock - 1) / kBlock * kBlock; }

} // namespace

void (*archive_storage_observer)(size_t capacity, size_t delivered) = nullptr;

size_t gzip_header_size(const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (!p || size < 10 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (p[3] & 0xe0) != 0)
        return 0;
    const uint8_t flg = p[3];
    size_t len = 10;
    if (flg & kFextra) {
        if (size < 12)
            return 0;
        // The extra field's length is little-endian and follows the ten fixed bytes: p[10] = 4 and
        // p[11] = 0 put len at 16.
        len = 12 + (static_cast<size_t>(p[10]) | static_cast<size_t>(p[11]) << 8);
        if (len > size)
            return 0;
    }
    // The name precedes the comment in the header, so the order of this list matters. Each is
    // zero-terminated, and len moves to the byte after the terminator.
    for (uint8_t flag : {kFname, kFcomment}) {
        if (!(flg & flag))
            continue;
        const void *nul = len < size ? std::memchr(p + len, 0, size - len) : nullptr;
        if (!nul)
            return 0;
        len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) + 1;
    }
    if (flg & kFhcrc) {
        len += 2;
        if (len > size)
            return 0;
    }
    return len;
}

uint32_t gzip_uncompressed_size(const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (!p || size < 2 || p[0] != 0x1f || p[1] != 0x8b)
        fail("invalid gzip format");
    if (size < 3 || p[2] != 8)
        fail("compress method not supported");
    if (size <= 8)
        fail("gzip data size error");
    // The size checks above guarantee that these four bytes exist. Bytes 00 28 00 00 read as
    // 0x2800 = 10240.
    const uint8_t *t = p + size - 4;
    return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
           static_cast<uint32_t>(t[3]) << 24;
}

std::vector<uint8_t> archive_extract_tgz_by_filename(const void *data, size_t size, const char *filename) {
    size_t header = gzip_header_size(data, size);
    if (header == 0)
        fail("gzip decompress error");
    const std::string wanted = filename ? filename : "";
    std::vector<uint8_t> window(kVectorWindow);
    std::vector<uint8_t> result;
    Inflater z(data, size, header);

    // A short fill means no complete header is left and ends the search. There is no test for the
    // end blocks here: a block of zeros parses as size 0 and the loop steps to the next one.
    while (z.fill(window.data(), kBlock) == kBlock) {
        const std::string name = entryName(window.data());
        const uint32_t entry = entrySize(window.data());
        if (name == wanted) {
            // What ISIZE leaves after this header bounds the entry (and so
            // what a forged size field can make this reader allocate).
            if (entry > z.isize() - std::min<uint64_t>(z.produced(), z.isize()))
                fail("archive entry " + name + " size " + std::to_string(entry) + " exceeds stream");
            // Swapping with an empty vector gives the window's memory back at once, which clear()
            // would not do. From here on the data is inflated straight into result.
            std::vector<uint8_t>().swap(window);
            size_t delivered = 0;
            // The storage runs at most one growth step ahead of the data:
            // a stream that ends early never had the rest allocated.
            while (delivered < entry && !z.done()) {
                // An entry of 2500000 bytes grows through targets 1048576, 2097152 and 2500000. An
                // entry of size 0 skips the loop and returns an empty vector, just like a missing
                // entry.
                size_t target = std::min<size_t>(entry, delivered + kGrowthStep);
                result.reserve(target);
                result.resize(target);
                if (archive_storage_observer)
                    archive_storage_observer(result.capacity(), delivered);
                delivered += z.fill(result.data() + delivered, target - delivered);
            }
            if (delivered < entry)
                fail("short archive file " + wanted + " : " + std::to_string(delivered) + " vs " +
                     std::to_string(entry));
            z.close();
            return result;
        }
        // Deflate data cannot be skipped without inflating it, so unwanted entries are run through
        // the window and overwritten. Subtracting the whole piece after a short fill does no harm,
        // because done() then ends the loop.
        for (uint64_t left = padded(entry); left > 0 && !z.done();) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kVectorWindow));
            z.fill(window.data(), piece);
            left -= piece;
        }
    }
    z.close();
    return result;
}

// For each entry the callback sees kEntryBegin, then kEntryData for each non-empty piece, then
// kEntryEnd. The data pointer refers to the shared window and is overwritten by the next fill, so
// a callback must copy what it keeps.
void archive_walk_tgz(const void *data, size_t size, const ArchiveCallback &callback) {
    size_t header = gzip_header_size(data, size);
    if (header == 0)
        fail("gzip decompress error");
    std::vector<uint8_t> window(kWalkWindow, 0);
    Inflater z(data, size, header);

    while (z.fill(window.data(), kBlock) == kBlock) {
        if (window[0] == 0)
            break;
        const std::string name = entryName(window.data());
        const uint32_t entry = entrySize(window.data());
        if (callback(kEntryBegin, name, entry, nullptr, 0))
            break;
        bool stop = false;
        // left counts padded bytes to consume and remaining counts data bytes to deliver. An entry
        // of 300000 is padded to 300032: the pieces are 262144 and 37888, and the callback gets
        // 262144 and 37856.
        uint64_t left = padded(entry);
        uint64_t remaining = entry;
        while (left > 0 && !stop) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kWalkWindow));
            size_t got = z.fill(window.data(), piece);
            // Only the data, never the padding; a cut stream delivers what came.
            size_t length = static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(piece, remaining), got));
            if (length && callback(kEntryData, name, entry, window.data(), length))
                stop = true;
            left -= piece;
            remaining -= std::min<uint64_t>(piece, remaining);
            if (got < piece)
                break;
        }
        // When the stream is over with padded bytes still outstanding, the walk ends without
        // kEntryEnd.
        if (stop || (z.done() && left > 0))
            break;
        if (callback(kEntryEnd, name, entry, nullptr, 0))
            break;
    }
    z.close();
}

int32_t archive_extract_tgz_by_filename_physical_in_one(const void *data, size_t size, const char *filename,
                                                         const std::vector<std::pair<int, int>> &ranges,
                                                         uint64_t *buf_phy, void **buf_vir, size_t *buf_size,
                                                         const std::string &token) {
    if (!buf_phy || !buf_vir || !buf_size)
        throw std::logic_error("buf_phy && buf_vir && buf_size");
    *buf_phy = 0;
    *buf_vir = nullptr;
    *buf_size = 0;
    const std::string wanted = filename ? filename : "";

    // Ranges come from the topology: refused before anything is allocated
    // when they cannot lie inside any entry.
    uint64_t limit = UINT64_MAX;
    // With an unacceptable header the limit stays open, and archive_walk_tgz reports the bad
    // header later.
    if (gzip_header_size(data, size) != 0)
        limit = gzip_uncompressed_size(data, size);
    // dest[i] is where range i starts in the block: ranges (100, 50) and (0, 20) get 0 and 50,
    // with a total of 70.
    std::vector<uint64_t> dest(ranges.size());
    uint64_t total = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const int64_t off = ranges[i].first, len = ranges[i].second;
        // The sums are formed in 64 bits and the signs are tested first, so neither the additions
        // nor the casts can wrap. The total must fit 32 bits because the allocator takes a
        // uint32_t.
        if (off < 0 || len < 0 || off + len > INT32_MAX || total + static_cast<uint64_t>(len) > UINT32_MAX ||
            static_cast<uint64_t>(off + len) > limit)
            fail("invalid weight range " + std::to_string(i));
        dest[i] = total;
        total += static_cast<uint64_t>(len);
    }
    *buf_size = static_cast<size_t>(total);

    uint64_t phy = 0;
    void *vir = nullptr;
    int32_t rc = KZ_SYS_MemAllocCached(&phy, &vir, static_cast<uint32_t>(total), 128,
                                       token.empty() ? KZ_JOINT_TOKEN : token.c_str());
    if (rc != 0)
        fail("KZ_SYS_MemAllocCached failed " + std::to_string(rc));
    *buf_phy = phy;
    *buf_vir = vir;
    uint8_t *block = static_cast<uint8_t *>(vir);

    bool met = false;
    uint64_t expected = 0, delivered = 0;
    archive_walk_tgz(data, size, [&](int event, const std::string &name, uint32_t entry, const uint8_t *piece,
                                     size_t length) -> int {
        if (name != wanted)
            return 0;
        if (event == kEntryBegin) {
            met = true;
            expected = entry;
            // The earlier check knew just the size of the whole stream; now the entry's own size
            // is known and each range must end inside it.
            for (size_t i = 0; i < ranges.size(); ++i)
                if (static_cast<uint64_t>(ranges[i].first) + static_cast<uint64_t>(ranges[i].second) > entry)
                    fail("invalid weight range " + std::to_string(i));
            return 0;
        }
        // Stops the walk after the first entry of that name, so a later duplicate is not copied
        // over it.
        if (event == kEntryEnd)
            return 1;
        // The piece covers [pos, end) of the entry, and each range is cut to its overlap. Range
        // (262000, 300) takes 144 bytes from a first piece of 262144, then 156 from the next,
        // placed at dest[i] + 144.
        const uint64_t pos = delivered, end = delivered + length;
        for (size_t i = 0; i < ranges.size(); ++i) {
            const uint64_t a = static_cast<uint64_t>(ranges[i].first);
            const uint64_t b = a + static_cast<uint64_t>(ranges[i].second);
            const uint64_t from = std::max(a, pos), to = std::min(b, end);
            if (from < to)
                std::memcpy(block + dest[i] + (from - a), piece + (from - pos), static_cast<size_t>(to - from));
        }
        delivered = end;
        return 0;
    });
    // The byte count is compared because the walk can return normally on a stream that ended
    // early; met separates a missing entry from one of size 0.
    if (!met || delivered != expected)
        fail("short archive file " + wanted + " : " + std::to_string(delivered) + " vs " + std::to_string(expected));

    // The copies went through the cached mapping, so the flush has to follow the last of them.
    rc = KZ_SYS_MemFlushCache(phy, vir, static_cast<uint32_t>(total));
    if (rc != 0)
        fail("KZ_SYS_MemFlushCache failed " + std::to_string(rc));
    return 0;
}

} // namespace joint
} // namespace kz590a
