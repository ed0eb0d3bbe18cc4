/*
 * Builds and tears down the environment the pipeline tests run in, and records what the pipeline
 * sends on the message bus. up() lays out a temporary root, registers the bus sinks and starts the
 * libraries; down() undoes it behind flags, so it also works after a partial up() or a second
 * time. The sinks append to process-wide collections under one mutex, and the Bench getters copy
 * them out under the same mutex. Posted bus events are only queued, and take effect when a test
 * calls pump().
 */
#include "preview_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>

#include "front_sim.h"
#include "kz_alsa_sim.h"
#include "kz_bus.h"
#include "kz_camera_iq.h"
#include "kz_common.h"
#include "kz_ives_testing.h"
#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_mipi.h"
#include "kz_mvcmsg.h"
#include "kz_sys.h"
#include "kz_timesync.h"
#include "kz_velarn.h"
#include "kz_velarn_testing.h"
#include "kz_vo.h"
#include "kz_vo_testing.h"

namespace prevtest {

namespace {

// Guards the collections below. They live at file scope because the sinks are plain functions
// registered without a Bench pointer.
std::mutex g_mu;
std::vector<Ipc> g_ipc;
std::map<std::string, int> g_counts;
std::vector<int> g_fps;
std::vector<int> g_events;
std::deque<uint32_t> g_posted;

int onIpc(void *msg, void *)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    Ipc i;
    i.dest = m->pszDest ? m->pszDest : "";
    i.id = m->nMsgId;
    if (m->pData && m->nLen)
        i.payload.assign(static_cast<const char *>(m->pData), m->nLen);
    // Read while the message is being delivered, so a test can check that the status changed
    // before the message left; g_mu is not yet held during the call.
    i.recStatus = GetVideoRecStatus();
    std::lock_guard<std::mutex> g(g_mu);
    g_ipc.push_back(i);
    return 0;
}

int onFps(void *msg, void *)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_fps.push_back(static_cast<MsgFPSChange_T *>(msg)->nFinished);
    return 0;
}

int onEvent(void *msg, void *)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_events.push_back(static_cast<MsgStartEventVideo_T *>(msg)->nRecType);
    return 0;
}

// The context is the message name itself, so one handler serves every name in kCounted and counts
// each under its own key.
int onAny(void *msg, void *ctx)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_counts[static_cast<const char *>(ctx)]++;
    return 0;
}

const char *const kCounted[] = {"MsgVideoTapeStatus", "MsgStopUrgentVideo", "MsgStopParkVideo"};

// Runs nothing itself: the event waits in g_posted until pump() hands it to the bus on the test's
// thread.
void onPosted(uint32_t evt)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_posted.push_back(evt);
}

// The two %d take snsType and fpsCtrl, in that order; any other percent sign added to the text
// must be doubled. resIdx is not part of it: up() sets that directly in the media configuration.
std::string configJson(const BenchCfg &c)
{
    char buf[4096];
    std::snprintf(buf, sizeof buf, R"({"modules": [
  {"type": "camera", "instance": [
    {"id": 0, "cam_type": 1, "sns_enable": 1, "sns_type": %d, "sns_mode": 1, "frame_rate": 30,
     "run_mode": 0, "depurple_mode": -1, "bin_file": "iq/front.bin", "parking_bin": "iq/park.bin"}]},
  {"type": "audio", "instance": [
    {"id": 0, "sample_rate": 16000, "enc_bitrate": 32000, "pcm_chn": 2, "enc_chn": 1, "format": 0}]},
  {"type": "venc", "instance": [
    {"id": 0, "bitrate": 2048, "gop": 30, "fps": 30,
     "rc": {"type": "CBR", "min_qp": 10, "max_qp": 48, "min_iqp": 10, "max_iqp": 46, "intra_qp_delta": -2}},
    {"id": 1, "bitrate": 512, "gop": 30, "fps": 30,
     "rc": {"type": "VBR", "min_qp": 18, "max_qp": 50, "min_iqp": 16, "max_iqp": 48, "intra_qp_delta": -2}}]},
  {"type": "common", "urgent_lock_type": 0, "urgent_around_time": 10, "avcache_data_len": 8,
   "move_detect_step_time": 20, "move_detect_total_time": 60, "step_alloc_size": 20, "keep_encoding": 0,
   "fps_ctrl": %d}
]})",
                  c.snsType, c.fpsCtrl);
    return buf;
}

void script(kztest::TempRoot &root, const std::string &abs, const char *body)
{
    root.write(abs, std::string("#!/bin/sh\n") + body + "\n");
    chmod(root.path(abs).c_str(), 0755);
}

} // namespace

// Leaves out recStatus, as operator== does, so a failed comparison prints just the fields that
// were compared.
std::ostream &operator<<(std::ostream &os, const Ipc &m)
{
    return os << "{" << m.dest << ", " << m.id << ", \"" << m.payload << "\"}";
}

bool sendBus(const char *name, const std::function<void(void *)> &fill)
{
    void *m = GetMVCMsg(name);
    if (!m)
        return false;
    if (fill)
        fill(m);
    return SendMVCMsg(m) == 0;
}

// An ASSERT that fails here returns from up() only, and the calling test goes on.
void Bench::up(const BenchCfg &cfg)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    root_.reset(new kztest::TempRoot);
    log_.reset(new kztest::LogCapture);
    root_->mkdirs("/opt/dashcam/iq");
    root_->write("/opt/dashcam/config/imx415_config.json", configJson(cfg));
    script(*root_, "/etc/init.d/delay_load_codec_drv.sh", cfg.loadScript);
    script(*root_, "/etc/init.d/delay_unload_codec_drv.sh", cfg.unloadScript);
    root_->mkdirs("/dev");
    // The configuration names its tuning files relatively (iq/front.bin), so the working directory
    // must be the root's /opt/dashcam.
    ASSERT_EQ(chdir(root_->path("/opt/dashcam").c_str()), 0);
    {
        // The collections outlive a Bench, so what an earlier case left is dropped before the
        // sinks are registered.
        std::lock_guard<std::mutex> g(g_mu);
        g_ipc.clear();
        g_counts.clear();
        g_fps.clear();
        g_events.clear();
        g_posted.clear();
    }
    SetAsynEvt(onPosted);
    ASSERT_EQ(AddMVCSink("MsgSendIPCMsg", onIpc, nullptr), 0);
    ASSERT_EQ(AddMVCSink("MsgFPSChange", onFps, nullptr), 0);
    ASSERT_EQ(AddMVCSink("MsgStartEventVideo", onEvent, nullptr), 0);
    for (const char *n : kCounted)
        ASSERT_EQ(AddMVCSink(n, onAny, const_cast<char *>(n)), 0);

    // Set before the first library starts, so that down() also cleans up when one of the steps
    // below fails.
    libs_ = true;
    SetCanEncode(1);
    kz_alsa_sim_reset();
    kz_velarn_clear_faults();
    kz_vo_testing_forget();
    kz_ives_testing_close_all();
    kz_ives_testing_reset();
    ASSERT_EQ(KZ_SYS_Init(), 0);
    ASSERT_EQ(InitMFPool(), 1);
    ASSERT_EQ(KZ_VIN_Init(), 0);
    ASSERT_EQ(KZ_MIPI_RX_Init(), 0);
    ASSERT_EQ(KZ_IVPS_Init(), 0);
    ASSERT_EQ(KZ_VO_Init(), 0);
    DeinitConfig();
    ASSERT_EQ(InitConfig(), 1);
    ASSERT_EQ(LoadConfig(), 1);
    // The front camera's IQ files, naming the PFR model of its capture size.
    ASSERT_EQ(WriteCameraIqFile(root_->path("/opt/dashcam/iq/front.bin").c_str(), 0), 0);
    ASSERT_EQ(WriteCameraIqFile(root_->path("/opt/dashcam/iq/park.bin").c_str(), 0), 0);
    GetMediaCfg()->uResIdx = cfg.resIdx;
    GetMediaCfg()->uEncType = 1;
    SetIsParkingMode(0);
    InitTimeSync();
    ResetSync();
    if (cfg.card) {
        ASSERT_TRUE(kzsim::bringUpCard());
        card_ = true;
    }
}

// The pipeline stops first, while the card, the libraries and the sinks it uses are still there.
// Tests that call up() in a loop call down() themselves, and TearDown() then calls it again.
void Bench::down()
{
    stopPipeline();
    if (card_) {
        kzsim::bringDownCard();
        card_ = false;
    }
    DelMVCSink("MsgSendIPCMsg", onIpc, nullptr);
    DelMVCSink("MsgFPSChange", onFps, nullptr);
    DelMVCSink("MsgStartEventVideo", onEvent, nullptr);
    for (const char *n : kCounted)
        DelMVCSink(n, onAny, const_cast<char *>(n));
    DropMVCAsynEvt();
    SetAsynEvt(nullptr);
    // The libraries go down in the reverse order of up().
    if (libs_) {
        UnInitTimeSync();
        EXPECT_EQ(KZ_VO_Deinit(), 0) << "the video output was left enabled";
        KZ_IVPS_Deinit();
        KZ_MIPI_RX_DeInit();
        KZ_VIN_Deinit();
        UninitMFPool();
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
        kz_velarn_clear_faults();
        kz_alsa_sim_reset();
        kz_vo_testing_forget();
        kz_ives_testing_close_all();
        kz_ives_testing_reset();
        ResetMediaCfg();
        libs_ = false;
    }
    // The working directory lies inside the temporary root, so it is left before the root is
    // released.
    if (!oldCwd_.empty()) {
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }
    oldCwd_.clear();
    log_.reset();
    root_.reset();
}

std::vector<Ipc> Bench::ipc()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_ipc;
}

// Swapping under the lock means a message arriving meanwhile lands either in this result or in the
// next one, never in both or neither.
std::vector<Ipc> Bench::take()
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<Ipc> out;
    out.swap(g_ipc);
    return out;
}

// A name outside kCounted gives 0 even if such messages were sent, since no counting sink is
// registered for it.
int Bench::count(const std::string &name)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_counts.find(name);
    return it == g_counts.end() ? 0 : it->second;
}

// The list grows until the next up(). To see one step's flags, note the size before it and skip
// that many: with 2 entries before a rebuild that adds 0 and 1, the new part starts at index 2.
std::vector<int> Bench::fpsChange()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_fps;
}

std::vector<int> Bench::startEventTypes()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_events;
}

int Bench::pump()
{
    int n = 0;
    for (;;) {
        uint32_t evt;
        {
            std::lock_guard<std::mutex> g(g_mu);
            if (g_posted.empty())
                return n;
            evt = g_posted.front();
            g_posted.pop_front();
        }
        // Called with g_mu released, because a handler may post or send again and the sinks would
        // then lock the same mutex. Events posted meanwhile are run by this same loop. The total
        // adds up the call results, not the number of events.
        n += OnMVCAsynEvt(evt);
    }
}

// Overwrites live_, so a pipeline still held there must be stopped first or nothing will stop it.
TKZPreview *Bench::startPipeline()
{
    live_ = StartPreview(GetSnsID(0));
    return live_;
}

TKZPreview *Bench::runPipeline()
{
    if (!startPipeline())
        return nullptr;
    // Clearing live_ keeps down() from stopping the destroyed object a second time.
    if (!RunPreview(live_))
        live_ = nullptr; // it destroyed itself
    return live_;
}

// Harmless when nothing is live. A test that stops the object itself must clear live_ first, as
// the recording tests do.
void Bench::stopPipeline()
{
    if (live_)
        StopPreview(live_);
    live_ = nullptr;
}

} // namespace prevtest
