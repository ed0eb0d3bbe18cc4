// JPEG section codec: marker sections of a JPEG stream, parsed and joined.
//
// Self-contained on purpose (libexif and the root prefix only), so that the
// parser can also be built alone for fuzzing.

#include "kz_jpeg_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Breaks a JPEG byte stream into a list of marker sections, lets the EXIF section be read or
// replaced, and joins the list into bytes again. Loading appends one section per marker: the EXIF
// segment goes through libexif, other segments are kept as raw copies, and the coded image data
// after the scan header is held once, apart from the list. Saving walks the list in order, so
// section order is output order. A load returns no result; what was parsed before an error stays
// in the list.
struct JPEGDataPrivate {
    // Starts at 1 in jpeg_data_new; jpeg_data_unref frees the object when it reaches 0.
    uint32_t ref;
    // Null until jpeg_data_log sets it. The object holds its own reference, dropped in
    // jpeg_data_free.
    ExifLog *log;
};

namespace {

constexpr const char *kDomain = "jpeg-data";
constexpr uint32_t kMaxSegment = 0xFFFF; // a segment's length field, itself included
constexpr size_t kPathMax = 512;

struct MarkerRow {
    JPEGMarker marker;
    const char *name;
    const char *description;
};

const MarkerRow kMarkers[] = {
    {0xC0, "SOF0", "Encoding (baseline)"},
    {0xC1, "SOF1", "Encoding (extended sequential)"},
    {0xC2, "SOF2", "Encoding (progressive)"},
    {0xC3, "SOF3", "Encoding (lossless)"},
    {0xC5, "SOF5", "Encoding (differential sequential)"},
    {0xC6, "SOF6", "Encoding (differential progressive)"},
    {0xC7, "SOF7", "Encoding (differential lossless)"},
    {0xC9, "SOF9", "Encoding (extended sequential, arithmetic)"},
    {0xCA, "SOF10", "Encoding (progressive, arithmetic)"},
    {0xCB, "SOF11", "Encoding (lossless, arithmetic)"},
    {0xCD, "SOF13", "Encoding (differential sequential, arithmetic)"},
    {0xCE, "SOF14", "Encoding (differential progressive, arithmetic)"},
    {0xCF, "SOF15", "Encoding (differential lossless, arithmetic)"},
    {0xD8, "SOI", "Start of image"},
    {0xD9, "EOI", "End of image"},
    {0xDA, "SOS", "Start of scan"},
    {0xFE, "COM", "Comment"},
    {0xC4, "DHT", "Define Huffman table"},
    {0xC8, "JPG", "Extension"},
    {0xCC, "DAC", "Define arithmetic coding conditioning"},
    {0xD1, "RST1", "Restart 1"},
    {0xD2, "RST2", "Restart 2"},
    {0xD3, "RST3", "Restart 3"},
    {0xD4, "RST4", "Restart 4"},
    {0xD5, "RST5", "Restart 5"},
    {0xD6, "RST6", "Restart 6"},
    {0xD7, "RST7", "Restart 7"},
    {0xDB, "DQT", "Define quantization table"},
    {0xDC, "DNL", "Define number of lines"},
    {0xDD, "DRI", "Define restart interval"},
    {0xDE, "DHP", "Define hierarchical progression"},
    {0xDF, "EXP", "Expand reference component"},
    {0xE0, "APP0", "Application segment 0"},
    {0xE1, "APP1", "Application segment 1"},
    {0xE2, "APP2", "Application segment 2"},
    {0xE3, "APP3", "Application segment 3"},
    {0xE4, "APP4", "Application segment 4"},
    {0xE5, "APP5", "Application segment 5"},
    {0xE6, "APP6", "Application segment 6"},
    {0xE7, "APP7", "Application segment 7"},
    {0xE8, "APP8", "Application segment 8"},
    {0xE9, "APP9", "Application segment 9"},
    {0xEA, "APP10", "Application segment 10"},
    {0xEB, "APP11", "Application segment 11"},
    {0xEC, "APP12", "Application segment 12"},
    {0xED, "APP13", "Application segment 13"},
    {0xEE, "APP14", "Application segment 14"},
    {0xEF, "APP15", "Application segment 15"},
    {0xF0, "JPG0", "Extension 0"},
    {0xF1, "JPG1", "Extension 1"},
    {0xF2, "JPG2", "Extension 2"},
    {0xF3, "JPG3", "Extension 3"},
    {0xF4, "JPG4", "Extension 4"},
    {0xF5, "JPG5", "Extension 5"},
    {0xF6, "JPG6", "Extension 6"},
    {0xF7, "JPG7", "Extension 7"},
    {0xF8, "JPG8", "Extension 8"},
    {0xF9, "JPG9", "Extension 9"},
    {0xFA, "JPG10", "Extension 10"},
    {0xFB, "JPG11", "Extension 11"},
    {0xFC, "JPG12", "Extension 12"},
    {0xFD, "JPG13", "Extension 13"},
    {0, nullptr, nullptr},
};
static_assert(sizeof kMarkers / sizeof kMarkers[0] == 62 + 1, "62 marker rows and the closing row");

// Linear search that ends at the row with a null name, so that row must stay last. A marker
// without a row gives null, which the dump prints as "?".
const MarkerRow *findMarker(JPEGMarker m)
{
    for (const MarkerRow *r = kMarkers; r->name; ++r)
        if (r->marker == m)
            return r;
    return nullptr;
}

void noMemory(JPEGData *d, unsigned long bytes)
{
    if (d && d->priv && d->priv->log)
        exif_log(d->priv->log, EXIF_LOG_CODE_NO_MEMORY, kDomain, "Could not allocate %lu byte(s).", bytes);
}

// These two markers stand alone, without length field or content, so the loader, the writer, the
// dump and freeSection all skip the content step for them.
bool isBare(JPEGMarker m) { return m == JPEG_MARKER_SOI || m == JPEG_MARKER_EOI; }

// A growing output buffer; on failure it is freed and stays empty.
struct Out {
    uint8_t *p = nullptr;
    uint32_t len = 0;
    uint32_t cap = 0;
    bool failed = false;

    bool put(const void *src, uint32_t n)
    {
        // A failed buffer refuses every later write, so callers can chain writes and test failed
        // once at the end.
        if (failed)
            return false;
        // Leaving before the copy lets an empty section pass a null src.
        if (n == 0)
            return true;
        // Compared by subtraction because len + n could wrap in 32 bits.
        if (n > UINT32_MAX - len) {
            fail();
            return false;
        }
        if (len + n > cap) {
            // Capacity doubles from 4096 until the data fits. With cap 4096, len 4000 and n 10000,
            // want goes 8192, then 16384, which covers the 14000 needed. 64-bit arithmetic keeps
            // the doubling from wrapping.
            uint64_t want = cap ? uint64_t(cap) * 2 : 4096;
            while (want < uint64_t(len) + n)
                want *= 2;
            // The clamped size is still enough, since the check above keeps len + n within 32
            // bits.
            if (want > UINT32_MAX)
                want = UINT32_MAX;
            // The result goes to q first: when realloc fails, p still owns the old block and
            // fail() can free it.
            void *q = realloc(p, size_t(want));
            if (!q) {
                fail();
                return false;
            }
            p = static_cast<uint8_t *>(q);
            cap = uint32_t(want);
        }
        memcpy(p + len, src, n);
        len += n;
        return true;
    }
    bool byte(uint8_t b) { return put(&b, 1); }
    // Writes the high byte first, as JPEG lengths require: 0x1234 goes out as 12 34. Higher bits
    // are cut off, so callers check the range beforehand.
    bool be16(uint32_t v)
    {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        return put(b, 2);
    }
    void fail()
    {
        free(p);
        p = nullptr;
        len = cap = 0;
        failed = true;
    }
};

// The marker decides which member of content is released, so it must match what was stored there.
// A zeroed section takes the generic path, where free(nullptr) does nothing.
void freeSection(JPEGSection &s)
{
    if (isBare(s.marker))
        return;
    if (s.marker == JPEG_MARKER_APP1) {
        if (s.content.app1)
            exif_data_unref(s.content.app1);
        s.content.app1 = nullptr;
        return;
    }
    free(s.content.generic.data);
    s.content.generic.data = nullptr;
    s.content.generic.size = 0;
}

} // namespace

extern "C" {

JPEGData *jpeg_data_new(void)
{
    // Zeroed memory gives a valid empty object: no sections, no image data, count 0.
    JPEGData *d = static_cast<JPEGData *>(calloc(1, sizeof(JPEGData)));
    if (!d)
        return nullptr;
    d->priv = static_cast<JPEGDataPrivate *>(calloc(1, sizeof(JPEGDataPrivate)));
    if (!d->priv) {
        free(d);
        return nullptr;
    }
    d->priv->ref = 1;
    return d;
}

// Null means only that the object could not be allocated. Bytes that do not parse still give an
// object, with few or no sections. No log can be attached before this load, so its allocation
// failures go unreported.
JPEGData *jpeg_data_new_from_data(const uint8_t *bytes, uint32_t size)
{
    JPEGData *d = jpeg_data_new();
    if (d)
        jpeg_data_load_data(d, bytes, size);
    return d;
}

JPEGData *jpeg_data_new_from_file(const char *path)
{
    JPEGData *d = jpeg_data_new();
    if (d)
        jpeg_data_load_file(d, path);
    return d;
}

// Failure shows only in an unchanged count, which the callers compare before and after. The array
// may move, so section pointers taken earlier are no longer valid after this call.
void jpeg_data_append_section(JPEGData *data)
{
    if (!data)
        return;
    size_t bytes = sizeof(JPEGSection) * (size_t(data->count) + 1);
    void *p = realloc(data->sections, bytes);
    if (!p) {
        noMemory(data, (unsigned long)bytes);
        return;
    }
    data->sections = static_cast<JPEGSection *>(p);
    // realloc leaves the new slot uninitialised; zeroing it lets freeSection handle a section that
    // never received its content.
    memset(&data->sections[data->count], 0, sizeof(JPEGSection));
    data->count++;
}

// Adds to whatever sections the object already has, and stops at the first thing it cannot parse.
// Generic contents and image data are copied, so those do not depend on the caller's buffer.
void jpeg_data_load_data(JPEGData *data, const uint8_t *d, uint32_t size)
{
    if (!data || !d || !size)
        return;
    uint32_t o = 0;
    while (o < size) {
        // Fill bytes, then the marker byte.
        const uint32_t room = size - o < 7 ? size - o : 7;
        uint32_t fill = 0;
        // For FF FF E1, fill becomes 2, the marker is E1, and o moves on by 3. At most seven FF
        // bytes are accepted in front of a marker.
        while (fill < room && d[o + fill] == 0xFF)
            ++fill;
        // Either no FF stands where a marker must begin, or the input ends before the marker byte.
        if (fill == 0 || o + fill >= size)
            return;
        const uint8_t marker = d[o + fill];
        if (marker < 0xC0 || marker == 0xFF)
            return;

        const uint32_t before = data->count;
        jpeg_data_append_section(data);
        if (data->count == before)
            return;
        const uint32_t idx = data->count - 1;
        data->sections[idx].marker = marker;
        o += fill + 1;
        if (isBare(marker))
            continue;

        // The section was already appended, so a stream cut off here keeps its last marker with
        // empty content.
        if (size - o < 2)
            return;
        // The length is big-endian: bytes 00 10 give 16, which leaves 14 bytes of payload.
        const uint32_t field = (uint32_t(d[o]) << 8) | d[o + 1];
        if (field < 2) // a length field counts itself: below 2 is corrupt
            return;
        const uint32_t len = field - 2;
        // The two length bytes are known to be present, so size - o - 2 cannot wrap.
        if (len > size || len > size - o - 2)
            return;
        o += 2;

        if (marker == JPEG_MARKER_APP1) {
            // The segment from its marker, as the EXIF loader expects it.
            data->sections[idx].content.app1 = exif_data_new_from_data(d + o - 4, len + 4);
        } else {
            JPEGContentGeneric &g = data->sections[idx].content.generic;
            if (len) {
                g.data = static_cast<uint8_t *>(malloc(len));
                if (!g.data) {
                    noMemory(data, len);
                    return;
                }
                memcpy(g.data, d + o, len);
            }
            // Set only after the copy, so a failed allocation leaves a null pointer with size 0,
            // which can still be saved and freed.
            g.size = len;
            if (marker == JPEG_MARKER_SOS) {
                // The entropy-coded data runs to the end, less an EOI there.
                const uint32_t rest = size - o - len;
                uint32_t image = rest;
                if (rest >= 2 && d[size - 2] == 0xFF)
                    image = rest - 2;
                // The object has room for one image, so a later scan replaces the data of an
                // earlier one.
                free(data->data);
                data->data = nullptr;
                data->size = 0;
                if (image) {
                    data->data = static_cast<uint8_t *>(malloc(image));
                    if (!data->data) {
                        noMemory(data, image);
                        return;
                    }
                    memcpy(data->data, d + o + len, image);
                    data->size = image;
                }
                o += image;
            }
        }
        o += len;
    }
}

void jpeg_data_load_file(JPEGData *data, const char *path)
{
    if (!data || !path)
        return;
    char real[kPathMax];
    if (!kz_path(path, real, sizeof real))
        return;
    FILE *f = fopen(real, "rbe");
    if (!f)
        return;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    // The parser counts in 32 bits, so a file whose size does not fit is refused before anything
    // is allocated.
    if (size < 0 || uint64_t(size) > UINT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return;
    }
    uint8_t *buf = size ? static_cast<uint8_t *>(malloc(size_t(size))) : nullptr;
    if (size && !buf) {
        noMemory(data, (unsigned long)size);
        fclose(f);
        return;
    }
    if (size && fread(buf, 1, size_t(size), f) != size_t(size)) {
        free(buf);
        fclose(f);
        return;
    }
    fclose(f);
    // An empty file arrives as a null buffer with size 0, which the parser ignores.
    jpeg_data_load_data(data, buf, uint32_t(size));
    free(buf);
}

// On success the caller owns *bytes and releases it with free(). After a failure the outputs are
// null and 0, never a partial stream.
void jpeg_data_save_data(JPEGData *data, uint8_t **bytes, uint32_t *size)
{
    if (!data || !bytes || !size)
        return;
    *bytes = nullptr;
    *size = 0;
    Out out;
    for (uint32_t i = 0; i < data->count && !out.failed; ++i) {
        const JPEGSection &s = data->sections[i];
        out.byte(0xFF);
        out.byte(uint8_t(s.marker));
        if (isBare(s.marker))
            continue;
        if (s.marker == JPEG_MARKER_APP1) {
            unsigned char *blk = nullptr;
            unsigned int n = 0;
            if (s.content.app1)
                exif_data_save_data(s.content.app1, &blk, &n);
            if (blk) {
                // The length field counts its own two bytes, so the largest payload is 65533. A
                // larger EXIF block fails the whole save, because JPEG cannot express its length.
                if (uint64_t(n) + 2 > kMaxSegment)
                    out.fail();
                else if (out.be16(n + 2))
                    out.put(blk, n);
                free(blk);
            }
            continue;
        }
        const JPEGContentGeneric &g = s.content.generic;
        if (uint64_t(g.size) + 2 > kMaxSegment) {
            out.fail();
            break;
        }
        if (out.be16(g.size + 2))
            out.put(g.data, g.size);
        // The image data has no length field; it directly follows the scan header's segment.
        if (s.marker == JPEG_MARKER_SOS)
            out.put(data->data, data->size);
    }
    if (out.failed)
        return;
    *bytes = out.p;
    *size = out.len;
}

int jpeg_data_save_file(JPEGData *data, const char *path)
{
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    jpeg_data_save_data(data, &bytes, &size);
    if (!bytes || !size) {
        free(bytes);
        return 0;
    }
    char real[kPathMax];
    FILE *f = (path && kz_path(path, real, sizeof real)) ? fopen(real, "wbe") : nullptr;
    if (!f) {
        free(bytes);
        return 0;
    }
    size_t written = fwrite(bytes, 1, size, f);
    free(bytes);
    // Buffered bytes may reach the disk only here, so a full disk can first show in fclose;
    // success needs both results.
    int closed = fclose(f);
    return closed == 0 && written == size ? 1 : 0;
}

// Returns the first match as a pointer into the array, valid until the next append or the object's
// release.
JPEGSection *jpeg_data_find_section(JPEGData *data, JPEGMarker marker)
{
    if (!data)
        return nullptr;
    for (uint32_t i = 0; i < data->count; ++i)
        if (data->sections[i].marker == marker)
            return &data->sections[i];
    return nullptr;
}

// Looks only at the first APP1 section. The caller receives a reference of its own and must drop
// it with exif_data_unref.
ExifData *jpeg_data_get_exif_data(JPEGData *data)
{
    JPEGSection *s = jpeg_data_find_section(data, JPEG_MARKER_APP1);
    if (!s || !s->content.app1)
        return nullptr;
    exif_data_ref(s->content.app1);
    return s->content.app1;
}

void jpeg_data_set_exif_data(JPEGData *data, ExifData *exif)
{
    if (!data || !exif)
        return;
    JPEGSection *s = jpeg_data_find_section(data, JPEG_MARKER_APP1);
    if (s) {
        if (s->content.app1)
            exif_data_unref(s->content.app1);
        s->content.app1 = nullptr;
    } else {
        const uint32_t before = data->count;
        jpeg_data_append_section(data);
        if (data->count == before)
            return;
        if (data->count < 2) {
            // No SOI to place it after: leave no empty section behind.
            data->count = before;
            return;
        }
        // Opens slot 1, right after the first section. With three sections before the append,
        // count is now 4 and the two at 1 and 2 move to 2 and 3, over the empty new slot.
        memmove(&data->sections[2], &data->sections[1], sizeof(JPEGSection) * (data->count - 2));
        s = &data->sections[1];
        // Slot 1 still holds a bitwise copy of the section that moved to slot 2; clearing it
        // leaves a single owner for that content.
        memset(s, 0, sizeof *s);
    }
    s->marker = JPEG_MARKER_APP1;
    s->content.app1 = exif;
    exif_data_ref(exif);
}

void jpeg_data_ref(JPEGData *data)
{
    if (data && data->priv)
        data->priv->ref++;
}

void jpeg_data_unref(JPEGData *data)
{
    if (!data || !data->priv)
        return;
    if (data->priv->ref > 0)
        data->priv->ref--;
    if (data->priv->ref == 0)
        jpeg_data_free(data);
}

// Releases everything whatever the reference count says; holders of shared references should go
// through jpeg_data_unref.
void jpeg_data_free(JPEGData *data)
{
    if (!data)
        return;
    for (uint32_t i = 0; i < data->count; ++i)
        freeSection(data->sections[i]);
    free(data->sections);
    free(data->data);
    if (data->priv) {
        if (data->priv->log)
            exif_log_unref(data->priv->log);
        free(data->priv);
    }
    free(data);
}

void jpeg_data_log(JPEGData *data, ExifLog *log)
{
    if (!data || !data->priv)
        return;
    if (data->priv->log)
        exif_log_unref(data->priv->log);
    data->priv->log = log;
    if (log)
        exif_log_ref(log);
}

void jpeg_data_dump(JPEGData *data)
{
    if (!data)
        return;
    printf("Dumping JPEG data (%i bytes of data)...\n", int(data->size));
    for (uint32_t i = 0; i < data->count; ++i) {
        const JPEGSection &s = data->sections[i];
        const char *name = jpeg_marker_get_name(s.marker);
        const char *desc = jpeg_marker_get_description(s.marker);
        printf("Section %i (marker 0x%x - %s):\n", int(i), unsigned(s.marker), name ? name : "?");
        printf("  Description: %s\n", desc ? desc : "?");
        if (isBare(s.marker))
            continue;
        if (s.marker == JPEG_MARKER_APP1) {
            if (s.content.app1)
                exif_data_dump(s.content.app1);
            continue;
        }
        printf("  Size: %i\n", int(s.content.generic.size));
        printf("  Unknown content.\n");
    }
    fflush(stdout);
}

const char *jpeg_marker_get_name(JPEGMarker marker)
{
    const MarkerRow *r = findMarker(marker);
    return r ? r->name : nullptr;
}

const char *jpeg_marker_get_description(JPEGMarker marker)
{
    const MarkerRow *r = findMarker(marker);
    return r ? r->description : nullptr;
}

} // extern "C"
