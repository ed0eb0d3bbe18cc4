// Shared by the playback tests: the system set-up, a picture sink, input
// files made by ffmpeg and picture comparison.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kz_mframe.h"
#include "kz_test.h"

namespace playtest {

// A root of its own with the system library, the media-frame pool and the
// card folder; checks that frames, blocks and allocations come back.
class PlayFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<kztest::TempRoot> root_;
    long memBefore_ = 0;
};

// One decoded picture as a sink saw it: size and NV12 planes (no padding).
struct Picture {
    uint32_t width = 0, height = 0;
    int type = -1;
    uint64_t pts = 0;
    std::vector<uint8_t> nv12;
};

// A frame sink that copies every picture and may keep up to `keep` frames.
struct PictureSink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Picture> pics;
    std::deque<MediaFrame *> kept;
    size_t keep = 0;
    bool copy = true;

    static int cb(MediaFrame *mf, void *ctx);
    size_t count();
    // Waits until `n` pictures came (false when `ms` of real time pass).
    bool waitCount(size_t n, int ms);
    // Drops every kept frame.
    void releaseAll();
};

// An input made by ffmpeg under the run's input folder (see kz_test_inputs.h),
// copied to `devPath` under the root; empty string on failure.
bool makeInput(const kztest::TempRoot &root, const std::string &ffmpegArgs, const std::string &name,
               const std::string &devPath);

// Access units of an Annex-B H.264 stream made with access-unit delimiters.
std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t> &es);

// The common pool the landscape group's 540 x 960 output comes from (the
// camera's, in the recorder); BuffPoolExit undoes it.
bool initGroupOutputPool();

// PSNR in dB of two equal-size byte planes (1000 for identical ones).
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

std::vector<uint8_t> readBytes(const std::string &path);

} // namespace playtest
