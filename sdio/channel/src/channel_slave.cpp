// The slave's side of the channel: every package from the master, the
// internal sub-commands answered here, user commands handed to the message
// callbacks, the replies, and the notifications queued for the master (see
// channel_cmd.h).
#include "channel_cmd.h"

#include "kz_root.h"

#include <cerrno>
#include <cstring>

namespace {

void sleep_ms(unsigned ms)
{
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

// Measured from just before the first write and compared with <=, so no retry starts once two full
// seconds have passed.
const uint64_t kEioWindowUs = 1999999;

// Decides how Send treats the data: for these sub-commands it travels in the reply itself, while
// other replies carry only its length and leave the bytes in m_answer.
bool is_internal_reply(uint8_t cmd, uint8_t sub)
{
    if (cmd != 0)
        return false;
    switch (sub) {
    case kzch::SUB_VERSION:
    case kzch::SUB_FETCH_NOTIFY:
    case kzch::SUB_LONG_ANNOUNCE:
    case kzch::SUB_LONG_PIECE:
    case kzch::SUB_LONG_FREE:
    case kzch::SUB_ANSWER_PIECE:
    case kzch::SUB_EXIT:
        return true;
    default:
        return false;
    }
}

// A request already answered: its sequence is not after the last one.
bool repeated(uint32_t last, uint32_t sequence)
{
    // All ones in last turns the test off, so the next request counts as new. With last 7,
    // sequences 6 and 7 are repeats and 8 is new.
    return last != 0xFFFFFFFFu && last >= sequence;
}

} // namespace

// Hands a slot back to GetIdleEvent. Its buffer stays allocated, so a later event of the same size
// can reuse it.
void CBaseCmd::MarkIdle(_NOTIFY_EVENT *e)
{
    std::lock_guard<std::mutex> g(m_eventPoolLock);
    e->idle = 1;
}

// The status travels as four little-endian bytes; the handlers below use 0 for done and 1 for
// refused.
uint32_t CBaseCmd::ReplyStatus(uint8_t cmd, uint8_t sub, uint32_t status)
{
    uint8_t word[4];
    kzch::PutU32(word, status);
    return Send(cmd, sub, word, 4, 0);
}

void CBaseCmd::DeliverUserCommand(uint8_t cmd, uint8_t sub, uint8_t *data, uint32_t length)
{
    // Called on a copy, with the lock released (see CallNotifyCallbacks).
    std::vector<std::pair<KZ_CHANNEL_RECV_CALLBACK, void *>> cbs;
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        cbs = m_msgCbs;
    }
    for (auto &e : cbs)
        if (e.first)
            e.first(cmd, sub, data, length, e.second);
}

// Handles one transfer and returns -1 only for the exit request, otherwise 0. Internal
// sub-commands are answered before it returns; for a user command it sends nothing itself and
// leaves that to the callbacks.
int CBaseCmd::OnDataProc(uint8_t *data, unsigned length, uint32_t *writeAllowed)
{
    CKzLog *log = KZ_LOG();
    if (!data)
        return 0;
    // Outside input: the head must be there, and the transfer must hold
    // the payload its head announces.
    bool valid = length >= kzch::kHeadLen;
    if (valid) {
        // The order of the tests matters. An announced length of 0xFFFFFFF8 plus 16 would wrap to
        // 8 and seem to fit, so the limit comes first; CheckPackage comes last because it reads
        // the whole payload.
        uint32_t announced = kzch::GetU32(data + 8);
        valid = announced <= kzch::kMaxPayload && kzch::kHeadLen + announced <= length &&
                CProtoPkg::CheckPackage(nullptr, data);
    }
    if (!valid) {
        log->LogRawStrA(1, "slave received package is not a valid package");
        const uint8_t zero = 0;
        // Raw mode sends this single zero byte without a head, so no sequence from the rejected
        // package is needed.
        Send(kzch::kInvalidCmd, kzch::kInvalidSub, &zero, 1, 1);
        return 0;
    }
    const _PROTO_PACKAGE_T h = kzch::ReadHead(data);
    uint8_t *payload = data + kzch::kHeadLen;
    const uint32_t plen = h.length;
    log->LogFmtStrA(5, "%s:%d slave recv cmd: 0x%02X, sub: 0x%02X", "OnDataProc", 720, h.cmd, h.sub);
    // Must be set before any handler runs, because Send stamps this sequence on the replies it
    // builds.
    m_replySeq = h.sequence;
    if (h.cmd != 0) {
        // a user command (below)
    } else if (h.sub == kzch::SUB_VERSION) {
        Send(0, h.sub, kzch::kVersionText, sizeof kzch::kVersionText, 0);
        return 0;
    } else if (h.sub == kzch::SUB_FETCH_NOTIFY) {
        // A new sequence means the master is done with the previous event, so its slot is released
        // and the next one taken. A repeated sequence gets the same event again, which is why the
        // slot stays busy until then.
        if (!repeated(m_lastNotifySeq, h.sequence)) {
            if (m_pCurEvent)
                MarkIdle(m_pCurEvent);
            m_pCurEvent = m_notifyQ.TryPop();
            m_lastNotifySeq = h.sequence;
        }
        Send(0, h.sub, m_pCurEvent ? m_pCurEvent->buffer : nullptr, m_pCurEvent ? m_pCurEvent->size : 0, 0);
        return 0;
    } else if (h.sub == kzch::SUB_LONG_ANNOUNCE) {
        uint32_t status = 1;
        if (plen != 4) {
            log->LogFmtStrA(1, "%s: slave recv param len: %d", "OnDataProc", int(plen));
        } else {
            // A new announcement discards whatever long data was there, finished or not. If the
            // allocation fails, status stays 1.
            FreeLong(m_recvBuf);
            uint32_t size = kzch::GetU32(payload);
            uint8_t *p = static_cast<uint8_t *>(kzch::Alloc(size));
            if (p) {
                m_recvBuf.data = p;
                m_recvBuf.size = size;
                m_recvBuf.position = 0;
                status = 0;
            }
        }
        ReplyStatus(0, h.sub, status);
        return 0;
    } else if (h.sub == kzch::SUB_LONG_PIECE) {
        uint32_t status = 0;
        if (!repeated(m_lastPieceSeq, h.sequence)) {
            // Cannot go below zero, since a piece is accepted only when it fits in what is left. A
            // resent piece skips this block and is not appended twice.
            const uint32_t left = m_recvBuf.size - m_recvBuf.position;
            if (plen != 0 && m_recvBuf.data && plen <= left) {
                memcpy(m_recvBuf.data + m_recvBuf.position, payload, plen);
                m_recvBuf.position += plen;
                if (m_recvBuf.position == m_recvBuf.size)
                    log->LogFmtStrA(3, "slave package long buf data succ, payload size: %d", int(m_recvBuf.position));
            } else {
                log->LogFmtStrA(1, "%s: slave recv param len: %d, left: %d", "OnDataProc", int(plen), int(left));
                status = 1;
            }
            m_lastPieceSeq = h.sequence;
        }
        ReplyStatus(0, h.sub, status);
        return 0;
    } else if (h.sub == kzch::SUB_LONG_FREE) {
        FreeLong(m_recvBuf);
        ReplyStatus(0, h.sub, 0);
        return 0;
    } else if (h.sub == kzch::SUB_ANSWER_PIECE) {
        // The piece is remembered by pointer and length, so a resend returns the same bytes
        // without moving on. With 1000 bytes of answer and requests for 600 each, the first gives
        // 600 and moves the position to 600; the second gives 400 and leaves it there.
        if (!repeated(m_lastPieceSeq, h.sequence)) {
            // The piece holds what remains of the answer data from the
            // position, at most the size asked for; a piece that reaches
            // past the end leaves the position where it is.
            const uint32_t want = plen >= 4 ? kzch::GetU32(payload) : 0;
            const uint32_t left = m_answer.data ? m_answer.size - m_answer.position : 0;
            m_pLastPiece = m_answer.data ? m_answer.data + m_answer.position : nullptr;
            m_lastPieceLen = want < left ? want : left;
            if (want <= left)
                m_answer.position += want;
            m_lastPieceSeq = h.sequence;
        }
        Send(0, h.sub, m_pLastPiece, m_lastPieceLen, 0);
        return 0;
    } else if (h.sub == kzch::SUB_EXIT) {
        // The reply goes out before -1 is returned.
        Send(0, h.sub, nullptr, 0, 0);
        return -1;
    }
    // A user command, command 0 with another sub-command included.
    uint8_t *give = payload;
    uint32_t giveLen = plen;
    // Fully received long data replaces the package's own payload, and stays allocated until
    // SUB_LONG_FREE or a new announcement. Incomplete data is dropped and the package's payload is
    // delivered instead.
    if (m_recvBuf.size) {
        if (m_recvBuf.position == m_recvBuf.size) {
            give = m_recvBuf.data;
            giveLen = m_recvBuf.size;
        } else {
            FreeLong(m_recvBuf);
        }
    }
    DeliverUserCommand(h.cmd, h.sub, give, giveLen);
    return 0;
}

uint32_t CBaseCmd::Send(uint8_t cmd, uint8_t sub, const void *data, uint32_t length, uint32_t raw)
{
    CKzLog *log = KZ_LOG();
    // Held through the write and its retries, because all packaged replies are built in the one
    // m_sendPkg buffer.
    std::lock_guard<std::mutex> g(m_sendLock);
    if (!m_pDrv) {
        log->LogRawStrA(1, "device is not open");
        return KZ_CHANNEL_ERR_NOT_OPEN;
    }
    const uint8_t *bytes;
    uint32_t count;
    if (raw) {
        bytes = static_cast<const uint8_t *>(data);
        count = length;
    } else {
        const void *payload = nullptr;
        uint32_t plen = 0;
        uint8_t word[4];
        if (is_internal_reply(cmd, sub)) {
            payload = data;
            plen = length;
        } else if (data && length) {
            // The answer data stays here for the master's (0, 8) pieces;
            // the reply announces its length.
            uint64_t room = length > 512 ? (uint64_t(length) + 511) & ~uint64_t(511) : length;
            // The rounding is done in 64 bits so that it cannot wrap: a length of 0xFFFFFFFF
            // rounds to 0x100000000 and is refused here. A length of 513 gets 1024 bytes, though
            // m_answer.size records 513.
            uint8_t *p = room <= 0xFFFFFFFFu ? static_cast<uint8_t *>(kzch::Alloc(uint32_t(room))) : nullptr;
            if (!p) {
                log->LogFmtStrA(1, "alloc answer buffer (size: %d) fail", int(length));
                return KZ_CHANNEL_ERR_MAKE_PKG;
            }
            // The old answer goes only after the new allocation succeeded, so a failure leaves it
            // available.
            FreeLong(m_answer);
            m_pLastPiece = nullptr; // pointed into the old answer
            m_lastPieceLen = 0;
            memcpy(p, data, length);
            m_answer.data = p;
            m_answer.size = length;
            m_answer.position = 0;
            kzch::PutU32(word, length);
            payload = word;
            plen = 4;
        }
        // The reply carries the request's sequence, all ones included (which
        // to the packager means "the next number"; the sequence is outside
        // the checksum).
        const bool allOnes = m_replySeq == kzch::kNextSequence;
        if (!m_packager.MakePackage(cmd, sub, payload, plen, m_sendPkg, allOnes ? 0 : m_replySeq)) {
            log->LogFmtStrA(1, "make package (cmd: 0x%02X - 0x%02X) fail", cmd, sub);
            return KZ_CHANNEL_ERR_MAKE_PKG;
        }
        if (allOnes)
            kzch::PutU32(m_sendPkg + 4, m_replySeq);
        // The length is read back from the head because MakePackage turns null data into an empty
        // payload. For 600 bytes, used is 616 and count 1024; the 408 bytes between are zeroed so
        // that nothing of an earlier package goes out.
        const uint32_t used = kzch::kHeadLen + kzch::GetU32(m_sendPkg + 8);
        count = kzch::TransferLength(used - kzch::kHeadLen);
        memset(m_sendPkg + used, 0, count - used);
        bytes = m_sendPkg;
    }
    log->LogFmtStrA(5, "%s:%d  cmd: 0x%02X, sub: 0x%02X", "Send", 667, cmd, sub);
    const uint64_t first = kz_clock_us();
    // Cleared so that a short write that sets no error is not mistaken for an old EIO, and copied
    // right after the write, before other calls can change it.
    errno = 0;
    int n = m_pDrv->Write(const_cast<uint8_t *>(bytes), count, 0);
    int err = errno;
    if (n == int(count))
        return 0;
    // Only EIO is retried, each time with the whole transfer from its start; any other failure
    // ends the loop at once.
    while (n != int(count) && err == EIO && kz_clock_us() - first <= kEioWindowUs) {
        log->LogRawStrA(2, "device is not ready, try again");
        sleep_ms(10);
        errno = 0;
        n = m_pDrv->Write(const_cast<uint8_t *>(bytes), count, 0);
        err = errno;
    }
    if (n == int(count))
        return 0;
    if (err == EIO)
        log->LogRawStrA(1, "wait EIO timeout");
    else if (err != 0)
        log->LogFmtStrA(1, "unexpected write error: %d", err);
    log->LogFmtStrA(1, "to write %d bytes, but %d bytes written, %s", int(count), n, strerror(err));
    return KZ_CHANNEL_ERR_IO;
}

// ---- notifications ---------------------------------------------------------------

uint32_t CBaseCmd::ProcNotify(uint32_t event, const void *data, uint32_t length)
{
    CKzLog *log = KZ_LOG();
    // Dropped notifications also return 0, so the caller learns of them only through the log.
    if (!data || length == 0) {
        log->LogFmtStrA(1, "%s: invalid user notify data", "ProcNotify");
        return 0;
    }
    // The id and the data travel in one package.
    if (length > kzch::kMaxPayload - 4) {
        log->LogFmtStrA(1, "%s: notify data too long (%u > %u), drop it", "ProcNotify", length,
                        kzch::kMaxPayload - 4);
        return 0;
    }
    // The slot is marked busy before it is returned, so it can be filled without the pool lock.
    _NOTIFY_EVENT *slot = GetIdleEvent(length + 4);
    if (!slot) {
        log->LogFmtStrA(1, "%s: no idle event buffer in pool, drop incoming data", "ProcNotify");
        return 0;
    }
    kzch::PutU32(slot->buffer, event);
    memcpy(slot->buffer + 4, data, length);
    // A full queue gives up its oldest event, whose slot must go back to the pool or it would stay
    // busy for good.
    if (_NOTIFY_EVENT *out = m_notifyQ.PushDrop(slot))
        MarkIdle(out);
    // Signalled after the push, so that a fetch prompted by it finds the event queued.
    if (m_pDrv)
        m_pDrv->IoCtl(SDIO_OP_GPIO_SET, nullptr);
    return 0;
}

_NOTIFY_EVENT *CBaseCmd::GetIdleEvent(uint32_t size)
{
    std::lock_guard<std::mutex> g(m_eventPoolLock);
    for (auto &e : m_eventPool) {
        if (e.idle != 1)
            continue;
        // The size must match exactly because it is also the payload length of the fetch reply.
        // Eight data bytes need 12, so a 20-byte buffer is replaced. If that allocation fails, the
        // slot stays idle with size 0.
        if (e.size != size || !e.buffer) {
            CMemMgr::Free(e.buffer);
            e.buffer = static_cast<uint8_t *>(kzch::Alloc(size));
            e.size = e.buffer ? size : 0;
            if (!e.buffer)
                return nullptr;
        }
        e.idle = 0;
        return &e;
    }
    return nullptr;
}

void CBaseCmd::InitEventPool()
{
    {
        std::lock_guard<std::mutex> g(m_eventPoolLock);
        // The queue and m_pCurEvent hold pointers into this vector, so it must not grow while
        // events are outstanding.
        m_eventPool.reserve(m_eventPool.size() + kzch::kEventSlots);
        for (uint32_t i = 0; i < kzch::kEventSlots; i++)
            m_eventPool.push_back(_NOTIFY_EVENT{1, nullptr, 0});
    }
    m_notifyQ.SetCapacity(kzch::kNotifyQueueMax);
    // Also clears the quit flag that FreeEventPool sets, without which TryPop would return no
    // events.
    m_notifyQ.Reset();
}

// No notification or fetch may be running here, since both use slots outside the pool lock.
void CBaseCmd::FreeEventPool()
{
    {
        std::lock_guard<std::mutex> g(m_eventPoolLock);
        for (auto &e : m_eventPool)
            CMemMgr::Free(e.buffer);
        m_eventPool.clear();
        m_pCurEvent = nullptr;
    }
    // The queue may still hold pointers to the slots just destroyed; with quit set, pops return
    // null until Reset drops them.
    m_notifyQ.Quit();
}
