// The statistics engines of a pipe programmed from the stored statistics
// parameter records: AE, both AWB engines, the white balance block and
// AF, each engine writing into the 3A pool at its layout's offset.
#include <string.h>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_color.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"

namespace {

// Folds a failed lookup and a successful one that yields no record into the same null, so callers
// need just one pointer test before they read the record.
const isp_pipe_pdb_t *pipeRecord(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

// The engines' control bit 0 (the engine on) is set for an input select
// of 0.
constexpr uint8_t kEngineOn = 0;

// A filter coefficient for the engine: negative values as two's
// complement with the sign above `bits` magnitude bits.
uint32_t iirCoeff(int32_t v) { return v < 0 ? kz_int_convert_to_fixed(v, 1, 2, 14) : static_cast<uint32_t>(v); }
// The stored byte is first read as signed, so 0xFD becomes -3 and goes through the conversion,
// while 0x05 passes through as 5. The IIR values need no such step because they are already stored
// as signed 32-bit numbers.
int8_t firCoeff(uint8_t raw) {
    const int8_t v = static_cast<int8_t>(raw);
    return v < 0 ? static_cast<int8_t>(kz_int_convert_to_fixed(v, 1, 6, 0)) : v;
}

} // namespace

extern "C" {

// The offset starts at 0, so a lookup that writes nothing yields 0. The second offset of the pair
// is not requested here; isp_fw_wbc_init reads both.
uint16_t isp_fw_stat_black_offset(uint32_t pipe) {
    uint16_t first = 0;
    kz_isp_pdb_get_ife_offset(pipe, &first, nullptr);
    return first;
}

// The engine gets a physical address: the pool's base plus the AE offset of the layout that
// kz_isp_ddr_bits_check selects. The splits in the merge code read from the same offset macro, so
// both sides must agree on the layout.
int32_t isp_fw_ae_stat_init(IspDrvHandle *h, uint32_t pipe, const IspFwStatCtx *ctx, uint32_t chn) {
    const uint64_t base = ctx ? ctx->t3aBuf.nPhyAddr : 0;
    return static_cast<int32_t>(kz_ae_init(h, 0, base + ISP_STAT_AE(kz_isp_ddr_bits_check()), static_cast<uint8_t>(pipe),
                                           static_cast<uint8_t>(chn)));
}

// Builds the whole engine configuration in a zeroed local and hands it over in one call. Both the
// stored parameters and the pipe record must exist, because the frame count decides the HDR mode
// and the histogram windows.
int32_t isp_fw_ae_stat_config(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const AeStatStoredParam *p) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!p || !rec)
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    ae_stat_config c{};
    c.input_sel = kEngineOn;
    c.hdr_mode = rec->nFrameNum != 1 ? 1 : 0;
    c.blc_offset = isp_fw_stat_black_offset(pipe);
    // The thresholds go in as R, B, Gr, Gb, which is not the order of the gains in
    // isp_fw_wbc_init. The AWB configuration uses this same order.
    c.sat_thr[0] = p->nAeStatRThr;
    c.sat_thr[1] = p->nAeStatBThr;
    c.sat_thr[2] = p->nAeStatGrThr;
    c.sat_thr[3] = p->nAeStatGbThr;
    c.roi_h_off = p->nAeStatGridRoiOffsetH;
    c.roi_v_off = p->nAeStatGridRoiOffsetV;
    // The engine takes counts and sizes less one: 64 stored regions are programmed as 63. A stored
    // 0 would wrap to 65535 in 16 bits, so the record must hold at least 1.
    c.roi_h_num = static_cast<uint16_t>(p->nAeStatGridRoiRegionNumH - 1u);
    c.roi_v_num = static_cast<uint16_t>(p->nAeStatGridRoiRegionNumV - 1u);
    c.roi_h_size = static_cast<uint16_t>(p->nAeStatGridRoiRegionW - 1u);
    c.roi_v_size = static_cast<uint16_t>(p->nAeStatGridRoiRegionH - 1u);
    // The linear window, or the two HDR windows.
    const uint32_t first = rec->nFrameNum != 1 ? 1u : 0u, count = rec->nFrameNum != 1 ? 2u : 1u;
    // With one frame, stored window 0 goes to slot 0. With two frames, first is 1 and count is 2,
    // so stored windows 0 and 1 go to slots 1 and 2 and slot 0 keeps its zeros.
    for (uint32_t k = 0; k < count; ++k) {
        const AeHistRoiStored &w = p->tAeStatHistRoi[k];
        // The initializer is positional, vertical offset before horizontal and height before
        // width, so it depends on the member order of the hist entries.
        c.hist[first + k] = {w.nAeStatHistRoiOffsetV, w.nAeStatHistRoiOffsetH, w.nAeStatHistRoiHeight,
                             w.nAeStatHistRoiWidth};
    }
    return static_cast<int32_t>(kz_ae_config_setup(h, pipe, chn, &c));
}

int32_t isp_fw_awb_stat_init(IspDrvHandle *h, uint32_t pipe, const IspFwStatCtx *ctx, uint32_t chn, uint32_t engine) {
    const bool compact = kz_isp_ddr_bits_check() != 0;
    const uint32_t off = ISP_STAT_AWB(compact, engine);
    // Offset 0 can mark an absent area because the pool buffer begins with the statistics header.
    // Returning here reports success without calling kz_awb_init for that engine.
    if (off == 0)
        return 0; // engine 0 writes nothing in the compact layout
    const uint64_t base = ctx ? ctx->t3aBuf.nPhyAddr : 0;
    return static_cast<int32_t>(
        kz_awb_init(h, 0, base + off, static_cast<uint8_t>(pipe), static_cast<uint8_t>(chn), engine));
}

// Unlike the AE and AF configurations, this one needs no pipe record: nothing in it depends on the
// frame count, the image size or the black offset.
int32_t isp_fw_awb_stat_config(IspDrvHandle *h, uint32_t pipe, uint32_t chn, uint32_t engine,
                               const AwbStatStoredParam *p) {
    if (!p)
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    awb_stat_config c{};
    c.input_sel = kEngineOn;
    // These three weights are constants in the ratio 1:2:1 and do not come from the stored record.
    c.coeff[0] = 1024;
    c.coeff[1] = 2048;
    c.coeff[2] = 1024;
    c.roi_h_off = p->nAwbStatGridRoiOffsetH;
    c.roi_v_off = p->nAwbStatGridRoiOffsetV;
    c.roi_h_num = static_cast<uint16_t>(p->nAwbStatGridRoiRegionNumH - 1u);
    c.roi_v_num = static_cast<uint16_t>(p->nAwbStatGridRoiRegionNumV - 1u);
    c.roi_v_size = static_cast<uint16_t>(p->nAwbStatGridRoiRegionH - 1u);
    c.roi_h_size = static_cast<uint16_t>(p->nAwbStatGridRoiRegionW - 1u);
    // The copy length is the size of the destination, so the stored word arrays must be at least
    // as long as the engine's threshold arrays.
    memcpy(c.low_thr, p->nAwbStatLowWord, sizeof c.low_thr);
    memcpy(c.high_thr, p->nAwbStatHighWord, sizeof c.high_thr);
    c.sat_thr[0] = p->nAwbStatRThr;
    c.sat_thr[1] = p->nAwbStatBThr;
    c.sat_thr[2] = p->nAwbStatGrThr;
    c.sat_thr[3] = p->nAwbStatGbThr;
    return static_cast<int32_t>(kz_awb_config_setup(h, pipe, chn, engine, &c));
}

int32_t isp_fw_wbc_init(uint32_t pipe, const WbGainStoredParam *gains) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!gains || !rec)
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    uint16_t a = 0, b = 0;
    kz_isp_pdb_get_ife_offset(pipe, &a, &b);
    // The block must be initialised before it is configured; a nonzero result is passed on and the
    // gains are not written.
    uint32_t r = kz_wbc_m0_init(pipe, ISP_WBC_INSTANCE);
    if (r)
        return static_cast<int32_t>(r);
    wbc_config c{};
    c.bayer = static_cast<uint8_t>(rec->eBayerPattern);
    // The clip level drops by the same first offset that goes into offset_a. With an offset of
    // 4096 it is 4194303 - 4096 = 4190207.
    c.clip_level = 0x3FFFFFu - a;
    c.offset_a = a;
    c.offset_b = b;
    c.gain_r = gains->nRGain;
    c.gain_gr = gains->nGrGain;
    c.gain_b = gains->nBGain;
    c.gain_gb = gains->nGbGain;
    return static_cast<int32_t>(kz_wbc_m0_config_setup(pipe, ISP_WBC_INSTANCE, &c));
}

int32_t isp_fw_af_stat_init(IspDrvHandle *h, uint32_t pipe, const IspFwStatCtx *ctx, uint32_t chn) {
    const uint64_t base = ctx ? ctx->t3aBuf.nPhyAddr : 0;
    return static_cast<int32_t>(kz_af_init(h, 0, base + ISP_STAT_AF(kz_isp_ddr_bits_check()), static_cast<uint8_t>(pipe),
                                           static_cast<uint8_t>(chn)));
}

// Turns the stored AF record into an engine configuration without touching the hardware;
// isp_fw_af_stat_config programs the result. Null arguments or a missing pipe record give
// ISP_FW_ERR_NULL, and reference ids or list lengths out of range give -1.
int32_t af_stat_param_convert(uint32_t pipe, const AfStatStoredParam *p, af_stat_config *out) {
    const isp_pipe_pdb_t *rec = pipeRecord(pipe);
    if (!p || !out || !rec)
        return static_cast<int32_t>(ISP_FW_ERR_NULL);
    // The IIR sets the reference ids name among the stored lists.
    if (p->nAfStatViirRefId >= p->nVIirRefNum || p->nAfStatH1IirRefId >= p->nH1IirRefNum ||
        p->nAfStatH2IirRefId >= p->nH2IirRefNum || p->nVIirRefNum > KZ_ISP_PDB_AF_IIR_REFS ||
        p->nH1IirRefNum > KZ_ISP_PDB_AF_IIR_REFS || p->nH2IirRefNum > KZ_ISP_PDB_AF_IIR_REFS)
        return -1;
    // The result is built in a local and copied out at the end, so the caller's structure is
    // unchanged when an error is returned.
    af_stat_config c{};
    c.input_sel = kEngineOn;
    c.blc_offset = isp_fw_stat_black_offset(pipe);
    // Four 32-bit words, width, height, Bayer pattern and private format, travel in the reserved
    // area, which must therefore hold at least 16 bytes.
    const uint32_t geometry[4] = {rec->nWidth, rec->nHeight, rec->eBayerPattern, rec->nPrivFmt};
    memcpy(c.reserved, geometry, sizeof geometry);
    c.en_bit2 = p->nAfStatBayer2YYSel;
    c.en_bit1 = p->nAfStatBayer2YGrgbSel;
    c.coeff[0] = p->nAfStatBayer2YCoeffR;
    c.coeff[1] = p->nAfStatBayer2YCoeffG;
    c.coeff[2] = p->nAfStatBayer2YCoeffB;
    c.en_bit3 = p->nAfStatGammaEnable;
    memcpy(c.gamma_lut, p->nAfStatGammaLut, sizeof c.gamma_lut);
    c.en_bit5 = p->nAfStatScaleEnable;
    c.scale_factor = p->nAfStatScaleFactor;
    memcpy(c.weight_lut, p->nAfStatWeightLut, sizeof c.weight_lut);
    c.en_bit4 = p->nAfStatFirEnable;
    // The index checks above make these reads valid: each reference id is below its list's length,
    // and that length is at most KZ_ISP_PDB_AF_IIR_REFS.
    for (uint32_t i = 0; i < 10; ++i) {
        c.v.iir[i] = iirCoeff(p->tVIirRef[p->nAfStatViirRefId].nRefList[i]);
        c.h1.iir[i] = iirCoeff(p->tH1IirRef[p->nAfStatH1IirRefId].nRefList[i]);
        c.h2.iir[i] = iirCoeff(p->tH2IirRef[p->nAfStatH2IirRefId].nRefList[i]);
    }
    // Row 0 of the stored FIR table belongs to H1 and row 1 to H2. The V filter gets no FIR taps.
    for (uint32_t i = 0; i < 13; ++i) {
        c.h1.fir[i] = firCoeff(p->nFirCoeff[0][i]);
        c.h2.fir[i] = firCoeff(p->nFirCoeff[1][i]);
    }
    c.coring_thr = p->nAfStatCoringThr;
    c.coring_gain = p->nAfStatCoringGain;
    // Here the length is that of the stored table, unlike the copies above. Further entries in the
    // destination, if it is longer, stay zero from the initialisation.
    memcpy(c.coring_lut, p->nAfStatCoringLut, sizeof p->nAfStatCoringLut);
    c.roi_h_off = p->nAfStatRoiOffsetH;
    c.roi_v_off = p->nAfStatRoiOffsetV;
    c.roi_h_num = static_cast<uint16_t>(p->nAfStatRoiRegionNumH - 1u);
    c.roi_v_num = static_cast<uint16_t>(p->nAfStatRoiRegionNumV - 1u);
    c.roi_v_size = static_cast<uint16_t>(p->nAfStatRoiRegionH - 1u);
    c.roi_h_size = static_cast<uint16_t>(p->nAfStatRoiRegionW - 1u);
    *out = c;
    return 0;
}

// Passes the configuration on unchanged, so it must already be in engine form, with counts and
// sizes less one, as af_stat_param_convert leaves it.
int32_t isp_fw_af_stat_config(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const af_stat_config *cfg) {
    return static_cast<int32_t>(kz_af_config_setup(h, pipe, chn, cfg));
}

} // extern "C"
