/*
 * The tuning network: the control link and the image stream link that a PC
 * tuning tool connects to. Both serve on 127.0.0.1 at the TCP port that
 * kz_tcp_port() maps the device port to; one client per link at a time.
 *
 * Control link (libkz_nt_ctrl): request lines of at most 256 bytes ending in
 * '\n'; every answer is one line "OK ..." or "ERR <code>".
 *   HELLO                       -> "OK KZNT <version> cascade <mode> sources <p>[,<p>...]"
 *                                  ("sources -" without any)
 *   GET <pipe> <family>         -> "OK <length>", then <length> bytes: the
 *                                  record of KZ_ISP_IQ_Get<family>Param
 *   SET <pipe> <family> <length>, then <length> bytes
 *                               -> "OK" after KZ_ISP_IQ_Set<family>Param
 *   QUIT                        -> "OK", the link is closed
 * A family resolves to the ISP library's functions of that name found in
 * the process ("Ae", "Awb", "Pfr", "Rltm", "Lsc", "Clc", ...). Codes:
 *   ERR 1 unknown request or bad arguments   ERR 2 line longer than 256 bytes
 *   ERR 3 length not the family's record size ERR 4 unknown family
 *   ERR 5 pipe outside 0..7                  ERR 0x<hex> the library's code
 * After ERR 2 and ERR 3 the client is dropped (its bytes cannot be framed).
 * A client that stops sending in the middle of a record is dropped.
 *
 * Stream link (libkz_nt_stream): to the connected client, frames of the
 * stream sources in turn, each a record of seven little-endian 32-bit words
 * {magic "KZNF", pipe, width, height, stride, pixel format, byte count}
 * followed by the byte count of NV12 bytes (stride x height luma, then
 * stride x height / 2 chroma) from KZ_VIN_GetYuvFrame of channel 0. A client
 * that does not take a frame within two seconds is dropped.
 */
#ifndef KZ_NT_H
#define KZ_NT_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_NT_PROTOCOL_VERSION 1
#define KZ_NT_LINE_MAX 256
#define KZ_NT_FRAME_MAGIC 0x464E5A4Bu /* "KZNF" */

typedef struct {
    uint32_t u32Magic;
    uint32_t u32Pipe;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Stride;
    uint32_t u32PixelFormat;
    uint32_t u32Bytes;
} KZ_NT_FRAME_HEAD_T;             /* 28 */

/* libkz_nt_ctrl: 0, or -1 (bad port, already serving, or the port cannot
 * be bound). */
KZ_API int32_t KZ_NT_CtrlInitMode(int32_t casMode);
KZ_API int32_t KZ_NT_CtrlInit(int32_t port);
KZ_API int32_t KZ_NT_CtrlDeInit(void);

/* libkz_nt_stream */
KZ_API int32_t KZ_NT_StreamInit(int32_t port);
KZ_API int32_t KZ_NT_SetStreamSource(int32_t pipe);
KZ_API int32_t KZ_NT_StreamDeInit(void);
/* The stream sources in the order set (at most max); their number. */
KZ_API int32_t KZ_NT_GetStreamSources(int32_t *pipes, int32_t max);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_NT_FRAME_HEAD_T) == 28, "stream frame head");
#endif

#endif /* KZ_NT_H */
