// A video decoder (TP9950 class: 1080p25 YUV 4:2:2 over MIPI) brought up
// the way the recorder brings up its rear camera: IFE and ITP bypassed, the
// pipe fed by the device (data source 1), the device's raw dump on, and its
// frames taken as sensor frames of the device.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "vin_fixture.h"

namespace vintest {
namespace {

constexpr uint32_t kDw = 1920, kDh = 1080;
constexpr uint8_t kPipe = 1, kDev = 1;
constexpr uint32_t kFrameBytes = kDw * kDh * 2;

// The scene of the simulated sensor (kz_sns_sim_regs.h) as this test reads
// it: reflectances x 1000.
const uint16_t kBars[8][3] = {{900, 900, 900}, {900, 900, 30}, {30, 900, 900}, {30, 900, 30},
                              {900, 30, 900},  {900, 30, 30},  {30, 30, 900},  {30, 30, 30}};
const uint16_t kPatches[6] = {900, 590, 360, 190, 90, 30};
const uint8_t kFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

int floor256(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// Y, U, V of a reflectance triple: 8-bit levels, then BT.601 limited range.
void yuv(const uint16_t refl[3], int out[3]) {
    int c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = (refl[i] * 255 + 500) / 1000;
    out[0] = ((66 * c[0] + 129 * c[1] + 25 * c[2] + 128) >> 8) + 16;
    out[1] = floor256(-38 * c[0] - 74 * c[1] + 112 * c[2] + 128) + 128;
    out[2] = floor256(112 * c[0] - 94 * c[1] - 18 * c[2] + 128) + 128;
}

// The reflectance of pixel (x, y) of the scene at frame n: the bars moving
// 4 pixels a frame, the grey patches, the counter's six digits of 5 x 7
// cells of c = min(W / 36, H / 32) from (c, 3H/4 + c), white on black.
const uint16_t *sceneAt(uint32_t x, uint32_t y, uint64_t n, const char *digits, uint16_t grey[3]) {
    if (y < kDh / 2) {
        const uint32_t b = ((x + kDw - static_cast<uint32_t>((n * 4) % kDw)) % kDw) / (kDw / 8);
        return kBars[b < 8 ? b : 7];
    }
    uint16_t v = 30;
    if (y < 3 * kDh / 4) {
        const uint32_t p = x / (kDw / 6);
        v = kPatches[p < 6 ? p : 5];
    } else {
        const uint32_t c = std::min(kDw / 36, kDh / 32), top = 3 * kDh / 4 + c;
        const uint32_t d = x >= c ? (x - c) / (6 * c) : 6, col = x >= c ? (x - c) % (6 * c) / c : 5;
        const uint32_t r = y >= top ? (y - top) / c : 7;
        if (d < 6 && col < 5 && r < 7 && (kFont[digits[d] - '0'][r] >> (4 - col)) & 1u)
            v = 900;
    }
    grey[0] = grey[1] = grey[2] = v;
    return grey;
}

// The expected U Y V Y bytes of row y of frame n.
std::vector<uint8_t> expectedRow(uint32_t y, uint64_t n) {
    char digits[8];
    snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(n % 1000000));
    std::vector<int> px(3 * kDw);
    for (uint32_t x = 0; x < kDw; ++x) {
        uint16_t grey[3];
        yuv(sceneAt(x, y, n, digits, grey), &px[3 * x]);
    }
    std::vector<uint8_t> row(2 * kDw);
    for (uint32_t x = 0; x < kDw; x += 2) {
        row[2 * x] = static_cast<uint8_t>((px[3 * x + 1] + px[3 * x + 4] + 1) >> 1);
        row[2 * x + 1] = static_cast<uint8_t>(px[3 * x]);
        row[2 * x + 2] = static_cast<uint8_t>((px[3 * x + 2] + px[3 * x + 5] + 1) >> 1);
        row[2 * x + 3] = static_cast<uint8_t>(px[3 * x + 3]);
    }
    return row;
}

// The six digits of the counter read from the luma of a U Y V Y picture
// (cells of c = min(W / 36, H / 32) from (c, 3H/4 + c)); -1 when a digit
// matches no glyph.
int64_t readCounter(const uint8_t *p) {
    const uint32_t c = std::min(kDw / 36, kDh / 32), top = 3 * kDh / 4 + c;
    int64_t n = 0;
    for (uint32_t d = 0; d < 6; ++d) {
        uint8_t rows[7] = {};
        for (uint32_t r = 0; r < 7; ++r)
            for (uint32_t col = 0; col < 5; ++col) {
                const uint32_t x = c + d * 6 * c + col * c + c / 2, y = top + r * c + c / 2;
                if (p[static_cast<size_t>(y) * 2 * kDw + 2 * x + 1] > 128)
                    rows[r] = static_cast<uint8_t>(rows[r] | (0x10u >> col));
            }
        int digit = -1;
        for (int k = 0; k < 10; ++k)
            if (memcmp(rows, kFont[k], 7) == 0)
                digit = k;
        if (digit < 0)
            return -1;
        n = n * 10 + digit;
    }
    return n;
}

// A decoder's driver drives nothing of the simulated image sensor.
int32_t decoderInit(uint8_t, int32_t) { return 0; }
int32_t decoderStream(uint8_t, int32_t) { return 0; }

class Decoder : public Vin {
protected:
    void addPools(KZ_POOL_FLOORPLAN_T &plan) override {
        plan.CommPool[1].u64MetaSize = 4096;
        plan.CommPool[1].u64BlkSize = kFrameBytes;
        plan.CommPool[1].u32BlkCnt = 5;
    }
    void SetUp() override {
        Vin::SetUp();
        obj.pfn_sensor_init = decoderInit;
        obj.pfn_sensor_set_streaming = decoderStream;
    }
    void TearDown() override {
        if (isp_fw_vin_pipe(kPipe)) {
            KZ_VIN_DUMP_ATTR_T off{0, 0};
            KZ_VIN_StreamOff(kPipe);
            EXPECT_EQ(KZ_VIN_SetSnsDumpAttr(kDev, &off), 0);
        }
        Vin::TearDown();
    }

    // The recorder's open of its rear camera with the records of its
    // decoder entries: to a streaming pipe with the raw dump {1, 2} on.
    // `front`: its open of a front camera instead (the IFE not bypassed, no
    // frame source set), after pipe 0 got a record that bypasses both.
    int32_t openDecoder(bool front = false) {
        int32_t r;
        if ((r = KZ_VIN_Init()) != 0 || (r = KZ_VIN_Create(kPipe)) != 0 ||
            (r = KZ_VIN_RegisterSensor(kPipe, &obj)) != 0 || (r = KZ_VIN_SetRunMode(kPipe, 1)) != 0)
            return r;
        KZ_VIN_SNS_ATTR_T s{};
        s.nWidth = kDw;
        s.nHeight = kDh;
        s.nFrameRate = 25;
        s.eSnsMode = 1;
        s.eRawType = 20;
        if ((r = KZ_VIN_SetSnsAttr(kPipe, &s)) != 0 || (r = KZ_VIN_OpenSnsClk(kPipe, 1, 27000000)) != 0)
            return r;
        KZ_VIN_DEV_ATTR_T d{};
        d.eDevWorkMode = 0;
        d.bImgDataEnable = 1;
        d.eSnsType = 1;
        d.eSnsMode = 1;
        d.ePixelFmt = 4;
        d.tDevImgRgn = {0, 0, kDw, kDh};
        d.nNonImgWidth = kDw;
        d.nNonImgHeight = kDh;
        d.eNonPixelFmt = 4;
        d.nNonImgDT = 30;
        if ((r = KZ_VIN_SetDevAttr(kDev, &d)) != 0)
            return r;
        KZ_VIN_CHN_ATTR_T c{};
        const uint32_t sizes[3][3] = {{1, kDw, kDh}, {0, kDw, kDh}, {0, 720, 576}};
        for (int i = 0; i < 3; ++i) {
            KZ_VIN_CHN_ENTRY_T &e = c.tChnAttr[i];
            e.bEnable = sizes[i][0];
            e.nWidth = e.nWidthStride = sizes[i][1];
            e.nHeight = sizes[i][2];
            e.eImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
            e.nDepth = 4;
        }
        KZ_VIN_PIPE_ATTR_T p{};
        p.nWidth = kDw;
        p.nHeight = kDh;
        p.nWidthStride = kDw;
        p.ePxlFmt = 4;
        p.eSnsMode = 1;
        p.ePipeDataSrc = 1;
        p.tBypass = front ? KZ_VIN_BYPASS_ITP : KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_ITP;
        KZ_VIN_DEV_BIND_PIPE_T b{};
        b.nNum = 1;
        b.nPipeId[0] = kPipe;
        if ((r = KZ_VIN_SetChnAttr(kPipe, &c)) != 0 || (r = KZ_VIN_SetPipeAttr(kPipe, &p)) != 0)
            return r;
        if (front) {
            KZ_VIN_PIPE_ATTR_T other = p;
            other.tBypass = KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_ITP;
            if ((r = KZ_VIN_Create(0)) != 0 || (r = KZ_VIN_SetPipeAttr(0, &other)) != 0)
                return r;
        }
        if ((r = KZ_VIN_SetDevBindPipe(kDev, &b)) != 0 || (r = KZ_ISP_Open(kPipe)) != 0 ||
            (r = KZ_VIN_Start(kPipe)) != 0 || (!front && (r = KZ_VIN_SetPipeFrameSource(kPipe, 0, 1)) != 0) ||
            (r = KZ_VIN_EnableDev(kDev)) != 0)
            return r;
        KZ_VIN_DUMP_ATTR_T dump{1, 2};
        if ((r = KZ_VIN_SetSnsDumpAttr(kDev, &dump)) != 0)
            return r;
        return KZ_VIN_StreamOn(kPipe);
    }
};

// Frames of the decoder as sensor frames: the size, format and strides the
// recorder reads, the frame counter advancing with the sequence number, the
// bars and grey patches against the reference; every block back after the
// releases.
TEST_F(Decoder, SensorFramesCarryTheScene) {
    ASSERT_EQ(openDecoder(), 0);
    KZ_VIDEO_FRAME_T none{};
    EXPECT_NE(KZ_VIN_GetSnsFrame(kDev, 0, &none, 0), 0) << "no frame before the device makes one";
    std::vector<KZ_VIDEO_FRAME_T> held;
    for (uint64_t n = 0; n < 3; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        ASSERT_EQ(kz_isp_sim_frame(kDev), 1);
        KZ_VIDEO_FRAME_T f{};
        ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 1000), 0);
        EXPECT_EQ(f.u32Width, kDw);
        EXPECT_EQ(f.u32Height, kDh);
        EXPECT_EQ(f.enImgFormat, KZ_FORMAT_YUV422_INTERLEAVED);
        EXPECT_EQ(f.u32PicStride[0], kDw) << "in pixels: the row holds twice as many bytes";
        EXPECT_EQ(f.u32FrameSize, kFrameBytes);
        EXPECT_EQ(f.u64SeqNum, n);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(readCounter(p), static_cast<int64_t>(n));
        // Every row against the reference (made again where the scene's
        // band or the counter's cell row changes).
        uint32_t bad = 0, firstBad = kDh, key = ~0u;
        const uint32_t c = std::min(kDw / 36, kDh / 32), top = 3 * kDh / 4 + c;
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < kDh; ++y) {
            const uint32_t k = y < kDh / 2 ? 0 : y < 3 * kDh / 4 ? 1 : y < top || (y - top) / c >= 7 ? 2 : 3 + (y - top) / c;
            if (k != key)
                want = expectedRow(y, n);
            key = k;
            if (memcmp(p + static_cast<size_t>(y) * 2 * kDw, want.data(), want.size()) != 0 && bad++ == 0)
                firstBad = y;
        }
        EXPECT_EQ(bad, 0u) << "rows differ, the first " << firstBad;
        held.push_back(f);
    }
    // The white bar's luma: 0.90 is level 230, Y = 219 x 230 / 255 + 16.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(held[0].u64VirAddr[0]))[1], 214);
    EXPECT_EQ(kz_isp_sim_frames_queued(2 * kDev + 1, 1), 0);
    for (const KZ_VIDEO_FRAME_T &f : held)
        EXPECT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &f), 0);
    EXPECT_NE(KZ_VIN_ReleaseSnsFrame(kDev, 0, &held[0]), 0) << "a frame released twice";
    EXPECT_EQ(kz_isp_sim_blocks_out(), heldRefs());
    kz_isp_sim_counters_t c{};
    kz_isp_sim_counters(kDev, &c);
    EXPECT_EQ(c.frames, 3u);
    EXPECT_EQ(c.queue_drops + c.dump_drops + c.pool_empty, 0u);
    EXPECT_EQ(kz_isp_sim_frames_queued(kPipe * 4, 3), 0) << "nothing reaches the bypassed IFE";
    // The raw dump stopped: the decoder still captures, its frames go
    // nowhere; started again, they are sensor frames again.
    KZ_VIN_DUMP_ATTR_T off{0, 0}, on{1, 2};
    ASSERT_EQ(KZ_VIN_SetSnsDumpAttr(kDev, &off), 0);
    EXPECT_EQ(kz_isp_sim_frame(kDev), 0);
    ASSERT_EQ(KZ_VIN_SetSnsDumpAttr(kDev, &on), 0);
    ASSERT_EQ(kz_isp_sim_frame(kDev), 1);
    KZ_VIDEO_FRAME_T f{};
    ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 1000), 0);
    EXPECT_EQ(f.u64SeqNum, 4u);
    EXPECT_EQ(readCounter(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]))), 4);
    EXPECT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &f), 0);
}

// The decoder's capture buffers: a pool of the device's own, four blocks,
// made at the first frame of a dump and given back when the dump stops
// (once its last block is back); started again, a new one at its first
// frame.
TEST_F(Decoder, DumpBuffersComeFromAPoolOfTheDevicesOwn) {
    ASSERT_EQ(openDecoder(), 0);
    auto pools = [] {
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        return u.u32Pools;
    };
    const uint32_t before = pools();
    std::vector<KZ_VIDEO_FRAME_T> held(4);
    for (KZ_VIDEO_FRAME_T &f : held) {
        ASSERT_EQ(kz_isp_sim_frame(kDev), 1);
        ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 1000), 0);
    }
    EXPECT_EQ(pools(), before + 1);
    const KZ_POOL own = KZ_POOL_Handle2PoolId(held[0].u32BlkId[0]);
    for (const KZ_VIDEO_FRAME_T &f : held)
        EXPECT_EQ(KZ_POOL_Handle2PoolId(f.u32BlkId[0]), own);
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(own), 0u);
    // All four out: the next frame has no buffer, though the common pool
    // has free blocks of its size.
    EXPECT_GT(KZ_POOL_GetFreeBlockCount(KZ_INVALID_POOLID), 0u);
    EXPECT_EQ(kz_isp_sim_frame(kDev), 0);
    kz_isp_sim_counters_t c{};
    kz_isp_sim_counters(kDev, &c);
    EXPECT_EQ(c.pool_empty, 1u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &held[i]), 0);
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(own), 3u);
    KZ_VIN_DUMP_ATTR_T off{0, 0}, on{1, 2};
    ASSERT_EQ(KZ_VIN_SetSnsDumpAttr(kDev, &off), 0);
    EXPECT_EQ(pools(), before + 1) << "a block is still out";
    ASSERT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &held[3]), 0);
    EXPECT_EQ(pools(), before);
    ASSERT_EQ(KZ_VIN_SetSnsDumpAttr(kDev, &on), 0);
    EXPECT_EQ(pools(), before);
    ASSERT_EQ(kz_isp_sim_frame(kDev), 1);
    EXPECT_EQ(pools(), before + 1);
    KZ_VIDEO_FRAME_T f{};
    ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 1000), 0);
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(KZ_POOL_Handle2PoolId(f.u32BlkId[0])), 3u);
    EXPECT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &f), 0);
}

// Free-running on the platform clock: the decoder's frames come at 25 fps,
// or at the rate of its scene file; a rate out of range keeps 25.
TEST_F(Decoder, FramesComeAtTheDecoderRate) {
    const struct {
        const char *ini;
        uint64_t fps;
    } cases[] = {{nullptr, 25}, {"fps=30\n", 30}, {"fps=500\nmotion=0\n", 25}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no scene file");
        kztest::TempRoot root;
        if (c.ini)
            root.write("/sim/sensor1.ini", c.ini);
        ASSERT_EQ(openDecoder(), 0);
        {
            struct Clock {
                double speed = kz_clock_speed();
                Clock() { kz_clock_set_manual(0); }
                ~Clock() {
                    kz_isp_sim_manual(kDev, 1);
                    kz_clock_set_speed(speed);
                }
            } clock;
            const uint64_t t0 = kz_clock_us();
            kz_isp_sim_manual(kDev, 0);
            for (uint64_t n = 0; n < 3; ++n) {
                // The clock at the frame's slot, n x 10^6 / fps us after the first.
                const uint64_t at = t0 + n * 1000000u / c.fps;
                kz_clock_advance_us(at - kz_clock_us());
                ASSERT_TRUE(kztest::waitUntil([] { return kz_isp_sim_frames_queued(2 * kDev + 1, 1) > 0; }, 5000))
                    << "frame " << n;
                KZ_VIDEO_FRAME_T f{};
                ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 0), 0);
                EXPECT_EQ(f.u64SeqNum, n);
                EXPECT_EQ(f.u64PTS, at) << "frame " << n;
                EXPECT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &f), 0);
            }
        }
        TearDown();
        SetUp();
    }
}

// The frame step on the decoder pipe: its ITP is bypassed, so no ITP frame
// end comes, and the step ends after its wait (1,100 ms of the platform
// clock) with the time-out, running nothing; the decoder's frame is still
// there as a sensor frame.
TEST_F(Decoder, FrameStepTimesOutWithoutAnItpFrame) {
    ASSERT_EQ(openDecoder(), 0);
    ASSERT_EQ(kz_isp_sim_frame(kDev), 1);
    std::future<int32_t> run;
    struct Clock {
        double speed = kz_clock_speed();
        Clock() { kz_clock_set_manual(0); }
        ~Clock() { kz_clock_set_speed(speed); } // before `run` is waited for
    } clock;
    const uint64_t t0 = kz_clock_us();
    run = std::async(std::launch::async, [] { return KZ_ISP_Run(kPipe); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
        kz_clock_advance_us(50000);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(run.get(), static_cast<int32_t>(KZ_ERR_VIN_TIMEOUT));
    EXPECT_GE(kz_clock_us() - t0, 1100000u);
    KZ_VIDEO_FRAME_T f{};
    ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 0), 0);
    EXPECT_EQ(f.u64SeqNum, 0u);
    EXPECT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &f), 0);
}

// A decoder as the front camera: its pipe's record leaves the IFE on (the
// last record the device got is pipe 0's, which bypasses it), so each frame
// reaches the IFE as well as the raw dump, and the back end makes channel
// 0's NV12 frame of it: the luma of every row and the chroma of the bars as
// the picture's.
TEST_F(Decoder, FrontPipeGivesYuvChannelFrames) {
    ASSERT_EQ(openDecoder(true), 0);
    ASSERT_EQ(kz_isp_sim_frame(kDev), 2) << "the dump's block and the IFE's";
    KZ_VIDEO_FRAME_T y{};
    ASSERT_EQ(KZ_VIN_GetYuvFrame(kPipe, 0, &y, 5000), 0);
    EXPECT_EQ(y.u32Width, kDw);
    EXPECT_EQ(y.u32Height, kDh);
    EXPECT_EQ(y.u64SeqNum, 0u);
    const uint8_t *luma = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(y.u64VirAddr[0]));
    const uint8_t *chroma = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(y.u64VirAddr[1]));
    ASSERT_NE(luma, nullptr);
    ASSERT_NE(chroma, nullptr);
    uint32_t bad = 0, firstBad = kDh;
    for (uint32_t r = 0; r < kDh; ++r) {
        const std::vector<uint8_t> want = expectedRow(r, 0);
        const uint8_t *row = luma + static_cast<size_t>(r) * y.u32PicStride[0];
        for (uint32_t x = 0; x < kDw; ++x)
            if (row[x] != want[2 * x + 1]) {
                if (bad++ == 0)
                    firstBad = r;
                break;
            }
    }
    EXPECT_EQ(bad, 0u) << "luma rows differ, the first " << firstBad;
    const std::vector<uint8_t> bars = expectedRow(0, 0);
    for (uint32_t x = 0; x < kDw; x += 2 * (kDw / 8)) {
        EXPECT_EQ(chroma[x], bars[2 * x]) << "U at " << x;
        EXPECT_EQ(chroma[x + 1], bars[2 * x + 2]) << "V at " << x;
    }
    EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(kPipe, 0, &y), 0);
    KZ_VIDEO_FRAME_T f{};
    ASSERT_EQ(KZ_VIN_GetSnsFrame(kDev, 0, &f, 0), 0) << "the dump has its frame too";
    EXPECT_EQ(readCounter(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]))), 0);
    EXPECT_EQ(KZ_VIN_ReleaseSnsFrame(kDev, 0, &f), 0);
    EXPECT_EQ(kz_isp_sim_frames_queued(kPipe * 4, 3), 0) << "the end of frame took the IFE's frame";
}

// Stopped the recorder's way (stream off, raw dump off, device off, pipe
// stopped) while the free-running decoder makes a frame: the stop returns
// with every block of that frame back and none taken after it, the
// device's capture pool made no more. Each round stops at the first frame,
// once it holds its first block; as the rear camera (the frame made in the
// dump's buffer) and as a front camera (in the IFE's, the dump's copy taken
// after the picture is drawn).
TEST_F(Decoder, StopDuringAFrameLeavesNoBlockOut) {
    auto usage = [] {
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        return u;
    };
    for (bool front : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(front ? "front" : "rear") + " camera, round " + std::to_string(round));
            ASSERT_EQ(openDecoder(front), 0);
            const uint32_t pools = usage().u32Pools;
            kz_isp_sim_manual(kDev, 0);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (usage().u32PoolBlocks == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            ASSERT_GT(usage().u32PoolBlocks, 0u) << "no frame began";
            KZ_VIN_DUMP_ATTR_T off{0, 0};
            ASSERT_EQ(KZ_VIN_StreamOff(kPipe), 0);
            ASSERT_EQ(KZ_VIN_SetSnsDumpAttr(kDev, &off), 0);
            if (!front) {
                EXPECT_EQ(usage().u32PoolBlocks, 0u) << "after the dump stopped";
            }
            ASSERT_EQ(KZ_VIN_DisableDev(kDev), 0);
            ASSERT_EQ(KZ_VIN_Stop(kPipe), 0);
            const KZ_SYS_USAGE_T u = usage();
            EXPECT_EQ(u.u32PoolBlocks, 0u) << "after the pipe stopped";
            EXPECT_EQ(u.u32Pools, pools) << "a capture pool made after the dump stopped";
            kz_isp_sim_manual(kDev, 1);
            TearDown();
            SetUp();
        }
    }
}

} // namespace
} // namespace vintest
