// The encoded-audio dump: frames given once are an ADTS AAC file that
// ffprobe reads; after its close, a second dump in the same run writes
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kz_audio.h"
#include "kz_capture.h"
#include "kz_common.h"
#include "kz_mframe.h"
#include "kz_test.h"
#include "photo_fixture.h"

using namespace phototest;

namespace {

// AAC frames of a 1 kHz tone from the encoder library, as the audio
// encoder object hands them on.
std::vector<std::vector<uint8_t>> toneFrames(int frames)
{
    std::vector<std::vector<uint8_t>> out;
    EXPECT_EQ(KZ_AENC_Init(), 0);
    KZ_AENC_AAC_ATTR_T aac = {KZ_AAC_TYPE_LC, KZ_AAC_TRANS_TYPE_ADTS, KZ_AAC_CHN_MODE_MONO, 1024, 16000, 32000};
    KZ_AENC_CHN_ATTR_T attr = {KZ_PT_AAC, 1024, 64, &aac};
    EXPECT_EQ(KZ_AENC_CreateChn(0, &attr), 0);
    std::vector<int16_t> pcm(1024);
    // Takes every packet that is ready. The bytes are copied before the release, because p points
    // into memory that belongs to the encoder's stream.
    auto drain = [&](int32_t timeout) {
        KZ_AUDIO_STREAM_T s;
        while (KZ_AENC_GetStream(0, &s, timeout) == 0) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(s.u64VirAddr));
            out.emplace_back(p, p + s.u32Len);
            KZ_AENC_ReleaseStream(0, &s);
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The phase runs on i * 1024 + k, so the tone continues across frame borders without a
        // jump.
        for (int k = 0; k < 1024; ++k)
            pcm[size_t(k)] = int16_t(8000 * std::sin(2 * M_PI * 1000 * (i * 1024 + k) / 16000.0));
        KZ_AUDIO_FRAME_T f = {};
        f.enBitwidth = KZ_AUDIO_BIT_WIDTH_16;
        f.enSoundmode = KZ_AUDIO_SOUND_MODE_MONO;
        f.u64VirAddr = uint64_t(uintptr_t(pcm.data()));
        // 1024 samples at 16000 Hz last 64 ms, so each frame starts 64000 microseconds after the
        // one before.
        f.u64TimeStamp = uint64_t(i) * 64000;
        // 1024 mono samples of two bytes each.
        f.u32Len = 2048;
        EXPECT_EQ(KZ_AENC_SendFrame(0, &f), 0);
        drain(0);
    }
    KZ_AUDIO_FRAME_T eos = {};
    eos.u32EOS = 1;
    EXPECT_EQ(KZ_AENC_SendFrame(0, &eos), 0);
    // The end-of-stream frame makes the encoder give up what it still holds, so this last drain
    // waits for packets instead of only polling.
    drain(1000);
    EXPECT_EQ(KZ_AENC_DestroyChn(0), 0);
    EXPECT_EQ(KZ_AENC_DeInit(), 0);
    return out;
}

// Wraps the bytes in a media frame without copying them, so the vector must outlive the call.
// Returns the dump's own result.
int offer(std::vector<uint8_t> &bytes)
{
    MediaFrame *mf = MFAlloc(MF_TYPE_AENC, nullptr, nullptr);
    KZ_AUDIO_STREAM_T *s = MF_DESC(mf, KZ_AUDIO_STREAM_T);
    s->u64VirAddr = uint64_t(uintptr_t(bytes.data()));
    s->u32Len = uint32_t(bytes.size());
    int r = OpenAACFrame(mf, nullptr);
    EXPECT_EQ(mf->nRef, 1) << "the dump never keeps a frame";
    MFFree(mf);
    return r;
}

} // namespace

TEST(AacDump, OncePerRun)
{
    kztest::TempRoot root;
    ASSERT_EQ(InitMFPool(), 1);
    std::vector<std::vector<uint8_t>> frames = toneFrames(20);
    ASSERT_GE(frames.size(), 20u);
    // The dump waits 100 ms per frame and 6 s at its close.
    kz_clock_set_speed(25.0);
    testing::internal::CaptureStdout();
    // This refused frame is not counted in bytes, and it does not use up the run's one dump: the
    // loop below still writes.
    EXPECT_EQ(offer(frames[0]), -1) << "no /tmp under the root yet";
    root.mkdirs("/tmp");
    size_t bytes = 0;
    for (auto &f : frames) {
        EXPECT_EQ(offer(f), 0);
        bytes += f.size();
    }
    EXPECT_EQ(CloseAACFrame(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("s_fdaac == NULL"), std::string::npos);
    EXPECT_NE(out.find("OnAACFrame len =" + std::to_string(frames[1].size())), std::string::npos);
    EXPECT_NE(out.find("OnAACFrame count =" + std::to_string(frames[1].size())), std::string::npos);

    const std::string file = root.path("/tmp/AAC.aac");
    // Equal sizes show that the packets were written unchanged and once each. ADTS packets carry
    // their own headers, so joined together they form a playable file.
    EXPECT_EQ(fileSize(file), int64_t(bytes));
    int st = 0;
    std::string probe = kztest::run("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames "
                                    "-show_entries format=format_name -of default=nw=1 '" + file + "' 2>&1",
                                    &st);
    EXPECT_EQ(st, 0) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("format_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(frames.size())), std::string::npos) << probe;

    // A second dump in the same run writes nothing.
    ASSERT_EQ(remove(file.c_str()), 0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(offer(frames[size_t(i)]), 0);
    // Frames are still accepted with 0, but neither output nor a new file may appear. The state
    // lasts for the process, so another test dumping earlier in the same run would break this one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(root.exists("/tmp/AAC.aac"));
    // The clock speed is shared by the process, so it goes back to normal for the tests that
    // follow.
    kz_clock_set_speed(1.0);
    EXPECT_EQ(GetMFOutstanding(), 0);
    UninitMFPool();
}
