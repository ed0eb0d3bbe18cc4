// The optical-flow inference: two patches, every output named "output",
// the batch left for the runtime to derive from the buffers.
#include <cstring>

#include "algo_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

const char *const kFunc = "KZ_AI_KIT_OPTICAL_FLOW_Inference";

KZ_S32 optical_flow(KZ_AI_KIT_OPTICAL_FLOW_Task *t) {
    const ai_kit_semantic_handle_t *h =
        validate_task(kFunc, "OPTICAL_FLOW", !t, t ? t->handle : nullptr, IO_RULE_TWO_INPUTS, t ? t->nOutputNum : 0,
                      t ? t->pOutput : nullptr);
    if (!h)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    algo_call call(h, 0, true, 0);
    const KZ_JOINT_IO_INFO_T *info = call.info;
    for (KZ_U32 i = 0; i < info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
        if (!m.pExtraMeta) {
            KIT_PARAM_ERROR();
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        const char *name = name_of(m);
        bool ok;
        if (std::strcmp(name, "patch0") == 0) {
            ok = bind_frame(kFunc, call.ins[i], m, {t->nLeftNum, t->pLeft}, 0,
                            "Invalid OPTICAL_FLOW params: the number of input left frames is %d, the pointer to input "
                            "left frame is %p",
                            "Size mismatch error for %s, input left size %d, expected io meta size %d");
        } else if (std::strcmp(name, "patch1") == 0) {
            ok = bind_frame(kFunc, call.ins[i], m, {t->nRightNum, t->pRight}, 0,
                            "Invalid OPTICAL_FLOW params: the number of input right frames is %d, the pointer to input "
                            "right frame is %p",
                            "Size mismatch error for %s, input right size %d, expected io meta size %d");
        } else {
            algo_error(kFunc, "Unsupported input tensor name %s, rtv type %d", name, static_cast<int>(rtv_of(m)));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        if (!ok)
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    const char *const count =
        "Invalid OPTICAL_FLOW params: the number of output frames is %d, the pointer to output frame is %p";
    const char *const size = "Size mismatch error for %s, output size %d, expected io meta size %d";
    for (KZ_U32 j = 0; j < info->nOutputSize; ++j) {
        const KZ_JOINT_IOMETA_T &m = info->pOutputs[j];
        if (info->nOutputSize > 1 && std::strcmp(name_of(m), "output") != 0) {
            algo_error(kFunc, "Unsupported output tensor name %s, io meta size %d", name_of(m),
                       static_cast<int>(m.nSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        // Every output takes frame 0, and frame 0's size is compared.
        if (!bind_frame(kFunc, call.outs[j], m, {t->nOutputNum, t->pOutput}, 0, count, size))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    return map_run_result(call.run(nullptr, nullptr));
}

} // namespace

} // namespace kz_ai_kit

extern "C" KZ_S32 KZ_AI_KIT_OPTICAL_FLOW_Inference(KZ_AI_KIT_OPTICAL_FLOW_Task *pTask) {
    return kz_ai_kit::optical_flow(pTask);
}
