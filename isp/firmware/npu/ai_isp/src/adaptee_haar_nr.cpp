// HAAR parameters from the pipe's WNR record, and the HAAR and NR paths of
// the HDR-NR adaptee.
#include <string.h>

#include "ai_isp_inner.h"
#include "kz_isp_pdb.h"

using ai_isp::costUs;
using ai_isp::fillFrame;
using ai_isp::nowUs;

namespace {

// Prepares and runs the kit's HAAR and NR tasks for one HDR-NR frame of a pipe, with noise
// parameters derived from the pipe's WNR record. load_haar_params takes the manual table or looks
// up the automatic one by ISO, blends neighbouring entries with __interpo_param and converts them
// to floats with __parse_param_to_haar. The per-pipe arrays carry over between frames, because
// unchanged tables are not computed again; g_last_gain holds the ISO of the last automatic lookup
// and serves both paths. Nothing here locks them, so one pipe must not be run from two threads at
// once.
uint32_t g_last_gain[ISP_NPU_PIPE_MAX];
KZ_AI_KIT_HAAR_Params g_single_haar[ISP_NPU_PIPE_MAX];
NrPipeContext g_nr[ISP_NPU_PIPE_MAX];

// Sign extension to 64 bits comes before the unsigned cast, so a negative coefficient keeps its
// two's complement pattern in the upper half.
float q31(int32_t v) { return int_convert_to_float(static_cast<uint64_t>(static_cast<int64_t>(v)), 0, 31, 1); }

// Weighted sum rounded to nearest by adding 0.5 and truncating, which fits the non-negative table
// values used here. Weights 0.75 and 0.25 on 100 and 102 give 100.5, which becomes 101.
template <typename T> uint32_t interp(float wa, T a, float wb, T b)
{
    float x = wa * static_cast<float>(a) + wb * static_cast<float>(b);
    return static_cast<uint32_t>(static_cast<double>(x) + 0.5);
}

// Logs the first descriptor only, even when n is 2.
void logPath(const char *what, const AiKitFrameBuffer *d, uint32_t n)
{
    if (n && d)
        KZ_ISP_LOG_INFO("tNrFrames %s Num:%d, id:%d, pVir:%p, pPhy:%p, nSize:%d\n", what, static_cast<int>(n),
                        static_cast<int>(d->id), d->pVir, reinterpret_cast<void *>(static_cast<uintptr_t>(d->pPhy)),
                        static_cast<int>(d->nSize));
    else
        KZ_ISP_LOG_INFO("tNrFrames %s is NULL!\n", what);
}

} // namespace

extern "C" {

uint32_t *kz_isp_wnr_getCtxHandle(uint32_t pipe) { return ai_isp::pipeValid(pipe) ? &g_last_gain[pipe] : nullptr; }

KZ_AI_KIT_HAAR_Params *kz_isp_singlewnr_getCtxHandle(uint32_t pipe)
{
    return ai_isp::pipeValid(pipe) ? &g_single_haar[pipe] : nullptr;
}

NrPipeContext *kz_isp_nr_getCtxHandle(uint32_t pipe) { return ai_isp::pipeValid(pipe) ? &g_nr[pipe] : nullptr; }

// Linear blend of two neighbouring ISO entries. The result is 0 even when the arguments are
// refused, and `out` is then left untouched, so a caller cannot tell from the return value.
int32_t __interpo_param(uint32_t low, uint32_t up, uint32_t gain, const KZ_ISP_IQ_WNR_SUB_GRP_T *a,
                        const KZ_ISP_IQ_WNR_SUB_GRP_T *b, KZ_ISP_IQ_WNR_SUB_GRP_T *out)
{
    if (!a || !b || !out || !(low <= gain && gain < up))
        return 0;
    // The range check above guarantees up > low, so the division is defined. The weights add up to
    // 1: for low 400, up 800 and gain 500 they are 0.75 and 0.25, and ratios 256 and 128 blend to
    // 224. Results stay between the two entries, so the narrowing casts lose nothing.
    float span = static_cast<float>(up - low);
    float wa = static_cast<float>(up - gain) / span;
    float wb = static_cast<float>(gain - low) / span;
    for (int i = 0; i < 4; ++i)
        out->nRatio[i] = static_cast<uint16_t>(interp(wa, a->nRatio[i], wb, b->nRatio[i]));
    out->nShrinkageStrength = static_cast<uint16_t>(interp(wa, a->nShrinkageStrength, wb, b->nShrinkageStrength));
    out->nBlendStrength = static_cast<uint16_t>(interp(wa, a->nBlendStrength, wb, b->nBlendStrength));
    out->nDeghostStrength = static_cast<uint16_t>(interp(wa, a->nDeghostStrength, wb, b->nDeghostStrength));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            out->nShrinkageWeight[r][c] =
                static_cast<uint8_t>(interp(wa, a->nShrinkageWeight[r][c], wb, b->nShrinkageWeight[r][c]));
            out->nBlendWeight[r][c] =
                static_cast<uint8_t>(interp(wa, a->nBlendWeight[r][c], wb, b->nBlendWeight[r][c]));
        }
    for (int i = 0; i < 128; ++i)
        out->nStrengthLut[i] = static_cast<uint16_t>(interp(wa, a->nStrengthLut[i], wb, b->nStrengthLut[i]));
    return 0;
}

int32_t __parse_param_to_haar(KZ_AI_KIT_HAAR_Params *h, const KZ_ISP_IQ_WNR_SUB_GRP_T *t)
{
    if (!h || !t)
        return 0;
    // The caller must have set h->mode already: mode 1 zeroes the blend weights and the strength
    // table, mode 2 zeroes the shrinkage weights, and other modes keep all of them.
    int32_t m = h->mode;
    // Ratios, strengths and the strength table count 256 as 1.0, while the two weight matrices
    // count 128 as 1.0; a weight of 64 thus becomes 0.5. The matrices are flattened by row, so
    // [15][15] lands at index 255.
    for (int i = 0; i < 4; ++i)
        h->band_weight[i] = static_cast<float>(t->nRatio[i]) / 256.0f;
    h->shrinkage_scale = static_cast<float>(t->nShrinkageStrength) / 256.0f;
    h->strength_scale = static_cast<float>(t->nBlendStrength) / 256.0f;
    h->blend_scale = static_cast<float>(t->nDeghostStrength) / 256.0f;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            h->blend_weight[r * 16 + c] = m == 1 ? 0.0f : static_cast<float>(t->nBlendWeight[r][c]) / 128.0f;
            h->shrinkage_weight[r * 16 + c] = m == 2 ? 0.0f : static_cast<float>(t->nShrinkageWeight[r][c]) / 128.0f;
        }
    for (int i = 0; i < 128; ++i)
        h->strength_lut[i] = m == 1 ? 0.0f : static_cast<float>(t->nStrengthLut[i]) / 256.0f;
    return 0;
}

// `h` must be the same per-pipe record on each call, since a run without a change refreshes little
// more than the gain and relies on the tables left from before. Missing arguments or an invalid
// pipe leave `h` as it was; the result is 0 in every case.
int32_t load_haar_params(KZ_AI_KIT_HAAR_Params *h, uint32_t pipe, IspNpuHdrnrTask *task)
{
    uint32_t *last = kz_isp_wnr_getCtxHandle(pipe);
    if (!h || !task || !task->wnr || !last)
        return 0;
    NpuWnrParam *w = task->wnr;
    const KZ_ISP_IQ_WNR_PARAM_T &p = w->wnr;
    uint32_t g = w->iso;
    if (p.nWnrEn == 0) {
        // Switched off, the whole record is zeroed, noise coefficients included, and those are
        // filled again only by a pass with `changed` equal to 1. The early return leaves `changed`
        // as it is, so a pending update stays pending.
        memset(h, 0, sizeof *h);
        h->mode = 3;
        return 0;
    }
    // Refreshed on each enabled run, whether or not the tables are rebuilt.
    h->gain = static_cast<float>(w->again);
    bool autoTables = false;
    if (w->changed == 1) {
        uint16_t o1 = 0, o2 = 0;
        kz_isp_pdb_get_offset(pipe, &o1, &o2);
        h->offset = static_cast<float>(o2) * 4.0f;
        KZ_ISP_LOG_INFO("offset_out:%d, haar_params->offset:%f\n", static_cast<int>(o2), h->offset);
        // The conversion-gain mode selects the noise table. Coefficients are interleaved by index
        // i: linear pairs A, B and quadratic triples A, B, C, so i = 2 fills lin_coeff 4 and 5 and
        // quad_coeff 6 to 8.
        const KZ_ISP_IQ_WNR_NOISE_T &n = w->hcg == 1 ? p.tHcgTable : p.tLcgTable;
        for (int i = 0; i < 4; ++i) {
            h->lin_coeff[2 * i] = q31(n.nShotNoiseCoeffsA[i]);
            h->lin_coeff[2 * i + 1] = q31(n.nShotNoiseCoeffsB[i]);
            h->quad_coeff[3 * i] = q31(n.nReadNoiseCoeffsA[i]);
            h->quad_coeff[3 * i + 1] = q31(n.nReadNoiseCoeffsB[i]);
            h->quad_coeff[3 * i + 2] = q31(n.nReadNoiseCoeffsC[i]);
        }
        h->interpolate = 0;
        // Manual tables do not depend on ISO, so they are converted only when the record has
        // changed. Automatic ones are also looked up again when the ISO differs from the last
        // lookup.
        if (p.nAutoMode == 0) {
            h->mode = p.tManualParam.nWnrMode;
            KZ_ISP_LOG_INFO("haar_params->mode:%d\n", static_cast<int>(h->mode));
            __parse_param_to_haar(h, &p.tManualParam.tSubGrp);
        } else if (p.nAutoMode == 1) {
            autoTables = true;
        }
    } else if (p.nAutoMode == 1 && *last != g) {
        autoTables = true;
    }
    if (autoTables) {
        *last = g;
        uint32_t chosen = 0;
        bool found = false;
        KZ_ISP_LOG_INFO("wnr_param->gain:%d\n", static_cast<int>(g));
        // Counts come from the tuning record, so they are capped before they index anything: 16
        // groups here, 9 entries per group below.
        uint32_t groups = p.tAutoParam.nGrpNum > 16 ? 16u : p.tAutoParam.nGrpNum;
        for (uint32_t j = 0; j < groups && !found; ++j) {
            const KZ_ISP_IQ_WNR_GRP_T &grp = p.tAutoParam.tGrp[j];
            KZ_ISP_LOG_INFO("nSubGrpNum:%d\n", static_cast<int>(grp.nSubGrpNum));
            uint32_t n = grp.nSubGrpNum > 9 ? 9u : grp.nSubGrpNum;
            if (!n)
                continue;
            KZ_ISP_LOG_INFO("wnr_param->tAutoParam.tSubAutoParam[j].nIsoThresholdValue[0]:%d\n",
                            static_cast<int>(grp.nIsoThresholdValue[0]));
            // The lower bound is exclusive and the upper one inclusive, so an ISO shared by two
            // groups goes to the lower range: with 100 to 800 and 800 to 3200, ISO 800 picks the
            // first. A group with one entry can never match and is reached only as default group
            // 0.
            if (grp.nIsoThresholdValue[0] < g && g <= grp.nIsoThresholdValue[n - 1]) {
                chosen = j;
                found = true;
                KZ_ISP_LOG_INFO("tSubAutoParam.nSubGrpNum:%d\n", static_cast<int>(j));
            }
        }
        if (!found)
            KZ_ISP_LOG_INFO("use default group 0\n");
        const KZ_ISP_IQ_WNR_GRP_T &grp = p.tAutoParam.tGrp[chosen];
        uint32_t n = grp.nSubGrpNum > 9 ? 9u : grp.nSubGrpNum;
        const uint32_t *t = grp.nIsoThresholdValue;
        h->mode = grp.nWnrMode;
        KZ_ISP_LOG_INFO("haar_params->mode:%d\n", static_cast<int>(h->mode));
        KZ_ISP_LOG_INFO("x_len:%d\n", static_cast<int>(n));
        // An empty default group converts nothing, so the tables keep their former contents.
        // Otherwise an ISO outside the thresholds takes the first or last entry, without
        // extrapolation; a single entry always ends in one of those two branches.
        if (n == 0) {
        } else if (g < t[0]) {
            __parse_param_to_haar(h, &grp.tSubGrp[0]);
        } else if (g >= t[n - 1]) {
            __parse_param_to_haar(h, &grp.tSubGrp[n - 1]);
        } else {
            // The first threshold above the ISO ends the search, and the one before it is at most
            // the ISO, so __interpo_param's range check holds. With thresholds 100, 400 and 1600,
            // ISO 700 stops at k = 1 and mixes entries 1 and 2 with weights 0.75 and 0.25.
            for (uint32_t k = 0; k + 1 < n; ++k)
                if (t[k + 1] > g) {
                    KZ_ISP_IQ_WNR_SUB_GRP_T mix;
                    memset(&mix, 0, sizeof mix);
                    __interpo_param(t[k], t[k + 1], g, &grp.tSubGrp[k], &grp.tSubGrp[k + 1], &mix);
                    __parse_param_to_haar(h, &mix);
                    KZ_ISP_LOG_INFO("tWnrParam->shrinkage_weight[0][0]:%d\n",
                                    static_cast<int>(grp.tSubGrp[k].nShrinkageWeight[0][0]));
                    KZ_ISP_LOG_INFO("tWnrParam->shrinkage_weight[15][15]:%d\n",
                                    static_cast<int>(grp.tSubGrp[k].nShrinkageWeight[15][15]));
                    KZ_ISP_LOG_INFO("haar_params->shrinkage_weight[0][0]:%f\n", h->shrinkage_weight[0]);
                    KZ_ISP_LOG_INFO("haar_params->shrinkage_weight[15][15]:%f\n", h->shrinkage_weight[255]);
                    break;
                }
        }
    }
    // Consumes the update, so later runs with this record skip the full reload until `changed` is
    // set again.
    w->changed = 0;
    // The configured mode has served its purpose by now, deciding which tables were zeroed during
    // conversion; the kit gets mode 3 whichever branch ran.
    h->mode = 3;
    return 0;
}

// Runs the HAAR task alone. The pipe's HAAR record is handed over on each run, even when
// load_haar_params had nothing to refresh, so the kit then sees the values of an earlier frame.
// Returns -1 for missing arguments or an invalid pipe, else the kit's code.
int32_t ai_kit_adaptee_singlewnr_inference(IspNpuHdrnrTask *t, uint32_t pipe, HdrnrAdapteeTasks *tasks)
{
    KZ_AI_KIT_HAAR_Params *haar = kz_isp_singlewnr_getCtxHandle(pipe);
    if (!t || !tasks || !tasks->haar_task || !haar) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_AI_KIT_HAAR_Task *T = tasks->haar_task;
    memset(T, 0, sizeof *T);
    uint64_t t0 = nowUs();
    T->handle = t->semantic_handle;
    AiKitFrameBuffer in[2], out[2];
    memset(in, 0, sizeof in);
    memset(out, 0, sizeof out);
    if (t->use_long) {
        // The previous output, when used, takes slot 0 and the current frame follows it, giving
        // two inputs; otherwise the current frame is alone in slot 0. With use_long zero, the
        // memset leaves count and pointer at zero.
        uint32_t n = 0;
        if (t->use_prev)
            fillFrame(in[n++], t->sdr.prev_output.frame, false, true);
        fillFrame(in[n++], t->sdr.current.frame, false, true);
        T->nInputNum = n;
        T->pInput = in;
    }
    // Capped because the local array has two slots.
    uint32_t outs = t->use_out_count > 2 ? 2u : t->use_out_count;
    for (uint32_t i = 0; i < outs; ++i)
        fillFrame(out[i], t->out_buf[i], false, true);
    T->nOutputNum = outs;
    T->pOutput = outs ? out : nullptr;
    if (T->nInputNum)
        KZ_ISP_LOG_INFO("tNrFrames Cur id:%d, pVir:%p, pPhy:%p, nSize:%d\n", static_cast<int>(in[0].id), in[0].pVir,
                        reinterpret_cast<void *>(static_cast<uintptr_t>(in[0].pPhy)), static_cast<int>(in[0].nSize));
    if (outs)
        KZ_ISP_LOG_INFO("tNrFrames Out id:%d, pVir:%p, pPhy:%p, nSize:%d\n", static_cast<int>(out[0].id), out[0].pVir,
                        reinterpret_cast<void *>(static_cast<uintptr_t>(out[0].pPhy)), static_cast<int>(out[0].nSize));
    load_haar_params(haar, pipe, t);
    T->pHaarParams = haar;
    KZ_ISP_LOG_INFO("ai_kit haar task ready and start inference!!!\n");
    KZ_S32 rc = KZ_AI_KIT_HAAR_Inference(T);
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_HAAR_Inference failed retval:%d\n", static_cast<int>(rc));
    KZ_ISP_LOG_INFO("KZ_AI_KIT_HAAR_Inference run time %d\n", costUs(t0));
    // The descriptors live on this stack frame while the task record belongs to the caller, so the
    // pointers are cleared before they would dangle.
    T->pInput = T->pOutput = nullptr;
    return rc;
}

int32_t ai_kit_adaptee_nr_inference(IspNpuHdrnrTask *t, uint32_t pipe, HdrnrAdapteeTasks *tasks)
{
    NrPipeContext *N = kz_isp_nr_getCtxHandle(pipe);
    if (!t || !tasks || !tasks->nr_task || !N) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_AI_KIT_NR_Task *T = tasks->nr_task;
    memset(T, 0, sizeof *T);
    uint64_t t0 = nowUs();
    // A different model handle or a version switch forces the HAAR parameters to be sent again
    // below. The new handle is remembered before the kit runs, so a failed run does not trigger
    // another resend by itself.
    bool changed = N->last_handle != t->semantic_handle || t->version_switched;
    KZ_ISP_LOG_INFO("npu semantic handle: old_handler = %d, new_handler = %d, ver_swith:%d\n",
                    static_cast<int>(reinterpret_cast<uintptr_t>(N->last_handle)),
                    static_cast<int>(reinterpret_cast<uintptr_t>(t->semantic_handle)),
                    static_cast<int>(t->version_switched));
    N->last_handle = t->semantic_handle;
    T->handle = t->semantic_handle;
    AiKitFrameBuffer prev[2], cur[2], out[2];
    fillFrame(prev[0], t->sdr.prev_output.frame, false, true);
    fillFrame(prev[1], t->sdr.prev_output.frame2, false, true);
    fillFrame(cur[0], t->sdr.current.frame, false, true, t->sdr.input_size);
    fillFrame(cur[1], t->sdr.current.frame2, false, true);
    fillFrame(out[0], t->out_buf[0], false, true);
    fillFrame(out[1], t->out_buf[1], false, true);
    // The use_ fields serve directly as frame counts, so they must not exceed 2, the size of the
    // local arrays. Both slots are filled regardless; a zero count passes a null pointer instead.
    T->nPreviousNum = t->use_prev;
    T->pPrevious = t->use_prev ? prev : nullptr;
    T->nCurrentNum = t->use_long;
    T->pCurrent = t->use_long ? cur : nullptr;
    T->nOutputNum = t->use_out_count;
    T->pOutput = t->use_out_count ? out : nullptr;

    // This record persists per pipe and is not cleared here, so a field that is not assigned below
    // keeps its earlier value.
    KZ_AI_KIT_NR_Params &P = N->params;
    P.nRunOption = t->model_file_index;
    P.pHskOcmWaitItpEus = nullptr;
    P.n2DLevel = t->level_2d;
    P.n3DLevel = t->level_3d;
    P.nBits = t->raw_bits;
    P.nOffset[0] = t->pre_offset;
    P.nOffset[1] = t->post_offset;
    for (int i = 0; i < 3; ++i) {
        P.fBlend2DAffineKBT[i] = t->blend2d[i];
        P.fBlend3DAffineKBT[i] = t->blend3d[i];
    }
    for (int i = 0; i < 4; ++i)
        P.nChannelOffset[i] = t->sdr.black_level[i];
    T->pNrParams = &P;
    // HAAR parameters are attached only after a record change or a model switch; otherwise
    // pHaarParams stays null from the memset. Setting `changed` to 1 makes a model switch take the
    // full reload in load_haar_params, offset and noise coefficients included, rather than just
    // the ISO check.
    if (t->wnr && (t->wnr->changed == 1 || changed)) {
        t->wnr->changed = 1;
        load_haar_params(&N->haar, pipe, t);
        T->pHaarParams = &N->haar;
    }
    logPath("Pre", T->pPrevious, T->nPreviousNum);
    logPath("Cur", T->pCurrent, T->nCurrentNum);
    logPath("Out", T->pOutput, T->nOutputNum);
    KZ_ISP_LOG_INFO("NR_Params: fBlend2DAffineKBT = %lf %lf %lf, fBlend3DAffineKBT = %lf %lf %lf, nOffset = %d %d\n",
                    P.fBlend2DAffineKBT[0], P.fBlend2DAffineKBT[1], P.fBlend2DAffineKBT[2], P.fBlend3DAffineKBT[0],
                    P.fBlend3DAffineKBT[1], P.fBlend3DAffineKBT[2], static_cast<int>(P.nOffset[0]),
                    static_cast<int>(P.nOffset[1]));
    KZ_ISP_LOG_INFO("ai_kit configure run time %d\n", costUs(t0));
    KZ_ISP_LOG_INFO("ai_kit nr task ready and start inference!!!\n");
    // Restarted so that preparation and the kit call are logged as separate times.
    t0 = nowUs();
    KZ_S32 rc = KZ_AI_KIT_NR_Inference(T);
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_NR_Inference failed retval:%d\n", static_cast<int>(rc));
    KZ_ISP_LOG_INFO("KZ_AI_KIT_NR_Inference run time %d\n", costUs(t0));
    // prev, cur and out end with this function, so the caller's task must not keep pointing at
    // them. pNrParams and pHaarParams may stay, as they refer to static per-pipe storage.
    T->pPrevious = T->pCurrent = T->pOutput = nullptr;
    return rc;
}

} // extern "C"
