/*
 * The front camera (log tag "Camera"): the typed object TCamera owns one
 * sensor handle (kz_sensor.h), runs the pipe's threads "KZDC-ISPRuner" (the
 * per-frame ISP step) and "KZDC-VinGetYUV" (YUV frames out of video input,
 * handed on as media frames of type MF_TYPE_CAMERA), keeps five sink lists,
 * one per logical output channel, and applies the start-up image-quality
 * overrides of the media configuration until the frame numbered
 * "nResetCnt".
 *
 * Video-input channels feed logical channels through one process-wide map:
 * {0, -1, 2} at resolution index 0, {-1, 0, 2} otherwise (channel 1 then
 * carries the configured video resolution). The first ten frames of every
 * used channel after each start are dropped.
 *
 * A media frame of the camera carries the logical channel, the pipe, the
 * sequence number and time stamp of the frame, group index 0 for logical
 * channel 0 and 1 for channel 2, the first line stride as its width word,
 * the logical channel as its stream number, and the video-input frame; the
 * last reference returns it to the video-input channel it came from.
 *
 * The public functions give 1 for success and 0 for failure (or a wrong
 * object) unless stated otherwise.
 */
#ifndef KZ_CAMERA_H
#define KZ_CAMERA_H

#include <stdint.h>

#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TCamera)

#define CAMERA_SINK_MAX 5
#define CAMERA_FRM_MON_LIMIT 4
#define CAMERA_SKIP_FRAMES 10
/* The YUV thread's wait for a frame (ms); a time-out is a failed get. */
#define CAMERA_GET_TIMEOUT_MS 100

typedef struct CameraInitReq {
    KZ_POOL_FLOORPLAN_T *pPlan; /* sixteen floor-plan entries */
    uint8_t nPoolCnt;           /* in and out */
    uint8_t nSnsId;
    uint8_t nDevId;
    uint8_t nPipeId;
} CameraInitReq;

KZ_API TCamera *CreateCamera(void);
KZ_API int InitCamera(TCamera *cam, CameraInitReq *req);
KZ_API int OpenCamera(TCamera *cam);
KZ_API int StartCamera(TCamera *cam);
KZ_API void StopCamera(TCamera *cam);
KZ_API int CloseCamera(TCamera *cam);
KZ_API void DeInitCamera(TCamera *cam);
KZ_API void DestroyCamera(TCamera *cam);
KZ_API int RestartCamera(TCamera *cam);
/* index 0..4, or -1 for all five lists. */
KZ_API int AddCameraSink(TCamera *cam, int index, MFSinkCallback cb, void *ctx);
KZ_API int DelCameraSink(TCamera *cam, MFSinkCallback cb, void *ctx);
KZ_API int CameraStreamOff(TCamera *cam);
KZ_API int CameraStreamOn(TCamera *cam);
KZ_API int ReloadBinFile(TCamera *cam);
KZ_API int UpdateCameraChnAttr(TCamera *cam);
KZ_API KZ_VIN_SNS_ATTR_T *GetCameraSnsAttr(TCamera *cam);
KZ_API KZ_VIN_CHN_ENTRY_T *GetCameraChnlAttr(TCamera *cam);
/* 1 once a camera has started in this process. */
KZ_API int GetFrontCamInfo(void);
/* A sink that drops every frame (returns 0). */
KZ_API int OnDelFrame(MediaFrame *mf, void *ctx);
/* The stream-cut handler of the "BefGetYUV" checkpoint. */
KZ_API void CamaraReboot(void *cam);
/* The start-up overrides: restore 0 applies the configured modes, 1 puts
 * the saved ones back; 1 when the pipe changed. */
KZ_API int SetRltmCfg(TCamera *cam, int restore);
KZ_API int SetLscCfg(TCamera *cam, int restore);
KZ_API int SetClcCfg(TCamera *cam, int restore);
/* The channel map and enables of a sensor for the configured resolution. */
KZ_API int _SetSnsChnAttr_(SnsHandle *sns);
/* The logical channel video-input channel `vinChn` feeds, -1 when unused. */
KZ_API int GetSnsChnMap(int vinChn);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CAMERA_H */
