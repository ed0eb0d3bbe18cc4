// The TDP engine: node helpers, the hidden channel that runs the one-shot
// jobs one at a time, and the one-shot operations themselves.
#include "ivps_core.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "kz_root.h"

namespace kzivps {

namespace {

// The hidden channel. Its mutex lives as long as the process, so a job that
// comes before KZ_IVPS_Init or after KZ_IVPS_Deinit opens the channel again
// under the same lock that init, deinit and the other jobs take.
struct Hidden {
    // Both descriptors count as closed when below 1; the code tests them with > 0 or < 1
    // throughout.
    int32_t fd = -1;
    int32_t efd = -1;
    // Set by tdp_hidden_init or by the first job that opens the channel; tdp_hidden_deinit does
    // nothing while it is false.
    bool inited = false;
    // Atomic because it is raised and read outside the mutex.
    std::atomic<uint64_t> jobs{0};
};
Hidden g_tdp;
std::mutex g_tdpMu;

int32_t tdp_hw_fd_get(int32_t n)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_TDP, static_cast<int>(n));
    IVPS_LOGI("tdpdev_name :%s", name);
    int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        // The error is saved before the log call can change errno, and 0 becomes EIO so that the
        // result stays negative.
        int e = errno ? errno : EIO;
        IVPS_LOGE("open %s err: %s", name, std::strerror(e));
        return -e;
    }
    IVPS_LOGI("+++ fd :%d", fd);
    return fd;
}

// Takes the slot by reference and sets it to -1, so the closed number cannot be used or closed a
// second time.
void tdp_hw_fd_release(int32_t &fd)
{
    IVPS_LOGI("--- fd:%d", static_cast<int>(fd));
    kz_dev_close(fd);
    fd = -1;
}

int32_t tdp_hw_chn_send(int32_t fd, ivps_drv_frame *f)
{
    return ivps_engine_cmd(__func__, "ioctl tdp send", fd, KZ_IVPS_IOC_ENG_SEND, f);
}
int32_t tdp_hw_chn_create(int32_t fd, int32_t *chn)
{
    return ivps_engine_cmd(__func__, "ioctl tdp create", fd, KZ_IVPS_IOC_ENG_CREATE, chn);
}
int32_t tdp_hw_chn_destroy(int32_t fd, int32_t *chn)
{
    return ivps_engine_cmd(__func__, "ioctl tdp destroy", fd, KZ_IVPS_IOC_ENG_DESTROY, chn);
}
int32_t tdp_hw_chn_reset(int32_t fd, int32_t *v) { return ivps_engine_cmd(__func__, nullptr, fd, KZ_IVPS_IOC_ENG_RESET, v); }
int32_t tdp_hw_chn_attr_set(int32_t fd, tdp_job *j)
{
    return ivps_engine_cmd(__func__, "ioctl tdp attr set", fd, KZ_IVPS_IOC_ENG_ATTR_SET, j);
}
int32_t tdp_hw_chn_read(int32_t fd, ivps_drv_frame *f)
{
    // The result is passed on as it is; tdp_hidden_process_core takes anything below 1 as no data.
    const ssize_t n = kz_dev_read(fd, f, 1);
    IVPS_LOGD("read fd:%d read num:%d", static_cast<int>(fd), static_cast<int>(n));
    return static_cast<int32_t>(n);
}

// 0, or -2 when the epoll set or the node cannot be had. Called under the lock.
int32_t tdp_fd_get_and_listen()
{
    Hidden &h = g_tdp;
    // The usual case once the channel is open. Each job comes through here, so the repeat call has
    // to be cheap and change nothing.
    if (h.fd > 0 && h.efd > 0)
        return 0;
    // The epoll set is made before the node is opened. If the node then fails, the set stays in
    // its slot and the next attempt reuses it.
    if (h.efd < 1) {
        h.efd = ivps_efd_create(1);
        if (h.efd < 0) {
            IVPS_LOGE("[%s] offline chn efd can not get", __func__);
            // The error value is replaced by -1, so the slot reads as closed and a later job can
            // try again.
            h.efd = -1;
            return -2;
        }
    }
    // The node is open but the set is new, so the node only has to be registered with it; the
    // channel exists already and is not created again.
    if (h.fd > 0) {
        IVPS_LOGD("efd_ptr:%d fd_ptr:%d", static_cast<int>(h.efd), static_cast<int>(h.fd));
        ivps_fd_listen(h.efd, h.fd);
        return 0;
    }
    const int32_t fd = tdp_hw_fd_get(0);
    if (fd < 0) {
        IVPS_LOGE("[%s] offline chn fd can not get", __func__);
        return -2;
    }
    // The slot is written only after the open succeeded, so a failure leaves it at -1.
    h.fd = fd;
    int32_t chn = 0;
    // The channel is created once for each opening of the node, before the set starts to listen to
    // it.
    tdp_hw_chn_create(h.fd, &chn);
    IVPS_LOGD("efd_ptr:%d fd_ptr:%d", static_cast<int>(h.efd), static_cast<int>(h.fd));
    ivps_fd_listen(h.efd, h.fd);
    return 0;
}

} // namespace

// Opens the channel and starts the job count from 0. A call while the channel is in use returns 0
// and leaves the count alone.
int32_t tdp_hidden_init()
{
    std::lock_guard<std::mutex> g(g_tdpMu);
    IVPS_LOGI("%s enter status:%d", __func__, static_cast<int>(g_tdp.inited));
    if (g_tdp.inited)
        return 0;
    g_tdp.jobs = 0;
    int32_t r = tdp_fd_get_and_listen();
    if (r != 0) {
        IVPS_LOGE("IVPS VAL check, error=-%x", static_cast<unsigned>(-r));
        return code(KZ_ERR_IVPS_CHN_FD);
    }
    // Set last, so a failed init leaves the channel marked as closed and can be repeated.
    g_tdp.inited = true;
    IVPS_LOGI("%s exit status:%d", __func__, static_cast<int>(g_tdp.inited));
    return 0;
}

int32_t tdp_hidden_deinit()
{
    std::lock_guard<std::mutex> g(g_tdpMu);
    IVPS_LOGI("%s enter status:%d", __func__, static_cast<int>(g_tdp.inited));
    if (!g_tdp.inited)
        return 0;
    // The destroy command needs a descriptor, so one is opened if the slot is empty. If that
    // fails, inited stays true and the deinit can be called again.
    if (g_tdp.fd < 1) {
        const int32_t fd = tdp_hw_fd_get(0);
        if (fd < 0) {
            IVPS_LOGE("[%s] offline chn fd can not get", __func__);
            return -2;
        }
        g_tdp.fd = fd;
    }
    int32_t chn = 0;
    // The order matters: the destroy command goes through the node, so it has to come before the
    // node is closed. The epoll set goes last, and both slots end at -1, ready for a job to open
    // them again.
    tdp_hw_chn_destroy(g_tdp.fd, &chn);
    tdp_hw_fd_release(g_tdp.fd);
    if (g_tdp.efd > 0)
        ivps_efd_release(g_tdp.efd);
    g_tdp.efd = -1;
    g_tdp.inited = false;
    IVPS_LOGI("%s exit status:%d", __func__, static_cast<int>(g_tdp.inited));
    return 0;
}

int32_t tdp_hidden_chn_reset()
{
    // Taking the lock keeps a reset from falling between the steps of a running job.
    std::lock_guard<std::mutex> g(g_tdpMu);
    int32_t v = 0;
    int32_t r = tdp_hw_chn_reset(g_tdp.fd, &v);
    if (r != 0) {
        IVPS_LOGE("IVPS VAL check, error=-%x", static_cast<unsigned>(-r));
        return drvCode(KZ_ERR_IVPS_BASE, r);
    }
    return 0;
}

// Reads the count without the mutex, so it does not wait for a job that is under way.
uint64_t tdp_hidden_job_count() { return g_tdp.jobs.load(); }

// Runs one job from start to end: open the channel if needed, set the attributes, send the input,
// wait, read the output. Callers pass complete driver records, as no address or size is filled in
// here.
int32_t tdp_hidden_process_core(ivps_drv_frame *in, tdp_job *job, ivps_drv_frame *out)
{
    IVPS_LOGD("chn attr addr:%llx addr_c:%llx", static_cast<unsigned long long>(job->nPhyAddr),
              static_cast<unsigned long long>(job->nPhyAddrC));
    IVPS_LOGD("Dst w:%d h:%d", job->nWidth, job->nHeight);
    IVPS_LOGD("input pts:%llx", static_cast<unsigned long long>(in->nPts));
    int32_t n = 0;
    {
        // The lock spans all the steps because the channel is shared. A second job slipping in
        // could replace the attributes before the send, or read the first job's output.
        std::lock_guard<std::mutex> g(g_tdpMu);
        int32_t r = tdp_fd_get_and_listen();
        if (r != 0) {
            IVPS_LOGE("IVPS VAL check, error=-%x", static_cast<unsigned>(-r));
            return code(KZ_ERR_IVPS_CHN_FD);
        }
        // A channel a job opened is closed by KZ_IVPS_Deinit as well.
        g_tdp.inited = true;
        // The attributes must be in place before the frame is sent, since the send starts work
        // under whatever the channel holds.
        r = tdp_hw_chn_attr_set(g_tdp.fd, job);
        if (r != 0) {
            IVPS_LOGE("offline chn attr set fail!\n");
            return drvCode(KZ_ERR_IVPS_BASE, r);
        }
        r = tdp_hw_chn_send(g_tdp.fd, in);
        if (r != 0) {
            IVPS_LOGE("offline data send fail!\n");
            return drvCode(KZ_ERR_IVPS_BASE, r);
        }
        // The result of the wait is not used; whether a frame arrived is decided by the read that
        // follows.
        ivps_epoll_wait(g_tdp.efd, 1, 10000);
        n = tdp_hw_chn_read(g_tdp.fd, out);
    }
    IVPS_LOGD("ouput pts:%llx", static_cast<unsigned long long>(out->nPts));
    // n was carried out of the locked block, so the check and its logging do not hold up the next
    // job.
    if (n < 1) {
        IVPS_LOGE("offline chn contains no data\n");
        return code(KZ_ERR_IVPS_NO_DATA);
    }
    // Only jobs that delivered a frame are counted; the error returns above skip this.
    ++g_tdp.jobs;
    return 0;
}

// Wraps tdp_hidden_process_core for callers with video frames: it builds the driver's input record
// from src, fills in a missing chroma address, runs the job and writes the driver's answer into
// dst. The job itself may be changed, but src is not.
int32_t tdp_hidden_process(const KZ_VIDEO_FRAME_T *src, tdp_job *job, KZ_VIDEO_FRAME_T *dst)
{
    IVPS_LOGD("chn attr addr:%llx addr_c:%llx", static_cast<unsigned long long>(job->nPhyAddr),
              static_cast<unsigned long long>(job->nPhyAddrC));
    IVPS_LOGD("Src addr:%llx addr_c:%llx", static_cast<unsigned long long>(src->u64PhyAddr[0]),
              static_cast<unsigned long long>(src->u64PhyAddr[1]));
    IVPS_LOGD("Src w:%d h:%d", static_cast<int>(src->u32Width), static_cast<int>(src->u32Height));
    IVPS_LOGD("Dst w:%d h:%d", job->nWidth, job->nHeight);

    ivps_drv_frame in;
    std::memset(&in, 0, sizeof in);
    // The frame is stamped with the current time; the source's own u64PTS is not carried over. The
    // stamp that ends up in dst comes from the driver's output record.
    in.nPts = ivps_now_us();
    // Sequence number and user value travel through the driver's records; dst is given whatever
    // the output record holds for them.
    in.nSeqNum = src->u64SeqNum;
    in.nAuxValue = src->u64UserData;
    in.nX0 = src->s16OffsetLeft;
    in.nY0 = src->s16OffsetTop;
    // Sizes are narrowed to 16 bits here, so they must be bounded earlier: by sizeCheck, or by the
    // row limit in KZ_IVPS_CmmCopy.
    in.nWidth = static_cast<uint16_t>(src->u32Width);
    in.nHeight = static_cast<uint16_t>(src->u32Height);
    in.nStride = src->u32PicStride[0];
    in.eFormat = ivps_fmt_to_drv(static_cast<uint32_t>(src->enImgFormat));
    in.nCompressMode = static_cast<uint8_t>(src->enCompressMode);
    IVPS_LOGD("IN: enCompressMode:%d", static_cast<int>(in.nCompressMode));
    in.nPhyAddr[0] = src->u64PhyAddr[0];
    in.nPhyAddr[1] = src->u64PhyAddr[1];
    if (!in.nPhyAddr[1] && (in.eFormat & 0xFF) == 0)
        in.nPhyAddr[1] = in.nPhyAddr[0] + uint64_t(src->u32Height) * src->u32PicStride[0];
    // A 4:2:0 output without a chroma address gets one right behind its luma rows: stride 1920 and
    // height 1080 give nPhyAddr + 2073600. The cast makes the product 64 bits wide before the sum.
    if (!job->nPhyAddrC && (job->eFormat & 0xFF) == 0)
        job->nPhyAddrC = job->nPhyAddr + uint64_t(job->nStride) * job->nHeight;
    IVPS_LOGD("tdp_send_frame frame chn[%d]:<w:%d x h:%d><x0:%d y0:%d>", 0, in.nWidth, in.nHeight, in.nX0, in.nY0);
    IVPS_LOGD("count:%lld pts:%llx", static_cast<long long>(g_tdp.jobs.load()),
              static_cast<unsigned long long>(in.nPts));

    ivps_drv_frame out;
    std::memset(&out, 0, sizeof out);
    int32_t r = tdp_hidden_process_core(&in, job, &out);
    if (r != 0) {
        IVPS_LOGE("ERROR CODE = %x", static_cast<unsigned>(r));
        return r;
    }
    // From here dst is described by what the driver reported, not by what the job asked for. A
    // failed job has returned above and leaves dst as it was.
    dst->u32Width = out.nWidth;
    dst->u32Height = out.nHeight;
    dst->u32PicStride[0] = out.nStride;
    dst->enImgFormat = static_cast<int32_t>(ivps_fmt_from_drv(out.eFormat));
    // The chroma rows of a 4:2:0 result are as long as its luma rows.
    if ((out.eFormat & 0xFF) == 0)
        dst->u32PicStride[1] = out.nStride;
    dst->s16OffsetLeft = out.nX0;
    // The right and bottom edges are the origin plus the window size, so they lie one past the
    // last pixel: origin 16 and window width 640 give 656.
    dst->s16OffsetRight = static_cast<int16_t>(out.nX0 + out.nWinWidth);
    dst->s16OffsetTop = out.nY0;
    dst->s16OffsetBottom = static_cast<int16_t>(out.nY0 + out.nWinHeight);
    dst->enCompressMode = out.nCompressMode;
    dst->u64PTS = out.nPts;
    dst->u64SeqNum = out.nSeqNum;
    dst->u64UserData = out.nAuxValue;
    dst->u64PhyAddr[0] = out.nPhyAddr[0];
    dst->u64PhyAddr[1] = out.nPhyAddr[1];
    IVPS_LOGD("OUT: enCompressMode:%d", static_cast<int>(dst->enCompressMode));
    IVPS_LOGD("Dst pts:%llx addr:%llx addr_c:%llx", static_cast<unsigned long long>(dst->u64PTS),
              static_cast<unsigned long long>(dst->u64PhyAddr[0]), static_cast<unsigned long long>(dst->u64PhyAddr[1]));
    return 0;
}

} // namespace kzivps

using namespace kzivps;

namespace {

constexpr int32_t kIllegal = static_cast<int32_t>(KZ_ERR_IVPS_ILLEGAL_PARAM);
constexpr int32_t kNull = static_cast<int32_t>(KZ_ERR_IVPS_NULL_PTR);

// The job fields every one-shot operation starts from.
void jobInit(tdp_job &j)
{
    // Zeroing leaves flip, mirror, compression and the overlay flags unset, so an operation writes
    // only the fields it needs. It must run before them, as it wipes the whole job.
    std::memset(&j, 0, sizeof j);
    j.nOutPoolId = -1;
    j.nWord8 = 1;
    j.nWord48 = -1;
    j.nWord52 = -1;
}

// Zero is the one value refused; whether the address can be used is not tested.
int32_t addrCheck(const char *fn, uint64_t addr)
{
    if (addr == 0) {
        IVPS_LOGE_N(fn, "Is not postive interger %lld", static_cast<long long>(addr));
        return kIllegal;
    }
    return 0;
}

int32_t sizeCheck(const char *fn, uint32_t w, uint32_t h)
{
    // Both limits are themselves allowed. The width is tested first, so with both sides wrong only
    // the width is logged.
    if (w < KZ_IVPS_MIN_SIZE || w > KZ_IVPS_MAX_SIZE) {
        IVPS_LOGE_N(fn, "Invalid width %d, [%d - %d]", static_cast<int>(w), KZ_IVPS_MIN_SIZE, KZ_IVPS_MAX_SIZE);
        return kIllegal;
    }
    if (h < KZ_IVPS_MIN_SIZE || h > KZ_IVPS_MAX_SIZE) {
        IVPS_LOGE_N(fn, "Invalid height %d, [%d - %d]", static_cast<int>(h), KZ_IVPS_MIN_SIZE, KZ_IVPS_MAX_SIZE);
        return kIllegal;
    }
    return 0;
}

// Null pointers, zero plane addresses and the source size.
int32_t commonChecks(const char *fn, const KZ_VIDEO_FRAME_T *src, const KZ_VIDEO_FRAME_T *dst, bool extraNull)
{
    // extraNull lets a caller add a pointer test of its own, as KZ_IVPS_CropResize does for its
    // attributes. The pointers come first because the checks below read through them.
    if (!src || !dst || extraNull) {
        IVPS_LOGE_N(fn, "null pointer");
        return kNull;
    }
    if (int32_t r = addrCheck(fn, src->u64PhyAddr[0]))
        return r;
    if (int32_t r = addrCheck(fn, dst->u64PhyAddr[0]))
        return r;
    return sizeCheck(fn, src->u32Width, src->u32Height);
}

// A non-zero stride must be a multiple of 16; 0 becomes the width rounded up.
int32_t strideRule(const char *fn, uint32_t stride, uint32_t width, uint32_t &out)
{
    // Width 1918 with stride 0 gives 1920, while a stride of 1000 is refused because 1000 % 16 is
    // 8. On refusal out is not written.
    if (stride % 16 != 0) {
        IVPS_LOGE_N(fn, "stride[%d] is not 16 aligned!", static_cast<int>(stride));
        return kIllegal;
    }
    out = stride ? stride : (width + 15) & ~15u;
    return 0;
}

// Size, stride and format come in separately because the operations take them from different
// frames: rotation keeps the source's format, while colour conversion uses the destination's. A
// chroma address of 0 may stay, as tdp_hidden_process fills it in for 4:2:0 output.
void jobOutput(tdp_job &j, const KZ_VIDEO_FRAME_T *dst, uint32_t w, uint32_t h, uint32_t stride, uint32_t fmt)
{
    j.nPhyAddr = dst->u64PhyAddr[0];
    j.nPhyAddrC = dst->u64PhyAddr[1];
    j.nWidth = static_cast<uint16_t>(w);
    j.nHeight = static_cast<uint16_t>(h);
    j.nStride = stride;
    j.eFormat = ivps_fmt_to_drv(fmt);
}

int32_t rotate(const char *fn, const KZ_VIDEO_FRAME_T *src, int32_t flipMode, int32_t rotation,
               KZ_VIDEO_FRAME_T *dst)
{
    if (int32_t r = commonChecks(fn, src, dst, false))
        return r;
    uint32_t w = dst->u32Width, h = dst->u32Height;
    // If either side is missing, both are taken from the source, swapped for rotations 1 and 3. A
    // 1920x1080 source with rotation 1 gives 1080x1920, and a stride of 0 then becomes 1088.
    if (!w || !h) {
        const bool swap = rotation == 1 || rotation == 3;
        w = swap ? src->u32Height : src->u32Width;
        h = swap ? src->u32Width : src->u32Height;
    }
    uint32_t stride = 0;
    if (int32_t r = strideRule(fn, dst->u32PicStride[0], w, stride))
        return r;
    tdp_job j;
    jobInit(j);
    // The output keeps the source's format; the one in dst is not read and is overwritten after
    // the job.
    jobOutput(j, dst, w, h, stride, static_cast<uint32_t>(src->enImgFormat));
    j.eRotation = static_cast<uint8_t>(rotation);
    // Mode 1 flips, 2 mirrors, 3 does both, and any other value does neither.
    j.bFlip = flipMode == 1 || flipMode == 3;
    j.bMirror = flipMode == 2 || flipMode == 3;
    return tdp_hidden_process(src, &j, dst);
}

} // namespace

extern "C" {

// Copies memory by having the engine process it as an RGBA picture 4096 pixels wide, one row being
// 4096 x 4 = 16384 bytes. The height alone varies with the size.
int32_t KZ_IVPS_CmmCopy(uint64_t nSrcPhyAddr, uint64_t nDstPhyAddr, uint64_t nMemSize)
{
    IVPS_LOGD("%s enter", __func__);
    if (int32_t r = addrCheck(__func__, nSrcPhyAddr))
        return r;
    if (int32_t r = addrCheck(__func__, nDstPhyAddr))
        return r;
    // 32768 bytes are two such rows, so an accepted size gives whole rows and an even number of
    // them.
    if (nMemSize % 32768 != 0) {
        IVPS_LOGE("nMemSize should be %d aligned!", 32768);
        return kIllegal;
    }
    // Rows of 16384 bytes, an even count that the 16-bit height must hold.
    const uint64_t rows = ((nMemSize >> 14) + 1) & ~1ull;
    // 1 MiB is 64 rows. 1 GiB would be 65536 rows and is refused; the largest size that passes is
    // 32768 bytes less, at 65534 rows.
    if (rows > 0xFFFF) {
        IVPS_LOGE("nMemSize %llu needs %llu rows, more than %d", static_cast<unsigned long long>(nMemSize),
                  static_cast<unsigned long long>(rows), 0xFFFF);
        return kIllegal;
    }
    tdp_job j;
    jobInit(j);
    j.nWidth = 4096;
    // The stride counts pixels, not bytes, so it equals the width and the rows follow each other
    // without gaps.
    j.nStride = 4096;
    j.nHeight = static_cast<uint16_t>(rows);
    j.eFormat = ivps_fmt_to_drv(KZ_IVPS_FMT_RGBA8888);
    j.nPhyAddr = nDstPhyAddr;
    KZ_VIDEO_FRAME_T src;
    std::memset(&src, 0, sizeof src);
    src.u32Width = 4096;
    src.u32Height = static_cast<uint32_t>(rows);
    src.u32PicStride[0] = 4096;
    src.enImgFormat = KZ_IVPS_FMT_RGBA8888;
    src.u64PhyAddr[0] = nSrcPhyAddr;
    // Only there to receive the driver's description of the result, which is dropped. The real
    // target is the job's nPhyAddr.
    KZ_VIDEO_FRAME_T dst;
    std::memset(&dst, 0, sizeof dst);
    return tdp_hidden_process(&src, &j, &dst);
}

int32_t KZ_IVPS_Rotation(const KZ_VIDEO_FRAME_T *src, int32_t rotation, KZ_VIDEO_FRAME_T *dst)
{
    IVPS_LOGD("%s enter", __func__);
    // Flip mode 0 sets neither flip nor mirror.
    return rotate(__func__, src, 0, rotation, dst);
}

int32_t KZ_IVPS_FlipAndRotation(const KZ_VIDEO_FRAME_T *src, int32_t flipMode, int32_t rotation,
                                KZ_VIDEO_FRAME_T *dst)
{
    IVPS_LOGD("%s enter", __func__);
    return rotate(__func__, src, flipMode, rotation, dst);
}

int32_t KZ_IVPS_CSC(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst)
{
    IVPS_LOGD("%s enter", __func__);
    if (int32_t r = commonChecks(__func__, src, dst, false))
        return r;
    tdp_job j;
    jobInit(j);
    // Size and stride come from the source, so the conversion does not scale. From dst the job
    // takes the addresses, format and compression mode; its size and stride are ignored and then
    // overwritten by the result.
    jobOutput(j, dst, src->u32Width, src->u32Height, src->u32PicStride[0], static_cast<uint32_t>(dst->enImgFormat));
    j.nCompressMode = static_cast<uint8_t>(dst->enCompressMode);
    return tdp_hidden_process(src, &j, dst);
}

// Cuts the rectangle given by the source's offsets, scales it and places it according to the
// aspect mode. The crop is applied to a copy of the frame, so the caller's src stays as it was.
int32_t KZ_IVPS_CropResize(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, const KZ_IVPS_CROP_RESIZE_ATTR_T *attr)
{
    IVPS_LOGD("%s enter", __func__);
    if (int32_t r = commonChecks(__func__, src, dst, attr == nullptr))
        return r;
    KZ_VIDEO_FRAME_T in = *src;
    const int32_t left = src->s16OffsetLeft, top = src->s16OffsetTop;
    const int32_t right = src->s16OffsetRight, bottom = src->s16OffsetBottom;
    // A rectangle counts as given only when right and bottom are both non-zero; with either at 0,
    // left and top are ignored too.
    if (right != 0 && bottom != 0) {
        if (left >= right || top >= bottom) {
            IVPS_LOGE("Invalid rectangle [%d,%d] [%d,%d]", left, top, right, bottom);
            return kIllegal;
        }
        // Right is held against the stride, not the width, so a crop may reach into the padding of
        // a row. Both edges are exclusive, so right may equal the stride and bottom the height.
        if (src->u32PicStride[0] < static_cast<uint32_t>(right) || src->u32Height < static_cast<uint32_t>(bottom)) {
            IVPS_LOGE("(Right:%d Bottom:%d) is out of range (W:%d,H:%d)", right, bottom,
                      static_cast<int>(src->u32PicStride[0]), static_cast<int>(src->u32Height));
            return kIllegal;
        }
        // Left 100 and right 740 give a width of 640. The left and top offsets stay in the copy
        // and tell the driver where the crop begins.
        in.u32Width = static_cast<uint32_t>(right - left);
        in.u32Height = static_cast<uint32_t>(bottom - top);
    } else {
        // No crop rectangle: the whole source, from its first pixel.
        in.s16OffsetLeft = 0;
        in.s16OffsetTop = 0;
    }
    tdp_job j;
    jobInit(j);
    // Modes 0 to 2 are accepted here, one more than on the NPU path, which stops at 1.
    if (attr->eAspectMode > 2) {
        IVPS_LOGE("Aspect Mode:%d is illegal!", static_cast<int>(attr->eAspectMode));
        return kIllegal;
    }
    j.eAspectMode = static_cast<uint8_t>(attr->eAspectMode);
    // Mode 1 places the picture by alignment, mode 2 by an explicit window. Mode 0 leaves all
    // these fields at 0.
    if (attr->eAspectMode == 1) {
        j.nHorAlign = static_cast<uint8_t>(attr->u32HorAlign);
        j.nVerAlign = static_cast<uint8_t>(attr->u32VerAlign);
    } else if (attr->eAspectMode == 2) {
        j.nAspectX0 = attr->u16X0;
        j.nAspectY0 = attr->u16Y0;
        j.nAspectWidth = attr->u16Width;
        j.nAspectHeight = attr->u16Height;
    }
    // The window's origin is rounded up, to 16 across and to 2 down: X 20 becomes 32 and Y 5
    // becomes 6. In modes 0 and 1 both are 0 and remain 0.
    j.nAspectX0 = static_cast<uint16_t>((j.nAspectX0 + 15) & 0xFFF0);
    j.nAspectY0 = static_cast<uint16_t>((j.nAspectY0 + 1) & 0xFFFE);
    IVPS_LOGD("dst_x0:%d dst_y0:%d", j.nAspectX0, j.nAspectY0);
    IVPS_LOGD("dst_w:%d dst_h:%d", j.nAspectWidth, j.nAspectHeight);
    // Without a complete destination size the output is as large as the full source, not as the
    // crop: a 640x360 cut from 1920x1080 is scaled back up to 1920x1080.
    uint32_t w = src->u32Width, h = src->u32Height;
    if (dst->u32Width && dst->u32Height) {
        w = dst->u32Width;
        h = dst->u32Height;
    }
    uint32_t stride = 0;
    if (int32_t r = strideRule(__func__, dst->u32PicStride[0], w, stride))
        return r;
    jobOutput(j, dst, w, h, stride, static_cast<uint32_t>(dst->enImgFormat));
    return tdp_hidden_process(&in, &j, dst);
}

// Lays one overlay over a background and writes the result to dst, which takes its size, stride
// and format from the background. The overlay is clipped at the right and bottom edges instead of
// being refused.
int32_t KZ_IVPS_AlphaBlending(const KZ_VIDEO_FRAME_T *bg, const KZ_VIDEO_FRAME_T *ov, int32_t position,
                              KZ_VIDEO_FRAME_T *dst)
{
    IVPS_LOGD("%s enter", __func__);
    if (!bg || !dst || !ov) {
        IVPS_LOGE("null pointer");
        return kNull;
    }
    for (uint64_t a : {bg->u64PhyAddr[0], dst->u64PhyAddr[0], ov->u64PhyAddr[0]})
        if (int32_t r = addrCheck(__func__, a))
            return r;
    if (int32_t r = sizeCheck(__func__, bg->u32Width, bg->u32Height))
        return r;
    if (int32_t r = sizeCheck(__func__, ov->u32Width, ov->u32Height))
        return r;
    // x is in the low half and y in the high half, both signed: 0x00200040 is x 64 and y 32.
    const int16_t x = static_cast<int16_t>(position & 0xFFFF), y = static_cast<int16_t>((position >> 16) & 0xFFFF);
    // Going through int32_t to uint32_t turns a negative value into a very large one, so a single
    // comparison refuses both: -1 becomes 4294967295.
    if (static_cast<uint32_t>(static_cast<int32_t>(x)) >= bg->u32Width ||
        static_cast<uint32_t>(static_cast<int32_t>(y)) >= bg->u32Height) {
        IVPS_LOGE("[%s] coordinate is overflow", __func__);
        return kIllegal;
    }
    // The origin is rounded down, to 16 across and 2 down: x 100 becomes 96 and y 33 becomes 32.
    // The overlay may thus sit a little left of or above the requested spot.
    const uint32_t x0 = static_cast<uint32_t>(x) & ~15u, y0 = static_cast<uint32_t>(y) & ~1u;
    uint32_t w = ov->u32Width, h = ov->u32Height;
    // On a background 1920 wide, an overlay 100 wide at x0 1856 is cut to 64. The subtraction
    // cannot wrap, because x0 is at most x, which was found to be below the width.
    if (x0 + w > bg->u32Width)
        w = bg->u32Width - x0;
    if (y0 + h > bg->u32Height)
        h = bg->u32Height - y0;
    // The size is rounded after the clipping, so a clipped size meets the same alignment; a width
    // of 100 becomes 96.
    w &= ~15u;
    h &= ~1u;
    tdp_job j;
    jobInit(j);
    jobOutput(j, dst, bg->u32Width, bg->u32Height, bg->u32PicStride[0], static_cast<uint32_t>(bg->enImgFormat));
    tdp_overlay &o = j.tOverlay0;
    o.bInUse = 1;
    o.nX0 = static_cast<uint16_t>(x0);
    o.nY0 = static_cast<uint16_t>(y0);
    o.nWidth = static_cast<uint16_t>(w);
    o.nHeight = static_cast<uint16_t>(h);
    o.eFormat = ivps_fmt_to_drv(static_cast<uint32_t>(ov->enImgFormat));
    o.nPhyAddr = ov->u64PhyAddr[0];
    // The fallback is the overlay's full width, not the clipped w: the rows in memory are still as
    // long as before the cut.
    o.nStride = ov->u32PicStride[0] ? ov->u32PicStride[0] : ov->u32Width;
    o.nAlpha = 1024;
    KZ_VIDEO_FRAME_T in = *bg;
    // Any crop offsets on the background are dropped, so it is read from its first pixel.
    in.s16OffsetLeft = 0;
    in.s16OffsetTop = 0;
    return tdp_hidden_process(&in, &j, dst);
}

// Draws up to KZ_IVPS_OSD_MAX bitmaps into a canvas in one job, in place: input and output records
// carry the same addresses. All bitmaps are checked before anything is sent, so one bad entry
// means that none is drawn.
int32_t KZ_IVPS_DrawOsd(const KZ_IVPS_CANVAS_T *canvas, const KZ_IVPS_BITMAP_T arrBitmap[], uint32_t nNum)
{
    // The loop below writes one overlay slot of the job per bitmap, so this limit must not exceed
    // the slots that tdp_job has.
    if (nNum < 1 || nNum > KZ_IVPS_OSD_MAX) {
        IVPS_LOGE("nNum:%d is not in [1~%d]", static_cast<int>(nNum), KZ_IVPS_OSD_MAX);
        return kIllegal;
    }
    int32_t r = 0;
    // The null test has to lead the chain, as the branches after it read through canvas.
    if (!canvas || !arrBitmap) {
        IVPS_LOGE_N("canvas_info_cfg", "null pointer");
        r = kNull;
    } else if (canvas->nPhyAddr == 0) {
        IVPS_LOGE_N("canvas_info_cfg", "Is not postive interger %lld", static_cast<long long>(canvas->nPhyAddr));
        r = kIllegal;
    } else if (canvas->nStride % 16 != 0 || canvas->nW % 2 != 0 || canvas->nH % 2 != 0) {
        IVPS_LOGE_N("canvas_info_cfg",
                    "Canvas stride:%d NOT 16 bytes aligned; width:%d and height:%d NOT 2 bytes aligned ",
                    static_cast<int>(canvas->nStride), canvas->nW, canvas->nH);
        r = kIllegal;
    }
    if (r != 0) {
        IVPS_LOGE("Canvas config fail, ret=%x", static_cast<unsigned>(r));
        return r;
    }
    tdp_job j;
    jobInit(j);
    j.nWidth = canvas->nW;
    j.nHeight = canvas->nH;
    j.nStride = canvas->nStride;
    j.eFormat = ivps_fmt_to_drv(canvas->eFormat);
    j.nPhyAddr = canvas->nPhyAddr;
    // This call goes straight to tdp_hidden_process_core and bypasses the step that fills in a
    // missing chroma address, so it is set here: at nUVOffset if given, else right behind stride x
    // height bytes of luma.
    j.nPhyAddrC = canvas->nPhyAddr + (canvas->nUVOffset ? uint64_t(canvas->nUVOffset)
                                                         : uint64_t(canvas->nStride) * canvas->nH);
    // Marks the job as one that uses the overlay list; KZ_IVPS_AlphaBlending leaves this at 0 and
    // fills tOverlay0 alone.
    j.bOverlayList = 1;
    for (uint32_t i = 0; i < nNum; ++i) {
        const KZ_IVPS_BITMAP_T &b = arrBitmap[i];
        IVPS_LOGD_N("bmp_info_cfg", "idx:%d addr:%llx", static_cast<int>(i), static_cast<unsigned long long>(b.nPhyAddr));
        if (b.nPhyAddr == 0) {
            IVPS_LOGE_N("bmp_info_cfg", "Is not postive interger %lld", static_cast<long long>(b.nPhyAddr));
            r = kIllegal;
        } else if (b.nStartX >= canvas->nW || b.nStartY >= canvas->nH) {
            IVPS_LOGE_N("bmp_info_cfg", "OSD X0:%d >= W:%d; Y0:%d >= H:%d", static_cast<int>(b.nStartX), canvas->nW,
                        static_cast<int>(b.nStartY), canvas->nH);
            r = kIllegal;
        } else if (b.u32BmpWidth % 16 != 0 || b.u32BmpHeight % 2 != 0) {
            IVPS_LOGE_N("bmp_info_cfg", "u32BmpWidth:%d NOT 16 bytes alighed; u32BmpHeight:%d NOT 2 bytes alighed",
                        static_cast<int>(b.u32BmpWidth), static_cast<int>(b.u32BmpHeight));
            r = kIllegal;
        }
        if (r != 0) {
            IVPS_LOGE("OSD config fail, ret=%x", static_cast<unsigned>(r));
            return r;
        }
        // The first bitmap has a slot of its own and the others are shifted by one: bitmap 1 goes
        // to tOverlay[0], bitmap 2 to tOverlay[1].
        tdp_overlay &o = i == 0 ? j.tOverlay0 : j.tOverlay[i - 1];
        o.bInUse = 1;
        // The start is rounded down as in KZ_IVPS_AlphaBlending: X 50 becomes 48 and Y 7 becomes
        // 6.
        o.nX0 = static_cast<uint16_t>(b.nStartX & ~15u);
        o.nY0 = static_cast<uint16_t>(b.nStartY & ~1u);
        o.nWidth = static_cast<uint16_t>(b.u32BmpWidth);
        o.nHeight = static_cast<uint16_t>(b.u32BmpHeight);
        o.eFormat = ivps_fmt_to_drv(b.eFormat);
        o.nPhyAddr = b.nPhyAddr;
        // Bitmap rows are taken as packed, so the width is also the stride; the check above made
        // it a multiple of 16.
        o.nStride = b.u32BmpWidth;
        o.nAlpha = b.nAlpha;
        o.nColorKey = b.nColorKey;
        IVPS_LOGD_N("bmp_info_cfg", "DST X0:%d Y0:%d W:%d H:%d", o.nX0, o.nY0, o.nWidth, o.nHeight);
    }
    ivps_drv_frame in, out;
    std::memset(&in, 0, sizeof in);
    std::memset(&out, 0, sizeof out);
    in.nPts = ivps_now_us();
    in.nWidth = canvas->nW;
    in.nHeight = canvas->nH;
    in.nStride = canvas->nStride;
    // The job's format is already the driver's, so it is not converted again.
    in.eFormat = j.eFormat;
    in.nPhyAddr[0] = j.nPhyAddr;
    in.nPhyAddr[1] = j.nPhyAddrC;
    r = tdp_hidden_process_core(&in, &j, &out);
    if (r != 0)
        IVPS_LOGE("TDP process fail, ret=%x", static_cast<unsigned>(r));
    return r;
}

} // extern "C"
