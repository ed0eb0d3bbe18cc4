/*
 * One encoded frame as the recording path hands it on: the encoder and the
 * pre-record cache fill it, the tapes, the MP4 muxer and the media file read
 * it.
 */
#ifndef KZ_ESDATA_H
#define KZ_ESDATA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of an encoded frame (the low 16 bits of uFlags). */
#define ES_FLAG_KEY 0x01   /* key frame (every audio frame carries it too) */
#define ES_FLAG_AUDIO 0x02 /* audio frame */
#define ES_FLAG_BEGIN 0x04 /* record-begin marker: first frame of a recording period */
#define ES_FLAG_WRAP 0x08  /* (in the cache's ring only) head at the end, body at 0 */
#define ES_FLAG_THUMB 0x10 /* thumbnail picture */
#define ES_FLAG_SUB 0x20   /* sub-stream video */

/* The 44 bytes in front of every cached encoded frame: 32 bytes of position
 * data and three 32-bit G-sensor values. */
#define KZ_FRAME_HEAD_SIZE 44
typedef struct FrameHead {
    uint8_t abyPos[32];
    int32_t anGSns[3];
} FrameHead;

/* One encoded frame: a FrameHead followed by the elementary-stream bytes
 * (uLen counts both). */
typedef struct ESDataInfo {
    uint8_t *pData;
    uint32_t uLen;
    uint32_t uFlags;    /* ES_FLAG_* */
    uint32_t uReserved; /* 0 */
    uint64_t u64PTS;    /* microseconds */
} ESDataInfo;

#ifdef __cplusplus
static_assert(sizeof(FrameHead) == KZ_FRAME_HEAD_SIZE, "FrameHead is 44 bytes");
static_assert(offsetof(FrameHead, anGSns) == 32, "G-sensor values at byte 32");
}
#endif

#endif /* KZ_ESDATA_H */
