// Shared fixture of the speaker output and prompt player tests: a simulated
// root with fresh sound cards, the application log, and the counters that
// must return to zero (tracked memory, decoder buffers).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kz_alsa_sim.h"
#include "kz_audio.h"
#include "kz_board.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_test.h"

namespace aplaytest {

struct AudioEnv : ::testing::Test {
    kztest::TempRoot root;
    kztest::LogCapture log;
    long mem0 = 0;

    void SetUp() override
    {
        kz_alsa_sim_reset();
        ResetMediaCfg();
        kz_clock_set_speed(1.0);
        mem0 = GetMemOutstanding();
    }
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
        kz_alsa_sim_reset();
        EXPECT_EQ(KZ_AUDIO_GetOutstanding(), 0);
        EXPECT_EQ(GetMemOutstanding(), mem0);
    }

    static std::string playbackPath()
    {
        char p[512];
        return kz_alsa_sim_playback_path(0, 0, p, sizeof p);
    }
    static std::string mixer()
    {
        char p[512];
        return kztest::readFile(kz_alsa_sim_mixer_path(0, p, sizeof p));
    }
    static std::string commands() { return kztest::readFile(kz_command_log_path()); }
    // Bytes in the playback file (0 when missing).
    static long playbackBytes()
    {
        FILE *f = std::fopen(playbackPath().c_str(), "rbe");
        if (!f)
            return 0;
        std::fseek(f, 0, SEEK_END);
        long n = std::ftell(f);
        std::fclose(f);
        return n;
    }
    // The value of a mixer control in the state file (-1 when absent).
    static int ctl(const std::string &name)
    {
        std::string m = "\n" + mixer();
        size_t at = m.find("\n" + name + "=");
        return at == std::string::npos ? -1 : std::atoi(m.c_str() + at + name.size() + 2);
    }
    static long amp() { return kz_board_get_int("gpio87", 0); }
};

} // namespace aplaytest
