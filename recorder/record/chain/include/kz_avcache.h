/*
 * Pre-record AV cache (module tag "AVCache", typed object TCacheObjt): a byte
 * ring of whole encoded frames. The encoder side appends every frame
 * (CacheFrame); each tape's save thread reads at its own position
 * (LockFrame / UnLockFrame). The oldest record is a video key frame unless a
 * reader holds an older one; at most the configured number of key frames are
 * kept; a held frame is never dropped; the event lock trails the newest read
 * frame by about the emergency window so that an event clip starts before
 * the event.
 */
#ifndef KZ_AVCACHE_H
#define KZ_AVCACHE_H

#include <stdint.h>

#include "kz_esdata.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif


#define AVCACHE_POS_NONE 0xFFFFFFFFu

KZ_OBJT_DECLARE(TCacheObjt)

/* A cache of `size` bytes keeping at most `maxKeys` key frames (0: no
 * limit), or NULL. */
KZ_API TCacheObjt *CreateAVCache(uint32_t size, int32_t maxKeys);
KZ_API void DestroyAVCache(TCacheObjt *cache);
KZ_API void ResetAVCache(TCacheObjt *cache);
/* `gps`: the GPS record (its first 30 bytes go to an audio frame's head),
 * `gsns`: the three 32-bit G-sensor values; both may be NULL (zeros).
 * 1 when the frame is now in the ring, else 0. */
KZ_API int CacheFrame(TCacheObjt *cache, const ESDataInfo *frame, const void *gps, const void *gsns);
/* 0 with the frame at `pos` locked and described; 2 when `pos` is not valid
 * (restart from AVCACHE_POS_NONE); 3 when there is no frame there yet or no
 * buffer. `pos` AVCACHE_POS_NONE is the start: the event lock when `event`
 * is 1, else the oldest record. */
KZ_API int LockFrame(TCacheObjt *cache, ESDataInfo *out, uint32_t pos, int event);
/* Releases the frame at `pos`; the position of the next record, or
 * AVCACHE_POS_NONE when `pos` is not valid. */
KZ_API uint32_t UnLockFrame(TCacheObjt *cache, uint32_t pos, int event);
KZ_API uint64_t KZDC_AVCH_GetCurFrmPTS(TCacheObjt *cache);
KZ_API void DumpCache(TCacheObjt *cache);

/* The ring's indices, for diagnostics and tests. */
typedef struct TAVCacheState {
    const uint8_t *pBuf;
    uint32_t uSize;
    uint32_t uRIndex;
    uint32_t uWIndex;
    uint32_t uEvtLocked;
    uint32_t uLastLocked;
    int32_t bWaitKey;
    int32_t nKeyCount;
    int32_t nMaxKeys;
    uint64_t uEvtPts;
} TAVCacheState;
/* 1 after filling `out`, 0 for a wrong object. */
KZ_API int KZDC_AVCH_GetState(TCacheObjt *cache, TAVCacheState *out);

#ifdef __cplusplus
}
static_assert(sizeof(FrameHead) == 44, "FrameHead is 44 bytes");
#endif

#endif /* KZ_AVCACHE_H */
