// What the module's sources share beyond kz_factory_md.h: the sleeps on the
// platform clock, the AT port and line store, and the state resets of the
// test programs.
#ifndef KZ_FACTORY_MD_INTERNAL_H
#define KZ_FACTORY_MD_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kz_factory_md.h"

namespace kzfactory {

// The sleeps of one thread: each publishes its length and then its
// sequence number once its deadline is fixed, so that a test on the manual
// clock advances exactly past it.
struct SleepGate {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint64_t> lenUs{0};
};
SleepGate &taskSleeps();
SleepGate &atSleeps();

// Sleeps `ms` of platform time; false (at once) when *stop becomes
// non-zero meanwhile (stop may be null).
bool sleepMs(SleepGate &gate, uint64_t ms, const volatile int *stop);

// The AT port's descriptor (-1 when closed); the tests and fuzz targets
// put a pipe or a terminal there.
void atSetPort(int fd);
int atPort();
// The line assembly of the poll loop: new bytes, and a poll time-out.
void atInput(const char *data, size_t n);
void atTimeout();
// The unfinished line kept between reads.
size_t atStoredLength();
// Back to the state at load (tests): flags, line store, the reset request.
void atResetForTest();
void taskResetForTest();
void moduleResetForTest();

// A copy of g_gpsTestResult taken under the lock of its rebuild.
void gpsResultCopy(char *dest, size_t size);

// Whole words of the timing state.
inline uint32_t load32(const volatile uint32_t *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
inline void store32(volatile uint32_t *p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
// The stop and ready flags, set by one thread and watched by another.
inline int loadFlag(const volatile int *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
inline void storeFlag(volatile int *p, int v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }

} // namespace kzfactory

#endif
