// Capture through the tinyalsa layer, AAC encode/decode through libkz_audio,
// the mixer state file and the processing pass-through.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kz_alsa_sim.h"
#include "kz_audio.h"
#include "kz_audio_3a.h"
#include "kz_test.h"
#include "tinyalsa/asoundlib.h"

namespace {

// Gives each test a fresh temporary root and a reset simulated card. TearDown puts the clock back
// to normal speed, since the speed would otherwise carry over to the next test, and fails any test
// that leaves audio buffers outstanding.
struct AudioEnv : ::testing::Test {
    kztest::TempRoot root;
    void SetUp() override { kz_alsa_sim_reset(); }
    void TearDown() override
    {
        kz_alsa_sim_reset();
        kz_clock_set_speed(1.0);
        EXPECT_EQ(KZ_AUDIO_GetOutstanding(), 0);
    }
};

// The attributes hold only a pointer to the AAC settings, so those sit in static storage, one slot
// per channel, and outlive this call. chn indexes that array before the library sees it, so it
// must lie below KZ_AENC_MAX_CHN even in error tests. The result code is returned unchecked
// because some callers expect a failure.
int32_t createEncoder(int chn, unsigned mode, unsigned rate, unsigned depth = 8)
{
    static KZ_AENC_AAC_ATTR_T aac[KZ_AENC_MAX_CHN];
    aac[chn] = {KZ_AAC_TYPE_LC, KZ_AAC_TRANS_TYPE_ADTS, mode, 1024, rate, 32000};
    KZ_AENC_CHN_ATTR_T attr{KZ_PT_AAC, 1024, depth, &aac[chn]};
    return KZ_AENC_CreateChn(chn, &attr);
}

// The AAC attributes take the address of a pointer to the config buffer, hence confp. All three
// objects are static so that the addresses stay good after the return; every decoder channel made
// here shares them.
int32_t createDecoder(int chn)
{
    static uint8_t conf[64];
    static uint8_t *confp = conf;
    static KZ_ADEC_AAC_ATTR_T aac{KZ_AAC_TRANS_TYPE_ADTS, &confp, 64};
    KZ_ADEC_CHN_ATTR_T attr{KZ_PT_AAC, 8, 0, &aac};
    return KZ_ADEC_CreateChn(chn, &attr);
}

// The frame borrows the samples without copying, so s must outlive its use. The length is in
// bytes: 1024 samples of 16 bits are 2048 in mono, and 1024 stereo pairs are 4096. Zero
// initialization leaves u32EOS clear, which keeps this an ordinary data frame.
KZ_AUDIO_FRAME_T pcmFrame(const int16_t *s, uint32_t bytes, uint64_t ts, int mode = KZ_AUDIO_SOUND_MODE_MONO)
{
    KZ_AUDIO_FRAME_T f{};
    f.enBitwidth = KZ_AUDIO_BIT_WIDTH_16;
    f.enSoundmode = mode;
    f.u64VirAddr = (uint64_t)(uintptr_t)s;
    f.u64TimeStamp = ts;
    f.u32Len = bytes;
    return f;
}

// Takes every stream now queued, appends it to `out`.
int drainStreams(int chn, std::vector<uint8_t> &out, std::vector<uint64_t> *ts = nullptr)
{
    int n = 0;
    KZ_AUDIO_STREAM_T s;
    // A time-out of 0 makes the loop end as soon as nothing is queued. Any other error ends it
    // too, so callers that care about the reason must ask again.
    while (KZ_AENC_GetStream(chn, &s, 0) == 0) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s.u64VirAddr);
        // The bytes are copied out before the release, after which the stream's address must not
        // be used.
        out.insert(out.end(), p, p + s.u32Len);
        if (ts)
            ts->push_back(s.u64TimeStamp);
        EXPECT_EQ(KZ_AENC_ReleaseStream(chn, &s), 0);
        ++n;
    }
    return n;
}

// Counts sign changes between neighbours within [from, to), cut off at the end of the data. Zero
// counts as positive, so -3, 0, 5 is one crossing and not two. A sine crosses twice per period,
// which lets the tests read a frequency from the count.
int zeroCrossings(const std::vector<int16_t> &s, size_t from, size_t to)
{
    int n = 0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++n;
    return n;
}

TEST_F(AudioEnv, ToneCapturedEncodedToAdtsAacAndDecodedBack)
{
    // At 20 times speed the 2.048 s of capture need only about 0.1 s of real time.
    kz_clock_set_speed(20.0);
    kz_alsa_sim_capture_tone(0, 0, 1000.0, 8000);
    pcm_config cfg{1, 16000, 1024, 4, PCM_FORMAT_S16_LE, 0, 0, 0};
    pcm *p = pcm_open(0, 0, PCM_IN | PCM_MONOTONIC, &cfg);
    ASSERT_TRUE(pcm_is_ready(p)) << pcm_get_error(p);
    ASSERT_EQ(pcm_frames_to_bytes(p, 1024), 2048u);

    ASSERT_EQ(KZ_AENC_Init(), 0);
    ASSERT_EQ(createEncoder(0, KZ_AAC_CHN_MODE_MONO, 16000), 0);
    const int kFrames = 32;  // 2.048 s
    std::vector<int16_t> captured;
    std::vector<uint8_t> adts;
    std::vector<uint64_t> ts;
    uint64_t t0 = kz_clock_us();
    for (int i = 0; i < kFrames; ++i) {
        int16_t buf[1024];
        ASSERT_EQ(pcm_readi(p, buf, 1024), 1024);
        captured.insert(captured.end(), buf, buf + 1024);
        // 1024 samples at 16 kHz last 64 ms, so frame 2 is stamped 1128000. Starting at 1000000
        // instead of 0 shows that the encoder carries the caller's time stamps on and doesn't
        // count from zero itself.
        KZ_AUDIO_FRAME_T f = pcmFrame(buf, 2048, 1000000 + (uint64_t)i * 64000);
        ASSERT_EQ(KZ_AENC_SendFrame(0, &f), 0);
        // Fetching in every round keeps the encoder's queue, eight deep here, from filling up over
        // 32 frames.
        drainStreams(0, adts, &ts);
    }
    uint64_t elapsed = kz_clock_us() - t0;
    pcm_close(p);
    // Capture runs at the card's pace: 32 x 1024 frames at 16 kHz = 2.048 s.
    // (At 20 times speed a loaded or emulated machine stretches the platform
    // time a late wake-up or a slow encode costs: only the lower bound shows
    // the pace.)
    EXPECT_GE(elapsed, 2000000u);

    // An empty frame with the end flag makes the encoder give out the samples it still holds back.
    KZ_AUDIO_FRAME_T eos{};
    eos.u32EOS = 1;
    ASSERT_EQ(KZ_AENC_SendFrame(0, &eos), 0);
    int packets = (int)ts.size() + drainStreams(0, adts, &ts);
    KZ_AUDIO_STREAM_T s;
    // The wait of -1 has no limit, so this also shows that a finished channel answers at once and
    // doesn't block its reader.
    EXPECT_EQ((uint32_t)KZ_AENC_GetStream(0, &s, -1), KZ_ERR_AENC_END_OF_STREAM);
    EXPECT_EQ(KZ_AENC_DestroyChn(0), 0);
    EXPECT_EQ(KZ_AENC_DeInit(), 0);
    // The codec's priming frame comes on top of the input.
    EXPECT_GE(packets, kFrames + 1);
    EXPECT_LE(packets, kFrames + 2);
    // Time stamps follow the input clock: first at the first frame's time, then 64 ms apart.
    ASSERT_GE(ts.size(), 3u);
    EXPECT_EQ(ts[0], 1000000u);
    EXPECT_EQ(ts[2] - ts[1], 64000u);

    std::string file = root.path("/tone.aac");
    {
        // The inner scope closes the file, and so flushes it, before ffprobe opens it.
        std::ofstream o(file, std::ios::binary);
        o.write(reinterpret_cast<const char *>(adts.data()), (std::streamsize)adts.size());
    }
    int status = 0;
    // An independent tool reads the file, so a mistake shared by this library's encoder and
    // decoder can't hide here.
    std::string probe = kztest::run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                                    "-of default=nw=1 '" + file + "'", &status);
    EXPECT_EQ(status, 0) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=16000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;

    // Decode in odd-sized pieces: partial frames wait for the rest.
    ASSERT_EQ(KZ_ADEC_Init(), 0);
    ASSERT_EQ(createDecoder(0), 0);
    std::vector<int16_t> decoded;
    // Takes every frame now ready and returns the code that stopped the loop, which lets the
    // caller tell "nothing yet" from "end of stream".
    auto fetch = [&] {
        KZ_AUDIO_FRAME_T f;
        int32_t r;
        while ((r = KZ_ADEC_GetFrame(0, &f, 0)) == 0) {
            EXPECT_EQ(f.enSoundmode, KZ_AUDIO_SOUND_MODE_MONO);
            const int16_t *d = reinterpret_cast<const int16_t *>((uintptr_t)f.u64VirAddr);
            // u32Len is in bytes, two for each mono sample.
            decoded.insert(decoded.end(), d, d + f.u32Len / 2);
            EXPECT_EQ(KZ_ADEC_ReleaseFrame(0, &f), 0);
        }
        return r;
    };
    // 333 has no relation to the packet sizes, so the cuts fall within headers as well as
    // payloads. The last piece is whatever remains.
    for (size_t pos = 0; pos < adts.size(); pos += 333) {
        KZ_AUDIO_STREAM_T in{};
        in.u64VirAddr = (uint64_t)(uintptr_t)(adts.data() + pos);
        in.u32Len = (uint32_t)std::min<size_t>(333, adts.size() - pos);
        ASSERT_EQ(KZ_ADEC_SendStream(0, &in, 1), 0);
        // Until the end is announced, running dry must read as an empty buffer and not as the end.
        EXPECT_EQ((uint32_t)fetch(), KZ_ERR_ADEC_BUF_EMPTY);
    }
    ASSERT_EQ(KZ_ADEC_SendEndOfStream(0, 0), 0);
    EXPECT_EQ((uint32_t)fetch(), KZ_ERR_ADEC_END_OF_STREAM);
    EXPECT_EQ(KZ_ADEC_DestroyChn(0), 0);
    EXPECT_EQ(KZ_ADEC_DeInit(), 0);

    // Each AAC packet decodes to 1024 samples, so 33 packets give 33792, priming included.
    EXPECT_EQ(decoded.size(), (size_t)packets * 1024);
    EXPECT_GE(decoded.size(), captured.size());
    // The tone survives: 1 kHz gives 2 zero crossings per ms (1 s window past the priming).
    int zc = zeroCrossings(decoded, 2048, 2048 + 16000);
    EXPECT_NEAR(zc, 2000, 20);
}

TEST_F(AudioEnv, StereoEncoderAndWavCapture)
{
    std::string wav = root.path("/in.wav");
    int status = 0;
    kztest::run("sox -n -r 16000 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 sine 880", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(kz_alsa_sim_capture_wav(0, 0, wav.c_str()), 0);
    // A missing file is refused. The crossing counts below also depend on this failed call leaving
    // the first file as the source.
    EXPECT_EQ(kz_alsa_sim_capture_wav(0, 0, root.path("/missing.wav").c_str()), -1);
    kz_clock_set_speed(50.0);
    pcm_config cfg{2, 16000, 1024, 4, PCM_FORMAT_S16_LE, 0, 0, 0};
    pcm *p = pcm_open(0, 0, PCM_IN, &cfg);
    ASSERT_TRUE(pcm_is_ready(p)) << pcm_get_error(p);
    // One period of 1024 frames holds 2048 values, left and right alternating.
    std::vector<int16_t> buf(1024 * 2);
    ASSERT_EQ(pcm_readi(p, buf.data(), 1024), 1024);
    pcm_close(p);
    std::vector<int16_t> a(1024), b(1024);
    // Splitting the channels lets each tone be counted alone; a swap of left and right would show
    // up as swapped counts.
    KZ_AUDIO_InterleavedToNoninterleaved16(buf.data(), 1024, a.data(), b.data());
    // Left 440 Hz, right 880 Hz: about 56 and 113 crossings in 64 ms.
    EXPECT_NEAR(zeroCrossings(a, 0, 1024), 56, 3);
    EXPECT_NEAR(zeroCrossings(b, 0, 1024), 113, 3);

    ASSERT_EQ(KZ_AENC_Init(), 0);
    ASSERT_EQ(createEncoder(1, KZ_AAC_CHN_MODE_STEREO, 16000), 0);
    std::vector<uint8_t> adts;
    // Sends the same captured period four times, which fits the default depth of eight without
    // fetching. No end of stream follows, since the first packet's header is all that is checked.
    for (int i = 0; i < 4; ++i) {
        KZ_AUDIO_FRAME_T f = pcmFrame(buf.data(), 4096, 0, KZ_AUDIO_SOUND_MODE_STEREO);
        ASSERT_EQ(KZ_AENC_SendFrame(1, &f), 0);
    }
    drainStreams(1, adts);
    // An ADTS header without a checksum takes 7 bytes; this also guards the indexing below.
    ASSERT_GE(adts.size(), 7u);
    // ADTS header: sync, LC, 16 kHz (index 8), two channels.
    EXPECT_EQ(adts[0], 0xFF);
    EXPECT_EQ(adts[1] & 0xF0, 0xF0);
    // The profile field stores the object type minus one, so LC, type 2, reads as 1.
    EXPECT_EQ(adts[2] >> 6, 1);
    EXPECT_EQ((adts[2] >> 2) & 0xF, 8);
    // The channel field has three bits: the top one ends byte 2 and the lower two open byte 3. Two
    // channels are 010, so the upper bits of byte 3 give 2.
    EXPECT_EQ(adts[3] >> 6, 2);
    EXPECT_EQ(KZ_AENC_DestroyChn(1), 0);
    EXPECT_EQ(KZ_AENC_DeInit(), 0);
}

TEST_F(AudioEnv, EncoderAndDecoderErrors)
{
    int16_t pcm[1024] = {};
    KZ_AUDIO_FRAME_T f = pcmFrame(pcm, 2048, 0);
    // The order matters from here on: each call is made in the one state that should give its
    // error, first of all before Init.
    EXPECT_EQ((uint32_t)createEncoder(0, KZ_AAC_CHN_MODE_MONO, 16000), KZ_ERR_AENC_NOT_INIT);
    ASSERT_EQ(KZ_AENC_Init(), 0);
    EXPECT_EQ((uint32_t)createEncoder(0, 3, 16000), KZ_ERR_AENC_ILLEGAL_PARAM);
    EXPECT_EQ((uint32_t)createEncoder(0, KZ_AAC_CHN_MODE_MONO, 15000), KZ_ERR_AENC_ILLEGAL_PARAM);
    // Channel 0 is a valid number, but both refused creations must have left nothing behind, hence
    // "unexist". Channel 9 fails earlier, on its number.
    EXPECT_EQ((uint32_t)KZ_AENC_SendFrame(0, &f), KZ_ERR_AENC_UNEXIST);
    EXPECT_EQ((uint32_t)KZ_AENC_SendFrame(9, &f), KZ_ERR_AENC_INVALID_CHNID);
    ASSERT_EQ(createEncoder(0, KZ_AAC_CHN_MODE_MONO, 16000, 2), 0);
    EXPECT_EQ((uint32_t)createEncoder(0, KZ_AAC_CHN_MODE_MONO, 16000), KZ_ERR_AENC_EXIST);
    // An odd byte count is not a whole number of samples.
    KZ_AUDIO_FRAME_T odd = pcmFrame(pcm, 2047, 0);
    EXPECT_EQ((uint32_t)KZ_AENC_SendFrame(0, &odd), KZ_ERR_AENC_ILLEGAL_PARAM);
    // Nobody fetches: the queue of two fills and the encoder asks to try again.
    uint32_t r = 0;
    // The encoder may hold back its first input, so the full queue can come later than the third
    // send. The limit of ten keeps a queue that never fills from hanging the test.
    for (int i = 0; i < 10 && r == 0; ++i)
        r = (uint32_t)KZ_AENC_SendFrame(0, &f);
    EXPECT_EQ(r, KZ_ERR_AENC_BUF_FULL);
    KZ_AUDIO_STREAM_T s;
    ASSERT_EQ(KZ_AENC_GetStream(0, &s, 0), 0);
    KZ_AUDIO_STREAM_T bogus = s;
    // One byte off, the address no longer matches a stream that was handed out. The real one stays
    // held on purpose, for the destroy below.
    bogus.u64VirAddr += 1;
    EXPECT_EQ((uint32_t)KZ_AENC_ReleaseStream(0, &bogus), KZ_ERR_AENC_ILLEGAL_PARAM);
    // Destroying the channel takes back what is still held.
    EXPECT_EQ(KZ_AENC_DestroyChn(0), 0);
    EXPECT_EQ(KZ_AENC_DeInit(), 0);
    EXPECT_EQ((uint32_t)KZ_AENC_DeInit(), KZ_ERR_AENC_NOT_INIT);

    ASSERT_EQ(KZ_ADEC_Init(), 0);
    ASSERT_EQ(createDecoder(2), 0);
    const uint8_t notAdts[16] = {0x12, 0x34, 0x56};
    KZ_AUDIO_STREAM_T in{};
    in.u64VirAddr = (uint64_t)(uintptr_t)notAdts;
    in.u32Len = sizeof notAdts;
    // The first twelve bits aren't the 0xFFF sync word, so the data is refused at once.
    EXPECT_EQ((uint32_t)KZ_ADEC_SendStream(2, &in, 1), KZ_ERR_ADEC_BAD_STREAM);
    // A header whose length is shorter than the header itself.
    const uint8_t shortLen[16] = {0xFF, 0xF1, 0x60, 0x40, 0x00, 0x1F, 0xFC};
    // Sync, LC, 16 kHz and mono are all valid here. The 13-bit length takes the low two bits of
    // byte 3, all of byte 4 and the top three of byte 5: 0x40, 0x00 and 0x1F give 0, less than the
    // 7 header bytes.
    in.u64VirAddr = (uint64_t)(uintptr_t)shortLen;
    EXPECT_EQ((uint32_t)KZ_ADEC_SendStream(2, &in, 1), KZ_ERR_ADEC_BAD_STREAM);
    KZ_AUDIO_FRAME_T out;
    // Neither refused stream may have produced a frame.
    EXPECT_EQ((uint32_t)KZ_ADEC_GetFrame(2, &out, 0), KZ_ERR_ADEC_BUF_EMPTY);
    EXPECT_EQ(KZ_ADEC_DestroyChn(2), 0);
    EXPECT_EQ(KZ_ADEC_DeInit(), 0);
}

TEST_F(AudioEnv, MixerStateFileAndFailures)
{
    mixer *m = mixer_open(0);
    ASSERT_NE(m, nullptr);
    mixer_ctl *vol = mixer_get_ctl_by_name(m, "DAC VOLUME");
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(mixer_ctl_set_value(vol, 0, 255), 0);
    // 255 is the highest value accepted. The next line fails on its index, as this control has a
    // single value, number 0.
    EXPECT_EQ(mixer_ctl_set_value(vol, 0, 256), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_value(vol, 1, 1), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_value(mixer_get_ctl_by_name(m, "ADC SDP MUTE"), 0, 0), 0);
    EXPECT_EQ(mixer_get_ctl_by_name(m, "NO SUCH"), nullptr);
    mixer_close(m);
    char path[512];
    // The path buffer is used again for the playback file further down.
    std::string state = kztest::readFile(kz_alsa_sim_mixer_path(0, path, sizeof path));
    EXPECT_NE(state.find("DAC VOLUME=255\n"), std::string::npos) << state;
    EXPECT_NE(state.find("ADC SDP MUTE=0\n"), std::string::npos) << state;
    // Values survive a new open.
    m = mixer_open(0);
    EXPECT_EQ(mixer_ctl_get_value(mixer_get_ctl_by_name(m, "DAC VOLUME"), 0), 255);
    mixer_close(m);

    // The hidden control and the mixer failure set below stay in force until the reset in
    // TearDown.
    kz_alsa_sim_hide_ctl(0, "AEC MODE", 1);
    m = mixer_open(0);
    EXPECT_EQ(mixer_get_ctl_by_name(m, "AEC MODE"), nullptr);
    mixer_close(m);
    kz_alsa_sim_fail_mixer(0, 1);
    EXPECT_EQ(mixer_open(0), nullptr);
    // Card 1 can't be opened either, although no failure was set for it.
    EXPECT_EQ(mixer_open(1), nullptr);

    pcm_config cfg{2, 16000, 1024, 4, PCM_FORMAT_S16_LE, 256, 0, 0};
    kz_alsa_sim_fail_open(0, 0, 1);
    pcm *p = pcm_open(0, 0, PCM_OUT, &cfg);
    // pcm_open hands back an object even on failure, so success is judged by pcm_is_ready. The
    // failed object still carries the error text and still has to be closed.
    EXPECT_FALSE(pcm_is_ready(p));
    EXPECT_NE(std::string(pcm_get_error(p)).find("cannot open device"), std::string::npos);
    pcm_close(p);
    // Lifts the forced failure, so that the next refusal can only come from the sample format.
    kz_alsa_sim_fail_open(0, 0, 0);
    pcm_config bad = cfg;
    bad.format = PCM_FORMAT_S24_3LE;
    p = pcm_open(0, 0, PCM_OUT, &bad);
    EXPECT_FALSE(pcm_is_ready(p));
    pcm_close(p);

    // Playback lands in the device's raw file.
    p = pcm_open(0, 0, PCM_OUT, &cfg);
    ASSERT_TRUE(pcm_is_ready(p));
    int16_t frames[2 * 100];
    for (int i = 0; i < 200; ++i)
        frames[i] = (int16_t)i;
    // Counts are in frames: 100 frames of two 16-bit channels are the 400 bytes expected in the
    // file.
    EXPECT_EQ(pcm_writei(p, frames, 100), 100);
    // Reading from a playback stream is refused and must leave the array alone, because it is
    // compared with the file afterwards.
    EXPECT_EQ(pcm_readi(p, frames, 10), -EINVAL);
    EXPECT_EQ(pcm_wait(p, -1), 1);
    pcm_close(p);
    std::string raw = kztest::readFile(kz_alsa_sim_playback_path(0, 0, path, sizeof path));
    ASSERT_EQ(raw.size(), 400u);
    EXPECT_EQ(std::memcmp(raw.data(), frames, 400), 0);
}

// The fetch time-out is platform time: sped up 600 times, a minute's wait for
// a stream takes a tenth of a second. Had it waited a real minute, the platform
// clock would have run 600 minutes; it stops short of half of that however
// loaded the machine.
TEST_F(AudioEnv, GetStreamTimeOutFollowsThePlatformClock)
{
    ASSERT_EQ(KZ_AENC_Init(), 0);
    ASSERT_EQ(createEncoder(0, KZ_AAC_CHN_MODE_MONO, 16000), 0);
    // Set after the channel exists, so only the wait runs at this speed.
    kz_clock_set_speed(600.0);
    KZ_AUDIO_STREAM_T s;
    const uint64_t p0 = kz_clock_ms();
    // No frame was ever sent, so nothing but the time-out can end this wait.
    EXPECT_EQ((uint32_t)KZ_AENC_GetStream(0, &s, 60000), KZ_ERR_AENC_BUF_EMPTY);
    const uint64_t waited = kz_clock_ms() - p0;
    EXPECT_GE(waited, 59990u);
    // The limit is 18000000 ms of platform time, or 30 s of real time.
    EXPECT_LT(waited, 60000u * 600 / 2);
    EXPECT_EQ(KZ_AENC_DestroyChn(0), 0);
    EXPECT_EQ(KZ_AENC_DeInit(), 0);
}

// Needs no simulated card, so it does without the fixture. The module's state is global to the
// process: the first call expects it uninitialized, and the DeInit at the end restores that for a
// repeated run.
TEST(Audio3A, PassThroughAndErrors)
{
    int16_t in[160], out[160] = {};
    for (int i = 0; i < 160; ++i)
        in[i] = (int16_t)(i * 3);
    EXPECT_EQ((uint32_t)KZ_AUDIO_PROCESS_Proc(in, in, out), KZ_ERR_AUDIO_3A_NOT_INIT);
    // Differs from the good settings only in the frame length, 10 against a minimum of 80.
    AudioProcessSettings bad{16000, 10, 0, 3, 1, 2, 0, 2};
    EXPECT_EQ((uint32_t)KZ_AUDIO_PROCESS_Init(&bad), KZ_ERR_AUDIO_3A_ILLEGAL_PARAM);
    AudioProcessSettings s{16000, 160, 0, 3, 1, 2, 0, 2};
    ASSERT_EQ(KZ_AUDIO_PROCESS_Init(&s), 0);
    // A null far end is accepted. The frame length of 160 matches both arrays exactly.
    EXPECT_EQ(KZ_AUDIO_PROCESS_Proc(in, nullptr, out), 0);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    EXPECT_EQ(KZ_AUDIO_PROCESS_DeInit(), 0);
}

} // namespace
