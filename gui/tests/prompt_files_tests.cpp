// The prompt sounds the board ships: every path the interface sends for a
// prompt its code names (in every language, with voice and with chimes) is a
// file under a root laid out by scripts/layout-root, AAC in ADTS framing at
// the 16 kHz the prompt player plays without resampling; and a prompt the
// interface asks for plays whole through the recorder's prompt player.
#include "gui_fixture.h"

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include "kz_alsa_sim.h"
#include "kz_audfilplayer.h"
#include "kz_root.h"
#include "ui_audio.h"
#include "ui_langue.h"
#include "ui_screens.h"

using namespace guitest;

namespace {

// The prompt names the interface's sources use ("audo_insert_card.aac" ...).
std::set<std::string> promptNames()
{
    std::set<std::string> names;
    const std::string dir = std::string(KZ_SOURCE_DIR) + "/gui/src";
    DIR *d = opendir(dir.c_str());
    EXPECT_NE(d, nullptr) << dir;
    if (!d)
        return names;
    const std::regex lit("\"([A-Za-z_]+\\.aac)\"");
    while (dirent *e = readdir(d)) {
        const std::string f = e->d_name;
        if (f.size() < 5 || f.compare(f.size() - 4, 4, ".cpp") != 0)
            continue;
        const std::string text = kztest::readFile(dir + "/" + f);
        for (std::sregex_iterator it(text.begin(), text.end(), lit), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    closedir(d);
    return names;
}

struct Adts {
    uint32_t frames = 0;
    int rate = 0, channels = 0, profile = -1;
};

// The ADTS frames of a file, which must cover it exactly; frames 0 when it is
// not a clean ADTS stream of one rate and channel count.
Adts adts(const std::string &data)
{
    static const int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    Adts a;
    size_t at = 0;
    while (at + 7 <= data.size()) {
        const auto *h = reinterpret_cast<const uint8_t *>(data.data() + at);
        const size_t len = ((h[3] & 3u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        const int sf = (h[2] >> 2) & 15, ch = ((h[2] & 1) << 2) | (h[3] >> 6), prof = h[2] >> 6;
        const int rate = sf < 12 ? kRates[sf] : 0;
        // The player reads a frame into a 1,024-byte buffer.
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || len < 7 || len > 1024 || at + len > data.size() ||
            (a.frames && (rate != a.rate || ch != a.channels || prof != a.profile)))
            return Adts{};
        a.rate = rate;
        a.channels = ch;
        a.profile = prof;
        at += len;
        ++a.frames;
    }
    if (at != data.size())
        return Adts{};
    return a;
}

class PromptFiles : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        int status = 1;
        const std::string out = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" +
                                                KZ_BINARY_DIR + "' '" + root->dir() + "' 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << out;
        kz_alsa_sim_reset();
    }
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
        kz_alsa_sim_reset();
        GuiTest::TearDown();
    }
    // The path the interface sends for `name` played as a prompt of the
    // current language (public: from the common folder).
    std::string sentPath(const std::string &name, bool pub)
    {
        clear_sent();
        if (pub)
            audio_play_public(name.c_str());
        else
            audio_play(name.c_str());
        auto s = sent();
        EXPECT_EQ(s.size(), 1u) << name;
        if (s.empty())
            return "";
        EXPECT_EQ(s[0].id, 217u);
        return s[0].payload;
    }
};

TEST_F(PromptFiles, EveryPathTheInterfaceSendsIsAnAdtsPromptOnTheBoard)
{
    const std::set<std::string> names = promptNames();
    ASSERT_GE(names.size(), 30u);
    ASSERT_TRUE(names.count("audo_insert_card.aac"));
    std::set<std::string> paths;
    for (int lang = 0; lang < 15; ++lang)
        for (int alert = 0; alert < 2; ++alert) {
            ui_select_language(lang);
            system_audio_alert_select(alert);
            for (const std::string &n : names)
                for (bool pub : {false, true})
                    paths.insert(sentPath(n, pub));
        }
    // The recorder's own: the factory microphone test plays it.
    paths.insert("/opt/dashcam/sounds/audo_adas.aac");
    // Chimes for every name in the common folder, the English voice beside.
    EXPECT_TRUE(paths.count("/opt/dashcam/sounds/english/audo_insert_card.aac"));
    EXPECT_TRUE(paths.count("/opt/dashcam/sounds/audo_card_error.aac"));

    std::string all;
    uint32_t frames = 0;
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        ASSERT_EQ(p.rfind("/opt/dashcam/sounds/", 0), 0u);
        ASSERT_TRUE(root->exists(p));
        const std::string data = root->read(p);
        const Adts a = adts(data);
        ASSERT_GT(a.frames, 0u) << "not ADTS";
        EXPECT_EQ(a.rate, 16000);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(a.profile, 1); // AAC LC
        frames += a.frames;
        all += data;
    }
    // A voice is not its chime.
    EXPECT_NE(root->read("/opt/dashcam/sounds/english/audo_insert_card.aac"),
              root->read("/opt/dashcam/sounds/audo_insert_card.aac"));
    // Every frame of every file decodes: ffmpeg gives 1,024 samples for each.
    const std::string joined = root->path("/tmp/all_prompts.aac");
    {
        std::ofstream(joined, std::ios::binary) << all;
    }
    const std::string pcm = root->path("/tmp/all_prompts.raw");
    int status = 1;
    const std::string msg = kztest::run("ffmpeg -nostdin -v error -xerror -f aac -i '" + joined +
                                            "' -f s16le -ac 1 -y '" + pcm + "' 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << msg;
    EXPECT_EQ(msg, "");
    EXPECT_EQ(kztest::readFile(pcm).size(), size_t(frames) * 1024 * 2);
}

struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint32_t> idx;
    static void cb(void *ctx, uint32_t i)
    {
        auto *e = static_cast<Ends *>(ctx);
        std::lock_guard<std::mutex> g(e->mu);
        e->idx.push_back(i);
        e->cv.notify_all();
    }
};

TEST_F(PromptFiles, APromptTheInterfaceAsksForPlaysWholeOnTheSpeaker)
{
    ui_select_language(0);
    system_audio_alert_select(0);
    const std::string path = sentPath("audo_insert_card.aac", false);
    ASSERT_EQ(path, "/opt/dashcam/sounds/english/audo_insert_card.aac");
    const Adts a = adts(root->read(path));
    ASSERT_GT(a.frames, 0u);

#if KZ_TEST_EMULATED
    kz_clock_set_speed(1.0);
#else
    kz_clock_set_speed(4.0);
#endif
    Ends ends;
    KZAudFilPlayer *player = KZ_CreateAudFilPlayer(Ends::cb, &ends);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(KZ_StartAudFilPlayer(player, path.c_str(), 3), 1);
    {
        std::unique_lock<std::mutex> lk(ends.mu);
        EXPECT_TRUE(ends.cv.wait_for(lk, std::chrono::seconds(120), [&] { return !ends.idx.empty(); }));
    }
    KZ_DestroyAudFilPlayer(player);
    EXPECT_EQ(ends.idx, std::vector<uint32_t>{3});
    EXPECT_FALSE(log->contains("Not an ADTS packet"));

    // The speaker (16 kHz stereo, 16-bit) grew by the prompt's length: 1,024
    // samples a frame, give or take the frame the decoder holds back.
    char buf[512];
    const std::string pcm = kztest::readFile(kz_alsa_sim_playback_path(0, 0, buf, sizeof buf));
    const long want = long(a.frames) * 1024 * 4;
    EXPECT_NEAR(double(pcm.size()), double(want), 1024 * 4) << a.frames << " frames";
    // Spoken words, not silence, the same on both sides (mono widened).
    int peak = 0;
    bool same = true;
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        int16_t l, r;
        memcpy(&l, pcm.data() + i, 2);
        memcpy(&r, pcm.data() + i + 2, 2);
        peak = std::max(peak, std::abs(int(l)));
        same = same && l == r;
    }
    EXPECT_GT(peak, 3000);
    EXPECT_TRUE(same);
}

} // namespace
