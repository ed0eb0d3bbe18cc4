// Video encoder channels: H.264 through libx264 and H.265 through libx265,
// both driven by libavcodec, with the channel attributes, rate control,
// IDR requests and stream records of the SoC library.
#include "kz_venc.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

constexpr uint32_t kRecvUnlimited = 0xFFFFFFFFu;
constexpr size_t kMaxQueued = 32;

struct Queued {
    uint64_t phys;
    uint8_t *vir;
    uint32_t cap;   // the block's size
    uint32_t len;
    uint32_t seq;
    uint64_t pts;
    uint32_t nalType;
    bool key;
};

struct Chn {
    std::mutex mu;
    std::condition_variable cv;
    bool alive = true;
    KZ_VENC_CHN_ATTR_T attr{};
    KZ_VENC_RC_PARAM_T rc{};
    bool h264 = true;
    bool receiving = false;
    uint32_t recvLeft = kRecvUnlimited;
    bool idrPending = false;
    bool reopen = true;       // (re)open the codec before the next picture
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    int64_t frameIndex = 0;
    std::deque<Queued> out;
    size_t outBytes = 0;
    uint32_t seq = 0;
    uint32_t held = 0;
    // Blocks of released streams, taken again by the next pictures: a block
    // per picture made and freed costs its system calls, its first-touch
    // page faults and a flush of every thread's address translations.
    std::vector<Queued> spare;
};

constexpr size_t kSpareBlocks = 8;
constexpr uint32_t kBlockStep = 16u << 10; // block sizes are multiples of this

// A channel slot: the channel, or a tombstone after a destroy (fetches then
// answer END_OF_STREAM until the slot is used again).
struct Slot {
    std::shared_ptr<Chn> chn;
    bool destroyed = false;
};

std::mutex g_mu;
Slot g_slots[KZ_VENC_MAX_CHN];
struct HeldInfo {
    uint64_t phys;
    uint32_t cap;
    std::weak_ptr<Chn> chn;
};
std::map<uint64_t, HeldInfo> g_held;  // by virtual address

int32_t lookup(int32_t chn, std::shared_ptr<Chn> &out)
{
    if (chn < 0 || chn >= KZ_VENC_MAX_CHN)
        return (int32_t)KZ_ERR_VENC_INVALID_CHNID;
    std::lock_guard<std::mutex> g(g_mu);
    out = g_slots[chn].chn;
    return out ? 0 : (int32_t)KZ_ERR_VENC_CHN_UNEXIST;
}

// Waits on the channel until `ready` holds: for ever when `timeout_ms` < 0,
// else at most `timeout_ms` ms of platform time (0: not at all).
template <typename Ready>
void waitChn(Chn &c, std::unique_lock<std::mutex> &lk, int32_t timeout_ms, Ready ready)
{
    if (timeout_ms < 0) {
        c.cv.wait(lk, ready);
        return;
    }
    uint64_t deadline = kz_clock_deadline_us((uint64_t)timeout_ms * 1000u);
    uint64_t ns;
    while (!ready() && (ns = kz_clock_wait_ns(deadline)) != 0)
        c.cv.wait_for(lk, std::chrono::nanoseconds(ns));
}

void freeCodec(Chn &c)
{
    if (c.ctx && c.pkt && avcodec_is_open(c.ctx)) {
        // Drain the codec before closing it: libx265 frees its frame
        // encoders' buffers only after a flush.
        if (avcodec_send_frame(c.ctx, nullptr) == 0)
            while (avcodec_receive_packet(c.ctx, c.pkt) == 0)
                av_packet_unref(c.pkt);
    }
    avcodec_free_context(&c.ctx);
    av_frame_free(&c.frame);
    av_packet_free(&c.pkt);
}


bool isH264Mode(uint32_t m) { return m == 1 || m == 2 || m == 3 || m == 6 || m == 7; }
bool isH265Mode(uint32_t m) { return m == 11 || m == 12 || m == 13 || m == 16 || m == 17; }

// Rate-control parameters from the attribute record's mode record.
int32_t rcFromAttr(const KZ_VENC_CHN_ATTR_T &a, KZ_VENC_RC_PARAM_T &rc)
{
    std::memset(&rc, 0, sizeof rc);
    rc.enRcMode = a.enRcMode;
    const uint32_t base = a.enRcMode % 10;
    const uint32_t *w = a.au32RcParam;
    switch (base) {
    case 1: {
        KZ_VENC_CBR_T p;
        std::memcpy(&p, w, sizeof p);
        rc.u32Gop = p.u32Gop; rc.u32SrcFrameRate = p.u32SrcFrameRate; rc.u32DstFrameRate = p.u32DstFrameRate;
        rc.u32BitRate = p.u32BitRate; rc.u32MaxQp = p.u32MaxQp; rc.u32MinQp = p.u32MinQp;
        rc.u32MaxIQp = p.u32MaxIQp; rc.u32MinIQp = p.u32MinIQp; rc.s32IntraQpDelta = p.s32IntraQpDelta;
        break;
    }
    case 2:
    case 3: {
        KZ_VENC_VBR_T p;
        std::memcpy(&p, w, sizeof p);
        rc.u32Gop = p.u32Gop; rc.u32SrcFrameRate = p.u32SrcFrameRate; rc.u32DstFrameRate = p.u32DstFrameRate;
        rc.u32BitRate = p.u32BitRate; rc.u32MaxQp = p.u32MaxQp; rc.u32MinQp = p.u32MinQp;
        rc.u32MaxIQp = p.u32MaxIQp; rc.u32MinIQp = p.u32MinIQp; rc.s32IntraQpDelta = p.s32IntraQpDelta;
        break;
    }
    case 7: {
        KZ_VENC_QPMAP_T p;
        std::memcpy(&p, w, sizeof p);
        rc.u32Gop = p.u32Gop; rc.u32SrcFrameRate = p.u32SrcFrameRate; rc.u32DstFrameRate = p.u32DstFrameRate;
        rc.u32BitRate = p.u32BitRate; rc.u32MaxQp = 51; rc.u32MinQp = 0; rc.u32MaxIQp = 51; rc.u32MinIQp = 0;
        break;
    }
    case 6: {
        KZ_VENC_FIXQP_T p;
        std::memcpy(&p, w, sizeof p);
        rc.u32Gop = p.u32Gop; rc.u32SrcFrameRate = p.u32SrcFrameRate; rc.u32DstFrameRate = p.u32DstFrameRate;
        rc.u32IQp = p.u32IQp; rc.u32PQp = p.u32PQp; rc.u32BQp = p.u32BQp;
        break;
    }
    default:
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    }
    return 0;
}

int32_t checkRc(const KZ_VENC_RC_PARAM_T &rc)
{
    if (rc.u32Gop < 1 || rc.u32Gop > 65536 || rc.u32SrcFrameRate < 1 || rc.u32SrcFrameRate > 240 ||
        rc.u32DstFrameRate < 1 || rc.u32DstFrameRate > rc.u32SrcFrameRate)
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    if (rc.enRcMode % 10 == 6)
        return (rc.u32IQp > 51 || rc.u32PQp > 51 || rc.u32BQp > 51) ? (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM : 0;
    if (rc.u32BitRate < 2 || rc.u32BitRate > 200000 || rc.u32MaxQp > 51 || rc.u32MinQp > rc.u32MaxQp ||
        rc.u32MaxIQp > 51 || rc.u32MinIQp > rc.u32MaxIQp || rc.s32IntraQpDelta < -51 || rc.s32IntraQpDelta > 51)
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    return 0;
}

// H.265's worker pool: one thread per CPU this program may use (taskset, a
// cgroup's cpuset), none when it may use only one.
std::string x265Pool()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int n = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return n > 1 ? std::to_string(n) : std::string("none");
}

std::string fmt(const char *f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

bool openCodec(Chn &c)
{
    freeCodec(c);
    const AVCodec *codec = avcodec_find_encoder_by_name(c.h264 ? "libx264" : "libx265");
    if (!codec)
        return false;
    c.ctx = avcodec_alloc_context3(codec);
    c.frame = av_frame_alloc();
    c.pkt = av_packet_alloc();
    if (!c.ctx || !c.frame || !c.pkt) {
        freeCodec(c);
        return false;
    }
    const KZ_VENC_RC_PARAM_T &rc = c.rc;
    AVCodecContext *x = c.ctx;
    x->width = (int)c.attr.u32PicWidth;
    x->height = (int)c.attr.u32PicHeight;
    x->pix_fmt = AV_PIX_FMT_YUV420P;
    x->time_base = AVRational{1, (int)rc.u32DstFrameRate};
    x->framerate = AVRational{(int)rc.u32DstFrameRate, 1};
    x->gop_size = (int)rc.u32Gop;
    x->keyint_min = (int)rc.u32Gop;
    x->max_b_frames = 0;
    x->thread_count = 1;
    const uint32_t mode = rc.enRcMode % 10;
    const int64_t bps = (int64_t)rc.u32BitRate * 1000;
    // I-frames are `delta` QP below P-frames: a QP ratio of 2^(-delta/6).
    double ipratio = mode == 6 ? std::pow(2.0, ((double)rc.u32PQp - (double)rc.u32IQp) / 6.0)
                               : std::pow(2.0, -(double)rc.s32IntraQpDelta / 6.0);
    if (ipratio < 0.01)
        ipratio = 0.01;
    const uint32_t qmin = rc.u32MinQp < rc.u32MinIQp ? rc.u32MinQp : rc.u32MinIQp;
    const uint32_t qmax = rc.u32MaxQp > rc.u32MaxIQp ? rc.u32MaxQp : rc.u32MaxIQp;
    std::string params;
    av_opt_set(x->priv_data, "preset", "ultrafast", 0);
    av_opt_set(x->priv_data, "tune", "zerolatency", 0);
    av_opt_set(x->priv_data, "forced-idr", "1", 0);
    if (c.h264) {
        params = "scenecut=0:bframes=0:repeat-headers=1:ipratio=" + fmt("%.4f", ipratio);
        if (mode == 6) {
            av_opt_set_int(x->priv_data, "qp", rc.u32PQp, 0);
            params += ":pbratio=" + fmt("%.4f", std::pow(2.0, ((double)rc.u32BQp - rc.u32PQp) / 6.0));
        } else {
            x->qmin = (int)qmin;
            x->qmax = (int)qmax;
            if (mode == 1 || mode == 7) {
                x->bit_rate = bps;
                x->rc_max_rate = bps;
                x->rc_buffer_size = (int)bps;
            } else if (mode == 2) {
                // VBR: quality first, capped at the bit rate through a buffer
                // of one second, so no few seconds carry more than their
                // share plus one second's.
                av_opt_set_double(x->priv_data, "crf", 23, 0);
                x->rc_max_rate = bps;
                x->rc_buffer_size = (int)bps;
            } else {
                x->bit_rate = bps;
            }
        }
        av_opt_set(x->priv_data, "x264-params", params.c_str(), 0);
    } else {
        // Beyond ultrafast, the stand-in takes the cheapest analysis x265
        // has, which still makes a valid stream at the configured rate:
        // 32x32 coding units only (no split decisions), the fast mode
        // decision (rd 1) and no deblocking filter. Pinned to two cores this
        // costs about a third less CPU per 1080p picture than ultrafast
        // alone, which the host needs to keep the camera's rate.
        params = "keyint=" + std::to_string(rc.u32Gop) + ":min-keyint=" + std::to_string(rc.u32Gop) +
                 ":scenecut=0:open-gop=0:bframes=0:repeat-headers=1:annexb=1:log-level=error:frame-threads=1"
                 ":min-cu-size=32:rd=1:no-deblock=1"
                 ":pools=" + x265Pool() + ":ipratio=" + fmt("%.4f", ipratio);
        const std::string k = std::to_string(rc.u32BitRate);
        if (mode == 6) {
            params += ":qp=" + std::to_string(rc.u32PQp) +
                      ":pbratio=" + fmt("%.4f", std::pow(2.0, ((double)rc.u32BQp - rc.u32PQp) / 6.0));
        } else {
            params += ":qpmin=" + std::to_string(qmin) + ":qpmax=" + std::to_string(qmax);
            // CBR and VBR as H.264's, but x265's pictures overrun its buffer
            // by up to a fifth (more at low rates): half a second keeps them
            // within the one second.
            const std::string half = std::to_string(rc.u32BitRate / 2);
            if (mode == 1 || mode == 7)
                params += ":bitrate=" + k + ":vbv-maxrate=" + k + ":vbv-bufsize=" + half;
            else if (mode == 2)
                params += ":crf=23:vbv-maxrate=" + k + ":vbv-bufsize=" + half;
            else
                params += ":bitrate=" + k;
        }
        av_opt_set(x->priv_data, "x265-params", params.c_str(), 0);
    }
    if (avcodec_open2(x, codec, nullptr) < 0) {
        freeCodec(c);
        return false;
    }
    c.frameIndex = 0;
    c.reopen = false;
    return true;
}

// NAL unit type of the first coded slice of an Annex-B access unit.
uint32_t sliceNalType(const uint8_t *p, size_t n, bool h264)
{
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            uint8_t b = p[i + 3];
            uint32_t t = h264 ? (b & 0x1Fu) : ((b >> 1) & 0x3Fu);
            if (h264 ? (t >= 1 && t <= 5) : (t <= 21))
                return t;
            i += 2;
        }
    }
    return 0;
}

// Maps [phys, phys + size) of a held block for reading.
struct Mapped {
    uint8_t *ptr = nullptr;
    uint32_t size = 0;
    Mapped(uint64_t phys, uint64_t len)
    {
        if (phys && len && len < 0x40000000ull) {
            size = (uint32_t)len;
            ptr = static_cast<uint8_t *>(KZ_SYS_Mmap(phys, size));
        }
    }
    ~Mapped()
    {
        if (ptr)
            KZ_SYS_Munmap(ptr, size);
    }
};

int32_t fillPicture(Chn &c, const KZ_VIDEO_FRAME_T *f)
{
    const uint32_t w = c.attr.u32PicWidth, h = c.attr.u32PicHeight;
    if (f->u32Width != w || f->u32Height != h)
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    const int fmtCode = f->enImgFormat;
    if (fmtCode != KZ_FORMAT_YUV420_PLANAR && fmtCode != KZ_FORMAT_YUV420_SEMIPLANAR &&
        fmtCode != KZ_FORMAT_YUV420_SEMIPLANAR_VU)
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    const bool planar = fmtCode == KZ_FORMAT_YUV420_PLANAR;
    const uint32_t s0 = f->u32PicStride[0] ? f->u32PicStride[0] : w;
    const uint32_t s1 = f->u32PicStride[1] ? f->u32PicStride[1] : (planar ? w / 2 : s0);
    const uint32_t s2 = f->u32PicStride[2] ? f->u32PicStride[2] : s1;
    if (s0 < w || s1 < (planar ? w / 2 : w) || (planar && s2 < w / 2))
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    const uint32_t ch = (h + 1) / 2;
    const uint64_t a0 = f->u64PhyAddr[0];
    const uint64_t a1 = f->u64PhyAddr[1] ? f->u64PhyAddr[1] : a0 + (uint64_t)s0 * h;
    const uint64_t a2 = f->u64PhyAddr[2] ? f->u64PhyAddr[2] : a1 + (uint64_t)s1 * ch;
    if (!a0)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    Mapped y(a0, (uint64_t)s0 * h);
    Mapped u(a1, (uint64_t)s1 * ch);
    Mapped v(planar ? a2 : 0, planar ? (uint64_t)s2 * ch : 0);
    if (!y.ptr || !u.ptr || (planar && !v.ptr))
        return (int32_t)KZ_ERR_VENC_UNEXIST;
    AVFrame *fr = c.frame;
    // The picture buffer of the last frame is taken again when the encoder
    // holds no reference to it: a fresh one per picture costs its pages.
    if (!fr->data[0] || fr->format != AV_PIX_FMT_YUV420P || fr->width != (int)w || fr->height != (int)h ||
        av_frame_make_writable(fr) < 0) {
        av_frame_unref(fr);
        fr->format = AV_PIX_FMT_YUV420P;
        fr->width = (int)w;
        fr->height = (int)h;
        if (av_frame_get_buffer(fr, 0) < 0)
            return (int32_t)KZ_ERR_VENC_NOMEM;
    }
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(fr->data[0] + (size_t)r * fr->linesize[0], y.ptr + (size_t)r * s0, w);
    const uint32_t cw = (w + 1) / 2;
    for (uint32_t r = 0; r < ch; ++r) {
        uint8_t *du = fr->data[1] + (size_t)r * fr->linesize[1];
        uint8_t *dv = fr->data[2] + (size_t)r * fr->linesize[2];
        if (planar) {
            std::memcpy(du, u.ptr + (size_t)r * s1, cw);
            std::memcpy(dv, v.ptr + (size_t)r * s2, cw);
        } else {
            // one loop per byte order, so that each splits the pairs with
            // fixed offsets (vectorised) rather than an offset per byte
            const uint8_t *src = u.ptr + (size_t)r * s1;
            uint8_t *first = fmtCode == KZ_FORMAT_YUV420_SEMIPLANAR ? du : dv;
            uint8_t *second = first == du ? dv : du;
            for (uint32_t i = 0; i < cw; ++i) {
                first[i] = src[2 * i];
                second[i] = src[2 * i + 1];
            }
        }
    }
    return 0;
}

void releaseQueued(Queued &q)
{
    KZ_SYS_MemFree(q.phys, q.vir);
}

// A stream block of at least `len` bytes for channel `c` (its lock held): a
// spare one, else a new one; false when none can be had.
bool takeBlock(Chn &c, uint32_t len, Queued *q)
{
    for (size_t i = 0; i < c.spare.size(); ++i)
        if (c.spare[i].cap >= len) {
            q->phys = c.spare[i].phys;
            q->vir = c.spare[i].vir;
            q->cap = c.spare[i].cap;
            c.spare.erase(c.spare.begin() + long(i));
            return true;
        }
    const uint64_t cap = (uint64_t(len) + kBlockStep - 1) / kBlockStep * kBlockStep;
    void *vir = nullptr;
    if (cap > 0xFFFFFFFFull || KZ_SYS_MemAlloc(&q->phys, &vir, (uint32_t)cap, 64, "venc_stream") != 0)
        return false;
    q->vir = static_cast<uint8_t *>(vir);
    q->cap = (uint32_t)cap;
    return true;
}

struct AvLogQuiet {
    AvLogQuiet() { av_log_set_level(AV_LOG_ERROR); }
};

} // namespace

extern "C" {

int32_t KZ_VENC_CreateChn(int32_t chn, const KZ_VENC_CHN_ATTR_T *attr)
{
    static AvLogQuiet quiet;
    if (chn < 0 || chn >= KZ_VENC_MAX_CHN)
        return (int32_t)KZ_ERR_VENC_INVALID_CHNID;
    if (!attr)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    const bool h264 = attr->enType == KZ_PT_H264;
    if ((!h264 && attr->enType != KZ_PT_H265) || (h264 ? !isH264Mode(attr->enRcMode) : !isH265Mode(attr->enRcMode)))
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    if (attr->u32PicWidth < 16 || attr->u32PicWidth > 8192 || attr->u32PicHeight < 16 ||
        attr->u32PicHeight > 8192 || (attr->u32PicWidth & 1) || (attr->u32PicHeight & 1))
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    if (attr->enGopMode > KZ_VENC_GOP_CUSTOM ||
        (attr->enGopMode == KZ_VENC_GOP_CUSTOM &&
         (!attr->unGop.stCustom.ppszFrameDesc || attr->unGop.stCustom.u32FrameNum < 1 ||
          attr->unGop.stCustom.u32FrameNum > 8)))
        return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
    auto c = std::make_shared<Chn>();
    c->attr = *attr;
    c->h264 = h264;
    int32_t r = rcFromAttr(*attr, c->rc);
    if (!r)
        r = checkRc(c->rc);
    if (r)
        return r;
    std::lock_guard<std::mutex> g(g_mu);
    if (g_slots[chn].chn)
        return (int32_t)KZ_ERR_VENC_EXIST;
    g_slots[chn].chn = c;
    g_slots[chn].destroyed = false;
    return 0;
}

int32_t KZ_VENC_DestroyChn(int32_t chn)
{
    if (chn < 0 || chn >= KZ_VENC_MAX_CHN)
        return (int32_t)KZ_ERR_VENC_INVALID_CHNID;
    std::shared_ptr<Chn> c;
    {
        std::lock_guard<std::mutex> g(g_mu);
        c = std::move(g_slots[chn].chn);
        if (!c)
            return (int32_t)KZ_ERR_VENC_CHN_UNEXIST;
        g_slots[chn].destroyed = true;
    }
    std::lock_guard<std::mutex> lk(c->mu);
    c->alive = false;
    c->receiving = false;
    for (auto &q : c->out)
        releaseQueued(q);
    c->out.clear();
    c->outBytes = 0;
    for (auto &q : c->spare)
        releaseQueued(q);
    c->spare.clear();
    freeCodec(*c);
    c->cv.notify_all();
    return 0;
}

int32_t KZ_VENC_StartRecvFrame(int32_t chn, const uint32_t *count)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    if (!count)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> lk(c->mu);
    c->receiving = *count != 0;
    c->recvLeft = *count;
    return 0;
}

int32_t KZ_VENC_StopRecvFrame(int32_t chn)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    std::lock_guard<std::mutex> lk(c->mu);
    c->receiving = false;
    return 0;
}

int32_t KZ_VENC_GetRcParam(int32_t chn, KZ_VENC_RC_PARAM_T *param)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    if (!param)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> lk(c->mu);
    *param = c->rc;
    return 0;
}

int32_t KZ_VENC_SetRcParam(int32_t chn, const KZ_VENC_RC_PARAM_T *param)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    if (!param)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    KZ_VENC_RC_PARAM_T rc = *param;
    std::lock_guard<std::mutex> lk(c->mu);
    rc.enRcMode = c->rc.enRcMode;  // the mode is fixed at creation
    if (int32_t r = checkRc(rc))
        return r;
    if (std::memcmp(&rc, &c->rc, sizeof rc) != 0) {
        c->rc = rc;
        c->reopen = true;
    }
    return 0;
}

int32_t KZ_VENC_SendFrame(int32_t chn, const KZ_VIDEO_FRAME_T *frame, int32_t timeout_ms)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    if (!frame)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    std::unique_lock<std::mutex> lk(c->mu);
    if (!c->receiving)
        return (int32_t)KZ_ERR_VENC_NOT_PERM;
    auto room = [&] {
        return !c->alive || (c->out.size() < kMaxQueued && c->outBytes < (size_t)c->attr.u32BufSize * 4 + (1u << 20));
    };
    waitChn(*c, lk, timeout_ms, room);
    if (!c->alive)
        return (int32_t)KZ_ERR_VENC_CHN_UNEXIST;
    if (!room())
        return (int32_t)KZ_ERR_VENC_BUSY;
    if (c->reopen || !c->ctx) {
        if (!openCodec(*c))
            return (int32_t)KZ_ERR_VENC_ENCODE;
        c->idrPending = true;
    }
    if (int32_t r = fillPicture(*c, frame))
        return r;
    c->frame->pts = c->frameIndex++;
    c->frame->pict_type = c->idrPending ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    c->idrPending = false;
    if (avcodec_send_frame(c->ctx, c->frame) < 0)
        return (int32_t)KZ_ERR_VENC_ENCODE;
    int32_t result = 0;
    while (avcodec_receive_packet(c->ctx, c->pkt) == 0) {
        Queued q{};
        if (!takeBlock(*c, (uint32_t)c->pkt->size, &q)) {
            result = (int32_t)KZ_ERR_VENC_NOMEM;
            av_packet_unref(c->pkt);
            continue;
        }
        q.len = (uint32_t)c->pkt->size;
        std::memcpy(q.vir, c->pkt->data, q.len);
        q.key = (c->pkt->flags & AV_PKT_FLAG_KEY) != 0;
        q.nalType = sliceNalType(q.vir, q.len, c->h264);
        q.pts = frame->u64PTS;  // no encoder delay: one picture in, one stream out
        q.seq = c->seq++;
        c->outBytes += q.len;
        c->out.push_back(q);
        av_packet_unref(c->pkt);
    }
    if (c->recvLeft != kRecvUnlimited && --c->recvLeft == 0)
        c->receiving = false;
    c->cv.notify_all();
    return result;
}

int32_t KZ_VENC_GetStream(int32_t chn, KZ_VENC_STREAM_T *stream, int32_t timeout_ms)
{
    if (chn < 0 || chn >= KZ_VENC_MAX_CHN)
        return (int32_t)KZ_ERR_VENC_INVALID_CHNID;
    if (!stream)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    std::shared_ptr<Chn> c;
    {
        std::lock_guard<std::mutex> g(g_mu);
        c = g_slots[chn].chn;
        if (!c)
            return (int32_t)(g_slots[chn].destroyed ? KZ_ERR_VENC_END_OF_STREAM : KZ_ERR_VENC_CHN_UNEXIST);
    }
    std::unique_lock<std::mutex> lk(c->mu);
    auto ready = [&] { return !c->out.empty() || !c->alive; };
    waitChn(*c, lk, timeout_ms, ready);
    if (!c->alive)
        return (int32_t)KZ_ERR_VENC_END_OF_STREAM;
    if (c->out.empty())
        return (int32_t)KZ_ERR_VENC_QUEUE_EMPTY;
    Queued q = c->out.front();
    c->out.pop_front();
    c->outBytes -= q.len;
    ++c->held;
    std::memset(stream, 0, sizeof *stream);
    stream->u32PackCount = 1;
    stream->u32Seq = q.seq;
    stream->enType = c->attr.enType;
    stream->bKeyFrame = q.key ? 1 : 0;
    stream->stPack[0].u64PhyAddr = q.phys;
    stream->stPack[0].u64VirAddr = (uint64_t)(uintptr_t)q.vir;
    stream->stPack[0].u32Len = q.len;
    stream->stPack[0].u64PTS = q.pts;
    stream->stPack[0].u32DataType = q.nalType;
    stream->stPack[0].bFrameEnd = 1;
    stream->u64PTS = q.pts;
    c->cv.notify_all();
    lk.unlock();
    std::lock_guard<std::mutex> g(g_mu);
    g_held[(uint64_t)(uintptr_t)q.vir] = HeldInfo{q.phys, q.cap, c};
    return 0;
}

int32_t KZ_VENC_ReleaseStream(int32_t chn, const KZ_VENC_STREAM_T *stream)
{
    if (chn < 0 || chn >= KZ_VENC_MAX_CHN)
        return (int32_t)KZ_ERR_VENC_INVALID_CHNID;
    if (!stream)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    HeldInfo info;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_held.find(stream->stPack[0].u64VirAddr);
        if (it == g_held.end() || stream->u32PackCount != 1)
            return (int32_t)KZ_ERR_VENC_ILLEGAL_PARAM;
        info = it->second;
        g_held.erase(it);
    }
    Queued q{};
    q.phys = info.phys;
    q.vir = (uint8_t *)(uintptr_t)stream->stPack[0].u64VirAddr;
    q.cap = info.cap;
    if (auto c = info.chn.lock()) {
        std::lock_guard<std::mutex> lk(c->mu);
        if (c->held)
            --c->held;
        // kept for the channel's next pictures while it lives
        if (c->alive && c->spare.size() < kSpareBlocks) {
            c->spare.push_back(q);
            return 0;
        }
    }
    releaseQueued(q);
    return 0;
}

int32_t KZ_VENC_QueryStatus(int32_t chn, KZ_VENC_CHN_STATUS_T *status)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    if (!status)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> lk(c->mu);
    std::memset(status, 0, sizeof *status);
    status->u32LeftPics = 0;  // pictures are encoded as they are sent
    status->u32LeftStreamFrames = (uint32_t)c->out.size();
    status->u32CurPacks = c->out.empty() ? 0 : 1;
    status->u32LeftStreamBytes = (uint32_t)c->outBytes;
    status->u32LeftRecvPics = c->recvLeft;
    status->u32EncodedFrames = c->seq;
    status->u32HeldStreams = c->held;
    return 0;
}

int32_t KZ_VENC_RequestIDR(int32_t chn, int32_t instant)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    std::lock_guard<std::mutex> lk(c->mu);
    c->idrPending = true;
    return 0;
}

int32_t KZ_VENC_GetChnAttr(int32_t chn, KZ_VENC_CHN_ATTR_T *attr)
{
    std::shared_ptr<Chn> c;
    if (int32_t r = lookup(chn, c))
        return r;
    if (!attr)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> lk(c->mu);
    *attr = c->attr;
    return 0;
}

int32_t KZ_VENC_GetHeldStreams(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return (int32_t)g_held.size();
}

static std::atomic<int32_t> g_vencInits{0};

int32_t KZ_VENC_Init(const KZ_VENC_MOD_PARAM_T *param)
{
    if (!param)
        return (int32_t)KZ_ERR_VENC_NULL_PTR;
    g_vencInits++;
    return 0;
}

int32_t KZ_VENC_Deinit(void)
{
    int32_t n = g_vencInits.load();
    while (n > 0 && !g_vencInits.compare_exchange_weak(n, n - 1)) {
    }
    return 0;
}

int32_t KZ_VENC_GetInitCount(void)
{
    return g_vencInits.load();
}

} // extern "C"

// x265 ties its pool's threads (and its frame thread) to their whole NUMA
// node through libnuma, which widens them beyond the CPUs the program was
// started on: under `taskset -c 0,1` they ran on every core of the host.
// This definition comes before libnuma's for x265 (the encoder library is
// ahead of libnuma in the program's lookup order), so a thread of the pool
// keeps the CPUs of the thread that opened the encoder, which are the
// program's.
extern "C" KZ_API int numa_run_on_node_mask(struct bitmask *)
{
    return 0;
}
