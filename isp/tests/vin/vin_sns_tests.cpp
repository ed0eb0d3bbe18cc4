// The sensor object (registration, wrappers, switch mode, black level,
// init and exit failures, the register sync record), the attribute setters
// and the 3A statistics configuration.
#include "kz_isp_pdb.h"
#include "vin_fixture.h"

namespace vintest {
namespace {

TEST_F(Vin, RegistrationChecksMandatorySlotsInOrder) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    EXPECT_EQ(KZ_VIN_RegisterSensor(0, &obj), kNull) << "before the pipe exists";
    ASSERT_EQ(KZ_VIN_Create(0), 0);
    EXPECT_EQ(KZ_VIN_RegisterSensor(8, &obj), kRange);
    EXPECT_EQ(KZ_VIN_RegisterSensor(0, nullptr), kNull);
    // Each mandatory slot left empty alone is refused.
    void *KZ_SNS_OBJ_T::*none = nullptr;
    (void)none;
    // Positions in the sensor object counted in pointers, which treats it as a plain array of
    // function pointers. Adding or moving a member of KZ_SNS_OBJ_T shifts these numbers.
    const size_t slots[] = {1, 2, 3, 4, 10, 13, 5};
    for (size_t s : slots) {
        KZ_SNS_OBJ_T o = obj;
        // A fresh copy each round keeps every other slot filled, so the refusal can only come from
        // slot s. With 8-byte pointers slot 13 is cleared at byte 104.
        memset(reinterpret_cast<uint8_t *>(&o) + s * sizeof(void *), 0, sizeof(void *));
        EXPECT_EQ(KZ_VIN_RegisterSensor(0, &o), kNull) << "slot " << s;
        EXPECT_EQ(isp_fw_vin_pipe(0)->nSnsRegistered, 0u);
    }
    ASSERT_EQ(KZ_VIN_RegisterSensor(0, &obj), 0);
    // Kept to show that a second registration on the same pipe fills the existing context instead
    // of making another.
    SensorCtx *first = kz_isp_sns_ctx(0);
    KZ_SNS_OBJ_T o = obj;
    o.pfn_sensor_get_black_level = nullptr;
    ASSERT_EQ(KZ_VIN_RegisterSensor(0, &o), 0);
    EXPECT_EQ(kz_isp_sns_ctx(0), first) << "the context is reused";
    EXPECT_EQ(first->tSnsObj.pfn_sensor_get_black_level, nullptr) << "all 28 slots replaced";
    // Optional slots that are empty are never called.
    uint32_t black = 0;
    // The wrappers report an empty slot as kNull, the same code they give once the sensor is
    // unregistered; a pipe id out of range gives kRange instead.
    EXPECT_EQ(kz_isp_sns_get_black_level(0, &black), kNull);
    EXPECT_EQ(kz_isp_sns_set_wdr_mode(0, 2), kNull);
    EXPECT_EQ(kz_isp_sns_get_id(0), kNull);
    EXPECT_EQ(kz_isp_sns_set_streaming(9, 1), kRange);
    EXPECT_EQ(KZ_VIN_UnRegisterSensor(0), 0);
    EXPECT_EQ(kz_isp_sns_ctx(0), nullptr);
    EXPECT_EQ(kz_isp_sns_set_streaming(0, 1), kNull);
}

// Each pipe keeps its own test-pattern record: a second sensor with the
// same mode still gets its call.
TEST_F(Vin, TestPatternPerPipeAndBlackLevel) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    ASSERT_EQ(KZ_VIN_Create(0), 0);
    ASSERT_EQ(KZ_VIN_Create(1), 0);
    ASSERT_EQ(KZ_VIN_RegisterSensor(0, &obj), 0);
    ASSERT_EQ(KZ_VIN_RegisterSensor(1, &obj), 0);
    KZ_VIN_SNS_ATTR_T a = snsAttr();
    a.bTestPatternEnable = 1;
    // Wider than 16 bits on purpose: the offsets are stored as uint16_t, so only the low half,
    // 0x2345, is expected back.
    g_sns.black = 0x12345;
    ASSERT_EQ(KZ_VIN_SetSnsAttr(0, &a), 0);
    ASSERT_EQ(KZ_VIN_SetSnsAttr(1, &a), 0);
    // The repeat on pipe 1 must not add a second entry to its pattern list, while pipe 0 having
    // the same mode must not suppress the first one.
    ASSERT_EQ(KZ_VIN_SetSnsAttr(1, &a), 0);
    EXPECT_EQ(g_sns.patterns[0], std::vector<int32_t>{1});
    EXPECT_EQ(g_sns.patterns[1], std::vector<int32_t>{1}) << "once per pipe, not again for the same mode";
    uint16_t isp = 0, second = 0, ife = 0;
    ASSERT_EQ(kz_isp_pdb_get_offset(1, &isp, &second), 0u);
    ASSERT_EQ(kz_isp_pdb_get_ife_offset(1, &ife, &second), 0u);
    EXPECT_EQ(isp, 0x2345);
    EXPECT_EQ(ife, 0x2345);
    uint32_t v = 0;
    // Reads the simulated sensor's own register, which proves that the pattern call got as far as
    // the device of pipe 1.
    ASSERT_EQ(kz_isp_sim_i2c_read(1, SNS_SIM_I2C_ADDR, SNS_SIM_REG_TEST, &v), 0);
    EXPECT_EQ(v, 1u);
}

// A sensor that fails to start fails the start (undone); one that fails to
// stop is reported and the stop goes on.
TEST_F(Vin, SensorInitAndExitFailures) {
    ASSERT_EQ(up(4), 0);
    // The library's own code does not come through: -5 is reported as KZ_ERR_VIN_FW_FAILED.
    g_sns.initResult = -5;
    EXPECT_EQ(KZ_VIN_Start(0), static_cast<int32_t>(KZ_ERR_VIN_FW_FAILED));
    EXPECT_TRUE(log.contains("isp sensor init failed."));
    // Back at state 4 with no pipe holding the regulator, so the same start can be tried again, as
    // the next call does.
    EXPECT_EQ(state(0), 4u);
    EXPECT_EQ(kz_isp_sim_vreg_pipes(), 0);
    g_sns.initResult = 0;
    ASSERT_EQ(KZ_VIN_Start(0), 0);
    // A positive result counts as a failure too, not just a negative one.
    g_sns.exitResult = 1;
    // Cleared so that the messages found below can only come from the stop.
    log.clear();
    EXPECT_EQ(KZ_VIN_Stop(0), 0);
    EXPECT_TRUE(log.contains("isp sensor exit failed."));
    EXPECT_TRUE(log.contains("sensor exit failed"));
    EXPECT_EQ(state(0), 4u);
    EXPECT_EQ(kz_isp_sim_vreg_pipes(), 0) << "the teardown went on";
    // Called directly, the exit step returns the error that KZ_VIN_Stop logs but does not pass on.
    EXPECT_EQ(isp_sns_proc_sensor_exit(0), static_cast<int32_t>(KZ_ERR_VIN_FW_FAILED));
}

// The register update reaches the driver as {valid, pipe, record}; the
// sensor sees the hand-over; a count past the 52 entries is bounded.
TEST_F(Vin, RegisterSyncRecordHandedOver) {
    ASSERT_EQ(up(4), 0);
    // Taken as a baseline, so the check does not depend on hand-overs made while the pipe was
    // brought up.
    const int before = kz_isp_sim_count(ISP_CMD_SYNC_CFG_BUF_SET);
    EXPECT_EQ(isp_sns_proc_regs_sync_cfg(0), 0);
    EXPECT_EQ(kz_isp_sim_count(ISP_CMD_SYNC_CFG_BUF_SET), before) << "nothing new: no hand-over";
    // Each entry is register, value and frame delay, as the checks on tEntry below show; the order
    // of the list is kept in the record.
    g_sns.pending = {{SNS_SIM_REG_INTEG, 300, 2, 0}, {SNS_SIM_REG_AGAIN, 32, 1, 0}};
    EXPECT_EQ(isp_sns_proc_regs_sync_cfg(0), 0);
    isp_sync_cfg_arg rec{};
    ASSERT_EQ(kz_isp_sim_record(ISP_CMD_SYNC_CFG_BUF_SET, -1, &rec, sizeof rec), static_cast<int>(sizeof rec));
    EXPECT_EQ(rec.valid, 1u);
    EXPECT_EQ(rec.pipe, 0u);
    // The driver argument carries the record as raw bytes, so it is copied into a typed one before
    // its fields are read.
    SnsRegSyncRecord got{};
    memcpy(&got, rec.regs, sizeof got);
    EXPECT_EQ(got.nNum, 2u);
    EXPECT_EQ(got.tEntry[0].nRegister, SNS_SIM_REG_INTEG);
    EXPECT_EQ(got.tEntry[0].nFrameDelay, 2u);
    EXPECT_EQ(got.tEntry[1].nValue, 32u);
    SnsRegSyncRecord *mine = nullptr;
    ASSERT_EQ(kz_isp_sns_get_sns_reg(0, &mine), 0);
    EXPECT_EQ(mine->nHandOver, 1u);
    // A count that is too large is cut to KZ_SNS_REG_SYNC_ENTRIES, not refused: the call still
    // returns 0 and the record still goes out.
    g_sns.forceCount = 1000;
    EXPECT_EQ(isp_sns_proc_regs_sync_cfg(0), 0);
    ASSERT_EQ(kz_isp_sim_record(ISP_CMD_SYNC_CFG_BUF_SET, -1, &rec, sizeof rec), static_cast<int>(sizeof rec));
    memcpy(&got, rec.regs, sizeof got);
    EXPECT_EQ(got.nNum, static_cast<uint32_t>(KZ_SNS_REG_SYNC_ENTRIES));
}

TEST_F(Vin, AttributeRefusals) {
    ASSERT_EQ(KZ_VIN_Init(), 0);
    ASSERT_EQ(KZ_VIN_Create(0), 0);
    KZ_VIN_PIPE_ATTR_T p = pipeAttr();
    p.nWidthStride = kW - 8;
    EXPECT_EQ(KZ_VIN_SetPipeAttr(0, &p), kFailed);
    EXPECT_TRUE(log.contains("Pipe WidthStride should lager than wdith"));
    // A stride of 0 is accepted, although it is below the width.
    p.nWidthStride = 0;
    EXPECT_EQ(KZ_VIN_SetPipeAttr(0, &p), 0);
    EXPECT_EQ(state(0), 2u) << "channels not set yet";
    KZ_VIN_CHN_ATTR_T c = chnAttr();
    // Wider than the picture, so the width check lets it pass and the alignment check has to
    // refuse it; the stride of width - 8 below is the opposite case.
    c.tChnAttr[1].nWidthStride = c.tChnAttr[1].nWidth + 4;
    EXPECT_EQ(KZ_VIN_SetChnAttr(0, &c), kFailed);
    EXPECT_TRUE(log.contains("WidthStride should aligan with 8"));
    c.tChnAttr[1].nWidthStride = c.tChnAttr[1].nWidth - 8;
    EXPECT_EQ(KZ_VIN_SetChnAttr(0, &c), kFailed);
    c = chnAttr();
    EXPECT_EQ(KZ_VIN_SetChnAttr(0, &c), 0);
    EXPECT_EQ(state(0), 3u);
    KZ_VIN_CHN_ATTR_T back{};
    ASSERT_EQ(KZ_VIN_GetChnAttr(0, &back), 0);
    // Compares the first 20 bytes of channel 2's attributes, five 32-bit words.
    EXPECT_EQ(memcmp(&back.tChnAttr[2], &c.tChnAttr[2], 5 * 4), 0);

    EXPECT_EQ(KZ_VIN_SetPipeFrameSource(0, 3, 1), static_cast<int32_t>(VIN_ERR_NOT_SUPPORT));
    EXPECT_EQ(KZ_VIN_SetPipeFrameSource(0, 2, 1), 0);
    isp_pipe_source_arg src{};
    ASSERT_GT(kz_isp_sim_record(ISP_CMD_PIPE_SOURCE_SET, -1, &src, sizeof src), 0);
    EXPECT_EQ(src.sel, 3u) << "index 2 goes to the driver as 3";
    uint32_t s = 0;
    // The getter takes the public index 2, not the driver's 3.
    EXPECT_EQ(KZ_VIN_GetPipeFrameSource(0, 2, &s), 0);
    EXPECT_EQ(s, 1u);

    KZ_VIN_DEV_ATTR_T d = devAttr();
    d.eSkipFrame = 3;
    EXPECT_EQ(KZ_VIN_SetDevAttr(0, &d), kRange);
    d = devAttr();
    d.eBayerPattern = 4;
    EXPECT_EQ(KZ_VIN_SetDevAttr(0, &d), kFailed);
    // The record still holds the refused Bayer pattern, yet the code is kRange and not kFailed:
    // the device id is checked before the contents.
    EXPECT_EQ(KZ_VIN_SetDevAttr(4, &d), kRange);
    EXPECT_EQ(KZ_VIN_SetChnDayNightMode(0, 0, 1), kState) << "not started";
    EXPECT_EQ(KZ_VIN_SetRunMode(8, 0), kRange);
    EXPECT_EQ(KZ_VIN_SetRunMode(0, 1), 0);
    uint32_t m = 0;
    EXPECT_EQ(KZ_VIN_GetRunMode(0, &m), 0);
    EXPECT_EQ(m, 1u);
    KZ_VIN_DEV_BIND_PIPE_T b{};
    b.nNum = 1;
    b.nPipeId[0] = 0;
    EXPECT_EQ(KZ_VIN_SetDevBindPipe(0, &b), 0);
    // Pipe 5 is a valid id, below the limit of 8, but was never created; hence kNull and not
    // kRange.
    b.nPipeId[0] = 5;
    EXPECT_EQ(KZ_VIN_SetDevBindPipe(0, &b), kNull) << "a pipe that does not exist";
}

// A channel change of a pipe whose ISP is open keeps it open: the next open
// is refused and no second module context is made.
TEST_F(Vin, ChannelChangeKeepsAnOpenPipe) {
    ASSERT_EQ(up(4), 0);
    // Compared at the end: a second module context would show up as a different pointer.
    IspFwModCtx *mod = isp_fw_vin_pipe(0)->pModCtx;
    const int sets = kz_isp_sim_count(ISP_CMD_CHN_ATTR_SET);
    KZ_VIN_CHN_ATTR_T c = chnAttr();
    c.tChnAttr[2].bEnable = 0;
    EXPECT_EQ(KZ_VIN_SetChnAttr(0, &c), 0);
    // On a pipe that is not open, accepting the channels leads to state 3; here the state must
    // stay at 4 and not fall back.
    EXPECT_EQ(state(0), 4u);
    EXPECT_EQ(kz_isp_sim_count(ISP_CMD_CHN_ATTR_SET), sets + 1) << "the driver has the new channels";
    EXPECT_EQ(KZ_ISP_Open(0), kState);
    EXPECT_EQ(isp_fw_vin_pipe(0)->pModCtx, mod);
}

TEST_F(Vin, StatConfigAndSmallGetters) {
    ASSERT_EQ(up(3), 0);
    KZ_ISP_3A_STAT_CFG_T cfg{1, 2};
    EXPECT_EQ(KZ_ISP_Set3AStatConfig(0, &cfg), 0);
    KZ_ISP_3A_STAT_CFG_T back{};
    EXPECT_EQ(KZ_ISP_Get3AStatConfig(0, &back), 0);
    EXPECT_EQ(back.eStatMode, 1u);
    EXPECT_EQ(back.eStatFrameType, 2u);
    kz_isp_sim_fail(ISP_CMD_3A_STATS_CONFIG, 1);
    EXPECT_EQ(KZ_ISP_Set3AStatConfig(0, &cfg), kFailed) << "a refusing driver is reported";
    // Both arguments are wrong here, so the code shows which check runs first. KZ_ISP_GetVersion
    // below follows the same order.
    EXPECT_EQ(KZ_ISP_Set3AStatConfig(9, nullptr), kNull) << "the null before the pipe";
    KZ_ISP_VERSION_T v{};
    EXPECT_EQ(KZ_ISP_GetVersion(9, nullptr), kNull);
    EXPECT_EQ(KZ_ISP_GetVersion(0, &v), 0);
    EXPECT_STREQ(v.szVersion, "KZ580_ISP_V0.1.0");
    EXPECT_STREQ(v.szBuildTime, "Apr 25 2023 19:51:15");
    EXPECT_EQ(v.nMinor, 1u);
    KZ_ISP_PUB_ATTR_T pub{};
    pub.nOffset = 200;
    EXPECT_EQ(KZ_ISP_SetPubAttr(0, &pub), 0);
    KZ_ISP_PUB_ATTR_T pb{};
    EXPECT_EQ(KZ_ISP_GetPubAttr(0, &pb), 0);
    EXPECT_EQ(pb.nOffset, 200);
    // A null key is accepted and returns 0, unlike the null records above.
    EXPECT_EQ(KZ_ISP_SetModuleControl(0, nullptr), 0);
    uint8_t key[4];
    EXPECT_EQ(KZ_ISP_GetModuleControl(8, key), kRange);
    KZ_ISP_ALG_LIB_FUNCS_T f{};
    // Only a nonzero code is asked for, not a particular one. The callbacks can be registered once
    // KZ_ISP_Open has succeeded.
    EXPECT_NE(KZ_ISP_RegisterAeLibCallback(0, &f), 0) << "before the ISP is open";
    // The open without a registered sensor keeps the library defaults.
    KZ_VIN_UnRegisterSensor(0);
    EXPECT_EQ(KZ_ISP_Open(0), 0);
    EXPECT_FALSE(log.contains("No default parameters were obtained"));
}

TEST_F(Vin, SendRawFrameCounts) {
    ASSERT_EQ(up(5, 0, 1, 0), 0);
    KZ_BLK blk = KZ_POOL_GetBlock(-1, 100000, nullptr);
    ASSERT_NE(blk, -1);
    KZ_VIDEO_FRAME_T f{};
    f.u32Width = kW;
    f.u32Height = kH;
    f.u32BlkId[0] = blk;
    // Four pointers to one frame, so a count of 4 stays inside the array even if it were read.
    const KZ_VIDEO_FRAME_T *frames[4] = {&f, &f, &f, &f};
    struct Case {
        // Kind 2 is refused for its counts 0 and 4, kind 1 for a count of 0, and kinds 0 and 5
        // even with a count of 1. Kind 2 with a count of 1 passes these checks, so the calls after
        // the loop reach the frame list itself.
        uint32_t kind, count;
        int32_t code;
    } cases[] = {{2, 0, kRange}, {2, 4, kRange}, {1, 0, kRange}, {0, 1, kRange}, {5, 1, kRange}};
    for (const Case &c : cases)
        EXPECT_EQ(KZ_VIN_SendRawFrame(0, c.kind, c.count, frames, 0), c.code) << c.kind << "/" << c.count;
    EXPECT_EQ(KZ_VIN_SendRawFrame(0, 2, 1, nullptr, 0), kNull);
    KZ_VIDEO_FRAME_T bad = f;
    // An id that does not come from KZ_POOL_GetBlock above; the rest of the frame is good, so the
    // block lookup alone decides the result.
    bad.u32BlkId[0] = 12345;
    const KZ_VIDEO_FRAME_T *badFrames[1] = {&bad};
    EXPECT_EQ(KZ_VIN_SendRawFrame(0, 2, 1, badFrames, 0), kNull) << "a block without a node";
    KZ_POOL_ReleaseBlock(blk);
}

} // namespace
} // namespace vintest

namespace vintest {
namespace {

// The entries of the handed record reach the simulated sensor at the frame
// starts their delays name.
TEST_F(Vin, SyncRecordReachesTheSensorWithItsDelay) {
    ASSERT_EQ(up(5), 0);
    // A delay of d lands at frame start d + 1 after the hand-over: the gain with delay 0 at the
    // first, the exposure with delay 2 at the third. One record can therefore spread over several
    // frames.
    g_sns.pending = {{SNS_SIM_REG_AGAIN, 48, 0, 0}, {SNS_SIM_REG_INTEG, 123, 2, 0}};
    ASSERT_EQ(isp_sns_proc_regs_sync_cfg(0), 0);
    uint32_t again = 0, integ = 0;
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_AGAIN, &again);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &integ);
    EXPECT_EQ(again, 48u) << "delay 0: the next frame start";
    EXPECT_NE(integ, 123u);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &integ);
    EXPECT_NE(integ, 123u);
    ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
    kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &integ);
    EXPECT_EQ(integ, 123u) << "delay 2: the third frame start";

    // A record every frame, each entry a frame of delay (a sensor library
    // handing over every frame's exposure): each lands one frame start after
    // the next, none cancelled by the record that follows it.
    for (uint32_t v : {200u, 201u, 202u, 203u}) {
        // With delay 1, the record of 200 is still waiting after its own frame start. The next
        // round hands over 201, and that round's frame start writes 200, so each read returns v -
        // 1.
        g_sns.pending = {{SNS_SIM_REG_INTEG, v, 1, 0}};
        ASSERT_EQ(isp_sns_proc_regs_sync_cfg(0), 0);
        ASSERT_EQ(kz_isp_sim_frame_start(0), 0);
        kz_isp_sim_i2c_read(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_INTEG, &integ);
        // The first round has no earlier record of this series to look for, so its value is not
        // checked.
        if (v > 200) {
            EXPECT_EQ(integ, v - 1) << "the previous frame's record";
        }
    }
}

} // namespace
} // namespace vintest
