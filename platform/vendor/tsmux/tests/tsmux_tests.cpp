/*
 * Muxes generated H.264 or H.265 video and AAC audio into transport streams and checks the result
 * from outside the muxer. muxFile feeds pictures and audio frames to one encoder in time order and
 * writes the returned packets to a file in a temporary directory. One test has ffprobe and ffmpeg
 * read that file, another walks its 188-byte packets directly. The last one calls the encoder with
 * bad arguments and a short buffer, without needing ffmpeg.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "kz_es_fixture.h"
#include "kzdc_tsmux.h"

namespace {

// Owns a temporary directory. Paths returned by muxFile lie inside it, so they are valid while
// this object lives.
struct TmpDir {
    std::string dir;
    TmpDir()
    {
        // mkdtemp overwrites the X characters in place, which needs a writable array and not a
        // string literal.
        char t[] = "/tmp/kztsXXXXXX";
        dir = mkdtemp(t);
    }
    ~TmpDir() { kzfix::sh("rm -rf '" + dir + "'"); }
};

// Rounds up to packets of 184 payload bytes, then adds 1024 for tables and headers. For 1000
// bytes: 6 * 188 + 1024 = 2152.
uint32_t bufFor(size_t len) { return uint32_t((len + 183) / 184 * 188 + 1024); }

// Muxes `secs` seconds of video and audio into a TS file; returns its path.
std::string muxFile(const TmpDir &t, bool hevc, int secs, int rate, bool reset = false)
{
    std::string v = kzfix::makeVideo(t.dir, hevc, secs);
    std::string a = kzfix::makeAudio(t.dir, rate, 1, secs);
    if (v.empty() || a.empty())
        return "";
    auto aus = kzfix::accessUnits(kzfix::readBytes(v), hevc);
    auto afr = kzfix::adtsFrames(kzfix::readBytes(a));
    // The fourth argument picks the video coding, 0 for H.265 and 1 for H.264. The rate of 30 must
    // match makeVideo's default, and 1024 is the number of samples in an AAC frame.
    HTSENCODE enc = NewTSEncode(320, 240, 30, hevc ? 0 : 1, rate, 1024);
    if (!enc)
        return "";
    if (reset)
        ResetTSEncode(enc);
    std::string path = t.dir + "/out.ts";
    FILE *f = fopen(path.c_str(), "wb");
    size_t vi = 0, ai = 0;
    std::vector<uint8_t> buf;
    // Merges the two streams by time, video first on a tie. At 16000 Hz audio frames are 64 ms
    // apart and pictures 33 ms, so the order begins V0 A0 V1 A1 V2 V3 A2.
    while (vi < aus.size() || ai < afr.size()) {
        // A finished stream gets a time of 1e9, so the other one is drained.
        double vt = vi < aus.size() ? vi / 30.0 : 1e9;
        double at = ai < afr.size() ? ai * 1024.0 / rate : 1e9;
        int n;
        if (vt <= at) {
            buf.resize(bufFor(aus[vi].data.size()));
            n = VideoES2TS(enc, aus[vi].data.data(), uint32_t(aus[vi].data.size()), buf.data(),
                           uint32_t(buf.size()));
            ++vi;
        } else {
            buf.resize(bufFor(afr[ai].size()));
            n = AudioES2TS(enc, afr[ai].data(), uint32_t(afr[ai].size()), buf.data(),
                           uint32_t(buf.size()));
            ++ai;
        }
        // EXPECT and not ASSERT, as ASSERT returns without a value and this function returns a
        // string.
        EXPECT_GT(n, 0);
        EXPECT_EQ(n % 188, 0);
        if (n > 0)
            fwrite(buf.data(), 1, size_t(n), f);
    }
    fclose(f);
    DelTSEncode(enc);
    return path;
}

} // namespace

// The parameter is true for H.265 and false for H.264.
class TsMuxStreams : public ::testing::TestWithParam<bool> {};

TEST_P(TsMuxStreams, FfprobeReadsAndDecodesCleanly)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    bool hevc = GetParam();
    TmpDir t;
    std::string ts = muxFile(t, hevc, 2, 16000);
    ASSERT_FALSE(ts.empty());
    std::string probe = kzfix::sh("ffprobe -v error -show_entries "
                                  "stream=codec_name,sample_rate,channels,width,height "
                                  "-show_entries format=duration -of default=nw=1 '" +
                                  ts + "'");
    EXPECT_NE(probe.find(hevc ? "codec_name=hevc" : "codec_name=h264"), std::string::npos)
        << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=16000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
    auto p = probe.find("duration=");
    ASSERT_NE(p, std::string::npos);
    // Skips the 9 characters of "duration="; atof stops at the line end.
    double dur = atof(probe.c_str() + p + 9);
    // Audio comes in whole 64 ms frames, which do not add up to exactly 2 seconds, hence the
    // tolerance.
    EXPECT_NEAR(dur, 2.0, 0.15) << probe;
    int st = 0;
    // Decodes both streams and discards the result. ffmpeg can exit with 0 after decoding errors,
    // so its messages are captured and must be empty as well.
    std::string err = kzfix::sh("ffmpeg -nostdin -v error -i '" + ts + "' -f null - 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsMuxStreams, ::testing::Values(false, true),
                         [](const auto &i) { return i.param ? "H265" : "H264"; });

TEST(TsMux, PacketsAreSyncedAndContinuityCountersRunPerPid)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    TmpDir t;
    std::string ts = muxFile(t, false, 1, 16000, true);
    ASSERT_FALSE(ts.empty());
    auto b = kzfix::readBytes(ts);
    // Whole packets keep the header reads in the loop inside the buffer.
    ASSERT_EQ(b.size() % 188, 0u);
    std::map<int, int> last;
    int pat = 0;
    for (size_t o = 0; o < b.size(); o += 188) {
        ASSERT_EQ(b[o], 0x47) << o;
        int pid = ((b[o + 1] & 0x1F) << 8) | b[o + 2];
        int cc = b[o + 3] & 0x0F;
        if (pid == 0)
            ++pat;
        // A PID's first packet sets its starting value; after that the 4-bit counter must go up by
        // one per packet, 15 wrapping to 0.
        if (last.count(pid)) {
            EXPECT_EQ(cc, (last[pid] + 1) & 0x0F) << "pid " << pid << " at " << o;
        }
        last[pid] = cc;
    }
    EXPECT_EQ(pat, 1); // one key frame per second of this fixture
    EXPECT_TRUE(last.count(KZ_TS_PID_VIDEO));
    EXPECT_TRUE(last.count(KZ_TS_PID_AUDIO));
    EXPECT_TRUE(last.count(KZ_TS_PID_PMT));
}

TEST(TsMux, RefusesBadArgumentsAndSmallBuffers)
{
    EXPECT_EQ(NewTSEncode(320, 240, 0, 1, 16000, 1024), nullptr);
    EXPECT_EQ(NewTSEncode(320, 240, 30, 1, 0, 1024), nullptr);
    HTSENCODE enc = NewTSEncode(320, 240, 30, 1, 16000, 1024);
    ASSERT_NE(enc, nullptr);
    // A start code and an IDR slice header, then zeros: enough to count as a key frame, which
    // brings PAT and PMT with it.
    uint8_t au[1000] = {0, 0, 0, 1, 0x65};
    // Three packets hold the two tables and just one packet of video, too little for 1000 bytes.
    std::vector<uint8_t> out(188 * 3);
    EXPECT_EQ(VideoES2TS(enc, au, sizeof(au), out.data(), uint32_t(out.size())), -1);
    EXPECT_EQ(VideoES2TS(enc, nullptr, 10, out.data(), uint32_t(out.size())), -1);
    EXPECT_EQ(AudioES2TS(enc, au, 0, out.data(), uint32_t(out.size())), -1);
    out.resize(bufFor(sizeof(au)));
    int n = VideoES2TS(enc, au, sizeof(au), out.data(), uint32_t(out.size()));
    // Five packets carry 920 bytes, so 1019 need a sixth; with the two tables that makes 8
    // packets, 1504 bytes.
    EXPECT_EQ(n, 188 * 2 + 188 * 6); // PAT, PMT and the PES of 1019 bytes
    EXPECT_EQ(ResetTSEncode(nullptr), -1);
    DelTSEncode(enc);
    // Passes by returning: deleting a null handle must do nothing.
    DelTSEncode(nullptr);
}
