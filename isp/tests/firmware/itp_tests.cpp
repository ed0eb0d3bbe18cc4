// The simulated back end end to end on the simulated sensor at 320 x 240:
// raw frames of the sensor (through the IFE's black level when it is set
// up) through ISP_SYS_ADD_ITP_TASK (synchronous mode) into NV12 on the
// pipe's channel queues, against the test's own reference of the
// documented chain computed from the raw bytes, the BT.601 default
// against ffmpeg, each partition's columns with its own registers (the
// grid handed over by the pipe's create among them), three channels,
// bypass, a full queue, thread counts, a back end slower than the
// free-running sensor and refused task records.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../hal/hal_fixture.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv.h"
#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_drv_color.h"
#include "kz_isp_sif.h"
#include "isp_sim_itp.h"
#include "kz_sns_sim_regs.h"

namespace isptest {
namespace {

constexpr uint32_t kW = 320, kH = 240;

struct Frame {
    std::vector<uint8_t> y, uv;
};

// The documented chain, written out again: quads of 14-bit values.
struct Ref {
    bool wb = false, gamma = false, csc = false;
    uint32_t offA = 0, offB = 0, clip = 16383, dgain = 256, gain[4] = {256, 256, 256, 256}; // R Gr Gb B
    uint16_t lut[65] = {};
    int m[9] = {}, rgbOff[3] = {}, yuvOff[3] = {};

    uint32_t wbOf(uint32_t v, int c) const {
        if (!wb)
            return v;
        double x = v > offA ? double(v - offA) : 0.0;
        int64_t t = int64_t(x) * gain[c] / 256;
        t = t * dgain / 256 + offB;
        return uint32_t(t > int64_t(clip) ? clip : t);
    }
    uint32_t gam(uint32_t v) const {
        if (!gamma)
            return v;
        uint32_t i = v / 256, f = v % 256;
        int a = lut[i], b = lut[std::min(i + 1, 64u)];
        int d = (b - a) * int(f);
        return uint32_t(a + (d + (b >= a ? 128 : -128)) / 256);
    }
    static int fdiv(int64_t v, int64_t d) { return int(v >= 0 ? v / d : -((-v + d - 1) / d)); }
    static uint8_t c8(int v) { return uint8_t(std::min(255, std::max(0, v))); }
    // RGGB quad samples (10 bits) to Y, U, V.
    void quad(const uint16_t s[4], uint8_t &Y, uint8_t &U, uint8_t &V) const {
        uint32_t c[4];
        for (int q = 0; q < 4; ++q)
            c[q] = wbOf(uint32_t(s[q]) << 4, q);
        uint32_t rgb[3] = {gam(c[0]), gam((c[1] + c[2] + 1) / 2), gam(c[3])};
        if (csc) {
            int o[3];
            for (int i = 0; i < 3; ++i) {
                int64_t acc = 0;
                for (int j = 0; j < 3; ++j)
                    acc += int64_t(m[3 * i + j]) * (int(rgb[j]) - 16 * rgbOff[j]);
                o[i] = fdiv(acc + 8192, 16384) + (yuvOff[i] + 2) / 4 + (i ? 128 : 0);
            }
            Y = c8(o[0]), U = c8(o[1]), V = c8(o[2]);
            return;
        }
        int r = std::min(255u, (rgb[0] + 32) >> 6), g = std::min(255u, (rgb[1] + 32) >> 6),
            b = std::min(255u, (rgb[2] + 32) >> 6);
        Y = c8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        U = c8(fdiv(-38 * r - 74 * g + 112 * b + 128, 256) + 128);
        V = c8(fdiv(112 * r - 94 * g - 18 * b + 128, 256) + 128);
    }
    Frame of(const std::vector<uint16_t> &px) const {
        Frame f;
        f.y.resize(kW * kH);
        f.uv.resize(kW * kH / 2);
        for (uint32_t y = 0; y < kH; y += 2)
            for (uint32_t x = 0; x < kW; x += 2) {
                const uint16_t s[4] = {px[y * kW + x], px[y * kW + x + 1], px[(y + 1) * kW + x], px[(y + 1) * kW + x + 1]};
                uint8_t Y, U, V;
                quad(s, Y, U, V);
                f.y[y * kW + x] = f.y[y * kW + x + 1] = f.y[(y + 1) * kW + x] = f.y[(y + 1) * kW + x + 1] = Y;
                f.uv[y / 2 * kW + x] = U;
                f.uv[y / 2 * kW + x + 1] = V;
            }
        return f;
    }
};

class Itp : public Hal {
protected:
    void SetUp() override {
        Hal::SetUp();
        KZ_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0].u64MetaSize = 4096;
        plan.CommPool[0].u64BlkSize = 128 * 1024;
        plan.CommPool[0].u32BlkCnt = 12;
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        ASSERT_EQ(HAL_init(), 0);
        ASSERT_EQ(VREG_IO_INIT(), 0);
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_create(0), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_prepare(0), 0u);
        ASSERT_EQ(kz_cam_pdb_pipe_create(0), 0u);
        ASSERT_EQ(kz_cam_pdb_chn_create(0), 0u);
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &pipeRec), 0u);
        ASSERT_EQ(kz_cam_pdb_get_chn_attr_inner(0, &chnRec), 0u);
        pipeRec->nFrameNum = 1;
        ASSERT_EQ(kz_isp_driver_create(&h), 0u);
        ASSERT_EQ(VREG_IO_CREATE(0, 1), 0);
        channel(0, kW, kH, 4);
        uint64_t pa = 0;
        ASSERT_EQ(kz_cam_pdb_get_chn_paddr(0, &pa), 0u);
        isp_proc_buf_arg buf{};
        buf.pipe = 0;
        buf.chn_addr = pa;
        ASSERT_EQ(ISP_SYS_VIN_PROC_BUF_SET(0, &buf), 0);
        kz_isp_sim_itp_sync(1);
        // Sensor 0 streaming on port 0 into pipe 0.
        ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1), 0);
        ASSERT_EQ(HAL_isp_sns_clk_enable(0, 1), 0);
        sif_mipi_attr m{};
        m.width = kW;
        m.height = kH;
        m.bit_width = 10;
        m.dol_num = 1;
        ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_MIPI, &m), 0u);
        ASSERT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0), 0);
        ASSERT_EQ(ISP_SYS_ITP_DISPATCHER_CREATE(0), 0);
    }
    void TearDown() override {
        for (void *n : held)
            ISP_SYS_FRAME_RELEASE(0, 3, n);
        kz_gamma_config_deinit(h, 0);
        kz_isp_driver_destroy(h);
        if (VREG_IO_PIPE_CTX(0))
            VREG_IO_DESTORY(0, 1);
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
        kz_cam_pdb_chn_destory(0);
        kz_cam_pdb_pipe_destory(0);
        HAL_deinit();
        kz_isp_sim_reset();
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        KZ_POOL_Exit();
        Hal::TearDown();
    }
    void channel(uint32_t c, uint32_t w, uint32_t hgt, uint32_t depth) {
        chnRec->tChn[c].bEnable = 1;
        chnRec->tChn[c].nWidth = static_cast<uint16_t>(w);
        chnRec->tChn[c].nHeight = static_cast<uint16_t>(hgt);
        chnRec->tChn[c].nWidthStride = static_cast<uint16_t>(w);
        chnRec->tChn[c].nDepth = depth;
    }
    // The register writes so far reach the effective images.
    void start() {
        testing::internal::CaptureStdout();
        ASSERT_EQ(VREG_IO_PIPE_IFE_INIT_FINISH(0, 1), 0);
        ASSERT_EQ(VREG_IO_PIPE_ITP_INIT_FINISH(0), 0);
        testing::internal::GetCapturedStdout();
    }
    // White balance through partition 0's tile: the digital gain and the
    // red and blue gains (green 256).
    void wbcGains(uint32_t dgain, uint32_t r, uint32_t b) {
        wbc_config w{};
        w.clip_level = 16383;
        w.dgain = dgain;
        w.gain_r = r;
        w.gain_gr = w.gain_gb = 256;
        w.gain_b = b;
        ASSERT_EQ(kz_wbc_m0_init(0, 1), 0u);
        ASSERT_EQ(kz_wbc_m0_config_setup(0, 1, &w), 0u);
    }
    // The pipe's virtual registers made anew with two columns in its
    // instruction record (own 0-159 and 160-319, padded 16 into each other).
    void twoColumns() {
        ASSERT_EQ(VREG_IO_DESTORY(0, 1), 0);
        InstractPipeParam *rec = nullptr;
        ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
        InstractItpType &t = rec->itp_type[0];
        t.h_partion_num = 2;
        t.v_partion_num = 1;
        for (int c = 0; c < 2; ++c) {
            InstractPartition &q = t.part[0][c];
            memset(q.padding, 0, sizeof q.padding);
            q.padding[c == 0 ? 3 : 2] = 16;
            q.width = kW / 2 + 16;
            q.height = kH;
        }
        ASSERT_EQ(VREG_IO_CREATE(0, 1), 0);
    }
    // IFE writes after the start: at the next frame start.
    void ifeFrameStart() {
        ASSERT_EQ(IFE_VREG_IO_INC_REG_USER_CFG(0, 0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    }
    // The static black level stage through its driver, as the black level
    // module sets it up: `level` (R, Gr, Gb, B) and `offset` in 10-bit
    // codes, each with half a code more in its fraction bits (8.12 and 8.6)
    // that the raw depth drops. Groups 1 to 3 and offsets 1 and 2 hold
    // other values, which the stage does not use.
    void blackLevel(uint32_t enable, const int level[4], int offset, bool offsetOn) {
        BlcCommonCfg cc{};
        cc.frame_num = 1;
        cc.width = kW;
        cc.height = kH;
        for (BlcWindow &r : cc.region)
            r = {0, 0, kW, kH};
        BlcSblCfg c{};
        c.enable = enable;
        for (int g = 0; g < 4; ++g)
            for (int k = 0; k < 4; ++k)
                c.sbl[g][k] = g == 0 ? (uint32_t(level[k]) << 10 | 0x200u) : 0xFFFFFu;
        c.region[0] = {1, 0, 0, kW, kH};
        c.offset_enable = offsetOn ? 1 : 0;
        c.offset[0] = uint16_t(offset << 4 | 8);
        c.offset[1] = c.offset[2] = 0x3FFF;
        ASSERT_EQ(kz_blc_init(h, 0, 0), 0u);
        ASSERT_EQ(kz_blc_config(h, 0, 0, &cc), 0u);
        ASSERT_EQ(kz_blc_sbl_setup(h, 0, 0, &c), 0u);
    }
    // The sensor's own samples of the last frame (before the IFE).
    static std::vector<uint16_t> sensorRaw() {
        std::vector<uint8_t> bytes(size_t(kz_isp_sim_last_raw(0, nullptr, 0, nullptr)));
        kz_isp_sim_last_raw(0, bytes.data(), bytes.size(), nullptr);
        std::vector<uint16_t> px(kW * kH);
        if (!bytes.empty())
            kz_isp_sim_unpack_raw(bytes.data(), kW, kH, 10, px.data());
        return px;
    }
    // The held raw frames given back.
    void release() {
        for (void *n : held)
            ISP_SYS_FRAME_RELEASE(0, 3, n);
        held.clear();
    }
    // One raw frame of the sensor: its node (held) and samples.
    void *raw(std::vector<uint16_t> &px) {
        EXPECT_EQ(kz_isp_sim_frame(0), 1);
        void *node = nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(0, 3, &node, 1000, 0), 0);
        if (!node)
            return nullptr;
        held.push_back(node);
        px.resize(kW * kH);
        kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(blkOf(node)), kW, kH, 10, px.data());
        return node;
    }
    static KZ_BLK blkOf(const void *node) {
        uint32_t b;
        memcpy(&b, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
        return static_cast<KZ_BLK>(b);
    }
    int32_t task(const void *node, uint32_t w = kW, uint32_t hgt = kH, uint32_t pipe = 0) {
        isp_itp_task_arg t{};
        t.pipe = pipe;
        t.width = w;
        t.height = hgt;
        t.blk = static_cast<uint32_t>(blkOf(node));
        const int32_t r = ISP_SYS_ADD_ITP_TASK(&t);
        if (r == 0) { // synchronous: the task is done when the command returns
            EXPECT_EQ(ISP_SYS_WAIT_ITP_DONE(pipe, 1000), 0);
        }
        return r;
    }
    // The next NV12 frame of channel c (its node checked), released.
    Frame yuv(uint32_t c, uint32_t w = kW, uint32_t hgt = kH) {
        Frame f;
        void *node = nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(0, 8 + 2 * c, &node, 1000, 0), 0);
        if (!node)
            return f;
        const uint8_t *n = static_cast<const uint8_t *>(node);
        uint32_t wh[2], strides[2];
        memcpy(wh, n, 8);
        memcpy(strides, n + ISP_NODE_STRIDE_OFF, 8);
        EXPECT_EQ(wh[0], w);
        EXPECT_EQ(wh[1], hgt);
        EXPECT_EQ(strides[0], w);
        EXPECT_EQ(n[ISP_NODE_RAW_OFF], 21);
        uint64_t py, puv;
        memcpy(&py, n + ISP_NODE_PHYS_OFF, 8);
        memcpy(&puv, n + ISP_NODE_UV_PHYS_OFF, 8);
        EXPECT_EQ(puv - py, uint64_t(w) * hgt);
        const uint8_t *v = static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(blkOf(node)));
        f.y.assign(v, v + w * hgt);
        f.uv.assign(v + w * hgt, v + w * hgt * 3 / 2);
        EXPECT_EQ(ISP_SYS_FRAME_RELEASE(0, 8 + 2 * c, node), 0);
        return f;
    }
    IspDrvHandle *h = nullptr;
    isp_pipe_pdb_t *pipeRec = nullptr;
    isp_chn_pdb_t *chnRec = nullptr;
    std::vector<void *> held;
};

// The references' frames put together: each quad (its top left x, y) from
// the reference `pick` names.
template <class Pick> Frame ofAreas(const std::vector<uint16_t> &px, const std::vector<const Ref *> &refs, Pick pick) {
    std::vector<Frame> parts;
    for (const Ref *r : refs)
        parts.push_back(r->of(px));
    Frame f = parts[0];
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const Frame &src = parts[pick(x & ~1u, y & ~1u)];
            f.y[y * kW + x] = src.y[y * kW + x];
            if (y % 2 == 0)
                f.uv[y / 2 * kW + x] = src.uv[y / 2 * kW + x];
        }
    return f;
}

// The black level as documented, on 10-bit RGGB samples: each less the
// level of its colour (R, Gr, Gb, B) plus the offset, clipped to 0..1023.
std::vector<uint16_t> blackLevelOf(const std::vector<uint16_t> &px, const int level[4], int offset) {
    std::vector<uint16_t> out(px.size());
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const int v = px[y * kW + x] - level[(x & 1) + 2 * (y & 1)] + offset;
            out[y * kW + x] = uint16_t(std::min(1023, std::max(0, v)));
        }
    return out;
}

size_t mismatches(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b) {
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

void expectFrame(const Frame &got, const Frame &want, const char *what) {
    ASSERT_EQ(got.y.size(), want.y.size()) << what;
    size_t badY = 0, badUv = 0, first = ~size_t(0);
    for (size_t i = 0; i < want.y.size(); ++i)
        if (got.y[i] != want.y[i] && (++badY, first == ~size_t(0)))
            first = i;
    for (size_t i = 0; i < want.uv.size(); ++i)
        badUv += got.uv[i] != want.uv[i];
    EXPECT_EQ(badY + badUv, 0u) << what << ": first Y at " << first;
}

// The IFE's black level (the sensor's pedestal off every colour, a small
// output offset that white balance takes off again), white balance from a
// grey patch under a warm light, a digital gain and a gamma curve: the
// written raw and the output follow the chain byte for byte from the
// sensor's bytes, the patch comes out neutral, and the per-pixel path gives
// the run path's bytes.
TEST_F(Itp, GreyPatchFollowsBlackLevelGainsAndGamma) {
    kz_isp_sim_sensor_set(0, 100, 3000, 4);
    std::vector<uint16_t> px;
    void *first = raw(px);
    ASSERT_NE(first, nullptr);
    // The second grey patch's quad at mid height.
    const uint32_t qx = (kW / 6 + kW / 12) & ~1u, qy = (kH / 2) & ~1u;
    const double r = px[qy * kW + qx] - 64.0, g = px[qy * kW + qx + 1] - 64.0, b = px[(qy + 1) * kW + qx + 1] - 64.0;
    ASSERT_GT(r, 20.0);
    ASSERT_GT(b, 5.0);
    ASSERT_GT(r, b); // a warm light

    const int level[4] = {64, 64, 64, 64}, offset = 16;
    blackLevel(1, level, offset, true);
    Ref ref;
    ref.wb = ref.gamma = true;
    ref.offA = offset << 4;
    ref.dgain = 384;
    ref.gain[0] = uint32_t(std::lround(256.0 * g / r));
    ref.gain[3] = uint32_t(std::lround(256.0 * g / b));
    for (int i = 0; i < 65; ++i)
        ref.lut[i] = uint16_t(std::min(16383.0, std::floor(16384.0 * std::sqrt(i / 64.0))));
    wbc_config w{};
    w.clip_level = 16383;
    w.dgain = uint16_t(ref.dgain);
    w.offset_a = uint16_t(ref.offA);
    w.gain_r = uint16_t(ref.gain[0]);
    w.gain_gr = w.gain_gb = 256;
    w.gain_b = uint16_t(ref.gain[3]);
    ASSERT_EQ(kz_wbc_m0_init(0, 1), 0u);
    ASSERT_EQ(kz_wbc_m0_config_setup(0, 1, &w), 0u);
    gamma_config gc{};
    memcpy(gc.lut, ref.lut, sizeof gc.lut);
    ASSERT_EQ(kz_gamma_config_init(h, 0), 0u);
    ASSERT_EQ(kz_gamma_config_setup(h, 0, &gc), 0u);
    start();

    std::vector<uint16_t> px2;
    void *node = raw(px2);
    ASSERT_NE(node, nullptr);
    const std::vector<uint16_t> written = blackLevelOf(sensorRaw(), level, offset);
    EXPECT_EQ(mismatches(px2, written), 0u);
    const Frame want = ref.of(written);
    ASSERT_EQ(task(node), 0);
    const Frame runs = yuv(0);
    expectFrame(runs, want, "run path");
    kz_isp_sim_itp_per_pixel(1);
    ASSERT_EQ(task(node), 0);
    expectFrame(yuv(0), runs, "per-pixel path");
    // The patch is neutral, and brighter than without the digital gain.
    const uint32_t uvAt = qy / 2 * kW + qx;
    EXPECT_NEAR(runs.uv[uvAt], 128, 1);
    EXPECT_NEAR(runs.uv[uvAt + 1], 128, 1);
    Ref plain = ref;
    plain.dgain = 256;
    EXPECT_GT(runs.y[qy * kW + qx], plain.of(written).y[qy * kW + qx]);
    kz_isp_sim_itp_counters_t c{};
    kz_isp_sim_itp_counters(0, 0, &c);
    EXPECT_EQ(c.produced, 2u);
    EXPECT_EQ(c.queued, 2u);
}

// The IFE's static black level through its driver: the written raw is the
// sensor's less the level of each sample's colour (group 0) plus the output
// offset when it is enabled, clipped at 0 and at the maximum, the same
// bytes on the sensor's run path and per-pixel path, and the back end works
// the written raw. Not set up, with the stage disabled or the block
// bypassed, the raw passes unchanged.
TEST_F(Itp, IfeBlackLevelWritesTheCorrectedRaw) {
    start();
    std::vector<uint16_t> px;
    ASSERT_NE(raw(px), nullptr);
    EXPECT_EQ(mismatches(px, sensorRaw()), 0u) << "not set up";
    release();
    struct Case {
        const char *what;
        uint32_t enable;
        int level[4]; // R, Gr, Gb, B
        int offset;
        bool offsetOn, bypass;
    } cases[] = {
        {"a level per colour, the offset not enabled", 1, {64, 60, 68, 72}, 40, false, false},
        {"the offset, clipped at 0 and at the maximum", 1, {1000, 600, 560, 0}, 600, true, false},
        {"the stage disabled", 0, {64, 60, 68, 72}, 40, true, false},
        {"the block bypassed", 1, {64, 60, 68, 72}, 40, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        blackLevel(c.enable, c.level, c.offset, c.offsetOn);
        ASSERT_EQ(isp_ife_blc_bypass_set(0, c.bypass ? 0 : 1), 0u);
        ifeFrameStart();
        // The same frame through the sensor's runs and pixel by pixel.
        std::vector<uint16_t> got[2], before[2];
        void *node = nullptr;
        for (int pixel = 0; pixel < 2; ++pixel) {
            kz_isp_sim_sensor_reset();
            kz_isp_sim_sensor_per_pixel(0, pixel);
            ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1), 0);
            void *n = raw(got[pixel]);
            ASSERT_NE(n, nullptr);
            node = pixel == 0 ? n : node;
            before[pixel] = sensorRaw();
        }
        ASSERT_EQ(mismatches(before[0], before[1]), 0u);
        EXPECT_EQ(mismatches(got[1], got[0]), 0u) << "per-pixel path";
        const bool on = c.enable && !c.bypass;
        const std::vector<uint16_t> want = on ? blackLevelOf(before[0], c.level, c.offsetOn ? c.offset : 0) : before[0];
        EXPECT_EQ(mismatches(got[0], want), 0u);
        if (on) {
            EXPECT_NE(mismatches(got[0], before[0]), 0u);
        }
        if (c.offsetOn && on) {
            size_t low = 0, high = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                low += got[0][i] == 0 && before[0][i] > 0;
                high += got[0][i] == 1023 && before[0][i] < 1023;
            }
            EXPECT_GT(low, 0u);
            EXPECT_GT(high, 0u);
        }
        // The back end takes what was written.
        ASSERT_EQ(task(node), 0);
        expectFrame(yuv(0), Ref().of(want), c.what);
        release();
    }
    // The sensor interface's raw dump has the frame before the IFE.
    const Case &clip = cases[1];
    blackLevel(1, clip.level, clip.offset, true);
    ASSERT_EQ(isp_ife_blc_bypass_set(0, 1), 0u);
    ifeFrameStart();
    ASSERT_EQ(ISP_SYS_SIF_DISPATCHER_CREATE(1), 0);
    isp_wdma_cap_arg cap{};
    cap.enable = 1;
    cap.raw_bits = 10;
    cap.width = kW;
    cap.height = kH;
    cap.sns_mode = 1;
    ASSERT_EQ(ISP_IO_SIF_IMG_WDMA_CAP(0, &cap), 0);
    ASSERT_EQ(kz_isp_sim_frame(0), 2);
    void *frame = nullptr, *dump = nullptr;
    ASSERT_EQ(ISP_SYS_FRAME_GET(0, 3, &frame, 1000, 0), 0);
    ASSERT_EQ(ISP_SYS_FRAME_GET(1, 1, &dump, 1000, 0), 0);
    std::vector<uint16_t> written(kW * kH), dumped(kW * kH);
    kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(blkOf(frame)), kW, kH, 10, written.data());
    kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(blkOf(dump)), kW, kH, 10, dumped.data());
    const std::vector<uint16_t> before = sensorRaw();
    EXPECT_EQ(mismatches(dumped, before), 0u);
    EXPECT_EQ(mismatches(written, blackLevelOf(before, clip.level, clip.offset)), 0u);
    EXPECT_EQ(ISP_SYS_FRAME_RELEASE(0, 3, frame), 0);
    EXPECT_EQ(ISP_SYS_FRAME_RELEASE(1, 1, dump), 0);
}

// A grid of four partitions across the frame (own columns 0-95, 96-191,
// 192-255, 256-319, each padded 16 into its neighbours), then of 2 x 2
// (own halves, padded 16): partition 2's own white-balance words and
// partition 3's own converter decide their areas, every other block and
// area takes partition 0's; without the grid the whole frame is partition
// 0's. The scene's rows repeat across the partition rows' edge.
TEST_F(Itp, EachPartitionWorksItsOwnColumnsWithItsRegisters) {
    static InstractItpType grid{};
    grid.h_partion_num = 4;
    grid.v_partion_num = 1;
    const uint16_t own[4] = {96, 96, 64, 64};
    for (int c = 0; c < 4; ++c) {
        InstractPartition &q = grid.part[0][c];
        q.padding[2] = c == 0 ? 0 : 16;
        q.padding[3] = c == 3 ? 0 : 16;
        q.width = static_cast<uint16_t>(own[c] + q.padding[2] + q.padding[3]);
        q.height = kH;
    }
    kz_isp_sim_itp_grid(0, &grid);

    Ref r0;
    r0.wb = true;
    r0.gain[0] = 512, r0.gain[3] = 384;
    wbcGains(256, 512, 384);
    // Partition 2's own gains, straight into its tile.
    Ref r2 = r0;
    r2.gain[0] = 128, r2.gain[3] = 640, r2.dgain = 300;
    const IspTileIdx t2 = {2, 0}, t3 = {3, 0};
    struct Reg {
        uint32_t off, value;
    };
    const Reg wbc2[] = {{0x14, 128 | 256u << 12}, {0x18, 640 | 256u << 12}, {0x10, 300}, {0x1C, 16383}, {0x00, 1}};
    for (const Reg &x : wbc2)
        ASSERT_EQ(ITP_VREG_IO_WRITE32(0, t2, ISP_WBC_BASE + x.off, x.value), 0);
    // Partition 3's own converter: Y from green alone, U and V flat.
    Ref r3 = r0;
    r3.csc = true;
    r3.m[1] = 256;
    r3.yuvOff[0] = 64;
    const Reg csc3[] = {{0x00, 0}, {0x04, 64u << 16}, {0x08, 0}, {0x0C, 256u << 10}, {0x10, 0}, {0x14, 0}, {0x28, 1}};
    for (const Reg &x : csc3)
        ASSERT_EQ(ITP_VREG_IO_WRITE32(0, t3, ISP_CSC0_BASE + x.off, x.value), 0);
    start();

    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    const Frame want = ofAreas(px, {&r0, &r2, &r3}, [](uint32_t x, uint32_t) { return x < 192 ? 0 : x < 256 ? 1 : 2; });
    ASSERT_NE(want.y, r0.of(px).y);
    ASSERT_NE(want.uv, r0.of(px).uv);
    ASSERT_EQ(task(node), 0);
    const Frame runs = yuv(0);
    expectFrame(runs, want, "partitions, run path");
    kz_isp_sim_itp_per_pixel(1);
    kz_isp_sim_itp_threads(4);
    ASSERT_EQ(task(node), 0);
    expectFrame(yuv(0), runs, "partitions, per-pixel path on four threads");
    kz_isp_sim_itp_per_pixel(0);
    kz_isp_sim_itp_threads(1);

    // The rows split where a row pair repeats the one above it: that pair
    // is worked anew with the lower row's settings.
    uint32_t edge = 0;
    for (uint32_t y = 16; y + 16 < kH && !edge; y += 2)
        if (std::equal(px.begin() + (y - 2) * kW, px.begin() + y * kW, px.begin() + y * kW))
            edge = y;
    ASSERT_NE(edge, 0u);
    static InstractItpType square{};
    square.h_partion_num = square.v_partion_num = 2;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            InstractPartition &q = square.part[r][c];
            q.padding[r == 0 ? 1 : 0] = 16;
            q.padding[c == 0 ? 3 : 2] = 16;
            q.width = kW / 2 + 16;
            q.height = static_cast<uint16_t>((r == 0 ? edge : kH - edge) + 16);
        }
    kz_isp_sim_itp_grid(0, &square);
    const Frame quads = ofAreas(px, {&r0, &r2, &r3}, [edge](uint32_t x, uint32_t y) {
        return y < edge ? 0 : x < kW / 2 ? 1 : 2;
    });
    ASSERT_EQ(task(node), 0);
    expectFrame(yuv(0), quads, "2 x 2 partitions");
    kz_isp_sim_itp_grid(0, nullptr);
    ASSERT_EQ(task(node), 0);
    expectFrame(yuv(0), r0.of(px), "no grid: partition 0's");
}

// The grid of the pipe's instruction record reaches the back end with the
// create of its virtual registers: two columns, partition 1's own
// white-balance words deciding its columns only.
TEST_F(Itp, TheCreateHandsTheBackEndTheRecordsGrid) {
    twoColumns();
    if (HasFatalFailure())
        return;
    Ref r1;
    r1.wb = true;
    r1.gain[0] = 512, r1.gain[3] = 128, r1.dgain = 320;
    struct Reg {
        uint32_t off, value;
    };
    const IspTileIdx t1 = {1, 0};
    const Reg wbc1[] = {{0x14, 512 | 256u << 12}, {0x18, 128 | 256u << 12}, {0x10, 320}, {0x1C, 16383}, {0x00, 1}};
    for (const Reg &x : wbc1)
        ASSERT_EQ(ITP_VREG_IO_WRITE32(0, t1, ISP_WBC_BASE + x.off, x.value), 0);
    start();
    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    const Ref r0;
    const Frame want = ofAreas(px, {&r0, &r1}, [](uint32_t x, uint32_t) { return x < kW / 2 ? 0 : 1; });
    ASSERT_NE(want.y, r0.of(px).y);
    ASSERT_EQ(task(node), 0);
    expectFrame(yuv(0), want, "the record's two columns");
}

// A partition whose own tile wrote no white-balance words takes partition
// 0's, not the words an earlier pipe left in the window its image starts
// from (there: no digital gain, which blacked out every column but
// partition 0's).
TEST_F(Itp, APartitionsUnwrittenBlockIsPartitionZerosNotTheLastPipes) {
    wbcGains(0, 512, 128);
    start();
    twoColumns();
    if (HasFatalFailure())
        return;
    // This pipe's gains, through partition 0's tile only.
    Ref r0;
    r0.wb = true;
    r0.gain[0] = 384, r0.gain[3] = 320;
    wbcGains(256, 384, 320);
    start();
    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(task(node), 0);
    expectFrame(yuv(0), r0.of(px), "both columns with partition 0's gains");
}

// Nothing set up: the BT.601 limited-range matrix, against ffmpeg's
// conversion of the same RGB (within 1).
TEST_F(Itp, Bt601DefaultAgreesWithFfmpeg) {
    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(task(node), 0);
    const Frame got = yuv(0);
    std::vector<uint8_t> rgb(kW * kH * 3);
    for (uint32_t y = 0; y < kH; y += 2)
        for (uint32_t x = 0; x < kW; x += 2) {
            const uint32_t g = ((px[y * kW + x + 1] << 4) + (px[(y + 1) * kW + x] << 4) + 1) / 2;
            const uint32_t c[3] = {uint32_t(px[y * kW + x]) << 4, g, uint32_t(px[(y + 1) * kW + x + 1]) << 4};
            for (uint32_t q = 0; q < 4; ++q)
                for (int k = 0; k < 3; ++k)
                    rgb[((y + q / 2) * kW + x + q % 2) * 3 + k] = uint8_t(std::min(255u, (c[k] + 32) >> 6));
        }
    // names of this process: another suite's run may convert beside it
    const std::string dir = ::testing::TempDir() + "itp_" + std::to_string(getpid());
    const std::string in = dir + "_rgb.raw", out = dir + "_nv12.raw";
    FILE *f = fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(rgb.data(), 1, rgb.size(), f);
    fclose(f);
    int status = -1;
    kztest::run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 320x240 -i " + in +
                    " -sws_flags area+accurate_rnd -pix_fmt nv12 -f rawvideo " + out,
                &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> ref(kW * kH * 3 / 2);
    f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(ref.data(), 1, ref.size(), f), ref.size());
    fclose(f);
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const int g = i < got.y.size() ? got.y[i] : got.uv[i - got.y.size()];
        worst = std::max(worst, std::abs(g - int(ref[i])));
    }
    EXPECT_LE(worst, 1);
    remove(in.c_str());
    remove(out.c_str());
}

// CSC0 programmed: its matrix and offsets decide; the gamma bypass bit
// passes the data on; three channels at three sizes take the area average.
TEST_F(Itp, ConverterMatrixBypassAndThreeChannels) {
    channel(1, 160, 120, 4);
    channel(2, 96, 60, 4);
    Ref ref;
    ref.csc = true;
    const int m[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21};
    memcpy(ref.m, m, sizeof m);
    ref.rgbOff[0] = ref.rgbOff[1] = ref.rgbOff[2] = 16; // 4.0 in 8.2
    ref.yuvOff[0] = 64;                                 // 16.0
    csc0_config c{};
    for (int i = 0; i < 9; ++i)
        c.matrix[i] = uint16_t(m[i]);
    c.offset[0] = c.offset[1] = c.offset[2] = 16;
    c.offset[3] = 64;
    ASSERT_EQ(csc0_init(0), 0u);
    ASSERT_EQ(csc0_setup(0, &c), 0u);
    gamma_config gc{};
    for (int i = 0; i < 65; ++i)
        gc.lut[i] = 16383; // would flatten everything
    ASSERT_EQ(kz_gamma_config_init(h, 0), 0u);
    ASSERT_EQ(kz_gamma_config_setup(h, 0, &gc), 0u);
    ASSERT_EQ(isp_itp_gamma_bypass_set(0, 0), 0u);
    start();
    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(task(node), 0);
    const Frame full = yuv(0);
    expectFrame(full, ref.of(px), "CSC0, gamma bypassed");
    // Each downscaled sample is the rounded mean of its source area.
    struct Size {
        uint32_t c, w, h;
    } sizes[] = {{1, 160, 120}, {2, 96, 60}};
    for (const Size &s : sizes) {
        const Frame got = yuv(s.c, s.w, s.h);
        ASSERT_EQ(got.y.size(), size_t(s.w) * s.h);
        // Every sample of both planes (U and V interleaved: two components).
        struct Plane {
            const std::vector<uint8_t> &src, &out;
            uint32_t sw, sh, dw, dh, comp;
        } planes[] = {{full.y, got.y, kW, kH, s.w, s.h, 1}, {full.uv, got.uv, kW / 2, kH / 2, s.w / 2, s.h / 2, 2}};
        size_t bad = 0;
        for (const Plane &pl : planes)
            for (uint32_t y = 0; y < pl.dh; ++y)
                for (uint32_t x = 0; x < pl.dw; ++x)
                    for (uint32_t k = 0; k < pl.comp; ++k) {
                        uint32_t x0 = x * pl.sw / pl.dw, x1 = (x + 1) * pl.sw / pl.dw, y0 = y * pl.sh / pl.dh,
                                 y1 = (y + 1) * pl.sh / pl.dh;
                        uint32_t sum = 0, n = 0;
                        for (uint32_t yy = y0; yy < y1; ++yy)
                            for (uint32_t xx = x0; xx < x1; ++xx, ++n)
                                sum += pl.src[(yy * pl.sw + xx) * pl.comp + k];
                        const uint8_t o = pl.out[(y * pl.dw + x) * pl.comp + k];
                        if (o != (sum + n / 2) / n && bad++ < 5)
                            ADD_FAILURE() << "channel " << s.c << " plane " << pl.comp << " at " << x << "," << y;
                    }
        EXPECT_EQ(bad, 0u) << "channel " << s.c;
        kz_isp_sim_itp_counters_t k{};
        kz_isp_sim_itp_counters(0, s.c, &k);
        EXPECT_EQ(k.queued, 1u);
    }
}

TEST_F(Itp, FullQueueDropsAndCountsAndThreadsGiveTheSameBytes) {
    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    for (uint32_t n : {1u, 4u}) {
        kz_isp_sim_itp_threads(n);
        ASSERT_EQ(task(node), 0);
    }
    const Frame one = yuv(0), four = yuv(0);
    expectFrame(four, one, "four threads");
    // Depth 1: the second frame finds the queue full.
    isp_fifo_depth_arg d{};
    d.queue = 0;
    d.depth = 1;
    ASSERT_EQ(ISP_SYS_DUMP_ATTR_SET(&d), 0);
    ASSERT_EQ(task(node), 0);
    ASSERT_EQ(task(node), 0);
    kz_isp_sim_itp_counters_t c{};
    kz_isp_sim_itp_counters(0, 0, &c);
    EXPECT_EQ(c.produced, 4u);
    EXPECT_EQ(c.queued, 3u);
    EXPECT_EQ(c.queue_full, 1u);
    yuv(0);
}

// A back end slower than the sensor: while a frame of the pipe waits for
// the back end, the free-running sensor makes none (the slot counted as
// skipped), so the next frame is made once the back end has taken the
// waiting one, stamped with its own slot: fewer frames, never stale ones.
TEST_F(Itp, ASlowBackEndGetsFewerFramesNeverStaleOnes) {
    kz_isp_sim_itp_sync(0);
    kz_isp_sim_itp_hold(1);
    isptest::ManualSensorClock clock;
    const uint64_t t0 = kz_clock_us();
    auto counters = [] {
        kz_isp_sim_counters_t c{};
        kz_isp_sim_counters(0, &c);
        return c;
    };
    // The sensor's next raw frame: its node, sequence number and time stamp.
    auto next = [&](uint64_t *seq, uint64_t *ts) -> void * {
        void *node = nullptr;
        if (!kztest::waitUntil([] { return kz_isp_sim_frames_queued(0, 3) > 0; }, 20000))
            return nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(0, 3, &node, 0, 0), 0);
        if (node) {
            memcpy(seq, static_cast<const uint8_t *>(node) + ISP_NODE_SEQ_OFF, 8);
            memcpy(ts, static_cast<const uint8_t *>(node) + ISP_NODE_TIME_OFF, 8);
        }
        return node;
    };
    uint64_t seq = 99, ts = 0;
    void *first = next(&seq, &ts);
    ASSERT_NE(first, nullptr) << "the capture's first frame comes at once";
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(ts, t0);
    // Handed to the back end, which has not begun it.
    isp_itp_task_arg t{};
    t.pipe = 0;
    t.width = kW;
    t.height = kH;
    t.blk = static_cast<uint32_t>(blkOf(first));
    ASSERT_EQ(ISP_SYS_ADD_ITP_TASK(&t), 0);
    ASSERT_EQ(ISP_SYS_FRAME_RELEASE(0, 3, first), 0);
    // Three slots on: the one due is skipped, no frame made.
    kz_clock_advance_us(100000);
    ASSERT_TRUE(kztest::waitUntil([&] { return counters().backend_skips >= 1; }, 20000));
    EXPECT_EQ(counters().backend_skips, 1u);
    EXPECT_EQ(counters().frames, 1u);
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 3), 0);
    // The back end catches up; the next slot's frame is a fresh one.
    kz_isp_sim_itp_hold(0);
    ASSERT_TRUE(kztest::waitUntil([] { return kz_isp_sim_frames_queued(0, 8) == 1; }, 20000));
    kz_clock_advance_us(33333); // slot 4
    void *second = next(&seq, &ts);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(ts, t0 + 133333);
    ASSERT_EQ(ISP_SYS_FRAME_RELEASE(0, 3, second), 0);
    kz_isp_sim_manual(0, 1);
    EXPECT_EQ(counters().frames, 2u);
    EXPECT_EQ(counters().backend_skips, 1u);
    yuv(0);
}

TEST_F(Itp, RefusedTaskRecordsTouchNothing) {
    std::vector<uint16_t> px;
    void *node = raw(px);
    ASSERT_NE(node, nullptr);
    isp_itp_task_arg t{};
    t.width = kW;
    t.height = kH;
    t.blk = 0x7FFFFFF0u; // no such block
    EXPECT_EQ(ISP_SYS_ADD_ITP_TASK(&t), -1);
    EXPECT_EQ(task(node, kW, kH, 8), -1);
    EXPECT_EQ(task(node, kW + 2, kH), -1);
    EXPECT_EQ(task(node, kW, kH - 2), -1);
    kz_isp_sim_itp_counters_t c{};
    kz_isp_sim_itp_counters(0, 0, &c);
    EXPECT_EQ(c.produced, 0u);
    EXPECT_EQ(kz_isp_sim_frames_queued(0, 8), 0);
}

} // namespace
} // namespace isptest
