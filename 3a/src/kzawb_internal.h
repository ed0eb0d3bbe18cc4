// The AWB's per-pipe state and the operations its parts share. Tests include
// this header to drive the geometry and single steps and to read the state.
#ifndef KZAWB_INTERNAL_H
#define KZAWB_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kz_3a.h"

namespace kzawb {

constexpr uint32_t kPipes = KZ_3A_PIPES;
constexpr int kBlocks = KZ_AWB_MAX_BLOCKS;
constexpr int kPlkZones = 24;
constexpr int kExtMax = 16;
constexpr int kLuxTypes = 8;
constexpr int kRadialBins = 9;

// Limits of the record's counts.
constexpr uint32_t kMaxSlices = 512, kMaxCalib = 16, kMaxExt = 16, kMaxPoly = 32;
constexpr int32_t kMaxVertices = 64;
constexpr uint32_t kMaxLumaBins = 32, kMaxTable = 32, kMaxRoiRows = 27, kMaxRoiCols = 36;

struct Pt {
    float rg, bg;
};

struct Line {
    float k, b;
};

struct Slice {
    float cct;
    Pt chord, arc, b1, b2, b3, b4;
    float radiusK, radiusB;   // kept and returned only
};

// The five segment lines of a slice pair, in the order of the radial test:
// third border, first border, arc, second border, fourth border.
enum Seg { SEG_B3 = 0, SEG_B1, SEG_ARC, SEG_B2, SEG_B4, SEG_NUM };
struct SegLines {
    Line l[SEG_NUM];
    float num[SEG_NUM];   // k x centre rg + b - centre bg, for the radial test
};

struct Illuminant {
    char name[32];
    uint32_t cct;
    float radius, rg, bg;
    int32_t lxWt[kLuxTypes];  // extra illuminants only
};

struct Polygon {
    float rgMin, rgMax, bgMin, bgMax;
    int32_t vertexNum;
    std::vector<Pt> v;        // sized at init
};

struct DomZone {
    uint8_t en;
    uint32_t minCctTh, maxCctTh;
    float allTh, minorTh, minWt, smooth;
    float minorThLow, minorGap, allThLow, allGap;
};

// The IQ_AWB record in its working form.
struct AwbParams {
    uint8_t enable;
    float manualGain[4];
    float circleRg, circleBg, circleRadius;
    uint32_t lowCut, highCut, maxCCT, minCCT, sampleNum, sliceNum, borderNum;
    float chordK, chordB;
    uint32_t calibNum, calibExtNum, polyNum;
    float alpha, rgTol, bgTol, luxBase;
    float luxTrans[7][2];
    float luxTh[7];
    uint32_t CctMinInner, CctMaxInner, CctMinOuter, CctMaxOuter, HtoA, AtoF, FtoD5, D5toD6, D6toS;
    uint8_t roiSwitch, roiRows, roiCols;
    float roiWeight[27][36];
    int32_t PlkLxWt[kPlkZones][kLuxTypes];
    uint8_t lumaNum;
    float splitLuma[32];
    float lumaWeight[kLuxTypes][32];
    uint8_t mixEn;
    int32_t proba0[kLuxTypes], proba100[kLuxTypes], satDiscnt[kLuxTypes];
    uint32_t mixNum;
    uint32_t mixCct[32];
    float mixWeight[kLuxTypes][32];
    DomZone dom[4];
    uint32_t agzMinAvgBlkWt;
    uint8_t projEn;
    float notProjLx, fullProjLx;
    int32_t spatialNum;
    float startLux[32], endLux[32], spatialRg[32], spatialBg[32], spatialGap[32];
    int32_t fusAgz0, fusAgz100;
    float fusSpat0, fusSpat100, fusWeightAgz, fusWeightSpat, fusAgzGap, fusSpatGap;
    int32_t prefNum;
    uint32_t prefSrcCct[32];
    float prefCctShift[kLuxTypes][32][kRadialBins];
    float prefGreenShift[kLuxTypes][32][kRadialBins];
    uint32_t dualCam;
    int32_t holdN;
    float historyFactor;
};

// The calibration tables: sized by the record's counts at init, re-used by
// every set.
struct AwbCalib {
    std::vector<Illuminant> illum, ext;
    std::vector<Slice> slice;
    std::vector<float> chordBg;  // the slices' chord-point bg, for the CCT search
    std::vector<SegLines> seg;   // sliceNum entries, sliceNum - 1 used
    std::vector<Polygon> poly;
    void clear();
};

struct WPoint {
    float rg, bg, cct;
};

struct DomRec {
    float count, rest, minor, all, weight;
    int flag;
};

// The per-frame work area and the kept state.
struct AwbWork {
    uint8_t autoSwitch;
    float lux;
    int luxType;
    int rows, cols, blocks;
    float rg[kBlocks], bg[kBlocks], Y[kBlocks], maxC[kBlocks];
    float zone[kBlocks], zoneCct[kBlocks], roiWt[kBlocks], zoneWt[kBlocks], lumaWt[kBlocks], mixWt[kBlocks],
        domWt[kBlocks], finalWt[kBlocks];
    bool roiMark;
    uint8_t roiRows, roiCols;
    // Current lux-type selection.
    int32_t curPlkWt[kPlkZones], curExtWt[kExtMax];
    float curLumaWt[32];
    int32_t curProba0, curProba100, curSatDiscnt;
    float curMixWt[32];
    // Per-frame sums.
    float plkCnt[kPlkZones], plkLuma[kPlkZones], plkZoneWt[kPlkZones], plkFinalWt[kPlkZones];
    float extCnt[kExtMax], extZoneWt[kExtMax], extFinalWt[kExtMax];
    uint32_t extLuma[kExtMax];
    float totalZoneWt, avgBlkWt;
    uint32_t lumaCnt[32], overExpCnt;
    DomRec dom[4];
    float domTotal;
    int domIndex;
    float cctStd, mixProba, satDiscount;
    // White point (second half).
    WPoint agz, history, spatial, fused, preferred, held, smoothed, output;
    float agzConf, spatConf, agzShare, spatShare;
    int32_t stableCnt;
    float gain[4];            // R, first green, second green, B
};

struct AwbContext {
    std::mutex lock;          // exists from load, never destroyed
    AwbParams p;
    AwbCalib cal;
    AwbWork w;
};

// A pipe's smoothed point as the other pipe of a dual camera reads it: a
// sequence-counted copy, odd while the owner writes it.
struct Published {
    std::atomic<uint32_t> seq{0};
    std::atomic<float> rg{0}, bg{0}, cct{0};
};

extern AwbContext g_ctx[kPipes];
extern std::atomic<int32_t> g_init[kPipes];
extern std::atomic<int32_t> g_initCount;
extern Published g_pub[kPipes];

// Logger: levels 5 and above are dropped before anything is formatted.
void kzawb_log_text(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define KZAWB_LOG(level, ...)                                                                                     \
    do {                                                                                                          \
        if ((level) < 5)                                                                                          \
            ::kzawb::kzawb_log_text(level, __VA_ARGS__);                                                          \
    } while (0)

void publish(uint32_t pipe, const WPoint &p);
WPoint readPublished(uint32_t pipe);

// Parameters (kzawb_param.cpp). check: 0 or -1; atInit: limits of the table,
// else the sizes init allocated too.
int checkRecord(const IqAwbParam *r, const AwbCalib *allocated);
void allocate(const IqAwbParam *r, AwbCalib &cal);
void convert(const IqAwbParam *r, AwbParams &p, AwbCalib &cal, bool fullLoad);
void fillParam(const AwbContext &c, IqAwbParam *r);
void fillStatus(const AwbContext &c, IqAwbStatus *s);

// Geometry (kzawb_classify.cpp).
Line lineThrough(Pt a, Pt b);
// The ray from the centre through p meets the line at the returned point.
Pt rayLine(Pt centre, Pt p, Line l);
float chordPosition(const AwbParams &p, Pt pt);
float cctOf(const AwbParams &p, const AwbCalib &cal, Pt pt, int *sliceIndex);
int radialRegion(const AwbParams &p, const AwbCalib &cal, Pt pt, int sliceIndex);
Pt locusPoint(const AwbParams &p, const AwbCalib &cal, float cct, float R);
bool inPolygon(const Polygon &poly, Pt pt);
int luxType(const AwbParams &p, float lux);
// The Planckian zone (0..23) of a point, or -1; *cct gets its CCT.
int planckZone(const AwbParams &p, const AwbCalib &cal, Pt pt, float *cct);
void classify(AwbContext &c);
// Clears the per-block weights and the per-frame counters and sums.
void clearFrame(AwbWork &w);

// White point (kzawb_wp.cpp).
void whitePoint(uint32_t pipe, AwbContext &c);
void gainsFrom(const WPoint &out, float gain[4]);

// Grid reading (kzawb_frame.cpp).
void readGrid(AwbWork &w, const AwbAlgInput *in);

inline uint32_t absWord(double v, double scale)
{
    double a = (v < 0 ? -v : v) * scale;
    return !(a > 0) ? 0u : a >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(a);
}
inline int32_t signedWord(double v, double scale)
{
    double a = v * scale;
    return a >= 2147483647.0 ? 2147483647 : a <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(a);
}

} // namespace kzawb

#endif
