/* Starting the common pools from a plan. */
#include <stdio.h>

#include "kz_tuning_params.h"

namespace {

/* Stores the plan and makes the pools: 0 or -1. */
int startPools(const KZ_POOL_FLOORPLAN_T *plan)
{
    int32_t ret = KZ_POOL_SetConfig(plan);
    if (ret != 0) {
        printf("KZ_POOL_SetConfig fail!Error Code:0x%X\n", static_cast<unsigned>(ret));
        return -1;
    }
    printf("KZ_POOL_SetConfig success!\n");
    ret = KZ_POOL_Init();
    if (ret != 0) {
        printf("KZ_POOL_Init fail!!Error Code:0x%X\n", static_cast<unsigned>(ret));
        return -1;
    }
    printf("KZ_POOL_Init success!\n");
    return 0;
}

/* A failing exit is only reported. */
void exitPools()
{
    int32_t ret = KZ_POOL_Exit();
    if (ret != 0)
        printf("KZ_POOL_Exit fail!!Error Code:0x%X\n", static_cast<unsigned>(ret));
}

} // namespace

/* A plan that cannot be made is refused before the pools are touched. */
int TuningParams::CommPoolInit(CommPoolTable *table, KZ_POOL_FLOORPLAN_T *plan)
{
    KZ_POOL_FLOORPLAN_T built;
    if (CommPoolPlan(*table, &built) != 0)
        return -1;
    exitPools();
    *plan = built;
    return startPools(plan);
}

int TuningParams::SampleCommPoolInit(const KZ_VIN_PIPE_ATTR_T *pipe, const KZ_VIN_DEV_ATTR_T *dev,
                                     const KZ_VIN_CHN_ENTRY_T chn[KZ_VIN_MAX_CHN], KZ_POOL_FLOORPLAN_T *plan,
                                     int32_t extraBlkCnt)
{
    KZ_POOL_FLOORPLAN_T built;
    if (SampleCommPoolPlan(pipe, dev, chn, &built, extraBlkCnt) != 0)
        return -1;
    exitPools();
    *plan = built;
    return startPools(plan);
}
