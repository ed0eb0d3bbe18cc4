// The de-purple inference: one RGB frame in, the purple-fringe mask out.
#include <cstring>
#include <string>

#include "algo_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

// Checks a de-purple task against the model's IO info, binds the caller's frame and mask buffer to
// the tensors, and starts the run. The checks go from the task as a whole to the input frame and
// then to each tensor by name and byte size, and the run is reached when all of them pass. The
// synchronous entry point goes through the asynchronous one with a null resource and a null task
// handle, so both share one path.
const char *const kFunc = "KZ_AI_KIT_Depurple_Async_Inference";

// The two tensor names, made when the library is loaded.
const std::string kInputName = "rgb";
const std::string kOutputName = "depurple_mask";

KZ_S32 depurple(KZ_AI_KIT_Depurple_Task *t, KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle) {
    // The arguments are evaluated before the call, so each read of the task is guarded; a null
    // task arrives as a set flag with a null handle and no outputs.
    const ai_kit_semantic_handle_t *h = validate_task(kFunc, "depurple", !t, t ? t->handle : nullptr, IO_RULE_NONE,
                                                      t ? t->nOutputNum : 0, t ? t->pOutput : nullptr);
    if (!h)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    // validate_task is handed the output side alone, so the input count and pointer are tested
    // here, before element 0 is used.
    if (t->nRgbNum == 0 || !t->pRgb) {
        algo_error(kFunc,
                   "Invalid depurple pRGB params: the number of input frames is %d, the pointer to input frame is %p",
                   static_cast<int>(t->nRgbNum), static_cast<const void *>(t->pRgb));
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    algo_call call(h, 1, false, 0);
    const KZ_JOINT_IO_INFO_T *info = call.info;
    // Element 0 of each array is the one that is used; further frames in the task are ignored.
    const KZ_AI_KIT_Frame &rgb = t->pRgb[0], &mask = t->pOutput[0];
    for (KZ_U32 i = 0; i < info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
        if (kInputName != name_of(m)) {
            algo_error(kFunc, "Unsupported input tensor name %s, io meta size %d", name_of(m),
                       static_cast<int>(m.nSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        // Exact equality: a larger frame is refused just like a smaller one.
        if (rgb.nSize != m.nSize) {
            algo_error(kFunc, "Size mismatch error for %s, input size %d, expected io meta size %d", name_of(m),
                       static_cast<int>(rgb.nSize), static_cast<int>(m.nSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        put_frame(call.ins[i], rgb);
    }
    for (KZ_U32 j = 0; j < info->nOutputSize; ++j) {
        const KZ_JOINT_IOMETA_T &m = info->pOutputs[j];
        if (kOutputName != name_of(m)) {
            algo_error(kFunc, "Unsupported output tensor name %s, io meta size %d", name_of(m),
                       static_cast<int>(m.nSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        if (mask.nSize != m.nSize) {
            algo_error(kFunc, "Size mismatch error for %s, output size %d, expected io meta size %d", name_of(m),
                       static_cast<int>(mask.nSize), static_cast<int>(m.nSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        put_frame(call.outs[j], mask);
    }
    return map_run_result(call.run(resource, task_handle));
}

} // namespace

} // namespace kz_ai_kit

extern "C" {

KZ_S32 KZ_AI_KIT_Depurple_Async_Inference(KZ_AI_KIT_Depurple_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                          void **pTaskHandle) {
    return kz_ai_kit::depurple(pTask, pResource, pTaskHandle);
}

KZ_S32 KZ_AI_KIT_Depurple_Inference(KZ_AI_KIT_Depurple_Task *pTask) {
    return KZ_AI_KIT_Depurple_Async_Inference(pTask, nullptr, nullptr);
}

} // extern "C"
