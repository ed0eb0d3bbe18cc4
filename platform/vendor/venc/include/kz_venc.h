/*
 * libkz_venc: the SoC video and JPEG encoder library.
 *
 * One-shot JPEG: the engine reads the picture and writes the JPEG through
 * physical addresses (contiguous memory or pool blocks of libkz_sys).
 * Results are 0 for success and a KZ_ERR_VENC_* code otherwise.
 */
#ifndef KZ_VENC_H
#define KZ_VENC_H

#include <stddef.h>
#include <stdint.h>

#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ERR_VENC_ILLEGAL_PARAM 0x80070003u /* size, format, stride or quality out of range */
#define KZ_ERR_VENC_UNEXIST       0x80070005u /* an address is not in a held block */
#define KZ_ERR_VENC_NULL_PTR      0x80070006u
#define KZ_ERR_VENC_NOMEM         0x8007000Cu
#define KZ_ERR_VENC_BUF_FULL      0x8007000Du /* the JPEG does not fit the output buffer */
#define KZ_ERR_VENC_ENCODE        0x80070080u /* the codec failed */

#define KZ_VENC_JPEG_MIN_SIZE 16
#define KZ_VENC_JPEG_MAX_SIZE 8192

/*
 * One picture to encode. Plane addresses are physical; the address of a
 * later plane may be 0 when it follows the previous plane directly. A stride
 * of 0 means the plane's natural width. Formats: KZ_FORMAT_YUV420_PLANAR,
 * KZ_FORMAT_YUV420_SEMIPLANAR (NV12), KZ_FORMAT_YUV420_SEMIPLANAR_VU (NV21).
 */
typedef struct {
    uint32_t u32Width;              /*  0 */
    uint32_t u32Height;             /*  4 */
    int32_t  enImgFormat;           /*  8 KZ_IMG_FORMAT_E */
    uint32_t u32PicStride[3];       /* 12 bytes per line */
    uint64_t u64PhyAddr[3];         /* 24 */
    uint32_t u32Qfactor;            /* 48 quality 1 to 100 */
    uint32_t u32Reserved0;          /* 52 */
    uint64_t u64OutPhyAddr;         /* 56 output buffer (physical) */
    uint64_t u64OutVirAddr;         /* 64 output buffer (CPU address, informative) */
    uint32_t u32Len;                /* 72 in: output capacity; out: JPEG length
                                             (the length needed on BUF_FULL) */
    uint32_t u32Reserved1;          /* 76 */
} KZ_VENC_JPEG_PARAM_T;             /* 80 */

/* Encodes the picture into the output buffer (baseline JPEG, 4:2:0). */
KZ_API int32_t KZ_VENC_JpegEncodeOneFrame(KZ_VENC_JPEG_PARAM_T *param);

/* ===================================================================== */
/* Video encoder channels (H.264 / H.265)                                 */
/* ===================================================================== */

/*
 * A channel is created with its attributes, started with StartRecvFrame,
 * fed pictures with SendFrame and drained with GetStream / ReleaseStream.
 * Streams are Annex-B access units (parameter sets in front of every IDR
 * frame) in one pack, with the picture's 64-bit PTS in microseconds.
 */

#define KZ_VENC_MAX_CHN 16

#define KZ_PT_H264 96
#define KZ_PT_H265 265

#define KZ_ERR_VENC_INVALID_CHNID 0x80070202u /* channel number out of range */
#define KZ_ERR_VENC_EXIST         0x80070204u /* the channel exists already */
#define KZ_ERR_VENC_CHN_UNEXIST   0x80070205u /* no such channel */
#define KZ_ERR_VENC_NOT_PERM      0x80070209u /* the channel is not receiving */
#define KZ_ERR_VENC_BUSY          0x80070221u /* the output queue is full: try again */
#define KZ_ERR_VENC_QUEUE_EMPTY   0x80070222u /* no stream within the time-out */
#define KZ_ERR_VENC_END_OF_STREAM 0x80070228u /* the channel was destroyed */

/* Library rate-control modes (H.264 / H.265). */
enum {
    KZ_VENC_RC_H264_CBR = 1, KZ_VENC_RC_H264_VBR = 2, KZ_VENC_RC_H264_AVBR = 3,
    KZ_VENC_RC_H264_FIXQP = 6, KZ_VENC_RC_H264_QPMAP = 7,
    KZ_VENC_RC_H265_CBR = 11, KZ_VENC_RC_H265_VBR = 12, KZ_VENC_RC_H265_AVBR = 13,
    KZ_VENC_RC_H265_FIXQP = 16, KZ_VENC_RC_H265_QPMAP = 17,
};

/* GOP modes. */
enum { KZ_VENC_GOP_NORMALP = 0, KZ_VENC_GOP_ONELTR = 1, KZ_VENC_GOP_CUSTOM = 2 };

/* Channel attributes: 44 32-bit words (the GOP parameters of mode 2 hold a
 * pointer, so the record is packed to 4 bytes). Words not named are 0. */
#pragma pack(push, 4)
typedef struct {
    uint32_t enType;                /* w0  payload type 96 / 265 */
    uint32_t u32Reserved0[2];       /* w1 */
    uint32_t u32Attr3;              /* w3  1 */
    uint32_t u32BufSize;            /* w4  stream buffer bytes */
    int32_t  s32Profile;            /* w5  H.264: 10 baseline ... ; H.265: 0 main */
    int32_t  s32Level;              /* w6  H.264 level x10; H.265 level x30 */
    int32_t  s32Tier;               /* w7 */
    uint32_t u32Reserved1;          /* w8 */
    uint32_t u32PicWidth;           /* w9 */
    uint32_t u32PicHeight;          /* w10 */
    uint32_t u32Reserved2[8];       /* w11 */
    uint32_t u32Attr19;             /* w19 byte 0: 4, byte 1: 16 */
    uint32_t u32Reserved3;          /* w20 */
    uint32_t enRcMode;              /* w21 KZ_VENC_RC_* */
    int32_t  s32FirstFrameQp;       /* w22 -1: the library's choice */
    uint32_t au32RcParam[15];       /* w23 the mode's parameter record */
    uint32_t enGopMode;             /* w38 KZ_VENC_GOP_* */
    union {                         /* w39..w43 */
        uint32_t au32Word[5];
        struct {
            int32_t s32Base;        /* w39 */
            float f32BaseQpFactor;  /* w40 */
            int32_t s32LtrQpDelta;  /* w41 */
            float f32LtrQpFactor;   /* w42 */
            int32_t s32LtrInterval; /* w43 */
        } stOneLtr;
        struct {
            const char *const *ppszFrameDesc; /* w39 lines "FrameN: type poc qpoffset ..." */
            uint32_t u32FrameNum;   /* w40 (32-bit builds) */
        } stCustom;
    } unGop;
} KZ_VENC_CHN_ATTR_T;
#pragma pack(pop)

/* Parameter records of the rate-control modes (word order of au32RcParam). */
typedef struct {  /* CBR: 15 words */
    uint32_t u32Gop, u32StatTime, u32SrcFrameRate, u32DstFrameRate, u32BitRate;
    uint32_t u32MaxQp, u32MinQp, u32MaxIQp, u32MinIQp, u32Reserved0, u32Reserved1;
    int32_t s32IntraQpDelta;
    uint32_t u32Attr, u32Reserved2, u32Reserved3;
} KZ_VENC_CBR_T;
typedef struct {  /* VBR and AVBR: 13 words */
    uint32_t u32Gop, u32StatTime, u32SrcFrameRate, u32DstFrameRate, u32BitRate;
    uint32_t u32MaxQp, u32MinQp, u32MaxIQp, u32MinIQp;
    int32_t s32IntraQpDelta;
    uint32_t u32Attr, u32Reserved0, u32Reserved1;
} KZ_VENC_VBR_T;
typedef struct {  /* QP map: 8 words */
    uint32_t u32Gop, u32StatTime, u32SrcFrameRate, u32DstFrameRate, u32Attr, u32Reserved0, u32Reserved1,
        u32BitRate;
} KZ_VENC_QPMAP_T;
typedef struct {  /* FIXQP: 6 words */
    uint32_t u32Gop, u32SrcFrameRate, u32DstFrameRate, u32IQp, u32PQp, u32BQp;
} KZ_VENC_FIXQP_T;

/* Rate-control parameters of a running channel (80 bytes). */
typedef struct {
    uint32_t enRcMode;              /*  0 read only */
    uint32_t u32BitRate;            /*  4 kbit/s */
    uint32_t u32RowQpDelta;         /*  8 */
    uint32_t u32Gop;                /* 12 */
    uint32_t u32SrcFrameRate;       /* 16 */
    uint32_t u32DstFrameRate;       /* 20 */
    uint32_t u32MaxQp;              /* 24 */
    uint32_t u32MinQp;              /* 28 */
    uint32_t u32MaxIQp;             /* 32 */
    uint32_t u32MinIQp;             /* 36 */
    int32_t  s32IntraQpDelta;       /* 40 */
    uint32_t u32IQp;                /* 44 FIXQP */
    uint32_t u32PQp;                /* 48 FIXQP */
    uint32_t u32BQp;                /* 52 FIXQP */
    uint32_t u32Reserved[6];        /* 56 */
} KZ_VENC_RC_PARAM_T;               /* 80 */

/* Channel status: 7 words. */
typedef struct {
    uint32_t u32LeftPics;           /* pictures received and not yet encoded */
    uint32_t u32LeftStreamFrames;   /* streams waiting to be fetched */
    uint32_t u32CurPacks;           /* packs of the next stream */
    uint32_t u32LeftStreamBytes;    /* bytes waiting to be fetched */
    uint32_t u32LeftRecvPics;       /* pictures still to receive (all ones: no limit) */
    uint32_t u32EncodedFrames;      /* streams produced since creation (low 32 bits) */
    uint32_t u32HeldStreams;        /* streams fetched and not released */
} KZ_VENC_CHN_STATUS_T;

/* Module parameters of the encoder library: one word, the encoder type the
 * recorder initialises with (3). */
typedef struct {
    uint32_t u32VencType;
} KZ_VENC_MOD_PARAM_T;

/* Initialises the video encoder library (counted: each init wants its
 * deinit); NULL_PTR without parameters. Channels work with or without it on
 * a host. */
KZ_API int32_t KZ_VENC_Init(const KZ_VENC_MOD_PARAM_T *param);
KZ_API int32_t KZ_VENC_Deinit(void);
/* Inits not yet matched by a deinit (tests check it returns to 0). */
KZ_API int32_t KZ_VENC_GetInitCount(void);

KZ_API int32_t KZ_VENC_CreateChn(int32_t chn, const KZ_VENC_CHN_ATTR_T *attr);
/* Destroys the channel; a fetch waiting in GetStream returns END_OF_STREAM,
 * and so does every fetch until the channel is created again. Streams still
 * held can be released afterwards. */
KZ_API int32_t KZ_VENC_DestroyChn(int32_t chn);
/* *count: pictures to receive, all ones without limit. */
KZ_API int32_t KZ_VENC_StartRecvFrame(int32_t chn, const uint32_t *count);
KZ_API int32_t KZ_VENC_StopRecvFrame(int32_t chn);
KZ_API int32_t KZ_VENC_GetRcParam(int32_t chn, KZ_VENC_RC_PARAM_T *param);
/* Takes effect from the next picture (the channel restarts with an IDR
 * frame when a value changed). */
KZ_API int32_t KZ_VENC_SetRcParam(int32_t chn, const KZ_VENC_RC_PARAM_T *param);
/* Encodes the picture (NV12, NV21 or planar 4:2:0 of the channel's size, by
 * physical address). Waits up to `timeout_ms` (-1 without limit) while the
 * output queue is full, then answers BUSY. NOT_PERM while not receiving. */
KZ_API int32_t KZ_VENC_SendFrame(int32_t chn, const KZ_VIDEO_FRAME_T *frame, int32_t timeout_ms);
/* Next stream; QUEUE_EMPTY after `timeout_ms` (-1 without limit, 0 polls). */
KZ_API int32_t KZ_VENC_GetStream(int32_t chn, KZ_VENC_STREAM_T *stream, int32_t timeout_ms);
KZ_API int32_t KZ_VENC_ReleaseStream(int32_t chn, const KZ_VENC_STREAM_T *stream);
KZ_API int32_t KZ_VENC_QueryStatus(int32_t chn, KZ_VENC_CHN_STATUS_T *status);
/* `instant` 1: the next picture sent is encoded as an IDR frame. */
KZ_API int32_t KZ_VENC_RequestIDR(int32_t chn, int32_t instant);
/* Copy of the attributes the channel was created with (tests, diagnostics). */
KZ_API int32_t KZ_VENC_GetChnAttr(int32_t chn, KZ_VENC_CHN_ATTR_T *attr);
/* Streams fetched and not released, all channels (tests check it returns to 0). */
KZ_API int32_t KZ_VENC_GetHeldStreams(void);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_VENC_JPEG_PARAM_T) == 80, "KZ_VENC_JPEG_PARAM_T layout");
static_assert(sizeof(KZ_VENC_CHN_ATTR_T) == 44 * 4, "KZ_VENC_CHN_ATTR_T layout");
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, u32PicWidth) == 9 * 4, "picture width word");
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, u32Attr19) == 19 * 4, "word 19");
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, enRcMode) == 21 * 4, "rate-control word");
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, au32RcParam) == 23 * 4, "rate-control record");
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, enGopMode) == 38 * 4, "GOP word");
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, unGop) == 39 * 4, "GOP parameters");
static_assert(sizeof(KZ_VENC_CBR_T) == 15 * 4 && sizeof(KZ_VENC_VBR_T) == 13 * 4, "rate-control records");
static_assert(sizeof(KZ_VENC_QPMAP_T) == 8 * 4 && sizeof(KZ_VENC_FIXQP_T) == 6 * 4, "rate-control records");
static_assert(sizeof(KZ_VENC_RC_PARAM_T) == 80, "KZ_VENC_RC_PARAM_T layout");
static_assert(sizeof(KZ_VENC_CHN_STATUS_T) == 7 * 4, "KZ_VENC_CHN_STATUS_T layout");
#endif

#endif /* KZ_VENC_H */
