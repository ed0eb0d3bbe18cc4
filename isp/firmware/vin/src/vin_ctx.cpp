// The firmware context of video input and the life of its pipes: init and
// deinit, create, start, stop, streaming, the capture devices and sensor
// clocks, the pipe's virtual registers and interrupts, the module control
// key, the shared pools, and suspend and resume.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "kz_instract_pdb.h"
#include "kz_isp_fw_dev.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_hal.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_pdb.h"
#include "kz_isp_sif.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"

namespace {

// Null means video input is not initialised, and the pipe calls then return kNull. KZ_VIN_Init
// publishes the context early, marked busy, and KZ_VIN_Deinit clears the pointer before it frees
// the memory, so load it once per call and test it.
std::atomic<VinGlobalCtx *> g_ctx{nullptr};
// Moves from ISP_AWAKE through ISP_ENTERING_SLEEP and ISP_ASLEEP to ISP_WAKING and back. The
// suspend and resume code at the end of the file writes it, and isp_fw_sleep_state reads it.
std::atomic<uint32_t> g_sleep{ISP_AWAKE};
// Interrupt registers saved by isp_fw_pipe_entersleep and written back by isp_fw_pipe_exitsleep.
// They hold one snapshot for the whole block, not one per pipe.
uint32_t g_ifeInt[9], g_itpInt[10];

// The error codes are cast once here because the calls below return int32_t. The values are
// negative as signed numbers or pass through isp_fw_conv_code, which changes positive codes alone.
constexpr int32_t kRange = static_cast<int32_t>(KZ_ERR_VIN_ILLEGAL_PARAM);
constexpr int32_t kNull = static_cast<int32_t>(KZ_ERR_VIN_NULL_PTR);
constexpr int32_t kNoMem = static_cast<int32_t>(KZ_ERR_VIN_NOMEM);
constexpr int32_t kFailed = static_cast<int32_t>(KZ_ERR_VIN_FAILED);
constexpr int32_t kState = static_cast<int32_t>(KZ_ERR_VIN_STATE);
constexpr int32_t kBusy = static_cast<int32_t>(KZ_ERR_VIN_BUSY);

void logRange(uint32_t v, uint32_t lo, uint32_t hi) {
    KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(v),
                   static_cast<int>(lo), static_cast<int>(hi));
}
void logNull() { KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n"); }
void logRet(int32_t code, const char *what) { KZ_ISP_LOG_ERR("return:[%x]:%s\n", static_cast<unsigned>(code), what); }

// Busy and state are written together, so a call that sets busy has to name the state to keep
// meanwhile, and each of its exits has to clear busy again. An exit that forgets this leaves later
// calls on the pipe with kBusy.
void setState(IspFsm *fsm, uint32_t busy, uint32_t state) { _isp_fsm_state_set(fsm, busy, state); }

// The checks every pipe call makes: context, range, state machine, busy,
// state. On success the pipe is set busy in `busyState` (unless it is ~0).
int32_t enterPipe(uint32_t pipe, uint32_t needMask, uint32_t busyState, VinPipeCtx **out, IspFsmState *st = nullptr) {
    if (pipe >= KZ_VIN_MAX_PIPE) {
        logRange(pipe, 0, KZ_VIN_MAX_PIPE - 1);
        return kRange;
    }
    VinGlobalCtx *ctx = g_ctx.load();
    VinPipeCtx *p = ctx ? ctx->pPipe[pipe] : nullptr;
    // One test covers both an absent global context and a pipe that was never created, so the
    // caller gets kNull for either.
    if (!p || !p->pFsm) {
        logNull();
        return kNull;
    }
    IspFsmState s{};
    if (_isp_fsm_state_get(p->pFsm, &s) != 0) {
        KZ_ISP_LOG_ERR("fsm get state failed\n");
        return kFailed;
    }
    // Busy is tested before the state, so a call made during another one reports kBusy even when
    // the state would not fit either.
    if (s.busy == 1) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return kBusy;
    }
    // needMask has one bit for each allowed state. KZ_VIN_StreamOff passes bits 5 and 6, which is
    // 0x60; a pipe in state 4 tests bit 0x10, finds it clear and gets kState.
    if (!(needMask & (1u << s.state))) {
        KZ_ISP_LOG_ERR("isp pipe %d state error:%d.\n", pipe, s.state);
        return kState;
    }
    if (busyState != ~0u)
        setState(p->pFsm, 1, busyState);
    if (st)
        *st = s;
    *out = p;
    return 0;
}

// ---- pools ------------------------------------------------------------------

struct PoolFind {
    uint32_t size;
};
// Match callback for kz_dlist_find_first: 1 stops the search, 0 goes on. List values are
// IspPoolNode pointers carried as uintptr_t, and a null value counts as no match.
uint32_t poolBySize(uintptr_t value, void *, void *arg, kz_dlist_node_t *) {
    const IspPoolNode *n = reinterpret_cast<const IspPoolNode *>(value);
    return n && n->nBlkSize == static_cast<PoolFind *>(arg)->size ? 1u : 0u;
}

// The id of the shared pool of that block size, created on first use.
int32_t sharedPool(VinGlobalCtx *ctx, uint32_t blkSize, uint32_t blkCnt, uint32_t *id) {
    PoolFind f{blkSize};
    // The block size is the whole key, so pipes with equal sizes share a pool. The block count
    // applies at creation alone: a later caller that asks for 9 blocks gets the existing pool even
    // if it was made with 5.
    uintptr_t found = kz_dlist_find_first(ctx->pPoolList, poolBySize, &f);
    if (found) {
        *id = reinterpret_cast<const IspPoolNode *>(found)->nPoolId;
        return 0;
    }
    KZ_POOL_CONFIG_T cfg{};
    cfg.u64MetaSize = 4096;
    cfg.u64BlkSize = blkSize;
    cfg.u32BlkCnt = blkCnt;
    // The config was zeroed and the copy stops one byte short of the field, so the name stays
    // terminated whatever its length.
    strncpy(cfg.szPartitionName, "anonymous", sizeof cfg.szPartitionName - 1);
    KZ_POOL pool = KZ_POOL_CreatePool(&cfg);
    if (pool == KZ_INVALID_POOLID) {
        KZ_ISP_LOG_ERR("KZ_POOL_CreatePool error!!!\n");
        return kFailed;
    }
    IspPoolNode *node = static_cast<IspPoolNode *>(calloc(1, sizeof(IspPoolNode)));
    if (!node) {
        KZ_ISP_LOG_ERR("pool node malloc failed\n");
        // The pool already exists here but nothing records its id yet, so it has to be given back
        // now or poolDestroy would not find it.
        KZ_POOL_MarkDestroyPool(pool);
        return kFailed;
    }
    // The pool belongs to no single pipe, so the number stays 0; in this file it appears in
    // poolDestroy's log message alone.
    node->nPipe = 0;
    node->nPoolId = static_cast<uint32_t>(pool);
    node->nBlkSize = blkSize;
    // From a successful append on, the list owns the node and poolDestroy frees it. When the
    // append fails, both the node and the pool are still this function's to release.
    int32_t r = kz_dlist_append(ctx->pPoolList, reinterpret_cast<uintptr_t>(node), nullptr);
    if (r != 0) {
        KZ_ISP_LOG_ERR("ISP Insert pool node failed, retval=0x%x.\n", static_cast<unsigned>(r));
        free(node);
        KZ_POOL_MarkDestroyPool(pool);
        return kFailed;
    }
    *id = node->nPoolId;
    return 0;
}

void poolDestroy(VinGlobalCtx *ctx) {
    if (!ctx->pPoolList)
        return;
    // The loop asks for the head until there is none and frees what it gets, so it relies on the
    // argument 1 taking the node off the list. Without that, the next round would meet a freed
    // node.
    while (kz_dlist_node_t *n = kz_dlist_get_head(ctx->pPoolList, 1)) {
        IspPoolNode *p = reinterpret_cast<IspPoolNode *>(n->value);
        // A pool that can't be marked is logged and its record is freed all the same, so one
        // failure does not keep the rest of the list alive.
        if (p && KZ_POOL_MarkDestroyPool(static_cast<KZ_POOL>(p->nPoolId)) != 0)
            KZ_ISP_LOG_ERR("KZ_POOL_MarkDestroyPool failed, PIPE:%d, pool id:%d, blk size:0x%x.\n", p->nPipe,
                           p->nPoolId, p->nBlkSize);
        free(p);
        kz_dlist_free_node(n);
    }
    kz_dlist_destroy(ctx->pPoolList);
    ctx->pPoolList = nullptr;
}

// Bits per pixel for the buffer size calculation. A format from 8 to 16 is taken as the bit count
// itself, and anything else falls back to 16: 12 gives 12, while 20 gives 16.
int32_t pipeBits(const isp_pipe_pdb_t *rec) {
    const int32_t b = static_cast<int32_t>(rec->nPrivFmt);
    return b >= 8 && b <= 16 ? b : 16;
}

// ---- NPU contexts of a started pipe ------------------------------------------

void waitTask(bool (*busy)(VinGlobalCtx *), VinGlobalCtx *ctx, const char *text) {
    // Polls up to 10 times with a 5 ms sleep after each busy answer, so about 50 ms at most. It
    // returns at once when idle and gives no result on a timeout: the caller goes on in both
    // cases.
    for (int i = 0; i < 10 && busy(ctx); ++i) {
        KZ_ISP_LOG_INFO("%s\n", text);
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}
// Only the answer 1 counts as finished; any other value, an error code included, keeps waitTask
// polling until its limit.
bool hdrnrBusy(VinGlobalCtx *ctx) { return npu_task_status_check(ctx->pHdrNrCtx) != 1; }
bool eisBusy(VinGlobalCtx *ctx) { return isp_fw_npu_eis_busy(ctx->pEisCtx) != 0; }

// Takes the NPU contexts of a start back; `pfrMask` releases the mask buffers.
void npuUndo(VinGlobalCtx *ctx, uint32_t pipe, VinPipeCtx *p, bool wait) {
    // npuStart sets the flag after its last step, and its own failure exits have already cleaned
    // up. The test therefore keeps a half-made or already released start from being undone, and
    // from lowering the pipe count, twice.
    if (!p->nNpuStarted)
        return;
    int32_t r;
    // KZ_VIN_Stop passes true because a run may still be using these contexts. The failure exits
    // of KZ_VIN_Start pass false and go straight to the release.
    if (wait)
        waitTask(hdrnrBusy, ctx, "isp npu was not finish before destory!");
    // Each step is logged on failure and the next one still runs, since stopping halfway would
    // keep the remaining buffers and the pipe count.
    if ((r = isp_fw_npu_hdrnr_destory(&ctx->pHdrNrCtx, pipe)) != 0)
        logRet(r, "FW NPU Destory failed");
    if ((r = isp_fw_npu_hdrnr_release_prepare_buf(&ctx->pHdrNrCtx, pipe)) != 0)
        logRet(r, "FW NPU PRE BUFFER Release failed");
    if (wait)
        waitTask(eisBusy, ctx, "isp npu eis was not finish before destory!");
    if ((r = isp_fw_npu_eis_destory(&ctx->pEisCtx, pipe)) != 0)
        logRet(r, "FW NPU EIS Destory failed");
    // Starts at 0, so a failed read skips the mask release. The buffers are released when the
    // database has the feature on and npuStart also chose to use masks.
    uint8_t pfr = 0;
    kz_cam_pdb_get_pipe_attr_pfr(pipe, &pfr);
    if (pfr && p->nPfrMask && (r = isp_fw_pfr_mask_release_prepare_buf(&ctx->pPfrCtx, pipe)) != 0)
        logRet(r, "FW NPU PFR PRE BUFFER Release failed");
    if ((r = isp_fw_npu_pfr_destory(&ctx->pPfrCtx, pipe)) != 0)
        logRet(r, "FW NPU PFR Destory failed");
    // Pipes start and stop on their callers' threads, which share the
    // count of running NPU pipes: it changes in one atomic step.
    uint8_t n = __atomic_load_n(&ctx->nNpuPipeNum, __ATOMIC_RELAXED);
    // A failed exchange loads the current count into n and the condition is tested again, so the
    // count can't wrap below zero. With two threads and a count of 1, one stores 0 and the other
    // reads 0 and leaves.
    while (n > 0 && !__atomic_compare_exchange_n(&ctx->nNpuPipeNum, &n, static_cast<uint8_t>(n - 1), false,
                                                 __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    p->nNpuStarted = 0;
}

// Whether a pipe starts and stops without the NPU stages. Their models take
// the Bayer raw captures of the IFE's frame-end handler: a pipe whose bypass
// word skips the IFE (no handler) or the NPU, one of a device in work mode 1
// (the handler hands its non-image data on as it is) and one of YUV data
// (the video decoders' private formats 20 and 21) never gives them one.
bool npuBypassed(const KZ_VIN_PIPE_ATTR_T &attr, const isp_dev_pdb_t *dev) {
    return (attr.tBypass & (KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_NPU)) || dev->eDevWorkMode == 1 || dev->nRawBits == 20 ||
           dev->nRawBits == 21;
}

// Steps 2a to 2f of a start.
int32_t npuStart(VinGlobalCtx *ctx, uint32_t pipe, VinPipeCtx *p, const KZ_VIN_PIPE_ATTR_T *attr,
                 const isp_dev_pdb_t *dev) {
    // One record describes the pipe to the three NPU creates that follow, so they agree on size,
    // raw type and sensor mode.
    NpuPipeRecord rec{};
    rec.nWidth = dev->nWidth;
    // Rounds the height up to a multiple of 16: 1080 + 15 is 1095, and clearing the low four bits
    // gives 1088. A height of 2160 is already a multiple and stays as it is.
    rec.nHeight = (dev->nHeight + 15u) & ~15u;
    rec.nRawType = dev->nRawBits;
    rec.nHdrMode = dev->eSnsMode;
    rec.nBayer = dev->eBayerPattern;
    rec.nWord7 = attr->nReserved;
    rec.pVinCtx = ctx;
    if (isp_fw_npu_hdrnr_create(&ctx->pHdrNrCtx, pipe, &rec) != 0) {
        KZ_ISP_LOG_ERR("pipe:%d, isp_fw_npu_hdrnr_create failed.\n", pipe);
        return kFailed;
    }
    // The frame buffer compression mode comes from the NPU model table. Values outside 1 to 3,
    // negative ones included, are stored as 0, so the database holds just the four modes 0 to 3.
    int32_t fbc = isp_npu_cur_fbcdc_en_get(ctx->pNpuModelTable, pipe);
    fbc = fbc >= 1 && fbc <= 3 ? fbc : 0;
    kz_cam_pdb_set_pipe_attr_fbcdc(pipe, static_cast<uint8_t>(fbc));
    KZ_ISP_LOG_INFO("open ife_wdma and itp_rdma fbcdc function, mode = %d\n", fbc);
    // Anything but exactly 1 is taken as off, so an error code from the table can't switch the
    // feature on.
    const int32_t hsk = isp_npu_cur_hsk_en_get(ctx->pNpuModelTable, pipe) == 1 ? 1 : 0;
    kz_cam_pdb_set_pipe_attr_hsk(pipe, static_cast<uint8_t>(hsk));
    KZ_ISP_LOG_INFO("open itp_rdma hskocm function, mode = %d\n", hsk);
    // The three settings are cleared before the creates that justify them. If one of those creates
    // fails, the database does not keep the value of an earlier start for a stage that is not
    // there.
    kz_cam_pdb_set_pipe_attr_eis(pipe, 0);
    kz_cam_pdb_set_pipe_attr_pfr(pipe, 0);
    kz_cam_pdb_set_pipe_attr_rsl(pipe, 0);
    kz_cam_pdb_set_pipe_attr_merge(pipe, isp_npu_cur_merge_en_get(ctx->pNpuModelTable, pipe) == 1 ? 1 : 0);
    if (isp_fw_npu_eis_create(&ctx->pEisCtx, pipe, &rec) != 0) {
        KZ_ISP_LOG_ERR("pipe:%d, isp_fw_npu_eis_create failed.\n", pipe);
        // Failure exits in this function release what was created so far, newest first. They have
        // to do it themselves because nNpuStarted is still 0 and npuUndo would return at once.
        isp_fw_npu_hdrnr_destory(&ctx->pHdrNrCtx, pipe);
        return kFailed;
    }
    kz_cam_pdb_set_pipe_attr_eis(pipe, p->nEisEnable ? 1 : 0);
    if (isp_fw_npu_pfr_create(&ctx->pPfrCtx, pipe, &rec) != 0) {
        KZ_ISP_LOG_ERR("pipe:%d, isp_fw_npu_pfr_create failed.\n", pipe);
        isp_fw_npu_eis_destory(&ctx->pEisCtx, pipe);
        isp_fw_npu_hdrnr_destory(&ctx->pHdrNrCtx, pipe);
        return kFailed;
    }
    // Read after isp_fw_npu_pfr_create, which receives the address of this pointer. With no
    // context the mode counts as 0.
    const uint32_t m = ctx->pPfrCtx ? static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->nMode[pipe] : 0;
    // With both PFR and EIS on, rsl is 3 in PFR mode 1 and otherwise 1. With PFR alone it is 2 or
    // 0, with EIS alone 1, and with neither 0. The mask buffers follow PFR, whatever its mode.
    uint8_t rsl = 0, mask = 0;
    if (p->nPfrEnable && p->nEisEnable) {
        mask = 1;
        rsl = m == 1 ? 3 : 1;
    } else if (p->nPfrEnable) {
        mask = 1;
        rsl = m == 1 ? 2 : 0;
    } else if (p->nEisEnable) {
        rsl = 1;
    }
    kz_cam_pdb_set_pipe_attr_pfr(pipe, p->nPfrEnable ? 1 : 0);
    // Sensor mode 1 raises a scaler mode that is on to 3 and leaves 0 alone: EIS by itself gives 1
    // above and 3 here, while PFR alone outside mode 1 stays at 0.
    if (rsl && attr->eSnsMode == 1)
        rsl = 3;
    kz_cam_pdb_set_pipe_attr_rsl(pipe, rsl);
    // These two fields steer the rest of the start: isp_fw_sys_vreg_pipe_create picks interrupt
    // bits by nRawSclMode, and KZ_VIN_Start creates the scaler and mask pools by them.
    p->nRawSclMode = rsl;
    p->nPfrMask = mask;
    if (isp_fw_npu_hdrnr_prepare_buf(&ctx->pHdrNrCtx, pipe) != 0) {
        KZ_ISP_LOG_ERR("isp_fw_npu_hdrnr_prepare_buf get buf failed.\n");
        isp_fw_npu_pfr_destory(&ctx->pPfrCtx, pipe);
        isp_fw_npu_eis_destory(&ctx->pEisCtx, pipe);
        isp_fw_npu_hdrnr_destory(&ctx->pHdrNrCtx, pipe);
        return kFailed;
    }
    // Counted after the last step that can fail, so the failure exits above have no count to take
    // back.
    __atomic_add_fetch(&ctx->nNpuPipeNum, 1, __ATOMIC_RELAXED);
    p->nNpuStarted = 1;
    return 0;
}

// Makes the driver handle and then the three buffer dispatchers in the order of the data path: IFE
// to NPU, NPU to ITP, and ITP output. On failure nothing is left and hDrv is null.
int32_t pipeCreate(uint32_t pipe, VinPipeCtx *p) {
    if (kz_isp_driver_create(&p->hDrv) != 0) {
        p->hDrv = nullptr;
        return kFailed;
    }
    // Each failing branch destroys the dispatchers made before it and then falls out of the chain
    // to the driver's destruction below. Full success is the one path that returns from inside, so
    // a new stage needs its own branch and one more line in the later ones.
    if (ISP_SYS_IFE2NPU_DISPATCHER_CREATE(pipe) != 0) {
        KZ_ISP_LOG_ERR("isp ife2npu buffer pool create failed...\n");
    } else if (ISP_SYS_NPU2ITP_DISPATCHER_CREATE(pipe) != 0) {
        KZ_ISP_LOG_ERR("isp npu2itp buffer pool create failed...\n");
        ISP_SYS_IFE2NPU_DISPATCHER_DESTORY(pipe);
    } else if (ISP_SYS_ITP_DISPATCHER_CREATE(pipe) != 0) {
        KZ_ISP_LOG_ERR("isp itp2ivps buffer pool create failed...\n");
        ISP_SYS_NPU2ITP_DISPATCHER_DESTORY(pipe);
        ISP_SYS_IFE2NPU_DISPATCHER_DESTORY(pipe);
    } else {
        return 0;
    }
    kz_isp_driver_destroy(p->hDrv);
    p->hDrv = nullptr;
    return kFailed;
}

// Undoes pipeCreate in reverse order. A failing step makes the result -1 but does not stop the
// others.
int32_t pipeDestroy(uint32_t pipe, VinPipeCtx *p) {
    int32_t ret = 0;
    if (ISP_SYS_ITP_DISPATCHER_DESTORY(pipe) != 0)
        ret = -1;
    if (ISP_SYS_NPU2ITP_DISPATCHER_DESTORY(pipe) != 0)
        ret = -1;
    if (ISP_SYS_IFE2NPU_DISPATCHER_DESTORY(pipe) != 0)
        ret = -1;
    if (p->hDrv && kz_isp_driver_destroy(p->hDrv) != 0)
        ret = -1;
    // Cleared even after a failed destroy, so the old handle can't be used or destroyed again.
    p->hDrv = nullptr;
    return ret;
}

// The input carries the driver handle and pointers into the pipe context itself. Build it between
// pipeCreate and pipeDestroy, because hDrv is null outside that span, and keep the pipe context
// alive while the modules use it.
IspFwModInput modInput(uint32_t pipe, VinPipeCtx *p) {
    IspFwModInput in{};
    in.nPipe = static_cast<uint8_t>(pipe);
    in.hDrv = p->hDrv;
    in.pStatCtx = &p->tStat;
    in.pResult = &p->tResult;
    return in;
}

// The start's failure exit.
int32_t startFail(uint32_t pipe, VinPipeCtx *p, int32_t code) {
    HAL_unregister_ISP_INT_callback(pipe, 3, 0x40000000u);
    // Puts the pipe back in state 4, not busy, the state KZ_VIN_Start accepts, so the caller may
    // correct the cause and try again. Resources have to be undone before this call.
    setState(p->pFsm, 0, 4);
    return isp_fw_conv_code(code);
}

uint64_t nowUs() { return kz_isp_get_monotonic_us(); }

int32_t snsEvent(int32_t event) { return isp_fw_SuspendResumeCallBack(event); }

} // namespace

extern "C" {

VinGlobalCtx *isp_fw_vin_ctx(void) { return g_ctx.load(); }
VinPipeCtx *isp_fw_vin_pipe(uint32_t pipe) {
    VinGlobalCtx *c = g_ctx.load();
    // Gives null for a pipe that is out of range or not created as well as for a missing context,
    // so callers need just one test.
    return c && pipe < KZ_VIN_MAX_PIPE ? c->pPipe[pipe] : nullptr;
}
IspSleepState isp_fw_sleep_state(void) { return static_cast<IspSleepState>(g_sleep.load()); }

// Maps small positive codes into the error range and passes zero and negative codes through. For
// example 4109 is 0x100D and becomes 0x8001110D, while a code such as kFailed, already negative,
// is unchanged.
int32_t isp_fw_conv_code(int32_t code) {
    return code > 0 ? static_cast<int32_t>(0x80010100u + static_cast<uint32_t>(code)) : code;
}

// ---- init and deinit ---------------------------------------------------------

static int32_t kz_isp_fw_sys_init(void) {
    // The HAL comes up before the virtual registers and is taken down again if these fail, so a
    // failed call leaves nothing for KZ_VIN_Init to undo.
    if (HAL_init() != 0) {
        KZ_ISP_LOG_ERR("HAL_init failed.!\n");
        return -1;
    }
    const char *lv = getenv("ISP_LOG_kern_level");
    const char *tg = getenv("ISP_LOG_kern_target");
    // These two variables are parsed without a range check, and text that is not a number gives 0.
    // The defaults of 4 and 2 apply when the variable is not set at all.
    ISP_SYS_LOG_LEVEL_SET(lv ? static_cast<uint32_t>(strtoul(lv, nullptr, 10)) : 4u);
    ISP_SYS_LOG_TARGET_SET(tg ? static_cast<uint32_t>(strtoul(tg, nullptr, 10)) : 2u);
    if (VREG_IO_INIT() != 0) {
        KZ_ISP_LOG_ERR("VREG_IO_INIT failed.!\n");
        HAL_deinit();
        return -1;
    }
    return 0;
}

// Both parts are shut down even if the first one fails, in the reverse order of the init.
static int32_t kz_isp_fw_sys_deinit(void) {
    int32_t r = VREG_IO_DEINIT();
    if (HAL_deinit() != 0)
        r = -1;
    return r;
}

// A value out of range is reported and the default stays: level 9 leaves 4. Text that is not a
// number parses as 0, which is a valid level but not a valid target, so the target stays 2.
static void readLogVars(void) {
    uint32_t level = 4, target = 2;
    if (const char *v = getenv("ISP_LOG_level")) {
        const long l = strtol(v, nullptr, 10);
        if (l >= 0 && l <= 7)
            level = static_cast<uint32_t>(l);
        else
            KZ_ISP_LOG_ERR("log level is invalid[%d]\n", static_cast<int>(l));
    }
    if (const char *v = getenv("ISP_LOG_target")) {
        const long t = strtol(v, nullptr, 10);
        if (t >= 1 && t <= 3)
            target = static_cast<uint32_t>(t);
        else
            KZ_ISP_LOG_ERR("log target is invalid[%d]\n", static_cast<int>(t));
    }
    kz_isp_set_log_level(level);
    kz_isp_set_log_target(target);
}

// A second call on a ready context succeeds with a warning and changes nothing, so there is no
// count of users: one KZ_VIN_Deinit ends it for all callers.
int32_t KZ_VIN_Init(void) {
    if (VinGlobalCtx *c = g_ctx.load()) {
        if (!c->isp_fw_fsm) {
            KZ_ISP_LOG_ERR("isp fw fsm is null.\n");
            return kNull;
        }
        IspFsmState s{};
        _isp_fsm_state_get(c->isp_fw_fsm, &s);
        if (s.busy == 1) {
            KZ_ISP_LOG_ERR("isp fw sth is processing.\n");
            return kBusy;
        }
        if (s.state == 2) {
            KZ_ISP_LOG_WARN("isp fw has been initialized.\n");
            return 0;
        }
        if (s.state != 0) {
            KZ_ISP_LOG_ERR("isp fw state error:%d.\n", s.state);
            return kState;
        }
        // State 0 without busy is what KZ_VIN_Deinit sets shortly before it clears g_ctx. The old
        // context is on its way out and can't be used again, so the caller has to retry.
        return kBusy;
    }
    // Read before the first allocation, so that the messages of a failing init already follow the
    // chosen level and target.
    readLogVars();
    VinGlobalCtx *ctx = static_cast<VinGlobalCtx *>(calloc(1, sizeof(VinGlobalCtx)));
    if (!ctx) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(kNoMem), "isp fw ctx malloc failed");
        return kNoMem;
    }
    ctx->isp_fw_fsm = kz_isp_fsm_create(1, 1, "isp_fw_fsm");
    if (!ctx->isp_fw_fsm) {
        KZ_ISP_LOG_ERR("isp fw fsm malloc failed.\n");
        free(ctx);
        return kNoMem;
    }
    // The machine is marked busy before the pointer is published. A second KZ_VIN_Init in the
    // meantime gets kBusy, and a KZ_VIN_Deinit returns without touching the half-built context.
    setState(ctx->isp_fw_fsm, 1, 0);
    g_ctx.store(ctx);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(ctx));
    // pipePool reads this flag: when it is set, a pool gets 3 blocks instead of the number its
    // caller asked for.
    ctx->nDdrFlag = KZ_DDR_BitsRead() != 1 ? 1 : 0;

    // Both variables are declared before the first goto, because C++ does not let a jump to the
    // label pass over an initialised variable in the same scope.
    int32_t ret = 0;
    int step = 0; // steps done: 1 cam pdb, 2 instract, 3 sys, 4 hdrnr, 5 eis, 6 pfr, 7 list, 8 mutex
    if ((ret = static_cast<int32_t>(kz_cam_pdb_init())) != 0)
        goto fail;
    step = 1;
    if ((ret = static_cast<int32_t>(kz_instract_pdb_init())) != 0)
        goto fail;
    step = 2;
    if (kz_isp_fw_sys_init() != 0) {
        KZ_ISP_LOG_ERR("kz_isp_fw_sys_init failed.\n");
        ret = static_cast<int32_t>(VIN_ERR_FW_INIT);
        goto fail;
    }
    step = 3;
    if ((ret = isp_fw_npu_hdrnr_init(&ctx->pHdrNrCtx)) != 0) {
        KZ_ISP_LOG_ERR("isp_fw_npu_hdrnr_init failed.\n");
        goto fail;
    }
    step = 4;
    if ((ret = isp_fw_npu_eis_init(&ctx->pEisCtx)) != 0) {
        KZ_ISP_LOG_ERR("isp_fw_npu_eis_init failed.\n");
        goto fail;
    }
    step = 5;
    if ((ret = isp_fw_npu_pfr_init(&ctx->pPfrCtx)) != 0) {
        KZ_ISP_LOG_ERR("isp_fw_npu_pfr_init failed.\n");
        goto fail;
    }
    step = 6;
    ctx->pPoolList = kz_dlist_create();
    if (!ctx->pPoolList) {
        KZ_ISP_LOG_ERR("create linklist failed\n");
        ret = kNoMem;
        goto fail;
    }
    step = 7;
    pthread_mutex_init(&ctx->tMutex, nullptr);
    step = 8;
    // Registered last, since a suspend event may arrive from here on and its handler uses the NPU
    // contexts made above. It also means that the failure exit has no callback to take back.
    if ((ret = KZ_SYS_RegisterEventCb(VIN_EVENT_SOURCE, snsEvent)) != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(ret), "register suspend event failed");
        goto fail;
    }
    // State 2 is the ready state, the one that KZ_VIN_Deinit requires before it tears anything
    // down.
    setState(ctx->isp_fw_fsm, 0, 2);
    return 0;

fail:
    // Undoes the completed steps from the newest to the oldest. step counts successes, so a
    // failure in the pfr init leaves 5 and releases eis, hdrnr, sys and the two databases.
    if (step >= 8)
        pthread_mutex_destroy(&ctx->tMutex);
    if (step >= 7)
        kz_dlist_destroy(ctx->pPoolList);
    if (step >= 6)
        isp_fw_npu_pfr_deinit(&ctx->pPfrCtx);
    if (step >= 5)
        isp_fw_npu_eis_deinit(&ctx->pEisCtx);
    if (step >= 4)
        isp_fw_npu_hdrnr_deinit(&ctx->pHdrNrCtx);
    if (step >= 3)
        kz_isp_fw_sys_deinit();
    if (step >= 2)
        kz_instract_pdb_deinit();
    if (step >= 1)
        kz_cam_pdb_deinit();
    // Both published pointers are cleared before the memory goes, so a later lookup finds null
    // instead of freed memory.
    kz_isp_fw_ctx_set(nullptr);
    g_ctx.store(nullptr);
    kz_isp_fsm_destroy(ctx->isp_fw_fsm);
    free(ctx);
    return ret;
}

// Releases the pipes first, then the NPU contexts, the system layer and the databases they rest
// on, and last the pools and the context itself.
int32_t KZ_VIN_Deinit(void) {
    VinGlobalCtx *ctx = g_ctx.load();
    if (!ctx || !ctx->isp_fw_fsm) {
        logNull();
        return kNull;
    }
    IspFsmState s{};
    _isp_fsm_state_get(ctx->isp_fw_fsm, &s);
    // A context that is not ready or is busy returns 0 with a warning and keeps everything, so a
    // result of 0 alone does not prove that the memory was released.
    if (s.state != 2 || s.busy == 1) {
        KZ_ISP_LOG_WARN("Deinit has been done.\n");
        return 0;
    }
    // Keeps state 2 and adds busy, so a KZ_VIN_Init during the teardown is refused with kBusy
    // instead of being told that all is ready.
    setState(ctx->isp_fw_fsm, 1, 2);
    for (uint32_t pipe = 0; pipe < KZ_VIN_MAX_PIPE; ++pipe) {
        VinPipeCtx *p = ctx->pPipe[pipe];
        if (!p)
            continue;
        // A pipe left open keeps nothing once the library goes.
        if (p->pModCtx)
            kz_isp_fw_mod_destory(p->pModCtx);
        if (p->nStatCreated)
            isp_fw_stat_destory(pipe, &p->tStat);
        // The module list and the statistics above go before the pipe's databases, and the state
        // machine and the context memory after them.
        kz_instract_pdb_npu_destory(pipe);
        kz_cam_pdb_pipe_destory(pipe);
        kz_cam_pdb_chn_destory(pipe);
        kz_isp_pdb_destory(pipe);
        kz_isp_fsm_destroy(p->pFsm);
        free(p->pIqState);
        free(p);
        ctx->pPipe[pipe] = nullptr;
    }
    // Failures below are logged and not returned. Going on matters more here, since the context is
    // freed in the end and nothing could release the remaining parts later.
    int32_t r;
    if ((r = isp_fw_npu_hdrnr_deinit(&ctx->pHdrNrCtx)) != 0)
        logRet(r, "npu hdrnr destory failed");
    if ((r = isp_fw_npu_eis_deinit(&ctx->pEisCtx)) != 0)
        logRet(r, "npu eis destory failed");
    if ((r = isp_fw_npu_pfr_deinit(&ctx->pPfrCtx)) != 0)
        logRet(r, "npu pfr destory failed");
    if ((r = kz_isp_fw_sys_deinit()) != 0)
        logRet(r, "kz_isp_fw_sys_deinit failed");
    if ((r = static_cast<int32_t>(kz_instract_pdb_deinit())) != 0)
        logRet(r, "instract pdb destory failed");
    if ((r = static_cast<int32_t>(kz_cam_pdb_deinit())) != 0)
        logRet(r, "cam pdb destory failed");
    pthread_mutex_destroy(&ctx->tMutex);
    // The shared pools outlive the pipes and are given back here, after the pipes and NPU contexts
    // that draw on them are gone.
    poolDestroy(ctx);
    setState(ctx->isp_fw_fsm, 0, 0);
    kz_isp_fw_ctx_set(nullptr);
    g_ctx.store(nullptr);
    kz_isp_fsm_destroy(ctx->isp_fw_fsm);
    free(ctx);
    KZ_SYS_UnregisterEventCb(VIN_EVENT_SOURCE);
    return 0;
}

// ---- create and destroy --------------------------------------------------------

static void procBuf(uint32_t pipe) {
    // Collects the physical addresses of the camera, pipe and channel databases for the kernel
    // side, so the pipe and channel databases have to exist already. A failure is logged and
    // KZ_VIN_Create still succeeds.
    isp_proc_buf_arg rec{};
    rec.pipe = pipe;
    kz_cam_pdb_get_paddr(&rec.pdb_addr);
    kz_cam_pdb_get_pipe_paddr(pipe, &rec.pipe_addr);
    kz_cam_pdb_get_chn_paddr(pipe, &rec.chn_addr);
    if (ISP_SYS_VIN_PROC_BUF_SET(pipe, &rec) != 0)
        KZ_ISP_LOG_ERR("fail to set proc_buf_info to kernel.\n");
}

// The first call for a pipe allocates its context and databases. After KZ_VIN_Destory, which just
// sets state 0, a further call reuses that memory and resets its contents; the two paths therefore
// handle errors differently.
int32_t KZ_VIN_Create(uint8_t pipe) {
    VinGlobalCtx *ctx = g_ctx.load();
    if (!ctx) {
        logNull();
        return kNull;
    }
    if (pipe >= KZ_VIN_MAX_PIPE) {
        logRange(pipe, 0, KZ_VIN_MAX_PIPE - 1);
        return kRange;
    }
    VinPipeCtx *p = ctx->pPipe[pipe];
    if (!p) {
        p = static_cast<VinPipeCtx *>(calloc(1, sizeof(VinPipeCtx)));
        if (!p) {
            logNull();
            return kNull;
        }
        p->pFsm = kz_isp_fsm_create(3, 1, "isp_fw_pipe");
        if (!p->pFsm) {
            KZ_ISP_LOG_ERR("isp pipe %d fsm malloc failed\n", pipe);
            free(p);
            return kNoMem;
        }
        // The new context is not in the pipe table yet, so other calls still see no pipe while the
        // databases are being made.
        setState(p->pFsm, 1, 1);
        int32_t ret = 0;
        int step = 0;
        if ((ret = static_cast<int32_t>(kz_cam_pdb_pipe_create(pipe))) != 0)
            goto fail;
        step = 1;
        if ((ret = static_cast<int32_t>(kz_cam_pdb_chn_create(pipe))) != 0)
            goto fail;
        step = 2;
        if ((ret = static_cast<int32_t>(kz_isp_pdb_create(pipe))) != 0)
            goto fail;
        step = 3;
        if ((ret = static_cast<int32_t>(kz_instract_pdb_npu_create(pipe))) != 0)
            goto fail;
        step = 4;
        if ((ret = static_cast<int32_t>(kz_instract_pdb_npu_prepare(pipe))) != 0)
            goto fail;
        // Published once all databases exist and while the pipe is still busy. State 2 follows
        // after the kernel has the addresses, so no other pipe call gets in before that.
        ctx->pPipe[pipe] = p;
        procBuf(pipe);
        setState(p->pFsm, 0, 2);
        return 0;
    fail:
        // step holds the number of databases made. A failing prepare comes with step at 4, so the
        // NPU database created just before is destroyed too.
        if (step >= 4)
            kz_instract_pdb_npu_destory(pipe);
        if (step >= 3)
            kz_isp_pdb_destory(pipe);
        if (step >= 2)
            kz_cam_pdb_chn_destory(pipe);
        if (step >= 1)
            kz_cam_pdb_pipe_destory(pipe);
        kz_isp_fsm_destroy(p->pFsm);
        free(p);
        ctx->pPipe[pipe] = nullptr;
        return isp_fw_conv_code(ret);
    }
    if (!p->pFsm) {
        KZ_ISP_LOG_ERR("isp pipe %d ctx fsm is null.\n", pipe);
        return kNull;
    }
    IspFsmState s{};
    if (_isp_fsm_state_get(p->pFsm, &s) != 0) {
        KZ_ISP_LOG_ERR("fsm get state failed\n");
        return kFailed;
    }
    if (s.busy == 1) {
        KZ_ISP_LOG_ERR("isp pipe %d sth is processing.\n", pipe);
        return kBusy;
    }
    // An existing pipe can be made again from state 0 alone, so a caller has to go through
    // KZ_VIN_Destory first.
    if (s.state != 0) {
        KZ_ISP_LOG_ERR("isp pipe %d state error:%d.\n", pipe, s.state);
        return kState;
    }
    // The state machine outlives the reset. Its pointer is saved because the memset below wipes
    // the whole context, and is put back right after.
    IspFsm *fsm = p->pFsm;
    // A pipe made again starts with no image-quality state of its own.
    free(p->pIqState);
    memset(p, 0, sizeof *p);
    p->pFsm = fsm;
    setState(fsm, 1, 1);
    int32_t r;
    // Unlike the first creation, a failed reset or prepare is logged and the pipe still reaches
    // state 2, because the databases themselves remain in place.
    if ((r = static_cast<int32_t>(kz_cam_pdb_pipe_reset(pipe))) != 0)
        logRet(r, "pipe pipe pdb reset failed");
    if ((r = static_cast<int32_t>(kz_cam_pdb_chn_reset(pipe))) != 0)
        logRet(r, "pipe chn pdb reset failed");
    if ((r = static_cast<int32_t>(kz_isp_pdb_reset(pipe))) != 0)
        logRet(r, "pipe isp pdb reset failed");
    if ((r = static_cast<int32_t>(kz_instract_pdb_npu_reset(pipe))) != 0)
        logRet(r, "pipe npu pdb reset failed");
    if ((r = static_cast<int32_t>(kz_instract_pdb_npu_prepare(pipe))) != 0)
        logRet(r, "pipe npu pdb prepare failed");
    // The sensor registered before stays registered.
    if (kz_isp_sns_ctx(pipe))
        p->nSnsRegistered = 1;
    setState(fsm, 0, 2);
    return 0;
}

// Allowed in state 2 alone, and it releases no memory: the context and the databases wait for the
// next KZ_VIN_Create or for KZ_VIN_Deinit.
int32_t KZ_VIN_Destory(uint8_t pipe) {
    VinPipeCtx *p = nullptr;
    int32_t r = enterPipe(pipe, 1u << 2, ~0u, &p);
    if (r != 0)
        return r;
    setState(p->pFsm, 0, 0);
    return 0;
}

// ---- start and stop --------------------------------------------------------------

int32_t KZ_VIN_Start(uint8_t pipe) {
    // Takes a pipe from state 4 to state 5 in a fixed order: NPU contexts, virtual registers,
    // driver and dispatchers, sensor, control key, module list, pools, and the closing of the
    // register setup. Each failure undoes the steps before it through the lambdas below, which
    // build on one another.
    VinPipeCtx *p = nullptr;
    int32_t r = enterPipe(pipe, 1u << 4, 4, &p);
    if (r != 0)
        return r;
    VinGlobalCtx *ctx = g_ctx.load();
    KZ_VIN_PIPE_ATTR_T attr{};
    if (kz_cam_pdb_get_pipe_attr(pipe, &attr) != 0) {
        setState(p->pFsm, 0, 4);
        KZ_ISP_LOG_ERR("cam pdb get pipe failed\n");
        return kFailed;
    }
    uint32_t devId = 0;
    if ((r = static_cast<int32_t>(kz_cam_pdb_get_devid_by_pipeid(pipe, &devId))) != 0) {
        KZ_ISP_LOG_ERR("%s, kz_cam_pdb_get_devid_by_pipeid failed, pipe %d\n", __func__, pipe);
        return startFail(pipe, p, r);
    }
    isp_dev_pdb_t *dev = nullptr;
    if (kz_cam_pdb_get_dev_attr_inner(devId, &dev) != 0 || !dev) {
        setState(p->pFsm, 0, 4);
        KZ_ISP_LOG_ERR("cam pdb get pipe failed\n");
        return kFailed;
    }
    // dev points at the database's record and is not a copy, so this assignment changes what other
    // readers of the device see.
    dev->nPreSrc = attr.ePipeDataSrc;
    // Cleared because npuStart is skipped for a bypassed pipe. A value left by an earlier start
    // would otherwise select scaler interrupts and pools for stages that do not run.
    p->nRawSclMode = 0;
    p->nPfrMask = 0;
    // Kept in the context so that KZ_VIN_Stop follows the decision made here, even if the
    // attributes change while the pipe runs.
    p->nNpuBypass = npuBypassed(attr, dev) ? 1 : 0;
    if (!p->nNpuBypass && (r = npuStart(ctx, pipe, p, &attr, dev)) != 0)
        return startFail(pipe, p, r);
    // Has to come after npuStart, because the interrupt masks depend on the nRawSclMode chosen
    // there.
    if ((r = isp_fw_sys_vreg_pipe_create(ctx, pipe)) != 0) {
        npuUndo(ctx, pipe, p, false);
        return startFail(pipe, p, r);
    }
    if ((r = pipeCreate(pipe, p)) != 0) {
        isp_fw_sys_vreg_pipe_destory(pipe);
        npuUndo(ctx, pipe, p, false);
        return startFail(pipe, p, r);
    }
    // Releases in reverse order what exists after pipeCreate. npuUndo is harmless for a bypassed
    // pipe, whose nNpuStarted is 0.
    auto undo4 = [&]() {
        pipeDestroy(pipe, p);
        isp_fw_sys_vreg_pipe_destory(pipe);
        npuUndo(ctx, pipe, p, false);
    };
    // Runs for a registered sensor only. When it fails, undo4 is used and not undo6, since there
    // is no initialised sensor to leave.
    if (p->nSnsRegistered && (r = isp_sns_proc_sensor_init(pipe)) != 0) {
        KZ_ISP_LOG_WARN("isp sensor init failed.\n");
        undo4();
        return startFail(pipe, p, r);
    }
    auto undo6 = [&]() {
        if (p->nSnsRegistered)
            isp_sns_proc_sensor_exit(pipe);
        undo4();
    };
    KZ_ISP_LOG_INFO("pipe:%d, mod_type = %d dev_work %d \n", pipe,
                    p->pModCtx ? static_cast<int>(kz_isp_fw_mod_get_type(p->pModCtx)) : 0, dev->eDevWorkMode);
    uint8_t key[4];
    // The key is derived from the attributes and the type of the module list, then stored in the
    // database before the modules are initialised.
    isp_fw_pipe_ctrl_key(pipe, ctx, key);
    if ((r = isp_fw_pipe_ctrl_set(pipe, ctx, key)) != 0) {
        KZ_ISP_LOG_ERR("pipeline set failed, ret = 0x%x\n", static_cast<unsigned>(r));
        undo6();
        return startFail(pipe, p, r);
    }
    // Built after pipeCreate so that it carries a valid driver handle. undo8 passes the same input
    // to the module deinit.
    IspFwModInput in = modInput(pipe, p);
    if ((r = static_cast<int32_t>(kz_isp_fw_mod_init(p->pModCtx, &in))) != 0) {
        KZ_ISP_LOG_ERR("isp fw mod init failed.\n");
        undo6();
        return startFail(pipe, p, r);
    }
    // undo8 captures this by reference and so sees its value at the time of the failure, not the
    // false it has here.
    bool maskBufs = false;
    auto undo8 = [&]() {
        if (maskBufs)
            isp_fw_pfr_mask_release_prepare_buf(&ctx->pPfrCtx, pipe);
        kz_isp_fw_mod_deinit(p->pModCtx, &in);
        undo6();
    };
    // The scaler pool is needed only with a scaler mode that is on. It is a shared pool that stays
    // on the global list until KZ_VIN_Deinit, so the undo steps leave it alone.
    if (p->nRawSclMode && (r = isp_fw_pipe_raw_scaler_pool_create(pipe)) != 0) {
        KZ_ISP_LOG_ERR("isp raw scaler pool create failed.\n");
        undo8();
        return startFail(pipe, p, r);
    }
    if (p->nPfrMask) {
        if ((r = isp_fw_pipe_pfr_mask_pool_create(pipe)) != 0) {
            KZ_ISP_LOG_ERR("isp pfr mask pool create failed.\n");
            undo8();
            return startFail(pipe, p, r);
        }
        if ((r = isp_fw_pfr_mask_prepare_buf(&ctx->pPfrCtx, pipe)) != 0) {
            KZ_ISP_LOG_ERR("isp pfr mask prepare buf failed.\n");
            undo8();
            return startFail(pipe, p, r);
        }
        maskBufs = true;
    }
    if (isp_fw_sys_vreg_pipe_init_finish(pipe) != 0) {
        KZ_ISP_LOG_ERR("vreg init finish failed.\n");
        // The IFE part may already be finished when the ITP part fails, so the registers are
        // deinitialised before the driver and the register set go.
        isp_fw_sys_vreg_pipe_deinit(pipe);
        undo8();
        // As a signed number this code is negative, so isp_fw_conv_code inside startFail returns
        // it unchanged.
        return startFail(pipe, p, static_cast<int32_t>(0x80010100u));
    }
    // State 5 is started but not streaming: KZ_VIN_StreamOn and KZ_VIN_Stop both accept it.
    setState(p->pFsm, 0, 5);
    return 0;
}

// Accepts state 5 alone, so a streaming pipe, in state 6, has to pass through KZ_VIN_StreamOff
// first. On the way down, failures of single steps are logged and the pipe still ends in state 4.
int32_t KZ_VIN_Stop(uint8_t pipe) {
    VinPipeCtx *p = nullptr;
    int32_t r = enterPipe(pipe, 1u << 5, 4, &p);
    if (r != 0)
        return r;
    VinGlobalCtx *ctx = g_ctx.load();
    KZ_VIN_PIPE_ATTR_T attr{};
    if (kz_cam_pdb_get_pipe_attr(pipe, &attr) != 0) {
        setState(p->pFsm, 0, 4);
        KZ_ISP_LOG_ERR("cam pdb set pipe failed\n");
        return kFailed;
    }
    uint8_t pfr = 0;
    if (kz_cam_pdb_get_pipe_attr_pfr(pipe, &pfr) != 0) {
        setState(p->pFsm, 0, 4);
        KZ_ISP_LOG_ERR("cam pdb get pfr attr failed\n");
        return kFailed;
    }
    // Picks the same bit that isp_fw_sys_vreg_pipe_create registered as its first mask: 0x20000000
    // with a pre-output and 0x40000000 without. The pipe's other registrations go at the end, in
    // isp_fw_sys_vreg_pipe_destory.
    if (attr.ePipeDataSrc == 0 && !(attr.tBypass & KZ_VIN_BYPASS_IFE))
        HAL_unregister_ISP_INT_callback(pipe, 3, attr.ePreOutput > 0 ? 0x20000000u : 0x40000000u);
    // The NPU stages go first: the HDR-NR run of a node still in progress
    // reads the module list's DRC objects (its YDRC and IDRC updates), which
    // the module deinit frees.
    if (!p->nNpuBypass)
        npuUndo(ctx, pipe, p, true);
    // Built before pipeDestroy clears hDrv, because the module deinit still receives the driver
    // handle.
    IspFwModInput in = modInput(pipe, p);
    if (p->pModCtx && (r = static_cast<int32_t>(kz_isp_fw_mod_deinit(p->pModCtx, &in))) != 0)
        logRet(r, "isp fw mod deinit failed");
    // The register contents are released while the driver and the register set still exist; the
    // set itself is destroyed as the last resource.
    if ((r = isp_fw_sys_vreg_pipe_deinit(pipe)) != 0)
        logRet(r, "ISP VREG Pipe DeInit failed");
    if ((r = pipeDestroy(pipe, p)) != 0)
        logRet(r, "ISP Pipe Destory failed");
    if (p->nSnsRegistered && (r = isp_sns_proc_sensor_exit(pipe)) != 0)
        logRet(r, "sensor exit failed");
    if ((r = isp_fw_sys_vreg_pipe_destory(pipe)) != 0)
        logRet(r, "ISP VREG Pipe Destory failed");
    setState(p->pFsm, 0, 4);
    return 0;
}

// Moves the pipe from state 5 to 6. If the sensor refuses, the pipe goes back to 5 and can be
// stopped or tried again.
int32_t KZ_VIN_StreamOn(uint8_t pipe) {
    VinPipeCtx *p = nullptr;
    int32_t r = enterPipe(pipe, 1u << 5, 5, &p);
    if (r != 0)
        return r;
    const uint64_t start = nowUs();
    if (kz_isp_sns_set_streaming(pipe, 1) != 0) {
        setState(p->pFsm, 0, 5);
        KZ_ISP_LOG_ERR("ISP Stream control failed\n");
        return kFailed;
    }
    uint32_t dev = 0;
    kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
    KZ_ISP_LOG_INFO("dev_id:%d sream on end, start %lld us, end:%lld us!\n", dev, static_cast<long long>(start),
                    static_cast<long long>(nowUs()));
    setState(p->pFsm, 0, 6);
    return 0;
}

// State 5 is accepted as well as 6, so switching off a pipe that does not stream is no error.
int32_t KZ_VIN_StreamOff(uint8_t pipe) {
    VinPipeCtx *p = nullptr;
    int32_t r = enterPipe(pipe, (1u << 5) | (1u << 6), 5, &p);
    if (r != 0)
        return r;
    r = kz_isp_sns_set_streaming(pipe, 0);
    // The pipe returns to state 5 before the result is looked at. A sensor that fails to stop
    // therefore does not block KZ_VIN_Stop, though the caller still gets kFailed.
    setState(p->pFsm, 0, 5);
    if (r != 0) {
        KZ_ISP_LOG_ERR("ISP Stream control failed\n");
        return kFailed;
    }
    return 0;
}

// ---- devices and clocks -------------------------------------------------------------

int32_t KZ_VIN_EnableDev(uint8_t dev) {
    if (dev >= KZ_VIN_MAX_DEV) {
        logRange(dev, 0, KZ_VIN_MAX_DEV - 1);
        return kRange;
    }
    int32_t r = kz_isp_fw_dev_setup(dev);
    if (r != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(r), "vin dev setup failed");
        // The generic -1 is replaced by a proper error code, and more specific codes reach the
        // caller as they are.
        return r == -1 ? kFailed : r;
    }
    return 0;
}

// Works on the device alone and checks no pipe state, so the order with regard to pipes that use
// this device is up to the caller.
int32_t KZ_VIN_DisableDev(uint8_t dev) {
    if (dev >= KZ_VIN_MAX_DEV) {
        logRange(dev, 0, KZ_VIN_MAX_DEV - 1);
        return kRange;
    }
    int32_t r = kz_isp_fw_dev_stop(dev);
    if (r != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", static_cast<unsigned>(r), "vin dev stop failed");
        return r == -1 ? kFailed : r;
    }
    return 0;
}

int32_t KZ_VIN_OpenSnsClk(uint8_t pipe, uint8_t clk, uint32_t rate) {
    if (pipe >= KZ_VIN_MAX_PIPE) {
        logRange(pipe, 0, KZ_VIN_MAX_PIPE - 1);
        return kRange;
    }
    if (clk >= KZ_VIN_MAX_CLK) {
        logRange(clk, 0, KZ_VIN_MAX_CLK - 1);
        return kRange;
    }
    // The rate 0xFFFFFFFF leaves the clock at its present rate and just enables it. Otherwise the
    // rate is set first, so the output does not start at the old one.
    if (rate != 0xFFFFFFFFu && HAL_isp_sns_clk_switch(clk, rate) != 0) {
        KZ_ISP_LOG_ERR("isp set sensor clock fail\n");
        return kFailed;
    }
    if (HAL_isp_sns_clk_enable(clk, 1) != 0) {
        KZ_ISP_LOG_ERR("ISP Open Sns Clk failed\n");
        return kFailed;
    }
    // Recorded after the clock is running, so a failed call leaves the database entry as it was.
    kz_cam_pdb_set_mclk(pipe, clk, rate);
    return 0;
}

// Takes the clock number and no pipe, so the clock that KZ_VIN_OpenSnsClk recorded for a pipe
// stays in the database.
int32_t KZ_VIN_CloseSnsClk(uint8_t clk) {
    if (clk >= KZ_VIN_MAX_CLK) {
        logRange(clk, 0, KZ_VIN_MAX_CLK - 1);
        return kRange;
    }
    if (HAL_isp_sns_clk_enable(clk, 0) != 0) {
        KZ_ISP_LOG_ERR("ISP Close Sns Clk failed\n");
        return kFailed;
    }
    return 0;
}

// ---- the module control key ---------------------------------------------------------

int32_t isp_fw_pipe_ctrl_key(uint32_t pipe, VinGlobalCtx *ctx, uint8_t key[4]) {
    memset(key, 0, 4);
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    // Zeroed because the result of the read is not tested: a failed read then builds the key as
    // for a pipe without pre-output.
    KZ_VIN_PIPE_ATTR_T attr{};
    kz_cam_pdb_get_pipe_attr(pipe, &attr);
    uint32_t dev = 0;
    kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
    const uint32_t work = kz_cam_pdb_get_work_mode(dev);
    // A pipe without a module list counts as a full pipeline, so the largest key is built for it.
    const uint32_t type = p && p->pModCtx ? kz_isp_fw_mod_get_type(p->pModCtx) : ISP_PPL_FULL;
    // 0x1E with 0x80 gives 0x9E, and the extra bit for a DDR check of 0 makes it 0xDE. A YUV-only
    // pipeline does not use this byte and keeps key[0] at 0.
    const uint8_t byte0 = static_cast<uint8_t>(0x1Eu | 0x80u | (kz_isp_ddr_bits_check() == 0 ? 0x40u : 0u));
    if (type == ISP_PPL_IFE_ONLY) {
        key[0] = byte0;
        key[1] = 0x03;
    } else if (type == ISP_PPL_YUV_ONLY) {
        // Outside work mode 1, or with a pre-output other than 0 or 1, a YUV-only key stays all
        // zero at this point.
        if (work == 1)
            key[3] = attr.ePreOutput == 0 ? 0x20 : attr.ePreOutput == 1 ? 0x60 : 0;
    } else {
        key[0] = byte0;
        key[1] = 0xF3;
        key[2] = 0xFE;
        key[3] = 0x07;
        // A full pipeline starts byte 3 at 0x07. A pre-output makes it 0x17, and in work mode 0 it
        // becomes 0x97.
        if (attr.ePreOutput > 0) {
            key[3] |= 0x10;
            if (work == 0)
                key[3] |= 0x80;
        }
    }
    // Applies to each pipeline type, after the bytes above are set: the 0x97 of the example
    // becomes 0x9F.
    if (ctx && (ctx->nTxWord & 1u))
        key[3] |= 0x08;
    return 0;
}

int32_t isp_fw_pipe_ctrl_set(uint32_t pipe, VinGlobalCtx *ctx, const uint8_t key[4]) {
    if (pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", pipe);
        return kRange;
    }
    if (!ctx || !key)
        return static_cast<int32_t>(VIN_ERR_NO_HANDLE);
    // Byte 0 is the lowest in the printed word, so the bytes 9E F3 FE 07 appear as 7fef39e. The
    // top byte is made unsigned before the shift, so a set bit 7 can't spread a sign into the
    // upper half of the 64-bit value.
    KZ_ISP_LOG_DBG("isp module ctl key : %llx\n",
                   static_cast<unsigned long long>(key[0] | key[1] << 8 | key[2] << 16 | static_cast<uint32_t>(key[3]) << 24));
    if (kz_cam_pdb_set_pipe_ctrl(pipe, key) != 0) {
        KZ_ISP_LOG_ERR("isp set pipe ctrl failed.\n");
        return kFailed;
    }
    isp_pipe_pdb_t *rec = nullptr;
    uint32_t *enables = nullptr;
    // The key is already stored when this test runs, so an error here does not mean that the old
    // key is still in the database.
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec || kz_cam_pdb_get_pipe_ctrl_inner(pipe, &enables) != 0 ||
        !enables) {
        KZ_ISP_LOG_ERR("isp enable all modules failed.\n");
        return static_cast<int32_t>(VIN_ERR_NO_HANDLE);
    }
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    const uint8_t yuvSrc = p ? p->nYuvSource : 0;
    KZ_ISP_LOG_INFO("pipe_attr->raw_type = %d, pctx_pipe->yuv_source = %d\n", rec->nPrivFmt, yuvSrc);
    uint32_t dev = 0;
    kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
    return 0;
}

int32_t isp_fw_pipe_ctrl_get(uint32_t pipe, uint8_t key[4]) {
    return static_cast<int32_t>(kz_cam_pdb_get_pipe_ctrl(pipe, key));
}

// ---- virtual registers and interrupts -------------------------------------------------

int32_t isp_fw_sys_vreg_pipe_create(VinGlobalCtx *ctx, uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec || !rec->bValid)
        return kNull;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    // The register set is sized by the frame count of the record. isp_fw_sys_vreg_pipe_destory
    // reads the count again to free it, so the count should not change while the pipe is started.
    if (VREG_IO_CREATE(pipe, rec->nFrameNum) != 0) {
        KZ_ISP_LOG_ERR("VREG_IO_CREATE failed.!\n");
        return -1;
    }
    const uint8_t bypass = rec->nModeBits;
    const bool ifeBypass = bypass & KZ_VIN_BYPASS_IFE, itpBypass = bypass & KZ_VIN_BYPASS_ITP;
    // The mode that npuStart just chose takes precedence; the record's own mode serves only when
    // there is no pipe context.
    const uint32_t rsl = p ? p->nRawSclMode : rec->nRslMode;
    // With the IFE bypassed there are no IFE interrupts to wait for, so at most the ITP's
    // write-done handler is registered.
    if (ifeBypass) {
        if (!itpBypass)
            HAL_register_ISP_INT_callback(pipe, 6, 0x10000u, itp_yuv_wdma_done_handler, ctx);
        return 0;
    }
    HAL_register_ISP_INT_callback(pipe, 2, 0x8000u, nullptr, ctx);
    uint32_t first, mask = 0;
    if (rec->ePipeDataSrc == 0) {
        uint32_t base;
        if (rec->ePreOutput != 0) {
            first = 0x20000000u;
            // With a pre-output the frame bits begin at bit 3, or at bit 5 when the raw scaler is
            // on, and without one at bit 1. The loop below counts up from there.
            base = rsl ? 5 : 3;
        } else {
            first = 0x40000000u;
            base = 1;
        }
        // One bit per frame, for at most three frames. Two frames without pre-output or scaler set
        // bits 1 and 2, which is 0x6.
        for (uint32_t i = 0; i < rec->nFrameNum && i < 3; ++i) {
            mask |= 1u << (base + i);
            // Adds the scaler's bit two places above the frame's own: mode 1 for the first frame,
            // mode 2 for the first and third, mode 3 for each. Two frames from base 1 give 0xE in
            // mode 1 and 0x1E in mode 3.
            if ((rsl == 1 && i == 0) || (rsl == 2 && i != 1) || rsl == 3)
                mask |= 1u << (base + i + 2);
        }
        uint32_t dev = 0;
        kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
        HAL_register_ISP_INT_callback(pipe, 0, 1u << dev, nullptr, ctx);
    } else {
        // Data that does not come straight from the sensor path has no per-frame bits here: one
        // fixed bit reports the end, and the frame count plays no part.
        first = 0x40000000u;
        mask = 0x8000u;
    }
    // The first bit is registered apart from the end-of-frame mask, so that KZ_VIN_Stop can remove
    // it by its own value before the rest.
    HAL_register_ISP_INT_callback(pipe, 3, first, nullptr, ctx);
    HAL_register_ISP_INT_callback(pipe, 3, mask, ife_wdma_feof_handler, ctx);
    if (!itpBypass)
        HAL_register_ISP_INT_callback(pipe, 6, 0x10000u, itp_yuv_wdma_done_handler, ctx);
    return 0;
}

// Every registration of the pipe goes (the end-of-frame masks included, so
// that a stopped pipe leaves no handler behind).
static void unregisterPipe(uint32_t pipe) {
    hal_io_ctx *h = kz_hal_io_ctx();
    for (uint32_t src = 0; src < ISP_IRQ_SRC_NUM; ++src) {
        // Each round looks for one registration and then starts again from the head, because
        // removing an entry changes the list. The lock is released before the unregister call, so
        // that call is free to lock the list itself.
        for (;;) {
            uint32_t mask = 0;
            bool found = false;
            pthread_mutex_lock(&h->lock);
            if (irq_proc *head = h->lists[src]) {
                irq_proc *n = head;
                // The list is a ring, so the walk ends when it returns to the head and not at a
                // null pointer.
                do {
                    if (n->pipe == static_cast<uint8_t>(pipe)) {
                        mask = n->mask;
                        found = true;
                        break;
                    }
                    n = n->next;
                } while (n != head);
            }
            pthread_mutex_unlock(&h->lock);
            // A failed removal ends the loop for this source. The entry would still be on the
            // list, and the next round would find it again without end.
            if (!found || HAL_unregister_ISP_INT_callback(pipe, src, mask) != 0)
                break;
        }
    }
}

// Runs to the end in any case: without a record it assumes one frame, and the handlers are removed
// even if the register set could not be destroyed.
int32_t isp_fw_sys_vreg_pipe_destory(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    kz_cam_pdb_get_pipe_attr_inner(pipe, &rec);
    int32_t ret = 0;
    if (VREG_IO_DESTORY(pipe, rec ? rec->nFrameNum : 1) != 0) {
        KZ_ISP_LOG_ERR("VREG_IO_DESTORY failed.!\n");
        ret = -1;
    }
    unregisterPipe(pipe);
    return ret;
}

// Number of exposures whose IFE registers are closed one by one. It is 1 in work mode 1 or with
// data source 0, and otherwise the frame count. Init finish and deinit both use it, so that they
// cover the same exposures.
static uint32_t expoCount(uint32_t pipe, const isp_pipe_pdb_t *rec) {
    uint32_t dev = 0;
    kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
    if (kz_cam_pdb_get_work_mode(dev) == 1 || rec->ePipeDataSrc == 0)
        return 1;
    return rec->nFrameNum;
}

// Closes the register setup of the stages that are not bypassed, the IFE before the ITP. It stops
// at the first failure and does not undo the IFE part, so the caller has to run the deinit.
int32_t isp_fw_sys_vreg_pipe_init_finish(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return -1;
    const uint32_t n = expoCount(pipe, rec);
    if (!(rec->nModeBits & KZ_VIN_BYPASS_IFE) && VREG_IO_PIPE_IFE_INIT_FINISH(pipe, n) != 0) {
        KZ_ISP_LOG_ERR("VREG_IO_PIPE_IFE_INIT_FINISH pipe:%d dol num:%d failed.!\n", pipe, n);
        return -1;
    }
    if (!(rec->nModeBits & KZ_VIN_BYPASS_ITP) && VREG_IO_PIPE_ITP_INIT_FINISH(pipe) != 0) {
        KZ_ISP_LOG_ERR("VREG_IO_PIPE_ITP_INIT_FINISH pipe:%d failed.!\n", pipe);
        return -1;
    }
    return 0;
}

// Counterpart of the init finish. A failure in the IFE part is remembered in the result and the
// ITP part is still handled.
int32_t isp_fw_sys_vreg_pipe_deinit(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return -1;
    const uint32_t n = expoCount(pipe, rec);
    int32_t ret = 0;
    if (!(rec->nModeBits & KZ_VIN_BYPASS_IFE) && VREG_IO_PIPE_IFE_DEINIT(pipe, n) != 0) {
        KZ_ISP_LOG_ERR("VREG_IO_PIPE_IFE_DEINIT pipe:%d dol num:%d failed.!\n", pipe, n);
        ret = -1;
    }
    if (!(rec->nModeBits & KZ_VIN_BYPASS_ITP)) {
        if (VREG_IO_PIPE_ITP_DEINIT(pipe) != 0 || VREG_IO_PIPE_ITP_DEINIT(pipe) != 0) {
            KZ_ISP_LOG_ERR("VREG_IO_PIPE_ITP_DEINIT pipe:%d failed.!\n", pipe);
            ret = -1;
        }
    }
    return ret;
}

// ---- pools of a pipe -------------------------------------------------------------------

static int32_t pipePool(uint32_t pipe, uint32_t shift, uint32_t count, uint32_t *id, uint32_t *size) {
    if (pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("Error: channel id [%d] is invalid\n", pipe);
        return kRange;
    }
    VinGlobalCtx *ctx = g_ctx.load();
    isp_pipe_pdb_t *rec = nullptr;
    // 4109 is a positive code and is no error to a caller that tests for negative values; it has
    // to be compared with 0 and reaches users through isp_fw_conv_code.
    if (!ctx || kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)
        return 4109;
    // The shift scales both sides: a 3840 by 2160 pipe gives 1920 by 1080 with shift 1, and 960 by
    // 540 with shift 2.
    const int32_t s = kz_comm_calc_buf_size(static_cast<int32_t>(rec->nWidth >> shift), rec->nHeight >> shift,
                                            pipeBits(rec), 0);
    // The size turns unsigned just below, where a negative error value would become a request for
    // a huge pool.
    if (s <= 0)
        return kFailed;
    *size = static_cast<uint32_t>(s);
    // With the DDR flag set the pool is made with 3 blocks whatever the caller wants. An existing
    // pool of this size is reused in either case.
    return sharedPool(ctx, *size, ctx->nDdrFlag ? 3 : count, id);
}

// Uses half-size buffers and 5 blocks. The pool id is kept in the pipe context and also handed to
// the system layer, so both sides name the same pool.
int32_t isp_fw_pipe_raw_scaler_pool_create(uint32_t pipe) {
    uint32_t id = 0, size = 0;
    int32_t r = pipePool(pipe, 1, 5, &id, &size);
    if (r != 0)
        return r;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (p)
        p->nRawSclPoolId = id;
    ISP_SYS_PRIV_POOL_SET(pipe, id);
    return 0;
}

// Uses quarter-size buffers and 9 blocks. Call it before isp_fw_pfr_mask_prepare_buf, which works
// on the PFR context that receives the pool and the block size here.
int32_t isp_fw_pipe_pfr_mask_pool_create(uint32_t pipe) {
    uint32_t id = 0, size = 0;
    int32_t r = pipePool(pipe, 2, 9, &id, &size);
    if (r != 0)
        return r;
    // Not tested again, because pipePool returns 0 only if it found the context.
    VinGlobalCtx *ctx = g_ctx.load();
    if (ctx->pPfrCtx) {
        static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->nMaskPool[pipe] = id;
        static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->nMaskBlkSize[pipe] = size;
    }
    return 0;
}

// ---- suspend and resume ---------------------------------------------------------------------

int32_t isp_fw_SuspendResumeCallBack(int32_t event) {
    KZ_ISP_LOG_INFO("%s event:%d\n", __func__, event);
    if (event == 0) {
        // The wake lock is held until the pipes are quiet, so the platform can't go to sleep in
        // the middle of stopping them. Events other than 0 and 1 are logged and ignored.
        KZ_SYS_WakeLock(VIN_WAKE_LOCK);
        g_sleep.store(ISP_ENTERING_SLEEP);
        isp_fw_pipe_entersleep();
        KZ_SYS_WakeUnlock(VIN_WAKE_LOCK);
    } else if (event == 1) {
        g_sleep.store(ISP_WAKING);
        isp_fw_pipe_exitsleep();
    }
    return 0;
}

// Stops the hardware of each created pipe but keeps its contexts, databases and state, so that the
// resume can continue without a new start. Errors are logged and the next step follows, since a
// suspend is not called off here.
int32_t isp_fw_pipe_entersleep(void) {
    VinGlobalCtx *ctx = g_ctx.load();
    if (!ctx)
        return kNull;
    // Saved before sensors and devices are stopped, so the snapshot shows the interrupt setup of
    // normal running.
    ife_top_read_int_reg(g_ifeInt);
    itp_top_read_int_reg(g_itpInt);
    for (uint32_t pipe = 0; pipe < KZ_VIN_MAX_PIPE; ++pipe) {
        if (!ctx->pPipe[pipe])
            continue;
        // The source is silenced first, then the raw dump and the device, and the NPU is waited
        // for at the end. In this order no new frame feeds the stages being stopped.
        if (kz_isp_sns_set_streaming(pipe, 0) != 0)
            KZ_ISP_LOG_ERR("ISP Stream off failed\n");
        KZ_VIN_PIPE_ATTR_T attr{};
        if (kz_cam_pdb_get_pipe_attr(pipe, &attr) != 0)
            KZ_ISP_LOG_ERR("cam pdb get pipe failed\n");
        uint32_t dev = 0;
        kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
        if (attr.ePipeDataSrc == 1 && isp_fw_dev_sif_dump_raw_stop(dev) != 0)
            KZ_ISP_LOG_ERR(" Vin write data disable failed\n");
        isp_dev_pdb_t *d = nullptr;
        if (kz_cam_pdb_get_dev_attr_inner(dev, &d) != 0 || !d)
            KZ_ISP_LOG_ERR(" get dev attr inner failed\n");
        else
            d->bEnable = 0;
        kz_isp_fw_dev_stop(dev);
        g_sleep.store(ISP_ASLEEP);
        // The two NPU contexts are shared by the pipes, so this waits for their work as a whole.
        // Each wait gives up after about 50 ms, and the suspend then goes on.
        waitTask(hdrnrBusy, ctx, "isp npu was not finish before destory!");
        waitTask(eisBusy, ctx, "isp npu eis was not finish before destory!");
        KZ_ISP_LOG_INFO("%s sleep pipe %d \n", __func__, pipe);
    }
    isp_sys_get_axi_status();
    KZ_ISP_LOG_ERR("isp enter sleep finish \n");
    return 0;
}

// Brings the created pipes back in the reverse direction: interrupts, control key, device, raw
// dump, and the sensor last. One failing pipe makes the result -1 but the others are still
// resumed.
int32_t isp_fw_pipe_exitsleep(void) {
    VinGlobalCtx *ctx = g_ctx.load();
    if (!ctx)
        return kNull;
    ife_top_write_int_reg(g_ifeInt);
    itp_top_write_int_reg(g_itpInt);
    int32_t ret = 0;
    for (uint32_t pipe = 0; pipe < KZ_VIN_MAX_PIPE; ++pipe) {
        if (!ctx->pPipe[pipe])
            continue;
        KZ_VIN_PIPE_ATTR_T attr{};
        if (kz_cam_pdb_get_pipe_attr(pipe, &attr) != 0)
            KZ_ISP_LOG_ERR("cam pdb get pipe failed\n");
        // The stored key is read back and set again, not derived anew, so changes made to it since
        // the start survive the sleep. The zeros stand if the read fails.
        uint8_t key[4] = {0, 0, 0, 0};
        isp_fw_pipe_ctrl_get(pipe, key);
        int32_t r = isp_fw_pipe_ctrl_set(pipe, ctx, key);
        if (r != 0) {
            KZ_ISP_LOG_ERR("pipeline set failed, ret = 0x%x\n", static_cast<unsigned>(r));
            ret = -1;
        }
        uint32_t dev = 0;
        kz_cam_pdb_get_devid_by_pipeid(pipe, &dev);
        // Applies to sensor data in a sensor mode other than 1, and is done while the device is
        // still stopped.
        if (attr.ePipeDataSrc == 0 && attr.eSnsMode != 1)
            isp_ife_blc_bypass_set(pipe, 0);
        if ((r = kz_isp_fw_dev_setup(dev)) != 0) {
            KZ_ISP_LOG_ERR("vin dev setup failed, ret = 0x%x\n", static_cast<unsigned>(r));
            ret = -1;
        }
        // Writing raw data starts before the sensor streams again, so the buffers are ready when
        // the first frame arrives.
        if (attr.ePipeDataSrc == 1 && (r = isp_fw_dev_sif_dump_raw_start(dev)) != 0) {
            KZ_ISP_LOG_ERR("Vin write data enable failed, ret = 0x%x\n", static_cast<unsigned>(r));
            ret = -1;
        }
        if ((r = kz_isp_sns_set_streaming(pipe, 1)) != 0) {
            KZ_ISP_LOG_ERR("ISP Stream on failed, retval=0x%x.\n", static_cast<unsigned>(r));
            ret = -1;
        }
        KZ_ISP_LOG_INFO("%s exit sleep pipe %d \n", __func__, pipe);
    }
    // Set after the loop, whether or not a pipe failed, so the sleep state does not tell if the
    // resume worked; the returned value does.
    g_sleep.store(ISP_AWAKE);
    KZ_ISP_LOG_INFO("%s exit sleep finish\n", __func__);
    return ret == 0 ? 0 : ret;
}

} // extern "C"
