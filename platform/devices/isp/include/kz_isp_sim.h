/*
 * The simulated ISP devices (host only): "/dev/kz_velarn", the ISP driver as
 * far as the video-input library relies on it, and a minimal "/dev/kz_mipi"
 * with the MIPI receiver's interrupt mask commands. Loading the library
 * registers both nodes and declares the ISP's live register windows over
 * "/dev/mem" (ISP 0x02400000, chip top 0x02220000, GPIO 0x10010000, pin
 * control 0x049BA000, ISP global 0x02500000).
 *
 * The device keeps a copy of every record it was sent, answers every
 * command 0x01 to 0x3A (others: -1 with ENOTTY), queues interrupt events of
 * the bits a source reports (0x05 sets them, 0x06 clears them, the reset
 * pulse clears all) and hands them out by read(2), keeps frame queues of
 * pool blocks per (queue, source), statistics pools and frame-done counters.
 * The controls below drive and inspect it from a test.
 */
#ifndef KZ_ISP_SIM_H
#define KZ_ISP_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every record, event, queue, pool and counter, and zeroes the
 * register windows (the IFE top idle word reads 0: idle). */
KZ_API void kz_isp_sim_reset(void);

/* Commands of number `nr` received since the reset, and the record of the
 * `index`-th of them (0 the first, -1 the last) copied into `out`: the bytes
 * copied, or -1 when there is none. */
KZ_API int kz_isp_sim_count(uint32_t nr);
KZ_API int kz_isp_sim_record(uint32_t nr, int index, void *out, size_t size);
/* The next `times` commands of number `nr` fail with -1 (EIO). */
KZ_API void kz_isp_sim_fail(uint32_t nr, int times);

/* Interrupts: queues an event with `status` on slot `src` (0..7) when the
 * source reports those bits and interrupts are enabled; 1 when queued, 0
 * when dropped. */
KZ_API int kz_isp_sim_inject_event(uint32_t src, uint32_t pipe, uint32_t chn, uint32_t status);
/* A whole event record (100 bytes), queued as it is. */
KZ_API void kz_isp_sim_inject_record(const void *event);
KZ_API int kz_isp_sim_events_pending(void);
KZ_API uint32_t kz_isp_sim_irq_bits(uint32_t src); /* bits reported */
KZ_API int kz_isp_sim_irq_enabled(void);
/* Reset pulses seen on the chip-top words 0x174 and 0x170. */
KZ_API int kz_isp_sim_reset_pulses(void);
/* Holds the IFE top bus-idle word 0x74 busy (1) or idle (0). */
KZ_API void kz_isp_sim_set_axi_busy(int busy);
/* Bits 4 to 7 of the ISP word 0x100004: the sensor clock gates 0 to 3. */
KZ_API uint32_t kz_isp_sim_clock_gates(void);
/* The last rate set for a sensor clock (0x34), 0 when none. */
KZ_API uint32_t kz_isp_sim_mclk(uint32_t clk);
/* 1 after 0x38 (enter sleep), 0 after 0x39. */
KZ_API int kz_isp_sim_sleeping(void);

/* Frames: queues pool block `blk` on (queue, source); the device holds a
 * reference while it is queued. 0, or -1 for a block that is not held. */
KZ_API int kz_isp_sim_inject_frame(uint32_t queue, uint32_t src, int32_t blk);
KZ_API int kz_isp_sim_frames_queued(uint32_t queue, uint32_t src);
/* Blocks handed to the library (buffer and frame gets) not yet released. */
KZ_API int kz_isp_sim_blocks_out(void);
/* The depth of a frame queue (0x36 sets it; 4 until then). */
KZ_API uint32_t kz_isp_sim_fifo_depth(uint32_t queue);

/* Statistics: marks the next block of a pool (pipe, kind) filled. 0, or -1
 * without such a pool. */
KZ_API int kz_isp_sim_stat_fill(uint32_t pipe, uint32_t kind);
/* Frame-done interrupts for the waits 0x1F (`itp` 0) and 0x21 (`itp` 1). */
KZ_API void kz_isp_sim_frame_done(int itp);

/* The records the driver answers the attribute gets 0x27 (pipe) and 0x29
 * (device) with; zero until set. */
KZ_API void kz_isp_sim_set_answer(uint32_t nr, const void *rec, size_t size);

/* "/dev/kz_mipi": the mask bits of a MIPI source (8..13) and the commands
 * it received. */
KZ_API uint32_t kz_isp_sim_mipi_bits(uint32_t src);
KZ_API int kz_isp_sim_mipi_count(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_SIM_H */
