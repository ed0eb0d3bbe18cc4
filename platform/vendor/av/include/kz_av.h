/*
 * libkz_av: the audio/video demux, decode, filter and scale wrappers.
 *
 * Each AV* / SWS* function forwards to the FFmpeg call of the same shape
 * (AVFormatOpenInput to avformat_open_input, SWSScale to sws_scale ...) with
 * the same arguments and the same result codes: 0 or a count for success, a
 * negative AVERROR code otherwise (AVERROR(EAGAIN) "try again", AVERROR_EOF
 * the end). The records (AVFormatContext, AVFrame, AVPacket ...) are
 * FFmpeg's own, so callers read their fields directly.
 */
#ifndef KZ_AV_H
#define KZ_AV_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>

/* ---- demux ---- */
KZ_API AVFormatContext *AVFormatAllocContext(void);
KZ_API int AVFormatOpenInput(AVFormatContext **ps, const char *url, const AVInputFormat *fmt,
                             AVDictionary **options);
KZ_API int AVFormatFindStreamInfo(AVFormatContext *ic, AVDictionary **options);
KZ_API int AVFindBestStream(AVFormatContext *ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                            const AVCodec **decoder_ret, int flags);
KZ_API int AVReadFrame(AVFormatContext *s, AVPacket *pkt);
KZ_API void AVFormatCloseInput(AVFormatContext **s);

/* ---- decode ---- */
KZ_API const AVCodec *AVCodecFindDecoder(enum AVCodecID id);
KZ_API AVCodecContext *AVCodecAllocContext3(const AVCodec *codec);
KZ_API int AVCodecParametersToContext(AVCodecContext *codec, const AVCodecParameters *par);
KZ_API int AVCodecOpen2(AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options);
KZ_API int AVCodecSendPacket(AVCodecContext *avctx, const AVPacket *avpkt);
KZ_API int AVCodecReceiveFrame(AVCodecContext *avctx, AVFrame *frame);
KZ_API void AVCodecFreeContext(AVCodecContext **avctx);
KZ_API const char *AVCodecGetName(enum AVCodecID id);
KZ_API const char *AVGetMediaTypeString(enum AVMediaType media_type);

/* ---- frames, packets, memory, messages ---- */
KZ_API AVFrame *AVFrameAlloc(void);
KZ_API void AVFrameUnref(AVFrame *frame);
KZ_API void AVFrameFree(AVFrame **frame);
KZ_API AVPacket *AVPacketAlloc(void);
KZ_API void AVPacketUnref(AVPacket *pkt);
KZ_API void AVPacketFree(AVPacket **pkt);
KZ_API char *AVStrdup(const char *s);
KZ_API void AVFree(void *ptr);
/* Frees *ptr and sets it to NULL (ptr is the address of a pointer). */
KZ_API void AVFreep(void *ptr);
/* The text of an error code into buf; 0, or negative when the code is unknown. */
KZ_API int AVStrerror(int errnum, char *errbuf, size_t errbuf_size);

/* ---- filter graphs ---- */
KZ_API const AVFilter *AVFilterGetByName(const char *name);
KZ_API AVFilterInOut *AVFilterInoutAlloc(void);
KZ_API void AVFilterInoutFree(AVFilterInOut **inout);
KZ_API AVFilterGraph *AVFilterGraphAlloc(void);
KZ_API int AVFilterGraphCreateFilter(AVFilterContext **filt_ctx, const AVFilter *filt, const char *name,
                                     const char *args, void *opaque, AVFilterGraph *graph_ctx);
KZ_API int AVFilterGraphParsePtr(AVFilterGraph *graph, const char *filters, AVFilterInOut **inputs,
                                 AVFilterInOut **outputs, void *log_ctx);
KZ_API int AVFilterGraphConfig(AVFilterGraph *graphctx, void *log_ctx);
KZ_API void AVFilterGraphFree(AVFilterGraph **graph);
/* flags: AV_BUFFERSRC_FLAG_KEEP_REF (8) keeps the caller's reference. */
KZ_API int AVBuffersrcAddFrameFlags(AVFilterContext *buffer_src, AVFrame *frame, int flags);
KZ_API int AVBuffersinkGetFrame(AVFilterContext *ctx, AVFrame *frame);

/* ---- images and scaling ---- */
KZ_API int AVImageAlloc(uint8_t *pointers[4], int linesizes[4], int w, int h, enum AVPixelFormat pix_fmt, int align);
KZ_API struct SwsContext *SWSGetContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                        enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter,
                                        SwsFilter *dstFilter, const double *param);
KZ_API int SWSScale(struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY,
                    int srcSliceH, uint8_t *const dst[], const int dstStride[]);
KZ_API void SWSFreeContext(struct SwsContext *swsContext);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AV_H */
