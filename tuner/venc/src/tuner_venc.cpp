// Encoder channels with fixed settings, and the video-input links.
#include "tuner_venc.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <unistd.h>

// Creates encoder channels with fixed settings and connects the video input to them, directly or
// through image processing. VencInit and VencManualInit share VencFillChnAttr for the record; the
// manual path also notes its channel number in g_venc, where VencManualDeInit finds it.
// VencLinkPairs works out the end points and linkAll applies them to the enabled channels, for
// linking and unlinking alike. Unlinking must therefore be given the same image-processing flag as
// the linking was.
TUNER_VENC_SLOT_T g_venc[TUNER_VENC_SLOTS];

// The byte offsets the channel record is filled at, where the encoder
// library's record names the field.
static_assert(sizeof(KZ_VENC_CHN_ATTR_T) == 176, "encoder channel record");
// The fill below writes at literal offsets, so a field that moved would silently take another
// one's value. These checks turn that into a build error.
static_assert(offsetof(KZ_VENC_CHN_ATTR_T, enType) == 0 && offsetof(KZ_VENC_CHN_ATTR_T, u32BufSize) == 16 &&
              offsetof(KZ_VENC_CHN_ATTR_T, s32Profile) == 20 && offsetof(KZ_VENC_CHN_ATTR_T, s32Level) == 24 &&
              offsetof(KZ_VENC_CHN_ATTR_T, u32PicWidth) == 36 && offsetof(KZ_VENC_CHN_ATTR_T, u32PicHeight) == 40 &&
              offsetof(KZ_VENC_CHN_ATTR_T, u32Attr19) == 76 && offsetof(KZ_VENC_CHN_ATTR_T, enRcMode) == 84 &&
              offsetof(KZ_VENC_CHN_ATTR_T, s32FirstFrameQp) == 88 && offsetof(KZ_VENC_CHN_ATTR_T, au32RcParam) == 92,
              "encoder channel record offsets");
// The rate-control words begin at 92, so offsets 8, 16 and 44 inside them become 100, 108 and 136.
static_assert(offsetof(KZ_VENC_CBR_T, u32SrcFrameRate) == 8 && offsetof(KZ_VENC_CBR_T, u32BitRate) == 16 &&
              offsetof(KZ_VENC_CBR_T, s32IntraQpDelta) == 44, "rate-control words at 100, 108 and 136");

namespace {

void put32(KZ_VENC_CHN_ATTR_T *a, size_t off, int32_t v) { std::memcpy(reinterpret_cast<uint8_t *>(a) + off, &v, 4); }
void put8(KZ_VENC_CHN_ATTR_T *a, size_t off, uint8_t v) { reinterpret_cast<uint8_t *>(a)[off] = v; }

} // namespace

void VencFillChnAttr(int manual, int h265, uint32_t w, uint32_t h, uint32_t r, uint8_t chn, KZ_VENC_CHN_ATTR_T *a)
{
    // Words that are not set below reach the encoder library as zero.
    std::memset(a, 0, sizeof *a);
    put32(a, 0, h265 ? 265 : 96);
    put32(a, 4, static_cast<int32_t>(w));
    put32(a, 8, static_cast<int32_t>(h));
    // Two bytes for each pixel: 1920 x 1080 gives 4147200.
    put32(a, 16, static_cast<int32_t>(w * h * 2));
    put32(a, 20, h265 ? 0 : 10);
    put32(a, 24, h265 ? 180 : 52);
    // The size is stored three times, at 4 and 8, here, and at 52 and 56; a change has to keep
    // them equal.
    put32(a, 36, static_cast<int32_t>(w));
    put32(a, 40, static_cast<int32_t>(h));
    put32(a, 52, static_cast<int32_t>(w));
    put32(a, 56, static_cast<int32_t>(h));
    put32(a, 60, manual ? 0 : 1);
    put8(a, 76, manual ? 0 : 1);
    put8(a, 77, manual ? 0 : 1);
    put32(a, 84, h265 ? 11 : 1);
    put32(a, 88, -1);
    put32(a, 92, 30);
    put32(a, 100, static_cast<int32_t>(r));
    put32(a, 104, static_cast<int32_t>(r));
    // H.265 has the same bit rate on each channel; otherwise it falls from 20000 on channel 0 to
    // 4000 on channel 1 and 2000 above.
    put32(a, 108, h265 ? 6000 : chn == 0 ? 20000 : chn == 1 ? 4000 : 2000);
    // Only the automatic path with encoder type 0 goes down to 1; H.265 and the manual path stop
    // at 22.
    const int32_t minQp = (!h265 && !manual) ? 1 : 22;
    put32(a, 112, 51);
    put32(a, 116, minQp);
    put32(a, 120, 51);
    put32(a, 124, minQp);
    put32(a, 136, -2);
}

int32_t VencInit(uint8_t pipe, uint8_t chn, uint8_t encType, KZ_VIN_CHN_ENTRY_T chnAttr, uint32_t frameRate)
{
    KZ_VENC_CHN_ATTR_T attr;
    VencFillChnAttr(0, encType != 0, chnAttr.nWidth, chnAttr.nHeight, frameRate, chn, &attr);
    // Pipe 1, channel 2 gives 5. chn must stay below 3, or the number would belong to the next
    // pipe.
    int32_t ret = KZ_VENC_CreateChn(3 * pipe + chn, &attr);
    if (ret) {
        printf("KZ_VENC_Create Chn [%d] failed! ret = %#x\n", chn, ret);
        return ret;
    }
    printf("%s: %d: exit.\n", __func__, __LINE__);
    return 0;
}

int32_t VencDeInit(uint8_t pipe)
{
    // Goes through every channel number of the pipe without tracking which were created, and
    // ignores the results.
    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c)
        KZ_VENC_DestroyChn(3 * pipe + c);
    return 0;
}

int32_t VencManualInit(uint8_t pipe, uint8_t chn, uint8_t encType, uint32_t devNum, uint32_t nonImgWidth,
                       uint32_t nonImgHeight, uint32_t frameRate, KZ_VIN_CHN_ENTRY_T chnAttr)
{
    // pipe indexes the table directly, so it must be below TUNER_VENC_SLOTS.
    g_venc[pipe].nDevNum = devNum;
    // Channel 0 takes the size passed in by the caller; the other channels take theirs from the
    // video input's channel entry.
    const uint32_t w = chn == 0 ? nonImgWidth : chnAttr.nWidth;
    const uint32_t h = chn == 0 ? nonImgHeight : chnAttr.nHeight;
    KZ_VENC_CHN_ATTR_T attr;
    VencFillChnAttr(1, encType != 0, w, h, frameRate, chn, &attr);
    const int32_t n = 3 * pipe + chn;
    g_venc[pipe].nVencChn = static_cast<uint32_t>(n);
    int32_t ret = KZ_VENC_CreateChn(n, &attr);
    if (ret) {
        printf("KZ_VENC_CreateChn [%d] failed! ret = %#x\n", n, ret);
        return ret;
    }
    printf("%s: %d: exit.\n", __func__, __LINE__);
    return 0;
}

int32_t VencManualDeInit(uint8_t pipe)
{
    usleep(10 * 1000);
    KZ_VENC_DestroyChn(static_cast<int32_t>(g_venc[pipe].nVencChn));
    return 0;
}

int VencLinkPairs(uint8_t pipe, uint8_t chn, int ivps, KZ_MOD_CHN_T src[2], KZ_MOD_CHN_T dst[2])
{
    const int32_t n = 3 * pipe + chn;
    src[0] = KZ_MOD_CHN_T{KZ_ID_VIN, pipe, chn};
    if (!ivps) {
        dst[0] = KZ_MOD_CHN_T{KZ_ID_VENC, 0, n};
        return 1;
    }
    // Pipe 1, channel 2 runs from video input {1, 2} through group {5, 0} to encoder {0, 5}. The
    // second pair starts where the first ends, which makes the chain.
    dst[0] = KZ_MOD_CHN_T{KZ_ID_IVPS, n, 0};
    src[1] = dst[0];
    dst[1] = KZ_MOD_CHN_T{KZ_ID_VENC, 0, n};
    return 2;
}

static int32_t linkAll(uint8_t pipe, int32_t ivps, bool link)
{
    KZ_VIN_CHN_ATTR_T chn;
    // The enabled channels are read afresh on each call, so a channel disabled after linking is
    // skipped when unlinking. If the read fails, no link is touched.
    int32_t ret = KZ_VIN_GetChnAttr(pipe, &chn);
    if (ret) {
        printf("KZ_VIN_GetChnAttr failed, ret=0x%x.\n", ret);
        return -1;
    }
    if (link)
        printf("VIN_Link_VENC ivps enable: %d\n", ivps);
    for (uint8_t c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        if (!chn.tChnAttr[c].bEnable) {
            printf("chn[%d] is not enable\n", c);
            continue;
        }
        KZ_MOD_CHN_T src[2], dst[2];
        const int pairs = VencLinkPairs(pipe, c, ivps, src, dst);
        for (int i = 0; i < pairs; ++i) {
            if (link)
                KZ_SYS_Link(&src[i], &dst[i]);
            else
                KZ_SYS_UnLink(&src[i], &dst[i]);
        }
    }
    // The name is written out because __func__ would print linkAll here.
    if (link)
        printf("%s: %d: exit.\n", "VIN_Link_VENC", __LINE__);
    return 0;
}

int32_t VIN_Link_VENC(uint8_t pipe, int32_t ivpsEnable) { return linkAll(pipe, ivpsEnable, true); }
int32_t VIN_UnLink_VENC(uint8_t pipe, int32_t ivpsEnable) { return linkAll(pipe, ivpsEnable, false); }
