/*
 * Motion detection on the front camera's small picture (log tag
 * "kz_frame_md"): a table of up to eight areas, each an engine channel of
 * libkz_ives with a 32 x 32 macroblock grid, a luma threshold and a trigger
 * count, for motion-detect cameras 0..2. The front pipeline prepares camera
 * 0 over the whole picture and, while motion recording is wanted, adds
 * SendMF2MD to camera output 2 with a pointer to its motion-detect camera id
 * as the context. A rising edge of an area's result sends module message
 * 305 to "md_media", except the first after the armed flag was cleared.
 *
 * The table has no lock: areas are added and removed only while the sink is
 * not installed.
 */
#ifndef KZ_MOVEDETECT_H
#define KZ_MOVEDETECT_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MD_CAM_COUNT 3
#define MD_AREA_COUNT 8
#define MD_EVENT_MSG_ID 305

/* The armed flag: cleared when motion recording is switched on; the first
 * detection after that only sets it, later ones raise the motion event. */
KZ_API extern uint8_t g_movedetect;

/* 0, or -1 for a camera id outside 0..2. Clears the whole area table. */
KZ_API int IVES_MD_INIT(int mdCam, uint32_t width, uint32_t height);
/* The area id 0..7 (an area already in the table gives its id), or -1 (bad
 * area, table full, engine channel refused). */
KZ_API int IVES_MD_ADD_AREA(int mdCam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                            uint32_t picWidth, uint32_t picHeight);
/* 1 when the area was removed, else 0. */
KZ_API int IVES_MD_REMOVE_AREA(int areaId);
/* 0, or -1 for a camera id outside 0..2. Destroys the engine channels still
 * open and clears the whole area table. */
KZ_API int IVES_MD_UNINIT(int mdCam);
/* Runs the areas of `mdCam` on the picture; the table's result flags (one
 * per area), or NULL for no picture or a bad camera id. */
KZ_API const uint8_t *IVES_MD_PROCESS_FRAME(int mdCam, const KZ_VIDEO_FRAME_T *pic);
/* Sink callback (context: pointer to the motion-detect camera id, 32-bit);
 * 0. */
KZ_API int SendMF2MD(MediaFrame *mf, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MOVEDETECT_H */
