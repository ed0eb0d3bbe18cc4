// kz_vin_demo OUT [--frames N] [--size WxH]: a pipe brought up on the
// simulated IMX415 (3840 x 2160 at 30 fps unless --size says otherwise) the
// way the recorder opens its front sensor (its sensor library loaded by name,
// the bus set after the registration, run mode 0: the NPU path, the AE and
// white-balance libraries registered and the part's standard IQ bin file of
// the size, loaded after the ISP opens), through video input; N NV12 frames
// of channel 0 (default 3) written to OUT one after the other. Runs under
// the root prefix KZ_ROOT, which gets the board's files the pipe reads: the
// IQ file (/tmp/kz_vin_demo.iq) and the NPU model files it names. View a
// frame with
//   KZ_ROOT=$(mktemp -d) kz_vin_demo OUT
//   ffmpeg -f rawvideo -pix_fmt nv12 -video_size 3840x2160 -i OUT -frames:v 1 f.png
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kz_3a.h"
#include "kz_interpreter_external.h"
#include "kz_iqbin_writer.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_root.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"
#include "kz_velarn_testing.h"

namespace {

int fail(const char *what, int32_t r) {
    fprintf(stderr, "kz_vin_demo: %s failed, ret=0x%x\n", what, static_cast<unsigned>(r));
    return 1;
}

// The sensor library by name, as the recorder loads it; beside the program's
// libraries when the run path does not find it.
void *loadSensor(const char *name) {
    if (void *h = dlopen(name, RTLD_NOW))
        return h;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    dir = dir.substr(0, dir.rfind('/'));
    return dlopen((dir + "/lib/" + name).c_str(), RTLD_NOW);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kz_vin_demo OUT [--frames N] [--size WxH]\n");
        return 2;
    }
    const char *out = argv[1];
    unsigned frames = 3, w = 3840, h = 2160;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--frames"))
            frames = static_cast<unsigned>(strtoul(argv[i + 1], nullptr, 10));
        else if (!strcmp(argv[i], "--size") && sscanf(argv[i + 1], "%ux%u", &w, &h) != 2)
            return 2;
    }
    if (w < 64 || h < 64 || w > 3840 || h > 2160 || w % 16 || h % 2 || frames == 0)
        return 2;
    // The IQ file and the model files it names go under the root: the
    // sensor library writes the noise-reduction model of the size there, the
    // writer the PFR model.
    const std::string root = kz_root();
    if (root.empty()) {
        fprintf(stderr, "kz_vin_demo: no root prefix (KZ_ROOT) for the board's IQ and model files\n");
        return 2;
    }
    const char *iq = "/tmp/kz_vin_demo.iq";
    kziqbin::StandardOptions opts;
    opts.width = w;
    opts.height = h;
    if ((mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir((root + "/tmp").c_str(), 0755) != 0 && errno != EEXIST) ||
        kz_iqbin_write_standard((root + iq).c_str(), "imx415", &opts) != 0)
        return fail("writing the standard IQ bin file", -1);
    KZ_SYS_Init();
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = static_cast<uint64_t>(w) * h * 2;
    plan.CommPool[0].u32BlkCnt = 10;
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0)
        return fail("KZ_POOL_Init", -1);

    void *lib = loadSensor("libsns_imx415.so");
    const KZ_SNS_OBJ_T *libObj = lib ? static_cast<const KZ_SNS_OBJ_T *>(dlsym(lib, "gSnsimx415Obj")) : nullptr;
    if (!libObj) {
        fprintf(stderr, "kz_vin_demo: libsns_imx415.so: %s\n", dlerror());
        return 1;
    }
    KZ_SNS_OBJ_T obj = *libObj;
    KZ_VIN_SNS_ATTR_T sns{w, h, 30, 1, 10, 0, 0, 0, 2};
    KZ_VIN_DEV_ATTR_T dev{};
    dev.bImgDataEnable = 1;
    dev.eSnsMode = 1;
    dev.ePixelFmt = 17;
    dev.tDevImgRgn = {0, 0, w, h};
    KZ_VIN_DEV_BIND_PIPE_T bind{};
    bind.nNum = 1;
    KZ_VIN_CHN_ATTR_T chn{};
    chn.tChnAttr[0] = {1, w, h, w, 1, 2, 0};
    KZ_VIN_PIPE_ATTR_T pipe{};
    pipe.nWidth = w;
    pipe.nHeight = h;
    pipe.ePxlFmt = 17;
    pipe.eSnsMode = 1;
    KZ_SNS_COMMBUS_T bus{};
    bus.I2cDev = 0;
    int32_t r;
    if ((r = KZ_VIN_Init()) != 0)
        return fail("KZ_VIN_Init", r);
    if ((r = KZ_VIN_Create(0)) != 0)
        return fail("KZ_VIN_Create", r);
    if ((r = KZ_VIN_RegisterSensor(0, &obj)) != 0)
        return fail("KZ_VIN_RegisterSensor", r);
    obj.pfn_sensor_set_bus_info(0, bus);
    if ((r = KZ_VIN_SetRunMode(0, 0)) != 0 || (r = KZ_VIN_SetSnsAttr(0, &sns)) != 0 ||
        (r = KZ_VIN_OpenSnsClk(0, 0, 37125000)) != 0 || (r = KZ_VIN_SetDevAttr(0, &dev)) != 0 ||
        (r = KZ_VIN_SetDevBindPipe(0, &bind)) != 0 || (r = KZ_VIN_SetChnAttr(0, &chn)) != 0 ||
        (r = KZ_VIN_SetPipeAttr(0, &pipe)) != 0)
        return fail("the attributes", r);
    if ((r = KZ_ISP_Open(0)) != 0)
        return fail("KZ_ISP_Open", r);
    KZ_ISP_ALG_LIB_FUNCS_T ae{KZ_ISP_ALG_AeInit, KZ_ISP_ALG_AeRun, KZ_ISP_ALG_AeDeInit};
    KZ_ISP_ALG_LIB_FUNCS_T awb{KZ_ISP_ALG_AwbInit, KZ_ISP_ALG_AwbRun, KZ_ISP_ALG_AwbDeInit};
    if ((r = KZ_ISP_ALG_AeRegisterSensor(0, &obj)) != 0 || (r = KZ_ISP_RegisterAeLibCallback(0, &ae)) != 0 ||
        (r = KZ_ISP_RegisterAwbLibCallback(0, &awb)) != 0)
        return fail("the AE and white-balance registration", r);
    if ((r = KZ_ISP_LoadBinParams(0, iq)) != 0 || (r = KZ_ISP_3A_LoadBinParams(0, iq)) != 0)
        return fail("loading the IQ bin file", r);
    // The started pipe runs its HDR-NR stage on the NPU: the NPU runtime
    // (undivided) is up around it, as the recorder's sensor start and the
    // tuning camera bring it up.
    KZ_NPU_SDK_EX_ATTR_T npu;
    memset(&npu, 0, sizeof npu);
    npu.eHardMode = KZ_NPU_VIRTUAL_DISABLE;
    if ((r = KZ_NPU_SDK_EX_Init_with_attr(&npu)) != 0)
        return fail("KZ_NPU_SDK_EX_Init_with_attr", r);
    if ((r = KZ_VIN_Start(0)) != 0 || (r = KZ_VIN_EnableDev(0)) != 0 || (r = KZ_VIN_StreamOn(0)) != 0)
        return fail("the start", r);

    FILE *f = fopen(out, "wb");
    if (!f)
        return fail("opening the output", -1);
    int rc = 0;
    // The first frames leave the back end before the first ISP steps have
    // programmed it (the gains of the reset registers, a flat picture): up to
    // 30 frames are taken and dropped until the picture shows the scene.
    for (unsigned n = 0, taken = 0; n < frames && rc == 0; ++taken) {
        r = KZ_ISP_Run(0);
        if (r == static_cast<int32_t>(KZ_ERR_VIN_TIMEOUT)) {
            rc = fail("KZ_ISP_Run", r);
            break;
        }
        KZ_VIDEO_FRAME_T fr{};
        // The frame comes as soon as the pipe has it; the bound is for a pipe
        // that gives none (on a loaded machine under the emulator a frame can
        // take over a second).
        if ((r = KZ_VIN_GetYuvFrame(0, 0, &fr, 10000)) != 0) {
            rc = fail("KZ_VIN_GetYuvFrame", r);
            break;
        }
        const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(fr.u64VirAddr[0]));
        const uint8_t *uv = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(fr.u64VirAddr[1]));
        // The number the simulated sensor drew into the picture, read back
        // (-1 when the picture does not show it).
        const long long drawn = static_cast<long long>(kz_velarn_read_counter(y, w, h, fr.u32PicStride[0]));
        if (n == 0 && drawn < 0 && taken < 30) {
            KZ_VIN_ReleaseYuvFrame(0, 0, &fr);
            continue;
        }
        for (unsigned row = 0; row < h; ++row)
            fwrite(y + static_cast<size_t>(row) * fr.u32PicStride[0], 1, w, f);
        for (unsigned row = 0; row < h / 2; ++row)
            fwrite(uv + static_cast<size_t>(row) * fr.u32PicStride[1], 1, w, f);
        printf("frame %u: %ux%u seq %llu pts %llu counter %lld\n", n, fr.u32Width, fr.u32Height,
               static_cast<unsigned long long>(fr.u64SeqNum), static_cast<unsigned long long>(fr.u64PTS), drawn);
        KZ_VIN_ReleaseYuvFrame(0, 0, &fr);
        ++n;
    }
    fclose(f);
    KZ_VIN_StreamOff(0);
    KZ_VIN_Stop(0);
    KZ_VIN_DisableDev(0);
    KZ_ISP_UnRegisterAwbLibCallback(0);
    KZ_ISP_UnRegisterAeLibCallback(0);
    KZ_ISP_ALG_AeUnRegisterSensor(0);
    KZ_ISP_Close(0);
    KZ_VIN_Destory(0);
    KZ_VIN_UnRegisterSensor(0);
    KZ_VIN_CloseSnsClk(0);
    KZ_NPU_SDK_EX_Deinit();
    KZ_VIN_Deinit();
    // The simulated device gives back the frames it still queues.
    kz_isp_sim_reset();
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return rc;
}
