// Overlay regions: handles, attachments to the filters of groups, and the
// update that hands the driver a region's display record and renders its
// lines, rectangles, polygons and bitmaps into the region's canvas.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "ivps_core.h"
#include "ivps_draw.h"
#include "kz_root.h"

namespace kzivps {

namespace {

// A failure that left errno at 0 counts as EIO. Without this the negated result would be 0, which
// callers read as success.
int lastErr() { return errno ? errno : EIO; }

// Opens /dev/ivps_rgn<h>: the descriptor or -errno.
int32_t ivps_hw_rgn_fd_get(uint32_t handle)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_RGN, static_cast<int>(handle));
    IVPS_LOGI("ivps_rgn_name :%s", name);
    const int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        // The error is saved before logging, since the log call may itself change errno.
        const int e = lastErr();
        IVPS_LOGE("open %s err: %s", name, std::strerror(e));
        return -e;
    }
    IVPS_LOGI("rgn handle:%d fd:%d", static_cast<int>(handle), fd);
    return fd;
}

// The handle's node descriptor, opened into its slot when needed.
int32_t rgnFd(uint32_t handle, const char *op)
{
    // A slot below 1 counts as not open. A failed open leaves its negative error in the slot, so
    // the next call simply tries again. The handle indexes the array directly, so callers run
    // badHandle first or pass the constant 0.
    int32_t &slot = g_rgnFd[handle];
    if (slot < 1) {
        slot = ivps_hw_rgn_fd_get(handle);
        if (slot < 0)
            IVPS_LOGE_N(op, "VAL check, error=-%x", static_cast<unsigned>(-slot));
    }
    return slot;
}

// One command on a region node: the command's value, or -errno after its
// failure text.
int32_t rgnCmd(const char *helper, const char *text, int32_t fd, unsigned long cmd, void *arg)
{
    // Clearing errno keeps an older error from being reported for this command. Together with
    // lastErr, a failure comes back as a negative number.
    errno = 0;
    const int r = kz_dev_ioctl(fd, cmd, arg);
    if (r < 0) {
        const int e = lastErr();
        IVPS_LOG_AT(3, "E", helper, "%s errno=%x", text, static_cast<unsigned>(e));
        return -e;
    }
    return r;
}

// The driver's return value is the new region's handle, which is why rgnCmd hands back values
// above 0 instead of folding them into 0.
int32_t ivps_hw_rgn_create(int32_t fd)
{
    return rgnCmd(__func__, "ioctl ivps rgn create", fd, KZ_IVPS_IOC_RGN_CREATE, nullptr);
}

// The driver receives the address of this function's own copy of the handle, valid for the length
// of the call.
int32_t ivps_hw_rgn_destroy(int32_t fd, int32_t handle)
{
    return rgnCmd(__func__, "ioctl ivps rgn destroy", fd, KZ_IVPS_IOC_RGN_DESTROY, &handle);
}

// The value carries group and filter in one word, packed by attachDetach.
int32_t ivps_hw_rgn_attach(int32_t fd, int32_t value)
{
    return rgnCmd(__func__, "ioctl ivps rgn attach", fd, KZ_IVPS_IOC_RGN_ATTACH, &value);
}

int32_t ivps_hw_rgn_detach(int32_t fd, int32_t value)
{
    return rgnCmd(__func__, "ioctl ivps rgn detach", fd, KZ_IVPS_IOC_RGN_DETACH, &value);
}

// The cast only bridges to the void pointer that rgnCmd takes; this side does not change the
// record.
int32_t ivps_hw_rgn_grp_set(int32_t fd, const KZ_IVPS_RGN_DISP_GROUP_T *disp)
{
    return rgnCmd(__func__, "ioctl ivps rgn group set", fd, KZ_IVPS_IOC_RGN_GRP_SET,
                  const_cast<KZ_IVPS_RGN_DISP_GROUP_T *>(disp));
}

int32_t ivps_hw_rgn_update(int32_t fd)
{
    return rgnCmd(__func__, "ioctl ivps rgn update", fd, KZ_IVPS_IOC_RGN_UPDATE, nullptr);
}

int32_t ivps_hw_canvas_get(int32_t fd, kz_ivps_canvas_info *info)
{
    return rgnCmd(__func__, "ioctl ivps rgn canvas get", fd, KZ_IVPS_IOC_RGN_CANVAS_GET, info);
}

// The code of a failed region driver call, after its log line.
int32_t rgnFail(const char *op, int32_t negErr)
{
    // Expects a negative errno and logs its magnitude in hex, so -22 appears as -16.
    IVPS_LOGE_N(op, "RGN RET error ret = -%x", static_cast<unsigned>(-negErr));
    return drvCode(KZ_ERR_IVPS_RGN_BASE, negErr);
}

// Guards the index into g_rgnFd, so it has to run before rgnFd for a handle that comes from a
// caller.
bool badHandle(uint32_t handle, const char *op)
{
    if (handle < KZ_IVPS_MAX_RGN)
        return false;
    IVPS_LOGE_N(op, "Invalid region handle: %d", static_cast<int>(handle));
    return true;
}

// A line of the wide-line loops: 0 to go on, 1 to end with success, or the
// failure's code.
int32_t lineResult(const char *op, int32_t r, bool *stop)
{
    *stop = r != 0;
    // An error that drvIgnored accepts still sets stop: the loop ends early, its remaining lines
    // are not drawn, and the result is 0.
    if (r == 0 || drvIgnored(r))
        return 0;
    return rgnFail(op, r);
}

// Wide lines point i -> i + 1 (and the last back to the first when closed),
// each coordinate less the canvas offset in 16-bit unsigned arithmetic.
int32_t offsetLines(const char *op, Pen &pen, const KZ_IVPS_POINT_T *pts, uint32_t n, bool closed, uint16_t xo,
                    uint16_t yo)
{
    // Four points make 3 lines when open and 4 when closed, the last from point 3 back to point 0.
    // n must be at least 1, or n - 1 would wrap; the callers ensure 2 or 3.
    const uint32_t segs = closed ? n : n - 1;
    for (uint32_t i = 0; i < segs; ++i) {
        const KZ_IVPS_POINT_T &a = pts[i], &b = pts[(i + 1) % n];
        bool stop = false;
        // A point at 10 with a canvas offset of 16 is passed as 65530, the 16-bit form of -6.
        const int32_t r = lineResult(op,
                                     wideline_draw_v2(&pen, uint16_t(a.nX - xo), uint16_t(a.nY - yo),
                                                      uint16_t(b.nX - xo), uint16_t(b.nY - yo)),
                                     &stop);
        if (stop)
            return r;
    }
    return 0;
}

} // namespace

// Draws an open line through the element's points. Alpha, point count and format are checked
// before the pen is made, so a refused element leaves the canvas untouched.
int32_t ivps_gdi_draw_line(const KZ_IVPS_CANVAS_T *canvas, uint16_t xo, uint16_t yo, const KZ_IVPS_RGN_LINE_T *line)
{
    if (line->nAlpha == 0) {
        IVPS_LOGE("[RGN] alpha should be set!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    if (line->nPointNum < 2) {
        IVPS_LOGE("[RGN] draw line should have 2 points at least!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    if (canvas_format_validity_check(canvas->eFormat) != 0) {
        IVPS_LOGE("[RGN] draw line can not support format:%x!", canvas->eFormat);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    Pen pen = canvas_pen_make(*canvas, line->nColor, line->nAlpha, int64_t(line->nLineWidth));
    // A pen value of 0 marks a pen that could not be made for this canvas and colour.
    if (pen.value == 0) {
        IVPS_LOGE("[RGN] canvas pen is invalid!!!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    // Points beyond KZ_IVPS_RGN_MAX_POINT are dropped without a log line, which bounds the reads
    // of tPTs.
    const uint32_t n = std::min<uint32_t>(line->nPointNum, KZ_IVPS_RGN_MAX_POINT);
    return offsetLines(__func__, pen, line->tPTs, n, false, xo, yo);
}

// Draws one element in one of four ways: a whole rectangle through rect_draw, a rectangle marked
// only at its corners, a filled polygon, or a polygon outline of wide lines. The kind argument
// chooses between rectangle and polygon, so it must match the member that the caller filled.
int32_t ivps_gdi_draw_polygon(const KZ_IVPS_CANVAS_T *canvas, uint16_t xo, uint16_t yo, const KZ_IVPS_RGN_DISP_T *elem,
                              uint32_t kind)
{
    // The rectangle and polygon members share the places of alpha, colour,
    // line width and the solid word.
    const KZ_IVPS_RGN_POLYGON_T &poly = elem->tPolygon;
    const KZ_IVPS_RGN_RECT_T &rect = elem->tRect;
    if (poly.nAlpha == 0) {
        IVPS_LOGE("alpha should be set!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    if (canvas_format_validity_check(canvas->eFormat) != 0) {
        IVPS_LOGE("[RGN] draw polygon can not support format:%x!", canvas->eFormat);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    Pen pen = canvas_pen_make(*canvas, poly.nColor, poly.nAlpha, int64_t(poly.nLineWidth));
    if (kind == KZ_IVPS_RGN_TYPE_RECT) {
        // The origin wraps to 16 bits, but the sums with width and height stay in 64 bits until
        // the corner lines cast them back. With nX 10, offset 16 and width 20, x is 65530 and x +
        // w is 65550, which the cast turns into 14, the right edge at 30 less 16.
        const int64_t x = uint16_t(rect.tRect.nX - xo), y = uint16_t(rect.tRect.nY - yo);
        const int64_t w = rect.tRect.nW, h = rect.tRect.nH;
        if (!rect.bCornerRect) {
            rect_draw(&pen, x, y, w, h, rect.bSolid != 0);
            return 0;
        }
        // Each corner mark is an eighth of the shorter side, at most 32: a 160x80 rectangle gets
        // marks of 10, a 640x480 one gets 32. A side below 8 gives marks of length 0.
        const int64_t L = std::min<int64_t>(std::min(w, h) / 8, 32);
        // Two marks leave each corner, one across and one down or up, in the order top left, top
        // right, bottom left, bottom right.
        const int64_t seg[8][4] = {
            {x, y, x + L, y},         {x, y, x, y + L},         {x + w, y, x + w - L, y},
            {x + w, y, x + w, y + L}, {x, y + h, x + L, y + h}, {x, y + h, x, y + h - L},
            {x + w, y + h, x + w - L, y + h}, {x + w, y + h, x + w, y + h - L},
        };
        for (const auto &s : seg) {
            bool stop = false;
            const int32_t r = lineResult(
                __func__, wideline_draw_v2(&pen, uint16_t(s[0]), uint16_t(s[1]), uint16_t(s[2]), uint16_t(s[3])),
                &stop);
            if (stop)
                return r;
        }
        return 0;
    }
    // This check stands after the rectangle branch because a rectangle carries no point count.
    if (poly.nPointNum < 3) {
        IVPS_LOGE("[RGN] draw polygon should have 3 points at least!");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    const uint32_t n = std::min<uint32_t>(poly.nPointNum, KZ_IVPS_RGN_MAX_POINT);
    if (poly.bSolid) {
        // Holds x and y in turn, with room for KZ_IVPS_RGN_MAX_POINT points; the clamp of n above
        // is what keeps the loop inside it.
        double xy[2 * KZ_IVPS_RGN_MAX_POINT];
        for (uint32_t i = 0; i < n; ++i) {
            // The wrapped difference is read back as signed: 10 less 16 becomes 65530 and then -6.
            // A point left of or above the canvas therefore gets a negative coordinate here,
            // unlike in offsetLines, which passes the unsigned form.
            xy[2 * i] = int16_t(uint16_t(poly.tPTs[i].nX - xo));
            xy[2 * i + 1] = int16_t(uint16_t(poly.tPTs[i].nY - yo));
        }
        const int32_t r = polycon_draw(&pen, xy, n);
        return r == 0 ? 0 : rgnFail(__func__, r);
    }
    return offsetLines(__func__, pen, poly.tPTs, n, true, xo, yo);
}

// Copies a bitmap into the canvas as it is, without blending or conversion, which is why both
// formats must be equal. canvasBytes is the size of the mapping and bounds the writes, whatever
// stride and height the canvas states.
int32_t ivps_gdi_draw_osd(const KZ_IVPS_CANVAS_T *canvas, uint16_t xo, uint16_t yo, const KZ_IVPS_BITMAP_T *osd,
                          size_t canvasBytes)
{
    if (canvas->eFormat != osd->eFormat) {
        IVPS_LOGE("CANVAS format[%x] and OSD format[%x] should be consistent", canvas->eFormat, osd->eFormat);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    const bool bits = osd->eFormat == KZ_IVPS_FMT_BITMAP;
    // These bitmaps hold one bit per pixel and are copied by whole bytes, so a row has to fill its
    // last byte.
    if (bits && osd->u32BmpWidth % 8 != 0) {
        IVPS_LOGE("BITMAP ptOSD->u32BmpWidth[%d] should be 8 aligned", static_cast<int>(osd->u32BmpWidth));
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    const uint8_t *src = static_cast<const uint8_t *>(osd->pBitmap);
    uint8_t *dst = static_cast<uint8_t *>(canvas->pVirAddr);
    if (!src || !dst) {
        IVPS_LOGE("null pointer");
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    // Rows and columns that fall outside the canvas are clipped.
    const int64_t stride = canvas->nStride, cw = canvas->nW, ch = canvas->nH;
    // Signed 64-bit values let a bitmap that starts left of or above the canvas have a negative
    // origin instead of a wrapped one. With nStartX 10 and offset 16, x0 is -6.
    const int64_t w = osd->u32BmpWidth, x0 = int64_t(osd->nStartX) - xo;
    for (int64_t i = 0; i < int64_t(osd->u32BmpHeight); ++i) {
        const int64_t row = int64_t(osd->nStartY) + i - yo;
        if (row < 0 || row >= ch)
            continue;
        if (bits) {
            // Byte j holds pixels x0 + 8j to x0 + 8j + 7.
            for (int64_t j = 0; j < w / 8; ++j) {
                // Clipping works on whole bytes: a group of eight pixels is dropped when its first
                // pixel lies outside the canvas.
                const int64_t x = x0 + 8 * j;
                if (x < 0 || x >= cw)
                    continue;
                // The stride counts pixels, so the division by 8 comes last: x 16 in row 2 at
                // stride 64 gives byte (16 + 128) / 8 = 18.
                const size_t at = size_t((x + stride * row) / 8);
                if (at < canvasBytes)
                    dst[at] = src[size_t(w * i / 8 + j)];
            }
            continue;
        }
        const int64_t b = ivps_fmt_pixel_bytes(osd->eFormat);
        // from and to are bitmap columns. For a bitmap 100 wide at x0 -10 on a canvas 64 wide,
        // from is 10 and to is 74, so 64 columns land at canvas column 0.
        const int64_t from = std::max<int64_t>(0, -x0), to = std::min<int64_t>(w, cw - x0);
        if (from >= to)
            continue;
        // Canvas rows are stride pixels apart, while the bitmap's rows are packed at its own
        // width, as the source offset in the copy shows.
        const size_t at = size_t(b * (x0 + from + stride * row)), len = size_t(b * (to - from));
        // A row that would run past the mapping is left out whole rather than cut.
        if (at + len > canvasBytes)
            continue;
        std::memcpy(dst + at, src + size_t(w * b * i + b * from), len);
    }
    return 0;
}

namespace {

// Draws the shown elements of the record into the mapped canvas: 0, or
// 0x800D020A at the first failing element.
int32_t drawElements(uint32_t handle, const kz_ivps_canvas_info &info, const KZ_IVPS_CANVAS_T &canvas,
                     const KZ_IVPS_RGN_DISP_GROUP_T &disp, size_t canvasBytes)
{
    // Log lines carry the name of overlay_canvas_draw, the caller, not of this helper.
    static const char fn[] = "overlay_canvas_draw";
    const int h = static_cast<int>(handle);
    uint32_t num = disp.nNum;
    if (num > KZ_IVPS_RGN_MAX_ELEM) {
        IVPS_LOGW_N(fn, "[RGN]handle[%d] %u elements, only the first %d are drawn", h, num, KZ_IVPS_RGN_MAX_ELEM);
        num = KZ_IVPS_RGN_MAX_ELEM;
    }
    // Elements are placed in the same coordinates as the canvas offset, so each draw function
    // subtracts the offset to get a position within the canvas.
    const uint16_t xo = info.nOffsetX, yo = info.nOffsetY;
    for (uint32_t i = 0; i < num; ++i) {
        const KZ_IVPS_RGN_DISP_T &e = disp.arrDisp[i];
        const int idx = static_cast<int>(i);
        // The canvas is cleared before drawing, so skipping an element is enough to make it vanish
        // from the region.
        if (!e.bShow) {
            IVPS_LOGW_N(fn, "[RGN]handle[%d]idx[%d] is not show", h, idx);
            continue;
        }
        int32_t r = 0;
        switch (e.eType) {
        case KZ_IVPS_RGN_TYPE_LINE:
            r = ivps_gdi_draw_line(&canvas, xo, yo, &e.tLine);
            if (r)
                IVPS_LOGE_N(fn, "[RGN]handle[%d]idx[%d]draw line", h, idx);
            break;
        case KZ_IVPS_RGN_TYPE_RECT:
        case KZ_IVPS_RGN_TYPE_POLYGON:
            // When the driver sets bNoRect, rectangles are passed over without an error or a log
            // line; polygons are still drawn.
            if (e.eType == KZ_IVPS_RGN_TYPE_RECT && info.bNoRect)
                break;
            r = ivps_gdi_draw_polygon(&canvas, xo, yo, &e, e.eType);
            if (r)
                IVPS_LOGE_N(fn, "[RGN]handle[%d]idx[%d]draw polygon", h, idx);
            break;
        case KZ_IVPS_RGN_TYPE_OSD:
            // ivps_gdi_draw_osd makes the same test, but here the message can name the region and
            // the element.
            if (e.tOSD.eFormat != canvas.eFormat) {
                IVPS_LOGE_N(fn, "[RGN]handle[%d]idx[%d]OSD color fomat should be as same as region channel format",
                            h, idx);
                r = code(KZ_ERR_IVPS_RGN_ILLEGAL);
                break;
            }
            r = ivps_gdi_draw_osd(&canvas, xo, yo, &e.tOSD, canvasBytes);
            if (r)
                IVPS_LOGE_N(fn, "[RGN]handle[%d]idx[%d]draw osd", h, idx);
            break;
        // An unknown type is only logged; r stays 0 and the later elements are still drawn.
        default: IVPS_LOGW_N(fn, "[RGN]handle[%d]idx[%d]region type is not OVERLAY", h, idx); break;
        }
        // The first failure ends the loop, and its own code is replaced by a single one.
        if (r)
            return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    return 0;
}

// Maps, clears, draws, writes back and unmaps the canvas: the render result.
int32_t overlay_canvas_draw(uint32_t handle, kz_ivps_canvas_info &info, const KZ_IVPS_RGN_DISP_GROUP_T &disp)
{
    static const char fn[] = "overlay_canvas_draw";
    const int h = static_cast<int>(handle);
    IVPS_LOGD_N(fn, "[RGN]handle[%d]CANVAS size:%d\n", h, info.nSize);
    // The size is tested while still signed; a negative one would turn into a huge length in the
    // cast below. Having no canvas is no error, since the driver has already accepted the display
    // record.
    if (info.nSize <= 0 || info.nPhyAddr == 0) {
        IVPS_LOGI_N(fn, "[RGN]handle[%d]CANVAS(size=%d) is NULL, maybe this region doesn't have OSD/Line/Polygon", h,
                    info.nSize);
        return 0;
    }
    const uint32_t size = static_cast<uint32_t>(info.nSize);
    void *virt = KZ_SYS_MmapCache(info.nPhyAddr, size);
    if (!virt) {
        IVPS_LOGE_N(fn, "[RGN]handle[%d]VirAddr of CANVAS is NULL!!! backup_addr:%llx", h,
                    static_cast<unsigned long long>(info.nPhyAddr));
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    IVPS_LOGD_N(fn, "[RGN]handle[%d]CANVAS backup(backup_addr:%llx pVirAddr:%p)", h,
                static_cast<unsigned long long>(info.nPhyAddr), virt);
    // The address must be stored before tCanvas is copied below, because the draw functions write
    // through the copy's pVirAddr.
    info.tCanvas.pVirAddr = virt;
    // Each update draws the full set of elements anew, so whatever an earlier one left in this
    // memory has to go first.
    std::memset(virt, 0, size);
    KZ_IVPS_CANVAS_T canvas = info.tCanvas;
    // On failure the mapping is released without the flush, and the half-drawn picture is given
    // up.
    if (drawElements(handle, info, canvas, disp, size) != 0) {
        KZ_SYS_Munmap(virt, size);
        return code(KZ_ERR_IVPS_RGN_ILLEGAL);
    }
    // The canvas was drawn through a cached mapping, so the flush has to come before the unmap,
    // while the virtual address is still valid. Failures of either call are returned unchanged,
    // not translated.
    if (int32_t r = KZ_SYS_MflushCache(info.nPhyAddr, virt, size)) {
        KZ_SYS_Munmap(virt, size);
        IVPS_LOGE_N(fn, "[RGN]handle[%d]CANVAS backup(phyaddr:%llx viraddr:%p size:%d) flush fail!", h,
                    static_cast<unsigned long long>(info.nPhyAddr), virt, info.nSize);
        return r;
    }
    if (int32_t r = KZ_SYS_Munmap(virt, size)) {
        IVPS_LOGE_N(fn, "[RGN]handle[%d]CANVAS backup(viraddr[%p] size[%d]) unmap fail!", h, virt, info.nSize);
        return r;
    }
    return 0;
}

} // namespace

} // namespace kzivps

using namespace kzivps;

extern "C" {

// Asks for a new region through the node of handle 0, because no handle is known until the driver
// has answered.
int32_t KZ_IVPS_RGN_Create(void)
{
    IVPS_LOGI("region_create +++");
    const int32_t fd = rgnFd(0, __func__);
    if (fd < 0)
        return drvCode(KZ_ERR_IVPS_RGN_BASE, fd);
    const int32_t r = ivps_hw_rgn_create(fd);
    if (r < 0)
        return drvIgnored(r) ? 0 : rgnFail(__func__, r);
    IVPS_LOGI("region_create handle:%d", r);
    return r;
}

// The node's descriptor stays in its slot after the destroy, so a later region with the same
// handle uses it again.
int32_t KZ_IVPS_RGN_Destroy(uint32_t nRgnHdl)
{
    if (badHandle(nRgnHdl, __func__))
        return code(KZ_ERR_IVPS_RGN_INVALID);
    IVPS_LOGI("region_destroy +++");
    const int32_t fd = rgnFd(nRgnHdl, __func__);
    if (fd < 0)
        return drvCode(KZ_ERR_IVPS_RGN_BASE, fd);
    const int32_t r = ivps_hw_rgn_destroy(fd, static_cast<int32_t>(nRgnHdl));
    if (r < 0)
        return drvIgnored(r) ? 0 : rgnFail(__func__, r);
    return 0;
}

namespace {

// Shared body of attach and detach, which differ only in the log text and the command. Group and
// handle are checked before a node is opened.
int32_t attachDetach(const char *op, bool attach, uint32_t handle, uint32_t grp, uint32_t filter)
{
    if (grp >= KZ_IVPS_MAX_GRP) {
        IVPS_LOGE_N(op, "Invalid IVPS Grp %d", static_cast<int>(grp));
        return code(KZ_ERR_IVPS_INVALID_GRP);
    }
    if (badHandle(handle, op))
        return code(KZ_ERR_IVPS_RGN_INVALID);
    if (attach)
        IVPS_LOGI_N(op, "[%d]Attach to IVPS Grp[%d]Filter[%x]!", static_cast<int>(handle), static_cast<int>(grp), filter);
    else
        IVPS_LOGI_N(op, "[%d]Detach to IVPS Grp[%d]Filter[%x]!", static_cast<int>(handle), static_cast<int>(grp), filter);
    const int32_t fd = rgnFd(handle, op);
    if (fd < 0)
        return drvCode(KZ_ERR_IVPS_RGN_BASE, fd);
    // The group sits above the low eight bits that hold the filter: group 3 with filter 0x11 gives
    // 0x311. Higher filter bits are cut off, so they cannot spill into the group.
    const int32_t value = static_cast<int32_t>((grp << 8) | (filter & 0xFF));
    const int32_t r = attach ? ivps_hw_rgn_attach(fd, value) : ivps_hw_rgn_detach(fd, value);
    if (r < 0)
        return drvIgnored(r) ? 0 : rgnFail(op, r);
    return 0;
}

} // namespace

int32_t KZ_IVPS_RGN_AttachToFilter(uint32_t nRgnHdl, uint32_t nGrp, uint32_t nFilter)
{
    // The public name is passed down so that the shared body's log lines show which entry was
    // called.
    return attachDetach(__func__, true, nRgnHdl, nGrp, nFilter);
}

int32_t KZ_IVPS_RGN_DetachFromFilter(uint32_t nRgnHdl, uint32_t nGrp, uint32_t nFilter)
{
    return attachDetach(__func__, false, nRgnHdl, nGrp, nFilter);
}

// Works in a fixed order on one node: hand over the display record, fetch the canvas, render into
// it, then send the update command. The canvas is fetched after the record and not kept between
// calls.
int32_t KZ_IVPS_RGN_Update(uint32_t nRgnHdl, const KZ_IVPS_RGN_DISP_GROUP_T *ptDisp)
{
    static const char fn[] = "kz_ivps_region_update";
    if (badHandle(nRgnHdl, fn))
        return code(KZ_ERR_IVPS_RGN_INVALID);
    if (!ptDisp) {
        IVPS_LOGE_N(fn, "null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    IVPS_LOGD_N(fn, "[RGN]region_update+++ handle[%d]", static_cast<int>(nRgnHdl));
    const int32_t fd = rgnFd(nRgnHdl, fn);
    if (fd < 0)
        return drvCode(KZ_ERR_IVPS_RGN_BASE, fd);
    int32_t r = ivps_hw_rgn_grp_set(fd, ptDisp);
    if (r < 0)
        return drvIgnored(r) ? 0 : rgnFail(fn, r);
    // Zeroing means that fields the driver leaves alone read as size 0 and address 0, which
    // overlay_canvas_draw treats as having no canvas.
    kz_ivps_canvas_info info;
    std::memset(&info, 0, sizeof info);
    r = ivps_hw_canvas_get(fd, &info);
    if (r < 0)
        return drvIgnored(r) ? 0 : rgnFail(fn, r);
    // The render result is held back, not returned at once, so the update command below is sent
    // even when drawing failed.
    const int32_t result = overlay_canvas_draw(nRgnHdl, info, *ptDisp);
    r = ivps_hw_rgn_update(fd);
    if (r < 0)
        return drvIgnored(r) ? 0 : rgnFail(fn, r);
    IVPS_LOGD_N(fn, "[RGN]region_update--- ret = %d", result);
    return result;
}

} // extern "C"
