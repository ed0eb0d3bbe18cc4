// The rear camera's test bench: a temporary root with a media configuration
// whose rear camera is one of the video decoders, the system library, the
// media-frame pool, common pools for 1080p pictures, video input and the
// MIPI receiver up, the NPU partitioned as the recorder runs it, the bus
// messages the rear camera sends collected, and the card on request.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kz_extcam.h"
#include "kz_test.h"

namespace reartest {

// The rear camera's media-configuration instance.
constexpr int kRearInst = 4;

struct IpcMsg {
    std::string dest;
    uint32_t id;
    std::string payload;
    uint64_t atMs; // platform clock when it was sent
};

// Bus messages of the rear camera and its check thread.
struct BusLog {
    std::mutex mu;
    std::vector<IpcMsg> ipc;
    std::vector<int> rearStatus;
    std::vector<int> acc;
    std::vector<int> vbus;
    std::vector<int> cord;
    void start();
    void stop();
    std::vector<IpcMsg> to(const std::string &dest, uint32_t id = 0);
    std::vector<int> rear();
};

class RearBench : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes and loads the media configuration with the rear decoder `type`
    // (5 TP9950, 6 XS9950, 7 TP9951), recording time `recSeconds`; without
    // `audio` no tape can be made.
    void configure(int type, uint32_t recSeconds = 60, bool audio = true);
    // The card with its file index (cwd <root>/opt/dashcam).
    void card();
    // The simulated camera: detect line and decoder registers of the chip.
    void plug(bool on);
    // sqlite3 on the card's index.
    std::string sql(const std::string &query);
    // ffprobe's value of one stream entry of the first video stream.
    std::string probe(const std::string &path, const std::string &entry);
    // The rear field of the shared record.
    int sharedRear();

    kztest::TempRoot *root = nullptr;
    kztest::LogCapture *log = nullptr;
    BusLog bus;
    int type = 5;
    bool cardUp = false;
    std::string oldCwd;
};

} // namespace reartest
