// Frames of the exported interface: raw, IFE raw, sensor and YUV frames got
// and released, frames sent into a pipe, and the CSI transmit path.
#include <string.h>

#include "kz_isp_fw_npu.h"
#include "kz_isp_hal.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"

namespace {

// Moves picture frames between callers and the driver by translating two records into each other:
// the driver's node and the caller's frame structure. A get call checks its arguments, works out a
// queue and source number, takes a node through get() and has copyOut() fill the frame. The
// matching release finds that node again from the block number in the frame. Sending goes the
// other way: fillNode() writes the frame into its block's metadata and passes that node on. The
// transmit calls set up an output and its interrupt, then push nodes to it.
constexpr int32_t kRange = static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
constexpr int32_t kNull = static_cast<int32_t>(KZ_ERR_VIN_NULL_PTR);
constexpr int32_t kFailed = static_cast<int32_t>(KZ_ERR_VIN_FAILED);
constexpr int32_t kNotSupport = static_cast<int32_t>(VIN_ERR_NOT_SUPPORT);
// Largest width or height fillNode() accepts, inclusive: 16384 passes and 16385 is refused.
constexpr uint32_t kMaxSide = 16384;

// The upper bound is inclusive, so callers pass the count less one for pipes and channels. The
// lower bound is always 0 because the value is unsigned. True means refused, and the message is
// already logged.
bool outOfRange(uint32_t v, uint32_t hi) {
    if (v <= hi)
        return false;
    KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(v), 0,
                   static_cast<int>(hi));
    return true;
}
bool isNull(const void *p) {
    if (p)
        return false;
    KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
    return true;
}

// Nodes are read and written as bytes at fixed offsets. Copying through memcpy keeps this valid
// for a field at any alignment, where a cast pointer would not be.
template <typename T> T at(const void *node, size_t off) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(node) + off, sizeof v);
    return v;
}
template <typename T> void put(void *node, size_t off, T v) { memcpy(static_cast<uint8_t *>(node) + off, &v, sizeof v); }

// The driver's small positive codes land in the low bits: 3 becomes 0x80010103. A result of -1 has
// all its bits set already, so it comes out still as -1, which is the value outerCode() looks for
// and turns into kFailed.
int32_t drvCode(int32_t r) { return static_cast<int32_t>(0x80010100u | static_cast<uint32_t>(r)); }
int32_t outerCode(int32_t r) { return r == -1 ? kFailed : r; }
// Any negative timeout becomes the all-ones wait value, while zero and positive times pass
// unchanged.
uint32_t waitMs(int32_t timeoutMs) { return timeoutMs < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(timeoutMs); }

// The driver's frame record copied into the caller's.
void copyOut(const void *node, KZ_VIDEO_FRAME_T *f) {
    // Clearing first matters beyond tidiness: fields without a source in the node must read as
    // zero, and KZ_VIN_GetYuvFrame later ORs a flag into u64UserData.
    memset(f, 0, sizeof *f);
    const uint8_t raw = at<uint8_t>(node, ISP_NODE_RAW_OFF);
    const int32_t fmt = kz_isp_rawtype_to_comm_fmt(raw);
    f->u32Width = at<uint32_t>(node, ISP_NODE_WIDTH_OFF);
    f->u32Height = at<uint32_t>(node, ISP_NODE_HEIGHT_OFF);
    f->enImgFormat = fmt;
    const int32_t blk = at<int32_t>(node, ISP_NODE_BLK_OFF);
    f->u64PhyAddr[0] = at<uint64_t>(node, ISP_NODE_PHYS_OFF);
    void *va = KZ_POOL_GetBlockVirAddr(blk);
    f->u64VirAddr[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va));
    f->u32BlkId[0] = blk;
    // Only the first block number is real. The other two are set to -1 so that the zero left by
    // memset is not taken for a block.
    f->u32BlkId[1] = f->u32BlkId[2] = -1;
    // Raw types 20 and 21 have a second plane, so stride and size come from the node itself. For
    // other types they are derived from the picture's dimensions.
    if (raw == 21 || raw == 20) {
        f->u32PicStride[0] = at<uint32_t>(node, ISP_NODE_STRIDE_OFF);
        f->u32PicStride[1] = at<uint32_t>(node, ISP_NODE_STRIDE_OFF + 4);
        f->u32FrameSize = at<uint32_t>(node, ISP_NODE_FRAME_SIZE_OFF);
        const uint64_t uv = at<uint64_t>(node, ISP_NODE_UV_PHYS_OFF);
        // When the node carries no address for the second plane, the plane is taken to start right
        // after the first. With a stride of 1920 and a height of 1080 it begins 2073600 bytes
        // after the first. The product is widened to 64 bits before it is added.
        f->u64PhyAddr[1] = uv ? uv : f->u64PhyAddr[0] + static_cast<uint64_t>(f->u32PicStride[0]) * f->u32Height;
        // Both planes lie in one block, so the virtual address of the second keeps the same
        // distance from the first as the physical one.
        f->u64VirAddr[1] = f->u64VirAddr[0] + (f->u64PhyAddr[1] - f->u64PhyAddr[0]);
    } else {
        f->u32PicStride[0] = f->u32Width;
        // Types 8 to 16 are passed to the size calculation as they are and anything else counts as
        // 16: type 12 stays 12, type 5 becomes 16.
        f->u32FrameSize = static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(f->u32Width), f->u32Height,
                                                                      raw >= 8 && raw <= 16 ? raw : 16, 0));
    }
    f->u64PTS = at<uint64_t>(node, ISP_NODE_TIME_OFF);
    f->u64SeqNum = at<uint64_t>(node, ISP_NODE_SEQ_OFF);
    // The private words carry the node's exposure index and kind.
    f->u32Reserved4[0] = at<uint8_t>(node, ISP_NODE_EXPO_OFF);
    f->u32Reserved4[1] = at<uint8_t>(node, ISP_NODE_KIND_OFF);
}

// The node of a frame record, checked against its block.
void *nodeOf(const KZ_VIDEO_FRAME_T *f) {
    // The node lives in the metadata of the block, so the block number alone finds it. The caller
    // must therefore hand back the frame with block number, width and height as they were filled
    // in: if one differs from the node, the result is null and release() refuses with kNull.
    void *node = KZ_POOL_GetMetaVirAddr(f->u32BlkId[0]);
    if (!node)
        return nullptr;
    if (at<int32_t>(node, ISP_NODE_BLK_OFF) != f->u32BlkId[0] || at<uint32_t>(node, ISP_NODE_WIDTH_OFF) != f->u32Width ||
        at<uint32_t>(node, ISP_NODE_HEIGHT_OFF) != f->u32Height)
        return nullptr;
    return node;
}

// Shared by the get calls. The frame is written only on success; after a failure the caller's
// structure is as it was. nodeOut is optional and receives the driver's node for callers that need
// it.
int32_t get(uint32_t id, uint32_t queue, uint32_t src, KZ_VIDEO_FRAME_T *f, int32_t timeoutMs, void **nodeOut = nullptr) {
    void *node = nullptr;
    int32_t r = ISP_SYS_FRAME_GET(queue, src, &node, waitMs(timeoutMs), 0);
    // Success without a node is treated as a failure, because copyOut() reads from the node
    // without checking it.
    if (r == 0 && !node)
        r = kNull;
    if (r != 0) {
        KZ_ISP_LOG_ERR(" pipe[%d] user get raw frame fail ret 0x%x\n", id, static_cast<unsigned>(r));
        // A driver result of 1 means the wait ran out and gets its own code, so callers can tell a
        // timeout from a real failure.
        return r == 1 ? static_cast<int32_t>(KZ_ERR_VIN_TIMEOUT) : drvCode(r);
    }
    copyOut(node, f);
    if (nodeOut)
        *nodeOut = node;
    return 0;
}

// The queue and source must be those the frame was taken with, as nothing in the frame records
// them.
int32_t release(uint32_t queue, uint32_t src, const KZ_VIDEO_FRAME_T *f) {
    void *node = nodeOf(f);
    if (!node)
        return kNull;
    const int32_t r = ISP_SYS_FRAME_RELEASE(queue, src, node);
    return r != 0 ? drvCode(r) : 0;
}

// Maps a caller's source and index to the driver's queue and source number. Source 0 with pipe 1
// and index 2 gives queue 2 * (2 + 1) + 1 = 7; source 1 with pipe 2 and index 1 gives 1 + 4 * 2 =
// 9; source 3 with the same pair gives 5. The queue is cut to eight bits.
bool rawTable(uint32_t pipe, uint32_t src, uint32_t i, uint32_t *queue, uint32_t *ppl) {
    switch (src) {
    case 0: *ppl = 2; *queue = (2 * (i + pipe) + 1) & 0xFFu; return true;
    case 1: *ppl = 3; *queue = (i + 4 * pipe) & 0xFFu; return true;
    case 2: *ppl = 1; *queue = (2 * (i + pipe) + 1) & 0xFFu; return true;
    case 3: *ppl = 4; *queue = (i + 2 * pipe) & 0xFFu; return true;
    // This source has one queue per pipe, so an index other than 0 is reported as not supported.
    // The outputs are already written by then and must be ignored on false.
    case 4: *ppl = 6; *queue = pipe; return i == 0;
    default: return false;
    }
}

bool ready(uint32_t pipe, bool needStarted) {
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p || !p->pFsm)
        return false;
    if (!needStarted)
        return true;
    IspFsmState s{};
    // With needStarted the pipe has to be idle and in state 5 or 6. A state that cannot be read
    // counts as not ready.
    return _isp_fsm_state_get(p->pFsm, &s) == 0 && s.busy == 0 && (s.state == 5 || s.state == 6);
}

// Called after a refusal to choose the error code. It reads the state machine again: no context
// gives kNull, a step in progress gives the busy code, and anything else is reported as a wrong
// state.
int32_t notReady(uint32_t pipe) {
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p || !p->pFsm) {
        isNull(nullptr);
        return kNull;
    }
    IspFsmState s{};
    _isp_fsm_state_get(p->pFsm, &s);
    if (s.busy) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return static_cast<int32_t>(KZ_ERR_VIN_BUSY);
    }
    KZ_ISP_LOG_ERR("isp pipe %d state error:%d.\n", pipe, s.state);
    return static_cast<int32_t>(KZ_ERR_VIN_STATE);
}

bool globalBusy() {
    VinGlobalCtx *c = isp_fw_vin_ctx();
    IspFsmState s{};
    // A missing context, a missing state machine and a failed read all count as busy, so callers
    // hold off when the state is unknown.
    return !c || !c->isp_fw_fsm || _isp_fsm_state_get(c->isp_fw_fsm, &s) != 0 || s.busy == 1;
}

} // namespace

extern "C" {

// The index is not range checked here; rawTable() decides whether the pair of source and index
// exists. The frame has to go back through KZ_VIN_ReleaseRawFrame with the same pipe, source and
// index.
int32_t KZ_VIN_GetRawFrame(uint8_t pipe, uint32_t src, uint32_t index, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(src, 4))
        return kRange;
    uint32_t queue = 0, ppl = 0;
    if (!rawTable(pipe, src, index, &queue, &ppl)) {
        KZ_ISP_LOG_ERR(" pipe[%d] get raw frame snsframe %d not support\n", pipe, index);
        return kNotSupport;
    }
    int32_t r = get(pipe, queue, ppl, frame, timeoutMs);
    if (r != 0) {
        KZ_ISP_LOG_ERR("Get Raw frame failed.\n");
        return outerCode(r);
    }
    // For source 4 a height that is not a multiple of 16 has its size worked out again with type
    // 16. A height of 1080 leaves a remainder of 8 and is recalculated; 1088 leaves none and keeps
    // the size from copyOut().
    if (src == 4 && frame->u32Height % 16 != 0)
        frame->u32FrameSize =
            static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(frame->u32Width), frame->u32Height, 16, 0));
    KZ_ISP_LOG_INFO("[pipe:%d frame_src:%d][enImgFormat: 0x%x][seq: %d][phyAddr: 0x%x]\n", pipe, src,
                    static_cast<unsigned>(frame->enImgFormat), static_cast<int>(frame->u64SeqNum),
                    static_cast<unsigned>(frame->u64PhyAddr[0]));
    return 0;
}

int32_t KZ_VIN_ReleaseRawFrame(uint8_t pipe, uint32_t src, uint32_t index, const KZ_VIDEO_FRAME_T *frame) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(src, 4))
        return kRange;
    uint32_t queue = 0, ppl = 0;
    if (!rawTable(pipe, src, index, &queue, &ppl)) {
        KZ_ISP_LOG_ERR("release raw frame snsframe %d not support\n", index);
        return kNotSupport;
    }
    int32_t r = release(queue, ppl, frame);
    if (r != 0) {
        KZ_ISP_LOG_ERR(" pipe[%d] user release raw frame fail \n", pipe);
        KZ_ISP_LOG_ERR("Release Raw frame failed.\n");
        return outerCode(r);
    }
    KZ_ISP_LOG_INFO("[pipe:%d, frame_src:%d][seq: %d][phyAddr: 0x%x]\n", pipe, src, static_cast<int>(frame->u64SeqNum),
                    static_cast<unsigned>(frame->u64PhyAddr[0]));
    return 0;
}

// Valid answers are 3 and 4, which leaves 0 free to mean that the pipe's attributes could not be
// read.
static uint32_t ifeRawPpl(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return 0;
    return rec->nPrivFmt == 21 && rec->ePipeDataSrc == 0 ? 3 : 4;
}

int32_t KZ_VIN_GetIfeRawFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, 1))
        return kRange;
    const uint32_t ppl = ifeRawPpl(pipe);
    if (!ppl) {
        KZ_ISP_LOG_ERR(" pipe[%d] user get pipe attr fail ret 0x%x\n", pipe, static_cast<unsigned>(kNull));
        return kNull;
    }
    // Same queue numbering as source 1 in rawTable(): pipe 2, channel 1 is queue 9.
    int32_t r = get(pipe, (chn + 4u * pipe) & 0xFFu, ppl, frame, timeoutMs);
    if (r != 0) {
        KZ_ISP_LOG_ERR("Get ife Raw frame failed.\n");
        return outerCode(r);
    }
    KZ_ISP_LOG_INFO("[pipe:%d [enImgFormat: 0x%x][seq: %d][phyAddr: 0x%x]\n", pipe,
                    static_cast<unsigned>(frame->enImgFormat), static_cast<int>(frame->u64SeqNum),
                    static_cast<unsigned>(frame->u64PhyAddr[0]));
    return 0;
}

int32_t KZ_VIN_ReleaseIfeRawFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, 1))
        return kRange;
    int32_t r = release((chn + 4u * pipe) & 0xFFu, 3, frame);
    if (r != 0) {
        KZ_ISP_LOG_ERR("Release Raw frame failed.\n");
        return outerCode(r);
    }
    return 0;
}

int32_t KZ_VIN_GetIfeRawSclFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs) {
    return KZ_VIN_GetIfeRawFrame(pipe, chn, frame, timeoutMs);
}
int32_t KZ_VIN_ReleaseIfeRawSclFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame) {
    return KZ_VIN_ReleaseIfeRawFrame(pipe, chn, frame);
}

int32_t KZ_VIN_GetSnsFrame(uint8_t dev, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(dev, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, 2))
        return kRange;
    // Same queue and source as source 2 in rawTable(), with the device in place of the pipe:
    // device 1, channel 2 is queue 7.
    int32_t r = get(dev, (2u * (dev + chn) + 1u) & 0xFFu, 1, frame, timeoutMs);
    if (r != 0) {
        KZ_ISP_LOG_ERR("devId[%d] user get sns raw frame fail ret 0x%x\n", dev, static_cast<unsigned>(r));
        KZ_ISP_LOG_ERR("Get Sns Raw frame failed.\n");
        return outerCode(r);
    }
    KZ_ISP_LOG_INFO("[devId:%d, chn_id:%d, frame_src:%d, w/h %d/%d, enImgFormat 0x%x][seq: %lld][phyAddr: 0x%x]\n", dev,
                    chn, 1, frame->u32Width, frame->u32Height, static_cast<unsigned>(frame->enImgFormat),
                    static_cast<long long>(frame->u64SeqNum), static_cast<unsigned>(frame->u64PhyAddr[0]));
    return 0;
}

int32_t KZ_VIN_ReleaseSnsFrame(uint8_t dev, uint8_t chn, const KZ_VIDEO_FRAME_T *frame) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(dev, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, 2))
        return kRange;
    int32_t r = release((2u * (dev + chn) + 1u) & 0xFFu, 1, frame);
    if (r != 0) {
        KZ_ISP_LOG_ERR("Release Sns Raw frame failed.\n");
        return outerCode(r);
    }
    return 0;
}

int32_t KZ_VIN_GetYuvFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, KZ_VIN_MAX_CHN - 1))
        return kRange;
    // globalBusy() is also true when there is no global context, so that case is split off here
    // and answered with kNull. Otherwise notReady() picks the code.
    if (globalBusy() || !ready(pipe, true))
        return isp_fw_vin_ctx() ? notReady(pipe) : kNull;
    // Starts at zero so that a status call which writes nothing leaves the frame without a matrix.
    uint32_t eis = 0;
    isp_fw_npu_eis_get_status(pipe, &eis);
    void *node = nullptr;
    // Each channel has its own source number in steps of two: channel 0 uses 8 and channel 1 uses
    // 10. KZ_VIN_ReleaseYuvFrame must compute the same number.
    int32_t r = get(pipe, pipe, 8u + 2u * chn, frame, timeoutMs, &node);
    if (r != 0) {
        KZ_ISP_LOG_ERR("pipe[%d] user get yuv frame fail ret 0x%x\n", pipe, static_cast<unsigned>(r));
        KZ_ISP_LOG_ERR("Get Yuv frame failed.\n");
        return outerCode(r);
    }
    KZ_ISP_LOG_INFO("w/h %d %d u32BlkId:0x%x,u64PhyAddr[0] %llx pimg_info->tFrameInfo.stVFrame.u32FrameSize %d "
                    "u64VirAddr %llx\n",
                    frame->u32Width, frame->u32Height, static_cast<unsigned>(frame->u32BlkId[0]),
                    static_cast<unsigned long long>(frame->u64PhyAddr[0]), frame->u32FrameSize,
                    static_cast<unsigned long long>(frame->u64VirAddr[0]));
    if (eis) {
        NpuEisOutput out{};
        out.nPipe = pipe;
        out.nChn = chn;
        // The sequence number ties the matrix to this very frame, so it can be filled in only
        // after the frame has been fetched.
        out.nSeqNum = frame->u64SeqNum;
        // A failed lookup does not lose the frame. Whatever the call left in out is still copied
        // below, which is zeros if it wrote nothing.
        if (isp_fw_npu_eis_get_output(&out) != 0)
            KZ_ISP_LOG_WARN("find eis output node failed, used the last output node\n");
        KZ_ISP_LOG_INFO("EIS info: [pipe:%d, chan:%d, seq: %llu][matrix:%lld %lld %lld %lld %lld %lld %lld %lld %lld]\n",
                        pipe, chn, static_cast<unsigned long long>(frame->u64SeqNum),
                        static_cast<long long>(out.nMatrix[0]), static_cast<long long>(out.nMatrix[1]),
                        static_cast<long long>(out.nMatrix[2]), static_cast<long long>(out.nMatrix[3]),
                        static_cast<long long>(out.nMatrix[4]), static_cast<long long>(out.nMatrix[5]),
                        static_cast<long long>(out.nMatrix[6]), static_cast<long long>(out.nMatrix[7]),
                        static_cast<long long>(out.nMatrix[8]));
        // Bit 0 tells the caller that a matrix follows in the private words. It starts at word 4,
        // clear of words 0 to 2, which copyOut() and fillNode() use.
        frame->u64UserData |= 1u;
        memcpy(&frame->u32Reserved4[4], out.nMatrix, sizeof out.nMatrix);
    } else {
        KZ_ISP_LOG_INFO("eis status is unenable\n");
    }
    return 0;
}

// Unlike the get call, this does not look at the pipe's state, so a frame still held can be given
// back after the pipe has left its running states.
int32_t KZ_VIN_ReleaseYuvFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(chn, KZ_VIN_MAX_CHN - 1))
        return kRange;
    int32_t r = release(pipe, 8u + 2u * chn, frame);
    if (r != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] npu release fram buf fail, idx:%d \n", pipe, chn);
        KZ_ISP_LOG_ERR("Release Yuv frame failed.\n");
        return outerCode(r);
    }
    KZ_ISP_LOG_INFO("[pipe:%d, chan:%d] u32BlkId:0x%x,[seq: %lld] cnt:-- %d --\n", pipe, chn,
                    static_cast<unsigned>(frame->u32BlkId[0]), static_cast<long long>(frame->u64SeqNum), 0);
    return 0;
}

// ---- sending ---------------------------------------------------------------------

static int32_t fillNode(const KZ_VIDEO_FRAME_T *f, void **out) {
    // The node is the metadata of the caller's own block, written in place. Nothing is allocated,
    // so there is nothing to free when a later step fails.
    void *node = KZ_POOL_GetMetaVirAddr(f->u32BlkId[0]);
    if (!node) {
        isNull(nullptr);
        return kNull;
    }
    // Checked before the first write, so a frame refused for its size leaves the node untouched.
    if (f->u32Width == 0 || f->u32Height == 0 || f->u32Width > kMaxSide || f->u32Height > kMaxSide)
        return kRange;
    put<uint32_t>(node, ISP_NODE_WIDTH_OFF, f->u32Width);
    put<uint32_t>(node, ISP_NODE_HEIGHT_OFF, f->u32Height);
    put<uint64_t>(node, ISP_NODE_PHYS_OFF, f->u64PhyAddr[0]);
    put<int32_t>(node, ISP_NODE_BLK_OFF, f->u32BlkId[0]);
    put<uint64_t>(node, ISP_NODE_SEQ_OFF, f->u64SeqNum);
    put<uint32_t>(node, ISP_NODE_FRAME_SIZE_OFF, f->u32FrameSize);
    // Private word 2 selects the raw type and zero stands for type 10. copyOut() leaves this word
    // at zero, so a frame got here and sent again goes out as type 10 unless the caller sets it.
    put<uint8_t>(node, ISP_NODE_RAW_OFF, static_cast<uint8_t>(f->u32Reserved4[2] ? f->u32Reserved4[2] : 10));
    put<uint8_t>(node, ISP_NODE_EXPO_OFF, static_cast<uint8_t>(f->u32Reserved4[0]));
    put<uint8_t>(node, ISP_NODE_KIND_OFF, static_cast<uint8_t>(f->u32Reserved4[1]));
    put<uint8_t>(node, VIN_NODE_OWNER_OFF, 0);
    *out = node;
    return 0;
}

// Kind 1 sends each of at least one frame to the pipe's input, kind 2 one
// to three exposures together: other counts are refused before a frame is
// touched.
int32_t KZ_VIN_SendRawFrame(uint8_t pipe, uint32_t kind, uint32_t count, const KZ_VIDEO_FRAME_T *frames[], int32_t) {
    if (isNull(frames))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(kind, 4))
        return kRange;
    // The upper limits also protect the arrays below: nodes has room for four entries, so raising
    // a limit means enlarging it too.
    if ((kind == 1 && (count < 1 || count > 4)) || (kind == 2 && (count < 1 || count > 3)) || (kind != 1 && kind != 2)) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(count),
                       1, kind == 2 ? 3 : 4);
        return kRange;
    }
    VinGlobalCtx *ctx = isp_fw_vin_ctx();
    if (!ctx || !isp_fw_vin_pipe(pipe)) {
        isNull(nullptr);
        return kNull;
    }
    void *nodes[4] = {nullptr, nullptr, nullptr, nullptr};
    // Every node is prepared before one is sent. A null or refused frame in the middle of the list
    // therefore ends the call with nothing sent.
    for (uint32_t i = 0; i < count; ++i) {
        if (isNull(frames[i]))
            return kNull;
        int32_t r = fillNode(frames[i], &nodes[i]);
        if (r != 0) {
            KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(r), "send raw frame failed");
            return r;
        }
    }
    int32_t r = 0;
    if (kind == 1) {
        for (uint32_t i = 0; i < count; ++i)
            r = ISP_SYS_FRAME_SEND(pipe, 3, nodes[i]);
    } else {
        isp_pipe_pdb_t *rec = nullptr;
        if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec) {
            KZ_ISP_LOG_ERR("pipe[%d] get pipe attr failed:%d \n", pipe, kNull);
            return kNull;
        }
        // All exposures travel as one task whose width and height are taken from the first frame,
        // so the frames of one call are expected to share a size.
        HdrNrTaskNode node{};
        node.nPipe = pipe;
        node.nFrameNum = count;
        node.nWidth = frames[0]->u32Width;
        node.nHeight = frames[0]->u32Height;
        node.nReserved[0] = rec->nReserved;
        for (uint32_t i = 0; i < count; ++i)
            node.pFrame[i] = nodes[i];
        r = npu_hdrnr_add_task(ctx->pHdrNrCtx, &node, 0);
    }
    if (r != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(r), "send raw frame failed");
        return outerCode(r);
    }
    return 0;
}

int32_t KZ_VIN_SendFrame(uint8_t pipe, uint32_t src, const KZ_VIDEO_FRAME_T *frame, int32_t) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1) || outOfRange(src, 3))
        return kRange;
    void *node = nullptr;
    int32_t r = fillNode(frame, &node);
    if (r != 0)
        return r;
    // Codes from fillNode() are returned as they are; only the driver's own result goes through
    // drvCode().
    if ((r = ISP_SYS_SEND_FRAME(pipe, src, node)) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] sif user send frame fail \n", pipe);
        return drvCode(r);
    }
    return 0;
}

int32_t KZ_VIN_SendYuvFrame(uint8_t pipe, const KZ_VIDEO_FRAME_T *frame, int32_t) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, KZ_VIN_MAX_PIPE - 1))
        return kRange;
    void *node = nullptr;
    int32_t r = fillNode(frame, &node);
    // The send runs only if the node was filled. Source 8 is the number that channel 0 uses in
    // KZ_VIN_GetYuvFrame.
    if (r == 0 && (r = ISP_SYS_FRAME_SEND(pipe, 8, node)) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d]  send yuv frame fail \n", pipe);
        r = drvCode(r);
    }
    if (r != 0) {
        KZ_ISP_LOG_ERR("Send yuv frame failed.\n");
        return outerCode(r);
    }
    KZ_ISP_LOG_INFO("pipe %d, w/h:%d/%d, stride: %d, u32BlkId:0x%x, u64PhyAddr[0] %llx, u32FrameSize %d, time:%lldus\n",
                    pipe, frame->u32Width, frame->u32Height, frame->u32PicStride[0],
                    static_cast<unsigned>(frame->u32BlkId[0]), static_cast<unsigned long long>(frame->u64PhyAddr[0]),
                    frame->u32FrameSize, static_cast<long long>(frame->u64PTS));
    return 0;
}

// ---- transmit --------------------------------------------------------------------

static int32_t txIrq(uint32_t tx, bool on) {
    if (tx > 1) {
        if (on)
            KZ_ISP_LOG_ERR(" unsued mipiDev dev:%d\n", tx);
        else
            KZ_ISP_LOG_ERR(" deinit unsued mipiDev dev:%d\n", tx);
        return -1;
    }
    // Output 0 uses interrupt source 12 and output 1 uses 13. Removal must name the same source as
    // registration.
    const uint32_t src = tx == 0 ? 12 : 13;
    return on ? HAL_register_ISP_INT_callback(0, src, 2, nullptr, isp_fw_vin_ctx())
              : HAL_unregister_ISP_INT_callback(0, src, 2);
}

int32_t KZ_VIN_TxOpen(uint8_t tx, const KZ_VIN_TX_ATTR_T *attr) {
    VinGlobalCtx *ctx = isp_fw_vin_ctx();
    if (!ctx || isNull(attr))
        return kNull;
    if (outOfRange(tx, 1))
        return kRange;
    // This check also guards the lookup in bits further down, which has exactly five entries.
    if (attr->eFormat > 4)
        return kRange;
    ctx->nTxWord = attr->nTxWord;
    isp_vout_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_vout_attr_inner(tx, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("get vout attr failed.\n");
        return kFailed;
    }
    // The transmitter's FIFO level and update size for this picture; a
    // picture it cannot send (no width) is refused before the driver sees it.
    KZ_CSI2TX_UPT_PARAM_T upt{};
    upt.u32Width = attr->nWidth;
    upt.u32Height = attr->nHeight;
    upt.u32TxType = attr->eFormat;
    if (kz_isp_sif_csi2tx_cal_upt_param(&upt) != 0)
        return kRange;
    // Bits per sample indexed by eFormat: format 2 gives 12.
    static const uint32_t bits[5] = {8, 10, 12, 14, 16};
    // Works on a copy of the stored record, so words not set here keep their values and the stored
    // one does not change until the end.
    isp_vout_pdb_t v = *rec;
    v.nWord0 = attr->nWidth;
    v.nWord1 = attr->nHeight;
    v.nWord4 = bits[attr->eFormat];
    v.nWord5 = attr->nLaneNum;
    v.nWord6 = attr->nDataRate;
    // The driver and the interrupt come first and the database last, so settings the driver
    // refuses are not recorded as current.
    if (ISP_SYS_VOUT_DEV_ATTR_SET(tx, &v) != 0 || txIrq(tx, true) != 0)
        return kFailed;
    if (kz_cam_pdb_set_vout_attr_inner(tx, &v) != 0) {
        KZ_ISP_LOG_ERR("set vout attr failed.\n");
        return kFailed;
    }
    return 0;
}

int32_t KZ_VIN_TxClose(uint8_t tx) {
    if (outOfRange(tx, 1))
        return kRange;
    // The range check above has already excluded the outputs txIrq() rejects. Its result is not
    // passed on, so closing reports success once the number is valid.
    txIrq(tx, false);
    return 0;
}

int32_t KZ_VIN_TxSendData(uint8_t pipe, const KZ_VIDEO_FRAME_T *frame, int32_t) {
    if (isNull(frame))
        return kNull;
    if (outOfRange(pipe, 2))
        return kRange;
    void *node = nullptr;
    int32_t r = fillNode(frame, &node);
    // As in KZ_VIN_SendYuvFrame, a frame refused by fillNode() skips the driver and keeps its own
    // code.
    if (r == 0 && (r = ISP_SYS_SEND_FRAME_TX(pipe, node, 0)) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] sif user send tx frame fail \n", pipe);
        r = drvCode(r);
    }
    if (r != 0) {
        KZ_ISP_LOG_ERR("Send tx frame failed.\n");
        return outerCode(r);
    }
    return 0;
}

} // extern "C"
