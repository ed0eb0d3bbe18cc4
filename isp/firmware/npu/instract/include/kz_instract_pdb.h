/*
 * The NPU instruction parameter database: one record per pipe (0 to 7)
 * describing how the back end's frame is cut into partitions (up to 4 x 4)
 * of up to 64 slices, with the built-in default grid of 2688 x 1520 in four
 * vertical strips, or the grid a model package's ISP-parameter buffer
 * describes (kz_instract_deserialize_fbs_to_isp), the ITP synchronisation
 * machine code of that buffer and its relocation onto the bus, and the
 * model meta information (weight tables and condition levels) that the
 * NPU ISP manager reads from a kz_model_v2 package.
 *
 * Both readers take the buffer's size and verify the buffer before they
 * read it. The record owns its machine-code buffer and its name copies:
 * reset, prepare, destroy and a failed decode free them.
 *
 * The record is also what the virtual register layer copies whole into a
 * pipe's create request, and the simulated ISP driver reads it by this
 * header: its layout is fixed (920,456 bytes on both targets, each slice
 * padded to 128 bytes) and asserted below for each target.
 */
#ifndef KZ_INSTRACT_PDB_H
#define KZ_INSTRACT_PDB_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INSTRACT_PIPE_NUM 8
#define INSTRACT_PART_MAX 4       /* rows and columns */
#define INSTRACT_SLICE_MAX 64
#define INSTRACT_ITP_TYPE_NUM 7
#define INSTRACT_IFE_PATH_NUM 2

#define INSTRACT_ERR_NOMEM 4113u       /* out of memory */
#define INSTRACT_ERR_NO_BUF 4114u      /* no buffer */
#define INSTRACT_ERR_ROOT 4115u        /* no root table / buffer fails verification */
#define INSTRACT_ERR_IFE_PATH 4116u    /* too many IFE paths */
#define INSTRACT_ERR_PART_NUM 4117u    /* too many partitions */
#define INSTRACT_ERR_ITP 4118u         /* malformed ITP parameters, refused code address */
#define INSTRACT_ERR_DATA_TYPE 4120u   /* invalid data type or raw type */
#define INSTRACT_ERR_BAYER 4121u       /* invalid Bayer pattern */
#define INSTRACT_ERR_ADDR_TYPE 4122u   /* invalid buffer place */
#define INSTRACT_ERR_MCODE_MEM 4124u   /* no memory for the machine code */
#define INSTRACT_ERR_NULL 0x8001010Bu
#define INSTRACT_ERR_GRID 0x80010180u

/* The bus sees DDR from this address: the machine code's entries are
 * relocated by (physical address - base). */
#define INSTRACT_DDR_BUS_BASE 0x40000000ull

typedef struct {
    uint8_t fbc_f0;
    uint8_t fbc_bit_depth;
    uint8_t fbc_tile_width;
    uint8_t drc[3];
    uint8_t npu_ife_hsk_en;
    uint8_t eu_idx;
} InstractIfePath;                  /* 8 */

typedef struct {
    uint64_t addr;
    uint32_t size;
    uint32_t pos_v;
    uint16_t slice_height;
    uint8_t jump_en;
    uint8_t pad0;
    uint32_t jump_thr[3];
    uint32_t jump_skip[3];
    uint32_t sync_eu_idx;
    uint32_t sync_job_id;
    uint32_t slice_stride;
    uint8_t reserved[72];
} InstractSlice;                    /* 128 */

typedef struct {
    uint16_t slice_num;
    uint16_t width;
    uint16_t height;
    uint16_t padding[4];  /* top, bottom, left, right */
    uint16_t h_pos_idx;
    uint16_t v_pos_idx;
    uint8_t pad0[6];
    InstractSlice slice[INSTRACT_SLICE_MAX];
} InstractPartition;                /* 8,216 */

typedef struct {
    InstractPartition part[INSTRACT_PART_MAX][INSTRACT_PART_MAX]; /* [row][column] */
    char *io_name;
    uint32_t io_type;
    uint8_t bit_width;
    uint8_t channel_num;
    uint8_t pad0[2];
    uint32_t bayer_pattern;
    uint8_t ocm_or_ddr;
    uint8_t h_partion_num;  /* columns */
    uint8_t v_partion_num;  /* rows */
    uint8_t pad1;
    uint32_t itp_data_type;
    uint16_t scale;
    uint8_t present;
} InstractItpType;                  /* 131,488 */

typedef struct {
    InstractIfePath ife_path[INSTRACT_IFE_PATH_NUM];
    InstractItpType itp_type[INSTRACT_ITP_TYPE_NUM];
    uint16_t header_beat;
    uint8_t npu_itp_hsk_en;
    uint8_t itp_fbc[3];
    uint8_t mcode_relocated;        /* 1 once the code above is relocated */
    uint8_t pad0;
    void *itp_sync_mcode;           /* word 230,110 */
    uint64_t itp_sync_phy_addr;     /* low word 230,112 */
} InstractPipeParam;                /* 920,456 */

#define INSTRACT_PIPE_PARAM_SIZE 920456u

KZ_API uint32_t kz_instract_pdb_init(void);
/* Frees the table and any record still in it. */
KZ_API uint32_t kz_instract_pdb_deinit(void);
KZ_API uint32_t kz_instract_pdb_npu_create(uint32_t pipe);
KZ_API uint32_t kz_instract_pdb_npu_destory(uint32_t pipe);
KZ_API uint32_t kz_instract_pdb_npu_reset(uint32_t pipe);
/* The built-in default grid. */
KZ_API uint32_t kz_instract_pdb_npu_prepare(uint32_t pipe);
/* Fits the default grid's widths and heights to a frame size. */
KZ_API uint32_t kz_instract_pdb_npu_update_partion_param(uint32_t pipe, uint32_t width, uint32_t height);
/* Start x and y of a partition in the whole frame (16-bit values). */
KZ_API uint32_t kz_instract_pdb_npu_partition_calc(uint32_t pipe, uint32_t index, uint32_t out[2]);
KZ_API uint32_t kz_instract_pdb_npu_get_param(uint32_t pipe, InstractPipeParam **out);

/* Relocates the pipe's decoded ITP machine code onto the bus: once per
 * decode (later calls log the address and return 0). 4118 for a physical
 * address at or below the bus base, or a beat count whose entries do not
 * fit the code; nothing is rewritten then. */
KZ_API uint32_t kz_instract_itp_mcode_config(uint32_t pipe);
/* Decodes a model's ISP-parameter buffer (instructor_protocol.IspParams)
 * into the pipe's record. A record holding machine code from an earlier
 * decode is kept (0). A failed decode leaves the record zeroed apart from
 * the entries decoded before the fault, and owning nothing. */
KZ_API uint32_t kz_instract_deserialize_fbs_to_isp(uint32_t pipe, const void *buffer, uint32_t size);

/* One weight-table description of a model (the name points into the
 * package buffer, which must outlive the meta information). */
typedef struct {
    uint32_t index;
    const char *name;
    uint32_t is_dark;
    uint32_t gain;      /* the package's hcg/lcg mode */
} InstractMetaEntry;

typedef struct {
    InstractMetaEntry *entries;
    uint32_t count;
} InstractMetaInfo;

/* The meta information of a kz_model_v2 package, or null (buffer missing
 * or failing verification, no meta table, out of memory). */
KZ_API InstractMetaInfo *kz_instract_v2_mode_meta_data(uint32_t pipe, const void *buffer, uint32_t size);
KZ_API void kz_instract_v2_mode_meta_data_free(InstractMetaInfo *meta);

#ifdef __cplusplus
}

static_assert(sizeof(InstractSlice) == 128 && offsetof(InstractSlice, slice_height) == 16, "slice record");
static_assert(sizeof(InstractPartition) == 8216 && offsetof(InstractPartition, slice) == 24, "partition record");
static_assert(offsetof(InstractPipeParam, itp_type) == 16, "ITP type entries");
static_assert(sizeof(InstractItpType) == 131488, "ITP type entry");
static_assert(offsetof(InstractPipeParam, itp_type[0].part[1][0]) == 16 + 32864 &&
                  offsetof(InstractPipeParam, itp_type[0].part[0][1]) == 16 + 8216,
              "partition strides");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(InstractPipeParam, itp_type[0].h_partion_num) == 131489 &&
                  offsetof(InstractPipeParam, itp_type[0].v_partion_num) == 131490,
              "partition counts (32-bit)");
#else
static_assert(offsetof(InstractPipeParam, itp_type[0].h_partion_num) == 131493 &&
                  offsetof(InstractPipeParam, itp_type[0].v_partion_num) == 131494,
              "partition counts (64-bit)");
#endif
static_assert(offsetof(InstractPipeParam, itp_sync_mcode) == 230110 * 4 &&
                  offsetof(InstractPipeParam, itp_sync_phy_addr) == 230112 * 4,
              "synchronisation words");
static_assert(offsetof(InstractPipeParam, header_beat) == 920432 &&
                  offsetof(InstractPipeParam, mcode_relocated) == 920438,
              "code header words");
static_assert(sizeof(InstractPipeParam) == INSTRACT_PIPE_PARAM_SIZE, "instruction record");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(InstractMetaEntry) == 16 && sizeof(InstractMetaInfo) == 8, "meta records (32-bit)");
#else
static_assert(sizeof(InstractMetaEntry) == 24 && sizeof(InstractMetaInfo) == 16, "meta records (64-bit)");
#endif
#endif

#endif /* KZ_INSTRACT_PDB_H */
