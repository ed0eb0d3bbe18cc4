// kz_capture_demo: photo capture without a camera. Under a root of its own
// (a new folder under /tmp, or the folder given), it brings the card and the
// file index up as the storage module does, offers moving test pictures on
// the front (NV12 1920 x 1080) and rear (packed 4:2:2 1280 x 720) streams,
// takes a front, a rear and a paired photo as the media module does for the
// photo kinds 1, 2 and 3, and prints where the photos are.
//
//   kz_capture_demo [root]
#include "kz_npu_cv_host.h"
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_capture.h"
#include "kz_common.h"
#include "kz_mfsink.h"
#include "kz_videomgr.h"
#include "photo_sim.h"

namespace {

std::atomic<int> g_saved{0}, g_failed{0};

void watchLog(int, const char *line, void *)
{
    if (strstr(line, "Save to file OK."))
        g_saved++;
    else if (strstr(line, "Save photo to file:") || strstr(line, "timeout happen, no frame"))
        g_failed++;
}

bool waitFor(int saved)
{
    for (int i = 0; i < 3000 && g_saved.load() < saved; ++i) {
        if (g_failed.load())
            return false;
        msSleep(10);
    }
    return g_saved.load() >= saved;
}

} // namespace

int main(int argc, char **argv)
{
    KZ_NPU_CV_SetHardMode(KZ_NPU_VIRTUAL_1_1); // the NPU partitioned as the recorder runs it
    std::string root;
    if (argc > 1) {
        root = argv[1];
        mkdir(root.c_str(), 0755);
    } else {
        char tmpl[] = "/tmp/kzcap.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            return 1;
        }
        root = tmpl;
    }
    setenv("KZ_ROOT", root.c_str(), 1);
    kz_root_reload();
    mkdir((root + "/tmp").c_str(), 0755);
    OpenAppLog("kz_capture_demo", 1);
    SetAppLogTarget(APP_LOG_TARGET_FILE);
    SetAppLogLevel(APP_LOG_INFO);
    SetAppLogHook(watchLog, nullptr);
    printf("root: %s\nlog:  %s\n", root.c_str(), GetAppLogPath());

    if (!photosim::sysUp(1920, 1080) || InitMFPool() != 1 || !photosim::cardUp()) {
        fprintf(stderr, "kz_capture_demo: bring-up failed (see the log)\n");
        return 1;
    }
    TCapObjt *cap = CreateCapture();
    if (!cap) {
        fprintf(stderr, "kz_capture_demo: no capture object\n");
        return 1;
    }
    EnableCapture(cap, 0);
    EnableCapture(cap, 3);
    int rc = 0;
    {
        photosim::Picture front(1920, 1080), rear(1280, 720, KZ_FORMAT_YUV422_INTERLEAVED);
        photosim::Producer producer({{&front, 0}, {&rear, 3}}, SendMF2Capture, cap, 33);
        const struct {
            int kind;
            const char *what;
        } requests[] = {{1, "front"}, {2, "rear"}, {3, "front and rear"}};
        int want = 0;
        uint32_t n = 0;
        for (const auto &r : requests) {
            // The pictures move between photos (no frame is held meanwhile).
            front.draw(n += 40);
            rear.draw(n);
            if (r.kind & 1)
                AddCaptureTask(cap, 0, 0);
            if (r.kind & 2)
                AddCaptureTask(cap, 3, 0);
            want += r.kind == 3 ? 2 : 1;
            if (!waitFor(want)) {
                fprintf(stderr, "kz_capture_demo: the %s photo was not taken (see the log)\n", r.what);
                rc = 1;
                break;
            }
            printf("photo of kind %d (%s) taken\n", r.kind, r.what);
        }
    }
    DestroyCapture(cap);
    MVF_Lock();
    for (int cam = 0; cam < 2; ++cam)
        for (int pos = 0; const char *p = MVF_GetFileNameByIdx(MVF_DB_TYPE_PHOTO, cam, pos); ++pos)
            printf("%s: %s%s\n", cam ? "rear " : "front", root.c_str(), p);
    MVF_UnLock();
    photosim::cardDown();
    UninitMFPool();
    photosim::sysDown();
    SetAppLogHook(nullptr, nullptr);
    CloseAppLog();
    printf("look at them with:\n  exiftool -G1 <photo>\n  djpeg -outfile /dev/null <photo>\n"
           "  exiftool -b -ThumbnailImage <photo> | djpeg | head -c 20\n"
           "  sqlite3 %s/mnt/sd/file.db 'SELECT camId, fileName, fileSize FROM filetable WHERE dbType=2'\n",
           root.c_str());
    return rc;
}
