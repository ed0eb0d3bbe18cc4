// The dynamic range compression module (id 17, no process step): per pipe
// a YDRC and an IDRC logic object made at init from the sensor's bit width
// and the black-level offsets, the IDRC's attributes of ratio 1 stored in
// the camera database, and the two updates the HDR noise reduction run
// calls with the pipe's HDR ratio for the NPU's runtime records.
//
// The handle tables take no lock: a pipe's entries are written only by its
// own init and deinit, and its updates run between them.
#include <string.h>

#include "kz_isp_alg_yuv_mods.h"
#include "kz_isp_comm.h"

namespace {

constexpr uint32_t kPipes = 8;
constexpr float kClipIn = 65535.984375f;

void *g_ydrc[kPipes];
void *g_idrc[kPipes];

void release(uint32_t pipe) {
    if (g_ydrc[pipe])
        ydrc_logic_destroy(g_ydrc[pipe]);
    if (g_idrc[pipe])
        idrc_logic_destroy(g_idrc[pipe]);
    g_ydrc[pipe] = nullptr;
    g_idrc[pipe] = nullptr;
}

} // namespace

extern "C" {

int32_t isp_mod_ydrc_idrc_init(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_DRC_ERR_PARAM;
    }
    const uint32_t p = arg->nPipe;
    if (p >= kPipes) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", p, kPipes - 1);
        return static_cast<int32_t>(ISP_ALG_ERR_RANGE);
    }
    // A second init replaces the objects of the first.
    release(p);
    isp_pipe_pdb_t *pa = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(p, &pa) != 0 || !pa) {
        KZ_ISP_LOG_ERR("pipe[%d] get pipe attr failed\n", static_cast<int>(p));
        return static_cast<int32_t>(ISP_ALG_ERR_NULL);
    }
    const uint32_t b = pa->nPrivFmt;
    if (b == 0) {
        KZ_ISP_LOG_ERR("pipe[%d] sensor bit width 0\n", static_cast<int>(p));
        return static_cast<int32_t>(ISP_ALG_ERR_RANGE);
    }
    const float pre_max_v = b <= 16
                                ? static_cast<float>(static_cast<double>((1u << b) - 1u) * (1u << (16 - b)) / 256.0)
                                : 255.99609375f;
    KZ_ISP_LOG_DBG("pre_max_v = %f\n", static_cast<double>(pre_max_v));
    uint16_t o_in = 0, o_out = 0;
    kz_isp_pdb_get_offset(p, &o_in, &o_out);
    // One offset serves both sides of the curves.
    if (o_in != o_out) {
        KZ_ISP_LOG_ERR("pipe[%d] black level offsets differ: %d, %d\n", static_cast<int>(p), o_in, o_out);
        return static_cast<int32_t>(ISP_ALG_ERR_RANGE);
    }
    const float in = static_cast<float>(o_in) / 64.0f, out = static_cast<float>(o_out) / 64.0f;
    g_ydrc[p] = ydrc_logic_create(in, out, 0.0f, pre_max_v);
    g_idrc[p] = idrc_logic_create(in, out, pre_max_v, kClipIn);
    IdrcHwParam hw;
    memset(&hw, 0, sizeof hw);
    if (isp_mod_idrc_update(p, &hw, 1.0f) == 0) {
        kz_cam_idrc_attr_t attr;
        memcpy(attr.nWords, hw.param, sizeof attr.nWords);
        memcpy(attr.nParams, hw.curve, sizeof attr.nParams);
        kz_cam_pdb_set_idrc_attr(p, &attr);
    }
    return 0;
}

int32_t isp_mod_ydrc_idrc_deinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_DRC_ERR_PARAM;
    }
    if (arg->nPipe < kPipes)
        release(arg->nPipe);
    return 0;
}

int32_t kz_isp_mod_register_ydrc_idrc(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_DRC, isp_mod_ydrc_idrc_init, isp_mod_ydrc_idrc_deinit, nullptr,
                               -1, -1, "malloc failed.", 1, 0);
}

int32_t isp_mod_ydrc_update(uint32_t pipe, YdrcHwParam *out, float ratio) {
    if (pipe >= kPipes || !out || !g_ydrc[pipe])
        return -1;
    void *h = g_ydrc[pipe];
    ydrc_logic_set_mode(h, 0);
    ydrc_logic_set_dither_enable(h, 0);
    ydrc_logic_set_dither_scale(h, 1.0f);
    ydrc_logic_get_curve(h, out->curve, ratio);
    ydrc_logic_get_param(h, out);
    return 0;
}

int32_t isp_mod_idrc_update(uint32_t pipe, IdrcHwParam *out, float ratio) {
    if (pipe >= kPipes || !out || !g_idrc[pipe])
        return -1;
    void *h = g_idrc[pipe];
    idrc_logic_set_mode(h, 0);
    idrc_logic_get_curve(h, out->curve, ratio);
    idrc_logic_get_param(h, out->param);
    return 0;
}

void *isp_mod_drc_testing_ydrc(uint32_t pipe) { return pipe < kPipes ? g_ydrc[pipe] : nullptr; }
void *isp_mod_drc_testing_idrc(uint32_t pipe) { return pipe < kPipes ? g_idrc[pipe] : nullptr; }

} // extern "C"
