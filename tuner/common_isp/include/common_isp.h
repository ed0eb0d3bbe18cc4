/*
 * Sensor and 3A registration of the tuning server's cameras: the sensor
 * object with video input and its bus, the AE, AWB and continuous-AF
 * algorithms with the ISP together with the lens tables, and small helpers
 * for sensor attributes, raw formats and raw files. Messages go to standard
 * output behind "[function]-line: ".
 */
#ifndef KZ_TUNER_COMMON_ISP_H
#define KZ_TUNER_COMMON_ISP_H

#include <stdint.h>
#include <stdio.h>

#include "kz_3a.h"
#include "kz_velarn.h"

/* Per pipe: P-iris with AE, DC-iris with AE, zoom with AF, focus with AF. */
typedef struct {
    int32_t bIrisAe;
    int32_t bDcIrisAe;
    int32_t bZoomAf;
    int32_t bFocusAf;
} COMMON_ISP_LENS_REG_T;

extern COMMON_ISP_LENS_REG_T gIsRegLens[KZ_VIN_MAX_PIPE];

int32_t COMMON_ISP_GetI2cDevNode(uint8_t devNum);
int32_t COMMON_ISP_RegisterSns(uint8_t pipe, uint8_t devNum, int32_t busType, int32_t devNode, const KZ_SNS_OBJ_T *obj);
int32_t COMMON_ISP_UnRegisterSns(uint8_t pipe);
int32_t COMMON_ISP_RegisterAeAlgLib(uint8_t pipe, const KZ_SNS_OBJ_T *obj, const LensIrisObj *iris,
                                    const LensIrisObj *dcIris);
int32_t COMMON_ISP_UnRegisterAeAlgLib(uint8_t pipe);
int32_t COMMON_ISP_RegisterAwbAlgLib(uint8_t pipe);
int32_t COMMON_ISP_UnRegisterAwbAlgLib(uint8_t pipe);
int32_t COMMON_ISP_RegisterCAfAlgLib(uint8_t pipe, const LensAfObj *zoom, const LensAfObj *focus);
int32_t COMMON_ISP_UnRegisterCAfAlgLib(uint8_t pipe);
int32_t COMMON_ISP_GetSnsAttr(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr);
int32_t comm_fmt_2_raw_fmt(int32_t fmt);
int32_t raw_fmt_2_comm_fmt(int32_t bits);
int32_t raw_file_write(const char *path, const void *data, uint32_t size);

/* The tuning server's report prefix. */
#define TUNER_LOG(fmt, ...) printf("[%s]-%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

#endif /* KZ_TUNER_COMMON_ISP_H */
