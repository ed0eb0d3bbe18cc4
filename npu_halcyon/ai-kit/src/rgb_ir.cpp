// The RGB-IR inference: the colour frame blended with the infrared frame,
// optionally aligned by a warp matrix and with the previous output, with
// HAAR mode-0 parameters; every failed run is 0x80061185.
#include <cstring>

#include "algo_inner.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

const char *const kFunc = "KZ_AI_KIT_RGB_IR_Inference";

const haar_name kHaarNames[] = {
    {"haarmode0.rtv_haar_shrinkage_coeff", HK_SHRINKAGE_COEFF},
    {"haarmode0.rtv_haar_blend_coeff", HK_BLEND_COEFF},
    {"haarmode0.rtv_haar_strength_lut", HK_STRENGTH_LUT},
    {"haarmode0.rtv_haar_shrinkage_weight", HK_SHRINKAGE_WEIGHT},
    {"haarmode0.rtv_haar_offset", HK_OFFSET},
};

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

const ai_kit_semantic_handle_t *validate(const KZ_AI_KIT_RGB_IR_Task *t) {
    if (!t) {
        algo_error(kFunc, "RGB_IR task is NULL");
        return nullptr;
    }
    const ai_kit_semantic_handle_t *h = semantic_of(t->handle);
    if (!h) {
        algo_error(kFunc, "Invalid semantic handle of RGB_IR task");
        return nullptr;
    }
    if (!h->io_info) {
        algo_error(kFunc, "Invalid io info of RGB_IR task");
        return nullptr;
    }
    if (!t->pOutput) {
        algo_error(kFunc, "RGB_IR Task: pOutput is NULL");
        return nullptr;
    }
    if (t->nOutputNum != h->io_info->nOutputSize) {
        algo_error(kFunc, "Output number mismatch, provided %u, expected %u", t->nOutputNum, h->io_info->nOutputSize);
        return nullptr;
    }
    return h;
}

bool inputs(const KZ_AI_KIT_RGB_IR_Task &t, algo_call &c) {
    for (KZ_U32 i = 0; i < c.info->nInputSize; ++i) {
        const KZ_JOINT_IOMETA_T &m = c.info->pInputs[i];
        KZ_JOINT_IO_BUFFER_T &b = c.ins[i];
        if (!m.pExtraMeta) {
            KIT_PARAM_ERROR();
            return false;
        }
        const char *name = name_of(m);
        bool ok;
        if (is(name, "rgb")) {
            ok = bind_frame(
                kFunc, b, m, {t.nRgbNum, t.pRgb}, 0,
                "Invalid RGB_IR params: the number of input rgb frames is %u, the pointer to input rgb frame is %p",
                "Size mismatch error for %s, input rgb size %d, expected io meta size %d");
        } else if (is(name, "rename_ir")) {
            ok = bind_frame(
                kFunc, b, m, {t.nIrNum, t.pIr}, 0,
                "Invalid IR_IR params: the number of input ir frames is %d, the pointer to input ir frame is %p",
                "Size mismatch error for %s, input ir size %d, expected io meta size %d");
        } else if (is(name, "previous_output")) {
            ok = bind_frame(
                kFunc, b, m, {t.nPreviousNum, t.pPrevious}, 0,
                "Invalid NR params: the number of previous frames is %d, the pointer to previous frame is %p",
                "Size mismatch error for %s, previous input size %d, expected io meta size %d");
        } else if (is(name, "warp_matrix")) {
            if (m.nSize != 36) {
                algo_error(kFunc,
                           "Invalid model: size mismatch error for %s, io meta size %d, expected warp mat33 size %d",
                           name, static_cast<int>(m.nSize), 36);
                return false;
            }
            if (!t.pWarpMatrix) {
                algo_error(kFunc, "Invalid rgb-ir params: the pointer to warp mat33 is %p", t.pWarpMatrix);
                return false;
            }
            // Handed on by pointer: the runtime reads its 36 bytes.
            b.phyAddr = 0;
            b.pVirAddr = t.pWarpMatrix;
            b.nSize = 36;
            ok = true;
        } else {
            int kind = haar_kind_of(kHaarNames, sizeof kHaarNames / sizeof kHaarNames[0], name);
            if (kind < 0) {
                algo_error(kFunc, "Unsupported input tensor name %s, rtv type %d", name, static_cast<int>(rtv_of(m)));
                return false;
            }
            ok = fill_haar_tensor(kFunc, static_cast<haar_kind>(kind), m, c.haar, b, c.vecs[i]);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool outputs(const KZ_AI_KIT_RGB_IR_Task &t, algo_call &c) {
    const KZ_U32 n = c.info->nOutputSize;
    if (n == 1)
        return bind_frame(kFunc, c.outs[0], c.info->pOutputs[0], {t.nOutputNum, t.pOutput}, 0,
                          "Invalid RGB_IR params: the number of output frames is %d, the pointer to output frame is %p",
                          "Size mismatch error for %s, output size %d, expected io meta size %d");
    if (t.nOutputNum < n || !t.pOutput) {
        algo_error(
            kFunc,
            "Invalid RGB_IR params: the pointer to output frame is %p, the number of output frames is %u, expected "
            "output frames is %u",
            static_cast<const void *>(t.pOutput), t.nOutputNum, n);
        return false;
    }
    for (KZ_U32 j = 0; j < n; ++j) {
        const KZ_JOINT_IOMETA_T &m = c.info->pOutputs[j];
        const char *name = name_of(m);
        uint32_t k;
        if (is(name, "rgbir_blend") || is(name, "blend") || is(name, "user_8")) {
            k = 0;
        } else if (is(name, "rgbir_blend_haar") || is(name, "blend_haar") || is(name, "user_8:haar")) {
            k = 1;
        } else {
            algo_error(kFunc, "Unsupported output tensor name %s", name);
            return false;
        }
        const KZ_AI_KIT_Frame &f = t.pOutput[k];
        if (f.nSize != m.nSize) {
            algo_error(kFunc, "Size mismatch error for output %s, output size %u, expected size %u", name, f.nSize,
                       m.nSize);
            return false;
        }
        put_frame(c.outs[j], f);
    }
    return true;
}

KZ_S32 rgb_ir(KZ_AI_KIT_RGB_IR_Task *t) {
    const ai_kit_semantic_handle_t *h = validate(t);
    if (!h)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    algo_call call(h, 1, true, 0);
    call.load_haar(t->pHaarParams);
    if (!inputs(*t, call) || !outputs(*t, call))
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    return map_rgb_ir_result(call.run(nullptr, nullptr));
}

} // namespace

} // namespace kz_ai_kit

extern "C" KZ_S32 KZ_AI_KIT_RGB_IR_Inference(KZ_AI_KIT_RGB_IR_Task *pTask) { return kz_ai_kit::rgb_ir(pTask); }
