// The master's dispatch engine (see channel_dispatch.h).
#include "channel_dispatch.h"

#include "kz_channel.h"
#include "channel_state.h"
#include "kz_root.h"

#include <cerrno>
#include <cstring>

namespace {

// Carries out the master's exchanges with the slave on one worker thread and passes answered
// fetches to the observer on a second one. Push queues a package, WorkLoop takes requests ahead of
// fetches, and SendAndRecv writes the request, reads the reply and repeats the exchange when the
// reply is unusable. A request's result is reported from the worker itself, while a fetch goes
// through the done queue to NotifyLoop, so a slow callback does not hold up the exchanges. Driver
// and observer must be set before Start, and Stop ends and joins both threads.
void sleep_ms(unsigned ms)
{
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

// The longest EIO retry window of a write, in microseconds (no more than
// 1,999,999,999 ns since the first write).
const uint64_t kEioWindowUs = 1999999;

} // namespace

CDispatch::CDispatch()
{
    // Stopped: the queues refuse to wait until Start.
    m_requestQ.Quit();
    m_fetchQ.Quit();
    m_doneQ.Quit();
}

CDispatch::~CDispatch()
{
    Stop();
}

bool CDispatch::SetDrvObj(IDrv *driver, uint32_t channelType)
{
    if (!driver) {
        KZ_LOG()->LogRawStrA(1, "dispatch driver is nil");
        return false;
    }
    m_pDrv = driver;
    m_bSdio = channelType == CHANNEL_SDIO_MASTER ? 1 : 0;
    KZ_LOG()->LogFmtStrA(4, "%s: SDIO = %d", "SetDrvObj", int(m_bSdio));
    return true;
}

bool CDispatch::Start()
{
    if (!m_pDrv) {
        KZ_LOG()->LogRawStrA(1, "no dispatch driver");
        return false;
    }
    if (!m_pObserver) {
        KZ_LOG()->LogRawStrA(1, "no dispatch observer");
        return false;
    }
    m_requestQ.SetCapacity(1);
    m_fetchQ.SetCapacity(20);
    // Undoes the Quit of the constructor or of an earlier Stop; this must happen before the
    // threads begin to use the queues.
    m_requestQ.Reset();
    m_fetchQ.Reset();
    m_doneQ.Reset();
    // Cleared before the threads start, or their loops would end at once.
    m_bStop = false;
    m_notifier = std::thread([this] { NotifyLoop(); });
    m_worker = std::thread([this] { WorkLoop(); });
    return true;
}

void CDispatch::Stop()
{
    // Only the first caller goes on to the joins; a second one returns at once, perhaps before the
    // threads have ended.
    if (m_bStop.exchange(true))
        return;
    // Wakes NotifyLoop from its wait in PopWait, so that its join can end. The worker still
    // finishes an exchange it has begun.
    m_requestQ.Quit();
    m_fetchQ.Quit();
    m_doneQ.Quit();
    if (m_worker.joinable())
        m_worker.join();
    if (m_notifier.joinable())
        m_notifier.join();
}

void CDispatch::Push(uint32_t kind, _DISPATCH_PACKAGE_T *package)
{
    if (kind == DISPATCH_REQUEST) {
        m_requestQ.PushWait(package);
    } else if (kind == DISPATCH_FETCH) {
        // With 20 fetches queued, the 21st pushes out the oldest. That package must be released
        // here, or the pool would never get it back.
        _DISPATCH_PACKAGE_T *out = m_fetchQ.PushDrop(package);
        if (out)
            ReleaseDispatchPkg(out);
    }
}

void CDispatch::WorkLoop()
{
    while (!m_bStop) {
        // All waiting requests go first, and after each single fetch the loop comes back here, so
        // a request waits for one fetch at most.
        while (_DISPATCH_PACKAGE_T *p = m_requestQ.TryPop()) {
            // The sequence as it is now: the request area is not written
            // again before this exchange has ended.
            uint32_t sequence = kzch::GetU32(p->request + 4);
            uint32_t result = SendAndRecv(p);
            m_pObserver->OnDispatch(DISPATCH_REQUEST, p, result, sequence);
            if (m_bStop)
                return;
        }
        // In any other state SendAndRecv would refuse the fetch and it would be lost; left in the
        // queue, it waits for the channel to be ready.
        if (KZ_CHANNEL_STATE()->GetState() == CHANNEL_STATE_READY) {
            if (_DISPATCH_PACKAGE_T *p = m_fetchQ.TryPop()) {
                if (SendAndRecv(p) != 0) {
                    ReleaseDispatchPkg(p);
                } else if (_DISPATCH_PACKAGE_T *out = m_doneQ.PushDrop(p)) {
                    ReleaseDispatchPkg(out);
                }
                continue;
            }
        }
        // TryPop does not block, so this short sleep keeps an idle worker from spinning.
        kz_clock_sleep_us(10);
    }
}

void CDispatch::NotifyLoop()
{
    while (!m_bStop) {
        _DISPATCH_PACKAGE_T *p = m_doneQ.PopWait();
        if (!p)
            continue;
        m_pObserver->OnDispatch(DISPATCH_FETCH, p, 0, 0);
        // Released only after the observer returns, because the callbacks read their data straight
        // from the reply area.
        ReleaseDispatchPkg(p);
    }
}

uint32_t CDispatch::SendAndRecv(_DISPATCH_PACKAGE_T *package)
{
    CKzLog *log = KZ_LOG();
    uint8_t *req = package->request;
    uint8_t *rep = package->reply;
    const _PROTO_PACKAGE_T head = kzch::ReadHead(req);
    // Command 0-0, the version query, passes in every state, which lets WaitReady probe the slave
    // before it sets the ready state. All others, the internal ones included, need the ready
    // state.
    if (head.cmd != 0 || head.sub != 0) {
        uint32_t state = KZ_CHANNEL_STATE()->GetState();
        if (state != CHANNEL_STATE_READY) {
            if (state == CHANNEL_STATE_LOW_POWER)
                log->LogFmtStrA(1, "cmd: 0x%02X, sub: 0x%02X, ZurOZO is in low power mode", head.cmd, head.sub);
            else if (state == CHANNEL_STATE_PANIC)
                log->LogFmtStrA(1, "cmd: 0x%02X, sub: 0x%02X, ZurOZO is panic", head.cmd, head.sub);
            else if (state == CHANNEL_STATE_POWER_OFF)
                log->LogFmtStrA(1, "cmd: 0x%02X, sub: 0x%02X, ZurOZO is power off", head.cmd, head.sub);
            else
                log->LogFmtStrA(1, "cmd: 0x%02X, sub: 0x%02X, ZurOZO state is not ready, state = %d", head.cmd,
                                head.sub, int(state));
            return KZ_CHANNEL_ERR_STATE;
        }
    }
    log->LogFmtStrA(5, "%s:%d  cmd: 0x%02X, sub: 0x%02X", "SendAndRecv", 154, head.cmd, head.sub);
    // The request's length as written: a head that says more than one
    // package holds still moves one whole area.
    const uint32_t w = kzch::MasterTransferLength(head.length > kzch::kMaxPayload ? kzch::kMaxPayload : head.length);
    // Only an unusable reply leads to another attempt, with the same request bytes and so the same
    // sequence. Failed transfers and failed driver calls return at once.
    for (int attempt = 1; attempt <= 10; attempt++) {
        uint64_t first = kz_clock_us();
        // Cleared so that an EIO left by an earlier call cannot start the retry loop below.
        errno = 0;
        int n = m_pDrv->Write(req, w, 0);
        int err = errno;
        // Only EIO is retried, every 10 ms for just under 2 seconds from the first write; other
        // errors and short writes fail at once.
        while (n != int(w) && err == EIO && kz_clock_us() - first <= kEioWindowUs) {
            log->LogRawStrA(2, "device is not ready, try again");
            sleep_ms(10);
            errno = 0;
            n = m_pDrv->Write(req, w, 0);
            err = errno;
        }
        if (n != int(w)) {
            log->LogFmtStrA(1, "to write %d bytes, but %d bytes written, %s", int(w), n, strerror(err));
            return KZ_CHANNEL_ERR_IO;
        }
        if (m_pDrv->IoCtl(SDIO_OP_READ_WAIT, nullptr) == -1) {
            log->LogFmtStrA(1, "%s:%d IOCTL_READ_WAIT fail", "SendAndRecv", 204);
            return KZ_CHANNEL_ERR_READ_WAIT;
        }
        sleep_ms(1);
        errno = 0;
        // The reply's length is not known yet, so the first read takes a fixed size that includes
        // the head.
        n = m_pDrv->Read(rep, kzch::kMasterMinTransfer, 0);
        if (n < int(kzch::kMasterMinTransfer)) {
            log->LogFmtStrA(1, "to read %d bytes, but %d bytes read, %s", int(kzch::kMasterMinTransfer), n,
                            strerror(errno));
            return KZ_CHANNEL_ERR_IO;
        }
        if (m_pDrv->IoCtl(SDIO_OP_READ_WAIT, nullptr) == -1) {
            log->LogFmtStrA(1, "%s:%d IOCTL_READ_WAIT fail", "SendAndRecv", 217);
            return KZ_CHANNEL_ERR_READ_WAIT;
        }
        sleep_ms(1);
        const uint32_t len = kzch::GetU32(rep + 8);
        // Checked before the length sets the size of a read, which keeps the second read within
        // the reply area.
        if (len > kzch::kMaxPayload) {
            log->LogFmtStrA(5, "host retry send, cur times: %d", attempt);
            sleep_ms(2);
            continue;
        }
        const uint32_t whole = kzch::TransferLength(len);
        if (kzch::kHeadLen + len > 512 && whole > kzch::kMasterMinTransfer) {
            errno = 0;
            // Reads the whole package again from its head, not just the rest, and so overwrites
            // the first read. A reply that fitted into the first read skips this.
            n = m_pDrv->Read(rep, whole, 0);
            if (n < int(whole)) {
                log->LogFmtStrA(1, "to read %d bytes, but %d bytes read, %s", int(whole), n, strerror(errno));
                return KZ_CHANNEL_ERR_IO;
            }
            if (m_pDrv->IoCtl(SDIO_OP_READ_WAIT, nullptr) == -1) {
                log->LogFmtStrA(1, "%s:%d IOCTL_READ_WAIT fail", "SendAndRecv", 247);
                return KZ_CHANNEL_ERR_READ_WAIT;
            }
            sleep_ms(1);
        }
        if (CProtoPkg::CheckPackage(req, rep))
            return 0;
        log->LogFmtStrA(5, "host retry send, cur times: %d", attempt);
        sleep_ms(2);
    }
    log->LogRawStrA(1, "received package is not a valid package");
    return KZ_CHANNEL_ERR_BAD_REPLY;
}
