/*
 * Media frames: reference-counted records drawn from one process-wide pool
 * of at most MF_POOL_MAX records (module tag "MFPool").
 *
 * A producer wraps the frame descriptor it fetched from the SoC libraries in
 * a media frame (MFAlloc), hands it on through sink lists and queues
 * (kz_mfsink.h), and gets the underlying buffer back through its release
 * callback when the last reference is dropped.
 */
#ifndef KZ_MFRAME_H
#define KZ_MFRAME_H

#include <stdint.h>

#include "kz_root.h"
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MF_POOL_MAX 50

/* Frame types chosen by the producers (an image-processing group stamps the
 * type configured for it). */
enum {
    MF_TYPE_CAMERA = 0,     /* camera frames */
    MF_TYPE_REAR = 1,       /* rear-camera frames */
    MF_TYPE_IVPS = 2,       /* front image-processing output */
    MF_TYPE_VENC = 3,       /* video encoder streams */
    MF_TYPE_VDEC = 4,       /* decoded video (playback pictures) */
    MF_TYPE_REARPREV = 5,   /* rear-preview pictures for the display */
    MF_TYPE_OTHER = 6,      /* ignored by the playback sink */
    MF_TYPE_AENC = 7,       /* encoded audio */
    MF_TYPE_ADEC = 8,       /* decoded audio */
    MF_TYPE_PCM = 9,        /* captured audio */
};

/* Size of the descriptor area: room for the largest SoC frame record with
 * the producer's own extra words. */
#define MF_DESC_SIZE KZ_SYS_FRAME_DESC_SIZE

struct MediaFrame;
/* Release callback: returns the underlying buffer to its owner. */
typedef void (*MFReleaseFn)(struct MediaFrame *mf);
/* Sink callback: (frame, context); non-zero when the callee keeps the frame
 * (it then adds its own reference with MFAddRef inside the callback). */
typedef int (*MFSinkCallback)(struct MediaFrame *mf, void *ctx);

typedef struct MediaFrame {
    int32_t nType;        /* frame type (MF_TYPE_*) given to MFAlloc */
    uint8_t nChn;         /* channel index */
    uint8_t pad0[3];
    uint32_t nPipe;       /* source pipe or camera id */
    uint64_t u64SeqNum;   /* sequence number, copied from the descriptor */
    uint64_t u64PTS;      /* time stamp (us), copied from the descriptor */
    uint32_t nGrp;        /* image-processing group the frame feeds */
    uint32_t nWidth;      /* picture width word */
    int32_t nStream;      /* stream number 0..4 (3: rear camera) */
    uint32_t nEngineFrm;  /* bit 0: holds an outside library buffer to return */
    uint32_t nReserved;   /* 0 */
    uint32_t pad1;
    /* The producer's frame descriptor (video frame, encoder stream, decoded
     * frame, audio frame ...), opaque to the pool. */
    union {
        KZ_VIDEO_FRAME_T stVFrame;   /* camera, image-processing, decoded pictures */
        KZ_VENC_STREAM_T stVStream;  /* video encoder stream */
        KZ_AUDIO_FRAME_T stAFrame;   /* captured / decoded audio */
        KZ_AUDIO_STREAM_T stAStream; /* encoded audio */
        uint8_t raw[MF_DESC_SIZE];   /* a producer's own record */
        uint64_t align_;
    } desc;
    uint32_t nAudioChns;  /* audio channel count */
    MFReleaseFn pfnRelease;
    void *pRelCtx;        /* the producer's value for the release callback */
    int32_t nRef;         /* reference count, 1 after MFAlloc */
} MediaFrame;

/* Pointer to the descriptor area as a given record type. */
#define MF_DESC(mf, type) ((type *)(void *)(mf)->desc.raw)

/* 1 when the pool (free-list, all-list, lock) exists, 0 otherwise. A repeat
 * logs "Repeat initialize ..." for each part that exists. */
KZ_API int InitMFPool(void);
/* Frees every record and the pool. */
KZ_API void UninitMFPool(void);
/* A cleared record with type, callback, context and count 1, or NULL when
 * MF_POOL_MAX records are in use (or the pool does not exist). */
KZ_API MediaFrame *MFAlloc(int type, MFReleaseFn release, void *ctx);
/* Adds `delta` to the count; at zero the release callback runs (once) and
 * the record goes back to the free-list. */
KZ_API void MFAddRef(MediaFrame *mf, int delta);
/* MFAddRef(mf, -1). */
KZ_API void MFFree(MediaFrame *mf);
/* Status prints on standard output. */
KZ_API void DumpMFPool(void);
KZ_API void ShowPoolInfo(void);
/* Records in use (allocated and not yet released); 0 when the pool does not
 * exist. */
KZ_API int GetMFOutstanding(void);
/* Records ever allocated (the all-list), free-list size. */
KZ_API int GetMFPoolAllCount(void);
KZ_API int GetMFPoolFreeCount(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MFRAME_H */
