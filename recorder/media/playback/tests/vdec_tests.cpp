// The video decoder channel over the host's decoder library: pictures per
// packet against ffmpeg's own decode, the start and stop sequences for both
// payloads, and every pool block back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kz_common.h"
#include "kz_mfsink.h"
#include "kz_vdec_testing.h"
#include "kz_vdecobjt.h"
#include "playback_fixture.h"

using playtest::Picture;
using playtest::PictureSink;

namespace {

class VDecTest : public playtest::PlayFixture {
protected:
    void SetUp() override
    {
        PlayFixture::SetUp();
        kz_vdec_testing_reset();
    }
    void TearDown() override
    {
        kz_vdec_testing_reset();
        EXPECT_EQ(kz_vdec_testing_blocks_out(), 0u);
        PlayFixture::TearDown();
    }
    // A 320 x 240 H.264 stream of `frames` pictures (access-unit delimiters
    // on) and ffmpeg's own NV12 decode of it.
    void makeH264(int frames)
    {
        const std::string n = std::to_string(frames);
        ASSERT_TRUE(playtest::makeInput(*root_,
                                        "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v " + n +
                                            " -pix_fmt yuv420p -c:v libx264 -g 10 -bf 0 -x264-params aud=1 -f h264",
                                        "vdec420_" + n + ".h264", "/mnt/sd/v.h264"));
        es_ = root_->path("/mnt/sd/v.h264");
        int st = 1;
        kztest::run("ffmpeg -nostdin -v error -y -f h264 -i '" + es_ + "' -f rawvideo -pix_fmt nv12 '" +
                        root_->path("/ref.nv12") + "'",
                    &st);
        ASSERT_EQ(st, 0);
        ref_ = playtest::readBytes(root_->path("/ref.nv12"));
        aus_ = playtest::splitAccessUnits(playtest::readBytes(es_));
        ASSERT_EQ((int)aus_.size(), frames);
    }
    // Sends one record, waiting while the group's queue is full.
    static int32_t sendWaiting(KZVDecObjt *v, const uint8_t *data, uint32_t len, uint64_t pts, bool eos)
    {
        KZ_VDEC_STREAM_T s{};
        s.u32StreamLen = len;
        s.pu8Addr = data;
        s.u64PTS = pts;
        s.bEndOfFrame = 1;
        s.bEndOfStream = eos ? 1 : 0;
        int32_t r;
        while ((r = SendMF2VDec(v, &s)) == (int32_t)KZ_ERR_VDEC_BUF_FULL)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return r;
    }
    std::string es_;
    std::vector<uint8_t> ref_;
    std::vector<std::vector<uint8_t>> aus_;
};

TEST(VDecBufSize, PerPayloadType)
{
    struct Case {
        int payload;
        uint32_t w, h, size;
    } cases[] = {
        {VDEC_PT_H264, 1920, 1080, 3655712u}, {VDEC_PT_JPEG, 1920, 1080, 3133440u},
        {360, 1920, 1080, 3133440u},          {VDEC_PT_H264, 1, 1, 64u + 16u * 16u * 3u / 2u + 32u},
        {VDEC_PT_JPEG, 17, 17, 32u * 32u * 3u / 2u}, {265, 1920, 1080, 0u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetVDecBufSize(c.payload, c.w, c.h), c.size) << c.payload << " " << c.w << "x" << c.h;
}

TEST_F(VDecTest, OnePicturePerPacketCloseToFfmpeg)
{
    makeH264(30);
    KZVDecObjt *v = CreateVDec();
    ASSERT_NE(v, nullptr);
    PictureSink sink;
    ASSERT_EQ(AddVDecSink(v, PictureSink::cb, &sink), 1);
    ASSERT_EQ(StartVDec(v, VDEC_PT_H264), 1);
    EXPECT_EQ(GetVDecGroup(v), 0);
    kztest::LogCapture log;
    for (size_t i = 0; i < aus_.size(); ++i)
        ASSERT_EQ(sendWaiting(v, aus_[i].data(), (uint32_t)aus_[i].size(), 40000 * i, false), 0);
    ASSERT_EQ(sendWaiting(v, nullptr, 0, 0, true), 0);
    ASSERT_TRUE(log.waitFor("end of frame GRP=0", 60000));
    StopVDec(v);
    ASSERT_EQ(sink.count(), aus_.size());
    const size_t picBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(ref_.size(), picBytes * aus_.size());
    for (size_t i = 0; i < sink.pics.size(); ++i) {
        const Picture &p = sink.pics[i];
        EXPECT_EQ(p.type, MF_TYPE_VDEC);
        ASSERT_EQ(p.width, 320u);
        ASSERT_EQ(p.height, 240u);
        EXPECT_EQ(p.pts, 40000u * i);
        std::vector<uint8_t> r(ref_.begin() + (long)(i * picBytes), ref_.begin() + (long)((i + 1) * picBytes));
        EXPECT_GT(playtest::psnr(p.nv12, r), 45.0) << "picture " << i;
    }
    DestroyVDec(v);
}

// The library calls of a start and a stop, for both payload types.
TEST_F(VDecTest, StartAndStopSequences)
{
    KZVDecObjt *v = CreateVDec();
    ASSERT_NE(v, nullptr);
    const char *ops[] = {"KZ_VDEC_CreateGrp", "KZ_VDEC_AttachPool", "KZ_VDEC_SetDisplayMode",
                         "KZ_VDEC_GetDisplayMode", "KZ_VDEC_StartRecvStream", "KZ_VDEC_SendStream",
                         "KZ_VDEC_StopRecvStream", "KZ_VDEC_DetachPool", "KZ_VDEC_DestroyGrp"};
    struct Case {
        int payload;
        uint32_t attach;
        bool detachFails;
    } cases[] = {{VDEC_PT_H264, 1, false}, {VDEC_PT_JPEG, 0, true}};
    for (const Case &c : cases) {
        kz_vdec_testing_reset();
        kztest::LogCapture log;
        ASSERT_EQ(StartVDec(v, c.payload), 1);
        EXPECT_TRUE(log.contains("Vdec Get Display Mode is 1"));
        EXPECT_TRUE(log.contains("Start video decode, playload: " + std::to_string(c.payload) + "."));
        EXPECT_EQ(kz_vdec_testing_calls("KZ_VDEC_AttachPool"), c.attach);
        StopVDec(v);
        const uint32_t want[] = {1, c.attach, 1, 1, 1, 1, 1, 1, 1};
        for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i)
            EXPECT_EQ(kz_vdec_testing_calls(ops[i]), want[i]) << ops[i] << " payload " << c.payload;
        EXPECT_EQ(log.contains("KZ_VDEC_DetachPool 0 fail"), c.detachFails);
        EXPECT_TRUE(log.contains("Send end of stream, group: 0 result: 0x0."));
        EXPECT_EQ(GetVDecGroup(v), -1);
        // A second stop has nothing left to stop.
        log.clear();
        StopVDec(v);
        EXPECT_FALSE(log.contains("Stop receive stream."));
        EXPECT_TRUE(log.contains("Stop video decode, playload."));
    }
    DestroyVDec(v);
}

// A failure at each step of a start leaves no group behind: the next start
// creates group 0 again.
TEST_F(VDecTest, StartFailureLeavesNoGroup)
{
    KZVDecObjt *v = CreateVDec();
    ASSERT_NE(v, nullptr);
    struct Case {
        const char *op;
        const char *log;
    } cases[] = {{"KZ_VDEC_CreateGrp", "Create instance failed: 0x80080107"},
                 {"KZ_VDEC_AttachPool", "KZ_VDEC_AttachPool: 0x80080107"},
                 {"KZ_VDEC_StartRecvStream", "KZ_VDEC_StartRecvStream failed: 0x80080107"}};
    for (const Case &c : cases) {
        kztest::LogCapture log;
        kz_vdec_testing_fail(c.op, (int32_t)KZ_ERR_VDEC_ILLEGAL_PARAM);
        EXPECT_EQ(StartVDec(v, VDEC_PT_H264), 0) << c.op;
        EXPECT_TRUE(log.contains(c.log)) << c.op;
        EXPECT_EQ(GetVDecGroup(v), -1);
        kz_vdec_testing_reset();
        ASSERT_EQ(StartVDec(v, VDEC_PT_H264), 1) << "after " << c.op;
        StopVDec(v);
    }
    EXPECT_EQ(SendMF2VDec(nullptr, nullptr), (int32_t)KZ_ERR_VDEC_NULL_PTR);
    EXPECT_EQ(StartVDec(nullptr, VDEC_PT_H264), 0);
    DestroyVDec(v);
}

// Pictures kept by a sink past the stop (and past the channel) still give
// their blocks back; while every block is held the group's queue fills and
// answers busy, yet the end of the stream is taken and the stop completes.
TEST_F(VDecTest, HeldPicturesAndFullQueue)
{
    makeH264(40);
    KZVDecObjt *v = CreateVDec();
    ASSERT_NE(v, nullptr);
    PictureSink sink;
    sink.keep = VDEC_POOL_BLK_CNT;
    sink.copy = false;
    ASSERT_EQ(AddVDecSink(v, PictureSink::cb, &sink), 1);
    ASSERT_EQ(StartVDec(v, VDEC_PT_H264), 1);
    bool busy = false;
    KZ_VDEC_STREAM_T s{};
    s.bEndOfFrame = 1;
    // The stream again and again until the stream buffer is full.
    for (size_t i = 0; i < 100000 && !busy; ++i) {
        const std::vector<uint8_t> &au = aus_[i % aus_.size()];
        s.u32StreamLen = (uint32_t)au.size();
        s.pu8Addr = au.data();
        for (;;) {
            const int32_t r = SendMF2VDec(v, &s);
            if (r == 0)
                break;
            ASSERT_EQ(r, (int32_t)KZ_ERR_VDEC_BUF_FULL);
            // Busy only once the sink holds every block of the pool.
            if (sink.count() >= VDEC_POOL_BLK_CNT) {
                busy = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_TRUE(busy);
    EXPECT_EQ(kz_vdec_testing_blocks_out(), (uint32_t)VDEC_POOL_BLK_CNT);
    StopVDec(v);
    EXPECT_EQ(GetVDecGroup(v), -1);
    EXPECT_EQ(sink.count(), (size_t)VDEC_POOL_BLK_CNT);
    DelVDecSink(v, PictureSink::cb);
    DestroyVDec(v);
    EXPECT_EQ(kz_vdec_testing_blocks_out(), (uint32_t)VDEC_POOL_BLK_CNT);
    sink.releaseAll();
    EXPECT_EQ(kz_vdec_testing_blocks_out(), 0u);
}

// A JPEG photo decodes to one NV12 picture in a block of the library's own,
// which its release gives back.
TEST_F(VDecTest, JpegPhoto)
{
    ASSERT_TRUE(playtest::makeInput(*root_, "-f lavfi -i testsrc=size=640x360 -frames:v 1 -q:v 2",
                                    "vdec_photo.jpg", "/mnt/sd/p.jpg"));
    int st = 1;
    kztest::run("ffmpeg -nostdin -v error -y -i '" + root_->path("/mnt/sd/p.jpg") +
                    "' -f rawvideo -pix_fmt nv12 '" + root_->path("/ref.nv12") + "'",
                &st);
    ASSERT_EQ(st, 0);
    const std::vector<uint8_t> ref = playtest::readBytes(root_->path("/ref.nv12"));
    const std::vector<uint8_t> jpg = playtest::readBytes(root_->path("/mnt/sd/p.jpg"));
    KZVDecObjt *v = CreateVDec();
    ASSERT_NE(v, nullptr);
    PictureSink sink;
    sink.keep = 1;
    ASSERT_EQ(AddVDecSink(v, PictureSink::cb, &sink), 1);
    ASSERT_EQ(StartVDec(v, VDEC_PT_JPEG), 1);
    kztest::LogCapture log;
    ASSERT_EQ(sendWaiting(v, jpg.data(), (uint32_t)jpg.size(), 0, false), 0);
    ASSERT_EQ(sendWaiting(v, nullptr, 0, 0, true), 0);
    ASSERT_TRUE(log.waitFor("end of frame GRP=0", 60000));
    StopVDec(v);
    ASSERT_EQ(sink.count(), 1u);
    EXPECT_EQ(sink.pics[0].width, 640u);
    EXPECT_EQ(sink.pics[0].height, 360u);
    // ffmpeg converts the full-range JPEG to limited range; the decoder hands
    // the planes as they are, so compare luma shape loosely.
    ASSERT_EQ(sink.pics[0].nv12.size(), ref.size());
    EXPECT_GT(playtest::psnr(sink.pics[0].nv12, ref), 20.0);
    EXPECT_EQ(kz_vdec_testing_blocks_out(), 1u);
    sink.releaseAll();
    EXPECT_EQ(kz_vdec_testing_blocks_out(), 0u);
    DestroyVDec(v);
}

} // namespace
