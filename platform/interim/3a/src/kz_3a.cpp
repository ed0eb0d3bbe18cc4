// Auto exposure and white balance on the host: the sensor registration, the
// per-pipe AE state the entry points move, neutral exposure and white
// balance results, the AE record, and IQ bin loading that only checks that
// the file can be read.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kz_3a.h"
#include "kz_velarn_testing.h"

namespace {

constexpr uint32_t kPipes = 8;

// Everything the entry points remember about one pipe, read and written under g_mu. The flags are
// independent: initialising AE needs no registered sensor, and registering a lens needs no AE.
struct AePipe {
    bool sensor = false;
    bool init = false;
    bool awbInit = false;
    // Allocated by the first AeInit and kept through AeDeInit, so a later init finds the values
    // last set. Code that dereferences it checks `init` first, which is set only once the record
    // exists.
    std::unique_ptr<KZ_ISP_IQ_AE_PARAM_T> param;
    bool iris = false;    // an iris table registered with AE
    bool lensAf = false;  // a focus or zoom table registered with AF
    bool cafInit = false;
    LensIrisObj irisObj{};
    LensAfObj afObj{};
};

std::mutex g_mu;
AePipe g_pipes[kPipes];

// A neutral exposure: unit gains, unit ratios, 100 lux, 10 ms on the first
// frame (U.10 throughout).
void neutralAe(void *out)
{
    if (!out)
        return;
    // Value-initialised, so each field not assigned below reaches the caller as 0. The copy writes
    // a full AeAlgResult, and `out` must have room for it.
    AeAlgResult r{};
    r.nIntTime[0] = 10000;
    for (uint32_t i = 0; i < 4; ++i) {
        r.nAgain[i] = 1024;
        r.nDgain[i] = 1024;
        r.nTotalGain[i] = 1024;
    }
    r.nIspGain = 1024;
    r.nHcgRatio = 1024;
    for (uint32_t &h : r.nHdrRatio)
        h = 1024;
    r.nLux = 100 * 1024;
    memcpy(out, &r, sizeof r);
}

// A neutral white balance: unit gains (8 fraction bits) at 5,000 K, the
// saturation left whole.
void neutralAwb(void *out)
{
    if (!out)
        return;
    AwbAlgResult r{};
    r.nGrGain = r.nGbGain = r.nRGain = r.nBGain = 256;
    r.nColorTemp = 5000;
    r.nSatDiscount = 100;
    memcpy(out, &r, sizeof r);
}

} // namespace

// Returns from the enclosing function, so it fits only functions that can return int32_t. Placed
// first in an entry point, it lets an injected code win over the argument checks and skips the
// call's note. Zero means no fault and falls through.
#define FAULT(name)                                 \
    do {                                            \
        uint32_t f_ = kz_velarn_fault(name);        \
        if (f_)                                     \
            return static_cast<int32_t>(f_);        \
    } while (0)

extern "C" {

// Reads one byte and discards it; no pipe state changes, so a successful load leaves the AE record
// as it was.
int32_t KZ_ISP_3A_LoadBinParams(uint32_t pipe, const char *path)
{
    FAULT("KZ_ISP_3A_LoadBinParams");
    kz_velarn_note("KZ_ISP_3A_LoadBinParams(%u, %s)", pipe, path ? path : "(null)");
    if (!path) {
        printf("%s KZ_NULL !\n", "KZ_ISP_3A_LoadBinParams");
        return -1;
    }
    if (pipe >= kPipes) {
        printf("%s pipe %d is out of range!\n", "KZ_ISP_3A_LoadBinParams", static_cast<int>(pipe));
        return -1;
    }
    std::string full = kz::path(path);
    FILE *fp = fopen(full.c_str(), "rb");
    bool ok = false;
    if (fp) {
        // Opening is not proof enough: an empty file opens but yields EOF at once and counts as
        // failed, and so does a directory, which fopen can open for reading on Linux.
        ok = fgetc(fp) != EOF;
        fclose(fp);
    }
    if (!ok) {
        printf("%s isp Load 3A Params failed!\n", "KZ_ISP_3A_LoadBinParams");
        return -1;
    }
    return 0;
}

// The pipe is checked before the object, so pipe 8 with a null object gives KZ_3A_ERR_PIPE. Only
// the fact of registration is kept, not the object, and registering again succeeds.
int32_t KZ_ISP_ALG_AeRegisterSensor(uint32_t pipe, const KZ_SNS_OBJ_T *obj)
{
    FAULT("KZ_ISP_ALG_AeRegisterSensor");
    kz_velarn_note("KZ_ISP_ALG_AeRegisterSensor(%u)", pipe);
    if (pipe >= kPipes)
        return KZ_3A_ERR_PIPE;
    if (!obj || !obj->pfn_sensor_get_default_params || !obj->pfn_sensor_set_again || !obj->pfn_sensor_set_dgain ||
        !obj->pfn_sensor_set_shutter)
        return KZ_3A_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(g_mu);
    g_pipes[pipe].sensor = true;
    return 0;
}

int32_t KZ_ISP_ALG_AeUnRegisterSensor(uint32_t pipe)
{
    FAULT("KZ_ISP_ALG_AeUnRegisterSensor");
    kz_velarn_note("KZ_ISP_ALG_AeUnRegisterSensor(%u)", pipe);
    if (pipe >= kPipes)
        return KZ_3A_ERR_PIPE;
    std::lock_guard<std::mutex> g(g_mu);
    // A second unregister in a row ends here with KZ_3A_ERR_REGISTER.
    if (!g_pipes[pipe].sensor)
        return KZ_3A_ERR_REGISTER;
    g_pipes[pipe].sensor = false;
    return 0;
}

// Fills `result` with the neutral exposure for the first frame; a null `result` is accepted and
// skipped. That happens before the lock because it touches no shared state.
int32_t KZ_ISP_ALG_AeInit(uint32_t pipe, void *, void *result)
{
    if (pipe >= kPipes)
        return -1;
    neutralAe(result);
    std::lock_guard<std::mutex> g(g_mu);
    AePipe &p = g_pipes[pipe];
    // Only the first init creates the record: all zero with automatic exposure on. Later inits
    // must not overwrite what KZ_ISP_IQ_SetAeParam stored.
    if (!p.param) {
        p.param.reset(new KZ_ISP_IQ_AE_PARAM_T);
        memset(p.param.get(), 0, sizeof *p.param);
        p.param->nEnable = 1;
    }
    p.init = true;
    return 0;
}

int32_t KZ_ISP_ALG_AeRun(uint32_t pipe, void *, void *result)
{
    std::lock_guard<std::mutex> g(g_mu);
    // The range test comes first so that g_pipes is never indexed past its end. A refused run
    // leaves `result` untouched.
    if (pipe >= kPipes || !g_pipes[pipe].init)
        return -1;
    neutralAe(result);
    return 0;
}

// Clears only the flag. The record survives, but the get and set calls refuse it until the next
// init.
int32_t KZ_ISP_ALG_AeDeInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    g_pipes[pipe].init = false;
    return 0;
}

// Unlike AeInit it writes no result; the neutral white balance first appears from AwbRun.
int32_t KZ_ISP_ALG_AwbInit(uint32_t pipe, void *, void *)
{
    if (pipe >= kPipes)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    g_pipes[pipe].awbInit = true;
    return 0;
}

int32_t KZ_ISP_ALG_AwbRun(uint32_t pipe, void *, void *result)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (pipe >= kPipes || !g_pipes[pipe].awbInit)
        return -1;
    neutralAwb(result);
    return 0;
}

int32_t KZ_ISP_ALG_AwbDeInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    g_pipes[pipe].awbInit = false;
    return 0;
}

int32_t KZ_ISP_IQ_GetAeParam(uint32_t pipe, KZ_ISP_IQ_AE_PARAM_T *param)
{
    FAULT("KZ_ISP_IQ_GetAeParam");
    kz_velarn_note("KZ_ISP_IQ_GetAeParam(%u)", pipe);
    if (!param)
        return -1;
    // Held over the whole copy, so a concurrent set cannot leave the caller with a mix of two
    // records.
    std::lock_guard<std::mutex> g(g_mu);
    if (pipe >= kPipes || !g_pipes[pipe].init)
        return -1;
    *param = *g_pipes[pipe].param;
    return 0;
}

int32_t KZ_ISP_IQ_SetAeParam(uint32_t pipe, const KZ_ISP_IQ_AE_PARAM_T *param)
{
    FAULT("KZ_ISP_IQ_SetAeParam");
    // The note is made before the null check, hence the guard; a null record is noted with 0.
    kz_velarn_note("KZ_ISP_IQ_SetAeParam(%u, %u)", pipe, param ? param->nEnable : 0u);
    if (!param)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    if (pipe >= kPipes || !g_pipes[pipe].init)
        return -1;
    *g_pipes[pipe].param = *param;
    return 0;
}

int kz_3a_ae_sensor_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(g_mu);
    // Groups as (in range && registered) ? 1 : 0, so an out-of-range pipe reads as not registered.
    return pipe < kPipes && g_pipes[pipe].sensor ? 1 : 0;
}

} // extern "C"

// Lens tables and continuous AF: registrations recorded, the tables'
// filled slots merged as the library merges them.
namespace {
// Views both tables as arrays of pointers, so T must consist of pointer-sized slots only. Null
// slots in `from` keep what `into` has: {A, null} followed by {null, B} gives {A, B}. A
// registration can therefore replace a slot but not clear it.
template <typename T> void mergeSlots(T &into, const T &from)
{
    void *const *src = reinterpret_cast<void *const *>(&from);
    void **dst = reinterpret_cast<void **>(&into);
    for (size_t i = 0; i < sizeof(T) / sizeof(void *); ++i)
        if (src[i])
            dst[i] = src[i];
}
} // namespace

extern "C" {

int32_t KZ_ISP_ALG_AeRegisterLensIris(uint32_t pipe, const LensIrisObj *iris)
{
    FAULT("KZ_ISP_ALG_AeRegisterLensIris");
    kz_velarn_note("KZ_ISP_ALG_AeRegisterLensIris(%u)", pipe);
    if (pipe >= kPipes)
        return KZ_3A_ERR_PIPE;
    if (!iris)
        return KZ_3A_ERR_NULL_PTR;
    std::lock_guard<std::mutex> g(g_mu);
    mergeSlots(g_pipes[pipe].irisObj, *iris);
    g_pipes[pipe].iris = true;
    return 0;
}

int32_t KZ_ISP_ALG_AeUnRegisterLensIris(uint32_t pipe)
{
    FAULT("KZ_ISP_ALG_AeUnRegisterLensIris");
    kz_velarn_note("KZ_ISP_ALG_AeUnRegisterLensIris(%u)", pipe);
    if (pipe >= kPipes)
        return KZ_3A_ERR_PIPE;
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_pipes[pipe].iris)
        return KZ_3A_ERR_REGISTER;
    g_pipes[pipe].iris = false;
    // Emptied so that the next registration does not merge into slots of the table just removed.
    g_pipes[pipe].irisObj = LensIrisObj{};
    return 0;
}

// Focus and zoom tables share one object per pipe, so they can arrive in separate calls and add up
// through mergeSlots.
int32_t KZ_ISP_ALG_CAfRegisterLensAf(uint32_t pipe, const LensAfObj *lens)
{
    FAULT("KZ_ISP_ALG_CAfRegisterLensAf");
    kz_velarn_note("KZ_ISP_ALG_CAfRegisterLensAf(%u)", pipe);
    if (pipe >= kPipes)
        return 5;
    if (!lens)
        return 8;
    std::lock_guard<std::mutex> g(g_mu);
    mergeSlots(g_pipes[pipe].afObj, *lens);
    g_pipes[pipe].lensAf = true;
    return 0;
}

int32_t KZ_ISP_ALG_CAfUnRegisterLensAf(uint32_t pipe)
{
    FAULT("KZ_ISP_ALG_CAfUnRegisterLensAf");
    kz_velarn_note("KZ_ISP_ALG_CAfUnRegisterLensAf(%u)", pipe);
    if (pipe >= kPipes)
        return 5;
    std::lock_guard<std::mutex> g(g_mu);
    // Nothing registered gives 8, the same code the registration returns for a null table.
    if (!g_pipes[pipe].lensAf)
        return 8;
    g_pipes[pipe].lensAf = false;
    g_pipes[pipe].afObj = LensAfObj{};
    return 0;
}

int32_t KZ_ISP_ALG_CAfInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    g_pipes[pipe].cafInit = true;
    return 0;
}

// Keeps no state and takes no lock: the answer depends on the pipe number alone, not on cafInit.
int32_t KZ_ISP_ALG_CAfRun(uint32_t pipe) { return pipe < kPipes ? 0 : -1; }

int32_t KZ_ISP_ALG_CAfDeInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    g_pipes[pipe].cafInit = false;
    return 0;
}

int kz_3a_lens_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(g_mu);
    // A bit mask: 1 for an iris table, 2 for a focus or zoom table, 3 for both, and 0 for neither
    // or a pipe out of range.
    return pipe < kPipes ? (g_pipes[pipe].iris ? 1 : 0) | (g_pipes[pipe].lensAf ? 2 : 0) : 0;
}

} // extern "C"
