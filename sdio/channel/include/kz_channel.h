/*
 * libkz_channel: a packet channel over the SDIO link between the host SoC
 * (the master) and the companion chip (the slave).
 *
 * One channel object per process, shared by every user of the library:
 * each successful Init adds a user, each DeInit removes one, and the last
 * DeInit tears the channel down. The first Init fixes the role; a master
 * and a slave cannot live in one process.
 *
 * Master: KZ_Channel_Master_SendAndRecv sends a command with its data and
 * receives the slave's answer (data of any length: long data travels in
 * pieces). The slave's notifications reach the notify callbacks.
 * Slave: every command from the master reaches the message callbacks; the
 * answer is written from inside the callback with KZ_Channel_Slave_WriteData
 * (once per command). KZ_Channel_Slave_Notify queues a notification for the
 * master from any thread.
 *
 * Callbacks run on the library's own threads. They may call the exported
 * functions, except a DeInit: calling KZ_Channel_Master_DeInit or
 * KZ_Channel_Slave_DeInit from inside a callback is not allowed (the
 * tear-down waits for the thread that runs the callback).
 *
 * The log: "channel_master.log" or "channel_slave.log" in the current
 * directory, at the level of the environment variable CHANNEL_LOG_level
 * (0 to 6; 7 and above or negative: no log) or, when it is not set, of the
 * record's log_level; every line is echoed on standard output.
 */
#ifndef KZ_CHANNEL_H
#define KZ_CHANNEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KZ_CHANNEL_API __attribute__((visibility("default")))
#else
#define KZ_CHANNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The Init record: only these two fields are read. */
typedef struct {
    char device_path[256]; /* the channel device, NUL-terminated */
    uint32_t log_level;    /* used when CHANNEL_LOG_level is not set */
} KZ_CHANNEL_ATTR_T;

#ifdef __cplusplus
static_assert(sizeof(KZ_CHANNEL_ATTR_T) == 260, "KZ_CHANNEL_ATTR_T is 260 bytes");
static_assert(offsetof(KZ_CHANNEL_ATTR_T, log_level) == 256, "log_level follows the path");
#else
_Static_assert(sizeof(KZ_CHANNEL_ATTR_T) == 260, "KZ_CHANNEL_ATTR_T is 260 bytes");
_Static_assert(offsetof(KZ_CHANNEL_ATTR_T, log_level) == 256, "log_level follows the path");
#endif

/* Master: one notification of the slave (its id and data). The return value
 * is ignored. */
typedef int (*KZ_CHANNEL_NOTIFY_CALLBACK)(uint32_t event, void *data, uint32_t len, void *user);
/* Slave: one command of the master with its data. The return value is
 * ignored. */
typedef int (*KZ_CHANNEL_RECV_CALLBACK)(uint8_t cmd, uint8_t sub, void *data, uint32_t len, void *user);

/* Result codes. */
#define KZ_CHANNEL_OK 0x00000000u
#define KZ_CHANNEL_ERR_NULL_PTR 0x800E0101u      /* a required pointer is null */
#define KZ_CHANNEL_ERR_NOT_INIT 0x800E0102u      /* no channel object */
#define KZ_CHANNEL_ERR_NO_MEM 0x800E0104u        /* the channel object could not be made */
#define KZ_CHANNEL_ERR_TIMEOUT 0x800E0105u       /* no reply within 10 seconds */
#define KZ_CHANNEL_ERR_RESERVED_CMD 0x800E0106u  /* command 0 belongs to the channel */
#define KZ_CHANNEL_ERR_SLAVE_STATUS 0x800E0107u  /* the slave refused a long-transfer step */
#define KZ_CHANNEL_ERR_CB_EXISTS 0x800E0108u     /* the callback is already registered */
#define KZ_CHANNEL_ERR_INIT 0x800E010Cu          /* channel initialisation failed */
#define KZ_CHANNEL_ERR_NOT_OPEN 0x800E010Du      /* the device is not open */
#define KZ_CHANNEL_ERR_MAKE_PKG 0x800E010Eu      /* a package could not be made */
#define KZ_CHANNEL_ERR_IO 0x800E010Fu            /* a device write or read failed or was short */
#define KZ_CHANNEL_ERR_BAD_REPLY 0x800E0110u     /* no valid reply to the request */
#define KZ_CHANNEL_ERR_BUF_SMALL 0x800E0111u     /* the receive buffer is too small */
#define KZ_CHANNEL_ERR_LOW_POWER 0x800E0112u     /* low-power mode refused or not reached */
#define KZ_CHANNEL_ERR_NOT_READY 0x800E0113u     /* the slave did not become ready */
#define KZ_CHANNEL_ERR_READ_WAIT 0x800E011Bu     /* the read-wait or the SDIO initialisation failed */
#define KZ_CHANNEL_ERR_STATE 0x800E011Du         /* the channel state forbids the exchange */
#define KZ_CHANNEL_ERR_PRESENCE 0x800E0120u      /* the device was never present */
#define KZ_CHANNEL_ERR_DEV_LOW_POWER 0x800D0112u /* the device did not reach low power in time */
#define KZ_CHANNEL_ERR_DEV_CLOCK 0x800D011Fu     /* the chip clock did not switch off */

/* Init: a new user of the channel (the callback, when given, is added to
 * the list). 0, KZ_CHANNEL_ERR_NULL_PTR, _NO_MEM, _CB_EXISTS or _INIT. */
KZ_CHANNEL_API uint32_t KZ_Channel_Master_Init(const KZ_CHANNEL_ATTR_T *pInfo, KZ_CHANNEL_NOTIFY_CALLBACK callback,
                                               void *user);
KZ_CHANNEL_API uint32_t KZ_Channel_Slave_Init(const KZ_CHANNEL_ATTR_T *pInfo, KZ_CHANNEL_RECV_CALLBACK callback,
                                              void *user);
/* One user fewer; the last one tears the channel down. 0 or
 * KZ_CHANNEL_ERR_NOT_INIT. Not from inside a callback. */
KZ_CHANNEL_API uint32_t KZ_Channel_Master_DeInit(void);
KZ_CHANNEL_API uint32_t KZ_Channel_Slave_DeInit(void);
/* Sends cmd/sub (cmd 1 to 255) with sendLen bytes and receives the answer
 * into recv (recvSize bytes). With recvSize up to 65,520 *recvLen (may be
 * null) becomes the answer's length; with a larger recvSize each piece's
 * length is added to it, so set it to 0 first. */
KZ_CHANNEL_API uint32_t KZ_Channel_Master_SendAndRecv(uint8_t cmd, uint8_t sub, const void *send, uint32_t sendLen,
                                                      void *recv, uint32_t recvSize, uint32_t *recvLen);
/* The answer to the command being handled, from inside the message
 * callback, once per command. */
KZ_CHANNEL_API uint32_t KZ_Channel_Slave_WriteData(uint8_t cmd, uint8_t sub, const void *data, uint32_t len);
/* Queues a notification (the event id and len bytes of data) for the
 * master and raises the notify line; from any thread. 0 also when the event
 * had to be dropped; KZ_CHANNEL_ERR_NULL_PTR or _NOT_INIT. */
KZ_CHANNEL_API uint32_t KZ_Channel_Slave_Notify(uint32_t event, const void *data, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CHANNEL_H */
