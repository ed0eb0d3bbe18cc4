// Tapes fed by hand (the encoder sink path), their failures, and the RTSP
// binding with its stand-in library.
#include <dirent.h>
#include <unistd.h>

#include <cinttypes>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "kz_es_fixture.h"
#include "kz_mediacfg.h"
#include "kz_bus.h"
#include "kz_objt.h"
#include "kz_rtsp.h"
#include "kz_rtsp_lib.h"
#include "kz_space_check.h"
#include "kz_sys.h"
#include "kz_vencobjt.h"
#include "tape_fixture.h"
#include "tape_internal.h"

// GLib and GStreamer (behind the RTSP stand-in) keep some blocks of their own
// until the process ends; they are the libraries' own and not ours to free.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}

using tapetest::FileInfo;
using tapetest::Rig;

namespace {

int threadCount()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}


class HandFed : public Rig {
protected:
    // A main-stream tape on the sink path of an encoder that is not running
    // (its cache gives the bit rate that sizes the writer's ring).
    TTape *sinkTape(HMEDIAFILE mf)
    {
        TAVEncCfg e{0, 1, 320, 240, 30, 1, 0, 0};
        enc = CreateEncode(&e);
        if (!enc)
            return nullptr;
        TTapeCfg c{0, 60, 320, 240, 30, nullptr, 0, mf, 0, enc, 0, 0, TAPE_REC_NORMAL, 0, TAPE_STREAM_MAIN};
        return CreateTape(&c);
    }
    void TearDown() override
    {
        if (enc)
            DestroyEncode(enc);
        Rig::TearDown();
    }
    TAVEncObjt *enc = nullptr;
};

// A writer too small for a key frame: the key frame is lost, sound and
// pictures wait for the next key frame, the file still plays, and the lost
// frames raise one slow-card report for the tape.
TEST_F(HandFed, LostKeyFrameWaitsForTheNextOne)
{
    // 20 kbit/s: a writer ring of 40,000 bytes.
    ASSERT_TRUE(kzsim::loadMediaConfig(kzsim::mediaConfig(20, 512, 8554)));
    configure(60, KZ_MUX_MP4, 10.0);
    SetMaxLostFrmPerMin(5);
    const std::string work = root->path("/tmp");
    std::string v = kzfix::makeVideo(work, false, 4);
    std::string a = kzfix::makeAudio(work, 16000, 1, 4);
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    auto aus = kzfix::accessUnits(kzfix::readBytes(v), false);
    auto afr = kzfix::adtsFrames(kzfix::readBytes(a));
    ASSERT_EQ(aus.size(), 120u);
    // The key frames of the second and fourth second do not fit the ring.
    for (size_t k : {30u, 90u}) {
        ASSERT_TRUE(aus[k].key);
        const uint8_t filler[] = {0, 0, 0, 1, 0x0C};
        aus[k].data.insert(aus[k].data.end(), filler, filler + sizeof filler);
        aus[k].data.insert(aus[k].data.end(), 60000, 0xFF);
        aus[k].data.push_back(0x80);
    }
    HMEDIAFILE mf = CreateMediaFile(0, 0);
    ASSERT_NE(mf, nullptr);
    TTape *tape = sinkTape(mf);
    ASSERT_NE(tape, nullptr);
    EXPECT_TRUE(log->contains("Create tape without cache."));
    const uint64_t base = 5000000000ull;
    size_t vi = 0, ai = 0;
    while (vi < aus.size() || ai < afr.size()) {
        const uint64_t vt = vi < aus.size() ? base + vi * 1000000ull / 30 : UINT64_MAX;
        const uint64_t at = ai < afr.size() ? base + ai * 64000ull : UINT64_MAX;
        MediaFrame *m = vt <= at ? kzsim::encodedVideo(aus[vi].data, aus[vi].key, vt) : kzsim::encodedAudio(afr[ai], at);
        ASSERT_NE(m, nullptr);
        SendMF2File(m, tape);
        MFFree(m);
        (vt <= at ? vi : ai)++;
    }
    DestroyTape(tape);
    ASSERT_TRUE(kzsim::waitWriters(20000));
    CloseAllFile(mf);
    DestroyMediaFile(mf);

    EXPECT_EQ(log->count("Write video frame fail, waiting for key: 1, chnl: 0."), 2);
    EXPECT_EQ(log->count("Send sd card slow message: 0."), 1);
    std::vector<std::string> fs = files("*/F/*");
    ASSERT_EQ(fs.size(), 1u);
    FileInfo f = probe(fs[0], 320, 240);
    EXPECT_EQ(f.decodeErrors, "");
    EXPECT_EQ(f.keys.size(), 60u);
    EXPECT_NE(f.streams.find("aac,audio"), std::string::npos);
    const int audio = std::stoi(kztest::run("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                                            "stream=nb_read_packets -of csv=p=0 '" + f.path + "'"));
    EXPECT_LT(size_t(audio), afr.size() * 3 / 4);
}

// A disable whose save thread is busy past the first 50 ms returns only once
// the thread has closed its file: what the caller does next (ending every
// open file, which frees their writers) must not run beside that close.
TEST_F(Rig, DisableWaitsForABusySaveThreadToCloseItsFile)
{
    configure(60, KZ_MUX_MP4, 2.0);
    SetCanEncode(1);
    startFront();
    HMEDIAFILE mf = CreateMediaFile(0, 0);
    ASSERT_NE(mf, nullptr);
    TTapeCfg c{0, 60, 320, 192, 30, nullptr, TAPE_FLAG_CACHE, mf, 0, front->mainEnc(), 0, 0, 0, 0, 0};
    TTape *t = CreateTape(&c);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFiles(0, 0, 1));
    // The save thread cannot close its file while the muxer's lock is held.
    Lock(t->hMuxLock);
    std::atomic<bool> back{false};
    std::thread disable([&] {
        EnableTape(t, 0);
        back = true;
    });
    const bool timedOut =
        kztest::waitUntil([&] { return log->contains("Waiting for save finish fail, do not close media fil."); },
                          20000);
    if (timedOut) {
        // Long enough for a return that does not wait to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(back.load()) << "the disable returned while its save thread still had the file open";
    }
    UnLock(t->hMuxLock);
    disable.join();
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(t->bWaiting.load(), 0) << "the save thread closed the file before the disable returned";
    DestroyTape(t);
    ASSERT_TRUE(kzsim::waitWriters(20000));
    CloseAllFile(mf);
    DestroyMediaFile(mf);
}

// Failed creations and destruction leave no frame, stream, writer, thread or
// object behind.
TEST_F(Rig, FailedCreationsLeaveNothingBehind)
{
    configure(60, KZ_MUX_MP4, 2.0);
    startFront();
    const int objects = KZObjtOutstanding(), threads = threadCount();
    EXPECT_EQ(CreateVideoTape(nullptr), nullptr);
    EXPECT_TRUE(log->contains("pVidCfg is NULL."));
    for (int type : {2, 8, -1}) {
        // Refused by the media file (no such kind) or by the tape.
        log->clear();
        EXPECT_EQ(createPair(type, 0), nullptr);
        EXPECT_TRUE(log->contains("Main unkndown record type: " + std::to_string(type) + ".") ||
                    log->contains("Create media file fail."));
    }
    EXPECT_EQ(KZObjtOutstanding(), objects);
    // No sub-stream encoder: the main tape and the media file go again.
    TVideoTapeCfg v{0, TAPE_REC_NORMAL, 320, 192, 30, front->mainEnc(), nullptr, 0, 0};
    EXPECT_EQ(CreateVideoTape(&v), nullptr);
    EXPECT_TRUE(log->contains("Create sub video tape fail."));
    EXPECT_TRUE(log->contains("Create video tape, encoder((nil)) or file("));
    EXPECT_EQ(CreateTape(nullptr), nullptr);
    // No audio input settings.
    ResetMediaCfg();
    EXPECT_EQ(GetAudioInCfg(), nullptr);
    HMEDIAFILE mf = CreateMediaFile(0, 0);
    TTapeCfg c{0, 60, 320, 192, 30, nullptr, TAPE_FLAG_CACHE, mf, 0, front->mainEnc(), 0, 0, 0, 0, 0};
    EXPECT_EQ(CreateTape(&c), nullptr);
    EXPECT_TRUE(log->contains("Get audio config fail."));
    ASSERT_TRUE(kzsim::loadMediaConfig(kzsim::mediaConfig(1024, 512, 8554)));
    configure(60, KZ_MUX_MP4, 2.0);
    SetCanEncode(1);
    // A tape that recorded, destroyed.
    TTape *t = CreateTape(&c);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFiles(0, 0, 1));
    DestroyTape(t);
    ASSERT_TRUE(kzsim::waitWriters(20000));
    CloseAllFile(mf);
    DestroyMediaFile(mf);
    EXPECT_EQ(KZObjtOutstanding(), objects);
    // A joined thread can linger in /proc a moment after its join.
    EXPECT_TRUE(kztest::waitUntil([&] { return threadCount() == threads; }, 20000)) << threadCount();
    // Operations on none.
    DestroyVideoTape(nullptr);
    EnableVideoTape(nullptr, 1, 0);
    PauseKZTape(nullptr);
    EXPECT_TRUE(log->contains("Pause kz-tape, object is NULL."));
    EXPECT_EQ(SetTapesUrgentVideo(nullptr, 1), 0);
    EXPECT_EQ(GetTapesUrgentVideo(nullptr), 0);
    EXPECT_TRUE(log->contains("Get urgent video, object is NULL."));
    ACDC_TAPE_UpdateMDTime(nullptr);
    EXPECT_TRUE(log->contains("Update move detect video time, object is NULL."));
    OnEvtVidStatus(9, 0, 0, 0);
    EXPECT_TRUE(log->contains("Unknown video tape status: 9."));
    EXPECT_EQ(GetMVCMsgOutstanding(), 0);
}

// ---- RTSP -----------------------------------------------------------------

class Rtsp : public Rig {
protected:
    void install(const char *variant)
    {
        const std::string src = std::string(KZ_BINARY_DIR) + "/lib/" + variant;
        root->mkdirs("/opt/dashcam/lib");
        ASSERT_EQ(kztest::run("cp '" + src + "' '" + root->path(KZ_RTSP_LIB_PATH) + "' && echo ok"), "ok\n");
    }
    std::string calls() { return root->read("/.host/rtsp_calls.log"); }
    static uint16_t freePort() { return uint16_t(kztest::freeTcpPort()); }
};

TEST_F(Rtsp, AbsentOrIncompleteLibraryLeavesRtspOff)
{
    EXPECT_EQ(StartRTSPSvr(), 0);
    EXPECT_TRUE(log->contains("Load RTSP library fail: "));
    EXPECT_EQ(CreateRTSPChn(0, KZ_RTSP_STREAM_H264, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log->contains("rtps lib not loaded."));
    EXPECT_EQ(RemoveRTSPChn(nullptr), 0);
    PauseRTSPSvr();
    ResumeRTSPSvr();
    StopRTSPSvr();
    install("libkz_rtsp_noresume.so");
    EXPECT_EQ(StartRTSPSvr(), 0);
    EXPECT_TRUE(log->contains("Get function fail: "));
    EXPECT_TRUE(log->contains("ResumeRTSP"));
    EXPECT_EQ(CreateRTSPChn(0, KZ_RTSP_STREAM_H264, nullptr, nullptr), nullptr);
    EXPECT_EQ(calls(), "");
}

TEST_F(Rtsp, StartFailuresDoubleStartChannelsAndFirstKeyFrame)
{
    install("libkz_rtsp.so");
    root->write("/.host/rtsp_fail", "InitRTSP");
    EXPECT_EQ(StartRTSPSvr(), 0);
    EXPECT_TRUE(log->contains("init RTSP server fail."));
    root->write("/.host/rtsp_fail", "StartRTSP");
    EXPECT_EQ(StartRTSPSvr(), 0);
    EXPECT_TRUE(log->contains("start RTSP server fail."));
    EXPECT_NE(calls().find("StartRTSP -> 0\nDeInitRTSP\n"), std::string::npos) << calls();
    root->write("/.host/rtsp_fail", "");
    const uint16_t port = freePort();
    GetRTSPCfg()->u16Port = port;
    ASSERT_EQ(StartRTSPSvr(), 1);
    EXPECT_NE(calls().find("InitRTSP port=" + std::to_string(port) + " -> 1"), std::string::npos);
    EXPECT_EQ(StartRTSPSvr(), 0);
    EXPECT_TRUE(log->contains("RTSP server already started."));
    EXPECT_EQ(CreateRTSPChn(3, KZ_RTSP_STREAM_H264, nullptr, nullptr), nullptr);
    TRTSPChn *chn = CreateRTSPChn(0, KZ_RTSP_STREAM_H264, nullptr, nullptr);
    ASSERT_NE(chn, nullptr);
    EXPECT_NE(calls().find("CreateRTSPChn chn=0 name=kzstream type=1 -> 1"), std::string::npos);
    // P-frames before the channel's first key frame are dropped.
    std::vector<uint8_t> p(100, 1), k(300, 2);
    struct {
        const std::vector<uint8_t> *au;
        bool key;
    } seq[] = {{&p, false}, {&p, false}, {&k, true}, {&p, false}};
    for (auto &s : seq) {
        MediaFrame *mf = kzsim::encodedVideo(*s.au, s.key, 1000);
        ASSERT_NE(mf, nullptr);
        EXPECT_EQ(SendMF2RTSP(mf, chn), 0);
        MFFree(mf);
    }
    const std::string c = calls();
    const size_t first = c.find("SendRTSPVideo");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(c.compare(first, 38, "SendRTSPVideo chn=0 len=300 key=1\nSend"), 0) << c.substr(first);
    EXPECT_NE(c.find("SendRTSPVideo chn=0 len=100 key=0"), std::string::npos);
    EXPECT_EQ(kztest::run("grep -c SendRTSPVideo '" + root->path("/.host/rtsp_calls.log") + "'"), "2\n");
    MediaFrame *audio = MFAlloc(MF_TYPE_AENC, nullptr, nullptr);
    EXPECT_EQ(SendMF2RTSP(audio, chn), 0);
    MFFree(audio);
    MediaFrame *other = MFAlloc(MF_TYPE_PCM, nullptr, nullptr);
    EXPECT_EQ(SendMF2RTSP(other, chn), 0);
    MFFree(other);
    EXPECT_TRUE(log->contains("Useless frame type: 9."));
    PauseRTSPSvr();
    ResumeRTSPSvr();
    EXPECT_EQ(RemoveRTSPChn(chn), 1);
    StopRTSPSvr();
    EXPECT_NE(calls().find("StopRTSP\nDeInitRTSP\n"), std::string::npos);
}

#if KZ_RTSP_LIVE
// The stand-in serves the sub stream live: ffprobe reads H.264 over RTSP and
// the channel's dump decodes. (A cross build's stand-in serves no live stream.)
TEST_F(Rtsp, LiveStreamReadsInFfprobe)
{
    install("libkz_rtsp.so");
    const uint16_t port = freePort();
    ASSERT_TRUE(kzsim::loadMediaConfig(kzsim::mediaConfig(1024, 512, port)));
    configure(60, KZ_MUX_MP4, 1.0);
    startFront();
    ASSERT_EQ(StartRTSPSvr(), 1);
    TRTSPChn *chn = CreateRTSPChn(0, KZ_RTSP_STREAM_H264, RequestIFrame, front->subEnc());
    ASSERT_NE(chn, nullptr);
    ASSERT_EQ(AddEncESSink(front->subEnc(), SendMF2RTSP, chn), 1);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/kzstream";
    const std::string out = kztest::run("timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries "
                                        "stream=codec_name,width,height -of csv=p=0 '" + url + "' 2>&1");
    EXPECT_NE(out.find("h264,256,144\n"), std::string::npos) << out;
    EXPECT_NE(calls().find("PlayRequest chn=0"), std::string::npos);
    DelEncESSink(front->subEnc(), SendMF2RTSP, chn);
    EXPECT_EQ(RemoveRTSPChn(chn), 1);
    StopRTSPSvr();
    const std::string dump = root->path("/.host/rtsp_chn0.es");
    EXPECT_EQ(kztest::run("ffmpeg -nostdin -v error -f h264 -i '" + dump + "' -f null - 2>&1"), "");
    EXPECT_NE(kztest::run("ffprobe -v error -f h264 -show_entries stream=codec_name -of csv=p=0 '" + dump + "'"), "");
}
#endif

} // namespace
