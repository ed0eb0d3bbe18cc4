// Encoder-channel wrapper overhead per frame (without the codec) and the
// pre-record cache's frame rate for cache plus lock/unlock, beside a plain
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kz_avcache.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mfsink.h"
#include "kz_sys.h"
#include "kz_timesync.h"
#include "kz_vencobjt.h"

namespace {

// SendMF2VEnc on a channel that is not receiving: the period bookkeeping,
// the shared period count and the library call, with no encoding. A channel
// reset every 20 frames keeps the run short of the long-failure checks.
void BM_VEncWrapperSend(benchmark::State &state)
{
    SetAppLogLevel(0);
    ResetMediaCfg();
    SetCanEncode(1);
    KZ_SYS_Init();
    InitMFPool();
    InitTimeSync();
    MediaVideoCfg cfg;
    InitVEncCfg(&cfg);
    cfg.u32PayloadType = 96;
    cfg.u32Width = 1920;
    cfg.u32Height = 1080;
    cfg.u32Stride = 1920;
    TVEncObjt *enc = CreateVEncoder(&cfg, nullptr, nullptr);
    KZ_VENC_StopRecvFrame(0);
    MediaFrame *mf = MFAlloc(MF_TYPE_IVPS, nullptr, nullptr);
    KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    f->u32Width = 1920;
    f->u32Height = 1080;
    uint64_t t = 1000000;
    int n = 0;
    for (auto _ : state) {
        f->u64PTS = t;
        t += 33333;
        SendMF2VEnc(mf, enc);
        if (++n % 20 == 0) {
            ResetVEnc(enc);
            KZ_VENC_StopRecvFrame(0);
        }
    }
    state.SetItemsProcessed(state.iterations());
    MFFree(mf);
    DestroyVEncoder(enc);
    UnInitTimeSync();
    UninitMFPool();
    KZ_SYS_Deinit();
}
BENCHMARK(BM_VEncWrapperSend);

int keepNone(MediaFrame *, void *) { return 0; }

// What the fetch side adds per encoded frame: a media frame, the sink list
// hand-over and the release.
void BM_VEncWrapperHandOut(benchmark::State &state)
{
    InitMFPool();
    MFSinkList *sinks = CreateMFSink("VEncSink");
    AddMFSink(sinks, keepNone, nullptr);
    for (auto _ : state) {
        MediaFrame *mf = MFAlloc(MF_TYPE_VENC, nullptr, nullptr);
        MFNotify(sinks, mf);
        MFFree(mf);
    }
    state.SetItemsProcessed(state.iterations());
    DestroyMFSink(sinks);
    UninitMFPool();
}
BENCHMARK(BM_VEncWrapperHandOut);

// One 30 fps stream at 4 Mbit/s: about 17 KB per frame, a key frame every 30.
constexpr uint32_t kFrameBytes = 17000;

void BM_CacheAndLockUnlock(benchmark::State &state)
{
    SetAppLogLevel(0);
    ResetMediaCfg();
    const uint32_t size = (4096u * 512u / 3u + 51712u) * 8u;
    TCacheObjt *c = CreateAVCache(size, 8);
    std::vector<uint8_t> data(kFrameBytes, 0x5A);
    uint32_t pos = AVCACHE_POS_NONE;
    uint64_t n = 0;
    for (auto _ : state) {
        ESDataInfo f{data.data(), kFrameBytes, n % 30 == 0 ? (uint32_t)ES_FLAG_KEY : 0u, 0, n * 33333};
        CacheFrame(c, &f, nullptr, nullptr);
        ESDataInfo out;
        if (LockFrame(c, &out, pos, 0) == 0) {
            benchmark::DoNotOptimize(out.pData[0]);
            TAVCacheState s;
            KZDC_AVCH_GetState(c, &s);
            pos = UnLockFrame(c, s.uLastLocked, 0);
        } else {
            pos = AVCACHE_POS_NONE;
        }
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    DestroyAVCache(c);
}
BENCHMARK(BM_CacheAndLockUnlock);

void BM_MemcpySameBytes(benchmark::State &state)
{
    const uint32_t size = (4096u * 512u / 3u + 51712u) * 8u;
    std::vector<uint8_t> ring(size), data(kFrameBytes, 0x5A);
    size_t at = 0;
    for (auto _ : state) {
        if (at + kFrameBytes > size)
            at = 0;
        std::memcpy(ring.data() + at, data.data(), kFrameBytes);
        benchmark::DoNotOptimize(ring[at]);
        at += kFrameBytes + 64;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_MemcpySameBytes);

} // namespace

BENCHMARK_MAIN();
