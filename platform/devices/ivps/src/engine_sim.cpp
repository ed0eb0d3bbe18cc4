// The simulated TDP and GDC engines behind /dev/ivps_tdp0 and /dev/ivps_gdc0.
//
// A job is the attribute command (what to produce and where), for a GDC
// user mesh the mesh command, and the send of the input frame record; the
// engine does the pixel work during the send, through the frames' physical
// addresses, and queues the output record, which makes the node readable.
// read(fd, record, 1) gives it back (1) or nothing (0).
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "kz_ivps_drv.h"
#include "kz_ivps_pixels.h"
#include "kz_ivps_eng.h"

namespace {

using namespace kz::ivpspix;

// Each open descriptor has its own Node, made by opOpen and erased by opClose, so attributes, mesh
// and queued outputs of two descriptors on one engine stay apart.
struct Node {
    std::deque<ivps_drv_frame> fifo;
    bool answered = false; // a job answered without a frame, not yet read
    bool haveAttr = false;
    tdp_job job;
    gdc_drv_attr gdc;
    bool meshOk = false;
    // Meaningful while meshOk is set. A new GDC attribute clears the flag but leaves the old
    // points here.
    std::vector<kz_ivps_mesh_point> mesh;
};

// State of one engine, shared by its descriptors. The callbacks and the control functions at the
// end of the file take mu before touching the changing members.
struct Engine {
    kz_ivps_eng_engine kind;
    const char *path;
    std::mutex mu;
    kz_ivps_eng_stats stats{};
    bool failArmed = false;
    uint32_t failCmd = 0;
    int failErr = 0;
    // Number of coming successful sends whose output record is withheld.
    uint32_t drop = 0;
    bool noWork = false;
    // Set by the attribute command and cleared by a read or a failed send. It belongs to the
    // engine, not the descriptor, so an attribute command that finds it set counts as an overlap
    // even when another descriptor began the job.
    bool inFlight = false;
    bool haveLastAttr = false, haveLastFrame = false;
    tdp_job lastJob;
    gdc_drv_attr lastGdc;
    ivps_drv_frame lastFrame;
    std::map<int, std::unique_ptr<Node>> nodes;
};

// The initialisers are positional and must follow the member order of Engine. The order of the two
// entries matters as well, because eng() picks index 1 for the GDC and 0 otherwise.
Engine g_eng[2] = {{KZ_IVPS_ENG_TDP, "/dev/ivps_tdp0", {}, {}, false, 0, 0, 0, false, false, false, false, {}, {}, {}, {}},
                   {KZ_IVPS_ENG_GDC, "/dev/ivps_gdc0", {}, {}, false, 0, 0, 0, false, false, false, false, {}, {}, {}, {}}};

int fail(int e)
{
    errno = e;
    return -1;
}

// Public identifier of a driver format code; -1 for one the engines do not take.
int fmtOf(uint32_t drv)
{
    switch (drv) {
    case 0x00000: return 1;
    case 0x10000: return 2;
    case 6: return 65;
    case 0x10006: return 83;
    case 3: return 72;
    case 4: return 71;
    case 9: return 73;
    case 1: return 70;
    case 2: return 69;
    case 7: return 80;
    case 8: return 81;
    default: return -1;
    }
}

// A picture reached through its physical planes: rows [y, y + h) of a frame
// whose rows are `stride` pixels, from column x.
class MappedPic {
public:
    bool map(int fmt, uint64_t a0, uint64_t a1, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        // The sum is widened to 64 bits so that a large x cannot wrap round and pass the check
        // against the stride.
        if (fmt < 0 || !w || !h || !a0 || uint64_t(x) + w > stride)
            return false;
        Pic &p = pic_;
        p.fmt = fmt;
        p.w = w;
        p.h = h;
        if (isYuv420(fmt)) {
            // One chroma pair serves a 2x2 block, so an odd origin moves back to the block's
            // start: (5, 3) becomes (4, 2). Moving left cannot break the stride check already
            // made.
            x &= ~1u;
            y &= ~1u;
            if (!a1)
                return false;
            // Rounded up so that an odd last row keeps its chroma: h = 5 needs 3 rows.
            const uint32_t rows = (h + 1) / 2;
            // An interleaved chroma row takes as many bytes as a luma row, but there are half as
            // many rows. With stride 1920 and y = 4, luma starts 7680 bytes in and chroma 3840.
            if (!y_.map(a0 + uint64_t(y) * stride, uint64_t(stride) * h) ||
                !c_.map(a1 + uint64_t(y / 2) * stride, uint64_t(stride) * rows))
                return false;
            p.yuv.fmt = fmt;
            p.yuv.w = w;
            p.yuv.h = h;
            p.yuv.y = y_.get() + x;
            p.yuv.ys = stride;
            p.yuv.c1 = c_.get() + x;
            p.yuv.cs = stride;
            return true;
        }
        p.bpp = packedBytes(fmt);
        // The caller's stride counts pixels while Pic wants bytes here, so 640 pixels of 3 bytes
        // give 1920.
        p.stride = stride * p.bpp;
        if (!p.bpp || !y_.map(a0 + uint64_t(y) * p.stride, uint64_t(p.stride) * h))
            return false;
        p.data = y_.get() + size_t(x) * p.bpp;
        return true;
    }
    Pic &pic() { return pic_; }

private:
    Pic pic_;
    // pic_ holds raw pointers into these mappings, so pic() may be used only while this object
    // lives.
    kz::SysMapping y_, c_;
};

// Two 4:2:0 formats count as one family even when they are not equal, and scalePic then handles
// the pair in one step.
bool sameLayoutFamily(int a, int b) { return (isYuv420(a) && isYuv420(b)) || a == b; }

// src into the whole of dst, scaled and converted.
void scaleInto(const Pic &src, Pic &dst)
{
    if (sameLayoutFamily(src.fmt, dst.fmt)) {
        scalePic(src, dst);
        return;
    }
    if (src.w == dst.w && src.h == dst.h) {
        convert(src, dst);
        return;
    }
    // When both size and layout differ, the picture is first scaled in its own layout to the
    // target size, so that convert gets two pictures of equal size.
    PicBuf tmp(src.fmt, dst.w, dst.h);
    scalePic(src, tmp.pic());
    convert(tmp.pic(), dst);
}

// Slot 0 is the separate tOverlay0 and slot i from 1 up is tOverlay[i - 1], which lets a loop
// treat them as one list.
const tdp_overlay &overlay(const tdp_job &j, int i) { return i == 0 ? j.tOverlay0 : j.tOverlay[i - 1]; }

int blendOverlay(Pic &out, const tdp_overlay &o)
{
    MappedPic ov;
    const int fmt = fmtOf(o.eFormat);
    // A stride of 0 means rows packed at the overlay's width.
    const uint32_t stride = o.nStride ? o.nStride : o.nWidth;
    const uint64_t a1 = o.nPhyAddr + uint64_t(stride) * o.nHeight;
    // An unknown format arrives here as -1 and is refused by map, so it also ends as EFAULT.
    if (!ov.map(fmt, o.nPhyAddr, a1, stride, 0, 0, o.nWidth, o.nHeight))
        return EFAULT;
    blend(out, ov.pic(), o.nX0, o.nY0, o.nAlpha);
    return 0;
}

// The output window of the picture of tw x th in an ow x oh output.
int aspectWindow(const tdp_job &j, uint32_t tw, uint32_t th, uint32_t ow, uint32_t oh, uint32_t win[4])
{
    // win is x, y, width, height. The whole output stays the answer for mode 0, and for mode 2
    // when its width or height is 0.
    win[0] = win[1] = 0;
    win[2] = ow;
    win[3] = oh;
    if (j.eAspectMode == 1) {
        uint32_t ww = ow, wh = oh;
        // Compares ow/oh with tw/th without dividing. For 1920x1080 into 1000x1000, 1080000 is not
        // above 1920000, so the width stays 1000 and the height becomes 1080 * 1000 / 1920 = 562.
        if (uint64_t(ow) * th > uint64_t(oh) * tw)
            ww = std::max<uint32_t>(2, uint32_t(uint64_t(tw) * oh / th) & ~1u);
        else
            wh = std::max<uint32_t>(2, uint32_t(uint64_t(th) * ow / tw) & ~1u);
        // The minimum of 2 above could exceed an output one pixel wide or high, so it is cut back.
        ww = std::min(ww, ow);
        wh = std::min(wh, oh);
        // 1 aligns to the near edge, 2 to the far edge, and other values centre. Offsets are made
        // even for the chroma: 438 spare rows give 0, 438 or 218.
        auto place = [](uint8_t align, uint32_t room) { return align == 1 ? 0 : align == 2 ? room & ~1u : (room / 2) & ~1u; };
        win[0] = place(j.nHorAlign, ow - ww);
        win[1] = place(j.nVerAlign, oh - wh);
        win[2] = ww;
        win[3] = wh;
    } else if (j.eAspectMode == 2 && j.nAspectWidth && j.nAspectHeight) {
        // This check also keeps the subtractions below from wrapping.
        if (j.nAspectX0 >= ow || j.nAspectY0 >= oh)
            return EINVAL;
        win[0] = j.nAspectX0;
        win[1] = j.nAspectY0;
        // Clipped to the room left, then made even: 500 wanted at x = 701 of 1000 leaves 299, so
        // 298. A single remaining pixel becomes 0 and is refused below.
        win[2] = std::min<uint32_t>(j.nAspectWidth, ow - j.nAspectX0) & ~1u;
        win[3] = std::min<uint32_t>(j.nAspectHeight, oh - j.nAspectY0) & ~1u;
        if (!win[2] || !win[3])
            return EINVAL;
    } else if (j.eAspectMode > 2) {
        return EINVAL;
    }
    return 0;
}

// Returns 0 or an errno value, which opIoctl passes to fail(). The output record is filled before
// the pixel work. An overlay list is drawn over what the destination already holds, without
// reading the input's pixels; other jobs turn, scale and then blend tOverlay0.
int runTdp(const tdp_job &j, const ivps_drv_frame &in, ivps_drv_frame &out, bool noWork)
{
    const int ofmt = fmtOf(j.eFormat);
    const uint32_t ow = j.nWidth, oh = j.nHeight, ostride = j.nStride;
    if (ofmt < 0 || fmtOf(in.eFormat) < 0 || ostride < ow || in.nX0 < 0 || in.nY0 < 0)
        return EINVAL;
    uint32_t win[4] = {0, 0, ow, oh};
    const unsigned rot = j.eRotation & 3u;
    // Quarter turns (1 and 3) swap the sides, so the aspect window is computed for the picture as
    // it will be after turning.
    const uint32_t tw = (rot & 1) ? in.nHeight : in.nWidth, th = (rot & 1) ? in.nWidth : in.nHeight;
    if (!j.bOverlayList && tw && th)
        if (int e = aspectWindow(j, tw, th, ow, oh, win))
            return e;
    std::memset(&out, 0, sizeof out);
    out.nPts = in.nPts;
    out.nSeqNum = in.nSeqNum;
    out.nAuxValue = in.nAuxValue;
    out.nX0 = static_cast<int16_t>(win[0]);
    out.nY0 = static_cast<int16_t>(win[1]);
    out.nWinWidth = static_cast<int16_t>(win[2]);
    out.nWinHeight = static_cast<int16_t>(win[3]);
    // Set when the picture does not cover the whole output. It also decides below whether the
    // borders need black.
    out.bWindow = win[0] || win[1] || win[2] != ow || win[3] != oh;
    out.nWidth = static_cast<uint16_t>(ow);
    out.nHeight = static_cast<uint16_t>(oh);
    out.nStride = ostride;
    out.eFormat = j.eFormat;
    out.nCompressMode = j.nCompressMode;
    out.nPhyAddr[0] = j.nPhyAddr;
    out.nPhyAddr[1] = j.nPhyAddrC;
    // A job with an empty side succeeds with a record but writes no pixels.
    if (noWork || !ow || !oh || !in.nWidth || !in.nHeight)
        return 0;

    MappedPic dst;
    if (!dst.map(ofmt, j.nPhyAddr, j.nPhyAddrC, ostride, 0, 0, ow, oh))
        return EFAULT;
    Pic &o = dst.pic();
    if (j.bOverlayList) {
        // Slots are blended in index order, so a later one lies over an earlier one. On an error
        // the earlier ones are already in the output.
        for (int i = 0; i < KZ_IVPS_OSD_MAX; ++i)
            if (overlay(j, i).bInUse)
                if (int e = blendOverlay(o, overlay(j, i)))
                    return e;
        return 0;
    }
    MappedPic src;
    if (!src.map(fmtOf(in.eFormat), in.nPhyAddr[0], in.nPhyAddr[1], in.nStride, uint32_t(in.nX0),
                 uint32_t(in.nY0), in.nWidth, in.nHeight))
        return EFAULT;
    const Pic *from = &src.pic();
    // Declared outside the block because from may point into it until scaleInto is done.
    std::unique_ptr<PicBuf> turned;
    if (rot || j.bFlip || j.bMirror) {
        turned.reset(new PicBuf(from->fmt, tw, th));
        flipRotatePic(*from, turned->pic(), rot, j.bFlip != 0, j.bMirror != 0);
        from = &turned->pic();
    }
    // Must come before the picture is scaled in, or it would wipe it.
    if (out.bWindow)
        fillBlack(o);
    Pic part = o.sub(win[0], win[1], win[2], win[3]);
    scaleInto(*from, part);
    // Blended into the whole output, so the overlay's position counts from the output's corner and
    // not from the window's.
    if (j.tOverlay0.bInUse)
        return blendOverlay(o, j.tOverlay0);
    return 0;
}

// Context handed to remap's callbacks as a void pointer. It only borrows the attribute and the
// mesh, both of which outlive the call in runGdc.
struct Warp {
    const gdc_drv_attr *a;
    const std::vector<kz_ivps_mesh_point> *mesh;
    double sx, sy; // output -> source scale when the warp is off
};

void perspectiveAt(void *ctx, double x, double y, double &sx, double &sy)
{
    perspectivePoint(static_cast<Warp *>(ctx)->a->nPerspectiveMatrix, x, y, sx, sy);
}

// The point counts come from the attribute and the points from the node. They agree because
// setting an attribute clears meshOk until a new mesh has been given.
void meshAt(void *ctx, double x, double y, double &sx, double &sy)
{
    const Warp *w = static_cast<Warp *>(ctx);
    meshPoint(w->mesh->data(), w->a->nMeshWidth, w->a->nMeshHeight, w->a->nWidth, w->a->nHeight, x, y, sx, sy);
}

void scaledAt(void *ctx, double x, double y, double &sx, double &sy)
{
    const Warp *w = static_cast<Warp *>(ctx);
    // Maps pixel centre to pixel centre. With a scale of 2, output 0 takes source 0.5, midway
    // between pixels 0 and 1.
    sx = (x + 0.5) * w->sx - 0.5;
    sy = (y + 0.5) * w->sy - 0.5;
}

int runGdc(const gdc_drv_attr &a, const Node &n, const ivps_drv_frame &in, ivps_drv_frame &out, bool noWork)
{
    const uint32_t ow = a.nWidth, oh = a.nHeight, ostride = a.nStride;
    // Both sides must have driver format 0, which is why the fixed identifier 1 is passed to map
    // below.
    if (in.eFormat != 0 || a.eFormat != 0 || ostride < ow || !ow || !oh)
        return EINVAL;
    // Type 0 takes its points from the mesh command, which must have succeeded since the last
    // attribute command.
    if (a.bWarpEnable && a.eWarpType == 0 && !n.meshOk)
        return EINVAL;
    if (a.bWarpEnable && a.eWarpType != 0 && a.eWarpType != 2)
        return EINVAL;
    std::memset(&out, 0, sizeof out);
    out.nPts = in.nPts;
    out.nSeqNum = in.nSeqNum;
    out.nAuxValue = in.nAuxValue;
    out.nWinWidth = static_cast<int16_t>(ow);
    out.nWinHeight = static_cast<int16_t>(oh);
    out.nWidth = static_cast<uint16_t>(ow);
    out.nHeight = static_cast<uint16_t>(oh);
    out.nStride = ostride;
    out.nPhyAddr[0] = a.nPhyAddr;
    out.nPhyAddr[1] = a.nPhyAddrC;
    if (noWork)
        return 0;
    // The offsets count only when the record is marked as a window, and negative ones become 0,
    // whereas runTdp refuses them.
    const uint32_t x0 = in.bWindow ? uint32_t(std::max<int16_t>(0, in.nX0)) : 0;
    const uint32_t y0 = in.bWindow ? uint32_t(std::max<int16_t>(0, in.nY0)) : 0;
    MappedPic src, dst;
    if (!src.map(1, in.nPhyAddr[0], in.nPhyAddr[1], in.nStride, x0, y0, in.nWidth, in.nHeight) ||
        !dst.map(1, a.nPhyAddr, a.nPhyAddrC, ostride, 0, 0, ow, oh))
        return EFAULT;
    Warp w{&a, &n.mesh, double(in.nWidth) / ow, double(in.nHeight) / oh};
    // The checks above leave types 0 and 2, so meshAt is reached only with a valid mesh.
    auto at = !a.bWarpEnable ? scaledAt : a.eWarpType == 2 ? perspectiveAt : meshAt;
    remap(src.pic().yuv, dst.pic().yuv, at, &w);
    return 0;
}

// ---- node operations ----------------------------------------------------

int opOpen(void *ctx, int fd, int)
{
    Engine &e = *static_cast<Engine *>(ctx);
    std::lock_guard<std::mutex> g(e.mu);
    // An armed failure fires once, before a node is made or a count changed.
    if (e.failArmed && e.failCmd == KZ_IVPS_ENG_OPEN) {
        e.failArmed = false;
        return fail(e.failErr);
    }
    e.nodes[fd].reset(new Node);
    ++e.stats.nOpens;
    ++e.stats.nOpenFds;
    return 0;
}

int opClose(void *ctx, int fd)
{
    Engine &e = *static_cast<Engine *>(ctx);
    std::lock_guard<std::mutex> g(e.mu);
    // Outputs not yet read go with the node. An unknown descriptor leaves the count alone.
    if (e.nodes.erase(fd))
        --e.stats.nOpenFds;
    return 0;
}

ssize_t opRead(void *ctx, int fd, void *buf, size_t n)
{
    Engine &e = *static_cast<Engine *>(ctx);
    std::lock_guard<std::mutex> g(e.mu);
    auto it = e.nodes.find(fd);
    if (it == e.nodes.end())
        return fail(EBADF);
    Node &nd = *it->second;
    // Any read on a known descriptor ends the job in flight, even one that finds nothing.
    e.inFlight = false;
    nd.answered = false;
    if (!n || nd.fifo.empty())
        return 0;
    // Checked before the record is taken, so a null buffer leaves it queued.
    if (!buf)
        return fail(EFAULT);
    // n counts records, not bytes, and one record is given per call however large n is.
    std::memcpy(buf, &nd.fifo.front(), sizeof(ivps_drv_frame));
    nd.fifo.pop_front();
    return 1;
}

short opPoll(void *ctx, int fd, short events)
{
    Engine &e = *static_cast<Engine *>(ctx);
    std::lock_guard<std::mutex> g(e.mu);
    auto it = e.nodes.find(fd);
    if (it == e.nodes.end())
        return POLLERR;
    // A dropped job also makes the node readable. The read then returns 0 and clears the mark.
    const bool ready = !it->second->fifo.empty() || it->second->answered;
    return ready ? short(events & POLLIN) : short(0);
}

int opIoctl(void *ctx, int fd, unsigned long req, void *arg)
{
    Engine &e = *static_cast<Engine *>(ctx);
    bool notify = false;
    int rc = 0;
    {
        std::lock_guard<std::mutex> g(e.mu);
        auto it = e.nodes.find(fd);
        if (it == e.nodes.end())
            return fail(EBADF);
        Node &nd = *it->second;
        ++e.stats.nCommands;
        // Requests in this range are also counted one by one: 0x1013 goes to slot 3.
        if (req >= 0x1010 && req < 0x1020)
            ++e.stats.nCmd[req - 0x1010];
        // The command has been counted by now but has had no effect. A failed send also ends the
        // job in flight.
        if (e.failArmed && e.failCmd == req) {
            e.failArmed = false;
            if (req == KZ_IVPS_IOC_ENG_SEND)
                e.inFlight = false;
            return fail(e.failErr);
        }
        const bool gdc = e.kind == KZ_IVPS_ENG_GDC;
        switch (req) {
        // These have no effect in the simulation beyond refusing a null argument.
        case KZ_IVPS_IOC_ENG_CREATE:
        case KZ_IVPS_IOC_ENG_DESTROY:
        case KZ_IVPS_IOC_ENG_START:
        case KZ_IVPS_IOC_ENG_STOP:
        case KZ_IVPS_IOC_ENG_RESET:
        case KZ_IVPS_IOC_ENG_CHECK:
        case KZ_IVPS_IOC_ENG_FRAME_RLS:
            return arg ? 0 : fail(EFAULT);
        case KZ_IVPS_IOC_ENG_ATTR_SET:
            if (!arg)
                return fail(EFAULT);
            if (e.inFlight)
                ++e.stats.nOverlaps;
            e.inFlight = true;
            if (gdc) {
                std::memcpy(&nd.gdc, arg, sizeof nd.gdc);
                e.lastGdc = nd.gdc;
                // The table was checked against the old attribute's size, so the order for a mesh
                // job is attribute, mesh, send.
                nd.meshOk = false;
            } else {
                std::memcpy(&nd.job, arg, sizeof nd.job);
                e.lastJob = nd.job;
            }
            nd.haveAttr = e.haveLastAttr = true;
            return 0;
        case KZ_IVPS_IOC_ENG_ATTR_GET:
            if (!arg)
                return fail(EFAULT);
            if (gdc)
                std::memcpy(arg, &nd.gdc, sizeof nd.gdc);
            else
                std::memcpy(arg, &nd.job, sizeof nd.job);
            return 0;
        case KZ_IVPS_IOC_GDC_MESH_CONFIG: {
            if (!gdc)
                return fail(EINVAL);
            const size_t points = size_t(nd.gdc.nMeshWidth) * nd.gdc.nMeshHeight;
            // Only a table that holds every point is read, and no further.
            if (!arg || !nd.haveAttr || !points || points * sizeof(kz_ivps_mesh_point) > nd.gdc.nMeshSize)
                return fail(EINVAL);
            // The points are copied, so the caller may change its table after the command.
            nd.mesh.assign(static_cast<const kz_ivps_mesh_point *>(arg),
                           static_cast<const kz_ivps_mesh_point *>(arg) + points);
            nd.meshOk = true;
            return 0;
        }
        case KZ_IVPS_IOC_ENG_SEND: {
            if (!arg)
                return fail(EFAULT);
            if (!nd.haveAttr) {
                e.inFlight = false;
                return fail(EINVAL);
            }
            const ivps_drv_frame in = *static_cast<const ivps_drv_frame *>(arg);
            // Noted before the job is checked, so a refused send still shows here.
            e.lastFrame = in;
            e.haveLastFrame = true;
            ivps_drv_frame out;
            const int err = gdc ? runGdc(nd.gdc, nd, in, out, e.noWork) : runTdp(nd.job, in, out, e.noWork);
            if (err) {
                e.inFlight = false;
                return fail(err);
            }
            // The pixels have been written by this point. Only the record is withheld, and the job
            // is left out of nJobs.
            if (e.drop) {
                --e.drop;
                nd.answered = true;
            } else {
                nd.fifo.push_back(out);
                ++e.stats.nJobs;
            }
            notify = true;
            break;
        }
        default:
            rc = fail(ENOTTY);
        }
    }
    // Called after mu is released, since opPoll needs that lock to answer.
    if (notify)
        kz_dev_notify();
    return rc;
}

const kz_sim_dev_ops kOps = {opOpen, opClose, opRead, nullptr, opIoctl, opPoll, nullptr, nullptr};

// Registers both nodes during static initialisation. g_eng stands earlier in the same file and is
// therefore built first.
struct Registrar {
    Registrar()
    {
        for (Engine &e : g_eng)
            kz_dev_register(e.path, &kOps, &e);
    }
} g_registrar;

Engine &eng(kz_ivps_eng_engine k) { return g_eng[k == KZ_IVPS_ENG_GDC ? 1 : 0]; }

} // namespace

extern "C" {

// Arms one failure, for an open or a command, and replaces one that has not fired yet.
void kz_ivps_eng_fail(kz_ivps_eng_engine k, uint32_t cmd, int err)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    e.failArmed = true;
    e.failCmd = cmd;
    e.failErr = err;
}

// Calls add up, and a send that fails does not use one up.
void kz_ivps_eng_drop_next(kz_ivps_eng_engine k)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    ++e.drop;
}

// Stays in force until it is switched off; kz_ivps_eng_reset does not clear it.
void kz_ivps_eng_no_work(kz_ivps_eng_engine k, int on)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    e.noWork = on != 0;
}

void kz_ivps_eng_stats_get(kz_ivps_eng_engine k, kz_ivps_eng_stats *out)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    if (out)
        *out = e.stats;
}

void kz_ivps_eng_reset(kz_ivps_eng_engine k)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    // Descriptors stay open across a reset and opClose will count them down, so their number must
    // survive.
    const uint32_t open = e.stats.nOpenFds;
    e.stats = kz_ivps_eng_stats{};
    e.stats.nOpenFds = open;
    e.failArmed = false;
    e.drop = 0;
    e.haveLastAttr = e.haveLastFrame = false;
}

uint32_t kz_ivps_eng_last_attr(kz_ivps_eng_engine k, void *buf, uint32_t size)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    if (!e.haveLastAttr || !buf)
        return 0;
    // A short buffer gets the leading bytes, and the result tells how many were copied.
    const uint32_t n = std::min<uint32_t>(size, k == KZ_IVPS_ENG_GDC ? sizeof e.lastGdc : sizeof e.lastJob);
    std::memcpy(buf, k == KZ_IVPS_ENG_GDC ? static_cast<const void *>(&e.lastGdc) : &e.lastJob, n);
    return n;
}

// Returns the bytes copied, or 0 when no frame has been noted since the start or the last reset.
uint32_t kz_ivps_eng_last_frame(kz_ivps_eng_engine k, void *buf, uint32_t size)
{
    Engine &e = eng(k);
    std::lock_guard<std::mutex> g(e.mu);
    if (!e.haveLastFrame || !buf)
        return 0;
    const uint32_t n = std::min<uint32_t>(size, sizeof e.lastFrame);
    std::memcpy(buf, &e.lastFrame, n);
    return n;
}

} // extern "C"
