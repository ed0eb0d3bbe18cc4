// The groups of the host's video-decoder library (vdec_grp.cpp), behind the
// public calls of kz_vdec.cpp.
#pragma once

#include "kz_vdec.h"

namespace kzvdec {
int32_t createGrp(int32_t grp, const KZ_VDEC_GRP_ATTR_T *attr);
int32_t destroyGrp(int32_t grp);
int32_t attachPool(int32_t grp, KZ_POOL pool);
int32_t detachPool(int32_t grp);
int32_t setDisplayMode(int32_t grp, int32_t mode);
int32_t getDisplayMode(int32_t grp, int32_t *mode);
int32_t startRecv(int32_t grp);
int32_t stopRecv(int32_t grp);
int32_t sendStream(int32_t grp, const KZ_VDEC_STREAM_T *s, int32_t timeoutMs);
int32_t getFrame(int32_t grp, KZ_VDEC_FRAME_T *frame, int32_t timeoutMs);
int32_t releaseFrame(int32_t grp, const KZ_VDEC_FRAME_T *frame);
uint32_t blocksOut();
uint32_t decoded();
uint32_t decodeErrors();
} // namespace kzvdec
