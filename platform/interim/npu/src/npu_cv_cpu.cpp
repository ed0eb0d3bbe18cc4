// Colour-space conversion of the NPU vision operators, done on the CPU. The
// argument checks, messages and result codes are the library's; the images
// are reached through their physical addresses as the NPU would reach them.

#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <ctime>
#include <mutex>

#include "kz_common.h"
#include "kz_interpreter.h"

extern "C" {
// A constant initial value is in place before any constructor runs, so g_levelInit below can
// replace it safely at start-up without being overwritten. The four names it accepts map to 3, 4,
// 6 and 7, which are all above 2, so each of them keeps messages on; it takes a direct write of 2
// or less to silence them.
int g_npu_cv_log_level = 4;
}

namespace {

// Guards g_hostInit and is held over the whole release and initialisation in
// KZ_NPU_CV_SetHardMode, so two mode changes cannot interleave.
std::mutex g_hostMu;
bool g_hostInit = false; // KZ_NPU_CV_SetHardMode initialised the NPU
std::mutex g_timeMu;
char g_timeBuf[20];

struct LevelInit {
    LevelInit() {
        // Runs once during static initialisation, so a later change of the environment has no
        // effect. Names are compared without regard to case, and an unset or unknown name leaves
        // the default.
        const char *v = getenv("KZ_NPU_CV_LOG_LEVEL");
        if (!v)
            return;
        if (!strcasecmp(v, "ERROR"))
            g_npu_cv_log_level = 3;
        else if (!strcasecmp(v, "WARNING"))
            g_npu_cv_log_level = 4;
        else if (!strcasecmp(v, "INFO"))
            g_npu_cv_log_level = 6;
        else if (!strcasecmp(v, "DEBUG"))
            g_npu_cv_log_level = 7;
    }
} g_levelInit;

const char *nowText() {
    std::lock_guard<std::mutex> g(g_timeMu);
    struct tm tmv = {};
    kz_localtime64(kz_clock_wall_s(), &tmv);
    strftime(g_timeBuf, sizeof g_timeBuf, "%H:%M:%S", &tmv);
    return g_timeBuf;
}

// `fmt` must be a string literal because it is pasted between other literals. The arguments are
// not evaluated when the level keeps the message back, so they must not carry side effects.
#define NPU_CV_LOG(func, fmt, ...)                                                                           \
    do {                                                                                                     \
        if (g_npu_cv_log_level > 2)                                                                          \
            KZ_SYS_LogPrint_Ex(3, "NPU-CV", 6, "%s [%s]%s: " fmt "\n", nowText(), "E", func, ##__VA_ARGS__); \
    } while (0)
// Despite its text this just logs, and control goes on to the next statement, so the caller has to
// return its own error code afterwards.
#define NPU_CV_THROW(func, fmt, ...)                                                                         \
    NPU_CV_LOG(func, "throwing an exception in [%s:%d %s]\n\t" fmt "\n", __FILE__, __LINE__, func,          \
               ##__VA_ARGS__)

// The code has its top bit set, so as an int it is negative. Callers should compare with
// KZ_ERR_NPU_CV_PARAM or test for non-zero.
constexpr int kFail = static_cast<int>(KZ_ERR_NPU_CV_PARAM);

// Checks just what holds for every operator: a descriptor, a physical address, and even sizes for
// NV12 and NV21, whose chroma samples each cover 2x2 pixels. pVir and nSize are not consulted, and
// the format's range, the stride and the match between images are left to the callers.
bool validityCheck(const KZ_NPU_CV_Image *img) {
    static const char fn[] = "image_validity_check";
    if (!img) {
        NPU_CV_LOG(fn, "image is NULL.");
        return false;
    }
    if (!img->pPhy) {
        NPU_CV_LOG(fn, "image physical address is 0.");
        return false;
    }
    if ((img->eDtype == KZ_NPU_CV_FDT_NV12 || img->eDtype == KZ_NPU_CV_FDT_NV21) &&
        ((img->nWidth & 1) || (img->nHeight & 1))) {
        NPU_CV_LOG(fn, "image width and height (%dx%d) should be even for NV12/NV21!", static_cast<int>(img->nWidth),
                   static_cast<int>(img->nHeight));
        return false;
    }
    return true;
}

// Bytes per pixel of one plane. A UV image counts 2 for each chroma pixel, while NV12 and NV21
// fall to the default 1, which describes their luma plane alone; dataSize adds the chroma half for
// them.
int channels(int t) {
    switch (t) {
    case KZ_NPU_CV_FDT_RGB:
    case KZ_NPU_CV_FDT_BGR:
    case KZ_NPU_CV_FDT_YUV444:
    case KZ_NPU_CV_FDT_LAB:
        return 3;
    case KZ_NPU_CV_FDT_UYVY:
    case KZ_NPU_CV_FDT_YUYV:
    case KZ_NPU_CV_FDT_YUV422:
    case KZ_NPU_CV_FDT_UV:
        return 2;
    default:
        return 1;
    }
}

// Bytes of an image (only the formats this implementation converts).
uint64_t dataSize(int t, uint64_t stride, uint64_t h) {
    // The stride is in pixels and the arithmetic is 64-bit, so large images do not wrap. A stride
    // of 1920 and a height of 1080 give 3110400 bytes for NV12 and 6220800 for BGR.
    switch (t) {
    case KZ_NPU_CV_FDT_NV12:
    case KZ_NPU_CV_FDT_NV21:
        return stride * h * 3 / 2;
    default:
        return stride * h * static_cast<uint64_t>(channels(t));
    }
}

using Mapped = kz::SysMapping;

// Limits the value to 0..255 and then cuts off the fraction. Rounding is up to the caller, which
// is why bgrToYuv adds an extra 0.5 to its offsets.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v))); }

struct View {
    uint8_t *p;
    uint32_t w, h, s; // s: stride in pixels
};

void yuv422ToYuv420(const View &in, bool uyvy, const View &out, bool nv21) {
    uint8_t *uv = out.p + size_t(out.s) * out.h;
    // Four bytes hold two pixels, ordered U Y V Y for UYVY and Y U Y V for YUYV; these are the
    // offsets within such a group. For UYVY, pixel 3 lies in the second group, so its luma is byte
    // 4 + 1 + 2 = 7.
    const int yo = uyvy ? 1 : 0, uo = uyvy ? 0 : 1, vo = uyvy ? 2 : 3;
    for (uint32_t r = 0; r < in.h; ++r) {
        const uint8_t *row = in.p + size_t(r) * in.s * 2;
        uint8_t *yrow = out.p + size_t(r) * out.s;
        for (uint32_t x = 0; x < in.w; ++x)
            yrow[x] = row[(x / 2) * 4 + yo + (x & 1) * 2];
    }
    // 4:2:2 has chroma on every row and 4:2:0 on every second one, so two rows are averaged into
    // one. The fallback to row `a` covers an odd last row; through KZ_NPU_CV_CSC the height is
    // even, because the destination is NV12 or NV21 and has the same shape.
    for (uint32_t r = 0; r < in.h; r += 2) {
        const uint8_t *a = in.p + size_t(r) * in.s * 2;
        const uint8_t *b = r + 1 < in.h ? a + size_t(in.s) * 2 : a;
        uint8_t *crow = uv + size_t(r / 2) * out.s;
        for (uint32_t x = 0; x < in.w; x += 2) {
            // The added 1 rounds halves up: 100 and 101 give 101. The sum is formed as an int, so
            // two bytes cannot overflow.
            uint8_t u = static_cast<uint8_t>((a[(x / 2) * 4 + uo] + b[(x / 2) * 4 + uo] + 1) / 2);
            uint8_t v = static_cast<uint8_t>((a[(x / 2) * 4 + vo] + b[(x / 2) * 4 + vo] + 1) / 2);
            // NV12 stores U before V, NV21 the other way round.
            crow[x + (nv21 ? 1 : 0)] = u;
            crow[x + (nv21 ? 0 : 1)] = v;
        }
    }
}

void yuv420Sample(const View &in, bool nv21, uint32_t x, uint32_t r, int &y, int &u, int &v) {
    // One chroma pair serves a 2x2 block, without interpolation. Pixel x 5 in row 3 uses chroma
    // row 1 and the pair that starts at byte 4.
    const uint8_t *uv = in.p + size_t(in.s) * in.h + size_t(r / 2) * in.s + (x & ~1u);
    y = in.p[size_t(r) * in.s + x];
    u = uv[nv21 ? 1 : 0];
    v = uv[nv21 ? 0 : 1];
}

// Serves two targets: BGR through the colour matrix, or, with `bgr` false, YUV 4:4:4, where the
// samples are copied unchanged and each chroma pair is repeated over its 2x2 block.
void yuv420ToPacked(const View &in, bool nv21, const View &out, bool bgr) {
    for (uint32_t r = 0; r < in.h; ++r) {
        uint8_t *o = out.p + size_t(r) * out.s * 3;
        for (uint32_t x = 0; x < in.w; ++x) {
            int y, u, v;
            yuv420Sample(in, nv21, x, r, y, u, v);
            if (bgr) {
                // The constants have the offsets of 16 for luma and 128 for chroma folded in:
                // 1.164 * 16 + 2.017 * 128 = 276.8. With neutral chroma of 128, luma 16 gives 0 in
                // all three channels, and luma 235 gives 254.9, which clamp8 cuts to 254.
                o[3 * x + 0] = clamp8(1.164 * y + 2.017 * u - 276.8);
                o[3 * x + 1] = clamp8(1.164 * y - 0.392 * u - 0.813 * v + 135.616);
                o[3 * x + 2] = clamp8(1.164 * y + 1.596 * v - 222.912);
            } else {
                o[3 * x + 0] = static_cast<uint8_t>(y);
                o[3 * x + 1] = static_cast<uint8_t>(u);
                o[3 * x + 2] = static_cast<uint8_t>(v);
            }
        }
    }
}

void bgrToYuv(const uint8_t *p, double &y, double &u, double &v) {
    // `p` points at B, G, R in that order. The offsets are 16 and 128 plus 0.5, so that clamp8's
    // truncation rounds to nearest. Black gives 16, 128, 128, and white gives 235.5 for luma,
    // stored as 235.
    y = 0.098 * p[0] + 0.504 * p[1] + 0.257 * p[2] + 16.5;
    u = 0.439 * p[0] - 0.291 * p[1] - 0.148 * p[2] + 128.5;
    v = -0.071 * p[0] - 0.368 * p[1] + 0.439 * p[2] + 128.5;
}

void bgrToNv12(const View &in, const View &out) {
    uint8_t *uv = out.p + size_t(out.s) * out.h;
    // The luma of every pixel is written first; the chroma needs a second pass because each of its
    // samples draws on two rows.
    for (uint32_t r = 0; r < in.h; ++r)
        for (uint32_t x = 0; x < in.w; ++x) {
            double y, u, v;
            bgrToYuv(in.p + size_t(r) * in.s * 3 + 3 * x, y, u, v);
            out.p[size_t(r) * out.s + x] = clamp8(y);
        }
    for (uint32_t r = 0; r < in.h; r += 2)
        for (uint32_t x = 0; x < in.w; x += 2) {
            double su = 0, sv = 0;
            // Averages the unrounded chroma of a 2x2 block, so rounding happens once, in clamp8.
            // Reading row r + 1 and column x + 1 needs even sizes, which validityCheck enforces on
            // the NV12 destination and the shape check carries over to the source.
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    double y, u, v;
                    bgrToYuv(in.p + size_t(r + dy) * in.s * 3 + 3 * (x + dx), y, u, v);
                    su += u;
                    sv += v;
                }
            uv[size_t(r / 2) * out.s + x] = clamp8(su / 4);
            uv[size_t(r / 2) * out.s + x + 1] = clamp8(sv / 4);
        }
}

// `kind` selects the work: 0 swaps the outer channels, 1 converts BGR to YUV 4:4:4, and 2 keeps
// the luma alone, so its output has one byte per pixel instead of three.
void packed3(const View &in, const View &out, int kind) {
    for (uint32_t r = 0; r < in.h; ++r) {
        const uint8_t *i = in.p + size_t(r) * in.s * 3;
        uint8_t *o = out.p + size_t(r) * out.s * (kind == 2 ? 1 : 3);
        for (uint32_t x = 0; x < in.w; ++x) {
            if (kind == 0) { // channel swap
                // The same swap serves RGB to BGR and back. It reads i[3 * x] after o[3 * x] has
                // been written, so source and destination must be separate memory.
                o[3 * x] = i[3 * x + 2];
                o[3 * x + 1] = i[3 * x + 1];
                o[3 * x + 2] = i[3 * x];
            } else if (kind == 1) { // BGR to YUV 4:4:4
                double y, u, v;
                bgrToYuv(i + 3 * x, y, u, v);
                o[3 * x] = clamp8(y);
                o[3 * x + 1] = clamp8(u);
                o[3 * x + 2] = clamp8(v);
            } else { // YUV 4:4:4 to grey
                // The first byte of each pixel is the luma, copied without stretching its range.
                o[x] = i[3 * x];
            }
        }
    }
}

// Wider than what run can carry out: the RAW, LAB and YUV420_LEGACY pairs pass here and are turned
// down in run. The caller gets the same code either way, just with another message. A new
// conversion needs an entry here and a branch there.
bool acceptedPair(int s, int d) {
    switch (s) {
    case KZ_NPU_CV_FDT_RAW10:
    case KZ_NPU_CV_FDT_RAW12:
        return d == KZ_NPU_CV_FDT_RAW16;
    case KZ_NPU_CV_FDT_NV12:
    case KZ_NPU_CV_FDT_NV21:
        return d == KZ_NPU_CV_FDT_BGR || d == KZ_NPU_CV_FDT_LAB || d == KZ_NPU_CV_FDT_YUV444;
    case KZ_NPU_CV_FDT_RGB:
        return d == KZ_NPU_CV_FDT_BGR || d == KZ_NPU_CV_FDT_LAB;
    case KZ_NPU_CV_FDT_BGR:
        return d == KZ_NPU_CV_FDT_NV12 || d == KZ_NPU_CV_FDT_YUV444 || d == KZ_NPU_CV_FDT_RGB;
    case KZ_NPU_CV_FDT_YUV444:
        return d == KZ_NPU_CV_FDT_GRAY;
    case KZ_NPU_CV_FDT_UYVY:
    case KZ_NPU_CV_FDT_YUYV:
        return d == KZ_NPU_CV_FDT_NV12 || d == KZ_NPU_CV_FDT_NV21;
    case KZ_NPU_CV_FDT_YUV420_LEGACY:
        return d == KZ_NPU_CV_FDT_NV12;
    default:
        return false;
    }
}

// The library's NPU mode of a model type, or -1 (logged).
int npuMode(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type) {
    // The result is an internal mode for checkHardMode, not the model type: type 5 becomes 1 and
    // type 6 becomes 2.
    switch (static_cast<int>(model_type)) {
    case 0: return 0;
    case 5: return 1;
    case 6: return 2;
    default:
        NPU_CV_THROW("virtual_npu_mode_adapter", "unsupported npu mode: %d\n", static_cast<int>(model_type));
        return -1;
    }
}

// Whether the NPU's hard mode admits `mode` (1, 0), or -1 when the check
// cannot be made (logged).
int checkHardMode(int mode) {
    static const char fn[] = "check_npu_hard_mode";
    KZ_NPU_ATTR_T a{};
    a.nHardMode = 4; // admits no mode
    // If the query fails without filling the structure, the messages below show the preset 4 as
    // the hard mode.
    const uint32_t r = static_cast<uint32_t>(KZ_NPU_Get_Attr(&a));
    if (r == 0x80060003u || r == KZ_NPU_ERR_NOT_INIT) {
        NPU_CV_THROW(fn, "NPU dev uninitialized, the passed virtual npu mode is %d, the real hard mode is %d!\n", mode,
                     static_cast<int>(a.nHardMode));
        return -1;
    }
    if (r != 0) {
        NPU_CV_THROW(fn, "get NPU attr failed, the passed virtual npu mode is %d, the real hard mode is %d!\n", mode,
                     static_cast<int>(a.nHardMode));
        return -1;
    }
    // A plain mismatch comes back as 0 and is left for the caller to log under its own name, while
    // -1 has been logged here already. With the virtual NPU disabled just mode 0 fits; with the
    // 1:1 split, modes 1 and 2 do.
    if (a.nHardMode == KZ_NPU_VIRTUAL_DISABLE)
        return mode == 0;
    if (a.nHardMode == KZ_NPU_VIRTUAL_1_1)
        return mode == 1 || mode == 2;
    NPU_CV_THROW(fn, "Input virtual npu mode mismated with npu hard mode %d!\n", static_cast<int>(a.nHardMode));
    return -1;
}

// ---- crop and resize ------------------------------------------------------

// One plane: rows of `stride` bytes, `ch` bytes per pixel.
struct Plane {
    uint8_t *p = nullptr;
    // `stride` is in bytes here but in pixels in View, so values must not be carried from one to
    // the other unscaled.
    uint32_t w = 0, h = 0, stride = 0, ch = 1;
};

struct IBox {
    int x, y, w, h;
};

// The destination box and the ratios of a source box sw x sh in a
// dst_w x dst_h destination.
IBox alignedDstBox(int horizontal, int vertical, int dstW, int dstH, int sw, int sh, float &wr, float &hr) {
    // NONE on either axis stretches both, so the two ratios may differ and the other axis's
    // alignment has no effect.
    if (horizontal == 0 || vertical == 0) {
        hr = static_cast<float>(double(dstH) / sh);
        wr = static_cast<float>(double(dstW) / sw);
        return {0, 0, dstW, dstH};
    }
    // Offset of the box along one axis: 0 for the start, half of the spare room for the centre,
    // all of it for the end. A box as large as the room gets 0, so the offset cannot turn
    // negative.
    auto place = [](int align, int room, int size) {
        if (room <= size)
            return 0;
        return align == 2 ? (room - size) / 2 : align == 3 ? room - size : 0;
    };
    // Compares dstH / sh with dstW / sw by cross-multiplication, free of rounding and in 64 bits,
    // and takes the smaller ratio so that the whole box fits. A 1280x720 box in 640x640 is bound
    // by the width: the ratio is 0.5, the height 360, and the top offset 140 when centred or 280
    // at the end.
    if (int64_t(dstH) * sw < int64_t(dstW) * sh) {
        const float r = static_cast<float>(double(dstH) / sh);
        wr = hr = r;
        // The scaled side is truncated, so a very narrow box can end up with width 0; resizeBox
        // then draws nothing.
        const int w = static_cast<int>(static_cast<float>(sw) * r);
        return {place(horizontal, dstW, w), 0, w, dstH};
    }
    const float r = static_cast<float>(double(dstW) / sw);
    wr = hr = r;
    const int h = static_cast<int>(static_cast<float>(sh) * r);
    return {0, place(vertical, dstH, h), dstW, h};
}

// The resize plan's width limits; false (logged) when the box cannot be done.
bool widthLimits(const char *fn, const IBox &sb, const IBox &db, float wr, float hr, int ch, int dtype, int horizontal,
                 int vertical, bool withOne) {
    // Three-channel images are counted as four. With the limit in `fits`, width * ch4 may reach
    // 8192, which allows 8192 pixels for one channel and 2048 for RGB or BGR.
    const int ch4 = ch == 3 ? 4 : ch;
    auto inP = [&](float r) {
        // Exact float comparison works here because these ratios are powers of two, which a float
        // holds exactly. `withOne` decides whether an unscaled axis counts as one of them.
        return (withOne && r == 1.0f) || r == 0.5f || r == 0.25f || r == 0.125f || r == 0.0625f;
    };
    auto fits = [&](int w) { return int64_t(w) * ch4 * 16 <= 0x20000; };
    bool ok;
    int tested;
    // Which width is tested depends on the scaling. Above half size on both axes it is the source
    // width; with listed ratios on both axes it is the destination width; in the remaining cases
    // both widths must fit and the shrink factor is limited as well.
    if (wr > 0.5f && hr > 0.5f) {
        ok = fits(sb.w);
        tested = sb.w;
    } else if (inP(wr) && inP(hr)) {
        ok = fits(db.w);
        tested = db.w;
    } else {
        // The whole power of two in the shrink factor. Quotients 16 to 31 give 4 and pass, 32
        // gives 5 and is refused. An enlarged axis has quotient 0 and gets INT32_MIN, which
        // passes.
        auto k = [](int s, int d) {
            const int q = d ? s / d : 0;
            return q > 0 ? static_cast<int>(std::floor(std::log2(double(q)))) : INT32_MIN;
        };
        const int kw = k(sb.w, db.w), kh = k(sb.h, db.h);
        ok = kw <= 4 && kh <= 4 && fits(sb.w) && fits(db.w);
        tested = std::max(sb.w, db.w);
    }
    if (ok)
        return true;
    if (withOne)
        NPU_CV_LOG(fn, "max src box width for this channel is (%d), while your box width is(%d)", 8192 / ch4, tested);
    NPU_CV_LOG(fn,
               "unsupported resize param: src (%d, %d, %d, %d), dst (%d, %d, %d, %d), w ratio %.3f, h ratio %.3f, "
               "color space %d, horizontal align %d, vertical align %d.",
               sb.x, sb.y, sb.w, sb.h, db.x, db.y, db.w, db.h, double(wr), double(hr), dtype, horizontal, vertical);
    return false;
}

// Bilinear resize of box `sb` of `s` into box `db` of `d` (centres aligned).
void resizeBox(const Plane &s, const IBox &sb, const Plane &d, const IBox &db) {
    // An empty box is skipped rather than treated as an error. It can arise when alignedDstBox
    // truncates a side to 0 or when half cuts a side of 1 to 0, and it would otherwise lead to a
    // division by zero below.
    if (sb.w < 1 || sb.h < 1 || db.w < 1 || db.h < 1)
        return;
    const double fx = double(sb.w) / db.w, fy = double(sb.h) / db.h;
    for (int r = 0; r < db.h; ++r) {
        // Maps the centre of an output row back to the source. Shrinking 4 rows to 2 gives
        // positions 0.5 and 2.5, so each output row mixes two source rows equally. When enlarging,
        // the first position would be negative and is held at 0.
        double syf = std::max(0.0, (r + 0.5) * fy - 0.5);
        // Neighbours are limited to the box, not to the image, so pixels outside the crop do not
        // bleed into its edges.
        const int y0 = std::min(int(syf), sb.h - 1), y1 = std::min(y0 + 1, sb.h - 1);
        const double wy = std::min(1.0, syf - y0);
        const uint8_t *r0 = s.p + size_t(sb.y + y0) * s.stride, *r1 = s.p + size_t(sb.y + y1) * s.stride;
        uint8_t *out = d.p + size_t(db.y + r) * d.stride + size_t(db.x) * d.ch;
        for (int c = 0; c < db.w; ++c) {
            double sxf = std::max(0.0, (c + 0.5) * fx - 0.5);
            const int x0 = std::min(int(sxf), sb.w - 1), x1 = std::min(x0 + 1, sb.w - 1);
            const double wx = std::min(1.0, sxf - x0);
            for (uint32_t k = 0; k < s.ch; ++k) {
                const size_t a = size_t(sb.x + x0) * s.ch + k, b = size_t(sb.x + x1) * s.ch + k;
                // Blends along both rows first and then between them. The weights add up to 1, so
                // the rounded result stays within 0..255 and needs no clamp.
                const double v = (r0[a] * (1 - wx) + r0[b] * wx) * (1 - wy) + (r1[a] * (1 - wx) + r1[b] * wx) * wy;
                out[size_t(c) * d.ch + k] = static_cast<uint8_t>(std::lround(v));
            }
        }
    }
}

void fillPlane(const Plane &d, uint8_t v) {
    // Writes just the visible w * ch bytes of each row and leaves the padding up to the stride
    // alone. All channels get the same value.
    for (uint32_t r = 0; r < d.h; ++r)
        memset(d.p + size_t(r) * d.stride, v, size_t(d.w) * d.ch);
}

// The integer boxes (a null list or entry: the whole image); false when a
// box is not inside the image.
bool boundingBoxes(const KZ_NPU_CV_Image &src, uint32_t count, KZ_NPU_CV_Box **boxes, bool even,
                   std::vector<IBox> &out) {
    static const char fn[] = "get_bounding_boxes";
    out.clear();
    for (uint32_t i = 0; i < count; ++i) {
        IBox b{0, 0, int(src.nWidth), int(src.nHeight)};
        // Truncation comes before the checks, so an fX of -0.5 becomes 0 and is accepted, and a
        // width of 0.9 becomes 0 and is refused.
        if (boxes && boxes[i])
            b = {int(boxes[i]->fX), int(boxes[i]->fY), int(boxes[i]->fW), int(boxes[i]->fH)};
        // The sums are 64-bit, so a large offset plus a large size cannot wrap past the test.
        // `even` applies to width and height alone; an odd x or y is allowed.
        if (b.x < 0 || b.y < 0 || b.w < 1 || b.h < 1 || int64_t(b.x) + b.w > src.nWidth ||
            int64_t(b.y) + b.h > src.nHeight || (even && ((b.w & 1) || (b.h & 1)))) {
            NPU_CV_THROW(fn, "invalid box %u: (%d, %d, %d, %d) in %ux%u\n", i, b.x, b.y, b.w, b.h, src.nWidth,
                         src.nHeight);
            return false;
        }
        out.push_back(b);
    }
    return true;
}

// A stride of 0 means rows without padding.
uint32_t strideOf(const KZ_NPU_CV_Image &i) { return i.nStrideW ? i.nStrideW : i.nWidth; }

// A mapped image plane: the luma (or only) plane, or the chroma plane of a
// semi-planar image.
struct MappedPlane {
    Mapped map;
    Plane pl;
    // Maps the whole image, chroma included, even when just one plane is wanted. `pl` points into
    // `map`, so the plane is valid only as long as this object keeps its mapping. Pass `chroma`
    // for NV12 and NV21 alone; a separate UV image is opened as an ordinary plane of two channels.
    bool open(const KZ_NPU_CV_Image &img, bool chroma) {
        const uint32_t s = strideOf(img);
        const int t = img.eDtype;
        const bool semi = t == KZ_NPU_CV_FDT_NV12 || t == KZ_NPU_CV_FDT_NV21;
        if (!map.map(img.pPhy, dataSize(t, s, img.nHeight)))
            return false;
        const uint32_t ch = semi ? 1 : static_cast<uint32_t>(channels(t));
        // The chroma follows stride * height bytes of luma. It has half as many pixels per row but
        // two bytes in each, so its stride in bytes equals that of the luma.
        if (chroma)
            pl = {map.get() + size_t(s) * img.nHeight, img.nWidth / 2, img.nHeight / 2, s, 2};
        else
            pl = {map.get(), img.nWidth, img.nHeight, s * ch, ch};
        return true;
    }
};

// Converts a luma box to chroma pixels, rounding down: x 5 with width 8 becomes x 2 with width 4.
IBox half(const IBox &b) { return {b.x / 2, b.y / 2, b.w / 2, b.h / 2}; }

// The commands of one plane for every box: the fill of the destination when
// the aspect is kept, then the resize into the destination box.
void cropResizePlane(const Plane &src, const std::vector<IBox> &sboxes, std::vector<MappedPlane> &dst,
                     const std::vector<IBox> &dboxes, bool keep, uint8_t fill) {
    // The fill has to come first, since it covers the whole destination and would wipe out the
    // picture. Without `keep` the box spans the destination, so nothing is left to fill.
    for (size_t i = 0; i < sboxes.size(); ++i) {
        if (keep)
            fillPlane(dst[i].pl, fill);
        resizeBox(src, sboxes[i], dst[i].pl, dboxes[i]);
    }
}

// Expects what KZ_NPU_CV_CSC has checked beforehand: valid descriptors, equal shapes and an
// accepted pair of formats. The conversions themselves do no bounds checks.
int run(const KZ_NPU_CV_Image &src, const KZ_NPU_CV_Image &dst) {
    static const char fn[] = "run_npu_cv_task";
    const int s = src.eDtype, d = dst.eDtype;
    const uint32_t ss = src.nStrideW ? src.nStrideW : src.nWidth;
    const uint32_t ds = dst.nStrideW ? dst.nStrideW : dst.nWidth;
    // With a stride below the width, rows would overlap and the last one would run past the mapped
    // size.
    if (ss < src.nWidth || ds < dst.nWidth) {
        NPU_CV_THROW(fn, "stride smaller than width: %u/%u", ss, ds);
        return kFail;
    }
    Mapped in(src.pPhy, dataSize(s, ss, src.nHeight));
    Mapped out(dst.pPhy, dataSize(d, ds, dst.nHeight));
    if (!in.get() || !out.get()) {
        NPU_CV_THROW(fn, "image memory is not contiguous memory: 0x%llx, 0x%llx",
                     static_cast<unsigned long long>(src.pPhy), static_cast<unsigned long long>(dst.pPhy));
        return kFail;
    }
    View vi{in.get(), src.nWidth, src.nHeight, ss}, vo{out.get(), dst.nWidth, dst.nHeight, ds};
    // The branches rely on acceptedPair: an NV12 or NV21 source without LAB leaves BGR or YUV444,
    // and a YUV444 source leaves GRAY. LAB is excluded explicitly so that it reaches the error at
    // the end instead of being written as YUV.
    if (s == KZ_NPU_CV_FDT_UYVY || s == KZ_NPU_CV_FDT_YUYV)
        yuv422ToYuv420(vi, s == KZ_NPU_CV_FDT_UYVY, vo, d == KZ_NPU_CV_FDT_NV21);
    else if ((s == KZ_NPU_CV_FDT_NV12 || s == KZ_NPU_CV_FDT_NV21) && d != KZ_NPU_CV_FDT_LAB)
        yuv420ToPacked(vi, s == KZ_NPU_CV_FDT_NV21, vo, d == KZ_NPU_CV_FDT_BGR);
    else if (s == KZ_NPU_CV_FDT_BGR && d == KZ_NPU_CV_FDT_NV12)
        bgrToNv12(vi, vo);
    else if ((s == KZ_NPU_CV_FDT_RGB && d == KZ_NPU_CV_FDT_BGR) || (s == KZ_NPU_CV_FDT_BGR && d == KZ_NPU_CV_FDT_RGB))
        packed3(vi, vo, 0);
    else if (s == KZ_NPU_CV_FDT_BGR && d == KZ_NPU_CV_FDT_YUV444)
        packed3(vi, vo, 1);
    else if (s == KZ_NPU_CV_FDT_YUV444)
        packed3(vi, vo, 2);
    else {
        NPU_CV_THROW(fn, "unsupport conversion from colorspace %d -> %d\n", s, d);
        return kFail;
    }
    return 0;
}

} // namespace

extern "C" {

void KZ_NPU_CV_SetHardMode(int hard_mode) {
    std::lock_guard<std::mutex> g(g_hostMu);
    // Releases the NPU just when an earlier call here initialised it, so an initialisation made
    // elsewhere is left alone. A negative mode stops after the release, and a failed
    // initialisation leaves the flag false so that the next call releases nothing.
    if (g_hostInit)
        KZ_NPU_Deinit();
    g_hostInit = false;
    if (hard_mode < 0)
        return;
    KZ_NPU_ATTR_T a{};
    a.nHardMode = static_cast<uint32_t>(hard_mode);
    g_hostInit = KZ_NPU_Init_with_attr(&a) == 0;
}

const char *KZ_NPU_CV_Version(void) { return "KZ580A_NPU_CV_KIT_v1.2.3"; }

int KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, KZ_NPU_CV_Image *dst) {
    static const char fn[] = "KZ_NPU_CV_CSC";
    // All checks here and the mappings in run come before the first pixel is written, so a
    // rejected call leaves the destination unchanged.
    if (!validityCheck(src) || !validityCheck(dst))
        return kFail;
    int mode;
    if ((mode = npuMode(model_type)) < 0)
        return kFail;
    const int ok = checkHardMode(mode);
    if (ok < 0)
        return kFail;
    if (!ok) {
        NPU_CV_LOG(fn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CSC!", mode);
        return kFail;
    }
    if (src->nHeight != dst->nHeight || src->nWidth != dst->nWidth) {
        NPU_CV_LOG(fn, "Invalid param: src and dst shapes mismatch: %dx%d != %dx%d", static_cast<int>(src->nHeight),
                   static_cast<int>(src->nWidth), static_cast<int>(dst->nHeight), static_cast<int>(dst->nWidth));
        return kFail;
    }
    // Keeps values outside the format list away from acceptedPair and gives them a message of
    // their own.
    if (src->eDtype < 1 || src->eDtype > 20 || dst->eDtype < 1 || dst->eDtype > 20) {
        NPU_CV_THROW("make_tensor_from_image", "invalid image type %d -> %d\n", static_cast<int>(src->eDtype),
                     static_cast<int>(dst->eDtype));
        return kFail;
    }
    if (!acceptedPair(src->eDtype, dst->eDtype)) {
        NPU_CV_LOG(fn, "Invalid param: unsupported color space conversion: %d -> %d", static_cast<int>(src->eDtype),
                   static_cast<int>(dst->eDtype));
        return kFail;
    }
    return run(*src, *dst);
}

int KZ_NPU_CV_CropResizeImage(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, uint32_t count,
                              KZ_NPU_CV_Image **dst, KZ_NPU_CV_Box **boxes, KZ_NPU_CV_ImageResizeAlignParam horizontal,
                              KZ_NPU_CV_ImageResizeAlignParam vertical, KZ_NPU_CV_Color color) {
    static const char fn[] = "KZ_NPU_CV_CropResizeImage";
    if (count == 0) {
        NPU_CV_LOG(fn, "unsupported dest size %d.", static_cast<int>(count));
        return kFail;
    }
    if (!validityCheck(src))
        return kFail;
    if (!dst) {
        NPU_CV_LOG(fn, "dst images is NULL.");
        return kFail;
    }
    const int mode = npuMode(model_type);
    if (mode < 0)
        return kFail;
    const int ok = checkHardMode(mode);
    if (ok < 0)
        return kFail;
    if (!ok) {
        NPU_CV_LOG(fn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CropResizeImage!", mode);
        return kFail;
    }
    const int t = src->eDtype;
    if (t != KZ_NPU_CV_FDT_NV12 && t != KZ_NPU_CV_FDT_NV21 && t != KZ_NPU_CV_FDT_RGB && t != KZ_NPU_CV_FDT_BGR &&
        t != KZ_NPU_CV_FDT_GRAY) {
        NPU_CV_LOG(fn, "unsupported color space %d, expected NV12/NV21/RGB/BGR/GRAY.", t);
        return kFail;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!validityCheck(dst[i])) {
            NPU_CV_LOG(fn, "validity check failed for dest image %d", static_cast<int>(i));
            return kFail;
        }
        // Height is compared with the previous image and width with the first. As the loop stops
        // at the first difference, both mean equality with image 0, which is compared with itself.
        const KZ_NPU_CV_Image &prev = *dst[i ? i - 1 : 0], &first = *dst[0];
        if (dst[i]->nHeight != prev.nHeight || dst[i]->nWidth != first.nWidth) {
            NPU_CV_LOG(fn, "dest image %d have different size (HxW %dx%d, expected %dx%d)", static_cast<int>(i),
                       static_cast<int>(dst[i]->nHeight), static_cast<int>(dst[i]->nWidth),
                       static_cast<int>(prev.nHeight), static_cast<int>(first.nWidth));
            return kFail;
        }
        if (dst[i]->eDtype != t) {
            NPU_CV_LOG(fn, "dest image %d have different color space %d, expected %d", static_cast<int>(i),
                       static_cast<int>(dst[i]->eDtype), t);
            return kFail;
        }
    }
    // Semi-planar images need even boxes, because the chroma boxes are made by halving, and they
    // count as one channel in the width limit, since the luma plane is the wider job.
    const bool semi = t == KZ_NPU_CV_FDT_NV12 || t == KZ_NPU_CV_FDT_NV21;
    std::vector<IBox> sboxes, dboxes;
    if (!boundingBoxes(*src, count, boxes, semi, sboxes))
        return kFail;
    const int ch = semi ? 1 : channels(t);
    for (uint32_t i = 0; i < count; ++i) {
        float wr, hr;
        // The size of image 0 stands for every destination, which the loop above has made sure of.
        // A single box that cannot be resized rejects the whole call.
        dboxes.push_back(alignedDstBox(horizontal, vertical, int(dst[0]->nWidth), int(dst[0]->nHeight), sboxes[i].w,
                                       sboxes[i].h, wr, hr));
        if (!widthLimits(fn, sboxes[i], dboxes[i], wr, hr, ch, t, horizontal, vertical, true))
            return kFail;
    }
    MappedPlane in;
    std::vector<MappedPlane> out(count);
    if (!in.open(*src, false))
        return kFail;
    // Every destination is mapped before any is drawn, so a failed mapping here leaves them all
    // unchanged.
    for (uint32_t i = 0; i < count; ++i)
        if (!out[i].open(*dst[i], false))
            return kFail;
    const bool keep = horizontal != 0 && vertical != 0;
    cropResizePlane(in.pl, sboxes, out, dboxes, keep, color.au8Color[0]);
    if (semi) {
        MappedPlane inc;
        std::vector<MappedPlane> outc(count);
        inc.open(*src, true);
        std::vector<IBox> sc, dc;
        for (uint32_t i = 0; i < count; ++i) {
            outc[i].open(*dst[i], true);
            sc.push_back(half(sboxes[i]));
            dc.push_back(half(dboxes[i]));
        }
        // Source and destination share a format and each chroma pair is resized as two channels,
        // so the U and V order is kept and NV12 and NV21 need no separate path. The one fill value
        // goes into both U and V.
        cropResizePlane(inc.pl, sc, outc, dc, keep, color.au8Color[1]);
    }
    return 0;
}

int KZ_NPU_CV_CropResizeImageForSplitYUV(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src_y,
                                         const KZ_NPU_CV_Image *src_uv, uint32_t count, KZ_NPU_CV_Image **dst_y,
                                         KZ_NPU_CV_Image **dst_uv, KZ_NPU_CV_Box **boxes,
                                         KZ_NPU_CV_ImageResizeAlignParam horizontal,
                                         KZ_NPU_CV_ImageResizeAlignParam vertical, KZ_NPU_CV_Color color) {
    static const char fn[] = "KZ_NPU_CV_CropResizeImageForSplitYUV";
    if (count == 0) {
        NPU_CV_LOG(fn, "unsupported dest size %d.", static_cast<int>(count));
        return kFail;
    }
    if (!validityCheck(src_y) || !validityCheck(src_uv))
        return kFail;
    if (!dst_y) {
        NPU_CV_LOG(fn, "dst Y images is NULL.");
        return kFail;
    }
    if (!dst_uv) {
        NPU_CV_LOG(fn, "dst UV images is NULL.");
        return kFail;
    }
    const int mode = npuMode(model_type);
    if (mode < 0)
        return kFail;
    const int ok = checkHardMode(mode);
    if (ok < 0)
        return kFail;
    if (!ok) {
        NPU_CV_LOG(fn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CropResizeImageForSplitYUV!",
                   mode);
        return kFail;
    }
    if (src_y->eDtype != KZ_NPU_CV_FDT_GRAY) {
        NPU_CV_LOG(fn, "unsupported color space %d, expected Y(GRAY).", static_cast<int>(src_y->eDtype));
        return kFail;
    }
    if (src_uv->eDtype != KZ_NPU_CV_FDT_UV) {
        NPU_CV_LOG(fn, "unsupported color space %d, expected UV.", static_cast<int>(src_uv->eDtype));
        return kFail;
    }
    // The exact doubling also forces the luma size to be even, which GRAY alone would not require
    // in validityCheck.
    if (src_y->nHeight != 2 * src_uv->nHeight || src_y->nWidth != 2 * src_uv->nWidth) {
        NPU_CV_LOG(fn, "src image Y shape must double for UV: Y(HxW: %dx%d), UV(HxW: %dx%d)",
                   static_cast<int>(src_y->nHeight), static_cast<int>(src_y->nWidth),
                   static_cast<int>(src_uv->nHeight), static_cast<int>(src_uv->nWidth));
        return kFail;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!validityCheck(dst_y[i])) {
            NPU_CV_LOG(fn, "validity check failed for dest Y image %d", static_cast<int>(i));
            return kFail;
        }
        if (!validityCheck(dst_uv[i])) {
            NPU_CV_LOG(fn, "validity check failed for dest UV image %d", static_cast<int>(i));
            return kFail;
        }
        const KZ_NPU_CV_Image &y = *dst_y[i], &uv = *dst_uv[i], &prev = *dst_y[i ? i - 1 : 0], &first = *dst_y[0];
        if (y.nHeight != prev.nHeight || y.nWidth != first.nWidth) {
            NPU_CV_LOG(fn, "destY image %d have different size (HxW %dx%d, expected %dx%d)", static_cast<int>(i),
                       static_cast<int>(y.nHeight), static_cast<int>(y.nWidth), static_cast<int>(prev.nHeight),
                       static_cast<int>(first.nWidth));
            return kFail;
        }
        if (y.eDtype != src_y->eDtype) {
            NPU_CV_LOG(fn, "dest image Y %d have different color space %d, expected %d", static_cast<int>(i),
                       static_cast<int>(y.eDtype), static_cast<int>(src_y->eDtype));
            return kFail;
        }
        if (uv.eDtype != src_uv->eDtype) {
            NPU_CV_LOG(fn, "dest image UV %d have different color space %d, expected %d", static_cast<int>(i),
                       static_cast<int>(uv.eDtype), static_cast<int>(src_uv->eDtype));
            return kFail;
        }
        // Together with the equal luma sizes checked above, this makes all chroma destinations
        // equal in size too.
        if (y.nWidth != 2 * uv.nWidth || y.nHeight != 2 * uv.nHeight) {
            NPU_CV_LOG(fn, "dest images Y shape must double for UV: Y(HxW: %dx%d), (HxW: %dx%d)",
                       static_cast<int>(y.nHeight), static_cast<int>(y.nWidth), static_cast<int>(uv.nHeight),
                       static_cast<int>(uv.nWidth));
            return kFail;
        }
    }
    std::vector<IBox> sboxes, dboxes;
    // Boxes are given in luma pixels and must have even sides whatever the image, because each is
    // halved for the UV plane below.
    if (!boundingBoxes(*src_y, count, boxes, true, sboxes))
        return kFail;
    for (uint32_t i = 0; i < count; ++i) {
        float wr, hr;
        dboxes.push_back(alignedDstBox(horizontal, vertical, int(dst_y[0]->nWidth), int(dst_y[0]->nHeight),
                                       sboxes[i].w, sboxes[i].h, wr, hr));
        // Just the luma is tested, as one channel. With `withOne` false, an axis of ratio exactly
        // 1 next to one of 0.5 falls into the general case that tests both widths, and the
        // separate maximum-width message is not logged.
        if (!widthLimits(fn, sboxes[i], dboxes[i], wr, hr, 1, KZ_NPU_CV_FDT_GRAY, horizontal, vertical, false))
            return kFail;
    }
    const bool keep = horizontal != 0 && vertical != 0;
    MappedPlane iy, iuv;
    std::vector<MappedPlane> oy(count), ouv(count);
    // The UV image has its own memory, so it is opened as a main plane and gets its two bytes per
    // pixel from channels.
    if (!iy.open(*src_y, false) || !iuv.open(*src_uv, false))
        return kFail;
    std::vector<IBox> sc, dc;
    for (uint32_t i = 0; i < count; ++i) {
        if (!oy[i].open(*dst_y[i], false) || !ouv[i].open(*dst_uv[i], false))
            return kFail;
        sc.push_back(half(sboxes[i]));
        dc.push_back(half(dboxes[i]));
    }
    // Drawing starts after all planes are mapped. Element 0 of the colour fills around the luma
    // box, element 1 around the chroma box.
    cropResizePlane(iy.pl, sboxes, oy, dboxes, keep, color.au8Color[0]);
    cropResizePlane(iuv.pl, sc, ouv, dc, keep, color.au8Color[1]);
    return 0;
}

} // extern "C"
