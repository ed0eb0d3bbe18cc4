// The front pipeline's test bench: a temporary root laid out as the board's
// (media configuration naming one front camera, the codec-driver scripts,
// the image-tuning file), the system, video-input, MIPI, image-processing
// and video-output libraries up, no motion-detection channel open, the record time sync running, optionally the card with its
// index, and every module message the pipeline sends through
// "MsgSendIPCMsg" collected.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kz_preview.h"
#include "kz_test.h"

namespace prevtest {

// One module message as md_media would have sent it.
struct Ipc {
    std::string dest;
    uint32_t id;
    std::string payload;
    int recStatus; // GetVideoRecStatus() when the message left
    bool operator==(const Ipc &o) const { return dest == o.dest && id == o.id && payload == o.payload; }
};
std::ostream &operator<<(std::ostream &os, const Ipc &m);

struct BenchCfg {
    int snsType = 4;
    uint32_t resIdx = 2;  // 1920 x 1080
    int fpsCtrl = 0;
    bool card = false;
    const char *loadScript = "exit 0";
    const char *unloadScript = "exit 0";
};

class Bench : public ::testing::Test {
protected:
    void SetUp() override {}
    void TearDown() override { down(); }
    void down();
    // Lays the root out and brings the libraries (and the card) up.
    void up(const BenchCfg &cfg = BenchCfg());

    // Module messages collected so far (and forgets them with take()).
    std::vector<Ipc> ipc();
    std::vector<Ipc> take();
    // Bus messages of other names collected since the start.
    int count(const std::string &name);
    std::vector<int> fpsChange();
    std::vector<int> startEventTypes();
    // Runs the posted bus messages (the media module's loop would).
    int pump();

    // A created (start) or also running (run) pipeline, stopped by
    // stopPipeline() or at the end of the case.
    TKZPreview *startPipeline();
    TKZPreview *runPipeline();
    void stopPipeline();
    TKZPreview *live_ = nullptr;

    std::unique_ptr<kztest::TempRoot> root_;
    std::unique_ptr<kztest::LogCapture> log_;
    bool card_ = false;
    bool libs_ = false;
    std::string oldCwd_;
};

// Sends a bus message by name (the record zero apart from what `fill` sets).
bool sendBus(const char *name, const std::function<void(void *)> &fill = nullptr);

} // namespace prevtest
