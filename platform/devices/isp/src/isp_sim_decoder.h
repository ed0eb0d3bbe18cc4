// The video decoder source of the simulated ISP (isp_sim_decoder.cpp): a
// capture device whose sensor-interface port is set up for YUV 4:2:2 8-bit
// data captures the picture of an analogue-HD decoder instead of a Bayer
// sensor (kz_sns_sim_regs.h describes it).
#pragma once

#include <stdint.h>

#include <vector>

#include "kz_isp_sim.h"

namespace kzsim {

// A run of pixels of one reflectance (R, G, B, x 1000) of a scene row.
struct SceneRun {
    uint32_t x0, len;
    uint16_t refl[3];
};
// Row y of the simulated sensor's scene (not the test pattern) at frame
// `frame` of a w x h picture (with the chroma ramps when `ramps`), as runs
// from x = 0 to w (isp_sim_sensor.cpp).
void sceneRuns(uint32_t w, uint32_t h, uint32_t y, uint64_t frame, uint32_t motion, bool ramps,
               std::vector<SceneRun> &out);

// The statistics engines of `pipe`'s IFE (3A and the RLTM histogram) on a
// decoder frame of w x h packed U Y V Y pixels: they see its luma as the
// samples of every colour (isp_sim_sensor.cpp). The sensors' lock held.
void decoderStatistics(uint32_t pipe, uint32_t w, uint32_t h, const uint8_t *uyvy, uint64_t seq);

// Whether port `dev` (0 to 3) of the sensor interface is set up for a video
// decoder: the data type of its first image group is YUV 4:2:2 8-bit (0x1E).
bool decoderPort(uint32_t dev);
// The decoder's frame rate: `fps=` of "<root>/sim/sensor<dev>.ini" when it
// names one (1 to 240), else 25. The sensors' lock held.
uint32_t decoderRate(uint32_t dev);
// Device `dev`'s raw dump stopped: its decoder capture pool goes (the
// blocks still out come back to it first).
void dumpStopped(uint32_t dev);
// One frame of decoder `dev` whose port receives `byteWidth` bytes (two a
// pixel) by `h` lines, stamped `due` (its slot of the decoder's frame clock;
// 0: now): to the device's raw dump when started, and to the IFE of `pipe`
// (queue pipe x 4, source 3, with its end-of-frame interrupt) when the
// pipe's record leaves the IFE on; with the chroma ramps when `ramps`. The
// blocks delivered; the sensors' lock held.
int decoderFrame(uint32_t dev, uint32_t pipe, uint32_t byteWidth, uint32_t h, uint64_t seq, uint32_t motion,
                 bool ramps, uint64_t due, kz_isp_sim_counters_t &counters);

} // namespace kzsim
