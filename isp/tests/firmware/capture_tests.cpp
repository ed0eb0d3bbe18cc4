// End to end on the simulated sensor: a port brought up through the sensor
// interface driver captures frames (manual mode) whose packed bytes unpack
// to the scene, exposure written to the sensor takes effect after its
// delay, the statistics of a frame match a reference computed from its raw
// bytes, two exposures give two frames, a full queue drops.
#include "../hal/hal_fixture.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv.h"
#include "kz_isp_sif.h"
#include "kz_sns_sim_regs.h"

namespace isptest {
namespace {

constexpr uint32_t kW = 192, kH = 96; // bars of 24, patches of 32, counter cells of 3

class Capture : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        KZ_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0].u64MetaSize = 4096;
        plan.CommPool[0].u64BlkSize = 64 * 1024;
        plan.CommPool[0].u32BlkCnt = 16;
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        ASSERT_EQ(HAL_init(), 0);
        ASSERT_EQ(kz_cam_pdb_pipe_create(0), 0u);
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &pipeRec), 0u);
        pipeRec->nFrameNum = 1;
    }
    void TearDown() override {
        if (VREG_IO_PIPE_CTX(0))
            VREG_IO_DESTORY(0, 1);
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
        kz_cam_pdb_pipe_destory(0);
        HAL_deinit();
        kz_isp_sim_reset();
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        KZ_POOL_Exit();
        Hal::TearDown();
    }
    // Sensor 0 streaming on MIPI port 0, feeding pipe 0's IFE-to-NPU queues.
    void bringUp(uint32_t exposures = 1) {
        ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_EXPOSURES, exposures), 0);
        ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1), 0);
        ASSERT_EQ(HAL_isp_sns_clk_enable(0, 1), 0);
        sif_mipi_attr m{};
        m.width = kW;
        m.height = kH;
        m.bit_width = 10;
        m.dol_num = exposures;
        ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_MIPI, &m), 0u);
        pipeRec->nFrameNum = exposures;
        ASSERT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0), 0);
    }
    // The next frame of queue k: its samples and its node.
    std::vector<uint16_t> take(uint32_t k, uint64_t *seq = nullptr) {
        void *node = nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(k, 3, &node, 1000, 0), 0);
        std::vector<uint16_t> px(kW * kH);
        if (!node)
            return px;
        const uint8_t *n = static_cast<const uint8_t *>(node);
        uint32_t wh[2], blk;
        memcpy(wh, n, 8);
        EXPECT_EQ(wh[0], kW);
        EXPECT_EQ(wh[1], kH);
        EXPECT_EQ(n[ISP_NODE_RAW_OFF], 10);
        EXPECT_EQ(n[ISP_NODE_EXPO_OFF], k);
        if (seq)
            memcpy(seq, n + ISP_NODE_SEQ_OFF, 8);
        memcpy(&blk, n + ISP_NODE_BLK_OFF, 4);
        kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(blk)), kW, kH, 10, px.data());
        EXPECT_EQ(ISP_SYS_FRAME_RELEASE(k, 3, node), 0);
        return px;
    }
    static uint16_t at(const std::vector<uint16_t> &px, uint32_t x, uint32_t y) { return px[y * kW + x]; }
    // The code of a reflectance (x 1000) of colour c at the defaults.
    static uint32_t code(uint32_t refl, int c, double scale = 1.0) {
        uint32_t g[3];
        kz_sns_sim_illuminant(SNS_SIM_DEF_CCT, g);
        double v = SNS_SIM_DEF_PEDESTAL + refl * g[c] * scale * (1023 / 2.0) / 1000.0 / 1024.0;
        return v > 1023 ? 1023 : static_cast<uint32_t>(v);
    }
    isp_pipe_pdb_t *pipeRec = nullptr;
};

TEST_F(Capture, FramesUnpackToTheMovingScene) {
    bringUp();
    for (uint64_t f = 0; f < 3; ++f) {
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        uint64_t seq = 99;
        std::vector<uint16_t> px = take(0, &seq);
        EXPECT_EQ(seq, f);
        // The bars slide right by 4 a frame: white (R of RGGB at even x,
        // even y) from x = 4f, yellow from 24 + 4f (its B at odd x, odd y).
        uint32_t s = static_cast<uint32_t>(4 * f);
        EXPECT_EQ(at(px, s, 0), code(900, 0)) << f;
        EXPECT_EQ(at(px, s + 24 + 1, 1), code(30, 2)) << f;
        EXPECT_EQ(at(px, s + 23, 1), code(900, 2)) << f; // still white
        if (s > 0) {
            EXPECT_EQ(at(px, s - 1, 1), code(30, 2)) << f; // the black bar wrapped round
        }
        // Grey patches: Gr of the second patch.
        EXPECT_EQ(at(px, 32 + 1, kH / 2), code(590, 1));
        // The counter: cells of 3 from (3, 75); the last digit's column 1
        // of row 1 is on for 1 and off for 0 and 2.
        uint32_t x = 3 + 5 * 6 * 3 + 3, y = 3 * kH / 4 + 3 + 3;
        EXPECT_EQ(at(px, x, y) > code(450, 1), f == 1) << f;
    }
    kz_isp_sim_counters_t c{};
    kz_isp_sim_counters(0, &c);
    EXPECT_EQ(c.frames, 3u);
    EXPECT_EQ(kz_isp_sim_last_raw(0, nullptr, 0, nullptr), static_cast<int>(kH * ((kW + 11) / 12) * 16));
}

TEST_F(Capture, TheRunPathGivesThePixelPathsBytes) {
    // Frames of each case through the runs and through the per-pixel
    // reference: the same packed bytes (what the statistics read too).
    struct Case {
        uint32_t pattern, again;
    } cases[] = {{0, 16}, {2, 16}, {3, 40}}; // 40: the brightest patches clip
    bringUp();
    for (const Case &c : cases) {
        std::vector<std::vector<uint8_t>> got[2];
        for (int pixel = 0; pixel < 2; ++pixel) {
            kz_isp_sim_sensor_reset();
            kz_isp_sim_sensor_per_pixel(0, pixel);
            kz_isp_sim_sensor_delay(0, 0);
            ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_PATTERN, c.pattern), 0);
            ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_AGAIN, c.again), 0);
            ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1), 0);
            for (int f = 0; f < 3; ++f) {
                ASSERT_EQ(kz_isp_sim_frame(0), 1);
                take(0);
                std::vector<uint8_t> raw(static_cast<size_t>(kz_isp_sim_last_raw(0, nullptr, 0, nullptr)));
                kz_isp_sim_last_raw(0, raw.data(), raw.size(), nullptr);
                got[pixel].push_back(raw);
            }
        }
        EXPECT_TRUE(got[0] == got[1]) << "pattern " << c.pattern << " again " << c.again;
        EXPECT_NE(got[0][0], got[0][1]); // the scene moved
    }
}

TEST_F(Capture, TheSceneFileSetsTheLightAndTheMotion) {
    kztest::TempRoot root;
    bringUp();
    // Gr of the first grey patch (0.90) at a brightness and temperature.
    auto patch = [](uint32_t lux, uint32_t cct) {
        uint32_t g[3];
        kz_sns_sim_illuminant(cct, g);
        return static_cast<uint32_t>(SNS_SIM_DEF_PEDESTAL + 900 * g[1] * (lux / 100.0) * (1023 / 2.0) / 1000.0 / 1024.0);
    };
    root.write("/sim/sensor0.ini", "lux=50\ncct=2800\nmotion=0\n");
    std::vector<uint16_t> a, b;
    for (std::vector<uint16_t> *px : {&a, &b}) {
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        *px = take(0);
    }
    EXPECT_EQ(at(a, 1, kH / 2), patch(50, 2800));
    EXPECT_EQ(at(a, 0, 0), at(b, 0, 0));   // the bars stand still
    EXPECT_EQ(at(a, 25, 1), at(b, 25, 1));
    // A warm light: red above blue on the white bar.
    EXPECT_GT(at(a, 0, 0), at(a, 1, 1));
    // Written again: read at the next frame.
    root.write("/sim/sensor0.ini", "lux=150\ncct=6500\n");
    ASSERT_EQ(kz_isp_sim_frame(0), 1);
    EXPECT_EQ(at(take(0), 1, kH / 2), patch(150, 6500));
}

TEST_F(Capture, ExposureTakesEffectAfterTheDelay) {
    bringUp();
    ASSERT_EQ(kz_isp_sim_frame(0), 1);
    take(0);
    // Written before frame 1: in effect from frame 3.
    ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, 500), 0);
    ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_AGAIN, 8), 0);
    const uint32_t x = 64 + 1, y = kH / 2; // Gr of the third patch (0.36)
    for (int f = 1; f <= 3; ++f) {
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        std::vector<uint16_t> px = take(0);
        uint32_t expo[3];
        kz_isp_sim_last_raw(0, nullptr, 0, expo);
        bool now = f >= 3;
        EXPECT_EQ(expo[0], now ? 500u : 1000u) << f;
        EXPECT_EQ(at(px, x, y), code(360, 1, now ? 0.25 : 1.0)) << f;
    }
    uint32_t v = 0;
    ASSERT_EQ(kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &v), 0);
    EXPECT_EQ(v, 500u);
    EXPECT_EQ(kz_isp_sim_i2c_write(0, 0x36, SNS_SIM_REG_INTEG, 1), -1); // no such slave
}

TEST_F(Capture, TestPatternPortAndTheCaptureConditions) {
    // Without streaming, capture enable or resolution nothing is captured.
    EXPECT_EQ(kz_isp_sim_frame(1), -1);
    sif_tpg_attr t{};
    t.port = 1;
    t.width = kW;
    t.height = kH;
    t.bit_width = 10;
    t.pclk = 74250000;
    t.fps = 30;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_TPG, &t), 0u);
    uint8_t sel[10] = {};
    isp_get_ife_sub_pipe_sel(0, sel);
    sel[5] = 2; // device 1's source: the TPG
    ASSERT_EQ(isp_set_ife_sub_pipe_sel(0, sel), 0u);
    kz_isp_sim_bind(1, 0);
    ASSERT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0), 0);
    ASSERT_EQ(kz_isp_sim_frame(1), 1);
    std::vector<uint16_t> px = take(0);
    // Colour bars that do not move: blue (B) at 6 x 24 + 1, odd row.
    EXPECT_EQ(at(px, 6 * 24 + 1, 1), code(900, 2));
    EXPECT_EQ(at(px, 0, 0), code(900, 0));
    ASSERT_EQ(kz_isp_sif_stop(SIF_CTRL_CAP_STOP, 1), 0u);
    EXPECT_EQ(kz_isp_sim_frame(1), -1);
}

TEST_F(Capture, TwoExposuresAndAFullQueue) {
    bringUp(2);
    Tag tag{&rec, 1};
    ASSERT_EQ(HAL_register_ISP_INT_callback(0, 3, 0x6, recordCall, &tag), 0);
    // A 3A pool of two parts an entry: both exposures fill one entry.
    const uint32_t entry = 524288;
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(KZ_SYS_MemAlloc(&phys, &virt, 2 * entry, 128, "3A-stats"), 0);
    isp_stat_create_arg a{0, 2, phys, entry, 2, 2, 0};
    ASSERT_EQ(ISP_SYS_3A_STATS_CREATE(0, &a), 0);
    ASSERT_EQ(kz_isp_sim_frame(0), 2);
    isp_stat_get_arg g{};
    g.pipe = 0;
    g.kind = 2;
    g.timeout_ms = 1000;
    ASSERT_EQ(ISP_SYS_3A_STATS_GET(0, &g), 0);
    EXPECT_EQ(g.entry[0].addr, phys);
    for (uint32_t k = 0; k < 2; ++k) {
        uint16_t w;
        memcpy(&w, static_cast<const uint8_t *>(virt) + k * entry / 2 + 72, 2);
        EXPECT_EQ(w, kW) << "exposure " << k;
    }
    g.timeout_ms = 20;
    EXPECT_NE(ISP_SYS_3A_STATS_GET(0, &g), 0); // one entry for the frame
    ASSERT_EQ(ISP_SYS_3A_STATS_DESTORY(0, 2, static_cast<uint32_t>(phys), 0), 0);
    KZ_SYS_MemFree(phys, virt);
    {
        std::unique_lock<std::mutex> g(rec.mu);
        rec.cv.wait(g, [&] { return rec.calls.size() >= 2; });
    }
    std::vector<Call> calls = takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].status & 0x6, 0x2u);
    EXPECT_EQ(calls[1].status & 0x6, 0x4u);
    std::vector<uint16_t> longer = take(0), shorter = take(1);
    // The second exposure integrates a sixteenth (1000 >> 4 lines).
    EXPECT_EQ(at(shorter, 64 + 1, kH / 2), code(360, 1, 62.0 / 1000));
    EXPECT_EQ(at(longer, 64 + 1, kH / 2), code(360, 1));
    // Depth 4: the fifth frame waiting on queue 0 is dropped and counted.
    for (int i = 0; i < 5; ++i)
        kz_isp_sim_frame(0);
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 4);
    kz_isp_sim_counters_t c{};
    kz_isp_sim_counters(0, &c);
    EXPECT_EQ(c.queue_drops, 2u); // one of each exposure
    HAL_unregister_ISP_INT_callback(0, 3, 0x6);
}

TEST_F(Capture, StatisticsMatchTheRawBytes) {
    // A pipe whose AE and AWB engines are set up through the drivers.
    ASSERT_EQ(VREG_IO_INIT(), 0);
    ASSERT_EQ(kz_instract_pdb_init(), 0u);
    ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
    ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
    ASSERT_EQ(VREG_IO_CREATE(0, 1), 0);
    IspDrvHandle *h = nullptr;
    ASSERT_EQ(kz_isp_driver_create(&h), 0u);
    struct Geometry {
        uint32_t hx, hy, cols, rows, cw, ch;
    } grids[] = {{0, 0, 4, 2, 48, 48}, {8, 4, 7, 5, 24, 16}};
    uint64_t phys = 0;
    void *virt = nullptr;
    const uint32_t entry = 524288, A = 4096; // the full layout (ddr.bits 1)
    bringUp();
    for (const Geometry &gm : grids) {
        SCOPED_TRACE(gm.cols);
        ASSERT_EQ(kz_ae_init(h, 0, 0x40000000, 0, 0), 0u);
        ae_stat_config ae{};
        ae.roi_h_off = static_cast<uint16_t>(gm.hx);
        ae.roi_v_off = static_cast<uint16_t>(gm.hy);
        ae.roi_h_num = static_cast<uint16_t>(gm.cols - 1);
        ae.roi_v_num = static_cast<uint16_t>(gm.rows - 1);
        ae.roi_h_size = static_cast<uint16_t>(gm.cw - 1);
        ae.roi_v_size = static_cast<uint16_t>(gm.ch - 1);
        ae.hist[0] = {0, 0, kH, kW};
        // AWB engine 1 on the same grid, Gr kept above 2000 and Gb below
        // 8000 (14-bit values).
        ASSERT_EQ(kz_awb_init(h, 0, 0x40100000, 0, 0, 1), 0u);
        awb_stat_config awb{};
        awb.roi_h_off = ae.roi_h_off;
        awb.roi_v_off = ae.roi_v_off;
        awb.roi_h_num = ae.roi_h_num;
        awb.roi_v_num = ae.roi_v_num;
        awb.roi_h_size = ae.roi_h_size;
        awb.roi_v_size = ae.roi_v_size;
        awb.low_thr[2] = 2000;
        awb.high_thr[3] = 8000;
        ASSERT_EQ(kz_awb_config_setup(h, 0, 0, 1, &awb), 0u);
        ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, ISP_AWB_BASE(1), IFE_VREG_IO_READ32(0, 0, ISP_AWB_BASE(1)) | 1u), 0);
        ASSERT_EQ(kz_ae_config_setup(h, 0, 0, &ae), 0u);
        if (!VREG_IO_PIPE_CTX(0)[VREG_IFE_STARTED(0)]) {
            testing::internal::CaptureStdout();
            VREG_IO_PIPE_IFE_INIT_FINISH(0, 1);
            testing::internal::GetCapturedStdout();
        } else {
            ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
            ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
        }
        if (!virt) {
            ASSERT_EQ(KZ_SYS_MemAlloc(&phys, &virt, 2 * entry, 128, "3A-stats"), 0);
            isp_stat_create_arg a{0, 2, phys, entry, 2, 1, 0};
            ASSERT_EQ(ISP_SYS_3A_STATS_CREATE(0, &a), 0);
        }
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        std::vector<uint16_t> px = take(0);
        isp_stat_get_arg g{};
        g.pipe = 0;
        g.kind = 2;
        g.timeout_ms = 1000;
        ASSERT_EQ(ISP_SYS_3A_STATS_GET(0, &g), 0);
        const uint8_t *b = static_cast<const uint8_t *>(virt) + (g.entry[0].addr - phys);
        EXPECT_EQ(b[36], gm.rows - 1);
        EXPECT_EQ(b[37], gm.cols - 1);
        // The reference from the raw bytes: 10-bit sums and counts per cell
        // and channel R, B, Gr, Gb; the 8-bit histogram.
        std::vector<uint32_t> sum(gm.rows * gm.cols * 4), cnt(sum.size()), hist(256 * 4);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                uint32_t chn = (y & 1) ? ((x & 1) ? 1 : 3) : ((x & 1) ? 2 : 0);
                uint32_t v = at(px, x, y);
                hist[4 * ((v << 4) >> 6) + chn]++;
                if (x < gm.hx || y < gm.hy || (x - gm.hx) / gm.cw >= gm.cols || (y - gm.hy) / gm.ch >= gm.rows)
                    continue;
                uint32_t cell = ((y - gm.hy) / gm.ch) * gm.cols + (x - gm.hx) / gm.cw;
                sum[cell * 4 + chn] += v;
                cnt[cell * 4 + chn]++;
            }
        for (uint32_t r = 0; r < gm.rows; ++r)
            for (uint32_t c = 0; c < gm.cols; ++c)
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    const uint8_t *cell = b + A + 1536 * r + 24 * c;
                    uint32_t s;
                    uint16_t n;
                    memcpy(&s, cell + 4 * ch, 4);
                    memcpy(&n, cell + 16 + 2 * ch, 2);
                    uint32_t i = (r * gm.cols + c) * 4 + ch;
                    EXPECT_EQ(s, sum[i]) << r << "," << c << "," << ch;
                    EXPECT_EQ(n, cnt[i]) << r << "," << c << "," << ch;
                }
        const uint8_t *hb = b + A + 1536 * gm.rows;
        for (uint32_t i = 0; i < 256 * 4; ++i) {
            uint32_t n;
            memcpy(&n, hb + 4 * i, 4);
            ASSERT_EQ(n, hist[i]) << "bin " << i / 4 << " channel " << i % 4;
        }
        // AWB engine 1: sums of the 14-bit values within the thresholds.
        std::vector<uint32_t> wsum(sum.size()), wcnt(sum.size());
        for (uint32_t y = gm.hy; y < gm.hy + gm.rows * gm.ch && y < kH; ++y)
            for (uint32_t x = gm.hx; x < gm.hx + gm.cols * gm.cw && x < kW; ++x) {
                uint32_t chn = (y & 1) ? ((x & 1) ? 1 : 3) : ((x & 1) ? 2 : 0);
                uint32_t v = static_cast<uint32_t>(at(px, x, y)) << 4;
                if ((chn == 2 && v < 2000) || (chn == 3 && v > 8000))
                    continue;
                uint32_t i = (((y - gm.hy) / gm.ch) * gm.cols + (x - gm.hx) / gm.cw) * 4 + chn;
                wsum[i] += v;
                wcnt[i]++;
            }
        for (uint32_t r = 0; r < gm.rows; ++r)
            for (uint32_t c = 0; c < gm.cols; ++c)
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    const uint8_t *cell = b + 290816 + 3456 * r + 48 * c;
                    uint32_t sv;
                    uint16_t n;
                    memcpy(&sv, cell + 4 * ch, 4);
                    memcpy(&n, cell + 16 + 2 * ch, 2);
                    uint32_t i = (r * gm.cols + c) * 4 + ch;
                    EXPECT_EQ(sv, wsum[i]) << "AWB " << r << "," << c << "," << ch;
                    EXPECT_EQ(n, wcnt[i]) << "AWB " << r << "," << c << "," << ch;
                }
        ASSERT_EQ(ISP_SYS_3A_STATS_RELEASE(0, &g), 0);
        kz_ae_deinit(h, 0, 0);
        kz_awb_deinit(h, 0, 0);
    }
    // A crafted buffer is handed out for the next frame, the engines' own
    // statistics for the one after.
    const uint8_t crafted[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    kz_isp_sim_stats_craft(0, crafted, sizeof crafted);
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        take(0);
        isp_stat_get_arg g{};
        g.pipe = 0;
        g.kind = 2;
        g.timeout_ms = 1000;
        ASSERT_EQ(ISP_SYS_3A_STATS_GET(0, &g), 0);
        const uint8_t *b = static_cast<const uint8_t *>(virt) + (g.entry[0].addr - phys);
        EXPECT_EQ(memcmp(b, crafted, sizeof crafted) == 0, f == 0) << f;
        uint16_t w;
        memcpy(&w, b + 72, 2);
        EXPECT_EQ(w, f == 0 ? 0u : kW) << f; // the rest of a crafted buffer is zero
        ASSERT_EQ(ISP_SYS_3A_STATS_RELEASE(0, &g), 0);
    }
    ASSERT_EQ(ISP_SYS_3A_STATS_DESTORY(0, 2, static_cast<uint32_t>(phys), 0), 0);
    KZ_SYS_MemFree(phys, virt);
    kz_isp_driver_destroy(h);
}

} // namespace
} // namespace isptest
