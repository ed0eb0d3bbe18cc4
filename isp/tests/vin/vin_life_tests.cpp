// The global and pipe state machines, failures at each step of init,
// create and start undone exactly, the interrupt wiring and module control
// key of a start, the shared pools, and suspend and resume.
#include "vin_fixture.h"

namespace vintest {
namespace {

TEST_F(Vin, GlobalStateMachine) {
    EXPECT_EQ(KZ_VIN_Deinit(), kNull);
    EXPECT_EQ(KZ_VIN_Init(), 0);
    VinGlobalCtx *ctx = isp_fw_vin_ctx();
    EXPECT_EQ(KZ_VIN_Init(), 0);
    EXPECT_EQ(isp_fw_vin_ctx(), ctx) << "a second init changes nothing";
    EXPECT_EQ(reinterpret_cast<void *>(kz_isp_fw_ctx_get()), static_cast<void *>(ctx));
    EXPECT_EQ(KZ_VIN_Deinit(), 0);
    EXPECT_EQ(KZ_VIN_Deinit(), kNull);
    EXPECT_EQ(kz_isp_fw_ctx_get(), nullptr);
}

// Every call from every pipe state: its code, the state after, the busy
// flag cleared.
TEST_F(Vin, PipeStateMachineTable) {
    enum Op { Create, Destory, Open, Start, StreamOn, StreamOff, Stop, Close, Run, ChnAttr, PipeAttr };
    static const char *names[] = {"Create", "Destory", "Open", "Start", "StreamOn", "StreamOff",
                                  "Stop",   "Close",   "Run",  "ChnAttr", "PipeAttr"};
    // want[state index][op] = {code, state after}; states 0, 2, 3, 4, 5, 6.
    const uint32_t states[] = {0, 2, 3, 4, 5, 6};
    struct Want {
        int32_t code;
        uint32_t after;
    };
    const Want want[6][11] = {
        // Create       Destory       Open          Start         StreamOn      StreamOff     Stop          Close         Run           ChnAttr       PipeAttr
        {{0, 2}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}, {kState, 0}},
        {{kState, 2}, {0, 0}, {kState, 2}, {kState, 2}, {kState, 2}, {kState, 2}, {kState, 2}, {kState, 2}, {kState, 2}, {0, 2}, {0, 2}},
        {{kState, 3}, {kState, 3}, {0, 4}, {kState, 3}, {kState, 3}, {kState, 3}, {kState, 3}, {kState, 3}, {kState, 3}, {0, 3}, {0, 3}},
        {{kState, 4}, {kState, 4}, {kState, 4}, {0, 5}, {kState, 4}, {kState, 4}, {kState, 4}, {0, 2}, {kState, 4}, {0, 4}, {kState, 4}},
        {{kState, 5}, {kState, 5}, {kState, 5}, {kState, 5}, {0, 6}, {0, 5}, {0, 4}, {kState, 5}, {-2, 5}, {0, 5}, {kState, 5}},
        {{kState, 6}, {kState, 6}, {kState, 6}, {kState, 6}, {kState, 6}, {0, 5}, {kState, 6}, {kState, 6}, {-2, 6}, {0, 6}, {kState, 6}},
    };
    for (int si = 0; si < 6; ++si) {
        for (int op = Create; op <= PipeAttr; ++op) {
            SCOPED_TRACE(::testing::Message() << "state " << states[si] << " op " << names[op]);
            const uint32_t s = states[si];
            if (s == 0) {
                ASSERT_EQ(KZ_VIN_Init(), 0);
                ASSERT_EQ(KZ_VIN_Create(0), 0);
                ASSERT_EQ(KZ_VIN_Destory(0), 0);
            } else if (s == 2) {
                ASSERT_EQ(KZ_VIN_Init(), 0);
                ASSERT_EQ(KZ_VIN_Create(0), 0);
            } else {
                ASSERT_EQ(up(s), 0);
            }
            const KZ_VIN_CHN_ATTR_T c = chnAttr();
            const KZ_VIN_PIPE_ATTR_T pa = pipeAttr();
            int32_t r = 0;
            switch (op) {
            case Create: r = KZ_VIN_Create(0); break;
            case Destory: r = KZ_VIN_Destory(0); break;
            case Open: r = KZ_ISP_Open(0); break;
            case Start: r = KZ_VIN_Start(0); break;
            case StreamOn: r = KZ_VIN_StreamOn(0); break;
            case StreamOff: r = KZ_VIN_StreamOff(0); break;
            case Stop: r = KZ_VIN_Stop(0); break;
            case Close: r = KZ_ISP_Close(0); break;
            case Run: r = KZ_ISP_Run(0); break;
            case ChnAttr: r = KZ_VIN_SetChnAttr(0, &c); break;
            case PipeAttr: r = KZ_VIN_SetPipeAttr(0, &pa); break;
            }
            const Want &w = want[si][op];
            EXPECT_EQ(r, w.code == -2 ? static_cast<int32_t>(KZ_ERR_VIN_TIMEOUT) : w.code);
            EXPECT_EQ(state(0), w.after);
            down(0);
            KZ_VIN_UnRegisterSensor(0);
            ASSERT_EQ(KZ_VIN_Deinit(), 0);
        }
    }
}

TEST_F(Vin, BusyPipeRefusesEveryCall) {
    ASSERT_EQ(up(4), 0);
    _isp_fsm_state_set(isp_fw_vin_pipe(0)->pFsm, 1, 4);
    EXPECT_EQ(KZ_VIN_Start(0), kBusy);
    EXPECT_EQ(KZ_ISP_Close(0), kBusy);
    EXPECT_EQ(KZ_VIN_Destory(0), kBusy);
    const KZ_VIN_CHN_ATTR_T c = chnAttr();
    EXPECT_EQ(KZ_VIN_SetChnAttr(0, &c), kBusy);
    _isp_fsm_state_set(isp_fw_vin_pipe(0)->pFsm, 0, 4);
}

// A failure at each step of the init undoes what was done.
TEST_F(Vin, InitFailureAtEachStep) {
    struct Case {
        const char *npu; // HDR-NR entry point that fails, or null
        uint32_t ioctl;  // device command that fails, or 0
        int32_t code;
        uint32_t mgrKind = 0; // NPU manager kind (1 EIS, 2 PFR) whose init fails
    } cases[] = {
        {nullptr, ISP_VREG_CMD_INIT, static_cast<int32_t>(VIN_ERR_FW_INIT)},
        {"isp_fw_npu_hdrnr_init", 0, -1},
        {nullptr, 0, -1, 1},
        {nullptr, 0, -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.npu ? c.npu : "VREG_IO_INIT") << " manager " << c.mgrKind);
        if (c.npu)
            kz_isp_fw_hdrnr_fail(c.npu, 1);
        if (c.mgrKind)
            kz_isp_npu_script_fail(c.mgrKind, "init", 1);
        if (c.ioctl)
            kz_isp_sim_fail(c.ioctl, 1);
        EXPECT_EQ(KZ_VIN_Init(), c.code);
        EXPECT_EQ(isp_fw_vin_ctx(), nullptr);
        kz_isp_fw_hdrnr_counters_t h{};
        kz_isp_fw_hdrnr_counters(&h);
        EXPECT_EQ(h.tasks, 0u);
        EXPECT_EQ(kz_hal_io_ctx()->thread_valid, 0) << "the interrupt thread was stopped";
        EXPECT_EQ(kz_sys_raise_event(VIN_EVENT_SOURCE, 0), -1) << "no suspend callback left";
        ASSERT_EQ(KZ_VIN_Init(), 0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
    }
}

// A failure at each step of a start: the code, the pipe idle in state 4,
// and nothing left of what the start did; the next start succeeds.
TEST_F(Vin, StartFailureAtEachStepUndoes) {
    struct Case {
        const char *npu;
        uint32_t ioctl;
        int sensorInit;
        int32_t code;
        uint32_t mgrKind = 0; // NPU manager kind (1 EIS, 2 PFR) whose pipe creation fails
    } cases[] = {
        {"isp_fw_npu_hdrnr_create", 0, 0, kFailed},
        {nullptr, 0, 0, kFailed, 1},
        {nullptr, 0, 0, kFailed, 2},
        {"isp_fw_npu_hdrnr_prepare_buf", 0, 0, kFailed},
        {nullptr, ISP_VREG_CMD_CREATE, 0, -1},
        {nullptr, ISP_IRQ_CMD_FRAME_PPL_CREATE, 0, kFailed},
        {nullptr, 0, -1, static_cast<int32_t>(KZ_ERR_VIN_FW_FAILED)},
        // A pipe that needs the PFR mask but has no PFR values (no last
        // mask record) is refused by the mask preparation.
        {"isp_fw_pfr_mask_prepare_buf", 0, 0, -1},
    };
    ASSERT_EQ(up(4, 0, 1, 0), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.npu ? c.npu : "") << " ioctl " << c.ioctl << " init " << c.sensorInit
                                          << " manager " << c.mgrKind);
        if (c.npu)
            kz_isp_fw_hdrnr_fail(c.npu, 1);
        // The EIS and PFR models are made only for a pipe with their values.
        IqPipeState *iq = kz_isp_iq_pipe_state(0);
        ASSERT_NE(iq, nullptr);
        iq->bEisLoaded = c.mgrKind == 1;
        iq->bPfrLoaded = c.mgrKind == 2;
        if (c.mgrKind)
            kz_isp_npu_script_fail(c.mgrKind, "create", 1);
        if (c.ioctl)
            kz_isp_sim_fail(c.ioctl, 1);
        g_sns.initResult = c.sensorInit;
        const bool late = c.npu && strcmp(c.npu, "isp_fw_pfr_mask_prepare_buf") == 0;
        isp_fw_vin_pipe(0)->nPfrEnable = late ? 1 : 0;
        const int exits = g_sns.exit;
        EXPECT_EQ(KZ_VIN_Start(0), c.code);
        EXPECT_EQ(state(0), 4u);
        kz_isp_fw_hdrnr_counters_t h{};
        kz_isp_fw_hdrnr_counters(&h);
        EXPECT_EQ(h.contexts + h.buffers, 0u);
        EXPECT_EQ(isp_fw_vin_ctx()->nNpuPipeNum, 0u);
        EXPECT_EQ(kz_isp_sim_vreg_pipes(), 0);
        EXPECT_EQ(registrations(0), 0);
        if (late) {
            EXPECT_EQ(g_sns.exit, exits + 1) << "a started sensor is stopped again";
        }
        g_sns.initResult = 0;
        iq->bEisLoaded = iq->bPfrLoaded = 0;
        isp_fw_vin_pipe(0)->nPfrEnable = 0;
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        ASSERT_EQ(KZ_VIN_Stop(0), 0);
    }
}

TEST_F(Vin, CreateFailureFreesTheContext) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    EXPECT_EQ(KZ_VIN_Create(8), kRange);
    EXPECT_EQ(KZ_VIN_Destory(0), kNull);
    ASSERT_EQ(KZ_VIN_Create(0), 0);
    const KZ_VIN_PIPE_ATTR_T p = pipeAttr();
    ASSERT_EQ(KZ_VIN_SetPipeAttr(0, &p), 0);
    ASSERT_EQ(KZ_VIN_Destory(0), 0);
    ASSERT_EQ(KZ_VIN_Create(0), 0) << "re-created after a destroy";
    KZ_VIN_PIPE_ATTR_T back{};
    ASSERT_EQ(KZ_VIN_GetPipeAttr(0, &back), 0);
    EXPECT_EQ(back.nWidth, 0u) << "every record reset";
}

// The masks and handlers a start registers, from the bypass bits, the
// data source, ePreOutput, the raw-scaler mode and the exposures.
TEST_F(Vin, InterruptWiringTable) {
    struct Case {
        uint32_t bypass, src, pre, frames;
        uint8_t pfr, eis;
        uint32_t feofMask, first;
        bool itp;
    } cases[] = {
        {0, 0, 0, 1, 0, 0, 0x2, 0x40000000u, true},
        {0, 0, 0, 2, 0, 0, 0x6, 0x40000000u, true},
        {0, 0, 0, 1, 0, 1, 0x2 | 0x8, 0x40000000u, true},          // raw scaler 1 -> 3 on a linear pipe
        {0, 0, 0, 2, 0, 1, 0x2 | 0x4 | 0x8, 0x40000000u, true},    // raw scaler 1: the copy of exposure 0
        {0, 0, 1, 1, 0, 0, 0x8, 0x20000000u, true},                // second frame interrupt, base 3
        {0, 0, 1, 1, 0, 1, 0x20 | 0x80, 0x20000000u, true},        // base 5 with a raw scaler
        {0, 1, 0, 1, 0, 0, 0x8000, 0x40000000u, true},             // fed from memory
        {KZ_VIN_BYPASS_ITP, 0, 0, 1, 0, 0, 0x2, 0x40000000u, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "bypass " << c.bypass << " src " << c.src << " pre " << c.pre << " frames "
                                          << c.frames << " eis " << int(c.eis));
        ASSERT_EQ(up(4, 0, c.frames, 0), 0);
        KZ_VIN_PIPE_ATTR_T pa = pipeAttr(c.frames);
        isp_pipe_pdb_t *rec = nullptr;
        ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(0, &rec), 0u);
        rec->nModeBits = static_cast<uint8_t>(c.bypass);
        rec->ePipeDataSrc = static_cast<uint8_t>(c.src);
        rec->ePreOutput = c.pre;
        (void)pa;
        isp_fw_vin_pipe(0)->nEisEnable = c.eis;
        isp_fw_vin_pipe(0)->nPfrEnable = c.pfr;
        ASSERT_EQ(KZ_VIN_Start(0), 0);
        EXPECT_TRUE(registered(0, 3, c.feofMask, true)) << "end-of-frame mask";
        EXPECT_TRUE(registered(0, 3, c.first, false));
        EXPECT_TRUE(registered(0, 2, 0x8000, false));
        EXPECT_EQ(registered(0, 6, 0x10000, true), c.itp);
        EXPECT_EQ(registered(0, 0, 1, false), c.src == 0);
        ASSERT_EQ(KZ_VIN_Stop(0), 0);
        EXPECT_EQ(registrations(0), 0) << "the stop leaves no registration";
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
    }
}

// The module control key by pipeline type, DDR flag, TX word, ePreOutput.
TEST_F(Vin, ModuleControlKey) {
    struct Case {
        uint32_t bypass;
        int ddrFull;
        uint32_t pre, tx;
        uint8_t key[4];
    } cases[] = {
        // bit 6 of byte 0 while the DDR check finds the full-width bus
        {0, 1, 0, 0, {0xDE, 0xF3, 0xFE, 0x07}},
        {0, 0, 0, 0, {0x9E, 0xF3, 0xFE, 0x07}},
        {0, 1, 1, 1, {0xDE, 0xF3, 0xFE, 0x07 | 0x10 | 0x80 | 0x08}},
        {KZ_VIN_BYPASS_ITP, 0, 0, 0, {0x9E, 0x03, 0x00, 0x00}},
    };
    kztest::TempRoot root;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "bypass " << c.bypass << " ddr " << c.ddrFull << " pre " << c.pre);
        ASSERT_EQ(kz_board_set_int("ddr.bits", c.ddrFull ? 1 : 0), 0);
        ASSERT_EQ(configure(), 0);
        KZ_VIN_PIPE_ATTR_T pa = pipeAttr();
        pa.tBypass = c.bypass;
        pa.ePreOutput = c.pre;
        ASSERT_EQ(KZ_VIN_SetPipeAttr(0, &pa), 0);
        ASSERT_EQ(KZ_ISP_Open(0), 0);
        isp_fw_vin_ctx()->nTxWord = c.tx;
        uint8_t key[4];
        ASSERT_EQ(isp_fw_pipe_ctrl_key(0, isp_fw_vin_ctx(), key), 0);
        EXPECT_EQ(std::vector<uint8_t>(key, key + 4), std::vector<uint8_t>(c.key, c.key + 4));
        down(0);
        KZ_VIN_UnRegisterSensor(0);
        ASSERT_EQ(KZ_VIN_Deinit(), 0);
    }
}

// Two pipes whose raw-scaler blocks have the same size share one pool,
// which the deinit marks for destruction once.
TEST_F(Vin, RawScalerPoolsSharedBySize) {
    KZ_SYS_USAGE_T before{};
    KZ_SYS_GetUsage(&before);
    ASSERT_EQ(up(4, 0, 1, 0), 0);
    ASSERT_EQ(up(4, 1, 1, 0), 0);
    isp_fw_vin_pipe(0)->nEisEnable = 1;
    isp_fw_vin_pipe(1)->nEisEnable = 1;
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    ASSERT_EQ(KZ_VIN_Start(1), 0);
    EXPECT_EQ(isp_fw_vin_pipe(0)->nRawSclPoolId, isp_fw_vin_pipe(1)->nRawSclPoolId);
    KZ_SYS_USAGE_T mid{};
    KZ_SYS_GetUsage(&mid);
    EXPECT_EQ(mid.u32Pools, before.u32Pools + 1);
    down(0);
    down(1);
    KZ_VIN_UnRegisterSensor(0);
    KZ_VIN_UnRegisterSensor(1);
    ASSERT_EQ(KZ_VIN_Deinit(), 0);
    KZ_SYS_USAGE_T after{};
    KZ_SYS_GetUsage(&after);
    EXPECT_EQ(after.u32Pools, before.u32Pools);
}

TEST_F(Vin, SensorClocks) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    EXPECT_EQ(KZ_VIN_OpenSnsClk(8, 0, 24000000), kRange);
    EXPECT_EQ(KZ_VIN_OpenSnsClk(0, 6, 24000000), kRange);
    EXPECT_EQ(KZ_VIN_CloseSnsClk(6), kRange);
    // Clocks 4 and 5 pass the range check and fail in the enable.
    EXPECT_EQ(KZ_VIN_OpenSnsClk(0, 4, 24000000), kFailed);
    EXPECT_TRUE(log.contains("ISP Open Sns Clk failed"));
    const int sets = kz_isp_sim_count(ISP_CMD_SNS_MCLK_SET);
    EXPECT_EQ(KZ_VIN_OpenSnsClk(0, 1, 0xFFFFFFFFu), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_CMD_SNS_MCLK_SET), sets) << "all ones only enables";
    EXPECT_NE(kz_isp_sim_clock_gates() & (1u << 1), 0u);
    EXPECT_EQ(KZ_VIN_CloseSnsClk(1), 0);
    EXPECT_EQ(kz_isp_sim_clock_gates() & (1u << 1), 0u);
}

// Suspend and resume: streams off and on, the devices stopped and set up
// again, the sleep states, wake lock 17 taken and given back.
TEST_F(Vin, SuspendAndResume) {
    ASSERT_EQ(up(6), 0);
    const uint32_t locks = kz_sys_wake_lock_count(VIN_WAKE_LOCK);
    const int offs = g_sns.streamOff, ons = g_sns.streamOn;
    EXPECT_EQ(kz_sys_raise_event(VIN_EVENT_SOURCE, 0), 0);
    EXPECT_EQ(isp_fw_sleep_state(), ISP_ASLEEP);
    EXPECT_EQ(g_sns.streamOff, offs + 1);
    EXPECT_EQ(kz_sys_wake_lock_count(VIN_WAKE_LOCK), locks + 1);
    EXPECT_EQ(kz_sys_wake_lock_held(VIN_WAKE_LOCK), 0);
    EXPECT_EQ(kz_isp_sim_frame(0), -1) << "the device does not capture while asleep";
    EXPECT_EQ(kz_sys_raise_event(VIN_EVENT_SOURCE, 1), 0);
    EXPECT_EQ(isp_fw_sleep_state(), ISP_AWAKE);
    EXPECT_EQ(g_sns.streamOn, ons + 1);
    EXPECT_GE(kz_isp_sim_frame(0), 1) << "capturing again";
    EXPECT_EQ(kz_sys_raise_event(VIN_EVENT_SOURCE, 7), 0) << "other events are ignored";
    EXPECT_EQ(isp_fw_sleep_state(), ISP_AWAKE);
    kz_isp_sim_itp_sync(1);
}

} // namespace
} // namespace vintest
