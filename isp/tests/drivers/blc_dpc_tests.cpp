// The black level and defect pixel drivers against the simulated driver:
// the words of each init, setup and update in a pipe channel's effective
// IFE registers, computed by hand from the register layouts, the dark
// shading table banks, the defect pixel instances and control word, the
// groups an update writes by their flags, and the refusals that write
// nothing.
#include "itp_block_fixture.h"
#include "kz_isp_drv_blc_dpc.h"

namespace isptest {
namespace {

constexpr uint32_t kBlc = ISP_BLC_BASE;

// Adds nothing to ItpBlocks; it gives these tests a suite name of their own. start(), frame(),
// log, ifeBlock and expectIfeWords come from the fixture side.
class BlcDpc : public ItpBlocks {};

// Runs init, config and static level setup on pipe 0, channel 1, then start(), and compares the
// effective words. Offsets in the expected lists are in bytes from the block base passed to
// expectIfeWords.
TEST_F(BlcDpc, BlackLevelInitCommonAndStaticLevels) {
    ASSERT_EQ(kz_blc_init(nullptr, 0, 1), 0u);
    BlcCommonCfg cc{};
    cc.frame_num = 2;
    cc.bayer_pattern = 3;
    cc.width = 0x1234;
    cc.height = 0x7FFF; // 14 bits kept
    // Regions go in as two corners and are stored as start and size, y in the high half. Here {10,
    // 20, 110, 70} becomes 0x0014000A at 0x198 (20, 10) and 0x00320064 at 0x19C (50, 100).
    cc.region[0] = {10, 20, 110, 70};
    cc.region[1] = {0, 0, 0x12345, 0}; // 16 bits a value
    cc.region[2] = {1, 2, 3, 4};
    ASSERT_EQ(kz_blc_config(nullptr, 0, 1, &cc), 0u);
    BlcSblCfg s{};
    s.enable = 1;
    s.enable2 = 1;
    // Each level encodes its own group and index, so a swapped register shows up. Group 1, index 1
    // is 0x10140 and must land at 0x28 + 4 * 5 = 0x3C.
    for (uint32_t g = 0; g < 4; ++g)
        for (uint32_t c = 0; c < 4; ++c)
            s.sbl[g][c] = g * 0x10000u + c * 0x100u + 0x40u;
    s.sbl[3][3] = 0x1FFFFF; // 20 bits kept
    s.region[0] = {1, 8, 4, 72, 36};
    // The start 0x4001 is cut to 1, while the width is the difference 0x4002 - 0x4001 = 1, giving
    // the words 0x00000001 at 0x18 and 0x00010001 at 0x1C.
    s.region[1] = {0, 0x4001, 0, 0x4002, 1}; // 14 bits a value
    s.region[2] = {1, 0, 0, 0, 0};
    s.offset_enable = 1;
    s.offset[0] = 0xABCD;
    s.offset[1] = 0x1234;
    s.offset[2] = 0x5678;
    ASSERT_EQ(kz_blc_sbl_setup(nullptr, 0, 1, &s), 0u);
    start();
    std::vector<Word> want = {
        {0x00, 1},          {0x04, 0x000B0082}, {0x08, 0x3FFF1234}, {0x0C, 0x51},        {0x10, 0x00040008},
        {0x14, 0x00200040}, {0x18, 0x00000001}, {0x1C, 0x00010001}, {0x20, 0},           {0x24, 0},
        {0x64, 0xFFFFF},    {0x188, 0},         {0x18C, 0xABCD},    {0x190, 0x12345678}, {0x198, 0x0014000A},
        {0x19C, 0x00320064}, {0x1A0, 0},        {0x1A4, 0x2345},    {0x1A8, 0x00020001}, {0x1AC, 0x00020002},
        {0x1B0, 0x4000},    {0x1B4, 0x00020001}, {0x1B8, 0x400B8016}, {0x150, 0x84}};
    // Stops at 14 because level 15 is the one cut to 0xFFFFF; its word at 0x28 + 4 * 15 = 0x64 is
    // already in the list above.
    for (uint32_t k = 0; k < 15; ++k)
        want.push_back({0x28 + 4 * k, (k / 4) * 0x10000u + (k % 4) * 0x100u + 0x40u});
    expectIfeWords(1, kBlc, want);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, kBlc + 0x28), 0u) << "channel 0 untouched";

    // The update rewrites the levels alone, at the next frame.
    BlcSblUpdate u{};
    for (uint32_t k = 0; k < 16; ++k)
        u.sbl[k / 4][k % 4] = 0x100u * (k + 1);
    ASSERT_EQ(kz_blc_sbl_update(nullptr, 0, 1, &u), 0u);
    frame();
    // The control, pattern and first region words are checked again with their setup values, so an
    // update that touched more than the sixteen levels would fail here.
    want = {{0x00, 1}, {0x04, 0x000B0082}, {0x0C, 0x51}, {0x10, 0x00040008}};
    for (uint32_t k = 0; k < 16; ++k)
        want.push_back({0x28 + 4 * k, 0x100u * (k + 1)});
    expectIfeWords(1, kBlc, want);
}

// Follows the mesh table through three calls: a setup that loads it, an update that loads a larger
// one, and a setup without the load flag. Bit 20 of the word at 0x68 tells which bank is in use.
TEST_F(BlcDpc, DarkShadingRowsBanksAndSteps) {
    BlcDsCfg d{};
    d.enable = 1;
    d.load_mesh = 1;
    d.mesh_rows = 2;
    d.mesh_cols = 3; // odd: each row ends in a word of its own
    // Six distinct values make the packing visible. Two columns share a word, the even one in the
    // low half, so row 0 takes 0x800 and 0x804 and row 1 starts at 0x808, not in the free half of
    // 0x804.
    const uint16_t a = 0x0A0A, b = 0x0B0B, c = 0x0C0C, e4 = 0x0D0D, e5 = 0x0E0E, f = 0x0F0F;
    d.mesh[0][0] = a, d.mesh[0][1] = b, d.mesh[0][2] = c;
    d.mesh[1][0] = e4, d.mesh[1][1] = e5, d.mesh[1][2] = f;
    // Width 1921 and height 1081 leave 1920 and 1080 intervals, the same numbers as x1 and y1. The
    // vertical step is 1048576 / 1080 = 970.9, so the expected 971 needs rounding to nearest;
    // truncation would give 970.
    d.width = 1921;
    d.height = 1081;
    d.x1 = 1920;
    d.y1 = 1080;
    ASSERT_EQ(kz_blc_ds_setup(nullptr, 0, 0, &d), 0u);
    start();
    // Steps 2 / 1920 and 1 / 1080 in 0.20: 1092 and 971; the bank bit set.
    expectIfeWords(0, kBlc,
                   {{0x04, 4}, {0x68, 1u << 20 | 1092}, {0x6C, 971}, {0x70, 3 | 2 << 5}, {0x74, 0},
                    {0x78, 1920 | 1080u << 16}, {0x00, 1},
                    {0x800, uint32_t(b) << 16 | a}, {0x804, c}, {0x808, uint32_t(e5) << 16 | e4}, {0x80C, f}});

    // A full mesh at the next frame: the other bank, 12 words a row.
    BlcDsUpdate u{};
    // 24 by 24 is the largest mesh accepted; the refusal test below shows 25 turned down in either
    // direction.
    u.mesh_rows = u.mesh_cols = 24;
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            u.mesh[y][x] = static_cast<uint16_t>(y * 100 + x);
    ASSERT_EQ(kz_blc_ds_update(nullptr, 0, 0, &u), 0u);
    frame();
    // Row 1 starts at 0x800 + 12 * 4 = 0x830, and the last pair, row 23 columns 22 and 23, sits at
    // 0x800 + 287 * 4 = 0xC7C. The word at 0x70 still holds 3 columns and 2 rows, since the update
    // leaves the mesh size from the setup in place.
    expectIfeWords(0, kBlc,
                   {{0x68, 1092}, {0x70, 3 | 2 << 5}, {0x800, 1u << 16 | 0}, {0x804, 3u << 16 | 2},
                    {0x830, 101u << 16 | 100}, {0xC7C, 2323u << 16 | 2322}});
    // Without its load flag the setup leaves table and bank alone.
    d.load_mesh = 0;
    // A marker value: had the table been loaded again, 0x800 would read 0x7777 in its low half
    // instead of the 0 left by the update.
    d.mesh[0][0] = 0x7777;
    ASSERT_EQ(kz_blc_ds_setup(nullptr, 0, 0, &d), 0u);
    frame();
    expectIfeWords(0, kBlc, {{0x68, 1092}, {0x800, 1u << 16}});
}

// Both setups write to the same channel before one start(), so their words are checked together.
// No kz_blc_init is called in this test, yet 0x00 is expected to read 1.
TEST_F(BlcDpc, FixedPatternAndGlobalBlackLevel) {
    BlcFpnCfg p{};
    p.enable = 1;
    p.ctrl[0] = 0; // written inverted: the FPN bypass bit
    p.ctrl[1] = 1;
    p.ctrl[2] = 1;
    p.iir_rate = 0x3FF;
    p.range_min = 0x3FFFF; // 17 bits
    p.range_max = 0x10005;
    p.window = {0, 0, 32, 32};
    p.weight[0] = 128, p.weight[1] = 64, p.weight[2] = 32;
    // Window i starts at (i, 2 * i) and ends at (256, 256). Window 1 therefore gives the start
    // 0x00020001 at 0x178 and the size 254 by 255, 0x00FE00FF, at 0x17C.
    for (uint32_t i = 0; i < 3; ++i)
        p.windows[i] = {i, 2 * i, 256, 256};
    ASSERT_EQ(kz_blc_fpn_setup(nullptr, 0, 0, &p), 0u);
    BlcGblCfg g{};
    g.enable = 1;
    g.ctrl = 1;
    g.det_sel = 1;
    g.mode = 2;
    g.ctrl_a = 1;
    g.ctrl_b = 1;
    // Each of these windows takes three words: start, size and a quarter of its pixel count. 100 *
    // 50 / 4 gives 1250 at 0xA0, and 256 * 256 / 4 gives 16384 at 0xF4 for win_b[3].
    g.win_a[0] = {0, 0, 100, 50};
    g.win_b[3] = {10, 10, 266, 266};
    g.region[0].enable = 1;
    g.region[2].enable = 1;
    g.region[2].window = {4, 6, 20, 30};
    // Four rates share a word, lowest index in the lowest byte. 0x81 loses its top bit and becomes
    // 1, hence 0x04030201 at 0x148.
    const uint8_t rate[8] = {0x81, 2, 3, 4, 5, 6, 7, 8}; // 7 bits each
    memcpy(g.iir_rate, rate, 8);
    for (uint32_t k = 0; k < 8; ++k)
        g.iir_th[k] = static_cast<uint16_t>(0x1111 * (k + 1));
    for (uint32_t k = 0; k < 16; ++k)
        g.value[k] = k;
    g.value[0] = 0x3FFFFF; // 21 bits
    ASSERT_EQ(kz_blc_gbl_setup(nullptr, 0, 0, &g), 0u);
    start();
    expectIfeWords(0, kBlc,
                   {{0x00, 1},          {0x04, 0x19},       {0x154, 0x2400},    {0x158, 0x1FF},
                    {0x15C, 0x10005},   {0x160, 0x1FFFF},   {0x164, 0x204080},  {0x168, 0},
                    {0x16C, 0x00200020}, {0x178, 0x00020001}, {0x17C, 0x00FE00FF}, {0x7C, 0x52113},
                    {0x98, 0},          {0x9C, 0x00320064}, {0xA0, 1250},       {0xEC, 0x000A000A},
                    {0xF0, 0x01000100}, {0xF4, 16384},      {0x90, 0x00060004}, {0x94, 0x00180010},
                    {0x148, 0x04030201}, {0x14C, 0x08070605}, {0x138, 0x22221111}, {0x144, 0x88887777},
                    {0xF8, 0x1FFFFF},   {0x134, 15}});
}

// The record shared by the three defect pixel tests. Their expected words are worked out from
// these values, so a change here means recomputing those lists.
DpcSetupParam dpcRecord() {
    DpcSetupParam c{};
    c.enable = 1;
    c.flag = 1;
    c.data_acc = 5;
    c.bayer_pattern = 2;
    c.width = 1920;
    c.height = 1080;
    c.region_enable[0] = 1;
    c.region_enable[2] = 1;
    // Unlike the black level regions, these values are stored as given: {1, 2, 3, 4} becomes
    // 0x00020001 and 0x00040003, with no subtraction. The 0x4005 in the next region is cut to 14
    // bits and reads 5 at 0x78.
    c.region[0] = {1, 2, 3, 4};
    c.region[1] = {0x4005, 0, 0, 0};
    c.offset = 0x100;
    c.offset2 = 0x200;
    c.ctrl[0] = 1;
    c.ctrl[2] = 1;
    c.pdaf_win[0] = 0x10, c.pdaf_win[1] = 0x20, c.pdaf_win[2] = 0x30, c.pdaf_win[3] = 0x40;
    for (uint32_t i = 0; i < 128; ++i)
        c.pdaf_lut[i] = 3 * i + 1;
    // Both table addresses are written divided by 8: 0x12340 becomes 0x2468 at 0x54, and the SBPC
    // address 0x800 becomes 0x100 at 0x4C.
    c.pdaf_lut_addr = 0x12340;
    c.sbpc.enable = 1;
    c.sbpc.flag_b21 = 1;
    c.sbpc.sbp_size = 4096;
    c.sbpc.sbpc_phy_addr = 0x800;
    c.quick_det.th[0] = 10, c.quick_det.th[1] = 20, c.quick_det.th[2] = 30;
    // Nine entries fill four pairs and a single word. Channels 0 and 1 put the even entry in the
    // low half, but channel 2 puts it in the high half: 11 << 16 | 10 at 0x14 against 10 << 16 |
    // 11 at 0x9C.
    for (uint32_t ch = 0; ch < 3; ++ch)
        for (uint32_t i = 0; i < 9; ++i)
            c.noise_lut[ch][i] = static_cast<uint16_t>((ch == 1 ? 20 : 10) + i);
    c.m1 = 1, c.m2 = 2, c.m3 = 3, c.m4 = 4;
    c.wb_gain[0] = 0x10, c.wb_gain[1] = 0x20, c.wb_gain[2] = 0x30, c.wb_gain[3] = 0x40;
    c.limit.enable = 1;
    c.limit.color_limit_ratio[0] = 5, c.limit.color_limit_ratio[1] = 6, c.limit.color_limit_ratio[2] = 7;
    for (uint32_t i = 0; i < 6; ++i)
        c.limit.margin[i] = static_cast<uint16_t>(100 + i);
    c.limit.black_level = 64;
    c.blc_enable = 1;
    for (uint32_t ch = 0; ch < 3; ++ch)
        for (uint32_t i = 0; i < 4; ++i)
            c.blc_level[ch][i] = static_cast<uint16_t>(ch * 4 + i + 1);
    return c;
}

// Shows what kz_dpc_init_set writes and which part of the same record a later kz_dpc_setup applies
// again, on instance 1 with instance 0 watched for stray writes.
TEST_F(BlcDpc, DefectPixelInstanceOneInitSetAndSetup) {
    const uint32_t base = ISP_DPC_BASE(1);
    ASSERT_EQ(base, 0xE000u);
    ASSERT_EQ(kz_dpc_init(nullptr, 0, 0, 1), 0u);
    DpcSetupParam c = dpcRecord();
    ASSERT_EQ(kz_dpc_init_set(nullptr, 0, 0, 1, &c), 0u);
    start();
    // Control: PDAF and quick detect off (bits 2, 3), pattern 2, the flag,
    // ctrl[0], region enables 2 and 0, data_acc 5, ctrl[2], the black
    // level enable and the bit-21 SBPC flag.
    std::vector<Word> want = {
        {0x00, 1},          {0x04, 0x2AB78C},   {0x08, 1920 | 1080u << 16}, {0x0C, 0x04030201}, {0x10, 10},
        {0x14, 11u << 16 | 10}, {0x20, 17u << 16 | 16}, {0x24, 18},  {0x88, 21u << 16 | 20}, {0x98, 28},
        {0x9C, 10u << 16 | 11}, {0xA8, 16u << 16 | 17}, {0xAC, 18}, {0x28, 101u << 16 | 100},
        {0x30, 105u << 16 | 104}, {0x34, 64},   {0x38, 0x40302010}, {0x40, 0x070605},   {0x44, 0x00200010},
        {0x48, 0x00400030}, {0x4C, 0x100},      {0x50, 4096},       {0x54, 0x2468},     {0x64, 128},
        {0x6C, 0x201F201F}, {0x70, 0x00020001}, {0x74, 0x00040003}, {0x78, 5},          {0x84, 0},
        {0xB0, 30u << 16 | 20}, {0xB4, 0x02000100}, {0xB8, 2u << 16 | 1}, {0xCC, 12u << 16 | 11},
        {0x800, 1},         {0x9FC, 3 * 127 + 1}};
    expectIfeWords(0, base, want);
    EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, ISP_DPC_BASE(0) + 0x6C), 0u) << "instance 0 untouched";

    // The setup after a change: main enable 0 sets bit 0; geometry, the
    // per-channel levels and the black level enable stay as they were.
    c.enable = 0;
    c.blc_enable = 0;
    c.width = 640;
    c.blc_level[0][0] = 0x3FFF;
    c.wb_gain[0] = 0x11;
    ASSERT_EQ(kz_dpc_setup(nullptr, 0, 0, 1, &c), 0u);
    frame();
    expectIfeWords(0, base,
                   {{0x04, 0x2AB78D}, {0x08, 1920 | 1080u << 16}, {0xB8, 2u << 16 | 1}, {0x38, 0x40302011}, {0x00, 1}});
}

// An update group is written whole when its flag is 1, so fields left at zero in the update record
// overwrite what the init set stored.
TEST_F(BlcDpc, DefectPixelUpdateWritesTheGroupsFlaggedOne) {
    DpcSetupParam c = dpcRecord();
    ASSERT_EQ(kz_dpc_init(nullptr, 0, 1, 0), 0u);
    ASSERT_EQ(kz_dpc_init_set(nullptr, 0, 1, 0, &c), 0u);
    start();
    // 64 words cover the offsets 0x00 to 0xFC, which hold the registers; the PDAF table at 0x800
    // lies outside this snapshot.
    const std::vector<uint32_t> before = ifeBlock(1, ISP_DPC_BASE(0), 64);
    DpcUpdateParam u{};
    // One nonzero value in several groups, so a write made despite a cleared flag changes the
    // snapshot.
    u.quick_det.th[0] = 0x3FF;
    u.limit.color_limit_ratio[0] = 9;
    u.m1 = 9;
    u.wb_gain[0] = 9;
    u.sbpc.sbp_size = 9;
    u.noise_lut[0][0] = 9;
    ASSERT_EQ(kz_dpc_update(nullptr, 0, 1, 0, &u), 0u); // every flag 0: only the bracket
    frame();
    EXPECT_EQ(ifeBlock(1, ISP_DPC_BASE(0), 64), before);
    u.qd_update = 1;
    u.limit_update = 1;
    u.wb_update = 1;
    u.sbpc_update = 1;
    u.lut_update = 2; // not exactly 1: not written
    u.limit.black_level = 0x3FFF; // not part of the update
    ASSERT_EQ(kz_dpc_update(nullptr, 0, 1, 0, &u), 0u);
    // Levels have their own call and replace the whole set: 0xB8 drops to 0, and 0x7FFF is cut to
    // 0x3FFF in the high half of 0xCC. The 0xFFFF in the unused field must not appear.
    DpcBlcLevel lvl{};
    lvl.unused = 0xFFFF;
    lvl.level[2][3] = 0x7FFF;
    ASSERT_EQ(dpc_set_blc_level(0, 1, 0, &lvl), 0u);
    // Clears bit 19 of the control word and keeps the other bits, taking it from 0x2AB78C to
    // 0x22B78C.
    ASSERT_EQ(isp_dpc_set_blc_enable(0, 1, 0, 0), 0u);
    frame();
    expectIfeWords(1, ISP_DPC_BASE(0),
                   {{0x10, 0x3FF}, {0xB0, 0}, {0x40, 9}, {0x28, 0}, {0x0C, 9}, {0x38, 9}, {0x50, 9}, {0x4C, 0},
                    {0x14, 11u << 16 | 10}, {0x34, 64}, {0xB8, 0}, {0xCC, 0x3FFFu << 16}, {0x04, 0x22B78C},
                    {0x00, 1}});
}

// Passes one bad argument at a time and expects the range or null error for it, then compares each
// block with its earlier copy.
TEST_F(BlcDpc, RefusalsWriteNothing) {
    std::vector<std::vector<uint32_t>> before;
    // Each block whole: its registers and its tables.
    for (uint32_t chn = 0; chn < 2; ++chn) {
        // 800 words reach 0xC7C, the last word of a full mesh; 640 words reach 0x9FC, the last
        // PDAF table entry.
        before.push_back(ifeBlock(chn, kBlc, 800));
        before.push_back(ifeBlock(chn, ISP_DPC_BASE(0), 640));
        before.push_back(ifeBlock(chn, ISP_DPC_BASE(1), 640));
    }
    BlcCommonCfg cc{};
    BlcSblCfg s{};
    BlcSblUpdate su{};
    BlcDsCfg d{};
    d.load_mesh = 1;
    // One dimension is too large while the other is valid, so each limit is tested by itself; d2
    // swaps the roles.
    d.mesh_rows = 25;
    d.mesh_cols = 2;
    BlcDsCfg d2 = d;
    d2.mesh_rows = 2;
    d2.mesh_cols = 25;
    BlcDsUpdate du{};
    du.mesh_rows = 24;
    // The largest 32-bit value: adding 1 to round up to pairs would wrap to 0, so the column limit
    // has to hold for the raw number.
    du.mesh_cols = 0xFFFFFFFFu;
    BlcFpnCfg p{};
    BlcGblCfg g{};
    DpcSetupParam c = dpcRecord();
    DpcUpdateParam u{};
    u.qd_update = 1;
    DpcBlcLevel lvl{};
    // The driver calls run while this array is being initialised, in the order listed; the loop
    // below just compares the stored results.
    struct Case {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"BLC init pipe 8", kz_blc_init(nullptr, 8, 0), ISP_DRV_ERR_RANGE},
        {"BLC init channel 3", kz_blc_init(nullptr, 0, 3), ISP_DRV_ERR_RANGE},
        {"BLC config pipe 8", kz_blc_config(nullptr, 8, 0, &cc), ISP_DRV_ERR_RANGE},
        {"BLC config null", kz_blc_config(nullptr, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"SBL setup channel 3", kz_blc_sbl_setup(nullptr, 0, 3, &s), ISP_DRV_ERR_RANGE},
        {"SBL setup null", kz_blc_sbl_setup(nullptr, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"SBL update null", kz_blc_sbl_update(nullptr, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"SBL update pipe 9", kz_blc_sbl_update(nullptr, 9, 0, &su), ISP_DRV_ERR_RANGE},
        {"DS 25 rows", kz_blc_ds_setup(nullptr, 0, 0, &d), ISP_DRV_ERR_RANGE},
        {"DS 25 columns", kz_blc_ds_setup(nullptr, 0, 0, &d2), ISP_DRV_ERR_RANGE},
        {"DS update columns", kz_blc_ds_update(nullptr, 0, 0, &du), ISP_DRV_ERR_RANGE},
        {"DS update null", kz_blc_ds_update(nullptr, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"FPN null", kz_blc_fpn_setup(nullptr, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"FPN pipe 8", kz_blc_fpn_setup(nullptr, 8, 0, &p), ISP_DRV_ERR_RANGE},
        {"GBL null", kz_blc_gbl_setup(nullptr, 0, 1, nullptr), ISP_DRV_ERR_NULL},
        {"GBL channel 3", kz_blc_gbl_setup(nullptr, 0, 3, &g), ISP_DRV_ERR_RANGE},
        {"DPC init instance 2", kz_dpc_init(nullptr, 0, 0, 2), ISP_DRV_ERR_RANGE},
        {"DPC init pipe 8", kz_dpc_init(nullptr, 8, 0, 0), ISP_DRV_ERR_RANGE},
        {"DPC init channel 3", kz_dpc_init(nullptr, 0, 3, 0), ISP_DRV_ERR_RANGE},
        {"DPC init_set null", kz_dpc_init_set(nullptr, 0, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"DPC init_set instance 2", kz_dpc_init_set(nullptr, 0, 0, 2, &c), ISP_DRV_ERR_RANGE},
        {"DPC setup instance 7", kz_dpc_setup(nullptr, 0, 1, 7, &c), ISP_DRV_ERR_RANGE},
        {"DPC update null", kz_dpc_update(nullptr, 0, 0, 1, nullptr), ISP_DRV_ERR_NULL},
        {"DPC update pipe 8", kz_dpc_update(nullptr, 8, 0, 1, &u), ISP_DRV_ERR_RANGE},
        {"DPC levels instance 2", dpc_set_blc_level(0, 0, 2, &lvl), ISP_DRV_ERR_RANGE},
        {"DPC levels null", dpc_set_blc_level(0, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"DPC level enable pipe 8", isp_dpc_set_blc_enable(8, 0, 0, 1), ISP_DRV_ERR_RANGE},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.got, k.want) << k.what;
    // The numbers in these messages are hexadecimal, so [19] and [18] are 25 and 24. The message
    // with "channel id [8]" comes from a bad pipe number; no call here passes 8 as a channel.
    EXPECT_TRUE(log.contains("Error: [2] beyond the max[1]"));
    EXPECT_TRUE(log.contains("Error: channel id [8] is invalid"));
    EXPECT_TRUE(log.contains("Error: [19] beyond the max[18]")); // 25 rows
    // The index must step through the copies in the order they were pushed: BLC, DPC 0, DPC 1 for
    // each channel.
    size_t i = 0;
    for (uint32_t chn = 0; chn < 2; ++chn) {
        EXPECT_EQ(ifeBlock(chn, kBlc, 800), before[i++]) << "BLC channel " << chn;
        EXPECT_EQ(ifeBlock(chn, ISP_DPC_BASE(0), 640), before[i++]) << "DPC 0 channel " << chn;
        EXPECT_EQ(ifeBlock(chn, ISP_DPC_BASE(1), 640), before[i++]) << "DPC 1 channel " << chn;
    }
    // Both deinit calls return 0 even though each init in this test was refused.
    EXPECT_EQ(kz_blc_deinit(nullptr, 0, 0), 0u);
    EXPECT_EQ(kz_dpc_deinit(nullptr, 0, 0, 0), 0u);
}

} // namespace
} // namespace isptest
