// Handle functions of the black level logic.
#include <cstdio>
#include <new>

#include "kz_isp_logic.h"
#include "blc/logic.h"

using kzisp::BLCLogic;

namespace {

// Turns plain C calls and fixed-size tables into calls on a BLCLogic object, whose address serves
// as the opaque handle. The set functions check pointers and counts, copy the used part of the
// table into vectors and pass these to the object's tuning. The get functions interpolate for a
// gain, and where it applies an exposure time, and copy the result into the caller's array. When
// the interpolation reports failure, that array is left as it was. The caller owns the handle from
// create until destroy.
bool counts_ok(const char *what, uint32_t gains, uint32_t exps)
{
    // The counts later serve as array bounds, so they are checked first: a gain count of 25 would
    // read past the 24 entries of the table. Zero is refused as well.
    if (gains < 1 || gains > BLC_MAX_GAINS || exps < 1 || exps > BLC_MAX_EXPS) {
        std::printf("blc %s table refused: gain count %u, exposure count %u\n", what, gains, exps);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void *blc_logic_create(uint32_t clip_range_fixed, uint32_t iir_rate_fixed)
{
    return new BLCLogic(clip_range_fixed, iir_rate_fixed);
}

int blc_logic_destroy(void *handle)
{
    // Deleting a null pointer does nothing, so a null handle also returns 0.
    delete static_cast<BLCLogic *>(handle);
    return 0;
}

void blc_logic_print(void *handle)
{
    if (!handle) {
        std::printf("blc handle is NULL\n");
        return;
    }
    static_cast<BLCLogic *>(handle)->print_src_params();
}

int blc_logic_set_sbl_table(void *handle, const BlcSblTable *sbl)
{
    if (!handle || !sbl) {
        std::printf("blc handle is NULL or sbl is NULL\n");
        return -1;
    }
    if (!counts_ok("sbl", sbl->gain_num, sbl->exp_num))
        return -1;
    // Just the first gain_num entries are taken; the rest of the fixed array is ignored.
    std::vector<float> gains(sbl->gains, sbl->gains + sbl->gain_num);
    std::vector<float> exps(sbl->exp_times, sbl->exp_times + sbl->exp_num);
    std::vector<std::vector<std::vector<float>>> levels(sbl->gain_num);
    // The table keeps one array per channel, while levels[g][e] gathers the four channels of a
    // point in the order r, gr, gb, b. With 2 gains and 3 exposures it holds 2 lists of 3 such
    // groups.
    for (uint32_t g = 0; g < sbl->gain_num; ++g)
        for (uint32_t e = 0; e < sbl->exp_num; ++e)
            levels[g].push_back({sbl->r[g][e], sbl->gr[g][e], sbl->gb[g][e], sbl->b[g][e]});
    static_cast<BLCLogic *>(handle)->tuning().set_sbl_init_para(gains, exps, levels);
    return 0;
}

int blc_logic_set_ds_table(void *handle, const BlcDsTable *ds)
{
    if (!handle || !ds) {
        std::printf("blc handle is NULL or ds is NULL\n");
        return -1;
    }
    if (!counts_ok("ds", ds->gain_num, ds->exp_num))
        return -1;
    std::vector<float> gains(ds->gains, ds->gains + ds->gain_num);
    std::vector<float> exps(ds->exp_times, ds->exp_times + ds->exp_num);
    std::vector<std::vector<std::vector<std::vector<float>>>> mesh(ds->gain_num);
    for (uint32_t g = 0; g < ds->gain_num; ++g) {
        mesh[g].resize(ds->exp_num);
        // Each exposure gets 24 rows, and each row is built from the address of its first value
        // and the address 24 values further on.
        for (uint32_t e = 0; e < ds->exp_num; ++e)
            for (int r = 0; r < BLC_MESH_SIZE; ++r)
                mesh[g][e].emplace_back(ds->mesh[g][e][r], ds->mesh[g][e][r] + BLC_MESH_SIZE);
    }
    static_cast<BLCLogic *>(handle)->tuning().set_ds_init_para(gains, exps, mesh);
    return 0;
}

int blc_logic_set_fpn_table(void *handle, const BlcFpnTable *fpn)
{
    if (!handle || !fpn) {
        std::printf("blc handle is NULL or fpn is NULL\n");
        return -1;
    }
    // This table has no exposure axis, so a count of 1 is passed to satisfy the shared check.
    if (!counts_ok("fpn", fpn->gain_num, 1))
        return -1;
    // The rates are checked before anything is handed over, so a refused table leaves the tuning
    // unchanged. The negated comparison also refuses NaN.
    for (uint32_t i = 0; i < fpn->gain_num; ++i) {
        if (!(fpn->iir_rate[i] >= 0.0f && fpn->iir_rate[i] <= 1.0f)) {
            std::printf("blc fpn table refused: iir rate %u is %f\n", i, double(fpn->iir_rate[i]));
            return -1;
        }
    }
    std::vector<float> gains(fpn->gains, fpn->gains + fpn->gain_num);
    std::vector<std::vector<float>> clips;
    // Each pair holds the upper clip first and the lower clip second.
    for (uint32_t i = 0; i < fpn->gain_num; ++i)
        clips.push_back({fpn->upper_clip[i], fpn->lower_clip[i]});
    std::vector<float> rates(fpn->iir_rate, fpn->iir_rate + fpn->gain_num);
    static_cast<BLCLogic *>(handle)->tuning().set_fpn_init_para(gains, clips, rates);
    return 0;
}

void blc_logic_get_sbl(void *handle, uint32_t *sbl_arr, float gain, float exp_time)
{
    if (!handle || !sbl_arr) {
        std::printf("blc handle is NULL or sbl_arr is NULL\n");
        return;
    }
    bool ok = false;
    // The lookup point is ordered exposure time, then gain, the reverse of this function's
    // arguments.
    std::vector<uint32_t> v = static_cast<BLCLogic *>(handle)->interpolate_sbl({exp_time, gain}, &ok);
    if (!ok)
        return;
    // The length of the result decides how many words are written, so the caller's array must have
    // room for them.
    for (size_t i = 0; i < v.size(); ++i)
        sbl_arr[i] = v[i];
}

void blc_logic_get_mesh(void *handle, uint16_t *mesh_table_arr, float gain, float exp_time)
{
    if (!handle || !mesh_table_arr) {
        std::printf("blc handle is NULL or mesh_table_arr is NULL\n");
        return;
    }
    bool ok = false;
    auto mesh = static_cast<BLCLogic *>(handle)->interpolate_mesh_table({exp_time, gain}, &ok);
    if (!ok)
        return;
    // The length of the first row is the stride of the flat output: with rows of 24 values, row 1,
    // column 2 lands at index 26.
    size_t w = mesh.empty() ? 0 : mesh[0].size();
    for (size_t r = 0; r < mesh.size(); ++r)
        for (size_t c = 0; c < mesh[r].size(); ++c)
            mesh_table_arr[r * w + c] = uint16_t(mesh[r][c]);
}

void blc_logic_get_fpn_clip_range(void *handle, uint32_t *fpn_clip_range_arr, float gain)
{
    if (!handle || !fpn_clip_range_arr) {
        std::printf("blc handle is NULL or fpn_clip_range_arr is NULL\n");
        return;
    }
    bool ok = false;
    // Gain alone matters here, so the exposure part of the point is set to 0.
    auto v = static_cast<BLCLogic *>(handle)->interpolate_fpn_clip_range({0.0f, gain}, &ok);
    if (!ok)
        return;
    fpn_clip_range_arr[0] = v[0];
    fpn_clip_range_arr[1] = v[1];
}

uint32_t blc_logic_get_iir_rate(void *handle, float gain)
{
    if (!handle) {
        std::printf("blc handle is NULL\n");
        return 0;
    }
    return static_cast<BLCLogic *>(handle)->interpolate_iir_rate({0.0f, gain});
}

} // extern "C"
