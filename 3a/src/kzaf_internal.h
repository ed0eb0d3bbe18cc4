// The continuous-AF state and the operations its tests drive one by one.
#ifndef KZAF_INTERNAL_H
#define KZAF_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kz_3a.h"

namespace kzaf {

constexpr uint32_t kPipes = KZ_3A_PIPES;
constexpr int kZoomRows = 25;
constexpr int kDistances = 8;
constexpr int kScanEntries = 2048;

// The built-in lens: zoom motor 1, zoom motor 2, then the focus positions for
// the object distances of kDistance.
extern const int32_t kZoomTable[kZoomRows][2 + kDistances];
extern const int32_t kDistance[kDistances];
constexpr int32_t kFocusMin = -280, kFocusMax = 1500, kMaxStep = 8, kNearDistance = 150, kMargin = 5 * 20;

struct Motor {
    int32_t target, current, step, dir;
};

struct ScanEntry {
    int32_t pos;
    int64_t fv;
};

struct AfState {
    std::mutex lock;
    // Parameters.
    int32_t startPos, windowStep, coarseStep;
    uint32_t speedClass, subStep;
    float fvWeight[11];
    // Search window.
    int32_t low, high, pos, dir, retry;
    int32_t limitLow, limitHigh;
    float factor;
    // Motor plan: zoom 1, zoom 2, focus.
    Motor motor[3];
    // Scan record.
    int32_t scanState;
    int32_t scanNum;
    ScanEntry scan[kScanEntries];
    ScanEntry peak;
};

extern AfState g_af[kPipes];
extern std::atomic<int32_t> g_afInit[kPipes];
extern std::atomic<int32_t> g_afCount;

void kzaf_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The handler of one line read from the debug channel (the line end already
// removed); prints its outcome. Returns the command's result, or -2 for a
// line that was not a command.
int handleLine(const char *line);
// The focus position of the zoom-tracking table at the current zoom motor 1
// position and an object distance.
int32_t zoomTrack(int32_t zoom1, int32_t distance);
int32_t searchWindow(AfState &s);
void planMotors(AfState &s);
// The slot calls: 0x8001010a pipe, 0x8001010b no table, 0 an empty slot,
// 2 a slot that failed; the status slots give the slot's value.
int32_t kzaf_lens_af_focus_init(uint32_t pipe, int32_t a, int32_t b);
int32_t kzaf_lens_af_focus_get_status(uint32_t pipe);
int32_t kzaf_lens_af_focus_to_dest_pos(uint32_t pipe, int32_t pos, int32_t b);
int32_t kzaf_lens_af_zoom_exit(uint32_t pipe);
int32_t kzaf_lens_af_zoom1_get_status(uint32_t pipe);
// Reads the reader has done so far, empty ones included (tests wait on it).
extern std::atomic<uint32_t> g_linesHandled;
// Reads that brought bytes, counted after their line was handled and its
// output flushed (an open whose writer had already gone reads nothing and
// counts in g_linesHandled only).
extern std::atomic<uint32_t> g_dataReads;
// Whether the reader thread runs.
bool readerRunning();

} // namespace kzaf

#endif
