// One node on the NPU: the exposure block of its frames, the run through the
// NPU ISP manager and the routing of the outputs (the pipe's reference, the
// back end, the stabilisation input).
//
// References: the run takes its outputs from the device (source 5). A
// buffer the task keeps as the pipe's reference holds that reference until
// a newer one replaces it; a buffer the task hands on is given back to the
// device once handed over, since the device takes a reference of its own
// for each hand-over (the NPU frame pipeline and the ITP task) and the
// stabilisation input is given one that its task drops.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "hdrnr_inner.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_hal.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_pdb.h"

using namespace hdrnr;

namespace {

template <typename T> void put(void *node, size_t off, T v) { memcpy(static_cast<uint8_t *>(node) + off, &v, sizeof v); }
template <typename T> T at(const void *node, size_t off) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(node) + off, sizeof v);
    return v;
}

int32_t blkOf(const void *node) { return at<int32_t>(node, ISP_NODE_BLK_OFF); }

bool inList(uint32_t v, std::initializer_list<uint32_t> l) {
    for (uint32_t x : l)
        if (x == v)
            return true;
    return false;
}

// Model types of the routing groups.
bool groupOne(uint32_t t) { return inList(t, {1, 2, 3, 5, 6, 7, 9, 13, 16, 17, 19, 21, 30, 31, 33, 34, 35, 36}); }
bool groupTwoFailed(uint32_t t) { return inList(t, {4, 8, 11, 12, 14, 15, 20, 22, 23, 28, 29, 32}); }
bool groupTwo(uint32_t t) { return inList(t, {4, 8, 14, 15, 20, 23, 28, 29, 32}); }

void releaseOut(uint32_t pipe, uint32_t idx, KZ_VIDEO_FRAME_T *f) {
    if (!f) {
        KZ_ISP_LOG_WARN("[PIPE:%d] node_frame_out[%d] is null, buf release failed.\n", int(pipe), int(idx));
        return;
    }
    ISP_SYS_BUF_RELEASE(pipe, NPU_HDRNR_SRC_NPU_BUF, f);
}

// The outputs of a model type the routing does not know go back, whether
// its run succeeded or failed.
void unknownOuts(uint32_t pipe, KZ_VIDEO_FRAME_T *o0, KZ_VIDEO_FRAME_T *o1) {
    releaseOut(pipe, 0, o0);
    if (o1)
        releaseOut(pipe, 1, o1);
}

HdrNrTask *taskOf(void **slot) { return slot ? static_cast<HdrNrTask *>(slot[0]) : nullptr; }

// The output becomes the pipe's reference; the old one goes back.
void keepAsRef(HdrNrTask *t, uint32_t pipe, KZ_VIDEO_FRAME_T *f) {
    if (!f) {
        KZ_ISP_LOG_WARN("[PIPE:%d] node_frame_out[%d] is null, buf release failed.\n", int(pipe), 0);
        return;
    }
    if (t->pre_buf[pipe] && t->pre_buf[pipe] != f)
        ISP_SYS_BUF_RELEASE(pipe, NPU_HDRNR_SRC_NPU_BUF, t->pre_buf[pipe]);
    t->pre_buf[pipe] = f;
}

// Marks the frame for the back end, hands it to the NPU frame pipeline and
// queues its ITP task (with the PFR mask of the frame when the pipe has PFR).
int32_t toItp(uint32_t pipe, const HdrNrTaskNode *node, KZ_VIDEO_FRAME_T *f, isp_pipe_pdb_t *attr) {
    if (!f)
        return -1;
    put<uint32_t>(f, ISP_NODE_WIDTH_OFF, node->nWidth);
    put<uint32_t>(f, ISP_NODE_HEIGHT_OFF, node->nHeight);
    put<uint32_t>(f, VIN_NODE_DISPATCH_OFF, 0);
    put<uint8_t>(f, VIN_NODE_DISPATCH_OFF + 4, static_cast<uint8_t>(attr->eBayerPattern & 0xFFu));
    put<uint8_t>(f, VIN_NODE_OWNER_OFF, VIN_NODE_OWNER_ITP);
    int32_t r = ISP_SYS_NPU_FRAME_DISPATCH(pipe, f);
    isp_itp_task_arg task{};
    task.pipe = pipe;
    task.width = node->nWidth;
    task.height = node->nHeight;
    task.data_src = 0;
    task.blk = static_cast<uint32_t>(blkOf(f));
    attr->nReserved1[NPU_PIPE_ATTR_LAST_ITP] = task.blk;
    if (attr->nPfr) {
        NpuPfrMaskRequest req{};
        req.nPipe = static_cast<uint16_t>(pipe);
        req.nSeqNum = at<uint64_t>(f, ISP_NODE_SEQ_OFF);
        if (isp_fw_npu_pfr_get_output_mask(&req) == 0 && req.pMaskNode && req.nMaskBlk >= 0) {
            static_assert(sizeof task.mask_rect == sizeof req.tGeo, "the mask geometry's six words");
            memcpy(task.mask_rect, &req.tGeo, sizeof task.mask_rect);
            task.mask_blk = static_cast<uint32_t>(req.nMaskBlk);
            task.mask_present = 1;
        }
    }
    const int32_t q = ISP_SYS_ADD_ITP_TASK(&task);
    // The device holds the mask for the task it queued; the reference the
    // mask fetch gave this routing goes back.
    if (task.mask_present)
        KZ_POOL_ReleaseBlock(static_cast<KZ_BLK>(task.mask_blk));
    return r != 0 ? r : q;
}

// Output 1 of model types 11 and 12 to the stabilisation task at half size.
void toEis(uint32_t pipe, const HdrNrTaskNode *node, KZ_VIDEO_FRAME_T *f) {
    if (!f)
        return;
    if (KZ_POOL_IncreaseRefCnt(blkOf(f), NPU_HDRNR_MOD_ID) != 0)
        return;
    NpuFrameInput in{};
    in.nPipe = static_cast<uint16_t>(pipe);
    in.nWidth = static_cast<uint16_t>(node->nWidth / 2);
    in.nHeight = static_cast<uint16_t>(node->nHeight / 2);
    const int32_t size = kz_comm_calc_buf_size(in.nWidth, in.nHeight, 16, 0);
    in.nSize = size > 0 ? static_cast<uint32_t>(size) : 0;
    in.nSeqNum = node->pFrame[0] ? at<uint64_t>(node->pFrame[0], ISP_NODE_SEQ_OFF) : 0;
    in.pFrame = f;
    isp_fw_npu_eis_add_input(&in);
}

// A frame handed on: to the back end, then the run's reference goes back.
void handOn(uint32_t pipe, uint32_t idx, const HdrNrTaskNode *node, KZ_VIDEO_FRAME_T *f, isp_pipe_pdb_t *attr) {
    if (!f) {
        KZ_ISP_LOG_WARN("[PIPE:%d] node_frame_out[%d] is null, buf release failed.\n", int(pipe), int(idx));
        return;
    }
    toItp(pipe, node, f, attr);
    ISP_SYS_BUF_RELEASE(pipe, NPU_HDRNR_SRC_NPU_BUF, f);
}

int32_t route(void **slot, uint32_t pipe, HdrNrTaskNode *node, IspNpuHdrnrRunInput *in, int32_t run, bool hsk) {
    HdrNrTask *t = taskOf(slot);
    KZ_VIDEO_FRAME_T *o0 = in->out_buf[0], *o1 = in->out_buf[1];
    const uint32_t type = in->model_type, mode = in->version;
    if (run != 0) {
        if (mode == 2) {
            if (groupOne(type)) {
                releaseOut(pipe, 0, o0);
            } else if (groupTwoFailed(type)) {
                releaseOut(pipe, 0, o0);
                releaseOut(pipe, 1, o1);
            } else {
                KZ_ISP_LOG_ERR("invalid model type\n");
                unknownOuts(pipe, o0, o1);
            }
        } else {
            releaseOut(pipe, 0, o0);
            if (in->v3_meta && in->v3_meta->output_blob_count >= 2)
                releaseOut(pipe, 1, o1);
        }
        return -1;
    }
    if (mode == 3)
        return isp_fw_npu_hdrnr_dispatch_kit_node(slot, pipe, node, in);
    if (mode != 2)
        return 0;
    isp_pipe_pdb_t *attr = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr)
        return static_cast<int32_t>(VIN_ERR_NO_HANDLE);
    if (groupOne(type) || type == 11 || type == 12) {
        KZ_ISP_LOG_DBG("output_0 as prebuf and output_0 as itpbuf post process...\n");
        keepAsRef(t, pipe, o0);
        if (!hsk || type == 11 || type == 12)
            toItp(pipe, node, o0, attr);
        if (type == 11 || type == 12) {
            toEis(pipe, node, o1);
            releaseOut(pipe, 1, o1);
        }
    } else if (groupTwo(type)) {
        KZ_ISP_LOG_DBG("output_0 as prebuf and output_1 as itpbuf post process...\n");
        keepAsRef(t, pipe, o0);
        if (hsk)
            releaseOut(pipe, 1, o1);
        else
            handOn(pipe, 1, node, o1, attr);
    } else if (type == 22) {
        keepAsRef(t, pipe, o1);
        handOn(pipe, 0, node, o0, attr);
    } else {
        KZ_ISP_LOG_ERR("invalid model type\n");
        unknownOuts(pipe, o0, o1);
        return run;
    }
    return 0;
}

} // namespace

extern "C" {

void __isp_fw_wakeup_itp_callback(uint32_t pipe, KZ_VIDEO_FRAME_T *frame) {
    if (!frame || pipe >= NPU_HDRNR_PIPE_MAX)
        return;
    ISP_SYS_NPU_FRAME_DISPATCH(pipe, frame);
    KZ_ISP_LOG_DBG("add itp task to wake up itp_thread and config register for hsk\n");
    isp_itp_task_arg task{};
    task.pipe = pipe;
    task.width = frame->u32Width;
    task.height = frame->u32Height;
    task.data_src = 0;
    task.blk = static_cast<uint32_t>(blkOf(frame));
    task.handshake = 1;
    ISP_SYS_ADD_ITP_TASK(&task);
}

int32_t isp_fw_npu_hdrnr_dispatch_kit_node(void **slot, uint32_t pipe, HdrNrTaskNode *node, void *run_input) {
    auto *in = static_cast<IspNpuHdrnrRunInput *>(run_input);
    HdrNrTask *t = taskOf(slot);
    if (!in || !t || !node || pipe >= NPU_HDRNR_PIPE_MAX)
        return -1;
    if (!in->v3_meta) {
        KZ_ISP_LOG_ERR("Err: V[%d] mode need meta data\n", int(in->version));
        return -1;
    }
    const uint32_t outs = in->v3_meta->output_blob_count;
    KZ_ISP_LOG_DBG("dispatch:outputOunt = %d\n", int(outs));
    isp_pipe_pdb_t *attr = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr)
        return static_cast<int32_t>(VIN_ERR_NO_HANDLE);
    IspNpuManager *mgr = static_cast<IspNpuManager *>(slot[1]);
    const bool hsk = isp_npu_cur_hsk_en_get(mgr, pipe) == 1;
    if (outs <= 1) {
        KZ_ISP_LOG_DBG("v3--output_0 as prebuf and output_0 as itpbuf post process...\n");
        keepAsRef(t, pipe, in->out_buf[0]);
        if (!hsk)
            toItp(pipe, node, in->out_buf[0], attr);
    } else {
        KZ_ISP_LOG_DBG("v3--output_0 as prebuf and output_1 as itpbuf post process...\n");
        keepAsRef(t, pipe, in->out_buf[0]);
        if (hsk)
            releaseOut(pipe, 1, in->out_buf[1]);
        else
            handOn(pipe, 1, node, in->out_buf[1], attr);
    }
    return 0;
}

int32_t isp_fw_npu_hdrnr_main_proc(void **slot, uint32_t pipe, HdrNrTaskNode *node) {
    HdrNrTask *t = taskOf(slot);
    if (!t || !node || pipe >= NPU_HDRNR_PIPE_MAX || !t->fw)
        return -1;
    auto *fw = static_cast<VinGlobalCtx *>(t->fw);
    VinPipeCtx *p = fw->pPipe[pipe];
    auto *mgr = static_cast<IspNpuManager *>(slot[1]);
    if (!p || !mgr || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg || !mgr->model_mgr_cfg->pipe[pipe] ||
        !mgr->npu_mgr_cfg->pipe[pipe])
        return -1;
    const auto *st = static_cast<const IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[pipe]);
    // A pipe fed with YUV has no raw frame for the model: its first
    // exposure goes to the back end as on the direct path (which gives every
    // frame of the node back).
    isp_pipe_pdb_t *attr = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) == 0 && attr && !rawDepth(attr->nPrivFmt)) {
        const int32_t r = isp_fw_ife_itp_direct(pipe, node->pFrame, node->nFrameNum);
        for (void *&f : node->pFrame)
            f = nullptr;
        return r;
    }
    uint32_t bits = st->raw_bits;
    if (bits < 8) {
        KZ_ISP_LOG_ERR("isp npu raw bits error\n");
        bits = 8;
    }
    // The frame step writes the 3A result under the pipe's database lock, on
    // the host's ISP thread: this frame takes a copy under it.
    IspAlgResultArea r;
    kz_isp_pdb_lock(pipe);
    memcpy(&r, &p->tResult, sizeof r);
    kz_isp_pdb_unlock(pipe);
    const AeAlgResult &ae = r.tAe;
    const AwbAlgResult &awb = r.tAwb;
    KZ_ISP_LOG_DBG("frame exp_time:%u-%u-%u-%u, hdr_ratio:%u-%u-%u, totalgain:%u awb_gain:%u-%u-%u-%u, "
                   "white_level:%u, black_level:%u-%u-%u-%u, %u-%u-%u-%u, %u-%u-%u-%u, %u-%u-%u-%u\n",
                   ae.nIntTime[0], ae.nIntTime[1], ae.nIntTime[2], ae.nIntTime[3], ae.nHdrRatio[0], ae.nHdrRatio[1],
                   ae.nHdrRatio[2], ae.nTotalGain[0], awb.nRGain, awb.nGbGain, awb.nGrGain, awb.nBGain,
                   r.white_level, r.black_level[0][0], r.black_level[0][1], r.black_level[0][2],
                   r.black_level[0][3], r.black_level[1][0], r.black_level[1][1], r.black_level[1][2],
                   r.black_level[1][3], r.black_level[2][0], r.black_level[2][1], r.black_level[2][2],
                   r.black_level[2][3], r.black_level[3][0], r.black_level[3][1], r.black_level[3][2],
                   r.black_level[3][3]);
    if (void *f = node->pFrame[0]) {
        put<uint8_t>(f, NPU_NODE_EXP_HCG_OFF, static_cast<uint8_t>(ae.nHcgLcgMode));
        put<float>(f, NPU_NODE_EXP_HCG_RATIO_OFF, static_cast<float>(ae.nHcgRatio) / 1024.0f);
        put<float>(f, NPU_NODE_EXP_AGAIN_OFF, static_cast<float>(ae.nAgain[0]) / 1024.0f);
        put<float>(f, NPU_NODE_EXP_DGAIN_OFF, static_cast<float>(ae.nDgain[0]) / 1024.0f);
        put<float>(f, NPU_NODE_EXP_ISPGAIN_OFF, static_cast<float>(ae.nIspGain) / 1024.0f);
        put<float>(f, NPU_NODE_EXP_TGAIN_OFF, static_cast<float>(ae.nTotalGain[0]) / 1024.0f);
        put<float>(f, NPU_NODE_EXP_LUX_OFF, static_cast<float>(ae.nLux) / 1024.0f);
        const float wb[4] = {static_cast<float>(awb.nRGain) / 256.0f, static_cast<float>(awb.nGrGain) / 256.0f,
                             static_cast<float>(awb.nGbGain) / 256.0f, static_cast<float>(awb.nBGain) / 256.0f};
        memcpy(static_cast<uint8_t *>(f) + NPU_NODE_EXP_WB_OFF, wb, sizeof wb);
        const double wl = static_cast<double>(r.white_level) / pow(2.0, static_cast<double>(bits) - 8.0) * 256.0 + 0.5;
        put<uint32_t>(f, NPU_NODE_EXP_WL_OFF, static_cast<uint32_t>(wl));
    }
    for (uint32_t k = 0; k < 3; ++k) {
        void *f = node->pFrame[k];
        if (!f)
            continue;
        for (uint32_t c = 0; c < 4; ++c)
            put<uint32_t>(f, NPU_NODE_EXP_BL_OFF + 4 * c, r.black_level[c][k] * 4u);
        put<float>(f, NPU_NODE_EXP_TIME_OFF, static_cast<float>(ae.nIntTime[k]));
    }
    uint16_t off[2] = {0, 0};
    kz_isp_pdb_get_offset(pipe, &off[0], &off[1]);
    IspNpuRunInput run{};
    IspNpuHdrnrRunInput &in = run.hdrnr;
    in.node_byte = static_cast<uint8_t>(pipe);
    in.hdr_mode = static_cast<uint8_t>(node->nFrameNum);
    in.caller0[0] = node->nWidth;
    in.caller0[1] = node->nHeight;
    in.caller0[2] = node->nReserved[0];
    in.long_frame = static_cast<KZ_VIDEO_FRAME_T *>(node->pFrame[0]);
    in.short_frame = static_cast<KZ_VIDEO_FRAME_T *>(node->pFrame[1]);
    in.vshort_frame = static_cast<KZ_VIDEO_FRAME_T *>(node->pFrame[2]);
    in.prev_output = static_cast<KZ_VIDEO_FRAME_T *>(t->pre_buf[pipe]);
    in.offset[0] = static_cast<uint16_t>(off[0] * 4u);
    in.offset[1] = static_cast<uint16_t>(off[1] * 4u);
    in.raw_bits = bits;
    in.summary = wnrArea(p);
    in.prev_version = p->nNpuRunMode == 2 || p->nNpuRunMode == 3 ? p->nNpuRunMode : 0;
    const bool hsk = isp_npu_cur_hsk_en_get(mgr, pipe) == 1;
    if (hsk)
        in.hsk_callback = __isp_fw_wakeup_itp_callback;
    const int32_t res = kz_isp_npu_run(mgr, pipe, &run);
    if (!(res != 0 && in.version == 2))
        p->nNpuRunMode = in.version;
    return route(slot, pipe, node, &in, res, hsk);
}

} // extern "C"
