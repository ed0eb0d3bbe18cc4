// Motion detection: the area geometry and trigger counts, duplicate and
// refused areas, the engine channels the table holds, and the motion events
// read on the bus from pictures with a moving block.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "kz_ives.h"
#include "kz_ives_testing.h"
#include "kz_movedetect.h"
#include "kz_mvcmsg.h"
#include "kz_test.h"

namespace {

std::atomic<int> g_events{0};

int onIpc(void *msg, void *)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    if (m->pszDest && std::string(m->pszDest) == "md_media" && m->nMsgId == MD_EVENT_MSG_ID && !m->pData &&
        m->nLen == 0)
        ++g_events;
    return 0;
}

// A grey NV12 picture with an optional bright square.
struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> px;
    KZ_VIDEO_FRAME_T f;
    Picture(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(size_t(w_) * h_ * 3 / 2, 128)
    {
        memset(&f, 0, sizeof f);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = f.u32PicStride[1] = w;
        f.u64VirAddr[0] = uint64_t(uintptr_t(px.data()));
        f.u64VirAddr[1] = uint64_t(uintptr_t(px.data() + size_t(w) * h));
    }
    // Grey again, then a `side` x `side` white square at (x, y) (side 0: none).
    const KZ_VIDEO_FRAME_T *with(uint32_t x, uint32_t y, uint32_t side)
    {
        memset(px.data(), 128, size_t(w) * h);
        for (uint32_t r = y; r < y + side && r < h; ++r)
            memset(px.data() + size_t(r) * w + x, 250, std::min(side, w - x));
        ++f.u64SeqNum;
        return &f;
    }
};

class MoveDetect : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_ives_testing_close_all();
        ASSERT_EQ(AddMVCSink("MsgSendIPCMsg", onIpc, nullptr), 0);
        g_events = 0;
        g_movedetect = 0;
    }
    void TearDown() override
    {
        for (int c = 0; c < MD_CAM_COUNT; ++c)
            IVES_MD_UNINIT(c);
        EXPECT_EQ(kz_ives_testing_open_channels(), 0);
        DelMVCSink("MsgSendIPCMsg", onIpc, nullptr);
        kz_ives_testing_close_all();
    }
};

TEST_F(MoveDetect, AreasAreScaledToTheReferenceAndBlockGrid)
{
    struct Case {
        uint32_t refW, refH, x, y, w, h, picW, picH;
        int ok;
        uint32_t ex, ey, ew, eh, trigger;
    };
    const Case cases[] = {
        // The whole 960 x 540 picture: 30 x 16 blocks, 5 % of them.
        {960, 540, 0, 0, 960, 540, 960, 540, 1, 0, 0, 960, 512, 24},
        // A 1920 x 1080 picture's rectangle on a 960 x 540 reference: halves,
        // x and y even, sizes whole blocks.
        {960, 540, 101, 51, 333, 200, 1920, 1080, 1, 50, 24, 160, 96, 0},
        // Picture size 0: the rectangle as given.
        {640, 360, 7, 9, 640, 320, 0, 0, 1, 6, 8, 640, 320, 10},
        {1920, 1080, 0, 0, 1920, 1080, 1920, 1080, 1, 0, 0, 1920, 1056, 99},
        // Narrower or lower than one block: refused.
        {960, 540, 0, 0, 31, 540, 960, 540, 0, 0, 0, 0, 0, 0},
        {960, 540, 0, 0, 960, 60, 1920, 1080, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        ASSERT_EQ(IVES_MD_INIT(0, c.refW, c.refH), 0);
        kztest::LogCapture log;
        const int id = IVES_MD_ADD_AREA(0, c.x, c.y, c.w, c.h, c.picW, c.picH);
        if (!c.ok) {
            EXPECT_EQ(id, -1);
            EXPECT_TRUE(log.contains("invalid area ["));
            EXPECT_EQ(kz_ives_testing_open_channels(), 0);
            continue;
        }
        ASSERT_EQ(id, 0);
        KZ_IVES_MD_CHN_ATTR_T a;
        ASSERT_EQ(kz_ives_testing_channel(0, &a), 1);
        EXPECT_EQ(a.u32X, c.ex);
        EXPECT_EQ(a.u32Y, c.ey);
        EXPECT_EQ(a.u32Width, c.ew);
        EXPECT_EQ(a.u32Height, c.eh);
        EXPECT_EQ(a.u32TriggerCnt, c.trigger);
        EXPECT_EQ(a.stMbSize.u32Width, 32u);
        EXPECT_EQ(a.stMbSize.u32Height, 32u);
        EXPECT_EQ(a.u16ThrdY, 20);
        EXPECT_EQ(a.bInUse, 1);
        EXPECT_EQ(a.nMDCam, 0);
        EXPECT_EQ(IVES_MD_UNINIT(0), 0);
    }
    EXPECT_EQ(IVES_MD_INIT(3, 960, 540), -1);
    EXPECT_EQ(IVES_MD_UNINIT(-1), -1);
}

TEST_F(MoveDetect, DuplicatesFullTableAndRemoval)
{
    ASSERT_EQ(IVES_MD_INIT(0, 960, 540), 0);
    kztest::LogCapture log;
    ASSERT_EQ(IVES_MD_ADD_AREA(0, 0, 0, 320, 256, 960, 540), 0);
    EXPECT_EQ(IVES_MD_ADD_AREA(0, 0, 0, 320, 256, 960, 540), 0);
    EXPECT_TRUE(log.contains("area [0, 0, 320, 256] already exists, id: 0"));
    EXPECT_EQ(kz_ives_testing_open_channels(), 1);
    for (int i = 1; i < MD_AREA_COUNT; ++i)
        ASSERT_EQ(IVES_MD_ADD_AREA(0, uint32_t(i) * 64, 0, 64, 64, 960, 540), i);
    EXPECT_EQ(kz_ives_testing_open_channels(), 8);
    // A ninth area has no place: refused, no channel opened.
    EXPECT_EQ(IVES_MD_ADD_AREA(0, 0, 256, 64, 64, 960, 540), -1);
    EXPECT_EQ(kz_ives_testing_open_channels(), 8);

    EXPECT_EQ(IVES_MD_REMOVE_AREA(9), 0);
    EXPECT_TRUE(log.contains("Area 9 not exist!"));
    EXPECT_EQ(IVES_MD_REMOVE_AREA(-2), 0);
    EXPECT_TRUE(log.contains("invalid area id -2"));
    // A channel the engine will not destroy keeps its area.
    kz_ives_testing_fail_chn("KZ_IVES_MD_DestoryChn", 3, int32_t(KZ_ERR_IVES_UNEXIST), 1);
    EXPECT_EQ(IVES_MD_REMOVE_AREA(3), 0);
    EXPECT_TRUE(log.contains("destory MD channel 3 fail, ret = 0x801c000b"));
    EXPECT_EQ(IVES_MD_REMOVE_AREA(3), 1);
    EXPECT_EQ(IVES_MD_REMOVE_AREA(3), 0);
    EXPECT_EQ(kz_ives_testing_open_channels(), 7);
    // The freed place takes the next area.
    EXPECT_EQ(IVES_MD_ADD_AREA(0, 0, 256, 64, 64, 960, 540), 3);
    // A channel the engine refuses: no area.
    ASSERT_EQ(IVES_MD_REMOVE_AREA(5), 1);
    kz_ives_testing_fail_chn("KZ_IVES_MD_CreateChn", -1, int32_t(KZ_ERR_IVES_NOMEM), 1);
    EXPECT_EQ(IVES_MD_ADD_AREA(0, 0, 320, 64, 64, 960, 540), -1);
    EXPECT_TRUE(log.contains("Create MD channel 5 fail, ret = 0x801c000c"));
    // Uninitialising gives every channel still open back.
    EXPECT_EQ(IVES_MD_UNINIT(0), 0);
    EXPECT_EQ(kz_ives_testing_open_channels(), 0);
    EXPECT_EQ(IVES_MD_REMOVE_AREA(0), 0);
}

TEST_F(MoveDetect, OnlyTheSecondRisingEdgeSendsTheEvent)
{
    ASSERT_EQ(IVES_MD_INIT(0, 960, 540), 0);
    ASSERT_EQ(IVES_MD_ADD_AREA(0, 0, 0, 960, 540, 960, 540), 0);
    Picture pic(960, 540);
    const int32_t cam = 0;
    MediaFrame mf;
    memset(&mf, 0, sizeof mf);
    auto feed = [&](uint32_t x, uint32_t y, uint32_t side) {
        mf.desc.stVFrame = *pic.with(x, y, side);
        EXPECT_EQ(SendMF2MD(&mf, const_cast<int32_t *>(&cam)), 0);
        return IVES_MD_PROCESS_FRAME(1, &mf.desc.stVFrame) != nullptr; // another camera: no area runs
    };
    // A 256 x 256 square covers 64 blocks, the trigger is 24.
    struct Step {
        uint32_t x, y, side;
        uint8_t armed;
        int events;
    };
    const Step steps[] = {
        {0, 0, 0, 0, 0},     // first picture: nothing to compare with
        {0, 0, 0, 0, 0},     // still
        {64, 64, 256, 1, 0}, // motion starts: only arms
        {192, 64, 256, 1, 0}, // moving on: no new edge
        {192, 64, 256, 1, 0}, // still: motion ends
        {512, 128, 256, 1, 1}, // starts again: the event
        {640, 128, 256, 1, 1}, // stays
        {640, 128, 256, 1, 1}, // ends
        {0, 0, 256, 1, 2},   // and starts again
        {0, 0, 0, 1, 2},     // gone (the square's old place changes)
        {0, 0, 0, 1, 2},
        {600, 300, 16, 1, 2}, // a block too small to count
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step &s = steps[i];
        feed(s.x, s.y, s.side);
        EXPECT_EQ(g_movedetect, s.armed) << "step " << i;
        EXPECT_EQ(g_events.load(), s.events) << "step " << i;
    }
    EXPECT_EQ(SendMF2MD(nullptr, const_cast<int32_t *>(&cam)), 0);
    EXPECT_EQ(IVES_MD_PROCESS_FRAME(0, nullptr), nullptr);
}

TEST_F(MoveDetect, AnEngineErrorInOneAreaLeavesTheOthersRunning)
{
    ASSERT_EQ(IVES_MD_INIT(0, 960, 540), 0);
    ASSERT_EQ(IVES_MD_ADD_AREA(0, 0, 0, 480, 512, 960, 540), 0);
    ASSERT_EQ(IVES_MD_ADD_AREA(0, 480, 0, 480, 512, 960, 540), 1);
    kz_ives_testing_fail_chn("KZ_IVES_MD_Process", 0, int32_t(KZ_ERR_IVES_ILLEGAL_PARAM), 1000);
    g_movedetect = 1; // armed already: the first edge sends
    Picture pic(960, 540);
    kztest::LogCapture log;
    const uint8_t *r = IVES_MD_PROCESS_FRAME(0, pic.with(0, 0, 0));
    ASSERT_NE(r, nullptr);
    // Motion in both halves: only the right one can see it.
    r = IVES_MD_PROCESS_FRAME(0, pic.with(352, 128, 256));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(g_events.load(), 1);
    EXPECT_TRUE(log.contains("MD process area 0 fail, ret = 0x801c0003"));
    // A picture too small for the areas is refused by the engine for each.
    Picture small(320, 180);
    r = IVES_MD_PROCESS_FRAME(0, small.with(0, 0, 0));
    EXPECT_TRUE(log.contains("MD process area 1 fail"));
}

TEST_F(MoveDetect, AnAreaWithoutChannelIsRetriedOnEveryPicture)
{
    // Added to an uninitialised camera with no picture size: no channel yet.
    ASSERT_EQ(IVES_MD_ADD_AREA(2, 0, 0, 320, 320, 0, 0), 0);
    EXPECT_EQ(kz_ives_testing_open_channels(), 0);
    kz_ives_testing_fail_chn("KZ_IVES_MD_CreateChn", 0, int32_t(KZ_ERR_IVES_NOMEM), 2);
    Picture pic(640, 360);
    kztest::LogCapture log;
    IVES_MD_PROCESS_FRAME(2, pic.with(0, 0, 0));
    IVES_MD_PROCESS_FRAME(2, pic.with(0, 0, 0));
    EXPECT_EQ(log.count("Create MD channel 0 fail"), 2);
    EXPECT_EQ(kz_ives_testing_open_channels(), 0);
    IVES_MD_PROCESS_FRAME(2, pic.with(0, 0, 0));
    EXPECT_EQ(kz_ives_testing_open_channels(), 1);
    EXPECT_EQ(IVES_MD_REMOVE_AREA(0), 1);
    EXPECT_EQ(kz_ives_testing_open_channels(), 0);
}

} // namespace
