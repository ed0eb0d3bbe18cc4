/*
 * A sensor driver's default AE tuning record (IQ_AE) built from the
 * sensor's limits: fixed setpoint, tolerance, speed tables, one route
 * table, anti-flicker and the gain and time limits; and its default AWB
 * record (IQ_AWB) built from the sensor's colour response, the simulated
 * sensor's colour-temperature table (kz_sns_sim_regs.h). The sensor
 * libraries' default-parameter slots and the 3A harness use them.
 */
#ifndef KZ_SNS_TUNING_H
#define KZ_SNS_TUNING_H

#include <stdint.h>

#include "kz_3a.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    float fMinAgain;          /* the sensor's analogue gain range */
    float fMaxAgain;
    float fMinDgain;          /* the sensor's digital gain range */
    float fMaxDgain;
    float fMaxIspGain;        /* ISP gain ceiling (floor 1.0) */
    uint32_t nMinShutter;     /* integration time range, microseconds */
    uint32_t nMaxShutter;
    float fHcgRatio;          /* HCG/LCG factor; 1 without dual conversion gain */
    float fHcgOnGain;         /* LCG to HCG above this sensor gain (with HCG) */
    float fSetpoint;          /* target luma, 0 to 255 */
    float fTolerance;         /* relative luma tolerance, 0.05 = 5 % */
    uint8_t nAntiFlicker;     /* 1: integration times snap to the flicker period */
    uint8_t nFlickerFreq;     /* 0 50 Hz, 1 60 Hz */
    uint8_t nDelayFrame;      /* sensor write-to-effect delay, 0 to 4 */
    uint8_t nStrategy;        /* KZAE_STRATEGY_SHUTTER_PRIOR ... KZAE_AEROUTE */
} KZ_SNS_TUNING_LIMITS_T;

/* Fills `param` (every other field zero): automatic exposure, fixed setpoint,
 * a flat 16 x 16 grid weight table, fast and slow speed tables, one route
 * table "Sensor Route" from (minimum time, minimum gain) through (maximum
 * time, minimum gain) to (maximum time, maximum gain), log level 4 and
 * target 2. */
void kz_sns_tuning_build_ae(const KZ_SNS_TUNING_LIMITS_T *limits, IqAeParam *param);

/* The sensor's colour response to a grey patch under light of `cct` kelvin:
 * R / G and B / G of the light's gains in the simulated sensor's table,
 * interpolated smoothly between its rows (monotone cubic in mired, so no
 * overshoot between rows) and held at its ends (2,000 and 10,000 K). */
double kz_sns_tuning_rg(double cct);
double kz_sns_tuning_bg(double cct);

/* Fills `param` (every other field zero): automatic white balance on the
 * response above, a chord through the locus ends with a circle through the
 * locus at 2,000, 3,333 and 10,000 K, 64 slices from 2,000 to 10,000 K
 * (even in mired), four borders, five illuminants (A, TL84, D50 as the
 * start, D65, D75), Planckian zone and luma weights, a flat 16 x 16 ROI
 * weight table; no polygons, extra illuminants, mixed light, dominance,
 * projection, spatial table or preference. */
void kz_sns_tuning_build_awb(IqAwbParam *param);

#ifdef __cplusplus
}
#endif

#endif /* KZ_SNS_TUNING_H */
