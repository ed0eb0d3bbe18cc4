// The simulated engine's overlay regions: the region nodes, their canvases
// and attachments, and the blend of shown canvases into a group's frames.
#include "kz_ivps_rgn.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "kz_ivps.h"
#include "kz_ivps_drv.h"

namespace kz {
namespace ivpsrgn {

namespace {

// Simulates overlay regions as device nodes: each ioctl runs through serve under one global mutex
// and changes the state of the region behind that node. A group set places and sizes a canvas, a
// canvas get reports its physical address so pixels can be written from outside, and an update
// copies those pixels into a snapshot. Only the snapshot reaches a picture, when blend mixes the
// attached regions over it in layer order. The host functions at the end take the same mutex to
// inject failures, override canvas settings and inspect state.
constexpr uint32_t kMaxCanvas = 4096;
// A strip of this many bytes lies before and after the pixels, so the pixels start at blockPhys +
// kGuard and the block is bytes + 2 * kGuard long.
constexpr uint32_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Position, size and fmt describe the pixels, while blockPhys and blockVirt are the start of the
// whole block, guards included. Copying a Canvas copies only the pointer, so the region holding it
// must release it through freeCanvas.
struct Canvas {
    uint64_t blockPhys = 0;
    uint8_t *blockVirt = nullptr;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t fmt = 0, bytes = 0;
    bool present() const { return blockVirt != nullptr; }
};

// Holds two generations of settings: layer, weight and canvas follow the latest group set, and the
// shown fields are what the last update froze for blending.
struct Region {
    bool alive = false;
    std::vector<int32_t> attached;
    uint32_t layer = 0, weight = 0;
    Canvas canvas;
    // Set by an update that found a canvas; an update without one clears it, which takes the
    // region out of blending.
    bool shownValid = false;
    Shown shown;
    uint32_t shownLayer = 0, shownWeight = 0;
    // host settings
    bool fixed = false, noRect = false, unmappable = false;
    uint16_t fx = 0, fy = 0, fw = 0, fh = 0;
};

// mu guards every other field. The two maps are keyed by ioctl command, not by node, so an
// injected failure hits whichever node next receives that command.
struct State {
    std::mutex mu;
    Region rgn[KZ_IVPS_MAX_RGN];
    std::map<unsigned long, int> failNext;
    std::map<unsigned long, uint32_t> counts;
};

State &st()
{
    // Built on first use and never destroyed, so it is usable from static constructors and during
    // process exit.
    static State *s = new State;
    return *s;
}

// The stride is in pixels, not bytes. For a 64 x 16 canvas, NV12 takes 64 * 16 * 3 / 2 = 1536
// bytes and a bitmap 64 * 16 / 8 = 128. The largest case, 4096 x 4096 at four bytes, is 67108864
// and fits 32 bits.
uint32_t canvasBytes(uint32_t fmt, uint32_t stride, uint32_t h)
{
    switch (fmt) {
    case KZ_IVPS_FMT_NV12:
    case KZ_IVPS_FMT_NV21: return stride * h * 3 / 2;
    case KZ_IVPS_FMT_BITMAP: return stride * h / 8;
    case KZ_IVPS_FMT_ARGB8888:
    case KZ_IVPS_FMT_RGBA8888: return stride * h * 4;
    case KZ_IVPS_FMT_ARGB4444:
    case KZ_IVPS_FMT_ARGB1555:
    case KZ_IVPS_FMT_RGBA4444:
    case KZ_IVPS_FMT_RGBA5551: return stride * h * 2;
    default: return stride * h;
    }
}

void freeCanvas(Canvas &c)
{
    if (c.present())
        KZ_SYS_MemFree(c.blockPhys, c.blockVirt);
    // Clearing the fields makes a second call harmless and forces the next group set to allocate.
    c = Canvas();
}

// Bounding box of the record's shown elements: false when there is none.
bool boundingBox(const KZ_IVPS_RGN_DISP_GROUP_T &d, int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1)
{
    bool any = false;
    // The first box is taken as it is, because the outputs hold no meaningful value until then;
    // later ones widen it. Right and bottom edges are exclusive.
    auto add = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        if (!any) {
            x0 = ax, y0 = ay, x1 = bx, y1 = by;
            any = true;
            return;
        }
        x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
    };
    // The count comes from the caller, so it is capped to the size of the array.
    const uint32_t n = std::min<uint32_t>(d.nNum, KZ_IVPS_RGN_MAX_ELEM);
    for (uint32_t i = 0; i < n; ++i) {
        const KZ_IVPS_RGN_DISP_T &e = d.arrDisp[i];
        if (!e.bShow)
            continue;
        switch (e.eType) {
        case KZ_IVPS_RGN_TYPE_LINE:
        case KZ_IVPS_RGN_TYPE_POLYGON: {
            const KZ_IVPS_RGN_LINE_T &l = e.tLine;
            // Half the line width, plus one pixel of margin. A width of 5 gives 3, so a point at x
            // = 10 covers 7 up to, but not including, 14.
            const int64_t half = std::min<int64_t>(l.nLineWidth, kMaxCanvas) / 2 + 1;
            const uint32_t np = std::min<uint32_t>(l.nPointNum, KZ_IVPS_RGN_MAX_POINT);
            for (uint32_t k = 0; k < np; ++k)
                add(l.tPTs[k].nX - half, l.tPTs[k].nY - half, l.tPTs[k].nX + half + 1, l.tPTs[k].nY + half + 1);
            break;
        }
        case KZ_IVPS_RGN_TYPE_RECT: {
            const KZ_IVPS_RGN_RECT_T &r = e.tRect;
            // A zero width counts as one pixel. The border widens the box on the right and bottom
            // only: x = 10, width 20 and line width 2 end at 32.
            const int64_t L = std::min<int64_t>(std::max<uint32_t>(r.nLineWidth, 1), kMaxCanvas);
            add(r.tRect.nX, r.tRect.nY, int64_t(r.tRect.nX) + r.tRect.nW + L, int64_t(r.tRect.nY) + r.tRect.nH + L);
            break;
        }
        case KZ_IVPS_RGN_TYPE_OSD: {
            const KZ_IVPS_BITMAP_T &b = e.tOSD;
            add(b.nStartX, b.nStartY, int64_t(b.nStartX) + b.u32BmpWidth, int64_t(b.nStartY) + b.u32BmpHeight);
            break;
        }
        default: break;
        }
    }
    return any;
}

// The canvas the record asks for (placed and sized), after a group set.
int placeCanvas(Region &r, const KZ_IVPS_RGN_DISP_GROUP_T &d)
{
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // A fixed canvas ignores the elements, so it exists even for a group that shows nothing, and
    // its origin is not aligned.
    if (r.fixed) {
        x0 = r.fx, y0 = r.fy, x1 = int64_t(r.fx) + r.fw, y1 = int64_t(r.fy) + r.fh;
    } else {
        if (!boundingBox(d, x0, y0, x1, y1)) {
            freeCanvas(r.canvas);
            return 0;
        }
        // The origin moves down to a multiple of 8 across and 2 down, and the size is rounded up
        // below. A box from x 13 to 30 becomes origin 8 and width (22 + 7) & ~7 = 24.
        x0 = std::max<int64_t>(x0, 0) & ~int64_t(7);
        y0 = std::max<int64_t>(y0, 0) & ~int64_t(1);
        // Ends are capped so that the origin, which must be smaller, fits the 16-bit fields.
        x1 = std::min<int64_t>(x1, 0xFFFF);
        y1 = std::min<int64_t>(y1, 0xFFFF);
    }
    if (x1 <= x0 || y1 <= y0) {
        freeCanvas(r.canvas);
        return 0;
    }
    // A width in multiples of 8 makes each bitmap row start on a whole byte, and the even height
    // below gives 4:2:0 canvases whole chroma rows. Anything beyond kMaxCanvas is cut off.
    const uint32_t w = uint32_t(std::min<int64_t>((x1 - x0 + 7) & ~int64_t(7), kMaxCanvas));
    const uint32_t h = uint32_t(std::min<int64_t>((y1 - y0 + 1) & ~int64_t(1), kMaxCanvas));
    const uint32_t fmt = d.eFormat;
    Canvas &c = r.canvas;
    // An unchanged placement keeps its block, so the address already handed out and the pixels
    // written there survive a repeated group set.
    if (c.present() && c.x == x0 && c.y == y0 && c.w == w && c.h == h && c.fmt == fmt)
        return 0;
    // The old canvas goes before the new one is allocated, so a failed allocation leaves the
    // region with none. The snapshot is untouched and stays on show.
    freeCanvas(c);
    const uint32_t bytes = canvasBytes(fmt, w, h);
    void *virt = nullptr;
    if (KZ_SYS_MemAlloc(&c.blockPhys, &virt, bytes + 2 * kGuard, 0, "ivps_rgn") != 0 || !virt) {
        c = Canvas();
        return ENOMEM;
    }
    c.blockVirt = static_cast<uint8_t *>(virt);
    // The fill covers the pixels as well as both guards, so a new canvas holds kGuardByte until it
    // is written.
    std::memset(c.blockVirt, kGuardByte, bytes + 2 * kGuard);
    c.x = uint16_t(x0), c.y = uint16_t(y0), c.w = uint16_t(w), c.h = uint16_t(h);
    c.fmt = fmt;
    c.bytes = bytes;
    return 0;
}

void destroyRegion(Region &r)
{
    freeCanvas(r.canvas);
    // The host settings are reset too, so a fixed canvas or a flag does not carry over to the next
    // user of the handle.
    r = Region();
}

// The command of node `node`: its value, or -1 with errno.
int serve(State &s, uint32_t node, unsigned long cmd, void *arg)
{
    // Counted before the injected failure is looked up, so commands that fail are included.
    ++s.counts[cmd];
    auto fail = s.failNext.find(cmd);
    if (fail != s.failNext.end()) {
        const int e = fail->second;
        // Erased before returning, so the failure happens once and a retry is served normally.
        s.failNext.erase(fail);
        errno = e;
        return -1;
    }
    auto err = [](int e) {
        errno = e;
        return -1;
    };
    // Create and destroy come before the alive check because they do not act on the node they
    // arrive at: create picks the lowest free slot, and destroy takes its handle from the
    // argument.
    if (cmd == KZ_IVPS_IOC_RGN_CREATE) {
        for (uint32_t h = 0; h < KZ_IVPS_MAX_RGN; ++h)
            if (!s.rgn[h].alive) {
                // Host setters also accept handles that are not alive, so whatever they left in
                // the slot is wiped here. They take effect only when called after the create.
                s.rgn[h] = Region{};
                s.rgn[h].alive = true;
                return int(h);
            }
        return err(ENOSPC);
    }
    if (cmd == KZ_IVPS_IOC_RGN_DESTROY) {
        if (!arg)
            return err(EFAULT);
        const int32_t h = *static_cast<const int32_t *>(arg);
        if (h < 0 || h >= KZ_IVPS_MAX_RGN || !s.rgn[h].alive)
            return err(EINVAL);
        destroyRegion(s.rgn[h]);
        return 0;
    }
    Region &r = s.rgn[node];
    if (!r.alive)
        return err(EINVAL);
    switch (cmd) {
    case KZ_IVPS_IOC_RGN_ATTACH:
    case KZ_IVPS_IOC_RGN_DETACH: {
        if (!arg)
            return err(EFAULT);
        // The value is stored as given; blend later compares it with group << 8 | filter.
        const int32_t v = *static_cast<const int32_t *>(arg);
        auto at = std::find(r.attached.begin(), r.attached.end(), v);
        if (cmd == KZ_IVPS_IOC_RGN_ATTACH) {
            if (at != r.attached.end())
                return err(EEXIST);
            r.attached.push_back(v);
        } else {
            if (at == r.attached.end())
                return err(ENOENT);
            r.attached.erase(at);
        }
        return 0;
    }
    case KZ_IVPS_IOC_RGN_GRP_SET: {
        if (!arg)
            return err(EFAULT);
        const auto &d = *static_cast<const KZ_IVPS_RGN_DISP_GROUP_T *>(arg);
        // Layer and weight are stored even if placing the canvas then fails, and neither reaches
        // the picture before the next update.
        r.layer = d.nZindex;
        r.weight = d.nAlpha;
        if (int e = placeCanvas(r, d))
            return err(e);
        return 0;
    }
    case KZ_IVPS_IOC_RGN_CANVAS_GET: {
        if (!arg)
            return err(EFAULT);
        auto &info = *static_cast<kz_ivps_canvas_info *>(arg);
        const Canvas &c = r.canvas;
        info.bNoRect = r.noRect ? 1 : 0;
        // Without a canvas the call still succeeds, but only bNoRect is written; the other fields
        // keep what the caller put there.
        if (!c.present())
            return 0;
        // Skips the leading guard, so the caller sees only pixels. With unmappable set, the
        // address reported lies 0x1000 below KZ_SYS_PHYS_END instead.
        const uint64_t phys = r.unmappable ? KZ_SYS_PHYS_END - 0x1000 : c.blockPhys + kGuard;
        info.nOffsetX = c.x;
        info.nOffsetY = c.y;
        info.tCanvas.nPhyAddr = phys;
        info.tCanvas.nUVOffset = 0;
        info.tCanvas.nStride = c.w;
        info.tCanvas.nW = c.w;
        info.tCanvas.nH = c.h;
        info.tCanvas.eFormat = c.fmt;
        info.nSize = int32_t(c.bytes);
        info.nPhyAddr = phys;
        return 0;
    }
    case KZ_IVPS_IOC_RGN_UPDATE: {
        const Canvas &c = r.canvas;
        r.shownValid = c.present();
        r.shownLayer = r.layer;
        r.shownWeight = r.weight;
        if (c.present()) {
            r.shown.x = c.x, r.shown.y = c.y, r.shown.w = c.w, r.shown.h = c.h;
            r.shown.stride = c.w;
            r.shown.format = c.fmt;
            // A deep copy, so later writes to the canvas, or freeing it, do not change what is
            // blended until the next update.
            r.shown.bytes.assign(c.blockVirt + kGuard, c.blockVirt + kGuard + c.bytes);
        }
        return 0;
    }
    default: return err(ENOTTY);
    }
}

int nodeOpen(void *, int, int) { return 0; }
int nodeClose(void *, int) { return 0; }

// ctx is the region handle itself, stored as a pointer value by registerNodes. The lock spans the
// whole command, so blend never sees a half-made change.
int nodeIoctl(void *ctx, int, unsigned long req, void *arg)
{
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    return serve(s, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx)), req, arg);
}

const kz_sim_dev_ops kOps = {nodeOpen, nodeClose, nullptr, nullptr, nodeIoctl, nullptr, nullptr, nullptr};

// Runs at load time, before main, so the nodes are registered by the time ordinary code opens
// them.
__attribute__((constructor)) void registerNodes()
{
    for (uint32_t h = 0; h < KZ_IVPS_MAX_RGN; ++h) {
        char name[32];
        std::snprintf(name, sizeof name, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_RGN, static_cast<int>(h));
        kz_dev_register(name, &kOps, reinterpret_cast<void *>(uintptr_t(h)));
    }
}

// ---- blending ----------------------------------------------------------------

struct Px {
    uint32_t a; // 0 to 255
    uint8_t y, u, v;
};

uint8_t clamp8(int v) { return uint8_t(std::min(255, std::max(0, v))); }

// Integer conversion to limited-range YUV. White gives (220 * 255 + 128) >> 8 = 219, plus 16 is
// 235, with u and v at 128; black gives 16.
Px fromRgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    const int R = int(r), G = int(g), B = int(b);
    return Px{a, clamp8(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16),
              clamp8(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128),
              clamp8(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128)};
}

// Widens 5 bits to 8 by repeating the top bits, so the ends map exactly: 31 becomes 248 | 7 = 255,
// and 16 becomes 132.
uint32_t x5(uint32_t v) { return (v << 3) | (v >> 2); }

// Canvas pixel (i, j) with its weight.
Px pixelAt(const Shown &c, uint32_t i, uint32_t j)
{
    const size_t at = size_t(j) * c.stride + i;
    const uint8_t *b = c.bytes.data();
    // memcpy avoids an unaligned or wrongly typed read from the byte buffer; the value is in host
    // byte order.
    auto u16 = [&]() {
        uint16_t v;
        std::memcpy(&v, b + at * 2, 2);
        return uint32_t(v);
    };
    auto u32 = [&]() {
        uint32_t v;
        std::memcpy(&v, b + at * 4, 4);
        return v;
    };
    switch (c.format) {
    case KZ_IVPS_FMT_NV12:
    case KZ_IVPS_FMT_NV21: {
        const uint8_t y = b[at];
        // The chroma plane follows h luma rows, and i & ~1 finds the start of the pair. With
        // stride 16 and height 8, pixel (5, 3) reads from 128 + 16 + 4 = 148.
        const size_t ca = size_t(c.stride) * c.h + size_t(j / 2) * c.stride + (i & ~1u);
        const uint8_t p = b[ca], q = b[ca + 1];
        const bool nv12 = c.format == KZ_IVPS_FMT_NV12;
        // These formats carry no alpha, so luma 0 serves as the transparent key and any other luma
        // is opaque.
        return Px{y ? 255u : 0u, y, nv12 ? p : q, nv12 ? q : p};
    }
    case KZ_IVPS_FMT_ARGB4444: {
        const uint32_t v = u16();
        // Multiplying by 17 spreads 4 bits over 8, so 15 becomes 255.
        return fromRgb((v >> 12) * 17, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
    }
    case KZ_IVPS_FMT_ARGB1555: {
        const uint32_t v = u16();
        return fromRgb(v & 0x8000 ? 255 : 0, x5((v >> 10) & 31), x5((v >> 5) & 31), x5(v & 31));
    }
    case KZ_IVPS_FMT_RGBA4444: {
        const uint32_t v = u16();
        return fromRgb((v & 15) * 17, (v >> 12) * 17, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17);
    }
    case KZ_IVPS_FMT_RGBA5551: {
        const uint32_t v = u16();
        return fromRgb(v & 1 ? 255 : 0, x5(v >> 11), x5((v >> 6) & 31), x5((v >> 1) & 31));
    }
    case KZ_IVPS_FMT_ARGB8888: {
        const uint32_t v = u32();
        return fromRgb(v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    }
    case KZ_IVPS_FMT_RGBA8888: {
        const uint32_t v = u32();
        return fromRgb(v & 255, v >> 24, (v >> 16) & 255, (v >> 8) & 255);
    }
    // The lowest bit of a byte is its leftmost pixel. Set bits are opaque white, clear ones
    // transparent.
    case KZ_IVPS_FMT_BITMAP: return (b[at / 8] >> (at % 8)) & 1 ? fromRgb(255, 255, 255, 255) : Px{0, 0, 0, 0};
    default: return Px{0, 0, 0, 0};
    }
}

// Weighted mean rounded to nearest; w must not exceed full, or the unsigned subtraction wraps.
// Mixing 200 over 100 at half weight gives 150.
uint8_t mix(uint32_t src, uint32_t dst, uint64_t w, uint64_t full)
{
    return uint8_t((src * w + dst * (full - w) + full / 2) / full);
}

void blendOne(const Shown &c, uint32_t weight, ivpspix::Yuv420 &pic)
{
    // Weight 1024 is full strength, and larger values are capped to it. With alpha up to 255 the
    // product never exceeds full.
    const uint64_t G = std::min<uint32_t>(weight, 1024), full = 255u * 1024u;
    const int64_t px0 = c.x, py0 = c.y;
    // Clips the canvas to the picture. A canvas wholly outside leaves an empty range, and the
    // per-pixel test in the chroma loop rejects everything too.
    const int64_t xs = std::max<int64_t>(px0, 0), xe = std::min<int64_t>(px0 + c.w, pic.w);
    const int64_t ys = std::max<int64_t>(py0, 0), ye = std::min<int64_t>(py0 + c.h, pic.h);
    for (int64_t y = ys; y < ye; ++y)
        for (int64_t x = xs; x < xe; ++x) {
            const Px p = pixelAt(c, uint32_t(x - px0), uint32_t(y - py0));
            const uint64_t w = p.a * G;
            if (w)
                *pic.luma(uint32_t(x), uint32_t(y)) = mix(p.y, *pic.luma(uint32_t(x), uint32_t(y)), w, full);
        }
    // Chroma sample (cx, cy) covers pixels 2cx, 2cx + 1 of rows 2cy, 2cy + 1.
    for (int64_t cy = ys / 2; cy < (ye + 1) / 2; ++cy)
        for (int64_t cx = xs / 2; cx < (xe + 1) / 2; ++cx) {
            uint64_t wsum = 0, us = 0, vs = 0;
            for (int k = 0; k < 4; ++k) {
                const int64_t x = 2 * cx + (k & 1), y = 2 * cy + (k >> 1);
                // A chroma sample on the edge may have only some of its four pixels covered; the
                // rest add no weight.
                if (x < xs || x >= xe || y < ys || y >= ye)
                    continue;
                const Px p = pixelAt(c, uint32_t(x - px0), uint32_t(y - py0));
                const uint64_t w = p.a * G;
                wsum += w;
                us += w * p.u;
                vs += w * p.v;
            }
            if (!wsum)
                continue;
            uint8_t *u = pic.u(uint32_t(cx), uint32_t(cy)), *v = pic.v(uint32_t(cx), uint32_t(cy));
            // Dividing by four full weights lets the old chroma fill the uncovered share. One
            // opaque pixel of u 200 over an old 100 gives (200 + 3 * 100) / 4 = 125.
            const uint64_t all = 4 * full;
            *u = uint8_t((us + uint64_t(*u) * (all - wsum) + all / 2) / all);
            *v = uint8_t((vs + uint64_t(*v) * (all - wsum) + all / 2) / all);
        }
}

} // namespace

// Returns how many regions were blended, including any that fell wholly outside the picture.
// Planar frames are left unchanged and return 0.
int blend(uint32_t grp, uint32_t filter, ivpspix::Yuv420 &pic)
{
    if (pic.fmt != KZ_FORMAT_YUV420_SEMIPLANAR && pic.fmt != KZ_FORMAT_YUV420_SEMIPLANAR_VU)
        return 0;
    // Group 2 with filter 0x11 becomes 0x211; only the low 8 bits of the filter count.
    const int32_t value = int32_t((grp << 8) | (filter & 0xFF));
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    std::vector<uint32_t> order;
    for (uint32_t h = 0; h < KZ_IVPS_MAX_RGN; ++h) {
        const Region &r = s.rgn[h];
        if (r.alive && r.shownValid && std::find(r.attached.begin(), r.attached.end(), value) != r.attached.end())
            order.push_back(h);
    }
    // Higher layers are blended later and so end up on top. The stable sort keeps equal layers in
    // handle order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return s.rgn[a].shownLayer < s.rgn[b].shownLayer; });
    for (uint32_t h : order)
        blendOne(s.rgn[h].shown, s.rgn[h].shownWeight, pic);
    return int(order.size());
}

// A second call for the same command before it is used replaces the error.
void failNext(unsigned long cmd, int err)
{
    std::lock_guard<std::mutex> lock(st().mu);
    st().failNext[cmd] = err;
}

uint32_t commandCount(unsigned long cmd)
{
    std::lock_guard<std::mutex> lock(st().mu);
    auto it = st().counts.find(cmd);
    return it == st().counts.end() ? 0 : it->second;
}

// Takes effect at the next group set, not on the present canvas. A zero width or height returns
// the region to sizing by its elements.
void setCanvas(uint32_t handle, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    if (handle >= KZ_IVPS_MAX_RGN)
        return;
    std::lock_guard<std::mutex> lock(st().mu);
    Region &r = st().rgn[handle];
    r.fixed = w && h;
    r.fx = x, r.fy = y, r.fw = w, r.fh = h;
}

void setNoRect(uint32_t handle, bool on)
{
    if (handle >= KZ_IVPS_MAX_RGN)
        return;
    std::lock_guard<std::mutex> lock(st().mu);
    st().rgn[handle].noRect = on;
}

void setUnmappable(uint32_t handle, bool on)
{
    if (handle >= KZ_IVPS_MAX_RGN)
        return;
    std::lock_guard<std::mutex> lock(st().mu);
    st().rgn[handle].unmappable = on;
}

// Checks the live canvas, not the snapshot. With no canvas or an out-of-range handle there is
// nothing to check, and the result is true.
bool guardsIntact(uint32_t handle)
{
    if (handle >= KZ_IVPS_MAX_RGN)
        return true;
    std::lock_guard<std::mutex> lock(st().mu);
    const Canvas &c = st().rgn[handle].canvas;
    if (!c.present())
        return true;
    for (uint32_t i = 0; i < kGuard; ++i)
        if (c.blockVirt[i] != kGuardByte || c.blockVirt[kGuard + c.bytes + i] != kGuardByte)
            return false;
    return true;
}

// Copies the snapshot under the lock, so the caller's copy is unaffected by later updates. On
// false, out is not written.
bool shown(uint32_t handle, Shown *out)
{
    if (handle >= KZ_IVPS_MAX_RGN || !out)
        return false;
    std::lock_guard<std::mutex> lock(st().mu);
    const Region &r = st().rgn[handle];
    if (!r.alive || !r.shownValid)
        return false;
    *out = r.shown;
    return true;
}

std::vector<int32_t> attachments(uint32_t handle)
{
    if (handle >= KZ_IVPS_MAX_RGN)
        return {};
    std::lock_guard<std::mutex> lock(st().mu);
    return st().rgn[handle].attached;
}

// Frees each canvas as well as clearing the state, and drops injected failures not yet used. The
// device nodes stay registered.
void reset()
{
    std::lock_guard<std::mutex> lock(st().mu);
    for (Region &r : st().rgn)
        destroyRegion(r);
    st().failNext.clear();
    st().counts.clear();
}

} // namespace ivpsrgn
} // namespace kz
