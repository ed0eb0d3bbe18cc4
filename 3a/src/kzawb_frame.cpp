// The AWB's library frame: per-pipe contexts, the logger, the entry checks,
// the frame-skip rule, the grid reading and the result record.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kz_sys.h"
#include "kzae_internal.h"
#include "kzawb_internal.h"

namespace kzawb {

// Turns one frame's block statistics into white-balance gains for each pipe. Init fetches the
// tuning record, has it checked and converted, and seeds the state. Run reads the grid into the
// pipe's work area, then either copies manual gains or calls classify and whitePoint, and writes
// the result record. DeInit frees the tables. Run fails until Init has succeeded, and the three
// take the pipe's lock before touching its context.
AwbContext g_ctx[kPipes];
// 1 between init and deinit. Entry points test it once without the lock as a quick refusal and
// again under it, because a deinit may come between.
std::atomic<int32_t> g_init[kPipes];
std::atomic<int32_t> g_initCount{0};
Published g_pub[kPipes];

void kzawb_log_text(int level, const char *fmt, ...)
{
    char buf[2048];
    memset(buf, 0, sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    size_t n = strlen(buf);
    // Skips the first 8 characters, the length of the "[KZAWB]:" prefix, since the tag is passed
    // separately; a shorter text logs as empty.
    __kzsyslog_chk(level, "KZAWB", 25, -1, "%s", n >= 8 ? buf + 8 : buf + n);
}

void AwbCalib::clear()
{
    // Swapping with an empty temporary releases the memory, which vector::clear() would keep as
    // capacity.
    std::vector<Illuminant>().swap(illum);
    std::vector<Illuminant>().swap(ext);
    std::vector<Slice>().swap(slice);
    std::vector<float>().swap(chordBg);
    std::vector<SegLines>().swap(seg);
    std::vector<Polygon>().swap(poly);
}

// Sequentially consistent operations throughout: the seqlock needs no fence
// (three values per frame, so the cost does not matter).
void publish(uint32_t pipe, const WPoint &p)
{
    Published &d = g_pub[pipe];
    uint32_t s = d.seq.load();
    // Odd marks a write in progress: 4 becomes 5, the values go in, then 6. This works for one
    // writer at a time; Init publishes under the pipe's lock.
    d.seq.store(s + 1);
    d.rg.store(p.rg);
    d.bg.store(p.bg);
    d.cct.store(p.cct);
    d.seq.store(s + 2);
}

WPoint readPublished(uint32_t pipe)
{
    const Published &d = g_pub[pipe];
    // Takes no lock: it retries until the count is even and unchanged across the three loads, so
    // the values belong to one publish.
    for (;;) {
        uint32_t s1 = d.seq.load();
        WPoint p{d.rg.load(), d.bg.load(), d.cct.load()};
        uint32_t s2 = d.seq.load();
        if (s1 == s2 && (s1 & 1u) == 0)
            return p;
    }
}

// The low 6 bits are the fraction: word 100 gives 1 + 36/64 = 1.5625.
static float fix6(uint32_t w) { return static_cast<float>(w >> 6) + static_cast<float>(w & 63u) / 64.0f; }

// Does not check the grid size; Run refuses more than kBlocks cells before calling it.
void readGrid(AwbWork &w, const AwbAlgInput *in)
{
    w.lux = static_cast<float>(in->nLux) / 1024.0f;
    w.rows = in->tGrid[0].nRows;
    w.cols = in->tGrid[0].nCols;
    w.blocks = w.rows * w.cols;
    for (int k = 0; k < w.blocks; ++k) {
        const AwbGridCell &c = in->tGrid[0].tCell[k];
        // One empty channel zeroes the whole block, which also keeps the divisions below from
        // dividing by zero.
        if (c.nCntR == 0 || c.nCntB == 0 || c.nCntGr == 0 || c.nCntGb == 0) {
            w.rg[k] = w.bg[k] = w.Y[k] = w.maxC[k] = 0;
            continue;
        }
        float R = fix6(c.nSumR) / c.nCntR;
        float B = fix6(c.nSumB) / c.nCntB;
        float G = (fix6(c.nSumGr) / c.nCntGr + fix6(c.nSumGb) / c.nCntGb) / 2;
        float m = R > G ? R : G;
        w.maxC[k] = m > B ? m : B;
        w.Y[k] = 0.299f * R + 0.587f * G + 0.114f * B;
        // Without green the ratios have no meaning and become 0, but Y and maxC keep their values.
        if (G < 0.00001f) {
            w.rg[k] = w.bg[k] = 0;
        } else {
            w.rg[k] = R / G;
            w.bg[k] = B / G;
        }
    }
}

namespace {

// The state at init: the white point at the third calibrated illuminant.
void resetState(AwbContext &c)
{
    AwbWork &w = c.w;
    w.roiMark = true;
    w.roiRows = c.p.roiRows;
    w.roiCols = c.p.roiCols;
    w.autoSwitch = c.p.enable;
    w.lux = 0;
    w.luxType = 2;
    clearFrame(w);
    w.cctStd = 0;
    w.mixProba = 0;
    w.satDiscount = 0;
    // Clears only what the last grid filled; before the first frame blocks is 0 from static
    // storage.
    int n = w.blocks > 0 && w.blocks <= kBlocks ? w.blocks : 0;
    for (float *a : {w.rg, w.bg, w.Y, w.maxC})
        memset(a, 0, sizeof(float) * static_cast<size_t>(n));
    // Index 2 exists because checkRecord demands at least three illuminants at init.
    const Illuminant &s = c.cal.illum[2];
    WPoint start{s.rg, s.bg, static_cast<float>(s.cct)};
    w.agz = w.history = w.fused = w.preferred = w.held = w.smoothed = w.output = start;
    w.spatial = start;
    w.agzConf = w.spatConf = w.agzShare = w.spatShare = 0;
    w.stableCnt = 0;
    // Gains are the inverse of the white point: rg 0.5 gives an R gain of 2. A zero ratio falls
    // back to 1.
    w.gain[0] = s.rg > 0 ? 1.0f / s.rg : 1.0f;
    w.gain[1] = w.gain[2] = 1.0f;
    w.gain[3] = s.bg > 0 ? 1.0f / s.bg : 1.0f;
}

// 256 stands for 1.0 and the fraction is cut: 1.953 gives 499, and the limit of 15 gives 3840.
uint32_t gainWord(float g)
{
    float lim = g > 15.0f ? 15.0f : g;
    return absWord(lim, 256.0);
}

} // namespace

} // namespace kzawb

using namespace kzawb;

extern "C" {

KZ_API int32_t KZ_ISP_ALG_AwbInit(uint32_t pipe, void *initParam, void *result)
{
    (void)initParam;
    (void)result;
    if (pipe >= kPipes)
        return -1;
    const void *rec = nullptr;
    if (kzae::kzae_sns_get_awb_default_param(pipe, &rec) != 0) {
        printf("AWB Load Tuning Param Failed!\n");
        return -1;
    }
    const IqAwbParam *r = static_cast<const IqAwbParam *>(rec);
    if (!r || checkRecord(r, nullptr) != 0) {
        printf("load awb init param error!\n");
        return -1;
    }
    AwbContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    // Convert indexes the tables without resizing them, so allocate must come first.
    c.cal.clear();
    allocate(r, c.cal);
    convert(r, c.p, c.cal, true);
    // A repeated init reloads everything but is counted once.
    if (g_init[pipe].exchange(1) == 0)
        g_initCount.fetch_add(1);
    resetState(c);
    publish(pipe, c.w.smoothed);
    return 0;
}

KZ_API int32_t KZ_ISP_ALG_AwbRun(uint32_t pipe, void *input, void *result)
{
    static const char *fn = "KZ_ISP_ALG_AwbRun";
    if (pipe >= kPipes || g_init[pipe].load() == 0) {
        KZAWB_LOG(4, "[KZAWB]: %s Awb Algo of Pipe %d is NOT Init Yet !\n", fn, static_cast<int>(pipe));
        return -1;
    }
    if (!input) {
        KZAWB_LOG(4, "[KZAWB]: %s Awb Algo of Pipe %d pAwbInputInfo is NULL !\n", fn, static_cast<int>(pipe));
        return -1;
    }
    if (!result) {
        KZAWB_LOG(4, "[KZAWB]: %s Awb Algo of Pipe %d pAwbResult is NULL !\n", fn, static_cast<int>(pipe));
        return -1;
    }
    const AwbAlgInput *in = static_cast<const AwbAlgInput *>(input);
    uint32_t period = in->nSkipNum + 1u; // all ones wraps to 0: every frame
    // A skipped frame returns 0 and leaves the result record untouched. With nSkipNum 2 the period
    // is 3, so frames 0, 3 and 6 are processed.
    if (period != 0 && in->nSeqNum % period != 0)
        return 0;
    if (static_cast<int>(in->tGrid[0].nRows) * in->tGrid[0].nCols > kBlocks) {
        KZAWB_LOG(4, "[KZAWB]: %s Awb Algo of Pipe %d grid exceeds 4096 blocks !\n", fn, static_cast<int>(pipe));
        return -1;
    }
    AwbContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    if (g_init[pipe].load() == 0) {
        KZAWB_LOG(4, "[KZAWB]: %s Awb Algo of Pipe %d is NOT Init Yet !\n", fn, static_cast<int>(pipe));
        return -1;
    }
    AwbWork &w = c.w;
    readGrid(w, in);
    // The manual path leaves output and satDiscount as they were, so the record repeats their last
    // values.
    if (w.autoSwitch == 0) {
        for (int i = 0; i < 4; ++i)
            w.gain[i] = c.p.manualGain[i] > 15.0f ? 15.0f : c.p.manualGain[i];
    } else {
        classify(c);
        whitePoint(pipe, c);
    }
    AwbAlgResult *out = static_cast<AwbAlgResult *>(result);
    out->nGrGain = gainWord(w.gain[1]);
    out->nGbGain = gainWord(w.gain[2]);
    out->nRGain = gainWord(w.gain[0]);
    out->nBGain = gainWord(w.gain[3]);
    out->nColorTemp = absWord(w.output.cct, 1.0);
    out->nSatDiscount = absWord(w.satDiscount, 1.0);
    return 0;
}

KZ_API int32_t KZ_ISP_ALG_AwbDeInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    AwbContext &c = g_ctx[pipe];
    std::lock_guard<std::mutex> g(c.lock);
    // The lock lets a running frame finish first; a second deinit returns 0 and does not lower the
    // count again.
    if (g_init[pipe].exchange(0) == 0)
        return 0;
    g_initCount.fetch_sub(1);
    c.cal.clear();
    return 0;
}

} // extern "C"
