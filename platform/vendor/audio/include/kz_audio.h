/*
 * libkz_audio: the SoC's audio codec library (AAC encode and decode channels)
 * and its sample helpers.
 *
 * Every call returns 0 on success or a 32-bit error code 0x80MMxxxx (MM 0x0C
 * for the encoder, 0x0F for the decoder). Encoded AAC travels in ADTS frames
 * (a 7-byte header in front of every raw AAC frame). Buffers that GetStream
 * and GetFrame hand out stay valid until the matching Release call.
 */
#ifndef KZ_AUDIO_H
#define KZ_AUDIO_H

#include <stdint.h>

#include "kz_root.h"
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_AENC_MAX_CHN 4
#define KZ_ADEC_MAX_CHN 4

/* Payload types. */
#define KZ_PT_AAC 37

/* AAC object type and transport. */
enum { KZ_AAC_TYPE_LC = 2 };
enum { KZ_AAC_TRANS_TYPE_RAW = 0, KZ_AAC_TRANS_TYPE_ADTS = 2 };
/* AAC channel modes (encoder). */
enum { KZ_AAC_CHN_MODE_MONO = 1, KZ_AAC_CHN_MODE_STEREO = 2 };

/* PCM frames (KZ_AUDIO_FRAME_T: encoder input, decoder output; samples
 * interleaved in stereo) and encoded frames (KZ_AUDIO_STREAM_T: encoder
 * output, decoder input) are the system library's records (kz_sys.h). */

/* AAC encoder attributes. */
typedef struct KZ_AENC_AAC_ATTR_T {
    uint32_t enAacType;       /* KZ_AAC_TYPE_LC */
    uint32_t enTransType;     /* KZ_AAC_TRANS_TYPE_ADTS */
    uint32_t enChnMode;       /* KZ_AAC_CHN_MODE_* */
    uint32_t u32GranuleLength;/* samples per frame per channel: 1024 */
    uint32_t u32SampleRate;   /* Hz, input and output */
    uint32_t u32BitRate;      /* bit/s */
} KZ_AENC_AAC_ATTR_T;

typedef struct KZ_AENC_CHN_ATTR_T {
    uint32_t enType;          /* KZ_PT_AAC */
    uint32_t u32PtNumPerFrm;  /* samples per frame: 1024 */
    uint32_t u32BufSize;      /* output queue depth in frames */
    void *pValue;             /* KZ_AENC_AAC_ATTR_T for AAC */
} KZ_AENC_CHN_ATTR_T;

/* AAC decoder attributes. */
typedef struct KZ_ADEC_AAC_ATTR_T {
    uint32_t enTransType;     /* KZ_AAC_TRANS_TYPE_ADTS */
    uint8_t **ppu8ConfBuf;    /* optional decoder configuration (unused for ADTS) */
    uint32_t u32ConfLen;
} KZ_ADEC_AAC_ATTR_T;

typedef struct KZ_ADEC_CHN_ATTR_T {
    uint32_t enType;          /* KZ_PT_AAC */
    uint32_t u32BufSize;      /* output queue depth in frames */
    uint32_t enMode;          /* 0 stream mode */
    void *pValue;             /* KZ_ADEC_AAC_ATTR_T for AAC */
} KZ_ADEC_CHN_ATTR_T;

/* Error codes. */
#define KZ_ERR_AENC_INVALID_CHNID 0x800C0102u
#define KZ_ERR_AENC_EXIST 0x800C0104u
#define KZ_ERR_AENC_UNEXIST 0x800C0105u
#define KZ_ERR_AENC_ILLEGAL_PARAM 0x800C010Au
#define KZ_ERR_AENC_NULL_PTR 0x800C010Bu
#define KZ_ERR_AENC_NOT_INIT 0x800C0110u
#define KZ_ERR_AENC_NOMEM 0x800C0118u
#define KZ_ERR_AENC_BUF_FULL 0x800C0121u      /* output queue full: try again */
#define KZ_ERR_AENC_BUF_EMPTY 0x800C0122u     /* nothing to fetch within the time-out */
#define KZ_ERR_AENC_END_OF_STREAM 0x800C0182u /* drained after an end-of-stream frame */
#define KZ_ERR_AENC_CODEC 0x800C0180u

#define KZ_ERR_ADEC_INVALID_CHNID 0x800F0102u
#define KZ_ERR_ADEC_EXIST 0x800F0104u
#define KZ_ERR_ADEC_UNEXIST 0x800F0105u
#define KZ_ERR_ADEC_ILLEGAL_PARAM 0x800F010Au
#define KZ_ERR_ADEC_NULL_PTR 0x800F010Bu
#define KZ_ERR_ADEC_NOT_INIT 0x800F0110u
#define KZ_ERR_ADEC_NOMEM 0x800F0118u
#define KZ_ERR_ADEC_BUF_FULL 0x800F0121u
#define KZ_ERR_ADEC_BUF_EMPTY 0x800F0120u     /* nothing decoded to fetch */
#define KZ_ERR_ADEC_BAD_STREAM 0x800F0130u    /* not ADTS, or undecodable */
#define KZ_ERR_ADEC_END_OF_STREAM 0x800F0182u

/* Encoder. Init/DeInit are counted: each Init needs its DeInit. */
KZ_API int32_t KZ_AENC_Init(void);
KZ_API int32_t KZ_AENC_DeInit(void);
KZ_API int32_t KZ_AENC_CreateChn(int32_t chn, const KZ_AENC_CHN_ATTR_T *attr);
KZ_API int32_t KZ_AENC_DestroyChn(int32_t chn);
/* Queues 16-bit samples (mono, or interleaved stereo). A frame with bEof 1
 * flushes the codec; the fetch side then drains and gets END_OF_STREAM.
 * BUF_FULL while the output queue is full. */
KZ_API int32_t KZ_AENC_SendFrame(int32_t chn, const KZ_AUDIO_FRAME_T *frame);
/* Takes the next ADTS frame; `timeout_ms` -1 waits without limit, 0 polls. */
KZ_API int32_t KZ_AENC_GetStream(int32_t chn, KZ_AUDIO_STREAM_T *stream, int32_t timeout_ms);
KZ_API int32_t KZ_AENC_ReleaseStream(int32_t chn, const KZ_AUDIO_STREAM_T *stream);

/* Decoder. */
KZ_API int32_t KZ_ADEC_Init(void);
KZ_API int32_t KZ_ADEC_DeInit(void);
KZ_API int32_t KZ_ADEC_CreateChn(int32_t chn, const KZ_ADEC_CHN_ATTR_T *attr);
KZ_API int32_t KZ_ADEC_DestroyChn(int32_t chn);
/* Decodes the ADTS frames of `stream` (whole frames; a trailing partial
 * frame is kept for the next call). `block` 1 waits while the output queue
 * is full, 0 answers BUF_FULL. */
KZ_API int32_t KZ_ADEC_SendStream(int32_t chn, const KZ_AUDIO_STREAM_T *stream, int32_t block);
/* Marks the end of the stream; once every frame was fetched GetFrame answers
 * END_OF_STREAM. `instant` is kept for the device's meaning. */
KZ_API int32_t KZ_ADEC_SendEndOfStream(int32_t chn, int32_t instant);
/* Takes the next decoded frame (16-bit, interleaved); `block` 1 waits,
 * 0 answers BUF_EMPTY. */
KZ_API int32_t KZ_ADEC_GetFrame(int32_t chn, KZ_AUDIO_FRAME_T *frame, int32_t block);
KZ_API int32_t KZ_ADEC_ReleaseFrame(int32_t chn, const KZ_AUDIO_FRAME_T *frame);

/* Splits `frames` interleaved stereo 16-bit frames into the left channel
 * (`outA`) and the right channel (`outB`). */
KZ_API void KZ_AUDIO_InterleavedToNoninterleaved16(const int16_t *src, uint32_t frames, int16_t *outA,
                                                   int16_t *outB);

/* Buffers handed out by GetStream/GetFrame and not yet released (all
 * channels); tests check it returns to zero. */
KZ_API int32_t KZ_AUDIO_GetOutstanding(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AUDIO_H */
