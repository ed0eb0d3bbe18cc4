// What the sensor and capture side of the simulated ISP device reaches of
// its core (isp_sim.cpp): the window, frame queues, interrupts, counters and
// statistics pools. Each takes the device's lock.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kzsim {

uint8_t *ispWindow();
uint8_t *globalWindow();
// A word of a register window as the device reaches it: whole, while the
// library reads and writes the same words (relaxed atomic accesses, as a
// bus access of a register is).
inline uint32_t winLoad(const uint8_t *win, uint32_t off) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(win + off), __ATOMIC_RELAXED);
}
inline void winStore(uint8_t *win, uint32_t off, uint32_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(win + off), v, __ATOMIC_RELAXED);
}
// `words` window words from `off` into `out`, each read whole.
inline void winCopy(uint32_t *out, const uint8_t *win, uint32_t off, size_t words) {
    for (size_t i = 0; i < words; ++i)
        out[i] = winLoad(win, off + static_cast<uint32_t>(4 * i));
}
// Queues a produced frame's block on (queue, source): false (the caller
// gives the block back) when the queue was not created or is full.
bool deliverFrame(uint32_t queue, uint32_t src, int32_t blk);
void raiseIrq(uint32_t src, uint32_t pipe, uint32_t chn, uint32_t status);
// The IFE frame-done interrupt of a pipe (the waits 0x1F).
void ifeDone(uint32_t pipe);
// The pipe's last 0x26 record: its bypass bits (bit 0 IFE, bit 2 ITP) and
// data source (0 the sensor, else memory); false when the pipe has none.
bool pipeRecord(uint32_t pipe, uint8_t *modeBits, uint8_t *dataSrc);
// The last capture record (0x22 raw, 0x23 info) of a device: false when none
// or when it stopped the capture.
bool captureOn(uint32_t nr, uint32_t dev, uint32_t *sns_mode, uint32_t *dol_split);
// A free entry of a pipe's statistics pool (kind 2 or 3): its physical
// address and size and the index to mark filled; false without a pool.
bool statEntry(uint32_t pipe, uint32_t kind, uint64_t *addr, uint32_t *size, uint32_t *per, uint32_t *idx);
// `seq`: the frame whose statistics the block holds.
void statFilled(uint32_t pipe, uint32_t kind, uint32_t idx, uint64_t seq);
// The pipe's 3A statistics, once read, still hold a frame not handed out:
// the frame step is behind (the sensor holds its next frame back).
bool statBehind(uint32_t pipe);
// The frame of the 3A statistics last handed out on the pipe (-1: none).
int64_t statTaken(uint32_t pipe);
// Frame `seq` of the pipe did not leave the IFE (no block in the pool, its
// queue full): on a pipe that feeds its back end, its statistics leave the
// pipe's queues, as a frame's dropped on the way does.
void ifeFrameLost(uint32_t pipe, uint64_t seq);
// A frame ended without filling a block of that kind: a get waiting for one
// ends at once with nothing (as at its time-out).
void statNone(uint32_t pipe, uint32_t kind);

// Returns once no frame of the sensors is in the making: a frame begun
// before the call (the free-running producer's or one a test steps) has
// delivered or given back every block it took. Takes the sensors' lock, so
// never with the device's held.
void framesSettled();

// The sensor register writes of ISP_SYS_SYNC_CFG_BUF_SET (the record's
// bytes after {valid, pipe}): kept per pipe, a record's entries joining
// those still counting down, their delays counted from the frame after the
// one whose 3A statistics were handed out last; each frame start of the
// pipe writes the entries whose frame delay has come to the sensor over
// the record's bus, for the frame starting.
void sensorSyncSet(uint32_t pipe, const void *regs, size_t size);
void sensorFrameStart(uint32_t pipe);

// `base` holds `unit` bytes; the `total` bytes from `base` become that
// pattern repeated (the last copy cut short), copied in doubling spans (a
// run of repeated rows filled at the speed of one large copy). No lock.
inline void repeatFill(uint8_t *base, size_t unit, size_t total) {
    for (size_t have = unit; have < total;) {
        const size_t n = have < total - have ? have : total - have;
        memcpy(base + have, base, n);
        have += n;
    }
}

} // namespace kzsim
