// The NPU instruction parameter database: the default grid, its fitting to
// a frame size and the partition origins.
#include <gtest/gtest.h>

#include "kz_instract_pdb.h"

namespace {

// Brings up the database and one record for NPU 0; the tests start from the grid that is in place
// after create and prepare. The pointer rec refers to the live record, so what a test writes
// through it is what the next call works on.
class Instract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
    }
    void TearDown() override {
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
    }
    InstractPipeParam *rec = nullptr;
};

TEST_F(Instract, DefaultGridAndItsOrigins) {
    const InstractItpType &t = rec->itp_type[0];
    ASSERT_EQ(t.h_partion_num, 4);
    ASSERT_EQ(t.v_partion_num, 1);
    // Neighbouring partitions overlap by 32 pixels on each side, so an origin is the previous
    // origin plus the previous width minus 64: 0 + 704 - 64 = 640, then 640 + 736 - 64 = 1312.
    // Without their padding the four partitions add up to 4 * 672 = 2688.
    const uint32_t x[] = {0, 640, 1312, 1984}, width[] = {704, 736, 736, 704};
    uint32_t own = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t at[2] = {9, 9};
        ASSERT_EQ(kz_instract_pdb_npu_partition_calc(0, k, at), 0u);
        EXPECT_EQ(at[0], x[k]) << k;
        EXPECT_EQ(at[1], 0u);
        const InstractPartition &p = t.part[0][k];
        EXPECT_EQ(p.width, width[k]);
        EXPECT_EQ(p.height, 1520);
        EXPECT_EQ(p.slice_num, 1);
        EXPECT_EQ(p.slice[0].slice_height, 8191);
        own += p.width - p.padding[2] - p.padding[3];
    }
    EXPECT_EQ(own, 2688u);
}

TEST_F(Instract, FrameSizeAndAGridOfTwoRows) {
    ASSERT_EQ(kz_instract_pdb_npu_update_partion_param(0, 1920, 1080), 0u);
    // Each column owns 1920 / 4 = 480 pixels. The outer ones add 32 for their single inner edge,
    // the middle ones 64 for two.
    const uint16_t want[] = {512, 544, 544, 512};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(rec->itp_type[0].part[0][c].width, want[c]);
        EXPECT_EQ(rec->itp_type[0].part[0][c].height, 1080);
    }
    // Index 5 of four columns and two rows: row 1, column 1.
    InstractItpType &t = rec->itp_type[0];
    // Builds a second row by hand from columns 0 and 1. Only column 1 gets the vertical overlap of
    // 16 on both sides, which is enough for index 5.
    t.v_partion_num = 2;
    t.part[1][0] = t.part[0][0];
    t.part[1][1] = t.part[0][1];
    t.part[0][1].padding[1] = 16;
    t.part[1][1].padding[0] = 16;
    uint32_t at[2];
    ASSERT_EQ(kz_instract_pdb_npu_partition_calc(0, 5, at), 0u);
    EXPECT_EQ(at[0], 512u - 32 - 32);
    EXPECT_EQ(at[1], 1080u - 16 - 16);
    // Only the default grid's shape is fitted.
    EXPECT_EQ(kz_instract_pdb_npu_update_partion_param(0, 1920, 1080), 0x80010180u);
}

TEST_F(Instract, MissingRecordsAndGrids) {
    uint32_t at[2];
    InstractPipeParam *p;
    EXPECT_EQ(kz_instract_pdb_npu_get_param(1, &p), 0x8001010Bu);
    EXPECT_EQ(kz_instract_pdb_npu_get_param(0, nullptr), 0x8001010Bu);
    EXPECT_EQ(kz_instract_pdb_npu_partition_calc(8, 0, at), 0x8001010Bu);
    EXPECT_EQ(kz_instract_pdb_npu_prepare(1), 0x8001010Bu);
    ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    // Reset leaves a record without columns, so an index cannot be split into row and column; the
    // call reports the same error as for a missing record.
    EXPECT_EQ(kz_instract_pdb_npu_partition_calc(0, 0, at), 0x8001010Bu); // no columns
}

} // namespace
