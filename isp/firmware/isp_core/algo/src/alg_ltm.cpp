// The local tone mapping module (id 4) with dehaze: the frame's RLTM tuning
// values (manual, or interpolated over the auto table at the gain or lux
// reference, written back into the stored record), the dehaze strength, the
// window histograms (averaged between pipes 0 and 2 in multi-camera sync
// mode), the vertex curves of the RLTM logic in two alternating DMA curve
// buffers, and the RLTM block programmed through its driver. Three debug
// files under the root steer the temporal smoothing of the curves.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_rltm.h"
#include "kz_isp_pdb.h"
#include "kz_root.h"
#include "kz_sys.h"

namespace {

// One status code per cause: kParam for refused tuning or window sizes, kArg for missing init
// arguments, kNoMem for failed allocations, kPdb for an unusable stored record, kLogic for a curve
// logic that could not be created, kDehaze for an unusable dehaze record.
constexpr int32_t kParam = 0x5001, kArg = 0x5002, kNoMem = 0x5003, kPdb = 0x5004, kLogic = 0x5005,
                  kDehaze = 0x5006;
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
constexpr uint32_t kCurveWordBytes = RLTM_CURVE_POINTS * 4u; // 2052
// The block's curve buffer: slot i at i x 2056 (513 words and 4 bytes not
// written), the closing word after the last slot, 221 slots at most.
static_assert(RLTM_SLOT_BYTES == 2056 && kCurveWordBytes + 4 == RLTM_SLOT_BYTES, "curve slot");
// 221 slots of 2056 bytes take 454376 bytes, and the 4 byte closing word brings the buffer to
// 454380. writeSlots has no bound check of its own and relies on this size.
static_assert(RLTM_CURVE_BUF_BYTES == 221 * 2056 + 4 && RLTM_MAX_VERTICES == 17 * 13, "curve buffer");
static_assert(sizeof(LtmScratch) >= RLTM_MAX_VERTICES * RLTM_CURVE_POINTS * 4, "curve array");

void nullMessage(const char *fn, int line) {
    kz_isp_print(3, "[E][%32s][%4d]: [CHECK_PTR_VALID]:error: pointer is null!\n", fn, line);
}
// A macro, so that __func__ and __LINE__ name the place of the check and not nullMessage itself.
#define NULL_MSG() nullMessage(__func__, __LINE__)

// The one histogram store shared by the pipes. The lambda runs once, on the first call, so the
// mutexes are ready before a caller can see the store. Static storage starts zeroed, so no pipe
// counts as active before its init.
RltmHistStore *store() {
    static RltmHistStore *s = [] {
        static RltmHistStore st;
        for (pthread_mutex_t &m : st.lock)
            pthread_mutex_init(&m, nullptr);
        return &st;
    }();
    return s;
}

// Gives a pointer to the pipe's attribute record, or null when the lookup fails; callers test it
// before reading the frame size.
isp_pipe_pdb_t *attrs(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

// The manual block of a stored record as working values, and back.
void workFromManual(const RltmStoredParam *r, RltmWorkParam *w) {
    w->nLocalFactor = r->nLocalFactor;
    w->nHighlightSup = r->nHighlightSup;
    w->nKMax = r->nKMax;
    w->nPreGamma = r->nPreGamma;
    w->nPostGamma = r->nPostGamma;
    w->nDynamicRangeUpper = r->nDynamicRangeUpper;
    w->nDynamicRangeLower = r->nDynamicRangeLower;
    w->nExtraDgain = r->nExtraDgain;
    w->nWinSize = r->nWinSize;
    w->nRltmStrength = r->nRltmStrength;
    w->nLog10Offset = r->nLog10Offset;
    w->nContrastStrength = r->nContrastStrength;
    w->nBaseGain = r->nBaseGain;
    w->nDitherMode = r->nDitherMode;
    w->nDitherScaler = r->nDitherScaler;
    w->nGtmSwEn = r->nGtmSwEn;
    w->nGtmSwDgain = r->nGtmSwDgain;
    memcpy(w->nSCurveList, r->nSCurveList, sizeof w->nSCurveList);
    memcpy(w->tHWeight, r->tHWeight, sizeof w->tHWeight);
}

// The field of a group interpolated at t: integer part of the single
// precision value, + 0.5 in double precision.
template <typename T> T lerp(T a, T b, float t) {
    // Both ends become float before the subtraction, so a falling pair of unsigned fields does not
    // wrap: 20 and 10 at t = 0.25 give 17.5, then 18 after rounding.
    const float v = static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t;
    const double d = static_cast<double>(v) + 0.5;
    // The guard keeps a negative value away from the unsigned cast, where the result would be
    // undefined. With t between 0 and 1 the result stays between a and b and so fits T.
    return d <= 0.0 ? T(0) : static_cast<T>(static_cast<uint32_t>(d));
}

// Needs nRefVal[a] < x < nRefVal[b], which keeps the unsigned differences from wrapping and the
// divisor above zero. References 1024 and 2048 with x = 1536 give f = 0.5.
void interpolateGroups(const RltmAutoStored *t, uint32_t a, uint32_t b, uint32_t x, RltmWorkParam *w) {
    const float f = static_cast<float>(x - t->nRefVal[a]) / static_cast<float>(t->nRefVal[b] - t->nRefVal[a]);
#define RLTM_LERP(field) w->field = lerp(t->field[a], t->field[b], f)
    RLTM_LERP(nLocalFactor);
    RLTM_LERP(nHighlightSup);
    RLTM_LERP(nKMax);
    RLTM_LERP(nPreGamma);
    RLTM_LERP(nPostGamma);
    RLTM_LERP(nDynamicRangeUpper);
    RLTM_LERP(nDynamicRangeLower);
    RLTM_LERP(nExtraDgain);
    RLTM_LERP(nRltmStrength);
    RLTM_LERP(nLog10Offset);
    RLTM_LERP(nContrastStrength);
    RLTM_LERP(nBaseGain);
    RLTM_LERP(nDitherScaler);
    RLTM_LERP(nGtmSwDgain);
#undef RLTM_LERP
    // Sizes, modes and switches cannot be blended, so they are taken whole from the nearer group;
    // at exactly f = 0.5 that is group b.
    const uint32_t half = f >= 0.5f ? b : a;
    w->nWinSize = t->nWinSize[half];
    w->nDitherMode = t->nDitherMode[half];
    w->nGtmSwEn = t->nGtmSwEn[half];
    // The tables are also taken whole, but the comparison is strict: at exactly f = 0.5 they come
    // from group a while the window size comes from group b.
    const uint32_t tables = f > 0.5f ? b : a;
    memcpy(w->nSCurveList, t->nSCurveList[tables], sizeof w->nSCurveList);
    memcpy(w->tHWeight, t->tHWeight[tables], sizeof w->tHWeight);
}

// The bound search: 0 with the usable entries, or 0x5001 when the first is
// negative.
int32_t __find_auto_table_bound_by_ref(const RltmAutoStored *t, uint32_t *usable) {
    // Counts the leading references whose top bit is clear, that is, those not negative when read
    // as signed. The count stops at the first negative one, even if later entries are positive
    // again. An empty table passes with 0 usable entries.
    const uint32_t n = t->nParamGrpNum;
    uint32_t u = 0;
    while (u < n && !(t->nRefVal[u] & 0x80000000u))
        ++u;
    if (n > 0 && u == 0) {
        KZ_ISP_LOG_ERR("rltm alg auto table exist positive and negative cross!\n");
        return kParam;
    }
    *usable = u;
    return 0;
}

// Histogram windows of the pipe at window size `win`: false (with the line)
// for 0 or more than the curve slots and the histogram store take.
bool windowFits(uint32_t pipe, const isp_pipe_pdb_t *a, uint32_t win) {
    // The test for 0 comes first because the divisions after it need a non-zero window. (size - 1)
    // / win + 1 rounds up: a width of 1920 with windows of 120 gives 1919 / 120 + 1 = 16 columns.
    if (win == 0 || (a->nWidth - 1) / win + 1 > RLTM_MAX_WIN_COLS || (a->nHeight - 1) / win + 1 > RLTM_MAX_WIN_ROWS) {
        KZ_ISP_LOG_ERR("pipe[%d] WinSize param illegal\n", static_cast<int>(pipe));
        return false;
    }
    return true;
}

// Curves sit on window corners, so each direction has one more vertex than it has windows. A 1920
// x 1080 frame with windows of 120 has 16 x 9 windows, hc = 17, vc = 10 and 170 vertices.
uint32_t vertexCount(const isp_pipe_pdb_t *a, uint32_t win, uint32_t *hc, uint32_t *vc) {
    *hc = (a->nWidth - 1) / win + 2;
    *vc = (a->nHeight - 1) / win + 2;
    return static_cast<uint16_t>(*hc * *vc);
}

// Curves are packed at 513 words in the source but spaced at 2056 bytes in the buffer, so the
// slots are copied one by one. The count must not exceed 221. With 170 curves the closing word
// lands at byte 349520.
void writeSlots(const RltmCurveBuf &b, const uint32_t *curves, uint32_t count) {
    uint8_t *base = static_cast<uint8_t *>(b.viraddr);
    for (uint32_t i = 0; i < count; ++i)
        memcpy(base + i * RLTM_SLOT_BYTES, curves + i * RLTM_CURVE_POINTS, kCurveWordBytes);
    const uint32_t zero = 0;
    memcpy(base + count * RLTM_SLOT_BYTES, &zero, 4);
    // The buffer is mapped cached, so the new curves must be flushed to memory before the block
    // reads them by physical address.
    KZ_SYS_MemFlushCache(b.phyaddr, b.viraddr, b.size);
}

// Releases whatever part of the context exists and clears each field after it, so it serves
// half-finished inits and can be repeated. The fields must be zero or hold live resources on
// entry.
void freeAll(LtmModCtx *c) {
    for (RltmCurveBuf &b : c->buf) {
        if (b.valid && b.phyaddr)
            KZ_SYS_MemFree(b.phyaddr, b.viraddr);
        b = RltmCurveBuf{};
    }
    if (c->handle)
        rltm_logic_destroy(c->handle);
    c->handle = nullptr;
    free(c->scratch);
    c->scratch = nullptr;
}

// A debug file's first line as a number: false when missing, unreadable or
// empty.
bool readDebugFile(const char *fmt, uint32_t pipe, double *out) {
    // On a false return *out is left untouched. A first line that does not start with a number
    // still returns true, with the value 0, because strtod gives 0 for it.
    char abs[64], path[512];
    snprintf(abs, sizeof abs, fmt, pipe);
    if (!kz_path(abs, path, sizeof path))
        return false;
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char line[32];
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got)
        return false;
    *out = strtod(line, nullptr);
    return true;
}

// Overrides the smoothing values in fp, which must already hold the state read by readSmooth.
// Process passes the result to the logic afterwards. A missing file leaves its value as it was.
void debugFiles(uint32_t pipe, RltmFloatParam *fp) {
    double v;
    // The comparison is made in float because the stored value is a float: 0.1 read as a double
    // never equals 0.1f and would count as a change each time.
    if (readDebugFile("/tmp/rltm_curve_alpha_%u", pipe, &v) && static_cast<float>(v) != fp->fSmooth[0]) {
        KZ_ISP_LOG_WARN("[%u]: smooth alpha blending changed:[%f] --> [%f]\n", pipe, fp->fSmooth[0], v);
        fp->fSmooth[0] = static_cast<float>(v);
    }
    // Any non-zero number counts as 1. Process raises the reset for new tuning before this call,
    // so a file holding 0 takes that reset back.
    if (readDebugFile("/tmp/rltm_reset_flag_%u", pipe, &v)) {
        const int now = fp->fSmooth[1] != 0.0f, want = v != 0.0;
        if (now != want) {
            KZ_ISP_LOG_WARN("[%u]: smooth reset flag changed:[%d] --> [%d]\n", pipe, now, want);
            fp->fSmooth[1] = static_cast<float>(want);
        }
    }
    if (readDebugFile("/tmp/rltm_stop_updating_flag_%u", pipe, &v)) {
        const int now = fp->fSmooth[2] != 0.0f, want = v != 0.0;
        if (now != want) {
            KZ_ISP_LOG_WARN("[%u]: smooth stop update flag changed:[%d] --> [%d]\n", pipe, now, want);
            fp->fSmooth[2] = static_cast<float>(want);
        }
    }
}

// Fetches the smoothing state from the logic, since the tuning conversion does not supply it.
// Without this step process would hand old values back through rltm_logic_set_smooth.
void readSmooth(void *h, RltmFloatParam *fp) {
    float w = 0.0f;
    uint8_t reset = 0, stop = 0;
    rltm_logic_get_smooth(h, &w, &reset, &stop);
    fp->fSmooth[0] = w;
    fp->fSmooth[1] = reset;
    fp->fSmooth[2] = stop;
}

// The hardware set-up at init: buffer at the current index as read base,
// which then steps.
void rltm_param_setup(uint32_t pipe, LtmModCtx *c, const RltmFloatParam *fp, uint32_t win) {
    // Needs the logic handle, its fixed parameters and the filled curve buffers, so init calls it
    // after all of these are in place.
    const isp_pipe_pdb_t *a = attrs(pipe);
    if (!a) {
        NULL_MSG();
        return;
    }
    uint16_t in = 0, out = 0;
    kz_isp_pdb_get_offset(pipe, &in, &out);
    // Zeroed memory, so the fields not assigned below reach the driver as 0.
    RltmSetupParam *s = static_cast<RltmSetupParam *>(calloc(1, sizeof(RltmSetupParam)));
    if (!s)
        return;
    s->common.dgain[0] = static_cast<uint16_t>(c->fix.dgain[0]);
    s->common.dgain[1] = static_cast<uint16_t>(c->fix.dgain[1]);
    s->common.max_gain = 0x3FFFFFFFu;
    s->common.offset_in = in;
    s->common.offset_out = out;
    s->common.width = a->nWidth;
    s->common.height = a->nHeight;
    s->common.bayer_pattern = a->eBayerPattern;
    s->common.window_size = win;
    s->common.hist_inv_delta = static_cast<uint8_t>(c->fix.inv_delta);
    s->common.sram_more = 1;
    s->common.hist_write_ctrl = 1;
    s->common.hist_sram_init = 1;
    // One call both hands the scale to the logic and returns the value that goes to the block.
    s->dither.param = static_cast<uint16_t>(rltm_logic_set_dither_scale(c->handle, fp->fDitherScaler));
    s->dither.flag = 1;
    s->dither.mode = fp->u8DitherMode;
    int32_t seed[2] = {};
    rltm_logic_get_dither_seed(c->handle, seed);
    s->dither.seed[0] = static_cast<uint16_t>(seed[0]);
    s->dither.seed[1] = static_cast<uint16_t>(seed[1]);
    s->dither.mask16 = static_cast<uint16_t>(c->fix.pmask_16bit);
    s->dither.mask15 = static_cast<uint16_t>(c->fix.pmask_15bit);
    // The first four weights are stored in reverse order in the fixed parameters; entry 4 is the
    // maximum and keeps its own place.
    s->luma.weight[0] = static_cast<uint8_t>(c->fix.luma_weight[3]);
    s->luma.weight[1] = static_cast<uint8_t>(c->fix.luma_weight[2]);
    s->luma.weight[2] = static_cast<uint8_t>(c->fix.luma_weight[1]);
    s->luma.weight[3] = static_cast<uint8_t>(c->fix.luma_weight[0]);
    s->luma.weight_max = static_cast<uint8_t>(c->fix.luma_weight[4]);
    // After init the index is 0, so the block starts on buffer 0 and the index moves to 1. The
    // first processed frame then writes buffer 1 while the block still has buffer 0.
    s->lut.read_base = c->buf[c->buf_index & 1].phyaddr;
    c->buf_index = static_cast<uint8_t>(c->buf_index + 1);
    s->lut.log10_select = 1;
    memcpy(s->lut.log10_lut, c->fix.log10_lut, sizeof s->lut.log10_lut);
    s->lut.pregamma_select = 1;
    rltm_logic_get_pre_gamma_lut(c->handle, s->lut.pregamma_lut, fp->fPreGamma);
    kz_isp_itp_rltm_setup_params(pipe, 0, s);
    free(s);
}

} // namespace

extern "C" {

RltmHistStore *rltm_hist_store(void) { return store(); }

void rltm_auto_group_copy(const RltmAutoStored *t, uint32_t g, RltmWorkParam *w) {
    // The tables hold 16 groups, so a larger index is held at the last one.
    g = std::min<uint32_t>(g, 15);
#define RLTM_COPY(field) w->field = t->field[g]
    RLTM_COPY(nLocalFactor);
    RLTM_COPY(nHighlightSup);
    RLTM_COPY(nKMax);
    RLTM_COPY(nPreGamma);
    RLTM_COPY(nPostGamma);
    RLTM_COPY(nDynamicRangeUpper);
    RLTM_COPY(nDynamicRangeLower);
    RLTM_COPY(nExtraDgain);
    RLTM_COPY(nWinSize);
    RLTM_COPY(nRltmStrength);
    RLTM_COPY(nLog10Offset);
    RLTM_COPY(nContrastStrength);
    RLTM_COPY(nBaseGain);
    RLTM_COPY(nDitherMode);
    RLTM_COPY(nDitherScaler);
    RLTM_COPY(nGtmSwEn);
    RLTM_COPY(nGtmSwDgain);
#undef RLTM_COPY
    memcpy(w->nSCurveList, t->nSCurveList[g], sizeof w->nSCurveList);
    memcpy(w->tHWeight, t->tHWeight[g], sizeof w->tHWeight);
}

// Scans for the first usable reference not below x, then copies or blends. With references 1024,
// 2048 and 4096, x = 500 copies group 0, x = 2048 copies group 1, x = 3072 blends groups 1 and 2
// at 0.5, and x = 8000 copies group 2. On an error *w is left unchanged.
int32_t rltm_interpolation_by_auto_table(uint32_t x, const RltmAutoStored *t, RltmWorkParam *w) {
    if (!t || !w) {
        NULL_MSG();
        return kNull;
    }
    const uint32_t n = t->nParamGrpNum;
    // The count comes from the stored record and bounds the reads of 16-entry arrays, so it is
    // checked before the bound search uses it.
    if (n > 16) {
        KZ_ISP_LOG_ERR("nParamGrpNum access valid range\n");
        return kParam;
    }
    uint32_t u = 0;
    if (__find_auto_table_bound_by_ref(t, &u) != 0) {
        KZ_ISP_LOG_ERR("__find_auto_table_bound_by_ref failed\n");
        return kParam;
    }
    // Must come before the scan: with no entries u is 0, and u - 1 at the end would wrap. Past
    // this point u is at least 1.
    if (n == 0) {
        rltm_auto_group_copy(t, 0, w);
        return 0;
    }
    for (uint32_t i = 0; i < u; ++i) {
        if (t->nRefVal[i] < x)
            continue;
        const uint32_t lo = i > 0 ? i - 1 : 0;
        KZ_ISP_LOG_DBG("Get Ref Value:down_ref[%d]:%d, up_ref[%d]:%d\n", static_cast<int>(lo),
                       static_cast<int>(t->nRefVal[lo]), static_cast<int>(i), static_cast<int>(t->nRefVal[i]));
        // An exact match needs no blending, and at i = 0 there is no lower neighbour. In the
        // remaining case entry i - 1 is below x and entry i above it, as interpolateGroups
        // requires.
        if (t->nRefVal[i] == x || i == 0)
            rltm_auto_group_copy(t, i, w);
        else
            interpolateGroups(t, i - 1, i, x, w);
        return 0;
    }
    // A single usable entry followed by a negative one serves only an x up to that entry; a larger
    // x is refused. With two or more usable entries, a larger x takes the last usable group
    // instead.
    if (u == 1 && u < n) {
        KZ_ISP_LOG_ERR("rltm alg auto table exist positive and negative cross!\n");
        KZ_ISP_LOG_ERR("__find_auto_table_bound_by_ref failed\n");
        return kParam;
    }
    KZ_ISP_LOG_DBG("Get Ref Value:down_ref[%d]:%d, up_ref[%d]:%d\n", static_cast<int>(u - 1),
                   static_cast<int>(t->nRefVal[u - 1]), static_cast<int>(u - 1), static_cast<int>(t->nRefVal[u - 1]));
    rltm_auto_group_copy(t, u - 1, w);
    return 0;
}

// The dehaze counterpart of the RLTM table lookup, for a single value. It differs in two ways: a
// count above 16 is cut to 16 and not refused, and the references are not searched for negative
// entries.
int32_t dehaze_interpolation_by_auto_table(uint32_t x, const DehazeAutoStored *t, uint8_t *strength) {
    if (!t || !strength) {
        NULL_MSG();
        return kNull;
    }
    const uint32_t n = std::min<uint32_t>(t->nParamGrpNum, 16);
    KZ_ISP_LOG_DBG("dehaze x:%d\n", static_cast<int>(x));
    KZ_ISP_LOG_DBG("dehaze x_len:%d\n", static_cast<int>(n));
    // An empty table gives strength 0; leaving here also keeps r[n - 1] below from indexing in
    // front of the array.
    if (n == 0) {
        *strength = 0;
        return 0;
    }
    const uint32_t *r = t->nRefVal;
    const uint8_t *s = t->nEffectStrength;
    KZ_ISP_LOG_DBG("dehaze tAutoParam.nRefVal[0]:%d\n", static_cast<int>(r[0]));
    KZ_ISP_LOG_DBG("dehaze tAutoParam.nRefVal[x_len - 1]:%d\n", static_cast<int>(r[n - 1]));
    uint8_t out = 0;
    if (x < r[0]) {
        out = s[0];
    } else if (x >= r[n - 1]) {
        out = s[n - 1];
    } else {
        // In this branch x is below the last reference, so the scan stops at that entry at the
        // latest. The entry before the stop is not above x, which makes d greater than zero.
        uint32_t i = 1;
        while (i < n && !(x < r[i]))
            ++i;
        if (i < n && r[i - 1] <= x) {
            const float d = static_cast<float>(r[i] - r[i - 1]);
            // Each weight is the distance to the opposite reference. References 1000 and 3000 with
            // strengths 20 and 60 at x = 1500 give wa = 0.75, wb = 0.25 and 15 + 15 = 30.
            const float wa = static_cast<float>(r[i] - x) / d, wb = static_cast<float>(x - r[i - 1]) / d;
            const float v = wa * static_cast<float>(s[i - 1]) + wb * static_cast<float>(s[i]);
            const double dv = static_cast<double>(v) + 0.5;
            out = dv <= 0.0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(static_cast<uint32_t>(dv), 255));
        }
    }
    KZ_ISP_LOG_DBG("output_para->nEffectStrength:%d\n", out);
    *strength = out;
    return 0;
}

// Sets st->fDehazeStrength for the frame. In auto mode the table is evaluated again only when the
// record was updated or the reference moved; otherwise the strength from the earlier frame stays
// in st.
int32_t isp_alg_dehaze_process(uint32_t pipe, const AeAlgResult *ae, DehazeState *st) {
    DehazeStoredParam *d = nullptr;
    if (!ae || !st) {
        NULL_MSG();
        return kNull;
    }
    if (kz_isp_pdb_get_dehaze_inner(pipe, &d) != 0 || !d)
        return kDehaze;
    const uint32_t x = d->nRefMode == 1 ? ae->nTotalGain[0] : ae->nLux;
    KZ_ISP_LOG_DBG("cur_refvalue:%d\n", static_cast<int>(x));
    // Switched off means strength 0. The updated flag is not cleared on this way out, so a pending
    // change is still picked up once dehaze is enabled.
    if (d->nDehazeEn != 1) {
        st->fDehazeStrength = 0.0f;
        return 0;
    }
    // An auto table without groups keeps the manual strength.
    const bool autoMode = d->nAutoMode == 1 && d->tAutoParam.nParamGrpNum > 0;
    auto interpolate = [&] {
        uint8_t s = 0;
        dehaze_interpolation_by_auto_table(x, &d->tAutoParam, &s);
        // The interpolated value replaces the manual strength in the stored record, so the record
        // shows the value in force. The working strength is that value over 1024: 128 becomes
        // 0.125.
        d->tManualParam.nEffectStrength = s;
        st->fDehazeStrength = static_cast<float>(s) / 1024.0f;
    };
    // An update is evaluated even when the reference has not moved, because the table itself may
    // have changed. Both references are remembered, whichever one is in use.
    if (d->updated == 1) {
        if (autoMode) {
            interpolate();
            st->last_gain_ref = ae->nTotalGain[0];
            st->last_lux_ref = ae->nLux;
        } else {
            st->fDehazeStrength = static_cast<float>(d->tManualParam.nEffectStrength) / 1024.0f;
        }
        d->updated = 0;
        return 0;
    }
    if (!autoMode) {
        st->fDehazeStrength = static_cast<float>(d->tManualParam.nEffectStrength) / 1024.0f;
        return 0;
    }
    // A reference to the remembered value of the mode in use, so the assignment below updates the
    // right field of the state.
    uint32_t &last = d->nRefMode == 1 ? st->last_gain_ref : st->last_lux_ref;
    if (x != last) {
        interpolate();
        last = x;
    }
    return 0;
}

// Copies the working values over the record's manual block. Since process starts from that block,
// a later change to manual mode without new values goes on from the last interpolated ones.
void rltm_param_write_back(RltmStoredParam *r, const RltmWorkParam *w) {
    if (!r || !w)
        return;
    r->nLocalFactor = w->nLocalFactor;
    r->nHighlightSup = w->nHighlightSup;
    r->nKMax = w->nKMax;
    r->nPreGamma = w->nPreGamma;
    r->nPostGamma = w->nPostGamma;
    r->nDynamicRangeUpper = w->nDynamicRangeUpper;
    r->nDynamicRangeLower = w->nDynamicRangeLower;
    r->nExtraDgain = w->nExtraDgain;
    r->nWinSize = w->nWinSize;
    r->nRltmStrength = w->nRltmStrength;
    r->nLog10Offset = w->nLog10Offset;
    r->nContrastStrength = w->nContrastStrength;
    r->nBaseGain = w->nBaseGain;
    r->nDitherMode = w->nDitherMode;
    r->nDitherScaler = w->nDitherScaler;
    r->nGtmSwEn = w->nGtmSwEn;
    r->nGtmSwDgain = w->nGtmSwDgain;
    memcpy(r->nSCurveList, w->nSCurveList, sizeof r->nSCurveList);
    memcpy(r->tHWeight, w->tHWeight, sizeof r->tHWeight);
}

// Gathers the integer tuning into the register layout and lets the shared converter produce the
// float form. If the temporary block cannot be allocated, out keeps its earlier contents.
void rltm_param_to_float(const RltmWorkParam *w, RltmFloatParam *out) {
    if (!w || !out)
        return;
    RltmRegParam *g = static_cast<RltmRegParam *>(calloc(1, sizeof(RltmRegParam)));
    if (!g)
        return;
    g->u8HlSuppress = w->nHighlightSup;
    g->u16DitherScaler = w->nDitherScaler;
    g->u8PreGamma = w->nPreGamma;
    g->u8PostGamma = w->nPostGamma;
    g->u8LocalFactor = w->nLocalFactor;
    g->u16KMax = w->nKMax;
    g->u8SwTmEnable = w->nGtmSwEn;
    g->u16SwTmGain = w->nGtmSwDgain;
    g->u16ExtraGain = w->nExtraDgain;
    g->u8Strength = w->nRltmStrength;
    g->u8DrUpper = w->nDynamicRangeUpper;
    g->u8DrLower = w->nDynamicRangeLower;
    g->u16WinSize = w->nWinSize;
    g->u8DitherMode = w->nDitherMode;
    memcpy(g->u16Curve, w->nSCurveList, sizeof g->u16Curve);
    g->u8Log10Offset = w->nLog10Offset;
    g->u8ContrastStrength = w->nContrastStrength;
    g->u16BaseGain = w->nBaseGain;
    for (uint32_t i = 0; i < KZ_RLTM_WEIGHT_ROWS; ++i)
        memcpy(g->u16Weight[i], w->tHWeight[i].nHistogramWeight, sizeof g->u16Weight[i]);
    // The smoothing values are run-time state and not tuning, so they are carried across the
    // conversion.
    const float smooth[3] = {out->fSmooth[0], out->fSmooth[1], out->fSmooth[2]};
    kz_rltm_param_convert_to_float(g, out);
    memcpy(out->fSmooth, smooth, sizeof smooth);
    free(g);
}

// Stores this frame's window histograms and prepares the table that rltm_calc_curve reads, so it
// must run first for each frame.
int32_t rltm_calc_glb_hist_sync(uint32_t pipe, IspFwStatCtx *stat, RltmFloatParam *fp) {
    const isp_pipe_pdb_t *a = attrs(pipe);
    RltmStoredParam *rec = nullptr;
    if (!stat || !fp || !a || pipe > 7) {
        NULL_MSG();
        return kNull;
    }
    if (kz_isp_pdb_get_rltm_inner(pipe, &rec) != 0 || !rec)
        return kPdb;
    const uint32_t win = fp->u16WinSize;
    if (win == 0)
        return kParam;
    // The window count is capped at what the store holds per pipe before it is turned into a
    // number of words, which bounds the copies below.
    const uint32_t n = std::min<uint32_t>(((a->nWidth - 1) / win + 1) * ((a->nHeight - 1) / win + 1),
                                          RLTM_STORE_WINDOWS) * RLTM_HIST_BINS;
    RltmHistStore *s = store();
    // Held for the whole copy, so a pipe averaging with this table waits for a complete frame. It
    // is released before the other pipe's lock is taken; two pipes working at once therefore
    // cannot block each other.
    pthread_mutex_lock(&s->lock[pipe]);
    // The copy starts at element 1 of the statistics array; element 0 is not part of the stored
    // table.
    memcpy(s->raw[pipe], &stat->nRltmHist[1], n * 4u);
    pthread_mutex_unlock(&s->lock[pipe]);
    // Pipes 0 and 2 are each other's partner. Averaging needs both of them active and the sync
    // mode set in this pipe's own record.
    const uint32_t other = pipe == 0 ? 2 : 0;
    if (s->active[0] && s->active[2] && rec->nMultiCamSyncMode != 0) {
        // The other pipe's table under its lock: never half of one frame.
        pthread_mutex_lock(&s->lock[other]);
        // Each side is halved in double precision, so two large 32-bit counts cannot overflow. The
        // fraction is dropped: 5 and 8 give 6.5, stored as 6.
        for (uint32_t i = 0; i < n; ++i)
            s->sync[pipe][i] = static_cast<uint32_t>(static_cast<double>(s->raw[pipe][i]) * 0.5 +
                                                     static_cast<double>(s->raw[other][i]) * 0.5);
        pthread_mutex_unlock(&s->lock[other]);
    } else {
        memcpy(s->sync[pipe], s->raw[pipe], n * 4u);
    }
    return 0;
}

// Turns the synced histograms into vertex curves and writes them to the curve buffer at the
// current index. It does not step the index; process does that once the block has been given the
// buffer.
int32_t rltm_calc_curve(uint32_t pipe, LtmModCtx *c, IspFwStatCtx *stat, RltmFloatParam *fp) {
    const isp_pipe_pdb_t *a = attrs(pipe);
    RltmStoredParam *rec = nullptr;
    if (!c || !stat || !fp || !a || pipe > 7 || !c->scratch) {
        NULL_MSG();
        return kNull;
    }
    if (kz_isp_pdb_get_rltm_inner(pipe, &rec) != 0 || !rec)
        return kPdb;
    const uint32_t win = fp->u16WinSize;
    if (win == 0)
        return kParam;
    const uint32_t h = (a->nWidth - 1) / win + 1, v = (a->nHeight - 1) / win + 1;
    // Checked before the scratch arrays are filled, since the window and vertex counts below set
    // how far those writes run.
    if (h > RLTM_MAX_WIN_COLS || v > RLTM_MAX_WIN_ROWS)
        return kParam;
    const uint32_t windows = h * v, vertices = (h + 1) * (v + 1);
    const uint32_t *sync = store()->sync[pipe];
    float *hist = c->scratch->fHist;
    for (uint32_t i = 0; i < windows * RLTM_HIST_BINS; ++i)
        hist[i] = static_cast<float>(sync[i]);
    float low[4], high[4], th[4];
    for (uint32_t i = 0; i < 4; ++i) {
        low[i] = static_cast<float>(rec->nLow[i]);
        high[i] = static_cast<float>(rec->nHigh[i]);
        th[i] = int_convert_to_float(rec->nThreshold[i], 1, 7, 0);
    }
    uint32_t *curves = c->scratch->nCurves;
    rltm_logic_calc_curves(c->handle, hist, static_cast<int32_t>(windows), fp->u8SwTmEnable, curves, low, high, th,
                           fp->fPreGamma, fp->fPostGamma, fp->fLocalFactor, fp->fKMax, c->out_offset, fp->fSwTmGain,
                           fp->fExtraGain, fp->fStrength, fp->fDrUpper, fp->fDrLower, fp->fContrastStrength);
    // This is the buffer the block was not last pointed at, so the curves in use are not
    // overwritten while they are read.
    writeSlots(c->buf[c->buf_index & 1], curves, vertices);
    c->vertices = vertices;
    return 0;
}

int32_t kz_isp_mod_register_ltm(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_LTM, isp_alg_ltm_init, isp_alg_ltm_deinit, isp_alg_ltm_process,
                               kParam, kNoMem, "malloc failed.", 0, 0);
}

// Builds the context in dependency order: logic handle, scratch memory, curve buffers, working
// values, starting curves, then the hardware set-up that points at them. Window sizes are checked
// before the stored tuning is changed.
int32_t isp_alg_ltm_init(IspModArg *arg) {
    if (!arg || !arg->pModCtx)
        return kArg;
    const uint32_t pipe = arg->nPipe;
    if (pipe > 7) {
        NULL_MSG();
        return kNull;
    }
    // From here on, the partner pipe may average with this pipe's histogram table; deinit clears
    // the mark.
    store()->active[pipe] = 1;
    const isp_pipe_pdb_t *a = attrs(pipe);
    RltmStoredParam *rec = nullptr;
    DehazeStoredParam *dh = nullptr;
    if (!a || kz_isp_pdb_get_rltm_inner(pipe, &rec) != 0 || !rec || kz_isp_pdb_get_dehaze_inner(pipe, &dh) != 0 ||
        !dh) {
        NULL_MSG();
        return kNull;
    }
    if (rec->valid == 0) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", static_cast<int>(pipe));
        return kParam;
    }
    LtmModCtx *c = &arg->pModCtx->tLtm;
    freeAll(c); // an init after a failed one starts afresh
    uint16_t first = 0, second = 0;
    kz_isp_pdb_get_offset(pipe, &first, &second);
    // The stored offsets count in steps of 1/64, so 1024 becomes 16.0.
    c->in_offset = static_cast<float>(first) / 64.0f;
    c->out_offset = static_cast<float>(second) / 64.0f;
    // One step of 1/64 below 65536, in the same scale as the offsets.
    c->in_max = 65535.984375f;
    // The same references at which init evaluates the auto table further down. A first frame that
    // arrives with one of them unchanged can therefore use the cached values.
    c->last_gain_ref = 1024;
    c->last_lux_ref = 51200;
    c->buf_index = 0;
    c->skip = 0;
    c->vertices = 0;
    // The height goes before the width in this call.
    c->handle = rltm_logic_create(static_cast<int32_t>(a->nHeight), static_cast<int32_t>(a->nWidth), c->in_offset,
                                  c->out_offset, c->in_max);
    if (!c->handle) {
        KZ_ISP_LOG_ERR("create rltm alg handle failed\n");
        return kLogic;
    }
    rltm_logic_get_fix_param(c->handle, &c->fix);
    c->scratch = static_cast<LtmScratch *>(calloc(1, sizeof(LtmScratch)));
    if (!c->scratch) {
        KZ_ISP_LOG_ERR("malloc failed.\n");
        freeAll(c);
        return kNoMem;
    }
    for (RltmCurveBuf &b : c->buf) {
        b.size = RLTM_CURVE_BUF_BYTES;
        const int32_t e = KZ_SYS_MemAllocCached(&b.phyaddr, &b.viraddr, b.size, 128, "rltm-curve");
        if (e != 0) {
            KZ_ISP_LOG_ERR("KZ_SYS_MemAllocCached(%d) fail, retval=0x%x\n", static_cast<int>(b.size), e);
            // The failed entry is cleared so that freeAll releases only the buffers that were
            // really allocated.
            b = RltmCurveBuf{};
            freeAll(c);
            return kNoMem;
        }
        b.valid = 1;
    }
    rltm_write_base_addr_set(pipe, 0);
    if (rec->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", static_cast<int>(pipe));
        freeAll(c);
        return kPdb;
    }
    // Working values; an auto table failing the bound search leaves the
    // manual block in force and writes nothing back.
    RltmWorkParam w;
    RltmFloatParam *fp = &c->scratch->tFloat;
    // The window size behind the starting curve grid. With an auto table it comes from group 0,
    // while the block itself is set up with w.nWinSize, so both sizes are checked below.
    uint32_t gridWin = rec->nWinSize;
    workFromManual(rec, &w);
    bool interpolated = false;
    if (rec->nAutoMode == 1) {
        // A separate copy, so that a refused table leaves the manual values in w.
        RltmWorkParam iw;
        workFromManual(rec, &iw);
        if (rltm_interpolation_by_auto_table(rec->nRefMode == 1 ? 1024u : 51200u, &rec->tAutoParam, &iw) == 0) {
            w = iw;
            gridWin = rec->tAutoParam.nWinSize[0];
            interpolated = true;
        } else {
            KZ_ISP_LOG_ERR("pipe[%d] rltm auto table refused, the manual values are used\n", static_cast<int>(pipe));
        }
    }
    if (!windowFits(pipe, a, gridWin) || !windowFits(pipe, a, w.nWinSize)) {
        freeAll(c);
        return kParam;
    }
    if (interpolated) {
        // Process reuses these values for as long as the reference stays the same.
        c->cached = w;
        rltm_param_write_back(rec, &w);
    }
    rltm_param_to_float(&w, fp);
    uint32_t hc, vc;
    const uint32_t count = vertexCount(a, gridWin, &hc, &vc);
    rltm_logic_reset_curves(c->handle, static_cast<int32_t>(count), static_cast<int32_t>(c->out_offset));
    rltm_logic_get_curves(c->handle, c->scratch->nCurves);
    // Both buffers get the starting curves, so the block finds complete curves in either one
    // before process has written any.
    for (const RltmCurveBuf &b : c->buf)
        writeSlots(b, c->scratch->nCurves, count);
    rltm_param_setup(pipe, c, fp, w.nWinSize);
    if (dh->valid != 1) {
        KZ_ISP_LOG_ERR("%s, dehaze default param was not set when init\n", "isp_alg_ltm_init");
        return kDehaze;
    }
    // No exposure result exists yet, so the dehaze table is read at the same starting references
    // as the RLTM table.
    if (dh->nAutoMode == 1 && dh->tAutoParam.nParamGrpNum > 0) {
        uint8_t s = 0;
        dehaze_interpolation_by_auto_table(dh->nRefMode == 1 ? 1024u : 51200u, &dh->tAutoParam, &s);
        dh->tManualParam.nEffectStrength = s;
    }
    c->dehaze.fDehazeStrength = static_cast<float>(dh->tManualParam.nEffectStrength) / 1024.0f;
    if (rec->nMode == 0) {
        uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM];
        memcpy(flags, rec->nFlagHistId, sizeof flags);
        rltm_logic_get_default_hist_flag(c->handle, flags);
        memcpy(rec->nFlagHistId, flags, sizeof flags);
    }
    kz_isp_pdb_set_rltm_inner(pipe, rec);
    return 0;
}

// Chooses the frame's tuning, loads it into the logic, computes the curves and only then hands the
// block its update. The logic setters come before rltm_calc_curve because the curve calculation
// works on the state in the handle.
int32_t isp_alg_ltm_process(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx || !arg->pStatCtx || !result || arg->nPipe > 7) {
        NULL_MSG();
        return kNull;
    }
    const uint32_t pipe = arg->nPipe;
    const IspAlgResultArea *res = static_cast<const IspAlgResultArea *>(result);
    const AeAlgResult &ae = res->tAe;
    const isp_pipe_pdb_t *a = attrs(pipe);
    if (!a) {
        NULL_MSG();
        return kNull;
    }
    RltmStoredParam *rec = nullptr;
    if (kz_isp_pdb_get_rltm_inner(pipe, &rec) != 0 || !rec)
        return kPdb;
    if (rec->valid == 0)
        return kParam;
    LtmModCtx *c = &arg->pModCtx->tLtm;
    if (!c->scratch) {
        NULL_MSG();
        return kNull;
    }
    // A skipped frame counts as success and leaves the tuning, the buffer index and the block as
    // they were.
    if (isp_alg_frame_skip("rltm", rec->nAlgMode, &c->skip))
        return 0;
    const uint32_t x = rec->nRefMode == 1 ? ae.nTotalGain[0] : ae.nLux;
    RltmFloatParam *fp = &c->scratch->tFloat;
    RltmWorkParam w;
    workFromManual(rec, &w);
    // The frame's values; nothing is written back or handed on before the
    // window is known to fit.
    enum { kManual, kNew, kAuto } path = kManual;
    // True when the table was evaluated for this frame, as opposed to taking the cached values.
    bool fresh = false;
    // New tuning comes first and is evaluated even at an unchanged reference, because the cached
    // values belong to the old table. Without an update, the auto table is followed only while
    // RLTM is enabled; otherwise the manual block is used as it stands.
    if (rec->updated == 1) {
        path = kNew;
        if (rec->nAutoMode == 1) {
            if (rltm_interpolation_by_auto_table(x, &rec->tAutoParam, &w) != 0)
                return kParam;
            fresh = true;
        }
    } else if (rec->nRltmEn != 0 && rec->nAutoMode != 0) {
        path = kAuto;
        const uint32_t last = rec->nRefMode == 1 ? c->last_gain_ref : c->last_lux_ref;
        if (x == last) {
            w = c->cached;
        } else {
            if (rltm_interpolation_by_auto_table(x, &rec->tAutoParam, &w) != 0)
                return kParam;
            fresh = true;
        }
    }
    // Leaving here keeps the updated flag set and the cache untouched, so the new tuning is tried
    // again on the next processed frame.
    if (!windowFits(pipe, a, w.nWinSize))
        return kParam;
    if (path == kNew) {
        if (rec->nAutoMode == 1) {
            c->last_gain_ref = ae.nTotalGain[0];
            c->last_lux_ref = ae.nLux;
            c->cached = w;
            rltm_param_write_back(rec, &w);
        }
        rltm_param_to_float(&w, fp);
        readSmooth(c->handle, fp);
        // Raises the reset after readSmooth, which would otherwise overwrite it with the logic's
        // own flag. It tells the logic to restart the smoothing for the new tuning.
        fp->fSmooth[1] = 1.0f;
        rec->updated = 0;
    } else {
        if (path == kAuto) {
            if (fresh) {
                if (rec->nRefMode == 1)
                    c->last_gain_ref = x;
                else
                    c->last_lux_ref = x;
                c->cached = w;
            }
            // Also done for cached values, so the record's manual block keeps showing what is in
            // force.
            rltm_param_write_back(rec, &w);
        }
        rltm_param_to_float(&w, fp);
        readSmooth(c->handle, fp);
    }
    const int32_t roi[4] = {rec->nTop, rec->nBottom, rec->nLeft, rec->nRight};
    // Regions past nRegionNum get fixed values in the stored record itself, not in a copy. Raising
    // the region count later therefore needs fresh values for the added regions.
    for (uint32_t i = rec->nRegionNum; i < 4; ++i) {
        rec->nLow[i] = 0;
        rec->nHigh[i] = 0;
        rec->nThreshold[i] = 129;
    }
    float roiWeight[RLTM_HIST_BINS - 1];
    for (uint32_t i = 0; i < RLTM_HIST_BINS - 1; ++i)
        roiWeight[i] = static_cast<float>(rec->nHistogramWeight[i]);
    // With RLTM disabled the module still runs and programs the block; it forces u8SwTmEnable on
    // with a gain of 1.0 in place of the tuned values.
    if (rec->nRltmEn == 0) {
        fp->u8SwTmEnable = 1;
        fp->fSwTmGain = 1.0f;
    }
    // Keeps the index at 0 or 1. The steps at the end of set-up and of each frame can leave it at
    // 2, which becomes 0 here.
    c->buf_index &= 1;
    uint32_t hc, vc;
    vertexCount(a, fp->u16WinSize, &hc, &vc);
    // Has to run before rltm_logic_set_s_curve, which takes the dehaze strength together with the
    // curve.
    isp_alg_dehaze_process(pipe, &ae, &c->dehaze);
    debugFiles(pipe, fp);
    void *h = c->handle;
    rltm_logic_set_smooth(h, fp->fSmooth[0], fp->fSmooth[1] != 0.0f, fp->fSmooth[2] != 0.0f);
    rltm_logic_set_win_size(h, fp->u16WinSize);
    rltm_logic_set_dither_mode(h, fp->u8DitherMode);
    const int32_t dscale = rltm_logic_set_dither_scale(h, fp->fDitherScaler);
    RltmUpdateParam *u = static_cast<RltmUpdateParam *>(calloc(1, sizeof(RltmUpdateParam)));
    if (!u)
        return kNoMem;
    rltm_logic_get_pre_gamma_lut(h, u->pregamma_lut, fp->fPreGamma);
    rltm_logic_set_histogram_weight(h, fp->fWeight, rec->nFlagHistId);
    rltm_logic_set_roi(h, roi, roiWeight);
    rltm_logic_set_highlight_suppress(h, fp->fHlSuppress);
    int32_t seed[2] = {};
    rltm_logic_get_dither_seed(h, seed);
    KZ_ISP_LOG_DBG("pipe:%d, pctx_dehaze->fDehazeStrength:%f \n", static_cast<int>(pipe), c->dehaze.fDehazeStrength);
    rltm_logic_set_s_curve(h, fp->fCurve, c->dehaze.fDehazeStrength);
    rltm_logic_get_log10_lut(h, u->log10_lut, fp->fLog10Offset);
    rltm_logic_set_base_gain(h, fp->fBaseGain);
    // Fills the table that the next call turns into curves; swapping the two would use the
    // histograms of an earlier frame.
    rltm_calc_glb_hist_sync(pipe, arg->pStatCtx, fp);
    rltm_calc_curve(pipe, c, arg->pStatCtx, fp);
    u->window_size = fp->u16WinSize;
    // Despite the field names, these are vertex counts, one more than the windows in each
    // direction: 17 and 10 for a grid of 16 x 9.
    u->h_windows = static_cast<uint8_t>(hc);
    u->v_windows = static_cast<uint8_t>(vc);
    u->dither_param = static_cast<uint16_t>(dscale);
    u->dither_flag = 1;
    u->dither_mode = fp->u8DitherMode;
    u->seed[0] = static_cast<uint16_t>(seed[0]);
    u->seed[1] = static_cast<uint16_t>(seed[1]);
    // The buffer just written by rltm_calc_curve, as the index has not moved since.
    u->read_base = c->buf[c->buf_index & 1].phyaddr;
    u->pregamma_select = 1;
    u->log10_select = 1;
    kz_isp_itp_rltm_update_params(pipe, 0, u);
    free(u);
    // Stepped only after the driver has the address, so the next frame writes the other buffer
    // while the block reads this one.
    c->buf_index = static_cast<uint8_t>(c->buf_index + 1);
    return 0;
}

int32_t isp_alg_ltm_deinit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", "isp_alg_ltm_deinit");
        return -1;
    }
    if (arg->nPipe <= 7)
        store()->active[arg->nPipe] = 0;
    LtmModCtx *c = &arg->pModCtx->tLtm;
    for (RltmCurveBuf &b : c->buf) {
        if (b.valid && b.phyaddr) {
            // Unlike freeAll, a failed release ends the call at once. The entry keeps its address
            // and valid mark, and buffers already released are cleared, so a repeated call resumes
            // with the one that failed.
            if (KZ_SYS_MemFree(b.phyaddr, b.viraddr) != 0) {
                KZ_ISP_LOG_ERR("%s, free rltm curve buffer failed\n", "isp_alg_ltm_deinit");
                return -1;
            }
        }
        b = RltmCurveBuf{};
    }
    if (c->handle)
        rltm_logic_destroy(c->handle);
    c->handle = nullptr;
    free(c->scratch);
    c->scratch = nullptr;
    c->buf_index = 0;
    c->vertices = 0;
    return 0;
}

uint32_t rltm_get_hist_flag(IspFwModCtx *ctx, uint32_t *list, uint32_t *count) {
    // Cleared before the checks, so a caller that ignores the error code sees an empty list.
    if (count)
        *count = 0;
    if (!ctx || !list || !count) {
        NULL_MSG();
        return ISP_ALG_ERR_NULL;
    }
    const LtmModCtx &c = ctx->tLtm;
    if (!c.handle) {
        NULL_MSG();
        return ISP_ALG_ERR_NULL;
    }
    uint8_t flags[1024] = {};
    rltm_logic_get_hist_flag(c.handle, flags);
    // The vertex count is that of the last computed curves and is 0 between init and the first
    // one, which gives an empty list with success. Each flag byte is widened to one 32-bit entry.
    const uint32_t n = std::min<uint32_t>(c.vertices, KZ_ISP_RLTM_HIST_FLAG_MAX);
    for (uint32_t i = 0; i < n; ++i)
        list[i] = flags[i];
    *count = n;
    return 0;
}

} // extern "C"
