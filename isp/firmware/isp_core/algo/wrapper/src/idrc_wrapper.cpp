// Handle functions of the image dynamic range compression logic.
#include <cstdio>

#include "idrc/logic.h"
#include "kz_isp_logic.h"

using kzisp::IDRCLogic;

extern "C" {

// Wraps an IDRCLogic object in plain C functions, with its address as the handle that the caller
// owns until destroy. Settings go straight to the object, while the curve and the parameters come
// back as vectors and are copied into the caller's arrays.
void *idrc_logic_create(float offset_in, float offset_out, float max_in, float clip_in)
{
    return new IDRCLogic(offset_in, offset_out, max_in, clip_in);
}

void idrc_logic_destroy(void *handle) { delete static_cast<IDRCLogic *>(handle); }

void idrc_logic_set_mode(void *handle, int32_t value)
{
    if (!handle) {
        std::printf("yidrc handle is NULL\n");
        return;
    }
    static_cast<IDRCLogic *>(handle)->set_mode(value);
}

void idrc_logic_get_curve(void *handle, uint32_t *curve_arr, float ratio)
{
    if (!handle || !curve_arr) {
        std::printf("yidrc handle is NULL or curve_arr is NULL\n");
        return;
    }
    std::vector<uint32_t> c = static_cast<IDRCLogic *>(handle)->calc_curve(ratio);
    // The copy stops at kPoints, so a longer result cannot overrun the array; an empty one writes
    // nothing.
    for (size_t i = 0; i < c.size() && i < IDRCLogic::kPoints; ++i)
        curve_arr[i] = c[i];
}

void idrc_logic_get_param(void *handle, uint32_t *idrc_param)
{
    if (!handle || !idrc_param) {
        std::printf("yidrc handle is NULL or idrc_param is NULL\n");
        return;
    }
    std::vector<uint32_t> p = static_cast<IDRCLogic *>(handle)->get_register_params();
    // At most ten words are written, the size of the block's header.
    for (size_t i = 0; i < p.size() && i < 10; ++i)
        idrc_param[i] = p[i];
}

} // extern "C"
