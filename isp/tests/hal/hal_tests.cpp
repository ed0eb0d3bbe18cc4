// The hardware layer on the simulated devices: bring-up and take-down, live
// register windows, clocks, reset, interrupt registration and dispatch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "hal_fixture.h"
#include "kz_kdrv.h"
#include "kz_osal_user.h"

namespace {

using isptest::Call;
using isptest::Hal;
using isptest::recordCall;
using isptest::Tag;

// A transmitter's interrupt mask register, as the MIPI driver wrote it.
uint32_t txMask(unsigned src) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(kz_mipi_sim_tx_mask(src, &v), 0);
    return v;
}

// The MIPI driver's log lines so far: it logs every mask command it takes
// and every source it refuses.
int mipiLogLines() {
    std::string log = kz_osal_user_log();
    int n = 0;
    for (size_t p = log.find("[MIPI]["); p != std::string::npos; p = log.find("[MIPI][", p + 1))
        n++;
    return n;
}

TEST_F(Hal, InitBringsTheDeviceUpAndDeinitTakesItDown) {
    ASSERT_EQ(HAL_init(), 0);
    hal_io_ctx *ctx = kz_hal_io_ctx();
    EXPECT_GE(ctx->mem_fd, 1);
    EXPECT_GE(ctx->isp_fd, 1);
    EXPECT_GE(ctx->mipi_fd, 1);
    // Five windows, all live; none counted with the ordinary mappings.
    EXPECT_EQ(kz_mem_window_mappings(), 5);
    EXPECT_EQ(kz_mem_mappings(), 0);
    EXPECT_EQ(kz_mem_open_count(), 0);
    // The reset: bus stop raised and withdrawn, one pulse, the bus monitor.
    EXPECT_EQ(kz_isp_sim_reset_pulses(), 1);
    EXPECT_EQ(kz_mem_read32(ISP_REG_BASE + IFE_TOP_AXI_STOP_REG), 0u);
    EXPECT_EQ(kz_mem_read32(ISP_REG_BASE + IFE_TOP_DBG_BUS_REG), 16u);
    // Every source unmasked, then interrupts enabled.
    ASSERT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_UNMASK_IRQ), 8);
    for (int src = 0; src < 8; ++src) {
        isp_irq_mask_arg a{};
        ASSERT_EQ(kz_isp_sim_record(ISP_IRQ_CMD_UNMASK_IRQ, src, &a, sizeof(a)), 8);
        EXPECT_EQ(a.src, static_cast<uint32_t>(src));
        EXPECT_EQ(a.mask, 0xFFFFFFFFu);
    }
    EXPECT_TRUE(kz_isp_sim_irq_enabled());
    // The event thread runs round robin at 99, as read back.
    ASSERT_TRUE(ctx->thread_valid);
    int policy = 0, prio = 0;
    ASSERT_EQ(kz_sched_get(ctx->thread, &policy, &prio), 0);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(prio, 99);
    char name[32] = {};
    pthread_getname_np(ctx->thread, name, sizeof(name));
    EXPECT_STREQ(name, "EventTask");

    EXPECT_EQ(HAL_init(), -1);
    EXPECT_TRUE(log.contains("isp is already start.!"));
    EXPECT_EQ(kz_isp_sim_reset_pulses(), 1);

    EXPECT_EQ(HAL_deinit(), 0);
    EXPECT_FALSE(ctx->thread_valid);
    EXPECT_EQ(kz_mem_window_mappings(), 0);
    EXPECT_EQ(ctx->mem_fd, -1);
    EXPECT_EQ(ctx->isp_fd, -1);
    EXPECT_EQ(ctx->mipi_fd, -1);
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_DISABLE_IRQ), 1);
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_UNREGISTER_IRQ), 1);
    EXPECT_FALSE(kz_isp_sim_irq_enabled());
}

TEST_F(Hal, RefusedPriorityUndoesTheBringUp) {
    setenv("KZ_SCHED_REFUSE", "1", 1);
    EXPECT_EQ(HAL_init(), -1);
    unsetenv("KZ_SCHED_REFUSE");
    EXPECT_TRUE(log.contains("__loop_thread set realtime schedule error!"));
    hal_io_ctx *ctx = kz_hal_io_ctx();
    EXPECT_FALSE(ctx->thread_valid);
    EXPECT_EQ(kz_mem_window_mappings(), 0);
    EXPECT_EQ(ctx->isp_fd, -1);
    EXPECT_EQ(ctx->mem_fd, -1);
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_DISABLE_IRQ), 1);
    EXPECT_FALSE(kz_isp_sim_irq_enabled());
    // A later bring-up works.
    EXPECT_EQ(HAL_init(), 0);
}

TEST_F(Hal, LiveWindowsShareEveryWordBothWays) {
    ASSERT_EQ(HAL_init(), 0);
    ASSERT_EQ(REG_IO_WRITE32(0x1000, 0xA5A5F00Du), 0);
    EXPECT_EQ(kz_mem_read32(ISP_REG_BASE + 0x1000), 0xA5A5F00Du); // at once, no unmapping
    kz_mem_write32(ISP_REG_BASE + 0x2000, 0x12345678u);
    EXPECT_EQ(REG_IO_READ32(0x2000), 0x12345678u);
    ASSERT_EQ(REG_GBL_WRITE32(0x40, 7), 0);
    EXPECT_EQ(kz_mem_read32(ISP_GLB_REG_BASE + 0x40), 7u);
    kz_mem_write32(ISP_GLB_REG_BASE + 0x44, 9);
    EXPECT_EQ(REG_GBL_READ32(0x44), 9u);

    // The memory device's test controls leave the windows alone.
    kz_mem_reset();
    EXPECT_EQ(REG_IO_READ32(0x1000), 0xA5A5F00Du);
    EXPECT_EQ(kz_mem_read32(ISP_REG_BASE + 0x2000), 0x12345678u);
    EXPECT_EQ(kz_mem_window_mappings(), 5);
    EXPECT_EQ(kz_mem_mappings(), 0);
    EXPECT_EQ(kz_mem_open_count(), 0);
    // An injected failure reaches the next ordinary mapping.
    kz_mem_fail_mmap(1);
    int fd = kz_dev_open("/dev/mem", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kz_mem_open_count(), 1);
    EXPECT_EQ(kz_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x03000000), MAP_FAILED);
    void *p = kz_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x03000000);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(kz_mem_mappings(), 1);
    kz_dev_munmap(p, 4096);
    kz_dev_close(fd);
    EXPECT_EQ(kz_mem_open_count(), 0);

    // A program's own register access to a page the library holds (the
    // recorder's I2C select word in the pin control window): a mapping of
    // its own, the same words, undone on its own; the library's stays.
    fd = kz_dev_open("/dev/mem", O_RDWR);
    ASSERT_GE(fd, 0);
    auto *pin = static_cast<volatile uint32_t *>(
        kz_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, PINCTL_REG_BASE));
    ASSERT_NE(static_cast<void *>(const_cast<uint32_t *>(pin)), MAP_FAILED);
    EXPECT_EQ(kz_mem_window_mappings(), 6);
    pin[0x140 / 4] = 0x41;
    EXPECT_EQ(kz_mem_read32(PINCTL_REG_BASE + 0x140), 0x41u);
    EXPECT_EQ(kz_dev_munmap(const_cast<uint32_t *>(pin), 4096), 0);
    kz_dev_close(fd);
    EXPECT_EQ(kz_mem_window_mappings(), 5);
    EXPECT_EQ(kz_mem_mappings(), 0);
    EXPECT_EQ(kz_mem_open_count(), 0);
    ASSERT_EQ(REG_GBL_WRITE32(0x48, 3), 0) << "the library's windows still mapped";
    EXPECT_EQ(kz_mem_read32(ISP_GLB_REG_BASE + 0x48), 3u);
}

TEST_F(Hal, MisalignedAndUnheldRegisterAccessIsRefused) {
    EXPECT_EQ(REG_IO_WRITE32(0x100, 1), -1); // no /dev/mem held yet
    EXPECT_TRUE(log.contains("dev fd is invalid."));
    ASSERT_EQ(HAL_init(), 0);
    ASSERT_EQ(REG_IO_WRITE32(0x100, 0x11), 0);
    struct Case {
        const char *what;
        int32_t got;
    } cases[] = {
        {"write", REG_IO_WRITE32(0x102, 0x22)},
        {"write by cpu", REG_IO_WRITE32_BY_CPU(0x101, 0x22)},
        {"ife write", IFE_REG_IO_WRITE32(0x103, 0x22)},
        {"global write", REG_GBL_WRITE32(0x2, 0x22)},
        {"read", static_cast<int32_t>(REG_IO_READ32(0x102))},
        {"ife virtual write", IFE_VREG_IO_WRITE32(0, 0, 0x6, 1)},
        {"itp virtual write", ITP_VREG_IO_WRITE32(0, IspTileIdx{0, 0}, 0x6, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, -1) << c.what;
    EXPECT_EQ(log.count("addr is not align 4"), 7);
    EXPECT_EQ(kz_mem_read32(ISP_REG_BASE + 0x100), 0x11u);
    // Behind the front doors, a pipe without a context refuses.
    log.clear();
    EXPECT_EQ(IFE_VREG_IO_WRITE32(2, 0, 0x8, 1), -1);
    EXPECT_TRUE(log.contains("isp_ife_vreg pipe:2, chn:0, is invalid."));
}

TEST_F(Hal, SensorClockGatesAndRates) {
    ASSERT_EQ(HAL_init(), 0);
    struct Gate {
        uint32_t clk, on;
        int32_t ret;
        uint32_t gates;
    } gates[] = {{3, 1, 0, 0x8}, {0, 1, 0, 0x9}, {3, 0, 0, 0x1}, {4, 1, -1, 0x1}, {5, 1, -1, 0x1}};
    kz_mem_write32(ISP_REG_BASE + ISP_SNS_CLK_GATE_REG, 0x3); // other bits stay
    for (const Gate &g : gates) {
        EXPECT_EQ(HAL_isp_sns_clk_enable(g.clk, g.on), g.ret) << g.clk;
        EXPECT_EQ(kz_isp_sim_clock_gates(), g.gates) << g.clk;
    }
    EXPECT_EQ(kz_mem_read32(ISP_REG_BASE + ISP_SNS_CLK_GATE_REG) & 0xF, 0x3u);
    EXPECT_TRUE(log.contains("sensor id out of range id=4."));

    struct Rate {
        uint32_t want, via;
    } rates[] = {{27000000, 37125000}, {37125000, 27000000}, {24000000, 19200000}, {74250000, 24000000}};
    for (const Rate &r : rates) {
        int before = kz_isp_sim_count(ISP_CMD_SNS_MCLK_SET);
        ASSERT_EQ(HAL_isp_sns_clk_switch(1, r.want), 0);
        ASSERT_EQ(kz_isp_sim_count(ISP_CMD_SNS_MCLK_SET), before + 2);
        isp_mclk_arg a{};
        kz_isp_sim_record(ISP_CMD_SNS_MCLK_SET, -2, &a, sizeof(a));
        EXPECT_EQ(a.freq, r.via);
        kz_isp_sim_record(ISP_CMD_SNS_MCLK_SET, -1, &a, sizeof(a));
        EXPECT_EQ(a.clk, 1u);
        EXPECT_EQ(a.freq, r.want);
        EXPECT_EQ(kz_isp_sim_mclk(1), r.want);
    }
}

TEST_F(Hal, BusyBusWaitsAreBounded) {
    ASSERT_EQ(HAL_init(), 0);
    EXPECT_EQ(isp_sys_wait_axi_idle(), 0);
    kz_isp_sim_set_axi_busy(1);
    EXPECT_EQ(isp_sys_get_axi_status(), 1u);
    uint64_t t0 = kz_clock_us();
    EXPECT_EQ(isp_sys_wait_axi_idle(), static_cast<int32_t>(KZ_ISP_ERR_TIMEOUT));
    EXPECT_GE(kz_clock_us() - t0, 25u * 200u);
    // The reset goes on after its 25 polls.
    t0 = kz_clock_us();
    EXPECT_EQ(isp_fw_sys_reset(), 0);
    EXPECT_GE(kz_clock_us() - t0, 25u * 200u);
    EXPECT_EQ(kz_isp_sim_reset_pulses(), 2);
    kz_isp_sim_set_axi_busy(0);
    EXPECT_EQ(isp_sys_wait_axi_idle(), 0);
    // The wake-up path brings interrupts back after the pulse cleared them.
    EXPECT_FALSE(kz_isp_sim_irq_enabled());
    EXPECT_EQ(HAL_wakeup_init(), 0);
    EXPECT_TRUE(kz_isp_sim_irq_enabled());
    EXPECT_EQ(kz_isp_sim_reset_pulses(), 3);
}

TEST_F(Hal, RegistrationMasksAndUnmasksTheSources) {
    ASSERT_EQ(HAL_init(), 0);
    Tag t{&rec, 1};
    int masks = kz_isp_sim_count(ISP_IRQ_CMD_MASK_IRQ);
    ASSERT_EQ(HAL_register_ISP_INT_callback(2, 1, 0x8000, recordCall, &t), 0);
    EXPECT_EQ(kz_isp_sim_irq_bits(1), 0x8000u);
    // The same pipe and mask again: no second node.
    ASSERT_EQ(HAL_register_ISP_INT_callback(2, 1, 0x8000, recordCall, &t), 0);
    EXPECT_TRUE(log.contains("irq function already register for pipe: 2, irq_mask: 32768"));
    ASSERT_EQ(HAL_register_ISP_INT_callback(3, 1, 0x8000, nullptr, nullptr), 0); // another pipe: a node
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_MASK_IRQ), masks + 3);
    int unmasks = kz_isp_sim_count(ISP_IRQ_CMD_UNMASK_IRQ);
    ASSERT_EQ(HAL_unregister_ISP_INT_callback(2, 1, 0x8000), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_UNMASK_IRQ), unmasks); // a node remains
    EXPECT_EQ(HAL_unregister_ISP_INT_callback(2, 1, 0x8000), -1);
    EXPECT_TRUE(log.contains("irq function not found for pipe: 2, irq_mask: 32768"));
    ASSERT_EQ(HAL_unregister_ISP_INT_callback(3, 1, 0x8000), 0);
    ASSERT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_UNMASK_IRQ), unmasks + 1);
    isp_irq_mask_arg a{};
    kz_isp_sim_record(ISP_IRQ_CMD_UNMASK_IRQ, -1, &a, sizeof(a));
    EXPECT_EQ(a.src, 1u);
    EXPECT_EQ(a.mask, 0x8000u);
    EXPECT_EQ(kz_isp_sim_irq_bits(1), 0u);

    // MIPI sources go to /dev/kz_mipi, the MIPI driver on the drivers'
    // board; the same mask is a duplicate whatever the pipe.
    ASSERT_EQ(HAL_register_ISP_INT_callback(0, 12, 0x2, recordCall, &t), 0);
    EXPECT_EQ(txMask(12), 0x2u);
    ASSERT_EQ(HAL_register_ISP_INT_callback(1, 12, 0x2, recordCall, &t), 0);
    EXPECT_TRUE(log.contains("irq function already register irq_mask: 2"));
    ASSERT_EQ(HAL_register_ISP_INT_callback(1, 13, 0x2, recordCall, &t), 0);
    EXPECT_EQ(txMask(13), 0x2u);
    EXPECT_EQ(HAL_unregister_ISP_INT_callback(1, 12, 0x2), -1); // the node is pipe 0's
    ASSERT_EQ(HAL_unregister_ISP_INT_callback(0, 12, 0x2), 0);
    EXPECT_EQ(txMask(12), 0u);
    // The driver takes a transmitter's interrupt (and hands it to the ISP
    // module's kz_isp_mipi_int_handler).
    EXPECT_EQ(kz_mipi_sim_raise(4, 0x5), 0);

    // Source 14 has no list: refused before any command.
    int mipi = mipiLogLines();
    masks = kz_isp_sim_count(ISP_IRQ_CMD_MASK_IRQ);
    EXPECT_EQ(HAL_register_ISP_INT_callback(0, 14, 0x1, recordCall, &t), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
    EXPECT_EQ(HAL_unregister_ISP_INT_callback(0, 14, 0x1), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
    EXPECT_EQ(mipiLogLines(), mipi);
    EXPECT_EQ(kz_isp_sim_count(ISP_IRQ_CMD_MASK_IRQ), masks);
    // A mask the driver refuses leaves the list unchanged.
    kz_isp_sim_fail(ISP_IRQ_CMD_MASK_IRQ, 1);
    EXPECT_EQ(HAL_register_ISP_INT_callback(4, 2, 0x1, recordCall, &t), -1);
    EXPECT_EQ(HAL_unregister_ISP_INT_callback(4, 2, 0x1), -1);
}

TEST_F(Hal, EventsReachTheirCallbacks) {
    // Pipe 3 is fed by IFE device 1, which raises 0x2, 0x8, 0x20 and 0x80.
    ASSERT_EQ(kz_cam_pdb_pipe_create(3), 0u);
    KZ_VIN_PIPE_ATTR_T pa{};
    pa.ePreOutput = 1;
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr(3, &pa), 0u);
    uint32_t ife[14] = {0, 0x2, 0x8, 0x20, 0x80};
    ASSERT_EQ(kz_cam_pdb_set_ife_dev_bind_attr(1, ife), 0u);
    ASSERT_EQ(HAL_init(), 0);
    registerSentinel();
    Tag a{&rec, 1}, b{&rec, 2};
    const uint32_t all = 0x81FE;
    ASSERT_EQ(HAL_register_ISP_INT_callback(3, 0, all, recordCall, &a), 0);
    ASSERT_EQ(HAL_register_ISP_INT_callback(3, 0, 0x8000, nullptr, nullptr), 0); // kept, never called
    ASSERT_EQ(HAL_register_ISP_INT_callback(3, 2, 0x20, recordCall, &b), 0);

    struct Case {
        uint32_t src, pipe, chn, status, rsl;
        std::vector<Call> want;
    } cases[] = {
        {0, 3, 0, 0x8000, 0, {{3, 1, 0x8000, 1}}},
        {0, 3, 0, 0x8000, 1, {{3, 1, 0x8000, 1}, {3, 4, 0x8000, 1}}},
        {0, 3, 1, 0x8000, 3, {{3, 2, 0x8000, 1}, {3, 8, 0x8000, 1}}},
        {0, 3, 1, 0x8000, 1, {{3, 2, 0x8000, 1}}},
        {0, 3, 0, 0x8000, 2, {{3, 1, 0x8000, 1}}},
        // The IFE groups find the pipe through the binding, whatever the slot says.
        {0, 5, 0, 0x6, 0, {{3, 1, 0x6, 1}, {3, 2, 0x6, 1}}},
        {0, 5, 0, 0x18, 0, {{3, 1, 0x18, 1}, {3, 2, 0x18, 1}}},
        {0, 5, 0, 0x18, 2, {{3, 4, 0x18, 1}, {3, 8, 0x18, 1}}},
        {0, 5, 0, 0x60, 0, {{3, 1, 0x60, 1}, {3, 2, 0x60, 1}}},
        {0, 5, 0, 0x180, 0, {{3, 4, 0x180, 1}, {3, 8, 0x180, 1}}},
        {2, 4, 0, 0x20, 0, {{3, 1, 0x20, 2}}}, // another source's list
        {0, 4, 0, 0x8000, 0, {}},              // no node for pipe 4
        {1, 3, 0, 0x8000, 0, {}},              // source 1 reports nothing
    };
    int sentinels = 0;
    isp_pipe_pdb_t *pipe = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(3, &pipe), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "src " << c.src << " status 0x" << std::hex << c.status << " rsl "
                                        << c.rsl);
        pipe->nRslMode = c.rsl;
        kz_isp_sim_inject_event(c.src, c.pipe, c.chn, c.status);
        sentinel(++sentinels);
        EXPECT_EQ(takeCalls(), c.want);
    }
}

TEST_F(Hal, EventsAreDroppedWithoutAFreeFirmware) {
    ASSERT_EQ(kz_cam_pdb_pipe_create(3), 0u);
    ASSERT_EQ(HAL_init(), 0);
    Tag a{&rec, 1};
    ASSERT_EQ(HAL_register_ISP_INT_callback(3, 0, 0x8000, recordCall, &a), 0);
    struct Case {
        const char *what;
        const char *line;
    } cases[] = {
        {"busy", "isp fw fsm is busy."},
        {"no state machine", "[CHECK_PTR_VALID]:error: pointer is null!"},
        {"no context", "Error: handle is invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "busy")
            _isp_fsm_state_set(fw.isp_fw_fsm, 1, 2);
        if (std::string(c.what) == "no state machine")
            fw.isp_fw_fsm = nullptr;
        if (std::string(c.what) == "no context")
            kz_isp_fw_ctx_set(nullptr);
        log.clear();
        ASSERT_EQ(kz_isp_sim_inject_event(0, 3, 0, 0x8000), 1);
        EXPECT_TRUE(log.waitFor(c.line, 600000));
        EXPECT_TRUE(takeCalls().empty());
    }
    // A pipe above 7 in a slot drops the event.
    fw.isp_fw_fsm = kz_isp_fw_fsm;
    _isp_fsm_state_set(fw.isp_fw_fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    log.clear();
    ASSERT_EQ(kz_isp_sim_inject_event(0, 9, 0, 0x8000), 1);
    EXPECT_TRUE(log.waitFor("value:9 beyond the range:(0, 7)", 600000));
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(Hal, IrqWaitReadsOneRecord) {
    ASSERT_EQ(HAL_init(), 0);
    EXPECT_EQ(sys_isp_irq_wait(0, nullptr, 10), -1);
    EXPECT_EQ(sys_isp_irq_mask(0, nullptr, 1), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
    EXPECT_EQ(sys_isp_irq_mask(5, nullptr, 0), 0);
    // The event thread is the device's reader; this descriptor is another.
    int fd = kz_dev_open("/dev/kz_velarn", O_RDWR);
    ASSERT_GE(fd, 1);
    uirq_event ev{};
    EXPECT_EQ(sys_isp_irq_wait(fd, &ev, 1), -2);
    HAL_deinit(); // nobody else reads now
    uirq_event in{};
    in.timestamp = 77;
    in.pipe[5] = 2;
    in.status[5] = 0x40;
    kz_isp_sim_inject_record(&in);
    ASSERT_EQ(sys_isp_irq_wait(fd, &ev, 1000), 1);
    EXPECT_EQ(memcmp(&ev, &in, sizeof(ev)), 0);
    kz_dev_close(fd);
}

} // namespace
