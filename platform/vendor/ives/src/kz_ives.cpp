// The video-analysis library on the host: library-wide init and deinit of
// the library and of its motion detection.
#include <cstring>
#include <mutex>

#include "kz_ives.h"
#include "kz_ives_testing.h"

namespace {

// Keeps the library's and the motion detection's initialised states as two flags, with hooks for
// tests to inject results and count calls. Each library operation takes g_mu, lets enter() count
// it and fetch an injected code, and changes its flag only when that code is 0. The flags are
// independent: KZ_IVES_MD_Init does not look at g_inited. The enum indexes kNames, g_fail and
// g_calls alike, so a new operation goes before kOps with its name at the same position.
enum { kInit, kDeinit, kMdInit, kMdDeinit, kOps };
const char *const kNames[kOps] = {"KZ_IVES_Init", "KZ_IVES_DeInit", "KZ_IVES_MD_Init", "KZ_IVES_MD_DeInit"};

std::mutex g_mu;
bool g_inited = false;
bool g_mdInited = false;
int32_t g_fail[kOps] = {};
uint32_t g_calls[kOps] = {};

int opIndex(const char *name)
{
    // The null test sits in the loop condition, so a null name skips strcmp and ends in -1 like an
    // unlisted one.
    for (int i = 0; name && i < kOps; ++i)
        if (!strcmp(name, kNames[i]))
            return i;
    return -1;
}

// Counts the call and gives the injected result, 0 for none.
int32_t enter(int op)
{
    ++g_calls[op];
    return g_fail[op];
}

} // namespace

extern "C" {

int32_t KZ_IVES_Init(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = enter(kInit))
        return r;
    g_inited = true;
    return 0;
}

int32_t KZ_IVES_DeInit(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = enter(kDeinit))
        return r;
    // No earlier init is required: a repeated deinit also returns 0.
    g_inited = false;
    return 0;
}

int32_t KZ_IVES_MD_Init(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = enter(kMdInit))
        return r;
    g_mdInited = true;
    return 0;
}

int32_t KZ_IVES_MD_DeInit(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = enter(kMdDeinit))
        return r;
    g_mdInited = false;
    return 0;
}

void kz_ives_testing_fail(const char *name, int32_t code)
{
    std::lock_guard<std::mutex> g(g_mu);
    int op = opIndex(name);
    if (op >= 0)
        g_fail[op] = code;
}

uint32_t kz_ives_testing_calls(const char *name)
{
    std::lock_guard<std::mutex> g(g_mu);
    int op = opIndex(name);
    return op >= 0 ? g_calls[op] : 0;
}

int kz_ives_testing_inited(int md)
{
    std::lock_guard<std::mutex> g(g_mu);
    return (md ? g_mdInited : g_inited) ? 1 : 0;
}

void kz_ives_testing_reset(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    memset(g_fail, 0, sizeof g_fail);
    memset(g_calls, 0, sizeof g_calls);
}

} // extern "C"
