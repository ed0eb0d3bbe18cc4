/*
 * The virtual register command buffers shared by the ISP library and the
 * ISP driver: the module descriptors (command 0x07), the create request
 * (0x09), the records inside the mapped buffers and the word map of a
 * pipe's context. The context holds 32-bit words and physical addresses
 * only, so both targets agree on it. Every buffer the driver allocates is
 * described by four words: physical address, size, driver address and the
 * user address that the library stores after mapping it (on 32-bit targets;
 * 0 elsewhere: the library keeps its own table of mapped addresses).
 *
 * W(x) is the context's u32 word x; c an IFE channel 0..2, m an IFE
 * register module 0..25, k a DMA module (IFE 0..3, ITP 0..5), j an ITP
 * register module 0..17, p a partition 0..15, s a slice 0..63 and t an
 * increment table 0 or 1. The VREG_* functions give the word index of a
 * buffer's physical-address word; the size, driver and user words follow
 * at the distances their VREG_*_STRIDE gives (1, 2 and 4 strides).
 */
#ifndef KZ_ISP_VREG_H
#define KZ_ISP_VREG_H

#include <stddef.h>
#include <stdint.h>

#include "kz_instract_pdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VREG_MOD_NUM 54
#define VREG_IFE_MOD_NUM 30
#define VREG_ITP_MOD_NUM 24
#define VREG_IFE_REG_MODS 26    /* IFE 26..29 are DMA modules */
#define VREG_ITP_REG_MODS 18    /* ITP 18..23 are DMA modules */
#define VREG_IFE_DMA_MODS 4
#define VREG_ITP_DMA_MODS 6
#define VREG_CHN_NUM 3
#define VREG_PIPE_NUM 8
#define VREG_PART_NUM 16
#define VREG_SLICE_NUM 64
#define VREG_IFE_MAX_OFF 0x1A500u
#define VREG_ITP_BASE 0x80000u
#define VREG_ITP_MAX_OFF 0x1C200u
#define VREG_INC_EXTRA 6        /* an increment table holds n + 6 entries */
#define VREG_CMD_ENTRY_OFF 128  /* first entry of a command sequence */

/* One module as the driver describes it. */
typedef struct {
    uint32_t idx;           /* within its engine */
    uint32_t first;         /* IFE: window offset; ITP: from 0x80000 */
    uint32_t last;
    uint32_t size;          /* bytes */
    uint32_t reg_num;       /* n; slot n is the extra slot */
    uint32_t trig_slot;
    uint32_t trig_mask;
    uint32_t engine;        /* 0 IFE, 1 ITP */
    uint32_t reserved;
    char name[20];
} VregModDesc;              /* 56 */

typedef struct {
    VregModDesc mod[VREG_MOD_NUM];
} VregModTable;             /* 3,024 */

/* Command sequence (and DMA command info): u32 count at byte 0, entries
 * from byte 128. */
typedef struct {
    uint32_t value;
    uint32_t reg;           /* offset / 4 */
} VregCmdEntry;

/* Address map: u32 count of used slots, then one pair per slot and the
 * extra slot: valid, and the byte offset in the command sequence of the
 * entry that holds the slot's value. */
typedef struct {
    uint32_t valid;
    uint32_t entry_off;
} VregMapSlot;

/* Increment table: pending flag (the driver clears it), count, entries. */
typedef struct {
    uint32_t offset;
    uint32_t value;
} VregIncEntry;

#define VREG_CMD_SEQ_BYTES(n) (VREG_CMD_ENTRY_OFF + 8u * ((n) + 1u))
#define VREG_ADDR_MAP_BYTES(n) (4u + 8u * ((n) + 1u))
#define VREG_INC_TBL_BYTES(n) (8u + 8u * ((n) + VREG_INC_EXTRA))

/* Create request: the 56-byte head and the partition description. */
typedef struct {
    uint32_t pipe;
    uint32_t chn_num;
    uint16_t part_num;
    uint16_t slice_num[VREG_PART_NUM];
    uint16_t pad0;
    uint32_t ctx_phys;      /* byte 44, filled by the driver */
    uint32_t ctx_size;      /* byte 48 */
    uint32_t pad1;
    InstractPipeParam param;
} VregCreateReq;

/* ---- the word map of a pipe context ---------------------------------- */

#ifdef __cplusplus
#define VREG_CONSTEXPR constexpr
#else
#define VREG_CONSTEXPR
#endif

static inline VREG_CONSTEXPR uint32_t VREG_IFE_SHADOW(uint32_t c) { return 5 * c; }
#define VREG_IFE_SHADOW_STRIDE 1
#define VREG_ITP_SHADOW 15u
static inline VREG_CONSTEXPR uint32_t VREG_IFE_STARTED(uint32_t c) { return 353 * c + 20; }
static inline VREG_CONSTEXPR uint32_t VREG_IFE_SEQ(uint32_t c, uint32_t m) { return 353 * c + m + 29; }
static inline VREG_CONSTEXPR uint32_t VREG_IFE_MAP(uint32_t c, uint32_t m) { return 353 * c + m + 179; }
#define VREG_IFE_MOD_STRIDE 30
/* byte */
static inline VREG_CONSTEXPR uint32_t VREG_IFE_INIT_FLAG(uint32_t c, uint32_t m) { return 1412 * c + 84 + m; }
static inline VREG_CONSTEXPR uint32_t VREG_IFE_DMA_INFO(uint32_t c, uint32_t k) { return 353 * c + 11 * k + 330; }
static inline VREG_CONSTEXPR uint32_t VREG_IFE_DMA_MAP(uint32_t c, uint32_t k) { return 353 * c + 11 * k + 335; }
#define VREG_DMA_STRIDE 1
/* bytes: has initial writes, changed since the driver took it (+1) */
static inline VREG_CONSTEXPR uint32_t VREG_IFE_DMA_FLAGS(uint32_t c, uint32_t k) { return 1412 * c + 44 * k + 1316; }
static inline VREG_CONSTEXPR uint32_t VREG_IFE_INC(uint32_t c, uint32_t t, uint32_t m) { return 301 * c + 150 * t + m + 65412; }
/* byte */
static inline VREG_CONSTEXPR uint32_t VREG_IFE_INC_SEL(uint32_t c) { return 261644 + 1204 * c; }
#define VREG_ITP_STARTED 1079u
static inline VREG_CONSTEXPR uint32_t VREG_ITP_SEQ(uint32_t j, uint32_t p) { return 16 * j + p + 1085; }
static inline VREG_CONSTEXPR uint32_t VREG_ITP_MAP(uint32_t j, uint32_t p) { return 16 * j + p + 2525; }
#define VREG_ITP_MOD_STRIDE 288
static inline VREG_CONSTEXPR uint32_t VREG_ITP_INIT_FLAG(uint32_t j) { return 4320 + j; } /* byte */
static inline VREG_CONSTEXPR uint32_t VREG_ITP_INC(uint32_t t, uint32_t j, uint32_t p) { return 1440 * t + 16 * j + p + 66315; }
#define VREG_ITP_INC_SEL 265256u /* byte */
static inline VREG_CONSTEXPR uint32_t VREG_ITP_DMA_INFO(uint32_t k, uint32_t p, uint32_t s) { return 10241 * k + 64 * p + s + 3966; }
static inline VREG_CONSTEXPR uint32_t VREG_ITP_DMA_MAP(uint32_t k, uint32_t p, uint32_t s) { return 10241 * k + 64 * p + s + 9086; }
#define VREG_ITP_DMA_STRIDE 1024
static inline VREG_CONSTEXPR uint32_t VREG_ITP_DMA_FLAGS(uint32_t k) { return 40964 * k + 15860; } /* bytes */
#define VREG_PART_COUNT 276780u /* u16 byte */
static inline VREG_CONSTEXPR uint32_t VREG_SLICE_COUNT(uint32_t p) { return 276782 + 2 * p; } /* u16 byte */
#define VREG_CTX_SIZE_WORD 69206u
#define VREG_CTX_WORDS 69207u
#define VREG_CTX_BYTES (VREG_CTX_WORDS * 4u)

#ifdef __cplusplus
}

static_assert(sizeof(VregModDesc) == 56 && offsetof(VregModDesc, name) == 36, "module descriptor");
static_assert(sizeof(VregModTable) == 3024, "module table");
static_assert(offsetof(VregCreateReq, ctx_phys) == 44 && offsetof(VregCreateReq, ctx_size) == 48 &&
                  offsetof(VregCreateReq, param) == 56 && sizeof(VregCreateReq) == 56 + INSTRACT_PIPE_PARAM_SIZE,
              "create request");
// The word map: each group ends before the next one begins.
static_assert(VREG_IFE_SHADOW(2) + 4 < VREG_ITP_SHADOW && VREG_ITP_SHADOW + 4 < VREG_IFE_STARTED(0), "shadows");
static_assert(VREG_IFE_INIT_FLAG(0, 25) < VREG_IFE_SEQ(0, 0) * 4 &&
                  VREG_IFE_SEQ(0, 25) + 4 * VREG_IFE_MOD_STRIDE < VREG_IFE_MAP(0, 0) &&
                  VREG_IFE_MAP(0, 25) + 4 * VREG_IFE_MOD_STRIDE < VREG_IFE_DMA_FLAGS(0, 0) / 4 &&
                  VREG_IFE_DMA_FLAGS(0, 0) / 4 + 1 == VREG_IFE_DMA_INFO(0, 0) &&
                  VREG_IFE_DMA_MAP(0, 3) + 4 < VREG_IFE_STARTED(1) && VREG_IFE_DMA_MAP(2, 3) + 4 < VREG_ITP_STARTED,
              "IFE channel words");
static_assert(VREG_ITP_INIT_FLAG(17) < VREG_ITP_SEQ(0, 0) * 4 &&
                  VREG_ITP_SEQ(17, 15) + 4 * VREG_ITP_MOD_STRIDE < VREG_ITP_MAP(0, 0) &&
                  VREG_ITP_MAP(17, 15) + 4 * VREG_ITP_MOD_STRIDE < VREG_ITP_DMA_FLAGS(0) / 4 &&
                  VREG_ITP_DMA_FLAGS(0) / 4 + 1 == VREG_ITP_DMA_INFO(0, 0, 0) &&
                  VREG_ITP_DMA_MAP(5, 15, 63) + 4 * VREG_ITP_DMA_STRIDE < VREG_IFE_INC_SEL(0) / 4,
              "ITP words");
static_assert(VREG_IFE_INC_SEL(0) / 4 + 1 == VREG_IFE_INC(0, 0, 0) &&
                  VREG_IFE_INC(0, 1, 29) + 4 * VREG_IFE_MOD_STRIDE < VREG_IFE_INC_SEL(1) / 4 &&
                  VREG_IFE_INC(2, 1, 29) + 4 * VREG_IFE_MOD_STRIDE < VREG_ITP_INC_SEL / 4 &&
                  VREG_ITP_INC_SEL / 4 + 1 == VREG_ITP_INC(0, 0, 0) &&
                  VREG_ITP_INC(1, 17, 15) + 4 * VREG_ITP_MOD_STRIDE < VREG_PART_COUNT / 4 &&
                  VREG_SLICE_COUNT(15) + 2 <= VREG_CTX_SIZE_WORD * 4,
              "increment tables and counts");
#endif

#endif /* KZ_ISP_VREG_H */
