// The module loader: reads the module file into the module table, loads what
// may start at once, retries delayed and failed modules from a periodic timer
// until every auto-start module has been handled, and tears modules down.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

#include "app_util.h"
#include "kz_apcgi.h"
#include "kz_app.h"
#include "kz_app_internal.h"
#include "kz_common.h"
#include "kz_md_media.h"

using kzapp::kTag;

namespace {

// Not a real signal number here: it travels as the timer's sigev_value, and signalFunc runs a pass
// only when the value it receives matches.
constexpr int kTimerSignal = 101;
constexpr uint64_t kFirstPassUs = 1000 * 1000;
constexpr uint64_t kRetryPeriodUs = 500 * 1000;
// Milliseconds of DelayStart that one start tick stands for. It has to match kRetryPeriodUs,
// because each timer expiry adds one tick.
constexpr int kDelayStepMs = 500;

// Recursive because the loader and the dispatcher lock in layers: timerHandler holds it while
// register_module takes it again, and handleMessage holds it while calling getMdList and
// register_module. A plain mutex would block its own thread there.
pthread_mutex_t g_tableLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Guarded by the table lock.
ModuleEntry *g_table = nullptr;
int g_count = 0;
timer_t g_timer;
bool g_timerValid = false;

// The send function handed to modules_Init; each module loaded as a library or built in gets it
// through its init call.
std::atomic<ModuleSendFn> g_send{nullptr};
// Counts start attempts, not live modules: a library whose dlopen fails adds one on each retry.
std::atomic<int> g_startedCount{0};
std::atomic<int> g_autoStartCount{0};
// The clock that DelayStart is compared with. It grows by one per timer expiry and by one for each
// entry that register_module parks because it does not start by itself.
std::atomic<int> g_startTicks{0};
// Set by the teardown paths and cleared only in modules_Init. While it is set, register_module
// loads nothing new and a running pass stops before its next entry.
std::atomic<int> g_stopping{0};
// Lets one pass run at a time. An expiry that arrives during a slow pass only adds its tick
// instead of queueing behind the table lock.
std::atomic<int> g_passBusy{0};
// Timer notification threads inside signalFunc (teardown waits for them).
std::atomic<int> g_passesInFlight{0};

struct TableGuard {
    TableGuard() { pthread_mutex_lock(&g_tableLock); }
    ~TableGuard() { pthread_mutex_unlock(&g_tableLock); }
};

#if defined(__SANITIZE_THREAD__)
// The C library runs a thread-notified timer from a helper thread that it
// starts out of the thread sanitizer's sight, and the sanitizer crashes in
// that thread at its first allocation. The thread-sanitizer build alone
// drives the start timer from a thread of its own: the same periods, each
// expiry notified on a new thread as the C library does.
struct OwnTimer {
    std::mutex mu;
    std::condition_variable cv;
    bool deleted = false;
};
// The waiting thread holds its own reference, so the mutex and condition variable outlive
// removeTimer until that thread has seen the deleted flag.
std::shared_ptr<OwnTimer> g_ownTimer;

int createTimer(struct sigevent *, timer_t *timer)
{
    g_ownTimer = std::make_shared<OwnTimer>();
    *timer = timer_t();
    return 0;
}

int armTimer(timer_t, const struct sigevent *sev, const struct itimerspec *its)
{
    std::shared_ptr<OwnTimer> t = g_ownTimer;
    auto span = [](const timespec &ts) { return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec); };
    const auto first = span(its->it_value), period = span(its->it_interval);
    // Function and value are copied here since the sigevent is a local of modules_Init and is gone
    // by the time the thread fires.
    void (*notify)(union sigval) = sev->sigev_notify_function;
    const union sigval value = sev->sigev_value;
    std::thread([t, first, period, notify, value] {
        std::unique_lock<std::mutex> l(t->mu);
        // The wait returns false on a time-out, which fires one notification, and true once
        // deleted is set, which ends the thread. The first wait uses the initial delay and later
        // ones the period.
        for (auto wait = first; !t->cv.wait_for(l, wait, [&] { return t->deleted; }); wait = period)
            std::thread(notify, value).detach();
    }).detach();
    return 0;
}

void removeTimer(timer_t)
{
    // Moving the pointer out leaves g_ownTimer empty, so a second removal finds nothing to do.
    std::shared_ptr<OwnTimer> t = std::move(g_ownTimer);
    if (!t)
        return;
    std::lock_guard<std::mutex> l(t->mu);
    t->deleted = true;
    t->cv.notify_all();
}
#else
int createTimer(struct sigevent *sev, timer_t *timer) { return timer_create(CLOCK_REALTIME, sev, timer); }
int armTimer(timer_t timer, const struct sigevent *, const struct itimerspec *its)
{
    return timer_settime(timer, 0, its, nullptr);
}
void removeTimer(timer_t timer) { timer_delete(timer); }
#endif

// With the table lock held.
void deleteStartTimer()
{
    // The flag makes repeated calls harmless: the last pass may already have deleted the timer
    // when teardown calls this again.
    if (g_timerValid) {
        removeTimer(g_timer);
        g_timerValid = false;
    }
}

// Teardown waits for passes that already started, without the table lock
// (a pass holds it).
void waitPassesDone()
{
    // Must not be called from a pass itself, which would wait for its own count to drop. Delete
    // the timer first, so that no further expiries keep the count up.
    while (g_passesInFlight.load() > 0)
        usSleep(1000);
}

timespec realSpan(uint64_t platformUs)
{
    uint64_t ns = kz_clock_real_ns(platformUs);
    // At least one millisecond: a zero first expiry would disarm a POSIX timer and a zero interval
    // would make it fire once. A converted span of 400000 ns, for example, becomes 1000000 ns.
    if (ns < 1000 * 1000)
        ns = 1000 * 1000;
    return kz_timespec_of_ns(ns);
}

void bindBuiltin(ModuleEntry *e, ModuleInitFn init, ModuleMsgFn onMsg, ModuleUninitFn uninit)
{
    KZ_LOGI(kTag, "------------load module[%s]------------", e->name);
    // A built-in module is never a separate program, whatever the file says:
    // the dispatcher and the teardown treat it as the library it is.
    e->isApp = 0;
    // The handle stays null, so teardown calls uninit but has no library to close.
    e->running = 1;
    e->init = init;
    e->onMsg = onMsg;
    e->uninit = uninit;
    g_startedCount.fetch_add(1);
}

int startApp(ModuleEntry *e, const char *fullPath)
{
    int pid = 0;
    // A program that is already up is adopted rather than started a second time.
    GetProcessPid(e->name, &pid);
    KZ_LOGI(kTag, "program pid=%d,name:%s", pid, e->name);
    if (pid > 0) {
        e->running = 1;
        return 0;
    }
    char dir[PATH_MAX];
    if (!kz_path("/opt/dashcam/bin", dir, sizeof(dir))) {
        KZ_LOGE(kTag, "---------------app folder does not fit, module name:%s---------------", e->name);
        return -1;
    }
    // The path comes from the module file: quoted, so it stays one word.
    std::string cmd = "cd " + kzapp::shellQuote(dir) + " \n " + kzapp::shellQuote(fullPath) + " &";
    kz_run_command(cmd.c_str());
    // For a program, running means that the start command was issued. It keeps later passes from
    // issuing it again.
    e->running = 1;
    KZ_LOGI(kTag, "---------------open app name:%s---------------", e->name);
    return 0;
}

int loadLibrary(ModuleEntry *e, const char *fullPath)
{
    void *handle = dlopen(fullPath, RTLD_LAZY);
    if (!handle) {
        const char *err = dlerror();
        KZ_LOGE(kTag, "---------------dlopen fail, module name:%s error:%s----------", e->name,
                err ? err : "");
        return -1;
    }
    // Clears any older error text, so that the dlerror call below describes this dlsym lookup.
    dlerror();
    GetModuleFn getModule = (GetModuleFn)dlsym(handle, "get_module");
    if (!getModule) {
        const char *err = dlerror();
        KZ_LOGE(kTag, "---------------get export func fail, module name:%s,%s---------------", e->name,
                err ? err : "");
        dlclose(handle);
        return -1;
    }
    ModuleInterface *api = getModule();
    if (!api) {
        KZ_LOGE(kTag, "------------get module export struct point fail------------");
        dlclose(handle);
        return -1;
    }
    // All three operations are required before the entry is touched. A failed load therefore
    // leaves running at 0, and the next timer pass tries the entry again.
    if (!api->init || !api->onMsg || !api->uninit) {
        KZ_LOGE(kTag, "------------get module export api fail------------");
        dlclose(handle);
        return -1;
    }
    e->handle = handle;
    e->running = 1;
    e->init = api->init;
    e->onMsg = api->onMsg;
    e->uninit = api->uninit;
    return 0;
}

// Tears one entry down (the entry index is re-checked under the lock: the
// table may be released meanwhile). Operations are forgotten under the lock,
// so no dispatch can call into a module that is being torn down.
void teardownEntry(int index, const char *onlyName)
{
    ModuleUninitFn uninit = nullptr;
    void *handle = nullptr;
    char name[MD_NAME_SIZE] = {0};
    {
        TableGuard g;
        if (!g_table || index >= g_count)
            return;
        ModuleEntry *e = &g_table[index];
        // Separate programs have no operations or handle in this process, so teardown leaves them
        // alone.
        if (e->isApp)
            return;
        if (onlyName && strcmp(e->name, onlyName) != 0)
            return;
        // The name is copied because it is still logged after the lock is released, when the table
        // may already be freed.
        memcpy(name, e->name, sizeof(name));
        uninit = e->uninit;
        handle = e->handle;
        // Entries that were never loaded keep their running flag. Since the operations are cleared
        // as well, a second teardown of the same entry does nothing.
        if (uninit)
            e->running = 0;
        e->init = nullptr;
        e->onMsg = nullptr;
        e->uninit = nullptr;
        e->handle = nullptr;
    }
    // Called without the table lock, so other threads can still use the table functions while the
    // module shuts down.
    if (uninit) {
        uninit();
        KZ_LOGI(kTag, "------------module:%s uninit------------", name);
    }
    // Must follow uninit, whose code lives in this library; unloading first would leave the call
    // pointing at unmapped memory.
    if (handle) {
        dlclose(handle);
        KZ_LOGI(kTag, "------------module:%s close------------", name);
    }
}

void releaseTable()
{
    TableGuard g;
    free(g_table);
    g_table = nullptr;
    g_count = 0;
}

bool isKey(const cJSON *item, const char *key)
{
    // Array elements carry no key in cJSON, hence the null test. The comparison is case-sensitive.
    return item->string && strcmp(item->string, key) == 0;
}

} // namespace

extern "C" {

void modulesLock(void)
{
    pthread_mutex_lock(&g_tableLock);
}

void modulesUnlock(void)
{
    pthread_mutex_unlock(&g_tableLock);
}

// The lock taken here ends on return, so the pointer may be dereferenced only while the caller
// holds modulesLock, as handleMessage does. Comparing it with null, as msgLoop does, needs no
// lock.
ModuleEntry *getMdList(void)
{
    TableGuard g;
    return g_table;
}

int getMdCount(void)
{
    TableGuard g;
    return g_count;
}

int modulesStartTicks(void)
{
    return g_startTicks.load();
}

int modulesStartedCount(void)
{
    return g_startedCount.load();
}

int modulesAutoStartCount(void)
{
    return g_autoStartCount.load();
}

int modulesTimerActive(void)
{
    TableGuard g;
    return g_timerValid ? 1 : 0;
}

// Reads a text file into buf without its # comments and returns the kept length, or -1 if the file
// cannot be opened. Lines longer than 1023 characters arrive in several pieces, which is why the
// comment state is carried from one piece to the next.
int readFileContents(const char *path, char *buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    // Zeroing the whole buffer is what terminates the text; nothing below writes an end mark after
    // the last piece.
    memset(buf, 0, (size_t)size);
    // The "e" mode closes the descriptor on exec, so programs started meanwhile do not inherit it.
    FILE *f = path ? fopen(path, "re") : nullptr;
    if (!f) {
        KZ_LOGE(kTag, "------------open config json fail------------");
        return -1;
    }
    char line[1024];
    int kept = 0;
    bool restIsComment = false; // the rest of a long line after its "#"
    while (fgets(line, sizeof(line), f)) {
        int lineLen = (int)strlen(line);
        bool lineEnds = lineLen > 0 && line[lineLen - 1] == '\n';
        if (restIsComment) {
            if (lineEnds)
                restIsComment = false;
            continue;
        }
        // The >= keeps one byte for the terminating zero: with size 10 and 6 bytes kept, a piece
        // of 3 fits and a piece of 4 ends the reading. The full piece counts, even if part of it
        // is a comment.
        if (kept + lineLen >= size) {
            KZ_LOGE(kTag, "out of read buffer size. datasize[%d]--buffersize[%d]", kept + lineLen, size);
            break;
        }
        const char *hash = strchr(line, '#');
        if (hash) {
            int part = (int)(hash - line);
            memcpy(buf + kept, line, (size_t)part);
            kept += part;
            // If this piece has no newline, its comment continues in the next piece, which must be
            // skipped too.
            restIsComment = !lineEnds;
        } else {
            memcpy(buf + kept, line, (size_t)lineLen);
            kept += lineLen;
        }
    }
    fclose(f);
    while (kept > 0 && (buf[kept - 1] == '\n' || buf[kept - 1] == '\r'))
        buf[--kept] = '\0';
    return kept;
}

// Builds a new table from the "module" object and swaps it in for the old one. Returns the number
// of entries kept, 0 if all were refused, or -1 if there is no usable "module" object or memory
// runs out.
int ParseMdJson(const void *rootPtr)
{
    const cJSON *root = (const cJSON *)rootPtr;
    if (!root || !root->child)
        return -1;
    int result = -1;
    int index = 0;
    for (const cJSON *item = root->child; item; item = item->next, ++index) {
        // Once one "module" object has been taken, even with 0 entries kept, result is no longer
        // negative and a later one is merely printed.
        if (result < 0 && isKey(item, "module") && cJSON_IsObject(item)) {
            int n = cJSON_GetArraySize(item);
            if (n < 1)
                return -1;
            // Sized for all members, so refused ones just leave spare room at the end. The zero
            // fill also terminates the names and paths copied in below.
            ModuleEntry *table = (ModuleEntry *)calloc((size_t)n, sizeof(ModuleEntry));
            if (!table)
                return -1;
            int kept = 0;
            int autoStart = 0;
            for (const cJSON *m = item->child; m && kept < n; m = m->next) {
                const char *name = m->string ? m->string : "";
                size_t nameLen = strlen(name);
                // A name must leave room for its terminating zero. It is refused rather than cut,
                // since a cut name could match another module.
                if (nameLen >= MD_NAME_SIZE) {
                    KZ_LOGE(kTag, "module name too long [%zu], module refused: %.63s...", nameLen, name);
                    continue;
                }
                ModuleEntry *e = &table[kept];
                memcpy(e->name, name, nameLen);
                bool refused = false;
                if (cJSON_IsObject(m)) {
                    for (const cJSON *kv = m->child; kv; kv = kv->next) {
                        if (isKey(kv, "path") && cJSON_IsString(kv)) {
                            size_t pathLen = strlen(kv->valuestring);
                            if (pathLen >= MD_PATH_SIZE) {
                                KZ_LOGE(kTag, "module path too long [%zu], module refused: %s", pathLen,
                                        e->name);
                                refused = true;
                            } else {
                                memcpy(e->path, kv->valuestring, pathLen);
                            }
                        } else if (isKey(kv, "isStart")) {
                            e->isStart = cJSON_IsTrue(kv) ? 1 : 0;
                        } else if (isKey(kv, "isApp")) {
                            e->isApp = cJSON_IsTrue(kv) ? 1 : 0;
                        } else if (isKey(kv, "DelayStart") && cJSON_IsNumber(kv)) {
                            e->DelayStart = kv->valueint;
                        } else {
                            printf("[value=%s, type=%d]\n", kv->valuestring ? kv->valuestring : "",
                                   kv->type);
                        }
                    }
                }
                if (refused) {
                    // kept does not advance, so the next module reuses this slot; without the
                    // clear it would inherit the flags and name of the refused one.
                    memset(e, 0, sizeof(*e));
                    continue;
                }
                if (e->isStart)
                    ++autoStart;
                ++kept;
            }
            if (kept == 0) {
                free(table);
                table = nullptr;
            }
            {
                // The table is built outside the lock and only swapped under it, so other threads
                // see either the old table or the complete new one.
                TableGuard g;
                free(g_table);
                g_table = table;
                g_count = kept;
            }
            g_autoStartCount.store(autoStart);
            result = kept;
        } else {
            printf("[num=%d          ]\n", index);
            printf("[key=%s]  [value=%s]\n", item->string ? item->string : "",
                   item->valuestring ? item->valuestring : "");
        }
    }
    return result;
}

int readModuleConfig(const char *path)
{
    char full[PATH_MAX];
    if (!path || !kz_path(path, full, sizeof(full))) {
        KZ_LOGE(kTag, "------------open config json fail------------");
        return -1;
    }
    std::vector<char> buf(MD_CONF_BUF_SIZE);
    int n = readFileContents(full, buf.data(), (int)buf.size());
    // An empty file, or one that holds nothing but comments and line ends, counts as a failure.
    if (n < 1)
        return -1;
    cJSON *root = cJSON_Parse(buf.data());
    if (!root) {
        KZ_LOGE(kTag, "------------parse json config falie------------");
        return -1;
    }
    int result = ParseMdJson(root);
    cJSON_Delete(root);
    return result;
}

// Starts one entry if its time has come. Returns 0 if the entry is loaded now or was already
// marked running, and -1 if it is delayed, parked, refused or failed. Both modules_Init and the
// timer passes walk the table with it, and the dispatcher calls it for entries that are not
// auto-start.
int register_module(int index)
{
    TableGuard g;
    if (!g_table || index < 0 || index >= g_count)
        return -1;
    ModuleEntry *e = &g_table[index];
    // Each pass visits the entries again, so this test is what prevents a second init of a loaded
    // module.
    if (e->running)
        return 0;
    if (g_stopping.load())
        return -1;

    // Built-in modules are matched by name before the delay, start flag and path are looked at, so
    // those settings do not hold them back.
    if (strcmp(e->name, "md_media") == 0) {
        bindBuiltin(e, InitModule, OnModuleMsg, UninitModule);
    } else if (strcmp(e->name, "md_ap_cgi") == 0) {
        bindBuiltin(e, InitApCgi, OnModuleApCgiMsg, UnInitApCgi);
    } else {
        // A DelayStart of 1200 is still refused at 2 ticks (1000 ms) and accepted at 3 (1500 ms).
        // The 64-bit product cannot overflow however long the process runs.
        if ((int64_t)e->DelayStart > (int64_t)kDelayStepMs * g_startTicks.load())
            return -1;
        if (!e->isStart) {
            // Parks an entry that does not start by itself: marked running without operations, it
            // is passed over by later passes.
            e->running = 1;
            g_startTicks.fetch_add(1);
            return -1;
        }
        g_startedCount.fetch_add(1);
        char full[PATH_MAX];
        if (!kz_path(e->path, full, sizeof(full)) || access(full, F_OK) != 0) {
            // A missing file is not tried again: with isStart cleared, the next call parks the
            // entry. A library that fails to load keeps isStart and is retried.
            e->isStart = 0;
            KZ_LOGE(kTag, "---------------No module file:%s---------------", e->name);
            return -1;
        }
        KZ_LOGI(kTag, "------------load module[%s] begin------------", e->name);
        if (e->isApp)
            return startApp(e, full);
        if (loadLibrary(e, full) != 0)
            return -1;
    }
    // Reached by built-in and library modules alike; programs have returned above. The entry
    // already has its operations, and this thread holds the recursive lock, so init may call back
    // into the loader.
    ModuleSendFn send = g_send.load();
    e->init(send);
    KZ_LOGI(kTag, "------------load module[%s] over------------", e->name);
    return 0;
}

void timerHandler(void)
{
    // Whoever swaps 0 for 1 runs the pass; an overlapping expiry skips straight to the tick below.
    if (g_passBusy.exchange(1) == 0) {
        TableGuard g;
        // An expiry that fired just before the timer was deleted runs no pass.
        for (int i = 0; g_timerValid && !g_stopping.load() && g_table && i < g_count; ++i)
            register_module(i);
        // Attempts are counted, failed ones too, so the count can pass the
        // number of auto-start entries: stop once it has reached it.
        if (g_timerValid && g_startedCount.load() >= g_autoStartCount.load()) {
            deleteStartTimer();
            KZ_LOGW(kTag, "start timer is delete, auto start count%d, runing count%d",
                    g_autoStartCount.load(), g_startedCount.load());
        }
        g_passBusy.store(0);
    }
    // Counted after the pass and also when the pass was skipped, so delays keep to elapsed time
    // even if a module is slow to load.
    g_startTicks.fetch_add(1);
}

void signalFunc(union sigval value)
{
    // Raised before the handler runs and lowered as the last step, so waitPassesDone covers the
    // whole use of the table.
    g_passesInFlight.fetch_add(1);
    if (value.sival_int != kTimerSignal)
        KZ_LOGE(kTag, "Catch a signal -- undefault(%d)", value.sival_int);
    else
        timerHandler();
    g_passesInFlight.fetch_sub(1);
}

// Reads the module file, starts what may start at once and leaves the rest to the timer. Returns
// the number of table entries, or 0 or less on failure; a second call is refused until the table
// has been released.
int modules_Init(ModuleSendFn send)
{
    KZ_LOGI(kTag, "modules_Init++++++++");
    if (!send)
        return -1;
    {
        TableGuard g;
        if (g_table) {
            KZ_LOGE(kTag, "------------modules already loaded------------");
            return -1;
        }
    }
    // Has to come before the resets: a late pass of an earlier run would otherwise add its tick to
    // the new counters.
    waitPassesDone();
    g_send.store(send);
    g_stopping.store(0);
    g_passBusy.store(0);
    g_startedCount.store(0);
    g_autoStartCount.store(0);
    g_startTicks.store(0);

    int count = readModuleConfig(MD_CONF_FILE);
    if (count <= 0) {
        KZ_LOGE(kTag, "------------empty module------------");
        return count;
    }
    KZ_LOGI(kTag, "readModuleConfig finished.");
    {
        TableGuard g;
        for (int i = 0; i < count; ++i)
            register_module(i);
    }
    KZ_LOGI(kTag, "register_module finished.");

    // Held until return, so an expiry that fires early waits and then finds the timer fully set
    // up.
    TableGuard g;
    struct sigevent sev;
    memset(&sev, 0, sizeof(sev));
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = signalFunc;
    sev.sigev_value.sival_int = kTimerSignal;
    if (createTimer(&sev, &g_timer) != 0) {
        KZ_LOGE(kTag, "fail to timer_create");
        return -1;
    }
    g_timerValid = true;
    printf("timer_create timerid = %d\n", (int)(intptr_t)g_timer);
    // The periods follow the platform clock (tests speed it up).
    struct itimerspec its;
    its.it_value = realSpan(kFirstPassUs);
    its.it_interval = realSpan(kRetryPeriodUs);
    if (armTimer(g_timer, &sev, &its) != 0) {
        KZ_LOGE(kTag, "fail to timer_settime");
        deleteStartTimer();
        return -1;
    }
    KZ_LOGI(kTag, "modules_Init--------");
    return count;
}

void freeMdList(void)
{
    // Set before the lock is requested, so that a pass holding it stops after its current entry
    // instead of walking the whole table first.
    g_stopping.store(1);
    {
        TableGuard g;
        deleteStartTimer();
        // Only the table goes: no module's uninit is called and no library is closed. The message
        // loop uses this after the pre-shutdown step, and modules_UnInit is the full teardown.
        free(g_table);
        g_table = nullptr;
        g_count = 0;
    }
    waitPassesDone();
}

int modules_UnInit(void)
{
    g_stopping.store(1);
    {
        TableGuard g;
        deleteStartTimer();
    }
    // After this no timer pass can load a module behind the teardown loop.
    waitPassesDone();
    for (int i = 0; i < getMdCount(); ++i)
        teardownEntry(i, nullptr);
    // Comes last because the message loop, once asked to exit, keeps running until getMdList
    // returns null; modules can thus still post messages during their uninit.
    releaseTable();
    KZ_LOGI(kTag, "all modules is destroy.");
    return -1;
}

int modules_UnInitWithName(const char *name)
{
    if (!name)
        return -1;
    // The table and the timer stay in place. The matching entry merely loses its operations, so
    // the dispatcher no longer delivers to it.
    for (int i = 0; i < getMdCount(); ++i)
        teardownEntry(i, name);
    KZ_LOGI(kTag, "%s modules is destroy.", name);
    return -1;
}

} // extern "C"
