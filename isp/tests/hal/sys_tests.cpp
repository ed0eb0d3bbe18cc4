// The ISP device commands: the bytes of every record the library sends, as
// the simulated device recorded them, and the results the library relies on.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "hal_fixture.h"

namespace {

using isptest::Sys;

std::vector<uint32_t> words(uint32_t nr, int index, size_t n) {
    std::vector<uint32_t> w(n, 0xDEADBEEF);
    int got = kz_isp_sim_record(nr, index, w.data(), n * 4);
    if (got < 0)
        return {};
    w.resize(static_cast<size_t>(got) / 4);
    return w;
}

TEST_F(Sys, RecordsAsSent) {
    KZ_BLK blk = frame(7);
    void *node = KZ_POOL_GetMetaVirAddr(blk);
    uint32_t b = static_cast<uint32_t>(blk);
    isp_sync_cfg_arg sync{};
    sync.valid = 0; // the caller's zero word: the device still gets 1
    sync.regs[0] = 0x11;
    const uint32_t cfg[3] = {3, 0x70, 0x80};
    isp_stat_create_arg stat{9, 9, 0x61000000ull, 4096, 3, 2, 0};
    isp_fifo_depth_arg dump{5, 6, 1};
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        uint32_t nr;
        std::vector<uint32_t> want;
    } cases[] = {
        {"clock rate", [] { return ISP_SYS_SNS_MCLK_SET(2, 24000000); }, 0x34, {2, 0, 24000000}},
        {"run mode", [] { return ISP_SYS_RUN_MODE_SET(3, 5); }, 0x30, {3, 5}},
        {"pipe source", [] { return ISP_SYS_PIPE_SOURCE_SET(3, 1, 2); }, 0x31, {3, 1, 2}},
        {"day night", [] { return ISP_SYS_DAYNIGHT_MODE_SET(3, 2, 1); }, 0x33, {3 | (2u << 16), 1}},
        {"private pool", [] { return ISP_SYS_PRIV_POOL_SET(0x103, 9); }, 0x3A, {3, 9}},
        {"3A configuration", [&] { return ISP_SYS_3A_STATS_CONFIG(0x203, cfg); }, 0x1E, {3, 0x70, 0x80}},
        {"log level", [] { return ISP_SYS_LOG_LEVEL_SET(4); }, 0x2E, {4}},
        {"log target", [] { return ISP_SYS_LOG_TARGET_SET(2); }, 0x2F, {2}},
        {"frame send", [&] { return ISP_SYS_FRAME_SEND(3, 4, node); }, 0x17, {3, 7, 0, 0, 4, b}},
        {"send frame", [&] { return ISP_SYS_SEND_FRAME(2, 1, node); }, 0x24, {2, 7, 0, 0, 1, b}},
        {"NPU dispatch", [&] { return ISP_SYS_NPU_FRAME_DISPATCH(3, node); }, 0x18, {3, 0, 0, 0, 0, b}},
        {"transmit", [&] { return ISP_SYS_SEND_FRAME_TX(3, node, 9); }, 0x25, {3, 9, b}},
        {"sync", [&] { return ISP_SYS_SYNC_CFG_BUF_SET(3, &sync); }, 0x2D, {1, 3, 0x11}},
        {"3A create", [&] { return ISP_SYS_3A_STATS_CREATE(9, &stat); }, 0x1A, {9, 2, 0x61000000, 0, 4096, 3, 2, 0}},
        {"RLTM create", [&] { return ISP_SYS_RLTM_HIST_BUF_CREAT(&stat); }, 0x1A, {9, 3, 0x61000000, 0, 4096, 3, 2, 0}},
        {"3A destroy", [] { return ISP_SYS_3A_STATS_DESTORY(9, 2, 0x61000000, 0x1); }, 0x1B,
         {9, 2, 0x61000000, 1, 0, 0}},
        {"RLTM destroy", [&] { return ISP_SYS_RLTM_HIST_BUF_DESTROY(&stat); }, 0x1B, {9, 3, 0x61000000, 0, 4096, 3}},
        {"dump attribute", [&] { return ISP_SYS_DUMP_ATTR_SET(&dump); }, 0x36, {5, 6, 1}},
        {"SIF pipeline", [] { return ISP_SYS_SIF_DISPATCHER_CREATE(2); }, 0x11, {1, 2, 0, 1, 2, 2, 2, 2, 2, 1, 0}},
        {"NPU to ITP", [] { return ISP_SYS_NPU2ITP_DISPATCHER_DESTORY(4); }, 0x12, {0, 4, 0, 3, 4, 0, 5, 4, 0, 6, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int before = kz_isp_sim_count(c.nr);
        ASSERT_EQ(c.call(), 0);
        ASSERT_EQ(kz_isp_sim_count(c.nr), before + 1);
        std::vector<uint32_t> got = words(c.nr, -1, c.want.size());
        got.resize(c.want.size());
        EXPECT_EQ(got, c.want);
    }
    // The whole records are their fixed sizes, the rest zero.
    EXPECT_EQ(kz_isp_sim_record(0x11, -1, std::vector<uint8_t>(512).data(), 512), 208);
    EXPECT_EQ(kz_isp_sim_record(0x2D, -1, std::vector<uint8_t>(1024).data(), 1024), 856);
    std::vector<uint32_t> ppl = words(0x11, -1, 52);
    for (size_t k = 10; k < ppl.size(); ++k)
        EXPECT_EQ(ppl[k], 0u) << k;
    // The sender's frames are the device's until it gives them back.
    EXPECT_EQ(kz_isp_sim_frames_queued(3, 4), 1);
    KZ_POOL_ReleaseBlock(blk);
}

// The channel attribute commands carry either sender's record whole: the
// camera database's 88 bytes with zeros behind, the scaler's 2,200 bytes to
// the last; a record of no bytes or of more than the command holds is
// refused before the driver.
TEST_F(Sys, ChannelRecordsOfEitherSenderWhole) {
    std::vector<uint8_t> big(ISP_CHN_ATTR_RECORD_SIZE), small(sizeof(isp_chn_pdb_t));
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<uint8_t>(0xFF - i);
    struct Case {
        const char *what;
        int32_t (*call)(uint32_t, const void *, uint32_t);
        uint32_t nr;
        const std::vector<uint8_t> &rec;
    } cases[] = {{"set, camera database record", ISP_SYS_CHN_ATTR_SET, 0x2A, small},
                 {"set, scaler record", ISP_SYS_CHN_ATTR_SET, 0x2A, big},
                 {"update, camera database record", ISP_SYS_CHN_ATTR_UPDATE, 0x2B, small},
                 {"update, scaler record", ISP_SYS_CHN_ATTR_UPDATE, 0x2B, big}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = kz_isp_sim_count(c.nr);
        ASSERT_EQ(c.call(3, c.rec.data(), static_cast<uint32_t>(c.rec.size())), 0);
        ASSERT_EQ(kz_isp_sim_count(c.nr), before + 1);
        std::vector<uint8_t> got(4096, 0xEE), want(ISP_CHN_ATTR_RECORD_SIZE, 0);
        memcpy(want.data(), c.rec.data(), c.rec.size());
        ASSERT_EQ(kz_isp_sim_record(c.nr, -1, got.data(), got.size()), static_cast<int>(ISP_CHN_ATTR_RECORD_SIZE));
        got.resize(ISP_CHN_ATTR_RECORD_SIZE);
        EXPECT_EQ(got, want);
        EXPECT_EQ(c.call(3, c.rec.data(), 0), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
        EXPECT_EQ(c.call(3, big.data(), ISP_CHN_ATTR_RECORD_SIZE + 1), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
        EXPECT_EQ(c.call(3, nullptr, 88), static_cast<int32_t>(KZ_ISP_ERR_NULL));
        EXPECT_EQ(kz_isp_sim_count(c.nr), before + 1) << "refusals send nothing";
    }
    kz_isp_sim_fail(0x2B, 1);
    EXPECT_EQ(ISP_SYS_CHN_ATTR_UPDATE(3, big.data(), ISP_CHN_ATTR_RECORD_SIZE), -1);
    EXPECT_TRUE(log.contains(" pipe [3] update chn attr failed"));
}

TEST_F(Sys, IspTaskAndPassThroughRecords) {
    isp_itp_task_arg task{};
    task.pipe = 2;
    task.data_src = 0;
    task.width = 1920;
    task.handshake = 1;
    // The record reaches the device whole; naming no raw block, the
    // device's back end refuses it.
    ASSERT_EQ(ISP_SYS_ADD_ITP_TASK(&task), -1);
    isp_itp_task_arg got{};
    ASSERT_EQ(kz_isp_sim_record(0x19, -1, &got, sizeof(got)), 80);
    EXPECT_EQ(memcmp(&got, &task, sizeof(got)), 0);
    EXPECT_TRUE(log.contains("ISP TASK[2]: add task itp_data_src:0"));
    isp_dev_state_arg st{};
    st.zero = 5;
    ASSERT_EQ(ISP_SYS_DEV_STATUE_QUEUE(3, &st), 0);
    uint8_t bytes[4] = {};
    kz_isp_sim_record(0x20, -1, bytes, 4);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[3], 3);
    isp_wdma_cap_arg cap{};
    ASSERT_EQ(ISP_IO_SIF_IMG_WDMA_CAP(2, &cap), 0);
    kz_isp_sim_record(0x22, -1, bytes, 4);
    EXPECT_EQ(bytes[1], 2);
    ASSERT_EQ(ISP_SYS_ENTER_SLEEP(0), 0);
    EXPECT_TRUE(kz_isp_sim_sleeping());
    ASSERT_EQ(ISP_SYS_EXIT_SLEEP(1), 0);
    EXPECT_FALSE(kz_isp_sim_sleeping());
    // Null records are refused before the driver.
    int n = kz_isp_sim_count(0x19);
    EXPECT_EQ(ISP_SYS_ADD_ITP_TASK(nullptr), static_cast<int32_t>(KZ_ISP_ERR_NULL));
    EXPECT_EQ(ISP_SYS_FRAME_SEND(0, 0, nullptr), static_cast<int32_t>(KZ_ISP_ERR_NULL));
    EXPECT_EQ(kz_isp_sim_count(0x19), n);
    // A driver failure is -1.
    kz_isp_sim_fail(0x30, 1);
    EXPECT_EQ(ISP_SYS_RUN_MODE_SET(3, 1), -1);
    EXPECT_TRUE(log.contains(" pipe [3] set pipe runmode failed."));
}

TEST_F(Sys, DispatcherPatterns) {
    ASSERT_EQ(kz_cam_pdb_pipe_create(1), 0u);
    isp_pipe_pdb_t *p = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(1, &p), 0u);
    struct Case {
        uint32_t channels, rsl;
        std::vector<uint32_t> queues;
    } cases[] = {
        {0, 0, {}}, {0, 1, {}}, {1, 0, {4}}, {2, 0, {4, 5}}, {2, 1, {4, 5, 6, 7}}, {1, 3, {4, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, mode " << c.rsl);
        p->nFrameNum = c.channels;
        p->nRslMode = c.rsl;
        int before = kz_isp_sim_count(0x11);
        ASSERT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_CREATE(1), 0);
        ASSERT_EQ(kz_isp_sim_count(0x11), before + static_cast<int>(c.queues.size()));
        for (size_t k = 0; k < c.queues.size(); ++k) {
            uint32_t q = c.queues[k];
            std::vector<uint32_t> want{1, q, 0, 2, q, 1, 3, q, 0, 4};
            EXPECT_EQ(words(0x11, before + static_cast<int>(k), 10), want);
        }
    }
    EXPECT_EQ(ISP_SYS_IFE2NPU_DISPATCHER_DESTORY(6), 4109); // no pipe record
    EXPECT_TRUE(log.contains("Get dev attr failed."));

    // The ITP dispatcher: three records in order; destroy marks the later two.
    int before = kz_isp_sim_count(0x11);
    ASSERT_EQ(ISP_SYS_ITP_DISPATCHER_CREATE(2), 0);
    EXPECT_EQ(words(0x11, before, 10), (std::vector<uint32_t>{0, 2, 0, 4, 2, 3, 8, 0, 0, 0}));
    EXPECT_EQ(words(0x11, before + 1, 10), (std::vector<uint32_t>{0, 2, 1, 5, 2, 0, 10, 0, 0, 0}));
    EXPECT_EQ(words(0x11, before + 2, 10), (std::vector<uint32_t>{0, 2, 2, 6, 2, 0, 12, 0, 0, 0}));
    ASSERT_EQ(ISP_SYS_ITP_DISPATCHER_DESTORY(2), 0);
    EXPECT_EQ(words(0x12, -1, 10), (std::vector<uint32_t>{0, 2, 2, 6, 2, 3, 12, 0, 0, 0}));
    // A refused record stops it.
    before = kz_isp_sim_count(0x11);
    kz_isp_sim_fail(0x11, 1);
    EXPECT_EQ(ISP_SYS_ITP_DISPATCHER_CREATE(2), -1);
    EXPECT_EQ(kz_isp_sim_count(0x11), before + 1);
    EXPECT_TRUE(log.contains("ISP ioctl(ISP_IRQ_CMD_FRAME_PPL_CREATE) return error -1"));
}

// Pools of three block sizes: a 64 x 100 12-bit pipe's raw frame fits the
// first, its 16-bit frame of the NPU stage's 112 rows the second, and that
// frame compressed the third.
class SysNpuBuffers : public Sys {
protected:
    void fillPlan(KZ_POOL_FLOORPLAN_T &plan) override {
        for (int i = 0; i < 3; ++i) {
            plan.CommPool[i].u64MetaSize = 4096;
            plan.CommPool[i].u64BlkSize = (12 + 4 * i) * 1024;
            plan.CommPool[i].u32BlkCnt = 3;
        }
    }
};

// A buffer request sizes its block from the pipe's record: a raw frame at
// the pipe's depth, and on the NPU output frames' pipeline (source 5, the
// noise reduction's outputs and reference) the 16-bit frame of the stage's
// rows, compressed when the record as the library keeps it says so.
TEST_F(SysNpuBuffers, BlocksOfTheFramesThePipelinesCarry) {
    KZ_BLK store = KZ_POOL_GetBlock(KZ_INVALID_POOLID, sizeof(isp_pipe_pdb_t), nullptr);
    auto *rec = static_cast<isp_pipe_pdb_t *>(KZ_POOL_GetBlockVirAddr(store));
    ASSERT_NE(rec, nullptr);
    memset(rec, 0, sizeof *rec);
    rec->nWidth = 64;
    rec->nHeight = 100;
    rec->nPrivFmt = 12;
    isp_proc_buf_arg buf{};
    buf.pipe = 0;
    buf.pipe_addr = KZ_POOL_Handle2PhysAddr(store);
    ASSERT_EQ(ISP_SYS_VIN_PROC_BUF_SET(0, &buf), 0);
    ASSERT_EQ(ISP_SYS_PIPE_ATTR_SET(0, rec), 0);
    auto poolOf = [](int32_t bytes) {
        KZ_BLK b = KZ_POOL_GetBlock(KZ_INVALID_POOLID, static_cast<uint64_t>(bytes), nullptr);
        const KZ_POOL p = KZ_POOL_Handle2PoolId(b);
        KZ_POOL_ReleaseBlock(b);
        return p;
    };
    const struct {
        uint32_t src;
        uint8_t fbc;
        int32_t bytes;
    } cases[] = {
        {2, 0, kz_comm_calc_buf_size(64, 100, 12, 0)},
        {5, 0, kz_comm_calc_buf_size(64, 112, 16, 0)},
        {5, 1, kz_comm_calc_buf_size(64, 112, 16, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src * 10 + c.fbc);
        rec->nFbcDc = c.fbc; // set at the pipe's start, after the record went
        void *node = ISP_SYS_BUF_GET(0, c.src);
        ASSERT_NE(node, nullptr);
        uint32_t blk = 0;
        memcpy(&blk, static_cast<uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
        EXPECT_EQ(KZ_POOL_Handle2PoolId(static_cast<KZ_BLK>(blk)), poolOf(c.bytes));
        ASSERT_EQ(ISP_SYS_BUF_RELEASE(0, c.src, node), 0);
    }
    KZ_POOL_ReleaseBlock(store);
}

TEST_F(Sys, FramesBalanceAndTimeOuts) {
    // Buffers of the pipe's raw size: 64 x 16 at 8 bits.
    isp_pipe_pdb_t attr{};
    attr.nWidth = 64;
    attr.nHeight = 16;
    attr.nPrivFmt = 8;
    ASSERT_EQ(ISP_SYS_PIPE_ATTR_SET(0, &attr), 0);
    void *buf = ISP_SYS_BUF_GET(0, 2);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(kz_isp_sim_blocks_out(), 1);
    isp_buf_arg got{};
    kz_isp_sim_record(0x13, -1, &got, sizeof(got));
    EXPECT_EQ(got.w0, 0u);
    EXPECT_EQ(got.src, 2u);
    uint32_t id = 0;
    memcpy(&id, static_cast<uint8_t *>(buf) + ISP_NODE_BLK_OFF, 4); // the driver's node
    EXPECT_EQ(KZ_POOL_GetMetaVirAddr(static_cast<KZ_BLK>(id)), buf);
    EXPECT_EQ(got.blk, 0u); // as sent: the driver answers in the caller's copy
    ASSERT_EQ(ISP_SYS_BUF_RELEASE(0, 2, buf), 0);
    EXPECT_EQ(words(0x14, -1, 6), (std::vector<uint32_t>{0, 0, 0, 0, 2, id}));
    EXPECT_EQ(kz_isp_sim_blocks_out(), 0);
    EXPECT_EQ(ISP_SYS_BUF_RELEASE(0, 2, buf), -1); // not the library's any more

    // A frame injected into (queue 2, source 1) comes out, the record in its
    // own word order, and goes back.
    KZ_BLK blk = frame(0);
    ASSERT_EQ(kz_isp_sim_inject_frame(2, 1, blk), 0);
    KZ_POOL_ReleaseBlock(blk); // the device holds it now
    void *node = nullptr;
    ASSERT_EQ(ISP_SYS_FRAME_GET(2, 1, &node, 30, 5), 0);
    EXPECT_EQ(node, KZ_POOL_GetMetaVirAddr(blk));
    EXPECT_EQ(words(0x15, -1, 6), (std::vector<uint32_t>{2, 0, 5, 30, 1, 0}));
    ASSERT_EQ(ISP_SYS_FRAME_RELEASE(2, 1, node), 0);
    EXPECT_EQ(kz_isp_sim_blocks_out(), 0);
    // An empty queue answers the driver's failure after the time-out.
    uint64_t t0 = kz_clock_us();
    EXPECT_EQ(ISP_SYS_FRAME_GET(2, 1, &node, 20, 0), -1);
    EXPECT_GE(kz_clock_us() - t0, 20000u);
    // A block without a frame node is a failed get, never a dereference.
    KZ_BLK bare = KZ_POOL_GetBlock(KZ_INVALID_POOLID, 100 * 1024, nullptr);
    ASSERT_NE(bare, KZ_INVALID_BLOCKID);
    ASSERT_EQ(KZ_POOL_GetMetaVirAddr(bare), nullptr);
    ASSERT_EQ(kz_isp_sim_inject_frame(2, 1, bare), 0);
    KZ_POOL_ReleaseBlock(bare);
    EXPECT_EQ(ISP_SYS_FRAME_GET(2, 1, &node, 0, 0), static_cast<int32_t>(KZ_ISP_ERR_NULL));
    EXPECT_EQ(ISP_SYS_FRAME_GET(2, 1, nullptr, 0, 0), static_cast<int32_t>(KZ_ISP_ERR_NULL));

    // Statistics and frame-done waits answer 1 on a time-out.
    isp_stat_create_arg stat{1, 2, 0x61000000ull, 1024, 2, 2, 0};
    ASSERT_EQ(ISP_SYS_3A_STATS_CREATE(1, &stat), 0);
    isp_stat_get_arg g{};
    g.pipe = 1;
    g.kind = 2;
    g.timeout_ms = 10;
    EXPECT_EQ(ISP_SYS_3A_STATS_GET(0, &g), 1);
    ASSERT_EQ(kz_isp_sim_stat_fill(1, 2), 0);
    ASSERT_EQ(kz_isp_sim_stat_fill(1, 2), 0);
    ASSERT_EQ(ISP_SYS_3A_STATS_GET(0, &g), 0);
    EXPECT_EQ(g.entry[0].addr, 0x61000000ull); // oldest first
    EXPECT_EQ(g.entry[1].addr, 0x61000000ull + 512);
    ASSERT_EQ(ISP_SYS_3A_STATS_GET(0, &g), 0);
    EXPECT_EQ(g.entry[0].addr, 0x61000000ull + 1024);
    EXPECT_EQ(ISP_SYS_3A_STATS_RELEASE(0, &g), 0);
    EXPECT_EQ(ISP_SYS_RLTM_HIST_BUF_GET(1, &g), -1); // no histogram pool
    EXPECT_EQ(ISP_SYS_WAIT_IFE_DONE(0, 10), 1);
    kz_isp_sim_frame_done(0, 0);
    EXPECT_EQ(ISP_SYS_WAIT_IFE_DONE(0, 10), 0);
    kz_isp_sim_frame_done(0, 1);
    EXPECT_EQ(ISP_SYS_WAIT_ITP_DONE(0, 10), 0);
    EXPECT_EQ(ISP_SYS_WAIT_ITP_DONE(0, 10), 1);
    // Each pipe waits for its own: the record carries the pipe.
    kz_isp_sim_frame_done(3, 1);
    EXPECT_EQ(ISP_SYS_WAIT_ITP_DONE(0, 10), 1);
    EXPECT_EQ(ISP_SYS_WAIT_IFE_DONE(3, 10), 1);
    EXPECT_EQ(ISP_SYS_WAIT_ITP_DONE(3, 10), 0);
    EXPECT_EQ(words(0x21, -1, 4), (std::vector<uint32_t>{10, 3}));
}

TEST_F(Sys, PadSelectAndUnknownCommands) {
    uint64_t reg = PINCTL_REG_BASE + PINCTL_I2C_SEL_REG;
    kz_mem_write32(reg, 0x40);
    EXPECT_EQ(ISP_SYS_I2C_PAD_SEL_SET(0), 0);
    EXPECT_EQ(kz_mem_read32(reg), 0x40u);
    EXPECT_EQ(ISP_SYS_I2C_PAD_SEL_SET(1), 0);
    EXPECT_EQ(kz_mem_read32(reg), 0x41u);
    EXPECT_TRUE(log.contains("i2c pad sel 65"));
    hal_io_ctx *ctx = kz_hal_io_ctx();
    uint32_t arg = 0;
    errno = 0;
    EXPECT_EQ(kz_dev_ioctl(ctx->isp_fd, ISP_IOC(0x3B), &arg), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(kz_dev_ioctl(ctx->isp_fd, ISP_IOC(0x02), &arg), -1);
    mipi_irq_arg m{7, 1};
    EXPECT_EQ(kz_dev_ioctl(ctx->mipi_fd, MIPI_IRQ_CMD_MASK_IRQ, &m), -1);
    EXPECT_EQ(errno, EINVAL);
    // The driver's read fills the whole notify record and returns 0.
    uint8_t notify[16];
    memset(notify, 0xFF, sizeof(notify));
    EXPECT_EQ(kz_dev_read(ctx->mipi_fd, notify, sizeof(notify)), 0);
    EXPECT_EQ(notify[15], 0);
}

} // namespace
