/*
 * Small shared services of the video-input and ISP library: the spin-locked
 * state machine IspFsm, the ISP log printer, fixed-point conversions of
 * register fields, raw buffer and DMA line sizes, format-number maps, the
 * CSI-2 transmitter update parameters, the monotonic microsecond clock, the
 * frame-rate counter of the proc statistics and the RLTM parameter
 * conversion. Every name has C linkage.
 */
#ifndef KZ_ISP_COMM_H
#define KZ_ISP_COMM_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */

#define KZ_ISP_OK              0u
#define KZ_ISP_ERR_RANGE       0x8001010Au /* value out of range */
#define KZ_ISP_ERR_NULL        0x8001010Bu /* null pointer or missing object */
#define KZ_ISP_ERR_NULL_HANDLE 0x8001010Cu /* null block-driver handle */
#define KZ_ISP_ERR_NOMEM       0x80010118u
#define KZ_ISP_ERR_EMPTY       0x80010122u
#define KZ_ISP_ERR_TIMEOUT     0x80010127u
#define KZ_ISP_ERR_FAILED      0x80010180u

/* ---- log ------------------------------------------------------------ */

/* Levels 3 error, 4 warning, 5 notice, 6 information, 7 debug. A line is
 * printed when 3 <= level <= 7 and level <= the current level (0 until
 * kz_isp_set_log_level, so nothing before the video input is initialised),
 * through the system log output with the current target. Returns 0. */
KZ_API int32_t kz_isp_print(uint32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* 0 to 7; others are refused with -1. */
KZ_API int32_t kz_isp_set_log_level(uint32_t level);
/* 1 to 3; others are refused with -1. */
KZ_API int32_t kz_isp_set_log_target(uint32_t target);

#define KZ_ISP_LOG_ERR(fmt, ...) kz_isp_print(3, "[E][%32s][%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define KZ_ISP_LOG_WARN(fmt, ...) kz_isp_print(4, "[W][%32s][%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define KZ_ISP_LOG_INFO(fmt, ...) kz_isp_print(6, "[I][%32s][%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define KZ_ISP_LOG_DBG(fmt, ...) kz_isp_print(7, "[D][%32s][%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)

/* ---- state machine -------------------------------------------------- */

/* Type 1 has states 0..2, type 2 states 0..4, type 3 states 0..6. */
#define KZ_ISP_FSM_NAME_LEN 128

typedef struct {
    uint32_t busy;
    uint32_t state;
} IspFsmState;

typedef struct IspFsm IspFsm;
struct IspFsm {
    char name[KZ_ISP_FSM_NAME_LEN];
    pthread_spinlock_t lock;
    uint32_t type;
    uint32_t mode;  /* always 1 */
    uint32_t busy;  /* 1 while an operation of the owner runs */
    uint32_t state;
    int32_t (*state_set)(IspFsm *fsm, uint32_t busy, uint32_t state);
    int32_t (*state_get)(IspFsm *fsm, IspFsmState *out);
};

/* Null for a type outside 1..3 or a mode other than 1 (logged). */
KZ_API IspFsm *kz_isp_fsm_create(uint32_t type, uint32_t mode, const char *name);
/* Stores busy, then the state when the type allows it: 0, or -1 (the new
 * busy flag stays stored, the old state is kept). */
KZ_API int32_t _isp_fsm_state_set(IspFsm *fsm, uint32_t busy, uint32_t state);
KZ_API int32_t _isp_fsm_state_get(IspFsm *fsm, IspFsmState *out);
KZ_API void kz_isp_fsm_destroy(IspFsm *fsm);

/* ---- fixed-point conversions ---------------------------------------- */

/* A field of i integer and f fraction bits; the signed form keeps the two's
 * complement in the low i+f bits and the sign at bit i+f. */
KZ_API uint32_t kz_float_convert_to_int(uint32_t i, uint32_t f, uint32_t is_signed, float v);
KZ_API uint32_t kz_float_convert_to_fixed(uint32_t is_signed, uint32_t i, uint32_t f, float v);
KZ_API uint32_t kz_double_convert_to_fixed(uint32_t is_signed, uint32_t i, uint32_t f, double v);
KZ_API uint32_t kz_int_convert_to_fixed(int32_t v, uint32_t is_signed, uint32_t i, uint32_t f);
KZ_API float int_convert_to_float(uint64_t value, uint32_t i, uint32_t f, uint32_t is_signed);

/* ---- buffers and formats -------------------------------------------- */

/* Bytes of one raw frame of 8..16 bits (even depths), or -1. */
KZ_API int32_t kz_comm_calc_buf_size(int32_t width, uint32_t height, int32_t bits, uint32_t compressed);

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Bits;
    uint8_t u8Mode;        /* out: 0..4 for 8..16 bits */
    uint8_t u8Pad[3];
    uint32_t u32LineBytes; /* out */
    uint32_t u32HalfUnits; /* out: 64-bit halves of the 16-byte units */
    uint32_t u32Words;     /* out */
} KZ_RAW_DMA_CHN_PARAM_T;

KZ_API int32_t kz_calc_raw_dma_image_channel_parameter(KZ_RAW_DMA_CHN_PARAM_T *p);

/* Driver raw types 8, 10, 12, 14, 16, 20, 21 and the common formats. */
KZ_API int32_t kz_isp_rawtype_to_comm_fmt(int32_t raw_type);
KZ_API int32_t kz_cam_comm_fmt_2_priv_fmt(int32_t comm_fmt);
/* Common format to MIPI transmitter data type. */
KZ_API int32_t kz_isp_glb_fmt_to_tx_fmt(int32_t comm_fmt);

/* Transmitter types 0..4 raw 8..16 bits, 5 YUV 4:2:0 in 8 bits. */
typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32TxType;
    uint32_t u32UptWidth;  /* out */
    uint32_t u32UptHeight; /* out */
    uint32_t u32UptUnit;   /* out: 8 */
} KZ_CSI2TX_UPT_PARAM_T;

KZ_API uint32_t kz_isp_sif_csi2tx_cal_upt_param(KZ_CSI2TX_UPT_PARAM_T *p);

/* ---- time and statistics -------------------------------------------- */

/* The platform clock's monotonic time in microseconds. */
KZ_API uint64_t kz_isp_get_monotonic_us(void);

typedef struct {
    uint64_t u64StartUs;
    uint64_t u64LastUs;
    uint64_t u64Frames;
    uint8_t u8Fps;
    uint8_t u8FpsRem;
    uint8_t u8Pad[2];
    uint32_t u32SampleFrames;
} KZ_ISP_FPS_STATS_T;

/* Called once per frame; the rate is computed every 100th frame once 2 s
 * have passed since the start of the sample. */
KZ_API int32_t isp_proc_get_stats(KZ_ISP_FPS_STATS_T *st);

/* ---- RLTM parameters ------------------------------------------------ */

#define KZ_RLTM_CURVE_LEN 1025
#define KZ_RLTM_WEIGHT_ROWS 16
#define KZ_RLTM_WEIGHT_COLS 67

/* Register units, as the RLTM module packs them. */
typedef struct {
    uint8_t u8HlSuppress;      /* 0: / 8 */
    uint8_t u8Pad0;
    uint16_t u16DitherScaler;  /* 2: / 64 */
    uint8_t u8PreGamma;        /* 4: / 32 */
    uint8_t u8PostGamma;       /* 5: / 32 */
    uint8_t u8LocalFactor;     /* 6: / 128 */
    uint8_t u8Pad1;
    uint16_t u16KMax;          /* 8: / 256 */
    uint8_t u8SwTmEnable;      /* 10 */
    uint8_t u8Pad2;
    uint16_t u16SwTmGain;      /* 12: / 256 */
    uint16_t u16ExtraGain;     /* 14: / 16 */
    uint8_t u8Strength;        /* 16: / 128 */
    uint8_t u8DrUpper;         /* 17: / 128 */
    uint8_t u8DrLower;         /* 18: / 128 */
    uint8_t u8Pad3;
    uint16_t u16WinSize;       /* 20 */
    uint8_t u8DitherMode;      /* 22 */
    uint8_t u8Pad4[13];
    uint16_t u16Curve[KZ_RLTM_CURVE_LEN];  /* 36: / 32768 */
    uint8_t u8Log10Offset;     /* 2086: / 32 */
    uint8_t u8ContrastStrength;/* 2087: / 128 */
    uint16_t u16BaseGain;      /* 2088: / 64 */
    uint16_t u16Weight[KZ_RLTM_WEIGHT_ROWS][KZ_RLTM_WEIGHT_COLS]; /* 2090 */
} RltmRegParam;

/* The float working record of the RLTM module. */
typedef struct {
    float fHlSuppress;         /* 0 */
    float fDitherScaler;       /* 4 */
    float fPreGamma;           /* 8 */
    float fPostGamma;          /* 12 */
    float fLocalFactor;        /* 16 */
    float fKMax;               /* 20 */
    uint8_t u8SwTmEnable;      /* 24 */
    uint8_t u8Pad0[3];
    float fSwTmGain;           /* 28 */
    float fExtraGain;          /* 32 */
    float fStrength;           /* 36 */
    float fDrUpper;            /* 40 */
    float fDrLower;            /* 44 */
    uint16_t u16WinSize;       /* 48 */
    uint8_t u8DitherMode;      /* 50 */
    uint8_t u8Pad1;
    float fSmooth[3];          /* 52: the module's own, not converted */
    float fCurve[KZ_RLTM_CURVE_LEN];  /* 64 */
    float fLog10Offset;        /* 4164 */
    float fContrastStrength;   /* 4168 */
    float fBaseGain;           /* 4172 */
    float fWeight[KZ_RLTM_WEIGHT_ROWS][KZ_RLTM_WEIGHT_COLS]; /* 4176 */
} RltmFloatParam;

KZ_API int32_t kz_rltm_param_convert_to_float(const RltmRegParam *in, RltmFloatParam *out);

#ifdef __cplusplus
}

static_assert(sizeof(KZ_RAW_DMA_CHN_PARAM_T) == 28, "DMA line record");
static_assert(offsetof(KZ_RAW_DMA_CHN_PARAM_T, u32LineBytes) == 16, "DMA line bytes");
static_assert(sizeof(KZ_CSI2TX_UPT_PARAM_T) == 24, "CSI-TX update record");
static_assert(sizeof(KZ_ISP_FPS_STATS_T) == 32, "frame-rate record");
static_assert(offsetof(KZ_ISP_FPS_STATS_T, u32SampleFrames) == 28, "frame-rate sample count");
static_assert(offsetof(RltmRegParam, u16DitherScaler) == 2, "RLTM register dither");
static_assert(offsetof(RltmRegParam, u16KMax) == 8, "RLTM register k-max");
static_assert(offsetof(RltmRegParam, u16SwTmGain) == 12, "RLTM register gain");
static_assert(offsetof(RltmRegParam, u8Strength) == 16, "RLTM register strength");
static_assert(offsetof(RltmRegParam, u16WinSize) == 20, "RLTM register window");
static_assert(offsetof(RltmRegParam, u8DitherMode) == 22, "RLTM register dither mode");
static_assert(offsetof(RltmRegParam, u16Curve) == 36, "RLTM register curve");
static_assert(offsetof(RltmRegParam, u8Log10Offset) == 2086, "RLTM register log offset");
static_assert(offsetof(RltmRegParam, u16BaseGain) == 2088, "RLTM register base gain");
static_assert(offsetof(RltmRegParam, u16Weight) == 2090, "RLTM register weights");
static_assert(offsetof(RltmFloatParam, u8SwTmEnable) == 24, "RLTM float enable");
static_assert(offsetof(RltmFloatParam, fSwTmGain) == 28, "RLTM float gain");
static_assert(offsetof(RltmFloatParam, u16WinSize) == 48, "RLTM float window");
static_assert(offsetof(RltmFloatParam, u8DitherMode) == 50, "RLTM float dither mode");
static_assert(offsetof(RltmFloatParam, fCurve) == 64, "RLTM float curve");
static_assert(offsetof(RltmFloatParam, fLog10Offset) == 4164, "RLTM float log offset");
static_assert(offsetof(RltmFloatParam, fWeight) == 4176, "RLTM float weights");
#endif

#endif /* KZ_ISP_COMM_H */
