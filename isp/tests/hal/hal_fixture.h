// A hardware layer brought up on the simulated devices, with recording
// interrupt callbacks and a firmware context.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string.h>
#include <string>
#include <vector>

#include "kz_cam_pdb.h"
#include "kz_isp_hal.h"
#include "kz_isp_sim.h"
#include "kz_mem.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace isptest {

struct Call {
    uint32_t pipe, kind, status;
    int tag;
    bool operator==(const Call &o) const {
        return pipe == o.pipe && kind == o.kind && status == o.status && tag == o.tag;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << "{pipe " << c.pipe << " kind " << c.kind << " status 0x" << std::hex << c.status << std::dec
              << " tag " << c.tag << "}";
}

// What the callbacks were called with, in order.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Call> calls;
    int sentinels = 0;
};

struct Tag {
    Recorder *rec;
    int tag;
};

inline int32_t recordCall(uint32_t pipe, uint32_t kind, uint32_t status, void *ctx) {
    Tag *t = static_cast<Tag *>(ctx);
    std::lock_guard<std::mutex> g(t->rec->mu);
    if (t->tag < 0)
        t->rec->sentinels++;
    else
        t->rec->calls.push_back({pipe, kind, status, t->tag});
    t->rec->cv.notify_all();
    return 0;
}

// The firmware context as the public interface publishes it.
struct FwCtx {
    IspFsm *isp_fw_fsm;
};

class Hal : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_SYS_SetLogLevel(7);
        kz_isp_set_log_level(7);
        kz_isp_sim_reset();
        // The tests step the simulated sensors' frames themselves.
        kz_isp_sim_manual(~0u, 1);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(kz_cam_pdb_init(), 0u);
        fw.isp_fw_fsm = kz_isp_fw_fsm = kz_isp_fsm_create(1, 1, "isp_fw_fsm");
        ASSERT_NE(fw.isp_fw_fsm, nullptr);
        _isp_fsm_state_set(fw.isp_fw_fsm, 0, 2);
        kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    }
    void TearDown() override {
        HAL_deinit();
        kz_isp_fw_ctx_set(nullptr);
        kz_isp_fsm_destroy(kz_isp_fw_fsm);
        kz_cam_pdb_deinit();
        kz_isp_sim_reset();
        KZ_SYS_Deinit();
        kz_isp_set_log_level(0);
    }
    // Waits until the event thread called the sentinel (pipe 3, source 7,
    // bit 0x20) `n` times in all:
    // every event queued before the sentinel's is dispatched then.
    void sentinel(int n) {
        ASSERT_EQ(kz_isp_sim_inject_event(7, 3, 0, 0x20), 1);
        std::unique_lock<std::mutex> g(rec.mu);
        rec.cv.wait(g, [&] { return rec.sentinels >= n; });
    }
    void registerSentinel() { ASSERT_EQ(HAL_register_ISP_INT_callback(3, 7, 0x20, recordCall, &sentinelTag), 0); }
    std::vector<Call> takeCalls() {
        std::lock_guard<std::mutex> g(rec.mu);
        std::vector<Call> out;
        out.swap(rec.calls);
        return out;
    }

    kztest::LogCapture log;
    FwCtx fw{};
    IspFsm *kz_isp_fw_fsm = nullptr;
    Recorder rec;
    Tag sentinelTag{&rec, -1};
};

// A pool whose blocks carry frame nodes in their metadata.
class Sys : public Hal {
protected:
    virtual void fillPlan(KZ_POOL_FLOORPLAN_T &plan) {
        plan.CommPool[0].u64MetaSize = 4096;
        plan.CommPool[0].u64BlkSize = 64 * 1024;
        plan.CommPool[0].u32BlkCnt = 4;
        plan.CommPool[1].u64MetaSize = 0; // no frame nodes
        plan.CommPool[1].u64BlkSize = 128 * 1024;
        plan.CommPool[1].u32BlkCnt = 1;
    }
    void SetUp() override {
        Hal::SetUp();
        KZ_POOL_FLOORPLAN_T plan{};
        fillPlan(plan);
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        ASSERT_EQ(HAL_init(), 0);
    }
    void TearDown() override {
        HAL_deinit();
        kz_isp_sim_reset(); // the device gives back what it held
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        KZ_POOL_Exit();
        Hal::TearDown();
    }
    // A block with its frame node: block id at 208, kind at 2727.
    KZ_BLK frame(uint8_t kind) {
        KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, 1000, nullptr);
        uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(blk));
        uint32_t id = static_cast<uint32_t>(blk);
        memcpy(node + ISP_NODE_BLK_OFF, &id, 4);
        node[ISP_NODE_KIND_OFF] = kind;
        return blk;
    }
};

// While it lives, the platform clock in manual mode (at 0) and sensor 0
// free-running on it: the sensor's frames come as the clock is advanced,
// one a slot of 10^6 / fps us. Its end puts both back.
struct ManualSensorClock {
    double speed = kz_clock_speed();
    ManualSensorClock() {
        kz_clock_set_manual(0);
        kz_isp_sim_manual(0, 0);
    }
    ~ManualSensorClock() {
        kz_isp_sim_manual(0, 1);
        kz_clock_set_speed(speed);
    }
};

} // namespace isptest
