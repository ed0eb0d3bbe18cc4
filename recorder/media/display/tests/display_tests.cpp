// The display, the video-output helpers and the rear preview against the
// video-output library's call log and its composed panel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kz_commvo.h"
#include "kz_board.h"
#include "kz_common.h"
#include "kz_display.h"
#include "kz_display_testing.h"
#include "kz_fb0.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_eng.h"
#include "kz_mediacfg.h"
#include "kz_mediamsg.h"
#include "kz_objt.h"
#include "kz_rearprev.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "kz_vo.h"
#include "kz_vo_testing.h"

namespace {

// Copies the library's string and frees it, so callers own nothing. A null log reads as an empty
// one.
std::string voLog()
{
    char *l = kz_vo_testing_log();
    std::string s = l ? l : "";
    free(l);
    return s;
}

// The names of the logged calls, one per line ("KZ_VO_Enable").
std::vector<std::string> voCalls()
{
    std::vector<std::string> out;
    std::istringstream in(voLog());
    // Cuts each line at its first bracket: "KZ_VO_Enable(0) = 0" becomes "KZ_VO_Enable". A line
    // without a bracket is kept whole.
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(0, line.find('(')));
    return out;
}

// Turns "SetPubAttr Enable" into KZ_VO_SetPubAttr and KZ_VO_Enable, the form voCalls returns.
// Extra spaces add no entries, so a case with an empty call list still compares correctly.
std::vector<std::string> split(const std::string &names)
{
    std::vector<std::string> out;
    std::istringstream in(names);
    for (std::string n; in >> n;)
        out.push_back("KZ_VO_" + n);
    return out;
}

// Module messages the media module's send function would have sent.
struct Sent {
    std::string src, des;
    uint32_t id;
};
// Guards g_sent, because captureSend runs on whichever thread sends the message.
std::mutex g_sentMu;
std::vector<Sent> g_sent;
// Keeps the sender, receiver and id and drops the payload. Returning 0 tells the sender that the
// message went out.
int captureSend(const char *src, const char *des, uint32_t id, const void *, int)
{
    std::lock_guard<std::mutex> g(g_sentMu);
    g_sent.push_back({src, des, id});
    return 0;
}

// A picture in contiguous memory whose luma is `bg`, with boxes.
struct Pic {
    KZ_VIDEO_FRAME_T f{};
    void *vir = nullptr;
    uint64_t phys = 0;
    uint32_t stride;
    Pic(uint32_t w, uint32_t h, uint8_t bg)
    {
        // Rounds up to a multiple of 64, so a row can be longer than the picture: a width of 540
        // gives a stride of 576 and 480 gives 512, while 960 and 1280 stay as they are.
        stride = (w + 63) / 64 * 64;
        const uint32_t size = stride * h * 3 / 2;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &vir, size, 0, "disp_test"), 0);
        memset(vir, bg, stride * h);
        // 128 is neutral chroma, so the picture is pure grey and the tests can judge it by its
        // luma alone.
        memset(static_cast<uint8_t *>(vir) + stride * h, 128, stride * h / 2);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = f.u32PicStride[1] = stride;
        f.u64PhyAddr[0] = phys;
        f.u64PhyAddr[1] = phys + uint64_t(stride) * h;
        f.u64VirAddr[0] = uint64_t(uintptr_t(vir));
        f.u64VirAddr[1] = f.u64VirAddr[0] + uint64_t(stride) * h;
        // The memory comes from KZ_SYS_MemAlloc and not from a pool, so there is no block id to
        // carry.
        f.u32BlkId[0] = f.u32BlkId[1] = f.u32BlkId[2] = -1;
        f.u32FrameSize = size;
    }
    // Frames made by mf() hold only the addresses of this memory, so the Pic has to outlive every
    // use of them.
    ~Pic() { KZ_SYS_MemFree(phys, vir); }
    // Writes luma only and does not clip, so the box must lie inside the picture. Rows are stepped
    // by stride, not by width.
    void box(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t y)
    {
        for (uint32_t r = y0; r < y0 + h; ++r)
            memset(static_cast<uint8_t *>(vir) + size_t(r) * stride + x0, y, w);
    }
    // A media frame of `kind` on the stack around the picture.
    MediaFrame mf(int kind)
    {
        MediaFrame m;
        memset(&m, 0, sizeof m);
        m.nType = kind;
        m.nRef = 1;
        *MF_DESC(&m, KZ_VIDEO_FRAME_T) = f;
        return m;
    }
};

struct VoEnv : ::testing::Test {
    kztest::TempRoot root;
    // Counted once the common pool exists, so a higher count in TearDown means that a test left a
    // pool of its own behind.
    uint32_t poolsBefore = 0;
    // Brings up the system, then the pools, then the video output; TearDown goes the other way.
    // The testing state and the global records are cleared here because they outlast a single test
    // in the process.
    void SetUp() override
    {
        ResetMediaCfg();
        kz_vo_testing_forget();
        ASSERT_EQ(KZ_SYS_Init(), 0);
        KZ_POOL_FLOORPLAN_T plan{};
        // Room for a 1920 x 1080 semi-planar picture with its height rounded up to 16: 1920 x 1088
        // x 3 / 2 = 3133440 bytes.
        plan.CommPool[0].u64BlkSize = 1920 * 1088 * 3 / 2;
        plan.CommPool[0].u32BlkCnt = 6;
        plan.CommPool[0].u64MetaSize = 512;
        snprintf(plan.CommPool[0].szPartitionName, sizeof plan.CommPool[0].szPartitionName, "anonymous");
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        poolsBefore = u.u32Pools;
        ASSERT_EQ(KZ_VO_Init(), 0);
        // Comes after KZ_VO_Init so that the log the tests compare starts with their own calls.
        kz_vo_testing_reset();
        {
            std::lock_guard<std::mutex> g(g_sentMu);
            g_sent.clear();
        }
        MediaSetMsgHandle(captureSend);
        // Makes InitDisplay bind the graphic layer too, which the expected call logs include.
        GetVOConfig()->bGraphicLayer = 1;
        // Whether a picture was already shown is remembered for the process, so without this the
        // screen would be switched on in the first test only.
        DisplayTestForgetFirstPicture();
    }
    void TearDown() override
    {
        MediaSetMsgHandle(nullptr);
        EXPECT_EQ(KZ_VO_Deinit(), 0) << "the device was left enabled";
        // Usage is read while the pools still exist; after KZ_POOL_Exit a block that was not
        // returned could no longer be told apart.
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        EXPECT_EQ(u.u32Mappings, 0u);
        EXPECT_EQ(u.u32Pools, poolsBefore) << "a private pool was left";
        EXPECT_EQ(KZ_POOL_Exit(), 0);
        KZ_SYS_Deinit();
        // Finds objects that a test created and did not delete.
        EXPECT_EQ(KZObjtOutstanding(), 0);
        kz_vo_testing_forget();
    }
    // Board commands such as ScreenPower_On end up in this file under the temporary root, where
    // the tests search for them.
    std::string commands() const { return root.read("/.host/commands.log"); }
};

// ---- video-output helpers ---------------------------------------------

struct CommVO : VoEnv {
    VOConfig cfg{};
    // Gives every layer the same rectangle at the origin, with its index as its id. A test that
    // wants layers side by side has to move them afterwards.
    void layerCfg(uint32_t w, uint32_t h, uint32_t mode, uint32_t layers = 1)
    {
        cfg.u32DevId = 0;
        cfg.stPubAttr = {1, 1920, 1080, 39, 0};
        cfg.u32FifoDepth = 3;
        cfg.u32LayerNum = layers;
        for (uint32_t i = 0; i < layers; ++i) {
            VOLayerCfg &l = cfg.astLayer[i];
            l.u32LayerId = i;
            l.u32ChnMode = mode;
            l.stAttr.stDispRect = {0, 0, w, h};
            l.stAttr.stImageSize = {w, h};
            l.stAttr.u32FifoDepth = 7; // replaced by the record's
        }
    }
};

TEST_F(CommVO, ChannelTilingOfEveryModeFollowsTheRounding)
{
    // Sizes and positions are rounded separately. A channel's width goes down to a multiple of 16
    // and its height to a multiple of 2, while row positions go down to 16. In mode 9 a row is
    // 1080 / 8 = 135 high: the size becomes 134, but the last row starts at 7 x 135 = 945, rounded
    // to 944. Working from 134 would give 928.
    struct Case {
        uint32_t mode, w, h;
        uint32_t chns, cw, ch;      // channel count and size
        int32_t lastX, lastY;        // where the last channel sits
    } cases[] = {
        {0, 1920, 1080, 1, 1920, 1080, 0, 0},
        {1, 1920, 1080, 2, 960, 540, 960, 0},
        {2, 1920, 1080, 4, 960, 540, 960, 528},   // 540 rounded down to 16
        {3, 1920, 1080, 8, 640, 360, 640, 720},   // eight of nine cells
        {4, 1920, 1080, 9, 640, 360, 1280, 720},
        {5, 1920, 1080, 16, 480, 270, 1440, 800},
        {6, 1920, 1080, 25, 384, 216, 1536, 864},
        {7, 1920, 1080, 36, 320, 180, 1600, 896},
        {8, 1920, 1080, 49, 272, 154, 1632, 912}, // 274 -> 272; 154 x 6 = 924 -> 912
        {9, 1920, 1080, 64, 240, 134, 1680, 944}, // 135 rounded down to 2
        {10, 1920, 1080, 8, 960, 270, 960, 800},  // 2 columns, 4 rows
        {3, 1280, 720, 8, 416, 240, 416, 480},    // 426 -> 416
        {0, 480, 960, 1, 480, 960, 0, 0},
        {10, 480, 960, 8, 240, 240, 240, 720},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " on " + std::to_string(c.w) + "x" + std::to_string(c.h));
        // Clears the call counts, so that the EnableChn count below belongs to this case alone.
        kz_vo_testing_reset();
        layerCfg(c.w, c.h, c.mode);
        ASSERT_EQ(StartVO(&cfg), 0);
        EXPECT_EQ(kz_vo_testing_calls("KZ_VO_EnableChn"), c.chns);
        KZ_VO_CHN_ATTR_T a{};
        ASSERT_EQ(KZ_VO_GetChnAttr(0, 0, &a), 0);
        EXPECT_EQ(a.stRect.s32X, 0);
        EXPECT_EQ(a.stRect.s32Y, 0);
        EXPECT_EQ(a.stRect.u32Width, c.cw);
        EXPECT_EQ(a.stRect.u32Height, c.ch);
        EXPECT_EQ(a.u32FifoDepth, 3u);
        ASSERT_EQ(KZ_VO_GetChnAttr(0, c.chns - 1, &a), 0);
        EXPECT_EQ(a.stRect.s32X, c.lastX);
        EXPECT_EQ(a.stRect.s32Y, c.lastY);
        EXPECT_EQ(kz_vo_testing_chn_enabled(0, c.chns - 1), 1);
        // The channel after the last one must be off, but it can be asked about only while its
        // number is below the library's limit.
        if (c.chns < KZ_VO_MAX_CHN) {
            EXPECT_EQ(kz_vo_testing_chn_enabled(0, c.chns), 0);
        }
        KZ_VO_VIDEO_LAYER_ATTR_T la{};
        ASSERT_EQ(KZ_VO_GetVideoLayerAttr(0, &la), 0);
        EXPECT_EQ(la.u32FifoDepth, 3u) << "the record's FIFO depth goes into the layer";
        // The two calls report success differently: StartVO returns 0, StopVO returns 1.
        EXPECT_EQ(StopVO(&cfg), 1);
        EXPECT_EQ(kz_vo_testing_dev_enabled(0), 0);
        EXPECT_EQ(kz_vo_testing_layer_enabled(0), 0);
        EXPECT_EQ(kz_vo_testing_layer_bound(0), -1);
        EXPECT_EQ(kz_vo_testing_graphic_bound(0), -1);
    }
    // Mode 10 on 1920 x 1080: rows at 0, 256, 528 and 800.
    layerCfg(1920, 1080, 10);
    ASSERT_EQ(StartVO(&cfg), 0);
    // Each row is 270 high and its start is rounded down to 16: 270 becomes 256, 540 becomes 528
    // and 810 becomes 800.
    const int32_t rows[4] = {0, 256, 528, 800};
    for (uint32_t i = 0; i < 8; ++i) {
        KZ_VO_CHN_ATTR_T a{};
        ASSERT_EQ(KZ_VO_GetChnAttr(0, i, &a), 0);
        // Channels run left to right and then down, two to a row: channel 5 is in the right column
        // of row 2, at (960, 528).
        EXPECT_EQ(a.stRect.s32X, i % 2 ? 960 : 0);
        EXPECT_EQ(a.stRect.s32Y, rows[i / 2]);
    }
    EXPECT_EQ(StopVO(&cfg), 1);
    // Mode 10 is the last one, so 11 is refused. A null record is refused by both calls, each with
    // its own failure value.
    EXPECT_EQ(StartVOChnl(0, 11, 1), -1);
    EXPECT_EQ(StartVO(nullptr), -1);
    EXPECT_EQ(StopVO(nullptr), 0);
}

TEST_F(CommVO, FailuresRetryAndUndoInReverseOrder)
{
    // One injected failure per case: `after` calls of `fail` succeed first, then `times` calls
    // fail, and -1 keeps them failing. The expected calls show the undo running backwards from the
    // failing step. When the second channel fails, both channels are disabled, the failing one
    // included.
    struct Case {
        const char *what;
        const char *fail;
        int after, times;
        int32_t expect;
        const char *calls; // after SetPubAttr
        int devOn, layerOn;
    } cases[] = {
        {"attributes refused", "KZ_VO_SetPubAttr", 0, 1, 0x61, "", 0, 0},
        {"enable succeeds on the last retry", "KZ_VO_Enable", 0, 3, 0,
         "Enable Enable Enable Enable SetVideoLayerAttr EnableVideoLayer GetVideoLayerAttr SetChnAttr EnableChn "
         "SetChnAttr EnableChn BindVideoLayer BindGraphicLayer",
         1, 1},
        {"enable keeps failing: four tries", "KZ_VO_Enable", 0, -1, 0x61, "Enable Enable Enable Enable", 0, 0},
        {"layer attributes", "KZ_VO_SetVideoLayerAttr", 0, 1, 0x61, "Enable SetVideoLayerAttr Disable", 0, 0},
        {"layer enable", "KZ_VO_EnableVideoLayer", 0, 1, 0x61,
         "Enable SetVideoLayerAttr EnableVideoLayer Disable", 0, 0},
        {"second channel", "KZ_VO_EnableChn", 1, 1, 0x61,
         "Enable SetVideoLayerAttr EnableVideoLayer GetVideoLayerAttr SetChnAttr EnableChn SetChnAttr EnableChn "
         "DisableChn DisableChn DisableVideoLayer Disable",
         0, 0},
        {"binding", "KZ_VO_BindVideoLayer", 0, 1, 0x61,
         "Enable SetVideoLayerAttr EnableVideoLayer GetVideoLayerAttr SetChnAttr EnableChn SetChnAttr EnableChn "
         "BindVideoLayer DisableChn DisableChn DisableVideoLayer Disable",
         0, 0},
        {"graphic layer", "KZ_VO_BindGraphicLayer", 0, 1, 0x61,
         "Enable SetVideoLayerAttr EnableVideoLayer GetVideoLayerAttr SetChnAttr EnableChn SetChnAttr EnableChn "
         "BindVideoLayer BindGraphicLayer DisableChn DisableChn DisableVideoLayer Disable",
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kz_vo_testing_forget();
        ASSERT_EQ(KZ_VO_Init(), 0);
        kz_vo_testing_reset();
        // The retry case expects 0 from StartVO but still needs a real error to inject, hence
        // 0x61. With three failures, the fourth KZ_VO_Enable succeeds: one first try and three
        // retries.
        kz_vo_testing_fail_at(c.fail, c.expect ? c.expect : 0x61, c.after, c.times);
        layerCfg(1920, 1080, 1);
        // Needed for the expected BindGraphicLayer at the end of a start, and for the case in
        // which that call fails.
        cfg.bGraphicLayer = 1;
        kztest::LogCapture log;
        EXPECT_EQ(StartVO(&cfg), c.expect);
        std::vector<std::string> want = split(std::string("SetPubAttr ") + c.calls);
        EXPECT_EQ(voCalls(), want);
        EXPECT_EQ(kz_vo_testing_dev_enabled(0), c.devOn);
        EXPECT_EQ(kz_vo_testing_layer_enabled(0), c.layerOn);
        // Picks the case by the word "four" in its title, so the title cannot be reworded freely.
        // The number in brackets counts the retries left, from 3 down to 1.
        if (std::string(c.what).find("four") != std::string::npos) {
            EXPECT_TRUE(log.contains("KZ_VO_Enable fail, start to retry [3]"));
            EXPECT_TRUE(log.contains("KZ_VO_Enable fail, start to retry [1]"));
            EXPECT_TRUE(log.contains("VO enable 0 failed with 0x61!"));
        }
        // Takes the injected code back before StopVO, which matters most for the failure set to go
        // on without end.
        kz_vo_testing_fail(c.fail, 0);
        // Only a start that succeeded needs stopping; the failed ones have already taken the
        // device down.
        if (c.devOn) {
            EXPECT_EQ(StopVO(&cfg), 1);
        }
    }
    // Layers brought up before a failing one stay up.
    kz_vo_testing_forget();
    ASSERT_EQ(KZ_VO_Init(), 0);
    layerCfg(960, 1080, 0, 2);
    // Two layers of 960 x 1080 side by side on the 1920 wide output; layerCfg put both at the
    // origin.
    cfg.astLayer[1].stAttr.stDispRect.s32X = 960;
    // The first layer's enable passes and the second one's fails. The code differs from the 0x61
    // used above, so the returned value must come from this injection.
    kz_vo_testing_fail_at("KZ_VO_EnableVideoLayer", 0x62, 1, 1);
    EXPECT_EQ(StartVO(&cfg), 0x62);
    EXPECT_EQ(kz_vo_testing_layer_enabled(0), 1);
    EXPECT_EQ(kz_vo_testing_layer_bound(0), 0);
    EXPECT_EQ(kz_vo_testing_layer_enabled(1), 0);
    // The device is switched off although the first layer is still enabled and bound.
    EXPECT_EQ(kz_vo_testing_dev_enabled(0), 0);
    // Only the first layer came up, so the record is cut to one layer before it is used to clean
    // up.
    cfg.u32LayerNum = 1;
    StopVO(&cfg);
}

// ---- display ----------------------------------------------------------

struct Display : VoEnv {
    TVOObjt *disp = nullptr;
    // The display has to go before the base class counts pools, blocks and objects. Tests that
    // take it down themselves set disp to null, which keeps it from being taken down twice.
    void TearDown() override
    {
        if (disp)
            DeinitDisplay(disp);
        disp = nullptr;
        VoEnv::TearDown();
    }
    void init()
    {
        disp = InitDisplay();
        ASSERT_NE(disp, nullptr);
    }
    // Offers the black frames so that the next frame is a picture.
    void skipBlack()
    {
        Pic p(960, 540, 60);
        MediaFrame m = p.mf(0);
        // Each send shows one black frame in place of the picture offered, so the count falls to
        // zero and this picture itself does not appear.
        while (DisplayTestBlackLeft(disp) > 0)
            SendMF2Display(&m, disp);
    }
    // Describes the newest picture on layer 0, channel 0. Its u32Sends counts the frames sent so
    // far, so comparing it before and after a call shows whether something reached the output.
    KZ_VO_TESTING_PIC_T last()
    {
        KZ_VO_TESTING_PIC_T p{};
        EXPECT_EQ(kz_vo_testing_picture(0, 0, &p), 0);
        return p;
    }
    // The composed panel seen upright (turned a quarter clockwise, the
    // interface's 960 x 376 view): luma-like grey of upright (x, y).
    std::vector<uint32_t> panel;
    void compose()
    {
        uint32_t w = 0, h = 0;
        panel.assign(480 * 960, 0);
        ASSERT_EQ(kz_vo_testing_compose(0, panel.data(), panel.size(), &w, &h), 0);
        ASSERT_EQ(w, 480u);
        ASSERT_EQ(h, 960u);
    }
    // An upright x runs up the panel's rows and an upright y is its column. Upright (20, 355) is
    // row 939, column 355, which is pixel 939 x 480 + 355 = 451075. The low byte serves as the
    // brightness because the test pictures are grey.
    int upright(int x, int y) const { return int(panel[size_t(959 - x) * 480 + y] & 0xFF); }
};

TEST_F(Display, InitBringsTheOutputUpAndDeinitTakesItDown)
{
    kztest::LogCapture log;
    init();
    // Taken before the query below, which would add a line of its own to the log.
    const std::string calls = voLog();
    KZ_VO_VIDEO_LAYER_ATTR_T la{};
    ASSERT_EQ(KZ_VO_GetVideoLayerAttr(0, &la), 0);
    // The layer's pool id is not fixed, so it is read back from the layer and put into the
    // expected text.
    const std::string want = "KZ_VO_SetPubAttr(0, {1, 480, 960, 39, 0}) = 0\n"
                             "KZ_VO_Enable(0) = 0\n"
                             "KZ_VO_SetVideoLayerAttr(0, {0, 0, 480, 960; 480 x 960; sync 39, fmt 1, fifo 1, chn 1, "
                             "pool " +
                             std::to_string(la.s32PoolId) +
                             "})" + " = 0\n"
                             "KZ_VO_EnableVideoLayer(0) = 0\n"
                             "KZ_VO_GetVideoLayerAttr(0) = 0\n"
                             "KZ_VO_SetChnAttr(0, 0, {0, 0, 480, 960, 1}) = 0\n"
                             "KZ_VO_EnableChn(0, 0) = 0\n"
                             "KZ_VO_BindVideoLayer(0, 0) = 0\n"
                             "KZ_VO_BindGraphicLayer(0, 0) = 0\n";
    EXPECT_EQ(calls, want);
    EXPECT_TRUE(log.contains("Start VO success."));
    EXPECT_TRUE(log.contains("Initialize frame buffer success."));
    // With all eight blocks free, bringing the output up holds none of the layer's pool.
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(la.s32PoolId), 8u);
    // The screen went off before the output started; the framebuffer holds
    // the panel's geometry at 32 bits for the interface.
    EXPECT_NE(commands().find("board: ScreenPower_Off"), std::string::npos);
    EXPECT_EQ(commands().find("board: ScreenPower_On"), std::string::npos);
    kz_fb0_geometry g{};
    ASSERT_EQ(kz_fb0_get_geometry(&g), 0);
    EXPECT_EQ(g.bits_per_pixel, 32u);
    // 480 pixels of 4 bytes, so rows follow each other without padding.
    EXPECT_EQ(g.line_length, 480u * 4);
    // -1 is the front view, the entry a new display starts with.
    EXPECT_EQ(GetDispFilter(disp), -1);
    // Drops the start-up calls, leaving only those of the takedown to compare.
    kz_vo_testing_reset();
    DeinitDisplay(disp);
    disp = nullptr;
    EXPECT_EQ(voCalls(), split("DisableChn DisableVideoLayer UnBindVideoLayer UnBindGraphicLayer Disable"));
}

TEST_F(Display, FailedStartAsksForRebootAndLeavesNoPool)
{
    // No count is given, so the retries inside StartVO fail as well and the display has to give
    // up.
    kz_vo_testing_fail("KZ_VO_Enable", 0x70);
    kztest::LogCapture log;
    EXPECT_EQ(InitDisplay(), nullptr);
    EXPECT_TRUE(log.contains("StartVO failed, s32Ret = 0x70"));
    EXPECT_TRUE(log.contains("Create display object fail."));
    std::lock_guard<std::mutex> g(g_sentMu);
    // Exactly one message, so the four failed enable tries do not each ask for a reboot.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].src, "md_media");
    EXPECT_EQ(g_sent[0].des, "md_all");
    EXPECT_EQ(g_sent[0].id, 9u);
}

TEST_F(Display, BlackFramesComeFirstAndPowerTheScreenOnlyWithAPicture)
{
    // The same steps run with both boot reasons; they differ only in whether the first picture
    // switches the screen on.
    for (int bootReason : {0, 1}) {
        SCOPED_TRACE("boot reason " + std::to_string(bootReason));
        kz_board_set_int("boot_reason", bootReason);
        DisplayTestForgetFirstPicture();
        // Empties the command log, so that a power-on from the round before is not found again.
        root.write("/.host/commands.log", "");
        init();
        // These two black frames count towards the same total of 30, so 28 offered pictures use up
        // the rest and the next one is the first to be seen.
        DisplayShowOn(disp, 2);
        EXPECT_EQ(last().u32Sends, 2u);
        Pic p(960, 540, 200);
        MediaFrame m = p.mf(0);
        for (int i = 0; i < 28; ++i)
            EXPECT_EQ(SendMF2Display(&m, disp), 0);
        KZ_VO_TESTING_PIC_T l = last();
        EXPECT_EQ(l.u32Sends, 30u);
        EXPECT_EQ(l.u32Width, 480u) << "a black frame goes as it is";
        EXPECT_EQ(l.s16OffsetLeft, 0);
        // Luma 16 is video black; the offered picture has luma 200 and would be noticed here.
        EXPECT_EQ(kz_vo_testing_luma(0, 0, 10, 10), 16);
        EXPECT_EQ(commands().find("board: ScreenPower_On"), std::string::npos);
        SendMF2Display(&m, disp);
        l = last();
        EXPECT_EQ(l.u32Sends, 31u);
        EXPECT_EQ(l.u32Width, 540u);
        EXPECT_EQ(l.u32Height, 960u);
        // The turned picture is 540 wide and the interface's view shows 376 of it: 540 - 376 = 164
        // columns are skipped on the left.
        EXPECT_EQ(l.s16OffsetLeft, 164);
        EXPECT_EQ(kz_vo_testing_luma(0, 0, 300, 300), 200);
        // A second picture, so that the check for a single power-on below has something to catch.
        SendMF2Display(&m, disp);
        const std::string cmds = commands();
        const size_t on = cmds.find("board: ScreenPower_On");
        if (bootReason == 1) {
            EXPECT_EQ(on, std::string::npos);
        } else {
            EXPECT_NE(on, std::string::npos);
            EXPECT_EQ(cmds.find("board: ScreenPower_On", on + 1), std::string::npos) << "only the first picture";
        }
        DeinitDisplay(disp);
        disp = nullptr;
        // The next round expects its frame count to start from zero, so the library is reset and
        // initialized again.
        kz_vo_testing_forget();
        ASSERT_EQ(KZ_VO_Init(), 0);
    }
}

TEST_F(Display, PicturesAreScaledAndTurnedUpright)
{
    init();
    skipBlack();
    // A marked corner: the landscape picture's bottom-left (a 64 x 64 box of
    // luma 235) on grey 100; portrait pictures get a box at (200, 40).
    struct Case {
        const char *what;
        uint32_t w, h;
        int kind;
        int filter;
        uint32_t sentW, sentH;
        uint64_t user;
        int markX, markY;  // where the mark shows, upright (960 x 376)
    } cases[] = {
        {"front 1280 x 720 scaled and turned", 1280, 720, 0, -1, 540, 960, 0, 20, 355},
        {"front 960 x 540 turned", 960, 540, 2, -1, 540, 960, 0, 20, 355},
        {"front 1920 x 1080", 1920, 1080, 0, -1, 540, 960, 0, 20, 355},
        {"rear preview mirrored", 960, 540, 5, 5, 540, 960, 5, 939, 355},
        {"rear 1280 x 720 scaled, mirrored", 1280, 720, 5, 5, 540, 960, 5, 939, 355},
        {"portrait 540 x 960 unchanged", 540, 960, 4, 4, 540, 960, 0, 20, 355},
        {"portrait 480 x 960 scaled", 480, 960, 4, 4, 540, 960, 0, 20, 355},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A change of filter can send a black frame of its own, so it is done before the send
        // count is read. A filter that is already current is not set again.
        if (GetDispFilter(disp) != c.filter)
            SetDispFilter(disp, c.filter);
        Pic p(c.w, c.h, 100);
        const bool landscape = c.w > c.h;
        // A landscape mark is an eighth of the height, so it ends up the same size whatever the
        // source: 90 of 720 and 135 of 1080 both become about 67 of 540.
        const uint32_t mark = landscape ? c.h / 8 : 64;
        if (landscape)
            p.box(0, c.h - mark, mark, mark, 235);
        else // the upright view's bottom-left: the portrait picture's bottom-right
            p.box(c.w - mark, c.h - mark, mark, mark, 235);
        MediaFrame m = p.mf(c.kind);
        const uint32_t before = last().u32Sends;
        SendMF2Display(&m, disp);
        KZ_VO_TESTING_PIC_T l = last();
        ASSERT_EQ(l.u32Sends, before + 1);
        EXPECT_EQ(l.u32Width, c.sentW);
        EXPECT_EQ(l.u32Height, c.sentH);
        EXPECT_EQ(l.s16OffsetLeft, 164);
        EXPECT_EQ(l.u64UserData, c.user);
        compose();
        EXPECT_GT(upright(c.markX, c.markY), 200) << "the mark";
        // A tolerance of 6 around 95 leaves room for rounding in scaling and colour conversion,
        // yet stays far from the mark's brightness.
        EXPECT_NEAR(upright(480, 150), 0x5F, 6) << "the grey";
        // The opposite corners of the upright view are not marked.
        EXPECT_LT(upright(959 - c.markX, c.markY), 150);
        // Together with the check before it, this catches a picture that is turned or mirrored the
        // wrong way, which would put the mark at one of these points.
        EXPECT_LT(upright(c.markX, 375 - c.markY), 150);
    }
}

TEST_F(Display, FramesOfOtherKindsAndFailedTurnsAreDropped)
{
    init();
    skipBlack();
    Pic p(960, 540, 90);
    MediaFrame front = p.mf(0), rear = p.mf(5);
    SetDispFilter(disp, 5);
    // Read after the filter change, whose black frame is already included, so later differences
    // come from the pictures alone.
    const uint32_t cleared = last().u32Sends;
    EXPECT_EQ(last().u64UserData, 5u) << "the screen is cleared with a black frame marked rear";
    SendMF2Display(&front, disp);
    EXPECT_EQ(last().u32Sends, cleared) << "a front frame while the rear preview shows";
    SendMF2Display(&rear, disp);
    EXPECT_EQ(last().u32Sends, cleared + 1);
    // A turn that fails sends nothing; the next picture goes.
    kz_ivps_eng_fail(KZ_IVPS_ENG_TDP, KZ_IVPS_IOC_ENG_SEND, EIO);
    kztest::LogCapture log;
    SendMF2Display(&rear, disp);
    EXPECT_EQ(last().u32Sends, cleared + 1);
    EXPECT_TRUE(log.contains("KZ_IVPS_FlipAndRotation fail with code"));
    // The injected engine error was used up by one turn, so the same frame goes through now.
    SendMF2Display(&rear, disp);
    EXPECT_EQ(last().u32Sends, cleared + 2);
    // A send the output refuses is logged.
    kz_vo_testing_fail_n("KZ_VO_SendFrame", 0x66, 1);
    // The refusal is set for one send only, so it hits exactly this picture.
    SendMF2Display(&rear, disp);
    EXPECT_TRUE(log.contains("layer0-chn0 KZ_VO_SendFrame failed, code = 0x66"));
}

TEST_F(Display, FilterStack)
{
    enum Op { Set, Pop, Del };
    struct Step {
        Op op;
        int filter;
    };
    // Stacks are listed bottom first and start with the -1 of a new display. There is room for
    // five entries, so the sixth push is not stored, yet it becomes the current filter and clears
    // the screen. A pop works only for the current filter, a delete anywhere in the stack. Going
    // back to the front view sends no black frame.
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<int> stack;
        int current;
        bool cleared;        // the last step sent a black frame
        const char *logLine; // a line the last step logs ("" none)
    } cases[] = {
        {"playback over the rear preview, pop 4", {{Set, 5}, {Set, 4}, {Pop, 4}}, {-1, 5}, 5, true,
         "Popup filter, index: 1, filter: 5."},
        {"pop 5 while 4 is current", {{Set, 5}, {Set, 4}, {Pop, 5}}, {-1, 5, 4}, 4, false, "Popup fail: 4 => 5"},
        {"the same filter again", {{Set, 4}, {Set, 4}}, {-1, 4}, 4, false, "Set same display filter: 4."},
        {"a sixth push", {{Set, 1}, {Set, 2}, {Set, 3}, {Set, 4}, {Set, 5}}, {-1, 1, 2, 3, 4}, 5, true,
         "Set display filter, out of range: 5."},
        {"delete 5 below 4", {{Set, 5}, {Set, 4}, {Del, 5}}, {-1, 4}, 4, false, "After delete: 5 filter is: 4"},
        {"delete 5 on top", {{Set, 4}, {Set, 5}, {Del, 5}}, {-1, 4}, 4, true,
         "After delete filter, change: 5=>4."},
        {"pop the last entry", {{Pop, -1}}, {}, -1, false, "Index out of range: -1, set to unknown."},
        {"pop an empty stack", {{Pop, -1}, {Pop, -1}}, {}, -1, false, "Popup filter, statck empty."},
        {"delete every entry", {{Set, 5}, {Del, 5}, {Del, -1}}, {}, -1, false, "After delete: -1 filter is: -1"},
        {"front view pushed over playback", {{Set, 4}, {Set, -1}}, {-1, 4, -1}, -1, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new display for each case, so its stack holds nothing but -1 before the first step.
        init();
        kztest::LogCapture log;
        uint32_t before = 0;
        for (const Step &s : c.steps) {
            // Overwritten at each step, as the log is cleared, so the checks after the loop
            // concern only the last step.
            before = last().u32Sends;
            log.clear();
            if (s.op == Set)
                SetDispFilter(disp, s.filter);
            else if (s.op == Pop)
                PopDispFilter(disp, s.filter);
            else
                DelDispFilter(disp, s.filter);
        }
        int st[5] = {};
        const int depth = DisplayTestFilterStack(disp, st);
        // A negative depth, the answer for a wrong object, is read as an empty list instead of
        // forming a bad range.
        EXPECT_EQ(std::vector<int>(st, st + (depth > 0 ? depth : 0)), c.stack);
        EXPECT_EQ(GetDispFilter(disp), c.current);
        EXPECT_EQ(last().u32Sends, before + (c.cleared ? 1 : 0));
        if (*c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
        DeinitDisplay(disp);
        disp = nullptr;
    }
}

TEST_F(Display, InterfacePixelsCoverThePicture)
{
    init();
    skipBlack();
    // The interface maps the same framebuffer file in its own process.
    kz_fb0_geometry g{};
    ASSERT_EQ(kz_fb0_get_geometry(&g), 0);
    int fd = open(kz_fb0_file(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The pixels begin 4096 bytes into the file: 4096 + 1920 x 960 = 1847296 bytes are mapped.
    const size_t len = 4096 + size_t(g.line_length) * 960;
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    uint32_t *px = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(m) + 4096);
    for (int y = 100; y < 120; ++y)
        for (int x = 50; x < 70; ++x)
            px[size_t(y) * g.line_length / 4 + x] = 0xFF00FF00u;
    // The mapping is shared, so the painted pixels stay in the framebuffer file after it is
    // unmapped and show up when the panel is composed.
    munmap(m, len);
    close(fd);
    Pic p(960, 540, 100);
    MediaFrame f = p.mf(0);
    SendMF2Display(&f, disp);
    compose();
    // Row 110, column 60 lies inside the painted box, which covers rows 100 to 119 and columns 50
    // to 69. Here the interface's pixel must hide the picture.
    EXPECT_EQ(panel[110 * 480 + 60], 0xFF00FF00u);
    EXPECT_NEAR(int(panel[300 * 480 + 60] & 0xFF), 0x5F, 6) << "transparent pixels show the picture";
    const std::string png = root.dir() + "/panel.png";
    ASSERT_EQ(kz_vo_testing_save_png(0, png.c_str()), 0);
    // Reads the dump with a separate program, so the check does not depend on the code that wrote
    // the file.
    EXPECT_EQ(kztest::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'"),
              "480,960\n");
}

TEST_F(Display, SourcesOnSeveralThreadsShareTheScreen)
{
    init();
    skipBlack();
    // Front, rear-preview and playback producers at once, every kind shown:
    // each picture is scaled and turned in a block of its own, and every
    // block comes back.
    constexpr int kFrames = 12;
    struct Source {
        uint32_t w, h;
        int kind;
    } sources[] = {{1280, 720, 0}, {960, 540, 5}, {1920, 1080, 4}};
    std::vector<std::thread> threads;
    for (const Source &src : sources)
        threads.emplace_back([this, src] {
            // Each thread owns its picture, which is freed when the thread ends, so the display
            // must be done reading it when SendMF2Display returns. The luma differs by kind: 60,
            // 160 and 140.
            Pic p(src.w, src.h, uint8_t(60 + src.kind * 20));
            MediaFrame m = p.mf(src.kind);
            for (int i = 0; i < kFrames; ++i)
                EXPECT_EQ(SendMF2Display(&m, disp), 0);
        });
    for (auto &t : threads)
        t.join();
    const KZ_VO_TESTING_PIC_T l = last();
    // The black frames plus 3 x 12 = 36 pictures: none may be lost or sent twice. Which source
    // came last is open, so only the size they share is checked below.
    EXPECT_EQ(l.u32Sends, uint32_t(DISP_BLACK_FRAMES + 3 * kFrames));
    EXPECT_EQ(l.u32Width, 540u);
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    EXPECT_EQ(u.u32PoolBlocks, 1u) << "only the black frame's block is held";
}

// ---- rear preview -----------------------------------------------------

TEST_F(Display, RearPreviewShowsScaledFramesAsFilterFive)
{
    init();
    skipBlack();
    TRearPrev *rp = CreateRearPrev();
    ASSERT_NE(rp, nullptr);
    EXPECT_NE(GetRearPrevPool(rp), -1);
    Pic p(1280, 720, 150);
    // Kind 1 on purpose: the preview wraps the scaled picture in a new frame marked as rear
    // preview, and only that passes filter 5.
    MediaFrame rear = p.mf(1);
    const uint32_t before = last().u32Sends;
    EXPECT_EQ(SendMF2RearPrev(&rear, rp), 0);
    EXPECT_EQ(last().u32Sends, before) << "ignored while stopped";
    // A start without a display is refused, and the preview stays stopped.
    EXPECT_EQ(StartRearPrev(rp, nullptr, -1, 0), 0);
    ASSERT_EQ(StartRearPrev(rp, disp, -1, 0), 1);
    EXPECT_EQ(GetDispFilter(disp), 5);
    const uint32_t started = last().u32Sends; // the cleared screen
    Pic front(960, 540, 30);
    MediaFrame fm = front.mf(0);
    SendMF2Display(&fm, disp);
    EXPECT_EQ(last().u32Sends, started) << "the front view is hidden";
    EXPECT_EQ(SendMF2RearPrev(&rear, rp), 0);
    KZ_VO_TESTING_PIC_T l = last();
    EXPECT_EQ(l.u32Sends, started + 1);
    EXPECT_EQ(l.u32Width, 540u);
    EXPECT_EQ(l.u64UserData, 5u) << "turned as a rear picture";
    // Scaling a plain grey picture must leave its luma at 150.
    EXPECT_EQ(kz_vo_testing_luma(0, 0, 300, 300), 150);
    // Checked while the picture is still the newest on the output: the display turned it into a
    // block of its own, so the preview's block is already free.
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(GetRearPrevPool(rp)), 4u) << "the block went back";
    // Pops the filter, and the front view below it becomes current again.
    StopRearPrev(rp, 0);
    EXPECT_EQ(GetDispFilter(disp), -1);
    EXPECT_EQ(SendMF2RearPrev(&rear, rp), 0);
    EXPECT_EQ(last().u32Sends, started + 1);
    // Deleting takes every 5 off.
    ASSERT_EQ(StartRearPrev(rp, disp, -1, 0), 1);
    SetDispFilter(disp, 4);
    SetDispFilter(disp, 5);
    // The stack is -1, 5, 4, 5 at this point. A plain pop would take off the top entry only;
    // deleting removes both and leaves 4 current.
    StopRearPrev(rp, 1);
    EXPECT_EQ(GetDispFilter(disp), 4);
    kztest::LogCapture log;
    // Done here and not in TearDown, so that the log still captures the thread's last line. The
    // display, which the preview does not own, goes down later.
    DestroyRearPrev(rp);
    EXPECT_TRUE(log.contains("rear show frame thread will exit---"));
    EXPECT_TRUE(log.contains("Destroy rear camera preview."));
}

} // namespace

namespace {

// The demo shows every source on the simulated board and leaves PNG dumps
// of the panel that ffprobe reads at the panel's size.
TEST(DisplayDemo, DumpsThePanelAfterEachSource)
{
    kztest::TempRoot out;
    // Starts as a failure, so a run that did not fill it in cannot pass as a success.
    int status = -1;
    const std::string said =
        kztest::run(kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_display_demo", {out.dir() + "/dumps"}) + " 2>/dev/null",
                    &status);
    ASSERT_EQ(status, 0) << said;
    // Each source leaves two dumps, one as the panel is wired, 480 x 960, and an upright one with
    // the sides exchanged, 960 x 480.
    for (const char *name : {"front_1", "front_2", "rear", "playback", "rear_again", "front_again"}) {
        SCOPED_TRACE(name);
        const std::string png = out.dir() + "/dumps/" + name;
        EXPECT_EQ(kztest::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + ".png'"),
                  "480,960\n");
        EXPECT_EQ(kztest::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png +
                              "_upright.png'"),
                  "960,480\n");
    }
}

} // namespace
