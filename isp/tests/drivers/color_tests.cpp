// The white-balance, gamma and colour space converter drivers against the
// simulated driver: the words of each init, setup and update in the pipe's
// effective ITP registers, computed by hand from the register layouts, and
// the refusals that write nothing.
#include "itp_block_fixture.h"
#include "kz_isp_drv_color.h"

namespace isptest {
namespace {

// Gives each test a driver handle, which the gamma calls need because they keep their state in one
// of its slots. The white balance and converter calls take just a pipe number.
class Color : public ItpBlocks {
protected:
    void SetUp() override {
        ItpBlocks::SetUp();
        ASSERT_EQ(kz_isp_driver_create(&h), 0u);
    }
    void TearDown() override {
        // The gamma state goes before the handle that holds its slot, and the base fixture comes
        // last. This also runs after tests that never set up gamma or have already released it,
        // and its result is not checked.
        kz_gamma_config_deinit(h, 0);
        kz_isp_driver_destroy(h);
        ItpBlocks::TearDown();
    }
    // Starts as null because TearDown still runs, and passes it on, when SetUp fails before the
    // handle is created.
    IspDrvHandle *h = nullptr;
};

// Two gains share a word, the second shifted up by 12: 0x400 << 12 | 0x5AB gives 0x4005AB at 0x14.
// In the control word, 0x6405 is the id 100 in bits 8 and up, pattern 2 shifted by one, and the
// enable bit.
TEST_F(Color, WhiteBalanceInitSetupAndUpdates) {
    ASSERT_EQ(kz_wbc_m0_init(0, 1), 0u);
    wbc_config c{};
    c.bayer = 2;
    c.clip_level = 0x12345;
    c.dgain = 0x1FF;
    c.offset_a = 0x40;
    c.offset_b = 0x10;
    c.gain_r = 0x5AB;
    c.gain_gr = 0x400;
    c.gain_b = 0x3CD;
    c.gain_gb = 0x401;
    ASSERT_EQ(kz_wbc_m0_config_setup(0, 1, &c), 0u);
    start();
    expectWords(0, ISP_WBC_BASE,
                {{0x00, 0x6405}, // enable, pattern 2, id 100
                 {0x04, 3},      {0x08, 0x40}, {0x0C, 0x10}, {0x10, 0x1FF}, {0x14, 0x4005AB},
                 {0x18, 0x4013CD}, {0x1C, 0x12345}, {0x28, 1}});
    // Gains in the order R, Gr, B, Gb, 12 bits each; the shadow id from R.
    wbc_gains g{0x1234, 0x100, 0x200, 0x300};
    ASSERT_EQ(kz_wbc_gain_update(0, 1, &g), 0u);
    ASSERT_EQ(kz_wbc_dgain_update(0, 1, 0xFFFF), 0u);
    frame();
    expectWords(0, ISP_WBC_BASE, {{0x00, 0x3405}, {0x14, 0x100234}, {0x18, 0x300200}, {0x10, 0xFFFF}});
}

TEST_F(Color, WhiteBalanceRefusesBeforeAnyWrite) {
    // 11 words run from 0x00 to 0x28, the last white balance register checked in the test above.
    const std::vector<uint32_t> before = block(ISP_WBC_BASE, 11);
    wbc_config c{};
    wbc_gains g{};
    struct Case {
        uint32_t got, want;
    } cases[] = {
        {kz_wbc_m0_init(0, 0), ISP_DRV_ERR_RANGE}, // instance 0: an IFE offset
        {kz_wbc_m0_init(8, 1), ISP_DRV_ERR_RANGE},
        {kz_wbc_m0_config_setup(0, 0, &c), ISP_DRV_ERR_RANGE},
        {kz_wbc_m0_config_setup(0, 1, nullptr), ISP_DRV_ERR_NULL},
        {kz_wbc_gain_update(0, 2, &g), ISP_DRV_ERR_RANGE},
        {kz_wbc_gain_update(0, 1, nullptr), ISP_DRV_ERR_NULL},
        {kz_wbc_dgain_update(0, 0, 1), ISP_DRV_ERR_RANGE},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.got, k.want);
    EXPECT_EQ(block(ISP_WBC_BASE, 11), before);
}

// The order matters: init stores the defaults in the handle's slot, setup reads them from there,
// and deinit empties the slot again.
TEST_F(Color, GammaDefaultsLutAndTheSetupBeforeInit) {
    gamma_config c{};
    c.seed_enable = 0;
    c.flag = 1;
    c.value14 = 0x3FFF;
    c.value10 = 0x155;
    // 65 entries go two to a word from 0x1C, the odd one high, so entries 62 and 63 share 0x98 and
    // entry 64 is alone at 0x9C. The last product, 64 * 256, would not fit in 14 bits; it is
    // replaced below.
    for (int i = 0; i < 65; ++i)
        c.lut[i] = static_cast<uint16_t>(i * 256);
    c.lut[0] = 0x3FFF;
    c.lut[1] = 0x0001;
    c.lut[64] = 0x7FFF; // 14 bits kept
    // Before its init the setup has no defaults: refused, nothing written.
    const std::vector<uint32_t> before = block(ISP_GAMMA_BASE, 40);
    EXPECT_EQ(kz_gamma_config_setup(h, 0, &c), ISP_DRV_ERR_NULL);
    EXPECT_EQ(block(ISP_GAMMA_BASE, 40), before);
    EXPECT_EQ(kz_gamma_config_init(nullptr, 0), ISP_DRV_ERR_NULL);
    EXPECT_EQ(kz_gamma_config_init(h, 8), ISP_DRV_ERR_RANGE);

    ASSERT_EQ(kz_gamma_config_init(h, 0), 0u);
    ASSERT_NE(h->slot[ISP_DRV_SLOT_GAMMA], nullptr);
    start();
    expectWords(0, ISP_GAMMA_BASE,
                {{0x00, 0}, {0x18, 3}, {0x0C, 0x502D51D9}, {0x08, 0x815080DF}, {0x14, 0x001600DE}, {0x10, 0x000B006F}});
    ASSERT_EQ(kz_gamma_config_setup(h, 0, &c), 0u);
    // A null record gives the same error code as a missing init, so the code alone does not tell
    // the two apart.
    EXPECT_EQ(kz_gamma_config_setup(h, 0, nullptr), ISP_DRV_ERR_NULL);
    frame();
    // The word at 0x04 packs three fields: 0x155 << 20 | 0x3FFF << 4 | 1 is 0x1553FFF1. The word
    // at 0x00 goes from 0 after the init to 1, while the one at 0x08 keeps its init value.
    expectWords(0, ISP_GAMMA_BASE,
                {{0x18, 1}, // dither from the defaults, the record's seed enable 0
                 {0x04, 0x1553FFF1},
                 {0x1C, 0x00013FFF},
                 {0x20, 0x03000200},
                 {0x98, (63u * 256) << 16 | 62u * 256},
                 {0x9C, 0x3FFF},
                 {0x00, 1},
                 {0x08, 0x815080DF}});
    EXPECT_EQ(kz_gamma_config_deinit(h, 0), 0u);
    EXPECT_EQ(h->slot[ISP_DRV_SLOT_GAMMA], nullptr);
    EXPECT_EQ(kz_gamma_config_deinit(h, 9), ISP_DRV_ERR_RANGE);
}

TEST_F(Color, Csc0MatrixOffsetsAndTaps) {
    ASSERT_EQ(csc0_init(0), 0u);
    csc0_config c{};
    const uint16_t off[6] = {64, 64, 64, 64, 0, 0};
    for (int i = 0; i < 6; ++i)
        c.offset[i] = off[i];
    // Three 10-bit coefficients share a word: 1 | 2 << 10 | 3 << 20 is 0x00300801 at 0x0C. The -1
    // set below fills the top field of the third word, giving 0x3FF02007.
    for (int i = 0; i < 9; ++i)
        c.matrix[i] = static_cast<uint16_t>(i + 1);
    c.matrix[8] = static_cast<uint16_t>(-1); // 10 bits: 0x3FF
    const uint8_t taps[7] = {1, 2, 3, 4, 5, 6, 0x7E};
    memcpy(c.clip, taps, 7);
    c.ctrl = 1;
    ASSERT_EQ(csc0_setup(0, &c), 0u);
    EXPECT_EQ(csc0_setup(0, nullptr), ISP_DRV_ERR_NULL);
    EXPECT_EQ(csc0_setup(8, &c), ISP_DRV_ERR_RANGE);
    start();
    expectWords(0, ISP_CSC0_BASE,
                {{0x00, 0x00400040}, {0x04, 0x00400040}, {0x08, 0}, {0x0C, 0x00300801}, {0x10, 0x00601404},
                 {0x14, 0x3FF02007}, {0x18, 0x04030201}, {0x1C, 0x007E0605}, {0x20, 1}, {0x24, 1}, {0x28, 1}});
}

// The setup takes its partition layout from the pipe's instruction record, so the expected words
// are derived from that record instead of being fixed numbers.
TEST_F(Color, Csc1PartitionsAndUpdate) {
    InstractPipeParam *rec = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
    const InstractItpType &t = rec->itp_type[0];
    const uint32_t parts = t.h_partion_num * t.v_partion_num;
    // At least two partitions are needed, or the branch for the later ones below would never run.
    ASSERT_GE(parts, 2u);
    ASSERT_EQ(csc1_init(0), 0u);
    csc1_config c{1, 1};
    ASSERT_EQ(csc1_setup(0, &c), 0u);
    start();
    for (uint32_t k = 0; k < parts; ++k) {
        // Partitions are numbered row by row: k divided by the horizontal count gives the row, the
        // remainder the column. Each is expected to hold half its own height at 0x0C.
        const uint32_t half = t.part[k / t.h_partion_num][k % t.h_partion_num].height / 2u;
        if (k == 0)
            expectWords(0, ISP_CSC1_BASE, {{0x00, 0x3101}, {0x04, 5}, {0x08, 3}, {0x0C, half}});
        else // the id bits keep the value the layer's one shadow copy holds
            expectWords(k, ISP_CSC1_BASE, {{0x00, 0x3101}, {0x0C, half}});
    }
    // The second value sits two bits above the first, so {2, 3} gives 3 << 2 | 2 = 0xE at 0x04,
    // where {1, 1} gave 5.
    csc1_config u{2, 3};
    ASSERT_EQ(csc1_update(0, &u), 0u);
    frame();
    expectWords(0, ISP_CSC1_BASE, {{0x04, 0xE}, {0x00, 0x3101}});
    EXPECT_EQ(csc1_update(0, nullptr), ISP_DRV_ERR_NULL);
    // Without an instruction record the setup ends with 4110.
    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    EXPECT_EQ(csc1_setup(0, &c), ISP_DRV_ERR_NO_PDB);
}

} // namespace
} // namespace isptest
