// The library frame: pixel-format tables, buffer sizes, result codes,
// padding, the time stamp, the start banner.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ivps_core.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_test.h"

using namespace kzivps;

namespace {

// The library's notice, information and debug lines are read by the tests
// of every file: the system log keeps every level for the whole program.
struct EveryLogLevel : ::testing::Environment {
    // Runs once before the first test. GoogleTest takes ownership of the registered environment
    // and deletes it, which is why the object made with new below is not freed here.
    void SetUp() override { KZ_SYS_SetLogLevel(7); }
};
::testing::Environment *const g_everyLogLevel = ::testing::AddGlobalTestEnvironment(new EveryLogLevel);

// Identifiers the tables do not know, such as 6, 63 or 0xFFFFFFFF, must fall back to driver code
// 6, 0 bits, 1 byte and not drawable, so a caller sees "no size" as 0 bits.
TEST(IvpsFormats, EveryIdentifierHasItsDriverCodeSizeAndBytes)
{
    // The bits count the whole picture per pixel, chroma included, while the bytes are those of
    // one stored pixel: identifier 1 has 12 bits but 1 byte. Identifier 64 has 2 bytes and still 0
    // bits.
    struct Case {
        uint32_t id, drv, bits, bytes;
        bool draw;
    } cases[] = {
        {0, 6, 12, 1, false},        {1, 0x00000, 12, 1, true},   {2, 0x10000, 12, 1, true},
        {3, 6, 16, 1, false},        {4, 6, 16, 1, false},        {5, 6, 24, 1, false},
        {6, 6, 0, 1, false},         {63, 6, 0, 1, false},        {64, 5, 0, 2, false},
        {65, 6, 24, 3, false},       {66, 6, 0, 1, false},        {69, 2, 16, 2, true},
        {70, 1, 16, 2, true},        {71, 4, 32, 4, true},        {72, 3, 24, 3, false},
        {73, 9, 32, 4, true},        {74, 6, 0, 1, false},        {80, 7, 16, 2, true},
        {81, 8, 16, 2, true},        {82, 0xF, 1, 1, true},       {83, 0x10006, 24, 3, false},
        {84, 6, 0, 1, false},        {0xFFFFFFFFu, 6, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ivps_fmt_to_drv(c.id), c.drv);
        EXPECT_EQ(ivps_fmt_bits(c.id), c.bits);
        EXPECT_EQ(ivps_fmt_pixel_bytes(c.id), c.bytes);
        EXPECT_EQ(ivps_fmt_drawable(c.id), c.draw);
    }
}

// The way back is not one to one: identifiers 3, 4 and 65 all go to driver code 6, and 6 comes
// back as 65. The low byte picks the format, so 0x10101 gives 70 like 1 does; with low byte 0 or 6
// the high part matters as well, as 0x10000 gives 2 and 0x10006 gives 83.
TEST(IvpsFormats, DriverCodesComeBackByLowByteAndHighRange)
{
    struct Case {
        uint32_t drv, id;
    } cases[] = {
        {0x00000, 1}, {0x10000, 2}, {0x20000, 2}, {1, 70},  {2, 69},       {3, 72},  {4, 71},  {5, 64},
        {6, 65},      {0x10006, 83}, {7, 80},     {8, 81},  {9, 73},       {0x0B, 82}, {0xF, 82}, {0x10101, 70},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ivps_fmt_from_drv(c.drv), c.id) << std::hex << c.drv;
    // Every drawable identifier survives the round trip.
    for (uint32_t id : {1u, 2u, 69u, 70u, 71u, 73u, 80u, 81u, 82u, 72u, 64u, 83u})
        EXPECT_EQ(ivps_fmt_from_drv(ivps_fmt_to_drv(id)), id) << id;
}

// The size is the row length times the height times the bits per pixel, divided by 8. Width 1000
// with align 64 becomes 1024, so 10 rows at 12 bits take 15360 bytes; 64 x 2 pixels at 1 bit take
// 16.
TEST(IvpsBufSize, SizesFollowStrideAlignAndBitsPerPixel)
{
    struct Case {
        uint32_t w, h, stride, align, fmt, size;
        const char *log; // error line, or null
    } cases[] = {
        {1920, 1080, 0, 0, 1, 3110400, nullptr},
        {1920, 1080, 2000, 64, 1, 0, "stride: 2000 not 64 aligned.!"},
        {1920, 1080, 2048, 64, 1, 2048 * 1080 * 3 / 2, nullptr},  // the stride replaces the width
        {1920, 1080, 2000, 0, 1, 2000 * 1080 * 3 / 2, nullptr},   // no align: any stride
        {1000, 10, 0, 64, 1, 1024 * 10 * 3 / 2, nullptr},         // the width rounded up to the align
        {100, 10, 0, 0, 71, 4000, nullptr},
        {64, 2, 0, 0, 82, 16, nullptr},
        {100, 10, 0, 0, 64, 0, nullptr},                          // no size
        {100, 10, 0, 0, 84, 0, nullptr},                          // above 83
        {0, 1080, 0, 0, 1, 0, "Invalid width 0 or height 1080!"},
        {1920, 0, 0, 0, 1, 0, "Invalid width 1920 or height 0!"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that the check for an empty log sees the lines of this
        // call alone. A format without a size returns 0 silently; a bad stride, width or height
        // also logs an error.
        kztest::LogCapture log;
        EXPECT_EQ(buf_size_calc(c.w, c.h, c.stride, c.align, c.fmt), c.size) << c.w << "x" << c.h << " " << c.fmt;
        // The log tag pads the function name on the left to 32 columns; buf_size_calc has 13
        // letters, which leaves 19 spaces.
        if (c.log)
            EXPECT_TRUE(log.contains(std::string("[E][") + std::string(32 - 13, ' ') + "buf_size_calc]") &&
                        log.contains(c.log))
                << c.log;
        else
            EXPECT_TRUE(log.lines().empty()) << c.w << "x" << c.h;
    }
}

// The positive error number goes into the low bits of the base: -16 is 0x10 and gives 0x800D0110.
// The last row tells joining from adding: 0x100 combined bit by bit with 0x7FF stays 0x7FF, where
// a sum would carry to 0x8FF.
TEST(IvpsCodes, DriverErrorsJoinTheirUnitBase)
{
    struct Case {
        uint32_t base;
        int32_t negErr;
        uint32_t code;
    } cases[] = {
        {KZ_ERR_IVPS_BASE, -16, 0x800D0110u},
        {KZ_ERR_IVPS_BASE, -2, 0x800D0102u},
        {KZ_ERR_IVPS_RGN_BASE, -22, 0x800D0216u},
        {KZ_ERR_IVPS_GDC_BASE, -1, 0x800D0301u},
        {KZ_ERR_IVPS_BASE, -KZ_IVPS_DRV_ERR_IGNORE, 0x800D07FFu},
    };
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<uint32_t>(drvCode(c.base, c.negErr)), c.code);
    // The sign counts: the driver reports errors as negative numbers, so 2047 itself is not the
    // ignore code.
    EXPECT_TRUE(drvIgnored(-2047));
    EXPECT_FALSE(drvIgnored(2047));
    EXPECT_FALSE(drvIgnored(-16));
}

// A picture of `w` x `h` pixels of `bpp` bytes in rows of `stride` pixels,
// with guard bytes after it, filled with 0xEE.
struct PadPicture {
    uint32_t bpp, stride, w, h;
    std::vector<uint8_t> buf;
    // Bytes past the last row that belong to no pixel; a fill that runs over the end changes them.
    static constexpr size_t kGuard = 64;
    PadPicture(uint32_t bpp_, uint32_t stride_, uint32_t w_, uint32_t h_)
        : bpp(bpp_), stride(stride_), w(w_), h(h_), buf(size_t(stride_) * bpp_ * h_ + kGuard, 0xEE) {}
    // The stride counts pixels, not bytes, so it is multiplied by bpp together with x.
    uint8_t at(uint32_t x, uint32_t y, uint32_t byte = 0) const { return buf[(size_t(y) * stride + x) * bpp + byte]; }
    bool guardIntact() const {
        for (size_t i = buf.size() - kGuard; i < buf.size(); ++i)
            if (buf[i] != 0xEE)
                return false;
        return true;
    }
};

TEST(IvpsPadFill, OnlyPixelsOutsideTheWindowTakeTheValue)
{
    // The window is half open: l and t are inside, r and b are the first column and row outside.
    // With l 8 and r 40, columns 8 to 39 keep their bytes.
    struct Case {
        const char *what;
        uint32_t bpp, stride, w, h;
        int32_t l, r, t, b;
    } cases[] = {
        {"quarter window", 1, 64, 64, 64, 0, 32, 0, 32},
        {"window inside", 1, 80, 64, 40, 8, 40, 5, 30},
        {"two-byte pixels", 2, 32, 30, 20, 3, 20, 2, 15},
        {"whole picture", 1, 64, 64, 16, 0, 64, 0, 16},
        // Windows that reach outside the picture write nothing outside it.
        {"window beyond the picture", 1, 64, 64, 16, -5, 100, -3, 40},
        {"right of the stride", 4, 16, 16, 8, 2, 300, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PadPicture p(c.bpp, c.stride, c.w, c.h);
        ivps_pad_fill(p.buf.data(), c.bpp, c.stride, c.w, c.h, c.l, c.r, c.t, c.b, 0x11);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.stride; ++x) {
                // A row above or below the window is filled over its full stride, but a row
                // crossing it only up to the width. In "window inside", row 0 changes all 80
                // pixels, while row 5 changes 0 to 7 and 40 to 63 and leaves 64 to 79. The casts
                // keep the comparison signed; a top of -3 taken as unsigned would put every row
                // outside.
                const bool rowOut = int32_t(y) < c.t || int32_t(y) >= c.b;
                const bool colOut = x < c.w && (int32_t(x) < c.l || int32_t(x) >= c.r);
                const uint8_t want = rowOut || colOut ? 0x11 : 0xEE;
                for (uint32_t k = 0; k < c.bpp; ++k)
                    ASSERT_EQ(p.at(x, y, k), want) << x << "," << y;
            }
        EXPECT_TRUE(p.guardIntact());
    }
}

TEST(IvpsClock, TimeStampsDoNotWrapPast2147Seconds)
{
    // Starts just below INT32_MAX, 2147483647; one more second gives 2148000000, which a signed
    // 32-bit count of microseconds could not hold.
    kz_clock_set_manual(2147000000ull);
    const uint64_t before = ivps_now_us();
    kz_clock_advance_us(1000000);
    const uint64_t after = ivps_now_us();
    kz_clock_set_speed(1.0);
    // Lower bounds rather than exact values, so the test does not depend on the clock standing
    // still between the calls.
    EXPECT_GE(before, 2147000000ull);
    EXPECT_GT(after, before);
    EXPECT_GT(after, uint64_t(INT32_MAX));
    EXPECT_GE(after - before, 1000000ull);
}

TEST(IvpsInit, PrintsItsBannerAndMayBeRepeated)
{
    kztest::TempRoot root;
    // The second pass shows that a repeated start succeeds and prints its banner again; each pass
    // has its own capture, so the counts are for one call.
    for (int i = 0; i < 2; ++i) {
        kztest::LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_EQ(KZ_IVPS_Init(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "KZ_IVPS_Init\n");
        // Four notice lines: two rules, the version and the build time. The name has 12 letters,
        // so 20 spaces pad it to 32 columns.
        EXPECT_EQ(log.count("[N][" + std::string(32 - 12, ' ') + "KZ_IVPS_Init]"), 4);
        EXPECT_EQ(log.count("----------------------------------------"), 2);
        EXPECT_TRUE(log.contains("IVPS: V1.0.0"));
        EXPECT_TRUE(log.contains("Build time: "));
    }
}

} // namespace
