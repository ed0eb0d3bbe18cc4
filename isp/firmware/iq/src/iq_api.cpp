// The KZ_ISP_IQ_* Set and Get operations of every module family: one row
// each in kRows (validator, Set pattern, Get source and result rule), run by
// kz_isp_iq_api_set and kz_isp_iq_api_get under the operation's name; the
// model names of the PFR and EIS Gets, the info dumps and the debug list.
#include <string.h>

#include <vector>

#include "iq_internal.h"
#include "kz_isp_alg.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_iq_api_rows.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"
#include "kz_velarn.h"

using namespace kziq;

namespace {

// Builds one log line from pieces that are joined at compile time, so the format passed in must be
// a string literal. The function name is padded to 32 columns and the line number to 4. The ##
// before __VA_ARGS__ drops the comma when a message has no arguments, as in nullMessage.
#define IQ_LOG(level, tag, fn, line, fmt, ...)                                                                         \
    kz_isp_print(level, "[" tag "][%32s][%4d]: " fmt, fn, line, ##__VA_ARGS__)
#define IQ_INFO(fn, line, fmt, ...) IQ_LOG(6, "I", fn, line, fmt, ##__VA_ARGS__)
#define IQ_ERR(fn, line, fmt, ...) IQ_LOG(3, "E", fn, line, fmt, ##__VA_ARGS__)

// Shared by the getters in this file for a missing output buffer and for missing library or pipe
// state alike, so the text alone does not tell which of them was null.
void nullMessage(const char *fn, int line) { IQ_ERR(fn, line, "[CHECK_PTR_VALID]:error: pointer is null!\n"); }

// A wrapped result: a failure logged with its text, all ones made the
// failure code.
uint32_t wrap(const char *fn, int line, uint32_t r, const char *text)
{
    // Success returns before the log line, so a wrapped operation that works stays silent.
    if (r == 0)
        return 0;
    // The raw result is logged before it is translated, so the log shows ffffffff where the caller
    // receives IQ_ERR_FAILED.
    IQ_ERR(fn, line, "Error [%x]: %s\n", r, text);
    // Only the all-ones value is replaced. A validator result such as 0x12 passes through
    // unchanged, so callers can still tell specific codes apart.
    return r == 0xFFFFFFFFu ? IQ_ERR_FAILED : r;
}

// ---- info dumps, one message per field group -------------------------------
void dumpDpc(const char *fn, int line, const void *rec)
{
    // Every dump function takes an untyped record so that all of them fit the one dump column of
    // kRows. The cast holds only while a row pairs its dump with the record type whose size it
    // states.
    const auto &p = *static_cast<const KZ_ISP_IQ_DPC_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nDpcEnable=%d, nSbpcEnable=%d, nQuickDetEnable=%d, nAutoMode=%d, nRefMode=%d\n", p.nDpcEnable,
            p.nSbpcEnable, p.nQuickDetEnable, p.nAutoMode, p.nRefMode);
    // Only the lengths of the two gain tables are logged, not their entries, which keeps the dump
    // to a few lines.
    IQ_INFO(fn, line, "tHcgTable.nSbpcLength=%u, tLcgTable.nSbpcLength=%u\n", p.tHcgTable.nSbpcLength,
            p.tLcgTable.nSbpcLength);
    const KZ_ISP_IQ_DPC_MANUAL_T &m = p.tManualParam;
    // The manual settings are printed whatever nAutoMode says, so they appear in the log even
    // while the automatic table is the one selected.
    IQ_INFO(fn, line,
            "tManualParam: nInterpolateM4=%d, nMarginU=%d %d %d, nMarginL=%d %d %d, nColorLimitRatio=%d %d %d, "
            "nQuickDetThreshold=%d %d %d\n",
            m.nInterpolateM4, m.nMarginU[0], m.nMarginU[1], m.nMarginU[2], m.nMarginL[0], m.nMarginL[1], m.nMarginL[2],
            m.nColorLimitRatio[0], m.nColorLimitRatio[1], m.nColorLimitRatio[2], m.nQuickDetThreshold[0],
            m.nQuickDetThreshold[1], m.nQuickDetThreshold[2]);
    IQ_INFO(fn, line, "tAutoParam: nParamGrpNum=%d\n", p.tAutoParam.nParamGrpNum);
}

void dumpBlc(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_BLC_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nBlcEnable=%d, nAutoMode=%d\n", p.nBlcEnable, p.nAutoMode);
    const KZ_ISP_IQ_BLC_MANUAL_T &m = p.tManualParam;
    // Each black level field is an array, and its first element stands for it in the log.
    IQ_INFO(fn, line, "tManualParam: nSblRValue=%u, nSblGrValue=%u, nSblGbValue=%u, nSblBValue=%u\n", m.nSblRValue[0],
            m.nSblGrValue[0], m.nSblGbValue[0], m.nSblBValue[0]);
    IQ_INFO(fn, line, "tHcgAutoTable: nGainGrpNum=%d, nExposeTimeGrpNum=%d\n", p.tHcgAutoTable.nGainGrpNum,
            p.tHcgAutoTable.nExposeTimeGrpNum);
    IQ_INFO(fn, line, "tLcgAutoTable: nGainGrpNum=%d, nExposeTimeGrpNum=%d\n", p.tLcgAutoTable.nGainGrpNum,
            p.tLcgAutoTable.nExposeTimeGrpNum);
}

void dumpDs(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_DARKSHADING_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nDsEnable=%d, nAutoMode=%d\n", p.nDsEnable, p.nAutoMode);
    // The two automatic tables are logged by their group counts alone; the table contents have to
    // be read from the record itself.
    IQ_INFO(fn, line, "tHcgAutoTable: nGainGrpNum=%d, nExposeTimeGrpNum=%d\n", p.tHcgAutoTable.nGainGrpNum,
            p.tHcgAutoTable.nExposeTimeGrpNum);
    IQ_INFO(fn, line, "tLcgAutoTable: nGainGrpNum=%d, nExposeTimeGrpNum=%d\n", p.tLcgAutoTable.nGainGrpNum,
            p.tLcgAutoTable.nExposeTimeGrpNum);
}

void dumpFpn(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_FPN_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nFpnEnable=%d, nRangeMax=%d, nRangeMin=%d, nIirRate=%d\n", p.nFpnEnable, p.nRangeMax,
            p.nRangeMin, static_cast<int>(p.nIirRate));
}

void dumpGbl(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_GBL_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nGblEnable=%d, nBlcDetSel=%d\n", p.nGblEnable, p.nBlcDetSel);
    // The eight rates and, below, the eight thresholds are printed in index order, so position i
    // in one line belongs with position i in the other.
    IQ_INFO(fn, line, "nGblIirRate=%d %d %d %d %d %d %d %d\n", p.nGblIirRate[0], p.nGblIirRate[1], p.nGblIirRate[2],
            p.nGblIirRate[3], p.nGblIirRate[4], p.nGblIirRate[5], p.nGblIirRate[6], p.nGblIirRate[7]);
    IQ_INFO(fn, line, "nGblIirTh=%d %d %d %d %d %d %d %d\n", p.nGblIirTh[0], p.nGblIirTh[1], p.nGblIirTh[2],
            p.nGblIirTh[3], p.nGblIirTh[4], p.nGblIirTh[5], p.nGblIirTh[6], p.nGblIirTh[7]);
}

void dumpLsc(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_LSC_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nLscEn=%d, nRefMode=%d, nMeshMode=%d, nAutoMode=%d, nAlgMode=%d\n", p.nLscEn, p.nRefMode,
            p.nMeshMode, p.nAutoMode, p.nAlgMode);
    IQ_INFO(fn, line, "tManualParam: nLumaRatio=%d\n", p.tManualParam.nLumaRatio);
    // The automatic part is summarised by its ratio and counts, and it is printed in manual mode
    // too.
    IQ_INFO(fn, line, "tAutoParam: nDampRatio=%d, nParamGrpNum=%d, nNumCt=%d\n", p.tAutoParam.nDampRatio,
            p.tAutoParam.nParamGrpNum, p.tAutoParam.nNumCt);
}

void dumpCac(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_CAC_PARAM_T *>(rec);
    const KZ_ISP_IQ_CAC_MANUAL_T &m = p.tManualParam;
    IQ_INFO(fn, line, "nCacEnable=%d, nAutoMode=%d\n", p.nCacEnable, p.nAutoMode);
    // The red and blue coefficients get a line each with the same field order, so the two can be
    // compared column by column. The shifts that follow are common to both lines.
    IQ_INFO(fn, line, "nRXCoord=%u, nRYCoord=%u, nRAParam=%d, nRBParam=%d, nRCParam=%d, nRMaxRadInv=%u\n", m.nRXCoord,
            m.nRYCoord, m.nRAParam, m.nRBParam, m.nRCParam, m.nRMaxRadInv);
    IQ_INFO(fn, line, "nBXCoord=%u, nBYCoord=%u, nBAParam=%d, nBBParam=%d, nBCParam=%d, nBMaxRadInv=%u\n", m.nBXCoord,
            m.nBYCoord, m.nBAParam, m.nBBParam, m.nBCParam, m.nBMaxRadInv);
    IQ_INFO(fn, line, "nAParamLeftShift=%d, nBParamLeftShift=%d, nCParamLeftShift=%d\n", m.nAParamLeftShift,
            m.nBParamLeftShift, m.nCParamLeftShift);
    IQ_INFO(fn, line, "nFocusGrpNum=%d, nColorGrpNum=%d\n", p.tAutoParam.nFocusGrpNum, p.tAutoParam.nColorGrpNum);
}

void dumpDem(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_DEMOSAIC_PARAM_T *>(rec);
    IQ_INFO(fn, line, "nDemosaicEn=%d, nMode=%d, nClipLevel=%d, nRbclipEnable=%d, nFcsEnable=%d\n", p.nDemosaicEn,
            p.nMode, p.nClipLevel, p.nRbclipEnable, p.nFcsEnable);
    // Eight gamma entries are written out by index, so a change in the length of nGammaLut has to
    // be carried into this format and its arguments by hand.
    IQ_INFO(fn, line, "nGammaLut=%d %d %d %d %d %d %d %d\n", p.nGammaLut[0], p.nGammaLut[1], p.nGammaLut[2],
            p.nGammaLut[3], p.nGammaLut[4], p.nGammaLut[5], p.nGammaLut[6], p.nGammaLut[7]);
    IQ_INFO(fn, line, "nAutoMode=%d, nRefMode=%d, nGradfRatio=%d, nParamGrpNum=%d\n", p.nAutoMode, p.nRefMode,
            p.nGradfRatio, p.tAutoParam.nParamGrpNum);
}

void dumpNpu(const char *fn, int line, const void *rec)
{
    const auto &p = *static_cast<const KZ_ISP_IQ_NPU_PARAM_T *>(rec);
    const KZ_ISP_IQ_NPU_MANUAL_T &m = p.tManualParam;
    IQ_INFO(fn, line, "bNrEnable=%d, bAutoMode=%d, bUpdateTable=%d, nHdrMode=%d, bRefMode=%d\n", p.bNrEnable,
            p.bAutoMode, p.bUpdateTable, p.nHdrMode, p.bRefMode);
    IQ_INFO(fn, line, "nDummyModelNum=%d, nAutoModelNum=%d\n", p.nDummyModelNum, p.nAutoModelNum);
    // The precision given to %.*s caps each name at KZ_ISP_IQ_NAME_LEN - 1 characters, so a name
    // field that fills its array without a terminator is not read past its end.
    IQ_INFO(fn, line, "szWbtModelName=%.*s, szModelName=%.*s\n", KZ_ISP_IQ_NAME_LEN - 1, m.szWbtModelName,
            KZ_ISP_IQ_NAME_LEN - 1, m.szModelName);
    IQ_INFO(fn, line,
            "n2DLevelSelected=%d, n3DLevelSelected=%d, nSpatialMR=%d, nSpatialBR=%d, nTemporalMR=%d, nTemporalBR=%d, "
            "nBiasIn=%d, nBiasOut=%d\n",
            m.n2DLevelSelected, m.n3DLevelSelected, m.nSpatialMR, m.nSpatialBR, m.nTemporalMR, m.nTemporalBR, m.nBiasIn,
            m.nBiasOut);
}

// ---- database copies ----------------------------------------------------------
template <typename Rec, uint32_t (*Get)(uint32_t, Rec *)> uint32_t copyOf(uint32_t pipe, void *rec)
{
    // Adapts a typed database getter to the untyped signature of the copy column. The getter is a
    // template argument, so each row gets a real function of the right type. Casting the getter's
    // own pointer instead and calling through it would be undefined behaviour.
    return Get(pipe, static_cast<Rec *>(rec));
}
// Takes the getter first and the type second, the reverse of the template's order, so that a row
// reads like a call. The type has to match the getter's parameter or the row does not compile.
#define COPY(fn, T) copyOf<T, fn>

// ---- the rows ---------------------------------------------------------------------
#define SZ(T) static_cast<uint32_t>(sizeof(T))
// A row reads in this order: operation name, record size, IQ module id, validator, Set pattern,
// Set failure text, private copy flag, database flag, Get source, copy function, Get failure text,
// dump. The entries are positional, so a new column has to be added to every row. An empty text in
// a wrapped row, as for Ycproc, only leaves the log message without a description; the result is
// the same.
const IqApiRow kRows[] = {
    {"Dpc", SZ(KZ_ISP_IQ_DPC_PARAM_T), IQ_DPC, kz_isp_iq_cfg_param_dpc, IQ_SET_DIRECT, "", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_dpc, KZ_ISP_IQ_DPC_PARAM_T), "", dumpDpc},
    {"Blc", SZ(KZ_ISP_IQ_BLC_PARAM_T), IQ_SBL, kz_isp_iq_cfg_param_blc, IQ_SET_DIRECT, "", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_blc, KZ_ISP_IQ_BLC_PARAM_T), "", dumpBlc},
    {"DarkShading", SZ(KZ_ISP_IQ_DARKSHADING_PARAM_T), IQ_DARK_SHADING, kz_isp_iq_cfg_param_darkshading,
     IQ_SET_UNSUPPORTED, "", 0, 1, IQ_GET_COPY_UNSUPPORTED, COPY(kz_isp_pdb_get_ds, KZ_ISP_IQ_DARKSHADING_PARAM_T), "",
     dumpDs},
    {"Fpn", SZ(KZ_ISP_IQ_FPN_PARAM_T), IQ_FPN, kz_isp_iq_cfg_param_fpn, IQ_SET_UNSUPPORTED, "", 0, 1,
     IQ_GET_COPY_UNSUPPORTED, COPY(kz_isp_pdb_get_fpn, KZ_ISP_IQ_FPN_PARAM_T), "", dumpFpn},
    {"Gbl", SZ(KZ_ISP_IQ_GBL_PARAM_T), IQ_GBL, kz_isp_iq_cfg_param_gbl, IQ_SET_UNSUPPORTED, "", 0, 1,
     IQ_GET_COPY_UNSUPPORTED, COPY(kz_isp_pdb_get_gbl, KZ_ISP_IQ_GBL_PARAM_T), "", dumpGbl},
    // LSC, CAC and demosaic answer the copy's result: a pipe without a
    // database does not report an untouched buffer as its record.
    {"Lsc", SZ(KZ_ISP_IQ_LSC_PARAM_T), IQ_LSC, kz_isp_iq_cfg_param_lsc, IQ_SET_DIRECT, "", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_lsc, KZ_ISP_IQ_LSC_PARAM_T), "", dumpLsc},
    {"Cac", SZ(KZ_ISP_IQ_CAC_PARAM_T), IQ_CAC, kz_isp_iq_cfg_param_cac, IQ_SET_DIRECT, "", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_cac, KZ_ISP_IQ_CAC_PARAM_T), "", dumpCac},
    {"Demosaic", SZ(KZ_ISP_IQ_DEMOSAIC_PARAM_T), IQ_DEMOSAIC, kz_isp_iq_cfg_param_demosaic, IQ_SET_DIRECT, "", 0, 1,
     IQ_GET_COPY, COPY(kz_isp_pdb_get_dem, KZ_ISP_IQ_DEMOSAIC_PARAM_T), "", dumpDem},
    {"Csc0", SZ(KZ_ISP_IQ_CSC0_PARAM_T), IQ_CSC0, kz_isp_iq_cfg_param_csc0, IQ_SET_DIRECT, "", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_csc0, KZ_ISP_IQ_CSC0_PARAM_T), "", nullptr},
    {"Csc1", SZ(KZ_ISP_IQ_CSC1_PARAM_T), IQ_CSC1, kz_isp_iq_cfg_param_csc1, IQ_SET_WRAPPED, "Set Csc1 Param failed.", 0,
     1, IQ_GET_COPY, COPY(kz_isp_pdb_get_csc1, KZ_ISP_IQ_CSC1_PARAM_T), "", nullptr},
    {"Gamma", SZ(KZ_ISP_IQ_GAMMA_PARAM_T), IQ_GAMMA, kz_isp_iq_cfg_param_gamma, IQ_SET_WRAPPED,
     "Set Gamma Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_gamma, KZ_ISP_IQ_GAMMA_PARAM_T), "", nullptr},
    {"WbGain", SZ(KZ_ISP_IQ_WB_GAIN_PARAM_T), IQ_WBC, kz_isp_iq_cfg_param_wb_gain, IQ_SET_WRAPPED,
     "Set WB Gain Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_wb_gain, KZ_ISP_IQ_WB_GAIN_PARAM_T), "",
     nullptr},
    // Run mode 1 switches the removal off in the record the validator gets.
    {"Pfr", SZ(KZ_ISP_IQ_PFR_PARAM_T), IQ_PFR, kz_isp_iq_cfg_param_pfr, IQ_SET_DIRECT, "", 1, 1, IQ_GET_PFR,
     COPY(kz_isp_pdb_get_pfr, KZ_ISP_IQ_PFR_PARAM_T), "", nullptr},
    {"Clc", SZ(KZ_ISP_IQ_CLC_PARAM_T), IQ_CLC, kz_isp_iq_cfg_param_clc, IQ_SET_DIRECT, "", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_clc, KZ_ISP_IQ_CLC_PARAM_T), "", nullptr},
    {"Rltm", SZ(KZ_ISP_IQ_RLTM_PARAM_T), IQ_RLTM, kz_isp_iq_cfg_param_rltm, IQ_SET_WRAPPED, "Set rltm Param failed.", 0,
     1, IQ_GET_COPY_WRAPPED, COPY(kz_isp_pdb_get_rltm, KZ_ISP_IQ_RLTM_PARAM_T), "Get rltm Param failed.", nullptr},
    {"Dehaze", SZ(KZ_ISP_IQ_DEHAZE_PARAM_T), IQ_DEHAZE, kz_isp_iq_cfg_param_dehaze, IQ_SET_WRAPPED,
     "Set Dehaze Param failed.", 0, 1, IQ_GET_COPY_WRAPPED, COPY(kz_isp_pdb_get_dehaze, KZ_ISP_IQ_DEHAZE_PARAM_T),
     "Get Dehaze Param failed.", nullptr},
    {"AeStat", SZ(KZ_ISP_IQ_AE_STAT_PARAM_T), IQ_AE_STAT, kz_isp_iq_cfg_param_ae_stat, IQ_SET_WRAPPED,
     "Set AE Stat Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_ae_stat, KZ_ISP_IQ_AE_STAT_PARAM_T), "",
     nullptr},
    {"AwbStat", SZ(KZ_ISP_IQ_AWB_STAT_PARAM_T), IQ_AWB_STAT, kz_isp_iq_cfg_param_awb_stat, IQ_SET_WRAPPED,
     "Set AWB Stat Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_awb_stat, KZ_ISP_IQ_AWB_STAT_PARAM_T), "",
     nullptr},
    {"AfStat", SZ(KZ_ISP_IQ_AF_STAT_PARAM_T), IQ_AF_STAT, kz_isp_iq_cfg_param_af_stat, IQ_SET_WRAPPED,
     "Set AF Stat Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_af_stat, KZ_ISP_IQ_AF_STAT_PARAM_T), "",
     nullptr},
    {"AFIirRefList", SZ(KZ_ISP_IQ_AF_IIR_REF_LIST_T), AF_IIR_REF_LIST, kz_isp_iq_cfg_param_af_iir_ref_list,
     IQ_SET_WRAPPED, "Set AF Stat iir Param failed.", 0, 1, IQ_GET_COPY,
     COPY(kz_isp_pdb_get_af_iir_ref_list, KZ_ISP_IQ_AF_IIR_REF_LIST_T), "", nullptr},
    // The manual temporal ratio 0 becomes 1 in the record the validator gets.
    {"Npu", SZ(KZ_ISP_IQ_NPU_PARAM_T), IQ_NPU, kz_isp_iq_cfg_param_npu, IQ_SET_DIRECT, "", 1, 0, IQ_GET_NPU, nullptr,
     "", dumpNpu},
    {"Eis", SZ(KZ_ISP_IQ_EIS_PARAM_T), IQ_EIS, kz_isp_iq_cfg_param_eis, IQ_SET_DIRECT, "", 0, 0, IQ_GET_EIS, nullptr,
     "", nullptr},
    {"RGBIR", 0, 0, nullptr, IQ_SET_NONE, "", 0, 0, IQ_GET_NONE, nullptr, "", nullptr},
    // WNR answers the task's result, as LSC does the copy's.
    {"Wnr", SZ(KZ_ISP_IQ_WNR_PARAM_T), IQ_WNR, kz_isp_iq_cfg_param_wnr, IQ_SET_DIRECT, "", 0, 0, IQ_GET_WNR, nullptr,
     "", nullptr},
    {"Shp", SZ(KZ_ISP_IQ_SHP_PARAM_T), IQ_SHARPEN, kz_isp_iq_cfg_param_lce_shp, IQ_SET_WRAPPED,
     "Set LCE Shnpe Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_lce_shp, KZ_ISP_IQ_SHP_PARAM_T), "",
     nullptr},
    {"Cset", SZ(KZ_ISP_IQ_CSET_PARAM_T), IQ_CSET, kz_isp_iq_cfg_param_lce_cset, IQ_SET_WRAPPED,
     "Set LCE Cset Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_lce_cset, KZ_ISP_IQ_CSET_PARAM_T), "",
     nullptr},
    {"LumaNr", SZ(KZ_ISP_IQ_LUMA_NR_PARAM_T), IQ_LUMA_NR, kz_isp_iq_cfg_param_lce_luma_nr, IQ_SET_WRAPPED,
     "Set Luma Nr Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_lce_luma_nr, KZ_ISP_IQ_LUMA_NR_PARAM_T), "",
     nullptr},
    {"Ycproc", SZ(KZ_ISP_IQ_YCPROC_PARAM_T), IQ_YCPROC, kz_isp_iq_cfg_param_lce_ycproc, IQ_SET_WRAPPED, "", 0, 1,
     IQ_GET_COPY, COPY(kz_isp_pdb_get_lce_ycproc, KZ_ISP_IQ_YCPROC_PARAM_T), "", nullptr},
    {"ChromaNr", SZ(KZ_ISP_IQ_CHROMA_NR_PARAM_T), IQ_CHROMA_NR, kz_isp_iq_cfg_param_lce_chroma_nr, IQ_SET_WRAPPED, "",
     0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_lce_chroma_nr, KZ_ISP_IQ_CHROMA_NR_PARAM_T), "", nullptr},
    {"Ycrt", SZ(KZ_ISP_IQ_YCRT_PARAM_T), IQ_YCRT, kz_isp_iq_cfg_param_lce_ycrt, IQ_SET_WRAPPED,
     "Set Ycrt Param failed.", 0, 1, IQ_GET_COPY, COPY(kz_isp_pdb_get_lce_ycrt, KZ_ISP_IQ_YCRT_PARAM_T), "", nullptr},
};
#undef SZ
#undef COPY
// Taken from the array itself, so a new row is counted without a second edit.
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// A stored model name field (at most 255 characters, the rest cleared)
// into a 256-byte field; false, copying nothing, when it is empty.
bool putName(char *dst, const char *stored)
{
    // The search stops after 255 characters, so a stored field without a terminator is cut there
    // rather than read beyond its end.
    const size_t n = strnlen(stored, KZ_ISP_IQ_NAME_LEN - 1);
    if (n == 0)
        return false;
    // Copy and clear together always write exactly 256 bytes and end with a zero. A 5-character
    // name copies 5 bytes and clears 251; a 255-character name copies 255 and clears the last one.
    // Clearing the tail also removes what is left of a longer name the caller had in the buffer.
    memcpy(dst, stored, n);
    memset(dst + n, 0, KZ_ISP_IQ_NAME_LEN - n);
    return true;
}

// The checks of the two name getters: the pipe, then the pipe's state.
IqPipeState *namesState(const char *fn, int line, uint32_t pipe, const void *out, uint32_t *code)
{
    // The range is checked before the state lookup, so the lookup sees only pipes up to kMaxPipe.
    // The bound 7 in the message is a separate literal; a change of kMaxPipe has to be repeated
    // here and in KZ_ISP_IQ_GetDebugParam.
    if (pipe > kMaxPipe) {
        IQ_ERR(fn, line, "[CHECK_VALUE_RANGE_VALID]:error: [%s]:%d beyond the range:(%d, %u)\n", "pipe",
               static_cast<int>(pipe), 0, 7u);
        *code = IQ_ERR_RANGE;
        return nullptr;
    }
    // A null output buffer skips the lookup and takes the same path as a pipe without state: both
    // give IQ_ERR_NULL.
    IqPipeState *s = out ? kz_isp_iq_pipe_state(pipe) : nullptr;
    if (!s) {
        nullMessage(fn, line);
        *code = IQ_ERR_NULL;
    }
    // On success the caller's code is left alone, so callers must test the returned pointer, not
    // the code.
    return s;
}

} // namespace

extern "C" {

const IqApiRow *kz_isp_iq_api_rows(size_t *count)
{
    *count = kRowCount;
    // The table is static and constant: the pointer stays valid for the life of the process and
    // the caller must not free it.
    return kRows;
}

const IqApiRow *kz_isp_iq_api_row(const char *family)
{
    // A linear search by exact, case-sensitive name. A null name matches nothing and gives null,
    // as does an unknown one.
    for (const IqApiRow &r : kRows)
        if (family && strcmp(r.family, family) == 0)
            return &r;
    return nullptr;
}

int kz_isp_iq_module_in_pdb(uint32_t id)
{
    // The RGBIR row has module id 0, which marks a row without a module, so id 0 is kept from
    // matching it. An id without a row, such as IQ_AE, gives 0 and is therefore treated as not
    // stored in the database.
    for (const IqApiRow &r : kRows)
        if (r.moduleId == id && id != 0)
            return r.database;
    return 0;
}

uint32_t kz_isp_iq_api_set(const IqApiRow *row, const char *fn, int line, uint32_t pipe, const void *rec)
{
    // The pointer and pipe check comes first for every row, so even RGBIR, which has no validator,
    // reports a failed check instead of 0.
    if (const uint32_t head = checkHead(fn, line, rec, pipe))
        return head;
    // Must come before the validator call, since a row of this kind has a null validator.
    if (row->set == IQ_SET_NONE)
        return 0;
    // The validators take a writable record; those that rewrite fields work
    // on a copy, so the caller's buffer keeps its bytes.
    std::vector<uint8_t> own;
    // The constness is dropped only to fit the validator's signature. A validator that writes to
    // its record needs the private copy flag in its row, or the write would land in the caller's
    // const buffer.
    void *arg = const_cast<void *>(rec);
    if (row->privateCopy) {
        const auto *b = static_cast<const uint8_t *>(rec);
        // The copy is as long as the row's size, so that size must be the full record the
        // validator reads. The vector is declared outside this block because the validator uses
        // its bytes after the block ends.
        own.assign(b, b + row->size);
        arg = own.data();
    }
    // The pipe's database lock is held across the whole validator call, covering both its checks
    // and what it stores. Rows without the database flag, such as Npu, Eis and Wnr, run without
    // it.
    if (row->database)
        kz_isp_pdb_lock(pipe);
    // The result is kept in a variable so the lock is released before anything is logged or
    // returned. A return placed between lock and unlock would leave the pipe's database locked.
    const uint32_t r = row->validator(pipe, arg);
    if (row->database)
        kz_isp_pdb_unlock(pipe);
    // Unsupported families still run their validator; only its result is replaced by the fixed
    // code. The default branch serves the direct rows, whose validator result goes to the caller
    // unchanged.
    switch (row->set) {
    case IQ_SET_WRAPPED: return wrap(fn, line, r, row->setText);
    case IQ_SET_UNSUPPORTED: return IQ_ERR_UNSUPPORTED;
    default: return r;
    }
}

uint32_t kz_isp_iq_api_get(const IqApiRow *row, const char *fn, int line, uint32_t pipe, void *rec)
{
    if (const uint32_t head = checkHead(fn, line, rec, pipe))
        return head;
    uint32_t r = 0;
    switch (row->get) {
    case IQ_GET_COPY:
    case IQ_GET_COPY_UNSUPPORTED:
        // The unsupported families (DarkShading, Fpn, Gbl) share this path: the caller's record is
        // filled and dumped when the copy succeeds, and the answer is IQ_ERR_UNSUPPORTED either
        // way. A failed copy is not dumped, since the buffer may not hold a record then.
        r = row->copy(pipe, rec);
        if (r == 0 && row->dump)
            row->dump(fn, line, rec);
        return row->get == IQ_GET_COPY ? r : IQ_ERR_UNSUPPORTED;
    // The dump column is not consulted on this path; the rows that use it, Rltm and Dehaze, have
    // none.
    case IQ_GET_COPY_WRAPPED: return wrap(fn, line, row->copy(pipe, rec), row->getText);
    case IQ_GET_PFR:
        // The database record goes in first and the names from the pipe's state are laid over it.
        // In the other order the copy would overwrite the names.
        r = row->copy(pipe, rec);
        if (r != 0)
            return r;
        // The pointer is the first of two adjacent 256-byte name fields, and the callee writes
        // both through it. An empty stored name makes this Get fail with all ones although the
        // rest of the record is already filled.
        return kz_isp_iq_cfg_get_npu_pfr_param(pipe, static_cast<KZ_ISP_IQ_PFR_PARAM_T *>(rec)->szWbtModelName);
    case IQ_GET_NPU:
    case IQ_GET_WNR: {
        // Both NPU-side families read from the firmware tasks rather than the database, so the
        // library's global context has to exist before either is asked.
        VinGlobalCtx *g = isp_fw_vin_ctx();
        if (!g) {
            nullMessage(fn, line);
            return IQ_ERR_NULL;
        }
        // The row's size goes along with the untyped buffer, telling the task how large the
        // caller's record is.
        if (row->get == IQ_GET_WNR)
            return static_cast<uint32_t>(isp_fw_wnr_param_get(pipe, rec, row->size));
        r = static_cast<uint32_t>(isp_fw_npu_hdrnr_model_table_param_get(&g->pHdrNrCtx, pipe, rec));
        // The dump is called without a null test because Npu is the only row with this Get source
        // and it has one. Another row using IQ_GET_NPU would need a dump as well.
        if (r == 0)
            row->dump(fn, line, rec);
        return r;
    }
    // The stabilisation settings come from the pipe's state, so this path uses neither the copy
    // column nor the dump column; the callee logs its own lines.
    case IQ_GET_EIS: return kz_isp_iq_get_param_eis(pipe, static_cast<KZ_ISP_IQ_EIS_PARAM_T *>(rec));
    case IQ_GET_NONE: return 0;
    }
    // Every listed Get source returns inside the switch, so this line is reached only by a value
    // outside them.
    return 0;
}

uint32_t kz_isp_iq_cfg_get_npu_pfr_param(uint32_t pipe, void *names)
{
    uint32_t code = 0;
    IqPipeState *s = namesState(__func__, __LINE__, pipe, names, &code);
    if (!s)
        return code;
    char *out = static_cast<char *>(names);
    uint32_t r = 0;
    // An empty first name is remembered in r but does not stop the call, so the second name is
    // still delivered and each empty name gets its own log line. The field of an empty name keeps
    // the caller's bytes.
    if (!putName(out, s->szPfrWbtModel)) {
        IQ_ERR(__func__, __LINE__, "wbt model name was not correct\n");
        r = 0xFFFFFFFFu;
    }
    if (!putName(out + KZ_ISP_IQ_NAME_LEN, s->szPfrModel)) {
        IQ_ERR(__func__, __LINE__, "model name was not correct\n");
        return 0xFFFFFFFFu;
    }
    return r;
}

uint32_t kz_isp_iq_get_param_eis(uint32_t pipe, KZ_ISP_IQ_EIS_PARAM_T *param)
{
    uint32_t code = 0;
    IqPipeState *s = namesState(__func__, __LINE__, pipe, param, &code);
    if (!s)
        return code;
    // The order is fixed by nEis: enable, delay number, then the crop ratio for H before the one
    // for W. These four are set before the names are looked at, so they are valid even when the
    // result is all ones.
    param->bEisEnable = s->nEis[0];
    param->nEisDelayNum = s->nEis[1];
    param->nCropRatioH = s->nEis[2];
    param->nCropRatioW = s->nEis[3];
    uint32_t r = 0;
    // Both names are tried whatever the first gives, and one empty name is enough to make the
    // result all ones.
    if (!putName(param->szWbtModelName, s->szEisWbtModel)) {
        IQ_ERR(__func__, __LINE__, "wbt model name was not correct\n");
        r = 0xFFFFFFFFu;
    }
    if (!putName(param->szModelName, s->szEisModel)) {
        IQ_ERR(__func__, __LINE__, "model name was not correct\n");
        r = 0xFFFFFFFFu;
    }
    IQ_INFO(__func__, __LINE__, "eis param: enable=%u, delay_num=%u, crop_ratio_h=%u, crop_ratio_w=%u\n",
            param->bEisEnable, param->nEisDelayNum, param->nCropRatioH, param->nCropRatioW);
    // The names are logged from the stored state rather than from the caller's record, so an empty
    // stored name shows as empty even though the record's field was left untouched. The precision
    // of 255 bounds the read.
    IQ_INFO(__func__, __LINE__, "eis param: model_path=%.255s\n", s->szEisWbtModel);
    IQ_INFO(__func__, __LINE__, "eis param: model_name=%.255s\n", s->szEisModel);
    return r;
}

uint32_t KZ_ISP_IQ_GetDebugParam(uint32_t pipe, uint8_t *buf)
{
    if (pipe > kMaxPipe) {
        IQ_ERR(__func__, __LINE__, "[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n",
               static_cast<int>(pipe), 0, 7);
        return IQ_ERR_RANGE;
    }
    // The conditions are evaluated in order, so the pipe is looked up only when there is a buffer
    // and the library's context exists. Any of the three missing ends in IQ_ERR_NULL.
    VinPipeCtx *p = buf && isp_fw_vin_ctx() ? isp_fw_vin_pipe(pipe) : nullptr;
    if (!p) {
        nullMessage(__func__, __LINE__);
        return IQ_ERR_NULL;
    }
    // The flags arrive as 32-bit words and leave as bytes, hence the local list. It is cleared so
    // that no entry is read uninitialised.
    uint32_t list[KZ_ISP_RLTM_HIST_FLAG_MAX] = {};
    uint32_t n = 0;
    // The loop is bounded both by the reported count and by the list's capacity, and the caller's
    // buffer needs room for KZ_ISP_RLTM_HIST_FLAG_MAX bytes. Each entry keeps its low 8 bits:
    // 0x102 becomes 2. If the query fails, the buffer is left as it was and the result is still 0.
    if (rltm_get_hist_flag(p->pModCtx, list, &n) == 0)
        for (uint32_t i = 0; i < n && i < KZ_ISP_RLTM_HIST_FLAG_MAX; ++i)
            buf[i] = static_cast<uint8_t>(list[i] & 0xFFu);
    return 0;
}

// ---- the public pairs -------------------------------------------------------------
#define IQ_PAIR(family, T)                                                                                             \
    uint32_t KZ_ISP_IQ_Set##family##Param(uint32_t pipe, const T *param)                                               \
    {                                                                                                                  \
        static const IqApiRow *row = kz_isp_iq_api_row(#family);                                                       \
        return kz_isp_iq_api_set(row, __func__, __LINE__, pipe, param);                                                \
    }                                                                                                                  \
    uint32_t KZ_ISP_IQ_Get##family##Param(uint32_t pipe, T *param)                                                     \
    {                                                                                                                  \
        static const IqApiRow *row = kz_isp_iq_api_row(#family);                                                       \
        return kz_isp_iq_api_get(row, __func__, __LINE__, pipe, param);                                                \
    }
// Each line defines one exported Set and Get. The family name is turned into the lookup string, so
// it must be spelled exactly as in kRows: the row found is used without a null test. The static
// pointer is looked up on the first call only, and C++ makes that initialisation thread-safe. Both
// functions log the line number of their IQ_PAIR line and differ by function name.
IQ_PAIR(Dpc, KZ_ISP_IQ_DPC_PARAM_T)
IQ_PAIR(Blc, KZ_ISP_IQ_BLC_PARAM_T)
IQ_PAIR(DarkShading, KZ_ISP_IQ_DARKSHADING_PARAM_T)
IQ_PAIR(Fpn, KZ_ISP_IQ_FPN_PARAM_T)
IQ_PAIR(Gbl, KZ_ISP_IQ_GBL_PARAM_T)
IQ_PAIR(Lsc, KZ_ISP_IQ_LSC_PARAM_T)
IQ_PAIR(Cac, KZ_ISP_IQ_CAC_PARAM_T)
IQ_PAIR(Demosaic, KZ_ISP_IQ_DEMOSAIC_PARAM_T)
IQ_PAIR(Csc0, KZ_ISP_IQ_CSC0_PARAM_T)
IQ_PAIR(Csc1, KZ_ISP_IQ_CSC1_PARAM_T)
IQ_PAIR(Gamma, KZ_ISP_IQ_GAMMA_PARAM_T)
IQ_PAIR(WbGain, KZ_ISP_IQ_WB_GAIN_PARAM_T)
IQ_PAIR(Pfr, KZ_ISP_IQ_PFR_PARAM_T)
IQ_PAIR(Clc, KZ_ISP_IQ_CLC_PARAM_T)
IQ_PAIR(Rltm, KZ_ISP_IQ_RLTM_PARAM_T)
IQ_PAIR(Dehaze, KZ_ISP_IQ_DEHAZE_PARAM_T)
IQ_PAIR(AeStat, KZ_ISP_IQ_AE_STAT_PARAM_T)
IQ_PAIR(AwbStat, KZ_ISP_IQ_AWB_STAT_PARAM_T)
IQ_PAIR(AfStat, KZ_ISP_IQ_AF_STAT_PARAM_T)
IQ_PAIR(Npu, KZ_ISP_IQ_NPU_PARAM_T)
IQ_PAIR(Eis, KZ_ISP_IQ_EIS_PARAM_T)
IQ_PAIR(RGBIR, void)
IQ_PAIR(Wnr, KZ_ISP_IQ_WNR_PARAM_T)
IQ_PAIR(Shp, KZ_ISP_IQ_SHP_PARAM_T)
IQ_PAIR(Cset, KZ_ISP_IQ_CSET_PARAM_T)
IQ_PAIR(LumaNr, KZ_ISP_IQ_LUMA_NR_PARAM_T)
IQ_PAIR(Ycproc, KZ_ISP_IQ_YCPROC_PARAM_T)
IQ_PAIR(ChromaNr, KZ_ISP_IQ_CHROMA_NR_PARAM_T)
IQ_PAIR(Ycrt, KZ_ISP_IQ_YCRT_PARAM_T)
#undef IQ_PAIR

uint32_t KZ_ISP_IQ_SetAFIirRefList(uint32_t pipe, const KZ_ISP_IQ_AF_IIR_REF_LIST_T *param)
{
    // Written out by hand because the public name has no Param at its end, which IQ_PAIR would
    // add. The lookup and the call are otherwise the same.
    static const IqApiRow *row = kz_isp_iq_api_row("AFIirRefList");
    return kz_isp_iq_api_set(row, __func__, __LINE__, pipe, param);
}

uint32_t KZ_ISP_IQ_GetAFIirRefList(uint32_t pipe, KZ_ISP_IQ_AF_IIR_REF_LIST_T *param)
{
    static const IqApiRow *row = kz_isp_iq_api_row("AFIirRefList");
    // The row's Get source is a plain database copy without a dump, so the copy's result is what
    // the caller receives once the head check has passed.
    return kz_isp_iq_api_get(row, __func__, __LINE__, pipe, param);
}

} // extern "C"
