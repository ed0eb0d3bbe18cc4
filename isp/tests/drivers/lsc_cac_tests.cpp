// The lens shading and chromatic aberration drivers against the simulated
// driver: the grid geometry of both lens shading blocks (computed by hand
// from the grid formulas for 1920 x 1080, the default partitions of
// 2688 x 1520 and 7680 x 4320), the gain table rows and its alternating
// banks, the running shadow ids, the CAC partition words and groups, and
// the refusals that write nothing (a grid of half-blocks below 1 among
// them).
#include "itp_block_fixture.h"
#include "kz_isp_drv_lsc_cac.h"

namespace isptest {
namespace {

// Checks the words that the two lens shading drivers and the chromatic aberration driver leave in
// the simulated registers, against values fixed here. The fixture makes the driver handle and
// takes pipe 0's instruction record, and two tests widen a partition in it before setup reads it.
// The usual path is init, setup, then updates, with start() or frame() before the words are
// compared. Gains follow a formula of channel, row and column, so one helper fills the input and
// another predicts the table words. Refusals are checked by comparing snapshots taken before and
// after the calls.
constexpr uint32_t kBil = ISP_LSC_BILINEAR_BASE, kBic = ISP_LSC_BICUBIC_BASE;

class LscCac : public ItpBlocks {
protected:
    void SetUp() override {
        ItpBlocks::SetUp();
        ASSERT_EQ(kz_isp_driver_create(&h), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
        grid = &rec->itp_type[0];
        // The ids, starts and columns expected below are worked out for four partitions, so
        // another layout stops the test here.
        ASSERT_EQ(grid->h_partion_num * grid->v_partion_num, 4u);
    }
    void TearDown() override {
        isp_lsc_bilinear_deinit(h, 0);
        isp_lsc_bicubic_deinit(h, 0);
        kz_isp_driver_destroy(h);
        ItpBlocks::TearDown();
    }
    // Gives a gain a value that tells its place: channel 2, row 3, column 4 holds 20304 plus add.
    // A swapped row or channel then shows as a wrong number.
    static void fill(lsc_gain_tables &t, uint32_t add) {
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t r = 0; r < LSC_ROWS; ++r)
                for (uint32_t j = 0; j < LSC_COLS; ++j)
                    t.gain[c][r][j] = c * 10000 + r * 100 + j + add;
    }
    // Table word i of the hardware image: 19 gains and a 0 word a row.
    static uint32_t tableWord(uint32_t i, uint32_t add) {
        // Word 1023 is 123 words into channel 3, so row 6, column 3, and holds 30603 plus add.
        const uint32_t c = i / 300, r = i % 300 / 20, j = i % 20;
        return j == 19 ? 0 : c * 10000 + r * 100 + j + add;
    }
    std::vector<Word> tableWords(uint32_t add) {
        std::vector<Word> w;
        for (uint32_t i : {0u, 19u, 20u, 299u, 600u, 618u, 619u, 1023u, 1024u, 1198u, 1199u})
            w.push_back({4 * i, tableWord(i, add)});
        return w;
    }
    IspDrvHandle *h = nullptr;
    InstractPipeParam *rec = nullptr;
    InstractItpType *grid = nullptr;
};

// The half-block is height / 22 by width / 30 in whole numbers: 1080 / 22 = 49 and 1920 / 30 = 64.
// The offsets centre the grid: half the height, 540, is 50 past a multiple of the 98-pixel block,
// which leaves 98 - 50 = 48.
TEST_F(LscCac, BilinearGeometryTableAndBanks) {
    ASSERT_EQ(isp_lsc_bilinear_init(h, 0, 0), 0u);
    ASSERT_NE(h->slot[ISP_DRV_SLOT_LSC_BILINEAR], nullptr);
    static lsc_bilinear_config c{};
    c.width = 1920;
    c.height = 1080;
    c.ctrl = 1;
    c.bayer_pattern = 3;
    c.blc_offset[0] = 0x4123; // 14 bits
    c.blc_offset[1] = 0x0456;
    fill(c.mesh, 0);
    ASSERT_EQ(isp_lsc_bilinear_setup(h, 0, 0, &c), 0u);
    // Words 0x10 and 0x14 are 2^30 over the half-block, rounded: 2^30 / 49 = 0x014E5E0A. Words
    // 0x18 and 0x1C are the phase as a fraction of a whole block on the same scale, so 64 / 128
    // gives 0x20000000. Word 0x30 is n + 2, with n = (1920 + 64) / 128 = 15.
    start();
    // hb 49, wb 64; offsets x 64, y 48; phases rx 64, ry 48; n 15.
    expectIfeWords(0, kBil,
                   {{0x00, 0x0101}, {0x04, 0x0123}, {0x08, 0x0456}, {0x0C, 0x00310040}, {0x10, 0x014E5E0A},
                    {0x14, 0x01000000}, {0x18, 0x1F58D0FB}, {0x1C, 0x20000000}, {0x20, 0x00300040}, {0x24, 0x0101},
                    {0x28, 3}, {0x2C, 1}, {0x30, 17}, {0x34, 1}, {0x38, 0}, {0x3C, 0}});
    expectIfeWords(0, ISP_LSC_BILINEAR_TABLE, tableWords(0));

    // Updates: a new table each, the bank alternating, the running id
    // advancing by one (shared by every pipe, so read from the first).
    static lsc_gain_tables t{};
    uint32_t first = 0;
    // The setup left the table in bank 1, so the updates select banks 0, 1 and 0, which is (n + 1)
    // % 2.
    for (uint32_t n = 1; n <= 3; ++n) {
        fill(t, n);
        ASSERT_EQ(isp_lsc_bilinear_update(h, 0, 0, &t), 0u);
        frame();
        const uint32_t w0 = kz_isp_sim_ife_reg(0, 0, kBil);
        if (n == 1)
            first = w0 >> 8 & 0xFF;
        EXPECT_EQ(w0, 1u | ((first + n - 1) & 0xFFu) << 8) << "update " << n;
        expectIfeWords(0, kBil, {{0x34, (n + 1) % 2}, {0x0C, 0x00310040}});
        expectIfeWords(0, ISP_LSC_BILINEAR_TABLE, tableWords(n));
    }

    // 7680 x 4320: rx 256 keeps only its low 8 bits here.
    c.width = 7680;
    c.height = 4320;
    // A second setup puts the id back to 1 after three updates and works the grid out afresh: 4320
    // / 22 = 196 and 7680 / 30 = 256.
    ASSERT_EQ(isp_lsc_bilinear_setup(h, 0, 0, &c), 0u);
    frame();
    expectIfeWords(0, kBil, {{0x0C, 196u << 16 | 256u}, {0x20, 192u << 16}, {0x00, 0x0101}});

    EXPECT_EQ(isp_lsc_bilinear_deinit(h, 0), 0u);
    EXPECT_EQ(h->slot[ISP_DRV_SLOT_LSC_BILINEAR], nullptr);
    EXPECT_EQ(isp_lsc_bilinear_deinit(h, 0), 0u);
    EXPECT_EQ(isp_lsc_bilinear_deinit(nullptr, 0), ISP_DRV_ERR_HANDLE);
}

// The partitions share one picture-wide grid, each from its own start. Partition 1 starts at x
// 640, and 640 + 80 = 720 is four blocks of 178 plus 8, so its phase is 8 and its first column,
// counted from 1, is 5, the low byte of word 0x24.
TEST_F(LscCac, BicubicPartitionsIdsAndTheTableOfPartitionZero) {
    // Partition 3 now ends at 1984 + 1224 = 3208, and (3208 + 80) / 178 = 18. The n + 2 of the
    // other partitions would make 20, so the 18 expected in word 0x30 shows the cap.
    grid->part[0][3].width = 1224; // its end gives n = 18: 18 columns
    ASSERT_EQ(isp_lsc_bicubic_init(h, 0), 0u);
    static lsc_bicubic_config c{};
    c.width = 2688;
    c.height = 1520;
    c.ctrl = 1;
    c.bayer_pattern = 1;
    c.blc_offset[0] = 0xFFFF; // whole words
    c.blc_offset[1] = 0x1234;
    fill(c.mesh, 7);
    ASSERT_EQ(isp_lsc_bicubic_setup(h, 0, &c), 0u);
    EXPECT_TRUE(log.contains("partion[1]: top_coord.x=640, top_coord.y=0, end_coord.x=1376, end_coord.y=1520"));
    start();
    // hb 69, wb 89; offsets x 80, y 68; partitions at x 0, 640, 1312, 1984.
    struct Part {
        uint32_t rx, w24, w1c, w30;
    } parts[] = {{80, 0x101, 0x1CC39873, 6}, {8, 0x105, 0x02E05C0C, 10}, {146, 0x108, 0x347E8FD2, 13},
                 {106, 0x10C, 0x261CC398, 18}};
    // The id advances once per partition during setup, so partition k holds k + 1. The geometry
    // goes to all four, while the pattern, control, bank and offset words are 0 outside partition
    // 0.
    for (uint32_t k = 0; k < 4; ++k) {
        expectWords(k, kBic,
                    {{0x00, 1 | (k + 1) << 8}, {0x0C, 0x00450059}, {0x10, 0x00ED7304}, {0x14, 0x00B81703},
                     {0x18, 0x1F89467E}, {0x1C, parts[k].w1c}, {0x20, 68u << 16 | parts[k].rx}, {0x24, parts[k].w24},
                     {0x30, parts[k].w30}, {0x28, k == 0 ? 1u : 0u}, {0x2C, k == 0 ? 1u : 0u},
                     {0x34, k == 0 ? 1u : 0u}, {0x04, k == 0 ? 0xFFFFu : 0u}, {0x08, k == 0 ? 0x1234u : 0u}});
    }
    expectWords(0, ISP_LSC_BICUBIC_TABLE, tableWords(7));
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 1, ISP_LSC_BICUBIC_TABLE), 0u) << "the table goes to partition 0 only";

    static lsc_gain_tables t{};
    // The first id is read back rather than fixed, as the setup has already moved the counter; the
    // checks need only steps of one from there.
    uint32_t first = 0;
    for (uint32_t n = 1; n <= 2; ++n) {
        fill(t, 100 * n);
        ASSERT_EQ(isp_lsc_bicubic_update(h, 0, &t), 0u);
        frame();
        const uint32_t w0 = kz_isp_sim_itp_reg(0, 0, kBic);
        if (n == 1)
            first = w0 >> 8 & 0xFF;
        EXPECT_EQ(w0, 1u | ((first + n - 1) & 0xFFu) << 8) << "update " << n;
        expectWords(0, kBic, {{0x34, (n + 1) % 2}});
        expectWords(0, ISP_LSC_BICUBIC_TABLE, tableWords(100 * n));
        expectWords(2, kBic, {{0x00, 0x0301}}); // the other partitions keep theirs
    }
    // Without an instruction record the setup ends with 4110.
    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    EXPECT_EQ(isp_lsc_bicubic_setup(h, 0, &c), ISP_DRV_ERR_NO_PDB);
}

TEST_F(LscCac, ChromaticAberrationPartitionsAndUpdate) {
    // Neighbours overlap by 64 pixels, so partition 1 starts at 5064 - 64 = 5000 and partition 2
    // at 5000 + 736 - 64 = 5672. Starts past 4095 show that word 0x40 keeps 12 bits: 5000 - 4096 =
    // 904.
    grid->part[0][0].width = 5064; // partition 1 starts at x 5000
    ASSERT_EQ(kz_cac_init(nullptr, 0), 0u);
    static CacCfg c{};
    c.bayer_pattern = 2;
    c.offset_in = 0x4100; // 14 bits
    c.offset_out = 0x200;
    CacParamCfg &p = c.param;
    p.r_x = 0x1FFFFF; // 20 bits
    p.r_y = 2, p.b_x = 3, p.b_y = 4;
    p.r_a = 0xFFFFFFFF; // 23 bits
    p.r_b = 5, p.r_c = 6, p.b_a = 7, p.b_b = 8, p.b_c = 0x400000;
    // The shifts are packed five bits apart and c_shift is cut to 31, so word 0x34 is 31 | 1 << 5
    // | 31 << 10 = 0x7C3F.
    p.a_shift = 31, p.b_shift = 1, p.c_shift = 0x3F;
    p.r_max_rad_inv = 0x3FFFFF; // 21 bits
    p.b_max_rad_inv = 5;
    for (uint32_t i = 0; i < 32; ++i) {
        p.r_scaler[i] = 0xE0000000u | i; // 29 bits
        p.b_scaler[i] = 1000 + i;
    }
    ASSERT_EQ(kz_cac_setup(nullptr, 0, &c), 0u);
    start();
    const uint32_t xs[4] = {0, 5000, 5672, 6344}, ws[4] = {5064, 736, 736, 704};
    for (uint32_t k = 0; k < 4; ++k)
        expectWords(k, ISP_CAC_BASE,
                    {{0x00, 1}, {0x04, k + 1}, {0x14, ws[k] | 1520u << 16}, {0x40, xs[k] % 4096}, {0x44, 0},
                     {0x0C, k == 0 ? 2u : 0u}, {0x10, k == 0 ? 32u : 0u}});
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 1, ISP_CAC_BASE + 0x40), 904u);
    // The scaler tables take 32 words each, from 0x58 and from 0xD8, so 0x158 lies just past the
    // second and must stay 0.
    expectWords(0, ISP_CAC_BASE,
                {{0x18, 0x02000100}, {0x48, 0xFFFFF}, {0x4C, 2}, {0x50, 3}, {0x54, 4}, {0x1C, 0x7FFFFF}, {0x20, 5},
                 {0x2C, 8}, {0x30, 0x400000}, {0x34, 0x7C3F}, {0x38, 0x1FFFFF}, {0x3C, 5}, {0x58, 0}, {0xD4, 31},
                 {0xD8, 1000}, {0x154, 1031}, {0x158, 0}});
    EXPECT_EQ(kz_isp_sim_itp_reg(0, 1, ISP_CAC_BASE + 0x48), 0u) << "groups in partition 0 only";

    // Fields left at zero are written as zeros, not skipped, so an update has to carry the whole
    // parameter set. Words 0x0C, 0x18 and 0x40 keep what setup wrote.
    CacParamCfg u{};
    u.r_x = 77;
    u.c_shift = 3;
    u.b_scaler[31] = 0x1FFFFFFF;
    ASSERT_EQ(kz_cac_update(nullptr, 0, &u), 0u);
    frame();
    expectWords(0, ISP_CAC_BASE,
                {{0x00, 1}, {0x48, 77}, {0x4C, 0}, {0x1C, 0}, {0x34, 3u << 10}, {0x38, 0}, {0xD4, 0},
                 {0x154, 0x1FFFFFFF}, {0x0C, 2}, {0x18, 0x02000100}, {0x40, 0}});
    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    EXPECT_EQ(kz_cac_setup(nullptr, 0, &c), ISP_DRV_ERR_NO_PDB);
    EXPECT_EQ(kz_cac_deinit(nullptr, 0), 0u);
}

TEST_F(LscCac, RefusalsWriteNothing) {
    // The 88 words from each base reach past the last CAC word checked above, and 1200 words are a
    // full gain table, 4 x 15 x 20.
    auto snapshot = [&] {
        std::vector<uint32_t> v = ifeBlock(0, kBil, 64);
        for (uint32_t base : {kBic, ISP_CAC_BASE}) {
            const std::vector<uint32_t> b = block(base, 88);
            v.insert(v.end(), b.begin(), b.end());
        }
        const std::vector<uint32_t> t = ifeBlock(0, ISP_LSC_BILINEAR_TABLE, 1200),
                                    u = block(ISP_LSC_BICUBIC_TABLE, 1200);
        v.insert(v.end(), t.begin(), t.end());
        v.insert(v.end(), u.begin(), u.end());
        return v;
    };
    static lsc_bilinear_config bil{};
    static lsc_bicubic_config bic{};
    static lsc_gain_tables t{};
    static CacCfg cac{};
    bil.width = bic.width = 1920;
    bil.height = bic.height = 1080;
    struct Case {
        const char *what;
        uint32_t got, want;
    };
    // Taken before the array below because the calls run in its initialiser, not in the loop that
    // compares their results.
    const std::vector<uint32_t> before = snapshot();
    const Case noContext[] = {
        {"bilinear init, no handle", isp_lsc_bilinear_init(nullptr, 0, 0), ISP_DRV_ERR_HANDLE},
        {"bilinear init, pipe 8", isp_lsc_bilinear_init(h, 8, 0), ISP_DRV_ERR_RANGE},
        {"bilinear init, channel 3", isp_lsc_bilinear_init(h, 0, 3), ISP_DRV_ERR_RANGE},
        {"bilinear setup, no handle", isp_lsc_bilinear_setup(nullptr, 0, 0, &bil), ISP_DRV_ERR_HANDLE},
        {"bilinear setup, no context", isp_lsc_bilinear_setup(h, 0, 0, &bil), ISP_DRV_ERR_FAILED},
        {"bilinear update, no context", isp_lsc_bilinear_update(h, 0, 0, &t), ISP_DRV_ERR_FAILED},
        {"bicubic init, no handle", isp_lsc_bicubic_init(nullptr, 0), ISP_DRV_ERR_HANDLE},
        {"bicubic init, pipe 8", isp_lsc_bicubic_init(h, 8), ISP_DRV_ERR_RANGE},
        {"bicubic setup, no context", isp_lsc_bicubic_setup(h, 0, &bic), ISP_DRV_ERR_FAILED},
        {"bicubic update, no context", isp_lsc_bicubic_update(h, 0, &t), ISP_DRV_ERR_FAILED},
        {"bicubic deinit, no handle", isp_lsc_bicubic_deinit(nullptr, 0), ISP_DRV_ERR_HANDLE},
        {"CAC init, pipe 8", kz_cac_init(nullptr, 8), ISP_DRV_ERR_RANGE},
        {"CAC setup, null", kz_cac_setup(nullptr, 0, nullptr), ISP_DRV_ERR_NULL},
        {"CAC setup, pipe 8", kz_cac_setup(nullptr, 8, &cac), ISP_DRV_ERR_RANGE},
        {"CAC update, null", kz_cac_update(nullptr, 0, nullptr), ISP_DRV_ERR_NULL},
        {"CAC update, pipe 9", kz_cac_update(nullptr, 9, &cac.param), ISP_DRV_ERR_RANGE},
    };
    for (const Case &k : noContext)
        EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_TRUE(log.contains("lsc_bilinear(0) setup failed ..."));
    EXPECT_TRUE(log.contains("LSC_BICUBIC(0) update failed ..."));
    EXPECT_EQ(snapshot(), before);

    ASSERT_EQ(isp_lsc_bilinear_init(h, 0, 0), 0u);
    ASSERT_EQ(isp_lsc_bicubic_init(h, 0), 0u);
    const std::vector<uint32_t> ready = snapshot();
    // Gives both records the same size and calls one driver. 29 / 30 and 21 / 22 are 0 in whole
    // numbers, and 2^30 has no quotient by such a half-block.
    auto sized = [&](uint32_t w, uint32_t hgt, bool bicubic) {
        bil.width = bic.width = w;
        bil.height = bic.height = hgt;
        return bicubic ? isp_lsc_bicubic_setup(h, 0, &bic) : isp_lsc_bilinear_setup(h, 0, 0, &bil);
    };
    const Case withContext[] = {
        {"bilinear 29 x 1080", sized(29, 1080, false), ISP_DRV_ERR_RANGE},
        {"bilinear 1920 x 21", sized(1920, 21, false), ISP_DRV_ERR_RANGE},
        {"bilinear 0 x 0", sized(0, 0, false), ISP_DRV_ERR_RANGE},
        {"bicubic 29 x 22", sized(29, 22, true), ISP_DRV_ERR_RANGE},
        {"bicubic 30 x 21", sized(30, 21, true), ISP_DRV_ERR_RANGE},
        {"bilinear setup, null", isp_lsc_bilinear_setup(h, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"bilinear setup, channel 3", isp_lsc_bilinear_setup(h, 0, 3, &bil), ISP_DRV_ERR_RANGE},
        {"bilinear update, null", isp_lsc_bilinear_update(h, 0, 0, nullptr), ISP_DRV_ERR_NULL},
        {"bicubic setup, null", isp_lsc_bicubic_setup(h, 0, nullptr), ISP_DRV_ERR_NULL},
        {"bicubic update, pipe 8", isp_lsc_bicubic_update(h, 8, &t), ISP_DRV_ERR_RANGE},
    };
    for (const Case &k : withContext)
        EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_EQ(snapshot(), ready);
    // The smallest grid: half-blocks of one pixel.
    EXPECT_EQ(sized(30, 22, false), 0u);
    start();
    expectIfeWords(0, kBil, {{0x0C, 0x00010001}, {0x10, 0x40000000}, {0x14, 0x40000000}});
}

} // namespace
} // namespace isptest
