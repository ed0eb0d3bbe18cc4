// The block drivers' frame and the statistics engines against the simulated
// driver: the words they leave in a pipe's effective registers (or the
// window), computed by hand from the register layouts.
#include "../hal/hal_fixture.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv.h"

namespace isptest {
namespace {

// Runs the AE, AWB and AF drivers, the bypass setters and the partition loop on one simulated pipe
// and compares the results with literal words. A test first presets register values or the camera
// record where it needs to, then calls create(), the engine's init and its setup. start() carries
// the set-up writes to the registers and frame() carries later ones, so the engine words are
// compared after one of these. Many inputs are wider than their fields or differ per element, so
// that a missing mask, swapped halves or a wrong stride changes an expected word.
constexpr uint32_t kAe = ISP_AE_BASE, kAwb = ISP_AWB_BASE(0), kAf = ISP_AF_BASE;

// SetUp() stops short of the register context. A test calls create() itself, after any preset of
// hardware words or of ePipeDataSrc, and PartitionLoop does without a context altogether.
class Drv : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(HAL_init(), 0);
        ASSERT_EQ(VREG_IO_INIT(), 0);
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
        ASSERT_EQ(kz_cam_pdb_pipe_create(0), 0u);
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &pipeRec), 0u);
        ASSERT_EQ(kz_isp_driver_create(&h), 0u);
    }
    // Releases in the reverse order of SetUp(): engines before the handle they hang on, then the
    // context, the records and the HAL. The engine deinits also run for tests that never
    // initialised them, so their results are not checked.
    void TearDown() override {
        kz_ae_deinit(h, 0, 0);
        kz_awb_deinit(h, 0, 0);
        kz_af_deinit(h, 0, 0);
        kz_isp_driver_destroy(h);
        // PartitionLoop never calls create(), so there may be no context to destroy.
        if (VREG_IO_PIPE_CTX(0))
            VREG_IO_DESTORY(0, 2);
        kz_cam_pdb_pipe_destory(0);
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
        Hal::TearDown();
    }
    // The 2 is the number of IFE channels and has to match the 2 given to VREG_IO_DESTORY and
    // VREG_IO_PIPE_IFE_INIT_FINISH.
    void create() { ASSERT_EQ(VREG_IO_CREATE(0, 2), 0); }
    // The set-up writes reach the registers.
    void start() {
        // Whatever the two finish calls print is captured and dropped, which keeps it out of the
        // test output.
        testing::internal::CaptureStdout();
        ASSERT_EQ(VREG_IO_PIPE_IFE_INIT_FINISH(0, 2), 0);
        ASSERT_EQ(VREG_IO_PIPE_ITP_INIT_FINISH(0), 0);
        testing::internal::GetCapturedStdout();
    }
    // Hands the frame's writes over and starts a frame.
    void frame() {
        // Both IFE channels and the ITP are handed over before the frame starts, since the frame
        // start is what brings the handed-over writes into the effective registers.
        ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
        ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 1), 0);
        ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    }
    uint32_t reg(uint32_t chn, uint32_t off) { return kz_isp_sim_ife_reg(0, chn, off); }

    IspDrvHandle *h = nullptr;
    // Points at the pipe's own camera record, so a write through it changes what the drivers see.
    isp_pipe_pdb_t *pipeRec = nullptr;
};

struct Word {
    uint32_t off, want;
};

// Offsets here already include the block's base, unlike those given to the ItpBlocks helper of the
// same name. EXPECT lets one run report all wrong words, with channel and offset in the message.
void expectWords(Drv *, uint32_t chn, const std::vector<Word> &words) {
    for (const Word &w : words)
        EXPECT_EQ(kz_isp_sim_ife_reg(0, chn, w.off), w.want) << "channel " << chn << " word 0x" << std::hex << w.off;
}

ae_stat_config aeConfig() {
    ae_stat_config c{};
    c.input_sel = 0;
    c.hdr_mode = 1;
    c.blc_offset = 0x1234;
    c.sat_thr[0] = 0x3FF;
    c.sat_thr[1] = 0x155;
    c.sat_thr[2] = 0x2AA;
    c.sat_thr[3] = 0x7FF; // 10 bits kept
    c.roi_h_off = 0x100;
    c.roi_v_off = 0x80;
    // 100 is 0x64; masked with 0x3F it leaves 0x24, the low half of word 0x0C.
    c.roi_h_num = 100; // 6 bits: 36
    c.roi_v_num = 15;
    c.roi_h_size = 0x3FF;
    c.roi_v_size = 0x1FF;
    c.hist[0] = {1, 2, 3, 4};
    c.hist[1] = {5, 6, 7, 8};
    // The first two values just fit 12 and 13 bits. The last two are one above those limits,
    // 0x1000 and 0x2000, so their fields come out 0 and word 0x34 is 0.
    c.hist[2] = {0xFFF, 0x1FFF, 0x1000, 0x2000};
    return c;
}

// The words that a second setup of a single-frame pipe leaves alone, kept apart from kAeRest for
// that reason. The ROI words have the vertical value in the high half (0x80 and 0x100 give
// 0x00800100), while the histogram words have the first member there (1 and 2 give 0x00010002).
const std::vector<Word> kAeGrid = {
    {kAe + 0x08, 0x00800100}, {kAe + 0x0C, 0x000F0024}, {kAe + 0x10, 0x01FF03FF}, {kAe + 0x20, 0x00010002},
    {kAe + 0x24, 0x00030004}, {kAe + 0x28, 0x00050006}, {kAe + 0x2C, 0x00070008}, {kAe + 0x30, 0x0FFF1FFF},
    {kAe + 0x34, 0x00000000},
};
// Word 0x00 starts as 0xABCD00FE: bit 0 is set and bits 8-15 become 0x4C, the rest stays. The
// threshold words carry the odd index in the high half. The 0x200 in word 0x3C equals 0x1000 / 8,
// matching the init argument 0x40001000 without its top part; the AWB and AF tests show the same
// relation with 0x800 and 0x400.
const std::vector<Word> kAeRest = {
    {kAe + 0x00, 0xABCD4CFF}, {kAe + 0x04, 0x7}, {kAe + 0x14, 0x015503FF}, {kAe + 0x18, 0x03FF02AA},
    {kAe + 0x1C, 0x1234},     {kAe + 0x38, 0xF1}, {kAe + 0x3C, 0x200},
};

TEST_F(Drv, AeInitAndSetupOnASingleFramePipe) {
    kz_mem_write32(ISP_REG_BASE + kAe, 0xABCD00FE); // bits 1-7 and 16-31 kept
    create();
    // Channel 1 is initialised but not set up, which lets the end of the test tell the init's
    // writes from the setup's.
    for (uint8_t c = 0; c < 2; ++c)
        ASSERT_EQ(kz_ae_init(h, 0, 0x40001000, 0, c), 0u);
    ae_stat_config cfg = aeConfig();
    ASSERT_EQ(kz_ae_config_setup(h, 0, 0, &cfg), 0u);
    start();
    expectWords(this, 0, kAeGrid);
    expectWords(this, 0, kAeRest);
    // The second setup of a single-frame pipe keeps the grid, writes the rest.
    ae_stat_config next = cfg;
    // The first two changes belong to the grid and must not show up: word 0x08 keeps 0x100. The
    // other two must, so word 0x14 turns from 0x015503FF into 0x01550012 with the unchanged
    // sat_thr[1] in its high half.
    next.roi_h_off = 0x10;
    next.hist[0].h_off = 9;
    next.blc_offset = 0x11;
    next.sat_thr[0] = 0x12;
    ASSERT_EQ(kz_ae_config_setup(h, 0, 0, &next), 0u);
    frame();
    expectWords(this, 0, kAeGrid);
    EXPECT_EQ(reg(0, kAe + 0x1C), 0x11u);
    EXPECT_EQ(reg(0, kAe + 0x14), 0x01550012u);
    // Channel 1 was never set up: its registers kept the init's writes only.
    EXPECT_EQ(reg(1, kAe + 0x3C), 0x200u);
    EXPECT_EQ(reg(1, kAe + 0x08), 0u);
}

TEST_F(Drv, AeSetupOnAMultiFramePipeWritesEachChannelsGrid) {
    // A non-zero source makes the AE setup treat the pipe as multi-frame. It has to be in the
    // record before the first setup, which reads it to decide on the grid.
    pipeRec->ePipeDataSrc = 1;
    create();
    for (uint8_t c = 0; c < 2; ++c)
        ASSERT_EQ(kz_ae_init(h, 0, 0x40001000, 0, c), 0u);
    ae_stat_config cfg = aeConfig();
    for (uint32_t c = 0; c < 2; ++c)
        ASSERT_EQ(kz_ae_config_setup(h, 0, c, &cfg), 0u);
    start();
    expectWords(this, 0, kAeGrid);
    expectWords(this, 1, kAeGrid);
    // Here a repeated setup does rewrite the grid, and for its own channel only: channel 1 moves
    // to 0x10 while channel 0 keeps 0x100.
    cfg.roi_h_off = 0x10;
    ASSERT_EQ(kz_ae_config_setup(h, 0, 1, &cfg), 0u);
    frame();
    EXPECT_EQ(reg(1, kAe + 0x08), 0x00800010u);
    EXPECT_EQ(reg(0, kAe + 0x08), 0x00800100u);
}

TEST_F(Drv, AwbInitAndSetup) {
    kz_mem_write32(ISP_REG_BASE + kAwb + 0x34, 0x3FFF); // the offset is always written 0
    create();
    ASSERT_EQ(kz_awb_init(h, 0, 0x40000800, 0, 0, 0), 0u);
    awb_stat_config c{};
    c.input_sel = 1;
    c.y_mode = 1;
    c.grgb_sel = 1;
    // The three coefficients are not packed in index order: word 0x08 takes [2] in the high half
    // and [0] in the low half, and word 0x0C takes [1].
    c.coeff[0] = 0x123;
    c.coeff[1] = 0x456;
    c.coeff[2] = 0xFFF;
    c.roi_h_off = 0x20;
    c.roi_v_off = 0x10;
    c.roi_h_num = 100; // 7 bits: whole
    c.roi_v_num = 63;
    c.roi_v_size = 0x3F;
    c.roi_h_size = 0x7F;
    // Two thresholds share a word, the odd index in the high half: low_thr[0] and [1], 0x10 and
    // 0x11, give 0x00110010. The index added to each value exposes a swapped pair.
    for (int i = 0; i < 4; ++i) {
        c.low_thr[i] = static_cast<uint16_t>(0x10 + i);
        c.high_thr[i] = static_cast<uint16_t>(0x3F00 + i);
        c.sat_thr[i] = static_cast<uint16_t>(0x3FF0 + i);
    }
    ASSERT_EQ(kz_awb_config_setup(h, 0, 0, 0, &c), 0u);
    start();
    expectWords(this, 0,
                {{kAwb + 0x00, 0x1},
                 {kAwb + 0x04, 0xC}, // bit 0 clear (input 1), bit 1 mux 0, bits 2 and 3 set
                 {kAwb + 0x08, 0x0FFF0123},
                 {kAwb + 0x0C, 0x456},
                 {kAwb + 0x10, 0x00100020},
                 {kAwb + 0x14, 0x003F0064},
                 {kAwb + 0x18, 0x003F007F},
                 {kAwb + 0x1C, 0x00110010},
                 {kAwb + 0x20, 0x00130012},
                 {kAwb + 0x24, 0x3F013F00},
                 {kAwb + 0x28, 0x3F033F02},
                 {kAwb + 0x2C, 0x3FF13FF0},
                 {kAwb + 0x30, 0x3FF33FF2},
                 {kAwb + 0x34, 0x0},
                 {kAwb + 0x38, 0xF1},
                 {kAwb + 0x3C, 0x100}});
    // Device 1 has its own block and context.
    EXPECT_EQ(kz_awb_config_setup(h, 0, 0, 1, &c), 0xA101u);
}

TEST_F(Drv, AfSetup) {
    // Only the first FIR word gets the preset, so it can be compared with the next one, whose
    // lanes start at 0.
    kz_mem_write32(ISP_REG_BASE + kAf + 0xF4, 0x80808080); // bit 7 of each lane kept
    kz_mem_write32(ISP_REG_BASE + kAf + 0x134, 0x100);
    create();
    af_stat_config c{};
    // AF reports a setup before its init with the same code as a null argument; AE and AWB have
    // codes of their own for this, 0xA002 and 0xA101.
    EXPECT_EQ(kz_af_config_setup(h, 0, 0, &c), 0x8001010Bu); // before init
    ASSERT_EQ(kz_af_init(h, 0, 0x40000400, 0, 0), 0u);
    c.input_sel = 0;
    c.blc_offset = 0x40;
    c.en_bit1 = 1;
    c.en_bit4 = 1;
    c.coeff[0] = 0x10;
    c.coeff[1] = 0x20;
    c.coeff[2] = 0x30;
    // Two entries go into a word, so entries 0-31 fill 0x18 to 0x54 and entry 32, 3200, stands
    // alone at 0x58. The 16 weights follow from 0x5C to 0x78 in the same way.
    for (int i = 0; i < 33; ++i)
        c.gamma_lut[i] = static_cast<uint16_t>(i * 100);
    for (int i = 0; i < 16; ++i)
        c.weight_lut[i] = static_cast<uint16_t>(i + 1);
    // Shares word 0x08 with coring_thr, which sits three bits up: 0x3FFFF << 3 | 5 is 0x1FFFFD.
    c.scale_factor = 5;
    // This value and h1.iir[0] land in neighbouring words, 0xA0 and 0xA4, which fixes where the
    // words of one filter end and those of the next begin.
    c.v.iir[9] = 0x1FFFF;
    for (int i = 0; i < 13; ++i) {
        // -3 is 0xFD as a byte, of which 7 bits are written: 0x7D. With the preset bit 7 the lane
        // reads 0xFD at 0xF4, without it 0x7D at 0xF8. Thirteen taps at four to a word leave the
        // last one alone at 0x100.
        c.h1.fir[i] = -3;
        c.h2.fir[i] = static_cast<int8_t>(i);
    }
    c.h1.iir[0] = 0x3FFFF; // 17 bits kept
    c.coring_thr = 0x3FFFF;
    c.coring_gain = 0xABC;
    // Sixteen entries fill 0x114 to 0x120 as bytes. The seventeenth, 0x10, shares word 0x124 with
    // coring_gain in the high half, giving 0x0ABC0010.
    for (int i = 0; i < 17; ++i)
        c.coring_lut[i] = static_cast<uint8_t>(i);
    c.roi_h_off = 8;
    c.roi_v_off = 4;
    c.roi_h_num = 15;
    c.roi_v_num = 7;
    c.roi_v_size = 0x3F;
    c.roi_h_size = 0x7F;
    ASSERT_EQ(kz_af_config_setup(h, 0, 0, &c), 0u);
    start();
    expectWords(this, 0,
                {{kAf + 0x00, 0x3701},
                 {kAf + 0x04, 0x13},
                 {kAf + 0x08, 0x1FFFFD},
                 {kAf + 0x0C, 0x40},
                 {kAf + 0x10, 0x00300010},
                 {kAf + 0x14, 0x20},
                 {kAf + 0x18, 0x00640000},
                 {kAf + 0x54, 3000u | (3100u << 16)},
                 {kAf + 0x58, 3200},
                 {kAf + 0x5C, 0x00020001},
                 {kAf + 0x78, 0x0010000F},
                 {kAf + 0xA0, 0x1FFFF},
                 {kAf + 0xA4, 0x1FFFF},
                 {kAf + 0xF4, 0xFDFDFDFD},
                 {kAf + 0xF8, 0x7D7D7D7D},
                 {kAf + 0x100, 0x7D},
                 {kAf + 0x104, 0x03020100},
                 {kAf + 0x110, 0x0C},
                 {kAf + 0x114, 0x03020100},
                 {kAf + 0x120, 0x0F0E0D0C},
                 {kAf + 0x124, 0x0ABC0010},
                 {kAf + 0x128, 0x00040008},
                 {kAf + 0x12C, 0x0007000F},
                 {kAf + 0x130, 0x003F007F},
                 {kAf + 0x134, 0x1FF},
                 {kAf + 0x138, 0x80}});
}

// The AF set-up again on a running pipe (a statistics update): all its
// words go into the module's increment table of the frame, none lost to a
// full table, and reach the registers with the frame.
TEST_F(Drv, AfSetupOfARunningPipeFitsOneFrame) {
    create();
    ASSERT_EQ(kz_af_init(h, 0, 0x40000400, 0, 0), 0u);
    af_stat_config c{};
    ASSERT_EQ(kz_af_config_setup(h, 0, 0, &c), 0u);
    start();
    // The tables get values that differ from the zeros of the first setup, so a word lost on the
    // way would still read 0. The checks take words from the start and the end of the tables, such
    // as entry 32 with 3207.
    for (int i = 0; i < 33; ++i)
        c.gamma_lut[i] = static_cast<uint16_t>(i * 100 + 7);
    for (int i = 0; i < 13; ++i) {
        c.h1.fir[i] = static_cast<int8_t>(i + 1);
        c.h2.fir[i] = static_cast<int8_t>(i + 2);
    }
    for (int i = 0; i < 17; ++i)
        c.coring_lut[i] = static_cast<uint8_t>(i + 3);
    c.blc_offset = 0x55;
    // Drops the messages of the first setup, so the search below covers only the second one and
    // its frame.
    log.clear();
    ASSERT_EQ(kz_af_config_setup(h, 0, 0, &c), 0u);
    frame();
    EXPECT_FALSE(log.contains("is invalid, regnum")) << "the table ran full";
    expectWords(this, 0,
                {{kAf + 0x0C, 0x55},
                 {kAf + 0x18, 7u | (107u << 16)},
                 {kAf + 0x58, 3207},
                 {kAf + 0xF4, 0x04030201},
                 {kAf + 0xFC, 0x0C0B0A09},
                 {kAf + 0x104, 0x05040302},
                 {kAf + 0x114, 0x06050403},
                 {kAf + 0x120, 0x1211100F}});
}

TEST_F(Drv, RefusalsComeBeforeAnyWrite) {
    create();
    ae_stat_config ae = aeConfig();
    awb_stat_config awb{};
    af_stat_config af{};
    // The calls run while the array is being filled, in the order written; the loop below only
    // compares. The order matters, because no AE, AWB or AF init has succeeded when the setups are
    // tried. The null AE configuration gives 0x8001010B and not 0xA002, so that check comes before
    // the one for a missing init.
    struct Case {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"AE pipe 8", kz_ae_init(h, 0, 0x40000000, 8, 0), 0x8001010A},
        {"AE channel 3", kz_ae_init(h, 0, 0x40000000, 0, 3), 0x8001010A},
        {"AE null handle", kz_ae_init(nullptr, 0, 0x40000000, 0, 0), 0x8001010B},
        {"AE setup before init", kz_ae_config_setup(h, 0, 0, &ae), 0xA002},
        {"AE setup without record", kz_ae_config_setup(h, 0, 0, nullptr), 0x8001010B},
        {"AWB device 2", kz_awb_init(h, 0, 0x40000000, 0, 0, 2), 0x80010180},
        {"AWB setup device 2", kz_awb_config_setup(h, 0, 0, 2, &awb), 0x80010180},
        {"AWB setup before init", kz_awb_config_setup(h, 0, 0, 0, &awb), 0xA101},
        {"AF setup before init", kz_af_config_setup(h, 0, 0, &af), 0x8001010B},
        {"AF deinit channel 3", kz_af_deinit(h, 0, 3), 0x8001010A},
        {"AE deinit pipe 8", kz_ae_deinit(h, 8, 0), 0x8001010A},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_TRUE(log.contains("awb init failed, not support dev[2]"));
    EXPECT_TRUE(log.contains("Error: pipe[8] is invalid"));
    EXPECT_TRUE(log.contains("Error: channel id [3] is invalid"));
    // A pipe without its record is never read: pipe 1 has a context but no
    // camera record.
    ASSERT_EQ(kz_ae_init(h, 0, 0x40000000, 1, 0), 0u);
    EXPECT_EQ(kz_ae_config_setup(h, 1, 0, &ae), 0x8001010Bu);
    // Nothing of the refused calls reached the sequences of the engines.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(VREG_IO_PIPE_CTX(0));
    for (uint32_t m : {16u, 17u, 19u, 20u})
        EXPECT_EQ(b[VREG_IFE_INIT_FLAG(0, m)], 0) << m;
}

TEST_F(Drv, BypassBits) {
    // Starting from all ones makes any bit that a setter clears visible.
    kz_mem_write32(ISP_REG_BASE + ISP_IFE_BYPASS_REG, 0xFFFFFFFF);
    kz_mem_write32(ISP_REG_BASE + ISP_ITP_BYPASS_REG, 0xFFFFFFFF);
    create();
    start();
    struct Case {
        const char *what;
        uint32_t (*set)(uint32_t, uint32_t);
        bool itp;
        // The position in the bypass word, which need not follow the module number: ITP module 14
        // has bit 20 and module 15 has bit 14.
        uint32_t bit;
    } cases[] = {
        {"ITP module 1", isp_itp_mod1_bypass_set, true, 1},
        {"CAC", isp_itp_cac_bypass_set, true, 2},
        {"RLTM", isp_itp_rltm_bypass_set, true, 6},
        {"gamma", isp_itp_gamma_bypass_set, true, 9},
        {"ITP module 14", isp_itp_mod14_bypass_set, true, 20},
        {"ITP module 15", isp_itp_mod15_bypass_set, true, 14},
        {"ITP module 19", isp_itp_mod19_bypass_set, true, 18},
        {"ITP module 20", isp_itp_mod20_bypass_set, true, 19},
        {"IFE module 1", isp_ife_mod1_bypass_set, false, 1},
        {"black level", isp_ife_blc_bypass_set, false, 4},
        {"IFE module 16", isp_ife_mod16_bypass_set, false, 16},
        {"IFE module 17", isp_ife_mod17_bypass_set, false, 19},
        {"IFE module 18", isp_ife_mod18_bypass_set, false, 18},
        {"bilinear lens shading", isp_ife_lsc_bilinear_bypass_set, false, 17},
        {"IFE module 20", isp_ife_mod20_bypass_set, false, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t off = c.itp ? ISP_ITP_BYPASS_REG : ISP_IFE_BYPASS_REG;
        // The IFE setters act on the window at once, so a plain read is enough. The ITP setters go
        // through the register buffers and show only after a frame.
        auto now = [&] {
            if (!c.itp)
                return kz_mem_read32(ISP_REG_BASE + off);
            frame(); // through the buffers to the registers
            return kz_isp_sim_itp_reg(0, 0, off);
        };
        // Sets the bits again that the previous case cleared. The ITP word starts with bits 21-31
        // at 0, so the clearing of those bits is shown by the IFE cases.
        if (c.itp)
            ASSERT_EQ(ITP_VREG_IO_WRITE32(0, IspTileIdx{0, 0}, off, 0x1FFFFF), 0);
        else
            kz_mem_write32(ISP_REG_BASE + off, 0xFFFFFFFF);
        EXPECT_EQ(c.set(0, 0), 0u);
        EXPECT_EQ(now(), 0x1FFFFEu); // its bit kept set; bit 0 and bits 21-31 cleared
        // The sense is inverted: an argument of 1 clears the bit and 0 sets it. For CAC, bit 2,
        // the word goes from 0x1FFFFE to 0x1FFFFA.
        EXPECT_EQ(c.set(0, 1), 0u);
        EXPECT_EQ(now(), 0x1FFFFEu & ~(1u << c.bit));
    }
    // The RLTM bypass read back from the hardware.
    isp_itp_rltm_bypass_set(0, 1);
    frame();
    EXPECT_EQ(isp_itp_rltm_bypass_get(), 0u);
    isp_itp_rltm_bypass_set(0, 0);
    EXPECT_EQ(isp_itp_rltm_bypass_get(), 0u); // not before the frame
    frame();
    EXPECT_EQ(isp_itp_rltm_bypass_get(), 1u);
}

// Records the partitions the loop hands over and fails for index 1 alone, to show what the loop
// does with an error in the middle.
uint32_t collect(uint32_t, const IspPartition *p, void *ctx) {
    static_cast<std::vector<IspPartition> *>(ctx)->push_back(*p);
    return p->index == 1 ? 0x10u : 0u;
}

TEST_F(Drv, PartitionLoop) {
    std::vector<IspPartition> seen;
    // All four partitions are visited although the second returned 0x10, and that code is not
    // overwritten by the zeros of the later two.
    EXPECT_EQ(isp_drv_partition_loop(0, 0, collect, &seen), 0x10u);
    ASSERT_EQ(seen.size(), 4u);
    const uint32_t x[] = {0, 640, 1312, 1984};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(seen[k].tile.partition, k);
        EXPECT_EQ(seen[k].tile.slice, 0);
        EXPECT_EQ(seen[k].x, x[k]);
        EXPECT_EQ(seen[k].height, 1520);
    }
    // Partitions overlap: this one starts at 640 and ends at 1376, 64 past the start of the next
    // at 1312.
    EXPECT_EQ(seen[1].width, 736);
    seen.clear();
    // After a reset the loop succeeds without a single callback. The fixture prepares number 0
    // only, and asking for 3 is an error instead.
    ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    EXPECT_EQ(isp_drv_partition_loop(0, 0, collect, &seen), 0u);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(isp_drv_partition_loop(3, 1, collect, &seen), 0x100Eu);
}

} // namespace
} // namespace isptest
