// End to end on the simulated sensor: a port brought up through the sensor
// interface driver captures frames (manual mode, and on the platform clock
// when free-running) whose packed bytes unpack to the scene, exposure
// written to the sensor takes effect after its delay, the statistics of a
// frame (AE, AWB, AF, the RLTM histogram) match a reference computed from
// its raw bytes (the sensor's, before the IFE's black level; the RLTM
// histogram that of the written frame), two exposures give two frames and
// the raw scaler their half-size copies, a full queue drops.
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "../hal/hal_fixture.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv.h"
#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_drv_rltm.h"
#include "kz_isp_sif.h"
#include "kz_isp_sim_stats.h"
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
        if (drv)
            kz_isp_driver_destroy(drv);
        for (const Pool &p : pools) {
            isp_stat_create_arg a{0, p.kind, p.phys, p.entry, p.count, 1, 0};
            if (p.kind == 3)
                ISP_SYS_RLTM_HIST_BUF_DESTROY(&a);
            else
                ISP_SYS_3A_STATS_DESTORY(0, 2, static_cast<uint32_t>(p.phys), static_cast<uint32_t>(p.phys >> 32));
            KZ_SYS_MemFree(p.phys, p.virt);
        }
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
    // The next frame of queue k: its samples and its node (queues 2 and 3:
    // the raw scaler's half-size copies of exposures 0 and 1).
    std::vector<uint16_t> take(uint32_t k, uint64_t *seq = nullptr, uint64_t *ts = nullptr, KZ_POOL *pool = nullptr) {
        const uint32_t w = k < 2 ? kW : kW / 2, h = k < 2 ? kH : kH / 2;
        void *node = nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(k, 3, &node, 1000, 0), 0);
        std::vector<uint16_t> px(w * h);
        if (!node)
            return px;
        const uint8_t *n = static_cast<const uint8_t *>(node);
        uint32_t wh[2], blk;
        memcpy(wh, n, 8);
        EXPECT_EQ(wh[0], w);
        EXPECT_EQ(wh[1], h);
        EXPECT_EQ(n[ISP_NODE_RAW_OFF], 10);
        EXPECT_EQ(n[ISP_NODE_EXPO_OFF], k % 2);
        if (seq)
            memcpy(seq, n + ISP_NODE_SEQ_OFF, 8);
        if (ts)
            memcpy(ts, n + ISP_NODE_TIME_OFF, 8);
        memcpy(&blk, n + ISP_NODE_BLK_OFF, 4);
        if (pool)
            *pool = KZ_POOL_Handle2PoolId(static_cast<KZ_BLK>(blk));
        kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(blk)), w, h, 10, px.data());
        EXPECT_EQ(ISP_SYS_FRAME_RELEASE(k, 3, node), 0);
        return px;
    }
    // Pipe 0 with its virtual registers and block-driver handle, the
    // sensor streaming into it.
    void statsPipe() {
        ASSERT_EQ(VREG_IO_INIT(), 0);
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
        ASSERT_EQ(VREG_IO_CREATE(0, 1), 0);
        ASSERT_EQ(kz_isp_driver_create(&drv), 0u);
        bringUp();
    }
    // The set-up writes reach the effective images.
    void startPipe() {
        testing::internal::CaptureStdout();
        VREG_IO_PIPE_IFE_INIT_FINISH(0, 1);
        VREG_IO_PIPE_ITP_INIT_FINISH(0);
        testing::internal::GetCapturedStdout();
    }
    // A statistics pool of pipe 0 (kind 2: 3A, 3: RLTM histogram), one
    // part an entry: its memory.
    uint8_t *statsPool(uint32_t kind, uint32_t entry) {
        Pool p{kind, 0, nullptr, entry, 2};
        if (KZ_SYS_MemAlloc(&p.phys, &p.virt, 2 * entry, 128, kind == 3 ? "rltm-hist" : "3A-stats") != 0)
            return nullptr;
        isp_stat_create_arg a{0, kind, p.phys, entry, 2, 1, 0};
        if ((kind == 3 ? ISP_SYS_RLTM_HIST_BUF_CREAT(&a) : ISP_SYS_3A_STATS_CREATE(0, &a)) != 0) {
            KZ_SYS_MemFree(p.phys, p.virt);
            return nullptr;
        }
        pools.push_back(p);
        return static_cast<uint8_t *>(p.virt);
    }
    // The filled entry of a pool of the last frame, or null; given back.
    const uint8_t *statsOf(uint32_t kind) {
        isp_stat_get_arg g{};
        g.pipe = 0;
        g.kind = kind;
        g.timeout_ms = 200;
        if (ISP_SYS_3A_STATS_GET(0, &g) != 0)
            return nullptr;
        EXPECT_EQ(ISP_SYS_3A_STATS_RELEASE(0, &g), 0);
        for (const Pool &p : pools)
            if (p.kind == kind)
                return static_cast<const uint8_t *>(p.virt) + (g.entry[0].addr - p.phys);
        return nullptr;
    }
    // The IFE's static black level of a channel set up: `level` 10-bit
    // codes off every colour, no output offset.
    static void blackLevel(uint32_t level, uint32_t chn = 0) {
        BlcSblCfg c{};
        c.enable = 1;
        for (auto &g : c.sbl)
            for (uint32_t &v : g)
                v = level << 10;
        c.region[0] = {1, 0, 0, kW, kH};
        ASSERT_EQ(kz_blc_init(nullptr, 0, chn), 0u);
        ASSERT_EQ(kz_blc_sbl_setup(nullptr, 0, chn, &c), 0u);
    }
    // The sensor's own samples of the last frame (before the IFE).
    static std::vector<uint16_t> sensorRaw() {
        std::vector<uint8_t> bytes(static_cast<size_t>(kz_isp_sim_last_raw(0, nullptr, 0, nullptr)));
        kz_isp_sim_last_raw(0, bytes.data(), bytes.size(), nullptr);
        std::vector<uint16_t> px(kW * kH);
        kz_isp_sim_unpack_raw(bytes.data(), kW, kH, 10, px.data());
        return px;
    }
    struct Pool {
        uint32_t kind;
        uint64_t phys;
        void *virt;
        uint32_t entry, count;
    };
    std::vector<Pool> pools;
    IspDrvHandle *drv = nullptr;
    static uint16_t at(const std::vector<uint16_t> &px, uint32_t x, uint32_t y) { return px[y * kW + x]; }
    // The code of a reflectance (x 1000) of colour c at the defaults.
    static uint32_t code(uint32_t refl, int c, double scale = 1.0) {
        uint32_t g[3];
        kz_sns_sim_illuminant(SNS_SIM_DEF_CCT, g);
        double v = SNS_SIM_DEF_PEDESTAL + refl * g[c] * scale * (1023 / 2.0) / 1000.0 / 1024.0;
        return v > 1023 ? 1023 : static_cast<uint32_t>(v);
    }
    // The scene file of sensor 0 written with modification time `stamp`
    // (s): it is read again when that changes, which two writes within the
    // file system's time grain would not show.
    static void writeScene(const kztest::TempRoot &root, const char *text, time_t stamp) {
        root.write("/sim/sensor0.ini", text);
        const struct timespec t[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, root.path("/sim/sensor0.ini").c_str(), t, 0), 0);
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
    writeScene(root, "lux=50\ncct=2800\nmotion=0\n", 1000);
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
    writeScene(root, "lux=150\ncct=6500\n", 2000);
    ASSERT_EQ(kz_isp_sim_frame(0), 1);
    EXPECT_EQ(at(take(0), 1, kH / 2), patch(150, 6500));
}

// The scene with the chroma ramps (`scene=ramps`): the bars and the grey
// patches in the rows above them, the counter where it was; a scene file
// without the key keeps it, `scene=bars` brings the plain scene back.
TEST_F(Capture, TheSceneFileShowsTheChromaRamps) {
    kztest::TempRoot root;
    bringUp();
    writeScene(root, "scene=ramps\nmotion=0\n", 1000);
    std::vector<uint16_t> px[2];
    for (std::vector<uint16_t> &p : px) {
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        p = take(0);
    }
    const std::vector<uint16_t> &a = px[0];
    // Rows [0, 36): the bars (white, then yellow); [36, 42): the patches.
    EXPECT_EQ(at(a, 0, 34), code(900, 0));
    EXPECT_EQ(at(a, 24 + 1, 35), code(30, 2));
    EXPECT_EQ(at(a, 32 + 1, 36), code(590, 1));
    // Rows [42, 72): blue (odd x, odd y) grows to the right in 16 steps of
    // 12 columns, from the darkest to the brightest; red (even x, even y)
    // fades downwards; green stays.
    for (uint32_t y = 43; y < 72; y += 2)
        for (uint32_t x = 1 + 12; x < kW; x += 12)
            ASSERT_GT(at(a, x, y), at(a, x - 12, y)) << x << ", " << y;
    EXPECT_EQ(at(a, 1, 43), code(30, 2));
    EXPECT_EQ(at(a, kW - 1, 43), code(900, 2));
    EXPECT_EQ(at(a, 0, 42), code(900, 0));
    for (uint32_t y = 44; y < 72; y += 2) {
        EXPECT_LT(at(a, 0, y), at(a, 0, y - 2)) << y;
        EXPECT_EQ(at(a, 1, y), at(a, 1, 42)) << y;
    }
    // The counter's cells where the plain scene has them (frames 0 and 1:
    // the last digit's column 1 of row 1 is on for 1 only).
    const uint32_t cx = 3 + 5 * 6 * 3 + 3, cy = 3 * kH / 4 + 3 + 3;
    EXPECT_LT(at(px[0], cx, cy), code(450, 1));
    EXPECT_GT(at(px[1], cx, cy), code(450, 1));
    // Without the key the ramps stay; scene=bars: the bars down to half height.
    writeScene(root, "motion=0\n", 2000);
    ASSERT_EQ(kz_isp_sim_frame(0), 1);
    EXPECT_EQ(at(take(0), 1, 43), code(30, 2));
    writeScene(root, "scene=bars\nmotion=0\n", 3000);
    ASSERT_EQ(kz_isp_sim_frame(0), 1);
    std::vector<uint16_t> plain = take(0);
    EXPECT_EQ(at(plain, 1, 43), code(900, 2));
    EXPECT_EQ(at(plain, 32 + 1, kH / 2), code(590, 1));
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

// A queue's FIFO depth bounds the frames waiting on it; a depth of 0 (a
// dump record that names none) leaves it the default of 4.
TEST_F(Capture, AFifoDepthOfZeroLeavesTheQueueItsDefaultDepth) {
    bringUp();
    const struct {
        uint32_t depth;
        int queued;
    } cases[] = {{2, 2}, {0, 4}};
    uint32_t drops = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        const isp_fifo_depth_arg a{0, c.depth, 0};
        ASSERT_EQ(ISP_SYS_DUMP_ATTR_SET(&a), 0);
        for (int i = 0; i < 5; ++i)
            kz_isp_sim_frame(0);
        EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), c.queued);
        drops += 5 - static_cast<uint32_t>(c.queued);
        kz_isp_sim_counters_t n{};
        kz_isp_sim_counters(0, &n);
        EXPECT_EQ(n.queue_drops, drops);
        for (int i = 0; i < c.queued; ++i)
            take(0);
    }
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
    // The second grid with the IFE's black level on: the engines still see
    // the sensor's raw.
    struct Geometry {
        uint32_t hx, hy, cols, rows, cw, ch;
        bool blc;
    } grids[] = {{0, 0, 4, 2, 48, 48, false}, {8, 4, 7, 5, 24, 16, true}};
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
        if (gm.blc)
            blackLevel(40);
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
        const std::vector<uint16_t> written = take(0), px = sensorRaw();
        EXPECT_EQ(written != px, gm.blc);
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

TEST_F(Capture, FreeRunningFramesComeAtTheSensorRateOnThePlatformClock) {
    // A started pipe, the queues and the port first (the set-up waits on
    // the running clock), the stream last: the first frame is there as soon
    // as the sensor streams.
    ASSERT_EQ(VREG_IO_INIT(), 0);
    ASSERT_EQ(kz_instract_pdb_init(), 0u);
    ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
    ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
    ASSERT_EQ(VREG_IO_CREATE(0, 1), 0);
    startPipe();
    pipeRec->nFrameNum = 1;
    ASSERT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0), 0);
    ASSERT_EQ(HAL_isp_sns_clk_enable(0, 1), 0);
    sif_mipi_attr m{};
    m.width = kW;
    m.height = kH;
    m.bit_width = 10;
    m.dol_num = 1;
    ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_MIPI, &m), 0u);
    isptest::ManualSensorClock clock;
    const uint64_t t0 = kz_clock_us();
    // {advance before the frame, its time after t0}: at 30 fps; a clock
    // that jumps five slots gives one frame and the next on the slots'
    // grid (no burst, no delay carried); 60 fps from the slot due next.
    const struct {
        uint64_t advance, at;
        uint32_t fps;
    } steps[] = {{0, 0, 30},          {33333, 33333, 30},   {33333, 66666, 30},  {133334, 200000, 30},
                 {33333, 233333, 30}, {33333, 266666, 60},  {16666, 283332, 60}, {16667, 299999, 60}};
    uint64_t seq = 0;
    const uint32_t word = ISP_AE_BASE + 0x1C; // a register written while running
    for (const auto &st : steps) {
        if (st.fps != 30) {
            ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_FPS, st.fps), 0);
        }
        // Handed over now, in effect from the pipe's next frame start,
        // which comes with the next frame.
        ASSERT_EQ(IFE_VREG_IO_WRITE32(0, 0, word, 100 + static_cast<uint32_t>(seq)), 0);
        ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
        if (seq == 0) {
            ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1), 0);
        } else {
            EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, word), 100 + seq - 1);
        }
        kz_clock_advance_us(st.advance);
        uint64_t got = 99, ts = 0;
        take(0, &got, &ts);
        EXPECT_EQ(got, seq) << "frame at " << st.at;
        EXPECT_EQ(ts, t0 + st.at) << "frame " << seq;
        EXPECT_EQ(kz_isp_sim_ife_reg(0, 0, word), 100 + seq);
        seq++;
    }
    // Nothing waits behind the last frame (the clock has not moved since).
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 0);
    kz_isp_sim_manual(0, 1);
    kz_isp_sim_counters_t c{};
    kz_isp_sim_counters(0, &c);
    EXPECT_EQ(c.frames, seq);
    EXPECT_EQ(c.queue_drops, 0u);
}

// The AF engine's cells as the test computes them from a frame's samples
// (RGGB, 10 bits), filter f (V, H1, H2) cell i at [3 * i + f].
struct AfSetup {
    bool grgb, ymode, gamma, fir, scaled;
    uint32_t scale, thr, blc, ox, oy, cols, rows, cw, ch;
    int taps; // the FIR set
};
struct AfCell {
    uint32_t sum = 0, count = 0, peak = 0;
    bool operator==(const AfCell &o) const { return sum == o.sum && count == o.count && peak == o.peak; }
};
const uint16_t kCoeff[3] = {30, 2726, 1339}; // R, G, B
// H1 and H2 taps: the AF module's default sets (which do not sum to 0, so
// that flat areas answer too), and second differences (which do).
const int8_t kTaps[2][2][13] = {{{0x00, 0x26, 0x3F, 0x21, 0x3B, -14, -6, -63, -11, -24, 0x3F, 0x11, -45},
                                 {-48, 19, -5, 39, -5, -41, -30, 38, 51, -31, -44, -23, -11}},
                                {{0, 0, 0, 0, 0, -1, 2, -1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, -1, 0, 2, 0, -1, 0, 0, 0, 0}}};
// The scaling weights of 2^s quads: summing to 4095.
uint16_t weightOf(uint32_t span, uint32_t i) { return static_cast<uint16_t>(4095 / span + (i < 4095 % span)); }
uint16_t gammaKnot(int i) {
    return static_cast<uint16_t>(std::min(16383.0, floor(16384 * pow(i / 32.0, 1 / 2.2))));
}

std::vector<AfCell> afReference(const std::vector<uint16_t> &px, const AfSetup &a) {
    const uint32_t nqx = kW / 2, nqy = kH / 2;
    std::vector<std::vector<int32_t>> y(nqy, std::vector<int32_t>(nqx));
    for (uint32_t j = 0; j < nqy; ++j)
        for (uint32_t q = 0; q < nqx; ++q) {
            auto c = [&](uint32_t dx, uint32_t dy) {
                int32_t v = px[(2 * j + dy) * kW + 2 * q + dx] << 4;
                return std::max(0, v - static_cast<int32_t>(a.blc));
            };
            const int32_t r = c(0, 0), gr = c(1, 0), gb = c(0, 1), b = c(1, 1);
            const int32_t g = a.grgb ? (gr + gb) / 2 : gr;
            int32_t v = a.ymode ? (kCoeff[0] * r + kCoeff[1] * g + kCoeff[2] * b) >> 12 : g;
            v = std::min(v, 16383);
            if (a.gamma) {
                const int i = v / 512;
                v = gammaKnot(i) + (gammaKnot(i + 1) - gammaKnot(i)) * (v % 512) / 512;
            }
            y[j][q] = v;
        }
    auto filter = [&](const std::vector<int32_t> &row, const int8_t *taps, uint32_t q) {
        auto at = [&](int64_t i) { return row[static_cast<size_t>(std::clamp<int64_t>(i, 0, row.size() - 1))]; };
        int64_t r = 0;
        if (!a.fir)
            r = row[q] - at(static_cast<int64_t>(q) - 1);
        else
            for (int t = 0; t < 13; ++t)
                r += taps[t] * at(static_cast<int64_t>(q) + t - 6);
        return static_cast<uint32_t>(r < 0 ? -r : r);
    };
    std::vector<AfCell> cells(3 * a.cols * a.rows);
    auto add = [&](uint32_t f, uint32_t x, uint32_t yy, uint32_t r) {
        if (x < a.ox || yy < a.oy || (x - a.ox) / a.cw >= a.cols || (yy - a.oy) / a.ch >= a.rows)
            return;
        AfCell &c = cells[3 * (((yy - a.oy) / a.ch) * a.cols + (x - a.ox) / a.cw) + f];
        c.sum += r;
        c.count += r > a.thr;
        c.peak = std::max(c.peak, r);
    };
    for (uint32_t j = 0; j < nqy; ++j) {
        for (uint32_t q = 0; q < nqx; ++q) {
            const int32_t d = j ? y[j][q] - y[j - 1][q] : 0;
            add(0, 2 * q, 2 * j, static_cast<uint32_t>(std::abs(d)));
            add(1, 2 * q, 2 * j, filter(y[j], kTaps[a.taps][0], q));
        }
        if (!a.scaled)
            continue;
        const uint32_t span = 1u << a.scale;
        std::vector<int32_t> sc((nqx + span - 1) / span);
        for (uint32_t m = 0; m < sc.size(); ++m) {
            int64_t v = 0;
            for (uint32_t i = 0; i < span; ++i)
                v += weightOf(span, i) * y[j][std::min(m * span + i, nqx - 1)];
            sc[m] = static_cast<int32_t>(v >> 12);
        }
        for (uint32_t m = 0; m < sc.size(); ++m)
            add(2, 2 * m * span, 2 * j, filter(sc, kTaps[a.taps][1], m));
    }
    return cells;
}

TEST_F(Capture, AfCellsOfASharpAndABlurredScene) {
    statsPipe();
    uint8_t *mem = statsPool(2, 524288);
    ASSERT_NE(mem, nullptr);
    const bool compact = KZ_DDR_BitsRead() != 1;
    // {G mean, luma, gamma, FIRs, H2 (scale factor s)}: the engine's paths.
    const AfSetup setups[] = {{true, true, true, true, true, 1, 3000, 256, 16, 8, 4, 3, 40, 24, 0},
                              {false, true, false, true, true, 2, 100, 0, 32, 16, 5, 4, 32, 16, 1},
                              {false, false, false, false, false, 0, 200, 0, 0, 2, 6, 5, 32, 18, 0}};
    for (const AfSetup &a : setups) {
        SCOPED_TRACE(!a.fir ? "differences" : a.taps ? "second differences" : "default FIRs");
        // A pipe context of its own: the whole set-up is more than one
        // frame's increment table of the running engine holds.
        if (VREG_IO_PIPE_CTX(0)[VREG_IFE_STARTED(0)]) {
            ASSERT_EQ(VREG_IO_DESTORY(0, 1), 0);
            ASSERT_EQ(VREG_IO_CREATE(0, 1), 0);
        }
        ASSERT_EQ(kz_af_init(drv, 0, 0x40000000 + KZ_SIM_STATS_AF(compact), 0, 0), 0u);
        af_stat_config c{};
        c.blc_offset = static_cast<uint16_t>(a.blc);
        c.en_bit1 = a.grgb;
        c.en_bit2 = a.ymode;
        c.en_bit3 = a.gamma;
        c.en_bit4 = a.fir;
        c.en_bit5 = a.scaled;
        c.scale_factor = static_cast<uint8_t>(a.scale);
        for (int i = 0; i < 3; ++i)
            c.coeff[i] = kCoeff[i];
        for (int i = 0; i < 33; ++i)
            c.gamma_lut[i] = gammaKnot(i);
        for (uint32_t i = 0; i < (1u << a.scale); ++i)
            c.weight_lut[i] = weightOf(1u << a.scale, i);
        for (int t = 0; t < 13; ++t) {
            c.h1.fir[t] = kTaps[a.taps][0][t];
            c.h2.fir[t] = kTaps[a.taps][1][t];
        }
        c.coring_thr = a.thr;
        c.roi_h_off = static_cast<uint16_t>(a.ox);
        c.roi_v_off = static_cast<uint16_t>(a.oy);
        c.roi_h_num = static_cast<uint16_t>(a.cols - 1);
        c.roi_v_num = static_cast<uint16_t>(a.rows - 1);
        c.roi_h_size = static_cast<uint16_t>(a.cw - 1);
        c.roi_v_size = static_cast<uint16_t>(a.ch - 1);
        ASSERT_EQ(kz_af_config_setup(drv, 0, 0, &c), 0u);
        startPipe();
        // The sharp scene through the runs, the blurred one pixel by pixel.
        std::vector<AfCell> got[2];
        for (uint32_t blur : {0u, 3u}) {
            kz_isp_sim_sensor_blur(0, blur);
            ASSERT_EQ(kz_isp_sim_frame(0), 1);
            const std::vector<uint16_t> px = take(0);
            const uint8_t *b = statsOf(2);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b[KZ_SIM_STATS_AF_ROWS], a.rows - 1);
            EXPECT_EQ(b[KZ_SIM_STATS_AF_COLS], a.cols - 1);
            uint16_t hdr[4];
            memcpy(hdr, b + KZ_SIM_STATS_AF_CELL_W, 8);
            EXPECT_EQ(hdr[0], a.cw - 1);
            EXPECT_EQ(hdr[1], a.ch - 1);
            EXPECT_EQ(hdr[2], a.ox);
            EXPECT_EQ(hdr[3], a.oy);
            const std::vector<AfCell> want = afReference(px, a);
            for (uint32_t i = 0; i < a.rows * a.cols; ++i)
                for (uint32_t f = 0; f < 3; ++f) {
                    uint32_t w[4];
                    memcpy(w, b + KZ_SIM_STATS_AF(compact) + KZ_SIM_STATS_AF_FILTER * f + KZ_SIM_STATS_AF_CELL * i, 16);
                    AfCell cell{w[0], w[1] >> 7, w[2]};
                    EXPECT_EQ(w[1] & ~(0x7FFFFFu << 7), 0u);
                    EXPECT_EQ(w[3], 0u);
                    EXPECT_TRUE(cell == want[3 * i + f])
                        << "blur " << blur << " cell " << i << " filter " << f << ": " << cell.sum << "/" << cell.count
                        << "/" << cell.peak << " want " << want[3 * i + f].sum << "/" << want[3 * i + f].count << "/"
                        << want[3 * i + f].peak;
                    got[blur ? 1 : 0].push_back(cell);
                }
        }
        kz_isp_sim_sensor_blur(0, 0);
        // Out of focus, each filter's peak falls in the cells that have
        // edges, and so do the sums of filters that flat areas do not
        // answer.
        uint32_t sharper[3] = {}, blurredPeak[3] = {}, sharpPeak[3] = {};
        uint64_t sums[2][3] = {};
        for (size_t i = 0; i < got[0].size(); ++i) {
            const size_t f = i % 3;
            sharper[f] += got[0][i].peak > got[1][i].peak;
            sharpPeak[f] = std::max(sharpPeak[f], got[0][i].peak);
            blurredPeak[f] = std::max(blurredPeak[f], got[1][i].peak);
            sums[0][f] += got[0][i].sum;
            sums[1][f] += got[1][i].sum;
        }
        for (uint32_t f = 0; f < (a.scaled ? 3u : 2u); ++f) {
            EXPECT_GT(sharper[f], 0u) << "filter " << f;
            EXPECT_GT(sharpPeak[f], blurredPeak[f]) << "filter " << f;
            if (a.fir && a.taps == 1 && f > 0) {
                EXPECT_GT(sums[0][f], sums[1][f]) << "filter " << f;
            }
        }
        if (!a.scaled) {
            for (size_t i = 2; i < got[0].size(); i += 3)
                EXPECT_TRUE(got[0][i] == AfCell()) << "H2 is off";
        }
        kz_af_deinit(drv, 0, 0);
    }
}

TEST_F(Capture, RawScalerCopiesAtHalfSize) {
    // {copy interrupts asked for, private pool, the IFE's black level on
    // both channels}: the raw-scaler modes; the copies are those of the
    // frames the IFE wrote.
    const struct {
        uint32_t mask;
        bool pool, blc;
    } cases[] = {{0x1E, true, false}, {0x0E, true, false}, {0x1E, false, false}, {0x1E, true, true}};
    pipeRec->nRslMode = 3;
    bringUp(2);
    const uint32_t half = (kW / 2 + 11) / 12 * 16 * (kH / 2);
    KZ_POOL_CONFIG_T cfg{};
    cfg.u64MetaSize = 4096;
    cfg.u64BlkSize = half;
    cfg.u32BlkCnt = 5;
    const KZ_POOL pool = KZ_POOL_CreatePool(&cfg);
    ASSERT_NE(pool, KZ_INVALID_POOLID);
    Tag tag{&rec, 1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        if (c.blc) {
            ASSERT_EQ(VREG_IO_INIT(), 0);
            ASSERT_EQ(kz_instract_pdb_init(), 0u);
            ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
            ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
            ASSERT_EQ(VREG_IO_CREATE(0, 2), 0);
            blackLevel(40, 0);
            blackLevel(100, 1);
            testing::internal::CaptureStdout();
            VREG_IO_PIPE_IFE_INIT_FINISH(0, 2);
            testing::internal::GetCapturedStdout();
        }
        ASSERT_EQ(ISP_SYS_PRIV_POOL_SET(0, c.pool ? static_cast<uint32_t>(pool) : static_cast<uint32_t>(KZ_INVALID_POOLID)),
                  0);
        ASSERT_EQ(HAL_register_ISP_INT_callback(0, 3, c.mask, recordCall, &tag), 0);
        const uint32_t copies = !c.pool ? 0 : c.mask == 0x1E ? 2 : 1;
        ASSERT_EQ(kz_isp_sim_frame(0), static_cast<int>(2 + copies));
        {
            std::unique_lock<std::mutex> g(rec.mu);
            rec.cv.wait(g, [&] { return rec.calls.size() >= 2 + copies; });
        }
        // Each copy's interrupt right after its exposure's.
        std::vector<uint32_t> want = {0x2, 0x8, 0x4, 0x10}, status;
        if (copies < 2)
            want.pop_back();
        if (copies < 1)
            want.erase(want.begin() + 1);
        for (const Call &call : takeCalls())
            status.push_back(call.status);
        EXPECT_EQ(status, want);
        const std::vector<uint16_t> full[2] = {take(0), take(1)};
        EXPECT_EQ(full[0] != sensorRaw(), c.blc);
        for (uint32_t k = 0; k < copies; ++k) {
            KZ_POOL from = KZ_INVALID_POOLID;
            const std::vector<uint16_t> px = take(2 + k, nullptr, nullptr, &from);
            EXPECT_EQ(from, pool);
            // Each sample the mean of its colour's four in the 4 x 4 block.
            for (uint32_t y = 0; y < kH / 2; ++y)
                for (uint32_t x = 0; x < kW / 2; ++x) {
                    const uint32_t x0 = 4 * (x / 2) + x % 2, y0 = 4 * (y / 2) + y % 2;
                    const std::vector<uint16_t> &f = full[k];
                    const uint32_t s = f[y0 * kW + x0] + f[y0 * kW + x0 + 2] + f[(y0 + 2) * kW + x0] +
                                       f[(y0 + 2) * kW + x0 + 2];
                    ASSERT_EQ(px[y * (kW / 2) + x], (s + 2) / 4) << x << "," << y << " exposure " << k;
                }
        }
        EXPECT_EQ(kz_isp_sim_frames_queued(2, 3), 0);
        EXPECT_EQ(kz_isp_sim_frames_queued(3, 3), 0);
        HAL_unregister_ISP_INT_callback(0, 3, c.mask);
    }
    KZ_POOL_MarkDestroyPool(pool);
}

TEST_F(Capture, RltmHistogramOfEachWindow) {
    statsPipe();
    uint8_t *mem = statsPool(3, 60112);
    ASSERT_NE(mem, nullptr);
    // {window size, weights R, Gr, Gb, B and their maximum, the IFE's
    // black level on}: u16 bins of 3 x 2 windows, u32 bins of one; the
    // histogram is that of the frame the IFE wrote.
    const struct {
        uint32_t size;
        uint8_t weight[4], max;
        bool blc;
    } cases[] = {{64, {16, 32, 8, 8}, 64, false}, {512, {16, 16, 16, 16}, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        rltm_common common{};
        common.dgain[0] = common.dgain[1] = 64;
        common.max_gain = 0x10000000;
        common.width = kW;
        common.height = kH;
        common.window_size = c.size;
        common.hist_write_ctrl = 1;
        ASSERT_EQ(kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_COMMON, &common), 0u);
        rltm_luma_weight lw{{c.weight[0], c.weight[1], c.weight[2], c.weight[3]}, c.max};
        ASSERT_EQ(kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_LUMA_WEIGHT, &lw), 0u);
        if (c.blc)
            blackLevel(40);
        if (!VREG_IO_PIPE_CTX(0)[VREG_ITP_STARTED]) {
            startPipe();
        } else {
            ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
            ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
            ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
        }
        ASSERT_EQ(kz_isp_sim_frame(0), 1);
        const std::vector<uint16_t> px = take(0);
        EXPECT_EQ(px != sensorRaw(), c.blc);
        const uint8_t *b = statsOf(3);
        ASSERT_NE(b, nullptr);
        const uint32_t nh = (kW - 1) / c.size + 1, nv = (kH - 1) / c.size + 1;
        const uint32_t wmax = c.max ? c.max : c.weight[0] + c.weight[1] + c.weight[2] + c.weight[3];
        std::vector<uint32_t> want(nh * nv * KZ_SIM_RLTM_BINS);
        for (uint32_t j = 0; j < kH / 2; ++j)
            for (uint32_t q = 0; q < kW / 2; ++q) {
                const uint16_t *r0 = &px[2 * j * kW + 2 * q], *r1 = r0 + kW;
                uint32_t y = (c.weight[0] * (r0[0] << 4) + c.weight[1] * (r0[1] << 4) + c.weight[2] * (r1[0] << 4) +
                              c.weight[3] * (r1[1] << 4)) / wmax;
                y = std::min(y, 16383u);
                want[((2 * j / c.size) * nh + 2 * q / c.size) * KZ_SIM_RLTM_BINS + y * 68 / 16384]++;
            }
        const uint32_t bytes = c.size == 512 ? 4 : 2;
        uint32_t seen = 0;
        for (uint32_t i = 0; i < want.size(); ++i) {
            uint32_t v = 0;
            memcpy(&v, b + bytes * i, bytes);
            ASSERT_EQ(v, want[i]) << "window " << i / KZ_SIM_RLTM_BINS << " bin " << i % KZ_SIM_RLTM_BINS;
            seen += v;
        }
        EXPECT_EQ(seen, kW * kH / 4);
    }
    // Bypassed: no histogram.
    ASSERT_EQ(kz_isp_itp_rltm_enable_set(0, 0, 0), 0u);
    ASSERT_EQ(ITP_VREG_IO_INC_REG_USER_CFG(0), 0);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    ASSERT_EQ(kz_isp_sim_frame(0), 1);
    take(0);
    EXPECT_EQ(statsOf(3), nullptr);
}

} // namespace
} // namespace isptest
