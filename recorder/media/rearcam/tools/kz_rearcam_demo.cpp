// The rear camera as the media module drives it, without the media module:
// under the root in KZ_ROOT it brings up the platform and the card, creates
// the photo capture and the rear camera, enables rear recording, plugs the
// simulated camera, takes a rear photo, records, unplugs it and shuts down.
// Module messages for "md_ui" go out over the IPC link as the recorder
// sends them ("ipc:///tmp/pair1.ipc"), so an interface client sees 223 and
// then 224.
//
//   kz_rearcam_demo [seconds of recording, default 8]
//
// Prints the rear files and the photo it made, one "file: <path>" line
// each; exits 0 when the camera connected, a file and a photo were made and
// the camera disconnected again.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "front_sim.h"
#include "kz_board.h"
#include "kz_bus.h"
#include "kz_capture.h"
#include "kz_extcam.h"
#include "kz_mediacfg.h"
#include "kz_mipi.h"
#include "kz_msg.h"
#include "kz_mvcmsg.h"
#include "kz_npu_cv_host.h"
#include "kz_root.h"
#include "kz_timesync.h"
#include "kz_velarn.h"

namespace {

std::atomic<int> g_connected{0}, g_disconnected{0};

// The media module's part: module messages go out over the link.
int onIpc(void *msg, void *)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    if (!m->pszDest)
        return 0;
    if (strcmp(m->pszDest, "md_ui") == 0) {
        msg_write("md_media", m->pszDest, m->nMsgId, m->pData, static_cast<int>(m->nLen));
        if (m->nMsgId == EXTCAM_MSG_CONNECTED)
            ++g_connected;
        if (m->nMsgId == EXTCAM_MSG_DISCONNECTED)
            ++g_disconnected;
    }
    printf("module message %u to %s: %.*s\n", m->nMsgId, m->pszDest, static_cast<int>(m->nLen),
           m->pData ? static_cast<const char *>(m->pData) : "");
    fflush(stdout);
    return 0;
}

int onLink(const char *, const char *, uint32_t, void *, int, uint32_t) { return 0; }

std::string find(const std::string &pattern)
{
    std::string cmd = "find '" + kz::path("/mnt/sd") + "' " + pattern + " 2>/dev/null | sort";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[1024];
    while (fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    return out;
}

template <typename F> bool waitFor(F pred, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

void plug(bool on)
{
    kz_board_set_int("sns1.reg40", on ? 0 : 1);
    kz_board_set_int("sns1.reg01", on ? 0 : 0x80);
    kz_board_set_int("gpio64", on ? 0 : 1);
}

const char *const kConfig = R"({"modules": [
  {"type": "camera", "instance": [
    {"id": 4, "cam_type": 2, "sns_enable": 1, "sns_type": 5, "sns_mode": 0, "frame_rate": 25, "run_mode": 1}]},
  {"type": "audio", "instance": [
    {"id": 0, "sample_rate": 16000, "enc_bitrate": 32000, "pcm_chn": 2, "enc_chn": 1, "format": 0}]},
  {"type": "venc", "instance": [
    {"id": 2, "bitrate": 2048, "gop": 25, "fps": 25,
     "rc": {"type": "CBR", "min_qp": 10, "max_qp": 48, "min_iqp": 10, "max_iqp": 46, "intra_qp_delta": -2}},
    {"id": 6, "bitrate": 512, "gop": 25, "fps": 25,
     "rc": {"type": "VBR", "min_qp": 18, "max_qp": 50, "min_iqp": 16, "max_iqp": 48, "intra_qp_delta": -2}}]},
  {"type": "common", "urgent_lock_type": 0, "avcache_data_len": 8}
]})";

} // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 8;
    if (seconds < 1)
        seconds = 1;
    kz_board_set_int("gpio64", 1);
    KZ_NPU_CV_SetHardMode(3);
    SetCanEncode(1);
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    plan.CommPool[0] = {0, 1920ull * 1088 * 3 / 2, 10, 0, 0, "anonymous", 0};
    plan.CommPool[1] = {0, 960ull * 544 * 3 / 2, 8, 0, 0, "anonymous", 0};
    plan.CommPool[2] = {0, 256 * 1024, 8, 0, 0, "anonymous", 0};
    if (KZ_SYS_Init() != 0 || !InitMFPool() || KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0 ||
        KZ_VIN_Init() != 0 || KZ_MIPI_RX_Init() != 0) {
        fprintf(stderr, "platform did not come up\n");
        return 2;
    }
    InitTimeSync();
    ResetSync();
    if (!kzsim::writeFile("/opt/dashcam/config/imx415_config.json", kConfig) || !kzsim::bringUpCard() ||
        !InitConfig() || !LoadConfig()) {
        fprintf(stderr, "card or configuration did not come up\n");
        return 2;
    }
    GetMediaCfg()->uRecTime = 4;
    SetCurRecTime(4);
    if (msg_init_server("ipc:///tmp/pair1.ipc", onLink) < 0 || msg_run() < 0) {
        fprintf(stderr, "IPC link did not come up\n");
        return 2;
    }
    AddMVCSink("MsgSendIPCMsg", onIpc, nullptr);

    // The front camera has delivered (the demo has none).
    SetCamStatus(1, 1);
    TCapObjt *cap = CreateCapture();
    EnableCapture(cap, 3);
    TKZExtCam *cam = CreateRearCam(4, cap);
    if (!cam) {
        fprintf(stderr, "no rear camera\n");
        return 2;
    }
    SendMVCMsg(GetMsgMediaReady());
    SendMVCMsg(GetMsgGuiReady());
    EnableRecordEx(cam);
    plug(true);
    bool ok = waitFor([] { return g_connected > 0; }, 120);
    ok = ok && waitFor([] { return !find("-name '*.mp4' -path '*/R/*'").empty(); }, 120);
    AddCaptureTask(cap, 3, 2);
    ok = ok && waitFor([] { return !find("-name '*.jpg' -path '*/R/*'").empty(); }, 120);
    kz_clock_sleep_us(uint64_t(seconds) * 1000000);
    plug(false);
    ok = ok && waitFor([] { return g_disconnected > 0; }, 120);
    DisableRecordEx(cam, 1, 0);
    DestroyRearCam(cam);
    DestroyCapture(cap);
    kzsim::waitWriters(60000);
    std::string files = find("\\( -name '*.mp4' -o -name '*.jpg' \\) -path '*/R/*'");
    for (size_t a = 0, b; (b = files.find('\n', a)) != std::string::npos; a = b + 1)
        printf("file: %s\n", files.substr(a, b - a).c_str());
    fflush(stdout);
    // Let the last module messages leave before the link closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DelMVCSink("MsgSendIPCMsg", onIpc, nullptr);
    msg_uninit();
    kzsim::bringDownCard();
    SetCamStatus(1, 0);
    UnInitTimeSync();
    KZ_MIPI_RX_DeInit();
    KZ_VIN_Deinit();
    KZ_POOL_Exit();
    UninitMFPool();
    KZ_SYS_Deinit();
    KZ_NPU_CV_SetHardMode(-1);
    printf("%s\n", ok ? "rear camera demo done" : "rear camera demo FAILED");
    return ok ? 0 : 1;
}
