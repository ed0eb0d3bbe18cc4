/*
 * Records shared by the recording path: encoded frames, the frame head in
 * front of each cached frame, the recording file record, and the requests a
 * tape hands to the media file.
 */
#ifndef KZ_RECORD_TYPES_H
#define KZ_RECORD_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "kz_esdata.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif


/* The file record of one recording file. */
typedef struct MDFileInfo {
    int32_t eFileIdx;      /* 0 main stream, 1 sub stream */
    char szFileName[64];   /* full path */
    uint8_t dbType;        /* MVFDbType */
    uint8_t nCamera;       /* camera id */
    int32_t nFileIdx;      /* file-name index */
    int32_t fd;            /* descriptor, negative when not open */
    void *hAsynFile;       /* the asynchronous writer, NULL while parked */
    uint32_t nDataSize;    /* bytes that count as written */
    uint32_t nAllocSize;   /* bytes reserved on the card */
    int32_t nDuration;     /* clip duration in seconds */
    uint64_t u64OpenTime;  /* ms, 0 while parked */
    uint64_t u64FirstPTS;
    uint64_t u64LastPTS;
    uint64_t u64CreateTime; /* ms */
    int32_t nRecordId;
    int32_t bLargeFrame;
    int32_t bOwnFile;      /* 1: the file was made for this record (a close
                              with no data may delete it) */
} MDFileInfo;

/* The open request of a tape (five words). */
typedef struct MDOpenInfo {
    int32_t eIdx;          /* 0 main stream, 1 sub stream */
    MDFileInfo *pPrevFile; /* the tape's previous file record, may be NULL */
    void *hTape;           /* not used by the media file */
    int32_t bThumb;        /* the file carries the thumbnail box */
    int32_t uMuxType;      /* 0 MP4, 1 MPEG-TS */
} MDOpenInfo;

/* The muxer record passed with every frame (four words of the tape). */
typedef struct MDMuxInfo {
    void *hMux;         /* TAVMux or the TS encoder */
    uint32_t uMuxType;  /* 0 MP4, 1 MPEG-TS */
    uint8_t *pTSBuf;    /* TS output buffer */
    uint32_t uTSBufLen;
} MDMuxInfo;

#define KZ_MUX_MP4 0
#define KZ_MUX_TS 1

#ifdef __cplusplus
}
#endif

#endif /* KZ_RECORD_TYPES_H */
