// Voice prompts: the path of a prompt by language and alert setting, sent
// to the recorder's media module as message 217.
#include "ui_audio.h"

#include <cstdio>
#include <cstring>

#include "ipc_connect.h"
#include "lvgl.h"
#include "ui_langue.h"
#include "ui_screens.h"

// Indexed by the number ui_get_language returns, so the order is fixed: 0 is "english" and 5 is
// "cn". ui_prompt_path accepts 0 to 14.
const char *const ui_voice_names[15] = {
    "english", "spanish", "russian", "french", "arab",    "cn",       "polish",   "portuguese",
    "german",  "italian", "dutch",   "czech",  "turkish", "romanian", "hungarian",
};

extern "C" {

// The first matching case wins. With language 0 and alert 0 a prompt comes from the english
// folder; otherwise a name containing "card" becomes audo_card_error.aac, except
// audo_card_format_done.aac, and the rest play from the sound folder itself.
void ui_prompt_path(const char *name, char *out, int size)
{
    if (!out || size < 1)
        return;
    // Cleared before the name check, so a null name leaves an empty path, which __audio_play__
    // takes as nothing to send.
    memset(out, 0, size_t(size));
    if (!name)
        return;
    int li = ui_get_language();
    const char *voice = (li >= 0 && li < 15) ? ui_voice_names[li] : "";
    // only a voice whose name is contained in "english" has its own folder
    bool own = *voice && strstr("english", voice) != nullptr;
    // Tested first, so neither language nor alert setting changes the power-off prompt.
    if (strstr(name, "audo_power_off.aac"))
        snprintf(out, size_t(size), UI_SOUND_DIR "/%s", name);
    else if (own && get_user_audio_alert() == 0)
        snprintf(out, size_t(size), UI_SOUND_DIR "/%s/%s", "english", name);
    else if (strstr(name, "card") && !strstr(name, "audo_card_format_done.aac"))
        snprintf(out, size_t(size), UI_SOUND_DIR "/audo_card_error.aac");
    else
        snprintf(out, size_t(size), UI_SOUND_DIR "/%s", name);
}

void __audio_play__(const char *name, uint32_t ack)
{
    char path[128];
    ui_prompt_path(name, path, sizeof path);
    if (!path[0])
        return;
    ipc_send_data_ack("md_media", 217, path, int(strlen(path)), ack);
    LV_LOG_USER("FILE:%s", path);
}

void audio_play(const char *name) { __audio_play__(name, UI_ACK_NONE); }

void audio_play_ack(const char *name, uint32_t ack) { __audio_play__(name, ack); }

// Skips ui_prompt_path, so the name is used as given, with no language folder and no card
// substitution.
void audio_play_public(const char *name)
{
    if (!name)
        return;
    char path[128] = {0};
    snprintf(path, sizeof path, UI_SOUND_DIR "/%s", name);
    ipc_send_data("md_media", 217, path, int(strlen(path)));
    LV_LOG_USER("FILE:%s", path);
}

} // extern "C"
