// The demosaic and colour correction drivers against the simulated driver:
// the words of each init, setup and update in the pipe's effective ITP
// registers per partition, computed by hand from the register layouts, and
// the refusals.
#include "itp_block_fixture.h"
#include "kz_isp_drv_dem_clc.h"

namespace isptest {
namespace {

class DemClc : public ItpBlocks {
protected:
    void SetUp() override {
        ItpBlocks::SetUp();
        ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
        InstractItpType &t = rec->itp_type[0];
        parts = t.h_partion_num * t.v_partion_num;
        ASSERT_GE(parts, 2u);
    }
    InstractPartition &part(uint32_t k) {
        InstractItpType &t = rec->itp_type[0];
        return t.part[k / t.h_partion_num][k % t.h_partion_num];
    }
    InstractPipeParam *rec = nullptr;
    uint32_t parts = 0;
};

TEST_F(DemClc, DemosaicInitSetupStopsAtAWidthNotAMultipleOfFour) {
    part(0).width = 1364;
    part(0).height = 767;
    part(1).width = 1366;
    part(1).height = 767;
    ASSERT_EQ(kz_demosaic_init(nullptr, 0), 0u);
    EXPECT_EQ(kz_demosaic_init(nullptr, 8), ISP_DRV_ERR_RANGE);
    DemCfg c{};
    c.bayer_pattern = 3;
    c.mode = 0x1A; // 4 bits kept
    for (int i = 0; i < 8; ++i) {
        c.gamma_lut[i] = static_cast<uint16_t>(0x1000 + i);
        c.inv_noise_lut[i] = static_cast<uint16_t>(0x100 * (i + 1));
    }
    c.gamma_lut[7] = 0xFFFF;
    c.clip_level = 9;
    c.rb_clip_enable = 1;
    c.fcs_enable = 1;
    c.gradf_ratio = 0x13;
    c.offset_in = 0x100;
    c.offset_out = 0x7FFF;
    EXPECT_EQ(kz_demosaic_setup(nullptr, 0, &c), ISP_DRV_ERR_FAILED);
    EXPECT_EQ(kz_demosaic_setup(nullptr, 0, nullptr), ISP_DRV_ERR_NULL);
    start();
    expectWords(0, ISP_DEM_BASE,
                {{0x00, 0xA},       {0x04, 0x1000},     {0x20, 0x3FFF},     {0x24, 0x20},      {0x28, 0x13},
                 {0x2C, 0x100},     {0x48, 0x800},      {0x4C, 9},          {0x50, 8},         {0x54, 16},
                 {0x58, 96},        {0x5C, 0xA},        {0x60, 0x84},       {0x64, 0x202},     {0x68, 0x82},
                 {0x6C, 0x40010},   {0x70, 0x8D},       {0x74, 3},          {0x78, 0x100},     {0x7C, 0x100},
                 {0x80, 0x3FFF},    {0x84, 0x201},      {0x9C, 3},          {0xA0, 767u | 1364u << 16},
                 {0xA4, 768u | 1364u << 16}, {0xAC, 0x00400040}, {0xB0, 0x00400040}, {0xB4, 0x40}, {0xB8, 0},
                 {0xBC, 0x40000000}, {0xC0, 1},          {0xC4, 1}});
    // The refused partition and those after it keep nothing of the setup.
    for (uint32_t k = 1; k < parts; ++k)
        expectWords(k, ISP_DEM_BASE, {{0xA0, 0}, {0xA4, 0}});

    // Both flags 0: the shadow bit toggles, the ratio and table stay.
    DemUpdateCfg u{};
    u.gradf_ratio = 5;
    u.inv_noise_lut[0] = 0xABC;
    ASSERT_EQ(kz_demosaic_update(nullptr, 0, &u), 0u);
    frame();
    expectWords(0, ISP_DEM_BASE, {{0x28, 0x13}, {0x2C, 0x100}, {0xC0, 1}});
    u.gradf_update = 1;
    u.lut_update = 1;
    ASSERT_EQ(kz_demosaic_update(nullptr, 0, &u), 0u);
    frame();
    expectWords(0, ISP_DEM_BASE, {{0x28, 5}, {0x2C, 0xABC}, {0x30, 0}, {0xC0, 1}});
    EXPECT_EQ(kz_demosaic_update(nullptr, 0, nullptr), ISP_DRV_ERR_NULL);

    // Every width a multiple of 4: each partition gets its size and id.
    part(1).width = 1364;
    ASSERT_EQ(kz_demosaic_setup(nullptr, 0, &c), 0u);
    frame();
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t w = part(k).width, h = part(k).height;
        expectWords(k, ISP_DEM_BASE, {{0xA0, h | w << 16}, {0xA4, (h + (h & 1)) | (w + (w & 1)) << 16}, {0xC0, 1}});
    }
    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    EXPECT_EQ(kz_demosaic_setup(nullptr, 0, &c), ISP_DRV_ERR_NO_PDB);
}

TEST_F(DemClc, ColourCorrectionInitDivisorSetupAndRefusals) {
    part(0).width = 1920;
    part(0).height = 1080;
    // A divisor of 0 and a pipe above 7 are refused before any write.
    const std::vector<uint32_t> before = block(ISP_CLC_BASE, 144);
    EXPECT_EQ(kz_clc_config_init(0, 0), ISP_DRV_ERR_RANGE);
    EXPECT_EQ(kz_clc_config_init(8, 8), ISP_DRV_ERR_RANGE);
    ClcHwConfig c{};
    c.ccm_matrix[0] = 0x100;
    EXPECT_EQ(kz_clc_config_setup(0, &c), 0u); // apply flag 0: nothing
    EXPECT_EQ(kz_clc_config_setup(0, nullptr), ISP_DRV_ERR_NULL);
    EXPECT_EQ(block(ISP_CLC_BASE, 144), before);

    ASSERT_EQ(kz_clc_config_init(0, 8), 0u);
    start();
    expectWords(0, ISP_CLC_BASE, {{0x00, 3}, {0x04, 1920u | 1080u << 16}, {0x08, 240u | 135u << 16}, {0x18, 4}});
    for (uint32_t k = 1; k < parts; ++k) {
        const uint32_t w = part(k).width, h = part(k).height;
        expectWords(k, ISP_CLC_BASE, {{0x00, 2 * (k + 1) + 1}, {0x04, w | h << 16}, {0x08, (w / 8) | (h / 8) << 16}});
    }

    c.enable = 1;
    c.ccm_enable = 3; // bit 0 kept
    c.fixed_flag = 1;
    for (int i = 0; i < 9; ++i)
        c.ccm_matrix[i] = static_cast<uint16_t>(0xF000 | (i + 1));
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < 16; ++i)
            c.sector[g][i] = static_cast<uint16_t>(0x100 * g + i);
    for (int i = 0; i < 5; ++i)
        c.filter_taps[i] = static_cast<uint16_t>(0xA000 + i);
    for (int i = 0; i < 8; ++i)
        c.ctrl_list8[i] = static_cast<uint8_t>(0x80 + i);
    for (int i = 0; i < 16; ++i)
        c.ctrl_list16[i] = static_cast<uint8_t>(0x40 + i);
    c.luma_row[0] = 0x11;
    c.luma_row[1] = 0x22;
    c.luma_row[2] = 0x33;
    c.pair_gain[0] = 0xFFFF; // 14 bits each
    c.pair_gain[1] = 0x1234;
    ASSERT_EQ(kz_clc_config_setup(0, &c), 0u);
    EXPECT_EQ(kz_clc_config_setup(8, &c), ISP_DRV_ERR_RANGE);
    frame();
    // The setup's read of word 0x00 gives the layer's one copy, which the
    // last partition of the init wrote: its id stays, bit 0 set again.
    expectWords(0, ISP_CLC_BASE,
                {{0x00, 2 * parts + 1}, {0x0C, 0x3FFFu | 0x1234u << 14}, {0x10, 1},     {0x14, 1},     {0x18, 4},
                 {0x1C, 0x001}, {0x3C, 0x009},  {0x40, 0},      {0x7C, 15},    {0x80, 0x100}, {0x40 + 64 * 5 + 4 * 9, 0x509},
                 {0x1C0, 0xA000}, {0x1D0, 0xA004}, {0x1D4, 0x80}, {0x1F0, 0x87}, {0x1F4, 0x40}, {0x230, 0x4F},
                 {0x234, 0x11}, {0x238, 0x22}, {0x23C, 0x33}});
    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    EXPECT_EQ(kz_clc_config_init(0, 8), ISP_DRV_ERR_NO_PDB);
}

} // namespace
} // namespace isptest
