// The video-input extension interface: frames from the simulated queues
// with their words and special geometries, releases to the right queue and
// source, FIFO depths, attributes and refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "hal_fixture.h"
#include "kz_velarn_ext.h"

namespace {

using isptest::Sys;

// Reads the frame record as 32-bit words counted from 0, so word 2 is bytes 8 to 11. Copying the
// bytes avoids an aliased pointer, and the tests can check positions that callers depend on.
uint32_t word(const KZ_VIN_EXT_FRAME_T &f, size_t k) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(&f) + 4 * k, 4);
    return v;
}

// The extension is opened after the hardware layer and the pool are up, and closed before them.
// The base take-down then expects no pool block in use, so a frame that a test forgets to release
// fails there.
class Ext : public Sys {
protected:
    void SetUp() override {
        Sys::SetUp();
        ASSERT_EQ(KZ_VIN_EXT_Init(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(KZ_VIN_EXT_Deinit(), 0);
        Sys::TearDown();
    }
    // A frame node of w x h at 0x61230000 with its time words and raw type.
    KZ_BLK queued(uint32_t queue, uint32_t src, uint32_t w, uint32_t h, uint8_t raw) {
        // The base helper has already written the block id and the kind into the node; the lines
        // below add the size, address, time, sequence number and raw type at their byte offsets.
        KZ_BLK blk = frame(0);
        uint8_t *node = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(blk));
        memcpy(node, &w, 4);
        memcpy(node + 4, &h, 4);
        uint64_t phys = 0x61230000ull, pts = 0x1122334455ull, seq = 42;
        memcpy(node + ISP_NODE_PHYS_OFF, &phys, 8);
        memcpy(node + 232, &pts, 8);
        memcpy(node + 240, &seq, 8);
        node[2725] = raw;
        node[2726] = 0xA;
        EXPECT_EQ(kz_isp_sim_inject_frame(queue, src, blk), 0);
        // Drops the test's own hold once the block is queued. The returned handle serves for
        // comparing ids and for looking into the node while a frame is out.
        KZ_POOL_ReleaseBlock(blk);
        return blk;
    }
    // Fetches the six words of the last release command: word 0 is the queue, word 4 the source
    // and word 5 the block id.
    std::vector<uint32_t> released() {
        std::vector<uint32_t> w(6);
        kz_isp_sim_record(0x16, -1, w.data(), 24);
        return w;
    }
};

TEST_F(Ext, YuvFramesAndTheirSources) {
    KZ_BLK blk = queued(1, 8, 64, 32, 0);
    KZ_VIN_EXT_FRAME_T f{};
    uint32_t one = 1;
    memcpy(reinterpret_cast<uint8_t *>(&f) + 8, &one, 4); // the caller asks for two planes
    // Channel 3 is served from source 8, the source the frame was queued with.
    ASSERT_EQ(KZ_VIN_EXT_GetYuvFrame(1, 3, &f, 10), 0);
    // With two planes, the second has the same stride, 64, and starts 64 x 32 bytes after the
    // first. The 64-bit time is split with its low half first: 0x22334455 in word 58 and 0x11 in
    // word 59.
    struct W {
        size_t k;
        uint32_t v;
    } want[] = {{0, 64},         {1, 32},         {2, 1},  {8, 64},  {9, 64},
                {28, 0x61230000}, {30, 0x61230000 + 64 * 32}, {52, static_cast<uint32_t>(blk)},
                {58, 0x22334455}, {59, 0x11},     {60, 42}, {137, 0xA}};
    for (const W &w : want)
        EXPECT_EQ(word(f, w.k), w.v) << "word " << w.k;
    // The second argument here is the source, 8, not the channel, 3, that was used to get the
    // frame.
    ASSERT_EQ(KZ_VIN_EXT_ReleaseYuvFrame(1, 8, &f), 0);
    EXPECT_EQ(released(), (std::vector<uint32_t>{1, 0, 0, 0, 8, static_cast<uint32_t>(blk)}));
    EXPECT_EQ(kz_isp_sim_blocks_out(), 0);
    // Channels 4 and 5 take sources 10 and 12, any other channel 0.
    struct Chn {
        uint32_t chn, src;
    } chns[] = {{4, 10}, {5, 12}, {2, 0}};
    for (const Chn &c : chns) {
        queued(1, c.src, 16, 16, 0);
        // A zeroed record asks for one plane, so the second stride must stay 0.
        KZ_VIN_EXT_FRAME_T g{};
        ASSERT_EQ(KZ_VIN_EXT_GetYuvFrame(1, c.chn, &g, 10), 0) << c.chn;
        EXPECT_EQ(word(g, 9), 0u); // one plane
        ASSERT_EQ(KZ_VIN_EXT_ReleaseYuvFrame(1, c.src, &g), 0);
    }
    EXPECT_EQ(KZ_VIN_EXT_GetYuvFrame(1, 3, &f, 5), -1); // nothing queued: the driver's failure
    EXPECT_EQ(KZ_VIN_EXT_GetYuvFrame(1, 3, nullptr, 5), static_cast<int32_t>(KZ_ISP_ERR_NULL));
}

TEST_F(Ext, RawFramesAndSpecialGeometries) {
    // Device 1 without non-image data: raw queue 2 (1 + 0) + 1, source 1.
    KZ_VIN_EXT_DEV_ATTR_T dev{};
    dev.eDevWorkMode = 1;
    // The answer holds until it is replaced, so both the get and the release below work from the
    // same device attributes.
    kz_isp_sim_set_answer(0x29, &dev, sizeof(dev));
    KZ_BLK blk = queued(3, 1, 100, 90, 10);
    KZ_VIN_EXT_FRAME_T f{};
    ASSERT_EQ(KZ_VIN_EXT_GetRawFrame(1, 0, &f, 10), 0);
    // Work mode 1: twice the width, a third of the height, two planes.
    EXPECT_EQ(word(f, 0), 200u);
    EXPECT_EQ(word(f, 1), 30u);
    EXPECT_EQ(word(f, 2), 1u);
    // The special geometry changes the size and the format word, but the raw type of the node, 10,
    // is still passed on.
    EXPECT_EQ(word(f, 136), 10u);
    // The new size is written back into the node in the block's metadata, not just into the
    // caller's record.
    uint32_t nodeW;
    memcpy(&nodeW, KZ_POOL_GetMetaVirAddr(blk), 4);
    EXPECT_EQ(nodeW, 200u);
    ASSERT_EQ(KZ_VIN_EXT_ReleaseRawFrame(1, 0, &f), 0);
    EXPECT_EQ(released(), (std::vector<uint32_t>{3, 0, 0, 0, 1, static_cast<uint32_t>(blk)}));

    // With non-image data the queue is the even one; the format is the raw type's.
    dev.eDevWorkMode = 0;
    dev.bNonImgEnable = 1;
    kz_isp_sim_set_answer(0x29, &dev, sizeof(dev));
    // The queue is now 2 x (1 + 0) = 2, without the added 1. Raw type 12 becomes format 18 and the
    // size stays as queued.
    queued(2, 1, 100, 90, 12);
    ASSERT_EQ(KZ_VIN_EXT_GetRawFrame(1, 0, &f, 10), 0);
    EXPECT_EQ(word(f, 0), 100u);
    EXPECT_EQ(word(f, 2), 18u);
    ASSERT_EQ(KZ_VIN_EXT_ReleaseRawFrame(1, 0, &f), 0);
    EXPECT_EQ(released()[0], 2u);

    // IFE raw of device 1, channel 1: queue 7, source 4 out and 3 back; a
    // single-frame pipe of format 1 takes the pipe's geometry.
    KZ_VIN_EXT_PIPE_ATTR_T pipe{};
    pipe.nRawType = 21; // common format 1
    pipe.nWidth = 320;
    pipe.nHeight = 240;
    pipe.eSnsMode = 1;
    kz_isp_sim_set_answer(0x27, &pipe, sizeof(pipe));
    // The node says 100 x 90 with raw type 10, so the 320 x 240 and format 1 checked below can
    // come from the pipe's answer alone.
    blk = queued(7, 4, 100, 90, 10);
    ASSERT_EQ(KZ_VIN_EXT_GetIfeRawFrame(1, 1, &f, 10), 0);
    EXPECT_EQ(word(f, 0), 320u);
    EXPECT_EQ(word(f, 1), 240u);
    EXPECT_EQ(word(f, 2), 1u);
    ASSERT_EQ(KZ_VIN_EXT_ReleaseIfeRawFrame(1, 1, &f), 0);
    EXPECT_EQ(released(), (std::vector<uint32_t>{7, 0, 0, 0, 3, static_cast<uint32_t>(blk)}));

    // NPU raw: index 0 only; another still asks, with the index as queue.
    queued(2, 6, 8, 8, 8);
    ASSERT_EQ(KZ_VIN_EXT_GetNpuRawFrame(2, 0, &f, 10), 0);
    EXPECT_EQ(word(f, 2), 16u);
    ASSERT_EQ(KZ_VIN_EXT_ReleaseNpuRawFrame(2, 0, &f), 0);
    EXPECT_EQ(released()[4], 6u);
    // For index 1 the frame is expected on queue 1 with source 0. The call logs that the index is
    // not supported but still returns the frame, which has to be released like the others.
    queued(1, 0, 8, 8, 8);
    ASSERT_EQ(KZ_VIN_EXT_GetNpuRawFrame(2, 1, &f, 10), 0);
    EXPECT_TRUE(log.contains(" pipe[2] get raw frame snsframe 1 not support"));
    ASSERT_EQ(KZ_VIN_EXT_ReleaseNpuRawFrame(2, 1, &f), 0);
    EXPECT_EQ(kz_isp_sim_blocks_out(), 0);
}

TEST_F(Ext, AttributesDepthsAndRefusals) {
    KZ_VIN_EXT_DEV_ATTR_T dev{};
    dev.eDevWorkMode = 2;
    dev.eSnsMode = 3;
    dev.nRawType = 12;
    // An unknown pattern does not fail the call: 7 is logged and reported as 4.
    dev.eBayerPattern = 7;
    // The third region word is the width, which the public record shows in tDevImgRgn.
    dev.nRgn[2] = 1920;
    dev.bNonImgEnable = 1;
    dev.nNonImgRawType = 8;
    dev.nNonImgDT = 0x30;
    kz_isp_sim_set_answer(0x29, &dev, sizeof(dev));
    KZ_VIN_DEV_ATTR_T a{};
    ASSERT_EQ(KZ_VIN_EXT_GetAttr(0, &a), 0);
    EXPECT_EQ(a.eDevWorkMode, 2u);
    EXPECT_EQ(a.eSnsMode, 3u);
    EXPECT_EQ(a.ePixelFmt, 18u);
    EXPECT_EQ(a.eBayerPattern, 4u);
    EXPECT_TRUE(log.contains("eBayerPattern:7 not support"));
    EXPECT_EQ(a.tDevImgRgn.nWidth, 1920u);
    EXPECT_EQ(a.eNonPixelFmt, 16u);
    EXPECT_EQ(a.nNonImgDT, 0x30);
    KZ_VIN_EXT_PIPE_ATTR_T pipe{};
    pipe.nWidth = 640;
    pipe.ePreOutput = 1;
    pipe.nBypass = 0xFF;
    pipe.nSrcFrameRate = 25;
    kz_isp_sim_set_answer(0x27, &pipe, sizeof(pipe));
    KZ_VIN_PIPE_ATTR_T p{};
    // The lowest three bypass bits are merged into what the caller already had: 0x30 | (0xFF &
    // 0x07) = 0x37.
    p.tBypass = 0x30;
    ASSERT_EQ(KZ_VIN_EXT_GetPipeAttr(0, &p), 0);
    EXPECT_EQ(p.nWidth, 640u);
    EXPECT_EQ(p.ePreOutput, 1u);
    EXPECT_EQ(p.tBypass, 0x37u);
    EXPECT_EQ(p.nSrcFrameRate, 25);

    // The change for 2 lands on queue 2 x 2 + 1 = 5, and reading the depth back through the
    // interface agrees with the simulated device.
    ASSERT_EQ(KZ_VIN_EXT_FifoDepthChange(2, 6), 0);
    EXPECT_EQ(kz_isp_sim_fifo_depth(5), 6u);
    EXPECT_EQ(KZ_VIN_EXT_GetFifoDepth(0, 2, 0), 6);
    ASSERT_EQ(KZ_VIN_EXT_SetFifoDepth(9, 0, 1, 3), 0);
    EXPECT_EQ(KZ_VIN_EXT_GetFifoDepth(9, 0, 1), 3);
    EXPECT_EQ(kz_isp_sim_fifo_depth(9), 3u);

    EXPECT_EQ(KZ_VIN_EXT_I2CPadSel(4), static_cast<int32_t>(KZ_ISP_ERR_RANGE));
    // Bit 0x40 is set beforehand to show that a selection replaces its own bits and keeps this
    // one: 0x40 for pad 0, then 0x41 for pad 1.
    kz_mem_write32(PINCTL_REG_BASE + PINCTL_I2C_SEL_REG, 0x40);
    EXPECT_EQ(KZ_VIN_EXT_I2CPadSel(0), 0);
    EXPECT_EQ(kz_mem_read32(PINCTL_REG_BASE + PINCTL_I2C_SEL_REG), 0x40u);
    EXPECT_EQ(KZ_VIN_EXT_I2CPadSel(1), 0);
    EXPECT_EQ(kz_mem_read32(PINCTL_REG_BASE + PINCTL_I2C_SEL_REG), 0x41u);

    // Makes one device attribute command fail, so the failure is passed on as -1 and logged with
    // the pipe number.
    kz_isp_sim_fail(0x29, 1);
    EXPECT_EQ(KZ_VIN_EXT_GetAttr(3, &a), -1);
    EXPECT_TRUE(log.contains(" pipe [3] get dev attr fail"));
    EXPECT_EQ(KZ_VIN_EXT_GetAttr(3, nullptr), static_cast<int32_t>(KZ_ISP_ERR_NULL));
    // Deinit twice closes once.
    EXPECT_EQ(KZ_VIN_EXT_Deinit(), 0);
    // A closed interface refuses with -1. It can then be opened again, which also leaves it open
    // for the fixture's take-down.
    EXPECT_EQ(KZ_VIN_EXT_GetFifoDepth(0, 0, 0), -1);
    EXPECT_EQ(KZ_VIN_EXT_Init(), 0);
}

} // namespace
