/*
 * Photo capture (log tag "Capture"): the object TCapObjt turns photo tasks
 * into JPEG files on the card.
 *
 * Five capture streams, numbered by the media frame's stream number (0 the
 * front camera's main picture, 3 the rear camera's), each with a lock, a list
 * of pending tasks and a queue of frames waiting to be photographed. The
 * producers register SendMF2Capture as a sink; it keeps a frame only while a
 * stream has more pending tasks than queued frames. The thread
 * "KZDC-Capturer" names each photo through the recording file index (type
 * 2, extension "jpg"; the photos of one pass share one name), writes it with
 * AF_SaveJpeg (kz_exif.h) and a 320 x 208 thumbnail, records its size and
 * asks for a space check. Nothing is reported to the requester: the outcome
 * shows in the file index and the log.
 *
 * The same object file holds a debugging dump of encoded audio to
 * "/tmp/AAC.aac" (OpenAACFrame / CloseAACFrame), which works once per run.
 */
#ifndef KZ_CAPTURE_H
#define KZ_CAPTURE_H

#include <stdint.h>

#include "kz_mframe.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAP_STREAM_MAX 5
#define CAP_PATH_LEN 256

/* A pending photo (list element, copied by value). */
typedef struct CapTask {
    char szPath[CAP_PATH_LEN]; /* empty when queued; the photo's full path */
    uint32_t u32Value;         /* AddCaptureTask's value, stored only */
} CapTask;

/* A thumbnail JPEG in a buffer of THUMB_BUF_SIZE bytes (kz_thumb.h). */
typedef struct CapThumb {
    uint8_t *pData;
    uint32_t u32Len;           /* 0: no thumbnail */
} CapThumb;

KZ_OBJT_DECLARE(TCapObjt)

/* The object with its thread started, or NULL (logged). */
KZ_API TCapObjt *CreateCapture(void);
/* Stops the thread, drops every task and queued frame, frees the object. */
KZ_API int DestroyCapture(TCapObjt *obj);
/* Stream 0..4 ("param is invalid" otherwise). Disabling drops the stream's
 * pending tasks. */
KZ_API int EnableCapture(TCapObjt *obj, int stream);
KZ_API int DisableCapture(TCapObjt *obj, int stream);
/* Queues one photo task on an enabled stream: non-zero on success, else 0.
 * The next frame offered for the stream wakes the thread. */
KZ_API int AddCaptureTask(TCapObjt *obj, int stream, uint32_t value);
/* Sink callback (context: the object): 1 when the frame was queued (one
 * reference taken), else 0. */
KZ_API int SendMF2Capture(MediaFrame *mf, void *obj);

/* The steps of one photo, on the capture thread. SaveCapFrame: 1 when the
 * file at task->szPath was written (*size: its bytes), else 0. */
KZ_API int SaveCapFrame(TCapObjt *obj, CapTask *task, MediaFrame *mf, uint32_t *size);
/* Encodes a 320 x 208 picture into the thumbnail (length 0 on failure). 1. */
KZ_API int VideoFrameToJpeg(TCapObjt *obj, const KZ_VIDEO_FRAME_T *frame, CapThumb *thumb);
/* AF_SaveJpeg with the photo's thumbnail: bytes written, or -1. */
KZ_API int Save2File(const char *path, const uint8_t *jpeg, uint32_t len, const CapThumb *thumb);

/* Encoded-audio sink: appends each frame to "/tmp/AAC.aac" until
 * CloseAACFrame; -1 when the file cannot be opened, else 0 (never keeps the
 * frame). */
KZ_API int OpenAACFrame(MediaFrame *mf, void *ctx);
/* Waits 5 s, ends the dump, waits 1 s and closes the file. 0. */
KZ_API int CloseAACFrame(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CAPTURE_H */
