/*
 * Video decoder channel (log tag "vdec"): one group of libkz_vdec for the
 * file player. It owns a pool of six decoded-picture blocks, creates group 0
 * for H.264 recordings (payload 96) or JPEG photos (payload 26), takes
 * elementary-stream records, and runs the fetch thread "KZDC-PlayerDec" that
 * hands every decoded picture to its sink list as a media frame of type 4.
 * The picture goes back to the library when the last reference is dropped.
 */
#ifndef KZ_VDECOBJT_H
#define KZ_VDECOBJT_H

#include <stdint.h>

#include "kz_mframe.h"
#include "kz_vdec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VDEC_PT_H264 96
#define VDEC_PT_JPEG 26
/* Blocks of the channel's pool, each a 1920 x 1080 H.264 picture. */
#define VDEC_POOL_BLK_CNT 6

typedef struct KZVDecObjt KZVDecObjt;

/* Bytes of one decoded picture of the payload type (0 for an unknown type). */
KZ_API uint32_t GetVDecBufSize(int payload, uint32_t width, uint32_t height);

/* The channel with its pool (no group yet), or NULL. */
KZ_API KZVDecObjt *CreateVDec(void);
KZ_API void DestroyVDec(KZVDecObjt *vdec);
/* Creates group 0 for the payload type and starts the fetch thread: 1, or 0. */
KZ_API int StartVDec(KZVDecObjt *vdec, int payload);
/* Sends the end of the stream, joins the thread and destroys the group. */
KZ_API void StopVDec(KZVDecObjt *vdec);
/* The library's result of sending the record (0 accepted). */
KZ_API int32_t SendMF2VDec(KZVDecObjt *vdec, const KZ_VDEC_STREAM_T *stream);
KZ_API int AddVDecSink(KZVDecObjt *vdec, MFSinkCallback cb, void *ctx);
KZ_API int DelVDecSink(KZVDecObjt *vdec, MFSinkCallback cb);
/* Release callback of the decoded frames. */
KZ_API void DelVDecFrame(MediaFrame *mf);
/* The decoder group (-1 while none exists). */
KZ_API int32_t GetVDecGroup(KZVDecObjt *vdec);
/* Pictures the fetch thread handed to the sinks since the last start. */
KZ_API uint32_t GetVDecPictures(KZVDecObjt *vdec);
/* 1 once the fetch thread of the last start has ended (it took the end of
 * the stream, or the group went away), else 0. */
KZ_API int IsVDecEnded(KZVDecObjt *vdec);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VDECOBJT_H */
