// The validators of the Bayer-domain and colour modules: each checks its
// record against its range table (and its rules), then stores it whole in
// the pipe's parameter database.
#include <string.h>

#include "iq_build.h"
#include "iq_internal.h"
#include "kz_cam_pdb.h"
#include "kz_isp_pdb.h"

using namespace kziq;

namespace {

// Expands to two initialisers, the row array and its element count, which fill the last two
// members of an IqTable. The argument must be the array itself: given a pointer, sizeof would
// measure the pointer and the count would be wrong.
#define ROWS(x) x, sizeof(x) / sizeof(x[0])

// Gate for the HCG rows of the black-level and dark-shading tables. It relies on hcgLcg having
// been filled from the sensor attributes, which sensorMode does before those two tables are
// walked. In mode 2 the HCG block does not apply; the LCG block carries no such gate.
int hcgInUse(const IqCtx *c) { return c->hcgLcg != 2; }

// ---- defect pixels ------------------------------------------------------------
const IqRow kDpc[] = {
    F("nDpcEnable", 0, IQ_U8, 0, 1),
    F("nSbpcEnable", 1, IQ_U8, 0, 1),
    F("nQuickDetEnable", 2, IQ_U8, 0, 1),
    F("tHcgTable.nSbpcLength", 4, IQ_U32, 0, 8192),
    L(IQ_ALWAYS, 5, D(4)),
    in(F("tHcgTable.nShotNoiseCoeffsA[%d]", 32776, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nShotNoiseCoeffsB[%d]", 32792, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nReadNoiseCoeffsA[%d]", 32808, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nReadNoiseCoeffsB[%d]", 32824, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nReadNoiseCoeffsC[%d]", 32840, IQ_S32, -kS32, kS32), 4),
    F("tLcgTable.nSbpcLength", 32856, IQ_U32, 0, 8192),
    L(IQ_ALWAYS, 5, D(4)),
    in(F("tLcgTable.nShotNoiseCoeffsA[%d]", 65628, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nShotNoiseCoeffsB[%d]", 65644, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nReadNoiseCoeffsA[%d]", 65660, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nReadNoiseCoeffsB[%d]", 65676, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nReadNoiseCoeffsC[%d]", 65692, IQ_S32, -kS32, kS32), 4),
    F("nAutoMode", 65708, IQ_U8, 0, 1),
    F("nRefMode", 65709, IQ_U8, 0, 1),
    F("tManualParam.nInterpolateM4", 65713, IQ_U8, 0, 128, IQ_MANUAL),
    L(IQ_MANUAL, 3, D(3)),
    in(F("tManualParam.nMarginU[%d]", 65714, IQ_U16, 0, 16320), 2),
    in(F("tManualParam.nMarginL[%d]", 65720, IQ_U16, 0, 16320), 2),
    in(F("tManualParam.nColorLimitRatio[%d]", 65726, IQ_U8, 0, 128), 1),
    F("tManualParam.nQuickDetThreshold[%d]", 65730, IQ_U16, 0, 16383, IQ_MANUAL, D(3, 2)),
    F("tAutoParam.nParamGrpNum", 65736, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 7, D(16, 0, 65736)),
    in(F("tAutoParam.nRefVal[%d]", 65740, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("tAutoParam.nInterpolateM4[%d]", 65852, IQ_U8, 0, 128), 1),
    L(IQ_AUTO, 3, D(3)),
    in(F("tAutoParam.nMarginU[%d][%d]", 65868, IQ_U16, 0, 16320), 6, 2),
    in(F("tAutoParam.nMarginL[%d][%d]", 65964, IQ_U16, 0, 16320), 6, 2),
    in(F("tAutoParam.nColorLimitRatio[%d][%d]", 66060, IQ_U8, 0, 128), 3, 1),
    in(F("tAutoParam.nQuickDetThreshold[%d][%d]", 66108, IQ_U16, 0, 16383, IQ_AUTO, D(3, 2)), 6),
};
// The three numbers are the record size, the offset of nAutoMode and the offset of nRefMode; they
// must agree with the F rows above. Manual, auto and reference conditions depend on these offsets,
// so moving a field means changing it in both places.
const IqTable kDpcT = {"kz_isp_iq_cfg_param_dpc", 66204, 65708, 65709, ROWS(kDpc)};

// ---- black level --------------------------------------------------------------
#define BLC_AUTO(tab, base)                                                                                            \
    F(tab ".nGainGrpNum", base, IQ_U8, 1, 24, IQ_AUTO), F(tab ".nExposeTimeGrpNum", base + 1, IQ_U8, 1, 10, IQ_AUTO),  \
        L(IQ_AUTO, 6, D(24, 0, base)), in(F(tab ".nGain[%d]", base + 4, IQ_U32, 1024, IQ_NO_UPPER), 4),                \
        L(IQ_AUTO, 4, D(10, 0, base + 1)),                                                                             \
        in(F(tab ".nAutoSblRValue[%d][%d]", base + 140, IQ_U32, 0, 1048575), 40, 4),                                   \
        in(F(tab ".nAutoSblGrValue[%d][%d]", base + 1100, IQ_U32, 0, 1048575), 40, 4),                                 \
        in(F(tab ".nAutoSblGbValue[%d][%d]", base + 2060, IQ_U32, 0, 1048575), 40, 4),                                 \
        in(F(tab ".nAutoSblBValue[%d][%d]", base + 3020, IQ_U32, 0, 1048575), 40, 4)
// An L row spans the number of rows given after its condition, and a nested L counts as one of
// them. BLC_AUTO yields nine rows: two counts, the gain loop and the six rows that loop spans. So
// the gated L(IQ_AUTO, 9) covers exactly the HCG block, and a row added to the macro must raise
// that 9 and the inner span. Gains step by 40 bytes, which is 10 exposure entries of 4 bytes, so
// nAutoSblRValue takes 24 * 40 = 960 bytes and the next array starts at base + 1100.
const IqRow kBlc[] = {
    F("nBlcEnable", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    L(IQ_MANUAL, 4, D(4)),
    in(F("tManualParam.nSblRValue[%d]", 4, IQ_U32, 0, 1048575), 4),
    in(F("tManualParam.nSblGrValue[%d]", 20, IQ_U32, 0, 1048575), 4),
    in(F("tManualParam.nSblGbValue[%d]", 36, IQ_U32, 0, 1048575), 4),
    in(F("tManualParam.nSblBValue[%d]", 52, IQ_U32, 0, 1048575), 4),
    onlyIf(L(IQ_AUTO, 9), hcgInUse),
    BLC_AUTO("tHcgAutoTable", 68),
    BLC_AUTO("tLcgAutoTable", 4048),
};
// The size closes the layout: each auto table is 3020 + 960 = 3980 bytes, so the second starts at
// 68 + 3980 = 4048 and ends at 8028. The -1 stands where other tables give the offset of nRefMode,
// a field this record does not list.
const IqTable kBlcT = {"kz_isp_iq_cfg_param_blc", 8028, 1, -1, ROWS(kBlc)};

// ---- dark shading -----------------------------------------------------------
const IqRow kDs[] = {
    F("nDsEnable", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    onlyIf(L(IQ_AUTO, 3), hcgInUse),
    F("tHcgAutoTable.nGainGrpNum", 1156, IQ_U8, 1, 24, IQ_AUTO),
    F("tHcgAutoTable.nExposeTimeGrpNum", 1157, IQ_U8, 1, 10, IQ_AUTO),
    F("tHcgAutoTable.nGain[%d]", 1160, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO, D(24, 4, 1156)),
    F("tLcgAutoTable.nGainGrpNum", 277776, IQ_U8, 1, 24, IQ_AUTO),
    F("tLcgAutoTable.nExposeTimeGrpNum", 277777, IQ_U8, 1, 10, IQ_AUTO),
    F("tLcgAutoTable.nGain[%d]", 277780, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO, D(24, 4, 277776)),
};
// Both auto tables share one layout of 276620 bytes: 1156 + 276620 = 277776 is where the LCG table
// begins, and the same step again gives the record size, 554396. A change to one table's layout
// shifts the other's offsets too.
const IqTable kDsT = {"kz_isp_iq_cfg_param_darkshading", 554396, 1, -1, ROWS(kDs)};

// ---- fixed-pattern noise, global black level ----------------------------------
const IqRow kFpn[] = {
    F("nFpnEnable", 0, IQ_U8, 0, 1),
    F("nRangeMax", 4, IQ_S32, -65535, 65535),
    F("nRangeMin", 8, IQ_S32, -65535, 65535),
    F("nIirRate", 12, IQ_U32, 0, 511),
};
// Both mode offsets are -1 because the record lists neither nAutoMode nor nRefMode. Its rows
// therefore have to stay free of manual, auto and reference conditions.
const IqTable kFpnT = {"kz_isp_iq_cfg_param_fpn", 16, -1, -1, ROWS(kFpn)};

const IqRow kGbl[] = {
    F("nGblEnable", 0, IQ_U8, 0, 1),
    F("nBlcDetSel", 1, IQ_U8, 0, 1),
    F("nGblIirRate[%d]", 2, IQ_U8, 0, 127, IQ_ALWAYS, D(8, 1)),
};
// The size is that of the whole record, not the end of the last checked field: the eight rates end
// at offset 10, while the record is 26 bytes long.
const IqTable kGblT = {"kz_isp_iq_cfg_param_gbl", 26, -1, -1, ROWS(kGbl)};

// ---- lens shading -------------------------------------------------------------
uint32_t lscGroupOrder(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    // The group count comes from the record itself, at the offset that the nParamGrpNum row of
    // kLsc checks.
    const uint32_t n = static_cast<uint32_t>(kz_isp_iq_read(c->rec, 5716, IQ_U8));
    // Walks neighbouring pairs, so a count of 0 or 1 has no pair and passes. The second bound
    // keeps g + 1 inside the 16-entry arrays whatever the count says.
    for (uint32_t g = 0; g + 1 < n && g + 1 < 16; ++g) {
        const int64_t s0 = kz_isp_iq_read(c->rec, 5720 + 4 * g, IQ_U32);
        const int64_t e0 = kz_isp_iq_read(c->rec, 5784 + 4 * g, IQ_U32);
        const int64_t s1 = kz_isp_iq_read(c->rec, 5720 + 4 * (g + 1), IQ_U32);
        // Groups must rise without overlap, but they may touch. With a first group of 1024 to
        // 2048, a next start of 2048 passes, while a next start of 2000 fails because 2048 > 2000.
        if (s0 > e0 || e0 > s1) {
            const int gi = static_cast<int>(g);
            kz_isp_iq_log(3, c, "[CHECK_VALUE_RANGE_VALID] error:  Start[%d] > End[%d] || Start[%d + 1] < End[%d]\n",
                          gi, gi, gi, gi);
            return IQ_ERR_RANGE;
        }
    }
    return 0;
}

// Expands to two arguments, the lower and upper limit, so that one edit changes the range of all
// the mesh rows, manual and auto alike.
#define LSC_MESH 16384, 262143
// A mesh is 15 lines of 19 values, so a line is 19 * 4 = 76 bytes and a mesh 15 * 76 = 1140 bytes,
// the step from 12 to 1152. In the auto part four colour meshes lie together for each colour
// temperature, hence the outer step of 4 * 1140 = 4560. The lscGroupOrder row stands after the
// three rows of the group loop and outside their span, because it walks all the groups by itself.
const IqRow kLsc[] = {
    F("Lsc nLscEn", 0, IQ_U8, 0, 1),
    F("Lsc nRefMode", 1, IQ_U8, 0, 1),
    F("Lsc nMeshMode", 2, IQ_U8, 0, 1),
    F("Lsc nAutoMode", 3, IQ_U8, 0, 1),
    F("Lsc nAlgMode", 4, IQ_U8, 0, 2),
    F("Lsc Manual nLumaRatio", 8, IQ_U8, 0, 100, IQ_MANUAL),
    L(IQ_MANUAL, 5, D(15), D(19)),
    in(F("Lsc Manual nLumaMeshLut[%d][%d]", 12, IQ_U32, LSC_MESH), 76, 4),
    in(F("Lsc Manual nRRMeshLut[%d][%d]", 1152, IQ_U32, LSC_MESH), 76, 4),
    in(F("Lsc Manual nGRMeshLut[%d][%d]", 2292, IQ_U32, LSC_MESH), 76, 4),
    in(F("Lsc Manual nGBMeshLut[%d][%d]", 3432, IQ_U32, LSC_MESH), 76, 4),
    in(F("Lsc Manual nBBMeshLut[%d][%d]", 4572, IQ_U32, LSC_MESH), 76, 4),
    F("Lsc Auto nDampRatio", 5712, IQ_U8, 0, 100, IQ_AUTO),
    F("Lsc Auto nParamGrpNum", 5716, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 3, D(16, 0, 5716)),
    in(F("Lsc Auto tLumaParam.nRefValStart[%d]", 5720, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("Lsc Auto tLumaParam.nRefValEnd[%d]", 5784, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("Lsc Auto tLumaParam.nLumaRatio[%d]", 5848, IQ_U8, 0, 100), 1),
    R(lscGroupOrder, IQ_AUTO),
    F("Lsc Auto tLumaMeshTab.nLumaMeshLut[%d][%d]", 5864, IQ_U32, LSC_MESH, IQ_AUTO, D(15, 76), D(19, 4)),
    F("Lsc Auto nNumCt", 7004, IQ_U8, 0, 10, IQ_AUTO),
    L(IQ_AUTO, 8, D(10, 0, 7004)),
    in(F("Lsc Auto tColTempParam.nRefColorTempStart[%d]", 7008, IQ_U32, 0, 100000), 4),
    in(F("Lsc Auto tColTempParam.nRefColorTempEnd[%d]", 7048, IQ_U32, 0, 100000), 4),
    in(F("Lsc Auto tColTempParam.nColorTemp[%d]", 7088, IQ_U32, 0, 100000), 4),
    L(IQ_AUTO, 4, D(15), D(19)),
    in(F("Lsc Auto tColorMeshTab.nRRMeshLut[%d][%d][%d]", 7128, IQ_U32, LSC_MESH), 4560, 76, 4),
    in(F("Lsc Auto tColorMeshTab.nGRMeshLut[%d][%d][%d]", 8268, IQ_U32, LSC_MESH), 4560, 76, 4),
    in(F("Lsc Auto tColorMeshTab.nGBMeshLut[%d][%d][%d]", 9408, IQ_U32, LSC_MESH), 4560, 76, 4),
    in(F("Lsc Auto tColorMeshTab.nBBMeshLut[%d][%d][%d]", 10548, IQ_U32, LSC_MESH), 4560, 76, 4),
};
// Here nAutoMode is at offset 3 and nRefMode at 1, the reverse of the order in most other tables,
// so the two numbers must not be swapped to match them. Ten colour temperatures from 7128 at 4560
// bytes each end at 52728, the record size.
const IqTable kLscT = {"kz_isp_iq_cfg_param_lsc", 52728, 3, 1, ROWS(kLsc)};

// ---- chromatic aberration ---------------------------------------------------------
#define CAC_COORD IQ_U32, 32768, 1048575
// Like the other CAC macros, this stands for three arguments of a row: type, lower limit and upper
// limit. The manual fields and their auto arrays use the same macro, so a value accepted in one
// mode is in range in the other.
#define CAC_POLY IQ_S32, -4194303, 4194303
#define CAC_RAD IQ_U32, 52429, 2097151
#define CAC_SHIFT IQ_U8, 16, 24
#define CAC_SCALER IQ_U32, 214748365, 322122547
// The auto arrays are indexed by focus group, then colour group: 16 bytes per focus group for
// 4-byte values, 4 for the one-byte shifts. The loop of 18 includes the nested 32-entry loop and
// its two rows. For example, tBLut[1][3].nScaler[31] lies at 1740 + 512 + 3 * 128 + 31 * 4 = 2760,
// the last word before nAParamLeftShift at 2764.
const IqRow kCac[] = {
    F("nCacEnable", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    F("nRXCoord", 4, CAC_COORD, IQ_MANUAL),
    F("nRYCoord", 8, CAC_COORD, IQ_MANUAL),
    F("nRAParam", 12, CAC_POLY, IQ_MANUAL),
    F("nRBParam", 16, CAC_POLY, IQ_MANUAL),
    F("nRCParam", 20, CAC_POLY, IQ_MANUAL),
    F("nRMaxRadInv", 24, CAC_RAD, IQ_MANUAL),
    F("nBXCoord", 156, CAC_COORD, IQ_MANUAL),
    F("nBYCoord", 160, CAC_COORD, IQ_MANUAL),
    F("nBAParam", 164, CAC_POLY, IQ_MANUAL),
    F("nBBParam", 168, CAC_POLY, IQ_MANUAL),
    F("nBCParam", 172, CAC_POLY, IQ_MANUAL),
    F("nBMaxRadInv", 176, CAC_RAD, IQ_MANUAL),
    F("nAParamLeftShift", 308, CAC_SHIFT, IQ_MANUAL),
    F("nBParamLeftShift", 309, CAC_SHIFT, IQ_MANUAL),
    F("nCParamLeftShift", 310, CAC_SHIFT, IQ_MANUAL),
    L(IQ_MANUAL, 2, D(32)),
    in(F("tRScaler.nScaler[%d]", 28, CAC_SCALER), 4),
    in(F("tBScaler.nScaler[%d]", 180, CAC_SCALER), 4),
    F("nFocusGrpNum", 312, IQ_U8, 0, 2, IQ_AUTO),
    F("nColorGrpNum", 313, IQ_U8, 0, 4, IQ_AUTO),
    F("nFocusVal[%d]", 314, IQ_U8, 0, 100, IQ_AUTO, D(2, 1, 312)),
    F("nColorTemp[%d]", 316, IQ_U32, 0, 100000, IQ_AUTO, D(4, 4, 313)),
    L(IQ_AUTO, 18, D(2, 0, 312), D(4, 0, 313)),
    in(F("nRXCoord[%d][%d]", 332, CAC_COORD), 16, 4),
    in(F("nRYCoord[%d][%d]", 364, CAC_COORD), 16, 4),
    in(F("nRAParam[%d][%d]", 396, CAC_POLY), 16, 4),
    in(F("nRBParam[%d][%d]", 428, CAC_POLY), 16, 4),
    in(F("nRCParam[%d][%d]", 460, CAC_POLY), 16, 4),
    in(F("nRMaxRadInv[%d][%d]", 492, CAC_RAD), 16, 4),
    in(F("nBXCoord[%d][%d]", 1548, CAC_COORD), 16, 4),
    in(F("nBYCoord[%d][%d]", 1580, CAC_COORD), 16, 4),
    in(F("nBAParam[%d][%d]", 1612, CAC_POLY), 16, 4),
    in(F("nBBParam[%d][%d]", 1644, CAC_POLY), 16, 4),
    in(F("nBCParam[%d][%d]", 1676, CAC_POLY), 16, 4),
    in(F("nBMaxRadInv[%d][%d]", 1708, CAC_RAD), 16, 4),
    in(F("nAParamLeftShift[%d][%d]", 2764, CAC_SHIFT), 4, 1),
    in(F("nBParamLeftShift[%d][%d]", 2772, CAC_SHIFT), 4, 1),
    in(F("nCParamLeftShift[%d][%d]", 2780, CAC_SHIFT), 4, 1),
    L(IQ_AUTO, 2, D(32)),
    in(F("tRLut[%d][%d].nScaler[%d]", 524, CAC_SCALER), 512, 128, 4),
    in(F("tBLut[%d][%d].nScaler[%d]", 1740, CAC_SCALER), 512, 128, 4),
};
const IqTable kCacT = {"kz_isp_iq_cfg_param_cac", 2788, 1, -1, ROWS(kCac)};

// ---- demosaic -------------------------------------------------------------------
uint32_t demModeRule(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    // Offset 1 is nMode. Its range row accepts 0 to 4, so this rule is what takes the single value
    // 3 out of the middle of that range.
    if (kz_isp_iq_read(c->rec, 1, IQ_U8) != 3)
        return 0;
    kz_isp_iq_log(3, c, "Dem nMode RGGB2RGB is not support currently\n");
    return IQ_ERR_RANGE;
}
uint32_t demGammaRule(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    int64_t prev = 0;
    // The eight points are checked in one pass, range first and order second, so the first bad
    // point decides which error is returned. The order test needs the previous point, which a
    // plain range row does not see.
    for (uint32_t i = 0; i < 8; ++i) {
        const int64_t v = kz_isp_iq_read(c->rec, 2 + 2 * i, IQ_U16);
        // Only the upper limit needs a test, since the value is read as unsigned. The name is
        // built here so that the report carries the index of the failing point.
        if (v > 16383) {
            char n[32];
            snprintf(n, sizeof n, "nGammaLut[%u]", i);
            return rangeFail(*c, n, v, 0, 16383);
        }
        // The curve must rise strictly, and equal neighbours are refused: 0, 512, 512 fails at
        // index 2. The first point has no predecessor, so it may be 0. A break in order returns
        // IQ_ERR_FAILED, while a value out of range goes through rangeFail.
        if (i > 0 && v <= prev) {
            kz_isp_iq_log(3, c, "nGammaLut[%d] should be incrementally, nGammaLut pre:0x%x, nGammaLut cur:0x%x,\n",
                          static_cast<int>(i), static_cast<unsigned>(prev), static_cast<unsigned>(v));
            return IQ_ERR_FAILED;
        }
        prev = v;
    }
    return 0;
}
// The gamma points have no F row; demGammaRule checks both their range and their order. They fill
// offsets 2 to 17, which is why nClipLevel comes at 18. A change in the number of points must be
// made in the rule's loop as well as in the offsets that follow.
const IqRow kDem[] = {
    F("nDemosaicEn", 0, IQ_U8, 0, 1),
    F("nMode", 1, IQ_U8, 0, 4),
    R(demModeRule),
    R(demGammaRule, IQ_ALWAYS, "nGammaLut[%d]", 2, IQ_U16),
    F("nClipLevel", 18, IQ_U8, 0, 15),
    F("nRbclipEnable", 19, IQ_U8, 0, 1),
    F("nFcsEnable", 20, IQ_U8, 0, 1),
    F("nAutoMode", 21, IQ_U8, 0, 1),
    F("nRefMode", 22, IQ_U8, 0, 1),
    F("nGradfRatio", 23, IQ_U8, 0, 16, IQ_MANUAL),
    F("nParamGrpNum", 28, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 2, D(16, 0, 28)),
    in(F("nRefVal[%d]", 32, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("nGradfRatio[%d]", 96, IQ_U8, 0, 16), 1),
};
const IqTable kDemT = {"kz_isp_iq_cfg_param_demosaic", 128, 21, 22, ROWS(kDem)};

// ---- white balance gain ---------------------------------------------------------
uint32_t wbRule(IqCtx *c, const IqRow *row, const uint32_t *, uint32_t off)
{
    // The offset comes from the row, which lets the four gains share this rule. The row also
    // supplies the name for the message.
    const int64_t v = kz_isp_iq_read(c->rec, off, IQ_U16);
    if (v <= 4095)
        return 0;
    kz_isp_iq_log(3, c, "Set WB %s failed. cur: %d, Range [0, 4095]\n", row->name, static_cast<int>(v));
    return IQ_ERR_RANGE;
}
// These are rule rows rather than F rows, so a bad gain is reported with the white-balance wording
// in wbRule. The upper limit of 4095 is written both in its test and in its message.
const IqRow kWb[] = {
    R(wbRule, IQ_ALWAYS, "nRGain", 0, IQ_U16),
    R(wbRule, IQ_ALWAYS, "nGrGain", 2, IQ_U16),
    R(wbRule, IQ_ALWAYS, "nGbGain", 4, IQ_U16),
    R(wbRule, IQ_ALWAYS, "nBGain", 6, IQ_U16),
};
const IqTable kWbT = {"kz_isp_iq_cfg_param_wb_gain", 8, -1, -1, ROWS(kWb)};

// ---- local tone mapping -----------------------------------------------------------
uint32_t rltmWindow(IqCtx *c, const IqRow *, const uint32_t *, uint32_t off)
{
    KZ_VIN_SNS_ATTR_T sns{};
    // The window can only be judged against the sensor's size, so the record is refused when the
    // attributes cannot be read.
    if (kz_cam_pdb_get_sns_attr(c->pipe, &sns) != 0) {
        logError(*c, IQ_ERR_FAILED, "cam pdb set sensor failed");
        return IQ_ERR_FAILED;
    }
    // Reads from the offset it is given, so the same rule serves the manual nWinSize at 430 and
    // each auto entry from 4868 in steps of 2 bytes.
    const uint32_t win = static_cast<uint32_t>(kz_isp_iq_read(c->rec, off, IQ_U16));
    // This check returns 1 for a good window and 0 for a bad one, the opposite of the rules and
    // validators here, where 0 means success.
    if (!rltm_check_window_size(sns.nWidth, sns.nHeight, win)) {
        logError(*c, IQ_ERR_RANGE, "rltm check window size failed");
        return IQ_ERR_RANGE;
    }
    return 0;
}
// The range row for nWinSize allows 64 to 1024, but whether a size is usable also depends on the
// sensor, hence the extra rltmWindow rows. The auto loop spans 17 rows including that rule, so
// adding or removing a row inside it means changing the 17. Each auto S-curve has 1025 two-byte
// points, which gives the step of 2050 bytes between groups.
const IqRow kRltm[] = {
    F("nRltmEn", 0, IQ_U8, 0, 1),
    F("nMultiCamSyncMode", 1, IQ_U8, 0, 2),
    F("nAutoMode", 2, IQ_U8, 0, 1),
    F("nRefMode", 3, IQ_U8, 0, 1),
    F("nAlgMode", 4, IQ_U8, 0, 2),
    F("nMode", 6, IQ_U8, 0, 1),
    F("nRegionNum", 7, IQ_U8, 0, 4),
    F("nHWNum", 8, IQ_U8, 1, 16),
    L(IQ_ALWAYS, 2, D(4)),
    in(F("nLow[%d]", 9, IQ_U8, 0, 66), 1),
    in(F("nHigh[%d]", 13, IQ_U8, 0, 66), 1),
    F("nThreshold[%d]", 17, IQ_U8, 0, 129, IQ_ALWAYS, D(4, 1)),
    F("nFlagHistId[%d]", 21, IQ_U8, 0, 1, IQ_ALWAYS, D(16, 16), D(4, 1)),
    F("nTop", 278, IQ_U16, 0, 8192),
    F("nBottom", 280, IQ_U16, 0, 8192),
    F("nLeft", 282, IQ_U16, 0, 8192),
    F("nRight", 284, IQ_U16, 0, 8192),
    F("nLocalFactor", 420, IQ_U8, 0, 128),
    F("nKMax", 422, IQ_U16, 256, 65535),
    F("nPreGamma", 424, IQ_U8, 32, 255),
    F("nPostGamma", 425, IQ_U8, 32, 255),
    F("nDynamicRangeUpper", 426, IQ_U8, 90, 128),
    F("nDynamicRangeLower", 427, IQ_U8, 0, 40),
    F("nExtraDgain", 428, IQ_U8, 16, 255),
    F("nWinSize", 430, IQ_U16, 64, 1024),
    F("nRltmStrength", 432, IQ_U8, 0, 128),
    F("nLog10Offset", 433, IQ_U8, 0, 211),
    F("nBaseGain", 436, IQ_U16, 1, 65535),
    F("nDitherMode", 438, IQ_U8, 0, 2),
    F("nGtmSwEn", 442, IQ_U8, 0, 1),
    F("nGtmSwDgain", 444, IQ_U16, 256, 65535),
    R(rltmWindow, IQ_ALWAYS, "nWinSize", 430, IQ_U16),
    F("nSCurveList[%d]", 446, IQ_U16, 0, 32768, IQ_ALWAYS, D(1025, 2)),
    F("tAutoParam.nParamGrpNum", 4640, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 17, D(16, 0, 4640)),
    in(F("tAutoParam.nRefVal[%d]", 4644, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("tAutoParam.nLocalFactor[%d]", 4708, IQ_U8, 0, 128), 1),
    in(F("tAutoParam.nKMax[%d]", 4740, IQ_U16, 256, 65535), 2),
    in(F("tAutoParam.nPreGamma[%d]", 4772, IQ_U8, 32, 255), 1),
    in(F("tAutoParam.nPostGamma[%d]", 4788, IQ_U8, 32, 255), 1),
    in(F("tAutoParam.nDynamicRangeUpper[%d]", 4804, IQ_U8, 90, 128), 1),
    in(F("tAutoParam.nDynamicRangeLower[%d]", 4820, IQ_U8, 0, 40), 1),
    in(F("tAutoParam.nExtraDgain[%d]", 4836, IQ_U16, 16, 255), 2),
    in(F("tAutoParam.nWinSize[%d]", 4868, IQ_U16, 64, 1024), 2),
    // Every auto window gets the manual window's check: a window too small
    // for the sensor gives more windows than the histogram entry holds.
    in(R(rltmWindow, IQ_AUTO, "tAutoParam.nWinSize[%d]", 4868, IQ_U16), 2),
    in(F("tAutoParam.nRltmStrength[%d]", 4900, IQ_U8, 0, 128), 1),
    in(F("tAutoParam.nLog10Offset[%d]", 4916, IQ_U8, 0, 211), 1),
    in(F("tAutoParam.nBaseGain[%d]", 4948, IQ_U16, 1, 65535), 2),
    in(F("tAutoParam.nDitherMode[%d]", 4980, IQ_U8, 0, 2), 1),
    in(F("tAutoParam.nGtmSwEn[%d]", 5028, IQ_U8, 0, 1), 1),
    in(F("tAutoParam.nGtmSwDgain[%d]", 5044, IQ_U16, 256, 65535), 2),
    in(F("tAutoParam.nSCurveList[%d][%d]", 5076, IQ_U16, 0, 32768, IQ_AUTO, D(1025, 2)), 2050),
};
const IqTable kRltmT = {"kz_isp_iq_cfg_param_rltm", 72180, 2, 3, ROWS(kRltm)};

// ---- dehaze, gamma ------------------------------------------------------------------
const IqRow kDehaze[] = {
    F("nDehazeEn", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    F("nRefMode", 2, IQ_U8, 0, 1),
    F("tManualParam.nEffectStrength", 3, IQ_U8, 0, 128, IQ_MANUAL),
    F("tAutoParam.nParamGrpNum", 4, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 2, D(16, 0, 4)),
    in(F("Dehaze tAutoParam.nRefVal[%d]", 8, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("Dehaze tAutoParam.nEffectStrength[%d]", 72, IQ_U8, 0, 128), 1),
};
const IqTable kDehazeT = {"kz_isp_iq_cfg_param_dehaze", 88, 1, 2, ROWS(kDehaze)};

// The group rows use IQ_ALWAYS and not IQ_AUTO, so a manual record must also carry a valid group
// count and valid group curves. A curve of 65 two-byte points gives the 130-byte step, and three
// of them from 164 end at 554, within the 556-byte record.
const IqRow kGamma[] = {
    F("nGammaEn", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    F("nRefMode", 2, IQ_U8, 0, 1),
    F("nLutMode", 3, IQ_U8, 0, 1),
    F("tGammaLut.nGammaLut[%d]", 4, IQ_U16, 0, 16383, IQ_ALWAYS, D(65, 2)),
    F("Gamma tAutoParam.nParamGrpNum", 136, IQ_U8, 0, 3),
    L(IQ_ALWAYS, 3, D(3, 0, 136)),
    in(F("Gamma Auto nRefValStart[%d]", 140, IQ_U32, 1024, IQ_NO_UPPER, IQ_REF), 4),
    in(F("Gamma Auto nRefValEnd[%d]", 152, IQ_U32, 1024, IQ_NO_UPPER, IQ_REF), 4),
    in(F("tGammaLut.nGammaLut[%d][%d]", 164, IQ_U16, 0, 16383, IQ_ALWAYS, D(65, 2)), 130),
};
const IqTable kGammaT = {"kz_isp_iq_cfg_param_gamma", 556, 1, 2, ROWS(kGamma)};

// ---- colour correction --------------------------------------------------------------
#define CCM IQ_S16, -2047, 2047
// This macro and its neighbours bundle type and limits, so the manual, colour-temperature and
// light-source copies of a field keep the same range.
#define HSAT IQ_S8, -64, 64
#define HHUE IQ_S16, -1920, 1920
#define XSAT IQ_S8, -32, 32
#define XHUE IQ_S16, -640, 640
#define CTRL IQ_U16, 0, 256
// The loops over colour temperatures and light sources have fixed sizes and do not refer to nNumCt
// or nNumSpc, so entries beyond those counts must hold valid values too. A colour-temperature
// entry is 540 bytes: 112 + 12 * 540 = 6592, where nNumSpc sits. Inside it are five tClcHsList
// items of 52 bytes, running from 160 to 420, then five control-level items of 34 bytes, ending at
// 590 where the matrices begin.
const IqRow kClc[] = {
    F("nClcEn", 0, IQ_U8, 0, 1),
    F("nClcMode", 1, IQ_U8, 0, 1),
    F("nAutoMode", 2, IQ_U8, 0, 1),
    F("nRefMode", 3, IQ_U8, 0, 1),
    F("nLightSourceMode", 4, IQ_U8, 0, 16),
    F("nAlgMode", 8, IQ_U8, 0, 2),
    F("nSatHueCtrlLuma[%d]", 5, IQ_U8, 0, 128, IQ_ALWAYS, D(3, 1)),
    F("tManualParam.tClcCcm.nMatrix[%d][%d]", 10, CCM, IQ_ALWAYS, D(3, 4), D(2, 2)),
    F("tManualParam.tClcHs.tHsCcm.nSat", 22, HSAT),
    F("tManualParam.tClcHs.tHsCcm.nHue", 24, HHUE),
    L(IQ_ALWAYS, 2, D(16)),
    in(F("tManualParam.tClcHs.tHsXcm.nSat[%d]", 26, XSAT), 1),
    in(F("tManualParam.tClcHs.tHsXcm.nHue[%d]", 42, XHUE), 2),
    F("tManualParam.tClcCtrlLevel.nCtrlLevelCcm", 74, CTRL),
    F("tManualParam.tClcCtrlLevel.nCtrlLevelXcm[%d]", 76, CTRL, IQ_ALWAYS, D(16, 2)),
    F("tAutoParam.nNumCt", 108, IQ_U8, 0, 12),
    L(IQ_ALWAYS, 11, D(12)),
    in(F("tAutoParam.tColTempParam[%d].nColorTemp", 112, IQ_U32, 0, 100000), 540),
    L(IQ_ALWAYS, 9, D(5)),
    in(F("tAutoParam.tColTempParam[%d].nSaturation[%d]", 140, IQ_U32, 0, 204800), 540, 4),
    in(F("tAutoParam.tColTempParam[%d].tClcHsList[%d].tHsCcm.nSat", 160, HSAT), 540, 52),
    in(F("tAutoParam.tColTempParam[%d].tClcHsList[%d].tHsCcm.nHue", 162, HHUE), 540, 52),
    L(IQ_ALWAYS, 2, D(16)),
    in(F("tAutoParam.tColTempParam[%d].tClcHsList[%d].tHsXcm.nSat[%d]", 164, XSAT), 540, 52, 1),
    in(F("tAutoParam.tColTempParam[%d].tClcHsList[%d].tHsXcm.nHue[%d]", 180, XHUE), 540, 52, 2),
    in(F("tAutoParam.tColTempParam[%d].tClcCtrlLevelList[%d].nCtrlLevelCcm", 420, CTRL), 540, 34),
    in(F("tAutoParam.tColTempParam[%d].tClcCtrlLevelList[%d].nCtrlLevelXcm[%d]", 422, CTRL, IQ_ALWAYS, D(16, 2)), 540,
       34),
    in(F("tAutoParam.tColTempParam[%d].tClcCcmList[%d].nMatrix[%d][%d]", 590, CCM, IQ_ALWAYS, D(3, 4), D(2, 2)), 540,
       12),
    F("tSpcLightSource.nNumSpc", 6592, IQ_U8, 0, 12),
    L(IQ_ALWAYS, 9, D(12)),
    in(F("tSpcLightSource.tSpcParam[%d].nColorTemp", 6596, IQ_U32, 0, 100000), 104),
    in(F("tSpcLightSource.tSpcParam[%d].tClcHs.tHsCcm.nSat", 6600, HSAT), 104),
    in(F("tSpcLightSource.tSpcParam[%d].tClcHs.tHsCcm.nHue", 6602, HHUE), 104),
    L(IQ_ALWAYS, 2, D(16)),
    in(F("tSpcLightSource.tSpcParam[%d].tClcHs.tHsXcm.nSat[%d]", 6604, XSAT), 104, 1),
    in(F("tSpcLightSource.tSpcParam[%d].tClcHs.tHsXcm.nHue[%d]", 6620, XHUE), 104, 2),
    in(F("tSpcLightSource.tSpcParam[%d].tClcCtrlLevel.nCtrlLevelCcm", 6652, CTRL), 104),
    in(F("tSpcLightSource.tSpcParam[%d].tClcCtrlLevel.nCtrlLevelXcm[%d]", 6654, CTRL, IQ_ALWAYS, D(16, 2)), 104),
    in(F("tSpcLightSource.tSpcParam[%d].tClcCcm.nMatrix[%d][%d]", 6686, CCM, IQ_ALWAYS, D(3, 4), D(2, 2)), 104),
};
// Twelve light-source entries of 104 bytes from 6596 end at 7844, the record size.
const IqTable kClcT = {"kz_isp_iq_cfg_param_clc", 7844, 2, 3, ROWS(kClc)};

// ---- colour space converters ------------------------------------------------------------
uint32_t csc0Sum(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    int64_t sum = 0;
    // The seven values are signed bytes at offsets 18 to 24, between the matrix and nUvSeqSel.
    // They have no range row of their own; only their sum is tested. Negative values can therefore
    // pass: -2, 0, 10, 16, 10, 0, -2 adds up to 32.
    for (uint32_t i = 0; i < 7; ++i)
        sum += kz_isp_iq_read(c->rec, 18 + i, IQ_S8);
    if (sum == 32)
        return 0;
    kz_isp_iq_log(3, c, "need satisfaction:nDeciH[0]+nDeciH[1]+nDeciH[2]+nDeciH[3]+nDeciH[4]+nDeciH[5]+nDeciH[6]=32\n");
    return IQ_ERR_RANGE;
}
const IqRow kCsc0[] = {
    F("nUvSeqSel", 25, IQ_U8, 0, 1),
    F("nMatrix[%d][%d]", 0, IQ_S16, -512, 511, IQ_ALWAYS, D(3, 6), D(3, 2)),
    R(csc0Sum),
};
const IqTable kCsc0T = {"kz_isp_iq_cfg_param_csc0", 26, -1, -1, ROWS(kCsc0)};

uint32_t csc1Rule(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t v0 = kz_isp_iq_read(c->rec, 0, IQ_U8), v1 = kz_isp_iq_read(c->rec, 1, IQ_U8);
    // The two range rows allow 0 to 2 for each value, which leaves nine pairs; this test keeps (0,
    // 2), (1, 1) and (2, 0).
    if (v0 + v1 != 2) {
        kz_isp_iq_log(3, c, "need satisfaction: nDeciV0 + nDeciV1 = 2\n");
        return IQ_ERR_RANGE;
    }
    // Removes (2, 0) from the three pairs left, so the accepted ones are (1, 1) and (0, 2).
    if (v0 == 2 && v1 == 0) {
        kz_isp_iq_log(3, c, "not support nDeciV0 = 2 && nDeciV1 = 0\n");
        return IQ_ERR_RANGE;
    }
    return 0;
}
const IqRow kCsc1[] = {
    F("nDeciV0", 0, IQ_U8, 0, 2),
    F("nDeciV1", 1, IQ_U8, 0, 2),
    R(csc1Rule),
};
const IqTable kCsc1T = {"kz_isp_iq_cfg_param_csc1", 2, -1, -1, ROWS(kCsc1)};

// The stored sensor attributes' HCG/LCG mode, or the null-pointer code.
uint32_t sensorMode(const IqTable &t, uint32_t pipe, int line, IqCtx *c)
{
    *c = makeCtx(&t, nullptr, pipe, line);
    isp_sns_pdb_t *sns = nullptr;
    // A successful call that leaves the pointer null is treated like a failed one, because the
    // mode is read through that pointer next. The context was built first so that this message has
    // one to log with.
    if (kz_cam_pdb_get_sns_attr_inner(pipe, &sns) != 0 || !sns) {
        kz_isp_iq_log(3, c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    // hcgInUse reads this value later, when the table's gated row is reached.
    c->hcgLcg = sns->eSnsHcgLcg;
    return 0;
}

} // namespace

extern "C" {

int rltm_check_window_size(uint32_t width, uint32_t height, uint32_t win)
{
    // A zero window would divide by zero, and a zero width or height would wrap to a huge number
    // in the subtraction below. These cases return 0 without a message.
    if (win == 0 || width == 0 || height == 0)
        return 0;
    // Subtracting 1 makes each result the number of windows less one, with a partial window
    // counted as a whole. A width of 1920 with windows of 120 gives 1919 / 120 = 15, meaning 16
    // windows.
    const uint32_t nx = (width - 1) / win, ny = (height - 1) / win;
    // Allows 2 to 16 windows across and 2 to 12 down. For 1920x1080, a window of 128 gives 14 and
    // 8 and passes; 64 gives 29 across and fails; 1080 gives 0 down and fails, since one window
    // would cover the whole height.
    if (nx >= 1 && nx <= 15 && ny >= 1 && ny <= 11)
        return 1;
    kz_isp_print(3, "[E][%32s][%4d]: Error: window size:[%u] invalid![%ux%u]\n", __func__, __LINE__, win, width,
                 height);
    return 0;
}

uint32_t kz_isp_iq_cfg_param_dpc(uint32_t pipe, void *param)
{
    return validate(kDpcT, pipe, param, __LINE__, kz_isp_pdb_set_dpc, Store::Wrapped, "Set Dpc Param failed.");
}

uint32_t kz_isp_iq_cfg_param_blc(uint32_t pipe, void *param)
{
    // The arguments are checked before the sensor lookup, which already needs the pipe.
    IQ_HEAD(kBlcT.fn, param, pipe);
    IqCtx c;
    if (const uint32_t r = sensorMode(kBlcT, pipe, __LINE__, &c))
        return r;
    // Passing the context hands over the sensor mode that sensorMode stored in it. Without it the
    // gated HCG loop would have no sensor mode to test.
    return validate(kBlcT, pipe, param, __LINE__, kz_isp_pdb_set_blc, Store::Wrapped, "Set Blc Param failed.", &c);
}

uint32_t kz_isp_iq_cfg_param_darkshading(uint32_t pipe, void *param)
{
    IQ_HEAD(kDsT.fn, param, pipe);
    IqCtx c;
    if (const uint32_t r = sensorMode(kDsT, pipe, __LINE__, &c))
        return r;
    // The same order as for black level: arguments, sensor mode, then the table walk with the
    // prepared context.
    return validate(kDsT, pipe, param, __LINE__, kz_isp_pdb_set_ds, Store::Wrapped, "Set Darkshading Param failed.",
                    &c);
}

uint32_t kz_isp_iq_cfg_param_fpn(uint32_t pipe, void *param)
{
    return validate(kFpnT, pipe, param, __LINE__, kz_isp_pdb_set_fpn, Store::Wrapped, "Set Fpn Param failed.");
}

uint32_t kz_isp_iq_cfg_param_gbl(uint32_t pipe, void *param)
{
    return validate(kGblT, pipe, param, __LINE__, kz_isp_pdb_set_gbl, Store::Wrapped, "Set Gbl Param failed.");
}

uint32_t kz_isp_iq_cfg_param_lsc(uint32_t pipe, void *param)
{
    // Store::Returned passes on the setter's own result, so no failure text is given. The
    // Store::Wrapped calls supply one instead.
    return validate(kLscT, pipe, param, __LINE__, kz_isp_pdb_set_lsc, Store::Returned, "");
}

uint32_t kz_isp_iq_cfg_param_cac(uint32_t pipe, void *param)
{
    return validate(kCacT, pipe, param, __LINE__, kz_isp_pdb_set_cac, Store::Wrapped, "Set Cac Param failed.");
}

uint32_t kz_isp_iq_cfg_param_demosaic(uint32_t pipe, void *param)
{
    return validate(kDemT, pipe, param, __LINE__, kz_isp_pdb_set_dem, Store::Returned, "");
}

uint32_t kz_isp_iq_cfg_param_wb_gain(uint32_t pipe, void *param)
{
    return validate(kWbT, pipe, param, __LINE__, kz_isp_pdb_set_wb_gain, Store::Wrapped, "Set WB Gain Param failed.");
}

uint32_t kz_isp_iq_cfg_param_rltm(uint32_t pipe, void *param)
{
    return validate(kRltmT, pipe, param, __LINE__, kz_isp_pdb_set_rltm, Store::Wrapped, "Set rltm Param failed.");
}

uint32_t kz_isp_iq_cfg_param_dehaze(uint32_t pipe, void *param)
{
    return validate(kDehazeT, pipe, param, __LINE__, kz_isp_pdb_set_dehaze, Store::Wrapped, "Set Dehaze Param failed.");
}

uint32_t kz_isp_iq_cfg_param_gamma(uint32_t pipe, void *param)
{
    return validate(kGammaT, pipe, param, __LINE__, kz_isp_pdb_set_gamma, Store::Wrapped, "Set Gamma Param failed.");
}

// Colour correction cannot be switched off while purple-fringe removal is
// on. The store's result is returned: a record that was not stored is not
// reported as set.
uint32_t kz_isp_iq_cfg_param_clc(uint32_t pipe, void *param)
{
    // Must come before the test below, which reads the first byte of param directly.
    IQ_HEAD(kClcT.fn, param, pipe);
    PfrStoredParam *pfr = nullptr;
    // Byte 0 of the record is nClcEn. The refusal needs a stored purple-fringe record with nPfrEn
    // equal to 1; when none can be fetched, the request goes on to the normal checks. A refused
    // record returns 0xD006 before its ranges are looked at.
    if (kz_isp_pdb_get_pfr_inner(pipe, &pfr) == 0 && pfr && pfr->nPfrEn == 1 &&
        static_cast<const uint8_t *>(param)[0] == 0)
        return 0xD006u;
    return validate(kClcT, pipe, param, __LINE__, kz_isp_pdb_set_clc, Store::Returned, "");
}

uint32_t kz_isp_iq_cfg_param_csc0(uint32_t pipe, void *param)
{
    return validate(kCsc0T, pipe, param, __LINE__, kz_isp_pdb_set_csc0, Store::Returned, "");
}

uint32_t kz_isp_iq_cfg_param_csc1(uint32_t pipe, void *param)
{
    return validate(kCsc1T, pipe, param, __LINE__, kz_isp_pdb_set_csc1, Store::Wrapped, "Set Csc1 Param failed.");
}

} // extern "C"

namespace kziq {
// A const object at namespace scope is local to its source file by default in C++. Declaring it
// extern first gives the definition below external linkage, so other files can refer to it.
extern const IqTableRef kBayerTables[];
extern const size_t kBayerTableCount;
// The tables above live in an unnamed namespace, so this list is how code outside the file can
// reach them. Each key is the validator's name without the kz_isp_iq_cfg_param_ prefix. A new
// module needs an entry here as well as its own validator.
const IqTableRef kBayerTables[] = {
    {"dpc", &kDpcT},       {"blc", &kBlcT},     {"darkshading", &kDsT}, {"fpn", &kFpnT},    {"gbl", &kGblT},
    {"lsc", &kLscT},       {"cac", &kCacT},     {"demosaic", &kDemT},   {"wb_gain", &kWbT}, {"rltm", &kRltmT},
    {"dehaze", &kDehazeT}, {"gamma", &kGammaT}, {"clc", &kClcT},        {"csc0", &kCsc0T},  {"csc1", &kCsc1T},
};
// The count is computed here because the array's size is known only where it is defined; code that
// sees just the extern declaration with empty brackets cannot apply sizeof to it.
const size_t kBayerTableCount = sizeof kBayerTables / sizeof kBayerTables[0];
} // namespace kziq
