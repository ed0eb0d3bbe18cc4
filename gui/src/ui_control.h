/*
 * The interface program's start-up, display and key drivers, main loop,
 * survey answer and stop; and its settings access over messages to the
 * configuration module "md_config".
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UI_SURVEY_URL "ipc:///tmp/survey.ipc"
#define UI_SURVEY_ANSWER "guiOk"
#define UI_DISP_HOR 376
#define UI_DISP_VER 960
#define UI_DRAW_BUF_PX (376 * 100)

/* ---- start-up and loop ---- */
uint8_t ui_loop_running(void);
void ui_set_running(uint8_t on);
uint8_t ui_msg_handle_stat(void);
void ui_set_msg_handle_stat(uint8_t v);

void ui_log_init(void);
void ui_log_print_cb(const char *buf);
void ui_dashcam_init(void);
void display_input_init(void);
void button_read_cb(lv_indev_drv_t *drv, lv_indev_data_t *data);
void ui_dashcam_run(void);
void ui_link_navigation(void);
/* 1 when the first-run query was sent. */
int init_quequery(void);
void ui_start_show(void);
void ui_update_langue(void);
void ui_dashcam_close(void);
void *daemon_ipc_client(void *arg);
void signal_cb(int sig);
/* Logs a signal the handler noted; returns it (0: none). */
int ui_take_signal(void);
/* One pass of the main loop; returns how long the loop may sleep (ms). */
uint32_t ui_loop_pass(void);
void ui_main_loop(void);
/* The whole program (main calls it). */
int ui_main(void);
/* Back to the state at start: first screen not chosen, loop clock unset (tests). */
void ui_control_reset(void);
/* The display and key device of the program (after display_input_init). */
lv_disp_t *ui_get_disp(void);
lv_indev_t *ui_get_indev(void);
extern const lv_point_t ui_button_points[4];

/* ---- settings access ---- */
extern const char *const ui_setting_names[33];
int sql_database_query(uint32_t id, const char *const *names, int count);
int sql_database_update(const char *name, int value);
int sql_database_update_str(const char *name, const char *text);
/* Writes the setting record into buf (size bytes, zeroed by the caller);
 * 1, or 0 when buf is NULL or the record does not fit. */
int make_config_json(char *buf, size_t size, const char *name, int value);
void config_status_change(const char *module, const char *name, int value);
void sql_config_response_unpack(uint32_t id, const char *text);
void sql_ui_update(uint32_t id, const char *text);
int get_sql_config_param(const char *text, const char *name);
void sql_setting_config_parse(const char *name, int value);
void sql_status_parse(const char *name, int value);

#ifdef __cplusplus
}
#endif
