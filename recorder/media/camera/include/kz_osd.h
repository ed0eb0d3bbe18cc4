/*
 * On-screen text (log tag "OSD"): the font slots loaded once by InitOSD and
 * freed by UnInitOSD, and one OSD object per image-processing group that
 * draws the logo, the date and time and the position into the group's
 * output through overlay regions attached to one of its filters.
 *
 * Fonts: four slots by size index 0 to 3, each with a glyph font of the 26
 * characters of OSD_CHARSET and a logo of one glyph, read from BMP files
 * (16, 24 or 32 bits per pixel) named by the camera's "osd" entry. A slot is
 * published whole: a reader sees it empty or complete, never half-built.
 *
 * The group code creates, starts, stops and destroys an object while the
 * group's fetch thread is stopped; the fetch thread calls UpdateOSDHW for
 * every processed frame before handing the frame on.
 */
#ifndef KZ_OSD_H
#define KZ_OSD_H

#include <stdint.h>

#include "kz_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Glyph order of the font files (the eleventh glyph, a second "0", is
 * never drawn: a character takes the first glyph that matches). */
#define OSD_CHARSET "01234567890hkmp/:-,. ESWNa"
#define OSD_GLYPH_COUNT 26
#define OSD_SIZE_COUNT 4
#define OSD_TEXT_LEN 128
/* Pixel format of the region bitmaps: 16-bit colour with a 1-bit alpha. */
#define OSD_FMT_ARGB1555 70
/* Tallest glyph a font file may describe. */
#define OSD_MAX_GLYPH_HEIGHT 1024
/* Widest font image a file may describe. */
#define OSD_MAX_FONT_WIDTH 65536

/* One glyph: this head, then u32BmpBytes of bitmap (rows top to bottom,
 * u32BytesPerRow bytes each, most significant bit leftmost, 1 = ink). */
typedef struct OSDGlyph {
    uint32_t u32BytesPerRow;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32BmpBytes;
} OSDGlyph;

/* The bitmap of a glyph. */
static inline const uint8_t *OSDGlyphBits(const OSDGlyph *g)
{
    return (const uint8_t *)(g + 1);
}

/* A bitmap in memory: an OSD region's image (format 70, stride in bytes)
 * or, on the software path, a YUV frame (stride in pixels). */
typedef struct OSDImage {
    uint32_t u32Format;
    void *pBuf;
    uint32_t u32BufSize;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Stride;
} OSDImage;

typedef struct OSDObject OSDObject;

/* ---- fonts ---- */

/* 1 when the loader thread "KZDC_OSDInit" started, else the result of
 * loading on the caller's thread. */
KZ_API int InitOSD(int instance);
/* Joins the loader thread and frees every font and logo. */
KZ_API void UnInitOSD(void);
/* Loads all slots from the camera's configuration: the last logo's result,
 * or 0 when the configuration or a font fails (the larger sizes are then
 * left as they were). */
KZ_API int LoadOSDData(int instance);
/* 1 on success, also for an invalid size (nothing loaded). A file that is
 * refused empties the slot's font (logo). */
KZ_API int LoadOSDFont(int size, const char *path);
KZ_API int LoadOSDLogo(int size, const char *path);
/* Empties every slot. */
KZ_API void UnLoadOSD(void);

KZ_API int IsSizeValid(int size);
/* Glyph index of `c` in the slot's font, or -1. */
KZ_API int GetCharIdx(int size, char c);
/* NULL without a glyph. Glyphs stay valid until their slot is reloaded or
 * freed. */
KZ_API const OSDGlyph *GetCharBMP(int size, char c);
KZ_API const OSDGlyph *GetOSDLogo(int size);
/* Glyph 0's width and height, 0 when the slot has no font. */
KZ_API uint32_t GetFontWidth(int size);
KZ_API uint32_t GetFontHeight(int size);

/* ---- texts ---- */

/* The date and time now, in the configured date and time formats. */
KZ_API void FormatTime(char *buf, uint32_t len);
/* The speed and position text of the position record. */
KZ_API void FormatPos(char *buf, uint32_t len);

/* ---- drawing ---- */

/* Draws `text` with the slot's glyphs from (x, y); the last glyph's width. */
KZ_API int DrawOSDText(int size, OSDImage *img, const char *text, int x, int y, int rotated);
/* The glyph's width, 0 without a glyph. */
KZ_API int DrawCharEx(int size, OSDImage *img, char c, int x, int y, int rotated);
KZ_API void ShowCharEx(OSDImage *img, const OSDGlyph *glyph, int x, int y, int rotated);
/* 1 when the slot has a logo. */
KZ_API int DrawOSDLogo(int size, OSDImage *img, int x, int y, int rotated);
/* A scale x scale point in colour `color` (index of the colour table). */
KZ_API void DrawYUVPnt(OSDImage *img, int x, int y, int scale, int color);
KZ_API void DrawPoint(uint32_t format, uint8_t *yPlane, uint8_t *uPlane, uint8_t *vPlane, int x, int y,
                      uint32_t stride, int color);

/* Software path: stamps the logo, the time and (when switched on) the
 * position straight into the frame image; size index 0 when `variant` is
 * non-zero, else 2. */
KZ_API void UpdateOSDSW(int variant, OSDImage *frame, int rotated);
KZ_API void ShowOSDTime(int size, OSDImage *frame, int rotated);
KZ_API void ShowOSDSpeed(int size, OSDImage *frame, int rotated);

/* ---- OSD objects ---- */

/* The object, or NULL; `size` is replaced by the size index of the output
 * size. */
KZ_API OSDObject *CreateOSD(int32_t grp, int32_t filter, uint32_t width, uint32_t height, int32_t rotated,
                            int32_t size);
/* 1 when the three regions exist. */
KZ_API int StartOSD(OSDObject *osd);
KZ_API void StopOSD(OSDObject *osd);
KZ_API void DestroyOSD(OSDObject *osd);
KZ_API void UpdateOSDHW(OSDObject *osd);

#ifdef __cplusplus
}
#endif

#endif /* KZ_OSD_H */
