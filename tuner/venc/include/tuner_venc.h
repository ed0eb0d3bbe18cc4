/*
 * Encoder channels of the tuning server's cameras and the links that feed
 * them: channel c of pipe p is encoder channel (and image-processing group)
 * 3 x p + c.
 */
#ifndef KZ_TUNER_VENC_H
#define KZ_TUNER_VENC_H

#include <stdint.h>

#include "kz_sys.h"
#include "kz_velarn.h"
#include "kz_venc.h"

/* The manual path's state per pipe: word 1 the video input device, word 3
 * the encoder channel created last. */
typedef struct {
    uint32_t nReserved0;
    uint32_t nDevNum;
    uint32_t nReserved1;
    uint32_t nVencChn;
} TUNER_VENC_SLOT_T;

#define TUNER_VENC_SLOTS 64
extern TUNER_VENC_SLOT_T g_venc[TUNER_VENC_SLOTS];

/* The channel record of both creation paths (manual: the VencManualInit
 * column); h265: encoder type other than 0. */
void VencFillChnAttr(int manual, int h265, uint32_t w, uint32_t h, uint32_t frameRate, uint8_t chn,
                     KZ_VENC_CHN_ATTR_T *attr);

int32_t VencInit(uint8_t pipe, uint8_t chn, uint8_t encType, KZ_VIN_CHN_ENTRY_T chnAttr, uint32_t frameRate);
int32_t VencDeInit(uint8_t pipe);
int32_t VencManualInit(uint8_t pipe, uint8_t chn, uint8_t encType, uint32_t devNum, uint32_t nonImgWidth,
                       uint32_t nonImgHeight, uint32_t frameRate, KZ_VIN_CHN_ENTRY_T chnAttr);
int32_t VencManualDeInit(uint8_t pipe);

/* The link pairs of channel c: with image processing {17, pipe, c} to
 * {13, n, 0} and {13, n, 0} to {7, 0, n}; without, {17, pipe, c} to
 * {7, 0, n}. Returns the number of pairs (1 or 2). */
int VencLinkPairs(uint8_t pipe, uint8_t chn, int ivps, KZ_MOD_CHN_T src[2], KZ_MOD_CHN_T dst[2]);
int32_t VIN_Link_VENC(uint8_t pipe, int32_t ivpsEnable);
int32_t VIN_UnLink_VENC(uint8_t pipe, int32_t ivpsEnable);

#endif /* KZ_TUNER_VENC_H */
