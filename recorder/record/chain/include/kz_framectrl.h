/*
 * Frame-rate control (module tag "Framectrl"): sits between the front
 * image-processing group and the two AV encode objects. It queues every
 * picture by stream and sends the pictures on from the threads
 * "KZDC-Chn0YUV" (main stream) and "KZDC-Chn1YUV" (sub stream) at about one
 * per 30 ms. A 25 fps source is raised to 27.5 fps: every tenth picture is
 * sent twice, and every picture sent gets a new sequence number and a time
 * stamp on a 36,363 us grid from the first one. Other rates are only
 * re-paced.
 *
 * A re-timed picture has the media frame's nReserved word set to 1.
 */
#ifndef KZ_FRAMECTRL_H
#define KZ_FRAMECTRL_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRAMECTRL_SINKS 5

typedef struct TFrameCtrl TFrameCtrl;

/* Lists ready, no threads; NULL on failure. */
KZ_API TFrameCtrl *CreateFrameCtrl(uint8_t u8SrcFps);
/* 1 when the source rate is 25 (the rate is raised), else 0. */
KZ_API int InitFrameInfo(TFrameCtrl *obj, uint8_t u8SrcFps);
KZ_API int StartFrameCtrl(TFrameCtrl *obj);
KZ_API void StopFrameCtrl(TFrameCtrl *obj);
KZ_API void DestroyFrameCtrl(TFrameCtrl *obj);
/* Picture sink (frame, object) for every channel of the image-processing
 * group: keeps the frame (adding a reference) and returns 1. */
KZ_API int SendMF2SaveList(MediaFrame *mf, void *obj);
/* Type 0..4 adds to that sink list, -1 to all five. */
KZ_API int AddFrameCtrlSink(TFrameCtrl *obj, int type, MFSinkCallback cb, void *ctx);
KZ_API int DelFrameCtrlSink(TFrameCtrl *obj, MFSinkCallback cb, void *ctx);
KZ_API int CreateFrameSaveList(TFrameCtrl *obj);
KZ_API void DelFrameSaveList(TFrameCtrl *obj);

#ifdef __cplusplus
}
#endif

#endif /* KZ_FRAMECTRL_H */
