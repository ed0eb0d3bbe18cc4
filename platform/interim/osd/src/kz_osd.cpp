// On-screen text until it lands: objects that hold what they were made with
// and draw nothing.
#include <cstdlib>

#include "kz_osd.h"

struct OSDObject {
    int32_t nGrp;
    int32_t nFilter;
    uint32_t nWidth;
    uint32_t nHeight;
    int32_t bRotated;
};

int InitOSD(int)
{
    return 1;
}

void UnInitOSD(void) {}

OSDObject *CreateOSD(int32_t grp, int32_t filter, uint32_t width, uint32_t height, int32_t rotated, int32_t)
{
    auto *osd = static_cast<OSDObject *>(calloc(1, sizeof(OSDObject)));
    if (!osd)
        return nullptr;
    osd->nGrp = grp;
    osd->nFilter = filter;
    osd->nWidth = width;
    osd->nHeight = height;
    osd->bRotated = rotated;
    return osd;
}

int StartOSD(OSDObject *osd)
{
    return osd ? 1 : 0;
}

void StopOSD(OSDObject *) {}

void DestroyOSD(OSDObject *osd)
{
    free(osd);
}

void UpdateOSDHW(OSDObject *) {}
