// Model handles from arbitrary bytes: creation either refuses them or gives
// a handle whose descriptions, contexts and destruction all work.
#include <stddef.h>
#include <stdint.h>

#include "kz_interpreter.h"
#include "kz_interpreter_external.h"
#include "npu_sdk_testing.h"

namespace {

// Feeds arbitrary bytes to handle creation and, when a handle results, reads its descriptions,
// creates a context for each batch size and type, and destroys everything again. The NPU library
// is initialised and logging silenced once, on the first input. What is read goes into a sum, so
// that the accesses really take place.
void quiet(const char *, void *) {}

bool start() {
    KZ_NPU_ATTR_T attr{0, 0, 0};
    KZ_NPU_Init_with_attr(&attr);
    kz_npu_sdk_set_log_sink(quiet, nullptr);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = start();
    (void)started;
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    if (KZ_NPU_SDK_EX_Create_handle(&h, data, static_cast<uint32_t>(size)) != 0)
        return 0;
    const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX_Get_io_info(h);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < io->nInputSize; ++i)
        sum += io->pInputs[i].nInnerSize + (io->pInputs[i].pName[0] != 0);
    for (uint32_t i = 0; i < io->nOutputSize; ++i)
        sum += io->pOutputs[i].nInnerSize;
    if (const KZ_NPU_SDK_EX_RTV_INFO_T *rtv = KZ_NPU_SDK_EX_Get_RTV_info(h))
        sum += rtv->nRtvNum;
    // Stays 0 if the query fails, which skips the loops below.
    uint32_t max = 0;
    KZ_NPU_SDK_EX2_GetMaxBatchSize(h, &max);
    KZ_NPU_SDK_EX2_CONTEXT_T ctx = nullptr;
    for (uint32_t type = 1; type <= 2; ++type) {
        // The cap of 16 bounds the work a model with a huge batch size could cause.
        for (uint32_t b = 1; b <= max && b <= 16; ++b) {
            KZ_NPU_SDK_EX2_BATCH_INFO_T info{static_cast<KZ_NPU_SDK_EX2_BATCH_TYPE_E>(type), b};
            if (KZ_NPU_SDK_EX2_CreateExecutionContext(h, &ctx, &info) == 0) {
                sum += KZ_NPU_SDK_EX2_GetIOInfo(ctx)->nInputSize;
                KZ_NPU_SDK_EX2_DestroyExecutionContext(ctx);
            }
        }
    }
    KZ_NPU_SDK_EX_Destroy_handle(h);
    // Returning a value derived from the sum keeps the compiler from dropping the reads.
    return sum == 0xFFFFFFFFFFFFFFFFull;
}
