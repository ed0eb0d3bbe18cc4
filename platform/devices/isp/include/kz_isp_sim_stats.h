/*
 * The 3A statistics the simulated device writes for each exposure of a
 * frame into the pipe's 3A pool (ISP_SYS_3A_STATS_CREATE kind 2): an entry
 * of blk_size bytes holds per_blk parts of blk_size / per_blk bytes, part k
 * for exposure k; the entry is handed out (ISP_SYS_3A_STATS_GET) with the
 * frame's last exposure. Offsets are from the start of a part; every word
 * is little-endian, every byte not named here is 0. The engines read their
 * registers in the effective image of the pipe's IFE channel k and work on
 * the samples scaled to 14 bits (v << (14 - bits)).
 *
 * Header:
 *   0   u32  sequence number of the frame
 *   32  u16  AE grid horizontal offset      34  u16  vertical offset
 *   36  u8   AE rows - 1                    37  u8   AE columns - 1
 *   38  u16  AE cell width - 1              40  u16  AE cell height - 1
 *   42 + 10e  u16 AWB engine e offset x,  +2 u16 offset y,  +4 u8 rows - 1,
 *             +5 u8 columns - 1,          +6 u16 cell width - 1, +8 u16 cell height - 1
 *   62  u8   AF rows - 1                    63  u8   AF columns - 1
 *   64  u16  AF cell width - 1              66  u16  AF cell height - 1
 *   68  u16  AF grid horizontal offset      70  u16  vertical offset
 *   72  u16  frame width                    74  u16  frame height
 *   76  u16  line gap between exposures: 0
 *
 * AE (engine enabled): from KZ_SIM_STATS_AE(layout), row r of the grid
 * KZ_SIM_STATS_AE_ROW bytes, cell c of a row KZ_SIM_STATS_AE_CELL bytes:
 * four u32 sums of the black-corrected sample scaled to 10 bits, channel
 * order R, B, Gr, Gb, then four u16 pixel counts. Right after the grid's
 * last row (no gap): the histogram, 256 bins of four u32 counts (R, B, Gr,
 * Gb) of the sample scaled to 8 bits, within the histogram window.
 *
 * AWB engines 0 and 1 (enabled): from KZ_SIM_STATS_AWB(layout, e), row
 * KZ_SIM_STATS_AWB_ROW bytes, cell KZ_SIM_STATS_AWB_CELL bytes: four u32
 * sums of the samples scaled to 14 bits that lie within the channel's low
 * and high thresholds (a high threshold of 0: none), four u16 counts, 24
 * bytes 0. In the compact layout engine 0 has no grid.
 *
 * AF (enable word 0x04 bit 0): from KZ_SIM_STATS_AF(layout) three arrays of
 * KZ_SIM_STATS_AF_CELLS cells of KZ_SIM_STATS_AF_CELL bytes, the V filter,
 * then H1 at + KZ_SIM_STATS_AF_FILTER, then H2 at + 2 x that; cell
 * (row, column) at index row x columns + column, dense; cells past 180 are
 * not written. A cell: word 0 the sum of the filter's responses in the
 * cell (modulo 2^32), word 1 bits 7 to 29 the count of responses above the
 * threshold (modulo 2^23), word 2 the peak response, the other bits 0.
 * Registers (offsets from 0x19000): 0x04 bit 1 G = mean of Gr and Gb (else
 * Gr), bit 2 luma from the Bayer-to-Y coefficients (else G), bit 3 luma
 * through the gamma curve, bit 4 the FIR filters (else differences), bit 5
 * H2 on; 0x08 bits 0-2 scale factor s (at most 4), bits 3-20 the
 * threshold; 0x0C bits 0-13 black offset; 0x10, 0x14 coefficients R, B, G
 * (12 bits); 0x18 to 0x58 the 33 gamma knots, 0x5C to 0x78 the 16 weights;
 * 0xF4 to 0x100 and 0x104 to 0x110 the 13 taps of H1 and H2 (7-bit two's
 * complement, four a word from bit 0 in steps of 8); 0x128 offsets (bits
 * 0-12, 16-28), 0x12C counts - 1 (bits 0-5, 16-21), 0x130 cell width - 1
 * and height - 1 (bits 0-9, 16-25). The IIR and coring registers are kept,
 * not applied. The engine, per 2 x 2 quad of the frame (q, j at pixel
 * (2q, 2j); its cell that of that pixel):
 *   c = the 14-bit sample - black offset (0 below), per channel;
 *   Y = (cR x R + cG x G + cB x B) >> 12, or G; at most 16383;
 *   gamma: Y = k[i] + (k[i+1] - k[i]) x (Y mod 512) / 512, i = Y / 512
 *          (the division truncating);
 *   V(q, j) = |Y(q, j) - Y(q, j - 1)|, 0 in row 0;
 *   H1(q, j) = |sum of tap[t] x Y(q + t - 6, j), t = 0 to 12|, or without
 *          FIRs |Y(q, j) - Y(q - 1, j)|; samples beyond the row's ends
 *          repeat its first and last;
 *   H2: the same filter, its own taps, on the scaled row
 *          S(m) = (sum of weight[i] x Y(m x 2^s + i), i < 2^s) >> 12 (quads
 *          beyond the row repeat its last), S(m) in the cell of quad m x 2^s.
 *
 * The RLTM histogram (ISP_SYS_RLTM_HIST_BUF_CREAT, kind 3), written with
 * exposure 0 when the pipe's ITP partition 0 has a window size (RLTM word
 * 0x48 bits 0-10, b) and the block is not bypassed (bit 6 of its ITP
 * word 0x80004): windows of b x b pixels from the frame's top left,
 * (width - 1) / b + 1 across and (height - 1) / b + 1 down, row by row,
 * each KZ_SIM_RLTM_BINS bins of u32 when b is 512 or 1024, else of u16
 * (holding at most 65535), as many windows as an entry holds. The quad at
 * (2q, 2j) counts in its window's bin Y x 68 / 16384, Y = (w0 x R + w1 x Gr
 * + w2 x Gb + w3 x B) / wmax of the 14-bit samples (at most 16383), the
 * weights w0 to w3 from word 0x38 bits 24-31 down to bits 0-7, wmax from
 * word 0x3C (0: their sum).
 *
 * The layout: full (KZ_DDR_BitsRead() == 1) or compact (otherwise).
 */
#ifndef KZ_ISP_SIM_STATS_H
#define KZ_ISP_SIM_STATS_H

#define KZ_SIM_STATS_AE(compact) ((compact) ? 1024u : 4096u)
#define KZ_SIM_STATS_AE_ROW 1536u
#define KZ_SIM_STATS_AE_CELL 24u
#define KZ_SIM_STATS_HIST_BIN 16u
/* 0: the engine has no grid in that layout. */
#define KZ_SIM_STATS_AWB(compact, e) ((e) == 0 ? ((compact) ? 0u : 102400u) : ((compact) ? 93184u : 290816u))
#define KZ_SIM_STATS_AWB_ROW 3456u
#define KZ_SIM_STATS_AWB_CELL 48u
#define KZ_SIM_STATS_AF(compact) ((compact) ? 83968u : 90112u)
#define KZ_SIM_STATS_AF_FILTER 2880u
#define KZ_SIM_STATS_AF_CELL 16u
#define KZ_SIM_STATS_AF_CELLS 180u
#define KZ_SIM_STATS_AF_ROWS 62u
#define KZ_SIM_STATS_AF_COLS 63u
#define KZ_SIM_STATS_AF_CELL_W 64u
#define KZ_SIM_STATS_AF_CELL_H 66u
#define KZ_SIM_STATS_AF_OFF_H 68u
#define KZ_SIM_STATS_AF_OFF_V 70u
#define KZ_SIM_STATS_WIDTH 72u
#define KZ_SIM_STATS_HEIGHT 74u
#define KZ_SIM_RLTM_BINS 68u

#endif /* KZ_ISP_SIM_STATS_H */
