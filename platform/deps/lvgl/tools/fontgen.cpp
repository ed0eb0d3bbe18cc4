// Build-time font generator: renders glyphs with FreeType and writes them as a
// C source in the library's bitmap font format.
//
//   kz_lv_fontgen --name NAME --size PX --bpp 1|2|4|8 --out FILE.c
//                 --font FILE.ttf [--font FALLBACK.ttf ...]
//                 [--range 0x20-0x7E ...] [--chars-from FILE ...]
//                 [--line-height N] [--base-line N]
//
// A code point takes the first font that has it. --chars-from adds every
// code point of the (UTF-8) file; control characters are skipped.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string &m)
{
    fprintf(stderr, "kz_lv_fontgen: %s\n", m.c_str());
    exit(1);
}

// Decodes UTF-8 by the lead byte, which gives the length, and joins the low six bits of each
// following byte. E2 82 AC becomes 0x2000 | 0x80 | 0x2C = 0x20AC. The i + k < n tests keep reads
// inside the string. The input is expected to be well formed.
void add_utf8(const std::string &s, std::set<uint32_t> *out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        uint32_t c = p[i];
        size_t len = 1;
        if (c >= 0xF0 && i + 3 < n)
            c = ((c & 7) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F), len = 4;
        else if (c >= 0xE0 && i + 2 < n)
            c = ((c & 15) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F), len = 3;
        else if (c >= 0xC0 && i + 1 < n)
            c = ((c & 31) << 6) | (p[i + 1] & 0x3F), len = 2;
        i += len;
        if (c >= 0x20 && c != 0x7F)
            out->insert(c);
    }
}

// One row of the generated glyph table. bitmap_index counts bytes, and ofs_y runs from the base
// line up to the bottom of the box, so it is negative for glyphs that reach below the line.
struct Glyph {
    uint32_t code;
    uint32_t bitmap_index;
    uint32_t adv_w; // 1/16 px
    int box_w, box_h, ofs_x, ofs_y;
};

} // namespace

// Works in stages: collect code points, render each from the first font that has it into one
// packed bit stream, group the glyphs into ranges, then write the tables. The glyph order set by
// the first stage is used as the index in all later ones.
int main(int argc, char **argv)
{
    std::string name, out;
    int size = 0, bpp = 1, line_height = -1, base_line = -1;
    std::vector<std::string> fonts;
    // The set drops duplicates and keeps the codes ascending; the range grouping below depends on
    // that order.
    std::set<uint32_t> codes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the option's value by advancing i, so after the call argv[i] is the value itself,
        // as the --chars-from error message uses.
        auto val = [&]() -> std::string {
            if (i + 1 >= argc)
                die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--name")
            name = val();
        else if (a == "--size")
            size = atoi(val().c_str());
        else if (a == "--bpp")
            bpp = atoi(val().c_str());
        else if (a == "--out")
            out = val();
        else if (a == "--font")
            fonts.push_back(val());
        else if (a == "--line-height")
            line_height = atoi(val().c_str());
        else if (a == "--base-line")
            base_line = atoi(val().c_str());
        else if (a == "--range") {
            std::string r = val();
            size_t d = r.find('-');
            // Base 0 accepts both hex and decimal, and parsing stops at the dash: 0x20-0x7E gives
            // 0x20 and 0x7E. A value without a dash is a range of one.
            uint32_t lo = uint32_t(strtoul(r.c_str(), nullptr, 0));
            uint32_t hi = d == std::string::npos ? lo : uint32_t(strtoul(r.c_str() + d + 1, nullptr, 0));
            for (uint32_t c = lo; c <= hi; ++c)
                codes.insert(c);
        } else if (a == "--chars-from") {
            std::ifstream f(val(), std::ios::binary);
            if (!f)
                die("cannot read " + std::string(argv[i]));
            std::stringstream ss;
            ss << f.rdbuf();
            add_utf8(ss.str(), &codes);
        } else
            die("unknown option " + a);
    }
    if (name.empty() || out.empty() || size <= 0 || fonts.empty() || (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8))
        die("usage: --name N --size PX --bpp 1|2|4|8 --out F.c --font F.ttf ...");

    FT_Library lib;
    if (FT_Init_FreeType(&lib))
        die("FreeType did not start");
    std::vector<FT_Face> faces;
    for (auto &f : fonts) {
        FT_Face face;
        if (FT_New_Face(lib, f.c_str(), 0, &face))
            die("cannot open font " + f);
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        faces.push_back(face);
    }
    // FreeType's metrics are in 1/64 pixel with a negative descender. Ascender 1792 and descender
    // -448 give a line height of 2240 >> 6 = 35 and a base line of 7. The first font alone sets
    // both, whatever the fallbacks measure.
    if (line_height < 0)
        line_height = int((faces[0]->size->metrics.ascender - faces[0]->size->metrics.descender) >> 6);
    if (base_line < 0)
        base_line = int(-faces[0]->size->metrics.descender >> 6);

    std::vector<uint8_t> bitmap;
    std::vector<Glyph> glyphs;
    uint32_t bit = 0;
    // Packs pixels from the high bits down. With 2 bpp at bit 12, the value goes into byte 1
    // shifted by 8 - 2 - 4 = 2. The allowed depths all divide 8, so a pixel does not straddle two
    // bytes.
    auto put_bits = [&](uint32_t v) {
        if ((bit >> 3) >= bitmap.size())
            bitmap.push_back(0);
        uint32_t shift = 8 - uint32_t(bpp) - (bit & 7);
        bitmap[bit >> 3] |= uint8_t(v << shift);
        bit += uint32_t(bpp);
    };
    for (uint32_t code : codes) {
        FT_Face face = nullptr;
        for (FT_Face f : faces)
            if (FT_Get_Char_Index(f, code)) {
                face = f;
                break;
            }
        if (!face)
            continue; // no font has it
        // At 1 bpp FreeType renders straight to black and white; for the other depths it delivers
        // 8-bit grey, reduced below.
        FT_Int32 flags = FT_LOAD_RENDER | (bpp == 1 ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
        if (FT_Load_Char(face, code, flags))
            continue;
        FT_GlyphSlot g = face->glyph;
        // each glyph starts on a byte
        bit = (bit + 7) & ~7u;
        Glyph gl;
        gl.code = code;
        // Exact because bit was just rounded up to a whole byte: 13 becomes 16, index 2.
        gl.bitmap_index = bit >> 3;
        // Goes from 1/64 to 1/16 pixel with rounding: an advance of 672 (10.5 px) becomes 674 >> 2
        // = 168.
        gl.adv_w = uint32_t((g->advance.x + 2) >> 2);
        // LVGL's compact glyph entry holds the advance in 12 bits.
        if (gl.adv_w > 4095)
            gl.adv_w = 4095;
        gl.box_w = int(g->bitmap.width);
        gl.box_h = int(g->bitmap.rows);
        gl.ofs_x = g->bitmap_left;
        // bitmap_top is the height of the box's top above the base line: top 20 with 25 rows gives
        // -5.
        gl.ofs_y = g->bitmap_top - int(g->bitmap.rows);
        // Box sizes are stored in 8 bits, so a larger glyph stops the build instead of being cut.
        if (gl.box_w > 255 || gl.box_h > 255)
            die("glyph too large");
        for (int y = 0; y < gl.box_h; ++y)
            for (int x = 0; x < gl.box_w; ++x) {
                // Rows are pitch bytes apart, which can be more than the pixels need.
                const unsigned char *row = g->bitmap.buffer + y * g->bitmap.pitch;
                uint32_t v;
                // A set mono bit becomes the deepest value of the depth; grey keeps its top bits,
                // so 200 at 4 bpp becomes 12.
                if (g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                    v = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? (1u << bpp) - 1 : 0;
                else
                    v = uint32_t(row[x]) >> (8 - bpp);
                put_bits(v);
            }
        // A space has no pixels but still needs an entry for its advance.
        if (gl.box_w * gl.box_h == 0)
            gl.box_w = gl.box_h = 0;
        glyphs.push_back(gl);
    }
    bitmap.resize((bit + 7) >> 3);
    // Keeps the generated array from being empty, which standard C does not allow.
    if (bitmap.empty())
        bitmap.push_back(0);

    // code-point ranges: dense runs as full ranges, the rest as sparse lists
    struct Range {
        // start and len span code points, gaps included; first and count select the entries in
        // glyphs.
        uint32_t start, len;
        size_t first, count;
        bool sparse;
    };
    std::vector<Range> ranges;
    size_t i = 0;
    while (i < glyphs.size()) {
        Range r{glyphs[i].code, 1, i, 1, false};
        size_t j = i + 1;
        // A gap of up to 64 codes stays in the same range, and offsets stay below 65535 so that
        // they fit the 16-bit lists. 0x20-0x7E plus 0xB0 has a gap of 50 and forms one range of
        // length 145 with 96 glyphs, which is therefore sparse.
        while (j < glyphs.size() && glyphs[j].code - r.start < 65535 && glyphs[j].code - glyphs[j - 1].code <= 64)
            ++j;
        r.count = j - i;
        r.len = glyphs[j - 1].code - r.start + 1;
        r.sparse = r.len != r.count;
        ranges.push_back(r);
        i = j;
    }

    FILE *f = fopen(out.c_str(), "w");
    if (!f)
        die("cannot write " + out);
    fprintf(f, "/* Generated by kz_lv_fontgen: %d px, %d bpp, %zu glyphs. */\n#include \"lvgl.h\"\n\n", size, bpp,
            glyphs.size());
    fprintf(f, "static const uint8_t glyph_bitmap[] = {");
    for (size_t k = 0; k < bitmap.size(); ++k)
        fprintf(f, "%s0x%02x,", k % 16 ? "" : "\n    ", bitmap[k]);
    // LVGL reserves glyph id 0 for "not found", hence the zero entry first and the first + 1 in
    // the cmaps.
    fprintf(f, "\n};\n\nstatic const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {\n    {0, 0, 0, 0, 0, 0},\n");
    for (auto &g : glyphs)
        fprintf(f, "    {%u, %u, %d, %d, %d, %d}, /* U+%04X */\n", g.bitmap_index, g.adv_w, g.box_w, g.box_h, g.ofs_x,
                g.ofs_y, g.code);
    fprintf(f, "};\n\n");
    for (size_t k = 0; k < ranges.size(); ++k) {
        if (!ranges[k].sparse)
            continue;
        // The list is named by its range index, so numbers skip the dense ranges; the cmap row
        // below builds the same name from the same k.
        fprintf(f, "static const uint16_t unicode_list_%zu[] = {", k);
        for (size_t n = 0; n < ranges[k].count; ++n)
            fprintf(f, "%s%u,", n % 12 ? "" : "\n    ", glyphs[ranges[k].first + n].code - ranges[k].start);
        fprintf(f, "\n};\n");
    }
    fprintf(f, "\nstatic const lv_font_fmt_txt_cmap_t cmaps[] = {\n");
    for (size_t k = 0; k < ranges.size(); ++k) {
        const Range &r = ranges[k];
        // A sparse range is looked up through its offset list. A dense one needs none: the glyph
        // id is the first id plus the distance from start.
        if (r.sparse)
            fprintf(f, "    {%u, %u, %zu, unicode_list_%zu, NULL, %zu, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},\n", r.start,
                    r.len, r.first + 1, k, r.count);
        else
            fprintf(f, "    {%u, %u, %zu, NULL, NULL, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n", r.start, r.len,
                    r.first + 1);
    }
    fprintf(f, "};\n\n");
    fprintf(f, "static lv_font_fmt_txt_glyph_cache_t cache;\n");
    fprintf(f,
            "static const lv_font_fmt_txt_dsc_t font_dsc = {glyph_bitmap, glyph_dsc, cmaps, NULL, 0, %zu, %d, 0, 0, "
            "&cache};\n\n",
            ranges.size(), bpp);
    // After line height and base line come no subpixel mode, underline position -2 and thickness
    // 1; the final NULLs mean no fallback font and no user data.
    fprintf(f,
            "LV_API const lv_font_t %s = {lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, %d, %d, 0, -2, 1, "
            "&font_dsc, NULL, NULL};\n",
            name.c_str(), line_height, base_line);
    fclose(f);
    for (FT_Face face : faces)
        FT_Done_Face(face);
    FT_Done_FreeType(lib);
    printf("%s: %zu glyphs in %zu ranges\n", name.c_str(), glyphs.size(), ranges.size());
    return 0;
}
