/*
 * Builds the simulated board and media stack that the rear camera tests run on, and takes it down
 * again while checking that nothing was left behind. Sinks on the message bus copy what passes
 * into a log guarded by a mutex, from which the tests read, and posted events are run on the
 * posting thread. Setup goes from a temporary root through the pools and the sensor input to the
 * configuration and the bus log. Teardown detaches the log first and counts leftovers before the
 * pools close. Other helpers rewrite the configuration, move the simulated plug and query the
 * recorded files with command line tools.
 */
#include "rear_fixture.h"

#include <unistd.h>

#include <cstring>

#include "front_sim.h"
#include "kz_asyn_file.h"
#include "kz_board.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_extcam_testing.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_mipi.h"
#include "kz_mvcmsg.h"
#include "kz_npu_cv_host.h"
#include "kz_sys.h"
#include "kz_timesync.h"
#include "kz_velarn.h"

namespace reartest {

namespace {

// Copies the message into strings of its own, so the log does not depend on the message after the
// call. Null pointers become empty strings, and nLen sets the payload length, so it may hold zero
// bytes.
int onIpc(void *msg, void *ctx)
{
    auto *b = static_cast<BusLog *>(ctx);
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    IpcMsg r{m->pszDest ? m->pszDest : "", m->nMsgId,
             m->pData ? std::string(static_cast<const char *>(m->pData), m->nLen) : std::string(), kz_clock_ms()};
    std::lock_guard<std::mutex> g(b->mu);
    b->ipc.push_back(r);
    return 0;
}

// Shared body of the four sinks below: list names the BusLog vector to extend and field picks the
// value out of the message.
template <typename T, typename F> int note(void *msg, void *ctx, std::vector<int> BusLog::*list, F field)
{
    auto *b = static_cast<BusLog *>(ctx);
    std::lock_guard<std::mutex> g(b->mu);
    (b->*list).push_back(field(static_cast<T *>(msg)));
    return 0;
}

int onRear(void *msg, void *ctx)
{
    return note<MsgRearStatus_T>(msg, ctx, &BusLog::rearStatus, [](MsgRearStatus_T *m) { return m->nStatus; });
}
int onAcc(void *msg, void *ctx)
{
    return note<MsgACCStatus_T>(msg, ctx, &BusLog::acc, [](MsgACCStatus_T *m) { return int(m->bAccOn); });
}
// Records bPowerOff, so a 1 in the list means that power was lost.
int onVbus(void *msg, void *ctx)
{
    return note<MsgVBusOnOff_T>(msg, ctx, &BusLog::vbus, [](MsgVBusOnOff_T *m) { return int(m->bPowerOff); });
}
int onCord(void *msg, void *ctx)
{
    return note<MsgPWCordChange_T>(msg, ctx, &BusLog::cord, [](MsgPWCordChange_T *m) { return int(m->bPowerOff); });
}

// Posted messages run at once on the posting thread.
void runPosted(uint32_t evt) { OnMVCAsynEvt(evt); }

std::string sh(const std::string &cmd) { return kztest::run(cmd + " 2>&1"); }

// Clears the entry first, so fields not set here are zero.
KZ_POOL_CONFIG_T poolEntry(uint64_t size, uint32_t count)
{
    KZ_POOL_CONFIG_T e;
    memset(&e, 0, sizeof e);
    e.u64BlkSize = size;
    e.u32BlkCnt = count;
    snprintf(e.szPartitionName, sizeof e.szPartitionName, "anonymous");
    return e;
}

} // namespace

// Registers this object as the context of each sink, so it must stay at the same address until
// stop.
void BusLog::start()
{
    AddMVCSink("MsgSendIPCMsg", onIpc, this);
    AddMVCSink("MsgRearStatus", onRear, this);
    AddMVCSink("MsgACCStatus", onAcc, this);
    AddMVCSink("MsgVBusOnOff", onVbus, this);
    AddMVCSink("MsgPWCordChange", onCord, this);
    SetAsynEvt(runPosted);
}

// Posted events are cut off and dropped before the sinks go. Each removal repeats the name,
// function and context used in start.
void BusLog::stop()
{
    SetAsynEvt(nullptr);
    DropMVCAsynEvt();
    DelMVCSink("MsgSendIPCMsg", onIpc, this);
    DelMVCSink("MsgRearStatus", onRear, this);
    DelMVCSink("MsgACCStatus", onAcc, this);
    DelMVCSink("MsgVBusOnOff", onVbus, this);
    DelMVCSink("MsgPWCordChange", onCord, this);
}

// An id of 0 matches every message to dest. Copies are returned, so callers can index them without
// holding the lock.
std::vector<IpcMsg> BusLog::to(const std::string &dest, uint32_t id)
{
    std::lock_guard<std::mutex> g(mu);
    std::vector<IpcMsg> out;
    for (const auto &m : ipc)
        if (m.dest == dest && (id == 0 || m.id == id))
            out.push_back(m);
    return out;
}

std::vector<int> BusLog::rear()
{
    std::lock_guard<std::mutex> g(mu);
    return rearStatus;
}

void RearBench::SetUp()
{
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    root = new kztest::TempRoot();
    root->mkdirs("/tmp");
    root->mkdirs("/opt/dashcam");
    ASSERT_EQ(chdir(root->path("/opt/dashcam").c_str()), 0);
    SetAppLogLevel(APP_LOG_INFO);
    log = new kztest::LogCapture();
    ExtCamTestReset();
    ResetMediaCfg();
    // High means no camera, as in plug(false), so a test starts unplugged.
    kz_board_set_int("gpio64", 1);
    KZ_NPU_CV_SetHardMode(KZ_NPU_VIRTUAL_1_1);
    SetCanEncode(1);
    ASSERT_EQ(KZ_SYS_Init(), 0);
    ASSERT_EQ(InitMFPool(), 1);
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    // Blocks for frames of 1.5 bytes a pixel, with heights rounded up to a multiple of 16: 1080
    // becomes 1088, giving 3133440 bytes, and 540 becomes 544, giving 783360.
    plan.CommPool[0] = poolEntry(1920ull * 1088 * 3 / 2, 10);
    plan.CommPool[1] = poolEntry(960ull * 544 * 3 / 2, 8);
    plan.CommPool[2] = poolEntry(256 * 1024, 8);
    ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
    ASSERT_EQ(KZ_POOL_Init(), 0);
    InitTimeSync();
    ResetSync();
    ASSERT_EQ(KZ_VIN_Init(), 0);
    ASSERT_EQ(KZ_MIPI_RX_Init(), 0);
    configure(type);
    bus.start();
}

void RearBench::TearDown()
{
    if (cardUp)
        kzsim::bringDownCard();
    bus.stop();
    KZ_MIPI_RX_DeInit();
    KZ_VIN_Deinit();
    UnInitTimeSync();
    SetCamStatus(1, 0);
    SetCamStatus(0, 0);
    kz_clock_set_speed(1.0);
    // The counts must be taken before the pools are closed below.
    EXPECT_EQ(GetMFOutstanding(), 0) << "every media frame comes back";
    EXPECT_EQ(KZObjtOutstanding(), 0) << "every object is gone";
    EXPECT_EQ(AsynWriterCount(), 0);
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32PoolBlocks, 0u) << "every pool block comes back";
    KZ_POOL_Exit();
    UninitMFPool();
    KZ_SYS_Deinit();
    KZ_NPU_CV_SetHardMode(-1);
    ResetMediaCfg();
    ExtCamTestReset();
    // Leaves the temporary root before it is deleted.
    if (chdir(oldCwd.c_str()) != 0) {
    }
    delete log;
    log = nullptr;
    SetAppLogLevel(APP_LOG_DEBUG);
    delete root;
    root = nullptr;
}

// May be called again inside a test: it rewrites the file and drops the loaded configuration
// before loading the new one. The record time is set last, since it is not part of the file.
void RearBench::configure(int t, uint32_t recSeconds, bool audio)
{
    type = t;
    char buf[2048];
    snprintf(buf, sizeof buf, R"({"modules": [
  {"type": "camera", "instance": [
    {"id": %d, "cam_type": 2, "sns_enable": 1, "sns_type": %d, "sns_mode": 0, "frame_rate": 25, "run_mode": 1}]},
  %s
  {"type": "venc", "instance": [
    {"id": 2, "bitrate": 2048, "gop": 25, "fps": 25,
     "rc": {"type": "CBR", "min_qp": 10, "max_qp": 48, "min_iqp": 10, "max_iqp": 46, "intra_qp_delta": -2}},
    {"id": 6, "bitrate": 512, "gop": 25, "fps": 25,
     "rc": {"type": "VBR", "min_qp": 18, "max_qp": 50, "min_iqp": 16, "max_iqp": 48, "intra_qp_delta": -2}}]},
  {"type": "common", "urgent_lock_type": 0, "urgent_around_time": 10, "avcache_data_len": 8,
   "move_detect_step_time": 20, "move_detect_total_time": 60, "step_alloc_size": 20, "keep_encoding": 0}
]})",
             kRearInst, t,
             audio ? R"({"type": "audio", "instance": [
    {"id": 0, "sample_rate": 16000, "enc_bitrate": 32000, "pcm_chn": 2, "enc_chn": 1, "format": 0}]},)"
                   : "");
    root->write("/opt/dashcam/config/imx415_config.json", buf);
    DeinitConfig();
    ASSERT_EQ(InitConfig(), 1);
    ASSERT_EQ(LoadConfig(), 1);
    GetMediaCfg()->uRecTime = recSeconds;
    SetCurRecTime(recSeconds);
}

void RearBench::card()
{
    // Remembers the result so that TearDown takes down only a card that came up.
    ASSERT_TRUE(cardUp = kzsim::bringUpCard());
}

// Type 6 is recognised by one register, the other types by two. The pin changes last, so a thread
// that sees it go low finds the registers already set.
void RearBench::plug(bool on)
{
    if (type == 6) {
        kz_board_set_int("sns1.reg00", on ? 0x0F : 0x01);
    } else {
        kz_board_set_int("sns1.reg40", on ? 0 : 1);
        kz_board_set_int("sns1.reg01", on ? 0x00 : 0x80);
    }
    kz_board_set_int("gpio64", on ? 0 : 1);
}

// The timeout lets sqlite3 wait for a locked database instead of failing at once. The query sits
// in double quotes for the shell, so text inside it needs single quotes.
std::string RearBench::sql(const std::string &query)
{
    return sh("sqlite3 -cmd '.timeout 20000' '" + root->path("/mnt/sd/file.db") + "' \"" + query + "\"");
}

// Prints the bare value and strips the line end, so the result can be compared directly.
std::string RearBench::probe(const std::string &path, const std::string &entry)
{
    std::string out = sh("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                         " -of default=nw=1:nk=1 '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

int RearBench::sharedRear()
{
    // The size is in bytes, hence the division by 4 for 32-bit words. Starting from zeros, a read
    // that fills nothing yields 0.
    int32_t rec[EXTCAM_RECINFO_SIZE / 4] = {};
    Otv_ShareInfo_Read_PartInfo(rec, EXTCAM_RECINFO_SIZE, 0);
    return rec[EXTCAM_RECINFO_REAR_WORD];
}

} // namespace reartest
