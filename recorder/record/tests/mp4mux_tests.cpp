// The MP4 muxer end to end: frames with their frame head go through the
// muxer into a file on a card folder; ffprobe and ffmpeg read the result and
// the head is checked byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fake_asyn.h"
#include "kz_common.h"
#include "kz_es_fixture.h"
#include "kz_mp4mux.h"
#include "kz_test.h"

namespace {

// Reads four bytes with the highest first, as MP4 boxes store their sizes: 00 00 00 18 gives 24.
// There is no bounds check, so o + 3 must lie inside b.
uint32_t be32(const std::vector<uint8_t> &b, size_t o)
{
    return (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) | (uint32_t(b[o + 2]) << 8) |
           b[o + 3];
}

// The nw=1 option drops the section wrappers and leaves key=value lines that the tests can search.
// Error text is merged into the result, so a failed expectation can print it.
std::string probe(const std::string &file, const std::string &what)
{
    return kzfix::sh("ffprobe -v error " + what + " -of default=nw=1 '" + file + "' 2>&1");
}

struct Fixture {
    bool hevc = false;
    uint32_t rate = 16000;
    uint32_t channels = 1;
    bool thumb = false;
    bool timeLapse = false;
    uint32_t headSize = 69632;
    int secs = 4;
    std::string x264extra;
};

// An empty path tells the caller that the input streams could not be made. The remaining fields
// then keep their defaults, which is why the tests assert on the path first.
struct Result {
    std::string path;
    uint32_t headSize = 0;
    size_t videoFrames = 0, audioFrames = 0;
    std::vector<uint8_t> jpeg;
    int thumbRet = 0;
    int finished = 0;
    int headWrites = 0;
};

// Puts a frame head in front of the stream data. The first 32 bytes count up from seq, and three
// 32-bit values follow in host byte order, which takes 44 bytes of the head. Both parts depend on
// seq, so neighbouring frames carry different heads.
std::vector<uint8_t> withHead(const std::vector<uint8_t> &es, uint32_t seq)
{
    std::vector<uint8_t> f(KZ_FRAME_HEAD_SIZE, 0);
    for (int i = 0; i < 32; ++i)
        f[size_t(i)] = uint8_t(seq + i);
    int32_t g[3] = {int32_t(seq), -int32_t(seq), 7};
    memcpy(f.data() + 32, g, 12);
    f.insert(f.end(), es.begin(), es.end());
    return f;
}

// Records one file from generated video and audio, fed in time order as an encoder would deliver
// them. The return codes of the frame calls are checked here; the caller judges the finished file
// and the counters in Result.
Result mux(const kztest::TempRoot &root, const Fixture &fx, const std::vector<uint8_t> *jpeg)
{
    FakeAsynScope fake;
    Result r;
    std::string work = root.path("/tmp");
    root.mkdirs("/tmp");
    root.mkdirs("/mnt/sd/Normal/F");
    std::string v = kzfix::makeVideo(work, fx.hevc, fx.secs, 30, 30, fx.x264extra);
    std::string a = kzfix::makeAudio(work, int(fx.rate), int(fx.channels), fx.secs);
    if (v.empty() || a.empty())
        return r;
    auto aus = kzfix::accessUnits(kzfix::readBytes(v), fx.hevc);
    auto afr = kzfix::adtsFrames(kzfix::readBytes(a));

    r.path = root.path("/mnt/sd/Normal/F/20260101_000000_0001_N_F.mp4");
    r.headSize = fx.headSize;
    FakeAsyn f;
    f.fd = open(r.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // The muxer and the fake file both work on this buffer, so it has to outlive KZ_DestroyMuxCtx.
    std::vector<uint8_t> head(fx.headSize, 0);
    f.head = head.data();
    f.headSize = fx.headSize;
    // Media data starts right behind the reserved head, whose last 8 bytes are the mdat header
    // that checkLayout looks for.
    f.pos = fx.headSize;

    MDFileInfo rec{};
    rec.hAsynFile = &f;
    rec.nDuration = 60;
    TAVMuxCfg cfg{};
    cfg.bHevc = fx.hevc;
    cfg.uWidth = 320;
    cfg.uHeight = 240;
    cfg.uFrameRate = 30;
    cfg.uVBufSize = 2048;
    cfg.uSampleRate = fx.rate;
    cfg.uChannels = fx.channels;
    cfg.uAudioOn = 1;
    cfg.uSamplesPerFrm = 1024;
    cfg.pszFormat = "mp4";
    cfg.bThumb = fx.thumb;
    HAVMUX m = KZ_NewAVMux(&cfg);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(KZ_CreateMuxCtx(m, &rec, fx.timeLapse, head.data(), fx.headSize), 0);

    const uint64_t base = 5000000000ull; // SoC time stamps do not start at 0
    size_t vi = 0, ai = 0;
    while (vi < aus.size() || ai < afr.size()) {
        // A stream that has run out gets the largest time, so the other one drains; the loop
        // condition keeps both from being at the end together. At 16000 Hz an audio frame lasts
        // 64000 us and a picture about 33333 us, so the order begins V0 A0 V1 A1 V2, with times 0,
        // 0, 33333, 64000 and 66666 after base.
        uint64_t vt = vi < aus.size() ? base + vi * 1000000ull / 30 : UINT64_MAX;
        uint64_t at = ai < afr.size() ? base + ai * 1024ull * 1000000ull / fx.rate : UINT64_MAX;
        ESDataInfo es{};
        std::vector<uint8_t> buf;
        // A tie goes to the picture, so the file begins with video even though both streams start
        // at base.
        if (vt <= at) {
            buf = withHead(aus[vi].data, uint32_t(vi));
            es.uFlags = aus[vi].key ? ES_FLAG_KEY : 0;
            es.u64PTS = vt;
            ++vi;
        } else {
            buf = withHead(afr[ai], uint32_t(ai));
            es.uFlags = ES_FLAG_AUDIO;
            es.u64PTS = at;
            ++ai;
        }
        // The frame points into buf, which is gone at the end of this pass, so the muxer has to be
        // done with the bytes or have copied them when the call returns.
        es.pData = buf.data();
        es.uLen = uint32_t(buf.size());
        int ret = KZ_WriteMp4Frame(m, &es);
        // Time-lapse files have no sound: an audio frame is accepted there with 0, while a normal
        // recording returns a positive value for it.
        if (es.uFlags & ES_FLAG_AUDIO) {
            if (fx.timeLapse)
                EXPECT_EQ(ret, 0);
            else
                EXPECT_GT(ret, 0);
        } else {
            EXPECT_GE(ret, 0);
        }
        // True exactly once, after the first picture and before the first audio frame, because the
        // tie at the start went to video. The thumbnail therefore arrives in a file that already
        // has a picture.
        if (jpeg && vi == 1 && ai == 0) {
            ESDataInfo t{};
            t.pData = const_cast<uint8_t *>(jpeg->data());
            t.uLen = uint32_t(jpeg->size());
            t.uFlags = ES_FLAG_THUMB;
            r.thumbRet = KZ_WriteMp4Frame(m, &t);
        }
    }
    r.videoFrames = aus.size();
    r.audioFrames = afr.size();
    // Destroying the context writes the final index, so it must come before the descriptor is
    // closed and before the counters are copied from f.
    KZ_DestroyMuxCtx(m);
    KZ_DelAVMux(m);
    close(f.fd);
    r.finished = f.finished;
    r.headWrites = f.headWrites;
    return r;
}

// Encodes a single test picture. A smaller q means better quality and a larger file, so size and q
// together have to keep the result below the thumbnail limit.
std::vector<uint8_t> makeJpeg(const kztest::TempRoot &root, int w, int h, int q)
{
    root.mkdirs("/tmp");
    std::string out = root.path("/tmp/t.jpg");
    kztest::ffmpegInput("-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                            " -frames:v 1 -q:v " + std::to_string(q),
                        out);
    return kzfix::readBytes(out);
}

// Checks the fixed head layout; returns the moov size.
void checkLayout(const std::vector<uint8_t> &b, uint32_t H, bool thumb)
{
    ASSERT_GT(b.size(), H);
    // These 24 bytes are the size, the type, the major brand, a minor version that is not checked,
    // and two compatible brands.
    EXPECT_EQ(be32(b, 0), 24u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 12), "ftypmp42");
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 24), "mp42isom");
    uint32_t moov = be32(b, 24);
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 32), "moov");
    // The space for the index ends where the thumbnail area or the mdat header begins. A head of
    // 110592 with a thumbnail gives 110592 - 8 - 40960 = 69624, the same limit as a head of 69632
    // without one.
    uint32_t limit = thumb ? H - 8 - 40960 : H - 8;
    uint32_t freeAt = 24 + moov;
    // At least 8 bytes must remain for the header of the free box. This is an ASSERT because the
    // reads below use freeAt as an index.
    ASSERT_LE(freeAt + 8, limit);
    // The free box takes up exactly what moov leaves over, so the index can grow between flushes
    // without moving any media data.
    EXPECT_EQ(be32(b, freeAt), limit - freeAt);
    EXPECT_EQ(std::string(b.begin() + freeAt + 4, b.begin() + freeAt + 8), "free");
    for (uint32_t i = freeAt + 8; i < limit; ++i)
        ASSERT_EQ(b[i], 0) << "free body at " << i;
    EXPECT_EQ(std::string(b.begin() + H - 4, b.begin() + H), "mdat");
    uint32_t mdat = be32(b, H - 8);
    // The mdat size includes its own 8-byte header, so the end is counted from H - 8. The sum is
    // made in 64 bits so that it cannot wrap.
    uint64_t mdatEnd = uint64_t(H - 8) + mdat;
    ASSERT_LE(mdatEnd, b.size());
    // Behind mdat the file is filled up to a page boundary with at least 8 bytes. With pages of
    // 4096, data ending 8 bytes before a boundary gets 8, while data ending 7 bytes before it gets
    // another page and so 4103, the upper bound tested below.
    size_t pad = b.size() - mdatEnd;
    long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(b.size() % size_t(page), 0u);
    EXPECT_GE(pad, 8u);
    EXPECT_LE(pad, size_t(page) + 7);
    for (size_t i = mdatEnd; i < b.size(); ++i)
        ASSERT_EQ(b[i], 0);
}

// One row of the parameter table. The name becomes the suffix of the test name, so it has to be
// unique and made of characters that gtest accepts.
struct Case {
    const char *name;
    bool hevc;
    uint32_t rate, channels;
    bool thumb;
    uint32_t head;
};

class Mp4Mux : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(Mp4Mux, RecordingPlaysAndHasTheReservedHead)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    const Case &c = GetParam();
    kztest::TempRoot root;
    Fixture fx;
    fx.hevc = c.hevc;
    fx.rate = c.rate;
    fx.channels = c.channels;
    fx.thumb = c.thumb;
    fx.headSize = c.head;
    fx.x264extra = c.hevc ? "" : ":slices=2"; // several slices make one sample
    std::vector<uint8_t> jpeg;
    if (c.thumb) {
        jpeg = makeJpeg(root, 160, 120, 5);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_LE(jpeg.size(), size_t(KZ_MP4_THUMB_MAX_JPEG));
    }
    // Without a thumbnail no such frame is sent and thumbRet stays 0, so the check below holds for
    // both cases.
    Result r = mux(root, fx, c.thumb ? &jpeg : nullptr);
    ASSERT_FALSE(r.path.empty());
    EXPECT_EQ(r.thumbRet, 0);
    EXPECT_EQ(r.finished, 1);
    EXPECT_GE(r.headWrites, 2); // periodic flush (4 s of video) and the final one

    std::string s = probe(r.path, "-show_entries stream=codec_name,codec_type,sample_rate,"
                                  "channels,width,height,nb_frames:stream_tags=handler_name "
                                  "-show_entries format=duration:format_tags=comment");
    EXPECT_NE(s.find(c.hevc ? "codec_name=hevc" : "codec_name=h264"), std::string::npos) << s;
    EXPECT_NE(s.find("TAG:handler_name=KZVideo"), std::string::npos) << s;
    EXPECT_NE(s.find("TAG:handler_name=KZSound"), std::string::npos) << s;
    EXPECT_NE(s.find("TAG:handler_name=KZMeta"), std::string::npos) << s;
    EXPECT_NE(s.find("codec_name=aac"), std::string::npos) << s;
    EXPECT_NE(s.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << s;
    EXPECT_NE(s.find("channels=" + std::to_string(c.channels)), std::string::npos) << s;
    EXPECT_NE(s.find("width=320"), std::string::npos) << s;
    // The sample count must equal the number of access units. If each slice became its own sample,
    // the H.264 case with two slices a picture would report twice as many.
    EXPECT_NE(s.find("nb_frames=" + std::to_string(r.videoFrames)), std::string::npos) << s;
    EXPECT_NE(s.find("nb_frames=" + std::to_string(r.audioFrames)), std::string::npos) << s;
    EXPECT_NE(s.find("TAG:comment=dashcam comment"), std::string::npos) << s;
    // No duration is requested for the streams, so the first match is the one of the format. The 9
    // skips the text "duration=", and 120 pictures at 30 a second would give 4.0.
    auto p = s.find("duration=");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NEAR(atof(s.c_str() + p + 9), double(r.videoFrames) / 30.0, 0.1) << s;

    int st = 0;
    // Decodes the whole file and throws the pictures away. ffmpeg can report a damaged frame and
    // still exit with 0, so both the status and the silence are checked.
    std::string err =
        kzfix::sh("ffmpeg -nostdin -v error -i '" + r.path + "' -f null - 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(err, "");

    auto b = kzfix::readBytes(r.path);
    checkLayout(b, r.headSize, c.thumb);
    if (c.thumb) {
        // The thumbnail box fills the 40960 bytes (0xA000) before the mdat header. After its size
        // and type come the JPEG length and then the picture at offset 12.
        size_t at = r.headSize - 8 - 40960;
        EXPECT_EQ(be32(b, at), 0x0000A000u);
        EXPECT_EQ(std::string(b.begin() + at + 4, b.begin() + at + 8), "thm ");
        EXPECT_EQ(be32(b, at + 8), jpeg.size());
        EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), b.begin() + at + 12));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mp4Mux,
    ::testing::Values(Case{"H264Mono16kThumb", false, 16000, 1, true, 110592},
                      Case{"H265Stereo48k", true, 48000, 2, false, 69632}),
    [](const auto &i) { return std::string(i.param.name); });

// The bytes hold 5 bits of object type, 4 bits of rate index and 4 bits of channels. For 16000 Hz
// mono that is 00010 1000 0001 and three zero bits, so 0x14 0x08. A rate without an index adds 24
// bits for the rate itself: 37 bits in total, which need 5 bytes and set the size of d.
TEST(Mp4MuxDsi, FollowsRateAndChannels)
{
    uint8_t d[5];
    ASSERT_EQ(KZ_Mp4AacDsi(16000, 1, d), 2);
    EXPECT_EQ(d[0], 0x14);
    EXPECT_EQ(d[1], 0x08);
    ASSERT_EQ(KZ_Mp4AacDsi(48000, 2, d), 2);
    EXPECT_EQ(d[0], 0x11);
    EXPECT_EQ(d[1], 0x90);
    ASSERT_EQ(KZ_Mp4AacDsi(8000, 1, d), 2);
    EXPECT_EQ(d[0], 0x15);
    EXPECT_EQ(d[1], 0x88);
    EXPECT_EQ(KZ_Mp4AacDsi(10000, 1, d), 5); // no table entry: explicit rate
}

TEST(Mp4MuxThumb, OversizedPictureIsRefusedAndTheHeadStaysIntact)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    kztest::LogCapture log;
    // One byte above the limit, to test the boundary itself.
    std::vector<uint8_t> big(KZ_MP4_THUMB_MAX_JPEG + 1, 0xAB);
    Fixture fx;
    fx.thumb = true;
    fx.headSize = 110592;
    fx.secs = 1;
    Result r = mux(root, fx, &big);
    ASSERT_FALSE(r.path.empty());
    EXPECT_EQ(r.thumbRet, -1);
    EXPECT_TRUE(log.contains("Thumbnail too large"));
    auto b = kzfix::readBytes(r.path);
    checkLayout(b, r.headSize, true);
    // The whole area stays zero, the box header included, so the refusal came before anything was
    // put into the head.
    for (size_t i = r.headSize - 8 - 40960; i < r.headSize - 8; ++i)
        ASSERT_EQ(b[i], 0) << i;
    int st = 0;
    EXPECT_EQ(kzfix::sh("ffmpeg -nostdin -v error -i '" + r.path + "' -f null - 2>&1", &st), "");
}

TEST(Mp4MuxTimeLapse, HasOnlyVideoAndFirstFrameTracks)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    Fixture fx;
    fx.timeLapse = true;
    fx.secs = 1;
    Result r = mux(root, fx, nullptr);
    ASSERT_FALSE(r.path.empty());
    auto b = kzfix::readBytes(r.path);
    checkLayout(b, r.headSize, false);
    // mvhd: next track id is the number of tracks + 1 (video, first frame,
    // position, G-sensor)
    ASSERT_EQ(std::string(b.begin() + 36, b.begin() + 40), "mvhd");
    // moov starts at 24 and mvhd at 32. Its 8-byte header and 96 bytes of version 0 fields put the
    // next track id at offset 136.
    EXPECT_EQ(be32(b, 32 + 8 + 96), 5u);
    std::string s = probe(r.path, "-show_entries stream=codec_type");
    // grep ends its count with a newline, so the expected text has one too. ffprobe lists two
    // streams although the movie header counts four tracks.
    EXPECT_EQ(kzfix::sh("printf '%s' \"" + s + "\" | grep -c codec_type"), "2\n") << s;
    EXPECT_EQ(s.find("codec_type=audio"), std::string::npos) << s;
}

TEST(Mp4MuxIndex, IndexTooLargeForTheHeadKeepsThePreviousOne)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    kztest::LogCapture log;
    Fixture fx;
    // room for the index of the flush after 3 s, not for the final one
    fx.headSize = 4500;
    Result r = mux(root, fx, nullptr);
    ASSERT_FALSE(r.path.empty());
    EXPECT_TRUE(log.contains("Moov box cross-border, nFree"));
    auto b = kzfix::readBytes(r.path);
    EXPECT_EQ(std::string(b.begin() + r.headSize - 4, b.begin() + r.headSize), "mdat");
    // checkLayout would not hold here. The size still covers the data up to the earlier flush, and
    // the frames written later lie behind it, more than 4096 bytes in total.
    uint32_t mdat = be32(b, r.headSize - 8);
    EXPECT_LT(uint64_t(r.headSize - 8) + mdat, b.size() - 4096);
    // the card keeps the index of the earlier flush, which still plays
    std::string s = probe(r.path, "-show_entries format=duration");
    auto p = s.find("duration=");
    ASSERT_NE(p, std::string::npos) << s;
    double d = atof(s.c_str() + p + 9);
    // The index of the flush ends near 3 s; the final one would have given about 4 s.
    EXPECT_GT(d, 2.9);
    EXPECT_LT(d, 3.5);
    int st = 0;
    EXPECT_EQ(kzfix::sh("ffmpeg -nostdin -v error -i '" + r.path + "' -f null - 2>&1", &st), "");
}

TEST(Mp4MuxErrors, BadArgumentsAreReported)
{
    kztest::LogCapture log;
    EXPECT_EQ(KZ_NewAVMux(nullptr), nullptr);
    EXPECT_TRUE(log.contains("New AV mux, parameter is NULL."));
    TAVMuxCfg cfg{};
    cfg.uFrameRate = 30;
    cfg.uSampleRate = 16000;
    EXPECT_EQ(KZ_NewAVMux(&cfg), nullptr);
    EXPECT_TRUE(log.contains("New AV mux, parameter error."));
    EXPECT_EQ(KZ_WriteVideoFrame(nullptr, nullptr, 0, 0), -1);
    EXPECT_TRUE(log.contains("object is NULL."));
    KZ_DelAVMux(nullptr);
    EXPECT_TRUE(log.contains("Trying to delete a NULL AV mux."));

    FakeAsynScope fake;
    FakeAsyn f;
    MDFileInfo rec{};
    rec.hAsynFile = &f;
    EXPECT_EQ(KZ_CreateMuxCtx(nullptr, &rec, 0, nullptr, 0), -1);
    EXPECT_EQ(f.finished, 1); // the file is finished when the muxer cannot start

    // These three fields were the ones missing above; with them set, the same configuration is
    // accepted.
    cfg.uVBufSize = 2048;
    cfg.uWidth = 320;
    cfg.uHeight = 240;
    HAVMUX m = KZ_NewAVMux(&cfg);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KZ_CreateMuxCtx(m, &rec, 0, nullptr, 0), -1);
    EXPECT_TRUE(log.contains("Head buffer not allocated."));
    EXPECT_EQ(f.finished, 2);
    std::vector<uint8_t> head(69632);
    f.head = head.data();
    f.headSize = 69632;
    // The written data doesn't matter here, as the checks look at return codes, log lines and
    // counters.
    f.fd = open("/dev/null", O_WRONLY);
    ASSERT_EQ(KZ_CreateMuxCtx(m, &rec, 0, head.data(), 69632), 0);
    EXPECT_EQ(KZ_Mp4Open(KZ_GetMp4Ctx(m)), -5);
    EXPECT_TRUE(log.contains("It's already open"));
    // Exactly the length of a frame head, so there is no stream data behind it.
    uint8_t small[44] = {0};
    EXPECT_EQ(KZ_WriteVideoFrame(m, small, sizeof(small), 1000), -1);
    EXPECT_TRUE(log.contains("Video frame data is error."));
    EXPECT_EQ(KZ_WriteAudioFrame(m, small, sizeof(small), 1000), -1);
    EXPECT_EQ(KZ_WriteThumbFrame(m, small, 4), -1);
    EXPECT_TRUE(log.contains("thumb is not enabled"));
    // H.264 slice before any SPS
    uint8_t slice[50] = {0};
    // Behind the 44-byte head this forms the start code 00 00 00 01 and the NAL byte 0x41, whose
    // low five bits give type 1, a slice that is not a key picture.
    slice[44 + 3] = 1;
    slice[44 + 4] = 0x41;
    EXPECT_EQ(KZ_WriteVideoFrame(m, slice, sizeof(slice), 2000), -1);
    EXPECT_TRUE(log.contains("error: KZ_Mp4H26xWriteNal failed, ret -1"));
    EXPECT_EQ(KZ_MP4PutSample(KZ_GetMp4Ctx(m), 9, small, 4, 0, 0), -1);
    EXPECT_TRUE(log.contains("error: track_num 9"));
    EXPECT_EQ(KZ_Mp4SetDsi(KZ_GetMp4Ctx(m), 0, small, 2), -1);
    EXPECT_EQ(KZ_Mp4SetDsi(KZ_GetMp4Ctx(m), 1, small, 2), -4); // audio has its DSI
    TMp4TrackCfg odd{};
    odd.uKind = 6;
    odd.uTimeScale = 90000;
    int t = KZ_Mp4AddTrack(KZ_GetMp4Ctx(m), &odd);
    EXPECT_GE(t, 0);
    uint8_t sample[4] = {1, 2, 3, 4};
    EXPECT_EQ(KZ_MP4PutSample(KZ_GetMp4Ctx(m), t, sample, 4, 0, 1), 4);
    // Compared after the failed flush to show that the head on the card was not written again.
    int before = f.headWrites;
    EXPECT_EQ(KZ_Mp4FlushIndex(KZ_GetMp4Ctx(m)), -1); // nothing is handed over
    EXPECT_EQ(f.headWrites, before);
    KZ_DestroyMuxCtx(m);
    // The second call just logs, and m itself lives on until KZ_DelAVMux, so its MP4 context can
    // still be asked for below.
    KZ_DestroyMuxCtx(m);
    EXPECT_TRUE(log.contains("It has been Destroy"));
    EXPECT_EQ(KZ_Mp4Close(KZ_GetMp4Ctx(m)), -6);
    KZ_DelAVMux(m);
    close(f.fd);
}
