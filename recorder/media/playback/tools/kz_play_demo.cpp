// Plays one file through the playback object as the interface program's
// start request would, under a root of its own, and prints the module
// messages the object sends to "md_ui" (208 status, 209 steps) in order.
//
//   kz_play_demo FILE           copies FILE onto the card (photos into
//                               Photo/, the rest into Normal/) and plays it
//   kz_play_demo --as-is PATH   asks for device path PATH as it is (a path
//                               off the card is refused: {"status":4})
//   --keep                      keeps the root (printed) for a look at the
//                               speaker's playback file
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kz_alsa_sim.h"
#include "kz_common.h"
#include "kz_display.h"
#include "kz_mframe.h"
#include "kz_mvcmsg.h"
#include "kz_playback.h"
#include "kz_player.h"
#include "kz_sensor.h"
#include "kz_sys.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::string> g_status;  // payloads of 208
std::vector<uint32_t> g_events;

int onIPC(void *m, void *)
{
    auto *msg = static_cast<MsgSendIPCMsg_T *>(m);
    const std::string data = msg->pData ? std::string(static_cast<const char *>(msg->pData), msg->nLen) : "";
    std::printf("%s %u %s\n", msg->pszDest ? msg->pszDest : "", msg->nMsgId, data.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> g(g_mu);
    if (msg->nMsgId == 208)
        g_status.push_back(data);
    g_cv.notify_all();
    return 1;
}

void hook(uint32_t evt)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_events.push_back(evt);
    g_cv.notify_all();
}

void runPosted()
{
    std::vector<uint32_t> e;
    {
        std::lock_guard<std::mutex> g(g_mu);
        e.swap(g_events);
    }
    for (uint32_t v : e)
        OnMVCAsynEvt(v);
}

bool copyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out;
}

// The play is over: a refusal, or the stop after the file's status 1.
bool finished()
{
    bool playing = false;
    for (const std::string &s : g_status) {
        if (s == "{\"status\":4}")
            return true;
        if (s == "{\"status\":1}")
            playing = true;
        if (playing && s == "{\"status\":3}")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    bool asIs = false, keep = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--as-is"))
            asIs = true;
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else
            file = argv[i];
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: kz_play_demo [--keep] FILE | [--keep] --as-is DEVICE-PATH\n");
        return 2;
    }
    SetAppLogLevel(APP_LOG_WARN);
    std::string root = kz_root();
    bool ownRoot = false;
    if (root.empty()) {
        char tmpl[] = "/tmp/kzplay.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            return 1;
        }
        root = tmpl;
        ownRoot = true;
        setenv("KZ_ROOT", root.c_str(), 1);
        kz_root_reload();
    }
    for (const char *d : {"/mnt", "/mnt/sd", "/mnt/sd/Normal", "/mnt/sd/Photo", "/opt", "/opt/dashcam"})
        mkdir((root + d).c_str(), 0755);
    std::string dev = file;
    if (!asIs) {
        const std::string base = file.substr(file.rfind('/') + 1);
        dev = std::string(IsPhotoPath(base.c_str()) ? "/mnt/sd/Photo/" : "/mnt/sd/Normal/") + base;
        if (!copyFile(file, root + dev)) {
            std::fprintf(stderr, "cannot copy %s\n", file.c_str());
            return 1;
        }
    }
    if (KZ_SYS_Init() != 0 || !InitMFPool()) {
        std::fprintf(stderr, "system library did not start\n");
        return 1;
    }
    // The common pool of the landscape group's 540 x 960 output.
    KZ_POOL_FLOORPLAN_T plan;
    std::memset(&plan, 0, sizeof plan);
    KZ_POOL_CONFIG_T c;
    std::memset(&c, 0, sizeof c);
    c.u64MetaSize = 4096;
    c.u64BlkSize = 576 * 960 * 3 / 2;
    c.u32BlkCnt = 8;
    std::strcpy(c.szPartitionName, "anonymous");
    BuffPoolInit(&plan, AddPool2Plan(&plan, 0, &c));
    SetAsynEvt(hook);
    AddMVCSink("MsgSendIPCMsg", onIPC, nullptr);
    TVOObjt *display = InitDisplay();
    TKZPlayback *pb = InitPlayback(display);
    int rc = 0;
    if (!pb) {
        std::fprintf(stderr, "playback object did not start\n");
        rc = 1;
    } else {
        std::printf("play %s\n", dev.c_str());
        MsgStartPlayer_T *m = GetMsgStartPlayer();
        m->pszFile = dev.c_str();
        SendMVCMsg(m);
        for (;;) {
            runPosted();
            std::unique_lock<std::mutex> lk(g_mu);
            if (finished())
                break;
            g_cv.wait_for(lk, std::chrono::milliseconds(100));
        }
        runPosted();
        // A photo is on the screen once its picture is decoded.
        usleep(300 * 1000);
        // Leaving the playback screen (nothing to stop after a refusal).
        bool refused;
        {
            std::lock_guard<std::mutex> g(g_mu);
            refused = !g_status.empty() && g_status.back() == "{\"status\":4}";
        }
        if (!refused) {
            MsgStopPlayer_T *s = GetMsgStopPlayer();
            MVCMsgSetHead(s, "md_ui", MVC_ACK_NONE);
            SendMVCMsg(s);
        }
        runPosted();
        DeinitPlayback(pb);
    }
    if (display)
        DeinitDisplay(display);
    DelMVCSink("MsgSendIPCMsg", onIPC, nullptr);
    SetAsynEvt(nullptr);
    DropMVCAsynEvt();
    char pcm[512];
    struct stat st;
    if (kz_alsa_sim_playback_path(0, 0, pcm, sizeof pcm) && stat(pcm, &st) == 0)
        std::printf("speaker: %.2f s of 16 kHz stereo in %s\n", (double)st.st_size / (16000.0 * 4), pcm);
    BuffPoolExit();
    UninitMFPool();
    KZ_SYS_Deinit();
    if (ownRoot) {
        if (keep)
            std::printf("root kept: %s\n", root.c_str());
        else
            if (std::system(("rm -rf '" + root + "'").c_str()) != 0)
                std::fprintf(stderr, "cannot remove %s\n", root.c_str());
    }
    return rc;
}
