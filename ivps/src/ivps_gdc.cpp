// The GDC engine: node helpers, the hidden channel of the dewarp jobs and
// KZ_IVPS_Dewarp.
#include "ivps_core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "kz_root.h"

namespace kzivps {

namespace {

// As the hidden TDP channel: the mutex lives as long as the process.
struct Hidden {
    // Values below 1 count as closed, for the node and the epoll set alike.
    int32_t fd = -1;
    int32_t efd = -1;
    // Set by a successful init or by the first job that gets the channel; gdc_hidden_deinit does
    // nothing without it.
    bool inited = false;
};
Hidden g_gdc;
// Guards g_gdc and is held through a whole job, from the attributes to the read, so jobs of
// several threads run one after another and their commands do not mix on the shared channel.
std::mutex g_gdcMu;

int32_t gdc_hw_fd_get(int32_t n)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_GDC, static_cast<int>(n));
    IVPS_LOGI("gdcdev_name :%s", name);
    int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        // Saved before the logging, which may change errno. EIO stands in for 0, as -0 would look
        // like a valid descriptor to the caller.
        int e = errno ? errno : EIO;
        IVPS_LOGE("open %s err: %s", name, std::strerror(e));
        return -e;
    }
    return fd;
}

int32_t gdc_hw_chn_send(int32_t fd, ivps_drv_frame *f)
{
    return ivps_engine_cmd(__func__, "ioctl gdc send", fd, KZ_IVPS_IOC_ENG_SEND, f);
}
int32_t gdc_hw_chn_create(int32_t fd, int32_t *chn)
{
    return ivps_engine_cmd(__func__, "ioctl gdc create", fd, KZ_IVPS_IOC_ENG_CREATE, chn);
}
int32_t gdc_hw_chn_destroy(int32_t fd, int32_t *chn)
{
    return ivps_engine_cmd(__func__, "ioctl gdc destroy", fd, KZ_IVPS_IOC_ENG_DESTROY, chn);
}
// Passes no failure text; gdc_hidden_chn_reset logs the failure itself.
int32_t gdc_hw_chn_reset(int32_t fd, int32_t *v) { return ivps_engine_cmd(__func__, nullptr, fd, KZ_IVPS_IOC_ENG_RESET, v); }
int32_t gdc_hw_chn_attr_set(int32_t fd, gdc_drv_attr *a)
{
    return ivps_engine_cmd(__func__, "ioctl gdc attr set", fd, KZ_IVPS_IOC_ENG_ATTR_SET, a);
}
int32_t gdc_hw_chn_mesh_config(int32_t fd, uint64_t meshAddr)
{
    // The mesh address itself is the ioctl argument, not a pointer to a variable that holds it.
    return ivps_engine_cmd(__func__, "ioctl gdc mesh config", fd, KZ_IVPS_IOC_GDC_MESH_CONFIG,
                  reinterpret_cast<void *>(static_cast<uintptr_t>(meshAddr)));
}
int32_t gdc_hw_chn_read(int32_t fd, ivps_drv_frame *f)
{
    // The length is 1, a count of frames and not of bytes. The job takes a result below 1 as no
    // data.
    const ssize_t n = kz_dev_read(fd, f, 1);
    IVPS_LOGD("read fd:%d read num:%d", static_cast<int>(fd), static_cast<int>(n));
    return static_cast<int32_t>(n);
}

// 0, or -2 when the epoll set or the node cannot be had. Called under the lock.
int32_t gdc_fd_get_and_listen()
{
    Hidden &h = g_gdc;
    // With both descriptors open there is nothing to do, so each job can call this cheaply.
    if (h.fd > 0 && h.efd > 0)
        return 0;
    if (h.efd < 1) {
        h.efd = ivps_efd_create(1);
        if (h.efd < 0) {
            IVPS_LOGE("[%s] offline chn efd can not get", __func__);
            // Back to the closed value, so that the next call tries again.
            h.efd = -1;
            return -2;
        }
    }
    if (h.fd < 1) {
        const int32_t fd = gdc_hw_fd_get(0);
        // The epoll set made above is kept when the node fails to open, so a later call has just
        // the node left to retry.
        if (fd < 0) {
            IVPS_LOGE("[%s] offline chn fd can not get", __func__);
            return -2;
        }
        h.fd = fd;
        int32_t chn = 0;
        gdc_hw_chn_create(h.fd, &chn);
    }
    // Reached when the node or the epoll set is new, as a pair already open returned at the top. A
    // pair is therefore registered once, not once per job.
    ivps_fd_listen(h.efd, h.fd);
    return 0;
}

} // namespace

int32_t gdc_hidden_init()
{
    std::lock_guard<std::mutex> g(g_gdcMu);
    if (g_gdc.inited)
        return 0;
    // A failure here is not final: the next job calls the same helper and opens whatever is still
    // closed.
    int32_t r = gdc_fd_get_and_listen();
    if (r != 0) {
        IVPS_LOGE("GDC VAL error ret = -%x", static_cast<unsigned>(-r));
        return code(KZ_ERR_IVPS_GDC_CHN_FD);
    }
    g_gdc.inited = true;
    return 0;
}

int32_t gdc_hidden_deinit()
{
    std::lock_guard<std::mutex> g(g_gdcMu);
    if (!g_gdc.inited)
        return 0;
    if (g_gdc.fd < 1) {
        const int32_t fd = gdc_hw_fd_get(0);
        if (fd < 0) {
            IVPS_LOGE("[%s] offline chn fd can not get", __func__);
            return -2;
        }
        g_gdc.fd = fd;
    }
    int32_t chn = 0;
    // The destroy command needs the open descriptor, so it comes before the close.
    gdc_hw_chn_destroy(g_gdc.fd, &chn);
    kz_dev_close(g_gdc.fd);
    // Marking the descriptors closed lets a later init or job open the channel afresh; a stale
    // number would pass the test in gdc_fd_get_and_listen.
    g_gdc.fd = -1;
    if (g_gdc.efd > 0)
        ivps_efd_release(g_gdc.efd);
    g_gdc.efd = -1;
    g_gdc.inited = false;
    return 0;
}

int32_t gdc_hidden_chn_reset()
{
    std::lock_guard<std::mutex> g(g_gdcMu);
    int32_t v = 0;
    // Does not open the node, unlike a job: it uses the descriptor that an earlier init or job
    // left in g_gdc.
    int32_t r = gdc_hw_chn_reset(g_gdc.fd, &v);
    if (r != 0) {
        IVPS_LOGE("GDC VAL error ret = -%x", static_cast<unsigned>(-r));
        return drvCode(KZ_ERR_IVPS_GDC_BASE, r);
    }
    return 0;
}

// Runs one job on the hidden channel: open if needed, set the attributes, hand over the mesh if
// there is one, send the input, wait, read the output. The first step that fails ends the job with
// its code, and `out` is filled by the read alone.
int32_t gdc_hidden_process_core(ivps_drv_frame *in, gdc_drv_attr *attr, uint64_t mesh, ivps_drv_frame *out)
{
    IVPS_LOGD("chn attr addr:%llx addr_c:%llx", static_cast<unsigned long long>(attr->nPhyAddr),
              static_cast<unsigned long long>(attr->nPhyAddrC));
    IVPS_LOGD("Dst w:%d h:%d", attr->nWidth, attr->nHeight);
    // Declared outside the locked block, so the result is judged and logged after the mutex is
    // released.
    int32_t n = 0;
    {
        std::lock_guard<std::mutex> g(g_gdcMu);
        int32_t r = gdc_fd_get_and_listen();
        if (r != 0) {
            IVPS_LOGE("GDC VAL error ret = -%x", static_cast<unsigned>(-r));
            return code(KZ_ERR_IVPS_GDC_CHN_FD);
        }
        // A channel a job opened is closed by KZ_IVPS_Deinit as well.
        g_gdc.inited = true;
        r = gdc_hw_chn_attr_set(g_gdc.fd, attr);
        if (r != 0) {
            IVPS_LOGE("GDC offline chn attr set fail!\n");
            return drvCode(KZ_ERR_IVPS_BASE, r);
        }
        // Both tests are needed: KZ_IVPS_Dewarp zeroes the attributes, so eWarpType is 0 for a job
        // without warp as well as for a user mesh. The perspective warp (2) carries its matrix in
        // the attributes and needs no mesh command.
        if (attr->bWarpEnable && attr->eWarpType == 0) {
            r = gdc_hw_chn_mesh_config(g_gdc.fd, mesh);
            if (r != 0) {
                IVPS_LOGE("GDC offline chn mesh config fail!\n");
                return drvCode(KZ_ERR_IVPS_BASE, r);
            }
        }
        r = gdc_hw_chn_send(g_gdc.fd, in);
        if (r != 0) {
            IVPS_LOGE("GDC offline data send fail!\n");
            return drvCode(KZ_ERR_IVPS_BASE, r);
        }
        // The result of the wait is not used; the read that follows decides whether a frame came.
        ivps_epoll_wait(g_gdc.efd, 1, 10000);
        n = gdc_hw_chn_read(g_gdc.fd, out);
    }
    // Covers an empty read (0) and a failed one (negative) alike; both give the no-data code.
    if (n < 1) {
        IVPS_LOGI("GDC hide chn contains no data\n");
        return code(KZ_ERR_IVPS_GDC_NO_DATA);
    }
    return 0;
}

} // namespace kzivps

using namespace kzivps;

extern "C" {

int32_t KZ_IVPS_Dewarp(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, const KZ_IVPS_DEWARP_ATTR_T *ptAttr)
{
    IVPS_LOGD("%s enter", __func__);
    constexpr int32_t kIllegal = static_cast<int32_t>(KZ_ERR_IVPS_GDC_ILLEGAL);
    if (!src || !dst || !ptAttr) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    // Just the first plane's address is required; a chroma address of 0 is worked out further
    // down.
    for (uint64_t a : {src->u64PhyAddr[0], dst->u64PhyAddr[0]})
        if (a == 0) {
            IVPS_LOGE("Is not postive interger %lld", static_cast<long long>(a));
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
    if (src->enImgFormat != KZ_IVPS_FMT_NV12 || ptAttr->eDstFormat != KZ_IVPS_FMT_NV12) {
        IVPS_LOGE("GDC only support yuv420 semiplanar\n");
        return kIllegal;
    }
    const KZ_IVPS_GDC_CFG_ATTR_T &cfg = ptAttr->tGdcCfg;
    gdc_drv_attr a;
    // Fields not set below stay 0, among them bWarpEnable and eWarpType when dewarping is off.
    std::memset(&a, 0, sizeof a);
    a.nOutPoolId = -1;
    a.eFormatId = KZ_IVPS_FMT_NV12;
    a.nStride = ptAttr->nDstStride;
    a.nWidth = ptAttr->nDstWidth;
    a.nHeight = ptAttr->nDstHeight;
    a.eFormat = ivps_fmt_to_drv(KZ_IVPS_FMT_NV12);
    a.nPhyAddr = dst->u64PhyAddr[0];
    // Without its own address the chroma plane follows the luma directly. With stride 1920 and
    // height 1080 it starts 1920 x 1080 = 2073600 bytes after the luma. The cast keeps the product
    // in 64 bits.
    a.nPhyAddrC = dst->u64PhyAddr[1] ? dst->u64PhyAddr[1] : dst->u64PhyAddr[0] + uint64_t(a.nHeight) * a.nStride;
    a.nWord72 = -1;
    a.nWord76 = -1;
    IVPS_LOGD("ptAttr->tGdcCfg.bDewarpEnable:%d ptAttr->tGdcCfg.bDewarpType:%d\n", static_cast<int>(cfg.bDewarpEnable),
              static_cast<int>(cfg.bDewarpType));
    // With dewarping off, neither the type nor the mesh fields are checked, and the job runs with
    // bWarpEnable at 0.
    if (cfg.bDewarpEnable) {
        if (cfg.bDewarpType == KZ_IVPS_DEWARP_USER_MESH) {
            if (cfg.nMeshTableVirAddr == 0 || cfg.nMeshTableSize == 0) {
                IVPS_LOGE("CHN[%d] if mesh table is customized by user, viraddr(%p) or size(%d) should NOT be NULL!\n",
                          0, reinterpret_cast<void *>(static_cast<uintptr_t>(cfg.nMeshTableVirAddr)),
                          static_cast<int>(cfg.nMeshTableSize));
                return kIllegal;
            }
            if (cfg.nMeshWidth == 0 || cfg.nMeshHeight == 0) {
                IVPS_LOGE("CHN[%d] nMeshWidth or nMeshHeight is 0!\n", 0);
                return kIllegal;
            }
            a.nMeshGrid[0] = cfg.nMeshStartX;
            a.nMeshGrid[1] = cfg.nMeshStartY;
            a.nMeshGrid[2] = cfg.nInterStartX;
            a.nMeshGrid[3] = cfg.nInterStartY;
            a.nMeshWidth = cfg.nMeshWidth;
            a.nMeshHeight = cfg.nMeshHeight;
            a.nMeshSize = static_cast<uint16_t>(cfg.nMeshTableSize);
            // The value for which gdc_hidden_process_core sends the mesh address with its own
            // command.
            a.eWarpType = 0;
        } else if (cfg.bDewarpType == KZ_IVPS_DEWARP_PERSPECTIVE) {
            if (cfg.nPerspectiveMatrix[8] == 0) {
                IVPS_LOGE("CHN[%d] nPerspectiveMatrix[8] is 0!\n", 0);
                return kIllegal;
            }
            // The length is that of the driver's field, so the destination cannot be overrun.
            std::memcpy(a.nPerspectiveMatrix, cfg.nPerspectiveMatrix, sizeof a.nPerspectiveMatrix);
            a.eWarpType = 2;
        } else {
            IVPS_LOGE("CHN[%d] bDewarpType:%d is not support!\n", 0, static_cast<int>(cfg.bDewarpType));
            return kIllegal;
        }
        // Reached by the two accepted types alone, as each refused configuration has returned by
        // now.
        a.bWarpEnable = 1;
    }
    a.bRoiEnable = static_cast<uint8_t>(cfg.bRoiEnable);
    a.nRoiX = cfg.nRoiX;
    a.nRoiY = cfg.nRoiY;
    a.nRoiW = cfg.nRoiW;
    a.nRoiH = cfg.nRoiH;
    a.nAttrWord32 = cfg.nWord32;
    a.nAttrWord40 = static_cast<uint8_t>(cfg.nWord40);
    a.nAttrWord36 = static_cast<uint8_t>(cfg.nWord36);
    a.bAttrWord48 = cfg.nWord48 != 0;

    ivps_drv_frame in, out;
    std::memset(&in, 0, sizeof in);
    std::memset(&out, 0, sizeof out);
    // Timestamp, sequence number and user data travel through the engine with the frame and are
    // copied from its output to dst at the end.
    in.nPts = src->u64PTS;
    in.nSeqNum = src->u64SeqNum;
    in.nAuxValue = src->u64UserData;
    const int32_t left = src->s16OffsetLeft, right = src->s16OffsetRight;
    const int32_t top = src->s16OffsetTop, bottom = src->s16OffsetBottom;
    // The offsets count as a window when they are in order and right and bottom lie within the
    // picture; these two are exclusive. Left 16, right 656, top 8, bottom 488 in a 1920 x 1080
    // picture give a start of (16, 8) and a size of 640 x 480. Offsets that are all 0 fail left <
    // right, so the whole picture is used.
    if (left < right && top < bottom && right <= static_cast<int32_t>(src->u32Width) &&
        bottom <= static_cast<int32_t>(src->u32Height)) {
        in.bWindow = 1;
        in.nX0 = static_cast<int16_t>(left);
        in.nY0 = static_cast<int16_t>(top);
        in.nWidth = static_cast<uint16_t>(right - left);
        in.nHeight = static_cast<uint16_t>(bottom - top);
    } else {
        in.nWidth = static_cast<uint16_t>(src->u32Width);
        in.nHeight = static_cast<uint16_t>(src->u32Height);
    }
    // The full size goes along in both cases, so a window can be placed within its picture.
    in.nFullWidth = static_cast<uint16_t>(src->u32Width);
    in.nFullHeight = static_cast<uint16_t>(src->u32Height);
    in.nStride = src->u32PicStride[0];
    in.eFormat = 0;
    in.nPhyAddr[0] = src->u64PhyAddr[0];
    // Same rule as for the destination, with the source's own stride and height.
    in.nPhyAddr[1] = src->u64PhyAddr[1] ? src->u64PhyAddr[1]
                                         : src->u64PhyAddr[0] + uint64_t(src->u32PicStride[0]) * src->u32Height;
    IVPS_LOGD("Src addr:%llx addr_c:%llx", static_cast<unsigned long long>(in.nPhyAddr[0]),
              static_cast<unsigned long long>(in.nPhyAddr[1]));
    IVPS_LOGD("Src w:%d h:%d", static_cast<int>(src->u32Width), static_cast<int>(src->u32Height));
    IVPS_LOGD("gdc_send_frame frame chn[%d]:<w:%d x h:%d><x0:%d y0:%d>\n", 0, in.nWidth, in.nHeight, in.nX0, in.nY0);
    IVPS_LOGD("pts:%llx\n", static_cast<unsigned long long>(in.nPts));
    // The mesh address is passed for each job, but is used for a user mesh alone.
    int32_t r = gdc_hidden_process_core(&in, &a, cfg.nMeshTableVirAddr, &out);
    if (r != 0) {
        IVPS_LOGE("ERROR CODE = %x", static_cast<unsigned>(r));
        return r;
    }
    // dst is changed after a successful job and not before. The interleaved chroma rows of NV12
    // are as long in bytes as the luma rows, hence one stride for both planes.
    dst->u32PicStride[0] = out.nStride;
    dst->u32PicStride[1] = out.nStride;
    dst->u32Width = out.nWidth;
    dst->u32Height = out.nHeight;
    dst->enImgFormat = KZ_IVPS_FMT_NV12;
    dst->u64PTS = out.nPts;
    dst->u64SeqNum = out.nSeqNum;
    dst->u64UserData = out.nAuxValue;
    // Replaces the addresses the caller gave with those the engine reports.
    dst->u64PhyAddr[0] = out.nPhyAddr[0];
    dst->u64PhyAddr[1] = out.nPhyAddr[1];
    return 0;
}

} // extern "C"
