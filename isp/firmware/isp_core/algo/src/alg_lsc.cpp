// Lens shading correction: the built-in algorithm (colour temperature sort,
// line coefficients, band interpolation of the luma ratio and of the colour
// meshes, the damped blend), the bilinear and bicubic modules of the module
// list, and the pipe's mesh status.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_pdb.h"
#include "kz_velarn_iq.h"

// storedOf casts one type to the other, so the size and the offsets of both must agree. A field
// moved on one side only stops the build here.
static_assert(sizeof(LscStoredEntry) == sizeof(LscStoredParam) &&
                  offsetof(LscStoredEntry, tParam) == offsetof(LscStoredParam, nLscEn) &&
                  offsetof(KZ_ISP_IQ_LSC_PARAM_T, tManualParam) ==
                      offsetof(LscStoredParam, tManualParam) - offsetof(LscStoredParam, nLscEn) &&
                  offsetof(KZ_ISP_IQ_LSC_PARAM_T, tAutoParam) ==
                      offsetof(LscStoredParam, tAutoParam) - offsetof(LscStoredParam, nLscEn),
              "stored lens shading entry");
// The auto part is copied as a block of bytes, and this pins its layout: a changed group count or
// mesh size is noticed at compile time.
static_assert(sizeof(KZ_ISP_IQ_LSC_AUTO_T) == 47016, "lens shading auto part");
static_assert(sizeof(KZ_ISP_IQ_LSC_COLOR_MESH_T) == sizeof(lsc_gain_tables), "mesh set");

namespace {

constexpr uint32_t kPipes = 8;
// Each module has its own code for a bad argument, init, setup and deinit. The setup code is also
// returned when a later mesh update fails.
constexpr int32_t kBilArg = 0x8001, kBilInit = 0x8002, kBilSetup = 0x8003, kBilDeinit = 0x8004;
constexpr int32_t kBicArg = 0x8005, kBicInit = 0x8006, kBicSetup = 0x8007, kBicDeinit = 0x8008;
constexpr int32_t kNoResult = 0xA005;
// The shared codes are unsigned while the hooks return int32_t, so they are converted once here.
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
constexpr int32_t kRange = static_cast<int32_t>(ISP_ALG_ERR_RANGE);
constexpr int32_t kNoMem = 4124;

// Library-wide: the initialised pipes (a pipe's flag is its own thread's;
// the count is shared by the pipes' threads), the status pointers with
// their locks, the inputs.
uint32_t g_inited[kPipes];
std::atomic<uint32_t> g_initedCount{0};
// Borrowed pointers, normally into a module context's tOut. Access to the pointer and to the
// meshes behind it goes through the pipe's g_statusLock.
const uint32_t *g_status[kPipes];
pthread_mutex_t g_statusLock[kPipes] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
// Last input of each pipe, filled by bilinearProcess from the AE and AWB results.
LscAlgInput g_input[kPipes];

// Holds a pipe's status lock for one scope, so that early returns release it too. The mutexes are
// not recursive: KZ_ISP_IQ_SetLscStatus and clearStatus take the lock themselves and must not be
// called while it is held.
class StatusLock {
public:
    // A pipe out of range takes no lock rather than indexing past the array; callers check the
    // range themselves.
    explicit StatusLock(uint32_t pipe) : m_(pipe < kPipes ? &g_statusLock[pipe] : nullptr) {
        if (m_)
            pthread_mutex_lock(m_);
    }
    ~StatusLock() {
        if (m_)
            pthread_mutex_unlock(m_);
    }
    // A copy would unlock the same mutex a second time.
    StatusLock(const StatusLock &) = delete;
    StatusLock &operator=(const StatusLock &) = delete;

private:
    pthread_mutex_t *m_;
};

// Gives the 15 x 19 mesh as a run of 285 cells, row by row. No copy is made, so the pointer is
// valid only as long as the record.
const uint32_t *flat(const uint32_t (&m)[15][19]) { return &m[0][0]; }

// A library's generic entry in its lens-shading shape.
template <class F, class G> F entryAs(G g) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(g)); }

// A mesh set of the record in channel order.
lsc_gain_tables meshSet(const uint32_t (&r)[15][19], const uint32_t (&gr)[15][19], const uint32_t (&gb)[15][19],
                        const uint32_t (&b)[15][19]) {
    // The channel order R, Gr, Gb, B is fixed here, and the coefficients, the blend and the logs
    // rely on it: plane 0 is red and plane 3 is blue.
    lsc_gain_tables t;
    memcpy(t.gain[0], r, sizeof t.gain[0]);
    memcpy(t.gain[1], gr, sizeof t.gain[1]);
    memcpy(t.gain[2], gb, sizeof t.gain[2]);
    memcpy(t.gain[3], b, sizeof t.gain[3]);
    return t;
}
lsc_gain_tables groupSet(const KZ_ISP_IQ_LSC_COLOR_MESH_T &g) {
    return meshSet(g.nRRMeshLut, g.nGRMeshLut, g.nGBMeshLut, g.nBBMeshLut);
}
lsc_gain_tables manualSet(const KZ_ISP_IQ_LSC_MANUAL_T &m) {
    return meshSet(m.nRRMeshLut, m.nGRMeshLut, m.nGBMeshLut, m.nBBMeshLut);
}

// The stored count is capped to the size of the arrays, so a larger value cannot lead past their
// end. Zero is possible and is handled by the callers.
uint32_t ctGroups(const KZ_ISP_IQ_LSC_AUTO_T &a) { return std::min<uint32_t>(a.nNumCt, LSC_CT_GROUPS); }
uint32_t lumaGroups(const KZ_ISP_IQ_LSC_AUTO_T &a) { return std::min<uint32_t>(a.nParamGrpNum, LSC_LUMA_GROUPS); }

// The band of a reference: group k (gap false) or the gap between groups
// k and k + 1; false when no band holds it (groups out of order).
struct Band {
    uint32_t k;
    bool gap;
};
// Groups cover start up to but not including end. With groups 2000-3000 and 4000-5000, 1000 and
// 2500 give group 0, 3500 gives the gap after group 0, and 4500 and 6000 give group 1. At least
// one group is required, as end[0] and start[n - 1] are read at once.
bool findBand(const uint32_t *start, const uint32_t *end, uint32_t n, uint32_t x, Band *out) {
    if (x < end[0]) {
        *out = {0, false};
        return true;
    }
    // Everything from the last start upwards belongs to the last group; its end does not matter
    // here.
    if (x >= start[n - 1]) {
        *out = {n - 1, false};
        return true;
    }
    for (uint32_t k = 0; k + 1 < n; ++k) {
        if (start[k] <= x && x < end[k]) {
            *out = {k, false};
            return true;
        }
        // A reference equal to end[k] already counts as gap, where interpolation still gives group
        // k its full weight.
        if (end[k] <= x && x < start[k + 1]) {
            *out = {k, true};
            return true;
        }
    }
    // Reached only with inconsistent bounds, for example a single group whose start lies above its
    // end and a reference between the two.
    return false;
}

// The first of the first n groups at exactly 5000 K, or -1.
int32_t group5000(const KZ_ISP_IQ_LSC_AUTO_T &a) {
    // The index is valid only for the copy that was searched. Sorting moves groups, so it must not
    // be applied to the stored record when a sorted copy was passed.
    for (uint32_t i = 0; i < ctGroups(a); ++i)
        if (a.tColTempParam.nColorTemp[i] == 5000)
            return static_cast<int32_t>(i);
    return -1;
}

// Working copies of the auto part (47 KB), off the stack.
struct FreeAuto {
    // The copies come from malloc, so the default delete of unique_ptr would not match.
    void operator()(KZ_ISP_IQ_LSC_AUTO_T *p) const { free(p); }
};
using AutoPtr = std::unique_ptr<KZ_ISP_IQ_LSC_AUTO_T, FreeAuto>;
// Leaves the stored record in its own group order. The result is null when memory runs out, which
// the caller must check.
AutoPtr sortedCopy(const KZ_ISP_IQ_LSC_AUTO_T &a) {
    AutoPtr c(static_cast<KZ_ISP_IQ_LSC_AUTO_T *>(malloc(sizeof a)));
    if (c) {
        memcpy(c.get(), &a, sizeof a);
        __kz_isp_alg_lsc_sort_colortemp(c.get());
    }
    return c;
}

} // namespace

extern "C" {

// Bubble sort by ascending colour temperature. Temperature, reference bounds and meshes of a group
// are swapped together, since everything later finds them by one common index. Equal temperatures
// are not swapped and keep their order.
void __kz_isp_alg_lsc_sort_colortemp(KZ_ISP_IQ_LSC_AUTO_T *a) {
    if (!a)
        return;
    KZ_ISP_IQ_LSC_CT_PARAM_T &p = a->tColTempParam;
    const uint32_t n = ctGroups(*a);
    // Written as i + 1 < n because n is unsigned: with no groups, n - 1 would wrap to a huge
    // bound.
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = 0; j + 1 < n - i; ++j)
            if (p.nColorTemp[j] > p.nColorTemp[j + 1]) {
                std::swap(p.nColorTemp[j], p.nColorTemp[j + 1]);
                std::swap(p.nRefColorTempStart[j], p.nRefColorTempStart[j + 1]);
                std::swap(p.nRefColorTempEnd[j], p.nRefColorTempEnd[j + 1]);
                std::swap(a->tColorMeshTab[j], a->tColorMeshTab[j + 1]);
            }
}

// Puts a straight line through each cell of two neighbouring groups, so that a gap costs only
// slope * x + bias. With 16384 at 3000 K and 20480 at 5000 K, the slope is 2.048 and the bias
// 10240; at 4000 K that gives 18432, halfway between. The groups must be sorted, and n groups give
// n - 1 lines.
void __kz_isp_alg_lsc_cct_weight_bias(LscAlgState *s, const KZ_ISP_IQ_LSC_AUTO_T *a) {
    if (!s || !a)
        return;
    const uint32_t n = ctGroups(*a);
    KZ_ISP_LOG_INFO("lsc nColorTemp[0]:%d\n", static_cast<int>(a->tColTempParam.nColorTemp[0]));
    KZ_ISP_LOG_INFO("lsc x_len:%d\n", static_cast<int>(n));
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const float x0 = static_cast<float>(a->tColTempParam.nColorTemp[i]);
        const float x1 = static_cast<float>(a->tColTempParam.nColorTemp[i + 1]);
        // The small addend keeps the divisor from being zero when two groups share a temperature.
        // For a span such as 2000 it disappears in float rounding.
        const float d = x1 - x0 + 0.00001f;
        const lsc_gain_tables g0 = groupSet(a->tColorMeshTab[i]);
        const lsc_gain_tables g1 = groupSet(a->tColorMeshTab[i + 1]);
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t *m0 = &g0.gain[c][0][0];
            const uint32_t *m1 = &g1.gain[c][0][0];
            for (uint32_t j = 0; j < LSC_MESH_CELLS; ++j) {
                const float M0 = static_cast<float>(m0[j]);
                const float M1 = static_cast<float>(m1[j]);
                s->fSlope[i][c][j] = (M1 - M0) / d;
                s->fBias[i][c][j] = (x1 * M0 - x0 * M1) / d;
            }
        }
    }
}

// Sorts the given part in place and then computes the lines, in that order, because line i joins
// groups i and i + 1. Callers pass a working copy so that the stored record is not rearranged.
void __kz_isp_alg_lsc_prepare_para(LscAlgState *s, KZ_ISP_IQ_LSC_AUTO_T *a) {
    if (!s || !a)
        return;
    __kz_isp_alg_lsc_sort_colortemp(a);
    for (uint32_t i = 0; i < ctGroups(*a); ++i) {
        KZ_ISP_LOG_INFO("tColTempParam.nColorTemp[%d]:%d\n", static_cast<int>(i),
                        static_cast<int>(a->tColTempParam.nColorTemp[i]));
        KZ_ISP_LOG_INFO("tColTempParam.nRRMeshLut[%d]:%d\n", static_cast<int>(i),
                        static_cast<int>(a->tColorMeshTab[i].nRRMeshLut[0][0]));
    }
    __kz_isp_alg_lsc_cct_weight_bias(s, a);
}

// Requires start <= end and that the next group begins no earlier than this one ends. Touching
// groups pass: 2000-3000 followed by 3000-4000 is valid, followed by 2900-4000 it is not. Init and
// run still produce meshes after a failure and merely hand the -1 on.
int32_t __kz_isp_alg_lsc_check_para(const KZ_ISP_IQ_LSC_AUTO_T *a) {
    if (!a)
        return -1;
    const KZ_ISP_IQ_LSC_LUMA_PARAM_T &l = a->tLumaParam;
    // Each step looks at group g + 1 as well, so the loop ends one early; a single group or none
    // passes.
    for (uint32_t g = 0; g + 1 < lumaGroups(*a); ++g)
        if (l.nRefValStart[g] > l.nRefValEnd[g] || l.nRefValStart[g + 1] < l.nRefValEnd[g]) {
            const int i = static_cast<int>(g);
            KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error:  Start[%d] > End[%d] || Start[%d + 1] < End[%d]\n", i, i,
                           i, i);
            return -1;
        }
    const KZ_ISP_IQ_LSC_CT_PARAM_T &t = a->tColTempParam;
    // Init and run call this after sorting, so neighbours here are neighbours in temperature, not
    // in the stored order.
    for (uint32_t g = 0; g + 1 < ctGroups(*a); ++g)
        if (t.nRefColorTempStart[g] > t.nRefColorTempEnd[g] || t.nRefColorTempStart[g + 1] < t.nRefColorTempEnd[g]) {
            const int i = static_cast<int>(g);
            KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] tColTempParam error:  Start[%d] > End[%d] || Start[%d + 1] < "
                           "End[%d]\n",
                           i, i, i, i);
            return -1;
        }
    return 0;
}

// Finds how strongly the luma mesh is applied, in percent. The reference is the first total gain
// in mode 1 and the lux value otherwise. Inside a group its ratio is taken as it is; in a gap the
// two neighbours are mixed by distance.
void __kz_isp_alg_lsc_luma_interpo(const KZ_ISP_IQ_LSC_PARAM_T *p, const LscAlgInput *in, float *ratio) {
    if (!p || !in || !ratio)
        return;
    const KZ_ISP_IQ_LSC_AUTO_T &a = p->tAutoParam;
    const uint32_t x = p->nRefMode == 1 ? in->nTotalGain[0] : in->nLux;
    const uint32_t n = lumaGroups(a);
    KZ_ISP_LOG_INFO("lsc x:%d\n", static_cast<int>(x));
    KZ_ISP_LOG_INFO("lsc x_len:%d\n", static_cast<int>(n));
    if (n == 0) {
        // No luma group: the manual ratio.
        *ratio = static_cast<float>(p->tManualParam.nLumaRatio);
        KZ_ISP_LOG_INFO("lsc fLumaRatioOut:%f\n", static_cast<double>(*ratio));
        return;
    }
    const uint32_t *start = a.tLumaParam.nRefValStart, *end = a.tLumaParam.nRefValEnd;
    KZ_ISP_LOG_INFO("lsc tAutoParam.nRefVal[0]:%d\n", static_cast<int>(start[0]));
    KZ_ISP_LOG_INFO("lsc tAutoParam.nRefVal[x_len - 1]:%d\n", static_cast<int>(start[n - 1]));
    Band b;
    if (!findBand(start, end, n, x, &b))
        return; // groups out of order: the ratio stays
    const uint8_t *r = a.tLumaParam.nLumaRatio;
    if (!b.gap) {
        *ratio = static_cast<float>(r[b.k]);
    } else {
        // findBand reports a gap only for end[k] <= x < start[k + 1], so the span is never zero.
        // With end 100, start 200, x 150 and ratios 80 and 40, both weights are 0.5 and the result
        // is 40 + 20 + 0.5 = 60.5.
        const float span = static_cast<float>(start[b.k + 1] - end[b.k]);
        const float w0 = static_cast<float>(start[b.k + 1] - x) / span;
        const float w1 = static_cast<float>(x - end[b.k]) / span;
        *ratio = w0 * static_cast<float>(r[b.k]) + w1 * static_cast<float>(r[b.k + 1]) + 0.5f;
    }
    KZ_ISP_LOG_INFO("lsc fLumaRatioOut:%f\n", static_cast<double>(*ratio));
}

// Takes a group's meshes unchanged, or evaluates the lines in a gap. The lines in s must come from
// the same groups in the same sorted order as a. Changed groups therefore have to go through the
// update path of kz_isp_alg_lsc_run, which recomputes them.
void __kz_isp_alg_lsc_cct_interpo(const LscAlgState *s, const KZ_ISP_IQ_LSC_PARAM_T *p,
                                  const KZ_ISP_IQ_LSC_AUTO_T *a, const LscAlgInput *in, lsc_gain_tables *out) {
    if (!s || !p || !a || !in || !out)
        return;
    const uint32_t x = static_cast<uint32_t>(static_cast<float>(in->nColorTemp));
    const uint32_t n = ctGroups(*a);
    KZ_ISP_LOG_INFO("lsc Temp x:%d\n", static_cast<int>(x));
    KZ_ISP_LOG_INFO("lsc Temp x_len:%d\n", static_cast<int>(n));
    if (n == 0) {
        // No colour temperature group: the manual meshes.
        *out = manualSet(p->tManualParam);
        return;
    }
    Band b;
    if (!findBand(a->tColTempParam.nRefColorTempStart, a->tColTempParam.nRefColorTempEnd, n, x, &b))
        return; // groups out of order: the meshes stay
    if (!b.gap) {
        *out = groupSet(a->tColorMeshTab[b.k]);
        return;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t *o = &out->gain[c][0][0];
        for (uint32_t j = 0; j < LSC_MESH_CELLS; ++j) {
            // Double keeps the product of temperature and slope precise, and the 0.5 rounds to
            // nearest. With slope 2.048, bias 10240 and 4000 K, v is about 18432.5 and the cell
            // becomes 18432.
            const double v = static_cast<double>(s->fBias[b.k][c][j]) +
                             static_cast<double>(x) * static_cast<double>(s->fSlope[b.k][c][j]) + 0.5;
            // The limits come before the cast, as converting a value outside the uint32_t range is
            // undefined. The negated comparison also turns a NaN into 0.
            o[j] = !(v > 0.0) ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
        }
    }
    KZ_ISP_LOG_DBG("lsc cct x0:%d\n", static_cast<int>(a->tColTempParam.nColorTemp[b.k]));
    KZ_ISP_LOG_DBG("lsc cct x1:%d\n", static_cast<int>(a->tColTempParam.nColorTemp[b.k + 1]));
    KZ_ISP_LOG_DBG("lsc tColorMeshTab.nRRMeshLut[0][0]:%d\n", static_cast<int>(out->gain[0][0][0]));
    KZ_ISP_LOG_DBG("lsc tColorMeshTab.nBBMeshLut[0][0]:%d\n", static_cast<int>(out->gain[3][0][0]));
}

// Combines luma and colour meshes, where 16384 stands for a gain of 1.0. r is the luma strength in
// percent and d the share kept from the previous result. Luma 24576 (1.5) at r = 50 gives g =
// 1.25; with colour 32768 (2.0) the target is 2.5. With d = 0.5 and a previous 2.0 the result is
// 2.25, or 36864 before the cap.
void __kz_isp_alg_lsc_mesh_blend(LscAlgState *s, const uint32_t *luma, const lsc_gain_tables *colour, uint32_t *out,
                                 float r, float d) {
    if (!s || !luma || !colour || !out)
        return;
    for (uint32_t j = 0; j < LSC_MESH_CELLS; ++j) {
        const float L = static_cast<float>(luma[j]) / 16384.0f;
        // The strength scales only the distance from 1.0: r = 0 ignores the luma mesh and r = 100
        // applies it fully.
        const float g = 1.0f + (L - 1.0f) * r / 100.0f;
        for (uint32_t c = 0; c < 4; ++c) {
            const float K = static_cast<float>((&colour->gain[c][0][0])[j]) / 16384.0f;
            const float P = s->fPrev[c][j] * d + g * K * (1.0f - d);
            // The history keeps the float value before rounding and capping, so small damped steps
            // are not lost between frames.
            s->fPrev[c][j] = P;
            const float v = fabsf(P) * 16384.0f + 0.5f;
            // The four channel planes lie one after the other, as in lsc_gain_tables, whose first
            // cell the modules pass as out. The comparison comes before the cast, which keeps the
            // conversion in range.
            out[c * LSC_MESH_CELLS + j] = v >= static_cast<float>(LSC_GAIN_MAX) ? LSC_GAIN_MAX : static_cast<uint32_t>(v);
        }
    }
}

// Prepares the lines, writes a first mesh set and marks the pipe as initialised, without which
// kz_isp_alg_lsc_run refuses to work. The return value is that of the range check, so mesh is
// already filled even when it is -1.
int32_t kz_isp_alg_lsc_init(uint32_t pipe, LscAlgState *s, const KZ_ISP_IQ_LSC_PARAM_T *p, uint32_t *mesh) {
    if (pipe >= kPipes) {
        KZ_ISP_LOG_ERR("%s , invalid pipe!\n", __func__);
        return -1;
    }
    if (!s || !p || !mesh)
        return -1;
    // The counter moves only when the flag changes, so a repeated init is counted once.
    if (!g_inited[pipe]) {
        g_inited[pipe] = 1;
        ++g_initedCount;
    }
    AutoPtr a(static_cast<KZ_ISP_IQ_LSC_AUTO_T *>(malloc(sizeof(KZ_ISP_IQ_LSC_AUTO_T))));
    if (!a)
        return -1;
    memcpy(a.get(), &p->tAutoParam, sizeof *a);
    __kz_isp_alg_lsc_prepare_para(s, a.get());
    const int32_t check = __kz_isp_alg_lsc_check_para(a.get());
    // The index refers to the sorted copy, so the colour meshes below are read from that copy too.
    // Without a group at 5000 K the manual meshes are the starting point.
    const int32_t g = ctGroups(*a) ? group5000(*a) : -1;
    const uint32_t *luma;
    lsc_gain_tables colour;
    if (g >= 0) {
        // There is one luma mesh for all groups, so sorting does not concern it and the stored
        // record can be read directly.
        luma = flat(p->tAutoParam.tLumaMeshTab.nLumaMeshLut);
        colour = groupSet(a->tColorMeshTab[g]);
        KZ_ISP_LOG_INFO("lsc nInitMatrix:%d, bUseAutoPara:%d\n", static_cast<int>(g), 1);
    } else {
        luma = flat(p->tManualParam.nLumaMeshLut);
        colour = manualSet(p->tManualParam);
        KZ_ISP_LOG_INFO("lsc nInitMatrix:%d, bUseAutoPara:%d\n", 0, 0);
    }
    // The run's current values start from the initial set, so that an auto
    // frame whose references never move still has meshes to blend.
    s->fLumaRatio = 100.0f;
    s->tColorMesh = colour;
    // With zero as the last references, the first frame that brings other values triggers both
    // interpolations in run.
    s->nLastGain = s->nLastLux = s->nLastColorTemp = 0;
    memset(s->fPrev, 0, sizeof s->fPrev);
    // Full luma strength and no damping: the first output is the chosen set itself, and the blend
    // stores it as the history for later frames.
    __kz_isp_alg_lsc_mesh_blend(s, luma, &colour, mesh, 100.0f, 0.0f);
    return check;
}

// Has two paths. A changed parameter set (stored->updated) rebuilds everything for either mode.
// Otherwise only the enabled auto mode does work: it interpolates again where a reference moved
// and blends on every call. updated tells the caller whether mesh was written.
int32_t kz_isp_alg_lsc_run(uint32_t pipe, LscAlgState *s, LscStoredEntry *stored, const KZ_ISP_IQ_LSC_PARAM_T *p,
                           LscAlgInput in, uint32_t *updated, uint32_t *mesh) {
    // The range test has to come first, because the flag array is indexed with the pipe.
    if (pipe >= kPipes || !g_inited[pipe]) {
        KZ_ISP_LOG_ERR("%s LSC Algo of Pipe %d is NOT Init Yet !\n", "kz_isp_alg_lsc_run", static_cast<int>(pipe));
        return -1;
    }
    if (!s || !stored || !p || !updated || !mesh)
        return -1;
    *updated = 0;
    // A percentage: 30 means that 30 % of the previous result is kept.
    const float damp = static_cast<float>(p->tAutoParam.nDampRatio) / 100.0f;
    const uint32_t *autoLuma = flat(p->tAutoParam.tLumaMeshTab.nLumaMeshLut);
    if (stored->updated == 1) {
        int32_t r = 0;
        if (p->nAutoMode == 0) {
            KZ_ISP_LOG_INFO("pipe:%d Manual Mode update\n", static_cast<int>(pipe));
            const lsc_gain_tables colour = manualSet(p->tManualParam);
            // Damping is 0 here, so manual settings take effect at once instead of fading in.
            __kz_isp_alg_lsc_mesh_blend(s, flat(p->tManualParam.nLumaMeshLut), &colour, mesh,
                                        static_cast<float>(p->tManualParam.nLumaRatio), 0.0f);
        } else {
            KZ_ISP_LOG_INFO("pipe:%d Auto Mode update \n", static_cast<int>(pipe));
            AutoPtr a(static_cast<KZ_ISP_IQ_LSC_AUTO_T *>(malloc(sizeof(KZ_ISP_IQ_LSC_AUTO_T))));
            if (!a)
                return -1;
            memcpy(a.get(), &p->tAutoParam, sizeof *a);
            __kz_isp_alg_lsc_prepare_para(s, a.get());
            r = __kz_isp_alg_lsc_check_para(a.get());
            const int32_t g5 = ctGroups(*a) ? group5000(*a) : -1;
            // Without a 5000 K group this falls back to index 0, which after sorting is the group
            // with the lowest temperature.
            const uint32_t g = g5 >= 0 ? static_cast<uint32_t>(g5) : 0;
            KZ_ISP_LOG_INFO("nInitMatrix:%d \n", static_cast<int>(g));
            const lsc_gain_tables first = groupSet(a->tColorMeshTab[g]);
            // This output is overwritten by the second blend below. The call matters for its
            // history: undamped, it resets fPrev to the new starting set, so the damped blend does
            // not mix in values from the old parameters.
            __kz_isp_alg_lsc_mesh_blend(s, autoLuma, &first, mesh, 100.0f, 0.0f);
            __kz_isp_alg_lsc_luma_interpo(p, &in, &s->fLumaRatio);
            __kz_isp_alg_lsc_cct_interpo(s, p, a.get(), &in, &s->tColorMesh);
            __kz_isp_alg_lsc_mesh_blend(s, autoLuma, &s->tColorMesh, mesh, s->fLumaRatio, damp);
            // Remembered so that the next frame with the same references skips both
            // interpolations.
            s->nLastGain = in.nTotalGain[0];
            s->nLastLux = in.nLux;
            s->nLastColorTemp = in.nColorTemp;
        }
        *updated = 1;
        // Cleared only once the meshes are made. The return after a failed allocation above leaves
        // it set, so the next call tries again.
        stored->updated = 0;
        return r;
    }
    // In manual mode, or with the correction disabled, the meshes change only through a parameter
    // update.
    if (!(p->nLscEn == 1 && p->nAutoMode == 1))
        return 0;
    // Only the reference that the mode uses is compared, so a change of lux does not matter while
    // gain is selected.
    const bool moved = p->nRefMode == 1 ? in.nTotalGain[0] != s->nLastGain : in.nLux != s->nLastLux;
    if (moved) {
        KZ_ISP_LOG_INFO("pipe:%d,Auto Mode gain/lux update\n", static_cast<int>(pipe));
        __kz_isp_alg_lsc_luma_interpo(p, &in, &s->fLumaRatio);
        s->nLastGain = in.nTotalGain[0];
        s->nLastLux = in.nLux;
    }
    if (in.nColorTemp != s->nLastColorTemp) {
        KZ_ISP_LOG_INFO("pipe:%d,Auto Mode cct update\n", static_cast<int>(pipe));
        // The stored groups may be in any order, while the lines in s belong to the sorted one. If
        // the copy fails, the old colour meshes are blended and nLastColorTemp stays, so the next
        // frame tries again.
        AutoPtr a = sortedCopy(p->tAutoParam);
        if (a) {
            __kz_isp_alg_lsc_cct_interpo(s, p, a.get(), &in, &s->tColorMesh);
            s->nLastColorTemp = in.nColorTemp;
        }
    }
    // Runs even if no reference moved, because damping needs several frames to arrive: at 0.5 the
    // remaining distance halves with each one.
    __kz_isp_alg_lsc_mesh_blend(s, autoLuma, &s->tColorMesh, mesh, s->fLumaRatio, damp);
    *updated = 1;
    return 0;
}

// May be called repeatedly or without an init; the counter drops only if the flag was set.
int32_t kz_isp_alg_lsc_deinit(uint32_t pipe) {
    if (pipe >= kPipes) {
        KZ_ISP_LOG_ERR("%s , invalid pipe!\n", __func__);
        return -1;
    }
    if (g_inited[pipe]) {
        g_inited[pipe] = 0;
        --g_initedCount;
    }
    return 0;
}

// Stores the pointer and not the contents. The meshes must stay valid until another pointer
// replaces it or clearStatus removes it.
int32_t KZ_ISP_IQ_SetLscStatus(uint32_t pipe, const uint32_t *mesh) {
    if (!mesh || pipe >= kPipes) {
        KZ_ISP_LOG_ERR("KZ_ISP_IQ_SetLscStatus error\n");
        return -1;
    }
    StatusLock l(pipe);
    g_status[pipe] = mesh;
    return 0;
}

// Copies a whole lsc_gain_tables, so buf must have room for that much. A pipe out of range and a
// missing buffer or mesh give different error values.
uint32_t KZ_ISP_IQ_GetLscStatus(uint32_t pipe, void *buf) {
    if (pipe >= kPipes) {
        KZ_ISP_LOG_ERR("KZ_ISP_IQ_GetLscStatus error\n");
        return ISP_ALG_ERR_RANGE;
    }
    // Taken before g_status is read and held through the copy, so a reader gets neither a
    // half-written set nor a pointer that bilinearDeinit has just withdrawn.
    StatusLock l(pipe);
    if (!buf || !g_status[pipe]) {
        KZ_ISP_LOG_ERR("KZ_ISP_IQ_GetLscStatus error\n");
        return static_cast<uint32_t>(-1);
    }
    memcpy(buf, g_status[pipe], sizeof(lsc_gain_tables));
    return 0;
}

} // extern "C"

// ---- the modules ----------------------------------------------------------

namespace {

// The cast relies on the layout checks at the top. It points into the stored record, so run clears
// the update flag there and not in a copy.
LscStoredEntry *storedOf(uint32_t pipe) {
    LscStoredParam *e = nullptr;
    if (kz_isp_pdb_get_lsc_inner(pipe, &e) != 0 || !e)
        return nullptr;
    return reinterpret_cast<LscStoredEntry *>(e);
}

const isp_pipe_pdb_t *pipeOf(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

// A registered library replaces the built-in algorithm completely. If one of its hooks is null,
// that step is left out and the built-in one does not step in.
const IspAlgLibFuncs *lscLib(const IspFwModCtx *ctx) { return ctx->tLscLib.nRegistered ? &ctx->tLscLib.tFuncs : nullptr; }

// Compares first, so that a mesh published by someone else for the same pipe is not withdrawn.
void clearStatus(uint32_t pipe, const uint32_t *mesh) {
    if (pipe >= kPipes)
        return;
    StatusLock l(pipe);
    if (g_status[pipe] == mesh)
        g_status[pipe] = nullptr;
}

// Guards the state that the bilinear and bicubic modules share in one context. Before bilinearInit
// has made the mutex, or after deinit, it locks nothing.
class Locked {
public:
    explicit Locked(IspLscModCtx &c) : m_(c.bMutexReady ? &c.tMutex : nullptr) {
        if (m_)
            pthread_mutex_lock(m_);
    }
    ~Locked() {
        if (m_)
            pthread_mutex_unlock(m_);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pthread_mutex_t *m_;
};

// Fetches the stored parameters and pipe attributes, starts the hardware block, has the first
// meshes made, and only then programs and publishes them.
int32_t bilinearInit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kBilArg;
    }
    const uint32_t pipe = arg->nPipe;
    IspLscModCtx &c = arg->pModCtx->tLsc;
    LscStoredEntry *st = storedOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const isp_pipe_pdb_t *attr = pipeOf(pipe);
    if (!attr) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    // A second init without a deinit keeps the existing mutex, as initialising it twice is
    // undefined.
    if (!c.bMutexReady) {
        if (pthread_mutex_init(&c.tMutex, nullptr) != 0) {
            KZ_ISP_LOG_ERR("LSC Context Mutex Init Failed!\n");
            return -1;
        }
        c.bMutexReady = 1;
    }
    // The configuration contains a complete mesh set, so it is kept off the stack. The parentheses
    // zero it, and nothrow turns a lack of memory into a null pointer.
    std::unique_ptr<lsc_bilinear_config> cfg(new (std::nothrow) lsc_bilinear_config());
    if (!cfg)
        return kNoMem;
    cfg->width = attr->nWidth;
    cfg->height = attr->nHeight;
    cfg->ctrl = 0;
    cfg->bayer_pattern = attr->eBayerPattern;
    const KZ_ISP_IQ_LSC_PARAM_T &p = st->tParam;
    isp_ife_lsc_bilinear_bypass_set(pipe, p.nLscEn);
    if (isp_lsc_bilinear_init(arg->hDrv, pipe, 0) != 0) {
        KZ_ISP_LOG_ERR("lsc_bilinear init failed\n");
        return kBilInit;
    }
    kz_isp_pdb_get_ife_offset(pipe, &cfg->blc_offset[0], &cfg->blc_offset[1]);
    // The meshes are made in a working set and published under the status
    // lock, so that no call into a library runs under it.
    cfg->mesh = c.tOut;
    // An algorithm that writes nothing leaves the context's previous meshes in cfg->mesh, which
    // was filled with them just above.
    if (const IspAlgLibFuncs *lib = lscLib(arg->pModCtx)) {
        if (lib->pfnAlg_Init)
            entryAs<LscLibInitFn>(lib->pfnAlg_Init)(pipe, &cfg->mesh.gain[0][0][0]);
    } else {
        kz_isp_alg_lsc_init(pipe, &c.tAlg, &p, &cfg->mesh.gain[0][0][0]);
    }
    {
        StatusLock l(pipe);
        c.tOut = cfg->mesh;
    }
    if (isp_lsc_bilinear_setup(arg->hDrv, pipe, 0, cfg.get()) != 0) {
        KZ_ISP_LOG_ERR("lsc_bilinear setup failed\n");
        return kBilSetup;
    }
    // Called after the scope above has released the status lock, because this function takes the
    // same lock. A failed setup returns earlier and publishes nothing.
    KZ_ISP_IQ_SetLscStatus(pipe, &c.tOut.gain[0][0][0]);
    return 0;
}

// Collects the frame's gain, lux and colour temperature, runs the algorithm on a working set and
// sends changed meshes to the hardware. AE and AWB come before this module in kFullOrder, so their
// results can be those of the same traversal.
int32_t bilinearProcess(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kBilArg;
    }
    const uint32_t pipe = arg->nPipe;
    IspLscModCtx &c = arg->pModCtx->tLsc;
    // Held to the end of the function, so the bicubic module cannot see nMeshUpdated set while the
    // meshes are still being replaced.
    Locked lock(c);
    const IspAlgResultArea *res = static_cast<const IspAlgResultArea *>(result);
    if (!res) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in lsc\n");
        return kNoResult;
    }
    if (pipe >= kPipes)
        return kRange;
    LscAlgInput &in = g_input[pipe];
    for (int i = 0; i < 4; ++i)
        in.nTotalGain[i] = res->tAe.nTotalGain[i];
    in.nLux = res->tAe.nLux;
    in.nColorTemp = res->tAwb.nColorTemp;
    LscStoredEntry *st = storedOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const KZ_ISP_IQ_LSC_PARAM_T &p = st->tParam;
    // A skipped frame leaves the meshes, nMeshUpdated and the stored update flag alone; a
    // parameter change waits for the next frame that runs.
    if (isp_alg_frame_skip("bilinear", p.nAlgMode, &c.nBilinearSkip))
        return 0;
    int32_t r = 0;
    // Starts from the current meshes, so storing it back changes nothing when the run did not
    // write.
    lsc_gain_tables work = c.tOut;
    if (const IspAlgLibFuncs *lib = lscLib(arg->pModCtx)) {
        if (lib->pfnAlg_Run)
            r = entryAs<LscLibRunFn>(lib->pfnAlg_Run)(pipe, in, &c.nMeshUpdated, &work.gain[0][0][0]);
    } else {
        r = kz_isp_alg_lsc_run(pipe, &c.tAlg, st, &p, in, &c.nMeshUpdated, &work.gain[0][0][0]);
    }
    {
        StatusLock l(pipe);
        c.tOut = work;
    }
    // The flag is not cleared here: the bicubic module, later in the list, uses it to take over
    // the same meshes.
    if (c.nMeshUpdated == 1) {
        isp_ife_lsc_bilinear_bypass_set(pipe, p.nLscEn);
        if (isp_lsc_bilinear_update(arg->hDrv, pipe, 0, &c.tOut) != 0) {
            KZ_ISP_LOG_ERR("lsc_bilinear update failed\n");
            return kBilSetup;
        }
        KZ_ISP_IQ_SetLscStatus(pipe, &c.tOut.gain[0][0][0]);
        return 0;
    }
    return r;
}

// Undoes the init in an order that matters: the status pointer goes first, so readers stop using
// this context's meshes, then the mutex, the algorithm and the hardware block.
int32_t bilinearDeinit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kBilArg;
    }
    const uint32_t pipe = arg->nPipe;
    IspLscModCtx &c = arg->pModCtx->tLsc;
    // The status goes with the meshes it points at.
    clearStatus(pipe, &c.tOut.gain[0][0][0]);
    if (c.bMutexReady) {
        // Cleared before the destroy, so Locked no longer picks up the mutex, even if destroying
        // it fails.
        c.bMutexReady = 0;
        if (pthread_mutex_destroy(&c.tMutex) != 0) {
            KZ_ISP_LOG_ERR("LSC Context Mutex Destroy Failed!\n");
            return -1;
        }
    }
    if (const IspAlgLibFuncs *lib = lscLib(arg->pModCtx)) {
        if (lib->pfnAlg_Exit)
            entryAs<LscLibExitFn>(lib->pfnAlg_Exit)(pipe, pipe);
    } else {
        kz_isp_alg_lsc_deinit(pipe);
    }
    if (isp_lsc_bilinear_deinit(arg->hDrv, pipe) != 0) {
        KZ_ISP_LOG_ERR("lsc_bilinear deinit failed\n");
        return kBilDeinit;
    }
    return 0;
}

// Makes no meshes of its own. It starts from tOut, which bilinearInit has filled because that
// module comes earlier in kFullOrder.
int32_t bicubicInit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kBicArg;
    }
    const uint32_t pipe = arg->nPipe;
    IspLscModCtx &c = arg->pModCtx->tLsc;
    LscStoredEntry *st = storedOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const isp_pipe_pdb_t *attr = pipeOf(pipe);
    if (!attr) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    std::unique_ptr<lsc_bicubic_config> cfg(new (std::nothrow) lsc_bicubic_config());
    if (!cfg)
        return kNoMem;
    cfg->width = attr->nWidth;
    cfg->height = attr->nHeight;
    cfg->ctrl = 0;
    cfg->bayer_pattern = attr->eBayerPattern;
    kz_isp_pdb_get_ife_offset(pipe, &cfg->blc_offset[0], &cfg->blc_offset[1]);
    isp_itp_lsc_bicubic_bypass_set(pipe, st->tParam.nLscEn);
    if (isp_lsc_bicubic_init(arg->hDrv, pipe) != 0) {
        KZ_ISP_LOG_ERR("lsc_bicubic init failed\n");
        return kBicInit;
    }
    cfg->mesh = c.tOut;
    if (isp_lsc_bicubic_setup(arg->hDrv, pipe, cfg.get()) != 0) {
        KZ_ISP_LOG_ERR("lsc_bicubic setup failed\n");
        return kBicSetup;
    }
    return 0;
}

// The result argument is unused, as the meshes come from the bilinear module through the shared
// context.
int32_t bicubicProcess(IspModArg *arg, void *) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kBicArg;
    }
    const uint32_t pipe = arg->nPipe;
    IspLscModCtx &c = arg->pModCtx->tLsc;
    LscStoredEntry *st = storedOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    // Same rhythm as isp_alg_frame_skip but with a separate counter: mode 2 skips two calls and
    // runs the third. A skipped call leaves nMeshUpdated as it is.
    const uint32_t m = st->tParam.nAlgMode;
    if (m == 1 || m == 2) {
        if (c.nBicubicSkip < m) {
            ++c.nBicubicSkip;
            KZ_ISP_LOG_DBG("bic Skip num %d \n", static_cast<int>(c.nBicubicSkip));
            return 0;
        }
        c.nBicubicSkip = 0;
    } else if (m != 0) {
        KZ_ISP_LOG_ERR("nAlgMode skip num match error \n");
    }
    Locked lock(c);
    if (c.nMeshUpdated == 1) {
        // A snapshot made under the lock; the driver gets this copy rather than the shared set.
        const lsc_gain_tables copy = c.tOut;
        isp_itp_lsc_bicubic_bypass_set(pipe, st->tParam.nLscEn);
        const uint32_t r = isp_lsc_bicubic_update(arg->hDrv, pipe, &copy);
        // Cleared before the result is tested, so a failed update is not repeated until the
        // bilinear module flags new meshes.
        c.nMeshUpdated = 0;
        if (r != 0) {
            KZ_ISP_LOG_ERR("lsc_bicubic update failed\n");
            return kBicSetup;
        }
    }
    return 0;
}

// Stops only the hardware block. The shared meshes, mutex and algorithm state belong to
// bilinearDeinit.
int32_t bicubicDeinit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kBicArg;
    }
    if (isp_lsc_bicubic_deinit(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("lsc_bicubic deinit failed\n");
        return kBicDeinit;
    }
    return 0;
}

} // namespace

extern "C" {

// The final 1 passes the result of the insertion on, so a module that did not get into the list is
// reported to the caller.
int32_t kz_isp_mod_register_lsc_bilinear(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_LSC_BILINEAR, bilinearInit, bilinearDeinit, bilinearProcess,
                               kBilArg, kNoMem, "isp_alg_t malloc failed.", 0, 1);
}

int32_t kz_isp_mod_register_lsc_bicubic(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_LSC_BICUBIC, bicubicInit, bicubicDeinit, bicubicProcess,
                               kBicArg, kNoMem, "malloc failed.", 0, 1);
}

} // extern "C"
