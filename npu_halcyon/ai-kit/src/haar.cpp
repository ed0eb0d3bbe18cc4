// The HAAR inference: single- and two-frame wavelet noise reduction, the
// HAAR parameter tensors of the three HAAR modes from the one register
// block.
#include <cstring>

#include "algo_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

// Binds frames and HAAR parameter tensors to a wavelet noise-reduction model by tensor name and
// runs it. haar() validates the task, checks the frame counts its model type needs, and loads the
// parameters into the call object. After that, inputs() and outputs() fill the IO buffers; the
// loading has to come first because the parameter tensors are filled from the loaded block. A
// helper that refuses something reports it itself and returns false, so haar() just returns the
// error code. The synchronous entry point takes the same path with a null resource and task
// handle.
const char *const kFunc = "KZ_AI_KIT_HAAR_Async_Inference";

// Several tensor names lead to one kind: haar.rtv7 and haarmode1.rtv_haar_offset both mean
// HK_OFFSET. There is no blend-weight row for haarmode0. A tensor under a new name needs a row
// here.
const haar_name kHaarNames[] = {
    {"haarmode10.rtv_haar_shrinkage_coeff", HK_SHRINKAGE_COEFF},
    {"haarmode1.rtv_haar_shrinkage_coeff", HK_SHRINKAGE_COEFF},
    {"haarmode0.rtv_haar_shrinkage_coeff", HK_SHRINKAGE_COEFF},
    {"haar.rtv2", HK_SHRINKAGE_COEFF},
    {"user_1:haar.rtv2", HK_SHRINKAGE_COEFF},
    {"haarmode10.rtv_haar_blend_coeff", HK_BLEND_COEFF},
    {"haarmode1.rtv_haar_blend_coeff", HK_BLEND_COEFF},
    {"haarmode0.rtv_haar_blend_coeff", HK_BLEND_COEFF},
    {"haar.rtv3", HK_BLEND_COEFF},
    {"user_1:haar.rtv3", HK_BLEND_COEFF},
    {"haarmode10.rtv_haar_strength_lut", HK_STRENGTH_LUT},
    {"haarmode1.rtv_haar_strength_lut", HK_STRENGTH_LUT},
    {"haarmode0.rtv_haar_strength_lut", HK_STRENGTH_LUT},
    {"haar.rtv4", HK_STRENGTH_LUT},
    {"user_1:haar.rtv4", HK_STRENGTH_LUT},
    {"haarmode10.rtv_haar_blend_weight", HK_BLEND_WEIGHT},
    {"haarmode1.rtv_haar_blend_weight", HK_BLEND_WEIGHT},
    {"haarmode10.rtv_haar_shrinkage_weight", HK_SHRINKAGE_WEIGHT},
    {"haarmode1.rtv_haar_shrinkage_weight", HK_SHRINKAGE_WEIGHT},
    {"haarmode0.rtv_haar_shrinkage_weight", HK_SHRINKAGE_WEIGHT},
    {"haar.rtv6", HK_SHRINKAGE_WEIGHT},
    {"user_1:haar.rtv6", HK_SHRINKAGE_WEIGHT},
    {"haarmode10.rtv_haar_offset", HK_OFFSET},
    {"haarmode1.rtv_haar_offset", HK_OFFSET},
    {"haarmode0.rtv_haar_offset", HK_OFFSET},
    {"haar.rtv7", HK_OFFSET},
    {"user_1:haar.rtv7", HK_OFFSET},
};

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Tests minimums, not exact counts, so extra input frames pass. The task's output pointer and
// count go into the messages but are not judged here.
bool check_haar_model(const KZ_AI_KIT_HAAR_Task &t, uint32_t type, uint32_t outputs) {
    const char *const func = "_check_haar_model";
    const void *in = t.pInput, *out = t.pOutput;
    const int nin = static_cast<int>(t.nInputNum), nout = static_cast<int>(t.nOutputNum);
    switch (type) {
    case KZ_AI_KIT_MODEL_TYPE_HAAR_BLEND_SHRINKAGE:
        // outputs is the number of output tensors in the model, not the number of frames in the
        // task. This type needs two of them as well as two input frames.
        if (t.nInputNum >= 2 && t.pInput && outputs >= 2)
            return true;
        algo_error(func, "Invalid HAAR task for HAAR_BLEND_SHRINKAGE, input[%p] size %d, output[%p] size %d", in, nin,
                   out, nout);
        return false;
    case KZ_AI_KIT_MODEL_TYPE_HAAR:
    case KZ_AI_KIT_MODEL_TYPE_SDR_HAAR:
    case KZ_AI_KIT_MODEL_TYPE_HAAR_SHRINKAGE:
    case KZ_AI_KIT_MODEL_TYPE_HAAR_BLEND:
        if (t.nInputNum >= 1 && t.pInput)
            return true;
        algo_error(func, "Invalid HAAR task for HAAR_SHRINKAGE, input[%p] size %d, output[%p] size %d", in, nin, out,
                   nout);
        return false;
    default:
        algo_error(func, "Unsupported HAAR task for mode type %d, input[%p] size %d, output[%p] size %d",
                   static_cast<int>(type), in, nin, out, nout);
        return false;
    }
}

bool inputs(const KZ_AI_KIT_HAAR_Task &t, algo_call &c) {
    const frame_group in{t.nInputNum, t.pInput};
    const char *const count = "Invalid HAAR params: the number of input frames is %d, the pointer to input frame is %p";
    for (KZ_U32 i = 0; i < c.info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = c.info->pInputs[i];
        // Required of frame tensors too, since this test comes before the name is looked at.
        if (!m.pExtraMeta) {
            KIT_PARAM_ERROR();
            return false;
        }
        const char *name = name_of(m);
        bool ok;
        // Frame 0 goes to the tensor named data or ref, and the message calls it the current
        // input. Frame 1 goes to the tensor named input, which the message calls the ref input.
        // The tensor name ref and the word ref in the message thus stand for different frames.
        if (is(name, "data") || is(name, "ref")) {
            ok = bind_frame(kFunc, c.ins[i], m, in, 0, count,
                            "Size mismatch error for %s, current input size %d, expected io meta size %d");
        } else if (is(name, "input")) {
            ok = bind_frame(kFunc, c.ins[i], m, in, 1, count,
                            "Size mismatch error for %s, ref input size %d, expected io meta size %d");
        } else {
            // The table length is computed from the array, so adding a row needs no other change.
            int kind = haar_kind_of(kHaarNames, sizeof kHaarNames / sizeof kHaarNames[0], name);
            if (kind < 0) {
                algo_error(kFunc, "Unsupported input tensor name %s, rtv type %d", name, static_cast<int>(rtv_of(m)));
                return false;
            }
            // Reads c.haar, which load_haar must have filled by now. Every tensor has its own
            // vector in c.vecs, so the parameter tensors do not share storage.
            ok = fill_haar_tensor(kFunc, static_cast<haar_kind>(kind), m, c.haar, c.ins[i], c.vecs[i]);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool outputs(const KZ_AI_KIT_HAAR_Task &t, algo_call &c) {
    const frame_group out{t.nOutputNum, t.pOutput};
    const char *const count =
        "Invalid HAAR params: the number of output frames is %d, the pointer to output frame is %p";
    const char *const size = "Size mismatch error for %s, output size %d, expected io meta size %d";
    // A single output takes frame 0 whatever the tensor is called; names count from two outputs
    // on.
    if (c.info->nOutputSize == 1)
        return bind_frame(kFunc, c.outs[0], c.info->pOutputs[0], out, 0, count, size);
    for (KZ_U32 j = 0; j < c.info->nOutputSize; ++j) {
        const KZ_JOINT_IOMETA_T &m = c.info->pOutputs[j];
        uint32_t k;
        // The name picks the frame, so the order of the tensors in the model does not matter. If
        // the model lists out before out_ref, outs[0] takes frame 1 and outs[1] takes frame 0.
        if (is(name_of(m), "out_ref")) {
            k = 0;
        } else if (is(name_of(m), "out")) {
            k = 1;
        } else {
            algo_error(kFunc, "Unsupported output tensor name %s, io meta size %d", name_of(m),
                       static_cast<int>(m.nSize));
            return false;
        }
        // The size compared is the bound frame's.
        if (!bind_frame(kFunc, c.outs[j], m, out, k, count, size))
            return false;
    }
    return true;
}

KZ_S32 haar(KZ_AI_KIT_HAAR_Task *t, KZ_AI_KIT_ASYNC_RESOURCE *resource, void **task_handle) {
    const ai_kit_semantic_handle_t *h = validate_task(kFunc, "HAAR", !t, t ? t->handle : nullptr, IO_RULE_ONE_EACH,
                                                      t ? t->nOutputNum : 0, t ? t->pOutput : nullptr);
    // The handle is tested first because the second check reads the model type and output count
    // from it.
    if (!h || !check_haar_model(*t, h->model_type, h->io_info->nOutputSize))
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    algo_call call(h, 1, true, 0);
    call.load_haar(t->pHaarParams);
    // Evaluation stops at the first failure, so outputs() does not run when an input was refused.
    if (!inputs(*t, call) || !outputs(*t, call))
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    // Placed after the binding, so the dump sees the same buffers that the run is about to use.
    dump_joint_inputs(call.info, call.io, kSkipLineAlgorithm);
    return map_run_result(call.run(resource, task_handle));
}

} // namespace

} // namespace kz_ai_kit

extern "C" {

KZ_S32 KZ_AI_KIT_HAAR_Async_Inference(KZ_AI_KIT_HAAR_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                      void **pTaskHandle) {
    return kz_ai_kit::haar(pTask, pResource, pTaskHandle);
}

KZ_S32 KZ_AI_KIT_HAAR_Inference(KZ_AI_KIT_HAAR_Task *pTask) {
    return KZ_AI_KIT_HAAR_Async_Inference(pTask, nullptr, nullptr);
}

} // extern "C"
