#include "media4_state.h"

namespace media4 {

State &St()
{
    static State st;
    return st;
}

bool Fails(KZMedia4Obj obj)
{
    std::lock_guard<std::mutex> lk(St().mtx);
    return St().fail[obj];
}

void Live(KZMedia4Obj obj, int delta)
{
    std::lock_guard<std::mutex> lk(St().mtx);
    St().stats.nLive[obj] += delta;
    // Destructions lower nLive alone, so nMade keeps the total of creations.
    if (delta > 0)
        St().stats.nMade[obj] += delta;
}

} // namespace media4

using media4::St;

void KZMedia4SetFail(KZMedia4Obj obj, int fail)
{
    if (obj < 0 || obj >= KZ_M4_COUNT)
        return;
    std::lock_guard<std::mutex> lk(St().mtx);
    St().fail[obj] = fail != 0;
}

void KZMedia4GetStats(KZMedia4Stats *out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> lk(St().mtx);
    *out = St().stats;
}

void KZMedia4Reset(void)
{
    std::lock_guard<std::mutex> lk(St().mtx);
    for (bool &f : St().fail)
        f = false;
    // Live counts survive a reset because objects that still exist will bring their -1 later.
    KZMedia4Stats keep = St().stats;
    St().stats = KZMedia4Stats{};
    for (int i = 0; i < KZ_M4_COUNT; i++)
        St().stats.nLive[i] = keep.nLive[i];
}
