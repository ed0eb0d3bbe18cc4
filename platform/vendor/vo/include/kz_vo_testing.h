/*
 * Test hooks of the host's video-output library: injected results, the call
 * log, the state of devices, layers and channels, the last picture of every
 * channel and the composed panel.
 *
 * The panel control: from KZ_VO_Init to KZ_VO_Deinit under a root, the
 * library answers other processes on the socket "<root>/.host/vo_panel.sock"
 * (kz_panel_png asks there): a request line "panel <dev> raw|upright" gets
 * the line "ok <width> <height> <bytes>" followed by the PNG of the panel
 * composed at that moment (as kz_vo_testing_save_panel_png writes it), or
 * the line "error <why>".
 *
 * The capture control, for another process (the recorder's display seen by
 * an end-to-end test): while the file "<root>/.host/vo_capture" exists, the
 * pictures the channels take are saved, at most the count N the file held
 * at the first picture after it appeared with its count (a file still
 * empty, as while its writer writes it, starts nothing yet); their luma
 * plane as they were sent, as binary PGM files
 * "<root>/.host/vo_capture.d/<layer>-<chn>-<n>.pgm" (n: the channel's count
 * of pictures taken, six digits). Removing the file
 * ends the capture. Each PGM file appears whole (written aside, renamed).
 */
#ifndef KZ_VO_TESTING_H
#define KZ_VO_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes every later call of `name` ("KZ_VO_Init", "KZ_VO_Enable" ...) return
 * `code` without doing anything; 0 restores the normal behaviour. */
KZ_API void kz_vo_testing_fail(const char *name, int32_t code);
/* The same for the next `times` calls only (times -1: every call). */
KZ_API void kz_vo_testing_fail_n(const char *name, int32_t code, int times);
/* The same for the `times` calls that follow the next `after` ones. */
KZ_API void kz_vo_testing_fail_at(const char *name, int32_t code, int after, int times);
/* Calls of `name` so far, failed ones included. */
KZ_API uint32_t kz_vo_testing_calls(const char *name);
/* Whether the library is initialised. */
KZ_API int kz_vo_testing_inited(void);
/* Clears injected results, counts and the call log (the state stays). */
KZ_API void kz_vo_testing_reset(void);
/* Forgets everything: devices, layers, channels, pictures, bindings and the
 * initialised state, as in a new process; then kz_vo_testing_reset. */
KZ_API void kz_vo_testing_forget(void);

/* The call log: one line per call, "KZ_VO_SetChnAttr(0, 3, {416, 240, 416,
 * 240, 1}) = 0" (a failure "= 0x80080003"), joined by '\n' (the caller frees it with free()).
 * KZ_VO_SendFrame lines ("KZ_VO_SendFrame(0, 0, 540x960 fmt 1 left 164) =
 * 0") stop after the first 2000 sends of the log; the counts go on. */
KZ_API char *kz_vo_testing_log(void);

/* State: 1 enabled, 0 not (-1 for an id out of range). */
KZ_API int kz_vo_testing_dev_enabled(uint32_t dev);
KZ_API int kz_vo_testing_layer_enabled(uint32_t layer);
KZ_API int kz_vo_testing_chn_enabled(uint32_t layer, uint32_t chn);
/* The device a layer / the graphic layer is bound to, -1 for none. */
KZ_API int kz_vo_testing_layer_bound(uint32_t layer);
KZ_API int kz_vo_testing_graphic_bound(uint32_t gLayer);

/* The last picture a channel took, as the library keeps it. */
typedef struct {
    uint32_t u32Sends;       /* pictures taken by the channel so far */
    uint32_t u32Width;       /* of the last one */
    uint32_t u32Height;
    int32_t enImgFormat;
    int16_t s16OffsetTop, s16OffsetBottom, s16OffsetLeft, s16OffsetRight;
    uint64_t u64PTS;
    uint64_t u64SeqNum;
    uint64_t u64UserData;
} KZ_VO_TESTING_PIC_T;
/* 0 with the channel's record (u32Sends 0 and no picture before the first),
 * -1 for an id out of range. */
KZ_API int kz_vo_testing_picture(uint32_t layer, uint32_t chn, KZ_VO_TESTING_PIC_T *out);
/* Luma of the last picture of a channel at (x, y) of the picture as sent
 * (-1 when there is none or the point is outside). */
KZ_API int kz_vo_testing_luma(uint32_t layer, uint32_t chn, uint32_t x, uint32_t y);

/* Composes the device's panel as it shows now: black (the background
 * colour), every enabled layer bound to the device with the last pictures of
 * its enabled channels, then the graphic layer's framebuffer pixels blended
 * by their alpha when it is bound. `out` gets width x height words 0xAARRGGBB
 * (alpha 0xFF), row by row; `words` is its room. 0 with the size, -1 when
 * the device has no attributes or the room is short (the size is still
 * written). */
KZ_API int kz_vo_testing_compose(uint32_t dev, uint32_t *out, size_t words, uint32_t *width, uint32_t *height);
/* Composes the panel and saves it as an RGB PNG. 0, or -1. */
KZ_API int kz_vo_testing_save_png(uint32_t dev, const char *path);
/* The same, upright 1: turned a quarter clockwise as the interface lays the
 * screen out (upright (x, y) is panel (y, height - 1 - x); 960 x 480 for the
 * 480 x 960 panel); upright 0: as kz_vo_testing_save_png. */
KZ_API int kz_vo_testing_save_panel_png(uint32_t dev, const char *path, int upright);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VO_TESTING_H */
