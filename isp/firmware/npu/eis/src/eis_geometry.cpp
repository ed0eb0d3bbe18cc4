// Stabilisation geometry: frame motion from the motion grid, the camera
// path and its moving average over a ring of frames, and one cropping
// perspective matrix per channel for the delayed frame.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "kz_eis.h"

namespace {

// Averages the motion grid into one rotation and shift per frame, adds these to a running path
// kept in a ring, and corrects the delayed frame by the difference between the window's mean path
// and its own. The correction is clamped, scaled for each channel and combined with the crop into
// a matrix. KZ_EISInit must come first, as it allocates the state and parameters that the handle
// owns until KZ_EISRelease. KZ_EISSetParam replaces the parameters but keeps path and ring, and
// each successful KZ_runEIS moves the ring on by one frame. Nothing locks the handle, so its calls
// must not overlap.
void defaults(KZ_EIS_PARAM_T &p)
{
    memset(&p, 0, sizeof p);
    p.videoNum = 1;
    p.delayNum = 4;
    p.preFrameNum = 5;
    p.windowNum = 9;
    p.inWidth = 672;
    p.inHeight = 380;
    p.outWidth = 42;
    p.outHeight = 24;
    p.imgWidth = 2688;
    p.imgHeight = 1520;
    p.downScale[0][0] = 2.0f;
    p.downScale[0][1] = 2.0f;
    p.cropRatioH = 0.1f;
    p.cropRatioW = 0.1f;
    // Limits in input pixels: 672 x 0.1 = 67.2 across and 380 x 0.1 = 38 down.
    p.shiftLimitX = static_cast<float>(p.inWidth) * p.cropRatioW;
    p.shiftLimitY = static_cast<float>(p.inHeight) * p.cropRatioH;
}

// The limit must not be negative.
float clampf(float v, float lim) { return v < -lim ? -lim : (v > lim ? lim : v); }

// Takes the first n entries whatever the ring position, since the window fills exactly those
// slots. Slots not yet written count as zero, and n must not be 0.
float mean(const float *ring, uint32_t n)
{
    float s = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        s += ring[k];
    return s / static_cast<float>(n);
}

// Path and ring drop by the same amount, so mean minus entry stays the same while the floats keep
// their fine steps. All 20 entries move, including those outside the current window.
void keepRange(float &path, float *ring)
{
    if (path > 65535.0f) {
        path -= 65535.0f;
        for (int k = 0; k < KZ_EIS_RING_LEN; ++k)
            ring[k] -= 65535.0f;
    }
}

} // namespace

extern "C" {

int32_t KZ_EISInit(KZ_EIS_HANDLE_T *h)
{
    if (!h)
        return -1;
    auto *s = static_cast<KZ_EIS_STATE_T *>(calloc(1, sizeof(KZ_EIS_STATE_T)));
    auto *p = static_cast<KZ_EIS_PARAM_T *>(calloc(1, sizeof(KZ_EIS_PARAM_T)));
    // One failed allocation undoes the other; free accepts the null one.
    if (!s || !p) {
        free(s);
        free(p);
        h->state = nullptr;
        h->param = nullptr;
        return -1;
    }
    defaults(*p);
    // Earlier pointers are overwritten, so a handle in use must be released before it is
    // initialised again.
    h->state = s;
    h->param = p;
    return 0;
}

int32_t KZ_EISSetParam(KZ_EIS_HANDLE_T *h, const KZ_EIS_SET_PARAM_T *in)
{
    if (!h || !h->param || !in)
        return -1;
    // The rings hold 20 frames and a record sets at most three channels:
    // anything else would index past them (or divide by an empty window).
    uint32_t window = in->delayNum + in->preFrameNum;
    // Both counts are checked singly because their unsigned sum can wrap: 0xFFFFFFFF + 2 gives 1,
    // which would pass as a window.
    if (in->delayNum > KZ_EIS_RING_LEN || in->preFrameNum > KZ_EIS_RING_LEN || window == 0 ||
        window > KZ_EIS_RING_LEN || in->videoNum == 0 || in->videoNum > KZ_EIS_SET_CHANNEL_MAX)
        return -1;
    // Nothing is written before this point, so a refused record changes nothing.
    KZ_EIS_PARAM_T &p = *h->param;
    p.videoNum = in->videoNum;
    // Channels beyond the count keep their earlier scales.
    for (uint32_t c = 0; c < in->videoNum; ++c) {
        p.downScale[c][0] = in->downScale[c][0];
        p.downScale[c][1] = in->downScale[c][1];
    }
    p.inWidth = in->inWidth;
    p.inHeight = in->inHeight;
    p.delayNum = in->delayNum;
    p.windowNum = window;
    p.preFrameNum = in->preFrameNum;
    p.outWidth = in->outWidth;
    p.outHeight = in->outHeight;
    p.imgWidth = in->imgWidth;
    p.imgHeight = in->imgHeight;
    p.cropRatioH = in->cropRatioH;
    p.cropRatioW = in->cropRatioW;
    p.shiftLimitX = static_cast<float>(p.inWidth) * p.cropRatioW;
    p.shiftLimitY = static_cast<float>(p.inHeight) * p.cropRatioH;
    return 0;
}

// The output must not overlap an input, as it is written while both are still being read.
int32_t kz_eis_calc_matrix_multy(const float *a, const float *b, uint32_t n, float *out)
{
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            float s = 0.0f;
            for (uint32_t k = 0; k < n; ++k)
                s += a[i * n + k] * b[k * n + j];
            out[i * n + j] = s;
        }
    return 0;
}

int32_t kz_eis_calc_scale(const float m[9], const KZ_EIS_PARAM_T *p, uint32_t width, uint32_t height, float out[9])
{
    // Shrinks about the image centre: with ratio 0.1 and width 2688, x = 0 maps to 268.8 and x =
    // 2688 to 2419.2.
    const float s[9] = {1.0f - 2.0f * p->cropRatioW,
                        0.0f,
                        p->cropRatioW * static_cast<float>(width),
                        0.0f,
                        1.0f - 2.0f * p->cropRatioH,
                        p->cropRatioH * static_cast<float>(height),
                        0.0f,
                        0.0f,
                        1.0f};
    // The separate product lets out be the same array as m.
    float r[9];
    int32_t rc = kz_eis_calc_matrix_multy(m, s, 3, r);
    for (int k = 0; k < 9; ++k)
        out[k] = r[k] / r[8];
    return rc;
}

int32_t KZ_runEIS(const KZ_EIS_GRID_CELL_T *grid, KZ_EIS_HANDLE_T *h, KZ_EIS_RESULT_T *res)
{
    if (!grid || !h || !h->state || !h->param || !res)
        return -1;
    const KZ_EIS_PARAM_T &p = *h->param;
    KZ_EIS_STATE_T &s = *h->state;
    res->delayNum = p.delayNum;

    uint32_t cells = p.outWidth * p.outHeight;
    float sa = 0.0f, sb = 0.0f, sc = 0.0f, sd = 0.0f;
    const double unit = 1.0 / 512.0;
    for (uint32_t k = 0; k < cells; ++k) {
        sa = static_cast<float>(static_cast<double>(sa) + grid[k].a * unit);
        sb = static_cast<float>(static_cast<double>(sb) + grid[k].b * unit);
        sc = static_cast<float>(static_cast<double>(sc) + grid[k].c * unit);
        sd = static_cast<float>(static_cast<double>(sd) + grid[k].d * unit);
    }
    // An empty grid counts as no motion instead of dividing by zero.
    float n = cells ? static_cast<float>(cells) : 1.0f;
    float ma = sa / n, mb = sb / n, mc = sc / n, md = sd / n;

    // Two reference points 16 pixels inside opposite corners, (16, 16) and (656, 364) for 672 x
    // 380. The a and b means move the first, c and d the second.
    const float W = static_cast<float>(p.inWidth) - 16.0f;
    const float H = static_cast<float>(p.inHeight) - 16.0f;
    float x1 = 16.0f + ma, y1 = 16.0f + mb, x2 = W + mc, y2 = H + md;
    float dx = 16.0f - W, dy = 16.0f - H;
    float k = 16.0f * H - 16.0f * W;
    float inv = 1.0f / (dx * dx + dy * dy);
    float ex = x1 - x2, ey = y1 - y2;
    // Fits the rotation, scale and shift that carry the two reference points onto the moved ones.
    // Only angle and shift are used further; the scale cancels in atan2f.
    float angle = atan2f((dx * ey - dy * ex) * inv, (dy * ey + dx * ex) * inv);
    float fx = (ey * k - (H * x1 - 16.0f * x2) * dy - (W * x1 - 16.0f * x2) * dx) * inv;
    float fy = (-(W * y1 - 16.0f * y2) * dx - ex * k - (H * y1 - 16.0f * y2) * dy) * inv;

    uint32_t window = p.windowNum;
    // Checked before path and ring are touched, so a refusal leaves them as they were.
    if (window == 0 || window > KZ_EIS_RING_LEN)
        return -1;
    int32_t i = s.pos;
    // A smaller window set since the last frame can leave the position outside it: 12 in a window
    // of 9 becomes 3.
    if (i < 0 || static_cast<uint32_t>(i) >= window)
        i = static_cast<int32_t>(static_cast<uint32_t>(i < 0 ? 0 : i) % window);
    s.pathAngle += angle;
    s.pathX += fx;
    s.pathY += fy;
    s.ringAngle[i] = s.pathAngle;
    s.ringX[i] = s.pathX;
    s.ringY[i] = s.pathY;

    int32_t d = i - static_cast<int32_t>(p.delayNum);
    // Position 2 with delay 4 in a window of 9 gives -2, hence slot 7. One wrap is enough because
    // the delay is never larger than the window.
    if (d < 0)
        d += static_cast<int32_t>(window);
    float cx = mean(s.ringX, window) - s.ringX[d];
    float cy = mean(s.ringY, window) - s.ringY[d];
    float ct = mean(s.ringAngle, window) - s.ringAngle[d];
    s.pos = i + 1 >= static_cast<int32_t>(window) ? 0 : i + 1;

    keepRange(s.pathAngle, s.ringAngle);
    keepRange(s.pathX, s.ringX);
    keepRange(s.pathY, s.ringY);

    cx = clampf(cx, p.shiftLimitX);
    cy = clampf(cy, p.shiftLimitY);
    // Turns input pixels into image pixels: 2 x 2.0 = 4, which is 2688 / 672.
    float tx = 2.0f * p.downScale[0][0] * cx;
    float ty = 2.0f * p.downScale[0][1] * cy;
    float co = cosf(ct), si = sinf(ct);
    uint32_t channels = p.videoNum > KZ_EIS_CHANNEL_MAX ? KZ_EIS_CHANNEL_MAX : p.videoNum;
    for (uint32_t c = 0; c < channels; ++c) {
        // Channel 0's scale is already in tx and ty; the other channels' scales are relative to
        // channel 0, for the shift and the image size alike.
        float ux = c ? p.downScale[c][0] * tx : tx;
        float uy = c ? p.downScale[c][1] * ty : ty;
        const float m[9] = {co, si, -ux, -si, co, -uy, 0.0f, 0.0f, 1.0f};
        uint32_t w = c ? static_cast<uint32_t>(static_cast<float>(p.imgWidth) * p.downScale[c][0]) : p.imgWidth;
        uint32_t hh = c ? static_cast<uint32_t>(static_cast<float>(p.imgHeight) * p.downScale[c][1]) : p.imgHeight;
        kz_eis_calc_scale(m, &p, w, hh, res->matrix[c]);
    }
    res->cropRatioH = p.cropRatioH;
    res->cropRatioW = p.cropRatioW;
    return 0;
}

int32_t KZ_EISGetDelayNum(const KZ_EIS_HANDLE_T *h, uint32_t *delay)
{
    if (!h || !h->param || !delay)
        return -1;
    *delay = h->param->delayNum;
    return 0;
}

int32_t KZ_EISGetCropRatio(const KZ_EIS_HANDLE_T *h, uint32_t *ratioH, uint32_t *ratioW)
{
    if (!h || !h->param || !ratioH || !ratioW)
        return -1;
    // Copies the bits; an assignment would convert 0.1 to the integer 0.
    memcpy(ratioH, &h->param->cropRatioH, sizeof *ratioH);
    memcpy(ratioW, &h->param->cropRatioW, sizeof *ratioW);
    return 0;
}

int32_t KZ_EISRelease(KZ_EIS_HANDLE_T *h)
{
    if (!h)
        return -1;
    free(h->param);
    free(h->state);
    // Cleared pointers make a second release harmless.
    h->param = nullptr;
    h->state = nullptr;
    return 0;
}

} // extern "C"
