// The SuperPoint inference: one frame in, the key-point outputs by name,
// each output tensor's own buffer bound to the frame its name selects.
#include <cstring>

#include "algo_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

const char *const kFunc = "KZ_AI_KIT_SUPERPOINT_Inference";

// Binds every model input to input frame 0 and the outputs to output frames, then runs. A failed
// check or bind returns before call.run, so the model does not run on a half-bound call.
KZ_S32 superpoint(KZ_AI_KIT_SUPERPOINT_Task *t) {
    // The arguments are evaluated before validate_task can refuse a null task, so each read of t
    // carries its own null guard.
    const ai_kit_semantic_handle_t *h =
        validate_task(kFunc, "SUPERPOINT", !t, t ? t->handle : nullptr, IO_RULE_ONE_EACH, t ? t->nOutputNum : 0,
                      t ? t->pOutput : nullptr);
    if (!h)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    algo_call call(h, 1, true, 0);
    const KZ_JOINT_IO_INFO_T *info = call.info;
    for (KZ_U32 i = 0; i < info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
        if (!m.pExtraMeta) {
            KIT_PARAM_ERROR();
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        // A model with several inputs passes only if all of them bear this name, and they then
        // share frame 0.
        if (std::strcmp(name_of(m), "input:1") != 0) {
            algo_error(kFunc, "Unsupported input tensor name %s, rtv type %d", name_of(m), static_cast<int>(rtv_of(m)));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        if (!bind_frame(kFunc, call.ins[i], m, {t->nInputNum, t->pInput}, 0,
                        "Invalid SUPERPOINT params: the number of input frames is %d, the pointer to input frame is %p",
                        "Size mismatch error for %s, current input size %d, expected io meta size %d"))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    const frame_group out{t->nOutputNum, t->pOutput};
    const char *const count =
        "Invalid SUPERPOINT params: the number of output frames is %d, the pointer to output frame is %p";
    const char *const size = "Size mismatch error for %s, output size %d, expected io meta size %d";
    // A lone output takes frame 0 whatever its name, so a single output called "100" is bound to
    // frame 0 here, not to frame 1 as in the loop below.
    if (info->nOutputSize == 1)
        return bind_frame(kFunc, call.outs[0], info->pOutputs[0], out, 0, count, size)
                   ? map_run_result(call.run(nullptr, nullptr))
                   : KZ_AI_KIT_ERR_INVALID_PARAM;
    // The order of the outputs in the model does not matter: with "100" first and "88" second,
    // buffer 0 takes frame 1 and buffer 1 takes frame 0.
    for (KZ_U32 j = 0; j < info->nOutputSize; ++j) {
        const KZ_JOINT_IOMETA_T &m = info->pOutputs[j];
        const char *name = name_of(m);
        uint32_t k;
        if (std::strcmp(name, "88") == 0 || std::strcmp(name, "96") == 0) {
            k = 0;
        } else if (std::strcmp(name, "100") == 0) {
            k = 1;
        } else {
            // An unknown name refuses the whole call rather than running with a buffer left
            // unbound.
            algo_error(kFunc, "Unsupported output tensor name %s, io meta size %d", name, static_cast<int>(m.nSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        // Buffer j is tensor j's: it takes the frame the name selects, whose
        // size is compared.
        if (!bind_frame(kFunc, call.outs[j], m, out, k, count, size))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    return map_run_result(call.run(nullptr, nullptr));
}

} // namespace

} // namespace kz_ai_kit

extern "C" KZ_S32 KZ_AI_KIT_SUPERPOINT_Inference(KZ_AI_KIT_SUPERPOINT_Task *pTask) {
    return kz_ai_kit::superpoint(pTask);
}
