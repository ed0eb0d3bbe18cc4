// The channel object: CBaseCmd (the slave's, and the base of the
// master's CChannelCmd) observes the SDIO driver, owns the packager, the
// master's dispatch engine, the buffers and queues of both roles and the
// registered callbacks.
#pragma once

#include "channel_dispatch.h"
#include "channel_pkg.h"
#include "channel_queue.h"
#include "channel_state.h"
#include "kz_channel.h"
#include "kz_link_drv.h"
#include "kz_root.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// One slot of the slave's event pool: an event id and its data.
struct _NOTIFY_EVENT {
    uint32_t idle;   // 1 free, 0 taken
    uint8_t *buffer; // u32 event id, then the data
    uint32_t size;   // bytes of the buffer in use
};

// Long data of the slave: sent by the master, or prepared for it.
struct _LONG_BUFFER_T {
    uint8_t *data;
    uint32_t size;
    uint32_t position; // bytes received, or read out
};

namespace kzch {

const uint32_t kPoolMax = 100;
const uint32_t kPoolInitial = 10;
const uint32_t kEventSlots = 60;
const uint32_t kNotifyQueueMax = 40;
// Event id and second word of the slave's ready notification.
const uint32_t kReadyEvent = 0xFFFFFFFFu;
const uint32_t kReadyWord = 2;
// The slave's answer to (0, 0): the text with its NUL.
extern const char kVersionText[17];
// The reply wait of one request, in microseconds.
const uint64_t kReplyWaitUs = 10000000;

// Internal sub-commands of command 0.
enum : uint8_t {
    SUB_VERSION = 0x00,
    SUB_LOW_POWER = 0x01,
    SUB_FETCH_NOTIFY = 0x02,
    SUB_LONG_ANNOUNCE = 0x05,
    SUB_LONG_PIECE = 0x06,
    SUB_LONG_FREE = 0x07,
    SUB_ANSWER_PIECE = 0x08,
    SUB_EXIT = 0xA0,
};
const uint8_t kInvalidCmd = 1;
const uint8_t kInvalidSub = 0xA1;

// Waits on cv (lock held in g) until pred holds or platform time reaches
// deadline_us: pred's value at the end.
template <typename Pred>
bool WaitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &g, uint64_t deadline_us, Pred pred)
{
    while (!pred()) {
        uint64_t ns = kz_clock_wait_ns(deadline_us);
        if (ns == 0)
            return pred();
        cv.wait_for(g, std::chrono::nanoseconds(ns));
    }
    return true;
}

// Allocations of the channel's buffers (answer, receive and event data):
// CMemMgr's, unless a test made sizes from `limit` on fail.
void *Alloc(uint32_t size);
void SetAllocLimitForTest(uint64_t limit);

} // namespace kzch

class CBaseCmd : public IDrvObserver, public IDispatchObserver {
public:
    CBaseCmd();
    ~CBaseCmd() override;

    // Listener thread of the driver.
    void OnDrvEvent(unsigned event, unsigned arg) override;
    int OnDataProc(uint8_t *data, unsigned length, uint32_t *writeAllowed) override;
    // Dispatch threads.
    void OnDispatch(uint32_t kind, _DISPATCH_PACKAGE_T *package, uint32_t result, uint32_t sequence) override;
    virtual uint32_t Wakeup() { return 0; }
    virtual uint32_t OnPanic() { return 0; }

    uint32_t Init(const CHANNEL_ATTRIBUTE_T &attribute);
    void DeInit();
    uint32_t RegNotifyCallback(KZ_CHANNEL_NOTIFY_CALLBACK function, void *user);
    uint32_t RegMsgCallback(KZ_CHANNEL_RECV_CALLBACK function, void *user);
    void CallNotifyCallbacks(uint32_t event, void *data, uint32_t length);

    // Master.
    uint32_t SendAndRecv(uint8_t cmd, uint8_t sub, const void *send, uint32_t sendLen, void *recv,
                         uint32_t recvSize, uint32_t *recvLen);
    uint32_t SendAndRecvInternal(uint8_t cmd, uint8_t sub, const void *send, uint32_t sendLen, void *recv,
                                 uint32_t recvSize, uint32_t *recvLen);
    uint32_t WaitReadyEvent(int32_t ms);
    void WatchDeviceEvent();
    bool InitPkgPool(uint32_t count);
    _DISPATCH_PACKAGE_T *GetIdlePkg();
    void FreePkgPool();

    // Slave.
    uint32_t Send(uint8_t cmd, uint8_t sub, const void *data, uint32_t length, uint32_t raw);
    uint32_t ProcNotify(uint32_t event, const void *data, uint32_t length);
    void InitEventPool();
    void FreeEventPool();
    _NOTIFY_EVENT *GetIdleEvent(uint32_t size);

    // The path the device was opened with (kept here while it is open).
    char m_devPath[257] = {};

    uint32_t m_role = CHANNEL_SDIO_MASTER;
    CProtoPkg m_packager;
    IDrv *m_pDrv = nullptr;
    std::mutex m_readyLock;
    std::condition_variable m_readyCond;
    bool m_bReady = false;
    uint32_t m_bDevOpen = 0;
    CDispatch m_dispatch;
    std::mutex m_replyLock;
    std::condition_variable m_replyCond;
    bool m_bReplied = false;
    _DISPATCH_PACKAGE_T m_request;
    std::vector<_DISPATCH_PACKAGE_T *> m_pkgPool;
    uint32_t m_dispatchResult = 0;
    std::thread m_watcher;
    bool m_bWatcherStop = true;
    std::mutex m_watcherLock;
    std::condition_variable m_watcherCond;
    bool m_bWatcherPending = false;
    std::mutex m_eventPoolLock;
    std::vector<_NOTIFY_EVENT> m_eventPool;
    CLockQ<_NOTIFY_EVENT> m_notifyQ;
    _NOTIFY_EVENT *m_pCurEvent = nullptr;
    uint32_t m_lastPieceSeq = 0xFFFFFFFFu;
    uint32_t m_lastNotifySeq = 0xFFFFFFFFu;
    uint32_t m_replySeq = 0;
    const uint8_t *m_pLastPiece = nullptr;
    uint32_t m_lastPieceLen = 0;
    uint32_t m_bFreePending = 0;
    std::mutex m_cbLock;
    std::mutex m_sendLock;
    std::vector<std::pair<KZ_CHANNEL_NOTIFY_CALLBACK, void *>> m_notifyCbs;
    std::vector<std::pair<KZ_CHANNEL_RECV_CALLBACK, void *>> m_msgCbs;
    _LONG_BUFFER_T m_answer = {};
    _LONG_BUFFER_T m_recvBuf = {};

private:
    void FreeLong(_LONG_BUFFER_T &b);
    void MarkIdle(_NOTIFY_EVENT *e);
    uint32_t ReplyStatus(uint8_t cmd, uint8_t sub, uint32_t status);
    void DeliverUserCommand(uint8_t cmd, uint8_t sub, uint8_t *data, uint32_t length);

    // The package the slave writes (one reply at a time, under the send
    // lock).
    uint8_t m_sendPkg[65536];
};

// The master's object.
class CChannelCmd : public CBaseCmd {
public:
    uint32_t Wakeup() override;
    uint32_t OnPanic() override;
    uint32_t GetVersion(char *text, uint32_t size);
    uint32_t EnterLowPowerMode();
    uint32_t WaitReady(int32_t ms);
    uint32_t WaitLowPower(int32_t ms);
};
