// The framebuffer display driver on "/dev/fb0" through the device seam.
#include "lv_drivers/display/fbdev.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kz_root.h"

namespace {

// Maps the framebuffer device into memory and copies rendered areas into it in the panel's own
// pixel format. Init opens the device, reads its fixed and variable screen data and maps it; the
// result sits in one global state that the size query and the flush read. A non-null fbp marks a
// ready device: without it the sizes are 0 and a flush writes nothing. Exit releases the mapping
// and the descriptor, after which init can run again.
struct FbState {
    int fd = -1;
    struct fb_var_screeninfo vinfo;
    struct fb_fix_screeninfo finfo;
    uint8_t *fbp = nullptr;
    size_t size = 0;
};

FbState g_fb;

} // namespace

extern "C" {

void fbdev_init_local(void)
{
    if (g_fb.fbp)
        return;
    g_fb.fd = kz_dev_open(FBDEV_PATH, O_RDWR | O_CLOEXEC);
    if (g_fb.fd < 0) {
        LV_LOG_ERROR("Error: cannot open framebuffer device: %s", strerror(errno));
        return;
    }
    if (kz_dev_ioctl(g_fb.fd, FBIOGET_FSCREENINFO, &g_fb.finfo) < 0) {
        LV_LOG_ERROR("Error reading fixed information: %s", strerror(errno));
        // fbp is still null here, so fbdev_exit skips the unmap, closes the descriptor and sets it
        // back to -1.
        fbdev_exit();
        return;
    }
    if (kz_dev_ioctl(g_fb.fd, FBIOGET_VSCREENINFO, &g_fb.vinfo) < 0) {
        LV_LOG_ERROR("Error reading variable information: %s", strerror(errno));
        fbdev_exit();
        return;
    }
    LV_LOG_INFO("%dx%d, %dbpp", g_fb.vinfo.xres, g_fb.vinfo.yres, g_fb.vinfo.bits_per_pixel);
    // The whole video memory is mapped, not just xres by yres, because xoffset and yoffset may
    // place the visible part further in.
    g_fb.size = g_fb.finfo.smem_len;
    void *p = kz_dev_mmap(nullptr, g_fb.size, PROT_READ | PROT_WRITE, MAP_SHARED, g_fb.fd, 0);
    if (p == MAP_FAILED) {
        LV_LOG_ERROR("Error: failed to map framebuffer device to memory: %s", strerror(errno));
        fbdev_exit();
        return;
    }
    g_fb.fbp = static_cast<uint8_t *>(p);
    LV_LOG_INFO("The framebuffer device was mapped to memory successfully");
}

void fbdev_init(void) { fbdev_init_local(); }

void fbdev_exit(void)
{
    if (g_fb.fbp)
        kz_dev_munmap(g_fb.fbp, g_fb.size);
    g_fb.fbp = nullptr;
    if (g_fb.fd >= 0)
        kz_dev_close(g_fb.fd);
    g_fb.fd = -1;
}

void fbdev_get_sizes(uint32_t *width, uint32_t *height)
{
    if (width)
        *width = g_fb.fbp ? g_fb.vinfo.xres : 0;
    if (height)
        *height = g_fb.fbp ? g_fb.vinfo.yres : 0;
}

void fbdev_flush(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p)
{
    if (!g_fb.fbp || area->x2 < 0 || area->y2 < 0 || area->x1 > int32_t(g_fb.vinfo.xres) - 1 ||
        area->y1 > int32_t(g_fb.vinfo.yres) - 1) {
        lv_disp_flush_ready(drv);
        return;
    }
    // Taken before clamping: the source rows keep the area's full width even when part of it lies
    // off the screen.
    int32_t w = lv_area_get_width(area);
    int32_t x1 = area->x1 < 0 ? 0 : area->x1;
    int32_t y1 = area->y1 < 0 ? 0 : area->y1;
    int32_t x2 = area->x2 > int32_t(g_fb.vinfo.xres) - 1 ? int32_t(g_fb.vinfo.xres) - 1 : area->x2;
    int32_t y2 = area->y2 > int32_t(g_fb.vinfo.yres) - 1 ? int32_t(g_fb.vinfo.yres) - 1 : area->y2;
    uint32_t bpp = g_fb.vinfo.bits_per_pixel;
    size_t line = g_fb.finfo.line_length;
    for (int32_t y = y1; y <= y2; ++y) {
        // With x1 = -10 and a width of 50, the third row starts at pixel 2 * 50 + 10 = 110 of the
        // source.
        const lv_color_t *src = color_p + (y - area->y1) * w + (x1 - area->x1);
        // Rows are line_length bytes apart, which may be more than xres times the pixel size.
        size_t off = size_t(y + int32_t(g_fb.vinfo.yoffset)) * line;
        size_t n = size_t(x2 - x1 + 1);
        if (bpp == 32) {
            size_t at = off + size_t(x1 + int32_t(g_fb.vinfo.xoffset)) * 4;
            // A row that would run past the end of the mapping is dropped whole.
            if (at + n * 4 <= g_fb.size)
                memcpy(g_fb.fbp + at, src, n * 4);
        } else if (bpp == 24) {
            size_t at = off + size_t(x1 + int32_t(g_fb.vinfo.xoffset)) * 3;
            if (at + n * 3 <= g_fb.size)
                for (size_t i = 0; i < n; ++i) {
                    g_fb.fbp[at + 3 * i] = src[i].ch.blue;
                    g_fb.fbp[at + 3 * i + 1] = src[i].ch.green;
                    g_fb.fbp[at + 3 * i + 2] = src[i].ch.red;
                }
        } else if (bpp == 16) {
            size_t at = off + size_t(x1 + int32_t(g_fb.vinfo.xoffset)) * 2;
            if (at + n * 2 <= g_fb.size)
                for (size_t i = 0; i < n; ++i) {
                    // Packs 5, 6 and 5 bits: red 255, green 128, blue 0 gives 63488 + 1024 + 0 =
                    // 0xFC00.
                    uint16_t v = uint16_t(((src[i].ch.red >> 3) << 11) | ((src[i].ch.green >> 2) << 5) | (src[i].ch.blue >> 3));
                    memcpy(g_fb.fbp + at + 2 * i, &v, 2);
                }
        }
    }
    lv_disp_flush_ready(drv);
}

} // extern "C"
