// The HDR-NR inference: the image inputs bound by position, every other
// input through the HDR-NR packing, the runtime's result unchanged.
#include <cstring>

#include "algo_inner.h"
#include "hdrnr_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

// Label for the errors logged here. The entry point without a task handle goes through the same
// path, so its errors carry this name too.
const char *const kFunc = "KZ_AI_KIT_HDRNR_Async_Inference";

// The model types that take the previous output as an image input.
bool takes_previous(uint32_t type) {
    switch (type) {
    case KZ_AI_KIT_MODEL_TYPE_HDRNR:
    case KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR:
    case KZ_AI_KIT_MODEL_TYPE_HDRNR_EIS:
    case KZ_AI_KIT_MODEL_TYPE_HAAR_HDRNR:
    case KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_FBC:
    case KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_NPU_ITP_FBC_OCM_HSK:
    case KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_AFFINE:
    case 31:
    case KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_AFFINE_4_OFFSET:
    case 36:
    case 37:
    case 44:
    case 45: return true;
    default: return false;
    }
}

// A long frame that arrives as one flat run of bytes: [1, 1, 1, n].
bool flat(const KZ_JOINT_IOMETA_T &m) {
    // The dimension count and the pointer are tested before any element is read, so a shorter or
    // null shape simply counts as not flat.
    return m.nShapeSize == 4 && m.pShape && m.pShape[0] == 1 && m.pShape[1] == 1 && m.pShape[2] == 1;
}

const char *const kSizeLine = "size mismatch error for %s, current size %d, expected io meta size %d";
const char *const kOutputLine =
    "Invalid HDRNR params: the number of output frames is %d, the pointer to output frame is %p";
const char *const kOutputSizeLine = "size mismatch error for %s, output size %d, expected io meta size %d";

// Binds the wanted images to the leading model inputs, lets the packing fill the inputs behind
// them, binds the outputs and then runs the call. Each failing step returns at once, so run is not
// reached with partly bound buffers.
KZ_S32 hdrnr(KZ_AI_KIT_HDRNR_Task *t, KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle) {
    if (!t)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    const ai_kit_semantic_handle_t *h = semantic_of(t->handle);
    if (!h || !h->io_info_kit || !h->io_info)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    const KZ_JOINT_IO_INFO_T *info = h->io_info;
    // Short and long are wanted on every call, and the packing needs at least one input after the
    // images, so three inputs are the minimum.
    if (info->nInputSize <= 2) {
        algo_error(kFunc, "Invalid HDRNR io size %d", static_cast<int>(info->nInputSize));
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    // Null parameters get as far as the packing, which rejects them with the invalid-parameter
    // code; until then each use of params has to test for null.
    const KZ_AI_KIT_HDRNR_Params *params = t->pHdrnrParams;
    algo_call call(h, 1, true, params ? params->nRunOption : 0);

    // The images by position.
    struct Step {
        // Row order is the contract with the model: the wanted rows take inputs 0, 1, 2 and so on.
        // A skipped row leaves no gap, so without very short frames the previous output lands on
        // input 2.
        frame_group g;
        const char *line;
        bool wanted;
    } steps[] = {
        {{t->nShortNum, t->pShort},
         "Invalid HDRNR params: the number of short frames is %d, the pointer to short frame is %p",
         true},
        {{t->nLongNum, t->pLong},
         "Invalid HDRNR params: the number of long frames is %d, the pointer to long frame is %p",
         true},
        {{t->nVeryShortNum, t->pVeryShort},
         "Invalid HDRNR params: the number of very short frames is %d, the pointer to very short frame is %p",
         params && params->eHdrMode == 3},
        {{t->nPreviousNum, t->pPrevious},
         "Invalid HDRNR params: the number of previus frames is %d, the pointer to previus frame is %p",
         takes_previous(h->model_type)},
    };
    // Counts the images bound so far. After the loop it is the index of the first parameter input,
    // which the packing receives as its starting point.
    KZ_U32 p = 0;
    bool fbdc = false;
    for (int k = 0; k < 4; ++k) {
        if (!steps[k].wanted)
            continue;
        // Reached when all four images are wanted and the model has exactly three inputs: p is
        // then 3 at the last row.
        if (p >= info->nInputSize) {
            // More images than the model has inputs.
            algo_error(kFunc, "Invalid HDRNR io size %d", static_cast<int>(info->nInputSize));
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        if (!bind_frame(kFunc, call.ins[p], info->pInputs[p], steps[k].g, 0, steps[k].line, kSizeLine))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        // Row 1 is the long frame. Its layout selects the long-frame scale, offset and clip
        // formulas in the packing, so this index must follow the row if the table is reordered.
        if (k == 1)
            fbdc = flat(info->pInputs[p]);
        ++p;
    }

    call.vecs.clear();
    // The packed bytes live in call.vecs and call.ins points into them, so the vectors must stay
    // untouched until the run.
    KZ_S32 rc = pack_hdrnr_haar_param_to_input_tensor(params, t->pHaarParams, info, call.ins, call.vecs, p,
                                                      h->model_type, fbdc);
    if (rc != 0)
        return rc;

    frame_group out{t->nOutputNum, t->pOutput};
    // A single output takes frame 0 whatever its name is; names matter when the count differs from
    // one.
    if (info->nOutputSize == 1) {
        if (!bind_frame(kFunc, call.outs[0], info->pOutputs[0], out, 0, kOutputLine, kOutputSizeLine))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    } else {
        for (KZ_U32 j = 0; j < info->nOutputSize; ++j) {
            const KZ_JOINT_IOMETA_T &m = info->pOutputs[j];
            // Frame index chosen by tensor name, not by output position: if the model lists
            // part_2_user_10 first, outs[0] receives frame 1.
            uint32_t k;
            if (std::strcmp(name_of(m), "part_2_user_8") == 0) {
                k = 0;
            } else if (std::strcmp(name_of(m), "part_2_user_10") == 0) {
                k = 1;
            } else {
                algo_error(kFunc, "Unsupported output tensor name %s, io meta size %d", name_of(m),
                           static_cast<int>(m.nSize));
                KIT_PARAM_ERROR();
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
            // The frame the name selects is the one whose size is compared.
            if (!bind_frame(kFunc, call.outs[j], m, out, k, kOutputLine, kOutputSizeLine))
                return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
    }
    dump_joint_inputs(info, call.io, kSkipLineAlgorithm);
    return call.run(resource, task_handle);
}

} // namespace

} // namespace kz_ai_kit

extern "C" {

KZ_S32 KZ_AI_KIT_HDRNR_Async_Inference(KZ_AI_KIT_HDRNR_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                       void **pTaskHandle) {
    return kz_ai_kit::hdrnr(pTask, pResource, pTaskHandle);
}

KZ_S32 KZ_AI_KIT_HDRNR_Inference(KZ_AI_KIT_HDRNR_Task *pTask) {
    // Null resource and null task handle are passed on to the same checks and binding.
    return KZ_AI_KIT_HDRNR_Async_Inference(pTask, nullptr, nullptr);
}

} // extern "C"
