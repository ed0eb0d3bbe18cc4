// Build-time generator of the on-screen text's font and logo files: renders
// them with FreeType into the BMP files the OSD loader reads.
//
//   kz_osd_fontgen --out-dir DIR NAME...        writes DIR/NAME for each NAME
//   kz_osd_fontgen --pgm FILE NAME [TEXT]       the same rendering, as a PGM:
//                                               TEXT in the cells of font NAME
//                                               (or the logo NAME), 255 = ink
//
// NAME is "font_<H>.bmp" (the 26 glyphs of the OSD character set side by
// side in one row of cells H pixels high and H / 2 wide, in the set's order)
// or "logo_<W>.bmp" (one glyph W pixels wide, its ink W / 5 high: the height
// of the font it stands above, "logo_120.bmp" over "font_24.bmp"). The logo
// is placed a glyph height above the foot of the time text's region, but
// that region is a multiple of 16 high with the glyphs at its top: the logo
// gets as many blank rows at its foot as the region adds, so that it never
// covers the time. Files are 24 bits per pixel, rows bottom-up, white ink on
// black. The faces are the ones named at build time
// (KZ_OSD_TEXT_FONT, a monospaced face, and KZ_OSD_LOGO_FONT).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The OSD character set in glyph order (the recorder's kz_osd.h).
const char kCharset[] = "01234567890hkmp/:-,. ESWNa";
constexpr int kGlyphs = 26;
static_assert(sizeof kCharset - 1 == kGlyphs, "26 glyphs");
const char kLogoText[] = "KZ DASHCAM";

[[noreturn]] void die(const std::string &m)
{
    fprintf(stderr, "kz_osd_fontgen: %s\n", m.c_str());
    exit(1);
}

// A one-bit picture, row-major from the top.
struct Canvas {
    int w = 0, h = 0;
    std::vector<uint8_t> ink;
    Canvas(int w_, int h_) : w(w_), h(h_), ink(size_t(w_) * size_t(h_), 0) {}
    void set(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < w && y < h)
            ink[size_t(y) * size_t(w) + size_t(x)] = 1;
    }
    bool at(int x, int y) const { return ink[size_t(y) * size_t(w) + size_t(x)] != 0; }
};

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit Face(const char *path)
    {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, 0, &face))
            die(std::string("cannot open ") + path);
    }
    ~Face()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    Face(const Face &) = delete;
    Face &operator=(const Face &) = delete;
    // Renders `c` at `px` pixels per em as a hinted one-bit glyph.
    FT_GlyphSlot load(int px, char c)
    {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
        if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(c)), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO))
            die(std::string("no glyph for '") + c + "'");
        return face->glyph;
    }
};

void blit(Canvas &cv, FT_GlyphSlot g, int penX, int baseY, int clipX0, int clipX1)
{
    const FT_Bitmap &b = g->bitmap;
    for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned c = 0; c < b.width; ++c) {
            const uint8_t byte = b.buffer[int(r) * b.pitch + int(c / 8)];
            if (!(byte & (0x80 >> (c % 8))))
                continue;
            const int x = penX + g->bitmap_left + int(c);
            if (x >= clipX0 && x < clipX1)
                cv.set(x, baseY - g->bitmap_top + int(r));
        }
}

// Layout of a text at one size: its extent above and below the base line
// and its advance; `mono` takes the widest advance for every character.
struct Extent {
    int top = 0, bottom = 0, advance = 0, maxAdvance = 0;
};

Extent measure(Face &f, int px, const char *text)
{
    Extent e;
    for (const char *p = text; *p; ++p) {
        FT_GlyphSlot g = f.load(px, *p);
        const int adv = int(g->advance.x >> 6);
        e.advance += adv;
        e.maxAdvance = std::max(e.maxAdvance, adv);
        if (g->bitmap.rows == 0)
            continue;
        e.top = std::max(e.top, g->bitmap_top);
        e.bottom = std::max(e.bottom, int(g->bitmap.rows) - g->bitmap_top);
        // A glyph must stay inside its advance box to fit a cell.
        e.maxAdvance = std::max(e.maxAdvance, g->bitmap_left + int(g->bitmap.width));
    }
    return e;
}

// The font's cells: cell width w, height h. Each character is drawn centred
// in its cell at the largest size whose glyphs all fit.
struct FontLayout {
    int w, h, px, base;
};

FontLayout fontLayout(Face &f, int h)
{
    const int w = h / 2;
    for (int px = h; px > 1; --px) {
        const Extent e = measure(f, px, kCharset);
        if (e.maxAdvance <= w && e.top + e.bottom <= h)
            return {w, h, px, (h - (e.top + e.bottom)) / 2 + e.top};
    }
    die("no size fits cells of height " + std::to_string(h));
}

// Draws `text` (characters of the set) in consecutive cells from x = 0.
Canvas drawCells(Face &f, const FontLayout &l, const std::string &text)
{
    Canvas cv(int(text.size()) * l.w, l.h);
    for (size_t i = 0; i < text.size(); ++i) {
        FT_GlyphSlot g = f.load(l.px, text[i]);
        const int cell = int(i) * l.w;
        const int adv = int(g->advance.x >> 6);
        blit(cv, g, cell + (l.w - adv) / 2, l.base, cell, cell + l.w);
    }
    return cv;
}

Canvas drawLogo(Face &f, int w)
{
    const int h = w / 5, blank = (h + 15) / 16 * 16 - h;
    for (int px = h; px > 1; --px) {
        const Extent e = measure(f, px, kLogoText);
        if (e.advance > w - 2 || e.top + e.bottom > h)
            continue;
        Canvas cv(w, h + blank);
        int pen = (w - e.advance) / 2;
        const int base = (h - (e.top + e.bottom)) / 2 + e.top;
        for (const char *p = kLogoText; *p; ++p) {
            FT_GlyphSlot g = f.load(px, *p);
            blit(cv, g, pen, base, 0, w);
            pen += int(g->advance.x >> 6);
        }
        return cv;
    }
    die("no size fits a logo " + std::to_string(w) + " wide");
}

void put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    put16(v, at, x);
    put16(v, at + 2, x >> 16);
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp || fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size() || fclose(fp) != 0)
        die("cannot write " + path);
}

// 24 bits per pixel, bottom-up rows padded to 4 bytes, no palette.
std::vector<uint8_t> bmp(const Canvas &cv)
{
    const size_t stride = (size_t(cv.w) * 3 + 3) / 4 * 4;
    const size_t data = stride * size_t(cv.h);
    std::vector<uint8_t> v(54 + data, 0);
    v[0] = 'B';
    v[1] = 'M';
    put32(v, 2, uint32_t(v.size()));
    put32(v, 10, 54);
    put32(v, 14, 40);
    put32(v, 18, uint32_t(cv.w));
    put32(v, 22, uint32_t(cv.h));
    put16(v, 26, 1);
    put16(v, 28, 24);
    put32(v, 34, uint32_t(data));
    put32(v, 38, 2835); // 72 dpi
    put32(v, 42, 2835);
    for (int y = 0; y < cv.h; ++y) {
        uint8_t *row = v.data() + 54 + stride * size_t(cv.h - 1 - y);
        for (int x = 0; x < cv.w; ++x)
            if (cv.at(x, y))
                memset(row + size_t(x) * 3, 0xFF, 3);
    }
    return v;
}

std::vector<uint8_t> pgm(const Canvas &cv)
{
    const std::string head = "P5\n" + std::to_string(cv.w) + " " + std::to_string(cv.h) + "\n255\n";
    std::vector<uint8_t> v(head.begin(), head.end());
    for (uint8_t i : cv.ink)
        v.push_back(i ? 255 : 0);
    return v;
}

// "font_24.bmp" -> ('f', 24); "logo_120.bmp" -> ('l', 120).
std::pair<char, int> parseName(const std::string &name)
{
    const bool font = name.rfind("font_", 0) == 0, logo = name.rfind("logo_", 0) == 0;
    const size_t dot = name.rfind(".bmp");
    if ((!font && !logo) || dot == std::string::npos || dot + 4 != name.size())
        die("not a font or logo name: " + name);
    const std::string num = name.substr(5, dot - 5);
    const int n = atoi(num.c_str());
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos || n < (font ? 8 : 20) || n > 512)
        die("bad size in " + name);
    return {font ? 'f' : 'l', n};
}

Canvas render(const std::string &name, const std::string *text)
{
    const auto kind = parseName(name);
    if (kind.first == 'l') {
        Face f(KZ_OSD_LOGO_FONT);
        return drawLogo(f, kind.second);
    }
    Face f(KZ_OSD_TEXT_FONT);
    const FontLayout l = fontLayout(f, kind.second);
    if (text) {
        for (char c : *text)
            if (!strchr(kCharset, c))
                die(std::string("'") + c + "' is not in the character set");
        return drawCells(f, l, *text);
    }
    return drawCells(f, l, kCharset);
}

int usage()
{
    fprintf(stderr, "usage: kz_osd_fontgen --out-dir DIR NAME...\n"
                    "       kz_osd_fontgen --pgm FILE NAME [TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "--out-dir") == 0) {
        for (int i = 3; i < argc; ++i)
            writeFile(std::string(argv[2]) + "/" + argv[i], bmp(render(argv[i], nullptr)));
        return 0;
    }
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "--pgm") == 0) {
        const std::string text = argc == 5 ? argv[4] : "";
        writeFile(argv[2], pgm(render(argv[3], argc == 5 ? &text : nullptr)));
        return 0;
    }
    return usage();
}
