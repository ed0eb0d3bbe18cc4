// The luma/chroma enhancement drivers against the simulated driver: the
// init's words, each sub-function's words and enable bit, the partition
// windows, the shadow modes and the refusals that write nothing.
#include "itp_block_fixture.h"
#include "kz_isp_drv_lce.h"

namespace isptest {
namespace {

// Drives the luma/chroma enhancement block through init, its sub-function setups, the partition
// windows and deinit, and checks the words of the pipe's effective ITP registers. lce_init comes
// first and fills the block's slot in the driver handle, so the handle is created in SetUp() and
// destroyed only after lce_deinit. The setups pack their structs into the block's words and switch
// bits in word 0x04, while the updates rewrite values only. Writes made before start() arrive with
// it and later ones with frame(), so each comparison of effective registers follows one of the
// two.
class Lce : public ItpBlocks {
protected:
    void SetUp() override {
        ItpBlocks::SetUp();
        ASSERT_EQ(kz_isp_driver_create(&h), 0u);
    }
    void TearDown() override {
        lce_deinit(h, 0);
        kz_isp_driver_destroy(h);
        ItpBlocks::TearDown();
    }
    IspDrvHandle *h = nullptr;
};

TEST_F(Lce, InitWordsEveryFunctionOffAndDeinit) {
    ASSERT_EQ(lce_init(h, 0), 0u);
    EXPECT_NE(h->slot[ISP_DRV_SLOT_LCE], nullptr);
    start();
    // Word 0x04 holds the enable bits, so 0 means that all functions are off. Words 0xC8 and 0xCC
    // start out equal, with 1519 in the high half and 367 in the low half, until
    // lce_partition_setup replaces them.
    expectWords(0, ISP_LCE_BASE,
                {{0x00, 0},          {0x04, 0},          {0x0C, 8},          {0x24, 0x80FFFFFF}, {0x38, 0x436},
                 {0x48, 0x10FC10},   {0x50, 0x004007C0}, {0x54, 0x04FC},     {0x5C, 0x3F6FB500}, {0x64, 0x3FCFE3F6},
                 {0x6C, 0x8C12},     {0x7C, 0x000FE004}, {0x84, 0x003D0033}, {0x8C, 0x00080200}, {0xA8, 0x00080200},
                 {0xAC, 1},          {0xBC, 0x348},      {0xC0, 0x28F00820}, {0xC4, 0x0007E204}, {0xC8, 0x05EF016F},
                 {0xCC, 0x05EF016F}, {0xD0, 16}});
    // A null handle has its own code, apart from the ISP_DRV_ERR_NULL that a null configuration
    // gives.
    EXPECT_EQ(lce_init(nullptr, 0), ISP_DRV_ERR_HANDLE);
    // Empties the slot; TearDown() then calls lce_deinit once more on the empty slot.
    EXPECT_EQ(lce_deinit(h, 0), 0u);
    EXPECT_EQ(h->slot[ISP_DRV_SLOT_LCE], nullptr);
}

TEST_F(Lce, SubFunctionWordsAndEnableBits) {
    ASSERT_EQ(lce_init(h, 0), 0u);
    lce_shp_config shp{};
    shp.enable = 1;
    shp.v44 = 0xAB;
    shp.v48[0] = 1;
    shp.v48[1] = 2;
    shp.v48[2] = 3;
    shp.v4c[0] = 0x11;
    shp.v4c[1] = 0x22;
    // Masked to 0x7FF, with v50[1] from bit 16 up: 0x000507FF. If the mask were missing, the
    // surplus bits would spill towards the neighbouring field.
    shp.v50[0] = 0xFFFF; // 11 bits
    shp.v50[1] = 5;
    shp.v54[0] = 0x1FF; // low 8 bits
    shp.v54[1] = 0x02;
    shp.v58 = 0x1F;
    // Three coefficients share a word at 10-bit steps, so 1, 2, 3 go to 0x5C and 7, 8, 9 to 0x64.
    for (int i = 0; i < 9; ++i)
        shp.kernel[i] = static_cast<uint16_t>(i + 1);
    lce_cset_config cset{};
    cset.enable = 1;
    cset.vac = 0;
    cset.vb0[0] = 0x3FF;
    cset.vb0[1] = 1;
    cset.vb4[0] = 1;
    cset.vb4[1] = 2;
    cset.vb4[2] = 3;
    cset.vb8[0] = 0x3FF; // 9 bits
    // Lands in bits 8-11 of word 0xBC, giving 0xF00. The update further down adds vbc[0] in bit 0
    // and expects 0xF01.
    cset.vbc[2] = 0xF;
    lce_ynr_config ynr{};
    ynr.ynr_enable = 1;
    for (int i = 0; i < 4; ++i) {
        ynr.v28_2c[i] = static_cast<uint16_t>(0x100 + i);
        ynr.v24[i].value = static_cast<uint8_t>(0x10 * (i + 1));
        // A filler that must not reach a register: word 0x24 is built from the four value bytes
        // alone, 0x40302010.
        ynr.v24[i].unused = 0xEE;
        ynr.v6c_70[i] = static_cast<uint16_t>(i + 1);
    }
    ynr.dbpc_enable = 0;
    ynr.v68 = 7;
    // The leading 1 and 0 are the luma and chroma clip enables. The other luma values go to words
    // 0x74, 0x78 and 0x7C in order, the chroma ones to 0xC0 as four bytes and to 0xC4.
    lce_ycproc_y y{1, {0x3FF, 2}, 0x1FFF, {5, 6}};
    lce_ycproc_c c{0, {1, 2, 3, 4}, {7, 8}};
    lce_cnr_config cnr{};
    cnr.cnr_enable = 1;
    cnr.v80 = 0x3F; // 5 bits
    cnr.v84_88[0] = 1;
    cnr.v84_88[3] = 0x7FF;
    cnr.ccmp_enable = 1;
    // Pairs of entries share a word at bits 0 and 10. ccmp_a takes 0x8C to 0x98 and ccmp_b the
    // four words after it, so the last pair, 0x206 and 0x207, is found at 0xA8.
    for (int i = 0; i < 8; ++i) {
        cnr.ccmp_a[i] = static_cast<uint16_t>(i);
        cnr.ccmp_b[i] = static_cast<uint16_t>(0x200 + i);
    }
    ASSERT_EQ(lce_shp_setup(h, 0, &shp), 0u);
    ASSERT_EQ(lce_cset_setup(h, 0, &cset), 0u);
    ASSERT_EQ(lce_luma_nr_setup(h, 0, &ynr), 0u);
    ASSERT_EQ(lce_ycrt_ycproc_setup(h, 0, &y, &c, 1, 1), 0u);
    ASSERT_EQ(lce_chroma_nr_setup(h, 0, &cnr), 0u);
    start();
    expectWords(0, ISP_LCE_BASE,
                {{0x04, 1u << 2 | 1u << 5 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12}, // dbpc and chroma clip off
                 {0x44, 0xAB},
                 {0x48, 0x030201},
                 {0x4C, 0x2211},
                 {0x50, 0x000507FF},
                 {0x54, 0x02FF},
                 {0x58, 0xF},
                 {0x5C, 1u | 2u << 10 | 3u << 20},
                 {0x64, 7u | 8u << 10 | 9u << 20},
                 {0xAC, 0},
                 {0xB0, 0x3FFu | 1u << 10},
                 {0xB4, 1u | 2u << 10 | 3u << 20},
                 {0xB8, 0x1FF},
                 {0xBC, 0xF00},
                 {0x24, 0x40302010},
                 {0x28, 0x01010100},
                 {0x2C, 0x01030102},
                 {0x68, 7},
                 {0x6C, 1u | 2u << 10},
                 {0x70, 3u | 4u << 10},
                 {0x7C, 5u | 6u << 10},
                 {0xC4, 7u | 8u << 10},
                 {0x74, 0x3FFu | 2u << 10},
                 {0x78, 0x1FFF},
                 {0xC0, 0x04030201},
                 {0x80, 0x1F},
                 {0x84, 1},
                 {0x88, 0x07FF0000},
                 {0x8C, 0u | 1u << 10},
                 {0x98, 6u | 7u << 10},
                 {0xA8, 0x206u | 0x207u << 10}});

    // The updates leave the enable bits alone; without its flags the
    // combined setup writes only the two clip enables.
    shp.enable = 0;
    shp.v44 = 0x01;
    cset.enable = 0;
    cset.vbc[0] = 1;
    y.v78 = 0x10;
    y.range[0] = 9;
    y.yclip_enable = 0;
    c.cclip_enable = 1;
    ASSERT_EQ(lce_shp_update(h, 0, &shp), 0u);
    ASSERT_EQ(lce_cset_update(h, 0, &cset), 0u);
    // Bit 9 goes off and bit 13 comes on for the swapped clip enables. With both flags 0 the new
    // v78 is not written, and word 0x78 keeps 0x1FFF until lce_ycproc_updae.
    ASSERT_EQ(lce_ycrt_ycproc_setup(h, 0, &y, &c, 0, 0), 0u);
    frame();
    expectWords(0, ISP_LCE_BASE,
                {{0x04, 1u << 2 | 1u << 5 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13}, {0x44, 1}, {0xBC, 0xF01},
                 {0x78, 0x1FFF}, {0x7C, 5u | 6u << 10}});
    ASSERT_EQ(lce_ycproc_updae(h, 0, &y, &c), 0u);
    frame();
    expectWords(0, ISP_LCE_BASE, {{0x78, 0x10}, {0x7C, 5u | 6u << 10}});
}

TEST_F(Lce, PartitionWindowsShadowModesAndRefusals) {
    InstractPipeParam *rec = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
    InstractItpType &t = rec->itp_type[0];
    const uint32_t parts = t.h_partion_num * t.v_partion_num;
    ASSERT_GE(parts, 2u);
    // Changes the live record, which lce_partition_setup reads later. Odd sizes are chosen because
    // the two window words round differently: 0xCC takes size minus 1 and 0xC8 the size rounded
    // down to even. For 683 both give 682, whereas an even 368 would give 367 and 368.
    t.part[0][0].width = 1366; // half 683: odd
    t.part[0][0].height = 767;
    ASSERT_EQ(lce_init(h, 0), 0u);
    ASSERT_EQ(lce_partition_setup(0), 0u);
    start();
    expectWords(0, ISP_LCE_BASE, {{0x04, 1u | 1u << 14 | 1u << 15}, {0xCC, 682u | 766u << 16}, {0xC8, 682u | 766u << 16}});
    for (uint32_t k = 1; k < parts; ++k) {
        // Partitions are numbered row by row, so k splits into row k / h_partion_num and column k
        // % h_partion_num.
        const InstractPartition &p = t.part[k / t.h_partion_num][k % t.h_partion_num];
        const uint32_t q = p.width / 2u, ph = p.height;
        expectWords(k, ISP_LCE_BASE, {{0xCC, (q - 1) | (ph - 1) << 16}, {0xC8, (q & ~1u) | (ph & ~1u) << 16}});
    }
    // Shadow modes: 0 bit 0, 1 bit 1, others leave the word.
    ASSERT_EQ(yuv_lce_shadow_set(0, 0, IspTileIdx{0, 0}, 1, 1), 0u);
    ASSERT_EQ(yuv_lce_shadow_set(0, 0, IspTileIdx{0, 0}, 2, 0), 0u);
    frame();
    expectWords(0, ISP_LCE_BASE, {{0x00, 3}});

    // 53 words run from 0x00 to 0xD0, the last word the init test checks. The copy is taken after
    // the frame, so that only the refused calls below could change it.
    const std::vector<uint32_t> before = block(ISP_LCE_BASE, 53);
    lce_shp_config shp{};
    lce_ycproc_y y{};
    lce_ycproc_c c{};
    // The calls are made while this table is built; the loop only compares their results, and the
    // block is then read again as a whole. The null chroma case passes a valid luma struct, so it
    // shows that both pointers are checked.
    struct Case {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"init pipe 8", lce_init(h, 8), ISP_DRV_ERR_RANGE},
        {"deinit pipe 8", lce_deinit(h, 8), ISP_DRV_ERR_RANGE},
        {"partitions pipe 8", lce_partition_setup(8), ISP_DRV_ERR_RANGE},
        {"shp pipe 8", lce_shp_setup(h, 8, &shp), ISP_DRV_ERR_RANGE},
        {"shp null", lce_shp_setup(h, 0, nullptr), ISP_DRV_ERR_NULL},
        {"cset null", lce_cset_update(h, 0, nullptr), ISP_DRV_ERR_NULL},
        {"ynr null", lce_luma_nr_setup(h, 0, nullptr), ISP_DRV_ERR_NULL},
        {"cnr null", lce_chroma_nr_setup(h, 0, nullptr), ISP_DRV_ERR_NULL},
        {"ycproc null chroma", lce_ycproc_updae(h, 0, &y, nullptr), ISP_DRV_ERR_NULL},
        {"ycrt pipe 8", lce_ycrt_ycproc_setup(h, 8, &y, &c, 1, 1), ISP_DRV_ERR_RANGE},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_EQ(block(ISP_LCE_BASE, 53), before);
    // Comes last because the test's partition sizes live in this record. Without it
    // lce_partition_setup has nothing to take the windows from and refuses.
    ASSERT_EQ(kz_instract_pdb_npu_destory(0), 0u);
    EXPECT_EQ(lce_partition_setup(0), ISP_DRV_ERR_NO_PDB);
}

} // namespace
} // namespace isptest
