// The JPEG section codec: round trips of cjpeg fixtures and of photos,
// corrupt inputs, the EXIF section's placement, length limits on save, the
// marker table and the dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_exif.h"
#include "kz_jpeg_data.h"
#include "kz_test.h"
#include "photo_fixture.h"

using namespace phototest;

namespace {

// Fixture whose temporary root stands in for the card. The codec and the photo writer are given
// device paths such as /mnt/sd/p1.jpg, while the command line tools and the byte helpers need the
// host path, so the tests convert with dir() or root.path() at that border.
struct Codec : ::testing::Test {
    kztest::TempRoot root;
    // The folder has to exist before a test calls fixture(), which hands it to cjpeg, or writes a
    // file into it.
    void SetUp() override { root.mkdirs("/mnt/sd"); }
    std::string dir() const { return root.path("/mnt/sd"); }
    // A cjpeg fixture of a test picture.
    std::vector<uint8_t> fixture(const std::string &options, uint32_t w = 96, uint32_t h = 64)
    {
        return cjpeg(w, h, options, dir());
    }
};

// The section markers in stream order, so that one vector comparison checks count, kind and order
// together.
std::vector<JPEGMarker> markers(const JPEGData *d)
{
    std::vector<JPEGMarker> m;
    for (uint32_t i = 0; i < d->count; ++i)
        m.push_back(d->sections[i].marker);
    return m;
}

// Saves to memory and takes over the buffer, which the caller of jpeg_data_save_data must free. A
// refused save leaves a null pointer and length 0, which becomes an empty vector here; free()
// accepts the null.
std::vector<uint8_t> saved(JPEGData *d)
{
    uint8_t *p = nullptr;
    uint32_t n = 0;
    jpeg_data_save_data(d, &p, &n);
    std::vector<uint8_t> out(p, p + n);
    free(p);
    return out;
}

// Every section but APP1 and the image data are the same bytes.
void expectSameSections(const JPEGData *a, const JPEGData *b)
{
    // Equal marker lists also mean equal counts, which makes it valid to index b with a's range
    // below. A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_EQ(markers(a), markers(b));
    for (uint32_t i = 0; i < a->count; ++i) {
        const JPEGMarker m = a->sections[i].marker;
        // SOI and EOI carry no payload, and APP1 holds parsed EXIF data, so its content must not
        // be read as generic bytes.
        if (m == JPEG_MARKER_SOI || m == JPEG_MARKER_EOI || m == JPEG_MARKER_APP1)
            continue;
        const JPEGContentGeneric &x = a->sections[i].content.generic, &y = b->sections[i].content.generic;
        // The sizes must match before memcmp, which would otherwise read past the shorter payload.
        ASSERT_EQ(x.size, y.size) << "section " << i;
        EXPECT_EQ(0, memcmp(x.data, y.data, x.size)) << "section " << i;
    }
    // The scan bytes after SOS are not a section; the record keeps them in its own data and size.
    ASSERT_EQ(a->size, b->size);
    EXPECT_EQ(0, memcmp(a->data, b->data, a->size));
}

} // namespace

// cjpeg fixtures (baseline, progressive, restart intervals, grey, optimised
// with a comment) and photos with EXIF and thumbnail: load, save, load again
// keeps every section in order; the pixels are md5-identical; a stream
// without EXIF comes back byte for byte.
TEST_F(Codec, RoundTrips)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool exif;
    };
    std::vector<Case> cases = {
        {"baseline", fixture("-quality 80"), false},
        {"progressive", fixture("-progressive"), false},
        {"restart intervals", fixture("-restart 1"), false},
        {"grey", fixture("-grayscale"), false},
    };
    {
        std::vector<uint8_t> opt = fixture("-optimize");
        writeBytes(dir() + "/c.jpg", opt);
        // wrjpgcom writes its result to standard output, hence the second file. The comment gives
        // the round trip a COM section to carry.
        kztest::run("wrjpgcom -comment 'a comment' '" + dir() + "/c.jpg' > '" + dir() + "/d.jpg'");
        cases.push_back({"optimised with a comment", readBytes(dir() + "/d.jpg"), false});
    }
    // Photos as the writer makes them, with and without a thumbnail.
    const std::vector<uint8_t> pic = fixture("", 640, 360), thumb = fixture("", 320, 208);
    // AF_SaveJpeg returns the number of bytes written, or -1 on failure, so success is tested as
    // greater than 0.
    ASSERT_EQ(AF_SaveJpeg("/mnt/sd/p1.jpg", pic.data(), uint32_t(pic.size()), thumb.data(), uint32_t(thumb.size()), 1,
                          320, 208) > 0,
              true);
    // Without a thumbnail the photo still gets an APP1 with its other entries, which is why this
    // case too is marked as having EXIF.
    ASSERT_EQ(AF_SaveJpeg("/mnt/sd/p2.jpg", pic.data(), uint32_t(pic.size()), nullptr, 0, 1, 320, 208) > 0, true);
    cases.push_back({"photo with thumbnail", readBytes(dir() + "/p1.jpg"), true});
    cases.push_back({"photo without thumbnail", readBytes(dir() + "/p2.jpg"), true});

    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 100u);
        const std::string in = "/mnt/sd/in" + std::to_string(i) + ".jpg", out = "/mnt/sd/out" + std::to_string(i) + ".jpg";
        ++i;
        writeBytes(root.path(in), c.bytes);
        JPEGData *a = jpeg_data_new_from_file(in.c_str());
        ASSERT_NE(a, nullptr);
        // This must stop the test on a short record: with a count of 0, count - 1 below would wrap
        // around and index far outside the sections.
        ASSERT_GE(a->count, 4u);
        EXPECT_EQ(a->sections[0].marker, JPEG_MARKER_SOI);
        EXPECT_EQ(a->sections[a->count - 1].marker, JPEG_MARKER_EOI);
        EXPECT_EQ(jpeg_data_find_section(a, JPEG_MARKER_APP1) != nullptr, c.exif);
        ASSERT_EQ(jpeg_data_save_file(a, out.c_str()), 1);
        JPEGData *b = jpeg_data_new_from_file(out.c_str());
        expectSameSections(a, b);
        // A plain stream has to come back unchanged. An EXIF block is serialised anew on save, so
        // for photos the thumbnail length is compared instead of the file bytes.
        if (!c.exif) {
            EXPECT_EQ(readBytes(root.path(out)), c.bytes) << "byte for byte";
        } else {
            // The getter hands out a reference of its own, which has to be dropped apart from the
            // record's.
            ExifData *ea = jpeg_data_get_exif_data(a), *eb = jpeg_data_get_exif_data(b);
            ASSERT_TRUE(ea && eb);
            EXPECT_EQ(ea->size, eb->size) << "the thumbnail travels";
            exif_data_unref(ea);
            exif_data_unref(eb);
        }
        std::string d1, d2, m1, m2;
        EXPECT_TRUE(djpeg(root.path(in), &d1, nullptr, nullptr, &m1)) << d1;
        EXPECT_TRUE(djpeg(root.path(out), &d2, nullptr, nullptr, &m2)) << d2;
        EXPECT_EQ(d2, "");
        EXPECT_EQ(m1, m2) << "the same pixels";
        jpeg_data_unref(a);
        jpeg_data_unref(b);
    }
}

// Corrupt input keeps the sections parsed before the fault and never reads
// past the data; input that does not begin with a marker gives no sections,
// and such a record saves nothing.
TEST_F(Codec, CorruptInputs)
{
    const std::vector<uint8_t> good = fixture("-quality 80");
    JPEGData *ref = jpeg_data_new_from_data(good.data(), uint32_t(good.size()));
    const std::vector<JPEGMarker> all = markers(ref);
    // The offsets and expected lists below rest on this layout: SOI, APP0, DQT first and SOS just
    // before EOI.
    ASSERT_EQ(all.front(), JPEG_MARKER_SOI);
    ASSERT_EQ(all[1], JPEG_MARKER_APP0);
    ASSERT_EQ(all[2], JPEG_MARKER_DQT);
    ASSERT_EQ(all[all.size() - 2], JPEG_MARKER_SOS);
    const uint32_t image = ref->size;
    const uint32_t sosPayload = ref->sections[ref->count - 2].content.generic.size;
    jpeg_data_unref(ref);
    // Once the EOI is cut off, the scan's last two bytes end the input. If the first of them were
    // 0xFF they could pass for a marker, and the full image length expected for "missing EOI"
    // would no longer hold.
    ASSERT_NE(good[good.size() - 4], 0xFF) << "the fixture's scan does not end in 0xFF 0x00";
    // 2 bytes of SOI plus 18 of APP0 give offset 20, so the DQT's length field lies at 22 and 23.
    const size_t dqt = 20;                           // the DQT marker after SOI and APP0
    // Counted from the back: the file ends with the scan and the 2 bytes of EOI.
    const size_t sosEnd = good.size() - 2 - image;   // right after the SOS payload
    // Returns a copy of the fixture with the DQT length replaced, high byte first. The field
    // counts its own two bytes, so 0 and 1 are impossible values.
    auto withDqtLength = [&](uint16_t v) {
        std::vector<uint8_t> b = good;
        b[dqt + 2] = uint8_t(v >> 8);
        b[dqt + 3] = uint8_t(v);
        return b;
    };
    auto first = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    // Drops the EOI alone. The scan is no section, so SOS becomes the last entry.
    std::vector<JPEGMarker> upToSos(all.begin(), all.end() - 1);
    // A damaged DQT still appears in the list, because its marker was read before the fault in its
    // length or payload; the loop checks that its size stays 0.
    const std::vector<JPEGMarker> soiApp0Dqt = {JPEG_MARKER_SOI, JPEG_MARKER_APP0, JPEG_MARKER_DQT};
    // Copying resumes at index 3, the 0xE0 of APP0, because that marker's own 0xFF is already
    // among the three written after SOI.
    std::vector<uint8_t> fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF};
    fill.insert(fill.end(), good.begin() + 3, good.end()); // APP0 behind three fill bytes

    // Expected result for one input. Runs of 0xFF before a marker are tolerated up to a limit:
    // three still parse, eight end the parse after SOI. The cut in mid-scan uses -1 because it
    // falls on an arbitrary scan byte, so no exact length is demanded.
    struct Case {
        const char *name;
        std::vector<uint8_t> in;
        std::vector<JPEGMarker> want;
        int64_t imageSize; // -1: not checked
    } cases[] = {
        {"garbage", {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xD8}, {}, 0},
        {"one 0xFF", {0xFF}, {}, 0},
        {"fill bytes to the end", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, {JPEG_MARKER_SOI}, 0},
        {"eight fill bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0, 2}, {JPEG_MARKER_SOI}, 0},
        {"fill bytes before a marker", fill, all, image},
        {"byte below the markers", {0xFF, 0xD8, 0xFF, 0x10, 0, 2}, {JPEG_MARKER_SOI}, 0},
        {"truncated in a table", first(dqt + 30), soiApp0Dqt, 0},
        {"length field cut", first(dqt + 3), soiApp0Dqt, 0},
        {"length 0", withDqtLength(0), soiApp0Dqt, 0},
        {"length 1", withDqtLength(1), soiApp0Dqt, 0},
        {"length past the data", withDqtLength(0xFFF0), soiApp0Dqt, 0},
        {"SOS at the very end", first(sosEnd), upToSos, 0},
        {"missing EOI", first(good.size() - 2), upToSos, int64_t(image)},
        {"truncated in the scan", first(sosEnd + image / 2), upToSos, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy: a read past it is caught.
        uint8_t *copy = static_cast<uint8_t *>(malloc(c.in.size() ? c.in.size() : 1));
        memcpy(copy, c.in.data(), c.in.size());
        JPEGData *d = jpeg_data_new_from_data(copy, uint32_t(c.in.size()));
        // Freed before the checks, so the record must hold copies; a pointer kept into the input
        // would be a use after free here.
        free(copy);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(markers(d), c.want);
        if (c.imageSize >= 0) {
            EXPECT_EQ(int64_t(d->size), c.imageSize);
        }
        if (!c.want.empty() && c.want.back() == JPEG_MARKER_DQT) {
            EXPECT_EQ(d->sections[2].content.generic.size, 0u) << "no payload taken";
        }
        // With the EOI gone, SOS sits at count - 1, not at count - 2 as in the reference. Damage
        // behind it must not change its payload size.
        if (c.want == upToSos) {
            EXPECT_EQ(d->sections[d->count - 1].content.generic.size, sosPayload);
        }
        if (c.want.empty()) {
            // Junk start values prove that a refused save itself sets the pointer to null and the
            // length to 0, instead of leaving them untouched.
            uint8_t *p = reinterpret_cast<uint8_t *>(1);
            uint32_t n = 7;
            jpeg_data_save_data(d, &p, &n);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(jpeg_data_save_file(d, "/mnt/sd/none.jpg"), 0);
            EXPECT_FALSE(root.exists("/mnt/sd/none.jpg"));
        }
        jpeg_data_unref(d);
    }
    // A missing file and an empty one.
    writeBytes(dir() + "/empty.jpg", {});
    for (const char *f : {"/mnt/sd/missing.jpg", "/mnt/sd/empty.jpg"}) {
        JPEGData *d = jpeg_data_new_from_file(f);
        // A failed load still returns a record, merely one without sections, and the caller has to
        // release it.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->count, 0u) << f;
        jpeg_data_unref(d);
    }
}

// The EXIF data goes right after SOI or replaces the APP1 there is; a
// record without sections takes none and stays empty.
TEST_F(Codec, ExifSection)
{
    const std::vector<uint8_t> good = fixture("");
    JPEGData *d = jpeg_data_new_from_data(good.data(), uint32_t(good.size()));
    const std::vector<JPEGMarker> before = markers(d);
    EXPECT_EQ(jpeg_data_get_exif_data(d), nullptr);
    // The test keeps its own references to both until the end, because e1 is used again after the
    // first record has been released.
    ExifData *e1 = exif_data_new(), *e2 = exif_data_new();
    jpeg_data_set_exif_data(d, e1);
    std::vector<JPEGMarker> want = before;
    want.insert(want.begin() + 1, JPEG_MARKER_APP1);
    EXPECT_EQ(markers(d), want);
    jpeg_data_set_exif_data(d, e2);
    EXPECT_EQ(markers(d), want) << "the APP1 is reused";
    ExifData *got = jpeg_data_get_exif_data(d);
    // Comparing pointers shows that the second set replaced e1 and that the getter returns the
    // very object, not a copy.
    EXPECT_EQ(got, e2);
    exif_data_unref(got);
    // Saved and parsed again, the new APP1 sits after SOI and djpeg reads it.
    ASSERT_EQ(jpeg_data_save_file(d, "/mnt/sd/exif.jpg"), 1);
    JPEGData *again = jpeg_data_new_from_file("/mnt/sd/exif.jpg");
    EXPECT_EQ(markers(again), want);
    std::string diag;
    EXPECT_TRUE(djpeg(dir() + "/exif.jpg", &diag, nullptr, nullptr)) << diag;
    jpeg_data_unref(again);
    jpeg_data_unref(d);

    JPEGData *empty = jpeg_data_new();
    // There is no SOI to put an APP1 behind, so the call must change nothing.
    jpeg_data_set_exif_data(empty, e1);
    EXPECT_EQ(empty->count, 0u);
    EXPECT_EQ(jpeg_data_get_exif_data(empty), nullptr);
    // Two references now exist, so the first unref must leave the record alive; reading count
    // after it is valid for that reason alone.
    jpeg_data_ref(empty);
    jpeg_data_unref(empty);
    EXPECT_EQ(empty->count, 0u) << "still referenced once";
    jpeg_data_unref(empty);
    exif_data_unref(e1);
    exif_data_unref(e2);
}

// A section too long for its 16-bit length field saves as nothing: no
// bytes, no file; one byte less fits.
TEST_F(Codec, SegmentLengthLimit)
{
    // The length field counts itself: 65533 + 2 = 65535 is the largest 16-bit value, while 65534 +
    // 2 = 65536 no longer fits.
    struct Case {
        uint32_t payload;
        bool fits;
    } cases[] = {{65533, true}, {65534, false}, {70000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        // Built by hand, since a parsed section cannot have a payload longer than its 16-bit
        // length allows.
        JPEGData *d = jpeg_data_new();
        jpeg_data_append_section(d);
        d->sections[0].marker = JPEG_MARKER_SOI;
        jpeg_data_append_section(d);
        d->sections[1].marker = JPEG_MARKER_COM;
        // Heap memory handed over to the record; the test does not free it itself.
        d->sections[1].content.generic.data = static_cast<uint8_t *>(calloc(1, c.payload));
        d->sections[1].content.generic.size = c.payload;
        jpeg_data_append_section(d);
        d->sections[2].marker = JPEG_MARKER_EOI;
        std::vector<uint8_t> out = saved(d);
        // SOI, the COM marker, its length field, the payload and EOI: 65541 bytes for a payload of
        // 65533.
        EXPECT_EQ(out.size(), c.fits ? size_t(2 + 2 + 2 + c.payload + 2) : 0u);
        if (c.fits) {
            // Bytes 0 to 3 are SOI and the COM marker, so 4 and 5 hold the length, here 0xFFFF.
            EXPECT_EQ(out[4], 0xFF);
            EXPECT_EQ(out[5], 0xFF);
        }
        EXPECT_EQ(jpeg_data_save_file(d, "/mnt/sd/long.jpg"), c.fits ? 1 : 0);
        EXPECT_EQ(root.exists("/mnt/sd/long.jpg"), c.fits);
        // The file of a case that fits would otherwise still be there in the next case and fail
        // its check that none exists.
        remove(root.path("/mnt/sd/long.jpg").c_str());
        jpeg_data_unref(d);
    }
    // An EXIF block past the limit (its thumbnail) is refused the same way.
    const std::vector<uint8_t> good = fixture("");
    JPEGData *d = jpeg_data_new_from_data(good.data(), uint32_t(good.size()));
    ExifData *e = exif_data_new();
    e->data = static_cast<unsigned char *>(calloc(1, 65534));
    // The thumbnail alone plus the length field makes 65536, one too many even before the EXIF
    // header and entries are added.
    e->size = 65534;
    jpeg_data_set_exif_data(d, e);
    exif_data_unref(e);
    EXPECT_TRUE(saved(d).empty());
    jpeg_data_unref(d);
}

// The 62 rows of the marker table and the texts of the dump.
TEST_F(Codec, MarkerTableAndDump)
{
    int rows = 0;
    // Tries each possible marker byte, so a missing or surplus row changes the count; a row with a
    // name must have a description too.
    for (unsigned m = 0; m < 256; ++m)
        if (jpeg_marker_get_name(m)) {
            ++rows;
            EXPECT_NE(jpeg_marker_get_description(m), nullptr);
        }
    EXPECT_EQ(rows, 62);
    struct Row {
        JPEGMarker m;
        const char *name, *description;
    } table[] = {
        {0xC0, "SOF0", "Encoding (baseline)"},
        {0xC3, "SOF3", "Encoding (lossless)"},
        {0xC7, "SOF7", "Encoding (differential lossless)"},
        {0xCB, "SOF11", "Encoding (lossless, arithmetic)"},
        {0xCF, "SOF15", "Encoding (differential lossless, arithmetic)"},
        {0xC4, "DHT", "Define Huffman table"},
        {0xC8, "JPG", "Extension"},
        {0xCC, "DAC", "Define arithmetic coding conditioning"},
        {0xD1, "RST1", "Restart 1"},
        {0xD7, "RST7", "Restart 7"},
        {0xD8, "SOI", "Start of image"},
        {0xD9, "EOI", "End of image"},
        {0xDA, "SOS", "Start of scan"},
        {0xDB, "DQT", "Define quantization table"},
        {0xDD, "DRI", "Define restart interval"},
        {0xDF, "EXP", "Expand reference component"},
        {0xE0, "APP0", "Application segment 0"},
        {0xEF, "APP15", "Application segment 15"},
        {0xF0, "JPG0", "Extension 0"},
        {0xFD, "JPG13", "Extension 13"},
        {0xFE, "COM", "Comment"},
        {0xD0, nullptr, nullptr},
        {0x00, nullptr, nullptr},
        {0xFF, nullptr, nullptr},
    };
    for (const Row &r : table) {
        SCOPED_TRACE(r.m);
        const char *n = jpeg_marker_get_name(r.m), *d = jpeg_marker_get_description(r.m);
        // Null becomes "(none)" on both sides, so a marker without a row matches an expected null
        // and a mismatch prints readable text.
        EXPECT_STREQ(n ? n : "(none)", r.name ? r.name : "(none)");
        EXPECT_STREQ(d ? d : "(none)", r.description ? r.description : "(none)");
    }

    const std::vector<uint8_t> good = fixture("");
    JPEGData *d = jpeg_data_new_from_data(good.data(), uint32_t(good.size()));
    // The dump prints to standard output, so it is captured around this one call and compared as
    // text.
    testing::internal::CaptureStdout();
    jpeg_data_dump(d);
    const std::string out = testing::internal::GetCapturedStdout();
    // The size in the heading is that of the image data after SOS, not of the whole file.
    EXPECT_NE(out.find("Dumping JPEG data (" + std::to_string(d->size) + " bytes of data)...\n"), std::string::npos);
    EXPECT_NE(out.find("Section 0 (marker 0xd8 - SOI):\n  Description: Start of image\n"), std::string::npos);
    // Section 2 is the DQT, behind SOI and APP0. The size shown is the payload without the two
    // length bytes.
    EXPECT_NE(out.find("Section 2 (marker 0xdb - DQT):\n  Description: Define quantization table\n  Size: " +
                       std::to_string(d->sections[2].content.generic.size) + "\n  Unknown content.\n"),
              std::string::npos);
    jpeg_data_unref(d);
}
