// The motion-detection channels reach the kernel's channel list: created
// and destroyed channels show in "/proc/kz_proc/ives" under the root.
#include "kz_ives.h"
#include "kz_osal_user.h"
#include "kz_test.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(IvesStandIn, ChannelsShowInTheKernelsProcFile)
{
    kztest::TempRoot root;
    ASSERT_EQ(KZ_IVES_Init(), 0);
    KZ_IVES_MD_CHN_ATTR_T a = {};
    a.s32Chn = -1; // as the recorder's records: the engine channel is the call's
    a.stMbSize = {16, 16};
    a.u32X = 32;
    a.u32Y = 48;
    a.u32Width = 320;
    a.u32Height = 160;
    a.u16ThrdY = 0x0123; // the kernel's record keeps the low byte
    a.u32TriggerCnt = 5;
    ASSERT_EQ(KZ_IVES_MD_CreateChn(1, &a), 0);
    a.u32X = 0;
    ASSERT_EQ(KZ_IVES_MD_CreateChn(0, &a), 0);
    const std::string row1 = " 1\t 0\t16x16\t[x:  32,y:  48,w: 320,h: 160]\t 35\n";
    const std::string row0 = " 0\t 0\t16x16\t[x:   0,y:  48,w: 320,h: 160]\t 35\n";
    std::string text = root.read("/proc/kz_proc/ives");
    EXPECT_NE(text.find(row1 + row0), std::string::npos) << text;
    ASSERT_EQ(KZ_IVES_MD_DestoryChn(1), 0);
    text = root.read("/proc/kz_proc/ives");
    EXPECT_EQ(text.find(row1), std::string::npos);
    EXPECT_NE(text.find(row0), std::string::npos);
    ASSERT_EQ(KZ_IVES_MD_DestoryChn(0), 0);
    EXPECT_NE(root.read("/proc/kz_proc/ives").find("MD CHN ATTR"), std::string::npos);
    KZ_IVES_DeInit();
}

} // namespace
