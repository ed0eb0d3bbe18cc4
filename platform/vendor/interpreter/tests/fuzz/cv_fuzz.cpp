// The command-model interpreter over fuzzed model bytes, in a small sandbox:
// two blocks of contiguous memory and the OCM. Whatever the bytes, a run
// ends with a result and touches nothing outside the sandbox.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cv_fuzz_sandbox.h"
#include "cv_machine.h"
#include "kz_sys.h"
#include "npu_sim_model.pb.h"

namespace {

struct Block {
    uint64_t phys;
    std::vector<uint8_t> bytes;
};

Block g_blocks[2] = {{kz_cv_fuzz::kBlock0, std::vector<uint8_t>(kz_cv_fuzz::kBlockSize)},
                     {kz_cv_fuzz::kBlock1, std::vector<uint8_t>(kz_cv_fuzz::kBlockSize)}};
int g_maps = 0;

} // namespace

extern "C" {

void *KZ_SYS_Mmap(uint64_t phyaddr, uint32_t size) {
    for (Block &b : g_blocks)
        if (phyaddr >= b.phys && size <= b.bytes.size() && phyaddr - b.phys <= b.bytes.size() - size) {
            ++g_maps;
            return b.bytes.data() + (phyaddr - b.phys);
        }
    return nullptr;
}

int32_t KZ_SYS_Munmap(void *, uint32_t) {
    --g_maps;
    return 0;
}

int32_t KZ_SYS_LogPrint_Ex(int32_t, const char *, int32_t, const char *, ...) { return 0; }

int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n) {
    static std::vector<uint8_t> ocm(kz_cv::kOcmSize);
    npu_sim::VortexModel m;
    if (!m.ParseFromArray(d, static_cast<int>(n)))
        return 0;
    kz_cv::Outcome out;
    uint32_t partition = n > 0 ? d[n - 1] & 1 : 0;
    kz_cv::execute(m, ocm, kz_cv::windowOf(n % 3 == 0 ? 3 : 0, partition), false, &out);
    if (g_maps != 0)
        __builtin_trap(); // a mapping left behind
    return 0;
}

} // extern "C"
