// What the stand-ins share: the failures a test asks for and the counters
// it reads (kz_media4_testing.h).
#ifndef MEDIA4_STATE_H
#define MEDIA4_STATE_H

#include <mutex>

#include "kz_media4_testing.h"

namespace media4 {

struct State {
    std::mutex mtx;
    bool fail[KZ_M4_COUNT] = {};
    KZMedia4Stats stats{};
};

State &St();
// True when the test asked this creation to fail.
bool Fails(KZMedia4Obj obj);
// A creation that succeeded (+1) or an object destroyed (-1).
void Live(KZMedia4Obj obj, int delta);

} // namespace media4

#endif
