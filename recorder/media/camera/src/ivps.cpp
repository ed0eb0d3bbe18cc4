// Image-processing groups (log tag "IVPS") and the device pool (log tag
// "DevPool").
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <poll.h>

#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_frmmon.h"
#include "kz_ivpsinfo.h"
#include "kz_mediautil.h"
#include "kz_mfsink.h"
#include "kz_osd.h"
#include "kz_root.h"
#include "media_thread.h"

namespace {

// What of a group has been made, so that a failed bring-up takes down only
// that.
constexpr uint32_t kGrpCreated = 0x1, kGrpStarted = 0x2;
// Channel c owns bit 4 + c: channel 0 gives 0x10, channel 1 gives 0x20. The low four bits stay
// free for the group flags.
constexpr uint32_t kChnEnabled0 = 0x10; // << channel

// One processing group with its single output channel. CreateIVPS allocates the records zeroed,
// ConfigChnl fills in the configuration and the "none" marks, and CreateGroup then adds the engine
// side and records it in nState.
struct IVPSGroup {
    int32_t nGrpId;
    KZ_IVPS_GRP_ATTR_T stGrpAttr;
    KZ_IVPS_PIPELINE_ATTR_T stPplAttr;
    int32_t nEfd;                       // device pool, -1 none
    int32_t nChnFd[KZ_IVPS_MAX_OUT_CHN];
    HANDLE hTrd;
    TIVPSInfo *pOwner;
    int32_t bPassThrough;
    KZ_BLK nMeshBlk;                    // loaded dewarp mesh, -1 none
    int32_t bOSD;
    // Index into the owner's pSink where this group's frames go. It is separate from nIndex, so
    // groups may share a list.
    int32_t nSinkIdx;
    // Given to MFAlloc for frames the engine makes, and lent to a passed-through frame while the
    // sinks see it.
    int32_t nFrmType;
    int32_t nStream;
    OSDObject *pOSD;
    // -1 when the group has no OSD; CreateGroup tests this, not bOSD.
    int32_t nOSDRgnId;
    uint32_t nState;                    // kGrp* and kChnEnabled0 << channel
    uint32_t nIndex;                    // index in the object
};

} // namespace

// The object behind the C interface. It owns the sink lists, the group records and the frame
// monitor, and DestroyIVPS frees them after the fetch threads have ended.
struct TIVPSInfo {
    MFSinkList *pSink[IVPS_SINK_MAX];
    IVPSGroup *pGrp;
    uint8_t nGrpCnt;
    // Counts frames out of the engine: fetchOne adds one and DelMF4IVPS takes one off.
    TFrmMonitor *hFrmMon;
};

KZ_OBJT_DEFINE(TIVPSInfo)

namespace {

const char *const kTag = "IVPS";
const char *const kPoolTag = "DevPool";
constexpr int kOutChnCnt = 1; // one output channel per group
constexpr int kMaxPollEvents = KZ_IVPS_MAX_OUT_CHN;
constexpr int64_t kNever = TRD_CHK_NEVER;

// Guards the entry points that take an object pointer: null and an object of another type are both
// logged and refused.
bool isIVPS(const void *h)
{
    if (!h || !IsObjtTIVPSInfo(h)) {
        KZ_OBJT_LOG_WRONG(kTag, h, TIVPSInfo);
        return false;
    }
    return true;
}

uint32_t align64(uint32_t v)
{
    // Rounds up to the next multiple of 64: 1080 gives 1143 / 64 = 17, so 1088, while 1920 gives
    // 1983 / 64 = 30 and stays 1920.
    return (v + 63u) / 64u * 64u;
}

// The engine word that marks an output the scaler leaves at its size.
uint32_t noScale(uint32_t w, uint32_t h)
{
    // Both sides must match: 3840 x 2160 gives 1, and 3840 x 2144 gives 0.
    return w == 3840 && h == 2160 ? 1u : 0u;
}

// The sizes, format and frame rates of a filter, as the configuration gives
// them.
void fillFilter(KZ_IVPS_FILTER_T &f, const IVPSGroupCfg &c, int32_t engine)
{
    // The engine is a parameter of its own because the group filter runs on TDP whatever engine
    // the configuration names for the channel.
    f.eEngine = static_cast<uint32_t>(engine);
    f.eDstPicFormat = static_cast<uint32_t>(c.nPicFmt);
    f.nSrcFrameRate = c.nSrcFrmRate;
    f.nDstFrameRate = c.nDstFrmRate;
    f.nReserved0[0] = f.nReserved0[1] = 0;
    f.nDstPicWidth = c.nWidth;
    f.nDstPicHeight = c.nHeight;
    // Only the stride is rounded here; picture and frame width keep the configured value. A width
    // of 1080 gets a stride of 1088.
    f.nDstPicStride = align64(c.nWidth);
    f.nDstFrameWidth = c.nWidth;
    f.nDstFrameHeight = c.nHeight;
}

// Gives the mesh block back, if there is one. The handle is cleared even when the release fails,
// so a repeated call does nothing.
void releaseMesh(IVPSGroup *g)
{
    if (g->nMeshBlk != KZ_INVALID_BLOCKID) {
        int32_t r = KZ_POOL_ReleaseBlock(g->nMeshBlk);
        if (r != 0)
            KZ_LOGE(kTag, "Release mesh block %d fail: 0x%x.", g->nMeshBlk, static_cast<unsigned>(r));
        g->nMeshBlk = KZ_INVALID_BLOCKID;
    }
}

// Dewarp settings of the channel filter `f` of group `g`.
void ConfigDewrap(IVPSGroup *g, KZ_IVPS_FILTER_T *f, const MediaDewrapCfg *d)
{
    // Nothing is written on a null argument, so the filter keeps the dewarp settings it had.
    if (!g || !f || !d) {
        KZ_LOGE(kTag, "Config dewrap, parameter error.");
        return;
    }
    KZ_IVPS_GDC_CFG_T &gdc = f->tGdcCfg;
    const int chn = 0;
    // A type outside 0 to 3 means no dewarp, and a negative one is the usual way to say so. Only
    // the enable word and its neighbour are cleared; the other words stay but are not in use.
    if (d->nDewrapType < 0 || d->nDewrapType > 3) {
        gdc.bDewarpEnable = 0;
        gdc.nReserved0 = 0;
        KZ_LOGI(kTag, "Dewrap disabled.");
        return;
    }
    if (d->nDewrapType == IVPS_DEWRAP_USERMAP) {
        // A new mesh replaces the one the group holds.
        releaseMesh(g);
        uint32_t size = 0;
        uint64_t phys = 0;
        void *virt = nullptr;
        KZ_BLK blk = KZ_INVALID_BLOCKID;
        // A failed load does not fail the group: control drops to the end of the function, which
        // switches dewarp off.
        if (LoadMeshFile(d->szMeshFile, &size, &blk, &phys, &virt)) {
            // The group owns the block from here on. The filter keeps raw addresses into it, so it
            // must stay allocated for as long as the engine may read the mesh.
            g->nMeshBlk = blk;
            gdc.bDewarpEnable = 1;
            gdc.eDewarpType = KZ_IVPS_DEWARP_USER_MESH;
            gdc.nInterStartX = static_cast<uint16_t>(d->nInterStartX);
            gdc.nInterStartY = static_cast<uint16_t>(d->nInterStartY);
            gdc.nMeshStartX = static_cast<uint16_t>(d->nMeshStartX);
            gdc.nMeshStartY = static_cast<uint16_t>(d->nMeshStartY);
            gdc.nMeshWidth = static_cast<uint16_t>(d->nMeshWidth);
            gdc.nMeshHeight = static_cast<uint16_t>(d->nMeshHeight);
            gdc.nMeshTable = static_cast<uint32_t>(d->nMeshTable);
            gdc.nMeshPhyAddr = phys;
            gdc.nMeshVirAddr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(virt));
            KZ_LOGI(kTag, "Enable dewrap[USER] for group: %d channel: %d.", g->nGrpId, chn);
            return;
        }
    } else if (d->nDewrapType == IVPS_DEWRAP_LDC) {
        // This type works from the ratios and offsets alone and needs no mesh block.
        gdc.bDewarpEnable = 1;
        gdc.eDewarpType = IVPS_DEWRAP_LDC;
        gdc.eAspect = static_cast<uint32_t>(d->nAspect);
        gdc.nXRatio = d->nXRatio;
        gdc.nYRatio = d->nYRatio;
        gdc.nXYRatio = d->nXYRatio;
        gdc.nCenterXOffset = d->nCenterXOffset;
        gdc.nCenterYOffset = d->nCenterYOffset;
        gdc.nDistortionRatio = d->nDistortionRatio;
        KZ_LOGI(kTag,
                "[Grp: %d, chnl: %d, LDC Param]: aspect: %d XRatio: %d YRatio: %d XYRatio: %d CenterXOffset: %d "
                "CenterYOffset: %d DistortionRatio: %d",
                g->nGrpId, chn, d->nAspect, d->nXRatio, d->nYRatio, d->nXYRatio, d->nCenterXOffset,
                d->nCenterYOffset, d->nDistortionRatio);
        return;
    }
    // Reached by a type within 0 to 3 that is neither the user map nor LDC, and by a user map
    // whose file did not load.
    gdc.bDewarpEnable = 0;
    KZ_LOGI(kTag, "Dewrap disabled(grp: %d), config: %d.", g->nGrpId, d->nDewrapType);
}

// Fills group record `g` from configuration entry `c`.
void ConfigChnl(IVPSGroup *g, const IVPSGroupCfg &c)
{
    g->nGrpId = c.nGrpId;
    g->bPassThrough = c.bPassThrough;
    g->nSinkIdx = c.nSinkIdx;
    g->nStream = c.nStream;
    g->nFrmType = c.nFrmType;
    // This must come before ConfigDewrap, which releases any held mesh first: the zero left by
    // calloc would pass for a real block.
    g->nMeshBlk = KZ_INVALID_BLOCKID;
    // Zero is a valid descriptor, so the "none" value has to be set explicitly. DestroyGroup
    // relies on it for groups that were never created.
    g->nEfd = -1;
    for (int32_t &fd : g->nChnFd)
        fd = -1;
    g->stGrpAttr.nInFifoDepth = 2;
    g->stGrpAttr.nFlags = 0;
    KZ_IVPS_PIPELINE_ATTR_T &p = g->stPplAttr;
    p.nOutPoolId = -1;
    p.nFlags = 0;
    p.nOutChnNum = kOutChnCnt;
    // Group 0 runs the scaler in mode 2, all others in mode 0. Both the group filter and a TDP
    // channel filter take this value.
    const uint32_t mode = c.nGrpId == 0 ? 2u : 0u;

    // Row 0 of tFilter is the group's own stage and row 1 + channel is that channel's stage. With
    // channel 0 the output filter is therefore tFilter[1][0], which outWidth, outHeight and
    // ResizeIVPS use directly.
    KZ_IVPS_FILTER_T &gf = p.tFilter[0][0];
    // Without a group filter the entry keeps the zeroes from calloc, so it stays disabled.
    if (c.nGrpFilter) {
        gf.bEnable = 1;
        fillFilter(gf, c, KZ_IVPS_ENGINE_TDP);
        gf.tTdpCfg.eRotation = static_cast<uint32_t>(c.nRotate);
        gf.tTdpCfg.nFilterTag = static_cast<uint32_t>(c.nGrpFilter);
        gf.tTdpCfg.nMode = mode;
        gf.tTdpCfg.bNoScale = noScale(c.nWidth, c.nHeight);
    }

    const int chn = 0;
    p.nOutFifoDepth[chn] = 2;
    KZ_IVPS_FILTER_T &f = p.tFilter[1 + chn][0];
    f.bEnable = c.nEngine != IVPS_ENGINE_NONE ? 1u : 0u;
    // The sizes are filled in even for a channel without an engine, because newOSD reads the
    // output size from this filter.
    fillFilter(f, c, c.nEngine);
    if (c.nEngine == KZ_IVPS_ENGINE_TDP) {
        f.tTdpCfg.eRotation = static_cast<uint32_t>(c.nRotate);
        f.tTdpCfg.nMode = mode;
        f.tTdpCfg.bNoScale = noScale(c.nWidth, c.nHeight);
    } else if (c.nEngine == KZ_IVPS_ENGINE_GDC) {
        ConfigDewrap(g, &f, &c.stDewrap);
        // Written after ConfigDewrap and whether or not dewarp is on, so rotation works on this
        // engine without a dewarp type.
        f.tGdcCfg.nWord0 = 0;
        f.tGdcCfg.nWord1 = 1;
        f.tGdcCfg.eRotation = static_cast<uint32_t>(c.nRotate);
    }

    // Channel 0 gets region (0 + 1) * 16 = 16; without OSD the -1 makes CreateGroup skip it.
    g->nOSDRgnId = c.bOSD ? (chn + 1) * 16 : -1;
    g->bOSD = c.bOSD;
    KZ_LOGI(kTag, "IVPS Group: %d chnl: %d engine: %d w: %d(%d) h: %d rotate: %d", g->nGrpId, 1, c.nEngine,
            static_cast<int>(f.nDstPicWidth), static_cast<int>(f.nDstPicStride), static_cast<int>(f.nDstPicHeight),
            c.nRotate);
}

uint32_t outWidth(const IVPSGroup *g)
{
    return g->stPplAttr.tFilter[1][0].nDstPicWidth;
}

uint32_t outHeight(const IVPSGroup *g)
{
    return g->stPplAttr.tFilter[1][0].nDstPicHeight;
}

// Makes the overlay for the output size held in the filter at this moment, so the filter must have
// its final size first. Callers treat a failure as a missing overlay, not as a failed group.
bool newOSD(IVPSGroup *g)
{
    g->pOSD = CreateOSD(g->nGrpId, g->nOSDRgnId, outWidth(g), outHeight(g), 0, 0);
    return g->pOSD != nullptr;
}

void dropOSD(IVPSGroup *g)
{
    // Stopped before it is destroyed; the cleared pointer lets newOSD make another one and makes a
    // second call harmless.
    if (g->pOSD) {
        StopOSD(g->pOSD);
        DestroyOSD(g->pOSD);
        g->pOSD = nullptr;
    }
}

// Brings one group up in engine order: pool, group, pipeline, channels, OSD, start. It stops at
// the first fatal error without undoing anything; nState, nEfd and nChnFd tell DestroyGroup what
// there is to take down.
int CreateGroup(IVPSGroup *g)
{
    g->nEfd = DevEfdCreate(kOutChnCnt);
    if (g->nEfd < 0) {
        KZ_LOGE(kTag, "EPool create fail.");
        return 0;
    }
    int32_t r = KZ_IVPS_CreateGrp(static_cast<uint32_t>(g->nGrpId), &g->stGrpAttr);
    if (r != 0) {
        KZ_LOGE(kTag, "Create IPVS group fail: 0x%x.", static_cast<unsigned>(r));
        return 0;
    }
    // Set as soon as the group exists, so that a failure in any later step still gets it
    // destroyed.
    g->nState |= kGrpCreated;
    r = KZ_IVPS_SetPipelineAttr(static_cast<uint32_t>(g->nGrpId), &g->stPplAttr);
    if (r != 0) {
        KZ_LOGE(kTag, "Set pipe line attribute fail: %#x.", static_cast<unsigned>(r));
        return 0;
    }
    for (int c = 0; c < g->stPplAttr.nOutChnNum; ++c) {
        r = KZ_IVPS_EnableChn(static_cast<uint32_t>(g->nGrpId), static_cast<uint32_t>(c));
        if (r != 0) {
            KZ_LOGE(kTag, "Enable group %d channel %d fail: 0x%x.", g->nGrpId, c, static_cast<unsigned>(r));
            return 0;
        }
        // Marked before the descriptor is fetched: if that fails, the channel is already enabled
        // and has to be disabled.
        g->nState |= kChnEnabled0 << c;
        int32_t fd = KZ_IVPS_GetChnFd(static_cast<uint32_t>(g->nGrpId), static_cast<uint32_t>(c));
        if (fd < 0) {
            KZ_LOGE(kTag, "GetChnlFd group %d channel %d fail: 0x%x.", g->nGrpId, c, static_cast<unsigned>(fd));
            return 0;
        }
        g->nChnFd[c] = fd;
        if (!DevFdListen(g->nEfd, fd))
            KZ_LOGE(kTag, "Listen group %d channel %d fd %d fail.", g->nGrpId, c, fd);
    }
    // The OSD object is made before the group starts, but StartOSD waits until the group is
    // running. Failing to make it is logged and does not stop the bring-up.
    if (g->nOSDRgnId == -1)
        KZ_LOGI(kTag, "OSD disabled for group: %d.", g->nGrpId);
    else if (!newOSD(g))
        KZ_LOGE(kTag, "Create OSD object for group: %d fail.", g->nGrpId);
    r = KZ_IVPS_StartGrp(static_cast<uint32_t>(g->nGrpId));
    if (r != 0) {
        KZ_LOGE(kTag, "Start group fail with code: %d.", r);
        return 0;
    }
    g->nState |= kGrpStarted;
    if (g->pOSD)
        StartOSD(g->pOSD);
    return 1;
}

// Takes down what of group `g` was made. The channel descriptors belong to
// the library (it closes them itself): they only leave the device pool.
void DestroyGroup(IVPSGroup *g)
{
    // Only stopped here. The object itself is destroyed further down, after the group has stopped
    // and its channels are disabled.
    if (g->pOSD)
        StopOSD(g->pOSD);
    const uint32_t id = static_cast<uint32_t>(g->nGrpId);
    if (g->nState & kGrpStarted) {
        int32_t r = KZ_IVPS_StopGrp(id);
        if (r != 0)
            KZ_LOGE(kTag, "Stop group %d fail: 0x%x.", g->nGrpId, static_cast<unsigned>(r));
        else
            KZ_LOGI(kTag, "Stop group %d success.", g->nGrpId);
    }
    for (int c = 0; c < g->stPplAttr.nOutChnNum && c < KZ_IVPS_MAX_OUT_CHN; ++c) {
        if (g->nState & (kChnEnabled0 << c)) {
            int32_t r = KZ_IVPS_DisableChn(id, static_cast<uint32_t>(c));
            if (r != 0)
                KZ_LOGE(kTag, "Disable group %d channel %d fail: 0x%x.", g->nGrpId, c, static_cast<unsigned>(r));
            else
                KZ_LOGI(kTag, "Disable group %d channel %d success.", g->nGrpId, c);
        }
        // The descriptor leaves the pool before KZ_IVPS_DestoryGrp and before the pool itself is
        // closed.
        if (g->nChnFd[c] >= 0 && g->nEfd >= 0)
            kz_dev_epoll_ctl(g->nEfd, EPOLL_CTL_DEL, g->nChnFd[c], nullptr);
        g->nChnFd[c] = -1;
        // Comes after the channel is disabled, since its filter points into the mesh. A group that
        // was configured but never created also gives its mesh back here.
        releaseMesh(g);
    }
    if (g->pOSD) {
        DestroyOSD(g->pOSD);
        g->pOSD = nullptr;
    }
    if (g->nState & kGrpCreated) {
        int32_t r = KZ_IVPS_DestoryGrp(id);
        if (r != 0)
            KZ_LOGE(kTag, "Destroy group %d fail: 0x%x.", g->nGrpId, static_cast<unsigned>(r));
    }
    // With the state, descriptors and pointers all reset, running this again on the same record
    // would find nothing to do.
    g->nState = 0;
    if (g->nEfd >= 0)
        DevEfdRelease(g->nEfd);
    g->nEfd = -1;
}

// Hands a frame to sink list `idx`; the keepers add their own references
// and the caller keeps its own. How many kept it.
int NotifyIVPSFrame(TIVPSInfo *obj, int idx, MediaFrame *mf)
{
    if (idx < 0 || idx >= IVPS_SINK_MAX) {
        KZ_LOGE(kTag, "Notify IVPS frame fail: %d.", idx);
        return 0;
    }
    if (idx < obj->nGrpCnt && obj->pGrp[idx].pOSD)
        UpdateOSDHW(obj->pGrp[idx].pOSD);
    return MFNotify(obj->pSink[idx], mf);
}

// A frame made here goes to its sinks; this thread's reference goes after.
void OnGetFrame(TIVPSInfo *obj, int idx, MediaFrame *mf)
{
    // The order matters: sinks take their references first, so the frame outlives the MFFree below
    // for as long as one of them holds it.
    NotifyIVPSFrame(obj, idx, mf);
    MFFree(mf);
}

// Takes one frame out of channel `c` of group `g` and hands it on. 1 when a
// frame came, 0 when the channel had none (or no media frame was free).
int fetchOne(IVPSGroup *g, int c, bool reportEmpty)
{
    TIVPSInfo *obj = g->pOwner;
    UpdateTrd("BefMFAlloc", nullptr, nullptr, kNever);
    // The media frame comes first because the engine writes its frame description straight into
    // mf->desc. DelMF4IVPS is registered with it, to give the channel frame back later.
    MediaFrame *mf = MFAlloc(g->nFrmType, DelMF4IVPS, obj);
    if (!mf) {
        KZ_LOGE(kTag, "alloc MediaFrame instance fail.");
        return 0;
    }
    KZ_VIDEO_FRAME_T *f = &mf->desc.stVFrame;
    UpdateTrd("BefGetChnFrm", nullptr, nullptr, kNever);
    int32_t r = KZ_IVPS_GetChnFrame(static_cast<uint32_t>(g->nGrpId), static_cast<uint32_t>(c), f, 0);
    UpdateTrd("AftGetChnFrm", nullptr, nullptr, kNever);
    if (r != 0) {
        UpdateTrd("BefMFFree", nullptr, nullptr, kNever);
        // No channel frame was obtained, and nEngineFrm has not been set to 1, the bit DelMF4IVPS
        // needs before it releases one.
        MFFree(mf);
        UpdateTrd("AftMFFree", nullptr, nullptr, kNever);
        // An empty channel is a normal outcome and is only printed if the caller asked; any other
        // code is logged as an error.
        if (static_cast<uint32_t>(r) == KZ_ERR_IVPS_NO_DATA) {
            if (reportEmpty)
                printf("Get empty frame(group: %d chnl: %d)", g->nGrpId, c);
        } else {
            KZ_LOGE(kTag, "Get ivps frame (group:%d chnl:%d) failed. ret=0x%x", g->nGrpId, c,
                    static_cast<unsigned>(r));
        }
        return 0;
    }
    // Matched by the -1 in DelMF4IVPS, so the monitor shows how many channel frames are still
    // held.
    UpdateFrame(obj->hFrmMon, 1);
    mf->nChn = static_cast<uint8_t>(c);
    mf->nPipe = 0;
    mf->u64SeqNum = f->u64SeqNum;
    mf->u64PTS = f->u64PTS;
    // Together with nChn this is what DelMF4IVPS passes to the engine to release the frame, so it
    // has to be the engine's group id.
    mf->nGrp = static_cast<uint32_t>(g->nGrpId);
    mf->nWidth = f->u32Width;
    mf->nStream = g->nStream;
    // Bit 0 says the frame belongs to an engine channel and must be given back to it.
    mf->nEngineFrm = 1;
    mf->nReserved = 0;
    UpdateTrd("BefFrmSink", nullptr, nullptr, kNever);
    OnGetFrame(obj, g->nSinkIdx, mf);
    UpdateTrd("AftFrmSink", nullptr, nullptr, kNever);
    return 1;
}

// True when the channel's output FIFO holds a frame.
bool chnReady(int32_t fd)
{
    struct pollfd p;
    memset(&p, 0, sizeof p);
    p.fd = fd;
    p.events = POLLIN;
    // The zero timeout makes this a plain look that does not wait. A negative descriptor is never
    // polled and counts as not ready.
    return fd >= 0 && kz_dev_poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// The fetch thread of one group. The wait is edge-triggered: one wake-up may
// stand for several frames, so a ready channel is read until it is empty.
void *GrpGetTrd(void *arg)
{
    auto *g = static_cast<IVPSGroup *>(arg);
    HANDLE self = GetCurThread();
    const int chns = g->stPplAttr.nOutChnNum;
    // The terminate flag is tested in each nested loop, so a channel that keeps delivering frames
    // cannot hold up a stop.
    while (!IsTerminate(self)) {
        UpdateTrd("BefPollWait", nullptr, nullptr, kNever);
        int n = DevPollWait(g->nEfd, chns, IVPS_POLL_TIMEOUT_MS);
        UpdateTrd("AftPollWait", nullptr, nullptr, kNever);
        // n is the number of ready channels still to be served. A timeout gives 0 and an error a
        // negative value; both skip this loop and go back to waiting.
        while (n > 0 && !IsTerminate(self)) {
            for (int c = 0; c < chns && !IsTerminate(self); ++c) {
                if (!fetchOne(g, c, true))
                    continue;
                // Counted once per channel, on its first frame; the frames drained below belong to
                // the same wake-up. With n = 1 and three frames queued, n drops to 0 here and the
                // inner loop takes the other two.
                --n;
                while (!IsTerminate(self) && chnReady(g->nChnFd[c]) && fetchOne(g, c, false)) {
                }
            }
            if (n > 0)
                Yield();
        }
        Yield();
    }
    DelChkTrd();
    KZ_LOGI(kTag, "Group get frame thread will exit: %d.", g->nGrpId);
    return nullptr;
}

// Starts a fetch thread for each group that has none, so calling it again is harmless. If one
// fails to start, those already running go on until StopIVPS.
int startThreads(TIVPSInfo *obj)
{
    for (uint8_t i = 0; i < obj->nGrpCnt; ++i) {
        IVPSGroup *g = &obj->pGrp[i];
        if (g->hTrd)
            continue;
        char name[32];
        // Named after the index in the object, not the engine's group id.
        snprintf(name, sizeof name, "KZDC-IVPS%d", static_cast<int>(i));
        if (!startNamedThread(g->hTrd, GrpGetTrd, g, name)) {
            KZ_LOGE(kTag, "Start receive thread fail: %d.", static_cast<int>(i));
            return 0;
        }
    }
    return 1;
}

} // namespace

extern "C" {

// Builds the object and brings every group up, but starts no threads: frames are fetched only
// after StartIVPS. On failure all that was made is taken down and null is returned.
TIVPSInfo *CreateIVPS(const IVPSGroupCfg *cfg, int count)
{
    if (!cfg || count <= 0 || count > KZ_IVPS_MAX_GRP) {
        KZ_LOGE(kTag, "Create IVPS, parameter error: %p-%d.", static_cast<const void *>(cfg), count);
        return nullptr;
    }
    TIVPSInfo *obj = NewTIVPSInfo();
    if (!obj) {
        KZ_LOGE(kTag, "Initialize IVPS fail.");
        return nullptr;
    }
    for (auto &s : obj->pSink)
        s = CreateMFSink("IVPSSink");
    obj->pGrp = static_cast<IVPSGroup *>(calloc(static_cast<size_t>(count), sizeof(IVPSGroup)));
    if (!obj->pGrp) {
        DestroyIVPS(obj);
        KZ_LOGE(kTag, "Initialize IVPS fail.");
        return nullptr;
    }
    obj->nGrpCnt = static_cast<uint8_t>(count);
    // All records are configured before the first group is created. If group 1 then fails,
    // DestroyIVPS can walk over group 2 as well, because its handles already say "none".
    for (int i = 0; i < count; ++i) {
        obj->pGrp[i].nIndex = static_cast<uint32_t>(i);
        ConfigChnl(&obj->pGrp[i], cfg[i]);
    }
    for (int i = 0; i < count; ++i) {
        // The fetch thread finds the sinks and the monitor through this pointer.
        obj->pGrp[i].pOwner = obj;
        if (!CreateGroup(&obj->pGrp[i])) {
            KZ_LOGE(kTag, "Create group fail: %d.", cfg[i].nGrpId);
            DestroyIVPS(obj);
            KZ_LOGE(kTag, "Initialize IVPS fail.");
            return nullptr;
        }
    }
    obj->hFrmMon = CreateFrmMonitor(IVPS_FRM_MON_LIMIT, "IVPS");
    return obj;
}

void DestroyIVPS(TIVPSInfo *obj)
{
    if (!isIVPS(obj))
        return;
    // The threads go first, as they use the groups, the monitor and the sink lists freed below.
    StopIVPS(obj);
    if (obj->hFrmMon) {
        DestroyFrmMonitor(obj->hFrmMon);
        obj->hFrmMon = nullptr;
    }
    if (obj->pGrp) {
        for (uint8_t i = 0; i < obj->nGrpCnt; ++i)
            DestroyGroup(&obj->pGrp[i]);
        free(obj->pGrp);
        obj->pGrp = nullptr;
    }
    for (auto &s : obj->pSink) {
        DestroyMFSink(s);
        s = nullptr;
    }
    DelTIVPSInfo(obj);
}

int StartIVPS(TIVPSInfo *obj)
{
    if (!obj) {
        KZ_LOGE(kTag, "Trying to start a NULL IVPS object.");
        return 0;
    }
    if (!isIVPS(obj))
        return 0;
    return startThreads(obj);
}

// Ends the fetch threads only. Groups and channels stay up in the engine, which is what lets
// ResizeIVPS stop, change the pipeline and call StartIVPS again.
void StopIVPS(TIVPSInfo *obj)
{
    if (!isIVPS(obj))
        return;
    for (uint8_t i = 0; i < obj->nGrpCnt; ++i) {
        IVPSGroup *g = &obj->pGrp[i];
        if (g->hTrd) {
            DestroyThread(g->hTrd);
            g->hTrd = nullptr;
        }
    }
    KZ_LOGI(kTag, "Stop IVPS success.");
}

int AddIVPSSink(TIVPSInfo *obj, int index, MFSinkCallback cb, void *ctx)
{
    if (!isIVPS(obj))
        return 0;
    // Index -1 registers the callback with all lists; the result is non-zero if at least one of
    // them took it.
    if (index == -1) {
        int r = 0;
        for (auto *s : obj->pSink)
            r |= AddMFSink(s, cb, ctx);
        return r;
    }
    if (index < 0 || index >= IVPS_SINK_MAX || !obj->pSink[index]) {
        KZ_LOGE(kTag, "Stream type out of range: %d/%d.", index, IVPS_SINK_MAX);
        return 0;
    }
    return AddMFSink(obj->pSink[index], cb, ctx);
}

int DelIVPSSink(TIVPSInfo *obj, MFSinkCallback cb, void *ctx)
{
    if (!isIVPS(obj))
        return 0;
    int r = 0;
    // The caller does not say which list it joined, so all are tried; non-zero means at least one
    // knew the callback.
    for (auto *s : obj->pSink)
        r |= DelMFSink(s, cb, ctx);
    return r;
}

// Changes the output size and dewarp of one running group without recreating it: threads and OSD
// off, new pipeline attributes, channel off and on, threads and OSD back.
int ResizeIVPS(TIVPSInfo *obj, int index, uint32_t width, uint32_t height, const MediaDewrapCfg *dewrap)
{
    if (!obj || !IsObjtTIVPSInfo(obj) || index < 0 || index >= obj->nGrpCnt) {
        KZ_LOGE(kTag, "Resize IVPS group, parameter error: %d-%p.", index, static_cast<void *>(obj));
        return 0;
    }
    IVPSGroup *g = &obj->pGrp[index];
    // This stops the fetch threads of all groups, not just the one being resized; StartIVPS below
    // restarts them.
    StopIVPS(obj);
    // The overlay was made for the old size, so it is dropped and made anew once the new size is
    // in place.
    dropOSD(g);

    // Here the picture width itself is rounded up, not only the stride: a request for 1000 gives
    // an output 1024 wide.
    const uint32_t w = align64(width);
    KZ_IVPS_FILTER_T *blk = g->stPplAttr.tFilter[1];
    KZ_IVPS_FILTER_T &f = blk[0];
    f.nDstPicWidth = f.nDstFrameWidth = f.nDstPicStride = w;
    f.nDstPicHeight = f.nDstFrameHeight = height;
    // The flag depends on the size, so it has to be worked out again.
    if (f.eEngine == KZ_IVPS_ENGINE_TDP)
        f.tTdpCfg.bNoScale = noScale(w, height);
    // A second filter in the channel's stage, when enabled, must put out the same size as the
    // first.
    if (blk[1].bEnable) {
        blk[1].nDstPicWidth = blk[1].nDstFrameWidth = blk[1].nDstPicStride = w;
        blk[1].nDstPicHeight = blk[1].nDstFrameHeight = height;
    }
    // The dewarp words exist on the dewarp engine only: on a scaler they
    // would land on its rotation and mode words.
    if (f.eEngine == KZ_IVPS_ENGINE_GDC)
        ConfigDewrap(g, &f, dewrap);
    else if (dewrap && dewrap->nDewrapType >= 0)
        KZ_LOGW(kTag, "Group %d engine %u has no dewarp, config: %d.", g->nGrpId, f.eEngine, dewrap->nDewrapType);

    const uint32_t id = static_cast<uint32_t>(g->nGrpId);
    int32_t r = KZ_IVPS_SetPipelineAttr(id, &g->stPplAttr);
    if (r != 0) {
        KZ_LOGE(kTag, "Set pipe line attribute fail: %#x.", static_cast<unsigned>(r));
        return 0;
    }
    // The channel is cycled after the new attributes are set. It ends up enabled again, so its bit
    // in nState remains true.
    r = KZ_IVPS_DisableChn(id, 0);
    if (r != 0) {
        KZ_LOGE(kTag, "Disable group %d channel 0 fail: 0x%x.", g->nGrpId, static_cast<unsigned>(r));
        return 0;
    }
    printf("Dynamic disable Grp:%d chnl: %d\n", g->nGrpId, 0);
    r = KZ_IVPS_EnableChn(id, 0);
    if (r != 0) {
        KZ_LOGE(kTag, "Enable group %d channel 0 fail: 0x%x.", g->nGrpId, static_cast<unsigned>(r));
        return 0;
    }
    StartIVPS(obj);
    if (g->bOSD) {
        if (newOSD(g))
            StartOSD(g->pOSD);
        else
            KZ_LOGE(kTag, "Create OSD object for group: %d fail.", g->nGrpId);
    }
    KZ_LOGI(kTag, "Resize IVPS group: %d chnl: %d to : %u x %u.", g->nGrpId, 0, w, height);
    return 1;
}

// Has the shape of a sink callback, with the object as ctx, so that it can be hooked to a frame
// source. It returns 0 on every path, so the result says nothing about success.
int SendMF2IVPS(MediaFrame *mf, void *ctx)
{
    auto *obj = static_cast<TIVPSInfo *>(ctx);
    if (!isIVPS(obj) || !mf)
        return 0;
    const KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
    // Only a warning: a frame of stream 2 with another size is still processed.
    if (mf->nStream == 2 && (f.u32Width != 960 || f.u32Height != 540))
        KZ_LOGW(kTag, "IVPS get (%d*%d)not 960&540", static_cast<int>(f.u32Width), static_cast<int>(f.u32Height));
    if (mf->nStream < 0 || mf->nStream >= IVPS_SINK_MAX)
        return 0;
    // For incoming frames nGrp is an index into pGrp; the engine id is then taken from the record.
    if (mf->nGrp >= obj->nGrpCnt) {
        KZ_LOGE(kTag, "IVPS group index out of range: %u/%u.", mf->nGrp, static_cast<unsigned>(obj->nGrpCnt));
        return 0;
    }
    IVPSGroup *g = &obj->pGrp[mf->nGrp];
    // A pass-through group does not use the engine: the incoming frame itself goes to the sinks
    // under the group's frame type, and its own type is put back afterwards because the caller
    // still holds the frame.
    if (g->bPassThrough) {
        const int32_t type = mf->nType;
        mf->nType = g->nFrmType;
        mf->nStream = g->nStream;
        NotifyIVPSFrame(obj, g->nSinkIdx, mf);
        mf->nType = type;
        return 0;
    }
    // The processed result does not come back here; the group's fetch thread picks it up from the
    // output channel.
    int32_t r = KZ_IVPS_SendFrame(static_cast<uint32_t>(g->nGrpId), &f, -1);
    if (r != 0)
        KZ_LOGE(kTag, "Send frame to group %d fail: 0x%x.", g->nGrpId, static_cast<unsigned>(r));
    return 0;
}

void DelMF4IVPS(MediaFrame *mf)
{
    if (!mf) {
        KZ_LOGE(kTag, "Delete MF for IVPS, frame is NULL.");
        return;
    }
    // fetchOne sets bit 0 only after it has a channel frame, so a frame without it has nothing to
    // return to the engine.
    if (!(mf->nEngineFrm & 1u)) {
        KZ_LOGW(kTag, "No need to release channel frame.");
        return;
    }
    int32_t r = KZ_IVPS_ReleaseChnFrame(mf->nGrp, mf->nChn, &mf->desc.stVFrame);
    if (r != 0)
        KZ_LOGE(kTag, "Release group %u channel %u frame fail: 0x%x.", mf->nGrp, static_cast<unsigned>(mf->nChn),
                static_cast<unsigned>(r));
    // Cleared even if the release failed, so that the same channel frame is not released or
    // counted twice.
    mf->nEngineFrm &= ~1u;
    auto *obj = static_cast<TIVPSInfo *>(mf->pRelCtx);
    // The object's type is checked before its monitor is touched.
    if (obj && IsObjtTIVPSInfo(obj))
        UpdateFrame(obj->hFrmMon, -1);
}

int GetIVPSFrameCount(TIVPSInfo *obj)
{
    return isIVPS(obj) ? GetFrmMonitorCount(obj->hFrmMon) : 0;
}

// Reads a text file of hexadecimal numbers into a pool block as 64-bit values. On success the
// block belongs to the caller, who must release it; ConfigDewrap stores it in the group for that.
int LoadMeshFile(const char *path, uint32_t *size, KZ_BLK *blk, uint64_t *phys, void **virt)
{
    if (!path || !*path) {
        KZ_LOGE(kTag, "Mesh file invalid.");
        return 0;
    }
    if (!size || !blk || !phys || !virt) {
        KZ_LOGE(kTag, "Load mesh file, parameter error.");
        return 0;
    }
    FILE *fp = fopen(path, "rbe");
    if (!fp) {
        KZ_LOGE(kTag, "Open mesh file %s fail: %s", path, strerror(errno));
        return 0;
    }
    off_t len = -1;
    if (fseeko(fp, 0, SEEK_END) == 0)
        len = ftello(fp);
    // An empty file is refused, as is one whose length does not fit the 32-bit size. The position
    // must also be back at the start before reading.
    if (len <= 0 || len > static_cast<off_t>(UINT32_MAX) || fseeko(fp, 0, SEEK_SET) != 0) {
        KZ_LOGE(kTag, "file size error, %u", static_cast<unsigned>(len < 0 ? 0 : len));
        fclose(fp);
        return 0;
    }
    const uint32_t bytes = static_cast<uint32_t>(len);
    // The block is as large as the text file. That is enough when each value takes at least 8
    // characters with its line end, and the check in the loop catches the rest.
    int r = BufPoolBlockAddrGet(KZ_INVALID_POOLID, bytes, phys, virt, blk);
    if (r != 0) {
        KZ_LOGE(kTag, "BufPoolBlockAddrGet UV fail, ret=0x%x", static_cast<unsigned>(r));
        fclose(fp);
        return 0;
    }
    // A line is read in pieces of up to 13 characters; each piece holding a
    // hexadecimal number gives one value.
    auto *out = static_cast<uint8_t *>(*virt);
    uint32_t at = 0;
    char line[14];
    while (fgets(line, sizeof line, fp)) {
        unsigned long long v = 0;
        if (sscanf(line, "%llx", &v) != 1)
            continue;
        // Short numbers need more room than their text: a file holding "1" and "2" on two lines is
        // 4 bytes long, so the first value already fails with 0 + 8 > 4.
        if (at + 8u > bytes) {
            KZ_LOGE(kTag, "Mesh file %s holds more values than its %u bytes.", path, bytes);
            fclose(fp);
            // The block goes back to the pool and the outputs are cleared, so the caller is not
            // left with addresses into it.
            KZ_POOL_ReleaseBlock(*blk);
            *blk = KZ_INVALID_BLOCKID;
            *phys = 0;
            *virt = nullptr;
            return 0;
        }
        // Stores the lowest byte first, whatever the byte order of the processor: 0x0102 becomes
        // 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; ++i)
            out[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        at += 8;
    }
    fclose(fp);
    *size = bytes;
    KZ_LOGI(kTag, "Load mesh file %s success, size: %u.", path, bytes);
    return 1;
}

int DevEfdCreate(int size)
{
    int efd = kz_dev_epoll_create(size);
    if (efd < 0)
        KZ_LOGE(kPoolTag, "failed to create epoll");
    return efd;
}

int DevFdListen(int efd, int fd)
{
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    // Edge-triggered: frames already waiting do not raise a second event, so the reader has to
    // empty the channel after each wake-up.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd;
    if (kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        KZ_LOGE(kPoolTag, "Listen fail efd:%d fd :%d", efd, fd);
        return 0;
    }
    return 1;
}

int DevPollWait(int efd, int maxEvents, int timeoutMs)
{
    struct epoll_event ev[kMaxPollEvents];
    // Keeps the count within the local array and at least 1, since epoll does not accept zero or
    // less.
    if (maxEvents > kMaxPollEvents)
        maxEvents = kMaxPollEvents;
    if (maxEvents < 1)
        maxEvents = 1;
    int n = kz_dev_epoll_wait(efd, ev, maxEvents, timeoutMs);
    for (int i = 0; i < n; ++i) {
        const int fd = ev[i].data.fd;
        if (fd < 0) {
            KZ_LOGE(kPoolTag, "fd %d invalid errno: %d", fd, errno);
            continue;
        }
        // A descriptor that reports an error or hang-up, or has no input, is taken out of the pool
        // so that it does not wake the thread again.
        if ((ev[i].events & (EPOLLERR | EPOLLHUP)) || !(ev[i].events & EPOLLIN)) {
            KZ_LOGE(kPoolTag, "epoll %d error, delete fd: %d", efd, fd);
            kz_dev_epoll_ctl(efd, EPOLL_CTL_DEL, fd, nullptr);
        }
    }
    return n;
}

// Negative values mean "none" and are ignored, so callers may pass a descriptor that was never
// opened.
void DevFdRelease(int fd)
{
    if (fd >= 0)
        kz_dev_close(fd);
}

void DevEfdRelease(int efd)
{
    if (efd >= 0)
        kz_dev_close(efd);
}

} // extern "C"
