// Video input on the simulated sensor and ISP, brought up through the
// exported interface as a host does: a sensor object of the test that
// drives simulated sensor 0 over its bus, the attributes of a small pipe,
// the ISP open, start, device and stream; manual frames. Each case runs
// under a root of its own, where a started pipe's NPU stage finds the model
// files its IQ table names.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kz_board.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_fw_hdrnr_testing.h"
#include "kz_isp_npu_testing.h"
#include "kz_isp_hal.h"
#include "kz_isp_iq.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_interpreter_external.h"
#include "kz_npu_models.h"
#include "vin_npu_record.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"
#include "kz_sys_host.h"
#include "kz_test.h"

namespace vintest {

constexpr uint32_t kW = 320, kH = 240;
constexpr int32_t kRange = static_cast<int32_t>(0x8001010Au);
constexpr int32_t kNull = static_cast<int32_t>(0x8001010Bu);
constexpr int32_t kFailed = static_cast<int32_t>(0x80010180u);
constexpr int32_t kState = static_cast<int32_t>(0x80010184u);
constexpr int32_t kBusy = static_cast<int32_t>(0x80010185u);

// What the test sensor did, and what it is told to do.
struct SnsLog {
    int init = 0, exit = 0, streamOn = 0, streamOff = 0, modes = 0;
    std::vector<int32_t> patterns[KZ_VIN_MAX_PIPE];
    int32_t initResult = 0, exitResult = 0;
    uint32_t black = 64;
    // Writes the register update hands over next: {register, value, delay}.
    std::vector<SnsRegSyncEntry> pending;
    uint32_t forceCount = 0; // a count the update claims (0: the entries')
    KZ_VIN_SNS_ATTR_T attr{};
};
inline SnsLog g_sns;

inline int32_t snsInit(uint8_t pipe, int32_t) {
    ++g_sns.init;
    const KZ_VIN_SNS_ATTR_T &a = g_sns.attr;
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_WIDTH, a.nWidth);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_HEIGHT, a.nHeight);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_BITS, 10);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_FPS, a.nFrameRate);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_EXPOSURES, a.eSnsMode);
    return g_sns.initResult;
}
inline int32_t snsExit(uint8_t, int32_t) {
    ++g_sns.exit;
    return g_sns.exitResult;
}
inline int32_t snsStream(uint8_t pipe, int32_t on) {
    ++(on ? g_sns.streamOn : g_sns.streamOff);
    return kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, on ? 1 : 0);
}
inline int32_t snsSetMode(uint8_t, const KZ_VIN_SNS_ATTR_T *a) {
    ++g_sns.modes;
    g_sns.attr = *a;
    return 0;
}
inline int32_t snsGetMode(uint8_t, KZ_VIN_SNS_ATTR_T *a) {
    *a = g_sns.attr;
    return 0;
}
inline int32_t snsPattern(uint8_t pipe, int32_t mode, void *) {
    g_sns.patterns[pipe].push_back(mode);
    return kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_TEST, mode ? 1 : 0);
}
inline int32_t snsBus(uint8_t, KZ_SNS_COMMBUS_T) { return 0; }
// The default-parameter table names the board's raw noise-reduction model of
// the pipe's size at 10 bits (written under the case's root), an LCG and an
// HCG member over every ISO, as the sensor libraries do; nothing else.
inline KZ_ISP_IQ_NPU_PARAM_T g_snsNpu[KZ_VIN_MAX_PIPE];
inline int32_t snsDefaults(uint8_t pipe, void *rec) {
    const KZ_VIN_SNS_ATTR_T &a = g_sns.attr;
    if (pipe >= KZ_VIN_MAX_PIPE || !rec || !a.nWidth || !a.nHeight ||
        !kzvinnpu::boardNrRecord(g_snsNpu[pipe], a.nWidth, a.nHeight, a.eSnsMode))
        return 0;
    static_cast<SnsDefaultParams *>(rec)->pIspParam[5] = &g_snsNpu[pipe];
    return 0;
}
inline int32_t snsBlack(uint8_t, void *out) {
    memcpy(out, &g_sns.black, 4);
    return 0;
}
inline int32_t snsUpdate(uint8_t pipe, void *rec) {
    SnsRegSyncRecord *r = static_cast<SnsRegSyncRecord *>(rec);
    if (g_sns.pending.empty() && !g_sns.forceCount)
        return -1; // nothing new
    r->nHandOver = 0;
    r->nBus = pipe;
    r->nSlaveAddr = SNS_SIM_I2C_ADDR;
    r->nNum = static_cast<uint32_t>(g_sns.pending.size());
    for (size_t i = 0; i < g_sns.pending.size() && i < KZ_SNS_REG_SYNC_ENTRIES; ++i)
        r->tEntry[i] = g_sns.pending[i];
    if (g_sns.forceCount)
        r->nNum = g_sns.forceCount;
    g_sns.pending.clear();
    g_sns.forceCount = 0;
    return 0;
}

inline KZ_SNS_OBJ_T sensorObject() {
    KZ_SNS_OBJ_T o{};
    o.pfn_sensor_init = snsInit;
    o.pfn_sensor_exit = snsExit;
    o.pfn_sensor_set_streaming = snsStream;
    o.pfn_sensor_set_mode = snsSetMode;
    o.pfn_sensor_get_mode = snsGetMode;
    o.pfn_sensor_set_test_pattern = snsPattern;
    o.pfn_sensor_set_bus_info = snsBus;
    o.pfn_sensor_get_default_params = snsDefaults;
    o.pfn_sensor_get_black_level = snsBlack;
    o.pfn_sensor_update_sns_reg = snsUpdate;
    return o;
}

// The number of interrupt registrations of a pipe (all sources).
inline int registrations(uint32_t pipe) {
    hal_io_ctx *h = kz_hal_io_ctx();
    int n = 0;
    pthread_mutex_lock(&h->lock);
    for (uint32_t s = 0; s < ISP_IRQ_LIST_NUM; ++s) {
        if (irq_proc *head = h->lists[s]) {
            irq_proc *p = head;
            do {
                if (p->pipe == pipe)
                    ++n;
                p = p->next;
            } while (p != head);
        }
    }
    pthread_mutex_unlock(&h->lock);
    return n;
}
inline bool registered(uint32_t pipe, uint32_t src, uint32_t mask, bool withHandler) {
    hal_io_ctx *h = kz_hal_io_ctx();
    bool found = false;
    pthread_mutex_lock(&h->lock);
    if (irq_proc *head = h->lists[src]) {
        irq_proc *p = head;
        do {
            if (p->pipe == pipe && p->mask == mask && (p->cb != nullptr) == withHandler)
                found = true;
            p = p->next;
        } while (p != head);
    }
    pthread_mutex_unlock(&h->lock);
    return found;
}

// The frame node of raw frame `blk` as the device writes it: the size, the
// block and its physical address (where the NPU reads the frame), the
// sequence number, 10-bit samples and the exposure index.
inline void rawFrameNode(KZ_BLK blk, uint32_t w, uint32_t h, uint64_t seq, uint8_t expo = 0) {
    uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(blk));
    ASSERT_NE(node, nullptr);
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
    memset(node, 0, ISP_NODE_SIZE);
    memcpy(node + ISP_NODE_WIDTH_OFF, &w, 4);
    memcpy(node + ISP_NODE_HEIGHT_OFF, &h, 4);
    memcpy(node + ISP_NODE_PHYS_OFF, &phys, 8);
    memcpy(node + ISP_NODE_BLK_OFF, &blk, 4);
    memcpy(node + ISP_NODE_SEQ_OFF, &seq, 8);
    node[ISP_NODE_RAW_OFF] = 10;
    node[ISP_NODE_EXPO_OFF] = expo;
}

// A node of `n` exposures of `pipe` for the noise-reduction task, whose
// frames the device handed out (source 3, queues pipe x 4 + index).
inline HdrNrTaskNode npuNode(uint32_t n, uint32_t pipe = 0, uint64_t seq = 7) {
    HdrNrTaskNode t{};
    t.nPipe = pipe;
    t.nFrameNum = n;
    t.nWidth = kW;
    t.nHeight = kH;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t queue = (pipe * 4 + k) & 0xFF;
        KZ_BLK b = KZ_POOL_GetBlock(-1, 200000, nullptr);
        EXPECT_NE(b, -1);
        rawFrameNode(b, kW, kH, seq);
        EXPECT_EQ(kz_isp_sim_inject_frame(queue, 3, b), 0);
        KZ_POOL_ReleaseBlock(b);
        void *f = nullptr;
        EXPECT_EQ(ISP_SYS_FRAME_GET(queue, 3, &f, 0, 0), 0);
        t.pFrame[k] = f;
    }
    return t;
}

// Frames the NPU frame pipeline of pipe 0 still queues for the back end,
// and the back end's outputs, taken off.
inline void drainNpuOutputs() {
    for (uint32_t src : {0u, 8u, 10u, 12u}) {
        void *n = nullptr;
        while (ISP_SYS_FRAME_GET(0, src, &n, 0, 0) == 0 && n)
            ISP_SYS_FRAME_RELEASE(0, src, n);
    }
}

// The blocks the device has out once the noise-reduction task is idle: the
// reference buffer of each started NPU pipe.
inline int heldRefs() {
    EXPECT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    kz_isp_fw_hdrnr_counters_t h{};
    kz_isp_fw_hdrnr_counters(&h);
    return static_cast<int>(h.buffers);
}

// The blocks the device has out beyond those reference buffers once the
// noise-reduction task is idle and no interrupt handler runs (the HAL runs
// them with its lock held): 0 when every frame went back. A frame step of
// a pipe without the NPU ends at the back end's frame done, which comes
// within the end-of-frame handler's task hand-over, before the handler
// gives the IFE's frame back.
inline int framesOut() {
    const int refs = heldRefs();
    hal_io_ctx *h = kz_hal_io_ctx();
    pthread_mutex_lock(&h->lock);
    pthread_mutex_unlock(&h->lock);
    return kz_isp_sim_blocks_out() - refs;
}

class Vin : public ::testing::Test {
protected:
    void SetUp() override {
        g_sns = SnsLog{};
        kz_isp_sim_reset();
        kz_isp_sim_sensor_reset();
        kz_isp_sim_manual(~0u, 1);
        kz_isp_npu_script_reset();
        kz_isp_fw_hdrnr_reset();
        ASSERT_EQ(KZ_SYS_Init(), 0);
        // The NPU the pipes' noise reduction runs on, as the recorder starts it.
        KZ_NPU_SDK_EX_ATTR_T npu{};
        ASSERT_EQ(KZ_NPU_SDK_EX_Init_with_attr(&npu), 0);
        KZ_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0].u64MetaSize = 4096;
        plan.CommPool[0].u64BlkSize = 256 * 1024;
        plan.CommPool[0].u32BlkCnt = 32;
        addPools(plan);
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        obj = sensorObject();
    }
    // More common pools of a fixture's own beside pool 0's 32 blocks.
    virtual void addPools(KZ_POOL_FLOORPLAN_T &) {}
    void TearDown() override {
        down(0);
        down(1);
        if (isp_fw_vin_ctx()) {
            for (uint8_t p = 0; p < KZ_VIN_MAX_PIPE; ++p)
                if (isp_fw_vin_pipe(p))
                    KZ_VIN_UnRegisterSensor(p);
            EXPECT_EQ(KZ_VIN_Deinit(), 0);
        }
        kz_isp_fw_hdrnr_counters_t h{};
        kz_isp_fw_hdrnr_counters(&h);
        EXPECT_EQ(h.tasks + h.contexts + h.buffers, 0u);
        kz_isp_sim_reset();
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        KZ_POOL_Exit();
        KZ_NPU_SDK_EX_Deinit();
        KZ_SYS_Deinit();
        kz_isp_sim_itp_sync(0);
        kz_isp_fw_hdrnr_reset();
    }

    static uint32_t state(uint8_t pipe) {
        VinPipeCtx *p = isp_fw_vin_pipe(pipe);
        IspFsmState s{9, 9};
        if (p)
            _isp_fsm_state_get(p->pFsm, &s);
        EXPECT_EQ(s.busy, 0u) << "pipe " << int(pipe) << " left busy";
        return s.state;
    }

    // The attribute records of a pipe of `frames` exposures on device `dev`.
    KZ_VIN_SNS_ATTR_T snsAttr(uint32_t frames = 1) const {
        KZ_VIN_SNS_ATTR_T a{};
        a.nWidth = width;
        a.nHeight = height;
        a.nFrameRate = 30;
        a.eSnsMode = frames;
        a.eRawType = 10;
        return a;
    }
    KZ_VIN_DEV_ATTR_T devAttr(uint32_t frames = 1) const {
        KZ_VIN_DEV_ATTR_T d{};
        d.eDevWorkMode = 0;
        d.bImgDataEnable = 1;
        d.eSnsType = 0;
        d.eSnsMode = frames;
        d.ePixelFmt = 17;
        d.tDevImgRgn = {0, 0, width, height};
        d.tIntfAttr.eLineInfoMode = 0;
        return d;
    }
    KZ_VIN_CHN_ATTR_T chnAttr() const {
        KZ_VIN_CHN_ATTR_T c{};
        const uint32_t sizes[3][2] = {{width, height}, {width / 2, height / 2}, {width / 4, height / 4}};
        for (int i = 0; i < 3; ++i) {
            c.tChnAttr[i].bEnable = 1;
            c.tChnAttr[i].nWidth = sizes[i][0];
            c.tChnAttr[i].nHeight = sizes[i][1];
            c.tChnAttr[i].nWidthStride = (sizes[i][0] + 15) & ~15u;
            c.tChnAttr[i].eImgFormat = 1;
            c.tChnAttr[i].nDepth = 3;
        }
        return c;
    }
    KZ_VIN_PIPE_ATTR_T pipeAttr(uint32_t frames = 1) const {
        KZ_VIN_PIPE_ATTR_T p{};
        p.nWidth = width;
        p.nHeight = height;
        p.ePxlFmt = 17;
        p.eSnsMode = frames;
        p.ePipeDataSrc = 0;
        p.tBypass = 0;
        return p;
    }

    // Library, pipe, sensor and attributes: the pipe in state 3.
    int32_t configure(uint8_t pipe = 0, uint32_t frames = 1, uint32_t runMode = 1) {
        int32_t r;
        if ((r = KZ_VIN_Init()) != 0 || (r = KZ_VIN_Create(pipe)) != 0 || (r = KZ_VIN_RegisterSensor(pipe, &obj)) != 0 ||
            (r = KZ_VIN_SetRunMode(pipe, runMode)) != 0)
            return r;
        const KZ_VIN_SNS_ATTR_T s = snsAttr(frames);
        if ((r = KZ_VIN_SetSnsAttr(pipe, &s)) != 0 || (r = KZ_VIN_OpenSnsClk(pipe, pipe, 24000000)) != 0)
            return r;
        const KZ_VIN_DEV_ATTR_T d = devAttr(frames);
        KZ_VIN_DEV_BIND_PIPE_T b{};
        b.nNum = 1;
        b.nPipeId[0] = pipe;
        if ((r = KZ_VIN_SetDevAttr(pipe, &d)) != 0 || (r = KZ_VIN_SetDevBindPipe(pipe, &b)) != 0)
            return r;
        const KZ_VIN_CHN_ATTR_T c = chnAttr();
        const KZ_VIN_PIPE_ATTR_T p = pipeAttr(frames);
        if ((r = KZ_VIN_SetChnAttr(pipe, &c)) != 0 || (r = KZ_VIN_SetPipeAttr(pipe, &p)) != 0)
            return r;
        return 0;
    }
    // Up to `target` (3 configured .. 6 streaming), as the recorder does.
    int32_t up(uint32_t target, uint8_t pipe = 0, uint32_t frames = 1, uint32_t runMode = 1) {
        int32_t r = configure(pipe, frames, runMode);
        if (r != 0 || target == 3)
            return r;
        if ((r = KZ_ISP_Open(pipe)) != 0 || target == 4)
            return r;
        if ((r = KZ_VIN_Start(pipe)) != 0 || (r = KZ_VIN_EnableDev(pipe)) != 0 || target == 5)
            return r;
        return KZ_VIN_StreamOn(pipe);
    }
    // Back down to a destroyed pipe from wherever it is.
    void down(uint8_t pipe) {
        VinPipeCtx *p = isp_fw_vin_pipe(pipe);
        if (!p)
            return;
        IspFsmState s{};
        _isp_fsm_state_get(p->pFsm, &s);
        if (s.state == 6) {
            EXPECT_EQ(KZ_VIN_StreamOff(pipe), 0);
        }
        if (s.state >= 5) {
            EXPECT_EQ(KZ_VIN_Stop(pipe), 0);
            KZ_VIN_DisableDev(pipe);
        }
        if (s.state >= 4) {
            EXPECT_EQ(KZ_ISP_Close(pipe), 0);
        }
        if (s.state == 2 || s.state >= 4) {
            EXPECT_EQ(KZ_VIN_Destory(pipe), 0);
        }
        KZ_VIN_CloseSnsClk(pipe);
    }

    kztest::TempRoot root;
    KZ_SNS_OBJ_T obj{};
    uint32_t width = kW, height = kH;
    kztest::LogCapture log;
};

} // namespace vintest
