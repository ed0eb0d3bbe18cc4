// The prompt player: ADTS prompts made by ffmpeg, played through the paced
// sound card and measured with sox; bad prompt files; stops, drops and
// replacements; the idle mute; and a randomised script of requests.
#include "audioplay_fixture.h"
#include "kz_test_inputs.h"


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "kz_astreamout.h"
#include "kz_audfilplayer.h"
#include "kz_mframe.h"

using namespace aplaytest;

namespace {

// Guard against a hang; nothing is expected to take this long.
constexpr int kGuardMs = 90000;

// Under user-mode emulation decoding and resampling run several times slower
// than natively: the sped-up clock runs at a quarter of the pace there, so the
// player keeps up with it as it does here.
double pace(double speed)
{
#if KZ_TEST_EMULATED
    return speed / 4;
#else
    return speed;
#endif
}

struct Prompt {
    std::string dev;   // device path, as a prompt request carries it
    uint32_t rate;
    uint32_t chns;
    double freq;
    uint32_t frames;   // ADTS frames
    double coded() const { return frames * 1024.0 / rate; }
    double frame() const { return 1024.0 / rate; }
};

// Counts the ADTS frames of a file; 0 when it is not a clean ADTS stream.
uint32_t adtsFrames(const std::string &data)
{
    uint32_t n = 0;
    size_t at = 0;
    while (at + 7 <= data.size()) {
        const auto *h = reinterpret_cast<const uint8_t *>(data.data() + at);
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
            return 0;
        size_t len = ((h[3] & 3u) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
        if (len < 7)
            return 0;
        at += len;
        ++n;
    }
    return at == data.size() ? n : 0;
}

// Reads `sox ... stat` into key -> value ("Length (seconds)" ...).
std::map<std::string, double> soxStat(const std::string &raw, const std::string &effects = "")
{
    int status = 0;
    std::string out = kztest::run("sox -t raw -r 16000 -e signed -b 16 -c 2 '" + raw + "' -n " + effects +
                                      " stat 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, double> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        // "Rough   frequency" has runs of spaces inside.
        std::string k;
        for (char c : key)
            if (c != ' ' || (k.size() && k.back() != ' '))
                k += c;
        m[k] = std::atof(line.c_str() + colon + 1);
    }
    return m;
}

using kztest::threadNames;

bool hasThread(const std::string &name)
{
    for (const auto &n : threadNames())
        if (n == name)
            return true;
    return false;
}

// End callbacks as they arrive, with the platform time and whether they came
// on the requesting thread (inside the request).
struct Ends {
    struct End {
        uint32_t idx;
        uint64_t us;
        bool atOnce;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<End> ends;
    std::thread::id caller = std::this_thread::get_id();
    std::function<void(uint32_t)> then;  // runs in the callback, after it was noted

    static void cb(void *ctx, uint32_t idx)
    {
        auto *self = static_cast<Ends *>(ctx);
        {
            std::lock_guard<std::mutex> g(self->mu);
            self->ends.push_back({idx, kz_clock_us(), std::this_thread::get_id() == self->caller});
            self->cv.notify_all();
        }
        if (self->then)
            self->then(idx);
    }
    int count(uint32_t idx)
    {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (const auto &e : ends)
            n += e.idx == idx;
        return n;
    }
    // Waits for the callback of `idx`; its record.
    End waitFor(uint32_t idx)
    {
        std::unique_lock<std::mutex> lk(mu);
        End found{idx, 0, false};
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::milliseconds(kGuardMs), [&] {
            for (const auto &e : ends)
                if (e.idx == idx) {
                    found = e;
                    return true;
                }
            return false;
        })) << "no end callback for " << idx;
        return found;
    }
    std::vector<End> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return ends;
    }
};

struct Player : AudioEnv {
    Ends ends;
    KZAudFilPlayer *player = nullptr;

    void SetUp() override
    {
        AudioEnv::SetUp();
        for (const char *tool : {"sox", "ffmpeg"}) {
            int status = 1;
            kztest::run(std::string("command -v ") + tool, &status);
            ASSERT_EQ(status, 0) << tool << " is needed";
        }
        root.mkdirs("/opt/dashcam/sounds");
    }
    void TearDown() override
    {
        destroy();
        // A joined thread can linger in /proc a moment after the join
        // returned (the kernel clears its id before it leaves the list).
        EXPECT_TRUE(kztest::waitUntil([] { return !hasThread("KZDC-AudSend"); }, kGuardMs));
        EXPECT_TRUE(kztest::waitUntil([] { return !hasThread("KZDC-AudRecv"); }, kGuardMs));
        AudioEnv::TearDown();
    }
    void create()
    {
        player = KZ_CreateAudFilPlayer(Ends::cb, &ends);
        ASSERT_NE(player, nullptr);
    }
    void destroy()
    {
        if (player)
            KZ_DestroyAudFilPlayer(player);
        player = nullptr;
    }
    struct Spec {
        std::string name;
        uint32_t rate;
        uint32_t chns;
        double freq;
        double seconds;
    };
    // Makes tone prompts under the prompt folder (each tone once per test run).
    std::vector<Prompt> make(const std::vector<Spec> &specs)
    {
        std::vector<Prompt> prompts;
        for (const Spec &s : specs) {
            prompts.push_back({"/opt/dashcam/sounds/" + s.name, s.rate, s.chns, s.freq, 0});
            std::ostringstream args;
            args << "-f lavfi -i 'sine=frequency=" << s.freq << ":sample_rate=" << s.rate << ":duration=" << s.seconds
                 << "' -ac " << s.chns << " -c:a aac -b:a 32k -f adts";
            EXPECT_TRUE(kztest::ffmpegInput(args.str(), root.path(prompts.back().dev))) << args.str();
        }
        for (Prompt &p : prompts) {
            p.frames = adtsFrames(kztest::readFile(root.path(p.dev)));
            EXPECT_GT(p.frames, 0u) << p.dev;
        }
        return prompts;
    }
    Prompt make(const std::string &name, uint32_t rate, uint32_t chns, double freq, double seconds)
    {
        return make(std::vector<Spec>{{name, rate, chns, freq, seconds}})[0];
    }
    // Requests `p` and returns the platform time of the request.
    uint64_t request(const Prompt &p, uint32_t idx)
    {
        uint64_t t = kz_clock_us();
        EXPECT_EQ(KZ_StartAudFilPlayer(player, p.dev.c_str(), idx), 1);
        return t;
    }
    // Waits until the send thread has taken up `n` files in all.
    void waitTakenUp(int n)
    {
        EXPECT_TRUE(kztest::waitUntil([&] { return log.count("Channels: ") >= n; }, kGuardMs));
    }
};

// Samples the resampler keeps back at the end of a prompt (never flushed).
constexpr double kResamplerTail = 0.004;

TEST_F(Player, EachFormatPlaysWholeAtItsPitch)
{
    kz_clock_set_speed(pace(4.0));
    std::vector<Prompt> prompts = make({{"tone48k.aac", 48000, 1, 500, 0.6},
                                        {"tone44k.aac", 44100, 2, 750, 0.6},
                                        {"tone16k.aac", 16000, 1, 1000, 0.6},
                                        {"tone8k.aac", 8000, 1, 600, 0.6}});
    for (const Prompt &p : prompts) {
        SCOPED_TRACE(p.dev);
        create();
        EXPECT_TRUE(hasThread("KZDC-AudSend"));
        EXPECT_TRUE(hasThread("KZDC-AudRecv"));
        uint64_t t0 = request(p, 7);
        Ends::End e = ends.waitFor(7);
        destroy();
        EXPECT_EQ(ends.count(7), 1);
        EXPECT_FALSE(e.atOnce);

        auto st = soxStat(playbackPath());
        const double len = st["Length (seconds)"];
        EXPECT_NEAR(len, p.coded(), p.frame() + kResamplerTail);
        // Not answered before the output has played it.
        EXPECT_GE((e.us - t0) / 1e6, len);
        EXPECT_GT(st["Maximum amplitude"], 0.1);
        EXPECT_NEAR(soxStat(playbackPath(), "remix 1")["Rough frequency"], p.freq, p.freq * 0.03);
        if (p.chns == 1) {
            EXPECT_EQ(soxStat(playbackPath(), "remix 1,2v-1")["Maximum amplitude"], 0.0);
        }
        ends.ends.clear();
    }
}

TEST_F(Player, PromptsOfDifferentRatesInARowEachPlayWhole)
{
    kz_clock_set_speed(pace(4.0));
    std::vector<Prompt> prompts = make({{"row0.aac", 48000, 1, 500, 0.5},
                                        {"row1.aac", 8000, 1, 700, 0.5},
                                        {"row2.aac", 44100, 2, 900, 0.5},
                                        {"row3.aac", 16000, 1, 1100, 0.5},
                                        {"row4.aac", 48000, 1, 1300, 0.5}});
    create();
    // Each next prompt is asked for while the one before plays.
    request(prompts[0], 0);
    for (uint32_t i = 1; i < prompts.size(); ++i) {
        waitTakenUp((int)i);
        request(prompts[i], i);
        ends.waitFor(i - 1);
    }
    ends.waitFor((uint32_t)prompts.size() - 1);
    destroy();
    std::vector<Ends::End> all = ends.all();
    ASSERT_EQ(all.size(), prompts.size());
    for (uint32_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].idx, i);

    double total = 0, slack = 0;
    for (const Prompt &p : prompts) {
        total += p.coded();
        slack += p.frame() + kResamplerTail;
    }
    EXPECT_NEAR(soxStat(playbackPath())["Length (seconds)"], total, slack);
    // Each stretch of the output keeps its prompt's pitch.
    double at = 0;
    for (const Prompt &p : prompts) {
        SCOPED_TRACE(p.dev);
        std::ostringstream fx;
        fx << "trim " << at + 0.1 << " " << p.coded() - 0.2 << " remix 1";
        EXPECT_NEAR(soxStat(playbackPath(), fx.str())["Rough frequency"], p.freq, p.freq * 0.03);
        at += p.coded();
    }
}

TEST_F(Player, EndCallbackMayAskForTheNextPrompt)
{
    kz_clock_set_speed(pace(4.0));
    std::vector<Prompt> p = make({{"c0.aac", 16000, 1, 500, 0.2}, {"c1.aac", 48000, 1, 700, 0.2}});
    create();
    // Each callback asks for the next prompt (and the last stops the player):
    // it runs without the player's lock.
    ends.then = [&](uint32_t idx) {
        if (idx < 4)
            KZ_StartAudFilPlayer(player, p[idx % 2].dev.c_str(), idx + 1);
        else
            KZ_StopAudFilPlayer(player);
    };
    request(p[0], 0);
    ends.waitFor(4);
    destroy();
    std::vector<Ends::End> all = ends.all();
    ASSERT_EQ(all.size(), 5u);
    for (uint32_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].idx, i);
        EXPECT_FALSE(all[i].atOnce);
    }
    EXPECT_EQ(log.count("Channels: "), 5);
}

TEST_F(Player, BadPromptFilesEndWithTheirLogAndOneCallback)
{
    kz_clock_set_speed(pace(4.0));
    Prompt good = make("good.aac", 16000, 1, 800, 0.3);
    const std::string clean = kztest::readFile(root.path(good.dev));
    // A valid 7-byte header for a frame of `len` bytes.
    auto header = [&](uint32_t len) {
        std::string h = clean.substr(0, 7);
        h[3] = (char)((h[3] & 0xFC) | ((len >> 11) & 3));
        h[4] = (char)((len >> 3) & 0xFF);
        h[5] = (char)(((len & 7) << 5) | (h[5] & 0x1F));
        return h;
    };
    std::string firstFrames = clean.substr(0, clean.size() / 2);
    size_t cut = 0;  // the end of the last whole frame in firstFrames
    while (true) {
        const auto *h = reinterpret_cast<const uint8_t *>(clean.data() + cut);
        size_t len = ((h[3] & 3u) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
        if (cut + len > firstFrames.size())
            break;
        cut += len;
    }
    struct Case {
        const char *name;
        std::string content;  // empty name: no file at all
        const char *logText;
        bool failWrite;
    } cases[] = {
        {"missing.aac", "", "failed to open '/opt/dashcam/sounds/missing.aac' for reading", false},
        {"text.aac", "this is not a prompt at all", "Not an ADTS packet", false},
        {"short.aac", "\xFF\xF1", "Play audio file: /opt/dashcam/sounds/short.aac.", false},
        {"truncated.aac", clean.substr(0, cut + 20), "Partial packet", false},
        {"toolong.aac", header(2000) + std::string(1993, '\0'), "ADTS frame length 2000 out of range.", false},
        {"tooshort.aac", header(3) + clean, "ADTS frame length 3 out of range.", false},
        {"lostsync.aac", clean.substr(0, cut) + std::string(64, 'x'), "Not an ADTS packet", false},
        {"nochannels.aac", std::string(clean).replace(3, 1, 1, (char)(clean[3] & 0x3F)),
         "Unsupported channel count 0.", false},
        {"writefails.aac", clean, "Audio pcm write error", true},
    };
    create();
    uint32_t idx = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dev = std::string("/opt/dashcam/sounds/") + c.name;
        if (!c.content.empty())
            root.write(dev, c.content);
        kz_alsa_sim_fail_write(0, 0, c.failWrite);
        log.clear();
        ASSERT_EQ(KZ_StartAudFilPlayer(player, dev.c_str(), idx), 1);
        Ends::End e = ends.waitFor(idx);
        EXPECT_FALSE(e.atOnce);
        EXPECT_TRUE(log.contains(c.logText));
        kz_alsa_sim_fail_write(0, 0, 0);
        ++idx;
    }
    // The player still plays a good prompt whole afterwards.
    const long before = playbackBytes();
    request(good, idx);
    ends.waitFor(idx);
    const double played = (playbackBytes() - before) / 4.0 / 16000.0;
    EXPECT_NEAR(played, good.coded(), good.frame() + kResamplerTail);
    destroy();
    for (uint32_t i = 100; i <= idx; ++i)
        EXPECT_EQ(ends.count(i), 1) << i;
    EXPECT_EQ(ends.all().size(), (size_t)(idx - 100 + 1));
}

TEST_F(Player, StopEndsThePromptAndTheNextPlaysWhole)
{
    std::vector<Prompt> p = make({{"long.aac", 48000, 1, 500, 5.0}, {"next.aac", 16000, 1, 900, 0.4}});
    const Prompt &longOne = p[0], &next = p[1];
    create();
    request(longOne, 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return playbackBytes() > 0; }, kGuardMs));
    KZ_StopAudFilPlayer(player);
    ends.waitFor(1);
    const long stopped = playbackBytes();
    EXPECT_LT(stopped / 4.0 / 16000.0, longOne.coded() - 2.0);
    request(next, 2);
    ends.waitFor(2);
    EXPECT_NEAR((playbackBytes() - stopped) / 4.0 / 16000.0, next.coded(), next.frame() + kResamplerTail);
    // A stop with nothing playing keeps no later prompt from playing.
    KZ_StopAudFilPlayer(player);
    const long idle = playbackBytes();
    request(next, 3);
    ends.waitFor(3);
    EXPECT_NEAR((playbackBytes() - idle) / 4.0 / 16000.0, next.coded(), next.frame() + kResamplerTail);
}

TEST_F(Player, WaitingRequestsDroppedOrReplacedAreAnsweredAtOnce)
{
    std::vector<Prompt> p =
        make({{"a.aac", 16000, 1, 500, 2.0}, {"b.aac", 16000, 1, 700, 0.3}, {"c.aac", 16000, 1, 900, 0.3}});
    const Prompt &a = p[0], &b = p[1], &c = p[2];
    create();
    request(a, 1);
    waitTakenUp(1);
    // Platform time stands still while the requests come, so that the first
    // prompt is still playing however slowly this thread gets to them.
    const double speed = kz_clock_speed();
    kz_clock_set_manual(0);
    request(b, 2);                     // waits
    request(b, 3);                     // the same file already waiting: dropped
    EXPECT_TRUE(log.contains("It's already playing [estate 3] /opt/dashcam/sounds/b.aac."));
    EXPECT_EQ(ends.count(3), 1);
    request(c, 4);                     // replaces b
    EXPECT_EQ(ends.count(2), 1);
    EXPECT_EQ(ends.count(1), 0);
    kz_clock_set_speed(speed);
    ends.waitFor(4);
    destroy();
    std::vector<Ends::End> all = ends.all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].idx, 3u);
    EXPECT_EQ(all[1].idx, 2u);
    EXPECT_EQ(all[2].idx, 1u);
    EXPECT_EQ(all[3].idx, 4u);
    EXPECT_TRUE(all[0].atOnce && all[1].atOnce);
    EXPECT_FALSE(all[2].atOnce || all[3].atOnce);
    EXPECT_EQ(log.count("Channels: "), 2);  // b never played
}

TEST_F(Player, IdleMuteAfterThePromptButNotWhileARecordingPlays)
{
    Prompt p = make("mute.aac", 16000, 1, 600, 0.3);
    create();
    EXPECT_EQ(amp(), 1);
    uint64_t t0 = request(p, 1);
    ends.waitFor(1);
    ASSERT_TRUE(kztest::waitUntil([&] { return amp() == 0; }, kGuardMs));
    // Played out first, then about 200 ms without a prompt.
    EXPECT_GE((kz_clock_us() - t0) / 1e6, p.coded() + 0.2 - kResamplerTail);
    EXPECT_EQ(ctl("DAC SDP MUTE"), 1);

    // A request unmutes; a recording that takes the output meanwhile keeps
    // it unmuted after the prompt, and later requests are dropped.
    request(p, 2);
    EXPECT_EQ(amp(), 1);
    KZAStreamOut *out = KZ_CreateAudioStreamOut(nullptr);
    ASSERT_EQ(KZ_StartAudioStreamOut(out), 1);
    ends.waitFor(2);
    ASSERT_TRUE(log.waitFor("Audio is playing and cannot be muted", kGuardMs));
    EXPECT_EQ(amp(), 1);
    EXPECT_EQ(ctl("DAC SDP MUTE"), 0);
    request(p, 3);
    EXPECT_TRUE(log.contains("Maybe the video is playing."));
    EXPECT_EQ(ends.count(3), 1);
    KZ_StopAudioStreamOut(out);
    EXPECT_EQ(amp(), 0);
}

// A recording on the output: its own writer of decoded mono frames.
struct Recording {
    KZAStreamOut *out = nullptr;
    std::thread writer;
    std::atomic<bool> run{false};

    void start()
    {
        out = KZ_CreateAudioStreamOut(nullptr);
        ASSERT_EQ(KZ_StartAudioStreamOut(out), 1);
        run = true;
        writer = std::thread([this] {
            std::vector<int16_t> pcm(1024, 100);
            MediaFrame mf;
            std::memset(&mf, 0, sizeof mf);
            mf.nType = MF_TYPE_ADEC;
            mf.nAudioChns = 1;
            KZ_AUDIO_FRAME_T *f = MF_DESC(&mf, KZ_AUDIO_FRAME_T);
            f->u64VirAddr = (uint64_t)(uintptr_t)pcm.data();
            f->u32Len = 2048;
            while (run)
                KZ_SendMF2AStreamOut(&mf, out);
        });
    }
    void stop()
    {
        run = false;
        writer.join();
        KZ_StopAudioStreamOut(out);
    }
    bool held() const { return run; }
};

TEST_F(Player, RandomScriptAnswersEveryRequestOnceAndInOrder)
{
    kz_clock_set_speed(pace(20.0));
    std::vector<Prompt> prompts = make({{"r0.aac", 48000, 1, 500, 0.4},
                                        {"r1.aac", 44100, 2, 700, 0.25},
                                        {"r2.aac", 8000, 1, 900, 0.3},
                                        {"r3.aac", 16000, 1, 1100, 0.2}});
    const unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    create();

    struct Req {
        uint32_t idx;
        const Prompt *p;
        uint64_t us;
        bool stopped = false;  // a stop came while it was outstanding
    };
    std::vector<Req> reqs;
    Recording rec;
    uint32_t next = 0;
    const Prompt *last = nullptr;
    for (int step = 0; step < 200; ++step) {
        int what = (int)(rng() % 100);
        if (what < 35 || (what < 47 && !last)) {
            last = &prompts[rng() % prompts.size()];
            reqs.push_back({next, last, request(*last, next)});
            ++next;
        } else if (what < 47) {  // the same file again, often while it waits
            reqs.push_back({next, last, request(*last, next)});
            ++next;
        } else if (what < 53) {
            KZ_StopAudFilPlayer(player);
            for (Req &r : reqs)
                if (ends.count(r.idx) == 0)
                    r.stopped = true;
        } else if (what < 60) {
            if (rec.held())
                rec.stop();
            else
                rec.start();
        } else {
            kz_clock_sleep_us((rng() % 500) * 1000);
        }
    }
    if (rec.held())
        rec.stop();
    // Whatever the script left behind, the next request plays whole (on a
    // slow machine every prompt of the script may have met a stop).
    for (const Req &r : reqs)
        ends.waitFor(r.idx);
    reqs.push_back({next, &prompts[0], request(prompts[0], next)});
    ends.waitFor(next);
    destroy();

    std::vector<Ends::End> all = ends.all();
    ASSERT_EQ(all.size(), reqs.size());
    int played = 0;
    int64_t lastPlayed = -1;
    for (const Ends::End &e : all) {
        ASSERT_LT(e.idx, reqs.size());
        EXPECT_EQ(ends.count(e.idx), 1) << e.idx;
        const Req &r = reqs[e.idx];
        if (e.atOnce)
            continue;  // dropped or replaced
        EXPECT_GT((int64_t)e.idx, lastPlayed) << "out of request order";
        lastPlayed = e.idx;
        if (!r.stopped) {
            ++played;
            EXPECT_GE((e.us - r.us) / 1e6, r.p->coded() - r.p->frame() - kResamplerTail) << e.idx;
        }
    }
    EXPECT_GT(played, 0);
}

} // namespace
