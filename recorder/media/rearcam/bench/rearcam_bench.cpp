// The rear camera's costs.
//
// The raw thread: the CPU time of "KZDC-RCamera" per 1920 x 1080 frame
// (take the sensor frame, convert it to NV12, deliver it to a sink that only
// looks at it), read on the thread's own clock in the sink, as a share of
// the 40 ms a frame lasts at 25 fps and beside one copy of the same frame
// (memcpy of its 4,147,200 bytes).
// Plugging: the platform time from plugging the simulated camera (recording
// enabled, the card up) to the rear tape's first file on the card, beside
// the time to the connection report the interface program gets (223).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "front_sim.h"
#include "kz_bench_util.h"
#include "kz_board.h"
#include "kz_bus.h"
#include "kz_camera_ex.h"
#include "kz_extcam.h"
#include "kz_mediacfg.h"
#include "kz_mipi.h"
#include "kz_mvcmsg.h"
#include "kz_npu_cv_host.h"
#include "kz_root.h"
#include "kz_timesync.h"

namespace {

constexpr uint32_t kFrameBytes = 1920u * 1080u * 2u;

uint64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The platform under a root of its own: system library, frame pool, pools
// for 1080p pictures, video input, the NPU partitioned as the recorder runs
// it, a rear TP9950 in the media configuration.
struct Board {
    std::string root;
    bool up = false;
    Board()
    {
        char tmpl[] = "/tmp/kzrearb.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root = tmpl;
        setenv("KZ_ROOT", tmpl, 1);
        kz_root_reload();
        kz_board_set_int("gpio64", 1);
        KZ_NPU_CV_SetHardMode(3);
        SetCanEncode(1);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        plan.CommPool[0] = {0, 1920ull * 1088 * 3 / 2, 10, 0, 0, "anonymous", 0};
        plan.CommPool[1] = {0, 960ull * 544 * 3 / 2, 8, 0, 0, "anonymous", 0};
        plan.CommPool[2] = {0, 256 * 1024, 8, 0, 0, "anonymous", 0};
        up = KZ_SYS_Init() == 0 && InitMFPool() && KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0 &&
             KZ_VIN_Init() == 0 && KZ_MIPI_RX_Init() == 0;
        InitTimeSync();
        ResetSync();
        up = up && kzsim::writeFile("/opt/dashcam/config/imx415_config.json", config()) && kzsim::bringUpCard() &&
             InitConfig() && LoadConfig();
    }
    ~Board()
    {
        kzsim::bringDownCard();
        UnInitTimeSync();
        KZ_MIPI_RX_DeInit();
        KZ_VIN_Deinit();
        KZ_POOL_Exit();
        UninitMFPool();
        KZ_SYS_Deinit();
        KZ_NPU_CV_SetHardMode(-1);
        std::string cmd = "rm -rf '" + root + "'";
        if (!root.empty() && system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }
    static std::string config()
    {
        return R"({"modules": [
  {"type": "camera", "instance": [
    {"id": 4, "cam_type": 2, "sns_enable": 1, "sns_type": 5, "sns_mode": 0, "frame_rate": 25, "run_mode": 1}]},
  {"type": "audio", "instance": [
    {"id": 0, "sample_rate": 16000, "enc_bitrate": 32000, "pcm_chn": 2, "enc_chn": 1, "format": 0}]},
  {"type": "venc", "instance": [
    {"id": 2, "bitrate": 2048, "gop": 25, "fps": 25,
     "rc": {"type": "CBR", "min_qp": 10, "max_qp": 48, "min_iqp": 10, "max_iqp": 46, "intra_qp_delta": -2}},
    {"id": 6, "bitrate": 512, "gop": 25, "fps": 25,
     "rc": {"type": "VBR", "min_qp": 18, "max_qp": 50, "min_iqp": 16, "max_iqp": 48, "intra_qp_delta": -2}}]},
  {"type": "common", "avcache_data_len": 8}
]})";
    }
    void plug(bool on)
    {
        kz_board_set_int("sns1.reg40", on ? 0 : 1);
        kz_board_set_int("sns1.reg01", on ? 0 : 0x80);
        kz_board_set_int("gpio64", on ? 0 : 1);
    }
};

struct Meter {
    std::mutex mu;
    int frames = 0;
    uint64_t cpuFirst = 0, cpuLast = 0;
};

int onFrame(MediaFrame *mf, void *ctx)
{
    auto *m = static_cast<Meter *>(ctx);
    const volatile uint8_t *y =
        reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(mf->desc.stVFrame.u64VirAddr[0]));
    (void)y[0];
    uint64_t cpu = threadCpuNs();
    std::lock_guard<std::mutex> g(m->mu);
    // The replay of the first picture is not a frame's cost.
    if (++m->frames == 17)
        m->cpuFirst = cpu;
    m->cpuLast = cpu;
    return 0;
}

// ms of the raw thread per frame, < 0 when it did not run.
double rawCost()
{
    SetCamStatus(1, 1);
    TCameraEx *cam = CreateExtCamera(4, 1, 1);
    if (!cam)
        return -1;
    Meter m;
    AddCameraExSink(cam, 0, onFrame, &m);
    StartExtCamera(cam);
    const int want = 16 + 1 + 100;
    for (int i = 0; i < 60000; ++i) {
        {
            std::lock_guard<std::mutex> g(m.mu);
            if (m.frames >= want)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StopExtCamera(cam);
    DestroyExtCamera(cam);
    SetCamStatus(1, 0);
    std::lock_guard<std::mutex> g(m.mu);
    if (m.frames < want)
        return -1;
    return double(m.cpuLast - m.cpuFirst) / double(m.frames - 17) / 1e6;
}

// ms of one copy of the frame (median of 50).
double copyCost()
{
    std::vector<uint8_t> a(kFrameBytes, 0x80), b(kFrameBytes);
    std::vector<double> t;
    for (int i = 0; i < 50; ++i) {
        a[i] = uint8_t(i);
        uint64_t s = processCpuNs();
        memcpy(b.data(), a.data(), kFrameBytes);
        uint64_t e = processCpuNs();
        t.push_back(double(e - s) / 1e6);
        if (b[i] != uint8_t(i))
            return -1;
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::atomic<uint64_t> g_report{0};

int onIpc(void *msg, void *)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    if (m->nMsgId == EXTCAM_MSG_CONNECTED && g_report == 0)
        g_report = kz_clock_ms();
    return 0;
}

bool rearFile(const std::string &root)
{
    std::string cmd = "find '" + root + "/mnt/sd' -name '*.mp4' -path '*/R/*' 2>/dev/null | head -1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char line[512];
    bool found = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return found;
}

// ms of platform time from plugging to the first rear file and to the 223
// report.
void plugTimes(Board &b, double *toFile, double *toReport)
{
    *toFile = *toReport = -1;
    AddMVCSink("MsgSendIPCMsg", onIpc, nullptr);
    SetCamStatus(1, 1);
    TKZExtCam *cam = CreateRearCam(4, nullptr);
    if (!cam)
        return;
    EnableRecordEx(cam);
    uint64_t t0 = kz_clock_ms();
    b.plug(true);
    for (int i = 0; i < 12000 && !rearFile(b.root); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t t1 = kz_clock_ms();
    if (rearFile(b.root))
        *toFile = double(t1 - t0);
    for (int i = 0; i < 12000 && g_report == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (g_report)
        *toReport = double(g_report - t0);
    DisableRecordEx(cam, 1, 0);
    DestroyRearCam(cam);
    DelMVCSink("MsgSendIPCMsg", onIpc, nullptr);
    SetCamStatus(1, 0);
    kzsim::waitWriters(20000);
}

} // namespace

int main()
{
    SetAppLogLevel(APP_LOG_WARN);
    Board b;
    if (!b.up) {
        fprintf(stderr, "platform did not come up\n");
        return 1;
    }
    double raw = rawCost();
    double copy = copyCost();
    double toFile = -1, toReport = -1;
    plugTimes(b, &toFile, &toReport);
    printf("raw thread per frame: %.3f ms, one copy: %.3f ms, plug to first file: %.0f ms, to 223: %.0f ms\n", raw,
           copy, toFile, toReport);
    kzbench::printRow("rear raw thread per 1080p frame (take, NV12, deliver)", raw, "one copy of the frame", copy,
                      "ms");
    kzbench::printRow("rear raw thread per 1080p frame / frame time", raw, "frame time at 25 fps", 40.0, "ms");
    kzbench::printRow("plug to the rear tape's first file", toFile, "plug to the 223 report", toReport, "ms");
    return raw < 0 || toFile < 0 ? 1 : 0;
}
