/* The home screen's, the ADAS overlay's and the app-connection overlay's
 * objects by name, and their state back to the start (tests, benchmark). */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names: "screen", "status", "rec_label", "unrec_label", "wifi_close",
 * "wifi_open", "rear", "gps", "limit0".."limit3", "parking", "mic_on",
 * "mic_off", "temp", "rec_icon", "clock", "time_warn", "tip", "tip_label",
 * "edog", "edog_sign", "edog_speed", "edog_distance", "urgent", "keybar",
 * "notice_parking", "notice_timelapse", "notice_movedetect",
 * "notice_shutdown", "poweroff", "album_tip", "album_tip_back",
 * "album_tip_ok"; NULL for any other name or before ui_home_widget. */
lv_obj_t *home_part(const char *name);
/* "screen", "left", "right", "fcws". */
lv_obj_t *adas_part(const char *name);
/* "confirm", "recording", "notrec", "stoprec", "reject", "accept", and
 * "<page>_label" for the label of each page. */
lv_obj_t *app_part(const char *name);

/* The time-out of an emergency recording is running. */
int home_urgent_running(void);
/* The microphone state the home screen shows (1 on). */
int home_mic_state(void);

void ui_home_reset(void);
void ui_adas_reset(void);
void ui_app_connect_reset(void);

#ifdef __cplusplus
}
#endif
