// The shared half of the sensor catalogue entries.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

#include "kz_3a.h"
#include "kz_sensor_testing.h"
#include "sns_entry.h"

namespace {

// Does the shared work behind the catalogue entries: it builds a handle, loads the driver library,
// registers the sensor object and the exposure and white-balance functions, and fills the records
// that several entries have in common. A Part carries what differs between sensors, while the
// handle carries the state. registerSensor has to come before registerAe, which needs the pSnsObj
// it stores, and unRegisterSensor clears that pointer when it closes the library.
std::mutex g_hideMu;
std::string g_hidden;

// Tries the normal library search first and the catalogue's own directory second. Returns NULL
// when the name is hidden or neither place has the library; the caller owns the reference and
// gives it back with dlclose.
void *loadLib(const char *name)
{
    {
        // The lock covers only the comparison, so a slow dlopen does not hold up SnsTestHideLib.
        std::lock_guard<std::mutex> g(g_hideMu);
        if (!g_hidden.empty() && g_hidden == name)
            return nullptr;
    }
    void *h = dlopen(name, RTLD_LAZY);
    if (h)
        return h;
    // A loader between us and dlopen (an interposed dlopen) loses our run
    // path: look beside the library that holds the catalogue.
    Dl_info info;
    // The address of this function identifies the library it was linked into, which is how its
    // path is found.
    if (!dladdr(reinterpret_cast<void *>(&loadLib), &info) || !info.dli_fname)
        return nullptr;
    std::string dir = info.dli_fname;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return nullptr;
    // The slash stays in the prefix: a catalogue at /usr/lib/libx.so makes this try /usr/lib/
    // followed by the name.
    return dlopen((dir.substr(0, slash + 1) + name).c_str(), RTLD_LAZY);
}

} // namespace

// Makes later loadLib calls for exactly this name fail, as if the library were absent. One name is
// held at a time, and a library that is already loaded is not affected.
extern "C" void SnsTestHideLib(const char *name)
{
    std::lock_guard<std::mutex> g(g_hideMu);
    g_hidden = name ? name : "";
}

namespace kzsns {

// Returns a zeroed handle with the entry's functions and default ids, or NULL when memory runs
// out. It comes from calloc, so it has to be released with free. The attribute records stay zero
// until the fillers run.
SnsHandle *newHandle(const Part &part, const Fillers &f, const MediaCameraCfg *cfg)
{
    auto *sns = static_cast<SnsHandle *>(calloc(1, sizeof(SnsHandle)));
    if (!sns)
        return nullptr;
    sns->pfnInitSnsAttr = f.snsAttr;
    sns->pfnInitDevAttr = f.devAttr;
    sns->pfnInitPipeAttr = f.pipeAttr;
    sns->pfnInitMipiRxAttr = f.mipiAttr;
    sns->pfnInitChnAttr = f.chnAttr;
    sns->pfnRegisterSensor = f.reg;
    sns->pfnUnRegisterSensor = f.unreg;
    sns->pfnRegisterAeAlgLib = f.regAe;
    sns->pfnUnRegisterAeAlgLib = f.unregAe;
    sns->pfnRegisterAwbAlgLib = f.regAwb;
    sns->pfnUnRegisterAwbAlgLib = f.unregAwb;
    sns->nSnsId = part.defSns;
    sns->nDevId = part.defDev;
    sns->nPipeId = part.defPipe;
    sns->pSnsObj = nullptr;
    sns->hSnsLib = nullptr;
    // Without a configuration the type, mode, frame rate and run mode stay 0.
    if (cfg) {
        sns->nSnsType = cfg->u32SnsType;
        sns->nSnsMode = cfg->u32SnsMode;
        sns->nFrameRate = cfg->u32FrameRate;
        sns->nRunMode = cfg->u32RunMode;
        sns->nSpare[0] = sns->nSpare[1] = 0;
    }
    return sns;
}

// Loads the library, looks up the sensor object, registers it with the video input and then tells
// it which I2C bus to use. Gives 0 on success, -1 when the library, the object or the bus function
// is missing, and otherwise the code of the call that failed.
int32_t registerSensor(const Part &part, SnsHandle *sns, uint8_t pipe)
{
    const char *tag = part.name;
    bool decoder = part.style == RegStyle::Decoder;
    if (decoder)
        KZ_LOGI(tag, "RegisterSensor%s E", part.name);
    void *lib = loadLib(part.lib);
    if (!lib) {
        if (part.style == RegStyle::IMX415)
            KZ_LOGE(tag, "Load sensor lib %s failed!", part.lib);
        else
            KZ_LOGE(tag, "Load sensor lib failed!");
        return -1;
    }
    // Stored before the later steps can fail, so that unRegisterSensor can still close the library
    // after a partial registration.
    sns->hSnsLib = lib;
    auto *obj = static_cast<KZ_SNS_OBJ_T *>(dlsym(lib, part.obj));
    if (!obj) {
        KZ_LOGE(tag, "KZ_VIN Get Sensor Object Failed!");
        return -1;
    }
    sns->pSnsObj = obj;
    // Some parts register on pipe 0 whatever pipe was asked for; the bus setup below still uses
    // the requested pipe.
    int32_t r = KZ_VIN_RegisterSensor(part.registerOnPipe0 ? 0 : pipe, obj);
    if (r != 0) {
        KZ_LOGE(tag, "KZ_ISP Register Sensor Failed, ret=0x%x.", static_cast<unsigned>(r));
        return r;
    }
    if (part.style == RegStyle::GC4653)
        KZ_LOGI(tag, "KZ_VIN_RegisterSensor success, pipe: %d.", pipe);
    KZ_SNS_COMMBUS_T bus;
    memset(&bus, 0, sizeof bus);
    // The bus number is either the capture device's number or the one mapped from the pipe, where
    // GetI2cDevNode gives -1 for pipes other than its two known ones.
    bus.I2cDev = part.i2cFromDev ? static_cast<int8_t>(sns->nDevId) : GetI2cDevNode(pipe);
    if (decoder)
        KZ_LOGI(tag, "nPipe:%d I2cDev:%d", pipe, bus.I2cDev);
    if (part.style == RegStyle::IMX415)
        KZ_LOGI(tag, "Load imx415, DevID: %d I2cDev: %d", sns->nDevId, bus.I2cDev);
    if (!obj->pfn_sensor_set_bus_info) {
        if (part.style == RegStyle::IMX415)
            KZ_LOGE(tag, "Not support set sensor bus info!");
        else
            KZ_LOGW(tag, "not support set sensor bus info!");
        return -1;
    }
    r = obj->pfn_sensor_set_bus_info(pipe, bus);
    if (r != 0) {
        if (part.style == RegStyle::GC4653)
            KZ_LOGE(tag, "Sensor set bus(pipe: %d, idx: %d) info Failed, ret=0x%x.", pipe, bus.I2cDev,
                    static_cast<unsigned>(r));
        else
            KZ_LOGE(tag, "Sensor set bus info Failed, ret=0x%x.", static_cast<unsigned>(r));
        return r;
    }
    switch (part.style) {
    case RegStyle::Decoder: KZ_LOGI(tag, "RegisterSensor%s X", part.name); break;
    case RegStyle::GC4653: KZ_LOGW(tag, "set sensor bus idx %d pipe: %d", bus.I2cDev, pipe); break;
    case RegStyle::Plain: KZ_LOGW(tag, "set sensor bus idx %d", bus.I2cDev); break;
    case RegStyle::IMX415: KZ_LOGI(tag, "set sensor bus idx %d", bus.I2cDev); break;
    }
    return 0;
}

int32_t unRegisterSensor(SnsHandle *sns, uint8_t pipe)
{
    // Has to come before dlclose, since the registered object lives inside the library.
    KZ_VIN_UnRegisterSensor(pipe);
    if (sns->hSnsLib) {
        dlclose(sns->hSnsLib);
        sns->hSnsLib = nullptr;
        // The object is gone once the library is closed; clearing both pointers also lets a second
        // call skip the dlclose.
        sns->pSnsObj = nullptr;
    }
    return 0;
}

// Needs the object from registerSensor and gives -1 without it. The sensor is bound to the
// exposure algorithm first, then the callbacks are handed to the ISP.
int32_t registerAe(const Part &part, SnsHandle *sns, uint8_t pipe)
{
    const char *tag = part.name;
    if (!sns->pSnsObj) {
        KZ_LOGE(tag, "RegisterAeAlgLib: pObjt->pSnsObj is null!");
        return -1;
    }
    KZ_ISP_ALG_LIB_FUNCS_T funcs;
    funcs.pfnAlg_Init = KZ_ISP_ALG_AeInit;
    funcs.pfnAlg_Run = KZ_ISP_ALG_AeRun;
    funcs.pfnAlg_Exit = KZ_ISP_ALG_AeDeInit;
    int32_t r = KZ_ISP_ALG_AeRegisterSensor(pipe, sns->pSnsObj);
    if (r != 0) {
        KZ_LOGE(tag, "KZ_ISP_ALG_AeRegisterSensor Failed, ret=0x%x", static_cast<unsigned>(r));
        // Only parts with this flag give up here; for the others the error is logged and the
        // result depends on the callback registration alone.
        if (part.aeStopsOnSensor)
            return r;
    }
    r = KZ_ISP_RegisterAeLibCallback(pipe, &funcs);
    if (r != 0) {
        KZ_LOGE(tag, "KZ_ISP_RegisterAeLibCallback Failed, ret=0x%x", static_cast<unsigned>(r));
        return r;
    }
    return 0;
}

// Undoes registerAe in the same order, sensor first. If that step fails, the callbacks are left
// registered and its code is returned.
int32_t unRegisterAe(const Part &part, uint8_t pipe)
{
    int32_t r = KZ_ISP_ALG_AeUnRegisterSensor(pipe);
    if (r != 0) {
        KZ_LOGE(part.name, "KZ_ISP ae un register sensor Failed, ret=0x%x", static_cast<unsigned>(r));
        return r;
    }
    r = KZ_ISP_UnRegisterAeLibCallback(pipe);
    if (r != 0)
        KZ_LOGE(part.name, "KZ_ISP Unregister Sensor Failed, ret=0x%x", static_cast<unsigned>(r));
    return r;
}

// Unlike exposure, this needs no sensor object, so it does not depend on pSnsObj.
int32_t registerAwb(const Part &part, uint8_t pipe)
{
    KZ_ISP_ALG_LIB_FUNCS_T funcs;
    funcs.pfnAlg_Init = KZ_ISP_ALG_AwbInit;
    funcs.pfnAlg_Run = KZ_ISP_ALG_AwbRun;
    funcs.pfnAlg_Exit = KZ_ISP_ALG_AwbDeInit;
    int32_t r = KZ_ISP_RegisterAwbLibCallback(pipe, &funcs);
    if (r != 0)
        KZ_LOGE(part.name, "KZ_ISP_RegisterAwbLibCallback Failed, ret=0x%x", static_cast<unsigned>(r));
    return r;
}

int32_t unRegisterAwb(const Part &part, uint8_t pipe)
{
    int32_t r = KZ_ISP_UnRegisterAwbLibCallback(pipe);
    if (r != 0)
        KZ_LOGE(part.name, "KZ_ISP Unregister Sensor Failed, ret=0x%x", static_cast<unsigned>(r));
    return r;
}

void mipiAttr(SnsHandle *sns, uint32_t lanes, uint32_t phy)
{
    KZ_MIPI_RX_ATTR_T &m = sns->tMipiAttr;
    m.eLaneNum = lanes;
    m.eDataRate = 0;
    m.ePhySel = phy;
    // The lane map is the same for two and four lanes; only eLaneNum tells them apart.
    m.nLaneMap0 = 0;
    m.nLaneMap1 = 1;
    m.nLaneMap2 = 3;
    m.nLaneMap3 = 4;
    m.nLaneMap4 = 2;
}

// Writes one channel entry; c indexes the array unchecked, so it must be a valid channel number.
void chn(SnsHandle *sns, int c, uint32_t on, uint32_t w, uint32_t h, uint32_t depth, uint32_t seventh)
{
    KZ_VIN_CHN_ENTRY_T &e = sns->tChnAttr.tChnAttr[c];
    e.bEnable = on;
    e.nWidth = w;
    e.nHeight = h;
    // The stride equals the width, so rows carry no padding.
    e.nWidthStride = w;
    e.eImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    e.nDepth = depth;
    e.nReserved = seventh;
}

// The analogue-HD video decoders (TP9950, TP9951, XS9950): 1080p25 YUV over
// two MIPI lanes, the same records but for the pipe's stride words.
void decoderSnsAttr(SnsHandle *sns)
{
    KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    a.nWidth = 1920;
    a.nHeight = 1080;
    // Fixed, as is the mode below: the decoders ignore the configured frame rate and sensor mode.
    a.nFrameRate = 25;
    a.eSnsMode = 1;
    a.eRawType = 20;
    a.eSnsHcgLcg = 0;
    a.eBayerPattern = 0;
    a.bTestPatternEnable = 0;
    a.eMasterSlaveSel = 0;
    sns->nSnsClkIdx = 1;
    sns->eSnsClkRate = 27000000;
}

void decoderDevAttr(SnsHandle *sns)
{
    KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    d.eDevWorkMode = 0;
    d.bImgDataEnable = 1;
    d.eSnsType = 1;
    d.eSnsMode = 1;
    d.eSnsGainMode = 0;
    d.eBayerPattern = 0;
    d.ePixelFmt = 4;
    d.tDevImgRgn = KZ_VIN_IMG_RGN_T{0, 0, 1920, 1080};
    d.bHMirror = 0;
    d.bDolSplit = 0;
    d.eSkipFrame = 0;
    d.eSnsOutputMode = 0;
    d.bNonImgEnable = 0;
    d.nNonImgWidth = 1920;
    d.nNonImgHeight = 1080;
    d.eNonPixelFmt = 4;
    d.nNonImgDT = 30;
    d.nNonImgVC = 0;
    d.bIspBypass = 0;
}

void decoderPipeAttr(SnsHandle *sns, bool strideWords)
{
    KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    p.nWidth = 1920;
    p.nHeight = 1080;
    // When false, both words keep what the handle already held, which is zero in a new one.
    if (strideWords) {
        p.nWidthStride = 1920;
        p.nReserved = 0;
    }
    p.eBayerPattern = 0;
    p.ePxlFmt = 4;
    p.eSnsMode = 1;
    p.ePipeDataSrc = 1;
    p.eDataFlowType = 0;
    p.eDevSource = 0;
    p.ePreOutput = 0;
    // Adds the two bypass bits and keeps those already set, so filling the record twice changes
    // nothing.
    p.tBypass |= KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_ITP;
}

void decoderChnAttr(SnsHandle *sns)
{
    kzsns::chn(sns, 0, 1, 1920, 1080, 4);
    // Channels 1 and 2 are switched off but still get a full description.
    kzsns::chn(sns, 1, 0, 1920, 1080, 4);
    kzsns::chn(sns, 2, 0, 720, 576, 4);
}

} // namespace kzsns
