// Frame monitors and the frame-size monitor.

#include <gtest/gtest.h>

#include <chrono>

#include "kz_common.h"
#include "kz_frmmon.h"
#include "kz_test.h"

namespace {

TEST(FrameMonitor, WarningOnFirstOfEvery301OutOfRangeUpdates)
{
    kztest::LogCapture log;
    TFrmMonitor *m = CreateFrmMonitor(4, "camera");
    ASSERT_NE(nullptr, m);
    for (int i = 0; i < 3; i++)
        UpdateFrame(m, +1);
    EXPECT_EQ(0, log.count("Cached object out of range"));
    UpdateFrame(m, +1); // 4 of 4 out
    EXPECT_EQ(1, log.count("WARNING: camera Cached object out of range: 4 / 4.."));
    EXPECT_TRUE(log.contains("[FrameCheck]"));
    // 300 further out-of-range updates stay quiet.
    for (int i = 0; i < 150; i++) {
        UpdateFrame(m, +1);
        UpdateFrame(m, -1);
    }
    EXPECT_EQ(1, log.count("Cached object out of range"));
    UpdateFrame(m, -1); // back to 3: inside the range, counts nothing
    EXPECT_EQ(1, log.count("Cached object out of range"));
    UpdateFrame(m, +1); // the 301st further out-of-range update
    EXPECT_EQ(2, log.count("WARNING: camera Cached object out of range: 4 / 4.."));
    EXPECT_EQ(4, GetFrmMonitorCount(m));
    DestroyFrmMonitor(m);
}

TEST(FrameMonitor, NegativeCountLimitDefaultAndNameCut)
{
    kztest::LogCapture log;
    TFrmMonitor *m = CreateFrmMonitor(0, "a-name-longer-than-sixteen");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(FRM_MON_DEF_LIMIT, GetFrmMonitorLimit(m));
    UpdateFrame(m, -1); // a frame given back twice
    EXPECT_TRUE(log.contains("WARNING: a-name-longer-t Cached object out of range: -1 / 10.."));
    DestroyFrmMonitor(m);

    int before = KZObjtOutstanding();
    UpdateFrame(nullptr, 1);
    DestroyFrmMonitor(nullptr);
    EXPECT_EQ(2, log.count("Object (nil) is not type: TFrmMonitor."));
    EXPECT_EQ(before, KZObjtOutstanding());
}

TEST(FrameSizeMonitor, OffDoesNothingOnMovesFilesToTheCardRoot)
{
    kztest::TempRoot root;
    kztest::LogCapture log;
    root.write("/mnt/sd/Normal/big.mp4", "data");
    FSMonitor_BackFile("/mnt/sd/Normal/big.mp4");
    FSMonitor_DumpVenc();
    EXPECT_FALSE(log.contains("push:"));

    ASSERT_EQ(1, FSMonitor_StartTrd());
    EXPECT_TRUE(log.contains("Start thread frame size monitor."));
    EXPECT_EQ(1, FSMonitor_StartTrd());
    EXPECT_TRUE(log.contains("Repeat start frame size monitor."));

    FSMonitor_DumpVenc();
    FSMonitor_BackFile("/mnt/sd/Normal/big.mp4");
    EXPECT_TRUE(log.contains("push: /mnt/sd/Normal/big.mp4 to list back."));
    ASSERT_TRUE(log.waitFor("backup file: /mnt/sd/Normal/big.mp4.", 3000));
    ASSERT_TRUE(kztest::waitUntil([&] { return root.exists("/mnt/sd/big.mp4"); }, 3000));
    EXPECT_FALSE(root.exists("/mnt/sd/Normal/big.mp4"));

    // A missing file is logged and the next one is taken.
    FSMonitor_BackFile("/mnt/sd/Normal/gone.mp4");
    EXPECT_TRUE(log.waitFor("backup file: /mnt/sd/Normal/gone.mp4 fail", 3000));
    // Relative or over-long paths are refused.
    FSMonitor_BackFile("-rf");
    FSMonitor_BackFile(std::string(200, '/').c_str());
    EXPECT_EQ(2, log.count("backup file refused"));

    // Stopping while the thread waits on an empty list (it waits with no
    // time-out) wakes and ends it.
    testing::internal::CaptureStdout();
    FSMonitor_StopTrd();
    EXPECT_EQ("Stop thread check.\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(log.contains("Dead check thread will exit: "));
    FSMonitor_BackFile("/mnt/sd/Normal/big.mp4");
    EXPECT_EQ(2, log.count("push:"));
}

} // namespace
