#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kz_sys_host.h"
#include "kz_venc.h"

namespace {

struct Cmm {
    uint64_t phys = 0;
    void *virt = nullptr;
    explicit Cmm(uint32_t size) { EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &virt, size, 0, "anonymous"), 0); }
    ~Cmm() { KZ_SYS_MemFree(phys, virt); }
    uint8_t *bytes() { return static_cast<uint8_t *>(virt); }
};

class Jpeg : public ::testing::Test {
protected:
    void SetUp() override { KZ_SYS_Init(); }
    void TearDown() override {
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
};

// Fills an NV12 gradient (stride wider than the picture).
void fillNv12(uint8_t *p, uint32_t w, uint32_t h, uint32_t stride) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * stride + x] = static_cast<uint8_t>((x + y) & 0xFF);
    uint8_t *uv = p + stride * h;
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; ++x)
            uv[y * stride + x] = static_cast<uint8_t>(x & 1 ? 200 : 60);
}

TEST_F(Jpeg, EncodesAnNv12PictureIntoTheOutputBuffer) {
    const uint32_t w = 320, h = 208, stride = 384;
    Cmm in(stride * h * 3 / 2), out(200000);
    fillNv12(in.bytes(), w, h, stride);
    KZ_VENC_JPEG_PARAM_T p{};
    p.u32Width = w;
    p.u32Height = h;
    p.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    p.u32PicStride[0] = p.u32PicStride[1] = stride;
    p.u64PhyAddr[0] = in.phys; // second plane follows the first
    p.u32Qfactor = 50;
    p.u64OutPhyAddr = out.phys;
    p.u32Len = 200000;
    ASSERT_EQ(KZ_VENC_JpegEncodeOneFrame(&p), 0);
    ASSERT_GT(p.u32Len, 100u);
    ASSERT_LT(p.u32Len, 200000u);
    EXPECT_EQ(out.bytes()[0], 0xFF);
    EXPECT_EQ(out.bytes()[1], 0xD8);
    EXPECT_EQ(out.bytes()[p.u32Len - 2], 0xFF);
    EXPECT_EQ(out.bytes()[p.u32Len - 1], 0xD9);

    tjhandle tj = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, out.bytes(), p.u32Len, &jw, &jh, &sub, &cs), 0);
    EXPECT_EQ(jw, 320);
    EXPECT_EQ(jh, 208);
    EXPECT_EQ(sub, TJSAMP_420);
    tjDestroy(tj);

    // Too small an output buffer: refused with the length it would need.
    uint32_t need = p.u32Len;
    memset(out.bytes(), 0, 16);
    p.u32Len = 64;
    EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_JpegEncodeOneFrame(&p)), KZ_ERR_VENC_BUF_FULL);
    EXPECT_EQ(p.u32Len, need);
    EXPECT_EQ(out.bytes()[0], 0);
}

TEST_F(Jpeg, BadRequestsAreRefused) {
    Cmm in(64 * 64 * 3 / 2), out(4096);
    KZ_VENC_JPEG_PARAM_T good{};
    good.u32Width = good.u32Height = 64;
    good.enImgFormat = KZ_FORMAT_YUV420_PLANAR;
    good.u64PhyAddr[0] = in.phys;
    good.u32Qfactor = 50;
    good.u64OutPhyAddr = out.phys;
    good.u32Len = 4096;
    KZ_VENC_JPEG_PARAM_T p = good;
    ASSERT_EQ(KZ_VENC_JpegEncodeOneFrame(&p), 0);

    struct Case {
        const char *what;
        void (*change)(KZ_VENC_JPEG_PARAM_T &);
        uint32_t code;
    } cases[] = {
        {"width 0", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32Width = 0; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"quality 0", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32Qfactor = 0; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"format 4", [](KZ_VENC_JPEG_PARAM_T &q) { q.enImgFormat = 4; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"stride below width", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32PicStride[0] = 32; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"no input", [](KZ_VENC_JPEG_PARAM_T &q) { q.u64PhyAddr[0] = 0; }, KZ_ERR_VENC_NULL_PTR},
        {"input larger than its block", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32Height = 1024; }, KZ_ERR_VENC_UNEXIST},
        {"virtual address as input", [](KZ_VENC_JPEG_PARAM_T &q) { q.u64PhyAddr[0] = 0x1000; },
         KZ_ERR_VENC_UNEXIST},
    };
    for (const Case &c : cases) {
        p = good;
        c.change(p);
        EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_JpegEncodeOneFrame(&p)), c.code) << c.what;
    }
    EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_JpegEncodeOneFrame(nullptr)), KZ_ERR_VENC_NULL_PTR);
}

// The fetch time-out is platform time: sped up 600 times, a minute's wait for
// a stream takes a tenth of a second. Had it waited a real minute, the platform
// clock would have run 600 minutes; it stops short of half of that however
// loaded the machine.
TEST(VencVideo, GetStreamTimeOutFollowsThePlatformClock) {
    KZ_VENC_CHN_ATTR_T attr{};
    attr.enType = KZ_PT_H264;
    attr.u32PicWidth = 64;
    attr.u32PicHeight = 64;
    attr.enRcMode = KZ_VENC_RC_H264_FIXQP;
    KZ_VENC_FIXQP_T fix{30, 30, 30, 30, 30, 30};
    static_assert(sizeof fix <= sizeof attr.au32RcParam, "FIXQP record");
    std::memcpy(attr.au32RcParam, &fix, sizeof fix);
    ASSERT_EQ(KZ_VENC_CreateChn(3, &attr), 0);
    kz_clock_set_speed(600.0);
    KZ_VENC_STREAM_T s;
    const uint64_t p0 = kz_clock_ms();
    EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_GetStream(3, &s, 60000)), KZ_ERR_VENC_QUEUE_EMPTY);
    const uint64_t waited = kz_clock_ms() - p0;
    kz_clock_set_speed(1.0);
    EXPECT_GE(waited, 59990u);
    EXPECT_LT(waited, 60000u * 600 / 2);
    EXPECT_EQ(KZ_VENC_DestroyChn(3), 0);
}

// ---- video channels fed with pictures --------------------------------------

// A moving picture with detail the encoder must spend bits on: a gradient
// that slides by `n`, a grid of blocks whose shade changes every picture and
// a little noise.
void drawBusy(uint8_t *p, uint32_t w, uint32_t h, uint32_t n)
{
    uint32_t seed = 0x9E3779B9u * (n + 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t block = ((x / 16) * 7 + (y / 16) * 13 + n * 5) & 0xFF;
            p[y * w + x] = static_cast<uint8_t>((x + y + 3 * n) / 2 + ((x / 16 + y / 16) & 1 ? block : 0) +
                                                (seed >> 31));
        }
    uint8_t *uv = p + w * h;
    for (uint32_t i = 0; i < w * h / 2; ++i)
        uv[i] = static_cast<uint8_t>(128 + ((i + n) % 64) - 32);
}

// One video channel of the stand-in, created, fed with `frames` pictures at
// 30 a second and drained; the size of each picture's stream is kept.
class VideoChn {
public:
    static constexpr uint32_t kW = 192, kH = 128;
    VideoChn(int chn, uint32_t type, uint32_t rcMode, const void *rc, size_t rcSize) : chn_(chn)
    {
        KZ_SYS_Init();
        KZ_VENC_CHN_ATTR_T a{};
        a.enType = type;
        a.u32PicWidth = kW;
        a.u32PicHeight = kH;
        a.u32BufSize = kW * kH * 2;
        a.enRcMode = rcMode;
        std::memcpy(a.au32RcParam, rc, rcSize);
        created_ = KZ_VENC_CreateChn(chn, &a) == 0;
        const uint32_t all = 0xFFFFFFFFu;
        EXPECT_TRUE(created_);
        EXPECT_EQ(KZ_VENC_StartRecvFrame(chn, &all), 0);
    }
    ~VideoChn()
    {
        if (created_) {
            EXPECT_EQ(KZ_VENC_DestroyChn(chn_), 0);
        }
        KZ_SYS_Deinit();
    }
    void feed(int frames)
    {
        Cmm pic(kW * kH * 3 / 2);
        for (int i = 0; i < frames; ++i) {
            drawBusy(pic.bytes(), kW, kH, static_cast<uint32_t>(sent_));
            KZ_VIDEO_FRAME_T f{};
            f.u32Width = kW;
            f.u32Height = kH;
            f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
            f.u32PicStride[0] = kW;
            f.u64PhyAddr[0] = pic.phys;
            f.u64PTS = static_cast<uint64_t>(sent_) * 1000000 / 30;
            f.u64SeqNum = static_cast<uint64_t>(sent_);
            ASSERT_EQ(KZ_VENC_SendFrame(chn_, &f, 1000), 0);
            ++sent_;
            KZ_VENC_STREAM_T st;
            while (KZ_VENC_GetStream(chn_, &st, 0) == 0) {
                uint32_t bytes = 0;
                for (uint32_t k = 0; k < st.u32PackCount; ++k)
                    bytes += st.stPack[k].u32Len;
                sizes.push_back(bytes);
                KZ_VENC_ReleaseStream(chn_, &st);
            }
        }
    }
    std::vector<uint32_t> sizes;

private:
    int chn_;
    bool created_ = false;
    int sent_ = 0;
};

std::string threadStatus(const std::string &tid, const char *key)
{
    std::ifstream in("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, std::strlen(key), key) == 0)
            return line.substr(line.find_first_not_of(" \t", std::strlen(key)));
    return "";
}

std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        closedir(d);
    }
    return ids;
}

// Under a two-CPU affinity mask (taskset -c a,b) the H.265 channel's worker
// pool is two threads, and no thread the encoder starts may run anywhere
// else: x265 on its own ties its threads to the whole NUMA node.
TEST(VencVideo, H265ThreadsStayOnTheCpusTheProgramMayUse)
{
    cpu_set_t before, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    CPU_ZERO(&two);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &before)) {
            CPU_SET(c, &two);
            cpus.push_back(c);
        }
    if (cpus.size() < 2)
        GTEST_SKIP() << "one CPU only";
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const std::string want = std::to_string(cpus[0]) + (cpus[1] == cpus[0] + 1 ? "-" : ",") + std::to_string(cpus[1]);
    const std::set<std::string> old = threadIds();
    {
        const KZ_VENC_CBR_T cbr{30, 0, 30, 30, 512, 51, 10, 51, 10, 0, 0, -2, 1, 0, 0};
        VideoChn v(4, KZ_PT_H265, KZ_VENC_RC_H265_CBR, &cbr, sizeof cbr);
        v.feed(4);
        EXPECT_EQ(v.sizes.size(), 4u);
        std::set<std::string> started;
        for (const std::string &t : threadIds())
            if (!old.count(t))
                started.insert(t);
        // two pool workers and the frame thread
        EXPECT_GE(started.size(), 3u);
        started.insert(std::to_string(gettid()));
        for (const std::string &t : started)
            EXPECT_EQ(threadStatus(t, "Cpus_allowed_list:"), want) << "thread " << t;
    }
    sched_setaffinity(0, sizeof before, &before);
}

// The blocks of released streams carry the next pictures' streams, and a
// stream still held keeps its bytes while the channel goes on encoding.
TEST(VencVideo, ReleasedStreamBlocksAreTakenAgainAndHeldOnesKeepTheirBytes)
{
    const KZ_VENC_VBR_T vbr{30, 0, 30, 30, 512, 51, 10, 51, 10, -2, 1, 0, 0};
    VideoChn v(5, KZ_PT_H264, KZ_VENC_RC_H264_VBR, &vbr, sizeof vbr);
    auto send = [&](Cmm &pic, uint32_t n) {
        drawBusy(pic.bytes(), VideoChn::kW, VideoChn::kH, n);
        KZ_VIDEO_FRAME_T f{};
        f.u32Width = VideoChn::kW;
        f.u32Height = VideoChn::kH;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = VideoChn::kW;
        f.u64PhyAddr[0] = pic.phys;
        f.u64PTS = uint64_t(n) * 1000000 / 30;
        ASSERT_EQ(KZ_VENC_SendFrame(5, &f, 1000), 0);
    };
    Cmm pic(VideoChn::kW * VideoChn::kH * 3 / 2);
    send(pic, 0);
    KZ_VENC_STREAM_T held;
    ASSERT_EQ(KZ_VENC_GetStream(5, &held, 1000), 0);
    const uint8_t *heldBytes = reinterpret_cast<const uint8_t *>(uintptr_t(held.stPack[0].u64VirAddr));
    const std::vector<uint8_t> copy(heldBytes, heldBytes + held.stPack[0].u32Len);
    const uint32_t allocs = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC);
    std::set<uint64_t> addresses;
    for (uint32_t n = 1; n <= 30; ++n) {
        send(pic, n);
        KZ_VENC_STREAM_T st;
        ASSERT_EQ(KZ_VENC_GetStream(5, &st, 1000), 0);
        EXPECT_NE(st.stPack[0].u64VirAddr, held.stPack[0].u64VirAddr);
        addresses.insert(st.stPack[0].u64VirAddr);
        ASSERT_EQ(KZ_VENC_ReleaseStream(5, &st), 0);
    }
    EXPECT_LE(addresses.size(), 3u);
    EXPECT_LE(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC) - allocs, 3u);
    EXPECT_EQ(std::vector<uint8_t>(heldBytes, heldBytes + held.stPack[0].u32Len), copy);
    EXPECT_EQ(KZ_VENC_ReleaseStream(5, &held), 0);
    EXPECT_EQ(KZ_VENC_ReleaseStream(5, &held), (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM) << "released twice";
}

// The configured bit rate over a few seconds of a busy picture the encoder
// can code within the rate. Both modes keep to a one-second buffer drained
// at the rate: no picture may take more than the buffer holds, so no few
// seconds carry more than their share plus one second's. A CBR stream also
// spends its rate on a picture that needs more (its QP floor may leave it
// below on a plain picture: it pads nothing, as the device's encoder).
TEST(VencVideo, StreamsKeepTheirConfiguredBitRate)
{
    struct Case {
        const char *name;
        uint32_t type;
        uint32_t mode;
        bool cbr;
    } cases[] = {
        {"H.264 VBR", KZ_PT_H264, KZ_VENC_RC_H264_VBR, false},
        {"H.265 VBR", KZ_PT_H265, KZ_VENC_RC_H265_VBR, false},
        {"H.264 CBR", KZ_PT_H264, KZ_VENC_RC_H264_CBR, true},
        {"H.265 CBR", KZ_PT_H265, KZ_VENC_RC_H265_CBR, true},
    };
    constexpr uint32_t kKbps = 96;
    constexpr int kSecs = 3, kFps = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KZ_VENC_CBR_T cbr{30, 0, kFps, kFps, kKbps, 51, 10, 51, 10, 0, 0, -2, 1, 0, 0};
        const KZ_VENC_VBR_T vbr{30, 0, kFps, kFps, kKbps, 51, 10, 51, 10, -2, 1, 0, 0};
        VideoChn v(5, c.type, c.mode, c.cbr ? static_cast<const void *>(&cbr) : &vbr,
                   c.cbr ? sizeof cbr : sizeof vbr);
        v.feed(kSecs * kFps);
        ASSERT_EQ(v.sizes.size(), size_t(kSecs * kFps));
        // The buffer starts full and fills at the rate between pictures.
        const double buffer = kKbps * 1000.0;
        double level = buffer, lowest = buffer, total = 0;
        for (uint32_t bytes : v.sizes) {
            level = std::min(buffer, level + buffer / kFps) - 8.0 * bytes;
            lowest = std::min(lowest, level);
            total += 8.0 * bytes;
        }
        const double kbps = total / 1000 / kSecs;
        EXPECT_GE(lowest, -0.1 * buffer) << kbps << " kbit/s";
        EXPECT_LE(kbps, kKbps * (kSecs + 1.1) / kSecs);
        if (c.cbr) {
            EXPECT_GE(kbps, kKbps * 0.8);
        }
    }
}

} // namespace
