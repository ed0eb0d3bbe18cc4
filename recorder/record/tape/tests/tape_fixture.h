// A recording rig for the tape tests: a fresh root with the card and the file
// index up, the front's encoders fed with numbered pictures and a tone, the
// bus messages a tape sends collected, and ffprobe/ffmpeg helpers to look at
// the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "front_sim.h"
#include "kz_tape.h"
#include "kz_test.h"

namespace tapetest {

struct IpcMsg {
    std::string dest;
    uint32_t id;
    std::string payload;
};

// Bus messages of the tapes: module messages (MsgSendIPCMsg), the posted stop
// messages and the media module's restart of normal recording.
struct BusLog {
    std::mutex mu;
    std::vector<IpcMsg> ipc;
    int stopUrgent = 0;
    int stopPark = 0;
    int lastParkType = -1;
    int startNormal = 0;
    void start();
    void stop();
    std::vector<IpcMsg> to(const std::string &dest);
    int count(uint32_t id);
    int stopUrgentCount();
    int stopParkCount();
    int lastPark();
    int startNormalCount();
};

// One recording file as the card and ffprobe see it.
struct FileInfo {
    std::string path;           // root-prefixed
    std::string name;           // device path
    std::vector<uint32_t> codes; // picture numbers, in order
    std::vector<bool> keys;     // key frame flags, in order
    std::vector<double> pts;    // presentation times of the video frames (s)
    std::string streams;        // "codec_name,codec_type" lines
    std::string decodeErrors;   // ffmpeg's errors decoding the pictures
};

class Rig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Media configuration for a run: file duration (s), container, clock speed.
    void configure(uint32_t recSeconds, uint32_t muxType, double speed);
    // The front with its encoders running and pictures flowing.
    void startFront(const kzsim::FrontCfg &cfg = kzsim::FrontCfg());
    // A tape pair of the given record type on the front's encoders.
    TVideoTape *createPair(int recType, int urgent, int timeLapse = 0);
    uint32_t fps = 30;
    // Recording files of a folder kind on the card (device paths, sorted).
    std::vector<std::string> files(const std::string &pattern);
    // Probes a file: streams, video frames with their key flags and times, and
    // the picture numbers (decoded, luma of `w` x `h`).
    FileInfo probe(const std::string &name, uint32_t w, uint32_t h, const char *format = nullptr);
    // sqlite3 on the card's index.
    std::string sql(const std::string &query);
    // Waits until `n` files of tape kind `chnl` and index `index` were opened.
    bool waitFiles(int chnl, int index, int n, int ms = 60000);

    kztest::TempRoot *root = nullptr;
    kztest::LogCapture *log = nullptr;
    kzsim::Front *front = nullptr;
    BusLog bus;
    std::string oldCwd;
    bool card = false;
    bool platform = false;
};

// The JPEG of an MP4 file's thumbnail box decoded by djpeg: "<w> <h>" or why not.
std::string thumbSize(const std::string &path, const std::string &work);

} // namespace tapetest
