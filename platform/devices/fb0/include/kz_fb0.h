/*
 * The simulated framebuffer "/dev/fb0" (host only).
 *
 * Linked into a program, it registers the node with the device seam when the
 * program starts. The screen information and the pixels live in one file
 * under the root, "<root>/.host/fb0" (a 4 KiB head, then the pixel memory),
 * so every process of the board maps the same pixels: the interface draws,
 * the video output and the screenshot tool read.
 *
 * Supported: FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO (16, 24 or 32 bits per
 * pixel, up to 4096 x 4096), FBIOGET_FSCREENINFO, FBIOPAN_DISPLAY,
 * FBIOBLANK, mmap of the pixel memory (shared). The screen starts 376 x 960
 * at 32 bits (the panel on its side).
 */
#ifndef KZ_FB0_H
#define KZ_FB0_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_FB0_DEFAULT_XRES 376
#define KZ_FB0_DEFAULT_YRES 960

typedef struct kz_fb0_geometry {
    uint32_t xres, yres;         /* visible resolution */
    uint32_t bits_per_pixel;
    uint32_t line_length;        /* bytes per line */
    uint32_t xoffset, yoffset;   /* pan offsets */
} kz_fb0_geometry;

/* The file holding the screen under the current root. */
KZ_API const char *kz_fb0_file(void);

/* Registers "/dev/fb0" (done at start; again after kz_fb0_unregister). */
KZ_API int kz_fb0_register(void);
KZ_API void kz_fb0_unregister(void);

/* Reads the current geometry from the file; 0, or -1 when there is none. */
KZ_API int kz_fb0_get_geometry(kz_fb0_geometry *g);

/* Copies the visible screen as 32-bit ARGB pixels (xres x yres, row by row)
 * into `out` (at least xres * yres words). 0, or -1. */
KZ_API int kz_fb0_read_argb(uint32_t *out, size_t words);

/* Saves the screen as an RGBA PNG. upright 0: the panel as it is; upright 1:
 * the panel turned a quarter clockwise, as the interface lays it out (960 x
 * 376 for the 376 x 960 panel), from the left `width` columns when the
 * framebuffer is wider than the interface's panel (0: the whole width).
 * 0, or -1 with a message on stderr. */
KZ_API int kz_fb0_save_png(const char *path, int upright, uint32_t width);

#ifdef __cplusplus
}
#endif

#endif /* KZ_FB0_H */
