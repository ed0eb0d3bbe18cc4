// Brings a front camera of sensor type T up on the simulated sensor, feeds
// its logical channels 0 and 2 into image-processing groups 0 (1920 x 1080)
// and 1 (960 x 540) as the front pipeline does, and runs until every used
// channel and both groups delivered N frames:
//   kz_camera_demo <type 0..7> [frames (30)] [--mode M] [--res IDX] [--dump DIR]
// Under KZ_ROOT when set, else under a fresh root in /tmp (removed at the
// end unless KZ_KEEP_ROOT is set), with the standard IQ file as
// iq/front.bin (naming the PFR model of the sensor's capture size). Prints
// the pool plan, the frames each logical channel and each group delivered,
// the video-input counts per channel and whether every frame got was
// released. Writes the last picture
// of group 1 as grp1.yuv (NV12, 960 x 540) into DIR, or into the current
// directory without --dump:
//   ffmpeg -f rawvideo -pix_fmt nv12 -s 960x540 -i grp1.yuv grp1.png
// --dump also writes the last picture of each used logical channel
// (cam<ch>.yuv, its size printed), into DIR whichever folder it is.
// Sensor types: 0 OS04A10, 1 IMX334, 2 GC4653, 3 OS08A20, 4 IMX415,
// 5 TP9950, 6 XS9950, 7 TP9951.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kz_camera.h"
#include "kz_camera_iq.h"
#include "kz_ivps.h"
#include "kz_ivpsinfo.h"
#include "kz_mediacfg.h"
#include "kz_mfsink.h"
#include "kz_root.h"
#include "kz_velarn_testing.h"

namespace {

struct Channel {
    std::atomic<uint64_t> frames{0};
    std::mutex mu;
    std::vector<uint8_t> last;
    uint32_t w = 0, h = 0;
};

Channel g_chn[CAMERA_SINK_MAX];
// The groups' outputs, by sink index.
Channel g_grp[2];
constexpr uint32_t kGrp0W = 1920, kGrp0H = 1080, kGrp1W = 960, kGrp1H = 540;

int onFrame(MediaFrame *mf, void *ctx)
{
    auto *c = static_cast<Channel *>(ctx);
    const KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
    {
        std::lock_guard<std::mutex> g(c->mu);
        const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
        const uint8_t *uv = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[1]));
        c->w = f.u32Width;
        c->h = f.u32Height;
        c->last.resize(static_cast<size_t>(f.u32Width) * f.u32Height * 3 / 2);
        for (uint32_t r = 0; r < f.u32Height; ++r)
            memcpy(&c->last[static_cast<size_t>(r) * f.u32Width], y + static_cast<size_t>(r) * f.u32PicStride[0],
                   f.u32Width);
        for (uint32_t r = 0; r < f.u32Height / 2; ++r)
            memcpy(&c->last[static_cast<size_t>(f.u32Width) * f.u32Height + static_cast<size_t>(r) * f.u32Width],
                   uv + static_cast<size_t>(r) * f.u32PicStride[1], f.u32Width);
    }
    ++c->frames;
    return 0;
}

// A group's frame: its planes are reached through a mapping of the frame's
// physical address, as the image-processing demo does.
int onGroupFrame(MediaFrame *mf, void *ctx)
{
    auto *c = static_cast<Channel *>(ctx);
    const KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
    const uint64_t chromaAt = f.u64PhyAddr[1] ? f.u64PhyAddr[1] - f.u64PhyAddr[0]
                                              : static_cast<uint64_t>(f.u32PicStride[0]) * f.u32Height;
    auto *p = static_cast<const uint8_t *>(KZ_SYS_Mmap(f.u64PhyAddr[0], f.u32FrameSize));
    if (p && chromaAt + static_cast<uint64_t>(f.u32PicStride[0]) * (f.u32Height / 2) <= f.u32FrameSize) {
        std::lock_guard<std::mutex> g(c->mu);
        c->w = f.u32Width;
        c->h = f.u32Height;
        c->last.resize(static_cast<size_t>(f.u32Width) * f.u32Height * 3 / 2);
        const size_t luma = static_cast<size_t>(f.u32Width) * f.u32Height;
        for (uint32_t r = 0; r < f.u32Height; ++r)
            memcpy(&c->last[static_cast<size_t>(r) * f.u32Width], p + static_cast<size_t>(r) * f.u32PicStride[0],
                   f.u32Width);
        for (uint32_t r = 0; r < f.u32Height / 2; ++r)
            memcpy(&c->last[luma + static_cast<size_t>(r) * f.u32Width],
                   p + chromaAt + static_cast<size_t>(r) * f.u32PicStride[0], f.u32Width);
    }
    if (p)
        KZ_SYS_Munmap(const_cast<uint8_t *>(p), f.u32FrameSize);
    ++c->frames;
    return 0;
}

bool writeFile(const std::string &path, const std::string &text)
{
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        mkdir(path.substr(0, p).c_str(), 0755);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

void printPlan(const char *what, const KZ_POOL_FLOORPLAN_T &plan, int n)
{
    printf("%s (%d entries):\n", what, n);
    for (int i = 0; i < n; ++i)
        printf("  [%d] block %10" PRIu64 " bytes x %u\n", i, plan.CommPool[i].u64BlkSize, plan.CommPool[i].u32BlkCnt);
}

int usage()
{
    fprintf(stderr, "usage: kz_camera_demo <sensor type 0..7> [frames] [--mode M] [--res IDX] [--dump DIR]\n"
                    "  sensor types: 0 OS04A10, 1 IMX334, 2 GC4653, 3 OS08A20, 4 IMX415, 5 TP9950, 6 XS9950, "
                    "7 TP9951\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    int type = atoi(argv[1]);
    uint64_t frames = 30;
    int mode = 1, res = 0;
    std::string dump;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mode" && i + 1 < argc)
            mode = atoi(argv[++i]);
        else if (a == "--res" && i + 1 < argc)
            res = atoi(argv[++i]);
        else if (a == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (a[0] != '-')
            frames = strtoull(a.c_str(), nullptr, 10);
        else
            return usage();
    }
    char startDir[4096];
    if (!getcwd(startDir, sizeof startDir)) {
        perror("getcwd");
        return 1;
    }
    // --dump DIR writes the channels' pictures too, whichever folder DIR is
    // (the current one included).
    const bool dumpChannels = !dump.empty();
    if (dump.empty())
        dump = startDir;
    else if (dump[0] != '/')
        dump = std::string(startDir) + "/" + dump;
    std::string made;
    if (!getenv("KZ_ROOT") || !*getenv("KZ_ROOT")) {
        char tmpl[] = "/tmp/kzcam.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            return 1;
        }
        made = tmpl;
        setenv("KZ_ROOT", tmpl, 1);
        kz_root_reload();
    }
    std::string root = kz_root();
    printf("root %s, sensor type %d, mode %d, resolution index %d, %" PRIu64 " frames\n", root.c_str(), type, mode,
           res, frames);
    char cfg[1024];
    snprintf(cfg, sizeof cfg,
             "{\"modules\": [{\"type\": \"camera\", \"instance\": [{\"id\": 0, \"cam_type\": 1, \"sns_enable\": 1, "
             "\"sns_type\": %d, \"sns_mode\": %d, \"frame_rate\": 30, \"bin_file\": \"iq/front.bin\"}]}, "
             "{\"type\": \"common\", \"rltm\": {\"nRltmEn\": 1, \"nAutoMode\": 0, \"nAlgMode\": 1, \"nResetCnt\": 20}}]}",
             type, mode);
    if (!writeFile(root + "/opt/dashcam/config/imx415_config.json", cfg) ||
        (mkdir((root + "/opt/dashcam/iq").c_str(), 0755) != 0 && errno != EEXIST) ||
        chdir((root + "/opt/dashcam").c_str()) != 0) {
        fprintf(stderr, "cannot write the configuration under %s\n", root.c_str());
        return 1;
    }
    int rc = 1;
    // What the media module brings up before any camera: the system library,
    // video input, the MIPI receiver and image processing, and the
    // media-frame pool.
    if (KZ_SYS_Init() != 0 || KZ_VIN_Init() != 0 || KZ_MIPI_RX_Init() != 0 || KZ_IVPS_Init() != 0 || !InitMFPool() ||
        !InitConfig() || !LoadConfig()) {
        fprintf(stderr, "bring-up of the platform failed\n");
        return 1;
    }
    // The camera's IQ file, with the PFR model of its capture size.
    if (WriteCameraIqFile((root + "/opt/dashcam/iq/front.bin").c_str(), 0) != 0) {
        fprintf(stderr, "cannot write the IQ file under %s\n", root.c_str());
        return 1;
    }
    GetMediaCfg()->uResIdx = static_cast<uint32_t>(res);
    TCamera *cam = CreateCamera();
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    CameraInitReq req;
    memset(&req, 0, sizeof req);
    req.pPlan = &plan;
    if (!cam || !InitCamera(cam, &req)) {
        printf("sensor type %d refused: no camera\n", type);
        if (cam)
            DestroyCamera(cam);
        rc = 3;
    } else {
        printPlan("pool plan of the sensor", plan, req.nPoolCnt);
        // The front pipeline's own pools: the groups' outputs.
        KZ_POOL_FLOORPLAN_T used = plan;
        uint8_t cnt = req.nPoolCnt;
        for (uint64_t size : {uint64_t(kGrp0W) * kGrp0H * 3 / 2, uint64_t(kGrp1W) * kGrp1H * 3 / 2}) {
            KZ_POOL_CONFIG_T e;
            memset(&e, 0, sizeof e);
            e.u64MetaSize = 4096;
            e.u64BlkSize = size;
            e.u32BlkCnt = 6;
            strcpy(e.szPartitionName, "anonymous");
            cnt = AddPool2Plan(&used, cnt, &e);
        }
        if (!BuffPoolInit(&used, cnt))
            printf("pools could not be configured\n");
        else
            printPlan("pools configured", used, [&] {
                int n = 0;
                while (n < KZ_MAX_COMM_POOLS && used.CommPool[n].u64BlkSize)
                    ++n;
                return n;
            }());
        IVPSGroupCfg gc[2];
        memset(gc, 0, sizeof gc);
        const uint32_t size[2][2] = {{kGrp0W, kGrp0H}, {kGrp1W, kGrp1H}};
        for (int g = 0; g < 2; ++g) {
            gc[g].nGrpId = g;
            gc[g].nEngine = KZ_IVPS_ENGINE_TDP;
            gc[g].nWidth = size[g][0];
            gc[g].nHeight = size[g][1];
            gc[g].nSrcFrmRate = gc[g].nDstFrmRate = 30;
            gc[g].nPicFmt = 1;
            gc[g].bOSD = 1;
            gc[g].stDewrap.nDewrapType = -1;
            gc[g].nSinkIdx = g;
            gc[g].nStream = g;
            gc[g].nFrmType = MF_TYPE_IVPS;
        }
        for (int i = 0; i < CAMERA_SINK_MAX; ++i)
            AddCameraSink(cam, i, onFrame, &g_chn[i]);
        TIVPSInfo *ivps = OpenCamera(cam) ? CreateIVPS(gc, 2) : nullptr;
        if (ivps) {
            AddCameraSink(cam, 0, SendMF2IVPS, ivps);
            AddCameraSink(cam, 2, SendMF2IVPS, ivps);
            AddIVPSSink(ivps, 0, onGroupFrame, &g_grp[0]);
            AddIVPSSink(ivps, 1, onGroupFrame, &g_grp[1]);
        }
        if (!ivps || !StartIVPS(ivps) || !StartCamera(cam)) {
            printf("camera or groups did not start\n");
        } else {
            bool done = false;
            uint64_t deadline = kz_clock_ms() + 300000 + frames * 1000;
            while (!done && kz_clock_ms() < deadline) {
                done = true;
                for (int v = 0; v < KZ_VIN_MAX_CHN; ++v) {
                    int l = GetSnsChnMap(v);
                    if (l >= 0 && g_chn[l].frames < frames)
                        done = false;
                }
                for (const Channel &g : g_grp)
                    if (g.frames < frames)
                        done = false;
                if (!done)
                    usleep(10000);
            }
            StopCamera(cam);
            StopIVPS(ivps);
            rc = done ? 0 : 1;
            if (!done)
                printf("not every channel and group delivered %" PRIu64 " frames\n", frames);
        }
        printf("%-8s %-10s %10s\n", "logical", "vin chn", "delivered");
        for (int v = 0; v < KZ_VIN_MAX_CHN; ++v) {
            int l = GetSnsChnMap(v);
            if (l < 0)
                continue;
            printf("%-8d %-10d %10" PRIu64 "\n", l, v, g_chn[l].frames.load());
            if (dumpChannels) {
                std::lock_guard<std::mutex> g(g_chn[l].mu);
                std::string path = dump + "/cam" + std::to_string(l) + ".yuv";
                FILE *f = fopen(path.c_str(), "wb");
                if (f) {
                    fwrite(g_chn[l].last.data(), 1, g_chn[l].last.size(), f);
                    fclose(f);
                    printf("wrote %s (%ux%u NV12)\n", path.c_str(), g_chn[l].w, g_chn[l].h);
                }
            }
        }
        printf("%-8s %-10s %10s\n", "group", "size", "delivered");
        for (int g = 0; g < 2; ++g) {
            char sz[32];
            snprintf(sz, sizeof sz, "%ux%u", size[g][0], size[g][1]);
            printf("%-8d %-10s %10" PRIu64 "\n", g, sz, g_grp[g].frames.load());
        }
        {
            std::lock_guard<std::mutex> g(g_grp[1].mu);
            std::string path = dump + "/grp1.yuv";
            FILE *f = g_grp[1].last.empty() ? nullptr : fopen(path.c_str(), "wb");
            if (f) {
                fwrite(g_grp[1].last.data(), 1, g_grp[1].last.size(), f);
                fclose(f);
                printf("wrote %s (%ux%u NV12): ffmpeg -f rawvideo -pix_fmt nv12 -s %ux%u -i grp1.yuv grp1.png\n",
                       path.c_str(), g_grp[1].w, g_grp[1].h, g_grp[1].w, g_grp[1].h);
            } else {
                printf("no picture of group 1 written\n");
                rc = 1;
            }
        }
        if (ivps)
            DestroyIVPS(ivps);
        DestroyCamera(cam);
        bool balanced = true;
        printf("%-8s %10s %10s %10s %10s %10s\n", "vin chn", "produced", "gets", "releases", "no block", "queue full");
        for (uint8_t v = 0; v < KZ_VIN_MAX_CHN; ++v) {
            KZ_VIN_CHN_COUNTS_T c;
            kz_velarn_counts(0, v, &c);
            printf("%-8u %10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %10" PRIu64 "\n", v, c.u64Produced,
                   c.u64Gets, c.u64Releases, c.u64NoBlock, c.u64QueueFull);
            if (c.u64Gets != c.u64Releases || c.u32Out) {
                printf("vin chn %u: %u frames still out\n", v, c.u32Out);
                balanced = false;
            }
        }
        KZ_SYS_USAGE_T use;
        KZ_SYS_GetUsage(&use);
        if (GetMFOutstanding() != 0 || use.u32PoolBlocks != 0) {
            printf("media frames outstanding %d, pool blocks in use %u\n", int(GetMFOutstanding()),
                   unsigned(use.u32PoolBlocks));
            balanced = false;
            // Whether something still gives its block back after the
            // camera's destruction returned, and the pools' free blocks.
            usleep(1000000);
            KZ_SYS_GetUsage(&use);
            printf("a second later: pool blocks in use %u; free blocks by pool:", unsigned(use.u32PoolBlocks));
            for (KZ_POOL pool = 0; pool < 16; ++pool)
                printf(" %d:%u", int(pool), unsigned(KZ_POOL_GetFreeBlockCount(pool)));
            printf("\n");
        }
        printf(balanced ? "gets == releases\n" : "gets != releases\n");
        if (!balanced)
            rc = 1;
        BuffPoolExit();
    }
    UninitMFPool();
    KZ_IVPS_Deinit();
    KZ_MIPI_RX_DeInit();
    KZ_VIN_Deinit();
    KZ_SYS_Deinit();
    if (!made.empty() && !getenv("KZ_KEEP_ROOT")) {
        std::string cmd = "rm -rf '" + made + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", made.c_str());
    }
    return rc;
}
