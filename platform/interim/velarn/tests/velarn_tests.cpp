// The video-input stand-in: its state machine and codes, the attribute
// checks, and the simulated sensor's frames.
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "kz_root.h"
#include "kz_sys.h"
#include "kz_velarn.h"
#include "kz_velarn_testing.h"

namespace {

// These stubs return 0 and touch nothing else, so the driver's calls into the sensor succeed
// without hardware; okGetMode leaves its output struct as the caller passed it.
int32_t okInit(uint8_t, int32_t) { return 0; }
int32_t okSetMode(uint8_t, const KZ_VIN_SNS_ATTR_T *) { return 0; }
int32_t okGetMode(uint8_t, KZ_VIN_SNS_ATTR_T *) { return 0; }
int32_t okBus(uint8_t, KZ_SNS_COMMBUS_T) { return 0; }
int32_t okPtr(uint8_t, void *) { return 0; }

// Slots not assigned below stay null because of the memset. The "complete object" case registers
// exactly this table, so the seven filled slots are enough for registration.
KZ_SNS_OBJ_T sensorObj()
{
    KZ_SNS_OBJ_T o;
    memset(&o, 0, sizeof o);
    o.pfn_sensor_init = okInit;
    o.pfn_sensor_exit = okInit;
    o.pfn_sensor_set_streaming = okInit;
    o.pfn_sensor_set_mode = okSetMode;
    o.pfn_sensor_get_mode = okGetMode;
    o.pfn_sensor_set_bus_info = okBus;
    o.pfn_sensor_get_default_params = okPtr;
    return o;
}

KZ_POOL_CONFIG_T entry(uint64_t size, uint32_t count)
{
    KZ_POOL_CONFIG_T e;
    memset(&e, 0, sizeof e);
    e.u64MetaSize = 4096;
    e.u64BlkSize = size;
    e.u32BlkCnt = count;
    snprintf(e.szPartitionName, sizeof e.szPartitionName, "anonymous");
    return e;
}

class Vin : public ::testing::Test {
protected:
    // The order matters: the pool plan is set before KZ_POOL_Init, and the pools exist before the
    // video input starts. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(KZ_SYS_Init(), 0);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        // One block holds one 4:2:0 picture: 320 * 240 * 3 / 2 = 115200 bytes, 76800 of luma and
        // 38400 of chroma. blocks_ is read here, so a derived fixture has to set it in its
        // constructor.
        plan.CommPool[0] = entry(320 * 240 * 3 / 2, blocks_);
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        ASSERT_EQ(KZ_VIN_Init(), 0);
        kz_velarn_clear_faults();
    }
    // Undoes SetUp in reverse. The clock is reset here because the tests that call
    // kz_clock_set_manual do not restore it themselves.
    void TearDown() override
    {
        KZ_VIN_Deinit();
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
        kz_clock_set_speed(1.0);
    }
    // A pipe configured up to state 3 with channel 0 at 320 x 240.
    void configure(uint8_t pipe, uint32_t depth = 2, uint32_t fps = 100)
    {
        // The table is a fixture member because its address is handed to the driver; a local would
        // be gone once configure returns.
        obj_ = sensorObj();
        ASSERT_EQ(KZ_VIN_Create(pipe), 0);
        ASSERT_EQ(KZ_VIN_RegisterSensor(pipe, &obj_), 0);
        KZ_VIN_SNS_ATTR_T sns{};
        sns.nWidth = 320;
        sns.nHeight = 240;
        sns.nFrameRate = fps;
        sns.eSnsMode = 1;
        ASSERT_EQ(KZ_VIN_SetSnsAttr(pipe, &sns), 0);
        KZ_VIN_CHN_ATTR_T chn{};
        // Filled by position: width, height and stride follow the leading 1, and depth is the
        // second to last value.
        chn.tChnAttr[0] = {1, 320, 240, 320, 1, depth, 0};
        ASSERT_EQ(KZ_VIN_SetChnAttr(pipe, &chn), 0);
        EXPECT_EQ(kz_velarn_pipe_state(pipe), 2);
        KZ_VIN_PIPE_ATTR_T p{};
        p.nWidth = 320;
        p.nHeight = 240;
        ASSERT_EQ(KZ_VIN_SetPipeAttr(pipe, &p), 0);
        EXPECT_EQ(kz_velarn_pipe_state(pipe), 3);
    }
    uint32_t blocks_ = 4;
    KZ_SNS_OBJ_T obj_{};
};

TEST_F(Vin, PipeStatesFollowTheLifecycleAndRefuseCallsOutOfOrder)
{
    // Before KZ_VIN_Create there is no pipe, so the answer is the null-pointer code; once the pipe
    // exists, a call made too early gets the state code.
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_Start(0)), KZ_ERR_VIN_NULL_PTR);
    configure(0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_Create(0)), KZ_ERR_VIN_STATE);
    // In state 3 both start and run are refused, since the ISP has not been opened yet.
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_Start(0)), KZ_ERR_VIN_STATE);
    EXPECT_EQ(static_cast<uint32_t>(KZ_ISP_Run(0)), KZ_ERR_VIN_STATE);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
    EXPECT_EQ(kz_velarn_pipe_state(0), 6);
    EXPECT_EQ(static_cast<uint32_t>(KZ_ISP_Close(0)), KZ_ERR_VIN_STATE);
    ASSERT_EQ(KZ_VIN_StreamOff(0), 0);
    // A second stream-off is accepted and leaves the pipe in state 5, where it must still be
    // stopped before the ISP closes.
    ASSERT_EQ(KZ_VIN_StreamOff(0), 0);
    EXPECT_EQ(kz_velarn_pipe_state(0), 5);
    ASSERT_EQ(KZ_VIN_Stop(0), 0);
    ASSERT_EQ(KZ_ISP_Close(0), 0);
    // A closed ISP needs its attributes again.
    EXPECT_EQ(static_cast<uint32_t>(KZ_ISP_Open(0)), KZ_ERR_VIN_STATE);
    // Destroying returns the pipe to state 0, after which the same number can be created again.
    ASSERT_EQ(KZ_VIN_Destory(0), 0);
    EXPECT_EQ(kz_velarn_pipe_state(0), 0);
    EXPECT_EQ(KZ_VIN_Create(0), 0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_Create(8)), KZ_ERR_VIN_ILLEGAL_PARAM);
}

TEST_F(Vin, AttributeAndRegistrationChecks)
{
    ASSERT_EQ(KZ_VIN_Create(1), 0);
    struct Case {
        const char *what;
        // The index counts pointers from the start of KZ_SNS_OBJ_T, so reordering that struct's
        // members changes which callback a case removes.
        int drop; // sensor slot to clear, -1 none
        uint32_t stride, width;
        uint32_t expect;
    } cases[] = {
        {"complete object", -1, 320, 320, 0},
        {"no get-mode", 5, 320, 320, KZ_ERR_VIN_NULL_PTR},
        {"no set-bus-info", 10, 320, 320, KZ_ERR_VIN_NULL_PTR},
        {"stride not a multiple of 8", -1, 1916, 1916, KZ_ERR_VIN_FAILED},
        {"stride below the width", -1, 312, 320, KZ_ERR_VIN_FAILED},
    };
    // All cases share pipe 1 without recreating it, so registration has to accept being repeated.
    // The expected code is that of the first call to fail: channel attributes are tried only after
    // registration succeeds. 1916 equals its width but is 4 over a multiple of 8, while 312 is 39
    // * 8 and fails only for being below 320.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KZ_SNS_OBJ_T o = sensorObj();
        if (c.drop >= 0)
            reinterpret_cast<void **>(&o)[c.drop] = nullptr;
        uint32_t r = static_cast<uint32_t>(KZ_VIN_RegisterSensor(1, &o));
        KZ_VIN_CHN_ATTR_T chn{};
        chn.tChnAttr[1] = {1, c.width, 240, c.stride, 1, 1, 0};
        if (r == 0)
            r = static_cast<uint32_t>(KZ_VIN_SetChnAttr(1, &chn));
        EXPECT_EQ(r, c.expect);
    }
    KZ_VIN_PIPE_ATTR_T p{};
    p.nWidth = 320;
    p.nWidthStride = 300;
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_SetPipeAttr(1, &p)), KZ_ERR_VIN_FAILED);
    // A zero stride is accepted although it is below the width, whereas 300 against 320 was
    // refused.
    p.nWidthStride = 0;
    EXPECT_EQ(KZ_VIN_SetPipeAttr(1, &p), 0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_SetPipeFrameSource(1, 3, 1)), KZ_ERR_VIN_NOT_SUPPORT);
    KZ_VIN_DEV_ATTR_T d{};
    d.eSkipFrame = 3;
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_SetDevAttr(0, &d)), KZ_ERR_VIN_ILLEGAL_PARAM);
    KZ_ISP_ALG_LIB_FUNCS_T f{};
    EXPECT_EQ(KZ_ISP_RegisterAeLibCallback(1, &f), 0);
    EXPECT_EQ(static_cast<uint32_t>(KZ_ISP_RegisterAeLibCallback(1, &f)), KZ_ERR_VIN_FAILED);
}

TEST_F(Vin, StreamingDeliversNumberedPicturesUpToTheDepthAndCountsGetsAndReleases)
{
    configure(0, 2);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    KZ_VIDEO_FRAME_T f;
    // With a timeout of 0 and no stream the call reports a timeout at once; the -1 used below
    // waits for a frame.
    EXPECT_EQ(static_cast<uint32_t>(KZ_VIN_GetYuvFrame(0, 0, &f, 0)), KZ_ERR_VIN_TIMEOUT);
    ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
    uint64_t lastSeq = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, -1), 0);
        EXPECT_EQ(f.u32Width, 320u);
        EXPECT_EQ(f.u32PicStride[0], 320u);
        EXPECT_EQ(f.enImgFormat, KZ_FORMAT_YUV420_SEMIPLANAR);
        // Numbers must rise but need not be consecutive, as frames can be dropped while the queue
        // is full.
        if (i > 0) {
            EXPECT_GT(f.u64SeqNum, lastSeq);
        }
        lastSeq = f.u64SeqNum;
        const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
        // The number painted into the luma plane must match the one in the frame's header, which
        // ties the pixels to their metadata.
        EXPECT_EQ(kz_velarn_read_counter(y, 320, 240, 320), static_cast<int64_t>(f.u64SeqNum));
        ASSERT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
        EXPECT_NE(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0) << "a frame goes back once";
    }
    // Nobody takes frames: the queue stops at the depth. A refusal counted
    // while the loop above still took frames proves nothing, so wait for one
    // counted after it.
    KZ_VIN_CHN_COUNTS_T before;
    kz_velarn_counts(0, 0, &before);
    // Polls up to 2000 times at 5 ms, about 10 seconds, so a slow machine does not fail the test.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000; ++i) {
            KZ_VIN_CHN_COUNTS_T c;
            kz_velarn_counts(0, 0, &c);
            if (c.u64QueueFull > before.u64QueueFull)
                return true;
            usleep(5000);
        }
        return false;
    }());
    KZ_VIN_CHN_COUNTS_T c;
    kz_velarn_counts(0, 0, &c);
    EXPECT_EQ(c.u32Queued, 2u);
    // Just the six successful gets count, not the one that timed out; likewise the refused second
    // releases are missing from u64Releases.
    EXPECT_EQ(c.u64Gets, 6u);
    EXPECT_EQ(c.u64Releases, 6u);
    EXPECT_EQ(KZ_ISP_Run(0), 0);
    ASSERT_EQ(KZ_VIN_StreamOff(0), 0);
    ASSERT_EQ(KZ_VIN_Stop(0), 0);
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32PoolBlocks, 0u) << "queued frames go back at the stop";
}

TEST_F(Vin, FramesHeldByTheUserRunThePoolDryAndAreCountedAsDropped)
{
    // A depth of 8 exceeds the pool's 4 blocks, so blocks run out before the queue can fill.
    configure(0, 8);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
    KZ_VIDEO_FRAME_T held[4];
    for (auto &f : held)
        ASSERT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, -1), 0);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000; ++i) {
            KZ_VIN_CHN_COUNTS_T c;
            kz_velarn_counts(0, 0, &c);
            if (c.u64NoBlock > 0)
                return true;
            usleep(5000);
        }
        return false;
    }());
    for (auto &f : held)
        ASSERT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
    // Delivery must resume once the held blocks are back.
    KZ_VIDEO_FRAME_T f;
    EXPECT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, -1), 0);
    EXPECT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
}

// The channels' blocks come from the common pools, which lend a block that
// came back to whoever asks next (the display's quarter turn, a scaled
// copy). A block that someone else held and wrote into between two of the
// camera's frames carries the camera's whole picture again, not the other
// holder's pixels around the repainted counter and bar.
class VinOneBlock : public Vin {
protected:
    // Runs before SetUp, which sizes the pool from this value.
    VinOneBlock() { blocks_ = 1; }
};

TEST_F(VinOneBlock, ABlockAnotherHolderWroteIntoCarriesTheWholePictureAgain)
{
    configure(0, 1);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    // Set before streaming starts, so frames come due only as the test advances the clock.
    kz_clock_set_manual(0);
    ASSERT_EQ(KZ_VIN_StreamOn(0), 0);
    const size_t luma = 320 * 240, size = luma * 3 / 2;
    std::vector<uint8_t> want(size);
    auto picture = [&](const KZ_VIDEO_FRAME_T &f) {
        // Copies luma and chroma as one run of 115200 bytes, relying on the chroma following the
        // luma directly.
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0])),
                                    reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0])) + size);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        KZ_VIDEO_FRAME_T f;
        ASSERT_EQ(KZ_VIN_GetYuvFrame(0, 0, &f, -1), 0);
        kz_velarn_draw(want.data(), want.data() + luma, 320, 240, 320, f.u64SeqNum, 1);
        // Comparing to a bool keeps a mismatch from printing both whole pictures.
        EXPECT_TRUE(picture(f) == want) << "frame " << f.u64SeqNum;
        ASSERT_EQ(KZ_VIN_ReleaseYuvFrame(0, 0, &f), 0);
        // The pool's only block, taken by another holder and written over.
        KZ_BLK b = KZ_POOL_GetBlock(KZ_INVALID_POOLID, size, nullptr);
        // Proves that the block about to be overwritten is the one the camera just used; otherwise
        // the round would test nothing.
        ASSERT_EQ(b, static_cast<KZ_BLK>(f.u32BlkId[0]));
        // The fill differs each round, 0x5A, 0x5B, then 0x5C, so leftovers can be told apart.
        memset(KZ_POOL_GetBlockVirAddr(b), 0x5A + round, size);
        ASSERT_EQ(KZ_POOL_ReleaseBlock(b), 0);
        // configure's default of 100 frames per second makes one frame 10000 us. The block is
        // released first, so the camera can take it when the frame falls due.
        kz_clock_advance_us(10000); // the next frame
    }
    ASSERT_EQ(KZ_VIN_StreamOff(0), 0);
    ASSERT_EQ(KZ_VIN_Stop(0), 0);
}

TEST_F(Vin, IspRunTimesOutOnTheManualClockWithoutFrames)
{
    configure(0);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    kz_clock_set_manual(0);
    // KZ_ISP_Run blocks this thread, so another one moves the clock: 50 steps of 100000 us give 5
    // simulated seconds in roughly 0.1 real ones. Streaming is never switched on, so no frame can
    // end the wait early.
    std::thread advance([] {
        for (int i = 0; i < 50; ++i) {
            usleep(2000);
            kz_clock_advance_us(100000);
        }
    });
    EXPECT_EQ(static_cast<uint32_t>(KZ_ISP_Run(0)), KZ_ERR_VIN_TIMEOUT);
    // Must be reached on every path, because destroying a joinable std::thread ends the program;
    // hence the EXPECT above rather than an ASSERT.
    advance.join();
}

TEST(VinPattern, CounterReadsBackAtEverySize)
{
    struct Size {
        uint32_t w, h;
    } sizes[] = {{640, 360}, {960, 540}, {1920, 1080}, {720, 576}};
    for (const Size &s : sizes) {
        std::vector<uint8_t> pic(static_cast<size_t>(s.w) * s.h * 3 / 2);
        for (uint64_t n : {0ull, 7ull, 123456ull}) {
            // The last argument is true only for the first number, so 7 and 123456 are drawn over
            // the previous picture and must fully replace its counter.
            kz_velarn_draw(pic.data(), pic.data() + s.w * s.h, s.w, s.h, s.w, n, n == 0);
            EXPECT_EQ(kz_velarn_read_counter(pic.data(), s.w, s.h, s.w), static_cast<int64_t>(n)) << s.w;
        }
    }
}

} // namespace
