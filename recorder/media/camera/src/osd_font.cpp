// The OSD font slots (log tag "OSD"): glyph fonts and logos read from BMP
// files into one-bit glyphs, loaded on the "KZDC_OSDInit" thread.
//
// Font files come from the card or the firmware image and are not trusted:
// every header value is checked against what was read before a pixel is
// touched, and a file that fails a check is refused like one of an
// unsupported depth.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kz_mediacfg.h"
#include "kz_osd.h"
#include "media_thread.h"

namespace {

const char *const kTag = "OSD";
constexpr uint32_t kFileHeadLen = 14;
constexpr uint32_t kInfoHeadLen = 40;
constexpr uint32_t kMinBmpLen = kFileHeadLen + kInfoHeadLen;
constexpr uint16_t kBmpMagic = 0x4D42;

// A loaded font or logo; published to readers through its slot pointer only
// when complete.
struct OSDFont {
    uint8_t *pGlyphs; // count x (16 + bitmap bytes)
    uint32_t nCount;
    uint32_t nBmpBytes;
};

struct FontSlot {
    std::atomic<OSDFont *> font{nullptr};
    std::atomic<OSDFont *> logo{nullptr};
};

FontSlot g_slots[OSD_SIZE_COUNT];
HANDLE g_hLoader = nullptr;
int g_nLoaderInst = 0;

const OSDGlyph *glyphAt(const OSDFont *f, uint32_t idx)
{
    if (!f || idx >= f->nCount)
        return nullptr;
    return reinterpret_cast<const OSDGlyph *>(f->pGlyphs + size_t(idx) * (sizeof(OSDGlyph) + f->nBmpBytes));
}

void freeFont(OSDFont *f)
{
    if (!f)
        return;
    free(f->pGlyphs);
    delete f;
}

// Empties one slot part; the reader that still holds the old glyphs must be
// done with them (slots are reloaded only while no group draws).
void FreeOSDFont(std::atomic<OSDFont *> &part)
{
    freeFont(part.exchange(nullptr, std::memory_order_acq_rel));
}

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool isInk(const uint8_t *px, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        if (px[i])
            return true;
    return false;
}

} // namespace

// Converts the pixel rows of a BMP image into n one-bit glyphs of equal
// width. `pixels` holds `len` bytes from the pixel-data offset on. 1 with
// the glyphs in *out, 0 for a depth other than 16, 24 or 32 bits or a
// geometry the bytes do not cover.
static int ProcBMPFont(OSDFont **out, uint32_t n, int32_t width, int32_t height, uint32_t bpp, const uint8_t *pixels,
                size_t len)
{
    *out = nullptr;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return 0;
    if (n == 0 || width <= 0 || width > OSD_MAX_FONT_WIDTH || uint32_t(width) < n)
        return 0;
    if (height == 0 || height < -OSD_MAX_GLYPH_HEIGHT || height > OSD_MAX_GLYPH_HEIGHT)
        return 0;
    const uint32_t W = uint32_t(width), h = uint32_t(height < 0 ? -height : height);
    const uint32_t pxBytes = bpp / 8;
    const size_t stride = (size_t(W) * pxBytes + 3) / 4 * 4;
    if (!pixels || stride * h > len)
        return 0;
    const uint32_t w = W / n, bpr = (w + 7) / 8, bmp = h * bpr;
    const size_t each = sizeof(OSDGlyph) + bmp;
    auto *buf = static_cast<uint8_t *>(calloc(n, each));
    if (!buf)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto *g = reinterpret_cast<OSDGlyph *>(buf + i * each);
        g->u32BytesPerRow = bpr;
        g->u32Width = w;
        g->u32Height = h;
        g->u32BmpBytes = bmp;
    }
    for (uint32_t r = 0; r < h; ++r) {
        // Bottom-up files store the glyphs' last row first.
        const uint32_t gr = height > 0 ? h - 1 - r : r;
        const uint8_t *row = pixels + stride * r;
        for (uint32_t x = 0; x < n * w; ++x) {
            if (!isInk(row + size_t(x) * pxBytes, pxBytes))
                continue;
            const uint32_t gi = x / w, c = x % w;
            uint8_t *bits = buf + gi * each + sizeof(OSDGlyph) + gr * bpr;
            bits[c / 8] |= uint8_t(0x80u >> (c % 8));
        }
    }
    auto *f = new (std::nothrow) OSDFont{buf, n, bmp};
    if (!f) {
        free(buf);
        return 0;
    }
    *out = f;
    if (bpp == 32)
        printf("32 bits bitmap to font success.\n");
    else if (bpp == 16)
        printf("16 bits bitmap to font success.\n");
    return 1;
}

// Reads a BMP font (n glyphs side by side) or logo (n = 1). 1 with the
// glyphs in *out.
static int ReadOSD(const char *path, uint32_t n, OSDFont **out)
{
    *out = nullptr;
    if (!path) {
        printf("File buffer is NULL.\n");
        return 0;
    }
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        printf("Open file fail: %s.\n", path);
        return 0;
    }
    int ok = 0;
    uint8_t head[kMinBmpLen];
    long size = 0;
    if (fseek(fp, 0, SEEK_END) == 0)
        size = ftell(fp);
    if (size < long(kMinBmpLen) || fseek(fp, 0, SEEK_SET) != 0) {
        fclose(fp);
        return 0;
    }
    if (fread(head, 1, kFileHeadLen, fp) != kFileHeadLen) {
        printf("Read file head error.\n");
    } else if (le16(head) != kBmpMagic) {
        printf("File head error, not a BMP file.\n");
    } else if (fread(head + kFileHeadLen, 1, kInfoHeadLen, fp) != kInfoHeadLen) {
        printf("Read bitmap information head error.\n");
    } else {
        const uint32_t offset = le32(head + 10);
        const int32_t width = int32_t(le32(head + 18)), height = int32_t(le32(head + 22));
        const uint32_t bpp = le16(head + 28);
        // The pixel data must start past the headers and inside the file.
        if (offset < kMinBmpLen || offset >= uint64_t(size) || fseek(fp, long(offset), SEEK_SET) != 0) {
            printf("Read file fail: %d.\n", 0);
        } else {
            const size_t want = size_t(uint64_t(size) - offset);
            auto *px = static_cast<uint8_t *>(malloc(want));
            const size_t got = px ? fread(px, 1, want, fp) : 0;
            if (got == 0)
                printf("Read file fail: %d.\n", int(got));
            else
                ok = ProcBMPFont(out, n, width, height, bpp, px, got);
            free(px);
        }
    }
    fclose(fp);
    return ok;
}

extern "C" {

int IsSizeValid(int size)
{
    return size >= 0 && size < OSD_SIZE_COUNT;
}

static int loadPart(int size, const char *path, uint32_t n, bool logo)
{
    if (!IsSizeValid(size))
        return 1;
    std::atomic<OSDFont *> &part = logo ? g_slots[size].logo : g_slots[size].font;
    FreeOSDFont(part);
    OSDFont *f = nullptr;
    if (!ReadOSD(path, n, &f))
        return 0;
    part.store(f, std::memory_order_release);
    return 1;
}

int LoadOSDFont(int size, const char *path)
{
    return loadPart(size, path, OSD_GLYPH_COUNT, false);
}

int LoadOSDLogo(int size, const char *path)
{
    return loadPart(size, path, 1, true);
}

int LoadOSDData(int instance)
{
    MediaOSDCfg cfg[MEDIA_OSD_ENTRIES];
    memset(cfg, 0, sizeof cfg);
    if (!GetOSDCfg(cfg, instance)) {
        KZ_LOGE(kTag, "Initialize OSD, Get config fail.");
        return 0;
    }
    int r = 0;
    for (int s = 0; s < OSD_SIZE_COUNT; ++s) {
        if (!LoadOSDFont(s, cfg[s].szFont)) {
            KZ_LOGE(kTag, "Load OSD font %s fail.", cfg[s].szFont);
            return 0;
        }
        r = LoadOSDLogo(s, cfg[s].szLogo);
        KZ_LOGI(kTag, "Load OSD logo %d result: %d.", s, r);
    }
    return r;
}

void UnLoadOSD(void)
{
    for (FontSlot &s : g_slots) {
        FreeOSDFont(s.font);
        FreeOSDFont(s.logo);
    }
}

static void *OSDLoaderProc(void *arg)
{
    LoadOSDData(*static_cast<int *>(arg));
    return nullptr;
}

int InitOSD(int instance)
{
    if (g_hLoader)
        return 1;
    g_nLoaderInst = instance;
    if (startNamedThread(g_hLoader, OSDLoaderProc, &g_nLoaderInst, "KZDC_OSDInit"))
        return 1;
    KZ_LOGE(kTag, "Create OSD init thread fail.");
    return LoadOSDData(instance);
}

void UnInitOSD(void)
{
    if (g_hLoader) {
        WaitFor(g_hLoader, -1);
        DestroyThread(g_hLoader);
        g_hLoader = nullptr;
    }
    UnLoadOSD();
}

int GetCharIdx(int size, char c)
{
    if (!IsSizeValid(size) || !g_slots[size].font.load(std::memory_order_acquire))
        return -1;
    const char *p = c ? strchr(OSD_CHARSET, c) : nullptr;
    return p ? int(p - OSD_CHARSET) : -1;
}

const OSDGlyph *GetCharBMP(int size, char c)
{
    const int idx = GetCharIdx(size, c);
    if (idx < 0)
        return nullptr;
    return glyphAt(g_slots[size].font.load(std::memory_order_acquire), uint32_t(idx));
}

const OSDGlyph *GetOSDLogo(int size)
{
    if (!IsSizeValid(size))
        return nullptr;
    return glyphAt(g_slots[size].logo.load(std::memory_order_acquire), 0);
}

uint32_t GetFontWidth(int size)
{
    const OSDGlyph *g = IsSizeValid(size) ? glyphAt(g_slots[size].font.load(std::memory_order_acquire), 0) : nullptr;
    return g ? g->u32Width : 0;
}

uint32_t GetFontHeight(int size)
{
    const OSDGlyph *g = IsSizeValid(size) ? glyphAt(g_slots[size].font.load(std::memory_order_acquire), 0) : nullptr;
    return g ? g->u32Height : 0;
}

} // extern "C"
