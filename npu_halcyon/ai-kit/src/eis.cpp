// The EIS inference: the previous and the current frame bound to inputs 0
// and 1 by their sizes, the black levels of model type 27 as two affine
// runtime variables, one output; every refusal a parameter-error report.
#include <cstring>

#include "algo_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

// The black-level tensor: scale 1, offset -(black level c), clip 65535.
bool fill_black_level(const KZ_U32 black[4], const KZ_JOINT_IOMETA_T &meta, KZ_JOINT_IO_BUFFER_T &buf,
                      std::vector<uint8_t> &vec) {
    // 96 bytes are the twelve 8-byte doubles built below, so a tensor of another size cannot hold
    // this layout.
    if (!meta.pExtraMeta || meta.pExtraMeta->eRtvType != KZ_JOINT_RTV_AFFINE || meta.nSize != 96) {
        KIT_PARAM_ERROR();
        return false;
    }
    double d[12];
    // Three groups of four: scales at 0-3, offsets at 4-7, clips at 8-11. A black level of 256 in
    // channel 1 gives d[1] = 1, d[5] = -256 and d[9] = 65535. The level becomes a double before
    // the subtraction, so the unsigned value cannot wrap.
    for (int c = 0; c < 4; ++c) {
        d[c] = 1.0;
        d[4 + c] = 0.0 - static_cast<double>(black[c]);
        d[8 + c] = 65535.0;
    }
    put_affine(buf, vec, d);
    return true;
}

namespace {

// A parameter-error refusal of the calling function.
#define EIS_REFUSE()                                                                                                   \
    do {                                                                                                               \
        KIT_PARAM_ERROR();                                                                                             \
        return KZ_AI_KIT_ERR_INVALID_PARAM;                                                                            \
    } while (0)

KZ_S32 eis(KZ_AI_KIT_EIS_Task *t, KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle) {
    // A null task gets the error code without the report that EIS_REFUSE makes.
    if (!t)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    const ai_kit_semantic_handle_t *h = semantic_of(t->handle);
    if (!h || !h->io_info || (h->model_type != KZ_AI_KIT_MODEL_TYPE_EIS && h->model_type != 27))
        EIS_REFUSE();
    if (t->nCurrentNum != 1 || t->nPreviousNum != 1 || t->nOutputNum != 1)
        EIS_REFUSE();
    if (!t->pCurrent || !t->pPrevious || !t->pOutput)
        EIS_REFUSE();
    algo_call call(h, 1, false, 0);
    const KZ_JOINT_IO_INFO_T *info = call.info;
    const bool black = h->model_type == 27;
    // Guards the fixed indexes used below: 0 and 1 for the frames, 2 and 3 for the black levels.
    if (info->nInputSize < (black ? 4u : 2u))
        EIS_REFUSE();
    const KZ_AI_KIT_Frame &cur = t->pCurrent[0], &prev = t->pPrevious[0];
    const KZ_JOINT_IOMETA_T &m0 = info->pInputs[0], &m1 = info->pInputs[1];
    // Sizes decide which tensor takes which frame, and input 0 is tried for the previous frame
    // first. With equal tensor sizes, previous therefore goes to 0 and current to 1. With tensors
    // of 100 and 200 bytes, a previous frame of 200 and a current one of 100 take the swapped
    // branch.
    if (prev.nSize == m0.nSize) {
        if (cur.nSize != m1.nSize)
            EIS_REFUSE();
        put_frame(call.ins[0], prev);
        put_frame(call.ins[1], cur);
    } else {
        if (prev.nSize != m1.nSize || cur.nSize != m0.nSize)
            EIS_REFUSE();
        put_frame(call.ins[1], prev);
        put_frame(call.ins[0], cur);
    }
    // Each black-level tensor gets its own vector from the call. A failure returns directly
    // because fill_black_level has already reported it.
    if (black)
        for (KZ_U32 i = 2; i < 4; ++i)
            if (!fill_black_level(t->nBlackLevel, info->pInputs[i], call.ins[i], call.vecs[i]))
                return KZ_AI_KIT_ERR_INVALID_PARAM;
    // The count is tested first, so pOutputs[0] is not read when the model has no output.
    if (info->nOutputSize < 1 || t->pOutput[0].nSize != info->pOutputs[0].nSize)
        EIS_REFUSE();
    put_frame(call.outs[0], t->pOutput[0]);
    return map_run_result(call.run(resource, task_handle));
}

} // namespace

} // namespace kz_ai_kit

extern "C" {

KZ_S32 KZ_AI_KIT_EIS_Async_Inference(KZ_AI_KIT_EIS_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                     void **pTaskHandle) {
    return kz_ai_kit::eis(pTask, pResource, pTaskHandle);
}

KZ_S32 KZ_AI_KIT_EIS_Inference(KZ_AI_KIT_EIS_Task *pTask) {
    return KZ_AI_KIT_EIS_Async_Inference(pTask, nullptr, nullptr);
}

} // extern "C"
