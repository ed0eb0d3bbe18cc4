// Arbitrary records through every ISP parameter database set and get pair
// of a created store (the same bytes back, the flags raised, the AF IIR
// counts bounded), the statistics defaults and the AF check for arbitrary
// pipe sizes, and the back end drivers' setups from the same bytes on a
// pipe created on the driver side of the simulated device (black level,
// defect pixels with any instance, lens shading of both halves with any
// image size, chromatic aberration, colour, demosaic, colour correction,
// tone mapping with any parameter id and instance, and enhancement). Byte 0
// selects the module, bytes 1 to 4 the pipe's width and height; the rest,
// tiled, is the record.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_seam.h"
#include "fuzz_vreg_seam.h"
#include "isp_sim_vreg.h"
#include "kz_cam_pdb.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_drv_color.h"
#include "kz_isp_drv_dem_clc.h"
#include "kz_isp_drv_lce.h"
#include "kz_isp_drv_lsc_cac.h"
#include "kz_isp_drv_rltm.h"
#include "kz_isp_hal.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_pdb.h"
#include "kz_isp_sim.h"
#include "kz_sys.h"

namespace {

// Stays null until the last step of setUp creates it. The lens shading, gamma and enhancement
// calls take it, while the black level, defect pixel, chromatic aberration and demosaic calls get
// nullptr in its place.
IspDrvHandle *g_drv = nullptr;

// Runs once per process, so the pipe, the store and the driver state carry over from one input to
// the next. The && chain stops at the first failure, which keeps a later step from running on a
// missing earlier one: the partition record is prepared before the registers are created, and the
// pipe exists before its parameter store.
bool setUp() {
    kz_isp_set_log_level(0);
    // Any number does here, because the seam's kz_dev_ioctl ignores the descriptor it is given.
    kz_hal_io_ctx()->isp_fd = 3;
    kz_hal_io_ctx()->mem_fd = 3;
    return VREG_IO_INIT() == 0 && kz_instract_pdb_init() == 0 && kz_instract_pdb_npu_create(0) == 0 &&
           kz_instract_pdb_npu_prepare(0) == 0 && VREG_IO_CREATE(0, 1) == 0 && kz_cam_pdb_init() == 0 &&
           kz_cam_pdb_pipe_create(0) == 0 && kz_isp_pdb_create(0) == 0 && kz_isp_driver_create(&g_drv) == 0;
}

// A record of T from the fuzz bytes.
template <class T> std::vector<uint8_t> tiled(const uint8_t *d, size_t n) {
    std::vector<uint8_t> v(sizeof(T));
    // The bytes repeat from the start: three bytes a b c over an 8-byte record give a b c a b c a
    // b. The test on n avoids a modulo by zero when the input is only the five header bytes, and
    // the record is then all zeros.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = n ? d[i % n] : 0;
    return v;
}

// Sends one tiled record through a module's setter and getter on pipe 0, then looks at the stored
// entry through the inner getter. Rec and Entry are deduced from the three function pointers, so a
// module whose functions disagree on the record type does not compile.
template <class Rec, class Entry>
void pair(const uint8_t *d, size_t n, uint32_t (*set)(uint32_t, const Rec *), uint32_t (*get)(uint32_t, Rec *),
          uint32_t (*inner)(uint32_t, Entry **), bool exact) {
    std::vector<uint8_t> in = tiled<Rec>(d, n), out(sizeof(Rec));
    if (set(0, reinterpret_cast<const Rec *>(in.data())) != 0 || get(0, reinterpret_cast<Rec *>(out.data())) != 0)
        abort();
    // Compares whole records, padding included, so a store that copied field by field could fail
    // here. Since out starts as zeros, a getter that fills only part of it shows up wherever the
    // input byte is not zero.
    if (exact && in != out)
        abort();
    Entry *e = nullptr;
    // The flag must be exactly 1 after a set; another nonzero value also aborts.
    if (inner(0, &e) != 0 || !e || e->updated != 1)
        abort();
}

// Builds the three names by pasting, so dpc gives kz_isp_pdb_set_dpc, kz_isp_pdb_get_dpc and
// kz_isp_pdb_get_dpc_inner. It uses the caller's locals rec and n, and so works only where both
// are in scope.
#define PAIR(mod, exact) pair(rec, n, kz_isp_pdb_set_##mod, kz_isp_pdb_get_##mod, kz_isp_pdb_get_##mod##_inner, exact)

// A view without a copy: the vector must come from tiled of the same T, and must outlive the
// pointer.
template <class T> const T *as(const std::vector<uint8_t> &v) { return reinterpret_cast<const T *>(v.data()); }

// The front end's black level and defect pixel drivers and both lens
// shading blocks, the channel and instance from the bytes (beyond the
// pipe's one channel and the two instances included).
void frontDrivers(const uint8_t *data, const uint8_t *rec, size_t n) {
    // Byte 3 equal to 0x0B gives channel 3 and instance 2. The pipe was created with one channel,
    // so channels 1 to 3 try the drivers' range handling. The same byte is also the low half of
    // the pipe height.
    const uint32_t chn = data[3] & 3u, inst = (data[3] >> 2) % 3u;
    // Each record is tiled from the first record byte again, so all of them begin with the same
    // bytes and differ only in length and layout.
    std::vector<uint8_t> bc = tiled<BlcCommonCfg>(rec, n), bs = tiled<BlcSblCfg>(rec, n),
                         bu = tiled<BlcSblUpdate>(rec, n), bd = tiled<BlcDsCfg>(rec, n), bdu = tiled<BlcDsUpdate>(rec, n),
                         bf = tiled<BlcFpnCfg>(rec, n), bg = tiled<BlcGblCfg>(rec, n);
    kz_blc_init(nullptr, 0, chn);
    kz_blc_config(nullptr, 0, chn, as<BlcCommonCfg>(bc));
    kz_blc_sbl_setup(nullptr, 0, chn, as<BlcSblCfg>(bs));
    kz_blc_sbl_update(nullptr, 0, chn, as<BlcSblUpdate>(bu));
    kz_blc_ds_setup(nullptr, 0, chn, as<BlcDsCfg>(bd));
    kz_blc_ds_update(nullptr, 0, chn, as<BlcDsUpdate>(bdu));
    kz_blc_fpn_setup(nullptr, 0, chn, as<BlcFpnCfg>(bf));
    kz_blc_gbl_setup(nullptr, 0, chn, as<BlcGblCfg>(bg));
    std::vector<uint8_t> ds = tiled<DpcSetupParam>(rec, n), du = tiled<DpcUpdateParam>(rec, n),
                         dl = tiled<DpcBlcLevel>(rec, n);
    kz_dpc_init(nullptr, 0, chn, inst);
    // Both branches take the same record type; bit 0 of byte 4 decides which of the two entry
    // points sees it.
    if (data[4] & 1)
        kz_dpc_init_set(nullptr, 0, chn, inst, as<DpcSetupParam>(ds));
    else
        kz_dpc_setup(nullptr, 0, chn, inst, as<DpcSetupParam>(ds));
    kz_dpc_update(nullptr, 0, chn, inst, as<DpcUpdateParam>(du));
    dpc_set_blc_level(0, chn, inst, as<DpcBlcLevel>(dl));
    // The enable gets the raw byte, so values other than 0 and 1 reach it too.
    isp_dpc_set_blc_enable(0, chn, inst, data[4]);
    std::vector<uint8_t> lb = tiled<lsc_bilinear_config>(rec, n), lc = tiled<lsc_bicubic_config>(rec, n),
                         lt = tiled<lsc_gain_tables>(rec, n);
    // Init and deinit hang on separate bits of byte 1, while setup and update run regardless. With
    // 0x0A the bilinear half is initialised and both halves are torn down, though the bicubic one
    // had no init in this input.
    if (data[1] & 2)
        isp_lsc_bilinear_init(g_drv, 0, chn);
    isp_lsc_bilinear_setup(g_drv, 0, chn, as<lsc_bilinear_config>(lb));
    isp_lsc_bilinear_update(g_drv, 0, chn, as<lsc_gain_tables>(lt));
    if (data[1] & 4)
        isp_lsc_bicubic_init(g_drv, 0);
    isp_lsc_bicubic_setup(g_drv, 0, as<lsc_bicubic_config>(lc));
    isp_lsc_bicubic_update(g_drv, 0, as<lsc_gain_tables>(lt));
    if (data[1] & 8) {
        isp_lsc_bilinear_deinit(g_drv, 0);
        isp_lsc_bicubic_deinit(g_drv, 0);
    }
    std::vector<uint8_t> cc = tiled<CacCfg>(rec, n);
    kz_cac_init(nullptr, 0);
    kz_cac_setup(nullptr, 0, as<CacCfg>(cc));
    // The update reads the param part of the very record the setup has just taken.
    kz_cac_update(nullptr, 0, &as<CacCfg>(cc)->param);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first input pays for the set-up; a failure aborts, since no later input could test
    // anything.
    static bool ready = setUp();
    if (!ready)
        abort();
    if (size < 5)
        return 0;
    const uint8_t *rec = data + 5;
    const size_t n = size - 5;
    // Values 0 to 24 have cases of their own and 25 falls to the default, so a new case needs a
    // larger modulus. Bit 7 of this byte is used again below as the frame number: 130 picks case 0
    // with frame number 1.
    switch (data[0] % 26) {
    case 0: PAIR(dpc, true); break;
    case 1: PAIR(blc, true); break;
    case 2: PAIR(ds, true); break;
    case 3: PAIR(fpn, true); break;
    case 4: PAIR(gbl, true); break;
    case 5: PAIR(lsc, true); break;
    case 6: PAIR(rltm, false); break; // the window count is derived
    case 7: PAIR(dehaze, true); break;
    case 8: PAIR(cac, true); break;
    case 9: PAIR(dem, true); break;
    case 10: PAIR(csc0, true); break;
    case 11: PAIR(csc1, true); break;
    case 12: PAIR(gamma, true); break;
    case 13: PAIR(wb_gain, true); break;
    case 14: PAIR(ae_stat, true); break;
    case 15: PAIR(awb_stat, true); break;
    case 16: PAIR(af_stat, true); break;
    case 17: PAIR(clc, true); break;
    case 18: {
        // Written out by hand with only the byte comparison, without the checks of return codes
        // and flag that pair makes.
        std::vector<uint8_t> in = tiled<KZ_ISP_IQ_PFR_PARAM_T>(rec, n), out(in.size());
        kz_isp_pdb_set_pfr(0, reinterpret_cast<const KZ_ISP_IQ_PFR_PARAM_T *>(in.data()));
        kz_isp_pdb_get_pfr(0, reinterpret_cast<KZ_ISP_IQ_PFR_PARAM_T *>(out.data()));
        if (in != out)
            abort();
        break;
    }
    case 19: PAIR(lce_shp, true); break;
    case 20: PAIR(lce_cset, true); break;
    case 21: PAIR(lce_luma_nr, true); break;
    case 22: PAIR(lce_ycproc, true); break;
    case 23: PAIR(lce_chroma_nr, true); break;
    case 24: PAIR(lce_ycrt, true); break;
    // The counts come from arbitrary bytes, so this case checks the limit of 32 on the stored AF
    // entry rather than equal bytes.
    default: {
        std::vector<uint8_t> in = tiled<KZ_ISP_IQ_AF_IIR_REF_LIST_T>(rec, n), out(in.size());
        kz_isp_pdb_set_af_iir_ref_list(0, reinterpret_cast<const KZ_ISP_IQ_AF_IIR_REF_LIST_T *>(in.data()));
        kz_isp_pdb_get_af_iir_ref_list(0, reinterpret_cast<KZ_ISP_IQ_AF_IIR_REF_LIST_T *>(out.data()));
        AfStatStoredParam *af = nullptr;
        kz_isp_pdb_get_af_stat_inner(0, &af);
        if (!af || af->nVIirRefNum > 32 || af->nH1IirRefNum > 32 || af->nH2IirRefNum > 32)
            abort();
        break;
    }
    }
    // Defaults and the AF check for the pipe size of bytes 1 to 4.
    isp_pipe_pdb_t *pipe = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(0, &pipe) != 0 || !pipe)
        abort();
    // Low byte first: 0x80 then 0x07 gives 1920. Zero and 65535 are possible too, and the defaults
    // below must succeed for them; the size has to be in the pipe record before that call.
    pipe->nWidth = static_cast<uint32_t>(data[1] | data[2] << 8);
    pipe->nHeight = static_cast<uint32_t>(data[3] | data[4] << 8);
    pipe->nFrameNum = data[0] >> 7;
    if (kz_isp_pdb_default(0) != 0)
        abort();
    AfStatStoredParam *af = nullptr;
    kz_isp_pdb_get_af_stat_inner(0, &af);
    // Works on the store's own entry, fetched after the defaults were set, not on a copy.
    af_check_param_valid(0, af);
    // The drivers' setups from the same bytes.
    frontDrivers(data, rec, n);
    std::vector<uint8_t> wb = tiled<wbc_config>(rec, n), gm = tiled<gamma_config>(rec, n),
                         c0 = tiled<csc0_config>(rec, n), c1 = tiled<csc1_config>(rec, n);
    kz_wbc_m0_config_setup(0, data[1] & 1u, reinterpret_cast<const wbc_config *>(wb.data()));
    // Reads the start of the wbc_config bytes as gains, so wbc_gains must not be larger than
    // wbc_config.
    kz_wbc_gain_update(0, 1, reinterpret_cast<const wbc_gains *>(wb.data()));
    // Bits 0 and 1 of byte 2 are independent, so the setup may run without an init, and a deinit
    // may follow it.
    if (data[2] & 1)
        kz_gamma_config_init(g_drv, 0);
    kz_gamma_config_setup(g_drv, 0, reinterpret_cast<const gamma_config *>(gm.data()));
    if (data[2] & 2)
        kz_gamma_config_deinit(g_drv, 0);
    csc0_setup(0, reinterpret_cast<const csc0_config *>(c0.data()));
    csc1_setup(0, reinterpret_cast<const csc1_config *>(c1.data()));
    std::vector<uint8_t> dm = tiled<DemCfg>(rec, n), du = tiled<DemUpdateCfg>(rec, n), cc = tiled<ClcHwConfig>(rec, n),
                         rs = tiled<RltmSetupParam>(rec, n), ru = tiled<RltmUpdateParam>(rec, n),
                         rp = tiled<rltm_params>(rec, n);
    kz_demosaic_setup(nullptr, 0, reinterpret_cast<const DemCfg *>(dm.data()));
    kz_demosaic_update(nullptr, 0, reinterpret_cast<const DemUpdateCfg *>(du.data()));
    kz_clc_config_init(0, data[3]);
    kz_clc_config_setup(0, reinterpret_cast<const ClcHwConfig *>(cc.data()));
    // Byte 4 equal to 0x0B gives instance 1 and parameter id 5; ids run from 0 to 127.
    const uint32_t inst = data[4] & 1u, id = data[4] >> 1;
    kz_isp_itp_rltm_setup_params(0, inst, reinterpret_cast<RltmSetupParam *>(rs.data()));
    kz_isp_itp_rltm_update_params(0, inst, reinterpret_cast<RltmUpdateParam *>(ru.data()));
    // The buffer is one whole rltm_params whichever id is picked, and the get below is handed the
    // same one.
    kz_isp_itp_rltm_set_params(0, inst, id, rp.data());
    kz_isp_itp_rltm_get_params(0, inst, id, rp.data());
    std::vector<uint8_t> ls = tiled<lce_shp_config>(rec, n), lc = tiled<lce_cset_config>(rec, n),
                         ly = tiled<lce_ynr_config>(rec, n), lp = tiled<lce_ycproc_y>(rec, n),
                         lq = tiled<lce_ycproc_c>(rec, n), ln = tiled<lce_cnr_config>(rec, n);
    lce_shp_setup(g_drv, 0, reinterpret_cast<const lce_shp_config *>(ls.data()));
    lce_cset_setup(g_drv, 0, reinterpret_cast<const lce_cset_config *>(lc.data()));
    lce_luma_nr_setup(g_drv, 0, reinterpret_cast<const lce_ynr_config *>(ly.data()));
    lce_ycrt_ycproc_setup(g_drv, 0, reinterpret_cast<const lce_ycproc_y *>(lp.data()),
                          reinterpret_cast<const lce_ycproc_c *>(lq.data()), data[1], data[2]);
    lce_chroma_nr_setup(g_drv, 0, reinterpret_cast<const lce_cnr_config *>(ln.data()));
    return 0;
}
