// The master's side of the channel: requests and their replies, user
// transfers in pieces, notifications fetched from the slave, wake-up and
// the power operations (see channel_cmd.h).
#include "channel_cmd.h"

#include "kz_link_devctrl.h"
#include "kz_root.h"

#include <cstring>

namespace {

// Turns the application's calls into exchanges with the slave, and the slave's events into
// callbacks. SendAndRecv splits a transfer into steps, and each step goes through
// SendAndRecvInternal, which fills the single m_request, queues it and sleeps until OnDispatch
// reports the result from the worker thread. In the other direction OnDrvEvent queues a fetch, and
// OnDispatch turns its answer into the ready flag or a round of callbacks. The wake-up and power
// functions also ask the driver directly, and the channel state they set decides which commands
// the dispatcher lets through.
void sleep_ms(unsigned ms)
{
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

} // namespace

void CBaseCmd::OnDrvEvent(unsigned event, unsigned arg)
{
    if (event == DRV_EVENT_NOTIFY) {
        // This is the driver's listener thread, so the fetch is only prepared and queued here; the
        // worker does the exchange.
        _DISPATCH_PACKAGE_T *p = GetIdlePkg();
        if (!p)
            return; // the pool said why
        m_packager.MakePackage(0, kzch::SUB_FETCH_NOTIFY, nullptr, 0, p->request, kzch::kNextSequence);
        // A pool package still holds bytes of its last use, and a transfer carries more than the
        // bare head, so the rest is cleared.
        memset(p->request + kzch::kHeadLen, 0, kzch::kMasterMinTransfer - kzch::kHeadLen);
        m_dispatch.Push(DISPATCH_FETCH, p);
    } else if (event == DRV_EVENT_PANIC) {
        std::lock_guard<std::mutex> g(m_watcherLock);
        // Only leaves a flag for WatchDeviceEvent; several panics before it looks count as one.
        m_bWatcherPending = true;
        m_watcherCond.notify_all();
    }
}

void CBaseCmd::OnDispatch(uint32_t kind, _DISPATCH_PACKAGE_T *package, uint32_t result, uint32_t sequence)
{
    CKzLog *log = KZ_LOG();
    if (kind == DISPATCH_REQUEST) {
        // With the lock held, the result cannot arrive between a waiter's check of its condition
        // and its sleep, where the wake-up would be missed.
        std::lock_guard<std::mutex> g(m_replyLock);
        if (sequence == kzch::GetU32(package->request + 4)) {
            m_bReplied = true;
            m_dispatchResult = result;
        }
        // The exchange has ended: the next request may use the area.
        package->inUse.store(0);
        // Callers may be waiting here for two different things, their reply or a free request
        // area, so all of them are woken.
        m_replyCond.notify_all();
        return;
    }
    if (kind != DISPATCH_FETCH)
        return;
    const _PROTO_PACKAGE_T h = kzch::ReadHead(package->reply);
    if (h.cmd != 0 || h.sub != kzch::SUB_FETCH_NOTIFY) {
        log->LogFmtStrA(1, "received package is not slave notify package, cmd: %d, subcmd: %d", h.cmd, h.sub);
        return;
    }
    // A checked reply: its length is at most one package's payload.
    uint8_t *payload = package->reply + kzch::kHeadLen;
    const uint32_t len = h.length;
    // The payload starts with a 4-byte event id.
    if (len < 4) {
        log->LogFmtStrA(1, "invalid notify payload data, payload size: %d", int(len));
        return;
    }
    const uint32_t id = kzch::GetU32(payload);
    if (id == kzch::kReadyEvent) {
        // The ready notification needs 8 bytes, the id and the word 2. With or without the right
        // word, this id is never passed to the callbacks.
        if (len >= 8 && kzch::GetU32(payload + 4) == kzch::kReadyWord) {
            {
                std::lock_guard<std::mutex> g(m_readyLock);
                m_bReady = true;
            }
            m_readyCond.notify_all();
            log->LogRawStrA(3, "channel is wakeuped.");
        }
        return;
    }
    // An id without data is refused, so callbacks always get at least one byte: a payload of 12
    // bytes gives them 8.
    if (len == 4) {
        log->LogFmtStrA(1, "invalid notify payload data, payload size: %d", int(len));
        return;
    }
    CallNotifyCallbacks(id, payload + 4, len - 4);
}

uint32_t CBaseCmd::SendAndRecvInternal(uint8_t cmd, uint8_t sub, const void *send, uint32_t sendLen, void *recv,
                                       uint32_t recvSize, uint32_t *recvLen)
{
    CKzLog *log = KZ_LOG();
    std::unique_lock<std::mutex> g(m_replyLock);
    m_bReplied = false;
    if (!m_pDrv) {
        log->LogRawStrA(1, "device is not open");
        return KZ_CHANNEL_ERR_NOT_OPEN;
    }
    // One deadline covers both waits: if 4 seconds pass until the area is free, 6 remain for the
    // reply.
    const uint64_t deadline = kz_clock_deadline_us(kzch::kReplyWaitUs);
    // A request whose caller timed out may still be in exchange: its area is
    // written again only once the worker has let it go.
    if (!kzch::WaitUntil(m_replyCond, g, deadline, [&] { return m_request.inUse.load() == 0; })) {
        log->LogFmtStrA(1, "%s: cmd 0x%02X - 0x%02X timeout!", "SendAndRecvInternal", cmd, sub);
        return KZ_CHANNEL_ERR_TIMEOUT;
    }
    // Cleared a second time because the end of an earlier, timed-out request may have set it
    // during the wait above, and its result would pass for this one's.
    m_bReplied = false;
    if (!m_packager.MakePackage(cmd, sub, send, sendLen, m_request.request, kzch::kNextSequence)) {
        log->LogFmtStrA(1, "make package (cmd: 0x%02X - 0x%02X) fail", cmd, sub);
        return KZ_CHANNEL_ERR_MAKE_PKG;
    }
    // What follows the package in its transfer is zeros.
    const uint32_t used = kzch::kHeadLen + kzch::GetU32(m_request.request + 8);
    // The area may still hold the payload of an earlier, longer request, which would otherwise go
    // out behind this one.
    memset(m_request.request + used, 0, kzch::MasterTransferLength(used - kzch::kHeadLen) - used);
    // Set while m_replyLock is held, so OnDispatch cannot clear it before the wait below lets the
    // lock go.
    m_request.inUse.store(1);
    m_dispatch.Push(DISPATCH_REQUEST, &m_request);
    if (!kzch::WaitUntil(m_replyCond, g, deadline, [&] { return m_bReplied; })) {
        // After a timeout inUse stays 1, since the worker still has the area. OnDispatch clears it
        // when the exchange ends, and until then the next request waits.
        log->LogFmtStrA(1, "%s: cmd 0x%02X - 0x%02X timeout!", "SendAndRecvInternal", cmd, sub);
        return KZ_CHANNEL_ERR_TIMEOUT;
    }
    if (m_dispatchResult != 0) {
        log->LogFmtStrA(1, "%s: cmd 0x%02X - 0x%02X fail, ret = 0x%X!", "SendAndRecvInternal", cmd, sub,
                        m_dispatchResult);
        return m_dispatchResult;
    }
    // Without a receive buffer the reply's command is not compared and recvLen stays untouched.
    if (!recv || recvSize == 0)
        return 0;
    const _PROTO_PACKAGE_T h = kzch::ReadHead(m_request.reply);
    if (h.cmd != cmd || h.sub != sub) {
        log->LogFmtStrA(1, "received package is not expected. cmd(0x%02X - 0x%02X) <> (0x%02X - 0x%02X)", h.cmd,
                        h.sub, cmd, sub);
        return KZ_CHANNEL_ERR_BAD_REPLY;
    }
    // Set before the size check, so a caller whose buffer is too small learns the full length.
    // With 4 bytes of room and a reply of 10, it gets the first 4 bytes, a length of 10 and
    // KZ_CHANNEL_ERR_BUF_SMALL.
    if (recvLen)
        *recvLen = h.length;
    if (h.length == 0)
        return 0;
    if (recvSize < h.length) {
        memcpy(recv, m_request.reply + kzch::kHeadLen, recvSize);
        log->LogFmtStrA(1, "receive buffer is too small %d < %d", int(recvSize), int(h.length));
        return KZ_CHANNEL_ERR_BUF_SMALL;
    }
    memcpy(recv, m_request.reply + kzch::kHeadLen, h.length);
    return 0;
}

uint32_t CBaseCmd::SendAndRecv(uint8_t cmd, uint8_t sub, const void *send, uint32_t sendLen, void *recv,
                               uint32_t recvSize, uint32_t *recvLen)
{
    CKzLog *log = KZ_LOG();
    // Held over all steps, so that the pieces of two transfers cannot mix.
    std::lock_guard<std::mutex> g(m_sendLock);
    const uint8_t *src = static_cast<const uint8_t *>(send);
    uint8_t *dst = static_cast<uint8_t *>(recv);
    uint32_t r;
    // An earlier long transfer left the slave's buffer to be freed. Nothing new is sent until that
    // succeeds; on failure the flag stays set and the next call tries again.
    if (m_bFreePending) {
        r = SendAndRecvInternal(0, kzch::SUB_LONG_FREE, nullptr, 0, nullptr, 0, nullptr);
        if (r != 0)
            return r;
        m_bFreePending = 0;
    }
    uint8_t word[4];
    if (sendLen <= kzch::kMaxPayload && recvSize <= kzch::kMaxPayload) {
        memset(word, 0, sizeof word);
        // The command's reply is a 4-byte answer length, not the answer. A length of 0 ends the
        // call with recv and recvLen untouched; a length of 20 is sent back as the size to fetch,
        // and that reply fills recv.
        r = SendAndRecvInternal(cmd, sub, send, sendLen, word, 4, nullptr);
        if (r != 0)
            return r;
        if (kzch::GetU32(word) == 0)
            return 0;
        return SendAndRecvInternal(0, kzch::SUB_ANSWER_PIECE, word, 4, recv, recvSize, recvLen);
    }
    const bool longSend = sendLen > kzch::kMaxPayload;
    if (longSend) {
        // The slave has to provide a buffer for the total length before the first piece; a status
        // other than 0 is its refusal.
        kzch::PutU32(word, sendLen);
        uint8_t status[4] = {};
        r = SendAndRecvInternal(0, kzch::SUB_LONG_ANNOUNCE, word, 4, status, 4, nullptr);
        if (r != 0)
            return r;
        if (kzch::GetU32(status) != 0) {
            log->LogFmtStrA(1, "%s: slave create buf failed, opr code: %d", "SendAndRecv", int(kzch::GetU32(status)));
            return KZ_CHANNEL_ERR_SLAVE_STATUS;
        }
        for (uint32_t at = 0; at < sendLen;) {
            // A length of two full payloads and 5 bytes goes out as two full pieces and one of 5,
            // each confirmed before the next.
            uint32_t n = sendLen - at < kzch::kMaxPayload ? sendLen - at : kzch::kMaxPayload;
            memset(status, 0, sizeof status);
            r = SendAndRecvInternal(0, kzch::SUB_LONG_PIECE, src + at, n, status, 4, nullptr);
            if (r != 0)
                return r;
            if (kzch::GetU32(status) != 0) {
                log->LogFmtStrA(1, "%s: master send packet data failed, opr code: %d", "SendAndRecv",
                                int(kzch::GetU32(status)));
                return KZ_CHANNEL_ERR_SLAVE_STATUS;
            }
            at += n;
        }
        if (recvSize <= kzch::kMaxPayload) {
            // The data is already with the slave, so the command has no payload. Here the answer
            // comes directly in the command's reply, without a length word first.
            uint32_t rc = SendAndRecvInternal(cmd, sub, nullptr, 0, recv, recvSize, recvLen);
            // Sent even when the command failed. If either call fails, the next transfer frees
            // again, and the command's code is returned ahead of this one's.
            uint32_t rf = SendAndRecvInternal(0, kzch::SUB_LONG_FREE, nullptr, 0, nullptr, 0, nullptr);
            if (rc != 0 || rf != 0) {
                m_bFreePending = 1;
                return rc != 0 ? rc : rf;
            }
            return 0;
        }
    }
    // The long receive: the answer's length first, then its pieces.
    uint8_t total[4] = {};
    r = longSend ? SendAndRecvInternal(cmd, sub, nullptr, 0, total, 4, nullptr)
                 : SendAndRecvInternal(cmd, sub, send, sendLen, total, 4, nullptr);
    if (r != 0) {
        if (longSend)
            m_bFreePending = 1;
        return r;
    }
    if (longSend) {
        // The command has used the long data and its answer's length is known, so the slave's
        // receive buffer can go before the answer is fetched.
        r = SendAndRecvInternal(0, kzch::SUB_LONG_FREE, nullptr, 0, nullptr, 0, nullptr);
        if (r != 0) {
            m_bFreePending = 1;
            return r;
        }
    }
    const uint32_t want = kzch::GetU32(total);
    // Checked before the first piece, so an answer that does not fit writes nothing to recv.
    if (want > recvSize) {
        log->LogFmtStrA(1, "%s: master input buf not enough, expected: %d, given: %d", "SendAndRecv", int(want),
                        int(recvSize));
        return KZ_CHANNEL_ERR_BUF_SMALL;
    }
    for (uint32_t at = 0; at < want;) {
        uint32_t n = want - at < kzch::kMaxPayload ? want - at : kzch::kMaxPayload;
        kzch::PutU32(word, n);
        uint32_t got = 0;
        r = SendAndRecvInternal(0, kzch::SUB_ANSWER_PIECE, word, 4, dst + at, n, &got);
        if (r != 0)
            return r;
        // Adds up the pieces, so the caller's value must start at 0; the paths that take the
        // answer in one reply overwrite it instead.
        if (recvLen)
            *recvLen += got;
        at += n;
    }
    return 0;
}

// ---- the master's object --------------------------------------------------------

uint32_t CChannelCmd::Wakeup()
{
    CKzLog *log = KZ_LOG();
    log->LogFmtStrA(4, "%s", "Wakeup");
    if (!m_pDrv) {
        log->LogFmtStrA(1, "%s: device is not open", "Wakeup");
        return KZ_CHANNEL_ERR_NOT_OPEN;
    }
    CDevCtrl ctl;
    ctl.m_pDrv = m_pDrv;
    const uint64_t start = kz_clock_us();
    uint32_t result = 0;
    // Up to ten tries with a second after each failure. The code returned is that of the last try,
    // which tells a failed device check from a failed init call.
    for (int attempt = 0; attempt < 10; attempt++) {
        if (ctl.CheckDevice(KZ_TRUE, 2000) != DEVCTRL_OK) {
            result = KZ_CHANNEL_ERR_PRESENCE;
        } else if (m_pDrv->IoCtl(SDIO_OP_SDIO_INIT, nullptr) != -1) {
            result = 0;
            break;
        } else {
            result = KZ_CHANNEL_ERR_READ_WAIT;
        }
        sleep_ms(1000);
    }
    if (result != 0)
        return result;
    log->LogFmtStrA(3, "check device elapsed: %d us", int(kz_clock_us() - start));
    return 0;
}

uint32_t CChannelCmd::OnPanic()
{
    // From here on the dispatcher refuses every command but the version query, until the state is
    // set to ready again.
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_PANIC);
    return 0;
}

uint32_t CChannelCmd::GetVersion(char *text, uint32_t size)
{
    CKzLog *log = KZ_LOG();
    log->LogFmtStrA(4, "%s", "GetVersion");
    uint32_t length = 0;
    uint32_t r = SendAndRecvInternal(0, kzch::SUB_VERSION, nullptr, 0, text, size, &length);
    if (r != 0)
        return r;
    // The NUL is added only where there is room. A version that fills the buffer exactly gets
    // none, which is why the log line below limits the length it prints.
    if (length < size)
        text[length] = 0;
    log->LogFmtStrA(3, "ZUROZO VERSION: %.*s", int(length < size ? length : size), text);
    return 0;
}

uint32_t CChannelCmd::WaitReady(int32_t ms)
{
    KZ_LOG()->LogFmtStrA(4, "Waiting ZurOZO ready in %d ms", int(ms));
    // A missed ready event is not final: a slave that answers the version query counts as ready
    // too.
    if (WaitReadyEvent(ms) != 0) {
        char version[1024];
        if (GetVersion(version, sizeof version) != 0)
            return KZ_CHANNEL_ERR_NOT_READY;
    }
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_READY);
    return 0;
}

uint32_t CChannelCmd::WaitLowPower(int32_t ms)
{
    const uint64_t start = kz_clock_ms();
    for (;;) {
        // Preset to 1, so only a 0 written by the driver counts as asleep.
        unsigned word = 1;
        if (m_pDrv && m_pDrv->IoCtl(SDIO_OP_SLEEP_STATUS, &word) == 0 && word == 0)
            return 0;
        sleep_ms(10);
        // Tested after the status and the sleep, so a time of 0 still gets one check. A negative
        // time polls without a limit.
        if (ms >= 0 && kz_clock_ms() - start > uint64_t(ms))
            return KZ_CHANNEL_ERR_LOW_POWER;
    }
}

uint32_t CChannelCmd::EnterLowPowerMode()
{
    CKzLog *log = KZ_LOG();
    log->LogFmtStrA(4, "%s", "EnterLowPowerMode");
    if (!m_pDrv) {
        log->LogRawStrA(1, "device is not open");
        return KZ_CHANNEL_ERR_NOT_OPEN;
    }
    unsigned word = 1;
    // A slave that already sleeps is sent no command; only the state is brought in line.
    if (m_pDrv->IoCtl(SDIO_OP_SLEEP_STATUS, &word) == 0 && word == 0) {
        log->LogRawStrA(3, "ZurOZO is already in low power mode (GPIO)");
        KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_LOW_POWER);
        return 0;
    }
    uint8_t status[4] = {};
    uint32_t r = SendAndRecvInternal(0, kzch::SUB_LOW_POWER, nullptr, 0, status, 4, nullptr);
    if (r != 0)
        return r;
    if (kzch::GetU32(status) != 0) {
        log->LogFmtStrA(1, "enter low power mode fail, error: %d", int(kzch::GetU32(status)));
        return KZ_CHANNEL_ERR_LOW_POWER;
    }
    // The status above only says that the slave accepted the request; the driver's sleep status
    // confirms it, within 5 seconds.
    if (WaitLowPower(5000) != 0) {
        log->LogRawStrA(1, "Wait device enter low power mode timeout");
        return KZ_CHANNEL_ERR_DEV_LOW_POWER;
    }
    KZ_CHANNEL_STATE()->SetState(CHANNEL_STATE_LOW_POWER);
    log->LogRawStrA(3, "ZurOZO is in low power mode now!");
    unsigned off = 0;
    // Comes last, once the slave is asleep. If it fails the caller gets an error, but the state
    // already says low power.
    if (m_pDrv->IoCtl(SDIO_OP_CLK19M2, &off) == -1)
        return KZ_CHANNEL_ERR_DEV_CLOCK;
    return 0;
}
