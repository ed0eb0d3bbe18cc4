/*
 * One 3A statistics buffer as the ISP driver writes it for an HDR frame
 * (IspStatBuf): the header of grid geometries, then the AE cells and
 * histogram, the AF cells and the cells of the two AWB engines, at the
 * offsets of the compact layout (kz_isp_ddr_bits_check true: no AWB
 * engine 0 grid) or the full one. Little-endian; counts and sizes are
 * stored minus one. The simulated statistics engines write the same layout
 * (their header is checked against this one in the tests).
 */
#ifndef KZ_ISP_STAT_BUF_H
#define KZ_ISP_STAT_BUF_H

#include <stddef.h>
#include <stdint.h>

/* The header (78 bytes at the start of the buffer; the record pads it
 * to 80). */
typedef struct {
    uint32_t nSeqNum;        /*  0 frame sequence number */
    uint32_t nWord1;         /*  4 not read */
    uint32_t nHeader[2];     /*  8 copied into the snapshots */
    uint8_t nReserved[16];   /* 16 */
    uint16_t nAeOffsetH;     /* 32 */
    uint16_t nAeOffsetV;     /* 34 */
    uint8_t nAeRows;         /* 36 rows - 1 */
    uint8_t nAeCols;         /* 37 columns - 1 */
    uint16_t nAeWidth;       /* 38 region width - 1 */
    uint16_t nAeHeight;      /* 40 region height - 1 */
    struct {
        uint16_t nOffsetH;   /* 42 + 10e */
        uint16_t nOffsetV;
        uint8_t nRows;
        uint8_t nCols;
        uint16_t nWidth;
        uint16_t nHeight;
    } tAwb[2];
    uint8_t nAfRows;         /* 62 */
    uint8_t nAfCols;         /* 63 */
    uint16_t nAfWidth;       /* 64 */
    uint16_t nAfHeight;      /* 66 */
    uint16_t nAfOffsetH;     /* 68 */
    uint16_t nAfOffsetV;     /* 70 */
    uint16_t nImgWidth;      /* 72 the image as the engines see it */
    uint16_t nImgHeight;     /* 74 */
    uint16_t nLineGap;       /* 76 between the exposures of a merged frame */
} IspStatBufHeader;

#define ISP_STAT_HDR_SIZE 78u

/* Entry sizes of the 3A pool. */
#define ISP_STAT_ENTRY_COMPACT 280576u
#define ISP_STAT_ENTRY_FULL 524288u
#define ISP_STAT_ENTRY(compact) ((compact) ? ISP_STAT_ENTRY_COMPACT : ISP_STAT_ENTRY_FULL)

/* AE: cells of row r at AE + 1,536 r, 24 bytes each (four u32 sums, four
 * u16 counts), the histogram (256 bins of four u32) right after the last
 * used row, the 256-byte pass-through block 8,192 bytes after the
 * histogram's start. */
#define ISP_STAT_AE(compact) ((compact) ? 1024u : 4096u)
#define ISP_STAT_AE_ROW 1536u
#define ISP_STAT_AE_CELL 24u
#define ISP_STAT_AE_HIST 4096u
#define ISP_STAT_AE_PASS_OFF 8192u
#define ISP_STAT_AE_PASS 256u
/* Merged frames: both exposures' histograms after 48 rows. */
#define ISP_STAT_AE_MERGE_HIST_L 73728u
#define ISP_STAT_AE_MERGE_HIST_S 77824u
#define ISP_STAT_AE_MERGE_PASS_L 81920u
#define ISP_STAT_AE_MERGE_PASS_S 82176u

/* AF: V filter cells, then H1 and H2 one filter block further each; 16
 * bytes a cell, dense (row x columns + column). */
#define ISP_STAT_AF(compact) ((compact) ? 83968u : 90112u)
#define ISP_STAT_AF_FILTER 2880u
#define ISP_STAT_AF_CELL 16u
#define ISP_STAT_AF_CELLS 180u

/* AWB engine e: row r at + 3,456 r, 48 bytes a cell; engine 0 has no grid
 * in the compact layout (0). */
#define ISP_STAT_AWB(compact, e) ((e) == 0 ? ((compact) ? 0u : 102400u) : ((compact) ? 93184u : 290816u))
#define ISP_STAT_AWB_ROW 3456u
#define ISP_STAT_AWB_CELL 48u

/* Grid limits of the snapshots. */
#define ISP_STAT_AE_MAX_ROWS 48u
#define ISP_STAT_AE_MAX_COLS 64u
#define ISP_STAT_AWB_MAX_ROWS 54u
#define ISP_STAT_AWB_MAX_COLS 72u
#define ISP_STAT_AF_MAX_ROWS 64u
#define ISP_STAT_AF_MAX_COLS 21u

/* The RLTM histogram pool's entry. */
#define ISP_STAT_RLTM_ENTRY 60112u
#define ISP_STAT_RLTM_BINS 68u

#ifdef __cplusplus
static_assert(offsetof(IspStatBufHeader, nHeader) == 8 && offsetof(IspStatBufHeader, nAeOffsetH) == 32 &&
                  offsetof(IspStatBufHeader, nAeRows) == 36 && offsetof(IspStatBufHeader, nAeCols) == 37 &&
                  offsetof(IspStatBufHeader, nAeWidth) == 38 && offsetof(IspStatBufHeader, nAeHeight) == 40,
              "AE header");
static_assert(offsetof(IspStatBufHeader, tAwb[0].nOffsetH) == 42 && offsetof(IspStatBufHeader, tAwb[0].nRows) == 46 &&
                  offsetof(IspStatBufHeader, tAwb[0].nWidth) == 48 && offsetof(IspStatBufHeader, tAwb[1].nOffsetH) == 52 &&
                  offsetof(IspStatBufHeader, tAwb[1].nCols) == 57 && offsetof(IspStatBufHeader, tAwb[1].nHeight) == 60,
              "AWB headers");
static_assert(offsetof(IspStatBufHeader, nAfRows) == 62 && offsetof(IspStatBufHeader, nAfWidth) == 64 &&
                  offsetof(IspStatBufHeader, nAfOffsetH) == 68 && offsetof(IspStatBufHeader, nImgWidth) == 72 &&
                  offsetof(IspStatBufHeader, nLineGap) == ISP_STAT_HDR_SIZE - 2 && sizeof(IspStatBufHeader) == 80,
              "AF header and image");
static_assert(ISP_STAT_AE(0) + 48 * ISP_STAT_AE_ROW + ISP_STAT_AE_PASS_OFF + ISP_STAT_AE_PASS <= ISP_STAT_AF(0) &&
                  ISP_STAT_AE(1) + 48 * ISP_STAT_AE_ROW + ISP_STAT_AE_PASS_OFF + ISP_STAT_AE_PASS <= ISP_STAT_AF(1),
              "the AE block ends before the AF cells");
static_assert(ISP_STAT_AF(1) + 3 * ISP_STAT_AF_FILTER <= ISP_STAT_AWB(1, 1) &&
                  ISP_STAT_AF(0) + 3 * ISP_STAT_AF_FILTER <= ISP_STAT_AWB(0, 0) &&
                  ISP_STAT_AWB(0, 0) + 54 * ISP_STAT_AWB_ROW <= ISP_STAT_AWB(0, 1),
              "the AF and AWB engine 0 blocks end before the next");
static_assert(ISP_STAT_AWB(1, 1) + 54 * ISP_STAT_AWB_ROW <= ISP_STAT_ENTRY_COMPACT &&
                  ISP_STAT_AWB(0, 1) + 54 * ISP_STAT_AWB_ROW <= ISP_STAT_ENTRY_FULL,
              "a full grid of AWB engine 1 fits an entry");
#endif

#endif /* KZ_ISP_STAT_BUF_H */
