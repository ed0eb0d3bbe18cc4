/*
 * The chromatic aberration (id 8), demosaic (id 9) and colour correction
 * (id 10) modules' per-pipe state, kept in the pipe's module context.
 *
 * The colour correction module reaches the one process-wide colour holder:
 * a pipe's whole sequence (update, register fill, write-back, setup; at
 * init update and register fill) runs under one process-wide sequence lock
 * taken by the module, so two running pipes never mix their values; the
 * holder's own mutex is taken per operation inside it. The frame snapshots
 * are kept per pipe.
 */
#ifndef KZ_ISP_ALG_COLOR_H
#define KZ_ISP_ALG_COLOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t nLastColorTemp; /* kelvin; 5000 after init */
} IspCacModCtx;

typedef struct {
    uint32_t nLastGain;    /* U22.10; 1024 after init */
    uint32_t nLastLux;     /* U22.10; 51200 after init */
    uint32_t nLastHcgLcg;  /* 1 after init */
} IspDemModCtx;

/* {nTotalGain[0..3], nLux, nColorTemp, nSatDiscount} of a frame. */
typedef struct {
    uint32_t nWord[7];
} IspClcSnapshot;

typedef struct {
    uint32_t nSkip;
    IspClcSnapshot tCur;
    IspClcSnapshot tPrev;
} IspClcModCtx;

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_ALG_COLOR_H */
