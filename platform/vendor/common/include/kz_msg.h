/*
 * The module IPC message library: module messages between processes over a
 * nanomsg pair socket (the recorder binds "ipc:///tmp/pair1.ipc", the
 * on-screen interface connects to it).
 *
 * A frame carries source, destination, id, acknowledgement id and length
 * apart from the payload: several messages carry a number in the length and
 * no payload. A frame whose payload is neither empty nor exactly `len` bytes,
 * or that is shorter than its head, is dropped with a log.
 *
 * A payload holds at most 51,199 bytes (MSG_PAYLOAD_MAX): msg_write refuses
 * more, and the transport drops a larger frame from the peer before it is
 * received (the link breaks, is made again, and the break is logged).
 */
#ifndef KZ_MSG_H
#define KZ_MSG_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_NAME_MAX 64          /* module names: at most 63 characters */
#define MSG_ACK_NONE 0xFFFFFFFFu /* acknowledgement id: none */
#define MSG_PAYLOAD_MAX 51199    /* payload bytes of one message at most */

/* Server side (recorder): all six values of every incoming message. The
 * payload pointer is NULL when the frame had no payload bytes. */
typedef int (*msg_server_cb)(const char *src, const char *des, uint32_t id, void *data, int len,
                             uint32_t ack);
/* Client side (on-screen interface): source, destination, id, payload, length. */
typedef int (*msg_client_cb)(const char *src, const char *des, uint32_t id, void *data, int len);

/* Binds the endpoint ("ipc://" addresses are put under the root). 0 or more
 * on success, negative on failure. */
KZ_API int msg_init_server(const char *url, msg_server_cb cb);
/* Connects to the endpoint. 0 or more on success, negative on failure. */
KZ_API int msg_init_client(const char *url, msg_client_cb cb);
/* Starts the receive thread, which calls the callback for each message. */
KZ_API int msg_run(void);
/* Sends one message (acknowledgement id: none). 0 or more on success.
 * `data` may be NULL: the frame then carries `len` without payload bytes. */
KZ_API int msg_write(const char *src, const char *des, uint32_t id, const void *data, int len);
KZ_API int msg_write_ack(const char *src, const char *des, uint32_t id, const void *data, int len,
                         uint32_t ack);
/* Stops the receive thread and closes the socket. */
KZ_API int msg_uninit(void);

/* The frame head on the wire (little-endian host order, packed). */
typedef struct msg_frame_head {
    uint32_t magic; /* MSG_FRAME_MAGIC */
    char src[MSG_NAME_MAX];
    char des[MSG_NAME_MAX];
    uint32_t id;
    uint32_t ack;
    int32_t len;
} msg_frame_head;
#define MSG_FRAME_MAGIC 0x4B5A4D53u /* "SMZK" */

/* Parses one received frame. Returns 0 and fills the pointers (payload NULL
 * when none) when the frame is well formed, -1 otherwise. */
KZ_API int msg_parse_frame(const void *buf, int size, const msg_frame_head **head, const void **payload);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MSG_H */
