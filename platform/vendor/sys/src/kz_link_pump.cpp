// Frames along module links on the host: one pump per link whose source is
// video input or image processing moves frames from the source to the
// destination and releases them, as the kernel's link dispatch does on the
// device. A pump pulls only while its destination exists (an image-processing
// group that is started, an encoder channel that is created), so frames it
// would only throw away stay with the source's other readers.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "kz_sys.h"

namespace {

using VinGet = int32_t (*)(uint8_t, uint8_t, KZ_VIDEO_FRAME_T *, int32_t);
using VinRel = int32_t (*)(uint8_t, uint8_t, const KZ_VIDEO_FRAME_T *);
using IvpsGet = int32_t (*)(uint32_t, uint32_t, KZ_VIDEO_FRAME_T *, int32_t);
using IvpsRel = int32_t (*)(uint32_t, uint32_t, const KZ_VIDEO_FRAME_T *);
using IvpsSend = int32_t (*)(uint32_t, const KZ_VIDEO_FRAME_T *, int32_t);
using VencSend = int32_t (*)(int32_t, const KZ_VIDEO_FRAME_T *, int32_t);
using VencQuery = int32_t (*)(int32_t, void *);
using GrpStarted = int (*)(uint32_t);

template <typename F> F sym(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name)); }

struct Pump {
    KZ_MOD_CHN_T src, dst;
    std::atomic<bool> stop{false};
    std::thread thread;
};

using Key = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
std::mutex g_mu;
std::map<Key, std::unique_ptr<Pump>> g_pumps;

Key keyOf(const KZ_MOD_CHN_T &s, const KZ_MOD_CHN_T &d)
{
    return Key{s.enModId, s.s32GrpId, s.s32ChnId, d.enModId, d.s32GrpId, d.s32ChnId};
}

// Whether the destination takes frames now.
bool destinationExists(const KZ_MOD_CHN_T &d)
{
    if (d.enModId == KZ_ID_VENC) {
        VencQuery q = sym<VencQuery>("KZ_VENC_QueryStatus");
        uint32_t status[16];
        return q && q(d.s32ChnId, status) == 0;
    }
    if (d.enModId == KZ_ID_IVPS) {
        // The simulated engine's group state (platform/devices/ivps).
        GrpStarted started = sym<GrpStarted>("kz_ivps_sim_grp_started");
        return started && started(static_cast<uint32_t>(d.s32GrpId)) != 0;
    }
    return false;
}

void run(Pump *p)
{
    const KZ_MOD_CHN_T s = p->src, d = p->dst;
    while (!p->stop.load()) {
        if (!destinationExists(d)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling the destination's state
            continue;
        }
        KZ_VIDEO_FRAME_T f;
        std::memset(&f, 0, sizeof f);
        int32_t got = -1;
        if (s.enModId == KZ_ID_VIN) {
            VinGet g = sym<VinGet>("KZ_VIN_GetYuvFrame");
            got = g ? g(static_cast<uint8_t>(s.s32GrpId), static_cast<uint8_t>(s.s32ChnId), &f, 100) : -1;
        } else {
            IvpsGet g = sym<IvpsGet>("KZ_IVPS_GetChnFrame");
            got = g ? g(static_cast<uint32_t>(s.s32GrpId), static_cast<uint32_t>(s.s32ChnId), &f, 100) : -1;
        }
        if (got != 0) {
            if (s.enModId != KZ_ID_VIN) // the image-processing read does not wait
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (d.enModId == KZ_ID_IVPS) {
            IvpsSend send = sym<IvpsSend>("KZ_IVPS_SendFrame");
            if (send)
                send(static_cast<uint32_t>(d.s32GrpId), &f, 100);
        } else {
            VencSend send = sym<VencSend>("KZ_VENC_SendFrame");
            if (send)
                send(d.s32ChnId, &f, 100);
        }
        if (s.enModId == KZ_ID_VIN) {
            VinRel r = sym<VinRel>("KZ_VIN_ReleaseYuvFrame");
            if (r)
                r(static_cast<uint8_t>(s.s32GrpId), static_cast<uint8_t>(s.s32ChnId), &f);
        } else {
            IvpsRel r = sym<IvpsRel>("KZ_IVPS_ReleaseChnFrame");
            if (r)
                r(static_cast<uint32_t>(s.s32GrpId), static_cast<uint32_t>(s.s32ChnId), &f);
        }
    }
}

} // namespace

extern "C" {

__attribute__((visibility("hidden"))) void kz_link_pump_start(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst)
{
    if ((src->enModId != KZ_ID_VIN && src->enModId != KZ_ID_IVPS) ||
        (dst->enModId != KZ_ID_IVPS && dst->enModId != KZ_ID_VENC))
        return;
    std::lock_guard<std::mutex> g(g_mu);
    std::unique_ptr<Pump> &slot = g_pumps[keyOf(*src, *dst)];
    if (slot)
        return;
    slot.reset(new Pump);
    slot->src = *src;
    slot->dst = *dst;
    slot->thread = std::thread(run, slot.get());
}

__attribute__((visibility("hidden"))) void kz_link_pump_stop(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst)
{
    std::unique_ptr<Pump> p;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_pumps.find(keyOf(*src, *dst));
        if (it == g_pumps.end())
            return;
        p = std::move(it->second);
        g_pumps.erase(it);
    }
    p->stop = true;
    p->thread.join();
}

// Pumps running now (tests check they end with their links).
KZ_API int32_t KZ_SYS_HOST_LinkPumps(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return static_cast<int32_t>(g_pumps.size());
}

} // extern "C"
