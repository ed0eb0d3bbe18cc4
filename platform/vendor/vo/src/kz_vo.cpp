// The video-output library on the host: the device, its video layers and
// channels and the graphic layer as state with order checks, a call log,
// the last picture of every channel, and the panel composed from them under
// the framebuffer's pixels, also on request of another process (the panel
// control, kz_vo_testing.h); the capture control saves the pictures the
// channels take for another process.
#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kz_root.h"
#include "kz_sys.h"
#include "kz_vo.h"
#include "kz_vo_testing.h"
#include "panel_socket.h"

namespace {

// The log gains a line per call, so sends, which come once per picture, are capped; failed sends
// use up the cap too. Other calls are still logged after it is reached.
constexpr size_t kMaxSendLines = 2000;

// A picture as a channel keeps it: the planes copied out of the sender's
// block.
struct Picture {
    // u32Sends in here is filled in by KZ_VO_SendFrame when the channel takes the picture, the
    // rest by takePicture. Once stored in a channel the picture is const, so readers may use it
    // without the state's lock.
    KZ_VO_TESTING_PIC_T info{};
    uint32_t strideY = 0, strideC = 0;
    // Rows keep the sender's stride, so a pixel is found at row * stride + x and not at row *
    // width + x.
    std::vector<uint8_t> y, c; // c: interleaved chroma (NV12 / NV21) or U then V (planar)
};

// `set` records that attributes were given and survives disabling, so a channel can be enabled
// again without setting them anew. `sends` survives too, while `pic` is null before the first
// picture and after KZ_VO_DisableChn.
struct Chn {
    bool set = false, enabled = false;
    KZ_VO_CHN_ATTR_T attr{};
    uint32_t sends = 0;
    std::shared_ptr<const Picture> pic;
};

// Being enabled and being bound are independent: a layer may be bound before it has attributes. It
// is drawn when it is enabled and bound to an enabled device. `bound` is the device's id, or -1.
struct Layer {
    bool set = false, enabled = false;
    int bound = -1;
    KZ_VO_VIDEO_LAYER_ATTR_T attr{};
    Chn chn[KZ_VO_MAX_CHN];
};

struct Dev {
    bool set = false, enabled = false;
    KZ_VO_PUB_ATTR_T attr{};
};

struct Fault {
    // An entry whose `times` has counted down to 0 stays in the map without effect until it is
    // replaced or cleared.
    int32_t code = 0;
    int times = 0; // -1: every call
    int after = 0; // calls that pass first
};

// `mu` guards every other member. The capture and panel controls have locks of their own, and
// neither file writing nor joining the panel thread happens while `mu` is held.
struct State {
    std::mutex mu;
    bool inited = false;
    Dev dev[KZ_VO_MAX_DEV];
    Layer layer[KZ_VO_MAX_LAYER];
    // The initialiser sets the first element alone, which is enough for one graphic layer. With a
    // larger KZ_VO_MAX_GRAPHIC the others would start at 0 and count as bound to device 0.
    int graphic[KZ_VO_MAX_GRAPHIC] = {-1};
    std::map<std::string, Fault> faults;
    std::map<std::string, uint32_t> calls;
    std::vector<std::string> log;
    size_t sendLines = 0;
};

State &st()
{
    // Allocated once and not destroyed, so threads that still call the library while the process
    // exits find the state and its mutex alive.
    static State *s = new State;
    return *s;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Text beyond 255 characters is cut off, so longer replies have to be joined as strings
    // instead.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Counts the call and gives its injected result (0 for none). Under the lock.
int32_t enter(State &s, const char *name)
{
    // Counted before the fault is looked up, so an injected failure counts as a call as well.
    ++s.calls[name];
    auto it = s.faults.find(name);
    if (it == s.faults.end() || it->second.code == 0 || it->second.times == 0)
        return 0;
    // The passing calls are used up before the failing ones. With after 2 and times 1, the first
    // two calls run normally, the third returns the code and the fourth runs normally again.
    if (it->second.after > 0) {
        --it->second.after;
        return 0;
    }
    // A negative count is left as it is, which makes the fault last until it is removed.
    if (it->second.times > 0)
        --it->second.times;
    return it->second.code;
}

// Logs the finished call and hands its result back, so callers can return through it. It touches
// the log and sendLines, so the state's lock must be held.
int32_t done(State &s, const std::string &call, int32_t r, bool send = false)
{
    if (send) {
        if (s.sendLines >= kMaxSendLines)
            return r;
        ++s.sendLines;
    }
    // The # flag adds no prefix to zero, so success reads "= 0" and a failure "= 0x80080003".
    s.log.push_back(call + fmt(" = %#x", unsigned(r)));
    return r;
}

// Opens an API function: takes the lock until that function returns and builds the log text. It
// must be expanded directly in the function, because __func__ is the key for counts and faults.
// The fault is looked up before the init check, so a result can be injected even into a library
// that is not initialised. The names s and call_ stay in scope for VO_RETURN.
#define VO_ENTER(call)                                 \
    State &s = st();                                   \
    std::lock_guard<std::mutex> g(s.mu);               \
    const std::string call_ = (call);                  \
    if (int32_t r_ = enter(s, __func__))               \
        return done(s, call_, r_);                     \
    if (!s.inited)                                     \
        return done(s, call_, int32_t(KZ_ERR_VO_NOT_INIT))
#define VO_RETURN(r) return done(s, call_, int32_t(r))

// Lets KZ_VO_DisableVideoLayer refuse while a channel is on. Through the API, an enabled channel
// therefore implies an enabled layer.
bool anyChnEnabled(const Layer &l)
{
    for (const Chn &c : l.chn)
        if (c.enabled)
            return true;
    return false;
}

// ---- pictures --------------------------------------------------------

bool formatOk(int32_t f)
{
    return f == KZ_FORMAT_YUV420_PLANAR || f == KZ_FORMAT_YUV420_SEMIPLANAR || f == KZ_FORMAT_YUV420_SEMIPLANAR_VU;
}

// Copies a plane of `rows` rows of `bytes` bytes at physical `phys`.
bool copyPlane(uint64_t phys, uint32_t stride, uint32_t bytes, uint32_t rows, std::vector<uint8_t> *out)
{
    // The last row counts without its padding, since the sender's block may end right after its
    // pixels: stride 512, 480 bytes and 270 rows need 512 * 269 + 480 = 138208 bytes. `rows` must
    // be at least 1, or the subtraction wraps; KZ_VO_SendFrame ensures this by demanding a height
    // of 2 or more.
    const uint64_t size = uint64_t(stride) * (rows - 1) + bytes;
    if (!phys || size > 0xFFFFFFFFull)
        return false;
    kz::SysMapping m(phys, size);
    if (!m.get())
        return false;
    // The copy has room for full rows, the last one included. rgbAt relies on that: it expects the
    // planar V plane exactly strideC * (height / 2) bytes after the start of U.
    out->resize(size_t(stride) * rows);
    const uint8_t *p = static_cast<const uint8_t *>(m.get());
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(out->data() + size_t(r) * stride, p + size_t(r) * stride, bytes);
    return true;
}

// The picture's planes copied out, or null when they cannot be read.
std::shared_ptr<Picture> takePicture(const KZ_VIDEO_FRAME_T *f)
{
    auto p = std::make_shared<Picture>();
    const uint32_t w = f->u32Width, h = f->u32Height;
    // A stride of 0 means rows without padding, and a chroma address of 0 means that the plane
    // follows the one before it. A 540x960 planar picture with just its Y address gets strides 540
    // and 270, U at Y + 518400 and V at Y + 648000. A Y address of 0 has no such default and is
    // refused by copyPlane.
    p->strideY = f->u32PicStride[0] ? f->u32PicStride[0] : w;
    if (p->strideY < w)
        return nullptr;
    const bool planar = f->enImgFormat == KZ_FORMAT_YUV420_PLANAR;
    p->strideC = f->u32PicStride[1] ? f->u32PicStride[1] : (planar ? p->strideY / 2 : p->strideY);
    const uint64_t y = f->u64PhyAddr[0];
    const uint64_t c = f->u64PhyAddr[1] ? f->u64PhyAddr[1] : y + uint64_t(p->strideY) * h;
    if (!copyPlane(y, p->strideY, w, h, &p->y))
        return nullptr;
    if (planar) {
        std::vector<uint8_t> v;
        // V is copied with U's stride, so both halves of `c` have the same row length; a separate
        // V stride is not looked at.
        const uint64_t vAt = f->u64PhyAddr[2] ? f->u64PhyAddr[2] : c + uint64_t(p->strideC) * (h / 2);
        if (!copyPlane(c, p->strideC, w / 2, h / 2, &p->c) || !copyPlane(vAt, p->strideC, w / 2, h / 2, &v))
            return nullptr;
        p->c.insert(p->c.end(), v.begin(), v.end());
    } else if (!copyPlane(c, p->strideC, w & ~1u, h / 2, &p->c)) {
        return nullptr;
    }
    KZ_VO_TESTING_PIC_T &i = p->info;
    i.u32Width = w;
    i.u32Height = h;
    i.enImgFormat = f->enImgFormat;
    i.s16OffsetTop = f->s16OffsetTop;
    i.s16OffsetBottom = f->s16OffsetBottom;
    i.s16OffsetLeft = f->s16OffsetLeft;
    i.s16OffsetRight = f->s16OffsetRight;
    i.u64PTS = f->u64PTS;
    i.u64SeqNum = f->u64SeqNum;
    i.u64UserData = f->u64UserData;
    return p;
}

// The conversion overshoots 0 to 255 for many legal YUV triples, and a plain cast would wrap,
// turning a bright value dark.
uint8_t clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 limited range, as the panel's converter does.
uint32_t rgbAt(const Picture &p, uint32_t x, uint32_t yy)
{
    // Chroma is halved in both directions, so a 2x2 block of pixels shares one U and V: in the
    // interleaved formats, columns 4 and 5 both read bytes 4 and 5 of row yy / 2.
    const int Y = p.y[size_t(yy) * p.strideY + x];
    int U, V;
    const size_t row = size_t(yy / 2);
    if (p.info.enImgFormat == KZ_FORMAT_YUV420_PLANAR) {
        const size_t plane = size_t(p.strideC) * (p.info.u32Height / 2);
        U = p.c[row * p.strideC + x / 2];
        V = p.c[plane + row * p.strideC + x / 2];
    } else {
        const uint8_t *uv = &p.c[row * p.strideC + (x & ~1u)];
        U = uv[0];
        V = uv[1];
        if (p.info.enImgFormat == KZ_FORMAT_YUV420_SEMIPLANAR_VU)
            std::swap(U, V);
    }
    // Fixed-point arithmetic with factors scaled by 256; the 128 added before the shift rounds. Y
    // 81, U 90, V 240 gives c = 19370, d = -38, e = 112: red is 65306 >> 8 = 255, green 2 >> 8 =
    // 0, and blue -110 >> 8 = -1, clipped to 0, so the word is 0xFFFF0000.
    const int c = 298 * (Y - 16), d = U - 128, e = V - 128;
    const uint8_t r = clip((c + 409 * e + 128) >> 8);
    const uint8_t gg = clip((c - 100 * d - 208 * e + 128) >> 8);
    const uint8_t b = clip((c + 516 * d + 128) >> 8);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(gg) << 8 | b;
}

// The framebuffer's visible pixels as ARGB words, through the device seam
// as any user of the node reads them; false when there is none.
bool readFramebuffer(std::vector<uint32_t> *px, uint32_t *w, uint32_t *h)
{
    int fd = kz_dev_open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct fb_var_screeninfo v;
    struct fb_fix_screeninfo f;
    // The order matters: the depth and size are looked at after both ioctls have succeeded, since
    // `v` and `f` are uninitialised until then.
    bool ok = kz_dev_ioctl(fd, FBIOGET_VSCREENINFO, &v) == 0 && kz_dev_ioctl(fd, FBIOGET_FSCREENINFO, &f) == 0 &&
              v.xres && v.yres && (v.bits_per_pixel == 16 || v.bits_per_pixel == 24 || v.bits_per_pixel == 32);
    void *mem = MAP_FAILED;
    if (ok)
        mem = kz_dev_mmap(nullptr, f.smem_len, PROT_READ, MAP_SHARED, fd, 0);
    if (ok && mem != MAP_FAILED) {
        const uint32_t Bpp = v.bits_per_pixel / 8;
        *w = v.xres;
        *h = v.yres;
        // Pixels start as 0, which blend treats as fully transparent. Those that the loop skips
        // for lying past the mapped memory therefore let the video show through.
        px->assign(size_t(v.xres) * v.yres, 0);
        for (uint32_t y = 0; y < v.yres; ++y) {
            // The offsets select the visible part of a framebuffer that may be larger than the
            // screen, so a panned buffer is read from the page now shown. Rows are line_length
            // bytes apart, which may exceed xres * Bpp.
            const size_t at = size_t(y + v.yoffset) * f.line_length;
            for (uint32_t x = 0; x < v.xres; ++x) {
                const size_t o = at + size_t(x + v.xoffset) * Bpp;
                if (o + Bpp > f.smem_len)
                    continue;
                const uint8_t *p = static_cast<const uint8_t *>(mem) + o;
                uint32_t val;
                if (Bpp == 4) {
                    // Just 32-bit pixels bring an alpha of their own; the other depths become
                    // opaque. The colour order is taken from the depth alone, not from the bit
                    // fields the driver reports.
                    memcpy(&val, p, 4);
                } else if (Bpp == 3) {
                    val = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                } else {
                    uint16_t s;
                    memcpy(&s, p, 2);
                    // Each field is stretched to the full 0 to 255 range, so that its highest
                    // value becomes 255: the 16-bit word 0xF800 has red 31 * 255 / 31 = 255 and
                    // yields 0xFFFF0000.
                    val = 0xFF000000u | (uint32_t((s >> 11) & 31) * 255 / 31) << 16 |
                          (uint32_t((s >> 5) & 63) * 255 / 63) << 8 | uint32_t(s & 31) * 255 / 31;
                }
                (*px)[size_t(y) * v.xres + x] = val;
            }
        }
        kz_dev_munmap(mem, f.smem_len);
    } else {
        ok = false;
    }
    kz_dev_close(fd);
    return ok;
}

// Lays `over` on an opaque `under` by its alpha; colours are not premultiplied. The result is
// opaque whenever `under` is, as the canvas words are.
uint32_t blend(uint32_t under, uint32_t over)
{
    const uint32_t a = over >> 24;
    if (a == 0)
        return under;
    if (a == 255)
        return over | 0xFF000000u;
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t o = (over >> sh) & 255, u = (under >> sh) & 255;
        // Adding 127 rounds the division to the nearest value. For over 200, under 100 and alpha
        // 64: (200 * 64 + 100 * 191 + 127) / 255 = 125.
        out |= ((o * a + u * (255 - a) + 127) / 255) << sh;
    }
    return out;
}

// One layer's channel pictures onto the canvas.
void drawLayer(const Layer &l, std::vector<uint32_t> &out, uint32_t W, uint32_t H)
{
    const KZ_VO_RECT_T &lr = l.attr.stDispRect;
    // Channels are drawn in index order, so where rectangles overlap the higher index covers the
    // lower. Channels without a picture leave the canvas as it is.
    for (const Chn &c : l.chn) {
        if (!c.enabled || !c.pic)
            continue;
        const Picture &p = *c.pic;
        const KZ_VO_TESTING_PIC_T &i = p.info;
        // Negative left and top offsets count as 0; right and bottom ones of 0 or less mean the
        // picture's edge, and larger ones are cut to it.
        const int32_t left = std::max<int32_t>(0, i.s16OffsetLeft), top = std::max<int32_t>(0, i.s16OffsetTop);
        const int32_t right = i.s16OffsetRight > 0 ? std::min<int32_t>(i.s16OffsetRight, int32_t(i.u32Width))
                                                   : int32_t(i.u32Width);
        const int32_t bottom = i.s16OffsetBottom > 0 ? std::min<int32_t>(i.s16OffsetBottom, int32_t(i.u32Height))
                                                     : int32_t(i.u32Height);
        // For a 540x960 picture with left 164 and right 0 the window is 376 wide; a channel 240
        // wide shows columns 164 to 403. A window whose end is not after its start gives a size of
        // 0 or less, and the loops draw nothing. Because the size never exceeds right - left,
        // rgbAt is not asked for a column outside the picture.
        const int32_t cw = std::min<int32_t>(right - left, int32_t(c.attr.stRect.u32Width));
        const int32_t ch = std::min<int32_t>(bottom - top, int32_t(c.attr.stRect.u32Height));
        const int32_t x0 = lr.s32X + c.attr.stRect.s32X, y0 = lr.s32Y + c.attr.stRect.s32Y;
        for (int32_t y = 0; y < ch; ++y) {
            const int32_t dy = y0 + y;
            // Clips to the panel and to the layer's right and bottom edges. The layer's left and
            // top need no test, since KZ_VO_SetChnAttr refuses negative channel positions.
            if (dy < 0 || dy >= int32_t(H) || dy >= lr.s32Y + int32_t(lr.u32Height))
                continue;
            for (int32_t x = 0; x < cw; ++x) {
                const int32_t dx = x0 + x;
                if (dx < 0 || dx >= int32_t(W) || dx >= lr.s32X + int32_t(lr.u32Width))
                    continue;
                out[size_t(dy) * W + dx] = rgbAt(p, uint32_t(left + x), uint32_t(top + y));
            }
        }
    }
}

// ---- the capture control ----------------------------------------------

constexpr const char *kCaptureControl = "/.host/vo_capture";
constexpr const char *kCaptureDir = "/.host/vo_capture.d";

// One capture is shared by all channels of all layers, so the count is a total over them. It has
// its own lock, apart from the state's.
struct Capture {
    std::mutex mu;
    bool on = false; // the control file was there at the last picture
    int left = 0;    // pictures still to save while it stays
};

Capture &capture()
{
    static Capture *c = new Capture;
    return *c;
}

// Saves the luma of a picture a channel took as a binary PGM.
void savePicture(const Picture &p, uint32_t layer, uint32_t chn)
{
    const std::string dir = kz::path(kCaptureDir);
    // The result is ignored because the directory usually exists already; if it could not be made,
    // opening the file below fails and the picture is skipped.
    mkdir(dir.c_str(), 0755);
    // The name uses the channel's running count, which goes on across captures, so a later capture
    // in the same process does not overwrite the files of an earlier one unless the state was
    // forgotten in between.
    const std::string name = dir + fmt("/%u-%u-%06u.pgm", layer, chn, p.info.u32Sends);
    const std::string part = name + ".part";
    FILE *f = fopen(part.c_str(), "wbe");
    if (!f)
        return;
    const uint32_t w = p.info.u32Width, h = p.info.u32Height;
    bool ok = fprintf(f, "P5\n%u %u\n255\n", w, h) > 0;
    // Written row by row to leave out the stride's padding, which a PGM file has no place for.
    for (uint32_t r = 0; ok && r < h; ++r)
        ok = fwrite(p.y.data() + size_t(r) * p.strideY, 1, w, f) == w;
    // fclose comes first in the condition so that the file is closed even after a failed write; it
    // also reports errors that show up when buffered data is flushed.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(part.c_str(), name.c_str()) != 0)
        unlink(part.c_str());
}

// After a picture was taken: while the control file is there, the first N
// pictures from its appearance are saved (N read from it then); its removal
// ends the capture. A control file that holds no count yet (another process
// has created it and not yet written it) starts nothing: the next picture
// reads it again. A picture costs one access(2) when no picture is saved.
void capturePicture(const Picture &p, uint32_t layer, uint32_t chn)
{
    Capture &c = capture();
    const std::string ctl = kz::path(kCaptureControl);
    const bool there = access(ctl.c_str(), F_OK) == 0;
    std::lock_guard<std::mutex> g(c.mu);
    // The control file is looked at when a picture arrives and at no other time. A file removed
    // and created again between two pictures therefore counts as the same capture.
    if (!there) {
        c.on = false;
        return;
    }
    if (!c.on) {
        int count = 0;
        bool read = false;
        if (FILE *f = fopen(ctl.c_str(), "re")) {
            read = fscanf(f, "%d", &count) == 1;
            fclose(f);
        }
        if (!read)
            return;
        // Set even for a count of 0 or less: `left` then stays 0 and nothing is saved until the
        // file has been seen missing. Counts are limited to 0 to 10000.
        c.on = true;
        c.left = std::max(0, std::min(count, 10000));
    }
    if (c.left == 0)
        return;
    --c.left;
    savePicture(p, layer, chn);
}

// ---- the panel as a picture --------------------------------------------

// The composed panel as RGB bytes, as mounted or upright (turned a quarter
// clockwise, as the interface lays the screen out: upright (x, y) is panel
// (y, height - 1 - x)).
bool panelRgb(uint32_t dev, bool upright, std::vector<uint8_t> *rgb, uint32_t *width, uint32_t *height)
{
    uint32_t w = 0, h = 0;
    // Asks for the size first: with no buffer compose returns -1 but still writes width and
    // height, so a size left at 0 is what tells a real failure.
    if (kz_vo_testing_compose(dev, nullptr, 0, &w, &h) != 0 && (w == 0 || h == 0))
        return false;
    std::vector<uint32_t> px(size_t(w) * h);
    // The lock is free between the two calls, so the attributes may change; if the panel has grown
    // meanwhile, compose finds the buffer too short and this fails.
    if (kz_vo_testing_compose(dev, px.data(), px.size(), &w, &h) != 0)
        return false;
    rgb->resize(px.size() * 3);
    const uint32_t ow = upright ? h : w, oh = upright ? w : h;
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            // For a 480x960 panel the upright picture is 960x480. Its top left pixel (0, 0) comes
            // from panel (0, 959), word 959 * 480, and its top right (959, 0) from panel (0, 0).
            const uint32_t v = upright ? px[size_t(h - 1 - x) * w + y] : px[size_t(y) * w + x];
            uint8_t *o = &(*rgb)[(size_t(y) * ow + x) * 3];
            o[0] = uint8_t(v >> 16);
            o[1] = uint8_t(v >> 8);
            o[2] = uint8_t(v);
        }
    *width = ow;
    *height = oh;
    return true;
}

png_image pngHead(uint32_t w, uint32_t h)
{
    png_image pi;
    // libpng's simplified API requires a zeroed structure with the version set before the first
    // call.
    memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = w;
    pi.height = h;
    pi.format = PNG_FORMAT_RGB;
    return pi;
}

// The panel encoded as a PNG file's bytes.
bool panelPng(uint32_t dev, bool upright, std::vector<uint8_t> *out, uint32_t *w, uint32_t *h, std::string *why)
{
    std::vector<uint8_t> rgb;
    if (!panelRgb(dev, upright, &rgb, w, h)) {
        *why = "the video output's device " + std::to_string(dev) + " has no attributes";
        return false;
    }
    png_image pi = pngHead(*w, *h);
    png_alloc_size_t size = 0;
    // With no buffer libpng only works out the size needed. The row stride of 0 stands for tightly
    // packed rows, which is how panelRgb lays them out.
    if (!png_image_write_to_memory(&pi, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        *why = pi.message;
        return false;
    }
    out->resize(size);
    if (!png_image_write_to_memory(&pi, out->data(), &size, 0, rgb.data(), 0, nullptr)) {
        *why = pi.message;
        return false;
    }
    // `size` now holds the bytes really written, and the reply's header is built from the vector's
    // length, so the two must agree.
    out->resize(size);
    return true;
}

// ---- the panel control ---------------------------------------------------
//
// While the library is initialised under a root, it answers on the socket
// "<root>/.host/vo_panel.sock": a request line "panel <dev> raw|upright"
// gets "ok <width> <height> <bytes>" and the PNG's bytes, or "error <why>".

struct PanelControl {
    std::mutex mu; // start and stop
    std::thread thread;
    std::atomic<bool> stop{false};
    int fd = -1;
    std::string path; // the socket file, removed at the stop
};

// Not destroyed at exit on purpose of safety for the thread member: destroying a std::thread that
// is still joinable ends the process with std::terminate, which a program that exits without
// KZ_VO_Deinit would run into.
PanelControl &panelControl()
{
    static PanelControl *c = new PanelControl;
    return *c;
}

bool sendAll(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error here; otherwise SIGPIPE would by default end the whole
        // process.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// One request of a connected client: a line of at most 63 bytes, read
// within 5 s (a client that says nothing is let go).
void answerPanel(int fd)
{
    std::string line;
    char c;
    while (line.size() < 64) {
        // The 5 s apply to each byte anew. Reading single bytes lets the loop stop exactly at the
        // newline without buffering what follows it.
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0 || read(fd, &c, 1) != 1)
            return;
        if (c == '\n')
            break;
        line += c;
    }
    unsigned dev = 0;
    char mode[16] = {0};
    std::string reply, why;
    std::vector<uint8_t> png;
    uint32_t w = 0, h = 0;
    // The 15 in the format leaves room for the terminating zero in `mode`. Both words must match
    // exactly, so "panel 0 raw" is accepted and "panel 0 RAW" is not.
    if (sscanf(line.c_str(), "panel %u %15s", &dev, mode) != 2 ||
        (strcmp(mode, "raw") != 0 && strcmp(mode, "upright") != 0))
        reply = "error bad request (panel <dev> raw|upright)\n";
    else if (!panelPng(dev, strcmp(mode, "upright") == 0, &png, &w, &h, &why))
        reply = "error " + why + "\n";
    else
        reply = fmt("ok %u %u %zu\n", w, h, png.size());
    if (sendAll(fd, reply.data(), reply.size()) && !png.empty())
        sendAll(fd, png.data(), png.size());
}

// Body of the panel thread. It serves clients one after another, so a request has to be finished
// before the next is accepted or the stop flag is looked at again.
void panelServe(PanelControl *pc, int lfd)
{
    while (!pc->stop.load()) {
        struct pollfd p = {lfd, POLLIN, 0};
        // The 100 ms limit is what lets an idle thread notice the stop flag, since nothing else
        // wakes it.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0)
            continue;
        answerPanel(cfd);
        close(cfd);
    }
}

// Starts the control if it is not running. Failures are not passed on: the library works without
// the control, and KZ_VO_Init still succeeds.
void panelStart()
{
    const std::string root = kz_root();
    if (root.empty()) // the device has no host controls
        return;
    PanelControl &pc = panelControl();
    std::lock_guard<std::mutex> g(pc.mu);
    // A joinable thread marks a running control, so a repeated KZ_VO_Init keeps the existing
    // socket.
    if (pc.thread.joinable())
        return;
    mkdir((root + "/.host").c_str(), 0755);
    sockaddr_un a{};
    int dirFd = -1;
    if (!kzvo::panelAddress(root, &a, &dirFd))
        return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // a socket file left by an earlier process under this root goes
    unlink((root + kzvo::kPanelSocket).c_str());
    // bind fails if the path already exists, which is why the unlink has to come before it. The
    // message is printed before close, which could change errno.
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)) {
        fprintf(stderr, "kz_vo: no panel control at %s%s: %s\n", root.c_str(), kzvo::kPanelSocket, strerror(errno));
        close(fd);
        fd = -1;
    }
    // The descriptor that panelAddress may hand out is kept until bind is over and is closed
    // whether or not that worked.
    if (dirFd >= 0)
        close(dirFd);
    if (fd < 0)
        return;
    pc.fd = fd;
    pc.path = root + kzvo::kPanelSocket;
    pc.stop.store(false);
    pc.thread = std::thread(panelServe, &pc, fd);
}

// Must not be called with the state's lock held: the panel thread takes that lock when it
// composes, and joining it from under the lock could wait forever.
void panelStop()
{
    PanelControl &pc = panelControl();
    std::lock_guard<std::mutex> g(pc.mu);
    if (!pc.thread.joinable())
        return;
    pc.stop.store(true);
    // The listening socket is closed after the join. Closed earlier, its number could be reused
    // for another file while the thread still polls it.
    pc.thread.join();
    close(pc.fd);
    pc.fd = -1;
    unlink(pc.path.c_str());
}

} // namespace

extern "C" {

// May be repeated; a second call succeeds and changes nothing in the state. The panel control is
// started after the lock is released, and an injected failure leaves both untouched.
int32_t KZ_VO_Init(void)
{
    State &s = st();
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (int32_t r = enter(s, __func__))
            return done(s, "KZ_VO_Init()", r);
        s.inited = true;
        done(s, "KZ_VO_Init()", 0);
    }
    panelStart();
    return 0;
}

int32_t KZ_VO_Deinit(void)
{
    State &s = st();
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (int32_t r = enter(s, __func__))
            return done(s, "KZ_VO_Deinit()", r);
        // An enabled device is the one thing that blocks the shutdown. Attributes, layers,
        // bindings and pictures are kept and are found again after the next KZ_VO_Init.
        for (const Dev &d : s.dev)
            if (d.enabled)
                return done(s, "KZ_VO_Deinit()", int32_t(KZ_ERR_VO_BUSY));
        s.inited = false;
        done(s, "KZ_VO_Deinit()", 0);
    }
    panelStop();
    return 0;
}

int32_t KZ_VO_SetPubAttr(uint32_t dev, const KZ_VO_PUB_ATTR_T *a)
{
    VO_ENTER(a ? fmt("KZ_VO_SetPubAttr(%u, {%u, %u, %u, %u, %#x})", dev, a->u32Mode, a->u32Width, a->u32Height,
                     a->u32IntfSync, a->u32BgColor)
               : fmt("KZ_VO_SetPubAttr(%u, NULL)", dev));
    // The order of the checks decides which code a call with several mistakes gets: id, then
    // pointer, then values, then state. The other setters with an attribute pointer start in the
    // same way.
    if (dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!a)
        VO_RETURN(KZ_ERR_VO_NULL_PTR);
    if (a->u32Width == 0 || a->u32Height == 0 || a->u32Width > KZ_VO_MAX_SIZE || a->u32Height > KZ_VO_MAX_SIZE)
        VO_RETURN(KZ_ERR_VO_ILLEGAL);
    if (s.dev[dev].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_PERM);
    s.dev[dev].attr = *a;
    s.dev[dev].set = true;
    VO_RETURN(0);
}

int32_t KZ_VO_GetPubAttr(uint32_t dev, KZ_VO_PUB_ATTR_T *a)
{
    VO_ENTER(fmt("KZ_VO_GetPubAttr(%u)", dev));
    if (dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!a)
        VO_RETURN(KZ_ERR_VO_NULL_PTR);
    if (!s.dev[dev].set)
        VO_RETURN(KZ_ERR_VO_NOT_CONFIG);
    *a = s.dev[dev].attr;
    VO_RETURN(0);
}

int32_t KZ_VO_Enable(uint32_t dev)
{
    VO_ENTER(fmt("KZ_VO_Enable(%u)", dev));
    if (dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!s.dev[dev].set)
        VO_RETURN(KZ_ERR_VO_NOT_CONFIG);
    if (s.dev[dev].enabled)
        VO_RETURN(KZ_ERR_VO_BUSY);
    s.dev[dev].enabled = true;
    VO_RETURN(0);
}

int32_t KZ_VO_Disable(uint32_t dev)
{
    VO_ENTER(fmt("KZ_VO_Disable(%u)", dev));
    if (dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!s.dev[dev].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    // Layers stay enabled and bound; compose leaves them out while the device is off and shows
    // them again once it is back on.
    s.dev[dev].enabled = false;
    VO_RETURN(0);
}

int32_t KZ_VO_SetVideoLayerAttr(uint32_t layer, const KZ_VO_VIDEO_LAYER_ATTR_T *a)
{
    VO_ENTER(a ? fmt("KZ_VO_SetVideoLayerAttr(%u, {%d, %d, %u, %u; %u x %u; sync %u, fmt %d, fifo %u, chn %u, "
                     "pool %d})",
                     layer, a->stDispRect.s32X, a->stDispRect.s32Y, a->stDispRect.u32Width,
                     a->stDispRect.u32Height, a->stImageSize.u32Width, a->stImageSize.u32Height, a->u32IntfSync,
                     a->enPixFmt, a->u32FifoDepth, a->u32ChnNr, a->s32PoolId)
               : fmt("KZ_VO_SetVideoLayerAttr(%u, NULL)", layer));
    if (layer >= KZ_VO_MAX_LAYER)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!a)
        VO_RETURN(KZ_ERR_VO_NULL_PTR);
    // A channel count of 0 passes, and the count is not compared with channel ids later. The
    // display rectangle is stored as given; drawLayer clips to it.
    if (a->stImageSize.u32Width == 0 || a->stImageSize.u32Height == 0 ||
        a->stImageSize.u32Width > KZ_VO_MAX_SIZE || a->stImageSize.u32Height > KZ_VO_MAX_SIZE ||
        a->u32ChnNr > KZ_VO_MAX_CHN)
        VO_RETURN(KZ_ERR_VO_ILLEGAL);
    if (s.layer[layer].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_PERM);
    s.layer[layer].attr = *a;
    s.layer[layer].set = true;
    VO_RETURN(0);
}

int32_t KZ_VO_GetVideoLayerAttr(uint32_t layer, KZ_VO_VIDEO_LAYER_ATTR_T *a)
{
    VO_ENTER(fmt("KZ_VO_GetVideoLayerAttr(%u)", layer));
    if (layer >= KZ_VO_MAX_LAYER)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!a)
        VO_RETURN(KZ_ERR_VO_NULL_PTR);
    if (!s.layer[layer].set)
        VO_RETURN(KZ_ERR_VO_NOT_CONFIG);
    *a = s.layer[layer].attr;
    VO_RETURN(0);
}

int32_t KZ_VO_EnableVideoLayer(uint32_t layer)
{
    VO_ENTER(fmt("KZ_VO_EnableVideoLayer(%u)", layer));
    if (layer >= KZ_VO_MAX_LAYER)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!s.layer[layer].set)
        VO_RETURN(KZ_ERR_VO_NOT_CONFIG);
    if (s.layer[layer].enabled)
        VO_RETURN(KZ_ERR_VO_BUSY);
    s.layer[layer].enabled = true;
    VO_RETURN(0);
}

int32_t KZ_VO_DisableVideoLayer(uint32_t layer)
{
    VO_ENTER(fmt("KZ_VO_DisableVideoLayer(%u)", layer));
    if (layer >= KZ_VO_MAX_LAYER)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!s.layer[layer].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    // Channels have to be disabled first, which keeps the rule that an enabled channel sits on an
    // enabled layer.
    if (anyChnEnabled(s.layer[layer]))
        VO_RETURN(KZ_ERR_VO_BUSY);
    s.layer[layer].enabled = false;
    VO_RETURN(0);
}

int32_t KZ_VO_BindVideoLayer(uint32_t layer, uint32_t dev)
{
    VO_ENTER(fmt("KZ_VO_BindVideoLayer(%u, %u)", layer, dev));
    if (layer >= KZ_VO_MAX_LAYER || dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!s.dev[dev].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    // A second bind is refused even for the same device; the layer has to be unbound first.
    if (s.layer[layer].bound >= 0)
        VO_RETURN(KZ_ERR_VO_BUSY);
    s.layer[layer].bound = int(dev);
    VO_RETURN(0);
}

int32_t KZ_VO_UnBindVideoLayer(uint32_t layer, uint32_t dev)
{
    VO_ENTER(fmt("KZ_VO_UnBindVideoLayer(%u, %u)", layer, dev));
    if (layer >= KZ_VO_MAX_LAYER || dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    // This also covers an unbound layer, as -1 equals no valid device id. The device need not be
    // enabled, so unbinding works after KZ_VO_Disable as well.
    if (s.layer[layer].bound != int(dev))
        VO_RETURN(KZ_ERR_VO_NOT_BOUND);
    s.layer[layer].bound = -1;
    VO_RETURN(0);
}

int32_t KZ_VO_BindGraphicLayer(uint32_t gLayer, uint32_t dev)
{
    VO_ENTER(fmt("KZ_VO_BindGraphicLayer(%u, %u)", gLayer, dev));
    if (gLayer >= KZ_VO_MAX_GRAPHIC || dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!s.dev[dev].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    if (s.graphic[gLayer] >= 0)
        VO_RETURN(KZ_ERR_VO_BUSY);
    s.graphic[gLayer] = int(dev);
    VO_RETURN(0);
}

int32_t KZ_VO_UnBindGraphicLayer(uint32_t gLayer, uint32_t dev)
{
    VO_ENTER(fmt("KZ_VO_UnBindGraphicLayer(%u, %u)", gLayer, dev));
    if (gLayer >= KZ_VO_MAX_GRAPHIC || dev >= KZ_VO_MAX_DEV)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (s.graphic[gLayer] != int(dev))
        VO_RETURN(KZ_ERR_VO_NOT_BOUND);
    s.graphic[gLayer] = -1;
    VO_RETURN(0);
}

int32_t KZ_VO_SetChnAttr(uint32_t layer, uint32_t chn, const KZ_VO_CHN_ATTR_T *a)
{
    VO_ENTER(a ? fmt("KZ_VO_SetChnAttr(%u, %u, {%d, %d, %u, %u, %u})", layer, chn, a->stRect.s32X, a->stRect.s32Y,
                     a->stRect.u32Width, a->stRect.u32Height, a->u32FifoDepth)
               : fmt("KZ_VO_SetChnAttr(%u, %u, NULL)", layer, chn));
    if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!a)
        VO_RETURN(KZ_ERR_VO_NULL_PTR);
    Layer &l = s.layer[layer];
    if (!l.enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    const KZ_VO_RECT_T &r = a->stRect;
    // The sums are made in 64 bits, since in 32 bits x 16 plus width 0xFFFFFFF8 would wrap to 8
    // and pass. Negative positions are refused first, as the cast would make them huge. In an
    // 832x480 canvas {416, 240, 416, 240} just fits, since 416 + 416 = 832; x 417 is refused.
    if (r.s32X < 0 || r.s32Y < 0 || r.u32Width == 0 || r.u32Height == 0 ||
        uint64_t(r.s32X) + r.u32Width > l.attr.stImageSize.u32Width ||
        uint64_t(r.s32Y) + r.u32Height > l.attr.stImageSize.u32Height)
        VO_RETURN(KZ_ERR_VO_ILLEGAL);
    if (l.chn[chn].enabled)
        VO_RETURN(KZ_ERR_VO_NOT_PERM);
    l.chn[chn].attr = *a;
    l.chn[chn].set = true;
    VO_RETURN(0);
}

int32_t KZ_VO_GetChnAttr(uint32_t layer, uint32_t chn, KZ_VO_CHN_ATTR_T *a)
{
    VO_ENTER(fmt("KZ_VO_GetChnAttr(%u, %u)", layer, chn));
    if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    if (!a)
        VO_RETURN(KZ_ERR_VO_NULL_PTR);
    if (!s.layer[layer].chn[chn].set)
        VO_RETURN(KZ_ERR_VO_NOT_CONFIG);
    *a = s.layer[layer].chn[chn].attr;
    VO_RETURN(0);
}

int32_t KZ_VO_EnableChn(uint32_t layer, uint32_t chn)
{
    VO_ENTER(fmt("KZ_VO_EnableChn(%u, %u)", layer, chn));
    if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    Layer &l = s.layer[layer];
    if (!l.enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    if (!l.chn[chn].set)
        VO_RETURN(KZ_ERR_VO_NOT_CONFIG);
    if (l.chn[chn].enabled)
        VO_RETURN(KZ_ERR_VO_BUSY);
    l.chn[chn].enabled = true;
    VO_RETURN(0);
}

int32_t KZ_VO_DisableChn(uint32_t layer, uint32_t chn)
{
    VO_ENTER(fmt("KZ_VO_DisableChn(%u, %u)", layer, chn));
    if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN)
        VO_RETURN(KZ_ERR_VO_INVALID_ID);
    Chn &c = s.layer[layer].chn[chn];
    if (!c.enabled)
        VO_RETURN(KZ_ERR_VO_NOT_ENABLE);
    c.enabled = false;
    // Dropping the picture keeps an old one from showing when the channel is enabled again. A
    // compose under way holds its own reference and is not disturbed.
    c.pic.reset();
    VO_RETURN(0);
}

// Does not use VO_ENTER, because the lock has to be given up during the copy. The checks come
// first, then the copy, then the picture is stored under the lock again. Each path logs the call
// once, as a send. `timeout` is not used.
int32_t KZ_VO_SendFrame(uint32_t layer, uint32_t chn, const KZ_VIDEO_FRAME_T *f, int32_t timeout)
{
    State &s = st();
    std::string call = f ? fmt("KZ_VO_SendFrame(%u, %u, %ux%u fmt %d left %d)", layer, chn, f->u32Width,
                               f->u32Height, f->enImgFormat, f->s16OffsetLeft)
                         : fmt("KZ_VO_SendFrame(%u, %u, NULL)", layer, chn);
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (int32_t r = enter(s, __func__))
            return done(s, call, r, true);
        if (!s.inited)
            return done(s, call, int32_t(KZ_ERR_VO_NOT_INIT), true);
        if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN)
            return done(s, call, int32_t(KZ_ERR_VO_INVALID_ID), true);
        if (!f)
            return done(s, call, int32_t(KZ_ERR_VO_NULL_PTR), true);
        if (!s.layer[layer].enabled || !s.layer[layer].chn[chn].enabled)
            return done(s, call, int32_t(KZ_ERR_VO_NOT_ENABLE), true);
        // The lower limit of 2 guarantees at least one chroma row and column, which copyPlane
        // needs.
        if (!formatOk(f->enImgFormat) || f->u32Width < 2 || f->u32Height < 2 || f->u32Width > KZ_VO_MAX_SIZE ||
            f->u32Height > KZ_VO_MAX_SIZE)
            return done(s, call, int32_t(KZ_ERR_VO_ILLEGAL), true);
    }
    // The copy runs outside the lock: sends of several threads overlap.
    std::shared_ptr<Picture> pic = takePicture(f);
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (!pic)
            return done(s, call, int32_t(KZ_ERR_VO_ILLEGAL), true);
        Chn &c = s.layer[layer].chn[chn];
        // Looked at again because another thread may have disabled the channel during the copy.
        // The layer needs no second look, as it cannot be disabled while the channel is enabled.
        if (!c.enabled)
            return done(s, call, int32_t(KZ_ERR_VO_NOT_ENABLE), true);
        // The count is written before the picture is shared, as nobody may change it afterwards.
        // When sends to one channel overlap, the numbers follow the order of storing, not of
        // calling.
        pic->info.u32Sends = ++c.sends;
        c.pic = pic;
        done(s, call, 0, true);
    }
    // Runs without the state's lock, so writing a file does not hold up other callers. A failed
    // save does not change the result of the send.
    capturePicture(*pic, layer, chn);
    return 0;
}

// ---- test hooks ------------------------------------------------------

void kz_vo_testing_fail(const char *name, int32_t code) { kz_vo_testing_fail_n(name, code, -1); }

void kz_vo_testing_fail_n(const char *name, int32_t code, int times) { kz_vo_testing_fail_at(name, code, 0, times); }

void kz_vo_testing_fail_at(const char *name, int32_t code, int after, int times)
{
    if (!name)
        return;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // A code or count of 0 removes the fault. Otherwise the new one replaces an earlier fault of
    // that name whole, including calls it still had to let pass or fail.
    if (code == 0 || times == 0)
        s.faults.erase(name);
    else
        s.faults[name] = Fault{code, times, after > 0 ? after : 0};
}

uint32_t kz_vo_testing_calls(const char *name)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = name ? s.calls.find(name) : s.calls.end();
    return it == s.calls.end() ? 0 : it->second;
}

int kz_vo_testing_inited(void)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.inited ? 1 : 0;
}

void kz_vo_testing_reset(void)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.faults.clear();
    s.calls.clear();
    s.log.clear();
    s.sendLines = 0;
}

void kz_vo_testing_forget(void)
{
    // Done first and outside the lock, since the panel thread may be waiting for that lock. The
    // capture control's state is not reset here.
    panelStop();
    {
        State &s = st();
        std::lock_guard<std::mutex> g(s.mu);
        s.inited = false;
        for (Dev &d : s.dev)
            d = Dev();
        for (Layer &l : s.layer)
            l = Layer();
        for (int &gl : s.graphic)
            gl = -1;
    }
    kz_vo_testing_reset();
}

char *kz_vo_testing_log(void)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    std::string all;
    for (const std::string &l : s.log) {
        all += l;
        all += '\n';
    }
    // strdup allocates with malloc, which is what lets the caller use free(). An empty log gives
    // an empty string.
    return strdup(all.c_str());
}

int kz_vo_testing_dev_enabled(uint32_t dev)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return dev < KZ_VO_MAX_DEV ? int(s.dev[dev].enabled) : -1;
}

int kz_vo_testing_layer_enabled(uint32_t layer)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return layer < KZ_VO_MAX_LAYER ? int(s.layer[layer].enabled) : -1;
}

int kz_vo_testing_chn_enabled(uint32_t layer, uint32_t chn)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return layer < KZ_VO_MAX_LAYER && chn < KZ_VO_MAX_CHN ? int(s.layer[layer].chn[chn].enabled) : -1;
}

int kz_vo_testing_layer_bound(uint32_t layer)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return layer < KZ_VO_MAX_LAYER ? s.layer[layer].bound : -1;
}

int kz_vo_testing_graphic_bound(uint32_t gLayer)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return gLayer < KZ_VO_MAX_GRAPHIC ? s.graphic[gLayer] : -1;
}

int kz_vo_testing_picture(uint32_t layer, uint32_t chn, KZ_VO_TESTING_PIC_T *out)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN || !out)
        return -1;
    const Chn &c = s.layer[layer].chn[chn];
    if (c.pic)
        *out = c.pic->info;
    else
        memset(out, 0, sizeof *out);
    // Taken from the channel and not from the picture, so the count remains right after disabling
    // has dropped the picture and the record above is all zeros.
    out->u32Sends = c.sends;
    return 0;
}

int kz_vo_testing_luma(uint32_t layer, uint32_t chn, uint32_t x, uint32_t y)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (layer >= KZ_VO_MAX_LAYER || chn >= KZ_VO_MAX_CHN)
        return -1;
    const Chn &c = s.layer[layer].chn[chn];
    // Checked against the whole picture and not its valid window, so luma outside the shown part
    // can be read too.
    if (!c.pic || x >= c.pic->info.u32Width || y >= c.pic->info.u32Height)
        return -1;
    return c.pic->y[size_t(y) * c.pic->strideY + x];
}

int kz_vo_testing_compose(uint32_t dev, uint32_t *out, size_t words, uint32_t *width, uint32_t *height)
{
    State &s = st();
    std::vector<std::shared_ptr<Layer>> layers;
    KZ_VO_PUB_ATTR_T pub;
    bool graphic = false, enabled = false;
    {
        // Takes a snapshot under the lock and draws after releasing it, so senders are not held up
        // by the drawing or the framebuffer calls. Copying a Layer copies shared pointers to the
        // pictures, not their pixels.
        std::lock_guard<std::mutex> g(s.mu);
        if (dev >= KZ_VO_MAX_DEV || !s.dev[dev].set)
            return -1;
        pub = s.dev[dev].attr;
        enabled = s.dev[dev].enabled;
        for (const Layer &l : s.layer)
            if (l.enabled && l.bound == int(dev))
                layers.push_back(std::make_shared<Layer>(l));
        for (int gl : s.graphic)
            graphic = graphic || gl == int(dev);
    }
    const uint32_t W = pub.u32Width, H = pub.u32Height;
    if (width)
        *width = W;
    if (height)
        *height = H;
    // The size has been written by now, so a call with a null `out` serves as a size query, as
    // panelRgb uses it.
    if (!out || words < size_t(W) * H)
        return -1;
    std::vector<uint32_t> canvas(size_t(W) * H, 0xFF000000u | (pub.u32BgColor & 0xFFFFFFu));
    // Layers were collected in index order, so layer 1 covers layer 0. A disabled device shows
    // none of them, even though their bindings remain.
    if (enabled)
        for (const auto &l : layers)
            drawLayer(*l, canvas, W, H);
    std::vector<uint32_t> fb;
    uint32_t fw = 0, fh = 0;
    // The graphic layer comes last, as it lies above all video. A framebuffer that cannot be read
    // is left out without failing the call, and one of another size is aligned at the top left and
    // cut to the panel.
    if (graphic && readFramebuffer(&fb, &fw, &fh))
        for (uint32_t y = 0; y < std::min(fh, H); ++y)
            for (uint32_t x = 0; x < std::min(fw, W); ++x)
                canvas[size_t(y) * W + x] = blend(canvas[size_t(y) * W + x], fb[size_t(y) * fw + x]);
    memcpy(out, canvas.data(), canvas.size() * 4);
    return 0;
}

int kz_vo_testing_save_png(uint32_t dev, const char *path) { return kz_vo_testing_save_panel_png(dev, path, 0); }

int kz_vo_testing_save_panel_png(uint32_t dev, const char *path, int upright)
{
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    if (!path || !panelRgb(dev, upright != 0, &rgb, &w, &h))
        return -1;
    png_image pi = pngHead(w, h);
    // A stride of 0 again means packed rows. libpng reports the reason for a failure in the
    // image's message field, which is printed because the caller gets just -1.
    if (!png_image_write_to_file(&pi, path, 0, rgb.data(), 0, nullptr)) {
        fprintf(stderr, "kz_vo: cannot write %s: %s\n", path, pi.message);
        return -1;
    }
    return 0;
}

} // extern "C"
