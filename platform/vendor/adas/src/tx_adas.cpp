// The ADAS library on the host: results from the configuration's script,
// delivered on the library's own thread; every input is recorded.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "tx_adas.h"
#include "tx_adas_testing.h"

namespace {

// Plays back scripted driver-assistance results on the host. Creating a handle loads its script
// and starts a worker thread; an accepted picture is recorded for the test hooks and, if its frame
// index has a script entry, that entry is queued for the worker, which passes it to the registered
// callback. g_mu guards the handle table and the records, a handle's mu guards its callback, queue
// and stop flag, and the two are not held together. A handle has to be destroyed to join its
// worker, since a std::thread destroyed while joinable ends the process.
constexpr size_t kMaxCfgBytes = 1 << 20;
// At this limit a picture has 4096 x 4096 x 3 = 50331648 bytes, which still fits the uint32_t
// lengths of the test hooks.
constexpr uint32_t kMaxSide = 4096;

struct Handle {
    // Filled before the worker starts and the handle is published, and not changed after that, so
    // TxAdasSetInput reads it without mu.
    std::map<uint64_t, TX_ADAS_RESULT_T> script;
    TxAdasCallback cb = nullptr;
    void *user = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<TX_ADAS_RESULT_T> pending;
    bool stop = false;
    std::thread worker;
};

std::mutex g_mu; // handles and records
std::map<uint64_t, std::shared_ptr<Handle>> g_handles;
// Starts above 0 because 0 is the answer for a failed creation.
uint64_t g_next = 0x7A0A0001;
std::vector<TxAdasInputRec> g_inputs;
std::vector<uint8_t> g_last;
uint32_t g_lastW = 0, g_lastH = 0;
int g_delivered = 0;

uint32_t fnv1a(const uint8_t *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Returns shared ownership, so a call already under way keeps the handle's memory even if
// TxAdasDestroy takes it out of the table meanwhile.
std::shared_ptr<Handle> find(uint64_t h)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_handles.find(h);
    return it == g_handles.end() ? nullptr : it->second;
}

bool readScript(const char *path, std::map<uint64_t, TX_ADAS_RESULT_T> &out)
{
    FILE *fp = path ? fopen(path, "rb") : nullptr;
    if (!fp)
        return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0 && text.size() < kMaxCfgBytes)
        text.append(buf, n);
    fclose(fp);
    cJSON *root = cJSON_Parse(text.c_str());
    if (!root)
        return false;
    const cJSON *script = cJSON_GetObjectItemCaseSensitive(root, "script");
    const bool ok = cJSON_IsArray(script);
    const cJSON *list = ok ? script : static_cast<const cJSON *>(nullptr);
    const cJSON *e = nullptr;
    // If "script" is no array, list is null and the loop runs zero times, so control still reaches
    // the cJSON_Delete below.
    cJSON_ArrayForEach(e, list)
    {
        const cJSON *idx = cJSON_GetObjectItemCaseSensitive(e, "index");
        if (!cJSON_IsNumber(idx) || idx->valuedouble < 0)
            continue;
        // Missing, non-numeric and negative values count as 0. The caps below keep the casts in
        // range: an "ldw" of 300 is stored as 255.
        auto num = [e](const char *key) {
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(e, key);
            return cJSON_IsNumber(v) && v->valuedouble >= 0 ? v->valuedouble : 0.0;
        };
        TX_ADAS_RESULT_T r;
        memset(&r, 0, sizeof r);
        r.u32ObjectNum = uint32_t(num("objects") > 1e6 ? 1e6 : num("objects"));
        r.u8FlagLDW = uint8_t(num("ldw") > 255 ? 255 : num("ldw"));
        r.u8FlagFCW = uint8_t(num("fcw") > 255 ? 255 : num("fcw"));
        r.u8FlagFrontCarGo = uint8_t(num("frontcargo") > 255 ? 255 : num("frontcargo"));
        // A later entry with the same index replaces the earlier one.
        out[uint64_t(idx->valuedouble)] = r;
    }
    cJSON_Delete(root);
    return ok;
}

// The raw pointer stays valid because TxAdasDestroy holds a reference until it has joined this
// thread.
void deliver(Handle *h)
{
    std::unique_lock<std::mutex> lk(h->mu);
    for (;;) {
        h->cv.wait(lk, [h] { return h->stop || !h->pending.empty(); });
        // Stop is tested before the queue is read, so results still pending at destruction are
        // dropped.
        if (h->stop)
            return;
        TX_ADAS_RESULT_T r = h->pending.front();
        h->pending.pop_front();
        TxAdasCallback cb = h->cb;
        void *user = h->user;
        // The callback runs without the lock, so it may itself send input or register another
        // callback. The result, function and user pointer were copied beforehand.
        lk.unlock();
        if (cb) {
            cb(&r, user);
            // Counted once the callback has returned; a result that finds no callback is dropped
            // and not counted.
            std::lock_guard<std::mutex> g(g_mu);
            ++g_delivered;
        }
        lk.lock();
    }
}

} // namespace

extern "C" {

uint64_t TxCreatAdasHandle(const char *cfgPath)
{
    auto h = std::make_shared<Handle>();
    if (!readScript(cfgPath, h->script))
        return 0;
    h->worker = std::thread(deliver, h.get());
    std::lock_guard<std::mutex> g(g_mu);
    const uint64_t id = g_next++;
    g_handles[id] = h;
    return id;
}

int32_t TxAdasRegistCallback(uint64_t handle, TxAdasCallback cb, void *user)
{
    std::shared_ptr<Handle> h = find(handle);
    if (!h || !cb)
        return -1;
    std::lock_guard<std::mutex> g(h->mu);
    h->cb = cb;
    h->user = user;
    return 0;
}

int32_t TxAdasSetInput(uint64_t handle, const TX_ADAS_INPUT_T *in, uint64_t frameIndex, const float *speed)
{
    std::shared_ptr<Handle> h = find(handle);
    if (!h || !in || !in->pVirAddr || in->u32Width == 0 || in->u32Height == 0 || in->u32Width > kMaxSide ||
        in->u32Height > kMaxSide)
        return -1;
    const size_t bytes = size_t(in->u32Width) * in->u32Height * 3;
    const auto *px = reinterpret_cast<const uint8_t *>(in->pVirAddr);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_inputs.push_back(TxAdasInputRec{in->u32Width, in->u32Height, frameIndex, speed ? *speed : 0.0f,
                                          fnv1a(px, bytes)});
        g_last.assign(px, px + bytes);
        g_lastW = in->u32Width;
        g_lastH = in->u32Height;
    }
    auto it = h->script.find(frameIndex);
    // An index without an entry is still a success: the picture is recorded and no result follows.
    if (it != h->script.end()) {
        std::lock_guard<std::mutex> g(h->mu);
        h->pending.push_back(it->second);
        h->cv.notify_one();
    }
    return 0;
}

// Must not be called from the callback, since the join would then wait for the very thread it runs
// on.
void TxAdasDestroy(uint64_t handle)
{
    std::shared_ptr<Handle> h;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_handles.find(handle);
        if (it == g_handles.end())
            return;
        h = it->second;
        g_handles.erase(it);
    }
    {
        std::lock_guard<std::mutex> g(h->mu);
        h->stop = true;
        h->cv.notify_all();
    }
    if (h->worker.joinable())
        h->worker.join();
}

// Returns the full count even if `max` is smaller or `out` is null, so a caller can ask for the
// size first.
int tx_adas_testing_inputs(TxAdasInputRec *out, int max)
{
    std::lock_guard<std::mutex> g(g_mu);
    for (int i = 0; out && i < max && size_t(i) < g_inputs.size(); ++i)
        out[i] = g_inputs[size_t(i)];
    return int(g_inputs.size());
}

uint32_t tx_adas_testing_last_picture(uint8_t *buf, uint32_t len, uint32_t *width, uint32_t *height)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (g_last.empty() || !buf || g_last.size() > len)
        return 0;
    memcpy(buf, g_last.data(), g_last.size());
    if (width)
        *width = g_lastW;
    if (height)
        *height = g_lastH;
    return uint32_t(g_last.size());
}

int tx_adas_testing_save_last(const char *path)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (g_last.empty() || !path)
        return -1;
    FILE *fp = fopen(path, "wb");
    if (!fp)
        return -1;
    fprintf(fp, "P6\n%u %u\n255\n", g_lastW, g_lastH);
    const bool ok = fwrite(g_last.data(), 1, g_last.size(), fp) == g_last.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports data that failed to flush.
    return fclose(fp) == 0 && ok ? 0 : -1;
}

int tx_adas_testing_delivered(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_delivered;
}

int tx_adas_testing_handles(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return int(g_handles.size());
}

uint32_t tx_adas_testing_checksum(const uint8_t *data, uint32_t len)
{
    return data ? fnv1a(data, len) : 0;
}

// Open handles are left alone, and so is the count of them.
void tx_adas_testing_reset(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_inputs.clear();
    g_last.clear();
    g_lastW = g_lastH = 0;
    g_delivered = 0;
}

} // extern "C"
