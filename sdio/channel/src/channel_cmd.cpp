// The channel object's life: construction, Init and DeInit, the callback
// lists, the master's package pool (see channel_cmd.h).
#include "channel_cmd.h"

#include "kz_root.h"

#include <atomic>
#include <cstring>
#include <new>

namespace kzch {

// Builds and tears down the channel object that both roles share, and keeps its callback lists and
// the master's package pool. Init sets up the packager and the driver, then for the master the
// pool and the dispatch threads, and opens the device last, so that events find their receivers
// ready. Each failing step of Init ends in DeInit. The dispatch threads work on pool packages and
// call the driver, so teardown stops them before it frees either.
const char kVersionText[17] = "KZ580_SDK_V0.1.0";
static_assert(sizeof kVersionText == 17, "the version text and its NUL");

namespace {
std::atomic<uint64_t> g_allocLimit{~uint64_t(0)};
} // namespace

void *Alloc(uint32_t size)
{
    // The limit itself is refused too: with a limit of 4096, a request for 4096 bytes gives null
    // and one for 4095 goes to CMemMgr. The default is above every 32-bit size, so it refuses
    // nothing.
    if (uint64_t(size) >= g_allocLimit.load())
        return nullptr;
    return CMemMgr::Malloc(size);
}

void SetAllocLimitForTest(uint64_t limit)
{
    g_allocLimit.store(limit);
}

} // namespace kzch

CBaseCmd::CBaseCmd()
{
    // The package struct gives inUse no starting value, and SendAndRecvInternal waits for 0 before
    // it writes the request area.
    m_request.inUse.store(0);
    m_notifyQ.SetCapacity(kzch::kNotifyQueueMax);
}

CBaseCmd::~CBaseCmd()
{
    // Joins the worker and the notifier, which may still hold packages of the pool freed next.
    // After an earlier Stop it returns at once.
    m_dispatch.Stop();
    FreePkgPool();
    {
        std::lock_guard<std::mutex> g(m_eventPoolLock);
        for (auto &e : m_eventPool)
            CMemMgr::Free(e.buffer);
        m_eventPool.clear();
    }
    FreeLong(m_answer);
    FreeLong(m_recvBuf);
}

void CBaseCmd::FreeLong(_LONG_BUFFER_T &b)
{
    CMemMgr::Free(b.data);
    // Leaves no stale pointer behind, and resets size and position for the next transfer.
    b = {};
}

uint32_t CBaseCmd::Init(const CHANNEL_ATTRIBUTE_T &attribute)
{
    CKzLog *log = KZ_LOG();
    const CHANNEL_TYPE_E type = attribute.eType;
    if (!m_packager.Init()) {
        log->LogRawStrA(1, "init packager fail");
        goto fail;
    }
    m_pDrv = CDrvFactory::CreateObject(type);
    if (!m_pDrv) {
        log->LogFmtStrA(1, "create driver (type: %d) instance fail", int(type));
        goto fail;
    }
    m_pDrv->SetObserver(this);
    if (type == CHANNEL_SDIO_MASTER) {
        // Ten packages of 131,076 bytes each, about 1.3 MB, are allocated up front; GetIdlePkg
        // adds others one by one up to 100.
        if (!InitPkgPool(kzch::kPoolInitial)) {
            log->LogRawStrA(1, "create dispatch package fail");
            goto fail;
        }
        // Start refuses to run without an observer and a driver, so both are set first.
        m_dispatch.SetObserver(this);
        m_dispatch.SetDrvObj(m_pDrv, type);
        if (!m_dispatch.Start())
            goto fail;
    }
    if (m_pDrv->Open(attribute) == -1) {
        CDrvFactory::DestoryObject(m_pDrv);
        goto fail;
    }
    m_bDevOpen = 1;
    if (type == CHANNEL_SDIO_SLAVE)
        InitEventPool();
    // The master's object wakes the chip; the slave's has nothing to wake.
    if (dynamic_cast<CChannelCmd *>(this) && Wakeup() != 0)
        goto fail;
    m_role = type;
    log->LogRawStrA(4, "init channel success");
    return 0;
fail:
    DeInit();
    return KZ_CHANNEL_ERR_INIT;
}

void CBaseCmd::DeInit()
{
    CKzLog *log = KZ_LOG();
    // The exit message needs a running worker and an open device, so it goes out before Stop and
    // Close. A failure is only logged and the teardown goes on.
    if (m_role == CHANNEL_SDIO_MASTER) {
        uint32_t r = SendAndRecvInternal(0, kzch::SUB_EXIT, nullptr, 0, nullptr, 0, nullptr);
        if (r != 0)
            log->LogFmtStrA(1, "master send exit msg to slave failed, ret=0x%x", r);
        m_dispatch.Stop();
    }
    if (m_pDrv) {
        if (m_bDevOpen) {
            m_pDrv->Close();
            m_bDevOpen = 0;
        }
        CDrvFactory::DestoryObject(m_pDrv);
    }
    FreePkgPool();
    if (m_role == CHANNEL_SDIO_SLAVE)
        FreeEventPool();
    log->LogRawStrA(4, "deinit channel success");
}

uint32_t CBaseCmd::RegNotifyCallback(KZ_CHANNEL_NOTIFY_CALLBACK function, void *user)
{
    std::lock_guard<std::mutex> g(m_cbLock);
    // Only the function is compared: registering it again with another user pointer is refused,
    // and the first pointer stays.
    for (auto &e : m_notifyCbs)
        if (e.first == function)
            return KZ_CHANNEL_ERR_CB_EXISTS;
    KZ_LOG()->LogFmtStrA(5, "%s:%d add callback addr: %p", "RegNotifyCallback", 516,
                         reinterpret_cast<void *>(function));
    m_notifyCbs.emplace_back(function, user);
    return 0;
}

uint32_t CBaseCmd::RegMsgCallback(KZ_CHANNEL_RECV_CALLBACK function, void *user)
{
    std::lock_guard<std::mutex> g(m_cbLock);
    for (auto &e : m_msgCbs)
        if (e.first == function)
            return KZ_CHANNEL_ERR_CB_EXISTS;
    KZ_LOG()->LogFmtStrA(5, "%s:%d add callback addr: %p", "RegMsgCallback", 534,
                         reinterpret_cast<void *>(function));
    m_msgCbs.emplace_back(function, user);
    return 0;
}

void CBaseCmd::CallNotifyCallbacks(uint32_t event, void *data, uint32_t length)
{
    // Called on a copy, with the lock released: a callback may call the
    // library (a request, or an Init that registers a callback); entries
    // are never removed while the object lives.
    std::vector<std::pair<KZ_CHANNEL_NOTIFY_CALLBACK, void *>> cbs;
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        cbs = m_notifyCbs;
    }
    // On the master, data points into the reply area of a package that is released once the
    // callbacks return, so a callback must copy what it wants to keep.
    for (auto &e : cbs)
        if (e.first)
            e.first(event, data, length, e.second);
}

// ---- the master's package pool ---------------------------------------------

bool CBaseCmd::InitPkgPool(uint32_t count)
{
    if (count > kzch::kPoolMax) {
        KZ_LOG()->LogFmtStrA(1, "max. capacity of package pool is %d", int(kzch::kPoolMax));
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        _DISPATCH_PACKAGE_T *p = new (std::nothrow) _DISPATCH_PACKAGE_T;
        if (!p) {
            // A pool that could not be filled is emptied again, so the caller never sees a partial
            // one.
            FreePkgPool();
            return false;
        }
        p->inUse.store(0);
        m_pkgPool.push_back(p);
    }
    return true;
}

_DISPATCH_PACKAGE_T *CBaseCmd::GetIdlePkg()
{
    for (auto *p : m_pkgPool) {
        // Test and claim are two separate steps and the vector has no lock, so this relies on one
        // taking thread at a time. Other threads may only give packages back.
        if (p->inUse.load() == 0) {
            p->inUse.store(1);
            return p;
        }
    }
    if (m_pkgPool.size() >= kzch::kPoolMax) {
        KZ_LOG()->LogFmtStrA(1, "reach the max. capacity of package pool, %d", int(kzch::kPoolMax));
        return nullptr;
    }
    _DISPATCH_PACKAGE_T *p = new (std::nothrow) _DISPATCH_PACKAGE_T;
    if (!p)
        return nullptr;
    KZ_LOG()->LogRawStrA(2, "alloc a new dispatch package!");
    p->inUse.store(1);
    m_pkgPool.push_back(p);
    return p;
}

void CBaseCmd::FreePkgPool()
{
    // Deletes packages that are still taken as well, so no thread may be using one by now.
    for (auto *p : m_pkgPool)
        delete p;
    m_pkgPool.clear();
}

// ---- readiness and the device-event watcher -------------------------------------

uint32_t CBaseCmd::WaitReadyEvent(int32_t ms)
{
    std::unique_lock<std::mutex> g(m_readyLock);
    bool ready;
    if (ms < 0) {
        // A negative time waits without a limit.
        m_readyCond.wait(g, [&] { return m_bReady; });
        ready = true;
    } else {
        ready = kzch::WaitUntil(m_readyCond, g, kz_clock_deadline_us(uint64_t(ms) * 1000), [&] { return m_bReady; });
    }
    // One ready event satisfies one wait. An event that came before the call is still set and ends
    // the wait at once.
    m_bReady = false;
    return ready ? 0 : KZ_CHANNEL_ERR_NOT_READY;
}

// Never started by the library (its stop flag stays set from construction).
void CBaseCmd::WatchDeviceEvent()
{
    for (;;) {
        bool pending;
        bool stop;
        {
            std::unique_lock<std::mutex> g(m_watcherLock);
            kzch::WaitUntil(m_watcherCond, g, kz_clock_deadline_us(1000000),
                            [&] { return m_bWatcherPending || m_bWatcherStop; });
            // Both flags are read under the lock, but OnPanic runs after its release. A stop wins
            // over a pending panic.
            pending = m_bWatcherPending;
            m_bWatcherPending = false;
            stop = m_bWatcherStop;
        }
        if (stop)
            return;
        if (pending && dynamic_cast<CChannelCmd *>(this))
            OnPanic();
    }
}
