/*
 * JPEG section codec: a JPEG stream split into its marker sections and
 * joined again.
 *
 * A record holds the sections in stream order; an APP1 section holds its
 * EXIF data (libexif), SOI and EOI hold nothing, every other section holds
 * the payload of its segment (without marker and length field). The
 * entropy-coded data after the SOS section is kept in the record itself.
 * Records are reference counted (jpeg_data_ref / jpeg_data_unref).
 *
 * Loading never reads past the data given: input that does not begin with
 * a marker gives a record without sections, and corrupt input keeps the
 * sections parsed before the fault. Allocation failures go to the record's
 * EXIF log (domain "jpeg-data"). Paths are device paths (the root prefix is
 * put in front of them).
 */
#ifndef KZ_JPEG_DATA_H
#define KZ_JPEG_DATA_H

#include <stdint.h>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The byte after 0xFF of a marker. */
typedef uint32_t JPEGMarker;

enum {
    JPEG_MARKER_SOF0 = 0xC0,
    JPEG_MARKER_DHT = 0xC4,
    JPEG_MARKER_RST0 = 0xD0,
    JPEG_MARKER_SOI = 0xD8,
    JPEG_MARKER_EOI = 0xD9,
    JPEG_MARKER_SOS = 0xDA,
    JPEG_MARKER_DQT = 0xDB,
    JPEG_MARKER_APP0 = 0xE0,
    JPEG_MARKER_APP1 = 0xE1,
    JPEG_MARKER_COM = 0xFE,
};

/* Payload of a segment other than APP1, SOI and EOI. */
typedef struct JPEGContentGeneric {
    uint8_t *data;
    uint32_t size;
} JPEGContentGeneric;

typedef union JPEGContent {
    JPEGContentGeneric generic;
    ExifData *app1;
} JPEGContent;

typedef struct JPEGSection {
    JPEGMarker marker;
    JPEGContent content;
} JPEGSection;

typedef struct JPEGDataPrivate JPEGDataPrivate;

typedef struct JPEGData {
    JPEGSection *sections;  /* in stream order */
    uint32_t count;
    uint8_t *data;          /* entropy-coded data after the SOS section */
    uint32_t size;
    JPEGDataPrivate *priv;  /* reference count and EXIF log */
} JPEGData;

/* An empty record (one reference), or NULL. */
KZ_API JPEGData *jpeg_data_new(void);
KZ_API JPEGData *jpeg_data_new_from_data(const uint8_t *bytes, uint32_t size);
/* `path` is a device path. */
KZ_API JPEGData *jpeg_data_new_from_file(const char *path);

/* Parses the bytes and appends their sections to the record. */
KZ_API void jpeg_data_load_data(JPEGData *data, const uint8_t *bytes, uint32_t size);
KZ_API void jpeg_data_load_file(JPEGData *data, const char *path);
/* Serialises the sections into a new buffer (free it with free()). Size 0
 * and no buffer when a section is too long for its 16-bit length field or
 * memory is short. */
KZ_API void jpeg_data_save_data(JPEGData *data, uint8_t **bytes, uint32_t *size);
/* 1 when the whole stream was written and the file closed, else 0 (also
 * when there is nothing to write). */
KZ_API int jpeg_data_save_file(JPEGData *data, const char *path);

/* Appends a zeroed section (the count is unchanged when memory is short). */
KZ_API void jpeg_data_append_section(JPEGData *data);
/* The first section with the marker, or NULL. */
KZ_API JPEGSection *jpeg_data_find_section(JPEGData *data, JPEGMarker marker);
/* The APP1 section's EXIF data with one more reference, or NULL. */
KZ_API ExifData *jpeg_data_get_exif_data(JPEGData *data);
/* Makes `exif` the record's APP1 section (reusing an existing one, else
 * placed right after SOI); takes one reference. */
KZ_API void jpeg_data_set_exif_data(JPEGData *data, ExifData *exif);

KZ_API void jpeg_data_ref(JPEGData *data);
KZ_API void jpeg_data_unref(JPEGData *data);
KZ_API void jpeg_data_free(JPEGData *data);
/* Replaces the record's EXIF log. */
KZ_API void jpeg_data_log(JPEGData *data, ExifLog *log);
/* Prints the sections on standard output. */
KZ_API void jpeg_data_dump(JPEGData *data);

/* The marker's name and description, or NULL for a marker without a row. */
KZ_API const char *jpeg_marker_get_name(JPEGMarker marker);
KZ_API const char *jpeg_marker_get_description(JPEGMarker marker);

#ifdef __cplusplus
}
#endif

#endif /* KZ_JPEG_DATA_H */
