/*
 * Test hooks of libkz_npu_cv_kit, for the library's own tests and
 * benchmarks only: how often the machine-code generator ran.
 */
#ifndef KZ_NPU_CV_TESTING_H
#define KZ_NPU_CV_TESTING_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* Compilations that ended in machine code, process-wide. */
KZ_API uint64_t KZ_NPU_CV_TEST_CompileCount(void);
/* Compilation objects (one per runner that compiled) made, process-wide. */
KZ_API uint64_t KZ_NPU_CV_TEST_SimParCount(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_NPU_CV_TESTING_H */
