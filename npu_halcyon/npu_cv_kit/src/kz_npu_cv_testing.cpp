/*
 * Forwards two SimPar counters, unchanged, to callers through functions with C linkage.
 */
#include "kz_npu_cv_testing.h"

#include "npu_mcodegen/sim_par.h"

extern "C" {

uint64_t KZ_NPU_CV_TEST_CompileCount(void) { return SimPar::compile_count(); }

uint64_t KZ_NPU_CV_TEST_SimParCount(void) { return SimPar::created_count(); }

} // extern "C"
