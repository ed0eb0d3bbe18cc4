/*
 * Operations of the screens that the core (start-up, dispatcher, settings)
 * calls: home, ADAS overlay, app connection, first-run guide, SD-card,
 * speed-camera update, factory, album, playback and settings screens.
 */
#pragma once

#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes no argument, so a callback has to find its context in globals. */
typedef void (*ui_action_cb_t)(void);

/* screens */
void ui_guide_widget(void);
/* Builds the card pages and keeps pointers to them. Until it has run, the card operations still
   play prompts, send messages and change state, but load no page. Call sdcard_update_langue
   afterwards to fill in the texts. */
void ui_sdcard_widget(void);
void ui_edog_update_widget(void);
void ui_adas_widget(void);
void ui_home_widget(void);
void ui_album_widget(void);
void ui_setting_widget(void);
void ui_app_connect_widget(void);
void ui_factory_widget(int variant);
void ui_album_del(void);

/* re-labelling */
void guide_langue_update(void);
void setting_system_langue_update(int guide);
void setting_video_langue_update(void);
void set_main_langue_update(void);
void album_langue_update(void);
/* Needs a language table from ui_select_language: a key that is not found blanks its label. It
   also puts the shared question and warning labels back to their default texts, whichever report
   set them last. */
void sdcard_update_langue(void);
void home_langue_update(void);
void app_connect_update(void);

/* navigation */
void home_show(void);
void album_show(void);
void setting_show(void);
void home_to_album(ui_action_cb_t cb);
void home_to_setting(ui_action_cb_t cb);
/* The interim version stores the callback and does not call it. */
void album_to_home(ui_action_cb_t cb);
void setting_system_language_show(void);
lv_obj_t *get_home_parent_obj(void);
lv_obj_t *get_parking_parent_obj(void);
/* Null until ui_sdcard_widget has run. */
lv_obj_t *get_sd_remove_page_obj(void);
/* The interim version returns null, so callers must allow for that. */
lv_obj_t *get_back_play_ptr(void);

/* home screen */
void home_filming_state(int on);
int home_get_filming_state(void);
void home_record_stop(void);
void home_wifi_status_update(int on);
void home_gps_locating(void);
void home_gps_none(void);
void home_speed_limit(int index);
void home_edog_ctrl_show(const uint8_t *record32);
void home_edog_warning_set(uint32_t speed, uint32_t limit, uint32_t distance);
void home_edog_warning_hide(void);
void home_camera_backup_connect(void);
void home_camera_backup_disconnect(void);
void camera_backup_alway_connect(void);
void home_init_camera_backup_connect(void);
void home_audiao_icon_show(void);
void home_audiao_icon_hide(void);
void home_sound_icon_update(int on);
void parking_open(void);
void parking_close(void);
void hide_time_tip(int hide);
void urgent_video_start(void);
void urgent_video_step(const char *text);
void urgent_video_stop(void);
void home_to_album_tip_hide(void);
void home_show_timelapse_shutdown_tip(int flag);
void home_show_parking_tip(int flag);
void home_show_enter_parking_tip(void);
void home_show_enter_shutdown_tip(void);
void home_show_enter_timeLapse_tip(void);
void home_show_enter_moveDetect_tip(void);
void shutdown_logo_show(void);
void set_guide_show_ack(int v);

/* ADAS overlay */
void adas_ldws_warn(int value);
void adas_fcws_warn(int value);
void adas_stop_go_warn(int value);

/* app connection */
void app_confirm_show(void);
void app_connect_exit(void);
void app_connect_rec_show(int flag);
void app_connect_notrec_show(void);
void app_connect_stoprec_show(void);
void hide_app_connect_UI(void);
void app_set_heart(int value);
int get_app_cur_status(void);

/* first-run guide, factory reset, time */
uint8_t factory_get_status(void);
/* While the status is nonzero, sdcard_insert stops right after recording its call: no message goes
   out and the card state stays. */
void factory_set_status(uint8_t v);
uint8_t is_first_boot(void);
void factory_reset_sucess(void);
void factory_reset_fail(void);
void reset_system_time(void);
void set_user_def_time(int value);
int need_show_def_time_warn(void);
/* 0, or -1 when the clock could not be set. */
int set_system_time(void);
void setting_system_time_show(void);
void setting_factory_reset(void);
/* Second declaration of the function listed with the home screen; C accepts it because the
   signatures agree, so a change of signature must be made in both places. */
void hide_time_tip(int flag);
void setting_system_show(void);

/* SD card */
int get_sdcar_cur_status(void);
/* The card code writes 0 or 1. A nonzero value makes the next sdcard_insert return to the home
   screen. */
void set_sdcar_cur_status(int v);
/* Call it when the storage side reports the end of a format. It runs the bar to 100 but does not
   load the success page itself; that follows when the bar is drawn full. */
void sdcard_format_sucess(void);
/* Has no effect beyond its record once sdcard_removed_play has run, until ui_sdcard_reset. */
void sdcard_insert(void);
/* Loads the no-card page and sets the card state to 1. */
void sdcard_none(void);
/* Only asks the question; setting_sdcard_format starts the work. */
void sdcard_format(void);
/* Starts the format: sends the request to md_storage, shows the progress page and sets the card
   state to 1. The format button on the question page calls it as well. */
void setting_sdcard_format(void);
/* Uses the warning page with its back button visible and sets the card state to 1. */
void sdcard_format_fail(void);
/* Uses the warning page with its back button hidden, so the page itself offers no way out; the
   state becomes 1. The low-class and low-capacity reports behave alike. */
void sdcard_damage(void);
void sdcard_low_class(void);
void sdcard_low_capacity(void);
/* The one warning that leaves the card state at 0; its back button is shown. */
void sdcard_slow(void);
/* Shares the question page and its format button with sdcard_format; only the prompt and the label
   differ. */
void sdcard_exist_other_file(void);
/* Plays nothing, loads no page and keeps the card state; the call is only recorded. */
void sdcard_detected_upgrade_package(void);
/* Also sets a flag that outlives later card reports. */
void sdcard_removed_play(void);

/* speed-camera update */
void edog_update_start(void);
void edog_update_sucess(void);
void edog_update_fail(void);

/* factory tests */
void gpstest_show(void);
void gps_teststatus_update(const char *text);
void handle_gpsinfo(const uint8_t *record, uint32_t length);
void mmitest_show(void);
void mmi_test_update(const char *text);

/* album and playback */
int get_album_cur_status(void);
void set_album_cur_status(int v);
int get_playback_cur_status(void);
/* Sets the album status back to 0 without changing the screen in the interim version. */
void set_album_to_home(void);
/* The interim version reads the payload up to its zero byte and uses the length only as a number
   in the record, so the text must be zero-terminated. The three playback calls that take a payload
   follow the same rule. */
void dispaly_thumbnail_list(const char *payload, uint32_t length);
void playback_video_del(const char *payload, uint32_t length);
void playback_video_status(const char *payload, uint32_t length);
void playback_video_step(const char *payload, uint32_t length);
void playback_video_reset(void);

/* settings pages */
void system_wifi_select(int on);
void system_wifi_autostart_select(int flag);
void system_audio_status_select(int flag);
void system_screen_off_time_select(int v);
void system_speaker_volume_select(int v);
void system_parking_off_select(int v);
void system_langue_select(int v);
void system_datetime_format_select(int v);
void system_speed_limit_select(int v);
void system_speed_unit_select(int v);
void system_audio_alert_select(int v);
void system_time_format_select(int v);
const char *setting_date_format(void);
void video_emergency_select(int v);
void video_parking_mode_select(int v);
void video_time_lapse_select(int v);
void video_move_detect_select(int v);
void video_adas_ldws_select(int flag);
void video_adas_fcws_select(int flag);
void video_adas_stopgo_select(int flag);
void video_record_time_select(int v);
void video_resolution_select(int v);
void video_flicker_select(int v);
void video_speed_lola_select(int v);
void set_user_time_lapse(int v);
void set_user_move_detect(int v);
void set_user_parking(int v);
void set_user_park_shutdown(int v);
int get_user_audio_alert(void);
int get_cur_parking_mod(void);
int get_cur_time_lapse(void);
void set_parking_timeLapse_status(int v);
void set_park_shutdown_status(int v);
void setting_system_wifi_update(const char *name, const char *password);

/* settings menu and lists */
void setting_list_return(void);
void setting_show_updata(void);
void about_return(void);
void bis_logo_return(void);
void rcm_logo_return(void);
void setting_video_create(void);
void setting_video_show(void);
void setting_video_select_item(int row, const char *text);
int get_cur_move_detect(void);
int get_user_parking(void);
int get_user_time_lapse(void);
int get_user_move_detect(void);
void setting_system_create(void);
void setting_system_select_item(int row, const char *text);
void setting_speed_unit_show(void);
void set_time_format(int v);
int get_time_format(void);
int get_user_park_shutdown(void);

#ifdef __cplusplus
}
#endif
