// Dewarp on the simulated GDC engine: argument rules, the records it sends,
// engine failures, and the remap of an identity matrix and a shifting mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "ivps_core.h"
#include "kz_ivps_eng.h"
#include "kz_test.h"

using namespace kzivps;
using ivpstest::Cmm;
using ivpstest::frame;

namespace {

// Result codes such as 0x800D0116 are negative as int32_t; the cast lets them be compared with the
// unsigned constants without a sign mismatch.
uint32_t u(int32_t r) { return static_cast<uint32_t>(r); }

// Returns a copy of the counters at this moment, so each check calls it again to see what the last
// call changed.
kz_ivps_eng_stats stats()
{
    kz_ivps_eng_stats s;
    kz_ivps_eng_stats_get(KZ_IVPS_ENG_GDC, &s);
    return s;
}

// A valid attribute that the tests then change one field at a time. Zeroing first leaves mesh and
// region fields off, and the stride equal to the width puts the chroma right after w * h bytes.
KZ_IVPS_DEWARP_ATTR_T identity(uint16_t w, uint16_t h)
{
    KZ_IVPS_DEWARP_ATTR_T a;
    std::memset(&a, 0, sizeof a);
    a.nDstWidth = w;
    a.nDstHeight = h;
    a.nDstStride = w;
    a.eDstFormat = KZ_IVPS_FMT_NV12;
    a.tGdcCfg.bDewarpEnable = 1;
    a.tGdcCfg.bDewarpType = KZ_IVPS_DEWARP_PERSPECTIVE;
    // The diagonal of the 3 x 3 matrix stored row by row; the value is fixed point, so a plain 1
    // would not mean one.
    for (int i : {0, 4, 8})
        a.tGdcCfg.nPerspectiveMatrix[i] = KZ_IVPS_GDC_MATRIX_ONE;
    return a;
}

// Each test starts with fresh engine counters and ends by proving that nothing leaked. Buffers are
// locals of the test bodies, so they are freed before TearDown shuts the system down.
class Gdc : public ::testing::Test {
protected:
    void SetUp() override
    {
        KZ_SYS_Init();
        ivpstest::groupNodeForDeinit();
        kz_ivps_eng_reset(KZ_IVPS_ENG_GDC);
    }
    void TearDown() override
    {
        // Undoes the mode a test may have switched on, so that it does not reach the next test.
        kz_ivps_eng_no_work(KZ_IVPS_ENG_GDC, 0);
        KZ_IVPS_Deinit();
        // Checked only after KZ_IVPS_Deinit, because the engine's descriptor may stay open between
        // dewarp calls until then.
        EXPECT_EQ(stats().nOpenFds, 0u);
        KZ_SYS_USAGE_T use;
        KZ_SYS_GetUsage(&use);
        EXPECT_EQ(use.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
};

TEST_F(Gdc, ArgumentRulesRefuseBeforeTheEngine)
{
    // Room for one 64 x 64 picture in 4:2:0: a full luma plane and half as many chroma bytes.
    Cmm a(64 * 64 * 3 / 2), b(64 * 64 * 3 / 2);
    std::vector<kz_ivps_mesh_point> mesh(4);
    struct Case {
        const char *what;
        // Changes one thing in an otherwise valid call, so the code and log line belong to that
        // rule. The lambdas capture nothing and therefore convert to a plain function pointer.
        void (*change)(KZ_VIDEO_FRAME_T &, KZ_IVPS_DEWARP_ATTR_T &);
        uint32_t code;
        const char *log;
    } cases[] = {
        {"zero address", [](auto &s, auto &) { s.u64PhyAddr[0] = 0; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Is not postive interger 0"},
        {"NV21 source", [](auto &s, auto &) { s.enImgFormat = KZ_IVPS_FMT_NV21; }, KZ_ERR_IVPS_GDC_ILLEGAL,
         "GDC only support yuv420 semiplanar"},
        {"RGB output", [](auto &, auto &a) { a.eDstFormat = KZ_IVPS_FMT_RGB888; }, KZ_ERR_IVPS_GDC_ILLEGAL,
         "GDC only support yuv420 semiplanar"},
        {"matrix element 8 is 0", [](auto &, auto &a) { a.tGdcCfg.nPerspectiveMatrix[8] = 0; },
         KZ_ERR_IVPS_GDC_ILLEGAL, "CHN[0] nPerspectiveMatrix[8] is 0!"},
        {"kind 1", [](auto &, auto &a) { a.tGdcCfg.bDewarpType = 1; }, KZ_ERR_IVPS_GDC_ILLEGAL,
         "CHN[0] bDewarpType:1 is not support!"},
        {"mesh size 0",
         [](auto &, auto &a) {
             // Both mesh dimensions are set to 2 so that only the table size is left to be
             // refused.
             a.tGdcCfg.bDewarpType = KZ_IVPS_DEWARP_USER_MESH, a.tGdcCfg.nMeshWidth = a.tGdcCfg.nMeshHeight = 2;
             a.tGdcCfg.nMeshTableSize = 0;
         },
         KZ_ERR_IVPS_GDC_ILLEGAL, "size(0) should NOT be NULL!"},
        {"mesh width 0",
         [](auto &, auto &a) {
             // The width stays 0 from the zeroed attribute, while height and table size are valid,
             // so the call gets as far as the dimension check.
             a.tGdcCfg.bDewarpType = KZ_IVPS_DEWARP_USER_MESH, a.tGdcCfg.nMeshHeight = 2;
             a.tGdcCfg.nMeshTableSize = 32;
         },
         KZ_ERR_IVPS_GDC_ILLEGAL, "CHN[0] nMeshWidth or nMeshHeight is 0!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The destination needs only its address; its width and height are filled in from the
        // attribute on success.
        KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64), d = frame(b, 0, 0, 0);
        KZ_IVPS_DEWARP_ATTR_T at = identity(64, 64);
        // Set for every case, so the mesh cases cannot fail for a missing table address.
        at.tGdcCfg.nMeshTableVirAddr = reinterpret_cast<uintptr_t>(mesh.data());
        c.change(s, at);
        kztest::LogCapture log;
        EXPECT_EQ(u(KZ_IVPS_Dewarp(&s, &d, &at)), c.code);
        EXPECT_TRUE(log.contains(c.log));
        // The reset in SetUp put this count at 0, and it must still be 0 after each refusal: the
        // arguments are checked before the device is opened.
        EXPECT_EQ(stats().nOpens, 0u);
    }
    KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64), d = frame(b, 0, 0, 0);
    EXPECT_EQ(u(KZ_IVPS_Dewarp(&s, &d, nullptr)), KZ_ERR_IVPS_NULL_PTR);
    // With the warp off the matrix is not looked at.
    KZ_IVPS_DEWARP_ATTR_T off = identity(64, 64);
    off.tGdcCfg.bDewarpEnable = 0;
    off.tGdcCfg.nPerspectiveMatrix[8] = 0;
    EXPECT_EQ(KZ_IVPS_Dewarp(&s, &d, &off), 0);
}

TEST_F(Gdc, RecordsCarryTheAttributeAndTheSourceWindow)
{
    Cmm a(1920 * 1080 * 3 / 2), b(1920 * 1080 * 3 / 2);
    // Only the records sent matter here, so the engine is told to skip the picture work.
    kz_ivps_eng_no_work(KZ_IVPS_ENG_GDC, 1);
    std::vector<kz_ivps_mesh_point> mesh(3 * 2);
    KZ_IVPS_DEWARP_ATTR_T at = identity(640, 360);
    KZ_IVPS_GDC_CFG_ATTR_T &c = at.tGdcCfg;
    c.bDewarpType = KZ_IVPS_DEWARP_USER_MESH;
    c.nMeshStartX = 1, c.nMeshStartY = 2, c.nInterStartX = 3, c.nInterStartY = 4;
    c.nMeshWidth = 3, c.nMeshHeight = 2;
    c.nMeshTableVirAddr = reinterpret_cast<uintptr_t>(mesh.data());
    c.nMeshTableSize = 0x10000 + 48; // the record keeps the low 16 bits
    c.bRoiEnable = 1, c.nRoiX = 8, c.nRoiW = 100;
    // The record has narrower fields for some of these words: 0x1236 arrives as its low byte 0x36,
    // and 9 arrives as the flag 1.
    c.nWord32 = 0x55, c.nWord36 = 0x1236, c.nWord40 = 0x40, c.nWord48 = 9;
    KZ_VIDEO_FRAME_T s = frame(a, 1920, 1080, 1920), d = frame(b, 0, 0, 0);
    // Left and top are 0 from the zeroed frame, so the window is exactly the whole picture, the
    // largest one still accepted.
    s.s16OffsetRight = 1920, s.s16OffsetBottom = 1080;
    s.u64PTS = 1234, s.u64SeqNum = 56;
    ASSERT_EQ(KZ_IVPS_Dewarp(&s, &d, &at), 0);
    gdc_drv_attr ga;
    ASSERT_EQ(kz_ivps_eng_last_attr(KZ_IVPS_ENG_GDC, &ga, sizeof ga), sizeof ga);
    EXPECT_EQ(ga.bWarpEnable, 1);
    EXPECT_EQ(ga.eWarpType, 0);
    EXPECT_EQ(ga.nMeshGrid[0], 1u);
    EXPECT_EQ(ga.nMeshGrid[1], 2u);
    EXPECT_EQ(ga.nMeshGrid[2], 3u);
    EXPECT_EQ(ga.nMeshGrid[3], 4u);
    EXPECT_EQ(ga.nMeshSize, 48);
    // The chroma address is derived from the output stride and height: 640 * 360 puts it 230400
    // bytes after the luma.
    EXPECT_EQ(ga.nPhyAddrC, b.phys + 640ull * 360);
    EXPECT_EQ(ga.bRoiEnable, 1);
    EXPECT_EQ(ga.nRoiW, 100);
    EXPECT_EQ(ga.nAttrWord32, 0x55u);
    EXPECT_EQ(ga.nAttrWord36, 0x36);
    EXPECT_EQ(ga.bAttrWord48, 1);
    EXPECT_EQ(ga.eFormatId, 1);
    EXPECT_EQ(ga.nWord72, -1);
    ivps_drv_frame in;
    ASSERT_EQ(kz_ivps_eng_last_frame(KZ_IVPS_ENG_GDC, &in, sizeof in), sizeof in);
    EXPECT_EQ(in.bWindow, 1);
    EXPECT_EQ(in.nWidth, 1920);
    EXPECT_EQ(in.nFullHeight, 1080);
    EXPECT_EQ(in.nPts, 1234u);
    // The source frame gives only the address of plane 0; the library works out the second one as
    // stride times height.
    EXPECT_EQ(in.nPhyAddr[1], a.phys + 1920ull * 1080);
    EXPECT_EQ(d.u64SeqNum, 56u);
    EXPECT_EQ(d.u32Width, 640u);
    // The counters are indexed by command number less 0x1010. One mesh call so far; the count must
    // still be 1 after the perspective call below.
    EXPECT_EQ(stats().nCmd[KZ_IVPS_IOC_GDC_MESH_CONFIG - 0x1010], 1u);

    // A window past the picture is not used; the perspective kind sends no mesh.
    s.s16OffsetRight = 2000;
    at = identity(640, 360);
    ASSERT_EQ(KZ_IVPS_Dewarp(&s, &d, &at), 0);
    ASSERT_EQ(kz_ivps_eng_last_frame(KZ_IVPS_ENG_GDC, &in, sizeof in), sizeof in);
    EXPECT_EQ(in.bWindow, 0);
    EXPECT_EQ(in.nFullWidth, 1920);
    ASSERT_EQ(kz_ivps_eng_last_attr(KZ_IVPS_ENG_GDC, &ga, sizeof ga), sizeof ga);
    EXPECT_EQ(ga.eWarpType, 2);
    EXPECT_EQ(ga.nPerspectiveMatrix[4], KZ_IVPS_GDC_MATRIX_ONE);
    EXPECT_EQ(stats().nCmd[KZ_IVPS_IOC_GDC_MESH_CONFIG - 0x1010], 1u);
}

// A picture whose every pixel differs from its neighbours.
void paint(Cmm &m, uint32_t w, uint32_t h)
{
    // A step of 3 per column and 7 per row makes a wrong position visible: moving by 8 columns and
    // 4 rows changes a luma byte by 24 + 28 = 52, modulo 256.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            m.virt[y * w + x] = static_cast<uint8_t>(x * 3 + y * 7);
    for (uint32_t i = 0; i < w * h / 2; ++i)
        m.virt[w * h + i] = static_cast<uint8_t>(i * 5 + 1);
}

TEST_F(Gdc, IdentityReturnsTheInputAndAShiftingMeshMovesIt)
{
    const uint32_t w = 64, h = 48;
    Cmm a(w * h * 3 / 2), b(w * h * 3 / 2);
    paint(a, w, h);
    KZ_VIDEO_FRAME_T s = frame(a, w, h, w), d = frame(b, 0, 0, 0);
    KZ_IVPS_DEWARP_ATTR_T at = identity(w, h);
    ASSERT_EQ(KZ_IVPS_Dewarp(&s, &d, &at), 0);
    // Compares luma and chroma together, 4608 bytes for 64 x 48, so an identity warp may not alter
    // even an edge pixel.
    EXPECT_EQ(std::memcmp(a.virt, b.virt, w * h * 3 / 2), 0);

    // Every output pixel from 8 to the right and 4 below; the table holds
    // exactly its points, so reading past it would show.
    std::vector<kz_ivps_mesh_point> mesh;
    for (uint32_t j = 0; j < 3; ++j)
        for (uint32_t i = 0; i < 5; ++i) {
            // The points are spread evenly from the first to the last output pixel: across 64
            // columns they stand at 0, 15.75, 31.5, 47.25 and 63. Each holds the source position
            // to read, so the second column of points reads from x 23.75.
            const double ox = i * (w - 1) / 4.0, oy = j * (h - 1) / 2.0; // whole 1/16 pixels
            mesh.push_back({int32_t((ox + 8) * KZ_IVPS_GDC_MESH_ONE), int32_t((oy + 4) * KZ_IVPS_GDC_MESH_ONE)});
        }
    at.tGdcCfg.bDewarpType = KZ_IVPS_DEWARP_USER_MESH;
    at.tGdcCfg.nMeshWidth = 5;
    at.tGdcCfg.nMeshHeight = 3;
    at.tGdcCfg.nMeshTableSize = static_cast<uint32_t>(mesh.size() * sizeof mesh[0]);
    at.tGdcCfg.nMeshTableVirAddr = reinterpret_cast<uintptr_t>(mesh.data());
    ASSERT_EQ(KZ_IVPS_Dewarp(&s, &d, &at), 0);
    int wrong = 0;
    // The last 4 rows and 8 columns are left out, because their source lies outside the picture.
    for (uint32_t y = 0; y + 4 < h; ++y)
        for (uint32_t x = 0; x + 8 < w; ++x)
            wrong += b.virt[y * w + x] != a.virt[(y + 4) * w + x + 8];
    // Chroma has half the resolution, so the same shift is 4 byte pairs and 2 rows; k goes through
    // both bytes of a pair.
    for (uint32_t y = 0; y + 2 < h / 2; ++y)
        for (uint32_t x = 0; x + 4 < w / 2; ++x)
            for (uint32_t k = 0; k < 2; ++k)
                wrong += b.virt[w * h + y * w + 2 * x + k] != a.virt[w * h + (y + 2) * w + 2 * (x + 4) + k];
    EXPECT_EQ(wrong, 0);

    // A table too small for its points is refused by the engine.
    at.tGdcCfg.nMeshTableSize -= sizeof mesh[0];
    kztest::LogCapture log;
    EXPECT_EQ(u(KZ_IVPS_Dewarp(&s, &d, &at)), 0x800D0116u);
    EXPECT_TRUE(log.contains("GDC offline chn mesh config fail!"));
}

TEST_F(Gdc, EngineFailuresComeBackOnce)
{
    Cmm a(64 * 64 * 3 / 2), b(64 * 64 * 3 / 2);
    // An error from a command is joined to the base, so 16 gives 0x800D0110, and the log prints it
    // in hexadecimal as 10. A failed open has a fixed code of its own.
    struct Case {
        uint32_t cmd;
        int err;
        uint32_t code;
        const char *log;
    } cases[] = {
        {KZ_IVPS_IOC_ENG_ATTR_SET, 5, 0x800D0105, "ioctl gdc attr set errno=5"},
        {KZ_IVPS_IOC_ENG_SEND, 16, 0x800D0110, "ioctl gdc send errno=10"},
        {KZ_IVPS_ENG_OPEN, 2, KZ_ERR_IVPS_GDC_CHN_FD, "GDC VAL error ret = -2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        // Closes the descriptor left by the successful call that ended the previous round; without
        // this the open case would never reach the open.
        KZ_IVPS_Deinit();
        kz_ivps_eng_reset(KZ_IVPS_ENG_GDC);
        kz_ivps_eng_fail(KZ_IVPS_ENG_GDC, c.cmd, c.err);
        KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64), d = frame(b, 0, 0, 0);
        KZ_IVPS_DEWARP_ATTR_T at = identity(64, 64);
        kztest::LogCapture log;
        EXPECT_EQ(u(KZ_IVPS_Dewarp(&s, &d, &at)), c.code);
        EXPECT_EQ(log.count(c.log), 1);
        // The armed failure is used up by one call, and the library must recover: the same
        // arguments now succeed.
        EXPECT_EQ(KZ_IVPS_Dewarp(&s, &d, &at), 0);
    }
    // An answer without a frame; the destination stays as it was.
    KZ_VIDEO_FRAME_T s = frame(a, 64, 64, 64), d = frame(b, 0, 0, 0);
    // A copy of the whole structure, so the comparison below catches a change to any field of the
    // destination when no frame comes back.
    const KZ_VIDEO_FRAME_T before = d;
    KZ_IVPS_DEWARP_ATTR_T at = identity(64, 64);
    kz_ivps_eng_drop_next(KZ_IVPS_ENG_GDC);
    EXPECT_EQ(u(KZ_IVPS_Dewarp(&s, &d, &at)), KZ_ERR_IVPS_GDC_NO_DATA);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
}

} // namespace
