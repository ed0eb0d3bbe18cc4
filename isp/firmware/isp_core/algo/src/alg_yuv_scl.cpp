// The YUV scaler module (id 16): two cascaded scalers per NPU partition
// make channels 1 and 2 from the full-size picture (channel 0). The
// channel record the driver receives carries the pipe's channel attributes,
// each partition's scaler settings (ratios, inverse ratios and phase
// offsets that hide the partition seams) and the write-DMA geometry of
// every channel in every partition. Init sends it, a channel change sends
// it again: at once before the module runs, else through the pipe's next
// process (an update request of the control thread).
#include <math.h>
#include <string.h>

#include <atomic>

#include "kz_isp_alg_yuv_mods.h"
#include "kz_isp_comm.h"
#include "kz_isp_hal.h"

namespace {

// The cast makes the error code a negative int32_t, so callers can treat every non-zero answer of
// build() as a failure and pass it on unchanged.
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
// Bounds g_request; process and the update entry both compare the pipe with it before they index
// the array.
constexpr uint32_t kPipes = 8;

// Process-wide: set by the first process of any pipe; per pipe the update
// request (0 none, 1 rebuild, 2 rebuild as a change while streaming).
std::atomic<bool> g_running{false};
// Static storage starts at zero, so no pipe has a request pending before the first update.
std::atomic<uint8_t> g_request[kPipes];

void nullMessage(const char *fn, int line) {
    kz_isp_print(3, "[E][%32s][%4d]: [CHECK_PTR_VALID]:error: pointer is null!\n", fn, line);
}
// Has to stay a macro: __func__ and __LINE__ must expand in the function that found the null
// pointer, not in nullMessage.
#define NULL_MSG() nullMessage(__func__, __LINE__)

// |v| x 2^frac + 0.5 rounded down, saturated at `intBits + frac` bits; a
// negative signed value as two's complement with its sign bit above.
uint32_t fixed(double v, uint32_t intBits, uint32_t frac, bool isSigned) {
    // The shifts below need intBits + frac + 1 to stay under 32. With 3 and 18 the magnitude has
    // 21 bits and saturates at 2097151.
    const uint32_t bits = intBits + frac;
    const double maxv = static_cast<double>((1u << bits) - 1u);
    double m = floor(fabs(v) * static_cast<double>(1u << frac) + 0.5);
    // The clamp comes before the cast because converting a double too large for uint32_t is
    // undefined.
    if (m > maxv)
        m = maxv;
    const uint32_t mag = static_cast<uint32_t>(m);
    // With 1 integer and 10 fraction bits, -0.25 gives mag 256 and the result 4096 - 256 = 3840, a
    // 12-bit two's complement value.
    if (isSigned && v < 0.0 && mag != 0)
        return ((1u << (bits + 1)) - mag) & ((1u << (bits + 1)) - 1u);
    return mag;
}

// Any ratio but exactly 1.0 is stored one step lower: 1.5 gives 1536 and is stored as 1535, while
// 1.0 stays 1024. The zero test keeps the subtraction from wrapping round to 0xFFFFFFFF.
uint32_t ratioField(double r) {
    const uint32_t f = fixed(r, 3, 10, false);
    return r == 1.0 || f == 0 ? f : f - 1u;
}

// Phases move in quarter steps and stop at 0.75 either way: 0.3 becomes 0.25, and -1.5 becomes
// -0.75.
double quantPhase(double p) {
    double q = round(4.0 * p) / 4.0;
    return q < -0.75 ? -0.75 : q > 0.75 ? 0.75 : q;
}

// Rounds up to a whole number first, then to an even one, so no part of the output is cut off:
// 661.33 becomes 662, and 662.5 becomes 664.
uint32_t evenUp(double v) {
    const uint32_t c = static_cast<uint32_t>(ceil(v));
    return c + (c & 1u);
}

void fillScaler(IspSclEntry &e, double sx, double sy, double ph, double pv, uint32_t iw, uint32_t ih, uint32_t ow,
                uint32_t oh) {
    e.nRatioH = ratioField(sx);
    e.nRatioV = ratioField(sy);
    e.nInvRatioH = fixed(1.0 / sx, 3, 18, false);
    e.nInvRatioV = fixed(1.0 / sy, 3, 18, false);
    e.nPhase[0] = fixed(quantPhase(ph), 1, 10, true);
    e.nPhase[1] = fixed(quantPhase(pv), 1, 10, true);
    // The last two phases are halved before they are quantised, not after, so each is rounded on
    // its own: 0.25 halves to 0.125 and rounds back up to 0.25.
    e.nPhase[2] = fixed(quantPhase(ph / 2.0), 1, 10, true);
    e.nPhase[3] = fixed(quantPhase(pv / 2.0), 1, 10, true);
    e.nInWidth = iw;
    e.nInHeight = ih;
    e.nOutWidth = ow;
    e.nOutHeight = oh;
}

// The paddings must lie in 0 to 255, as the casts keep only the low eight bits.
void fillWdma(IspWdmaEntry &e, uint32_t w, uint32_t h, int32_t top, int32_t bottom, int32_t left, int32_t right) {
    e.nWidth = w;
    e.nHeight = h;
    e.nPadTop = static_cast<uint8_t>(top);
    e.nPadBottom = static_cast<uint8_t>(bottom);
    e.nPadLeft = static_cast<uint8_t>(left);
    e.nPadRight = static_cast<uint8_t>(right);
}

void copyChannels(const isp_chn_pdb_t *chn, IspSclChnRecord *rec) {
    for (uint32_t c = 0; c < ISP_SCL_CHN_NUM; ++c) {
        const isp_chn_entry_pdb_t &s = chn->tChn[c];
        IspSclChnEntry &d = rec->tChn[c];
        d.nWidthStride = s.nWidthStride;
        d.nWidth = s.nWidth;
        d.nHeight = s.nHeight;
        d.nReserved = s.nReserved;
        d.bEnable = s.bEnable;
        d.eImgFormat = s.eImgFormat;
        d.nDepth = s.nDepth;
        d.nWord6 = s.nWord6;
        // Each entry also repeats the start of the next one, stride in the low half and width from
        // bit 16; a next channel with 1280 for both gives 0x05000500. The last channel has no
        // successor and takes the first day/night word instead.
        if (c + 1 < ISP_SCL_CHN_NUM)
            d.nNextWord = static_cast<uint32_t>(chn->tChn[c + 1].nWidthStride) |
                          static_cast<uint32_t>(chn->tChn[c + 1].nWidth) << 16;
        else
            d.nNextWord = chn->nDayNight[0];
    }
}

// The pipe's record: 0 with it filled (whatever the geometry answered), or
// 0x8001010B without the pipe's attributes.
int32_t build(uint32_t pipe, IspSclChnRecord *rec) {
    isp_pipe_pdb_t *pa = nullptr;
    isp_chn_pdb_t *chn = nullptr;
    InstractPipeParam *grid = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &pa) != 0 || !pa || kz_cam_pdb_get_chn_attr_inner(pipe, &chn) != 0 ||
        !chn || kz_instract_pdb_npu_get_param(pipe, &grid) != 0 || !grid) {
        NULL_MSG();
        return kNull;
    }
    // Clearing first leaves nUpdate at 0 and the scaler and write-DMA tables at zero when
    // __calc_partion_info returns early without filling them.
    memset(rec, 0, sizeof *rec);
    rec->nPipe = static_cast<uint8_t>(pipe);
    copyChannels(chn, rec);
    __calc_partion_info(pa->nWidth, pa->nHeight, chn, grid, rec->tScl, rec->tWdma);
    return 0;
}

// The driver takes the whole record through the channel attribute commands.
static_assert(sizeof(IspSclChnRecord) == ISP_CHN_ATTR_RECORD_SIZE, "the commands carry the scaler record whole");
int32_t send(uint32_t pipe, const IspSclChnRecord *rec, bool update) {
    return update ? ISP_SYS_CHN_ATTR_UPDATE(pipe, rec, sizeof *rec) : ISP_SYS_CHN_ATTR_SET(pipe, rec, sizeof *rec);
}

} // namespace

extern "C" {

// Nearest even whole number, used for the overlap so that seams fall on even pixels. An odd
// rounding result is moved to the closer even neighbour: 21.33 rounds to 21, then goes to 22
// rather than 20. An exact odd value is a tie and goes up.
double __round_to_even(double x) {
    const double r = round(x);
    if (fmod(r, 2.0) == 0.0)
        return r;
    const double down = r - 1.0, up = r + 1.0;
    return fabs(x - down) < fabs(up - x) ? down : up;
}

int32_t __calc_partion_info(uint32_t W, uint32_t H, const isp_chn_pdb_t *chn, const InstractPipeParam *rec,
                            IspSclEntry scl[ISP_SCL_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX],
                            IspWdmaEntry wdma[ISP_SCL_CHN_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX]) {
    const InstractItpType &t = rec->itp_type[0];
    const uint32_t Ph = t.h_partion_num, Pv = t.v_partion_num;
    // A grid without partitions (or beyond the table) has nothing to fill.
    if (Ph == 0 || Pv == 0 || Ph > ISP_SCL_PART_MAX || Pv > ISP_SCL_PART_MAX)
        return 0;
    // Both partition counts are known to be non-zero here, which the remainders below rely on. An
    // unconfigured channel of size 0 passes the test, since 0 leaves no remainder.
    const uint32_t W1 = chn->tChn[1].nWidth, H1 = chn->tChn[1].nHeight;
    const uint32_t W2 = chn->tChn[2].nWidth, H2 = chn->tChn[2].nHeight;
    if (W % Ph || H % Pv || W1 % Ph || H1 % Pv || W2 % Ph || H2 % Pv) {
        KZ_ISP_LOG_ERR("should be divisible\n");
        return -1;
    }
    // A channel that is not configured scales nothing, nor the one behind.
    const bool on1 = W1 != 0 && H1 != 0 && W != 0 && H != 0;
    const bool on2 = on1 && W2 != 0 && H2 != 0;
    // Ratios above 1 shrink the picture. The 1.0 for a channel that is off keeps the divisions
    // below defined.
    const double sx0 = on1 ? double(W) / W1 : 1.0, sy0 = on1 ? double(H) / H1 : 1.0;
    const double sx1 = on2 ? double(W1) / W2 : 1.0, sy1 = on2 ? double(H1) / H2 : 1.0;
    // The right padding of the first partition stands for the overlap at every seam, vertical
    // direction included.
    const double P = t.part[0][0].padding[3];
    // The overlap measured in output pixels of each stage. For W 1920, W1 1280 and P 32, sx0 is
    // 1.5 and ox0 is 21.33, which makes ex0 22.
    const double ox0 = P / sx0, oy0 = P / sy0, ox1 = ox0 / sx1, oy1 = oy0 / sy1;
    const double ex0 = __round_to_even(ox0), ey0 = __round_to_even(oy0);
    const double ex1 = __round_to_even(ox1), ey1 = __round_to_even(oy1);
    // What the even rounding moved the seam by, scaled back to input pixels: (22 - 21.33) * 1.5 =
    // 1.0 in the example above.
    const double dx0 = (ex0 - ox0) * sx0, dy0 = (ey0 - oy0) * sy0;
    // The second stage takes off the shift the first one already made, then adds its own rounding
    // error in full-size pixels.
    const double dx1 = -dx0 + (ex1 - ox1) * sx0 * sx1;
    // Halved here already, whereas dx1 is halved inside the loop; that is why pv1 uses dy1 as it
    // stands.
    const double dy1 = (-dy0 + (ey1 - oy1) * sy0 * sy1) / 2.0;
    for (uint32_t r = 0; r < Pv; ++r) {
        for (uint32_t c = 0; c < Ph; ++c) {
            const InstractPartition &p = t.part[r][c];
            const uint32_t w = p.width, h = p.height;
            fillWdma(wdma[0][r][c], w, h, p.padding[0], p.padding[1], p.padding[2], p.padding[3]);
            // Cleared before the early continue, so channels that are off read as zero whatever
            // the caller's tables held.
            scl[0][r][c] = IspSclEntry{};
            scl[1][r][c] = IspSclEntry{};
            wdma[1][r][c] = IspWdmaEntry{};
            wdma[2][r][c] = IspWdmaEntry{};
            if (!on1)
                continue;
            // Sizes come from the padded partition, and the second stage starts from the rounded
            // output of the first. A partition of 992 at ratio 1.5 gives w0 662.
            const uint32_t w0 = evenUp(w / sx0), h0 = evenUp(h / sy0);
            const uint32_t w1 = evenUp(w0 / sx1), h1 = evenUp(h0 / sy1);
            // The first column and row have no neighbour before them, so they get no left or top
            // padding, and their phases below take the opposite sign.
            const int32_t left1 = c ? int32_t(ex0) : 0, left2 = c ? int32_t(ex1) : 0;
            const int32_t top1 = r ? int32_t(ey0) : 0, top2 = r ? int32_t(ey1) : 0;
            const double ph0 = c ? dx0 / 2.0 : -dx0 / 2.0, ph1 = c ? dx1 / 2.0 : -dx1 / 2.0;
            const double pv0 = r ? dy0 / 2.0 : -dy0 / 2.0, pv1 = r ? dy1 : -dy1;
            // Whatever exceeds the partition's share of the channel goes to the far side. With w0
            // 662 and a share of 640, the first column gets 22 on the right; the second has its 22
            // on the left and 0 remains.
            const int32_t right1 = int32_t(w0) - int32_t(W1 / Ph) - left1;
            const int32_t bottom1 = int32_t(h0) - int32_t(H1 / Pv) - top1;
            fillScaler(scl[0][r][c], sx0, sy0, ph0, pv0, w, h, w0, h0);
            fillWdma(wdma[1][r][c], w0, h0, top1, bottom1, left1, right1);
            if (on2) {
                const int32_t right2 = int32_t(w1) - int32_t(W2 / Ph) - left2;
                const int32_t bottom2 = int32_t(h1) - int32_t(H2 / Pv) - top2;
                fillScaler(scl[1][r][c], sx1, sy1, ph1, pv1, w0, h0, w1, h1);
                fillWdma(wdma[2][r][c], w1, h1, top2, bottom2, left2, right2);
            }
            const IspSclEntry &a = scl[0][r][c], &b = scl[1][r][c];
            KZ_ISP_LOG_DBG("scls_module scl_0[%d][%d]: input:%d-%d, output:%d-%d, scale:%d-%d-%d-%d, "
                           "offset:%d-%d-%d-%d; scl_1[%d][%d]: input:%d-%d, output:%d-%d, scale:%d-%d-%d-%d, "
                           "offset:%d-%d-%d-%d.\n",
                           r, c, a.nInWidth, a.nInHeight, a.nOutWidth, a.nOutHeight, a.nRatioH, a.nRatioV,
                           a.nInvRatioH, a.nInvRatioV, a.nPhase[0], a.nPhase[1], a.nPhase[2], a.nPhase[3], r, c,
                           b.nInWidth, b.nInHeight, b.nOutWidth, b.nOutHeight, b.nRatioH, b.nRatioV, b.nInvRatioH,
                           b.nInvRatioV, b.nPhase[0], b.nPhase[1], b.nPhase[2], b.nPhase[3]);
            const IspWdmaEntry &d0 = wdma[0][r][c], &d1 = wdma[1][r][c], &d2 = wdma[2][r][c];
            KZ_ISP_LOG_DBG("wdma_module chn_0[%d][%d]: size:%d-%d, padding:%d-%d-%d-%d; chn_1[%d][%d]: size:%d-%d, "
                           "padding:%d-%d-%d-%d; chn_2[%d][%d]: size:%d-%d, padding:%d-%d-%d-%d.\n",
                           r, c, d0.nWidth, d0.nHeight, d0.nPadTop, d0.nPadBottom, d0.nPadLeft, d0.nPadRight, r, c,
                           d1.nWidth, d1.nHeight, d1.nPadTop, d1.nPadBottom, d1.nPadLeft, d1.nPadRight, r, c,
                           d2.nWidth, d2.nHeight, d2.nPadTop, d2.nPadBottom, d2.nPadLeft, d2.nPadRight);
        }
    }
    return 0;
}

int32_t isp_mod_yuv_scl_init(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return ISP_SCL_ERR_PARAM;
    }
    IspSclChnRecord rec;
    if (int32_t r = build(arg->nPipe, &rec))
        return r;
    send(arg->nPipe, &rec, false);
    return 0;
}

int32_t isp_mod_yuv_scl_process(IspModArg *arg, void *) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return ISP_SCL_ERR_PARAM;
    }
    const uint32_t pipe = arg->nPipe;
    isp_pipe_pdb_t *pa = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &pa) != 0 || !pa) {
        NULL_MSG();
        return kNull;
    }
    // Set only after the attributes were found, and before the range check, so a pipe beyond the
    // table also marks the module as running.
    g_running.store(true);
    if (pipe >= kPipes)
        return 0;
    const uint8_t req = g_request[pipe].load();
    if (req != 1 && req != 2)
        return 0;
    IspSclChnRecord rec;
    // A failed build returns before the request is cleared, so the next process of this pipe tries
    // again.
    if (int32_t r = build(pipe, &rec))
        return r;
    rec.nUpdate = req == 2 ? 1 : 0;
    g_request[pipe].store(0);
    send(pipe, &rec, true);
    return 0;
}

// Records live on the stack of the function that builds them, so there is no memory to free.
int32_t isp_mod_yuv_scl_deinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return ISP_SCL_ERR_PARAM;
    }
    return 0;
}

int32_t kz_isp_mod_yuv_scale_update(uint32_t pipe) {
    if (pipe >= kPipes) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", pipe, kPipes - 1);
        return static_cast<int32_t>(ISP_ALG_ERR_RANGE);
    }
    // Once running, the change is only noted and 0 means accepted, not sent. Several updates
    // before the next process merge into one rebuild, which reads the attributes as they are at
    // that moment.
    if (g_running.load()) {
        g_request[pipe].store(2);
        return 0;
    }
    IspSclChnRecord rec;
    if (int32_t r = build(pipe, &rec))
        return r;
    // Must follow build(), which clears the whole record.
    rec.nUpdate = 1;
    return send(pipe, &rec, true) != 0 ? -1 : 0;
}

int32_t kz_isp_mod_register_yuv_scl(IspAlgList *list, IspAlgInsertFn insert) {
    // The deinit callback goes before the process callback in this argument list.
    return kz_isp_mod_register(list, insert, ISP_ALG_YUV_SCL, isp_mod_yuv_scl_init, isp_mod_yuv_scl_deinit,
                               isp_mod_yuv_scl_process, ISP_SCL_ERR_PARAM, ISP_MOD_ERR_MALLOC, "malloc failed!", 0, 0);
}

// Returns to the start-up state, in which an update is sent at once instead of being left for
// process.
void isp_mod_yuv_scl_testing_reset(void) {
    g_running.store(false);
    for (auto &r : g_request)
        r.store(0);
}

// Reads the request without consuming it; a pipe out of range looks the same as one with nothing
// pending.
uint32_t isp_mod_yuv_scl_testing_request(uint32_t pipe) { return pipe < kPipes ? g_request[pipe].load() : 0u; }

} // extern "C"
