// Lens-distortion values into the GDC engine words.
#include "kz_ldc.h"

// Switches dewarping on in a GDC configuration and copies the aspect and ratios across without
// scaling; both pointers are tested before the first write, so -1 means cfg is untouched.
extern "C" int32_t TransferLDCCfg(const KZ_LDC_VALUES_T *values, KZ_IVPS_GDC_CFG_T *cfg)
{
    if (!values || !cfg)
        return -1;
    cfg->bDewarpEnable = 1;
    cfg->eDewarpType = KZ_LDC_DEWARP_TYPE;
    cfg->eAspect = values->bAspect;
    cfg->nXRatio = values->nXRatio;
    cfg->nYRatio = values->nYRatio;
    cfg->nXYRatio = values->nXYRatio;
    cfg->nCenterXOffset = values->nCenterXOffset;
    cfg->nCenterYOffset = values->nCenterYOffset;
    cfg->nDistortionRatio = values->nDistortionRatio;
    return 0;
}
