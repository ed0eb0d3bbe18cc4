// The on-screen text's font and logo files the board ships: scripts/layout-root
// places every file the media configuration names, the recorder loads them
// from its folder, and the date and time stamp and the logo that the OSD
// regions blend into a group's output match the text and logo rendered apart
// by the generator (straight from the face, not through the BMP files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kz_clock_set.h"
#include "kz_ivps.h"
#include "kz_ivps_pixels.h"
#include "kz_ivps_rgn.h"
#include "kz_mediacfg.h"
#include "kz_osd.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

namespace rgn = kz::ivpsrgn;

// A one-bit picture read from a PGM the generator wrote (255 = ink).
struct Ink {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    bool at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] != 0; }
    size_t count() const
    {
        size_t n = 0;
        for (uint8_t v : px)
            n += v != 0;
        return n;
    }
};

// The generator's own rendering of `text` in the cells of font `name`, or of
// the logo `name` (text empty).
Ink rendered(const std::string &name, const std::string &text = "")
{
    const std::string out = ::testing::TempDir() + "osdfont_" + std::to_string(getpid()) + ".pgm";
    std::vector<std::string> args = {"--pgm", out, name};
    if (!text.empty())
        args.push_back(text);
    int status = 1;
    const std::string msg = kztest::run(kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_osd_fontgen", args) + " 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << msg;
    const std::string pgm = kztest::readFile(out);
    unlink(out.c_str());
    Ink ink;
    int maxv = 0, used = 0;
    if (sscanf(pgm.c_str(), "P5 %d %d %d%n", &ink.w, &ink.h, &maxv, &used) != 3 || maxv != 255 ||
        pgm.size() != size_t(used) + 1 + size_t(ink.w) * size_t(ink.h)) {
        ADD_FAILURE() << "not a PGM from the generator: " << name;
        return Ink{};
    }
    ink.px.assign(pgm.begin() + used + 1, pgm.end());
    return ink;
}

// An NV12 picture of one grey, as a group's output before the engine blends.
struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> px;
    Picture(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(size_t(w_) * h_ * 3 / 2, 16) {}
    bool bright(uint32_t x, uint32_t y) const { return px[size_t(y) * w + x] > 128; }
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

class BoardFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        int status = 1;
        const std::string out = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" +
                                                KZ_BINARY_DIR + "' '" + root_.dir() + "' 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << out;
        // The recorder runs in its folder and reads config/ and res/ there.
        ASSERT_EQ(chdir(root_.path("/opt/dashcam/bin").c_str()), 0);
        ASSERT_EQ(InitConfig(), 1);
        ASSERT_EQ(LoadConfig(), 1);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        rgn::reset();
        oldTz_ = getenv("TZ") ? getenv("TZ") : "";
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        UnInitOSD();
        rgn::reset();
        KZ_SYS_Deinit();
        kz_clock_set_speed(1.0);
        ResetMediaCfg();
        DeinitConfig();
        setenv("TZ", oldTz_.c_str(), 1);
        tzset();
        EXPECT_EQ(chdir(oldCwd_), 0);
    }
    kztest::TempRoot root_;
    char oldCwd_[4096] = {};
    std::string oldTz_;
};

// "/x/res/osd/font_24.bmp" -> 24.
int sizeOf(const std::string &path)
{
    return atoi(path.c_str() + path.rfind('_') + 1);
}

TEST_F(BoardFonts, EveryFileTheConfigurationNamesIsLaidOutAndLoads)
{
    int cameras = 0;
    for (int id = 0; id < 16; ++id) {
        if (!FindConfig("camera", id))
            continue;
        MediaOSDCfg cfg[MEDIA_OSD_ENTRIES];
        if (!GetOSDCfg(cfg, id))
            continue;
        SCOPED_TRACE("camera " + std::to_string(id));
        ++cameras;
        ASSERT_EQ(LoadOSDData(id), 1);
        for (int s = 0; s < OSD_SIZE_COUNT; ++s) {
            const std::string font = cfg[s].szFont, logo = cfg[s].szLogo;
            EXPECT_EQ(font.rfind(root_.path("/opt/dashcam/bin/res/osd/"), 0), 0u) << font;
            // Cells as high as the name says and half as wide; the logo as
            // wide as its name says, its ink as high as the font below it,
            // and as high as the time text's region.
            const uint32_t h = uint32_t(sizeOf(font)), lw = uint32_t(sizeOf(logo));
            EXPECT_EQ(GetFontHeight(s), h) << font;
            EXPECT_EQ(GetFontWidth(s), h / 2) << font;
            const OSDGlyph *g = GetOSDLogo(s);
            ASSERT_NE(g, nullptr) << logo;
            EXPECT_EQ(g->u32Width, lw) << logo;
            EXPECT_EQ(g->u32Height, (lw / 5 + 15) / 16 * 16) << logo;
            // Every character of the set has ink but the space.
            for (const char *c = OSD_CHARSET; *c; ++c) {
                const OSDGlyph *cg = GetCharBMP(s, *c);
                ASSERT_NE(cg, nullptr);
                uint32_t bits = 0;
                for (uint32_t i = 0; i < cg->u32BmpBytes; ++i)
                    bits += uint32_t(__builtin_popcount(OSDGlyphBits(cg)[i]));
                EXPECT_EQ(bits == 0, *c == ' ') << "'" << *c << "' in " << font;
            }
        }
        UnLoadOSD();
    }
    EXPECT_GE(cameras, 2); // the front camera and the rear AHD camera
}

TEST_F(BoardFonts, StampShowsTheDateTimeAndLogoWhereTheTextPutsThem)
{
    ASSERT_EQ(LoadOSDData(0), 1);
    kz_clock_set_manual(0);
    ASSERT_EQ(kz_clock_set_wall_s(1773500966), 0); // 2026-03-14 15:09:26 UTC
    struct Case {
        uint32_t w, h;
        uint32_t dateFmt, timeFmt;
        const char *font, *logo, *text;
    };
    const Case cases[] = {
        {3840, 2160, 0, 1, "font_48.bmp", "logo_240.bmp", "2026-03-14 15:09:26"},
        {2560, 1440, 1, 0, "font_32.bmp", "logo_160.bmp", "03-14-2026 03:09:26 pm"},
        {1920, 1080, 0, 1, "font_24.bmp", "logo_120.bmp", "2026-03-14 15:09:26"},
        {1280, 720, 2, 1, "font_16.bmp", "logo_80.bmp", "14-03-2026 15:09:26"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.text);
        GetMediaCfg()->uDateFmt = c.dateFmt;
        GetMediaCfg()->uTimeFmt = c.timeFmt;
        GetMediaCfg()->uShowSpeed = 0;
        rgn::reset();
        OSDObject *osd = CreateOSD(0, 1, c.w, c.h, 0, 0);
        ASSERT_NE(osd, nullptr);
        ASSERT_EQ(StartOSD(osd), 1);
        UpdateOSDHW(osd);
        Picture pic(c.w, c.h);
        {
            kz::ivpspix::Yuv420 y = pic.yuv();
            EXPECT_EQ(rgn::blend(0, 1, y), 2); // logo and time
        }
        DestroyOSD(osd);

        const Ink text = rendered(c.font, c.text), logo = rendered(c.logo);
        ASSERT_GT(text.count(), 0u);
        ASSERT_GT(logo.count(), 0u);
        // The time 20 pixels in from the lower left corner (its region a
        // multiple of 16 high, the glyphs at its top), the logo's foot a
        // glyph height above the region's foot, and no ink anywhere else.
        const uint32_t fh = uint32_t(text.h), rh = (fh + 15) / 16 * 16;
        const uint32_t tx = 20, ty = c.h - rh - 20;
        const uint32_t lx = 20, ly = c.h - fh - uint32_t(logo.h) - 20;
        std::vector<uint8_t> want(size_t(c.w) * c.h, 0);
        for (int r = 0; r < logo.h; ++r)
            for (int x = 0; x < logo.w; ++x)
                if (logo.at(x, r)) {
                    want[size_t(ly + uint32_t(r)) * c.w + lx + uint32_t(x)] = 1;
                    ASSERT_LT(ly + uint32_t(r), ty) << "the logo covers the time";
                }
        for (int r = 0; r < text.h; ++r)
            for (int x = 0; x < text.w; ++x)
                if (text.at(x, r))
                    want[size_t(ty + uint32_t(r)) * c.w + tx + uint32_t(x)] = 1;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(pic.bright(x, y), want[size_t(y) * c.w + x] != 0) << "at " << x << "," << y;
    }
}

} // namespace
