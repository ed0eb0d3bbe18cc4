/*
 * The companion-link device layer: the device interface IDrv, its base
 * CBaseDrv with the listener thread, the SDIO classes and their factory.
 * One source set built for each library variant (KZ_LINK_CHANNEL 0: the
 * downloader's, types CHANNEL_DUMMY and CHANNEL_SDIO; 1: the channel's,
 * CHANNEL_SDIO_MASTER and CHANNEL_SDIO_SLAVE).
 *
 * All device access goes through the device seam (kz_dev_*), which puts the
 * root in front of the path; sleeps are platform time.
 */
#ifndef KZ_LINK_DRV_H
#define KZ_LINK_DRV_H

#include "kz_link_log.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <sys/types.h>

#if KZ_LINK_CHANNEL
typedef enum { CHANNEL_SDIO_MASTER = 0, CHANNEL_SDIO_SLAVE = 1 } CHANNEL_TYPE_E;
#else
typedef enum { CHANNEL_DUMMY = 0, CHANNEL_SDIO = 1 } CHANNEL_TYPE_E;
#endif
static_assert(sizeof(CHANNEL_TYPE_E) == 4, "a 32-bit type word");

/* The device a driver opens: for the SDIO types pDevice is the path text
 * (kept alive by the caller while the device is open); for the dummy a
 * 32-bit mode word stored as a pointer-sized integer. Never leaves the
 * process. */
typedef struct {
    CHANNEL_TYPE_E eType;
    void *pDevice;
} CHANNEL_ATTRIBUTE_T;
static_assert(sizeof(CHANNEL_ATTRIBUTE_T) == 2 * sizeof(void *), "a pointer after a 32-bit word");

enum { DRV_EVENT_NOTIFY = 1, DRV_EVENT_PANIC = 2 };
enum { LISTEN_RUNNING = 0, LISTEN_STOP = 1, LISTEN_EXITED = 2 };

class IDrvObserver {
public:
    virtual ~IDrvObserver() {}
    virtual void OnDrvEvent(unsigned event, unsigned arg) = 0;
    /* A block received on the slave side; -1 ends the listener. */
    virtual int OnDataProc(uint8_t *buf, unsigned len, uint32_t *writeAllowed) = 0;
};

class IDrv {
public:
    virtual ~IDrv() {}
    virtual void SetObserver(IDrvObserver *observer) = 0;
    virtual int Open(const CHANNEL_ATTRIBUTE_T &attr) = 0;
    virtual int Close() = 0;
    virtual int Write(uint8_t *buf, unsigned len, unsigned timeout) = 0;
    virtual int Read(uint8_t *buf, unsigned len, unsigned timeout) = 0;
    virtual int IoCtl(unsigned op, unsigned *arg) = 0;
    virtual int SetProperty(unsigned index, unsigned size, void *value) = 0;
    virtual int GetProperty(unsigned index, unsigned size, void *out) = 0;
    virtual void Listening() = 0;
};

class CBaseDrv : public IDrv {
public:
    void SetObserver(IDrvObserver *observer) override { m_pObserver = observer; }
    int SetProperty(unsigned index, unsigned size, void *value) override { return -1; }
    int GetProperty(unsigned index, unsigned size, void *out) override;
    void Listening() override { SetListenState(LISTEN_EXITED); }

    int StartListen();
    void StopListen();
    int GetListenState() const { return m_listenState.load(std::memory_order_seq_cst); }

protected:
    void SetListenState(int state) { m_listenState.store(state, std::memory_order_seq_cst); }

    IDrvObserver *m_pObserver = nullptr;
    std::thread m_listener;
    std::atomic<int32_t> m_listenState{LISTEN_EXITED};
    CHANNEL_ATTRIBUTE_T m_attr = {};
};

/* Operation indices of IoCtl. */
enum {
    SDIO_OP_READ_WAIT = 0,
    SDIO_OP_POWER_EN = 1,
    SDIO_OP_CLK19M2 = 2,
    SDIO_OP_RESET_ISP = 3,
    SDIO_OP_WAKEUP_ISP = 4,
    SDIO_OP_REPORT_STAT = 5,
    SDIO_OP_SLEEP_STATUS = 6,
    SDIO_OP_SYNC_DL = 7,
    SDIO_OP_SDIO_CHECK = 8,
    SDIO_OP_TIMEOUT_SET = 9,
    SDIO_OP_TURN_DEBUG = 10,
    SDIO_OP_ENABLE_SDIO_IO = 11,
    SDIO_OP_CLEAR_GPIO_IRQ = 12,
    SDIO_OP_GPIO_SET = 13,
    SDIO_OP_SDIO_INIT = 14,
};

/* The request and logged name of a host-side operation; false for one
 * outside this variant's table (13 always, 14 in the downloader). */
bool KzSdioHostOp(unsigned op, unsigned long *request, const char **name);

/* The host side of the SDIO link: CSDIO in the downloader, CSDIO_M in the
 * channel library (the same class apart from its type and status decode). */
#if KZ_LINK_CHANNEL
#define KZ_SDIO_HOST_CLASS CSDIO_M
#define KZ_SDIO_HOST_TYPE CHANNEL_SDIO_MASTER
#else
#define KZ_SDIO_HOST_CLASS CSDIO
#define KZ_SDIO_HOST_TYPE CHANNEL_SDIO
#endif

class KZ_SDIO_HOST_CLASS : public CBaseDrv {
public:
    ~KZ_SDIO_HOST_CLASS() override {}
    int Open(const CHANNEL_ATTRIBUTE_T &attr) override;
    int Close() override;
    int Write(uint8_t *buf, unsigned len, unsigned timeout) override;
    int Read(uint8_t *buf, unsigned len, unsigned timeout) override;
    int IoCtl(unsigned op, unsigned *arg) override;
    void Listening() override;

    int m_fd = -1;
};

#if KZ_LINK_CHANNEL
/* The companion chip's side: a blocking read of its SDIO device returns one
 * block from the host, a write presents one reply (once per block, from the
 * listener thread), op 13 raises the notify line. */
class CSDIO_S : public CBaseDrv {
public:
    ~CSDIO_S() override {}
    int Open(const CHANNEL_ATTRIBUTE_T &attr) override;
    int Close() override;
    int Write(uint8_t *buf, unsigned len, unsigned timeout) override;
    int Read(uint8_t *buf, unsigned len, unsigned timeout) override;
    int IoCtl(unsigned op, unsigned *arg) override;
    void Listening() override;

    std::atomic<pid_t> m_listenerTid{-1};
    int m_fd = -1;
    uint8_t m_recvBuf[65536];
    uint32_t m_writeAllowed = 0;
    std::mutex m_lock;
};
#endif

class CDrvFactory {
public:
    /* Null for an unknown type or when memory is short. */
    static IDrv *CreateObject(CHANNEL_TYPE_E type);
    static void DestoryObject(IDrv *&drv);
};

#endif /* KZ_LINK_DRV_H */
