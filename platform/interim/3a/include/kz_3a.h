/*
 * libkz_3a: auto exposure and white balance of the camera pipes (0..7).
 */
#ifndef KZ_3A_H
#define KZ_3A_H

#include <stdint.h>

#include "kz_root.h"    /* KZ_API */
#include "kz_velarn.h"  /* KZ_SNS_OBJ_T */

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the sensor registration. */
#define KZ_3A_ERR_NULL_PTR   2 /* the object lacks an exposure operation */
#define KZ_3A_ERR_PIPE       5 /* pipe out of range */
#define KZ_3A_ERR_REGISTER   6 /* the registration failed */

#define KZ_ISP_IQ_AE_PARAM_SIZE 9944

/* The AE tuning record ("IQ_AE"); byte 0 switches automatic exposure on. */
typedef struct {
    uint8_t nEnable;
    uint8_t nParams[KZ_ISP_IQ_AE_PARAM_SIZE - 1];
} KZ_ISP_IQ_AE_PARAM_T;

/* Loads the IQ_AE and IQ_AWB records of an IQ bin file: 0, or -1 for a null
 * name, a pipe out of range or a file that does not load. */
KZ_API int32_t KZ_ISP_3A_LoadBinParams(uint32_t pipe, const char *path);

KZ_API int32_t KZ_ISP_ALG_AeRegisterSensor(uint32_t pipe, const KZ_SNS_OBJ_T *obj);
KZ_API int32_t KZ_ISP_ALG_AeUnRegisterSensor(uint32_t pipe);

/* The algorithm entries put into KZ_ISP_ALG_LIB_FUNCS_T records. */
KZ_API int32_t KZ_ISP_ALG_AeInit(uint32_t pipe, void *initParam, void *result);
KZ_API int32_t KZ_ISP_ALG_AeRun(uint32_t pipe, void *input, void *result);
KZ_API int32_t KZ_ISP_ALG_AeDeInit(uint32_t pipe);
KZ_API int32_t KZ_ISP_ALG_AwbInit(uint32_t pipe, void *initParam, void *result);
KZ_API int32_t KZ_ISP_ALG_AwbRun(uint32_t pipe, void *input, void *result);
KZ_API int32_t KZ_ISP_ALG_AwbDeInit(uint32_t pipe);

/* 0, or -1 for a null record or a pipe whose AE is not initialised. */
KZ_API int32_t KZ_ISP_IQ_GetAeParam(uint32_t pipe, KZ_ISP_IQ_AE_PARAM_T *param);
KZ_API int32_t KZ_ISP_IQ_SetAeParam(uint32_t pipe, const KZ_ISP_IQ_AE_PARAM_T *param);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_ISP_IQ_AE_PARAM_T) == 9944, "IQ_AE record");
#endif

#endif /* KZ_3A_H */
