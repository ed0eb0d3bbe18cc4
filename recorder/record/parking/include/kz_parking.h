/*
 * Parking surveillance (log tag "Parking").
 *
 * One TParkingObjt decides what the recorder does while the car is parked:
 * it listens to the bus for ACC power, the power cord, the power key, the
 * G-sensor, motion detection, settings and the video tapes, and picks one of
 * three parking behaviours set by the user (by priority): motion-detect
 * recording, time-lapse recording, or G-sensor wake-up (announce parking and
 * power off 3 s later). The recording itself is asked of the front pipeline
 * with bus messages; module messages leave through "MsgSendIPCMsg".
 *
 * The media module creates the object in its delayed stage and destroys it
 * in the delayed unload. The notice, setting and device-control functions
 * below are also called by the object itself.
 */
#ifndef KZ_PARKING_H
#define KZ_PARKING_H

#include <stdint.h>

#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TParkingObjt)

/* ---- the object ---- */

/* The object with its power-off task "KZDC-Park" and its sixteen bus
 * handlers, or NULL (nothing registered). */
KZ_API TParkingObjt *CreateParking(void);
/* Removes the handlers, stops the task (no power-off) and frees the object. */
KZ_API void DestroyParking(TParkingObjt *objt);

/* ---- notices, settings and device control ---- */

/* Sends one parking notice (module message `id`, value `v` where the notice
 * carries one). 0, or -1 for an id that is not a parking notice (nothing is
 * sent). */
KZ_API int ParkingSendIPCMsg(int id, int v);
/* Sends the configuration item {"name": name, "parameter": "<v>"} as module
 * message `id` to `dest`; item 103 is also applied in the recorder. */
KZ_API void ParkingIPCSendCfgChange(const char *dest, int id, const char *name, int v);

KZ_API void ParkingReportParkCfg(int v);
KZ_API void ParkingReportTMLapseCfg(int v);
KZ_API void ParkingReportMDCfg(int v);
KZ_API void ParkingReportAutoShutdown(int v);

/* The user's choices: a value above 0 replaces the working setting and is
 * reported; the auto-shutdown choice is reported whatever it is. */
KZ_API void SetParkingConfigByUser(TParkingObjt *objt);
KZ_API void SetTimeLapseConfigByUser(TParkingObjt *objt);
KZ_API void SetMoveDetectConfigByUser(TParkingObjt *objt);
KZ_API void SetAutoShutdownConfigByUser(void);

/* Stores "Parking time" (time stamp + 10000) in the configuration module. */
KZ_API void SetParkingTime(void);
/* Tells the interface (238) when the configuration holds a new parking video. */
KZ_API void PlayNewParkingVideoSound(void);
/* Records whether a new parking video exists ("parking.video" 1 or 0). */
KZ_API void SetParkingVideoStat(int v);
KZ_API int Otv_SetParkingVideoStat(int v);

/* Darkens the screen and mutes the speaker 2.5 s (platform clock) from now;
 * a second call replaces the armed delay. */
KZ_API void ParkingDelayCloseDevice(void);
/* The delay's expiry (value 105). */
KZ_API void ParkingTimerFunc(int value);
/* Cancels the delay, turns the Wi-Fi back on when it was on, the screen on
 * and the speaker to its configured volume. */
KZ_API void ParkingResumeDevice(TParkingObjt *objt);
/* Announces parking (233) and stores the parking time. */
KZ_API void ParkingEnterNotice(void);
/* Asks the media module to power the device off ("MsgParkingShutdown"). */
KZ_API void ParkingShutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PARKING_H */
