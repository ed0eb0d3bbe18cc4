// The in-process bus: named messages of a fixed size, sinks per name, sends
// on the caller's thread and posts run through the asynchronous-event hook.

#include "kz_bus.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kz_common.h"

// Tracks who owns each message by the table that holds its pointer. A got message is in live;
// sending or freeing takes it out, and posting moves it to pending until its event value is run or
// dropped. Whoever removes the pointer under the mutex is the one that frees the block, so two
// callers cannot both do it. Dispatchers and the hook are called without the mutex, which lets
// them call back into the bus. Entries are never erased, so the raw Entry pointers in both tables
// stay valid.
#define TAG "MVCBus"

namespace {

// Posted messages waiting for their event; more are refused.
constexpr size_t kMaxPending = 4096;

// Shared between its entry's list and the copies taken by running deliveries. The callback and
// context do not change once the sink is listed and may be read without the mutex; removed and
// active need it.
struct Sink {
    MVCSinkFn cb = nullptr;
    void *ctx = nullptr;
    bool removed = false;
    // Threads inside this sink's callback right now (one per nested call).
    std::vector<std::thread::id> active;
};

// An empty dispatcher list means the name is not registered, even though the entry and its sinks
// are still here. The name never changes, so it can be logged without the mutex.
struct Entry {
    std::string name;
    int size = 0;
    // Registered dispatchers with their repeat counts, oldest first.
    std::vector<std::pair<MVCDispatchFn, int>> disp;
    std::vector<std::shared_ptr<Sink>> sinks;
};

struct Pending {
    void *msg;
    Entry *entry;
};

struct Bus {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::unique_ptr<Entry>> entries;
    std::unordered_map<void *, Entry *> live;       // got, not yet sent / posted / freed
    std::unordered_map<uint32_t, Pending> pending;  // posted, event not run yet
    uint32_t nextEvt = 1;
    MVCAsynEvtFn hook = nullptr;
};

// Never destroyed: modules unregister from their unload code, which may run
// after this library's own static destructors.
Bus &bus()
{
    static Bus *b = new Bus;
    return *b;
}

// The caller holds the mutex. A null name gives null before it could be turned into a string, and
// a found entry may have lost its dispatchers, which callers that need a registration must check
// themselves.
Entry *findEntry(Bus &b, const char *name)
{
    if (!name)
        return nullptr;
    auto it = b.entries.find(name);
    return it == b.entries.end() ? nullptr : it->second.get();
}

// Zeroed memory already gives the empty module name, so only the acknowledgement id has to be
// written. Registration refuses sizes below 36, so the head always fits.
void *newBlock(Entry *e)
{
    void *msg = calloc(1, (size_t)e->size);
    if (!msg)
        return nullptr;
    auto *head = static_cast<MVCMsgHead *>(msg);
    head->nAckId = MVC_ACK_NONE;
    return msg;
}

// Delivers `msg` of entry `e` to every sink on this thread. Caller owns msg.
int deliver(Bus &b, Entry *e, void *msg)
{
    MVCDispatchFn dispatch = nullptr;
    std::vector<std::shared_ptr<Sink>> sinks;
    int size;
    {
        std::lock_guard<std::mutex> g(b.mu);
        if (!e->disp.empty())
            dispatch = e->disp.front().first;
        // A copy of the list lets callbacks add or remove sinks without disturbing the loop. A
        // sink added during this delivery does not get this message.
        sinks = e->sinks;
        size = e->size;
    }
    if (!dispatch) {
        KZ_LOGE(TAG, "Message %s is not registered any more.", e->name.c_str());
        return -1;
    }
    const auto self = std::this_thread::get_id();
    for (auto &s : sinks) {
        {
            std::lock_guard<std::mutex> g(b.mu);
            // The sink may have been removed after the list was copied. Testing the flag and
            // entering the thread id under one lock leaves no gap: either the sink is skipped
            // here, or DelMVCSink sees the id and waits.
            if (s->removed)
                continue;
            s->active.push_back(self);
        }
        dispatch(s->cb, msg, size, s->ctx);
        {
            std::lock_guard<std::mutex> g(b.mu);
            // Only one id is erased. If a callback sends to the same sink again, this thread is
            // listed twice, and the inner return must leave the outer call marked as running.
            auto it = std::find(s->active.begin(), s->active.end(), self);
            if (it != s->active.end())
                s->active.erase(it);
            // All waiters are woken because the condition variable serves every sink; each checks
            // its own sink's list again.
            if (s->removed)
                b.cv.notify_all();
        }
    }
    return 0;
}

} // namespace

extern "C" {

KZ_API int RegMVCMsg(const char *name, int size, MVCDispatchFn dispatch)
{
    if (!name || !*name || !dispatch || size < MVC_MSG_HEAD_SIZE) {
        KZ_LOGE(TAG, "Register message, bad argument: %s / %d.", name ? name : "(NULL)", size);
        return -1;
    }
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    Entry *e = findEntry(b, name);
    if (!e) {
        auto ne = std::make_unique<Entry>();
        ne->name = name;
        ne->size = size;
        e = ne.get();
        b.entries.emplace(name, std::move(ne));
    } else if (e->size != size) {
        // A size binds only while a dispatcher is registered. A name with none left takes the new
        // size and keeps its sinks.
        if (!e->disp.empty()) {
            KZ_LOGE(TAG, "Register message %s, size %d != %d.", name, size, e->size);
            return -1;
        }
        e->size = size;
    }
    for (auto &d : e->disp) {
        if (d.first == dispatch) {
            d.second++;
            return 0;
        }
    }
    e->disp.emplace_back(dispatch, 1);
    return 0;
}

KZ_API int UnRegMVCMsg(const char *name, MVCDispatchFn dispatch)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    Entry *e = findEntry(b, name);
    if (!e)
        return -1;
    for (auto it = e->disp.begin(); it != e->disp.end(); ++it) {
        if (it->first == dispatch) {
            // Deliveries use the front dispatcher. With A registered twice and then B once, the
            // first drop of A changes nothing for them, and the second makes B the front.
            if (--it->second == 0)
                e->disp.erase(it);
            return 0;
        }
    }
    return -1;
}

KZ_API int GetMVCMsgSize(const char *name)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    Entry *e = findEntry(b, name);
    return (e && !e->disp.empty()) ? e->size : -1;
}

KZ_API void *GetMVCMsg(const char *name)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    Entry *e = findEntry(b, name);
    if (!e || e->disp.empty()) {
        KZ_LOGE(TAG, "Get message, %s is not registered.", name ? name : "(NULL)");
        return nullptr;
    }
    void *msg = newBlock(e);
    if (!msg) {
        KZ_LOGE(TAG, "Get message %s, out of memory.", e->name.c_str());
        return nullptr;
    }
    b.live.emplace(msg, e);
    return msg;
}

KZ_API const char *GetMVCMsgName(const void *msg)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    auto it = b.live.find(const_cast<void *>(msg));
    // A posted message has left live, so its name is no longer found. The returned text belongs to
    // the entry and stays valid after the unlock.
    return it == b.live.end() ? nullptr : it->second->name.c_str();
}

KZ_API int SendMVCMsg(void *msg)
{
    Bus &b = bus();
    Entry *e;
    {
        std::lock_guard<std::mutex> g(b.mu);
        auto it = b.live.find(msg);
        if (it == b.live.end()) {
            KZ_LOGE(TAG, "Send message %p, not a message of the bus.", msg);
            return -1;
        }
        e = it->second;
        // Taken out before delivery, so a sink that tries to free or resend the message it is
        // handed gets -1.
        b.live.erase(it);
    }
    int ret = deliver(b, e, msg);
    free(msg);
    return ret;
}

KZ_API int PostMVCMsg(void *msg)
{
    Bus &b = bus();
    MVCAsynEvtFn hook;
    uint32_t evt;
    {
        std::lock_guard<std::mutex> g(b.mu);
        auto it = b.live.find(msg);
        if (it == b.live.end()) {
            KZ_LOGE(TAG, "Post message %p, not a message of the bus.", msg);
            return -1;
        }
        Entry *e = it->second;
        b.live.erase(it);
        hook = b.hook;
        if (!hook || b.pending.size() >= kMaxPending) {
            KZ_LOGE(TAG, "Post message %s refused: %s.", e->name.c_str(),
                    hook ? "too many pending" : "no asynchronous event hook");
            // The pointer has already left live, so nothing else could free the block after a
            // refusal.
            free(msg);
            return -1;
        }
        // Event values run through all 32-bit numbers but 0 before one is
        // used again, and never collide with a pending one.
        do {
            // After 0xFFFFFFFF is handed out the counter wraps to 0 and is moved on to 1. The
            // pending limit guarantees that a free value is found.
            evt = b.nextEvt++;
            if (b.nextEvt == 0)
                b.nextEvt = 1;
        } while (evt == 0 || b.pending.count(evt));
        // Stored before the hook is called, because the event may be run on another thread, or
        // inside the hook, before this function returns.
        b.pending.emplace(evt, Pending{msg, e});
    }
    hook(evt);
    return 0;
}

KZ_API int FreeMVCMsg(void *msg)
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.mu);
        auto it = b.live.find(msg);
        if (it == b.live.end()) {
            KZ_LOGE(TAG, "Free message %p, not a message of the bus.", msg);
            return -1;
        }
        // Erased before the block is freed: once freed, its address may come back as a new
        // message, and a late erase would remove that one's record.
        b.live.erase(it);
    }
    free(msg);
    return 0;
}

KZ_API int AddMVCSink(const char *name, MVCSinkFn cb, void *ctx)
{
    if (!cb)
        return -1;
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    Entry *e = findEntry(b, name);
    if (!e) {
        KZ_LOGE(TAG, "Add sink, %s is not registered.", name ? name : "(NULL)");
        return -1;
    }
    for (auto &s : e->sinks) {
        if (s->cb == cb && s->ctx == ctx) {
            KZ_LOGW(TAG, "Repeat add sink of %s: %p - %p.", name, (void *)cb, ctx);
            return 0;
        }
    }
    auto s = std::make_shared<Sink>();
    s->cb = cb;
    s->ctx = ctx;
    e->sinks.push_back(std::move(s));
    return 0;
}

KZ_API int DelMVCSink(const char *name, MVCSinkFn cb, void *ctx)
{
    Bus &b = bus();
    std::unique_lock<std::mutex> g(b.mu);
    Entry *e = findEntry(b, name);
    if (!e)
        return -1;
    auto it = std::find_if(e->sinks.begin(), e->sinks.end(),
                           [&](const std::shared_ptr<Sink> &s) { return s->cb == cb && s->ctx == ctx; });
    if (it == e->sinks.end())
        return -1;
    // This reference keeps the sink alive while waiting, after the entry's list has let go of it.
    std::shared_ptr<Sink> s = *it;
    s->removed = true;
    e->sinks.erase(it);
    // Wait for deliveries to this sink on other threads; a callback that
    // removes its own sink does not wait for itself.
    const auto self = std::this_thread::get_id();
    // Waiting releases the mutex, which the deliveries need to take their ids out. An idle sink
    // has an empty list, so the condition holds at once.
    b.cv.wait(g, [&] {
        return std::all_of(s->active.begin(), s->active.end(),
                           [&](const std::thread::id &t) { return t == self; });
    });
    return 0;
}

KZ_API void SetAsynEvt(MVCAsynEvtFn hook)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    b.hook = hook;
}

KZ_API int OnMVCAsynEvt(uint32_t evt)
{
    Bus &b = bus();
    Pending p;
    {
        std::lock_guard<std::mutex> g(b.mu);
        auto it = b.pending.find(evt);
        if (it == b.pending.end()) {
            KZ_LOGW(TAG, "Asynchronous event %u is unknown.", evt);
            return 0;
        }
        p = it->second;
        b.pending.erase(it);
    }
    // The result is ignored: the event counts as run even when the name has lost its registration
    // and nothing was delivered.
    deliver(b, p.entry, p.msg);
    free(p.msg);
    return 1;
}

KZ_API int DropMVCAsynEvt(void)
{
    Bus &b = bus();
    std::unordered_map<uint32_t, Pending> dropped;
    {
        std::lock_guard<std::mutex> g(b.mu);
        // The swap empties the table in one step, so an event arriving now is unknown, and the
        // blocks can be freed outside the lock.
        dropped.swap(b.pending);
    }
    for (auto &p : dropped)
        free(p.second.msg);
    if (!dropped.empty())
        KZ_LOGW(TAG, "Dropped %d posted messages.", (int)dropped.size());
    return (int)dropped.size();
}

KZ_API int GetMVCMsgOutstanding(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    return (int)(b.live.size() + b.pending.size());
}

KZ_API int GetMVCMsgPending(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    return (int)b.pending.size();
}

} // extern "C"
