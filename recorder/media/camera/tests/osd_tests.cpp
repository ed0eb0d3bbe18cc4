// On-screen text: BMP fonts and logos written by the tests (good, twins and
// malformed), the slots an output size picks, the time and position texts,
// and the regions an OSD object shows on the simulated engine.
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kz_ivps.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_pixels.h"
#include "kz_ivps_rgn.h"
#include "kz_mediacfg.h"
#include "kz_osd.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

namespace rgn = kz::ivpsrgn;

// Ink of glyph `g` at column c, row r (rows from the top).
using InkFn = std::function<bool(int g, int c, int r)>;

bool pattern(int g, int c, int r)
{
    return (c * 7 + r * 3 + g) % 5 == 0;
}

void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

void put16(std::string &s, size_t at, uint16_t v)
{
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}

// A BMP of `n` glyphs of `gw` x |height| pixels side by side. An ink pixel
// has one non-zero byte (which one varies), so any byte counts.
std::string makeBmp(int bpp, int n, int gw, int height, const InkFn &ink = pattern)
{
    const int W = n * gw, h = height < 0 ? -height : height, bytes = bpp / 8;
    const size_t stride = (size_t(W) * bytes + 3) / 4 * 4;
    std::string s(54 + stride * h, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, uint32_t(s.size()));
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, uint32_t(W));
    put32(s, 22, uint32_t(height));
    put16(s, 26, 1);
    put16(s, 28, uint16_t(bpp));
    for (int fr = 0; fr < h; ++fr) {
        const int r = height > 0 ? h - 1 - fr : fr; // glyph row stored in file row fr
        for (int x = 0; x < W; ++x)
            if (ink(x / gw, x % gw, r))
                s[54 + stride * fr + size_t(x) * bytes + size_t(x % bytes)] = char(0x01 + x % 7);
    }
    return s;
}

bool glyphInk(const OSDGlyph *g, int c, int r)
{
    return (OSDGlyphBits(g)[size_t(r) * g->u32BytesPerRow + c / 8] & (0x80 >> (c % 8))) != 0;
}

// True when every glyph of the slot matches `ink` over gw x h.
void expectGlyphs(int size, int gw, int h, const InkFn &ink = pattern)
{
    const std::string set = OSD_CHARSET;
    for (size_t i = 0; i < set.size(); ++i) {
        if (i == 10)
            continue; // the second "0" is never reached
        const OSDGlyph *g = GetCharBMP(size, set[i]);
        ASSERT_NE(g, nullptr) << i;
        ASSERT_EQ(g->u32Width, uint32_t(gw));
        ASSERT_EQ(g->u32Height, uint32_t(h));
        ASSERT_EQ(g->u32BytesPerRow, uint32_t((gw + 7) / 8));
        ASSERT_EQ(g->u32BmpBytes, uint32_t(h * ((gw + 7) / 8)));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < gw; ++c)
                ASSERT_EQ(glyphInk(g, c, r), ink(int(i), c, r)) << "glyph " << i << " at " << c << "," << r;
    }
}

class OSDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        root_.reset(new kztest::TempRoot);
        root_->mkdirs("/opt/dashcam/osd");
        ASSERT_EQ(chdir(root_->path("/opt/dashcam").c_str()), 0);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        rgn::reset();
        UnLoadOSD();
    }
    void TearDown() override
    {
        UnInitOSD();
        rgn::reset();
        KZ_SYS_Deinit();
        kz_clock_set_speed(1.0);
        ResetMediaCfg();
        EXPECT_EQ(chdir(oldCwd_), 0);
        root_.reset();
    }
    // Writes a file under the recorder's folder; its full path.
    std::string file(const std::string &name, const std::string &bytes)
    {
        root_->write("/opt/dashcam/osd/" + name, bytes);
        return root_->path("/opt/dashcam/osd/" + name);
    }
    void configure(const std::string &osd)
    {
        root_->write("/opt/dashcam/config/imx415_config.json",
                     "{\"modules\": [{\"type\": \"camera\", \"instance\": [{\"id\": 0, \"osd\": " + osd + "}]}]}");
        DeinitConfig();
        ASSERT_EQ(InitConfig(), 1);
        ASSERT_EQ(LoadConfig(), 1);
    }
    std::unique_ptr<kztest::TempRoot> root_;
    char oldCwd_[4096] = {};
};

TEST_F(OSDTest, FontsOfEveryDepthAndBothRowOrdersGiveTheSameGlyphs)
{
    // 520 pixels wide: 26 glyphs of 20 pixels, 3 bytes per glyph row.
    for (int bpp : {16, 24, 32}) {
        for (int height : {24, -24}) {
            SCOPED_TRACE(std::to_string(bpp) + " bits, height " + std::to_string(height));
            ASSERT_EQ(LoadOSDFont(1, file("f.bmp", makeBmp(bpp, 26, 20, height)).c_str()), 1);
            EXPECT_EQ(GetFontWidth(1), 20u);
            EXPECT_EQ(GetFontHeight(1), 24u);
            expectGlyphs(1, 20, 24);
        }
    }
    // A width that is not a multiple of the glyph count: the pixels to the
    // right of 26 cells are left out.
    const InkFn full = [](int, int, int) { return true; };
    std::string wide = makeBmp(24, 1, 26 * 9 + 5, 10, full);
    ASSERT_EQ(LoadOSDFont(2, file("w.bmp", wide).c_str()), 1);
    expectGlyphs(2, 9, 10, full);
    // A logo is one glyph of the whole width; a character outside the set
    // has none.
    ASSERT_EQ(LoadOSDLogo(1, file("l.bmp", makeBmp(32, 1, 37, -5)).c_str()), 1);
    const OSDGlyph *logo = GetOSDLogo(1);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->u32Width, 37u);
    EXPECT_EQ(logo->u32BytesPerRow, 5u);
    EXPECT_EQ(GetCharBMP(1, 'T'), nullptr);
    EXPECT_EQ(GetCharIdx(1, '0'), 0);
    EXPECT_EQ(GetCharIdx(1, 'a'), 25);
    EXPECT_EQ(GetCharIdx(1, 'T'), -1);
    EXPECT_EQ(LoadOSDFont(7, "nowhere.bmp"), 1); // an invalid size loads nothing and succeeds
    EXPECT_EQ(GetFontWidth(7), 0u);
}

TEST_F(OSDTest, MalformedFilesAreRefusedAndEmptyTheirSlot)
{
    const std::string good = makeBmp(24, 26, 8, 16);
    struct Case {
        const char *name;
        std::function<std::string()> make;
        bool fontOnly; // a logo of one glyph is fine with it
    };
    const Case cases[] = {
        {"8 bits per pixel", [&] { std::string s = makeBmp(8, 26, 8, 16); return s; }},
        {"no BM magic", [&] { std::string s = good; s[0] = 'X'; return s; }},
        {"shorter than the headers", [&] { return good.substr(0, 53); }},
        {"pixel offset past the end", [&] { std::string s = good; put32(s, 10, uint32_t(s.size() + 100)); return s; }},
        {"pixel offset at the end", [&] { std::string s = good; put32(s, 10, uint32_t(s.size())); return s; }},
        {"pixel offset inside the headers", [&] { std::string s = good; put32(s, 10, 20); return s; }},
        {"rows past the data", [&] { return good.substr(0, good.size() - 5); }},
        {"fewer pixels than glyphs", [&] { std::string s = good; put32(s, 18, 25); return s; }, true},
        {"zero width", [&] { std::string s = good; put32(s, 18, 0); return s; }},
        {"negative width", [&] { std::string s = good; put32(s, 18, uint32_t(-208)); return s; }},
        {"zero height", [&] { std::string s = good; put32(s, 22, 0); return s; }},
        {"huge height", [&] { std::string s = good; put32(s, 22, 1u << 30); return s; }},
        {"most negative height", [&] { std::string s = good; put32(s, 22, 0x80000000u); return s; }},
        {"huge width", [&] { std::string s = good; put32(s, 18, 0x7FFFFFF0u); return s; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(LoadOSDFont(0, file("good.bmp", good).c_str()), 1);
        ASSERT_EQ(GetFontWidth(0), 8u);
        EXPECT_EQ(LoadOSDFont(0, file("bad.bmp", c.make()).c_str()), 0);
        EXPECT_EQ(GetFontWidth(0), 0u);
        EXPECT_EQ(GetCharBMP(0, '1'), nullptr);
        if (c.fontOnly)
            continue;
        ASSERT_EQ(LoadOSDLogo(0, file("good.bmp", good).c_str()), 1);
        EXPECT_EQ(LoadOSDLogo(0, file("bad.bmp", c.make()).c_str()), 0);
        EXPECT_EQ(GetOSDLogo(0), nullptr);
    }
    EXPECT_EQ(LoadOSDFont(0, file("missing.bmp", good).c_str() + 1), 0);
}

TEST_F(OSDTest, LoadingStopsAtABadFontButNotAtABadLogo)
{
    file("f16.bmp", makeBmp(16, 26, 8, 16));
    file("f8.bmp", makeBmp(8, 26, 8, 16));
    file("logo.bmp", makeBmp(24, 1, 40, 12));
    std::string bad = makeBmp(24, 1, 40, 12);
    put32(bad, 22, 0);
    file("badlogo.bmp", bad);
    // Size 0: a bad logo only; size 1: an 8-bit font, so 2 and 3 stay empty.
    configure("{\"font0\": \"/osd/f16.bmp\", \"logo0\": \"/osd/badlogo.bmp\", \"font1\": \"/osd/f8.bmp\", "
              "\"logo1\": \"/osd/logo.bmp\", \"font2\": \"/osd/f16.bmp\", \"logo2\": \"/osd/logo.bmp\", "
              "\"font3\": \"/osd/f16.bmp\", \"logo3\": \"/osd/logo.bmp\"}");
    kztest::LogCapture log;
    EXPECT_EQ(LoadOSDData(0), 0);
    EXPECT_TRUE(log.contains("Load OSD font " + root_->path("/opt/dashcam/osd/f8.bmp") + " fail."));
    EXPECT_TRUE(log.contains("Load OSD logo 0 result: 0."));
    EXPECT_EQ(GetFontWidth(0), 8u);
    EXPECT_EQ(GetOSDLogo(0), nullptr);
    for (int s = 1; s < 4; ++s) {
        EXPECT_EQ(GetFontWidth(s), 0u) << s;
        EXPECT_EQ(GetOSDLogo(s), nullptr) << s;
    }
    // All good: the loader thread fills every slot; the result is the last
    // logo's.
    configure("{\"font0\": \"/osd/f16.bmp\", \"logo0\": \"/osd/logo.bmp\", \"font1\": \"/osd/f16.bmp\", "
              "\"logo1\": \"/osd/logo.bmp\", \"font2\": \"/osd/f16.bmp\", \"logo2\": \"/osd/logo.bmp\", "
              "\"font3\": \"/osd/f16.bmp\", \"logo3\": \"/osd/logo.bmp\"}");
    EXPECT_EQ(InitOSD(0), 1);
    UnInitOSD(); // joins the loader, then frees
    EXPECT_EQ(GetFontWidth(3), 0u);
    EXPECT_EQ(LoadOSDData(0), 1);
    for (int s = 0; s < 4; ++s)
        EXPECT_NE(GetOSDLogo(s), nullptr) << s;
}

TEST_F(OSDTest, TimeTextFollowsTheDateAndTimeFormats)
{
    struct Case {
        uint32_t date, time;
        const char *re;
    };
    const Case cases[] = {
        {0, 1, R"(^\d{4}-\d\d-\d\d [0-2]\d:[0-5]\d:[0-5]\d$)"},
        {1, 1, R"(^[01]\d-[0-3]\d-\d{4} [0-2]\d:[0-5]\d:[0-5]\d$)"},
        {2, 1, R"(^[0-3]\d-[01]\d-\d{4} [0-2]\d:[0-5]\d:[0-5]\d$)"},
        {7, 0, R"(^\d{4}-\d\d-\d\d (0\d|1[0-2]):[0-5]\d:[0-5]\d (am|pm)$)"},
        {1, 0, R"(^[01]\d-[0-3]\d-\d{4} (0\d|1[0-2]):[0-5]\d:[0-5]\d (am|pm)$)"},
        {2, 0, R"(^[0-3]\d-[01]\d-\d{4} (0\d|1[0-2]):[0-5]\d:[0-5]\d (am|pm)$)"},
    };
    for (const Case &c : cases) {
        GetMediaCfg()->uDateFmt = c.date;
        GetMediaCfg()->uTimeFmt = c.time;
        char buf[OSD_TEXT_LEN];
        FormatTime(buf, sizeof buf);
        EXPECT_TRUE(std::regex_match(buf, std::regex(c.re))) << c.date << "/" << c.time << ": " << buf;
    }
}

TEST_F(OSDTest, PositionTextFollowsValidityAndUnit)
{
    struct Case {
        uint32_t flags, kmh;
        float speed;
        double lon, lat;
        const char *text;
    };
    const Case cases[] = {
        {3, 1, 52.5f, 113.1234, 22.5, "52.50 km/h  E 113.1234,N 22.5000"},
        {3, 0, 100.0f, -0.5, -33.25, "62.14 mph  W -0.5000,S -33.2500"},
        {1, 1, 8.0f, 1.0, 1.0, "8.00 km/h  ---.---,---.---"},
        {2, 1, 8.0f, 0.0, 0.0, "--- km/h W 0.0000,S 0.0000"},
        {0, 0, 8.0f, 1.0, 1.0, "--- mph  ---.---,---.---"},
    };
    for (const Case &c : cases) {
        MediaPosInfo *p = GetPosInfo();
        p->u32Flags = c.flags;
        p->u32UseKMH = c.kmh;
        p->fSpeed = c.speed;
        p->dLon = c.lon;
        p->dLat = c.lat;
        char buf[OSD_TEXT_LEN];
        FormatPos(buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// An NV12 picture in memory for the software path and the engine's blend.
struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> px;
    Picture(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(size_t(w_) * h_ * 3 / 2, 16) {}
    uint8_t luma(uint32_t x, uint32_t y) const { return px[size_t(y) * w + x]; }
    kz::ivpspix::Yuv420 yuv()
    {
        kz::ivpspix::Yuv420 p;
        p.fmt = KZ_FORMAT_YUV420_SEMIPLANAR;
        p.w = w;
        p.h = h;
        p.y = px.data();
        p.ys = w;
        p.c1 = px.data() + size_t(w) * h;
        p.cs = w;
        return p;
    }
};

// Glyph ink of the text drawn from (x0, y0) is bright in the picture and the
// pixels between ink are not.
void expectText(const Picture &pic, int size, const std::string &text, int x0, int y0)
{
    int x = x0;
    for (char ch : text) {
        const OSDGlyph *g = GetCharBMP(size, ch);
        if (!g)
            continue;
        for (uint32_t r = 0; r < g->u32Height; ++r)
            for (uint32_t c = 0; c < g->u32Width; ++c) {
                const bool ink = glyphInk(g, int(c), int(r));
                const uint8_t y = pic.luma(uint32_t(x) + c, uint32_t(y0) + r);
                ASSERT_EQ(y > 128, ink) << "'" << ch << "' at " << c << "," << r << " luma " << int(y);
            }
        x += int(g->u32Width);
    }
}

TEST_F(OSDTest, SoftwarePathStampsTimeAtItsPlace)
{
    ASSERT_EQ(LoadOSDFont(2, file("f.bmp", makeBmp(24, 26, 12, 20)).c_str()), 1);
    GetMediaCfg()->uShowSpeed = 0;
    kz_clock_set_manual(0);
    Picture pic(640, 360);
    OSDImage img{1, pic.px.data(), uint32_t(pic.px.size()), pic.w, pic.h, pic.w};
    UpdateOSDSW(0, &img, 0);
    char text[OSD_TEXT_LEN];
    FormatTime(text, sizeof text);
    expectText(pic, 2, text, 20, 360 - 20 - 20);
    // A frame whose buffer is shorter than its rows is left alone.
    Picture small(64, 64);
    OSDImage lying{1, small.px.data(), uint32_t(small.px.size()), 640, 360, 640};
    UpdateOSDSW(0, &lying, 0);
    for (uint8_t v : small.px)
        ASSERT_EQ(v, 16);
}

TEST_F(OSDTest, OutputSizePicksTheFontSlot)
{
    // Each slot's glyphs have their own height, so the time region shows it.
    const int heights[4] = {64, 48, 32, 16};
    for (int s = 0; s < 4; ++s)
        ASSERT_EQ(LoadOSDFont(s, file("f" + std::to_string(s) + ".bmp", makeBmp(24, 26, 8, heights[s])).c_str()), 1);
    struct Case {
        uint32_t w, h;
        int slot;
    };
    const Case cases[] = {{3840, 2160, 0}, {2560, 1440, 1}, {1920, 1080, 2}, {1280, 720, 3}, {2160, 3840, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        rgn::reset();
        OSDObject *osd = CreateOSD(0, 1, c.w, c.h, 0, 0);
        ASSERT_NE(osd, nullptr);
        ASSERT_EQ(StartOSD(osd), 1);
        UpdateOSDHW(osd);
        bool found = false;
        for (uint32_t hdl = 0; hdl < 64; ++hdl) {
            rgn::Shown sh;
            if (rgn::shown(hdl, &sh)) {
                found = true;
                EXPECT_EQ(sh.h, uint32_t(heights[c.slot]));
                EXPECT_EQ(sh.y, c.h - uint32_t(heights[c.slot]) - 20);
            }
        }
        EXPECT_TRUE(found);
        DestroyOSD(osd);
    }
}

class OSDObjectTest : public OSDTest {
protected:
    void SetUp() override
    {
        OSDTest::SetUp();
        ASSERT_EQ(LoadOSDFont(2, file("f.bmp", makeBmp(32, 26, 16, 32)).c_str()), 1);
        ASSERT_EQ(LoadOSDLogo(2, file("l.bmp", makeBmp(24, 1, 64, -20)).c_str()), 1);
        GetMediaCfg()->uShowSpeed = 0;
        kz_clock_set_manual(0);
    }
    static uint32_t updates() { return rgn::commandCount(KZ_IVPS_IOC_RGN_UPDATE); }
};

TEST_F(OSDObjectTest, RegionsAreSentOnlyWhenTheirTextChanges)
{
    OSDObject *osd = CreateOSD(0, 1, 1920, 1080, 0, 0);
    ASSERT_NE(osd, nullptr);
    ASSERT_EQ(StartOSD(osd), 1);
    // Time, logo and position regions, attached to group 0 filter 1.
    std::vector<int32_t> handles;
    for (uint32_t h = 0; h < 64; ++h)
        if (rgn::attachments(h) == std::vector<int32_t>{(0 << 8) | 1})
            handles.push_back(int32_t(h));
    ASSERT_EQ(handles.size(), 3u);
    const uint32_t hTime = uint32_t(handles[0]), hPos = uint32_t(handles[2]);
    // The logo went at start, just above the time text; the shown canvases
    // are the engine's (their left edge on a multiple of 8), so places are
    // read from the blended picture.
    EXPECT_EQ(updates(), 1u);
    Picture pic(1920, 1080);
    {
        kz::ivpspix::Yuv420 y = pic.yuv();
        EXPECT_EQ(rgn::blend(0, 1, y), 1);
    }
    const OSDGlyph *logo = GetOSDLogo(2);
    for (uint32_t r = 0; r < logo->u32Height; ++r)
        for (uint32_t c = 0; c < logo->u32Width; ++c)
            ASSERT_EQ(pic.luma(20 + c, 1080 - 32 - 20 - 20 + r) > 128, glyphInk(logo, int(c), int(r))) << c << "," << r;

    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 2u);
    rgn::Shown t;
    ASSERT_TRUE(rgn::shown(hTime, &t));
    EXPECT_EQ(t.h, 32);
    EXPECT_EQ(t.y, 1080 - 32 - 20);
    EXPECT_FALSE(rgn::shown(hPos, &t));
    // Same second: nothing is sent again.
    for (int i = 0; i < 5; ++i)
        UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 2u);
    kz_clock_advance_us(1000000);
    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 3u);

    // The blended picture carries the glyphs where the regions say.
    char text[OSD_TEXT_LEN];
    FormatTime(text, sizeof text);
    Picture pic2(1920, 1080);
    {
        kz::ivpspix::Yuv420 y = pic2.yuv();
        EXPECT_EQ(rgn::blend(0, 1, y), 2);
    }
    expectText(pic2, 2, text, 20, 1080 - 32 - 20);

    // Position on: shown at the right; off: cleared once, then left.
    GetMediaCfg()->uShowSpeed = 1;
    GetPosInfo()->u32Flags = 0;
    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 4u);
    ASSERT_TRUE(rgn::shown(hPos, &t));
    FormatPos(text, sizeof text);
    Picture pic3(1920, 1080);
    {
        kz::ivpspix::Yuv420 y = pic3.yuv();
        EXPECT_EQ(rgn::blend(0, 1, y), 3);
    }
    expectText(pic3, 2, text, int(1920 - strlen(text) * 16 - 20), 1080 - 32 - 20);
    GetMediaCfg()->uShowSpeed = 0;
    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 5u);
    UpdateOSDHW(osd);
    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 5u);
    DestroyOSD(osd);
    for (uint32_t h = 0; h < 64; ++h)
        EXPECT_TRUE(rgn::attachments(h).empty()) << h;
}

TEST_F(OSDObjectTest, ARegionThatCannotAttachStopsTheObject)
{
    OSDObject *osd = CreateOSD(0, 1, 1920, 1080, 0, 0);
    ASSERT_NE(osd, nullptr);
    rgn::failNext(KZ_IVPS_IOC_RGN_ATTACH, EIO);
    kztest::LogCapture log;
    EXPECT_EQ(StartOSD(osd), 0);
    EXPECT_TRUE(log.contains("KZ_IVPS_RGN_AttachToFilter, group: 0 Filter: 0x1 handle:"));
    UpdateOSDHW(osd); // stopped: draws and sends nothing
    EXPECT_EQ(updates(), 0u);
    for (uint32_t h = 0; h < 64; ++h)
        EXPECT_TRUE(rgn::attachments(h).empty()) << h;
    DestroyOSD(osd);
    // Fonts not loaded yet: nothing is drawn, the logo follows once it is.
    UnLoadOSD();
    osd = CreateOSD(0, 1, 1920, 1080, 0, 0);
    ASSERT_EQ(StartOSD(osd), 1);
    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 0u);
    ASSERT_EQ(LoadOSDLogo(2, file("l.bmp", makeBmp(24, 1, 64, -20)).c_str()), 1);
    UpdateOSDHW(osd);
    EXPECT_EQ(updates(), 1u);
    DestroyOSD(osd);
}

} // namespace
