// Record time sync: periods of the recording duration plus 45 ms.
#include <gtest/gtest.h>

#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_test.h"
#include "kz_timesync.h"

namespace {

struct TimeSync : ::testing::Test {
    void SetUp() override
    {
        ResetMediaCfg();
        InitTimeSync();
        // Platform time moves only when a test moves it.
        kz_clock_set_manual(0);
    }
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
        UnInitTimeSync();
    }
    // Moves the clock on until `ms` of platform time have passed since `from`.
    static void until(uint64_t from, uint64_t ms)
    {
        uint64_t now = GetClockTime();
        if (now < from + ms)
            kz_clock_advance_us((from + ms - now) * 1000);
    }
};

TEST_F(TimeSync, PeriodsAdvanceOneAtATime)
{
    ASSERT_EQ(GetCurRecTime(), 60000u);
    kztest::LogCapture log;
    ResetSync();
    EXPECT_EQ(GetRecCount(), 0u);
    // taken after the call that sets the time base, so that the base is never later
    const uint64_t base = GetClockTime();
    EXPECT_TRUE(log.contains("[RS] TimeBase is zero, change to:"));
    until(base, 57000);
    EXPECT_EQ(GetRecCount(), 0u);
    until(base, 60045 + 5);
    EXPECT_EQ(GetRecCount(), 1u);
    EXPECT_TRUE(log.contains("[RS] Timeout, switch to next file:"));
    // Three more periods of silence: one step per call while the calls lag behind.
    until(base, 4 * 60045 + 5);
    EXPECT_EQ(GetRecCount(), 2u);
    EXPECT_EQ(GetRecCount(), 3u);
    EXPECT_EQ(GetRecCount(), 4u);
    EXPECT_EQ(GetRecCount(), 4u);
}

TEST_F(TimeSync, SyncStartsNextPeriodNowAndResetStartsAgain)
{
    SetCurRecTime(3);
    ResetSync();
    EXPECT_EQ(GetRecCount(), 0u);
    SyncRecTime();
    const uint64_t base = GetClockTime();
    EXPECT_EQ(GetRecCount(), 1u);
    until(base, 3045 - 400);
    EXPECT_EQ(GetRecCount(), 1u);
    until(base, 3045 + 5);
    EXPECT_EQ(GetRecCount(), 2u);
    ResetSync();
    EXPECT_EQ(GetRecCount(), 0u);
}

} // namespace
