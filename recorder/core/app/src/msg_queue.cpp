// Module messages: the queue every in-process message passes through, the
// routing between the queue and the IPC link, the message loop on the main
// thread, the dispatcher and the pre-shutdown step.
//
// The ring has 1000 static slots. Writers (any thread) are serialised by a
// semaphore that covers the full test, the slot fill and the index update;
// the one reader (the loop thread) takes no lock: it reads the write index
// with acquire order before it reads the slot, and publishes the read index
// with release order after it copied the slot out.
//
// An idle loop waits on the ring for at most 50 ms at a time: a writer that
// finds it waiting wakes it as soon as its record is in, so a message to an
// idle recorder is handled at once rather than at the next poll.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>

#include "app_util.h"
#include "kz_app.h"
#include "kz_app_internal.h"
#include "kz_common.h"
#include "kz_md_media.h"

using kzapp::kTag;
using kzapp::LogName;

static_assert(sizeof(ModuleMsg) == 64 + 64 + 4 + 4 + 4 + 51200, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, msgDes) == 0, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, msgSrc) == 64, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, msgId) == 128, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, ack) == 132, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, len) == 136, "ModuleMsg layout");
static_assert(offsetof(ModuleMsg, data) == 140, "ModuleMsg layout");

namespace {

constexpr uint32_t kSlots = MD_MSG_QUEUE_SLOTS;

// The ring: static storage for the life of the process.
ModuleMsg g_ring[kSlots];
std::atomic<uint32_t> g_readIdx{0};
std::atomic<uint32_t> g_writeIdx{0};
sem_t g_writerSem;
std::atomic<bool> g_queueReady{false};
std::once_flag g_semOnce;

std::atomic<IpcWriteFn> g_ipcWrite{nullptr};
std::atomic<int> g_closeStatus{0};
std::atomic<int> g_exitFlag{0};

std::mutex g_closeMu;
std::thread g_closeThread;

// The loop's wait for a record. A writer takes the mutex only when the
// reader said it is waiting; the flag and the write index are both
// sequentially consistent, so either the writer sees the flag or the reader
// sees the new write index before it blocks.
std::mutex g_waitMu;
std::condition_variable g_waitCv;
std::atomic<bool> g_readerWaiting{false};

void wakeReader()
{
    if (!g_readerWaiting.load(std::memory_order_seq_cst))
        return;
    {
        std::lock_guard<std::mutex> lk(g_waitMu);
    }
    g_waitCv.notify_one();
}

// Loop thread: returns when a record is waiting or after `ms`.
void waitForRecord(int ms)
{
    std::unique_lock<std::mutex> lk(g_waitMu);
    g_readerWaiting.store(true, std::memory_order_seq_cst);
    auto empty = [] {
        return g_writeIdx.load(std::memory_order_seq_cst) == g_readIdx.load(std::memory_order_relaxed);
    };
    if (empty())
        g_waitCv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !empty(); });
    g_readerWaiting.store(false, std::memory_order_relaxed);
}

void semTake()
{
    while (sem_wait(&g_writerSem) != 0 && errno == EINTR) {
    }
}

void semGive()
{
    sem_post(&g_writerSem);
}

size_t boundedLen(const char *s, size_t max)
{
    return s ? strnlen(s, max) : 0;
}

// Fills the slot at the write index in place (no record on the sender's
// stack): the slot reads exactly like a cleared record that was filled in.
int enqueueParts(const char *src, const char *des, uint32_t id, uint32_t ack, const void *data,
                 int len)
{
    semTake();
    uint32_t w = g_writeIdx.load(std::memory_order_relaxed);
    uint32_t r = g_readIdx.load(std::memory_order_acquire);
    if ((w + 1) % kSlots == r) {
        semGive();
        KZ_LOGE(kTag, "------------Msgloop Full Queue------------");
        return -1;
    }
    ModuleMsg &slot = g_ring[w];
    memset(slot.msgDes, 0, sizeof(slot.msgDes));
    memset(slot.msgSrc, 0, sizeof(slot.msgSrc));
    memcpy(slot.msgDes, des, boundedLen(des, MD_NAME_SIZE - 1));
    memcpy(slot.msgSrc, src, boundedLen(src, MD_NAME_SIZE - 1));
    slot.msgId = id;
    slot.ack = ack;
    slot.len = len;
    if (len > 0 && data)
        memcpy(slot.data, data, (size_t)len);
    else if (len > 0)
        memset(slot.data, 0, (size_t)len);
    memset(slot.data + len, 0, sizeof(slot.data) - (size_t)len);
    g_writeIdx.store((w + 1) % kSlots, std::memory_order_seq_cst);
    semGive();
    wakeReader();
    return 0;
}

bool isName(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

bool nameFits(const char *s)
{
    return strnlen(s, MD_NAME_SIZE) < MD_NAME_SIZE;
}

void deliver(ModuleEntry *e, ModuleMsg *msg)
{
    LogName src(msg->msgSrc), des(msg->msgDes);
    KZ_LOGI(kTag, "handMsg_Start--Src:%s--Des:%s--Msg:%d--len:%d, ack:%d", src.c_str(), des.c_str(),
            (int)msg->msgId, msg->len, (int)msg->ack);
    e->onMsg(msg->msgSrc, msg->msgId, msg->data, msg->len, msg->ack);
    KZ_LOGI(kTag, "handMsg_End--Src:%s--Des:%s--Msg:%d--len:%d", src.c_str(), des.c_str(),
            (int)msg->msgId, msg->len);
}

// An entry may receive a message only with its message operation loaded.
bool canReceive(const ModuleEntry *e)
{
    return e->running && e->onMsg;
}

// Broadcast: every library module, in table order, the sender included.
// Separate applications are skipped (they see broadcasts over IPC) and the
// walk goes on; a module that cannot be loaded is skipped too, so one bad
// entry never keeps a broadcast from the entries after it.
int broadcast(ModuleMsg *msg, int count)
{
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        ModuleEntry *table = getMdList();
        if (!table || i >= getMdCount())
            break;
        ModuleEntry *e = &table[i];
        if (e->isApp)
            continue;
        if (!e->isStart) {
            if (register_module(i) < 0) {
                rc = -1;
                continue;
            }
            if (e->onMsg)
                e->isStart = 1;
        }
        if (canReceive(e))
            deliver(e, msg);
    }
    return rc;
}

void closeModulesThread()
{
    modules_UnInit();
}

} // namespace

extern "C" {

int msgQueueSetup(IpcWriteFn ipcWrite)
{
    std::call_once(g_semOnce, [] { sem_init(&g_writerSem, 0, 1); });
    g_readIdx.store(0);
    g_writeIdx.store(0);
    g_ipcWrite.store(ipcWrite);
    g_closeStatus.store(0);
    g_exitFlag.store(0);
    g_queueReady.store(true);
    return 0;
}

int msgQueueInit(IpcWriteFn ipcWrite)
{
    if (!ipcWrite) {
        KZ_LOGE(kTag, "------------ipc wirte callback func is null------------");
        return -1;
    }
    msgQueueSetup(ipcWrite);
    return modules_Init(sendMessage);
}

int msgQueueUninit(void)
{
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(g_closeMu);
        t = std::move(g_closeThread);
    }
    if (t.joinable())
        t.join();
    return 0;
}

int getSysCloseStatus(void)
{
    return g_closeStatus.load();
}

int msgLoopExitRequested(void)
{
    return g_exitFlag.load();
}

int msgQueueCount(void)
{
    uint32_t w = g_writeIdx.load(std::memory_order_acquire);
    uint32_t r = g_readIdx.load(std::memory_order_acquire);
    return (int)((w + kSlots - r) % kSlots);
}

int msgEnQueue(const ModuleMsg *msg)
{
    if (!msg)
        return -1;
    int len = (msg->len < 0 || msg->len > MD_MSG_MAX_LEN) ? 0 : msg->len;
    char src[MD_NAME_SIZE] = {0}, des[MD_NAME_SIZE] = {0};
    memcpy(src, msg->msgSrc, strnlen(msg->msgSrc, MD_NAME_SIZE - 1));
    memcpy(des, msg->msgDes, strnlen(msg->msgDes, MD_NAME_SIZE - 1));
    return enqueueParts(src, des, msg->msgId, msg->ack, msg->data, len);
}

int msgDeQueue(ModuleMsg *msg)
{
    if (!g_queueReady.load() || !msg) {
        KZ_LOGE(kTag, "Invalid Queue.");
        return -1;
    }
    uint32_t r = g_readIdx.load(std::memory_order_relaxed);
    uint32_t w = g_writeIdx.load(std::memory_order_acquire);
    if (r == w)
        return -1;
    memcpy(msg, &g_ring[r], sizeof(ModuleMsg));
    g_readIdx.store((r + 1) % kSlots, std::memory_order_release);
    return 0;
}

int __sendMsg__(const char *src, const char *des, uint32_t id, const void *data, int len, uint32_t ack)
{
    if (!src)
        src = "";
    if (!des) {
        KZ_LOGE(kTag, "no destination--msgSrc:%s--msgId:%d", LogName(src).c_str(), (int)id);
        return -1;
    }
    // A name that does not fit its field is refused rather than cut: a cut
    // name could reach another module.
    if (!nameFits(src) || !nameFits(des)) {
        KZ_LOGE(kTag, "module name too long--msgSrc:%.63s--msgDes:%.63s--msgId:%d", LogName(src).c_str(),
                LogName(des).c_str(), (int)id);
        return -1;
    }
    IpcWriteFn ipcWrite = g_ipcWrite.load();
    if (isName(des, "md_ui") || isName(des, "md_webserver"))
        return ipcWrite ? ipcWrite(src, des, id, data, len) : -1;
    if (ipcWrite && isName(des, "md_all") && !isName(src, "md_ui"))
        ipcWrite(src, des, id, data, len);

    int qlen = len;
    if (len < 0 || len > MD_MSG_MAX_LEN) {
        KZ_LOGE(kTag, "out of msg buffer size [%d]--msgSrc:%s--msgDes:%s--msgId:%d", len,
                LogName(src).c_str(), LogName(des).c_str(), (int)id);
        qlen = 0;
    }
    int rc = enqueueParts(src, des, id, ack, data, qlen);
    KZ_LOGI(kTag, "sendMsg--Src:%s--Des:%s--Msg:%d", LogName(src).c_str(), LogName(des).c_str(), (int)id);
    return rc;
}

int sendMessage(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    return __sendMsg__(src, des, id, data, len, MD_ACK_NONE);
}

int sendMessage_ack(const char *src, const char *des, uint32_t id, const void *data, int len, uint32_t ack)
{
    return __sendMsg__(src, des, id, data, len, ack);
}

int ipc_callback_func(const char *src, const char *des, uint32_t id, void *data, int len, uint32_t ack)
{
    return sendMessage_ack(src, des, id, data, len, ack);
}

int startAppModule(const char *path, const char *src, uint32_t id, const void *data, int len)
{
    char full[1024];
    if (!path || !kz_path(path, full, sizeof(full))) {
        KZ_LOGE(kTag, "app path does not fit: %s", path ? path : "");
        return 0;
    }
    std::string cmd = kzapp::shellQuote(full) + " &";
    kz_run_command(cmd.c_str());
    sendMessage("", src ? src : "", id, nullptr, 0);
    return 0;
}

int handleMessage(ModuleMsg *msg)
{
    if (!msg)
        return -1;
    modulesLock();
    struct Unlock {
        ~Unlock() { modulesUnlock(); }
    } unlock;

    ModuleEntry *table = getMdList();
    int count = getMdCount();
    if (!table || count <= 0)
        return -1;
    msg->msgDes[MD_NAME_SIZE - 1] = '\0';
    msg->msgSrc[MD_NAME_SIZE - 1] = '\0';
    if (isName(msg->msgDes, "md_all"))
        return broadcast(msg, count);

    int index = -1;
    for (int i = 0; i < count; ++i) {
        if (isName(table[i].name, msg->msgDes)) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        KZ_LOGE(kTag, "------------Not find module:%s------------", LogName(msg->msgDes).c_str());
        return -1;
    }
    ModuleEntry *e = &table[index];
    // A separate application has no operations: "running" means the loader is
    // done with it. A library entry without its message operation is not
    // running, whatever its flag says.
    if (!e->running || (!e->isApp && !e->onMsg)) {
        KZ_LOGI(kTag, "%s is not running", e->name);
        return 0;
    }
    if (e->isStart) {
        if (e->isApp) {
            KZ_LOGI(kTag, "Module:%s is already open", e->name);
            return 0;
        }
    } else {
        if (e->isApp) {
            e->isStart = 1;
            return startAppModule(e->path, msg->msgSrc, msg->msgId, msg->data, msg->len);
        }
        if (register_module(index) < 0)
            return -1;
        e->isStart = 1;
    }
    if (canReceive(e)) {
        deliver(e, msg);
        return 0;
    }
    KZ_LOGI(kTag, "%s is not running", e->name);
    return 0;
}

void __PreShutDown__(void)
{
    KZ_LOGI(kTag, "__PreShutDown__ enter");
    ScreenPower_Off();
    static ModuleMsg msg; // the loop thread only; kept off the stack
    memset(&msg, 0, sizeof(msg));
    strcpy(msg.msgDes, "md_all");
    msg.ack = MD_ACK_NONE;
    const uint32_t notices[] = {211, 240, 239};
    for (uint32_t id : notices) {
        msg.msgId = id;
        handleMessage(&msg);
    }
    strcpy(msg.msgDes, "md_gsensor");
    msg.msgId = 231;
    handleMessage(&msg);
    modules_UnInitWithName("md_storage");
    DelDisplay();
    KZ_LOGI(kTag, "__PreShutDown__ end");
}

void msgLoop(void)
{
    // The loop's record: one per process (the loop runs on one thread).
    static ModuleMsg msg;
    while (!g_exitFlag.load() || getMdList() != nullptr) {
        takePendingSignal();
        if (msgDeQueue(&msg) != 0) {
            waitForRecord(50);
            continue;
        }
        if (isName(msg.msgDes, "md_all") && msg.msgId == 0) {
            KZ_LOGI(kTag, "------------exit app------------");
            if (g_exitFlag.load())
                continue;
            {
                std::lock_guard<std::mutex> lk(g_closeMu);
                if (!g_closeThread.joinable()) {
                    g_closeThread = std::thread(closeModulesThread);
                    kzapp::nameThread(g_closeThread.native_handle(), "KZDC-CloseTrd");
                }
            }
            g_exitFlag.store(1);
            continue;
        }
        if (msg.msgId == 8 || msg.msgId == 9) {
            if (msg.msgId == 8) {
                KZ_LOGW(kTag, "recive shutdown message!");
                g_closeStatus.store(1);
            } else {
                KZ_LOGW(kTag, "recive reboot message!");
                g_closeStatus.store(2);
            }
            __PreShutDown__();
            freeMdList();
            g_exitFlag.store(1);
            continue;
        }
        handleMessage(&msg);
    }
    KZ_LOGW(kTag, "message loop exit!");
}

} // extern "C"
