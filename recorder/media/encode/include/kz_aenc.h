/*
 * Audio encoder channel (module tag "AEnc") and audio decoder channel (module
 * tag "ADec"): thin objects over the AAC channels of libkz_audio, each with a
 * fetch thread that wraps finished frames into media frames (MF_TYPE_AENC,
 * MF_TYPE_ADEC) for its sink list.
 */
#ifndef KZ_AENC_OBJ_H
#define KZ_AENC_OBJ_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoder configuration: nine 32-bit words. Creation writes 37 (AAC) into
 * the payload type. */
typedef struct AEncCfg {
    uint32_t u32Chn;
    uint32_t u32InChns;       /* "pcm_chn" */
    uint32_t u32InRate;       /* "sample_rate" */
    uint32_t u32InFormat;     /* "format" */
    uint32_t u32EncChns;      /* "enc_chn" */
    uint32_t u32EncRate;
    uint32_t u32EncFormat;
    uint32_t u32BitRate;      /* "enc_bitrate" (not used: always 32000) */
    uint32_t u32PayloadType;
} AEncCfg;

/* Decoder configuration: channel and payload type (set to 37). */
typedef struct ADecCfg {
    uint32_t u32Chn;
    uint32_t u32PayloadType;
} ADecCfg;

/* A packet of the stream parser: data, length, end-of-stream flag. */
typedef struct AudioPacket {
    const uint8_t *pData;
    uint32_t u32Len;
    uint32_t bEOS;
} AudioPacket;

typedef struct KZAEncObjt KZAEncObjt;
typedef struct KZADecObjt KZADecObjt;

KZ_API KZAEncObjt *KZ_CreateAEncoder(AEncCfg *cfg);
KZ_API void KZ_DestroyAEncoder(KZAEncObjt *enc);
KZ_API int KZ_StartAEncoder(KZAEncObjt *enc);
KZ_API void KZ_StopAEncoder(KZAEncObjt *enc);
KZ_API int KZ_AddAEncSink(KZAEncObjt *enc, MFSinkCallback cb, void *ctx);
KZ_API int KZ_DelAEncSink(KZAEncObjt *enc, MFSinkCallback cb, void *ctx);
/* Sink callback (captured frame, encoder). Returns 0. */
KZ_API int KZ_SendMF2AEnc(MediaFrame *mf, void *enc);
KZ_API void KZ_DelAEncFrame(MediaFrame *mf);

KZ_API KZADecObjt *KZ_CreateADecoder(ADecCfg *cfg);
KZ_API void KZ_DestroyADecoder(KZADecObjt *dec);
KZ_API int KZ_StartADecoder(KZADecObjt *dec);
KZ_API void KZ_StopADecoder(KZADecObjt *dec);
KZ_API int KZ_AddADecSink(KZADecObjt *dec, MFSinkCallback cb, void *ctx);
KZ_API int KZ_DelADecSink(KZADecObjt *dec, MFSinkCallback cb);
/* 1 when the packet was accepted. */
KZ_API int KZ_SendMF2ADec(KZADecObjt *dec, const AudioPacket *pkt);
KZ_API void KZ_DelADecFrame(MediaFrame *mf);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AENC_OBJ_H */
