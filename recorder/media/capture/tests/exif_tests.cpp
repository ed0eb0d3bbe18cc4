// The JPEG and EXIF writer: photo layout and EXIF entries, GPS and speed,
// the thumbnail limits, the encoder stream check, failed writes, and the
// reduced writer through the section codec.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "kz_common.h"
#include "kz_exif.h"
#include "kz_jpeg_data.h"
#include "kz_mediacfg.h"
#include "kz_mediautil.h"
#include "photo_check.h"
#include "photo_fixture.h"

using namespace phototest;

namespace {

const Position kNoPosition = {"S", "W", "K", {0, 0, 0}, {0, 0, 0}, 0};

// The encoder's JPEG of a moving test picture.
std::vector<uint8_t> encode(uint32_t w, uint32_t h, uint32_t n = 3)
{
    photosim::Picture pic(w, h);
    EXPECT_TRUE(pic.ok());
    pic.draw(n);
    KZ_VIDEO_FRAME_T f = pic.desc();
    JpegFrameBuf jb;
    std::vector<uint8_t> out;
    EXPECT_EQ(JpegFrameGet(&f, &jb, w * h * 2), 1);
    if (jb.pData)
        out.assign(jb.pData, jb.pData + jb.u32Len);
    JpegFrameRelease(&jb);
    return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t from, size_t n = SIZE_MAX)
{
    if (from > v.size())
        return {};
    return std::vector<uint8_t>(v.begin() + long(from), n == SIZE_MAX || from + n > v.size() ? v.end() : v.begin() + long(from + n));
}

struct Writer : PhotoEnv {
    void SetUp() override
    {
        PhotoEnv::SetUp();
        stream = encode(640, 360);
        thumb = encode(320, 208);
        ASSERT_GT(stream.size(), 100u);
        ASSERT_GT(thumb.size(), 100u);
    }
    int save(const std::string &dev, const std::vector<uint8_t> &jpeg, const std::vector<uint8_t> &th)
    {
        return AF_SaveJpeg(dev.c_str(), jpeg.empty() ? nullptr : jpeg.data(), uint32_t(jpeg.size()),
                           th.empty() ? nullptr : th.data(), uint32_t(th.size()), 1, 320, 208);
    }
    std::vector<uint8_t> stream, thumb;
};

} // namespace

// SOI and APP1, the EXIF block as libexif serialises it, then the encoder's
// stream after its SOI and 18-byte APP0; every entry of the table; the
// thumbnail decodes as 320 x 208; one date text of the platform clock,
// taken during the call.
TEST_F(Writer, PhotoLayoutAndEntries)
{
    ASSERT_EQ(stream[2], 0xFF);
    ASSERT_EQ(stream[3], 0xE0);
    ASSERT_EQ((stream[4] << 8) | stream[5], 16) << "the encoder's APP0 is 18 bytes";
    const time_t before = time_t(kz_clock_wall_s());
    int n = save("/mnt/sd/photo.jpg", stream, thumb);
    const time_t after = time_t(kz_clock_wall_s());
    const std::string file = host("/mnt/sd/photo.jpg");
    std::vector<uint8_t> bytes = readBytes(file);
    ASSERT_GT(n, 0);
    EXPECT_EQ(size_t(n), bytes.size());
    int app1 = app1Length(bytes);
    ASSERT_GT(app1, 2);
    const size_t block = size_t(app1) - 2;
    EXPECT_EQ(bytes.size(), 4 + 2 + block + stream.size() - 20);
    EXPECT_EQ(0, memcmp(bytes.data() + 6, "Exif\0\0II*\0", 10)) << "EXIF header, Intel byte order";
    EXPECT_EQ(slice(bytes, 6 + block), slice(stream, 20)) << "the stream from byte 20 on";
    EXPECT_TRUE(log->contains("Enter save JPEG function."));
    EXPECT_TRUE(log->contains("Add exif information success."));

    expectPhotoEntries(file, true, kNoPosition);
    std::vector<ExifTags> tags = exiftool({file});
    ASSERT_EQ(tags.size(), 1u);
    const std::string *date = tags[0].find("IFD0", 0x0132);
    ASSERT_NE(date, nullptr);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    ASSERT_NE(strptime(date->c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
    const time_t written = timegm(&tm);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);

    std::string diag;
    int w = 0, h = 0;
    EXPECT_TRUE(djpeg(file, &diag, &w, &h)) << diag;
    EXPECT_EQ(diag, "");
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    thumbnailSize(file, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 208);
}

// Positions in both hemispheres, zero, unknown, values near whole minutes,
// at and beyond the ends of their ranges; speeds in km/h and mph.
TEST_F(Writer, GpsAndSpeed)
{
    struct Case {
        uint32_t flags;
        double lat, lon;
        float speed;
        uint32_t kmh;
        Position want;
    };
    const uint32_t both = MEDIA_POS_LONLAT_VALID | MEDIA_POS_SPEED_VALID;
    const Case cases[] = {
        {both, 31.83539, 120.508333, 50.9f, 1, {"N", "E", "K", {31, 50, 7}, {120, 30, 29}, 50}},
        {both, -33.5, -70.25, 50.9f, 0, {"S", "W", "M", {33, 30, 0}, {70, 15, 0}, 31}},
        {both, 45.35, -122.7, 100.0f, 0, {"N", "W", "M", {45, 21, 0}, {122, 42, 0}, 62}},
        // Seconds are truncated: 10.1 degrees is 5.99999... minutes in binary.
        {both, 10.1, 0.0166666667, 0.4f, 1, {"N", "E", "K", {10, 5, 59}, {0, 1, 0}, 0}},
        {both, 0.0, 0.0, 0.0f, 1, {"S", "W", "K", {0, 0, 0}, {0, 0, 0}, 0}},
        // Unknown position and speed (the record's -1 defaults): zeros.
        {0, -1.0, -1.0, -1.0f, 1, kNoPosition},
        {MEDIA_POS_LONLAT_VALID, 22.55, 113.95, 80.0f, 1, {"N", "E", "K", {22, 33, 0}, {113, 57, 0}, 0}},
        // Values the GPS tags cannot carry leave their tags out; the rest
        // and the photo are written.
        {both, 90.0, -180.0, 50.0f, 1, {"N", "W", "K", {90, 0, 0}, {180, 0, 0}, 50}},
        {both, 4.3e9, 200.0, 5.0e6f, 1, {nullptr, nullptr, "K", {0, 0, 0}, {0, 0, 0}, 5000000}},
        {both, -90.5, 179.5, 1.0e30f, 1, {nullptr, "E", nullptr, {0, 0, 0}, {179, 30, 0}, 0}},
        {both, std::nan(""), -INFINITY, INFINITY, 0, {nullptr, nullptr, nullptr, {0, 0, 0}, {0, 0, 0}, 0}},
    };
    std::vector<std::string> files;
    int i = 0;
    for (const Case &c : cases) {
        MediaPosInfo *p = GetPosInfo();
        p->u32Flags = c.flags;
        p->dLat = c.lat;
        p->dLon = c.lon;
        p->fSpeed = c.speed;
        p->u32UseKMH = c.kmh;
        std::string dev = "/mnt/sd/gps" + std::to_string(i++) + ".jpg";
        ASSERT_GT(save(dev, stream, thumb), 0);
        files.push_back(host(dev));
    }
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        expectPhotoEntries(files[k], true, cases[k].want);
    }
}

// A thumbnail of length 0 or above 65,536 bytes, or one that would not fit
// the 16-bit APP1 length with the rest of the block, is left out with its
// entries (and logged); the largest that fits is kept.
TEST_F(Writer, ThumbnailLimits)
{
    ASSERT_GT(save("/mnt/sd/probe.jpg", stream, thumb), 0);
    const size_t rest = size_t(app1Length(readBytes(host("/mnt/sd/probe.jpg")))) - thumb.size();
    // The thumbnail padded after its EOI to a given length.
    auto padded = [&](size_t n) {
        std::vector<uint8_t> t = thumb;
        t.resize(n, 0);
        return t;
    };
    const size_t fit = 0xFFFF - rest;
    struct Case {
        size_t len;
        bool kept;
    } cases[] = {{0, false}, {thumb.size(), true}, {fit, true}, {fit + 1, false}, {65536, false}, {65537, false}};
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("thumbnail length " + std::to_string(c.len));
        log->clear();
        const std::string dev = "/mnt/sd/limit" + std::to_string(i++) + ".jpg";
        int n = save(dev, stream, c.len ? padded(c.len) : std::vector<uint8_t>());
        ASSERT_GT(n, 0);
        std::vector<uint8_t> bytes = readBytes(host(dev));
        const int app1 = app1Length(bytes);
        ASSERT_GT(app1, 0);
        EXPECT_EQ(size_t(n), bytes.size());
        EXPECT_EQ(bytes.size(), 6 + size_t(app1) - 2 + stream.size() - 20);
        if (c.kept) {
            EXPECT_EQ(size_t(app1), rest + c.len);
        }
        EXPECT_EQ(log->contains("Create thumbnail fail!!! thumb length:" + std::to_string(c.len)), !c.kept);
        expectPhotoEntries(host(dev), c.kept, kNoPosition);
    }
}

// The encoder's stream is checked, not cut blindly: it must begin with SOI,
// an APP0 after it is skipped by its own length, and a stream without SOI or
// shorter than its headers gives -1 and no file.
TEST_F(Writer, EncoderStreamCheck)
{
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    const std::vector<uint8_t> body = slice(stream, 20); // from the DQT on
    std::vector<uint8_t> longApp0 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                     0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
    longApp0[5] = 0x16; // an APP0 of 24 bytes that holds 6 bytes more than the encoder's
    struct Case {
        const char *name;
        std::vector<uint8_t> in;
        bool ok;
        std::vector<uint8_t> picture; // what follows the APP1
    } cases[] = {
        {"encoder output", stream, true, body},
        {"no APP0", cat({soi, body}), true, body},
        {"longer APP0", cat({longApp0, body}), true, body},
        {"no SOI", body, false, {}},
        {"APP0 past the end", slice(stream, 0, 12), false, {}},
        {"APP0 length field cut", slice(stream, 0, 5), false, {}},
        {"one byte", {0xFF}, false, {}},
        {"empty", {}, false, {}},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dev = "/mnt/sd/stream" + std::to_string(i++) + ".jpg";
        int n = save(dev, c.in, thumb);
        if (!c.ok) {
            EXPECT_EQ(n, -1);
            EXPECT_FALSE(root->exists(dev)) << "no file";
            continue;
        }
        std::vector<uint8_t> bytes = readBytes(host(dev));
        ASSERT_GT(n, 0);
        EXPECT_EQ(size_t(n), bytes.size());
        EXPECT_EQ(slice(bytes, 4 + size_t(app1Length(bytes))), c.picture);
        std::string diag;
        EXPECT_TRUE(djpeg(host(dev), &diag, nullptr, nullptr)) << diag;
        EXPECT_EQ(diag, "");
    }
}

// A file that cannot be made or whose bytes do not reach the card gives -1.
TEST_F(Writer, FailedWrites)
{
    ASSERT_EQ(symlink("/dev/full", host("/mnt/sd/full.jpg").c_str()), 0);
    struct Case {
        const char *dev;
        const char *log;
    } cases[] = {
        {"/mnt/sd/missing/folder/photo.jpg", "Open file /mnt/sd/missing/folder/photo.jpg fail."},
        {"/mnt/sd/full.jpg", "write image data to file /mnt/sd/full.jpg fail."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev);
        log->clear();
        EXPECT_EQ(save(c.dev, stream, thumb), -1);
        EXPECT_TRUE(log->contains(c.log));
        EXPECT_FALSE(log->contains("Add exif information success."));
    }
}

// The reduced writer: the JPEG's sections with a new APP1 right after SOI
// holding the thumbnail tags only; refusals leave no file.
TEST_F(Writer, ReducedWriterThroughTheCodec)
{
    ASSERT_EQ(TN_SaveJpeg("/mnt/sd/tn.jpg", stream.data(), uint32_t(stream.size()), thumb.data(),
                          uint32_t(thumb.size()), 1, 320, 208),
              0);
    const std::string file = host("/mnt/sd/tn.jpg");
    JPEGData *in = jpeg_data_new_from_data(stream.data(), uint32_t(stream.size()));
    JPEGData *out = jpeg_data_new_from_file("/mnt/sd/tn.jpg");
    ASSERT_EQ(out->count, in->count + 1);
    EXPECT_EQ(out->sections[0].marker, JPEG_MARKER_SOI);
    EXPECT_EQ(out->sections[1].marker, JPEG_MARKER_APP1);
    for (uint32_t i = 1; i < in->count; ++i)
        EXPECT_EQ(out->sections[i + 1].marker, in->sections[i].marker);
    ASSERT_NE(jpeg_data_find_section(out, JPEG_MARKER_APP1), nullptr);
    ExifData *ed = exifAsWritten(file);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->size, thumb.size());
    EXPECT_NE(exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], EXIF_TAG_COMPRESSION), nullptr);
    EXPECT_NE(exif_content_get_entry(ed->ifd[EXIF_IFD_1], EXIF_TAG_X_RESOLUTION), nullptr);
    EXPECT_EQ(exif_content_get_entry(ed->ifd[EXIF_IFD_GPS], static_cast<ExifTag>(0x0002)), nullptr);
    EXPECT_EQ(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_DATE_TIME), nullptr);
    exif_data_unref(ed);
    jpeg_data_unref(in);
    jpeg_data_unref(out);
    std::string diag;
    int w = 0, h = 0;
    EXPECT_TRUE(djpeg(file, &diag, &w, &h)) << diag;
    EXPECT_EQ(w, 640);
    thumbnailSize(file, &w, &h);
    EXPECT_EQ(w, 320);

    struct Case {
        const char *name, *dev;
        std::vector<uint8_t> jpeg;
        size_t thumbLen;
        const char *log;
    } cases[] = {
        {"EXIF block past the APP1 length", "/mnt/sd/tn1.jpg", stream, 65534,
         "Too much EXIF data ("},
        {"no JPEG sections", "/mnt/sd/tn2.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, thumb.size(),
         "Could not write:/mnt/sd/tn2.jpg"},
        {"unwritable path", "/mnt/sd/none/tn3.jpg", stream, thumb.size(), "Could not write:/mnt/sd/none/tn3.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> t = thumb;
        t.resize(c.thumbLen, 0);
        log->clear();
        EXPECT_EQ(TN_SaveJpeg(c.dev, c.jpeg.data(), uint32_t(c.jpeg.size()), t.data(), uint32_t(t.size()), 1, 320, 208),
                  -1);
        EXPECT_TRUE(log->contains(c.log));
        EXPECT_FALSE(root->exists(c.dev));
    }
}

// init_tag reuses an entry and creates a missing one with libexif's
// default; create_tag gives a zeroed UNDEFINED entry and refuses a second
// entry of the same tag in one directory.
TEST(ExifTags, InitAndCreate)
{
    ExifData *ed = exif_data_new();
    ASSERT_NE(ed, nullptr);
    ExifEntry *a = init_tag(ed, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->format, EXIF_FORMAT_RATIONAL);
    EXPECT_EQ(init_tag(ed, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION), a);
    ExifEntry *c = create_tag(ed, EXIF_IFD_GPS, static_cast<ExifTag>(0x0001), 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->format, EXIF_FORMAT_UNDEFINED);
    EXPECT_EQ(c->components, 2u);
    EXPECT_EQ(c->size, 2u);
    EXPECT_EQ(c->data[0], 0);
    EXPECT_EQ(c->data[1], 0);
    EXPECT_EQ(create_tag(ed, EXIF_IFD_GPS, static_cast<ExifTag>(0x0001), 2), nullptr);
    EXPECT_EQ(create_tag(nullptr, EXIF_IFD_GPS, static_cast<ExifTag>(0x0001), 2), nullptr);
    EXPECT_EQ(init_tag(ed, EXIF_IFD_COUNT, EXIF_TAG_X_RESOLUTION), nullptr);
    exif_data_unref(ed);
}
