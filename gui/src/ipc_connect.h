/*
 * The interface's link to the recorder: the connection as module "md_ui",
 * the send wrappers, the receive callback and the queue that hands received
 * messages to the main thread, the dispatcher with its first-run gate, the
 * key relay and the rear-camera reports.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UI_MODULE_NAME "md_ui"
#define UI_PAIR_URL "ipc:///tmp/pair1.ipc"
#define UI_FACTORY_MODE_FILE "/mnt/sd/OTV_FACTORY_MODE.txt"
#define UI_ACK_NONE 0xFFFFFFFFu

/* A received message: a private copy of the payload with one zero byte
 * after it (NULL when none came), and the frame's length, which several ids
 * use as a small number when no payload came. */
typedef struct ui_msg_t {
    uint32_t id;
    char *payload;
    uint32_t length;
} ui_msg_t;

void ipc_connection(void);
void ipc_disconnect(void);
int ipc_send_data(const char *des, uint32_t id, const void *data, int len);
int ipc_send_data_ack(const char *des, uint32_t id, const void *data, int len, uint32_t ack);
int ipc_send_ctrl(const char *des, uint32_t id);
int ipc_send_ctrl_ack(const char *des, uint32_t id, uint32_t ack);
int ipc_receive(const char *src, const char *des, uint32_t id, void *data, int len);

void init_msgqueue(void);
void deinit_msgqueue(void);
int post_msg(ui_msg_t *msg);
/* Handles at most one queued message; 1 when one was handled. */
int proc_postmsg(void);
/* Messages waiting. */
int msgqueue_size(void);
/* Waits up to ms (platform time) for a message to arrive. */
void msgqueue_wait(uint32_t ms);
void send_onemsg(ui_msg_t *msg);
void message_handling(uint32_t id, const char *payload, uint32_t length);

// The oldest key pressed and not yet read (0 back ... 3 confirm), or -1.
int8_t button_get_pressed_id(void);
void button_set_switch(int on);
void OtvCleanPannel(void);

void check_real_cam_connect(int show);
void set_sql_camera_backup(int connected);
void handle_acc_status(const char *text);
/* The stored "camera.backup.status" against the current rear-camera state. */
void rear_cam_reconcile(int stored);

void Otv_SetTimeLapseMode(int32_t value);
int32_t Otv_IsTimeLapseMode(void);
int32_t Otv_GetRecStatus(void);
uint8_t Otv_GetRecDBStatus(void);

/* Link state read by the settings and the tests. */
int32_t ui_rear_cam_current(void);
void ui_set_rear_cam_current(int32_t v);
int8_t ui_rear_cam_pending(void);
uint8_t ui_audio_alert_seen(void);
void ui_set_audio_alert_seen(uint8_t v);
/* Back to the state at start (tests). */
void ui_link_reset(void);

#ifdef __cplusplus
}
#endif
