// The video-decoder library on the host: library-wide init and deinit, and
// the group calls with their injected results (the groups: vdec_grp.cpp).
#include <cstring>
#include <mutex>

#include "kz_vdec.h"
#include "kz_vdec_testing.h"
#include "vdec_internal.h"

namespace {

// These values index kNames, g_fail and g_calls. kOps must stay last, as it gives the arrays their
// size.
enum {
    kInit, kDeinit, kCreateGrp, kDestroyGrp, kAttachPool, kDetachPool, kSetDisplayMode,
    kGetDisplayMode, kStartRecv, kStopRecv, kSendStream, kGetFrame, kReleaseFrame, kOps
};
// Same order as the enum; a name out of place would send injected results to another call.
const char *const kNames[kOps] = {
    "KZ_VDEC_Init", "KZ_VDEC_DeInit", "KZ_VDEC_CreateGrp", "KZ_VDEC_DestroyGrp", "KZ_VDEC_AttachPool",
    "KZ_VDEC_DetachPool", "KZ_VDEC_SetDisplayMode", "KZ_VDEC_GetDisplayMode", "KZ_VDEC_StartRecvStream",
    "KZ_VDEC_StopRecvStream", "KZ_VDEC_SendStream", "KZ_VDEC_GetFrame", "KZ_VDEC_ReleaseFrame"};

// Guards the flag and both arrays below. The group table in vdec_grp.cpp has a mutex of its own.
std::mutex g_mu;
// Set by init and cleared by deinit; the group calls do not consult it.
bool g_inited = false;
int32_t g_fail[kOps] = {};
uint32_t g_calls[kOps] = {};

// Returns -1 for a null or unknown name.
int opIndex(const char *name)
{
    for (int i = 0; name && i < kOps; ++i)
        if (!strcmp(name, kNames[i]))
            return i;
    return -1;
}

// Counts the call and gives the injected result, 0 for none.
int32_t enter(int op)
{
    // The caller must hold g_mu. Counting comes first, so calls with an injected result are
    // counted too.
    ++g_calls[op];
    return g_fail[op];
}

// The group calls take the table lock only to count and to read the
// injected result: the group itself may wait.
int32_t enterUnlocked(int op)
{
    // The lock ends with this function. Calling it with g_mu already held would deadlock, as
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> g(g_mu);
    return enter(op);
}

} // namespace

extern "C" {

int32_t KZ_VDEC_CreateGrp(int32_t grp, const KZ_VDEC_GRP_ATTR_T *attr)
{
    // As in the other group calls, a nonzero injected result returns before the group code runs,
    // so no group is made.
    if (int32_t r = enterUnlocked(kCreateGrp))
        return r;
    return kzvdec::createGrp(grp, attr);
}

int32_t KZ_VDEC_DestroyGrp(int32_t grp)
{
    // destroyGrp waits for callers inside the group and joins its thread, which is why g_mu must
    // be free by then.
    if (int32_t r = enterUnlocked(kDestroyGrp))
        return r;
    return kzvdec::destroyGrp(grp);
}

int32_t KZ_VDEC_AttachPool(int32_t grp, KZ_POOL pool)
{
    if (int32_t r = enterUnlocked(kAttachPool))
        return r;
    return kzvdec::attachPool(grp, pool);
}

int32_t KZ_VDEC_DetachPool(int32_t grp)
{
    if (int32_t r = enterUnlocked(kDetachPool))
        return r;
    return kzvdec::detachPool(grp);
}

int32_t KZ_VDEC_SetDisplayMode(int32_t grp, int32_t mode)
{
    if (int32_t r = enterUnlocked(kSetDisplayMode))
        return r;
    return kzvdec::setDisplayMode(grp, mode);
}

int32_t KZ_VDEC_GetDisplayMode(int32_t grp, int32_t *mode)
{
    if (int32_t r = enterUnlocked(kGetDisplayMode))
        return r;
    return kzvdec::getDisplayMode(grp, mode);
}

int32_t KZ_VDEC_StartRecvStream(int32_t grp)
{
    // Until this has succeeded a send is refused with KZ_ERR_VDEC_NOT_PERM. It also clears the
    // group's end-of-stream mark.
    if (int32_t r = enterUnlocked(kStartRecv))
        return r;
    return kzvdec::startRecv(grp);
}

int32_t KZ_VDEC_StopRecvStream(int32_t grp)
{
    if (int32_t r = enterUnlocked(kStopRecv))
        return r;
    return kzvdec::stopRecv(grp);
}

int32_t KZ_VDEC_SendStream(int32_t grp, const KZ_VDEC_STREAM_T *stream, int32_t timeoutMs)
{
    // On an injected result the record is neither copied nor queued.
    if (int32_t r = enterUnlocked(kSendStream))
        return r;
    return kzvdec::sendStream(grp, stream, timeoutMs);
}

int32_t KZ_VDEC_GetFrame(int32_t grp, KZ_VDEC_FRAME_T *frame, int32_t timeoutMs)
{
    // On an injected result *frame is not written and a waiting picture stays queued for the next
    // call.
    if (int32_t r = enterUnlocked(kGetFrame))
        return r;
    return kzvdec::getFrame(grp, frame, timeoutMs);
}

int32_t KZ_VDEC_ReleaseFrame(int32_t grp, const KZ_VDEC_FRAME_T *frame)
{
    // An injected result leaves the block held, so it still shows in kz_vdec_testing_blocks_out.
    if (int32_t r = enterUnlocked(kReleaseFrame))
        return r;
    return kzvdec::releaseFrame(grp, frame);
}

// These three totals are atomics kept by the group code, so they need no lock here.
// kz_vdec_testing_reset does not clear them; a test should compare values before and after.
uint32_t kz_vdec_testing_blocks_out(void) { return kzvdec::blocksOut(); }
uint32_t kz_vdec_testing_decoded(void) { return kzvdec::decoded(); }
uint32_t kz_vdec_testing_decode_errors(void) { return kzvdec::decodeErrors(); }

int32_t KZ_VDEC_Init(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = enter(kInit))
        return r;
    // A flag and not a count: after two inits a single deinit clears it.
    g_inited = true;
    return 0;
}

int32_t KZ_VDEC_DeInit(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    // An injected failure leaves the library marked as initialised.
    if (int32_t r = enter(kDeinit))
        return r;
    g_inited = false;
    return 0;
}

void kz_vdec_testing_fail(const char *name, int32_t code)
{
    std::lock_guard<std::mutex> g(g_mu);
    int op = opIndex(name);
    // An unknown name is ignored silently, so a misspelt one injects nothing.
    if (op >= 0)
        g_fail[op] = code;
}

uint32_t kz_vdec_testing_calls(const char *name)
{
    std::lock_guard<std::mutex> g(g_mu);
    int op = opIndex(name);
    // An unknown name gives 0, the same as an operation that was never called.
    return op >= 0 ? g_calls[op] : 0;
}

int kz_vdec_testing_inited(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_inited ? 1 : 0;
}

void kz_vdec_testing_reset(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    // Clearing under the lock keeps a concurrent call from seeing the arrays half reset.
    memset(g_fail, 0, sizeof g_fail);
    memset(g_calls, 0, sizeof g_calls);
}

} // extern "C"
