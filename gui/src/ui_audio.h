/* Voice prompts: the recorder plays them on message 217 with the file's path. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UI_SOUND_DIR "/opt/dashcam/sounds"

extern const char *const ui_voice_names[15];

void audio_play(const char *name);
void audio_play_ack(const char *name, uint32_t ack);
void audio_play_public(const char *name);
void __audio_play__(const char *name, uint32_t ack);
/* The path a prompt plays from (what __audio_play__ sends). */
void ui_prompt_path(const char *name, char *out, int size);

#ifdef __cplusplus
}
#endif
