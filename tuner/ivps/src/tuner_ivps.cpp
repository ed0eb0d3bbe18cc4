// Image-processing groups: build, create, start, the check frame, stop.
#include "tuner_ivps.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kz_root.h"

// SampleIvpsStart clears and refills it on each call, so two starts must not run at the same time.
// Afterwards it holds the settings of the group started last.
KZ_IVPS_PIPELINE_ATTR_T stPipelineAttr;

static_assert(offsetof(KZ_IVPS_PIPELINE_ATTR_T, tFilter[0][0].tGdcCfg) == TUNER_LDC_CFG_OFFSET,
              "distortion configuration at offset 96");
// TunerLdcValues reads the values in place, without a copy. These checks stop the build if the two
// structures no longer line up or the values would run past the end of the block.
static_assert(offsetof(KZ_TUNING_LDC_PARAM, nReserved1) + sizeof(KZ_LDC_VALUES_T) <= sizeof(KZ_TUNING_LDC_PARAM) &&
              offsetof(KZ_TUNING_LDC_PARAM, bAspect) == offsetof(KZ_TUNING_LDC_PARAM, nReserved1) + 1 &&
              offsetof(KZ_TUNING_LDC_PARAM, nDistortionRatio) ==
                  offsetof(KZ_TUNING_LDC_PARAM, nReserved1) + offsetof(KZ_LDC_VALUES_T, nDistortionRatio),
              "LDC values inside the lens distortion block");

namespace {

// Copying bytes lets the callers write at a plain offset without depending on alignment or on the
// type declared there.
void put32(void *base, size_t off, int32_t v) { std::memcpy(static_cast<uint8_t *>(base) + off, &v, 4); }

} // namespace

// The result points into ldc and is valid only as long as ldc is.
const KZ_LDC_VALUES_T *TunerLdcValues(const KZ_TUNING_LDC_PARAM *ldc)
{
    return reinterpret_cast<const KZ_LDC_VALUES_T *>(&ldc->nReserved1);
}

int32_t IvpsInit(void)
{
    int32_t ret = KZ_IVPS_Init();
    if (ret) {
        printf("[%s] kzRet:%#x\n", "IvpsInit", ret);
        return -1;
    }
    return 0;
}

// Writes only the words named here and leaves the rest of cfg alone, so the caller has to clear it
// first, as SampleIvpsStart does.
int32_t LoadGDCLDCCfg(const KZ_TUNING_LDC_PARAM *ldc, KZ_IVPS_GDC_CFG_T *cfg)
{
    uint8_t *raw = reinterpret_cast<uint8_t *>(cfg);
    put32(raw, 0, 0);
    put32(raw, 16, 0);
    put32(raw, 32, 1);
    put32(raw, 36, 1);
    // There are 72 bytes between offsets 40 and 112. A larger matrix would be partly overwritten
    // by the coefficients copied next.
    std::memcpy(raw + 40, ldc->nCameraMatrix, sizeof ldc->nCameraMatrix);
    std::memcpy(raw + 112, ldc->nDistortionCoeff, sizeof ldc->nDistortionCoeff);
    return 0;
}

// Returns -2 if the group cannot be created, -20 if its pipeline is refused, and -3 if the channel
// or the group does not start. ldc and ldcValues are read only for groups divisible by 3.
int32_t SampleIvpsStart(uint32_t grp, const KZ_TUNING_LDC_PARAM *ldc, const KZ_LDC_VALUES_T *ldcValues,
                        KZ_VIN_CHN_ENTRY_T chn, uint32_t frameRate)
{
    KZ_IVPS_PIPELINE_ATTR_T &p = stPipelineAttr;
    // Without this a group would inherit the previous one's settings, including a distortion
    // configuration meant for another engine.
    std::memset(&p, 0, sizeof p);
    KZ_IVPS_FILTER_T &f = p.tFilter[0][0];
    p.nOutPoolId = -1;
    p.nOutChnNum = 1;
    f.bEnable = 1;
    f.nSrcFrameRate = frameRate;
    f.nDstFrameRate = frameRate;
    f.nDstPicWidth = chn.nWidth;
    f.nDstPicHeight = chn.nHeight;
    f.nDstPicStride = chn.nWidthStride;
    f.nDstFrameWidth = chn.nWidth;
    f.nDstFrameHeight = chn.nHeight;
    f.eDstPicFormat = 1;
    // The remainder is the channel: groups 0, 3 and 6 are channel 0 of their pipes and get GDC,
    // while group 4, channel 1 of pipe 1, gets TDP.
    f.eEngine = grp % 3 == 0 ? KZ_IVPS_ENGINE_GDC : KZ_IVPS_ENGINE_TDP;
    p.nOutFifoDepth[0] = 2;
    // Must stay the same test as the engine choice above, since this configuration belongs to the
    // GDC engine.
    if (grp % 3 == 0) {
        LoadGDCLDCCfg(ldc, &f.tGdcCfg);
        TransferLDCCfg(ldcValues, &f.tGdcCfg);
    }
    const KZ_IVPS_GRP_ATTR_T grpAttr = {};
    int32_t ret = KZ_IVPS_CreateGrp(grp, &grpAttr);
    if (ret) {
        printf("[%s] KZ_IVPS_CreateGrp failed, GrpId.%d, kzRet:%#x\n", "SampleIvpsStart", grp, ret);
        return -2;
    }
    ret = KZ_IVPS_SetPipelineAttr(grp, &p);
    if (ret) {
        printf("[%s] KZ_IVPS_SetPipelineAttr failed, GrpId.%d, kzRet:%#x\n", "SampleIvpsStart", grp, ret);
        return -20;
    }
    ret = KZ_IVPS_EnableChn(grp, 0);
    if (ret) {
        printf("[%s] KZ_IVPS_EnableChn failed, GrpId.%d, ch.%d, kzRet:%#x\n", "SampleIvpsStart", grp, 0, ret);
        return -3;
    }
    ret = KZ_IVPS_StartGrp(grp);
    if (ret) {
        printf("[%s] KZ_IVPS_StartGrp failed, GrpId.%d, kzRet:%#x\n", "SampleIvpsStart", grp, ret);
        return -3;
    }
    // The result is not used, so a missing check frame does not fail the start. It can hold the
    // start up, though: 30 reads of 100 ms are about 3 seconds.
    GetFrame(grp);
    return 0;
}

// Undoes the start in reverse order. A failing step is printed and the next one still runs, so as
// much as possible is taken down; the result is 0 either way.
int32_t IvpsExit(uint32_t grp)
{
    int32_t ret = KZ_IVPS_DisableChn(grp, 0);
    if (ret)
        printf("ch.%d, kzRet:%#x\n", 0, ret);
    ret = KZ_IVPS_StopGrp(grp);
    if (ret)
        printf("kzRet:%#x\n", ret);
    ret = KZ_IVPS_DestoryGrp(grp);
    if (ret)
        printf("kzRet:%#x\n", ret);
    return 0;
}

int32_t IvpsDeinit(void)
{
    int32_t ret = KZ_IVPS_Deinit();
    if (ret)
        printf("kzRet:%#x\n", ret);
    return 0;
}

int32_t GetFrame(uint32_t grp)
{
    KZ_VIDEO_FRAME_T frame;
    std::memset(&frame, 0, sizeof frame);
    // The first group starts right after its pipe streams on, and the pipe's
    // first picture can come later than one 100-ms read (a slow start, a
    // sensor slower than 10 fps): an empty output is read again, a bounded
    // number of times, so the check frame is not silently missing. Any other
    // failure ends the reads at once.
    int32_t ret = KZ_IVPS_GetChnFrame(grp, 0, &frame, TUNER_CHECK_FRAME_WAIT_MS);
    // Counting starts at 1 because the read above was the first of the 30.
    for (int tries = 1; ret == static_cast<int32_t>(KZ_ERR_IVPS_NO_DATA) && tries < TUNER_CHECK_FRAME_READS; ++tries)
        ret = KZ_IVPS_GetChnFrame(grp, 0, &frame, TUNER_CHECK_FRAME_WAIT_MS);
    if (ret == 0) {
        printf("get ivps (%dx%d)%dB [%#x]\n", frame.u32Width, frame.u32Height, frame.u32FrameSize,
               static_cast<unsigned>(frame.enImgFormat));
        // The frame is saved before its release, because SaveFileExt reads the picture straight
        // from the frame's memory.
        SaveFileExt(&frame, 0, "/opt/data/", "vin_ivps_enc_sample_video_frame");
        if (KZ_IVPS_ReleaseChnFrame(grp, 0, &frame))
            printf("KZ_IVPS_ReleaseChnFrame failed!\n");
    }
    usleep(40 * 1000);
    return 0;
}

void SaveFileExt(const KZ_VIDEO_FRAME_T *frame, int32_t chn, const char *dir, const char *name)
{
    // A multiplier for the byte counts below; formats not listed count as 2.
    uint32_t bpp;
    switch (frame->enImgFormat) {
    case 0: case 1: case 2: bpp = 1; break;
    case 5: case 65: bpp = 3; break;
    case 73: bpp = 4; break;
    default: bpp = 2; break;
    }
    char path[512];
    snprintf(path, sizeof path, "%s/%s_chn%d_%dx%d.fmt_%x", dir, name, chn, frame->u32PicStride[0], frame->u32Height,
             static_cast<unsigned>(frame->enImgFormat));
    // Pixels per plane, counted by stride rather than width. With a stride of 1920, a height of
    // 1080 and bpp 1, n is 2073600. Two planes then take 2073600 and 1036800 bytes, and the
    // single-plane case takes the same 3110400 in one piece.
    const uint64_t n = uint64_t(frame->u32PicStride[0]) * frame->u32Height;
    printf("SaveFileExt nPixelSize: %d  nPixelByte: %d PhyAddr:%llx PhyAddr_UV:%llx\n", static_cast<int>(n), bpp,
           static_cast<unsigned long long>(frame->u64PhyAddr[0]), static_cast<unsigned long long>(frame->u64PhyAddr[1]));
    const std::string full = kz::path(path);
    FILE *fp = fopen(full.c_str(), "wb");
    if (!fp)
        return;
    // Never more than the frame holds: a count beyond its size is cut there.
    uint64_t room = frame->u32FrameSize;
    // room is shared between the calls, so the second plane may use only what the first left.
    // Cutting bytes to room first also keeps the unsigned subtraction from wrapping.
    auto writePlane = [&](uint64_t addr, uint64_t bytes) {
        if (bytes > room) {
            printf("SaveFileExt: %" PRIu64 " bytes cut to the frame's %" PRIu64 "\n", bytes, room);
            bytes = room;
        }
        if (bytes && addr)
            fwrite(reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), 1, bytes, fp);
        room -= bytes;
    };
    // A second plane address means the planes lie apart; otherwise one block holds all of the
    // picture.
    if (frame->u64VirAddr[1]) {
        writePlane(frame->u64VirAddr[0], n * bpp);
        writePlane(frame->u64VirAddr[1], n / 2 * bpp);
    } else {
        writePlane(frame->u64VirAddr[0], n * 3 / 2 * bpp);
    }
    fclose(fp);
    printf("%s is saved!\n", path);
}
