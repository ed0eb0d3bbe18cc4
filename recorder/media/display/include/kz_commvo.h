/*
 * The video-output helpers (log tag "CommVO"): bring the SoC's video output
 * up and down from one configuration record: the device's public
 * attributes, the video layers, the channel tiling of each layer and the
 * layer bindings, and the graphic layer over them.
 *
 * Channel tiling by mode (channels, grid): 0: 1, 1 x 1; 1: 2, 2 x 2; 2: 4,
 * 2 x 2; 3: 8, 3 x 3; 4: 9, 3 x 3; 5: 16, 4 x 4; 6: 25, 5 x 5; 7: 36, 6 x 6;
 * 8: 49, 7 x 7; 9: 64, 8 x 8; 10: 8 channels in 2 columns and 4 rows.
 * Channel i of a grid of n columns and m rows over a W x H layer sits at
 * x = W / n x (i mod n) and y = H / m x (i div n), each rounded down to a
 * multiple of 16, and is W / n (rounded down to 16) by H / m (rounded down
 * to 2).
 *
 * Results are 0 or the failing library code unless stated otherwise.
 */
#ifndef KZ_COMMVO_H
#define KZ_COMMVO_H

#include <stdint.h>

#include "kz_root.h"
#include "kz_vo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VO_MAX_LAYERS 2
#define VO_CHN_MODE_MAX 10

/* One video layer of the configuration (32 words). */
typedef struct VOLayerCfg {
    uint32_t u32LayerId;                /*  0 */
    uint32_t u32Reserved0;              /*  4 */
    KZ_VO_VIDEO_LAYER_ATTR_T stAttr;    /*  8 its FIFO depth is the record's */
    uint32_t u32ChnMode;                /* 88 channel tiling mode 0..10 */
    uint32_t u32Reserved1[9];           /* 92 */
} VOLayerCfg;                           /* 128 */

/* The video output as StartVO and StopVO take it. */
typedef struct VOConfig {
    uint32_t u32DevId;
    KZ_VO_PUB_ATTR_T stPubAttr;         /* five words */
    uint32_t u32FifoDepth;
    uint32_t u32LayerNum;               /* video layers in use, up to 2 */
    VOLayerCfg astLayer[VO_MAX_LAYERS];
    uint32_t bGraphicLayer;             /* bind the graphic layer */
    uint32_t u32GraphicLayer;           /* its id */
} VOConfig;

/* The device, its layers with their channels and bindings, then the graphic
 * layer. A failure undoes, in reverse order, what was done for the failing
 * layer and the device; layers brought up before it stay up. -1 for a null
 * record. */
KZ_API int32_t StartVO(VOConfig *cfg);
/* Each layer's channels, the layer and its binding, the graphic layer's
 * binding, the device. 1 (0 for a null record). */
KZ_API int32_t StopVO(VOConfig *cfg);

/* Public attributes, then enable (tried 4 times in all, 10 ms apart). */
KZ_API int32_t StartVODev(uint32_t dev, const KZ_VO_PUB_ATTR_T *attr);
KZ_API int32_t StopVODev(uint32_t dev);
KZ_API int32_t StartVOLayer(uint32_t layer, const KZ_VO_VIDEO_LAYER_ATTR_T *attr);
KZ_API int32_t StopVOLayer(uint32_t layer);
/* Tiles the layer by `mode` (above 10: -1) and enables the channels. */
KZ_API int32_t StartVOChnl(uint32_t layer, uint32_t mode, uint32_t fifoDepth);
KZ_API int32_t StopVOChnl(uint32_t layer, uint32_t mode);
/* Channels of a tiling mode (0 for a mode above 10). */
KZ_API uint32_t GetVOChnNum(uint32_t mode);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(VOLayerCfg) == 128, "VOLayerCfg layout");
static_assert(offsetof(VOLayerCfg, stAttr.u32FifoDepth) == 8 + 40, "FIFO depth is the attributes' eleventh word");
static_assert(offsetof(VOLayerCfg, u32ChnMode) == 22 * 4, "channel mode is the block's 23rd word");
#endif

#endif /* KZ_COMMVO_H */
