// Overlay regions on the simulated engine: handles and attachments, the
// update's commands, failures and drawing rules, canvases checked as
// pictures through ffmpeg and ImageMagick, and the blend into frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kz_ivps.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_rgn.h"
#include "kz_test.h"

namespace rgn = kz::ivpsrgn;

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Both ends belong to the box, so box(0, 1, 7, 2) holds 16 pixels. An end before its start gives
// an empty set.
Pixels box(int x0, int y0, int x1, int y1) // inclusive
{
    Pixels s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            s.insert({x, y});
    return s;
}

// Pixels that lie in several parts are held once, so the result can be smaller than the sum of its
// parts.
Pixels join(std::initializer_list<Pixels> parts)
{
    Pixels s;
    for (const Pixels &p : parts)
        s.insert(p.begin(), p.end());
    return s;
}

// The simulated driver keeps its regions, command counts and injected failures outside the
// fixture, so it is reset on both sides of a test. The helpers build display records element by
// element and read the shown canvas back as a set of pixels.
class Region : public ::testing::Test {
protected:
    void SetUp() override
    {
        KZ_SYS_Init();
        rgn::reset();
    }
    void TearDown() override
    {
        // Reset before the usage is read: no mapping and no memory block may be left once the
        // regions are gone.
        rgn::reset();
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        EXPECT_EQ(u.u32MemBlocks, 0u);
        KZ_SYS_Deinit();
    }

    // A display record of the given canvas format, layer 0, weight 1024.
    static KZ_IVPS_RGN_DISP_GROUP_T record(uint32_t fmt)
    {
        KZ_IVPS_RGN_DISP_GROUP_T d;
        // Zeroing gives an empty record on layer 0, so add() starts at the first slot and unset
        // element fields are 0.
        std::memset(&d, 0, sizeof d);
        d.nAlpha = 1024;
        d.eFormat = fmt;
        return d;
    }
    // Takes the next slot and counts it. There is no bound check, and the caller must fill the
    // member that matches kind.
    static KZ_IVPS_RGN_DISP_T &add(KZ_IVPS_RGN_DISP_GROUP_T &d, uint32_t kind)
    {
        KZ_IVPS_RGN_DISP_T &e = d.arrDisp[d.nNum++];
        e.bShow = 1;
        e.eType = kind;
        return e;
    }
    // The number of points is not checked, so a test can build a line that is too short for the
    // library. The point array has a fixed size, and the caller must stay within it.
    static void line(KZ_IVPS_RGN_DISP_GROUP_T &d, std::vector<KZ_IVPS_POINT_T> pts, uint32_t width, uint32_t colour,
                     uint8_t alpha = 0xFF)
    {
        KZ_IVPS_RGN_LINE_T &l = add(d, KZ_IVPS_RGN_TYPE_LINE).tLine;
        for (size_t i = 0; i < pts.size(); ++i)
            l.tPTs[i] = pts[i];
        l.nPointNum = uint8_t(pts.size());
        l.nLineWidth = width;
        l.nColor = colour;
        l.nAlpha = alpha;
    }
    // Alpha is set to opaque here; a test that needs another value writes tRect.nAlpha after the
    // call.
    static void rect(KZ_IVPS_RGN_DISP_GROUP_T &d, KZ_IVPS_RECT_T r, uint32_t width, uint32_t colour, bool solid,
                     bool corners = false)
    {
        KZ_IVPS_RGN_RECT_T &m = add(d, KZ_IVPS_RGN_TYPE_RECT).tRect;
        m.tRect = r;
        m.nLineWidth = width;
        m.nColor = colour;
        m.nAlpha = 0xFF;
        m.bSolid = solid;
        m.bCornerRect = corners;
    }
    static void polygon(KZ_IVPS_RGN_DISP_GROUP_T &d, std::vector<KZ_IVPS_POINT_T> pts, uint32_t colour, bool solid)
    {
        KZ_IVPS_RGN_POLYGON_T &p = add(d, KZ_IVPS_RGN_TYPE_POLYGON).tPolygon;
        for (size_t i = 0; i < pts.size(); ++i)
            p.tPTs[i] = pts[i];
        p.nPointNum = uint8_t(pts.size());
        p.nLineWidth = 1;
        p.nColor = colour;
        p.nAlpha = 0xFF;
        p.bSolid = solid;
    }
    // The record keeps a pointer to px and no copy, so px must stay alive and unchanged in size
    // until the update has run. The const_cast is there only because the field is not const.
    static void bitmap(KZ_IVPS_RGN_DISP_GROUP_T &d, uint32_t fmt, const std::vector<uint8_t> &px, uint32_t w,
                       uint32_t h, uint32_t x0, uint32_t y0)
    {
        KZ_IVPS_BITMAP_T &b = add(d, KZ_IVPS_RGN_TYPE_OSD).tOSD;
        b.bEnable = 1;
        b.eFormat = fmt;
        b.pBitmap = const_cast<uint8_t *>(px.data());
        b.u32BmpWidth = w;
        b.u32BmpHeight = h;
        b.nStartX = x0;
        b.nStartY = y0;
        b.nWord20 = b.nWord24 = -1;
    }

    // A region with its canvas fixed at (x, y), w x h.
    static int32_t region(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
    {
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        const int32_t hdl = KZ_IVPS_RGN_Create();
        EXPECT_GE(hdl, 0);
        rgn::setCanvas(uint32_t(hdl), x, y, w, h);
        return hdl;
    }

    // The pixels of the shown canvas that are not 0.
    static Pixels shownPixels(int32_t hdl)
    {
        rgn::Shown s;
        EXPECT_TRUE(rgn::shown(uint32_t(hdl), &s));
        Pixels p;
        // Bytes per pixel: 4 for formats 71 and 73, 1 for 1, 2 and 82, and 2 for the rest. For 1
        // and 2 only the first w x h plane is looked at, so chroma does not count as drawn.
        const uint32_t b = s.format == 71 || s.format == 73 ? 4 : s.format == 1 || s.format == 2 || s.format == 82 ? 1 : 2;
        for (uint32_t y = 0; y < s.h; ++y)
            for (uint32_t x = 0; x < s.w; ++x) {
                bool on = false;
                // Format 82 packs eight pixels into a byte, lowest bit first. With a stride of 32,
                // pixel (9, 1) is number 41 and so bit 1 of byte 5.
                if (s.format == 82)
                    on = (s.bytes[(y * s.stride + x) / 8] >> (x % 8)) & 1;
                else
                    for (uint32_t k = 0; k < b; ++k)
                        on = on || s.bytes[(size_t(y) * s.stride + x) * b + k];
                // In the other formats a pixel counts as drawn as soon as one of its bytes is not
                // 0, alpha included.
                if (on)
                    p.insert({int(x), int(y)});
            }
        return p;
    }
};

// Each call has a bad argument, and afterwards no region command may have been counted: the
// library has to refuse before it turns to the driver. The entry with both a bad group and a bad
// handle pins the order, as the group's code is the one reported.
TEST_F(Region, ArgumentsAreRefusedBeforeAnyCommand)
{
    KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
    struct Case {
        const char *what;
        // A std::function and not a plain pointer, because the update entry captures the record.
        std::function<int32_t()> call;
        uint32_t code;
        const char *log;
    } cases[] = {
        {"destroy 64", [] { return KZ_IVPS_RGN_Destroy(64); }, 0x800D0203, "Invalid region handle: 64"},
        {"attach 64", [] { return KZ_IVPS_RGN_AttachToFilter(64, 0, 0); }, 0x800D0203, "Invalid region handle: 64"},
        {"detach 64", [] { return KZ_IVPS_RGN_DetachFromFilter(64, 0, 0); }, 0x800D0203, "Invalid region handle: 64"},
        {"update 64", [&] { return KZ_IVPS_RGN_Update(64, &d); }, 0x800D0203, "Invalid region handle: 64"},
        {"attach to group 20", [] { return KZ_IVPS_RGN_AttachToFilter(0, 20, 0); }, 0x800D0103, "Invalid IVPS Grp 20"},
        {"group before handle", [] { return KZ_IVPS_RGN_AttachToFilter(64, 20, 0); }, 0x800D0103,
         "Invalid IVPS Grp 20"},
        {"detach from group 20", [] { return KZ_IVPS_RGN_DetachFromFilter(0, 20, 0); }, 0x800D0103,
         "Invalid IVPS Grp 20"},
        {"update without record", [] { return KZ_IVPS_RGN_Update(0, nullptr); }, 0x800D010B, "null pointer"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(k.call()), k.code);
        EXPECT_TRUE(log.contains(k.log));
    }
    // The loop relies on the region command numbers being consecutive from create to canvas get.
    for (unsigned long cmd = KZ_IVPS_IOC_RGN_CREATE; cmd <= KZ_IVPS_IOC_RGN_CANVAS_GET; ++cmd)
        EXPECT_EQ(rgn::commandCount(cmd), 0u) << std::hex << cmd;
}

TEST_F(Region, HandlesAttachToFiltersOfGroups)
{
    kztest::LogCapture log;
    // The declarators are evaluated in order, so a is created first and gets the lowest handle.
    const int32_t a = KZ_IVPS_RGN_Create(), b = KZ_IVPS_RGN_Create();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(log.contains("region_create handle:1"));
    EXPECT_EQ(KZ_IVPS_RGN_AttachToFilter(1, 3, 0x111), 0);
    EXPECT_EQ(KZ_IVPS_RGN_AttachToFilter(1, 19, 0x10), 0);
    EXPECT_TRUE(log.contains("[1]Attach to IVPS Grp[3]Filter[111]!"));
    // An attachment is held as one number with the group above the low byte: 3 * 256 + 0x11 is
    // 0x311, and 19 * 256 + 0x10 is 0x1310.
    EXPECT_EQ(rgn::attachments(1), (std::vector<int32_t>{0x311, 0x1310}));
    EXPECT_EQ(KZ_IVPS_RGN_DetachFromFilter(1, 3, 0x111), 0);
    EXPECT_TRUE(log.contains("[1]Detach to IVPS Grp[3]Filter[111]!"));
    EXPECT_EQ(rgn::attachments(1), (std::vector<int32_t>{0x1310}));
    // The driver's refusals come back as region codes.
    EXPECT_EQ(uint32_t(KZ_IVPS_RGN_DetachFromFilter(1, 3, 0x11)), 0x800D0202u); // ENOENT
    EXPECT_TRUE(log.contains("ioctl ivps rgn detach errno=2"));
    EXPECT_EQ(KZ_IVPS_RGN_Destroy(0), 0);
    // The low byte of the code is the errno: EINVAL is 22, or 0x16, which gives 0x800D0216.
    EXPECT_EQ(uint32_t(KZ_IVPS_RGN_Destroy(0)), 0x800D0216u); // EINVAL
    // The log prints the same errno as a negative hexadecimal number, so -16 here stands for 22.
    EXPECT_TRUE(log.contains("RGN RET error ret = -16"));
    // The freed handle is handed out again.
    EXPECT_EQ(KZ_IVPS_RGN_Create(), 0);
}

// Every region command failing once: one failure line, one code; error 2047
// ends the operation with success at that step.
TEST_F(Region, DriverFailuresGiveOneLineAndOneCode)
{
    struct Case {
        unsigned long cmd;
        const char *text;
        std::function<int32_t()> call;
    };
    KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
    // The shared record has one visible element, so the update calls have something to show.
    rect(d, KZ_IVPS_RECT_T{0, 0, 4, 4}, 1, 0xFFFFFF, true);
    const Case cases[] = {
        {KZ_IVPS_IOC_RGN_CREATE, "ioctl ivps rgn create errno=", [] { return KZ_IVPS_RGN_Create(); }},
        {KZ_IVPS_IOC_RGN_DESTROY, "ioctl ivps rgn destroy errno=", [] { return KZ_IVPS_RGN_Destroy(0); }},
        {KZ_IVPS_IOC_RGN_ATTACH, "ioctl ivps rgn attach errno=", [] { return KZ_IVPS_RGN_AttachToFilter(0, 1, 2); }},
        {KZ_IVPS_IOC_RGN_DETACH, "ioctl ivps rgn detach errno=", [] { return KZ_IVPS_RGN_DetachFromFilter(0, 1, 2); }},
        {KZ_IVPS_IOC_RGN_GRP_SET, "ioctl ivps rgn group set errno=", [&] { return KZ_IVPS_RGN_Update(0, &d); }},
        {KZ_IVPS_IOC_RGN_CANVAS_GET, "ioctl ivps rgn canvas get errno=", [&] { return KZ_IVPS_RGN_Update(0, &d); }},
        {KZ_IVPS_IOC_RGN_UPDATE, "ioctl ivps rgn update errno=", [&] { return KZ_IVPS_RGN_Update(0, &d); }},
    };
    // Each command is failed twice, once with an ordinary errno and once with 2047.
    for (const Case &k : cases)
        for (int err : {16, 2047}) {
            SCOPED_TRACE(std::string(k.text) + " " + std::to_string(err));
            // Starting from nothing makes the next handle 0, which the calls in the table use, and
            // sets the command counts back.
            rgn::reset();
            ASSERT_EQ(KZ_IVPS_RGN_Create(), 0);
            // Detach needs an attachment to remove; without it the call could fail for a reason
            // other than the injected one.
            if (k.cmd == KZ_IVPS_IOC_RGN_DETACH) {
                ASSERT_EQ(KZ_IVPS_RGN_AttachToFilter(0, 1, 2), 0);
            }
            const uint32_t before = rgn::commandCount(KZ_IVPS_IOC_RGN_UPDATE);
            kztest::LogCapture log;
            // Armed only after the create and attach of the set-up, so that the failure meets the
            // call under test.
            rgn::failNext(k.cmd, err);
            const int32_t r = k.call();
            EXPECT_EQ(log.count(k.text), 1);
            if (err == 16) {
                EXPECT_EQ(uint32_t(r), 0x800D0210u);
                // Errno 16 is 0x10, hence the code ending in 10 and the -10 in the log.
                EXPECT_EQ(log.count("RGN RET error ret = -10"), 1);
            } else {
                // With 2047 the failing command still logs its own line, but the call reports
                // success and the second error line is missing.
                EXPECT_EQ(r, 0);
                EXPECT_EQ(log.count("RGN RET error ret"), 0);
            }
            // The steps after a failing group set or canvas get are not made.
            const uint32_t updates = rgn::commandCount(KZ_IVPS_IOC_RGN_UPDATE) - before;
            // An update goes through group set, canvas get and update in that order, and a failure
            // at one of the first two ends it there.
            if (k.cmd == KZ_IVPS_IOC_RGN_GRP_SET || k.cmd == KZ_IVPS_IOC_RGN_CANVAS_GET) {
                EXPECT_EQ(updates, 0u);
            }
            if (k.cmd == KZ_IVPS_IOC_RGN_GRP_SET) {
                EXPECT_EQ(rgn::commandCount(KZ_IVPS_IOC_RGN_CANVAS_GET), 0u);
            }
        }
}

// Update results: what is drawn, what is skipped and what still reaches the
// driver's update command.
TEST_F(Region, UpdateDrawsShownElementsAndAlwaysSendsTheUpdate)
{
    // Opaque white, 12 x 2 pixels of 4 bytes. It is declared outside the table because the records
    // only point to it while an update runs.
    const std::vector<uint8_t> osd12(12 * 2 * 4, 0xFF);
    // fill works in picture coordinates, while want is relative to the canvas. A point at (16, 6)
    // is therefore (8, 2) in want.
    struct Case {
        const char *what;
        std::function<void(KZ_IVPS_RGN_DISP_GROUP_T &)> fill;
        uint32_t code;
        Pixels want;         // canvas pixels drawn (canvas at (8, 4))
        const char *log;
        bool noRect = false;
    } cases[] = {
        {"line of one point leaves the canvas cleared",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) {
             // The first element already fails, so the valid line after it is not drawn either and
             // the canvas stays empty.
             line(d, {{10, 10}}, 2, 0xFFFFFF);
             line(d, {{8, 4}, {16, 4}}, 2, 0xFFFFFF);
         },
         0x800D020A, {}, "[RGN] draw line should have 2 points at least!"},
        {"a later failure keeps what was drawn before it",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) {
             // Two rows wide around y = 6, which is canvas row 2, so rows 1 and 2 are filled.
             // Columns run from 0 to 7, as the end point at 8 is left out.
             line(d, {{8, 6}, {16, 6}}, 2, 0xFFFFFF);
             // Alpha 0 is refused. Drawing stops here, so the third line is missing from the
             // expected pixels.
             line(d, {{8, 10}, {16, 10}}, 2, 0xFFFFFF, 0);
             line(d, {{8, 14}, {16, 14}}, 2, 0xFFFFFF);
         },
         0x800D020A, box(0, 1, 7, 2), "[RGN] alpha should be set!"},
        {"hidden element is skipped",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) {
             line(d, {{8, 6}, {16, 6}}, 2, 0xFFFFFF);
             // line() has just marked the element as shown, so the flag is cleared afterwards. A
             // hidden element is not an error.
             d.arrDisp[0].bShow = 0;
         },
         0, {}, "[RGN]handle[0]idx[0] is not show"},
        {"kinds the library does not draw",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) {
             line(d, {{8, 6}, {16, 6}}, 2, 0xFFFFFF);
             // The kind is overwritten after the line was filled in. An element of this kind is
             // passed over and the update still returns 0.
             d.arrDisp[0].eType = 3;
         },
         0, {}, "[RGN]handle[0]idx[0]region type is not OVERLAY"},
        {"line beyond the canvas",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) { line(d, {{8, 6}, {200, 6}}, 2, 0xFFFFFF); },
         0x800D020A, {}, "[RGN]handle[0]idx[0]draw line"},
        {"polygon of two points",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) { polygon(d, {{8, 6}, {16, 6}}, 0xFFFFFF, true); },
         0x800D020A, {}, "[RGN] draw polygon should have 3 points at least!"},
        {"bitmap in another format",
         [&](KZ_IVPS_RGN_DISP_GROUP_T &d) { bitmap(d, 70, osd12, 12, 2, 8, 4); },
         0x800D020A, {}, "OSD color fomat should be as same as region channel format"},
        {"rectangles left to the engine",
         [&](KZ_IVPS_RGN_DISP_GROUP_T &d) {
             // With noRect set the rectangle must not appear on the canvas, so want holds only the
             // line and the bitmap.
             rect(d, KZ_IVPS_RECT_T{8, 4, 4, 4}, 1, 0xFFFFFF, true);
             line(d, {{20, 6}, {24, 6}}, 2, 0xFFFFFF);
             bitmap(d, 71, osd12, 12, 2, 8, 20);
         },
         0, join({box(12, 1, 15, 2), box(0, 16, 11, 17)}), nullptr, true},
        {"solid polygon, solid rectangle and bitmap",
         [&](KZ_IVPS_RGN_DISP_GROUP_T &d) {
             // The right and bottom edges are left out: corners at 8 and 12 fill columns 0 to 3,
             // and 4 to 8 fill rows 0 to 3.
             polygon(d, {{8, 4}, {12, 4}, {12, 8}, {8, 8}}, 0xFFFFFF, true);
             // Three columns and two rows from canvas position (12, 0), so columns 12 to 14 and
             // rows 0 and 1.
             rect(d, KZ_IVPS_RECT_T{20, 4, 3, 2}, 1, 0xFFFFFF, true);
             bitmap(d, 71, osd12, 12, 2, 8, 20);
         },
         0, join({box(0, 0, 3, 3), box(12, 0, 14, 1), box(0, 16, 11, 17)}), nullptr},
        {"corner marks of a 100 x 40 rectangle are 5 long",
         [](KZ_IVPS_RGN_DISP_GROUP_T &d) { rect(d, KZ_IVPS_RECT_T{8, 4, 100, 40}, 1, 0xFFFFFF, false, true); },
         0, join({box(0, 0, 4, 0), box(0, 0, 0, 4), box(95, 0, 99, 0), box(100, 0, 100, 4), box(0, 40, 4, 40),
                  box(0, 35, 0, 39), box(95, 40, 99, 40), box(100, 35, 100, 39)}),
         nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // After the reset the region gets handle 0, which the expected log lines name, and the
        // update count starts at 0.
        rgn::reset();
        const int32_t hdl = region(8, 4, 128, 48);
        rgn::setNoRect(uint32_t(hdl), k.noRect);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
        k.fill(d);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_IVPS_RGN_Update(uint32_t(hdl), &d)), k.code);
        // The update command must go out exactly once in each case, also when drawing failed and
        // the call returns an error.
        EXPECT_EQ(rgn::commandCount(KZ_IVPS_IOC_RGN_UPDATE), 1u);
        if (k.log) {
            EXPECT_TRUE(log.contains(k.log));
        }
        EXPECT_EQ(shownPixels(hdl), k.want);
        EXPECT_TRUE(rgn::guardsIntact(uint32_t(hdl)));
    }
}

TEST_F(Region, CornerMarksAreAtMost32Long)
{
    // The canvas is 8 larger than the rectangle both ways, because the far marks lie on column 800
    // and row 600, just outside its 800 x 600 pixels.
    const int32_t hdl = region(0, 0, 808, 608);
    KZ_IVPS_RGN_DISP_GROUP_T d = record(70);
    rect(d, KZ_IVPS_RECT_T{0, 0, 800, 600}, 1, 0xFFFFFF, false, true);
    EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
    const Pixels p = shownPixels(hdl);
    // Four corners with two marks each give 8 * 32 = 256 pixels, less the one counted twice: 255.
    EXPECT_EQ(p.size(), 8u * 32 - 1); // the top-left marks share their corner
    // The top mark covers columns 0 to 31 and stops there.
    EXPECT_TRUE(p.count({31, 0}) && !p.count({32, 0}));
    // The lower right mark covers the 32 rows from 568 to 599 on column 800.
    EXPECT_TRUE(p.count({800, 568}) && !p.count({800, 567}));
}

TEST_F(Region, ElementsBeyondThirtyTwoAreClamped)
{
    const int32_t hdl = region(0, 0, 64, 40);
    KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
    // Vertical lines one pixel wide and two columns apart, so no two share a pixel and each adds
    // its four rows to the count.
    for (int i = 0; i < 32; ++i)
        line(d, {{uint16_t(2 * i), 0}, {uint16_t(2 * i), 4}}, 1, 0xFFFFFF);
    // The count is raised by hand past the 32 slots that were filled. The call still succeeds, and
    // 32 * 4 = 128 pixels show that the filled lines alone were drawn.
    d.nNum = 40;
    kztest::LogCapture log;
    EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
    EXPECT_TRUE(log.contains("40 elements, only the first 32 are drawn"));
    EXPECT_EQ(shownPixels(hdl).size(), 32u * 4);
}

TEST_F(Region, BitmapsAreCopiedAndClippedToTheCanvas)
{
    const int32_t hdl = region(16, 8, 32, 16);
    // A 16-bit bitmap whose pixels hold their own place.
    const uint32_t bw = 20, bh = 12;
    std::vector<uint8_t> px(bw * bh * 2);
    for (uint32_t y = 0; y < bh; ++y)
        for (uint32_t x = 0; x < bw; ++x) {
            // Row in the high byte, column in the low one: row 3, column 5 gives 0x8305. Bit 15 is
            // set in each value, so none can be mistaken for a cleared canvas pixel.
            const uint16_t v = uint16_t(0x8000 | (y << 8) | x);
            std::memcpy(&px[(y * bw + x) * 2], &v, 2);
        }
    // Placed over the canvas's top-left and bottom-right corners.
    for (auto at : {std::pair<uint32_t, uint32_t>{10, 4}, {40, 18}}) {
        // At (10, 4) six columns and four rows fall off the canvas, so its first pixel shows
        // bitmap pixel (6, 4), or 0x8406. At (40, 18) only the first 8 columns and 6 rows fit.
        SCOPED_TRACE(at.first);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(70);
        bitmap(d, 70, px, bw, bh, at.first, at.second);
        // Both placements go to the same region, so the second pass also shows that pixels of the
        // first do not remain.
        EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
        rgn::Shown s;
        ASSERT_TRUE(rgn::shown(uint32_t(hdl), &s));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // From canvas to picture by adding the canvas origin (16, 8), then to the bitmap
                // by subtracting its place. A negative result lies outside the bitmap, hence the
                // signed arithmetic.
                const int bx = x + 16 - int(at.first), by = y + 8 - int(at.second);
                uint16_t v;
                std::memcpy(&v, &s.bytes[(size_t(y) * 32 + x) * 2], 2);
                const bool in = bx >= 0 && by >= 0 && bx < int(bw) && by < int(bh);
                ASSERT_EQ(v, in ? uint16_t(0x8000 | (by << 8) | bx) : 0) << x << "," << y;
            }
        EXPECT_TRUE(rgn::guardsIntact(uint32_t(hdl)));
    }
    // One bit per pixel: whole bytes, the width a multiple of 8.
    const std::vector<uint8_t> bits = {0xA5, 0x0F, 0xFF, 0x01, 0x80, 0x3C};
    KZ_IVPS_RGN_DISP_GROUP_T d = record(82);
    // 16 pixels are two bytes per row, three rows in all. Picture position (24, 9) is column 8,
    // row 1 of the canvas, so the copy starts on a byte boundary.
    bitmap(d, 82, bits, 16, 3, 24, 9);
    EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
    rgn::Shown s;
    ASSERT_TRUE(rgn::shown(uint32_t(hdl), &s));
    for (int i = 0; i < 3; ++i) {
        // With 32 pixels per row, canvas row 1 starts at byte 4 and column 8 is one byte further,
        // so the first pair is found at bytes 5 and 6 and the next at 9 and 10.
        EXPECT_EQ(s.bytes[(32 * (1 + i) + 8) / 8], bits[2 * i]);
        EXPECT_EQ(s.bytes[(32 * (1 + i) + 8) / 8 + 1], bits[2 * i + 1]);
    }
    kztest::LogCapture log;
    bitmap(d, 82, bits, 12, 3, 24, 9);
    // The new bitmap was added in the second slot. It is moved over the first one and the count
    // set back, so the update sees only the 12 pixel wide bitmap.
    d.arrDisp[0] = d.arrDisp[1];
    d.nNum = 1;
    EXPECT_EQ(uint32_t(KZ_IVPS_RGN_Update(uint32_t(hdl), &d)), 0x800D020Au);
    EXPECT_TRUE(log.contains("BITMAP ptOSD->u32BmpWidth[12] should be 8 aligned"));
}

TEST_F(Region, CanvasesTheDriverDoesNotGive)
{
    // No canvas is fixed here, so the driver alone decides whether there is one.
    const int32_t hdl = KZ_IVPS_RGN_Create();
    {
        // No element: no canvas, the update still goes.
        kztest::LogCapture log;
        KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
        EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
        EXPECT_TRUE(log.contains("[RGN]handle[0]CANVAS(size=0) is NULL, maybe this region doesn't have OSD/Line/Polygon"));
        EXPECT_EQ(rgn::commandCount(KZ_IVPS_IOC_RGN_UPDATE), 1u);
    }
    {
        kztest::LogCapture log;
        // Now the record has an element and a canvas, but the canvas cannot be mapped. Unlike the
        // empty record, this is an error.
        rgn::setUnmappable(uint32_t(hdl), true);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
        line(d, {{8, 6}, {16, 6}}, 2, 0xFFFFFF);
        EXPECT_EQ(uint32_t(KZ_IVPS_RGN_Update(uint32_t(hdl), &d)), 0x800D020Au);
        EXPECT_TRUE(log.contains("VirAddr of CANVAS is NULL!!!"));
        // There is no reset between the two blocks, so the count goes on to 2: the update is sent
        // although nothing could be drawn.
        EXPECT_EQ(rgn::commandCount(KZ_IVPS_IOC_RGN_UPDATE), 2u);
    }
}

// The canvas follows the elements when the host does not fix it.
TEST_F(Region, TheDriverPlacesTheCanvasOverTheElements)
{
    const int32_t hdl = KZ_IVPS_RGN_Create();
    KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
    // The solid rectangle covers columns 100 to 109 and rows 51 to 55; the bitmap below covers 130
    // to 137 and 70 to 71.
    rect(d, KZ_IVPS_RECT_T{100, 51, 10, 5}, 1, 0xFFFFFF, true);
    const std::vector<uint8_t> osd(8 * 2 * 4, 0xFF);
    bitmap(d, 71, osd, 8, 2, 130, 70);
    EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
    rgn::Shown s;
    ASSERT_TRUE(rgn::shown(uint32_t(hdl), &s));
    // The origin lies a little before the first element: column 100 gives 96 and row 51 gives 50.
    EXPECT_EQ(s.x, 96);
    EXPECT_EQ(s.y, 50);
    // The canvas has to reach the end of the bitmap, which is 130 + 8 = 138 across and 70 + 2 = 72
    // down.
    EXPECT_TRUE(s.x + s.w >= 138 && s.y + s.h >= 72);
    // Relative to the origin (96, 50) the rectangle starts at (4, 1) and the bitmap at (34, 20).
    EXPECT_EQ(shownPixels(hdl), join({box(4, 1, 13, 5), box(34, 20, 41, 21)}));
}

// Line widths up to the largest 32-bit value. A line is either refused with nothing drawn or drawn
// within the canvas, and in both cases the guard bytes must be untouched.
TEST_F(Region, WideLinesNeverOverflowTheirSpans)
{
    const int32_t hdl = region(0, 0, 64, 32);
    struct Case {
        uint32_t width;
        KZ_IVPS_POINT_T a, b;
        uint32_t code;
        // A lower bound only, because the exact ends of a very wide line are not part of this
        // test. The vertical line from row 0 to 20 has to fill at least 64 * 20 pixels.
        size_t atLeast; // pixels drawn
    } cases[] = {
        {0xFFFFFFFFu, {1, 1}, {40, 30}, 0x800D020A, 0},     // diagonal: its spans cannot be sized
        {0x7FFFFFFFu, {1, 1}, {40, 30}, 0x800D020A, 0},
        {200000000u, {0, 0}, {64, 32}, 0, 64 * 32 - 1},     // sized: the canvas but its corner on the cap
        {0xFFFFFFFFu, {0, 16}, {64, 16}, 0, 64 * 32},        // horizontal: a clipped fill
        {1000u, {5, 0}, {5, 20}, 0, 64 * 20},
    };
    // The region is used again without a reset, so each count depends on the canvas being cleared
    // by the update.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.width);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(71);
        line(d, {k.a, k.b}, k.width, 0xFFFFFF);
        EXPECT_EQ(uint32_t(KZ_IVPS_RGN_Update(uint32_t(hdl), &d)), k.code);
        const size_t drawn = shownPixels(hdl).size();
        if (k.code) {
            EXPECT_EQ(drawn, 0u);
        } else {
            EXPECT_GE(drawn, k.atLeast);
        }
        EXPECT_TRUE(rgn::guardsIntact(uint32_t(hdl)));
    }
}

TEST_F(Region, RandomElementsNeverTouchTheGuardBytes)
{
    // The generator's output is fixed by the C++ standard, so this seed gives the same numbers on
    // each run.
    std::mt19937 rng(2024);
    const uint32_t formats[] = {1, 2, 69, 70, 71, 73, 80, 81, 82};
    // Large enough for the biggest bitmap asked for below: 64 x 16 pixels at 4 bytes each.
    std::vector<uint8_t> osd(64 * 16 * 4);
    for (auto &b : osd)
        b = uint8_t(rng());
    for (uint32_t fmt : formats) {
        SCOPED_TRACE(fmt);
        rgn::reset();
        // The canvas starts at a multiple of 8 across and at an even row, and is 8 to 64 wide and
        // 2 to 24 high.
        const uint16_t cx = uint16_t(8 * (rng() % 8)), cy = uint16_t(2 * (rng() % 8));
        const int32_t hdl = region(cx, cy, uint16_t(8 * (1 + rng() % 8)), uint16_t(2 * (1 + rng() % 12)));
        // Gives 0 to span - 1. Points go as far as column 119 and row 59 while the canvas ends by
        // column 120 and row 38, so many elements cross its edges or miss it.
        auto c = [&](int span) { return uint16_t(int(rng() % uint32_t(span))); };
        for (int round = 0; round < 30; ++round) {
            KZ_IVPS_RGN_DISP_GROUP_T d = record(fmt);
            const int n = 1 + int(rng() % 6);
            for (int i = 0; i < n; ++i) {
                switch (rng() % 4) {
                // The width runs from 0 to 299, so lines without width and lines wider than the
                // canvas both occur.
                case 0: line(d, {{c(120), c(60)}, {c(120), c(60)}, {c(120), c(60)}}, rng() % 300, rng()); break;
                case 1:
                    rect(d, KZ_IVPS_RECT_T{c(120), c(60), c(80), c(40)}, rng() % 300, rng(), rng() & 1, rng() & 1);
                    break;
                case 2: polygon(d, {{c(120), c(60)}, {c(120), c(60)}, {c(120), c(60)}, {c(120), c(60)}}, rng(),
                                rng() & 1);
                    break;
                default: bitmap(d, fmt, osd, 8 * (1 + rng() % 8), 1 + rng() % 16, c(120), c(60)); break;
                }
            }
            // The result is left unread on purpose: random elements may well be refused, and only
            // writes outside the canvas matter here.
            KZ_IVPS_RGN_Update(uint32_t(hdl), &d);
            // Checked after each update, so that a failure names the round that caused it.
            ASSERT_TRUE(rgn::guardsIntact(uint32_t(hdl))) << "round " << round;
        }
    }
}

// ---- canvases as pictures ------------------------------------------------

std::string tmpDir()
{
    // Runs once per process, so all pictures share one directory. mkdtemp writes the final name
    // into its argument, which is why t is an array and not a literal.
    static const std::string dir = [] {
        char t[] = "/tmp/kzrgnXXXXXX";
        return std::string(mkdtemp(t));
    }();
    // the pictures go with the program (before the name itself does)
    static const bool removed = atexit([] {
                                    std::error_code ec;
                                    // The overload with an error code does not throw; an exception
                                    // leaving an exit handler would terminate the program.
                                    std::filesystem::remove_all(dir, ec);
                                }) == 0;
    (void)removed;
    return dir;
}

// The pixels of a picture as ImageMagick reads them: (x, y) -> 0xRRGGBB.
std::map<std::pair<int, int>, uint32_t> pngPixels(const std::string &png)
{
    int st = 0;
    // The txt: output has one line per pixel, with its place and its colour in hexadecimal. Error
    // output is merged in, so that it appears in the message when the command fails.
    const std::string txt = kztest::run("convert '" + png + "' -alpha off txt:- 2>&1", &st);
    EXPECT_EQ(st, 0) << txt;
    std::map<std::pair<int, int>, uint32_t> px;
    std::istringstream in(txt);
    std::string l;
    while (std::getline(in, l)) {
        int x, y;
        // Skips the header, which begins with '#', and lines that do not start with a coordinate
        // pair.
        if (l.empty() || l[0] == '#' || std::sscanf(l.c_str(), "%d,%d:", &x, &y) != 2)
            continue;
        const size_t h = l.find('#');
        if (h == std::string::npos)
            continue;
        // The six digits after '#' are read as one number, so "#FF8040" becomes 0xFF8040.
        px[{x, y}] = uint32_t(std::stoul(l.substr(h + 1, 6), nullptr, 16));
    }
    return px;
}

TEST_F(Region, CanvasesSavedAsPicturesShowTheCoverageRules)
{
    ASSERT_EQ(std::system("ffmpeg -version >/dev/null 2>&1"), 0) << "ffmpeg is needed (scripts/setup installs it)";
    ASSERT_EQ(std::system("convert -version >/dev/null 2>&1"), 0) << "ImageMagick is needed (scripts/setup)";
    // In format 70 a channel keeps 5 bits and is widened again: 0x80 becomes 16 and then 0x84,
    // 0x40 becomes 8 and then 0x42. For NV12 the colour is given as Y, U and V, here bright with
    // neutral chroma.
    struct Case {
        uint32_t fmt;
        const char *pixFmt;
        uint32_t colour;   // element colour in the canvas's terms
        uint32_t seen;     // 0xRRGGBB the picture shows for it (0: only bright)
    } cases[] = {
        {71, "bgra", 0xFF8040, 0xFF8040},
        {70, "rgb555le", 0xFF8040, 0xFF8442},
        {1, "nv12", 0xEB8080, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pixFmt);
        rgn::reset();
        // Canvas at (16, 8) of the picture, 64 x 48.
        const int32_t hdl = region(16, 8, 64, 48);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(k.fmt);
        // Relative to the canvas, y = 20 is row 12, and a width of 4 takes two rows above it and
        // two from it on. Columns run from 20 - 16 = 4 up to, but not including, 44.
        line(d, {{20, 20}, {60, 20}}, 4, k.colour);                   // rows 10..13, columns 4..43
        rect(d, KZ_IVPS_RECT_T{30, 30, 10, 6}, 1, k.colour, true);     // columns 14..23, rows 22..27
        rect(d, KZ_IVPS_RECT_T{50, 34, 12, 8}, 2, k.colour, false);    // outline 34..47 x 26..35
        polygon(d, {{20, 40}, {30, 40}, {20, 50}}, k.colour, true);   // triangle at (4, 32)
        const uint32_t bpp = k.fmt == 71 ? 4 : k.fmt == 70 ? 2 : 1;
        std::vector<uint8_t> osd(8 * 4 * bpp);
        for (size_t i = 0; i < osd.size(); i += bpp) {
            // 0xFE08 is the same colour in 16 bits: the top bit, then 31, 16 and 8 for the
            // channels. Only the low bpp bytes of v are copied, which assumes a little-endian
            // machine.
            const uint32_t v = k.fmt == 71 ? 0xFF000000u | k.colour : k.fmt == 70 ? 0xFE08u : 0xEBu;
            std::memcpy(&osd[i], &v, bpp);
        }
        bitmap(d, k.fmt, osd, 8, 4, 72, 44);                          // columns 56..63, rows 36..39
        ASSERT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
        rgn::Shown s;
        ASSERT_TRUE(rgn::shown(uint32_t(hdl), &s));
        const std::string raw = tmpDir() + "/canvas_" + k.pixFmt + ".raw", png = tmpDir() + "/canvas_" + k.pixFmt + ".png";
        FILE *f = std::fopen(raw.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
        std::fclose(f);
        int st = 0;
        // The canvas is written without a header, so its format and its size of 64 x 48 have to be
        // given to ffmpeg.
        const std::string out = kztest::run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + std::string(k.pixFmt) +
                                                " -s 64x48 -i '" + raw + "' -frames:v 1 '" + png + "' 2>&1",
                                            &st);
        ASSERT_EQ(st, 0) << out;
        const auto px = pngPixels(png);
        ASSERT_EQ(px.size(), 64u * 48);
        Pixels tri;
        // The slanted side shortens each row by one pixel, from 10 in the first row to 1 in the
        // last, 55 in all.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10 - y; ++x)
                tri.insert({4 + x, 32 + y});
        const Pixels want = join({box(4, 10, 43, 13), box(14, 22, 23, 27), box(34, 26, 45, 27), box(34, 34, 47, 35),
                                  box(34, 26, 35, 33), box(46, 26, 47, 33), tri, box(56, 36, 63, 39)});
        Pixels got;
        for (const auto &p : px) {
            const uint32_t c = p.second, r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // The weights add up to 1000, so brightness is compared with 128 without fractions.
            // 0xFF8040 reaches 158677 and counts as drawn, while the cleared canvas stays dark.
            const bool bright = 299 * r + 587 * g + 114 * b > 128 * 1000;
            if (bright)
                got.insert(p.first);
            // The exact colour is compared only where the table gives one; the NV12 entry is
            // judged by brightness alone.
            if (bright && k.seen) {
                EXPECT_EQ(c, k.seen) << p.first.first << "," << p.first.second;
            }
        }
        EXPECT_EQ(got, want);
    }
}

// ---- blending --------------------------------------------------------------

struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> buf;
    kz::ivpspix::Yuv420 pic;
    // One buffer holds the luma plane and then interleaved U and V at half size, so w and h must
    // be even. pic points into buf, so a copied Picture would still refer to the buffer of the
    // original.
    Picture(uint32_t w_, uint32_t h_, uint8_t y, uint8_t u, uint8_t v) : w(w_), h(h_), buf(w_ * h_ * 3 / 2)
    {
        std::memset(buf.data(), y, w * h);
        for (size_t i = w * h; i < buf.size(); i += 2)
            buf[i] = u, buf[i + 1] = v;
        pic.fmt = KZ_FORMAT_YUV420_SEMIPLANAR;
        pic.w = w, pic.h = h;
        pic.y = buf.data(), pic.ys = w;
        pic.c1 = buf.data() + w * h, pic.cs = w;
    }
};

// The source gets a * g parts of 255 * 1024 and the frame the rest; adding half the divisor rounds
// to nearest. Luma 152 over 100 at alpha 0x80 and full weight is 100 + 52 * 128 / 255, which
// rounds to 126.
uint8_t mix(uint32_t src, uint32_t dst, uint32_t a, uint32_t g)
{
    const uint64_t full = 255 * 1024, w = uint64_t(a) * g;
    return uint8_t((src * w + dst * (full - w) + full / 2) / full);
}

TEST_F(Region, BlendingWeighsCanvasPixelsAgainstTheFrame)
{
    // BT.601 limited range of 0xFF8040.
    const uint32_t Y = ((66 * 255 + 129 * 128 + 25 * 64 + 128) >> 8) + 16;
    // The sum is negative for this colour and the shift rounds down: -11866 >> 8 is -47, which
    // gives U = 81. Y and V come to 152 and 188.
    const uint32_t U = ((-38 * 255 - 74 * 128 + 112 * 64 + 128) >> 8) + 128;
    const uint32_t V = ((112 * 255 - 94 * 128 - 18 * 64 + 128) >> 8) + 128;
    // The ARGB1555 entry leaves y, u and v at 0, as its expected values are worked out in the
    // loop.
    struct Case {
        const char *what;
        uint32_t fmt, colour;
        uint8_t alpha;
        uint32_t weight;
        uint8_t y, u, v; // inside the rectangle
    } cases[] = {
        {"ARGB8888 half alpha", 71, 0xFF8040, 0x80, 1024, mix(Y, 100, 0x80, 1024), mix(U, 128, 0x80, 1024),
         mix(V, 128, 0x80, 1024)},
        {"ARGB8888 opaque at half weight", 71, 0xFF8040, 0xFF, 512, mix(Y, 100, 255, 512), mix(U, 128, 255, 512),
         mix(V, 128, 255, 512)},
        {"ARGB8888 weight above 1024 is 1024", 71, 0xFF8040, 0xFF, 5000, uint8_t(Y), uint8_t(U), uint8_t(V)},
        {"ARGB1555 is opaque", 70, 0xFF8040, 0x01, 1024, 0, 0, 0},
        {"NV12 canvas copies its colour", 1, 0xC05070, 0xFF, 1024, 0xC0, 0x50, 0x70},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rgn::reset();
        const int32_t hdl = region(8, 4, 16, 8);
        ASSERT_EQ(KZ_IVPS_RGN_AttachToFilter(uint32_t(hdl), 2, 0x11), 0);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(k.fmt);
        d.nAlpha = k.weight;
        rect(d, KZ_IVPS_RECT_T{10, 6, 4, 2}, 1, k.colour, true);
        // rect() has set the alpha to 0xFF, so the table's value is written over it before the
        // update.
        d.arrDisp[0].tRect.nAlpha = k.alpha;
        ASSERT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
        Picture p(32, 16, 100, 128, 128);
        // The result is the number of regions blended for this group and filter, here the single
        // one attached above.
        EXPECT_EQ(rgn::blend(2, 0x11, p.pic), 1);
        uint8_t wy = k.y, wu = k.u, wv = k.v;
        if (k.fmt == 70) {
            // 5-bit channels widened: 0xFF8040 -> 0xFF8442.
            wy = uint8_t(((66 * 255 + 129 * 132 + 25 * 66 + 128) >> 8) + 16);
            // The same sums as before, but with the widened channels 132 and 66 in place of 128
            // and 64.
            wu = uint8_t(((-38 * 255 - 74 * 132 + 112 * 66 + 128) >> 8) + 128);
            wv = uint8_t(((112 * 255 - 94 * 132 - 18 * 66 + 128) >> 8) + 128);
        }
        // The whole frame is compared, so a pixel changed outside the rectangle is found as well.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                const bool in = x >= 10 && x < 14 && y >= 6 && y < 8;
                ASSERT_EQ(*p.pic.luma(x, y), in ? wy : 100) << x << "," << y;
            }
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                // Chroma has half the resolution: luma columns 10 to 13 become 5 and 6, and rows 6
                // and 7 become row 3.
                const bool in = x >= 5 && x < 7 && y == 3;
                ASSERT_EQ(*p.pic.u(x, y), in ? wu : 128) << x << "," << y;
                ASSERT_EQ(*p.pic.v(x, y), in ? wv : 128) << x << "," << y;
            }
    }
}

TEST_F(Region, BlendingTakesAttachedShownRegionsByLayer)
{
    // The rectangle fills its canvas, as both start at x and measure 8 x 2. With show false the
    // region is attached but never updated, so it has no picture to blend.
    auto make = [&](uint16_t x, uint32_t layer, uint32_t colour, bool show) {
        const int32_t hdl = region(x, 0, 8, 2);
        KZ_IVPS_RGN_AttachToFilter(uint32_t(hdl), 1, 0);
        KZ_IVPS_RGN_DISP_GROUP_T d = record(1);
        d.nZindex = layer;
        rect(d, KZ_IVPS_RECT_T{x, 0, 8, 2}, 1, colour, true);
        if (show) {
            EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(hdl), &d), 0);
        }
        return hdl;
    };
    // Created first but on layer 5, so it covers columns 4 to 11 even where the next region, on
    // layer 1, overlaps it. The layer decides, not the order of creation.
    make(4, 5, 0x508080, true);   // on top of the next one where they meet
    make(0, 1, 0x308080, true);
    make(12, 0, 0x908080, false);  // never updated: nothing shown
    // Attached to the same group but to filter 1, so blending for filter 0 must leave columns 20
    // to 27 alone.
    const int32_t other = region(20, 0, 8, 2);
    KZ_IVPS_RGN_AttachToFilter(uint32_t(other), 1, 1);
    KZ_IVPS_RGN_DISP_GROUP_T d = record(1);
    rect(d, KZ_IVPS_RECT_T{20, 0, 8, 2}, 1, 0x708080, true);
    EXPECT_EQ(KZ_IVPS_RGN_Update(uint32_t(other), &d), 0);

    Picture p(32, 2, 16, 128, 128);
    // Of the four regions two count: one is not shown and one belongs to another filter.
    EXPECT_EQ(rgn::blend(1, 0, p.pic), 2);
    // Columns 0 to 3 show the lower region, 4 to 11 the upper one, and the rest keep the frame's
    // luma of 16.
    const uint8_t want[32] = {0x30, 0x30, 0x30, 0x30, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 16, 16, 16, 16,
                              16,   16,   16,   16,   16,   16,   16,   16,   16,   16,   16,   16,   16, 16, 16, 16};
    for (uint32_t x = 0; x < 32; ++x)
        EXPECT_EQ(*p.pic.luma(x, 1), want[x]) << x;
    // Once detached, a region is not blended.
    EXPECT_EQ(KZ_IVPS_RGN_DetachFromFilter(0, 1, 0), 0);
    EXPECT_EQ(KZ_IVPS_RGN_DetachFromFilter(1, 1, 0), 0);
    Picture q(32, 2, 16, 128, 128);
    // The third region is still attached here, but as it was never shown the count is 0 and the
    // frame keeps its luma.
    EXPECT_EQ(rgn::blend(1, 0, q.pic), 0);
    EXPECT_EQ(*q.pic.luma(4, 0), 16);
}

} // namespace
