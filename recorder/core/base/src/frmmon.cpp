// Frame monitors (frames handed out and not yet given back) and the
// frame-size monitor thread "KZDC-FSizeMon".

#include "kz_frmmon.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "kz_common.h"

// Counts frames that are out against a limit, and runs one worker thread that moves queued files
// and triggers debug dumps on request. A TFrmMonitor has its own lock, and UpdateFrame only logs
// when the count leaves its range; it refuses nothing. The worker shares g_fs with the FSMonitor_
// calls under g_fsMu: callers set a flag or queue a path and signal g_fsCv, then MonTrd takes the
// request and does the slow work with the lock released. Requests made before a successful
// FSMonitor_StartTrd are dropped.
#define TAG_FRM "FrameCheck"
#define TAG_FSM "FrameSizeMonitor"

struct TFrmMonitor {
    HANDLE lock;
    int32_t count;
    // Exclusive upper bound: with a limit of 5, counts 0 to 4 are quiet and 5 already warns.
    int32_t limit;
    char name[FRM_MON_NAME_LEN];
    // Throttle for the warning in UpdateFrame; it counts out-of-range updates and is not reset
    // when the count comes back into range.
    int32_t warn;
};

extern "C" {

KZ_OBJT_DEFINE(TFrmMonitor)

KZ_API TFrmMonitor *CreateFrmMonitor(int limit, const char *name)
{
    const char *nm = name ? name : "";
    TFrmMonitor *m = NewTFrmMonitor();
    if (m)
        m->lock = CreateLock();
    if (!m || !m->lock) {
        KZ_LOGE(TAG_FRM, "Create monitor for: %s fail.", nm);
        if (m)
            DelTFrmMonitor(m);
        return nullptr;
    }
    m->limit = limit <= 0 ? FRM_MON_DEF_LIMIT : limit;
    strncpy(m->name, nm, sizeof(m->name) - 1);
    // strncpy writes no terminator when the name fills the field, so a longer name is cut to
    // FRM_MON_NAME_LEN - 1 characters here.
    m->name[sizeof(m->name) - 1] = 0;
    return m;
}

KZ_API void DestroyFrmMonitor(TFrmMonitor *mon)
{
    if (!IsObjtTFrmMonitor(mon)) {
        KZ_OBJT_LOG_WRONG(TAG_FRM, mon, TFrmMonitor);
        return;
    }
    // The lock handle lives in the body, so it has to go before the body does. No other thread may
    // still be using the monitor.
    DestroyLock(mon->lock);
    mon->lock = nullptr;
    DelTFrmMonitor(mon);
}

KZ_API void UpdateFrame(TFrmMonitor *mon, int change)
{
    if (!IsObjtTFrmMonitor(mon)) {
        KZ_OBJT_LOG_WRONG(TAG_FRM, mon, TFrmMonitor);
        return;
    }
    Lock(mon->lock);
    mon->count += change;
    if (mon->count < 0 || mon->count >= mon->limit) {
        if (mon->warn == 0)
            KZ_LOGD(TAG_FRM, "WARNING: %s Cached object out of range: %d / %d..", mon->name, mon->count,
                    mon->limit);
        // Logs at warn 0 and wraps when warn reaches 301, so out-of-range updates 1, 302 and 603
        // are logged and the ones between are silent.
        if (++mon->warn > 300)
            mon->warn = 0;
    }
    UnLock(mon->lock);
}

KZ_API int GetFrmMonitorCount(TFrmMonitor *mon)
{
    if (!IsObjtTFrmMonitor(mon))
        return 0;
    Lock(mon->lock);
    int n = mon->count;
    UnLock(mon->lock);
    return n;
}

KZ_API int GetFrmMonitorLimit(TFrmMonitor *mon)
{
    // No lock is needed: the limit is not written after creation.
    return IsObjtTFrmMonitor(mon) ? mon->limit : 0;
}

} // extern "C"

namespace {

struct FSMonState {
    HANDLE thread = nullptr;
    bool stop = false;
    uint32_t dump = 0;
    std::deque<std::string> backup; // paths, each shorter than FS_MON_PATH_LEN
};

std::mutex g_fsMu;
std::condition_variable g_fsCv;
FSMonState g_fs;
// True from a successful start until a stop begins, so nothing new is queued while the thread is
// being ended.
bool g_fsRunning = false;

// The card's root for a recording path: device paths get the root prefix.
std::string hostPath(const std::string &p)
{
    // A path already under the root is returned as it is, which keeps the prefix from being added
    // twice. An empty root would match every path, hence the separate test.
    const std::string root = kz_root();
    if (!root.empty() && p.compare(0, root.size(), root) == 0)
        return p;
    return kz::path(p);
}

void *MonTrd(void *arg)
{
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG_FSM, "Dead check thread start: %p.", self);
    for (;;) {
        bool dump;
        {
            std::lock_guard<std::mutex> g(g_fsMu);
            // Stop is looked at once per pass: a move in progress is finished, but paths still
            // queued are not moved.
            if (g_fs.stop)
                break;
            // The flag is taken and cleared under the lock and acted on after it, so callers do
            // not wait for the dump. Requests made before this point merge into one dump.
            dump = g_fs.dump != 0;
            g_fs.dump = 0;
        }
        if (dump)
            DebugMode_DumpInfo();
        std::string path;
        {
            std::unique_lock<std::mutex> g(g_fsMu);
            // A dump requested while the last one ran skips the wait and leaves path empty, so the
            // next pass serves it before another file is moved.
            if (!g_fs.dump) {
                g_fsCv.wait(g, [] { return !g_fs.backup.empty() || g_fs.dump || g_fs.stop; });
                if (!g_fs.backup.empty()) {
                    path = g_fs.backup.front();
                    g_fs.backup.pop_front();
                }
            }
        }
        if (!path.empty()) {
            KZ_LOGI(TAG_FSM, "backup file: %s.", path.c_str());
            std::string src = hostPath(path);
            std::string dst = kz::path("/mnt/sd/");
            // argv points into src and dst, so both strings must live until the call returns.
            char *argv[] = {const_cast<char *>("mv"), const_cast<char *>(src.c_str()),
                            const_cast<char *>(dst.c_str()), nullptr};
            if (CreateProcesss("/bin/mv", argv) != 0)
                KZ_LOGE(TAG_FSM, "backup file: %s fail", path.c_str());
        }
    }
    KZ_LOGI(TAG_FSM, "Dead check thread will exit: %p.", self);
    return nullptr;
}

} // namespace

extern "C" {

KZ_API int FSMonitor_StartTrd(void)
{
    // Held across thread creation, so MonTrd cannot read g_fs before the handle and g_fsRunning
    // are set, and two starts cannot both create a thread.
    std::lock_guard<std::mutex> g(g_fsMu);
    if (g_fs.thread) {
        KZ_LOGI(TAG_FSM, "Repeat start frame size monitor.\n");
        return 1;
    }
    g_fs = FSMonState();
    g_fs.thread = CreateThread(MonTrd, 0, nullptr);
    if (!g_fs.thread)
        return 0;
    g_fsRunning = true;
    SetThreadName(g_fs.thread, "KZDC-FSizeMon");
    KZ_LOGI(TAG_FSM, "Start thread frame size monitor.\n");
    return 1;
}

KZ_API void FSMonitor_StopTrd(void)
{
    HANDLE thread;
    {
        std::lock_guard<std::mutex> g(g_fsMu);
        // The handle is copied out because MonTrd needs g_fsMu to see the stop flag; holding the
        // lock across DestroyThread would keep it from leaving its loop.
        thread = g_fs.thread;
        g_fs.stop = true;
        g_fsRunning = false;
    }
    g_fsCv.notify_all();
    if (thread)
        DestroyThread(thread);
    {
        std::lock_guard<std::mutex> g(g_fsMu);
        g_fs = FSMonState();
    }
    printf("Stop thread check.\n");
    fflush(stdout);
}

KZ_API void FSMonitor_DumpVenc(void)
{
    {
        std::lock_guard<std::mutex> g(g_fsMu);
        if (!g_fsRunning)
            return;
        g_fs.dump = 1;
    }
    g_fsCv.notify_all();
}

KZ_API void FSMonitor_BackFile(const char *path)
{
    if (!path)
        return;
    // The scan is bounded, so a result of FS_MON_PATH_LEN means that no terminator was found in
    // range. The refusal log prints at most len characters for the same reason.
    size_t len = strnlen(path, FS_MON_PATH_LEN);
    {
        std::lock_guard<std::mutex> g(g_fsMu);
        if (!g_fsRunning)
            return;
        // Only absolute paths that fit are queued: a cut path or one read as
        // an option would move the wrong file.
        if (len == 0 || len >= FS_MON_PATH_LEN || path[0] != '/') {
            KZ_LOGE(TAG_FSM, "backup file refused: %.*s.", (int)len, path);
            return;
        }
        KZ_LOGI(TAG_FSM, "push: %s to list back.", path);
        g_fs.backup.emplace_back(path, len);
    }
    g_fsCv.notify_all();
}

} // extern "C"
