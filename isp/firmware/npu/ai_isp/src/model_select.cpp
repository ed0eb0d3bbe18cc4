// Choice of the member of the current table that serves a frame: dummy
// lists when noise reduction is off, the user's member in manual mode, and
// otherwise the LCG or HCG list by the frame's conversion-gain mode and ISO,
// through the pipe's strategy function.
#include <math.h>

#include "model_mgr_inner.h"

using namespace npu_model;

namespace npu_model {

// Picks the model member that serves a frame. The auto select call takes the pipe's current table,
// decides between dummy, manual and automatic choice, and hands one pair of LCG and HCG lists to
// the select call. That call turns the frame's gains into an ISO, clamps to the first or last
// member outside the list's range, and asks the strategy function in between. The outcome becomes
// the pipe's current member, which manual mode reads back.
int32_t isoOf(const IspNpuImgInfo &info)
{
    float p = info.again * info.dgain * info.isp_gain * 100.0f;
    if (isnan(p))
        return 0;
    // As a float, 2147483647 rounds up to 2^31, and the next float below it, 2147483520, still
    // fits, so this test catches every positive value whose cast would overflow. Gains of 2, 1.5
    // and 1 give 300.
    if (p >= 2147483647.0f)
        return INT32_MAX;
    if (p <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(p);
}

} // namespace npu_model

extern "C" {

int32_t __isp_npu_model_mgr_strategy_default(const IspNpuModelMember *m, const IspNpuImgInfo *info)
{
    if (!m || !info) {
        KZ_ISP_LOG_ERR("[CHECK_PARAM_VALID] p_mgr_ctx:%p, npu_model_attr:%p\n", static_cast<const void *>(info),
                       static_cast<const void *>(m));
        return 0;
    }
    if (info->cg_mode != m->cg_mode) {
        KZ_ISP_LOG_DBG("[CHECK_PARAM_EQUAL] img_hcg_mode:%d, npu_hcg_mode:%d\n", info->cg_mode, m->cg_mode);
        return 0;
    }
    int32_t iso = isoOf(*info);
    KZ_ISP_LOG_DBG("again:%f, dgain:%f, isp_gain:%f\n", static_cast<double>(info->again),
                   static_cast<double>(info->dgain), static_cast<double>(info->isp_gain));
    KZ_ISP_LOG_DBG("__isp_npu_model_mgr_strategy_default iso_val:%d, hcg:%d, iso_range:%d %d\n", iso, m->cg_mode,
                   static_cast<int>(m->iso_min), static_cast<int>(m->iso_max));
    // The range is half-open: with iso_min 100 and iso_max 200, ISO 100 gives 1 and ISO 200 gives
    // 0, so adjoining members do not both claim a boundary.
    return static_cast<int64_t>(m->iso_min) <= iso && iso < static_cast<int64_t>(m->iso_max) ? 1 : 0;
}

int32_t __isp_npu_model_mgr_select(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelMember *lcg,
                                   IspNpuModelMember *hcg, uint32_t lcg_num, uint32_t hcg_num,
                                   const IspNpuImgInfo *info, IspNpuModelMember **member)
{
    if (!checkPtr(cfg) || !checkPtr(info) || !checkPtr(member) || !checkPipe(pipe))
        return -1;
    *member = nullptr;
    const int32_t iso = isoOf(*info);
    KZ_ISP_LOG_DBG("[PIPE:%d] p_img_info again:%f, dgain:%f, ispgain:%f, hcg_lcg_mode:%d, hcg_lcg_ratio:%f, lux:%f, "
                   "iso_val:%d\n",
                   static_cast<int>(pipe), static_cast<double>(info->again), static_cast<double>(info->dgain),
                   static_cast<double>(info->isp_gain), info->cg_mode, static_cast<double>(info->hcg_lcg_ratio),
                   static_cast<double>(info->lux), iso);
    IspNpuModelMember *list;
    uint32_t n;
    bool isHcg;
    if (info->cg_mode == 0 || info->cg_mode == 2) {
        list = lcg;
        n = lcg_num;
        isHcg = false;
    } else if (info->cg_mode == 1) {
        list = hcg;
        n = hcg_num;
        isHcg = true;
    } else {
        // The result is 0 but *member is still null, so a caller must test the pointer too.
        return 0;
    }
    if (n > ISP_NPU_GRP_MEMBER_MAX)
        n = ISP_NPU_GRP_MEMBER_MAX;
    // An empty list has to leave here: n is unsigned, so n - 1 would wrap and index far outside
    // the list.
    if (!list || n == 0)
        return -1;
    IspNpuModelMember *first = &list[0];
    IspNpuModelMember *last = &list[n - 1];
    const bool below = iso < static_cast<int64_t>(first->iso_min);
    const bool above = iso >= static_cast<int64_t>(last->iso_max);
    // Dark HCG frames test the top of the list first.
    if (isHcg && info->lux < 0.1f) {
        // The order matters when both tests hold: with first->iso_min 800, last->iso_max 400 and
        // ISO 500, a dark HCG frame gets last and other frames get first.
        if (above) {
            *member = last;
            return 0;
        }
        if (below) {
            *member = first;
            return 0;
        }
    } else {
        if (below) {
            *member = first;
            return 0;
        }
        if (above) {
            *member = last;
            return 0;
        }
    }
    IspNpuModelPipe *p = static_cast<IspNpuModelPipe *>(cfg->pipe[pipe]);
    IspNpuStrategyFn strategy = p && p->strategy ? p->strategy : __isp_npu_model_mgr_strategy_default;
    // The first match wins where ranges overlap, and a strategy must return exactly 1 to match. An
    // ISO in a gap between members leaves *member null.
    for (uint32_t k = 0; k < n; ++k)
        if (strategy(&list[k], info) == 1) {
            *member = &list[k];
            return 0;
        }
    return 0;
}

int32_t isp_npu_model_mgr_auto_select(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuImgInfo *info,
                                      uint8_t *auto_mode, uint8_t *ref_mode, IspNpuModelMember **member)
{
    if (!checkPtr(cfg) || !checkPtr(info) || !checkPtr(auto_mode) || !checkPtr(ref_mode) || !checkPtr(member) ||
        !checkPipe(pipe))
        return -1;
    auto *p = static_cast<IspNpuModelPipe *>(cfg->pipe[pipe]);
    if (!checkPipePtr(pipe, p))
        return -1;
    IspNpuModelTable *t = curTable(p);
    if (!checkPipePtr(pipe, t))
        return -1;
    *ref_mode = wordGet(t->ref_mode);
    IspNpuModelMember *chosen = nullptr;
    if (wordGet(t->dummy)) {
        *auto_mode = 1;
        __isp_npu_model_mgr_select(cfg, pipe, t->dummy_lcg, t->dummy_hcg, t->dummy_lcg_num, t->dummy_hcg_num, info,
                                   &chosen);
        // Stored even when null, so that a member chosen for an earlier frame does not stay
        // current.
        curMemberSet(p, chosen);
    } else if (wordGet(t->strategy_mode) == ISP_NPU_STRATEGY_MANUAL) {
        *auto_mode = 0;
        chosen = curMember(p);
    } else {
        *auto_mode = 1;
        __isp_npu_model_mgr_select(cfg, pipe, t->auto_lcg, t->auto_hcg, t->auto_lcg_num, t->auto_hcg_num, info,
                                   &chosen);
        curMemberSet(p, chosen);
    }
    // Covers each failure of the select call, whose return code is not looked at. *auto_mode and
    // *ref_mode are already written by now, while *member is untouched.
    if (!chosen)
        return -1;
    *member = chosen;
    return 0;
}

} // extern "C"
