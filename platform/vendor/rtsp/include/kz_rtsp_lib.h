/*
 * libkz_rtsp: the outside RTSP server library that the recorder loads at run
 * time from "/opt/dashcam/lib/libkz_rtsp.so" and never links. The library
 * exports ten functions by name; these are their types.
 *
 * A channel (0 to 2) is one live stream at rtsp://<host>:<port>/<name>; its
 * encoded video is handed over frame by frame. When a client starts playing,
 * the library calls the channel's I-frame request callback so that the
 * stream can begin on a key frame.
 */
#ifndef KZ_RTSP_LIB_H
#define KZ_RTSP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_RTSP_LIB_PATH "/opt/dashcam/lib/libkz_rtsp.so"

/* Stream types of a channel. */
#define KZ_RTSP_STREAM_H264 1
#define KZ_RTSP_STREAM_H265 2

typedef int (*KZRtspIFrameReq)(void *ctx);

/* Non-zero on success. */
typedef int (*KZRtspInitFn)(uint16_t port);
typedef void (*KZRtspDeInitFn)(void);
/* Non-zero on success. */
typedef int (*KZRtspStartFn)(void);
typedef void (*KZRtspStopFn)(void);
typedef void (*KZRtspPauseFn)(void);
typedef void (*KZRtspResumeFn)(void);
/* One access unit (Annex B); key 1 for a key frame. */
typedef void (*KZRtspSendVideoFn)(uint8_t chn, const uint8_t *data, uint32_t len, int key);
/* Non-zero while the server is initialised. */
typedef int (*KZRtspIsInitedFn)(void);
/* 1 on success. */
typedef int (*KZRtspCreateChnFn)(uint8_t chn, const char *name, int type, KZRtspIFrameReq req, void *ctx);
typedef int (*KZRtspRemoveChnFn)(uint8_t chn);

#ifdef __cplusplus
}
#endif

#endif /* KZ_RTSP_LIB_H */
