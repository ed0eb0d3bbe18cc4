// The module list of a pipe, its traversal with the per-module timing, the
// three registration orders position by position, the firmware module
// context and the frame-skip convention.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_alg_testing.h"
#include "kz_isp_alg_yuv_mods.h"
#include "kz_isp_comm.h"
#include "kz_isp_hal.h"

namespace {

// The registration function of each position (module id); null where the
// module is not built yet: the position registers nothing.
IspAlgRegisterFn builtin(uint32_t id) {
    // An id without a case yields null, and registerOrder then skips that position instead of
    // failing.
    switch (id) {
    case ISP_ALG_BLC:
        return kz_isp_mod_register_blc;
    case ISP_ALG_DPC:
        return kz_isp_mod_register_dpc;
    case ISP_ALG_LTM:
        return kz_isp_mod_register_ltm;
    case ISP_ALG_AE:
        return kz_isp_mod_register_ae;
    case ISP_ALG_AWB:
        return kz_isp_mod_register_awb;
    case ISP_ALG_AF:
        return kz_isp_mod_register_af;
    case ISP_ALG_LSC_BILINEAR:
        return kz_isp_mod_register_lsc_bilinear;
    case ISP_ALG_LSC_BICUBIC:
        return kz_isp_mod_register_lsc_bicubic;
    case ISP_ALG_CAC:
        return kz_isp_mod_register_cac;
    case ISP_ALG_DEM:
        return kz_isp_mod_register_dem;
    case ISP_ALG_CLC:
        return kz_isp_mod_register_clc;
    case ISP_ALG_LCE:
        return kz_isp_mod_register_lce;
    case ISP_ALG_CSC0:
        return kz_isp_mod_register_csc0;
    case ISP_ALG_CSC1:
        return kz_isp_mod_register_csc1;
    case ISP_ALG_GAMMA:
        return kz_isp_mod_register_gamma;
    case ISP_ALG_YUV_SCL:
        return kz_isp_mod_register_yuv_scl;
    case ISP_ALG_DRC:
        return kz_isp_mod_register_ydrc_idrc;
    default:
        return nullptr;
    }
}

// Positions a test replaced (`replaced[id]`), with their functions.
bool g_replaced[ISP_ALG_ID_NUM];
// Read only where g_replaced is true. The separate flag lets null itself be a replacement, which
// makes the position register nothing.
IspAlgRegisterFn g_replacement[ISP_ALG_ID_NUM];

// A replacement wins over the built-in function even when it is null. An id outside the table
// skips the lookup and ends in builtin's default case.
IspAlgRegisterFn registration(uint32_t id) {
    if (id < ISP_ALG_ID_NUM && g_replaced[id])
        return g_replacement[id];
    return builtin(id);
}

// The lists, in list order (the order of processing each frame).
const uint32_t kFullOrder[] = {ISP_ALG_AE,   ISP_ALG_AWB, ISP_ALG_DPC,   ISP_ALG_BLC,  ISP_ALG_LSC_BILINEAR,
                               ISP_ALG_CAC,  ISP_ALG_LSC_BICUBIC,     ISP_ALG_AF,   ISP_ALG_LTM,
                               ISP_ALG_DEM,  ISP_ALG_GAMMA, ISP_ALG_CLC, ISP_ALG_CSC0, ISP_ALG_CSC1,
                               ISP_ALG_LCE,  ISP_ALG_YUV_SCL,         ISP_ALG_DRC};
// Keeps the relative order of kFullOrder, so the modules shared by both lists run in the same
// sequence.
const uint32_t kIfeOrder[] = {ISP_ALG_AE, ISP_ALG_AWB, ISP_ALG_DPC, ISP_ALG_BLC, ISP_ALG_AF};
// None of the statistics modules (AE, AWB, AF) are in this list, only the three late stages in
// their kFullOrder sequence.
const uint32_t kYuvOrder[] = {ISP_ALG_CSC1, ISP_ALG_LCE, ISP_ALG_YUV_SCL};

// N is deduced from the array, so an order can grow or shrink without a separate count. Only a
// null list gives -1. The results of the registration functions are dropped, so 0 does not prove
// that every module is in the list.
template <size_t N> int32_t registerOrder(IspAlgList *list, const uint32_t (&order)[N]) {
    if (!list) {
        KZ_ISP_LOG_ERR("Invalid params!\n");
        return -1;
    }
    // A registration that fails leaves its module out of the list.
    for (uint32_t id : order)
        if (IspAlgRegisterFn reg = registration(id))
            reg(list, __insert_alg_list_tail);
    return 0;
}

// Timing labels, padded to 20 characters and a blank.
const char *const kLabels[ISP_ALG_ID_NUM] = {
    nullptr,
    "ISP_ALG_BLC          ", "ISP_ALG_DPC          ", "ISP_ALG_LSC_BILINEAR ", "ISP_ALG_LTM          ",
    "ISP_ALG_AWB          ", "ISP_ALG_AE           ", "ISP_ALG_AF           ", "ISP_ALG_CAC          ",
    "ISP_ALG_DEM          ", "ISP_ALG_CLC          ", "ISP_ALG_LSC_BICUBIC  ", "ISP_ALG_CSC0         ",
    "ISP_ALG_CSC1         ", "ISP_ALG_GAMMA        ", "ISP_ALG_LCE          ", "ISP_ALG_YUV_SCL      ",
    nullptr,
};

// Runs after the list is gone, so the modules' own deinit hooks can no longer be reached through a
// traversal. What they would have released is taken from the context directly. The pointers are
// set to null after the frees, so a second call finds nothing left to free.
void freeGlue(IspFwModCtx *ctx) {
    // The modules' state of a context destroyed without deinit.
    IspModArg arg{};
    arg.nPipe = 0xFF; // no pipe of its own: the pipe's active mark stays
    arg.pModCtx = ctx;
    // Either pointer alone is enough to call the deinit, which covers a state where just one of
    // the two was set.
    if (ctx->tLtm.handle || ctx->tLtm.scratch)
        isp_alg_ltm_deinit(&arg);
    free(ctx->tAe.pInput);
    ctx->tAe.pInput = nullptr;
    free(ctx->tAwb.pInput);
    ctx->tAwb.pInput = nullptr;
}

} // namespace

extern "C" {

// Affects registrations made afterwards; a list that is already filled keeps its modules. A null
// fn is accepted and empties the position, while an id out of range is ignored.
void isp_alg_testing_register(uint32_t id, IspAlgRegisterFn fn) {
    if (id >= ISP_ALG_ID_NUM)
        return;
    g_replaced[id] = true;
    g_replacement[id] = fn;
}

// Clearing the flags alone would bring back the built-in functions; the pointers are cleared too
// so that no stale function remains.
void isp_alg_testing_reset(void) {
    memset(g_replaced, 0, sizeof g_replaced);
    memset(g_replacement, 0, sizeof g_replacement);
}

// The zeroed memory gives a null pHead, which is how an empty list is recognised everywhere here.
// The caller owns the list and releases it with isp_alg_destroy.
IspAlgList *isp_alg_create(void) {
    IspAlgList *list = static_cast<IspAlgList *>(calloc(1, sizeof(IspAlgList)));
    if (!list) {
        KZ_ISP_LOG_ERR("__create_alg_list failed\n");
        return nullptr;
    }
    pthread_mutex_init(&list->tLock, nullptr);
    return list;
}

// Frees the nodes, the module objects and the list itself, but runs no deinit hook. A caller that
// needs the hooks must traverse with ISP_ALG_OP_DEINIT first.
int32_t isp_alg_destroy(IspAlgList *list) {
    if (!list) {
        KZ_ISP_LOG_ERR("Invalid params!\n");
        return -1;
    }
    pthread_mutex_lock(&list->tLock);
    // The ring has no null end, so the walk stops on coming back to the head. The do-while needs
    // at least one node, hence the test for an empty list.
    if (IspAlgNode *head = list->pHead) {
        IspAlgNode *n = head;
        do {
            // The successor is read before the node that holds it is freed.
            IspAlgNode *next = n->pNext;
            free(n->pModule);
            free(n);
            n = next;
        } while (n != head);
        list->pHead = nullptr;
    }
    // A mutex must not be destroyed while it is locked, so it is released first. No other thread
    // may still be using the list at this point.
    pthread_mutex_unlock(&list->tLock);
    pthread_mutex_destroy(&list->tLock);
    free(list);
    return 0;
}

int32_t isp_alg_register(IspAlgList *list) { return registerOrder(list, kFullOrder); }
int32_t isp_alg_register_ife(IspAlgList *list) { return registerOrder(list, kIfeOrder); }
int32_t isp_alg_register_yuv(IspAlgList *list) { return registerOrder(list, kYuvOrder); }

// Appends at the tail, so registration order becomes processing order. After a successful
// insertion the list owns the module and isp_alg_destroy releases it with free, so it must come
// from malloc or calloc.
int32_t __insert_alg_list_tail(IspAlgList *list, uint32_t id, IspAlgModule *module) {
    if (!list || !module)
        return -1;
    if (pthread_mutex_lock(&list->tLock) != 0) {
        KZ_ISP_LOG_ERR("lock plst error: fail!!!\n");
        return -1;
    }
    int32_t r = 0;
    IspAlgNode *n = static_cast<IspAlgNode *>(calloc(1, sizeof(IspAlgNode)));
    if (!n) {
        KZ_ISP_LOG_ERR("__create_alg_list_node malloc failed\n");
        if (list->pHead)
            KZ_ISP_LOG_ERR("__insert_alg_list_node failed\n");
        free(module); // the module is left out; the list owns nothing of it
        r = -1;
    } else {
        n->nId = id;
        n->pModule = module;
        // The first node is its own predecessor and successor, which closes the ring from the
        // start.
        if (!list->pHead) {
            n->pPrev = n->pNext = n;
            list->pHead = n;
        } else {
            // The head's pPrev is the tail, so appending needs no walk. With only A in the list,
            // tail is A: B gets A on both sides, then A's pNext and pPrev both become B. The new
            // node's links are set before the ring is changed.
            IspAlgNode *tail = list->pHead->pPrev;
            n->pPrev = tail;
            n->pNext = list->pHead;
            tail->pNext = n;
            list->pHead->pPrev = n;
        }
    }
    if (pthread_mutex_unlock(&list->tLock) != 0) {
        KZ_ISP_LOG_ERR("__unlock plst error: fail!!!\n");
        return -1;
    }
    return r;
}

// Runs one operation on one module. A missing hook counts as success, and the hooks' return values
// are dropped, so a failing module does not stop those after it. Only an unknown op gives -1.
int32_t __travel_run(uint32_t op, IspAlgModule *m, void *arg, void *arg2) {
    KZ_ISP_LOG_DBG("travel isp alg: %d\n", static_cast<int>(op));
    IspModArg *a = static_cast<IspModArg *>(arg);
    switch (op) {
    case ISP_ALG_OP_INIT:
        if (m->init)
            m->init(a);
        // The timing window restarts with every init, also for a module that has no init hook.
        memset(m->nElapsedUs, 0, sizeof m->nElapsedUs);
        memset(m->nCalls, 0, sizeof m->nCalls);
        return 0;
    case ISP_ALG_OP_DEINIT:
        if (m->deinit)
            m->deinit(a);
        return 0;
    case ISP_ALG_OP_PROCESS: {
        if (!m->process)
            return 0;
        // A monotonic clock is used so that a change of the system time cannot distort the
        // difference.
        const uint64_t t0 = kz_isp_get_monotonic_us();
        m->process(a, arg2);
        const uint32_t id = m->nId;
        // The id indexes the timing arrays and kLabels, so it must be checked first. Index 0 of
        // kLabels is null and must not reach the %s below.
        if (id >= ISP_ALG_BLC && id <= ISP_ALG_YUV_SCL) {
            m->nElapsedUs[id] += kz_isp_get_monotonic_us() - t0;
            // After ISP_ALG_TIMING_CALLS runs the mean is logged and both values return to zero.
            // Each figure therefore covers its own window, not the time since init.
            if (++m->nCalls[id] % ISP_ALG_TIMING_CALLS == 0) {
                KZ_ISP_LOG_DBG("%salg_type = %d, takes %lld us\n", kLabels[id], static_cast<int>(id),
                               static_cast<long long>(m->nElapsedUs[id] / ISP_ALG_TIMING_CALLS));
                m->nCalls[id] = 0;
                m->nElapsedUs[id] = 0;
            }
        } else {
            KZ_ISP_LOG_DBG("alg_type = %d, no statistical time\n", static_cast<int>(id));
        }
        return 0;
    }
    default:
        KZ_ISP_LOG_ERR("__travel_run: invalid action %d\n", static_cast<int>(op));
        return -1;
    }
}

// Visits the modules in list order and returns 0 whatever they report; only a null list fails. The
// list's lock is not taken here, so nothing may insert into or destroy the list during a
// traversal.
int32_t isp_alg_travel(IspAlgList *list, uint32_t op, void *arg, void *arg2) {
    if (!list) {
        KZ_ISP_LOG_ERR("Invalid params!\n");
        return -1;
    }
    IspAlgNode *head = list->pHead;
    // An empty list is a success, and the do-while below could not handle it.
    if (!head)
        return 0;
    IspAlgNode *n = head;
    do {
        __travel_run(op, n->pModule, arg, arg2);
        n = n->pNext;
    } while (n != head);
    return 0;
}

// Derives the list type from nModeBits of the pipe's record. For example 0x18 or 0x1C gives
// ISP_PPL_YUV_ONLY, 0x04 gives ISP_PPL_IFE_ONLY, and 0x05, 0x08 or 0x00 gives ISP_PPL_FULL.
uint32_t isp_fw_mod_select_ppl_mode_type(uint32_t pipe, uint32_t *type) {
    isp_pipe_pdb_t *rec = nullptr;
    if (!type || kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_ALG_ERR_NULL;
    }
    const uint8_t bits = rec->nModeBits;
    // Both bits of 0x18 must be set, one alone is not enough. This test comes first, so it also
    // decides when 0x04 is set as well.
    if ((bits & 0x18u) == 0x18u)
        *type = ISP_PPL_YUV_ONLY;
    else if (!(bits & 0x01u) && (bits & 0x04u))
        *type = ISP_PPL_IFE_ONLY;
    else
        *type = ISP_PPL_FULL;
    return 0;
}

// Builds the context and fills its list for the given type, without running any module; that is
// left to kz_isp_fw_mod_init. The pointer at out is written only on success, and the caller then
// owns the context.
uint32_t kz_isp_fw_mod_create(IspFwModCtx **out, uint32_t type) {
    if (!out || type < 1 || type > 4) {
        KZ_ISP_LOG_ERR("malloc mod context failed. [%m]\n");
        return ISP_ALG_ERR_RANGE;
    }
    IspFwModCtx *ctx = static_cast<IspFwModCtx *>(calloc(1, sizeof(IspFwModCtx)));
    if (!ctx) {
        KZ_ISP_LOG_ERR("malloc mod context failed. [%m]\n");
        return ISP_ALG_ERR_NOMEM;
    }
    ctx->pList = isp_alg_create();
    if (!ctx->pList) {
        free(ctx);
        return ISP_ALG_ERR_FAILED;
    }
    KZ_ISP_LOG_INFO("fw_mod_create: %d\n", static_cast<int>(type));
    if (type == ISP_PPL_FULL) {
        isp_alg_register(ctx->pList);
    } else if (type == ISP_PPL_IFE_ONLY) {
        isp_alg_register_ife(ctx->pList);
    } else if (type == ISP_PPL_YUV_ONLY) {
        isp_alg_register_yuv(ctx->pList);
    } else {
        // A type may pass the range check of 1 to 4 and still match none of the three lists.
        // Everything made so far is then undone.
        isp_alg_destroy(ctx->pList);
        free(ctx);
        return ISP_ALG_ERR_FAILED;
    }
    ctx->eType = type;
    *out = ctx;
    return 0;
}

// Works with or without an earlier kz_isp_fw_mod_deinit. The hooks are not run here; freeGlue
// picks up the state that remains in the context, so it must come before the context is freed.
uint32_t kz_isp_fw_mod_destory(IspFwModCtx *ctx) {
    if (!ctx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_ALG_ERR_NULL;
    }
    isp_alg_destroy(ctx->pList);
    freeGlue(ctx);
    free(ctx);
    return 0;
}

// The type and the error code share one return value, so a caller has to compare with
// ISP_ALG_ERR_NULL before using it as a type.
uint32_t kz_isp_fw_mod_get_type(const IspFwModCtx *ctx) {
    if (!ctx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_ALG_ERR_NULL;
    }
    return ctx->eType;
}

// Needs the sensor's record for the pipe, unlike deinit and process. A module that fails its init
// is not reported, because the traversal drops hook results.
uint32_t kz_isp_fw_mod_init(IspFwModCtx *ctx, const IspFwModInput *input) {
    isp_sns_pdb_t *sns = nullptr;
    if (!ctx || !input || kz_cam_pdb_get_sns_attr_inner(input->nPipe, &sns) != 0 || !sns) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_ALG_ERR_NULL;
    }
    // The sensor's gain mode is put into the result area before the traversal, so that the init
    // hooks already find it there. The result area is optional at this stage.
    if (input->pResult)
        input->pResult->tAe.nHcgLcgMode = sns->eSnsHcgLcg;
    // Lives on this stack frame, so a hook may use it during the call but must not keep its
    // address.
    IspModArg arg{input->nPipe, ctx, input->pStatCtx, input->pResult, input->hDrv};
    if (isp_alg_travel(ctx->pList, ISP_ALG_OP_INIT, &arg, nullptr) != 0)
        return ISP_ALG_ERR_TRAVEL;
    return 0;
}

uint32_t kz_isp_fw_mod_deinit(IspFwModCtx *ctx, const IspFwModInput *input) {
    if (!ctx || !input) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_ALG_ERR_NULL;
    }
    IspModArg arg{input->nPipe, ctx, input->pStatCtx, input->pResult, input->hDrv};
    if (isp_alg_travel(ctx->pList, ISP_ALG_OP_DEINIT, &arg, nullptr) != 0)
        return ISP_ALG_ERR_TRAVEL;
    return 0;
}

uint32_t kz_isp_fw_mod_process(IspFwModCtx *ctx, const IspFwModInput *input) {
    if (!ctx || !input) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_ALG_ERR_NULL;
    }
    // For processing, the result area travels as the separate second argument and its slot in the
    // argument block stays null. Init and deinit pass it inside the block instead.
    IspModArg arg{input->nPipe, ctx, input->pStatCtx, nullptr, input->hDrv};
    if (isp_alg_travel(ctx->pList, ISP_ALG_OP_PROCESS, &arg, input->pResult) != 0)
        return ISP_ALG_ERR_FAILED;
    // The record supplies the frame count for the loop below. It is fetched after the traversal,
    // so on this error the modules have already run but no register write was queued.
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(input->nPipe, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_ALG_ERR_NULL;
    }
    // The frame's register writes go to the hardware with the next frame.
    for (uint32_t chn = 0; chn < rec->nFrameNum && chn < 4; ++chn)
        IFE_VREG_IO_INC_REG_USER_CFG(input->nPipe, chn);
    // Called once for the pipe, while the IFE call above is repeated for each frame channel, up to
    // four.
    ITP_VREG_IO_INC_REG_USER_CFG(input->nPipe);
    return 0;
}

// Returns 1 when the module should sit this frame out. Starting from a zero counter, mode 1 gives
// skip, run, skip, run, and mode 2 gives skip, skip, run. With mode 0 or no counter every frame
// runs.
int32_t isp_alg_frame_skip(const char *name, uint32_t mode, uint32_t *counter) {
    if (!counter)
        return 0;
    if (mode == 1 || mode == 2) {
        if (*counter < mode) {
            (*counter)++;
            KZ_ISP_LOG_DBG("%s skip num %d\n", name ? name : "", static_cast<int>(*counter));
            return 1;
        }
        *counter = 0;
        return 0;
    }
    // An unknown mode is logged and then treated like mode 0; the counter is not touched.
    if (mode != 0)
        KZ_ISP_LOG_ERR("nAlgMode skip num match error \n");
    return 0;
}

// Shared body of the modules' registration functions. The caller supplies its own error codes and
// message text, and insertResult decides whether a failed insertion is passed on or reported as 0.
int32_t kz_isp_mod_register(IspAlgList *list, IspAlgInsertFn insert, uint32_t id, int32_t (*init)(IspModArg *),
                            int32_t (*deinit)(IspModArg *), int32_t (*process)(IspModArg *, void *), int32_t noList,
                            int32_t noMem, const char *noMemText, int withReason, int insertResult) {
    if (!list) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return noList;
    }
    IspAlgModule *m = static_cast<IspAlgModule *>(calloc(1, sizeof(IspAlgModule)));
    if (!m) {
        if (withReason)
            KZ_ISP_LOG_ERR("%s[%s]\n", noMemText, strerror(errno));
        else
            KZ_ISP_LOG_ERR("%s\n", noMemText);
        return noMem;
    }
    m->nId = id;
    m->init = init;
    m->deinit = deinit;
    m->process = process;
    // Without an insert function there is nobody to take the module over, so it is freed and the
    // call still succeeds.
    if (!insert) {
        free(m);
        return 0;
    }
    // The module is handed over here and must not be used afterwards, since the insert function
    // may already have freed it.
    const int32_t r = insert(list, id, m);
    return insertResult ? r : 0;
}

} // extern "C"
