/*
 * libkz_mipi: the MIPI receiver of the SoC's capture devices (receivers
 * 0..3, one per capture device). Results are 0 or a KZ_ERR_MIPI_* code.
 */
#ifndef KZ_MIPI_H
#define KZ_MIPI_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ERR_MIPI_ILLEGAL_PARAM 0x8003010Au
#define KZ_ERR_MIPI_NULL_PTR      0x8003010Bu
#define KZ_ERR_MIPI_NOT_INIT      0x80030110u

#define KZ_MIPI_RX_MAX_DEV 4

typedef struct {
    uint32_t eLaneNum;   /* data lanes */
    uint32_t eDataRate;  /* lane rate class */
    uint32_t ePhySel;    /* PHY the lanes come in on */
    uint8_t nLaneMap0;
    uint8_t nLaneMap1;
    uint8_t nLaneMap2;
    uint8_t nLaneMap3;
    uint8_t nLaneMap4;
    uint8_t nPad[3];
} KZ_MIPI_RX_ATTR_T;     /* 20 */

KZ_API int32_t KZ_MIPI_RX_Init(void);
KZ_API int32_t KZ_MIPI_RX_DeInit(void);
KZ_API int32_t KZ_MIPI_RX_Reset(uint8_t dev);
KZ_API int32_t KZ_MIPI_RX_SetAttr(uint8_t dev, const KZ_MIPI_RX_ATTR_T *attr);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_MIPI_RX_ATTR_T) == 20, "MIPI receiver attribute layout");
#endif

#endif /* KZ_MIPI_H */
