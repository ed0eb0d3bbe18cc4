// Any bytes as a sensor file, then its pool stages and plan: no crash, no
// undefined arithmetic, and a plan only of sizes that fit.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_file.h"
#include "kz_tuning_params.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The loaders report on standard output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemFile file("sns.ini");
    file.set(data, size);
    TuningParams sns;
    sns.LoadSnsIni(file.path());
    KZ_ISP_PARAM isp;
    isp.nViBlkCnt = 17;
    isp.nNpuBlkCnt = 5;
    isp.nIvpsBlkCnt = 5;
    isp.nVencBlkCnt = 2;
    CommPoolTable table;
    for (uint8_t mode = 0; mode < 3; mode++)
        sns.CommPoolRange(&table, size > 0 ? data[0] : 0, mode, isp);
    KZ_POOL_FLOORPLAN_T plan;
    if (TuningParams::CommPoolPlan(table, &plan) == 0) {
        for (const KZ_POOL_CONFIG_T &e : plan.CommPool)
            if (e.u64BlkSize > 0x7FFFFFFFu)
                abort();
    } else if (!table.overflowed() && table.blocks().size() <= 16) {
        abort();
    }
    TuningParams copy = sns;
    return copy.nSnsNum;
}
