// Loop recording without a camera: numbered pictures and a tone through the
// front's encoders, caches and tapes onto a card under a root of its own,
// on the sped-up platform clock, with the sub stream served live over RTSP
// by the stand-in library.
//
//   loop_record_demo <root> <seconds> [file seconds] [h265]
//
// <seconds> of platform time are recorded (KZ_CLOCK_SPEED, default 4, sets
// how fast the platform clock runs); files last [file seconds] (default 10).
// With "h265" the main stream is H.265, as the recorder's by default (the
// sub stream is H.264 either way).
// The RTSP port is KZ_RTSP_PORT (default 8554).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "front_sim.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_rtsp.h"
#include "kz_rtsp_lib.h"
#include "kz_tape.h"

namespace {

std::string selfDir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

bool copyFile(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = ok && fwrite(buf, 1, n, out) == n;
    fclose(in);
    return fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <root> <seconds> [file seconds] [h265]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int seconds = atoi(argv[2]);
    const int fileSecs = argc > 3 ? atoi(argv[3]) : 10;
    const bool h265 = argc > 4 && std::string(argv[4]) == "h265";
    if (seconds <= 0 || fileSecs <= 0 || root.empty() || root[0] != '/') {
        fprintf(stderr, "loop_record_demo: an absolute root and positive durations, please\n");
        return 2;
    }
    mkdir(root.c_str(), 0755);
    setenv("KZ_ROOT", root.c_str(), 1);
    kz_root_reload();
    const char *speedEnv = getenv("KZ_CLOCK_SPEED");
    kz_clock_set_speed(speedEnv && atof(speedEnv) > 0 ? atof(speedEnv) : 4.0);
    const char *portEnv = getenv("KZ_RTSP_PORT");
    const uint16_t port = uint16_t(portEnv ? atoi(portEnv) : 8554);
    SetAppLogLevel(APP_LOG_WARN);

    // The RTSP library where the recorder looks for it.
    kzsim::writeFile("/opt/dashcam/lib/.keep", "");
    const bool rtspLib = copyFile(selfDir() + "/../lib/libkz_rtsp.so", kz::path(KZ_RTSP_LIB_PATH));
    if (!kzsim::platformUp() || !kzsim::bringUpCard() ||
        !kzsim::loadMediaConfig(kzsim::mediaConfig(2048, 512, port))) {
        fprintf(stderr, "loop_record_demo: bring-up failed\n");
        return 1;
    }
    GetMediaCfg()->uRecTime = uint32_t(fileSecs);
    SetCurRecTime(uint32_t(fileSecs));
    kzsim::FrontCfg cfg;
    cfg.h264 = !h265;
    kzsim::Front front(cfg);
    if (!front.start()) {
        fprintf(stderr, "loop_record_demo: the encoders did not start\n");
        return 1;
    }
    TRTSPChn *chn = nullptr;
    if (rtspLib && StartRTSPSvr()) {
        chn = CreateRTSPChn(0, KZ_RTSP_STREAM_H264, RequestIFrame, front.subEnc());
        if (chn)
            AddEncESSink(front.subEnc(), SendMF2RTSP, chn);
    }
    front.startPictures();
    TVideoTapeCfg v{0, 0, cfg.mainW, cfg.mainH, cfg.fps, front.mainEnc(), front.subEnc(), 0, 0};
    TVideoTape *tape = CreateVideoTape(&v);
    if (!tape) {
        fprintf(stderr, "loop_record_demo: no tape\n");
        return 1;
    }
    printf("root: %s\nrecording %d s of platform time (clock x%.1f), files of %d s\n", root.c_str(), seconds,
           kz_clock_speed(), fileSecs);
    if (chn)
        printf("live: ffprobe -rtsp_transport tcp rtsp://127.0.0.1:%u/%s\n", unsigned(port), GetRTSPCfg()->szStream[0]);
    fflush(stdout);
    for (int s = 0; s < seconds; ++s)
        kz_clock_sleep_us(1000000);
    DestroyVideoTape(tape);
    if (chn) {
        DelEncESSink(front.subEnc(), SendMF2RTSP, chn);
        RemoveRTSPChn(chn);
    }
    StopRTSPSvr();
    front.stop();
    kzsim::bringDownCard();
    kzsim::platformDown();
    printf("pictures: %llu\nlook at: ls -R %s/mnt/sd; sqlite3 %s/mnt/sd/file.db 'SELECT fileName, fileSize FROM "
           "filetable'; ffprobe <file>\n",
           (unsigned long long)front.pictures(), root.c_str(), root.c_str());
    return 0;
}
