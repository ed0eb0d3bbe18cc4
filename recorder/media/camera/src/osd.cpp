// OSD objects and drawing (log tag "OSD"): the logo, time and position
// regions of an image-processing group, the texts they show, and the point
// and glyph drawing shared with the software path.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_mediautil.h"
#include "kz_osd.h"
#include "kz_root.h"

namespace {

// Puts the time, the position and a logo over video in two ways. The hardware path keeps one
// region per item in an OSDObject: StartOSD creates and attaches the regions, UpdateOSDHW redraws
// a region's bitmap when its text has changed and hands it to the IVPS, and StopOSD or DestroyOSD
// takes them down. The software path, UpdateOSDSW, draws the same items straight into a frame.
// Both end in ShowCharEx, DrawYUVPnt and DrawPoint, which turn glyph bits into pixels of the
// target's format. Glyphs come from font slots filled by another thread, so drawing copes with a
// font or logo that is not there yet.
const char *const kTag = "OSD";
constexpr int kDrawColor = 10;
constexpr int kMargin = 20;
constexpr uint32_t kRgnAlpha = 1024;
constexpr uint32_t kLogoSent = 0x1;
constexpr uint32_t kMaxImageSide = 4096;

struct YuvColor {
    uint8_t c0, c1, c2;
    uint16_t argb;
};

// DrawPoint checks a colour number against this table's length. Glyphs and logos are drawn with
// entry kDrawColor, so that index must stay inside the table.
const YuvColor kColors[12] = {
    {0, 0, 0, 0x001F},       {0, 0, 255, 0x03E0},     {0, 255, 0, 0x7C00},     {0, 255, 255, 0x03FF},
    {255, 0, 0, 0x02A0},     {255, 0, 255, 0x7C1F},   {255, 255, 0, 0x000A},   {255, 255, 255, 0x03FF},
    {0, 128, 128, 0x5555},   {128, 128, 128, 0x5555}, {255, 128, 128, 0xFFFF}, {0, 0, 0, 0x0000},
};

// One overlay item. szText is the text now in stImg and serves as the change test; hRgn is -1
// while no region is held.
struct OSDRegion {
    int32_t hRgn;
    OSDImage stImg;
    char szText[OSD_TEXT_LEN];
    uint32_t nLayer;
};

// 17 gives 32, and 16 stays 16. CheckImageBuf limits its input to kMaxImageSide first, so the
// addition cannot wrap.
uint32_t roundUp16(uint32_t v)
{
    return (v + 15u) / 16u * 16u;
}

// Bytes a picture of this format needs for its height and stride; 0 for a
// format that draws nothing.
uint64_t neededBytes(const OSDImage *img)
{
    // The product is taken in 64 bits so that a large stride and height cannot wrap to a small
    // need. The stride counts bytes for ARGB1555 but pixels for the packed formats 3 and 4, hence
    // the factor of 2 there only.
    const uint64_t s = img->u32Stride, h = img->u32Height;
    switch (img->u32Format) {
    case 0:
    case 1:
    case 2: return s * h * 3 / 2;
    case 3:
    case 4: return s * h * 2;
    case OSD_FMT_ARGB1555: return s * h;
    default: return 0;
    }
}

} // namespace

// State of one overlay set. nFilter below 0 means stopped, and nFlags holds kLogoSent once the
// logo has been handed over.
struct OSDObject {
    OSDRegion stLogo;
    OSDRegion stTime;
    OSDRegion stPos;
    uint32_t nFlags;
    int32_t nGrp;
    int32_t nFilter;
    uint32_t nWidth;
    uint32_t nHeight;
    int32_t bRotated;
    int32_t nSize;
};

namespace {

void resetRegion(OSDRegion *r, uint32_t layer)
{
    memset(r, 0, sizeof *r);
    // Zero counts as a real handle in the checks here, so a cleared region needs -1 to read as
    // having none.
    r->hRgn = -1;
    r->nLayer = layer;
}

// Fits the image to width x height (exchanged when rotated), both rounded up
// to 16; a buffer of that size is kept. 1, or 0 when no buffer can be had.
int CheckImageBuf(OSDImage *img, uint32_t width, uint32_t height, int rotated)
{
    if (rotated) {
        const uint32_t t = width;
        width = height;
        height = t;
    }
    // The limit also keeps the size below in 32 bits: 4096 x 4096 x 2 is 33554432 bytes.
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return 0;
    width = roundUp16(width);
    height = roundUp16(height);
    // A buffer that already fits is returned with its old pixels, so callers clear it before
    // drawing.
    if (img->pBuf && img->u32Width == width && img->u32Height == height)
        return 1;
    free(img->pBuf);
    img->pBuf = nullptr;
    img->u32BufSize = 0;
    const uint32_t size = width * height * 2;
    void *buf = malloc(size);
    if (!buf)
        return 0;
    img->u32Format = OSD_FMT_ARGB1555;
    img->pBuf = buf;
    img->u32BufSize = size;
    img->u32Width = width;
    img->u32Height = height;
    img->u32Stride = width * 2;
    memset(buf, 0, size);
    return 1;
}

// Sizes the bitmap for the whole text and records the text as drawn. For 19 characters of 16 x 32
// pixels the image is 304 x 32, or 32 x 304 when rotated. On failure the record is emptied, so the
// text does not pass for one already drawn.
int CheckOSDImage(OSDRegion *r, const char *text, int size, int rotated)
{
    const uint32_t w = uint32_t(strlen(text)) * GetFontWidth(size), h = GetFontHeight(size);
    snprintf(r->szText, sizeof r->szText, "%s", text);
    if (!CheckImageBuf(&r->stImg, w, h, rotated)) {
        KZ_LOGE(kTag, "Allocate memory for text: %s fail.", text);
        KZ_LOGE(kTag, "Allocate memory for OSD image fail.");
        r->szText[0] = '\0';
        return 0;
    }
    return 1;
}

// Redraws the region's bitmap when the text differs from the one drawn: 1
// when it redrew.
int UpdateImage(OSDRegion *r, const char *text, int size, int rotated)
{
    // The comparison stops at the length szText can hold; otherwise a text cut short when stored
    // would look changed on each call.
    if (r->stImg.pBuf && strncmp(r->szText, text, sizeof r->szText - 1) == 0)
        return 0;
    // Without glyphs there is nothing to draw; the text is tried again once
    // the font is there.
    if (GetFontWidth(size) == 0)
        return 0;
    if (!CheckOSDImage(r, text, size, rotated))
        return 0;
    memset(r->stImg.pBuf, 0, r->stImg.u32BufSize);
    DrawOSDText(size, &r->stImg, r->szText, 0, 0, rotated);
    return 1;
}

// Blanks the bitmap once. The emptied szText makes further calls return 0, and makes UpdateImage
// draw again when a text comes back.
int ClearImage(OSDRegion *r)
{
    if (!r->szText[0] || !r->stImg.pBuf)
        return 0;
    r->szText[0] = '\0';
    memset(r->stImg.pBuf, 0, r->stImg.u32BufSize);
    return 1;
}

uint32_t clampPos(int64_t v)
{
    return v < 0 ? 0u : uint32_t(v);
}

// Sends the region's whole bitmap with its position and layer. It does nothing without a handle or
// a buffer, and a failed update is logged but not reported to the caller.
void UpdateRegion(OSDRegion *r, uint32_t x, uint32_t y)
{
    if (r->hRgn < 0 || !r->stImg.pBuf)
        return;
    KZ_IVPS_RGN_DISP_GROUP_T d;
    memset(&d, 0, sizeof d);
    d.nNum = 1;
    d.nZindex = r->nLayer;
    d.nAlpha = kRgnAlpha;
    d.eFormat = OSD_FMT_ARGB1555;
    KZ_IVPS_RGN_DISP_T &e = d.arrDisp[0];
    e.bShow = 1;
    e.eType = KZ_IVPS_RGN_TYPE_OSD;
    e.tOSD.bEnable = 1;
    e.tOSD.nAlpha = uint16_t(kRgnAlpha);
    e.tOSD.eFormat = OSD_FMT_ARGB1555;
    e.tOSD.nWord20 = -1;
    e.tOSD.nWord24 = -1;
    e.tOSD.pBitmap = r->stImg.pBuf;
    e.tOSD.u32BmpWidth = r->stImg.u32Width;
    e.tOSD.u32BmpHeight = r->stImg.u32Height;
    e.tOSD.nStartX = x;
    e.tOSD.nStartY = y;
    const int32_t ret = KZ_IVPS_RGN_Update(uint32_t(r->hRgn), &d);
    if (ret != 0)
        KZ_LOGE(kTag, "KZ_IVPS_RGN_Update fail with code: 0x%x pos: %u, %u, size: %u x %u.", unsigned(ret), x, y,
                r->stImg.u32Width, r->stImg.u32Height);
}

// Draws the logo and places it. If the logo is not loaded yet or no buffer can be had, it returns
// before kLogoSent is set, and UpdateOSDHW tries again on its next call.
void UpdateLogo(OSDObject *osd)
{
    const OSDGlyph *logo = GetOSDLogo(osd->nSize);
    if (!logo)
        return;
    OSDRegion *r = &osd->stLogo;
    if (!CheckImageBuf(&r->stImg, logo->u32Width, logo->u32Height, osd->bRotated)) {
        KZ_LOGE(kTag, "Update logo, allocate memory buffer fail.");
        return;
    }
    memset(r->stImg.pBuf, 0, r->stImg.u32BufSize);
    DrawOSDLogo(osd->nSize, &r->stImg, 0, 0, osd->bRotated);
    const int64_t H = osd->nHeight, lh = logo->u32Height;
    // Unrotated, the logo sits just above the time line. With a height of 1080, a font of 32 and a
    // logo of 64, y is 1080 - 32 - 64 - 20 = 964, so the logo ends at 1028, where the time begins.
    const int64_t y = osd->bRotated ? (H - lh) / 2 : H - int64_t(GetFontHeight(osd->nSize)) - lh - kMargin;
    UpdateRegion(r, kMargin, clampPos(y));
    osd->nFlags |= kLogoSent;
}

// The handle is stored only after both creation and attachment succeed. A region that cannot be
// attached is destroyed here, so hRgn of -1 means there is nothing to release.
int NewOSDRgn(OSDRegion *r, int32_t grp, int32_t filter)
{
    const int32_t h = KZ_IVPS_RGN_Create();
    if (h < 0) {
        KZ_LOGE(kTag, "Create region fail.");
        r->hRgn = -1;
        return 0;
    }
    const int32_t ret = KZ_IVPS_RGN_AttachToFilter(uint32_t(h), uint32_t(grp), uint32_t(filter));
    if (ret == 0) {
        KZ_LOGI(kTag, "KZ_IVPS_RGN_AttachToFilter, group: %d Filter: 0x%x handle: %d success.", grp,
                unsigned(filter), h);
        r->hRgn = h;
        return 1;
    }
    KZ_LOGE(kTag, "KZ_IVPS_RGN_AttachToFilter, group: %d Filter: 0x%x handle: %d fail: 0x%x", grp, unsigned(filter), h,
            unsigned(ret));
    const int32_t d = KZ_IVPS_RGN_Destroy(uint32_t(h));
    if (d != 0)
        KZ_LOGE(kTag, "KZ_IVPS_RGN_Destroy fail: 0x%x.", unsigned(d));
    r->hRgn = -1;
    return 0;
}

// Detaches before destroying, and destroys even if detaching failed. The reset drops the freed
// buffer pointer and the old text but keeps the layer, so a second call is harmless.
void DelOSDRgn(OSDRegion *r, int32_t grp, int32_t filter)
{
    if (r->hRgn >= 0) {
        int32_t ret = KZ_IVPS_RGN_DetachFromFilter(uint32_t(r->hRgn), uint32_t(grp), uint32_t(filter));
        if (ret != 0)
            KZ_LOGE(kTag, "KZ_IVPS_RGN_DetachFromFilter fail with code: 0x%x.", unsigned(ret));
        ret = KZ_IVPS_RGN_Destroy(uint32_t(r->hRgn));
        if (ret != 0)
            KZ_LOGE(kTag, "KZ_IVPS_RGN_Destroy fail with code: 0x%x.", unsigned(ret));
    }
    free(r->stImg.pBuf);
    resetRegion(r, r->nLayer);
}

// Maps the video size class to a font slot; classes other than 0, 1 and 2 share slot 3.
int sizeIndex(uint32_t w, uint32_t h)
{
    switch (GetVideoSize(w, h)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    default: return 3;
    }
}

} // namespace

extern "C" {

// ---- texts ----

void FormatTime(char *buf, uint32_t len)
{
    if (!buf || len == 0)
        return;
    static const char *const kFmt[6] = {
        "%Y-%m-%d %H:%M:%S", "%m-%d-%Y %H:%M:%S", "%d-%m-%Y %H:%M:%S",
        "%Y-%m-%d %I:%M:%S %P", "%m-%d-%Y %I:%M:%S %P", "%d-%m-%Y %I:%M:%S %P",
    };
    const uint32_t date = GetDateFmt();
    // The format index is the date order plus 3 for the 12-hour clock. Date setting 1 with
    // GetTimeFmt() at 0 gives 1 + 3 = 4, month first with am or pm. Unknown date settings fall
    // back to year first.
    const int d = date == 1 ? 1 : date == 2 ? 2 : 0;
    const int t = GetTimeFmt() ? 0 : 3;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    kz_localtime64(kz_clock_wall_s(), &tm);
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so it is made an empty string.
    if (strftime(buf, len, kFmt[d + t], &tm) == 0)
        buf[0] = '\0';
}

void FormatPos(char *buf, uint32_t len)
{
    if (!buf || len == 0)
        return;
    MediaPosInfo pos;
    memset(&pos, 0, sizeof pos);
    // Without position data the zeroed copy is used: no valid flags and no km/h setting, which
    // prints dashes with mph.
    if (const MediaPosInfo *p = GetPosInfo())
        pos = *p;
    const char *unit = pos.u32UseKMH ? "km/h" : "mph";
    // The stored speed is in km/h, so 100 becomes 62.14 when shown as mph.
    const double speed = pos.u32UseKMH ? double(pos.fSpeed) : double(pos.fSpeed) * 0.621371;
    const char *lon = pos.dLon > 0 ? "E" : "W";
    const char *lat = pos.dLat > 0 ? "N" : "S";
    const bool hasSpeed = pos.u32Flags & MEDIA_POS_SPEED_VALID, hasPos = pos.u32Flags & MEDIA_POS_LONLAT_VALID;
    if (hasSpeed && hasPos)
        snprintf(buf, len, "%.2f %s  %s %.4f,%s %.4f", speed, unit, lon, pos.dLon, lat, pos.dLat);
    else if (hasSpeed)
        snprintf(buf, len, "%.2f %s  ---.---,---.---", speed, unit);
    else if (hasPos)
        snprintf(buf, len, "--- %s %s %.4f,%s %.4f", unit, lon, pos.dLon, lat, pos.dLat);
    else
        snprintf(buf, len, "--- %s  ---.---,---.---", unit);
}

// ---- drawing ----

void DrawPoint(uint32_t format, uint8_t *yp, uint8_t *up, uint8_t *vp, int x, int y, uint32_t stride, int color)
{
    if (color < 0 || color >= int(sizeof kColors / sizeof kColors[0]) || x < 0 || y < 0)
        return;
    const YuvColor &c = kColors[color];
    const size_t ux = size_t(x), uy = size_t(y), s = stride;
    switch (format) {
    case 0: {
        yp[uy * s + ux] = c.c0;
        // Each 2 x 2 block shares one sample in each chroma plane. With a stride of 16, x = 5 and
        // y = 3 use luma index 53 and chroma index 8 * 1 + 2 = 10.
        const size_t i = (s / 2) * (uy / 2) + ux / 2;
        up[i] = c.c1;
        vp[i] = c.c2;
        break;
    }
    case 1:
    case 2: {
        // Chroma is interleaved here, so x is rounded down to the start of its pair: a stride of
        // 16 with x = 5 and y = 3 gives 16 + 4 = 20. up and vp already differ by one byte, so one
        // index serves both.
        const size_t i = s * (uy / 2) + (ux & ~size_t(1));
        if (format == 1) {
            if (c.c0 == 255) {
                yp[uy * s + ux] = c.c0;
            } else {
                up[i] = c.c1;
                vp[i] = c.c2;
            }
        } else {
            yp[uy * s + ux] = c.c0;
            up[i] = c.c1;
            vp[i] = c.c2;
        }
        break;
    }
    case 4: {
        // Four bytes hold two pixels that share chroma. x = 5 in row 0 starts at byte 8, and both
        // lumas of the pair are written, so a point covers pixels 4 and 5.
        const size_t i = 2 * (s * uy + (ux & ~size_t(1)));
        yp[i + 1] = c.c0;
        yp[i + 3] = c.c0;
        yp[i] = c.c1;
        yp[i + 2] = c.c2;
        break;
    }
    case 3: {
        const size_t i = 2 * (s * uy + (ux & ~size_t(1)));
        yp[i] = c.c0;
        yp[i + 2] = c.c0;
        yp[i + 1] = c.c1;
        yp[i + 3] = c.c2;
        break;
    }
    case OSD_FMT_ARGB1555: {
        // The stride is in bytes here, unlike x, which is doubled. The value is stored low byte
        // first.
        uint8_t *p = yp + uy * s + 2 * ux;
        p[0] = uint8_t(c.argb & 0xFF);
        p[1] = uint8_t(c.argb >> 8);
        break;
    }
    default: break;
    }
}

// Draws a scale x scale block after checking the image. x and y count in blocks: with scale 2, x =
// 10 covers columns 20 and 21, and parts past the right or bottom edge are skipped.
void DrawYUVPnt(OSDImage *img, int x, int y, int scale, int color)
{
    if (!img || !img->pBuf || scale < 1)
        return;
    if (x < 0 || uint32_t(x) >= img->u32Width) {
        KZ_LOGD(kTag, "x out of range: %d/%u.", x, img->u32Width);
        return;
    }
    if (y < 0 || uint32_t(y) >= img->u32Height) {
        KZ_LOGD(kTag, "y out of range: %d/%u.", y, img->u32Height);
        return;
    }
    // A picture whose buffer is shorter than its rows say is not drawn on.
    const uint64_t need = neededBytes(img);
    if (need == 0 || need > img->u32BufSize)
        return;
    if (img->u32Format != OSD_FMT_ARGB1555 && img->u32Stride < img->u32Width)
        return;
    if (img->u32Format == OSD_FMT_ARGB1555 && img->u32Stride < img->u32Width * 2)
        return;
    auto *buf = static_cast<uint8_t *>(img->pBuf);
    // For a 1920 x 1080 picture of format 0 the luma plane is 2073600 bytes, and the second chroma
    // plane starts at 2073600 + 518400 = 2592000. Formats 1 and 2 differ only in which chroma byte
    // comes first.
    const size_t plane = size_t(img->u32Height) * img->u32Stride;
    uint8_t *yp = buf, *up = buf, *vp = buf;
    switch (img->u32Format) {
    case 0:
        up = buf + plane;
        vp = up + plane / 4;
        break;
    case 1:
        up = buf + plane;
        vp = up + 1;
        break;
    case 2:
        vp = buf + plane;
        up = vp + 1;
        break;
    default: break;
    }
    for (int j = 0; j < scale; ++j) {
        for (int i = 0; i < scale; ++i) {
            const int64_t px = int64_t(scale) * x + i, py = int64_t(scale) * y + j;
            if (px >= int64_t(img->u32Width) || py >= int64_t(img->u32Height))
                continue;
            DrawPoint(img->u32Format, yp, up, vp, int(px), int(py), img->u32Stride, color);
        }
    }
}

// Draws the set bits of a glyph and leaves the background as it is. Pixels outside the image are
// dropped by DrawYUVPnt, so a glyph may hang over an edge.
void ShowCharEx(OSDImage *img, const OSDGlyph *g, int x, int y, int rotated)
{
    if (!img || !g)
        return;
    const uint8_t *bits = OSDGlyphBits(g);
    for (uint32_t r = 0; r < g->u32Height; ++r) {
        const uint8_t *row = bits + size_t(r) * g->u32BytesPerRow;
        for (uint32_t c = 0; c < g->u32Width; ++c) {
            // The leftmost pixel is the highest bit: column 10 is mask 0x20 of byte 1.
            if (!(row[c / 8] & (0x80u >> (c % 8))))
                continue;
            if (rotated)
                DrawYUVPnt(img, int(int64_t(y) + r), int(int64_t(img->u32Height) - 1 - x - c), 1, kDrawColor);
            else
                DrawYUVPnt(img, int(int64_t(x) + c), int(int64_t(y) + r), 1, kDrawColor);
        }
    }
}

// Returns the width to advance by, which is 0 for a character without a glyph, so it takes no
// space.
int DrawCharEx(int size, OSDImage *img, char c, int x, int y, int rotated)
{
    const OSDGlyph *g = GetCharBMP(size, c);
    if (!g)
        return 0;
    ShowCharEx(img, g, x, y, rotated);
    return int(g->u32Width);
}

// Returns the width of the last character, not of the whole text.
int DrawOSDText(int size, OSDImage *img, const char *text, int x, int y, int rotated)
{
    int last = 0;
    if (!text)
        return 0;
    for (const char *p = text; *p; ++p) {
        last = DrawCharEx(size, img, *p, x, y, rotated);
        x += last;
    }
    return last;
}

int DrawOSDLogo(int size, OSDImage *img, int x, int y, int rotated)
{
    const OSDGlyph *logo = GetOSDLogo(size);
    if (!logo)
        return 0;
    ShowCharEx(img, logo, x, y, rotated);
    return 1;
}

// ---- software path ----

void ShowOSDTime(int size, OSDImage *frame, int rotated)
{
    if (!frame)
        return;
    char text[OSD_TEXT_LEN];
    FormatTime(text, sizeof text);
    // When rotated, the text's vertical axis lies along the frame's width, so the distance to the
    // bottom margin is measured there.
    const int64_t side = rotated ? frame->u32Width : frame->u32Height;
    DrawOSDText(size, frame, text, kMargin, int(side - int64_t(GetFontHeight(size)) - kMargin), rotated);
}

void ShowOSDSpeed(int size, OSDImage *frame, int rotated)
{
    if (!frame)
        return;
    char text[OSD_TEXT_LEN];
    FormatPos(text, sizeof text);
    const int64_t across = rotated ? frame->u32Height : frame->u32Width;
    const int64_t side = rotated ? frame->u32Width : frame->u32Height;
    // Right-aligns the text by its length: 40 characters of 16 pixels in 1920 start at 1920 - 640
    // - 21 = 1259. A text too wide gets a negative start and loses its first characters.
    const int64_t x = across - int64_t(GetFontWidth(size)) * int64_t(strlen(text)) - (kMargin + 1);
    DrawOSDText(size, frame, text, int(x), int(side - int64_t(GetFontHeight(size)) - kMargin), rotated);
}

// Draws into each frame anew, with no regions and no remembered text. A nonzero variant takes font
// slot 0, otherwise slot 2 is used.
void UpdateOSDSW(int variant, OSDImage *frame, int rotated)
{
    if (!frame)
        return;
    const int size = variant ? 0 : 2;
    DrawOSDLogo(size, frame, (int(frame->u32Width) - kMargin) / 2, kMargin, rotated);
    ShowOSDTime(size, frame, rotated);
    if (ShowLonAndLat())
        ShowOSDSpeed(size, frame, rotated);
}

// ---- objects ----

OSDObject *CreateOSD(int32_t grp, int32_t filter, uint32_t width, uint32_t height, int32_t rotated, int32_t)
{
    auto *osd = static_cast<OSDObject *>(calloc(1, sizeof(OSDObject)));
    if (!osd) {
        KZ_LOGE(kTag, "Create OSD object, allocate memory fail.");
        return nullptr;
    }
    resetRegion(&osd->stLogo, 1);
    resetRegion(&osd->stTime, 0);
    resetRegion(&osd->stPos, 2);
    osd->nGrp = grp;
    osd->nFilter = filter;
    osd->nWidth = width;
    osd->nHeight = height;
    osd->bRotated = rotated;
    osd->nSize = sizeIndex(width, height);
    KZ_LOGI(kTag, "Create OSD object success, size: %d (%ux%u).", osd->nSize, width, height);
    return osd;
}

// Creates the three regions or none. An object is started once: StopOSD sets nFilter to -1, also
// after a failed start, and from then on this returns 0.
int StartOSD(OSDObject *osd)
{
    if (!osd) {
        KZ_LOGE(kTag, "Start OSD, object is NULL.");
        return 0;
    }
    if (osd->nFilter < 0)
        return 0;
    const bool ok = NewOSDRgn(&osd->stTime, osd->nGrp, osd->nFilter) &&
                    NewOSDRgn(&osd->stLogo, osd->nGrp, osd->nFilter) &&
                    NewOSDRgn(&osd->stPos, osd->nGrp, osd->nFilter);
    if (!ok) {
        // Regions not reached still hold -1, so StopOSD releases just those that were created.
        StopOSD(osd);
        return 0;
    }
    osd->stTime.nLayer = 0;
    osd->stLogo.nLayer = 1;
    osd->stPos.nLayer = 2;
    UpdateLogo(osd);
    return 1;
}

// May be called repeatedly, since nFilter of -1 skips the release the next time. DestroyOSD relies
// on this.
void StopOSD(OSDObject *osd)
{
    if (!osd) {
        KZ_LOGE(kTag, "Stop OSD, object is NULL.");
        return;
    }
    if (osd->nFilter >= 0) {
        DelOSDRgn(&osd->stTime, osd->nGrp, osd->nFilter);
        DelOSDRgn(&osd->stLogo, osd->nGrp, osd->nFilter);
        DelOSDRgn(&osd->stPos, osd->nGrp, osd->nFilter);
        osd->nFilter = -1;
    }
    osd->nFlags = 0;
    KZ_LOGI(kTag, "Stop OSD success.");
}

void DestroyOSD(OSDObject *osd)
{
    if (!osd)
        return;
    StopOSD(osd);
    free(osd);
    KZ_LOGI(kTag, "Destroy OSD object success.");
}

// Meant to be called repeatedly: an unchanged text costs a comparison and sends nothing.
void UpdateOSDHW(OSDObject *osd)
{
    if (!osd || osd->nFilter < 0)
        return;
    const int64_t W = osd->nWidth, H = osd->nHeight;
    char text[OSD_TEXT_LEN];
    FormatTime(text, sizeof text);
    OSDRegion *t = &osd->stTime;
    if (UpdateImage(t, text, osd->nSize, osd->bRotated)) {
        const int64_t w = t->stImg.u32Width, h = t->stImg.u32Height;
        // With a 1920 x 1080 picture and a 304 x 32 bitmap the time goes to 20, 1028. Rotated, the
        // bitmap is 32 x 304 and goes to 1868, 756, so the text starts near the bottom and reads
        // upwards.
        UpdateRegion(t, clampPos(osd->bRotated ? W - w - kMargin : kMargin), clampPos(H - h - kMargin));
    }
    OSDRegion *p = &osd->stPos;
    bool send;
    if (!ShowLonAndLat()) {
        // When the position is switched off, the blank bitmap is sent once to wipe the old text;
        // after that there is nothing to send.
        send = ClearImage(p) != 0;
    } else {
        FormatPos(text, sizeof text);
        send = UpdateImage(p, text, osd->nSize, osd->bRotated) != 0;
    }
    if (send) {
        const int64_t w = p->stImg.u32Width, h = p->stImg.u32Height;
        UpdateRegion(p, clampPos(W - w - kMargin), clampPos(osd->bRotated ? kMargin : H - h - kMargin));
    }
    if (!(osd->nFlags & kLogoSent))
        UpdateLogo(osd);
}

} // extern "C"
