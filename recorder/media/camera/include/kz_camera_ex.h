/*
 * The rear raw camera (log tag "CameraEx"): the typed object TCameraEx opens
 * the rear camera's video decoder as a sensor on video-input device 1, pipe
 * 1, and runs one thread ("KZDC-RCamera") that takes each raw sensor frame,
 * re-labels it as a packed 4:2:2 picture (the first stride doubled),
 * converts it to NV12 on the NPU into a block of its own pool and hands the
 * converted frame to sink list 0 of its five.
 *
 * The first 15 frames of a thread run are held back (only their time stamps
 * and sequence numbers are kept); the first converted frame is then
 * delivered once per held-back frame with that frame's stamps, 4 ms apart,
 * and once more with its own, so recordings start with 16 frames. No pool
 * is made and every frame is dropped until the front camera has delivered
 * its first frame.
 *
 * Raw media frames (kind 1) return their sensor frame to the pipe and
 * channel they came from with their last reference; converted ones (kind 1)
 * return their pool block.
 *
 * The public functions give 1 for success and 0 for failure (or a wrong
 * object) unless stated otherwise.
 */
#ifndef KZ_CAMERA_EX_H
#define KZ_CAMERA_EX_H

#include <stdint.h>

#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TCameraEx)

#define CAMERA_EX_SINK_MAX 5
#define CAMERA_EX_FRM_MON_LIMIT 4
/* Frames held back at the start of every thread run. */
#define CAMERA_EX_FILL_MAX 15
/* The conversion pool: blocks, meta size, width and height of a block. */
#define CAMERA_EX_POOL_BLOCKS 4
#define CAMERA_EX_POOL_META 4096
#define CAMERA_EX_POOL_WIDTH 1920
#define CAMERA_EX_POOL_HEIGHT 1080

/* The object with its sensor created, initialised and opened (device
 * `devId`, pipe `pipe`; `snsId` is the camera's media-configuration
 * instance), or NULL. */
KZ_API TCameraEx *CreateExtCamera(int snsId, uint8_t devId, int pipe);
KZ_API int InitExtCamera(TCameraEx *cam, int snsId, uint8_t devId, int pipe);
KZ_API int OpenExtCamera(TCameraEx *cam);
KZ_API void DestroyExtCamera(TCameraEx *cam);
/* index 0..4 (at the head of that list), or -1 for all five. */
KZ_API int AddCameraExSink(TCameraEx *cam, int index, MFSinkCallback cb, void *ctx);
KZ_API int DelCameraExSink(TCameraEx *cam, MFSinkCallback cb, void *ctx);
KZ_API int StartExtCamera(TCameraEx *cam);
KZ_API void StopExtCamera(TCameraEx *cam);
KZ_API int IsExtCameraStart(TCameraEx *cam);
/* 1 when the decoder reports a camera signal. */
KZ_API int GetSensorDecodeStatus(TCameraEx *cam);
/* The conversion pool (-1 until made) and its block size (0 until made). */
KZ_API int GetRearPoolID(TCameraEx *cam);
KZ_API uint32_t GetRearPoolSize(TCameraEx *cam);
/* The stall handler of the wait on a sensor frame (registered with an
 * unlimited time-out). */
KZ_API void CamaraExReboot(void *cam);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CAMERA_EX_H */
