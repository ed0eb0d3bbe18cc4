/*
 * Stream parser (log tag "AVParser"): opens a recording through the demux
 * wrappers of libkz_av and turns the container's packets into elementary
 * stream packets for the hardware decoders: H.264 in Annex-B form (start
 * codes instead of length prefixes, the parameter sets in front of the first
 * packet) and AAC with an ADTS header on every frame. Times are whole
 * seconds.
 *
 * The parser takes device paths (put under the root when opened). The data
 * of a packet belongs to the parser and stays valid until the next read or
 * close.
 */
#ifndef KZ_AVPARSER_H
#define KZ_AVPARSER_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AVParser AVParser;

/* One packet read by ReadOnFrame. */
typedef struct AVPackInfo {
    uint8_t bVideo;        /* 1 video (and the end-of-stream packet), 0 audio */
    uint8_t pad0[3];
    uint8_t *pData;        /* NULL for the end of the stream */
    uint32_t u32Len;       /* bytes */
    uint8_t bEOS;          /* 1 when pData is NULL */
    uint8_t pad1[3];
    uint32_t u32Time;      /* playing time, whole seconds */
    int64_t s64PTS;        /* the container's time stamp, as read */
} AVPackInfo;

/* A closed parser, or NULL. */
KZ_API AVParser *CreateAVParser(void);
KZ_API void DestroyAVParser(AVParser *parser);
/* 1 when the file was opened with a video or an audio stream and a positive
 * duration; 0 with everything closed again. */
KZ_API int OpenAVParser(AVParser *parser, const char *path);
/* Frees what an open made and resets the parser for the next open. */
KZ_API void CloseAVParser(AVParser *parser);
/* 1 when `pack` was filled (a packet or the end of the stream), 0 when
 * nothing usable was read (a packet of another stream, a dropped one). */
KZ_API int ReadOnFrame(AVParser *parser, AVPackInfo *pack);
/* Total playing time in whole seconds (0 for none). */
KZ_API uint32_t GetAVTtlTime(AVParser *parser);
/* 1 with the video size written (either pointer may be NULL), 0 without a
 * video stream. */
KZ_API int GetResolution(AVParser *parser, uint32_t *width, uint32_t *height);
/* The video's average frame rate as an integer; 25 when unknown. */
KZ_API int GetAVFPS(AVParser *parser);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AVPARSER_H */
