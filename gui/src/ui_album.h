/* The album's exported operations beyond ui_screens.h, and its test view. */
#pragma once

#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UI_ALBUM_THUMB_W 300
#define UI_ALBUM_THUMB_H 200
#define UI_ALBUM_THUMB_BYTES (UI_ALBUM_THUMB_W * UI_ALBUM_THUMB_H * 4)
#define UI_ALBUM_SLOTS 3
#define UI_ALBUM_TABS 5

/* One shown file of the list page. */
typedef struct album_item {
    int32_t time;
    char file_name[128];
    char delete_name[128];
    char kind[16];
    char camera[16];
} album_item;

/* The first frame of the file at `path` (a path of this host, already
 * root-prefixed), scaled to 300 x 200 BGRA into `out` (240,000 bytes).
 * 0 or more on success, -1 on failure. */
int getVideoFirstFrame(const char *path, uint8_t *out, const char *kind, const char *camera);
/* Marks a playback started by the factory test screens as asked for. */
void inFactoryPlayBack_SetStatus(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

/* Test view. */
struct ui_album_state {
    uint8_t album_status;
    int32_t last_option;
    int32_t cur_page;
    uint32_t file_sum;
    int32_t focus_index;
    uint8_t focus_last;
    uint8_t is_photo_tab;
    int32_t play_status;
    uint8_t play_waiting;
    std::string play_camera; /* "", "front" or "rear" */
    uint8_t del_from_error;
};
ui_album_state ui_album_get_state();
const album_item *ui_album_item_at(int slot);
/* The focused list slot, -1 when none. */
int ui_album_focused_slot();
/* Pages "category", "list", "video_empty", "photo_empty", "error", "play",
 * "delete"; parts "thumb0".."thumb2", "rear0".."rear2", "tab0".."tab4",
 * "list_title", "list_index", "list_time", "tab_page", "cat_title",
 * "delete_ok", "bar", "elapsed", "total", "play_keys", "list_keys",
 * "delete_label", "error_label". */
lv_obj_t *ui_album_part(const char *name);
const lv_img_dsc_t *ui_album_thumb_dsc(int slot);
uint8_t *ui_album_thumb_buf(int slot);
/* Whether a filter graph is held between decodes. */
bool ui_album_graph_held();
/* Sets the album's state fields (tests start a case from a chosen state). */
void ui_album_set_paging(int32_t cur_page, uint32_t file_sum, int32_t focus_index);
void ui_album_set_play_camera(const char *camera);
/* Back to the state at start (tests). */
void ui_album_reset();
#endif
