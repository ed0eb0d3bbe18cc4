// Handle creation and one run over a package whose "topo.bin" is the fuzzed
// input, beside one fixed compiled model ("plain.neu"): creation refuses the
// topology or gives a handle whose context, buffers and run all work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "joint_fixture.h"
#include "kz_interpreter.h"
#include "kz_run_joint.h"
#include "npu_sdk_testing.h"

namespace {

// Drops the driver's log lines, which refused inputs could otherwise produce in great number.
void quiet(const char *, void *) {}

// Filled once by start() and then copied into the package of every input.
std::vector<uint8_t> g_model;

bool start() {
    KZ_NPU_ATTR_T attr{0, 0, 0};
    KZ_NPU_Init_with_attr(&attr);
    KZ_NPU_SDK_EX_Init();
    kz_npu_sdk_set_log_sink(quiet, nullptr);
    // The runs work in <build>/npu_halcyon/run_joint/joint_handle_fuzz_work.
    std::ifstream f("../fuzz_seeds/plain.bin", std::ios::binary);
    g_model.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (g_model.empty())
        std::abort();  // without the model no package could load
    return true;
}

} // namespace

// Only the topology varies between inputs; the compiled model stays the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = start();
    (void)started;
    jfix::Bytes pkg = jfix::package({jfix::Entry{"topo.bin", jfix::Bytes(data, data + size)},
                                     jfix::Entry{"plain.neu", g_model}});
    KZ_JOINT_HANDLE h = nullptr;
    // A refused topology is an ordinary outcome, and there is no handle to destroy.
    if (KZ_JOINT_CreateHandle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size())) != 0)
        return 0;
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    KZ_U32 usage = 0;
    // Called to exercise the query; the figure is not used.
    KZ_JOINT_GetCMMUsage(h, &usage);
    if (KZ_JOINT_CreateExecutionContext(h, &ctx) == 0) {
        // The records start zeroed, so those never allocated are still in a known state when freed
        // below.
        std::vector<KZ_JOINT_IO_BUFFER_T> in(info->nInputSize), out(info->nOutputSize);
        bool ok = true;
        uint64_t total = 0;
        for (uint32_t i = 0; i < info->nInputSize; ++i)
            total += info->pInputs[i].nSize;
        for (uint32_t i = 0; i < info->nOutputSize; ++i)
            total += info->pOutputs[i].nSize;
        // Caps the buffers at 1 MiB in all, so a topology declaring huge tensors skips the run:
        // two tensors of 600000 bytes give 1200000, over 1048576. The 64-bit sum keeps large
        // 32-bit sizes from wrapping under the cap.
        ok = total < (1u << 20);
        for (uint32_t i = 0; ok && i < info->nInputSize; ++i) {
            ok = KZ_JOINT_AllocBuffer(&info->pInputs[i], &in[i], KZ_JOINT_ABST_CACHED) == 0;
            if (ok && in[i].pVirAddr)
                std::memset(in[i].pVirAddr, static_cast<int>(i + 1), in[i].nSize);
        }
        // The test of ok stops at the first failed allocation.
        for (uint32_t i = 0; ok && i < info->nOutputSize; ++i)
            ok = KZ_JOINT_AllocBuffer(&info->pOutputs[i], &out[i], KZ_JOINT_ABST_CACHED) == 0;
        if (ok) {
            KZ_JOINT_IO_T io;
            std::memset(&io, 0, sizeof io);
            io.pInputs = in.data();
            io.nInputSize = info->nInputSize;
            io.pOutputs = out.data();
            io.nOutputSize = info->nOutputSize;
            // The result is ignored: a run may fail, but it must not crash.
            KZ_JOINT_RunSync(h, ctx, &io);
        }
        // Reached after a skipped or partial allocation too, so every record is freed whether or
        // not it was filled.
        for (auto &b : in)
            KZ_JOINT_FreeBuffer(&b);
        for (auto &b : out)
            KZ_JOINT_FreeBuffer(&b);
        // The context goes before the handle it was created from.
        KZ_JOINT_DestroyExecutionContext(ctx);
    }
    KZ_JOINT_DestroyHandle(h);
    return 0;
}
