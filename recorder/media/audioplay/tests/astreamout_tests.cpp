// The speaker output: volume table, start count, mute and the amplifier,
// mono widening, and the paced playback side of the sound card.
#include "audioplay_fixture.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "kz_astreamout.h"
#include "kz_mframe.h"
#include "tinyalsa/asoundlib.h"

using namespace aplaytest;

namespace {

// Test fixture that owns the output for the length of one test. A test stores what create()
// returns in out, and TearDown releases it even when a failed ASSERT left the test early.
struct Output : AudioEnv {
    KZAStreamOut *out = nullptr;
    void TearDown() override
    {
        if (out) {
            // An output with starts outstanding refuses to be destroyed, so each remaining start
            // is paired with a stop before the destroy below.
            while (KZ_GetStartPcmCount(out) > 0)
                KZ_StopAudioStreamOut(out);
            KZ_DestroyAudioStreamOut(out);
        }
        // The base teardown comes last, so the stops and the destroy above still run with the
        // audio environment in place.
        AudioEnv::TearDown();
    }
    // Returns the object without storing it in out, so a test can compare a second create with the
    // first.
    KZAStreamOut *create(uint32_t rate = 16000, uint32_t chns = 2)
    {
        AStreamParam p{rate, chns, 0};
        return KZ_CreateAudioStreamOut(&p);
    }
};

// A media frame describing `data` as decoded audio of `chns` channels.
MediaFrame audioFrame(const std::vector<int16_t> &data, uint32_t chns, uint32_t bytes = 0)
{
    MediaFrame mf;
    std::memset(&mf, 0, sizeof mf);
    mf.nType = MF_TYPE_ADEC;
    mf.nAudioChns = chns;
    KZ_AUDIO_FRAME_T *f = MF_DESC(&mf, KZ_AUDIO_FRAME_T);
    f->enBitwidth = KZ_AUDIO_BIT_WIDTH_16;
    f->enSoundmode = chns == 1 ? KZ_AUDIO_SOUND_MODE_MONO : KZ_AUDIO_SOUND_MODE_STEREO;
    // The frame only borrows the samples: the vector must outlive it and must not reallocate
    // before the frame is sent.
    f->u64VirAddr = (uint64_t)(uintptr_t)data.data();
    // The length is in bytes, so 1024 samples give 2048; a nonzero bytes argument overrides it.
    f->u32Len = bytes ? bytes : (uint32_t)(data.size() * 2);
    return mf;
}

std::vector<int16_t> readPlayback(const std::string &path)
{
    std::string raw = kztest::readFile(path);
    // Rounds down to whole samples: a file of 5 bytes gives 2 samples, and 4 bytes are copied.
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

TEST_F(Output, VolumeTableAndReadBack)
{
    // Levels write their table value and read back as themselves.
    const int table[] = {0, 160, 174, 185, 255};
    for (int16_t level = 0; level <= 4; ++level) {
        KZ_SetAudioStreamOutVol(level);
        EXPECT_EQ(ctl("DAC VOLUME"), table[level]) << level;
        // Starts at -1, which is no legal level, so a getter that writes nothing fails the check.
        int16_t got = -1;
        KZ_GetAudioStreamOutVol(&got);
        EXPECT_EQ(got, level);
    }
    // Control values between the entries read as the highest level not above.
    struct {
        // For example 170 lies between 160 (level 1) and 174 (level 2), so it must read back as 1.
        int value;
        int16_t level;
    } between[] = {{1, 0}, {159, 0}, {170, 1}, {173, 1}, {184, 2}, {200, 3}, {254, 3}};
    for (const auto &c : between) {
        // The value is written straight to the mixer control, because the setter can only produce
        // the table's own values.
        struct mixer *m = mixer_open(0);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(mixer_ctl_set_value(mixer_get_ctl_by_name(m, "DAC VOLUME"), 0, c.value), 0);
        mixer_close(m);
        int16_t got = -1;
        KZ_GetAudioStreamOutVol(&got);
        EXPECT_EQ(got, c.level) << c.value;
    }
    // Illegal levels change nothing.
    KZ_SetAudioStreamOutVol(2);
    for (int16_t bad : {(int16_t)5, (int16_t)-1, (int16_t)100}) {
        KZ_SetAudioStreamOutVol(bad);
        EXPECT_TRUE(log.contains("s16Volume " + std::to_string(bad) + " is illegal."));
        EXPECT_EQ(ctl("DAC VOLUME"), 174);
    }
}

TEST_F(Output, MixerFaultsChangeNothing)
{
    GetMediaCfg()->nSpkVolume = 1;  // the "Speaker volume" setting
    out = create();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ctl("DAC VOLUME"), 160);
    // Differs from the level 1 in force, so a getter that wrote a result despite the fault would
    // be noticed.
    int16_t level = 3;

    kz_alsa_sim_fail_mixer(0, 1);
    KZ_SetAudioStreamOutVol(4);
    KZ_GetAudioStreamOutVol(&level);
    KZ_SetAudioStreamOutMute(out, 0);
    // One failed open for each of the three calls above: set volume, get volume and unmute.
    EXPECT_EQ(log.count("Failed to open mixer"), 3);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(ctl("DAC VOLUME"), 160);
    EXPECT_EQ(amp(), 0);
    kz_alsa_sim_fail_mixer(0, 0);

    // Here the mixer opens but the lookup of the control fails, which is a separate error path
    // with its own message.
    kz_alsa_sim_hide_ctl(0, "DAC VOLUME", 1);
    KZ_SetAudioStreamOutVol(4);
    KZ_GetAudioStreamOutVol(&level);
    EXPECT_EQ(log.count("Could not get ctl for mixer cmd DAC VOLUME"), 2);
    EXPECT_EQ(level, 3);
    kz_alsa_sim_hide_ctl(0, "DAC VOLUME", 0);
    EXPECT_EQ(ctl("DAC VOLUME"), 160);

    // Without the mute control the state is kept but the amplifier untouched.
    kz_alsa_sim_hide_ctl(0, "DAC SDP MUTE", 1);
    KZ_SetAudioStreamOutMute(out, 0);
    EXPECT_TRUE(log.contains("Set mute: 0, audio gpio value: 0."));
    EXPECT_EQ(amp(), 0);
    // The same request again is turned down as unchanged, which shows that the first one was
    // remembered although the control was missing.
    KZ_SetAudioStreamOutMute(out, 0);
    EXPECT_TRUE(log.contains("Object is NULL or same settings"));
    KZ_SetAudioStreamOutMute(out, 1);
    kz_alsa_sim_hide_ctl(0, "DAC SDP MUTE", 0);
}

TEST_F(Output, StartCountSharedByTwoUsers)
{
    // A missing object gives -1, distinct from the 0 of an output that exists but is not started.
    EXPECT_EQ(KZ_GetStartPcmCount(nullptr), -1);
    uint32_t cfg[3];
    EXPECT_EQ(KZ_GetAStreamOutPcmConfig(nullptr, cfg), 0);

    out = create(16000, 2);
    ASSERT_NE(out, nullptr);
    // A second create returns the first object with the first settings.
    EXPECT_EQ(create(48000, 1), out);
    EXPECT_TRUE(log.contains("Audio stream out is already created"));
    ASSERT_EQ(KZ_GetAStreamOutPcmConfig(out, cfg), 1);
    EXPECT_EQ(cfg[0], 16000u);
    EXPECT_EQ(cfg[1], 2u);
    EXPECT_EQ(cfg[2], 0u);
    EXPECT_EQ(KZ_GetStartPcmCount(out), 0);

    ASSERT_EQ(KZ_StartAudioStreamOut(out), 1);
    // 2048 samples of 2 bytes make 4096 bytes for each send of this frame.
    std::vector<int16_t> stereo(2048, 7);
    MediaFrame mf = audioFrame(stereo, 2);
    KZ_SendMF2AStreamOut(&mf, out);
    ASSERT_EQ(KZ_StartAudioStreamOut(out), 1);
    EXPECT_EQ(KZ_GetStartPcmCount(out), 2);
    EXPECT_EQ(playbackBytes(), 4096);  // the second start did not reopen the PCM

    // Both hold it: no mute, no destroy.
    KZ_SetAudioStreamOutMute(out, 1);
    EXPECT_TRUE(log.contains("Audio is playing and cannot be muted"));
    EXPECT_EQ(amp(), 1);
    KZ_DestroyAudioStreamOut(out);
    EXPECT_TRUE(log.contains("Audio stream Out can not destroy."));

    KZ_StopAudioStreamOut(out);
    EXPECT_EQ(KZ_GetStartPcmCount(out), 1);
    // One user is still left after the first stop, so this frame must play too: 4096 + 4096 = 8192
    // bytes.
    KZ_SendMF2AStreamOut(&mf, out);
    EXPECT_EQ(playbackBytes(), 8192);
    KZ_StopAudioStreamOut(out);
    EXPECT_EQ(KZ_GetStartPcmCount(out), 0);
    EXPECT_EQ(amp(), 0);
    EXPECT_EQ(ctl("DAC SDP MUTE"), 1);
    // Cleared so that the message checked next can only come from the send after the last stop.
    log.clear();
    KZ_SendMF2AStreamOut(&mf, out);  // closed
    EXPECT_TRUE(log.contains("KZ_SendMF2AStreamOut: playing error"));

    // A PCM that does not open leaves the count alone.
    kz_alsa_sim_fail_open(0, 0, 1);
    EXPECT_EQ(KZ_StartAudioStreamOut(out), 0);
    EXPECT_TRUE(log.contains("failed to open PCM"));
    EXPECT_EQ(KZ_GetStartPcmCount(out), 0);
    kz_alsa_sim_fail_open(0, 0, 0);

    KZ_DestroyAudioStreamOut(out);
    EXPECT_TRUE(log.contains("Audio stream Out destroy."));
    // Keeps TearDown away from the destroyed object, and provides the null argument for the start
    // below.
    out = nullptr;
    EXPECT_EQ(KZ_StartAudioStreamOut(out), 0);
}

TEST_F(Output, AmplifierOnBeforeUnmuteAndOffAfterMute)
{
    out = create();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(KZ_StartAudioStreamOut(out), 1);
    EXPECT_EQ(amp(), 1);
    EXPECT_EQ(ctl("DAC SDP MUTE"), 0);
    EXPECT_TRUE(log.contains("Set mute: 0, audio gpio value: 1."));
    // The record holds board and mixer commands in one text, so comparing positions in it compares
    // the order of the calls.
    std::string c = commands();
    size_t ampOn = c.find("board: kz_gpio_set_val 87 1");
    size_t unmute = c.find("alsa: mixer0 DAC SDP MUTE=0");
    ASSERT_NE(ampOn, std::string::npos);
    ASSERT_NE(unmute, std::string::npos);
    EXPECT_LT(ampOn, unmute);

    KZ_StopAudioStreamOut(out);
    EXPECT_EQ(amp(), 0);
    EXPECT_EQ(ctl("DAC SDP MUTE"), 1);
    c = commands();
    // Searching from the unmute onwards skips any mute or amplifier command recorded before this
    // start.
    size_t mute = c.find("alsa: mixer0 DAC SDP MUTE=1", unmute);
    size_t ampOff = c.find("board: kz_gpio_set_val 87 0", unmute);
    ASSERT_NE(mute, std::string::npos);
    ASSERT_NE(ampOff, std::string::npos);
    EXPECT_LT(mute, ampOff);
}

TEST_F(Output, MonoFramesWidenedAndOverlongOnesRefused)
{
    out = create();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(KZ_StartAudioStreamOut(out), 1);
    std::vector<int16_t> mono(1024);
    // The ramp runs from -9000 to 1023 * 37 - 9000 = 28851, so it fits 16 bits and no two samples
    // are equal; a shifted or swapped sample would show.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (int16_t)(i * 37 - 9000);
    MediaFrame m = audioFrame(mono, 1);
    EXPECT_EQ(KZ_SendMF2AStreamOut(&m, out), 0);
    std::vector<int16_t> stereo = {1, -1, 2, -2};
    MediaFrame s = audioFrame(stereo, 2);
    KZ_SendMF2AStreamOut(&s, out);
    // One sample more than half the stereo buffer.
    std::vector<int16_t> longMono(1025, 5);
    // Widened, 1025 samples would become 2050, two more than the 2048 that a full mono frame of
    // 1024 fills.
    MediaFrame l = audioFrame(longMono, 1);
    KZ_SendMF2AStreamOut(&l, out);
    EXPECT_TRUE(log.contains("data buffer too larger, playing error"));
    KZ_SendMF2AStreamOut(nullptr, out);
    KZ_SendMF2AStreamOut(&m, nullptr);

    std::vector<int16_t> got = readPlayback(playbackPath());
    // 1024 mono samples become 2048 and the stereo frame adds its 4 unchanged; the overlong frame
    // and the two null calls must add nothing.
    ASSERT_EQ(got.size(), 2048u + 4u);
    for (size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(got[2 * i], mono[i]) << i;
        ASSERT_EQ(got[2 * i + 1], mono[i]) << i;
    }
    EXPECT_EQ(std::vector<int16_t>(got.end() - 4, got.end()), stereo);
}

TEST_F(Output, PlaybackDrainsAtThePcmRate)
{
    // The clock runs ten times faster, but the times below are read from the same clock, so the
    // limits stay in unscaled microseconds.
    kz_clock_set_speed(10.0);
    // Four periods of 1024 frames make the ring of 4096 frames checked below.
    struct pcm_config cfg = {2, 16000, 1024, 4, PCM_FORMAT_S16_LE, 256, 0, 0};
    struct pcm *pcm = pcm_open(0, 0, PCM_OUT, &cfg);
    ASSERT_TRUE(pcm_is_ready(pcm));
    EXPECT_EQ(pcm_get_buffer_size(pcm), 4096u);
    std::vector<int16_t> buf(3 * 4096 * 2, 3);
    const uint64_t t0 = kz_clock_us();
    // The first ring-full goes in at once; the rest waits for the codec.
    ASSERT_EQ(pcm_writei(pcm, buf.data(), 3 * 4096), 3 * 4096);
    const uint64_t t1 = kz_clock_us();
    // Of 12288 frames 4096 fit at once; the other 8192 need room, which takes 8192 / 16000 s =
    // 512000 us.
    EXPECT_GE(t1 - t0, 2 * 4096 * 1000000ull / 16000);
    EXPECT_EQ(pcm_wait(pcm, -1), 1);
    // After the wait all 12288 frames have been played, which takes at least 768000 us from the
    // start.
    EXPECT_GE(kz_clock_us() - t0, 3 * 4096 * 1000000ull / 16000);
    EXPECT_EQ(playbackBytes(), 3 * 4096 * 4);

    // A drained ring takes a ring-full without waiting for the codec.
    ASSERT_EQ(pcm_writei(pcm, buf.data(), 4096), 4096);
    EXPECT_EQ(pcm_wait(pcm, -1), 1);

    kz_alsa_sim_fail_write(0, 0, 1);
    EXPECT_EQ(pcm_writei(pcm, buf.data(), 16), -EIO);
    kz_alsa_sim_fail_write(0, 0, 0);
    // Four ring-fulls of 4-byte frames, 65536 bytes: the 16 frames of the failed write left
    // nothing in the file.
    EXPECT_EQ(playbackBytes(), 4 * 4096 * 4);
    pcm_close(pcm);
}

} // namespace
