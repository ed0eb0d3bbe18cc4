// The exported functions: one channel object per process, shared by every
// user, with its instance count, the API lock and the channel log.
//
// The object is read under the API lock by every function but Notify; Notify
// takes a reference under a small lock of its own. The last DeInit takes
// the object away under both, then tears it down with the API lock released
// (a callback that calls the library while its thread is being joined then
// finds no object instead of waiting for the lock), once the running Notify
// calls have let go; an Init waits for that tear-down to end.
#include "channel_api.h"

#include "channel_cmd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::mutex g_apiLock;
std::condition_variable g_apiCond; // a tear-down ended
bool g_tearingDown = false;
uint32_t g_count = 0;
CBaseCmd *g_obj = nullptr;

std::mutex g_refLock; // g_obj for Notify, its references, the log's opening and closing
std::condition_variable g_refCond;
uint32_t g_refs = 0;

// The log level: CHANNEL_LOG_level when set, else the record's; 7 and above
// or negative give 0.
unsigned log_level(const KZ_CHANNEL_ATTR_T *info)
{
    const char *v = getenv("CHANNEL_LOG_level");
    long long level = v ? strtoll(v, nullptr, 10) : (long long)info->log_level;
    return level < 0 || level >= 7 ? 0 : unsigned(level);
}

void set_object(CBaseCmd *obj)
{
    std::lock_guard<std::mutex> g(g_refLock);
    g_obj = obj;
}

void close_log()
{
    std::lock_guard<std::mutex> g(g_refLock);
    KZ_LOG()->Close();
}

uint32_t register_callback(CBaseCmd *obj, KZ_CHANNEL_NOTIFY_CALLBACK callback, void *user)
{
    return obj->RegNotifyCallback(callback, user);
}

uint32_t register_callback(CBaseCmd *obj, KZ_CHANNEL_RECV_CALLBACK callback, void *user)
{
    return obj->RegMsgCallback(callback, user);
}

template <typename Callback>
uint32_t init(const char *fn, CHANNEL_TYPE_E type, const KZ_CHANNEL_ATTR_T *info, Callback callback, void *user)
{
    CKzLog *log = KZ_LOG();
    if (!info) {
        std::lock_guard<std::mutex> g(g_refLock);
        log->LogFmtStrA(1, "%s: pInfo is nil", fn);
        return KZ_CHANNEL_ERR_NULL_PTR;
    }
    std::unique_lock<std::mutex> g(g_apiLock);
    g_apiCond.wait(g, [] { return !g_tearingDown; });
    if (g_obj && g_count > 0) {
        if (callback) {
            uint32_t r = register_callback(g_obj, callback, user);
            if (r != 0)
                return r;
        }
        g_count++;
        log->LogFmtStrA(3, "api instance count: %d", int(g_count));
        return 0;
    }
    // Zero-filled, then constructed.
    const size_t size = type == CHANNEL_SDIO_MASTER ? sizeof(CChannelCmd) : sizeof(CBaseCmd);
    void *mem = ::operator new(size, std::nothrow);
    if (!mem) {
        set_object(nullptr);
        log->LogRawStrA(1, "create channel instance failed");
        return KZ_CHANNEL_ERR_NO_MEM;
    }
    memset(mem, 0, size);
    CBaseCmd *obj = type == CHANNEL_SDIO_MASTER ? static_cast<CBaseCmd *>(new (mem) CChannelCmd())
                                                : new (mem) CBaseCmd();
    CChannelState *state = KZ_CHANNEL_STATE();
    const std::string path =
        state->GetLogDir() + (type == CHANNEL_SDIO_MASTER ? "channel_master.log" : "channel_slave.log");
    {
        std::lock_guard<std::mutex> lg(g_refLock);
        log->Open(path.c_str(), "w", log_level(info));
        log->ActivePrint2Console(KZ_TRUE);
    }
    // The path as far as its NUL, within its 256 bytes.
    size_t n = strnlen(info->device_path, sizeof info->device_path);
    memcpy(obj->m_devPath, info->device_path, n);
    obj->m_devPath[n] = 0;
    state->SetDevName(obj->m_devPath);
    CHANNEL_ATTRIBUTE_T attribute = {type, obj->m_devPath};
    uint32_t r = 0;
    if (callback)
        r = register_callback(obj, callback, user);
    if (r == 0)
        r = obj->Init(attribute);
    if (r != 0) {
        close_log();
        delete obj;
        set_object(nullptr);
        return r;
    }
    set_object(obj);
    g_count = 1;
    log->LogFmtStrA(3, "api instance count: %d", int(g_count));
    return 0;
}

uint32_t deinit(const char *fn)
{
    CKzLog *log = KZ_LOG();
    std::unique_lock<std::mutex> g(g_apiLock);
    if (!g_obj || g_count == 0) {
        log->LogFmtStrA(1, "%s: api handle not initialized", fn);
        return KZ_CHANNEL_ERR_NOT_INIT;
    }
    g_count--;
    if (g_count == 0) {
        CBaseCmd *obj = g_obj;
        set_object(nullptr);
        g_tearingDown = true;
        g.unlock();
        {
            std::unique_lock<std::mutex> rg(g_refLock);
            g_refCond.wait(rg, [] { return g_refs == 0; });
        }
        obj->DeInit();
        g.lock();
        close_log();
        delete obj;
        g_tearingDown = false;
        g_apiCond.notify_all();
    }
    log->LogFmtStrA(3, "api instance count: %d", int(g_count));
    return 0;
}

} // namespace

uint32_t kzch::InstanceCountForTest()
{
    std::lock_guard<std::mutex> g(g_apiLock);
    return g_count;
}

CBaseCmd *kzch::ObjectForTest()
{
    std::lock_guard<std::mutex> g(g_apiLock);
    return g_obj;
}

extern "C" {

uint32_t KZ_Channel_Master_Init(const KZ_CHANNEL_ATTR_T *pInfo, KZ_CHANNEL_NOTIFY_CALLBACK callback, void *user)
{
    return init("KZ_Channel_Master_Init", CHANNEL_SDIO_MASTER, pInfo, callback, user);
}

uint32_t KZ_Channel_Slave_Init(const KZ_CHANNEL_ATTR_T *pInfo, KZ_CHANNEL_RECV_CALLBACK callback, void *user)
{
    return init("KZ_Channel_Slave_Init", CHANNEL_SDIO_SLAVE, pInfo, callback, user);
}

uint32_t KZ_Channel_Master_DeInit(void)
{
    return deinit("KZ_Channel_Master_DeInit");
}

uint32_t KZ_Channel_Slave_DeInit(void)
{
    return deinit("KZ_Channel_Slave_DeInit");
}

uint32_t KZ_Channel_Master_SendAndRecv(uint8_t cmd, uint8_t sub, const void *send, uint32_t sendLen, void *recv,
                                       uint32_t recvSize, uint32_t *recvLen)
{
    CKzLog *log = KZ_LOG();
    std::lock_guard<std::mutex> g(g_apiLock);
    if (!g_obj) {
        log->LogFmtStrA(1, "%s: api handle not initialized", "KZ_Channel_Master_SendAndRecv");
        return KZ_CHANNEL_ERR_NOT_INIT;
    }
    if (cmd == 0) {
        log->LogRawStrA(1, "cmd[0] is only for internal usage");
        return KZ_CHANNEL_ERR_RESERVED_CMD;
    }
    return g_obj->SendAndRecv(cmd, sub, send, sendLen, recv, recvSize, recvLen);
}

uint32_t KZ_Channel_Slave_WriteData(uint8_t cmd, uint8_t sub, const void *data, uint32_t len)
{
    CKzLog *log = KZ_LOG();
    std::lock_guard<std::mutex> g(g_apiLock);
    if (!g_obj) {
        log->LogFmtStrA(1, "%s: api handle not initialized", "KZ_Channel_Slave_WriteData");
        return KZ_CHANNEL_ERR_NOT_INIT;
    }
    if (cmd == 0) {
        log->LogRawStrA(1, "cmd[0] is only for internal usage");
        return KZ_CHANNEL_ERR_RESERVED_CMD;
    }
    return g_obj->Send(cmd, sub, data, len, 0);
}

uint32_t KZ_Channel_Slave_Notify(uint32_t event, const void *data, uint32_t len)
{
    CKzLog *log = KZ_LOG();
    CBaseCmd *obj;
    {
        std::lock_guard<std::mutex> g(g_refLock);
        if (!g_obj) {
            log->LogFmtStrA(1, "%s: api handle not initialized", "KZ_Channel_Slave_Notify");
            return KZ_CHANNEL_ERR_NOT_INIT;
        }
        if (!data) {
            log->LogFmtStrA(1, "%s: pNotifyData is nil", "KZ_Channel_Slave_Notify");
            return KZ_CHANNEL_ERR_NULL_PTR;
        }
        obj = g_obj;
        g_refs++;
    }
    obj->ProcNotify(event, data, len);
    {
        std::lock_guard<std::mutex> g(g_refLock);
        if (--g_refs == 0)
            g_refCond.notify_all();
    }
    return 0;
}

} // extern "C"
