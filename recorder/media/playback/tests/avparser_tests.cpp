// The stream parser: the conversion rules on crafted packets, corrupt
// lengths, and whole files (ffmpeg-made, in MP4 and MPEG-TS) whose packets
// ffmpeg decodes and ffprobe reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

#include "av_parser_conv.h"
#include "kz_avparser.h"
#include "kz_common.h"
#include "playback_fixture.h"

namespace {

// Checks the stream parser on two levels. The conversion tests build parameter records,
// length-prefixed units and audio headers byte by byte with the helpers below, then compare sizes,
// offsets and refusals with numbers worked out by hand. The file tests create real recordings, run
// them through parseAll, which gathers the packets into one video and one audio stream, and let
// checkStreams compare those with what ffmpeg and ffprobe find. Damaged files are made by
// overwriting or cutting bytes of good ones. File tests share a fixture root in which device paths
// such as /mnt/sd are laid out.
std::vector<uint8_t> avcC(uint32_t spsLen, uint32_t ppsLen, uint8_t spsFill = 0x67, uint8_t ppsFill = 0x68)
{
    std::vector<uint8_t> e = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, (uint8_t)(spsLen >> 8), (uint8_t)spsLen};
    e.insert(e.end(), spsLen, spsFill);
    e.push_back(1);
    e.push_back((uint8_t)(ppsLen >> 8));
    e.push_back((uint8_t)ppsLen);
    e.insert(e.end(), ppsLen, ppsFill);
    return e;
}

// Appends one unit behind a 4-byte big-endian length, as MP4 stores it: 9996 is written as 00 00
// 27 0C.
void putNal(std::vector<uint8_t> &d, uint32_t len, uint8_t fill)
{
    d.push_back((uint8_t)(len >> 24));
    d.push_back((uint8_t)(len >> 16));
    d.push_back((uint8_t)(len >> 8));
    d.push_back((uint8_t)len);
    d.insert(d.end(), len, fill);
}

bool startCodeAt(const std::vector<uint8_t> &d, size_t at)
{
    // The bound is tested first, so an offset too near the end gives false instead of reading past
    // the vector.
    return at + 4 <= d.size() && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 0 && d[at + 3] == 1;
}

TEST(AVParserConv, ParameterSetsInFrontOfTheFirstPacket)
{
    const std::vector<uint8_t> e = avcC(25, 4);
    kzav::AvcSets sets;
    ASSERT_TRUE(kzav::ParseAvcC(e.data(), (uint32_t)e.size(), &sets));
    EXPECT_EQ(sets.spsLen, 25u);
    EXPECT_EQ(sets.ppsLen, 4u);
    std::vector<uint8_t> d;
    // 9996 bytes plus the 4-byte prefix make a packet of exactly 10000.
    putNal(d, 9996, 0x65);
    ASSERT_EQ(d.size(), 10000u);
    int64_t bad = 0;
    ASSERT_TRUE(kzav::NalToStartCodes(d.data(), (uint32_t)d.size(), &bad));
    std::vector<uint8_t> out(kzav::FirstPacketSize(sets, (uint32_t)d.size()));
    // Each set gains a 4-byte start code: 4 + 25 + 4 + 4 = 37 bytes in front of the 10000 of the
    // packet.
    ASSERT_EQ(out.size(), 10037u);
    kzav::WriteFirstPacket(out.data(), sets, d.data(), (uint32_t)d.size());
    EXPECT_TRUE(startCodeAt(out, 0));
    EXPECT_EQ(out[4], 0x67);
    // The SPS fills bytes 4 to 28, so this is its last byte and the next start code must follow at
    // 29. The PPS then fills 33 to 36, and the packet begins at 37.
    EXPECT_EQ(out[28], 0x67);
    EXPECT_TRUE(startCodeAt(out, 29));
    EXPECT_EQ(out[33], 0x68);
    EXPECT_TRUE(startCodeAt(out, 37));
    EXPECT_EQ(out[41], 0x65);
    EXPECT_EQ(out.back(), 0x65);
}

// The prefix and the start code are both 4 bytes, so the packet keeps its size and each unit its
// place. With units of 100 and 200 bytes the second code stands at 4 + 100 = 104.
TEST(AVParserConv, LengthPrefixesBecomeStartCodesInPlace)
{
    struct Case {
        std::vector<uint32_t> nals;
        std::vector<size_t> codesAt;
    } cases[] = {
        {{100, 200}, {0, 104}},
        {{1}, {0}},
        {{1, 1, 1}, {0, 5, 10}},
        {{65536, 3}, {0, 65540}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> d;
        for (uint32_t n : c.nals)
            putNal(d, n, 0x41);
        const size_t size = d.size();
        int64_t bad = 0;
        ASSERT_TRUE(kzav::NalToStartCodes(d.data(), (uint32_t)d.size(), &bad));
        EXPECT_EQ(d.size(), size);
        for (size_t at : c.codesAt)
            EXPECT_TRUE(startCodeAt(d, at)) << at;
    }
}

TEST(AVParserConv, AdtsHeaderAcrossTheRateTable)
{
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(kzav::AdtsRateIndex(rates[i]), i) << rates[i];
    // A rate outside the table gets -1 and is not rounded to a neighbour, although 44000 lies
    // close to 44100.
    EXPECT_EQ(kzav::AdtsRateIndex(44000), -1);
    EXPECT_EQ(kzav::AdtsRateIndex(0), -1);
    struct Case {
        uint32_t frame;  // with the header
        int rate, chans;
        uint8_t b[7];
    } cases[] = {
        {207, 16000, 1, {0xFF, 0xF9, 0x60, 0x40, 0x19, 0xFF, 0xFC}},
        {207, 48000, 2, {0xFF, 0xF9, 0x4C, 0x80, 0x19, 0xFF, 0xFC}},
        {8191, 44100, 6, {0xFF, 0xF9, 0x51, 0x83, 0xFF, 0xFF, 0xFC}},
        {7, 8000, 8, {0xFF, 0xF9, 0x6D, 0xC0, 0x00, 0xFF, 0xFC}},
    };
    for (const Case &c : cases) {
        uint8_t h[7];
        kzav::WriteAdtsHeader(h, c.frame, kzav::AdtsRateIndex(c.rate), kzav::AdtsChannelConfig(c.chans));
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(h[k], c.b[k]) << c.rate << " byte " << k;
        // The length decodes back from bytes 3..5.
        const uint32_t n = (uint32_t)(h[3] & 3) << 11 | (uint32_t)h[4] << 3 | h[5] >> 5;
        EXPECT_EQ(n, c.frame);
        EXPECT_TRUE(kzav::IsAdtsFrame(h, c.frame < 7 ? 7 : c.frame));
    }
    // Frames that carry their header already are recognised; a bare AAC
    // payload or a length past the packet is not.
    const uint8_t raw[8] = {0x21, 0x10, 5, 0, 0, 0, 0, 0};
    EXPECT_FALSE(kzav::IsAdtsFrame(raw, 8));
    uint8_t h[7];
    kzav::WriteAdtsHeader(h, 300, 8, 1);
    // The header announces 300 bytes but the packet has 7, so it must not be taken for a complete
    // frame.
    EXPECT_FALSE(kzav::IsAdtsFrame(h, 7));
}

// Whole seconds, rounded down: 179999 / 90000 gives 1 and 5535000 / 90000 = 61.5 gives 61.
// Negative times and a time base with a zero in it give 0.
TEST(AVParserConv, PacketTimes)
{
    struct Case {
        int64_t pts;
        int num, den;
        uint32_t secs;
    } cases[] = {
        {90000, 1, 90000, 1},  {179999, 1, 90000, 1}, {5535000, 1, 90000, 61}, {16000 * 61 + 8000, 1, 16000, 61},
        {0, 1, 1000, 0},       {-5, 1, 1000, 0},      {1000, 1, 0, 0},         {1000, 0, 1000, 0},
        {INT64_MAX, 1, 1, UINT32_MAX}, {INT64_MAX, 1, 1000000, (uint32_t)(INT64_MAX / 1000000 > UINT32_MAX ? UINT32_MAX : 0)},
        {3, 2, 3, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kzav::PtsSeconds(c.pts, c.num, c.den), c.secs) << c.pts << " " << c.num << "/" << c.den;
}

TEST(AVParserConv, CorruptLengthsAreRefused)
{
    struct ExtraCase {
        const char *what;
        std::vector<uint8_t> e;
    } extras[] = {
        {"sps past the end", [] { auto e = avcC(25, 4); e.resize(20); return e; }()},
        {"pps past the end", [] { auto e = avcC(25, 4); e.resize(e.size() - 1); return e; }()},
        {"pps length cut", [] { auto e = avcC(25, 4); e.resize(8 + 25 + 2); return e; }()},
        {"zero sps", avcC(0, 4)},
        {"zero pps", avcC(25, 0)},
        {"header only", {1, 0x64, 0, 0x1F, 0xFF, 0xE1}},
        {"sps length 0xFFFF", [] { auto e = avcC(25, 4); e[6] = 0xFF; e[7] = 0xFF; return e; }()},
        {"not avcC", {0, 0, 0, 1, 0x67}},
        {"empty", {}},
    };
    for (const ExtraCase &c : extras) {
        kzav::AvcSets sets;
        // The empty case passes a null pointer with size 0, which must be refused without being
        // read.
        EXPECT_FALSE(kzav::ParseAvcC(c.e.empty() ? nullptr : c.e.data(), (uint32_t)c.e.size(), &sets)) << c.what;
    }
    struct NalCase {
        const char *what;
        std::vector<uint8_t> d;
        // The value reported back with the refusal: the length read from the packet, or a negative
        // number when the prefix itself is incomplete.
        int64_t bad;
    } nals[] = {
        {"zero length", {0, 0, 0, 0, 0x41}, 0},
        {"past the end", {0, 0, 0, 9, 0x41, 0x41}, 9},
        {"prefix cut short", [] { std::vector<uint8_t> d; putNal(d, 3, 0x41); d.push_back(0); d.push_back(0); d.push_back(1); return d; }(), -3},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, 0xFFFFFFFFll},
    };
    for (const NalCase &c : nals) {
        std::vector<uint8_t> d = c.d;
        // Preset to a value no case expects, so the test notices a refusal that leaves it
        // unwritten.
        int64_t bad = 12345;
        EXPECT_FALSE(kzav::NalToStartCodes(d.data(), (uint32_t)d.size(), &bad)) << c.what;
        EXPECT_EQ(bad, c.bad) << c.what;
    }
}

// An hvcC record's arrays (VPS, SPS, PPS) come out behind start codes, in
// record order; a record that lies about a count or a length, or whose
// samples' prefixes are not 4 bytes, gives nothing.
TEST(AVParserConv, HvcCParameterSets)
{
    // 22 bytes of fixed fields (length prefixes of 4 bytes), the array count,
    // then per array: type, unit count, units with 16-bit lengths.
    auto hvcC = [](const std::vector<std::vector<uint8_t>> &units) {
        std::vector<uint8_t> e(22, 0);
        e[0] = 1;
        // The low two bits hold the prefix size less one: 0x0F means 4 bytes, and the 0x0D used
        // further down means 2.
        e[21] = 0x0F;
        e.push_back((uint8_t)units.size());
        for (const std::vector<uint8_t> &u : units) {
            // The unit type sits above the lowest bit of the first byte: 0x40, 0x42 and 0x44 give
            // 32, 33 and 34, for VPS, SPS and PPS.
            e.push_back(u[0] >> 1);
            e.push_back(0);
            e.push_back(1);
            e.push_back((uint8_t)(u.size() >> 8));
            e.push_back((uint8_t)u.size());
            e.insert(e.end(), u.begin(), u.end());
        }
        return e;
    };
    const std::vector<uint8_t> vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01, 0x60}, pps = {0x44, 0x01, 0xC1};
    const std::vector<uint8_t> good = hvcC({vps, sps, pps});
    // The three units hold 3, 4 and 3 bytes, each behind a 4-byte start code, 22 in total.
    ASSERT_EQ(kzav::HvcCSetsSize(good.data(), (uint32_t)good.size()), 4 + 3 + 4 + 4 + 4 + 3);
    // Exactly the computed size, filled with a value absent from the expected bytes, so a position
    // left unwritten shows up in the comparison.
    std::vector<uint8_t> out(22, 0xEE);
    kzav::WriteHvcCSets(out.data(), good.data(), (uint32_t)good.size());
    const std::vector<uint8_t> want = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0x60,
                                       0, 0, 0, 1, 0x44, 0x01, 0xC1};
    EXPECT_EQ(out, want);
    struct Case {
        const char *what;
        std::vector<uint8_t> e;
    } bad[] = {
        {"unit past the end", [&] { auto e = good; e.pop_back(); return e; }()},
        {"unit count past the end", [&] { auto e = good; e[23 + 2] = 9; return e; }()},
        {"array count past the end", [&] { auto e = good; e[22] = 4; return e; }()},
        {"zero-length unit", [&] { auto e = hvcC({vps}); e[23 + 3] = 0; e[23 + 4] = 0; return e; }()},
        {"2-byte length prefixes", [&] { auto e = good; e[21] = 0x0D; return e; }()},
        {"no units", hvcC({})},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
    };
    for (const Case &c : bad)
        EXPECT_EQ(kzav::HvcCSetsSize(c.e.data(), (uint32_t)c.e.size()), -1) << c.what;
}

// ---- whole files ----

struct Parsed {
    bool opened = false;
    uint32_t total = 0, width = 0, height = 0;
    int fps = 0;
    // Packets by kind. Here other counts reads that returned no packet, which happens when a
    // damaged one is dropped.
    int video = 0, audio = 0, eos = 0, other = 0;
    uint32_t lastVideoTime = 0;
    std::vector<uint8_t> h264, aac;
};

// Reads a file to its end through the public calls and gathers what comes out. A file that does
// not open comes back with opened false and the other fields at their defaults.
Parsed parseAll(const std::string &devPath)
{
    Parsed r;
    AVParser *p = CreateAVParser();
    if (!p)
        return r;
    r.opened = OpenAVParser(p, devPath.c_str()) == 1;
    if (r.opened) {
        r.total = GetAVTtlTime(p);
        GetResolution(p, &r.width, &r.height);
        r.fps = GetAVFPS(p);
        // The bound keeps a parser that never reports the end from hanging the test; the missing
        // end then shows as eos staying 0.
        for (int guard = 0; guard < 100000; ++guard) {
            AVPackInfo pk;
            if (!ReadOnFrame(p, &pk)) {
                r.other++;
                // A failed read does not end the file, so the loop goes on to the packets behind a
                // dropped one.
                continue;
            }
            if (pk.bEOS) {
                // The end marker comes as a video packet without data, even for a file that has
                // only audio.
                EXPECT_EQ(pk.bVideo, 1);
                EXPECT_EQ(pk.pData, nullptr);
                r.eos++;
                break;
            }
            if (pk.bVideo) {
                r.video++;
                r.lastVideoTime = pk.u32Time;
                r.h264.insert(r.h264.end(), pk.pData, pk.pData + pk.u32Len);
            } else {
                r.audio++;
                r.aac.insert(r.aac.end(), pk.pData, pk.pData + pk.u32Len);
            }
        }
    }
    DestroyAVParser(p);
    return r;
}

class AVParserFiles : public playtest::PlayFixture {
protected:
    // The first line ffprobe prints.
    std::string probe(const std::string &args)
    {
        // Error output is merged in, so a failing ffprobe yields its message as the first line.
        // probeInt then usually reads 0, which the check for more than 0 packets catches.
        std::string s = kztest::run("ffprobe -v error " + args + " 2>&1");
        return s.substr(0, s.find('\n'));
    }
    int probeInt(const std::string &args)
    {
        std::string s = probe(args);
        return std::atoi(s.c_str());
    }
    void writeFile(const std::string &path, const std::vector<uint8_t> &d)
    {
        std::ofstream o(path, std::ios::binary);
        o.write(reinterpret_cast<const char *>(d.data()), (std::streamsize)d.size());
    }
    // The video written out decodes without error into as many frames as
    // the file has video packets; the audio is ADTS with the file's rate,
    // channels and packet count.
    void checkStreams(const std::string &dev, const Parsed &r, bool video, bool audio)
    {
        const std::string file = root_->path(dev);
        if (video) {
            const std::string es = root_->path("/out.h264");
            writeFile(es, r.h264);
            // Starts as a failure, so a run that never sets the status cannot pass.
            int st = 1;
            const std::string err = kztest::run("ffmpeg -nostdin -v error -f h264 -i '" + es + "' -f null - 2>&1", &st);
            EXPECT_EQ(st, 0);
            // With the log level at error, a clean decode prints nothing; damaged pictures that
            // ffmpeg conceals would still leave a line here even if it exits with 0.
            EXPECT_EQ(err, "") << dev;
            const int pkts = probeInt("-select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'");
            const int frames = probeInt("-f h264 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + es + "'");
            EXPECT_GT(pkts, 0);
            EXPECT_EQ(r.video, pkts) << dev;
            EXPECT_EQ(frames, pkts) << dev;
        }
        if (audio) {
            const std::string aac = root_->path("/out.aac");
            writeFile(aac, r.aac);
            const std::string want = probe("-select_streams a -count_packets -show_entries stream=sample_rate,channels,nb_read_packets -of csv=p=0 '" + file + "'");
            const std::string got = probe("-f aac -count_packets -show_entries stream=codec_name,sample_rate,channels,nb_read_packets -of csv=p=0 '" + aac + "'");
            // Both sides are one line of comma-separated fields, such as 16000,1,N against
            // aac,16000,1,N, so rate, channels and packet count are compared in one go.
            EXPECT_EQ("aac," + want, got) << dev;
            // The packet count is the last field, taken from behind the final comma.
            EXPECT_EQ(r.audio, std::atoi(want.substr(want.rfind(',') + 1).c_str()));
        }
    }
};

// 25 pictures a second without B-frames, so pictures are stored in display order and one second
// gives 25 packets, the number CorruptExtradataAndPackets counts on.
const char *const kVideoSrc = "-f lavfi -i testsrc=size=320x240:rate=25 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0";
const char *const kAudioSrc = "-f lavfi -i sine=frequency=440:sample_rate=16000 -ac 1 -c:a aac -b:a 32k";

TEST_F(AVParserFiles, RecordingsInMp4AndTs)
{
    struct Case {
        const char *name;
        std::string args;
        bool video, audio;
        uint32_t total;
    } cases[] = {
        {"av.mp4", std::string("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 -t 3.5 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -ac 1 -c:a aac -b:a 32k"), true, true, 3},
        {"av.ts", std::string("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 -t 3.5 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -ac 1 -c:a aac -b:a 32k"), true, true, 3},
        {"v.mp4", std::string(kVideoSrc) + " -t 2", true, false, 2},
        {"a.mp4", std::string(kAudioSrc) + " -t 2", false, true, 2},
        {"afirst.mp4", std::string("-f lavfi -i sine=frequency=440:sample_rate=16000 -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -map 0:a -map 1:v -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -ac 1 -c:a aac -b:a 32k"), true, true, 2},
        {"stereo48.mp4", std::string("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac -b:a 64k"), false, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dev = std::string("/mnt/sd/Normal/") + c.name;
        ASSERT_TRUE(playtest::makeInput(*root_, c.args, std::string("parser_") + c.name, dev));
        Parsed r = parseAll(dev);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.total, c.total);
        EXPECT_EQ(r.eos, 1);
        if (c.video) {
            EXPECT_EQ(r.width, 320u);
            EXPECT_EQ(r.height, 240u);
            EXPECT_EQ(r.fps, 25);
            // The last picture starts before the end: in a 2 s file it lies at 1.96 s, which reads
            // as 1, hence the allowance of one second.
            EXPECT_GE(r.lastVideoTime + 1, c.total);
        } else {
            EXPECT_EQ(r.video, 0);
            // Without a video stream the frame rate keeps its default of 25.
            EXPECT_EQ(r.fps, 25);
        }
        checkStreams(dev, r, c.video, c.audio);
    }
}

// Each file fails in its own way and must leave its own log line: absent, not a media file, a bare
// stream that carries no duration, and an MP4 cut after 200 bytes.
TEST_F(AVParserFiles, FilesThatDoNotOpen)
{
    ASSERT_TRUE(playtest::makeInput(*root_, std::string(kVideoSrc) + " -t 1 -f h264", "parser_raw.h264",
                                    "/mnt/sd/raw.h264"));
    root_->write("/mnt/sd/garbage.mp4", std::string(5000, 'x'));
    ASSERT_TRUE(playtest::makeInput(*root_, std::string(kVideoSrc) + " -t 1", "parser_cut_src.mp4", "/mnt/sd/full.mp4"));
    std::string full = root_->read("/mnt/sd/full.mp4");
    root_->write("/mnt/sd/cut.mp4", full.substr(0, 200));
    struct Case {
        const char *dev, *log;
    } cases[] = {
        {"/mnt/sd/missing.mp4", "Could not open source file /mnt/sd/missing.mp4"},
        {"/mnt/sd/garbage.mp4", "Could not open source file /mnt/sd/garbage.mp4"},
        {"/mnt/sd/raw.h264", "but duration error"},
        {"/mnt/sd/cut.mp4", "Could not open source file /mnt/sd/cut.mp4"},
    };
    for (const Case &c : cases) {
        kztest::LogCapture log;
        Parsed r = parseAll(c.dev);
        EXPECT_FALSE(r.opened) << c.dev;
        EXPECT_TRUE(log.contains(c.log)) << c.dev;
    }
    // A parser that failed to open reads nothing and reopens cleanly.
    AVParser *p = CreateAVParser();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(OpenAVParser(p, "/mnt/sd/garbage.mp4"), 0);
    AVPackInfo pk;
    EXPECT_EQ(ReadOnFrame(p, &pk), 0);
    EXPECT_EQ(GetAVTtlTime(p), 0u);
    EXPECT_EQ(GetResolution(p, nullptr, nullptr), 0);
    // The same object is used again after the failed open, so that failure must have released or
    // reset whatever it had begun.
    EXPECT_EQ(OpenAVParser(p, "/mnt/sd/full.mp4"), 1);
    EXPECT_EQ(GetAVTtlTime(p), 1u);
    DestroyAVParser(p);
    kztest::LogCapture log;
    EXPECT_EQ(ReadOnFrame(nullptr, &pk), 0);
    EXPECT_EQ(GetAVTtlTime(nullptr), 0u);
    // A null object gives the default rate rather than 0.
    EXPECT_EQ(GetAVFPS(nullptr), 25);
    EXPECT_TRUE(log.contains("Get one frame from a NULL object."));
    EXPECT_TRUE(log.contains("Get total time, object is NULL."));
}

// A recording whose avcC record lies about its lengths opens, drops the
// first video packet with a log and goes on; a packet whose NAL lengths are
// broken is dropped alone.
TEST_F(AVParserFiles, CorruptExtradataAndPackets)
{
    ASSERT_TRUE(playtest::makeInput(*root_, std::string(kVideoSrc) + " -t 1", "parser_v1.mp4", "/mnt/sd/v1.mp4"));
    std::string mp4 = root_->read("/mnt/sd/v1.mp4");
    const size_t at = mp4.find("avcC");
    ASSERT_NE(at, std::string::npos);
    std::string bad = mp4;
    // Skips the 4-byte box name, then 6 bytes of the record, to reach the two bytes of the SPS
    // length. They become 0xFFF0, or 65520, far more than the record holds.
    bad[at + 4 + 6] = (char)0xFF;  // SPS length far past the record
    bad[at + 4 + 7] = (char)0xF0;
    root_->write("/mnt/sd/badsps.mp4", bad);
    kztest::LogCapture log;
    Parsed r = parseAll("/mnt/sd/badsps.mp4");
    // The demuxer may refuse such a file outright, and then there is nothing more to check.
    if (r.opened) {
        EXPECT_EQ(r.eos, 1);
        EXPECT_TRUE(log.contains("Parameter sets error")) << "the first packet is dropped";
    }
    // A length prefix broken in the middle of the file's data.
    const size_t mdat = mp4.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    std::string broken = mp4;
    // The box name is followed directly by the first sample, so this is the top byte of its
    // length. At 0x7F the length is at least 2130706432, far past the packet.
    broken[mdat + 4] = (char)0x7F;  // first NAL length of the first sample
    root_->write("/mnt/sd/badnal.mp4", broken);
    // Emptied so that the next check sees only messages from the second file.
    log.clear();
    Parsed r2 = parseAll("/mnt/sd/badnal.mp4");
    ASSERT_TRUE(r2.opened);
    EXPECT_TRUE(log.contains("Frame size error:"));
    EXPECT_EQ(r2.eos, 1);
    // One second holds 25 pictures; losing exactly one shows that the damage stays within its own
    // packet.
    EXPECT_EQ(r2.video, 24) << "one of the 25 packets dropped";
}

} // namespace

namespace {

// Recordings of the project's own MP4 muxer, made by the loop recorder demo
// on its sped-up clock: their video decodes and their audio reads back.
TEST_F(AVParserFiles, ProjectRecordings)
{
    const std::string demo = std::string(KZ_BINARY_DIR) + "/bin/loop_record_demo";
    ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo;
    const std::string rec = root_->dir() + "/rec";
    int st = 1;
    // Under emulation on a loaded host the encoders fall far behind a clock
    // four times as fast as real time and a file may keep no more than a
    // picture or two: there the demo records on the real-time clock, 6 s in
    // files of 3 s (one whole one).
    const std::string speed = KZ_TEST_EMULATED ? "KZ_CLOCK_SPEED=1 " : "";
    const std::string seconds = KZ_TEST_EMULATED ? "6" : "8", fileSeconds = KZ_TEST_EMULATED ? "3" : "4";
    kztest::run(speed + "KZ_RTSP_PORT=" + std::to_string(kztest::freeTcpPort()) + " " +
                    kztest::programCommand(demo, {rec, seconds, fileSeconds}) + " >/dev/null 2>&1",
                &st);
    ASSERT_EQ(st, 0);
    // The largest: the first loop file ends at the first period boundary,
    // and on a loaded host its pictures may all come after it.
    std::string files =
        kztest::run("find '" + rec + "/mnt/sd' -name '*.mp4' -size +10k -printf '%s %p\\n' | sort -rn | cut -d' ' -f2");
    ASSERT_FALSE(files.empty());
    const std::string first = files.substr(0, files.find('\n'));
    const std::string dev = "/mnt/sd/Normal/project.mp4";
    // Copied into the fixture's root, because the parser is given device paths and the demo wrote
    // to a folder of its own.
    root_->write(dev, kztest::readFile(first));
    Parsed r = parseAll(dev);
    ASSERT_TRUE(r.opened) << first;
    EXPECT_GE(r.total, 1u);
    EXPECT_GT(r.width, 0u);
    EXPECT_EQ(r.eos, 1);
    // Video is required, but the audio is compared only if the recording has some.
    checkStreams(dev, r, true, r.audio > 0);
}

} // namespace
