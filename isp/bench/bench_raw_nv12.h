// The simulated back end's raw-to-NV12 conversion and libswscale's
// bayer_rggb16le to nv12 (where the build has it) over the same 16-bit
// samples, one conversion per benchmark iteration.
#pragma once

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_isp_sim.h"

#ifdef KZ_ISP_BENCH_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace kzbenchnv12 {

// Both loops refuse a frame shorter than w * h samples, then allocate the NV12 output once,
// outside the timed loop, so an iteration costs only the conversion. The output is a luma plane of
// w * h bytes with the interleaved chroma plane of half that size right behind it. convertLoop
// only reads the caller's samples, while swscaleLoop takes its own copy because it rescales them
// in place.
inline void convertLoop(benchmark::State &state, const std::vector<uint16_t> &px, uint32_t w, uint32_t h) {
    if (px.size() < static_cast<size_t>(w) * h) {
        state.SkipWithError("no raw frame");
        return;
    }
    kz_isp_sim_itp_params_t p{};
    p.bits = 10;
    // At 1920 x 1080 this is 2073600 luma plus 1036800 chroma bytes, 3110400 in all.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
    for (auto _ : state) {
        kz_isp_sim_itp_convert(&p, px.data(), w, h, out.data(), out.data() + static_cast<size_t>(w) * h, 1, 0);
        benchmark::DoNotOptimize(out.data());
    }
}

// `px` holds 10-bit samples; swscale reads them as 16-bit ones.
inline void swscaleLoop(benchmark::State &state, std::vector<uint16_t> px, int w, int h) {
#ifdef KZ_ISP_BENCH_SWSCALE
    if (px.size() < static_cast<size_t>(w) * h) {
        state.SkipWithError("no raw frame");
        return;
    }
    // Moves the 10 bits to the top of the 16-bit range, so 1023 becomes 65472; unshifted, full
    // white would come out almost black.
    for (uint16_t &v : px)
        v = static_cast<uint16_t>(v << 6);
    SwsContext *ctx = sws_getContext(w, h, AV_PIX_FMT_BAYER_RGGB16LE, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    if (!ctx) {
        state.SkipWithError("no swscale context");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
    const uint8_t *src[4] = {reinterpret_cast<const uint8_t *>(px.data()), nullptr, nullptr, nullptr};
    // Strides count bytes, not samples: 1920 samples take 3840.
    const int srcStride[4] = {2 * w, 0, 0, 0};
    uint8_t *dst[4] = {out.data(), out.data() + static_cast<size_t>(w) * h, nullptr, nullptr};
    // A chroma row holds w / 2 two-byte pairs, hence the same stride as luma.
    const int dstStride[4] = {w, w, 0, 0};
    for (auto _ : state) {
        sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(ctx);
#else
    (void)px;
    (void)w;
    (void)h;
    state.SkipWithError("built without libswscale");
#endif
}

} // namespace kzbenchnv12
