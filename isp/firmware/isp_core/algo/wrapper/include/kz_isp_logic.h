/* Handle functions over the ISP tuning logic: black level, defect pixel
 * correction, local tone mapping and luma dynamic range compression. The
 * modules reach every logic object only through these functions; a handle is
 * an opaque pointer. A missing handle or output is reported on standard
 * output and the call does nothing else. */
#ifndef KZ_ISP_LOGIC_H
#define KZ_ISP_LOGIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Black level ------------------------------------------------------ */

#define BLC_MAX_GAINS 24
#define BLC_MAX_EXPS 10
#define BLC_MESH_SIZE 24

/* Static black level table: levels [gain][exposure] per Bayer channel. */
typedef struct {
    uint32_t gain_num;   /* 1 .. 24 */
    uint32_t exp_num;    /* 1 .. 10 */
    float gains[BLC_MAX_GAINS];
    float exp_times[BLC_MAX_EXPS];
    float r[BLC_MAX_GAINS][BLC_MAX_EXPS];
    float gr[BLC_MAX_GAINS][BLC_MAX_EXPS];
    float gb[BLC_MAX_GAINS][BLC_MAX_EXPS];
    float b[BLC_MAX_GAINS][BLC_MAX_EXPS];
} BlcSblTable;

/* Dark shading table: one 24 x 24 mesh per gain and exposure. */
typedef struct {
    uint32_t gain_num;
    uint32_t exp_num;
    float gains[BLC_MAX_GAINS];
    float exp_times[BLC_MAX_EXPS];
    float mesh[BLC_MAX_GAINS][BLC_MAX_EXPS][BLC_MESH_SIZE][BLC_MESH_SIZE];
} BlcDsTable;

/* Fixed pattern noise table over gain. */
typedef struct {
    uint32_t gain_num;
    float gains[BLC_MAX_GAINS];
    float upper_clip[BLC_MAX_GAINS];
    float lower_clip[BLC_MAX_GAINS];
    float iir_rate[BLC_MAX_GAINS]; /* 0 .. 1 */
} BlcFpnTable;

#ifdef __cplusplus
static_assert(sizeof(BlcSblTable) == 3984, "BlcSblTable layout");
static_assert(sizeof(BlcDsTable) == 553104, "BlcDsTable layout");
static_assert(sizeof(BlcFpnTable) == 388, "BlcFpnTable layout");
#else
_Static_assert(sizeof(BlcSblTable) == 3984, "BlcSblTable layout");
_Static_assert(sizeof(BlcDsTable) == 553104, "BlcDsTable layout");
_Static_assert(sizeof(BlcFpnTable) == 388, "BlcFpnTable layout");
#endif

void *blc_logic_create(uint32_t clip_range_fixed, uint32_t iir_rate_fixed);
int blc_logic_destroy(void *handle);
void blc_logic_print(void *handle);
/* 0; -1 for a null argument or a table whose counts (gains 1 .. 24,
 * exposures 1 .. 10) or IIR rates (0 .. 1) are refused. */
int blc_logic_set_sbl_table(void *handle, const BlcSblTable *sbl);
int blc_logic_set_ds_table(void *handle, const BlcDsTable *ds);
int blc_logic_set_fpn_table(void *handle, const BlcFpnTable *fpn);
void blc_logic_get_sbl(void *handle, uint32_t *sbl_arr, float gain, float exp_time);
void blc_logic_get_mesh(void *handle, uint16_t *mesh_table_arr, float gain, float exp_time);
void blc_logic_get_fpn_clip_range(void *handle, uint32_t *fpn_clip_range_arr, float gain);
uint32_t blc_logic_get_iir_rate(void *handle, float gain);

/* ---- Defect pixel correction ----------------------------------------- */

typedef struct {
    uint32_t quick_det_enable;
    float quick_det_th[3];
    float shot_noise[4][2]; /* {A, B} */
    float read_noise[4][3]; /* {A, B, C} */
} DpcNoiseInput;

typedef struct {
    uint32_t quick_det_enable;
    uint32_t quick_det_th[3];
    uint32_t noise_lut[3][9];
} DpcNoiseOutput;

typedef struct {
    int32_t calc_limit_bypass;
    uint32_t margin_u[3];
    uint32_t margin_l[3];
    uint32_t color_limit_ratio[3];
    uint32_t tuned_param[4];
} DpcStrengthOutput;

#ifdef __cplusplus
static_assert(sizeof(DpcNoiseInput) == 96, "DpcNoiseInput layout");
static_assert(sizeof(DpcNoiseOutput) == 124, "DpcNoiseOutput layout");
static_assert(sizeof(DpcStrengthOutput) == 56, "DpcStrengthOutput layout");
#endif

void *bpc_create(uint32_t rows, uint32_t cols, float offset0, float offset1);
int bpc_destroy(void *handle);
void bpc_print_param(void *handle);
void bpc_set_wb_gain(void *handle, uint32_t *wb_gain_arr, float r_gain, float b_gain);
void bpc_set_strength(void *handle, DpcStrengthOutput *dpc_strength, float strength);
void bpc_calc_noise_lut(void *handle, const DpcNoiseInput *input, DpcNoiseOutput *param_dpc, float total_gain);

/* ---- Local tone mapping ---------------------------------------------- */

#define RLTM_HIST_BINS 68
#define RLTM_CURVE_POINTS 513
#define RLTM_LUT_POINTS 257
#define RLTM_S_CURVE_POINTS 1025
#define RLTM_FLAG_NUM 16
#define RLTM_MAX_WIN_COLS 16
#define RLTM_MAX_WIN_ROWS 12

typedef struct {
    uint32_t inv_delta;
    uint32_t pmask_16bit;
    uint32_t pmask_15bit;
    uint32_t luma_weight[5];
    uint32_t dgain[2];
    uint32_t log10_lut[RLTM_LUT_POINTS];
} RltmFixParam;

#ifdef __cplusplus
static_assert(sizeof(RltmFixParam) == 1068, "RltmFixParam layout");
#endif

void *rltm_logic_create(int32_t height, int32_t width, float input_offset, float output_offset, float input_max);
int rltm_logic_destroy(void *handle);
int rltm_logic_print_param(void *handle);
int rltm_logic_get_fix_param(void *handle, RltmFixParam *fix_param);
/* The number of curve columns; a refused window (below 2, or more than
 * 16 x 12 windows for the picture) changes nothing. */
int rltm_logic_set_win_size(void *handle, int32_t win_size);
int rltm_logic_set_roi(void *handle, const int32_t roi[4], const float weight[RLTM_HIST_BINS - 1]);
int rltm_logic_set_highlight_suppress(void *handle, float value);
/* One byte per vertex of the last computation. */
int rltm_logic_get_hist_flag(void *handle, uint8_t *flags);
int rltm_logic_set_dither_mode(void *handle, int32_t mode);
int rltm_logic_set_dither_scale(void *handle, float scale);
int rltm_logic_get_pre_gamma_lut(void *handle, uint32_t lut[RLTM_LUT_POINTS], float pre_gamma);
int rltm_logic_set_base_gain(void *handle, float base_gain);
int rltm_logic_get_log10_lut(void *handle, uint32_t lut[RLTM_LUT_POINTS], float log10_offset);
int rltm_logic_get_dither_seed(void *handle, int32_t seed[2]);
int rltm_logic_set_s_curve(void *handle, const float s_curve[RLTM_S_CURVE_POINTS], float strength);
int rltm_logic_set_smooth(void *handle, float weight, uint8_t reset, uint8_t stop_updating);
int rltm_logic_get_smooth(void *handle, float *weight, uint8_t *reset, uint8_t *stop_updating);
int rltm_logic_reset_curves(void *handle, int32_t vertex_count, int32_t output_offset);
int rltm_logic_set_histogram_weight(void *handle, const float weight[RLTM_FLAG_NUM][RLTM_HIST_BINS - 1],
                                    const uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM]);
int rltm_logic_get_default_hist_flag(void *handle, uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM]);
/* Writes one register curve of 513 words per vertex of the grid. 0; -1 when
 * the window count differs from the grid's windows (the previous register
 * curves are handed back). */
int rltm_logic_calc_curves(void *handle, const float *win_hist, int32_t win_num, uint8_t sw_tm_enable,
                           uint32_t *curves, const float low[4], const float high[4], const float threshold[4],
                           float pre_gamma, float post_gamma, float local_factor, float k_max, float output_offset,
                           float sw_tm_gain, float extra_gain, float strength, float dr_upper, float dr_lower,
                           float contrast_strength);
int rltm_logic_get_curves(void *handle, uint32_t *curves);

/* ---- Luma and image dynamic range compression ------------------------ */

/* What the luma dynamic range compression hands the NPU (runtime
 * variables). */
typedef struct {
    uint32_t ydrc_mode;      /* 0 */
    uint32_t input_offset;   /* 1 */
    uint32_t output_offset;  /* 2 */
    uint32_t dither_enable;  /* 3 */
    uint32_t dither_scale;   /* 4: float bits */
    uint32_t ratio;          /* 5: float bits */
    uint32_t clip_level[4];  /* 6 .. 9 */
    uint32_t pmask_16bit[4]; /* 10 .. 13 */
    uint32_t pmask_15bit[4]; /* 14 .. 17 */
    uint32_t luma_weight[5]; /* 18 .. 22: float bits */
    uint32_t curve[257];     /* 23 .. 279 */
} YdrcHwParam;

/* The image dynamic range compression block: ten header words (word 0 the
 * mode, word 3 the ratio), then the curve. */
typedef struct {
    uint32_t param[10];
    uint32_t curve[513];
} IdrcHwParam;

#ifdef __cplusplus
static_assert(sizeof(YdrcHwParam) == 1120, "YdrcHwParam layout");
static_assert(__builtin_offsetof(YdrcHwParam, dither_scale) == 4 * 4, "YdrcHwParam word 4");
static_assert(__builtin_offsetof(YdrcHwParam, clip_level) == 6 * 4, "YdrcHwParam word 6");
static_assert(__builtin_offsetof(YdrcHwParam, pmask_16bit) == 10 * 4, "YdrcHwParam word 10");
static_assert(__builtin_offsetof(YdrcHwParam, pmask_15bit) == 14 * 4, "YdrcHwParam word 14");
static_assert(__builtin_offsetof(YdrcHwParam, luma_weight) == 18 * 4, "YdrcHwParam word 18");
static_assert(__builtin_offsetof(YdrcHwParam, curve) == 23 * 4, "YdrcHwParam word 23");
static_assert(sizeof(IdrcHwParam) == 2092, "IdrcHwParam layout");
static_assert(__builtin_offsetof(IdrcHwParam, curve) == 10 * 4, "IdrcHwParam curve");
#else
_Static_assert(sizeof(YdrcHwParam) == 1120, "YdrcHwParam layout");
_Static_assert(__builtin_offsetof(YdrcHwParam, curve) == 23 * 4, "YdrcHwParam word 23");
_Static_assert(sizeof(IdrcHwParam) == 2092, "IdrcHwParam layout");
#endif

/* Null (with "ydrc offsets differ") when the two offsets differ. */
void *ydrc_logic_create(float npu_offset_in, float npu_offset_out, float out_low, float pre_max_v);
void ydrc_logic_destroy(void *handle);
void ydrc_logic_set_mode(void *handle, int32_t value);
void ydrc_logic_set_dither_enable(void *handle, int32_t value);
void ydrc_logic_set_dither_scale(void *handle, float value);
/* Writes the 257 curve words; a refused ratio (outside 1 .. 256) hands back
 * the previous curve. */
void ydrc_logic_get_curve(void *handle, uint32_t *curve_arr, float ratio);
/* Fills words 0 .. 22. */
void ydrc_logic_get_param(void *handle, YdrcHwParam *ydrc_param);

/* The IDRC logic (kzisp::IDRCLogic) behind a handle: the missing handle or
 * output is reported on standard output ("yidrc handle is NULL ...") and
 * nothing else happens. */
void *idrc_logic_create(float offset_in, float offset_out, float max_in, float clip_in);
void idrc_logic_destroy(void *handle);
void idrc_logic_set_mode(void *handle, int32_t value);
/* Writes the 513 curve words of the ratio. */
void idrc_logic_get_curve(void *handle, uint32_t *curve_arr, float ratio);
/* Writes the ten register words. */
void idrc_logic_get_param(void *handle, uint32_t *idrc_param);

#ifdef __cplusplus
}
#endif

#endif
