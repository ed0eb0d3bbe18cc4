// The simulated framebuffer: screen information and pixels in a file under
// the root, served through the device seam.
#include "kz_fb0.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps a framebuffer in an ordinary file, with a head at offset 0 and the pixels from byte 4096,
// and serves it through the operations in kOps. op_open pairs the seam's descriptor with a real
// one for that file, and the later calls look it up in State. The head is read from the file for
// each request, so a mode or pan set by one process is seen by the others. The kz_fb0 read and
// save functions bypass the seam and open the file by its path.
constexpr size_t kHead = 4096;
constexpr char kMagic[8] = {'K', 'Z', 'F', 'B', '0', 0, 0, 0};
constexpr uint32_t kMaxRes = 4096;

struct Head {
    char magic[8];
    uint32_t version;
    uint32_t xres, yres, xres_virtual, yres_virtual;
    uint32_t bpp, line_length, xoffset, yoffset;
    uint32_t smem_len;
};
// Eight bytes of magic and ten 32-bit words. Processes share this layout through the file, so a
// changed field affects every program that maps the same screen.
static_assert(sizeof(Head) == 48, "fb0 head is 48 bytes");

struct State {
    std::mutex mu;
    // Filled by op_open and emptied by op_close, which also closes the file descriptor stored
    // here.
    std::map<int, int> backing; // seam descriptor -> file descriptor
};

State &st()
{
    static State *s = new State;
    return *s;
}

std::string file_path() { return kz::path("/.host/fb0"); }

bool read_head(int fd, Head *h)
{
    if (pread(fd, h, sizeof *h, 0) != ssize_t(sizeof *h))
        return false;
    // A new, empty file fails on the short read above, and a zero-filled one fails here; open_file
    // then treats either as having no screen yet.
    return memcmp(h->magic, kMagic, sizeof kMagic) == 0 && h->bpp && h->xres && h->yres;
}

bool write_head(int fd, const Head &h)
{
    if (pwrite(fd, &h, sizeof h, 0) != ssize_t(sizeof h))
        return false;
    // Sizes the file to fit the mode, and any bytes added read as zero. The default mode has 376 *
    // 4 = 1504 bytes a line and 1504 * 960 = 1443840 bytes of pixels, so the file is 1447936 bytes
    // long.
    return ftruncate(fd, off_t(kHead + h.smem_len)) == 0;
}

void default_head(Head *h)
{
    memset(h, 0, sizeof *h);
    memcpy(h->magic, kMagic, sizeof kMagic);
    h->version = 1;
    h->xres = h->xres_virtual = KZ_FB0_DEFAULT_XRES;
    h->yres = h->yres_virtual = KZ_FB0_DEFAULT_YRES;
    h->bpp = 32;
    h->line_length = h->xres_virtual * 4;
    h->smem_len = h->line_length * h->yres_virtual;
}

// With `create`, makes the file and writes the default head if no valid one is found, while an
// existing screen keeps its mode and pixels. Without it, a missing or invalid file is an error, so
// taking a screenshot does not bring a screen into being. The caller owns the returned descriptor.
int open_file(bool create)
{
    std::string p = file_path();
    if (create) {
        std::string dir = p.substr(0, p.rfind('/'));
        // Makes just the file's own directory; if the level above is missing, the open below
        // fails.
        mkdir(dir.c_str(), 0755);
    }
    int fd = open(p.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        return -1;
    Head h;
    if (!read_head(fd, &h)) {
        if (!create) {
            close(fd);
            return -1;
        }
        default_head(&h);
        if (!write_head(fd, h)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

int backing(int fd)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.backing.find(fd);
    return it == s.backing.end() ? -1 : it->second;
}

void fill_var(const Head &h, struct fb_var_screeninfo *v)
{
    memset(v, 0, sizeof *v);
    v->xres = h.xres;
    v->yres = h.yres;
    v->xres_virtual = h.xres_virtual;
    v->yres_virtual = h.yres_virtual;
    v->xoffset = h.xoffset;
    v->yoffset = h.yoffset;
    v->bits_per_pixel = h.bpp;
    // Each triple is bit offset, length and 0. The 16-bit layout is 5-6-5 with red on top, and
    // read_screen unpacks pixels by the same positions, so change both together.
    if (h.bpp == 16) {
        v->red = {11, 5, 0};
        v->green = {5, 6, 0};
        v->blue = {0, 5, 0};
    } else {
        v->red = {16, 8, 0};
        v->green = {8, 8, 0};
        v->blue = {0, 8, 0};
        if (h.bpp == 32)
            v->transp = {24, 8, 0};
    }
    v->activate = FB_ACTIVATE_NOW;
    v->height = v->width = uint32_t(-1);
}

int op_open(void *, int fd, int)
{
    // Opened before the lock is taken, so file access does not hold up other descriptors.
    int b = open_file(true);
    if (b < 0)
        return -1;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.backing[fd] = b;
    return 0;
}

int op_close(void *, int fd)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.backing.find(fd);
    if (it != s.backing.end()) {
        close(it->second);
        s.backing.erase(it);
    }
    return 0;
}

int op_ioctl(void *, int fd, unsigned long req, void *arg)
{
    int b = backing(fd);
    Head h;
    if (b < 0 || !read_head(b, &h)) {
        errno = EBADF;
        return -1;
    }
    // FBIOBLANK's argument is a plain number and may be 0; the other requests need a structure to
    // fill or read.
    if (!arg && req != FBIOBLANK) {
        errno = EFAULT;
        return -1;
    }
    switch (req) {
    case FBIOGET_VSCREENINFO: fill_var(h, static_cast<struct fb_var_screeninfo *>(arg)); return 0;
    case FBIOPUT_VSCREENINFO: {
        auto *v = static_cast<struct fb_var_screeninfo *>(arg);
        uint32_t bpp = v->bits_per_pixel;
        if ((bpp != 16 && bpp != 24 && bpp != 32) || v->xres == 0 || v->yres == 0 || v->xres > kMaxRes ||
            v->yres > kMaxRes) {
            errno = EINVAL;
            return -1;
        }
        h.xres = v->xres;
        h.yres = v->yres;
        // The virtual size is raised to the visible one or cut to 4096: for xres 800, a request of
        // 100 becomes 800 and one of 5000 becomes 4096. The largest mode is then 4096 * 4096 * 4 =
        // 67108864 bytes, which fits 32 bits.
        h.xres_virtual = v->xres_virtual < v->xres ? v->xres : (v->xres_virtual > kMaxRes ? kMaxRes : v->xres_virtual);
        h.yres_virtual = v->yres_virtual < v->yres ? v->yres : (v->yres_virtual > kMaxRes ? kMaxRes : v->yres_virtual);
        h.bpp = bpp;
        // A pan kept from the old mode could point outside the new virtual screen.
        h.xoffset = h.yoffset = 0;
        h.line_length = h.xres_virtual * (bpp / 8);
        h.smem_len = h.line_length * h.yres_virtual;
        if (!write_head(b, h))
            return -1;
        // Hands back the mode as adjusted, so the caller sees the real virtual size and colour
        // layout.
        fill_var(h, v);
        return 0;
    }
    case FBIOGET_FSCREENINFO: {
        auto *f = static_cast<struct fb_fix_screeninfo *>(arg);
        memset(f, 0, sizeof *f);
        snprintf(f->id, sizeof f->id, "kz_fb0");
        f->smem_len = h.smem_len;
        f->type = FB_TYPE_PACKED_PIXELS;
        f->visual = FB_VISUAL_TRUECOLOR;
        f->line_length = h.line_length;
        return 0;
    }
    case FBIOPAN_DISPLAY: {
        auto *v = static_cast<struct fb_var_screeninfo *>(arg);
        if (v->xoffset + h.xres > h.xres_virtual || v->yoffset + h.yres > h.yres_virtual) {
            errno = EINVAL;
            return -1;
        }
        // Just the two offsets are taken from the caller's structure. With two screens stacked in
        // virtual memory, changing yoffset switches between them without moving pixels.
        h.xoffset = v->xoffset;
        h.yoffset = v->yoffset;
        return write_head(b, h) ? 0 : -1;
    }
    case FBIOBLANK: return 0;
    default: errno = EINVAL; return -1;
    }
}

void *op_mmap(void *, int fd, size_t len, int prot, int, off_t off)
{
    int b = backing(fd);
    Head h;
    if (b < 0 || !read_head(b, &h) || off < 0 || size_t(off) + len > h.smem_len || (off % 4096) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // `off` counts from the start of the pixels, so the head is skipped. kHead is one 4096-byte
    // page, which keeps the sum page-aligned as mmap demands. MAP_SHARED makes drawing visible to
    // the other processes whatever flags the caller passed.
    return mmap(nullptr, len, prot, MAP_SHARED, b, off_t(kHead) + off);
}

int op_munmap(void *, void *addr, size_t len) { return munmap(addr, len); }

const kz_sim_dev_ops kOps = {op_open, op_close, nullptr, nullptr, op_ioctl, nullptr, op_mmap, op_munmap};

// Runs before main. That works because kOps holds just constant addresses and needs no
// initialisation at run time.
__attribute__((constructor)) void auto_register() { kz_fb0_register(); }

// Reads the visible screen as ARGB words.
bool read_screen(Head *h, std::vector<uint32_t> *px)
{
    int fd = open_file(false);
    if (fd < 0)
        return false;
    bool ok = read_head(fd, h);
    if (ok) {
        uint32_t Bpp = h->bpp / 8;
        px->assign(size_t(h->xres) * h->yres, 0);
        std::vector<uint8_t> line(h->line_length);
        for (uint32_t y = 0; ok && y < h->yres; ++y) {
            // Whole lines are read, including the part beyond the visible width, and the pan is
            // applied here for y and below for x.
            off_t at = off_t(kHead) + off_t(y + h->yoffset) * h->line_length;
            if (pread(fd, line.data(), line.size(), at) != ssize_t(line.size())) {
                ok = false;
                break;
            }
            for (uint32_t x = 0; x < h->xres; ++x) {
                const uint8_t *p = line.data() + size_t(x + h->xoffset) * Bpp;
                uint32_t v;
                // 32-bit pixels are taken unchanged, alpha included, while the other depths come
                // out opaque. The 5- and 6-bit values are stretched to 0..255, so 31 gives 255 and
                // 16 gives 131; a 16-bit 0xF800 becomes 0xFFFF0000.
                if (Bpp == 4)
                    memcpy(&v, p, 4);
                else if (Bpp == 3)
                    v = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
                else {
                    uint16_t s;
                    memcpy(&s, p, 2);
                    v = 0xFF000000u | (uint32_t((s >> 11) & 31) * 255 / 31 << 16) |
                        (uint32_t((s >> 5) & 63) * 255 / 63 << 8) | uint32_t(s & 31) * 255 / 31;
                }
                (*px)[size_t(y) * h->xres + x] = v;
            }
        }
    }
    close(fd);
    return ok;
}

} // namespace

extern "C" {

const char *kz_fb0_file(void)
{
    // One string per thread: the returned pointer holds until the same thread calls this again.
    static thread_local std::string p;
    p = file_path();
    return p.c_str();
}

int kz_fb0_register(void) { return kz_dev_register("/dev/fb0", &kOps, nullptr); }
void kz_fb0_unregister(void) { kz_dev_unregister("/dev/fb0"); }

int kz_fb0_get_geometry(kz_fb0_geometry *g)
{
    int fd = open_file(false);
    if (fd < 0)
        return -1;
    Head h;
    bool ok = read_head(fd, &h);
    close(fd);
    if (!ok || !g)
        return -1;
    g->xres = h.xres;
    g->yres = h.yres;
    g->bits_per_pixel = h.bpp;
    g->line_length = h.line_length;
    g->xoffset = h.xoffset;
    g->yoffset = h.yoffset;
    return 0;
}

int kz_fb0_read_argb(uint32_t *out, size_t words)
{
    Head h;
    std::vector<uint32_t> px;
    // The needed size is known only after reading the head, so a short buffer is refused last and
    // left untouched. The default screen needs 376 * 960 = 360960 words.
    if (!out || !read_screen(&h, &px) || words < px.size())
        return -1;
    memcpy(out, px.data(), px.size() * 4);
    return 0;
}

int kz_fb0_save_png(const char *path, int upright, uint32_t width)
{
    Head h;
    std::vector<uint32_t> px;
    if (!path || !read_screen(&h, &px)) {
        fprintf(stderr, "kz_fb0: no framebuffer under %s\n", kz_root());
        return -1;
    }
    std::vector<uint32_t> img;
    uint32_t w = h.xres, hh = h.yres;
    if (upright) {
        // `width` matters only for the upright picture: 376 on a 400-column screen keeps the left
        // 376, while 0 or anything wider keeps all 400.
        uint32_t cols = width && width < h.xres ? width : h.xres;
        // the panel turned a quarter clockwise: upright (x, y) = panel (y, yres - 1 - x)
        w = h.yres;
        hh = cols;
        // With the default panel the result is 960 x 376. Its top left pixel (0, 0) comes from
        // panel column 0, row 959, the bottom left corner, and its top right pixel from row 0.
        img.resize(size_t(w) * hh);
        for (uint32_t y = 0; y < hh; ++y)
            for (uint32_t x = 0; x < w; ++x)
                img[size_t(y) * w + x] = px[size_t(h.yres - 1 - x) * h.xres + y];
    } else {
        img.swap(px);
    }
    png_image pi;
    memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = w;
    pi.height = hh;
    // On a little-endian host an ARGB word lies in memory as blue, green, red, alpha, which is the
    // order named here.
    pi.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&pi, path, 0, img.data(), 0, nullptr)) {
        fprintf(stderr, "kz_fb0: cannot write %s: %s\n", path, pi.message);
        return -1;
    }
    return 0;
}

} // extern "C"
