// The master's dispatch engine: one worker thread exchanges every package
// with the slave (application requests first, notification fetches when the
// channel is ready), a second thread hands answered fetches to the observer.
#pragma once

// The channel's variant of the companion-link layer.
#ifndef KZ_LINK_CHANNEL
#define KZ_LINK_CHANNEL 1
#elif !KZ_LINK_CHANNEL
#error "the channel library uses the channel variant of the link layer"
#endif

#include "channel_pkg.h"
#include "channel_queue.h"
#include "kz_link_drv.h"

#include <atomic>
#include <cstdint>
#include <thread>

// A package in flight: its request and the reply read from the device.
struct _DISPATCH_PACKAGE_T {
    std::atomic<uint32_t> inUse; // 1 while a thread holds it
    uint8_t request[65536];
    uint8_t reply[65536];
};
static_assert(sizeof(std::atomic<uint32_t>) == 4, "a 32-bit in-use word");
static_assert(sizeof(_DISPATCH_PACKAGE_T) == 131076, "in-use word and two package areas");

enum { DISPATCH_REQUEST = 0, DISPATCH_FETCH = 1 };

class IDispatchObserver {
public:
    virtual ~IDispatchObserver() {}
    // An exchange ended: kind 0 a request (result and the request's
    // sequence as the worker took it), kind 1 an answered fetch.
    virtual void OnDispatch(uint32_t kind, _DISPATCH_PACKAGE_T *package, uint32_t result, uint32_t sequence) = 0;
};

// Gives a pool package back (any thread).
inline void ReleaseDispatchPkg(_DISPATCH_PACKAGE_T *package)
{
    package->inUse.fetch_sub(1);
}

class CDispatch {
public:
    CDispatch();
    ~CDispatch();

    bool SetDrvObj(IDrv *driver, uint32_t channelType);
    void SetObserver(IDispatchObserver *observer) { m_pObserver = observer; }
    bool Start();
    void Stop();
    // Kind 0: a request (waits while the one slot is taken); kind 1: a
    // fetch (a full queue loses its oldest fetch, whose package is freed).
    void Push(uint32_t kind, _DISPATCH_PACKAGE_T *package);
    // One exchange of the package's request: 0 or a channel code.
    uint32_t SendAndRecv(_DISPATCH_PACKAGE_T *package);

    IDrv *m_pDrv = nullptr;
    uint32_t m_bSdio = 0;
    IDispatchObserver *m_pObserver = nullptr;
    std::thread m_worker;
    std::thread m_notifier;
    std::atomic<bool> m_bStop{true};
    CLockQ<_DISPATCH_PACKAGE_T> m_requestQ;
    CLockQ<_DISPATCH_PACKAGE_T> m_fetchQ;
    CLockQ<_DISPATCH_PACKAGE_T> m_doneQ;

private:
    void WorkLoop();
    void NotifyLoop();
};
