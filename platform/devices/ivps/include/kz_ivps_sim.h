/*
 * Host controls of the simulated image-processing engine (tests and demos
 * only; the system never includes this header).
 *
 * The engine serves /dev/ivps_grp<g> and /dev/ivps_grp<g>_chn<c> (groups 0 to
 * 19, channels 0 to 4) behind the device seam from the moment libkz_ivps is
 * loaded. A group queues the frames sent to it (holding a reference on each
 * frame's pool block), and its engine thread (started with the group) scales,
 * turns and converts each into a common-pool block per enabled channel,
 * keeps or drops frames by each filter's frame-rate pair, and queues the
 * results in the channel's bounded FIFO; a channel node is readable while
 * its FIFO holds a frame.
 *
 * Output frame layout: the filter's picture size (nDstPicWidth x
 * nDstPicHeight) at the top-left of its frame size (nDstFrameWidth x
 * nDstFrameHeight, the picture size when 0 or smaller) in rows of
 * nDstPicStride (the frame width rounded up to 16 when 0); the frame
 * record's valid window is the picture, and every byte outside it holds
 * KZ_IVPS_SIM_PAD_MARKER. A channel filter may give a packed colour layout
 * (RGB888, BGR888, the 16- and 32-bit ARGB/RGBA ones, BT.601 limited range
 * as ffmpeg converts), in rows of nDstPicStride pixels; the group's own
 * filter stays in 4:2:0.
 *
 * A GDC filter with dewarp on remaps its picture before it is turned, with
 * source points relative to the rectangle the filter takes: the user-mesh
 * kind (0) through the mesh table at nMeshPhyAddr (nMeshWidth x nMeshHeight
 * points laid out as kz_ivps_eng.h says; the table's size in bytes is
 * nMeshTable and must hold every point), the perspective kind (2) through
 * nPerspectiveMatrix (as kz_ivps_eng.h says; element 8 not 0); a pipeline
 * breaking these is refused (EINVAL). Every other GDC filter scales like a
 * TDP one.
 *
 * Debug FIFO: a get that finds the group's debug FIFO empty answers ENODATA
 * and asks for the next frame behind the group's filter (its picture, or the
 * input's valid window when that filter does not scale), which the engine
 * copies into a common-pool block (4:2:0 of the input's chroma order, stride
 * the width rounded up to 16); the next get gives it with nFilter 0, and the
 * release returns the block (EINVAL for a record the FIFO did not give).
 * Destroying the group drops a frame not yet taken.
 */
#ifndef KZ_IVPS_SIM_H
#define KZ_IVPS_SIM_H

#include <stdint.h>

#include "kz_root.h"
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the padding of an output frame holds before the library pads it. */
#define KZ_IVPS_SIM_PAD_MARKER 0xA5

/* Pseudo command numbers of a node's open and read(). */
#define KZ_IVPS_SIM_OPEN 0xFFFF0001ul
#define KZ_IVPS_SIM_READ 0xFFFF0002ul
/* Any command (ioctl) of a node. */
#define KZ_IVPS_SIM_ANY  0ul

/* The next `times` calls of command `cmd` (an ioctl number, KZ_IVPS_SIM_OPEN,
 * KZ_IVPS_SIM_READ or KZ_IVPS_SIM_ANY) on node `path` (e.g. "/dev/ivps_grp3")
 * fail with errno `err`, before they do anything. */
KZ_API void kz_ivps_sim_fail(const char *path, unsigned long cmd, int err, int times);

/* The next read() of channel node `path` answers no frame (0), whatever its
 * FIFO holds. */
KZ_API void kz_ivps_sim_no_frame(const char *path);

/* The next read() of channel node `path` answers `frame` as it is, whatever
 * its FIFO holds; the frame is not the engine's (releasing it is refused). */
KZ_API void kz_ivps_sim_answer_frame(const char *path, const KZ_VIDEO_FRAME_T *frame);

/* Calls of command `cmd` on node `path` since the last reset (KZ_IVPS_SIM_ANY:
 * every ioctl; opens and reads count under their pseudo numbers only). */
KZ_API int kz_ivps_sim_commands(const char *path, unsigned long cmd);

/* Clears the counters and the pending failures of every node. */
KZ_API void kz_ivps_sim_reset_counts(void);

/* Pool blocks the engine holds: input frames queued or in work, results in
 * channel FIFOs and results taken by readers and not released. */
KZ_API int kz_ivps_sim_held_blocks(void);

/* Descriptors of the engine's nodes that are open. */
KZ_API int kz_ivps_sim_open_fds(void);

/* Frames group `grp` has taken in, finished (one per input, whatever the
 * channels made of it) and dropped because its input queue was full. */
typedef struct {
    uint64_t nIn;
    uint64_t nDone;
    uint64_t nDropped;
    uint64_t nOut[5];               /* results queued per channel */
    uint64_t nSkipped[5];           /* frames left out by the frame-rate pair */
} KZ_IVPS_SIM_GRP_STATS_T;

KZ_API void kz_ivps_sim_grp_stats(uint32_t grp, KZ_IVPS_SIM_GRP_STATS_T *stats);

/* Waits until group `grp` has finished every frame sent to it so far, or
 * until `timeout_ms` of platform time have passed (negative: no limit). 0
 * when idle, -1 on time-out. */
KZ_API int kz_ivps_sim_wait_idle(uint32_t grp, int timeout_ms);

/* 1 while group `grp` is started, else 0 (the host's module-link pumps feed
 * a group only then). */
KZ_API int kz_ivps_sim_grp_started(uint32_t grp);

/* Holds (1) or lets go (0) group `grp`'s engine: while held it takes no
 * frame out of its input queue. */
KZ_API void kz_ivps_sim_pause(uint32_t grp, int paused);

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVPS_SIM_H */
