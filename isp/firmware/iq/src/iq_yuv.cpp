// The validators of the luma and chroma enhancement modules, the statistics
// configuration records and the NPU-side records (purple fringe,
// stabilisation, HDR noise reduction, WNR).
#include <stdio.h>
#include <string.h>

#include "iq_build.h"
#include "iq_internal.h"
#include "kz_cam_pdb.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"

using namespace kziq;

namespace {

// Expands to two initialisers, the row pointer and the row count, which fill the last two members
// of an IqTable. The argument must be a real array: with a pointer the sizeof division would give
// a wrong count and the walk would cover the wrong number of rows. A table without rows writes
// nullptr and 0 instead, as kNpuT does.
#define ROWS(x) x, sizeof(x) / sizeof(x[0])

// The auto group counts of the LCE records are refused above their room of
// 16 groups before any group is read.

// ---- sharpen --------------------------------------------------------------------
const IqRow kShp[] = {
    F("nShpEn", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    F("nRefMode", 2, IQ_U8, 0, 1),
    F("tManualParam.tShpEd.nSlope", 5, IQ_U8, 0, 128, IQ_MANUAL),
    F("tManualParam.tGain.nShpLimit[%d]", 10, IQ_S16, -1024, 1023, IQ_MANUAL, D(2, 2)),
    F("tManualParam.tGain.nShpOsGain", 16, IQ_U8, 0, 8, IQ_MANUAL),
    F("tManualParam.tHpfLut.nShpHpfLut[%d][%d]", 18, IQ_S16, -512, 511, IQ_MANUAL, D(3, 6), D(3, 2)),
    F("tAutoParam.nParamGrpNum", 36, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 5, D(16, 0, 36)),
    in(F("tAutoParam.nRefVal[%d]", 40, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("tAutoParam.tShpEd[%d].nSlope", 120, IQ_U8, 0, 128), 3),
    in(F("tAutoParam.tGain[%d].nShpLimit[%d]", 170, IQ_S16, -1024, 1023, IQ_AUTO, D(2, 2)), 10),
    in(F("tAutoParam.tGain[%d].nShpOsGain", 176, IQ_U8, 0, 8), 10),
    in(F("tAutoParam.tHpfLut[%d].nShpHpfLut[%d][%d]", 328, IQ_S16, -512, 511, IQ_AUTO, D(3, 6), D(3, 2)), 18),
};
// 616 is the record size in bytes and must move with the rows: the last table starts at 328 and
// holds 16 groups of 18 bytes, so 328 + 288 = 616. The 1 and 2 repeat the offsets of nAutoMode and
// nRefMode from the rows above.
const IqTable kShpT = {"kz_isp_iq_cfg_param_lce_shp", 616, 1, 2, ROWS(kShp)};

// ---- colour set -------------------------------------------------------------------
const IqRow kCset[] = {
    F("nCsetEn", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    F("nRefMode", 2, IQ_U8, 0, 1),
    F("nCsetIoFlag", 3, IQ_U8, 0, 1),
    F("tManualParam.tColor.nCsetColor[%d]", 4, IQ_S16, -512, 511, IQ_MANUAL, D(2, 2)),
    F("tManualParam.tCenter.nCsetCenterY", 8, IQ_U16, 0, 1023, IQ_MANUAL),
    F("tManualParam.tCenter.nCsetCenterUv[%d]", 10, IQ_S16, -512, 511, IQ_MANUAL, D(2, 2)),
    L(IQ_MANUAL, 2, D(3)),
    in(F("tManualParam.tRadius.nSetRadius[%d]", 14, IQ_U16, 0, 511), 2),
    in(F("tManualParam.tGrad.nCsetGrad[%d]", 20, IQ_U8, 0, 15), 1),
    F("tAutoParam.nParamGrpNum", 24, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 7, D(16, 0, 24)),
    in(F("tAutoParam.nRefVal[%d]", 28, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("tAutoParam.tColor[%d].nCsetColor[%d]", 92, IQ_S16, -512, 511, IQ_AUTO, D(2, 2)), 4),
    in(F("tAutoParam.tCenter[%d].nCsetCenterY", 156, IQ_U16, 0, 1023), 6),
    in(F("tAutoParam.tCenter[%d].nCsetCenterUv[%d]", 158, IQ_S16, -512, 511, IQ_AUTO, D(2, 2)), 6),
    L(IQ_AUTO, 2, D(3)),
    in(F("tAutoParam.tRadius[%d].nSetRadius[%d]", 252, IQ_U16, 0, 511), 6, 2),
    in(F("tAutoParam.tGrad[%d].nCsetGrad[%d]", 348, IQ_U8, 0, 15), 3, 1),
};
// The auto loop above spans 7 rows because the nested loop row counts as one of them: four plain
// rows, the loop row, then its two rows. Adding a row inside a group means raising each enclosing
// loop count, or the last rows fall out of the loop. Offsets add up per level:
// tRadius[15].nSetRadius[2] sits at 252 + 15 * 6 + 2 * 2 = 346, just before tGrad at 348.
const IqTable kCsetT = {"kz_isp_iq_cfg_param_lce_cset", 396, 1, 2, ROWS(kCset)};

// ---- luma noise reduction, YC processing, chroma noise reduction, YC range ------
const IqRow kLumaNr[] = {
    F("nYnrEn", 0, IQ_U8, 0, 1),
    F("nDbpcEn", 1, IQ_U8, 0, 1),
    F("nAutoMode", 2, IQ_U8, 0, 1),
    F("nRefMode", 3, IQ_U8, 0, 1),
    F("tManualParam.tNrLut.nYnrInvNrLut[%d]", 8, IQ_U16, 0, 2047, IQ_MANUAL, D(4, 2)),
    F("tManualParam.tDbpcEdLut.nDbpcEdOffsetLut[%d]", 18, IQ_U16, 0, 1023, IQ_MANUAL, D(4, 2)),
    F("tAutoParam.nParamGrpNum", 28, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 3, D(16, 0, 28)),
    in(F("tAutoParam.nRefVal[%d]", 32, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("tAutoParam.tNrLut[%d].nYnrInvNrLut[%d]", 160, IQ_U16, 0, 2047, IQ_AUTO, D(4, 2)), 8),
    in(F("tAutoParam.tDbpcEdLut[%d].nDbpcEdOffsetLut[%d]", 304, IQ_U16, 0, 1023, IQ_AUTO, D(4, 2)), 8),
};
// This record has two enable bytes in front, so the mode bytes sit at 2 and 3 rather than 1 and 2.
// The size follows from the last table: 304 + 16 * 8 = 432.
const IqTable kLumaNrT = {"kz_isp_iq_cfg_param_lce_luma_nr", 432, 2, 3, ROWS(kLumaNr)};

// The rows check the switches, the group count and the reference values. The group count at 12
// comes before the nRefVal row because that row takes its number of entries from it: with a count
// of 3 the entries at 16, 20 and 24 are visited.
const IqRow kYcproc[] = {
    F("nCprocEn", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    F("nRefMode", 2, IQ_U8, 0, 1),
    F("tAutoParam.nParamGrpNum", 12, IQ_U8, 0, 16, IQ_AUTO),
    F("tAutoParam.nRefVal[%d]", 16, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF, D(16, 4, 12)),
};
const IqTable kYcprocT = {"kz_isp_iq_cfg_param_lce_ycproc", 208, 1, 2, ROWS(kYcproc)};

// Manual tables come first, then the same tables once per auto group with the group size as the
// outer step. For example tAutoParam.tYLut[2].nCcmpYLut[3] is read at 260 + 2 * 16 + 3 * 2 = 298.
// The manual and auto limits of a field are separate rows, so a changed limit has to be edited in
// both.
const IqRow kChromaNr[] = {
    F("nCnrEn", 0, IQ_U8, 0, 1),
    F("nCcmpEn", 1, IQ_U8, 0, 1),
    F("nAutoMode", 2, IQ_U8, 0, 1),
    F("nRefMode", 3, IQ_U8, 0, 1),
    F("tManualParam.nCnrLevel", 4, IQ_U8, 0, 16, IQ_MANUAL),
    F("tManualParam.tCnrLut.nCnrInvNrLut[%d]", 6, IQ_U16, 0, 2047, IQ_MANUAL, D(4, 2)),
    F("tManualParam.tYLut.nCcmpYLut[%d]", 14, IQ_U16, 0, 1023, IQ_MANUAL, D(8, 2)),
    F("tManualParam.tSatLut.nCcmpSatLut[%d]", 30, IQ_U16, 0, 1023, IQ_MANUAL, D(8, 2)),
    F("tAutoParam.nParamGrpNum", 48, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 5, D(16, 0, 48)),
    in(F("tAutoParam.nRefVal[%d]", 52, IQ_U32, 1024, IQ_NO_UPPER, IQ_AUTO_REF), 4),
    in(F("tAutoParam.nCnrLevel[%d]", 116, IQ_U8, 0, 16), 1),
    in(F("tAutoParam.tCnrLut[%d].nCnrInvNrLut[%d]", 132, IQ_U16, 0, 2047, IQ_AUTO, D(4, 2)), 8),
    in(F("tAutoParam.tYLut[%d].nCcmpYLut[%d]", 260, IQ_U16, 0, 1023, IQ_AUTO, D(8, 2)), 16),
    in(F("tAutoParam.tSatLut[%d].nCcmpSatLut[%d]", 516, IQ_U16, 0, 1023, IQ_AUTO, D(8, 2)), 16),
};
const IqTable kChromaNrT = {"kz_isp_iq_cfg_param_lce_chroma_nr", 772, 2, 3, ROWS(kChromaNr)};

// This record has no manual and auto halves, so its rows apply unconditionally and the table below
// gives -1 for both mode offsets. The loop visits each of the two range ends of nYrt and nCrt in
// turn; nCrt is signed and may go down to -512.
const IqRow kYcrt[] = {
    F("nYcrtEn", 0, IQ_U8, 0, 1),
    F("nClipEn", 1, IQ_U8, 0, 1),
    F("nCompressEn", 2, IQ_U8, 0, 1),
    L(IQ_ALWAYS, 2, D(2)),
    in(F("nYrt[%d]", 4, IQ_U16, 0, 1020), 2),
    in(F("nCrt[%d]", 8, IQ_S16, -512, 508), 2),
};
const IqTable kYcrtT = {"kz_isp_iq_cfg_param_lce_ycrt", 20, -1, -1, ROWS(kYcrt)};

// ---- statistics ---------------------------------------------------------------------
uint32_t evenRule(IqCtx *c, const IqRow *row, const uint32_t *, uint32_t off)
{
    // Reads at the offset passed in, not at one taken from the row, so the same rule serves rows
    // repeated at a step, such as the two histogram windows. Testing the lowest bit also works for
    // negative values.
    const int64_t v = kz_isp_iq_read(c->rec, off, row->type);
    if ((v & 1) == 0)
        return 0;
    kz_isp_iq_log(3, c, "Error: [%s]: val [%d] is not even\n", row->name, static_cast<int>(v));
    return IQ_ERR_ODD;
}
// Yields two rows, the range check and then the parity check. It therefore cannot be wrapped in a
// single in() and counts twice towards a loop's row count, which is why the repeated histogram
// fields in kAeStat spell both rows out.
#define EVEN(name, off, lo, hi) F(name, off, IQ_U16, lo, hi), R(evenRule, IQ_ALWAYS, name, off, IQ_U16)

// Returns the unsigned 16-bit field widened to 64 bits, so that the products and sums of the
// geometry rules cannot overflow before they are compared.
int64_t rd16(const IqCtx *c, uint32_t off) { return kz_isp_iq_read(c->rec, off, IQ_U16); }

// Checks that the whole grid lies inside the image, using the size that pipeSize put into the
// context. A grid ending exactly on the edge passes: with width 1920 and offset 0, 64 regions of
// 30 give 1920 and are accepted, while 64 regions of 32 give 2048 and are refused. The offsets 2
// to 12 are those of the grid rows in kAeStat.
uint32_t aeGrid(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t oh = rd16(c, 2), ov = rd16(c, 4), nh = rd16(c, 6), nv = rd16(c, 8), w = rd16(c, 10), h = rd16(c, 12);
    if (oh + w * nh > c->width) {
        kz_isp_iq_log(3, c,
                      "Set Ae Stat Horizontal Grid Param failed. A formula must be satisfied: (Roi Region W * Roi "
                      "Region Num H) + Roi Offset H <= width. nAeStatGridRoiOffsetH: % d, nAeStatGridRoiRegionNumH: "
                      "% d, nAeStatGridRoiRegionW: % d, width: % d\n",
                      int(oh), int(nh), int(w), int(c->width));
        return IQ_ERR_RANGE;
    }
    if (ov + h * nv > c->height) {
        kz_isp_iq_log(3, c,
                      "Set Ae Stat Vertical Grid Param failed. A formula must be satisfied: (Roi Region H * Roi Region "
                      "Num V) + Roi Offset V <= height. nAeStatGridRoiOffsetV: % d, nAeStatGridRoiRegionNumV: % d, "
                      "nAeStatGridRoiRegionH: % d, height: % d\n",
                      int(ov), int(nv), int(h), int(c->height));
        return IQ_ERR_RANGE;
    }
    return 0;
}
// Checks one histogram window against the image. It reads relative to the offset it is given
// because the record holds two windows of 8 bytes, at 22 and 30; fixed offsets would test the
// first window twice. A window that reaches exactly to the edge passes, and so does one of zero
// width or height.
uint32_t aeHist(IqCtx *c, const IqRow *, const uint32_t *, uint32_t off)
{
    const int64_t oh = rd16(c, off), ov = rd16(c, off + 2), w = rd16(c, off + 4), h = rd16(c, off + 6);
    if (oh + w > c->width) {
        kz_isp_iq_log(3, c,
                      "Set Ae Stat Horizontal Hist Param failed.A formula must be satisfied: Hist Roi Offset H + Hist "
                      "Roi Width < width. nAeStatHistRoiOffsetH: % d, nAeStatHistRoiWidth: % d, width: % d\n",
                      int(oh), int(w), int(c->width));
        return IQ_ERR_RANGE;
    }
    if (ov + h > c->height) {
        kz_isp_iq_log(3, c,
                      "Set Ae Stat Vertical Hist Param failed. A formula must be satisfied: Hist Roi Offset V + Hist "
                      "Roi Height < height. nAeStatHistRoiOffsetV: % d, nAeStatHistRoiHeight: % d, height: % d\n",
                      int(ov), int(h), int(c->height));
        return IQ_ERR_RANGE;
    }
    return 0;
}
// Each cross-field rule stands after the range rows of the fields it combines, so a single bad
// field is reported under its own name before the combined formula is tried. The final loop runs
// its 7 rows once per histogram window, and those rows include the parity and geometry rules.
const IqRow kAeStat[] = {
    F("nAeStatEn", 0, IQ_U8, 0, 1),
    EVEN("nAeStatGridRoiOffsetH", 2, 0, 5132),
    EVEN("nAeStatGridRoiOffsetV", 4, 0, 3984),
    EVEN("nAeStatGridRoiRegionNumH", 6, 2, 64),
    F("nAeStatGridRoiRegionNumV", 8, IQ_U16, 1, 48),
    EVEN("nAeStatGridRoiRegionW", 10, 16, 5132),
    EVEN("nAeStatGridRoiRegionH", 12, 16, 3984),
    R(aeGrid),
    F("nAeStatRThr", 14, IQ_U16, 0, 1023),
    F("nAeStatBThr", 16, IQ_U16, 0, 1023),
    F("nAeStatGrThr", 18, IQ_U16, 0, 1023),
    F("nAeStatGbThr", 20, IQ_U16, 0, 1023),
    L(IQ_ALWAYS, 7, D(2)),
    in(F("nAeStatHistRoiOffsetH", 22, IQ_U16, 0, 5132), 8),
    in(R(evenRule, IQ_ALWAYS, "nAeStatHistRoiOffsetH", 22, IQ_U16), 8),
    in(F("nAeStatHistRoiOffsetV", 24, IQ_U16, 0, 3984), 8),
    in(R(evenRule, IQ_ALWAYS, "nAeStatHistRoiOffsetV", 24, IQ_U16), 8),
    in(F("nAeStatHistRoiWidth", 26, IQ_U16, 0, 5132), 8),
    in(F("nAeStatHistRoiHeight", 28, IQ_U16, 0, 3984), 8),
    in(R(aeHist, IQ_ALWAYS, "", 22), 8),
};
// The size covers both histogram windows: 22 + 2 * 8 = 38.
const IqTable kAeStatT = {"kz_isp_iq_cfg_param_ae_stat", 38, -1, -1, ROWS(kAeStat)};

// The same containment test as aeGrid, with the AWB field names in the messages. The grid fields
// lie at the same offsets 2 to 12 in both records, so a layout change in one must not be carried
// over to the other unchecked.
uint32_t awbGrid(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t oh = rd16(c, 2), ov = rd16(c, 4), nh = rd16(c, 6), nv = rd16(c, 8), w = rd16(c, 10), h = rd16(c, 12);
    if (oh + w * nh > c->width) {
        kz_isp_iq_log(3, c,
                      "Set Awb Stat Horizontal Grid Param failed. A formula must be satisfied: (Roi Region W * Roi "
                      "Region Num H) + Roi Offset H <= width. nAwbStatGridRoiOffsetH: % d, "
                      "nAwbStatGridRoiRegionNumH: % d, nAwbStatGridRoiRegionW: % d, width: % d\n",
                      int(oh), int(nh), int(w), int(c->width));
        return IQ_ERR_RANGE;
    }
    if (ov + h * nv > c->height) {
        kz_isp_iq_log(3, c,
                      "Set Awb Stat Vertical Grid Param failed. A formula must be satisfied: (Roi Region H * Roi "
                      "Region Num V) + Roi Offset V <= height. nAwbStatGridRoiOffsetV: % d, "
                      "nAwbStatGridRoiRegionNumV: % d, nAwbStatGridRoiRegionH: % d, height: % d\n",
                      int(ov), int(nv), int(h), int(c->height));
        return IQ_ERR_RANGE;
    }
    return 0;
}
// Differs from the AE grid in its limits: both region counts may be odd and start at 1, and the
// thresholds go up to 16383 instead of 1023. Region size and offsets must still be even.
const IqRow kAwbStat[] = {
    F("nAwbStatEn", 0, IQ_U8, 0, 1),
    EVEN("nAwbStatGridRoiOffsetH", 2, 0, 5132),
    EVEN("nAwbStatGridRoiOffsetV", 4, 0, 3984),
    F("nAwbStatGridRoiRegionNumH", 6, IQ_U16, 1, 72),
    F("nAwbStatGridRoiRegionNumV", 8, IQ_U16, 1, 54),
    EVEN("nAwbStatGridRoiRegionW", 10, 16, 5132),
    EVEN("nAwbStatGridRoiRegionH", 12, 16, 3984),
    R(awbGrid),
    F("nAwbStatRThr", 14, IQ_U16, 0, 16383),
    F("nAwbStatBThr", 16, IQ_U16, 0, 16383),
    F("nAwbStatGrThr", 18, IQ_U16, 0, 16383),
    F("nAwbStatGbThr", 20, IQ_U16, 0, 16383),
};
const IqTable kAwbStatT = {"kz_isp_iq_cfg_param_awb_stat", 38, -1, -1, ROWS(kAwbStat)};

// The three coefficients must add up to exactly 4095, so changing one means adjusting another in
// the same record. For example 1224, 2404 and 467 pass, since their sum is 4095; one more on any
// of them is refused.
uint32_t afBayer2Y(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t r = rd16(c, 4), g = rd16(c, 6), b = rd16(c, 8);
    if (r + g + b == 4095)
        return 0;
    kz_isp_iq_log(3, c,
                  "Set Af Stat Bayer2Y Param failed. A formula must be satisfied: nAfStatBayer2YCoeffR + "
                  "nAfStatBayer2YCoeffG + nAfStatBayer2YCoeffB = 4095. nAfStatBayer2YCoeffR: %d, "
                  "nAfStatBayer2YCoeffG: %d, nAfStatBayer2YCoeffB: %d\n",
                  int(r), int(g), int(b));
    return IQ_ERR_RANGE;
}
// Checks the weight table, whose number of entries in use depends on the scale factor, something a
// fixed-length range row cannot express. It therefore does the range check of each entry itself
// and then requires the used entries to add up to 4095. The scale factor counts even when scaling
// is switched off.
uint32_t afWeights(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const uint32_t f = static_cast<uint32_t>(kz_isp_iq_read(c->rec, 79, IQ_U8));
    // Factors 1, 2 and 3 give 2, 4 and 8 entries. With factor 1, the two halfwords at 80 and 82
    // must total 4095, for example 2048 and 2047. The nAfStatScaleFactor row has to stay ahead of
    // this rule in kAfStat, since the shift relies on its range.
    const uint32_t n = 1u << f; // factor 1 .. 3, checked before
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t v = rd16(c, 80 + 2 * i);
        if (v > 4095) {
            char name[32];
            snprintf(name, sizeof name, "nAfStatWeightLut[%u]", i);
            return rangeFail(*c, name, v, 0, 4095);
        }
        sum += v;
    }
    if (sum == 4095)
        return 0;
    char list[512];
    size_t at = 0;
    // The message lists up to 16 entries, which is what the record holds between 80 and 112. An
    // entry takes at most 28 characters, so 16 of them need 448 of the 512 bytes; the loop also
    // stops once the buffer is used up, so that the remaining size cannot wrap around.
    const uint32_t shown = (2u * n) < 16 ? 2u * n : 16u;
    for (uint32_t i = 0; i < shown && at < sizeof list; ++i)
        at += static_cast<size_t>(
            snprintf(list + at, sizeof list - at, "nAfStatWeightLut[%u]: %d ", i, int(rd16(c, 80 + 2 * i))));
    kz_isp_iq_log(3, c,
                  "Set Af Stat WeightLut Param failed. A formula must be satisfied: nAfStatWeightLut[0] + ... + "
                  "nAfStatWeightLut[%u] = 4095. %s\n\n",
                  2 * n - 1, list);
    return IQ_ERR_RANGE;
}
// The ids are zero-based indexes into the IIR reference lists. The counts come from the AF
// parameters already stored for the pipe, not from this record; kz_isp_iq_cfg_param_af_stat loads
// them into the context first. With a stored count of 4, ids 0 to 3 pass and 4 is refused, and a
// count of 0 refuses every id although the range rows admit 0 to 31.
uint32_t afRefIds(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t v = kz_isp_iq_read(c->rec, 116, IQ_U32), h1 = kz_isp_iq_read(c->rec, 120, IQ_U32),
                  h2 = kz_isp_iq_read(c->rec, 124, IQ_U32);
    if (v < c->refNum[0] && h1 < c->refNum[1] && h2 < c->refNum[2])
        return 0;
    kz_isp_iq_log(3, c,
                  "Set Af Stat RefId Param failed. A formula must be satisfied: RefId < RefNum. nAfStatViirRefId: %d, "
                  "nAfStatVIirRefNum: %u, nAfStatH1IirRefId: %d, nAfStatH1IirRefNum: %u, nAfStatH2IirRefId: %d, "
                  "nAfStatH2IirRefNum: %u\n",
                  int(v), c->refNum[0], int(h1), c->refNum[1], int(h2), c->refNum[2]);
    return IQ_ERR_RANGE;
}
// The 16 bytes from 134 must never decrease; equal neighbours pass. The first falling pair ends
// the check, so only that pair is logged: 0, 3, 3, 2 is refused at entries 2 and 3.
uint32_t afCoring(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    for (uint32_t i = 1; i < 16; ++i) {
        const int64_t a = kz_isp_iq_read(c->rec, 134 + i - 1, IQ_U8), b = kz_isp_iq_read(c->rec, 134 + i, IQ_U8);
        if (b < a) {
            kz_isp_iq_log(3, c,
                          "Set Af Stat Coring Param failed. A formula must be satisfied: nAfStatCoringLut[%u] <= "
                          "nAfStatCoringLut[%u]. %d, %d\n",
                          i - 1, i, int(a), int(b));
            return IQ_ERR_RANGE;
        }
    }
    return 0;
}
// Limits the product of the counts, because the separate ranges of 21 and 64 would together allow
// 1344 regions. With 21 columns, 8 rows give 168 and pass, while 9 rows give 189 and are refused.
uint32_t afRegionNum(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t nh = rd16(c, 156), nv = rd16(c, 158);
    if (nh * nv <= 180)
        return 0;
    kz_isp_iq_log(3, c,
                  "Set Af Stat Roi Region Num Param failed. A formula must be satisfied: nAfStatRoiRegionNumH * "
                  "nAfStatRoiRegionNumV <= 180. nAfStatRoiRegionNumH: %d, nAfStatRoiRegionNumV: %d\n",
                  int(nh), int(nv));
    return IQ_ERR_RANGE;
}
// Checks the AF grid in stages: total width divisible by 4, grid inside the image, then the region
// width and offset rules that depend on scaling. The first failing stage returns, so the later
// messages can rely on the earlier conditions. A region width of 6 with 2 columns totals 12 and
// passes the first stage; with 3 columns it totals 18 and is refused.
uint32_t afGeometry(IqCtx *c, const IqRow *, const uint32_t *, uint32_t)
{
    const int64_t oh = rd16(c, 152), ov = rd16(c, 154), nh = rd16(c, 156), nv = rd16(c, 158), w = rd16(c, 160),
                  h = rd16(c, 162);
    const int64_t scaleOn = kz_isp_iq_read(c->rec, 78, IQ_U8), f = kz_isp_iq_read(c->rec, 79, IQ_U8);
    if ((w * nh) % 4 != 0) {
        kz_isp_iq_log(3, c,
                      "Set Af Stat Roi Region Num and Roi Region Param failed. A formula must be satisfied: "
                      "(nAfStatRoiRegionW * nAfStatRoiRegionNumH) %% 4 = 0. nAfStatRoiRegionW: %d, "
                      "nAfStatRoiRegionNumH: %d\n",
                      int(w), int(nh));
        return IQ_ERR_RANGE;
    }
    if (w * nh + oh > c->width) {
        kz_isp_iq_log(3, c,
                      "Set Af Stat Horizontal Grid Param failed. A formula must be satisfied: (Roi Region W * Roi "
                      "Region Num H) + Roi Offset H < width. nAfStatRoiOffsetH: %d, nAfStatRoiRegionNumH: %d, "
                      "nAfStatRoiRegionW: %d, width: %d\n",
                      int(oh), int(nh), int(w), int(c->width));
        return IQ_ERR_RANGE;
    }
    if (ov + nv * h > c->height) {
        kz_isp_iq_log(3, c,
                      "Set Af Stat Vertical Grid Param failed. A formula must be satisfied: (Roi Region H * Roi Region "
                      "Num V) + Roi Offset V < height. nAfStatRoiOffsetV: %d, nAfStatRoiRegionNumV: %d, "
                      "nAfStatRoiRegionH: %d, height: %d\n",
                      int(ov), int(nv), int(h), int(c->height));
        return IQ_ERR_RANGE;
    }
    if (scaleOn) {
        // The tables are indexed by the scale factor, and the factor's range row, which runs
        // earlier, keeps it within 1 to 3. Entry 0 is a filler whose multiple of 0 would make the
        // remainder a division by zero. Factor 2, for example, needs a region width that is a
        // multiple of 8 and at least 48, and a horizontal offset that is a multiple of 8 and at
        // least 128.
        static const int64_t kMul[4] = {0, 4, 8, 16}, kMinW[4] = {0, 24, 48, 96}, kMinOff[4] = {0, 64, 128, 256};
        if (w % kMul[f] != 0 || w < kMinW[f]) {
            kz_isp_iq_log(3, c,
                          "Set Af Stat Horizontal Grid Param failed when ScaleFactor is equal to %d. A formula must be "
                          "satisfied: nAfStatRoiRegionW %% %d = 0 && nAfStatRoiRegionW >= %d. nAfStatRoiRegionW: %d\n",
                          int(f), int(kMul[f]), int(kMinW[f]), int(w));
            return IQ_ERR_RANGE;
        }
        if (oh < kMinOff[f] || oh % kMul[f] != 0) {
            kz_isp_iq_log(3, c,
                          "Set Af Stat Horizontal Grid Param failed when ScaleFactor is equal to %d. A formula must be "
                          "satisfied: nAfStatRoiOffsetH >= %d && nAfStatRoiOffsetH %% %d = 0. nAfStatRoiOffsetH: %d\n",
                          int(f), int(kMinOff[f]), int(kMul[f]), int(oh));
            return IQ_ERR_RANGE;
        }
    } else if (w % 2 != 0 || w < 8) {
        // Without scaling the factor plays no part: the region width must be even and at least 8,
        // and the horizontal offset has no further limit beyond its own rows.
        kz_isp_iq_log(3, c,
                      "Set Af Stat Horizontal Grid Param failed when ScaleEnable is equal to 0. A formula must be "
                      "satisfied: nAfStatRoiRegionW %% 2 = 0 && nAfStatRoiRegionW >= 8. nAfStatRoiRegionW: %d\n",
                      int(w));
        return IQ_ERR_RANGE;
    }
    return 0;
}
// The row order matters here. The scale factor is checked before afWeights and afGeometry use it
// as a shift count and a table index, and the region counts are checked before their product.
// Region width has no parity row because the requirement depends on the scaling switch and is left
// to afGeometry.
const IqRow kAfStat[] = {
    F("nAfStatEn", 0, IQ_U8, 0, 1),
    F("nAfStatBayer2YYSel", 2, IQ_U8, 0, 1),
    F("nAfStatBayer2YGrgbSel", 3, IQ_U8, 0, 1),
    F("nAfStatBayer2YCoeffR", 4, IQ_U16, 0, 4095),
    F("nAfStatBayer2YCoeffG", 6, IQ_U16, 0, 4095),
    F("nAfStatBayer2YCoeffB", 8, IQ_U16, 0, 4095),
    R(afBayer2Y),
    F("nAfStatGammaEnable", 10, IQ_U8, 0, 1),
    F("nAfStatGammaLut[%d]", 12, IQ_U16, 0, 16383, IQ_ALWAYS, D(33, 2)),
    F("nAfStatScaleEnable", 78, IQ_U8, 0, 1),
    F("nAfStatScaleFactor", 79, IQ_U8, 1, 3),
    R(afWeights, IQ_ALWAYS, "nAfStatWeightLut[%d]", 80, IQ_U16),
    F("nAfStatFirEnable", 112, IQ_U8, 0, 1),
    F("nAfStatViirRefId", 116, IQ_U32, 0, 31),
    F("nAfStatH1IirRefId", 120, IQ_U32, 0, 31),
    F("nAfStatH2IirRefId", 124, IQ_U32, 0, 31),
    R(afRefIds),
    F("nAfStatCoringThr", 128, IQ_U32, 0, 262143),
    F("nAfStatCoringGain", 132, IQ_U16, 0, 4095),
    F("nAfStatCoringLut[%d]", 134, IQ_U8, 0, 31, IQ_ALWAYS, D(16, 1)),
    R(afCoring),
    EVEN("nAfStatRoiOffsetH", 152, 32, 5132),
    EVEN("nAfStatRoiOffsetV", 154, 16, 3984),
    F("nAfStatRoiRegionNumH", 156, IQ_U16, 1, 21),
    F("nAfStatRoiRegionNumV", 158, IQ_U16, 1, 64),
    R(afRegionNum),
    F("nAfStatRoiRegionW", 160, IQ_U16, 1, 5131),
    F("nAfStatRoiRegionH", 162, IQ_U16, 1, 3983),
    R(afGeometry),
};
const IqTable kAfStatT = {"kz_isp_iq_cfg_param_af_stat", 164, -1, -1, ROWS(kAfStat)};

// Emits four rows for one filter list: a loop row, then the three fields it repeats. An entry is
// 48 bytes, made of two frequencies of 4 bytes and 10 coefficients of 4 bytes. The filter tag is
// joined into the field names as a string literal, so it must be passed in quotes.
#define IIR_LIST(p, countOff, base)                                                                                    \
    L(IQ_ALWAYS, 3, D(32, 0, countOff, IQ_U32)), in(F("nAfStat" p "IirStartFreq", base, IQ_U32, 1, 2097152), 48),      \
        in(F("nAfStat" p "IirEndFreq", base + 4, IQ_U32, 1, 2097152), 48),                                             \
        in(F("nAfStat" p "IirRefList", base + 8, IQ_S32, -65535, 65535, IQ_ALWAYS, D(10, 4)), 48)
// The three counts come first because the loops below read them as 32-bit values to know how many
// entries to visit; entries beyond a count are not checked. Each list reserves 32 entries whatever
// its count, 32 * 48 = 1536 bytes, which places the lists at 12, 1548 and 3084 and the end of the
// record at 4620.
const IqRow kAfIir[] = {
    F("nAfStatVIirRefNum", 0, IQ_U32, 1, 32),
    F("nAfStatH1IirRefNum", 4, IQ_U32, 1, 32),
    F("nAfStatH2IirRefNum", 8, IQ_U32, 1, 32),
    IIR_LIST("V", 0, 12),
    IIR_LIST("H1", 4, 1548),
    IIR_LIST("H2", 8, 3084),
};
const IqTable kAfIirT = {"kz_isp_iq_cfg_param_af_iir_ref_list", 4620, -1, -1, ROWS(kAfIir)};

// ---- purple fringe ----------------------------------------------------------------------
const IqRow kPfr[] = {
    F("nPfrEn", 0, IQ_U8, 0, 1),
    F("nProcessMode", 2, IQ_U8, 0, 2),
    F("nRefMode", 1, IQ_U8, 0, 1),
    F("nDepurpleStength", 3, IQ_U8, 0, 128),
    F("nLumaRatio[%d]", 4, IQ_U8, 0, 128, IQ_ALWAYS, D(3, 1)),
    F("nLumaLut[%d]", 7, IQ_U8, 0, 128, IQ_ALWAYS, D(8, 1)),
    F("nAngleRatioLut[%d]", 15, IQ_U8, 0, 128, IQ_ALWAYS, D(16, 1)),
    F("nCcmMatrix[%d][%d]", 32, IQ_S16, -2047, 2047, IQ_ALWAYS, D(3, 6), D(3, 2)),
    F("nCcmMatrixRatio[%d]", 50, IQ_U8, 0, 128, IQ_ALWAYS, D(2, 1)),
    F("nMaskMatrix[%d][%d]", 52, IQ_S16, -2047, 2047, IQ_ALWAYS, D(3, 6), D(3, 2)),
    L(IQ_ALWAYS, 4, D(16)),
    in(F("tAutoParam.nRefLuxOrGain[%d]", 76, IQ_U32, 1024, IQ_NO_UPPER, IQ_REF), 4),
    in(F("tAutoParam.nRefCct[%d]", 140, IQ_U32, 0, 100000), 4),
    in(F("tAutoParam.nLuxConfidenceLevel[%d]", 204, IQ_U8, 0, 128), 1),
    in(F("tAutoParam.nCctConfidenceLevel[%d]", 220, IQ_U8, 0, 128), 1),
};
// The rows end at byte 236. The remaining 512 bytes are the two model names, which no row covers;
// kz_isp_iq_cfg_param_pfr tests them when it copies them. The record has a reference mode at
// offset 1 but no auto mode, hence the -1.
const IqTable kPfrT = {"kz_isp_iq_cfg_param_pfr", 748, -1, 1, ROWS(kPfr)};

// ---- EIS ----------------------------------------------------------------------------------
const IqRow kEis[] = {
    F("pIspEisParam->bEisEnable", 0, IQ_U8, 0, 1),
    F("pIspEisParam->nEisDelayNum", 1, IQ_U8, 0, 4),
    F("pIspEisParam->nCropRatioH", 2, IQ_U8, 0, 128),
    F("pIspEisParam->nCropRatioW", 3, IQ_U8, 0, 128),
};
// Only the four leading bytes have rows. The other 512 bytes are the two 256-byte model names,
// handled by copyName in kz_isp_iq_cfg_param_eis.
const IqTable kEisT = {"kz_isp_iq_cfg_param_eis", 516, -1, -1, ROWS(kEis)};

// ---- WNR ------------------------------------------------------------------------------
#define WNR_BLOCK(p, base, a, b)                                                                                       \
    in(F(p "nRatio[%d]", base, IQ_U16, 1, 65535, IQ_ALWAYS, D(4, 2)), a, b),                                           \
        in(F(p "nShrinkageStrength", base + 8, IQ_U16, 1, 65535), a, b),                                               \
        in(F(p "nShrinkageWeight[%d][%d]", base + 10, IQ_U8, 0, 128, IQ_ALWAYS, D(16, 16), D(16, 1)), a, b),           \
        in(F(p "nBlendStrength", base + 266, IQ_U16, 1, 65535), a, b),                                                 \
        in(F(p "nBlendWeight[%d][%d]", base + 268, IQ_U8, 0, 128, IQ_ALWAYS, D(16, 16), D(16, 1)), a, b),              \
        in(F(p "nDeghostStrength", base + 524, IQ_U16, 1, 65535), a, b),                                               \
        in(F(p "nStrengthLut[%d]", base + 526, IQ_U16, 1, 65535, IQ_ALWAYS, D(128, 2)), a, b)
// The auto part nests sub-groups in groups, and each group has its own sub-group count at 952 +
// 7080 * group, so the inner loop must step its count's offset as well as the data. The outer
// loop's 11 rows are three fields, the inner loop row and the seven rows of WNR_BLOCK. For example
// tGrp[1].tSubGrp[2].nBlendStrength is read at 992 + 7080 + 2 * 782 + 266 = 9902.
const IqRow kWnr[] = {
    F("nWnrEn", 0, IQ_U8, 0, 1),
    F("nAutoMode", 1, IQ_U8, 0, 1),
    L(IQ_ALWAYS, 10, D(4)),
    in(F("tHcgTable.nShotNoiseCoeffsA[%d]", 4, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nShotNoiseCoeffsB[%d]", 20, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nReadNoiseCoeffsA[%d]", 36, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nReadNoiseCoeffsB[%d]", 52, IQ_S32, -kS32, kS32), 4),
    in(F("tHcgTable.nReadNoiseCoeffsC[%d]", 68, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nShotNoiseCoeffsA[%d]", 84, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nShotNoiseCoeffsB[%d]", 100, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nReadNoiseCoeffsA[%d]", 116, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nReadNoiseCoeffsB[%d]", 132, IQ_S32, -kS32, kS32), 4),
    in(F("tLcgTable.nReadNoiseCoeffsC[%d]", 148, IQ_S32, -kS32, kS32), 4),
    F("tManualParam.nWnrMode", 164, IQ_U8, 1, 3, IQ_MANUAL),
    L(IQ_MANUAL, 7),
    WNR_BLOCK("tManualParam.tSubGrp.", 166, 0, 0),
    F("tAutoParam.nGrpNum", 948, IQ_U8, 0, 16, IQ_AUTO),
    L(IQ_AUTO, 11, D(16, 0, 948)),
    in(F("tAutoParam.tGrp[%d].nSubGrpNum", 952, IQ_U8, 0, 9), 7080),
    in(F("tAutoParam.tGrp[%d].nWnrMode", 953, IQ_U8, 1, 3), 7080),
    in(F("tAutoParam.tGrp[%d].nIsoThresholdValue[%d]", 956, IQ_U32, 1, 65535, IQ_AUTO, D(9, 4, 952, IQ_U8, 7080)),
       7080),
    L(IQ_AUTO, 7, D(9, 0, 952, IQ_U8, 7080)),
    WNR_BLOCK("tAutoParam.tGrp[%d].tSubGrp[%d].", 992, 7080, 782),
};
// The layout figures depend on one another. A sub-group is 526 + 128 * 2 = 782 bytes, so the
// manual one at 166 ends at 948; the groups start at 952, and 16 of them at 7080 bytes give
// 114232. Changing a table length inside WNR_BLOCK shifts all of these.
const IqTable kWnrT = {"kz_isp_iq_cfg_param_wnr", 114232, 1, -1, ROWS(kWnr)};

// The pipe's image size from its stored pipe attributes.
uint32_t pipeSize(const IqTable &t, uint32_t pipe, int line, IqCtx *c)
{
    *c = makeCtx(&t, nullptr, pipe, line);
    // The context made here holds no record, only the table, pipe and line for messages; callers
    // pass the record to validate separately, together with this context. On failure the width and
    // height are not filled in, so the caller has to return the error and not go on to the
    // geometry rules.
    isp_pipe_pdb_t *p = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &p) != 0 || !p) {
        kz_isp_iq_log(3, c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    c->width = p->nWidth;
    c->height = p->nHeight;
    return 0;
}

// Copies a model name of up to 255 characters into a 256-byte field, the
// rest of the field cleared; false, copying nothing, when it is empty.
bool copyName(char *dst, const char *src)
{
    // The scan stops at 255 characters, so a source without a terminator is cut rather than read
    // past its field, and one byte is left for the terminating zero.
    const size_t n = strnlen(src, KZ_ISP_IQ_NAME_LEN - 1);
    if (n == 0)
        return false;
    memcpy(dst, src, n);
    // Clears at least one byte, which terminates the string, and also removes what is left of a
    // longer earlier name.
    memset(dst + n, 0, KZ_ISP_IQ_NAME_LEN - n);
    return true;
}

// ---- NPU HDR noise reduction: clamps, refuses nothing ---------------------------------
struct Clamp {
    // Held by reference for its function name and line, which go into the warning; the context
    // must outlive the Clamp.
    IqCtx &c;
    template <typename T> void to(T &v, int64_t lo, int64_t hi, const char *name)
    {
        // Widening to 64 bits keeps the comparison correct for signed and unsigned fields alike: a
        // negative bias stays below 0 and a large unsigned value does not turn negative. The value
        // is changed in place, so callers copy the field into the pipe's own record first and
        // clamp the copy. With limits 0 and 192, 250 becomes 192 and a warning is logged.
        const int64_t x = v;
        if (x >= lo && x <= hi)
            return;
        kz_isp_print(4, "[W][%32s][%4d]: [CHECK_VALUE_RANGE_VALID]:error: [%s]:%d beyond the range:(%d, %u)\n",
                     c.table->fn, c.line, name, static_cast<int>(x), static_cast<int>(lo), static_cast<unsigned>(hi));
        v = static_cast<T>(x < lo ? lo : hi);
    }
};

// Copies one model table entry from the caller's record into the pipe's copy and clamps it there,
// leaving the caller's entry as it was. The given record supplies the modes that decide which
// limits apply; prefix and idx only build the field names for the warnings. Nothing is returned,
// since a bad value is corrected rather than refused.
void clampModel(Clamp &cl, KZ_ISP_IQ_NPU_MODEL_T &m, const KZ_ISP_IQ_NPU_MODEL_T &src, const char *prefix, int idx,
                const KZ_ISP_IQ_NPU_PARAM_T &given)
{
    char n[192];
    // An empty name keeps the one stored by an earlier call, so a caller can change levels without
    // repeating the names. In auto mode a missing first name is logged as well, but the rest of
    // the entry is still taken over.
    if (src.szWbtModelName[0])
        copyName(m.szWbtModelName, src.szWbtModelName);
    else if (given.bAutoMode == 1)
        kz_isp_iq_log(3, &cl.c, "auto mode model name was not correct\n");
    if (src.szModelName[0])
        copyName(m.szModelName, src.szModelName);
    m.nModelByte = src.nModelByte;
    m.nIsoThresholdMin = src.nIsoThresholdMin;
    m.nIsoThresholdMax = src.nIsoThresholdMax;
    m.n2DLevelSelected = src.n2DLevelSelected;
    m.n3DLevelSelected = src.n3DLevelSelected;
    m.nRefGrpNum = src.nRefGrpNum;
    snprintf(n, sizeof n, "%s[%d].nRefGrpNum", prefix, idx);
    // Must happen before the loop below, which uses the stored count as its bound; a given count
    // of 40 becomes 16 and the loop then touches 16 entries.
    cl.to(m.nRefGrpNum, 0, 16, n);
    memcpy(m.nRefValue, src.nRefValue, sizeof m.nRefValue);
    memcpy(m.nSpatialMR, src.nSpatialMR, sizeof m.nSpatialMR);
    memcpy(m.nSpatialBR, src.nSpatialBR, sizeof m.nSpatialBR);
    memcpy(m.nTemporalMR, src.nTemporalMR, sizeof m.nTemporalMR);
    memcpy(m.nTemporalBR, src.nTemporalBR, sizeof m.nTemporalBR);
    // Only the groups in use are clamped; entries beyond the count stay as copied. The reference
    // value has its lower limit of 1024 only in reference mode 1, and a temporal MR of 0 is
    // silently raised to 1.
    for (int k = 0; k < m.nRefGrpNum; ++k) {
        if (given.bRefMode == 1) {
            snprintf(n, sizeof n, "%s[%d].nRefValue[%d]", prefix, idx, k);
            cl.to(m.nRefValue[k], 1024, IQ_NO_UPPER, n);
        }
        snprintf(n, sizeof n, "%s[%d].nSpatialMR[%d]", prefix, idx, k);
        cl.to(m.nSpatialMR[k], 0, 192, n);
        snprintf(n, sizeof n, "%s[%d].nSpatialBR[%d]", prefix, idx, k);
        cl.to(m.nSpatialBR[k], 0, 192, n);
        if (m.nTemporalMR[k] == 0)
            m.nTemporalMR[k] = 1;
    }
    // Negative biases are allowed in HDR mode 1 only. A bias of -100 stays as it is in mode 1 and
    // becomes 0 in the other modes; the upper limit is 4096 in both cases.
    const int64_t biasLo = given.nHdrMode == 1 ? -4096 : 0;
    m.nBiasIn = src.nBiasIn;
    m.nBiasOut = src.nBiasOut;
    snprintf(n, sizeof n, " %s[%d].nBiasIn", prefix, idx);
    cl.to(m.nBiasIn, biasLo, 4096, n);
    snprintf(n, sizeof n, "%s[%d].nBiasOut", prefix, idx);
    cl.to(m.nBiasOut, biasLo, 4096, n);
}

// Has no rows because the NPU record is clamped field by field and not walked. The table gives
// makeCtx a function name for the messages, and it is left out of the list that kz_isp_iq_tables
// returns.
const IqTable kNpuT = {"kz_isp_iq_cfg_param_npu", 42780, -1, -1, nullptr, 0};

} // namespace

extern "C" {

// This and the following LCE entries differ only in the table, the setter and the failure text
// they hand to validate. A new field limit therefore belongs in the row table, not here, and the
// setter must be the one for the same record as the table.
uint32_t kz_isp_iq_cfg_param_lce_shp(uint32_t pipe, void *param)
{
    return validate(kShpT, pipe, param, __LINE__, kz_isp_pdb_set_lce_shp, Store::Wrapped, "Set LCE Shp Param failed.");
}
uint32_t kz_isp_iq_cfg_param_lce_cset(uint32_t pipe, void *param)
{
    return validate(kCsetT, pipe, param, __LINE__, kz_isp_pdb_set_lce_cset, Store::Wrapped,
                    "Set LCE Cset Param failed.");
}
uint32_t kz_isp_iq_cfg_param_lce_luma_nr(uint32_t pipe, void *param)
{
    return validate(kLumaNrT, pipe, param, __LINE__, kz_isp_pdb_set_lce_luma_nr, Store::Wrapped,
                    "Set LCE Luma NR Param failed.");
}
uint32_t kz_isp_iq_cfg_param_lce_ycproc(uint32_t pipe, void *param)
{
    return validate(kYcprocT, pipe, param, __LINE__, kz_isp_pdb_set_lce_ycproc, Store::Wrapped,
                    "Set LCE Ycproc Param failed.");
}
uint32_t kz_isp_iq_cfg_param_lce_chroma_nr(uint32_t pipe, void *param)
{
    return validate(kChromaNrT, pipe, param, __LINE__, kz_isp_pdb_set_lce_chroma_nr, Store::Wrapped,
                    "Set LCE Chroma NR Param failed.");
}
uint32_t kz_isp_iq_cfg_param_lce_ycrt(uint32_t pipe, void *param)
{
    return validate(kYcrtT, pipe, param, __LINE__, kz_isp_pdb_set_lce_ycrt, Store::Wrapped,
                    "Set LCE YCRT Param failed.");
}

// The image size is fetched first and passed on in the context, because the grid and histogram
// rules compare against it. A pipe whose attributes cannot be read is refused before any field of
// the record is checked.
uint32_t kz_isp_iq_cfg_param_ae_stat(uint32_t pipe, void *param)
{
    IQ_HEAD(kAeStatT.fn, param, pipe);
    IqCtx c;
    if (const uint32_t r = pipeSize(kAeStatT, pipe, __LINE__, &c))
        return r;
    return validate(kAeStatT, pipe, param, __LINE__, kz_isp_pdb_set_ae_stat, Store::Wrapped,
                    "Set ae stat Param failed.", &c);
}
uint32_t kz_isp_iq_cfg_param_awb_stat(uint32_t pipe, void *param)
{
    IQ_HEAD(kAwbStatT.fn, param, pipe);
    IqCtx c;
    if (const uint32_t r = pipeSize(kAwbStatT, pipe, __LINE__, &c))
        return r;
    return validate(kAwbStatT, pipe, param, __LINE__, kz_isp_pdb_set_awb_stat, Store::Wrapped,
                    "Set awb stat Param failed.", &c);
}
// Needs more context than the other statistics records: besides the image size it loads the stored
// IIR reference counts, which afRefIds compares with the ids in the new record. Both lookups must
// succeed before the record is walked.
uint32_t kz_isp_iq_cfg_param_af_stat(uint32_t pipe, void *param)
{
    IQ_HEAD(kAfStatT.fn, param, pipe);
    IqCtx c;
    if (const uint32_t r = pipeSize(kAfStatT, pipe, __LINE__, &c))
        return r;
    AfStatStoredParam *af = nullptr;
    if (kz_isp_pdb_get_af_stat_inner(pipe, &af) != 0 || !af) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    // The index order is V, H1, H2 and must match the order in which afRefIds reads the ids at
    // 116, 120 and 124.
    c.refNum[0] = af->nVIirRefNum;
    c.refNum[1] = af->nH1IirRefNum;
    c.refNum[2] = af->nH2IirRefNum;
    return validate(kAfStatT, pipe, param, __LINE__, kz_isp_pdb_set_af_stat, Store::Wrapped,
                    "Set af stat Param failed.", &c);
}
// No row of this table compares with the image size, so the effect of the pipeSize call is that a
// pipe without readable attributes is refused here as well.
uint32_t kz_isp_iq_cfg_param_af_iir_ref_list(uint32_t pipe, void *param)
{
    IQ_HEAD(kAfIirT.fn, param, pipe);
    IqCtx c;
    if (const uint32_t r = pipeSize(kAfIirT, pipe, __LINE__, &c))
        return r;
    return validate(kAfIirT, pipe, param, __LINE__, kz_isp_pdb_set_af_iir_ref_list, Store::Wrapped,
                    "Set af stat iir Param failed.", &c);
}

// Purple-fringe removal: off in run mode 1, only with colour correction on;
// the store's result is returned before the pipe context takes the names.
uint32_t kz_isp_iq_cfg_param_pfr(uint32_t pipe, void *param)
{
    IQ_HEAD(kPfrT.fn, param, pipe);
    IqCtx c = makeCtx(&kPfrT, param, pipe, __LINE__);
    isp_pipe_pdb_t *pa = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &pa) != 0 || !pa) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    auto *rec = static_cast<KZ_ISP_IQ_PFR_PARAM_T *>(param);
    // Changes the caller's record, and does so before the colour correction test below. In run
    // mode 1 that test therefore cannot refuse the call, and the disabled state is what gets
    // stored.
    if (pa->nRunMode == 1)
        rec->nPfrEn = 0;
    ClcStoredParam *clc = nullptr;
    // Refuses only when the colour correction record was read and is switched off. If the lookup
    // itself fails, the call goes on. A record that disables the module passes regardless of the
    // colour correction state.
    if (kz_isp_pdb_get_clc_inner(pipe, &clc) == 0 && clc && clc->nClcEn == 0 && rec->nPfrEn == 1)
        return 0xD005u;
    if (const uint32_t r = kz_isp_iq_walk(&c))
        return r;
    // From here on the record is stored, and a later failure does not undo that. A missing model
    // name below still returns an error, with the new parameters in the store and the enable flag
    // already set in the pipe state.
    if (const uint32_t r = kz_isp_pdb_set_pfr(pipe, rec))
        return r;
    IqPipeState *s = kz_isp_iq_pipe_state(pipe);
    if (!s) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    s->nPfrEnable = rec->nPfrEn;
    // The names are taken one after the other. If the second is empty, the first has already been
    // replaced; clearing bPfrLoaded records that the pair is not complete.
    if (!copyName(s->szPfrWbtModel, rec->szWbtModelName)) {
        kz_isp_iq_log(3, &c, "wbt model name was not correct\n");
        s->bPfrLoaded = 0;
        return 0xFFFFFFFFu;
    }
    if (!copyName(s->szPfrModel, rec->szModelName)) {
        kz_isp_iq_log(3, &c, "model name was not correct\n");
        s->bPfrLoaded = 0;
        return 0xFFFFFFFFu;
    }
    if (s->bPfrLoaded)
        kz_isp_iq_log(6, &c, "update pfr iq param success\n");
    s->bPfrLoaded = 1;
    return 0;
}

// Unlike the records that go through validate, this one is kept only in the pipe state. The null
// and pipe range tests are written out here and must stay ahead of the walk, which reads the
// record, and of the pipe state lookup.
uint32_t kz_isp_iq_cfg_param_eis(uint32_t pipe, void *param)
{
    IqCtx c = makeCtx(&kEisT, param, pipe, __LINE__);
    if (!param) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    if (pipe > kMaxPipe)
        return rangeFail(c, "pipe", pipe, 0, 7);
    if (const uint32_t r = kz_isp_iq_walk(&c))
        return r;
    IqPipeState *s = kz_isp_iq_pipe_state(pipe);
    if (!s) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    const auto *rec = static_cast<const KZ_ISP_IQ_EIS_PARAM_T *>(param);
    // Takes over the four checked bytes at offsets 0 to 3 in one go: enable, delay and the two
    // crop ratios. They remain changed even if a model name below turns out to be empty, and
    // bEisLoaded then keeps its earlier value.
    memcpy(s->nEis, rec, 4);
    if (!copyName(s->szEisWbtModel, rec->szWbtModelName)) {
        kz_isp_iq_log(3, &c, "wbt model name was not correct\n");
        return 0xFFFFFFFFu;
    }
    if (!copyName(s->szEisModel, rec->szModelName)) {
        kz_isp_iq_log(3, &c, "model name was not correct\n");
        return 0xFFFFFFFFu;
    }
    if (s->bEisLoaded)
        kz_isp_iq_log(6, &c, "update eis iq param success\n");
    s->bEisLoaded = 1;
    kz_isp_iq_log(6, &c, "eis param: enable=%u, delay_num=%u, crop_ratio_h=%u, crop_ratio_w=%u\n", rec->bEisEnable,
                  rec->nEisDelayNum, rec->nCropRatioH, rec->nCropRatioW);
    kz_isp_iq_log(6, &c, "eis param: model_path=%s\n", s->szEisWbtModel);
    kz_isp_iq_log(6, &c, "eis param: model_name=%s\n", s->szEisModel);
    return 0;
}

// Works in two phases. First the whole record is copied into the pipe's own tNpu and clamped
// there, which cannot fail; then, if the pipe's noise reduction instance exists, the result is
// passed to it. An error from the second phase leaves the stored copy updated.
uint32_t kz_isp_iq_cfg_param_npu(uint32_t pipe, void *param)
{
    IqCtx c = makeCtx(&kNpuT, param, pipe, __LINE__);
    if (!param) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    if (pipe > kMaxPipe) {
        kz_isp_iq_log(3, &c, "[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return IQ_ERR_RANGE;
    }
    VinGlobalCtx *g = isp_fw_vin_ctx();
    IqPipeState *s = kz_isp_iq_pipe_state(pipe);
    if (!g || !s) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    auto *given = static_cast<KZ_ISP_IQ_NPU_PARAM_T *>(param);
    // A reference to the pipe's lasting copy, so each assignment below takes effect in the pipe
    // state at once. Fields are copied and then clamped, which means an out-of-range value is
    // briefly visible there.
    KZ_ISP_IQ_NPU_PARAM_T &cp = s->tNpu;
    Clamp cl{c};
    cp.bAutoMode = given->bAutoMode;
    cl.to(cp.bAutoMode, 0, 1, "pIspNpuParam->bAutoMode");
    cp.bNrEnable = given->bNrEnable;
    cl.to(cp.bNrEnable, 0, 1, "pIspNpuParam->bNrEnable");
    cp.bUpdateTable = given->bUpdateTable;
    cl.to(cp.bUpdateTable, 0, 1, "pIspNpuParam->bUpdateTable");
    cp.nHdrMode = given->nHdrMode;
    cl.to(cp.nHdrMode, 0, 3, "pIspNpuParam->nHdrMode");
    cp.bRefMode = given->bRefMode;
    cl.to(cp.bRefMode, 0, 1, "pIspNpuParam->bRefMode");
    // The model counts are limited to the 32 entries of their tables.
    cp.nDummyModelNum = given->nDummyModelNum;
    cl.to(cp.nDummyModelNum, 0, 32, "pIspNpuParam->tDummyParam.nDummyModelNum");
    // Runs to the clamped count in the copy, not the caller's count; a given 50 would otherwise
    // index past the 32 entries of both tables. Entries beyond the count keep what an earlier call
    // stored.
    for (int m = 0; m < cp.nDummyModelNum; ++m)
        clampModel(cl, cp.tDummyParam.tDummyModelTable[m], given->tDummyParam.tDummyModelTable[m],
                   "pIspNpuParam->tDummyParam.tDummyModelTable", m, *given);
    KZ_ISP_IQ_NPU_MANUAL_T &mp = cp.tManualParam;
    const KZ_ISP_IQ_NPU_MANUAL_T &gm = given->tManualParam;
    // As with the model tables, an empty name leaves the stored one in place.
    if (gm.szWbtModelName[0])
        copyName(mp.szWbtModelName, gm.szWbtModelName);
    if (gm.szModelName[0])
        copyName(mp.szModelName, gm.szModelName);
    mp.n2DLevelSelected = gm.n2DLevelSelected;
    mp.n3DLevelSelected = gm.n3DLevelSelected;
    mp.nSpatialMR = gm.nSpatialMR;
    cl.to(mp.nSpatialMR, 0, 192, "pIspNpuParam->tManualParam.nSpatialMR");
    mp.nSpatialBR = gm.nSpatialBR;
    cl.to(mp.nSpatialBR, 0, 192, "pIspNpuParam->tManualParam.nSpatialBR");
    // Written into the caller's record, which gm refers to as well, so the next line copies the
    // raised value. The caller sees 1 in place of 0 after the call.
    if (given->tManualParam.nTemporalMR == 0)
        given->tManualParam.nTemporalMR = 1;
    mp.nTemporalMR = gm.nTemporalMR;
    mp.nTemporalBR = gm.nTemporalBR;
    const int64_t biasLo = given->nHdrMode == 1 ? -4096 : 0;
    mp.nBiasIn = gm.nBiasIn;
    cl.to(mp.nBiasIn, biasLo, 4096, " pIspNpuParam->tManualParam.nBiasIn");
    mp.nBiasOut = gm.nBiasOut;
    cl.to(mp.nBiasOut, biasLo, 4096, "pIspNpuParam->tManualParam.nBiasOut");
    cp.nAutoModelNum = given->nAutoModelNum;
    cl.to(cp.nAutoModelNum, 0, 32, "pIspNpuParam->tAutoParam.nAutoModelNum");
    for (int m = 0; m < cp.nAutoModelNum; ++m)
        clampModel(cl, cp.tAutoParam.tAutoModelTable[m], given->tAutoParam.tAutoModelTable[m],
                   "pIspNpuParam->tAutoParam.tAutoModelTable", m, *given);

    // Without an instance the call still succeeds: the parameters stay in the pipe state and
    // nothing is sent.
    const int created = isp_fw_npu_hdrnr_created(g->pHdrNrCtx, pipe);
    kz_isp_iq_log(6, &c, "cfg npu param: create_flg:%d, bNrEnable:%d, bAutoMode:%d\n", created, cp.bNrEnable,
                  cp.bAutoMode);
    if (!created)
        return 0;
    void **slot = &g->pHdrNrCtx;
    // A table update sends the whole record and ends the call. The auto mode, reference mode and
    // bypass setters below are not reached, so a change of those needs a call with bUpdateTable 0.
    if (given->bUpdateTable) {
        if (isp_fw_npu_hdrnr_model_table_param_set(slot, pipe, &cp) != 0) {
            kz_isp_iq_log(3, &c, "[PIPE:%d] table param set failed\n", int(pipe));
            return IQ_ERR_FAILED;
        }
        return 0;
    }
    // The settings are sent one at a time and the first failure returns, so those sent before it
    // stay in force. A caller that gets IQ_ERR_FAILED cannot assume that the previous
    // configuration is still active.
    if (isp_fw_npu_hdrnr_auto_mode_set(slot, pipe, cp.bAutoMode) != 0) {
        kz_isp_iq_log(3, &c, "[PIPE:%d] auto mode[%d] set failed\n", int(pipe), cp.bAutoMode);
        return IQ_ERR_FAILED;
    }
    // In manual mode the table parameters are refreshed before the current member is chosen by its
    // model name. In auto mode neither call is made.
    if (given->bAutoMode == 0) {
        if (isp_fw_npu_hdrnr_model_table_affine_param_update(slot, pipe, &cp) != 0) {
            kz_isp_iq_log(3, &c, "[PIPE:%d] model table affine param set failed\n", int(pipe));
            return IQ_ERR_FAILED;
        }
        const uint32_t vals[8] = {mp.n2DLevelSelected,
                                  mp.n3DLevelSelected,
                                  mp.nSpatialMR,
                                  mp.nSpatialBR,
                                  mp.nTemporalMR,
                                  mp.nTemporalBR,
                                  static_cast<uint32_t>(mp.nBiasIn),
                                  static_cast<uint32_t>(mp.nBiasOut)};
        // The levels and ratios are passed as unsigned values, while the biases come straight from
        // the record and keep their sign, as they may be negative in HDR mode 1. The name is the
        // stored one, so a call with an empty name selects the model given earlier.
        if (isp_fw_npu_hdrnr_cur_member_set(slot, pipe, mp.szModelName, vals[0], vals[1], vals[2], vals[3], vals[4],
                                            vals[5], mp.nBiasIn, mp.nBiasOut) != 0) {
            kz_isp_iq_log(3, &c, "[PIPE:%d] cur member[%s] set failed\n", int(pipe), mp.szModelName);
            return IQ_ERR_FAILED;
        }
    }
    if (isp_fw_npu_hdrnr_ref_mode_set(slot, pipe, cp.bRefMode) != 0) {
        kz_isp_iq_log(3, &c, "[PIPE:%d] npu refmode[%d] set failed\n", int(pipe), cp.bRefMode);
        return IQ_ERR_FAILED;
    }
    // The instance has a bypass rather than an enable, so the sense is inverted: bNrEnable 0 sends
    // 1. It comes last, after the mode and model settings have been accepted.
    const uint32_t bypass = cp.bNrEnable == 0;
    if (isp_fw_npu_hdrnr_bypass_set(slot, pipe, bypass) != 0) {
        kz_isp_iq_log(3, &c, "[PIPE:%d] npu bypass[%d] set failed\n", int(pipe), int(bypass));
        return IQ_ERR_FAILED;
    }
    return 0;
}

// Adapts the WNR store to the setter form that validate takes, which has no size argument, by
// adding the record size. A negative result becomes a large unsigned value, -1 turning into
// 0xFFFFFFFF, and so still counts as non-zero.
static uint32_t wnrStore(uint32_t pipe, const KZ_ISP_IQ_WNR_PARAM_T *rec)
{
    return static_cast<uint32_t>(isp_fw_wnr_param_set(pipe, rec, sizeof *rec));
}
uint32_t kz_isp_iq_cfg_param_wnr(uint32_t pipe, void *param)
{
    return validate(kWnrT, pipe, param, __LINE__, wnrStore, Store::Wrapped, "Set Wnr Param failed.");
}

} // extern "C"

namespace kziq {
// The extern is needed because a const object at namespace scope would otherwise have internal
// linkage and could not refer to a definition elsewhere.
extern const IqTableRef kBayerTables[];
extern const size_t kBayerTableCount;
} // namespace kziq

// Returns one list of the Bayer tables followed by the tables above, with short names as keys. The
// list is built on the first call, inside the initialiser of the static count, which C++ runs once
// even with concurrent callers. The array is static, so the pointer stays valid, and count must
// not be null because it is written without a test.
extern "C" const IqTableRef *kz_isp_iq_tables(size_t *count)
{
    static IqTableRef all[40];
    static size_t n = [] {
        size_t n = 0;
        // Nothing checks the array bound. The list below takes 13 of the 40 slots, so
        // kBayerTableCount may be at most 27; enlarge the array when adding tables beyond that.
        for (size_t i = 0; i < kziq::kBayerTableCount; ++i)
            all[n++] = kziq::kBayerTables[i];
        // A table added to this file also needs an entry here, or users of the list will not find
        // it.
        const IqTableRef mine[] = {{"lce_shp", &kShpT},
                                   {"lce_cset", &kCsetT},
                                   {"lce_luma_nr", &kLumaNrT},
                                   {"lce_ycproc", &kYcprocT},
                                   {"lce_chroma_nr", &kChromaNrT},
                                   {"lce_ycrt", &kYcrtT},
                                   {"ae_stat", &kAeStatT},
                                   {"awb_stat", &kAwbStatT},
                                   {"af_stat", &kAfStatT},
                                   {"af_iir_ref_list", &kAfIirT},
                                   {"pfr", &kPfrT},
                                   {"eis", &kEisT},
                                   {"wnr", &kWnrT}};
        for (const IqTableRef &r : mine)
            all[n++] = r;
        return n;
    }();
    *count = n;
    return all;
}
