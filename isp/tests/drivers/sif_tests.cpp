// The sensor interface, the test pattern generator and the top units: the
// words they leave in the window, computed by hand from the register map.
#include <atomic>
#include <functional>
#include <thread>

#include "../hal/hal_fixture.h"
#include "kz_isp_sif.h"

namespace isptest {
namespace {

// Checks what the sensor interface, the test pattern generator and the top units write, reading
// the register window through offsets from its base. A setup call takes a control id and the
// record that goes with it; one helper builds the MIPI records and others predict their group
// words. The simulator is reset wherever words left by an earlier setup would disturb an exact
// comparison. Words shared by several devices have a test of their own, in which threads switch
// their own bits at the same time.
constexpr uint32_t kSif = ISP_SIF_BASE, kTpg = ISP_TPG_BASE;

class Sif : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(HAL_init(), 0);
    }
    static uint32_t rd(uint32_t off) { return kz_mem_read32(ISP_REG_BASE + off); }
    // Every word of the SIF and TPG blocks.
    static std::vector<uint32_t> snapshot() {
        std::vector<uint32_t> v;
        // Runs upwards from the generator's block to 0x200 past the start of the sensor interface,
        // so it relies on the generator lying at the lower offset.
        for (uint32_t off = kTpg; off < kSif + 0x200; off += 4)
            v.push_back(rd(off));
        return v;
    }
};

// Builds a 10-bit 1920 x 1080 record whose groups depend on their index, so that a word shows
// which entry it came from. All three entries are filled whatever dol is, which reveals any extra
// one the driver uses.
sif_mipi_attr mipi(uint32_t port, uint32_t dol) {
    sif_mipi_attr m{};
    m.port = port;
    m.width = 1920;
    m.height = 1080;
    m.bit_width = 10;
    m.dol_num = dol;
    m.data_mode = 1;
    for (uint16_t i = 0; i < 3; ++i) {
        m.img[i] = sif_grp{{i, static_cast<uint16_t>(0x2B), static_cast<uint16_t>(0x30 + i), 0x3F}};
        m.non_img[i] = sif_grp{{1, static_cast<uint16_t>(i + 4), 0x12, 1}};
    }
    return m;
}

// Entry 1 gives 0x3F312B01 here, and 0x00312B01 in the groups of ports 2 and 3, which have no top
// byte.
uint32_t imgWord(uint32_t i) { return i | (0x2Bu << 8) | ((0x30u + i) << 16) | (0x3Fu << 24); }
uint32_t imgWordHigh(uint32_t i) { return i | (0x2Bu << 8) | ((0x30u + i) << 16); } // groups 4 and up
uint32_t nonImgWord(uint32_t i) { return 1u | ((i + 4) << 4) | (0x12u << 8) | (1u << 16); }

struct Word {
    uint32_t off, want;
};

struct MipiCase {
    const char *what;
    sif_mipi_attr rec;
    std::vector<Word> words;
    const char *line;
};

// A port has two pairs of group words, image then non-image, at 16 bytes a port from 0x78, so port
// 2 starts at 0x98. Word 0x04 has bit p for port p; word 0x00 has that bit and bit 16 + 4p, as in
// 0x100002 for port 1.
TEST_F(Sif, MipiPorts) {
    sif_mipi_attr linear = mipi(0, 1);
    sif_mipi_attr two = mipi(0, 2);
    two.hdr_mode = 3;
    two.hdr_l2s = 0x40;
    // Six bits of this value fit below the delay bit at 30, so 0x50 lands as 0x10 << 24.
    two.hdr_s2vs = 0x50;
    two.delay_en = 1;
    two.delay_value = 0x155;
    // Port 1 has two groups for three entries, so entry 2 replaces entry 1 in the second. The call
    // still returns 0 and leaves a log line.
    sif_mipi_attr three = mipi(1, 3);
    sif_mipi_attr shared = mipi(3, 1);
    // With the PHY shared, a single exposure still fills both groups of port 3.
    shared.share_phy = 1;
    sif_mipi_attr lines = mipi(0, 1);
    lines.li_en = 2;
    for (uint16_t i = 0; i < 6; ++i)
        lines.li[i] = static_cast<uint16_t>(0x100 + i);
    sif_mipi_attr noNonImg = mipi(2, 2);
    noNonImg.skip_non_img = 1;
    const MipiCase cases[] = {
        {"one exposure, port 0", linear,
         {{kSif + 0x14, 0x50},
          {kSif + 0x18, 0x04380780},
          {kSif + 0x20, 0x08200010}, // hdr_l2s 32, hdr_s2vs 8, bit 0 of the count
          {kSif + 0x168, 0},
          {kSif + 0x78, imgWord(0)},
          {kSif + 0x7C, nonImgWord(0)},
          {kSif + 0x80, 0},
          {kSif + 0x04, 0x1},
          {kSif + 0x00, 0x10001}},
         nullptr},
        {"two exposures with delay, port 0", two,
         {{kSif + 0x14, 0x50 | (0x155u << 22)},
          {kSif + 0x20, 3u | (0x40u << 16) | (0x10u << 24) | (1u << 30)},
          {kSif + 0x168, 8},
          {kSif + 0x78, imgWord(0)},
          {kSif + 0x80, imgWord(1)},
          {kSif + 0x84, nonImgWord(1)},
          {kSif + 0x88, 0}},
         nullptr},
        {"three exposures on port 1", three,
         {{kSif + 0x30, 0x50},
          {kSif + 0x34, 0x04380780},
          {kSif + 0x3C, 0}, // the record's hdr_l2s
          {kSif + 0x88, imgWord(0)},
          {kSif + 0x8C, nonImgWord(0)},
          {kSif + 0x90, imgWord(2)}, // entry 1, then entry 2
          {kSif + 0x94, nonImgWord(2)},
          {kSif + 0x04, 0x2},
          {kSif + 0x00, 0x100002}},
         "only sens 0 support 3dol, sns_id:1!"},
        {"shared PHY on an odd port", shared,
         {{kSif + 0x64, (1920u & 0xFFF) | ((1080u & 0xFFF) << 16)},
          {kSif + 0xA8, imgWordHigh(0)},
          {kSif + 0xB0, imgWordHigh(1)},
          {kSif + 0xB4, nonImgWord(1)},
          {kSif + 0x00, 0x10000008}},
         nullptr},
        {"line-info mode 2", lines,
         {{kSif + 0x20, 0x08200010 | (2u << 6)},
          {kSif + 0x24, 0x100 | (0x101u << 16)},
          {kSif + 0x28, 0x102 | (0x103u << 16)},
          {kSif + 0x2C, 0x104 | (0x105u << 16)}},
         nullptr},
        {"no non-image groups", noNonImg,
         {{kSif + 0x98, imgWordHigh(0)}, {kSif + 0x9C, 0}, {kSif + 0xA0, imgWordHigh(1)}, {kSif + 0xA4, 0}},
         nullptr},
    };
    for (const MipiCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Many words are compared whole or expected to be 0, so bits and log lines of the previous
        // case must be gone first.
        kz_isp_sim_reset();
        log.clear();
        ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_MIPI, &c.rec), 0u);
        for (const Word &w : c.words)
            EXPECT_EQ(rd(w.off), w.want) << std::hex << "word 0x" << w.off;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
}

TEST_F(Sif, RefusalsWriteNothing) {
    const std::vector<uint32_t> before = snapshot();
    sif_mipi_attr port4 = mipi(4, 1);
    sif_tpg_attr tpg{};
    tpg.width = 64;
    tpg.height = 0;
    tpg.fps = 30;
    // Takes over the other fields and gets a valid height, so the zero frame rate is what has it
    // refused.
    sif_tpg_attr noRate = tpg;
    noRate.height = 16;
    noRate.fps = 0;
    sif_dvp_attr dvp{};
    dvp.port = 2;
    sif_lvds_attr lvds{};
    lvds.port = 3;
    sif_mipi_attr split = mipi(2, 2);
    split.split = 1;
    struct Case {
        const char *what;
        uint32_t ctrl;
        const void *rec;
        uint32_t want;
    } cases[] = {
        {"MIPI port 4", SIF_CTRL_MIPI, &port4, 0x8001010A},
        {"TPG height 0", SIF_CTRL_TPG, &tpg, 0x8001010A},
        {"TPG frame rate 0", SIF_CTRL_TPG, &noRate, 0x8001010A},
        {"DVP port 2", SIF_CTRL_DVP, &dvp, 0x8001010A},
        {"LVDS port 3", SIF_CTRL_LVDS, &lvds, 0x8001010A},
        {"control id 5", 5, &dvp, 0},
        {"control id 12", 12, &dvp, 0x8001010A},
        {"no record", SIF_CTRL_MIPI, nullptr, 0x8001010B},
    };
    // Id 5 returns 0 without changing either block. Id 12 is past the highest, 11, which the log
    // prints in hex as [c] and [b].
    for (const Case &c : cases)
        EXPECT_EQ(kz_isp_sif_setup(c.ctrl, c.rec), c.want) << c.what;
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(log.contains("Error: [c] beyond the max[b]"));
    EXPECT_TRUE(log.contains("can not find ctrl_id"));
    // Split mode on port 2 ends before its groups and its closing.
    EXPECT_EQ(kz_isp_sif_setup(SIF_CTRL_MIPI, &split), 0u);
    EXPECT_TRUE(log.contains("Sif can not support sen2/sen3 split mode!"));
    EXPECT_EQ(rd(kSif + 0x98), 0u);
    EXPECT_EQ(rd(kSif + 0x04), 0u);
    EXPECT_EQ(kz_isp_sif_stop(12, 0), 0x8001010Au);
}

TEST_F(Sif, TestPatternGenerator) {
    sif_tpg_attr t{};
    t.port = 1;
    t.width = 1920;
    t.height = 1080;
    t.bit_width = 12;
    t.pclk = 74250000;
    t.fps = 30;
    t.pattern_mode = 2;
    t.value12 = 0xABC;
    t.mode2 = 2;
    kz_mem_write32(ISP_REG_BASE + kSif + 0x30, 0xFFFFFFFF); // only bits 1, 3, 8-11, 14, 16, 17, 19, 21 kept
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_TPG, &t), 0u);
    const Word words[] = {
        {kSif + 0x30, 0x2B4F0Au | (2u << 4)},
        {kSif + 0x34, 1920u | (1080u << 16)},
        {kSif + 0x38, 0},
        {kSif + 0x88, 0u | (0x2Cu << 8) | (63u << 16) | (63u << 24)},
        {kSif + 0x8C, (1u << 4) | (0x2Cu << 8)},
        {kSif + 0x00, 0x100002},
        {kTpg + 0x04, (0xABCu << 20) | (2u << 4) | 2u},
        {kTpg + 0x0C, 851u << 20}, // ((74250000 / 30 - 0) / 1080) - ((2 x 12 x 1920) >> 5)
        {kTpg + 0x08, 1920u | (1080u << 16)},
        {kTpg + 0x18, 15u << 16},
        {kTpg + 0x1C, 2048u | (2048u << 16)},
        {kTpg + 0x20, 2048u | (2048u << 16)},
        {kTpg + 0x00, 1},
    };
    for (const Word &w : words)
        EXPECT_EQ(rd(w.off), w.want) << std::hex << "word 0x" << w.off;
    // An 11-bit width has no flat level; bars start with the first bar.
    t.bit_width = 11;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_TPG, &t), 0u);
    EXPECT_EQ(rd(kTpg + 0x1C), 0u);
    t.pattern_mode = 0;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_TPG, &t), 0u);
    EXPECT_EQ(rd(kTpg + 0x18), 1u | (15u << 16));
    EXPECT_EQ(rd(kTpg + 0x1C), 15376u | (16336u << 16));
    sif_tpg_attr stop{};
    // This record has no height or frame rate, which a start refuses, so the stop flag has to be
    // acted on before those checks.
    stop.stop = 1;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_TPG, &stop), 0u);
    EXPECT_EQ(rd(kTpg) & 2u, 2u);
}

TEST_F(Sif, DvpBtLvdsAndTheOtherRecords) {
    sif_dvp_attr dvp{};
    dvp.port = 1;
    dvp.width = 1280;
    dvp.height = 720;
    dvp.bit_width = 8;
    dvp.img = sif_grp{{0, 0x1E, 0, 0}};
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_DVP, &dvp), 0u);
    EXPECT_EQ(rd(kSif + 0x18), 1280u | (720u << 16)); // port 0's words for port 1
    EXPECT_EQ(rd(kSif + 0x34), 0u);
    EXPECT_EQ(rd(kSif + 0x14), 2u);
    EXPECT_EQ(rd(kSif + 0x78), 0x1Eu << 8);
    EXPECT_EQ(rd(kSif + 0x00), 0x100002u); // port 1's bits
    // DVP and BT share this global word, with bit 0 for DVP and bit 1 for BT.
    EXPECT_EQ(kz_mem_read32(ISP_GLB_REG_BASE + 0x14), 1u);

    // Without the reset DVP's bit would still be set, and the BT check of the global word would
    // read 3 instead of 2.
    kz_isp_sim_reset();
    sif_bt_attr bt{};
    bt.width = 720;
    bt.height = 576;
    bt.bit_width = 8;
    bt.bt0 = 1;
    bt.bt5 = 1;
    bt.bt17 = 1;
    bt.delay_en = 1;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_BT, &bt), 0u);
    EXPECT_EQ(rd(kSif + 0x148), 1u | (1u << 5) | (1u << 17));
    EXPECT_EQ(rd(kSif + 0x14C), 720u | (576u << 16));
    EXPECT_EQ(rd(kSif + 0x20), 1u << 30);
    EXPECT_EQ(kz_mem_read32(ISP_GLB_REG_BASE + 0x14), 2u);
    EXPECT_EQ(rd(kSif + 0x04), 1u);

    kz_isp_sim_reset();
    sif_lvds_attr lvds{};
    lvds.port = 0;
    lvds.width = 1920;
    lvds.height = 1080;
    lvds.bit_width = 12;
    lvds.dol_num = 2;
    lvds.hdr_l2s = 0x22;
    lvds.opt23 = 2;
    lvds.opt12 = 1;
    // These values go two to a word from 0x58, the odd index high, so entry 3 is the top half of
    // 0x5C.
    lvds.li_sec[0] = 7;
    lvds.li_sec[3] = 9;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_LVDS, &lvds), 0u);
    EXPECT_EQ(rd(kSif + 0x14), 1u | (2u << 2) | (2u << 4) | (1u << 12));
    EXPECT_EQ(rd(kSif + 0x20), (1u << 4) | (0x22u << 16));
    EXPECT_EQ(rd(kSif + 0x4C), 100u);
    EXPECT_EQ(rd(kSif + 0x58), 7u);
    EXPECT_EQ(rd(kSif + 0x5C), 9u << 16);

    sif_vbus_attr vbus{1, 2, 3, 1};
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_VBUS, &vbus), 0u);
    EXPECT_EQ(rd(kSif + 0x08), (1u << 4) | (1u << 8) | (2u << 10) | (3u << 24) | (1u << 26));
    sif_qos_attr qos{{1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_QOS, &qos), 0u);
    // The first four values take a nibble each. The last two take three bits each from bit 16, and
    // 48 is 6 << 3.
    EXPECT_EQ(rd(kSif + 0x150), 0x4321u | (((5u | 48u) & 0x3F) << 16));
    ASSERT_EQ(kz_isp_sif_stop(SIF_CTRL_CAP_STOP, 0), 0u);
    EXPECT_EQ(rd(kSif + 0x04), 0u);
}

TEST_F(Sif, TopUnits) {
    // Starting from all ones shows which bits the call leaves alone. The selection gives 0x21A9
    // inside the mask and the old word 0xFF8CCC06 outside it, together 0xFF8CEDAF. Bit 10 of v
    // lies outside the mask, so it comes from the old word.
    kz_mem_write32(ISP_REG_BASE + 0x0C, 0xFFFFFFFF);
    const uint8_t sel[10] = {1, 0, 1, 0, 1, 0xA, 0, 1, 0, 1};
    ASSERT_EQ(isp_set_ife_sub_pipe_sel(0, sel), 0u);
    // Bits 1, 2, 10, 11 and those outside 0x7333F9 keep their value.
    uint32_t v = (1u << 13) | (1u << 10) | (1u << 8) | (0xAu << 4) | (1u << 3) | 1u;
    EXPECT_EQ(rd(0x0C), (v & 0x7333F9u) | (0xFFFFFFFFu & ~0x7333F9u));
    uint8_t back[10] = {};
    ASSERT_EQ(isp_get_ife_sub_pipe_sel(0, back), 0u);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[2], 1); // kept from before
    EXPECT_EQ(back[5], 0xA);
    EXPECT_EQ(back[7], 1);
    EXPECT_EQ(back[8], 1);
    EXPECT_EQ(isp_get_ife_sub_pipe_sel(0, nullptr), 0x8001010Bu);

    const uint8_t mux[9] = {5, 2, 1, 2, 3, 1, 0, 2, 1};
    ASSERT_EQ(isp_ife_top_csitx_mux_set(0, mux), 0u);
    EXPECT_EQ(rd(0x6C), 5u | (2u << 4) | (1u << 8) | (2u << 10) | (3u << 12) | (1u << 15) | (2u << 20) | (1u << 22));
    uint8_t got[9];
    ASSERT_EQ(isp_ife_top_csitx_mux_get(0, got), 0u);
    EXPECT_EQ(0, memcmp(got, mux, 9));

    // The record has the height before the width, but word 0x80068 has the width in its low half.
    // The 0xFFF is cut to 11 bits, 0x7FF.
    itp_csitx_attr tx{1, 1, 2, 1, 0x40, 0, 0x7FF, 0xFFF, 1080, 1920};
    ASSERT_EQ(isp_itp_top_csitx_ctrl_set(0, &tx), 0u);
    EXPECT_EQ(rd(0x80060), 3u | (2u << 4) | (1u << 8) | (0x40u << 16));
    EXPECT_EQ(rd(0x80064), 0x7FFu | (0x7FFu << 16));
    EXPECT_EQ(rd(0x80068), 1920u | (1080u << 16));
    EXPECT_EQ(rd(0x8007C), 0x13u);

    // Save, change, restore.
    uint32_t ife[9], itp[10];
    // Both saves must come before the words are zeroed below. Entry 6 of the first array is word
    // 0x0C, and entry 7 of the second is word 0x80060.
    ASSERT_EQ(ife_top_read_int_reg(ife), 0u);
    ASSERT_EQ(itp_top_read_int_reg(itp), 0u);
    EXPECT_EQ(ife[6], rd(0x0C));
    EXPECT_EQ(itp[7], rd(0x80060));
    kz_mem_write32(ISP_REG_BASE + 0x0C, 0);
    kz_mem_write32(ISP_REG_BASE + 0x80060, 0);
    ASSERT_EQ(ife_top_write_int_reg(ife), 0u);
    ASSERT_EQ(itp_top_write_int_reg(itp), 0u);
    EXPECT_EQ(rd(0x0C), ife[6]);
    EXPECT_EQ(rd(0x80060), itp[7]);

    EXPECT_EQ(top_itp_hsk_setup(0, nullptr), 0x8001010Bu);
    ASSERT_EQ(top_itp_hsk_setup(0, &tx), 0u);
    EXPECT_EQ(rd(0x8C), 0x00040408u);
    EXPECT_EQ(rd(0x98), 8u);
}

// Words that several capture devices share: the sensor clock gates, the
// sensor interface's capture bits and the DVP and BT enables of the global
// window. Each device's bit is switched on and off by a thread of its own,
// as the front and the rear camera start at once, and read back while it
// stays: it is always what its own thread last wrote, whatever the others
// wrote meanwhile (an update of the word that read it before the write and
// wrote after would take the bit back).
TEST_F(Sif, SharedWordsKeepEachDevicesBitsAcrossThreads) {
    kz_isp_set_log_level(3); // every register write would be logged
    const double speed = kz_clock_speed();
    // The old speed is read first, so that the last line can put it back for whatever runs next.
    kz_clock_set_speed(1e6); // the clock gate's settling time goes by at once
    // Built before the threads start and only read by them, so the records need no lock.
    std::vector<sif_mipi_attr> ports;
    for (uint32_t p = 0; p < 4; ++p)
        ports.push_back(mipi(p, 1));
    struct Case {
        const char *what;
        uint32_t devices;
        std::function<void(uint32_t, bool)> set;
        std::function<bool(uint32_t)> on;
    };
    const Case cases[] = {
        {"sensor clock gates", 4, [](uint32_t d, bool on) { HAL_isp_sns_clk_enable(d, on); },
         [](uint32_t d) { return (kz_isp_sim_clock_gates() >> d & 1u) != 0; }},
        {"capture bits of the sensor interface's ports", 4,
         [&](uint32_t d, bool on) {
             if (on)
                 kz_isp_sif_setup(SIF_CTRL_MIPI, &ports[d]);
             else
                 kz_isp_sif_stop(SIF_CTRL_CAP_STOP, d);
         },
         [](uint32_t d) { return (rd(kSif + 0x04) >> d & 1u) != 0; }},
        {"DVP and BT enables", 2,
         [](uint32_t d, bool on) { d == 0 ? isp_gbl_dvp_enable_set(on) : isp_gbl_bt_enable_set(on); },
         [](uint32_t d) { return (kz_mem_read32(ISP_GLB_REG_BASE + 0x14) >> d & 1u) != 0; }},
    };
    for (const Case &c : cases) {
        // The threads count losses instead of asserting, and the total is compared after the
        // joins, when nothing can add to it.
        std::atomic<int> lost{0};
        std::vector<std::thread> threads;
        // The device number is captured by value because the loop moves on while the threads run.
        // The case and the counter are captured by reference and outlive the joins.
        for (uint32_t d = 0; d < c.devices; ++d)
            threads.emplace_back([&, d] {
                // Even rounds switch the bit on and odd ones off, so the last round, 1999, leaves
                // it off. The 16 looks are needed because another thread's stale write may land
                // after the first, and the break counts a round once at most.
                for (int round = 0; round < 2000; ++round) {
                    const bool on = round % 2 == 0;
                    c.set(d, on);
                    for (int look = 0; look < 16; ++look)
                        if (c.on(d) != on) {
                            lost++;
                            break;
                        }
                }
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(lost.load(), 0) << c.what;
    }
    kz_clock_set_speed(speed);
}

} // namespace
} // namespace isptest
