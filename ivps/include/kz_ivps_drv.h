/*
 * The image-processing engine's driver interface: its device nodes, their
 * commands and the records that cross them. libkz_ivps is its one user;
 * whatever serves the nodes (the kernel driver, a simulated engine) is bound
 * by the same names, numbers and layouts.
 *
 * Every command takes a pointer argument; the command numbers are plain
 * numbers (no direction or size bits). A frame is taken from a channel node
 * with read(fd, record, 1): the count is in frames.
 */
#ifndef KZ_IVPS_DRV_H
#define KZ_IVPS_DRV_H

#include <stdint.h>

#include "kz_ivps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- node names ----------------------------------------------------- */

#define KZ_IVPS_DEV_FMT      "/dev/%s%d"        /* + "ivps_grp", "ivps_rgn", "ivps_tdp", "ivps_gdc" */
#define KZ_IVPS_DEV_CHN_FMT  "/dev/%s%d_%s%d"   /* + "ivps_grp", group, "chn", channel */
#define KZ_IVPS_DEV_GRP      "ivps_grp"
#define KZ_IVPS_DEV_CHN      "chn"
#define KZ_IVPS_DEV_RGN      "ivps_rgn"
#define KZ_IVPS_DEV_TDP      "ivps_tdp"
#define KZ_IVPS_DEV_GDC      "ivps_gdc"

/* ---- group node /dev/ivps_grp<g> ------------------------------------ */

#define KZ_IVPS_IOC_GRP_SEND          0x1011 /* KZ_VIDEO_FRAME_T to send */
#define KZ_IVPS_IOC_GRP_CREATE        0x1012 /* KZ_IVPS_GRP_ATTR_T */
#define KZ_IVPS_IOC_GRP_DESTROY       0x1013 /* s32 group */
#define KZ_IVPS_IOC_GRP_START         0x1014 /* s32 group */
#define KZ_IVPS_IOC_GRP_STOP          0x1015 /* s32 group */
#define KZ_IVPS_IOC_GRP_RESET         0x1016 /* s32 group */
#define KZ_IVPS_IOC_PPL_ATTR_SET      0x1017 /* KZ_IVPS_PIPELINE_ATTR_T to set */
#define KZ_IVPS_IOC_PPL_ATTR_GET      0x1018 /* KZ_IVPS_PIPELINE_ATTR_T to fill */
#define KZ_IVPS_IOC_GRP_CHECK         0x1019 /* s32 value */
#define KZ_IVPS_IOC_DEBUGFIFO_GET     0x101A /* KZ_IVPS_DEBUGFIFO_FRAME_T to fill */
#define KZ_IVPS_IOC_DEBUGFIFO_RLS     0x101B /* KZ_IVPS_DEBUGFIFO_FRAME_T to return */

/* ---- channel node /dev/ivps_grp<g>_chn<c> --------------------------- */

#define KZ_IVPS_IOC_CHN_CREATE        0x1012 /* s32 channel */
#define KZ_IVPS_IOC_CHN_DESTROY       0x1013 /* s32 channel */
#define KZ_IVPS_IOC_CHN_FRAME_RLS     0x1014 /* KZ_VIDEO_FRAME_T as read */
#define KZ_IVPS_IOC_CHN_READ_TIMEOUT  0x1015 /* s32 read time-out of the next reads */

/* ---- region node /dev/ivps_rgn<h> ----------------------------------- */

#define KZ_IVPS_IOC_RGN_CREATE        0x1010 /* no argument; returns the new handle */
#define KZ_IVPS_IOC_RGN_DESTROY       0x1011 /* s32 handle */
#define KZ_IVPS_IOC_RGN_ATTACH        0x1012 /* s32 (group << 8) | (filter & 0xFF) */
#define KZ_IVPS_IOC_RGN_DETACH        0x1013 /* same */
#define KZ_IVPS_IOC_RGN_GRP_SET       0x1016 /* KZ_IVPS_RGN_DISP_GROUP_T */
#define KZ_IVPS_IOC_RGN_UPDATE        0x1017 /* no argument */
#define KZ_IVPS_IOC_RGN_CANVAS_GET    0x1018 /* kz_ivps_canvas_info to fill */

/* ---- engine nodes /dev/ivps_tdp<n> and /dev/ivps_gdc<n> -------------- */

#define KZ_IVPS_IOC_ENG_SEND          0x1011 /* ivps_drv_frame to process */
#define KZ_IVPS_IOC_ENG_CREATE        0x1012 /* s32 channel */
#define KZ_IVPS_IOC_ENG_DESTROY       0x1013 /* s32 channel */
#define KZ_IVPS_IOC_ENG_START         0x1014 /* s32 channel */
#define KZ_IVPS_IOC_ENG_STOP          0x1015 /* s32 value */
#define KZ_IVPS_IOC_ENG_RESET         0x1016 /* s32 value */
#define KZ_IVPS_IOC_ENG_ATTR_SET      0x1017 /* tdp_job / gdc_drv_attr to set */
#define KZ_IVPS_IOC_ENG_ATTR_GET      0x1018 /* tdp_job / gdc_drv_attr to fill */
#define KZ_IVPS_IOC_ENG_CHECK         0x1019 /* s32 value */
#define KZ_IVPS_IOC_ENG_FRAME_RLS     0x101A /* ivps_drv_frame to return */
#define KZ_IVPS_IOC_GDC_MESH_CONFIG   0x101B /* the mesh table's virtual address as the argument */

/* ---- engine frame record -------------------------------------------- */

/* A frame as the TDP and GDC engines take and give it (little-endian;
 * bytes not named are 0). */
typedef struct ivps_drv_frame {
    uint8_t  nChn;                  /*   0 channel (0 on the hidden channel) */
    uint8_t  nReserved0[7];         /*   1 */
    uint64_t nPts;                  /*   8 */
    uint64_t nSeqNum;               /*  16 */
    uint64_t nAuxValue;             /*  24 */
    uint8_t  bWindow;               /*  32 GDC input: crop window in use; output: padding present */
    uint8_t  nReserved1;            /*  33 */
    int16_t  nX0;                   /*  34 window left */
    int16_t  nY0;                   /*  36 window top */
    int16_t  nWinWidth;             /*  38 window width (output) */
    int16_t  nWinHeight;            /*  40 window height (output) */
    uint16_t nWidth;                /*  42 frame width */
    uint16_t nHeight;               /*  44 frame height */
    uint16_t nFullWidth;            /*  46 before cropping (GDC input) */
    uint16_t nFullHeight;           /*  48 */
    uint16_t nReserved2;            /*  50 */
    uint32_t nStride;               /*  52 pixels */
    uint32_t nReserved3;            /*  56 */
    uint32_t eFormat;               /*  60 driver code */
    uint8_t  nCompressMode;         /*  64 low byte of enCompressMode */
    uint8_t  nReserved4[7];         /*  65 */
    uint8_t  bEngineChn;            /*  72 1 when sent by an engine channel */
    uint8_t  nReserved5[3];         /*  73 */
    uint32_t nBlkId[2];             /*  76 pool blocks of planes 0 and 1 */
    uint32_t nReserved6;            /*  84 */
    uint64_t nPhyAddr[2];           /*  88 planes 0 and 1 */
    uint8_t  nReserved7[16];        /* 104 */
} ivps_drv_frame;                   /* 120 */

/* ---- TDP job record ------------------------------------------------- */

/* One overlay of a TDP job (alpha blend, bitmap overlay). */
typedef struct tdp_overlay {
    uint8_t  bInUse;                /*  0 */
    uint8_t  nReserved0[5];         /*  1 */
    uint16_t nX0;                   /*  6 */
    uint16_t nY0;                   /*  8 */
    uint16_t nWidth;                /* 10 */
    uint16_t nHeight;               /* 12 */
    uint16_t nReserved1;            /* 14 */
    uint32_t eFormat;               /* 16 driver code */
    uint32_t nReserved2;            /* 20 0 */
    uint64_t nPhyAddr;              /* 24 */
    uint32_t nStride;               /* 32 pixels */
    uint32_t nReserved3;            /* 36 */
    uint32_t nAlpha;                /* 40 blend weight (1024 in a plain alpha blend) */
    uint32_t nColorKey;             /* 44 the bitmap's word at byte 16 */
    uint8_t  nReserved4[24];        /* 48 */
} tdp_overlay;                      /* 72 */

/* What a TDP job produces and where (zero except the fields set). */
typedef struct tdp_job {
    uint16_t nChn;                  /*    0 channel (0) */
    uint16_t nReserved0;            /*    2 */
    int32_t  nOutPoolId;            /*    4 -1: the output goes to the given addresses */
    uint8_t  nWord8;                /*    8 1 */
    uint8_t  nReserved1[7];         /*    9 */
    uint8_t  bEngineChn;            /*   16 0 (1 in an engine channel's record) */
    uint8_t  nReserved2[3];         /*   17 */
    uint32_t nWord20;               /*   20 0 */
    uint32_t nWord24;               /*   24 0 */
    uint32_t nReserved3;            /*   28 */
    uint64_t nPhyAddr;              /*   32 output plane 0 ("addr") */
    uint64_t nPhyAddrC;             /*   40 output plane 1 ("addr_c") */
    int32_t  nWord48;               /*   48 -1 */
    int32_t  nWord52;               /*   52 -1 */
    uint8_t  eAspectMode;           /*   56 */
    uint8_t  nHorAlign;             /*   57 aspect mode 1 */
    uint8_t  nVerAlign;             /*   58 */
    uint8_t  nReserved4;            /*   59 */
    uint8_t  eRotation;             /*   60 */
    uint8_t  bMirror;               /*   61 */
    uint8_t  bFlip;                 /*   62 */
    uint8_t  nReserved5;            /*   63 */
    uint32_t eFormat;               /*   64 output format, driver code (low byte 0: NV12 or NV21) */
    uint8_t  nCompressMode;         /*   68 */
    uint8_t  nReserved6[9];         /*   69 */
    uint16_t nAspectX0;             /*   78 aspect window (mode 2) */
    uint16_t nAspectY0;             /*   80 */
    uint16_t nAspectWidth;          /*   82 */
    uint16_t nAspectHeight;         /*   84 */
    uint16_t nWidth;                /*   86 output width */
    uint16_t nHeight;               /*   88 output height */
    uint16_t nReserved7;            /*   90 */
    uint32_t nStride;               /*   92 output stride (pixels) */
    uint8_t  nReserved8[8];         /*   96 */
    tdp_overlay tOverlay0;          /*  104 overlay entry 0 */
    uint8_t  nReserved9[1208];      /*  176 */
    tdp_overlay tOverlay[31];       /* 1384 overlay entries 1 to 31 */
    uint8_t  nReserved10[132];      /* 3616 */
    uint8_t  bOverlayList;          /* 3748 1 when the overlay list is in use */
    uint8_t  nReserved11[3];        /* 3749 */
} tdp_job;                          /* 3752 */

/* ---- GDC attribute record ------------------------------------------- */

typedef struct gdc_drv_attr {
    uint16_t nChn;                  /*   0 channel (0) */
    uint16_t nReserved0;            /*   2 */
    int32_t  nOutPoolId;            /*   4 -1 */
    uint8_t  eFormatId;             /*   8 output format, public identifier (1) */
    uint8_t  nReserved1[11];        /*   9 */
    uint32_t nStride;               /*  20 output stride (pixels) */
    uint16_t nWidth;                /*  24 */
    uint16_t nHeight;               /*  26 */
    uint32_t eFormat;               /*  28 output format, driver code */
    uint8_t  nWord32;               /*  32 0 */
    uint8_t  nReserved2[7];         /*  33 */
    uint8_t  nWord40;               /*  40 0 */
    uint8_t  nReserved3[3];         /*  41 */
    uint32_t nWord44;               /*  44 0 */
    uint32_t nWord48;               /*  48 0 */
    uint32_t nReserved4;            /*  52 */
    uint64_t nPhyAddr;              /*  56 output plane 0 ("addr") */
    uint64_t nPhyAddrC;             /*  64 output plane 1 ("addr_c") */
    int32_t  nWord72;               /*  72 -1 */
    int32_t  nWord76;               /*  76 -1 */
    uint8_t  bWarpEnable;           /*  80 */
    uint8_t  eWarpType;             /*  81 0 user mesh, 2 perspective */
    uint8_t  nReserved5[6];         /*  82 */
    uint32_t nMeshKind[4];          /*  88 0 (user mesh) */
    uint32_t nMeshGrid[4];          /* 104 the attribute's grid values at 196, 198, 192, 194 */
    uint8_t  nReserved6[8];         /* 120 */
    uint32_t nMeshWidth;            /* 128 */
    uint32_t nMeshHeight;           /* 132 */
    uint8_t  nReserved7[16];        /* 136 */
    uint16_t nMeshSize;             /* 152 mesh table size, low 16 bits */
    uint8_t  nReserved8[6];         /* 154 */
    int64_t  nPerspectiveMatrix[9]; /* 160 */
    uint8_t  bRoiEnable;            /* 232 */
    uint8_t  nReserved9;            /* 233 */
    uint16_t nRoiX;                 /* 234 */
    uint16_t nRoiY;                 /* 236 */
    uint16_t nRoiW;                 /* 238 */
    uint16_t nRoiH;                 /* 240 */
    uint8_t  nReserved10[6];        /* 242 */
    uint32_t nAttrWord32;           /* 248 attribute word 32 */
    uint8_t  nAttrWord40;           /* 252 attribute word 40 (low byte) */
    uint8_t  nAttrWord36;           /* 253 attribute word 36 (low byte) */
    uint8_t  nWord254;              /* 254 0 */
    uint8_t  bAttrWord48;           /* 255 1 when attribute word 48 is non-zero */
    uint8_t  nReserved11[8];        /* 256 */
} gdc_drv_attr;                     /* 264 */

/* ---- region canvas information -------------------------------------- */

/* Filled by the canvas-get command into a zeroed record. */
typedef struct kz_ivps_canvas_info {
    uint16_t nReserved0;            /*   0 */
    uint16_t nOffsetX;              /*   2 canvas x offset (subtracted from element coordinates) */
    uint16_t nOffsetY;              /*   4 canvas y offset */
    uint16_t nReserved1;            /*   6 */
    KZ_IVPS_CANVAS_T tCanvas;       /*   8 */
    uint8_t  nReserved2[48];        /*  48 */
    int32_t  nSize;                 /*  96 canvas bytes */
    uint32_t nReserved3;            /* 100 */
    uint64_t nPhyAddr;              /* 104 */
    uint8_t  nReserved4;            /* 112 */
    uint8_t  bNoRect;               /* 113 non-zero: rectangle elements are not drawn by the library */
    uint8_t  nReserved5[6];         /* 114 */
} kz_ivps_canvas_info;              /* 120 */

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(ivps_drv_frame) == 120, "ivps_drv_frame layout");
static_assert(offsetof(ivps_drv_frame, nPts) == 8, "frame pts offset");
static_assert(offsetof(ivps_drv_frame, bWindow) == 32, "frame window flag offset");
static_assert(offsetof(ivps_drv_frame, nX0) == 34, "frame x0 offset");
static_assert(offsetof(ivps_drv_frame, nWidth) == 42, "frame width offset");
static_assert(offsetof(ivps_drv_frame, nFullHeight) == 48, "frame full height offset");
static_assert(offsetof(ivps_drv_frame, nStride) == 52, "frame stride offset");
static_assert(offsetof(ivps_drv_frame, eFormat) == 60, "frame format offset");
static_assert(offsetof(ivps_drv_frame, nCompressMode) == 64, "frame compression offset");
static_assert(offsetof(ivps_drv_frame, bEngineChn) == 72, "frame engine flag offset");
static_assert(offsetof(ivps_drv_frame, nBlkId) == 76, "frame block offset");
static_assert(offsetof(ivps_drv_frame, nPhyAddr) == 88, "frame address offset");
static_assert(sizeof(tdp_overlay) == 72, "tdp_overlay layout");
static_assert(offsetof(tdp_overlay, nX0) == 6, "overlay x0 offset");
static_assert(offsetof(tdp_overlay, eFormat) == 16, "overlay format offset");
static_assert(offsetof(tdp_overlay, nPhyAddr) == 24, "overlay address offset");
static_assert(offsetof(tdp_overlay, nStride) == 32, "overlay stride offset");
static_assert(offsetof(tdp_overlay, nAlpha) == 40, "overlay weight offset");
static_assert(offsetof(tdp_overlay, nColorKey) == 44, "overlay word offset");
static_assert(sizeof(tdp_job) == 3752, "tdp_job layout");
static_assert(offsetof(tdp_job, nOutPoolId) == 4, "job pool offset");
static_assert(offsetof(tdp_job, nWord8) == 8, "job byte 8 offset");
static_assert(offsetof(tdp_job, bEngineChn) == 16, "job byte 16 offset");
static_assert(offsetof(tdp_job, nPhyAddr) == 32, "job address offset");
static_assert(offsetof(tdp_job, nPhyAddrC) == 40, "job chroma address offset");
static_assert(offsetof(tdp_job, nWord48) == 48, "job word 48 offset");
static_assert(offsetof(tdp_job, eAspectMode) == 56, "job aspect offset");
static_assert(offsetof(tdp_job, eRotation) == 60, "job rotation offset");
static_assert(offsetof(tdp_job, bFlip) == 62, "job flip offset");
static_assert(offsetof(tdp_job, eFormat) == 64, "job format offset");
static_assert(offsetof(tdp_job, nCompressMode) == 68, "job compression offset");
static_assert(offsetof(tdp_job, nAspectX0) == 78, "job aspect window offset");
static_assert(offsetof(tdp_job, nWidth) == 86, "job width offset");
static_assert(offsetof(tdp_job, nStride) == 92, "job stride offset");
static_assert(offsetof(tdp_job, tOverlay0) == 104, "job overlay 0 offset");
static_assert(offsetof(tdp_job, tOverlay) == 1384, "job overlay list offset");
static_assert(offsetof(tdp_job, bOverlayList) == 3748, "job overlay flag offset");
static_assert(sizeof(gdc_drv_attr) == 264, "gdc_drv_attr layout");
static_assert(offsetof(gdc_drv_attr, nStride) == 20, "gdc stride offset");
static_assert(offsetof(gdc_drv_attr, eFormat) == 28, "gdc format offset");
static_assert(offsetof(gdc_drv_attr, nWord44) == 44, "gdc word 44 offset");
static_assert(offsetof(gdc_drv_attr, nPhyAddr) == 56, "gdc address offset");
static_assert(offsetof(gdc_drv_attr, nWord72) == 72, "gdc word 72 offset");
static_assert(offsetof(gdc_drv_attr, bWarpEnable) == 80, "gdc warp offset");
static_assert(offsetof(gdc_drv_attr, nMeshKind) == 88, "gdc mesh kind offset");
static_assert(offsetof(gdc_drv_attr, nMeshGrid) == 104, "gdc grid offset");
static_assert(offsetof(gdc_drv_attr, nMeshWidth) == 128, "gdc mesh width offset");
static_assert(offsetof(gdc_drv_attr, nMeshSize) == 152, "gdc mesh size offset");
static_assert(offsetof(gdc_drv_attr, nPerspectiveMatrix) == 160, "gdc matrix offset");
static_assert(offsetof(gdc_drv_attr, bRoiEnable) == 232, "gdc roi offset");
static_assert(offsetof(gdc_drv_attr, nRoiX) == 234, "gdc roi x offset");
static_assert(offsetof(gdc_drv_attr, nAttrWord32) == 248, "gdc attribute word offset");
static_assert(offsetof(gdc_drv_attr, bAttrWord48) == 255, "gdc flag offset");
static_assert(sizeof(kz_ivps_canvas_info) == 120, "kz_ivps_canvas_info layout");
static_assert(offsetof(kz_ivps_canvas_info, nOffsetX) == 2, "canvas info x offset");
static_assert(offsetof(kz_ivps_canvas_info, tCanvas) == 8, "canvas info canvas offset");
static_assert(offsetof(kz_ivps_canvas_info, nSize) == 96, "canvas info size offset");
static_assert(offsetof(kz_ivps_canvas_info, nPhyAddr) == 104, "canvas info address offset");
static_assert(offsetof(kz_ivps_canvas_info, bNoRect) == 113, "canvas info flag offset");
#endif

#endif /* KZ_IVPS_DRV_H */
