// The stand-ins keep the results their callers rely on: objects made on
// request and refused when a test says so, a rear camera that never
// connects, sinks that keep no frame.
#include <gtest/gtest.h>

#include "kz_adas.h"
#include "kz_display.h"
#include "kz_extcam.h"
#include "kz_media4_testing.h"
#include "kz_movedetect.h"
#include "kz_test.h"

namespace {

class Media4Test : public ::testing::Test {
protected:
    void SetUp() override { KZMedia4Reset(); }
    void TearDown() override { KZMedia4Reset(); }
};

TEST_F(Media4Test, ObjectsAreMadeOnRequestAndRefusedWhenAsked)
{
    TVOObjt *vo = InitDisplay();
    ASSERT_NE(vo, nullptr);
    TKZExtCam *rear = CreateRearCam(1, nullptr);
    ASSERT_NE(rear, nullptr);
    KZMedia4Stats st{};
    KZMedia4GetStats(&st);
    EXPECT_EQ(st.nLive[KZ_M4_DISPLAY], 1);
    EXPECT_EQ(st.nLive[KZ_M4_REARCAM], 1);

    // The rear camera never connects: nothing to record or preview.
    EXPECT_EQ(GetRearCamInfo(), 0);
    EXPECT_EQ(StartPrevEx(rear, vo), 0);
    EXPECT_EQ(GetUrgentVideoEx(rear), 0);
    EXPECT_EQ(IsEventTapeEx(rear), 0);

    DestroyRearCam(rear);
    DeinitDisplay(vo);
    KZMedia4GetStats(&st);
    for (int i = KZ_M4_DISPLAY; i <= KZ_M4_REARCAM; i++)
        EXPECT_EQ(st.nLive[i], 0) << i;

    kztest::LogCapture log;
    struct {
        KZMedia4Obj obj;
        const char *text;
    } fails[] = {
        {KZ_M4_DISPLAY, "Create display object fail."},
        {KZ_M4_REARCAM, "Create rear camera, malloc fail."},
        {KZ_M4_ADAS, "Create Adas run thread failed"},
    };
    for (auto &f : fails)
        KZMedia4SetFail(f.obj, 1);
    EXPECT_EQ(InitDisplay(), nullptr);
    EXPECT_EQ(CreateRearCam(1, nullptr), nullptr);
    EXPECT_EQ(ADAS_StartRun(), -1);
    EXPECT_EQ(IVES_MD_INIT(0, 640, 360), 0) << "only the asked creation fails";
    EXPECT_EQ(IVES_MD_UNINIT(0), 0);
    for (auto &f : fails)
        EXPECT_TRUE(log.contains(f.text)) << f.text;
    EXPECT_EQ(KZObjtOutstanding(), 0);
}

TEST_F(Media4Test, WrongHandlesAreRefused)
{
    kztest::LogCapture log;
    TVOObjt *vo = InitDisplay();
    ASSERT_NE(vo, nullptr);
    // A display handle given where a rear camera is expected.
    EXPECT_EQ(IsEventTapeEx(reinterpret_cast<TKZExtCam *>(vo)), 0);
    EXPECT_TRUE(log.contains("Object " ) && log.contains("is not type: TKZExtCam."));
    DeinitDisplay(vo);
}

TEST_F(Media4Test, MotionSinkReadsItsCameraIdAndKeepsNoFrame)
{
    ASSERT_EQ(IVES_MD_INIT(0, 640, 360), 0);
    EXPECT_EQ(IVES_MD_INIT(3, 640, 360), -1);
    int area = IVES_MD_ADD_AREA(0, 0, 0, 640, 360, 640, 360);
    EXPECT_EQ(area, 0);
    MediaFrame mf{};
    int32_t cam = 2;
    EXPECT_EQ(SendMF2MD(&mf, &cam), 0);
    KZMedia4Stats st{};
    KZMedia4GetStats(&st);
    EXPECT_EQ(st.u64MDFrames, 1u);
    EXPECT_EQ(st.nMDLastCam, 2);
    EXPECT_EQ(st.nMDAreas, 1);
    EXPECT_EQ(IVES_MD_REMOVE_AREA(area), 1);
    EXPECT_EQ(IVES_MD_REMOVE_AREA(area), 0);
    EXPECT_EQ(IVES_MD_UNINIT(0), 0);

    TVOObjt *vo = InitDisplay();
    ASSERT_NE(vo, nullptr);
    EXPECT_EQ(SendMF2Display(&mf, vo), 0);
    EXPECT_EQ(SendMF2ADAS(&mf, nullptr), 0);
    kztest::LogCapture log;
    SetDispFilter(vo, -1);
    EXPECT_TRUE(log.contains("Set same display filter: -1."));
    DeinitDisplay(vo);
}

TEST_F(Media4Test, AdasSwitches)
{
    ASSERT_EQ(ADAS_StartRun(), 0);
    EXPECT_EQ(ADAS_IsOpen(), 0);
    ADAS_SetFCWOpen(7);
    EXPECT_EQ(ADAS_IsOpen(), 1);
    ADAS_SetFCWOpen(0);
    EXPECT_EQ(ADAS_IsOpen(), 0);
    ADAS_StopRun();
    KZMedia4Stats st{};
    KZMedia4GetStats(&st);
    EXPECT_EQ(st.nLive[KZ_M4_ADAS], 0);
}

} // namespace
