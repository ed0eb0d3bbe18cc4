/*
 * Checks the media helpers for size arithmetic, pool blocks, JPEG encoding, scaling, 4:2:2
 * conversion and file saving, on success and on failure paths. The fixture brings the system and
 * its two common pools up before a test and takes them down after it. In between, a test builds a
 * source picture in a block, passes it to a helper and looks at the returned record, the log line
 * and the number of blocks held. Teardown expects zero held blocks and zero mappings, so a test
 * has to release what it took, the source picture included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kz_mediautil.h"
#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"
#include "kz_test.h"

namespace {

// Tests compare this count with the blocks they hold themselves, so a block that a failing helper
// kept shows up as one too many.
uint32_t heldBlocks() {
    KZ_SYS_USAGE_T u;
    KZ_SYS_GetUsage(&u);
    return u.u32PoolBlocks;
}

// Common pools of the tests: four 2 MiB blocks and two 64 KiB blocks.
class MediaUtil : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_NPU_CV_SetHardMode(KZ_NPU_VIRTUAL_1_1); // the NPU partitioned as the recorder runs it
        ASSERT_EQ(KZ_SYS_Init(), 0);
        // Value-initialised, so the pool entries after the two set here stay zero.
        KZ_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0] = pool(64 * 1024, 2);
        plan.CommPool[1] = pool(2 * 1024 * 1024, 4);
        ASSERT_EQ(KZ_POOL_SetConfig(&plan), 0);
        ASSERT_EQ(KZ_POOL_Init(), 0);
    }
    void TearDown() override {
        KZ_NPU_CV_SetHardMode(-1);
        // The counts are read before KZ_POOL_Exit and KZ_SYS_Deinit, while the pools still exist
        // and a block left behind by the test can be counted.
        EXPECT_EQ(heldBlocks(), 0u) << "every block comes back";
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
    }
    static KZ_POOL_CONFIG_T pool(uint64_t size, uint32_t count) {
        KZ_POOL_CONFIG_T e{};
        e.u64MetaSize = 4096;
        e.u64BlkSize = size;
        e.u32BlkCnt = count;
        strcpy(e.szPartitionName, "anonymous");
        return e;
    }
    // Takes every free block (so that the next Get fails); returns them.
    std::vector<KZ_BLK> drain() {
        // A request for one byte is met by either block size, so the loop runs through both pools:
        // six blocks from a fresh fixture, fewer when the test already holds some.
        std::vector<KZ_BLK> held;
        for (KZ_BLK b; (b = KZ_POOL_GetBlock(-1, 1, nullptr)) != KZ_INVALID_BLOCKID;)
            held.push_back(b);
        return held;
    }
    // Has to run before the test ends, because the blocks from drain() count as held in TearDown.
    static void giveBack(const std::vector<KZ_BLK> &held) {
        for (KZ_BLK b : held)
            KZ_POOL_ReleaseBlock(b);
    }
};

// An NV12 picture in a pool block: luma ramps left to right, chroma bands.
KZ_VIDEO_FRAME_T makeNv12(uint32_t w, uint32_t h, uint32_t stride) {
    KZ_VIDEO_FRAME_T f{};
    uint64_t phys;
    void *virt;
    KZ_BLK blk;
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns the
    // frame. The size is full-height luma plus half as much chroma: 640 x 360 gives 345,600 bytes,
    // which needs a 2 MiB block.
    EXPECT_EQ(BufPoolBlockAddrGet(-1, stride * h * 3 / 2, &phys, &virt, &blk), 0);
    uint8_t *p = static_cast<uint8_t *>(virt);
    // Luma runs from 16 in the first column to 215 in the last: for w = 1280 the last column gives
    // 16 + 1279 * 200 / 1280 = 16 + 199. The resize test relies on these two ends.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * stride + x] = static_cast<uint8_t>(16 + x * 200 / w);
    // Chroma has half the rows, and each byte pair serves two luma columns. The first byte is
    // constant; the second changes from 80 to 180 halfway down.
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; x += 2) {
            p[stride * h + y * stride + x] = 100;
            p[stride * h + y * stride + x + 1] = static_cast<uint8_t>(y < h / 4 ? 80 : 180);
        }
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = f.u32PicStride[1] = stride;
    f.u64PhyAddr[0] = phys;
    f.u64PhyAddr[1] = phys + uint64_t(stride) * h;
    f.u64VirAddr[0] = reinterpret_cast<uintptr_t>(virt);
    f.u64VirAddr[1] = f.u64VirAddr[0] + uint64_t(stride) * h;
    // Both planes lie in one block, so its id is stored once and a single release gives the whole
    // picture back. The caller owns that release.
    f.u32BlkId[0] = blk;
    f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
    f.u64PTS = 123456789;
    f.u64SeqNum = 42;
    f.u32FrameSize = stride * h * 3 / 2;
    return f;
}

TEST(MediaUtilSizes, SizeClassesAndImageSizes) {
    // The rows sit on the edges of the classes: 3656 on either side gives class 0 while 3655 x
    // 2000 gives 1, and 1920 x 1080 is class 2 while 1920 x 1088 falls through to 4, as does 0 x
    // 0.
    struct {
        uint32_t w, h;
        int cls;
    } classes[] = {{3656, 100, 0}, {100, 3656, 0}, {3655, 2000, 1}, {2560, 1440, 1}, {1920, 1080, 2},
                   {1080, 720, 3},  {1280, 720, 4}, {1920, 1088, 4}, {0, 0, 4}};
    for (const auto &c : classes)
        EXPECT_EQ(GetVideoSize(c.w, c.h), c.cls) << c.w << "x" << c.h;

    // A stride of 0 asks for one derived from the width: 1918 rounds up to 30 * 64 = 1920, and
    // 1920 * 1080 * 3 / 2 = 3,110,400. Refused input gives size 0, and a null log means that no
    // log line is checked for that row.
    struct {
        uint32_t stride, w, h;
        int32_t fmt;
        uint32_t align, size;
        const char *log;
    } sizes[] = {
        {0, 1918, 1080, 1, 64, 3110400, nullptr},          // width rounded to 1920
        {0, 1918, 1080, 1, 0, 1918 * 1080 * 3 / 2, nullptr}, // no alignment: the width
        {2000, 1920, 1080, 1, 64, 0, "stride: 2000 not 64 aligned.!"},
        {2000, 1920, 1080, 1, 0, 2000 * 1080 * 3 / 2, nullptr},
        {640, 640, 480, 0, 16, 460800, nullptr},
        {640, 640, 480, 2, 16, 460800, nullptr},
        {640, 640, 480, 3, 16, 614400, nullptr},
        {640, 640, 480, 4, 16, 614400, nullptr},
        {0, 480, 288, 65, 16, 480 * 288 * 3, nullptr},
        {480, 480, 288, 83, 16, 480 * 288 * 3, nullptr},
        {480, 480, 288, 5, 16, 480 * 288 * 3, nullptr},
        {480, 480, 288, 71, 16, 480 * 288 * 4, nullptr},
        {480, 480, 288, 73, 16, 480 * 288 * 4, nullptr},
        {480, 480, 288, 70, 16, 0, "Unknown bpp: 70."},
        {0, 0, 288, 1, 16, 0, "Invalid width 0 or height 288!"},
        {0, 480, 0, 1, 16, 0, "Invalid width 480 or height 0!"},
        {0, 65536, 65536, 73, 16, 0, nullptr}, // does not fit 32 bits
    };
    for (const auto &c : sizes) {
        // A fresh capture for each row, so that a line logged for one row cannot satisfy the check
        // of the next.
        kztest::LogCapture log;
        EXPECT_EQ(CalcImgSize(c.stride, c.w, c.h, c.fmt, c.align), c.size) << c.w << "x" << c.h << " fmt " << c.fmt;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.log;
        }
    }
}

TEST_F(MediaUtil, PoolBlocksRunOutWithTheirLogLine) {
    uint64_t phys = 0;
    void *virt = nullptr;
    // Starts as 0 so that the check below proves the failing call itself stored the invalid id.
    KZ_BLK blk = 0;
    // 3,000,000 bytes exceed the largest block of 2,097,152, so this fails although every block is
    // free.
    ASSERT_EQ(BufPoolBlockAddrGet(-1, 3000000, &phys, &virt, &blk), -1);
    EXPECT_EQ(blk, KZ_INVALID_BLOCKID);
    std::vector<KZ_BLK> held = drain();
    EXPECT_EQ(held.size(), 6u);
    kztest::LogCapture log;
    EXPECT_EQ(BufPoolBlockAddrGet(-1, 100, &phys, &virt, &blk), -1);
    EXPECT_TRUE(log.contains("KZ_POOL_GetBlock Pool: -1 Size: 100 fail: 0xffffffff"));
    giveBack(held);
    ASSERT_EQ(BufPoolBlockAddrGet(-1, 100, &phys, &virt, &blk), 0);
    EXPECT_GE(phys, KZ_SYS_PHYS_BASE);
    EXPECT_NE(virt, nullptr);
    // Even 100 bytes cost a whole block, which leaves five of the six free.
    EXPECT_EQ(KZ_POOL_GetFreeBlockCount(-1), 5u);
    KZ_POOL_ReleaseBlock(blk);
}

TEST_F(MediaUtil, JpegOfAnNv12PictureDecodesToItsSize) {
    kztest::TempRoot root;
    KZ_VIDEO_FRAME_T pic = makeNv12(640, 360, 640);
    JpegFrameBuf jpeg{};
    ASSERT_EQ(JpegFrameGet(&pic, &jpeg, 1000000), 1);
    EXPECT_NE(jpeg.nBlkId, KZ_INVALID_BLOCKID);
    ASSERT_GT(jpeg.u32Len, 100u);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(jpeg.pData[0], 0xFF);
    EXPECT_EQ(jpeg.pData[1], 0xD8);
    // One block holds the source picture, the other the JPEG data.
    EXPECT_EQ(heldBlocks(), 2u);

    root.mkdirs("/mnt/sd/DCIM");
    kztest::LogCapture log;
    EXPECT_EQ(SaveDataToFile(jpeg.pData, jpeg.u32Len, "/mnt/sd/DCIM/pic.jpg"), 0);
    EXPECT_TRUE(log.contains("Save thumb to file /mnt/sd/DCIM/pic.jpg success, size: " +
                             std::to_string(jpeg.u32Len) + "."));
    int status = -1;
    // The fifteen bytes are the whole header of a binary PPM of this size: "P6", "640 360" and
    // "255", each with its newline.
    std::string head = kztest::run("djpeg -pnm " + root.path("/mnt/sd/DCIM/pic.jpg") + " | head -c 15", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(head.rfind("P6\n640 360\n", 0), 0u) << head;

    // The release also resets the id in the record, which is why a second call finds nothing to do
    // and cannot give back a block that has since gone to someone else.
    EXPECT_EQ(JpegFrameRelease(&jpeg), 1);
    EXPECT_EQ(jpeg.nBlkId, KZ_INVALID_BLOCKID);
    EXPECT_EQ(JpegFrameRelease(&jpeg), 1) << "nothing left to release";
    EXPECT_EQ(heldBlocks(), 1u);

    // A JPEG above the limit: 0 and no block kept.
    log.clear();
    // The same picture gave more than 100 bytes above, so a limit of 100 is bound to be exceeded.
    EXPECT_EQ(JpegFrameGet(&pic, &jpeg, 100), 0);
    EXPECT_EQ(jpeg.nBlkId, KZ_INVALID_BLOCKID);
    EXPECT_TRUE(log.contains("encode error, ret = 0. stJpegParam.u32Len:"));
    EXPECT_EQ(heldBlocks(), 1u);

    // Formats the encoder does not take, and no free block.
    pic.enImgFormat = 4;
    log.clear();
    EXPECT_EQ(JpegFrameGet(&pic, &jpeg, 1000000), 0);
    EXPECT_TRUE(log.contains("unknow input type:4"));
    pic.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR_VU;
    // The format is already the accepted VU order here, so the failure comes from the empty pools
    // alone; the same call succeeds once the blocks are back.
    std::vector<KZ_BLK> held = drain();
    log.clear();
    EXPECT_EQ(JpegFrameGet(&pic, &jpeg, 1000000), 0);
    EXPECT_TRUE(log.contains("Get block fail."));
    giveBack(held);
    EXPECT_EQ(JpegFrameGet(&pic, &jpeg, 1000000), 1) << "NV21 is taken too";
    JpegFrameRelease(&jpeg);
    KZ_POOL_ReleaseBlock(pic.u32BlkId[0]);
}

TEST_F(MediaUtil, ResizeRoundsToEvenSizesIntoAnNv12Block) {
    KZ_VIDEO_FRAME_T pic = makeNv12(1280, 720, 1280);
    KZ_VIDEO_FRAME_T out;
    memset(&out, 0xAB, sizeof out); // whatever the caller's record held
    // Both sides are odd and go up by one, to 642 x 362.
    ASSERT_EQ(ResizeFrameGet(&pic, &out, 641, 361), 1);
    EXPECT_EQ(out.u32Width, 642u);
    EXPECT_EQ(out.u32Height, 362u);
    EXPECT_EQ(out.enImgFormat, KZ_FORMAT_YUV420_SEMIPLANAR);
    // With the next check this means a stride of at least 656, the first multiple of 16 that holds
    // 642 pixels.
    EXPECT_EQ(out.u32PicStride[0] % 16, 0u);
    EXPECT_GE(out.u32PicStride[0], 642u);
    // The recorded frame size follows the source picture, 1280 * 720 * 3 / 2 = 1,382,400, and not
    // the smaller result.
    EXPECT_EQ(out.u32FrameSize, CalcImgSize(1280, 1280, 720, 1, 64));
    EXPECT_EQ(out.u64PhyAddr[1], out.u64PhyAddr[0] + uint64_t(out.u32PicStride[0]) * 362);
    EXPECT_EQ(KZ_POOL_Handle2PhysAddr(out.u32BlkId[0]), out.u64PhyAddr[0]);
    // The luma ramp survives the scaling: dark left, bright right.
    const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(out.u64VirAddr[0]));
    // Column 1 of 642 maps to about source column 2 (luma 16), and column 640 to about 1276 (luma
    // 215). The margin of 3 leaves room for the scaler's filter.
    EXPECT_NEAR(y[100 * out.u32PicStride[0] + 1], 16, 3);
    EXPECT_NEAR(y[100 * out.u32PicStride[0] + 640], 215, 3);
    EXPECT_EQ(ResizeFrameRelease(&out), 1);

    // A thumbnail-sized picture keeps the stride equal to the width.
    ASSERT_EQ(ResizeFrameGet(&pic, &out, 320, 208), 1);
    EXPECT_EQ(out.u32PicStride[0], 320u);
    ResizeFrameRelease(&out);

    // The engine refuses a 16-pixel-wide source: the block goes back.
    KZ_VIDEO_FRAME_T tiny = pic;
    // The copy shares the block of pic, so it must not be released on its own.
    tiny.u32Width = 16;
    kztest::LogCapture log;
    EXPECT_EQ(ResizeFrameGet(&tiny, &out, 8, 8), 0);
    EXPECT_TRUE(log.contains("Resize image fail with code: 0x800d010a."));
    EXPECT_EQ(out.u32BlkId[0], KZ_INVALID_BLOCKID);
    EXPECT_EQ(heldBlocks(), 1u);

    // A picture larger than the source does not fit the block.
    log.clear();
    // The result would need 3,110,400 bytes, while the source size is 1,382,400 and the largest
    // block of the pools has 2,097,152.
    EXPECT_EQ(ResizeFrameGet(&pic, &out, 1920, 1080), 0);
    EXPECT_EQ(heldBlocks(), 1u);

    std::vector<KZ_BLK> held = drain();
    EXPECT_EQ(ResizeFrameGet(&pic, &out, 320, 208), 0) << "no block";
    giveBack(held);
    KZ_POOL_ReleaseBlock(pic.u32BlkId[0]);
}

TEST_F(MediaUtil, PackedYuv422BecomesNv12) {
    const uint32_t w = 64, h = 32;
    uint64_t phys;
    void *virt;
    KZ_BLK blk;
    ASSERT_EQ(BufPoolBlockAddrGet(-1, w * h * 2, &phys, &virt, &blk), 0);
    uint8_t *p = static_cast<uint8_t *>(virt);
    // Each group of four bytes covers two pixels with one shared luma value here. A row of 64
    // pixels is 32 groups, so row 1 starts at group 32.
    for (uint32_t i = 0; i < w * h / 2; ++i) { // U Y V Y
        p[4 * i] = 90;
        p[4 * i + 1] = static_cast<uint8_t>(i % 200);
        p[4 * i + 2] = 170;
        p[4 * i + 3] = static_cast<uint8_t>(i % 200);
    }
    // The virtual address stays zero, so the helper has to map the source by its physical address;
    // TearDown checks that no such mapping remains.
    KZ_VIDEO_FRAME_T src{};
    src.u32Width = w;
    src.u32Height = h;
    src.enImgFormat = KZ_FORMAT_YUV422_INTERLEAVED;
    src.u32PicStride[0] = w * 2;
    src.u64PhyAddr[0] = phys;
    src.u32BlkId[0] = blk;
    src.u64PTS = 5000;
    src.u64SeqNum = 7;
    src.u32FrameSize = w * h * 2;

    KZ_VIDEO_FRAME_T dst;
    ASSERT_EQ(UV422ToNV12Get(&src, &dst), 1);
    EXPECT_EQ(dst.enImgFormat, KZ_FORMAT_YUV420_SEMIPLANAR);
    EXPECT_EQ(dst.u32PicStride[0], 64u);
    EXPECT_EQ(dst.u32FrameSize, CalcImgSize(64, w, h, 1, 64));
    EXPECT_EQ(dst.u64PTS, 5000u);
    EXPECT_EQ(dst.u64SeqNum, 7u);
    EXPECT_NE(dst.u32BlkId[0], blk);
    const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(dst.u64VirAddr[0]));
    const uint8_t *uv = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(dst.u64VirAddr[1]));
    EXPECT_EQ(uv, y + 64 * h);
    EXPECT_EQ(y[3], 1);           // pixel 3 belongs to pair 1
    EXPECT_EQ(y[64 + 3], 33);     // row 1, pair 33
    // The source chroma is the same everywhere, so these values hold however two source rows are
    // merged into one.
    EXPECT_EQ(uv[0], 90);
    EXPECT_EQ(uv[1], 170);
    EXPECT_EQ(UV422ToNV12Release(&dst), 1);

    // An odd width is refused by the colour conversion: the block goes back.
    src.u32Width = 63;
    kztest::LogCapture log;
    EXPECT_EQ(UV422ToNV12Get(&src, &dst), 0);
    EXPECT_TRUE(log.contains("KZ_NPU_CV_CSC fail: 0x80061181."));
    EXPECT_TRUE(log.contains("do csc fail: 0."));
    EXPECT_EQ(heldBlocks(), 1u);

    // A source that is not in held memory cannot be mapped.
    src.u32Width = w;
    // Only the address is changed. The block id in blk stays valid and is still released at the
    // end.
    src.u64PhyAddr[0] = 0x1000;
    log.clear();
    EXPECT_EQ(UV422ToNV12Get(&src, &dst), 0);
    EXPECT_TRUE(log.contains("Map source frame memory fail."));
    EXPECT_EQ(heldBlocks(), 1u);
    KZ_POOL_ReleaseBlock(blk);
}

TEST_F(MediaUtil, SaveDataToFileReportsFailures) {
    kztest::TempRoot root;
    const char data[] = "abc";
    kztest::LogCapture log;
    // The return values are the other way round from the frame helpers: 0 is success and 1 is
    // failure. The missing directory is not created.
    EXPECT_EQ(SaveDataToFile(data, 3, "/mnt/sd/missing/x.bin"), 1);
    EXPECT_TRUE(log.contains("Open thumb file fail: /mnt/sd/missing/x.bin."));
    root.mkdirs("/mnt/sd");
    EXPECT_EQ(SaveDataToFile(data, 3, "/mnt/sd/x.bin"), 0);
    // Exactly the three bytes asked for are written, without the terminating zero of the array.
    EXPECT_EQ(root.read("/mnt/sd/x.bin"), "abc");
}

} // namespace
