// The driver-assistance binding until it lands: the three switches and a
// run flag; no picture reaches a library.
#include <atomic>

#include "kz_adas.h"
#include "media4_state.h"

#define TAG "ADAS"

namespace {
std::atomic<int> g_run{0};
std::atomic<int> g_ldw{0}, g_fcw{0}, g_stopGo{0};

// The switches are loaded while the state mutex is held, so when two setters overlap, the last one
// to publish writes both new values.
void Publish()
{
    std::lock_guard<std::mutex> lk(media4::St().mtx);
    media4::St().stats.bLDW = g_ldw.load();
    media4::St().stats.bFCW = g_fcw.load();
    media4::St().stats.bStopGo = g_stopGo.load();
}
} // namespace

int ADAS_StartRun(void)
{
    if (media4::Fails(KZ_M4_ADAS)) {
        KZ_LOGE(TAG, "Create Adas run thread failed\n");
        return -1;
    }
    // The exchange returns the previous flag, so a repeated start adds nothing to the live count,
    // just as a stop without a start takes nothing off.
    if (g_run.exchange(1) == 0)
        media4::Live(KZ_M4_ADAS, 1);
    return 0;
}

void ADAS_StopRun(void)
{
    if (g_run.exchange(0) == 1)
        media4::Live(KZ_M4_ADAS, -1);
}

void ADAS_SetLDWOpen(int on)
{
    g_ldw = on != 0;
    Publish();
}

void ADAS_SetFCWOpen(int on)
{
    g_fcw = on != 0;
    Publish();
}

void ADAS_SetStopGoOpen(int on)
{
    g_stopGo = on != 0;
    Publish();
}

int ADAS_IsOpen(void)
{
    // Three separate atomic reads, not a snapshot taken under the mutex.
    return g_ldw || g_fcw || g_stopGo;
}

int SendMF2ADAS(MediaFrame *mf, void *ctx)
{
    return 0;
}
