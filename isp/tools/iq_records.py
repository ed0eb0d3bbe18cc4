#!/usr/bin/env python3
"""The image-quality records from one field list.

Writes isp/include/kz_velarn_iq.h (the public records at their byte offsets,
gaps as named reserved spans, packed only where an offset needs it),
isp/pdb/include/kz_isp_pdb_entries.h (the parameter database's stored
entries: the two flags, then the same fields in natural alignment, and the
field-by-field copies both ways) and isp/tests/pdb/iq_layout.inc (one line
per record size and field offset, for the layout test).

Run from the repository root after changing a list: python3 isp/tools/iq_records.py
"""
import os
import sys

SIZES = {'u8': 1, 's8': 1, 'char': 1, 'u16': 2, 's16': 2, 'u32': 4, 's32': 4}
CTYPE = {'u8': 'uint8_t', 's8': 'int8_t', 'char': 'char', 'u16': 'uint16_t', 's16': 'int16_t',
         'u32': 'uint32_t', 's32': 'int32_t'}

STRUCTS = {}
ORDER = []


def S(name, size, fields, note=''):
    """A record: fields are (name, type, offset[, dims[, aliases]])."""
    fl = []
    for f in fields:
        n, t, o = f[0], f[1], f[2]
        dims = tuple(f[3]) if len(f) > 3 and f[3] else ()
        aliases = tuple(f[4]) if len(f) > 4 else ()
        fl.append((n, t, o, dims, aliases))
    fl.sort(key=lambda x: x[2])
    STRUCTS[name] = dict(name=name, size=size, fields=fl, note=note)
    ORDER.append(name)
    layout(name)


def count(dims):
    c = 1
    for d in dims:
        c *= d
    return c


def tsize(t):
    return SIZES[t] if t in SIZES else STRUCTS[t]['size']


def talign(t):
    return SIZES[t] if t in SIZES else STRUCTS[t]['align']


def layout(name):
    s = STRUCTS[name]
    pos = 0
    packed = False
    natural = 1
    for n, t, o, dims, _ in s['fields']:
        if o < pos:
            sys.exit('%s.%s at %d overlaps the field before (ends %d)' % (name, n, o, pos))
        a = talign(t)
        natural = max(natural, a)
        if o % a:
            packed = True
        pos = o + tsize(t) * count(dims)
    if pos > s['size']:
        sys.exit('%s: fields end at %d beyond its size %d' % (name, pos, s['size']))
    if s['size'] % natural:
        packed = True
    s['packed'] = packed
    s['align'] = 1 if packed else natural


def stored_name(t):
    if t in SIZES:
        return CTYPE[t]
    stem = t
    if stem.startswith('KZ_ISP_IQ_'):
        stem = stem[len('KZ_ISP_IQ_'):]
    if stem.endswith('_T'):
        stem = stem[:-2]
    return ''.join(p.capitalize() for p in stem.split('_')) + 'Stored'


def pub_type(t):
    return CTYPE.get(t, t)


def dimstr(dims):
    return ''.join('[%d]' % d for d in dims)


def spans(s):
    """The fields with the gaps filled by reserved byte spans."""
    out = []
    pos = 0
    for f in s['fields']:
        if f[2] > pos:
            out.append(('nRsv%d' % pos, 'u8', pos, (f[2] - pos,), ()))
        out.append(f)
        pos = f[2] + tsize(f[1]) * count(f[3])
    if s['size'] > pos:
        out.append(('nRsv%d' % pos, 'u8', pos, (s['size'] - pos,), ()))
    return out


# ---- the records ----------------------------------------------------------

def rec_lists():
    # Defect pixels.
    S('KZ_ISP_IQ_DPC_TABLE_T', 32852, [
        ('nSbpcLength', 'u32', 0), ('nSbpcTable', 'u32', 4, [8192]),
        ('nShotNoiseCoeffsA', 's32', 32772, [4]), ('nShotNoiseCoeffsB', 's32', 32788, [4]),
        ('nReadNoiseCoeffsA', 's32', 32804, [4]), ('nReadNoiseCoeffsB', 's32', 32820, [4]),
        ('nReadNoiseCoeffsC', 's32', 32836, [4])])
    S('KZ_ISP_IQ_DPC_MANUAL_T', 26, [
        ('nDetM1', 'u8', 0), ('nDetM2', 'u8', 1), ('nInterpolateM3', 'u8', 2),
        ('nInterpolateM4', 'u8', 3), ('nMarginU', 'u16', 4, [3]), ('nMarginL', 'u16', 10, [3]),
        ('nColorLimitRatio', 'u8', 16, [3]), ('nQuickDetThreshold', 'u16', 20, [3])])
    S('KZ_ISP_IQ_DPC_AUTO_T', 468, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nDetM1', 'u8', 68, [16]),
        ('nDetM2', 'u8', 84, [16]), ('nInterpolateM3', 'u8', 100, [16]), ('nInterpolateM4', 'u8', 116, [16]),
        ('nMarginU', 'u16', 132, [16, 3]), ('nMarginL', 'u16', 228, [16, 3]),
        ('nColorLimitRatio', 'u8', 324, [16, 3]), ('nQuickDetThreshold', 'u16', 372, [16, 3])])
    S('KZ_ISP_IQ_DPC_PARAM_T', 66204, [
        ('nDpcEnable', 'u8', 0), ('nSbpcEnable', 'u8', 1), ('nQuickDetEnable', 'u8', 2),
        ('tHcgTable', 'KZ_ISP_IQ_DPC_TABLE_T', 4), ('tLcgTable', 'KZ_ISP_IQ_DPC_TABLE_T', 32856),
        ('nAutoMode', 'u8', 65708), ('nRefMode', 'u8', 65709),
        ('tManualParam', 'KZ_ISP_IQ_DPC_MANUAL_T', 65710), ('tAutoParam', 'KZ_ISP_IQ_DPC_AUTO_T', 65736)])

    # Black level.
    S('KZ_ISP_IQ_BLC_MANUAL_T', 64, [
        ('nSblRValue', 'u32', 0, [4]), ('nSblGrValue', 'u32', 16, [4]),
        ('nSblGbValue', 'u32', 32, [4]), ('nSblBValue', 'u32', 48, [4])])
    S('KZ_ISP_IQ_BLC_AUTO_TABLE_T', 3980, [
        ('nGainGrpNum', 'u8', 0), ('nExposeTimeGrpNum', 'u8', 1), ('nGain', 'u32', 4, [24]),
        ('nExposeTime', 'u32', 100, [10]),
        ('nAutoSblRValue', 'u32', 140, [24, 10]), ('nAutoSblGrValue', 'u32', 1100, [24, 10]),
        ('nAutoSblGbValue', 'u32', 2060, [24, 10]), ('nAutoSblBValue', 'u32', 3020, [24, 10])])
    S('KZ_ISP_IQ_BLC_PARAM_T', 8028, [
        ('nBlcEnable', 'u8', 0), ('nAutoMode', 'u8', 1), ('tManualParam', 'KZ_ISP_IQ_BLC_MANUAL_T', 4),
        ('tHcgAutoTable', 'KZ_ISP_IQ_BLC_AUTO_TABLE_T', 68), ('tLcgAutoTable', 'KZ_ISP_IQ_BLC_AUTO_TABLE_T', 4048)])

    # Dark shading: 24 x 24 meshes of 16-bit values.
    S('KZ_ISP_IQ_DS_AUTO_TABLE_T', 276620, [
        ('nGainGrpNum', 'u8', 0), ('nExposeTimeGrpNum', 'u8', 1), ('nGain', 'u32', 4, [24]),
        ('nExposeTime', 'u32', 100, [10]), ('nMeshLut', 'u16', 140, [24, 10, 24, 24])])
    S('KZ_ISP_IQ_DARKSHADING_PARAM_T', 554396, [
        ('nDsEnable', 'u8', 0), ('nAutoMode', 'u8', 1), ('nMeshLut', 'u16', 2, [24, 24]),
        ('tHcgAutoTable', 'KZ_ISP_IQ_DS_AUTO_TABLE_T', 1156), ('tLcgAutoTable', 'KZ_ISP_IQ_DS_AUTO_TABLE_T', 277776)])

    S('KZ_ISP_IQ_FPN_PARAM_T', 16, [
        ('nFpnEnable', 'u8', 0), ('nRangeMax', 's32', 4), ('nRangeMin', 's32', 8), ('nIirRate', 'u32', 12)])
    S('KZ_ISP_IQ_GBL_PARAM_T', 26, [
        ('nGblEnable', 'u8', 0), ('nBlcDetSel', 'u8', 1), ('nGblIirRate', 'u8', 2, [8]),
        ('nGblIirTh', 'u16', 10, [8])])

    # Lens shading: 15 x 19 meshes of u32.
    S('KZ_ISP_IQ_LSC_MANUAL_T', 5704, [
        ('nLumaRatio', 'u8', 0), ('nLumaMeshLut', 'u32', 4, [15, 19]), ('nRRMeshLut', 'u32', 1144, [15, 19]),
        ('nGRMeshLut', 'u32', 2284, [15, 19]), ('nGBMeshLut', 'u32', 3424, [15, 19]),
        ('nBBMeshLut', 'u32', 4564, [15, 19])])
    S('KZ_ISP_IQ_LSC_LUMA_PARAM_T', 144, [
        ('nRefValStart', 'u32', 0, [16]), ('nRefValEnd', 'u32', 64, [16]), ('nLumaRatio', 'u8', 128, [16])])
    S('KZ_ISP_IQ_LSC_LUMA_MESH_T', 1140, [('nLumaMeshLut', 'u32', 0, [15, 19])])
    S('KZ_ISP_IQ_LSC_CT_PARAM_T', 120, [
        ('nRefColorTempStart', 'u32', 0, [10]), ('nRefColorTempEnd', 'u32', 40, [10]),
        ('nColorTemp', 'u32', 80, [10])])
    S('KZ_ISP_IQ_LSC_COLOR_MESH_T', 4560, [
        ('nRRMeshLut', 'u32', 0, [15, 19]), ('nGRMeshLut', 'u32', 1140, [15, 19]),
        ('nGBMeshLut', 'u32', 2280, [15, 19]), ('nBBMeshLut', 'u32', 3420, [15, 19])])
    S('KZ_ISP_IQ_LSC_AUTO_T', 47016, [
        ('nDampRatio', 'u8', 0), ('nParamGrpNum', 'u8', 4), ('tLumaParam', 'KZ_ISP_IQ_LSC_LUMA_PARAM_T', 8),
        ('tLumaMeshTab', 'KZ_ISP_IQ_LSC_LUMA_MESH_T', 152), ('nNumCt', 'u8', 1292),
        ('tColTempParam', 'KZ_ISP_IQ_LSC_CT_PARAM_T', 1296),
        ('tColorMeshTab', 'KZ_ISP_IQ_LSC_COLOR_MESH_T', 1416, [10])])
    S('KZ_ISP_IQ_LSC_PARAM_T', 52728, [
        ('nLscEn', 'u8', 0), ('nRefMode', 'u8', 1), ('nMeshMode', 'u8', 2), ('nAutoMode', 'u8', 3),
        ('nAlgMode', 'u8', 4), ('tManualParam', 'KZ_ISP_IQ_LSC_MANUAL_T', 8),
        ('tAutoParam', 'KZ_ISP_IQ_LSC_AUTO_T', 5712)])

    # Chromatic aberration.
    S('KZ_ISP_IQ_CAC_SCALER_T', 128, [('nScaler', 'u32', 0, [32])])
    S('KZ_ISP_IQ_CAC_MANUAL_T', 308, [
        ('nRXCoord', 'u32', 0), ('nRYCoord', 'u32', 4), ('nRAParam', 's32', 8), ('nRBParam', 's32', 12),
        ('nRCParam', 's32', 16), ('nRMaxRadInv', 'u32', 20), ('tRScaler', 'KZ_ISP_IQ_CAC_SCALER_T', 24),
        ('nBXCoord', 'u32', 152), ('nBYCoord', 'u32', 156), ('nBAParam', 's32', 160), ('nBBParam', 's32', 164),
        ('nBCParam', 's32', 168), ('nBMaxRadInv', 'u32', 172), ('tBScaler', 'KZ_ISP_IQ_CAC_SCALER_T', 176),
        ('nAParamLeftShift', 'u8', 304), ('nBParamLeftShift', 'u8', 305), ('nCParamLeftShift', 'u8', 306)])
    S('KZ_ISP_IQ_CAC_AUTO_T', 2476, [
        ('nFocusGrpNum', 'u8', 0), ('nColorGrpNum', 'u8', 1), ('nFocusVal', 'u8', 2, [2]),
        ('nColorTemp', 'u32', 4, [4]),
        ('nRXCoord', 'u32', 20, [2, 4]), ('nRYCoord', 'u32', 52, [2, 4]), ('nRAParam', 's32', 84, [2, 4]),
        ('nRBParam', 's32', 116, [2, 4]), ('nRCParam', 's32', 148, [2, 4]), ('nRMaxRadInv', 'u32', 180, [2, 4]),
        ('tRLut', 'KZ_ISP_IQ_CAC_SCALER_T', 212, [2, 4]),
        ('nBXCoord', 'u32', 1236, [2, 4]), ('nBYCoord', 'u32', 1268, [2, 4]), ('nBAParam', 's32', 1300, [2, 4]),
        ('nBBParam', 's32', 1332, [2, 4]), ('nBCParam', 's32', 1364, [2, 4]), ('nBMaxRadInv', 'u32', 1396, [2, 4]),
        ('tBLut', 'KZ_ISP_IQ_CAC_SCALER_T', 1428, [2, 4]),
        ('nAParamLeftShift', 'u8', 2452, [2, 4]), ('nBParamLeftShift', 'u8', 2460, [2, 4]),
        ('nCParamLeftShift', 'u8', 2468, [2, 4])])
    S('KZ_ISP_IQ_CAC_PARAM_T', 2788, [
        ('nCacEnable', 'u8', 0), ('nAutoMode', 'u8', 1), ('tManualParam', 'KZ_ISP_IQ_CAC_MANUAL_T', 4),
        ('tAutoParam', 'KZ_ISP_IQ_CAC_AUTO_T', 312)])

    S('KZ_ISP_IQ_DEMOSAIC_AUTO_T', 100, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nGradfRatio', 'u8', 68, [16]),
        ('nStrength', 'u8', 84, [16])])
    S('KZ_ISP_IQ_DEMOSAIC_PARAM_T', 128, [
        ('nDemosaicEn', 'u8', 0), ('nMode', 'u8', 1), ('nGammaLut', 'u16', 2, [8]), ('nClipLevel', 'u8', 18),
        ('nRbclipEnable', 'u8', 19), ('nFcsEnable', 'u8', 20), ('nAutoMode', 'u8', 21), ('nRefMode', 'u8', 22),
        ('nGradfRatio', 'u8', 23), ('nStrength', 'u8', 24), ('tAutoParam', 'KZ_ISP_IQ_DEMOSAIC_AUTO_T', 28)])

    S('KZ_ISP_IQ_CSC0_PARAM_T', 26, [
        ('nMatrix', 's16', 0, [3, 3]), ('nDeciH', 's8', 18, [7]), ('nUvSeqSel', 'u8', 25)])
    S('KZ_ISP_IQ_CSC1_PARAM_T', 2, [('nDeciV0', 'u8', 0), ('nDeciV1', 'u8', 1)])

    S('KZ_ISP_IQ_GAMMA_LUT_T', 130, [('nGammaLut', 'u16', 0, [65])])
    S('KZ_ISP_IQ_GAMMA_AUTO_T', 420, [
        ('nParamGrpNum', 'u8', 0), ('nRefValStart', 'u32', 4, [3]), ('nRefValEnd', 'u32', 16, [3]),
        ('tGammaLut', 'KZ_ISP_IQ_GAMMA_LUT_T', 28, [3])])
    S('KZ_ISP_IQ_GAMMA_PARAM_T', 556, [
        ('nGammaEn', 'u8', 0), ('nAutoMode', 'u8', 1), ('nRefMode', 'u8', 2), ('nLutMode', 'u8', 3),
        ('tGammaLut', 'KZ_ISP_IQ_GAMMA_LUT_T', 4), ('tAutoParam', 'KZ_ISP_IQ_GAMMA_AUTO_T', 136)])

    S('KZ_ISP_IQ_WB_GAIN_PARAM_T', 8, [
        ('nRGain', 'u16', 0), ('nGrGain', 'u16', 2), ('nGbGain', 'u16', 4), ('nBGain', 'u16', 6)])

    # Purple fringe: the recorder writes the enable as nEnable.
    S('KZ_ISP_IQ_PFR_AUTO_T', 160, [
        ('nRefLuxOrGain', 'u32', 0, [16]), ('nRefCct', 'u32', 64, [16]),
        ('nLuxConfidenceLevel', 'u8', 128, [16]), ('nCctConfidenceLevel', 'u8', 144, [16])])
    S('KZ_ISP_IQ_PFR_PARAM_T', 748, [
        ('nPfrEn', 'u8', 0, [], ['nEnable']), ('nRefMode', 'u8', 1), ('nProcessMode', 'u8', 2),
        ('nDepurpleStength', 'u8', 3), ('nLumaRatio', 'u8', 4, [3]), ('nLumaLut', 'u8', 7, [8]),
        ('nAngleRatioLut', 'u8', 15, [16]), ('nCcmMatrix', 's16', 32, [3, 3]), ('nMaskMatrix', 's16', 52, [3, 3]),
        ('tAutoParam', 'KZ_ISP_IQ_PFR_AUTO_T', 76),
        ('szWbtModelName', 'char', 236, [256]), ('szModelName', 'char', 492, [256])])

    # Colour correction.
    S('KZ_ISP_IQ_CLC_CCM_T', 12, [('nMatrix', 's16', 0, [3, 2])])
    S('KZ_ISP_IQ_CLC_HS_CCM_T', 4, [('nSat', 's8', 0), ('nHue', 's16', 2)])
    S('KZ_ISP_IQ_CLC_HS_XCM_T', 48, [('nSat', 's8', 0, [16]), ('nHue', 's16', 16, [16])])
    S('KZ_ISP_IQ_CLC_HS_T', 52, [('tHsCcm', 'KZ_ISP_IQ_CLC_HS_CCM_T', 0), ('tHsXcm', 'KZ_ISP_IQ_CLC_HS_XCM_T', 4)])
    S('KZ_ISP_IQ_CLC_CTRL_LEVEL_T', 34, [('nCtrlLevelCcm', 'u16', 0), ('nCtrlLevelXcm', 'u16', 2, [16])])
    S('KZ_ISP_IQ_CLC_MANUAL_T', 98, [
        ('tClcCcm', 'KZ_ISP_IQ_CLC_CCM_T', 0), ('tClcHs', 'KZ_ISP_IQ_CLC_HS_T', 12),
        ('tClcCtrlLevel', 'KZ_ISP_IQ_CLC_CTRL_LEVEL_T', 64)])
    S('KZ_ISP_IQ_CLC_CT_PARAM_T', 540, [
        ('nColorTemp', 'u32', 0), ('nSaturationNum', 'u32', 4), ('nRefVal', 'u32', 8, [5]),
        ('nSaturation', 'u32', 28, [5]), ('tClcHsList', 'KZ_ISP_IQ_CLC_HS_T', 48, [5]),
        ('tClcCtrlLevelList', 'KZ_ISP_IQ_CLC_CTRL_LEVEL_T', 308, [5]), ('tClcCcmList', 'KZ_ISP_IQ_CLC_CCM_T', 478, [5])])
    S('KZ_ISP_IQ_CLC_AUTO_T', 6484, [
        ('nNumCt', 'u8', 0), ('tColTempParam', 'KZ_ISP_IQ_CLC_CT_PARAM_T', 4, [12])])
    S('KZ_ISP_IQ_CLC_SPC_PARAM_T', 104, [
        ('nColorTemp', 'u32', 0), ('tClcHs', 'KZ_ISP_IQ_CLC_HS_T', 4),
        ('tClcCtrlLevel', 'KZ_ISP_IQ_CLC_CTRL_LEVEL_T', 56), ('tClcCcm', 'KZ_ISP_IQ_CLC_CCM_T', 90)])
    S('KZ_ISP_IQ_CLC_SPC_LIGHT_T', 1252, [
        ('nNumSpc', 'u8', 0), ('tSpcParam', 'KZ_ISP_IQ_CLC_SPC_PARAM_T', 4, [12])])
    S('KZ_ISP_IQ_CLC_PARAM_T', 7844, [
        ('nClcEn', 'u8', 0), ('nClcMode', 'u8', 1), ('nAutoMode', 'u8', 2), ('nRefMode', 'u8', 3),
        ('nLightSourceMode', 'u8', 4), ('nSatHueCtrlLuma', 'u8', 5, [3]), ('nAlgMode', 'u8', 8),
        ('tManualParam', 'KZ_ISP_IQ_CLC_MANUAL_T', 10), ('tAutoParam', 'KZ_ISP_IQ_CLC_AUTO_T', 108),
        ('tSpcLightSource', 'KZ_ISP_IQ_CLC_SPC_LIGHT_T', 6592)])

    # Local tone mapping.
    S('KZ_ISP_IQ_RLTM_HIST_WEIGHT_T', 134, [('nHistogramWeight', 'u16', 0, [67])])
    S('KZ_ISP_IQ_RLTM_AUTO_T', 67540, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nLocalFactor', 'u8', 68, [16]),
        ('nHighlightSup', 'u8', 84, [16]), ('nKMax', 'u16', 100, [16]), ('nPreGamma', 'u8', 132, [16]),
        ('nPostGamma', 'u8', 148, [16]), ('nDynamicRangeUpper', 'u8', 164, [16]),
        ('nDynamicRangeLower', 'u8', 180, [16]), ('nExtraDgain', 'u16', 196, [16]), ('nWinSize', 'u16', 228, [16]),
        ('nRltmStrength', 'u8', 260, [16]), ('nLog10Offset', 'u8', 276, [16]),
        ('nContrastStrength', 'u8', 292, [16]), ('nBaseGain', 'u16', 308, [16]), ('nDitherMode', 'u8', 340, [16]),
        ('nDitherScaler', 'u16', 356, [16]), ('nGtmSwEn', 'u8', 388, [16]), ('nGtmSwDgain', 'u16', 404, [16]),
        ('nSCurveList', 'u16', 436, [16, 1025]), ('tHWeight', 'KZ_ISP_IQ_RLTM_HIST_WEIGHT_T', 33236, [16, 16])])
    S('KZ_ISP_IQ_RLTM_PARAM_T', 72180, [
        ('nRltmEn', 'u8', 0), ('nMultiCamSyncMode', 'u8', 1), ('nAutoMode', 'u8', 2), ('nRefMode', 'u8', 3),
        ('nAlgMode', 'u8', 4), ('nMode', 'u8', 6), ('nRegionNum', 'u8', 7), ('nHWNum', 'u8', 8),
        ('nLow', 'u8', 9, [4]), ('nHigh', 'u8', 13, [4]), ('nThreshold', 'u8', 17, [4]),
        ('nFlagHistId', 'u8', 21, [16, 16]), ('nTop', 'u16', 278), ('nBottom', 'u16', 280), ('nLeft', 'u16', 282),
        ('nRight', 'u16', 284), ('nHistogramWeight', 'u16', 286, [67]),
        ('nLocalFactor', 'u8', 420), ('nHighlightSup', 'u8', 421), ('nKMax', 'u16', 422), ('nPreGamma', 'u8', 424),
        ('nPostGamma', 'u8', 425), ('nDynamicRangeUpper', 'u8', 426), ('nDynamicRangeLower', 'u8', 427),
        ('nExtraDgain', 'u16', 428), ('nWinSize', 'u16', 430), ('nRltmStrength', 'u8', 432),
        ('nLog10Offset', 'u8', 433), ('nContrastStrength', 'u8', 434), ('nBaseGain', 'u16', 436),
        ('nDitherMode', 'u8', 438), ('nDitherScaler', 'u16', 440), ('nGtmSwEn', 'u8', 442),
        ('nGtmSwDgain', 'u16', 444), ('nSCurveList', 'u16', 446, [1025]),
        ('tHWeight', 'KZ_ISP_IQ_RLTM_HIST_WEIGHT_T', 2496, [16]), ('tAutoParam', 'KZ_ISP_IQ_RLTM_AUTO_T', 4640)])

    S('KZ_ISP_IQ_DEHAZE_MANUAL_T', 1, [('nEffectStrength', 'u8', 0)])
    S('KZ_ISP_IQ_DEHAZE_AUTO_T', 84, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nEffectStrength', 'u8', 68, [16])])
    S('KZ_ISP_IQ_DEHAZE_PARAM_T', 88, [
        ('nDehazeEn', 'u8', 0), ('nAutoMode', 'u8', 1), ('nRefMode', 'u8', 2),
        ('tManualParam', 'KZ_ISP_IQ_DEHAZE_MANUAL_T', 3), ('tAutoParam', 'KZ_ISP_IQ_DEHAZE_AUTO_T', 4)])

    # Statistics windows.
    S('KZ_ISP_IQ_AE_HIST_ROI_T', 8, [
        ('nAeStatHistRoiOffsetH', 'u16', 0), ('nAeStatHistRoiOffsetV', 'u16', 2),
        ('nAeStatHistRoiWidth', 'u16', 4), ('nAeStatHistRoiHeight', 'u16', 6)])
    S('KZ_ISP_IQ_AE_STAT_PARAM_T', 38, [
        ('nAeStatEn', 'u8', 0), ('nAeStatGridRoiOffsetH', 'u16', 2), ('nAeStatGridRoiOffsetV', 'u16', 4),
        ('nAeStatGridRoiRegionNumH', 'u16', 6), ('nAeStatGridRoiRegionNumV', 'u16', 8),
        ('nAeStatGridRoiRegionW', 'u16', 10), ('nAeStatGridRoiRegionH', 'u16', 12),
        ('nAeStatRThr', 'u16', 14), ('nAeStatBThr', 'u16', 16), ('nAeStatGrThr', 'u16', 18),
        ('nAeStatGbThr', 'u16', 20), ('tAeStatHistRoi', 'KZ_ISP_IQ_AE_HIST_ROI_T', 22, [2])])
    S('KZ_ISP_IQ_AWB_STAT_PARAM_T', 38, [
        ('nAwbStatEn', 'u8', 0), ('nAwbStatGridRoiOffsetH', 'u16', 2), ('nAwbStatGridRoiOffsetV', 'u16', 4),
        ('nAwbStatGridRoiRegionNumH', 'u16', 6), ('nAwbStatGridRoiRegionNumV', 'u16', 8),
        ('nAwbStatGridRoiRegionW', 'u16', 10), ('nAwbStatGridRoiRegionH', 'u16', 12),
        ('nAwbStatRThr', 'u16', 14), ('nAwbStatBThr', 'u16', 16), ('nAwbStatGrThr', 'u16', 18),
        ('nAwbStatGbThr', 'u16', 20), ('nAwbStatLowWord', 'u16', 22, [4]), ('nAwbStatHighWord', 'u16', 30, [4])])
    S('KZ_ISP_IQ_AF_STAT_PARAM_T', 164, [
        ('nAfStatEn', 'u8', 0), ('nAfStatBayer2YYSel', 'u8', 2), ('nAfStatBayer2YGrgbSel', 'u8', 3),
        ('nAfStatBayer2YCoeffR', 'u16', 4), ('nAfStatBayer2YCoeffG', 'u16', 6), ('nAfStatBayer2YCoeffB', 'u16', 8),
        ('nAfStatGammaEnable', 'u8', 10), ('nAfStatGammaLut', 'u16', 12, [33]), ('nAfStatScaleEnable', 'u8', 78),
        ('nAfStatScaleFactor', 'u8', 79), ('nAfStatWeightLut', 'u16', 80, [16]), ('nAfStatFirEnable', 'u8', 112),
        ('nAfStatViirRefId', 'u32', 116), ('nAfStatH1IirRefId', 'u32', 120), ('nAfStatH2IirRefId', 'u32', 124),
        ('nAfStatCoringThr', 'u32', 128), ('nAfStatCoringGain', 'u16', 132), ('nAfStatCoringLut', 'u8', 134, [16]),
        ('nAfStatRoiOffsetH', 'u16', 152), ('nAfStatRoiOffsetV', 'u16', 154), ('nAfStatRoiRegionNumH', 'u16', 156),
        ('nAfStatRoiRegionNumV', 'u16', 158), ('nAfStatRoiRegionW', 'u16', 160), ('nAfStatRoiRegionH', 'u16', 162)])
    for k in ('V', 'H1', 'H2'):
        S('KZ_ISP_IQ_AF_%s_IIR_REF_T' % k, 48, [
            ('nAfStat%sIirStartFreq' % k, 'u32', 0), ('nAfStat%sIirEndFreq' % k, 'u32', 4),
            ('nAfStat%sIirRefList' % k, 's32', 8, [10])])
    S('KZ_ISP_IQ_AF_IIR_REF_LIST_T', 4620, [
        ('nAfStatVIirRefNum', 'u32', 0), ('nAfStatH1IirRefNum', 'u32', 4), ('nAfStatH2IirRefNum', 'u32', 8),
        ('tAfStatVIirRef', 'KZ_ISP_IQ_AF_V_IIR_REF_T', 12, [32]),
        ('tAfStatH1IirRef', 'KZ_ISP_IQ_AF_H1_IIR_REF_T', 1548, [32]),
        ('tAfStatH2IirRef', 'KZ_ISP_IQ_AF_H2_IIR_REF_T', 3084, [32])])

    # NPU noise reduction, stabilisation and WNR.
    S('KZ_ISP_IQ_NPU_MODEL_T', 660, [
        ('szWbtModelName', 'char', 0, [256]), ('nModelByte', 'u8', 256), ('nIsoThresholdMin', 'u32', 260),
        ('nIsoThresholdMax', 'u32', 264), ('szModelName', 'char', 268, [256]), ('n2DLevelSelected', 'u8', 524),
        ('n3DLevelSelected', 'u8', 525), ('nRefGrpNum', 'u8', 526), ('nRefValue', 'u32', 528, [16]),
        ('nSpatialMR', 'u8', 592, [16]), ('nSpatialBR', 'u8', 608, [16]), ('nTemporalMR', 'u8', 624, [16]),
        ('nTemporalBR', 'u8', 640, [16]), ('nBiasIn', 's16', 656), ('nBiasOut', 's16', 658)])
    S('KZ_ISP_IQ_NPU_DUMMY_T', 21120, [('tDummyModelTable', 'KZ_ISP_IQ_NPU_MODEL_T', 0, [32])])
    S('KZ_ISP_IQ_NPU_AUTO_T', 21120, [('tAutoModelTable', 'KZ_ISP_IQ_NPU_MODEL_T', 0, [32])])
    S('KZ_ISP_IQ_NPU_MANUAL_T', 524, [
        ('szWbtModelName', 'char', 0, [256]), ('szModelName', 'char', 256, [256]), ('n2DLevelSelected', 'u8', 512),
        ('n3DLevelSelected', 'u8', 513), ('nSpatialMR', 'u8', 514), ('nSpatialBR', 'u8', 515),
        ('nTemporalMR', 'u8', 516), ('nTemporalBR', 'u8', 517), ('nBiasIn', 's16', 518), ('nBiasOut', 's16', 520)])
    S('KZ_ISP_IQ_NPU_PARAM_T', 42780, [
        ('bNrEnable', 'u8', 0), ('bAutoMode', 'u8', 1), ('bUpdateTable', 'u8', 2), ('nHdrMode', 'u8', 3),
        ('bRefMode', 'u8', 4), ('nDummyModelNum', 'u8', 8), ('tDummyParam', 'KZ_ISP_IQ_NPU_DUMMY_T', 12),
        ('tManualParam', 'KZ_ISP_IQ_NPU_MANUAL_T', 21132), ('nAutoModelNum', 'u8', 21656),
        ('tAutoParam', 'KZ_ISP_IQ_NPU_AUTO_T', 21660)])
    S('KZ_ISP_IQ_EIS_PARAM_T', 516, [
        ('bEisEnable', 'u8', 0), ('nEisDelayNum', 'u8', 1), ('nCropRatioH', 'u8', 2), ('nCropRatioW', 'u8', 3),
        ('szWbtModelName', 'char', 4, [256]), ('szModelName', 'char', 260, [256])])
    S('KZ_ISP_IQ_WNR_NOISE_T', 80, [
        ('nShotNoiseCoeffsA', 's32', 0, [4]), ('nShotNoiseCoeffsB', 's32', 16, [4]),
        ('nReadNoiseCoeffsA', 's32', 32, [4]), ('nReadNoiseCoeffsB', 's32', 48, [4]),
        ('nReadNoiseCoeffsC', 's32', 64, [4])])
    S('KZ_ISP_IQ_WNR_SUB_GRP_T', 782, [
        ('nRatio', 'u16', 0, [4]), ('nShrinkageStrength', 'u16', 8), ('nShrinkageWeight', 'u8', 10, [16, 16]),
        ('nBlendStrength', 'u16', 266), ('nBlendWeight', 'u8', 268, [16, 16]), ('nDeghostStrength', 'u16', 524),
        ('nStrengthLut', 'u16', 526, [128])])
    S('KZ_ISP_IQ_WNR_MANUAL_T', 784, [('nWnrMode', 'u8', 0), ('tSubGrp', 'KZ_ISP_IQ_WNR_SUB_GRP_T', 2)])
    S('KZ_ISP_IQ_WNR_GRP_T', 7080, [
        ('nSubGrpNum', 'u8', 0), ('nWnrMode', 'u8', 1), ('nIsoThresholdValue', 'u32', 4, [9]),
        ('tSubGrp', 'KZ_ISP_IQ_WNR_SUB_GRP_T', 40, [9])])
    S('KZ_ISP_IQ_WNR_AUTO_T', 113284, [('nGrpNum', 'u8', 0), ('tGrp', 'KZ_ISP_IQ_WNR_GRP_T', 4, [16])])
    S('KZ_ISP_IQ_WNR_PARAM_T', 114232, [
        ('nWnrEn', 'u8', 0), ('nAutoMode', 'u8', 1), ('tHcgTable', 'KZ_ISP_IQ_WNR_NOISE_T', 4),
        ('tLcgTable', 'KZ_ISP_IQ_WNR_NOISE_T', 84), ('tManualParam', 'KZ_ISP_IQ_WNR_MANUAL_T', 164),
        ('tAutoParam', 'KZ_ISP_IQ_WNR_AUTO_T', 948)])

    # Luma and chroma enhancement.
    S('KZ_ISP_IQ_SHP_ED_T', 3, [('nSlope', 'u8', 0), ('nOffset', 's8', 1), ('nLimit', 'u8', 2)])
    S('KZ_ISP_IQ_SHP_GAIN_T', 10, [
        ('nShpGain', 'u8', 0, [2]), ('nShpLimit', 's16', 2, [2]), ('nShpOsLimit', 's8', 6, [2]),
        ('nShpOsGain', 'u8', 8)])
    S('KZ_ISP_IQ_SHP_HPF_LUT_T', 18, [('nShpHpfLut', 's16', 0, [3, 3])])
    S('KZ_ISP_IQ_SHP_MANUAL_T', 32, [
        ('nShpCoring', 'u8', 0), ('tShpEd', 'KZ_ISP_IQ_SHP_ED_T', 1), ('tGain', 'KZ_ISP_IQ_SHP_GAIN_T', 4),
        ('tHpfLut', 'KZ_ISP_IQ_SHP_HPF_LUT_T', 14)])
    S('KZ_ISP_IQ_SHP_AUTO_T', 580, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nShpCoring', 'u8', 68, [16]),
        ('tShpEd', 'KZ_ISP_IQ_SHP_ED_T', 84, [16]),
        ('tGain', 'KZ_ISP_IQ_SHP_GAIN_T', 132, [16]), ('tHpfLut', 'KZ_ISP_IQ_SHP_HPF_LUT_T', 292, [16])])
    S('KZ_ISP_IQ_SHP_PARAM_T', 616, [
        ('nShpEn', 'u8', 0), ('nAutoMode', 'u8', 1), ('nRefMode', 'u8', 2),
        ('tManualParam', 'KZ_ISP_IQ_SHP_MANUAL_T', 4), ('tAutoParam', 'KZ_ISP_IQ_SHP_AUTO_T', 36)])

    S('KZ_ISP_IQ_CSET_COLOR_T', 4, [('nCsetColor', 's16', 0, [2])])
    S('KZ_ISP_IQ_CSET_CENTER_T', 6, [('nCsetCenterY', 'u16', 0), ('nCsetCenterUv', 's16', 2, [2])])
    S('KZ_ISP_IQ_CSET_RADIUS_T', 6, [('nSetRadius', 'u16', 0, [3])])
    S('KZ_ISP_IQ_CSET_GRAD_T', 3, [('nCsetGrad', 'u8', 0, [3])])
    S('KZ_ISP_IQ_CSET_MANUAL_T', 20, [
        ('tColor', 'KZ_ISP_IQ_CSET_COLOR_T', 0), ('tCenter', 'KZ_ISP_IQ_CSET_CENTER_T', 4),
        ('tRadius', 'KZ_ISP_IQ_CSET_RADIUS_T', 10), ('tGrad', 'KZ_ISP_IQ_CSET_GRAD_T', 16)])
    S('KZ_ISP_IQ_CSET_AUTO_T', 372, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('tColor', 'KZ_ISP_IQ_CSET_COLOR_T', 68, [16]),
        ('tCenter', 'KZ_ISP_IQ_CSET_CENTER_T', 132, [16]), ('tRadius', 'KZ_ISP_IQ_CSET_RADIUS_T', 228, [16]),
        ('tGrad', 'KZ_ISP_IQ_CSET_GRAD_T', 324, [16])])
    S('KZ_ISP_IQ_CSET_PARAM_T', 396, [
        ('nCsetEn', 'u8', 0), ('nAutoMode', 'u8', 1), ('nRefMode', 'u8', 2), ('nCsetIoFlag', 'u8', 3),
        ('tManualParam', 'KZ_ISP_IQ_CSET_MANUAL_T', 4), ('tAutoParam', 'KZ_ISP_IQ_CSET_AUTO_T', 24)])

    S('KZ_ISP_IQ_YNR_LUT_T', 8, [('nYnrInvNrLut', 'u16', 0, [4])])
    S('KZ_ISP_IQ_DBPC_ED_LUT_T', 8, [('nDbpcEdOffsetLut', 'u16', 0, [4])])
    S('KZ_ISP_IQ_LUMA_NR_MANUAL_T', 24, [
        ('nYnrSfLut', 'u8', 0, [4]), ('tNrLut', 'KZ_ISP_IQ_YNR_LUT_T', 4), ('nDbpcEdSlope', 'u8', 12),
        ('tDbpcEdLut', 'KZ_ISP_IQ_DBPC_ED_LUT_T', 14)])
    S('KZ_ISP_IQ_LUMA_NR_AUTO_T', 404, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nYnrSfLut', 'u8', 68, [16, 4]),
        ('tNrLut', 'KZ_ISP_IQ_YNR_LUT_T', 132, [16]), ('nDbpcEdSlope', 'u8', 260, [16]),
        ('tDbpcEdLut', 'KZ_ISP_IQ_DBPC_ED_LUT_T', 276, [16])])
    S('KZ_ISP_IQ_LUMA_NR_PARAM_T', 432, [
        ('nYnrEn', 'u8', 0), ('nDbpcEn', 'u8', 1), ('nAutoMode', 'u8', 2), ('nRefMode', 'u8', 3),
        ('tManualParam', 'KZ_ISP_IQ_LUMA_NR_MANUAL_T', 4), ('tAutoParam', 'KZ_ISP_IQ_LUMA_NR_AUTO_T', 28)])

    S('KZ_ISP_IQ_YCPROC_MANUAL_T', 8, [
        ('nBrightness', 'u16', 0), ('nContrast', 'u16', 2), ('nSaturation', 'u16', 4), ('nHue', 'u16', 6)])
    S('KZ_ISP_IQ_YCPROC_AUTO_T', 196, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nBrightness', 'u16', 68, [16]),
        ('nContrast', 'u16', 100, [16]), ('nSaturation', 'u16', 132, [16]), ('nHue', 'u16', 164, [16])])
    S('KZ_ISP_IQ_YCPROC_PARAM_T', 208, [
        ('nCprocEn', 'u8', 0), ('nAutoMode', 'u8', 1), ('nRefMode', 'u8', 2),
        ('tManualParam', 'KZ_ISP_IQ_YCPROC_MANUAL_T', 4), ('tAutoParam', 'KZ_ISP_IQ_YCPROC_AUTO_T', 12)])

    S('KZ_ISP_IQ_CNR_LUT_T', 8, [('nCnrInvNrLut', 'u16', 0, [4])])
    S('KZ_ISP_IQ_CCMP_Y_LUT_T', 16, [('nCcmpYLut', 'u16', 0, [8])])
    S('KZ_ISP_IQ_CCMP_SAT_LUT_T', 16, [('nCcmpSatLut', 'u16', 0, [8])])
    S('KZ_ISP_IQ_CHROMA_NR_MANUAL_T', 44, [
        ('nCnrLevel', 'u8', 0), ('tCnrLut', 'KZ_ISP_IQ_CNR_LUT_T', 2), ('tYLut', 'KZ_ISP_IQ_CCMP_Y_LUT_T', 10),
        ('tSatLut', 'KZ_ISP_IQ_CCMP_SAT_LUT_T', 26)])
    S('KZ_ISP_IQ_CHROMA_NR_AUTO_T', 724, [
        ('nParamGrpNum', 'u8', 0), ('nRefVal', 'u32', 4, [16]), ('nCnrLevel', 'u8', 68, [16]),
        ('tCnrLut', 'KZ_ISP_IQ_CNR_LUT_T', 84, [16]), ('tYLut', 'KZ_ISP_IQ_CCMP_Y_LUT_T', 212, [16]),
        ('tSatLut', 'KZ_ISP_IQ_CCMP_SAT_LUT_T', 468, [16])])
    S('KZ_ISP_IQ_CHROMA_NR_PARAM_T', 772, [
        ('nCnrEn', 'u8', 0), ('nCcmpEn', 'u8', 1), ('nAutoMode', 'u8', 2), ('nRefMode', 'u8', 3),
        ('tManualParam', 'KZ_ISP_IQ_CHROMA_NR_MANUAL_T', 4), ('tAutoParam', 'KZ_ISP_IQ_CHROMA_NR_AUTO_T', 48)])

    S('KZ_ISP_IQ_YCRT_RANGE_T', 4, [('nYcrtInputRange', 'u8', 0, [2]), ('nYcrtOutputRange', 'u8', 2, [2])])
    S('KZ_ISP_IQ_YCRT_PARAM_T', 20, [
        ('nYcrtEn', 'u8', 0), ('nClipEn', 'u8', 1), ('nCompressEn', 'u8', 2), ('nYrt', 'u16', 4, [2]),
        ('nCrt', 's16', 8, [2]), ('tYRange', 'KZ_ISP_IQ_YCRT_RANGE_T', 12),
        ('tCbCrRange', 'KZ_ISP_IQ_YCRT_RANGE_T', 16)])

    # Statistics read back and the NPU capability.
    S('KZ_ISP_IQ_AE_STATISTICS_T', 345208, [])
    S('KZ_ISP_IQ_AWB_STATISTICS_T', 746568, [])
    S('KZ_ISP_IQ_AF_STATISTICS_T', 51912, [])
    S('KZ_ISP_IQ_NPU_CAP_ENTRY_T', 276, [
        ('bSupportCondLevel', 'u32', 0), ('bSupportDyStrength', 'u32', 4), ('bSupportBias', 'u32', 8),
        ('nZero2D', 'u8', 12), ('nCondMaxLevel2D', 'u8', 13), ('nZero3D', 'u8', 14), ('nCondMaxLevel3D', 'u8', 15),
        ('nBiasMinValue', 's16', 16), ('nBiasMaxValue', 's16', 18), ('szModelName', 'char', 20, [256])])
    S('KZ_ISP_IQ_NPU_CAPABILITY_T', 4 + 64 * 276, [
        ('nNum', 'u8', 0), ('tCap', 'KZ_ISP_IQ_NPU_CAP_ENTRY_T', 4, [64])])


# The parameter database's modules: (module name, public record, flag order,
# stored type name).
MODULES = [
    ('dpc', 'KZ_ISP_IQ_DPC_PARAM_T'), ('blc', 'KZ_ISP_IQ_BLC_PARAM_T'), ('ds', 'KZ_ISP_IQ_DARKSHADING_PARAM_T'),
    ('fpn', 'KZ_ISP_IQ_FPN_PARAM_T'), ('gbl', 'KZ_ISP_IQ_GBL_PARAM_T'), ('lsc', 'KZ_ISP_IQ_LSC_PARAM_T'),
    ('rltm', 'KZ_ISP_IQ_RLTM_PARAM_T'), ('dehaze', 'KZ_ISP_IQ_DEHAZE_PARAM_T'), ('cac', 'KZ_ISP_IQ_CAC_PARAM_T'),
    ('dem', 'KZ_ISP_IQ_DEMOSAIC_PARAM_T'), ('csc0', 'KZ_ISP_IQ_CSC0_PARAM_T'), ('csc1', 'KZ_ISP_IQ_CSC1_PARAM_T'),
    ('gamma', 'KZ_ISP_IQ_GAMMA_PARAM_T'), ('wb_gain', 'KZ_ISP_IQ_WB_GAIN_PARAM_T'),
    ('ae_stat', 'KZ_ISP_IQ_AE_STAT_PARAM_T'), ('awb_stat', 'KZ_ISP_IQ_AWB_STAT_PARAM_T'),
    ('af_stat', 'KZ_ISP_IQ_AF_STAT_PARAM_T'), ('clc', 'KZ_ISP_IQ_CLC_PARAM_T'), ('pfr', 'KZ_ISP_IQ_PFR_PARAM_T'),
    ('lce_shp', 'KZ_ISP_IQ_SHP_PARAM_T'), ('lce_cset', 'KZ_ISP_IQ_CSET_PARAM_T'),
    ('lce_luma_nr', 'KZ_ISP_IQ_LUMA_NR_PARAM_T'), ('lce_ycproc', 'KZ_ISP_IQ_YCPROC_PARAM_T'),
    ('lce_chroma_nr', 'KZ_ISP_IQ_CHROMA_NR_PARAM_T'), ('lce_ycrt', 'KZ_ISP_IQ_YCRT_PARAM_T'),
]
VALID_FIRST = {'rltm', 'dehaze'}
SWAPPED = {'rltm'}  # stored with its first two bytes swapped
ENTRY_NAME = {'rltm': 'RltmStoredParam', 'dehaze': 'DehazeStoredParam'}
NO_FLAGS = {'pfr'}  # kept behind the CLC record, under the CLC flags
# What a region holds beyond its record (declared after the record's fields).
PRELUDE = '''/* One AF IIR reference entry as the AF region keeps it. */
typedef struct {
    uint32_t nStartFreq;
    uint32_t nEndFreq;
    int32_t nRefList[10];
} AfIirRefStored;

#define KZ_ISP_PDB_AF_IIR_REFS 32
'''
# The calls declared with the records.
PUBLIC_CALLS = r'''/* ---- statistics, NPU capabilities and lens shading status -------------
 * The pipe's latest 3A statistics (one frame's, whole) and the NPU models
 * it can run. 0, 0x8001010B (null record, no library or pipe context, no
 * NPU model table), 0x8001010A (pipe above 7). */
#include "kz_root.h" /* KZ_API */
#ifdef __cplusplus
extern "C" {
#endif
/* With the histogram post-processing: spread above the black offset,
 * clipped at the ISP gain's saturation bin. */
KZ_API uint32_t KZ_ISP_IQ_GetAEStatistics(uint32_t pipe, KZ_ISP_IQ_AE_STATISTICS_T *stat);
KZ_API uint32_t KZ_ISP_IQ_GetAWB0Statistics(uint32_t pipe, KZ_ISP_IQ_AWB_STATISTICS_T *stat);
KZ_API uint32_t KZ_ISP_IQ_GetAWB1Statistics(uint32_t pipe, KZ_ISP_IQ_AWB_STATISTICS_T *stat);
KZ_API uint32_t KZ_ISP_IQ_GetAFStatistics(uint32_t pipe, KZ_ISP_IQ_AF_STATISTICS_T *stat);
/* Up to 64 entries, one per model name. */
KZ_API uint32_t KZ_ISP_IQ_GetNpuCapability(uint32_t pipe, KZ_ISP_IQ_NPU_CAPABILITY_T *cap);
/* The lens shading meshes the pipe's stages got last: four 15 x 19 meshes
 * of u32 4.14 gains (R, Gr, Gb, B; 4,560 bytes). 0; 0x8001010A for a pipe
 * above 7; 0xFFFFFFFF (-1) for a null buffer or a pipe whose lens shading
 * is not running. */
KZ_API uint32_t KZ_ISP_IQ_GetLscStatus(uint32_t pipe, void *buf);
#ifdef __cplusplus
}
#endif
'''

EXTRA = {
    'af_stat': ['uint32_t nVIirRefNum;', 'uint32_t nH1IirRefNum;', 'uint32_t nH2IirRefNum;',
                'AfIirRefStored tVIirRef[KZ_ISP_PDB_AF_IIR_REFS];',
                'AfIirRefStored tH1IirRef[KZ_ISP_PDB_AF_IIR_REFS];',
                'AfIirRefStored tH2IirRef[KZ_ISP_PDB_AF_IIR_REFS];',
                '/* the AF engine defaults beyond the record */',
                'uint8_t nFirCoeff[2][13];', 'uint16_t nLimit[3];', 'uint32_t nWord[2];'],
    'clc': ['PfrStoredParam tPfr; /* the purple-fringe record, under the CLC flags */',
            'float fSatDiscount; /* the frame\'s saturation discount (percent / 100), set by the CLC module */'],
}


def entry_name(mod):
    return ENTRY_NAME.get(mod, ''.join(p.capitalize() for p in mod.split('_')) + 'StoredParam')


def used_types(pub):
    out = []

    def walk(t):
        for f in STRUCTS[t]['fields']:
            if f[1] not in SIZES:
                walk(f[1])
                if f[1] not in out:
                    out.append(f[1])
    walk(pub)
    return out


def field_paths(name, prefix=''):
    """Every named field's path with the first element of each array."""
    for n, t, o, dims, aliases in STRUCTS[name]['fields']:
        p = prefix + n
        yield p
        for a in aliases:
            yield prefix + a
        if t not in SIZES:
            sub = p + ''.join('[0]' for _ in dims) + '.'
            yield from field_paths(t, sub)


def emit_public():
    L = []
    w = L.append
    w('/*')
    w(' * The image-quality records of the KZ_ISP_IQ_* interface: one per ISP module,')
    w(' * the statistics read back and the NPU capability. Each is the byte layout')
    w(' * of its module\'s payload in an IQ bin file: every field at its byte offset')
    w(' * (asserted below), the bytes no module names yet kept as reserved spans')
    w(' * (nRsv<offset>), which become fields without moving any other. The records')
    w(' * hold no pointers: one layout on every target. A record whose offsets need')
    w(' * it is packed (alignment 1).')
    w(' *')
    w(' * Generated by isp/tools/iq_records.py from its field lists: change those.')
    w(' */')
    w('#ifndef KZ_VELARN_IQ_H')
    w('#define KZ_VELARN_IQ_H')
    w('')
    w('#include <stddef.h>')
    w('#include <stdint.h>')
    w('')
    w('#define KZ_ISP_IQ_NAME_LEN 256')
    w('')
    for name in ORDER:
        s = STRUCTS[name]
        if s['packed']:
            w('#pragma pack(push, 1)')
        w('typedef struct {')
        for n, t, o, dims, aliases in spans(s):
            decl = '%s %s%s;' % (pub_type(t), n, dimstr(dims))
            if aliases:
                decl = 'union { %s %s%s; %s };' % (pub_type(t), n, dimstr(dims),
                                                   ' '.join('%s %s%s;' % (pub_type(t), a, dimstr(dims)) for a in aliases))
            w('    %-60s /* %6d */' % (decl, o))
        w('} %s; /* %d */' % (name, s['size']))
        if s['packed']:
            w('#pragma pack(pop)')
        w('')
    for line in PUBLIC_CALLS.splitlines():
        w(line)
    w('')
    w('#ifdef __cplusplus')
    w('#define KZ_IQ_FIELD(rec, path, off) static_assert(offsetof(rec, path) == (off), #rec " " #path);')
    w('#define KZ_IQ_SIZE(rec, size) static_assert(sizeof(rec) == (size), #rec);')
    w('#include "kz_velarn_iq_layout.inc"')
    w('#undef KZ_IQ_FIELD')
    w('#undef KZ_IQ_SIZE')
    w('#endif')
    w('')
    w('#endif /* KZ_VELARN_IQ_H */')
    return '\n'.join(L) + '\n'


def path_offset(name, path):
    """Offset of a path of field_paths() within record name."""
    off = 0
    t = name
    for part in path.split('.'):
        base = part.split('[')[0]
        for n, ft, o, dims, aliases in STRUCTS[t]['fields']:
            if n == base or base in aliases:
                off += o
                t = ft
                break
        else:
            sys.exit('no field %s in %s' % (base, t))
    return off


def emit_layout():
    L = ['/* Generated by isp/tools/iq_records.py: the size of every image-quality',
         ' * record and the offset of every named field (the first element of an',
         ' * array of records). */']
    for name in ORDER:
        L.append('KZ_IQ_SIZE(%s, %d)' % (name, STRUCTS[name]['size']))
        for p in field_paths(name):
            L.append('KZ_IQ_FIELD(%s, %s, %d)' % (name, p, path_offset(name, p)))
    return '\n'.join(L) + '\n'


def emit_stored():
    L = []
    w = L.append
    w('/*')
    w(' * The ISP parameter database\'s stored entries: per module two u32 flags')
    w(' * (`updated`, set by every store and cleared by the module once it applied')
    w(' * the record, then `valid`, set once a record is stored; the RLTM and dehaze')
    w(' * entries begin with `valid`), then the module\'s record with the public field')
    w(' * names in their order and natural alignment. The ISP algorithm modules read')
    w(' * these by name through kz_isp_pdb_get_<module>_inner. The RLTM entry keeps')
    w(' * nMultiCamSyncMode before nRltmEn. The copies in and out go field by field.')
    w(' *')
    w(' * Generated by isp/tools/iq_records.py: change its field lists.')
    w(' */')
    w('#ifndef KZ_ISP_PDB_ENTRIES_H')
    w('#define KZ_ISP_PDB_ENTRIES_H')
    w('')
    w('#include <string.h>')
    w('')
    w('#include "kz_velarn_iq.h"')
    w('')
    w(PRELUDE)
    done = []
    subs = []
    for mod, pub in MODULES:
        for t in used_types(pub):
            if t not in subs:
                subs.append(t)
    for t in subs:
        w('typedef struct {')
        for n, ft, o, dims, aliases in spans(STRUCTS[t]):
            w('    %s %s%s;' % (stored_name(ft), n, dimstr(dims)))
        w('} %s;' % stored_name(t))
        w('')
    order = [m for m in MODULES if m[0] in NO_FLAGS] + [m for m in MODULES if m[0] not in NO_FLAGS]
    for mod, pub in order:
        fl = spans(STRUCTS[pub])
        if mod in SWAPPED:
            fl = [fl[1], fl[0]] + fl[2:]
        w('typedef struct {')
        if mod in NO_FLAGS:
            pass
        elif mod in VALID_FIRST:
            w('    uint32_t valid;')
            w('    uint32_t updated;')
        else:
            w('    uint32_t updated;')
            w('    uint32_t valid;')
        for n, ft, o, dims, aliases in fl:
            w('    %s %s%s;' % (stored_name(ft), n, dimstr(dims)))
        for line in EXTRA.get(mod, []):
            w('    ' + line)
        w('} %s;' % entry_name(mod))
        w('')
    w('#ifdef __cplusplus')
    w('/* Field-by-field copies between a public record and its stored form. */')
    w('#define KZ_PDB_FIELD_IN(d, s, f) memcpy(&(d)->f, &(s)->f, sizeof((d)->f))')
    w('#define KZ_PDB_FIELD_OUT(d, s, f) memcpy(&(d)->f, &(s)->f, sizeof((s)->f))')

    def copies(dst, src, fields, fwd):
        out = []
        for n, ft, o, dims, aliases in fields:
            if ft in SIZES:
                out.append('    %s(d, s, %s);' % ('KZ_PDB_FIELD_IN' if fwd else 'KZ_PDB_FIELD_OUT', n))
            else:
                c = count(dims)
                if c == 1:
                    out.append('    kz_pdb_copy_%s(&d->%s, &s->%s);' % ('in' if fwd else 'out', n, n))
                else:
                    out.append('    for (size_t i = 0; i < %d; ++i)' % c)
                    out.append('        kz_pdb_copy_%s(&(&d->%s%s)[i], &(&s->%s%s)[i]);' % (
                        'in' if fwd else 'out', n, '[0]' * len(dims), n, '[0]' * len(dims)))
        return out

    for t in subs:
        fl = spans(STRUCTS[t])
        w('static inline void kz_pdb_copy_in(%s *d, const %s *s)' % (stored_name(t), t))
        w('{')
        L.extend(copies('d', 's', fl, True))
        w('}')
        w('static inline void kz_pdb_copy_out(%s *d, const %s *s)' % (t, stored_name(t)))
        w('{')
        L.extend(copies('d', 's', fl, False))
        w('}')
    for mod, pub in MODULES:
        fl = spans(STRUCTS[pub])
        w('static inline void kz_pdb_copy_in(%s *d, const %s *s)' % (entry_name(mod), pub))
        w('{')
        L.extend(copies('d', 's', fl, True))
        w('}')
        w('static inline void kz_pdb_copy_out(%s *d, const %s *s)' % (pub, entry_name(mod)))
        w('{')
        L.extend(copies('d', 's', fl, False))
        w('}')
    w('#undef KZ_PDB_FIELD_IN')
    w('#undef KZ_PDB_FIELD_OUT')
    w('#endif')
    w('')
    w('#endif /* KZ_ISP_PDB_ENTRIES_H */')
    return '\n'.join(L) + '\n'


def main():
    rec_lists()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    files = {
        'isp/include/kz_velarn_iq.h': emit_public(),
        'isp/include/kz_velarn_iq_layout.inc': emit_layout(),
        'isp/pdb/include/kz_isp_pdb_entries.h': emit_stored(),
    }
    for rel, text in files.items():
        with open(os.path.join(root, rel), 'w') as f:
            f.write(text)


if __name__ == '__main__':
    main()
