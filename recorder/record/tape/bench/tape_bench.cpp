// Loop recording cost: CPU time per frame from the pre-record cache through
// the tape's save thread, the MP4 muxer and the asynchronous writer onto the
// card, for the front main stream at the highest configured bit rate
// (12,288 kbit/s, 1920x1080), beside ffmpeg remuxing the same streams into
// MP4 with -c copy on the same disk.
//
// The streams are made once by ffmpeg (H.264 at about 12 Mbit/s, GOP 30, and
// 16 kHz mono AAC). Each run hands them to the AV encode object's cache as
// its encoder and the sound would, one second at a time, and waits for the
// tape to have read each second; the run's CPU time is that of the whole
// process (user + system) from the first frame until the file is on the card
// and closed, minus that of an idle process over the same time (the
// recorder's other threads polling). ffmpeg's CPU time is that of the child.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "front_sim.h"
#include "kz_bench_util.h"
#include "kz_es_fixture.h"
#include "kz_mediacfg.h"
#include "kz_media_file.h"
#include "kz_tape.h"
#include "kz_test.h"
#include "kz_vencobjt.h"


namespace {

constexpr int kSecs = 10;

using kzbench::cpuSeconds;

double selfCpu() { return kzbench::selfCpuSeconds(); }

struct Fixture {
    kztest::TempRoot root;
    std::string video, audio;
    std::vector<kzfix::AccessUnit> aus;
    std::vector<std::vector<uint8_t>> afr;
    bool ok = false;
};
Fixture *g_fx = nullptr;

Fixture *fixture()
{
    if (g_fx)
        return g_fx->ok ? g_fx : nullptr;
    g_fx = new Fixture();
    SetAppLogLevel(0);
    const std::string dir = g_fx->root.path("/tmp");
    g_fx->root.mkdirs("/tmp");
    g_fx->video = dir + "/v1080.h264";
    int st = 0;
    kzfix::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " + std::to_string(kSecs) +
                  " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -g 30 -b:v 12M -maxrate 12M -bufsize 6M"
                  " -x264-params repeat-headers=1 -bsf:v h264_mp4toannexb -f h264 " + g_fx->video + " 2>&1",
              &st);
    if (st != 0)
        return nullptr;
    g_fx->audio = kzfix::makeAudio(dir, 16000, 1, kSecs);
    if (g_fx->video.empty() || g_fx->audio.empty())
        return nullptr;
    g_fx->aus = kzfix::accessUnits(kzfix::readBytes(g_fx->video), false);
    g_fx->afr = kzfix::adtsFrames(kzfix::readBytes(g_fx->audio));
    if (!kzsim::platformUp() || !kzsim::bringUpCard() ||
        !kzsim::loadMediaConfig(kzsim::mediaConfig(12288, 1024, 8554)))
        return nullptr;
    GetMediaCfg()->uRecTime = 60;
    SetCurRecTime(60);
    g_fx->ok = !g_fx->aus.empty();
    return g_fx->ok ? g_fx : nullptr;
}


// One recording of the streams; the CPU seconds it took, < 0 on failure.
double recordOnce(Fixture *fx)
{
    TAVEncCfg e{0, 1, 1920, 1080, 30, 1, 0, 0};
    TAVEncObjt *enc = CreateEncode(&e);
    if (!enc || !StartAVEncode(enc))
        return -1;
    TVideoTapeCfg v{0, 0, 1920, 1080, 30, enc, enc, 0, 0};
    HMEDIAFILE mf = CreateMediaFile(0, 0);
    TTapeCfg c{0, 60, 1920, 1080, 30, nullptr, TAPE_FLAG_CACHE, mf, 0, enc, 0, 0, 0, 0, TAPE_STREAM_MAIN};
    (void)v;
    const double t0 = selfCpu();
    const auto w0 = std::chrono::steady_clock::now();
    TTape *tape = CreateTape(&c);
    if (!tape)
        return -1;
    uint64_t now = 0;
    KZ_SYS_GetCurPTS(&now);
    const uint64_t base = now;
    size_t vi = 0, ai = 0;
    for (int sec = 0; sec < kSecs; ++sec) {
        const uint64_t end = base + uint64_t(sec + 1) * 1000000ull;
        uint64_t last = 0;
        for (;;) {
            const uint64_t vt = vi < fx->aus.size() ? base + vi * 1000000ull / 30 : UINT64_MAX;
            const uint64_t at = ai < fx->afr.size() ? base + ai * 64000ull : UINT64_MAX;
            const uint64_t t = std::min(vt, at);
            if (t >= end || t == UINT64_MAX)
                break;
            MediaFrame *m = vt <= at ? kzsim::encodedVideo(fx->aus[vi].data, fx->aus[vi].key, vt, vi == 0)
                                     : kzsim::encodedAudio(fx->afr[ai], at);
            if (!m)
                return -1;
            OnEncFrame(m, enc);
            MFFree(m);
            last = t;
            (vt <= at ? vi : ai)++;
        }
        // The tape has read this second before the next one comes.
        for (int i = 0; i < 20000 && KZDC_AVEC_GetCurFrmPTS(enc) < last; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    DestroyTape(tape);
    kzsim::waitWriters(60000);
    CloseAllFile(mf);
    DestroyMediaFile(mf);
    const double used = selfCpu() - t0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    DestroyEncode(enc);
    // The idle cost of the recorder's other threads over the same time.
    const double i0 = selfCpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(wall));
    const double idle = selfCpu() - i0;
    return used - idle;
}

double ffmpegOnce(Fixture *fx, const std::string &out) { return kzbench::ffmpegCopyCpu(fx->video, fx->audio, out); }

void BM_TapeToCard(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state) {
        double s = recordOnce(fx);
        if (s < 0) {
            state.SkipWithError("recording failed");
            break;
        }
        state.SetIterationTime(s);
    }
}

void BM_FfmpegCopy(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no fixture");
        return;
    }
    const std::string out = fx->root.path("/mnt/sd/ffmpeg.mp4");
    for (auto _ : state) {
        double s = ffmpegOnce(fx, out);
        if (s < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(s);
    }
}

BENCHMARK(BM_TapeToCard)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &col)
{
    if (!g_fx || !g_fx->ok)
        return;
    const double frames = double(g_fx->aus.size() + g_fx->afr.size());
    const double tape = col.seconds("BM_TapeToCard"), ff = col.seconds("BM_FfmpegCopy");
    printf("\nLoop recording, %d s of 1920x1080 H.264 at 12 Mbit/s (%zu frames) + 16 kHz AAC (%zu frames);"
           " CPU time (user + system)\n",
           kSecs, g_fx->aus.size(), g_fx->afr.size());
    printf("%-46s %14s %16s\n", "", "CPU us/frame", "ffmpeg/this");
    if (tape > 0)
        printf("%-46s %14.1f %16.2f\n", "cache -> tape -> MP4 muxer -> writer -> card", tape / frames * 1e6,
               ff > 0 ? ff / tape : -1.0);
    if (ff > 0)
        printf("%-46s %14.1f %16s\n", "ffmpeg -c copy into MP4 (same disk)", ff / frames * 1e6, "1.00");
    kzbench::printRow("loop recording CPU per frame, tape to card", tape > 0 ? tape / frames * 1e6 : -1,
                      "ffmpeg -c copy into MP4", ff > 0 ? ff / frames * 1e6 : -1, "us");
}

} // namespace

int main(int argc, char **argv)
{
    int rc = kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 5, printSummary);
    if (g_fx && g_fx->ok) {
        kzsim::bringDownCard();
        kzsim::platformDown();
    }
    delete g_fx;
    return rc;
}
