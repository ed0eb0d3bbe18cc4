// One-shot operations on the simulated TDP engine: argument rules, the job
// records they send, engine failures, pictures against ffmpeg and direct
// sums, and jobs of several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "ivps_core.h"
#include "kz_ivps_eng.h"
#include "kz_root.h"
#include "kz_test.h"

using namespace kzivps;

namespace {

using ivpstest::Cmm;
using ivpstest::frame;

// Result codes such as 0x800D0110 have the top bit set, so as int32_t they are negative. The cast
// lets them be compared with the unsigned KZ_ERR constants without a sign mismatch.
uint32_t u(int32_t r) { return static_cast<uint32_t>(r); }

// Returns a snapshot by value. Counts do not move in a copy already taken, so the tests call this
// again after every operation they want to measure.
kz_ivps_eng_stats stats()
{
    kz_ivps_eng_stats s;
    kz_ivps_eng_stats_get(KZ_IVPS_ENG_TDP, &s);
    return s;
}

// The record is zeroed before the query, so bytes the query does not write read as 0 instead of
// stack contents.
tdp_job lastJob()
{
    tdp_job j;
    std::memset(&j, 0, sizeof j);
    kz_ivps_eng_last_attr(KZ_IVPS_ENG_TDP, &j, sizeof j);
    return j;
}

// Counterpart of lastJob() for the input side: the job record describes output and overlays, this
// one the source picture with its crop origin and size.
ivps_drv_frame lastFrame()
{
    ivps_drv_frame f;
    std::memset(&f, 0, sizeof f);
    kz_ivps_eng_last_frame(KZ_IVPS_ENG_TDP, &f, sizeof f);
    return f;
}

// Every test starts from a reset engine, which is why the bodies can expect absolute counts such
// as nOpens == 1. TearDown doubles as a leak check on whatever the test body did.
class Tdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        KZ_SYS_Init();
        ivpstest::groupNodeForDeinit();
        kz_ivps_eng_reset(KZ_IVPS_ENG_TDP);
    }
    void TearDown() override
    {
        // JobRecordsCarryTheOperationsSettings leaves this switch at 1, so it is put back here for
        // the tests that follow.
        kz_ivps_eng_no_work(KZ_IVPS_ENG_TDP, 0);
        // Deinit has to come before the descriptor check, since a one-shot job leaves the hidden
        // channel open until then.
        KZ_IVPS_Deinit();
        EXPECT_EQ(stats().nOpenFds, 0u);
        // Usage is read while the system module is still up. The Cmm buffers are locals of the
        // test bodies, so they are already destroyed when TearDown runs.
        KZ_SYS_USAGE_T use;
        KZ_SYS_GetUsage(&use);
        EXPECT_EQ(use.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
};

// Every refusal comes before the engine hears of the job.
TEST_F(Tdp, ArgumentRulesRefuseBeforeTheEngine)
{
    Cmm a(256 * 256 * 4), b(256 * 256 * 4);
    const KZ_VIDEO_FRAME_T s0 = frame(a, 64, 64, 64), d0 = frame(b, 32, 32, 32);
    // The lambdas capture nothing, so they convert to plain function pointers, and each spoils one
    // thing in valid frames. A blend position packs y in the upper 16 bits and x in the lower:
    // 0xFFFF is x = -1, and 64 << 16 is y = 64, the first row below a 64-row background. The last
    // copy size is 65536 * 16384 bytes: a multiple of 32768, so it passes the alignment rule, but
    // one row more than a 16-bit height can hold.
    struct Case {
        const char *what;
        int32_t (*call)(KZ_VIDEO_FRAME_T &s, KZ_VIDEO_FRAME_T &d);
        uint32_t code;
        const char *log;
    } cases[] = {
        {"rotation null", [](auto &s, auto &) { return KZ_IVPS_Rotation(&s, 1, nullptr); }, KZ_ERR_IVPS_NULL_PTR,
         "null pointer"},
        {"rotation zero address", [](auto &s, auto &d) { d.u64PhyAddr[0] = 0; return KZ_IVPS_Rotation(&s, 1, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Is not postive interger 0"},
        {"rotation width 31", [](auto &s, auto &d) { s.u32Width = 31; return KZ_IVPS_Rotation(&s, 1, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Invalid width 31, [32 - 4096]"},
        {"rotation stride 1080",
         [](auto &s, auto &d) { d.u32PicStride[0] = 1080; return KZ_IVPS_Rotation(&s, 1, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "stride[1080] is not 16 aligned!"},
        {"flip height 4097", [](auto &s, auto &d) { s.u32Height = 4097; return KZ_IVPS_FlipAndRotation(&s, 1, 0, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Invalid height 4097, [32 - 4096]"},
        {"csc null source", [](auto &, auto &d) { return KZ_IVPS_CSC(nullptr, &d); }, KZ_ERR_IVPS_NULL_PTR,
         "null pointer"},
        {"csc source height 16", [](auto &s, auto &d) { s.u32Height = 16; return KZ_IVPS_CSC(&s, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Invalid height 16, [32 - 4096]"},
        {"crop null attribute", [](auto &s, auto &d) { return KZ_IVPS_CropResize(&s, &d, nullptr); },
         KZ_ERR_IVPS_NULL_PTR, "null pointer"},
        {"crop aspect 3",
         [](auto &s, auto &d) {
             // The attribute is built inside the lambda because only the two frames are handed in;
             // everything but the aspect mode stays zero.
             KZ_IVPS_CROP_RESIZE_ATTR_T a{};
             a.eAspectMode = 3;
             return KZ_IVPS_CropResize(&s, &d, &a);
         },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Aspect Mode:3 is illegal!"},
        {"crop stride 40",
         [](auto &s, auto &d) {
             KZ_IVPS_CROP_RESIZE_ATTR_T a{};
             d.u32PicStride[0] = 40;
             return KZ_IVPS_CropResize(&s, &d, &a);
         },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "stride[40] is not 16 aligned!"},
        {"blend null overlay", [](auto &s, auto &d) { return KZ_IVPS_AlphaBlending(&s, nullptr, 0, &d); },
         KZ_ERR_IVPS_NULL_PTR, "null pointer"},
        {"blend x -1", [](auto &s, auto &d) { return KZ_IVPS_AlphaBlending(&s, &d, 0xFFFF, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "[KZ_IVPS_AlphaBlending] coordinate is overflow"},
        {"blend y 64", [](auto &s, auto &d) { return KZ_IVPS_AlphaBlending(&s, &d, 64 << 16, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "coordinate is overflow"},
        {"blend overlay width 20",
         [](auto &s, auto &d) { d.u32Width = 20; return KZ_IVPS_AlphaBlending(&s, &d, 0, &d); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Invalid width 20, [32 - 4096]"},
        {"copy zero source", [](auto &, auto &d) { return KZ_IVPS_CmmCopy(0, d.u64PhyAddr[0], 32768); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Is not postive interger 0"},
        {"copy 40000 bytes", [](auto &s, auto &d) { return KZ_IVPS_CmmCopy(s.u64PhyAddr[0], d.u64PhyAddr[0], 40000); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "nMemSize should be 32768 aligned!"},
        {"copy past the 16-bit height",
         [](auto &s, auto &d) { return KZ_IVPS_CmmCopy(s.u64PhyAddr[0], d.u64PhyAddr[0], 65535ull * 16384 + 16384); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "more than 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases edit their frames, so each one gets fresh copies and no change carries over to
        // the next.
        KZ_VIDEO_FRAME_T s = s0, d = d0;
        kztest::LogCapture log;
        EXPECT_EQ(u(c.call(s, d)), c.code);
        EXPECT_TRUE(log.contains(c.log));
        // The counters are not reset between cases, so zero here also covers all earlier ones.
        // nOpens shows that a refused call does not even open the hidden channel.
        EXPECT_EQ(stats().nCommands, 0u);
        EXPECT_EQ(stats().nOpens, 0u);
    }
}

TEST_F(Tdp, CropRectangleRulesAndTheBitmapChecks)
{
    Cmm a(64 * 64 * 2), b(64 * 64 * 2);
    KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64), d = frame(b, 32, 32, 32);
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    {
        kztest::LogCapture log;
        // Left equals right, so the rectangle has no width although its top and bottom are in
        // order.
        s.s16OffsetLeft = 40, s.s16OffsetTop = 4, s.s16OffsetRight = 40, s.s16OffsetBottom = 10;
        EXPECT_EQ(u(KZ_IVPS_CropResize(&s, &d, &attr)), KZ_ERR_IVPS_ILLEGAL_PARAM);
        EXPECT_TRUE(log.contains("Invalid rectangle [40,4] [40,10]"));
        // Top 4 and bottom 10 are kept from the step before. Only the right edge is wrong now, one
        // column past the 64-wide source.
        s.s16OffsetLeft = 0, s.s16OffsetRight = 65;
        EXPECT_EQ(u(KZ_IVPS_CropResize(&s, &d, &attr)), KZ_ERR_IVPS_ILLEGAL_PARAM);
        EXPECT_TRUE(log.contains("(Right:65 Bottom:10) is out of range (W:64,H:64)"));
    }
    // A valid 32 x 32 canvas and two valid 16 x 2 bitmaps form the base; each case below breaks
    // one property, so the logged message can be tied to that property.
    KZ_IVPS_CANVAS_T cv{};
    cv.nPhyAddr = b.phys;
    cv.nStride = 32;
    cv.nW = 32;
    cv.nH = 32;
    cv.eFormat = KZ_IVPS_FMT_ARGB1555;
    KZ_IVPS_BITMAP_T bm[2]{};
    for (auto &x : bm) {
        x.nPhyAddr = a.phys, x.u32BmpWidth = 16, x.u32BmpHeight = 2, x.eFormat = KZ_IVPS_FMT_ARGB1555;
    }
    // The change function gets the canvas, the bitmap array and the count. The array has two
    // entries, so the case with 33 relies on the count being refused before the entries are read.
    // Breaking the second bitmap shows that the checks go beyond entry 0, and nStartY 32 is the
    // first row outside a 32-row canvas.
    struct Case {
        const char *what;
        void (*change)(KZ_IVPS_CANVAS_T &, KZ_IVPS_BITMAP_T *, uint32_t &);
        uint32_t code;
        const char *log;
    } cases[] = {
        {"no bitmaps", [](auto &, auto *, uint32_t &n) { n = 0; }, KZ_ERR_IVPS_ILLEGAL_PARAM, "nNum:0 is not in [1~32]"},
        {"33 bitmaps", [](auto &, auto *, uint32_t &n) { n = 33; }, KZ_ERR_IVPS_ILLEGAL_PARAM, "nNum:33 is not in [1~32]"},
        {"odd canvas", [](auto &c, auto *, uint32_t &) { c.nH = 31; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Canvas config fail, ret=800d010a"},
        {"canvas address", [](auto &c, auto *, uint32_t &) { c.nPhyAddr = 0; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Canvas config fail"},
        {"second bitmap 20 wide", [](auto &, auto *x, uint32_t &) { x[1].u32BmpWidth = 20; },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "u32BmpWidth:20 NOT 16 bytes alighed"},
        {"bitmap outside", [](auto &, auto *x, uint32_t &) { x[0].nStartY = 32; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "OSD X0:0 >= W:32; Y0:32 >= H:32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KZ_IVPS_CANVAS_T cc = cv;
        KZ_IVPS_BITMAP_T bb[2] = {bm[0], bm[1]};
        uint32_t n = 2;
        c.change(cc, bb, n);
        kztest::LogCapture log;
        EXPECT_EQ(u(KZ_IVPS_DrawOsd(&cc, bb, n)), c.code);
        EXPECT_TRUE(log.contains(c.log));
    }
    EXPECT_EQ(u(KZ_IVPS_DrawOsd(nullptr, bm, 1)), KZ_ERR_IVPS_NULL_PTR);
    // Covers the whole test, the two refused crops at the top included: none of these calls issued
    // an engine command.
    EXPECT_EQ(stats().nCommands, 0u);
}

// What the operations put in the job and input records.
TEST_F(Tdp, JobRecordsCarryTheOperationsSettings)
{
    Cmm a(1920 * 1088 * 3 / 2), b(1920 * 1088 * 4);
    // The destination has an address but zero size and stride, which leaves the operation to work
    // them out and write them back into d.
    KZ_VIDEO_FRAME_T s = frame(a, 1920, 1080, 1920), d = frame(b, 0, 0, 0);
    kz_ivps_eng_no_work(KZ_IVPS_ENG_TDP, 1); // the records are what counts here
    ASSERT_EQ(KZ_IVPS_Rotation(&s, 1, &d), 0);
    tdp_job j = lastJob();
    EXPECT_EQ(j.nWidth, 1080);
    EXPECT_EQ(j.nHeight, 1920);
    // The turned picture is 1080 wide, which is not a multiple of 16 (67 * 16 = 1072), so the
    // stride goes up to 68 * 16 = 1088. Plane 1 then starts after 1088 * 1920 bytes, not 1080 *
    // 1920.
    EXPECT_EQ(j.nStride, 1088u);
    EXPECT_EQ(j.eRotation, 1);
    EXPECT_EQ(j.nOutPoolId, -1);
    EXPECT_EQ(j.nWord8, 1);
    EXPECT_EQ(j.nWord48, -1);
    EXPECT_EQ(j.nPhyAddrC, b.phys + 1088ull * 1920);
    // The source's second plane follows its luma directly: 1920 * 1080 = 2073600 bytes.
    EXPECT_EQ(lastFrame().nPhyAddr[1], a.phys + 2073600);
    // The derived geometry must also reach the caller's frame, otherwise the caller could not
    // locate the rows or the second plane.
    EXPECT_EQ(d.u32Width, 1080u);
    EXPECT_EQ(d.u32PicStride[0], 1088u);
    EXPECT_EQ(d.u64PhyAddr[1], b.phys + 1088ull * 1920);

    // Flip modes.
    const struct { int mode; uint8_t flip, mirror; } flips[] = {{1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {4, 0, 0}};
    for (auto f : flips) {
        // Built anew on every pass because the call fills in size and stride; a reused frame would
        // bring the previous result in as if the caller had asked for it.
        d = frame(b, 0, 0, 0);
        ASSERT_EQ(KZ_IVPS_FlipAndRotation(&s, f.mode, 0, &d), 0);
        EXPECT_EQ(lastJob().bFlip, f.flip) << f.mode;
        EXPECT_EQ(lastJob().bMirror, f.mirror) << f.mode;
    }

    // A packed output keeps a plane 1 address of 0; the stride is the source's.
    d = frame(b, 0, 0, 0, KZ_IVPS_FMT_RGBA8888);
    ASSERT_EQ(KZ_IVPS_CSC(&s, &d), 0);
    EXPECT_EQ(lastJob().nPhyAddrC, 0u);
    EXPECT_EQ(lastJob().nStride, 1920u);
    // The memory copy at the end of this test expects the same format value, as it moves its bytes
    // as 4-byte pixels.
    EXPECT_EQ(lastJob().eFormat, 9u);
    EXPECT_EQ(d.enImgFormat, KZ_IVPS_FMT_RGBA8888);

    // Crop-resize: the aspect window rounded, the crop as the input size.
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    attr.eAspectMode = 2;
    // The window origin is rounded up here: x from 17 to the next multiple of 16, 32, and y from 3
    // to the next even number, 4. Overlay positions further down are rounded down instead.
    attr.u16X0 = 17, attr.u16Y0 = 3, attr.u16Width = 320, attr.u16Height = 180;
    // The edges are exclusive, so the crop measures 740 - 100 = 640 by 410 - 50 = 360, and those
    // are the sizes the input record must show rather than 1920 x 1080.
    s.s16OffsetLeft = 100, s.s16OffsetTop = 50, s.s16OffsetRight = 740, s.s16OffsetBottom = 410;
    d = frame(b, 640, 360, 0);
    ASSERT_EQ(KZ_IVPS_CropResize(&s, &d, &attr), 0);
    j = lastJob();
    EXPECT_EQ(j.eAspectMode, 2);
    EXPECT_EQ(j.nAspectX0, 32);
    EXPECT_EQ(j.nAspectY0, 4);
    // The destination was given a stride of 0, which is replaced by its width; 640 is already a
    // multiple of 16.
    EXPECT_EQ(j.nStride, 640u);
    ivps_drv_frame in = lastFrame();
    EXPECT_EQ(in.nX0, 100);
    EXPECT_EQ(in.nY0, 50);
    EXPECT_EQ(in.nWidth, 640);
    EXPECT_EQ(in.nHeight, 360);
    // The rounded window is reported back through the destination's offsets, so a caller can find
    // the picture inside the frame: 32 to 352 across, and down to 184.
    EXPECT_EQ(d.s16OffsetLeft, 32);
    EXPECT_EQ(d.s16OffsetRight, 32 + 320);
    EXPECT_EQ(d.s16OffsetBottom, 4 + 180);

    // Alpha blend clipped at the background's edge.
    Cmm o(256 * 128 * 4);
    KZ_VIDEO_FRAME_T ov = frame(o, 200, 100, 200, KZ_IVPS_FMT_ARGB8888);
    s = frame(a, 1920, 1080, 1920);
    d = frame(b, 0, 0, 0);
    // x = 1900 goes down to 1888 (118 * 16). From there only 1920 - 1888 = 32 columns and 1080 -
    // 1000 = 80 rows of the 200 x 100 overlay fit on the background.
    ASSERT_EQ(KZ_IVPS_AlphaBlending(&s, &ov, (1000 << 16) | 1900, &d), 0);
    j = lastJob();
    EXPECT_EQ(j.tOverlay0.bInUse, 1);
    EXPECT_EQ(j.tOverlay0.nX0, 1888);
    EXPECT_EQ(j.tOverlay0.nY0, 1000);
    EXPECT_EQ(j.tOverlay0.nWidth, 32);
    EXPECT_EQ(j.tOverlay0.nHeight, 80);
    EXPECT_EQ(j.tOverlay0.nAlpha, 1024u);
    // Clipping shortens the rows but not the distance between them, so the stride remains that of
    // the full overlay.
    EXPECT_EQ(j.tOverlay0.nStride, 200u);

    // Memory copy: rows of 16384 bytes.
    ASSERT_EQ(KZ_IVPS_CmmCopy(a.phys, b.phys, 32768), 0);
    // 32768 bytes make two rows, and 16384 bytes per row are 4096 pixels of 4 bytes.
    EXPECT_EQ(lastJob().nHeight, 2);
    EXPECT_EQ(lastJob().nWidth, 4096);
    EXPECT_EQ(lastJob().eFormat, 9u);
}

TEST_F(Tdp, CopyAndDrawOsdReachTheMemory)
{
    Cmm a(3 * 32768), b(3 * 32768);
    for (uint32_t i = 0; i < a.size; ++i)
        a.virt[i] = static_cast<uint8_t>(i * 7 + 3);
    // Cleared first, so that a match can only come from the copy itself.
    std::memset(b.virt, 0, b.size);
    ASSERT_EQ(KZ_IVPS_CmmCopy(a.phys, b.phys, 3 * 32768), 0);
    EXPECT_EQ(std::memcmp(a.virt, b.virt, a.size), 0);

    // Two ARGB1555 bitmaps on an ARGB1555 canvas: entry 0 and entry 1 (its
    // own place in the record), x0 rounded down to 16.
    Cmm cv(64 * 32 * 2), bm(16 * 4 * 2 * 2);
    std::memset(cv.virt, 0, cv.size);
    // The index counts pixels, not bytes. Pixels are stored low byte first, matching the way the
    // bitmap is written below.
    auto px16 = [](uint8_t *p, uint32_t i) { return uint32_t(p[2 * i] | p[2 * i + 1] << 8); };
    // Both bitmaps share one buffer: pixels 0 to 63 (16 * 4) belong to the first and 64 to 127 to
    // the second.
    for (uint32_t i = 0; i < 16 * 4 * 2; ++i) {
        // In ARGB1555 bit 15 is alpha, followed by five bits each of red, green and blue. 0x801F
        // is therefore alpha plus full blue, and 0xFC00 alpha plus full red.
        const uint32_t v = i < 64 ? 0x801F : 0xFC00; // blue, then red
        bm.virt[2 * i] = uint8_t(v), bm.virt[2 * i + 1] = uint8_t(v >> 8);
    }
    KZ_IVPS_CANVAS_T c{};
    c.nPhyAddr = cv.phys, c.nStride = 64, c.nW = 64, c.nH = 32, c.eFormat = KZ_IVPS_FMT_ARGB1555;
    KZ_IVPS_BITMAP_T b2[2]{};
    for (int i = 0; i < 2; ++i) {
        b2[i].eFormat = KZ_IVPS_FMT_ARGB1555, b2[i].nAlpha = 1024, b2[i].u32BmpWidth = 16, b2[i].u32BmpHeight = 4;
        // The second bitmap starts 16 * 4 * 2 = 128 bytes into the buffer.
        b2[i].nPhyAddr = bm.phys + uint64_t(i) * 16 * 4 * 2;
    }
    b2[0].nStartX = 5, b2[0].nStartY = 3; // drawn at (0, 2)
    b2[1].nStartX = 40, b2[1].nStartY = 20; // at (32, 20)
    // Only the second bitmap gets a colour key, which makes its entry recognisable in the job
    // record.
    b2[1].nColorKey = 0x1234;
    ASSERT_EQ(KZ_IVPS_DrawOsd(&c, b2, 2), 0);
    const tdp_job j = lastJob();
    EXPECT_EQ(j.bOverlayList, 1);
    // tOverlay[0] holds the second bitmap, not the first: its x is 40 rounded down to 32, and it
    // carries the key set above.
    EXPECT_EQ(j.tOverlay[0].nX0, 32);
    EXPECT_EQ(j.tOverlay[0].nColorKey, 0x1234u);
    // Pins the byte offset of the list inside the record, so a change to the struct layout fails
    // here even if the field names still compile.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&j.tOverlay[0]) - reinterpret_cast<const uint8_t *>(&j), 1384 + 72);
    // The first bitmap covers columns 0 to 15 of rows 2 to 5. Two opposite corners must be blue,
    // while rows 1 and 6 just outside stay clear.
    EXPECT_EQ(px16(cv.virt, 2 * 64 + 0), 0x801Fu);
    EXPECT_EQ(px16(cv.virt, 5 * 64 + 15), 0x801Fu);
    EXPECT_EQ(px16(cv.virt, 6 * 64 + 0), 0u);
    EXPECT_EQ(px16(cv.virt, 1 * 64 + 0), 0u);
    // The second covers columns 32 to 47 of rows 20 to 23, so column 48 is the first one that must
    // be untouched.
    EXPECT_EQ(px16(cv.virt, 20 * 64 + 32), 0xFC00u);
    EXPECT_EQ(px16(cv.virt, 23 * 64 + 47), 0xFC00u);
    EXPECT_EQ(px16(cv.virt, 20 * 64 + 48), 0u);
}

// A failing engine command: one call, one log line, the code of its error.
TEST_F(Tdp, EngineFailuresComeBackOnce)
{
    Cmm a(64 * 64 * 3 / 2), b(64 * 64 * 3 / 2);
    const KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64);
    // The log prints errno in hex, so 16 appears as 10 and 22 as 16. The expected codes for failed
    // commands equal 0x800D0100 ORed with errno: 0x10 gives 0x800D0110, and 2047 (0x7FF) gives
    // 0x800D07FF. A failed open has a code of its own.
    struct Case {
        uint32_t cmd;
        int err;
        uint32_t code;
        const char *log;
    } cases[] = {
        {KZ_IVPS_IOC_ENG_ATTR_SET, 16, 0x800D0110, "ioctl tdp attr set errno=10"},
        {KZ_IVPS_IOC_ENG_SEND, 22, 0x800D0116, "ioctl tdp send errno=16"},
        {KZ_IVPS_IOC_ENG_SEND, 2047, 0x800D07FF, "offline data send fail!"},
        {KZ_IVPS_ENG_OPEN, 19, KZ_ERR_IVPS_CHN_FD, "[tdp_fd_get_and_listen] offline chn fd can not get"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        // Closing the channel left by the previous case makes the next job open and set it up
        // again; without this the open failure would never be reached.
        KZ_IVPS_Deinit();
        kz_ivps_eng_reset(KZ_IVPS_ENG_TDP);
        kz_ivps_eng_fail(KZ_IVPS_ENG_TDP, c.cmd, c.err);
        KZ_VIDEO_FRAME_T d = frame(b, 0, 0, 0);
        kztest::LogCapture log;
        EXPECT_EQ(u(KZ_IVPS_FlipAndRotation(&s, 1, 0, &d)), c.code);
        EXPECT_EQ(log.count(c.log), 1);
        // The code is formatted as bare lower-case hex to match the log; eight digits and the
        // terminator fit easily in 16 bytes.
        EXPECT_TRUE(log.contains("ERROR CODE = " + [&] { char t[16]; snprintf(t, sizeof t, "%x", c.code); return std::string(t); }()));
        const kz_ivps_eng_stats st = stats();
        // nCmd is indexed by command number minus 0x1010. The open case is left out because it is
        // not looked up in that table. A count of exactly 1 shows that a failed command is not
        // retried.
        if (c.cmd != KZ_IVPS_ENG_OPEN) {
            EXPECT_EQ(st.nCmd[c.cmd - 0x1010], 1u);
        }
        // A failure before the send must end the job, so the send count is 1 only when the send
        // itself is what failed.
        EXPECT_EQ(st.nCmd[KZ_IVPS_IOC_ENG_SEND - 0x1010], c.cmd == KZ_IVPS_IOC_ENG_SEND ? 1u : 0u);
        // The channel stays usable.
        EXPECT_EQ(KZ_IVPS_FlipAndRotation(&s, 1, 0, &d), 0);
    }
}

TEST_F(Tdp, AJobWithoutOutputLeavesTheDestinationAlone)
{
    Cmm a(64 * 64 * 3 / 2), b(64 * 64 * 3 / 2);
    std::memset(a.virt, 90, a.size);
    std::memset(b.virt, 7, b.size);
    const KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64);
    KZ_VIDEO_FRAME_T d = frame(b, 0, 0, 0);
    // An arbitrary mark in a field, so that the comparison with the saved copy would notice the
    // timestamp being overwritten.
    d.u64PTS = 77;
    const KZ_VIDEO_FRAME_T before = d;
    ASSERT_EQ(KZ_IVPS_Init(), 0);
    // Taken as a baseline, since the checks below are on the difference and not on an absolute
    // count.
    const uint64_t jobs = tdp_hidden_job_count();
    kz_ivps_eng_drop_next(KZ_IVPS_ENG_TDP);
    kztest::LogCapture log;
    // The dropped job must leave the whole frame descriptor as it was, including the zero size and
    // stride that a successful rotation fills in.
    EXPECT_EQ(u(KZ_IVPS_Rotation(&s, 2, &d)), KZ_ERR_IVPS_NO_DATA);
    EXPECT_TRUE(log.contains("offline chn contains no data"));
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
    EXPECT_EQ(tdp_hidden_job_count(), jobs);
    // The drop applied to one job only. The same call now succeeds, and it is the first to raise
    // the job count.
    ASSERT_EQ(KZ_IVPS_Rotation(&s, 2, &d), 0);
    EXPECT_EQ(tdp_hidden_job_count(), jobs + 1);
}

// The hidden channel opens on the first job before KZ_IVPS_Init and again
// after KZ_IVPS_Deinit; Deinit closes it.
TEST_F(Tdp, HiddenChannelOpensWhenAJobNeedsIt)
{
    Cmm a(64 * 64 * 3 / 2), b(64 * 64 * 3 / 2);
    const KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64);
    KZ_VIDEO_FRAME_T d = frame(b, 0, 0, 0);
    // No KZ_IVPS_Init has been called in this test yet, so this job has to open the channel
    // itself.
    ASSERT_EQ(KZ_IVPS_Rotation(&s, 0, &d), 0);
    EXPECT_EQ(stats().nOpenFds, 1u);
    // Calling Init twice with the channel already open must not open it again; nOpens stays at 1.
    ASSERT_EQ(KZ_IVPS_Init(), 0);
    ASSERT_EQ(KZ_IVPS_Init(), 0);
    EXPECT_EQ(stats().nOpens, 1u);
    ASSERT_EQ(KZ_IVPS_Deinit(), 0);
    EXPECT_EQ(stats().nOpenFds, 0u);
    ASSERT_EQ(KZ_IVPS_Rotation(&s, 0, &d), 0);
    EXPECT_EQ(stats().nOpens, 2u);
    // One create per open: the channel is set up again from scratch after Deinit, not resumed.
    EXPECT_EQ(stats().nCmd[KZ_IVPS_IOC_ENG_CREATE - 0x1010], 2u);
}

TEST_F(Tdp, JobsOfSeveralThreadsNeverOverlap)
{
    constexpr int kThreads = 4, kJobs = 25;
    // Buffer 2t is the source of thread t and 2t + 1 its destination, so the threads share nothing
    // but the engine and the hidden channel.
    std::vector<std::unique_ptr<Cmm>> bufs;
    for (int i = 0; i < 2 * kThreads; ++i)
        bufs.emplace_back(new Cmm(128 * 64 * 3 / 2));
    for (int i = 0; i < kThreads; ++i)
        std::memset(bufs[2 * i]->virt, 20 + 10 * i, bufs[2 * i]->size);
    ASSERT_EQ(KZ_IVPS_Init(), 0);
    const uint64_t before = tdp_hidden_job_count();
    std::vector<std::thread> ts;
    // Each thread writes only its own element, so no lock is needed; the values are read after all
    // threads have joined.
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            const KZ_VIDEO_FRAME_T s = frame(*bufs[2 * t], 128, 64, 128);
            for (int k = 0; k < kJobs; ++k) {
                KZ_VIDEO_FRAME_T d = frame(*bufs[2 * t + 1], 64, 32, 0);
                KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
                // Thread t's source is filled with 20 + 10 * t, and scaling a flat picture keeps
                // its value. A luma sample with another number would mean that jobs of different
                // threads got mixed.
                if (KZ_IVPS_CropResize(&s, &d, &attr) != 0 || bufs[2 * t + 1]->virt[100] != 20 + 10 * t)
                    ++bad[t];
            }
        });
    for (auto &t : ts)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[t], 0) << t;
    EXPECT_EQ(stats().nOverlaps, 0u);
    // 4 threads with 25 jobs each give 100 jobs since the reset in SetUp. A lost job or one sent
    // twice would change the number.
    EXPECT_EQ(stats().nJobs, unsigned(kThreads * kJobs));
    EXPECT_EQ(tdp_hidden_job_count(), before + kThreads * kJobs);
}

// ---- pictures against ffmpeg ----------------------------------------------

std::string readAll(const std::string &p)
{
    // A file that cannot be opened gives an empty string rather than an error, so callers need to
    // check the size before comparing contents.
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Peak signal-to-noise ratio in dB for 8-bit samples. If every sample is off by 8, the mean square
// error is 64 and the result is 10 * log10(65025 / 64), about 30.1, so the limit of 30 used below
// allows a typical error of about 8 steps. Identical data returns 99 to avoid a division by zero.
double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i)
        se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

// Adds a test picture made by ffmpeg and a way to get ffmpeg's answer for the same operation. The
// ffmpeg program has to be installed on the machine that runs these tests.
class TdpPictures : public Tdp {
protected:
    void SetUp() override
    {
        Tdp::SetUp();
        dir_ = root_.dir();
        src_ = dir_ + "/in.yuv";
        int st = 0;
        kztest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 "
                    "-pix_fmt nv12 -f rawvideo '" + src_ + "'", &st);
        // A fatal failure in SetUp makes gtest skip the test body, so no picture is compared
        // against a missing input; TearDown still runs.
        ASSERT_EQ(st, 0);
        pic_ = readAll(src_);
        ASSERT_EQ(pic_.size(), 320u * 240 * 3 / 2);
    }
    // ffmpeg's answer for `filter` on the input, as raw `pixfmt`.
    std::string ffmpeg(const std::string &filter, const std::string &pixfmt)
    {
        // All references share this one file. That works because each is read into memory before
        // the function returns, and -y lets the next call overwrite it.
        const std::string out = dir_ + "/ref.raw";
        int st = 0;
        kztest::run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt nv12 -s 320x240 -i '" + src_ + "' " +
                        (filter.empty() ? "" : "-vf " + filter + " ") + "-pix_fmt " + pixfmt +
                        " -f rawvideo '" + out + "'",
                    &st);
        // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_EQ(st, 0);
        return readAll(out);
    }
    kztest::TempRoot root_;
    std::string dir_, src_, pic_;
};

TEST_F(TdpPictures, ScaleConversionTurnsAndFlipsMatchFfmpeg)
{
    // The destination is sized for the largest result below, 320 x 240 at 4 bytes per pixel, and
    // for the turned pictures, which are 320 rows high.
    Cmm a(320 * 240 * 3 / 2), b(320 * 320 * 4);
    std::memcpy(a.virt, pic_.data(), pic_.size());
    const KZ_VIDEO_FRAME_T s = frame(a, 320, 240, 320);

    // Crop-resize to 160 x 96 against ffmpeg's bilinear scale.
    KZ_VIDEO_FRAME_T d = frame(b, 160, 96, 160);
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    ASSERT_EQ(KZ_IVPS_CropResize(&s, &d, &attr), 0);
    std::string ref = ffmpeg("scale=160:96:flags=bilinear", "nv12");
    ASSERT_EQ(ref.size(), 160u * 96 * 3 / 2);
    EXPECT_GT(psnr(b.virt, reinterpret_cast<const uint8_t *>(ref.data()), 160 * 96), 30.0);
    // The interleaved chroma plane follows the luma and has half as many rows, 48, of the same 160
    // bytes. It is measured separately so that good luma cannot hide bad chroma.
    EXPECT_GT(psnr(b.virt + 160 * 96, reinterpret_cast<const uint8_t *>(ref.data()) + 160 * 96, 160 * 48), 30.0);

    // Crop-resize of a window at 2:1 against ffmpeg's crop and scale.
    KZ_VIDEO_FRAME_T w = s;
    // Right and bottom are one past the last pixel, so the window is 192 x 160 and halves exactly
    // to 96 x 80.
    w.s16OffsetLeft = 64, w.s16OffsetTop = 40, w.s16OffsetRight = 64 + 192, w.s16OffsetBottom = 40 + 160;
    d = frame(b, 96, 80, 96);
    ASSERT_EQ(KZ_IVPS_CropResize(&w, &d, &attr), 0);
    ref = ffmpeg("crop=192:160:64:40,scale=96:80:flags=bilinear", "nv12");
    EXPECT_GT(psnr(b.virt, reinterpret_cast<const uint8_t *>(ref.data()), 96 * 80), 30.0);

    // Conversion to the 24-bit layouts.
    struct Conv {
        // KZ_IVPS_FMT_ARGB8888 is compared with ffmpeg's bgra because the bytes lie in memory as
        // B, G, R, A.
        int fmt;
        const char *pixfmt;
    } convs[] = {{KZ_IVPS_FMT_RGB888, "rgb24"}, {KZ_IVPS_FMT_BGR888, "bgr24"}, {KZ_IVPS_FMT_ARGB8888, "bgra"}};
    for (const Conv &c : convs) {
        SCOPED_TRACE(c.pixfmt);
        d = frame(b, 0, 0, 0, c.fmt);
        ASSERT_EQ(KZ_IVPS_CSC(&s, &d), 0);
        ref = ffmpeg("", c.pixfmt);
        const size_t n = 320 * 240 * (c.fmt == KZ_IVPS_FMT_ARGB8888 ? 4 : 3);
        ASSERT_EQ(ref.size(), n);
        EXPECT_GT(psnr(b.virt, reinterpret_cast<const uint8_t *>(ref.data()), n), 30.0);
    }

    // Quarter turns and flips are exact.
    struct Turn {
        // The last row combines both flips with a quarter turn. Flipping both ways is a half turn,
        // so the result is the same whichever step comes first.
        int flip, rot;
        const char *filter;
        uint32_t w, h;
    } turns[] = {{0, 1, "transpose=clock", 240, 320}, {0, 3, "transpose=cclock", 240, 320},
                 {0, 2, "hflip,vflip", 320, 240},     {1, 0, "vflip", 320, 240},
                 {2, 0, "hflip", 320, 240},           {3, 1, "transpose=clock,hflip,vflip", 240, 320}};
    for (const Turn &t : turns) {
        SCOPED_TRACE(t.filter);
        d = frame(b, 0, 0, 0);
        ASSERT_EQ(KZ_IVPS_FlipAndRotation(&s, t.flip, t.rot, &d), 0);
        ASSERT_EQ(d.u32Width, t.w);
        // 240 and 320 are multiples of 16, so the rows have no padding and the buffer can be
        // compared with ffmpeg's packed output in one piece.
        ASSERT_EQ(d.u32PicStride[0], t.w);
        ref = ffmpeg(t.filter, "nv12");
        ASSERT_EQ(ref.size(), size_t(t.w) * t.h * 3 / 2);
        EXPECT_EQ(std::memcmp(b.virt, ref.data(), ref.size()), 0);
    }
}

// Blends against direct sums: an ARGB8888 overlay with per-pixel alpha on
// an RGB background, and an opaque NV12 overlay on NV12.
TEST_F(Tdp, AlphaBlendIsTheWeightedSum)
{
    Cmm bg(64 * 64 * 3), ov(32 * 32 * 4), out(64 * 64 * 3);
    for (uint32_t i = 0; i < 64 * 64 * 3; ++i)
        bg.virt[i] = static_cast<uint8_t>(i * 13);
    for (uint32_t i = 0; i < 32 * 32; ++i) {
        ov.virt[4 * i + 0] = 200; // B
        ov.virt[4 * i + 1] = 100; // G
        ov.virt[4 * i + 2] = 10;  // R
        // The alpha wraps at 256, and as 5 is odd, the 1024 pixels run through all 256 values,
        // from fully transparent to fully opaque.
        ov.virt[4 * i + 3] = static_cast<uint8_t>(i * 5); // A
    }
    KZ_VIDEO_FRAME_T b = frame(bg, 64, 64, 64, KZ_IVPS_FMT_RGB888);
    KZ_VIDEO_FRAME_T o = frame(ov, 32, 32, 32, KZ_IVPS_FMT_ARGB8888);
    KZ_VIDEO_FRAME_T d = frame(out, 0, 0, 0);
    ASSERT_EQ(KZ_IVPS_AlphaBlending(&b, &o, (10 << 16) | 20, &d), 0); // placed at (16, 10)
    // The output was described without asking for RGB; the blend takes over the background's
    // format.
    EXPECT_EQ(d.enImgFormat, KZ_IVPS_FMT_RGB888);
    // Mismatches are counted and checked once, so a broken blend gives one failure instead of
    // thousands.
    int wrong = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            for (uint32_t k = 0; k < 3; ++k) {
                const int back = bg.virt[(y * 64 + x) * 3 + k];
                int want = back;
                // The overlay's box: x = 20 is rounded down to 16, so it spans columns 16 to 47
                // and rows 10 to 41. Everything outside must equal the background.
                if (x >= 16 && x < 48 && y >= 10 && y < 42) {
                    const uint32_t i = (y - 10) * 32 + (x - 16);
                    // The background stores R, G, B and the overlay B, G, R, A, so channel k of
                    // the one is byte 2 - k of the other.
                    const int a = ov.virt[4 * i + 3], c = ov.virt[4 * i + 2 - k];
                    // Adding 127 rounds to nearest instead of down. With c = 200, a = 100 and back
                    // = 50 the sum is 27750; 27877 / 255 gives 109, where plain division would
                    // give 108.
                    want = (c * a + back * (255 - a) + 127) / 255;
                }
                wrong += out.virt[(y * 64 + x) * 3 + k] != want;
            }
    EXPECT_EQ(wrong, 0);

    Cmm yb(64 * 64 * 3 / 2), yo(32 * 32 * 3 / 2), yd(64 * 64 * 3 / 2);
    std::memset(yb.virt, 50, yb.size);
    std::memset(yo.virt, 180, yo.size);
    b = frame(yb, 64, 64, 64);
    o = frame(yo, 32, 32, 32);
    d = frame(yd, 0, 0, 0);
    ASSERT_EQ(KZ_IVPS_AlphaBlending(&b, &o, (32 << 16) | 32, &d), 0);
    // Pixel (31, 31) is the last one diagonally outside the overlay, (32, 32) its first and (63,
    // 63) its last, so an offset of one in either direction shows up.
    EXPECT_EQ(yd.virt[31 * 64 + 31], 50);
    EXPECT_EQ(yd.virt[32 * 64 + 32], 180);
    EXPECT_EQ(yd.virt[63 * 64 + 63], 180);
    // Chroma starts after 64 * 64 luma bytes and has one row per two luma rows, so luma row 32 is
    // chroma row 16, while the byte column stays 32.
    EXPECT_EQ(yd.virt[64 * 64 + 16 * 64 + 32], 180); // chroma of (32, 32)
    EXPECT_EQ(yd.virt[64 * 64 + 15 * 64 + 30], 50);
}

} // namespace
