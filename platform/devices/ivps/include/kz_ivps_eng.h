/*
 * Host controls of the simulated TDP and GDC engines behind /dev/ivps_tdp0
 * and /dev/ivps_gdc0, for tests and benchmarks. The nodes are registered
 * when libkz_ivps loads on a host; these calls are exported by it and are
 * not part of the device library.
 *
 * The engines' own conventions (the library hands them on as they are):
 * - the GDC perspective matrix maps an output pixel (x, y, 1) to the source
 *   point (X / W, Y / W) with (X, Y, W) = M (x, y, 1); its elements are
 *   fixed point with KZ_IVPS_GDC_MATRIX_ONE standing for 1;
 * - a GDC user mesh is nMeshWidth x nMeshHeight points in row order, each
 *   a kz_ivps_mesh_point: the source point, in 1/KZ_IVPS_GDC_MESH_ONE
 *   pixels, of output pixel (i (W - 1) / (nMeshWidth - 1),
 *   j (H - 1) / (nMeshHeight - 1)); between the points the source point is
 *   interpolated. The table must hold every point (its size, as the job
 *   gives it, at least 8 x points bytes): the engine reads nothing past it;
 * - a TDP aspect alignment of 0 centres the picture, 1 puts it at the start
 *   (left, top), 2 at the end; the part of the output outside the picture
 *   is black.
 */
#ifndef KZ_IVPS_ENG_H
#define KZ_IVPS_ENG_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_IVPS_GDC_MATRIX_ONE (1LL << 20)
#define KZ_IVPS_GDC_MESH_ONE   16

typedef struct {
    int32_t nX; /* source x, 1/KZ_IVPS_GDC_MESH_ONE pixels */
    int32_t nY; /* source y */
} kz_ivps_mesh_point;

typedef enum {
    KZ_IVPS_ENG_TDP = 0,
    KZ_IVPS_ENG_GDC = 1,
} kz_ivps_eng_engine;

/* The "command" that stands for opening the node in kz_ivps_eng_fail. */
#define KZ_IVPS_ENG_OPEN 0u

typedef struct {
    uint32_t nOpens;        /* successful opens */
    uint32_t nCommands;     /* ioctl commands, failed ones included */
    uint32_t nCmd[16];      /* by command number - 0x1010 (0x1011 send at 1 ...) */
    uint32_t nJobs;         /* frames produced */
    uint32_t nOverlaps;     /* jobs whose attributes came while another job was in flight */
    uint32_t nOpenFds;      /* descriptors open now */
} kz_ivps_eng_stats;

/* The next `cmd` command (or the next open, KZ_IVPS_ENG_OPEN) of the engine
 * fails with errno `err`, once. */
KZ_API void kz_ivps_eng_fail(kz_ivps_eng_engine eng, uint32_t cmd, int err);
/* The engine answers its next job with no frame. */
KZ_API void kz_ivps_eng_drop_next(kz_ivps_eng_engine eng);
/* While set, jobs are answered without any pixel work (overhead runs). */
KZ_API void kz_ivps_eng_no_work(kz_ivps_eng_engine eng, int on);
/* Counters since the last reset; the reset also clears pending failures. */
KZ_API void kz_ivps_eng_stats_get(kz_ivps_eng_engine eng, kz_ivps_eng_stats *out);
KZ_API void kz_ivps_eng_reset(kz_ivps_eng_engine eng);
/* The last job attributes (tdp_job, gdc_drv_attr) the engine was given and
 * the last frame record sent; 0 when none, else the bytes copied. */
KZ_API uint32_t kz_ivps_eng_last_attr(kz_ivps_eng_engine eng, void *buf, uint32_t size);
KZ_API uint32_t kz_ivps_eng_last_frame(kz_ivps_eng_engine eng, void *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVPS_ENG_H */
