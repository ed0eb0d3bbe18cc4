// JPEG and EXIF writer: photo files with picture tags, GPS data, dates and
// an embedded thumbnail.

#include "kz_exif.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <libexif/exif-mem.h>
#include <libexif/exif-utils.h>

#include "kz_common.h"
#include "kz_jpeg_data.h"
#include "kz_mediacfg.h"

namespace {

// Builds EXIF blocks with libexif and joins them to JPEG streams. AF_SaveJpeg writes the file by
// hand: a start marker and an APP1 segment with the block, then the encoder's stream without its
// own start marker and APP0. If the block is too big for its segment, it is built again without
// the thumbnail. TN_SaveJpeg stores only the thumbnail and its tags besides libexif's default
// entries, and leaves the writing to the JPEG data helper. The tag helpers report failure by null
// or false, and an entry they return belongs to the EXIF data it was added to.
constexpr const char *kTag = "Exif";
// The EXIF block travels in an APP1 segment whose 16-bit length field counts
// itself: at most 65533 bytes of block.
constexpr uint32_t kMaxExifBlock = 0xFFFF - 2;
// Little-endian. The GPS helpers store values with this constant directly, so it must stay the
// order that newExif sets.
constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;
constexpr double kKmhToMph = 0.621371;
constexpr size_t kDateLen = 20; // "YYYY-MM-DD hh:mm:ss" and its terminator
constexpr size_t kPathMax = 512;

// libexif defines the GPS tags as plain numbers outside its enum, so the helpers take an unsigned
// number and cast it here.
ExifTag tag(unsigned t) { return static_cast<ExifTag>(t); }

// A new EXIF data set up for a photo: standard-following, compressed
// picture data, Intel byte order, libexif's mandatory entries.
ExifData *newExif()
{
    ExifData *ed = exif_data_new();
    if (!ed) {
        KZ_LOGE(kTag, "New exit data fail.");
        return nullptr;
    }
    exif_data_set_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_data_type(ed, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_byte_order(ed, kOrder);
    // Comes last because the entries it adds depend on the data type and are stored in the byte
    // order chosen above.
    exif_data_fix(ed);
    return ed;
}

// An existing or default entry of the shape the writer stores into.
ExifEntry *shapedTag(ExifData *ed, ExifIfd ifd, ExifTag t, ExifFormat f, unsigned long n)
{
    ExifEntry *e = init_tag(ed, ifd, t);
    // The exif_set functions write without a bounds check, so format, count and buffer size are
    // checked before an entry is handed out. One rational, for example, needs 8 bytes.
    if (!e || e->format != f || e->components != n || !e->data || e->size < exif_format_get_size(f) * n)
        return nullptr;
    return e;
}

// A fresh entry of the given shape (create_tag, then format and count).
ExifEntry *newTag(ExifData *ed, ExifIfd ifd, unsigned t, ExifFormat f, unsigned long n, size_t bytes)
{
    ExifEntry *e = create_tag(ed, ifd, tag(t), bytes);
    if (!e)
        return nullptr;
    // create_tag counts bytes and leaves the format undefined. Three rationals arrive as 24
    // components and become 3 here, while the size stays 24 bytes.
    e->format = f;
    e->components = n;
    return e;
}

// The thumbnail and its six tags.
bool setThumbnail(ExifData *ed, const uint8_t *thumb, uint32_t len, uint32_t res, uint32_t w, uint32_t h)
{
    // Without thumbnail bytes the tags below are still set, but no picture is attached.
    if (thumb && len) {
        // The copy comes from libexif's allocator because the EXIF data takes ownership and frees
        // it that way. The allocator reference can go at once, as the block does not depend on it.
        ExifMem *mem = exif_mem_new_default();
        void *copy = mem ? exif_mem_alloc(mem, len) : nullptr;
        if (mem)
            exif_mem_unref(mem);
        if (!copy)
            return false;
        memcpy(copy, thumb, len);
        ed->data = static_cast<unsigned char *>(copy);
        ed->size = len;
    }
    const ExifByteOrder o = exif_data_get_byte_order(ed);
    ExifEntry *e = shapedTag(ed, EXIF_IFD_EXIF, EXIF_TAG_COMPRESSION, EXIF_FORMAT_SHORT, 1);
    if (!e)
        return false;
    exif_set_short(e->data, o, 6); // JPEG compressed thumbnail
    // The resolution is a whole number, stored over a denominator of 1.
    const ExifRational r = {res, 1};
    for (ExifTag t : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION}) {
        e = shapedTag(ed, EXIF_IFD_1, t, EXIF_FORMAT_RATIONAL, 1);
        if (!e)
            return false;
        exif_set_rational(e->data, o, r);
    }
    e = shapedTag(ed, EXIF_IFD_1, EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT, 1);
    if (!e)
        return false;
    exif_set_short(e->data, o, 2); // inches
    e = shapedTag(ed, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, 1);
    if (!e)
        return false;
    exif_set_long(e->data, o, w);
    e = shapedTag(ed, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, 1);
    if (!e)
        return false;
    exif_set_long(e->data, o, h);
    return true;
}

// The count includes the terminator: "N" is stored with count 2.
bool setAscii(ExifData *ed, ExifIfd ifd, unsigned t, const char *text, size_t count)
{
    ExifEntry *e = newTag(ed, ifd, t, EXIF_FORMAT_ASCII, count, count);
    if (!e)
        return false;
    // At most count - 1 bytes are copied into a buffer that create_tag has zeroed, so the text is
    // terminated even when it is cut.
    memcpy(e->data, text, strnlen(text, count - 1));
    return true;
}

// Whole degrees, minutes and seconds of a coordinate's magnitude.
bool setCoordinate(ExifData *ed, unsigned t, double v)
{
    ExifEntry *e = newTag(ed, EXIF_IFD_GPS, t, EXIF_FORMAT_RATIONAL, 3, 3 * exif_format_get_size(EXIF_FORMAT_RATIONAL));
    if (!e)
        return false;
    // The sign is dropped here, since the reference tags carry the hemisphere.
    const double a = std::fabs(v);
    // Each part is cut, not rounded: 22.5431 gives 22 degrees, 0.5431 * 60 = 32.586 gives 32
    // minutes, and 0.586 * 60 = 35.16 gives 35 seconds.
    const double deg = std::trunc(a);
    const double minutes = std::trunc((a - deg) * 60);
    const double seconds = std::trunc(((a - deg) * 60 - minutes) * 60);
    const double parts[3] = {deg, minutes, seconds};
    const unsigned step = exif_format_get_size(EXIF_FORMAT_RATIONAL);
    for (int i = 0; i < 3; ++i) {
        ExifRational r = {static_cast<ExifLong>(parts[i]), 1};
        // The three rationals lie back to back at byte offsets 0, 8 and 16.
        exif_set_rational(e->data + i * step, kOrder, r);
    }
    return true;
}

// ColorSpace, the GPS directory and the three dates of a photo.
bool setPhotoEntries(ExifData *ed, const MediaPosInfo &pos, const char *date)
{
    ExifEntry *e = shapedTag(ed, EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE, EXIF_FORMAT_SHORT, 1);
    if (!e)
        return false;
    exif_set_short(e->data, exif_data_get_byte_order(ed), 1); // sRGB

    // Coordinates and speed count only while the position record holds them.
    // A value the GPS tags cannot carry (a latitude beyond 90 degrees, a
    // longitude beyond 180, a speed that is no finite number or does not fit
    // a rational) leaves its tags out; an unknown position keeps zeros.
    const bool located = (pos.u32Flags & MEDIA_POS_LONLAT_VALID) != 0;
    const double lat = located ? pos.dLat : 0;
    const double lon = located ? pos.dLon : 0;
    // A NaN or infinite coordinate fails this test and loses its tags, while the rest of the block
    // is still written.
    const bool latOk = std::isfinite(lat) && std::fabs(lat) <= 90;
    const bool lonOk = std::isfinite(lon) && std::fabs(lon) <= 180;
    const bool useKmh = pos.u32UseKMH == 1;
    // A missing, negative or NaN speed becomes 0, as none of them passes the comparison. Infinity
    // passes it and is turned into -1 on the next line, which drops the speed tags.
    double kmh = (pos.u32Flags & MEDIA_POS_SPEED_VALID) && pos.fSpeed > 0 ? double(pos.fSpeed) : 0;
    // Whole units only: 100 km/h is stored as 100, or as 62 when miles are wanted (62.1371 cut).
    const double speed = std::isfinite(kmh) ? std::trunc(useKmh ? kmh : kmh * kKmhToMph) : -1;
    // A rational's numerator is an unsigned 32-bit number, which sets the upper limit.
    const bool speedOk = speed >= 0 && speed <= double(UINT32_MAX);

    // The version's buffer keeps two bytes per component.
    e = newTag(ed, EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID, EXIF_FORMAT_BYTE, 4, 4 * 2);
    if (!e)
        return false;
    e->data[0] = 2;
    e->data[1] = 2;
    // Exactly zero counts as "S", and as "W" for the longitude, so an unknown position reads 0, 0,
    // 0 with those letters.
    if (latOk && (!setAscii(ed, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, lat > 0 ? "N" : "S", 2) ||
                  !setCoordinate(ed, EXIF_TAG_GPS_LATITUDE, lat)))
        return false;
    if (lonOk && (!setAscii(ed, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, lon > 0 ? "E" : "W", 2) ||
                  !setCoordinate(ed, EXIF_TAG_GPS_LONGITUDE, lon)))
        return false;
    // The single byte stays at the zero set by create_tag; no altitude value is written.
    e = newTag(ed, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF, EXIF_FORMAT_BYTE, 1, 1);
    if (!e)
        return false;
    if (speedOk) {
        if (!setAscii(ed, EXIF_IFD_GPS, EXIF_TAG_GPS_SPEED_REF, useKmh ? "K" : "M", 2))
            return false;
        e = newTag(ed, EXIF_IFD_GPS, EXIF_TAG_GPS_SPEED, EXIF_FORMAT_RATIONAL, 1,
                   exif_format_get_size(EXIF_FORMAT_RATIONAL));
        if (!e)
            return false;
        exif_set_rational(e->data, kOrder, ExifRational{static_cast<ExifLong>(speed), 1});
    }

    // All three dates carry the same text, the time at which the file is being saved.
    return setAscii(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, date, kDateLen) &&
           setAscii(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, date, kDateLen) &&
           setAscii(ed, EXIF_IFD_0, EXIF_TAG_DATE_TIME, date, kDateLen);
}

// Where the encoder's picture starts after its own SOI and APP0; false when
// the stream does not begin with SOI or is shorter than those headers.
bool streamBody(const uint8_t *p, uint32_t len, uint32_t *skip)
{
    if (!p || len < 2 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    // Without an APP0 directly after the start marker, only the two marker bytes are skipped.
    uint32_t at = 2;
    if (len >= 4 && p[2] == 0xFF && p[3] == 0xE0) {
        if (len < 6)
            return false;
        // The length is stored high byte first and counts its own two bytes but not the marker. FF
        // E0 00 10 gives 16, so the picture starts at 4 + 16 = 20.
        const uint32_t field = (uint32_t(p[4]) << 8) | p[5];
        // A length below 2 cannot cover its own field, and one past the end would make the later
        // len - skip wrap around.
        if (field < 2 || uint64_t(4) + field > len)
            return false;
        at = 4 + field;
    }
    *skip = at;
    return true;
}

// Local time of the platform clock as the photo's date text.
void dateText(char out[kDateLen])
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    kz_localtime64(kz_clock_wall_s(), &tm);
    // Larger than the result so that an unusually long year still formats; the copy below keeps
    // the first 19 characters.
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    memset(out, 0, kDateLen);
    memcpy(out, text, strnlen(text, kDateLen - 1));
}

// Owns the bytes that exif_data_save_data allocates and frees them on every return path. It is
// handed on by reference, since a copy would free the same bytes again.
struct ExifBlock {
    unsigned char *p = nullptr;
    unsigned int n = 0;
    ~ExifBlock() { free(p); }
    void reset()
    {
        free(p);
        p = nullptr;
        n = 0;
    }
};

// The photo's EXIF data serialised, with or without the thumbnail.
bool buildPhotoExif(ExifBlock &blk, bool withThumb, const uint8_t *thumb, uint32_t thumbLen, uint32_t res,
                    uint32_t w, uint32_t h, const MediaPosInfo &pos, const char *date)
{
    ExifData *ed = newExif();
    if (!ed)
        return false;
    // The thumbnail tags are written only together with a thumbnail; the photo entries always
    // follow unless that step failed.
    bool ok = (!withThumb || setThumbnail(ed, thumb, thumbLen, res, w, h)) && setPhotoEntries(ed, pos, date);
    if (ok)
        exif_data_save_data(ed, &blk.p, &blk.n);
    // The serialised block is separate memory, so the EXIF data and its thumbnail copy can go now.
    exif_data_unref(ed);
    // Saving reports no error itself, so an empty block is taken as failure.
    return ok && blk.p && blk.n;
}

// A short write counts as failure; zero bytes succeed without touching the pointer.
bool writeAll(FILE *f, const void *p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

} // namespace

extern "C" {

// Returns the tag's present entry or adds one with libexif's default value. The pointer is
// borrowed: it lives as long as the EXIF data and must not be released by the caller.
ExifEntry *init_tag(ExifData *exif, ExifIfd ifd, ExifTag t)
{
    if (!exif || ifd < 0 || ifd >= EXIF_IFD_COUNT)
        return nullptr;
    ExifEntry *e = exif_content_get_entry(exif->ifd[ifd], t);
    if (e)
        return e;
    e = exif_entry_new();
    if (!e)
        return nullptr;
    e->tag = t;
    // The entry must be in its directory before it is initialised, because libexif finds the byte
    // order through the parent.
    exif_content_add_entry(exif->ifd[ifd], e);
    exif_entry_initialize(e, t);
    // Read before the release below: an entry that the directory did not take is freed by it.
    const bool added = e->parent == exif->ifd[ifd];
    exif_entry_unref(e);
    return added ? e : nullptr;
}

// Adds a zeroed entry of len bytes. It does not look for an existing one; if the directory refuses
// the new entry, for example because the tag is already there, the result is null.
ExifEntry *create_tag(ExifData *exif, ExifIfd ifd, ExifTag t, size_t len)
{
    if (!exif || ifd < 0 || ifd >= EXIF_IFD_COUNT || len == 0)
        return nullptr;
    ExifMem *mem = exif_mem_new_default();
    if (!mem)
        return nullptr;
    // Entry and buffer come from the same allocator because the entry later frees its data through
    // it.
    ExifEntry *e = exif_entry_new_mem(mem);
    void *buf = e ? exif_mem_alloc(mem, static_cast<ExifLong>(len)) : nullptr;
    exif_mem_unref(mem);
    if (!buf) {
        if (e)
            exif_entry_unref(e);
        return nullptr;
    }
    memset(buf, 0, len);
    e->data = static_cast<unsigned char *>(buf);
    e->size = static_cast<unsigned int>(len);
    e->tag = t;
    e->components = len;
    e->format = EXIF_FORMAT_UNDEFINED;
    exif_content_add_entry(exif->ifd[ifd], e);
    const bool added = e->parent == exif->ifd[ifd];
    exif_entry_unref(e);
    return added ? e : nullptr;
}

// Returns the number of bytes in the file, or -1. The stream check and the whole EXIF block come
// before the file is opened, so a failure there creates no file.
int AF_SaveJpeg(const char *path, const uint8_t *jpeg, uint32_t len, const uint8_t *thumb, uint32_t thumbLen,
                uint32_t resolution, uint32_t width, uint32_t height)
{
    KZ_LOGI(kTag, "Enter save JPEG function.");
    uint32_t skip = 0;
    if (!streamBody(jpeg, len, &skip)) {
        KZ_LOGE(kTag, "JPEG stream without SOI or shorter than its headers (%u bytes).", len);
        return -1;
    }
    const MediaPosInfo *pos = GetPosInfo();
    if (!pos) {
        KZ_LOGE(kTag, "Get OSD information fail.");
        return -1;
    }
    char date[kDateLen];
    dateText(date);

    // A missing or oversized thumbnail is only logged; the photo is still written with its other
    // tags.
    bool withThumb = thumb && thumbLen >= 1 && thumbLen <= EXIF_THUMB_MAX;
    if (!withThumb)
        KZ_LOGE(kTag, "Create thumbnail fail!!! thumb length:%d", static_cast<int>(thumbLen));
    ExifBlock blk;
    if (!buildPhotoExif(blk, withThumb, thumb, thumbLen, resolution, width, height, *pos, date))
        return -1;
    if (blk.n > kMaxExifBlock && withThumb) {
        // The length field would wrap: the photo goes without its thumbnail.
        KZ_LOGE(kTag, "Create thumbnail fail!!! thumb length:%d", static_cast<int>(thumbLen));
        // The first block must be freed before buildPhotoExif stores a new pointer in the same
        // object.
        blk.reset();
        withThumb = false;
        if (!buildPhotoExif(blk, false, nullptr, 0, resolution, width, height, *pos, date))
            return -1;
    }
    // Even without a thumbnail the block must fit the segment's 16-bit length.
    if (blk.n > kMaxExifBlock)
        return -1;

    char real[kPathMax];
    FILE *f = (path && kz_path(path, real, sizeof real)) ? fopen(real, "wb+e") : nullptr;
    if (!f) {
        KZ_LOGE(kTag, "Open file %s fail.", path ? path : "(null)");
        return -1;
    }
    // The start-of-image marker, which replaces the one skipped in the encoder's stream, and the
    // APP1 marker.
    static const uint8_t head[4] = {0xFF, 0xD8, 0xFF, 0xE1};
    // The length counts its own two bytes and is stored high byte first, whatever order the block
    // uses: a block of 10000 bytes gives 10002, written as 27 12.
    const uint32_t app1 = blk.n + 2;
    const uint8_t hi = uint8_t(app1 >> 8), lo = uint8_t(app1 & 0xFF);
    // Stays -1 unless the whole chain of writes succeeds. The total is then 4 marker bytes, 2
    // length bytes, the block and the rest of the stream.
    int result = -1;
    if (!writeAll(f, head, sizeof head))
        KZ_LOGE(kTag, "write exif header to file %s fail.", path);
    else if (!writeAll(f, &hi, 1))
        KZ_LOGE(kTag, "write exif data len-hi to file %s fail.", path);
    else if (!writeAll(f, &lo, 1))
        KZ_LOGE(kTag, "write exif data len-low to file %s fail.", path);
    else if (!writeAll(f, blk.p, blk.n))
        KZ_LOGE(kTag, "write exif data block to file %s fail.", path);
    else if (!writeAll(f, jpeg + skip, len - skip))
        KZ_LOGE(kTag, "write image data to file %s fail.", path);
    else
        result = static_cast<int>(sizeof head + 2 + blk.n + (len - skip));
    // Buffered bytes reach the card only at the close.
    if (fclose(f) != 0 && result > 0) {
        KZ_LOGE(kTag, "write image data to file %s fail.", path);
        result = -1;
    }
    if (result > 0)
        KZ_LOGI(kTag, "Add exif information success.");
    return result;
}

// Returns 0 on success and -1 on failure, unlike AF_SaveJpeg, which returns a byte count.
int TN_SaveJpeg(const char *path, const uint8_t *jpeg, uint32_t len, const uint8_t *thumb, uint32_t thumbLen,
                uint32_t resolution, uint32_t width, uint32_t height)
{
    ExifData *ed = newExif();
    if (!ed)
        return -1;
    int result = -1;
    // Declared before the first goto, because C++ does not allow a jump past an initialisation.
    JPEGData *jd = nullptr;
    ExifBlock blk;
    if (!setThumbnail(ed, thumb, thumbLen, resolution, width, height))
        goto done;
    jd = jpeg_data_new();
    if (!jd)
        goto done;
    jpeg_data_load_data(jd, jpeg, len);
    // Serialised here only to measure the block; the file is written from the EXIF data attached
    // below.
    exif_data_save_data(ed, &blk.p, &blk.n);
    if (blk.n > kMaxExifBlock) {
        KZ_LOGE(kTag, "Too much EXIF data (%i bytes). Only %i bytes are allowed.", static_cast<int>(blk.n),
                static_cast<int>(kMaxExifBlock));
        goto done;
    }
    jpeg_data_set_exif_data(jd, ed);
    // Cleared so that the message below does not show an error left by an earlier call.
    errno = 0;
    if (!jpeg_data_save_file(jd, path)) {
        KZ_LOGE(kTag, "Could not write:%s -Error(%s)", path ? path : "(null)", strerror(errno));
        goto done;
    }
    result = 0;
// Success and failure both end here. jd is null when the jump came before it was created.
done:
    if (jd)
        jpeg_data_unref(jd);
    exif_data_unref(ed);
    return result;
}

} // extern "C"
