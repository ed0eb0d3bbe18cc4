// The MP4 muxer end to end: frames with their frame head go through the
// muxer into a file on a card folder; ffprobe and ffmpeg read the result and
// the head is checked byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "enc_fixture.h"
#include "fake_asyn.h"
#include "kz_common.h"
#include "kz_es_fixture.h"
#include "kz_mp4mux.h"
#include "kz_test.h"

namespace {

uint32_t be32(const std::vector<uint8_t> &b, size_t o)
{
    return (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) | (uint32_t(b[o + 2]) << 8) |
           b[o + 3];
}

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

struct Result {
    std::string path;
    uint32_t headSize = 0;
    size_t videoFrames = 0, audioFrames = 0;
    std::vector<uint8_t> jpeg;
    int thumbRet = 0;
    int finished = 0;
    int headWrites = 0;
};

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

// One recording file: a mux writing through a stand-in asynchronous file
// into a file on the card folder.
struct Session {
    FakeAsynScope scope;
    FakeAsyn f;
    std::vector<uint8_t> head;
    MDFileInfo rec{};
    HAVMUX m = nullptr;
    std::string path;

    Session(const kztest::TempRoot &root, const Fixture &fx, uint32_t fps = 30)
    {
        root.mkdirs("/mnt/sd/Normal/F");
        path = root.path("/mnt/sd/Normal/F/20260101_000000_0001_N_F.mp4");
        f.fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        head.assign(fx.headSize, 0);
        f.head = head.data();
        f.headSize = fx.headSize;
        f.pos = fx.headSize;
        rec.hAsynFile = &f;
        rec.nDuration = 60;
        TAVMuxCfg cfg{};
        cfg.bHevc = fx.hevc;
        cfg.uWidth = 320;
        cfg.uHeight = 240;
        cfg.uFrameRate = fps;
        cfg.uVBufSize = 2048;
        cfg.uSampleRate = fx.rate;
        cfg.uChannels = fx.channels;
        cfg.uAudioOn = 1;
        cfg.uSamplesPerFrm = 1024;
        cfg.pszFormat = "mp4";
        cfg.bThumb = fx.thumb;
        m = KZ_NewAVMux(&cfg);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(KZ_CreateMuxCtx(m, &rec, fx.timeLapse, head.data(), fx.headSize), 0);
    }
    ~Session() { close(); }
    int write(const std::vector<uint8_t> &es, uint16_t flags, uint64_t pts, uint32_t seq)
    {
        std::vector<uint8_t> buf = withHead(es, seq);
        ESDataInfo e{};
        e.pData = buf.data();
        e.uLen = uint32_t(buf.size());
        e.uFlags = flags;
        e.u64PTS = pts;
        return KZ_WriteMp4Frame(m, &e);
    }
    void close()
    {
        if (!m)
            return;
        KZ_DestroyMuxCtx(m);
        KZ_DelAVMux(m);
        m = nullptr;
        ::close(f.fd);
    }
};

const uint64_t kBase = 5000000000ull; // SoC time stamps do not start at 0

Result mux(const kztest::TempRoot &root, const Fixture &fx, const std::vector<uint8_t> *jpeg)
{
    Result r;
    std::string work = root.path("/tmp");
    root.mkdirs("/tmp");
    std::string v = kzfix::makeVideo(work, fx.hevc, fx.secs, 30, 30, fx.x264extra);
    std::string a = kzfix::makeAudio(work, int(fx.rate), int(fx.channels), fx.secs);
    if (v.empty() || a.empty())
        return r;
    auto aus = kzfix::accessUnits(kzfix::readBytes(v), fx.hevc);
    auto afr = kzfix::adtsFrames(kzfix::readBytes(a));

    Session s(root, fx);
    r.path = s.path;
    r.headSize = fx.headSize;
    size_t vi = 0, ai = 0;
    while (vi < aus.size() || ai < afr.size()) {
        uint64_t vt = vi < aus.size() ? kBase + vi * 1000000ull / 30 : UINT64_MAX;
        uint64_t at = ai < afr.size() ? kBase + ai * 1024ull * 1000000ull / fx.rate : UINT64_MAX;
        if (vt <= at) {
            EXPECT_GE(s.write(aus[vi].data, aus[vi].key ? ES_FLAG_KEY : 0, vt, uint32_t(vi)), 0);
            ++vi;
        } else {
            int ret = s.write(afr[ai], ES_FLAG_AUDIO, at, uint32_t(ai));
            if (fx.timeLapse)
                EXPECT_EQ(ret, 0);
            else
                EXPECT_GT(ret, 0);
            ++ai;
        }
        if (jpeg && vi == 1 && ai == 0) {
            ESDataInfo t{};
            t.pData = const_cast<uint8_t *>(jpeg->data());
            t.uLen = uint32_t(jpeg->size());
            t.uFlags = ES_FLAG_THUMB;
            r.thumbRet = KZ_WriteMp4Frame(s.m, &t);
        }
    }
    r.videoFrames = aus.size();
    r.audioFrames = afr.size();
    s.close();
    r.finished = s.f.finished;
    r.headWrites = s.f.headWrites;
    return r;
}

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
    EXPECT_EQ(be32(b, 0), 24u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 12), "ftypmp42");
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 24), "mp42isom");
    uint32_t moov = be32(b, 24);
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 32), "moov");
    uint32_t limit = thumb ? H - 8 - 40960 : H - 8;
    uint32_t freeAt = 24 + moov;
    ASSERT_LE(freeAt + 8, limit);
    EXPECT_EQ(be32(b, freeAt), limit - freeAt);
    EXPECT_EQ(std::string(b.begin() + freeAt + 4, b.begin() + freeAt + 8), "free");
    for (uint32_t i = freeAt + 8; i < limit; ++i)
        ASSERT_EQ(b[i], 0) << "free body at " << i;
    EXPECT_EQ(std::string(b.begin() + H - 4, b.begin() + H), "mdat");
    uint32_t mdat = be32(b, H - 8);
    uint64_t mdatEnd = uint64_t(H - 8) + mdat;
    ASSERT_LE(mdatEnd, b.size());
    size_t pad = b.size() - mdatEnd;
    long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(b.size() % size_t(page), 0u);
    EXPECT_GE(pad, 8u);
    EXPECT_LE(pad, size_t(page) + 7);
    for (size_t i = mdatEnd; i < b.size(); ++i)
        ASSERT_EQ(b[i], 0);
}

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
    EXPECT_NE(s.find("nb_frames=" + std::to_string(r.videoFrames)), std::string::npos) << s;
    EXPECT_NE(s.find("nb_frames=" + std::to_string(r.audioFrames)), std::string::npos) << s;
    EXPECT_NE(s.find("TAG:comment=dashcam comment"), std::string::npos) << s;
    auto p = s.find("duration=");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NEAR(atof(s.c_str() + p + 9), double(r.videoFrames) / 30.0, 0.1) << s;

    int st = 0;
    std::string err =
        kzfix::sh("ffmpeg -nostdin -v error -i '" + r.path + "' -f null - 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(err, "");

    auto b = kzfix::readBytes(r.path);
    checkLayout(b, r.headSize, c.thumb);
    if (c.thumb) {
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
    for (size_t i = r.headSize - 8 - 40960; i < r.headSize - 8; ++i)
        ASSERT_EQ(b[i], 0) << i;
    int st = 0;
    EXPECT_EQ(kzfix::sh("ffmpeg -nostdin -v error -i '" + r.path + "' -f null - 2>&1", &st), "");
}

// A head write still running after the muxer's wait (a stalled card) keeps
// the head to itself: neither the thumbnail nor the final index is written
// beside it; both say so.
TEST(Mp4MuxThumb, HeadWriteThatOutlastsTheWaitIsNeverWrittenBeside)
{
    kztest::TempRoot root;
    kztest::LogCapture log;
    Fixture fx;
    fx.thumb = true;
    fx.headSize = 110592;
    Session s(root, fx);
    s.f.busyHead = true;
    const std::vector<uint8_t> before = s.head;
    const std::vector<uint8_t> jpeg(1000, 0xD8);
    EXPECT_EQ(KZ_WriteThumbFrame(s.m, jpeg.data(), uint32_t(jpeg.size())), -1);
    EXPECT_TRUE(log.contains("thumbnail not written"));
    s.close();
    EXPECT_TRUE(log.contains("final index not written"));
    EXPECT_TRUE(s.head == before);
    EXPECT_TRUE(s.f.marked.empty());
    EXPECT_EQ(s.f.headWrites, 0);
    EXPECT_FALSE(s.f.locked);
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
    EXPECT_EQ(be32(b, 32 + 8 + 96), 5u);
    std::string s = probe(r.path, "-show_entries stream=codec_type");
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
    uint32_t mdat = be32(b, r.headSize - 8);
    EXPECT_LT(uint64_t(r.headSize - 8) + mdat, b.size() - 4096);
    // the card keeps the index of the earlier flush, which still plays
    std::string s = probe(r.path, "-show_entries format=duration");
    auto p = s.find("duration=");
    ASSERT_NE(p, std::string::npos) << s;
    double d = atof(s.c_str() + p + 9);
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
    f.fd = open("/dev/null", O_WRONLY);
    ASSERT_EQ(KZ_CreateMuxCtx(m, &rec, 0, head.data(), 69632), 0);
    EXPECT_EQ(KZ_Mp4Open(KZ_GetMp4Ctx(m)), -5);
    EXPECT_TRUE(log.contains("It's already open"));
    uint8_t small[44] = {0};
    EXPECT_EQ(KZ_WriteVideoFrame(m, small, sizeof(small), 1000), -1);
    EXPECT_TRUE(log.contains("Video frame data is error."));
    EXPECT_EQ(KZ_WriteAudioFrame(m, small, sizeof(small), 1000), -1);
    EXPECT_EQ(KZ_WriteThumbFrame(m, small, 4), -1);
    EXPECT_TRUE(log.contains("thumb is not enabled"));
    // H.264 slice before any SPS
    uint8_t slice[50] = {0};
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
    int before = f.headWrites;
    EXPECT_EQ(KZ_Mp4FlushIndex(KZ_GetMp4Ctx(m)), -1); // nothing is handed over
    EXPECT_EQ(f.headWrites, before);
    KZ_DestroyMuxCtx(m);
    KZ_DestroyMuxCtx(m);
    EXPECT_TRUE(log.contains("It has been Destroy"));
    EXPECT_EQ(KZ_Mp4Close(KZ_GetMp4Ctx(m)), -6);
    KZ_DelAVMux(m);
    close(f.fd);
}

namespace {

// Makes a short clip with ffmpeg's test source; `codec` holds the encoder
// options. Returns its access units (empty when ffmpeg failed).
std::vector<kzfix::AccessUnit> makeClip(const kztest::TempRoot &root, bool hevc, int frames,
                                        const std::string &size, const std::string &codec)
{
    root.mkdirs("/tmp");
    std::string out = root.path(hevc ? "/tmp/clip.h265" : "/tmp/clip.h264");
    if (!kztest::ffmpegInput("-f lavfi -i testsrc=size=" + size + ":rate=30 -frames:v " + std::to_string(frames) +
                                 " -pix_fmt yuv420p " + codec +
                                 (hevc ? " -bsf:v hevc_mp4toannexb -f hevc" : " -bsf:v h264_mp4toannexb -f h264"),
                             out))
        return {};
    return kzfix::accessUnits(kzfix::readBytes(out), hevc);
}

const char *kX264 = "-c:v libx264 -bf 0 -g 30 -x264-params repeat-headers=1";

std::vector<std::vector<uint8_t>> makeAdts(const kztest::TempRoot &root, int rate, int secs)
{
    root.mkdirs("/tmp");
    std::string a = kzfix::makeAudio(root.path("/tmp"), rate, 1, secs);
    return a.empty() ? std::vector<std::vector<uint8_t>>{}
                     : kzfix::adtsFrames(kzfix::readBytes(a));
}

struct StreamInfo {
    double duration = -1;
    long frames = -1;
};

// The first stream of a type ("video", "audio") as ffprobe reads it.
StreamInfo streamOf(const std::string &file, const std::string &type)
{
    std::string s = kzfix::sh("ffprobe -v error -show_entries stream=codec_type,duration,nb_frames "
                              "-of default=nw=1 '" + file + "' 2>&1");
    StreamInfo r;
    size_t at = s.find("codec_type=" + type + "\n");
    if (at == std::string::npos)
        return r;
    size_t end = s.find("codec_type=", at + 11);
    std::string block = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t d = block.find("duration="), n = block.find("nb_frames=");
    if (d != std::string::npos)
        r.duration = atof(block.c_str() + d + 9);
    if (n != std::string::npos)
        r.frames = atol(block.c_str() + n + 10);
    return r;
}

// Lines of "a,b" values of one stream's packets.
std::vector<std::pair<int64_t, int64_t>> packets(const std::string &file, const std::string &stream,
                                                 const std::string &fields)
{
    std::string s = kzfix::sh("ffprobe -v error -select_streams " + stream +
                              " -show_entries packet=" + fields + " -of csv=p=0 '" + file + "'");
    std::vector<std::pair<int64_t, int64_t>> out;
    size_t o = 0;
    while (o < s.size()) {
        size_t e = s.find('\n', o);
        if (e == std::string::npos)
            e = s.size();
        std::string line = s.substr(o, e - o);
        if (!line.empty()) {
            size_t c = line.find(',');
            int64_t b = c == std::string::npos ? 0 : atoll(line.c_str() + c + 1);
            out.emplace_back(atoll(line.c_str()), b);
        }
        o = e + 1;
    }
    return out;
}

std::string decodeErrors(const std::string &file)
{
    int st = 0;
    std::string err = kzfix::sh("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &st);
    return st == 0 ? err : err + " (exit " + std::to_string(st) + ")";
}

uint64_t ticks90k(uint64_t us) { return us * 9 / 100; }

struct Pace {
    const char *name;
    uint64_t num, den; // frame i at i * num / den microseconds
    size_t frames;     // ten minutes of them
};

class Mp4MuxLongFile : public ::testing::TestWithParam<Pace> {};

} // namespace

// Ten minutes at a frame rate whose interval is not a whole number of 90 kHz
// ticks in whole microseconds: the video and audio tracks last as long as the
// recording, to within one frame.
TEST_P(Mp4MuxLongFile, VideoAndAudioLastAsLongAsTheRecording)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    const Pace &p = GetParam();
    kztest::TempRoot root;
    kztest::LogCapture log;
    auto clip = makeClip(root, false, 30, "64x48", kX264);
    auto aac = makeAdts(root, 16000, 1);
    ASSERT_EQ(clip.size(), 30u);
    ASSERT_FALSE(aac.empty());
    const double length = double(p.frames) * double(p.num) / double(p.den) / 1e6;
    const size_t audioFrames = size_t(length * 16000 / 1024 + 0.5);
    Fixture fx;
    fx.headSize = 10 * 49152 + 20480; // the head of a 10-minute file
    size_t vi = 0, ai = 0, failed = 0;
    std::string path;
    {
        Session s(root, fx);
        path = s.path;
        while (vi < p.frames || ai < audioFrames) {
            uint64_t vt = vi < p.frames ? kBase + vi * p.num / p.den : UINT64_MAX;
            uint64_t at = ai < audioFrames ? kBase + ai * 64000 : UINT64_MAX;
            int ret;
            if (vt <= at) {
                const auto &au = clip[vi % clip.size()];
                ret = s.write(au.data, au.key ? ES_FLAG_KEY : 0, vt, uint32_t(vi));
                ++vi;
            } else {
                ret = s.write(aac[ai % aac.size()], ES_FLAG_AUDIO, at, uint32_t(ai));
                ++ai;
            }
            failed += ret < 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(failed, 0u);
    EXPECT_FALSE(log.contains("Moov box cross-border")); // every flush fitted the head
    const double frame = double(p.num) / double(p.den) / 1e6;
    StreamInfo v = streamOf(path, "video"), a = streamOf(path, "audio");
    EXPECT_EQ(v.frames, long(p.frames));
    EXPECT_EQ(a.frames, long(audioFrames));
    EXPECT_NEAR(v.duration, length, frame);
    EXPECT_NEAR(a.duration, length, frame);
    EXPECT_NEAR(v.duration, a.duration, frame);
    EXPECT_EQ(decodeErrors(path), "");
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp4MuxLongFile,
                         ::testing::Values(Pace{"Fps30", 1000000, 30, 18000},
                                           Pace{"Fps29_97", 1001000, 30, 17982}),
                         [](const auto &i) { return std::string(i.param.name); });

// Each video sample starts at its frame's own time stamp (scaled from the
// absolute time, so no rounding adds up): jittered stamps, one going
// backwards (held a tick past the previous one: decoding times always
// increase) and a broken frame in between leave every later sample at its
// own time.
TEST(Mp4MuxTiming, SamplesStartAtTheirFramesTimeStamps)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    kztest::LogCapture log;
    auto clip = makeClip(root, false, 60, "64x48", kX264);
    ASSERT_EQ(clip.size(), 60u);
    Fixture fx;
    std::string path;
    std::vector<uint64_t> stamps;
    {
        Session s(root, fx);
        path = s.path;
        uint64_t last = 0;
        for (size_t i = 0; i < clip.size(); ++i) {
            uint64_t pts = uint64_t(int64_t(kBase + i * 33333) + (int64_t(i * 7919 % 13) - 6) * 500);
            if (i == 20)
                pts = last - 5000;
            if (i == 40) { // a frame with nothing after its head
                EXPECT_EQ(s.write({}, 0, pts - 10000, 0), -1);
            }
            EXPECT_GE(s.write(clip[i].data, clip[i].key ? ES_FLAG_KEY : 0, pts, uint32_t(i)), 0);
            last = pts > last ? pts : last;
            stamps.push_back(last);
        }
    }
    EXPECT_TRUE(log.contains("Video frame PTS is smaller than the previous one"));
    EXPECT_TRUE(log.contains("Video frame data is error."));
    auto pk = packets(path, "v:0", "pts,duration");
    ASSERT_EQ(pk.size(), stamps.size());
    std::vector<uint64_t> ticks;
    for (uint64_t st : stamps)
        ticks.push_back(ticks.empty() ? ticks90k(st) : std::max(ticks90k(st), ticks.back() + 1));
    for (size_t i = 0; i < pk.size(); ++i) {
        EXPECT_EQ(uint64_t(pk[i].first), ticks[i] - ticks[0]) << i;
        if (i + 1 < pk.size()) {
            EXPECT_EQ(uint64_t(pk[i].second), ticks[i + 1] - ticks[i]) << i;
        }
    }
    EXPECT_EQ(pk.back().second, 3000); // the last frame lasts one frame interval
    StreamInfo v = streamOf(path, "video");
    EXPECT_NEAR(v.duration, double(ticks.back() - ticks[0] + 3000) / 90000, 1e-4);
    // Decoding with the file's own stamps finds them increasing.
    EXPECT_EQ(kztest::run("ffmpeg -nostdin -v error -i '" + path +
                          "' -fps_mode passthrough -enc_time_base -1 -f null - 2>&1"),
              "");
}

// A sample the file takes only in part stays out of the index and its frame
// fails; what the file took before it plays.
TEST(Mp4MuxIndex, SampleCutShortStaysOutOfTheIndex)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    kztest::LogCapture log;
    auto clip = makeClip(root, false, 60, "64x48", kX264);
    auto aac = makeAdts(root, 16000, 2);
    ASSERT_EQ(clip.size(), 60u);
    ASSERT_FALSE(aac.empty());
    Fixture fx;
    std::string path;
    size_t videoOk = 0, audioOk = 0, vi = 0, ai = 0;
    bool cut = false;
    uint32_t taken = 0;
    {
        Session s(root, fx);
        path = s.path;
        while (vi < clip.size() || ai < aac.size()) {
            uint64_t vt = vi < clip.size() ? kBase + vi * 1000000ull / 30 : UINT64_MAX;
            uint64_t at = ai < aac.size() ? kBase + ai * 64000 : UINT64_MAX;
            if (vt <= at) {
                if (vi == 35) // the file closes in the middle of this frame
                    s.f.budget = int64_t(clip[vi].data.size() / 2);
                int ret = s.write(clip[vi].data, clip[vi].key ? ES_FLAG_KEY : 0, vt, uint32_t(vi));
                if (vi >= 35)
                    EXPECT_LT(ret, 0) << vi;
                else if (ret >= 0)
                    ++videoOk;
                ++vi;
            } else {
                int ret = s.write(aac[ai], ES_FLAG_AUDIO, at, uint32_t(ai));
                if (ret > 0)
                    ++audioOk;
                cut = cut || ret < 0;
                ++ai;
            }
        }
        taken = s.f.dataBytes;
    }
    EXPECT_TRUE(cut); // audio after the cut fails too
    EXPECT_EQ(videoOk, 35u);
    EXPECT_TRUE(log.contains("Sample write short"));
    auto b = kzfix::readBytes(path);
    ASSERT_GE(b.size(), fx.headSize + size_t(taken));
    EXPECT_EQ(be32(b, fx.headSize - 8), taken + 8); // mdat holds what the file took
    StreamInfo v = streamOf(path, "video"), a = streamOf(path, "audio");
    EXPECT_EQ(v.frames, 35);
    EXPECT_EQ(a.frames, long(audioOk));
    // every indexed sample lies inside the data the file took
    for (const char *st : {"v:0", "a:0"})
        for (auto &pk : packets(path, st, "pos,size"))
            EXPECT_LE(uint64_t(pk.first + pk.second), uint64_t(fx.headSize) + taken) << st;
    EXPECT_EQ(decodeErrors(path), "");
}

// The periodic index flushes: after the first (the whole head) each writes
// only what changed since the one before (the new entries, counts and
// durations and the mdat size: a few KiB, not the whole index); the file as
// each flush left it on the card plays every frame written up to it, and the
// final index is packed behind one free box. A flush cut between its writes
// leaves a head that plays what the flush before it described.
TEST(Mp4MuxIndex, PeriodicFlushesWriteOnlyWhatChangedAndEachIndexPlays)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    auto clip = makeClip(root, false, 360, "64x48", kX264);
    auto aac = makeAdts(root, 16000, 12);
    ASSERT_EQ(clip.size(), 360u);
    ASSERT_FALSE(aac.empty());
    Fixture fx;
    struct Flush {
        uint64_t bytes;
        size_t frames; // video frames written when it was asked for
        std::string copy;
    };
    std::vector<Flush> flushes;
    std::string path;
    {
        Session s(root, fx);
        path = s.path;
        size_t vi = 0, ai = 0;
        uint64_t bytes = 0;
        while (vi < clip.size() || ai < aac.size()) {
            uint64_t vt = vi < clip.size() ? kBase + vi * 1000000ull / 30 : UINT64_MAX;
            uint64_t at = ai < aac.size() ? kBase + ai * 64000 : UINT64_MAX;
            if (vt <= at) {
                ASSERT_GE(s.write(clip[vi].data, clip[vi].key ? ES_FLAG_KEY : 0, vt, uint32_t(vi)), 0);
                ++vi;
            } else {
                ASSERT_GT(s.write(aac[ai], ES_FLAG_AUDIO, at, uint32_t(ai)), 0);
                ++ai;
            }
            if (size_t(s.f.headWrites) > flushes.size()) {
                std::string copy = root.path("/tmp/flush" + std::to_string(flushes.size()) + ".mp4");
                kzfix::sh("cp '" + path + "' '" + copy + "'");
                flushes.push_back({s.f.headBytes - bytes, vi, copy});
                bytes = s.f.headBytes;
            }
        }
    }
    ASSERT_GE(flushes.size(), 3u);
    EXPECT_EQ(flushes[0].bytes, fx.headSize);
    for (size_t i = 0; i < flushes.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(flushes[i].bytes, 4096u) << "flush " << i;
        }
        StreamInfo v = streamOf(flushes[i].copy, "video");
        EXPECT_EQ(v.frames, long(flushes[i].frames)) << "flush " << i;
        EXPECT_EQ(decodeErrors(flushes[i].copy), "") << "flush " << i;
    }
    // A power cut inside a flush: the writer puts the changed runs of the
    // head on the card from the last to the first, so a cut leaves the new
    // bytes from some changed run on and the previous flush's before it.
    // Every such head still plays what the previous flush described.
    for (size_t i = 1; i < flushes.size(); ++i) {
        auto before = kzfix::readBytes(flushes[i - 1].copy);
        auto after = kzfix::readBytes(flushes[i].copy);
        ASSERT_GE(before.size(), fx.headSize);
        ASSERT_GE(after.size(), fx.headSize);
        // The writer's runs: changed 64-byte pieces, joined when less than
        // 1 KiB apart.
        std::vector<size_t> cuts;
        size_t last = SIZE_MAX;
        for (size_t k = 0; k < fx.headSize; k += 64) {
            size_t n = std::min<size_t>(64, fx.headSize - k);
            if (memcmp(&before[k], &after[k], n) == 0)
                continue;
            if (last == SIZE_MAX || k - last > 1024)
                cuts.push_back(k);
            last = k + n;
        }
        ASSERT_FALSE(cuts.empty()) << "flush " << i;
        for (size_t c = 1; c < cuts.size(); ++c) {
            std::vector<uint8_t> torn = after;
            std::copy(before.begin(), before.begin() + long(cuts[c]), torn.begin());
            std::string tp = root.path("/tmp/torn" + std::to_string(i) + "_" + std::to_string(c) + ".mp4");
            FILE *o = fopen(tp.c_str(), "wb");
            ASSERT_NE(o, nullptr);
            ASSERT_EQ(fwrite(torn.data(), 1, torn.size(), o), torn.size());
            fclose(o);
            std::string where = "flush " + std::to_string(i) + " cut before byte " + std::to_string(cuts[c]);
            // Its tables may disagree on the last frame (the demuxer says
            // "wrong sample count" and leaves that frame out); the frames
            // before it all play.
            EXPECT_GE(streamOf(tp, "video").frames, long(flushes[i - 1].frames) - 1) << where;
            std::string err = decodeErrors(tp);
            EXPECT_TRUE(err.empty() || err.find("wrong sample count") != std::string::npos) << where << ": " << err;
        }
    }
    auto b = kzfix::readBytes(path);
    checkLayout(b, fx.headSize, false);
    EXPECT_EQ(streamOf(path, "video").frames, 360);
    EXPECT_EQ(decodeErrors(path), "");
}

// The ADTS header goes by its own length: 9 bytes with a CRC, 7 without; a
// frame without the sync word is refused and nothing of it is written.
// Each frame reaches the file in one write: an access unit of several
// slices, the first one with its first-frame copy, and an audio frame with
// its position and G-sensor samples.
TEST(Mp4MuxGather, EachFrameIsOneWrite)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    auto clip = makeClip(root, false, 30, "64x48", std::string(kX264) + ":slices=3");
    auto aac = makeAdts(root, 16000, 1);
    ASSERT_EQ(clip.size(), 30u);
    ASSERT_FALSE(aac.empty());
    Fixture fx;
    std::string path;
    size_t vi = 0, ai = 0;
    {
        Session s(root, fx);
        path = s.path;
        while (vi < clip.size() || ai < aac.size()) {
            uint64_t vt = vi < clip.size() ? kBase + vi * 1000000ull / 30 : UINT64_MAX;
            uint64_t at = ai < aac.size() ? kBase + ai * 64000 : UINT64_MAX;
            int before = s.f.dataWrites;
            if (vt <= at) {
                EXPECT_GT(s.write(clip[vi].data, clip[vi].key ? ES_FLAG_KEY : 0, vt, uint32_t(vi)), 0);
                EXPECT_EQ(s.f.dataWrites, before + 1) << "video " << vi;
                ++vi;
            } else {
                EXPECT_GT(s.write(aac[ai], ES_FLAG_AUDIO, at, uint32_t(ai)), 0);
                EXPECT_EQ(s.f.dataWrites, before + 1) << "audio " << ai;
                ++ai;
            }
        }
    }
    StreamInfo v = streamOf(path, "video"), a = streamOf(path, "audio");
    EXPECT_EQ(v.frames, 30);
    EXPECT_EQ(a.frames, long(aac.size()));
    EXPECT_EQ(decodeErrors(path), "");
}

TEST(Mp4MuxAudio, AdtsHeadersAreStrippedByTheirOwnLength)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    kztest::LogCapture log;
    auto clip = makeClip(root, false, 30, "64x48", kX264);
    auto aac = makeAdts(root, 16000, 2);
    ASSERT_FALSE(clip.empty());
    ASSERT_GT(aac.size(), 20u);
    Fixture fx;
    std::string path;
    std::vector<int64_t> sizes;
    {
        Session s(root, fx);
        path = s.path;
        ASSERT_GE(s.write(clip[0].data, ES_FLAG_KEY, kBase, 0), 0);
        for (size_t i = 0; i < aac.size(); ++i) {
            std::vector<uint8_t> fr = aac[i];
            ASSERT_TRUE(fr[1] & 1); // the encoder writes no CRC
            if (i % 2) {
                // the same frame with a CRC: protection_absent clear, two CRC
                // bytes after the header, the frame length two bytes longer
                uint32_t len = uint32_t(fr.size()) + 2;
                fr[1] &= 0xFE;
                fr[3] = uint8_t((fr[3] & 0xFC) | (len >> 11));
                fr[4] = uint8_t(len >> 3);
                fr[5] = uint8_t((fr[5] & 0x1F) | ((len & 7) << 5));
                fr.insert(fr.begin() + 7, {0x5A, 0xA5});
            }
            EXPECT_GT(s.write(fr, ES_FLAG_AUDIO, kBase + i * 64000, uint32_t(i)), 0) << i;
            sizes.push_back(int64_t(aac[i].size()) - 7);
            if (i == 10) {
                std::vector<uint8_t> bad = aac[i];
                bad[1] = 0x71; // not a sync word
                uint32_t before = s.f.dataBytes;
                EXPECT_EQ(s.write(bad, ES_FLAG_AUDIO, kBase + i * 64000 + 100, 0), -1);
                EXPECT_EQ(s.f.dataBytes, before);
            }
        }
    }
    EXPECT_TRUE(log.contains("Audio frame has no ADTS header: ff 71."));
    auto pk = packets(path, "a:0", "size");
    ASSERT_EQ(pk.size(), sizes.size());
    for (size_t i = 0; i < pk.size(); ++i)
        EXPECT_EQ(pk[i].first, sizes[i]) << i;
    StreamInfo a = streamOf(path, "audio");
    EXPECT_NEAR(a.duration, double(sizes.size()) * 0.064, 1e-6);
    EXPECT_EQ(decodeErrors(path), "");
}

// H.265 from an encoder that puts access unit delimiters in every access
// unit and an SEI before the first picture records from its first frame.
TEST(Mp4MuxHevc, DelimitersAndSeiBeforeTheFirstPictureRecordFromTheFirstFrame)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    kztest::TempRoot root;
    auto clip = makeClip(root, true, 45, "64x64",
                         "-c:v libx265 -x265-params log-level=none:repeat-headers=1:bframes=0:"
                         "keyint=30:aud=1");
    ASSERT_EQ(clip.size(), 45u);
    // the fixture has both ahead of the first random-access picture
    std::vector<int> types;
    for (auto &n : kzfix::splitNals(clip[0].data)) {
        int t = (clip[0].data[n.hdr] >> 1) & 0x3F;
        types.push_back(t);
        if (t >= 16 && t <= 21)
            break;
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), 35);
    EXPECT_NE(std::find(types.begin(), types.end(), 39), types.end());
    Fixture fx;
    fx.hevc = true;
    std::string path;
    {
        Session s(root, fx);
        path = s.path;
        for (size_t i = 0; i < clip.size(); ++i)
            EXPECT_GE(s.write(clip[i].data, clip[i].key ? ES_FLAG_KEY : 0,
                              kBase + i * 1000000 / 30, uint32_t(i)),
                      0)
                << i;
    }
    EXPECT_EQ(streamOf(path, "video").frames, long(clip.size()));
    EXPECT_EQ(decodeErrors(path), "");
}

namespace {
struct Mp4MuxEncoder : enctest::EncEnv {};
} // namespace

// The encoder stand-in's H.265 (libx265 puts an SEI into the first picture)
// records from its first frame.
TEST_F(Mp4MuxEncoder, H265FromTheEncoderRecordsFromItsFirstFrame)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    KZ_VENC_CHN_ATTR_T a;
    memset(&a, 0, sizeof a);
    a.enType = KZ_PT_H265;
    a.u32PicWidth = 192;
    a.u32PicHeight = 128;
    a.u32BufSize = 192 * 192 * 2;
    a.enRcMode = KZ_VENC_RC_H265_CBR;
    const uint32_t rc[15] = {30, 0, 30, 30, 512, 51, 10, 51, 10, 0, 0, uint32_t(-2), 1, 0, 0};
    memcpy(a.au32RcParam, rc, sizeof rc);
    ASSERT_EQ(KZ_VENC_CreateChn(5, &a), 0);
    const uint32_t all = 0xFFFFFFFFu;
    ASSERT_EQ(KZ_VENC_StartRecvFrame(5, &all), 0);
    Fixture fx;
    fx.hevc = true;
    std::string path;
    const int frames = 40;
    int recorded = 0;
    bool sei = false;
    {
        Session s(root, fx);
        path = s.path;
        enctest::Picture pic(192, 128);
        for (int i = 0; i < frames; ++i) {
            pic.draw(uint32_t(i) * 5);
            uint64_t pts = kBase + uint64_t(i) * 1000000 / 30;
            MediaFrame *mf = pic.frame(pts, i);
            EXPECT_EQ(KZ_VENC_SendFrame(5, MF_DESC(mf, KZ_VIDEO_FRAME_T), 30), 0);
            MFFree(mf);
            KZ_VENC_STREAM_T st;
            while (KZ_VENC_GetStream(5, &st, 0) == 0) {
                const uint8_t *p =
                    reinterpret_cast<const uint8_t *>(uintptr_t(st.stPack[0].u64VirAddr));
                std::vector<uint8_t> es(p, p + st.stPack[0].u32Len);
                for (auto &n : kzfix::splitNals(es))
                    sei = sei || ((es[n.hdr] >> 1) & 0x3F) == 39;
                if (s.write(es, st.bKeyFrame ? ES_FLAG_KEY : 0, st.u64PTS, uint32_t(i)) >= 0)
                    ++recorded;
                KZ_VENC_ReleaseStream(5, &st);
            }
        }
    }
    EXPECT_EQ(KZ_VENC_DestroyChn(5), 0);
    EXPECT_TRUE(sei);
    EXPECT_EQ(recorded, frames);
    EXPECT_EQ(streamOf(path, "video").frames, long(frames));
    EXPECT_EQ(decodeErrors(path), "");
}
