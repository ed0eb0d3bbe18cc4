/*
 * Test hooks of the rear camera: the process-wide values back to their
 * start (connection flag, first-tape flag, pending report, ACC and power
 * cord state), and a look at an object's flags, record type and pipeline.
 */
#ifndef KZ_EXTCAM_TESTING_H
#define KZ_EXTCAM_TESTING_H

#include "kz_avencode.h"
#include "kz_camera_ex.h"
#include "kz_extcam.h"
#include "kz_ivpsinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExtCamTestState {
    int bRecIvps, bRtspIvps, bRecEnc, bRtspEnc, bRtsp, bTape, bPrev, bRawRunning;
    TAVEncObjt *hRecEnc;
    TIVPSInfo *hRecIvps;
} ExtCamTestState;

KZ_API void ExtCamTestReset(void);
/* bit 0 recording, 1 active, 2 switching, 3 plugged; -1 for a bad object. */
KZ_API int ExtCamTestFlags(TKZExtCam *cam);
KZ_API int ExtCamTestRecType(TKZExtCam *cam);
KZ_API int ExtCamTestHasTape(TKZExtCam *cam);
KZ_API TCameraEx *ExtCamTestRawCam(TKZExtCam *cam);
KZ_API void ExtCamTestParts(TKZExtCam *cam, ExtCamTestState *out);

#ifdef __cplusplus
}
#endif

#endif /* KZ_EXTCAM_TESTING_H */
