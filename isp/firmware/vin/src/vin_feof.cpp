// The IFE end-of-frame dispatch: the channels of a capture gathered, its
// frames taken from the driver and handed to the NPU tasks, or on a pipe
// without the NPU straight to the back end; and the ITP write-done handler.
#include <string.h>

#include <atomic>

#include "kz_isp_fw_npu.h"
#include "kz_isp_hal.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"

namespace {

// One count shared by all pipes. It goes up once for each interrupt that gets past the handler's
// lookups, including those that complete no capture, and wraps at 32 bits.
std::atomic<uint32_t> g_feofCount{0};

// Four consecutive queue numbers per pipe, kept to eight bits: pipe 2, slot 3 gives 2 * 4 + 3 =
// 11.
uint32_t queueOf(uint32_t pipe, uint32_t slot) { return (pipe * 4u + slot) & 0xFFu; }

// Node fields are reached by byte offset and copied with memcpy, so the offset need not be aligned
// for T. T must be trivially copyable and match the field's width, as nothing here checks it.
template <typename T> T at(const void *node, size_t off) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(node) + off, sizeof v);
    return v;
}
template <typename T> void put(void *node, size_t off, T v) { memcpy(static_cast<uint8_t *>(node) + off, &v, sizeof v); }

// Mask of channel bits that makes a capture complete. Two frames need bits 0 and 1, plus bit 2
// when rsl has bit 0 and bit 3 when rsl has bit 1: rsl 2 gives 0xB. Any other n, three included,
// uses the second table.
uint32_t expected(uint32_t rsl, uint32_t n) {
    static const uint32_t two[4] = {0x3, 0x7, 0xB, 0xF};
    static const uint32_t other[4] = {0x1, 0x5, 0x5, 0x5};
    return n == 2 ? two[rsl & 3] : other[rsl & 3];
}

// Takes slot k's frame; null after a failed take (logged).
int32_t take(uint32_t pipe, uint32_t k, void **node, uint32_t cnt) {
    *node = nullptr;
    int32_t r = ISP_SYS_FRAME_GET(queueOf(pipe, k), 3, node, 0, 0);
    // A success that delivers no node becomes an error here, so callers need to test only the
    // return code before using the frame.
    if (r == 0 && !*node)
        r = static_cast<int32_t>(KZ_ERR_VIN_NULL_PTR);
    if (r != 0) {
        KZ_ISP_LOG_ERR("IFE WDMA OUTPUT: idx:%d, FRAME_GET return fail (%d), feof cnt:%d\n", k, r, cnt);
        *node = nullptr;
    }
    return r;
}

// The node may be null as far as the log line goes. The release result is returned, but a failed
// release is not retried.
int32_t giveBack(uint32_t pipe, uint32_t k, void *node) {
    const int32_t r = ISP_SYS_FRAME_RELEASE(queueOf(pipe, k), 3, node);
    if (r != 0)
        KZ_ISP_LOG_ERR(" pipe [%d] npu release fram buf fail for get frame fail, hdr_frame:%d \n", pipe,
                       node ? at<uint8_t>(node, ISP_NODE_EXPO_OFF) : 0);
    return r;
}

int32_t blkOf(const void *node) { return at<int32_t>(node, ISP_NODE_BLK_OFF); }

} // namespace

extern "C" {

uint32_t isp_fw_feof_count(void) { return g_feofCount.load(); }

// Ownership depends on the result: after an illegal-parameter or no-handle return no frame has
// been touched and they remain the caller's. Past those checks every non-null frame is given back,
// even when adding the task fails.
int32_t isp_fw_ife_itp_direct(uint32_t pipe, void *const *frames, uint32_t count) {
    if (pipe >= KZ_VIN_MAX_PIPE || !frames || count < 1 || count > 3 || !frames[0])
        return static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return static_cast<int32_t>(VIN_ERR_NO_HANDLE);
    void *f0 = frames[0];
    put<uint32_t>(f0, ISP_NODE_WIDTH_OFF, rec->nWidth);
    put<uint32_t>(f0, ISP_NODE_HEIGHT_OFF, rec->nHeight);
    put<uint32_t>(f0, VIN_NODE_FURTHER_OFF, 0);
    put<uint32_t>(f0, VIN_NODE_DISPATCH_OFF, 0);
    // A single byte is written just past the 32-bit dispatch word, so the explicit template
    // argument matters: a wider type would overwrite the bytes that follow.
    put<uint8_t>(f0, VIN_NODE_DISPATCH_OFF + 4, static_cast<uint8_t>(rec->eBayerPattern & 0xFFu));
    put<uint8_t>(f0, VIN_NODE_OWNER_OFF, VIN_NODE_OWNER_ITP);
    kz_cam_idrc_attr_t idrc;
    if (kz_cam_pdb_get_idrc_attr(pipe, &idrc) == 0) {
        memcpy(static_cast<uint8_t *>(f0) + VIN_NODE_IDRC_OFF, &idrc, sizeof idrc);
        put<uint32_t>(f0, VIN_NODE_IDRC_FLAG_OFF, 1);
    } else {
        // The flag must be cleared explicitly, because the settings area keeps whatever the node
        // held before when the lookup fails.
        put<uint32_t>(f0, VIN_NODE_IDRC_FLAG_OFF, 0);
    }
    isp_itp_task_arg task{};
    task.zero = 0;
    task.pipe = pipe;
    task.width = rec->nWidth;
    task.height = rec->nHeight;
    task.data_src = 0;
    // The task carries the block number of frame 0 only; further exposures are not passed on. It
    // has to be read before the loop below gives the frame back.
    task.blk = static_cast<uint32_t>(blkOf(f0));
    const int32_t r = ISP_SYS_ADD_ITP_TASK(&task);
    if (r != 0)
        KZ_ISP_LOG_ERR("pipe %d add itp task failed(%d)\n", pipe, r);
    // The back end holds the block while it works; the driver's frame goes back.
    for (uint32_t k = 0; k < count; ++k)
        if (frames[k])
            giveBack(pipe, k, frames[k]);
    return r;
}

// Runs once per channel event and gathers bits in the pipe's nFeofChn until the capture is
// complete; only the completing call takes frames. The gathering is a read, change and write
// without a lock, so calls for one pipe must not overlap.
int32_t ife_wdma_feof_handler(uint32_t pipe, uint32_t chn, uint32_t status, void *vctx) {
    VinGlobalCtx *ctx = static_cast<VinGlobalCtx *>(vctx);
    if (!ctx || pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("param is invalid.\n");
        return static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
    }
    VinPipeCtx *p = ctx->pPipe[pipe];
    isp_pipe_pdb_t *rec = nullptr;
    // A missing record is not refused yet: run mode then reads as 0, and the combined check
    // further down returns the error.
    const bool haveRec = kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) == 0 && rec;
    const uint32_t runMode = haveRec ? rec->nRunMode : 0;
    // Leaves before the counter and the channel mask are touched, so a skipped event does not show
    // in either. The status check runs only when the three cheaper conditions hold.
    if (ctx->nDdrFlag == 1 && __atomic_load_n(&ctx->nNpuPipeNum, __ATOMIC_RELAXED) == 1 && runMode == 0 && npu_task_status_check(ctx->pHdrNrCtx) == 0) {
        KZ_ISP_LOG_WARN("npu is not ready pipe %d\n", pipe);
        return 0;
    }
    const uint64_t start = kz_isp_get_monotonic_us();
    uint32_t devId = 0;
    int32_t r = static_cast<int32_t>(kz_cam_pdb_get_devid_by_pipeid(pipe, &devId));
    if (r != 0) {
        KZ_ISP_LOG_ERR("kz_cam_pdb_get_devid_by_pipeid failed, pipe %d\n", pipe);
        return r;
    }
    isp_dev_pdb_t *dev = nullptr;
    if (kz_cam_pdb_get_dev_attr_inner(devId, &dev) != 0 || !dev || !haveRec || !p) {
        KZ_ISP_LOG_ERR("Get dev attr failed.\n");
        return static_cast<int32_t>(VIN_ERR_NO_HANDLE);
    }
    const uint32_t cnt = ++g_feofCount;
    // Anything outside 1 to 3 counts as one frame. This bounds n for the frames and taken arrays
    // and for the count check in isp_fw_ife_itp_direct.
    const uint32_t n = dev->eSnsMode >= 1 && dev->eSnsMode <= 3 ? dev->eSnsMode : 1;
    // Pipes matching either condition skip the gathering and the dispatch altogether and only
    // reach the closing log.
    if (!((runMode == 0 && p->nFrameSrc[1] == 1) || dev->eDevWorkMode == 1)) {
        const uint32_t rsl = rec->nRslMode & 3u;
        const uint32_t e = expected(rsl, n);
        // Channel 1 opens a capture. If bits are still set, the earlier capture never completed:
        // with 0x3 gathered of 0x7, a new channel 1 drops both bits and leaves 0x1.
        if (chn == 1 && p->nFeofChn != 0) {
            p->nFeofChn = 1;
            return 0;
        }
        // chn is a bit, not an index. With two frames and rsl 1, events 1, 2 and 4 build 0x1, 0x3
        // and 0x7, and the last one matches.
        p->nFeofChn = static_cast<uint8_t>(p->nFeofChn | chn);
        if (p->nFeofChn != e) {
            KZ_ISP_LOG_DBG("IFE WDMA FOF: pipe:%d,chn_fin:0x%x, chn:0x%x,feof cnt:%d int start:%llu\n", pipe,
                           p->nFeofChn, chn, cnt, static_cast<unsigned long long>(start));
            return 0;
        }
        // Cleared before any frame is taken, so a failed take below still lets the next capture
        // start from an empty mask.
        p->nFeofChn = 0;
        // A pipe started without the NPU stages has its captures handed to
        // the ITP as a pipe of a run mode without the NPU.
        const bool npu = runMode == 0 && !p->nNpuBypass;
        const bool pfr = rec->nPfr != 0, eis = rec->nEis != 0;
        void *frames[3] = {nullptr, nullptr, nullptr};
        void *taken[4] = {nullptr, nullptr, nullptr, nullptr};
        // A failed take gives back what this capture took and ends the call.
        auto fail = [&](int32_t code) {
            // The take's own code is returned only if nothing was held. Otherwise the result is
            // that of the last release, so a call can return 0 after a failed take.
            int32_t last = code;
            bool any = false;
            for (uint32_t k = 0; k < 4; ++k)
                if (taken[k]) {
                    any = true;
                    last = giveBack(pipe, k, taken[k]);
                }
            return any ? last : code;
        };
        for (uint32_t k = 0; k < n; ++k) {
            const uint64_t t0 = kz_isp_get_monotonic_us();
            if ((r = take(pipe, k, &taken[k], cnt)) != 0)
                return fail(r);
            frames[k] = taken[k];
            const uint64_t t1 = kz_isp_get_monotonic_us();
            KZ_ISP_LOG_INFO("IFE WDMA OUTPUT:pipe:%d, pframeBuf[%d]:0x%x, phy_addr:0x%llx, chn:%d, hdr_frame:%d, "
                            "feof cnt:%d, int start:%llu, frame get start:%llu,frame get end:%llu dura:%llu, get "
                            "dur:%llu\n",
                            pipe, k, static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[k])),
                            static_cast<unsigned long long>(at<uint64_t>(frames[k], ISP_NODE_PHYS_OFF)), chn,
                            at<uint8_t>(frames[k], ISP_NODE_EXPO_OFF), cnt, static_cast<unsigned long long>(start),
                            static_cast<unsigned long long>(t0), static_cast<unsigned long long>(t1),
                            static_cast<unsigned long long>(t1 - start), static_cast<unsigned long long>(t1 - t0));
        }
        void *pfrFrame = nullptr, *eisFrame = nullptr;
        bool pfrFromCopy = false;
        const NpuPfrCtx *pctx = static_cast<const NpuPfrCtx *>(ctx->pPfrCtx);
        // Without a PFR context the source is 0, which feeds PFR from an exposure frame; 1 feeds
        // it from the half-size copy.
        const uint32_t inputSrc = pctx ? pctx->nInputSrc[pipe] : 0;
        // A copy gets a reference only for a task that will receive it.
        const bool copyPfr = npu && pfr && inputSrc == 1, copyEis = npu && eis;
        // Copies sit in slots 2 and 3, chosen by rsl bits 0 and 1. One frame looks at slot 2 only,
        // two frames at both.
        for (uint32_t k = 2; k <= n + 1 && k < 4; ++k) {
            if (!(rsl == 3 || (rsl == 1 && k == 2) || (rsl == 2 && k == 3)))
                continue;
            if (n == 3)
                break; // the copy's slot is an exposure's: not covered
            void *copy = nullptr;
            if ((r = take(pipe, k, &copy, cnt)) != 0)
                return fail(r);
            const int32_t blk = blkOf(copy);
            if (n == 1) {
                // With one frame the same copy can serve both PFR and EIS, so each takes its own
                // reference. If a reference fails, that pointer stays null and the task gets no
                // input for this capture.
                if (copyPfr && KZ_POOL_IncreaseRefCnt(blk, KZ_ID_VIN) == 0) {
                    pfrFrame = copy;
                    pfrFromCopy = true;
                }
                if (copyEis && KZ_POOL_IncreaseRefCnt(blk, KZ_ID_VIN) == 0)
                    eisFrame = copy;
                // With two frames the copy's exposure byte decides instead: 1 goes to PFR, any
                // other value to EIS.
                KZ_ISP_LOG_INFO("sdr frame for pfr or eis, pfr_enable: %d, eis_enable: %d\n", pfr, eis);
            } else if (at<uint8_t>(copy, ISP_NODE_EXPO_OFF) == 1) {
                if (copyPfr && KZ_POOL_IncreaseRefCnt(blk, KZ_ID_VIN) == 0) {
                    pfrFrame = copy;
                    pfrFromCopy = true;
                }
                KZ_ISP_LOG_INFO("hdr short frame for pfr, pfr_enable: %d\n", pfr);
            } else {
                if (copyEis && KZ_POOL_IncreaseRefCnt(blk, KZ_ID_VIN) == 0)
                    eisFrame = copy;
                KZ_ISP_LOG_INFO("hdr long frame for eis, eis_enable: %d\n", eis);
            }
            // The driver's frame goes back whether or not a task wanted it. References must be
            // taken before this point, since the copy is still used further down.
            giveBack(pipe, k, copy);
        }
        if (!npu) {
            // The callee gives the frames back itself, and its result does not change what this
            // handler returns.
            isp_fw_ife_itp_direct(pipe, frames, n);
        } else {
            if (pfr) {
                NpuFrameInput in{};
                in.nPipe = static_cast<uint16_t>(pipe);
                if (inputSrc == 0 && n <= 2) {
                    void *f = frames[n == 1 ? 0 : 1];
                    // This frame also goes to the HDR/NR task below, so PFR needs a reference of
                    // its own, taken before the frames are handed on.
                    if (KZ_POOL_IncreaseRefCnt(blkOf(f), KZ_ID_VIN) == 0) {
                        in.nWidth = static_cast<uint16_t>(dev->nWidth);
                        in.nHeight = static_cast<uint16_t>(dev->nHeight);
                        in.pFrame = f;
                    }
                } else if (inputSrc == 1 && pfrFromCopy) {
                    // The copy is described at half the device size each way: 1920 by 1080 becomes
                    // 960 by 540.
                    in.nWidth = static_cast<uint16_t>(dev->nWidth >> 1);
                    in.nHeight = static_cast<uint16_t>(dev->nHeight >> 1);
                    in.pFrame = pfrFrame;
                }
                if (in.pFrame) {
                    in.nSize = static_cast<uint32_t>(kz_comm_calc_buf_size(in.nWidth, in.nHeight, 10, 0));
                    in.nSeqNum = at<uint64_t>(in.pFrame, ISP_NODE_SEQ_OFF);
                    isp_fw_npu_pfr_add_input(&in);
                }
            }
            HdrNrTaskNode node{};
            node.nPipe = pipe;
            node.nFrameNum = n;
            node.nWidth = dev->nWidth;
            node.nHeight = dev->nHeight;
            for (uint32_t k = 0; k < n; ++k)
                node.pFrame[k] = frames[k];
            // On this path the handler does not give the exposure frames back itself; they leave
            // with the task node.
            npu_hdrnr_add_task(ctx->pHdrNrCtx, &node, 0);
            if (eisFrame) {
                NpuFrameInput in{};
                in.nPipe = static_cast<uint16_t>(pipe);
                in.nWidth = static_cast<uint16_t>(dev->nWidth >> 1);
                in.nHeight = static_cast<uint16_t>(dev->nHeight >> 1);
                in.nSize = static_cast<uint32_t>(kz_comm_calc_buf_size(in.nWidth, in.nHeight, 10, 0));
                in.nSeqNum = at<uint64_t>(eisFrame, ISP_NODE_SEQ_OFF);
                in.pFrame = eisFrame;
                isp_fw_npu_eis_add_input(&in);
            }
        }
    }
    const uint64_t end = kz_isp_get_monotonic_us();
    KZ_ISP_LOG_DBG("IFE WDMA OUTPUT: int start:%llu, end start:%llu, dura:%llu\n", static_cast<unsigned long long>(start),
                   static_cast<unsigned long long>(end), static_cast<unsigned long long>(end - start));
    (void)status;
    return 0;
}

// Only logs the event; no frame, counter or pipe state changes here.
int32_t itp_yuv_wdma_done_handler(uint32_t pipe, uint32_t, uint32_t status, void *) {
    KZ_ISP_LOG_INFO(" start, pipe:0x%x, stat:0x%x\n", pipe, status);
    return 0;
}

} // extern "C"
