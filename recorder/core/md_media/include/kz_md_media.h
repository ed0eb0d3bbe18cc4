/*
 * The built-in media module "md_media" (log tag "kz_media_md").
 *
 * It owns every media object of the recorder: at init it brings up the SoC
 * media libraries, the media-frame pool, the media configuration, the
 * on-screen text, the record time base, the asynchronous file manager, the
 * photo capture, rear camera and front pipeline objects and ADAS; two
 * seconds later (on the timer thread) the video-output, decoder and
 * motion-detection libraries, the display and the playback objects follow.
 *
 * Recording runs only while its three status flags hold: card ready,
 * filming on, external power; every change of them runs the record check.
 * Module messages of the recording side leave through md_media: a bus user
 * fills "MsgSendIPCMsg" and md_media sends it with source "md_media";
 * posted bus messages run on the main thread as module message 219.
 *
 * The loader binds the name "md_media" to InitModule, OnModuleMsg and
 * UninitModule without loading a library.
 */
#ifndef KZ_MD_MEDIA_H
#define KZ_MD_MEDIA_H

#include <stdint.h>

#include "kz_module.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module record {InitModule, OnModuleMsg, UninitModule}. */
KZ_API ModuleInterface *get_module(void);
/* Init: 0 always (a failed load leaves the module refusing messages). */
KZ_API int InitModule(ModuleSendFn send);
/* The message operation: 0 always. */
KZ_API int OnModuleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack);
/* Uninit: 0 always; a repeat only logs. */
KZ_API int UninitModule(void);

/* Deletes the display object (the message loop's pre-shutdown step). */
KZ_API void DelDisplay(void);
/* Shows the front camera (non-zero) or the rear camera (0) on the display. */
KZ_API void SwitchPreview(int front);

/* The record check: recording on both cameras follows the status flags. */
KZ_API void CheckRecord(void);
/* Empties the front and the rear AV caches. */
KZ_API void ClearCache(void);

/* Asks every module to reboot (also after uninit). */
KZ_API void media_control_reboot(void);
/* 1 while the card is ready for recording. */
KZ_API int GetMediaSDCardIsReady(void);
/* 1 unless auto shutdown was disabled (message 366): parking may power the
 * device down. */
KZ_API int IsNeedParkingShutdown(void);
/* Switches motion-detect recording on (non-zero) or off; off returns to
 * the recording the status flags allow. */
KZ_API void KZDC_MEDI_MDEnable(int on);
/* Switches filming on and runs the record check. */
KZ_API void KZDC_MEDI_StartRecordSync(void);
KZ_API void MediaSetRecStartFlag(int flag);
/* 1 when the record-start flag is non-zero. */
KZ_API int MediaGetRecStartFlag(void);
/* The module send function, NULL before init and after uninit. */
KZ_API ModuleSendFn MediaGetMsgHandle(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MD_MEDIA_H */
