/*
 * The simulated image sensors (one per capture device d, on I2C bus d at
 * slave address 0x10) and the scene they see: their register map, shared
 * with the sensor driver stand-ins, and the illuminant colour table that
 * turns the scene's colour temperature into the R, G and B gains of the
 * light (what a white-balance algorithm has to undo).
 *
 * Registers are 16-bit values at 16-bit addresses. A written exposure
 * (integration lines, gains, conversion gain) takes effect after the
 * sensor's delay (2 frames unless a test sets another). A pixel is
 *   pedestal + reflectance x illuminant gain of its colour x lux / 100
 *            x integration lines / 1000 x analogue gain / 16
 *            x digital gain / 256 x (HCG ? 2 : 1) x full scale / 2,
 * clipped at full scale (2^bits - 1).
 */
#ifndef KZ_SNS_SIM_REGS_H
#define KZ_SNS_SIM_REGS_H

#include <stdint.h>

#define SNS_SIM_I2C_ADDR      0x10
#define SNS_SIM_REG_STREAM    0x0100 /* 1 streaming */
#define SNS_SIM_REG_WIDTH     0x0200
#define SNS_SIM_REG_HEIGHT    0x0202
#define SNS_SIM_REG_BITS      0x0204 /* 8, 10, 12, 14, 16 */
#define SNS_SIM_REG_FPS       0x0206
#define SNS_SIM_REG_PATTERN   0x0208 /* Bayer order: 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR */
#define SNS_SIM_REG_EXPOSURES 0x020A /* 1 to 3; exposure k integrates lines >> 4k */
#define SNS_SIM_REG_INTEG     0x0300 /* integration lines */
#define SNS_SIM_REG_LINE_NS   0x0302 /* line period, ns / 10 */
#define SNS_SIM_REG_AGAIN     0x0304 /* analogue gain x 16 */
#define SNS_SIM_REG_DGAIN     0x0306 /* digital gain x 256 */
#define SNS_SIM_REG_FRAME_LEN 0x0308 /* frame length, lines */
#define SNS_SIM_REG_HCG       0x030A /* 1 high conversion gain (x 2) */
#define SNS_SIM_REG_TEST      0x0400 /* 1 colour bars instead of the scene */
#define SNS_SIM_REG_PEDESTAL  0x0402 /* black level, in output codes */

/* Defaults after a reset. */
#define SNS_SIM_DEF_WIDTH 1920
#define SNS_SIM_DEF_HEIGHT 1080
#define SNS_SIM_DEF_BITS 10
#define SNS_SIM_DEF_FPS 30
#define SNS_SIM_DEF_INTEG 1000
#define SNS_SIM_DEF_AGAIN 16
#define SNS_SIM_DEF_DGAIN 256
#define SNS_SIM_DEF_PEDESTAL 64
#define SNS_SIM_DEF_LUX 100
#define SNS_SIM_DEF_CCT 5000

/* The light's gains (x 1024) at a colour temperature, linear between the
 * table's points and held beyond its ends:
 *     K      R     G     B
 *   2000  2059  1024   297
 *   2300  1843  1024   358
 *   2800  1587  1024   471
 *   3500  1352  1024   614
 *   4200  1188  1024   758
 *   5000  1054  1024   901
 *   6500   922  1024  1075
 *   7500   860  1024  1178
 *  10000   755  1024  1379
 * The 2000 K and 10000 K rows continue the three rows next to them (a
 * quadratic in mired, 10^6 / K), so the table spans the 2,000 to 10,000 K
 * that white-balance tuning is calibrated over. The sensor libraries'
 * default white-balance record (kz_sns_tuning.h) takes its locus from this
 * table, so the default locus matches the light the simulated sensor makes.
 */
#define SNS_SIM_CCT_POINTS 9
static const uint16_t kz_sns_sim_cct_table[SNS_SIM_CCT_POINTS][4] = {
    {2000, 2059, 1024, 297}, {2300, 1843, 1024, 358}, {2800, 1587, 1024, 471},
    {3500, 1352, 1024, 614}, {4200, 1188, 1024, 758}, {5000, 1054, 1024, 901},
    {6500, 922, 1024, 1075}, {7500, 860, 1024, 1178}, {10000, 755, 1024, 1379},
};

static inline void kz_sns_sim_illuminant(uint32_t cct, uint32_t gains[3])
{
    const uint16_t(*t)[4] = kz_sns_sim_cct_table;
    int i = 0;
    if (cct <= t[0][0]) {
        gains[0] = t[0][1], gains[1] = t[0][2], gains[2] = t[0][3];
        return;
    }
    while (i < SNS_SIM_CCT_POINTS - 1 && cct > t[i + 1][0])
        i++;
    if (i == SNS_SIM_CCT_POINTS - 1) {
        gains[0] = t[i][1], gains[1] = t[i][2], gains[2] = t[i][3];
        return;
    }
    for (int c = 0; c < 3; ++c) {
        int32_t a = t[i][c + 1], b = t[i + 1][c + 1];
        gains[c] = (uint32_t)(a + (b - a) * (int32_t)(cct - t[i][0]) / (int32_t)(t[i + 1][0] - t[i][0]));
    }
}

/* The scene (width W, height H of the sensor's mode):
 * - rows [0, H/2): eight vertical colour bars of W/8 (white, yellow, cyan,
 *   green, magenta, red, blue, black) sliding right by `motion` pixels a
 *   frame (default 4);
 * - rows [H/2, 3H/4): six grey patches of W/6, reflectance 0.90, 0.59,
 *   0.36, 0.19, 0.09, 0.03;
 * - rows [3H/4, H): the frame counter, six decimal digits of a 5 x 7 font
 *   in cells of c = min(W / 36, H / 32) pixels (white 0.90 on black 0.03),
 *   starting at (c, 3H/4 + c).
 * With `scene=ramps` the bars and patches are shorter and chroma ramps
 * fill the rows down to the counter: the bars in rows [0, 3H/8), the
 * patches in [3H/8, 7H/16), and in [7H/16, 3H/4) green 0.30, blue growing
 * to the right in 16 columns of W/16 from 0.03 to 0.90 and red fading
 * downwards in 16 equal bands of rows from 0.90 to 0.03, in equal steps;
 * the counter is where it was (the recorder's panel shows the rows from
 * about 0.3 H down: bars, patches, ramps and counter). `scene=bars` (the
 * default) is the scene above.
 * The scene file "<root>/sim/sensor<d>.ini" sets `lux=`, `cct=`,
 * `motion=` and `scene=` (read again when its modification time changes; a
 * key it leaves out keeps its value), and for a video decoder on device d
 * `fps=` (below).
 *
 * Video decoders (TP9950, XS9950, TP9951 class: analogue HD over MIPI). A
 * device whose sensor-interface port the library set up for YUV 4:2:2
 * 8-bit data (data type 0x1E in the port's first image group, as the
 * MIPI setup of a YUV sensor type programs it; its resolution word then
 * counts bytes, two a pixel) is a decoder: it captures while the port's
 * capture enable is set, without a simulated image sensor streaming or a
 * sensor clock (a decoder runs on its own crystal), at `fps=` of its scene
 * file (1 to 240) or SNS_SIM_DECODER_FPS, on the platform clock as the
 * sensors' frames. Its picture is the scene above as a processed picture:
 * each reflectance r (x 1000) is the 8-bit level (255 r + 500) / 1000 of
 * R, G and B (no light, exposure, pedestal or mosaic), turned into
 * ITU-R BT.601 limited-range Y, U, V with the integer matrix of the ITP's
 * default conversion, packed U Y0 V Y1 (U and V the rounded means of the
 * pair's). With the device's raw dump started, each frame is a pool block
 * of 2 x width x height bytes on the device's raw-dump channel 2d + 1
 * (source 1) whose node reads raw type 20 (packed 4:2:2), the width and
 * height in pixels, stride 0 the width in pixels, the frame's bytes, the
 * sequence number (the counter of the picture) and the time stamp. The
 * pipe of the device (kz_isp_sim_bind, else pipe d) whose record (0x26)
 * bypasses the IFE, or that has none, sees nothing of it (no statistics,
 * no IFE or ITP frame, no frame-done). When the record leaves the IFE on,
 * each frame also goes, in a block of the common pool, to the pipe's IFE
 * queue (pipe x 4, source 3) with its end of frame (source 3, status
 * 0x8000 for a pipe fed from memory, else 0x2) and the IFE frame-done; the
 * IFE's statistics engines see its luma as the samples of every colour;
 * an ITP task of it (raw type 20) gives each channel the picture as NV12
 * (the luma as it is, each chroma pair the rounded mean of the two rows'),
 * scaled as the back end scales. A dump pool without a free block then
 * costs the dump its frame, not the IFE. */
#define SNS_SIM_DECODER_FPS 25
#define SNS_SIM_BAR_NUM 8
#define SNS_SIM_PATCH_NUM 6
#define SNS_SIM_DIGITS 6

#endif /* KZ_SNS_SIM_REGS_H */
