// The ADAS binding against the host's ADAS library: which offered frames
// are taken, what the library is given (the 480 x 288 RGB scale of the
// frame, the speed), and the module messages its scripted results become.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "kz_adas.h"
#include "kz_adas_testing.h"
#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_module.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "tx_adas.h"
#include "tx_adas_testing.h"

namespace {

// One call of sendFn, copied into strings of its own, so that it can still be read after the
// sender's buffers are gone.
struct Sent {
    std::string src, dst;
    uint32_t id;
    std::string payload;
};

// Guards g_sent, which sendFn fills from whichever thread delivers a result while the test thread
// reads or clears it.
std::mutex g_mu;
std::vector<Sent> g_sent;
// These two are read through the Media functions below, possibly while the run thread works, hence
// atomics without the mutex.
std::atomic<int> g_recStarted{1};
std::atomic<bool> g_haveSend{true};

// Stands in for the module bus. Null names, null data and a length of zero or less all become
// empty strings, so a test cannot tell a null payload from an empty one.
int sendFn(const char *src, const char *dst, uint32_t id, const void *data, int len)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_sent.push_back(Sent{src ? src : "", dst ? dst : "", id,
                          data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : ""});
    return 0;
}

// Returns a copy made under the lock, so the caller can walk it while further messages arrive.
std::vector<Sent> sent()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_sent;
}

} // namespace

// The media module's functions, as the binding finds them in the program.
extern "C" KZ_API int MediaGetRecStartFlag(void)
{
    return g_recStarted.load();
}

extern "C" KZ_API ModuleSendFn MediaGetMsgHandle(void)
{
    // With g_haveSend off the binding is given no function at all, which differs from one that
    // fails.
    return g_haveSend ? sendFn : nullptr;
}

namespace {

// Size of the offered frames; as NV12 one takes 1280 * 720 * 3 / 2 = 1382400 bytes.
constexpr uint32_t kW = 1280, kH = 720;

// Each test writes a script, opens the switches it needs, starts the binding and waits for its
// init line before offering frames. A taken frame shows up first as an input record of the
// library, later as a delivered result and perhaps as messages in g_sent. The switches, the
// position and the frame count outlive a test, so SetUp puts them back.
class Adas : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.reset(new kztest::TempRoot);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        // The small blocks hold the 480 x 288 NV12 scale (207360 of 262144 bytes), the large ones
        // a whole source frame.
        plan.CommPool[0] = entry(256 * 1024, 2);
        plan.CommPool[1] = entry(uint64_t(kW) * kH * 3 / 2, 4);
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        // Taken after the pools are up and before any block or RGB buffer exists, so TearDown can
        // demand the same figures again.
        KZ_SYS_GetUsage(&before_);
        tx_adas_testing_reset();
        ADAS_SetLDWOpen(0);
        ADAS_SetFCWOpen(0);
        ADAS_SetStopGoOpen(0);
        g_recStarted = 1;
        g_haveSend = true;
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.clear();
        }
        MediaPosInfo *p = GetPosInfo();
        // A valid position and a moving car; with flags of 0 the library would be given nothing.
        p->u32Flags = 3;
        p->fSpeed = 30.0f;
        // From here the third, sixth and ninth offered frames are the ones taken.
        kz_adas_testing_reset_count();
    }
    void TearDown() override
    {
        // Stopped before the usage is compared, because the binding's RGB buffer and library
        // handle are released by the stop.
        ADAS_StopRun();
        for (KZ_BLK b : blocks_)
            KZ_POOL_ReleaseBlock(b);
        EXPECT_EQ(tx_adas_testing_handles(), 0);
        KZ_SYS_USAGE_T after;
        KZ_SYS_GetUsage(&after);
        EXPECT_EQ(after.u32PoolBlocks, before_.u32PoolBlocks);
        EXPECT_EQ(after.u32MemBlocks, before_.u32MemBlocks) << "the RGB buffer is freed";
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
        ResetMediaCfg();
        root_.reset();
    }
    static KZ_POOL_CONFIG_T entry(uint64_t size, uint32_t n)
    {
        KZ_POOL_CONFIG_T e;
        memset(&e, 0, sizeof e);
        e.u64BlkSize = size;
        e.u32BlkCnt = n;
        strcpy(e.szPartitionName, "anonymous");
        return e;
    }
    // Writes the library's configuration below the temporary root. It has to be there before
    // ADAS_StartRun, since the library's handle cannot be created without it.
    void script(const std::string &entries)
    {
        root_->write(ADAS_CONFIG_FILE, "{\"script\": [" + entries + "]}");
    }
    // An NV12 frame whose content depends on `seed`, in the one pool block
    // the test draws its frames in.
    MediaFrame frame(int seed)
    {
        // The block is taken once and redrawn by each call, so an earlier MediaFrame then shows
        // the newer picture. TearDown releases it.
        if (blocks_.empty())
            blocks_.push_back(KZ_POOL_GetBlock(KZ_INVALID_POOLID, uint64_t(kW) * kH * 3 / 2, nullptr));
        const KZ_BLK blk = blocks_[0];
        EXPECT_NE(blk, KZ_INVALID_BLOCKID);
        auto *p = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
        // Squares of 8 x 8 pixels in a diagonal ramp, wrapping at 256. Neighbouring seeds differ
        // by 31 in every luma byte: at x 16, y 8 seed 0 gives 21 and seed 1 gives 52. A mixed-up
        // frame therefore changes the checksum.
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                p[size_t(y) * kW + x] = uint8_t((x / 8 + y / 8) * 7 + seed * 31);
        // Chroma cycles through 128, 136, 144, 152 and 160, shifted by the seed.
        for (size_t i = 0; i < size_t(kW) * kH / 2; ++i)
            p[size_t(kW) * kH + i] = uint8_t(128 + ((i + size_t(seed)) % 5) * 8);
        MediaFrame mf;
        memset(&mf, 0, sizeof mf);
        KZ_VIDEO_FRAME_T &f = mf.desc.stVFrame;
        f.u32Width = kW;
        f.u32Height = kH;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = f.u32PicStride[1] = kW;
        f.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
        // Chroma follows luma in the same block, 1280 * 720 = 921600 bytes on; that is why only
        // the first block id is set below.
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + uint64_t(kW) * kH;
        f.u64VirAddr[0] = uint64_t(uintptr_t(p));
        f.u64VirAddr[1] = f.u64VirAddr[0] + uint64_t(kW) * kH;
        f.u32BlkId[0] = blk;
        f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
        f.u64SeqNum = uint64_t(seed);
        return mf;
    }
    // The checksum of the frame scaled to 480 x 288 and made RGB, done here
    // with the same engine calls.
    uint32_t expectedChecksum(const MediaFrame &mf)
    {
        // Scale and RGB buffer are both given back before returning, otherwise the usage check in
        // TearDown would blame the binding.
        KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, 480 * 288 * 3 / 2, nullptr);
        EXPECT_NE(blk, KZ_INVALID_BLOCKID);
        KZ_VIDEO_FRAME_T s;
        memset(&s, 0, sizeof s);
        s.u32Width = 480;
        s.u32Height = 288;
        s.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        s.u32PicStride[0] = s.u32PicStride[1] = 480;
        s.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
        s.u64PhyAddr[1] = s.u64PhyAddr[0] + 480 * 288;
        s.u64VirAddr[0] = uint64_t(uintptr_t(KZ_POOL_GetBlockVirAddr(blk)));
        s.u64VirAddr[1] = s.u64VirAddr[0] + 480 * 288;
        s.u32BlkId[0] = blk;
        KZ_IVPS_CROP_RESIZE_ATTR_T attr;
        memset(&attr, 0, sizeof attr);
        EXPECT_EQ(KZ_IVPS_CropResize(&mf.desc.stVFrame, &s, &attr), 0);
        uint64_t phys = 0;
        void *virt = nullptr;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &virt, 480 * 288 * 3, 8, "anonymous"), 0);
        KZ_VIDEO_FRAME_T rgb;
        memset(&rgb, 0, sizeof rgb);
        rgb.enImgFormat = KZ_FORMAT_RGB888;
        rgb.u64PhyAddr[0] = phys;
        rgb.u64VirAddr[0] = uint64_t(uintptr_t(virt));
        EXPECT_EQ(KZ_IVPS_CSC(&s, &rgb), 0);
        // Covers all 480 * 288 * 3 = 414720 RGB bytes and must be taken before the memory is
        // freed.
        const uint32_t sum = tx_adas_testing_checksum(static_cast<uint8_t *>(virt), 480 * 288 * 3);
        KZ_SYS_MemFree(phys, virt);
        KZ_POOL_ReleaseBlock(blk);
        return sum;
    }
    // Without a buffer the call serves only to count the inputs recorded so far.
    static int inputs() { return tx_adas_testing_inputs(nullptr, 0); }
    static std::vector<TxAdasInputRec> inputList()
    {
        std::vector<TxAdasInputRec> v(64);
        // The returned count can exceed the room given, so it is capped at 64 before the unused
        // records are cut off. Up to that many, back() is the latest input.
        v.resize(size_t(std::min(64, tx_adas_testing_inputs(v.data(), 64))));
        return v;
    }
    // Offers three frames (the third is taken) and waits until the library
    // has it; false when it never came.
    bool offerAndWait(int seed)
    {
        // Counted before the offer, so an input that arrives before the wait begins still ends it.
        // Only the library's receipt is awaited; a test that looks at messages must also wait for
        // the delivered count.
        const int n = inputs();
        for (int i = 0; i < 3; ++i) {
            MediaFrame mf = frame(seed * 3 + i);
            EXPECT_EQ(SendMF2ADAS(&mf, nullptr), 0);
        }
        return kztest::waitUntil([&] { return inputs() > n; }, 10000);
    }
    std::unique_ptr<kztest::TempRoot> root_;
    std::vector<KZ_BLK> blocks_;
    KZ_SYS_USAGE_T before_{};
};

// Checks three rounds of three frames, of which frames 2, 5 and 8 must arrive, numbered 0, 1 and 2
// by the library.
TEST_F(Adas, EveryThirdFrameReachesTheLibraryAsItsRGBScale)
{
    script("");
    ADAS_SetFCWOpen(1);
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("Adas alg init success!", 10000));
    std::vector<uint32_t> want;
    for (int round = 0; round < 3; ++round) {
        const int n = inputs();
        for (int i = 0; i < 3; ++i) {
            MediaFrame mf = frame(round * 3 + i);
            // Computed while the block still holds this picture; the next call of frame()
            // overwrites it.
            if (i == 2)
                want.push_back(expectedChecksum(mf));
            EXPECT_EQ(SendMF2ADAS(&mf, nullptr), 0);
        }
        // Each taken picture has to arrive before the next round is offered, so that none is still
        // pending then.
        ASSERT_TRUE(kztest::waitUntil([&] { return inputs() > n; }, 10000));
    }
    const std::vector<TxAdasInputRec> got = inputList();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].u32Width, 480u);
        EXPECT_EQ(got[i].u32Height, 288u);
        EXPECT_EQ(got[i].u64Index, i);
        EXPECT_FLOAT_EQ(got[i].f32Speed, 30.0f);
        EXPECT_EQ(got[i].u32Checksum, want[i]) << "frame " << i * 3 + 2;
    }
    // One allocation line for three pictures: the RGB buffer is kept from frame to frame.
    EXPECT_EQ(log.count("otv_alloc_adas_mem ("), 1);
    ASSERT_EQ(tx_adas_testing_save_last(root_->path("/last.ppm").c_str()), 0);
    // The header of a binary PPM of 480 x 288 is exactly these 15 characters.
    EXPECT_EQ(root_->read("/last.ppm").substr(0, 15), "P6\n480 288\n255\n");
}

TEST_F(Adas, NothingIsScaledWhileSwitchedOffOrNotRecording)
{
    script("");
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("Adas alg init success!", 10000));
    // Recording is on but all three switches are off. Nine frames would otherwise contain three
    // that are taken.
    for (int i = 0; i < 9; ++i) {
        MediaFrame mf = frame(i);
        SendMF2ADAS(&mf, nullptr);
    }
    ADAS_SetLDWOpen(1);
    EXPECT_EQ(ADAS_IsOpen(), 1);
    // The opposite case: one switch is open, which is enough for ADAS_IsOpen, but nothing is being
    // recorded.
    g_recStarted = 0;
    for (int i = 0; i < 9; ++i) {
        MediaFrame mf = frame(i);
        SendMF2ADAS(&mf, nullptr);
    }
    // The buffer is allocated at the first conversion, so the missing line shows that no frame got
    // that far.
    EXPECT_EQ(log.count("otv_alloc_adas_mem ("), 0);
    // Both given: the next third frame is taken.
    g_recStarted = 1;
    // Makes the third frame of the next offer the taken one, whether or not the refused frames
    // were counted.
    kz_adas_testing_reset_count();
    EXPECT_TRUE(offerAndWait(0));
    EXPECT_EQ(log.count("otv_alloc_adas_mem ("), 1);
}

TEST_F(Adas, SpeedAndPositionDecideWhatIsSent)
{
    script("");
    ADAS_SetLDWOpen(1);
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("Adas alg init success!", 10000));
    struct Case {
        float speed;
        float sent;
    };
    // Low speeds are given to the library as standstill: 0.1 becomes 0, while 0.2 already passes
    // unchanged.
    const Case cases[] = {{0.1f, 0.0f}, {0.2f, 0.2f}, {0.0f, 0.0f}, {88.5f, 88.5f}};
    int round = 0;
    for (const Case &c : cases) {
        GetPosInfo()->fSpeed = c.speed;
        ASSERT_TRUE(offerAndWait(round++));
        EXPECT_FLOAT_EQ(inputList().back().f32Speed, c.sent) << c.speed;
    }
    // Without a valid position the picture is taken but never reaches the
    // library; with one again the next does.
    GetPosInfo()->u32Flags = 0;
    const int n = inputs();
    for (int i = 0; i < 3; ++i) {
        MediaFrame mf = frame(i);
        SendMF2ADAS(&mf, nullptr);
    }
    // Waits until the pending picture has been dropped. Were the position restored earlier, that
    // same picture could still be sent and the count below would be off.
    ASSERT_TRUE(log.waitFor("ADAS_SendFrame: no valid position.", 10000));
    GetPosInfo()->u32Flags = 1;
    EXPECT_TRUE(offerAndWait(9));
    // Exactly one more input, so the picture refused for lack of a position was not sent late.
    EXPECT_EQ(inputs(), n + 1);
}

TEST_F(Adas, ScriptedResultsBecomeWarningMessages)
{
    // Per input index: what the library answers.
    script("{\"index\": 0, \"objects\": 1, \"ldw\": 2},"
           "{\"index\": 1, \"objects\": 1, \"ldw\": 1},"
           "{\"index\": 2, \"objects\": 0, \"fcw\": 1, \"ldw\": 1},"
           "{\"index\": 3, \"objects\": 2, \"fcw\": 1},"
           "{\"index\": 4, \"objects\": 1, \"frontcargo\": 1},"
           "{\"index\": 5, \"objects\": 1, \"frontcargo\": 1},"
           "{\"index\": 6, \"objects\": 3, \"ldw\": 1, \"fcw\": 1, \"frontcargo\": 1}");
    ADAS_SetLDWOpen(1);
    ADAS_SetFCWOpen(1);
    ADAS_SetStopGoOpen(1);
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("Adas alg init success!", 10000));
    // The speed set before the frames are offered, and the messages expected for that input as id
    // and payload, in order.
    struct Step {
        float speed;
        std::vector<std::pair<uint32_t, std::string>> msgs;
    };
    // Lane departure is 383, where a scripted 2 becomes payload 1 and a scripted 1 becomes 0.
    // Collision is 384 and front car start 385, both without payload. Zero objects silence all
    // flags, and 385 also needs a near standstill. The last step fixes the order when all three
    // come together.
    const Step steps[] = {
        {30.0f, {{383, "1"}}},
        {30.0f, {{383, "0"}}},
        {30.0f, {}},          // no objects: nothing
        {30.0f, {{384, ""}}},
        {5.0f, {}},           // stop and go while moving
        {0.1f, {{385, ""}}},  // at a standstill
        {0.0f, {{383, "0"}, {384, ""}, {385, ""}}},
    };
    int index = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("input " + std::to_string(index));
        GetPosInfo()->fSpeed = s.speed;
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.clear();
        }
        // The library has the input before its answer is out, hence the second wait. Without it
        // the steps that expect no message would pass before anything could have been sent.
        const int delivered = tx_adas_testing_delivered();
        ASSERT_TRUE(offerAndWait(index));
        ASSERT_TRUE(kztest::waitUntil([&] { return tx_adas_testing_delivered() > delivered; }, 10000));
        const std::vector<Sent> got = sent();
        ASSERT_EQ(got.size(), s.msgs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].src, "md_media");
            EXPECT_EQ(got[i].dst, "md_ui");
            EXPECT_EQ(got[i].id, s.msgs[i].first);
            EXPECT_EQ(got[i].payload, s.msgs[i].second);
        }
        ++index;
    }
    EXPECT_TRUE(log.contains("Recv adas_callback u32ObjectNum = 3, u8FlagLDW = 1, u8FlagFCW = 1, u8FlagFrontCarGo = 1"));
}

// Only the collision switch is open, so the lane departure in the same result must not be sent.
TEST_F(Adas, SwitchedOffWarningsAndAMissingSendFunctionStayQuiet)
{
    script("{\"index\": 0, \"objects\": 1, \"ldw\": 1, \"fcw\": 1},"
           "{\"index\": 1, \"objects\": 1, \"ldw\": 1, \"fcw\": 1}");
    ADAS_SetFCWOpen(1);
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("Adas alg init success!", 10000));
    ASSERT_TRUE(offerAndWait(0));
    ASSERT_TRUE(kztest::waitUntil([&] { return tx_adas_testing_delivered() == 1; }, 10000));
    std::vector<Sent> got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 384u);
    // The function is taken away while the binding runs, which shows that it is not needed for a
    // result to be handled.
    g_haveSend = false;
    ASSERT_TRUE(offerAndWait(1));
    ASSERT_TRUE(kztest::waitUntil([&] { return tx_adas_testing_delivered() == 2; }, 10000));
    EXPECT_EQ(sent().size(), 1u);
    // Both results are logged although only the first could be sent.
    EXPECT_EQ(log.count("adas_callback FCWS"), 2);
}

// No script is written here, so the configuration is missing and the run thread gets no library
// handle.
TEST_F(Adas, WithoutItsConfigurationTheLibraryGetsNothing)
{
    ADAS_SetLDWOpen(1);
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("ADAS_Init fail!", 10000));
    EXPECT_TRUE(log.contains("TxCreatAdasHandle fail!"));
    EXPECT_TRUE(log.contains("Adas alg init fail!"));
    // Converted once, never consumed, never sent.
    for (int i = 0; i < 12; ++i) {
        MediaFrame mf = frame(i);
        SendMF2ADAS(&mf, nullptr);
    }
    // Four of the twelve frames fall on the count, yet the buffer is allocated once and the
    // library sees no input.
    EXPECT_EQ(log.count("otv_alloc_adas_mem ("), 1);
    EXPECT_EQ(inputs(), 0);
    EXPECT_EQ(tx_adas_testing_handles(), 0);
}

TEST_F(Adas, AfterTheStopNothingIsConverted)
{
    script("");
    ADAS_SetLDWOpen(1);
    kztest::LogCapture log;
    ASSERT_EQ(ADAS_StartRun(), 0);
    ASSERT_TRUE(log.waitFor("Adas alg init success!", 10000));
    ASSERT_TRUE(offerAndWait(0));
    EXPECT_EQ(tx_adas_testing_handles(), 1);
    ADAS_StopRun();
    // Checked without waiting: the handle has to be gone by the time ADAS_StopRun returns.
    EXPECT_EQ(tx_adas_testing_handles(), 0);
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32MemBlocks, before_.u32MemBlocks);
    // The line was already logged while running, so the check is that the count stays the same,
    // not that it is zero.
    const int allocs = log.count("otv_alloc_adas_mem (");
    for (int i = 0; i < 9; ++i) {
        MediaFrame mf = frame(i);
        SendMF2ADAS(&mf, nullptr);
    }
    EXPECT_EQ(log.count("otv_alloc_adas_mem ("), allocs);
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32MemBlocks, before_.u32MemBlocks);
    // Started again, it runs as before.
    ASSERT_EQ(ADAS_StartRun(), 0);
    // The nine frames after the stop may have moved the count, so it starts afresh for
    // offerAndWait.
    kz_adas_testing_reset_count();
    EXPECT_TRUE(offerAndWait(5));
}

} // namespace
