// The companion-link device layer (see kz_link_drv.h).
#include "kz_link_drv.h"
#include "kz_link_dummy.h"

#include "kz_root.h"
#include "kz_sdio_host_ioctl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Opens an SDIO device node, moves blocks and control requests through it and reports what arrives
// to an observer. Open stores the descriptor and starts a listener thread, which runs Listening
// until StopListen changes the shared listen state and joins it; Close does that before it closes
// the descriptor. The host listener polls for status and turns it into events, while the slave
// listener reads blocks and hands them over, and an answer may be written only during that call.
// The observer has to be set before Open, because a listener that starts without one quits.
struct OpRow {
    unsigned long request;
    const char *name;
};

#if KZ_LINK_CHANNEL
// The request codes in the table are common to both builds and only the logged names differ, so
// the macro picks one of two strings and the table is written once.
#define KZ_OP_NAME(slave, zurozo) zurozo
#else
#define KZ_OP_NAME(slave, zurozo) slave
#endif

// Indexed directly by operation number, so the order of the rows matters: number 0 is READ_WAIT
// and number 12 is CLEAR_GPIO_IRQ. A row inserted in the middle would shift the requests of the
// numbers after it.
const OpRow kOps[] = {
    {ZUROZO_READ_WAIT, KZ_OP_NAME("SLAVE_READ_WAIT", "ZUROZO_READ_WAIT")},
    {ZUROZO_POWER_EN, KZ_OP_NAME("SLAVE_POWER_EN", "ZUROZO_POWER_EN")},
    {ZUROZO_CLK19M2, KZ_OP_NAME("SLAVE_CLK19M2", "ZUROZO_CLK19M2")},
    {ZUROZO_RESET_ISP, KZ_OP_NAME("SLAVE_RESET_ISP", "ZUROZO_RESET_ISP")},
    {ZUROZO_WAKEUP_ISP, KZ_OP_NAME("SLAVE_WAKEUP_ISP", "ZUROZO_WAKEUP_ISP")},
    {ZUROZO_REPORT_STAT, KZ_OP_NAME("SLAVE_REPORT_STAT", "ZUROZO_REPORT_STAT")},
    {ZUROZO_SLEEP_STATUS, KZ_OP_NAME("SLAVE_SLEEP_STATUS", "ZUROZO_SLEEP_STATUS")},
    {ZUROZO_SYNC_DL, KZ_OP_NAME("SLAVE_SYNC_DL", "ZUROZO_SYNC_DL")},
    {ZUROZO_SDIO_CHECK, KZ_OP_NAME("SLAVE_SDIO_CHECK", "ZUROZO_SDIO_CHECK")},
    {ZUROZO_TIMEOUT_SET, KZ_OP_NAME("SLAVE_TIMEOUT_SET", "ZUROZO_TIMEOUT_SET")},
    {ZUROZO_TURN_DEBUG, KZ_OP_NAME("SLAVE_TURN_DEBUG", "ZUROZO_TURN_DEBUG")},
    {ZUROZO_ENABLE_SDIO_IO, KZ_OP_NAME("SLAVE_ENABLE_SDIO_IO", "ZUROZO_ENABLE_SDIO_IO")},
    {ZUROZO_CLEAR_GPIO_IRQ, KZ_OP_NAME("SLAVE_CLEAR_GPIO_IRQ", "ZUROZO_CLEAR_GPIO_IRQ")},
};

void sleep_ms(unsigned ms)
{
    // Widening before the multiplication keeps long waits from wrapping in 32 bits; 10 ms becomes
    // 10000 us.
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

#if KZ_LINK_CHANNEL
pid_t this_tid()
{
    return pid_t(syscall(SYS_gettid));
}
#endif

// Opens the device path read-write: three tries, 10 ms after each failure.
int open_device(const char *path, int *err)
{
    for (int i = 0; i < 3; i++) {
        int fd = kz_dev_open(path, O_RDWR);
        if (fd >= 0)
            return fd;
        *err = errno;
        // errno is saved above because the sleep may change it. The wait also follows the third
        // failure, so a path that can't be opened costs at least 30 ms.
        sleep_ms(10);
    }
    return -1;
}

} // namespace

// Translates an operation number to its ioctl request and log name; on false both outputs are left
// untouched. With 13 rows, 12 is the last number found in the table. SDIO_OP_SDIO_INIT lies
// outside it and is matched separately in the channel build.
bool KzSdioHostOp(unsigned op, unsigned long *request, const char **name)
{
    if (op < sizeof kOps / sizeof kOps[0]) {
        *request = kOps[op].request;
        *name = kOps[op].name;
        return true;
    }
#if KZ_LINK_CHANNEL
    if (op == SDIO_OP_SDIO_INIT) {
        *request = ZUROZO_SDIO_INIT;
        *name = "ZUROZO_SDIO_INIT";
        return true;
    }
#endif
    return false;
}

// ---- CBaseDrv -------------------------------------------------------------

int CBaseDrv::GetProperty(unsigned index, unsigned size, void *out)
{
    // Copies no more than the attribute's own size, so a larger caller buffer keeps its tail. The
    // device path is copied as a pointer, not as text, and the result is -1 even when the copy was
    // made.
    if (index == 0 && out)
        memcpy(out, &m_attr, size < sizeof m_attr ? size : sizeof m_attr);
    return -1;
}

int CBaseDrv::StartListen()
{
    // A thread that has run to its end stays joinable until it is joined, so StopListen must come
    // between two starts even if the listener quit by itself.
    if (m_listener.joinable())
        std::terminate();
    // Set before the thread exists: set afterwards, it could overwrite the LISTEN_EXITED of a
    // listener that quits at once, or come too late for the loop's first check.
    SetListenState(LISTEN_RUNNING);
    m_listener = std::thread([this] { Listening(); });
    return 1;
}

// Asks the loop to end and waits until it has. An observer callback on the listener thread must
// not call this or Close, since a thread can't join itself. A second call does nothing.
void CBaseDrv::StopListen()
{
    if (m_listener.joinable()) {
        SetListenState(LISTEN_STOP);
        m_listener.join();
    }
}

// ---- host side --------------------------------------------------------

int KZ_SDIO_HOST_CLASS::Open(const CHANNEL_ATTRIBUTE_T &attr)
{
    CKzLog *log = KZ_LOG();
    if (attr.eType != KZ_SDIO_HOST_TYPE) {
        log->LogRawStrA(1, "current device is not SDIO");
        return -1;
    }
    const char *path = static_cast<const char *>(attr.pDevice);
    int err = 0;
    // A null path skips the open and is reported with the EFAULT text, as no errno belongs to it.
    int fd = path ? open_device(path, &err) : -1;
    if (fd < 0) {
        log->LogFmtStrA(1, "open %s fail, %s", path ? path : "(null)", strerror(path ? err : EFAULT));
        return -1;
    }
    // Descriptor and attribute are stored before the listener starts, since the new thread uses
    // m_fd without a lock.
    m_fd = fd;
    m_attr = attr;
    if (StartListen() != 1) {
        Close();
        log->LogRawStrA(1, "start listener fail");
        return -1;
    }
    log->LogFmtStrA(4, "open %s success", path);
    return 0;
}

int KZ_SDIO_HOST_CLASS::Close()
{
    // The listener must be gone first; otherwise it could poll a closed descriptor, or one whose
    // number has been given to another file.
    StopListen();
    if (m_fd != -1) {
        kz_dev_close(m_fd);
        m_fd = -1;
    }
    KZ_LOG()->LogRawStrA(4, "Close device");
    return 0;
}

// A closed device gives 0 here, whereas Read and IoCtl give -1. The driver's own result is passed
// on unchanged, so callers must expect short counts and negative values.
int KZ_SDIO_HOST_CLASS::Write(uint8_t *buf, unsigned len, unsigned timeout)
{
    CKzLog *log = KZ_LOG();
    if (m_fd == -1) {
        log->LogRawStrA(1, "device is not open!");
        return 0;
    }
    if (!buf || len == 0) {
        log->LogFmtStrA(1, "buf is nil or size(%d) is 0", int(len));
        return 0;
    }
    int n = int(kz_dev_write(m_fd, buf, len));
    if (n > 0)
        log->LogBufData(6, buf, unsigned(n), 0);
    return n;
}

int KZ_SDIO_HOST_CLASS::Read(uint8_t *buf, unsigned len, unsigned timeout)
{
    CKzLog *log = KZ_LOG();
    if (m_fd == -1) {
        log->LogRawStrA(1, "device is not open!");
        return -1;
    }
    if (!buf || len == 0) {
        log->LogFmtStrA(1, "buf is nil or size(%d) is 0", int(len));
        return 0;
    }
    int n = int(kz_dev_read(m_fd, buf, len));
    if (n > 0)
        log->LogBufData(6, buf, unsigned(n), 1);
    return n;
}

int KZ_SDIO_HOST_CLASS::IoCtl(unsigned op, unsigned *arg)
{
    CKzLog *log = KZ_LOG();
    if (m_fd == -1) {
        log->LogRawStrA(1, "device is not open!");
        return -1;
    }
    unsigned long request = 0;
    const char *name = nullptr;
    if (!KzSdioHostOp(op, &request, &name)) {
        log->LogFmtStrA(1, "ioctl (cmd: %d) not support", int(op));
        return -1;
    }
    int r = kz_dev_ioctl(m_fd, request, arg);
    if (r < 0)
        log->LogFmtStrA(1, "ioctl (%s) failure, %s", name, strerror(errno));
    else
        log->LogFmtStrA(4, "ioctl (%s) success", name);
    return r;
}

void KZ_SDIO_HOST_CLASS::Listening()
{
    CKzLog *log = KZ_LOG();
    if (!m_pObserver) {
        log->LogRawStrA(3, "no observer, quit listener thread!");
        SetListenState(LISTEN_EXITED);
        return;
    }
    unsigned long request = 0;
    const char *statName = nullptr;
    // Fetched for the log name; the request itself goes through IoCtl, which looks it up again.
    KzSdioHostOp(SDIO_OP_REPORT_STAT, &request, &statName);
    while (GetListenState() == LISTEN_RUNNING) {
        struct pollfd p = {m_fd, POLLIN, 0};
        // The 20 ms timeout bounds how long a stop request goes unnoticed while the device is
        // quiet. Without it StopListen could hang in join for as long as no event came.
        if (kz_dev_poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        unsigned status = 0;
        if (IoCtl(SDIO_OP_REPORT_STAT, &status) < 0)
            continue;
        log->LogFmtStrA(4, "%s status = %d", statName, int(status));
#if KZ_LINK_CHANNEL
        // Reset is tested first and hides a notify reported with it: a status with both bits set
        // produces one DRV_EVENT_PANIC and no DRV_EVENT_NOTIFY.
        if (status & ZUROZO_STAT_RESET) {
            log->LogRawStrA(1, "ZurOZO is panic!");
            m_pObserver->OnDrvEvent(DRV_EVENT_PANIC, 0);
        } else if (status & ZUROZO_STAT_NOTIFY) {
            log->LogRawStrA(4, "slave notify event is received");
            m_pObserver->OnDrvEvent(DRV_EVENT_NOTIFY, 0);
        }
#else
        // In this build the notify bit itself means panic and the reset bit is ignored, so a
        // status with the reset bit alone raises no event.
        if (status & ZUROZO_STAT_NOTIFY) {
            log->LogRawStrA(1, "slave is panic!");
            m_pObserver->OnDrvEvent(DRV_EVENT_PANIC, 0);
        }
#endif
    }
    SetListenState(LISTEN_EXITED);
}

// ---- slave side -------------------------------------------------------

#if KZ_LINK_CHANNEL

int CSDIO_S::Open(const CHANNEL_ATTRIBUTE_T &attr)
{
    CKzLog *log = KZ_LOG();
    if (attr.eType != CHANNEL_SDIO_SLAVE) {
        log->LogRawStrA(1, "current device is not SDIO");
        return -1;
    }
    const char *path = static_cast<const char *>(attr.pDevice);
    {
        // The guard ends with this block, before StartListen: the failure path below calls Close,
        // which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> g(m_lock);
        int err = 0;
        int fd = path ? open_device(path, &err) : -1;
        if (fd < 0) {
            log->LogFmtStrA(1, "open %s fail, %s", path ? path : "(null)", strerror(path ? err : EFAULT));
            return -1;
        }
        m_fd = fd;
        m_attr = attr;
    }
    if (StartListen() != 1) {
        Close();
        log->LogRawStrA(1, "start listener fail");
        return -1;
    }
    log->LogFmtStrA(4, "open %s success", path);
    return 0;
}

int CSDIO_S::Close()
{
    // Joined before m_lock is taken. A callback on the listener may be in IoCtl waiting for that
    // mutex, and joining while holding it would deadlock.
    StopListen();
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_fd != -1) {
            kz_dev_close(m_fd);
            m_fd = -1;
        }
    }
    KZ_LOG()->LogRawStrA(4, "Close device");
    return 0;
}

// Answers a block from inside OnDataProc. Listening grants one write per received block, and the
// thread check confines it to the thread that runs the callback. The buffer check comes before the
// permission is used up, so a call with a null or empty buffer leaves the answer still possible.
int CSDIO_S::Write(uint8_t *buf, unsigned len, unsigned timeout)
{
    CKzLog *log = KZ_LOG();
    if (m_fd == -1) {
        log->LogRawStrA(1, "device is not open!");
        return -1;
    }
    if (m_listenerTid.load() != this_tid()) {
        log->LogRawStrA(1, "slave write operation not allowed in other threads!");
        return -1;
    }
    if (!m_writeAllowed) {
        log->LogRawStrA(1, "slave write operation not allowed multiple times!");
        return -1;
    }
    if (!buf || len == 0) {
        log->LogFmtStrA(1, "buf is nil or size(%d) is 0", int(len));
        return 0;
    }
    // Cleared before the device call, so a failed or short write uses up the permission too.
    m_writeAllowed = 0;
    int n = int(kz_dev_write(m_fd, buf, len));
    if (n > 0)
        log->LogBufData(6, buf, unsigned(n), 0);
    return n;
}

int CSDIO_S::Read(uint8_t *buf, unsigned len, unsigned timeout)
{
    CKzLog *log = KZ_LOG();
    if (m_fd == -1) {
        log->LogRawStrA(1, "device is not open!");
        return -1;
    }
    if (!buf || len == 0) {
        log->LogFmtStrA(1, "buf is nil or size(%d) is 0", int(len));
        return 0;
    }
    int n = int(kz_dev_read(m_fd, buf, len));
    if (n > 0)
        log->LogBufData(6, buf, unsigned(n), 1);
    return n;
}

// Supports just SDIO_OP_GPIO_SET and ignores the argument. The operation is checked ahead of the
// descriptor, so a wrong number is reported as such even on a closed device. The mutex keeps Close
// from closing the descriptor during the ioctl.
int CSDIO_S::IoCtl(unsigned op, unsigned *arg)
{
    CKzLog *log = KZ_LOG();
    std::lock_guard<std::mutex> g(m_lock);
    if (op != SDIO_OP_GPIO_SET) {
        log->LogFmtStrA(1, "ioctl (cmd: %d) not support", int(op));
        return -1;
    }
    if (m_fd == -1) {
        log->LogRawStrA(1, "device is not open!");
        return -1;
    }
    int r = kz_dev_ioctl(m_fd, KZ_SDIO_SLAVE_GPIO_SET, nullptr);
    if (r < 0)
        log->LogFmtStrA(1, "ioctl (%s) failure, %s", "KZ_SDIO_SLAVE_GPIO_SET", strerror(errno));
    else
        log->LogFmtStrA(4, "ioctl (%s) success", "KZ_SDIO_SLAVE_GPIO_SET");
    return r;
}

void CSDIO_S::Listening()
{
    CKzLog *log = KZ_LOG();
    if (!m_pObserver) {
        log->LogRawStrA(3, "no observer, quit listener thread!");
        SetListenState(LISTEN_EXITED);
        return;
    }
    // Must be stored before the first callback, since Write compares it with the calling thread.
    m_listenerTid.store(this_tid());
    while (GetListenState() == LISTEN_RUNNING) {
        int n = Read(m_recvBuf, sizeof m_recvBuf, 0);
        if (n > 0 && m_pObserver) {
            // A fresh permission for this block; one left unused from the block before doesn't add
            // up. The observer gets its address and can see it fall to 0 after a Write.
            m_writeAllowed = 1;
            // A result of -1 lets the observer end the listener from within; the thread still has
            // to be joined through Close.
            if (m_pObserver->OnDataProc(m_recvBuf, unsigned(n), &m_writeAllowed) == -1) {
                log->LogRawStrA(3, "recv exit msg from master, quit listener thread");
                break;
            }
        }
        kz_clock_sleep_us(1);
    }
    SetListenState(LISTEN_EXITED);
}

#endif

// ---- factory ------------------------------------------------------------

IDrv *CDrvFactory::CreateObject(CHANNEL_TYPE_E type)
{
#if KZ_LINK_CHANNEL
    if (type == CHANNEL_SDIO_MASTER)
        return new (std::nothrow) CSDIO_M();
    if (type == CHANNEL_SDIO_SLAVE)
        return new (std::nothrow) CSDIO_S();
#else
    if (type == CHANNEL_DUMMY)
        return new (std::nothrow) CDummyDrv();
    if (type == CHANNEL_SDIO)
        return new (std::nothrow) CSDIO();
#endif
    // A type this build doesn't support gives null, and so does a failed allocation, so one check
    // covers both for the caller.
    return nullptr;
}

// Takes the pointer by reference and clears it, so the caller's variable isn't left dangling; null
// is accepted.
void CDrvFactory::DestoryObject(IDrv *&drv)
{
    if (drv) {
        delete drv;
        drv = nullptr;
    }
}
