// iq_tuner: brings up the cameras of an entry ini file, serves the tuning
// tool over the tuning network and takes everything down at an interrupt.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_camera.h"
#include "kz_interpreter_external.h"
#include "kz_mipi.h"
#include "kz_nt.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_tuning_params.h"
#include "kz_venc.h"
#include "tuner_venc.h"

// Set by the interrupt handler and polled by main's waiting loop; a nonzero value starts the
// shutdown.
std::atomic<int32_t> gLoopExit{0};
// The process's objects, alive until it ends.
void *g_keep[8];
// An atomic that used a lock could deadlock if the signal arrived while the interrupted code held
// it.
static_assert(std::atomic<int32_t>::is_always_lock_free, "the interrupt flag must be lock-free");

// fmt must be a string literal, because it is joined to the prefix at compile time.
#define P(fmt, ...) printf("[%s]-%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// One less than the 256-byte entry buffer, which leaves room for the terminating zero.
constexpr size_t kPathMax = 255;

// Writes the decimal digits of v into buf (signal-safe); returns the length.
size_t digits(char *buf, int v)
{
    // A 32-bit magnitude has at most 10 digits; the sign goes straight into buf.
    char tmp[12];
    size_t n = 0;
    // Negating as unsigned also works for INT_MIN, whose magnitude does not fit in an int.
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    // The body runs at least once, so 0 gives "0". Digits come out lowest first and are reversed
    // below: -42 fills tmp with "24" and buf with "-42".
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    size_t len = 0;
    if (v < 0)
        buf[len++] = '-';
    while (n)
        buf[len++] = tmp[--n];
    return len;
}

// Ends the process at once: no object is destroyed while a run thread may
// still use it.
[[noreturn]] void fail()
{
    // _exit does not flush stdio, so without this the message explaining the failure could be
    // lost.
    fflush(stdout);
    _exit(255);
}

// dir + name under the root; a joined path beyond a path buffer is reported.
bool joined(const std::string &dir, const std::string &name, std::string &out)
{
    // No separator is added, so dir has to end in a slash: "/opt/etc" and "a.ini" would give
    // "/opt/etca.ini".
    const std::string j = dir + name;
    // The limit applies to the joined path before kz::path maps it. On failure out is left
    // unchanged.
    if (j.size() > kPathMax) {
        printf("[%s]-%d: path too long (%zu characters): %.40s...\n", "main", __LINE__, j.size(), j.c_str());
        return false;
    }
    out = kz::path(j);
    return true;
}

} // namespace

// Runs in signal context, where printf is not allowed, so the line is put together by hand and
// sent with write. The shutdown itself is left to main.
extern "C" void __sigint(int sig)
{
    // The longest line is 11 + 11 + 15 + 11 + 1 = 49 characters: two fixed texts, two numbers of
    // up to 11 characters and the newline. Lengthening a text must keep the sum within 64.
    char line[64];
    static const char head[] = "[__sigint]-";
    size_t n = 0;
    memcpy(line + n, head, sizeof head - 1);
    n += sizeof head - 1;
    n += digits(line + n, __LINE__);
    static const char mid[] = ": Catch signal ";
    memcpy(line + n, mid, sizeof mid - 1);
    n += sizeof mid - 1;
    n += digits(line + n, sig);
    line[n++] = '\n';
    ssize_t w = write(STDOUT_FILENO, line, n);
    (void)w;
    gLoopExit.store(1);
}

static void PrintHelp()
{
    static const char *const lines[] = {
        "command:",
        "\t-m: mode:",
        "\t\t0: dump raw",
        "\t\t1: ife->npu->itp",
        "\t\t2: ife->itp",
        "\t-r: load raw data mode enable",
        "\t\t0: disable ",
        "\t\t1: enable",
        "\t-d: dump continues raw frame num. must be equel to tools raw count.",
        "\t-h: help.\n",
        "\tfor example:",
        "\t\tiq_tuner -p /opt/etc/xxx_entry.ini\n",
        "\tSingle OS04A10 SDR dump continues raw:.",
        "\t\tiq_tuner -p /opt/etc/os04a10_single_sdr_entry.ini -d50",
        "\tDouble OS04A10 HDR dump continues raw:.",
        "\t\tiq_tuner -p /opt/etc/os04a10_double_hdr_entry.ini -d50\n",
        "\tSingle OS04A10 HDR load raw:.",
        "\t\tiq_tuner -p /opt/etc/os04a10_single_hdr_entry.ini -r1",
        "\tDouble OS04A10 SDR load raw:.",
        "\t\tiq_tuner -p /opt/etc/os04a10_double_sdr_entry.ini -r1\n",
        "\tSingle OS04A10 SDR non-npu run:.",
        "\t\tiq_tuner -p /opt/etc/os04a10_single_sdr_entry.ini -m2",
        "\tDouble OS04A10 HDR non-npu run:.",
        "\t\tiq_tuner -p /opt/etc/os04a10_double_hdr_entry.ini -m2",
    };
    for (const char *l : lines)
        printf("[%s]-%d: %s\n", "PrintHelp", __LINE__, l);
}

int main(int argc, char **argv)
{
    // Line by line, so that the interrupt handler's line keeps its place.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    P("tuning server. Build at %s %s\n", __DATE__, __TIME__);
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, __sigint);

    char entry[256] = "iq_tuner.ini";
    uint8_t runMode = 1;
    int32_t loadRaw = 0, dumpFrames = 0;
    // The default entry file is used only when some other option is given; a bare call just prints
    // the help.
    if (argc == 1) {
        PrintHelp();
        fflush(stdout);
        return 0;
    }
    // The last option decides: "-h -m2" runs, while "-m2 -h" prints the help. Letters that getopt
    // accepts but the switch does not handle ask for the help as well.
    bool help = false;
    int opt;
    while ((opt = getopt(argc, argv, "p:s:S:n:m:e:E:r:t:d:f:h")) != -1) {
        switch (opt) {
        case 'p':
            // A longer path than the buffer holds is not acted on.
            if (strlen(optarg) > kPathMax) {
                help = true;
                break;
            }
            snprintf(entry, sizeof entry, "%s", optarg);
            help = false;
            break;
        case 'm':
            runMode = static_cast<uint8_t>(strtol(optarg, nullptr, 10));
            help = false;
            break;
        case 'r':
            loadRaw = static_cast<int32_t>(strtol(optarg, nullptr, 10));
            help = false;
            break;
        case 'd':
            dumpFrames = static_cast<int32_t>(strtol(optarg, nullptr, 10));
            help = false;
            break;
        default:
            help = true;
            break;
        }
    }
    if (help) {
        PrintHelp();
        fflush(stdout);
        return 0;
    }
    P("Load raw flag:\t%d\n", loadRaw);
    P("dump_frame:\t%d\n", dumpFrames);

    // Alive for the life of the process; never destroyed one by one.
    TuningParams *entrySet = new TuningParams;
    TuningParams *snsSet = new TuningParams[KZ_TUNING_MAX_SNS];
    TuningParams *lensSet = new TuningParams[KZ_TUNING_MAX_SNS];
    TuningParams *extSet = new TuningParams[KZ_TUNING_MAX_SNS];
    KzCamera *cams = new KzCamera[KZ_TUNING_MAX_SNS];
    KZ_CAMERA_TUNING_PARAM *camParam = new KZ_CAMERA_TUNING_PARAM;
    CommPoolTable *poolTable = new CommPoolTable;
    KZ_POOL_FLOORPLAN_T *plan = new KZ_POOL_FLOORPLAN_T;
    g_keep[0] = entrySet; g_keep[1] = snsSet; g_keep[2] = lensSet; g_keep[3] = extSet;
    g_keep[4] = cams; g_keep[5] = camParam; g_keep[6] = poolTable; g_keep[7] = plan;

    if (entrySet->LoadCfg(kz::path(entry)) != 0) {
        const int line = __LINE__;
        printf("[%s]-%d: line:%d, xxx_entry.ini parse failed.\n", "main", line, line);
        P("for example: iq_tuner -p /opt/bin/xxx_entry.ini\n");
        fail();
    }
    const KZ_TUNING_PARAM &tp = entrySet->tTuningParam;
    P("Tuning server are working in mode %d\n", tp.nCasMode);
    // Overrides the -m option, so it has to come before the NPU test, the pool sizing and the
    // camera parameters, which all read runMode.
    if (tp.nCasMode == 1)
        runMode = 1;
    int32_t ret;
    // Mode 2 runs without the NPU and leaves it uninitialised.
    if (runMode != 2) {
        KZ_NPU_SDK_EX_ATTR_T npu;
        memset(&npu, 0, sizeof npu);
        npu.eHardMode = static_cast<KZ_NPU_SDK_EX_HARD_MODE_T>(tp.nNpuMode);
        if ((ret = KZ_NPU_SDK_EX_Init_with_attr(&npu))) {
            printf("KZ_NPU_SDK_EX_Init_with_attr failed, ret=0x%x.\n", ret);
            fail();
        }
    }
    if ((ret = KZ_SYS_Init())) {
        P("KZ_SYS_Init failed, ret=0x%x.\n", ret);
        fail();
    }
    const int cams_n = entrySet->nSnsNum;
    // This pass only reads the files and gathers pool needs from all cameras; no camera is opened
    // yet. The arrays have KZ_TUNING_MAX_SNS elements, so nSnsNum must not exceed that.
    for (int i = 0; i < cams_n; ++i) {
        const KZ_ISP_PARAM &isp = entrySet->tIspParam[i];
        std::string path;
        // The file is loaded only if the path could be joined; either failure ends the process.
        if (!joined(tp.sns_ini_path, isp.sensorIniFileName, path) || snsSet[i].LoadSnsIni(path) != 0) {
            P("m_IniSensorPrams parse failed.\n");
            fail();
        }
        snsSet[i].CommPoolRange(poolTable, dumpFrames, runMode, isp);
        if (!joined(tp.ext_ipt_ini_path, isp.extIptIniFileName, path) || extSet[i].LoadExtIptIni(path) != 0) {
            P("m_IniExtIptPrams parse failed.\n");
            fail();
        }
        extSet[i].CommPoolRange(poolTable, dumpFrames, runMode, isp);
        // The names are references into entrySet, which outlives the table.
        const struct {
            const std::string &name;
            const char *kind;
        } lenses[] = {{isp.lensIrisIniFileName, "LENS_IRIS"},
                      {isp.lensDcIrisIniFileName, "LENS_DCIRIS"},
                      {isp.lensAfIniFileName, "LENS_AF"}};
        for (const auto &l : lenses) {
            // Lens files are optional, and an empty name means there is none of that kind. All
            // that are named load into the same lensSet[i], in table order.
            if (l.name.empty())
                continue;
            if (!joined(tp.lens_ini_path, l.name, path) || lensSet[i].LoadLensIni(path, l.kind) != 0) {
                P("%s parse error.\n", (tp.lens_ini_path + l.name).c_str());
                fail();
            }
        }
    }
    // Has to wait until the loop above has added the needs of the last camera.
    if ((ret = TuningParams::CommPoolInit(poolTable, plan))) {
        printf("SampleCommPoolInit failed, ret=0x%x.\n", ret);
        fail();
    }
    if ((ret = KZ_VIN_Init())) {
        P("KZ_VIN_Init failed, ret=0x%x.\n", ret);
        fail();
    }
    if ((ret = KZ_MIPI_RX_Init())) {
        P("KZ_MIPI_RX_Init failed, ret=0x%x.\n", ret);
        fail();
    }
    for (int i = 0; i < cams_n; ++i) {
        const KZ_ISP_PARAM &isp = entrySet->tIspParam[i];
        // One record serves all cameras in turn, so a field set for only some of them would carry
        // over to the next.
        KZ_CAMERA_TUNING_PARAM &c = *camParam;
        c.nPipeId = static_cast<uint8_t>(isp.nPipeId);
        c.nDevId = static_cast<uint8_t>(isp.nDevId);
        c.nRxDev = isp.nRxDev;
        c.nBusType = isp.nBusType;
        c.nDevNode = isp.nDevNode;
        c.nMode = runMode;
        c.eSnsMode = static_cast<int32_t>(snsSet[i].tSnsAttr.eSnsMode);
        // The whole set is copied first and single fields are replaced after it. Moving this below
        // them would undo the paths, the PHY selection and the clock settings; the lens copy
        // follows the same rule.
        c.tSnsParam = snsSet[i];
        c.tSnsParam.tTuningParam.sns_drv_path = tp.sns_drv_path;
        c.tSnsParam.szTuningBinFile = tp.tuning_bin_path + isp.sensorTuningBinName;
        c.tSnsParam.tMipiAttr.ePhySel = static_cast<uint32_t>(isp.ePhySel);
        c.tSnsParam.tSnsClkAttr.nSnsClkIdx = isp.nSnsClkIdx;
        c.tSnsParam.tSnsClkAttr.eSnsClkRate = isp.eSnsClkRate;
        c.tLensParam = lensSet[i];
        c.tLensParam.tTuningParam.lens_drv_path = tp.lens_drv_path;
        c.tExtIptParam = extSet[i];
        c.bLoadRaw = loadRaw;
        c.nDumpFrameNum = dumpFrames;
        cams[i].init(c);
        cams[i].open();
    }
    // A separate pass, so that all cameras have been opened before the first link is made.
    for (int i = 0; i < cams_n; ++i) {
        const KZ_ISP_PARAM &isp = entrySet->tIspParam[i];
        // bIvpsEnable decides how the link is made, so the shutdown passes the same flag to
        // VIN_UnLink_VENC.
        VIN_Link_VENC(static_cast<uint8_t>(isp.nPipeId), isp.bIvpsEnable);
        if (isp.bIvpsEnable)
            cams[i].start_ivps();
        KZ_VENC_MOD_PARAM_T mod;
        memset(&mod, 0, sizeof mod);
        mod.u32VencType = 1;
        KZ_VENC_Init(&mod);
        cams[i].start_venc();
    }
    KZ_NT_CtrlInitMode(tp.nCasMode);
    if ((ret = KZ_NT_CtrlInit(tp.nNtCtrlPort))) {
        P("KZ_NT_CtrlInit failed, ret=0x%x.\n", ret);
        fail();
    }
    if ((ret = KZ_NT_StreamInit(tp.nNtStreamPort))) {
        P("KZ_NT_StreamInit failed, ret=0x%x.\n", ret);
        fail();
    }
    for (int i = 0; i < cams_n; ++i)
        KZ_NT_SetStreamSource(entrySet->tIspParam[i].nPipeId);
    fflush(stdout);

    // An interrupt is noticed within about half a second, the length of one sleep.
    while (gLoopExit.load() == 0)
        usleep(500 * 1000);

    // Consumers stop before their source: processing and encoding end and are unlinked for all
    // cameras before the first camera is closed.
    for (int i = 0; i < cams_n; ++i) {
        const KZ_ISP_PARAM &isp = entrySet->tIspParam[i];
        if (isp.bIvpsEnable)
            cams[i].stop_ivps();
        cams[i].stop_venc();
        VIN_UnLink_VENC(static_cast<uint8_t>(isp.nPipeId), isp.bIvpsEnable);
    }
    for (int i = 0; i < cams_n; ++i)
        cams[i].close();
    // The receiver and input modules go down only after the cameras using them are closed. A
    // failure from here on ends the process with status 255 and skips the remaining steps.
    KZ_MIPI_RX_DeInit();
    if ((ret = KZ_VIN_Deinit())) {
        P("KZ_VIN_DeInit failed, ret=0x%x.\n", ret);
        fail();
    }
    KZ_NT_CtrlDeInit();
    KZ_NT_StreamDeInit();
    KZ_VENC_Deinit();
    // The pools are released after the encoder has shut down, and the system layer goes last,
    // mirroring the start.
    if ((ret = KZ_POOL_Exit())) {
        printf("KZ_POOL_Exit failed, ret=0x%x.\n", ret);
        fail();
    }
    KZ_SYS_Deinit();
    fflush(stdout);
    // exit runs the destructors of static objects, but the heap objects in g_keep are left as they
    // are.
    exit(0);
}
