// libkz_velarn_testing: what a test program links to observe libkz_velarn.
// It defines the library's calls that the tests follow and, for each, takes
// an injected failure first (returned without a line), then writes the
// call's line to the call log, then calls the library's own function (the
// next definition in the search order, dlsym(RTLD_NEXT)). The frame get and
// release calls are counted, not logged. It has to come before libkz_velarn
// in the program's search order; at load it checks that it does and stops
// the program otherwise, so that a link in the wrong order never loses the
// log silently.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "kz_3a.h"
#include "kz_isp_sim.h"
#include "kz_sys.h"
#include "kz_velarn.h"
#include "kz_velarn_query.h"
#include "kz_velarn_testing.h"

namespace {

// The library's definition of `name` (the next one after this library).
void *next(const char *name)
{
    // RTLD_NEXT searches the objects after the one that makes this call, so the lookup works only
    // from inside this library.
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "libkz_velarn_testing: %s is not defined after it in the search order (no libkz_velarn?)\n",
                name);
        // _exit ends the process at once, without exit handlers or static destructors.
        _exit(70);
    }
    return f;
}

// The name is used twice: as the string to look up and, through decltype, as the signature to
// call, so a wrapper follows its header's declaration. The wrappers keep the result in a
// function-local static, so the lookup is made once, on the first call that gets that far.
#define REAL(fn) reinterpret_cast<decltype(&fn)>(next(#fn))

// Fault first, then the line, then the library.
#define OBSERVE(fn, args, ...)                                  \
    do {                                                        \
        if (uint32_t f_ = kz_velarn_fault(#fn))                 \
            return static_cast<int32_t>(f_);                    \
        kz_velarn_note(__VA_ARGS__);                            \
        static const auto real_ = REAL(fn);                     \
        return real_ args;                                      \
    } while (0)

// Fault first, no line.
#define FAULT_ONLY(fn, args)                                    \
    do {                                                        \
        if (uint32_t f_ = kz_velarn_fault(#fn))                 \
            return static_cast<int32_t>(f_);                    \
        static const auto real_ = REAL(fn);                     \
        return real_ args;                                      \
    } while (0)

// Frames counted per pipe and channel: gets and releases that succeeded,
// and the frames held (by block), kept across a reset of the counts.
struct Held {
    // These two restart from 0 at a reset, while the map below survives a plain one.
    uint64_t gets = 0, releases = 0;
    // Maps a block id to the number of gets not yet released. One block can be held several times,
    // and its entry goes when the number reaches 0.
    std::map<uint32_t, uint32_t> out;
};
// The mutex guards all four maps. Callers may form a reference to a map without it, but must hold
// it to read or change the contents.
struct Counts {
    std::mutex mu;
    std::map<std::pair<int, int>, Held> yuv, sns;
    // The device's counters when the counts were last reset.
    std::map<std::pair<int, int>, kz_isp_sim_itp_counters_t> itpBase;
    // Keyed by device alone, whereas itpBase is keyed by pipe and channel.
    std::map<int, kz_isp_sim_counters_t> snsBase;
};
// Being a function-local static, the object is built on first use, whichever thread or static
// initialiser comes first.
Counts &counts()
{
    static Counts *c = new Counts; // outlives the program's last frame calls
    return *c;
}

// Runs after a successful get and files the frame under its first block id. The map argument
// selects YUV or sensor frames.
void got(std::map<std::pair<int, int>, Held> &m, uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *f)
{
    std::lock_guard<std::mutex> g(counts().mu);
    Held &h = m[{pipe, chn}];
    ++h.gets;
    ++h.out[f->u32BlkId[0]];
}

// Counts a release even when the block is not known as held, for instance because the maps were
// cleared in between; the held numbers then stay as they are.
void gave(std::map<std::pair<int, int>, Held> &m, uint8_t pipe, uint8_t chn, uint32_t blk)
{
    std::lock_guard<std::mutex> g(counts().mu);
    Held &h = m[{pipe, chn}];
    ++h.releases;
    auto it = h.out.find(blk);
    // The end check must come before the decrement, which happens inside the condition. With block
    // 7 got twice, the first release leaves 1 and the second erases the entry.
    if (it != h.out.end() && --it->second == 0)
        h.out.erase(it);
}

// Adds up the gets, not the blocks: block 7 held twice and block 9 once give 3. The caller must
// hold the counts' mutex.
uint32_t outOf(const Held &h)
{
    uint32_t n = 0;
    for (const auto &b : h.out)
        n += b.second;
    return n;
}

// The load check: KZ_VIN_Create of the program's search order is this
// library's.
void ownMarker() {}

// Runs when the library is loaded, before main. It compares the load address of the object that
// holds ownMarker with that of the object the program's calls to KZ_VIN_Create reach.
__attribute__((constructor)) void checkOrder()
{
    void *seen = dlsym(RTLD_DEFAULT, "KZ_VIN_Create");
    Dl_info mine{}, found{};
    // ownMarker has internal linkage, so its address is sure to lie in this library. The null test
    // on seen stands before the dladdr that uses it.
    if (!dladdr(reinterpret_cast<void *>(&ownMarker), &mine) || !seen || !dladdr(seen, &found) ||
        found.dli_fbase != mine.dli_fbase) {
        // found starts zeroed, so a symbol that was not found, or one dladdr cannot place, prints
        // as "nothing".
        fprintf(stderr,
                "libkz_velarn_testing: KZ_VIN_Create resolves to %s, not to this library: link "
                "libkz_velarn_testing ahead of libkz_velarn (the kz_velarn_testing target does), or the call "
                "log and the counts miss the program's calls\n",
                seen && found.dli_fname ? found.dli_fname : "nothing");
        // _exit does not flush stdio, so the message is pushed out by hand.
        fflush(stderr);
        _exit(70);
    }
}

} // namespace

extern "C" {

// ---- video input --------------------------------------------------------

// Video input keeps its records in the system library's memory: a test
// program that brings video input up without having started the system
// library gets it started here, and stopped again with video input.
static bool g_sysStarted = false;

// Written out instead of using OBSERVE because the system library must start between the log line
// and the real call. An injected failure returns before anything is started.
KZ_API int32_t KZ_VIN_Init(void)
{
    if (uint32_t f = kz_velarn_fault("KZ_VIN_Init"))
        return static_cast<int32_t>(f);
    kz_velarn_note("KZ_VIN_Init()");
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    // Starts the system library only when its init count is 0, so one the program started itself
    // is never claimed here. u is zeroed beforehand, so a usage call that leaves it untouched
    // reads as not started. If the start fails, the flag stays false and the real call is still
    // made.
    if (!g_sysStarted && u.u32InitCount == 0 && KZ_SYS_Init() == 0)
        g_sysStarted = true;
    static const auto real = REAL(KZ_VIN_Init);
    return real();
}
// Declared early for KZ_VIN_Deinit. With all set, the held frames are forgotten too; otherwise
// only the get and release counts restart.
void resetCounts(bool all);

// The counts live with the pipes' contexts, which the library's end frees.
KZ_API int32_t KZ_VIN_Deinit(void)
{
    // This call takes no injected failure: it is logged and always passed on.
    kz_velarn_note("KZ_VIN_Deinit()");
    static const auto real = REAL(KZ_VIN_Deinit);
    const int32_t r = real();
    // A refused shutdown keeps the counts, since the pipes may still be in use.
    if (r == 0)
        resetCounts(true);
    // Comes after the real call because video input's records live in the system library's memory.
    // It does not depend on r, and clearing the flag lets a later KZ_VIN_Init start the system
    // library again.
    if (g_sysStarted) {
        g_sysStarted = false;
        KZ_SYS_Deinit();
    }
    return r;
}
// checkOrder looks up this very symbol, so it has to stay defined in this library.
KZ_API int32_t KZ_VIN_Create(uint8_t pipe) { OBSERVE(KZ_VIN_Create, (pipe), "KZ_VIN_Create(%u)", pipe); }
// The spelling is part of the interface: the macro turns the name into the string looked up in the
// library, so it must match the exported symbol.
KZ_API int32_t KZ_VIN_Destory(uint8_t pipe) { OBSERVE(KZ_VIN_Destory, (pipe), "KZ_VIN_Destory(%u)", pipe); }
// Only the pipe is logged, so the line does not tell which sensor object was passed or whether it
// was null.
KZ_API int32_t KZ_VIN_RegisterSensor(uint8_t pipe, const KZ_SNS_OBJ_T *obj)
{
    OBSERVE(KZ_VIN_RegisterSensor, (pipe, obj), "KZ_VIN_RegisterSensor(%u)", pipe);
}
KZ_API int32_t KZ_VIN_UnRegisterSensor(uint8_t pipe)
{
    OBSERVE(KZ_VIN_UnRegisterSensor, (pipe), "KZ_VIN_UnRegisterSensor(%u)", pipe);
}
KZ_API int32_t KZ_VIN_SetRunMode(uint8_t pipe, uint32_t mode)
{
    OBSERVE(KZ_VIN_SetRunMode, (pipe, mode), "KZ_VIN_SetRunMode(%u, %u)", pipe, mode);
}
KZ_API int32_t KZ_VIN_SetSnsAttr(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetSnsAttr, (pipe, attr), "KZ_VIN_SetSnsAttr(%u)", pipe);
}
KZ_API int32_t KZ_VIN_OpenSnsClk(uint8_t pipe, uint8_t clk, uint32_t rate)
{
    OBSERVE(KZ_VIN_OpenSnsClk, (pipe, clk, rate), "KZ_VIN_OpenSnsClk(%u, %u, %u)", pipe, clk, rate);
}
// Takes the clock alone, while the opening call also logs a pipe and a rate.
KZ_API int32_t KZ_VIN_CloseSnsClk(uint8_t clk) { OBSERVE(KZ_VIN_CloseSnsClk, (clk), "KZ_VIN_CloseSnsClk(%u)", clk); }
KZ_API int32_t KZ_VIN_SetDevAttr(uint8_t dev, const KZ_VIN_DEV_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetDevAttr, (dev, attr), "KZ_VIN_SetDevAttr(%u)", dev);
}
KZ_API int32_t KZ_VIN_SetChnAttr(uint8_t pipe, const KZ_VIN_CHN_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetChnAttr, (pipe, attr), "KZ_VIN_SetChnAttr(%u)", pipe);
}
KZ_API int32_t KZ_VIN_SetPipeAttr(uint8_t pipe, const KZ_VIN_PIPE_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetPipeAttr, (pipe, attr), "KZ_VIN_SetPipeAttr(%u)", pipe);
}
// Gives no log line, so reading the attributes back does not alter the sequence of calls a test
// compares.
KZ_API int32_t KZ_VIN_GetPipeAttr(uint8_t pipe, KZ_VIN_PIPE_ATTR_T *attr)
{
    FAULT_ONLY(KZ_VIN_GetPipeAttr, (pipe, attr));
}
// Logs the first bound pipe. A null bind is logged as 0, the same as pipe 0, and still passed on
// so that the library decides the result.
KZ_API int32_t KZ_VIN_SetDevBindPipe(uint8_t dev, const KZ_VIN_DEV_BIND_PIPE_T *bind)
{
    OBSERVE(KZ_VIN_SetDevBindPipe, (dev, bind), "KZ_VIN_SetDevBindPipe(%u, %u)", dev, bind ? bind->nPipeId[0] : 0u);
}
// Logs the enable but not the depth, unlike the pipe and non-image dump calls below.
KZ_API int32_t KZ_VIN_SetSnsDumpAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetSnsDumpAttr, (dev, attr), "KZ_VIN_SetSnsDumpAttr(%u, %u)", dev, attr ? attr->bEnable : 0u);
}
KZ_API int32_t KZ_VIN_SetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t source)
{
    OBSERVE(KZ_VIN_SetPipeFrameSource, (pipe, index, source), "KZ_VIN_SetPipeFrameSource(%u, %u, %u)", pipe, index,
            source);
}
KZ_API int32_t KZ_VIN_EnableDev(uint8_t dev) { OBSERVE(KZ_VIN_EnableDev, (dev), "KZ_VIN_EnableDev(%u)", dev); }
KZ_API int32_t KZ_VIN_DisableDev(uint8_t dev) { OBSERVE(KZ_VIN_DisableDev, (dev), "KZ_VIN_DisableDev(%u)", dev); }
KZ_API int32_t KZ_VIN_Start(uint8_t pipe) { OBSERVE(KZ_VIN_Start, (pipe), "KZ_VIN_Start(%u)", pipe); }
KZ_API int32_t KZ_VIN_Stop(uint8_t pipe) { OBSERVE(KZ_VIN_Stop, (pipe), "KZ_VIN_Stop(%u)", pipe); }
KZ_API int32_t KZ_VIN_StreamOn(uint8_t pipe) { OBSERVE(KZ_VIN_StreamOn, (pipe), "KZ_VIN_StreamOn(%u)", pipe); }
KZ_API int32_t KZ_VIN_StreamOff(uint8_t pipe) { OBSERVE(KZ_VIN_StreamOff, (pipe), "KZ_VIN_StreamOff(%u)", pipe); }
// The null guards serve the log line only; a null attr reads as 0, 0 there and reaches the library
// unchanged.
KZ_API int32_t KZ_VIN_SetPipeDumpAttr(uint8_t pipe, const KZ_VIN_DUMP_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetPipeDumpAttr, (pipe, attr), "KZ_VIN_SetPipeDumpAttr(%u, %u, %u)", pipe,
            attr ? attr->bEnable : 0u, attr ? attr->nDepth : 0u);
}
KZ_API int32_t KZ_VIN_SetNonImageAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr)
{
    OBSERVE(KZ_VIN_SetNonImageAttr, (dev, attr), "KZ_VIN_SetNonImageAttr(%u, %u, %u)", dev,
            attr ? attr->bEnable : 0u, attr ? attr->nDepth : 0u);
}

// ---- frames (counted) ---------------------------------------------------

KZ_API int32_t KZ_VIN_GetYuvFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs)
{
    // Frame calls take no injected failure and write no line.
    static const auto real = REAL(KZ_VIN_GetYuvFrame);
    const int32_t r = real(pipe, chn, frame, timeoutMs);
    // Only a frame actually delivered is counted, so a timeout or any other error leaves the
    // counts alone.
    if (r == 0 && frame)
        got(counts().yuv, pipe, chn, frame);
    return r;
}
KZ_API int32_t KZ_VIN_ReleaseYuvFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame)
{
    static const auto real = REAL(KZ_VIN_ReleaseYuvFrame);
    // The block id is taken before the call, so the count does not depend on what the frame holds
    // once it has been released.
    const uint32_t blk = frame ? frame->u32BlkId[0] : 0;
    const int32_t r = real(pipe, chn, frame);
    // A refused release changes nothing: the block still counts as held.
    if (r == 0 && frame)
        gave(counts().yuv, pipe, chn, blk);
    return r;
}
KZ_API int32_t KZ_VIN_GetSnsFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs)
{
    static const auto real = REAL(KZ_VIN_GetSnsFrame);
    const int32_t r = real(pipe, chn, frame, timeoutMs);
    // Sensor frames go into their own map, so the same pipe and channel numbers never mix with the
    // YUV counts.
    if (r == 0 && frame)
        got(counts().sns, pipe, chn, frame);
    return r;
}
KZ_API int32_t KZ_VIN_ReleaseSnsFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame)
{
    static const auto real = REAL(KZ_VIN_ReleaseSnsFrame);
    // As with YUV frames, the id is read ahead of the release and used only if the release
    // succeeds.
    const uint32_t blk = frame ? frame->u32BlkId[0] : 0;
    const int32_t r = real(pipe, chn, frame);
    if (r == 0 && frame)
        gave(counts().sns, pipe, chn, blk);
    return r;
}

// ---- ISP ----------------------------------------------------------------

KZ_API int32_t KZ_ISP_Open(uint8_t pipe) { OBSERVE(KZ_ISP_Open, (pipe), "KZ_ISP_Open(%u)", pipe); }
KZ_API int32_t KZ_ISP_Close(uint8_t pipe) { OBSERVE(KZ_ISP_Close, (pipe), "KZ_ISP_Close(%u)", pipe); }
// The path is part of the log line. A null one is replaced by text because a null argument for %s
// is undefined.
KZ_API int32_t KZ_ISP_LoadBinParams(uint8_t pipe, const char *path)
{
    OBSERVE(KZ_ISP_LoadBinParams, (pipe, path), "KZ_ISP_LoadBinParams(%u, %s)", pipe, path ? path : "(null)");
}
// The callback table is passed through untouched and its contents are not logged, so the library
// calls the algorithm's functions directly, not through this layer.
KZ_API int32_t KZ_ISP_RegisterAeLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs)
{
    OBSERVE(KZ_ISP_RegisterAeLibCallback, (pipe, funcs), "KZ_ISP_RegisterAeLibCallback(%u)", pipe);
}
KZ_API int32_t KZ_ISP_UnRegisterAeLibCallback(uint8_t pipe)
{
    OBSERVE(KZ_ISP_UnRegisterAeLibCallback, (pipe), "KZ_ISP_UnRegisterAeLibCallback(%u)", pipe);
}
KZ_API int32_t KZ_ISP_RegisterAwbLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs)
{
    OBSERVE(KZ_ISP_RegisterAwbLibCallback, (pipe, funcs), "KZ_ISP_RegisterAwbLibCallback(%u)", pipe);
}
KZ_API int32_t KZ_ISP_UnRegisterAwbLibCallback(uint8_t pipe)
{
    OBSERVE(KZ_ISP_UnRegisterAwbLibCallback, (pipe), "KZ_ISP_UnRegisterAwbLibCallback(%u)", pipe);
}
KZ_API int32_t KZ_ISP_RegisterCAfLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs)
{
    OBSERVE(KZ_ISP_RegisterCAfLibCallback, (pipe, funcs), "KZ_ISP_RegisterCAfLibCallback(%u)", pipe);
}
KZ_API int32_t KZ_ISP_UnRegisterCAfLibCallback(uint8_t pipe)
{
    OBSERVE(KZ_ISP_UnRegisterCAfLibCallback, (pipe), "KZ_ISP_UnRegisterCAfLibCallback(%u)", pipe);
}
// Logs both settings of the configuration. The casts make the variadic arguments match %u whatever
// type the fields have.
KZ_API int32_t KZ_ISP_Set3AStatConfig(uint8_t pipe, const KZ_ISP_3A_STAT_CFG_T *cfg)
{
    OBSERVE(KZ_ISP_Set3AStatConfig, (pipe, cfg), "KZ_ISP_Set3AStatConfig(%u, %u, %u)", pipe,
            cfg ? static_cast<unsigned>(cfg->eStatMode) : 0u, cfg ? static_cast<unsigned>(cfg->eStatFrameType) : 0u);
}
// Of the attributes only nOffset is logged; 0 stands for an offset of 0 as well as for a null
// attr.
KZ_API int32_t KZ_ISP_SetPubAttr(uint8_t pipe, const KZ_ISP_PUB_ATTR_T *attr)
{
    OBSERVE(KZ_ISP_SetPubAttr, (pipe, attr), "KZ_ISP_SetPubAttr(%u, %u)", pipe,
            attr ? static_cast<unsigned>(attr->nOffset) : 0u);
}

// ---- image-quality records: a Set of a null record is refused before its
// fault and its line; a Get logs first and leaves the checks to the library.

#define IQ_GET(fn, rec)                                                          \
    KZ_API uint32_t fn(uint32_t pipe, rec *param)                                \
    {                                                                            \
        if (uint32_t f_ = kz_velarn_fault(#fn))                                  \
            return f_;                                                           \
        kz_velarn_note("%s(%u)", #fn, pipe);                                     \
        static const auto real_ = REAL(fn);                                      \
        return real_(pipe, param);                                               \
    }
// These functions return uint32_t, so a fault code goes back without the cast that OBSERVE makes.
// Testing for null first means such a call neither asks for an injected failure nor shows up in
// the log.
#define IQ_SET(fn, rec)                                                          \
    KZ_API uint32_t fn(uint32_t pipe, const rec *param)                          \
    {                                                                            \
        if (!param)                                                              \
            return KZ_ERR_VIN_NULL_PTR;                                          \
        if (uint32_t f_ = kz_velarn_fault(#fn))                                  \
            return f_;                                                           \
        kz_velarn_note("%s(%u)", #fn, pipe);                                     \
        static const auto real_ = REAL(fn);                                      \
        return real_(pipe, param);                                               \
    }
// Each line below expands to one complete exported function. Its log line holds the name and the
// pipe, as in KZ_ISP_IQ_GetPfrParam(1), and nothing of the record.
IQ_GET(KZ_ISP_IQ_GetPfrParam, KZ_ISP_IQ_PFR_PARAM_T)
IQ_SET(KZ_ISP_IQ_SetPfrParam, KZ_ISP_IQ_PFR_PARAM_T)
IQ_GET(KZ_ISP_IQ_GetRltmParam, KZ_ISP_IQ_RLTM_PARAM_T)
IQ_SET(KZ_ISP_IQ_SetRltmParam, KZ_ISP_IQ_RLTM_PARAM_T)
IQ_GET(KZ_ISP_IQ_GetLscParam, KZ_ISP_IQ_LSC_PARAM_T)
IQ_SET(KZ_ISP_IQ_SetLscParam, KZ_ISP_IQ_LSC_PARAM_T)
IQ_GET(KZ_ISP_IQ_GetClcParam, KZ_ISP_IQ_CLC_PARAM_T)
IQ_SET(KZ_ISP_IQ_SetClcParam, KZ_ISP_IQ_CLC_PARAM_T)

// ---- the 3A library: found after this library when the program has one,
// else the call gives -1 after its line.

// The 3A library's definition of `name`, or null.
static void *next3a(const char *name) { return dlsym(RTLD_NEXT, name); }

// Differs from OBSERVE in using next3a, so a missing 3A library yields -1 instead of ending the
// process. The null result is kept as well: a library loaded after the first call to a wrapper is
// not noticed by that wrapper.
#define OBSERVE_3A(fn, args, ...)                                                  \
    do {                                                                           \
        if (uint32_t f_ = kz_velarn_fault(#fn))                                    \
            return static_cast<int32_t>(f_);                                       \
        kz_velarn_note(__VA_ARGS__);                                               \
        static const auto real_ = reinterpret_cast<decltype(&fn)>(next3a(#fn));   \
        return real_ ? real_ args : -1;                                            \
    } while (0)

// The lens tables the 3A library took, per pipe (kz_3a_lens_registered).
static std::mutex g_lensMu;
// One bit mask per pipe, guarded by g_lensMu: 1 for the iris table, 2 for the focus table.
static int g_lens[KZ_3A_PIPES];
// Passes r through and records the change only if the call succeeded on a pipe within the table.
// With both tables noted the mask is 3, and taking the iris away gives 3 & ~1 = 2.
static int32_t lensNoted(uint32_t pipe, int bit, bool on, int32_t r)
{
    if (r == 0 && pipe < KZ_3A_PIPES) {
        std::lock_guard<std::mutex> g(g_lensMu);
        g_lens[pipe] = on ? g_lens[pipe] | bit : g_lens[pipe] & ~bit;
    }
    return r;
}

// A program without the 3A library still gets the line in its log, followed by -1.
KZ_API int32_t KZ_ISP_3A_LoadBinParams(uint32_t pipe, const char *path)
{
    OBSERVE_3A(KZ_ISP_3A_LoadBinParams, (pipe, path), "KZ_ISP_3A_LoadBinParams(%u, %s)", pipe,
               path ? path : "(null)");
}
KZ_API int32_t KZ_ISP_ALG_AeRegisterSensor(uint32_t pipe, const KZ_SNS_OBJ_T *obj)
{
    OBSERVE_3A(KZ_ISP_ALG_AeRegisterSensor, (pipe, obj), "KZ_ISP_ALG_AeRegisterSensor(%u)", pipe);
}
KZ_API int32_t KZ_ISP_ALG_AeUnRegisterSensor(uint32_t pipe)
{
    OBSERVE_3A(KZ_ISP_ALG_AeUnRegisterSensor, (pipe), "KZ_ISP_ALG_AeUnRegisterSensor(%u)", pipe);
}
KZ_API int32_t KZ_ISP_IQ_GetAeParam(uint32_t pipe, KZ_ISP_IQ_AE_PARAM_T *param)
{
    OBSERVE_3A(KZ_ISP_IQ_GetAeParam, (pipe, param), "KZ_ISP_IQ_GetAeParam(%u)", pipe);
}
// Logs nEnable beside the pipe, so a test can tell switching on from switching off; a null param
// reads as 0.
KZ_API int32_t KZ_ISP_IQ_SetAeParam(uint32_t pipe, const KZ_ISP_IQ_AE_PARAM_T *param)
{
    OBSERVE_3A(KZ_ISP_IQ_SetAeParam, (pipe, param), "KZ_ISP_IQ_SetAeParam(%u, %u)", pipe,
               param ? static_cast<unsigned>(param->nEnable) : 0u);
}

// The lens registrations: the same form, and what the library took is kept
// for kz_3a_lens_registered.
#define LENS_3A(fn, args, bit, on, ...)                                            \
    do {                                                                           \
        if (uint32_t f_ = kz_velarn_fault(#fn))                                    \
            return static_cast<int32_t>(f_);                                       \
        kz_velarn_note(__VA_ARGS__);                                               \
        static const auto real_ = reinterpret_cast<decltype(&fn)>(next3a(#fn));   \
        return lensNoted(pipe, bit, on, real_ ? real_ args : -1);                  \
    } while (0)

// A null iris that the library accepts clears the bit, just as unregistering does.
KZ_API int32_t KZ_ISP_ALG_AeRegisterLensIris(uint32_t pipe, const LensIrisObj *iris)
{
    // The library's call is an argument of lensNoted, so it has finished before that function
    // takes the lock; the 3A library is never called with g_lensMu held.
    LENS_3A(KZ_ISP_ALG_AeRegisterLensIris, (pipe, iris), 1, iris != nullptr, "KZ_ISP_ALG_AeRegisterLensIris(%u)",
            pipe);
}
KZ_API int32_t KZ_ISP_ALG_AeUnRegisterLensIris(uint32_t pipe)
{
    LENS_3A(KZ_ISP_ALG_AeUnRegisterLensIris, (pipe), 1, false, "KZ_ISP_ALG_AeUnRegisterLensIris(%u)", pipe);
}
// Uses bit 2, so focus and iris registrations of one pipe come and go independently.
KZ_API int32_t KZ_ISP_ALG_CAfRegisterLensAf(uint32_t pipe, const LensAfObj *lens)
{
    LENS_3A(KZ_ISP_ALG_CAfRegisterLensAf, (pipe, lens), 2, lens != nullptr, "KZ_ISP_ALG_CAfRegisterLensAf(%u)",
            pipe);
}
KZ_API int32_t KZ_ISP_ALG_CAfUnRegisterLensAf(uint32_t pipe)
{
    LENS_3A(KZ_ISP_ALG_CAfUnRegisterLensAf, (pipe), 2, false, "KZ_ISP_ALG_CAfUnRegisterLensAf(%u)", pipe);
}

// Gives 0 to 3: the sum of 1 for an iris and 2 for a focus table. A pipe outside the table gives
// 0.
int kz_3a_lens_registered(uint8_t pipe)
{
    std::lock_guard<std::mutex> g(g_lensMu);
    return pipe < KZ_3A_PIPES ? g_lens[pipe] : 0;
}

// ---- counts and states ----------------------------------------------------

void kz_velarn_counts(uint8_t pipe, uint8_t chn, KZ_VIN_CHN_COUNTS_T *out)
{
    if (!out)
        return;
    // Zeroed before the range check, so a pipe or channel out of range gives an all-zero record
    // instead of stale values.
    memset(out, 0, sizeof *out);
    if (pipe >= KZ_VIN_MAX_PIPE || chn >= KZ_VIN_MAX_CHN)
        return;
    kz_isp_sim_itp_counters_t now{};
    // The device's counters are read before the lock is taken, so a reset that slips in between
    // can move the base past this reading.
    kz_isp_sim_itp_counters(pipe, chn, &now);
    std::lock_guard<std::mutex> g(counts().mu);
    // The device's counters are never set back; what counts is their distance from the base. With
    // 100 produced at the last reset and 120 now, the result is 20. Before the first reset the
    // lookup creates a zero base, so the full figures show.
    const kz_isp_sim_itp_counters_t base = counts().itpBase[{pipe, chn}];
    const Held &h = counts().yuv[{pipe, chn}];
    out->u64Gets = h.gets;
    out->u64Releases = h.releases;
    out->u32Out = outOf(h);
    out->u64Produced = now.produced - base.produced;
    out->u64NoBlock = now.no_block - base.no_block;
    out->u64QueueFull = now.queue_full - base.queue_full;
    // The second argument follows from the channel: channel 0 asks for 8, channel 1 for 10.
    const int q = kz_isp_sim_frames_queued(pipe, 8u + 2u * chn);
    // A negative answer is reported as an empty queue instead of wrapping to a huge unsigned
    // number.
    out->u32Queued = q > 0 ? static_cast<uint32_t>(q) : 0u;
}

// A dumping pipe's sensor frames come from its device's SIF queue.
void kz_velarn_sns_counts(uint8_t pipe, uint8_t chn, KZ_VIN_CHN_COUNTS_T *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    // The limit is that of devices, not pipes, because the pipe number is used as a device number
    // below.
    if (pipe >= KZ_VIN_MAX_DEV || chn >= KZ_VIN_MAX_CHN)
        return;
    kz_isp_sim_counters_t now{};
    kz_isp_sim_counters(pipe, &now);
    std::lock_guard<std::mutex> g(counts().mu);
    // The base is per device, so the produced, no-block and queue-full figures are the same for
    // every channel of a pipe; only gets, releases and held frames are per channel.
    const kz_isp_sim_counters_t base = counts().snsBase[pipe];
    const Held &h = counts().sns[{pipe, chn}];
    out->u64Gets = h.gets;
    out->u64Releases = h.releases;
    out->u32Out = outOf(h);
    out->u64Produced = now.frames - base.frames;
    out->u64NoBlock = now.pool_empty - base.pool_empty;
    out->u64QueueFull = now.dump_drops - base.dump_drops;
    // The first argument is an odd number built from pipe plus channel: pipe 1 with channel 0
    // gives 3, and so does pipe 0 with channel 1.
    const int q = kz_isp_sim_frames_queued(2u * (pipe + chn) + 1u, 1);
    out->u32Queued = q > 0 ? static_cast<uint32_t>(q) : 0u;
}

// Holds the lock throughout, so no get or release is counted between clearing the counts and
// taking the new bases.
void resetCounts(bool all)
{
    std::lock_guard<std::mutex> g(counts().mu);
    for (auto *m : {&counts().yuv, &counts().sns}) {
        if (all)
            m->clear();
        // Leaves out untouched: a frame got before the reset and not yet released still shows as
        // held. After a clear there is nothing left to visit.
        for (auto &e : *m)
            e.second.gets = e.second.releases = 0;
    }
    // Covers the same range that kz_velarn_counts accepts. The lookup creates a missing entry,
    // whose address stays valid while the device's counters are written into it.
    for (uint8_t p = 0; p < KZ_VIN_MAX_PIPE; ++p)
        for (uint8_t c = 0; c < KZ_VIN_MAX_CHN; ++c)
            kz_isp_sim_itp_counters(p, c, &counts().itpBase[{p, c}]);
    for (uint8_t d = 0; d < KZ_VIN_MAX_DEV; ++d)
        kz_isp_sim_counters(d, &counts().snsBase[d]);
}

// The tests' reset, which keeps the held frames so that a leak across it still shows.
void kz_velarn_reset_counts(void) { resetCounts(false); }

// The state queries from here on ask the library directly: they take no injected failure, write no
// log line and use none of the counts above.
int kz_velarn_pipe_state(uint8_t pipe) { return kz_vin_query_pipe_state(pipe); }
int kz_velarn_sensor_registered(uint8_t pipe) { return kz_vin_query_sensor_registered(pipe); }
int kz_velarn_ae_registered(uint8_t pipe) { return kz_isp_query_alg_registered(pipe, KZ_ISP_QUERY_AE); }
int kz_velarn_awb_registered(uint8_t pipe) { return kz_isp_query_alg_registered(pipe, KZ_ISP_QUERY_AWB); }
int kz_velarn_caf_registered(uint8_t pipe) { return kz_isp_query_alg_registered(pipe, KZ_ISP_QUERY_CAF); }

// The sensor clock gates 0 to 3 of the simulated ISP.
int kz_velarn_clock_on(uint8_t clk)
{
    // The range test comes first, so a larger clock number gives 0 without a shift. With gates of
    // binary 0101, clock 2 gives 1 and clock 1 gives 0.
    return clk < 4 && (kz_isp_sim_clock_gates() >> clk) & 1u ? 1 : 0;
}

} // extern "C"
