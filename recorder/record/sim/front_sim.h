// A front camera without a camera, for the tests, the demo and the benchmarks:
// the card with the file index as the storage module brings it up, moving
// NV12 pictures (each carrying its number as a bar code in its top rows) at
// the sensor rate into main and sub AV encode objects with their caches, and
// a tone through audio capture and the AAC encoder, wired to the encoders as
// the pipeline does on "MsgAddARecSink".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_aenc.h"
#include "kz_astreamin.h"
#include "kz_avencode.h"
#include "kz_mframe.h"

namespace kzsim {

// The folder configuration of the card (loop, event, photo, parking and
// manual recordings; front main "F", front sub "S", rear "R").
const std::string &dcfConfig();

// Writes a file at a device path under the root, creating its folders.
bool writeFile(const std::string &abs, const std::string &content);

// A media configuration file: audio input, the two front encoders' bit rates
// (kbit/s), the RTSP port and stream names, the common values.
std::string mediaConfig(uint32_t mainKbps, uint32_t subKbps, uint16_t rtspPort);
// Writes it to <root>/opt/dashcam/config/imx415_config.json and loads it
// (the current directory must be <root>/opt/dashcam, as after bringUpCard).
bool loadMediaConfig(const std::string &json);

// The card: folder configuration under <root>/opt/dashcam (the current
// directory afterwards), index formatted and mounted, space check and list
// of open files running.
bool bringUpCard();
void bringDownCard();
// Waits (at most `ms` of real time) until every writer thread has ended.
bool waitWriters(int ms);

// System library, media-frame pool, common pools for the thumbnails, record
// time sync; undone by platformDown.
bool platformUp();
void platformDown();

// The bar code of a picture's number: 16 bits in the top 8 rows.
uint32_t readCode(const uint8_t *luma, uint32_t width, uint32_t stride);

// An NV12 picture in contiguous memory of the system library.
struct Picture {
    uint32_t w, h, stride;
    uint64_t phys = 0;
    uint8_t *vir = nullptr; // NULL when the memory could not be had
    Picture(uint32_t width, uint32_t height);
    ~Picture();
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    // A moving pattern with the number `n` as a bar code in the top rows.
    void drawNumbered(uint32_t n);
    // A media frame of the image-processing group describing the picture
    // (the caller frees it), or NULL.
    MediaFrame *frame(uint64_t pts, uint64_t seq, int chn = 0);
};

// Encoded frames as the video and audio encoders hand them to their sinks
// (the data stays the caller's); NULL when the pool is empty.
MediaFrame *encodedVideo(const std::vector<uint8_t> &au, bool key, uint64_t pts, bool periodStart = false);
MediaFrame *encodedAudio(const std::vector<uint8_t> &adts, uint64_t pts);

struct FrontCfg {
    uint32_t fps = 30;
    uint32_t mainW = 320, mainH = 192;
    uint32_t subW = 256, subH = 144;
    bool h264 = true; // the main stream's coding; the sub stream is H.264, as the recorder's
    bool audio = true;
    bool cache = true;
};

class Front {
public:
    explicit Front(const FrontCfg &cfg);
    ~Front();
    Front(const Front &) = delete;
    Front &operator=(const Front &) = delete;

    // Encoders and audio created and started; false when something failed.
    bool start();
    // Starts / stops the pictures (at the sensor rate of the platform clock).
    void startPictures();
    void stopPictures();
    void stop();

    TAVEncObjt *mainEnc() const { return main_; }
    TAVEncObjt *subEnc() const { return sub_; }
    uint64_t pictures() const { return count_.load(); }
    // Time stamp (us) of picture `n` (numbers start at 1), 0 when unknown.
    uint64_t ptsOf(uint64_t n);

private:
    static int onAddSink(void *msg, void *ctx);
    static int onDelSink(void *msg, void *ctx);
    void feed();

    FrontCfg cfg_;
    TAVEncObjt *main_ = nullptr;
    TAVEncObjt *sub_ = nullptr;
    KZAStreamIn *in_ = nullptr;
    KZAEncObjt *aenc_ = nullptr;
    bool sinks_ = false;
    std::thread feeder_;
    std::atomic<bool> run_{false};
    std::atomic<uint64_t> count_{0};
    std::mutex ptsMu_;
    std::vector<uint64_t> pts_;
};

} // namespace kzsim
