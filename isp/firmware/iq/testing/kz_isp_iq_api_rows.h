/*
 * The rows of the KZ_ISP_IQ_* Set and Get pairs, as the operations run them:
 * per module family the record size, the validator, the Set pattern and the
 * Get source with its result rule. The public operations are one row each;
 * the tests and the fuzz target walk the same rows (test-only header).
 */
#ifndef KZ_ISP_IQ_API_ROWS_H
#define KZ_ISP_IQ_API_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "kz_isp_iq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IQ_ERR_UNSUPPORTED 0x80010114u

typedef enum {
    IQ_SET_DIRECT,      /* the validator's result unchanged */
    IQ_SET_WRAPPED,     /* a failure logged "Error [%x]: %s", -1 becoming 0x80010180 */
    IQ_SET_UNSUPPORTED, /* the validator runs (and stores), 0x80010114 always */
    IQ_SET_NONE,        /* no record: the common checks, then 0 */
} IqSetPattern;

typedef enum {
    IQ_GET_COPY,             /* the database copy, its result */
    IQ_GET_COPY_UNSUPPORTED, /* the database copy, 0x80010114 always */
    IQ_GET_COPY_WRAPPED,     /* the database copy, its failure wrapped as a Set's */
    IQ_GET_PFR,              /* the database copy, then the pipe's model names and their result */
    IQ_GET_NPU,              /* the noise-reduction task's model table, its result */
    IQ_GET_EIS,              /* the pipe's stored stabilisation settings */
    IQ_GET_WNR,              /* the WNR task's parameters, their result */
    IQ_GET_NONE,             /* no record: the common checks, then 0 */
} IqGetRule;

typedef void (*IqDumpFn)(const char *fn, int line, const void *rec);

typedef struct {
    const char *family;   /* "Dpc": KZ_ISP_IQ_SetDpcParam / KZ_ISP_IQ_GetDpcParam */
    uint32_t size;        /* record bytes, 0 without a record */
    uint32_t moduleId;    /* the IQ bin module id, 0 none */
    IqBinCfgFn validator; /* null without a record */
    IqSetPattern set;
    const char *setText; /* the wrapped Set's failure text */
    uint8_t privateCopy; /* the validator rewrites fields: it gets a copy */
    uint8_t database;    /* the record lives in the ISP parameter database */
    IqGetRule get;
    uint32_t (*copy)(uint32_t pipe, void *rec); /* the database copy */
    const char *getText;                        /* the wrapped Get's failure text */
    IqDumpFn dump;                              /* the Get's info dump, or null */
} IqApiRow;

const IqApiRow *kz_isp_iq_api_rows(size_t *count);
/* The row of a family name, or null. */
const IqApiRow *kz_isp_iq_api_row(const char *family);

/* The operations of a row under the caller's name and line. */
uint32_t kz_isp_iq_api_set(const IqApiRow *row, const char *fn, int line, uint32_t pipe, const void *rec);
uint32_t kz_isp_iq_api_get(const IqApiRow *row, const char *fn, int line, uint32_t pipe, void *rec);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_IQ_API_ROWS_H */
