/*
 * libkz_vdec: the SoC's video-decoder library. A group decodes H.264, H.265
 * or JPEG stream records into NV12 pictures: it takes copies of the records
 * into its stream buffer (at most u32StreamBufSize bytes), decodes them in order and hands the pictures out one by one
 * until the end-of-stream picture. Pictures of a group with a pool attached
 * live in the pool's blocks; the others in blocks of the library's own.
 * Results are 0 or an error code of the library.
 */
#ifndef KZ_VDEC_H
#define KZ_VDEC_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t KZ_VDEC_Init(void);
KZ_API int32_t KZ_VDEC_DeInit(void);

/* ---- result codes --------------------------------------------------- */

#define KZ_ERR_VDEC_ILLEGAL_PARAM 0x80080107u /* argument out of range */
#define KZ_ERR_VDEC_NOT_PERM      0x80080109u /* not allowed in this state */
#define KZ_ERR_VDEC_NULL_PTR      0x8008010Au /* a required pointer is null */
#define KZ_ERR_VDEC_NOMEM         0x8008010Cu /* no memory */
#define KZ_ERR_VDEC_EXIST         0x80080116u /* the group exists already */
#define KZ_ERR_VDEC_UNEXIST       0x80080117u /* no such group */
#define KZ_ERR_VDEC_BUF_EMPTY     0x80080120u /* no picture ready */
#define KZ_ERR_VDEC_BUF_FULL      0x80080121u /* the stream queue is full */
#define KZ_ERR_VDEC_END_OF_STREAM 0x80080128u /* the stream has ended */

#define KZ_VDEC_MAX_GRP 16

/* ---- records -------------------------------------------------------- */

/* Group attributes. */
typedef struct {
    uint32_t enType;            /*  0 payload type: 96 video (H.264, or H.265
                                       when the stream is), 265 H.265, 26 JPEG */
    uint32_t enInputMode;       /*  4 1: one frame per stream record */
    uint32_t u32Reserved0;      /*  8 */
    uint32_t u32MaxPicWidth;    /* 12 */
    uint32_t u32MaxPicHeight;   /* 16 */
    uint32_t u32Reserved1;      /* 20 */
    uint32_t u32StreamBufSize;  /* 24 largest stream record accepted */
    uint32_t u32Reserved2;      /* 28 */
    uint32_t u32FrameBufCnt;    /* 32 pictures the group may hold out */
    uint32_t u32Reserved3[7];   /* 36 */
} KZ_VDEC_GRP_ATTR_T;           /* 64 */

/* One elementary-stream record. The data is copied by the send. */
typedef struct {
    uint32_t u32StreamLen;      /* bytes at pu8Addr */
    uint32_t u32Reserved0;
    uint64_t u64PTS;            /* microseconds, given back with the picture */
    uint32_t bEndOfFrame;
    uint32_t bEndOfStream;      /* the last record: the rest is flushed */
    uint32_t bDisplay;          /* 0 */
    uint32_t u32Reserved1;
    const uint8_t *pu8Addr;
} KZ_VDEC_STREAM_T;

/* One decoded picture: an NV12 video frame in a pool block, or the end of
 * the stream (bEndOfStream set, no picture). */
typedef struct {
    KZ_VIDEO_FRAME_T stVFrame;
    uint32_t bEndOfStream;
    uint32_t u32Reserved;
} KZ_VDEC_FRAME_T;

/* ---- groups --------------------------------------------------------- */

KZ_API int32_t KZ_VDEC_CreateGrp(int32_t grp, const KZ_VDEC_GRP_ATTR_T *attr);
/* Pictures still held by users stay valid; their release returns them. */
KZ_API int32_t KZ_VDEC_DestroyGrp(int32_t grp);
/* Pictures of an H.264 group are taken from the pool's blocks; a group
 * without a pool (JPEG) takes blocks of its own. */
KZ_API int32_t KZ_VDEC_AttachPool(int32_t grp, KZ_POOL pool);
KZ_API int32_t KZ_VDEC_DetachPool(int32_t grp);
KZ_API int32_t KZ_VDEC_SetDisplayMode(int32_t grp, int32_t mode);
KZ_API int32_t KZ_VDEC_GetDisplayMode(int32_t grp, int32_t *mode);
KZ_API int32_t KZ_VDEC_StartRecvStream(int32_t grp);
KZ_API int32_t KZ_VDEC_StopRecvStream(int32_t grp);
/* Queues a copy of the record. timeoutMs 0: KZ_ERR_VDEC_BUF_FULL while the
 * stream buffer has no room for it; -1: waits for room. An end-of-stream record is always
 * taken. */
KZ_API int32_t KZ_VDEC_SendStream(int32_t grp, const KZ_VDEC_STREAM_T *stream, int32_t timeoutMs);
/* The next picture (timeoutMs 0 none, -1 forever): 0, KZ_ERR_VDEC_BUF_EMPTY
 * when none came, KZ_ERR_VDEC_UNEXIST when the group is (or goes) away,
 * KZ_ERR_VDEC_END_OF_STREAM after the end-of-stream picture was taken. */
KZ_API int32_t KZ_VDEC_GetFrame(int32_t grp, KZ_VDEC_FRAME_T *frame, int32_t timeoutMs);
/* Gives the picture's block back, also after its group is gone. */
KZ_API int32_t KZ_VDEC_ReleaseFrame(int32_t grp, const KZ_VDEC_FRAME_T *frame);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VDEC_H */
