// The simulated group engine behind /dev/ivps_grp<g> and
// /dev/ivps_grp<g>_chn<c>: input queues that hold a reference on each
// frame's block, one engine thread per started group, and bounded output
// FIFOs per channel whose nodes are readable while they hold a frame.
#include "kz_ivps_sim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kz_ivps_drv.h"
#include "kz_ivps_pixels.h"
#include "kz_ivps_rgn.h"

namespace {

using kz::ivpspix::Rect;
using kz::ivpspix::Yuv420;

constexpr int kGroups = KZ_IVPS_MAX_GRP;
constexpr int kChns = KZ_IVPS_MAX_OUT_CHN;
constexpr uint32_t kMaxSize = 8192;

// A frame sent to a group, with the block references the engine holds.
struct InFrame {
    KZ_VIDEO_FRAME_T f;
    std::vector<KZ_BLK> held;
};

struct OutFrame {
    KZ_VIDEO_FRAME_T f;
    KZ_BLK blk;
};

// Keeps or drops frames so that of every `src` frames `dst` pass.
struct RateGate {
    uint64_t seen = 0;
    bool pass(uint32_t src, uint32_t dst) {
        const uint64_t n = seen++;
        if (!src || !dst || dst >= src)
            return true;
        return (n + 1) * dst / src > n * dst / src;
    }
};

struct Chn {
    bool enabled = false;
    std::deque<OutFrame> fifo;
    std::map<KZ_BLK, int> taken;   // results read and not released
    RateGate gate;
    uint64_t nOut = 0, nSkipped = 0;
};

// A group's debug FIFO: a reader that finds it empty asks for the next
// frame behind the group's filter, which the engine then copies into a
// common-pool block (one frame at a time, so it costs nothing unless asked).
struct DebugFifo {
    bool wanted = false;
    std::deque<OutFrame> fifo;
    std::map<KZ_BLK, int> taken;
};

struct Group {
    bool created = false, pplSet = false, started = false, stopping = false, busy = false;
    bool paused = false;           // host control: take no input
    int busyHeld = 0;              // blocks held by the frame in work
    KZ_IVPS_GRP_ATTR_T attr{};
    KZ_IVPS_PIPELINE_ATTR_T ppl{};
    std::deque<InFrame> in;
    Chn chn[kChns];
    RateGate gate;                 // of the group's own filter
    DebugFifo debug;
    std::thread thread;
    uint64_t nIn = 0, nDone = 0, nDropped = 0;
};

struct Fail {
    unsigned long cmd;
    int err;
    int times;
};

struct NodeCtl {
    std::vector<Fail> fails;
    bool noFrame = false;
    bool answer = false;           // answer `answerFrame` to the next read
    KZ_VIDEO_FRAME_T answerFrame;
    std::map<unsigned long, int> counts;
};

struct Node {
    int grp;
    int chn;                       // -1: the group node
    std::string path;
};

struct Engine {
    std::mutex mu;
    std::condition_variable cv;    // engine threads, readers and idle waiters
    Group grp[kGroups];
    Node nodes[kGroups * (1 + kChns)];
    std::map<std::string, NodeCtl> ctl;
    std::map<int, int32_t> readTimeout; // per descriptor, ms
    int openFds = 0;
};

Engine &eng()
{
    static Engine *e = new Engine; // never destroyed: engine threads may outlive static destructors
    return *e;
}

int fail(int err)
{
    errno = err;
    return -1;
}

// Counts the call and answers an injected failure. Called with the lock held.
bool injected(Engine &e, const Node &n, unsigned long cmd, int *err)
{
    NodeCtl &c = e.ctl[n.path];
    c.counts[cmd]++;
    const bool isIoctl = cmd != KZ_IVPS_SIM_OPEN && cmd != KZ_IVPS_SIM_READ;
    if (isIoctl)
        c.counts[KZ_IVPS_SIM_ANY]++;
    for (auto it = c.fails.begin(); it != c.fails.end(); ++it) {
        if (it->cmd == cmd || (it->cmd == KZ_IVPS_SIM_ANY && isIoctl)) {
            *err = it->err;
            if (--it->times <= 0)
                c.fails.erase(it);
            return true;
        }
    }
    return false;
}

void releaseHeld(std::vector<KZ_BLK> &held)
{
    for (KZ_BLK b : held)
        KZ_POOL_DecreaseRefCnt(b, KZ_ID_IVPS);
    held.clear();
}

void flushFifo(Chn &c)
{
    for (OutFrame &o : c.fifo)
        KZ_POOL_ReleaseBlock(o.blk);
    c.fifo.clear();
}

// ---- pixel work -------------------------------------------------------------

// Blends the region canvases attached to filter block `block` (0 the
// group's, 1 + c channel c's) of group `grp` into the picture it has just
// made. A region names its filter as (block << 4) | filter index, so 0x00
// and 0x01 are the group's two filters and 0x10 the first of channel 0.
void blendRegionCanvases(int grp, int block, Yuv420 &pic)
{
    for (uint32_t f = 0; f < KZ_IVPS_MAX_FILTER; ++f)
        kz::ivpsrgn::blend(uint32_t(grp), (uint32_t(block) << 4) | f, pic);
}

// A 4:2:0 picture in heap memory.
struct TempPic {
    std::vector<uint8_t> mem;
    Yuv420 pic;
    TempPic(int fmt, uint32_t w, uint32_t h) {
        const uint32_t s = (w + 1) & ~1u;
        mem.resize(size_t(s) * h + size_t(s) * ((h + 1) / 2));
        pic.fmt = fmt == KZ_FORMAT_YUV420_PLANAR ? KZ_FORMAT_YUV420_SEMIPLANAR : fmt;
        pic.w = w;
        pic.h = h;
        pic.y = mem.data();
        pic.ys = s;
        pic.c1 = mem.data() + size_t(s) * h;
        pic.cs = s;
    }
};

// Scales `from` of `src` to the filter's picture size and turns it by the
// filter's rotation into `dst` (whose size is the turned picture's).
void scaleAndTurn(const Yuv420 &src, Rect from, Yuv420 &dst, unsigned rot)
{
    rot &= 3u;
    if (rot == 0) {
        kz::ivpspix::scale(src, from, dst, Rect{0, 0, dst.w, dst.h});
        return;
    }
    const bool swap = rot == 1 || rot == 3;
    TempPic t(dst.fmt, swap ? dst.h : dst.w, swap ? dst.w : dst.h);
    kz::ivpspix::scale(src, from, t.pic, Rect{0, 0, t.pic.w, t.pic.h});
    kz::ivpspix::flipRotate(t.pic, dst, rot, false, false);
}

unsigned filterRotation(const KZ_IVPS_FILTER_T &f)
{
    return f.eEngine == KZ_IVPS_ENGINE_GDC ? f.tGdcCfg.eRotation : f.tTdpCfg.eRotation;
}

constexpr uint32_t kDewarpUserMesh = 0, kDewarpPerspective = 2;

// The dewarp kind a GDC filter remaps by; -1 when it only scales.
int dewarpKind(const KZ_IVPS_FILTER_T &f)
{
    if (f.eEngine != KZ_IVPS_ENGINE_GDC || !f.tGdcCfg.bDewarpEnable)
        return -1;
    const uint32_t k = f.tGdcCfg.eDewarpType;
    return k == kDewarpUserMesh || k == kDewarpPerspective ? int(k) : -1;
}

// Bytes a user mesh of the filter's size takes; 0 when it has no points.
size_t meshBytes(const KZ_IVPS_GDC_CFG_T &c)
{
    return size_t(c.nMeshWidth) * c.nMeshHeight * sizeof(kz_ivps_mesh_point);
}

// A user mesh: the output pixels of a w x h picture take the source points
// of the table (relative to the rectangle the filter takes).
struct MeshWarp {
    const kz_ivps_mesh_point *t;
    uint32_t mw, mh, w, h;
    double x0, y0;
};

void meshWarpAt(void *ctx, double x, double y, double &sx, double &sy)
{
    const MeshWarp *m = static_cast<MeshWarp *>(ctx);
    kz::ivpspix::meshPoint(m->t, m->mw, m->mh, m->w, m->h, x, y, sx, sy);
    sx += m->x0;
    sy += m->y0;
}

struct MatrixWarp {
    const int64_t *m;
    double x0, y0;
};

void matrixWarpAt(void *ctx, double x, double y, double &sx, double &sy)
{
    const MatrixWarp *m = static_cast<MatrixWarp *>(ctx);
    kz::ivpspix::perspectivePoint(m->m, x, y, sx, sy);
    sx += m->x0;
    sy += m->y0;
}

// What the filter makes of rectangle `from` of `src` in `dst` (whose size is
// the turned picture's): a GDC filter with a user mesh remaps through its
// table (read through its physical address, never past the table's size),
// one with a perspective matrix through the matrix, every other one scales;
// then the filter's rotation turns it. False when the mesh cannot be read.
bool render(const KZ_IVPS_FILTER_T &f, const Yuv420 &src, Rect from, Yuv420 &dst)
{
    const unsigned rot = filterRotation(f) & 3u;
    const int kind = dewarpKind(f);
    if (kind < 0) {
        scaleAndTurn(src, from, dst, rot);
        return true;
    }
    const KZ_IVPS_GDC_CFG_T &c = f.tGdcCfg;
    kz::SysMapping table;
    if (kind == int(kDewarpUserMesh)) {
        const size_t bytes = meshBytes(c);
        // A table that cannot hold every point (or be mapped) is never read:
        // the filter then only scales and turns.
        if (!bytes || bytes > c.nMeshTable || !table.map(c.nMeshPhyAddr, bytes)) {
            scaleAndTurn(src, from, dst, rot);
            return true;
        }
    }
    const bool swap = rot == 1 || rot == 3;
    std::unique_ptr<TempPic> t;
    Yuv420 *out = &dst;
    if (rot) {
        t.reset(new TempPic(dst.fmt, swap ? dst.h : dst.w, swap ? dst.w : dst.h));
        out = &t->pic;
    }
    // Source points outside the picture take its nearest edge.
    if (kind == int(kDewarpUserMesh)) {
        MeshWarp w{reinterpret_cast<const kz_ivps_mesh_point *>(table.get()), c.nMeshWidth, c.nMeshHeight, out->w,
                   out->h, double(from.x), double(from.y)};
        kz::ivpspix::remap(src, *out, meshWarpAt, &w);
    } else {
        MatrixWarp w{c.nPerspectiveMatrix, double(from.x), double(from.y)};
        kz::ivpspix::remap(src, *out, matrixWarpAt, &w);
    }
    if (rot)
        kz::ivpspix::flipRotate(t->pic, dst, rot, false, false);
    return true;
}

// The output of one channel filter for one input picture, in a common-pool
// block; false when no block is free.
bool makeOutput(int grp, int c, const KZ_IVPS_PIPELINE_ATTR_T &ppl, const Yuv420 &src, Rect from,
                const KZ_VIDEO_FRAME_T &inRec, OutFrame *out)
{
    // A channel whose filter is off gives the group's picture as it is.
    KZ_IVPS_FILTER_T flt = ppl.tFilter[1 + c][0];
    if (!flt.bEnable) {
        std::memset(&flt, 0, sizeof flt);
        flt.bEnable = 1;
        flt.eEngine = KZ_IVPS_ENGINE_TDP;
        flt.nDstPicWidth = from.w;
        flt.nDstPicHeight = from.h;
        flt.nDstPicStride = ppl.tFilter[0][0].nDstPicStride >= from.w ? ppl.tFilter[0][0].nDstPicStride : 0;
        flt.eDstPicFormat = uint32_t(src.fmt);
    }
    const uint32_t w = flt.nDstPicWidth, h = flt.nDstPicHeight;
    const uint32_t fw = std::max(flt.nDstFrameWidth, w), fh = std::max(flt.nDstFrameHeight, h);
    const uint32_t stride = flt.nDstPicStride ? flt.nDstPicStride : (fw + 15) & ~15u;
    const int fmt = int(flt.eDstPicFormat);
    const bool yuv = kz::ivpspix::isYuv420(fmt);
    const uint32_t bpp = yuv ? 1 : kz::ivpspix::packedBytes(fmt);
    const uint32_t lumaSize = stride * bpp * fh, size = yuv ? lumaSize + stride * ((fh + 1) / 2) : lumaSize;
    KZ_BLK blk = KZ_POOL_GetBlock(ppl.nOutPoolId, size, nullptr);
    if (blk == KZ_INVALID_BLOCKID)
        return false;
    uint8_t *mem = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
    if (!mem || !phys) {
        KZ_POOL_ReleaseBlock(blk);
        return false;
    }
    std::memset(mem, KZ_IVPS_SIM_PAD_MARKER, size);
    bool ok;
    if (yuv) {
        Yuv420 pic;
        pic.fmt = fmt;
        pic.w = w;
        pic.h = h;
        pic.y = mem;
        pic.ys = stride;
        pic.c1 = mem + lumaSize;
        pic.cs = stride;
        ok = render(flt, src, from, pic);
        if (ok)
            blendRegionCanvases(grp, 1 + c, pic);
    } else {
        // Packed colour layouts: made in 4:2:0 as any other, then converted.
        TempPic t(KZ_FORMAT_YUV420_SEMIPLANAR, w, h);
        ok = render(flt, src, from, t.pic);
        if (ok) {
            blendRegionCanvases(grp, 1 + c, t.pic);
            kz::ivpspix::Pic from420, to;
            from420.fmt = t.pic.fmt;
            from420.w = w;
            from420.h = h;
            from420.yuv = t.pic;
            to.fmt = fmt;
            to.w = w;
            to.h = h;
            to.data = mem;
            to.stride = stride * bpp;
            to.bpp = bpp;
            kz::ivpspix::convert(from420, to);
        }
    }
    if (!ok) {
        KZ_POOL_ReleaseBlock(blk);
        return false;
    }

    KZ_VIDEO_FRAME_T &o = out->f;
    std::memset(&o, 0, sizeof o);
    o.u32Width = fw;
    o.u32Height = fh;
    o.enImgFormat = int32_t(flt.eDstPicFormat);
    o.u32PicStride[0] = stride;
    o.u32PicStride[1] = yuv ? stride : 0;
    o.u64PhyAddr[0] = phys;
    o.u64PhyAddr[1] = yuv ? phys + lumaSize : 0;
    o.u32BlkId[0] = blk;
    o.u32BlkId[1] = KZ_INVALID_BLOCKID;
    o.u32BlkId[2] = KZ_INVALID_BLOCKID;
    o.s16OffsetTop = 0;
    o.s16OffsetBottom = int16_t(h);
    o.s16OffsetLeft = 0;
    o.s16OffsetRight = int16_t(w);
    o.u64PTS = inRec.u64PTS;
    o.u64SeqNum = inRec.u64SeqNum;
    o.u64UserData = inRec.u64UserData;
    o.u32FrameSize = size;
    out->blk = blk;
    return true;
}

// A copy of rectangle `from` of `pic` (the picture behind the group's
// filter) in a common-pool block, as the debug FIFO gives it; false when no
// block is free.
bool makeDebugFrame(const Yuv420 &pic, Rect from, const KZ_VIDEO_FRAME_T &inRec, OutFrame *out)
{
    const uint32_t w = from.w, h = from.h, stride = (w + 15) & ~15u;
    const uint32_t lumaSize = stride * h, size = lumaSize + stride * ((h + 1) / 2);
    KZ_BLK blk = KZ_POOL_GetBlock(-1, size, nullptr);
    if (blk == KZ_INVALID_BLOCKID)
        return false;
    uint8_t *mem = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
    if (!mem || !phys) {
        KZ_POOL_ReleaseBlock(blk);
        return false;
    }
    Yuv420 d;
    d.fmt = pic.fmt;
    d.w = w;
    d.h = h;
    d.y = mem;
    d.ys = stride;
    d.c1 = mem + lumaSize;
    d.cs = stride;
    kz::ivpspix::scale(pic, from, d, Rect{0, 0, w, h});
    KZ_VIDEO_FRAME_T &o = out->f;
    std::memset(&o, 0, sizeof o);
    o.u32Width = w;
    o.u32Height = h;
    o.enImgFormat = int32_t(d.fmt);
    o.u32PicStride[0] = o.u32PicStride[1] = stride;
    o.u64PhyAddr[0] = phys;
    o.u64PhyAddr[1] = phys + lumaSize;
    o.u32BlkId[0] = blk;
    o.u32BlkId[1] = o.u32BlkId[2] = KZ_INVALID_BLOCKID;
    o.s16OffsetRight = int16_t(w);
    o.s16OffsetBottom = int16_t(h);
    o.u64PTS = inRec.u64PTS;
    o.u64SeqNum = inRec.u64SeqNum;
    o.u64UserData = inRec.u64UserData;
    o.u32FrameSize = size;
    out->blk = blk;
    return true;
}

// The input's picture and crop rectangle (its valid window when set).
bool mapInput(const KZ_VIDEO_FRAME_T &f, kz::ivpspix::MappedYuv420 &m, Rect *from)
{
    const uint32_t stride = f.u32PicStride[0] ? f.u32PicStride[0] : f.u32Width;
    if (!m.map(f, f.u32Width, f.u32Height, stride))
        return false;
    *from = Rect{0, 0, f.u32Width, f.u32Height};
    const int l = f.s16OffsetLeft, t = f.s16OffsetTop, r = f.s16OffsetRight, b = f.s16OffsetBottom;
    if (r > 0 && b > 0 && l >= 0 && t >= 0 && l < r && t < b && uint32_t(r) <= f.u32Width &&
        uint32_t(b) <= f.u32Height)
        *from = Rect{uint32_t(l), uint32_t(t), uint32_t(r - l), uint32_t(b - t)};
    return true;
}

void engineThread(int g)
{
    Engine &e = eng();
    Group &gr = e.grp[g];
    std::unique_lock<std::mutex> lk(e.mu);
    for (;;) {
        e.cv.wait(lk, [&] { return gr.stopping || (!gr.paused && !gr.in.empty()); });
        if (gr.stopping)
            break;
        InFrame in = std::move(gr.in.front());
        gr.in.pop_front();
        gr.busy = true;
        gr.busyHeld = int(in.held.size());
        // What this frame passes through, decided in order of arrival.
        const KZ_IVPS_PIPELINE_ATTR_T ppl = gr.ppl;
        const KZ_IVPS_FILTER_T &gf = ppl.tFilter[0][0];
        bool want[kChns] = {};
        bool wantDebug = false;
        if (!gf.bEnable || gr.gate.pass(gf.nSrcFrameRate, gf.nDstFrameRate)) {
            wantDebug = gr.debug.wanted;
            gr.debug.wanted = false;
            for (int c = 0; c < kChns && c < ppl.nOutChnNum; ++c) {
                const KZ_IVPS_FILTER_T &f = ppl.tFilter[1 + c][0];
                if (!gr.chn[c].enabled)
                    continue;
                if (!f.bEnable || gr.chn[c].gate.pass(f.nSrcFrameRate, f.nDstFrameRate))
                    want[c] = true;
                else
                    gr.chn[c].nSkipped++;
            }
        }
        lk.unlock();

        OutFrame outs[kChns];
        bool made[kChns] = {};
        OutFrame dbg;
        bool madeDebug = false;
        kz::ivpspix::MappedYuv420 src;
        Rect from;
        if ((wantDebug || std::any_of(want, want + kChns, [](bool b) { return b; })) && mapInput(in.f, src, &from)) {
            const Yuv420 *pic = &src.pic();
            std::unique_ptr<TempPic> staged;
            bool ok = true;
            if (gf.bEnable && gf.nDstPicWidth && gf.nDstPicHeight) {
                staged.reset(new TempPic(src.pic().fmt, gf.nDstPicWidth, gf.nDstPicHeight));
                ok = render(gf, src.pic(), from, staged->pic);
                blendRegionCanvases(g, 0, staged->pic);
                pic = &staged->pic;
                from = Rect{0, 0, pic->w, pic->h};
            }
            for (int c = 0; ok && c < kChns; ++c)
                if (want[c])
                    made[c] = makeOutput(g, c, ppl, *pic, from, in.f, &outs[c]);
            if (ok && wantDebug)
                madeDebug = makeDebugFrame(*pic, from, in.f, &dbg);
        }

        lk.lock();
        for (int c = 0; c < kChns; ++c) {
            if (!made[c])
                continue;
            Chn &ch = gr.chn[c];
            if (!ch.enabled) {
                KZ_POOL_ReleaseBlock(outs[c].blk);
                continue;
            }
            const size_t depth = ppl.nOutFifoDepth[c] ? ppl.nOutFifoDepth[c] : 2;
            while (ch.fifo.size() >= depth) {
                KZ_POOL_ReleaseBlock(ch.fifo.front().blk);
                ch.fifo.pop_front();
            }
            ch.fifo.push_back(outs[c]);
            ch.nOut++;
        }
        if (madeDebug)
            gr.debug.fifo.push_back(dbg);
        else if (wantDebug) {
            gr.debug.wanted = true; // not made from this frame: the next one
        }
        releaseHeld(in.held);
        gr.busy = false;
        gr.busyHeld = 0;
        gr.nDone++;
        e.cv.notify_all();
        lk.unlock();
        kz_dev_notify();
        lk.lock();
    }
}

// Stops group g's engine thread; called with the lock held (released while
// it joins).
void stopGroup(Engine &e, Group &g, std::unique_lock<std::mutex> &lk)
{
    if (!g.started)
        return;
    g.stopping = true;
    e.cv.notify_all();
    std::thread t = std::move(g.thread);
    lk.unlock();
    t.join();
    lk.lock();
    g.started = false;
    g.stopping = false;
    for (InFrame &f : g.in)
        releaseHeld(f.held);
    g.in.clear();
    e.cv.notify_all();
}

bool pipelineValid(const KZ_IVPS_PIPELINE_ATTR_T &p)
{
    if (p.nOutChnNum > kChns)
        return false;
    for (int b = 0; b <= p.nOutChnNum; ++b) {
        const KZ_IVPS_FILTER_T &f = p.tFilter[b][0];
        if (!f.bEnable)
            continue;
        const uint32_t w = f.nDstPicWidth, h = f.nDstPicHeight;
        if (b == 0 && (!w || !h))
            continue; // a group filter that only keeps its frame-rate pair
        const uint32_t fw = std::max(f.nDstFrameWidth, w);
        if (w < 2 || h < 2 || w > kMaxSize || h > kMaxSize || (w | h) & 1 || fw > kMaxSize ||
            std::max(f.nDstFrameHeight, h) > kMaxSize)
            return false;
        if (f.nDstPicStride && (f.nDstPicStride < fw || f.nDstPicStride > 2 * kMaxSize))
            return false;
        // Channels may give packed colour layouts; the group's own filter
        // feeds them and stays in 4:2:0.
        const bool yuv = f.eDstPicFormat == KZ_IVPS_FMT_NV12 || f.eDstPicFormat == KZ_IVPS_FMT_NV21;
        if (!yuv && (b == 0 || !kz::ivpspix::packedBytes(int(f.eDstPicFormat))))
            return false;
        if (f.eEngine != KZ_IVPS_ENGINE_TDP && f.eEngine != KZ_IVPS_ENGINE_GDC)
            return false;
        // A matrix is projective. (A user mesh whose table cannot hold its
        // points is not refused: the callers' table sizes vary, and such a
        // table is never read.)
        const KZ_IVPS_GDC_CFG_T &g = f.tGdcCfg;
        if (dewarpKind(f) == int(kDewarpPerspective) && g.nPerspectiveMatrix[8] == 0)
            return false;
    }
    return true;
}

// Holds a reference on every distinct block of the frame's planes.
std::vector<KZ_BLK> holdBlocks(const KZ_VIDEO_FRAME_T &f)
{
    std::vector<KZ_BLK> held;
    for (int i = 0; i < 2; ++i) {
        KZ_BLK b = f.u32BlkId[i];
        if (b == KZ_INVALID_BLOCKID && i == 0)
            b = KZ_POOL_PhysAddr2Handle(f.u64PhyAddr[0]);
        if (b == KZ_INVALID_BLOCKID || std::find(held.begin(), held.end(), b) != held.end())
            continue;
        if (KZ_POOL_IncreaseRefCnt(b, KZ_ID_IVPS) == 0)
            held.push_back(b);
    }
    return held;
}

int grpIoctl(Engine &e, const Node &n, unsigned long req, void *arg, std::unique_lock<std::mutex> &lk)
{
    Group &g = e.grp[n.grp];
    if (!arg)
        return fail(EFAULT);
    switch (req) {
    case KZ_IVPS_IOC_GRP_CREATE:
        if (g.created)
            return fail(EEXIST);
        g.created = true;
        std::memcpy(&g.attr, arg, sizeof g.attr);
        return 0;
    case KZ_IVPS_IOC_GRP_DESTROY:
        if (*static_cast<int32_t *>(arg) != n.grp)
            return fail(EINVAL);
        if (!g.created)
            return fail(EPERM);
        stopGroup(e, g, lk);
        for (Chn &c : g.chn) {
            flushFifo(c);
            c.enabled = false;
        }
        for (OutFrame &o : g.debug.fifo)
            KZ_POOL_ReleaseBlock(o.blk);
        g.debug.fifo.clear();
        g.debug.wanted = false;
        g.created = false;
        g.pplSet = false;
        return 0;
    case KZ_IVPS_IOC_GRP_START:
        if (*static_cast<int32_t *>(arg) != n.grp)
            return fail(EINVAL);
        if (!g.created || !g.pplSet)
            return fail(EPERM);
        if (!g.started) {
            g.started = true;
            g.thread = std::thread(engineThread, n.grp);
        }
        return 0;
    case KZ_IVPS_IOC_GRP_STOP:
        if (*static_cast<int32_t *>(arg) != n.grp)
            return fail(EINVAL);
        if (!g.started)
            return fail(EPERM);
        stopGroup(e, g, lk);
        return 0;
    case KZ_IVPS_IOC_GRP_RESET:
        if (!g.created)
            return fail(EPERM);
        for (InFrame &f : g.in)
            releaseHeld(f.held);
        g.in.clear();
        return 0;
    case KZ_IVPS_IOC_PPL_ATTR_SET: {
        if (!g.created)
            return fail(EPERM);
        const auto *p = static_cast<const KZ_IVPS_PIPELINE_ATTR_T *>(arg);
        if (!pipelineValid(*p))
            return fail(EINVAL);
        g.ppl = *p;
        g.pplSet = true;
        g.gate = RateGate{};
        for (Chn &c : g.chn)
            c.gate = RateGate{};
        return 0;
    }
    case KZ_IVPS_IOC_PPL_ATTR_GET:
        if (!g.pplSet)
            return fail(EPERM);
        *static_cast<KZ_IVPS_PIPELINE_ATTR_T *>(arg) = g.ppl;
        return 0;
    case KZ_IVPS_IOC_GRP_SEND: {
        if (!g.started)
            return fail(EPERM);
        const auto *f = static_cast<const KZ_VIDEO_FRAME_T *>(arg);
        if (!f->u32Width || !f->u32Height || !f->u64PhyAddr[0] || !kz::ivpspix::isYuv420(f->enImgFormat) ||
            f->u32Width > kMaxSize || f->u32Height > kMaxSize)
            return fail(EINVAL);
        const size_t depth = g.attr.nInFifoDepth ? g.attr.nInFifoDepth : 2;
        while (g.in.size() >= depth) {
            releaseHeld(g.in.front().held);
            g.in.pop_front();
            g.nDropped++;
            g.nDone++;
        }
        g.in.push_back(InFrame{*f, holdBlocks(*f)});
        g.nIn++;
        e.cv.notify_all();
        return 0;
    }
    case KZ_IVPS_IOC_GRP_CHECK: {
        const int32_t v = *static_cast<int32_t *>(arg);
        return v < 0 || v > kGroups ? fail(EINVAL) : 0;
    }
    case KZ_IVPS_IOC_DEBUGFIFO_GET: {
        if (!g.created)
            return fail(EPERM);
        DebugFifo &d = g.debug;
        if (d.fifo.empty()) {
            d.wanted = true;
            return fail(ENODATA);
        }
        OutFrame o = d.fifo.front();
        d.fifo.pop_front();
        d.taken[o.blk]++;
        auto *rec = static_cast<KZ_IVPS_DEBUGFIFO_FRAME_T *>(arg);
        std::memset(rec, 0, sizeof *rec);
        rec->nFilter = 0; // behind filter 0 of the group's block
        rec->tFrame = o.f;
        return 0;
    }
    case KZ_IVPS_IOC_DEBUGFIFO_RLS: {
        const auto *rec = static_cast<const KZ_IVPS_DEBUGFIFO_FRAME_T *>(arg);
        auto it = g.debug.taken.find(rec->tFrame.u32BlkId[0]);
        if (it == g.debug.taken.end())
            return fail(EINVAL);
        KZ_POOL_ReleaseBlock(it->first);
        if (--it->second == 0)
            g.debug.taken.erase(it);
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

int chnIoctl(Engine &e, const Node &n, int fd, unsigned long req, void *arg)
{
    Group &g = e.grp[n.grp];
    Chn &c = g.chn[n.chn];
    if (!arg)
        return fail(EFAULT);
    switch (req) {
    case KZ_IVPS_IOC_CHN_CREATE:
        if (*static_cast<int32_t *>(arg) != n.chn)
            return fail(EINVAL);
        if (!g.created)
            return fail(EPERM);
        c.enabled = true;
        c.gate = RateGate{};
        return 0;
    case KZ_IVPS_IOC_CHN_DESTROY:
        if (*static_cast<int32_t *>(arg) != n.chn)
            return fail(EINVAL);
        if (!c.enabled)
            return fail(EPERM);
        c.enabled = false;
        flushFifo(c);
        return 0;
    case KZ_IVPS_IOC_CHN_FRAME_RLS: {
        const auto *f = static_cast<const KZ_VIDEO_FRAME_T *>(arg);
        auto it = c.taken.find(f->u32BlkId[0]);
        if (it == c.taken.end())
            return fail(EINVAL);
        KZ_POOL_ReleaseBlock(it->first);
        if (--it->second == 0)
            c.taken.erase(it);
        return 0;
    }
    case KZ_IVPS_IOC_CHN_READ_TIMEOUT:
        e.readTimeout[fd] = *static_cast<int32_t *>(arg);
        return 0;
    default:
        return fail(ENOTTY);
    }
}

// ---- node operations --------------------------------------------------------

int nodeOpen(void *ctx, int fd, int flags)
{
    Engine &e = eng();
    const Node &n = *static_cast<Node *>(ctx);
    std::lock_guard<std::mutex> g(e.mu);
    int err;
    if (injected(e, n, KZ_IVPS_SIM_OPEN, &err))
        return fail(err);
    e.openFds++;
    return 0;
}

int nodeClose(void *ctx, int fd)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    e.openFds--;
    e.readTimeout.erase(fd);
    return 0;
}

ssize_t nodeRead(void *ctx, int fd, void *buf, size_t count)
{
    Engine &e = eng();
    const Node &n = *static_cast<Node *>(ctx);
    std::unique_lock<std::mutex> lk(e.mu);
    int err;
    if (injected(e, n, KZ_IVPS_SIM_READ, &err))
        return fail(err);
    if (n.chn < 0 || !buf)
        return fail(n.chn < 0 ? EINVAL : EFAULT);
    if (count < 1)
        return 0;
    NodeCtl &ctl = e.ctl[n.path];
    if (ctl.noFrame) {
        ctl.noFrame = false;
        return 0;
    }
    if (ctl.answer) {
        ctl.answer = false;
        std::memcpy(buf, &ctl.answerFrame, sizeof ctl.answerFrame);
        return 1;
    }
    Chn &c = e.grp[n.grp].chn[n.chn];
    auto t = e.readTimeout.find(fd);
    const int32_t timeout = t == e.readTimeout.end() ? 0 : t->second;
    if (c.fifo.empty() && timeout > 0) {
        const uint64_t deadline = kz_clock_deadline_us(uint64_t(timeout) * 1000);
        uint64_t ns;
        while (c.fifo.empty() && (ns = kz_clock_wait_ns(deadline)) != 0)
            e.cv.wait_for(lk, std::chrono::nanoseconds(ns));
    }
    if (c.fifo.empty())
        return 0;
    OutFrame o = c.fifo.front();
    c.fifo.pop_front();
    c.taken[o.blk]++;
    std::memcpy(buf, &o.f, sizeof o.f);
    return 1;
}

int nodeIoctl(void *ctx, int fd, unsigned long req, void *arg)
{
    Engine &e = eng();
    const Node &n = *static_cast<Node *>(ctx);
    std::unique_lock<std::mutex> lk(e.mu);
    int err;
    if (injected(e, n, req, &err))
        return fail(err);
    return n.chn < 0 ? grpIoctl(e, n, req, arg, lk) : chnIoctl(e, n, fd, req, arg);
}

short nodePoll(void *ctx, int fd, short events)
{
    Engine &e = eng();
    const Node &n = *static_cast<Node *>(ctx);
    std::lock_guard<std::mutex> g(e.mu);
    if (n.chn < 0)
        return 0;
    return e.grp[n.grp].chn[n.chn].fifo.empty() ? short(0) : short(events & POLLIN);
}

// The nodes exist from the moment the library is loaded.
struct Registrar {
    Registrar() {
        Engine &e = eng();
        kz_sim_dev_ops ops{};
        ops.open = nodeOpen;
        ops.close = nodeClose;
        ops.read = nodeRead;
        ops.ioctl = nodeIoctl;
        ops.poll = nodePoll;
        char path[64];
        for (int g = 0; g < kGroups; ++g)
            for (int c = -1; c < kChns; ++c) {
                if (c < 0)
                    std::snprintf(path, sizeof path, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_GRP, g);
                else
                    std::snprintf(path, sizeof path, KZ_IVPS_DEV_CHN_FMT, KZ_IVPS_DEV_GRP, g, KZ_IVPS_DEV_CHN, c);
                Node &n = e.nodes[g * (1 + kChns) + (c + 1)];
                n.grp = g;
                n.chn = c;
                n.path = path;
                kz_dev_register(path, &ops, &n);
            }
    }
} registrar;

} // namespace

extern "C" {

void kz_ivps_sim_fail(const char *path, unsigned long cmd, int err, int times)
{
    if (!path || times <= 0)
        return;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    e.ctl[path].fails.push_back(Fail{cmd, err, times});
}

void kz_ivps_sim_no_frame(const char *path)
{
    if (!path)
        return;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    e.ctl[path].noFrame = true;
}

void kz_ivps_sim_answer_frame(const char *path, const KZ_VIDEO_FRAME_T *frame)
{
    if (!path || !frame)
        return;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    NodeCtl &c = e.ctl[path];
    c.answer = true;
    c.answerFrame = *frame;
}

int kz_ivps_sim_commands(const char *path, unsigned long cmd)
{
    if (!path)
        return 0;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    auto it = e.ctl.find(path);
    if (it == e.ctl.end())
        return 0;
    auto c = it->second.counts.find(cmd);
    return c == it->second.counts.end() ? 0 : c->second;
}

void kz_ivps_sim_reset_counts(void)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    e.ctl.clear();
}

int kz_ivps_sim_held_blocks(void)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    int n = 0;
    for (const Group &gr : e.grp) {
        for (const InFrame &f : gr.in)
            n += int(f.held.size());
        for (const Chn &c : gr.chn) {
            n += int(c.fifo.size());
            for (const auto &t : c.taken)
                n += t.second;
        }
        n += gr.busyHeld + int(gr.debug.fifo.size());
        for (const auto &t : gr.debug.taken)
            n += t.second;
    }
    return n;
}

int kz_ivps_sim_open_fds(void)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    return e.openFds;
}

void kz_ivps_sim_grp_stats(uint32_t grp, KZ_IVPS_SIM_GRP_STATS_T *stats)
{
    if (!stats)
        return;
    std::memset(stats, 0, sizeof *stats);
    if (grp >= uint32_t(kGroups))
        return;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    const Group &gr = e.grp[grp];
    stats->nIn = gr.nIn;
    stats->nDone = gr.nDone;
    stats->nDropped = gr.nDropped;
    for (int c = 0; c < kChns; ++c) {
        stats->nOut[c] = gr.chn[c].nOut;
        stats->nSkipped[c] = gr.chn[c].nSkipped;
    }
}

int kz_ivps_sim_grp_started(uint32_t grp)
{
    if (grp >= uint32_t(kGroups))
        return 0;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    return e.grp[grp].started ? 1 : 0;
}

void kz_ivps_sim_pause(uint32_t grp, int paused)
{
    if (grp >= uint32_t(kGroups))
        return;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.mu);
    e.grp[grp].paused = paused != 0;
    e.cv.notify_all();
}

int kz_ivps_sim_wait_idle(uint32_t grp, int timeout_ms)
{
    if (grp >= uint32_t(kGroups))
        return -1;
    Engine &e = eng();
    std::unique_lock<std::mutex> lk(e.mu);
    const Group &gr = e.grp[grp];
    auto idle = [&] { return gr.in.empty() && !gr.busy; };
    if (timeout_ms < 0) {
        e.cv.wait(lk, idle);
        return 0;
    }
    const uint64_t deadline = kz_clock_deadline_us(uint64_t(timeout_ms) * 1000);
    uint64_t ns;
    while (!idle() && (ns = kz_clock_wait_ns(deadline)) != 0)
        e.cv.wait_for(lk, std::chrono::nanoseconds(std::min<uint64_t>(ns, 50000000)));
    return idle() ? 0 : -1;
}

} // extern "C"
