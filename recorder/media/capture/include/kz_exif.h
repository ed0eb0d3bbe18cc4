/*
 * JPEG and EXIF writer (log tag "Exif").
 *
 * AF_SaveJpeg writes a photo file: SOI, an APP1 segment with the EXIF block
 * (picture tags, GPS position and speed from the position record, dates and
 * the embedded thumbnail), then the encoder's JPEG stream after its own SOI
 * and APP0. TN_SaveJpeg writes a JPEG with a reduced EXIF block (thumbnail
 * tags only) through the section codec (kz_jpeg_data.h).
 *
 * Paths are device paths (the root prefix is put in front of them).
 */
#ifndef KZ_EXIF_H
#define KZ_EXIF_H

#include <stddef.h>
#include <stdint.h>

#include <libexif/exif-data.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest thumbnail that a photo takes. */
#define EXIF_THUMB_MAX 65536

/* Bytes written (6 + EXIF block + the stream after its headers), or -1. A
 * stream without SOI, or shorter than its own SOI and APP0, is refused and
 * no file is made. A thumbnail of length 0 or above EXIF_THUMB_MAX, or one
 * that would not fit the APP1 segment, is left out with its tags. */
KZ_API int AF_SaveJpeg(const char *path, const uint8_t *jpeg, uint32_t len, const uint8_t *thumb,
                       uint32_t thumbLen, uint32_t resolution, uint32_t width, uint32_t height);

/* 0 when the file was written; -1 when no EXIF data can be made, the EXIF
 * block would not fit the APP1 segment, or the file write failed. */
KZ_API int TN_SaveJpeg(const char *path, const uint8_t *jpeg, uint32_t len, const uint8_t *thumb,
                       uint32_t thumbLen, uint32_t resolution, uint32_t width, uint32_t height);

/* The directory's entry for the tag, created with libexif's default for the
 * tag when missing; NULL when memory is short. */
KZ_API ExifEntry *init_tag(ExifData *exif, ExifIfd ifd, ExifTag tag);

/* A new entry of format UNDEFINED with a zeroed buffer of `len` bytes (count
 * `len`), added to the directory; NULL when memory is short or the directory
 * refuses it. */
KZ_API ExifEntry *create_tag(ExifData *exif, ExifIfd ifd, ExifTag tag, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* KZ_EXIF_H */
