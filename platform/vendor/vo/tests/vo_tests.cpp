// The host's video-output library: order checks, injected results, the last
// picture per channel under sends from several threads, the panel composed
// under the framebuffer's pixels, and the panel control that answers with
// it on its socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kz_fb0.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "kz_vo.h"
#include "kz_vo_testing.h"
#include "panel_socket.h"

namespace {

// The log arrives as a heap string that the caller owns, so it is copied and freed here; a null
// log reads as empty.
std::string callLog()
{
    char *l = kz_vo_testing_log();
    std::string s = l ? l : "";
    free(l);
    return s;
}

// An NV12 picture in contiguous memory: luma `y`, chroma neutral.
struct Pic {
    // The frame only borrows the block's addresses. A copy of it, like `bad` in
    // UnreadablePicturesAreRefused, is usable only while its Pic lives.
    KZ_VIDEO_FRAME_T f{};
    void *vir = nullptr;
    uint64_t phys = 0;
    uint32_t size = 0;
    Pic(uint32_t w, uint32_t h, uint8_t y, uint32_t stride = 0)
    {
        stride = stride ? stride : w;
        // One full luma plane plus a half-height chroma plane of the same stride: 80 x 128 gives
        // 10240 + 5120 = 15360 bytes.
        size = stride * h * 3 / 2;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &vir, size, 0, "vo_test"), 0);
        uint8_t *p = static_cast<uint8_t *>(vir);
        memset(p, y, stride * h);
        memset(p + stride * h, 128, stride * h / 2);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        // Both planes share one stride, because an NV12 chroma row holds w / 2 pairs of bytes, as
        // many bytes as a luma row.
        f.u32PicStride[0] = f.u32PicStride[1] = stride;
        f.u64PhyAddr[0] = phys;
        // Chroma starts right behind the last luma row, counted in strides and not in widths, to
        // match the memset above.
        f.u64PhyAddr[1] = phys + uint64_t(stride) * h;
        f.u32FrameSize = size;
    }
    ~Pic() { KZ_SYS_MemFree(phys, vir); }
    uint8_t *luma() { return static_cast<uint8_t *>(vir); }
};

// Gives each test a library without state and a root folder of its own. The root is a member, so
// it exists before SetUp and outlasts TearDown.
struct VoTest : ::testing::Test {
    kztest::TempRoot root;
    void SetUp() override
    {
        kz_vo_testing_forget();
        ASSERT_EQ(KZ_SYS_Init(), 0);
    }
    void TearDown() override
    {
        // Comes before the usage count, so that what is counted is what remains once the library
        // has forgotten its state. The test's own Pic objects are gone by then, as its body has
        // returned.
        kz_vo_testing_forget();
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        // A block still mapped here fails whichever test left it, even when all its own checks
        // passed.
        EXPECT_EQ(u.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
    // Device 0 at w x h, layer 0 over it with one channel of cw x ch.
    void bringUp(uint32_t w, uint32_t h, uint32_t cw, uint32_t ch, bool graphic)
    {
        // The order follows the library's checks: attributes before each enable, the device
        // enabled before a layer is bound to it, and the layer enabled before its channel gets
        // attributes. CallsOutOfOrderAreRefused holds the refusals.
        ASSERT_EQ(KZ_VO_Init(), 0);
        KZ_VO_PUB_ATTR_T pub{1, w, h, 39, 0};
        ASSERT_EQ(KZ_VO_SetPubAttr(0, &pub), 0);
        ASSERT_EQ(KZ_VO_Enable(0), 0);
        KZ_VO_VIDEO_LAYER_ATTR_T la{};
        la.stDispRect = {0, 0, w, h};
        la.stImageSize = {w, h};
        la.u32ChnNr = 1;
        ASSERT_EQ(KZ_VO_SetVideoLayerAttr(0, &la), 0);
        ASSERT_EQ(KZ_VO_EnableVideoLayer(0), 0);
        KZ_VO_CHN_ATTR_T ca{{0, 0, cw, ch}, 1};
        ASSERT_EQ(KZ_VO_SetChnAttr(0, 0, &ca), 0);
        ASSERT_EQ(KZ_VO_EnableChn(0, 0), 0);
        ASSERT_EQ(KZ_VO_BindVideoLayer(0, 0), 0);
        if (graphic) {
            ASSERT_EQ(KZ_VO_BindGraphicLayer(0, 0), 0);
        }
    }
    std::vector<uint32_t> panel(uint32_t *w, uint32_t *h)
    {
        // The first call has no buffer, so it fails with -1 but still reports the size. The second
        // call gets a buffer of exactly that size, its capacity counted in pixels, not bytes.
        EXPECT_EQ(kz_vo_testing_compose(0, nullptr, 0, w, h), -1);
        std::vector<uint32_t> px(size_t(*w) * *h);
        EXPECT_EQ(kz_vo_testing_compose(0, px.data(), px.size(), w, h), 0);
        return px;
    }
};

TEST_F(VoTest, CallsOutOfOrderAreRefused)
{
    // The steps' lambdas capture these locals by reference, so they have to be declared ahead of
    // the table.
    KZ_VO_PUB_ATTR_T pub{1, 480, 960, 39, 0};
    KZ_VO_VIDEO_LAYER_ATTR_T la{};
    la.stDispRect = {0, 0, 480, 960};
    la.stImageSize = {480, 960};
    KZ_VO_CHN_ATTR_T ca{{0, 0, 480, 960}, 1};
    // Reaches past the 480 wide canvas: 16 + 480 = 496.
    KZ_VO_CHN_ATTR_T outside{{16, 0, 480, 960}, 1};
    Pic pic(64, 32, 100);
    // The steps share one library state and run from top to bottom, so each expected result rests
    // on the steps before it. A step added or moved can change what the later ones should return.
    struct Step {
        const char *what;
        std::function<int32_t()> call;
        uint32_t expect;
    } steps[] = {
        {"before init", [&] { return KZ_VO_SetPubAttr(0, &pub); }, KZ_ERR_VO_NOT_INIT},
        {"init", [] { return KZ_VO_Init(); }, 0},
        {"enable without attributes", [] { return KZ_VO_Enable(0); }, KZ_ERR_VO_NOT_CONFIG},
        {"bind to a disabled device", [] { return KZ_VO_BindVideoLayer(0, 0); }, KZ_ERR_VO_NOT_ENABLE},
        {"device out of range", [&] { return KZ_VO_SetPubAttr(1, &pub); }, KZ_ERR_VO_INVALID_ID},
        {"attributes", [&] { return KZ_VO_SetPubAttr(0, &pub); }, 0},
        {"enable", [] { return KZ_VO_Enable(0); }, 0},
        {"enable twice", [] { return KZ_VO_Enable(0); }, KZ_ERR_VO_BUSY},
        {"attributes while enabled", [&] { return KZ_VO_SetPubAttr(0, &pub); }, KZ_ERR_VO_NOT_PERM},
        {"layer enable without attributes", [] { return KZ_VO_EnableVideoLayer(0); }, KZ_ERR_VO_NOT_CONFIG},
        {"layer attributes", [&] { return KZ_VO_SetVideoLayerAttr(0, &la); }, 0},
        {"channel of a disabled layer", [&] { return KZ_VO_SetChnAttr(0, 0, &ca); }, KZ_ERR_VO_NOT_ENABLE},
        {"layer enable", [] { return KZ_VO_EnableVideoLayer(0); }, 0},
        {"layer attributes while enabled", [&] { return KZ_VO_SetVideoLayerAttr(0, &la); }, KZ_ERR_VO_NOT_PERM},
        {"channel outside the canvas", [&] { return KZ_VO_SetChnAttr(0, 0, &outside); }, KZ_ERR_VO_ILLEGAL},
        {"channel enable without attributes", [] { return KZ_VO_EnableChn(0, 0); }, KZ_ERR_VO_NOT_CONFIG},
        {"send to a disabled channel", [&] { return KZ_VO_SendFrame(0, 0, &pic.f, 0); }, KZ_ERR_VO_NOT_ENABLE},
        {"channel attributes", [&] { return KZ_VO_SetChnAttr(0, 0, &ca); }, 0},
        {"channel enable", [] { return KZ_VO_EnableChn(0, 0); }, 0},
        {"layer disable with a channel on", [] { return KZ_VO_DisableVideoLayer(0); }, KZ_ERR_VO_BUSY},
        {"send", [&] { return KZ_VO_SendFrame(0, 0, &pic.f, 0); }, 0},
        {"bind", [] { return KZ_VO_BindVideoLayer(0, 0); }, 0},
        {"bind twice", [] { return KZ_VO_BindVideoLayer(0, 0); }, KZ_ERR_VO_BUSY},
        {"graphic layer", [] { return KZ_VO_BindGraphicLayer(0, 0); }, 0},
        {"deinit while enabled", [] { return KZ_VO_Deinit(); }, KZ_ERR_VO_BUSY},
        {"unbind graphic", [] { return KZ_VO_UnBindGraphicLayer(0, 0); }, 0},
        {"unbind graphic twice", [] { return KZ_VO_UnBindGraphicLayer(0, 0); }, KZ_ERR_VO_NOT_BOUND},
        {"channel disable", [] { return KZ_VO_DisableChn(0, 0); }, 0},
        {"channel disable twice", [] { return KZ_VO_DisableChn(0, 0); }, KZ_ERR_VO_NOT_ENABLE},
        {"layer disable", [] { return KZ_VO_DisableVideoLayer(0); }, 0},
        {"unbind", [] { return KZ_VO_UnBindVideoLayer(0, 0); }, 0},
        {"disable", [] { return KZ_VO_Disable(0); }, 0},
        {"deinit", [] { return KZ_VO_Deinit(); }, 0},
    };
    // Results are signed while the error codes are unsigned with the top bit set, hence the cast.
    // The step's text names the failing one.
    for (const Step &s : steps)
        EXPECT_EQ(uint32_t(s.call()), s.expect) << s.what;
    EXPECT_EQ(kz_vo_testing_inited(), 0);
    const std::string log = callLog();
    // Refused calls are logged too, with their arguments and the result in hex.
    EXPECT_NE(log.find("KZ_VO_SetChnAttr(0, 0, {16, 0, 480, 960, 1}) = 0x80080003\n"), std::string::npos) << log;
    // The newline belongs to the match: without it "= 0" would also be found at the start of a
    // refused call's "= 0x...".
    EXPECT_NE(log.find("KZ_VO_SendFrame(0, 0, 64x32 fmt 1 left 0) = 0\n"), std::string::npos) << log;
}

TEST_F(VoTest, ChosenCallFailsTheChosenNumberOfTimes)
{
    ASSERT_EQ(KZ_VO_Init(), 0);
    KZ_VO_PUB_ATTR_T pub{1, 480, 960, 39, 0};
    ASSERT_EQ(KZ_VO_SetPubAttr(0, &pub), 0);
    // Arms exactly two failures: the first two calls return 0x1234 and the third does its real
    // work.
    kz_vo_testing_fail_n("KZ_VO_Enable", 0x1234, 2);
    EXPECT_EQ(KZ_VO_Enable(0), 0x1234);
    // An injected failure returns without doing the call's work, so the device is still off.
    EXPECT_EQ(kz_vo_testing_dev_enabled(0), 0);
    EXPECT_EQ(KZ_VO_Enable(0), 0x1234);
    EXPECT_EQ(KZ_VO_Enable(0), 0);
    // Injected failures count as calls: 2 failed + 1 real = 3.
    EXPECT_EQ(kz_vo_testing_calls("KZ_VO_Enable"), 3u);
    // Without a number of times the failure stays armed for every call until it is set back to 0
    // below.
    kz_vo_testing_fail("KZ_VO_Disable", 0x55);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KZ_VO_Disable(0), 0x55);
    kz_vo_testing_fail("KZ_VO_Disable", 0);
    EXPECT_EQ(KZ_VO_Disable(0), 0);
    // The whole log is compared, so the testing calls made in between must leave no line in it.
    EXPECT_EQ(callLog(), "KZ_VO_Init() = 0\nKZ_VO_SetPubAttr(0, {1, 480, 960, 39, 0}) = 0\n"
                         "KZ_VO_Enable(0) = 0x1234\nKZ_VO_Enable(0) = 0x1234\nKZ_VO_Enable(0) = 0\n"
                         "KZ_VO_Disable(0) = 0x55\nKZ_VO_Disable(0) = 0x55\nKZ_VO_Disable(0) = 0x55\n"
                         "KZ_VO_Disable(0) = 0\n");
}

TEST_F(VoTest, LastPictureOfEachChannelUnderSendsFromSeveralThreads)
{
    ASSERT_EQ(KZ_VO_Init(), 0);
    KZ_VO_PUB_ATTR_T pub{1, 256, 256, 39, 0};
    ASSERT_EQ(KZ_VO_SetPubAttr(0, &pub), 0);
    ASSERT_EQ(KZ_VO_Enable(0), 0);
    KZ_VO_VIDEO_LAYER_ATTR_T la{};
    la.stDispRect = {0, 0, 256, 256};
    la.stImageSize = {256, 256};
    ASSERT_EQ(KZ_VO_SetVideoLayerAttr(0, &la), 0);
    ASSERT_EQ(KZ_VO_EnableVideoLayer(0), 0);
    // Lays the four channels out as quadrants of the 256 x 256 canvas: channel 1 at (128, 0),
    // channel 2 at (0, 128), channel 3 at (128, 128).
    for (uint32_t c = 0; c < 4; ++c) {
        KZ_VO_CHN_ATTR_T ca{{int32_t(c % 2 * 128), int32_t(c / 2 * 128), 128, 128}, 1};
        ASSERT_EQ(KZ_VO_SetChnAttr(0, c, &ca), 0);
        ASSERT_EQ(KZ_VO_EnableChn(0, c), 0);
    }
    ASSERT_EQ(KZ_VO_BindVideoLayer(0, 0), 0);
    // The luma sent is 16 + n, which has to fit a byte: 200 sends end at 216, and more than 239
    // would wrap.
    constexpr int kSends = 200;
    std::vector<std::thread> senders;
    for (uint32_t c = 0; c < 4; ++c)
        senders.emplace_back([c] {
            // Each thread fills a picture of its own, so the library is the only thing the senders
            // share.
            Pic pic(128, 128, 0);
            for (int n = 1; n <= kSends; ++n) {
                memset(pic.luma(), 16 + n, 128 * 128);
                pic.f.u64SeqNum = uint64_t(n);
                EXPECT_EQ(KZ_VO_SendFrame(0, c, &pic.f, 0), 0);
            }
        });
    // All sends must have ended before the pictures are read, otherwise the counts below would
    // depend on timing.
    for (auto &t : senders)
        t.join();
    for (uint32_t c = 0; c < 4; ++c) {
        KZ_VO_TESTING_PIC_T p{};
        ASSERT_EQ(kz_vo_testing_picture(0, c, &p), 0);
        EXPECT_EQ(p.u32Sends, uint32_t(kSends));
        // Each channel has a single sender, so its last picture is surely the one numbered 200,
        // however the threads interleave.
        EXPECT_EQ(p.u64SeqNum, uint64_t(kSends));
        EXPECT_EQ(kz_vo_testing_luma(0, c, 5, 5), 16 + kSends);
    }
    // The picture was copied: the panel shows it after the sender's memory went.
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px = panel(&w, &h);
    ASSERT_EQ(w, 256u);
    // The point (200, 200) lies in channel 3's quadrant. With neutral chroma the three colours are
    // equal, so the low byte stands for all of them.
    const uint32_t grey = px[size_t(200) * w + 200] & 0xFF;
    // Video luma runs from 16 to 235 and is stretched to 0..255: 200 * 255 / 219 = 232. The margin
    // of 2 allows for rounding.
    EXPECT_NEAR(int(grey), (216 - 16) * 255 / 219, 2);
}

TEST_F(VoTest, PanelShowsTheValidWindowUnderTheFramebuffer)
{
    // The interface's framebuffer as another process leaves it: 32 bits, a
    // red opaque square at (10, 20) and a half-transparent white band.
    int fd = kz_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    struct fb_var_screeninfo v;
    ASSERT_EQ(kz_dev_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    // Only the size and depth are changed in the values just read; the rest goes back as it was.
    v.xres = v.xres_virtual = 64;
    v.yres = v.yres_virtual = 128;
    v.bits_per_pixel = 32;
    ASSERT_EQ(kz_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &v), 0);
    kz_dev_close(fd);
    {
        int file = open(kz_fb0_file(), O_RDWR);
        ASSERT_GE(file, 0);
        // The pixels start 4096 bytes into the file, so the mapping is 4096 + 32768 bytes long. It
        // must be shared for the writes to reach the file that the library reads.
        void *m = mmap(nullptr, 4096 + 64 * 128 * 4, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        ASSERT_NE(m, MAP_FAILED);
        uint32_t *px = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(m) + 4096);
        // Zero means alpha 0: wherever nothing is drawn, the picture shows through.
        memset(px, 0, 64 * 128 * 4);
        for (int y = 20; y < 30; ++y)
            for (int x = 10; x < 20; ++x)
                px[y * 64 + x] = 0xFFFF0000u;
        for (int x = 0; x < 64; ++x)
            px[100 * 64 + x] = 0x80FFFFFFu;
        munmap(m, 4096 + 64 * 128 * 4);
        close(file);
    }
    // The panel is 96 wide, wider than both the 64 wide framebuffer and the picture's valid
    // window, so that its right part has neither.
    bringUp(96, 128, 96, 128, true);
    // 80 x 128 picture, columns 0..15 black (16), the rest grey (125); from
    // column 16 on: the grey starts at the panel's left edge.
    Pic pic(80, 128, 125);
    // The stride equals the width here, so row y starts at y * 80.
    for (uint32_t y = 0; y < 128; ++y)
        memset(pic.luma() + y * 80, 16, 16);
    // The valid window is 80 - 16 = 64 columns wide. Were the offset ignored, the black columns
    // would show at the panel's left edge.
    pic.f.s16OffsetLeft = 16;
    ASSERT_EQ(KZ_VO_SendFrame(0, 0, &pic.f, 0), 0);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px = panel(&w, &h);
    ASSERT_EQ(w, 96u);
    ASSERT_EQ(h, 128u);
    auto at = [&](int x, int y) { return px[size_t(y) * w + x]; };
    // Luma 125 becomes (125 - 16) * 255 / 219 = 126.9, rounded to 127 or 0x7F.
    const uint32_t grey = 0xFF000000u | 0x7F7F7Fu;
    EXPECT_EQ(at(0, 0), grey);
    EXPECT_EQ(at(63, 127), grey);
    EXPECT_EQ(at(64, 0), 0xFF000000u) << "the window is 64 wide: the rest of the panel stays black";
    EXPECT_EQ(at(15, 25), 0xFFFF0000u) << "opaque framebuffer pixels cover the picture";
    EXPECT_NEAR(int(at(30, 100) & 0xFF), (255 + 0x7F) / 2, 2) << "half alpha blends";
    // Without the graphic layer the picture shows alone; the PNG holds the panel.
    ASSERT_EQ(KZ_VO_UnBindGraphicLayer(0, 0), 0);
    px = panel(&w, &h);
    EXPECT_EQ(at(15, 25), grey);
    const std::string png = root.dir() + "/panel.png";
    ASSERT_EQ(kz_vo_testing_save_png(0, png.c_str()), 0);
    // The size is read back by a separate program, so a malformed PNG fails here too.
    EXPECT_EQ(kztest::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'"),
              "96,128\n");
}

TEST_F(VoTest, UnreadablePicturesAreRefused)
{
    bringUp(64, 64, 64, 64, false);
    Pic pic(64, 64, 50);
    KZ_VIDEO_FRAME_T bad = pic.f;
    bad.enImgFormat = KZ_FORMAT_YUV422_INTERLEAVED;
    EXPECT_EQ(uint32_t(KZ_VO_SendFrame(0, 0, &bad, 0)), KZ_ERR_VO_ILLEGAL);
    // Starts again from the good frame, so that each case has only its own fault.
    bad = pic.f;
    bad.u64PhyAddr[0] = 0x12345678;
    bad.u64PhyAddr[1] = 0;
    EXPECT_EQ(uint32_t(KZ_VO_SendFrame(0, 0, &bad, 0)), KZ_ERR_VO_ILLEGAL) << "not in any held block";
    bad = pic.f;
    // 128 rows need 64 * 128 = 8192 bytes for luma alone, while the block holds 64 * 64 * 3 / 2 =
    // 6144.
    bad.u32Height = 128;
    bad.u64PhyAddr[1] = 0;
    EXPECT_EQ(uint32_t(KZ_VO_SendFrame(0, 0, &bad, 0)), KZ_ERR_VO_ILLEGAL) << "runs past its block";
    EXPECT_EQ(uint32_t(KZ_VO_SendFrame(0, 0, nullptr, 0)), KZ_ERR_VO_NULL_PTR);
    KZ_VO_TESTING_PIC_T p{};
    ASSERT_EQ(kz_vo_testing_picture(0, 0, &p), 0);
    // Refused frames are not counted as sends, and they leave the channel usable for the query
    // above.
    EXPECT_EQ(p.u32Sends, 0u);
}

// The capture control: from the control file's appearance the count it
// holds is the number of pictures saved, each luma plane as sent (its
// stride left out); its removal ends the capture, a new one starts another,
// and one seen before its writer has written the count (empty) starts it
// only once the count is there.
TEST_F(VoTest, CaptureControlSavesThePicturesTakenWhileItIsThere)
{
    bringUp(64, 64, 64, 64, false);
    // The 64 byte stride leaves 16 bytes of padding behind each 48 pixel row.
    Pic pic(48, 32, 0, 64);
    // Every pixel depends on the picture, column and row, so a shifted or mixed-up plane shows.
    // The highest value is 70 + 47 + 31 = 148, so the padding's 0xEE cannot pass for a pixel.
    auto send = [&](uint8_t y) {
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t x = 0; x < 64; ++x)
                pic.luma()[r * 64 + x] = uint8_t(x < 48 ? y + x + r : 0xEE);
        ASSERT_EQ(KZ_VO_SendFrame(0, 0, &pic.f, 0), 0);
    };
    // The number in the name counts the channel's sends, saved or not: luma 20 is the second send
    // and gets 2. The zeros are fixed, so n must be a single digit.
    auto saved = [&](int n) { return root.read("/.host/vo_capture.d/0-0-00000" + std::to_string(n) + ".pgm"); };
    send(10); // before the control: not saved
    // A count of 2 saves the pictures 20 and 30; 40 comes while the control is still there but
    // past the count.
    root.write("/.host/vo_capture", "2\n");
    for (uint8_t y : {20, 30, 40})
        send(y);
    ASSERT_EQ(unlink(root.path("/.host/vo_capture").c_str()), 0);
    // Sent while no control is there, so it is not saved, and the control written next counts as a
    // new one.
    send(50);
    root.write("/.host/vo_capture", "");
    send(60);
    // The count is now there, so 70 is saved. It stays the only one of the five allowed, as
    // nothing is sent after it.
    root.write("/.host/vo_capture", "5\n");
    send(70);
    for (int n : {2, 3, 7}) {
        // A binary PGM: width, height and highest value as text, then one byte per pixel. Send n
        // carried luma 10 * n, so the expected bytes follow from the file's number.
        std::string want = "P5\n48 32\n255\n";
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t x = 0; x < 48; ++x)
                want += char(uint8_t(10 * n + x + r));
        EXPECT_EQ(saved(n), want) << n;
    }
    // Exactly three files: the sends 1, 4, 5 and 6 must have left none.
    EXPECT_EQ(kztest::run("ls '" + root.path("/.host/vo_capture.d") + "' | wc -l"), "3\n");
}

} // namespace

namespace {

// One request to the panel control at `root` (the socket's address made for
// that root): the answer's first line, and the PNG that follows an "ok".
std::string askPanel(const std::string &root, const std::string &request, std::vector<uint8_t> *png)
{
    sockaddr_un a{};
    int dirFd = -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !kzvo::panelAddress(root, &a, &dirFd))
        return "no address";
    // The address may lead through /proc/self/fd/<dirFd>, which resolves only while that
    // descriptor is open, so it is closed after connecting and not before.
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (dirFd >= 0)
        close(dirFd);
    if (!connected) {
        close(fd);
        return "no answer";
    }
    EXPECT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
    std::string all;
    char buf[4096];
    ssize_t n;
    // Reads until the other side closes the connection; the length in the answer's first line is
    // left for the caller to compare.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        all.append(buf, size_t(n));
    close(fd);
    const size_t nl = all.find('\n');
    // An answer without a newline is returned whole, and `png` keeps what it held before.
    if (nl == std::string::npos)
        return all;
    // Only the first newline separates; the PNG's own bytes may hold more of them.
    png->assign(all.begin() + long(nl) + 1, all.end());
    return all.substr(0, nl);
}

// A PNG's pixels as 0xFFRRGGBB words.
std::vector<uint32_t> decodePng(const std::vector<uint8_t> &png, uint32_t *w, uint32_t *h)
{
    png_image pi;
    memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> px;
    // On failure the result is empty and `w` and `h` stay untouched.
    if (!png_image_begin_read_from_memory(&pi, png.data(), png.size()))
        return px;
    // Set after the header is read, since that fills in the file's own format. The bytes B, G, R,
    // A make a 0xAARRGGBB word on a little-endian machine.
    pi.format = PNG_FORMAT_BGRA;
    px.resize(size_t(pi.width) * pi.height);
    if (!png_image_finish_read(&pi, nullptr, px.data(), 0, nullptr))
        px.clear();
    *w = pi.width;
    *h = pi.height;
    return px;
}

} // namespace

TEST_F(VoTest, PanelControlAnswersWithThePanelAsMountedAndUpright)
{
    // A panel whose way up shows: a 32 x 64 device, its picture dark on the
    // top rows and with a bright block in its top-left corner.
    bringUp(32, 64, 32, 64, false);
    Pic pic(32, 64, 200);
    for (uint32_t y = 0; y < 16; ++y)
        memset(pic.luma() + y * 32, 30, 32);
    // Must follow the dark rows, as it overwrites the first 8 pixels of the upper 8 of them.
    for (uint32_t y = 0; y < 8; ++y)
        memset(pic.luma() + y * 32, 235, 8);
    ASSERT_EQ(KZ_VO_SendFrame(0, 0, &pic.f, 0), 0);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> panelPx = panel(&w, &h);

    // Asked through the root as given and through a path to it too long for
    // a socket address (a user's KZ_ROOT through a deep folder).
    std::string deep = root.dir();
    // Each round adds 24 characters, 144 in all, which is more than the 108 bytes Linux has for a
    // socket path. This forces panelAddress onto its descriptor branch.
    for (int i = 0; i < 6; ++i) {
        deep += "/deep-folder-of-the-user";
        mkdir(deep.c_str(), 0755);
    }
    // The link leads back to the real root, so both paths reach the same socket.
    ASSERT_EQ(symlink(root.dir().c_str(), (deep + "/root").c_str()), 0);
    for (const std::string &r : {root.dir(), deep + "/root"}) {
        SCOPED_TRACE(r);
        std::vector<uint8_t> png;
        std::string answer = askPanel(r, "panel 0 raw\n", &png);
        // The answer gives width, height and the PNG's length, which must equal the bytes that
        // arrived.
        ASSERT_EQ(answer, "ok 32 64 " + std::to_string(png.size()));
        uint32_t pw = 0, ph = 0;
        EXPECT_EQ(decodePng(png, &pw, &ph), panelPx);
        answer = askPanel(r, "panel 0 upright\n", &png);
        ASSERT_EQ(answer, "ok 64 32 " + std::to_string(png.size()));
        std::vector<uint32_t> up = decodePng(png, &pw, &ph);
        ASSERT_EQ(up.size(), panelPx.size());
        // The size and width are checked before the loop, whose indexes rest on them. For example
        // upright (61, 2) is panel (2, 63 - 61 = 2), inside the bright block.
        ASSERT_EQ(pw, 64u);
        // turned a quarter clockwise: upright (x, y) is panel (y, 63 - x)
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                ASSERT_EQ(up[size_t(y) * 64 + x], panelPx[size_t(63 - x) * 32 + y]) << x << "," << y;
        // the picture's top is the upright view's right side
        EXPECT_GT(up[size_t(2) * 64 + 61] & 0xFF, 200u);
    }
    // The same file as the library saves itself.
    const std::string file = root.dir() + "/up.png";
    // The last argument, 1, asks for the upright view; the file has to match the socket's answer
    // byte for byte.
    ASSERT_EQ(kz_vo_testing_save_panel_png(0, file.c_str(), 1), 0);
    std::string bytes = kztest::readFile(file);
    std::vector<uint8_t> png;
    askPanel(root.dir(), "panel 0 upright\n", &png);
    EXPECT_EQ(std::string(png.begin(), png.end()), bytes);

    // Requests it cannot answer, then no answer once the library is down.
    EXPECT_EQ(askPanel(root.dir(), "panel 0 sideways\n", &png).rfind("error ", 0), 0u);
    // rfind with position 0 looks only at the start: it gives 0 when the answer begins with "error
    // ".
    EXPECT_EQ(askPanel(root.dir(), "panel 1 raw\n", &png).rfind("error ", 0), 0u);
    // Taken down from the channel to the device, because a layer with a channel on and a library
    // with a device enabled both refuse with BUSY.
    ASSERT_EQ(KZ_VO_DisableChn(0, 0), 0);
    ASSERT_EQ(KZ_VO_UnBindVideoLayer(0, 0), 0);
    ASSERT_EQ(KZ_VO_DisableVideoLayer(0), 0);
    ASSERT_EQ(KZ_VO_Disable(0), 0);
    ASSERT_EQ(KZ_VO_Deinit(), 0);
    // "no answer" means that connecting itself failed, unlike an "error" line from a library that
    // is still up.
    EXPECT_EQ(askPanel(root.dir(), "panel 0 raw\n", &png), "no answer");
    EXPECT_FALSE(root.exists("/.host/vo_panel.sock"));
}
