// Pictures and a card for photos without a camera: moving test pictures in
// contiguous memory (NV12 or packed 4:2:2), the common pools they need, a
// producer that offers them to a sink as an image-processing group would,
// and the card with the file index and the space check brought up as the
// storage module does. For the tests, the demo and the benchmark.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kz_mframe.h"
#include "kz_sys.h"

namespace photosim {

// A moving test picture: a luma ramp with a bright box that moves with the
// picture number, chroma bands.
class Picture {
public:
    // format: KZ_FORMAT_YUV420_SEMIPLANAR or KZ_FORMAT_YUV422_INTERLEAVED.
    Picture(uint32_t width, uint32_t height, int format = KZ_FORMAT_YUV420_SEMIPLANAR);
    ~Picture();
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;

    bool ok() const { return vir_ != nullptr; }
    void draw(uint32_t n);
    // The picture's frame descriptor.
    KZ_VIDEO_FRAME_T desc() const;
    // A media frame of stream `stream` describing the picture (one
    // reference, the caller's).
    MediaFrame *frame(int stream, uint64_t seq) const;

    const uint32_t w, h;
    const int format;

private:
    uint32_t stride_ = 0;
    uint32_t bytes_ = 0;
    uint64_t phys_ = 0;
    uint8_t *vir_ = nullptr;
};

// KZ_SYS_Init and common pools for photos of pictures up to width x height:
// five blocks of the picture's NV12 size and four small ones.
bool sysUp(uint32_t width, uint32_t height);
void sysDown();

// Offers frames of several pictures (each with its stream) to a sink every
// `periodMs`, as the producers' fetch threads do: one frame per picture per
// period, the producer's reference dropped after the call.
class Producer {
public:
    struct Source {
        Picture *picture;
        int stream;
    };
    Producer(std::vector<Source> sources, MFSinkCallback sink, void *ctx, uint32_t periodMs = 20);
    ~Producer();
    // Frames kept by the sink so far.
    int kept() const { return kept_.load(); }

private:
    void run();
    std::vector<Source> sources_;
    MFSinkCallback sink_;
    void *ctx_;
    uint32_t period_;
    std::atomic<bool> stop_{false};
    std::atomic<int> kept_{0};
    std::thread thread_;
};

// The folder configuration of the card (photos: type 2, front "F", rear "R").
std::string dcfConfig();
// Under the current root: writes the configuration to
// "/opt/dashcam/config/dcf_config.json", makes "/opt/dashcam" the current
// directory, brings the file index up on "/mnt/sd" (a fresh card) and starts
// the space check. False with a line on standard error on failure.
bool cardUp();
// Stops the space check and takes the index down (every queued row written).
void cardDown();

} // namespace photosim
