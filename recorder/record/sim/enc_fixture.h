// Shared test fixture of the encoding chain: a simulated root, the system
// library, the media-frame pool, the media configuration and the record time
// sync, with every counter checked at the end; and a picture producer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front_sim.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_mfsink.h"
#include "kz_objt.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "kz_timesync.h"
#include "kz_venc.h"

namespace enctest {

struct EncEnv : ::testing::Test {
    // As a member, root exists before SetUp runs and outlives TearDown, so the libraries start and
    // stop with it in place.
    kztest::TempRoot root;
    void SetUp() override
    {
        ResetMediaCfg();
        SetCanEncode(1);
        // A failed ASSERT ends SetUp at once; gtest then skips the test body but still runs
        // TearDown.
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(InitMFPool(), 1);
        InitTimeSync();
        ResetSync();
    }
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
        UnInitTimeSync();
        // These checks are EXPECT because a failed ASSERT would return from TearDown and skip the
        // shutdown below, leaving the pool and the library up for the next test. The counters are
        // read while both are still running.
        EXPECT_EQ(GetMFOutstanding(), 0);
        EXPECT_EQ(KZ_VENC_GetHeldStreams(), 0);
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32MemBlocks, 0u);
        EXPECT_EQ(u.u32Mappings, 0u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        UninitMFPool();
        KZ_SYS_Deinit();
        // Read last, so an object still held after the pool and the library have shut down is
        // counted too.
        EXPECT_EQ(KZObjtOutstanding(), 0);
    }
};

// An NV12 picture in contiguous memory with a moving test pattern.
struct Picture : kzsim::Picture {
    Picture(uint32_t width, uint32_t height) : kzsim::Picture(width, height) { EXPECT_NE(vir, nullptr); }
    void draw(uint32_t n)
    {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Each picture moves the box 4 pixels to the left, wrapping at the edge. With w =
                // 640 and n = 1 it covers x = 0 to 155 and 636 to 639.
                bool box = ((x + n * 4) % w) < w / 4 && y > h / 3 && y < h * 2 / 3;
                vir[y * stride + x] = box ? 235 : (uint8_t)((x * 2 + y + n * 3) & 0xFF);
            }
        uint8_t *uv = vir + stride * h;
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w; x += 2) {
                // U and V alternate in one plane, and both stay between 96 and 159, around the
                // neutral 128.
                uv[y * stride + x] = (uint8_t)(128 + ((x + n) & 63) - 32);
                uv[y * stride + x + 1] = (uint8_t)(128 + ((y + n) & 63) - 32);
            }
    }
};

// Encoded frames collected by a sink.
struct Collected {
    std::vector<uint8_t> data;
    uint64_t pts;
    uint64_t user;
    bool key;
    uint32_t nal;
};

struct Collector {
    std::mutex mu;
    std::vector<Collected> frames;
    int others = 0;  // frames that are not encoded video
    static int sink(MediaFrame *mf, void *ctx)
    {
        auto *self = static_cast<Collector *>(ctx);
        if (mf->nType != MF_TYPE_VENC) {
            std::lock_guard<std::mutex> g(self->mu);
            ++self->others;
            return 0;
        }
        const KZ_VENC_STREAM_T *s = MF_DESC(mf, KZ_VENC_STREAM_T);
        // The copy is built before the lock is taken, so a thread polling size() waits only for
        // the push. The bytes are copied because the frame is not the sink's to keep.
        Collected c;
        const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s->stPack[0].u64VirAddr);
        c.data.assign(p, p + s->stPack[0].u32Len);
        c.pts = s->u64PTS;
        c.user = s->u64UserData;
        c.key = s->bKeyFrame != 0;
        c.nal = s->stPack[0].u32DataType;
        std::lock_guard<std::mutex> g(self->mu);
        self->frames.push_back(std::move(c));
        return 0;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return frames.size();
    }
    // Returns a copy and leaves frames as it was, so size() and later calls still include what was
    // returned here.
    std::vector<Collected> take()
    {
        std::lock_guard<std::mutex> g(mu);
        return frames;
    }
    bool waitFor(size_t n, int ms = 5000)
    {
        return kztest::waitUntil([&] { return size() >= n; }, ms);
    }
};

inline MediaVideoCfg videoCfg(int chn, bool h264, uint32_t w, uint32_t h, uint32_t fps = 30)
{
    MediaVideoCfg cfg;
    InitVEncCfg(&cfg);
    cfg.nChn = chn;
    cfg.u32PayloadType = h264 ? KZ_PT_H264 : KZ_PT_H265;
    cfg.u32Width = w;
    cfg.u32Height = h;
    // Rounds up to a multiple of 64 exactly as the base Picture constructor does, so configuration
    // and picture agree on the row length: 640 stays 640, 360 becomes 384.
    cfg.u32Stride = (w + 63) / 64 * 64;
    cfg.u32SrcFrameRate = cfg.u32DstFrameRate = fps;
    cfg.u32Gop = fps;
    cfg.u32BitRate = 512;
    return cfg;
}

// Decodes an elementary stream with ffmpeg; "" when it decoded cleanly.
inline std::string decodeErrors(const std::string &dir, const std::vector<Collected> &frames, bool h264)
{
    std::string file = dir + (h264 ? "/es.h264" : "/es.h265");
    FILE *f = std::fopen(file.c_str(), "wb");
    for (const auto &c : frames)
        std::fwrite(c.data.data(), 1, c.data.size(), f);
    std::fclose(f);
    int status = 0;
    // The shell sends ffmpeg's error output into the captured text, so an empty result means no
    // error was printed. A non-zero exit status is appended below, which keeps a silent failure
    // from looking like a clean decode.
    std::string out = kztest::run(std::string("ffmpeg -v error -f ") + (h264 ? "h264" : "hevc") + " -i '" + file +
                                      "' -f null - 2>&1",
                                  &status);
    if (status != 0)
        out += " (exit " + std::to_string(status) + ")";
    return out;
}

} // namespace enctest
