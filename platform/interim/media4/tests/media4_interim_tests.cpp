// The stand-ins keep the results their callers rely on: objects made on
// request and refused when a test says so, a rear camera that never
// connects.
#include <gtest/gtest.h>

#include "kz_extcam.h"
#include "kz_media4_testing.h"
#include "kz_playback.h"
#include "kz_test.h"

namespace {

class Media4Test : public ::testing::Test {
protected:
    void SetUp() override { KZMedia4Reset(); }
    void TearDown() override { KZMedia4Reset(); }
};

// Neither stand-in looks into the display it is given; any pointer will do.
TVOObjt *const kDisplay = reinterpret_cast<TVOObjt *>(uintptr_t{0x1000});

TEST_F(Media4Test, ObjectsAreMadeOnRequestAndRefusedWhenAsked)
{
    TKZPlayback *pb = InitPlayback(kDisplay);
    ASSERT_NE(pb, nullptr);
    TKZExtCam *rear = CreateRearCam(1, nullptr);
    ASSERT_NE(rear, nullptr);
    KZMedia4Stats st{};
    KZMedia4GetStats(&st);
    EXPECT_EQ(st.nLive[KZ_M4_PLAYBACK], 1);
    EXPECT_EQ(st.nLive[KZ_M4_REARCAM], 1);

    // The rear camera never connects: nothing to record or preview.
    EXPECT_EQ(GetRearCamInfo(), 0);
    EXPECT_EQ(StartPrevEx(rear, kDisplay), 0);
    EXPECT_EQ(GetUrgentVideoEx(rear), 0);
    EXPECT_EQ(IsEventTapeEx(rear), 0);

    DestroyRearCam(rear);
    DeinitPlayback(pb);
    KZMedia4GetStats(&st);
    for (int i = 0; i < KZ_M4_COUNT; i++)
        EXPECT_EQ(st.nLive[i], 0) << i;

    kztest::LogCapture log;
    struct {
        KZMedia4Obj obj;
        const char *text;
    } fails[] = {
        {KZ_M4_PLAYBACK, "Create player fail."},
        {KZ_M4_REARCAM, "Create rear camera, malloc fail."},
    };
    for (auto &f : fails)
        KZMedia4SetFail(f.obj, 1);
    EXPECT_EQ(InitPlayback(nullptr), nullptr);
    EXPECT_EQ(CreateRearCam(1, nullptr), nullptr);
    for (auto &f : fails)
        EXPECT_TRUE(log.contains(f.text)) << f.text;
    EXPECT_EQ(KZObjtOutstanding(), 0);
}

TEST_F(Media4Test, WrongHandlesAreRefused)
{
    kztest::LogCapture log;
    TKZPlayback *pb = InitPlayback(kDisplay);
    ASSERT_NE(pb, nullptr);
    // A playback handle given where a rear camera is expected.
    EXPECT_EQ(IsEventTapeEx(reinterpret_cast<TKZExtCam *>(pb)), 0);
    EXPECT_TRUE(log.contains("Object " ) && log.contains("is not type: TKZExtCam."));
    DeinitPlayback(pb);
}

} // namespace
