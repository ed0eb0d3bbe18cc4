// Video encoder channel: channel attributes, recording periods, IDR marks,
// send-failure logging, and real H.264/H.265 streams from a paced producer.
#include "enc_fixture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "kz_vencobjt.h"

using namespace enctest;

namespace {

constexpr uint32_t W = 192, H = 128;

struct VEnc : EncEnv {
    std::unique_ptr<Picture> pic;
    Collector col;
    TVEncObjt *enc = nullptr;
    int recStarts = 0;
    static void onRecStart(void *ctx) { ++static_cast<VEnc *>(ctx)->recStarts; }
    void open(bool h264 = true, int chn = 0)
    {
        pic.reset(new Picture(W, H));
        pic->draw(0);
        MediaVideoCfg cfg = videoCfg(chn, h264, W, H);
        enc = CreateVEncoder(&cfg, onRecStart, this);
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(AddVEncSink(enc, Collector::sink, &col), 1);
        ASSERT_EQ(StartVEncoder(enc), 1);
    }
    // Sends one picture with a frame time of `ms`.
    void send(uint64_t ms, uint64_t seq = 0)
    {
        pic->draw((uint32_t)seq);
        MediaFrame *mf = pic->frame(ms * 1000, seq);
        ASSERT_NE(mf, nullptr);
        EXPECT_EQ(SendMF2VEnc(mf, enc), 0);
        MFFree(mf);
    }
    void TearDown() override
    {
        if (enc)
            DestroyVEncoder(enc);
        pic.reset();
        EncEnv::TearDown();
    }
};

TEST_F(VEnc, ChannelAttributesFromConfiguration)
{
    struct Case {
        const char *what;
        uint32_t payload, rc, gop;
        uint32_t maxQp;
        int32_t delta;
        const char *log;          // creation fails with this line, or nullptr
        uint32_t libMode;
    } cases[] = {
        {"cbr h264", 96, 0, 0, 51, -2, nullptr, 1},
        {"vbr h265", 265, 1, 0, 51, -2, nullptr, 12},
        {"avbr h264", 96, 2, 1, 51, -2, nullptr, 3},
        {"fixqp h265", 265, 4, 2, 51, -2, nullptr, 16},
        {"mode 3", 96, 3, 0, 51, -2, nullptr, 7},
        {"capped", 96, 0, 0, 60, -80, nullptr, 1},
        {"rc 5", 96, 5, 0, 51, -2, "Unsupported RC mode: 5.", 0},
        {"gop 3", 96, 0, 3, 51, -2, "Invalid gop type(3).", 0},
        {"payload 97", 97, 0, 0, 51, -2, "Unknown encode type: 97.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MediaVideoCfg cfg = videoCfg(3, c.payload == 96, W, H);
        cfg.u32PayloadType = c.payload;
        cfg.u32RcMode = c.rc;
        cfg.u32GopMode = c.gop;
        cfg.u32MaxQp = c.maxQp;
        cfg.u32MaxIQp = c.maxQp;
        cfg.nIQpDelta = c.delta;
        kztest::LogCapture log;
        TVEncObjt *e = CreateVEncoder(&cfg, nullptr, nullptr);
        if (c.log) {
            EXPECT_EQ(e, nullptr);
            EXPECT_TRUE(log.contains(c.log));
            EXPECT_TRUE(log.contains("Video config parameter error."));
            continue;
        }
        ASSERT_NE(e, nullptr);
        KZ_VENC_CHN_ATTR_T a;
        ASSERT_EQ(KZ_VENC_GetChnAttr(3, &a), 0);
        EXPECT_EQ(a.enType, c.payload);
        EXPECT_EQ(a.enRcMode, c.libMode);
        EXPECT_EQ(a.u32PicWidth, W);
        EXPECT_EQ(a.u32Attr3, 1u);
        EXPECT_EQ(a.u32Attr19, 0x1004u);
        EXPECT_EQ(a.u32BufSize, W * 192 * 2);
        EXPECT_EQ(a.s32Profile, c.payload == 96 ? 10 : 0);
        EXPECT_EQ(a.s32Level, c.payload == 96 ? 52 : 180);
        EXPECT_EQ(a.au32RcParam[0], 30u);  // GOP length
        if (c.rc == 0) {
            EXPECT_EQ(a.au32RcParam[4], 512u);
            EXPECT_EQ(a.au32RcParam[5], c.maxQp > 51 ? 51u : c.maxQp);
            EXPECT_EQ(a.au32RcParam[7], c.maxQp > 51 ? 51u : c.maxQp);
            EXPECT_EQ((int32_t)a.au32RcParam[11], c.delta < -51 ? -51 : c.delta);
            EXPECT_EQ(a.au32RcParam[12], 1u);
        }
        if (c.rc == 4) {
            EXPECT_EQ(a.au32RcParam[3], 25u);
            EXPECT_EQ(a.au32RcParam[4], 30u);
            EXPECT_EQ(a.au32RcParam[5], 32u);
        }
        if (c.gop == 1) {
            uint32_t bits;
            std::memcpy(&bits, &a.unGop.stOneLtr.f32BaseQpFactor, 4);
            EXPECT_EQ(bits, 0x3EECBFB1u);
            EXPECT_EQ(a.unGop.stOneLtr.s32LtrQpDelta, -2);
            EXPECT_EQ(a.unGop.stOneLtr.s32LtrInterval, 15);
        }
        if (c.gop == 2) {
            ASSERT_EQ(a.unGop.stCustom.u32FrameNum, 4u);
            EXPECT_STREQ(a.unGop.stCustom.ppszFrameDesc[2],
                         "Frame3:  P      3      0       0.4624        2        2           -1 -3       1 0");
        }
        DestroyVEncoder(e);
    }
}

TEST_F(VEnc, FirstFrameOpensPeriodWithMarkedIdr)
{
    open();
    kztest::LogCapture log;
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 0u);
    send(5000, 1);
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 5000u);
    EXPECT_TRUE(log.contains("[RS] Record 0 begin time is 0, request I frame."));
    EXPECT_TRUE(log.contains("[RS] Request 0 IDR frame: 5000."));
    for (int i = 1; i < 5; ++i)
        send(5000 + i * 33, i + 1);
    ASSERT_TRUE(col.waitFor(5));
    auto f = col.take();
    EXPECT_EQ(f[0].user, 1u);
    EXPECT_TRUE(f[0].key);
    EXPECT_EQ(f[0].nal, 5u);
    EXPECT_EQ(f[0].pts, 5000000u);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(f[i].user, 0u);
        EXPECT_FALSE(f[i].key);
    }
    EXPECT_TRUE(kztest::waitUntil([&] { return recStarts == 1; }, 2000));
    VEncResolution r;
    EXPECT_EQ(KZDC_VENC_GetResolution(enc, &r), 1);
    EXPECT_EQ(r.u32Width, W);
    EXPECT_EQ(KZDC_VENC_GetResolution(enc, nullptr), 0);
    EXPECT_TRUE(log.contains("pResOut is NULL."));
    EXPECT_EQ(KZDC_VENC_GetInCount(enc), 5u);
}

TEST_F(VEnc, FrameTimeReachingPeriodEndRewritesStampAndAdvancesCount)
{
    SetCurRecTime(4);
    open();
    // Platform time stands still: only the frame times end the period, not
    // the time sync's clock, however long the sends take here.
    kz_clock_set_manual(0);
    const uint64_t base = 100000;
    const uint64_t c0 = GetRecCount();
    uint64_t t = base;
    int seq = 0;
    while (t < base + 4000) {
        send(t, ++seq);
        t += 33;
    }
    // t is now the first frame time at or past the end (base + 4000).
    kztest::LogCapture log;
    send(t, ++seq);
    EXPECT_TRUE(log.contains("[RS] chnl 0, Current time (" + std::to_string(t * 1000) + ") bigger than end time: " +
                             std::to_string(t) + " > " + std::to_string(base + 4000) + "."));
    EXPECT_EQ(GetRecCount(), c0 + 1);
    send(t + 33, ++seq);
    EXPECT_TRUE(log.contains("[RS] Record 0 start(0): " + std::to_string(t + 33) + "."));
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), t + 33);
    kz_clock_set_speed(1.0); // the encoder drains on running time
    ASSERT_TRUE(col.waitFor((size_t)seq, 20000));
    auto f = col.take();
    // The last frame of the old period carries end - 1 ms; the next opens the new period.
    EXPECT_EQ(f[seq - 2].pts, (base + 4000) * 1000 - 1000);
    EXPECT_EQ(f[seq - 2].user, 0u);
    EXPECT_EQ(f[seq - 1].user, 1u);
    EXPECT_TRUE(f[seq - 1].key);
    int marks = 0;
    for (auto &c : f)
        marks += c.user == 1;
    EXPECT_EQ(marks, 2);
}

TEST_F(VEnc, SharedCountAdvancedElsewhereClosesPeriodAfterOneMoreFrame)
{
    open();
    send(1000, 1);
    send(1033, 2);
    SyncRecTime();  // another channel moved to the next period
    kztest::LogCapture log;
    send(1066, 3);  // still before the end: the last frame of the old period
    EXPECT_TRUE(log.contains("[RS] Record finish 0, PTS: 1000 -> 61000(1066), count: 3."));
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 0u);
    send(1100, 4);  // opens the new one
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 1100u);
    ASSERT_TRUE(col.waitFor(4));
    auto f = col.take();
    EXPECT_EQ(f[2].user, 0u);
    EXPECT_EQ(f[3].user, 1u);
    EXPECT_TRUE(f[3].key);
}

TEST_F(VEnc, ResetAndDisallowedEncoding)
{
    open();
    send(1000, 1);
    send(1033, 2);
    kztest::LogCapture log;
    ASSERT_EQ(ResetVEnc(enc), 1);
    EXPECT_TRUE(log.contains("Reset video channel success: 0."));
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 0u);
    log.clear();
    send(1066, 3);
    EXPECT_FALSE(log.contains("[RS] Request 0 IDR frame"));  // the reset asked already
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 1066u);
    SetCanEncode(0);
    send(1100, 4);
    EXPECT_TRUE(log.contains("[RS] Can not encode 0, reset all parameter."));
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 0u);
    SetCanEncode(1);
    send(1133, 5);
    EXPECT_EQ(KZDC_VENC_GetBegTime(enc), 1133u);
    ASSERT_TRUE(col.waitFor(4));
    auto f = col.take();
    ASSERT_EQ(f.size(), 4u);  // the disallowed picture was not sent
    EXPECT_EQ(f[2].user, 1u);
    EXPECT_TRUE(f[2].key);
    EXPECT_EQ(f[3].user, 1u);
    EXPECT_TRUE(f[3].key);
    EXPECT_EQ(f[3].pts, 1133000u);
    // An outside request makes the next frame an IDR frame.
    ASSERT_EQ(ReqIFrame(enc), 1);
    send(1166, 6);
    send(1200, 7);
    EXPECT_TRUE(log.contains("external request I frame."));
    ASSERT_TRUE(col.waitFor(6));
    f = col.take();
    EXPECT_TRUE(f[4].key);
    EXPECT_EQ(f[4].user, 0u);
    EXPECT_FALSE(f[5].key);
}

TEST_F(VEnc, SendFailuresLoggedOnceInThirtyAndOnEveryNewCode)
{
    open();
    Picture wrong(W + 2, H);
    kztest::LogCapture log;
    for (int i = 0; i < 61; ++i) {
        MediaFrame *mf = wrong.frame((2000 + i * 33) * 1000ull, i);
        SendMF2VEnc(mf, enc);
        MFFree(mf);
    }
    EXPECT_EQ(log.count("KZ_VENC_SendFrame chnl: 0 fail with code: 0x80070003"), 3);
    KZ_VENC_StopRecvFrame(0);
    send(5000, 99);
    EXPECT_EQ(log.count("KZ_VENC_SendFrame chnl: 0 fail with code: 0x80070209"), 1);
    EXPECT_EQ(CalcFrameSize(nullptr), 0u);
    MediaVideoCfg cfg = videoCfg(0, true, 1080, 1920);
    EXPECT_EQ(CalcFrameSize(&cfg), 1920u * 1088u * 3 / 2);
    cfg.u32FrameFormat = 3;
    EXPECT_EQ(CalcFrameSize(&cfg), 1920u * 1088u * 2);
    cfg.u32FrameFormat = 9;
    EXPECT_EQ(CalcFrameSize(&cfg), 0u);
    EXPECT_TRUE(log.contains("Invalid frame format: 9."));
    EXPECT_EQ(ReqIFrame(nullptr), 0);
    EXPECT_TRUE(log.contains("is not type: TVEncObjt."));
}

TEST_F(VEnc, ChannelCreationRetriedElevenTimes)
{
    open();  // holds channel 0
    MediaVideoCfg cfg = videoCfg(0, true, W, H);
    kztest::LogCapture log;
    const uint64_t t0 = GetClockTime();
    EXPECT_EQ(CreateVEncoder(&cfg, nullptr, nullptr), nullptr);
    EXPECT_EQ(log.count("KZ_VENC_CreateChn 0 failed: 0x80070204"), 11);
    EXPECT_GE(GetClockTime() - t0, 100u);
}

// Two channels fed by a producer at 30 fps on the platform clock: streams
// that ffmpeg decodes, and new periods at the record time sync's boundaries.
class VEncPaced : public EncEnv, public ::testing::WithParamInterface<bool> {};

TEST_P(VEncPaced, StreamsDecodeAndPeriodsFollowTimeSync)
{
    const bool h264 = GetParam();
    SetCurRecTime(2);  // 2 s recordings: periods of 2045 ms
    Picture main(W, H), sub(W / 2, H / 2);
    MediaVideoCfg c0 = videoCfg(0, h264, W, H), c1 = videoCfg(1, h264, W / 2, H / 2);
    TVEncObjt *e0 = CreateVEncoder(&c0, nullptr, nullptr);
    TVEncObjt *e1 = CreateVEncoder(&c1, nullptr, nullptr);
    ASSERT_TRUE(e0 && e1);
    Collector col0, col1;
    AddVEncSink(e0, Collector::sink, &col0);
    AddVEncSink(e1, Collector::sink, &col1);
    ASSERT_EQ(StartVEncoder(e0), 1);
    ASSERT_EQ(StartVEncoder(e1), 1);
    kztest::LogCapture log;
    // The producer moves a clock that stands still from picture to picture:
    // each is sent at its due time however slow the machine, and a send
    // waits for room in the encoder's queue instead of timing out.
    kz_clock_set_manual(0);
    const uint64_t start = kz_clock_us();
    const int frames = 7 * 30;
    std::vector<uint64_t> sent(frames); // each picture's stamp (ms)
    uint64_t late = 0;                  // how far the producer fell behind (us)
    for (int i = 0; i < frames; ++i) {
        const uint64_t due = start + (uint64_t)i * 1000000 / 30;
        const uint64_t now = kz_clock_us();
        if (due > now)
            kz_clock_advance_us(due - now);
        else
            late = std::max(late, now - due);
        uint64_t pts = 0;
        KZ_SYS_GetCurPTS(&pts);
        sent[i] = pts / 1000;
        main.draw(i);
        sub.draw(i);
        MediaFrame *m0 = main.frame(pts, i + 1), *m1 = sub.frame(pts, i + 1);
        SendMF2VEnc(m0, e0);
        SendMF2VEnc(m1, e1);
        MFFree(m0);
        MFFree(m1);
    }
    kz_clock_set_speed(1.0); // the encoders drain on running time
    ASSERT_TRUE(col0.waitFor(frames, 20000));
    ASSERT_TRUE(col1.waitFor(frames, 20000));
    DestroyVEncoder(e0);
    DestroyVEncoder(e1);
    // The boundaries the time sync crossed (platform ms), from its log.
    std::vector<uint64_t> bounds;
    for (const std::string &l : log.lines()) {
        const std::string next = "[RS] Timeout, switch to next file: ", sync = "[RS] SyncRecord time, count: ";
        size_t at = l.find(next);
        if (at != std::string::npos)
            bounds.push_back(std::stoull(l.substr(at + next.size())));
        at = l.find(sync);
        if (at != std::string::npos && (at = l.find("time: ", at)) != std::string::npos)
            bounds.push_back(std::stoull(l.substr(at + 6)));
    }
    for (Collector *col : {&col0, &col1}) {
        auto f = col->take();
        EXPECT_EQ(decodeErrors(root.dir(), f, h264), "");
        ASSERT_EQ(f.size(), size_t(frames));
        std::vector<uint64_t> begins;
        std::vector<size_t> openers;
        int sinceKey = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i].user == 1) {
                begins.push_back(f[i].pts / 1000);
                openers.push_back(i);
                EXPECT_TRUE(f[i].key) << i;
                if (h264)
                    EXPECT_EQ(f[i].nal, 5u) << i;
                else
                    EXPECT_TRUE(f[i].nal == 19u || f[i].nal == 20u) << f[i].nal;
            }
            // A key frame at least once per GOP of 30.
            sinceKey = f[i].key ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, 30);
        }
        // 7 s of 2045 ms periods: the first frame and three boundaries.
        ASSERT_GE(begins.size(), 4u);
        const uint64_t lastMs = f.back().pts / 1000;
        EXPECT_LE(begins.size(), 1 + (lastMs - begins[0]) / 2045 + 1);
        // A period opens with a picture sent once its boundary has passed:
        // the picture whose check crossed the boundary, or the one after it
        // when that one still ended the old period. The picture before the
        // crossing one was checked before the boundary, and the picture after
        // the opener was stamped after the opener's check. However late a
        // loaded machine sends the pictures, some boundary lies in between.
        for (size_t k = 1; k < openers.size(); ++k) {
            const size_t i = openers[k];
            const uint64_t lo = sent[i >= 2 ? i - 2 : 0];
            const uint64_t hi = i + 1 < sent.size() ? sent[i + 1] : UINT64_MAX;
            EXPECT_TRUE(std::any_of(bounds.begin(), bounds.end(), [&](uint64_t b) { return lo <= b && b <= hi; }))
                << "picture " << i << " opens a period with no boundary in " << lo << ".." << hi;
        }
        for (size_t k = 1; k < f.size(); ++k)
            EXPECT_GE(f[k].pts, f[k - 1].pts);
    }
    // Both channels change periods together: at the same picture or the next
    // (a few pictures apart when a loaded machine delays one channel's thread).
    // A producer that fell behind by half a period or more (an emulated
    // target on a loaded machine) may send one picture for two boundaries,
    // which each channel then counts as it sees them.
    if (late >= 1000000) {
        std::printf("producer fell behind by %" PRIu64 " ms: channels not compared\n", late / 1000);
        return;
    }
    auto f0 = col0.take(), f1 = col1.take();
    std::vector<size_t> b0, b1;
    for (size_t i = 0; i < f0.size(); ++i)
        if (f0[i].user)
            b0.push_back(i);
    for (size_t i = 0; i < f1.size(); ++i)
        if (f1[i].user)
            b1.push_back(i);
    ASSERT_EQ(b0.size(), b1.size());
    for (size_t k = 0; k < b0.size(); ++k)
        EXPECT_LE(b0[k] > b1[k] ? b0[k] - b1[k] : b1[k] - b0[k], 3u) << k;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VEncPaced, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "H264" : "H265"; });

} // namespace

// Debian's libx265 keeps a few small blocks of every encoder it closes; they
// are the codec's own and not ours to free.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}

namespace {

// The encoder library stand-in on its own: queue codes and rate control.
struct VEncLib : EncEnv {
    KZ_VENC_CHN_ATTR_T attr(uint32_t mode, uint32_t bitrate, uint32_t minQp, uint32_t maxQp)
    {
        KZ_VENC_CHN_ATTR_T a;
        std::memset(&a, 0, sizeof a);
        a.enType = KZ_PT_H264;
        a.u32PicWidth = 192;
        a.u32PicHeight = 128;
        a.u32BufSize = 192 * 192 * 2;
        a.enRcMode = mode;
        if (mode == KZ_VENC_RC_H264_FIXQP) {
            const uint32_t p[6] = {30, 30, 30, 25, 30, 32};
            std::memcpy(a.au32RcParam, p, sizeof p);
        } else {
            const uint32_t p[15] = {30, 0, 30, 30, bitrate, maxQp, minQp, maxQp, minQp, 0, 0, (uint32_t)-2, 1, 0, 0};
            std::memcpy(a.au32RcParam, p, sizeof p);
        }
        return a;
    }
    // Encodes `n` pictures on channel 5 and returns the bytes produced.
    size_t encode(const KZ_VENC_CHN_ATTR_T &a, int n)
    {
        EXPECT_EQ(KZ_VENC_CreateChn(5, &a), 0);
        const uint32_t all = 0xFFFFFFFFu;
        EXPECT_EQ(KZ_VENC_StartRecvFrame(5, &all), 0);
        Picture pic(192, 128);
        size_t bytes = 0;
        for (int i = 0; i < n; ++i) {
            pic.draw((uint32_t)i * 5);
            MediaFrame *mf = pic.frame((uint64_t)i * 33333, i);
            EXPECT_EQ(KZ_VENC_SendFrame(5, MF_DESC(mf, KZ_VIDEO_FRAME_T), 30), 0);
            MFFree(mf);
            KZ_VENC_STREAM_T s;
            while (KZ_VENC_GetStream(5, &s, 0) == 0) {
                bytes += s.stPack[0].u32Len;
                KZ_VENC_ReleaseStream(5, &s);
            }
        }
        EXPECT_EQ(KZ_VENC_DestroyChn(5), 0);
        return bytes;
    }
};

TEST_F(VEncLib, BusyEmptyAndEndOfStreamCodes)
{
    KZ_VENC_CHN_ATTR_T a = attr(KZ_VENC_RC_H264_CBR, 256, 10, 51);
    ASSERT_EQ(KZ_VENC_CreateChn(5, &a), 0);
    EXPECT_EQ((uint32_t)KZ_VENC_CreateChn(5, &a), KZ_ERR_VENC_EXIST);
    Picture pic(192, 128);
    pic.draw(0);
    MediaFrame *mf = pic.frame(0, 0);
    const KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    EXPECT_EQ((uint32_t)KZ_VENC_SendFrame(5, f, 0), KZ_ERR_VENC_NOT_PERM);
    const uint32_t all = 0xFFFFFFFFu;
    ASSERT_EQ(KZ_VENC_StartRecvFrame(5, &all), 0);
    KZ_VENC_STREAM_T s;
    EXPECT_EQ((uint32_t)KZ_VENC_GetStream(5, &s, 0), KZ_ERR_VENC_QUEUE_EMPTY);
    uint32_t r = 0;
    int sent = 0;
    while (sent < 100 && (r = (uint32_t)KZ_VENC_SendFrame(5, f, 0)) == 0)
        ++sent;
    EXPECT_EQ(r, KZ_ERR_VENC_BUSY);  // nobody fetched: the output queue is full
    EXPECT_GT(sent, 4);
    KZ_VENC_CHN_STATUS_T st;
    ASSERT_EQ(KZ_VENC_QueryStatus(5, &st), 0);
    EXPECT_EQ(st.u32LeftPics, 0u);
    EXPECT_EQ(st.u32LeftStreamFrames, (uint32_t)sent);
    ASSERT_EQ(KZ_VENC_GetStream(5, &s, 0), 0);
    EXPECT_EQ(s.bKeyFrame, 1u);  // the first picture is an IDR frame
    EXPECT_EQ(KZ_VENC_ReleaseStream(5, &s), 0);
    EXPECT_EQ((uint32_t)KZ_VENC_ReleaseStream(5, &s), KZ_ERR_VENC_ILLEGAL_PARAM);
    ASSERT_EQ(KZ_VENC_GetStream(5, &s, 0), 0);  // held across the destroy
    // A fetch waiting without limit ends with END_OF_STREAM when the channel goes.
    std::atomic<uint32_t> waitResult{0};
    KZ_VENC_STREAM_T drained;
    while (KZ_VENC_GetStream(5, &drained, 0) == 0)
        KZ_VENC_ReleaseStream(5, &drained);
    std::thread waiter([&] {
        KZ_VENC_STREAM_T w;
        waitResult = (uint32_t)KZ_VENC_GetStream(5, &w, -1);
    });
    msSleep(50);
    EXPECT_EQ(KZ_VENC_DestroyChn(5), 0);
    waiter.join();
    EXPECT_EQ(waitResult.load(), KZ_ERR_VENC_END_OF_STREAM);
    EXPECT_EQ((uint32_t)KZ_VENC_GetStream(5, &drained, 0), KZ_ERR_VENC_END_OF_STREAM);
    EXPECT_EQ(KZ_VENC_ReleaseStream(5, &s), 0);
    EXPECT_EQ((uint32_t)KZ_VENC_SendFrame(5, f, 0), KZ_ERR_VENC_CHN_UNEXIST);
    EXPECT_EQ((uint32_t)KZ_VENC_GetStream(99, &drained, 0), KZ_ERR_VENC_INVALID_CHNID);
    MFFree(mf);
}

TEST_F(VEncLib, RateControlAndQpLimitsAreHonoured)
{
    const size_t lowRate = encode(attr(KZ_VENC_RC_H264_CBR, 32, 1, 51), 60);
    const size_t highRate = encode(attr(KZ_VENC_RC_H264_CBR, 2048, 1, 51), 60);
    EXPECT_LT(lowRate * 3, highRate);
    // About 2 s at 32 kbit/s (8 KB), the first IDR frame included: within a factor of three.
    EXPECT_LT(lowRate, 24000u);
    const size_t coarse = encode(attr(KZ_VENC_RC_H264_CBR, 8192, 45, 45), 60);
    const size_t fine = encode(attr(KZ_VENC_RC_H264_CBR, 8192, 15, 15), 60);
    EXPECT_LT(coarse * 3, fine);
    const size_t fixqp = encode(attr(KZ_VENC_RC_H264_FIXQP, 0, 0, 0), 60);
    EXPECT_GT(fixqp, coarse);
    EXPECT_LT(fixqp, fine);
    KZ_VENC_CHN_ATTR_T bad = attr(KZ_VENC_RC_H265_CBR, 512, 1, 51);  // an H.265 mode on H.264
    EXPECT_EQ((uint32_t)KZ_VENC_CreateChn(5, &bad), KZ_ERR_VENC_ILLEGAL_PARAM);
    bad = attr(KZ_VENC_RC_H264_CBR, 512, 40, 20);  // min above max
    EXPECT_EQ((uint32_t)KZ_VENC_CreateChn(5, &bad), KZ_ERR_VENC_ILLEGAL_PARAM);
}

} // namespace
