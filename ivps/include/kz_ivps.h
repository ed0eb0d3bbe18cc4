/*
 * libkz_ivps: the image-processing library.
 *
 * The user side of the image-processing engine: processing groups with
 * pipelines and output channels, overlay regions, one-shot operations on
 * single frames on the TDP and GDC engines, software drawing into canvases
 * and crop-resize on the NPU. Every engine operation is a short sequence of
 * calls on the engine driver's device nodes (/dev/ivps_grp<g>,
 * /dev/ivps_grp<g>_chn<c>, /dev/ivps_rgn<h>, /dev/ivps_tdp<n>,
 * /dev/ivps_gdc<n>); the records of that interface are in kz_ivps_drv.h.
 *
 * Frames are libkz_sys video frame records; the engine reads and writes
 * them through their physical plane addresses. Results are 0 (or, where an
 * operation says so, a handle or a descriptor) or a code
 * 0x800D0000 | (unit << 8) | detail: unit 1 the library core, the TDP
 * engine and the NPU path, 2 regions and drawing, 3 the GDC engine. A failing
 * driver call with error number e gives unit base | e.
 *
 * The library keeps no thread. Callers serialise the operations on one group
 * or one region; one-shot operations of several threads run one at a time per
 * engine.
 */
#ifndef KZ_IVPS_H
#define KZ_IVPS_H

#include <stdint.h>

#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */

#define KZ_ERR_IVPS_BASE          0x800D0100u /* | e: a driver call of the core, TDP or NPU path failed */
#define KZ_ERR_IVPS_CHN_FD        0x800D0102u /* an engine channel node failed to open */
#define KZ_ERR_IVPS_INVALID_GRP   0x800D0103u /* group number above 19 */
#define KZ_ERR_IVPS_INVALID_CHN   0x800D0104u /* group channel above 4, TDP channel above 31 */
#define KZ_ERR_IVPS_ILLEGAL_PARAM 0x800D010Au /* sizes, alignment, zero address, bad mode */
#define KZ_ERR_IVPS_NULL_PTR      0x800D010Bu /* null pointer, or a frame that cannot be mapped */
#define KZ_ERR_IVPS_NOT_SUPPORT   0x800D0115u /* NPU hard mode not supported */
#define KZ_ERR_IVPS_NO_DATA       0x800D0120u /* the engine produced no frame (output FIFO empty) */
#define KZ_ERR_IVPS_NPU_FAIL      0x800D0129u /* NPU initialisation or crop-resize failed */
#define KZ_ERR_IVPS_RGN_BASE      0x800D0200u /* | e: a region driver call failed */
#define KZ_ERR_IVPS_RGN_INVALID   0x800D0203u /* region handle above 63 */
#define KZ_ERR_IVPS_RGN_ILLEGAL   0x800D020Au /* region drawing: illegal argument */
#define KZ_ERR_IVPS_GDC_BASE      0x800D0300u /* | e: a GDC driver call failed */
#define KZ_ERR_IVPS_GDC_CHN_FD    0x800D0302u /* the hidden GDC channel failed to open */
#define KZ_ERR_IVPS_GDC_INVALID   0x800D0304u /* GDC channel above 31 */
#define KZ_ERR_IVPS_GDC_ILLEGAL   0x800D030Au /* dewarp: illegal argument */
#define KZ_ERR_IVPS_GDC_NO_DATA   0x800D0320u /* the hidden GDC channel returned no frame */

/* A driver error number that counts as success on the group, channel,
 * region and drawing paths: the operation ends at once and returns 0. */
#define KZ_IVPS_DRV_ERR_IGNORE 2047

/* ---- limits --------------------------------------------------------- */

#define KZ_IVPS_MAX_GRP      20   /* groups 0 to 19 */
#define KZ_IVPS_MAX_OUT_CHN  5    /* output channels 0 to 4 of a group */
#define KZ_IVPS_MAX_FILTER   2    /* filters of one filter block */
#define KZ_IVPS_MAX_RGN      64   /* region handles 0 to 63 */
#define KZ_IVPS_MAX_ENGINE_CHN 32 /* TDP and GDC engine channels 0 to 31 */
#define KZ_IVPS_RGN_MAX_ELEM 32   /* elements of one region display record */
#define KZ_IVPS_OSD_MAX      32   /* bitmaps of one KZ_IVPS_DrawOsd */
#define KZ_IVPS_NPU_MAX_BOX  16   /* boxes of one KZ_IVPS_CropResizeNpu */

#define KZ_IVPS_MIN_SIZE 32       /* one-shot source width and height */
#define KZ_IVPS_MAX_SIZE 4096

/* ---- pixel formats -------------------------------------------------- */

/* The public identifiers of the frame layouts the library knows (the
 * frame's enImgFormat); the library translates them for the driver. */
#define KZ_IVPS_FMT_NV12      1   /* YUV 4:2:0 semi-planar, U before V */
#define KZ_IVPS_FMT_NV21      2   /* YUV 4:2:0 semi-planar, V before U */
#define KZ_IVPS_FMT_RGB888    65  /* 24-bit layout */
#define KZ_IVPS_FMT_ARGB4444  69
#define KZ_IVPS_FMT_ARGB1555  70
#define KZ_IVPS_FMT_ARGB8888  71
#define KZ_IVPS_FMT_RGBA8888  73
#define KZ_IVPS_FMT_RGBA4444  80
#define KZ_IVPS_FMT_RGBA5551  81
#define KZ_IVPS_FMT_BITMAP    82  /* 1 bit per pixel */
#define KZ_IVPS_FMT_BGR888    83  /* 24-bit layout, second variant of 65 */
#define KZ_IVPS_FMT_MAX       83

/* Engines of a filter. */
#define KZ_IVPS_ENGINE_TDP 1      /* scaler, rotator, converter */
#define KZ_IVPS_ENGINE_GDC 2      /* geometric (dewarp) engine */

/* ---- groups, pipelines and channels --------------------------------- */

/* Group attributes, read by the driver only. */
typedef struct {
    uint8_t  nInFifoDepth;          /*  0 input frames the group queues (the recorder: 2) */
    uint8_t  nReserved0[3];         /*  1 */
    uint32_t nFlags;                /*  4 0 */
} KZ_IVPS_GRP_ATTR_T;               /*  8 */

/* Engine words of a TDP filter. */
typedef struct {
    uint32_t eRotation;             /* 48 rotation code, 0 to 3 quarter turns clockwise */
    uint32_t nFilterTag;            /* 52 the group filter's value (0 on a channel filter) */
    uint32_t nMode;                 /* 56 2 on the filters of group 0, else 0 */
    uint32_t bNoScale;              /* 60 1 when the output is 3840 x 2160 */
} KZ_IVPS_TDP_CFG_T;                /* 16 */

/* Engine words of a GDC filter. */
typedef struct {
    uint32_t bDewarpEnable;         /*  48 */
    uint32_t nReserved0;            /*  52 0 */
    uint32_t eRotation;             /*  56 */
    uint32_t nWord0;                /*  60 0 */
    uint32_t nWord1;                /*  64 1 */
    uint32_t eDewarpType;           /*  68 0 user mesh, 2 perspective, 3 lens-distortion correction */
    uint32_t eAspect;               /*  72 */
    int16_t  nXRatio;               /*  76 lens-distortion values */
    int16_t  nYRatio;               /*  78 */
    int16_t  nXYRatio;              /*  80 */
    int16_t  nCenterXOffset;        /*  82 */
    int16_t  nCenterYOffset;        /*  84 */
    int16_t  nDistortionRatio;      /*  86 */
    uint16_t nInterStartX;          /*  88 mesh values */
    uint16_t nInterStartY;          /*  90 */
    uint16_t nMeshStartX;           /*  92 */
    uint16_t nMeshStartY;           /*  94 */
    uint16_t nMeshWidth;            /*  96 */
    uint16_t nMeshHeight;           /*  98 */
    uint32_t nReserved1;            /* 100 */
    uint64_t nMeshPhyAddr;          /* 104 mesh table block */
    uint64_t nMeshVirAddr;          /* 112 */
    uint32_t nMeshTable;            /* 120 mesh table size in bytes */
    uint32_t nReserved2;            /* 124 */
    int64_t  nPerspectiveMatrix[9]; /* 128 perspective kind, the engine's convention */
} KZ_IVPS_GDC_CFG_T;                /* 152 */

/* One filter: what it makes of the frames that reach it. */
typedef struct {
    uint32_t bEnable;               /*   0 */
    uint32_t nSrcFrameRate;         /*   4 frame-rate pair: of every nSrcFrameRate */
    uint32_t nDstFrameRate;         /*   8   frames, nDstFrameRate pass */
    uint32_t nReserved0[2];         /*  12 0 */
    uint32_t nDstPicWidth;          /*  20 output width */
    uint32_t nDstPicHeight;         /*  24 output height */
    uint32_t nDstPicStride;         /*  28 output stride (pixels) */
    uint32_t nDstFrameWidth;        /*  32 width and height again */
    uint32_t nDstFrameHeight;       /*  36 */
    uint32_t eDstPicFormat;         /*  40 output format, public identifier */
    uint32_t eEngine;               /*  44 KZ_IVPS_ENGINE_* */
    union {                         /*  48 the engine's words */
        KZ_IVPS_TDP_CFG_T tTdpCfg;
        KZ_IVPS_GDC_CFG_T tGdcCfg;
        uint8_t nRaw[216];
    };
} KZ_IVPS_FILTER_T;                 /* 264 */

/* Pipeline attributes, read by the driver only. */
typedef struct {
    int32_t  nOutPoolId;            /*    0 pool of the output blocks, -1 the common pools */
    uint32_t nFlags;                /*    4 0 */
    uint32_t nReserved0[8];         /*    8 */
    uint8_t  nOutChnNum;            /*   40 output channels; channels 0 to n - 1 are enabled */
    uint8_t  nReserved1[7];         /*   41 */
    /* filter blocks: 0 the group's input, 1 + c output channel c */
    KZ_IVPS_FILTER_T tFilter[KZ_IVPS_MAX_OUT_CHN + 1][KZ_IVPS_MAX_FILTER]; /* 48 */
    uint8_t  nOutFifoDepth[8];      /* 3216 frames each output channel queues (the callers: 2) */
} KZ_IVPS_PIPELINE_ATTR_T;          /* 3224 */

/* A frame of a group's debug FIFO. */
typedef struct {
    uint32_t nFilter;               /*   0 filter the frame was taken behind */
    uint32_t nReserved0;            /*   4 */
    KZ_VIDEO_FRAME_T tFrame;        /*   8 */
} KZ_IVPS_DEBUGFIFO_FRAME_T;        /* 536 */

/* Every group operation refuses a group above 19 (0x800D0103) and a
 * channel above 4 (0x800D0104) before any node is touched. */
KZ_API int32_t KZ_IVPS_CreateGrp(uint32_t nGrp, const KZ_IVPS_GRP_ATTR_T *ptGrpAttr);
KZ_API int32_t KZ_IVPS_DestoryGrp(uint32_t nGrp);
KZ_API int32_t KZ_IVPS_SetPipelineAttr(uint32_t nGrp, const KZ_IVPS_PIPELINE_ATTR_T *ptPipelineAttr);
KZ_API int32_t KZ_IVPS_GetPipelineAttr(uint32_t nGrp, KZ_IVPS_PIPELINE_ATTR_T *ptPipelineAttr);
KZ_API int32_t KZ_IVPS_StartGrp(uint32_t nGrp);
KZ_API int32_t KZ_IVPS_StopGrp(uint32_t nGrp);
KZ_API int32_t KZ_IVPS_EnableChn(uint32_t nGrp, uint32_t nChn);
/* Leaves the channel's descriptor open. */
KZ_API int32_t KZ_IVPS_DisableChn(uint32_t nGrp, uint32_t nChn);
/* The time-out is not used. */
KZ_API int32_t KZ_IVPS_SendFrame(uint32_t nGrp, const KZ_VIDEO_FRAME_T *ptFrame, int32_t nMilliSec);
/* 0 with a frame (everything outside its valid window reads as 0, chroma
 * 128), 0x800D0120 when the output FIFO is empty. Every frame taken is given
 * back with KZ_IVPS_ReleaseChnFrame. */
KZ_API int32_t KZ_IVPS_GetChnFrame(uint32_t nGrp, uint32_t nChn, KZ_VIDEO_FRAME_T *ptFrame, int32_t nMilliSec);
KZ_API int32_t KZ_IVPS_ReleaseChnFrame(uint32_t nGrp, uint32_t nChn, const KZ_VIDEO_FRAME_T *ptFrame);
/* The channel's descriptor, readable when its output FIFO holds a frame (the
 * caller polls it and must not close it); a negative error number when the
 * node cannot be opened. */
KZ_API int32_t KZ_IVPS_GetChnFd(uint32_t nGrp, uint32_t nChn);
KZ_API int32_t KZ_IVPS_CloseAllFd(void);
KZ_API int32_t KZ_IVPS_GetDebugFifoFrame(uint32_t nGrp, KZ_IVPS_DEBUGFIFO_FRAME_T *ptFrame);
KZ_API int32_t KZ_IVPS_ReleaseDebugFifoFrame(uint32_t nGrp, KZ_IVPS_DEBUGFIFO_FRAME_T *ptFrame);

/* ---- library -------------------------------------------------------- */

/* Opens the hidden TDP and GDC channels; always 0, may be repeated. Group
 * and region operations work without it. */
KZ_API int32_t KZ_IVPS_Init(void);
/* Closes the group nodes and the hidden channels once the driver's check
 * passes; its failure is returned and nothing is closed. */
KZ_API int32_t KZ_IVPS_Deinit(void);

/* ---- canvases and drawing ------------------------------------------- */

/* A canvas in memory. */
typedef struct {
    uint32_t nReserved0[2];         /*  0 */
    uint64_t nPhyAddr;              /*  8 */
    void    *pVirAddr;              /* 16 (32 bits on the device) */
    uint32_t nUVOffset;             /* 20 chroma plane from the start (0: stride x height) */
    uint32_t nStride;               /* 24 pixels */
    uint16_t nW;                    /* 28 */
    uint16_t nH;                    /* 30 */
    uint32_t eFormat;               /* 32 public identifier */
} KZ_IVPS_CANVAS_T;                 /* 40 on the device */

/* Drawing attributes (passed by value). */
typedef struct {
    uint16_t nLineWidth;            /*  0 0 taken as 1, at most 16 */
    uint8_t  nAlpha;                /*  2 */
    uint8_t  nReserved0;            /*  3 */
    uint32_t nColor;                /*  4 0xRRGGBB, or 0xYYUUVV for NV12 and NV21 */
    uint32_t bSolid;                /*  8 polygons, rectangles, circles */
    uint32_t nReserved1;            /* 12 not read */
} KZ_IVPS_DRAW_ATTR_T;              /* 16 */

typedef struct {
    uint16_t nX;
    uint16_t nY;
} KZ_IVPS_POINT_T;                  /* 4 */

typedef struct {
    uint16_t nX;
    uint16_t nY;
    uint16_t nW;
    uint16_t nH;
} KZ_IVPS_RECT_T;                   /* 8 */

KZ_API int32_t KZ_IVPS_DrawLine(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr,
                                const KZ_IVPS_POINT_T tPoint[], uint32_t nPointNum);
KZ_API int32_t KZ_IVPS_DrawPolygon(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr,
                                   const KZ_IVPS_POINT_T tPoint[], uint32_t nPointNum);
/* Centre: x in the low 16 bits, y in the high 16 bits, both signed. */
KZ_API int32_t KZ_IVPS_DrawCircle(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr, int32_t nCenter,
                                  int32_t nRadius);
KZ_API int32_t KZ_IVPS_DrawRect(const KZ_IVPS_CANVAS_T *ptCanvas, KZ_IVPS_DRAW_ATTR_T tAttr, KZ_IVPS_RECT_T tRect);

/* ---- overlay regions ------------------------------------------------ */

/* Element kinds the library draws. */
#define KZ_IVPS_RGN_TYPE_LINE    0
#define KZ_IVPS_RGN_TYPE_RECT    1
#define KZ_IVPS_RGN_TYPE_POLYGON 2
#define KZ_IVPS_RGN_TYPE_OSD     4

#define KZ_IVPS_RGN_MAX_POINT 10

/* A bitmap (region element, bitmap overlay). */
typedef struct {
    uint32_t bEnable;               /*  0 the recorder puts 1 */
    uint16_t nAlpha;                /*  4 blend weight */
    uint16_t nReserved0;            /*  6 */
    uint32_t nReserved1;            /*  8 */
    uint32_t eFormat;               /* 12 public identifier */
    uint32_t nColorKey;             /* 16 a word for the engine */
    int32_t  nWord20;               /* 20 the recorder puts -1 */
    int32_t  nWord24;               /* 24 the recorder puts -1 */
    void    *pBitmap;               /* 28 virtual address (32 bits on the device) */
    uint64_t nPhyAddr;              /* 32 */
    uint32_t u32BmpWidth;           /* 40 */
    uint32_t u32BmpHeight;          /* 44 */
    uint32_t nStartX;               /* 48 x0 */
    uint32_t nStartY;               /* 52 y0 */
} KZ_IVPS_BITMAP_T;                 /* 56 on the device */

typedef struct {
    KZ_IVPS_POINT_T tPTs[KZ_IVPS_RGN_MAX_POINT]; /*  0 */
    uint8_t  nPointNum;             /* 40 */
    uint8_t  nReserved0[3];         /* 41 */
    uint32_t nLineWidth;            /* 44 */
    uint32_t nColor;                /* 48 */
    uint8_t  nAlpha;                /* 52 */
    uint8_t  nReserved1[11];        /* 53 */
} KZ_IVPS_RGN_LINE_T;               /* 64 */

typedef struct {
    KZ_IVPS_RECT_T tRect;           /*  0 */
    uint8_t  nReserved0[32];        /*  8 */
    uint32_t nReserved1;            /* 40 */
    uint32_t nLineWidth;            /* 44 */
    uint32_t nColor;                /* 48 */
    uint8_t  nAlpha;                /* 52 */
    uint8_t  nReserved2[3];         /* 53 */
    uint32_t bSolid;                /* 56 */
    uint32_t bCornerRect;           /* 60 corner marks only */
} KZ_IVPS_RGN_RECT_T;               /* 64 */

typedef struct {
    KZ_IVPS_POINT_T tPTs[KZ_IVPS_RGN_MAX_POINT]; /*  0 */
    uint8_t  nPointNum;             /* 40 at least 3 */
    uint8_t  nReserved0[3];         /* 41 */
    uint32_t nLineWidth;            /* 44 */
    uint32_t nColor;                /* 48 */
    uint8_t  nAlpha;                /* 52 */
    uint8_t  nReserved1[3];         /* 53 */
    uint32_t bSolid;                /* 56 */
    uint32_t nReserved2;            /* 60 */
} KZ_IVPS_RGN_POLYGON_T;            /* 64 */

typedef struct {
    uint32_t bShow;                 /*  0 0: skipped */
    uint32_t eType;                 /*  4 KZ_IVPS_RGN_TYPE_* */
    union {                         /*  8 */
        KZ_IVPS_RGN_LINE_T tLine;
        KZ_IVPS_RGN_RECT_T tRect;
        KZ_IVPS_RGN_POLYGON_T tPolygon;
        KZ_IVPS_BITMAP_T tOSD;
        uint8_t nRaw[64];
    };
} KZ_IVPS_RGN_DISP_T;               /* 72 */

/* A region's display record. */
typedef struct {
    uint32_t nNum;                  /*   0 elements in use */
    uint32_t nZindex;               /*   4 the region's layer */
    uint32_t nReserved0;            /*   8 */
    uint32_t nAlpha;                /*  12 the record's alpha (the recorder: 1024) */
    uint32_t eFormat;               /*  16 canvas format */
    uint32_t nReserved1[9];         /*  20 */
    KZ_IVPS_RGN_DISP_T arrDisp[KZ_IVPS_RGN_MAX_ELEM]; /* 56 */
} KZ_IVPS_RGN_DISP_GROUP_T;         /* 2360 */

/* A region handle (0 to 63), or a 0x800D02xx code. */
KZ_API int32_t KZ_IVPS_RGN_Create(void);
KZ_API int32_t KZ_IVPS_RGN_Destroy(uint32_t nRgnHdl);
/* Filter: (group << 8) | (filter & 0xFF) goes to the driver. */
KZ_API int32_t KZ_IVPS_RGN_AttachToFilter(uint32_t nRgnHdl, uint32_t nGrp, uint32_t nFilter);
KZ_API int32_t KZ_IVPS_RGN_DetachFromFilter(uint32_t nRgnHdl, uint32_t nGrp, uint32_t nFilter);
KZ_API int32_t KZ_IVPS_RGN_Update(uint32_t nRgnHdl, const KZ_IVPS_RGN_DISP_GROUP_T *ptDisp);

/* ---- one-shot operations (TDP engine) ------------------------------- */

/* Crop-resize attributes. */
typedef struct {
    uint32_t eAspectMode;           /*  0 0 stretch, 1 aligned aspect, 2 output window */
    uint32_t u32BorderColor;        /*  4 0xRRGGBB (NPU crop-resize) */
    uint32_t u32HorAlign;           /*  8 mode 1 */
    uint32_t u32VerAlign;           /* 12 mode 1 */
    uint16_t u16X0;                 /* 16 output window (mode 2; x0 rounded up to 16, */
    uint16_t u16Y0;                 /* 18   y0 up to even) */
    uint16_t u16Width;              /* 20 */
    uint16_t u16Height;             /* 22 */
} KZ_IVPS_CROP_RESIZE_ATTR_T;       /* 24 */

/* Copies nMemSize bytes (a multiple of 32768) between physical buffers. */
KZ_API int32_t KZ_IVPS_CmmCopy(uint64_t nSrcPhyAddr, uint64_t nDstPhyAddr, uint64_t nMemSize);

/* Turns the source by `rotation` quarter turns clockwise (0 to 3) into the
 * destination's buffer, in the source's format. */
KZ_API int32_t KZ_IVPS_Rotation(const KZ_VIDEO_FRAME_T *src, int32_t rotation, KZ_VIDEO_FRAME_T *dst);

/*
 * Turns the source by `rotation` quarter turns clockwise (0 to 3) and flips
 * it (`flipMode` 1 upside down, 2 mirrored, 3 both, other values neither)
 * into the destination's buffer. Output size: the destination's width and
 * height when both are non-zero, otherwise the source's, exchanged for
 * rotation 1 and 3. Output format is the source's; a destination stride of
 * 0 becomes the output width rounded up to 16, a non-zero one must be a
 * multiple of 16. The destination record is filled (size, stride, format,
 * plane addresses, time stamp, sequence number).
 */
KZ_API int32_t KZ_IVPS_FlipAndRotation(const KZ_VIDEO_FRAME_T *src, int32_t flipMode, int32_t rotation,
                                       KZ_VIDEO_FRAME_T *dst);

/* Converts the source into the destination's buffer in the destination's
 * format, at the source's size and stride. */
KZ_API int32_t KZ_IVPS_CSC(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst);

/*
 * Scales the source (or its crop rectangle: the frame's valid window when
 * its right and bottom are non-zero) into the destination's buffer, in the
 * destination's format, at the destination's width and height (the
 * source's when either is 0). A destination stride of 0 becomes the output
 * width rounded up to 16; a non-zero one must be a multiple of 16.
 */
KZ_API int32_t KZ_IVPS_CropResize(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst,
                                  const KZ_IVPS_CROP_RESIZE_ATTR_T *attr);

/* Blends the overlay onto the background at `position` (x in the low 16
 * bits, y in the high 16 bits, both signed) into the destination. */
KZ_API int32_t KZ_IVPS_AlphaBlending(const KZ_VIDEO_FRAME_T *background, const KZ_VIDEO_FRAME_T *overlay,
                                     int32_t position, KZ_VIDEO_FRAME_T *dst);

/* Draws 1 to 32 bitmaps onto the canvas in place. */
KZ_API int32_t KZ_IVPS_DrawOsd(const KZ_IVPS_CANVAS_T *ptCanvas, const KZ_IVPS_BITMAP_T arrBitmap[], uint32_t nNum);

/* ---- dewarp (GDC engine) -------------------------------------------- */

#define KZ_IVPS_DEWARP_USER_MESH   0
#define KZ_IVPS_DEWARP_PERSPECTIVE 2

typedef struct {
    uint32_t bDewarpEnable;         /*  16 */
    uint32_t bRoiEnable;            /*  20 region of interest in use */
    uint16_t nRoiX;                 /*  24 */
    uint16_t nRoiY;                 /*  26 */
    uint16_t nRoiW;                 /*  28 */
    uint16_t nRoiH;                 /*  30 */
    uint32_t nWord32;               /*  32 words handed on to the engine */
    uint32_t nWord36;               /*  36 */
    uint32_t nWord40;               /*  40 */
    uint32_t nReserved0;            /*  44 */
    uint32_t nWord48;               /*  48 a flag handed on */
    uint32_t bDewarpType;           /*  52 KZ_IVPS_DEWARP_* */
    int64_t  nPerspectiveMatrix[9]; /*  56 */
    uint8_t  nReserved1[64];        /* 128 */
    uint16_t nInterStartX;          /* 192 mesh grid values */
    uint16_t nInterStartY;          /* 194 */
    uint16_t nMeshStartX;           /* 196 */
    uint16_t nMeshStartY;           /* 198 */
    uint16_t nMeshWidth;            /* 200 */
    uint16_t nMeshHeight;           /* 202 */
    uint8_t  nReserved2[12];        /* 204 */
    uint64_t nMeshTableVirAddr;     /* 216 */
    uint32_t nMeshTableSize;        /* 224 bytes */
    uint32_t nReserved3;            /* 228 */
} KZ_IVPS_GDC_CFG_ATTR_T;           /* (from byte 16 of the dewarp attributes) */

typedef struct {
    uint16_t nDstWidth;             /*   0 */
    uint16_t nDstHeight;            /*   2 */
    uint32_t nDstStride;            /*   4 */
    uint32_t eDstFormat;            /*   8 must be 1 (NV12) */
    uint32_t nReserved0;            /*  12 */
    KZ_IVPS_GDC_CFG_ATTR_T tGdcCfg; /*  16 */
} KZ_IVPS_DEWARP_ATTR_T;            /* 232 */

/* Remaps an NV12 frame through a user mesh or a perspective matrix. */
KZ_API int32_t KZ_IVPS_Dewarp(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, const KZ_IVPS_DEWARP_ATTR_T *ptAttr);

/* ---- NPU crop-resize ------------------------------------------------ */

/* A crop box in source pixels. */
typedef struct {
    int16_t  nX;
    int16_t  nY;
    uint16_t nW;
    uint16_t nH;
} KZ_IVPS_BOX_T;                    /* 8 */

/* Cuts up to 16 boxes out of the source and scales each into its
 * destination on the NPU (destination formats become the source's). */
KZ_API int32_t KZ_IVPS_CropResizeNpu(const KZ_VIDEO_FRAME_T *src, const KZ_IVPS_BOX_T tBox[], uint32_t nNum,
                                     KZ_VIDEO_FRAME_T *dst[], const KZ_IVPS_CROP_RESIZE_ATTR_T *ptAttr);

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(KZ_IVPS_GRP_ATTR_T) == 8, "KZ_IVPS_GRP_ATTR_T layout");
static_assert(sizeof(KZ_IVPS_TDP_CFG_T) == 16, "KZ_IVPS_TDP_CFG_T layout");
static_assert(sizeof(KZ_IVPS_GDC_CFG_T) == 152, "KZ_IVPS_GDC_CFG_T layout");
static_assert(offsetof(KZ_IVPS_GDC_CFG_T, nPerspectiveMatrix) == 128 - 48, "GDC matrix offset");
static_assert(offsetof(KZ_IVPS_GDC_CFG_T, nMeshPhyAddr) == 104 - 48, "GDC mesh address offset");
static_assert(sizeof(KZ_IVPS_FILTER_T) == 264, "KZ_IVPS_FILTER_T layout");
static_assert(offsetof(KZ_IVPS_FILTER_T, nDstPicWidth) == 20, "filter width offset");
static_assert(offsetof(KZ_IVPS_FILTER_T, nDstPicStride) == 28, "filter stride offset");
static_assert(offsetof(KZ_IVPS_FILTER_T, eEngine) == 44, "filter engine offset");
static_assert(offsetof(KZ_IVPS_FILTER_T, tTdpCfg) == 48, "filter engine words offset");
static_assert(sizeof(KZ_IVPS_PIPELINE_ATTR_T) == 3224, "KZ_IVPS_PIPELINE_ATTR_T layout");
static_assert(offsetof(KZ_IVPS_PIPELINE_ATTR_T, nOutChnNum) == 40, "pipeline channel count offset");
static_assert(offsetof(KZ_IVPS_PIPELINE_ATTR_T, tFilter) == 48, "pipeline filter offset");
static_assert(offsetof(KZ_IVPS_PIPELINE_ATTR_T, tFilter[1]) == 48 + 528, "pipeline filter block size");
static_assert(offsetof(KZ_IVPS_PIPELINE_ATTR_T, nOutFifoDepth) == 3216, "pipeline channel bytes offset");
static_assert(sizeof(KZ_IVPS_DRAW_ATTR_T) == 16, "KZ_IVPS_DRAW_ATTR_T layout");
static_assert(sizeof(KZ_IVPS_POINT_T) == 4, "KZ_IVPS_POINT_T layout");
static_assert(sizeof(KZ_IVPS_RECT_T) == 8, "KZ_IVPS_RECT_T layout");
static_assert(sizeof(KZ_IVPS_RGN_LINE_T) == 64, "KZ_IVPS_RGN_LINE_T layout");
static_assert(offsetof(KZ_IVPS_RGN_LINE_T, nPointNum) == 40, "line point count offset");
static_assert(offsetof(KZ_IVPS_RGN_LINE_T, nAlpha) == 52, "line alpha offset");
static_assert(sizeof(KZ_IVPS_RGN_RECT_T) == 64, "KZ_IVPS_RGN_RECT_T layout");
static_assert(offsetof(KZ_IVPS_RGN_RECT_T, nLineWidth) == 44, "rectangle line width offset");
static_assert(offsetof(KZ_IVPS_RGN_RECT_T, bCornerRect) == 60, "rectangle corner offset");
static_assert(sizeof(KZ_IVPS_RGN_POLYGON_T) == 64, "KZ_IVPS_RGN_POLYGON_T layout");
static_assert(offsetof(KZ_IVPS_RGN_POLYGON_T, bSolid) == 56, "polygon solid offset");
static_assert(sizeof(KZ_IVPS_RGN_DISP_T) == 72, "KZ_IVPS_RGN_DISP_T layout");
static_assert(offsetof(KZ_IVPS_RGN_DISP_T, tLine) == 8, "element member offset");
static_assert(sizeof(KZ_IVPS_RGN_DISP_GROUP_T) == 2360, "KZ_IVPS_RGN_DISP_GROUP_T layout");
static_assert(offsetof(KZ_IVPS_RGN_DISP_GROUP_T, eFormat) == 16, "display record format offset");
static_assert(offsetof(KZ_IVPS_RGN_DISP_GROUP_T, arrDisp) == 56, "display record elements offset");
static_assert(sizeof(KZ_IVPS_CROP_RESIZE_ATTR_T) == 24, "KZ_IVPS_CROP_RESIZE_ATTR_T layout");
static_assert(offsetof(KZ_IVPS_DEWARP_ATTR_T, tGdcCfg.bDewarpType) == 52, "dewarp kind offset");
static_assert(offsetof(KZ_IVPS_DEWARP_ATTR_T, tGdcCfg.nPerspectiveMatrix) == 56, "dewarp matrix offset");
static_assert(offsetof(KZ_IVPS_DEWARP_ATTR_T, tGdcCfg.nInterStartX) == 192, "dewarp grid offset");
static_assert(offsetof(KZ_IVPS_DEWARP_ATTR_T, tGdcCfg.nMeshWidth) == 200, "dewarp mesh size offset");
static_assert(offsetof(KZ_IVPS_DEWARP_ATTR_T, tGdcCfg.nMeshTableVirAddr) == 216, "dewarp mesh address offset");
static_assert(offsetof(KZ_IVPS_DEWARP_ATTR_T, tGdcCfg.nMeshTableSize) == 224, "dewarp mesh size offset");
static_assert(sizeof(KZ_IVPS_DEWARP_ATTR_T) >= 228, "KZ_IVPS_DEWARP_ATTR_T layout");
static_assert(sizeof(KZ_IVPS_BOX_T) == 8, "KZ_IVPS_BOX_T layout");
static_assert(offsetof(KZ_IVPS_CANVAS_T, nPhyAddr) == 8, "canvas address offset");
static_assert(offsetof(KZ_IVPS_CANVAS_T, pVirAddr) == 16, "canvas virtual address offset");
static_assert(offsetof(KZ_IVPS_BITMAP_T, eFormat) == 12, "bitmap format offset");
static_assert(offsetof(KZ_IVPS_BITMAP_T, pBitmap) == 28 || sizeof(void *) != 4, "bitmap address offset");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The device's layouts (pointers of 32 bits). */
static_assert(sizeof(KZ_IVPS_CANVAS_T) == 40, "KZ_IVPS_CANVAS_T layout");
static_assert(offsetof(KZ_IVPS_CANVAS_T, nUVOffset) == 20, "canvas chroma offset");
static_assert(offsetof(KZ_IVPS_CANVAS_T, nStride) == 24, "canvas stride offset");
static_assert(offsetof(KZ_IVPS_CANVAS_T, nW) == 28, "canvas width offset");
static_assert(offsetof(KZ_IVPS_CANVAS_T, eFormat) == 32, "canvas format offset");
static_assert(sizeof(KZ_IVPS_BITMAP_T) == 56, "KZ_IVPS_BITMAP_T layout");
static_assert(offsetof(KZ_IVPS_BITMAP_T, nPhyAddr) == 32, "bitmap physical address offset");
static_assert(offsetof(KZ_IVPS_BITMAP_T, u32BmpWidth) == 40, "bitmap width offset");
static_assert(offsetof(KZ_IVPS_BITMAP_T, nStartY) == 52, "bitmap y0 offset");
#endif
#endif

#endif /* KZ_IVPS_H */
