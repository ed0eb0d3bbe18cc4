// Motion-detection channels of the video-analysis library on the host: each
// keeps the luma of its area from the previous picture and marks the
// macroblocks whose mean absolute difference reaches the luma threshold.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kz_ives.h"
#include "kz_ives_ioctl.h"
#include "kz_ives_testing.h"
#include "kz_kdrv.h"
#include "kz_root.h"

#include <fcntl.h>

namespace {

struct Channel {
    bool open = false;
    KZ_IVES_MD_CHN_ATTR_T attr{};
    std::vector<uint8_t> prev; // the area's luma, row by row
    bool hasPrev = false;
    std::vector<uint8_t> result;
};

struct Fail {
    std::string name;
    int32_t chn;
    int32_t code;
    int times;
};

std::mutex g_mu;
Channel g_chn[KZ_IVES_MD_MAX_CHN];
std::vector<Fail> g_fails;

// The injected result of this call, 0 for none.
int32_t injected(const char *name, int32_t chn)
{
    for (auto it = g_fails.begin(); it != g_fails.end(); ++it) {
        if (it->name == name && (it->chn < 0 || it->chn == chn)) {
            const int32_t code = it->code;
            if (--it->times <= 0)
                g_fails.erase(it);
            return code;
        }
    }
    return 0;
}

bool badChn(int32_t chn)
{
    return chn < 0 || chn >= KZ_IVES_MD_MAX_CHN;
}

// The kernel's copy of the channel records ("/dev/kz_ives", whose proc file
// lists them): the first 36 bytes of the attributes, the threshold's low
// byte at 32, handed over when the node opens. The kernel keys its records
// by their first word: it carries the engine channel (the recorder's
// records hold -1 there, which would make all its channels one). Called
// under g_mu.
int g_kernel_fd = -1;

void tell_kernel(unsigned cmd, int32_t chn, const KZ_IVES_MD_CHN_ATTR_T &a)
{
    static_assert(sizeof(ives_md_chn_attr) <= sizeof(KZ_IVES_MD_CHN_ATTR_T), "kernel record");
    if (g_kernel_fd < 0) {
        kz_kdrv_load("kz_ives"); // the simulated board's module, as the node's first open would
        g_kernel_fd = kz_dev_open("/dev/kz_ives", O_RDWR);
    }
    if (g_kernel_fd < 0)
        return;
    ives_md_chn_attr rec;
    memcpy(&rec, &a, sizeof rec);
    rec.chn = chn;
    kz_dev_ioctl(g_kernel_fd, cmd, &rec);
}

} // namespace

extern "C" {

int32_t KZ_IVES_MD_CreateChn(int32_t chn, const KZ_IVES_MD_CHN_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = injected("KZ_IVES_MD_CreateChn", chn))
        return r;
    if (badChn(chn))
        return int32_t(KZ_ERR_IVES_INVALID_CHN);
    if (!attr)
        return int32_t(KZ_ERR_IVES_NULL_PTR);
    const KZ_IVES_MD_CHN_ATTR_T &a = *attr;
    if (a.stMbSize.u32Width == 0 || a.stMbSize.u32Height == 0 || a.u32Width < a.stMbSize.u32Width ||
        a.u32Height < a.stMbSize.u32Height || a.u32Width > 8192 || a.u32Height > 8192)
        return int32_t(KZ_ERR_IVES_ILLEGAL_PARAM);
    Channel &c = g_chn[chn];
    if (c.open)
        return int32_t(KZ_ERR_IVES_EXIST);
    c.open = true;
    c.attr = a;
    c.prev.assign(size_t(a.u32Width) * a.u32Height, 0);
    c.hasPrev = false;
    c.result.assign(size_t(a.u32Width / a.stMbSize.u32Width) * (a.u32Height / a.stMbSize.u32Height), 0);
    tell_kernel(KZ_IVES_MD_CREATE_CHN, chn, a);
    return 0;
}

int32_t KZ_IVES_MD_DestoryChn(int32_t chn)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = injected("KZ_IVES_MD_DestoryChn", chn))
        return r;
    if (badChn(chn))
        return int32_t(KZ_ERR_IVES_INVALID_CHN);
    if (!g_chn[chn].open)
        return int32_t(KZ_ERR_IVES_UNEXIST);
    tell_kernel(KZ_IVES_MD_DESTROY_CHN, chn, g_chn[chn].attr);
    g_chn[chn] = Channel();
    return 0;
}

int32_t KZ_IVES_MD_Process(int32_t chn, const KZ_VIDEO_FRAME_T *pic, KZ_IVES_MD_RESULT_T *result)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (int32_t r = injected("KZ_IVES_MD_Process", chn))
        return r;
    if (badChn(chn))
        return int32_t(KZ_ERR_IVES_INVALID_CHN);
    if (!pic || !result)
        return int32_t(KZ_ERR_IVES_NULL_PTR);
    Channel &c = g_chn[chn];
    if (!c.open)
        return int32_t(KZ_ERR_IVES_UNEXIST);
    const KZ_IVES_MD_CHN_ATTR_T &a = c.attr;
    const auto *luma = reinterpret_cast<const uint8_t *>(uintptr_t(pic->u64VirAddr[0]));
    const uint32_t stride = pic->u32PicStride[0] ? pic->u32PicStride[0] : pic->u32Width;
    const bool yuv420 = pic->enImgFormat == KZ_FORMAT_YUV420_PLANAR ||
                        pic->enImgFormat == KZ_FORMAT_YUV420_SEMIPLANAR ||
                        pic->enImgFormat == KZ_FORMAT_YUV420_SEMIPLANAR_VU;
    if (!luma || !yuv420 || stride < pic->u32Width || uint64_t(a.u32X) + a.u32Width > pic->u32Width ||
        uint64_t(a.u32Y) + a.u32Height > pic->u32Height)
        return int32_t(KZ_ERR_IVES_ILLEGAL_PARAM);
    const uint32_t mbw = a.stMbSize.u32Width, mbh = a.stMbSize.u32Height;
    const uint32_t cols = a.u32Width / mbw, rows = a.u32Height / mbh;
    const uint64_t blockPixels = uint64_t(mbw) * mbh;
    for (uint32_t by = 0; by < rows; ++by) {
        for (uint32_t bx = 0; bx < cols; ++bx) {
            uint64_t sad = 0;
            for (uint32_t y = by * mbh; y < (by + 1) * mbh; ++y) {
                const uint8_t *cur = luma + size_t(a.u32Y + y) * stride + a.u32X + bx * mbw;
                uint8_t *old = c.prev.data() + size_t(y) * a.u32Width + bx * mbw;
                for (uint32_t x = 0; x < mbw; ++x) {
                    sad += uint64_t(cur[x] > old[x] ? cur[x] - old[x] : old[x] - cur[x]);
                    old[x] = cur[x];
                }
            }
            c.result[size_t(by) * cols + bx] = c.hasPrev && sad >= uint64_t(a.u16ThrdY) * blockPixels ? 1 : 0;
        }
    }
    c.hasPrev = true;
    result->u32Count = uint32_t(c.result.size());
    result->pu8MbResult = c.result.data();
    return 0;
}

void kz_ives_testing_fail_chn(const char *name, int32_t chn, int32_t code, int times)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (name && code && times > 0)
        g_fails.push_back(Fail{name, chn, code, times});
}

int kz_ives_testing_open_channels(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    int n = 0;
    for (const Channel &c : g_chn)
        n += c.open ? 1 : 0;
    return n;
}

int kz_ives_testing_channel(int32_t chn, KZ_IVES_MD_CHN_ATTR_T *attr)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (badChn(chn) || !g_chn[chn].open)
        return 0;
    if (attr)
        *attr = g_chn[chn].attr;
    return 1;
}

void kz_ives_testing_close_all(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    for (Channel &c : g_chn)
        c = Channel();
    g_fails.clear();
}

} // extern "C"
