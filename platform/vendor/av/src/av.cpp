// The wrappers: each forwards to its FFmpeg call unchanged.
#include "kz_av.h"

extern "C" {

// An optional first step: the open call below also allocates a context itself when *ps is null.
AVFormatContext *AVFormatAllocContext(void) { return avformat_alloc_context(); }

// On failure FFmpeg frees a context the caller passed in and sets *ps to null, so it must not be
// freed again.
int AVFormatOpenInput(AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options)
{
    return avformat_open_input(ps, url, fmt, options);
}

int AVFormatFindStreamInfo(AVFormatContext *ic, AVDictionary **options)
{
    return avformat_find_stream_info(ic, options);
}

int AVFindBestStream(AVFormatContext *ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                     const AVCodec **decoder_ret, int flags)
{
    return av_find_best_stream(ic, type, wanted_stream_nb, related_stream, decoder_ret, flags);
}

// Each successful read gives the packet a reference that the caller drops with AVPacketUnref
// before using the packet again.
int AVReadFrame(AVFormatContext *s, AVPacket *pkt) { return av_read_frame(s, pkt); }
void AVFormatCloseInput(AVFormatContext **s) { avformat_close_input(s); }

const AVCodec *AVCodecFindDecoder(enum AVCodecID id) { return avcodec_find_decoder(id); }
AVCodecContext *AVCodecAllocContext3(const AVCodec *codec) { return avcodec_alloc_context3(codec); }

// Belongs between allocating the decoder context and opening it, so that the decoder starts with
// the stream's size, format and extra data.
int AVCodecParametersToContext(AVCodecContext *codec, const AVCodecParameters *par)
{
    return avcodec_parameters_to_context(codec, par);
}

int AVCodecOpen2(AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options)
{
    return avcodec_open2(avctx, codec, options);
}

// AVERROR(EAGAIN) means that frames must be received first and the same packet sent again. A null
// packet starts the drain at the end of the input.
int AVCodecSendPacket(AVCodecContext *avctx, const AVPacket *avpkt) { return avcodec_send_packet(avctx, avpkt); }
// One packet may yield no frame or several, so callers repeat this until it returns
// AVERROR(EAGAIN) or, after a drain, AVERROR_EOF.
int AVCodecReceiveFrame(AVCodecContext *avctx, AVFrame *frame) { return avcodec_receive_frame(avctx, frame); }
void AVCodecFreeContext(AVCodecContext **avctx) { avcodec_free_context(avctx); }
const char *AVCodecGetName(enum AVCodecID id) { return avcodec_get_name(id); }
const char *AVGetMediaTypeString(enum AVMediaType media_type) { return av_get_media_type_string(media_type); }

// Allocates the record only, without picture or sample buffers; a decoder or filter fills those
// in.
AVFrame *AVFrameAlloc(void) { return av_frame_alloc(); }
// Drops the buffers but keeps the record for reuse, whereas AVFrameFree releases both and clears
// the caller's pointer.
void AVFrameUnref(AVFrame *frame) { av_frame_unref(frame); }
void AVFrameFree(AVFrame **frame) { av_frame_free(frame); }
AVPacket *AVPacketAlloc(void) { return av_packet_alloc(); }
void AVPacketUnref(AVPacket *pkt) { av_packet_unref(pkt); }
void AVPacketFree(AVPacket **pkt) { av_packet_free(pkt); }
// The copy comes from FFmpeg's allocator, so it goes back through AVFree or AVFreep and not
// through free().
char *AVStrdup(const char *s) { return av_strdup(s); }
void AVFree(void *ptr) { av_free(ptr); }
void AVFreep(void *ptr) { av_freep(ptr); }
int AVStrerror(int errnum, char *errbuf, size_t errbuf_size) { return av_strerror(errnum, errbuf, errbuf_size); }

const AVFilter *AVFilterGetByName(const char *name) { return avfilter_get_by_name(name); }
AVFilterInOut *AVFilterInoutAlloc(void) { return avfilter_inout_alloc(); }
void AVFilterInoutFree(AVFilterInOut **inout) { avfilter_inout_free(inout); }
AVFilterGraph *AVFilterGraphAlloc(void) { return avfilter_graph_alloc(); }

int AVFilterGraphCreateFilter(AVFilterContext **filt_ctx, const AVFilter *filt, const char *name, const char *args,
                              void *opaque, AVFilterGraph *graph_ctx)
{
    return avfilter_graph_create_filter(filt_ctx, filt, name, args, opaque, graph_ctx);
}

// Both lists are read and rewritten: on return they hold the pads still unconnected, and the
// caller frees them with AVFilterInoutFree.
int AVFilterGraphParsePtr(AVFilterGraph *graph, const char *filters, AVFilterInOut **inputs, AVFilterInOut **outputs,
                          void *log_ctx)
{
    return avfilter_graph_parse_ptr(graph, filters, inputs, outputs, log_ctx);
}

// Checks the links and settles the formats, so it comes after all filters are created and linked
// and before the first frame is sent.
int AVFilterGraphConfig(AVFilterGraph *graphctx, void *log_ctx) { return avfilter_graph_config(graphctx, log_ctx); }
void AVFilterGraphFree(AVFilterGraph **graph) { avfilter_graph_free(graph); }

// Without the keep flag a reference-counted frame is moved into the graph and the caller's record
// comes back reset.
int AVBuffersrcAddFrameFlags(AVFilterContext *buffer_src, AVFrame *frame, int flags)
{
    return av_buffersrc_add_frame_flags(buffer_src, frame, flags);
}

int AVBuffersinkGetFrame(AVFilterContext *ctx, AVFrame *frame) { return av_buffersink_get_frame(ctx, frame); }

// Returns the buffer size in bytes. All planes share one block, so only pointers[0] is freed, with
// AVFreep.
int AVImageAlloc(uint8_t *pointers[4], int linesizes[4], int w, int h, enum AVPixelFormat pix_fmt, int align)
{
    return av_image_alloc(pointers, linesizes, w, h, pix_fmt, align);
}

// Returns null when the conversion can't be set up. The context is tied to these sizes and
// formats.
struct SwsContext *SWSGetContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                 enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter,
                                 const double *param)
{
    return sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}

// Returns the height of the output slice, so a positive result is a success here.
int SWSScale(struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY,
             int srcSliceH, uint8_t *const dst[], const int dstStride[])
{
    return sws_scale(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

void SWSFreeContext(struct SwsContext *swsContext) { sws_freeContext(swsContext); }

} // extern "C"
