// Motion detection (log tag "kz_frame_md"): the area table over the
// motion-detection engine's channels and the sink of camera channel 2.
#include <cinttypes>
#include <cstring>

#include "kz_common.h"
#include "kz_ives.h"
#include "kz_movedetect.h"
#include "kz_mvcmsg.h"
#include "kz_root.h"

// Shared by all cameras and areas: the first rising edge in one area arms it for the others, so a
// second area rising in the same picture already sends the event. IVES_MD_INIT and IVES_MD_UNINIT
// leave it as it is.
uint8_t g_movedetect = 0;

namespace {

const char *const kTag = "kz_frame_md";
constexpr uint32_t kMbSize = 32;
constexpr uint16_t kThrdY = 20;

// nWidth and nHeight are the reference that new areas are scaled to. bInit decides whether adding
// an area opens its engine channel at once.
struct MDCam {
    uint32_t nWidth;
    uint32_t nHeight;
    int32_t bInit;
};

MDCam g_cams[MD_CAM_COUNT];
// A slot's index is the area id, the engine channel number and the index into g_result, so records
// must not move between slots.
KZ_IVES_MD_CHN_ATTR_T g_areas[MD_AREA_COUNT];
uint8_t g_result[MD_AREA_COUNT];

// Zero is a valid channel number and a valid camera id, so both are set to -1 after the memset.
void freeRecord(KZ_IVES_MD_CHN_ATTR_T *r)
{
    memset(r, 0, sizeof *r);
    r->s32Chn = -1;
    r->nMDCam = -1;
}

// Destroys the engine channels still open (their records are cleared after).
void destroyChannels()
{
    for (int i = 0; i < MD_AREA_COUNT; ++i) {
        KZ_IVES_MD_CHN_ATTR_T &r = g_areas[i];
        if (r.s32Chn < 0)
            continue;
        const int32_t ret = KZ_IVES_MD_DestoryChn(r.s32Chn);
        if (ret != 0)
            KZ_LOGE(kTag, "destory MD channel %d fail, ret = 0x%x", r.s32Chn, unsigned(ret));
        r.s32Chn = -1;
    }
}

void clearTable()
{
    for (KZ_IVES_MD_CHN_ATTR_T &r : g_areas)
        freeRecord(&r);
    memset(g_result, 0, sizeof g_result);
}

// Every slot starts free (no engine channel), not as channel 0, so a first
// init has nothing to give back.
[[maybe_unused]] const bool g_tableFree = [] {
    clearTable();
    return true;
}();

bool badCam(int mdCam)
{
    return mdCam < 0 || mdCam >= MD_CAM_COUNT;
}

void sendEvent()
{
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    m->pszDest = "md_media";
    m->nMsgId = MD_EVENT_MSG_ID;
    m->pData = nullptr;
    m->nLen = 0;
    SendMVCMsg(m);
}

} // namespace

extern "C" {

int IVES_MD_INIT(int mdCam, uint32_t width, uint32_t height)
{
    if (badCam(mdCam))
        return -1;
    g_cams[mdCam].nWidth = width;
    g_cams[mdCam].nHeight = height;
    // A table left from an earlier start gives its engine channels back.
    destroyChannels();
    // Must follow destroyChannels(): clearing overwrites the channel numbers needed to destroy
    // them. The areas of the other cameras go too.
    clearTable();
    g_cams[mdCam].bInit = 1;
    KZ_LOGI(kTag, "IVES_MD_INIT success");
    return 0;
}

int IVES_MD_UNINIT(int mdCam)
{
    if (badCam(mdCam))
        return -1;
    g_cams[mdCam].bInit = 0;
    destroyChannels();
    clearTable();
    return 0;
}

int IVES_MD_ADD_AREA(int mdCam, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t picWidth,
                     uint32_t picHeight)
{
    if (badCam(mdCam))
        return -1;
    const MDCam &cam = g_cams[mdCam];
    // Scales from the caller's picture to the camera's reference; a picture size of 0 means no
    // scaling. For a 1920 x 1080 picture on a 960 x 540 reference, x 101 becomes 50, y 51 becomes
    // 25 and then 24, width 333 becomes 166 and then 160, and height 200 becomes 100 and then 96.
    const float sx = picWidth ? float(cam.nWidth) / float(picWidth) : 1.0f;
    const float sy = picHeight ? float(cam.nHeight) / float(picHeight) : 1.0f;
    const uint32_t ax = uint32_t(float(x) * sx) / 2 * 2;
    const uint32_t ay = uint32_t(float(y) * sy) / 2 * 2;
    const uint32_t aw = uint32_t(float(width) * sx) / kMbSize * kMbSize;
    const uint32_t ah = uint32_t(float(height) * sy) / kMbSize * kMbSize;
    if (aw == 0 || ah == 0) {
        KZ_LOGE(kTag, "invalid area [%d, %d, %d, %d] in %dx%d, mb: %dx%d!", int(ax), int(ay), int(aw), int(ah),
                int(cam.nWidth), int(cam.nHeight), int(kMbSize), int(kMbSize));
        return -1;
    }
    int freeIdx = -1;
    for (int i = 0; i < MD_AREA_COUNT; ++i) {
        const KZ_IVES_MD_CHN_ATTR_T &r = g_areas[i];
        // Compared after scaling and rounding, so requests that differ slightly can give the same
        // id. The loop runs on past a free slot because a duplicate may sit behind it.
        if (r.bInUse && r.u32X == ax && r.u32Y == ay && r.u32Width == aw && r.u32Height == ah) {
            KZ_LOGW(kTag, "area [%d, %d, %d, %d] already exists, id: %d", int(ax), int(ay), int(aw), int(ah), i);
            return i;
        }
        if (!r.bInUse && freeIdx < 0)
            freeIdx = i;
    }
    // A full table takes no ninth area: it would have no id to remove it by.
    if (freeIdx < 0) {
        KZ_LOGE(kTag, "MD area table full, area [%d, %d, %d, %d] refused", int(ax), int(ay), int(aw), int(ah));
        return -1;
    }
    // Built apart from the table and copied in only once the engine has accepted the channel, so a
    // refusal leaves the slot free.
    KZ_IVES_MD_CHN_ATTR_T rec;
    freeRecord(&rec);
    rec.enAlgMode = 0;
    rec.stMbSize.u32Width = kMbSize;
    rec.stMbSize.u32Height = kMbSize;
    rec.u32X = ax;
    rec.u32Y = ay;
    rec.u32Width = aw;
    rec.u32Height = ah;
    rec.u16ThrdY = kThrdY;
    // Five percent of the area's blocks, rounded down: 960 x 512 is 30 x 16 = 480 blocks, which
    // gives 24.
    rec.u32TriggerCnt = uint32_t((5.0 / 100.0) * double(aw / kMbSize) * double(ah / kMbSize));
    rec.bInUse = 1;
    rec.nMDCam = mdCam;
    // For a camera not initialised the area is stored with channel -1, and IVES_MD_PROCESS_FRAME
    // opens the channel on the next picture.
    if (cam.bInit) {
        const int32_t ret = KZ_IVES_MD_CreateChn(freeIdx, &rec);
        if (ret != 0) {
            KZ_LOGE(kTag, "Create MD channel %d fail, ret = 0x%x", freeIdx, unsigned(ret));
            return -1;
        }
        rec.s32Chn = freeIdx;
    }
    g_areas[freeIdx] = rec;
    g_result[freeIdx] = 0;
    KZ_LOGI(kTag, "MD area [%d, %d, %d, %d] is added, id: %d", int(ax), int(ay), int(aw), int(ah), freeIdx);
    return freeIdx;
}

int IVES_MD_REMOVE_AREA(int areaId)
{
    if (areaId < 0) {
        KZ_LOGE(kTag, "invalid area id %d", areaId);
        return 0;
    }
    if (areaId >= MD_AREA_COUNT || !g_areas[areaId].bInUse) {
        KZ_LOGE(kTag, "Area %d not exist!", areaId);
        return 0;
    }
    KZ_IVES_MD_CHN_ATTR_T &r = g_areas[areaId];
    if (r.s32Chn >= 0) {
        const int32_t ret = KZ_IVES_MD_DestoryChn(r.s32Chn);
        if (ret != 0) {
            KZ_LOGE(kTag, "destory MD channel %d fail, ret = 0x%x", r.s32Chn, unsigned(ret));
            // The record stays in use with its channel number, so the removal can be tried again.
            return 0;
        }
    }
    freeRecord(&r);
    g_result[areaId] = 0;
    return 1;
}

const uint8_t *IVES_MD_PROCESS_FRAME(int mdCam, const KZ_VIDEO_FRAME_T *pic)
{
    if (!pic || badCam(mdCam))
        return nullptr;
    const long long frameId = (long long)pic->u64SeqNum;
    for (int i = 0; i < MD_AREA_COUNT; ++i) {
        KZ_IVES_MD_CHN_ATTR_T &r = g_areas[i];
        // Flags of other cameras' areas keep their last values in the returned table.
        if (!r.bInUse || r.nMDCam != mdCam)
            continue;
        if (r.s32Chn < 0) {
            const int32_t ret = KZ_IVES_MD_CreateChn(i, &r);
            if (ret != 0) {
                KZ_LOGE(kTag, "Create MD channel %d fail, ret = 0x%x", i, unsigned(ret));
                continue;
            }
            r.s32Chn = i;
        }
        KZ_IVES_MD_RESULT_T res;
        memset(&res, 0, sizeof res);
        const uint64_t t0 = kz_clock_us();
        const int32_t ret = KZ_IVES_MD_Process(r.s32Chn, pic, &res);
        if (ret != 0) {
            KZ_LOGE(kTag, "frame id: %lld, MD process area %d fail, ret = 0x%x, time:%f", frameId, i, unsigned(ret),
                    double(kz_clock_us() - t0) / 1000.0);
            // The flag keeps its previous value, so a failed picture neither ends a motion nor
            // starts one.
            continue;
        }
        // Adds up the per-block results; without a result array the sum stays 0.
        uint64_t sum = 0;
        for (uint32_t k = 0; res.pu8MbResult && k < res.u32Count; ++k)
            sum += res.pu8MbResult[k];
        const uint8_t before = g_result[i];
        g_result[i] = sum >= r.u32TriggerCnt ? 1 : 0;
        if (g_result[i])
            KZ_LOGD(kTag, "frame id: %lld, area %d md: %d", frameId, i, int(g_result[i]));
        // Continuing motion sends nothing more: the flag must first fall back to 0 on a processed
        // picture before the area can raise another event.
        if (!before && g_result[i]) {
            if (g_movedetect == 1)
                sendEvent();
            else
                g_movedetect = 1;
            KZ_LOGI(kTag, "md result is %d", int(g_result[i]));
        }
    }
    return g_result;
}

int SendMF2MD(MediaFrame *mf, void *ctx)
{
    if (!mf || !ctx)
        return 0;
    IVES_MD_PROCESS_FRAME(*static_cast<const int32_t *>(ctx), &mf->desc.stVFrame);
    return 0;
}

} // extern "C"
