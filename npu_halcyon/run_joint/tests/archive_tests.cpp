// The vector reader over crafted packages: names matched exactly, entries
// skipped at every window size, hostile headers and cut streams refused.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "archive_helper.h"
#include "joint_fixture.h"

namespace {

using jfix::Bytes;
using jfix::Entry;
using kz590a::joint::archive_extract_tgz_by_filename;

Entry file(const std::string &name, size_t n, uint32_t seed = 1) { return Entry{name, jfix::mixedData(n, seed)}; }

Entry withSizeField(Entry e, const std::string &field) {
    e.sizeField = field;
    return e;
}

// What the reader gives: the bytes, or the message it failed with.
std::string extract(const Bytes &pkg, const std::string &name, Bytes *out) {
    try {
        *out = archive_extract_tgz_by_filename(pkg.data(), pkg.size(), name.c_str());
        return "";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

TEST(VectorReader, FindsEntriesByExactName) {
    const Entry wanted = file("model.neu", 3000, 7);
    const std::string name100(100, 'n');
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        std::string name;
        Bytes expect;
    } cases[] = {
        {"first entry", {wanted, file("b", 10)}, "model.neu", wanted.data},
        {"./ is another name", {file("./model.neu", 10), wanted}, "model.neu", wanted.data},
        {"only ./", {file("./topo.bin", 10)}, "topo.bin", {}},
        {"prefix of a name", {file("model.neu.bak", 10), wanted}, "model.neu", wanted.data},
        {"no such entry", {file("a", 10), file("b", 20)}, "model.neu", {}},
        {"zero-size and folder entries before it",
         {Entry{"empty", {}}, Entry{"dir/", {}, '5'}, wanted}, "model.neu", wanted.data},
        {"a wanted entry of size 0", {Entry{"model.neu", {}}, file("z", 10)}, "model.neu", {}},
        {"skips below, at and above the window",
         {file("a", 65535, 2), file("b", 65536, 3), file("c", 65537, 4), file("d", 300000, 5), wanted},
         "model.neu", wanted.data},
        {"long-name and extended headers are ordinary entries",
         {Entry{"././@LongLink", jfix::bytesOf(std::string(150, 'x')), 'L'},
          Entry{"PaxHeaders.0/model.neu", jfix::bytesOf("30 path=model.neu\n"), 'x'}, wanted},
         "model.neu", wanted.data},
        {"the long-name entry itself", {Entry{"././@LongLink", jfix::bytesOf("abc"), 'L'}}, "././@LongLink",
         jfix::bytesOf("abc")},
        {"names are compared, never used as paths", {file("../../etc/passwd", 40, 9), wanted}, "../../etc/passwd",
         jfix::mixedData(40, 9)},
        {"a name of 100 bytes without terminator", {file(name100, 64, 8)}, name100, jfix::mixedData(64, 8)},
        {"the 100-byte name read no further", {file(name100, 64, 8)}, name100 + "0000644", {}},
        {"an entry of 1 MiB and more", {file("big", (1u << 20) + 700, 6)}, "big", jfix::mixedData((1u << 20) + 700, 6)},
    };
    for (const Case &c : cases) {
        Bytes got;
        EXPECT_EQ(extract(jfix::package(c.entries), c.name, &got), "") << c.what;
        EXPECT_EQ(got, c.expect) << c.what;
    }
}

// The size field is read within its 12 bytes, as octal text after white
// space; a value beyond 32 bits refuses the package.
TEST(VectorReader, SizeFieldText) {
    const Bytes data = jfix::mixedData(15, 3);
    struct Case {
        std::string field;
        std::string error;
        size_t size;
    } cases[] = {
        {std::string("00000000017\0", 12), "", 15},
        {"   17 ", "", 15},
        {"000000000017", "", 15}, // no terminator: the mtime digits that follow are not read
        {"17x99", "", 15},
        {std::string(12, '\0'), "", 0},
        {std::string("\x80\0\0\0\0\0\0\0\0\0\0\x0f", 12), "", 0}, // base-256: no octal digit
        {"37777777777", "", 0}, // fits 32 bits: the stream is too short for it
        {"40000000000", "archive entry size error", 0},
        {"777777777777", "archive entry size error", 0},
    };
    for (const Case &c : cases) {
        Entry e = withSizeField(Entry{"w", data}, c.field);
        Bytes pkg = jfix::package({e});
        Bytes got;
        std::string err = extract(pkg, "w", &got);
        if (c.field == "37777777777") {
            EXPECT_EQ(err, "archive entry w size 4294967295 exceeds stream");
            continue;
        }
        EXPECT_EQ(err, c.error) << c.field;
        if (c.error.empty()) {
            EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<long>(c.size))) << c.field;
        }
    }
}

// ISIZE bounds the walk; a stream that ends inside the entry, or an entry
// larger than what ISIZE leaves, is refused.
TEST(VectorReader, StreamLimits) {
    const Entry wanted = file("model.neu", 5000, 4);
    const Bytes honest = jfix::package({file("a", 1000), wanted});
    const Entry cutShort{"model.neu", jfix::mixedData(3000, 4), '0', 5000};
    struct Case {
        const char *what;
        Bytes pkg;
        std::string error;
        bool found;
    } cases[] = {
        {"honest", honest, "", true},
        {"ISIZE ending before the entry's header", jfix::withIsize(honest, 1024), "", false},
        {"ISIZE ending inside the entry", jfix::withIsize(honest, 1024 + 512 + 100),
         "archive entry model.neu size 5000 exceeds stream", false},
        {"data ending before the declared size",
         jfix::withIsize(jfix::gzipMember(jfix::tarOf({cutShort}, false)), 1u << 20),
         "short archive file model.neu : 3072 vs 5000", false},
        {"declared size beyond the stream", jfix::gzipMember(jfix::tarOf({cutShort}, false)),
         "archive entry model.neu size 5000 exceeds stream", false},
        {"cut member", jfix::cut(honest, honest.size() / 2), "", false},
        {"garbage deflate data", [] {
             Bytes b = jfix::gzipHeader(jfix::GzipOptions());
             b.insert(b.end(), 64, 0xff);
             return b;
         }(),
         "gzip inflate error", false},
        {"bad header", Bytes(honest.begin() + 1, honest.end()), "gzip decompress error", false},
        {"too short", Bytes(honest.begin(), honest.begin() + 9), "gzip decompress error", false},
    };
    for (const Case &c : cases) {
        Bytes got;
        std::string err = extract(c.pkg, "model.neu", &got);
        if (std::string(c.what) == "cut member") {
            // Half the member: whatever the cut hits, never the whole entry.
            EXPECT_NE(got, wanted.data) << c.what;
            continue;
        }
        EXPECT_EQ(err, c.error) << c.what;
        EXPECT_EQ(got, c.found ? wanted.data : Bytes()) << c.what;
    }
}

// A forged size and ISIZE near 4 GiB over a few KiB of deflate data: the
// reader fails at once, its storage never beyond the data plus one step.
TEST(VectorReader, ForgedSizeAllocatesOnlyWhatInflates) {
    Entry forged{"model.neu", jfix::mixedData(4000, 5), '0', 0xfff00000ll};
    Bytes pkg = jfix::withIsize(jfix::gzipMember(jfix::tarOf({forged}, false)), 0xffffffffu);
    static size_t maxAhead;
    static size_t calls;
    maxAhead = calls = 0;
    kz590a::joint::archive_storage_observer = [](size_t capacity, size_t delivered) {
        ++calls;
        maxAhead = std::max(maxAhead, capacity - delivered);
    };
    Bytes got;
    std::string err = extract(pkg, "model.neu", &got);
    kz590a::joint::archive_storage_observer = nullptr;
    EXPECT_EQ(err, "short archive file model.neu : 4096 vs " + std::to_string(0xfff00000u));
    EXPECT_EQ(calls, 1u);
    EXPECT_LE(maxAhead, 1u << 20);

    // A complete entry ends with storage exactly its size.
    Bytes big = jfix::mixedData(3u << 20, 2);
    Bytes whole = jfix::package({Entry{"w", big}});
    Bytes out = archive_extract_tgz_by_filename(whole.data(), whole.size(), "w");
    EXPECT_EQ(out, big);
    EXPECT_EQ(out.capacity(), big.size());
}

} // namespace
