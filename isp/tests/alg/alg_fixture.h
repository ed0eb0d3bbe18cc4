// One pipe brought up through the layer functions on the simulated sensor
// in manual frame mode: the camera and ISP parameter databases (the
// statistics defaults of a small frame), the virtual register command
// buffers, the block-driver handle, sensor 0 streaming through the sensor
// interface into pipe 0's IFE-to-NPU queues, the statistics context with
// its pools, and the pipe's module context. A test steps each frame: the
// sensor's frame, the 3A statistics step, the module list's process, the
// pipe's frame start.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "../hal/hal_fixture.h"
#include "kz_board.h"
#include "kz_instract_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_drv.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_pdb.h"
#include "kz_isp_sif.h"
#include "kz_sns_sim_regs.h"

namespace isptest {

constexpr uint32_t kAlgW = 192, kAlgH = 96;

struct StatCtxFree {
    void operator()(IspFwStatCtx *c) const { free(c); }
};

class AlgPipe : public Hal {
protected:
    // Options read by SetUp: the layout (ddr.bits 1 full, 0 compact), the
    // pipe's frames and data source, the pipeline type.
    bool compact = false;
    uint32_t frames = 1;
    uint8_t dataSrc = 0;
    uint32_t width = kAlgW, height = kAlgH;

    void SetUp() override {
        Hal::SetUp();
        ASSERT_EQ(kz_board_set_int("ddr.bits", compact ? 0 : 1), 0);
        KZ_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0].u64MetaSize = 4096;
        plan.CommPool[0].u64BlkSize = 64 * 1024;
        plan.CommPool[0].u32BlkCnt = 16;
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
        pipeRec->bValid = 1;
        pipeRec->nWidth = width;
        pipeRec->nHeight = height;
        pipeRec->nFrameNum = frames;
        pipeRec->ePipeDataSrc = dataSrc;
        pipeRec->nPrivFmt = 10;
        ASSERT_EQ(kz_isp_pdb_create(0), 0u);
        ASSERT_EQ(kz_isp_pdb_default(0), 0u);
        ASSERT_EQ(VREG_IO_CREATE(0, frames), 0);
        ASSERT_EQ(kz_isp_driver_create(&drv), 0u);
        // Sensor 0 streaming on MIPI port 0 into pipe 0.
        ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_EXPOSURES, frames), 0);
        ASSERT_EQ(kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1), 0);
        ASSERT_EQ(HAL_isp_sns_clk_enable(0, 1), 0);
        sif_mipi_attr m{};
        m.width = kAlgW;
        m.height = kAlgH;
        m.bit_width = 10;
        m.dol_num = frames;
        ASSERT_EQ(kz_isp_sif_setup(SIF_CTRL_MIPI, &m), 0u);
        ASSERT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0), 0);
        stat.reset(static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx))));
        ASSERT_NE(stat, nullptr);
        ASSERT_EQ(isp_fw_stat_create(0, stat.get()), 0);
        input = {0, drv, stat.get(), &result};
    }
    void TearDown() override {
        if (held)
            ISP_SYS_FRAME_RELEASE(0, 3, held);
        if (keepRaw)
            kz_isp_sim_itp_sync(0);
        if (mod && inited)
            kz_isp_fw_mod_deinit(mod, &input);
        if (mod)
            kz_isp_fw_mod_destory(mod);
        if (stat) {
            EXPECT_EQ(isp_fw_stat_destory(0, stat.get()), 0);
        }
        stat.reset();
        if (drv)
            kz_isp_driver_destroy(drv);
        if (VREG_IO_PIPE_CTX(0))
            VREG_IO_DESTORY(0, frames);
        kz_instract_pdb_npu_destory(0);
        kz_instract_pdb_deinit();
        kz_isp_pdb_destory(0);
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
    // The module context of the pipeline type, and its init.
    void modules(uint32_t type = ISP_PPL_FULL) { ASSERT_EQ(kz_isp_fw_mod_create(&mod, type), 0u); }
    uint32_t modInit() {
        inited = true;
        return kz_isp_fw_mod_init(mod, &input);
    }
    // A white balance gain record stored (gains x 256).
    void storeGains(uint16_t r = 256, uint16_t g = 256, uint16_t b = 256) {
        KZ_ISP_IQ_WB_GAIN_PARAM_T wb{r, g, g, b};
        ASSERT_EQ(kz_isp_pdb_set_wb_gain(0, &wb), 0u);
    }
    // The set-up writes reach the effective images (the pipe starts).
    void start() {
        testing::internal::CaptureStdout();
        VREG_IO_PIPE_IFE_INIT_FINISH(0, frames);
        VREG_IO_PIPE_ITP_INIT_FINISH(0);
        testing::internal::GetCapturedStdout();
    }
    // The sensor's next frame: its exposures taken off the queues (the
    // samples of exposure 0 kept in `raw`), the statistics in the pool.
    void sensorFrame() {
        ASSERT_GE(kz_isp_sim_frame(0), 1);
        for (uint32_t k = 0; k < frames; ++k) {
            void *node = nullptr;
            ASSERT_EQ(ISP_SYS_FRAME_GET(k, 3, &node, 1000, 0), 0);
            uint32_t blk;
            memcpy(&blk, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
            if (k == 0) {
                raw.resize(kAlgW * kAlgH);
                kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(blk)), kAlgW, kAlgH, 10, raw.data());
                if (keepRaw) {
                    if (held)
                        ISP_SYS_FRAME_RELEASE(0, 3, held);
                    held = node;
                    continue;
                }
            }
            ASSERT_EQ(ISP_SYS_FRAME_RELEASE(k, 3, node), 0);
        }
    }
    // The back end on channel 0 at the frame's size, in the caller's
    // thread; the sensor's raw frames are kept for it.
    void backEnd() {
        isp_chn_pdb_t *chn = nullptr;
        ASSERT_EQ(kz_cam_pdb_get_chn_attr_inner(0, &chn), 0u);
        chn->tChn[0].bEnable = 1;
        chn->tChn[0].nWidth = kAlgW;
        chn->tChn[0].nHeight = kAlgH;
        chn->tChn[0].nWidthStride = kAlgW;
        chn->tChn[0].nDepth = 4;
        uint64_t pa = 0;
        ASSERT_EQ(kz_cam_pdb_get_chn_paddr(0, &pa), 0u);
        isp_proc_buf_arg buf{};
        buf.pipe = 0;
        buf.chn_addr = pa;
        ASSERT_EQ(ISP_SYS_VIN_PROC_BUF_SET(0, &buf), 0);
        ASSERT_EQ(ISP_SYS_ITP_DISPATCHER_CREATE(0), 0);
        kz_isp_sim_itp_sync(1);
        keepRaw = true;
    }
    // The kept raw frame through the back end: its NV12 bytes.
    std::vector<uint8_t> yuv() {
        std::vector<uint8_t> out;
        if (!held)
            return out;
        uint32_t blk;
        memcpy(&blk, static_cast<const uint8_t *>(held) + ISP_NODE_BLK_OFF, 4);
        isp_itp_task_arg t{};
        t.pipe = 0;
        t.width = kAlgW;
        t.height = kAlgH;
        t.blk = blk;
        EXPECT_EQ(ISP_SYS_ADD_ITP_TASK(&t), 0);
        EXPECT_EQ(ISP_SYS_WAIT_ITP_DONE(0, 1000), 0);
        void *node = nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(0, 8, &node, 1000, 0), 0);
        if (node) {
            uint32_t b;
            memcpy(&b, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
            const uint8_t *v = static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(b)));
            out.assign(v, v + kAlgW * kAlgH * 3 / 2);
            EXPECT_EQ(ISP_SYS_FRAME_RELEASE(0, 8, node), 0);
        }
        ISP_SYS_FRAME_RELEASE(0, 3, held);
        held = nullptr;
        return out;
    }
    // One whole frame step as the ISP run loop does it.
    void step() {
        sensorFrame();
        isp_fw_alg_3a_run(0, stat.get());
        kz_isp_fw_mod_process(mod, &input);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    }
    // The statistics buffer of entry f that the last step was handed (the
    // device's copy stays in the pool memory).
    const uint8_t *lastBuffer(uint32_t f = 0) {
        isp_stat_get_arg g{};
        if (kz_isp_sim_record(ISP_IRQ_CMD_STAT_RELEASE, -1, &g, sizeof g) < 0)
            return nullptr;
        uint32_t size = 0;
        return isp_fw_stat_locate(stat.get(), g.entry[f].addr, &size);
    }
    uint64_t written() {
        pthread_mutex_lock(&stat->tWriteLock);
        const uint64_t n = stat->nWritten;
        pthread_mutex_unlock(&stat->tWriteLock);
        return n;
    }

    kztest::TempRoot root; // the board state (ddr.bits) of this test
    isp_pipe_pdb_t *pipeRec = nullptr;
    IspDrvHandle *drv = nullptr;
    std::unique_ptr<IspFwStatCtx, StatCtxFree> stat;
    IspFwModCtx *mod = nullptr;
    bool inited = false;
    IspAlgResultArea result{};
    IspFwModInput input{};
    std::vector<uint16_t> raw;
    bool keepRaw = false;
    void *held = nullptr;
};

} // namespace isptest
