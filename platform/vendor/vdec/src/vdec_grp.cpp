// The video-decoder library's groups on the host: libavcodec decodes H.264,
// H.265 and JPEG stream records into NV12 pictures in pool blocks (or blocks of
// the group's own when no pool is attached).
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_sys.h"
#include "kz_vdec.h"
#include "kz_vdec_testing.h"
#include "vdec_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr size_t kQueueMax = 256;       // stream records waiting for the decoder
// ... and at most the group's stream buffer size in bytes of them
constexpr uint32_t kJpegMaxSide = 8192; // pictures of a group without a pool

struct Record {
    std::vector<uint8_t> data;
    uint64_t pts = 0;
    bool eos = false;
};

struct Group {
    KZ_VDEC_GRP_ATTR_T attr{};
    KZ_POOL pool = KZ_INVALID_POOLID;
    int32_t displayMode = 0;
    bool receiving = false;
    bool quit = false;
    bool eosOut = false;     // the end-of-stream picture was taken
    bool dropping = false;   // gave up waiting for blocks until the queued end
    std::deque<Record> in;
    size_t inBytes = 0;      // stream bytes queued in `in`
    std::deque<KZ_VDEC_FRAME_T> out;
    std::mutex mu;
    std::condition_variable cv;
    std::thread worker;
    uint64_t seq = 0;
    int waiters = 0;         // callers waiting inside a send or a get
};

std::mutex g_mu;                        // the group table
Group *g_grp[KZ_VDEC_MAX_GRP] = {};
std::mutex g_blkMu;                     // blocks of groups without a pool
std::map<uint64_t, void *> g_private;   // physical address -> virtual
std::atomic<uint32_t> g_blocksOut{0};
std::atomic<uint32_t> g_decoded{0};
std::atomic<uint32_t> g_errors{0};

bool validGrp(int32_t grp) { return grp >= 0 && grp < KZ_VDEC_MAX_GRP; }

// The group under the table lock, or null.
Group *findGrp(int32_t grp)
{
    if (!validGrp(grp))
        return nullptr;
    return g_grp[grp];
}

void releaseBlock(const KZ_VIDEO_FRAME_T &f)
{
    if (f.u32BlkId[0] != KZ_INVALID_BLOCKID) {
        if (KZ_POOL_ReleaseBlock(f.u32BlkId[0]) == 0)
            g_blocksOut--;
        return;
    }
    void *virt = nullptr;
    {
        std::lock_guard<std::mutex> g(g_blkMu);
        auto it = g_private.find(f.u64PhyAddr[0]);
        if (it == g_private.end())
            return;
        virt = it->second;
        g_private.erase(it);
    }
    KZ_SYS_MemFree(f.u64PhyAddr[0], virt);
    g_blocksOut--;
}

// Takes a block of `size` bytes for a picture: from the pool (waiting while
// every block is held, unless the stream is ending) or of the group's own.
bool takeBlock(Group *g, uint32_t size, KZ_BLK *blk, uint64_t *phys, void **virt)
{
    if (g->pool != KZ_INVALID_POOLID) {
        std::chrono::steady_clock::time_point endingSince{};
        for (;;) {
            KZ_BLK b = KZ_POOL_GetBlock(g->pool, size, nullptr);
            if (b != KZ_INVALID_BLOCKID) {
                *blk = b;
                *phys = KZ_POOL_Handle2PhysAddr(b);
                *virt = KZ_POOL_GetBlockVirAddr(b);
                g_blocksOut++;
                return *virt != nullptr;
            }
            // With the end of the stream queued, a slow reader still gets
            // every picture: the wait gives up only after a second without a
            // free block (a reader that stopped), and then for the rest of
            // the stream.
            std::unique_lock<std::mutex> lk(g->mu);
            if (g->quit || g->dropping)
                return false;
            const bool ending = !g->in.empty() && g->in.back().eos;
            const auto now = std::chrono::steady_clock::now();
            if (!ending) {
                endingSince = {};
            } else if (endingSince == std::chrono::steady_clock::time_point{}) {
                endingSince = now;
            } else if (now - endingSince > std::chrono::seconds(1)) {
                g->dropping = true;
                return false;
            }
            g->cv.wait_for(lk, std::chrono::milliseconds(5));
        }
    }
    if (KZ_SYS_MemAlloc(phys, virt, size, 0, "vdec_pic") != 0)
        return false;
    *blk = KZ_INVALID_BLOCKID;
    {
        std::lock_guard<std::mutex> lk(g_blkMu);
        g_private[*phys] = *virt;
    }
    g_blocksOut++;
    return true;
}

// Chroma sample of plane `p` for output chroma row y and column x.
inline uint8_t chromaAt(const AVFrame *f, int p, int cx, int cy, int sx, int sy)
{
    // (sx, sy): chroma subsampling shifts of the source
    const int x = (cx * 2) >> sx, y = (cy * 2) >> sy;
    return f->data[p][(size_t)y * f->linesize[p] + x];
}

// Writes the decoded picture as NV12 into a block: false when its format or
// size is not one the group takes.
bool emitPicture(Group *g, const AVFrame *f)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    if (!d || f->width < 2 || f->height < 2 || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
        d->comp[0].depth != 8)
        return false;
    const bool gray = d->nb_components == 1;
    if (!gray && (d->nb_components < 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)))
        return false;
    const uint32_t w = (uint32_t)f->width & ~1u, h = (uint32_t)f->height & ~1u;
    const uint32_t maxW = g->pool != KZ_INVALID_POOLID ? g->attr.u32MaxPicWidth : kJpegMaxSide;
    const uint32_t maxH = g->pool != KZ_INVALID_POOLID ? g->attr.u32MaxPicHeight : kJpegMaxSide;
    if (w > maxW || h > maxH)
        return false;
    const uint32_t stride = (w + 15) / 16 * 16, h16 = (h + 15) / 16 * 16;
    const uint32_t size = stride * h16 * 3 / 2;
    KZ_BLK blk = KZ_INVALID_BLOCKID;
    uint64_t phys = 0;
    void *virt = nullptr;
    if (!takeBlock(g, size, &blk, &phys, &virt))
        return false;
    auto *y = static_cast<uint8_t *>(virt);
    uint8_t *uv = y + (size_t)stride * h16;
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(y + (size_t)r * stride, f->data[0] + (size_t)r * f->linesize[0], w);
    for (uint32_t r = 0; r < h / 2; ++r) {
        uint8_t *o = uv + (size_t)r * stride;
        for (uint32_t c = 0; c < w / 2; ++c) {
            if (gray) {
                o[2 * c] = o[2 * c + 1] = 128;
            } else {
                o[2 * c] = chromaAt(f, 1, (int)c, (int)r, d->log2_chroma_w, d->log2_chroma_h);
                o[2 * c + 1] = chromaAt(f, 2, (int)c, (int)r, d->log2_chroma_w, d->log2_chroma_h);
            }
        }
    }
    KZ_VDEC_FRAME_T pic;
    std::memset(&pic, 0, sizeof pic);
    KZ_VIDEO_FRAME_T &v = pic.stVFrame;
    v.u32Width = w;
    v.u32Height = h;
    v.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    v.u32PicStride[0] = v.u32PicStride[1] = stride;
    v.u64PhyAddr[0] = phys;
    v.u64PhyAddr[1] = phys + (uint64_t)stride * h16;
    v.u64VirAddr[0] = (uint64_t)(uintptr_t)y;
    v.u64VirAddr[1] = (uint64_t)(uintptr_t)uv;
    v.u32BlkId[0] = blk;
    v.u32BlkId[1] = blk;
    v.u32BlkId[2] = KZ_INVALID_BLOCKID;
    v.u64PTS = f->best_effort_timestamp == AV_NOPTS_VALUE ? (uint64_t)f->pts : (uint64_t)f->best_effort_timestamp;
    v.u32FrameSize = size;
    std::lock_guard<std::mutex> lk(g->mu);
    v.u64SeqNum = ++g->seq;
    g->out.push_back(pic);
    g->cv.notify_all();
    return true;
}

void drain(Group *g, AVCodecContext *ctx, AVFrame *frm)
{
    while (avcodec_receive_frame(ctx, frm) == 0) {
        if (emitPicture(g, frm))
            g_decoded++;
        else
            g_errors++;
        av_frame_unref(frm);
    }
}

// The coding of a video stream from its first unit behind a start code: a
// group for video (payload 96) decodes H.265 as well as H.264, as the
// recorder's main streams are H.265. The two-byte headers of an H.265
// VPS, SPS, PPS or access-unit delimiter (layer 0, temporal id 1) are not
// H.264 units a stream begins with.
AVCodecID videoCoding(const std::vector<uint8_t> &d)
{
    for (size_t i = 0; i + 4 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const uint8_t h0 = d[i + 3], h1 = d[i + 4];
        const int type = (h0 >> 1) & 0x3F;
        if ((h0 & 0x81) == 0 && h1 == 1 && type >= 32 && type <= 35)
            return AV_CODEC_ID_HEVC;
        return AV_CODEC_ID_H264;
    }
    return AV_CODEC_ID_H264;
}

AVCodecContext *openDecoder(AVCodecID id)
{
    const AVCodec *codec = avcodec_find_decoder(id);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx) {
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            avcodec_free_context(&ctx);
    }
    return ctx;
}

void workerMain(Group *g)
{
    const bool jpeg = g->attr.enType == 26;
    // JPEG at once; video once the first record tells its coding, again
    // after each end of the stream.
    AVCodecContext *ctx = jpeg ? openDecoder(AV_CODEC_ID_MJPEG) : nullptr;
    bool opened = jpeg;
    AVFrame *frm = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    for (;;) {
        Record rec;
        {
            std::unique_lock<std::mutex> lk(g->mu);
            g->cv.wait(lk, [&] { return g->quit || !g->in.empty(); });
            if (g->quit)
                break;
            rec = std::move(g->in.front());
            g->in.pop_front();
            g->inBytes -= rec.data.size();
            g->cv.notify_all();
        }
        if (rec.eos) {
            if (ctx) {
                avcodec_send_packet(ctx, nullptr);
                drain(g, ctx, frm);
                avcodec_flush_buffers(ctx);
            }
            if (!jpeg) {
                avcodec_free_context(&ctx);
                opened = false;
            }
            {
                std::lock_guard<std::mutex> lk(g->mu);
                g->dropping = false;
            }
            KZ_VDEC_FRAME_T end;
            std::memset(&end, 0, sizeof end);
            end.bEndOfStream = 1;
            end.stVFrame.u32BlkId[0] = end.stVFrame.u32BlkId[1] = end.stVFrame.u32BlkId[2] = KZ_INVALID_BLOCKID;
            std::lock_guard<std::mutex> lk(g->mu);
            g->out.push_back(end);
            g->cv.notify_all();
            continue;
        }
        if (!opened && !rec.data.empty()) {
            ctx = openDecoder(g->attr.enType == 265 ? AV_CODEC_ID_HEVC : videoCoding(rec.data));
            opened = true;
        }
        if (!ctx || !pkt || !frm || rec.data.empty()) {
            g_errors++;
            continue;
        }
        if (av_new_packet(pkt, (int)rec.data.size()) < 0) {
            g_errors++;
            continue;
        }
        std::memcpy(pkt->data, rec.data.data(), rec.data.size());
        pkt->pts = (int64_t)rec.pts;
        if (avcodec_send_packet(ctx, pkt) < 0)
            g_errors++;
        av_packet_unref(pkt);
        drain(g, ctx, frm);
    }
    av_packet_free(&pkt);
    av_frame_free(&frm);
    avcodec_free_context(&ctx);
}

} // namespace

namespace kzvdec {

int32_t createGrp(int32_t grp, const KZ_VDEC_GRP_ATTR_T *attr)
{
    if (!attr)
        return (int32_t)KZ_ERR_VDEC_NULL_PTR;
    if (!validGrp(grp) || (attr->enType != 96 && attr->enType != 265 && attr->enType != 26) || !attr->u32MaxPicWidth ||
        !attr->u32MaxPicHeight || !attr->u32StreamBufSize)
        return (int32_t)KZ_ERR_VDEC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_grp[grp])
        return (int32_t)KZ_ERR_VDEC_EXIST;
    Group *g = new Group;
    g->attr = *attr;
    g->worker = std::thread(workerMain, g);
    g_grp[grp] = g;
    return 0;
}

int32_t destroyGrp(int32_t grp)
{
    Group *g;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g = findGrp(grp);
        if (!g)
            return (int32_t)KZ_ERR_VDEC_UNEXIST;
        g_grp[grp] = nullptr;
    }
    {
        std::unique_lock<std::mutex> lk(g->mu);
        g->quit = true;
        g->cv.notify_all();
        g->cv.wait(lk, [&] { return g->waiters == 0; });
    }
    g->worker.join();
    for (const KZ_VDEC_FRAME_T &p : g->out)
        if (!p.bEndOfStream)
            releaseBlock(p.stVFrame);
    delete g;
    return 0;
}

// Runs `fn` on the group under its own lock (the table lock held meanwhile,
// so the group cannot go).
template <class Fn> int32_t withGroup(int32_t grp, Fn fn)
{
    std::lock_guard<std::mutex> lk(g_mu);
    Group *g = findGrp(grp);
    if (!g)
        return (int32_t)KZ_ERR_VDEC_UNEXIST;
    std::lock_guard<std::mutex> gl(g->mu);
    return fn(g);
}

int32_t attachPool(int32_t grp, KZ_POOL pool)
{
    if (pool == KZ_INVALID_POOLID)
        return (int32_t)KZ_ERR_VDEC_ILLEGAL_PARAM;
    return withGroup(grp, [&](Group *g) {
        if (g->pool != KZ_INVALID_POOLID)
            return (int32_t)KZ_ERR_VDEC_NOT_PERM;
        g->pool = pool;
        return 0;
    });
}

int32_t detachPool(int32_t grp)
{
    return withGroup(grp, [&](Group *g) {
        if (g->pool == KZ_INVALID_POOLID)
            return (int32_t)KZ_ERR_VDEC_NOT_PERM;
        g->pool = KZ_INVALID_POOLID;
        return 0;
    });
}

int32_t setDisplayMode(int32_t grp, int32_t mode)
{
    return withGroup(grp, [&](Group *g) {
        g->displayMode = mode;
        return 0;
    });
}

int32_t getDisplayMode(int32_t grp, int32_t *mode)
{
    if (!mode)
        return (int32_t)KZ_ERR_VDEC_NULL_PTR;
    return withGroup(grp, [&](Group *g) {
        *mode = g->displayMode;
        return 0;
    });
}

int32_t startRecv(int32_t grp)
{
    return withGroup(grp, [&](Group *g) {
        g->receiving = true;
        g->eosOut = false;
        return 0;
    });
}

int32_t stopRecv(int32_t grp)
{
    return withGroup(grp, [&](Group *g) {
        g->receiving = false;
        return 0;
    });
}

int32_t sendStream(int32_t grp, const KZ_VDEC_STREAM_T *s, int32_t timeoutMs)
{
    if (!s)
        return (int32_t)KZ_ERR_VDEC_NULL_PTR;
    Record rec;
    rec.eos = s->bEndOfStream != 0;
    rec.pts = s->u64PTS;
    std::unique_lock<std::mutex> lk(g_mu);
    Group *g = findGrp(grp);
    if (!g)
        return (int32_t)KZ_ERR_VDEC_UNEXIST;
    std::unique_lock<std::mutex> gl(g->mu);
    if (!g->receiving)
        return (int32_t)KZ_ERR_VDEC_NOT_PERM;
    if (!rec.eos) {
        if (!s->pu8Addr || !s->u32StreamLen)
            return (int32_t)KZ_ERR_VDEC_NULL_PTR;
        if (s->u32StreamLen > g->attr.u32StreamBufSize)
            return (int32_t)KZ_ERR_VDEC_ILLEGAL_PARAM;
        rec.data.assign(s->pu8Addr, s->pu8Addr + s->u32StreamLen);
        auto full = [&] {
            return g->in.size() >= kQueueMax || g->inBytes + rec.data.size() > g->attr.u32StreamBufSize;
        };
        if (full()) {
            if (timeoutMs == 0)
                return (int32_t)KZ_ERR_VDEC_BUF_FULL;
            // Wait for room without holding the table: the group stays, as
            // only its destroy removes it and that needs the caller's stop.
            lk.unlock();
            auto room = [&] { return g->quit || !g->receiving || !full(); };
            ++g->waiters;
            bool got = true;
            if (timeoutMs < 0)
                g->cv.wait(gl, room);
            else
                got = g->cv.wait_for(gl, std::chrono::milliseconds(timeoutMs), room);
            --g->waiters;
            g->cv.notify_all();
            if (g->quit || !g->receiving)
                return (int32_t)KZ_ERR_VDEC_NOT_PERM;
            if (!got)
                return (int32_t)KZ_ERR_VDEC_BUF_FULL;
        }
    }
    g->inBytes += rec.data.size();
    g->in.push_back(std::move(rec));
    g->cv.notify_all();
    return 0;
}

int32_t getFrame(int32_t grp, KZ_VDEC_FRAME_T *frame, int32_t timeoutMs)
{
    if (!frame)
        return (int32_t)KZ_ERR_VDEC_NULL_PTR;
    std::unique_lock<std::mutex> lk(g_mu);
    Group *g = findGrp(grp);
    if (!g)
        return (int32_t)KZ_ERR_VDEC_UNEXIST;
    std::unique_lock<std::mutex> gl(g->mu);
    lk.unlock();
    if (g->eosOut && g->out.empty())
        return (int32_t)KZ_ERR_VDEC_END_OF_STREAM;
    auto ready = [&] { return g->quit || !g->out.empty(); };
    ++g->waiters;
    if (timeoutMs < 0)
        g->cv.wait(gl, ready);
    else if (timeoutMs > 0)
        g->cv.wait_for(gl, std::chrono::milliseconds(timeoutMs), ready);
    --g->waiters;
    g->cv.notify_all();
    if (g->quit)
        return (int32_t)KZ_ERR_VDEC_UNEXIST;
    if (g->out.empty())
        return (int32_t)KZ_ERR_VDEC_BUF_EMPTY;
    *frame = g->out.front();
    g->out.pop_front();
    if (frame->bEndOfStream)
        g->eosOut = true;
    return 0;
}

int32_t releaseFrame(int32_t grp, const KZ_VDEC_FRAME_T *frame)
{
    if (!frame)
        return (int32_t)KZ_ERR_VDEC_NULL_PTR;
    if (frame->bEndOfStream)
        return 0;
    const KZ_VIDEO_FRAME_T &v = frame->stVFrame;
    if (v.u32BlkId[0] == KZ_INVALID_BLOCKID) {
        std::lock_guard<std::mutex> lk(g_blkMu);
        if (!g_private.count(v.u64PhyAddr[0]))
            return (int32_t)KZ_ERR_VDEC_ILLEGAL_PARAM;
    }
    releaseBlock(v);
    return 0;
}

uint32_t blocksOut() { return g_blocksOut.load(); }
uint32_t decoded() { return g_decoded.load(); }
uint32_t decodeErrors() { return g_errors.load(); }

} // namespace kzvdec
