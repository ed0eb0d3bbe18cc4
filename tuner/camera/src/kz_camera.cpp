// Bring-up and take-down of one camera pipeline.
#include "kz_camera.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common_isp.h"
#include "kz_3a.h"
#include "kz_interpreter_external.h"
#include "kz_mipi.h"
#include "kz_root.h"
#include "tuner_ivps.h"
#include "tuner_venc.h"

// A camera is brought up in one long fixed sequence: the pipe is created, sensor and lens drivers
// are loaded and registered, device, receiver and channel attributes are set, the ISP gets its 3A
// algorithms, and then pipe, device and sensor stream are started. init must come first, since it
// copies the parameters the other methods read. A thread started at the end of open keeps calling
// KZ_ISP_Run until close ends it and takes the pipe down. Driver handles sit in tables indexed by
// pipe, so two live cameras must not share a pipe number.
void *pSnsLib[KZ_CAMERA_MAX_PIPE];
void *pLensIrisLib[KZ_CAMERA_MAX_PIPE];
void *pLensAfLib[KZ_CAMERA_MAX_PIPE];
void *pLensDcIrisLib[KZ_CAMERA_MAX_PIPE];

namespace {

constexpr size_t kPathMax = 255; // a path buffer of 256 bytes

// dir + name under the root; false (reported) when it would not fit a path
// buffer.
bool joinPath(const char *func, int line, const std::string &dir, const std::string &name, std::string &out)
{
    const std::string joined = dir + name;
    // The limit applies to the joined text before kz::path works on it: 255 characters pass, 256
    // are refused, and out is then left unchanged.
    if (joined.size() > kPathMax) {
        printf("[%s]-%d: path too long (%zu characters): %.40s...\n", func, line, joined.size(), joined.c_str());
        return false;
    }
    out = kz::path(joined);
    return true;
}

// dlerror returns null when no error is pending, and null must not reach a %s. Reading the error
// also clears it, so it can be printed only once.
const char *dlerr()
{
    const char *e = dlerror();
    return e ? e : "unknown";
}

// A symbol of the library, or of the process when the library is none.
void *lookup(void *lib, const std::string &name)
{
    // An old error is dropped first, so that a message printed after a failed dlsym belongs to
    // this lookup.
    dlerror();
    return dlsym(lib ? lib : RTLD_DEFAULT, name.c_str());
}

// Lens library `name` of the lens folder `dir` opened into `handle`; false
// (reported with the lens kind `kind`) when it cannot be.
bool openLensLib(const std::string &dir, const std::string &name, const char *kind, void *&handle)
{
    std::string lp;
    if (!joinPath("open", __LINE__, dir, name, lp))
        return false;
    // With lazy binding, a function the driver lacks shows up at its first call and not here.
    handle = dlopen(lp.c_str(), RTLD_LAZY);
    if (!handle) {
        printf("[%s]-%d: Lens %s lib dlopen failed:%s\n.", "open", __LINE__, kind, dlerr());
        return false;
    }
    return true;
}

// Lens object `name` of an opened lens library, or null (reported with the
// object's kind `kind`).
template <typename T> const T *lensObj(void *lib, const std::string &name, const char *kind)
{
    // dlsym gives the address of the object itself and the cast is unchecked, so the configured
    // name must belong to a T.
    const T *o = static_cast<const T *>(lookup(lib, name));
    if (!o)
        printf("[%s]-%d: Lens %s obj dlsym failed:%s\n", "open", __LINE__, kind, dlerr());
    return o;
}

// A driver library of the tables closed and its entry cleared.
void closeLib(void *&handle)
{
    if (handle)
        dlclose(handle);
    handle = nullptr;
}

} // namespace

// Destruction does not stop a running pipe; close has to be called first to join the thread and
// let go of the libraries and the NPU runtime.
KzCamera::~KzCamera() = default;

// Call this before open or after close: it resets the thread pointer, and a running thread could
// then no longer be joined.
int32_t KzCamera::init(KZ_CAMERA_TUNING_PARAM p)
{
    m_nPipeId = p.nPipeId;
    m_nMode = p.nMode;
    m_nDevId = p.nDevId;
    m_nRxDev = p.nRxDev;
    m_nBusType = p.nBusType;
    m_nDevNode = p.nDevNode;
    m_tSnsParam = p.tSnsParam;
    m_tLensParam = p.tLensParam;
    m_tExtIptParam = p.tExtIptParam;
    m_bLoadRaw = p.bLoadRaw;
    m_pIspThread = nullptr;
    // Work mode 1 selects the path without a sensor; other values take the sensor path. open,
    // close and the encoder methods choose their calls by this flag.
    m_bSnsDriven = m_tSnsParam.tDevAttr.eDevWorkMode == 1 ? 0 : 1;
    return 0;
}

#define P(fmt, ...) printf("[%s]-%d: " fmt, "open", __LINE__, ##__VA_ARGS__)

// Returns 0 once the pipe runs, or -1 at the first required step that fails. Loading the tuning
// file is optional: a failure is reported and the bring-up goes on.
int32_t KzCamera::open()
{
    const uint8_t pipe = m_nPipeId;
    const bool sns = m_bSnsDriven != 0;
    TuningParams &s = m_tSnsParam;
    int32_t ret;
    const KZ_SNS_OBJ_T *snsObj = nullptr;
    const LensIrisObj *iris = nullptr, *dcIris = nullptr;
    const LensAfObj *zoom = nullptr, *focus = nullptr;

    if ((ret = KZ_VIN_Create(pipe))) {
        P("KZ_VIN_Create failed, ret=0x%x.\n", ret);
        return -1;
    }
    if (sns) {
        std::string path;
        if (!joinPath("open", __LINE__, s.tTuningParam.sns_drv_path, s.nSensorLibName, path))
            return -1;
        // A failed load is only reported here, because the lookup below then searches the whole
        // process and can still find a sensor object linked into the program.
        pSnsLib[pipe] = dlopen(path.c_str(), RTLD_LAZY);
        if (!pSnsLib[pipe])
            P("Sensor Driver %s dlopen failed:%s\n.", path.c_str(), dlerr());
        snsObj = static_cast<const KZ_SNS_OBJ_T *>(lookup(pSnsLib[pipe], s.nSensorObjName));
        if (!snsObj)
            P("Sensor symbols %s dlsym failed:%s\n", s.nSensorObjName.c_str(), dlerr());
        if ((ret = COMMON_ISP_RegisterSns(pipe, m_nDevId, m_nBusType, m_nDevNode, snsObj))) {
            P("COMMON_ISP_RegisterSns failed, ret=0x%x.\n", ret);
            return -1;
        }
        TuningParams &l = m_tLensParam;
        const std::string &dir = l.tTuningParam.lens_drv_path;
        // An empty library name means no such lens: its pointers stay null and the later 3A
        // registration skips them.
        if (!l.nLensIrisLibName.empty()) {
            // The iris library supplies two objects, the iris for AE and the zoom for AF. The
            // chain stops at the first failure, so nothing is looked up in a library that did not
            // open.
            if (!openLensLib(dir, l.nLensIrisLibName, "Iris", pLensIrisLib[pipe]) ||
                !(iris = lensObj<LensIrisObj>(pLensIrisLib[pipe], l.nLensIrisObjName, "Iris")) ||
                !(zoom = lensObj<LensAfObj>(pLensIrisLib[pipe], l.nLensAfZoomObjName, "AfZoom")))
                return -1;
        }
        if (!l.nLensAfLibName.empty()) {
            if (!openLensLib(dir, l.nLensAfLibName, "Af", pLensAfLib[pipe]) ||
                !(focus = lensObj<LensAfObj>(pLensAfLib[pipe], l.nLensAfFocusObjName, "AfFocus")))
                return -1;
        }
        if (!l.nLensDcIrisLibName.empty()) {
            if (!openLensLib(dir, l.nLensDcIrisLibName, "DcIris", pLensDcIrisLib[pipe]) ||
                !(dcIris = lensObj<LensIrisObj>(pLensDcIrisLib[pipe], l.nLensDcIrisObjName, "DcIris")))
                return -1;
        }
    }
    // With a sensor, mode 2 gives run mode 1 and other modes give 0; without a sensor the run mode
    // is 1 whatever m_nMode holds.
    const uint32_t runMode = sns ? (m_nMode == 2 ? 1 : 0) : 1;
    if ((ret = KZ_VIN_SetRunMode(pipe, runMode))) {
        printf("KZ_VIN_SetRunMode failed, ret=0x%x.\n", ret);
        return -1;
    }
    if (sns) {
        if ((ret = KZ_VIN_SetSnsAttr(pipe, &s.tSnsAttr))) {
            P("KZ_VIN_SetSnsAttr failed, nRet=0x%x.\n", ret);
            return -1;
        }
        if ((ret = KZ_VIN_OpenSnsClk(pipe, s.tSnsClkAttr.nSnsClkIdx, static_cast<uint32_t>(s.tSnsClkAttr.eSnsClkRate)))) {
            P("KZ_VIN_OpenSnsClk failed, nRet=0x%x.\n", ret);
            return -1;
        }
    }
    if ((ret = KZ_VIN_SetDevAttr(m_nDevId, &s.tDevAttr))) {
        P("KZ_VIN_SetDevAttr failed, nRet=0x%x.\n", ret);
        return -1;
    }
    if ((ret = KZ_MIPI_RX_Reset(static_cast<uint8_t>(m_nRxDev)))) {
        P("failed, ret=0x%x.\n", ret);
        return -1;
    }
    if ((ret = KZ_MIPI_RX_SetAttr(static_cast<uint8_t>(m_nRxDev), &s.tMipiAttr))) {
        P("KZ_MIPI_RX_SetAttr failed, ret=0x%x.\n", ret);
        return -1;
    }
    if ((ret = KZ_VIN_SetChnAttr(pipe, &s.tChnAttr))) {
        P("KZ_VIN_SetChnAttr failed, nRet = 0x%x.\n", ret);
        return -1;
    }
    if (sns && m_bLoadRaw == 1) {
        P("current run load raw mode...\n");
        // The change must precede KZ_VIN_SetPipeAttr. The source is read back further down and in
        // close, where the value 1 switches the sensor dump on and off.
        s.tPipeAttr.ePipeDataSrc = 1;
    }
    if ((ret = KZ_VIN_SetPipeAttr(pipe, &s.tPipeAttr))) {
        P("KZ_VI_SetPipeAttr failed, nRet = 0x%x.\n", ret);
        return -1;
    }
    KZ_VIN_DEV_BIND_PIPE_T bind;
    std::memset(&bind, 0, sizeof bind);
    bind.nNum = 1;
    bind.nPipeId[0] = pipe;
    if ((ret = KZ_VIN_SetDevBindPipe(m_nDevId, &bind))) {
        P("KZ_VIN_SetDevBindPipe failed, ret=0x%x\n", ret);
        return -1;
    }
    KZ_ISP_Set3AStatConfig(pipe, &s.tStatCfg);
    if ((ret = KZ_ISP_Open(pipe))) {
        P("KZ_ISP_Open failed, ret=0x%x\n", ret);
        return -1;
    }
    if (sns) {
        // The tables passed here and to the AF registration live inside the lens libraries, which
        // must therefore stay open until close has unregistered the algorithms.
        if ((ret = COMMON_ISP_RegisterAeAlgLib(pipe, snsObj, iris, dcIris))) {
            P("COMMON_ISP_RegisterAeAlgLib failed, ret=0x%x.\n", ret);
            return -1;
        }
        if ((ret = COMMON_ISP_RegisterAwbAlgLib(pipe))) {
            P("COMMON_ISP_RegisterAwbAlgLib failed, ret=0x%x.\n", ret);
            return -1;
        }
        if ((ret = COMMON_ISP_RegisterCAfAlgLib(pipe, zoom, focus))) {
            P("COMMON_ISP_RegisterCAfAlgLib failed, ret=0x%x.\n", ret);
            return -1;
        }
        if (s.nSnsBlackLevel) {
            KZ_ISP_PUB_ATTR_T pub;
            std::memset(&pub, 0, sizeof pub);
            pub.nOffset = s.nSnsBlackLevel;
            if ((ret = KZ_ISP_SetPubAttr(pipe, &pub))) {
                P("KZ_ISP_SetPubAttr failed, ret=0x%x.\n", ret);
                return -1;
            }
        }
        // The file is applied in two parts: the ISP parameters here, before the pipe starts, and
        // the 3A parameters after KZ_VIN_Start.
        if (!s.szTuningBinFile.empty() && (ret = KZ_ISP_LoadBinParams(pipe, s.szTuningBinFile.c_str())))
            P("KZ_ISP_LoadBinParams ret=0x%x %s. The parameters in sensor.h will be used\n", ret,
              s.szTuningBinFile.c_str());
    }
    if (m_bLoadRaw == 1 && (ret = KZ_VIN_SetPipeFrameSource(pipe, 0, 1))) {
        P("KZ_VIN_SetPipeFrameSource failed, ret=0x%x\n", ret);
        return -1;
    }
    if (!sns && (ret = KZ_VIN_SetPipeFrameSource(pipe, 2, 1))) {
        P("KZ_VIN_SetPipeFrameSource failed, ret=0x%x\n", ret);
        return -1;
    }
    // A started pipe runs its NPU stages (the start loads the HDR-NR
    // models): the camera holds the NPU runtime while its pipe runs, as the
    // recorder's sensor start does. Hard mode 0 divides nothing: a runtime
    // the server started already (of the entry's NPU mode) keeps its mode.
    KZ_NPU_SDK_EX_ATTR_T npu;
    std::memset(&npu, 0, sizeof npu);
    if ((ret = KZ_NPU_SDK_EX_Init_with_attr(&npu))) {
        P("KZ_NPU_SDK_EX_Init_with_attr failed, ret=0x%x.\n", ret);
        return -1;
    }
    // Set only after a successful init, so that releaseNpu makes exactly one deinit for it. Once
    // the pipe has started, the hold lasts until close.
    m_bNpuHeld = true;
    if ((ret = KZ_VIN_Start(pipe))) {
        P("KZ_VIN_Start failed, ret=0x%x\n", ret);
        releaseNpu();
        return -1;
    }
    if (!s.szTuningBinFile.empty() && (ret = KZ_ISP_3A_LoadBinParams(pipe, s.szTuningBinFile.c_str())))
        P("KZ_ISP_3A_LoadBinParams ret=0x%x %s.The parameters in sensor.h will be used\n", ret,
          s.szTuningBinFile.c_str());
    const KZ_VIN_DUMP_ATTR_T pipeDump = {1, 0};
    // Dump types 0 and 1: the video-input library's record carries no type,
    // so both calls hand it the same record.
    for (int type = 0; type < 2; ++type) {
        if ((ret = KZ_VIN_SetPipeDumpAttr(pipe, &pipeDump))) {
            P("KZ_VIN_SetPipeDumpAttr failed, nRet = 0x%x.\n", ret);
            return -1;
        }
    }
    if ((ret = KZ_VIN_EnableDev(m_nDevId))) {
        P("KZ_VIN_EnableDev failed, ret=0x%x.\n", ret);
        return -1;
    }
    KZ_VIN_PIPE_ATTR_T readBack;
    // The attributes are fetched on the sensor path only, and the result of the fetch is not
    // looked at; a record left at zero means no sensor dump and no bypass.
    std::memset(&readBack, 0, sizeof readBack);
    if (sns) {
        KZ_VIN_GetPipeAttr(pipe, &readBack);
        if (readBack.ePipeDataSrc == 1) {
            const KZ_VIN_DUMP_ATTR_T snsDump = {1, 2};
            if ((ret = KZ_VIN_SetSnsDumpAttr(m_nDevId, &snsDump))) {
                P(" KZ_VIN_SetSnsDumpAttr failed, ret=0x%x.\n", ret);
                return -1;
            }
        }
        ret = m_bLoadRaw == 0 ? KZ_VIN_StreamOn(pipe) : KZ_VIN_StreamOff(pipe);
        if (ret) {
            P(" failed, ret=0x%x.\n", ret);
            return -1;
        }
    } else {
        const KZ_VIN_DUMP_ATTR_T nonImg = {1, 2};
        if ((ret = KZ_VIN_SetNonImageAttr(m_nDevId, &nonImg))) {
            P("KZ_VIN_SetNonImageAttr failed, ret=0x%x.\n", ret);
            return -1;
        }
    }
    P("tuning runing.\n");
    fflush(stdout);
    // The ISP thread is left out only when both stages are bypassed; with just one of the two bits
    // set it still runs.
    if (sns && !((readBack.tBypass & KZ_VIN_BYPASS_IFE) && (readBack.tBypass & KZ_VIN_BYPASS_ITP))) {
        // m_bStop must be 0 before the thread begins, or its loop would end at the first test.
        m_bStop = 0;
        m_pIspThread = new std::thread(&KzCamera::IspRunThreadFunc, this);
    }
    return 0;
}

#undef P
#define P(fmt, ...) printf("[%s]-%d: " fmt, "close", __LINE__, ##__VA_ARGS__)

void KzCamera::releaseNpu()
{
    if (m_bNpuHeld)
        KZ_NPU_SDK_EX_Deinit();
    m_bNpuHeld = false;
}

// The flag is tested between calls, so a stop takes effect only when the current KZ_ISP_Run
// returns; close waits that long in join.
void KzCamera::IspRunThreadFunc()
{
    while (m_bStop.load() == 0)
        KZ_ISP_Run(m_nPipeId);
}

// The thread ends first, so that KZ_ISP_Run is no longer active while stream, device, pipe and ISP
// are taken down.
int32_t KzCamera::close()
{
    const uint8_t pipe = m_nPipeId;
    const bool sns = m_bSnsDriven != 0;
    int32_t ret;
    m_bStop = 1;
    if (m_pIspThread) {
        m_pIspThread->join();
        delete m_pIspThread;
        m_pIspThread = nullptr;
    }
    if (sns) {
        if (m_bLoadRaw == 0)
            KZ_VIN_StreamOff(pipe);
        KZ_VIN_PIPE_ATTR_T pa;
        std::memset(&pa, 0, sizeof pa);
        KZ_VIN_GetPipeAttr(pipe, &pa);
        if (pa.ePipeDataSrc == 1) {
            const KZ_VIN_DUMP_ATTR_T off = {0, 0};
            if ((ret = KZ_VIN_SetSnsDumpAttr(m_nDevId, &off))) {
                P(" KZ_VIN_SetSnsDumpAttr failed, ret=0x%x.\n", ret);
                return -1;
            }
        }
    } else {
        const KZ_VIN_DUMP_ATTR_T nonImg = {0, 2};
        if ((ret = KZ_VIN_SetNonImageAttr(m_nDevId, &nonImg))) {
            P("KZ_VIN_SetNonImageAttr failed, ret=0x%x.\n", ret);
            return -1;
        }
    }
    if ((ret = KZ_VIN_CloseSnsClk(m_tSnsParam.tSnsClkAttr.nSnsClkIdx))) {
        P("KZ_VIN_CloseSnsClk failed, ret=0x%x.\n", ret);
        return -1;
    }
    if ((ret = KZ_VIN_DisableDev(m_nDevId))) {
        P("KZ_VIN_DisableDev failed, ret=0x%x.\n", ret);
        return -1;
    }
    if ((ret = KZ_VIN_Stop(pipe))) {
        P("KZ_VIN_Stop failed, ret=0x%x.\n", ret);
        return -1;
    }
    // The runtime may go only after KZ_VIN_Stop, since a running pipe uses it.
    releaseNpu();
    // The 3A algorithms leave while the ISP is still open, and before closeLib unloads the lens
    // tables they were given.
    if (sns) {
        COMMON_ISP_UnRegisterAeAlgLib(pipe);
        COMMON_ISP_UnRegisterAwbAlgLib(pipe);
        COMMON_ISP_UnRegisterCAfAlgLib(pipe);
    }
    if ((ret = KZ_ISP_Close(pipe))) {
        P("KZ_ISP_Close failed, ret=0x%x.\n", ret);
        return -1;
    }
    if (sns) {
        closeLib(pSnsLib[pipe]);
        COMMON_ISP_UnRegisterSns(pipe);
        // A later open names its own lenses: a handle left here would be
        // closed a second time by the close after an open without that lens.
        closeLib(pLensIrisLib[pipe]);
        closeLib(pLensAfLib[pipe]);
        closeLib(pLensDcIrisLib[pipe]);
    }
    KZ_VIN_Destory(pipe);
    const int line = __LINE__;
    printf("[%s]-%d: %s: %d: exit.\n", "close", line, "close", line);
    return 0;
}

#undef P

// Gives each enabled channel an encoder and stops with -1 at the first failure. Without a sensor,
// the width and height come from the device's non-image attributes.
int32_t KzCamera::start_venc()
{
    const TuningParams &s = m_tSnsParam;
    for (uint8_t c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &ch = s.tChnAttr.tChnAttr[c];
        if (!ch.bEnable) {
            printf("chn[%d] is not enable\n", c);
            continue;
        }
        int32_t ret;
        if (m_bSnsDriven) {
            if ((ret = VencInit(m_nPipeId, c, s.nEncoderType[c], ch, s.tSnsAttr.nFrameRate))) {
                printf("[%s]-%d: VencInit failed, ret=0x%x.\n", "start_venc", __LINE__, ret);
                return -1;
            }
        } else if ((ret = VencManualInit(m_nPipeId, c, s.nEncoderType[c], m_nDevId, s.tDevAttr.nNonImgWidth,
                                         s.tDevAttr.nNonImgHeight, s.tSnsAttr.nFrameRate, ch))) {
            printf("[%s]-%d: VencManualInit failed, ret=0x%x.\n", "start_venc", __LINE__, ret);
            return -1;
        }
    }
    return 0;
}

int32_t KzCamera::stop_venc()
{
    if (!m_bSnsDriven) {
        VencManualDeInit(m_nPipeId);
        return 0;
    }
    int32_t ret = VencDeInit(m_nPipeId);
    if (ret) {
        printf("[%s]-%d: VencDeInit failed, ret=0x%x.\n", "stop_venc", __LINE__, ret);
        return -1;
    }
    return 0;
}

int32_t KzCamera::start_ivps()
{
    int32_t ret = IvpsInit();
    const TuningParams &s = m_tSnsParam;
    for (uint8_t c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &ch = s.tChnAttr.tChnAttr[c];
        if (!ch.bEnable) {
            printf("chn[%d] is not enable\n", c);
            continue;
        }
        const KZ_TUNING_LDC_PARAM &ldc = m_tExtIptParam.tLdcParam;
        // Groups are numbered three to a pipe, so pipe 1 with channel 2 gets group 5 and pipe 2
        // with channel 0 gets group 6. stop_ivps must use the same formula.
        ret = SampleIvpsStart(3u * m_nPipeId + c, &ldc, TunerLdcValues(&ldc), ch, s.tSnsAttr.nFrameRate);
        if (ret) {
            printf("[%s]-%d: IvpsInit failed, ret=0x%x.\n", "start_ivps", __LINE__, ret);
            return -1;
        }
    }
    return ret;
}

// The groups to end are found from the same enable flags as at the start, so these must not change
// in between. IvpsDeinit runs only after the last group has ended.
int32_t KzCamera::stop_ivps()
{
    const TuningParams &s = m_tSnsParam;
    for (uint8_t c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        if (!s.tChnAttr.tChnAttr[c].bEnable) {
            printf("chn[%d] is not enable\n", c);
            continue;
        }
        int32_t ret = IvpsExit(3u * m_nPipeId + c);
        if (ret) {
            printf("[%s]-%d: IvpsExit failed, ret=0x%x.\n", "stop_ivps", __LINE__, ret);
            return -1;
        }
    }
    IvpsDeinit();
    return 0;
}
