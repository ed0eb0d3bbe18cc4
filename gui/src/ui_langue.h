/* Language tables: the fifteen languages, their files and markers, look-up by key. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UI_LANG_COUNT 15
#define UI_LANG_MARKER_DIR "/opt/data"

extern const char *const ui_lang_locales[UI_LANG_COUNT];

int find_lang(void);
void ui_select_language(int index);
const char *lang(const char *key);
void ui_clean_language(void);
int ui_get_language(void);
int ui_get_prev_language(void);
char *read_langua_json(int index);
/* Back to the state at start (tests). */
void ui_langue_reset(void);

#ifdef __cplusplus
}
#endif
