// The IQ_AWB record: its checks, the conversion into the working form with
// the derived values, the inverse conversion of a get, and the status record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kzawb_internal.h"

namespace kzawb {

namespace {

// Checks the tuning record, converts it between fixed-point words and the floats the algorithm
// works with, and reports status. At init the record is checked against fixed limits, the tables
// are allocated to its counts and convert fills them. A later set is checked against those
// allocated sizes and converted in place, so tables never grow between inits. A get runs the
// inverse conversion, and a status call copies the last frame's results. Words scale by 1024 or by
// 1048576 for 1.0, and set, get and status work under the pipe's lock.
float u10(uint32_t w) { return static_cast<float>(w) / 1024.0f; }
float u20(uint32_t w) { return static_cast<float>(w) / 1048576.0f; }
// The signed forms serve values that may be negative: -512 gives -0.5.
float s10(int32_t w) { return static_cast<float>(w) / 1024.0f; }
float s20(int32_t w) { return static_cast<float>(w) / 1048576.0f; }
Pt pt20(const uint32_t v[2]) { return Pt{u20(v[0]), u20(v[1])}; }
// Inverse of pt20: 0.5 becomes 524288. absWord drops the sign and cuts the fraction.
void put20(uint32_t v[2], Pt p)
{
    v[0] = absWord(p.rg, 1048576.0);
    v[1] = absWord(p.bg, 1048576.0);
}


void convertIlluminant(const IqAwbIlluminant &s, Illuminant &d)
{
    memcpy(d.name, s.name, sizeof d.name);
    // Forces a terminator, so a name that fills the whole field still ends inside it.
    d.name[sizeof d.name - 1] = '\0';
    // lxWt is not set here; convert copies it separately for the extra illuminants.
    d.cct = s.cct;
    d.radius = u20(s.radius);
    d.rg = u20(s.rg);
    d.bg = u20(s.bg);
}

void putIlluminant(const Illuminant &s, IqAwbIlluminant &d)
{
    memset(d.name, 0, sizeof d.name);
    memcpy(d.name, s.name, sizeof d.name);
    d.cct = s.cct;
    d.radius = absWord(s.radius, 1048576.0);
    d.rg = absWord(s.rg, 1048576.0);
    d.bg = absWord(s.bg, 1048576.0);
}

} // namespace

// Tests the counts before anything is indexed by them or written, so a refused record leaves the
// working parameters as they were. A null allocated means init, where the tables do not exist yet.
int checkRecord(const IqAwbParam *r, const AwbCalib *allocated)
{
    // Two slices are the least that form a segment, since each segment joins a slice to the next.
    if (r->sliceNum < 2 || r->sliceNum > kMaxSlices || r->calibNum > kMaxCalib || r->calibExtNum > kMaxExt ||
        r->polyNum > kMaxPoly)
        return -1;
    // resetState starts from the third illuminant, so init needs three. A later set may bring
    // fewer, because the start point is not taken again.
    if (!allocated && r->calibNum < 3)
        return -1;
    // The lower bound matters: allocate casts vertexNum to size_t, where a negative count would
    // become a huge size.
    for (uint32_t i = 0; i < r->polyNum; ++i)
        if (r->poly[i].vertexNum < 0 || r->poly[i].vertexNum > kMaxVertices)
            return -1;
    // The signed counts are tested for below zero before their casts. The bin limit of 32 also
    // lets the count fit the 8-bit lumaNum.
    if (r->agzLumaWeightNum < 1 || r->agzLumaWeightNum > kMaxLumaBins || r->mixWeightNum > kMaxTable ||
        r->spatialNum < 0 || static_cast<uint32_t>(r->spatialNum) > kMaxTable || r->prefNum < 0 ||
        static_cast<uint32_t>(r->prefNum) > kMaxTable || r->roiRows > kMaxRoiRows || r->roiCols > kMaxRoiCols)
        return -1;
    // Mixed-light handling may not be switched on with an empty weight table.
    if (r->mixLightEn && r->mixWeightNum == 0)
        return -1;
    if (allocated) {
        // A set may shrink the tables' used part but not outgrow it: after an init with 100
        // slices, 80 pass and 101 are refused. The polyNum test also has to precede the loop
        // below, which indexes the allocated polygons.
        if (r->sliceNum > allocated->slice.size() || r->calibNum > allocated->illum.size() ||
            r->calibExtNum > allocated->ext.size() || r->polyNum > allocated->poly.size())
            return -1;
        for (uint32_t i = 0; i < r->polyNum; ++i)
            if (static_cast<size_t>(r->poly[i].vertexNum) > allocated->poly[i].v.size())
                return -1;
    }
    return 0;
}

// Expects a record that checkRecord has accepted. The sizes fixed here are the ceiling for each
// later set until the next init.
void allocate(const IqAwbParam *r, AwbCalib &cal)
{
    cal.illum.assign(r->calibNum, Illuminant{});
    cal.ext.assign(r->calibExtNum, Illuminant{});
    cal.slice.assign(r->sliceNum, Slice{});
    cal.chordBg.assign(r->sliceNum, 0.0f);
    cal.seg.assign(r->sliceNum, SegLines{});
    cal.poly.resize(r->polyNum);
    // Each polygon gets its own vertex capacity, so a set is compared polygon by polygon, not by a
    // total.
    for (uint32_t i = 0; i < r->polyNum; ++i)
        cal.poly[i].v.assign(static_cast<size_t>(r->poly[i].vertexNum), Pt{0, 0});
}

// Performs no checks and resizes nothing: the record must have passed checkRecord and the tables
// must be large enough. With fullLoad, the manual gains, highCut and historyFactor are treated
// differently from a set.
void convert(const IqAwbParam *r, AwbParams &p, AwbCalib &cal, bool fullLoad)
{
    p.enable = r->enable;
    // Init ignores the record's manual gains and uses fixed ones; a set takes them from the
    // record, where 2000 means 1.953125.
    if (fullLoad) {
        p.manualGain[0] = 1.953f;
        p.manualGain[1] = p.manualGain[2] = 1.0f;
        p.manualGain[3] = 1.953f;
    } else {
        for (int i = 0; i < 4; ++i)
            p.manualGain[i] = u10(r->manualGain[i]);
    }
    p.circleRg = u20(r->circleRg);
    p.circleBg = u20(r->circleBg);
    p.circleRadius = u20(r->circleRadius);
    p.lowCut = r->lowCut;
    // At init the record counts highCut back from the last slice: 100 slices and a value of 5 give
    // index 94. A set supplies the index itself, the form that a get returns, so a record read
    // back is not converted twice.
    p.highCut = fullLoad ? r->sliceNum - 1u - r->highCut : r->highCut;
    p.maxCCT = r->maxCCT;
    p.minCCT = r->minCCT;
    p.sampleNum = r->sampleNum;
    p.sliceNum = r->sliceNum;
    p.borderNum = r->borderNum;
    p.chordK = s10(r->chordK);
    p.chordB = s10(r->chordB);
    for (uint32_t i = 0; i < p.sliceNum; ++i) {
        Slice &s = cal.slice[i];
        s.cct = static_cast<float>(r->sliceCct[i]);
        s.chord = pt20(r->chordPoint[i]);
        s.arc = pt20(r->arcPoint[i]);
        s.radiusK = s10(r->radiusLine[i][0]);
        s.radiusB = s10(r->radiusLine[i][1]);
        s.b1 = pt20(r->border1[i]);
        s.b2 = pt20(r->border2[i]);
        s.b3 = pt20(r->border3[i]);
        s.b4 = pt20(r->border4[i]);
        // A copy of the slice's own bg, so the two must be changed together.
        cal.chordBg[i] = s.chord.bg;
    }
    // Runs to sliceNum - 1, as each segment needs the following slice; both slices have to be
    // converted by then.
    for (uint32_t i = 0; i + 1 < p.sliceNum; ++i) {
        const Slice &a = cal.slice[i], &b = cal.slice[i + 1];
        SegLines &l = cal.seg[i];
        l.l[SEG_B3] = lineThrough(a.b3, b.b3);
        l.l[SEG_B1] = lineThrough(a.b1, b.b1);
        l.l[SEG_ARC] = lineThrough(a.arc, b.arc);
        l.l[SEG_B2] = lineThrough(a.b2, b.b2);
        l.l[SEG_B4] = lineThrough(a.b4, b.b4);
        // Gives the line's height above the centre in bg, so the circle fields must be set first.
        // With k -1, b 1.5 and centre (0.5, 0.25) it is -0.5 + 1.5 - 0.25 = 0.75.
        for (int k = 0; k < SEG_NUM; ++k)
            l.num[k] = l.l[k].k * p.circleRg + l.l[k].b - p.circleBg;
    }
    p.calibNum = r->calibNum;
    for (uint32_t i = 0; i < p.calibNum; ++i)
        convertIlluminant(r->calib[i], cal.illum[i]);
    p.calibExtNum = r->calibExtNum;
    for (uint32_t i = 0; i < p.calibExtNum; ++i) {
        convertIlluminant(r->calibExt[i], cal.ext[i]);
        memcpy(cal.ext[i].lxWt, r->extLxWt[i], sizeof cal.ext[i].lxWt);
    }
    p.polyNum = r->polyNum;
    for (uint32_t i = 0; i < p.polyNum; ++i) {
        const IqAwbPolygon &s = r->poly[i];
        Polygon &d = cal.poly[i];
        d.rgMin = u20(s.rgMin);
        d.rgMax = u20(s.rgMax);
        d.bgMin = u20(s.bgMin);
        d.bgMax = u20(s.bgMax);
        // This is the live vertex count; after a smaller set, v stays longer and its tail holds
        // old points.
        d.vertexNum = s.vertexNum;
        for (int32_t v = 0; v < s.vertexNum; ++v)
            d.v[static_cast<size_t>(v)] = pt20(s.vertex[v]);
    }
    p.alpha = u20(r->smoothAlpha);
    p.rgTol = u20(r->rgTolerance);
    p.bgTol = u20(r->bgTolerance);
    p.luxBase = u10(r->luxBase);
    for (int j = 0; j < 7; ++j) {
        p.luxTrans[j][0] = u10(r->luxTrans[j][0]);
        p.luxTrans[j][1] = u10(r->luxTrans[j][1]);
        // The threshold is the middle of the transition band: 100 and 200 give 150.
        p.luxTh[j] = (p.luxTrans[j][0] + p.luxTrans[j][1]) / 2;
    }
    p.CctMinInner = r->CctMinInner;
    p.CctMaxInner = r->CctMaxInner;
    p.CctMinOuter = r->CctMinOuter;
    p.CctMaxOuter = r->CctMaxOuter;
    p.HtoA = r->HtoA;
    p.AtoF = r->AtoF;
    p.FtoD5 = r->FtoD5;
    p.D5toD6 = r->D5toD6;
    p.D6toS = r->D6toS;
    p.roiSwitch = r->roiSwitch;
    p.roiRows = r->roiRows;
    p.roiCols = r->roiCols;
    // The whole table is converted whatever roiRows and roiCols say, so its entries do not depend
    // on the counts.
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 36; ++x)
            p.roiWeight[y][x] = u10(r->roiWeight[y][x]);
    memcpy(p.PlkLxWt, r->PlkLxWt, sizeof p.PlkLxWt);
    p.lumaNum = r->agzLumaWeightNum;
    for (int i = 0; i < 32; ++i) {
        p.splitLuma[i] = u10(r->splitLuma[i]);
        for (int t = 0; t < kLuxTypes; ++t) {
            p.lumaWeight[t][i] = u10(r->lumaWeight[t][i]);
            p.mixWeight[t][i] = u10(r->mixWeight[t][i]);
        }
        p.mixCct[i] = r->mixCct[i];
    }
    p.mixEn = r->mixLightEn;
    memcpy(p.proba0, r->Proba_0_CctStd, sizeof p.proba0);
    memcpy(p.proba100, r->Proba_100_CctStd, sizeof p.proba100);
    memcpy(p.satDiscnt, r->Proba_100_SatDiscnt, sizeof p.satDiscnt);
    p.mixNum = r->mixWeightNum;
    for (int i = 0; i < 4; ++i) {
        const IqAwbDomZone &s = r->dom[i];
        DomZone &d = p.dom[i];
        d.en = s.en;
        d.minCctTh = s.minCctTh;
        d.maxCctTh = s.maxCctTh;
        d.allTh = u10(s.Dom2AllTh);
        d.minorTh = u10(s.Dom2MinorTh);
        d.minWt = u10(s.minWt);
        d.smooth = u10(s.Smooth);
        // Splits off the ramp below each threshold: a threshold of 0.8 with Smooth 0.25 gives a
        // low end of 0.6 and a gap of 0.2. With Smooth 0 the gap is 0.
        d.minorThLow = d.minorTh * (1 - d.smooth);
        d.minorGap = d.minorTh - d.minorThLow;
        d.allThLow = d.allTh * (1 - d.smooth);
        d.allGap = d.allTh - d.allThLow;
    }
    p.agzMinAvgBlkWt = r->agzMinAvgBlkWt;
    p.projEn = r->PlkLocusProjEn;
    p.notProjLx = u10(r->PlkLocusNotProjLx);
    p.fullProjLx = u10(r->agzPlkLocusFullProjLx);
    p.spatialNum = r->spatialNum;
    for (int i = 0; i < 32; ++i) {
        p.startLux[i] = u10(r->startLux[i]);
        p.endLux[i] = u10(r->endLux[i]);
        p.spatialRg[i] = u20(r->spatialRg[i]);
        p.spatialBg[i] = u20(r->spatialBg[i]);
        // Not clamped: equal ends give 0 and reversed ends give a negative gap.
        p.spatialGap[i] = p.endLux[i] - p.startLux[i];
    }
    p.fusAgz0 = r->fusAgzConfid_0_AvgBlkWt;
    p.fusAgz100 = r->fusAgzConfid_100_AvgBlkWt;
    p.fusSpat0 = u10(r->fusSpatConfid_0_Lx);
    p.fusSpat100 = u10(r->fusSpatConfid_100_Lx);
    p.fusWeightAgz = u10(r->fusWeightAgz);
    p.fusWeightSpat = u10(r->fusWeightSpat);
    // Both ends become float before the subtraction, so two distant values cannot overflow int32.
    p.fusAgzGap = static_cast<float>(p.fusAgz100) - static_cast<float>(p.fusAgz0);
    p.fusSpatGap = p.fusSpat100 - p.fusSpat0;
    p.prefNum = r->prefNum;
    for (int i = 0; i < 32; ++i) {
        p.prefSrcCct[i] = r->prefSrcCct[i];
        for (int t = 0; t < kLuxTypes; ++t) {
            // Subtracting as floats keeps the sign: source 5000 and target 4800 give -200, where
            // unsigned words would wrap.
            float shift = static_cast<float>(r->prefTgtCct[t][i]) - static_cast<float>(r->prefSrcCct[i]);
            float green = s20(r->prefGreenShift[t][i]);
            // The record holds one shift per entry, so the radial bins start equal; fillParam
            // relies on this when it reads bin 0 alone.
            for (int b = 0; b < kRadialBins; ++b) {
                p.prefCctShift[t][i][b] = shift;
                p.prefGreenShift[t][i][b] = green;
            }
        }
    }
    p.dualCam = r->dualCamMode;
    // Grows with the smoothing factor but is at least 30: alpha 0.75 gives 4 and is raised to 30,
    // while 0.995 gives about 200. The inner limit prevents a division by zero at alpha 1 and
    // holds the result near 10000.
    p.holdN = static_cast<int32_t>(std::max(30.0f, 1.0f / std::max(1.0f - p.alpha, 0.0001f)));
    // A set leaves this untouched, so the value from init stays in force.
    if (fullLoad)
        p.historyFactor = 0.99f;
}

// Inverse of convert with fullLoad off. Derived values such as luxTh, the gaps and holdN have no
// place in the record, as the next convert works them out again. The scales are powers of two, so
// words up to 2^24 survive the trip through float exactly.
void fillParam(const AwbContext &c, IqAwbParam *r)
{
    const AwbParams &p = c.p;
    const AwbCalib &cal = c.cal;
    r->enable = p.enable;
    // Returns the gains in use, not p.manualGain. In automatic mode these are the computed ones,
    // and setting the record back stores them as the manual gains.
    for (int i = 0; i < 4; ++i)
        r->manualGain[i] = absWord(c.w.gain[i], 1024.0);
    r->circleRg = absWord(p.circleRg, 1048576.0);
    r->circleBg = absWord(p.circleBg, 1048576.0);
    r->circleRadius = absWord(p.circleRadius, 1048576.0);
    r->lowCut = p.lowCut;
    // Returned as the working index, which is what a set expects.
    r->highCut = p.highCut;
    r->maxCCT = p.maxCCT;
    r->minCCT = p.minCCT;
    r->sampleNum = p.sampleNum;
    r->sliceNum = p.sliceNum;
    r->borderNum = p.borderNum;
    // The signed forms keep their sign, so that a record read back sets the
    // same chord and radius lines.
    r->chordK = signedWord(p.chordK, 1024.0);
    r->chordB = signedWord(p.chordB, 1024.0);
    // Writes the used entries only; anything past sliceNum in the caller's record stays as it was.
    // The illuminant and polygon loops behave the same way.
    for (uint32_t i = 0; i < p.sliceNum; ++i) {
        const Slice &s = cal.slice[i];
        r->sliceCct[i] = absWord(s.cct, 1.0);
        put20(r->chordPoint[i], s.chord);
        put20(r->arcPoint[i], s.arc);
        r->radiusLine[i][0] = signedWord(s.radiusK, 1024.0);
        r->radiusLine[i][1] = signedWord(s.radiusB, 1024.0);
        put20(r->border1[i], s.b1);
        put20(r->border2[i], s.b2);
        put20(r->border3[i], s.b3);
        put20(r->border4[i], s.b4);
    }
    r->calibNum = p.calibNum;
    for (uint32_t i = 0; i < p.calibNum; ++i)
        putIlluminant(cal.illum[i], r->calib[i]);
    r->calibExtNum = p.calibExtNum;
    for (uint32_t i = 0; i < p.calibExtNum; ++i) {
        putIlluminant(cal.ext[i], r->calibExt[i]);
        memcpy(r->extLxWt[i], cal.ext[i].lxWt, sizeof r->extLxWt[i]);
    }
    r->polyNum = p.polyNum;
    for (uint32_t i = 0; i < p.polyNum; ++i) {
        const Polygon &s = cal.poly[i];
        IqAwbPolygon &d = r->poly[i];
        d.rgMin = absWord(s.rgMin, 1048576.0);
        d.rgMax = absWord(s.rgMax, 1048576.0);
        d.bgMin = absWord(s.bgMin, 1048576.0);
        d.bgMax = absWord(s.bgMax, 1048576.0);
        d.vertexNum = s.vertexNum;
        for (int32_t v = 0; v < s.vertexNum; ++v)
            put20(d.vertex[v], s.v[static_cast<size_t>(v)]);
    }
    r->smoothAlpha = absWord(p.alpha, 1048576.0);
    r->rgTolerance = absWord(p.rgTol, 1048576.0);
    r->bgTolerance = absWord(p.bgTol, 1048576.0);
    r->luxBase = absWord(p.luxBase, 1024.0);
    for (int j = 0; j < 7; ++j) {
        r->luxTrans[j][0] = absWord(p.luxTrans[j][0], 1024.0);
        r->luxTrans[j][1] = absWord(p.luxTrans[j][1], 1024.0);
    }
    r->CctMinInner = p.CctMinInner;
    r->CctMaxInner = p.CctMaxInner;
    r->CctMinOuter = p.CctMinOuter;
    r->CctMaxOuter = p.CctMaxOuter;
    r->HtoA = p.HtoA;
    r->AtoF = p.AtoF;
    r->FtoD5 = p.FtoD5;
    r->D5toD6 = p.D5toD6;
    r->D6toS = p.D6toS;
    r->roiSwitch = p.roiSwitch;
    r->roiRows = p.roiRows;
    r->roiCols = p.roiCols;
    // Capped at 65535 because the record's field has 16 bits and a larger word would lose its high
    // part.
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 36; ++x)
            r->roiWeight[y][x] = static_cast<uint16_t>(std::min<uint32_t>(absWord(p.roiWeight[y][x], 1024.0), 65535u));
    memcpy(r->PlkLxWt, p.PlkLxWt, sizeof p.PlkLxWt);
    r->agzLumaWeightNum = p.lumaNum;
    for (int i = 0; i < 32; ++i) {
        r->splitLuma[i] = absWord(p.splitLuma[i], 1024.0);
        for (int t = 0; t < kLuxTypes; ++t) {
            r->lumaWeight[t][i] = absWord(p.lumaWeight[t][i], 1024.0);
            r->mixWeight[t][i] = absWord(p.mixWeight[t][i], 1024.0);
        }
        r->mixCct[i] = p.mixCct[i];
    }
    r->mixLightEn = p.mixEn;
    memcpy(r->Proba_0_CctStd, p.proba0, sizeof p.proba0);
    memcpy(r->Proba_100_CctStd, p.proba100, sizeof p.proba100);
    memcpy(r->Proba_100_SatDiscnt, p.satDiscnt, sizeof p.satDiscnt);
    r->mixWeightNum = p.mixNum;
    for (int i = 0; i < 4; ++i) {
        const DomZone &s = p.dom[i];
        IqAwbDomZone &d = r->dom[i];
        d.en = s.en;
        d.minCctTh = s.minCctTh;
        d.maxCctTh = s.maxCctTh;
        d.Dom2AllTh = absWord(s.allTh, 1024.0);
        d.Dom2MinorTh = absWord(s.minorTh, 1024.0);
        d.minWt = absWord(s.minWt, 1024.0);
        d.Smooth = absWord(s.smooth, 1024.0);
    }
    r->agzMinAvgBlkWt = p.agzMinAvgBlkWt;
    r->PlkLocusProjEn = p.projEn;
    r->PlkLocusNotProjLx = absWord(p.notProjLx, 1024.0);
    r->agzPlkLocusFullProjLx = absWord(p.fullProjLx, 1024.0);
    r->spatialNum = p.spatialNum;
    for (int i = 0; i < 32; ++i) {
        r->startLux[i] = absWord(p.startLux[i], 1024.0);
        r->endLux[i] = absWord(p.endLux[i], 1024.0);
        r->spatialRg[i] = absWord(p.spatialRg[i], 1048576.0);
        r->spatialBg[i] = absWord(p.spatialBg[i], 1048576.0);
    }
    r->fusAgzConfid_0_AvgBlkWt = p.fusAgz0;
    r->fusAgzConfid_100_AvgBlkWt = p.fusAgz100;
    r->fusSpatConfid_0_Lx = absWord(p.fusSpat0, 1024.0);
    r->fusSpatConfid_100_Lx = absWord(p.fusSpat100, 1024.0);
    r->fusWeightAgz = absWord(p.fusWeightAgz, 1024.0);
    r->fusWeightSpat = absWord(p.fusWeightSpat, 1024.0);
    r->prefNum = p.prefNum;
    for (int i = 0; i < 32; ++i) {
        r->prefSrcCct[i] = p.prefSrcCct[i];
        for (int t = 0; t < kLuxTypes; ++t) {
            // Rebuilds the target from the stored shift: 5000 with -200 gives 4800. The sum is
            // made in double, so the addition itself does not round.
            double tgt = static_cast<double>(p.prefSrcCct[i]) + p.prefCctShift[t][i][0];
            r->prefTgtCct[t][i] = absWord(tgt, 1.0);
            r->prefGreenShift[t][i] = signedWord(p.prefGreenShift[t][i][0], 1048576.0);
        }
    }
    r->dualCamMode = p.dualCam;
}

// Reads the state without changing it, so a status call does not disturb the next frame. Words are
// magnitudes with the fraction cut.
void fillStatus(const AwbContext &c, IqAwbStatus *s)
{
    const AwbWork &w = c.w;
    for (int i = 0; i < 4; ++i)
        s->gain[i] = absWord(w.gain[i], 1024.0);
    s->rows = static_cast<uint32_t>(w.rows);
    s->cols = static_cast<uint32_t>(w.cols);
    // Only the current grid's blocks are written; later entries of the caller's array keep their
    // contents.
    for (int k = 0; k < w.blocks && k < kBlocks; ++k) {
        s->block[k][0] = absWord(w.rg[k], 1048576.0);
        s->block[k][1] = absWord(w.bg[k], 1048576.0);
    }
    s->cct = absWord(w.output.cct, 1.0);
    s->lux = absWord(w.lux, 1024.0);
    s->luxType = static_cast<uint32_t>(w.luxType);
    s->cctStd = absWord(w.cctStd, 1.0);
    s->mixProba = absWord(w.mixProba, 1.0);
    s->satDiscount = absWord(w.satDiscount, 1.0);
    uint32_t ext = std::min<uint32_t>(c.p.calibExtNum, kExtMax);
    for (int z = 0; z < kPlkZones; ++z) {
        s->plkCnt[z] = absWord(w.plkCnt[z], 1.0);
        // The cast keeps the bits of a signed weight, so -1 would show as 4294967295.
        s->plkLxWt[z] = static_cast<uint32_t>(w.curPlkWt[z]);
        s->plkZoneWtSum[z] = absWord(w.plkZoneWt[z], 1.0);
        s->plkFinalWtSum[z] = absWord(w.plkFinalWt[z], 1.0);
        s->plkLumaSum[z] = absWord(w.plkLuma[z], 1.0);
    }
    // Stops at the number of extra illuminants in the parameters, bounded by the work arrays; the
    // remaining entries are not cleared.
    for (uint32_t i = 0; i < ext; ++i) {
        s->extCnt[i] = absWord(w.extCnt[i], 1.0);
        s->extLxWt[i] = static_cast<uint32_t>(w.curExtWt[i]);
        s->extZoneWtSum[i] = absWord(w.extZoneWt[i], 1.0);
        s->extFinalWtSum[i] = absWord(w.extFinalWt[i], 1.0);
        s->extLumaSum[i] = w.extLuma[i];
    }
    s->avgBlkWt = absWord(w.avgBlkWt, 1.0);
    s->agzConfid = absWord(w.agzConf, 1024.0);
    s->spatConfid = absWord(w.spatConf, 1024.0);
    s->agzShare = absWord(w.agzShare, 1024.0);
    s->spatShare = absWord(w.spatShare, 1024.0);
    s->agzRg = absWord(w.agz.rg, 1048576.0);
    s->agzBg = absWord(w.agz.bg, 1048576.0);
    s->spatRg = absWord(w.spatial.rg, 1048576.0);
    s->spatBg = absWord(w.spatial.bg, 1048576.0);
    s->fusRg = absWord(w.fused.rg, 1048576.0);
    s->fusBg = absWord(w.fused.bg, 1048576.0);
    for (int i = 0; i < 4; ++i) {
        s->domCnt[i] = absWord(w.dom[i].count, 1.0);
        s->domMinorRatio[i] = absWord(w.dom[i].minor, 1024.0);
        s->domAllRatio[i] = absWord(w.dom[i].all, 1024.0);
        s->domFlag[i] = static_cast<uint32_t>(w.dom[i].flag);
    }
    // Bounds the bin count by the work arrays, which hold 32 entries.
    int n = std::min<int>(c.p.lumaNum, 32);
    for (int i = 0; i < n; ++i) {
        s->lumaWt[i] = absWord(w.curLumaWt[i], 1024.0);
        s->lumaCnt[i] = w.lumaCnt[i];
    }
    // The slot after the last bin carries the over-exposure counter with weight 0: with 5 bins it
    // is index 5. The status arrays therefore need one more slot than there are bins.
    s->lumaWt[n] = 0;
    s->lumaCnt[n] = w.overExpCnt;
}

} // namespace kzawb

using namespace kzawb;

extern "C" {

// Replaces a running pipe's parameters between frames: Run holds the same lock for a whole frame,
// so no frame sees half a record. A refused record returns -1 with nothing changed.
KZ_API int32_t KZ_ISP_IQ_SetAwbParam(uint32_t pipe, const KZ_ISP_IQ_AWB_PARAM_T *param)
{
    if (pipe >= kPipes || !param || g_init[pipe].load() == 0)
        return -1;
    AwbContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    // The record is compared with table sizes that init and deinit change, so this has to happen
    // under the lock.
    if (g_init[pipe].load() == 0 || checkRecord(param, &c.cal) != 0)
        return -1;
    convert(param, c.p, c.cal, false);
    // Level 6 is above the macro's limit, so neither of these two messages is formatted or sent.
    KZAWB_LOG(6, "[KZAWB]: AWB Set Offline Params: \n");
    KZAWB_LOG(6, "[KZAWB]: sliceNum = %u, calibNum = %u, calibExtNum = %u, polyNum = %u\n", c.p.sliceNum,
              c.p.calibNum, c.p.calibExtNum, c.p.polyNum);
    // Run decides between manual and automatic by the work area's copy, so enable must be carried
    // over for the set to take effect.
    c.w.autoSwitch = c.p.enable;
    // Raised as at init, since the ROI rows, columns or weights may have changed.
    c.w.roiMark = true;
    return 0;
}

// The lock keeps a set or a frame from changing parameters and gains while they are copied out.
KZ_API int32_t KZ_ISP_IQ_GetAwbParam(uint32_t pipe, KZ_ISP_IQ_AWB_PARAM_T *param)
{
    if (pipe >= kPipes || !param || g_init[pipe].load() == 0)
        return -1;
    AwbContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    if (g_init[pipe].load() == 0)
        return -1;
    fillParam(c, param);
    return 0;
}

// May be called before the first frame: the white points and gains then show the start state from
// init.
KZ_API int32_t KZ_ISP_IQ_GetAwbStatus(uint32_t pipe, IqAwbStatus *status)
{
    if (pipe >= kPipes || !status || g_init[pipe].load() == 0)
        return -1;
    AwbContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    if (g_init[pipe].load() == 0)
        return -1;
    fillStatus(c, status);
    return 0;
}

} // extern "C"
