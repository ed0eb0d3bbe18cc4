// The video-input extension interface on a descriptor of its own.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "kz_isp_hal.h"
#include "kz_velarn_ext.h"

namespace {

// Any value below 1 counts as closed, so descriptor 0 is refused as well. KZ_VIN_EXT_Init sets it,
// KZ_VIN_EXT_Deinit puts it back to -1, and every driver call below depends on it.
int g_extFd = -1;

// Returns from the function that uses it, so it fits only functions whose result can hold an
// int32_t error. The do/while(0) makes it one statement, which keeps it usable with a semicolon
// under an if. It serves the attribute pointers as well as the frames.
#define CHECK_FRAME(p)                                                                                       \
    do {                                                                                                     \
        if (!(p)) {                                                                                          \
            KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");                                   \
            return static_cast<int32_t>(KZ_ISP_ERR_NULL);                                                    \
        }                                                                                                    \
    } while (0)

// Before KZ_VIN_EXT_Init, or after a failed one, this yields KZ_ISP_ERR_RANGE without reaching the
// driver. Otherwise the ioctl result comes back unchanged.
int extIoctl(uint32_t nr, void *arg) {
    if (g_extFd < 1) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the min[%x]\n", g_extFd, 1);
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    return kz_dev_ioctl(g_extFd, ISP_IOC(nr), arg);
}

// Patterns 0 to 3 pass through and anything else becomes 4, so 7 is logged and reported as 4. The
// attribute getters still succeed in that case.
uint32_t bayer(uint32_t v) {
    if (v <= 3)
        return v;
    KZ_ISP_LOG_ERR("eBayerPattern:%d not support\n", static_cast<int>(v));
    return 4;
}

// A negative answer from the mapping is turned into 0, so callers get no separate sign that a raw
// type has no common format.
uint32_t commOf(uint32_t raw) {
    int32_t c = kz_isp_rawtype_to_comm_fmt(static_cast<int32_t>(raw));
    return c < 0 ? 0 : static_cast<uint32_t>(c);
}

int32_t devAttr(uint32_t dev, KZ_VIN_EXT_DEV_ATTR_T *rec) {
    memset(rec, 0, sizeof(*rec));
    return extIoctl(ISP_CMD_DEV_ATTR_GET, rec);
}

int32_t pipeAttr(uint32_t pipe, KZ_VIN_EXT_PIPE_ATTR_T *rec) {
    memset(rec, 0, sizeof(*rec));
    return extIoctl(ISP_CMD_PIPE_ATTR_GET, rec);
}

template <typename T>
T nodeAt(const uint8_t *node, size_t off) {
    // Copied rather than read through a cast pointer, because node + off need not be aligned for
    // T. The caller must keep off + sizeof(T) inside the node.
    T v;
    memcpy(&v, node + off, sizeof(T));
    return v;
}

// Frame words of the system library's video frame record.
void putWord(KZ_VIN_EXT_FRAME_T *f, size_t word, uint32_t v) { memcpy(reinterpret_cast<uint8_t *>(f) + 4 * word, &v, 4); }
uint32_t getWord(const KZ_VIN_EXT_FRAME_T *f, size_t word) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(f) + 4 * word, 4);
    return v;
}

// Takes the oldest frame of (queue, source) and its frame node.
int32_t takeFrame(uint32_t id, uint32_t queue, uint32_t src, int32_t timeoutMs, uint8_t **node, bool info) {
    // The last field is the block number, which the driver fills in. A timeout of -1 travels as
    // 0xFFFFFFFF because the field is unsigned.
    isp_buf_arg a = {queue, 0, 0, static_cast<uint32_t>(timeoutMs), src, 0};
    int r = extIoctl(ISP_CMD_FRAME_GET, &a);
    if (r != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] get frame fail \n", static_cast<int>(id));
        return r;
    }
    // The flag changes only the log level of this message, not how the frame is taken.
    if (info)
        KZ_ISP_LOG_INFO("frame get buffer_node for source : %d, u32BlkId:0x%x\n", static_cast<int>(src), a.blk);
    else
        KZ_ISP_LOG_ERR("frame get buffer_node for source : %d, u32BlkId:0x%x\n", static_cast<int>(src), a.blk);
    *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(static_cast<KZ_BLK>(a.blk)));
    // The block has already been taken at this point, so from here on each path must either hand
    // the node to the caller or release the block.
    if (!*node) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        // The block stays the driver's: give it back rather than lose it.
        kz_dev_ioctl(g_extFd, ISP_IOC(ISP_CMD_FRAME_RELEASE), &a);
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    return 0;
}

// Builds the caller's frame record from the node. Words not written here keep what the caller had
// in them, since the record is never cleared. The size is read from the node, so a caller that
// wants another size must patch the node first.
void fill(KZ_VIN_EXT_FRAME_T *f, const uint8_t *node, uint32_t fmt) {
    uint32_t w = nodeAt<uint32_t>(node, 0), h = nodeAt<uint32_t>(node, 4);
    uint64_t phys = nodeAt<uint64_t>(node, ISP_NODE_PHYS_OFF);
    putWord(f, 0, w);
    putWord(f, 1, h);
    putWord(f, 2, fmt);
    putWord(f, 8, w);
    // Format 1 is the two-plane case, and only there do the second stride and the second plane
    // address get a value.
    putWord(f, 9, fmt == 1 ? w : 0);
    putWord(f, 10, 0);
    // The 64-bit physical address is split into a low word at 28 and a high word at 29. The second
    // plane uses words 30 and 31 the same way.
    putWord(f, 28, static_cast<uint32_t>(phys));
    putWord(f, 29, static_cast<uint32_t>(phys >> 32));
    // The second plane follows the first directly, at phys + h * w. For 1920 x 1080 at 0x10000000
    // that is 0x101FA400. The cast makes the product 64 bits wide, so large frames do not wrap.
    uint64_t second = fmt == 1 ? phys + static_cast<uint64_t>(h) * w : 0;
    putWord(f, 30, static_cast<uint32_t>(second));
    putWord(f, 31, static_cast<uint32_t>(second >> 32));
    for (size_t k = 34; k <= 39; ++k)
        putWord(f, k, 0);
    // giveBack names the block by this word, so the caller has to keep the record intact until the
    // release.
    putWord(f, 52, nodeAt<uint32_t>(node, ISP_NODE_BLK_OFF));
    // Fills words 58 to 61 from node bytes 232 to 247. Words 60 and 61 are the halves of the
    // sequence number that seqOf joins.
    for (size_t k = 0; k < 4; ++k)
        putWord(f, 58 + k, nodeAt<uint32_t>(node, 232 + 4 * k));
    // Byte 2725 is the same raw type byte that the raw getters pass through commOf. Here it is
    // kept unconverted.
    putWord(f, 136, node[2725]);
    putWord(f, 137, node[2726]);
    putWord(f, 138, node[2727]);
}

// Word 61 is the high half and word 60 the low half, so 1 and 2 give 0x100000002. Valid only after
// fill has written the record.
uint64_t seqOf(const KZ_VIN_EXT_FRAME_T *f) { return (static_cast<uint64_t>(getWord(f, 61)) << 32) | getWord(f, 60); }

// The block number comes from word 52 of the record, not from any state kept here. A driver
// failure is reduced to -1, so its code is lost to the caller.
int32_t giveBack(uint32_t id, uint32_t queue, uint32_t src, const KZ_VIN_EXT_FRAME_T *f) {
    isp_buf_arg a = {queue, 0, 0, 0, src, getWord(f, 52)};
    if (extIoctl(ISP_CMD_FRAME_RELEASE, &a) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] release frame fail \n", static_cast<int>(id));
        return -1;
    }
    return 0;
}

// The upper bound is inclusive. The lower bound of 0 needs no test because the value is unsigned,
// so a negative argument arrives as a huge number and fails.
bool rangeOk(uint32_t v, uint32_t hi) {
    if (v <= hi)
        return true;
    KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(v), 0,
                   static_cast<int>(hi));
    return false;
}

// The device record a raw frame call starts from, the failure printed.
int32_t rawDevAttr(uint32_t dev, KZ_VIN_EXT_DEV_ATTR_T *d) {
    int32_t r = devAttr(dev, d);
    if (r != 0)
        kz_isp_print(3, " get dev attr fail, ret: 0x%x \n", r);
    return r;
}

void logRawGot(uint32_t dev, uint32_t chn, int src, const KZ_VIN_EXT_FRAME_T *frame, uint32_t fmt) {
    // The address printed is word 28 alone, the low 32 bits of the physical address.
    KZ_ISP_LOG_INFO("[devId:%d, chn_id:%d, frame_src:%d, w/h %d/%d, enImgFormat 0x%x][seq: %lld][phyAddr: 0x%x]\n",
                    static_cast<int>(dev), static_cast<int>(chn), src, static_cast<int>(getWord(frame, 0)),
                    static_cast<int>(getWord(frame, 1)), fmt, static_cast<long long>(seqOf(frame)), getWord(frame, 28));
}

void logRawReleased(uint32_t dev, uint32_t chn, int src, const KZ_VIN_EXT_FRAME_T *frame) {
    KZ_ISP_LOG_INFO("[devId:%d, chn_id:%d, frame_src:%d][seq: %lld][phyAddr: 0x%x]\n", static_cast<int>(dev),
                    static_cast<int>(chn), src, static_cast<long long>(seqOf(frame)), getWord(frame, 28));
}

} // namespace

extern "C" {

// Brings up the system library first, then opens the device. A call made while the descriptor is
// already open keeps that descriptor.
int32_t KZ_VIN_EXT_Init(void) {
    int32_t r = KZ_SYS_Init();
    if (r != 0) {
        KZ_ISP_LOG_ERR("KZ_SYS_Init failed, ret=0x%x.\n", r);
        return -1;
    }
    if (g_extFd < 1) {
        g_extFd = kz_dev_open("/dev/kz_velarn", O_RDWR | O_SYNC);
        if (g_extFd < 1) {
            // errno is read in the first message, before later calls can change it.
            KZ_ISP_LOG_ERR("Error: %s\n", strerror(errno));
            KZ_ISP_LOG_ERR("open kz_isp fail\n");
            KZ_ISP_LOG_ERR("Error: [%x] beyond the min[%x]\n", g_extFd, 1);
            // Undoes the half-finished start: the descriptor goes back to its closed value and the
            // system library is shut down, so a later call can start over.
            g_extFd = -1;
            KZ_SYS_Deinit();
            return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
        }
    }
    return 0;
}

int32_t KZ_VIN_EXT_Deinit(void) {
    // Without an open descriptor nothing is done and the result is still 0, so a repeated call
    // does not shut the system library down twice.
    if (g_extFd >= 1) {
        kz_dev_close(g_extFd);
        g_extFd = -1;
        KZ_SYS_Deinit();
    }
    return 0;
}

int32_t KZ_VIN_EXT_I2CPadSel(uint32_t pad) {
    if (!rangeOk(pad, 3))
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    return ISP_SYS_I2C_PAD_SEL_SET(pad);
}

int32_t KZ_VIN_EXT_GetAttr(uint32_t dev, KZ_VIN_DEV_ATTR_T *attr) {
    CHECK_FRAME(attr);
    KZ_VIN_EXT_DEV_ATTR_T r;
    int32_t ret = devAttr(dev, &r);
    if (ret != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] get dev attr fail, ret: 0x%x \n", static_cast<int>(dev), ret);
        return ret;
    }
    attr->eDevWorkMode = r.eDevWorkMode;
    attr->eSnsMode = r.eSnsMode;
    attr->eBayerPattern = bayer(r.eBayerPattern);
    attr->ePixelFmt = commOf(r.nRawType);
    attr->tDevImgRgn = {r.nRgn[0], r.nRgn[1], r.nRgn[2], r.nRgn[3]};
    attr->bNonImgEnable = r.bNonImgEnable;
    // With non-image data off, the width, height and format fields keep whatever the caller had in
    // them. The DT and VC values below are copied either way.
    if (r.bNonImgEnable) {
        attr->nNonImgWidth = r.nNonImgWidth;
        attr->nNonImgHeight = r.nNonImgHeight;
        attr->eNonPixelFmt = commOf(r.nNonImgRawType);
    }
    attr->nNonImgDT = r.nNonImgDT;
    attr->nNonImgVC = r.nNonImgVC;
    return 0;
}

int32_t KZ_VIN_EXT_GetPipeAttr(uint32_t pipe, KZ_VIN_PIPE_ATTR_T *attr) {
    CHECK_FRAME(attr);
    KZ_VIN_EXT_PIPE_ATTR_T r;
    int32_t ret = pipeAttr(pipe, &r);
    if (ret != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] get pipe attr fail, ret: 0x%x \n", static_cast<int>(pipe), ret);
        return ret;
    }
    attr->nWidth = r.nWidth;
    attr->nHeight = r.nHeight;
    attr->eBayerPattern = bayer(r.eBayerPattern);
    attr->ePxlFmt = commOf(r.nRawType);
    attr->eSnsMode = r.eSnsMode;
    attr->nReserved = r.nReserved;
    attr->ePipeDataSrc = r.ePipeDataSrc;
    attr->ePreOutput = r.ePreOutput;
    // Replaces only the low three bits and keeps the caller's others. With tBypass 0xF8 and
    // nBypass 0x5 the result is 0xFD, so attr must hold a defined value on entry.
    attr->tBypass = (attr->tBypass & ~0x7u) | (r.nBypass & 0x7u);
    attr->nSrcFrameRate = r.nSrcFrameRate;
    attr->nDstFrameRate = r.nDstFrameRate;
    return 0;
}

int32_t KZ_VIN_EXT_GetYuvFrame(uint32_t pipe, uint32_t chn, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs) {
    CHECK_FRAME(frame);
    // Channels 3, 4 and 5 map to sources 8, 10 and 12. Any other channel is not refused but asks
    // for source 0.
    uint32_t src = chn == 3 ? 8 : chn == 4 ? 10 : chn == 5 ? 12 : 0;
    uint8_t *node = nullptr;
    int32_t r = takeFrame(pipe, pipe, src, timeoutMs, &node, false);
    if (r != 0)
        return r;
    // Word 2 is an input here: the caller sets the wanted format before the call, and it decides
    // whether fill describes a second plane.
    fill(frame, node, getWord(frame, 2) == 1 ? 1 : getWord(frame, 2));
    KZ_ISP_LOG_INFO("[pipe:%d, yuv:%d, w/h %d/%d, enImgFormat 0x%x][seq: %lld][phyAddr: 0x%x]\n",
                    static_cast<int>(pipe), static_cast<int>(chn) - 3, static_cast<int>(getWord(frame, 0)),
                    static_cast<int>(getWord(frame, 1)), getWord(frame, 2), static_cast<long long>(seqOf(frame)),
                    getWord(frame, 28));
    return 0;
}

// Takes the source number, not the channel. A frame got on channel 4 is released with 10, as no
// mapping is done here.
int32_t KZ_VIN_EXT_ReleaseYuvFrame(uint32_t pipe, uint32_t src, const KZ_VIN_EXT_FRAME_T *frame) {
    CHECK_FRAME(frame);
    return giveBack(pipe, pipe, src, frame);
}

int32_t KZ_VIN_EXT_GetRawFrame(uint32_t dev, uint32_t chn, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs) {
    CHECK_FRAME(frame);
    KZ_VIN_EXT_DEV_ATTR_T d;
    // The record is fetched before a frame is taken, so a failure here leaves no block to give
    // back.
    int32_t r = rawDevAttr(dev, &d);
    if (r != 0)
        return r;
    // Each dev + chn step owns a pair of queues, and the odd one is used when non-image data is
    // off. For dev 1, chn 1 that is 4 with it on and 5 with it off.
    uint32_t queue = 2 * (dev + chn) + (d.bNonImgEnable == 0 ? 1 : 0);
    uint8_t *node = nullptr;
    r = takeFrame(dev, queue, 1, timeoutMs, &node, false);
    if (r != 0)
        return r;
    uint32_t fmt = commOf(node[2725]);
    if (d.eDevWorkMode == 1) {
        // Described as a two-plane frame of twice the width, a third the height.
        uint32_t w = nodeAt<uint32_t>(node, 0) * 2, h = nodeAt<uint32_t>(node, 4) / 3;
        // The new size is written into the node because fill reads it from there. A node of 1920 x
        // 3240 becomes 3840 x 1080, and format 1 then puts the second plane 3840 * 1080 bytes in.
        memcpy(node, &w, 4);
        memcpy(node + 4, &h, 4);
        fmt = 1;
    }
    fill(frame, node, fmt);
    logRawGot(dev, chn, 1, frame, fmt);
    return 0;
}

int32_t KZ_VIN_EXT_ReleaseRawFrame(uint32_t dev, uint32_t chn, const KZ_VIN_EXT_FRAME_T *frame) {
    CHECK_FRAME(frame);
    KZ_VIN_EXT_DEV_ATTR_T d;
    int32_t r = rawDevAttr(dev, &d);
    if (r != 0)
        return r;
    // The queue is worked out again from a fresh device record, so bNonImgEnable must not change
    // between getting a frame and releasing it.
    uint32_t queue = 2 * (dev + chn) + (d.bNonImgEnable == 0 ? 1 : 0);
    logRawReleased(dev, chn, 1, frame);
    return giveBack(dev, queue, 1, frame);
}

int32_t KZ_VIN_EXT_GetIfeRawFrame(uint32_t dev, uint32_t chn, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs) {
    CHECK_FRAME(frame);
    KZ_VIN_EXT_DEV_ATTR_T d;
    KZ_VIN_EXT_PIPE_ATTR_T p;
    int32_t r = rawDevAttr(dev, &d);
    if (r != 0)
        return r;
    // Both records are read before the frame is taken, so an error in either leaves no block held.
    r = pipeAttr(dev, &p);
    if (r != 0) {
        kz_isp_print(3, " get pipe attr fail, ret: 0x%x \n", r);
        return r;
    }
    uint8_t *node = nullptr;
    // Each device has six queues in a row, so dev 1, chn 2 uses queue 8.
    r = takeFrame(dev, chn + 6 * dev, 4, timeoutMs, &node, true);
    if (r != 0)
        return r;
    uint32_t fmt = commOf(node[2725]);
    // In this case the size comes from the pipe attributes and not from the node. It is patched
    // into the node first, since fill takes the size from there.
    if (commOf(p.nRawType) == 1 && p.eSnsMode <= 1) {
        memcpy(node, &p.nWidth, 4);
        memcpy(node + 4, &p.nHeight, 4);
        fmt = 1;
    }
    fill(frame, node, fmt);
    logRawGot(dev, chn, 4, frame, fmt);
    return 0;
}

int32_t KZ_VIN_EXT_ReleaseIfeRawFrame(uint32_t dev, uint32_t chn, const KZ_VIN_EXT_FRAME_T *frame) {
    CHECK_FRAME(frame);
    KZ_VIN_EXT_DEV_ATTR_T d;
    int32_t r = rawDevAttr(dev, &d);
    if (r != 0)
        return r;
    logRawReleased(dev, chn, 3, frame);
    return giveBack(dev, chn + 6 * dev, 3, frame);
}

int32_t KZ_VIN_EXT_GetNpuRawFrame(uint32_t dev, uint32_t index, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs) {
    CHECK_FRAME(frame);
    uint32_t queue = dev, src = 6;
    if (index != 0) {
        KZ_ISP_LOG_ERR(" pipe[%d] get raw frame snsframe %d not support\n", static_cast<int>(dev),
                       static_cast<int>(index));
        queue = index;
        src = 0;
    }
    uint8_t *node = nullptr;
    int32_t r = takeFrame(dev, queue, src, timeoutMs, &node, false);
    if (r != 0)
        return r;
    fill(frame, node, commOf(node[2725]));
    return 0;
}

int32_t KZ_VIN_EXT_ReleaseNpuRawFrame(uint32_t dev, uint32_t index, const KZ_VIN_EXT_FRAME_T *frame) {
    CHECK_FRAME(frame);
    // Repeats the queue and source pair that KZ_VIN_EXT_GetNpuRawFrame chose: dev with 6 for index
    // 0, index with 0 otherwise. Change the two together.
    return index == 0 ? giveBack(dev, dev, 6, frame) : giveBack(dev, index, 0, frame);
}

int32_t KZ_VIN_EXT_GetFifoDepth(uint32_t queue, uint32_t pipe, uint32_t direct) {
    // With direct set, the queue number is used as given. Otherwise it is derived from the pipe,
    // so pipe 2 means queue 5, the queue raw frames of dev 2, chn 0 use with non-image data off.
    isp_fifo_depth_arg a = {direct ? queue : 1 + 2 * pipe, 0, direct};
    if (extIoctl(ISP_CMD_FIFO_DEPTH_GET, &a) != 0) {
        KZ_ISP_LOG_ERR("sns dump attr get (pipe: %d) failed, ret=0x%x.\n", static_cast<int>(pipe), -1);
        return -1;
    }
    return static_cast<int32_t>(a.depth);
}

int32_t KZ_VIN_EXT_SetFifoDepth(uint32_t queue, uint32_t pipe, uint32_t direct, uint32_t depth) {
    // Uses the same queue rule as KZ_VIN_EXT_GetFifoDepth, so both calls reach the same queue for
    // the same arguments.
    isp_fifo_depth_arg a = {direct ? queue : 1 + 2 * pipe, depth, direct};
    if (extIoctl(ISP_CMD_FIFO_DEPTH_SET, &a) != 0) {
        KZ_ISP_LOG_ERR("fifo depth set (queue: %d) failed.\n", static_cast<int>(a.queue));
        return -1;
    }
    return 0;
}

int32_t KZ_VIN_EXT_FifoDepthChange(uint32_t pipe, uint32_t depth) {
    isp_fifo_depth_arg a = {1 + 2 * pipe, 0, 0};
    int32_t r = extIoctl(ISP_CMD_FIFO_DEPTH_GET, &a);
    if (r != 0) {
        KZ_ISP_LOG_ERR("sns dump attr get (pipe: %d) failed, ret=0x%x.\n", static_cast<int>(pipe), r);
        return -1;
    }
    // The set is sent only after the read succeeded, and it takes its queue from the record that
    // came back. The depth that was read is not used.
    isp_fifo_depth_arg s = {a.queue, depth, 0};
    r = extIoctl(ISP_CMD_FIFO_DEPTH_SET, &s);
    if (r != 0) {
        KZ_ISP_LOG_ERR("sns dump attr set (pipe: %d) failed, ret=0x%x.\n", static_cast<int>(pipe), r);
        return -1;
    }
    return 0;
}

} // extern "C"
