/*
 * The range tables of the image-quality validators, as the validators walk
 * them: one table per record, a row per checked field or per loop over a
 * group of rows. The tests walk the same rows (test-only header).
 */
#ifndef KZ_ISP_IQ_ROWS_H
#define KZ_ISP_IQ_ROWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { IQ_U8, IQ_S8, IQ_U16, IQ_S16, IQ_U32, IQ_S32 } IqType;

/* When a row applies: always, in manual mode (nAutoMode 0), in auto mode,
 * in auto mode with nRefMode 1, with nRefMode 1 whatever the mode. */
typedef enum { IQ_ALWAYS, IQ_MANUAL, IQ_AUTO, IQ_AUTO_REF, IQ_REF } IqWhen;

typedef enum {
    IQ_FIELD, /* one field, or an array over dims */
    IQ_LOOP,  /* the next `span` rows, once per index of dims */
    IQ_RULE,  /* a check of the validator's own (formula, order, window) */
} IqKind;

/* A dimension: `count` elements `stride` bytes apart (a loop's dims give
 * indices only: the rows inside carry their strides in ls); with a count
 * field (countOff >= 0, type countType) only the elements below its value
 * (and never more than `count`). */
typedef struct {
    uint16_t count;
    uint32_t stride;
    int32_t countOff;
    IqType countType;
    uint32_t countLs; /* the count field moves by this per index of the outermost loop */
} IqDim;

struct IqCtx;
struct IqRowS;
typedef uint32_t (*IqRuleFn)(struct IqCtx *ctx, const struct IqRowS *row, const uint32_t *idx, uint32_t off);
typedef int (*IqCondFn)(const struct IqCtx *ctx);

typedef struct IqRowS {
    IqKind kind;
    const char *name; /* printf format: one %d per index, outer loops first */
    uint32_t off;     /* absolute offset of element 0 */
    IqType type;
    int64_t lo, hi; /* inclusive; hi 4294967295 prints as the open bound */
    IqWhen when;
    uint8_t ndims;
    IqDim dim[3];
    uint16_t span;  /* IQ_LOOP: rows inside */
    uint32_t ls[3]; /* inside loops: stride of each enclosing loop index, outermost first */
    IqRuleFn rule;  /* IQ_RULE */
    IqCondFn cond;  /* extra condition, or null */
} IqRow;

typedef struct {
    const char *fn; /* the validator's name in its messages */
    uint32_t size;
    int32_t autoOff; /* nAutoMode, -1 none */
    int32_t refOff;  /* nRefMode, -1 none */
    const IqRow *rows;
    size_t nrows;
} IqTable;

/* What a walk knows: the record, the pipe and what the validator fetched. */
typedef struct IqCtx {
    const IqTable *table;
    const uint8_t *rec;
    uint32_t pipe;
    int line;
    uint32_t width, height; /* sensor or pipe size where a rule needs it */
    uint32_t hcgLcg;        /* the sensor attribute's HCG/LCG mode */
    uint32_t refNum[3];     /* stored AF IIR reference counts */
} IqCtx;

#define IQ_NO_UPPER 4294967295LL
#define IQ_ERR_RANGE 0x8001010Au
#define IQ_ERR_NULL 0x8001010Bu
#define IQ_ERR_FAILED 0x80010180u
#define IQ_ERR_ODD 0x80010186u

/* The tables, by validator. */
typedef struct {
    const char *module; /* e.g. "dpc" */
    const IqTable *table;
} IqTableRef;
const IqTableRef *kz_isp_iq_tables(size_t *count);

/* Reads a field of a record (little-endian). */
int64_t kz_isp_iq_read(const uint8_t *rec, uint32_t off, IqType t);
void kz_isp_iq_write(uint8_t *rec, uint32_t off, IqType t, int64_t v);
unsigned kz_isp_iq_type_size(IqType t);

/* Walks a table over a record: 0 when every applying row passes, else the
 * first failure's code (its message logged). */
uint32_t kz_isp_iq_walk(IqCtx *ctx);

/* Logs "[E][%32s][%4d]: " + text under the table's validator name. */
void kz_isp_iq_log(int level, const IqCtx *ctx, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_IQ_ROWS_H */
