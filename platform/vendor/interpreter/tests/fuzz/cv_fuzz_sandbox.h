// The sandbox of the interpreter's fuzz target: two blocks of contiguous
// memory at fixed physical addresses (commands give them minus 0x40000000).
#ifndef KZ_INTERPRETER_CV_FUZZ_SANDBOX_H
#define KZ_INTERPRETER_CV_FUZZ_SANDBOX_H

#include <stdint.h>

namespace kz_cv_fuzz {

constexpr uint64_t kBlock0 = 0x40100000;
constexpr uint64_t kBlock1 = 0x40200000;
constexpr uint32_t kBlockSize = 0x4000;

} // namespace kz_cv_fuzz

#endif
