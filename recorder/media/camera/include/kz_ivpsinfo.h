/*
 * Image-processing groups (log tag "IVPS"): the typed object TIVPSInfo owns
 * one or more groups of the image-processing engine, each with one output
 * channel. Input frames reach a group through the sink callback
 * SendMF2IVPS (the frame's group index picks the group); one fetch thread
 * per group ("KZDC-IVPS<index>") waits on the channel's descriptor through
 * a device pool (log tag "DevPool"), wraps each processed frame in a media
 * frame of the group's kind and stream number and hands it to the group's
 * sink list. The last reference of such a frame gives the engine frame
 * back.
 *
 * Dewarp settings of a dewarp-engine channel: kind 2 (a user mesh loaded
 * from its file), 3 (lens-distortion correction); any other kind leaves
 * dewarp off, as does a mesh file that cannot be loaded.
 *
 * The public functions give 1 for success and 0 for failure (or a wrong
 * object) unless stated otherwise.
 */
#ifndef KZ_IVPSINFO_H
#define KZ_IVPSINFO_H

#include <stdint.h>

#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TIVPSInfo)

#define IVPS_SINK_MAX 5
#define IVPS_FRM_MON_LIMIT 4
/* The fetch thread's wait on its channel (ms). */
#define IVPS_POLL_TIMEOUT_MS 200
/* Engine kind of a channel filter that stays disabled. */
#define IVPS_ENGINE_NONE 6
/* Configured dewarp kinds. */
#define IVPS_DEWRAP_USERMAP 2
#define IVPS_DEWRAP_LDC 3

/* One group as its user wants it. */
typedef struct IVPSGroupCfg {
    int32_t nGrpId;           /* engine group 0..19 */
    int32_t nEngine;          /* channel filter: 1 scaler, 2 dewarp, 6 disabled */
    uint32_t nWidth;          /* output size */
    uint32_t nHeight;
    uint8_t nSrcFrmRate;
    uint8_t nDstFrmRate;
    uint8_t pad0[2];
    int32_t nRotate;          /* rotation code (0 none) */
    int32_t nGrpFilter;       /* non-zero: a group-level scaler ahead of the channel */
    int32_t nPicFmt;          /* output picture format (1 NV12) */
    int32_t bPassThrough;     /* non-zero: frames bypass the engine */
    int32_t bOSD;             /* non-zero: on-screen text on this group's output */
    MediaDewrapCfg stDewrap;  /* dewarp settings (kind -1: none) */
    int32_t nSinkIdx;         /* sink list of this group's frames, 0..4 */
    int32_t nStream;          /* stream number of each output frame */
    int32_t nFrmType;         /* media-frame kind of each output frame */
} IVPSGroupCfg;

/* The new object with every group created and started (no fetch thread
 * yet), or NULL when a group did not come up (nothing is left behind). */
KZ_API TIVPSInfo *CreateIVPS(const IVPSGroupCfg *cfg, int count);
KZ_API void DestroyIVPS(TIVPSInfo *obj);
KZ_API int StartIVPS(TIVPSInfo *obj);
KZ_API void StopIVPS(TIVPSInfo *obj);
/* index 0..4, or -1 for all five lists (the results OR-ed). */
KZ_API int AddIVPSSink(TIVPSInfo *obj, int index, MFSinkCallback cb, void *ctx);
/* 1 when at least one list held the pair. */
KZ_API int DelIVPSSink(TIVPSInfo *obj, MFSinkCallback cb, void *ctx);
/* Gives group `index` of the object a new output size (the width rounded
 * up to a multiple of 64) and dewarp settings; the fetch threads are
 * stopped meanwhile and restarted after. The producer must not feed the
 * object meanwhile. */
KZ_API int ResizeIVPS(TIVPSInfo *obj, int index, uint32_t width, uint32_t height, const MediaDewrapCfg *dewrap);
/* The sink callback that feeds a group; always 0 (the caller keeps its own
 * reference). */
KZ_API int SendMF2IVPS(MediaFrame *mf, void *obj);
/* The release callback of every media frame made here. */
KZ_API void DelMF4IVPS(MediaFrame *mf);
/* Frames taken from the engine and not yet given back. */
KZ_API int GetIVPSFrameCount(TIVPSInfo *obj);

/* Reads the text mesh file at `path` (one hexadecimal value per line, each
 * stored as a 64-bit little-endian word) into a new pool block as large as
 * the file. A file whose values do not fit the block is refused and the
 * block released. */
KZ_API int LoadMeshFile(const char *path, uint32_t *size, KZ_BLK *blk, uint64_t *phys, void **virt);

/* Device pool: an epoll set of device descriptors (log tag "DevPool"). */
KZ_API int DevEfdCreate(int size);
/* Adds `fd` for input readiness, edge-triggered; 1 or 0. */
KZ_API int DevFdListen(int efd, int fd);
/* What the wait returned: ready descriptors, 0 on time-out, < 0 on error.
 * A member in error is taken out of the pool. */
KZ_API int DevPollWait(int efd, int maxEvents, int timeoutMs);
KZ_API void DevFdRelease(int fd);
KZ_API void DevEfdRelease(int efd);

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVPSINFO_H */
