// Capture devices: the set-up from a device's stored attribute (the words
// it leaves in the sensor interface), the device stop, and the raw and info
// dumps (channels, capture records, interrupt sets).
#include "../hal/hal_fixture.h"
#include "kz_isp_fw_dev.h"
#include "kz_isp_sif.h"

namespace isptest {
namespace {

// Drives device set-up, stop and dumps by filling the stored device record in place, calling the
// firmware function, and reading back what it left behind. Results are judged from register words,
// from the commands the simulator recorded with their arguments, from interrupt bits and from log
// text. The record must be filled before set-up or a dump start, and a dump also needs the device
// bound to a pipe. Tests that run several cases reset the simulator between them, so counts and
// words belong to the current case.
constexpr uint32_t kSif = ISP_SIF_BASE;

class FwDev : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(HAL_init(), 0);
    }
    // Returns the live stored record, not a copy: later edits through the pointer reach set-up,
    // and bEnable can be read back from it. The memset also clears bEnable, so the next set-up
    // does not take the already-enabled path. The lookup is checked with EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value.
    isp_dev_pdb_t *dev(uint32_t d, uint32_t type, uint32_t mode = 1, uint32_t bits = 10) {
        isp_dev_pdb_t *r = nullptr;
        EXPECT_EQ(kz_cam_pdb_get_dev_attr_inner(d, &r), 0u);
        memset(r, 0, sizeof(*r));
        r->nDevId = d;
        r->eSnsType = type;
        r->eSnsMode = mode;
        r->bHdr = mode >= 2;
        r->nRawBits = bits;
        r->nWidth = 1920;
        r->nHeight = 1080;
        return r;
    }
    void bind(uint32_t d, uint32_t pipe) {
        KZ_VIN_DEV_BIND_PIPE_T b{};
        b.nNum = 1;
        b.nPipeId[0] = pipe;
        ASSERT_EQ(kz_cam_pdb_set_dev_bind_attr(d, &b), 0u);
    }
    static uint32_t rd(uint32_t off) { return kz_mem_read32(ISP_REG_BASE + off); }
    // Starts at offset 0 rather than kSif, so the general words ahead of the sensor interface,
    // such as 0x0C, are compared as well.
    static std::vector<uint32_t> sifWords() {
        std::vector<uint32_t> v;
        for (uint32_t off = 0; off < kSif + 0x200; off += 4)
            v.push_back(rd(off));
        return v;
    }
    // The channels whose frame queues were created (0x11) or destroyed
    // (0x12), in order.
    static std::vector<uint32_t> queues(uint32_t nr) {
        std::vector<uint32_t> out;
        for (int i = 0; i < kz_isp_sim_count(nr); ++i) {
            isp_frame_ppl_arg a{};
            kz_isp_sim_record(nr, i, &a, sizeof(a));
            out.push_back(a.w[1]);
        }
        return out;
    }
    // Index 0 is the first record and -1 the latest. The 32 is the byte count the simulator
    // reports for one whole record.
    static isp_wdma_cap_arg capture(uint32_t nr, int index) {
        isp_wdma_cap_arg c{};
        EXPECT_EQ(kz_isp_sim_record(nr, index, &c, sizeof(c)), 32);
        return c;
    }
};

// Packs one image word: virtual channel in the low byte, then three data types, with 0x3F filling
// unused slots. img(1, 0x2B) gives 0x3F3F2B01.
uint32_t img(uint32_t vc, uint32_t dt0, uint32_t dt1 = 0x3F, uint32_t dt2 = 0x3F) {
    return vc | (dt0 << 8) | (dt1 << 16) | (dt2 << 24);
}

TEST_F(FwDev, SensorTypesAgainstTheirDevices) {
    // The first four rows use the lowest device number each sensor type may not have, which
    // catches a limit that is off by one. Type 8 sits on device 0, so there the type itself is
    // refused, with a different code.
    struct Case {
        uint32_t type, dev;
        int32_t want;
    } cases[] = {
        {3, 1, static_cast<int32_t>(0x8001010Au)}, // DVP on device 0 only
        {4, 2, static_cast<int32_t>(0x8001010Au)}, // BT on 0 and 1
        {6, 2, static_cast<int32_t>(0x8001010Au)},
        {2, 3, static_cast<int32_t>(0x8001010Au)}, // LVDS on 0 to 2
        {8, 0, static_cast<int32_t>(0x80010180u)},
    };
    const std::vector<uint32_t> before = sifWords();
    for (const Case &c : cases) {
        isp_dev_pdb_t *r = dev(c.dev, c.type);
        EXPECT_EQ(kz_isp_fw_dev_setup(c.dev), c.want) << "type " << c.type << " device " << c.dev;
        EXPECT_EQ(r->bEnable, 0) << "type " << c.type;
    }
    // A depth that no interface carries is refused before anything too.
    dev(0, 0, 1, 11);
    EXPECT_EQ(kz_isp_fw_dev_setup(0), static_cast<int32_t>(0x8001010Au));
    // Comparing the whole range shows that the refusals come before any register write, not after
    // a partial one.
    EXPECT_EQ(sifWords(), before);
    EXPECT_TRUE(log.contains("beyond the range:(0, 0)"));
    EXPECT_TRUE(log.contains("SNS type unsupported (8)"));
    // A device without a record.
    EXPECT_EQ(kz_isp_fw_dev_setup(9), static_cast<int32_t>(0x80010112u));
    EXPECT_EQ(kz_isp_fw_dev_stop(9), static_cast<int32_t>(0x80010112u));
}

TEST_F(FwDev, MipiLinearDeviceAndItsStop) {
    isp_dev_pdb_t *r = dev(0, 0);
    r->nStartX = 8;
    // Bit 0 is set beforehand so that the check on 0x0C below can see set-up clear it.
    kz_mem_write32(ISP_REG_BASE + 0x0C, 0x1);
    ASSERT_EQ(kz_isp_fw_dev_setup(0), 0);
    EXPECT_EQ(r->bEnable, 1);
    EXPECT_EQ(rd(kSif + 0x1C), 8u);
    // The mask covers bits 4 to 9, so 0x10 means that only bit 4 is set among them.
    EXPECT_EQ(rd(kSif + 0x14) & 0x3F0u, 0x10u);   // 10 bits
    EXPECT_EQ(rd(kSif + 0x14) >> 22, 0u);          // delay mode off: no delay value
    EXPECT_EQ(rd(kSif + 0x78), img(0, 0x2B));
    EXPECT_EQ(rd(kSif + 0x7C), 0u);                // non-image group 0: disabled
    EXPECT_EQ(rd(kSif + 0x80), 0u);
    EXPECT_EQ(rd(kSif + 0x24), 0u);                // line-info mode 0: no line-info words
    EXPECT_EQ(rd(kSif + 0x150), 0x70FF8u);         // bus QoS {0xF0F08, 7}
    EXPECT_EQ(rd(0x0C), 1u << 12);                 // bit 0 cleared, bit 12 set
    EXPECT_EQ(rd(kSif + 0x04), 1u);
    // Enabled already: nothing is written again.
    kz_mem_write32(ISP_REG_BASE + kSif + 0x78, 0);
    EXPECT_EQ(kz_isp_fw_dev_setup(0), 0);
    EXPECT_TRUE(log.contains("device 0 is enabled..."));
    // A second pass would have restored 0x3F3F2B00 here; the zero written by hand shows that
    // set-up returned early, still with 0.
    EXPECT_EQ(rd(kSif + 0x78), 0u);
    EXPECT_EQ(kz_isp_fw_dev_stop(0), 0);
    EXPECT_EQ(r->bEnable, 0);
    EXPECT_EQ(rd(kSif + 0x04), 0u);
}

TEST_F(FwDev, MipiExposuresLineInfoAndPhyShare) {
    // Each row pairs register offsets with the words expected there. PHY share moves the second
    // exposure: on device 0 virtual channel 1 lands in 0x80 normally, but in 0x88 when pre is 1,
    // with 0x80 left at 0.
    struct Case {
        const char *what;
        uint32_t d, mode, pre, lineMode;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint32_t subPipeBit8;
    } cases[] = {
        {"two exposures", 0, 2, 0, 0,
         {{kSif + 0x78, img(0, 0x2B)}, {kSif + 0x80, img(1, 0x2B)}, {kSif + 0x84, 0x3Fu << 8},
          {kSif + 0x20, (32u << 16) | 1u}},
         0},
        {"three exposures", 0, 3, 0, 0,
         {{kSif + 0x80, img(1, 0x2B)}, {kSif + 0x88, 0}, {kSif + 0x90, img(2, 0x2B)}, {kSif + 0x94, 0x3Fu << 8}},
         0},
        {"line-info mode 1", 1, 1, 0, 1, {{kSif + 0x40, 0x123u | (0x456u << 16)}, {kSif + 0x3C, (32u << 16) | (1u << 6)}}, 0},
        {"PHY share on device 0", 0, 2, 1, 0,
         {{kSif + 0x78, img(0, 0x2B)}, {kSif + 0x80, 0}, {kSif + 0x88, img(1, 0x2B)}, {kSif + 0x90, img(3, 0x3F)},
          {kSif + 0x00, 0x110003}},
         1},
        {"PHY share on device 2", 2, 2, 1, 0,
         {{kSif + 0x98, img(0, 0x2B, 0x3F, 0)}, {kSif + 0xA8, img(1, 0x2B, 0x3F, 0)}, {kSif + 0xB0, img(1, 0x3F, 0x3F, 0)},
          {kSif + 0x00, 0x11000000u | 0xCu}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kz_isp_sim_reset();
        isp_dev_pdb_t *r = dev(c.d, 0, c.mode);
        r->nPreSrc = c.pre;
        r->eLineInfoMode = static_cast<uint8_t>(c.lineMode);
        // Entry 0 goes to the upper half of word 0x40 and entry 1 to the lower half, giving
        // 0x04560123 in the line-info row. The other rows keep mode 0 and do not check that word.
        r->nLineInfo[0] = 0x456; // mask 0
        r->nLineInfo[1] = 0x123; // set 0
        ASSERT_EQ(kz_isp_fw_dev_setup(c.d), 0);
        for (auto &w : c.words)
            EXPECT_EQ(rd(w.first), w.second) << std::hex << "word 0x" << w.first;
        EXPECT_EQ((rd(0x0C) >> 8) & 1u, c.subPipeBit8);
        kz_isp_fw_dev_stop(c.d);
    }
    // Line-info mode 2 and a split PHY-share sensor fail.
    kz_isp_sim_reset();
    isp_dev_pdb_t *r = dev(1, 0);
    r->eLineInfoMode = 2;
    EXPECT_EQ(kz_isp_fw_dev_setup(1), -1);
    EXPECT_TRUE(log.contains("dev_id:1, not support sen_line_mode:2"));
    r = dev(0, 0, 2);
    r->nPreSrc = 1;
    r->bDolSplit = 1;
    EXPECT_EQ(kz_isp_fw_dev_setup(0), -1);
    EXPECT_TRUE(log.contains("dev_id:0, 2 dol split en was not support"));
    // No exposures: the scalar words only.
    kz_isp_sim_reset();
    dev(0, 0, 0);
    ASSERT_EQ(kz_isp_fw_dev_setup(0), 0);
    EXPECT_EQ(rd(kSif + 0x78), 0u);
    // The size is written even without exposures: 1920 is 0x780 and 1080 is 0x438, so the word is
    // 0x04380780.
    EXPECT_EQ(rd(kSif + 0x18), 1920u | (1080u << 16));
}

TEST_F(FwDev, DataTypesAndOtherInterfaces) {
    // From 8 to 14 bits each step of two adds one to the data type, from 0x2A to 0x2D. 16 bits has
    // no such type: it logs a message and yields 0x10.
    const uint32_t bits[] = {8, 10, 12, 14, 16}, want[] = {0x2A, 0x2B, 0x2C, 0x2D, 0x10};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(convert_rawtype_2_csi_datatype(bits[i]), want[i]);
    EXPECT_TRUE(log.contains("Unsupported raw type (16) for mipi csi ..."));

    dev(1, 7, 1, 12);
    ASSERT_EQ(kz_isp_fw_dev_setup(1), 0);
    EXPECT_EQ(rd(ISP_TPG_BASE) & 1u, 1u);               // triggered
    EXPECT_EQ(rd(ISP_TPG_BASE + 0x08), 1920u | (1080u << 16));
    EXPECT_EQ((rd(0x0C) >> 4) & 0xFu, 2u);              // device 1's TPG source
    EXPECT_EQ(rd(ISP_TPG_BASE + 0x1C), 64u | (64u << 16)); // pattern 1
    EXPECT_EQ(kz_isp_fw_dev_stop(1), 0);
    EXPECT_EQ(rd(ISP_TPG_BASE) & 2u, 2u);

    isp_dev_pdb_t *bt = dev(0, 6, 1, 10);
    bt->nIntfBytes[0] = 1;
    ASSERT_EQ(kz_isp_fw_dev_setup(0), 0);
    EXPECT_EQ(rd(kSif + 0x148), 1u | (1u << 17)); // BT.1120
    // The same word marks 10 bits differently by interface: bit 6 here, bit 4 for the MIPI device
    // above.
    EXPECT_EQ((rd(kSif + 0x14) >> 6) & 3u, 1u);   // the 10-bit flag
}

TEST_F(FwDev, RawDumpOfAPairAndItsStop) {
    dev(0, 0, 2);
    bind(0, 3);
    ASSERT_EQ(isp_fw_dev_sif_dump_raw_start(0), 0);
    ASSERT_EQ(kz_isp_sim_count(ISP_CMD_SIF_IMG_WDMA_CAP), 2);
    // One start on device 0 with two exposures sends two records, for devices 0 and 1, both naming
    // pipe 3 and marked as a pair.
    for (int i = 0; i < 2; ++i) {
        isp_wdma_cap_arg c = capture(ISP_CMD_SIF_IMG_WDMA_CAP, i);
        EXPECT_EQ(c.pipe, 3);
        EXPECT_EQ(c.dev, i);
        EXPECT_EQ(c.enable, 1);
        EXPECT_EQ(c.raw_bits, 10u);
        EXPECT_EQ(c.width, 1920u);
        EXPECT_EQ(c.pair, 1u);
        EXPECT_EQ(c.sns_mode, 2u);
    }
    EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_CREATE), (std::vector<uint32_t>{1, 3}));
    // Channel n appears as bit 8 + n: channel 1 gives 0x200 and channel 3 gives 0x800. Bits 0 and
    // 1 are set besides.
    EXPECT_EQ(kz_isp_sim_irq_bits(0), 0x201u | 0x802u);
    ASSERT_EQ(isp_fw_dev_sif_dump_raw_stop(0), 0);
    isp_wdma_cap_arg stop = capture(ISP_CMD_SIF_IMG_WDMA_CAP, -1);
    EXPECT_EQ(stop.enable, 0);
    // The stop record does not repeat the start's values: mode goes from 2 to 1 and pair from 1 to
    // 0.
    EXPECT_EQ(stop.sns_mode, 1u);
    EXPECT_EQ(stop.pair, 0u);
    EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_DESTORY), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(kz_hal_io_ctx()->lists[0], nullptr); // both registrations gone
    // On device 1 the same sensor is captured alone.
    kz_isp_sim_reset();
    dev(1, 0, 2);
    bind(1, 2);
    ASSERT_EQ(isp_fw_dev_sif_dump_raw_start(1), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_CMD_SIF_IMG_WDMA_CAP), 1);
    EXPECT_EQ(capture(ISP_CMD_SIF_IMG_WDMA_CAP, 0).pair, 0u);
    ASSERT_EQ(isp_fw_dev_sif_dump_raw_stop(1), 0);
    // Unbound devices have no dump.
    dev(2, 0);
    EXPECT_EQ(isp_fw_dev_sif_dump_raw_start(2), static_cast<int32_t>(0x80110184u));
    EXPECT_EQ(isp_fw_dev_sif_dump_info_start(2), static_cast<int32_t>(0x80110184u));
}

TEST_F(FwDev, SplitDumpsUseTheChannelsOfTheOtherDevices) {
    isp_dev_pdb_t *r = dev(0, 0, 3);
    r->bDolSplit = 1;
    // With this work mode the info dump takes its size from the receive record, so 640 by 4 is
    // chosen to differ from the device's 1920 by 1080.
    r->eDevWorkMode = 1;
    isp_rxtx_pdb_t *rx = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_rxtx_attr_inner(0, &rx), 0u);
    rx->nWidth = 640;
    rx->nHeight = 4;
    bind(0, 0);
    ASSERT_EQ(isp_fw_dev_sif_dump_raw_start(0), 0);
    // A split sensor skips channel 3, which the pair above used, and takes 5 and 7. The info dump
    // uses the channel just below each: 0, 4 and 6.
    EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_CREATE), (std::vector<uint32_t>{1, 5, 7}));
    EXPECT_EQ(kz_isp_sim_irq_bits(0), 0xA201u);
    ASSERT_EQ(isp_fw_dev_sif_dump_info_start(0), 0);
    EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_CREATE), (std::vector<uint32_t>{1, 5, 7, 0, 4, 6}));
    // Starting the info dump keeps the raw dump's bits. Channels 0, 4 and 6 add bits 8, 12 and 14,
    // so the total is 0xF301.
    EXPECT_EQ(kz_isp_sim_irq_bits(0), 0xA201u | 0x5101u);
    isp_wdma_cap_arg info = capture(ISP_CMD_SIF_NON_IMG_WDMA_CAP, -1);
    EXPECT_EQ(info.width, 640u);  // the receive record's
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.sns_type, 0u);
    EXPECT_EQ(info.dol_split, 1u);
    EXPECT_EQ(info.sns_mode, 3u);
    ASSERT_EQ(isp_fw_dev_sif_dump_info_stop(0), 0);
    ASSERT_EQ(isp_fw_dev_sif_dump_raw_stop(0), 0);
    // Info is stopped first, so its queues lead the list; each stop destroys only its own three.
    EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_DESTORY), (std::vector<uint32_t>{0, 4, 6, 1, 5, 7}));
    EXPECT_EQ(kz_hal_io_ctx()->lists[0], nullptr);
}

TEST_F(FwDev, ARefusedCaptureRecordEndsTheStart) {
    isp_dev_pdb_t *r = dev(0, 0, 2);
    r->bDolSplit = 1;
    bind(0, 1);
    for (uint32_t nr : {ISP_CMD_SIF_IMG_WDMA_CAP, ISP_CMD_SIF_NON_IMG_WDMA_CAP}) {
        SCOPED_TRACE(nr);
        // The device record and the binding made before the loop survive this reset, so both
        // rounds reach the capture command instead of failing as unbound.
        kz_isp_sim_reset();
        kz_isp_sim_fail(nr, 1);
        int32_t got = nr == ISP_CMD_SIF_IMG_WDMA_CAP ? isp_fw_dev_sif_dump_raw_start(0)
                                                     : isp_fw_dev_sif_dump_info_start(0);
        EXPECT_EQ(got, -1);
        // Every queue it made went back; no interrupt was enabled.
        EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_CREATE).size(), 2u);
        EXPECT_EQ(queues(ISP_IRQ_CMD_FRAME_PPL_DESTORY), queues(ISP_IRQ_CMD_FRAME_PPL_CREATE));
        EXPECT_EQ(kz_isp_sim_irq_bits(0), 0u);
        // No mask command was sent either, so interrupts are handled only after the capture
        // records are accepted.
        EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_MASK_IRQ), 0);
    }
}

TEST_F(FwDev, IfeDumpGeometry) {
    EXPECT_EQ(isp_fw_dev_ife_dump_img_set(5), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
    EXPECT_TRUE(log.contains("need bind dev pipe first..."));
    isp_dev_pdb_t *r = dev(1, 0);
    r->eDevWorkMode = 1;
    isp_rxtx_pdb_t *rx = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_rxtx_attr_inner(1, &rx), 0u);
    *rx = {1920, 1080, 10};
    // The geometry call takes a pipe number, so it finds device 1 through this binding; pipe 5
    // above has none and is refused.
    bind(1, 2);
    ASSERT_EQ(kz_cam_pdb_pipe_create(2), 0u);
    ASSERT_EQ(isp_fw_dev_ife_dump_img_set(2), 0);
    isp_pipe_pdb_t *p = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(2, &p), 0u);
    EXPECT_EQ(p->nIfeImgDump[0], 1920u);
    EXPECT_EQ(p->nIfeImgDump[1], 1080u);
    // The third entry is the buffer size, computed with the same helper for 1920 by 1080 at 10
    // bits.
    EXPECT_EQ(p->nIfeImgDump[2], static_cast<uint32_t>(kz_comm_calc_buf_size(1920, 1080, 10, 0)));
    kz_cam_pdb_pipe_destory(2);
}

} // namespace
} // namespace isptest
