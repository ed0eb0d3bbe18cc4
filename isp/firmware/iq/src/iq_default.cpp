// The 29 ISP modules of the IQ bin file bound to their record sizes and
// validators, the sensor driver's defaults through the same validators, and
// the IQ bin load of a pipe.
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "kz_isp_comm.h"
#include "kz_isp_iq.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"
#include "kz_velarn.h"

namespace {

// The last column is the module's index in the sensor driver's pIspParam. The four modules with -1
// have no default there and get their parameters only from a bin file. The other 25 use slots 0 to
// 24 once each. The registry's 0x1018, 0x1019 and 0x101A are not bound here.
const IqModuleBinding kBindings[] = {
    {0x1001, "IQ_SBL", sizeof(KZ_ISP_IQ_BLC_PARAM_T), kz_isp_iq_cfg_param_blc, 1},
    {0x1002, "IQ_FPN", sizeof(KZ_ISP_IQ_FPN_PARAM_T), kz_isp_iq_cfg_param_fpn, 3},
    {0x1003, "IQ_DARK_SHADING", sizeof(KZ_ISP_IQ_DARKSHADING_PARAM_T), kz_isp_iq_cfg_param_darkshading, 2},
    {0x1004, "IQ_GBL", sizeof(KZ_ISP_IQ_GBL_PARAM_T), kz_isp_iq_cfg_param_gbl, 4},
    {0x1005, "IQ_DPC", sizeof(KZ_ISP_IQ_DPC_PARAM_T), kz_isp_iq_cfg_param_dpc, 0},
    {0x101B, "IQ_AE_STAT", sizeof(KZ_ISP_IQ_AE_STAT_PARAM_T), kz_isp_iq_cfg_param_ae_stat, -1},
    {0x101C, "IQ_AWB_STAT", sizeof(KZ_ISP_IQ_AWB_STAT_PARAM_T), kz_isp_iq_cfg_param_awb_stat, -1},
    {0x101D, "IQ_AF_STAT", sizeof(KZ_ISP_IQ_AF_STAT_PARAM_T), kz_isp_iq_cfg_param_af_stat, -1},
    {0x1015, "IQ_NPU", sizeof(KZ_ISP_IQ_NPU_PARAM_T), kz_isp_iq_cfg_param_npu, 5},
    {0x1017, "IQ_WBC", sizeof(KZ_ISP_IQ_WB_GAIN_PARAM_T), kz_isp_iq_cfg_param_wb_gain, 10},
    {0x1016, "IQ_WNR", sizeof(KZ_ISP_IQ_WNR_PARAM_T), kz_isp_iq_cfg_param_wnr, 6},
    {0x101F, "IQ_EIS", sizeof(KZ_ISP_IQ_EIS_PARAM_T), kz_isp_iq_cfg_param_eis, 7},
    {0x1006, "IQ_RLTM", sizeof(KZ_ISP_IQ_RLTM_PARAM_T), kz_isp_iq_cfg_param_rltm, 11},
    {0x1007, "IQ_CAC", sizeof(KZ_ISP_IQ_CAC_PARAM_T), kz_isp_iq_cfg_param_cac, 8},
    {0x1008, "IQ_DEHAZE", sizeof(KZ_ISP_IQ_DEHAZE_PARAM_T), kz_isp_iq_cfg_param_dehaze, 12},
    {0x1009, "IQ_LSC", sizeof(KZ_ISP_IQ_LSC_PARAM_T), kz_isp_iq_cfg_param_lsc, 9},
    {0x100A, "IQ_DEMOSAIC", sizeof(KZ_ISP_IQ_DEMOSAIC_PARAM_T), kz_isp_iq_cfg_param_demosaic, 13},
    {0x100D, "IQ_CLC", sizeof(KZ_ISP_IQ_CLC_PARAM_T), kz_isp_iq_cfg_param_clc, 14},
    {0x100E, "IQ_GAMMA", sizeof(KZ_ISP_IQ_GAMMA_PARAM_T), kz_isp_iq_cfg_param_gamma, 16},
    {0x1022, "IQ_PFR", sizeof(KZ_ISP_IQ_PFR_PARAM_T), kz_isp_iq_cfg_param_pfr, 15},
    {0x100B, "IQ_CSC0", sizeof(KZ_ISP_IQ_CSC0_PARAM_T), kz_isp_iq_cfg_param_csc0, 17},
    {0x100C, "IQ_CSC1", sizeof(KZ_ISP_IQ_CSC1_PARAM_T), kz_isp_iq_cfg_param_csc1, 18},
    {0x100F, "IQ_LUMA_NR", sizeof(KZ_ISP_IQ_LUMA_NR_PARAM_T), kz_isp_iq_cfg_param_lce_luma_nr, 21},
    {0x1010, "IQ_CHROMA_NR", sizeof(KZ_ISP_IQ_CHROMA_NR_PARAM_T), kz_isp_iq_cfg_param_lce_chroma_nr, 23},
    {0x1012, "IQ_CSET", sizeof(KZ_ISP_IQ_CSET_PARAM_T), kz_isp_iq_cfg_param_lce_cset, 20},
    {0x1013, "IQ_SHARPEN", sizeof(KZ_ISP_IQ_SHP_PARAM_T), kz_isp_iq_cfg_param_lce_shp, 19},
    {0x1014, "IQ_YCPROC", sizeof(KZ_ISP_IQ_YCPROC_PARAM_T), kz_isp_iq_cfg_param_lce_ycproc, 22},
    {0x1011, "IQ_YCRT", sizeof(KZ_ISP_IQ_YCRT_PARAM_T), kz_isp_iq_cfg_param_lce_ycrt, 24},
    {0x101E, "AF_IIR_REF_LIST", sizeof(KZ_ISP_IQ_AF_IIR_REF_LIST_T), kz_isp_iq_cfg_param_af_iir_ref_list, -1},
};
static_assert(sizeof kBindings / sizeof kBindings[0] == 29, "29 ISP modules");

// The order in which the sensor's default slots reach their validators.
const int kDefaultOrder[] = {0, 1, 2, 3, 4, 17, 18, 8, 13, 16, 14, 15, 9, 10, 11, 12, 5, 19, 20, 21, 22, 23, 24, 6, 7};

// Finds the validator by slot, not by module id: slot 17 gives the one for CSC0. Passing -1 would
// match the first module without a slot, so callers use real slots only.
IqBinCfgFn validatorOfSlot(int slot)
{
    for (const IqModuleBinding &b : kBindings)
        if (b.nSlot == slot)
            return b.pFuncCb;
    return nullptr;
}

} // namespace

extern "C" {

// The array is static and read-only, so the caller does not free it. count must point to valid
// storage, as it is written without a check.
const IqModuleBinding *kz_isp_iq_bindings(size_t *count)
{
    *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}

// The registry is shared by all pipes. Results are not looked at here; each bound id has an entry
// there, so registering again just overwrites it with the same values.
void kz_isp_iq_bin_register_all(void)
{
    for (const IqModuleBinding &b : kBindings)
        kz_isp_iq_bin_register(b.nModuleId, b.nSize, b.pFuncCb);
}

void kz_isp_iq_bin_unregister_all(void)
{
    for (const IqModuleBinding &b : kBindings)
        kz_isp_iq_bin_unregister(b.nModuleId);
}

// A validator's refusal does not change the result: 0 means the driver supplied a table and its
// slots were walked, not that each default was accepted. Only a bad pipe or a missing table gives
// an error.
int32_t kz_isp_iq_load_dft_params_by_snsdrv(uint32_t pipe)
{
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe),
                       0, 7);
        return static_cast<int32_t>(0x8001010Au);
    }
    SnsDefaultParams *t = nullptr;
    if (kz_isp_sns_get_default_param(pipe, &t) != 0) {
        KZ_ISP_LOG_WARN("pipe [%d]  sensor get default param fail \n", static_cast<int>(pipe));
        // Whatever a failing driver left in t is dropped, so a failed call and a successful one
        // that gives no table end in the same null error below.
        t = nullptr;
    }
    if (!t) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(0x8001010Bu);
    }
    for (const int slot : kDefaultOrder) {
        // A validator gets a record of its own: the driver's table stays as
        // the driver wrote it (the PFR and NPU validators write into theirs).
        const void *rec = t->pIspParam[slot];
        IqBinCfgFn fn = validatorOfSlot(slot);
        if (!fn)
            continue;
        if (!rec) {
            // An empty slot still reaches its validator, with a null record. One that begins with
            // IQ_HEAD logs the null pointer under its own name and stores nothing.
            fn(pipe, nullptr);
            continue;
        }
        size_t n = 0;
        const IqModuleBinding *b = kz_isp_iq_bindings(&n);
        uint32_t size = 0;
        // fn was found through the same slot, so a matching binding exists and size cannot stay 0
        // for lack of one. The driver's record must hold at least that many bytes.
        for (size_t i = 0; i < n; ++i)
            if (b[i].nSlot == slot)
                size = b[i].nSize;
        void *copy = malloc(size);
        if (!copy) {
            KZ_ISP_LOG_ERR("malloc alloc fail!\n");
            // Running out of memory costs only this slot; the following ones are still tried.
            continue;
        }
        memcpy(copy, rec, size);
        uint32_t id = 0;
        for (size_t i = 0; i < n; ++i)
            if (b[i].nSlot == slot)
                id = b[i].nModuleId;
        // The id is needed just for this question. As in the bin reader, a database record is
        // validated and stored while the pipe's lock is held, and other modules run without it.
        const bool held = kz_isp_iq_module_in_pdb(id) != 0;
        if (held)
            kz_isp_pdb_lock(pipe);
        fn(pipe, copy);
        if (held)
            kz_isp_pdb_unlock(pipe);
        free(copy);
    }
    return 0;
}

int32_t KZ_ISP_LoadBinParams(uint8_t pipe, const char *path)
{
    if (pipe > 7) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe),
                       0, 7);
        return static_cast<int32_t>(0x8001010Au);
    }
    if (!path) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(0x8001010Bu);
    }
    const uint64_t t0 = kz_clock_us();
    // The validators are bound only for the length of the load. They are unbound before the result
    // is tested, so a failed load does not leave them registered.
    kz_isp_iq_bin_register_all();
    const int32_t r = kz_isp_iq_bin_load_binfile(pipe, path);
    kz_isp_iq_bin_unregister_all();
    // Each load failure becomes the same code for the caller; the exact reason is found only in
    // the messages logged further down. A module refused by its validator does not count as a
    // failure here.
    if (r != 0) {
        KZ_ISP_LOG_ERR("isp Load Params failed\n");
        return static_cast<int32_t>(0x80010180u);
    }
    KZ_ISP_LOG_DBG("load bin time: %lld us\n", static_cast<long long>(kz_clock_us() - t0));
    return 0;
}

} // extern "C"
