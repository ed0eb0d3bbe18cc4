// The downloader's dummy boot-side device (see kz_link_dummy.h).
#include "kz_link_dummy.h"

#if !KZ_LINK_CHANNEL

#include <cstring>

// Plays a boot-side device without any hardware, answering from memory. The low 32 bits of the
// attribute's device pointer choose the mode: the value 1 makes it simulate, and with another
// value reads and writes transfer nothing. While simulating, Open arms a greeting, the first valid
// Read delivers it, and later reads answer the frame that Write kept last.
bool CDummyDrv::Simulating() const
{
    return uint32_t(reinterpret_cast<uintptr_t>(m_attr.pDevice)) == 1;
}

int CDummyDrv::Open(const CHANNEL_ATTRIBUTE_T &attr)
{
    CKzLog *log = KZ_LOG();
    if (attr.eType != CHANNEL_DUMMY) {
        log->LogRawStrA(1, "current device is not DUMMY");
        return -1;
    }
    m_attr = attr;
    // Needs the attribute stored just above, which is where Simulating looks.
    if (Simulating())
        m_greetingPending = 1;
    log->LogRawStrA(4, "Open device: dummy");
    return 0;
}

int CDummyDrv::Close()
{
    KZ_LOG()->LogRawStrA(4, "Close device");
    return 0;
}

int CDummyDrv::Write(uint8_t *buf, unsigned len, unsigned timeout)
{
    if (!buf || len == 0) {
        KZ_LOG()->LogFmtStrA(1, "buf is nil or size(%d) is 0", int(len));
        return 0;
    }
    if (!Simulating())
        return 0;
    // Clearing first keeps bytes of a longer earlier frame out of a shorter one; Read later takes
    // the command from offset 6.
    memset(m_lastFrame, 0, sizeof m_lastFrame);
    memcpy(m_lastFrame, buf, len < sizeof m_lastFrame ? len : sizeof m_lastFrame);
    KZ_LOG()->LogBufData(6, m_lastFrame, len < sizeof m_lastFrame ? len : unsigned(sizeof m_lastFrame), 0);
    // Reports the full length even if the kept copy was cut.
    return int(len);
}

int CDummyDrv::Read(uint8_t *buf, unsigned len, unsigned timeout)
{
    if (!buf || len == 0) {
        KZ_LOG()->LogFmtStrA(1, "buf is nil or size(%d) is 0", int(len));
        return 0;
    }
    if (!Simulating())
        return 0;
    // The caller's buffer holds a frame; a shorter one gets its first bytes.
    unsigned fill = len < BM_PKG_SIZE ? len : BM_PKG_SIZE;
    uint8_t frame[BM_PKG_SIZE];
    if (m_greetingPending) {
        CBMPkg::Package(BSL_CMD_HANDSHAKE, nullptr, 0, frame);
        m_greetingPending = 0;
        memcpy(buf, frame, fill);
    } else {
        switch (BmGet16(m_lastFrame + 6)) {
        case BSL_CMD_MIDST_DUMP:
            return 0; // no dump source: nothing copied
        case BSL_CMD_START_DUMP:
            break; // answered without filling
        default:
            CBMPkg::Package(BSL_CMD_ACK, nullptr, 0, frame);
            memcpy(buf, frame, fill);
            break;
        }
    }
    KZ_LOG()->LogBufData(6, buf, fill, 1);
    return int(fill);
}

int CDummyDrv::IoCtl(unsigned op, unsigned *arg)
{
    m_lastOp = op;
    // Operations without a case succeed too. The wake-up calls the observer on the caller's own
    // thread, before IoCtl returns.
    switch (op) {
    case SDIO_OP_WAKEUP_ISP:
        if (m_pObserver)
            m_pObserver->OnDrvEvent(DRV_EVENT_NOTIFY, 0);
        break;
    case SDIO_OP_SLEEP_STATUS:
        if (arg)
            *arg = 0;
        m_sleepState = 0;
        break;
    case SDIO_OP_SDIO_CHECK:
        if (arg)
            *arg = 1;
        break;
    case SDIO_OP_TURN_DEBUG:
        if (arg)
            *arg = 7;
        break;
    default:
        break;
    }
    KZ_LOG()->LogFmtStrA(4, "IoCtl (cmd %d) success", int(op));
    return 0;
}

#endif /* !KZ_LINK_CHANNEL */
