/*
 * libkz_vo: the SoC's video-output library (display device, video layers
 * and their channels, the graphic layer).
 *
 * A device (0) is set up with its public attributes and enabled; each video
 * layer (0 or 1) gets its attributes, is enabled, has its channels placed
 * and enabled, and is bound to the device; the graphic layer (0), whose
 * pixels are the framebuffer "/dev/fb0", is bound to the device above every
 * video layer. Pictures reach a channel with KZ_VO_SendFrame; the library
 * copies what it needs before it returns, so the caller may release the
 * picture's block at once.
 *
 * A picture is shown from its valid window: the left and top offsets of the
 * frame record (s16OffsetLeft, s16OffsetTop) are the first column and row
 * shown, the right and bottom ones the end (0: the picture's width or
 * height). The window is placed unscaled at the channel's corner and cut at
 * the channel's edges; what a channel leaves uncovered stays black.
 *
 * Results are 0 or a KZ_ERR_VO_* code.
 */
#ifndef KZ_VO_H
#define KZ_VO_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */
#include "kz_sys.h"  /* KZ_VIDEO_FRAME_T */

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ERR_VO_NULL_PTR    0x80080006u /* a required pointer is null */
#define KZ_ERR_VO_ILLEGAL     0x80080003u /* argument out of range */
#define KZ_ERR_VO_INVALID_ID  0x80080002u /* device, layer or channel id out of range */
#define KZ_ERR_VO_NOT_INIT    0x80080010u /* KZ_VO_Init not done */
#define KZ_ERR_VO_NOT_CONFIG  0x80080011u /* attributes not set before enabling */
#define KZ_ERR_VO_NOT_ENABLE  0x80080013u /* the device, layer or channel is not enabled */
#define KZ_ERR_VO_BUSY        0x80080012u /* still enabled, bound or in use */
#define KZ_ERR_VO_NOT_PERM    0x80080009u /* not allowed in this state */
#define KZ_ERR_VO_NOT_BOUND   0x80080014u /* no such binding */
#define KZ_ERR_VO_NOMEM       0x8008000Cu

#define KZ_VO_MAX_DEV        1
#define KZ_VO_MAX_LAYER      2
#define KZ_VO_MAX_GRAPHIC    1
#define KZ_VO_MAX_CHN        64 /* channels of one video layer */
#define KZ_VO_MAX_SIZE       4096

/* Public attributes of the device (five words). */
typedef struct {
    uint32_t u32Mode;       /* 0 device mode (1: the panel's serial interface) */
    uint32_t u32Width;      /* 4 panel timing width */
    uint32_t u32Height;     /* 8 panel timing height */
    uint32_t u32IntfSync;   /* 12 output code (timing table entry) */
    uint32_t u32BgColor;    /* 16 background colour, 0xRRGGBB */
} KZ_VO_PUB_ATTR_T;

typedef struct {
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
} KZ_VO_RECT_T;

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
} KZ_VO_SIZE_T;

/* Attributes of a video layer (twenty words). */
typedef struct {
    KZ_VO_RECT_T stDispRect;    /*  0 where the layer sits on the device */
    KZ_VO_SIZE_T stImageSize;   /* 16 the layer's canvas (channels tile it) */
    uint32_t u32IntfSync;       /* 24 output code */
    int32_t enPixFmt;           /* 28 picture format the layer takes (1 NV12) */
    uint32_t u32DispFrmRate;    /* 32 0: the device's */
    uint32_t u32Reserved0;      /* 36 */
    uint32_t u32FifoDepth;      /* 40 frames a channel queues */
    uint32_t u32ChnNr;          /* 44 channels the layer is split into */
    int32_t s32PoolId;          /* 48 the layer's buffer pool, -1 none */
    uint32_t u32Reserved1[7];   /* 52 */
} KZ_VO_VIDEO_LAYER_ATTR_T;     /* 80 */

/* Attributes of a channel of a video layer. */
typedef struct {
    KZ_VO_RECT_T stRect;        /* inside the layer's canvas */
    uint32_t u32FifoDepth;
} KZ_VO_CHN_ATTR_T;

KZ_API int32_t KZ_VO_Init(void);
KZ_API int32_t KZ_VO_Deinit(void);

/* Device: attributes only while disabled; enabling needs them. */
KZ_API int32_t KZ_VO_SetPubAttr(uint32_t dev, const KZ_VO_PUB_ATTR_T *attr);
KZ_API int32_t KZ_VO_GetPubAttr(uint32_t dev, KZ_VO_PUB_ATTR_T *attr);
KZ_API int32_t KZ_VO_Enable(uint32_t dev);
KZ_API int32_t KZ_VO_Disable(uint32_t dev);

/* Video layers: attributes only while disabled (a canvas of 1 to 4096 in
 * each direction); a layer with an enabled channel cannot be disabled. */
KZ_API int32_t KZ_VO_SetVideoLayerAttr(uint32_t layer, const KZ_VO_VIDEO_LAYER_ATTR_T *attr);
KZ_API int32_t KZ_VO_GetVideoLayerAttr(uint32_t layer, KZ_VO_VIDEO_LAYER_ATTR_T *attr);
KZ_API int32_t KZ_VO_EnableVideoLayer(uint32_t layer);
KZ_API int32_t KZ_VO_DisableVideoLayer(uint32_t layer);
/* A layer is bound to one enabled device at a time. */
KZ_API int32_t KZ_VO_BindVideoLayer(uint32_t layer, uint32_t dev);
KZ_API int32_t KZ_VO_UnBindVideoLayer(uint32_t layer, uint32_t dev);
/* The graphic layer (the framebuffer) over an enabled device. */
KZ_API int32_t KZ_VO_BindGraphicLayer(uint32_t gLayer, uint32_t dev);
KZ_API int32_t KZ_VO_UnBindGraphicLayer(uint32_t gLayer, uint32_t dev);

/* Channels of an enabled layer: the rectangle must lie inside the layer's
 * canvas; attributes only while the channel is disabled. */
KZ_API int32_t KZ_VO_SetChnAttr(uint32_t layer, uint32_t chn, const KZ_VO_CHN_ATTR_T *attr);
KZ_API int32_t KZ_VO_GetChnAttr(uint32_t layer, uint32_t chn, KZ_VO_CHN_ATTR_T *attr);
KZ_API int32_t KZ_VO_EnableChn(uint32_t layer, uint32_t chn);
KZ_API int32_t KZ_VO_DisableChn(uint32_t layer, uint32_t chn);

/* Shows a picture (4:2:0 planar, NV12 or NV21, 2 to 4096 pixels each way,
 * plane addresses physical) on an enabled channel of an enabled layer.
 * `timeout` in ms is kept for the device's meaning; the host never waits. */
KZ_API int32_t KZ_VO_SendFrame(uint32_t layer, uint32_t chn, const KZ_VIDEO_FRAME_T *frame, int32_t timeout);

#ifdef __cplusplus
}

static_assert(sizeof(KZ_VO_PUB_ATTR_T) == 20, "KZ_VO_PUB_ATTR_T layout");
static_assert(sizeof(KZ_VO_VIDEO_LAYER_ATTR_T) == 80, "KZ_VO_VIDEO_LAYER_ATTR_T layout");
static_assert(sizeof(KZ_VO_CHN_ATTR_T) == 20, "KZ_VO_CHN_ATTR_T layout");
#endif

#endif /* KZ_VO_H */
