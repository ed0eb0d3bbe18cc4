/*
 * Motion detection on the front camera's small picture (log tag
 * "kz_frame_md"): up to eight areas per motion-detect camera 0..2. The
 * front pipeline prepares camera 0 over the whole picture and, while motion
 * recording is wanted, adds SendMF2MD to camera output 2 with a pointer to
 * its motion-detect camera id as the context.
 */
#ifndef KZ_MOVEDETECT_H
#define KZ_MOVEDETECT_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The armed flag: cleared when motion recording is switched on; the first
 * detection after that only sets it, later ones raise the motion event. */
KZ_API extern uint8_t g_movedetect;

/* 0, or -1 for a camera id outside 0..2. */
KZ_API int IVES_MD_INIT(int mdCam, uint32_t width, uint32_t height);
/* The area id, or -1. */
KZ_API int IVES_MD_ADD_AREA(int mdCam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                            uint32_t picWidth, uint32_t picHeight);
/* 1 when the area was removed, else 0. */
KZ_API int IVES_MD_REMOVE_AREA(int areaId);
/* 0, or -1 for a camera id outside 0..2. */
KZ_API int IVES_MD_UNINIT(int mdCam);
/* Sink callback (context: pointer to the motion-detect camera id); 0. */
KZ_API int SendMF2MD(MediaFrame *mf, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MOVEDETECT_H */
