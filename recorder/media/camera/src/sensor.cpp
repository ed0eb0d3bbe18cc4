// The sensor layer (log tag "Sensor"): a camera of the media configuration
// brought up as a video-input pipe, and taken down again by progress bits.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "kz_common.h"
#include "kz_interpreter_external.h"
#include "kz_mediacfg.h"
#include "kz_sensor.h"
#include "kz_3a.h"

namespace {

// Turns a camera configuration into a running video-input pipe and back. CreateSns picks the
// handle for the sensor type, InitSns stores the ids, sets up the NPU, lets the sensor's hooks
// fill the attributes and plans the buffer pools, and OpenSns or OpenDev then applies those
// attributes step by step. Each bring-up stops at its first failing driver step and leaves the
// finished ones in place, recorded in nOpenFlags. CloseSns reads these bits to undo what was done,
// so it also has to follow a failed open. The remaining calls switch streaming, reload tuning
// files or edit the attributes held in the handle.
const char *const kTag = "Sensor";
const char *const kUtilTag = "SnsUtil";

void setEntry(KZ_POOL_CONFIG_T *e, uint64_t size, uint32_t count)
{
    memset(e, 0, sizeof *e);
    e->u64MetaSize = 4096;
    e->u64BlkSize = size;
    e->u32BlkCnt = count;
    snprintf(e->szPartitionName, sizeof e->szPartitionName, "anonymous");
}

// Steps 1 to 4, shared by both bring-ups.
int openCommon(SnsHandle *sns, bool front)
{
    uint8_t pipe = sns->nPipeId;
    int32_t r = KZ_VIN_Create(pipe);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_VIN_Create failed, pipe: %d, ret=0x%x.", pipe, static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "KZ_VIN_Create failed %d, ret=0x%x.", pipe, static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_Create success: %d.", pipe);
    sns->nOpenFlags |= SNS_OPEN_CREATE;

    // A handle without a register hook counts as a failed step, because the pipe cannot go on
    // without its sensor.
    r = sns->pfnRegisterSensor ? sns->pfnRegisterSensor(sns, pipe) : -1;
    if (r != 0) {
        KZ_LOGE(kTag, "RegisterSensor failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "RegisterSensor success, pipe: %d, devID: %d, snsType: %d.", pipe, sns->nDevId, sns->nSnsType);
    sns->nOpenFlags |= SNS_OPEN_REG_SENSOR;

    r = KZ_VIN_SetRunMode(pipe, sns->nRunMode);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_SetRunMode failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_SetRunMode: %d, mode: %d.", pipe, sns->nRunMode);
    sns->nOpenFlags |= SNS_OPEN_RUN_MODE;

    const KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    r = KZ_VIN_SetSnsAttr(pipe, &a);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_VIN_SetSnsAttr failed, ret=0x%x.", static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "KZ_VIN_SetSnsAttr failed, nRet=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_SetSnsAttr: %d, mode: %d, w: %d h: %d, FPS: %d, RawType: %d.", pipe, a.eSnsMode, a.nWidth,
            a.nHeight, a.nFrameRate, a.eRawType);
    sns->nOpenFlags |= SNS_OPEN_SNS_ATTR;
    return 1;
}

void logDevAttr(const SnsHandle *sns, bool front)
{
    const KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    // The conversions must match the snprintf arguments below in number and order; a field added
    // to one has to be added to the other.
    const char *fmt = "eDevWorkMode: %d, bImgDataEnable: %d, eSnsType: %d, eSnsMode: %d, eSnsGainMode: %d, "
                      "eBayerPattern: %d, ePixelFmt: %d, nStartX: %d, nStartY: %d, nWidth: %d, nHeight: %d, "
                      "bHMirror: %d, bDolSplit: %d, eSkipFrame: %d, eSnsOutputMode: %d, bNonImgEnable: %d, "
                      "nNonImgWidth: %d, nNonImgHeight: %d, eNonPixelFmt: %d, nNonImgDT: %d, nNonImgVC: %d, "
                      "bIspBypass: %d";
    char line[640];
    snprintf(line, sizeof line, fmt, d.eDevWorkMode, d.bImgDataEnable, d.eSnsType, d.eSnsMode, d.eSnsGainMode,
             d.eBayerPattern, d.ePixelFmt, d.tDevImgRgn.nStartX, d.tDevImgRgn.nStartY, d.tDevImgRgn.nWidth,
             d.tDevImgRgn.nHeight, d.bHMirror, d.bDolSplit, d.eSkipFrame, d.eSnsOutputMode, d.bNonImgEnable,
             d.nNonImgWidth, d.nNonImgHeight, d.eNonPixelFmt, d.nNonImgDT, d.nNonImgVC, d.bIspBypass);
    if (front)
        KZ_LOGI(kTag, "KZ_VIN_SetDevAttr, %s", line);
    else
        KZ_LOGI(kTag, "KZ_VIN_SetDevAttr, pipe: %d, %s", sns->nPipeId, line);
}

// Resets the receiver and then sets its attributes. Both calls address the device id, not the
// pipe.
int mipiSteps(SnsHandle *sns, bool front)
{
    uint8_t dev = sns->nDevId;
    int32_t r = KZ_MIPI_RX_Reset(dev);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_MIPI_RX_Reset failed, ret=0x%x.", static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_MIPI_RX_Reset success, devId: %d.", dev);
    sns->nOpenFlags |= SNS_OPEN_MIPI_RESET;
    const KZ_MIPI_RX_ATTR_T &m = sns->tMipiAttr;
    r = KZ_MIPI_RX_SetAttr(dev, &m);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_MIPI_RX_SetAttr failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_MIPI_RX_SetAttr, devID: %d, DataRate: %d, LaneNum: %d PhySel: %d, LaneMap: %d", dev, m.eDataRate,
            m.eLaneNum, m.ePhySel, m.nLaneMap0);
    sns->nOpenFlags |= SNS_OPEN_MIPI_ATTR;
    return 1;
}

// Steps 10 to 13 (channel, pipe, binding, ISP open).
int pipeSteps(SnsHandle *sns, bool front)
{
    uint8_t pipe = sns->nPipeId;
    int32_t r = KZ_VIN_SetChnAttr(pipe, &sns->tChnAttr);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_VIN_SetChnAttr failed, pipe: %d, ret=0x%x.", pipe, static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "KZ_VIN_SetChnAttr failed, nRet = 0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_SetChnAttr success, pipe: %d.", pipe);
    sns->nOpenFlags |= SNS_OPEN_CHN_ATTR;

    // The bit is cleared in the handle itself, so the changed value is both what the driver gets
    // now and what later readers of tPipeAttr see.
    if (front)
        sns->tPipeAttr.tBypass &= ~KZ_VIN_BYPASS_IFE;
    const KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    r = KZ_VIN_SetPipeAttr(pipe, &p);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_VI_SetPipeAttr failed, ret=0x%x.", static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "KZ_VI_SetPipeAttr failed, nRet = 0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag,
            "KZ_VI_SetPipeAttr %d success, w: %d, h: %d, eBayerPattern: %d, ePxlFmt: %d, eSnsMode: %d, "
            "ePipeDataSrc: %d, eDataFlowType: %d, eDevSource: %d, ePreOutput: %d",
            pipe, p.nWidth, p.nHeight, p.eBayerPattern, p.ePxlFmt, p.eSnsMode, p.ePipeDataSrc, p.eDataFlowType,
            p.eDevSource, p.ePreOutput);
    sns->nOpenFlags |= SNS_OPEN_PIPE_ATTR;

    KZ_VIN_DEV_BIND_PIPE_T bind;
    memset(&bind, 0, sizeof bind);
    // The device is bound to exactly one pipe, the handle's own.
    bind.nNum = 1;
    bind.nPipeId[0] = pipe;
    r = KZ_VIN_SetDevBindPipe(sns->nDevId, &bind);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_VIN_SetDevBindPipe failed, ret=0x%x.", static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "KZ_VIN_SetDevBindPipe failed, ret=0x%x", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_SetDevBindPipe, Num: %d, PipeID: %d DevID: %d.", bind.nNum, pipe, sns->nDevId);
    sns->nOpenFlags |= SNS_OPEN_BIND_PIPE;

    r = KZ_ISP_Open(pipe);
    if (r != 0) {
        if (front)
            KZ_LOGE(kTag, "KZ_ISP_Open failed, ret=0x%x.", static_cast<unsigned>(r));
        else
            KZ_LOGE(kTag, "KZ_ISP_Open failed, ret=0x%x", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_ISP_Open success.");
    sns->nOpenFlags |= SNS_OPEN_ISP_OPEN;
    return 1;
}

} // namespace

extern "C" {

// Builds the handle for a configured camera. Null comes back when the configuration cannot be read
// or the sensor type is unknown. cfg lives on this stack frame, so a sensor's GetSns function must
// copy what it wants to keep.
SnsHandle *CreateSns(uint8_t snsId)
{
    MediaCameraCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    if (!GetCameraCfg(&cfg, snsId)) {
        KZ_LOGE(kTag, "Load camera config fail: %d.", snsId);
        return nullptr;
    }
    KZ_LOGI(kTag, "Get camera config, type: %d, RunMode: %d snsType: %d SnsMode: %d FPS: %d", snsId, cfg.u32RunMode,
            cfg.u32SnsType, cfg.u32SnsMode, cfg.u32FrameRate);
    switch (cfg.u32SnsType) {
    case SNS_TYPE_OS04A10: return GetSnsOS04a10(&cfg);
    case SNS_TYPE_IMX334: return GetSnsIMX334(&cfg);
    case SNS_TYPE_GC4653: return GetSnsGC4653(&cfg);
    case SNS_TYPE_OS08A20: return GetSnsOS08A20(&cfg);
    case SNS_TYPE_IMX415: return GetSnsIMX415(&cfg);
    case SNS_TYPE_TP9950: return GetSnsTP9950(&cfg);
    case SNS_TYPE_XS9950: return GetSnsXS9950(&cfg);
    case SNS_TYPE_TP9951: return GetSnsTP9951(&cfg);
    default: KZ_LOGE(kTag, "unkown senser type %d", cfg.u32SnsType); return nullptr;
    }
}

// Closes before freeing, because CloseSns needs the pipe id, the hooks and nOpenFlags. The handle
// is released with free, so its memory has to come from the malloc family.
void DestroySns(SnsHandle *sns)
{
    if (!sns)
        return;
    CloseSns(sns);
    memset(sns, 0, sizeof *sns);
    free(sns);
    KZ_LOGI(kTag, "Destroy sensor success.");
}

int32_t GetNpuHdrMode(uint32_t snsType, uint32_t snsMode)
{
    // The test depends on how the sensor types are numbered: a type above SNS_TYPE_IMX415 gets
    // mode 0 whatever its sensor mode, and a new type falls on one side or the other by its
    // number.
    if (snsType > SNS_TYPE_IMX415)
        return 0;
    if (snsType == SNS_TYPE_OS04A10 && snsMode == 3)
        return 0;
    return 3;
}

int32_t GetNpuAttr(uint32_t snsType, uint32_t snsMode) { return GetNpuHdrMode(snsType, snsMode); }

// Run mode 1 works without the NPU and counts as success, so InitISP goes on to the attributes.
int InitNPU(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    if (sns->nRunMode == 1) {
        KZ_LOGI(kTag, "Disable NPU.");
        return 1;
    }
    KZ_NPU_SDK_EX_ATTR_T attr;
    memset(&attr, 0, sizeof attr);
    int32_t mode = GetNpuHdrMode(sns->nSnsType, sns->nSnsMode);
    attr.eHardMode = static_cast<KZ_NPU_SDK_EX_HARD_MODE_T>(mode);
    int32_t r = KZ_NPU_SDK_EX_Init_with_attr(&attr);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_NPU_SDK_EX_Init_with_attr(%d) failed, ret=0x%x.", mode, static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_NPU_SDK_EX_Init_with_attr %d success.", mode);
    return 1;
}

// Prepares the NPU and then runs the sensor's five attribute hooks. The attributes they fill are
// what CalcBufSize and the open functions read, so this has to come first.
int InitISP(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    if (!InitNPU(sns))
        return 0;
    SnsInitAttrFn steps[] = {sns->pfnInitMipiRxAttr, sns->pfnInitSnsAttr, sns->pfnInitDevAttr,
                             sns->pfnInitPipeAttr, sns->pfnInitChnAttr};
    for (SnsInitAttrFn f : steps) {
        // A missing hook ends the set-up with 0, though the hooks before it have already run.
        if (!f)
            return 0;
        f(sns);
    }
    return 1;
}

// Fills the pool plan and returns the number of entries: one raw pool, one for the pipe, and one
// for each enabled channel. Two enabled channels give 4. The plan needs room for KZ_VIN_MAX_CHN +
// 2 entries.
uint8_t CalcBufSize(SnsHandle *sns, KZ_POOL_FLOORPLAN_T *plan, uint32_t rawBase, uint32_t raw16Cnt)
{
    if (!sns || !plan)
        return 0;
    uint8_t n = 0;
    // Run mode 1 sizes the raw pool for a fixed format number instead of the device's own pixel
    // format.
    int32_t rawFmt = sns->nRunMode == 1 ? 19 : static_cast<int32_t>(sns->tDevAttr.ePixelFmt);
    const KZ_VIN_IMG_RGN_T &rgn = sns->tDevAttr.tDevImgRgn;
    KZ_POOL_CONFIG_T *e = &plan->CommPool[n++];
    // Each step of sensor mode adds three blocks. InitSns passes a base of 5, so mode 2 gets 5 + 3
    // * 2 = 11.
    setEntry(e, CalcImgBufSize(rgn.nWidth, rgn.nHeight, rawFmt, 1), rawBase + 3 * sns->nSnsMode);
    KZ_LOGI(kUtilTag, "PipeAttr: %d x %d, BlkSize: %" PRIu64 ", BlkCnt %u.", rgn.nWidth, rgn.nHeight, e->u64BlkSize,
            e->u32BlkCnt);
    e = &plan->CommPool[n++];
    setEntry(e, CalcImgBufSize(sns->tPipeAttr.nWidth, sns->tPipeAttr.nHeight, 20, 1), raw16Cnt);
    KZ_LOGI(kUtilTag, "Pool %d, %d x %d, BlkSize: %" PRIu64 ". BlkCnt %u", 1, sns->tPipeAttr.nWidth,
            sns->tPipeAttr.nHeight, e->u64BlkSize, e->u32BlkCnt);
    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &ch = sns->tChnAttr.tChnAttr[c];
        if (!ch.bEnable)
            continue;
        e = &plan->CommPool[n];
        setEntry(e, CalcImgBufSize(ch.nHeight, ch.nWidthStride, static_cast<int32_t>(ch.eImgFormat), 1),
                 ch.nDepth + 4 + (c == 0 ? 4 : 0));
        e->u32Reserved1 = 0;
        KZ_LOGI(kUtilTag, "Channel %d: %d x %d block: %" PRIu64 ", BlkCnt %u, nDepth %u, nCount %u.", c, ch.nWidth,
                ch.nHeight, e->u64BlkSize, e->u32BlkCnt, ch.nDepth, n);
        ++n;
    }
    return n;
}

// Stores the ids and fills the attributes without opening the pipe. It has to succeed before
// OpenSns or OpenDev, which use the results as they stand.
int InitSns(SnsHandle *sns, SnsInitReq *req)
{
    if (!sns || !req) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    KZ_LOGI(kTag, "[%d][%d][%d]Sensor initialize +++", req->nSnsId, req->nDevId, req->nPipeId);
    // The ids go in before InitISP, so the sensor's hooks already find them in the handle.
    sns->nSnsId = req->nSnsId;
    sns->nDevId = req->nDevId;
    sns->nPipeId = req->nPipeId;
    if (!InitISP(sns)) {
        KZ_LOGE(kTag, "Sensor %d init failed.", req->nSnsId);
        return 0;
    }
    // The plan is optional. Without one, nPoolCnt keeps the value the caller gave it.
    if (req->pPlan)
        req->nPoolCnt = CalcBufSize(sns, req->pPlan, 5, 6);
    KZ_LOGI(kTag, "[%d][%d][%d]Sensor initialize ---", req->nSnsId, req->nDevId, req->nPipeId);
    return 1;
}

// The full bring-up, with exposure and white-balance libraries, tuning files and depurple. It
// returns 0 at the first failing driver step without undoing anything; the caller then closes or
// destroys the handle.
int OpenSns(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    const KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    KZ_LOGI(kTag, "Sensor Attr => w:%d h:%d framerate:%d snsMode:%d runMode: %d rawType:%d", a.nWidth, a.nHeight,
            a.nFrameRate, a.eSnsMode, sns->nRunMode, a.eRawType);
    if (!openCommon(sns, true))
        return 0;
    uint8_t pipe = sns->nPipeId;

    int32_t r = KZ_VIN_OpenSnsClk(pipe, sns->nSnsClkIdx, sns->eSnsClkRate);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_OpenSnsClk failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    // Bit 0 of the I2C select register; when it cannot be read it is left
    // alone rather than written with a made-up value.
    uint32_t sel = 0;
    // Or-ing in the bit keeps the others: a value of 0x10 is written back as 0x11. A failed read
    // skips the write through the short circuit, and either failure is only logged while the
    // bring-up continues.
    if (devmem(SNS_I2C_SEL_REG, 32, &sel, 0) != 0 || reg_write(SNS_I2C_SEL_REG, sel | 1u) == -1)
        KZ_LOGE(kTag, "Failed to write i2c select register");
    sns->nOpenFlags |= SNS_OPEN_SNS_CLK;
    KZ_LOGI(kTag, "KZ_VIN_OpenSnsClk success, clkidx: %d, snsClkRate: %d.", sns->nSnsClkIdx, sns->eSnsClkRate);

    r = KZ_VIN_SetDevAttr(pipe, &sns->tDevAttr);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_SetDevAttr failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    sns->nOpenFlags |= SNS_OPEN_DEV_ATTR;
    logDevAttr(sns, true);

    if (!mipiSteps(sns, true))
        return 0;

    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &ch = sns->tChnAttr.tChnAttr[c];
        // A stride of 1920 passes, while 1924 leaves 4 and is reported. The message does not stop
        // the bring-up.
        if (ch.nWidthStride % 8)
            KZ_LOGE(kTag, "Error %s", "WidthStride should aligan with 8");
        KZ_LOGI(kTag, "PipeID: %d, Channel %d attribute, enable: %d, ImgFmt: %d, Depth: %d, w: %d, h: %d, Stride: %d.",
                pipe, c, ch.bEnable, ch.eImgFormat, ch.nDepth, ch.nWidth, ch.nHeight, ch.nWidthStride);
    }
    if (!pipeSteps(sns, true))
        return 0;

    // The exposure and white-balance libraries are registered after pipeSteps has opened the ISP
    // and before the pipe starts. As with the sensor, a missing hook is a failure.
    r = sns->pfnRegisterAeAlgLib ? sns->pfnRegisterAeAlgLib(sns, pipe) : -1;
    if (r != 0) {
        KZ_LOGE(kTag, "RegisterAeAlgLib failed, ret=0x%x", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "RegisterAeAlgLib success.");
    sns->nOpenFlags |= SNS_OPEN_REG_AE;

    r = sns->pfnRegisterAwbAlgLib ? sns->pfnRegisterAwbAlgLib(pipe) : -1;
    if (r != 0) {
        KZ_LOGE(kTag, "RegisterAwbAlgLib failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "RegisterAwbAlgLib success.");
    sns->nOpenFlags |= SNS_OPEN_REG_AWB;

    // The file follows the parking state. Its ISP part is loaded before KZ_VIN_Start and its 3A
    // part after it; the results are not checked, so a sensor without a usable file still opens.
    const char *bin = GetBinConfig(sns);
    if (bin)
        LoadISPBin(pipe, bin);

    r = KZ_VIN_Start(pipe);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_Start failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_Start success.");
    sns->nOpenFlags |= SNS_OPEN_VIN_START;

    if (bin)
        Load3ABin(pipe, bin);

    r = KZ_VIN_EnableDev(sns->nDevId);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_EnableDev failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_EnableDev success, pipeID: %d, DevID: %d.", pipe, sns->nDevId);
    sns->nOpenFlags |= SNS_OPEN_ENABLE_DEV;

    KZ_VIN_PIPE_ATTR_T back;
    memset(&back, 0, sizeof back);
    // The data source is read back from the driver, so the decision rests on what the pipe really
    // uses and not on the handle's copy.
    r = KZ_VIN_GetPipeAttr(pipe, &back);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_GetPipeAttr failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    if (back.ePipeDataSrc == 1) {
        // CloseSns tests the same data source and sends zeros to switch this off again.
        KZ_VIN_DUMP_ATTR_T dump = {1, 2};
        r = KZ_VIN_SetSnsDumpAttr(pipe, &dump);
        if (r != 0) {
            KZ_LOGE(kTag, "KZ_VIN_SetSnsDumpAttr failed, ret=0x%x.", static_cast<unsigned>(r));
            return 0;
        }
    }

    // -1 leaves the ISP's setting alone, 1 enables depurple and other values disable it. The
    // result of EnableDepurple does not affect the open.
    int depurple = GetDepurpleCfg(sns->nSnsId);
    if (depurple != -1)
        EnableDepurple(sns, depurple == 1);

    // Streaming is switched on last, once the pipe has started and the device is enabled.
    r = KZ_VIN_StreamOn(pipe);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_StreamOn fail with code: %#x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_StreamOn success: %d.", pipe);
    sns->nOpenFlags |= SNS_OPEN_STREAM_ON;
    return 1;
}

// The shorter bring-up: it shares the common, receiver and pipe steps with OpenSns but registers
// no exposure or white-balance library, loads no tuning file and leaves depurple alone. Failures
// are handled the same way, with the bits left for CloseSns.
int OpenDev(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "OpenDev, object is NULL.");
        return 0;
    }
    if (!openCommon(sns, false))
        return 0;
    uint8_t pipe = sns->nPipeId;
    int32_t r = KZ_VIN_OpenSnsClk(pipe, sns->nSnsClkIdx, sns->eSnsClkRate);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_OpenSnsClk failed, nRet=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    sns->nOpenFlags |= SNS_OPEN_SNS_CLK;
    KZ_LOGI(kTag, "KZ_VIN_OpenSnsClk success: %d, clkidx: %d, snsClkRate: %d.", pipe, sns->nSnsClkIdx,
            sns->eSnsClkRate);

    r = KZ_VIN_SetDevAttr(sns->nDevId, &sns->tDevAttr);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_SetDevAttr failed, nRet=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    sns->nOpenFlags |= SNS_OPEN_DEV_ATTR;
    logDevAttr(sns, false);

    // The short circuit keeps the order: the pipe is not configured unless the receiver was set
    // up.
    if (!mipiSteps(sns, false) || !pipeSteps(sns, false))
        return 0;

    r = KZ_VIN_Start(pipe);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_Start failed, ret=0x%x", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_Start success.");
    sns->nOpenFlags |= SNS_OPEN_VIN_START;

    // This step has no progress bit of its own. If it fails, the bit for KZ_VIN_Start is already
    // set, so CloseSns still stops the pipe.
    r = KZ_VIN_SetPipeFrameSource(pipe, 0, 1);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_SetPipeFrameSource failed, ret=0x%x", static_cast<unsigned>(r));
        return 0;
    }

    r = KZ_VIN_EnableDev(sns->nDevId);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_EnableDev failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_EnableDev success, PipeID: %d, deviceID: %d.", pipe, sns->nDevId);
    sns->nOpenFlags |= SNS_OPEN_ENABLE_DEV;

    // Here the handle's own attribute decides, without reading it back from the driver as OpenSns
    // does.
    if (sns->tPipeAttr.ePipeDataSrc == 1) {
        KZ_VIN_DUMP_ATTR_T dump = {1, 2};
        r = KZ_VIN_SetSnsDumpAttr(sns->nDevId, &dump);
        if (r != 0) {
            KZ_LOGE(kTag, "KZ_VIN_SetSnsDumpAttr failed, ret=0x%x.", static_cast<unsigned>(r));
            return 0;
        }
        KZ_LOGI(kTag, "KZ_VIN_SetSnsDumpAttr success.");
    }

    r = KZ_VIN_StreamOn(pipe);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_StreamOn failed: %d, ret=0x%x.", pipe, static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_StreamOn success: %d.", pipe);
    sns->nOpenFlags |= SNS_OPEN_STREAM_ON;
    return 1;
}

// Undoes the steps whose bits are set, with the stream stopped first and the pipe destroyed last.
// Driver results are ignored so that one failure does not keep the rest from being released. Bits
// without a branch here, such as those for run mode or receiver attributes, only record progress.
int CloseSns(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "Close a NULL sensor.");
        return 0;
    }
    uint8_t pipe = sns->nPipeId;
    uint32_t f = sns->nOpenFlags;
    KZ_LOGI(kTag, "CloseSns [%d][%d][%d] +++", sns->nSnsId, sns->nDevId, pipe);
    if (f & SNS_OPEN_STREAM_ON) {
        KZ_VIN_StreamOff(pipe);
        KZ_VIN_PIPE_ATTR_T back;
        memset(&back, 0, sizeof back);
        // The pipe must still exist for this query, which is why dumping is switched off here and
        // not after the pipe is gone.
        if (KZ_VIN_GetPipeAttr(pipe, &back) == 0 && back.ePipeDataSrc == 1) {
            KZ_VIN_DUMP_ATTR_T dump = {0, 0};
            KZ_VIN_SetSnsDumpAttr(pipe, &dump);
        }
    }
    if (f & SNS_OPEN_SNS_CLK)
        KZ_VIN_CloseSnsClk(sns->nSnsClkIdx);
    if (f & SNS_OPEN_ENABLE_DEV)
        KZ_VIN_DisableDev(pipe);
    if (f & SNS_OPEN_VIN_START)
        KZ_VIN_Stop(pipe);
    // The unregister hooks are optional, unlike the register hooks, so each is tested before the
    // call.
    if ((f & SNS_OPEN_REG_AE) && sns->pfnUnRegisterAeAlgLib)
        sns->pfnUnRegisterAeAlgLib(pipe);
    if ((f & SNS_OPEN_REG_AWB) && sns->pfnUnRegisterAwbAlgLib)
        sns->pfnUnRegisterAwbAlgLib(pipe);
    if (f & SNS_OPEN_ISP_OPEN)
        KZ_ISP_Close(pipe);
    if ((f & SNS_OPEN_REG_SENSOR) && sns->pfnUnRegisterSensor)
        sns->pfnUnRegisterSensor(sns, pipe);
    if (f & SNS_OPEN_CREATE)
        KZ_VIN_Destory(pipe);
    // With no bits left, a second close touches no hardware; DestroySns can therefore follow an
    // explicit CloseSns.
    sns->nOpenFlags = 0;
    KZ_LOGI(kTag, "CloseSns[%d][%d][%d] ---", sns->nSnsId, sns->nDevId, pipe);
    return 1;
}

// Restarts the stream of an opened pipe. Setting the bit makes CloseSns stop the stream again.
int SnsStreamOn(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    int32_t r = KZ_VIN_StreamOn(sns->nPipeId);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_StreamOn failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    sns->nOpenFlags |= SNS_OPEN_STREAM_ON;
    KZ_LOGI(kTag, "KZ_VIN_StreamOn success");
    return 1;
}

int SnsStreamOff(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    int32_t r = KZ_VIN_StreamOff(sns->nPipeId);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_StreamOff failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    // Cleared only after success, so a stream that could not be stopped is tried again by
    // CloseSns.
    sns->nOpenFlags &= ~SNS_OPEN_STREAM_ON;
    KZ_LOGI(kTag, "KZ_VIN_StreamOff success");
    return 1;
}

// Parking mode has its own tuning file, so the type is worked out anew at each load and not kept
// from the start.
static uint32_t binType(void) { return GetIsParkingMode(0) ? SNS_BIN_PARKING : SNS_BIN_NORMAL; }

const char *GetBinConfig(SnsHandle *sns)
{
    if (!sns)
        return nullptr;
    uint32_t type = binType();
    KZ_LOGI(kTag, "Bin type: %d.", type);
    return GetBinFile(sns->nSnsId, static_cast<int>(type));
}

// Loads the ISP part of a tuning file. A null or empty path returns 0 without a log line, which
// covers a sensor with no file configured.
int LoadISPBin(uint8_t pipe, const char *file)
{
    if (!file || !file[0])
        return 0;
    if (KZ_ISP_LoadBinParams(pipe, file) != 0) {
        KZ_LOGE(kTag, "Load bin file %s for pipe %d fail.", file, pipe);
        return 0;
    }
    KZ_LOGI(kTag, "Load bin file %s for pipe %d success.", file, pipe);
    return 1;
}

// Loads the 3A part of the same file, with the same rule for an empty path. OpenSns calls it only
// once the pipe has started.
int Load3ABin(uint8_t pipe, const char *file)
{
    if (!file || !file[0])
        return 0;
    if (KZ_ISP_3A_LoadBinParams(pipe, file) != 0) {
        KZ_LOGI(kTag, "Load3A bin file %s for sensor %d fail.", file, pipe);
        return 0;
    }
    KZ_LOGI(kTag, "Load3A bin file %s for sensor %d success.", file, pipe);
    return 1;
}

// Switches the tuning file when the parking state has changed. An unchanged type returns 1 without
// loading, so it can be called often.
int TryLoadBin(SnsHandle *sns)
{
    if (!sns) {
        KZ_LOGE(kTag, "Trying to load bin file, object is NULL.");
        return 0;
    }
    uint32_t type = binType();
    if (type == sns->nBinType) {
        KZ_LOGI(kTag, "Trying to load bin file, but no changed: %d.", type);
        return 1;
    }
    const char *file = GetBinFile(sns->nSnsId, static_cast<int>(type));
    // Both parts must load before nBinType changes. If the ISP part loads and the 3A part fails,
    // the old type stays and the next call loads both again.
    if (LoadISPBin(sns->nPipeId, file) && Load3ABin(sns->nPipeId, file)) {
        sns->nBinType = type;
        KZ_LOGI(kTag, "Load bin file success for sensor: %d, Pipe: %d Bin: %d.", sns->nSnsId, sns->nPipeId, type);
        return 1;
    }
    KZ_LOGE(kTag, "Get bin file config fail for sensor: %d, Pipe: %d Bin: %d fail.", sns->nSnsId, sns->nPipeId, type);
    return 0;
}

// Reads the current parameters, changes the enable field and writes the whole structure back, so
// the model names and other settings survive. The ISP must be open for the pipe.
int EnableDepurple(SnsHandle *sns, int enable)
{
    if (!sns) {
        KZ_LOGE(kTag, "invalid object");
        return 0;
    }
    KZ_ISP_IQ_PFR_PARAM_T pfr;
    memset(&pfr, 0, sizeof pfr);
    uint32_t r = KZ_ISP_IQ_GetPfrParam(sns->nPipeId, &pfr);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_ISP_IQ_GetPfrParam failed: %d, ret=0x%x.", sns->nPipeId, r);
        return 0;
    }
    pfr.nEnable = static_cast<uint8_t>(enable);
    r = KZ_ISP_IQ_SetPfrParam(sns->nPipeId, &pfr);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_ISP_IQ_SetPfrParam failed, ret=0x%x.", r);
        return 0;
    }
    // The names are ended by force only for the log line below. This comes after the write, so the
    // ISP gets back the bytes it supplied.
    pfr.szWbtModelName[sizeof pfr.szWbtModelName - 1] = '\0';
    pfr.szModelName[sizeof pfr.szModelName - 1] = '\0';
    KZ_LOGI(kTag, "Depurple enable: %d, wbt model: %s, depurple model: %s", enable, pfr.szWbtModelName,
            pfr.szModelName);
    return 1;
}

// Changes only the handle's copy; UpdateChnAttr or the next open passes it to the driver. chn must
// lie between 0 and KZ_VIN_MAX_CHN - 1, as it is not checked. Pools are counted from bEnable
// during InitSns, so a channel enabled later has no pool in that plan.
void EnableSnsChn(SnsHandle *sns, int chn)
{
    if (sns)
        sns->tChnAttr.tChnAttr[chn].bEnable = 1;
}

void DisableSnsChn(SnsHandle *sns, int chn)
{
    if (sns)
        sns->tChnAttr.tChnAttr[chn].bEnable = 0;
}

// The pointer leads into the handle and ends with DestroySns. Changes made through it reach the
// driver only when the attributes are applied again.
KZ_VIN_SNS_ATTR_T *GetSnsAttr(SnsHandle *sns) { return sns ? &sns->tSnsAttr : nullptr; }
// Points at channel 0 of an array of KZ_VIN_MAX_CHN entries, so the caller can index the other
// channels from it.
KZ_VIN_CHN_ENTRY_T *GetChnAttr(SnsHandle *sns) { return sns ? &sns->tChnAttr.tChnAttr[0] : nullptr; }

// The mode is read during InitSns for the NPU mode and the raw block count. A change after that
// alters neither until InitSns runs again.
void UpdateSnsMode(SnsHandle *sns, uint32_t mode)
{
    if (sns)
        sns->nSnsMode = mode;
}

// Sends the attributes of all channels at once, so several edits can be gathered and applied in
// one call. The pipe must have been created.
int UpdateChnAttr(SnsHandle *sns)
{
    if (!sns)
        return 0;
    int32_t r = KZ_VIN_SetChnAttr(sns->nPipeId, &sns->tChnAttr);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_VIN_SetChnAttr failed, ret=0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    KZ_LOGI(kTag, "KZ_VIN_SetChnAttr success");
    return 1;
}

} // extern "C"
