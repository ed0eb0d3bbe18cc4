// Audio capture, the AAC encoder and decoder channels, and the mute controls.
#include "enc_fixture.h"

#include "kz_aenc.h"
#include "kz_alsa_sim.h"
#include "kz_astreamin.h"
#include "kz_audio.h"

using namespace enctest;

namespace {

// Runs the audio path against a simulated sound card: capture into chunks, mute through mixer
// controls, AAC encoding and decoding, a full encoder and the ping-pong buffer. Collector structs
// serve as sinks and copy what they receive under a mutex, because frames arrive on other threads
// while the test polls their number. The fixture sets up a tone and a faster clock for each test
// and checks afterwards that no audio blocks are left. Tests stop the source before they read
// collected data without polling.
struct PcmFrames {
    std::mutex mu;
    std::vector<std::vector<int16_t>> chunks;
    std::vector<uint32_t> seqs;
    static int sink(MediaFrame *mf, void *ctx)
    {
        auto *self = static_cast<PcmFrames *>(ctx);
        EXPECT_EQ(mf->nType, MF_TYPE_PCM);
        const KZ_AUDIO_FRAME_T *f = MF_DESC(mf, KZ_AUDIO_FRAME_T);
        const int16_t *s = reinterpret_cast<const int16_t *>((uintptr_t)f->u64VirAddr);
        std::lock_guard<std::mutex> g(self->mu);
        self->chunks.emplace_back(s, s + f->u32Len / 2);
        self->seqs.push_back(f->u32Seq);
        return 0;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return chunks.size();
    }
};

// Counterpart for encoded sound: one byte vector per AAC frame, copied before the callback
// returns.
struct AacFrames {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> frames;
    static int sink(MediaFrame *mf, void *ctx)
    {
        auto *self = static_cast<AacFrames *>(ctx);
        EXPECT_EQ(mf->nType, MF_TYPE_AENC);
        const KZ_AUDIO_STREAM_T *s = MF_DESC(mf, KZ_AUDIO_STREAM_T);
        const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s->u64VirAddr);
        std::lock_guard<std::mutex> g(self->mu);
        self->frames.emplace_back(p, p + s->u32Len);
        return 0;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return frames.size();
    }
};

struct AudioChain : EncEnv {
    void SetUp() override
    {
        EncEnv::SetUp();
        kz_alsa_sim_reset();
        kz_alsa_sim_capture_tone(0, 0, 1000.0, 8000);
        // Ten times the normal speed shortens the waits for captured sound; a test that measures
        // time sets it back.
        kz_clock_set_speed(10.0);
    }
    void TearDown() override
    {
        kz_alsa_sim_reset();
        EncEnv::TearDown();
        // Checked after the base class has torn down, so that blocks released there are not
        // counted as left over.
        EXPECT_EQ(KZ_AUDIO_GetOutstanding(), 0);
    }
    // The simulated mixer is a text file with one NAME=value line per control. Searches include
    // the line end, so that 1 does not match 10.
    std::string mixer()
    {
        char p[512];
        return kztest::readFile(kz_alsa_sim_mixer_path(0, p, sizeof p));
    }
};

// An empty chunk also counts as silent, which is why the capture test checks the chunk size first.
bool allZero(const std::vector<int16_t> &v)
{
    for (int16_t s : v)
        if (s)
            return false;
    return true;
}

TEST_F(AudioChain, CaptureGivesSilencedThenToneChunksOf2048Bytes)
{
    // Zeros ask for the defaults, which the configuration read below confirms before the start can
    // change it.
    AStreamParam zero{0, 0, 0};
    KZAStreamIn *in = KZ_CreateAudioStreamIn(&zero);
    ASSERT_NE(in, nullptr);
    uint32_t cfg[3];
    ASSERT_EQ(KZ_GetAStreamInPcmConfig(in, cfg), 1);
    EXPECT_EQ(cfg[0], 16000u);
    EXPECT_EQ(cfg[1], 2u);
    PcmFrames pcm;
    ASSERT_EQ(KZ_AddAStreamInSink(in, PcmFrames::sink, &pcm), 1);
    ASSERT_EQ(KZ_StartAudioStreamIn(in), 1);
    // Eight chunks cover the three silenced ones and leave at least five with the tone.
    EXPECT_TRUE(kztest::waitUntil([&] { return pcm.size() >= 8; }, 5000));
    KZ_StopAudioStreamIn(in);
    // Processing on: 160-frame periods, ADC volume and the test mode set.
    EXPECT_NE(mixer().find("ADC VOLUME=245\n"), std::string::npos);
    EXPECT_NE(mixer().find("AEC MODE=4\n"), std::string::npos);
    {
        std::lock_guard<std::mutex> g(pcm.mu);
        for (size_t i = 0; i < pcm.chunks.size(); ++i) {
            EXPECT_EQ(pcm.chunks[i].size(), 1024u);
            if (i > 0) {
                EXPECT_EQ(pcm.seqs[i], pcm.seqs[i - 1] + 1);
            }
            // Checks both directions: chunks 0 to 2 must be silent, and each one from 3 on must
            // hold sound.
            EXPECT_EQ(allZero(pcm.chunks[i]), i < 3) << i;
        }
        // Emptied while the stream is stopped, so that chunk 0 below surely comes from the second
        // start.
        pcm.chunks.clear();
    }
    // A new start silences nothing.
    ASSERT_EQ(KZ_StartAudioStreamIn(in), 1);
    EXPECT_TRUE(kztest::waitUntil([&] { return pcm.size() >= 2; }, 5000));
    KZ_StopAudioStreamIn(in);
    {
        std::lock_guard<std::mutex> g(pcm.mu);
        EXPECT_FALSE(allZero(pcm.chunks[0]));
    }
    kz_alsa_sim_fail_open(0, 0, 1);
    kztest::LogCapture log;
    EXPECT_EQ(KZ_StartAudioStreamIn(in), 0);
    // This message comes from the pcm_is_ready branch, so the simulated failure returns a handle
    // that is not ready rather than null.
    EXPECT_TRUE(log.contains("failed to open PCM"));
    KZ_DestroyAudioStreamIn(in);
    EXPECT_EQ(GetMemOutstanding(), 0);
}

TEST_F(AudioChain, MuteThroughMixerControls)
{
    KZAStreamIn *in = KZ_CreateAudioStreamIn(nullptr);
    ASSERT_NE(in, nullptr);
    // The configuration records no sound by default: created muted.
    EXPECT_NE(mixer().find("MIC PGA GAIN=0\n"), std::string::npos);
    // Zero is the muted state of this control, despite its name.
    EXPECT_NE(mixer().find("ADC SDP MUTE=0\n"), std::string::npos);
    int muted = -1;
    KZ_GetAudioStreamInMute(in, &muted);
    EXPECT_EQ(muted, 1);
    KZ_SetAudioStreamInMute(in, 0);
    EXPECT_NE(mixer().find("MIC PGA GAIN=10\n"), std::string::npos);
    EXPECT_NE(mixer().find("ADC SDP MUTE=1\n"), std::string::npos);
    KZ_GetAudioStreamInMute(in, &muted);
    EXPECT_EQ(muted, 0);
    kz_alsa_sim_fail_mixer(0, 1);
    kztest::LogCapture log;
    // A value that the getter cannot produce, so finding it again proves that a mixer failure
    // leaves the output alone.
    muted = 7;
    KZ_GetAudioStreamInMute(in, &muted);
    EXPECT_EQ(muted, 7);
    EXPECT_TRUE(log.contains("Failed to open mixer"));
    KZ_DestroyAudioStreamIn(in);
}

TEST_F(AudioChain, CapturedSoundEncodedAndDecodedThroughChannels)
{
    KZAStreamIn *in = KZ_CreateAudioStreamIn(nullptr);
    AEncCfg ecfg{0, 2, 16000, 0, 1, 16000, 0, 64000, 0};
    KZAEncObjt *enc = KZ_CreateAEncoder(&ecfg);
    ASSERT_TRUE(in && enc);
    // None of the values given above is 37, so creation writes the payload type back into the
    // caller's configuration.
    EXPECT_EQ(ecfg.u32PayloadType, 37u);
    AacFrames aac;
    ASSERT_EQ(KZ_AddAEncSink(enc, AacFrames::sink, &aac), 1);
    // The encoder's input function is itself a capture sink, with the encoder as its context, so
    // no glue code sits between the two.
    ASSERT_EQ(KZ_AddAStreamInSink(in, KZ_SendMF2AEnc, enc), 1);
    ASSERT_EQ(KZ_StartAudioStreamIn(in), 1);
    ASSERT_EQ(KZ_StartAEncoder(enc), 1);
    EXPECT_TRUE(kztest::waitUntil([&] { return aac.size() >= 10; }, 8000));
    // Capture stops first, so no more frames are sent to the encoder when it is stopped and
    // destroyed.
    KZ_StopAudioStreamIn(in);
    KZ_StopAEncoder(enc);
    KZ_DestroyAEncoder(enc);
    KZ_DestroyAudioStreamIn(in);
    std::vector<std::vector<uint8_t>> frames;
    {
        std::lock_guard<std::mutex> g(aac.mu);
        frames = aac.frames;
    }
    ASSERT_GE(frames.size(), 10u);
    for (auto &f : frames) {
        // An ADTS header without checksum has seven bytes, and the bytes read below lie within
        // them.
        ASSERT_GE(f.size(), 7u);
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(f[3] >> 6, 1);  // one channel
        // The 13-bit frame length is spread over three bytes: two bits, eight bits and three bits.
        // For 300 bytes they hold 0, 37 and 4, and 37 * 8 + 4 = 300.
        EXPECT_EQ((size_t)(((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5)), f.size());
    }

    ADecCfg dcfg{0, 0};
    KZADecObjt *dec = KZ_CreateADecoder(&dcfg);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dcfg.u32PayloadType, 37u);
    struct Pcm {
        std::mutex mu;
        size_t samples = 0;
        uint32_t chns = 0;
    } pcm;
    ASSERT_EQ(KZ_AddADecSink(dec,
                             [](MediaFrame *mf, void *ctx) {
                                 auto *p = static_cast<Pcm *>(ctx);
                                 EXPECT_EQ(mf->nType, MF_TYPE_ADEC);
                                 EXPECT_EQ(mf->nStream, 8);
                                 std::lock_guard<std::mutex> g(p->mu);
                                 p->samples += MF_DESC(mf, KZ_AUDIO_FRAME_T)->u32Len / 2;
                                 p->chns = mf->nAudioChns;
                                 return 0;
                             },
                             &pcm),
              1);
    ASSERT_EQ(KZ_StartADecoder(dec), 1);
    kztest::LogCapture log;
    // Lacks the sync bits that open an ADTS header, so the packet must be refused before it
    // reaches the decoder.
    const uint8_t junk[16] = {0x12, 0x34};
    AudioPacket bad{junk, sizeof junk, 0};
    EXPECT_EQ(KZ_SendMF2ADec(dec, &bad), 0);
    EXPECT_TRUE(log.contains("Not an ADTS packet"));
    // Two frames in one packet: only the first (its header's length) is sent.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        std::vector<uint8_t> two = frames[i];
        two.insert(two.end(), frames[i + 1].begin(), frames[i + 1].end());
        AudioPacket p{two.data(), (uint32_t)two.size(), 0};
        EXPECT_EQ(KZ_SendMF2ADec(dec, &p), 1);
    }
    AudioPacket eos{nullptr, 0, 1};
    EXPECT_EQ(KZ_SendMF2ADec(dec, &eos), 1);
    // The end-of-stream message shows that the queued packets have been worked off; stopping
    // earlier could lose samples.
    EXPECT_TRUE(kztest::waitUntil([&] { return log.contains("KZ_ADEC_GetFrame: KZ_ERR_ADEC_END_OF_STREAM"); }, 5000));
    KZ_StopADecoder(dec);
    KZ_DestroyADecoder(dec);
    std::lock_guard<std::mutex> g(pcm.mu);
    // One AAC frame gives 1,024 samples. Ten frames make nine packets and so 9,216 samples;
    // decoding the tails too would give more.
    EXPECT_EQ(pcm.samples, (frames.size() - 1) * 1024);
    EXPECT_EQ(pcm.chns, 1u);
    EXPECT_EQ(GetMemOutstanding(), 0);
}

TEST_F(AudioChain, EncoderThatStaysFullDropsTheFrameAfterItsRetries)
{
    AEncCfg cfg{1, 2, 16000, 0, 2, 16000, 0, 32000, 0};
    KZAEncObjt *enc = KZ_CreateAEncoder(&cfg);  // not started: nobody fetches
    ASSERT_NE(enc, nullptr);
    // Back to normal speed, because the time spent on retries is measured below.
    kz_clock_set_speed(1.0);
    std::vector<int16_t> pcm(1024, 100);
    MediaFrame *mf = MFAlloc(MF_TYPE_PCM, nullptr, nullptr);
    KZ_AUDIO_FRAME_T *f = MF_DESC(mf, KZ_AUDIO_FRAME_T);
    f->enBitwidth = KZ_AUDIO_BIT_WIDTH_16;
    f->enSoundmode = KZ_AUDIO_SOUND_MODE_MONO;
    f->u64VirAddr = (uint64_t)(uintptr_t)pcm.data();
    f->u32Len = 2048;
    kztest::LogCapture log;
    // The first sends only fill the queue and log nothing. The loop ends at the first failure, and
    // twelve sends are the limit.
    for (int i = 0; i < 12 && !log.contains("fail with code"); ++i) {
        const uint64_t t0 = GetClockTime();
        // The result is 0 whether the frame was queued or dropped, so only the log tells the two
        // apart.
        EXPECT_EQ(KZ_SendMF2AEnc(mf, enc), 0);
        if (log.contains("KZ_AENC_SendFrame chnl: 1 fail with code: 0x800c0121.")) {
            // Only the send that failed is timed, since one that finds room does not wait.
            EXPECT_GE(GetClockTime() - t0, 150u);
        }
    }
    EXPECT_TRUE(log.contains("KZ_AENC_SendFrame chnl: 1 fail with code: 0x800c0121."));
    MFFree(mf);
    KZ_DestroyAEncoder(enc);
}

// Uses halves of eight bytes with counted-up values, so each byte shows where it came from and the
// carry between halves can be followed by hand.
TEST(PingPong, HalvesAndOversizedChunks)
{
    PingPongBuffer *pp = PPBufCreate(8);
    ASSERT_NE(pp, nullptr);
    uint8_t *out;
    uint32_t len;
    const uint8_t a[5] = {1, 2, 3, 4, 5}, b[5] = {6, 7, 8, 9, 10}, c[6] = {11, 12, 13, 14, 15, 16};
    PPBufUpdate(pp, a, 5, &out, &len);
    // Five of eight bytes are stored, so there is nothing to hand out yet.
    EXPECT_EQ(out, nullptr);
    PPBufUpdate(pp, b, 5, &out, &len);  // completes the half, 2 bytes carry over
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 8u);
    const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(out, first, 8), 0);
    PPBufUpdate(pp, c, 6, &out, &len);  // exactly fills the other half
    ASSERT_NE(out, nullptr);
    const uint8_t second[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    // The two bytes carried over, 9 and 10, must come before the six new ones.
    EXPECT_EQ(std::memcmp(out, second, 8), 0);
    uint8_t big[9] = {};
    // Nine bytes exceed a half, so the chunk is ignored, yet both outputs are still reset.
    PPBufUpdate(pp, big, 9, &out, &len);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    PPBufDestory(pp);
}

} // namespace
