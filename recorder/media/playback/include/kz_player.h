/*
 * File player (log tag "Player"): plays one recording or shows one photo at
 * a time. A recording's packets come from the stream parser; video goes to
 * the video decoder channel (and, for a picture wider than high, through
 * image-processing group 2, which turns it to 540 x 960 for the upright
 * screen), audio to an audio decoder channel and the speaker output. A photo
 * (".jpg" or ".jpeg") is decoded once. Decoded pictures (media frames of
 * type 4) leave through the owner's frame sink.
 *
 * Status: 0 idle, 1 playing, 2 paused, 3 stopped. Every change calls the
 * status callback; a change to 1 first calls the start callback with the
 * total playing time, a change to 3 then calls the stop callback. A video
 * that reaches its end without one picture from the decoder is reported as
 * 4 (failed) instead of 3.
 */
#ifndef KZ_PLAYER_H
#define KZ_PLAYER_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLAYER_STATUS_IDLE = 0,
    PLAYER_STATUS_PLAYING = 1,
    PLAYER_STATUS_PAUSED = 2,
    PLAYER_STATUS_STOPPED = 3,
    /* reported (never stored) when a video played to its end without a
     * single decoded picture; the player is then stopped */
    PLAYER_STATUS_FAILED = 4,
};

/* Longest path the player takes (characters, without the terminator). */
#define PLAYER_PATH_MAX 255
/* Largest photo file the decoder's stream buffer takes (1920 x 1080 x 3 / 2). */
#define PLAYER_IMAGE_MAX 3110400u

typedef void (*PlayerStartFn)(uint32_t total, void *ctx);
typedef void (*PlayerStopFn)(uint32_t value, void *ctx);
typedef void (*PlayerStepFn)(uint32_t step, uint32_t total, void *ctx);
typedef void (*PlayerStatusFn)(uint32_t status, void *ctx);

/* The owner's callbacks, in this order, and their context. */
typedef struct PlayerCallbacks {
    PlayerStartFn pfnStart;
    PlayerStopFn pfnStop;
    PlayerStepFn pfnStep;
    PlayerStatusFn pfnStatus;
    MFSinkCallback pfnFrame;
    void *pCtx;
} PlayerCallbacks;

typedef struct KZPlayer KZPlayer;

/* The player with its decoder channel and parser, or NULL. */
KZ_API KZPlayer *CreatePlayer(const PlayerCallbacks *cb);
KZ_API void DestroyPlayer(KZPlayer *player);
/* Stops what plays, then starts the file at device path `path`: 1, or 0
 * with the player stopped. */
KZ_API int StartPlayer(KZPlayer *player, const char *path);
KZ_API void StopPlayer(KZPlayer *player);
KZ_API void PausePlayer(KZPlayer *player);
KZ_API void ResumePlayer(KZPlayer *player);
/* The status (PLAYER_STATUS_*), 0 for NULL. */
KZ_API uint32_t GetPlayerStatus(KZPlayer *player);
/* 1 when the path names a photo (extension "jpg" or "jpeg", any case). */
KZ_API int IsPhotoPath(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PLAYER_H */
