/*
 * Tapes (module tags "KzTape" and "VideoTape"): the recording channel of one
 * encoded stream. A tape takes the encoder's frames (from the pre-record cache
 * through its save thread "KZDC-Tape<kind>-<index>", or straight from the
 * encoder's sink list), decides where a recording file ends and the next one
 * begins, and writes every frame through the MP4 muxer or the MPEG-TS muxer
 * into the files of its media file.
 *
 * TVideoTape is the front camera's pair of tapes (main and sub stream)
 * sharing one media file; a single TTape serves the rear camera.
 */
#ifndef KZ_TAPE_H
#define KZ_TAPE_H

#include <stdint.h>

#include "kz_avencode.h"
#include "kz_media_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Record types. */
enum {
    TAPE_REC_NORMAL = 0,    /* loop recording */
    TAPE_REC_EVENT = 1,     /* event (emergency) clip */
    TAPE_REC_TIMELAPSE = 3, /* loop recording with time lapse */
    TAPE_REC_PARK4 = 4,     /* parking clips 4, 5 and 6 */
    TAPE_REC_PARK5 = 5,
    TAPE_REC_PARK6 = 6,
    TAPE_REC_MOTION = 7,    /* motion-detect clip */
};

/* Tape flags. */
#define TAPE_FLAG_THUMB 0x1u    /* the file carries the recording's thumbnail */
#define TAPE_FLAG_CLIP 0x2u     /* the file ends at its end time and the tape stops */
#define TAPE_FLAG_PROGRESS 0x4u /* step reports while recording */
#define TAPE_FLAG_CACHE 0x8u    /* frames from the pre-record cache */

/* Stream types. */
enum { TAPE_STREAM_MAIN = 0, TAPE_STREAM_SUB = 2, TAPE_STREAM_REAR = 3 };

/* Status reports: 0 urgent recording started, 1 stopped, 2 step (seconds). */
enum { TAPE_STAT_START = 0, TAPE_STAT_STOP = 1, TAPE_STAT_STEP = 2 };
typedef void (*TapeStatusFn)(int status, int step, int total, int recType);

/* The front pipeline's request (nine 32-bit words on the device). */
typedef struct TVideoTapeCfg {
    int32_t nCamera;      /* 0 front camera */
    int32_t eRecType;
    uint32_t uWidth;
    uint32_t uHeight;
    uint32_t uFPS;
    TAVEncObjt *hMainEnc;
    TAVEncObjt *hSubEnc;
    int32_t bTimeLapse;   /* time-lapse status */
    int32_t bUrgent;      /* non-zero: urgent marks allowed */
} TVideoTapeCfg;

/* One tape's request (fifteen 32-bit words on the device). */
typedef struct TTapeCfg {
    int32_t chnl;         /* tape kind (in logs and the thread name) */
    uint32_t uDuration;   /* seconds, 0 means 60 */
    uint32_t uWidth;
    uint32_t uHeight;
    uint32_t uFPS;
    TapeStatusFn pfnStatus;
    uint32_t uFlags;      /* TAPE_FLAG_* */
    HMEDIAFILE hMediaFile;
    int32_t index;        /* 0 main, 1 sub */
    TAVEncObjt *hEncoder;
    uint32_t uReserved;   /* not read */
    int32_t bTimeLapse;
    int32_t eRecType;
    int32_t bUrgent;
    int32_t eStreamType;  /* TAPE_STREAM_* */
} TTapeCfg;

typedef struct TTape TTape;

/* The pair: main tape, sub tape, media file. */
typedef struct TVideoTape {
    TTape *pMain;
    TTape *pSub;
    HMEDIAFILE hMediaFile;
} TVideoTape;

KZ_API TVideoTape *CreateVideoTape(const TVideoTapeCfg *pVidCfg);
KZ_API void DestroyVideoTape(TVideoTape *pTape);
KZ_API void EnableVideoTape(TVideoTape *pTape, int bEnable, int bCloseAll);
KZ_API void PauseKZTape(TVideoTape *pTape);
KZ_API void ResumeKZTape(TVideoTape *pTape);
KZ_API int SetTapesUrgentVideo(TVideoTape *pTape, int bOn);
KZ_API int GetTapesUrgentVideo(TVideoTape *pTape);
KZ_API void ACDC_TAPE_UpdateMDTime(TVideoTape *pTape);

KZ_API TTape *CreateTape(const TTapeCfg *pCfg);
KZ_API void DestroyTape(TTape *pTape);
KZ_API void EnableTape(TTape *pTape, int bEnable);
KZ_API int SetTapeUrgentVideo(TTape *pTape, int bOn);
KZ_API int GetTapeUrgentVideo(TTape *pTape);
KZ_API void KZDC_REC_UpdateMDTime(TTape *pTape);
/* The status callback of the front main tape: progress to "md_ui" and the
 * stop messages of clips. */
KZ_API void OnEvtVidStatus(int status, int step, int total, int recType);
/* Encoded-frame sink (frame, tape) of a tape without the cache; never keeps
 * the frame. */
KZ_API int SendMF2File(MediaFrame *mf, void *pTape);

#ifdef __cplusplus
}
static_assert(sizeof(void *) != 4 || sizeof(TVideoTapeCfg) == 36, "TVideoTapeCfg is nine words");
static_assert(sizeof(void *) != 4 || sizeof(TTapeCfg) == 60, "TTapeCfg is fifteen words");
static_assert(sizeof(void *) != 4 || sizeof(TVideoTape) == 12, "TVideoTape is three pointers");
#endif

#endif /* KZ_TAPE_H */
