// kz_ddr_retention against the board's windows: the snapshot in the save
// area, the routine and the two words in its slot, a failed mapping that
// writes nothing; and the routine's enter path run in user space over the
// windows mapped at its register base.
#include "kz_board_regs.h"
#include "kz_ddr_retention.h"
#include "kz_osal_user.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

uint32_t reg(uint32_t phys)
{
    uint32_t v = 0;
    EXPECT_EQ(kz_osal_user_reg_read(phys, &v), 0) << std::hex << phys;
    return v;
}

class DdrRetention : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_osal_user_board_reset();
        kz_osal_user_inject_clear();
        kz_ddr_retention_load();
    }
    void TearDown() override { kz_osal_user_inject_clear(); }
};

TEST_F(DdrRetention, LoadWritesTheSnapshotTheRoutineAndTheTwoWords)
{
    ASSERT_EQ(kz_osal_user_reg_write(DDR_WORD_A_REG, 0x1234ABCD), 0);
    ASSERT_EQ(kz_osal_user_reg_write(DDR_WORD_B_REG, 0x00C0FFEE), 0);
    ASSERT_EQ(ddr_power_prepare(), 0);
    EXPECT_EQ(phy_bk_flag, 0);
    EXPECT_EQ(reg(0x5000), 377u);
    EXPECT_EQ(reg(0x6000), 1369u);
    EXPECT_EQ(reg(0x9000), 685u);
    // Entry 0 fixed, then the controller's registers in list order.
    EXPECT_EQ(reg(0x5004), DDR_CTL_ENTRY0);
    EXPECT_EQ(reg(0x5008), KZ_BOARD_DDR_PATTERN | 0x004u);
    EXPECT_EQ(reg(0x5004 + 4 * 230), KZ_BOARD_DDR_PATTERN | 0x398u);
    EXPECT_EQ(reg(0x5004 + 4 * 231), KZ_BOARD_DDR_PATTERN | 0x3F4u); // 0x53A0: the second run
    EXPECT_EQ(reg(0x5004 + 4 * 376), KZ_BOARD_DDR_PATTERN | 0x638u);
    for (uint32_t i = 0; i < 1369; i += 97)
        EXPECT_EQ(reg(0x6004 + 4 * i), KZ_BOARD_DDR_PATTERN | (0x2000u + 4 * i));
    // The six PHY runs, where the routine reads each back from.
    const struct {
        uint32_t save, phy;
        unsigned n;
    } runs[] = {{0x9004, 0x4000, 132}, {0x9214, 0x4400, 132}, {0x9424, 0x4800, 132},
                {0x9634, 0x4C00, 132}, {0x9844, 0x5000, 69},  {0x9958, 0x5400, 88}};
    for (const auto &r : runs) {
        EXPECT_EQ(reg(r.save), KZ_BOARD_DDR_PATTERN | r.phy);
        EXPECT_EQ(reg(r.save + 4 * (r.n - 1)), KZ_BOARD_DDR_PATTERN | (r.phy + 4 * (r.n - 1)));
    }
    EXPECT_EQ(reg(0x9004 + 4 * 684), KZ_BOARD_DDR_PATTERN | 0x555Cu);
    EXPECT_EQ(reg(DDR_SLOT_WORD_A), 0x1234ABCDu);
    EXPECT_EQ(reg(DDR_SLOT_WORD_B), 0x00C0FFEEu);
    unsigned long len = 0;
    const uint8_t *code = static_cast<const uint8_t *>(ddr_power_handle_code(&len));
    ASSERT_GT(len, 16u);
    ASSERT_LE(len, DDR_SLOT_CODE_MAX);
    const uint8_t *slot = static_cast<const uint8_t *>(kz_osal_user_phys(DDR_SLOT_CODE, len));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(memcmp(slot, code, len), 0);

    // A second load takes no new snapshot: the tables are the first load's.
    ASSERT_EQ(kz_osal_user_reg_write(DDR_CTL_BASE + 4, 0x77), 0);
    ASSERT_EQ(kz_osal_user_reg_write(0x5008, 0), 0);
    ASSERT_EQ(ddr_power_prepare(), 0);
    EXPECT_EQ(reg(0x5008), KZ_BOARD_DDR_PATTERN | 0x004u);
}

TEST_F(DdrRetention, AMappingThatFailsWritesNothing)
{
    for (const char *point : {"ioremap:0x00100000", "ioremap:0x00005000", "ioremap:0x0000aff0", "ioremap:0x022100c8",
                              "ioremap:0x0021000c"}) {
        SCOPED_TRACE(point);
        kz_osal_user_board_reset();
        kz_ddr_retention_load();
        kz_osal_user_inject(point);
        EXPECT_EQ(ddr_power_prepare(), -12);
        kz_osal_user_inject_clear();
        EXPECT_EQ(phy_bk_flag, 1);
        for (uint32_t a : {0x5000u, 0x5004u, 0x6000u, 0x9000u, DDR_SLOT_WORD_A, DDR_SLOT_CODE})
            EXPECT_EQ(reg(a), 0u) << std::hex << a;
    }
    // The snapshot is taken by the next load that can map everything.
    EXPECT_EQ(ddr_power_prepare(), 0);
    EXPECT_EQ(reg(0x5000), 377u);
}

// The windows the routine reaches, mapped at its register base.
class RoutineWindows {
public:
    RoutineWindows()
    {
        const uint32_t blocks[] = KZ_BOARD_DDR_BLOCKS;
        add(KZ_BOARD_OCM_BASE, KZ_BOARD_OCM_SIZE);
        add(KZ_BOARD_DDRC_BASE, KZ_BOARD_DDRC_SIZE);
        for (uint32_t b : blocks)
            add(b, 0x1000);
        add(0x02220000u, 0x1000);
    }
    ~RoutineWindows()
    {
        for (auto &m : maps_)
            munmap(m.first, m.second);
    }
    bool ok() const { return ok_; }
    static volatile uint32_t &at(uint32_t phys)
    {
        return *reinterpret_cast<volatile uint32_t *>(KZ_DDR_IO_BASE + (unsigned long)phys);
    }

private:
    void add(uint32_t phys, size_t len)
    {
        void *want = reinterpret_cast<void *>(KZ_DDR_IO_BASE + (unsigned long)phys);
        void *p = mmap(want, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != want) {
            ok_ = false;
            if (p != MAP_FAILED)
                munmap(p, len);
            return;
        }
        maps_.push_back({p, len});
    }
    bool ok_ = true;
    std::vector<std::pair<void *, size_t>> maps_;
};

TEST(DdrRoutine, EnterPathWritesItsRegisters)
{
    RoutineWindows w;
    ASSERT_TRUE(w.ok());
    // The status bits it waits for, answered before it looks.
    RoutineWindows::at(0x00210034) = 0x9F;
    RoutineWindows::at(0x0024006C) = 0xF;
    RoutineWindows::at(0x00240000) = 0x100;
    ddr_power_handle(1);
    EXPECT_EQ(RoutineWindows::at(0x00210128), 0xFFu);
    EXPECT_EQ(RoutineWindows::at(0x00210118), 1u);
    EXPECT_EQ(RoutineWindows::at(0x02100064), 0x20u);
    EXPECT_EQ(RoutineWindows::at(0x022201F4), 1u);
    EXPECT_EQ(RoutineWindows::at(0x00240000), 6u); // bit 2 set, then 6 written
    EXPECT_EQ(RoutineWindows::at(0x00240004), 0x53u);
    // Nothing of the leave path.
    EXPECT_EQ(RoutineWindows::at(0x0210001C), 0u);
    EXPECT_EQ(RoutineWindows::at(0x01920058), 0u);
}

} // namespace
