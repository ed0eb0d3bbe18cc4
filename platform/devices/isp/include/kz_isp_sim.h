/*
 * The simulated ISP device (host only): "/dev/kz_velarn", the ISP driver as
 * far as the video-input library relies on it. "/dev/kz_mipi" is the MIPI
 * driver kz_mipi on the simulated board of the drivers (kz_kdrv.h), which
 * this library brings into every program. Loading the library registers
 * the node and declares the ISP's live register windows over
 * "/dev/mem" (ISP 0x02400000, chip top 0x02220000, GPIO 0x10010000, pin
 * control 0x049BA000, ISP global 0x02500000).
 *
 * The device keeps a copy of every record it was sent, answers every
 * command 0x01 to 0x3A (others: -1 with ENOTTY), queues interrupt events of
 * the bits a source reports (0x05 sets them, 0x06 clears them, the reset
 * pulse clears all) and hands them out by read(2), keeps frame queues of
 * pool blocks per (queue, source), statistics pools and per-pipe frame-done
 * counters. A frame pipeline (0x11) creates the (queue, source) pairs of its
 * three (source, queue) word pairs; the back end's channel outputs (sources
 * 8, 10, 12), whose queue word is 0, are queued by the record's pipe (word 1).
 * Its destroy, like a capture stop (0x22, 0x23 with the enable clear),
 * returns once a frame the sensors were making has delivered or given back
 * every block it took: a stopped pipe's producers hold none, and a frame
 * begun after a dump stop takes no dump buffer.
 * A pipe attribute record (0x26) names no pipe: it is kept for the pipe
 * whose stored record (the proc buffer of 0x32) it equals, and a buffer
 * request (0x13) sizes its block from its pipe's record (else the last): a
 * raw frame at the pipe's depth, on the NPU output frames' pipeline
 * (source 5) a 16-bit frame of the height rounded up to 16 rows, compressed
 * when the stored record's compression byte says so.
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
/* The width and height of pipe `pipe`'s attribute record as the device
 * keeps it (the pipe's 0x26, see above): 0, or -1 when it holds none of
 * the pipe. The sensor libraries of the simulated board read it to name the
 * NPU models of the pipe their sensor feeds. */
KZ_API int kz_isp_sim_pipe_size(uint32_t pipe, uint32_t *width, uint32_t *height);
/* The depth of a frame queue as 0x36 set it (4 until then). A depth of 0
 * (a dump record that names none) leaves the queue its default depth of 4:
 * frames still wait on it, 4 at most, though this reads 0. */
KZ_API uint32_t kz_isp_sim_fifo_depth(uint32_t queue);

/* Statistics: marks the next block of a pool (pipe, kind) filled. 0, or -1
 * without such a pool. */
KZ_API int kz_isp_sim_stat_fill(uint32_t pipe, uint32_t kind);
/* A frame-done interrupt of `pipe` for the waits 0x1F (`itp` 0) and 0x21
 * (`itp` 1). Each pipe counts its own; a wait takes one of its pipe's (the
 * pipe of its record), so pipes running at once never take each other's. */
KZ_API void kz_isp_sim_frame_done(uint32_t pipe, int itp);

/* The records the driver answers the attribute gets 0x27 (pipe) and 0x29
 * (device) with; zero until set. */
KZ_API void kz_isp_sim_set_answer(uint32_t nr, const void *rec, size_t size);

/* Virtual register command buffers (0x07 to 0x10). The driver's module
 * table: IFE 0 top, 1 TPG, 2 SIF, 6 and 14 the defect pixel blocks, 7 black
 * level, 8 white-balance gain, 9 a 19-register module, 15 the lens shading
 * table, 16 and 17 AWB, 18 lens shading, 19 AE, 20 AF, 26 to 29 write DMA;
 * ITP 0 top, 1 CAC, 2 and 3 bicubic lens shading and its table, 4 WBC,
 * 5 to 7 RLTM and its tables, 8 demosaic, 9 CLC, 10 gamma, 13 CSC0, 14 LCE,
 * 15 CSC1, 11, 12, 16 and 17 spare, 18 to 23 DMA. Every register module's
 * word 0 bit 0 (the shadow enable) is its trigger where the block has one.
 *
 * A frame start of a pipe: the handed-over increment tables (0x0B, 0x0C)
 * and the changed DMA command infos reach its effective images, the tables'
 * pending flags are cleared. 0, or -1 for a pipe without context. */
KZ_API int kz_isp_sim_frame_start(uint32_t pipe);
/* A word of a pipe's effective register image: IFE channel `chn` (window
 * offset), ITP partition (offset 0x80000 and up); 0xFFFFFFFF when none.
 * What reaches IFE channel 0 and ITP partition 0 also reaches the window's
 * words (the hardware registers); the words the library writes straight
 * into the window (tops, SIF, TPG) are read there. */
KZ_API uint32_t kz_isp_sim_ife_reg(uint32_t pipe, uint32_t chn, uint32_t off);
KZ_API uint32_t kz_isp_sim_itp_reg(uint32_t pipe, uint32_t partition, uint32_t off);
/* Pipes that have a context. */
KZ_API int kz_isp_sim_vreg_pipes(void);

/* ---- simulated sensors and capture (kz_sns_sim_regs.h) ---------------
 * Sensor d sits on I2C bus d. Device d captures while its sensor streams
 * with its clock gate on (ISP word 0x100004 bit 4 + d) or the TPG is its
 * source (IFE top word 0x0C bit 4 + d: colour bars), and its port's
 * resolution word and capture enable bit are set. Each exposure k of a
 * frame becomes a pool block of the packed raw layout (each line
 * ceil(width / p) 16-byte units, p = 16, 12, 10, 9, 8 pixels for 8 to 16
 * bits, pixel i in bits i x b up of the unit read as a little-endian
 * 128-bit word) with its frame node, queued on the IFE-to-NPU queue
 * (pipe x 4 + k, source 3) of the bound pipe with the interrupt of source 3
 * status 0x2 << k, after the AE, AWB and AF statistics of the channel's
 * effective engine registers went into the pipe's 3A pool and (exposure 0)
 * the RLTM histogram into its RLTM pool (kz_isp_sim_stats.h; a frame
 * whose RLTM block has no window size programmed or is bypassed fills none,
 * and a get waiting on that pool then ends at once with nothing handed out,
 * as at its time-out); a started
 * raw dump also gets it on SIF channel c(k) (pipeline 1), an info dump two
 * embedded lines. A missing or full queue, or an empty pool, drops and
 * counts.
 *
 * IFE black level: when the black level block of the exposure's IFE
 * channel (0x07000) is set up (its shadow bit, word 0x00 bit 0, and its SBL
 * enable, word 0x04 bit 1) and not bypassed (bit 4 of the IFE top's bypass
 * word 0x0004 clear), the IFE's write DMAs (the frame's block and the raw
 * scaler's copies) carry each sample v as v - L + O clipped to 0 and the
 * raw maximum: L the level of the sample's colour in group 0 (words 0x28
 * to 0x34 for R, Gr, Gb, B; unsigned 8.12 in 20 bits, at the raw depth
 * L = level >> (20 - bits)), O the output offset of word 0x18C bits 0-15
 * (unsigned 8.6, scaled to the raw depth the same way, truncated) when its
 * enable (word 0x04 bit 7) is set, else 0. The AE, AWB and AF engines, the
 * SIF raw dump and kz_isp_sim_last_raw see the raw before it; the RLTM
 * histogram, like the back end, the frame after it. Its regions, groups 1
 * to 3, offsets 1 and 2, dark shading, FPN and GBL, and the blocks DPC,
 * bilinear lens shading and white balance instance 0, keep their
 * registers and pass the data unchanged.
 *
 * Raw scaler: a pipe that was handed a private pool (ISP_SYS_PRIV_POOL_SET,
 * 0x3A; KZ_INVALID_POOLID takes it back) copies exposure k (0 or 1) whose
 * copy interrupt (source 3, status 0x8 << k) it reports, at half width and
 * half height in the same Bayer order and layout, into a block of that
 * pool: each sample the mean (rounded) of the four samples of its colour
 * in the 4 x 4 block it stands for. The copy's node is that of its
 * exposure at the half size; it goes to slot 2 + k (queue pipe x 4 + 2 + k,
 * source 3) with its interrupt, right after its exposure's frame.
 *
 * Frame timing. Free-running (the default): while a device captures, its
 * frames come on the platform clock at the sensor's frame rate
 * (SNS_SIM_REG_FPS, 30 until set; the TPG at the same rate), the first as
 * soon as the capture is seen (within 10 ms of real time), each after the
 * frame start of its pipe (kz_isp_sim_frame_start). A frame is due on the
 * slots start + n x 10^6 / fps us; when producing one overran its period
 * (or the clock jumped), the next frame is that of the last slot due, made
 * at once: the slots in between are skipped, never made up in a burst, and
 * a slow host gives fewer frames, not a growing delay. So does a slow back
 * end: a due slot of a device whose pipe still has a task waiting for the
 * back end (queued, not begun) is skipped too, no frame made (counted as
 * backend_skips), so a frame never waits behind more than the one being
 * worked. A new frame rate takes over at the next due slot. Sequence
 * numbers count the frames produced; the number drawn into a frame's
 * picture counts the slots skipped for a back end behind as well (as a
 * camera's frame counter goes on while frames are dropped after it); time
 * stamps are the platform clock's.
 * Manual (a test steps the frames, kz_isp_sim_frame): no frame comes on its
 * own, and kz_isp_sim_frame does not start the pipe's frame.
 * kz_isp_sim_frame also works while free-running (one frame more). */
/* Manual (on) or free-running (off) frames of device `dev` (0 to 3;
 * above: every device); kept across the resets. On return no frame of the
 * producer is in progress for a device set manual. */
KZ_API void kz_isp_sim_manual(uint32_t dev, int on);
/* Sensor register sync: the record of ISP_SYS_SYNC_CFG_BUF_SET (0x2D) after
 * its {valid, pipe} words is {hand-over flag, count, bus, slave} and 52
 * entries {register, value, frame delay, flags}; a record's entries join
 * those of the pipe's earlier records still counting down (a record a frame
 * with delays of a frame or more loses none of them), and each frame start
 * of the pipe
 * (kz_isp_sim_frame_start) writes the entries whose delay has come (delay 0:
 * the next frame start) to the sensor on that bus, counting the others down
 * (kz_isp_sim_sensor_reset forgets them). The sensor latches what a frame
 * start writes for the frame starting (the sensor delay below is for
 * writes outside it). Once the pipe's 3A statistics were handed out, a
 * record's delays count from the frame after the one whose statistics
 * were handed last (frame starts since then are taken off), and the
 * free-running sensor holds its next frame back while that frame's
 * statistics wait to be handed out: an exposure a frame step sets lands
 * a fixed number of frames after the statistics it was set from. On a
 * pipe that feeds its back end, a frame that never reaches it (an IFE
 * frame given back, source 3, exposure 0, with no ITP task or NPU output
 * dispatched for the pipe since the last one: a dropped or failed NPU run;
 * or a frame that never left the IFE, no block in the pool for it or its
 * queue full) takes its statistics out of
 * the pipe's queues, so the frame step reads the next frame's and the
 * sensor does not wait for it. */
KZ_API int kz_isp_sim_i2c_write(uint32_t bus, uint32_t slave, uint32_t reg, uint32_t value);
KZ_API int kz_isp_sim_i2c_read(uint32_t bus, uint32_t slave, uint32_t reg, uint32_t *value);
KZ_API void kz_isp_sim_sensor_reset(void);
/* The scene: brightness (lux-like, 100 default), colour temperature (K),
 * motion of the bars (pixels a frame). */
KZ_API void kz_isp_sim_sensor_set(uint32_t dev, uint32_t lux, uint32_t cct, uint32_t motion);
/* Frames between an exposure write and its effect (2 default). */
KZ_API void kz_isp_sim_sensor_delay(uint32_t dev, uint32_t frames);
/* Uniform noise of that standard deviation (codes), seeded; 0 none. */
KZ_API void kz_isp_sim_sensor_noise(uint32_t dev, double sigma, uint32_t seed);
/* The lens out of focus: the scene spread over a box of 2 x `blur` + 1
 * pixels each way (0, the default: sharp). A blurred frame is rendered
 * pixel by pixel. */
KZ_API void kz_isp_sim_sensor_blur(uint32_t dev, uint32_t blur);
/* Renders pixel by pixel, without the runs and the rows reused (the
 * reference the run path is checked against). */
KZ_API void kz_isp_sim_sensor_per_pixel(uint32_t dev, int on);
/* The next frame's 3A statistics of the pipe are these bytes (from the
 * start of each of its exposures' parts) instead of the engines'; null or
 * empty forgets them. */
KZ_API void kz_isp_sim_stats_craft(uint32_t pipe, const void *bytes, size_t size);
/* The pipe a device feeds (the device number until set). */
KZ_API void kz_isp_sim_bind(uint32_t dev, uint32_t pipe);
/* Produces one frame of the device: the blocks delivered (frames, copies
 * and dumps), -1 when the device does not capture. */
KZ_API int kz_isp_sim_frame(uint32_t dev);
/* The last frame's packed bytes of exposure 0 as the sensor gave them
 * (before the IFE's black level; size returned, `out` may be null) and its
 * exposure in effect {integration lines, again, dgain}. */
KZ_API int kz_isp_sim_last_raw(uint32_t dev, void *out, size_t size, uint32_t expo[3]);
typedef struct {
    uint32_t frames;       /* produced */
    uint32_t queue_drops;  /* IFE-to-NPU queue missing or full */
    uint32_t dump_drops;   /* SIF dump queue missing or full */
    uint32_t pool_empty;
    uint32_t not_captured; /* frame calls while the device did not capture */
    uint32_t backend_skips;/* due slots skipped: the pipe's back end was behind */
} kz_isp_sim_counters_t;
KZ_API void kz_isp_sim_counters(uint32_t dev, kz_isp_sim_counters_t *out);
/* 16-bit samples of a packed raw frame. */
KZ_API void kz_isp_sim_unpack_raw(const void *packed, uint32_t w, uint32_t h, uint32_t bits, uint16_t *out);

/* ---- image processing back end (ITP) ----------------------------------
 * ISP_SYS_ADD_ITP_TASK (0x19) hands a raw frame block of a pipe (its frame
 * node's geometry and raw bits; the task's width and height must be the
 * node's) to the back end, which turns it into NV12 for every enabled
 * channel of the pipe's channel record (the camera database record of
 * ISP_SYS_VIN_PROC_BUF_SET, 0x32: size, stride, depth). The chain works on
 * 14-bit values (the raw scaled to 14 bits). The create request of the
 * pipe's virtual registers (0x09) gives the back end the pipe's partition
 * grid (the first ITP type entry of its partition description; the
 * destroy takes it back): each partition's own columns and rows (its
 * paddings into the neighbours excluded) are worked with the blocks that
 * partition's own tile programmed (their shadow bit set there) and every
 * other block as partition 0's effective ITP registers hold it; the Bayer
 * pattern and the bypass word are partition 0's. A grid of no partitions
 * is none: partition 0's registers decide the whole frame. The blocks:
 * - white balance instance 1 (0x8C000) when its shadow bit is set:
 *   (v - offset A) x gain of the pixel's colour / 256 x digital gain / 256
 *   + offset B, clipped at the clip level (and at 16383);
 * - demosaic: each 2 x 2 quad gives one RGB value (R, mean of Gr and Gb,
 *   B) for its four pixels, the Bayer pattern from demosaic word 0x9C
 *   (0 RGGB); its other registers are kept, not applied;
 * - gamma (0x92000) when its shadow bit is set and bit 9 of the ITP bypass
 *   word is clear: 65 knots 256 apart over the 14-bit range, linear
 *   between knots;
 * - colour space converter 0 (0x93000) when its shadow bit (word 0x28) is
 *   set: out = sum of m x (c - 16 x rgb offset) / 2^14 + yuv offset / 4
 *   (+ 128 for U and V), c the 14-bit value, m 10-bit two's complement
 *   with 256 = 1.0, offsets 8.2; otherwise the ITU-R BT.601 limited-range
 *   integer matrix of 8-bit RGB ((c + 32) >> 6).
 * CAC, bicubic LSC, RLTM, CLC, LCE and CSC1 keep their registers and pass
 * the data on. Downscaled channels take the area average of the full-size
 * planes. Each output block's node: raw type 21, width, height, the two
 * strides (ISP_NODE_STRIDE_OFF), both plane addresses, the size, the raw
 * frame's sequence number and time stamp; queued on (pipe, 8 + 2 x
 * channel) (the queues the pipe's ITP frame-pipeline records create) up to
 * the channel's depth, else dropped and counted; then the task's reference
 * of the raw block is dropped, the pipe's ITP frame-done count advances and
 * source 6 raises 0x10000. A task record that names no pipe
 * or no block with a node of its size is refused (-1, EINVAL) untouched. */
typedef struct {
    uint32_t produced;  /* frames written */
    uint32_t no_block;  /* dropped: the pool had no block */
    uint32_t queue_full;/* dropped: the queue was missing or full */
    uint32_t queued;    /* delivered */
} kz_isp_sim_itp_counters_t;
KZ_API void kz_isp_sim_itp_counters(uint32_t pipe, uint32_t chn, kz_isp_sim_itp_counters_t *out);
/* Rows of a frame split over 1 to 4 threads (1 default); the bytes are the
 * same whatever the count. */
KZ_API void kz_isp_sim_itp_threads(uint32_t n);
/* On: a task runs in the caller of the command (tests); off (default): on
 * the back end's worker thread. */
KZ_API void kz_isp_sim_itp_sync(int on);
/* On: the worker thread begins no task, which wait in order (a back end
 * that has fallen behind, for tests); off (default, and at the reset): it
 * works them again. */
KZ_API void kz_isp_sim_itp_hold(int on);
/* Pixel by pixel, without reused rows and runs (the reference). */
KZ_API void kz_isp_sim_itp_per_pixel(int on);
/* The chain's settings as the back end decodes them from a pipe's
 * partition-0 registers, and the conversion itself on 16-bit samples of a
 * w x h frame (w and h even) into NV12 of the same size (`y` stride w,
 * `uv` stride w): for the benchmark and the tests' references. */
typedef struct {
    uint32_t bits;      /* raw depth */
    uint32_t pattern;   /* 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR */
    int32_t wb;         /* white balance applied */
    uint32_t off_a, off_b, clip, dgain, gain[4]; /* gains R, Gr, Gb, B */
    int32_t gamma;
    uint16_t lut[65];
    int32_t csc;
    int32_t m[9];       /* signed, 256 = 1.0 */
    int32_t rgb_off[3], yuv_off[3]; /* 8.2 */
} kz_isp_sim_itp_params_t;
KZ_API int kz_isp_sim_itp_params(uint32_t pipe, kz_isp_sim_itp_params_t *out);
KZ_API void kz_isp_sim_itp_convert(const kz_isp_sim_itp_params_t *p, const uint16_t *raw, uint32_t w, uint32_t h,
                                   uint8_t *y, uint8_t *uv, uint32_t threads, int per_pixel);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_SIM_H */
