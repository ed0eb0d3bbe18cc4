// Groups, pipelines and channels: one node per group and one per output
// channel, opened on first use, and one command per operation.
#include "ivps_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "kz_root.h"

namespace kzivps {

// ---- node helpers ----------------------------------------------------------

int32_t ivps_hw_grp_fd_get(uint32_t grp)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_GRP, static_cast<int>(grp));
    IVPS_LOGI("ivps_grp_name :%s", name);
    int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        // Saved before the logging, which may change errno; 0 becomes EIO so that the result stays
        // negative.
        int e = errno ? errno : EIO;
        IVPS_LOGE("GRP[%d] open %s err: %s", static_cast<int>(grp), name, std::strerror(e));
        return -e;
    }
    return fd;
}

int32_t ivps_hw_chn_fd_get(uint32_t grp, uint32_t chn)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_CHN_FMT, KZ_IVPS_DEV_GRP, static_cast<int>(grp), KZ_IVPS_DEV_CHN,
                  static_cast<int>(chn));
    IVPS_LOGI("ivps_chn_name :%s", name);
    int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        // The node may not have been made yet: rescan the device nodes once.
        kz_run_command("mdev -s");
        // After the rescan this attempt alone counts: its descriptor is returned, or its errno is
        // the one reported below.
        fd = kz_dev_open(name, O_RDWR);
    }
    if (fd < 0) {
        int e = errno ? errno : EIO;
        IVPS_LOGE("GRP[%d]CHN[%d] open %s err: %s", static_cast<int>(grp), static_cast<int>(chn), name,
                  std::strerror(e));
        return -e;
    }
    return fd;
}

// Takes the slot by reference, so that closing also marks the table entry as closed and the next
// use opens the node again.
void ivps_hw_fd_release(int32_t &slot)
{
    IVPS_LOGI("---ivps fd:%d", slot);
    // 0 is the start value of an entry never opened, so it must not be closed as if it were a
    // descriptor.
    if (slot > 0)
        kz_dev_close(slot);
    slot = -1;
}

namespace {

// The group node's descriptor, opened into its slot when needed: the
// descriptor, or -errno (which stays in the slot).
int32_t grpFd(uint32_t grp, const char *op)
{
    int32_t &slot = g_grpFd[grp][0];
    // True for an entry never opened (0), one released (-1) and one whose last opening failed
    // (-errno). A node that could not be opened is thus tried again at the next call.
    if (slot < 1) {
        slot = ivps_hw_grp_fd_get(grp);
        if (slot < 0)
            IVPS_LOGE_N(op, "VAL check, error=-%x", static_cast<unsigned>(-slot));
    }
    return slot;
}


// The channel node's descriptor, opened into its slot when needed.
int32_t chnFd(uint32_t grp, uint32_t chn, const char *op)
{
    // Slot 0 belongs to the group node, so channel 0 uses slot 1. The index is not checked here;
    // the exported functions refuse a bad group or channel before they get this far.
    int32_t &slot = g_grpFd[grp][1 + chn];
    if (slot < 1) {
        slot = ivps_hw_chn_fd_get(grp, chn);
        if (slot < 0)
            IVPS_LOGE_N(op, "VAL check, error=-%x", static_cast<unsigned>(-slot));
    }
    return slot;
}

// One command on an open node: 0, or -errno with the failure logged by
// `fail` (a null `fail` logs the group and error number under `op`).
int32_t command(int32_t fd, unsigned long cmd, void *arg, const char *op, uint32_t grp, const char *failText)
{
    if (kz_dev_ioctl(fd, cmd, arg) == 0)
        return 0;
    // Read before the logging below, which may change errno. If it were 0, the failure would be
    // returned as success, hence EIO.
    const int e = errno ? errno : EIO;
    if (failText)
        IVPS_LOGE_N(op, "%s errno=%x", failText, static_cast<unsigned>(e));
    else
        IVPS_LOGE_N(op, "GRP[%d] errno=%x", static_cast<int>(grp), static_cast<unsigned>(e));
    return -e;
}

// A command on group `grp`'s node.
int32_t grpCommand(uint32_t grp, unsigned long cmd, void *arg, const char *op, const char *what)
{
    // Opens the node on first use; a failure to open has been logged by grpFd and is passed on as
    // -errno.
    const int32_t fd = grpFd(grp, op);
    if (fd < 0)
        return fd;
    char text[64] = "";
    if (what)
        std::snprintf(text, sizeof text, "GRP[%d] %s", static_cast<int>(grp), what);
    // Without a name for the operation, a null text makes command() log the group and error number
    // instead.
    return command(fd, cmd, arg, op, grp, what ? text : nullptr);
}

// A command on channel `chn` of group `grp`.
int32_t chnCommand(uint32_t grp, uint32_t chn, unsigned long cmd, void *arg, const char *op, const char *what)
{
    // Same path as grpCommand, on the channel's own node; here `what` must not be null, as it goes
    // straight into the text.
    const int32_t fd = chnFd(grp, chn, op);
    if (fd < 0)
        return fd;
    char text[64];
    std::snprintf(text, sizeof text, "GRP[%d]CHN[%d] %s", static_cast<int>(grp), static_cast<int>(chn), what);
    return command(fd, cmd, arg, op, grp, text);
}

} // namespace

int32_t ivps_hw_grp_check(uint32_t grp, int32_t value)
{
    // The driver gets the address of this copy; anything it writes there is dropped.
    int32_t v = value;
    return grpCommand(grp, KZ_IVPS_IOC_GRP_CHECK, &v, __func__, "check");
}

namespace {

int32_t ivps_hw_grp_create(uint32_t grp, const KZ_IVPS_GRP_ATTR_T *attr)
{
    // The cast is needed as the ioctl helper takes a plain void pointer for both directions.
    return grpCommand(grp, KZ_IVPS_IOC_GRP_CREATE, const_cast<KZ_IVPS_GRP_ATTR_T *>(attr), __func__, "create");
}

int32_t ivps_hw_grp_destroy(uint32_t grp)
{
    // The command takes the group number by address, so it needs a variable of its own.
    int32_t g = static_cast<int32_t>(grp);
    return grpCommand(grp, KZ_IVPS_IOC_GRP_DESTROY, &g, __func__, "destroy");
}

int32_t ivps_hw_grp_start(uint32_t grp)
{
    int32_t g = static_cast<int32_t>(grp);
    return grpCommand(grp, KZ_IVPS_IOC_GRP_START, &g, __func__, nullptr);
}

int32_t ivps_hw_grp_stop(uint32_t grp)
{
    int32_t g = static_cast<int32_t>(grp);
    return grpCommand(grp, KZ_IVPS_IOC_GRP_STOP, &g, __func__, nullptr);
}

int32_t ivps_hw_ppl_attr_set(uint32_t grp, const KZ_IVPS_PIPELINE_ATTR_T *attr)
{
    return grpCommand(grp, KZ_IVPS_IOC_PPL_ATTR_SET, const_cast<KZ_IVPS_PIPELINE_ATTR_T *>(attr), __func__,
                      "pipeline attr set");
}

int32_t ivps_hw_ppl_attr_get(uint32_t grp, KZ_IVPS_PIPELINE_ATTR_T *attr)
{
    return grpCommand(grp, KZ_IVPS_IOC_PPL_ATTR_GET, attr, __func__, nullptr);
}

int32_t ivps_hw_grp_send(uint32_t grp, const KZ_VIDEO_FRAME_T *frame)
{
    return grpCommand(grp, KZ_IVPS_IOC_GRP_SEND, const_cast<KZ_VIDEO_FRAME_T *>(frame), __func__, "send");
}

int32_t ivps_hw_grp_debugfifo_frame_get(uint32_t grp, KZ_IVPS_DEBUGFIFO_FRAME_T *frame)
{
    return grpCommand(grp, KZ_IVPS_IOC_DEBUGFIFO_GET, frame, __func__, "debugfifo frame get");
}

int32_t ivps_hw_grp_debugfifo_frame_rls(uint32_t grp, KZ_IVPS_DEBUGFIFO_FRAME_T *frame)
{
    return grpCommand(grp, KZ_IVPS_IOC_DEBUGFIFO_RLS, frame, __func__, "debugfifo frame release");
}

int32_t ivps_hw_chn_create(uint32_t grp, uint32_t chn)
{
    // The number is passed along as the command's argument, although the node already belongs to
    // this channel.
    int32_t c = static_cast<int32_t>(chn);
    return chnCommand(grp, chn, KZ_IVPS_IOC_CHN_CREATE, &c, __func__, "create");
}

int32_t ivps_hw_chn_destroy(uint32_t grp, uint32_t chn)
{
    int32_t c = static_cast<int32_t>(chn);
    return chnCommand(grp, chn, KZ_IVPS_IOC_CHN_DESTROY, &c, __func__, "destroy");
}

int32_t ivps_hw_chn_frame_rls(uint32_t grp, uint32_t chn, const KZ_VIDEO_FRAME_T *frame)
{
    return chnCommand(grp, chn, KZ_IVPS_IOC_CHN_FRAME_RLS, const_cast<KZ_VIDEO_FRAME_T *>(frame), __func__,
                      "frame release");
}

// Reads one frame: the number of frames read, or -errno.
int32_t ivps_hw_chn_read(uint32_t grp, uint32_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeout)
{
    // Opened under the name of the exported function, so that a failure is logged as its own.
    const int32_t fd = chnFd(grp, chn, "KZ_IVPS_GetChnFrame");
    if (fd < 0)
        return fd;
    // The timeout goes to the driver as a separate command ahead of the read. A value of 0 sends
    // no such command; a negative one is passed on as it is.
    if (timeout != 0) {
        int32_t t = timeout;
        int32_t r = chnCommand(grp, chn, KZ_IVPS_IOC_CHN_READ_TIMEOUT, &t, __func__, "read timeout set");
        if (r < 0)
            return r;
    }
    // The length counts frames, as in the GDC read, so 1 asks for a single frame.
    const ssize_t n = kz_dev_read(fd, frame, 1);
    if (n < 0)
        return -(errno ? errno : EIO);
    return static_cast<int32_t>(n);
}

// The result of an exported operation from its driver call's.
int32_t result(int32_t r, const char *op)
{
    // Errors for which drvIgnored() holds count as success to the caller.
    if (r == 0 || drvIgnored(r))
        return 0;
    // Logs the error number in hexadecimal: r = -22 appears as "ret = -16".
    IVPS_LOGE_N(op, "IVPS RET error ret = -%x", static_cast<unsigned>(-r));
    return drvCode(KZ_ERR_IVPS_BASE, r);
}

bool badGrp(uint32_t grp, const char *op)
{
    // Returns true for a bad number, after logging it. Must run before the number is used, since
    // it indexes g_grpFd directly.
    if (grp < KZ_IVPS_MAX_GRP)
        return false;
    IVPS_LOGE_N(op, "Invalid IVPS Grp %d", static_cast<int>(grp));
    return true;
}

bool badChn(uint32_t chn, const char *op)
{
    // Keeps 1 + chn within a group's slots when chnFd looks up the node.
    if (chn < KZ_IVPS_MAX_OUT_CHN)
        return false;
    IVPS_LOGE_N(op, "Invalid IVPS Chn %d", static_cast<int>(chn));
    return true;
}

bool isNull(const void *p, const char *op)
{
    if (p)
        return false;
    IVPS_LOGE_N(op, "null pointer");
    return true;
}

// Clears what lies outside the valid window of a frame just read: luma to
// 0, and for NV12 the chroma to 128. Writes only inside the frame.
int32_t padFrame(uint32_t grp, uint32_t chn, KZ_VIDEO_FRAME_T *f)
{
    // The log lines carry the exported function's name, not this helper's.
    static const char op[] = "KZ_IVPS_GetChnFrame";
    const int32_t left = f->s16OffsetLeft, right = f->s16OffsetRight;
    const int32_t top = f->s16OffsetTop, bottom = f->s16OffsetBottom;
    // Offsets that enclose nothing, such as all zeros, mean there is no window to pad around. The
    // frame is handed over untouched and this counts as success.
    if (left == right || top == bottom)
        return 0;
    const uint32_t stride = f->u32PicStride[0], width = f->u32Width, height = f->u32Height;
    const uint32_t fmt = static_cast<uint32_t>(f->enImgFormat);
    const uint32_t size = buf_size_calc(width, height, stride, 0, fmt);
    f->u32FrameSize = size;
    // Without a size there is nothing to map. The frame is still delivered, unpadded and with
    // u32FrameSize 0.
    if (size == 0)
        return 0;
    const uint64_t phys0 = f->u64PhyAddr[0];
    uint8_t *map = static_cast<uint8_t *>(KZ_SYS_Mmap(phys0, size));
    if (!map) {
        IVPS_LOGE_N(op, "[Grp:%d][Chn:%d]Viraddr of %llx is NULL!!!", static_cast<int>(grp), static_cast<int>(chn),
                    static_cast<unsigned long long>(phys0));
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    f->u64VirAddr[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(map));
    // The stride is in pixels here, which is why it is multiplied by the pixel size below; 0 means
    // that rows are packed at the frame's width.
    const uint32_t stridePx = stride ? stride : width;
    // Luma rows of the frame that lie inside the mapping.
    const uint32_t bpp = ivps_fmt_pixel_bytes(fmt);
    // Limits the fill to whole rows that fit in the mapping. For NV12 at 1920 x 1080 and a size of
    // 3110400 bytes, 3110400 / 1920 = 1620 rows would fit, so the height of 1080 decides.
    const uint32_t lumaRows = std::min<uint64_t>(height, size / (uint64_t(stridePx) * bpp));
    ivps_pad_fill(map, bpp, stridePx, width, lumaRows, left, right, top, bottom, 0);
    if (fmt == KZ_IVPS_FMT_NV12) {
        // A missing chroma address means the plane follows stride x height bytes of luma.
        const uint64_t phys1 = f->u64PhyAddr[1] ? f->u64PhyAddr[1] : phys0 + uint64_t(stridePx) * height;
        const uint32_t chromaRows = height / 2;
        // NV12 has half as many chroma rows, each holding U and V in turn, so a row takes as many
        // bytes as a luma row: 1920 pixels give 960 pairs, or 1920 bytes.
        const uint64_t chromaSize = uint64_t(stridePx) * chromaRows;
        uint8_t *chroma = nullptr;
        void *own = nullptr;
        // The plane must lie wholly inside the luma's mapping. In the example above it starts at
        // 2073600 and takes 1036800 bytes, which ends exactly at 3110400. The first comparison
        // comes first because the unsigned difference would wrap if chroma lay below luma.
        if (phys1 >= phys0 && phys1 - phys0 + chromaSize <= size) {
            chroma = map + (phys1 - phys0);
        } else if (chromaSize && chromaSize <= UINT32_MAX) {
            // The chroma plane lies outside the luma's mapping: map it on its own.
            own = KZ_SYS_Mmap(phys1, static_cast<uint32_t>(chromaSize));
            // `own` stays null when the plane is part of the first mapping; that tells the end of
            // the block whether there is a second one to unmap.
            chroma = static_cast<uint8_t *>(own);
        }
        // Either the second mapping failed, or the plane's size is 0 or does not fit the 32-bit
        // length. The luma mapping must be given back before returning.
        if (!chroma) {
            KZ_SYS_Munmap(map, size);
            IVPS_LOGE_N(op, "[Grp:%d][Chn:%d]Viraddr of %llx is NULL!!!", static_cast<int>(grp),
                        static_cast<int>(chn), static_cast<unsigned long long>(phys1));
            return code(KZ_ERR_IVPS_NULL_PTR);
        }
        f->u64VirAddr[1] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(chroma));
        // Left and right stay as they are, since one luma column matches one chroma byte. Top and
        // bottom are halved: a window from row 100 to 700 covers chroma rows 50 to 350. With luma
        // 0, a chroma of 128 gives black without a tint.
        ivps_pad_fill(chroma, 1, stridePx, width, chromaRows, left, right, top / 2, bottom / 2, 128);
        if (own)
            KZ_SYS_Munmap(own, static_cast<uint32_t>(chromaSize));
    }
    // Comes last, as the chroma pointer may lie inside this mapping. The result is also what
    // KZ_IVPS_GetChnFrame returns.
    const int32_t r = KZ_SYS_Munmap(map, size);
    if (r != 0)
        IVPS_LOGE_N(op, "KZ_SYS_Munmap failed,s32Ret=0x%x", static_cast<unsigned>(r));
    return r;
}

} // namespace

} // namespace kzivps

using namespace kzivps;

extern "C" {

int32_t KZ_IVPS_CreateGrp(uint32_t nGrp, const KZ_IVPS_GRP_ATTR_T *ptGrpAttr)
{
    IVPS_LOGI("enter");
    // The number is checked before anything else, as even opening the node indexes the table with
    // it.
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (isNull(ptGrpAttr, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    return result(ivps_hw_grp_create(nGrp, ptGrpAttr), __func__);
}

int32_t KZ_IVPS_DestoryGrp(uint32_t nGrp)
{
    IVPS_LOGI("enter");
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    const int32_t r = ivps_hw_grp_destroy(nGrp);
    // Any result but 0 leaves the descriptors open, including an ignored one that the caller sees
    // as success.
    if (r != 0)
        return result(r, __func__);
    // Closes the group's node and those of its channels, after the command that needed the first.
    // A later call on this group opens them again.
    for (int32_t &slot : g_grpFd[nGrp])
        if (slot > 0)
            ivps_hw_fd_release(slot);
    return 0;
}

int32_t KZ_IVPS_SetPipelineAttr(uint32_t nGrp, const KZ_IVPS_PIPELINE_ATTR_T *ptPipelineAttr)
{
    IVPS_LOGI("enter");
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (isNull(ptPipelineAttr, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    return result(ivps_hw_ppl_attr_set(nGrp, ptPipelineAttr), __func__);
}

int32_t KZ_IVPS_GetPipelineAttr(uint32_t nGrp, KZ_IVPS_PIPELINE_ATTR_T *ptPipelineAttr)
{
    IVPS_LOGI("enter");
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (isNull(ptPipelineAttr, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    return result(ivps_hw_ppl_attr_get(nGrp, ptPipelineAttr), __func__);
}

int32_t KZ_IVPS_StartGrp(uint32_t nGrp)
{
    IVPS_LOGI("enter");
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    return result(ivps_hw_grp_start(nGrp), __func__);
}

int32_t KZ_IVPS_StopGrp(uint32_t nGrp)
{
    IVPS_LOGI("enter");
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    return result(ivps_hw_grp_stop(nGrp), __func__);
}

int32_t KZ_IVPS_EnableChn(uint32_t nGrp, uint32_t nChn)
{
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (badChn(nChn, __func__))
        return code(KZ_ERR_IVPS_INVALID_CHN);
    // Opens the channel's node if this is its first use, which may involve the rescan in
    // ivps_hw_chn_fd_get.
    return result(ivps_hw_chn_create(nGrp, nChn), __func__);
}

int32_t KZ_IVPS_DisableChn(uint32_t nGrp, uint32_t nChn)
{
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (badChn(nChn, __func__))
        return code(KZ_ERR_IVPS_INVALID_CHN);
    return result(ivps_hw_chn_destroy(nGrp, nChn), __func__);
}

int32_t KZ_IVPS_SendFrame(uint32_t nGrp, const KZ_VIDEO_FRAME_T *ptFrame, int32_t nMilliSec)
{
    (void)nMilliSec;
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (isNull(ptFrame, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    return result(ivps_hw_grp_send(nGrp, ptFrame), __func__);
}

int32_t KZ_IVPS_GetChnFrame(uint32_t nGrp, uint32_t nChn, KZ_VIDEO_FRAME_T *ptFrame, int32_t nMilliSec)
{
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (badChn(nChn, __func__))
        return code(KZ_ERR_IVPS_INVALID_CHN);
    if (isNull(ptFrame, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    // A positive result is a frame read, 0 an empty FIFO and a negative one -errno. The tests
    // below must separate "no frame yet" from real errors.
    const int32_t n = ivps_hw_chn_read(nGrp, nChn, ptFrame, nMilliSec);
    // No frame: an empty FIFO, a broken pipe, or the driver's error that
    // elsewhere counts as success (here it brings no frame either).
    if (n == 0 || n == -EPIPE || drvIgnored(n)) {
        // Logged as information, not as an error, since a caller that polls will meet this case in
        // normal use.
        IVPS_LOGI("[Grp:%d][Chn:%d]output fifo is empty!!", static_cast<int>(nGrp), static_cast<int>(nChn));
        return code(KZ_ERR_IVPS_NO_DATA);
    }
    // The errors that merely mean "no frame" have been taken out above, so what is left becomes an
    // error code.
    if (n < 0) {
        IVPS_LOGE("IVPS VAL check, error=-%x", static_cast<unsigned>(-n));
        return drvCode(KZ_ERR_IVPS_BASE, n);
    }
    // Clears the area around the valid window before the caller sees the frame; a mapping failure
    // there is returned as this call's result.
    return padFrame(nGrp, nChn, ptFrame);
}

int32_t KZ_IVPS_ReleaseChnFrame(uint32_t nGrp, uint32_t nChn, const KZ_VIDEO_FRAME_T *ptFrame)
{
    // Here the pointer is checked first, then the channel, then the group. With several bad
    // arguments the code returned therefore differs from that of the other functions.
    if (isNull(ptFrame, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    if (badChn(nChn, __func__))
        return code(KZ_ERR_IVPS_INVALID_CHN);
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    return result(ivps_hw_chn_frame_rls(nGrp, nChn, ptFrame), __func__);
}

int32_t KZ_IVPS_GetChnFd(uint32_t nGrp, uint32_t nChn)
{
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (badChn(nChn, __func__))
        return code(KZ_ERR_IVPS_INVALID_CHN);
    // The descriptor stays owned by the table: KZ_IVPS_DestoryGrp and KZ_IVPS_CloseAllFd close it.
    // A caller that closed it would leave a stale number in the slot.
    const int32_t fd = chnFd(nGrp, nChn, "ivps_hw_chn_fd_get_safe");
    IVPS_LOGI_N("ivps_hw_chn_fd_get_safe", "GRP[%d]CHN[%d] fd:%d", static_cast<int>(nGrp), static_cast<int>(nChn),
                fd);
    // A failed opening is returned as the plain -errno, not as a KZ_ERR code.
    return fd;
}

int32_t KZ_IVPS_CloseAllFd(void)
{
    // Sends no command to the driver: it just closes the open nodes of all groups and channels,
    // and the next operation on one opens it again.
    for (auto &slots : g_grpFd)
        for (int32_t &slot : slots)
            if (slot > 0)
                ivps_hw_fd_release(slot);
    return 0;
}

int32_t KZ_IVPS_GetDebugFifoFrame(uint32_t nGrp, KZ_IVPS_DEBUGFIFO_FRAME_T *ptFrame)
{
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (isNull(ptFrame, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    return result(ivps_hw_grp_debugfifo_frame_get(nGrp, ptFrame), __func__);
}

int32_t KZ_IVPS_ReleaseDebugFifoFrame(uint32_t nGrp, KZ_IVPS_DEBUGFIFO_FRAME_T *ptFrame)
{
    if (badGrp(nGrp, __func__))
        return code(KZ_ERR_IVPS_INVALID_GRP);
    if (isNull(ptFrame, __func__))
        return code(KZ_ERR_IVPS_NULL_PTR);
    return result(ivps_hw_grp_debugfifo_frame_rls(nGrp, ptFrame), __func__);
}

} // extern "C"
