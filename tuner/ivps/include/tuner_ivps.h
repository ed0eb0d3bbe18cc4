/*
 * Image-processing groups of the tuning server's cameras (group 3 x pipe +
 * channel) and the check frame written under "/opt/data/" after a group
 * starts.
 */
#ifndef KZ_TUNER_IVPS_H
#define KZ_TUNER_IVPS_H

#include <stdint.h>

#include "kz_ivps.h"
#include "kz_ldc.h"
#include "kz_tuning_params.h"

/* The one pipeline record, rebuilt for each group. */
extern KZ_IVPS_PIPELINE_ATTR_T stPipelineAttr;

/* Offset of the distortion configuration in the pipeline record (the GDC
 * engine words of the group's input filter). */
#define TUNER_LDC_CFG_OFFSET 96

/* The check frame's reads: each waits up to 100 ms; an empty output is read
 * again, at most this many reads in all. */
#define TUNER_CHECK_FRAME_WAIT_MS 100
#define TUNER_CHECK_FRAME_READS 30

int32_t IvpsInit(void);
int32_t SampleIvpsStart(uint32_t grp, const KZ_TUNING_LDC_PARAM *ldc, const KZ_LDC_VALUES_T *ldcValues,
                        KZ_VIN_CHN_ENTRY_T chnAttr, uint32_t frameRate);
int32_t IvpsExit(uint32_t grp);
int32_t IvpsDeinit(void);
int32_t LoadGDCLDCCfg(const KZ_TUNING_LDC_PARAM *ldc, KZ_IVPS_GDC_CFG_T *cfg);
int32_t GetFrame(uint32_t grp);
void SaveFileExt(const KZ_VIDEO_FRAME_T *frame, int32_t chn, const char *dir, const char *name);

/* The LDC values of an external set: its block from the byte before
 * bAspect. */
const KZ_LDC_VALUES_T *TunerLdcValues(const KZ_TUNING_LDC_PARAM *ldc);

#endif /* KZ_TUNER_IVPS_H */
