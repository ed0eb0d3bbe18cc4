/*
 * The playback object TKZPlayback (log tag "PlayBack"): plays recordings,
 * photos and prompt sounds on the bus's requests and shows the decoded
 * pictures on the display it was created with (display filter 4 while a
 * file plays).
 *
 * Bus messages handled: MsgStartPlayer, MsgStopPlayer, MsgPausePlayer,
 * MsgResumePlayer, MsgASpkVolumeGet, MsgAudioStartPlayer, MsgAudioStopPlayer
 * and the "Speaker volume" setting of MsgCfgChange. Reports go to "md_ui" as
 * module messages 208 {"status":n}, 209 {"step":s,"total":t} and 216
 * {"volume":v}; MsgPlayback is posted when a file starts (1) and stops (0).
 *
 * A file to play must lie under "/mnt/sd/", a prompt under
 * "/opt/dashcam/sounds/" (or be the microphone-test file "/tmp/AAC.aac"):
 * other paths are refused without being opened.
 */
#ifndef KZ_PLAYBACK_H
#define KZ_PLAYBACK_H

#include "kz_display.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TKZPlayback)

/* The object, or NULL when the player cannot be created. */
KZ_API TKZPlayback *InitPlayback(TVOObjt *display);
/* Removes the bus handlers, destroys the players and frees the object. */
KZ_API void DeinitPlayback(TKZPlayback *obj);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PLAYBACK_H */
