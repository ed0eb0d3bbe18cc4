/*
 * The 3A statistics the simulated device writes for each exposure of a
 * frame into the pipe's 3A pool (ISP_SYS_3A_STATS_CREATE kind 2): an entry
 * of blk_size bytes holds per_blk parts of blk_size / per_blk bytes, part k
 * for exposure k; the entry is handed out (ISP_SYS_3A_STATS_GET) with the
 * frame's last exposure. Offsets are from the start of a part; every word
 * is little-endian, every byte not named here is 0.
 *
 * Header:
 *   0   u32  sequence number of the frame
 *   32  u16  AE grid horizontal offset      34  u16  vertical offset
 *   36  u8   AE rows - 1                    37  u8   AE columns - 1
 *   38  u16  AE cell width - 1              40  u16  AE cell height - 1
 *   42 + 10e  u16 AWB engine e offset x,  +2 u16 offset y,  +4 u8 rows - 1,
 *             +5 u8 columns - 1,          +6 u16 cell width - 1, +8 u16 cell height - 1
 *   72  u16  frame width                    74  u16  frame height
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
#define KZ_SIM_STATS_WIDTH 72u
#define KZ_SIM_STATS_HEIGHT 74u

#endif /* KZ_ISP_SIM_STATS_H */
