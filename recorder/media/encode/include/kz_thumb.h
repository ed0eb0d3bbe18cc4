/*
 * Thumbnails (module tag "VideoThumb"): a 320 x 208 JPEG of a recording,
 * made on the object's own thread ("KZDC-Thumb<slot>") from a picture that
 * the encoder hands over, kept in one of four process-wide slots until the
 * tape reads it with GetThumbFile.
 */
#ifndef KZ_THUMB_H
#define KZ_THUMB_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define THUMB_SLOTS 4
#define THUMB_WIDTH 320
#define THUMB_HEIGHT 208
#define THUMB_BUF_SIZE 40960
#define THUMB_MAX_JPEG 40952
#define THUMB_TASK_NAME_LEN 256

/* A slot's thumbnail: the bytes stay owned by the slot. */
typedef struct ThumbFileInfo {
    uint64_t u64PTS;      /* the picture's time stamp / 1000 */
    uint8_t *pData;
    uint32_t u32Len;      /* 0: no thumbnail */
} ThumbFileInfo;

typedef struct KZThumbObjt KZThumbObjt;

/* Width and height are not used. */
KZ_API KZThumbObjt *CreateThumbObjt(int slot, uint32_t width, uint32_t height);
KZ_API void DestroyThumbObjt(KZThumbObjt *obj);
/* Queues the picture (adding a reference). 1, or 0 for no object. */
KZ_API int SendMF2Thumb(MediaFrame *mf, void *obj);
/* 1 with the slot's record copied, 0 when the slot holds none. */
KZ_API int GetThumbFile(int slot, ThumbFileInfo *out);
/* The same with the picture's bytes copied into `buf` (`size` bytes, at
 * least THUMB_BUF_SIZE), under the slot's lock: a new thumbnail of the slot
 * cannot change them while they are used. `out->pData` is `buf`. */
KZ_API int CopyThumbFile(int slot, ThumbFileInfo *out, uint8_t *buf, uint32_t size);

/* Task interface (file names queued beside the pictures). */
KZ_API int AddThumbTask(KZThumbObjt *obj, const char *name);
KZ_API void ClearThumbTask(KZThumbObjt *obj);
KZ_API int NeedThumb(KZThumbObjt *obj);
KZ_API int CanSave(KZThumbObjt *obj);
/* 1 when nothing could be written, else 0. */
KZ_API int SaveToFile(const void *data, uint32_t len, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KZ_THUMB_H */
