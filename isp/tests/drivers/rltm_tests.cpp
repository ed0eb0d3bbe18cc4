// The local tone mapping driver against the simulated driver: the defaults
// of its init, the per-partition setup with the histogram windows and LUT
// bank swaps, the per-frame update, the read back, and the refusals that
// write nothing (instance 1, a window size of 0, unknown ids).
#include "itp_block_fixture.h"
#include "kz_isp_drv_rltm.h"

namespace isptest {
namespace {

// Drives the local tone mapping block through init or setup and per-frame updates, and compares
// its registers, LUT memories and read back records with fixed values. The fixture takes pipe 0's
// instruction record for the partition layout and needs at least two partitions, so that the first
// and the last differ. Setup depends on that record, while single parameter groups are set and
// read through an id. Writes are followed by start() or frame() before new words are compared.
// Loading a LUT by setup or update also flips its bank bit.
class Rltm : public ItpBlocks {
protected:
    void SetUp() override {
        ItpBlocks::SetUp();
        ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
        grid = &rec->itp_type[0];
        parts = grid->h_partion_num * grid->v_partion_num;
        ASSERT_GE(parts, 2u);
    }
    // Partitions are numbered row by row: with two across, k = 3 is row 1, column 1.
    const InstractPartition &part(uint32_t k) const { return grid->part[k / grid->h_partion_num][k % grid->h_partion_num]; }
    InstractPipeParam *rec = nullptr;
    const InstractItpType *grid = nullptr;
    uint32_t parts = 0;
};

TEST_F(Rltm, InitDefaultsReadBackAndTheWriteBase) {
    ASSERT_EQ(kz_isp_itp_rltm_init(0, 0), 0u);
    ASSERT_EQ(kz_isp_itp_rltm_init(0, 0), 0u); // the read base is not moved twice
    ASSERT_EQ(rltm_write_base_addr_set(0, 0), 0u);
    start();
    // Word 0x48 packs the window size with the window counts at bits 12 and 20. For 2688 x 1520 at
    // 256 that is 2687 / 256 + 2 = 12 across and 1519 / 256 + 2 = 7 down, giving 0x0070C100.
    expectWords(0, ISP_RLTM_BASE,
                {{0x04, 0x02000000}, {0x08, 0x0C028000}, {0x0C, 0x11},     {0x10, 0},          {0x14, 0},
                 {0x18, 0},          {0x1C, 0},          {0x20, 0},        {0x24, 0x00020001}, {0x28, 0},
                 {0x34, 0x00400040}, {0x38, 0x10101010}, {0x3C, 64},       {0x40, 40},         {0x44, 0x10000000},
                 {0x48, 0x0070C100}, {0x4C, 2688u | 1520u << 16}, {0x50, 0}, {0x54, 0x10000},
                 {0x58, 2688u << 16}, {0x5C, 1520u << 16}, {0x60, 1},      {0x64, 2688u | 1520u << 16}});
    rltm_params got{};
    ASSERT_EQ(kz_isp_itp_rltm_get_params(0, 0, RLTM_PARAM_ALL, &got), 0u);
    EXPECT_EQ(got.common.window_size, 256u);
    EXPECT_EQ(got.common.width, 2688u);
    EXPECT_EQ(got.common.max_gain, 0x10000000u);
    EXPECT_EQ(got.common.hist_write_ctrl, 1);
    EXPECT_EQ(got.dither.seed[1], 2);
    EXPECT_EQ(got.luma.weight[0], 16);
    EXPECT_EQ(got.luma.weight_max, 64);
    EXPECT_EQ(got.lut.read_base, 0x10000000u); // word 0x04 x 8, no base added back
    EXPECT_EQ(got.lut.second_addr, 0x0C028000ull * 8);
    EXPECT_EQ(got.window.last_partition, 1);
    EXPECT_EQ(got.window.roi_end_y, 1520u);
}

TEST_F(Rltm, RefusalsWriteNothing) {
    // Words 0x00 to 0x64, read before the array below, because the calls run in its initialiser.
    const std::vector<uint32_t> before = block(ISP_RLTM_BASE, 26);
    rltm_params all{};
    all.common.window_size = 0;
    // A nonzero width makes a group written ahead of the size check show up in the snapshot.
    all.common.width = 1920;
    rltm_common common{};
    common.window_size = 256;
    RltmSetupParam setup{};
    RltmUpdateParam upd{};
    rltm_hist_window win{};
    win.partition = 16;
    struct Case {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"instance 1 init", kz_isp_itp_rltm_init(0, 1), ISP_DRV_ERR_RANGE},
        {"instance 1 set", kz_isp_itp_rltm_set_params(0, 1, RLTM_PARAM_COMMON, &common), ISP_DRV_ERR_RANGE},
        {"instance 1 get", kz_isp_itp_rltm_get_params(0, 1, RLTM_PARAM_COMMON, &common), ISP_DRV_ERR_RANGE},
        {"instance 1 update", kz_isp_itp_rltm_update_params(0, 1, &upd), ISP_DRV_ERR_RANGE},
        {"instance 1 shadow", rltm_shadow_enable(0, 1, 1), ISP_DRV_ERR_RANGE},
        {"instance 1 write base", rltm_write_base_addr_set(0, 1), ISP_DRV_ERR_RANGE},
        {"instance 1 enable", kz_isp_itp_rltm_enable_set(0, 1, 1), ISP_DRV_ERR_RANGE},
        {"pipe 8", kz_isp_itp_rltm_set_params(8, 0, RLTM_PARAM_COMMON, &common), ISP_DRV_ERR_RANGE},
        {"window size 0, all", kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_ALL, &all), ISP_DRV_ERR_RANGE},
        {"window size 0, setup", kz_isp_itp_rltm_setup_params(0, 0, &setup), ISP_DRV_ERR_RANGE},
        {"window tile 16", kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_HIST_WINDOW, &win), ISP_DRV_ERR_RANGE},
        {"set id 8", kz_isp_itp_rltm_set_params(0, 0, 8, &common), ISP_DRV_ERR_FAILED},
        {"get id 1", kz_isp_itp_rltm_get_params(0, 0, RLTM_PARAM_SETUP, &setup), ISP_DRV_ERR_FAILED},
        {"get id 7", kz_isp_itp_rltm_get_params(0, 0, RLTM_PARAM_UPDATE, &upd), ISP_DRV_ERR_FAILED},
        {"null set", kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_COMMON, nullptr), ISP_DRV_ERR_NULL},
        {"null get", kz_isp_itp_rltm_get_params(0, 0, RLTM_PARAM_COMMON, nullptr), ISP_DRV_ERR_NULL},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_EQ(block(ISP_RLTM_BASE, 26), before);

    // Too many windows: the common group stops after word 0x10.
    common.width = 4096;
    common.height = 1080;
    // 4095 / 200 + 2 = 22 windows across is refused, while the 7 down are fewer than the 10
    // accepted in the next test. Unlike the refusals above, this one leaves part of the group
    // written.
    common.window_size = 200;
    common.dgain[0] = 0x80;
    common.bayer_pattern = 2;
    EXPECT_EQ(kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_COMMON, &common), ISP_DRV_ERR_FAILED);
    start();
    expectWords(0, ISP_RLTM_BASE, {{0x34, 0x80}, {0x10, 2}, {0x64, 4096u | 1080u << 16}, {0x48, 0}});
}

TEST_F(Rltm, SetupPartitionsLutBanksAndUpdate) {
    RltmSetupParam s{};
    // Filled by position, so the order of the fields matters. The pair {64, 32} becomes 0x00200040
    // in word 0x34, the second value high.
    s.common = {{64, 32}, 0x3FFFFFFF, 0x100, 0x200, 1920, 1080, 1, 128, 20, 1, 1, 1};
    s.dither = {0xBEEF, 1, 3, {7, 8}, 0xFFFF, 0x7FFF};
    s.luma = {{1, 2, 3, 4}, 5};
    // Word 0x04 holds the address less 0x40000000 in units of 8 bytes: 0x1000 / 8 = 0x200.
    s.lut.read_base = 0x40001000u;
    s.lut.log10_select = 1;
    s.lut.pregamma_select = 1;
    for (uint32_t i = 0; i < ISP_RLTM_LUT_LEN; ++i) {
        s.lut.log10_lut[i] = 0x10000u + i; // 16 bits kept
        s.lut.pregamma_lut[i] = 0xFFC00000u | (i * 1000u);
    }
    ASSERT_EQ(kz_isp_itp_rltm_setup_params(0, 0, &s), 0u);
    start();
    // (1919 / 128) + 2 = 16 across, (1079 / 128) + 2 = 10 down.
    expectWords(0, ISP_RLTM_BASE,
                {{0x00, 1},          {0x04, 0x200},     {0x14, 1},        {0x18, 1},        {0x10, 1},
                 {0x20, 0xBEEF7},    {0x24, 0x00080007}, {0x28, 0x7FFFFFFF}, {0x2C, 0x100},  {0x30, 0x200},
                 {0x34, 0x00200040}, {0x38, 0x01020304}, {0x3C, 5},        {0x40, 20},       {0x44, 0x3FFFFFFF},
                 {0x48, 128u | 16u << 12 | 10u << 20}, {0x60, 3},          {0x1C, 1}});
    // The log10 entries go two to a word, the later one high, so 254 and 255 share word 0x1FC and
    // entry 256 stands alone at 0x200. Pregamma takes a word per entry and keeps 22 bits, so entry
    // 256 is 256000 at 0x400.
    expectWords(0, ISP_RLTM_LOG10_BASE, {{0x000, 0x00010000}, {0x1FC, 0x00FF00FE}, {0x200, 0x0100}});
    expectWords(0, ISP_RLTM_PREGAMMA_BASE, {{0x000, 0}, {0x004, 1000}, {0x400, 256000}});
    // Word 0x58 gives columns within the partition, less its padding, but word 0x5C gives rows of
    // the whole picture, so at[1] is added there.
    for (uint32_t k = 0; k < parts; ++k) {
        const InstractPartition &p = part(k);
        uint32_t at[2] = {0, 0};
        ASSERT_EQ(kz_instract_pdb_npu_partition_calc(0, k, at), 0u);
        const uint32_t w = p.width, h = p.height;
        expectWords(k, ISP_RLTM_BASE,
                    {{0x54, k + 1 == parts ? 0x10000u : 0u},
                     {0x50, at[0] | at[1] << 16},
                     {0x4C, w | h << 16},
                     {0x58, p.padding[2] | (w - p.padding[3]) << 16},
                     {0x5C, at[1] | (at[1] + h) << 16}});
    }
    rltm_hist_window win{};
    // The partition field is an input to the read back: it selects whose window words are
    // returned.
    win.partition = static_cast<uint16_t>(parts - 1);
    ASSERT_EQ(kz_isp_itp_rltm_get_params(0, 0, RLTM_PARAM_HIST_WINDOW, &win), 0u);
    EXPECT_EQ(win.last_partition, 1);
    EXPECT_EQ(win.width, part(parts - 1).width);

    // The update: counts unchecked (masked to their fields), each LUT's
    // bank swapped once more.
    RltmUpdateParam u{};
    u.window_size = 0x7FF;
    // Five bits of this count are kept, so 0xFF lands as 0x1F in word 0x48.
    u.h_windows = 0xFF;
    u.v_windows = 3;
    u.dither_param = 0x12;
    u.dither_mode = 1;
    u.seed[0] = 9;
    u.read_base = 0x40000040u;
    u.log10_select = 1;
    u.pregamma_select = 1;
    u.log10_lut[256] = 0xABCD;
    u.pregamma_lut[0] = 0x3FFFFF;
    ASSERT_EQ(kz_isp_itp_rltm_update_params(0, 0, &u), 0u);
    frame();
    expectWords(0, ISP_RLTM_BASE,
                {{0x48, 0x7FFu | 0x1Fu << 12 | 3u << 20}, {0x20, 0x121}, {0x24, 9}, {0x04, 8}, {0x14, 0}, {0x18, 0},
                 {0x00, 1}});
    // Word 0x000 was 0x00010000 after the setup, from entry 1, and now shows the zeros of the new
    // table.
    expectWords(0, ISP_RLTM_LOG10_BASE, {{0x200, 0xABCD}, {0x000, 0}});
    expectWords(0, ISP_RLTM_PREGAMMA_BASE, {{0x000, 0x3FFFFF}});

    // The enable bit: 1 runs the block, any other value bypasses it.
    ASSERT_EQ(kz_isp_itp_rltm_enable_set(0, 0, 1), 0u);
    frame();
    EXPECT_EQ(kz_isp_itp_rltm_is_enabled(), 1u);
    ASSERT_EQ(kz_isp_itp_rltm_enable_set(0, 0, 2), 0u);
    frame();
    EXPECT_EQ(kz_isp_itp_rltm_is_enabled(), 0u);
    EXPECT_EQ(kz_isp_itp_rltm_desc.id, 16u);

    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    // Setup takes the partition layout from the record, so it fails here with the same parameters
    // that passed above.
    EXPECT_EQ(kz_isp_itp_rltm_setup_params(0, 0, &s), ISP_DRV_ERR_NO_PDB);
}

} // namespace
} // namespace isptest
