// The gzip member header of a joint package: its length over every flag
// combination, every field cut short, and the buffers refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "archive_helper.h"
#include "joint_fixture.h"

namespace {

using kz590a::joint::gzip_header_size;
using kz590a::joint::gzip_uncompressed_size;
using jfix::Bytes;

// Every combination of FEXTRA, FNAME, FCOMMENT and FHCRC (FTEXT set too on
// odd ones, which is ignored): the length is where the deflate data starts,
// and every prefix that cuts a field short is refused.
TEST(GzipHeader, EveryFlagCombinationAndEveryCut) {
    for (int flags = 0; flags < 16; ++flags) {
        jfix::GzipOptions o;
        o.extra = flags & 1;
        o.name = flags & 2;
        o.comment = flags & 4;
        o.hcrc = flags & 8;
        Bytes h = jfix::gzipHeader(o);
        if (flags & 1)
            h[3] |= 0x01; // FTEXT
        size_t want = 10 + (o.extra ? 2 + 8 : 0) + (o.name ? o.fileName.size() + 1 : 0) +
                      (o.comment ? o.commentText.size() + 1 : 0) + (o.hcrc ? 2 : 0);
        ASSERT_EQ(h.size(), want);
        Bytes pkg = h;
        pkg.insert(pkg.end(), {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}); // empty deflate block, trailer
        EXPECT_EQ(gzip_header_size(pkg.data(), pkg.size()), want) << "flags " << flags;
        EXPECT_EQ(gzip_header_size(h.data(), h.size()), want) << "flags " << flags;
        for (size_t n = 0; n < want; ++n)
            EXPECT_EQ(gzip_header_size(h.data(), n), 0u) << "flags " << flags << " cut at " << n;
    }
}

TEST(GzipHeader, RefusedHeaders) {
    const Bytes good = jfix::gzipHeader(jfix::GzipOptions());
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"first magic byte", 0, 0x1e}, {"second magic byte", 1, 0x8c}, {"method 7", 2, 7},
        {"reserved bit 5", 3, 0x20},   {"reserved bit 6", 3, 0x40},    {"reserved bit 7", 3, 0x80},
    };
    for (const Case &c : cases) {
        Bytes h = good;
        h[c.at] = c.value;
        EXPECT_EQ(gzip_header_size(h.data(), h.size()), 0u) << c.what;
    }
    // An extra field longer than the buffer.
    jfix::GzipOptions o;
    o.extra = true;
    Bytes h = jfix::gzipHeader(o);
    h[10] = 0xff;
    EXPECT_EQ(gzip_header_size(h.data(), h.size()), 0u);
    EXPECT_EQ(gzip_header_size(nullptr, 0), 0u);
}

TEST(GzipHeader, UncompressedSize) {
    Bytes pkg = jfix::gzipMember(Bytes(1234, 'a'));
    EXPECT_EQ(gzip_uncompressed_size(pkg.data(), pkg.size()), 1234u);
    EXPECT_EQ(gzip_uncompressed_size(jfix::withIsize(pkg, 0xfedcba98u).data(), pkg.size()), 0xfedcba98u);

    struct Case {
        Bytes bytes;
        const char *message;
    } cases[] = {
        {{0x1f, 0x8c, 8, 0, 0, 0, 0, 0, 0, 0}, "invalid gzip format"},
        {{0x1f}, "invalid gzip format"},
        {{0x1f, 0x8b, 9, 0, 0, 0, 0, 0, 0, 0}, "compress method not supported"},
        {{0x1f, 0x8b}, "compress method not supported"},
        {{0x1f, 0x8b, 8, 0, 0, 0, 0, 0}, "gzip data size error"},
    };
    for (const Case &c : cases) {
        try {
            gzip_uncompressed_size(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
