// Colour-space conversion of the NPU vision operators, done on the CPU. The
// argument checks, messages and result codes are the library's; the images
// are reached through their physical addresses as the NPU would reach them.

#include "kz_npu_cv.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "kz_common.h"

extern "C" {
int g_npu_cv_log_level = 4;
}

namespace {

std::atomic<int> g_hardMode{KZ_NPU_VIRTUAL_1_1};
std::mutex g_timeMu;
char g_timeBuf[20];

struct LevelInit {
    LevelInit() {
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

#define NPU_CV_LOG(func, fmt, ...)                                                                           \
    do {                                                                                                     \
        if (g_npu_cv_log_level > 2)                                                                          \
            KZ_SYS_LogPrint_Ex(3, "NPU-CV", 6, "%s [%s]%s: " fmt "\n", nowText(), "E", func, ##__VA_ARGS__); \
    } while (0)
#define NPU_CV_THROW(func, fmt, ...)                                                                         \
    NPU_CV_LOG(func, "throwing an exception in [%s:%d %s]\n\t" fmt "\n", __FILE__, __LINE__, func,          \
               ##__VA_ARGS__)

constexpr int kFail = static_cast<int>(KZ_ERR_NPU_CV_PARAM);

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
        return 2;
    default:
        return 1;
    }
}

// Bytes of an image (only the formats this implementation converts).
uint64_t dataSize(int t, uint64_t stride, uint64_t h) {
    switch (t) {
    case KZ_NPU_CV_FDT_NV12:
    case KZ_NPU_CV_FDT_NV21:
        return stride * h * 3 / 2;
    default:
        return stride * h * static_cast<uint64_t>(channels(t));
    }
}

using Mapped = kz::SysMapping;

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v))); }

struct View {
    uint8_t *p;
    uint32_t w, h, s; // s: stride in pixels
};

void yuv422ToYuv420(const View &in, bool uyvy, const View &out, bool nv21) {
    uint8_t *uv = out.p + size_t(out.s) * out.h;
    const int yo = uyvy ? 1 : 0, uo = uyvy ? 0 : 1, vo = uyvy ? 2 : 3;
    for (uint32_t r = 0; r < in.h; ++r) {
        const uint8_t *row = in.p + size_t(r) * in.s * 2;
        uint8_t *yrow = out.p + size_t(r) * out.s;
        for (uint32_t x = 0; x < in.w; ++x)
            yrow[x] = row[(x / 2) * 4 + yo + (x & 1) * 2];
    }
    for (uint32_t r = 0; r < in.h; r += 2) {
        const uint8_t *a = in.p + size_t(r) * in.s * 2;
        const uint8_t *b = r + 1 < in.h ? a + size_t(in.s) * 2 : a;
        uint8_t *crow = uv + size_t(r / 2) * out.s;
        for (uint32_t x = 0; x < in.w; x += 2) {
            uint8_t u = static_cast<uint8_t>((a[(x / 2) * 4 + uo] + b[(x / 2) * 4 + uo] + 1) / 2);
            uint8_t v = static_cast<uint8_t>((a[(x / 2) * 4 + vo] + b[(x / 2) * 4 + vo] + 1) / 2);
            crow[x + (nv21 ? 1 : 0)] = u;
            crow[x + (nv21 ? 0 : 1)] = v;
        }
    }
}

void yuv420Sample(const View &in, bool nv21, uint32_t x, uint32_t r, int &y, int &u, int &v) {
    const uint8_t *uv = in.p + size_t(in.s) * in.h + size_t(r / 2) * in.s + (x & ~1u);
    y = in.p[size_t(r) * in.s + x];
    u = uv[nv21 ? 1 : 0];
    v = uv[nv21 ? 0 : 1];
}

void yuv420ToPacked(const View &in, bool nv21, const View &out, bool bgr) {
    for (uint32_t r = 0; r < in.h; ++r) {
        uint8_t *o = out.p + size_t(r) * out.s * 3;
        for (uint32_t x = 0; x < in.w; ++x) {
            int y, u, v;
            yuv420Sample(in, nv21, x, r, y, u, v);
            if (bgr) {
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
    y = 0.098 * p[0] + 0.504 * p[1] + 0.257 * p[2] + 16.5;
    u = 0.439 * p[0] - 0.291 * p[1] - 0.148 * p[2] + 128.5;
    v = -0.071 * p[0] - 0.368 * p[1] + 0.439 * p[2] + 128.5;
}

void bgrToNv12(const View &in, const View &out) {
    uint8_t *uv = out.p + size_t(out.s) * out.h;
    for (uint32_t r = 0; r < in.h; ++r)
        for (uint32_t x = 0; x < in.w; ++x) {
            double y, u, v;
            bgrToYuv(in.p + size_t(r) * in.s * 3 + 3 * x, y, u, v);
            out.p[size_t(r) * out.s + x] = clamp8(y);
        }
    for (uint32_t r = 0; r < in.h; r += 2)
        for (uint32_t x = 0; x < in.w; x += 2) {
            double su = 0, sv = 0;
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

void packed3(const View &in, const View &out, int kind) {
    for (uint32_t r = 0; r < in.h; ++r) {
        const uint8_t *i = in.p + size_t(r) * in.s * 3;
        uint8_t *o = out.p + size_t(r) * out.s * (kind == 2 ? 1 : 3);
        for (uint32_t x = 0; x < in.w; ++x) {
            if (kind == 0) { // channel swap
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
                o[x] = i[3 * x];
            }
        }
    }
}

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

int run(const KZ_NPU_CV_Image &src, const KZ_NPU_CV_Image &dst) {
    static const char fn[] = "run_npu_cv_task";
    const int s = src.eDtype, d = dst.eDtype;
    const uint32_t ss = src.nStrideW ? src.nStrideW : src.nWidth;
    const uint32_t ds = dst.nStrideW ? dst.nStrideW : dst.nWidth;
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

void KZ_NPU_CV_SetHardMode(int hard_mode) { g_hardMode = hard_mode; }

const char *KZ_NPU_CV_Version(void) { return "KZ580A_NPU_CV_KIT_v1.2.3"; }

int KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, KZ_NPU_CV_Image *dst) {
    static const char fn[] = "KZ_NPU_CV_CSC";
    if (!validityCheck(src) || !validityCheck(dst))
        return kFail;
    int mode;
    switch (static_cast<int>(model_type)) {
    case 0: mode = 0; break;
    case 5: mode = 1; break;
    case 6: mode = 2; break;
    default:
        NPU_CV_THROW("virtual_npu_mode_adapter", "unsupported npu mode: %d\n", static_cast<int>(model_type));
        return kFail;
    }
    const int hard = g_hardMode;
    bool ok;
    if (hard == KZ_NPU_VIRTUAL_DISABLE) {
        ok = mode == 0;
    } else if (hard == KZ_NPU_VIRTUAL_1_1) {
        ok = mode == 1 || mode == 2;
    } else {
        NPU_CV_THROW("check_npu_hard_mode", "Input virtual npu mode mismated with npu hard mode %d!\n", hard);
        return kFail;
    }
    if (!ok) {
        NPU_CV_LOG(fn, "NPU hard mode and virtual npu mode %d are mismatched for the KZ_NPU_CV_CSC!", mode);
        return kFail;
    }
    if (src->nHeight != dst->nHeight || src->nWidth != dst->nWidth) {
        NPU_CV_LOG(fn, "Invalid param: src and dst shapes mismatch: %dx%d != %dx%d", static_cast<int>(src->nHeight),
                   static_cast<int>(src->nWidth), static_cast<int>(dst->nHeight), static_cast<int>(dst->nWidth));
        return kFail;
    }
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

} // extern "C"
