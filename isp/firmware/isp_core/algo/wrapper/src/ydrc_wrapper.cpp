// Handle functions of the luma dynamic range compression logic.
#include <cstdio>

#include "kz_isp_logic.h"
#include "ydrc/logic.h"

using kzisp::YDRCLogic;

extern "C" {

// Returns null when offsets_fit rejects the offset pair, so callers must test the result. A
// non-null handle belongs to the caller and is released through ydrc_logic_destroy.
void *ydrc_logic_create(float npu_offset_in, float npu_offset_out, float out_low, float pre_max_v)
{
    if (!YDRCLogic::offsets_fit(npu_offset_in, npu_offset_out)) {
        std::printf("ydrc offsets differ\n");
        return nullptr;
    }
    return new YDRCLogic(npu_offset_in, npu_offset_out, out_low, pre_max_v);
}

// Deleting a null pointer does nothing, so this needs no guard. The cast must name the type that
// create allocated, since deleting through a void pointer would run no destructor.
void ydrc_logic_destroy(void *handle) { delete static_cast<YDRCLogic *>(handle); }

void ydrc_logic_set_mode(void *handle, int32_t value)
{
    if (!handle) {
        std::printf("ydrc handle is NULL\n");
        return;
    }
    static_cast<YDRCLogic *>(handle)->set_mode(value);
}

void ydrc_logic_set_dither_enable(void *handle, int32_t value)
{
    if (!handle) {
        std::printf("ydrc handle is NULL\n");
        return;
    }
    static_cast<YDRCLogic *>(handle)->set_dither_enable(value);
}

void ydrc_logic_set_dither_scale(void *handle, float value)
{
    if (!handle) {
        std::printf("ydrc handle is NULL\n");
        return;
    }
    static_cast<YDRCLogic *>(handle)->set_dither_scale(value);
}

void ydrc_logic_get_curve(void *handle, uint32_t *curve_arr, float ratio)
{
    if (!handle || !curve_arr) {
        std::printf("ydrc handle is NULL or curve_arr is NULL\n");
        return;
    }
    // The vector's own size sets how much is copied. The caller passes no length, so curve_arr
    // must have room for the whole curve.
    std::vector<uint32_t> c = static_cast<YDRCLogic *>(handle)->get_curve(ratio);
    for (size_t i = 0; i < c.size(); ++i)
        curve_arr[i] = c[i];
}

void ydrc_logic_get_param(void *handle, YdrcHwParam *ydrc_param)
{
    if (!handle || !ydrc_param) {
        std::printf("ydrc handle is NULL or ydrc_param is NULL\n");
        return;
    }
    auto *l = static_cast<YDRCLogic *>(handle);
    // The fixed indices below need at least 16 words in p and 7 in f.
    std::vector<uint32_t> p = l->get_param_list();
    std::vector<uint32_t> f = l->get_float_list();
    ydrc_param->ydrc_mode = p[0];
    ydrc_param->input_offset = p[1];
    ydrc_param->output_offset = p[2];
    ydrc_param->dither_enable = p[3];
    ydrc_param->dither_scale = f[1];
    ydrc_param->ratio = f[0];
    // Each group of four sits back to back in p: words 4 to 7, 8 to 11 and 12 to 15. For i = 1 the
    // three reads are p[5], p[9] and p[13].
    for (size_t i = 0; i < 4; ++i) {
        ydrc_param->clip_level[i] = p[4 + i];
        ydrc_param->pmask_16bit[i] = p[8 + i];
        ydrc_param->pmask_15bit[i] = p[12 + i];
    }
    for (size_t i = 0; i < 5; ++i)
        ydrc_param->luma_weight[i] = f[2 + i];
}

} // extern "C"
